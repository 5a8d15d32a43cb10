/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Answers calls about client data and custom tags without keeping any of it. Data passed to
// TIFFSetClientInfo is not stored, so it stays with the caller. The functions with a result report
// through TIFFErrorExt and return NULL or 0.
void* TIFFGetClientInfo(TIFF* tif, const char* name) {
  (void)tif;
  (void)name;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetClientInfo", "Not implemented");
  return NULL;
}
void TIFFSetClientInfo(TIFF* tif, void* data, const char* name) {
  (void)tif;
  (void)data;
  (void)name;
}
TIFFTagMethods* TIFFAccessTagMethods(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFAccessTagMethods", "Not implemented");
  return NULL;
}
int TIFFGetTagListCount(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetTagListCount", "Not implemented");
  return 0;
}
uint32 TIFFGetTagListEntry(TIFF* tif, int tag_index) {
  (void)tif;
  (void)tag_index;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetTagListEntry", "Not implemented");
  return 0;
}
