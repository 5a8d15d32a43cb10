/* Error reporting: dispatch to the plain and the extended error handler. */
#include "tiffiop.h"

TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler) {
  TIFFErrorHandler prev = _TIFFerrorHandler;
  _TIFFerrorHandler = handler;
  return prev;
}

TIFFErrorHandlerExt TIFFSetErrorHandlerExt(TIFFErrorHandlerExt handler) {
  TIFFErrorHandlerExt prev = _TIFFerrorHandlerExt;
  _TIFFerrorHandlerExt = handler;
  return prev;
}

/* Each handler gets a fresh argument list, so both may consume every argument. */
void TIFFError(const char* module, const char* fmt, ...) {
  va_list ap;
  if (_TIFFerrorHandler) {
    va_start(ap, fmt);
    (*_TIFFerrorHandler)(module, fmt, ap);
    va_end(ap);
  }
  if (_TIFFerrorHandlerExt) {
    va_start(ap, fmt);
    (*_TIFFerrorHandlerExt)(NULL, module, fmt, ap);
    va_end(ap);
  }
}

void TIFFErrorExt(thandle_t fd, const char* module, const char* fmt, ...) {
  va_list ap;
  if (_TIFFerrorHandler) {
    va_start(ap, fmt);
    (*_TIFFerrorHandler)(module, fmt, ap);
    va_end(ap);
  }
  if (_TIFFerrorHandlerExt) {
    va_start(ap, fmt);
    (*_TIFFerrorHandlerExt)(fd, module, fmt, ap);
    va_end(ap);
  }
}
