/* Varnex internal: the pixel geometry of the current strip or tile, for the whole-unit codecs
 * whose libraries code pictures of a given width and height (WebP, LERC). */
#ifndef VARNEX_TIF_UNITSHAPE_H
#define VARNEX_TIF_UNITSHAPE_H

#include "tif_unit.h"

typedef struct {
  uint32 width;   /* pixels of a row: the image width for strips, the tile width for tiles */
  uint32 rows;    /* rows of the unit: the strip's (fewer in the last one), the tile length */
  int spp;        /* samples per pixel in the unit: 1 for separate planes */
  int bytesper;   /* bytes per sample */
  tmsize_t bytes; /* width * rows * spp * bytesper */
} TIFFUnitShape;

/* The shape of the current strip or tile (TIFFUnitNumber) from the directory alone; false
 * when the directory gives it no pixels or its size does not fit. Samples must be whole
 * bytes (the codecs check that at set-up). */
static inline bool TIFFUnitGetShape(TIFF* tif, TIFFUnitShape* s) {
  const TIFFDirectory* td = &tif->tif_dir;
  s->spp = td->td_planarconfig == PLANARCONFIG_CONTIG ? td->td_samplesperpixel : 1;
  s->bytesper = td->td_bitspersample / 8;
  if (isTiled(tif)) {
    s->width = td->td_tilewidth;
    s->rows = td->td_tilelength;
  } else {
    s->width = td->td_imagewidth;
    uint32 rps = td->td_rowsperstrip;
    if (rps > td->td_imagelength) rps = td->td_imagelength;
    if (rps == 0) return false;
    const uint32 perplane = TIFFhowmany_32(td->td_imagelength, rps);
    if (perplane == 0) return false;
    const uint64 first = (uint64)(TIFFUnitNumber(tif) % perplane) * rps;
    if (first >= td->td_imagelength) return false;
    const uint64 left = td->td_imagelength - first;
    s->rows = left < rps ? (uint32)left : rps;
  }
  if (s->width == 0 || s->rows == 0 || s->spp == 0 || s->bytesper == 0) return false;
  uint64 bytes = 0;
  if (__builtin_mul_overflow((uint64)s->width, (uint64)s->rows, &bytes) ||
      __builtin_mul_overflow(bytes, (uint64)s->spp * (uint64)s->bytesper, &bytes) ||
      bytes > (uint64)TIFF_TMSIZE_T_MAX)
    return false;
  s->bytes = (tmsize_t)bytes;
  return true;
}

#endif /* VARNEX_TIF_UNITSHAPE_H */
