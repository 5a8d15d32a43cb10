// Checked arithmetic and allocation, the float conversions and the checked seek.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

// Calls the library's internal helpers directly and checks both the value returned and the
// diagnostics left behind. AuxTest supplies an open handle over an in-memory image, so a test can
// also check that a report carries the client handle. Diagnostics accumulate within a test, which
// is why ClearDiagnostics stands between a failing call and the next expectation. The float
// conversions need no handle and run as plain tests.
constexpr tmsize_t kSMax = std::numeric_limits<tmsize_t>::max();
constexpr uint64 kU64Max = std::numeric_limits<uint64>::max();

// A real handle over a header-only open, named "aux.tif".
class AuxTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    tif_.reset(stream_.Open("rh", "aux.tif"));
    // A fatal failure in SetUp keeps the test body from running with a null handle.
    ASSERT_NE(tif_, nullptr);
  }
  TIFF* tif() { return tif_.get(); }
  thandle_t fd() { return stream_.handle(); }

  // Members are destroyed in reverse order, so the stream must be declared before tif_ to outlive
  // the handle that uses it.
  MemStream stream_{TiffBuilder::SmallStripImage()};
  TiffPtr tif_;
};

struct MulCase {
  const char* name;
  // The operands are held as uint64 so that one struct serves all three widths; each test casts
  // them to the type it needs.
  uint64 a, b, want;
  bool reports;
};

class Multiply32 : public AuxTest, public ::testing::WithParamInterface<MulCase> {};
class Multiply64 : public AuxTest, public ::testing::WithParamInterface<MulCase> {};
class MultiplySSize : public AuxTest, public ::testing::WithParamInterface<MulCase> {};

TEST_P(Multiply32, ProductOrReportedOverflow) {
  const MulCase& c = GetParam();
  EXPECT_EQ(_TIFFMultiply32(tif(), static_cast<uint32>(c.a), static_cast<uint32>(c.b), "x"),
            c.want);
  // The place name appears twice in a report, as the module and at the end of the message.
  EXPECT_EQ(errors(), c.reports ? Diags({{"x", "Integer overflow in x"}}) : Diags());
  if (c.reports) {
    EXPECT_EQ(errors()[0].fd, fd());
  }
}

// 65535 * 65537 is 2^32 - 1, the largest product that fits. Both overflow cases give 2^32, one too
// many, and return 0 with a report. A zero operand also returns 0 but reports nothing, so the
// result alone does not tell a caller that the product overflowed.
INSTANTIATE_TEST_SUITE_P(Cases, Multiply32,
                         ::testing::Values(MulCase{"Largest", 65535, 65537, 4294967295u, false},
                                           MulCase{"Overflow", 65536, 65536, 0, true},
                                           MulCase{"OverflowByOne", 2147483648u, 2, 0, true},
                                           MulCase{"MaxTimesOne", 4294967295u, 1, 4294967295u,
                                                   false},
                                           MulCase{"ZeroIsSilent", 0, 5, 0, false},
                                           MulCase{"ZeroSecondIsSilent", 4294967295u, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Multiply64, ProductOrReportedOverflow) {
  const MulCase& c = GetParam();
  EXPECT_EQ(_TIFFMultiply64(tif(), c.a, c.b, "y"), c.want);
  EXPECT_EQ(errors(), c.reports ? Diags({{"y", "Integer overflow in y"}}) : Diags());
}

// The same limits at 64 bits: 4294967295 * 4294967297 is 2^64 - 1 and fits, while 2^32 * 2^32 and
// 2^63 * 2 both give 2^64. Wide needs more than 32 bits, so an intermediate cut to uint32 would
// show.
INSTANTIATE_TEST_SUITE_P(Cases, Multiply64,
                         ::testing::Values(MulCase{"Largest", 4294967295u, 4294967297u, kU64Max,
                                                   false},
                                           MulCase{"Overflow", 4294967296u, 4294967296u, 0, true},
                                           MulCase{"HighBitTimesTwo", uint64{1} << 63, 2, 0, true},
                                           MulCase{"Wide", 3000000000u, 5, 15000000000u, false},
                                           MulCase{"ZeroIsSilent", 0, kU64Max, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MultiplySSize, ProductOrReport) {
  const MulCase& c = GetParam();
  // The cast turns the stored uint64 pattern of -1 back into a negative size.
  const tmsize_t a = static_cast<tmsize_t>(c.a), b = static_cast<tmsize_t>(c.b);
  EXPECT_EQ(_TIFFMultiplySSize(tif(), a, b, "z"), static_cast<tmsize_t>(c.want));
  if (!c.reports) {
    EXPECT_TRUE(errors().empty());
  } else if (a <= 0 || b <= 0) {
    // Unlike the unsigned versions, a zero or negative operand is an error here, with a message
    // distinct from that of an overflow.
    EXPECT_EQ(errors(), Diags({{"z", "Invalid argument to _TIFFMultiplySSize() in z"}}));
  } else {
    EXPECT_EQ(errors(), Diags({{"z", "Integer overflow in z"}}));
  }
  // Without a place name (or a handle) the same checks are silent.
  ClearDiagnostics();
  EXPECT_EQ(_TIFFMultiplySSize(tif(), a, b, nullptr), static_cast<tmsize_t>(c.want));
  EXPECT_EQ(_TIFFMultiplySSize(nullptr, a, b, "z"), static_cast<tmsize_t>(c.want));
  EXPECT_TRUE(errors().empty());
}

// 3037000499 squared is 9223372030926249001, just under the signed maximum of 9223372036854775807.
// One more on each side gives 9223372037000250000, which no longer fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiplySSize,
    ::testing::Values(MulCase{"Product", 1000, 1000, 1000000, false},
                      MulCase{"Largest", static_cast<uint64>(kSMax), 1, static_cast<uint64>(kSMax),
                              false},
                      MulCase{"JustFits", 3037000499u, 3037000499u, 9223372030926249001u, false},
                      MulCase{"Overflow", 3037000500u, 3037000500u, 0, true},
                      MulCase{"ZeroIsInvalid", 0, 5, 0, true},
                      MulCase{"NegativeIsInvalid", 5, static_cast<uint64>(-1), 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuxTest, CastToSignedSize) {
  EXPECT_EQ(_TIFFCastUInt64ToSSize(tif(), 12345, "m"), 12345);
  // The signed maximum is the last value that converts; 2^63, one above it, returns 0 and is
  // reported.
  EXPECT_EQ(_TIFFCastUInt64ToSSize(tif(), static_cast<uint64>(kSMax), "m"), kSMax);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(_TIFFCastUInt64ToSSize(tif(), uint64{1} << 63, "m"), 0);
  EXPECT_EQ(errors(), Diags({{"m", "Integer overflow"}}));
  ClearDiagnostics();
  // A null module or a null handle silences the report but does not change the 0 returned.
  EXPECT_EQ(_TIFFCastUInt64ToSSize(tif(), kU64Max, nullptr), 0);
  EXPECT_EQ(_TIFFCastUInt64ToSSize(nullptr, kU64Max, "m"), 0);
  EXPECT_TRUE(errors().empty());
}

TEST_F(AuxTest, CheckedAllocation) {
  auto* p = static_cast<uint32*>(_TIFFCheckMalloc(tif(), 4, 4, "four"));
  ASSERT_NE(p, nullptr);
  // Index 3 is the last of the four elements, so finding the 7 after growing to eight shows that
  // the old contents were carried over.
  p[3] = 7;
  p = static_cast<uint32*>(_TIFFCheckRealloc(tif(), p, 8, 4, "eight"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[3], 7u);
  EXPECT_TRUE(errors().empty());
  _TIFFfree(p);
}

struct AllocCase {
  const char* name;
  tmsize_t nmemb, elem;
  // The complete expected text, including the count and element size as they were passed in.
  std::string message;
};

class CheckedAllocationFailure : public AuxTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(CheckedAllocationFailure, ReportsAndKeepsTheOldBlock) {
  const AllocCase& c = GetParam();
  EXPECT_EQ(_TIFFCheckMalloc(tif(), c.nmemb, c.elem, "y"), nullptr);
  // The module is the name of the open file here, not the place name as in the multiplications;
  // "y" appears only in the message.
  EXPECT_EQ(errors(), Diags({{"aux.tif", c.message}}));
  EXPECT_EQ(errors()[0].fd, fd());
  ClearDiagnostics();
  auto* old = static_cast<uint8*>(_TIFFmalloc(8));
  memset(old, 0x5A, 8);
  // A failed realloc returns null without releasing the old block. The caller still owns it, so
  // the bytes can be checked and must then be freed.
  EXPECT_EQ(_TIFFCheckRealloc(tif(), old, c.nmemb, c.elem, "y"), nullptr);
  EXPECT_EQ(errors(), Diags({{"aux.tif", c.message}}));
  for (int i = 0; i < 8; i++) EXPECT_EQ(old[i], 0x5A);  // still ours, unchanged
  _TIFFfree(old);
}

// All four causes share one message format. Overflow fails because kSMax * 2 does not fit in a
// signed size; Exhausted has a valid product of 2^62 - 1 bytes, which the allocator itself has to
// refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckedAllocationFailure,
    ::testing::Values(
        AllocCase{"ZeroCount", 0, 8,
                  "Failed to allocate memory for y (0 elements of 8 bytes each)"},
        AllocCase{"NegativeSize", 4, -1,
                  "Failed to allocate memory for y (4 elements of -1 bytes each)"},
        AllocCase{"Overflow", kSMax, 2,
                  "Failed to allocate memory for y (9223372036854775807 elements of 2 bytes each)"},
        AllocCase{
            "Exhausted", kSMax / 2, 1,
            "Failed to allocate memory for y (4611686018427387903 elements of 1 bytes each)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloatConversion, UnsignedToFloatingIsTheNearestValue) {
  EXPECT_EQ(_TIFFUInt64ToDouble(0), 0.0);
  EXPECT_EQ(_TIFFUInt64ToDouble(12345), 12345.0);
  // 2^64 - 1 has no exact double, and the nearest one is 2^64.
  EXPECT_EQ(_TIFFUInt64ToDouble(kU64Max), 18446744073709551616.0);
  EXPECT_EQ(_TIFFUInt64ToDouble(uint64{1} << 63), 9223372036854775808.0);
  // Just above 2^63: the nearest double, not a negative number.
  EXPECT_EQ(_TIFFUInt64ToDouble((uint64{1} << 63) + 2048), 9223372036854777856.0);
  EXPECT_EQ(_TIFFUInt64ToFloat(kU64Max), 18446744073709551616.0f);
  // 16777217 is 2^24 + 1, halfway between two floats; the tie goes to the even one, 16777216.
  EXPECT_EQ(_TIFFUInt64ToFloat(16777217), 16777216.0f);
  // 3 * 2^62 has the top bit set yet is exact as a float, so a conversion through a signed type
  // would show as a negative result.
  EXPECT_EQ(_TIFFUInt64ToFloat(uint64{3} << 62), 13835058055282163712.0f);
}

TEST(FloatConversion, ClampDoubleToFloat) {
  EXPECT_EQ(_TIFFClampDoubleToFloat(1e300), FLT_MAX);
  EXPECT_EQ(_TIFFClampDoubleToFloat(-1e300), -FLT_MAX);
  EXPECT_EQ(_TIFFClampDoubleToFloat(HUGE_VAL), FLT_MAX);
  // This is FLT_MAX written as a double, the boundary itself, and it must come through unchanged.
  EXPECT_EQ(_TIFFClampDoubleToFloat(3.4028234663852886e38), FLT_MAX);
  EXPECT_EQ(_TIFFClampDoubleToFloat(0.5), 0.5f);
  EXPECT_EQ(_TIFFClampDoubleToFloat(-2.25), -2.25f);
  // NaN is not clamped to either limit.
  EXPECT_TRUE(std::isnan(_TIFFClampDoubleToFloat(std::nan(""))));
}

TEST_F(AuxTest, SeekOKChecksWhereTheSeekLanded) {
  // Counting from here leaves out the seeks made while opening the file.
  const int before = stream_.seek_calls;
  EXPECT_EQ(_TIFFSeekOK(tif(), 20), 1);
  EXPECT_EQ(stream_.position(), 20u);
  EXPECT_EQ(_TIFFSeekOK(tif(), 1000000), 1);  // the stream may seek past its end
  EXPECT_EQ(stream_.seek_calls, before + 2);
  // Offsets beyond the signed range never reach the client.
  EXPECT_EQ(_TIFFSeekOK(tif(), uint64{1} << 63), 0);
  EXPECT_EQ(_TIFFSeekOK(tif(), kU64Max), 0);
  // The count has not moved since the two accepted seeks, which proves that both offsets were
  // rejected before the seek procedure was called.
  EXPECT_EQ(stream_.seek_calls, before + 2);
  stream_.FailSeekOnCall(stream_.seek_calls + 1);
  EXPECT_EQ(_TIFFSeekOK(tif(), 8), 0);
  // A seek that lands elsewhere is a failure too.
  tif()->tif_seekproc = [](thandle_t, toff_t off, int) -> toff_t { return off + 1; };
  EXPECT_EQ(_TIFFSeekOK(tif(), 8), 0);
  // The real procedure is put back before the handle is closed.
  tif()->tif_seekproc = MemStream::SeekProc;
  // None of the failed seeks reported anything; a message is left to the caller.
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace varnex_test
