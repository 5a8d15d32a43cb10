/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Answers the calls that get, set and navigate directory fields, without reading or changing the
// directory. Functions with a result send a report through TIFFErrorExt, tagged with their own
// name, and return 0 or NULL; the void ones return silently. A null handle is tolerated, because
// tif_clientdata is read only after a test of the pointer. Since no state is kept, the order of
// calls makes no difference to the results.
int TIFFSetField(TIFF* tif, uint32 tag, ...) {
  (void)tif;
  (void)tag;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFSetField", "Not implemented");
  return 0;
}
int TIFFVSetField(TIFF* tif, uint32 tag, va_list ap) {
  (void)tif;
  (void)tag;
  (void)ap;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFVSetField", "Not implemented");
  return 0;
}
// The pointers passed after tag are not read, so the caller's variables keep their old contents. A
// caller has to test the result before it uses them.
int TIFFGetField(TIFF* tif, uint32 tag, ...) {
  (void)tif;
  (void)tag;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetField", "Not implemented");
  return 0;
}
int TIFFVGetField(TIFF* tif, uint32 tag, va_list ap) {
  (void)tif;
  (void)tag;
  (void)ap;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFVGetField", "Not implemented");
  return 0;
}
int TIFFUnsetField(TIFF* tif, uint32 tag) {
  (void)tif;
  (void)tag;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFUnsetField", "Not implemented");
  return 0;
}
void TIFFFreeDirectory(TIFF* tif) {
  (void)tif;
}
int TIFFDefaultDirectory(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFDefaultDirectory", "Not implemented");
  return 0;
}
// The argument is not stored, and the NULL result looks the same as having had no earlier
// extender, so a caller that chains extenders gets nothing to call.
TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc extender) {
  (void)extender;
  TIFFErrorExt(NULL, "TIFFSetTagExtender", "Not implemented");
  return NULL;
}
int TIFFCreateDirectory(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCreateDirectory", "Not implemented");
  return 0;
}
int TIFFCreateCustomDirectory(TIFF* tif, const TIFFFieldArray* infoarray) {
  (void)tif;
  (void)infoarray;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCreateCustomDirectory", "Not implemented");
  return 0;
}
int TIFFCreateEXIFDirectory(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCreateEXIFDirectory", "Not implemented");
  return 0;
}
// Zero comes together with an error report, and used as a loop bound it means no iterations.
uint16 TIFFNumberOfDirectories(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFNumberOfDirectories", "Not implemented");
  return 0;
}
int TIFFSetDirectory(TIFF* tif, uint16 dirn) {
  (void)tif;
  (void)dirn;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFSetDirectory", "Not implemented");
  return 0;
}
int TIFFSetSubDirectory(TIFF* tif, uint64 diroff) {
  (void)tif;
  (void)diroff;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFSetSubDirectory", "Not implemented");
  return 0;
}
uint64 TIFFCurrentDirOffset(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCurrentDirOffset", "Not implemented");
  return 0;
}
int TIFFLastDirectory(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFLastDirectory", "Not implemented");
  return 0;
}
int TIFFUnlinkDirectory(TIFF* tif, uint16 dirn) {
  (void)tif;
  (void)dirn;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFUnlinkDirectory", "Not implemented");
  return 0;
}
int _TIFFVSetField(TIFF* tif, uint32 tag, va_list ap) {
  (void)tif;
  (void)tag;
  (void)ap;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFVSetField", "Not implemented");
  return 0;
}
int _TIFFVGetField(TIFF* tif, uint32 tag, va_list ap) {
  (void)tif;
  (void)tag;
  (void)ap;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFVGetField", "Not implemented");
  return 0;
}
// Neither the destination pointer nor the source is touched, so ownership of any array stays as it
// was before the call. The five setters that follow behave the same way.
void _TIFFsetByteArray(void** vpp, void* vp, uint32 n) {
  (void)vpp;
  (void)vp;
  (void)n;
}
void _TIFFsetString(char** cpp, char* cp) {
  (void)cpp;
  (void)cp;
}
void _TIFFsetShortArray(uint16** wpp, uint16* wp, uint32 n) {
  (void)wpp;
  (void)wp;
  (void)n;
}
void _TIFFsetLongArray(uint32** lpp, uint32* lp, uint32 n) {
  (void)lpp;
  (void)lp;
  (void)n;
}
void _TIFFsetFloatArray(float** fpp, float* fp, uint32 n) {
  (void)fpp;
  (void)fp;
  (void)n;
}
void _TIFFsetDoubleArray(double** dpp, double* dp, uint32 n) {
  (void)dpp;
  (void)dp;
  (void)n;
}
