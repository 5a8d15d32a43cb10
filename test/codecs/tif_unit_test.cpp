// The whole-unit codec helper, through a small codec registered for the test: each unit is a
// 4-byte little-endian length followed by the decoded bytes XOR 0x5A. A second registration adds
// the optional streaming methods. The tests cover every read and write path with the Predictor,
// both byte orders and FillOrder 2, decoding straight into the caller's buffer, one decode per
// unit for scanlines and restarts, streaming, short and failing units, and output that outgrows
// the raw buffer.
#include "tif_unit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Registered under numbers of schemes that take the Predictor tag; the registration overrides
// the built-in row while the test runs.
constexpr uint16 kXor = COMPRESSION_PIXARLOG;    // whole units only
constexpr uint16 kXorStream = COMPRESSION_LZMA;  // with streaming
constexpr uint8 kKey = 0x5A;

// What the test codec saw, reset by each test.
struct Calls {
  int decodes = 0;
  const uint8* last_out = nullptr;
  int stream_starts = 0;
  int stream_decodes = 0;
  int encodes = 0;
  int stream_encodes = 0;
  tmsize_t reserve = 0;      // > 0: the encoder reserves insize + 4 + this much first
  bool fail_decode = false;  // decode reports an error and returns -1
} calls;

struct XorState {
  TIFFUnitCodecState base;
  tmsize_t stream_pos;  // bytes of the unit delivered by the stream
  tmsize_t stream_len;
};

XorState* St(TIFF* tif) { return reinterpret_cast<XorState*>(tif->tif_data); }

uint32 Length(const uint8* in, tmsize_t insize) {
  if (insize < 4) return 0;
  return uint32(in[0]) | uint32(in[1]) << 8 | uint32(in[2]) << 16 | uint32(in[3]) << 24;
}

tmsize_t Decode(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize) {
  calls.decodes++;
  calls.last_out = out;
  if (calls.fail_decode) {
    TIFFUnitError(tif, "XorDecode", "Corrupted data");
    return -1;
  }
  tmsize_t n = Length(in, insize);
  if (n > insize - 4) n = insize - 4;
  if (n > outsize) n = outsize;
  for (tmsize_t i = 0; i < n; i++) out[i] = in[4 + i] ^ kKey;
  return n;
}

int Encode(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out) {
  calls.encodes++;
  if (!TIFFUnitReserve(tif, out, insize + 4 + calls.reserve)) return 0;
  uint8* p = out->data + out->size;
  for (int i = 0; i < 4; i++) p[i] = uint8(uint32(insize) >> (8 * i));
  for (tmsize_t i = 0; i < insize; i++) p[4 + i] = in[i] ^ kKey;
  out->size += insize + 4;
  return 1;
}

int StartDecode(TIFF* tif) {
  calls.stream_starts++;
  XorState* sp = St(tif);
  sp->stream_pos = 0;
  sp->stream_len = Length(tif->tif_rawcp, tif->tif_rawcc);
  if (sp->stream_len > tif->tif_rawcc - 4) sp->stream_len = tif->tif_rawcc - 4;
  return 1;
}

tmsize_t StreamDecode(TIFF* tif, uint8* out, tmsize_t n) {
  calls.stream_decodes++;
  XorState* sp = St(tif);
  if (n > sp->stream_len - sp->stream_pos) n = sp->stream_len - sp->stream_pos;
  for (tmsize_t i = 0; i < n; i++) out[i] = tif->tif_rawcp[4 + sp->stream_pos + i] ^ kKey;
  sp->stream_pos += n;
  return n;
}

// The streaming encoder writes the bytes and patches the length in at the end; it needs the
// whole unit in the raw buffer, which the tests give it.
int StartEncode(TIFF* tif) {
  St(tif)->stream_len = 0;
  tif->tif_rawcc = 4;
  tif->tif_rawcp = tif->tif_rawdata + 4;
  return 1;
}

int StreamEncode(TIFF* tif, const uint8* in, tmsize_t n) {
  calls.stream_encodes++;
  if (tif->tif_rawcc + n > tif->tif_rawdatasize) return 0;
  for (tmsize_t i = 0; i < n; i++) tif->tif_rawcp[i] = in[i] ^ kKey;
  tif->tif_rawcc += n;
  tif->tif_rawcp += n;
  St(tif)->stream_len += n;
  return 1;
}

int FinishEncode(TIFF* tif) {
  for (int i = 0; i < 4; i++) tif->tif_rawdata[i] = uint8(uint32(St(tif)->stream_len) >> (8 * i));
  return 1;
}

const TIFFUnitMethods kWhole = {Decode,  Encode,  nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, 0};
const TIFFUnitMethods kStream = {Decode,       Encode,      nullptr,      nullptr,      StartDecode,
                                 StreamDecode, StartEncode, StreamEncode, FinishEncode, 1000};

void Cleanup(TIFF* tif) {
  (void)TIFFPredictorCleanup(tif);
  TIFFUnitCleanup(tif);
  _TIFFfree(tif->tif_data);
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

int Init(TIFF* tif, int scheme) {
  tif->tif_data = static_cast<uint8*>(_TIFFcalloc(1, sizeof(XorState)));
  if (!tif->tif_data) return 0;
  TIFFUnitInit(tif, scheme == kXor ? &kWhole : &kStream);
  tif->tif_cleanup = Cleanup;
  return TIFFPredictorInit(tif);
}

// The geometry of one test image.
struct Shape {
  const char* name;
  bool tiled;
  uint16 bits;
  uint16 predictor;
  bool big_endian;
  bool lsb_fill;
  bool bigtiff;
};

class UnitCodec : public DiagnosticsTest {
 protected:
  void SetUp() override {
    calls = Calls();
    whole_ = TIFFRegisterCODEC(kXor, "XorUnit", Init);
    stream_ = TIFFRegisterCODEC(kXorStream, "XorStream", Init);
  }
  void TearDown() override {
    TIFFUnRegisterCODEC(whole_);
    TIFFUnRegisterCODEC(stream_);
  }

  static constexpr uint32 kWidth = 40, kLength = 30, kRps = 8, kTile = 16;

  static Bytes Image(uint16 bits) {
    Bytes b(size_t(kWidth) * kLength * 3 * bits / 8);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8((i * 7 + i / 97) & 0xFF);
    return b;
  }

  static void SetTags(TIFF* tif, const Shape& s, uint16 scheme) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLength);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    if (s.lsb_fill) TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    if (s.tiled) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRps);
    }
  }

  static std::string Mode(const Shape& s, const char* rw) {
    return std::string(rw) + (s.big_endian ? "b" : "l") + (s.bigtiff ? "8" : "");
  }

  // Writes img by scanlines (strips) or by tiles, or by whole strips.
  static Bytes Write(const Shape& s, const Bytes& img, bool scanlines, uint16 scheme) {
    MemStream out;
    TiffPtr tif(out.Open(Mode(s, "w").c_str()));
    EXPECT_TRUE(tif);
    SetTags(tif.get(), s, scheme);
    const tmsize_t row = tmsize_t(kWidth) * 3 * s.bits / 8;
    if (s.tiled) {
      const tmsize_t ts = TIFFTileSize(tif.get());
      Bytes tile(ts);
      const tmsize_t px = 3 * s.bits / 8;
      for (uint32 y = 0; y < kLength; y += kTile)
        for (uint32 x = 0; x < kWidth; x += kTile) {
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32 r = 0; r < kTile && y + r < kLength; r++)
            for (uint32 c = 0; c < kTile && x + c < kWidth; c++)
              std::memcpy(&tile[(r * kTile + c) * px], &img[(y + r) * row + (x + c) * px], px);
          EXPECT_EQ(TIFFWriteTile(tif.get(), tile.data(), x, y, 0, 0), ts);
        }
    } else if (scanlines) {
      Bytes line(row);
      for (uint32 r = 0; r < kLength; r++) {
        std::memcpy(line.data(), &img[r * row], row);
        EXPECT_EQ(TIFFWriteScanline(tif.get(), line.data(), r, 0), 1);
      }
    } else {
      for (uint32 st = 0; st * kRps < kLength; st++) {
        const uint32 rows = std::min(kRps, kLength - st * kRps);
        Bytes part(img.begin() + st * kRps * row, img.begin() + (st * kRps + rows) * row);
        EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), st, part.data(), tmsize_t(part.size())),
                  tmsize_t(part.size()));
      }
    }
    tif.reset();
    return out.bytes();
  }

  // Reads the whole image back by scanlines, by strips or by tiles.
  static Bytes Read(const Bytes& file, const Shape& s, const char* mode, bool scanlines) {
    MemStream in(file);
    TiffPtr tif(in.Open(mode));
    EXPECT_TRUE(tif);
    if (!tif) return {};
    const tmsize_t row = tmsize_t(kWidth) * 3 * s.bits / 8;
    Bytes img(size_t(row) * kLength);
    if (s.tiled) {
      const tmsize_t px = 3 * s.bits / 8;
      Bytes tile(TIFFTileSize(tif.get()));
      for (uint32 y = 0; y < kLength; y += kTile)
        for (uint32 x = 0; x < kWidth; x += kTile) {
          EXPECT_EQ(TIFFReadTile(tif.get(), tile.data(), x, y, 0, 0), tmsize_t(tile.size()));
          for (uint32 r = 0; r < kTile && y + r < kLength; r++)
            for (uint32 c = 0; c < kTile && x + c < kWidth; c++)
              std::memcpy(&img[(y + r) * row + (x + c) * px], &tile[(r * kTile + c) * px], px);
        }
    } else if (scanlines) {
      for (uint32 r = 0; r < kLength; r++)
        EXPECT_EQ(TIFFReadScanline(tif.get(), &img[r * row], r, 0), 1) << r;
    } else {
      for (uint32 st = 0; st * kRps < kLength; st++)
        EXPECT_GT(TIFFReadEncodedStrip(tif.get(), st, &img[st * kRps * row], -1), 0);
    }
    return img;
  }

  TIFFCodec* whole_ = nullptr;
  TIFFCodec* stream_ = nullptr;
};

// Every write path and read path gives the image back, with the Predictor, in both byte orders,
// with FillOrder 2, classic and BigTIFF; with or without the codec's stream.
TEST_F(UnitCodec, RoundTripsThroughEveryPath) {
  const Shape shapes[] = {
      {"strips 8-bit", false, 8, PREDICTOR_NONE, false, false, false},
      {"strips 16-bit pred2 MM", false, 16, PREDICTOR_HORIZONTAL, true, false, false},
      {"strips 16-bit pred2 II fill2 big", false, 16, PREDICTOR_HORIZONTAL, false, true, true},
      {"tiles 8-bit pred2 fill2", true, 8, PREDICTOR_HORIZONTAL, false, true, false},
      {"tiles 16-bit MM big", true, 16, PREDICTOR_NONE, true, false, true},
  };
  for (uint16 scheme : {kXor, kXorStream}) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(std::string(s.name) + (scheme == kXor ? " whole" : " streamed"));
      const Bytes img = Image(s.bits);
      for (bool by_lines : {false, true}) {
        if (s.tiled && by_lines) continue;
        const Bytes file = Write(s, img, by_lines, scheme);
        for (const char* mode : {"r", "rm"}) {
          EXPECT_EQ(Read(file, s, mode, false), img) << mode;
          if (!s.tiled) {
            EXPECT_EQ(Read(file, s, mode, true), img) << mode;
          }
        }
      }
    }
  }
  EXPECT_TRUE(errors().empty()) << errors().size();
}

// The stored unit is exactly the codec's output: FillOrder 2 reverses it on the way to the
// file and back, and 16-bit samples reach the codec in file byte order.
TEST_F(UnitCodec, StoresTheCodecOutputInFileOrder) {
  const Shape s = {"", false, 16, PREDICTOR_NONE, true, true, false};
  const Bytes img = Image(16);
  const Bytes file = Write(s, img, false, kXor);
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  Bytes raw(TIFFGetStrileByteCount(tif.get(), 0));
  ASSERT_EQ(TIFFReadRawStrip(tif.get(), 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
  TIFFReverseBits(raw.data(), tmsize_t(raw.size()));
  const tmsize_t strip = tmsize_t(kWidth) * 3 * 2 * kRps;
  ASSERT_EQ(raw.size(), size_t(strip + 4));
  EXPECT_EQ(Length(raw.data(), 4), uint32(strip));
  // The host writes native 16-bit values; the file is big-endian.
  const uint16* native = reinterpret_cast<const uint16*>(img.data());
  for (tmsize_t i = 0; i < strip / 2; i++) {
    const uint16 v = uint16((raw[4 + 2 * i] ^ kKey) << 8 | (raw[5 + 2 * i] ^ kKey));
    ASSERT_EQ(v, native[i]) << i;
  }
}

// A whole strip goes straight into the caller's buffer; scanlines, restarts and seeks in one
// strip cost one decode of it, and a strip loaded again is decoded again.
TEST_F(UnitCodec, DecodesEachUnitOnce) {
  const Shape s = {"", false, 8, PREDICTOR_NONE, false, false, false};
  const Bytes img = Image(8);
  const Bytes file = Write(s, img, false, kXor);
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  const tmsize_t row = kWidth * 3;
  Bytes strip(row * kRps);
  ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 1, strip.data(), -1), tmsize_t(strip.size()));
  EXPECT_EQ(calls.decodes, 1);
  EXPECT_EQ(calls.last_out, strip.data());
  EXPECT_TRUE(std::equal(strip.begin(), strip.end(), img.begin() + row * kRps));

  calls.decodes = 0;
  Bytes line(row);
  for (uint32 r : {0u, 1u, 5u, 2u, 7u, 0u, 3u}) {
    ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), r, 0), 1) << r;
    EXPECT_TRUE(std::equal(line.begin(), line.end(), img.begin() + r * row)) << r;
  }
  EXPECT_EQ(calls.decodes, 1);
  EXPECT_NE(calls.last_out, line.data());

  // A first part of a strip comes from a decode into the handle's buffer.
  ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 2, strip.data(), row * 3), row * 3);
  EXPECT_TRUE(std::equal(strip.begin(), strip.begin() + row * 3, img.begin() + row * kRps * 2));
  EXPECT_EQ(calls.decodes, 2);
  ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), 0, 0), 1);
  EXPECT_EQ(calls.decodes, 3);
  EXPECT_TRUE(errors().empty());
}

// With streaming, rows and parts of strips come from the stream (seeks decode what they skip),
// whole strips below the bound are decoded whole and those above it streamed.
TEST_F(UnitCodec, StreamsRowsAndLargeUnits) {
  const Shape s = {"", false, 8, PREDICTOR_NONE, false, false, false};
  const Bytes img = Image(8);
  const Bytes file = Write(s, img, true, kXorStream);
  EXPECT_GT(calls.stream_encodes, 0);
  EXPECT_EQ(calls.encodes, 0);
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  const tmsize_t row = kWidth * 3;
  Bytes line(row);
  for (uint32 r : {1u, 6u, 2u}) {
    ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), r, 0), 1) << r;
    EXPECT_TRUE(std::equal(line.begin(), line.end(), img.begin() + r * row)) << r;
  }
  EXPECT_EQ(calls.decodes, 0);
  EXPECT_EQ(calls.stream_starts, 2);
  // 960-byte strips stay below the bound of 1000 bytes: decoded whole.
  Bytes strip(row * kRps);
  ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 0, strip.data(), -1), tmsize_t(strip.size()));
  EXPECT_EQ(calls.decodes, 1);
  EXPECT_TRUE(errors().empty());
}

TEST_F(UnitCodec, StreamsUnitsAboveTheBound) {
  const Shape s = {"", false, 16, PREDICTOR_HORIZONTAL, false, false, false};
  const Bytes img = Image(16);  // 1920-byte strips
  const Bytes file = Write(s, img, false, kXorStream);
  EXPECT_EQ(calls.encodes, 0);
  EXPECT_GT(calls.stream_encodes, 0);
  EXPECT_EQ(Read(file, s, "r", false), img);
  EXPECT_EQ(calls.decodes, 0);
  EXPECT_GT(calls.stream_decodes, 0);
  EXPECT_TRUE(errors().empty());
}

// Output larger than the raw buffer goes through it in pieces and reads back.
TEST_F(UnitCodec, OutputLargerThanTheRawBuffer) {
  const Shape s = {"", false, 8, PREDICTOR_NONE, false, true, false};
  const Bytes img = Image(8);
  MemStream out;
  TiffPtr tif(out.Open("w"));
  ASSERT_TRUE(tif);
  SetTags(tif.get(), s, kXor);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, kLength);
  ASSERT_EQ(TIFFWriteBufferSetup(tif.get(), nullptr, 100), 1);
  calls.reserve = 5000;
  ASSERT_EQ(
      TIFFWriteEncodedStrip(tif.get(), 0, const_cast<uint8_t*>(img.data()), tmsize_t(img.size())),
      tmsize_t(img.size()));
  tif.reset();
  MemStream in(out.bytes());
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  EXPECT_EQ(TIFFGetStrileByteCount(rd.get(), 0), img.size() + 4);
  Bytes back(img.size());
  EXPECT_EQ(TIFFReadEncodedStrip(rd.get(), 0, back.data(), -1), tmsize_t(back.size()));
  EXPECT_EQ(back, img);
  EXPECT_TRUE(errors().empty());
}

// A unit that ends early fills what it could and fails the read with the strip number; rows
// before the damage still read by scanline. A codec's own error fails the read as it is.
TEST_F(UnitCodec, ShortAndFailingUnits) {
  const Shape s = {"", false, 8, PREDICTOR_NONE, false, false, false};
  const Bytes img = Image(8);
  Bytes file = Write(s, img, false, kXor);
  const tmsize_t row = kWidth * 3;
  uint64 offset;
  {
    MemStream in(file);
    TiffPtr tif(in.Open("r"));
    offset = TIFFGetStrileOffset(tif.get(), 1);
  }
  // Strip 1 claims only 2.5 rows.
  const uint32 claim = uint32(row * 5 / 2);
  for (int i = 0; i < 4; i++) file[offset + i] = uint8(claim >> (8 * i));
  for (uint16 scheme : {kXor, kXorStream}) {
    SCOPED_TRACE(scheme);
    MemStream in(file);
    TiffPtr tif(in.Open("r"));
    ASSERT_TRUE(tif);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, scheme), 1);
    ClearDiagnostics();
    Bytes strip(row * kRps, 0xEE);
    EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 1, strip.data(), -1), -1);
    EXPECT_TRUE(std::equal(strip.begin(), strip.begin() + claim, img.begin() + row * kRps));
    EXPECT_TRUE(std::all_of(strip.begin() + claim, strip.end(), [](uint8 b) { return b == 0; }));
    EXPECT_EQ(errors(),
              Diags({{"mem.tif", "Not enough data (short " + std::to_string(row * kRps - claim) +
                                     " bytes), strip 1"}}));
    ClearDiagnostics();
    Bytes line(row);
    for (uint32 r = kRps; r < kRps + 2; r++) {
      EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), r, 0), 1);
      EXPECT_TRUE(std::equal(line.begin(), line.end(), img.begin() + r * row));
    }
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), kRps + 2, 0), -1);
    EXPECT_EQ(errors(), Diags({{"mem.tif", "Not enough data (short " + std::to_string(row / 2) +
                                               " bytes), strip 1"}}));
  }
  calls.fail_decode = true;
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, kXor);
  ClearDiagnostics();
  Bytes strip(row * kRps);
  EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 0, strip.data(), -1), -1);
  EXPECT_EQ(errors(), Diags({{"XorDecode", "Corrupted data, strip 0"}}));
}

}  // namespace
}  // namespace varnex_test
