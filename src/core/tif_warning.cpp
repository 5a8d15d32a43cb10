/* Warning reporting: dispatch to the plain and the extended warning handler. */
#include "tiffiop.h"

TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler) {
  return __atomic_exchange_n(&_TIFFwarningHandler, handler, __ATOMIC_ACQ_REL);
}

TIFFErrorHandlerExt TIFFSetWarningHandlerExt(TIFFErrorHandlerExt handler) {
  return __atomic_exchange_n(&_TIFFwarningHandlerExt, handler, __ATOMIC_ACQ_REL);
}

/* Each handler gets a fresh argument list, so both may consume every argument. The slots are
 * read once per message with atomic loads: another thread may replace a handler at any time,
 * and the message then goes to the old or the new one, never to a slot cleared in between. */
void TIFFWarning(const char* module, const char* fmt, ...) {
  if (_TIFFDropHeldDiagnostic()) return;
  va_list ap;
  const TIFFErrorHandler handler = __atomic_load_n(&_TIFFwarningHandler, __ATOMIC_ACQUIRE);
  const TIFFErrorHandlerExt handler_ext =
      __atomic_load_n(&_TIFFwarningHandlerExt, __ATOMIC_ACQUIRE);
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

void TIFFWarningExt(thandle_t fd, const char* module, const char* fmt, ...) {
  if (_TIFFDropHeldDiagnostic()) return;
  va_list ap;
  const TIFFErrorHandler handler = __atomic_load_n(&_TIFFwarningHandler, __ATOMIC_ACQUIRE);
  const TIFFErrorHandlerExt handler_ext =
      __atomic_load_n(&_TIFFwarningHandlerExt, __ATOMIC_ACQUIRE);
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
