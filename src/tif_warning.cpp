/* Warning reporting: dispatch to the plain and the extended warning handler. */
#include "tiffiop.h"

TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler) {
  TIFFErrorHandler prev = _TIFFwarningHandler;
  _TIFFwarningHandler = handler;
  return prev;
}

TIFFErrorHandlerExt TIFFSetWarningHandlerExt(TIFFErrorHandlerExt handler) {
  TIFFErrorHandlerExt prev = _TIFFwarningHandlerExt;
  _TIFFwarningHandlerExt = handler;
  return prev;
}

/* Each handler gets a fresh argument list, so both may consume every argument. */
void TIFFWarning(const char* module, const char* fmt, ...) {
  va_list ap;
  if (_TIFFwarningHandler) {
    va_start(ap, fmt);
    (*_TIFFwarningHandler)(module, fmt, ap);
    va_end(ap);
  }
  if (_TIFFwarningHandlerExt) {
    va_start(ap, fmt);
    (*_TIFFwarningHandlerExt)(NULL, module, fmt, ap);
    va_end(ap);
  }
}

void TIFFWarningExt(thandle_t fd, const char* module, const char* fmt, ...) {
  va_list ap;
  if (_TIFFwarningHandler) {
    va_start(ap, fmt);
    (*_TIFFwarningHandler)(module, fmt, ap);
    va_end(ap);
  }
  if (_TIFFwarningHandlerExt) {
    va_start(ap, fmt);
    (*_TIFFwarningHandlerExt)(fd, module, fmt, ap);
    va_end(ap);
  }
}
