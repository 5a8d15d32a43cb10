/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Answers requests to write a directory without touching the file: each function reports through
// TIFFErrorExt and returns 0, and pdiroff is left unwritten.
int TIFFWriteDirectory(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteDirectory", "Not implemented");
  return 0;
}
int TIFFCheckpointDirectory(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCheckpointDirectory", "Not implemented");
  return 0;
}
int TIFFWriteCustomDirectory(TIFF* tif, uint64* pdiroff) {
  (void)tif;
  (void)pdiroff;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteCustomDirectory", "Not implemented");
  return 0;
}
// TIFFFlush calls this when directory or strip array changes remain, and the 0 makes TIFFFlush
// itself return 0.
int TIFFRewriteDirectory(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFRewriteDirectory", "Not implemented");
  return 0;
}
int TIFFDeferStrileArrayWriting(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFDeferStrileArrayWriting", "Not implemented");
  return 0;
}
