/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

int TIFFForceStrileArrayWriting(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFForceStrileArrayWriting", "Not implemented");
  return 0;
}
int _TIFFRewriteField(TIFF* tif, uint16 tag, TIFFDataType in_datatype, tmsize_t count, void* data) {
  (void)tif;
  (void)tag;
  (void)in_datatype;
  (void)count;
  (void)data;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFRewriteField", "Not implemented");
  return 0;
}
int TIFFFlush(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFlush", "Not implemented");
  return 0;
}
int TIFFFlushData(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFlushData", "Not implemented");
  return 0;
}
