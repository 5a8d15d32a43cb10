// PackBits (32773): the streams the encoder makes, the decoder's handling of runs that cross
// rows or overflow their strip, damaged and short units, FillOrder 2, rewrites through "r+",
// and a small output buffer. The interop files and the round trips through every write path
// are in test/data; a build without PackBits reports it as not configured.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

using Bytes = std::vector<uint8_t>;

// An 8-bit grey image of width x height in strips of rps rows, or in tiles of tile x tile.
struct Geometry {
  uint32 width;
  uint32 height;
  uint32 rps = 0;  // 0: one strip
  uint32 tile = 0;
  uint16 fillorder = FILLORDER_MSB2LSB;
};

void SetFields(TIFF* tif, const Geometry& g) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, g.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, g.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  TIFFSetField(tif, TIFFTAG_FILLORDER, g.fillorder);
  if (g.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, g.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, g.tile);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, g.rps ? g.rps : g.height);
  }
}

// A file whose strips or tiles hold the given PackBits bytes as they are.
Bytes RawFile(const Geometry& g, const std::vector<Bytes>& units) {
  MemStream out;
  {
    TiffPtr tif(out.Open("w"));
    EXPECT_TRUE(tif);
    SetFields(tif.get(), g);
    for (size_t i = 0; i < units.size(); i++) {
      Bytes u = units[i];
      const tmsize_t n = tmsize_t(u.size());
      EXPECT_EQ(g.tile ? TIFFWriteRawTile(tif.get(), uint32(i), u.data(), n)
                       : TIFFWriteRawStrip(tif.get(), uint32(i), u.data(), n),
                n);
    }
    EXPECT_EQ(TIFFWriteDirectory(tif.get()), 1);
  }
  return out.bytes();
}

#ifdef VARNEX_HAVE_PACKBITS

// The stored bytes of strip or tile `unit`.
Bytes RawUnit(const Bytes& file, uint32 unit) {
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  EXPECT_TRUE(tif);
  if (!tif) return {};
  Bytes raw(size_t(TIFFGetStrileByteCount(tif.get(), unit)));
  const tmsize_t n = TIFFIsTiled(tif.get())
                         ? TIFFReadRawTile(tif.get(), unit, raw.data(), tmsize_t(raw.size()))
                         : TIFFReadRawStrip(tif.get(), unit, raw.data(), tmsize_t(raw.size()));
  EXPECT_EQ(n, tmsize_t(raw.size()));
  return raw;
}

// Every strip of the image, read whole.
std::string ReadStrips(TIFF* tif, Bytes* out) {
  out->clear();
  for (uint32 s = 0; s < TIFFNumberOfStrips(tif); s++) {
    Bytes strip(size_t(TIFFStripSize(tif)));
    const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
    if (n < 0) return "strip " + std::to_string(s);
    out->insert(out->end(), strip.begin(), strip.begin() + n);
  }
  return "";
}

// Every row, read by scanline in order.
std::string ReadScanlines(TIFF* tif, Bytes* out) {
  const tmsize_t row = TIFFScanlineSize(tif);
  out->assign(size_t(row) * tif->tif_dir.td_imagelength, 0);
  for (uint32 r = 0; r < tif->tif_dir.td_imagelength; r++)
    if (TIFFReadScanline(tif, out->data() + r * row, r, 0) != 1) return "row " + std::to_string(r);
  return "";
}

// Rows of width bytes with runs and literal stretches, as in drawings and photographs.
Bytes Mixed(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const unsigned kind = rng() % 4, len = 1 + rng() % 300;
    const uint8_t v = uint8_t(rng());
    for (unsigned i = 0; i < len && b.size() < n; i++)
      b.push_back(kind == 0 ? v : kind == 1 ? uint8_t(v + i / 2) : uint8_t(rng()));
  }
  return b;
}

class PackBitsTest : public DiagnosticsTest {};

// ---- Encoding ----

struct EncodeCase {
  const char* name;
  uint32 width;
  Bytes rows;
  Bytes packed;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes Iota(size_t n, size_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(from + i);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const EncodeCase kEncodeCases[] = {
    // The example of TIFF 6.0 section 9.
    {"Tiff6Example",
     24,
     {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
      0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
     {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA}},
    // A pair between literal bytes stays in the literal run (one byte shorter).
    {"PairBetweenLiterals", 6, {1, 2, 3, 3, 4, 5}, {0x05, 1, 2, 3, 3, 4, 5}},
    {"PairsBetweenLiterals", 7, {1, 2, 2, 3, 3, 4, 5}, {0x06, 1, 2, 2, 3, 3, 4, 5}},
    // Elsewhere a pair is a replicate run.
    {"PairAtRowStart", 4, {3, 3, 1, 2}, {0xFF, 3, 0x01, 1, 2}},
    {"PairBeforeRun", 6, {1, 2, 2, 3, 3, 3}, {0x00, 1, 0xFF, 2, 0xFE, 3}},
    {"PairAtRowEnd", 3, {1, 2, 2}, {0x00, 1, 0xFF, 2}},
    // Runs and literals longer than 128 bytes are split; a byte left over from a run starts
    // the next literal run.
    {"LongRun", 300, Repeat(300, 7), {0x81, 7, 0x81, 7, 0xD5, 7}},
    {"RunOf129", 130, Cat({Repeat(129, 7), {9}}), {0x81, 7, 0x01, 7, 9}},
    {"LongLiteral", 200, Iota(200), Cat({{0x7F}, Iota(128), {0x47}, Iota(72, 128)})},
    // No run crosses a row.
    {"RowsApart", 4, Repeat(12, 0x55), {0xFD, 0x55, 0xFD, 0x55, 0xFD, 0x55}},
    {"SingleBytes", 1, {4, 4, 5}, {0x00, 4, 0x00, 4, 0x00, 5}},
};

class PackBitsEncode : public PackBitsTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(PackBitsEncode, MakesTheShortestStreamRowByRow) {
  const EncodeCase& c = GetParam();
  const uint32 height = uint32(c.rows.size() / c.width);
  for (bool scanlines : {false, true}) {
    SCOPED_TRACE(scanlines ? "scanlines" : "strip");
    MemStream out;
    {
      TiffPtr tif(out.Open("w"));
      ASSERT_TRUE(tif);
      SetFields(tif.get(), {c.width, height});
      Bytes rows = c.rows;
      if (scanlines) {
        for (uint32 r = 0; r < height; r++)
          ASSERT_EQ(TIFFWriteScanline(tif.get(), rows.data() + r * c.width, r, 0), 1);
      } else {
        ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, rows.data(), tmsize_t(rows.size())),
                  tmsize_t(rows.size()));
      }
    }
    EXPECT_EQ(RawUnit(out.bytes(), 0), c.packed);
    MemStream in(out.bytes());
    TiffPtr tif(in.Open("r"));
    ASSERT_TRUE(tif);
    Bytes back;
    ASSERT_EQ(ReadStrips(tif.get(), &back), "");
    EXPECT_EQ(back, c.rows);
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

INSTANTIATE_TEST_SUITE_P(Streams, PackBitsEncode, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Content of every kind, in output buffers down to the smallest one: rows larger than the
// buffer are packed in pieces, and everything reads back.
TEST_F(PackBitsTest, AnyContentInAnyBufferReadsBack) {
  const uint32 width = 700, height = 9;
  std::mt19937 rng(5);
  Bytes noise(width * height);
  for (auto& b : noise) b = uint8_t(rng());
  for (const Bytes& content : {Mixed(width * height, 1), noise, Repeat(width * height, 0)}) {
    for (tmsize_t buffer : {tmsize_t(0), tmsize_t(5), tmsize_t(64), tmsize_t(1000)}) {
      SCOPED_TRACE("buffer " + std::to_string(buffer));
      MemStream out;
      {
        TiffPtr tif(out.Open("w"));
        ASSERT_TRUE(tif);
        SetFields(tif.get(), {width, height, 4});
        if (buffer) {
          ASSERT_EQ(TIFFWriteBufferSetup(tif.get(), nullptr, buffer), 1);
        }
        for (uint32 r = 0; r < height; r++) {
          Bytes row(content.begin() + r * width, content.begin() + (r + 1) * width);
          ASSERT_EQ(TIFFWriteScanline(tif.get(), row.data(), r, 0), 1);
        }
      }
      MemStream in(out.bytes());
      TiffPtr tif(in.Open("r"));
      ASSERT_TRUE(tif);
      Bytes back;
      ASSERT_EQ(ReadScanlines(tif.get(), &back), "") << ::testing::PrintToString(errors());
      EXPECT_EQ(back, content);
      // One header per 128 bytes at worst, and one more for a short run at a row's end.
      const uint64 stored = TIFFGetStrileByteCount(tif.get(), 0);
      if (buffer == 0) {
        EXPECT_LE(stored, 4u * (width + width / 128 + 2));
      }
    }
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// ---- Decoding ----

// Runs may cross rows: scanlines, whole strips, part of a strip, a skip forward and a restart
// all see the same rows, mapped or not.
TEST_F(PackBitsTest, RunsThatCrossRowsAreFollowed) {
  const Geometry g{5, 4};
  // 12 copies of 7 (rows 0 and 1, two bytes of row 2), a literal of 8 bytes.
  const Bytes unit = {0xF5, 7, 0x07, 1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes want = Cat({Repeat(12, 7), {1, 2, 3, 4, 5, 6, 7, 8}});
  const Bytes file = RawFile(g, {unit});
  for (const char* mode : {"r", "rm"}) {
    SCOPED_TRACE(mode);
    MemStream in(file);
    TiffPtr tif(in.Open(mode));
    ASSERT_TRUE(tif);
    Bytes got;
    ASSERT_EQ(ReadScanlines(tif.get(), &got), "") << ::testing::PrintToString(errors());
    EXPECT_EQ(got, want);
    ASSERT_EQ(ReadStrips(tif.get(), &got), "");
    EXPECT_EQ(got, want);
    Bytes part(7, 0xEE);
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 0, part.data(), 7), 7);
    EXPECT_EQ(part, Bytes(want.begin(), want.begin() + 7));
    // Row 3 after row 0: the codec skips rows 1 and 2; then back to row 1.
    Bytes row(5);
    ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), 0, 0), 1);
    ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), 3, 0), 1);
    EXPECT_EQ(row, Bytes(want.begin() + 15, want.end()));
    ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), 1, 0), 1);
    EXPECT_EQ(row, Repeat(5, 7));
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

struct DecodeCase {
  const char* name;
  Bytes unit;  // strip 1 of a 4 x 2 image in strips of one row; strip 0 is fine
  Bytes want;  // strip 1 as decoded
  bool ok;
  const char* error;    // the error of a failed read
  const char* warning;  // or the warning of a good one
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const DecodeCase kDecodeCases[] = {
    {"NoOpHeadersAreSkipped", {0x80, 0x01, 1, 2, 0x80, 0xFF, 3}, {1, 2, 3, 3}, true, "", ""},
    {"RunPastTheStrip",
     {0x00, 1, 0xF9, 2},
     {1, 2, 2, 2},
     true,
     "",
     "A run goes 5 bytes past the end of strip 1; cut at its end"},
    {"LiteralPastTheStrip",
     {0x05, 1, 2, 3, 4, 5, 6},
     {1, 2, 3, 4},
     true,
     "",
     "A run goes 2 bytes past the end of strip 1; cut at its end"},
    {"TrailingBytes",
     {0xFD, 9, 0x00, 1},
     {9, 9, 9, 9},
     true,
     "",
     "2 bytes after the end of the image data of strip 1 ignored"},
    {"TrailingNoOpHeaders", {0xFD, 9, 0x80, 0x80}, {9, 9, 9, 9}, true, "", ""},
    {"LiteralCutShort",
     {0x03, 1, 2},
     {1, 2, 0, 0},
     false,
     "Not enough data for strip 1: 2 bytes of the request were not decoded",
     ""},
    {"HeaderWithoutItsByte",
     {0x00, 1, 0xFE},
     {1, 0, 0, 0},
     false,
     "Not enough data for strip 1: 3 bytes of the request were not decoded",
     ""},
    {"EndsBeforeTheRow",
     {0xFF, 5},
     {5, 5, 0, 0},
     false,
     "Not enough data for strip 1: 2 bytes of the request were not decoded",
     ""},
};

class PackBitsDecode : public PackBitsTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(PackBitsDecode, DamagedStripsAreReported) {
  const DecodeCase& c = GetParam();
  const Bytes file = RawFile({4, 2, 1}, {{0xFD, 8}, c.unit});
  for (const char* mode : {"r", "rm"}) {
    for (bool scanline : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (scanline ? " scanline" : " strip"));
      ClearDiagnostics();
      MemStream in(file);
      TiffPtr tif(in.Open(mode));
      ASSERT_TRUE(tif);
      Bytes row(4, 0xEE), first(4);
      // The strip before is decoded first, so that nothing is carried over from it.
      ASSERT_EQ(TIFFReadScanline(tif.get(), first.data(), 0, 0), 1);
      EXPECT_EQ(first, Repeat(4, 8));
      const bool ok = scanline ? TIFFReadScanline(tif.get(), row.data(), 1, 0) == 1
                               : TIFFReadEncodedStrip(tif.get(), 1, row.data(), -1) == 4;
      EXPECT_EQ(ok, c.ok);
      EXPECT_EQ(row, c.want);
      if (c.ok) {
        EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
      } else {
        EXPECT_EQ(errors(), Diags({{"PackBitsDecode", c.error}}));
      }
      if (*c.warning)
        EXPECT_EQ(warnings(), Diags({{"PackBitsDecode", c.warning}}));
      else
        EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Units, PackBitsDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The error names the tile, and a damaged tile leaves the others readable.
TEST_F(PackBitsTest, DamagedTileIsNamed) {
  const Geometry g{32, 16, 0, 16};
  const Bytes good = {0x81, 1, 0x81, 1};  // 256 bytes of 1
  const Bytes file = RawFile(g, {good, {0x81, 1}});
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  Bytes tile(256);
  EXPECT_EQ(TIFFReadEncodedTile(tif.get(), 1, tile.data(), -1), -1);
  EXPECT_EQ(errors(),
            Diags({{"PackBitsDecode",
                    "Not enough data for tile 1: 128 bytes of the request were not decoded"}}));
  ClearDiagnostics();
  EXPECT_EQ(TIFFReadEncodedTile(tif.get(), 0, tile.data(), -1), 256);
  EXPECT_EQ(tile, Repeat(256, 1));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// ---- FillOrder 2 and rewrites ----

// With FillOrder 2 the stored bytes are the bit-reversed PackBits bytes, both ways.
TEST_F(PackBitsTest, FillOrder2ReversesTheStoredBytes) {
  Geometry g{24, 3, 2};
  const Bytes rows = Mixed(24 * 3, 7);
  Bytes plain, reversed;
  for (uint16 fill : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB}) {
    g.fillorder = fill;
    MemStream out;
    {
      TiffPtr tif(out.Open("w"));
      ASSERT_TRUE(tif);
      SetFields(tif.get(), g);
      for (uint32 r = 0; r < 3; r++) {
        Bytes row(rows.begin() + r * 24, rows.begin() + (r + 1) * 24);
        ASSERT_EQ(TIFFWriteScanline(tif.get(), row.data(), r, 0), 1);
      }
    }
    (fill == FILLORDER_MSB2LSB ? plain : reversed) = RawUnit(out.bytes(), 0);
    for (const char* mode : {"r", "rm"}) {
      MemStream in(out.bytes());
      TiffPtr tif(in.Open(mode));
      ASSERT_TRUE(tif);
      Bytes back;
      ASSERT_EQ(ReadStrips(tif.get(), &back), "");
      EXPECT_EQ(back, rows) << fill << " " << mode;
    }
  }
  ASSERT_EQ(plain.size(), reversed.size());
  TIFFReverseBits(reversed.data(), tmsize_t(reversed.size()));
  EXPECT_EQ(plain, reversed);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A strip rewritten through "r+" (shorter in place, longer at the end of the file) reads back.
TEST_F(PackBitsTest, StripsRewrittenInUpdateModeReadBack) {
  const Geometry g{300, 8, 4};
  Bytes rows = Repeat(300 * 8, 3);
  MemStream file;
  {
    TiffPtr tif(file.Open("w"));
    ASSERT_TRUE(tif);
    SetFields(tif.get(), g);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, rows.data(), 1200), 1200);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 1, rows.data() + 1200, 1200), 1200);
  }
  Bytes want = rows;
  const Bytes noisy = Mixed(1200, 3), flat = Repeat(1200, 9);
  std::copy(noisy.begin(), noisy.end(), want.begin());
  std::copy(flat.begin(), flat.end(), want.begin() + 1200);
  MemStream update(file.bytes());
  {
    TiffPtr tif(update.Open("r+"));
    ASSERT_TRUE(tif) << ::testing::PrintToString(errors());
    Bytes a = noisy, b = flat;
    ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, a.data(), 1200), 1200);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 1, b.data(), 1200), 1200);
    ASSERT_EQ(TIFFRewriteDirectory(tif.get()), 1);
  }
  MemStream in(update.bytes());
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  Bytes back;
  ASSERT_EQ(ReadScanlines(tif.get(), &back), "");
  EXPECT_EQ(back, want);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

#else  // !VARNEX_HAVE_PACKBITS

class PackBitsOff : public DiagnosticsTest {};

// A build without PackBits opens such files and refuses their data both ways.
TEST_F(PackBitsOff, IsNotConfigured) {
  const Diagnostic off{"mem.tif", "PackBits compression support is not configured"};
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_PACKBITS), 0);
  MemStream out;
  {
    TiffPtr tif(out.Open("w"));
    ASSERT_TRUE(tif);
    SetFields(tif.get(), {4, 1});
    Bytes row(4, 1);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, row.data(), 4), -1);
    EXPECT_NE(std::find(errors().begin(), errors().end(), off), errors().end())
        << ::testing::PrintToString(errors());
  }
  ClearDiagnostics();
  MemStream in(RawFile({4, 1}, {{0xFD, 1}}));
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  Bytes row(4);
  EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 0, row.data(), -1), -1);
  EXPECT_NE(std::find(errors().begin(), errors().end(), off), errors().end())
      << ::testing::PrintToString(errors());
}

#endif  // VARNEX_HAVE_PACKBITS

}  // namespace
}  // namespace varnex_test
