/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// These printing routines accept their arguments and return at once, writing nothing to fd,
// reading no string and reporting no error.
void TIFFPrintDirectory(TIFF* tif, FILE* fd, long flags) {
  (void)tif;
  (void)fd;
  (void)flags;
}
void _TIFFprintAscii(FILE* fd, const char* s) {
  (void)fd;
  (void)s;
}
void _TIFFprintAsciiBounded(FILE* fd, const char* s, size_t max_chars) {
  (void)fd;
  (void)s;
  (void)max_chars;
}
void _TIFFprintAsciiTag(FILE* fd, const char* name, const char* value) {
  (void)fd;
  (void)name;
  (void)value;
}
