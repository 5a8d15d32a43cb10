// Entry value decoding: each entry type read into the value types that fields accept,
// with the range checks and conversions of the readers, inline and out of line, in both
// byte orders, classic and BigTIFF, mapped and through the read procedure.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

namespace {

using varnex_test::Diagnostic;
using varnex_test::Diags;
using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

// Client fields, one per reader: scalars (count 1) and counted arrays.
enum : uint16_t {
  // The values run from two bases: 65100 to 65107 for the scalars and 65110 to 65120 for the
  // arrays. Two more scalars fit after kSshort before they would collide with kByteArr.
  kByte = 65100,
  kShort,
  kLong,
  kLong8,
  kFloat,
  kDouble,
  kIfd8,
  kSshort,
  kByteArr = 65110,
  kSbyteArr,
  kShortArr,
  kSshortArr,
  kLongArr,
  kSlongArr,
  kLong8Arr,
  kSlong8Arr,
  kFloatArr,
  kDoubleArr,
  kIfd8Arr,
};

// Each row gives tag, read count, write count, type, field bit, change-allowed flag, pass-count
// flag and name. The declared type picks the reader under test, and the name is quoted in the
// expected warnings, so renaming a field means editing kEntryCases too. The array rows set the
// pass-count flag with TIFF_VARIABLE2, which makes TIFFGetField hand back a 32-bit count before
// the pointer; ReadBack depends on both.
TIFFFieldInfo kFields[] = {
    {kByte, 1, 1, TIFF_BYTE, FIELD_CUSTOM, 1, 0, const_cast<char*>("ByteField")},
    {kShort, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("ShortField")},
    {kLong, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("LongField")},
    {kLong8, 1, 1, TIFF_LONG8, FIELD_CUSTOM, 1, 0, const_cast<char*>("Long8Field")},
    {kFloat, 1, 1, TIFF_FLOAT, FIELD_CUSTOM, 1, 0, const_cast<char*>("FloatField")},
    {kDouble, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, const_cast<char*>("DoubleField")},
    {kIfd8, 1, 1, TIFF_IFD8, FIELD_CUSTOM, 1, 0, const_cast<char*>("Ifd8Field")},
    {kSshort, 1, 1, TIFF_SSHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("SshortField")},
    {kByteArr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ByteArr")},
    {kSbyteArr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SBYTE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("SbyteArr")},
    {kShortArr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ShortArr")},
    {kSshortArr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SSHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("SshortArr")},
    {kLongArr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("LongArr")},
    {kSlongArr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SLONG, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("SlongArr")},
    {kLong8Arr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG8, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("Long8Arr")},
    {kSlong8Arr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SLONG8, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("Slong8Arr")},
    {kFloatArr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_FLOAT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("FloatArr")},
    {kDoubleArr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("DoubleArr")},
    {kIfd8Arr, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_IFD8, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("Ifd8Arr")},
};

// Holds the extender that was installed before the fixture's own, so that RegisterFields can chain
// to it and TearDown can put it back.
TIFFExtendProc g_previous = nullptr;
// The library calls this while it sets up a directory, so the client fields are known before the
// entries are decoded. Without that, the tags would be taken for unknown ones and their declared
// types would not apply.
void RegisterFields(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kFields, sizeof(kFields) / sizeof(kFields[0]));
  if (g_previous) g_previous(tif);
}

class ClientFields : public varnex_test::DiagnosticsTest {
 protected:
  // The extender is process-wide state and must be in place before a test opens its stream, which
  // is why it is set here and not next to each open.
  void SetUp() override { g_previous = TIFFSetTagExtender(RegisterFields); }
  void TearDown() override { TIFFSetTagExtender(g_previous); }
};

// Reads a client field back as doubles, in the shape its descriptor implies.
bool ReadBack(TIFF* tif, uint16_t tag, std::vector<double>* out) {
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  if (fip == nullptr) return false;
  // Clearing comes after the lookup, so an unknown tag leaves the caller's vector as it was, while
  // a known but unset tag leaves it empty.
  out->clear();
  const int type = TIFFFieldDataType(fip);
  // Eight zeroed, 8-aligned bytes hold the widest scalar read here (LONG8, IFD8 or DOUBLE), and
  // the switch below reads them back through the field's declared type.
  alignas(8) uint8_t scalar[8] = {};
  const void* data = scalar;
  uint32_t count = 1;
  // For a counted field the library returns a count and a pointer to its own array, which stays
  // owned by the TIFF handle, so the values are copied out while the handle is open. A scalar is
  // written straight into the local buffer and keeps count 1.
  if (TIFFFieldPassCount(fip)) {
    void* p = nullptr;
    if (!TIFFGetField(tif, tag, &count, &p)) return false;
    data = p;
  } else if (!TIFFGetField(tif, tag, scalar)) {
    return false;
  }
  for (uint32_t i = 0; i < count; i++) {
    switch (type) {
      case TIFF_BYTE:
        out->push_back(static_cast<const uint8_t*>(data)[i]);
        break;
      case TIFF_SBYTE:
        out->push_back(static_cast<const int8_t*>(data)[i]);
        break;
      case TIFF_SHORT:
        out->push_back(static_cast<const uint16_t*>(data)[i]);
        break;
      case TIFF_SSHORT:
        out->push_back(static_cast<const int16_t*>(data)[i]);
        break;
      case TIFF_LONG:
        out->push_back(static_cast<const uint32_t*>(data)[i]);
        break;
      case TIFF_SLONG:
        out->push_back(static_cast<const int32_t*>(data)[i]);
        break;
      case TIFF_LONG8:
      case TIFF_IFD8:
        // A double holds integers exactly up to 2^53. The larger cases in the table are powers of
        // two or are rejected before they get here, so the conversion loses nothing that the
        // comparison needs.
        out->push_back(static_cast<double>(static_cast<const uint64_t*>(data)[i]));
        break;
      case TIFF_SLONG8:
        out->push_back(static_cast<double>(static_cast<const int64_t*>(data)[i]));
        break;
      case TIFF_FLOAT:
        out->push_back(static_cast<const float*>(data)[i]);
        break;
      case TIFF_DOUBLE:
        out->push_back(static_cast<const double*>(data)[i]);
        break;
      default:
        return false;
    }
  }
  return true;
}

// Conversion to unsigned keeps the two's complement bits, so the low bytes are the same number in
// a narrower signed type: Neg(-3) ends in FFFD, which is -3 as an SSHORT.
constexpr uint64_t Neg(int64_t v) { return static_cast<uint64_t>(v); }

// One entry to write and the outcome to expect. Exactly one of ints and reals is filled, and the
// test looks at ints first. A case with a failure text leaves want empty, since nothing is read
// back.
struct EntryCase {
  const char* name;
  uint16_t field;              // client field (and so the reader)
  uint16_t type;               // entry type
  std::vector<uint64_t> ints;  // integer values (RATIONALs as pairs)
  std::vector<double> reals;   // FLOAT/DOUBLE values, when ints is empty
  const char* failure;         // expected warning prefix, or nullptr
  std::vector<double> want;    // values read back on success
};

// Many cases come in pairs around a limit: LONG 65535 fits a SHORT field and 70000 does not. Two
// results are easy to break: a RATIONAL of 1/0 reads as 0, and a DOUBLE of 1e300 is refused for a
// scalar FLOAT field but clamped to FLT_MAX in a FLOAT array. Sizes matter as well: two SHORTs
// take 4 bytes and fit inside a classic entry, while three take 6 and go out of line there, yet
// still fit the 8 bytes of a BigTIFF entry.
const EntryCase kEntryCases[] = {
    // Scalars.
    {"ShortFromShort", kShort, TIFF_SHORT, {40000}, {}, nullptr, {40000}},
    {"ShortCountTwo",
     kShort,
     TIFF_SHORT,
     {1, 2},
     {},
     "Incorrect count for \"ShortField\"; tag ignored",
     {}},
    {"ShortFromLongTooBig",
     kShort,
     TIFF_LONG,
     {70000},
     {},
     "Incorrect value for \"ShortField\"; tag ignored",
     {}},
    {"ShortFromLongMax", kShort, TIFF_LONG, {65535}, {}, nullptr, {65535}},
    {"ShortFromSbyteNegative",
     kShort,
     TIFF_SBYTE,
     {Neg(-1)},
     {},
     "Incorrect value for \"ShortField\"; tag ignored",
     {}},
    {"ShortFromByte", kShort, TIFF_BYTE, {200}, {}, nullptr, {200}},
    {"ShortFromAscii",
     kShort,
     TIFF_ASCII,
     {65},
     {},
     "Incompatible type for \"ShortField\"; tag ignored",
     {}},
    {"ShortFromRational",
     kShort,
     TIFF_RATIONAL,
     {1, 2},
     {},
     "Incompatible type for \"ShortField\"; tag ignored",
     {}},
    {"ByteFromUndefined", kByte, TIFF_UNDEFINED, {250}, {}, nullptr, {250}},
    {"ByteFromAscii",
     kByte,
     TIFF_ASCII,
     {65},
     {},
     "Incompatible type for \"ByteField\"; tag ignored",
     {}},
    {"ByteFromSshort", kByte, TIFF_SSHORT, {255}, {}, nullptr, {255}},
    {"LongFromLong8TooBig",
     kLong,
     TIFF_LONG8,
     {uint64_t(1) << 32},
     {},
     "Incorrect value for \"LongField\"; tag ignored",
     {}},
    {"LongFromLong8Max", kLong, TIFF_LONG8, {0xFFFFFFFFu}, {}, nullptr, {4294967295.0}},
    {"LongFromSlongNegative",
     kLong,
     TIFF_SLONG,
     {Neg(-5)},
     {},
     "Incorrect value for \"LongField\"; tag ignored",
     {}},
    {"Long8FromLong", kLong8, TIFF_LONG, {123456789}, {}, nullptr, {123456789}},
    {"Long8FromSlong8Negative",
     kLong8,
     TIFF_SLONG8,
     {Neg(-1)},
     {},
     "Incorrect value for \"Long8Field\"; tag ignored",
     {}},
    {"FloatFromRationalOneOverZero", kFloat, TIFF_RATIONAL, {1, 0}, {}, nullptr, {0.0}},
    {"FloatFromSrational", kFloat, TIFF_SRATIONAL, {Neg(-3), 2}, {}, nullptr, {-1.5}},
    {"FloatFromHugeDouble",
     kFloat,
     TIFF_DOUBLE,
     {},
     {1e300},
     "Incorrect value for \"FloatField\"; tag ignored",
     {}},
    {"FloatFromDouble", kFloat, TIFF_DOUBLE, {}, {-2.5}, nullptr, {-2.5}},
    {"FloatFromSshort", kFloat, TIFF_SSHORT, {Neg(-7)}, {}, nullptr, {-7}},
    {"DoubleFromSrational", kDouble, TIFF_SRATIONAL, {Neg(-3), 2}, {}, nullptr, {-1.5}},
    {"DoubleFromRational", kDouble, TIFF_RATIONAL, {1, 3}, {}, nullptr, {1.0 / 3.0}},
    {"DoubleFromDouble", kDouble, TIFF_DOUBLE, {}, {1e300}, nullptr, {1e300}},
    {"DoubleFromFloat", kDouble, TIFF_FLOAT, {}, {0.25}, nullptr, {0.25}},
    {"Ifd8FromIfd", kIfd8, TIFF_IFD, {4096}, {}, nullptr, {4096}},
    {"Ifd8FromLong8",
     kIfd8,
     TIFF_LONG8,
     {uint64_t(1) << 40},
     {},
     nullptr,
     {double(uint64_t(1) << 40)}},
    {"Ifd8FromShort",
     kIfd8,
     TIFF_SHORT,
     {8},
     {},
     "Incompatible type for \"Ifd8Field\"; tag ignored",
     {}},
    {"SshortFromShortTooBig",
     kSshort,
     TIFF_SHORT,
     {40000},
     {},
     "Incorrect value for \"SshortField\"; tag ignored",
     {}},
    {"SshortFromSbyte", kSshort, TIFF_SBYTE, {Neg(-128)}, {}, nullptr, {-128}},
    // Arrays.
    {"ByteArrFromAscii", kByteArr, TIFF_ASCII, {'a', 'b', 0}, {}, nullptr, {'a', 'b', 0}},
    {"ByteArrFromUndefined",
     kByteArr,
     TIFF_UNDEFINED,
     {1, 2, 3, 4, 5},
     {},
     nullptr,
     {1, 2, 3, 4, 5}},
    {"ByteArrFromShortTooBig",
     kByteArr,
     TIFF_SHORT,
     {1, 256},
     {},
     "Incorrect value for \"ByteArr\"; tag ignored",
     {}},
    {"SbyteArrFromUndefinedAbove127",
     kSbyteArr,
     TIFF_UNDEFINED,
     {100, 200},
     {},
     "Incorrect value for \"SbyteArr\"; tag ignored",
     {}},
    {"SbyteArrFromUndefined", kSbyteArr, TIFF_UNDEFINED, {100, 127}, {}, nullptr, {100, 127}},
    {"SbyteArrFromAscii",
     kSbyteArr,
     TIFF_ASCII,
     {65, 0},
     {},
     "Incompatible type for \"SbyteArr\"; tag ignored",
     {}},
    {"SbyteArrFromByteAbove127",
     kSbyteArr,
     TIFF_BYTE,
     {128},
     {},
     "Incorrect value for \"SbyteArr\"; tag ignored",
     {}},
    {"ShortArrInline", kShortArr, TIFF_SHORT, {1, 65535}, {}, nullptr, {1, 65535}},
    {"ShortArrOutOfLine", kShortArr, TIFF_SHORT, {1, 2, 3}, {}, nullptr, {1, 2, 3}},
    {"ShortArrFromByte", kShortArr, TIFF_BYTE, {9, 8, 7, 6, 5}, {}, nullptr, {9, 8, 7, 6, 5}},
    {"ShortArrFromUndefined",
     kShortArr,
     TIFF_UNDEFINED,
     {1},
     {},
     "Incompatible type for \"ShortArr\"; tag ignored",
     {}},
    {"SshortArrFromSbyte", kSshortArr, TIFF_SBYTE, {Neg(-1), 5}, {}, nullptr, {-1, 5}},
    {"SshortArrFromSlongTooSmall",
     kSshortArr,
     TIFF_SLONG,
     {Neg(-32769)},
     {},
     "Incorrect value for \"SshortArr\"; tag ignored",
     {}},
    {"LongArrInline", kLongArr, TIFF_LONG, {7}, {}, nullptr, {7}},
    {"LongArrTwo", kLongArr, TIFF_LONG, {7, 0xFFFFFFFFu}, {}, nullptr, {7, 4294967295.0}},
    {"LongArrFromSshortNegative",
     kLongArr,
     TIFF_SSHORT,
     {3, Neg(-3)},
     {},
     "Incorrect value for \"LongArr\"; tag ignored",
     {}},
    {"SlongArrFromLongTooBig",
     kSlongArr,
     TIFF_LONG,
     {0x80000000u},
     {},
     "Incorrect value for \"SlongArr\"; tag ignored",
     {}},
    {"SlongArrFromSlong",
     kSlongArr,
     TIFF_SLONG,
     {Neg(-2147483647 - 1), 5},
     {},
     nullptr,
     {-2147483648.0, 5}},
    {"Long8ArrFromShort", kLong8Arr, TIFF_SHORT, {1, 2, 3}, {}, nullptr, {1, 2, 3}},
    {"Long8ArrFromSlong8Negative",
     kLong8Arr,
     TIFF_SLONG8,
     {Neg(-1)},
     {},
     "Incorrect value for \"Long8Arr\"; tag ignored",
     {}},
    {"Slong8ArrFromLong8TooBig",
     kSlong8Arr,
     TIFF_LONG8,
     {uint64_t(1) << 63},
     {},
     "Incorrect value for \"Slong8Arr\"; tag ignored",
     {}},
    {"Slong8ArrFromSbyte", kSlong8Arr, TIFF_SBYTE, {Neg(-100)}, {}, nullptr, {-100}},
    {"FloatArrFromSbyte", kFloatArr, TIFF_SBYTE, {Neg(-1)}, {}, nullptr, {-1.0}},
    {"FloatArrFromHugeDoubles",
     kFloatArr,
     TIFF_DOUBLE,
     {},
     {1e300, -1e300, 0.0, -2.5},
     nullptr,
     {FLT_MAX, -FLT_MAX, 0.0, -2.5}},
    {"FloatArrFromRationals", kFloatArr, TIFF_RATIONAL, {1, 0, 3, 2}, {}, nullptr, {0.0, 1.5}},
    {"FloatArrFromSrational", kFloatArr, TIFF_SRATIONAL, {Neg(-3), 2}, {}, nullptr, {-1.5}},
    {"FloatArrFromIfd",
     kFloatArr,
     TIFF_IFD,
     {8},
     {},
     "Incompatible type for \"FloatArr\"; tag ignored",
     {}},
    {"DoubleArrFromFloat", kDoubleArr, TIFF_FLOAT, {}, {0.5, -8}, nullptr, {0.5, -8}},
    {"DoubleArrFromLong8",
     kDoubleArr,
     TIFF_LONG8,
     {uint64_t(1) << 53},
     {},
     nullptr,
     {9007199254740992.0}},
    {"DoubleArrFromRational", kDoubleArr, TIFF_RATIONAL, {1, 3}, {}, nullptr, {1.0 / 3.0}},
    {"Ifd8ArrFromLong", kIfd8Arr, TIFF_LONG, {16, 32}, {}, nullptr, {16, 32}},
    {"Ifd8ArrFromSlong",
     kIfd8Arr,
     TIFF_SLONG,
     {16},
     {},
     "Incompatible type for \"Ifd8Arr\"; tag ignored",
     {}},
};

struct Flavour {
  unsigned flags;
  const char* mode;
  const char* label;
};
// Four file layouts, each opened twice. The letter m in the mode turns memory mapping off, so the
// same bytes also pass through the stream's read procedure.
const Flavour kFlavours[] = {
    {TiffBuilder::kClassic, "r", "classic II mapped"},
    {TiffBuilder::kClassic, "rm", "classic II read"},
    {TiffBuilder::kBigEndian, "r", "classic MM mapped"},
    {TiffBuilder::kBigEndian, "rm", "classic MM read"},
    {TiffBuilder::kBigTiff, "r", "BigTIFF II mapped"},
    {TiffBuilder::kBigTiff, "rm", "BigTIFF II read"},
    {TiffBuilder::kBigTiff | TiffBuilder::kBigEndian, "r", "BigTIFF MM mapped"},
    {TiffBuilder::kBigTiff | TiffBuilder::kBigEndian, "rm", "BigTIFF MM read"},
};

class EntryDecoding : public ClientFields, public ::testing::WithParamInterface<EntryCase> {};

// Builds a small valid image with the one extra entry, opens it and checks the diagnostics and the
// value. The loop over flavours sits inside the test, so one case covers all eight combinations.
TEST_P(EntryDecoding, DecodesOrReportsInEveryFlavour) {
  const EntryCase& c = GetParam();
  for (const Flavour& f : kFlavours) {
    SCOPED_TRACE(f.label);
    // Diagnostics pile up across opens, and the checks below compare the whole list, so each
    // flavour has to start from an empty one.
    ClearDiagnostics();
    TiffBuilder b(f.flags);
    auto& d = b.AddStripImage(4, 2);
    // The real values are spelled out per length, so a list in the table must have one, two or
    // four elements; a list of three would reach the last branch and write just its first value.
    if (!c.ints.empty()) {
      d.Add(c.field, c.type, c.ints);
    } else if (c.reals.size() == 4) {
      d.AddReal(c.field, c.type, {c.reals[0], c.reals[1], c.reals[2], c.reals[3]});
    } else if (c.reals.size() == 2) {
      d.AddReal(c.field, c.type, {c.reals[0], c.reals[1]});
    } else {
      d.AddReal(c.field, c.type, {c.reals[0]});
    }
    MemStream s(b.Build());
    TiffPtr tif(s.Open(f.mode));
    ASSERT_NE(tif, nullptr);
    // This holds for the failing cases too: an entry that cannot be decoded costs a warning and
    // its own tag, while the directory still opens.
    EXPECT_EQ(errors(), Diags{});
    std::vector<double> got;
    if (c.failure == nullptr) {
      EXPECT_EQ(warnings(), Diags{});
      ASSERT_TRUE(ReadBack(tif.get(), c.field, &got));
      ASSERT_EQ(got.size(), c.want.size());
      for (size_t i = 0; i < got.size(); i++) {
        // Ordinary values get a relative tolerance of 1e-7, which covers rounding to float, and a
        // wanted 0 gets tolerance 0 and so must match exactly. FLT_MAX and 1e300 are compared for
        // equality, because 1e-7 of FLT_MAX is about 3.4e31 and would let a wrong clamp pass.
        if (std::fabs(c.want[i]) < 1e30)
          EXPECT_NEAR(got[i], c.want[i], 1e-7 * std::fabs(c.want[i])) << i;
        else
          EXPECT_EQ(got[i], c.want[i]) << i;
      }
    } else {
      // The whole list is compared, so a second warning for the same entry would fail the case as
      // well.
      EXPECT_EQ(warnings(), Diags({{"TIFFFetchNormalTag", c.failure}}));
      EXPECT_FALSE(ReadBack(tif.get(), c.field, &got));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, EntryDecoding, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           // The case name becomes part of the test name, so names in the table
                           // must be unique and made of letters and digits.
                           return std::string(info.param.name);
                         });

// A value whose bytes lie past the end of the file fails that value only.
TEST_F(ClientFields, OutOfLineValuePastEndOfFileDropsTheTag) {
  for (const char* mode : {"r", "rm"}) {
    SCOPED_TRACE(mode);
    ClearDiagnostics();
    TiffBuilder b;
    // Four LONGs need 16 bytes, more than the 4 a classic entry can hold, so the last argument is
    // taken as a file offset. It lies close to 2 GiB, far beyond this small file.
    b.AddStripImage(4, 2).Raw(kLongArr, TIFF_LONG, 4, 0x7FFFFFF0u);
    MemStream s(b.Build());
    TiffPtr tif(s.Open(mode));
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(
        warnings(),
        Diags({{"TIFFFetchNormalTag", "IO error during reading of \"LongArr\"; tag ignored"}}));
    std::vector<double> got;
    EXPECT_FALSE(ReadBack(tif.get(), kLongArr, &got));
  }
}

// A forged count that the file cannot hold is read in growing chunks and fails on the
// short read, after buffers of 1 MiB and 11 MiB rather than one of 20 MB.
TEST_F(ClientFields, HugeCountInShortFileFailsWithIoError) {
  for (const char* mode : {"r", "rm"}) {
    SCOPED_TRACE(mode);
    ClearDiagnostics();
    TiffBuilder b;
    auto& d = b.AddStripImage(4, 2);
    const uint64_t data = b.AddData(std::vector<uint8_t>(3 * 1024 * 1024, 7));
    // The entry claims 20,000,000 bytes where the block behind it has 3,145,728, so the first 1
    // MiB chunk succeeds and the next one comes up short.
    d.Raw(kByteArr, TIFF_BYTE, 20 * 1000 * 1000, data);
    MemStream s(b.Build());
    TiffPtr tif(s.Open(mode));
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(
        warnings(),
        Diags({{"TIFFFetchNormalTag", "IO error during reading of \"ByteArr\"; tag ignored"}}));
    // The limit applies to the mode that goes through the read procedure. The file is slightly
    // over 3 MiB, so a reader that fetched the data again from its start for each larger buffer
    // would pass 5 MiB and fail here.
    if (std::string(mode) == "rm") {
      EXPECT_LT(s.bytes_read, 5u * 1024 * 1024);
    }
  }
}

// Neither the raw data nor its conversion may exceed 2^31 - 1 bytes.
TEST_F(ClientFields, SizeSanityLimitOnSourceAndTarget) {
  TiffBuilder b;
  auto& d = b.AddStripImage(4, 2);
  d.Raw(kLongArr, TIFF_LONG, 600000000, 8);    // 2.4 GB of LONG values
  d.Raw(kShortArr, TIFF_SHORT, 600000000, 8);  // 1.2 GB of SHORT values: within the limit
  MemStream s(b.Build());
  TiffPtr tif(s.Open("rm"));
  ASSERT_NE(tif, nullptr);
  // The warnings follow ascending tags, 65112 before 65114, and not the order of the Raw calls.
  // The SHORT array passes the size check and then fails because the file is too short, while the
  // LONG array is refused for its size alone.
  EXPECT_EQ(warnings(),
            Diags({{"TIFFFetchNormalTag", "IO error during reading of \"ShortArr\"; tag ignored"},
                   {"TIFFFetchNormalTag",
                    "Sanity check on size of \"LongArr\" value failed; tag ignored"}}));
}

}  // namespace
