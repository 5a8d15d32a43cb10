// Diagnostics: the handler slots, dispatch to the plain and extended handlers, and the
// default handlers' output. Covers tif_error.cpp, tif_warning.cpp and the default
// handlers in tif_unix.cpp.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

// Saves and restores the four slots around each test.
class HandlerSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    e_ = _TIFFerrorHandler;
    ee_ = _TIFFerrorHandlerExt;
    w_ = _TIFFwarningHandler;
    we_ = _TIFFwarningHandlerExt;
    // The list is static and outlives each test object, so it would otherwise still hold the
    // previous test's calls.
    calls.clear();
  }
  // TearDown runs even after a fatal assertion, so a failed test does not leave its handlers
  // behind for the test that expects the initial slots.
  void TearDown() override {
    _TIFFerrorHandler = e_;
    _TIFFerrorHandlerExt = ee_;
    _TIFFwarningHandler = w_;
    _TIFFwarningHandlerExt = we_;
  }

  static std::string Format(const char* fmt, va_list ap) {
    // Longer messages are cut to 255 characters by vsnprintf, so expected texts must stay below
    // that.
    char buf[256];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
  }
  // The slots hold bare function pointers with no object attached, so the handlers are static and
  // record into a static list. A null module is spelled out, because building a string from it
  // would be undefined.
  static void Plain(const char* module, const char* fmt, va_list ap) {
    calls.push_back(std::string("plain ") + (module ? module : "(null)") + " " + Format(fmt, ap));
  }
  static void Ext(thandle_t fd, const char* module, const char* fmt, va_list ap) {
    // Only the presence of a handle is recorded, since its address differs from run to run.
    calls.push_back(std::string("ext ") + (fd ? "fd" : "nofd") + " " +
                    (module ? module : "(null)") + " " + Format(fmt, ap));
  }
  static std::vector<std::string> calls;

 private:
  TIFFErrorHandler e_, w_;
  TIFFErrorHandlerExt ee_, we_;
};
std::vector<std::string> HandlerSlots::calls;

// Errors and warnings dispatch alike; each case drives one kind.
struct Kind {
  const char* name;
  TIFFErrorHandler (*set)(TIFFErrorHandler);
  TIFFErrorHandlerExt (*set_ext)(TIFFErrorHandlerExt);
  // The slot pointers give access to the library's global variables, so a test can check or assign
  // them without going through the setters.
  TIFFErrorHandler* slot;
  TIFFErrorHandlerExt* slot_ext;
  void (*report)(const char*, const char*, ...);
  void (*report_ext)(thandle_t, const char*, const char*, ...);
};

class Dispatch : public HandlerSlots, public ::testing::WithParamInterface<Kind> {};

TEST_P(Dispatch, PlainHandlerFirstThenExtendedEachWithAllArguments) {
  const Kind& k = GetParam();
  k.set(Plain);
  k.set_ext(Ext);
  int x = 0;
  // The address of x is only a non-null handle. Both handlers must format the same arguments,
  // which would break if the second were given a va_list already consumed by the first.
  k.report_ext(&x, "Mod", "%s=%d", "a", 1);
  // The plain call has no handle to pass on, so the extended handler sees null.
  k.report("Mod", "%s=%d", "b", 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"plain Mod a=1", "ext fd Mod a=1", "plain Mod b=2",
                                             "ext nofd Mod b=2"}));
}

TEST_P(Dispatch, NullSlotsAreSkipped) {
  const Kind& k = GetParam();
  k.set(nullptr);
  k.set_ext(Ext);
  int x = 0;
  k.report_ext(&x, nullptr, "m");
  k.set_ext(nullptr);
  // With both slots empty the next two reports go nowhere, which leaves the single entry from the
  // first call.
  k.report_ext(&x, "silent", "m");
  k.report("silent", "m");
  EXPECT_EQ(calls, (std::vector<std::string>{"ext fd (null) m"}));
}

TEST_P(Dispatch, SettersReturnThePreviousHandler) {
  const Kind& k = GetParam();
  k.set(Plain);
  // Each setter returns what it replaced, so the first call yields Plain and the second the null
  // just stored.
  EXPECT_EQ(k.set(nullptr), &Plain);
  EXPECT_EQ(k.set(Plain), nullptr);
  EXPECT_EQ(*k.slot, &Plain);
  k.set_ext(Ext);
  EXPECT_EQ(k.set_ext(nullptr), &Ext);
  EXPECT_EQ(*k.slot_ext, nullptr);
  // The slots are plain data: assigning them directly works too.
  *k.slot_ext = Ext;
  k.report("M", "direct");
  EXPECT_EQ(calls, (std::vector<std::string>{"plain M direct", "ext nofd M direct"}));
}

// Held diagnostics (a decode tried ahead) are counted, not delivered, on the holding
// thread only; holds nest, and delivery resumes when the outermost ends.
TEST_P(Dispatch, HeldMessagesAreCountedNotDelivered) {
  const Kind& k = GetParam();
  k.set(Plain);
  k.set_ext(Ext);
  _TIFFHoldDiagnostics();
  k.report("Held", "one");
  _TIFFHoldDiagnostics();
  int x = 0;
  k.report_ext(&x, "Held", "two");
  // Both reports count, one from each hold, and each counts once although two handlers are
  // installed. The inner release returns 2 but does not reset the count, so "three" brings the
  // outer release to 3.
  EXPECT_EQ(_TIFFReleaseDiagnostics(), 2ul);
  k.report("Held", "three");
  std::thread other([&] { k.report("Other", "thread"); });
  // The join must come before calls is used again, since the list has no lock of its own.
  other.join();
  EXPECT_EQ(_TIFFReleaseDiagnostics(), 3ul);
  k.report("Free", "again");
  EXPECT_EQ(calls, (std::vector<std::string>{"plain Other thread", "ext nofd Other thread",
                                             "plain Free again", "ext nofd Free again"}));
  // A new hold counts afresh.
  _TIFFHoldDiagnostics();
  EXPECT_EQ(_TIFFReleaseDiagnostics(), 0ul);
}

// Errors and warnings share the same handler types, so one struct can describe both families.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Dispatch,
    ::testing::Values(Kind{"Error", TIFFSetErrorHandler, TIFFSetErrorHandlerExt, &_TIFFerrorHandler,
                           &_TIFFerrorHandlerExt, TIFFError, TIFFErrorExt},
                      Kind{"Warning", TIFFSetWarningHandler, TIFFSetWarningHandlerExt,
                           &_TIFFwarningHandler, &_TIFFwarningHandlerExt, TIFFWarning,
                           TIFFWarningExt}),
    [](const auto& info) { return std::string(info.param.name); });

// The initial slots: the default handlers, no extended ones.
TEST_F(HandlerSlots, DefaultHandlersWriteOneLineToStandardError) {
  // These checks rely on the other tests having restored the slots they changed.
  ASSERT_EQ(_TIFFerrorHandlerExt, nullptr);
  ASSERT_EQ(_TIFFwarningHandlerExt, nullptr);
  ASSERT_NE(_TIFFerrorHandler, nullptr);
  ASSERT_NE(_TIFFwarningHandler, nullptr);
  ::testing::internal::CaptureStderr();
  TIFFErrorExt(nullptr, nullptr, "x");
  TIFFErrorExt(nullptr, "TIFFOpen", "%s: Cannot open", "x.tif");
  TIFFError("M", "ends with a stop.");
  TIFFWarningExt(nullptr, "M", "m");
  TIFFWarning(nullptr, "%d%%", 50);
  // The default handlers add a full stop even if the message already ends with one, hence the
  // double stop in the third line. A null module drops the prefix and its colon, and warnings put
  // "Warning, " before the message.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "x.\n"
            "TIFFOpen: x.tif: Cannot open.\n"
            "M: ends with a stop..\n"
            "M: Warning, m.\n"
            "Warning, 50%.\n");
}

}  // namespace
}  // namespace varnex_test
