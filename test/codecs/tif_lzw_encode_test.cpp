// The LZW encoder reached through the write path: code streams against the independent test
// encoder around every width change and the full table, decoding by Varnex's decoder for
// several kinds of content and buffer sizes, the flush rule of the output buffer, and the
// same stream whether a strip is written whole or by scanlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/lzw_encoder.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, unsigned seed, unsigned alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng() % alphabet);
  return b;
}

// Samples of real images: the ground truth of the interop files.
Bytes Photographic() {
  Bytes all;
  for (const char* name : {"jdk_lzw_big_table_mm.raw", "tf_rgb8_separate_mm.raw",
                           "jdk_rgb8_lzw_pred2_ii.raw", "tf_big_rgb16_mm_tiled.raw"}) {
    const Bytes b = ReadFile(std::string(VARNEX_TEST_DIR) + "/interop/" + name);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

// Records the size of every write, for the flush rule.
struct LoggingStream : MemStream {
  std::vector<tmsize_t> writes;
  static tmsize_t Write(thandle_t h, void* buf, tmsize_t size) {
    static_cast<LoggingStream*>(static_cast<MemStream*>(h))->writes.push_back(size);
    return MemStream::WriteProc(h, buf, size);
  }
  TIFF* OpenLogged(const char* mode) {
    return TIFFClientOpen("mem.tif", mode, handle(), ReadProc, Write, SeekProc, CloseProc, SizeProc,
                          MapProc, UnmapProc);
  }
};

class LzwWrite : public DiagnosticsTest {
 protected:
  // A width x rows 8-bit grey LZW image in one strip, with an output buffer of `buffer`
  // bytes (0: the default).
  TIFF* Open(uint32 width, uint32 rows, tmsize_t buffer = 0) {
    tif_.reset();
    out_.mutable_bytes().clear();
    out_.set_position(0);
    tif_.reset(out_.OpenLogged("w"));
    TIFF* tif = tif_.get();
    if (!tif) return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (buffer) {
      EXPECT_EQ(TIFFWriteBufferSetup(tif, nullptr, buffer), 1);
    }
    return tif;
  }
  // The stored bytes of strip 0 once the pending data is flushed.
  Bytes Strip0() {
    TIFF* tif = tif_.get();
    EXPECT_EQ(TIFFFlushData(tif), 1);
    const uint64 off = tif->tif_dir.td_striles.td_stripoffset_p[0];
    const uint64 n = tif->tif_dir.td_striles.td_stripbytecount_p[0];
    const Bytes& f = out_.bytes();
    return off + n <= f.size() ? Bytes(f.begin() + long(off), f.begin() + long(off + n)) : Bytes();
  }
  // Reads strip 0 of the finished file back through the decoder.
  Bytes ReadBack(size_t n) {
    tif_.reset();
    MemStream in(out_.bytes());
    TiffPtr rd(in.Open("r"));
    EXPECT_TRUE(rd);
    if (!rd) return {};
    Bytes got(n);
    EXPECT_EQ(TIFFReadEncodedStrip(rd.get(), 0, got.data(), tmsize_t(n)), tmsize_t(n));
    return got;
  }

  LoggingStream out_;
  TiffPtr tif_;
};

// Input positions (bytes consumed) at which a plain LZW parse assigns entry 511, 1023, 2047
// (the next code is one bit wider) and 4093 (the table is full).
std::vector<size_t> EventPositions(const Bytes& data) {
  std::map<std::pair<unsigned, unsigned>, unsigned> table;
  std::vector<size_t> at;
  unsigned free_ent = 258, ent = data[0];
  for (size_t i = 1; i < data.size(); i++) {
    auto it = table.find({ent, data[i]});
    if (it != table.end()) {
      ent = it->second;
      continue;
    }
    table[{ent, data[i]}] = free_ent++;
    ent = data[i];
    if (free_ent == 512 || free_ent == 1024 || free_ent == 2048) at.push_back(i + 1);
    if (free_ent == 4094) {
      at.push_back(i + 1);
      break;
    }
  }
  return at;
}

// Random bytes reach every width change and the full table before the first ratio check at
// 10000 bytes. Strips that end just before, at and after each change also exercise the width
// rule of the strip end (the entry a decoder defines on reading the last code).
TEST_F(LzwWrite, StreamsMatchTheIndependentEncoderAroundWidthChangesAndTheFullTable) {
  const Bytes random = Random(9000, 1);
  const std::vector<size_t> events = EventPositions(random);
  ASSERT_EQ(events.size(), 4u);
  std::vector<size_t> lengths = {1, 2, 3, 9000};
  for (size_t e : events)
    for (size_t n = e - 3; n <= e + 3; n++) lengths.push_back(n);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    Bytes data(random.begin(), random.begin() + long(n));
    ASSERT_TRUE(Open(uint32(n), 1));
    Bytes caller = data;
    ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, caller.data(), tmsize_t(n)), tmsize_t(n));
    ASSERT_EQ(Strip0(), LzwEncode(data));
    EXPECT_EQ(caller, data);  // the caller's buffer is not touched
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

struct Content {
  const char* name;
  Bytes data;
};

std::vector<Content> Contents() {
  Bytes runs(150000);
  for (size_t i = 0; i < runs.size(); i++) runs[i] = uint8_t((i / 3000) * 37);
  Bytes shifting(120000);  // compressible, then not: the ratio check resets the table
  for (size_t i = 0; i < shifting.size(); i++)
    shifting[i] = i < 40000 ? uint8_t(i % 5) : uint8_t((i * 2654435761u) >> 11);
  return {{"Empty", {}},
          {"OneByte", {42}},
          {"Constant", Bytes(200000, 0xA5)},
          {"Runs", runs},
          {"Incompressible", Random(150000, 2)},
          {"SmallAlphabet", Random(150000, 3, 6)},
          {"Shifting", shifting},
          {"Photographic", Photographic()}};
}

// Whole strips of every kind of content give the independent encoder's stream with the
// ratio check: a Clear wherever the ratio has not risen at a 10000-byte checkpoint (the
// shifting content gets one when it turns incompressible), none while it keeps rising
// (constant content, whose only Clears are those of a full table).
TEST_F(LzwWrite, StreamsMatchTheIndependentEncoderWithTheRatioCheck) {
  LzwEncodeOptions ratio;
  ratio.ratio_check = true;
  for (const Content& c : Contents()) {
    if (c.data.empty()) continue;
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Open(uint32(c.data.size()), 1));
    Bytes caller = c.data;
    ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, caller.data(), tmsize_t(caller.size())),
              tmsize_t(caller.size()));
    const Bytes got = Strip0();
    EXPECT_EQ(got, LzwEncode(c.data, ratio));
    if (std::string(c.name) == "Shifting") {
      EXPECT_NE(got, LzwEncode(c.data));
    }
    if (std::string(c.name) == "Constant") {
      EXPECT_EQ(got, LzwEncode(c.data));
    }
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// TIFF 6.0 section 13's example bytes: 65 66 65 66 are Clear, 65, 66, 258, EOI at 9 bits,
// written whole or as two scanlines of two bytes.
TEST_F(LzwWrite, KnownBytesWholeOrByScanlines) {
  const Bytes want = {0x80, 0x10, 0x48, 0x50, 0x28, 0x08};
  Bytes data = {65, 66, 65, 66};
  ASSERT_TRUE(Open(4, 1));
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, data.data(), 4), 4);
  EXPECT_EQ(Strip0(), want);
  ASSERT_TRUE(Open(2, 2));
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), data.data(), 0, 0), 1);
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), data.data() + 2, 1, 0), 1);
  EXPECT_EQ(Strip0(), want);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Every kind of content decodes to itself, with buffers from the 5-byte minimum up to the
// default, each buffer flush landing where the strip continues.
TEST_F(LzwWrite, ContentDecodesWithEveryBufferSize) {
  for (const Content& c : Contents()) {
    for (tmsize_t buffer : {tmsize_t(5), tmsize_t(6), tmsize_t(777), tmsize_t(0)}) {
      SCOPED_TRACE(std::string(c.name) + " buffer " + std::to_string(buffer));
      const uint32 width = c.data.empty() ? 1 : uint32(c.data.size());
      ASSERT_TRUE(Open(width, 1, buffer));
      Bytes caller = c.data;
      if (c.data.empty()) {
        // No data at all: an empty strip is just EOI.
        ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, caller.data(), 0), 0);
        EXPECT_EQ(Strip0(), (Bytes{0x80, 0x80}));
        continue;
      }
      ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, caller.data(), tmsize_t(caller.size())),
                tmsize_t(caller.size()));
      ASSERT_EQ(ReadBack(c.data.size()), c.data);
      ASSERT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    }
  }
}

// With an 8192-byte buffer the encoder flushes before the next code once 8188 bytes or more
// are in the buffer, and the buffer never overflows: every flush but the last holds 8188 to
// 8192 bytes.
TEST_F(LzwWrite, FullBufferIsFlushedBeforeItCanOverflow) {
  const Bytes data = Random(100000, 4);
  ASSERT_TRUE(Open(uint32(data.size()), 1, 8192));
  out_.writes.clear();
  Bytes caller = data;
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, caller.data(), tmsize_t(data.size())),
            tmsize_t(data.size()));
  const std::vector<tmsize_t> writes = out_.writes;
  ASSERT_GT(writes.size(), 10u);
  for (size_t i = 0; i + 1 < writes.size(); i++) {
    EXPECT_GE(writes[i], 8188) << i;
    EXPECT_LE(writes[i], 8192) << i;
  }
  EXPECT_LE(writes.back(), 8192);
  EXPECT_EQ(ReadBack(data.size()), data);
}

// The pending string and the bit accumulator persist across calls: a strip written by
// scanlines is the same code stream as the strip written whole.
TEST_F(LzwWrite, ScanlinesGiveTheStreamOfTheWholeStrip) {
  const Bytes data = Photographic();
  const uint32 width = 256, rows = uint32(std::min<size_t>(data.size() / width, 200));
  const Bytes strip(data.begin(), data.begin() + long(width) * rows);
  ASSERT_TRUE(Open(width, rows));
  Bytes caller = strip;
  ASSERT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, caller.data(), tmsize_t(strip.size())),
            tmsize_t(strip.size()));
  const Bytes whole = Strip0();
  ASSERT_TRUE(Open(width, rows));
  for (uint32 r = 0; r < rows; r++) {
    Bytes row(strip.begin() + long(r) * width, strip.begin() + long(r + 1) * width);
    ASSERT_EQ(TIFFWriteScanline(tif_.get(), row.data(), r, 0), 1);
  }
  EXPECT_EQ(Strip0(), whole);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

}  // namespace
}  // namespace varnex_test
