// Sizes that cannot be represented are refused with a clear error before anything is
// allocated: by the first write of an image whose strip or tile size, strip or tile count or
// strile arrays are out of reach, and by the RGBA readers for a raster too large to address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

namespace {

using varnex_test::Diagnostic;
using varnex_test::DiagnosticsTest;
using varnex_test::Diags;
using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

struct WriteLimit {
  const char* name;
  const char* mode;
  bool tiled;
  uint32_t width, length, piece;  // piece: rows per strip, or tile width and length
  uint16_t bps, spp;
  const char* module;
  const char* message;
};

const WriteLimit kWriteLimits[] = {
    {"StripSizeOverflows", "w8", false, 0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU, 64, 4,
     "TIFFWriteEncodedStrip", "The strip size of this image cannot be represented"},
    {"TileSizeOverflows", "w8", true, 0xFFFFFFFFU, 0xFFFFFFFFU, 0x80000000U, 64, 4,
     "TIFFWriteEncodedTile", "The tile size of this image cannot be represented"},
    {"StripCountOverflows", "w8", false, 16, 0xFFFFFFFFU, 1, 8, 1, "TIFFWriteEncodedStrip",
     "The number of strips of this image overflows"},
    {"TileCountOverflows", "w8", true, 0xFFFFFFFFU, 0xFFFFFFFFU, 16, 8, 1, "TIFFWriteEncodedTile",
     "The number of tiles of this image overflows"},
    {"StripArraysBeyondAClassicFile", "w", false, 16, 0xFFFFFFFEU, 1, 8, 1, "TIFFWriteEncodedStrip",
     "4294967294 strips need strip arrays larger than a classic TIFF file can hold"},
    {"TileArraysBeyondAClassicFile", "w", true, 1U << 20, 1U << 18, 16, 8, 1,
     "TIFFWriteEncodedTile",
     "1073741824 tiles need tile arrays larger than a classic TIFF file can hold"},
};

class WriteLimitTest : public DiagnosticsTest, public ::testing::WithParamInterface<WriteLimit> {};

TEST_P(WriteLimitTest, FirstWriteIsRefusedBeforeAllocating) {
  const WriteLimit& c = GetParam();
  MemStream out;
  TiffPtr tif(out.Open(c.mode));
  ASSERT_TRUE(tif);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, c.width), 1);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, c.length), 1);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, c.bps), 1);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, c.spp), 1);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), 1);
  if (c.tiled) {
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_TILEWIDTH, c.piece), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_TILELENGTH, c.piece), 1);
  } else {
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, c.piece), 1);
  }
  ClearDiagnostics();
  uint8_t data[64] = {};
  EXPECT_EQ(c.tiled ? TIFFWriteEncodedTile(tif.get(), 0, data, sizeof data)
                    : TIFFWriteEncodedStrip(tif.get(), 0, data, sizeof data),
            -1);
  ASSERT_FALSE(errors().empty());
  EXPECT_EQ(errors().back(), Diagnostic(c.module, c.message));
  // Nothing was set up: the strip or tile count is still the one the fields give, with no
  // arrays behind it, and the next attempt is refused the same way.
  EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), 0), 0u);
  ClearDiagnostics();
  EXPECT_EQ(c.tiled ? TIFFWriteEncodedTile(tif.get(), 0, data, sizeof data)
                    : TIFFWriteEncodedStrip(tif.get(), 0, data, sizeof data),
            -1);
  ASSERT_FALSE(errors().empty());
  EXPECT_EQ(errors().back(), Diagnostic(c.module, c.message));
  // Nor does writing the directory without data set the arrays up.
  ClearDiagnostics();
  EXPECT_EQ(TIFFWriteDirectory(tif.get()), 0);
  ASSERT_FALSE(errors().empty());
  EXPECT_EQ(errors().back(), Diagnostic("TIFFWriteDirectory", c.message));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteLimitTest, ::testing::ValuesIn(kWriteLimits),
                         [](const ::testing::TestParamInfo<WriteLimit>& i) {
                           return i.param.name;
                         });

// A BigTIFF file may hold four billion strips, but their two arrays (64 GiB) are refused on a
// system with less memory instead of being allocated and cleared.
TEST_F(DiagnosticsTest, StripArraysBeyondTheMemoryAreRefused) {
  const uint64_t memory =
      static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  if (memory >= 68719476704ULL) GTEST_SKIP() << "this system could hold the arrays";
  MemStream out;
  TiffPtr tif(out.Open("w8"));
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 16u), 1);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 0xFFFFFFFEU), 1);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8), 1);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 1u), 1);
  std::vector<uint8_t> row(16);
  EXPECT_EQ(TIFFWriteScanline(tif.get(), row.data(), 0, 0), -1);
  EXPECT_EQ(errors(), Diags({{"TIFFWriteScanline",
                              "4294967294 strips need 68719476704 bytes of strip arrays, more "
                              "than the memory of this system"}}));
}

// ---- RGBA readers ----

TEST_F(DiagnosticsTest, RgbaReadersRefuseARasterTooLargeToAddress) {
  TiffBuilder b;
  b.AddStripImage(4, 4, 8, 1);
  MemStream in(b.Build());
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  uint32_t raster[16];
  // The image would go to the last four rows of a raster of 2^62 pixels.
  EXPECT_EQ(TIFFReadRGBAImage(tif.get(), 0x3FFFFFFFU, 0xFFFFFFFFU, raster, 0), 0);
  EXPECT_EQ(errors(), Diags({{"mem.tif", "Raster size 1073741823x4294967295 too large"}}));
  ClearDiagnostics();

  TIFFRGBAImage img;
  char emsg[1024];
  ASSERT_EQ(TIFFRGBAImageBegin(&img, tif.get(), 0, emsg), 1);
  EXPECT_EQ(TIFFRGBAImageGet(&img, raster, 0x3FFFFFFFU, 0xFFFFFFFFU), 0);
  // Rows of 2^30 pixels: their skews do not fit the signed 32-bit pixel counts.
  EXPECT_EQ(TIFFRGBAImageGet(&img, raster, 0x40000000U, 1), 0);
  TIFFRGBAImageEnd(&img);
  EXPECT_EQ(errors(), Diags({{"mem.tif", "Raster size 1073741823x4294967295 too large"},
                             {"mem.tif", "Raster width 1073741824 too large"}}));
}

// The strip and tile readers render a whole strip or tile, whose size comes from the file.
struct PieceRaster {
  const char* name;
  bool tiled;
  uint32_t width, length, piece_width, piece_length;
  const char* message;
};

const PieceRaster kPieceRasters[] = {
    // One strip of 2^30 - 1 by 2^32 - 1 pixels, declared with a small byte count.
    {"Strip", false, 0x3FFFFFFFU, 0xFFFFFFFFU, 0, 0xFFFFFFFFU,
     "Raster size 1073741823x4294967295 too large"},
    // A 4 x 4 image in one declared tile of 2^31 x 2^31 pixels: the tile raster would be
    // cleared outside the image, 2^64 bytes of it.
    {"Tile", true, 4, 4, 0x80000000U, 0x80000000U, "Raster size 2147483648x2147483648 too large"},
};

class PieceRasterTest : public DiagnosticsTest,
                        public ::testing::WithParamInterface<PieceRaster> {};

TEST_P(PieceRasterTest, ReaderRefusesARasterTooLargeToAddress) {
  const PieceRaster& c = GetParam();
  TiffBuilder b;
  auto& d = b.AddIfd();
  const uint64_t data = b.AddData(std::vector<uint8_t>(16, 7));
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {c.width})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {c.length})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8})
      .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK});
  if (c.tiled)
    d.Add(TIFFTAG_TILEWIDTH, TIFF_LONG, {c.piece_width})
        .Add(TIFFTAG_TILELENGTH, TIFF_LONG, {c.piece_length})
        .Add(TIFFTAG_TILEOFFSETS, TIFF_LONG, {data})
        .Add(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, {16});
  else
    d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {c.piece_length})
        .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {data})
        .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {16});
  MemStream in(b.Build());
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  ClearDiagnostics();
  uint32_t raster[16];
  EXPECT_EQ(
      c.tiled ? TIFFReadRGBATile(tif.get(), 0, 0, raster) : TIFFReadRGBAStrip(tif.get(), 0, raster),
      0);
  EXPECT_EQ(errors(), Diags({{"mem.tif", c.message}}));
}

INSTANTIATE_TEST_SUITE_P(Readers, PieceRasterTest, ::testing::ValuesIn(kPieceRasters),
                         [](const ::testing::TestParamInfo<PieceRaster>& i) {
                           return i.param.name;
                         });

}  // namespace
