/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Answers calls about compression schemes and codec hooks without coding any data. A function with
// a result reports through TIFFErrorExt and then returns 0 or NULL, while a void one returns
// silently. Functions that take a handle pass its tif_clientdata along with the report, so that an
// extended handler can tell which file was concerned. Nothing is stored between calls, so a
// registration leaves no trace that a later lookup could find.
int TIFFSetCompressionScheme(TIFF* tif, int scheme) {
  (void)tif;
  (void)scheme;
  // The conditional lets tif be null: the report then carries a NULL client handle instead of
  // reading through the pointer. The functions below that take a handle and report use the same
  // form.
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFSetCompressionScheme", "Not implemented");
  return 0;
}
const TIFFCodec* TIFFFindCODEC(uint16 scheme) {
  (void)scheme;
  TIFFErrorExt(NULL, "TIFFFindCODEC", "Not implemented");
  return NULL;
}
TIFFCodec* TIFFRegisterCODEC(uint16 scheme, const char* name, TIFFInitMethod init) {
  (void)scheme;
  (void)name;
  (void)init;
  TIFFErrorExt(NULL, "TIFFRegisterCODEC", "Not implemented");
  // NULL means that no record was allocated, so the caller has nothing to pass to
  // TIFFUnRegisterCODEC later.
  return NULL;
}
void TIFFUnRegisterCODEC(TIFFCodec* c) {
  (void)c;
}
TIFFCodec* TIFFGetConfiguredCODECs(void) {
  TIFFErrorExt(NULL, "TIFFGetConfiguredCODECs", "Not implemented");
  return NULL;
}
int _TIFFNoPreCode(TIFF* tif, uint16 s) {
  (void)tif;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFNoPreCode", "Not implemented");
  return 0;
}
int _TIFFNoRowDecode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)tif;
  (void)pp;
  (void)cc;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFNoRowDecode", "Not implemented");
  return 0;
}
int _TIFFNoStripDecode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)tif;
  (void)pp;
  (void)cc;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFNoStripDecode", "Not implemented");
  return 0;
}
int _TIFFNoTileDecode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)tif;
  (void)pp;
  (void)cc;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFNoTileDecode", "Not implemented");
  return 0;
}
int _TIFFNoRowEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)tif;
  (void)pp;
  (void)cc;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFNoRowEncode", "Not implemented");
  return 0;
}
int _TIFFNoStripEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)tif;
  (void)pp;
  (void)cc;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFNoStripEncode", "Not implemented");
  return 0;
}
int _TIFFNoTileEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)tif;
  (void)pp;
  (void)cc;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFNoTileEncode", "Not implemented");
  return 0;
}
int _TIFFNoSeek(TIFF* tif, uint32 nrows) {
  (void)tif;
  (void)nrows;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFNoSeek", "Not implemented");
  return 0;
}
void _TIFFSetDefaultCompressionState(TIFF* tif) {
  (void)tif;
}
int _TIFFNoFixupTags(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFNoFixupTags", "Not implemented");
  return 0;
}
int _TIFFtrue(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFtrue", "Not implemented");
  return 0;
}
void _TIFFvoid(TIFF* tif) {
  (void)tif;
}
