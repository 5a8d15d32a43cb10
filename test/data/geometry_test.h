// Shared fixture of the strip and tile geometry tests.
#ifndef VARNEX_TEST_GEOMETRY_TEST_H
#define VARNEX_TEST_GEOMETRY_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "tiffiop.h"

namespace varnex_test {

// A directory being prepared for writing. Fields are set through TIFFSetField; states that the
// setters refuse but a broken file or caller could leave behind are written into the
// directory record directly.
class GeometryTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    tif_.reset(stream_.Open("w"));
    ASSERT_TRUE(tif_);
    ClearDiagnostics();
  }
  void TearDown() override {
    // Leave nothing for the close to write out: only the geometry is under test.
    if (tif_) {
      TIFFFreeDirectory(tif());
      TIFFCreateDirectory(tif());
    }
  }
  TIFF* tif() { return tif_.get(); }
  TIFFDirectory* td() { return &tif_->tif_dir; }

  void Image(uint32 width, uint32 length, uint16 bps, uint16 spp, uint16 planar,
             uint16 photometric) {
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEWIDTH, width), 1);
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGELENGTH, length), 1);
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, bps), 1);
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, spp), 1);
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PLANARCONFIG, planar), 1);
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PHOTOMETRIC, photometric), 1);
  }
  void Subsampling(uint16 h, uint16 v) {
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_YCBCRSUBSAMPLING, h, v), 1);
  }
  Diags Error(const char* module, const std::string& message) const {
    return Diags{{module, message}};
  }

  MemStream stream_;
  TiffPtr tif_;
};

constexpr uint16 kContig = PLANARCONFIG_CONTIG, kSeparate = PLANARCONFIG_SEPARATE;
constexpr uint16 kRGB = PHOTOMETRIC_RGB, kGrey = PHOTOMETRIC_MINISBLACK, kYCbCr = PHOTOMETRIC_YCBCR;

}  // namespace varnex_test

#endif  // VARNEX_TEST_GEOMETRY_TEST_H
