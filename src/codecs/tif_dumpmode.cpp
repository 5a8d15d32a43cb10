/*
 * Compression scheme None: image bytes are stored exactly as they are held in memory, row after
 * row. The methods only move bytes between the caller's buffer and the handle's raw buffer, so
 * scanline access to uncompressed data goes through the same machinery as compressed data.
 */
#include <assert.h>

#include "tiffiop.h"

namespace {

int DumpFixupTags(TIFF* tif) {
  (void)tif;
  return 1;
}

/* Appends cc bytes to the raw buffer, writing the buffer out each time it fills up. */
int DumpModeEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)s;
  while (cc > 0) {
    tmsize_t n = cc;
    if (tif->tif_rawcc + cc > tif->tif_rawdatasize) n = tif->tif_rawdatasize - tif->tif_rawcc;
    /* The buffer is flushed whenever it becomes full, so there is always room here. */
    assert(n > 0);
    if (n <= 0) return 0;
    if (tif->tif_rawcp != pp) _TIFFmemcpy(tif->tif_rawcp, pp, n);
    tif->tif_rawcp += n;
    tif->tif_rawcc += n;
    pp += n;
    cc -= n;
    if (tif->tif_rawcc >= tif->tif_rawdatasize && !TIFFFlushData1(tif)) return 0;
  }
  return 1;
}

/* Moves cc bytes from the raw buffer to buf; nothing is copied when the caller decodes in
 * place. */
int DumpModeDecode(TIFF* tif, uint8* buf, tmsize_t cc, uint16 s) {
  (void)s;
  if (tif->tif_rawcc < cc) {
    TIFFErrorExt(tif->tif_clientdata, "DumpModeDecode",
                 "Not enough data for scanline %lu, expected a request for at most %lld bytes, got "
                 "a request for %lld bytes",
                 (unsigned long)tif->tif_row, (long long)tif->tif_rawcc, (long long)cc);
    return 0;
  }
  if (tif->tif_rawcp != buf) _TIFFmemcpy(buf, tif->tif_rawcp, cc);
  tif->tif_rawcp += cc;
  tif->tif_rawcc -= cc;
  return 1;
}

/* Skips nrows rows forward inside the current strip. */
int DumpModeSeek(TIFF* tif, uint32 nrows) {
  uint64 skip = 0;
  const bool overflow =
      tif->tif_scanlinesize < 0 ||
      __builtin_mul_overflow((uint64)nrows, (uint64)tif->tif_scanlinesize, &skip) ||
      skip > (uint64)TIFF_TMSIZE_T_MAX;

  if (tif->tif_flags & TIFF_WRITEBUFFERED) {
    /* Writing: uncompressed rows are positional, so the rows skipped over are written as zeros;
     * moving the cursor alone would lose the count of bytes placed in the buffer. */
    if (overflow) {
      TIFFErrorExt(tif->tif_clientdata, "DumpModeSeek", "Integer overflow");
      return 0;
    }
    static uint8 zeros[4096];
    tmsize_t left = (tmsize_t)skip;
    while (left > 0) {
      const tmsize_t n = left < (tmsize_t)sizeof(zeros) ? left : (tmsize_t)sizeof(zeros);
      if (!DumpModeEncode(tif, zeros, n, 0)) return 0;
      left -= n;
    }
    return 1;
  }

  /* Reading: no bound is tested here. A skip past the loaded data leaves fewer bytes than the
   * next request (possibly a negative count), so the next decode fails with its message; the
   * cursor itself never moves past the end of the loaded data. */
  if (!overflow && tif->tif_rawcc >= 0 && skip <= (uint64)tif->tif_rawcc) {
    tif->tif_rawcp += skip;
    tif->tif_rawcc -= (tmsize_t)skip;
    return 1;
  }
  if (tif->tif_rawcc > 0) tif->tif_rawcp += tif->tif_rawcc;
  if (overflow || tif->tif_rawcc < INT64_MIN + (tmsize_t)skip)
    tif->tif_rawcc = INT64_MIN;
  else
    tif->tif_rawcc -= (tmsize_t)skip;
  return 1;
}

}  // namespace

int TIFFInitDumpMode(TIFF* tif, int scheme) {
  (void)scheme;
  tif->tif_fixuptags = DumpFixupTags;
  tif->tif_decoderow = DumpModeDecode;
  tif->tif_decodestrip = DumpModeDecode;
  tif->tif_decodetile = DumpModeDecode;
  tif->tif_encoderow = DumpModeEncode;
  tif->tif_encodestrip = DumpModeEncode;
  tif->tif_encodetile = DumpModeEncode;
  tif->tif_seek = DumpModeSeek;
  return 1;
}
