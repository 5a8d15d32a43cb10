/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Reading functions report an error under their own name and return a failure constant, without
// touching the caller's buffers or the file state. The constant depends on the kind of result:
// scanline reads and those returning a byte count give -1, while the fill, setup and user-buffer
// functions give 0. The routines at the end that work on a decoded buffer return nothing, report
// nothing and leave the bytes as they are.
int TIFFReadScanline(TIFF* tif, void* buf, uint32 row, uint16 sample) {
  (void)tif;
  (void)buf;
  (void)row;
  (void)sample;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadScanline", "Not implemented");
  return -1;
}
tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32 strip, void* buf, tmsize_t size) {
  (void)tif;
  (void)strip;
  (void)buf;
  (void)size;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadEncodedStrip", "Not implemented");
  // A byte count of 0 could be a legitimate empty read, so failure is -1. Callers must keep the
  // result in a signed type: stored in an unsigned 64-bit variable it becomes a huge size.
  return -1;
}
tmsize_t TIFFReadRawStrip(TIFF* tif, uint32 strip, void* buf, tmsize_t size) {
  (void)tif;
  (void)strip;
  (void)buf;
  (void)size;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadRawStrip", "Not implemented");
  return -1;
}
tmsize_t TIFFReadTile(TIFF* tif, void* buf, uint32 x, uint32 y, uint32 z, uint16 s) {
  (void)tif;
  (void)buf;
  (void)x;
  (void)y;
  (void)z;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadTile", "Not implemented");
  return -1;
}
tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32 tile, void* buf, tmsize_t size) {
  (void)tif;
  (void)tile;
  (void)buf;
  (void)size;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadEncodedTile", "Not implemented");
  return -1;
}
tmsize_t TIFFReadRawTile(TIFF* tif, uint32 tile, void* buf, tmsize_t size) {
  (void)tif;
  (void)tile;
  (void)buf;
  (void)size;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadRawTile", "Not implemented");
  return -1;
}
int TIFFReadFromUserBuffer(TIFF* tif, uint32 strile, void* inbuf, tmsize_t insize, void* outbuf, tmsize_t outsize) {
  (void)tif;
  (void)strile;
  (void)inbuf;
  (void)insize;
  (void)outbuf;
  (void)outsize;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadFromUserBuffer", "Not implemented");
  // Zero means failure here, unlike the -1 of the byte-count readers, so a caller testing for a
  // result below 0 would miss it.
  return 0;
}
int TIFFFillStrip(TIFF* tif, uint32 strip) {
  (void)tif;
  (void)strip;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFillStrip", "Not implemented");
  return 0;
}
int TIFFFillTile(TIFF* tif, uint32 tile) {
  (void)tif;
  (void)tile;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFillTile", "Not implemented");
  return 0;
}
int TIFFReadBufferSetup(TIFF* tif, void* bp, tmsize_t size) {
  (void)tif;
  (void)bp;
  (void)size;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadBufferSetup", "Not implemented");
  // bp is not retained, so ownership of that memory stays with the caller.
  return 0;
}
tmsize_t _TIFFReadEncodedStripAndAllocBuffer(TIFF* tif, uint32 strip, void** buf, tmsize_t bufsizetoalloc, tmsize_t size_to_read) {
  (void)tif;
  (void)strip;
  (void)buf;
  (void)bufsizetoalloc;
  (void)size_to_read;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFReadEncodedStripAndAllocBuffer", "Not implemented");
  // Nothing is allocated and *buf is not written. A caller that frees *buf afterwards must have
  // set it to NULL beforehand.
  return -1;
}
tmsize_t _TIFFReadTileAndAllocBuffer(TIFF* tif, void** buf, tmsize_t bufsizetoalloc, uint32 x, uint32 y, uint32 z, uint16 s) {
  (void)tif;
  (void)buf;
  (void)bufsizetoalloc;
  (void)x;
  (void)y;
  (void)z;
  (void)s;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFReadTileAndAllocBuffer", "Not implemented");
  return -1;
}
tmsize_t _TIFFReadEncodedTileAndAllocBuffer(TIFF* tif, uint32 tile, void** buf, tmsize_t bufsizetoalloc, tmsize_t size_to_read) {
  (void)tif;
  (void)tile;
  (void)buf;
  (void)bufsizetoalloc;
  (void)size_to_read;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFReadEncodedTileAndAllocBuffer", "Not implemented");
  return -1;
}
// Shares its parameter list with the four swab routines below, so any of them fits the same
// function pointer type.
void _TIFFNoPostDecode(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  (void)buf;
  (void)cc;
}
// The bytes keep their order: a buffer holding 0x12 0x34 still holds 0x12 0x34 on return.
void _TIFFSwab16BitData(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  (void)buf;
  (void)cc;
}
void _TIFFSwab24BitData(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  (void)buf;
  (void)cc;
}
void _TIFFSwab32BitData(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  (void)buf;
  (void)cc;
}
void _TIFFSwab64BitData(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  (void)buf;
  (void)cc;
}
