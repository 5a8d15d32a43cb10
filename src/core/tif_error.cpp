/* Error reporting: dispatch to the plain and the extended error handler. */
#include "tiffiop.h"

namespace {

/* Diagnostics held back on this thread (see _TIFFHoldDiagnostics): the nesting depth and
 * the messages dropped since the outermost hold began. */
struct HeldDiagnostics {
  int depth;
  unsigned long dropped;
};
thread_local HeldDiagnostics held = {0, 0};

}  // namespace

void _TIFFHoldDiagnostics(void) {
  if (held.depth++ == 0) held.dropped = 0;
}

unsigned long _TIFFReleaseDiagnostics(void) {
  if (held.depth > 0) held.depth--;
  return held.dropped;
}

int _TIFFDropHeldDiagnostic(void) {
  if (held.depth == 0) return 0;
  held.dropped++;
  return 1;
}

TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler) {
  return __atomic_exchange_n(&_TIFFerrorHandler, handler, __ATOMIC_ACQ_REL);
}

TIFFErrorHandlerExt TIFFSetErrorHandlerExt(TIFFErrorHandlerExt handler) {
  return __atomic_exchange_n(&_TIFFerrorHandlerExt, handler, __ATOMIC_ACQ_REL);
}

/* Each handler gets a fresh argument list, so both may consume every argument. The slots are
 * read once per message with atomic loads: another thread may replace a handler at any time,
 * and the message then goes to the old or the new one, never to a slot cleared in between. */
void TIFFError(const char* module, const char* fmt, ...) {
  if (_TIFFDropHeldDiagnostic()) return;
  va_list ap;
  const TIFFErrorHandler handler = __atomic_load_n(&_TIFFerrorHandler, __ATOMIC_ACQUIRE);
  const TIFFErrorHandlerExt handler_ext = __atomic_load_n(&_TIFFerrorHandlerExt, __ATOMIC_ACQUIRE);
  if (handler) {
    va_start(ap, fmt);
    (*handler)(module, fmt, ap);
    va_end(ap);
  }
  if (handler_ext) {
    va_start(ap, fmt);
    (*handler_ext)(NULL, module, fmt, ap);
    va_end(ap);
  }
}

void TIFFErrorExt(thandle_t fd, const char* module, const char* fmt, ...) {
  if (_TIFFDropHeldDiagnostic()) return;
  va_list ap;
  const TIFFErrorHandler handler = __atomic_load_n(&_TIFFerrorHandler, __ATOMIC_ACQUIRE);
  const TIFFErrorHandlerExt handler_ext = __atomic_load_n(&_TIFFerrorHandlerExt, __ATOMIC_ACQUIRE);
  if (handler) {
    va_start(ap, fmt);
    (*handler)(module, fmt, ap);
    va_end(ap);
  }
  if (handler_ext) {
    va_start(ap, fmt);
    (*handler_ext)(fd, module, fmt, ap);
    va_end(ap);
  }
}
