/* Flushing a writable handle. _TIFFRewriteField and TIFFForceStrileArrayWriting, which
 * need the directory writer, are not available yet and report so. */
#include <fcntl.h>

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
// Pushes pending image data of the current strip or tile to the file: the codec's
// post-encode step when a strip was written by scanlines, then the raw buffer.
int TIFFFlushData(TIFF* tif) {
  if (!(tif->tif_flags & TIFF_HASWRITTEN)) return 1;
  if (tif->tif_flags & TIFF_POSTENCODEPENDING) {
    tif->tif_flags &= ~TIFF_POSTENCODEPENDING;
    if (!(*tif->tif_postencode)(tif)) return 0;
  }
  return TIFFFlushData1(tif);
}

// Brings the file up to date with the handle: pending data first, then the directory.
// When only the strip or tile arrays changed in a file open for update, they are
// rewritten in place; otherwise a changed directory is rewritten at the end of the file.
int TIFFFlush(TIFF* tif) {
  if (tif->tif_mode == O_RDONLY) return 1;
  if (!TIFFFlushData(tif)) return 0;
  const uint32 dirty = tif->tif_flags & (TIFF_DIRECTORYDIRTY | TIFF_STRILESDIRTY);
  if (dirty == TIFF_STRILESDIRTY && tif->tif_mode == O_RDWR && TIFFForceStrileArrayWriting(tif))
    return 1;
  if (dirty && !TIFFRewriteDirectory(tif)) return 0;
  return 1;
}
