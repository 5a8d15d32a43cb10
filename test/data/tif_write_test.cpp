// The write path: checks, strip arrays, the output buffer, placement of strips in the file,
// the classic size limit, byte swapping and bit reversal, and failures of the client's
// procedures. Written strips are checked in the stream's bytes and the directory's arrays, so
// nothing here needs a directory to be written.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/size_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Layout {
  uint32 width = 4, height = 10, rows_per_strip = 4;
  uint16 bps = 8, spp = 1, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  uint32 tile_width = 0, tile_length = 0;  // tiled when set
};

class WriteTest : public DiagnosticsTest {
 protected:
  // A new file over out_ with the layout's fields set.
  TIFF* Open(const Layout& l, const char* mode = "w") {
    tif_.reset();
    ClearDiagnostics();  // from closing the previous file
    out_.mutable_bytes().clear();
    out_.set_position(0);
    tif_.reset(out_.Open(mode));
    TIFF* tif = tif_.get();
    if (!tif) return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    if (l.tile_width) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile_width);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile_length);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rows_per_strip);
    }
    return tif;
  }
  TIFFDirectory& dir() { return tif_->tif_dir; }
  uint64 Offset(uint32 s) { return dir().td_striles.td_stripoffset_p[s]; }
  uint64 Count(uint32 s) { return dir().td_striles.td_stripbytecount_p[s]; }
  // The bytes of strip s as recorded in the arrays.
  Bytes StripInFile(uint32 s) {
    const Bytes& f = out_.bytes();
    if (Offset(s) + Count(s) > f.size()) return {};
    return Bytes(f.begin() + long(Offset(s)), f.begin() + long(Offset(s) + Count(s)));
  }

  MemStream out_;
  TiffPtr tif_;
};

// ---- Write check ----

struct CheckCase {
  const char* name;
  bool tiled_image;
  bool write_tiles;
  bool unset_width;
  uint16 spp;
  bool planar_set;
  const char* message;
};

class WriteCheckTest : public WriteTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(WriteCheckTest, RefusesAnIncompleteDirectoryUnderTheCallersModule) {
  const CheckCase& c = GetParam();
  tif_.reset(out_.Open("w"));
  TIFF* tif = tif_.get();
  ASSERT_TRUE(tif);
  if (!c.unset_width) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
  }
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
  if (c.planar_set) TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (c.tiled_image) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
  }
  Bytes buf(16 * 16 * 3);
  const tmsize_t got = c.write_tiles ? TIFFWriteEncodedTile(tif, 0, buf.data(), -1)
                                     : TIFFWriteEncodedStrip(tif, 0, buf.data(), 4);
  EXPECT_EQ(got, -1);
  const char* module = c.write_tiles ? "TIFFWriteEncodedTile" : "TIFFWriteEncodedStrip";
  EXPECT_EQ(errors(), Diags({{module, c.message}}));
  EXPECT_FALSE(tif->tif_flags & TIFF_HASWRITTEN);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteCheckTest,
    ::testing::Values(CheckCase{"TilesOfStripedImage", false, true, false, 1, true,
                                "Can not write tiles to a striped image"},
                      CheckCase{"StripsOfTiledImage", true, false, false, 1, true,
                                "Can not write scanlines to a tiled image"},
                      CheckCase{"NoImageWidth", false, false, true, 1, true,
                                "Must set \"ImageWidth\" before writing data"},
                      CheckCase{"NoPlanarConfiguration", false, false, false, 3, false,
                                "Must set \"PlanarConfiguration\" before writing data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTest, ReadOnlyHandleIsNotWritten) {
  MemStream in(TiffBuilder::SmallStripImage());
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  uint8 row[4] = {};
  EXPECT_EQ(TIFFWriteScanline(rd.get(), row, 0, 0), -1);
  EXPECT_EQ(TIFFWriteRawStrip(rd.get(), 0, row, 4), -1);
  EXPECT_EQ(errors(), Diags({{"TIFFWriteScanline", "File not open for writing"},
                             {"TIFFWriteRawStrip", "File not open for writing"}}));
}

TEST_F(WriteTest, OneSampleNeedsNoPlanarConfigurationAndStripsAreSetUp) {
  tif_.reset(out_.Open("w"));
  TIFF* tif = tif_.get();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 10);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
  ASSERT_EQ(TIFFWriteCheck(tif, 0, "here"), 1);
  EXPECT_EQ(dir().td_planarconfig, PLANARCONFIG_CONTIG);
  EXPECT_EQ(dir().td_nstrips, 3u);
  EXPECT_EQ(dir().td_stripsperimage, 3u);
  EXPECT_EQ(tif->tif_tilesize, -1);
  EXPECT_EQ(tif->tif_scanlinesize, 4);
  EXPECT_TRUE(TIFFFieldSet(tif, FIELDBIT_STRIPOFFSETS) &&
              TIFFFieldSet(tif, FIELDBIT_STRIPBYTECOUNTS));
  for (uint32 s = 0; s < 3; s++) EXPECT_EQ(Offset(s) + Count(s), 0u);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(WriteTest, SeparatePlanesAndGrowingImagesSizeTheArrays) {
  Layout l;
  l.spp = 3;
  l.planar = PLANARCONFIG_SEPARATE;
  ASSERT_TRUE(Open(l));
  ASSERT_EQ(TIFFSetupStrips(tif_.get()), 1);
  EXPECT_EQ(dir().td_nstrips, 9u);
  EXPECT_EQ(dir().td_stripsperimage, 3u);

  // An image without length yet starts with one strip per sample.
  l.height = 0;
  ASSERT_TRUE(Open(l));
  ASSERT_EQ(TIFFSetupStrips(tif_.get()), 1);
  EXPECT_EQ(dir().td_nstrips, 3u);
  EXPECT_EQ(dir().td_stripsperimage, 1u);
}

// ---- Scanlines ----

TEST_F(WriteTest, ScanlinesFillStripsOfRowsPerStripRows) {
  ASSERT_TRUE(Open(Layout()));
  const Bytes pixels = Pattern(40, 1);
  for (uint32 r = 0; r < 10; r++) {
    Bytes row(pixels.begin() + 4 * r, pixels.begin() + 4 * r + 4);
    ASSERT_EQ(TIFFWriteScanline(tif_.get(), row.data(), r, 0), 1) << r;
    // A strip reaches the file when the next one begins.
    EXPECT_EQ(Count(0), r >= 4 ? 16u : 0u);
  }
  ASSERT_EQ(TIFFFlushData(tif_.get()), 1);
  EXPECT_EQ(Offset(0), 8u);  // after the classic header
  EXPECT_EQ(Offset(1), 24u);
  EXPECT_EQ(Offset(2), 40u);
  EXPECT_EQ(Count(1), 16u);
  EXPECT_EQ(Count(2), 8u);
  EXPECT_EQ(Bytes(out_.bytes().begin() + 8, out_.bytes().end()), pixels);
  EXPECT_TRUE(tif_->tif_flags & TIFF_STRILESDIRTY);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(WriteTest, ScanlineBeyondTheImageGrowsItOnContiguousPlanesOnly) {
  ASSERT_TRUE(Open(Layout()));
  uint8 row[4] = {1, 2, 3, 4};
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row, 0, 0), 1);
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row, 10, 0), 1);
  EXPECT_EQ(dir().td_imagelength, 11u);
  EXPECT_EQ(dir().td_nstrips, 3u);  // row 10 is still in strip 2
  // A row many strips further grows the arrays by all the strips it needs.
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row, 41, 0), 1);
  EXPECT_EQ(dir().td_imagelength, 42u);
  EXPECT_EQ(dir().td_nstrips, 11u);
  EXPECT_EQ(dir().td_stripsperimage, 11u);
  EXPECT_TRUE(tif_->tif_flags & TIFF_DIRECTORYDIRTY);
  ASSERT_EQ(TIFFFlushData(tif_.get()), 1);
  EXPECT_EQ(Count(10), 8u);  // rows 40 (zeros) and 41
  EXPECT_EQ(Count(0), 4u);
  EXPECT_EQ(Count(2), 12u);  // rows 8 and 9 skipped as zeros, then row 10
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());

  Layout sep;
  sep.spp = 2;
  sep.planar = PLANARCONFIG_SEPARATE;
  ASSERT_TRUE(Open(sep));
  EXPECT_EQ(TIFFWriteScanline(tif_.get(), row, 10, 0), -1);
  EXPECT_EQ(TIFFWriteScanline(tif_.get(), row, 0, 2), -1);
  EXPECT_EQ(
      errors(),
      Diags({{"TIFFWriteScanline", "Can not change \"ImageLength\" when using separate planes"},
             {"TIFFWriteScanline", "2: Sample out of range, max 2"}}));
  EXPECT_EQ(dir().td_imagelength, 10u);
}

TEST_F(WriteTest, SeparatePlaneScanlinesGoToTheirPlanesStrips) {
  Layout l;
  l.spp = 2;
  l.height = 4;
  l.planar = PLANARCONFIG_SEPARATE;
  ASSERT_TRUE(Open(l));
  for (uint16 s = 0; s < 2; s++)
    for (uint32 r = 0; r < 4; r++) {
      uint8 row[4] = {uint8(s), uint8(r), 7, 7};
      ASSERT_EQ(TIFFWriteScanline(tif_.get(), row, r, s), 1);
    }
  ASSERT_EQ(TIFFFlushData(tif_.get()), 1);
  EXPECT_EQ(dir().td_nstrips, 2u);
  EXPECT_EQ(StripInFile(1), (Bytes{1, 0, 7, 7, 1, 1, 7, 7, 1, 2, 7, 7, 1, 3, 7, 7}));
}

// Going back to an earlier row of the strip starts the strip again: what was already written
// of it (here flushed from a 16-byte buffer) no longer counts.
TEST_F(WriteTest, BackToAnEarlierRowRestartsTheStrip) {
  Layout l;
  l.width = 10;
  l.height = 6;
  l.rows_per_strip = 6;
  ASSERT_TRUE(Open(l));
  ASSERT_EQ(TIFFWriteBufferSetup(tif_.get(), nullptr, 16), 1);
  Bytes row(10, 0x11);
  for (uint32 r = 0; r < 5; r++) ASSERT_EQ(TIFFWriteScanline(tif_.get(), row.data(), r, 0), 1);
  EXPECT_GT(Count(0), 0u);
  std::fill(row.begin(), row.end(), 0x22);
  for (uint32 r = 0; r < 6; r++) ASSERT_EQ(TIFFWriteScanline(tif_.get(), row.data(), r, 0), 1);
  ASSERT_EQ(TIFFFlushData(tif_.get()), 1);
  EXPECT_EQ(Count(0), 60u);
  EXPECT_EQ(StripInFile(0), Bytes(60, 0x22));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(WriteTest, ScanlineSkipNeedsACodecWithRandomAccess) {
  Layout l;
  l.compression = COMPRESSION_LZW;
  ASSERT_TRUE(Open(l));
  uint8 row[4] = {};
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row, 0, 0), 1);
  EXPECT_EQ(TIFFWriteScanline(tif_.get(), row, 2, 0), -1);
  EXPECT_EQ(errors(), Diags({{"mem.tif", "Compression algorithm does not support random access"}}));
}

// ---- Whole strips and tiles, placement ----

TEST_F(WriteTest, RewrittenStripGoesOverItsPlaceWhenItFitsElseToTheEnd) {
  ASSERT_TRUE(Open(Layout()));
  Bytes a(16, 0xA1), b(16, 0xB2);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, a.data(), 16), 16);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 1, b.data(), 16), 16);
  const uint64 first = Offset(0);
  Bytes c(12, 0xC3);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, c.data(), 12), 12);
  EXPECT_EQ(Offset(0), first);
  EXPECT_EQ(Count(0), 12u);
  EXPECT_EQ(StripInFile(0), c);
  EXPECT_EQ(StripInFile(1), b);
  const uint64 size = out_.bytes().size();
  Bytes d(16, 0xD4);  // larger than the 12 bytes now recorded
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, d.data(), 16), 16);
  EXPECT_EQ(Offset(0), size);
  EXPECT_EQ(StripInFile(0), d);

  // Raw strips follow the same rule, and never continue from the last append.
  Bytes e(8, 0xE5);
  ASSERT_EQ(TIFFWriteRawStrip(tif_.get(), 1, e.data(), 8), 8);
  EXPECT_EQ(Offset(1), first + 16);
  EXPECT_EQ(Count(1), 8u);
  Bytes f(8, 0xF6);
  ASSERT_EQ(TIFFWriteRawStrip(tif_.get(), 0, f.data(), 8), 8);
  EXPECT_EQ(Offset(0), size);
  EXPECT_EQ(StripInFile(0), f);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(WriteTest, EncodedStripBeyondTheArraysGrowsTheImageByStrips) {
  ASSERT_TRUE(Open(Layout()));
  Bytes a(16, 1);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 4, a.data(), 16), 16);
  EXPECT_EQ(dir().td_nstrips, 5u);
  ASSERT_EQ(TIFFWriteRawStrip(tif_.get(), 6, a.data(), 16), 16);
  EXPECT_EQ(dir().td_nstrips, 7u);

  Layout sep;
  sep.spp = 2;
  sep.planar = PLANARCONFIG_SEPARATE;
  ASSERT_TRUE(Open(sep));
  EXPECT_EQ(TIFFWriteEncodedStrip(tif_.get(), 6, a.data(), 16), -1);
  EXPECT_EQ(TIFFWriteRawStrip(tif_.get(), 6, a.data(), 16), -1);
  EXPECT_EQ(
      errors(),
      Diags({{"TIFFWriteEncodedStrip", "Can not grow image by strips when using separate planes"},
             {"TIFFWriteRawStrip", "Can not grow image by strips when using separate planes"}}));
}

TEST_F(WriteTest, StripWrittenWholeCompletesAPendingScanlineStrip) {
  Layout l;
  l.compression = COMPRESSION_LZW;
  ASSERT_TRUE(Open(l));
  uint8 row[4] = {5, 5, 5, 5};
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row, 0, 0), 1);
  Bytes s(16, 9);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 1, s.data(), 16), 16);
  EXPECT_GT(Count(0), 0u);  // strip 0 got its codes and EOI
  const Bytes strip0 = StripInFile(0);
  ASSERT_GE(strip0.size(), 2u);
  EXPECT_EQ(strip0[0], 0x80);  // Clear first
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(WriteTest, UncompressedStripIsSwappedInTheCallersBufferOnBigEndianFiles) {
  Layout l;
  l.bps = 16;
  l.height = 1;
  l.width = 2;
  ASSERT_TRUE(Open(l, "wb"));
  uint16 samples[2] = {0x0102, 0xA0B0};
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, samples, 4), 4);
  EXPECT_EQ(samples[0], 0x0201);
  EXPECT_EQ(samples[1], 0xB0A0);
  EXPECT_EQ(StripInFile(0), (Bytes{0x01, 0x02, 0xA0, 0xB0}));
}

TEST_F(WriteTest, FillOrderReversesEncodedBytesButNotRawOnes) {
  for (uint16 compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
    SCOPED_TRACE(compression);
    Layout l;
    l.compression = compression;
    ASSERT_TRUE(Open(l));
    TIFFSetField(tif_.get(), TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    Bytes data = {0x01, 0x80, 0x0F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes caller = data;
    ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, caller.data(), 16), 16);
    Bytes stored = StripInFile(0);
    TIFFReverseBits(stored.data(), tmsize_t(stored.size()));
    if (compression == COMPRESSION_NONE) {
      EXPECT_EQ(stored, data);
    } else {
      EXPECT_EQ(stored[0], 0x80);  // Clear, once the bits are put back
      EXPECT_EQ(caller, data);
    }
    ASSERT_EQ(TIFFWriteRawStrip(tif_.get(), 1, data.data(), 4), 4);
    EXPECT_EQ(StripInFile(1), Bytes(data.begin(), data.begin() + 4));
  }
}

TEST_F(WriteTest, TilesAreWrittenWholeAndInRange) {
  Layout l;
  l.width = 20;
  l.height = 20;
  l.tile_width = 16;
  l.tile_length = 16;
  ASSERT_TRUE(Open(l));
  Bytes tile = Pattern(256, 4);
  ASSERT_EQ(TIFFWriteEncodedTile(tif_.get(), 3, tile.data(), -1), 256);
  EXPECT_EQ(Count(3), 256u);
  EXPECT_EQ(tif_->tif_row, 16u);
  EXPECT_EQ(tif_->tif_col, 16u);
  ASSERT_EQ(TIFFWriteTile(tif_.get(), tile.data(), 17, 0, 0, 0), 256);  // tile 1
  EXPECT_EQ(StripInFile(1), tile);
  EXPECT_EQ(TIFFWriteTile(tif_.get(), tile.data(), 40, 0, 0, 0), -1);
  ClearDiagnostics();
  EXPECT_EQ(TIFFWriteEncodedTile(tif_.get(), 4, tile.data(), -1), -1);
  EXPECT_EQ(TIFFWriteRawTile(tif_.get(), 4, tile.data(), 8), -1);
  EXPECT_EQ(errors(), Diags({{"TIFFWriteEncodedTile", "Tile 4 out of range, max 4"},
                             {"TIFFWriteRawTile", "Tile 4 out of range, max 4"}}));
  ClearDiagnostics();
  ASSERT_EQ(TIFFWriteRawTile(tif_.get(), 0, tile.data(), 8), 8);
  EXPECT_EQ(StripInFile(0), Bytes(tile.begin(), tile.begin() + 8));
}

// ---- Output buffer ----

TEST_F(WriteTest, OutputBufferSizesAndOwners) {
  Layout l;
  l.width = 1000;
  l.rows_per_strip = 10;
  ASSERT_TRUE(Open(l));
  TIFF* tif = tif_.get();
  ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, -1), 1);
  EXPECT_EQ(tif->tif_rawdatasize, 10000);  // a whole strip
  EXPECT_EQ(tif->tif_rawdataowner, TIFF_RAWBUF_LIBRARY);
  EXPECT_TRUE(tif->tif_flags & TIFF_MYBUFFER);
  EXPECT_TRUE(tif->tif_flags & TIFF_BUFFERREADY);

  static uint8 mine[64];
  ASSERT_EQ(TIFFWriteBufferSetup(tif, mine, sizeof(mine)), 1);
  EXPECT_EQ(tif->tif_rawdata, mine);
  EXPECT_EQ(tif->tif_rawdataowner, TIFF_RAWBUF_CLIENT);
  EXPECT_FALSE(tif->tif_flags & TIFF_MYBUFFER);
  EXPECT_EQ(tif->tif_rawcp, mine);
  EXPECT_EQ(tif->tif_rawcc, 0);

  // The default is always the library's, whatever buffer is passed.
  ASSERT_EQ(TIFFWriteBufferSetup(tif, mine, -1), 1);
  EXPECT_NE(tif->tif_rawdata, mine);
  EXPECT_EQ(tif->tif_rawdataowner, TIFF_RAWBUF_LIBRARY);

  // No buffer is ever smaller than the LZW encoder's reserve.
  ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, 1), 1);
  EXPECT_EQ(tif->tif_rawdatasize, 5);
  EXPECT_EQ(TIFFWriteBufferSetup(tif, mine, 4), 0);
  EXPECT_EQ(errors(),
            Diags({{"TIFFWriteBufferSetup",
                    "Output buffer of 4 bytes is too small, at least 5 bytes are needed"}}));

  // A small image still gets 8192 bytes.
  Layout small;
  ASSERT_TRUE(Open(small));
  ASSERT_EQ(TIFFWriteBufferSetup(tif_.get(), nullptr, -1), 1);
  EXPECT_EQ(tif_->tif_rawdatasize, 8192);
}

TEST_F(WriteTest, RewriteReserveGrowsTheBufferPastTheOldSize) {
  ASSERT_TRUE(Open(Layout()));
  TIFF* tif = tif_.get();
  ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, 16), 1);
  Bytes a(16, 1);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, a.data(), 16), 16);
  EXPECT_EQ(tif->tif_rawdatasize, 16);  // strip 0 had no size before
  TIFFSetWriteOffset(tif, 99);
  ASSERT_EQ(_TIFFReserveLargeEnoughWriteBuffer(tif, 0), 1);
  EXPECT_EQ(tif->tif_rawdatasize, 1024);
  EXPECT_EQ(tif->tif_curoff, 0u);
}

// ---- The classic size limit ----

TEST_F(WriteTest, ClassicFilesEndBelow4GiBBigTiffGoesBeyond) {
  for (const char* mode : {"w", "w8"}) {
    SCOPED_TRACE(mode);
    SizeOnlyStream s;
    TiffPtr tif(s.Open(mode));
    ASSERT_TRUE(tif);
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 1);
    s.size = 0xFFFFFFF0u;
    Bytes row(16, 3);
    const bool big = mode[1] == '8';
    EXPECT_EQ(TIFFWriteRawStrip(tif.get(), 0, row.data(), 15), 15);  // ends at 2^32 - 1
    EXPECT_EQ(TIFFWriteRawStrip(tif.get(), 1, row.data(), 16), big ? 16 : -1);
    if (big) {
      EXPECT_EQ(tif->tif_dir.td_striles.td_stripoffset_p[1], 0xFFFFFFFFu);
      EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    } else {
      EXPECT_EQ(errors(), Diags({{"TIFFAppendToStrip", "Maximum TIFF file size exceeded"}}));
      EXPECT_EQ(tif->tif_dir.td_striles.td_stripbytecount_p[1], 0u);
    }
    ClearDiagnostics();
    tif->tif_mode = O_RDONLY;  // no directory to write at close
  }
}

// ---- Failing client procedures ----

TEST_F(WriteTest, ShortWriteOrFailedSeekFailsTheCall) {
  ASSERT_TRUE(Open(Layout()));
  Bytes a(16, 1);
  out_.FailWriteOnCall(out_.write_calls + 1);
  EXPECT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, a.data(), 16), -1);
  EXPECT_EQ(errors(), Diags({{"TIFFAppendToStrip", "Write error at scanline 0"}}));
  EXPECT_EQ(Count(0), 0u);
  ClearDiagnostics();

  out_.ResetFaults();
  out_.FailSeekOnCall(out_.seek_calls + 1);
  EXPECT_EQ(TIFFWriteRawStrip(tif_.get(), 1, a.data(), 16), -1);
  EXPECT_EQ(errors(), Diags({{"TIFFAppendToStrip", "Seek error at scanline 4"}}));
  EXPECT_EQ(Offset(1), 0u);
  ClearDiagnostics();

  // A rewrite that fits needs a seek back to the old place.
  out_.ResetFaults();
  ASSERT_EQ(TIFFWriteRawStrip(tif_.get(), 1, a.data(), 16), 16);
  out_.FailSeekOnCall(out_.seek_calls + 1);
  EXPECT_EQ(TIFFWriteRawStrip(tif_.get(), 1, a.data(), 8), -1);
  EXPECT_EQ(errors(), Diags({{"TIFFAppendToStrip", "Seek error at scanline 4"}}));
  ClearDiagnostics();
  out_.ResetFaults();
}

TEST_F(WriteTest, FailedFlushFailsTheScanlineThatFilledTheBuffer) {
  for (uint16 compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
    SCOPED_TRACE(compression);
    Layout l;
    l.width = 64;
    l.height = 64;
    l.rows_per_strip = 64;
    l.compression = compression;
    ASSERT_TRUE(Open(l));
    ASSERT_EQ(TIFFWriteBufferSetup(tif_.get(), nullptr, 32), 1);
    out_.FailWriteOnCall(out_.write_calls + 1, true);
    const Bytes pixels = Pattern(64 * 64, 5);
    int status = 1;
    for (uint32 r = 0; r < 64 && status == 1; r++) {
      Bytes row(pixels.begin() + 64 * r, pixels.begin() + 64 * r + 64);
      status = TIFFWriteScanline(tif_.get(), row.data(), r, 0);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors(), Diags({{"TIFFAppendToStrip", "Write error at scanline 0"}}));
    // Nothing is left in the buffer for a later flush to claim as written.
    EXPECT_EQ(tif_->tif_rawcc, 0);
    ClearDiagnostics();
    out_.ResetFaults();
    tif_->tif_mode = O_RDONLY;
  }
}

// A whole LZW strip or tile fails when any append fails: one of the encoder's flushes of a
// full 32-byte buffer in the middle, or the final append after the strip end; the buffer is
// left empty.
TEST_F(WriteTest, FailedAppendOfAWholeLzwStripOrTileFailsTheCall) {
  struct Case {
    const char* name;
    bool tiled;
    int failing_write;  // of the appends of the call, counted from 1
  };
  for (const Case& c : {Case{"strip, first flush", false, 1}, Case{"strip, later flush", false, 3},
                        Case{"strip, final append", false, 0}, Case{"tile, first flush", true, 1},
                        Case{"tile, final append", true, 0}}) {
    SCOPED_TRACE(c.name);
    Layout l;
    l.width = 16;
    l.height = 16;
    l.rows_per_strip = 16;
    if (c.tiled) l.tile_width = l.tile_length = 16;
    l.compression = COMPRESSION_LZW;
    ASSERT_TRUE(Open(l));
    ASSERT_EQ(TIFFWriteBufferSetup(tif_.get(), nullptr, 32), 1);
    Bytes data = Pattern(256, 9);
    // How many appends the call makes when nothing fails.
    const int before = out_.write_calls;
    ASSERT_EQ(c.tiled ? TIFFWriteEncodedTile(tif_.get(), 0, data.data(), 256)
                      : TIFFWriteEncodedStrip(tif_.get(), 0, data.data(), 256),
              256);
    const int appends = out_.write_calls - before;
    ASSERT_GT(appends, 3);
    ASSERT_TRUE(Open(l));
    ASSERT_EQ(TIFFWriteBufferSetup(tif_.get(), nullptr, 32), 1);
    out_.FailWriteOnCall(out_.write_calls + (c.failing_write ? c.failing_write : appends));
    EXPECT_EQ(c.tiled ? TIFFWriteEncodedTile(tif_.get(), 0, data.data(), 256)
                      : TIFFWriteEncodedStrip(tif_.get(), 0, data.data(), 256),
              -1);
    EXPECT_EQ(errors(), Diags({{"TIFFAppendToStrip", "Write error at scanline 0"}}));
    if (c.failing_write == 1) {
      EXPECT_EQ(Count(0), 0u);
    }
    EXPECT_EQ(tif_->tif_rawcc, 0);
    ClearDiagnostics();
    out_.ResetFaults();
    tif_->tif_mode = O_RDONLY;
  }
}

TEST_F(WriteTest, FailedFlushOfTheLastScanlineStripIsReported) {
  Layout l;
  l.compression = COMPRESSION_LZW;
  ASSERT_TRUE(Open(l));
  uint8 row[4] = {1, 2, 3, 4};
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row, 0, 0), 1);
  out_.FailWriteOnCall(out_.write_calls + 1, true);
  EXPECT_EQ(TIFFFlushData(tif_.get()), 0);
  EXPECT_EQ(TIFFWriteScanline(tif_.get(), row, 4, 0), 1);  // strip 1 starts in the buffer
  EXPECT_EQ(errors(), Diags({{"TIFFAppendToStrip", "Write error at scanline 1"}}));
  EXPECT_EQ(Count(0), 0u);
  out_.ResetFaults();
  tif_->tif_mode = O_RDONLY;
}

}  // namespace
}  // namespace varnex_test

namespace varnex_test {
namespace {

// A strip read from a file open for update leaves its bytes in the raw buffer; writing
// scanlines afterwards must neither flush those bytes nor continue the strip that was read.
TEST_F(WriteTest, ReadBytesInTheBufferAreNeverWritten) {
  const Bytes pixels = Pattern(12, 7);
  TiffBuilder b;
  b.AddStripImage(4, 3, 8, 1, 0, pixels);
  MemStream io(b.Build());
  TiffPtr tif(io.Open("r+m"));
  ASSERT_TRUE(tif);
  Bytes strip(12);
  ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 0, strip.data(), 12), 12);
  EXPECT_EQ(strip, pixels);
  const size_t size = io.bytes().size();
  Bytes row = {9, 9, 9, 9};
  for (uint32 r = 0; r < 3; r++) ASSERT_EQ(TIFFWriteScanline(tif.get(), row.data(), r, 0), 1);
  ASSERT_EQ(TIFFFlushData(tif.get()), 1);
  const uint64 off = tif->tif_dir.td_striles.td_stripoffset_p[0];
  EXPECT_EQ(off, size);  // written anew at the end
  EXPECT_EQ(tif->tif_dir.td_striles.td_stripbytecount_p[0], 12u);
  EXPECT_EQ(Bytes(io.bytes().begin() + long(off), io.bytes().begin() + long(off) + 12),
            Bytes(12, 9));
  EXPECT_EQ(io.bytes().size(), size + 12);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

}  // namespace
}  // namespace varnex_test

namespace varnex_test {
namespace {

// ---- Mode letters ----

// The fields of a w x h 8-bit grey image of one strip.
void SetOneStripImage(TIFF* tif, uint32 w, uint32 h) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
}

// Every mode letter that applies to writing leaves writing working: a new file ("w"), a
// file appended to ("a"), and a new directory created in a file open for update ("r+", as
// a client adding reduced-resolution images does with "r+DC"). The data reads back.
TEST_F(WriteTest, EveryModeLetterWrites) {
  const Bytes pixels = Pattern(100, 11);
  for (const char* base : {"w", "a", "r+"}) {
    for (const char* letters :
         {"", "D", "O", "C", "c", "M", "m", "h", "B", "L", "H", "8", "b", "l", "DC"}) {
      const std::string mode = std::string(base) + letters;
      SCOPED_TRACE(mode);
      MemStream io;
      const bool existing = base[0] != 'w';
      if (existing) {
        TiffPtr first(io.Open("w"));
        ASSERT_TRUE(first);
        SetOneStripImage(first.get(), 10, 10);
        ASSERT_EQ(TIFFWriteEncodedStrip(first.get(), 0, Bytes(pixels).data(), 100), 100);
        ASSERT_EQ(TIFFWriteDirectory(first.get()), 1);
      }
      io.set_position(0);
      ClearDiagnostics();
      {
        TiffPtr tif(io.Open(mode.c_str()));
        ASSERT_TRUE(tif) << ::testing::PrintToString(errors());
        if (mode.rfind("r+", 0) == 0) {
          ASSERT_EQ(TIFFCreateDirectory(tif.get()), 0);
        }
        SetOneStripImage(tif.get(), 10, 10);
        EXPECT_EQ(TIFFWriteCheck(tif.get(), 0, "test"), 1);
        Bytes data = pixels;
        EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, data.data(), 100), 100);
        EXPECT_EQ(TIFFWriteDirectory(tif.get()), 1);
      }
      EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
      // Read back in the bit order the data was given in.
      std::string read_mode = "r";
      for (const char* l = letters; *l; l++)
        if (*l == 'B' || *l == 'L' || *l == 'H') read_mode += *l;
      MemStream in(io.bytes());
      TiffPtr rd(in.Open(read_mode.c_str()));
      ASSERT_TRUE(rd) << ::testing::PrintToString(errors());
      ASSERT_EQ(TIFFNumberOfDirectories(rd.get()), existing ? 2 : 1);
      ASSERT_EQ(TIFFSetDirectory(rd.get(), existing ? 1 : 0), 1);
      Bytes back(100);
      ASSERT_EQ(TIFFReadEncodedStrip(rd.get(), 0, back.data(), 100), 100);
      EXPECT_EQ(back, pixels);
    }
  }
}

// ---- The write offset ----

// TIFFSetWriteOffset places the next strip whose place is chosen at the given offset; the
// strips after it go to the end of the file again, and 0 cancels the request.
TEST_F(WriteTest, WriteOffsetPlacesTheNextStrip) {
  ASSERT_TRUE(Open(Layout()));  // 4 x 10, strips of 4 rows: 16, 16 and 8 bytes
  TIFF* tif = tif_.get();
  Bytes a(16, 1), b(16, 2), c(8, 3);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, a.data(), 16), 16);
  const uint64 end = out_.bytes().size();
  const uint64 chosen = end + 100;  // past the end: the gap is left as it is
  TIFFSetWriteOffset(tif, chosen);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 1, b.data(), 16), 16);
  EXPECT_EQ(Offset(1), chosen);
  EXPECT_EQ(StripInFile(1), Bytes(16, 2));
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 2, c.data(), 8), 8);
  EXPECT_EQ(Offset(2), chosen + 16);  // the end of the file, after strip 1

  // Strip 0 rewritten at a place chosen over its old bytes; then a cancelled request.
  TIFFSetWriteOffset(tif, 4);
  Bytes a2(16, 4);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, a2.data(), 16), 16);
  EXPECT_EQ(Offset(0), 4u);
  TIFFSetWriteOffset(tif, 1000);
  TIFFSetWriteOffset(tif, 0);
  Bytes c2(8, 5);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 2, c2.data(), 8), 8);
  EXPECT_EQ(Offset(2), chosen + 16);  // fits its old place
  EXPECT_EQ(StripInFile(2), Bytes(8, 5));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

}  // namespace
}  // namespace varnex_test
