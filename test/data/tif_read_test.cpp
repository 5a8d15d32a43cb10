// Reading image data: strips, tiles, scanlines, raw reads, growing reads of unmapped
// files, in-place use of mapped files, bit reversal and client-supplied buffers.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/lzw_encoder.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

using varnex_test::Diags;
using varnex_test::MemStream;
using varnex_test::Pattern;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

namespace {

using Bytes = std::vector<uint8_t>;

#define OPEN_OR_FAIL(tif, stream, mode)                                      \
  TiffPtr tif((stream).Open(mode));                                          \
  ASSERT_TRUE(tif) << "open failed: " << ::testing::PrintToString(errors()); \
  ClearDiagnostics()

Bytes BitReversed(Bytes v) {
  for (uint8_t& b : v) b = TIFFBitRevTable[b];
  return v;
}

class ReadTest : public varnex_test::DiagnosticsTest {};

// ---- Strips, by byte order, flavour and access mode ----

struct StripCase {
  const char* name;
  unsigned flags;
  const char* mode;  // "r" maps the file, "rm" reads through the read procedure
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class StripRead : public ReadTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(StripRead, StripsScanlinesAndRawBytesMatchTheFile) {
  const StripCase& c = GetParam();
  const uint32_t w = 5, h = 7, rps = 3;  // strips of 3, 3 and 1 rows of 10 bytes
  Bytes pixels = Pattern(w * 2 * h, 7);  // 16-bit samples, in file byte order
  TiffBuilder b(c.flags);
  b.AddStripImage(w, h, 16, 1, rps, pixels);
  MemStream s(b.Build());
  OPEN_OR_FAIL(tif, s, c.mode);

  // Decoded 16-bit samples come back in host order.
  Bytes host = pixels;
  if (c.flags & TiffBuilder::kBigEndian)
    for (size_t i = 0; i + 1 < host.size(); i += 2) std::swap(host[i], host[i + 1]);

  ASSERT_EQ(TIFFNumberOfStrips(tif.get()), 3u);
  for (uint32_t strip = 0; strip < 3; strip++) {
    const size_t begin = strip * rps * w * 2;
    const size_t n = (strip < 2 ? rps : 1) * w * 2;
    Bytes buf(64, 0xEE);
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), strip, buf.data(), -1), (tmsize_t)n) << strip;
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n),
              Bytes(host.begin() + begin, host.begin() + begin + n));
    // A large enough buffer takes the direct path on unmapped files: same result.
    Bytes direct(64, 0xEE);
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), strip, direct.data(), 64), (tmsize_t)n);
    EXPECT_EQ(direct, buf);
    // Raw bytes are the stored ones, unswapped.
    Bytes raw(64, 0);
    ASSERT_EQ(TIFFReadRawStrip(tif.get(), strip, raw.data(), -1), (tmsize_t)n);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + n),
              Bytes(pixels.begin() + begin, pixels.begin() + begin + n));
  }
  // Uncompressed scanlines may be read in any order.
  for (uint32_t row : {6u, 0u, 4u, 5u, 1u}) {
    Bytes line(w * 2, 0);
    ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), row, 0), 1) << row;
    EXPECT_EQ(line, Bytes(host.begin() + row * w * 2, host.begin() + (row + 1) * w * 2)) << row;
  }
  // A smaller size decodes exactly that many bytes.
  Bytes part(4, 0);
  EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 1, part.data(), 4), 4);
  EXPECT_EQ(part, Bytes(host.begin() + rps * w * 2, host.begin() + rps * w * 2 + 4));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

INSTANTIATE_TEST_SUITE_P(
    Files, StripRead,
    ::testing::Values(StripCase{"ClassicLittleMapped", TiffBuilder::kClassic, "r"},
                      StripCase{"ClassicLittleUnmapped", TiffBuilder::kClassic, "rm"},
                      StripCase{"ClassicBigEndianMapped", TiffBuilder::kBigEndian, "r"},
                      StripCase{"ClassicBigEndianUnmapped", TiffBuilder::kBigEndian, "rm"},
                      StripCase{"BigTiffMapped", TiffBuilder::kBigTiff, "r"},
                      StripCase{"BigTiffBigEndianUnmapped",
                                TiffBuilder::kBigTiff | TiffBuilder::kBigEndian, "rm"}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// ---- Errors of the access and range checks ----

TEST_F(ReadTest, RangeAndAccessChecksReportAndFail) {
  TiffBuilder b;
  b.AddStripImage(4, 3);
  MemStream s(b.Build());
  OPEN_OR_FAIL(tif, s, "r");
  Bytes buf(64);
  EXPECT_EQ(TIFFReadScanline(tif.get(), buf.data(), 3, 0), -1);
  EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 1, buf.data(), -1), -1);
  EXPECT_EQ(TIFFReadRawStrip(tif.get(), 1, buf.data(), -1), -1);
  EXPECT_EQ(TIFFReadEncodedTile(tif.get(), 0, buf.data(), -1), -1);
  EXPECT_EQ(TIFFReadTile(tif.get(), buf.data(), 0, 0, 0, 0), -1);
  EXPECT_EQ(errors(), (Diags{{"mem.tif", "3: Row out of range, max 3"},
                             {"TIFFReadEncodedStrip", "1: Strip out of range, max 1"},
                             {"TIFFReadRawStrip", "1: Strip out of range, max 1"},
                             {"mem.tif", "Can not read tiles from a striped image"},
                             {"mem.tif", "Can not read tiles from a striped image"}}));
}

TEST_F(ReadTest, ZeroByteCountFailsDecodeButRawReadIsSilent) {
  TiffBuilder b;
  auto& d = b.AddStripImage(4, 4, 8, 1, 2);
  d.Remove(TIFFTAG_STRIPBYTECOUNTS).Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {8, 0});
  MemStream s(b.Build());
  OPEN_OR_FAIL(tif, s, "r");
  Bytes buf(8);
  EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 1, buf.data(), -1), -1);
  EXPECT_EQ(errors(), (Diags{{"TIFFFillStrip", "Invalid strip byte count 0, strip 1"}}));
  ClearDiagnostics();
  EXPECT_EQ(TIFFReadRawStrip(tif.get(), 1, buf.data(), -1), -1);
  EXPECT_TRUE(errors().empty());
}

// ---- Failures of the loaders and raw readers, by message ----

// A 4 x 4 strip image (two strips of 8 bytes) or a 32 x 16 tile image (two tiles of
// 256 bytes) in a file of exactly 16384 bytes, whose strile 1 is stored at `offset1`
// with `count1` bytes.
struct FailureCase {
  const char* name;
  unsigned flags;
  bool tiled;
  const char* mode;
  uint64_t offset1, count1;
  tmsize_t (*call)(TIFF*);
  tmsize_t result;
  Diags errors;
  Diags warnings = {};
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

constexpr uint64_t kFileSize = 16384;

Bytes FailureFile(const FailureCase& c) {
  TiffBuilder b(c.flags);
  const uint16_t type = b.big() ? TIFF_LONG8 : TIFF_LONG;
  if (c.tiled) {
    auto& d = b.AddTileImage(32, 16, 16, 16);
    const uint64_t off0 = b.header_size();
    d.Remove(TIFFTAG_TILEOFFSETS).Add(TIFFTAG_TILEOFFSETS, type, {off0, c.offset1});
    d.Remove(TIFFTAG_TILEBYTECOUNTS).Add(TIFFTAG_TILEBYTECOUNTS, type, {256, c.count1});
  } else {
    auto& d = b.AddStripImage(4, 4, 8, 1, 2);
    const uint64_t off0 = b.header_size();
    d.Remove(TIFFTAG_STRIPOFFSETS).Add(TIFFTAG_STRIPOFFSETS, type, {off0, c.offset1});
    d.Remove(TIFFTAG_STRIPBYTECOUNTS).Add(TIFFTAG_STRIPBYTECOUNTS, type, {8, c.count1});
  }
  b.Patch(kFileSize - 1, {0});
  Bytes file = b.Build();
  EXPECT_EQ(file.size(), kFileSize);
  return file;
}

uint8_t g_buf[512];

class ReadFailure : public ReadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadFailure, ReportsItsMessageAndFails) {
  const FailureCase& c = GetParam();
  MemStream s(FailureFile(c));
  OPEN_OR_FAIL(tif, s, c.mode);
  EXPECT_EQ(c.call(tif.get()), c.result);
  EXPECT_EQ(errors(), c.errors);
  EXPECT_EQ(warnings(), c.warnings);
  // Whatever failed is not taken for loaded data.
  if (c.result == -1) {
    EXPECT_EQ(TIFFCurrentStrip(tif.get()), 0xFFFFFFFFu);
    EXPECT_EQ(TIFFCurrentTile(tif.get()), 0xFFFFFFFFu);
  }
}

tmsize_t EncodedStrip1(TIFF* tif) { return TIFFReadEncodedStrip(tif, 1, g_buf, -1); }
tmsize_t DirectStrip1(TIFF* tif) { return TIFFReadEncodedStrip(tif, 1, g_buf, sizeof g_buf); }
tmsize_t RawStrip1(TIFF* tif) { return TIFFReadRawStrip(tif, 1, g_buf, -1); }
tmsize_t EncodedTile1(TIFF* tif) { return TIFFReadEncodedTile(tif, 1, g_buf, -1); }
tmsize_t DirectTile1(TIFF* tif) { return TIFFReadEncodedTile(tif, 1, g_buf, sizeof g_buf); }
tmsize_t RawTile1(TIFF* tif) { return TIFFReadRawTile(tif, 1, g_buf, -1); }

const std::string kAt = "4294967295";  // row and column before any data was read
const std::string kRowCol = "row " + kAt + ", col " + kAt;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFailure,
    ::testing::Values(
        // Mapped files: counts and offsets beyond the end (a strip that starts past the end
        // got nothing).
        FailureCase{"MappedStripPastEnd", TiffBuilder::kClassic, false, "r", kFileSize - 4, 8,
                    EncodedStrip1, -1,
                    Diags{{"TIFFFillStrip", "Read error on strip 1; got 4 bytes, expected 8"}}},
        FailureCase{"MappedStripOffsetPastEnd", TiffBuilder::kClassic, false, "r", kFileSize + 4, 8,
                    EncodedStrip1, -1,
                    Diags{{"TIFFFillStrip", "Read error on strip 1; got 0 bytes, expected 8"}}},
        FailureCase{"MappedTilePastEndIsSilent", TiffBuilder::kClassic, true, "r", kFileSize - 100,
                    256, EncodedTile1, -1, Diags{}},
        FailureCase{"MappedRawStrip", TiffBuilder::kClassic, false, "r", kFileSize - 4, 8,
                    RawStrip1, -1,
                    Diags{{"TIFFReadRawStrip", "Read error at scanline " + kAt +
                                                   ", strip 1; got 4 bytes, expected 8"}}},
        FailureCase{"MappedRawTile", TiffBuilder::kClassic, true, "r", kFileSize - 100, 256,
                    RawTile1, -1,
                    Diags{{"TIFFReadRawTile",
                           "Read error at " + kRowCol + ", tile 1; got 100 bytes, expected 256"}}},
        // Unmapped files: growing reads, raw reads and the direct path.
        FailureCase{"UnmappedStripPastEnd", TiffBuilder::kClassic, false, "rm", kFileSize - 4, 8,
                    EncodedStrip1, -1,
                    Diags{{"TIFFFillStrip",
                           "Read error at scanline " + kAt + "; got 4 bytes, expected 8"}}},
        FailureCase{"UnmappedTilePastEnd", TiffBuilder::kClassic, true, "rm", kFileSize - 100, 256,
                    EncodedTile1, -1,
                    Diags{{"TIFFFillTile",
                           "Read error at " + kRowCol + ", tile 1; got 100 bytes, expected 256"}}},
        FailureCase{"UnmappedRawStrip", TiffBuilder::kClassic, false, "rm", kFileSize - 4, 8,
                    RawStrip1, -1,
                    Diags{{"TIFFReadRawStrip",
                           "Read error at scanline " + kAt + "; got 4 bytes, expected 8"}}},
        FailureCase{"UnmappedRawTile", TiffBuilder::kClassic, true, "rm", kFileSize - 100, 256,
                    RawTile1, -1,
                    Diags{{"TIFFReadRawTile",
                           "Read error at " + kRowCol + "; got 100 bytes, expected 256"}}},
        FailureCase{"DirectStrip", TiffBuilder::kClassic, false, "rm", kFileSize - 4, 8,
                    DirectStrip1, -1,
                    Diags{{"TIFFReadEncodedStrip",
                           "Read error at scanline " + kAt + "; got 4 bytes, expected 8"}}},
        FailureCase{"DirectTile", TiffBuilder::kClassic, true, "rm", kFileSize - 100, 256,
                    DirectTile1, -1,
                    Diags{{"TIFFReadEncodedTile",
                           "Read error at " + kRowCol + "; got 100 bytes, expected 256"}}},
        // Offsets that cannot be sought to.
        FailureCase{"SeekStrip", TiffBuilder::kBigTiff, false, "rm", 1ULL << 63, 8, EncodedStrip1,
                    -1, Diags{{"TIFFFillStrip", "Seek error at scanline " + kAt + ", strip 1"}}},
        FailureCase{"SeekRawStrip", TiffBuilder::kBigTiff, false, "rm", 1ULL << 63, 8, RawStrip1,
                    -1, Diags{{"TIFFReadRawStrip", "Seek error at scanline " + kAt + ", strip 1"}}},
        FailureCase{"SeekTile", TiffBuilder::kBigTiff, true, "rm", 1ULL << 63, 256, EncodedTile1,
                    -1, Diags{{"TIFFFillTile", "Seek error at " + kRowCol + ", tile 1"}}},
        FailureCase{"SeekRawTile", TiffBuilder::kBigTiff, true, "rm", 1ULL << 63, 256, RawTile1, -1,
                    Diags{{"TIFFReadRawTile", "Seek error at " + kRowCol + ", tile 1"}}},
        // Byte counts: 0, and far more than the decoded size.
        FailureCase{"ZeroTileByteCount", TiffBuilder::kClassic, true, "r", 520, 0, EncodedTile1, -1,
                    Diags{{"TIFFFillTile", "0: Invalid tile byte count, tile 1"}}},
        FailureCase{
            "HugeTileByteCountMapped", TiffBuilder::kClassic, true, "r", 8192, 2 * 1024 * 1024,
            EncodedTile1, 256, Diags{},
            Diags{{"TIFFFillTile", "Too large tile byte count 2097152, tile 1. Limiting to 6656"}}},
        FailureCase{
            "HugeTileByteCountUnmapped", TiffBuilder::kClassic, true, "rm", 8192, 2 * 1024 * 1024,
            EncodedTile1, 256, Diags{},
            Diags{{"TIFFFillTile", "Too large tile byte count 2097152, tile 1. Limiting to 6656"}}},
        // Client buffers and client calls.
        FailureCase{"TileBufferTooSmall", TiffBuilder::kClassic, true, "rm", 264, 256,
                    [](TIFF* tif) -> tmsize_t {
                      if (TIFFReadBufferSetup(tif, g_buf, 100) != 1) return 0;
                      return TIFFReadEncodedTile(tif, 1, g_buf + 100, -1);
                    },
                    -1, Diags{{"TIFFFillTile", "Data buffer too small to hold tile 1"}}},
        FailureCase{"LibraryBufferOfZeroBytes", TiffBuilder::kClassic, false, "r", 16, 8,
                    [](TIFF* tif) -> tmsize_t { return TIFFReadBufferSetup(tif, nullptr, 0); }, 0,
                    Diags{{"TIFFReadBufferSetup", "Invalid buffer size"}}},
        FailureCase{"WriteOnlyHandle", TiffBuilder::kClassic, false, "r", 16, 8,
                    [](TIFF* tif) -> tmsize_t {
                      const int old = TIFFSetMode(tif, O_WRONLY);
                      const tmsize_t r = EncodedStrip1(tif) +
                                         TIFFReadFromUserBuffer(tif, 0, g_buf, 8, g_buf + 8, 8);
                      TIFFSetMode(tif, old);
                      return r;
                    },
                    -1,
                    Diags{{"mem.tif", "File not open for reading"},
                          {"mem.tif", "File not open for reading"}}},
        FailureCase{"NoRawAccess", TiffBuilder::kClassic, false, "r", 16, 8,
                    [](TIFF* tif) -> tmsize_t {
                      tif->tif_flags |= TIFF_NOREADRAW;
                      const tmsize_t r =
                          RawStrip1(tif) + TIFFReadFromUserBuffer(tif, 0, g_buf, 8, g_buf + 8, 8);
                      tif->tif_flags &= ~TIFF_NOREADRAW;
                      return r;
                    },
                    -1,
                    Diags{{"TIFFReadRawStrip",
                           "Compression scheme does not support access to raw uncompressed data"},
                          {"TIFFReadFromUserBuffer",
                           "Compression scheme does not support access to raw uncompressed data"}}},
        FailureCase{"UserBufferNegativeOutputSize", TiffBuilder::kClassic, false, "r", 16, 8,
                    [](TIFF* tif) -> tmsize_t {
                      return TIFFReadFromUserBuffer(tif, 0, g_buf, 8, g_buf + 8, -5);
                    },
                    0, Diags{{"TIFFReadFromUserBuffer", "Invalid output buffer size -5"}}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- Byte counts that the file cannot back ----

TEST_F(ReadTest, HugeByteCountIsLimitedToTenTimesTheDecodedSize) {
  // Strips of 100 rows x 1024 bytes (102400 decoded bytes); strip 0 claims 2 MiB.
  const uint32_t w = 1024, rps = 100;
  const uint64_t limit = 10 * 102400 + 4096;
  TiffBuilder b;
  Bytes data0 = Pattern(limit, 3);
  uint64_t off0 = b.AddData(data0);
  uint64_t off1 = b.AddData(Pattern(102400, 4));
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w}).Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {2 * rps});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}).Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {1});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {1}).Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rps});
  d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {off0, off1});
  d.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {2 * 1024 * 1024, 102400});
  for (const char* mode : {"r", "rm"}) {
    MemStream s(b.Build());
    OPEN_OR_FAIL(tif, s, mode);
    Bytes buf(102400);
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 0, buf.data(), -1), 102400) << mode;
    EXPECT_EQ(buf, Bytes(data0.begin(), data0.begin() + 102400));
    EXPECT_EQ(tif->tif_rawdataloaded, (tmsize_t)limit);
    EXPECT_EQ(warnings(),
              (Diags{{"TIFFFillStrip",
                      "Too large strip byte count 2097152, strip 0. Limiting to 1028096"}}))
        << mode;
    EXPECT_TRUE(errors().empty());
    ClearDiagnostics();
  }
}

TEST_F(ReadTest, GrowingReadStopsOneChunkBeyondWhatTheFileDelivers) {
  // Strip 1 claims 30 MiB, but the file ends 1.5 MiB after its offset. The buffer grows
  // by 1 MiB and then 10 MiB chunks, never to the claimed size.
  const uint32_t w = 4096, rps = 1024;
  const uint64_t claimed = 30 * 1024 * 1024;
  TiffBuilder b;
  uint64_t off0 = b.AddData(Pattern(16));
  uint64_t off1 = b.AddData(Pattern(1536 * 1024, 9));  // the last data block
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w}).Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {2 * rps});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}).Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {1});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {1}).Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rps});
  d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {off0, off1});
  d.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {16, claimed});
  Bytes file = b.Build();
  const uint64_t delivered = file.size() - off1;  // strip 1 data, then the directory
  ASSERT_GT(delivered, 1024u * 1024u);
  MemStream s(file);
  OPEN_OR_FAIL(tif, s, "rm");
  EXPECT_EQ(TIFFFillStrip(tif.get(), 1), 0);
  EXPECT_EQ(
      errors(),
      (Diags{{"TIFFFillStrip", "Read error at scanline 4294967295; got " +
                                   std::to_string(delivered) + " bytes, expected 31457280"}}));
  EXPECT_EQ(tif->tif_rawdatasize, (tmsize_t)(11 * 1024 * 1024));
  EXPECT_EQ(std::memcmp(tif->tif_rawdata, file.data() + off1, delivered), 0);
  for (tmsize_t i = (tmsize_t)delivered; i < tif->tif_rawdatasize; i++)
    ASSERT_EQ(tif->tif_rawdata[i], 0) << "byte " << i << " not zeroed";
  EXPECT_EQ(TIFFCurrentStrip(tif.get()), 0xFFFFFFFFu);  // marked as not loaded
}

// ---- LZW scanlines decoded in runs of rows ----
//
// Scanline reads of an LZW strip decode many rows in one call and serve the rows from
// there. Whatever the data, every call must give what decoding row by row gives: the
// same result, bytes, current row and messages, also when the strip is damaged (the run
// then falls back to row-by-row decoding from the row asked for).

enum class Damage { kNone, kTruncated, kCorrupt, kNoEoi };

struct RunCase {
  const char* name;
  uint16_t predictor;
  uint16_t planar;
  Damage damage;  // applied to the second strip of the first plane (the first if it is alone)
  uint32_t width = 40, height = 24, rps = 10;  // strips of 10, 10 and 4 rows
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// One scanline call as the client sees it.
struct RowCall {
  uint32_t row;
  uint16_t sample;
  int result;
  Bytes bytes;
  uint32_t current_row;
  Diags errors, warnings;
  bool operator==(const RowCall& o) const {
    return row == o.row && sample == o.sample && result == o.result && bytes == o.bytes &&
           current_row == o.current_row && errors == o.errors && warnings == o.warnings;
  }
};

void PrintTo(const RowCall& c, std::ostream* os) {
  *os << "row " << c.row << " sample " << c.sample << " -> " << c.result << ", current row "
      << c.current_row << ", errors " << ::testing::PrintToString(c.errors) << ", warnings "
      << ::testing::PrintToString(c.warnings);
}

// Completes a call just made on tif: the current row and the messages, which are cleared.
class RowCallTest : public ReadTest {
 protected:
  using Calls = std::vector<std::pair<uint32_t, uint16_t>>;  // row, sample
  // Makes one call on tif, with the handle's switch on or off, and returns its result.
  using ReadCall = std::function<int(TIFF* tif, RowCall& call, bool on)>;

  // Makes `calls` on file opened in mode, once with the handle's switch `flag` on (as a
  // fresh handle has it) and once off, and expects both to give the same call for call.
  // The calls made with the switch off are returned in *off.
  void ExpectSameWithSwitchOff(const Bytes& file, const char* mode, bool TIFF::*flag,
                               const Calls& calls, const ReadCall& read,
                               std::vector<RowCall>* off) {
    std::vector<RowCall> on_calls;
    for (const bool on : {true, false}) {
      MemStream s(file);
      OPEN_OR_FAIL(tif, s, mode);
      ASSERT_TRUE((*tif).*flag);
      (*tif).*flag = on;
      const tmsize_t size = TIFFScanlineSize(tif.get());
      for (const auto& [row, sample] : calls) {
        RowCall call{row, sample, 0, Bytes(static_cast<size_t>(size), 0xEE), 0, {}, {}};
        call.result = read(tif.get(), call, on);
        call.current_row = TIFFCurrentRow(tif.get());
        call.errors = errors();
        call.warnings = warnings();
        ClearDiagnostics();
        (on ? on_calls : *off).push_back(call);
      }
    }
    ASSERT_EQ(on_calls.size(), off->size());
    for (size_t i = 0; i < on_calls.size(); i++) EXPECT_EQ(on_calls[i], (*off)[i]) << "call " << i;
  }
};

class ScanlineRuns : public RowCallTest, public ::testing::WithParamInterface<RunCase> {};

Bytes BuildRunFile(const RunCase& c) {
  const uint32_t kRunW = c.width, kRunH = c.height, kRunRps = c.rps;
  const uint16_t spp = 3;
  const bool separate = c.planar == PLANARCONFIG_SEPARATE;
  const uint32_t planes = separate ? spp : 1, per_px = separate ? 1 : spp;
  const uint32_t row_bytes = kRunW * per_px, strips_per_plane = (kRunH + kRunRps - 1) / kRunRps;
  // Smooth content with repeats, so that strings reach back over rows.
  Bytes pixels(size_t(planes) * kRunH * row_bytes);
  for (size_t i = 0; i < pixels.size(); i++)
    pixels[i] = static_cast<uint8_t>((i / row_bytes) * 3 + (i % row_bytes) / 7 + (i % 5 == 0));
  TiffBuilder b;
  std::vector<uint64_t> offsets, counts;
  for (uint32_t p = 0; p < planes; p++) {
    for (uint32_t st = 0; st < strips_per_plane; st++) {
      const uint32_t rows = std::min(kRunRps, kRunH - st * kRunRps);
      Bytes raw(pixels.begin() + (size_t(p) * kRunH + st * kRunRps) * row_bytes,
                pixels.begin() + (size_t(p) * kRunH + st * kRunRps + rows) * row_bytes);
      if (c.predictor == PREDICTOR_HORIZONTAL) {
        for (uint32_t r = 0; r < rows; r++)
          for (uint32_t i = row_bytes - 1; i >= per_px; i--)
            raw[r * row_bytes + i] =
                static_cast<uint8_t>(raw[r * row_bytes + i] - raw[r * row_bytes + i - per_px]);
      }
      varnex_test::LzwEncodeOptions opt;
      const bool damaged = p == 0 && st == std::min(1u, strips_per_plane - 1);
      if (damaged && c.damage == Damage::kNoEoi) opt.write_eoi = false;
      Bytes coded = varnex_test::LzwEncode(raw, opt);
      uint64_t count = coded.size();
      if (damaged && c.damage == Damage::kTruncated) count = coded.size() / 2;
      if (damaged && c.damage == Damage::kCorrupt)
        for (size_t i = coded.size() / 2; i < coded.size() / 2 + 6; i++) coded[i] = 0xFF;
      offsets.push_back(b.AddData(coded));
      counts.push_back(count);
    }
  }
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {kRunW}).Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {kRunH});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8});
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_RGB});
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {spp});
  d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {kRunRps});
  d.Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {c.planar});
  d.Add(TIFFTAG_PREDICTOR, TIFF_SHORT, {c.predictor});
  d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsets);
  d.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts);
  return b.Build();
}

TEST_P(ScanlineRuns, GiveWhatRowByRowDecodingGives) {
  const RunCase& c = GetParam();
  const Bytes file = BuildRunFile(c);
  const uint32_t kRunH = c.height;
  // Every row in order, then going back, skipping ahead and restarting strips.
  Calls calls;
  const uint16_t samples = c.planar == PLANARCONFIG_SEPARATE ? 3 : 1;
  for (uint16_t s = 0; s < samples; s++)
    for (uint32_t r = 0; r < kRunH; r++) calls.push_back({r, s});
  if (c.height == 24) {
    for (uint32_t r : {0u, 1u, 15u, 10u, 11u, 12u, 11u, 10u, 11u, 23u, 20u, 21u, 3u, 0u})
      calls.push_back({r, 0});
  }
  for (const char* mode : {"r", "rm"}) {
    SCOPED_TRACE(mode);
    std::vector<RowCall> by_row;
    ExpectSameWithSwitchOff(
        file, mode, &TIFF::tif_decodesrowruns, calls,
        [](TIFF* tif, RowCall& call, bool runs) {
          const int result = TIFFReadScanline(tif, call.bytes.data(), call.row, call.sample);
          if (runs && call.row == 0 && call.sample == 0 && result == 1) {
            EXPECT_GT(tif->tif_runrows, 1u) << "the first strip was not decoded as a run";
          }
          return result;
        },
        &by_row);
    if (HasFatalFailure()) return;
    if (c.damage == Damage::kNone || c.damage == Damage::kNoEoi) {
      // The rows in order all come without a message; the skips ahead fail.
      for (size_t i = 0; i < size_t(samples) * kRunH; i++) {
        const RowCall& call = by_row[i];
        EXPECT_TRUE(call.result == 1 && call.errors.empty() && call.warnings.empty())
            << ::testing::PrintToString(call);
      }
    } else {
      bool reported = false;
      for (const RowCall& call : by_row) reported = reported || !call.errors.empty();
      EXPECT_TRUE(reported) << "the damage went unnoticed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ScanlineRuns,
    ::testing::Values(
        RunCase{"Intact", 1, PLANARCONFIG_CONTIG, Damage::kNone},
        RunCase{"IntactPredictor", 2, PLANARCONFIG_CONTIG, Damage::kNone},
        RunCase{"IntactSeparatePlanes", 2, PLANARCONFIG_SEPARATE, Damage::kNone},
        RunCase{"Truncated", 1, PLANARCONFIG_CONTIG, Damage::kTruncated},
        RunCase{"TruncatedPredictor", 2, PLANARCONFIG_CONTIG, Damage::kTruncated},
        RunCase{"TruncatedSeparatePlanes", 1, PLANARCONFIG_SEPARATE, Damage::kTruncated},
        RunCase{"Corrupt", 2, PLANARCONFIG_CONTIG, Damage::kCorrupt},
        RunCase{"NoEoi", 1, PLANARCONFIG_CONTIG, Damage::kNoEoi},
        // Rows of 72000 bytes: a strip of 40 rows is decoded in runs of
        // 14 rows, and the damage lies in the second run.
        RunCase{"TruncatedInALaterRun", 2, PLANARCONFIG_CONTIG, Damage::kTruncated, 24000, 40, 40}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// ---- Scanlines in any order ----
//
// A codec without a seek method (LZW) reaches a row ahead by decoding and dropping the
// rows in between, and a row behind by restarting the strip. Every row must come out as
// the whole-strip decode gives it, whatever the order, with runs of rows or without.

// The image of file as whole-strip decodes: plane-major rows of TIFFScanlineSize bytes.
Bytes StripTruth(TIFF* tif) {
  const tmsize_t row = TIFFScanlineSize(tif);
  const uint32_t h = tif->tif_dir.td_imagelength, rps = tif->tif_dir.td_rowsperstrip;
  Bytes all;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); s++) {
    const uint32_t rows = std::min(rps, h - (s % tif->tif_dir.td_stripsperimage) * rps);
    Bytes strip(size_t(rows) * size_t(row));
    if (TIFFReadEncodedStrip(tif, s, strip.data(), (tmsize_t)strip.size()) !=
        (tmsize_t)strip.size())
      return {};
    all.insert(all.end(), strip.begin(), strip.end());
  }
  return all;
}

TEST_F(ReadTest, LzwScanlinesReadInAnyOrder) {
  // Rows of three strips (10, 10 and 4 rows): the second row first, back, ahead within a
  // strip and across strips, the last row, back to the first.
  const std::vector<uint32_t> order = {2, 1, 0, 7, 3, 9, 10, 15, 12, 23, 20, 21, 5, 0, 19, 11};
  for (const RunCase& c : {RunCase{"Plain", 1, PLANARCONFIG_CONTIG, Damage::kNone},
                           RunCase{"Predictor", 2, PLANARCONFIG_CONTIG, Damage::kNone},
                           RunCase{"SeparatePlanes", 2, PLANARCONFIG_SEPARATE, Damage::kNone}}) {
    const Bytes file = BuildRunFile(c);
    for (const char* mode : {"r", "rm"}) {
      for (const bool runs : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + " " + mode + (runs ? " runs" : " row by row"));
        MemStream s(file);
        OPEN_OR_FAIL(tif, s, mode);
        const Bytes truth = StripTruth(tif.get());
        ASSERT_FALSE(truth.empty());
        tif->tif_decodesrowruns = runs;
        const size_t size = size_t(TIFFScanlineSize(tif.get()));
        const uint32_t h = c.height;
        // A copy program's walk: each row of every plane in turn, then the order above
        // in each plane.
        std::vector<std::pair<uint32_t, uint16_t>> calls;
        const uint16_t planes = c.planar == PLANARCONFIG_SEPARATE ? 3 : 1;
        for (uint32_t r = 0; r < h; r++)
          for (uint16_t p = 0; p < planes; p++) calls.push_back({r, p});
        for (uint16_t p = 0; p < planes; p++)
          for (uint32_t r : order) calls.push_back({r, p});
        for (const auto& [row, plane] : calls) {
          Bytes line(size, 0xEE);
          ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), row, plane), 1)
              << "row " << row << " plane " << plane << ": " << ::testing::PrintToString(errors());
          const size_t at = (size_t(plane) * h + row) * size;
          ASSERT_EQ(line, Bytes(truth.begin() + long(at), truth.begin() + long(at + size)))
              << "row " << row << " plane " << plane;
        }
        EXPECT_TRUE(errors().empty() && warnings().empty()) << ::testing::PrintToString(errors());
      }
    }
  }
}

// Decoding errors in the rows that a skip drops fail the read that skips, with the
// codec's message; the rows before the damage still read, in any order.
TEST_F(ReadTest, DamageInSkippedRowsFailsTheSkip) {
  const Bytes file = BuildRunFile(RunCase{"Truncated", 1, PLANARCONFIG_CONTIG, Damage::kTruncated});
  for (const bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "runs" : "row by row");
    MemStream s(file);
    OPEN_OR_FAIL(tif, s, "r");
    tif->tif_decodesrowruns = runs;
    Bytes line(size_t(TIFFScanlineSize(tif.get())));
    EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), 19, 0), -1);  // strip 1 is cut short
    EXPECT_FALSE(errors().empty());
    // The codec stopped in an unknown state: the next read starts the strip again.
    EXPECT_EQ(TIFFCurrentStrip(tif.get()), 0xFFFFFFFFu);
    ClearDiagnostics();
    EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), 11, 0), 1);
    EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), 3, 0), 1);
    EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), 22, 0), 1);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// A client reading one row here and there decodes no run of rows it does not ask for:
// only rows read in order (or a plane's first row) start a run.
TEST_F(ReadTest, RowsReadHereAndThereDecodeNoRuns) {
  const Bytes file =
      BuildRunFile(RunCase{"Plain", 1, PLANARCONFIG_CONTIG, Damage::kNone, 40, 24, 24});
  MemStream s(file);
  OPEN_OR_FAIL(tif, s, "r");
  Bytes line(size_t(TIFFScanlineSize(tif.get())));
  for (uint32_t row : {5u, 9u, 17u}) {
    ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), row, 0), 1);
    EXPECT_EQ(tif->tif_runrows, 0u) << "row " << row;
  }
  ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), 18, 0), 1);  // in order: a run
  EXPECT_EQ(tif->tif_runrows, 24u - 18u);
}

// Any codec without a seek method: its decoderow reaches the rows ahead; one with a seek
// method is asked to skip instead.
struct CountingCodec {
  static int rows_decoded, rows_sought;
  static int DecodeRow(TIFF* tif, uint8* buf, tmsize_t size, uint16) {
    if (tif->tif_rawcc < size) return 0;
    std::memcpy(buf, tif->tif_rawcp, size_t(size));
    tif->tif_rawcp += size;
    tif->tif_rawcc -= size;
    rows_decoded++;
    return 1;
  }
  static int Seek(TIFF* tif, uint32 nrows) {
    const tmsize_t skip = tmsize_t(nrows) * tif->tif_scanlinesize;
    if (tif->tif_rawcc < skip) return 0;
    tif->tif_rawcp += skip;
    tif->tif_rawcc -= skip;
    rows_sought += int(nrows);
    return 1;
  }
  static int InitWithoutSeek(TIFF* tif, int) {
    tif->tif_decoderow = DecodeRow;
    return 1;
  }
  static int InitWithSeek(TIFF* tif, int) {
    tif->tif_decoderow = DecodeRow;
    tif->tif_seek = Seek;
    return 1;
  }
};
int CountingCodec::rows_decoded = 0;
int CountingCodec::rows_sought = 0;

TEST_F(ReadTest, AnyCodecReadsScanlinesInAnyOrder) {
  const uint16_t kScheme = 34999;
  const uint32_t w = 6, h = 8;
  const Bytes pixels = Pattern(w * h, 3);
  TiffBuilder b;
  const uint64_t off = b.AddData(pixels);
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w}).Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}).Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {kScheme});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {1}).Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {h});
  d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {off}).Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {w * h});
  const Bytes file = b.Build();
  struct Case {
    TIFFInitMethod init;
    int decoded, sought;  // rows decoded and skipped by seek for the reads below
  };
  // Rows 5, 2, 3, 7: without seek 6 + 3 + 1 + 4 rows are decoded; with it 4 rows, and
  // 5 + 2 + 3 rows are sought.
  for (const Case& c :
       {Case{CountingCodec::InitWithoutSeek, 14, 0}, Case{CountingCodec::InitWithSeek, 4, 10}}) {
    TIFFCodec* codec = TIFFRegisterCODEC(kScheme, "Counting", c.init);
    ASSERT_NE(codec, nullptr);
    CountingCodec::rows_decoded = CountingCodec::rows_sought = 0;
    {
      MemStream s(file);
      OPEN_OR_FAIL(tif, s, "r");
      Bytes line(w);
      for (uint32_t row : {5u, 2u, 3u, 7u}) {
        ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), row, 0), 1) << "row " << row;
        EXPECT_EQ(line, Bytes(pixels.begin() + row * w, pixels.begin() + (row + 1) * w));
      }
      EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    }
    TIFFUnRegisterCODEC(codec);
    EXPECT_EQ(CountingCodec::rows_decoded, c.decoded);
    EXPECT_EQ(CountingCodec::rows_sought, c.sought);
  }
}

// ---- Uncompressed scanlines read in order ----
//
// Rows of an uncompressed strip read in order are copied straight from the loaded bytes
// (tif_rawrows), not through the codec. Every call must give what the codec gives: the
// same result, bytes, current row and messages, also for rows out of order, planes,
// swapped samples, reversed bits, a strip shorter or longer than its rows and strip reads
// between the rows.

struct RawRowCase {
  const char* name;
  unsigned flags;
  uint16_t bits;
  uint16_t planar;
  uint16_t fillorder;
  int strip_delta;  // bytes added to (or taken from) the third strip of the first plane;
                    // bytes added also to its last strip
};

void PrintTo(const RawRowCase& c, std::ostream* os) { *os << c.name; }

class RawScanlines : public RowCallTest, public ::testing::WithParamInterface<RawRowCase> {};

Bytes BuildRawRowFile(const RawRowCase& c) {
  const uint32_t w = 9, h = 34, rps = 10;  // strips of 10, 10, 10 and 4 rows
  const uint16_t spp = 3, bytes_per_sample = c.bits / 8;
  const bool separate = c.planar == PLANARCONFIG_SEPARATE;
  const uint32_t planes = separate ? spp : 1, per_px = separate ? 1 : spp;
  const uint32_t row_bytes = w * per_px * bytes_per_sample, strips = (h + rps - 1) / rps;
  const Bytes pixels = Pattern(size_t(planes) * h * row_bytes, 11);
  TiffBuilder b(c.flags);
  std::vector<uint64_t> offsets, counts;
  for (uint32_t p = 0; p < planes; p++) {
    for (uint32_t st = 0; st < strips; st++) {
      const uint32_t rows = std::min(rps, h - st * rps);
      const auto from = pixels.begin() + (size_t(p) * h + st * rps) * row_bytes;
      Bytes data(from, from + size_t(rows) * row_bytes);
      if (p == 0 && (st == 2 || (c.strip_delta > 0 && st == strips - 1)))
        data.resize(size_t(int(data.size()) + c.strip_delta), 0x5A);
      offsets.push_back(b.AddData(data));
      counts.push_back(data.size());
    }
  }
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w}).Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {c.bits, c.bits, c.bits});
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_RGB});
  d.Add(TIFFTAG_FILLORDER, TIFF_SHORT, {c.fillorder});
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {spp});
  d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rps});
  d.Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {c.planar});
  d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsets);
  d.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts);
  return b.Build();
}

TEST_P(RawScanlines, GiveWhatTheCodecGives) {
  const RawRowCase& c = GetParam();
  const Bytes file = BuildRawRowFile(c);
  const uint32_t h = 34;
  const uint16_t samples = c.planar == PLANARCONFIG_SEPARATE ? 3 : 1;
  // Every row in order, then going back, skipping, restarting strips, rows past the
  // image and a whole-strip read in between (row kStripRead reads strip 1).
  constexpr uint32_t kStripRead = 1000;
  Calls calls;
  for (uint16_t s = 0; s < samples; s++)
    for (uint32_t r = 0; r < h; r++) calls.push_back({r, s});
  for (uint32_t r : {0u,  1u,  15u, 10u, 11u, kStripRead, 12u, 13u,        11u, 29u,
                     30u, 33u, 34u, 20u, 21u, 3u,         4u,  kStripRead, 0u,  1u})
    calls.push_back({r, 0});
  calls.push_back({5, 0});
  calls.push_back({6, uint16_t(samples - 1)});  // the next row, of another plane
  calls.push_back({5, samples});                // a sample past the last
  for (const char* mode : {"r", "rm"}) {
    SCOPED_TRACE(mode);
    std::vector<RowCall> by_codec;
    ExpectSameWithSwitchOff(
        file, mode, &TIFF::tif_rawrows, calls,
        [](TIFF* tif, RowCall& call, bool) {
          if (call.row != kStripRead)
            return TIFFReadScanline(tif, call.bytes.data(), call.row, call.sample);
          Bytes strip(static_cast<size_t>(TIFFStripSize(tif)), 0xEE);
          return static_cast<int>(TIFFReadEncodedStrip(tif, 1, strip.data(), -1));
        },
        &by_codec);
    if (HasFatalFailure()) return;
    // The rows in order all come, unless a strip is short of bytes.
    size_t failed = 0;
    for (size_t i = 0; i < size_t(samples) * h; i++) failed += by_codec[i].result != 1;
    EXPECT_EQ(failed > 0, c.strip_delta < 0) << failed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RawScanlines,
    ::testing::Values(RawRowCase{"Contig8", TiffBuilder::kClassic, 8, PLANARCONFIG_CONTIG,
                                 FILLORDER_MSB2LSB, 0},
                      RawRowCase{"Separate8", TiffBuilder::kClassic, 8, PLANARCONFIG_SEPARATE,
                                 FILLORDER_MSB2LSB, 0},
                      RawRowCase{"BigEndian16", TiffBuilder::kBigEndian, 16, PLANARCONFIG_CONTIG,
                                 FILLORDER_MSB2LSB, 0},
                      RawRowCase{"BigEndian16Separate", TiffBuilder::kBigEndian, 16,
                                 PLANARCONFIG_SEPARATE, FILLORDER_MSB2LSB, 0},
                      RawRowCase{"ReversedBits", TiffBuilder::kClassic, 8, PLANARCONFIG_CONTIG,
                                 FILLORDER_LSB2MSB, 0},
                      RawRowCase{"ShortStrip", TiffBuilder::kClassic, 8, PLANARCONFIG_CONTIG,
                                 FILLORDER_MSB2LSB, -200},
                      RawRowCase{"ShortStripSeparate", TiffBuilder::kBigTiff, 16,
                                 PLANARCONFIG_SEPARATE, FILLORDER_MSB2LSB, -100},
                      RawRowCase{"LongStrip", TiffBuilder::kClassic, 8, PLANARCONFIG_CONTIG,
                                 FILLORDER_MSB2LSB, 60},
                      RawRowCase{"LongStripSeparate", TiffBuilder::kClassic, 8,
                                 PLANARCONFIG_SEPARATE, FILLORDER_MSB2LSB, 60}),
    [](const ::testing::TestParamInfo<RawRowCase>& i) { return std::string(i.param.name); });

// ---- A codec that cannot start a strip or tile ----

int g_predecode_calls = 0;
int g_predecode_failures = 0;  // the first calls that fail

int FlakyPreDecode(TIFF*, uint16) { return ++g_predecode_calls > g_predecode_failures; }

int CopyDecode(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16) {
  if (tif->tif_rawcc < cc) return 0;
  std::memcpy(buf, tif->tif_rawcp, static_cast<size_t>(cc));
  tif->tif_rawcp += cc;
  tif->tif_rawcc -= cc;
  return 1;
}

int FlakyInit(TIFF* tif, int) {
  tif->tif_predecode = FlakyPreDecode;
  tif->tif_decoderow = tif->tif_decodestrip = tif->tif_decodetile = CopyDecode;
  return 1;
}

TEST_F(ReadTest, StripOrTileThatTheCodecCannotStartIsNotLoaded) {
  constexpr uint16_t kScheme = 34999;
  TIFFCodec* codec = TIFFRegisterCODEC(kScheme, "Flaky", FlakyInit);
  ASSERT_NE(codec, nullptr);
  Bytes pixels = Pattern(4 * 4, 37);
  TiffBuilder strips, tiles;
  strips.AddStripImage(4, 4, 8, 1, 2, pixels)
      .Remove(TIFFTAG_COMPRESSION)
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {kScheme});
  tiles.AddTileImage(16, 16, 16, 16)
      .Remove(TIFFTAG_COMPRESSION)
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {kScheme});
  for (const char* mode : {"r", "rm"}) {
    g_predecode_calls = 0;
    g_predecode_failures = 1;
    MemStream s(strips.Build());
    OPEN_OR_FAIL(tif, s, mode);
    Bytes line(4);
    EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), 0, 0), -1) << mode;
    EXPECT_EQ(TIFFCurrentStrip(tif.get()), 0xFFFFFFFFu);
    // The next read loads and starts the strip again instead of decoding on.
    ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), 0, 0), 1);
    EXPECT_EQ(g_predecode_calls, 2);
    EXPECT_EQ(line, Bytes(pixels.begin(), pixels.begin() + 4));

    g_predecode_calls = 0;
    MemStream t(tiles.Build());
    OPEN_OR_FAIL(tiled, t, mode);
    EXPECT_EQ(TIFFFillTile(tiled.get(), 0), 0);
    EXPECT_EQ(TIFFCurrentTile(tiled.get()), 0xFFFFFFFFu);
    EXPECT_EQ(TIFFFillTile(tiled.get(), 0), 1);
    EXPECT_EQ(TIFFCurrentTile(tiled.get()), 0u);
  }
  TIFFUnRegisterCODEC(codec);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// ---- Tiles ----

TEST_F(ReadTest, TilesByIndexAndByCoordinates) {
  Bytes tiles = Pattern(4 * 16 * 16, 11);  // 2 x 2 tiles of 16 x 16 bytes, image 20 x 18
  TiffBuilder b;
  b.AddTileImage(20, 18, 16, 16, 8, 1, tiles);
  for (const char* mode : {"r", "rm"}) {
    MemStream s(b.Build());
    OPEN_OR_FAIL(tif, s, mode);
    ASSERT_EQ(TIFFNumberOfTiles(tif.get()), 4u);
    for (uint32_t t = 0; t < 4; t++) {
      Bytes buf(256);
      ASSERT_EQ(TIFFReadEncodedTile(tif.get(), t, buf.data(), -1), 256) << mode << " " << t;
      EXPECT_EQ(buf, Bytes(tiles.begin() + t * 256, tiles.begin() + (t + 1) * 256));
      Bytes raw(256);
      EXPECT_EQ(TIFFReadRawTile(tif.get(), t, raw.data(), -1), 256);
      EXPECT_EQ(raw, buf);
    }
    Bytes buf(256);
    ASSERT_EQ(TIFFReadTile(tif.get(), buf.data(), 17, 3, 0, 0), 256);  // tile 1
    EXPECT_EQ(buf, Bytes(tiles.begin() + 256, tiles.begin() + 512));
    EXPECT_EQ(TIFFCurrentTile(tif.get()), 1u);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    EXPECT_EQ(TIFFReadEncodedTile(tif.get(), 4, buf.data(), -1), -1);
    EXPECT_EQ(TIFFReadRawTile(tif.get(), 4, buf.data(), -1), -1);
    EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 0, buf.data(), -1), -1);
    EXPECT_EQ(errors(), (Diags{{"TIFFReadEncodedTile", "4: Tile out of range, max 4"},
                               {"TIFFReadRawTile", "4: Tile out of range, max 4"},
                               {"mem.tif", "Can not read scanlines from a tiled image"}}));
    ClearDiagnostics();
  }
}

// ---- Bit order ----

TEST_F(ReadTest, FillOrder2IsReversedOnLoadButNotInRawReads) {
  Bytes pixels = Pattern(4 * 6, 13);
  TiffBuilder b;
  b.AddStripImage(4, 6, 8, 1, 3, pixels).Add(TIFFTAG_FILLORDER, TIFF_SHORT, {FILLORDER_LSB2MSB});
  for (const char* mode : {"r", "rm"}) {
    MemStream s(b.Build());
    OPEN_OR_FAIL(tif, s, mode);
    Bytes buf(12), direct(64), raw(12);
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 1, buf.data(), -1), 12) << mode;
    EXPECT_EQ(buf, BitReversed(Bytes(pixels.begin() + 12, pixels.end())));
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 1, direct.data(), 64), 12);
    EXPECT_EQ(Bytes(direct.begin(), direct.begin() + 12), buf);
    ASSERT_EQ(TIFFReadRawStrip(tif.get(), 1, raw.data(), -1), 12);
    EXPECT_EQ(raw, Bytes(pixels.begin() + 12, pixels.end()));
    Bytes line(4);
    ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), 4, 0), 1);
    EXPECT_EQ(line, BitReversed(Bytes(pixels.begin() + 16, pixels.begin() + 20)));
  }
}

TEST_F(ReadTest, MappedStripInPlaceThenReversedLargerStrip) {
  // After the short last strip was used in place from the mapping, a larger strip that
  // needs bit reversal is copied into a library buffer instead of being refused.
  Bytes pixels = Pattern(4 * 5, 17);
  TiffBuilder b;
  b.AddStripImage(4, 5, 8, 1, 4, pixels);  // strips of 16 and 4 bytes
  MemStream s(b.Build());
  OPEN_OR_FAIL(tif, s, "r");
  ASSERT_TRUE(isMapped(tif.get()));
  Bytes buf(16);
  ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 1, buf.data(), -1), 4);
  EXPECT_EQ(tif->tif_rawdataowner, TIFF_RAWBUF_MAPPED);
  EXPECT_TRUE(tif->tif_flags & TIFF_BUFFERMMAP);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_FILLORDER, FILLORDER_LSB2MSB), 1);
  ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 0, buf.data(), -1), 16);
  EXPECT_EQ(buf, BitReversed(Bytes(pixels.begin(), pixels.begin() + 16)));
  EXPECT_EQ(tif->tif_rawdataowner, TIFF_RAWBUF_LIBRARY);
  EXPECT_FALSE(tif->tif_flags & TIFF_BUFFERMMAP);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// ---- Buffers ----

TEST_F(ReadTest, UserBufferIsDecodedAndLeftUnchanged) {
  Bytes pixels = Pattern(4 * 6, 19);
  TiffBuilder b;
  b.AddStripImage(4, 6, 8, 1, 3, pixels).Add(TIFFTAG_FILLORDER, TIFF_SHORT, {FILLORDER_LSB2MSB});
  MemStream s(b.Build());
  OPEN_OR_FAIL(tif, s, "rm");
  Bytes in(pixels.begin() + 12, pixels.end());
  const Bytes original = in;
  Bytes out(12);
  ASSERT_EQ(TIFFReadFromUserBuffer(tif.get(), 1, in.data(), 12, out.data(), 12), 1);
  EXPECT_EQ(out, BitReversed(original));
  EXPECT_EQ(in, original);
  EXPECT_NE(tif->tif_rawdata, in.data());
  EXPECT_EQ(tif->tif_rawdataowner, TIFF_RAWBUF_NONE);  // lent only for the call
  EXPECT_TRUE(tif->tif_flags & TIFF_MYBUFFER);
  EXPECT_FALSE(tif->tif_flags & TIFF_BUFFERMMAP);
  EXPECT_EQ(TIFFCurrentStrip(tif.get()), 0xFFFFFFFFu);
  // The handle's own buffer still works afterwards.
  ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 0, out.data(), -1), 12);
  EXPECT_EQ(out, BitReversed(Bytes(pixels.begin(), pixels.begin() + 12)));
}

TEST_F(ReadTest, UserBufferDecodesATileAndSetsItsCorner) {
  Bytes tiles = Pattern(4 * 16 * 16, 31);
  TiffBuilder b;
  b.AddTileImage(32, 32, 16, 16, 8, 1, tiles);
  MemStream s(b.Build());
  OPEN_OR_FAIL(tif, s, "r");
  Bytes in(tiles.begin() + 3 * 256, tiles.end()), out(256);
  const Bytes original = in;
  ASSERT_EQ(TIFFReadFromUserBuffer(tif.get(), 3, in.data(), 256, out.data(), 256), 1);
  EXPECT_EQ(out, original);
  EXPECT_EQ(in, original);
  EXPECT_EQ(TIFFCurrentRow(tif.get()), 16u);  // the tile's first row
  EXPECT_EQ(TIFFCurrentTile(tif.get()), 0xFFFFFFFFu);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(ReadTest, ClientReadBufferIsUsedButNeverGrown) {
  Bytes pixels = Pattern(8 * 4, 23);
  TiffBuilder b;
  b.AddStripImage(8, 4, 8, 1, 2, pixels);  // two strips of 16 bytes
  MemStream s(b.Build());
  OPEN_OR_FAIL(tif, s, "rm");
  Bytes mine(16);
  ASSERT_EQ(TIFFReadBufferSetup(tif.get(), mine.data(), 16), 1);
  EXPECT_EQ(tif->tif_rawdataowner, TIFF_RAWBUF_CLIENT);
  EXPECT_FALSE(tif->tif_flags & (TIFF_MYBUFFER | TIFF_BUFFERMMAP));
  Bytes line(8);
  ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), 3, 0), 1);
  EXPECT_EQ(Bytes(mine.begin(), mine.end()), Bytes(pixels.begin() + 16, pixels.end()));
  EXPECT_EQ(line, Bytes(pixels.begin() + 24, pixels.end()));
  Bytes small(8);
  ASSERT_EQ(TIFFReadBufferSetup(tif.get(), small.data(), 8), 1);
  EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), 0, 0), -1);
  EXPECT_EQ(errors(), (Diags{{"TIFFFillStrip", "Data buffer too small to hold strip 0"}}));
  ClearDiagnostics();
  // Back to a library buffer, rounded up to a multiple of 1024.
  ASSERT_EQ(TIFFReadBufferSetup(tif.get(), nullptr, 5), 1);
  EXPECT_EQ(tif->tif_rawdatasize, 1024);
  EXPECT_EQ(tif->tif_rawdataowner, TIFF_RAWBUF_LIBRARY);
  EXPECT_TRUE(tif->tif_flags & TIFF_MYBUFFER);
  ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), 0, 0), 1);
  EXPECT_EQ(line, Bytes(pixels.begin(), pixels.begin() + 8));
}

TEST_F(ReadTest, AllocatingReadersLoadBeforeAllocating) {
  Bytes pixels = Pattern(4 * 4, 29);
  TiffBuilder b;
  auto& d = b.AddStripImage(4, 4, 8, 1, 2, pixels);
  d.Remove(TIFFTAG_STRIPBYTECOUNTS).Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {8, 0});
  MemStream s(b.Build());
  OPEN_OR_FAIL(tif, s, "r");
  void* buf = nullptr;
  ASSERT_EQ(_TIFFReadEncodedStripAndAllocBuffer(tif.get(), 0, &buf, 8, -1), 8);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + 8),
            Bytes(pixels.begin(), pixels.begin() + 8));
  _TIFFfree(buf);
  buf = nullptr;
  EXPECT_EQ(_TIFFReadEncodedStripAndAllocBuffer(tif.get(), 1, &buf, 8, -1), -1);
  EXPECT_EQ(buf, nullptr);  // the damaged strip cost no allocation
  EXPECT_EQ(errors(), (Diags{{"TIFFFillStrip", "Invalid strip byte count 0, strip 1"}}));
}

// ---- Post-decode byte swapping ----

TEST(PostDecode, SwappersReverseEachUnitAndLeaveAPartialUnit) {
  Bytes v = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes a = v, b = v, c = v, d = v;
  _TIFFSwab16BitData(nullptr, a.data() + 1, 8);  // unaligned on purpose
  EXPECT_EQ(a, (Bytes{1, 3, 2, 5, 4, 7, 6, 9, 8}));
  _TIFFSwab24BitData(nullptr, b.data(), 8);
  EXPECT_EQ(b, (Bytes{3, 2, 1, 6, 5, 4, 7, 8, 9}));
  _TIFFSwab32BitData(nullptr, c.data(), 9);
  EXPECT_EQ(c, (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 9}));
  _TIFFSwab64BitData(nullptr, d.data() + 1, 8);
  EXPECT_EQ(d, (Bytes{1, 9, 8, 7, 6, 5, 4, 3, 2}));
  Bytes e = v;
  _TIFFNoPostDecode(nullptr, e.data(), 9);
  EXPECT_EQ(e, v);
}

}  // namespace
