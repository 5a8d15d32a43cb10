/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Strip arithmetic entry points each report an error under their own name and return 0, whatever
// the row, strip or request passed in. The 64-bit and tmsize_t variants do not call each other, so
// one call produces one report, named after the function the caller used. Nothing is cached in the
// handle, and calls may come in any order.
uint32 TIFFComputeStrip(TIFF* tif, uint32 row, uint16 sample) {
  (void)tif;
  (void)row;
  (void)sample;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFComputeStrip", "Not implemented");
  return 0;
}
uint32 TIFFNumberOfStrips(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFNumberOfStrips", "Not implemented");
  // A loop running strip from 0 up to this count executes no iterations.
  return 0;
}
uint64 TIFFVStripSize64(TIFF* tif, uint32 nrows) {
  (void)tif;
  (void)nrows;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFVStripSize64", "Not implemented");
  return 0;
}
tmsize_t TIFFVStripSize(TIFF* tif, uint32 nrows) {
  (void)tif;
  (void)nrows;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFVStripSize", "Not implemented");
  // The result ignores nrows: asking for 1 row or 16 rows gives 0 alike. Callers should check for
  // 0 before using the size to allocate or divide.
  return 0;
}
uint64 TIFFStripSize64(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFStripSize64", "Not implemented");
  return 0;
}
tmsize_t TIFFStripSize(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFStripSize", "Not implemented");
  return 0;
}
uint64 TIFFRawStripSize64(TIFF* tif, uint32 strip) {
  (void)tif;
  (void)strip;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFRawStripSize64", "Not implemented");
  return 0;
}
tmsize_t TIFFRawStripSize(TIFF* tif, uint32 strip) {
  (void)tif;
  (void)strip;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFRawStripSize", "Not implemented");
  return 0;
}
uint32 TIFFDefaultStripSize(TIFF* tif, uint32 request) {
  (void)tif;
  (void)request;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFDefaultStripSize", "Not implemented");
  // The request is not echoed back; a request of 64 rows still returns 0.
  return 0;
}
uint64 TIFFScanlineSize64(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFScanlineSize64", "Not implemented");
  return 0;
}
tmsize_t TIFFScanlineSize(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFScanlineSize", "Not implemented");
  return 0;
}
uint64 TIFFRasterScanlineSize64(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFRasterScanlineSize64", "Not implemented");
  return 0;
}
tmsize_t TIFFRasterScanlineSize(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFRasterScanlineSize", "Not implemented");
  return 0;
}
uint32 _TIFFDefaultStripSize(TIFF* tif, uint32 request) {
  (void)tif;
  (void)request;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFDefaultStripSize", "Not implemented");
  // Reports under its own underscored name, which distinguishes it in the error output from the
  // public function without the underscore.
  return 0;
}
