/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"
#include "tif_predict.h"

int TIFFPredictorInit(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFPredictorInit", "Not implemented");
  return 0;
}
int TIFFPredictorCleanup(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFPredictorCleanup", "Not implemented");
  return 0;
}
