// Tile geometry: tile numbers, coordinate checks, counts, tile row and tile sizes for
// contiguous and separate planes, sub-byte samples, subsampled YCbCr, volumes, images that are
// not a multiple of the tile, zero and whole-image tile extents and overflowing dimensions; the
// default tile size.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "geometry_test.h"

namespace varnex_test {
namespace {

// Drives one parameterized test: each row holds an image and tile layout followed by the results
// expected from it. The test applies the layout to an open handle through the fixture, then
// compares the library's counts, sizes and tile numbers with the row. The tests after it use the
// fixture directly for single pixels, range checks, zeroed fields, overflow and default sizes.
// Sizes are in bytes, and rows3 is the size of three rows of a tile. In each row lasttile is
// ntiles - 1, since tiles are numbered from 0 through the last plane.
struct TileCase {
  const char* name;
  uint32 width, length, depth;
  uint32 tw, tl, td;
  uint16 bps, spp, planar, photometric;
  uint16 h, v;  // YCbCrSubsampling; 0: unset
  uint32 ntiles;
  uint64 rowsize, tilesize, rows3;
  // The tile holding the last pixel of the last plane.
  uint32 lasttile;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure shows the case name
// instead of a dump of the struct's bytes.
void PrintTo(const TileCase& c, std::ostream* os) { *os << c.name; }

class TileGeometry : public GeometryTest, public ::testing::WithParamInterface<TileCase> {};

TEST_P(TileGeometry, CountsAndSizes) {
  const TileCase& c = GetParam();
  Image(c.width, c.length, c.bps, c.spp, c.planar, c.photometric);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, c.tw), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILELENGTH, c.tl), 1);
  // Rows with depth 1 leave both depth tags unset, so they also check the library's defaults;
  // their td value is not applied.
  if (c.depth != 1) {
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEDEPTH, c.depth), 1);
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEDEPTH, c.td), 1);
  }
  // YCbCr420 has h = 0 and still expects 4:2:0 sizes, so it relies on the default subsampling of 2
  // x 2.
  if (c.h) Subsampling(c.h, c.v);

  EXPECT_EQ(TIFFNumberOfTiles(tif()), c.ntiles);
  EXPECT_EQ(TIFFTileRowSize64(tif()), c.rowsize);
  EXPECT_EQ(TIFFTileRowSize(tif()), (tmsize_t)c.rowsize);
  EXPECT_EQ(TIFFTileSize64(tif()), c.tilesize);
  EXPECT_EQ(TIFFTileSize(tif()), (tmsize_t)c.tilesize);
  EXPECT_EQ(TIFFVTileSize64(tif(), 3), c.rows3);
  EXPECT_EQ(TIFFVTileSize(tif(), 3), (tmsize_t)c.rows3);
  // Contiguous data has a single plane, so only separate planes take the last sample. For
  // Separate, pixel (99, 69) is column 3, row 4 of plane 2: 2 * 20 + 4 * 4 + 3 = 59.
  const uint16 lastplane = c.planar == kSeparate ? c.spp - 1 : 0;
  EXPECT_EQ(TIFFComputeTile(tif(), c.width - 1, c.length - 1, c.depth - 1, lastplane), c.lasttile);
  EXPECT_EQ(TIFFCheckTile(tif(), c.width - 1, c.length - 1, c.depth - 1, lastplane), 1);
  EXPECT_EQ(TIFFComputeTile(tif(), 0, 0, 0, 0), 0u);
  EXPECT_TRUE(errors().empty());
}

// Row sizes round bits up to whole bytes: TwelveBitPair has 16 * 12 * 2 = 384 bits, or 48 bytes.
// The YCbCr row size ignores subsampling (32 * 3 = 96), but the tile size does not: 4:2:2 packs 16
// blocks of 4 samples per row, 64 bytes, so 16 rows take 1024. For volumes the tile size covers
// one slice, 32 * 16 = 512, without a factor for the tile depth of 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, TileGeometry,
    ::testing::Values(
        // 100 x 70 in 32 x 16 tiles: 4 across, 5 down, the last column and row partial.
        TileCase{"Contig", 100, 70, 1, 32, 16, 1, 8, 3, kContig, kRGB, 0, 0, 20, 96, 1536, 288, 19},
        TileCase{"Separate", 100, 70, 1, 32, 16, 1, 8, 3, kSeparate, kRGB, 0, 0, 60, 32, 512, 96,
                 59},
        TileCase{"OneBit", 17, 17, 1, 16, 16, 1, 1, 1, kContig, kGrey, 0, 0, 4, 2, 32, 6, 3},
        TileCase{"TwelveBitPair", 40, 20, 1, 16, 16, 1, 12, 2, kContig, kGrey, 0, 0, 6, 48, 768,
                 144, 5},
        // 4:2:0: 16 blocks of 6 samples a block row; 3 rows take two block rows.
        TileCase{"YCbCr420", 100, 70, 1, 32, 16, 1, 8, 3, kContig, kYCbCr, 0, 0, 20, 96, 768, 192,
                 19},
        TileCase{"YCbCr422", 100, 70, 1, 32, 16, 1, 8, 3, kContig, kYCbCr, 2, 1, 20, 96, 1024, 192,
                 19},
        // Volume: 2 tile layers deep.
        TileCase{"Volume", 100, 70, 4, 32, 16, 2, 8, 1, kContig, kGrey, 0, 0, 40, 32, 512, 96, 39},
        TileCase{"VolumeSeparate", 100, 70, 4, 32, 16, 2, 8, 2, kSeparate, kGrey, 0, 0, 80, 32, 512,
                 96, 79}),
    [](const ::testing::TestParamInfo<TileCase>& info) { return std::string(info.param.name); });

TEST_F(GeometryTest, TileOfPixelWithinTheGrid) {
  Image(100, 70, 8, 3, kSeparate, kRGB);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, 32), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILELENGTH, 16), 1);
  EXPECT_EQ(TIFFComputeTile(tif(), 33, 0, 0, 0), 1u);
  EXPECT_EQ(TIFFComputeTile(tif(), 0, 16, 0, 0), 4u);
  // Plane 1 starts at tile 20; y = 40 falls in tile row 2 and x = 64 in tile column 2, which gives
  // 30.
  EXPECT_EQ(TIFFComputeTile(tif(), 64, 40, 0, 1), 20u + 2 * 4 + 2);
  EXPECT_EQ(TIFFComputeTile(tif(), 0, 0, 5, 0), 0u);  // depth 1: z is ignored
}

TEST_F(GeometryTest, CheckTileNamesTheLimit) {
  Image(100, 70, 8, 3, kSeparate, kRGB);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, 32), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILELENGTH, 16), 1);
  struct Bad {
    uint32 x, y, z;
    uint16 s;
    const char* message;
  };
  // Each limit in a message is the last valid index, one less than the dimension. The final entry
  // breaks all four limits at once and so fixes the order of the checks, column first.
  const Bad bad[] = {
      {100, 0, 0, 0, "100: Col out of range, max 99"},
      {0, 70, 0, 0, "70: Row out of range, max 69"},
      {0, 0, 1, 0, "1: Depth out of range, max 0"},
      {0, 0, 0, 3, "3: Sample out of range, max 2"},
      {100, 70, 1, 3, "100: Col out of range, max 99"},  // the first failing test reports
  };
  for (const Bad& b : bad) {
    // Diagnostics accumulate, so they are cleared before each call for the comparison to see just
    // that call's message.
    ClearDiagnostics();
    EXPECT_EQ(TIFFCheckTile(tif(), b.x, b.y, b.z, b.s), 0) << b.message;
    EXPECT_EQ(errors(), Error("mem.tif", b.message));
  }
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PLANARCONFIG, kContig), 1);
  ClearDiagnostics();
  EXPECT_EQ(TIFFCheckTile(tif(), 99, 69, 0, 7), 1);  // the sample only counts for planes
  EXPECT_TRUE(errors().empty());
}

// Writes zeros straight into the directory, bypassing TIFFSetField. Each step restores the field
// zeroed before it, so one field at a time is zero and the message can be tied to it.
TEST_F(GeometryTest, ZeroTileDimensionsAreGuarded) {
  Image(100, 70, 8, 3, kContig, kRGB);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, 32), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILELENGTH, 16), 1);

  td()->td_tilewidth = 0;
  // Pixel (5, 5) would lie in tile 0 of a 32 x 16 grid, so the result 1 shows the fallback for a
  // zero tile dimension and not a computed number.
  EXPECT_EQ(TIFFComputeTile(tif(), 5, 5, 0, 0), 1u);
  EXPECT_EQ(TIFFNumberOfTiles(tif()), 0u);
  EXPECT_EQ(TIFFVTileSize64(tif(), 3), 0u);
  // The count and the size return 0 silently; it is the row size call that reports the zero width.
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(TIFFTileRowSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFTileRowSize64", "Tile width is zero"));

  ClearDiagnostics();
  td()->td_tilewidth = 32;
  td()->td_tilelength = 0;
  EXPECT_EQ(TIFFTileSize64(tif()), 0u);
  EXPECT_EQ(TIFFTileRowSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFTileRowSize64", "Tile length is zero"));

  ClearDiagnostics();
  td()->td_tilelength = 16;
  td()->td_tiledepth = 0;
  EXPECT_EQ(TIFFComputeTile(tif(), 5, 5, 0, 0), 1u);
  EXPECT_EQ(TIFFNumberOfTiles(tif()), 0u);
  EXPECT_EQ(TIFFTileSize64(tif()), 0u);
  EXPECT_TRUE(errors().empty());

  td()->td_tiledepth = 1;
  td()->td_samplesperpixel = 0;
  EXPECT_EQ(TIFFTileRowSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFTileRowSize64", "Samples per pixel is zero"));

  ClearDiagnostics();
  td()->td_samplesperpixel = 3;
  // No earlier check names the bit depth: 32 * 3 * 0 bits gives a row of 0 bytes, and that result
  // is what gets reported.
  td()->td_bitspersample = 0;
  EXPECT_EQ(TIFFTileRowSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFTileRowSize64", "Computed tile row size is zero"));
}

// With the width replaced there is one tile column, and 70 rows in tiles of 16 make 5 tiles; row
// 69 lies in tile 4.
TEST_F(GeometryTest, WholeImageTileExtent) {
  Image(100, 70, 8, 1, kContig, kGrey);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, 32), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILELENGTH, 16), 1);
  td()->td_tilewidth = 0xFFFFFFFFu;  // all ones: the image's width
  EXPECT_EQ(TIFFNumberOfTiles(tif()), 5u);
  EXPECT_EQ(TIFFComputeTile(tif(), 99, 69, 0, 0), 4u);
}

TEST_F(GeometryTest, OverflowingTileCountAndSize) {
  Image(0xFFFFFFE0u, 0xFFFFFFE0u, 8, 1, kContig, kGrey);  // 2^28 - 2 tiles each way
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, 16), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILELENGTH, 16), 1);
  // The product of the two counts is near 2^56, too large for the 32-bit result, so 0 is returned
  // with an error.
  EXPECT_EQ(TIFFNumberOfTiles(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFNumberOfTiles", "Integer overflow in TIFFNumberOfTiles"));

  ClearDiagnostics();
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, 0xFFFFFFF0u), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILELENGTH, 0xFFFFFFF0u), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 65535), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 65535), 1);
  EXPECT_EQ(TIFFTileRowSize64(tif()), 0x1FFFBFFE2003FFFEull);  // close to 2^61, still exact
  // The row size alone fits, but multiplying it by almost 2^32 rows passes 64 bits. The error
  // carries the name of TIFFVTileSize64, which does the work for TIFFTileSize64.
  EXPECT_EQ(TIFFTileSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFVTileSize64", "Integer overflow in TIFFVTileSize64"));
  ClearDiagnostics();
  EXPECT_EQ(TIFFTileSize(tif()), 0);

  ClearDiagnostics();
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, 16), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILELENGTH, 0xFFFFFFF0u), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 8), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 1), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEDEPTH, 0x80000000u), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEDEPTH, 0x7FFFFFFFu), 1);
  td()->td_tilewidth = 0x7FFFFFFFu;
  // A row is 0x7FFFFFFF bytes here, so the product stays just below 2^63 and must come back exact,
  // whatever the huge depths. The uint64 operand keeps the expected value from wrapping at 32
  // bits.
  EXPECT_EQ(TIFFVTileSize64(tif(), 0xFFFFFFF0u), 0x7FFFFFFF * uint64{0xFFFFFFF0u});
  EXPECT_TRUE(errors().empty());
}

TEST_F(GeometryTest, InvalidYCbCrTileSubsampling) {
  Image(100, 70, 8, 3, kContig, kYCbCr);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, 32), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILELENGTH, 16), 1);
  // A factor of 4 is valid, 3 is not; one bad factor is enough to make the size 0.
  Subsampling(4, 3);
  EXPECT_EQ(TIFFTileSize64(tif()), 0u);
  EXPECT_EQ(errors(), Error("TIFFVTileSize64", "Invalid YCbCr subsampling (4x3)"));
}

TEST_F(GeometryTest, DefaultTileSize) {
  struct Case {
    uint32 tw, th, wantw, wanth;
  };
  // Requests that are not positive as int32 become 256; others round up to a multiple of 16, so
  // 100 gives 112 and 0x7FFFFFF1 gives 0x80000000.
  const Case cases[] = {
      {0, 100, 256, 112},
      {17, 32, 32, 32},
      {0x80000000u, 16, 256, 16},  // not positive as int32
      {0x7FFFFFF1u, 1, 0x80000000u, 16},
  };
  for (const Case& c : cases) {
    // The call reads the request and writes the answer through the same pointers, so it works on
    // copies.
    uint32 tw = c.tw, th = c.th;
    TIFFDefaultTileSize(tif(), &tw, &th);
    EXPECT_EQ(tw, c.wantw) << c.tw;
    EXPECT_EQ(th, c.wanth) << c.th;
  }
  // Replaces the handle's hook, which is why it comes after the loop. The answer 7 is neither the
  // default 256 nor a multiple of 16, so it shows that the hook's values are returned without
  // rounding.
  tif()->tif_deftilesize = [](TIFF*, uint32* w, uint32* h) { *w = *h = 7; };
  uint32 tw = 0, th = 0;
  TIFFDefaultTileSize(tif(), &tw, &th);
  EXPECT_EQ(tw, 7u);
  EXPECT_EQ(th, 7u);
}

}  // namespace
}  // namespace varnex_test
