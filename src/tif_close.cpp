/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

void TIFFCleanup(TIFF* tif) {
  (void)tif;
}
void TIFFClose(TIFF* tif) {
  (void)tif;
}
