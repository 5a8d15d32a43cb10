// LZW decoding (and encoding, by round trips): streams come from the independent
// encoder in support/lzw_encoder.* or are packed code by code, and are decoded by the
// codec methods of a handle, with the raw data and the output held in buffers of
// exactly the right size so that any stray access shows under the sanitizers.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/lzw_encoder.h"
#include "tiffiop.h"

using varnex_test::kLzwClear;
using varnex_test::kLzwEoi;
using varnex_test::LzwBitWriter;
using varnex_test::LzwEncode;
using varnex_test::LzwEncodeOptions;

namespace {

struct Diag {
  bool error;
  std::string module;
  std::string text;
};

std::vector<Diag>* g_diags = nullptr;

void Capture(bool error, const char* module, const char* fmt, va_list ap) {
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  if (g_diags) g_diags->push_back({error, module ? module : "", buf});
}
void CaptureError(thandle_t, const char* module, const char* fmt, va_list ap) {
  Capture(true, module, fmt, ap);
}
void CaptureWarning(thandle_t, const char* module, const char* fmt, va_list ap) {
  Capture(false, module, fmt, ap);
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng() % alphabet);
  return v;
}

// A handle carrying only what the codec uses: the LZW state, the raw buffer fields and
// the position fields that messages name.
class LzwCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    tif_ = static_cast<TIFF*>(calloc(1, sizeof(TIFF)));
    tif_->tif_name = const_cast<char*>("lzw.tif");
    tif_->tif_mode = O_RDONLY;
    tif_->tif_dir.td_bitspersample = 8;
    tif_->tif_dir.td_samplesperpixel = 1;
    tif_->tif_dir.td_planarconfig = PLANARCONFIG_CONTIG;
    prev_error_ = TIFFSetErrorHandler(nullptr);
    prev_warning_ = TIFFSetWarningHandler(nullptr);
    prev_error_ext_ = TIFFSetErrorHandlerExt(CaptureError);
    prev_warning_ext_ = TIFFSetWarningHandlerExt(CaptureWarning);
    g_diags = &diags_;
    ASSERT_EQ(TIFFInitLZW(tif_, COMPRESSION_LZW), 1);
    diags_.clear();
  }
  void TearDown() override {
    if (tif_->tif_data != nullptr) tif_->tif_cleanup(tif_);
    _TIFFfree(tif_->tif_fields);  // merged by the Predictor; TIFFCleanup is bypassed here
    free(tif_);
    g_diags = nullptr;
    TIFFSetErrorHandler(prev_error_);
    TIFFSetWarningHandler(prev_warning_);
    TIFFSetErrorHandlerExt(prev_error_ext_);
    TIFFSetWarningHandlerExt(prev_warning_ext_);
  }

  // Loads raw as strip `strip` and starts it, as the read path does.
  bool Start(std::vector<uint8_t> raw, uint32 strip = 0) {
    raw_ = std::move(raw);
    tif_->tif_rawdata = raw_.data();
    tif_->tif_rawdatasize = static_cast<tmsize_t>(raw_.size());
    tif_->tif_rawdataloaded = tif_->tif_rawdatasize;
    tif_->tif_rawcp = raw_.data();
    tif_->tif_rawcc = static_cast<tmsize_t>(raw_.size());
    tif_->tif_curstrip = strip;
    tif_->tif_row = 0;
    if (!(tif_->tif_flags & TIFF_CODERREADY)) {
      if (!tif_->tif_setupdecode(tif_)) return false;
      tif_->tif_flags |= TIFF_CODERREADY;
    }
    return tif_->tif_predecode(tif_, 0) == 1;
  }

  // Decodes `total` bytes in requests of `chunk` bytes, each into its own buffer of
  // exactly that size. Returns false at the first failing request.
  bool DecodeChunks(size_t total, size_t chunk, std::vector<uint8_t>* out) {
    out->clear();
    for (size_t done = 0; done < total;) {
      const size_t n = std::min(chunk, total - done);
      std::vector<uint8_t> part(n);
      if (tif_->tif_decodestrip(tif_, part.data(), static_cast<tmsize_t>(n), 0) != 1) return false;
      out->insert(out->end(), part.begin(), part.end());
      done += n;
    }
    return true;
  }

  std::vector<uint8_t> MustDecode(size_t total, size_t chunk = SIZE_MAX) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(DecodeChunks(total, chunk, &out));
    return out;
  }

  // Encodes `data` as one strip in requests of `chunk` bytes into a raw buffer large
  // enough never to be flushed; returns the code stream.
  std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, size_t chunk = SIZE_MAX) {
    std::vector<uint8_t> raw(data.size() * 2 + 64);
    tif_->tif_rawdata = raw.data();
    tif_->tif_rawdatasize = static_cast<tmsize_t>(raw.size());
    tif_->tif_rawcp = raw.data();
    tif_->tif_rawcc = 0;
    EXPECT_EQ(tif_->tif_setupencode(tif_), 1);
    EXPECT_EQ(tif_->tif_preencode(tif_, 0), 1);
    std::vector<uint8_t> copy = data;
    for (size_t done = 0; done < copy.size();) {
      const size_t n = std::min(chunk, copy.size() - done);
      EXPECT_EQ(tif_->tif_encodestrip(tif_, copy.data() + done, static_cast<tmsize_t>(n), 0), 1);
      done += n;
    }
    EXPECT_EQ(tif_->tif_postencode(tif_), 1);
    raw.resize(static_cast<size_t>(tif_->tif_rawcc));
    tif_->tif_rawdata = nullptr;
    return raw;
  }

  size_t Count(bool error) const {
    size_t n = 0;
    for (const auto& d : diags_) n += d.error == error;
    return n;
  }
  bool Has(bool error, const std::string& module, const std::string& text) const {
    for (const auto& d : diags_)
      if (d.error == error && d.module == module && d.text == text) return true;
    return false;
  }
  std::string Dump() const {
    std::string s;
    for (const auto& d : diags_) s += (d.error ? "E " : "W ") + d.module + ": " + d.text + "\n";
    return s;
  }

  TIFF* tif_ = nullptr;
  std::vector<uint8_t> raw_;
  std::vector<Diag> diags_;
  TIFFErrorHandler prev_error_ = nullptr, prev_warning_ = nullptr;
  TIFFErrorHandlerExt prev_error_ext_ = nullptr, prev_warning_ext_ = nullptr;
};

const std::vector<uint8_t> kABAB = {0x80, 0x10, 0x48, 0x50, 0x28, 0x08};

TEST_F(LzwCodec, DecodesClearLiteralsEntryEoi) {
  // Clear, 65, 66, 258, EOI at 9 bits: entry 258 is "AB".
  EXPECT_EQ(LzwEncode({65, 66, 65, 66}), kABAB);  // the test encoder agrees
  ASSERT_TRUE(Start(kABAB));
  EXPECT_EQ(MustDecode(4), (std::vector<uint8_t>{65, 66, 65, 66}));
  EXPECT_TRUE(diags_.empty()) << Dump();
}

TEST_F(LzwCodec, ResumesStringCutAtCallBoundary) {
  ASSERT_TRUE(Start(kABAB));
  EXPECT_EQ(MustDecode(4, 1), (std::vector<uint8_t>{65, 66, 65, 66}));
  ASSERT_TRUE(Start(kABAB));
  std::vector<uint8_t> a(3), b(1);
  ASSERT_EQ(tif_->tif_decodestrip(tif_, a.data(), 3, 0), 1);  // cuts entry 258 after "A"
  // Requests of no bytes while the string is pending write nothing and keep it pending.
  uint8_t guard[2] = {0xEE, 0xEE};
  ASSERT_EQ(tif_->tif_decodestrip(tif_, guard + 1, 0, 0), 1);
  ASSERT_EQ(tif_->tif_decodestrip(tif_, guard + 1, -1, 0), 1);
  EXPECT_EQ(guard[0], 0xEE);
  EXPECT_EQ(guard[1], 0xEE);
  ASSERT_EQ(tif_->tif_decodestrip(tif_, b.data(), 1, 0), 1);
  EXPECT_EQ(a, (std::vector<uint8_t>{65, 66, 65}));
  EXPECT_EQ(b, (std::vector<uint8_t>{66}));
}

TEST_F(LzwCodec, CodeOfEntryBeingDefined) {
  LzwBitWriter w;
  for (unsigned c : {kLzwClear, 65u, 258u, kLzwEoi}) w.Put(c, 9);
  ASSERT_TRUE(Start(w.Finish()));
  EXPECT_EQ(MustDecode(3), (std::vector<uint8_t>{65, 65, 65}));
}

TEST_F(LzwCodec, EmptyStripHoldsOnlyEoi) {
  EXPECT_EQ(LzwEncode(nullptr, 0), (std::vector<uint8_t>{0x80, 0x80}));
  ASSERT_TRUE(Start({0x80, 0x80}));
  std::vector<uint8_t> out(1);
  EXPECT_EQ(tif_->tif_decodestrip(tif_, out.data(), 1, 0), 0);
  EXPECT_TRUE(Has(true, "LZWDecode", "Not enough data at scanline 0 (short 1 bytes)")) << Dump();
}

// Literal codes only: after a Clear the k-th code defines entry 256 + k, so the width
// of every code is known in advance from the entry count alone.
struct WidthCase {
  const char* name;
  bool old_style;
  unsigned literals;  // literal codes after the Clear
  bool clear_after;   // a Clear (at 12 bits) follows, then more 9-bit literals
  bool ok;            // false: the last literal finds the table full
};

class LzwWidths : public LzwCodec, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(LzwWidths, CodeWidthFollowsEntryCount) {
  const WidthCase& c = GetParam();
  // Standard streams widen after entries 510, 1022, 2046; old-style ones after 511,
  // 1023, 2047.
  const unsigned shift = c.old_style ? 1 : 0;
  auto width = [&](unsigned k) {
    if (k <= 254 + shift) return 9;
    if (k <= 766 + shift) return 10;
    if (k <= 1790 + shift) return 11;
    return 12;
  };
  const std::vector<uint8_t> bytes = RandomBytes(c.literals + 50, 7);
  LzwBitWriter w(c.old_style);
  w.Put(kLzwClear, 9);
  std::vector<uint8_t> expect;
  for (unsigned k = 1; k <= c.literals; k++) {
    w.Put(bytes[k - 1], width(k));
    expect.push_back(bytes[k - 1]);
  }
  int last = width(c.literals + 1);
  if (c.clear_after) {
    w.Put(kLzwClear, last);
    for (unsigned k = 1; k <= 40; k++) {
      w.Put(bytes[c.literals + k - 1], 9);
      expect.push_back(bytes[c.literals + k - 1]);
    }
    last = 9;
  }
  w.Put(kLzwEoi, last);
  ASSERT_TRUE(Start(w.Finish()));
  std::vector<uint8_t> out;
  if (c.ok) {
    ASSERT_TRUE(DecodeChunks(expect.size(), 97, &out)) << Dump();
    EXPECT_EQ(out, expect);
    EXPECT_EQ(Count(true), 0u) << Dump();
    EXPECT_EQ(Count(false), c.old_style ? 1u : 0u) << Dump();
  } else {
    EXPECT_FALSE(DecodeChunks(expect.size(), expect.size(), &out));
    EXPECT_TRUE(Has(true, c.old_style ? "LZWDecodeCompat" : "LZWDecode",
                    "Corrupted LZW table at scanline 0"))
        << Dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LzwWidths,
                         ::testing::Values(
                             // 3837 literals define entries up to 4093, where a writer clears.
                             WidthCase{"ClearAtTableFull", false, 3837, true, true},
                             // One more: the table fills to 4094 before the Clear.
                             WidthCase{"ClearAfterEntry4094", false, 3838, true, true},
                             // No Clear at all: the spare entries take definitions up to 5118...
                             WidthCase{"SpareEntriesUsedUp", false, 4862, false, true},
                             // ...and one more code finds no free entry.
                             WidthCase{"TableOverflow", false, 4863, false, false},
                             WidthCase{"OldStyleClearAtTableFull", true, 3837, true, true},
                             WidthCase{"OldStyleTableOverflow", true, 4863, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RoundTripCase {
  const char* name;
  std::vector<uint8_t> data;
  LzwEncodeOptions opt;
};

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<uint8_t> runs;
  for (int i = 0; i < 300; i++) runs.insert(runs.end(), 1 + (i * 37) % 300, uint8_t(i));
  std::vector<uint8_t> gradient(200000);
  for (size_t i = 0; i < gradient.size(); i++) gradient[i] = uint8_t((i / 7) ^ (i / 1031));
  LzwEncodeOptions jdk;
  jdk.clear_at = 4095;
  LzwEncodeOptions old;
  old.old_style = true;
  return {
      {"Random", RandomBytes(150000, 1), {}},
      {"RandomFillsTo4094", RandomBytes(150000, 2), jdk},
      {"SmallAlphabet", RandomBytes(120000, 3, 4), {}},
      {"Runs", runs, {}},
      {"LongRun", std::vector<uint8_t>(300000, 0xAB), {}},  // strings of hundreds of bytes
      {"Gradient", gradient, {}},
      {"OneByte", {42}, {}},
      {"OldStyleRandom", RandomBytes(150000, 4), old},
      {"OldStyleRuns", runs, old},
  };
}

class LzwRoundTrip : public LzwCodec, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(LzwRoundTrip, AnyRequestSequenceGivesTheSameBytes) {
  const RoundTripCase& c = GetParam();
  const std::vector<uint8_t> stream = LzwEncode(c.data, c.opt);
  // 17 and 100: requests just above and well above the 16 bytes that the decoder's main
  // loop keeps free at the end; 4099: strings and table states cut at odd places.
  for (size_t chunk :
       {c.data.size(), size_t{1}, size_t{7}, size_t{17}, size_t{100}, size_t{2304}, size_t{4099}}) {
    if (chunk == 1 && c.data.size() > 20000) continue;
    ASSERT_TRUE(Start(stream));
    std::vector<uint8_t> out;
    ASSERT_TRUE(DecodeChunks(c.data.size(), chunk, &out)) << "chunk " << chunk << "\n" << Dump();
    EXPECT_EQ(out, c.data) << "chunk " << chunk;
  }
  EXPECT_EQ(Count(true), 0u) << Dump();
  EXPECT_EQ(Count(false), c.opt.old_style ? 1u : 0u) << Dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, LzwRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LzwCodec, OldStyleDetectedOnceForTheHandle) {
  LzwEncodeOptions old;
  old.old_style = true;
  const auto a = RandomBytes(5000, 11, 16), b = RandomBytes(6000, 12, 16);
  ASSERT_TRUE(Start(LzwEncode(a, old), 0));
  EXPECT_EQ(diags_.size(), 1u);
  EXPECT_TRUE(Has(false, "LZWPreDecode", "Old-style LZW codes, convert file")) << Dump();
  EXPECT_EQ(MustDecode(a.size()), a);
  ASSERT_TRUE(Start(LzwEncode(b, old), 1));
  EXPECT_EQ(MustDecode(b.size()), b);
  EXPECT_EQ(diags_.size(), 1u) << Dump();
}

TEST_F(LzwCodec, StandardFirstStripKeepsStandardDecoder) {
  const auto a = RandomBytes(3000, 13);
  ASSERT_TRUE(Start(LzwEncode(a), 0));
  EXPECT_EQ(MustDecode(a.size()), a);
  ASSERT_TRUE(Start(LzwEncode(a), 1));
  EXPECT_EQ(MustDecode(a.size(), 100), a);
  EXPECT_TRUE(diags_.empty()) << Dump();
}

TEST_F(LzwCodec, MissingEoiIsAWarning) {
  LzwEncodeOptions noeoi;
  noeoi.write_eoi = false;
  const auto data = RandomBytes(4000, 5, 8);
  ASSERT_TRUE(Start(LzwEncode(data, noeoi), 3));
  EXPECT_EQ(MustDecode(data.size(), 1000), data);
  EXPECT_EQ(Count(true), 0u) << Dump();

  // Asking for more than the strip holds: the warning, then the shortfall.
  ASSERT_TRUE(Start(LzwEncode(data, noeoi), 3));
  std::vector<uint8_t> out(data.size() + 5);
  EXPECT_EQ(tif_->tif_decodestrip(tif_, out.data(), static_cast<tmsize_t>(out.size()), 0), 0);
  EXPECT_TRUE(Has(false, "LZWDecode", "LZWDecode: Strip 3 not terminated with EOI code")) << Dump();
  EXPECT_TRUE(Has(true, "LZWDecode", "Not enough data at scanline 0 (short 5 bytes)")) << Dump();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

TEST_F(LzwCodec, TruncatedStripFailsWithoutOverrun) {
  const auto data = RandomBytes(20000, 6);
  auto stream = LzwEncode(data);
  stream.resize(stream.size() / 2);
  ASSERT_TRUE(Start(stream));
  std::vector<uint8_t> out;
  EXPECT_FALSE(DecodeChunks(data.size(), data.size(), &out));
  EXPECT_TRUE(Has(false, "LZWDecode", "LZWDecode: Strip 0 not terminated with EOI code")) << Dump();
  EXPECT_EQ(Count(true), 1u) << Dump();
}

struct CorruptCase {
  const char* name;
  std::vector<unsigned> codes;  // 9-bit codes
  const char* module;
  const char* text;
  bool old_style = false;         // packed LSB first: the compatibility decoder
  const char* warning = nullptr;  // also reported, under the same module
};

class LzwCorrupt : public LzwCodec, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(LzwCorrupt, FailsTheStripWithItsMessage) {
  const CorruptCase& c = GetParam();
  LzwBitWriter w(c.old_style);
  for (unsigned code : c.codes) w.Put(code, 9);
  ASSERT_TRUE(Start(w.Finish()));
  tif_->tif_row = 12;
  std::vector<uint8_t> out(8);
  EXPECT_EQ(tif_->tif_decodestrip(tif_, out.data(), 8, 0), 0);
  EXPECT_TRUE(Has(true, c.module, c.text)) << Dump();
  if (c.warning) {
    EXPECT_TRUE(Has(false, c.module, c.warning)) << Dump();
  }
  EXPECT_EQ(Count(false), (c.warning ? 1u : 0u) + (c.old_style ? 1u : 0u)) << Dump();
  // The handle recovers: the next strip decodes.
  LzwEncodeOptions opt;
  opt.old_style = c.old_style;
  ASSERT_TRUE(Start(LzwEncode({65, 66, 65, 66}, opt), 1));
  EXPECT_EQ(MustDecode(4), (std::vector<uint8_t>{65, 66, 65, 66}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LzwCorrupt,
    ::testing::Values(
        CorruptCase{"NoLeadingClear",
                    {65, 66, 67, kLzwEoi},
                    "LZWDecode",
                    "Corrupted LZW table at scanline 12"},
        CorruptCase{"EntryAfterClear",
                    {kLzwClear, 300, kLzwEoi},
                    "lzw.tif",
                    "LZWDecode: Corrupted LZW table at scanline 12"},
        CorruptCase{"UndefinedEntry",
                    {kLzwClear, 65, 66, 300, kLzwEoi},
                    "LZWDecode",
                    "Wrong length of decoded string: data probably corrupted at scanline 12"},
        CorruptCase{"EoiTooEarly",
                    {kLzwClear, 65, kLzwEoi},
                    "LZWDecode",
                    "Not enough data at scanline 12 (short 7 bytes)"},
        CorruptCase{"NoEoi",
                    {kLzwClear, 65, 66},
                    "LZWDecode",
                    "Not enough data at scanline 12 (short 6 bytes)",
                    false,
                    "LZWDecode: Strip 0 not terminated with EOI code"},
        // The compatibility decoder names itself, except on the Clear path.
        CorruptCase{"OldStyleEntryAfterClear",
                    {kLzwClear, 300, kLzwEoi},
                    "lzw.tif",
                    "LZWDecode: Corrupted LZW table at scanline 12",
                    true},
        CorruptCase{"OldStyleUndefinedEntry",
                    {kLzwClear, 65, 66, 300, kLzwEoi},
                    "LZWDecodeCompat",
                    "Wrong length of decoded string: data probably corrupted at scanline 12",
                    true},
        CorruptCase{"OldStyleNoEoi",
                    {kLzwClear, 65, 66},
                    "LZWDecodeCompat",
                    "Not enough data at scanline 12 (short 6 bytes)",
                    true,
                    "LZWDecode: Strip 0 not terminated with EOI code"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged streams never make the decoder touch memory outside the raw data and the
// request (checked by the sanitizer build); every call returns 0 or 1.
TEST_F(LzwCodec, DamagedStreamsStayInBounds) {
  const auto data = RandomBytes(30000, 9, 32);
  const auto good = LzwEncode(data);
  std::mt19937 rng(99);
  for (int round = 0; round < 200; round++) {
    auto bad = good;
    const int flips = 1 + round % 8;
    for (int i = 0; i < flips; i++) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
    if (round % 3 == 0) bad.resize(rng() % bad.size());
    ASSERT_TRUE(Start(bad, round));
    for (size_t done = 0; done < data.size();) {
      const size_t n = std::min<size_t>(1 + rng() % 5000, data.size() - done);
      std::vector<uint8_t> part(n);
      const int r = tif_->tif_decodestrip(tif_, part.data(), static_cast<tmsize_t>(n), 0);
      ASSERT_TRUE(r == 0 || r == 1);
      if (r == 0) break;
      done += n;
    }
  }
  diags_.clear();
  ASSERT_TRUE(Start(good));
  EXPECT_EQ(MustDecode(data.size()), data);
}

TEST_F(LzwCodec, EncodesClearLiteralsEntryEoi) {
  EXPECT_EQ(Encode({65, 66, 65, 66}), kABAB);
  EXPECT_EQ(Encode({65, 66, 65, 66}, 2), kABAB);  // the pending string spans the calls
  EXPECT_EQ(Encode({}), (std::vector<uint8_t>{0x80, 0x80}));
}

// Random bytes fill the table every few thousand bytes, before the first ratio check,
// so the stream is that of the plain test encoder: Clear right after the code that
// assigns entry 4093, at 12 bits, then 9-bit codes.
TEST_F(LzwCodec, EncoderClearsWhenTheTableIsFull) {
  const auto data = RandomBytes(60000, 31);
  const auto expected = LzwEncode(data);
  EXPECT_EQ(Encode(data), expected);
  EXPECT_EQ(Encode(data, 2304), expected);
}

// Decoded-byte offsets at which a standard stream holds a Clear, the leading one
// excluded: a reader of code lengths only, with the decoder's width rule.
std::vector<size_t> ClearOffsets(const std::vector<uint8_t>& stream) {
  std::vector<size_t> offsets;
  std::vector<size_t> len(4096 + 1024, 1);
  size_t bitpos = 0, out = 0, prev_len = 0;
  unsigned width = 9, free_ent = 258;
  bool first = true;
  while (bitpos + width <= stream.size() * 8) {
    unsigned code = 0;
    for (unsigned i = 0; i < width; i++, bitpos++)
      code = (code << 1) | ((stream[bitpos / 8] >> (7 - bitpos % 8)) & 1);
    if (code == kLzwEoi) break;
    if (code == kLzwClear) {
      if (bitpos > 9) offsets.push_back(out);
      width = 9;
      free_ent = 258;
      first = true;
      continue;
    }
    const size_t n = code < 256 ? 1 : (code == free_ent ? prev_len + 1 : len[code]);
    if (!first) {
      len[free_ent++] = prev_len + 1;
      if (free_ent > (1u << width) - 2 && width < 12) width++;
    }
    first = false;
    prev_len = n;
    out += n;
  }
  return offsets;
}

// The ratio is examined every 10000 input bytes: while it rises nothing happens; when it
// drops the encoder clears right there.
TEST_F(LzwCodec, EncoderClearsWhenTheRatioDrops) {
  EXPECT_EQ(ClearOffsets(LzwEncode(RandomBytes(6000, 40))).size(), 1u);  // table full
  EXPECT_TRUE(ClearOffsets(Encode(std::vector<uint8_t>(200000, 7), 4096)).empty());
  std::vector<uint8_t> data(10000, 7);  // very compressible, then two-letter noise
  const auto noise = RandomBytes(15000, 41, 2);
  data.insert(data.end(), noise.begin(), noise.end());
  const auto clears = ClearOffsets(Encode(data, 1000));
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_GE(clears[0], 19999u);
  EXPECT_LE(clears[0], 20050u);
}

TEST_F(LzwCodec, EncoderOutputDecodes) {
  std::vector<uint8_t> shifting(120000);  // compressible, then not: the ratio drops
  for (size_t i = 0; i < shifting.size(); i++)
    shifting[i] = i < 30000 ? uint8_t(i % 7) : uint8_t((i * 2654435761u) >> 13);
  for (const auto& data : {RandomBytes(100000, 32, 8), shifting, std::vector<uint8_t>(200000, 7),
                           RandomBytes(1, 33)}) {
    const auto stream = Encode(data, 1000);
    ASSERT_TRUE(Start(stream));
    EXPECT_EQ(MustDecode(data.size(), 4096), data);
  }
  EXPECT_TRUE(diags_.empty()) << Dump();
}

}  // namespace
