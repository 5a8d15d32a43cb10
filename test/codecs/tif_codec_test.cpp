// The codec framework: the built-in table, the default method set and its stubs, scheme
// selection (configured, unconfigured and unknown schemes) and the client codec registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

// A handle record with only the fields the codec framework touches, for exercising the
// method slots directly.
class CodecTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    // Zero-filled memory means that fields not assigned below, such as tif_flags and tif_data,
    // start as zero or null. No file is open behind this record.
    tif_ = static_cast<TIFF*>(_TIFFcalloc(1, sizeof(TIFF)));
    ASSERT_NE(tif_, nullptr);
    // Diagnostics raised on the handle carry this name as their module, which is what Error()
    // expects.
    tif_->tif_name = const_cast<char*>("codec.tif");
    // The address of client_ is just a recognisable token; the stub test compares it with the fd
    // of a reported error.
    tif_->tif_clientdata = static_cast<thandle_t>(&client_);
    tif_->tif_dir.td_compression = COMPRESSION_NONE;
    // Fills the method slots, so that tif_cleanup can be called in TearDown even if the test never
    // selects a scheme.
    _TIFFSetDefaultCompressionState(tif_);
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, so tif_ may be null here. The cleanup
    // method takes the handle and therefore has to run before the record is freed.
    if (tif_) (*tif_->tif_cleanup)(tif_);
    _TIFFfree(tif_);
  }
  // Selects a scheme as setting the Compression field does.
  int Select(uint16 scheme) {
    // The stubs take the scheme for their messages from td_compression, not from an argument, so
    // the field has to be set along with the methods.
    tif_->tif_dir.td_compression = scheme;
    return TIFFSetCompressionScheme(tif_, scheme);
  }
  // Gives module and message only; the tests that care about the fd look at it separately.
  Diags Error(const std::string& message) const { return Diags{{"codec.tif", message}}; }

  TIFF* tif_ = nullptr;
  int client_ = 0;
};

// The expected state of one built-in codec: its name and number, and whether TIFFIsCODECConfigured
// should answer 1 for it.
struct Row {
  const char* name;
  uint16 scheme;
  bool configured;  // in this build
};

#ifdef VARNEX_HAVE_PACKBITS
// This constant and those below turn the build's VARNEX_HAVE_ macros into values, so that one
// expected table fits builds with different codecs.
constexpr bool kPackBits = true;
#else
constexpr bool kPackBits = false;
#endif
#ifdef VARNEX_HAVE_JPEG
constexpr bool kJpeg = true;
#else
constexpr bool kJpeg = false;
#endif
#ifdef VARNEX_HAVE_OJPEG
constexpr bool kOJpeg = true;
#else
constexpr bool kOJpeg = false;
#endif
#ifdef VARNEX_HAVE_CCITT
// One switch covers four rows of the table: schemes 2, 32771, 3 and 4.
constexpr bool kCcitt = true;
#else
constexpr bool kCcitt = false;
#endif
#ifdef VARNEX_HAVE_JBIG
constexpr bool kJbig = true;
#else
constexpr bool kJbig = false;
#endif
#ifdef VARNEX_HAVE_DEFLATE
// Covers both Deflate numbers, 32946 and 8.
constexpr bool kDeflate = true;
#else
constexpr bool kDeflate = false;
#endif
#ifdef VARNEX_HAVE_LZMA
constexpr bool kLzma = true;
#else
constexpr bool kLzma = false;
#endif
#ifdef VARNEX_HAVE_ZSTD
constexpr bool kZstd = true;
#else
constexpr bool kZstd = false;
#endif
#ifdef VARNEX_HAVE_WEBP
constexpr bool kWebp = true;
#else
constexpr bool kWebp = false;
#endif

// The order is part of the expectation: row i is compared with _TIFFBuiltinCODECS[i], and later
// tests rely on LZW being at index 1. Rows with a literal true or false are expected to be the
// same in every build.
const Row kBuiltin[] = {
    {"None", 1, true},
    {"LZW", 5, true},
    {"PackBits", 32773, kPackBits},
    {"ThunderScan", 32809, false},
    {"NeXT", 32766, false},
    {"JPEG", 7, kJpeg},
    {"Old-style JPEG", 6, kOJpeg},
    {"CCITT RLE", 2, kCcitt},
    {"CCITT RLE/W", 32771, kCcitt},
    {"CCITT Group 3", 3, kCcitt},
    {"CCITT Group 4", 4, kCcitt},
    {"ISO JBIG", 34661, kJbig},
    {"Deflate", 32946, kDeflate},
    {"AdobeDeflate", 8, kDeflate},
    {"PixarLog", 32909, false},
    {"VexaLog", 34676, false},
    {"VexaLog24", 34677, false},
    {"LZMA", 34925, kLzma},
    {"ZSTD", 50000, kZstd},
    {"WEBP", 50001, kWebp},
};

using Rows = std::vector<std::pair<std::string, uint16>>;

// The rows of the built-in table that this build configures, in table order, after the
// given client registrations; `resolves(scheme)` overrides whether a number is configured.
template <class Resolves>
Rows BuiltinList(Rows front, Resolves resolves) {
  // The predicate receives the whole row, so it can decide by number as well as by the configured
  // flag. Registrations stay in front: {"MyLZW", 5} yields MyLZW, None, LZW and then the other
  // configured rows.
  for (const Row& r : kBuiltin)
    if (resolves(r)) front.emplace_back(r.name, r.scheme);
  return front;
}
// Fits the cases where no registration changes whether a built-in number is configured; otherwise
// the caller passes its own predicate.
Rows BuiltinList(Rows front = {}) {
  return BuiltinList(std::move(front), [](const Row& r) { return r.configured; });
}

// Copies names and numbers out of the array before freeing it, so the result does not depend on
// the library's memory. The caller owns the array that TIFFGetConfiguredCODECs returns.
std::vector<std::pair<std::string, uint16>> ConfiguredList() {
  std::vector<std::pair<std::string, uint16>> rows;
  TIFFCodec* codecs = TIFFGetConfiguredCODECs();
  EXPECT_NE(codecs, nullptr);
  if (!codecs) return rows;
  const TIFFCodec* c = codecs;
  // The end is marked by a null name, not an empty one, so a codec registered under "" still
  // counts as an entry. The two checks after the loop require the rest of the terminator to be
  // zero as well.
  for (; c->name; c++) rows.emplace_back(c->name, c->scheme);
  EXPECT_EQ(c->scheme, 0);
  EXPECT_EQ(c->init, nullptr);
  _TIFFfree(codecs);
  return rows;
}

// Needed only for its address, which the default-set test expects to find unchanged after a reset.
void SomePostDecode(TIFF*, uint8*, tmsize_t) {}

TEST(BuiltinCodecs, TwentyRowsInOrderThenTerminator) {
  for (size_t i = 0; i < sizeof(kBuiltin) / sizeof(kBuiltin[0]); i++) {
    // Stops the test before a null name reaches the string comparison, as would happen if the
    // table ended early.
    ASSERT_NE(_TIFFBuiltinCODECS[i].name, nullptr) << i;
    EXPECT_STREQ(_TIFFBuiltinCODECS[i].name, kBuiltin[i].name);
    EXPECT_EQ(_TIFFBuiltinCODECS[i].scheme, kBuiltin[i].scheme);
    // Unconfigured rows need an init method too, so a null init is not what marks a built-in row
    // as unconfigured.
    EXPECT_NE(_TIFFBuiltinCODECS[i].init, nullptr);
    // Compares addresses: the lookup has to return the table row itself, not a copy.
    EXPECT_EQ(TIFFFindCODEC(kBuiltin[i].scheme), &_TIFFBuiltinCODECS[i]);
    EXPECT_EQ(TIFFIsCODECConfigured(kBuiltin[i].scheme), kBuiltin[i].configured ? 1 : 0)
        << kBuiltin[i].name;
  }
  // The rows occupy indices 0 to 19, which puts the terminator at 20.
  EXPECT_EQ(_TIFFBuiltinCODECS[20].name, nullptr);
  EXPECT_EQ(_TIFFBuiltinCODECS[20].scheme, 0);
  EXPECT_EQ(_TIFFBuiltinCODECS[20].init, nullptr);
  EXPECT_EQ(_TIFFBuiltinCODECS[0].init, &TIFFInitDumpMode);
  EXPECT_EQ(_TIFFBuiltinCODECS[1].init, &TIFFInitLZW);
}

TEST(BuiltinCodecs, UnknownNumbersAreNeitherFoundNorConfigured) {
  // 0 is also the number in the terminator row, so a search that ran one row too far would find
  // it; 65535 is the largest uint16.
  for (uint16 scheme : {0, 9, 34887, 65535}) {
    EXPECT_EQ(TIFFFindCODEC(scheme), nullptr) << scheme;
    EXPECT_EQ(TIFFIsCODECConfigured(scheme), 0) << scheme;
  }
}

TEST(BuiltinCodecs, ConfiguredListHoldsTheSchemesOfThisBuild) {
  const Rows list = ConfiguredList();
  // Guards the two index accesses below; None and LZW are expected in every build.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], (std::pair<std::string, uint16>("None", 1)));
  EXPECT_EQ(list[1], (std::pair<std::string, uint16>("LZW", 5)));
  EXPECT_EQ(list, BuiltinList());
}

TEST_F(CodecTest, DefaultSetReplacesEverySlotAndCodecFlagsOnly) {
  // Scribble over the slots, then reinstall the defaults.
  std::memset(&tif_->tif_decodestatus, 0xA5,
              offsetof(TIFF, tif_data) - offsetof(TIFF, tif_decodestatus));
  // The memset stopped short of tif_data. It and tif_postdecode now get known values, because the
  // reset is expected to keep both.
  uint8 state = 0;
  tif_->tif_data = &state;
  tif_->tif_postdecode = &SomePostDecode;
  // Two flags that the reset must clear, TIFF_KEEPBITORDER and TIFF_NOREADRAW, are mixed with two
  // that it must keep.
  tif_->tif_flags = TIFF_KEEPBITORDER | TIFF_NOREADRAW | TIFF_CODERREADY | TIFF_BYTESWAPPED;
  _TIFFSetDefaultCompressionState(tif_);

  EXPECT_EQ(tif_->tif_decodestatus, 1);
  EXPECT_EQ(tif_->tif_encodestatus, 1);
  EXPECT_EQ(tif_->tif_fixuptags, &_TIFFNoFixupTags);
  EXPECT_EQ(tif_->tif_setupdecode, &_TIFFtrue);
  EXPECT_EQ(tif_->tif_predecode, &_TIFFNoPreCode);
  EXPECT_EQ(tif_->tif_setupencode, &_TIFFtrue);
  EXPECT_EQ(tif_->tif_preencode, &_TIFFNoPreCode);
  EXPECT_EQ(tif_->tif_postencode, &_TIFFtrue);
  EXPECT_EQ(tif_->tif_decoderow, &_TIFFNoRowDecode);
  EXPECT_EQ(tif_->tif_encoderow, &_TIFFNoRowEncode);
  EXPECT_EQ(tif_->tif_decodestrip, &_TIFFNoStripDecode);
  EXPECT_EQ(tif_->tif_encodestrip, &_TIFFNoStripEncode);
  EXPECT_EQ(tif_->tif_decodetile, &_TIFFNoTileDecode);
  EXPECT_EQ(tif_->tif_encodetile, &_TIFFNoTileEncode);
  EXPECT_EQ(tif_->tif_close, &_TIFFvoid);
  EXPECT_EQ(tif_->tif_seek, &_TIFFNoSeek);
  EXPECT_EQ(tif_->tif_cleanup, &_TIFFvoid);
  EXPECT_EQ(tif_->tif_defstripsize, &_TIFFDefaultStripSize);
  EXPECT_EQ(tif_->tif_deftilesize, &_TIFFDefaultTileSize);
  EXPECT_EQ(tif_->tif_data, &state);
  EXPECT_EQ(tif_->tif_postdecode, &SomePostDecode);
  EXPECT_EQ(tif_->tif_flags, TIFF_CODERREADY | TIFF_BYTESWAPPED);
  // state is a local variable, so the handle must drop its address before TearDown calls the
  // cleanup method.
  tif_->tif_data = nullptr;

  // The non-reporting defaults succeed silently.
  EXPECT_EQ((*tif_->tif_fixuptags)(tif_), 1);
  EXPECT_EQ((*tif_->tif_setupdecode)(tif_), 1);
  EXPECT_EQ((*tif_->tif_predecode)(tif_, 0), 1);
  EXPECT_EQ((*tif_->tif_postencode)(tif_), 1);
  EXPECT_TRUE(errors().empty());
}

// Calls the stubs directly, not through the handle's slots. With PackBits selected the text starts
// with the codec's name, as in "PackBits strip decoding is not implemented"; for 9, which is not
// in the table, it starts with "Compression scheme 9".
TEST_F(CodecTest, StubsReportByCodecNameOrSchemeNumber) {
  struct Stub {
    TIFFCodeMethod method;
    const char* word;
    bool encode;
  };
  const Stub stubs[] = {
      {_TIFFNoRowDecode, "scanline", false}, {_TIFFNoStripDecode, "strip", false},
      {_TIFFNoTileDecode, "tile", false},    {_TIFFNoRowEncode, "scanline", true},
      {_TIFFNoStripEncode, "strip", true},   {_TIFFNoTileEncode, "tile", true},
  };
  uint8 buf[4] = {};
  for (const Stub& s : stubs) {
    const std::string verb = s.encode ? " encoding" : " decoding";
    // The two directions fail differently: decoders return 0, encoders -1.
    const int failure = s.encode ? -1 : 0;

    tif_->tif_dir.td_compression = COMPRESSION_PACKBITS;
    // Without clearing, messages of earlier passes would pile up and the comparison with a
    // one-entry list would fail.
    ClearDiagnostics();
    EXPECT_EQ((*s.method)(tif_, buf, sizeof(buf), 0), failure);
    EXPECT_EQ(errors(), Error(std::string("PackBits ") + s.word + verb + " is not implemented"));
    // Makes sure there is an entry before errors()[0] is read.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].fd, tif_->tif_clientdata);

    tif_->tif_dir.td_compression = 9;
    ClearDiagnostics();
    EXPECT_EQ((*s.method)(tif_, buf, sizeof(buf), 0), failure);
    EXPECT_EQ(errors(),
              Error(std::string("Compression scheme 9 ") + s.word + verb + " is not implemented"));
  }
}

TEST_F(CodecTest, SeekStubRefusesRandomAccess) {
  // 0 is the failure result. Unlike the coding stubs, this one names no scheme in its message.
  EXPECT_EQ(_TIFFNoSeek(tif_, 3), 0);
  EXPECT_EQ(errors(), Error("Compression algorithm does not support random access"));
}

TEST_F(CodecTest, NoneInstallsTheDumpModeMethods) {
  EXPECT_EQ(Select(COMPRESSION_NONE), 1);
  // Checking that the stubs are gone avoids naming the dump-mode functions. The set-up slot is
  // expected to keep its default.
  EXPECT_NE(tif_->tif_decodestrip, &_TIFFNoStripDecode);
  EXPECT_NE(tif_->tif_encoderow, &_TIFFNoRowEncode);
  EXPECT_NE(tif_->tif_seek, &_TIFFNoSeek);
  EXPECT_EQ(tif_->tif_setupdecode, &_TIFFtrue);
  EXPECT_EQ(tif_->tif_decodestatus, 1);
  EXPECT_TRUE(errors().empty());
}

// ThunderScan stands for a scheme that no build configures.
TEST_F(CodecTest, UnconfiguredSchemeIsAcceptedButRefusesSetUp) {
  // Selection succeeds without a message, so such a scheme can be set on a handle; the refusal
  // comes later, from the fix-up and set-up methods checked below.
  EXPECT_EQ(Select(COMPRESSION_THUNDERSCAN), 1);
  EXPECT_TRUE(errors().empty());
  // A zero status in both directions tells this case from an unknown scheme, which keeps the
  // default of 1.
  EXPECT_EQ(tif_->tif_decodestatus, 0);
  EXPECT_EQ(tif_->tif_encodestatus, 0);
  EXPECT_EQ(tif_->tif_decodestrip, &_TIFFNoStripDecode);
  EXPECT_EQ(tif_->tif_cleanup, &_TIFFvoid);

  const Diags notConfigured = Error("ThunderScan compression support is not configured");
  EXPECT_EQ((*tif_->tif_fixuptags)(tif_), 0);
  EXPECT_EQ(errors(), notConfigured);
  ClearDiagnostics();
  EXPECT_EQ((*tif_->tif_setupdecode)(tif_), 0);
  EXPECT_EQ(errors(), notConfigured);
  ClearDiagnostics();
  EXPECT_EQ((*tif_->tif_setupencode)(tif_), 0);
  EXPECT_EQ(errors(), notConfigured);

  // Back to None: the default set returns with full status.
  EXPECT_EQ(Select(COMPRESSION_NONE), 1);
  // Shows that the zero status and the refusing methods do not stick to the handle once another
  // scheme is selected.
  EXPECT_EQ(tif_->tif_decodestatus, 1);
  EXPECT_EQ(tif_->tif_setupdecode, &_TIFFtrue);
}

// Contrast with the unconfigured case: status and set-up look normal, and the failure first shows
// when a strip is coded.
TEST_F(CodecTest, UnknownSchemeKeepsTheDefaultStubs) {
  EXPECT_EQ(Select(9), 1);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(tif_->tif_decodestatus, 1);
  EXPECT_EQ((*tif_->tif_setupdecode)(tif_), 1);
  uint8 buf[8];
  EXPECT_EQ((*tif_->tif_decodestrip)(tif_, buf, sizeof(buf), 0), 0);
  EXPECT_EQ(errors(), Error("Compression scheme 9 strip decoding is not implemented"));
  ClearDiagnostics();
  EXPECT_EQ((*tif_->tif_encodestrip)(tif_, buf, sizeof(buf), 0), -1);
  EXPECT_EQ(errors(), Error("Compression scheme 9 strip encoding is not implemented"));
}

// ---- Client codecs ----

struct InitCall {
  TIFF* tif;
  int scheme;
};
// TIFFInitMethod is a plain function pointer with no context argument, so ClientInit has to record
// its calls in a global.
std::vector<InitCall> g_init_calls;
// What ClientInit returns; a test sets it to 0 to make the codec refuse.
int g_init_result = 1;

int ClientInit(TIFF* tif, int scheme) {
  g_init_calls.push_back({tif, scheme});
  // 42 differs from the 0 and 1 that the framework stores, so finding it afterwards proves that
  // init ran after the defaults were installed.
  tif->tif_decodestatus = 42;
  return g_init_result;
}

// Registrations belong to the process, not to a handle, and would leak into later tests. This
// fixture remembers what a test registered and removes the rest in TearDown.
class ClientCodecTest : public CodecTest {
 protected:
  void SetUp() override {
    CodecTest::SetUp();
    // The globals outlive a test, so calls and results left by an earlier one have to be reset.
    g_init_calls.clear();
    g_init_result = 1;
  }
  void TearDown() override {
    // Each codec in this list must still be registered, because removing one that is not raises an
    // error.
    for (TIFFCodec* c : registered_) TIFFUnRegisterCODEC(c);
    CodecTest::TearDown();
  }
  TIFFCodec* Register(uint16 scheme, const char* name, TIFFInitMethod init = ClientInit) {
    TIFFCodec* c = TIFFRegisterCODEC(scheme, name, init);
    // A fatal ASSERT_ cannot be used in a function that returns a value, so a failed registration
    // is recorded and null is passed back.
    EXPECT_NE(c, nullptr);
    if (c) registered_.push_back(c);
    return c;
  }
  // Dropping the entry keeps TearDown from removing the same codec twice. c must have come from
  // Register, since erasing the end iterator is undefined.
  void Unregister(TIFFCodec* c) {
    TIFFUnRegisterCODEC(c);
    registered_.erase(std::find(registered_.begin(), registered_.end(), c));
  }
  std::vector<TIFFCodec*> registered_;
};

TEST_F(ClientCodecTest, RegisteredCodecOverridesBuiltinUntilRemoved) {
  char name[] = "MyLZW";
  TIFFCodec* mine = Register(COMPRESSION_LZW, name);
  std::strcpy(name, "xxxxx");  // the registry holds its own copy
  ASSERT_NE(mine, nullptr);
  EXPECT_STREQ(mine->name, "MyLZW");
  EXPECT_EQ(mine->scheme, COMPRESSION_LZW);
  EXPECT_EQ(mine->init, &ClientInit);
  EXPECT_EQ(TIFFFindCODEC(COMPRESSION_LZW), mine);
  // Number 5 appears twice: the client's entry leads the list, and the built-in LZW row stays
  // because its number is still configured.
  EXPECT_EQ(ConfiguredList(), BuiltinList({{"MyLZW", 5}}));

  // Selecting the scheme runs the client's init on the handle.
  EXPECT_EQ(Select(COMPRESSION_LZW), 1);
  ASSERT_EQ(g_init_calls.size(), 1u);
  EXPECT_EQ(g_init_calls[0].tif, tif_);
  EXPECT_EQ(g_init_calls[0].scheme, COMPRESSION_LZW);
  EXPECT_EQ(tif_->tif_decodestatus, 42);

  Unregister(mine);
  EXPECT_EQ(TIFFFindCODEC(COMPRESSION_LZW), &_TIFFBuiltinCODECS[1]);
  EXPECT_EQ(ConfiguredList(), BuiltinList());
  EXPECT_TRUE(errors().empty());
}

// Registrations stack up: the newest one is found first and listed first, and removing it uncovers
// the one before. 300 has no built-in row, so nothing is left after both are gone.
TEST_F(ClientCodecTest, MostRecentRegistrationWins) {
  TIFFCodec* first = Register(300, "First");
  TIFFCodec* second = Register(300, "Second");
  EXPECT_EQ(TIFFFindCODEC(300), second);
  EXPECT_EQ(ConfiguredList(), BuiltinList({{"Second", 300}, {"First", 300}}));
  Unregister(second);
  EXPECT_EQ(TIFFFindCODEC(300), first);
  Unregister(first);
  EXPECT_EQ(TIFFFindCODEC(300), nullptr);
}

TEST_F(ClientCodecTest, RegistrationDecidesWhetherASchemeIsConfigured) {
  // A client codec makes an unconfigured built-in number usable ...
  Register(COMPRESSION_JPEG, "ClientJPEG");
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_JPEG), 1);
  EXPECT_EQ(Select(COMPRESSION_JPEG), 1);
  // The count shows that the client's init ran, even in a build that has its own JPEG codec.
  EXPECT_EQ(g_init_calls.size(), 1u);
  // ... and one without an init method makes a configured number unusable; selecting it keeps
  // the default stubs.
  Register(COMPRESSION_LZW, "Placeholder", nullptr);
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_LZW), 0);
  // Built-in rows are listed by what their number resolves to: JPEG now, LZW no longer.
  EXPECT_EQ(ConfiguredList(),
            BuiltinList({{"Placeholder", 5}, {"ClientJPEG", 7}}, [](const Row& r) {
              // JPEG passes through the first clause whatever the build, LZW is excluded, and the
              // other rows follow their own flag. The placeholder itself is still listed, ahead of
              // ClientJPEG, because it was registered later.
              return r.scheme == COMPRESSION_JPEG || (r.scheme != COMPRESSION_LZW && r.configured);
            }));
  EXPECT_EQ(Select(COMPRESSION_LZW), 1);
  EXPECT_EQ(tif_->tif_decodestrip, &_TIFFNoStripDecode);
}

TEST_F(ClientCodecTest, NullNameRegistersAsEmpty) {
  // A null name must not look like the list terminator.
  TIFFCodec* unnamed = Register(600, nullptr);
  ASSERT_NE(unnamed, nullptr);
  ASSERT_NE(unnamed->name, nullptr);
  EXPECT_STREQ(unnamed->name, "");
  EXPECT_EQ(TIFFFindCODEC(600), unnamed);
  // ConfiguredList stops at a null name, so seeing the built-in rows after this entry proves that
  // it did not end the list.
  EXPECT_EQ(ConfiguredList(), BuiltinList({{"", 600}}));
  Unregister(unnamed);
  EXPECT_EQ(TIFFFindCODEC(600), nullptr);
  EXPECT_TRUE(errors().empty());
}

TEST_F(ClientCodecTest, FailingInitFailsTheSelection) {
  Register(400, "Fails");
  g_init_result = 0;
  EXPECT_EQ(Select(400), 0);
  // One recorded call shows that the 0 came from the client's init and not from a failed lookup.
  EXPECT_EQ(g_init_calls.size(), 1u);
}

TEST_F(ClientCodecTest, RemovingAnUnregisteredCodecReportsAndChangesNothing) {
  TIFFCodec* mine = Register(300, "Mine");
  // The row is a real codec record but was never registered, so it must be refused and must stay
  // in the table.
  TIFFUnRegisterCODEC(&_TIFFBuiltinCODECS[1]);
  EXPECT_EQ(
      errors(),
      (Diags{{"TIFFUnRegisterCODEC", "Cannot remove compression scheme LZW; not registered"}}));
  ASSERT_EQ(errors().size(), 1u);
  // Removal involves no handle, so there is no client data to pass on.
  EXPECT_TRUE(errors()[0].fd == nullptr);
  EXPECT_EQ(TIFFFindCODEC(COMPRESSION_LZW), &_TIFFBuiltinCODECS[1]);
  EXPECT_EQ(TIFFFindCODEC(300), mine);

  // A copy of a registered record is not the registration either.
  TIFFCodec copy = *mine;
  ClearDiagnostics();
  // The copy has the same name, number and init as the registered record, so only its address can
  // tell them apart.
  TIFFUnRegisterCODEC(&copy);
  EXPECT_EQ(
      errors(),
      (Diags{{"TIFFUnRegisterCODEC", "Cannot remove compression scheme Mine; not registered"}}));
  EXPECT_EQ(TIFFFindCODEC(300), mine);
}

// ---- Schemes seen through files and the field setter ----

// A 4 x 4 grey image in one 16-byte strip, stored with the given Compression value.
std::vector<uint8_t> FileWithScheme(uint16 scheme) {
  // Remove comes before Add so that the directory ends up with a single Compression entry, holding
  // the wanted number.
  TiffBuilder b;
  b.AddStripImage(4, 4).Remove(TIFFTAG_COMPRESSION).Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {scheme});
  return b.Build();
}

// Looks for one exact diagnostic anywhere in the list, for calls that may report other messages
// beside it.
bool Contains(const Diags& diags, const Diagnostic& d) {
  return std::find(diags.begin(), diags.end(), d) != diags.end();
}

class SchemeFileTest : public DiagnosticsTest {
 protected:
  // Returns null if the file does not open, so tests assert on the result first. Call it once per
  // test, since the stream is replaced before an earlier handle is released.
  TIFF* Open(uint16 scheme) {
    stream_ = std::make_unique<MemStream>(FileWithScheme(scheme));
    tif_.reset(stream_->Open("r"));
    return tif_.get();
  }
  // Declared before tif_ so that it is destroyed after it: closing the handle may still need the
  // stream.
  std::unique_ptr<MemStream> stream_;
  TiffPtr tif_;
};

TEST_F(SchemeFileTest, UnconfiguredSchemeOpensButRefusesItsData) {
  TIFF* tif = Open(COMPRESSION_THUNDERSCAN);
  ASSERT_NE(tif, nullptr);
  const Diagnostic notConfigured{"mem.tif", "ThunderScan compression support is not configured"};
  EXPECT_TRUE(Contains(errors(), notConfigured));  // from the codec's tag fix-up
  uint16 compression = 0;
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression), 1);
  EXPECT_EQ(compression, COMPRESSION_THUNDERSCAN);
  // The zero status set at selection survives opening the file, while the directory's tags stay
  // readable.
  EXPECT_EQ(tif->tif_decodestatus, 0);

  ClearDiagnostics();
  uint8 buf[16];
  // The final -1 asks for the whole strip, which is 16 bytes and fits buf; the -1 returned means
  // failure.
  EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf, -1), -1);
  EXPECT_TRUE(Contains(errors(), notConfigured)) << ::testing::PrintToString(errors());
  ClearDiagnostics();
  EXPECT_EQ(TIFFReadScanline(tif, buf, 0, 0), -1);
  EXPECT_TRUE(Contains(errors(), notConfigured)) << ::testing::PrintToString(errors());
}

TEST_F(SchemeFileTest, UnknownSchemeReportsItsNumber) {
  TIFF* tif = Open(9);
  ASSERT_NE(tif, nullptr);
  // Opening is silent here, whereas the unconfigured scheme already reports during its tag fix-up.
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  uint8 buf[16];
  EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf, -1), -1);
  EXPECT_TRUE(
      Contains(errors(), {"mem.tif", "Compression scheme 9 strip decoding is not implemented"}))
      << ::testing::PrintToString(errors());
  ClearDiagnostics();
  EXPECT_EQ(TIFFReadScanline(tif, buf, 0, 0), -1);
  EXPECT_TRUE(
      Contains(errors(), {"mem.tif", "Compression scheme 9 scanline decoding is not implemented"}))
      << ::testing::PrintToString(errors());
}

// Without a seek method the rows before are decoded and dropped: a scheme that cannot
// decode rows says so.
TEST_F(SchemeFileTest, SkippingRowsWithoutASeekMethodDecodesThem) {
  TIFF* tif = Open(9);
  ASSERT_NE(tif, nullptr);
  uint8 buf[4];
  // Asking for row 2 first means that rows 0 and 1 have to be passed over. Decoding fails at once,
  // so exactly one message is expected, and it is not the random-access one from _TIFFNoSeek.
  EXPECT_EQ(TIFFReadScanline(tif, buf, 2, 0), -1);
  EXPECT_EQ(errors(),
            (Diags{{"mem.tif", "Compression scheme 9 scanline decoding is not implemented"}}))
      << ::testing::PrintToString(errors());
}

TEST_F(ClientCodecTest, SettingCompressionRunsTheRegisteredInit) {
  // Uses its own handle on a memory stream, because the fixture's bare record has no file behind
  // it. The stream is declared first so that it outlives the handle.
  MemStream out;
  TiffPtr tif(out.Open("w"));
  ASSERT_TRUE(tif);
  TIFFCodec* mine = Register(COMPRESSION_LZW, "MyLZW");
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
  ASSERT_EQ(g_init_calls.size(), 1u);
  EXPECT_EQ(g_init_calls[0].tif, tif.get());
  EXPECT_EQ(g_init_calls[0].scheme, COMPRESSION_LZW);

  // A refusing init leaves the previous value in place.
  Register(500, "Refuses");
  g_init_result = 0;
  // Register(500) succeeded, so the 0 comes from the init's refusal; the read below must still
  // give LZW.
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, 500), 0);
  uint16 compression = 0;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression), 1);
  EXPECT_EQ(compression, COMPRESSION_LZW);
  g_init_result = 1;

  // Once removed, the built-in codec serves the number again.
  Unregister(mine);
  // Going through None makes the next call a real change of value. Clearing the log afterwards
  // means that an empty log proves the client's init was not used.
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
  g_init_calls.clear();
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
  EXPECT_TRUE(g_init_calls.empty());
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
}

// Writing through the encode slots of a scheme that has no encoder.
class SchemeWriteTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    tif_.reset(out_.Open("w"));
    ASSERT_TRUE(tif_);
    // 4 x 4 samples of 8 bits with 4 rows per strip make a single strip of 16 bytes, the size of
    // the buffers the tests write.
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_IMAGEWIDTH, 4), 1);
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_IMAGELENGTH, 4), 1);
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_BITSPERSAMPLE, 8), 1);
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK), 1);
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_ROWSPERSTRIP, 4), 1);
  }
  // Must outlive tif_, which writes to it; members are destroyed in reverse order of declaration.
  MemStream out_;
  TiffPtr tif_;
};

TEST_F(SchemeWriteTest, UnknownSchemeCannotEncode) {
  // Setting an unknown number is accepted; the write is where the failure is expected.
  ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_COMPRESSION, 9), 1);
  uint8 buf[16] = {};
  EXPECT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, buf, sizeof(buf)), -1);
  EXPECT_TRUE(
      Contains(errors(), {"mem.tif", "Compression scheme 9 strip encoding is not implemented"}))
      << ::testing::PrintToString(errors());
}

TEST_F(SchemeWriteTest, UnconfiguredSchemeCannotEncode) {
  ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_COMPRESSION, COMPRESSION_THUNDERSCAN), 1);
  uint8 buf[16] = {};
  EXPECT_EQ(TIFFWriteEncodedStrip(tif_.get(), 0, buf, sizeof(buf)), -1);
  // The message is the one from the refusing set-up method, not the "strip encoding is not
  // implemented" text of the stub, so set-up has to be tried before the strip is encoded.
  EXPECT_TRUE(Contains(errors(), {"mem.tif", "ThunderScan compression support is not configured"}))
      << ::testing::PrintToString(errors());
}

}  // namespace
}  // namespace varnex_test
