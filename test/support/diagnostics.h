// Capturing diagnostics handlers for tests.
//
// DiagnosticsCapture (RAII) saves the four handler slots, clears the two plain slots (so
// the default handlers print nothing) and installs extended handlers that record every
// error and warning: module, formatted message (vsnprintf of fmt and its arguments) and
// the client handle. The destructor restores the saved slots. Captures nest: the
// innermost one receives the reports.
//
// DiagnosticsTest is a gtest fixture holding one capture for the whole test:
//
//   class MyTest : public varnex_test::DiagnosticsTest {};
//   TEST_F(MyTest, ReportsBadMode) {
//     EXPECT_EQ(TIFFClientOpen(...), nullptr);
//     EXPECT_EQ(errors(), Diags({{"TIFFClientOpen", "\"x\": Bad mode"}}));
//     EXPECT_TRUE(warnings().empty());
//   }
//
// A Diagnostic compares equal on module and message only (a NULL module is recorded as
// module_null with an empty module); check `fd` explicitly where it matters. gtest prints
// them as {module: message}.
#ifndef VARNEX_TEST_SUPPORT_DIAGNOSTICS_H
#define VARNEX_TEST_SUPPORT_DIAGNOSTICS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tiffio.h"

namespace varnex_test {

struct Diagnostic {
  std::string module;
  std::string message;
  thandle_t fd = nullptr;
  bool module_null = false;

  Diagnostic() = default;
  Diagnostic(std::string m, std::string msg) : module(std::move(m)), message(std::move(msg)) {}
  bool operator==(const Diagnostic& o) const {
    return module == o.module && message == o.message && module_null == o.module_null;
  }
  bool operator!=(const Diagnostic& o) const { return !(*this == o); }
};
using Diags = std::vector<Diagnostic>;

void PrintTo(const Diagnostic& d, std::ostream* os);

class DiagnosticsCapture {
 public:
  DiagnosticsCapture();
  ~DiagnosticsCapture();
  DiagnosticsCapture(const DiagnosticsCapture&) = delete;
  DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;

  const Diags& errors() const { return errors_; }
  const Diags& warnings() const { return warnings_; }
  void Clear() {
    errors_.clear();
    warnings_.clear();
  }

 private:
  static void OnError(thandle_t fd, const char* module, const char* fmt, va_list ap);
  static void OnWarning(thandle_t fd, const char* module, const char* fmt, va_list ap);
  static void Record(Diags* into, thandle_t fd, const char* module, const char* fmt, va_list ap);

  Diags errors_;
  Diags warnings_;
  DiagnosticsCapture* outer_;
  TIFFErrorHandler saved_error_;
  TIFFErrorHandlerExt saved_error_ext_;
  TIFFErrorHandler saved_warning_;
  TIFFErrorHandlerExt saved_warning_ext_;
};

class DiagnosticsTest : public ::testing::Test {
 protected:
  const Diags& errors() const { return capture_.errors(); }
  const Diags& warnings() const { return capture_.warnings(); }
  void ClearDiagnostics() { capture_.Clear(); }

 private:
  DiagnosticsCapture capture_;
};

}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_DIAGNOSTICS_H
