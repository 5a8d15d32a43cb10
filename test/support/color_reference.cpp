/*
 * Computes expected RGB pixels for YCbCr and L*a*b* input, one pixel per call. The YCbCr
 * constructor turns the luma weights into 16.16 factors once; Convert then scales the codes by the
 * black and white references and sums integer products. The L*a*b* path stays in floating point
 * and runs ToXyz before ToRgb. Both Pixel methods pack the result with full alpha.
 */
#include "support/color_reference.h"

#include <cmath>

namespace varnex_test {

namespace {

float Limit2(float v) { return v < 0.f ? 0.f : (v > 2.f ? 2.f : v); }
// Rounds to 16 fractional bits after limiting to 0..2, so 1.402 becomes 91881 and no factor
// exceeds 131072.
int32_t Fixed(float v) { return static_cast<int32_t>(Limit2(v) * 65536.f + 0.5f); }

int32_t CodeToValue(int32_t c, float black, float white, int range) {
  float d = white - black;
  if (d == 0.f) d = 1.f;
  float v = (static_cast<float>(c) - std::trunc(black)) * static_cast<float>(range) / d;
  // With factors up to 2^17 and values up to 2^12, the sum of two products in Convert stays near
  // 2^30 and fits int32_t.
  if (v < -4096.f) v = -4096.f;
  if (v > 4096.f) v = 4096.f;
  return static_cast<int32_t>(v);
}

uint32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint32_t>(v)); }

// sRGB display: XYZ -> luminance matrix, luminance 1 .. 100, output 0 .. 255, gamma 2.4.
const float kMat[3][3] = {
    {3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f}, {0.0556f, -0.2040f, 1.0570f}};

}  // namespace

YCbCrReference::YCbCrReference(const float luma[3], const float refBlackWhite[6]) {
  for (int i = 0; i < 6; i++) rbw_copy[i] = refBlackWhite[i];
  rbw = rbw_copy;
  const float f1 = 2.f - 2.f * luma[0];
  const float f3 = 2.f - 2.f * luma[2];
  d1 = Fixed(f1);
  // Negated after Fixed, whose lower limit would turn a negative factor into 0.
  d2 = -Fixed(luma[0] * f1 / luma[1]);
  d3 = Fixed(f3);
  d4 = -Fixed(luma[2] * f3 / luma[1]);
}

void YCbCrReference::Convert(int y, int cb, int cr, uint32_t* r, uint32_t* g, uint32_t* b) const {
  if (y > 255) y = 255;
  if (y < 0) y = 0;
  cb = cb < 0 ? 0 : (cb > 255 ? 255 : cb);
  cr = cr < 0 ? 0 : (cr > 255 ? 255 : cr);
  const int32_t Y = CodeToValue(y, rbw[0], rbw[1], 255);
  // Code and references both lose 128, so with references 128 and 255, code 255 gives 127 and code
  // 128 gives 0.
  const int32_t Cb = CodeToValue(cb - 128, rbw[2] - 128.f, rbw[3] - 128.f, 127);
  const int32_t Cr = CodeToValue(cr - 128, rbw[4] - 128.f, rbw[5] - 128.f, 127);
  *r = Clamp255(Y + ((d1 * Cr + 32768) >> 16));
  *g = Clamp255(Y + ((d4 * Cb + 32768 + d2 * Cr) >> 16));
  *b = Clamp255(Y + ((d3 * Cb + 32768) >> 16));
}

uint32_t YCbCrReference::Pixel(int y, int cb, int cr) const {
  uint32_t r, g, b;
  Convert(y, cb, cr, &r, &g, &b);
  return Rgba(r, g, b);
}

LabReference::LabReference(float x0, float y0, float z0) : white{x0, y0, z0} {}

void LabReference::ToXyz(uint32_t l, int32_t a, int32_t b, float* X, float* Y, float* Z) const {
  const float L = static_cast<float>(l) * 100.f / 255.f;
  float f;
  if (L < 8.856f) {
    *Y = L * white[1] / 903.292f;
    f = 7.787f * (*Y / white[1]) + 16.f / 116.f;
  } else {
    // l = 255 gives L = 100 and f = 1, so Y equals white[1].
    f = (L + 16.f) / 116.f;
    *Y = white[1] * f * f * f;
  }
  const float tx = f + static_cast<float>(a) / 500.f;
  *X = tx < 0.2069f ? white[0] * (tx - 0.13793f) / 7.787f : white[0] * tx * tx * tx;
  const float tz = f - static_cast<float>(b) / 200.f;
  *Z = tz < 0.2069f ? white[2] * (tz - 0.13793f) / 7.787f : white[2] * tz * tz * tz;
}

void LabReference::ToRgb(float X, float Y, float Z, uint32_t* r, uint32_t* g, uint32_t* b) const {
  uint32_t* out[3] = {r, g, b};
  for (int c = 0; c < 3; c++) {
    float lum = kMat[c][0] * X + kMat[c][1] * Y + kMat[c][2] * Z;
    if (lum <= 1.f) lum = 1.f;
    if (lum >= 100.f) lum = 100.f;
    const float step = (100.f - 1.f) / 1500.f;
    // The index truncates to a table step: lum 1 gives index 0 and output 0, lum 100 gives 1500
    // and output 255.
    int i = static_cast<int>((lum - 1.f) / step);
    if (i > 1500) i = 1500;
    const float v = 255.f * static_cast<float>(std::pow(i / 1500.0, 1.0 / 2.4f));
    uint32_t o = v + 0.5f > 0.f ? static_cast<uint32_t>(v + 0.5f) : 0;
    *out[c] = o > 255 ? 255 : o;
  }
}

uint32_t LabReference::Pixel(uint8_t l, int8_t a, int8_t b) const {
  float X, Y, Z;
  uint32_t r, g, bb;
  ToXyz(l, a, b, &X, &Y, &Z);
  ToRgb(X, Y, Z, &r, &g, &bb);
  return Rgba(r, g, bb);
}

}  // namespace varnex_test
