// Strip geometry: strip numbers and counts, scanline, strip and raster sizes for contiguous
// and separate planes, sub-byte samples, subsampled YCbCr and overflowing dimensions; the
// default strip size.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "geometry_test.h"
#include "support/tiff_builder.h"

namespace varnex_test {
namespace {

// Checks the strip arithmetic of libtiff: how many strips an image has, which strip holds a row,
// and how many bytes a row or strip takes. Each row of the case table describes one layout, which
// the parameterised test applies to the fixture's TIFF handle before it compares all size
// functions with figures worked out by hand. The single tests that follow cover limits and
// rejected layouts, where both the returned value and the exact diagnostic matter. Diagnostics
// accumulate, so a test clears them between two expected failures. The last two tests open a TIFF
// built in memory, because raw strip sizes come from stored byte counts.
struct StripCase {
  const char* name;
  uint32 width, length;
  uint16 bps, spp, planar, photometric;
  uint32 rowsperstrip;  // 0: unset
  uint16 h, v;          // YCbCrSubsampling; 0: unset
  bool upsampled;       // the codec delivers upsampled YCbCr
  // Counts the strips of all planes: 1000 rows in strips of 64 give 16, and three separate planes
  // make that 48.
  uint32 nstrips;
  // Byte sizes: one row, one full strip, a strip of three rows, and one row with all samples
  // together. With separate planes the first three cover a single plane, while raster still covers
  // every sample.
  uint64 scanline, strip, rows3, raster;
  uint32 defaultrows;  // TIFFDefaultStripSize(tif, 0)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StripCase. A failure then shows the case name instead of a dump of bytes.
void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

// The fixture base is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StripGeometry : public GeometryTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(StripGeometry, CountsAndSizes) {
  const StripCase& c = GetParam();
  Image(c.width, c.length, c.bps, c.spp, c.planar, c.photometric);
  // With no rows per strip set, the whole image is one strip, as the nstrips of 1 in such cases
  // shows.
  if (c.rowsperstrip) {
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ROWSPERSTRIP, c.rowsperstrip), 1);
  }
  if (c.h) Subsampling(c.h, c.v);
  // With this flag the sizes are those of full RGB-like rows: 101 pixels x 3 samples = 303 bytes,
  // against 153 for the same image with 4:2:0 data.
  if (c.upsampled) tif()->tif_flags |= TIFF_YCBCRUPSAMPLED;

  EXPECT_EQ(TIFFNumberOfStrips(tif()), c.nstrips);
  EXPECT_EQ(TIFFScanlineSize64(tif()), c.scanline);
  EXPECT_EQ(TIFFScanlineSize(tif()), (tmsize_t)c.scanline);
  EXPECT_EQ(TIFFStripSize64(tif()), c.strip);
  EXPECT_EQ(TIFFStripSize(tif()), (tmsize_t)c.strip);
  // Three rows need not fill whole block rows. In 4:2:0 they round up to two block rows of 51 x 6
  // = 306 bytes, hence 612 and not 3 x 153.
  EXPECT_EQ(TIFFVStripSize64(tif(), 3), c.rows3);
  EXPECT_EQ(TIFFVStripSize(tif(), 3), (tmsize_t)c.rows3);
  // A row count of all ones stands for the full image length.
  EXPECT_EQ(TIFFVStripSize64(tif(), 0xFFFFFFFFu), TIFFVStripSize64(tif(), c.length));
  EXPECT_EQ(TIFFRasterScanlineSize64(tif()), c.raster);
  EXPECT_EQ(TIFFRasterScanlineSize(tif()), (tmsize_t)c.raster);
  EXPECT_EQ(TIFFDefaultStripSize(tif(), 0), c.defaultrows);
  EXPECT_TRUE(errors().empty());
}

// The generator turns each case name into part of the test name, so names must be unique and
// purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripGeometry,
    ::testing::Values(
        // 3003-byte rows: 8192 / 3003 = 2 rows by default.
        StripCase{"RgbOneStrip", 1001, 1000, 8, 3, kContig, kRGB, 0, 0, 0, false, 1, 3003, 3003000,
                  9009, 3003, 2},
        StripCase{"Rgb64Rows", 1001, 1000, 8, 3, kContig, kRGB, 64, 0, 0, false, 16, 3003, 192192,
                  9009, 3003, 2},
        StripCase{"RgbSeparate64Rows", 1001, 1000, 8, 3, kSeparate, kRGB, 64, 0, 0, false, 48, 1001,
                  64064, 3003, 3003, 8},
        // 12 500-byte rows: at least one row per strip.
        StripCase{"OneBitWide", 100000, 10, 1, 1, kContig, kGrey, 0, 0, 0, false, 1, 12500, 125000,
                  37500, 12500, 1},
        // 5 pixels of 3 x 4 bits: 60 bits, 8 bytes; a plane of 20 bits: 3 bytes.
        StripCase{"FourBitContig", 5, 7, 4, 3, kContig, kRGB, 2, 0, 0, false, 4, 8, 16, 24, 8,
                  1024},
        StripCase{"FourBitSeparate", 5, 7, 4, 3, kSeparate, kRGB, 2, 0, 0, false, 12, 3, 6, 9, 9,
                  2730},
        // 4:2:0 (the default): 51 blocks of 6 samples a block row, two rows per block row.
        StripCase{"YCbCr420", 101, 20, 8, 3, kContig, kYCbCr, 16, 0, 0, false, 2, 153, 2448, 612,
                  303, 53},
        // 4:2:2: 51 blocks of 4 samples, one row per block row.
        StripCase{"YCbCr422", 101, 20, 8, 3, kContig, kYCbCr, 16, 2, 1, false, 2, 204, 3264, 612,
                  303, 40},
        // 4:4:4 blocks of 4 x 4: 26 blocks of 18 samples, four rows per block row.
        StripCase{"YCbCr44", 101, 20, 8, 3, kContig, kYCbCr, 16, 4, 4, false, 2, 117, 1872, 468,
                  303, 70},
        StripCase{"YCbCrSeparateIsNotSubsampled", 101, 20, 8, 3, kSeparate, kYCbCr, 16, 2, 2, false,
                  6, 101, 1616, 303, 303, 81},
        StripCase{"YCbCrUpsampledByCodec", 101, 20, 8, 3, kContig, kYCbCr, 16, 2, 2, true, 2, 303,
                  4848, 909, 303, 27}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

TEST_F(GeometryTest, StripOfRowAndSample) {
  Image(100, 1000, 8, 3, kContig, kRGB);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ROWSPERSTRIP, 64), 1);
  EXPECT_EQ(TIFFComputeStrip(tif(), 0, 0), 0u);
  // Row 130 / 64 rows per strip = strip 2.
  EXPECT_EQ(TIFFComputeStrip(tif(), 130, 0), 2u);
  EXPECT_EQ(TIFFComputeStrip(tif(), 5000, 7), 78u);  // no range test for contiguous data

  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PLANARCONFIG, kSeparate), 1);
  // The strips per plane are set by hand, since the separate-plane offset is taken from this
  // field: 1000 rows / 64 round up to 16, and sample 2 of row 130 lands in 2 x 16 + 2 = 34.
  td()->td_stripsperimage = 16;
  EXPECT_EQ(TIFFComputeStrip(tif(), 130, 2), 34u);
  EXPECT_TRUE(errors().empty());
  // Samples count from 0, so 3 is the first one out of range. The result 0 is also a valid strip
  // number; only the diagnostic tells them apart.
  EXPECT_EQ(TIFFComputeStrip(tif(), 130, 3), 0u);
  EXPECT_EQ(errors(), Error("TIFFComputeStrip", "3: Sample out of range, max 3"));
}

TEST_F(GeometryTest, StripCountsAtTheLimits) {
  Image(10, 0xFFFFFFFFu, 8, 2, kContig, kGrey);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ROWSPERSTRIP, 2), 1);
  // The true count, 0x80000000, would fit; it is the rounding sum 0xFFFFFFFF + 1 that does not.
  // This case yields 0 without a diagnostic.
  EXPECT_EQ(TIFFNumberOfStrips(tif()), 0u);  // would need 33 bits
  EXPECT_TRUE(errors().empty());

  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGELENGTH, 0xFFFFFFF0u), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ROWSPERSTRIP, 1), 1);
  EXPECT_EQ(TIFFNumberOfStrips(tif()), 0xFFFFFFF0u);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PLANARCONFIG, kSeparate), 1);
  // Two planes double a count that only just fitted 32 bits; unlike the rounding case, this
  // overflow is reported.
  EXPECT_EQ(TIFFNumberOfStrips(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFNumberOfStrips", "Integer overflow in TIFFNumberOfStrips"));
}

TEST_F(GeometryTest, WidestScanlineIsExact) {
  // The largest width, samples and bits still fit 64 bits: no wrapped or truncated value.
  Image(0xFFFFFFFFu, 1, 65535, 65535, kContig, kRGB);
  // The product is 0xFFFE00000001FFFF bits. Divided by 8 it leaves a remainder of 7, so the last
  // digits round up from 3FFF to 4000.
  EXPECT_EQ(TIFFScanlineSize64(tif()), 0x1FFFC00000004000ull);
  EXPECT_EQ(TIFFScanlineSize(tif()), (tmsize_t)0x1FFFC00000004000ll);
  EXPECT_EQ(TIFFRasterScanlineSize64(tif()), 0x1FFFC00000004000ull);
  EXPECT_EQ(TIFFDefaultStripSize(tif(), 0), 1u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(GeometryTest, ZeroWidthScanline) {
  Image(0, 10, 8, 1, kContig, kGrey);
  EXPECT_EQ(TIFFScanlineSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFScanlineSize64", "Computed scanline size is zero"));
  ClearDiagnostics();
  // The raster size accepts zero width silently, whereas the scanline size reports it.
  EXPECT_EQ(TIFFRasterScanlineSize64(tif()), 0u);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(TIFFDefaultStripSize(tif(), 0), 8192u);  // a scanline size of 0 counts as 1
}

TEST_F(GeometryTest, OverflowingStripIsReportedAsZero) {
  // 2^35 - 8 bytes a row, 2^32 - 2 rows.
  Image(0xFFFFFFFFu, 0xFFFFFFFEu, 64, 1, kContig, kGrey);
  EXPECT_EQ(TIFFScanlineSize64(tif()), 34359738360ull);
  // No rows per strip are set, so the strip is the whole image and its size, near 2^67, exceeds 64
  // bits.
  EXPECT_EQ(TIFFStripSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFVStripSize64", "Integer overflow in TIFFVStripSize64"));
}

TEST_F(GeometryTest, StripTooLargeForTheSignedSize) {
  // (2^35 - 8) x 2^29 = 2^64 - 2^32: fits 64 unsigned bits, not the signed size.
  Image(0xFFFFFFFFu, 1u << 29, 64, 1, kContig, kGrey);
  EXPECT_EQ(TIFFStripSize64(tif()), 0xFFFFFFFF00000000ull);
  EXPECT_TRUE(errors().empty());
  // The signed wrapper adds its own range check and reports under its own name, so the two
  // wrappers below give different diagnostics for the same size.
  EXPECT_EQ(TIFFStripSize(tif()), 0);
  EXPECT_EQ(errors(), Error("TIFFStripSize", "Integer overflow"));
  ClearDiagnostics();
  EXPECT_EQ(TIFFVStripSize(tif(), 1u << 29), 0);
  EXPECT_EQ(errors(), Error("TIFFVStripSize", "Integer overflow"));
}

TEST_F(GeometryTest, InvalidYCbCrLayouts) {
  Image(101, 20, 8, 3, kContig, kYCbCr);
  // A horizontal factor of 3 is invalid, as only 1, 2 and 4 are accepted.
  Subsampling(3, 2);
  EXPECT_EQ(TIFFScanlineSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFScanlineSize64", "Invalid YCbCr subsampling"));
  ClearDiagnostics();
  EXPECT_EQ(TIFFVStripSize64(tif(), 3), 0u);
  EXPECT_EQ(errors(), Error("TIFFVStripSize64", "Invalid YCbCr subsampling (3x2)"));
  ClearDiagnostics();
  Subsampling(2, 0);  // a vertical factor of 0 is never divided by
  // The strip size is computed through TIFFVStripSize64, which is why that name appears in the
  // diagnostic.
  EXPECT_EQ(TIFFStripSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFVStripSize64", "Invalid YCbCr subsampling (2x0)"));

  ClearDiagnostics();
  Subsampling(2, 2);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 1), 1);
  EXPECT_EQ(TIFFScanlineSize64(tif()), 101u);  // not three samples: plain rows
  // The strip size is stricter than the scanline size here: contiguous YCbCr without three samples
  // is refused.
  EXPECT_EQ(TIFFVStripSize64(tif(), 3), 0u);
  EXPECT_EQ(errors(), Error("TIFFVStripSize64", "Invalid td_samplesperpixel value"));
}

TEST_F(GeometryTest, DefaultStripSizeKeepsPositiveRequests) {
  Image(1001, 1000, 8, 3, kContig, kRGB);
  EXPECT_EQ(TIFFDefaultStripSize(tif(), 5), 5u);
  EXPECT_EQ(TIFFDefaultStripSize(tif(), 0x7FFFFFFFu), 0x7FFFFFFFu);
  // Zero and negative requests both select the computed default, here 8192 / 3003 = 2 rows.
  EXPECT_EQ(TIFFDefaultStripSize(tif(), 0x80000000u), 2u);  // negative as int32
  // The slot decides.
  tif()->tif_defstripsize = [](TIFF*, uint32 request) -> uint32 { return request + 1000; };
  // The public function hands the request to the handle's function pointer, so a codec can replace
  // the rule: 5 + 1000 = 1005.
  EXPECT_EQ(TIFFDefaultStripSize(tif(), 5), 1005u);
}

TEST(RawStripSize, StoredCountsAndTheZeroCount) {
  DiagnosticsCapture capture;
  TiffBuilder b;
  b.AddIfd()
      .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {4})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {4})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8})
      .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK})
      .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {2})
      .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {8, 16})
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {8, 0});
  MemStream in(b.Build());
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  // Drops whatever opening the file reported, so that the checks below see only the raw size
  // calls.
  capture.Clear();
  EXPECT_EQ(TIFFRawStripSize64(tif.get(), 0), 8u);
  EXPECT_EQ(TIFFRawStripSize(tif.get(), 0), 8);
  EXPECT_TRUE(capture.errors().empty());
  // A stored count of 0 is an error, returned as all ones, which becomes -1 in the signed variant.
  EXPECT_EQ(TIFFRawStripSize64(tif.get(), 1), ~uint64{0});
  EXPECT_EQ(capture.errors(),
            (Diags{{"TIFFRawStripSize64", "0: Invalid strip byte count, strip 1"}}));
  capture.Clear();
  EXPECT_EQ(TIFFRawStripSize(tif.get(), 1), -1);
  // Exactly one diagnostic: the signed variant passes the error value on without also calling it
  // an overflow.
  EXPECT_EQ(capture.errors().size(), 1u);
}

TEST(RawStripSize, CountBeyondTheSignedSize) {
  DiagnosticsCapture capture;
  TiffBuilder b;
  b.AddStripImage(4, 4);
  MemStream in(b.Build());
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  // The reader repairs such a count from the file size; a count set by other means is not.
  ASSERT_NE(tif->tif_dir.td_striles.td_stripbytecount_p, nullptr);
  tif->tif_dir.td_striles.td_stripbytecount_p[0] = uint64{1} << 63;
  capture.Clear();
  EXPECT_EQ(TIFFRawStripSize64(tif.get(), 0), uint64{1} << 63);
  EXPECT_TRUE(capture.errors().empty());
  // 2^63 is one more than a signed 64-bit size can hold. Overflow gives 0, while an invalid count
  // gives -1.
  EXPECT_EQ(TIFFRawStripSize(tif.get(), 0), 0);
  EXPECT_EQ(capture.errors(), (Diags{{"TIFFRawStripSize", "Integer overflow"}}));
}

}  // namespace
}  // namespace varnex_test
