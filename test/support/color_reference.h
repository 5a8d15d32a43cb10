// Straightforward reference conversions for the colour tests, written from the
// conversion formulas one value at a time (no shared tables with the library).
#ifndef VARNEX_TEST_SUPPORT_COLOR_REFERENCE_H
#define VARNEX_TEST_SUPPORT_COLOR_REFERENCE_H

#include <cstdint>

namespace varnex_test {

// Packs a raster pixel: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
inline uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// YCbCr to RGB with the fixed-point factors and code mapping of the conversion.
struct YCbCrReference {
  YCbCrReference(const float luma[3], const float refBlackWhite[6]);
  void Convert(int y, int cb, int cr, uint32_t* r, uint32_t* g, uint32_t* b) const;
  uint32_t Pixel(int y, int cb, int cr) const;

  int32_t d1, d2, d3, d4;  // fixed-point factors
  const float* rbw;
  float rbw_copy[6];
};

// CIE L*a*b* to sRGB through XYZ, with the display's 1500-step gamma tables.
struct LabReference {
  LabReference(float x0, float y0, float z0);
  void ToXyz(uint32_t l, int32_t a, int32_t b, float* X, float* Y, float* Z) const;
  void ToRgb(float X, float Y, float Z, uint32_t* r, uint32_t* g, uint32_t* b) const;
  uint32_t Pixel(uint8_t l, int8_t a, int8_t b) const;

  float white[3];
};

}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_COLOR_REFERENCE_H
