/* Releasing a handle: TIFFCleanup frees everything the handle owns, TIFFClose also
 * closes the client stream. */
#include <fcntl.h>

#include "tiffiop.h"

void TIFFCleanup(TIFF* tif) {
  if (tif == NULL) return;
  /* Pending data and a changed directory are written first. */
  if (tif->tif_mode != O_RDONLY) TIFFFlush(tif);
  if (tif->tif_cleanup) (*tif->tif_cleanup)(tif);
  TIFFFreeDirectory(tif);

  if (tif->tif_dirlist) _TIFFfree(tif->tif_dirlist);

  while (tif->tif_clientinfo) {
    TIFFClientInfoLink* link = tif->tif_clientinfo;
    tif->tif_clientinfo = link->next;
    _TIFFfree(link->name);
    _TIFFfree(link);
  }

  _TIFFReleaseRawBuffer(tif);
  _TIFFfree(tif->tif_runbuf);
  if (isMapped(tif) && !tif->tif_mapdeferred && !tif->tif_mapfailed)
    TIFFUnmapFileContents(tif, tif->tif_base, static_cast<toff_t>(tif->tif_size));

  /* The arrays themselves are freed even when they hold no entries. */
  _TIFFFreeFields(tif);

  if (tif->tif_fieldscompat) {
    for (size_t i = 0; i < tif->tif_nfieldscompat; i++) {
      if (tif->tif_fieldscompat[i].allocated_size) _TIFFfree(tif->tif_fieldscompat[i].fields);
    }
    _TIFFfree(tif->tif_fieldscompat);
  }

  _TIFFfree(tif); /* the name copy goes with the record */
}

void TIFFClose(TIFF* tif) {
  if (tif == NULL) return;
  TIFFCloseProc closeproc = tif->tif_closeproc;
  thandle_t fd = tif->tif_clientdata;
  TIFFCleanup(tif);
  (void)(*closeproc)(fd);
}
