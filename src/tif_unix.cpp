/* POSIX file access, memory and the default diagnostics handlers.
 * Opening is still a stub, to be replaced by the implementation. */
#include "tiffiop.h"

#include <stdlib.h>

// Wraps the C heap and memory calls behind signed tmsize_t sizes, and supplies the handlers that
// print diagnostics to stderr. The four handler pointers are process-wide state: the plain pair
// starts out with the stderr printers, the extended pair starts out null, and warning dispatch
// tests each pointer before calling through it. Opening by name or by descriptor reports an error
// and returns NULL.
void* _TIFFmalloc(tmsize_t s) {
  if (s == 0) return NULL;
  return malloc((size_t)s);
}

// A zero count or size gives NULL without calling calloc, so NULL alone does not prove that memory
// ran out.
void* _TIFFcalloc(tmsize_t nmemb, tmsize_t siz) {
  if (nmemb == 0 || siz == 0) return NULL;
  return calloc((size_t)nmemb, (size_t)siz);
}

void* _TIFFrealloc(void* p, tmsize_t s) { return realloc(p, (size_t)s); }

void _TIFFfree(void* p) { free(p); }

void _TIFFmemset(void* p, int v, tmsize_t c) { memset(p, v, (size_t)c); }

void _TIFFmemcpy(void* d, const void* s, tmsize_t c) { memcpy(d, s, (size_t)c); }

int _TIFFmemcmp(const void* p1, const void* p2, tmsize_t c) {
  return memcmp(p1, p2, (size_t)c);
}

/* Default handlers: "module: message.\n" on the standard error stream. */
static void unixErrorHandler(const char* module, const char* fmt, va_list ap) {
  if (module != NULL) fprintf(stderr, "%s: ", module);
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, ".\n");
}

// With module "M" and text "bad tag" this prints "M: Warning, bad tag."; a null module drops only
// the "M: " part.
static void unixWarningHandler(const char* module, const char* fmt, va_list ap) {
  if (module != NULL) fprintf(stderr, "%s: ", module);
  fprintf(stderr, "Warning, ");
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, ".\n");
}

TIFFErrorHandler _TIFFerrorHandler = unixErrorHandler;
TIFFErrorHandlerExt _TIFFerrorHandlerExt = NULL;
TIFFErrorHandler _TIFFwarningHandler = unixWarningHandler;
TIFFErrorHandlerExt _TIFFwarningHandlerExt = NULL;

TIFF* TIFFOpen(const char* name, const char* mode) {
  (void)name;
  (void)mode;
  TIFFErrorExt(NULL, "TIFFOpen", "Not implemented");
  return NULL;
}
TIFF* TIFFFdOpen(int fd, const char* name, const char* mode) {
  (void)fd;
  (void)name;
  (void)mode;
  TIFFErrorExt(NULL, "TIFFFdOpen", "Not implemented");
  return NULL;
}
