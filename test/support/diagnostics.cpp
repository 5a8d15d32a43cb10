/*
 * Routes libtiff's error and warning reports to the innermost live capture. Each capture keeps the
 * one it replaced and the four earlier handlers, so captures must be destroyed in reverse order of
 * construction. Both static handlers find their target through one shared pointer and leave
 * formatting and storage to Record.
 */
#include "diagnostics.h"

#include <cstdio>

namespace varnex_test {

namespace {
DiagnosticsCapture* g_active = nullptr;
}  // namespace

void PrintTo(const Diagnostic& d, std::ostream* os) {
  *os << "{" << (d.module_null ? "(null)" : d.module) << ": " << d.message << "}";
}

DiagnosticsCapture::DiagnosticsCapture()
    : outer_(g_active),
      saved_error_(TIFFSetErrorHandler(nullptr)),
      saved_error_ext_(TIFFSetErrorHandlerExt(OnError)),
      saved_warning_(TIFFSetWarningHandler(nullptr)),
      saved_warning_ext_(TIFFSetWarningHandlerExt(OnWarning)) {
  g_active = this;
}

DiagnosticsCapture::~DiagnosticsCapture() {
  TIFFSetErrorHandler(saved_error_);
  TIFFSetErrorHandlerExt(saved_error_ext_);
  TIFFSetWarningHandler(saved_warning_);
  TIFFSetWarningHandlerExt(saved_warning_ext_);
  g_active = outer_;
}

void DiagnosticsCapture::Record(Diags* into, thandle_t fd, const char* module, const char* fmt,
                                va_list ap) {
  // Holds 4095 characters and the terminator; vsnprintf cuts longer messages.
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
  Diagnostic d(module ? module : "", buf);
  d.fd = fd;
  // Keeps a null module distinct from an empty one, as both store "".
  d.module_null = module == nullptr;
  into->push_back(d);
}

void DiagnosticsCapture::OnError(thandle_t fd, const char* module, const char* fmt, va_list ap) {
  if (g_active) Record(&g_active->errors_, fd, module, fmt, ap);
}

void DiagnosticsCapture::OnWarning(thandle_t fd, const char* module, const char* fmt, va_list ap) {
  if (g_active) Record(&g_active->warnings_, fd, module, fmt, ap);
}

}  // namespace varnex_test
