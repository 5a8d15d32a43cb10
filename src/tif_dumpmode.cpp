/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

int TIFFInitDumpMode(TIFF* tif, int scheme) {
  (void)tif;
  (void)scheme;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFInitDumpMode", "Not implemented");
  return 0;
}
