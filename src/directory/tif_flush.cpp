/* Flushing a writable handle: pending image data, deferred strile arrays, and a changed
 * directory. */
#include <fcntl.h>

#include "tiffiop.h"

// Fills in the strip or tile arrays of a directory written with deferred arrays, in
// place, without rewriting the directory.
int TIFFForceStrileArrayWriting(TIFF* tif) {
  static const char module[] = "TIFFForceStrileArrayWriting";
  if (tif->tif_mode == O_RDONLY) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "File opened in read-only mode");
    return 0;
  }
  if (tif->tif_diroff == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Directory has not yet been written");
    return 0;
  }
  if (tif->tif_flags & TIFF_DIRECTORYDIRTY) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Directory has changes other than the strile arrays. "
                 "TIFFRewriteDirectory() should be called instead");
    return 0;
  }
  TIFFDirectory* td = &tif->tif_dir;
  if (!(tif->tif_flags & TIFF_STRILESDIRTY)) {
    if (!_TIFFStrilesArePlaceholders(&td->td_striles)) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Function not called together with TIFFDeferStrileArrayWriting()");
      return 0;
    }
    if (td->td_striles.td_stripoffset_p == NULL && !TIFFSetupStrips(tif)) return 0;
  }
  const bool tiled = isTiled(tif);
  if (!_TIFFRewriteField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, TIFF_LONG8,
                         td->td_nstrips, td->td_striles.td_stripoffset_p) ||
      !_TIFFRewriteField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG8,
                         td->td_nstrips, td->td_striles.td_stripbytecount_p))
    return 0;
  tif->tif_flags &= ~(TIFF_STRILESDIRTY | TIFF_HASWRITTEN);
  return 1;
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
