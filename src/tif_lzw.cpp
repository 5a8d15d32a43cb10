/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"
#include "tif_predict.h"

int TIFFInitLZW(TIFF* tif, int scheme) {
  (void)tif;
  (void)scheme;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFInitLZW", "Not implemented");
  return 0;
}
