/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Answers the write calls with a uniform refusal: a function reports "Not implemented" under its
// own name through TIFFErrorExt and returns its failure value, leaving buffers and handle
// untouched. Functions that take image data return -1, while the check, set-up, flush and reserve
// functions return 0, so a caller has to test for the value of the right group. TIFFSetWriteOffset
// has no result and reports nothing. Client data is read from the handle only when the handle is
// non-null, so a call with a null TIFF* still ends in a report.
int TIFFWriteScanline(TIFF* tif, void* buf, uint32 row, uint16 sample) {
  (void)tif;
  (void)buf;
  (void)row;
  (void)sample;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteScanline", "Not implemented");
  return -1;
}
tmsize_t TIFFWriteEncodedStrip(TIFF* tif, uint32 strip, void* data, tmsize_t cc) {
  (void)tif;
  (void)strip;
  (void)data;
  (void)cc;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteEncodedStrip", "Not implemented");
  return -1;
}
tmsize_t TIFFWriteRawStrip(TIFF* tif, uint32 strip, void* data, tmsize_t cc) {
  (void)tif;
  (void)strip;
  (void)data;
  (void)cc;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteRawStrip", "Not implemented");
  return -1;
}
tmsize_t TIFFWriteTile(TIFF* tif, void* buf, uint32 x, uint32 y, uint32 z, uint16 s) {
  (void)tif;
  (void)buf;
  (void)x;
  (void)y;
  (void)z;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteTile", "Not implemented");
  return -1;
}
tmsize_t TIFFWriteEncodedTile(TIFF* tif, uint32 tile, void* data, tmsize_t cc) {
  (void)tif;
  (void)tile;
  (void)data;
  (void)cc;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteEncodedTile", "Not implemented");
  return -1;
}
tmsize_t TIFFWriteRawTile(TIFF* tif, uint32 tile, void* data, tmsize_t cc) {
  (void)tif;
  (void)tile;
  (void)data;
  (void)cc;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteRawTile", "Not implemented");
  return -1;
}
// Failure is 0 here, so a test for a negative result would take the refusal for success. The
// report carries this function's own name; the caller's module string is not used.
int TIFFWriteCheck(TIFF* tif, int tiles, const char* module) {
  (void)tif;
  (void)tiles;
  (void)module;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteCheck", "Not implemented");
  return 0;
}
int TIFFWriteBufferSetup(TIFF* tif, void* bp, tmsize_t size) {
  (void)tif;
  (void)bp;
  (void)size;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFWriteBufferSetup", "Not implemented");
  return 0;
}
int TIFFSetupStrips(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFSetupStrips", "Not implemented");
  return 0;
}
int TIFFFlushData1(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFlushData1", "Not implemented");
  return 0;
}
void TIFFSetWriteOffset(TIFF* tif, toff_t off) {
  (void)tif;
  (void)off;
}
// Belongs to the group whose failure value is 0; the strip or tile number does not appear in the
// report.
int _TIFFReserveLargeEnoughWriteBuffer(TIFF* tif, uint32 strip_or_tile) {
  (void)tif;
  (void)strip_or_tile;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFReserveLargeEnoughWriteBuffer",
               "Not implemented");
  return 0;
}
