/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Tile arithmetic follows one pattern: report an error under the function's own name, then return
// 0 for any coordinates or row count. The two default-size routines at the end differ, as they
// return void and report nothing. No function calls another or alters the handle.
uint32 TIFFComputeTile(TIFF* tif, uint32 x, uint32 y, uint32 z, uint16 s) {
  (void)tif;
  (void)x;
  (void)y;
  (void)z;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFComputeTile", "Not implemented");
  return 0;
}
int TIFFCheckTile(TIFF* tif, uint32 x, uint32 y, uint32 z, uint16 s) {
  (void)tif;
  (void)x;
  (void)y;
  (void)z;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCheckTile", "Not implemented");
  // Zero is the false result, so a caller that checks coordinates first treats every tile position
  // as out of range and stops there.
  return 0;
}
uint32 TIFFNumberOfTiles(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFNumberOfTiles", "Not implemented");
  return 0;
}
uint64 TIFFTileRowSize64(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFTileRowSize64", "Not implemented");
  return 0;
}
tmsize_t TIFFTileRowSize(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFTileRowSize", "Not implemented");
  return 0;
}
uint64 TIFFVTileSize64(TIFF* tif, uint32 nrows) {
  (void)tif;
  (void)nrows;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFVTileSize64", "Not implemented");
  return 0;
}
tmsize_t TIFFVTileSize(TIFF* tif, uint32 nrows) {
  (void)tif;
  (void)nrows;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFVTileSize", "Not implemented");
  return 0;
}
uint64 TIFFTileSize64(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFTileSize64", "Not implemented");
  return 0;
}
tmsize_t TIFFTileSize(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFTileSize", "Not implemented");
  return 0;
}
// Neither *tw nor *th is read or written, so they keep the values the caller put there: 100 and 50
// going in are still 100 and 50 afterwards. Initialise both before the call.
void TIFFDefaultTileSize(TIFF* tif, uint32* tw, uint32* th) {
  (void)tif;
  (void)tw;
  (void)th;
}
void _TIFFDefaultTileSize(TIFF* tif, uint32* tw, uint32* th) {
  (void)tif;
  (void)tw;
  (void)th;
}
