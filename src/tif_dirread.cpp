/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Answers requests to read directories and to look up strip or tile positions, without any file
// access. Each function reports its own name through TIFFErrorExt and returns 0. For the offset
// and byte count lookups that 0 has the same type as a real value, so the report is what tells the
// two apart.
int TIFFReadDirectory(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadDirectory", "Not implemented");
  return 0;
}
int TIFFReadCustomDirectory(TIFF* tif, toff_t diroff, const TIFFFieldArray* infoarray) {
  (void)tif;
  (void)diroff;
  (void)infoarray;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadCustomDirectory", "Not implemented");
  return 0;
}
int TIFFReadEXIFDirectory(TIFF* tif, toff_t diroff) {
  (void)tif;
  (void)diroff;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadEXIFDirectory", "Not implemented");
  return 0;
}
uint64 TIFFGetStrileOffset(TIFF* tif, uint32 strile) {
  (void)tif;
  (void)strile;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetStrileOffset", "Not implemented");
  return 0;
}
uint64 TIFFGetStrileByteCount(TIFF* tif, uint32 strile) {
  (void)tif;
  (void)strile;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetStrileByteCount", "Not implemented");
  return 0;
}
// The flag behind pbErr is not written, so a caller has to preset it and cannot take an unchanged
// value as proof of success.
uint64 TIFFGetStrileOffsetWithErr(TIFF* tif, uint32 strile, int* pbErr) {
  (void)tif;
  (void)strile;
  (void)pbErr;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetStrileOffsetWithErr", "Not implemented");
  return 0;
}
uint64 TIFFGetStrileByteCountWithErr(TIFF* tif, uint32 strile, int* pbErr) {
  (void)tif;
  (void)strile;
  (void)pbErr;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetStrileByteCountWithErr", "Not implemented");
  return 0;
}
int _TIFFFillStriles(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFFillStriles", "Not implemented");
  return 0;
}
// There is no handle among the arguments, hence the NULL client handle in the report.
int _TIFFGetMaxColorChannels(uint16 photometric) {
  (void)photometric;
  TIFFErrorExt(NULL, "_TIFFGetMaxColorChannels", "Not implemented");
  return 0;
}
