/*
 * Writing image data: scanlines, whole strips and whole tiles, encoded through the codec
 * slots or raw, appended to the file or written over a strip's old place when the new data
 * still fits there.
 *
 * The first write call of a directory checks it and sets up the strip (or tile) offset and
 * byte-count arrays; every strip written records its place and size there. Codecs encode
 * into the handle's raw buffer and call TIFFFlushData1 whenever it fills; the directory
 * writer calls it once more to push out the last strip written by scanlines.
 */
#include <assert.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "tiffiop.h"

namespace {

/* The default output buffer holds at least this many bytes, and a whole strip or tile. */
constexpr tmsize_t kDefaultWriteBuffer = 8192;
/* The LZW encoder flushes once fewer than 5 bytes of room might remain, so no buffer it
 * writes into may be smaller. */
constexpr tmsize_t kMinWriteBuffer = 5;

/* Bytes are bit-reversed on their way to the file when the FillOrder of the directory is
 * not the one the handle was opened with, unless the codec keeps the bit order itself. */
bool needsBitReversal(const TIFF* tif) {
  return !isFillOrder(tif, tif->tif_dir.td_fillorder) && (tif->tif_flags & TIFF_KEEPBITORDER) == 0;
}

void emptyBuffer(TIFF* tif) {
  tif->tif_rawcc = 0;
  tif->tif_rawcp = tif->tif_rawdata;
}

/* Makes sure an output buffer exists (the raw writers need none) and marks it as holding
 * data to write. A buffer that points into the file mapping is never written into, and bytes
 * left in the buffer by a read are dropped rather than flushed into the file. */
int startWriteBuffer(TIFF* tif) {
  const bool usable = (tif->tif_flags & TIFF_BUFFERREADY) && tif->tif_rawdata != NULL &&
                      (tif->tif_rawdataowner == TIFF_RAWBUF_LIBRARY ||
                       tif->tif_rawdataowner == TIFF_RAWBUF_CLIENT) &&
                      tif->tif_rawdatasize >= kMinWriteBuffer;
  if (!usable && !TIFFWriteBufferSetup(tif, NULL, (tmsize_t)-1)) return 0;
  if (!(tif->tif_flags & TIFF_WRITEBUFFERED)) {
    emptyBuffer(tif);
    tif->tif_flags |= TIFF_WRITEBUFFERED;
  }
  return 1;
}

/* Runs the codec's encoder set-up once per directory and codec. */
int setupEncoder(TIFF* tif) {
  if ((tif->tif_flags & TIFF_CODERREADY) == 0) {
    if (!(*tif->tif_setupencode)(tif)) return 0;
    tif->tif_flags |= TIFF_CODERREADY;
  }
  return 1;
}

/* A strip still being written by scanlines is completed before another strip or tile is
 * written whole, so that its buffered tail reaches its own place in the file. */
int finishPendingScanlines(TIFF* tif) {
  if ((tif->tif_flags & TIFF_POSTENCODEPENDING) == 0) return 1;
  return TIFFFlushData(tif);
}

/* Entries of the directory's strip offset and byte-count arrays (one per strip or tile of all
 * planes), which the strile record owns. */
inline uint64& stripOffset(TIFF* tif, uint32 strile) {
  return tif->tif_dir.td_striles.td_stripoffset_p[strile];
}
inline uint64& stripByteCount(TIFF* tif, uint32 strile) {
  return tif->tif_dir.td_striles.td_stripbytecount_p[strile];
}

/* Makes room for `delta` more strips, zeroing the new entries. On failure both arrays are
 * released and the directory has no strips. */
int TIFFGrowStrips(TIFF* tif, uint32 delta, const char* module) {
  TIFFDirectory* td = &tif->tif_dir;
  assert(td->td_planarconfig == PLANARCONFIG_CONTIG);
  const uint64 n = (uint64)td->td_nstrips + delta;
  if (n > TIFF_UINT32_MAX || !_TIFFStrilesGrow(&td->td_striles, td->td_nstrips, (uint32)n, 0)) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space to expand strip arrays");
    _TIFFStrilesFreeArrays(&td->td_striles);
    td->td_nstrips = 0;
    return 0;
  }
  td->td_nstrips = (uint32)n;
  tif->tif_flags |= TIFF_DIRECTORYDIRTY;
  return 1;
}

/*
 * Appends cc bytes to the strip. The first append of a strip (no place yet, or tif_curoff 0)
 * chooses its place: over its old bytes when it was written before and the new data fits,
 * else at the end of the file. Later appends of the same strip follow on from tif_curoff.
 */
int TIFFAppendToStrip(TIFF* tif, uint32 strip, uint8* data, tmsize_t cc) {
  static const char module[] = "TIFFAppendToStrip";
  TIFFDirectory* td = &tif->tif_dir;
  uint64& offset = stripOffset(tif, strip);
  uint64& bytecount = stripByteCount(tif, strip);
  const uint64 old_bytecount = bytecount;
  bool started = false;

  if (offset == 0 || tif->tif_curoff == 0) {
    assert(td->td_nstrips > 0);
    (void)td;
    if (tif->tif_writeoff != 0) {
      /* The client chose the place with TIFFSetWriteOffset. */
      if (!SeekOK(tif, tif->tif_writeoff)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Seek error at scanline %lu",
                     (unsigned long)tif->tif_row);
        return 0;
      }
      offset = tif->tif_writeoff;
      tif->tif_writeoff = 0;
      tif->tif_flags |= TIFF_STRILESDIRTY;
    } else if (bytecount != 0 && offset != 0 && bytecount >= (uint64)cc) {
      /* It fits where it was: write over the old bytes. */
      if (!SeekOK(tif, offset)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Seek error at scanline %lu",
                     (unsigned long)tif->tif_row);
        return 0;
      }
    } else {
      /* A new place at the end of the file. A failed seek is reported rather than taken as
       * the strip's offset. */
      const toff_t end = TIFFSeekFile(tif, 0, SEEK_END);
      if (end == (toff_t)-1) {
        TIFFErrorExt(tif->tif_clientdata, module, "Seek error at scanline %lu",
                     (unsigned long)tif->tif_row);
        return 0;
      }
      offset = end;
      tif->tif_flags |= TIFF_STRILESDIRTY;
    }
    tif->tif_curoff = offset;
    bytecount = 0;
    started = true;
  }

  uint64 m = tif->tif_curoff + (uint64)cc;
  if (!(tif->tif_flags & TIFF_BIGTIFF)) m = (uint32)m;
  if (m < tif->tif_curoff || m < (uint64)cc) {
    TIFFErrorExt(tif->tif_clientdata, module, "Maximum TIFF file size exceeded");
    return 0;
  }
  if (!WriteOK(tif, data, cc)) {
    TIFFErrorExt(tif->tif_clientdata, module, "Write error at scanline %lu",
                 (unsigned long)tif->tif_row);
    return 0;
  }
  tif->tif_curoff = m;
  bytecount += (uint64)cc;
  if (!started || bytecount != old_bytecount) tif->tif_flags |= TIFF_STRILESDIRTY;
  return 1;
}

/* Bit-reverses (when the fill order asks for it) and appends the buffered bytes of a whole
 * strip or tile, then empties the buffer whatever the outcome. */
int appendBuffer(TIFF* tif, uint32 strile) {
  int ok = 1;
  if (tif->tif_rawcc > 0) {
    if (needsBitReversal(tif)) TIFFReverseBits(tif->tif_rawdata, tif->tif_rawcc);
    ok = TIFFAppendToStrip(tif, strile, tif->tif_rawdata, tif->tif_rawcc);
  }
  emptyBuffer(tif);
  return ok;
}

/*
 * Encodes cc bytes of a whole strip or tile (steps shared by TIFFWriteEncodedStrip and
 * TIFFWriteEncodedTile) and appends them. Uncompressed data goes to the file straight from
 * the caller's buffer, byte-swapped and bit-reversed there in place.
 */
tmsize_t encodeAndAppend(TIFF* tif, uint32 strile, uint8* data, tmsize_t cc, uint16 plane,
                         TIFFCodeMethod encode) {
  if (tif->tif_dir.td_compression == COMPRESSION_NONE) {
    (*tif->tif_postdecode)(tif, data, cc);
    if (needsBitReversal(tif)) TIFFReverseBits(data, cc);
    if (cc > 0 && !TIFFAppendToStrip(tif, strile, data, cc)) return (tmsize_t)-1;
    return cc;
  }
  if (!(*tif->tif_preencode)(tif, plane)) return (tmsize_t)-1;
  (*tif->tif_postdecode)(tif, data, cc);
  /* A failed encoding leaves nothing in the buffer for a later flush to append. */
  if ((*encode)(tif, data, cc, plane) <= 0 || !(*tif->tif_postencode)(tif)) {
    emptyBuffer(tif);
    return (tmsize_t)-1;
  }
  if (!appendBuffer(tif, strile)) return (tmsize_t)-1;
  return cc;
}

}  // namespace

/* ---- Set-up ---- */

namespace {

/* Physical memory in bytes, or 0 when the system does not tell. */
uint64 physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return (uint64)pages * (uint64)page;
}

/* Refuses, before anything is allocated, an image whose strip or tile size cannot be
 * represented, whose strip or tile count overflows, or whose strile arrays (an offset and a
 * byte count of 8 bytes each per strip or tile) could not be held in memory or written to a
 * classic file. An image of length 0 grows as scanlines are written and is checked as it
 * grows. */
int checkRepresentable(TIFF* tif, const char* module) {
  const TIFFDirectory* td = &tif->tif_dir;
  const bool tiled = isTiled(tif);
  if (td->td_imagelength == 0 || td->td_imagewidth == 0) return 1;
  const char* what = tiled ? "tile" : "strip";
  if ((tiled ? TIFFTileSize(tif) : TIFFStripSize(tif)) == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "The %s size of this image cannot be represented",
                 what);
    return 0;
  }
  const uint32 count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (count == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "The number of %ss of this image overflows", what);
    return 0;
  }
  /* A classic file holds at most 4 GiB, and each strip or tile needs at least a LONG
   * offset and a SHORT byte count in it. */
  if (!(tif->tif_flags & TIFF_BIGTIFF) && (uint64)count * 6 > 0xFFFFFFFFU) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "%lu %ss need %s arrays larger than a classic TIFF file can hold",
                 (unsigned long)count, what, what);
    return 0;
  }
  const uint64 bytes = (uint64)count * 2 * sizeof(uint64);
  const uint64 memory = physicalMemory();
  if (memory != 0 && bytes > memory) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "%lu %ss need %llu bytes of %s arrays, more than the memory of this system",
                 (unsigned long)count, what, (unsigned long long)bytes, what);
    return 0;
  }
  return 1;
}

}  // namespace

int TIFFWriteCheck(TIFF* tif, int tiles, const char* module) {
  TIFFDirectory* td = &tif->tif_dir;
  if (tif->tif_mode == O_RDONLY) {
    TIFFErrorExt(tif->tif_clientdata, module, "File not open for writing");
    return 0;
  }
  if (tiles ^ isTiled(tif)) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 tiles ? "Can not write tiles to a striped image"
                       : "Can not write scanlines to a tiled image");
    return 0;
  }
  /* Deferred arrays of a directory read from the file are loaded now (a failure is
   * reported by the loader); a directory that has none in the file, such as a new one,
   * gets them set up below. */
  if (td->td_striles.td_stripoffset_entry.tdir_count != 0 && !_TIFFFillStriles(tif)) return 0;
  if (!TIFFFieldSet(tif, FIELDBIT_IMAGEDIMENSIONS)) {
    TIFFErrorExt(tif->tif_clientdata, module, "Must set \"ImageWidth\" before writing data");
    return 0;
  }
  if (td->td_samplesperpixel == 1) {
    /* One sample per pixel: the planar configuration makes no difference. */
    if (!TIFFFieldSet(tif, FIELDBIT_PLANARCONFIG)) td->td_planarconfig = PLANARCONFIG_CONTIG;
  } else if (!TIFFFieldSet(tif, FIELDBIT_PLANARCONFIG)) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Must set \"PlanarConfiguration\" before writing data");
    return 0;
  }
  if (td->td_striles.td_stripoffset_p == NULL && !_TIFFSetupCheckedStrips(tif, module)) return 0;
  if (isTiled(tif)) {
    tif->tif_tilesize = TIFFTileSize(tif);
    if (tif->tif_tilesize == 0) return 0;
  } else {
    tif->tif_tilesize = (tmsize_t)-1;
  }
  tif->tif_scanlinesize = TIFFScanlineSize(tif);
  if (tif->tif_scanlinesize == 0) return 0;
  tif->tif_flags |= TIFF_HASWRITTEN;

  /* A directory written with deferred strile arrays and opened again for update: give the
   * arrays their place in the file now. */
  if (_TIFFStrilesArePlaceholders(&td->td_striles) && !(tif->tif_flags & TIFF_DIRECTORYDIRTY)) {
    TIFFForceStrileArrayWriting(tif);
  }
  return 1;
}

int _TIFFSetupCheckedStrips(TIFF* tif, const char* module) {
  if (!checkRepresentable(tif, module)) return 0;
  if (TIFFSetupStrips(tif)) return 1;
  tif->tif_dir.td_nstrips = 0;
  TIFFErrorExt(tif->tif_clientdata, module, "No space for %s arrays",
               isTiled(tif) ? "tile" : "strip");
  return 0;
}

int TIFFSetupStrips(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  /* An image whose length is still 0 (it grows as scanlines are written) starts with one
   * strip or tile per sample. */
  uint32 count;
  if (isTiled(tif))
    count = (td->td_imagelength == 0 && TIFFFieldSet(tif, FIELDBIT_TILEDIMENSIONS))
                ? td->td_samplesperpixel
                : TIFFNumberOfTiles(tif);
  else
    count = (td->td_imagelength == 0 && TIFFFieldSet(tif, FIELDBIT_ROWSPERSTRIP))
                ? td->td_samplesperpixel
                : TIFFNumberOfStrips(tif);
  td->td_stripsperimage = td->td_planarconfig == PLANARCONFIG_SEPARATE && td->td_samplesperpixel
                              ? count / td->td_samplesperpixel
                              : count;
  /* Every strip goes to the end of the file: all offsets and counts start at 0. */
  if (!_TIFFStrilesAlloc(tif, &td->td_striles, count, "for \"StripByteCounts\" array",
                         "for \"StripOffsets\" array"))
    return 0;
  td->td_nstrips = count;
  TIFFSetFieldBit(tif, FIELDBIT_STRIPOFFSETS);
  TIFFSetFieldBit(tif, FIELDBIT_STRIPBYTECOUNTS);
  return 1;
}

int TIFFWriteBufferSetup(TIFF* tif, void* bp, tmsize_t size) {
  static const char module[] = "TIFFWriteBufferSetup";
  /* The old buffer is freed when it is the library's; a mapping or a client buffer is only
   * forgotten. */
  _TIFFReleaseRawBuffer(tif);
  if (size == (tmsize_t)-1) {
    size = isTiled(tif) ? tif->tif_tilesize : TIFFStripSize(tif);
    if (size < kDefaultWriteBuffer) size = kDefaultWriteBuffer;
    bp = NULL; /* the default buffer is always the library's own */
  }
  if (bp != NULL && size < kMinWriteBuffer) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Output buffer of %lld bytes is too small, at least %lld bytes are needed",
                 (long long)size, (long long)kMinWriteBuffer);
    return 0;
  }
  if (bp == NULL) {
    if (size < kMinWriteBuffer) size = kMinWriteBuffer;
    uint8* mine = static_cast<uint8*>(_TIFFmalloc(size));
    if (mine == NULL) {
      TIFFErrorExt(tif->tif_clientdata, module, "No space for output buffer");
      return 0;
    }
    _TIFFSetRawBuffer(tif, mine, size, TIFF_RAWBUF_LIBRARY); /* freed by the library */
  } else {
    _TIFFSetRawBuffer(tif, static_cast<uint8*>(bp), size, TIFF_RAWBUF_CLIENT); /* never freed */
  }
  emptyBuffer(tif);
  tif->tif_flags |= TIFF_BUFFERREADY;
  return 1;
}

int _TIFFReserveLargeEnoughWriteBuffer(TIFF* tif, uint32 strip_or_tile) {
  const uint64 old = stripByteCount(tif, strip_or_tile);
  if (old > 0) {
    /* More room than the old size plus the encoder's 5-byte reserve: a strip that may still
     * fit its old place reaches the append in one piece. */
    const uint64 safe = old + kMinWriteBuffer;
    if (safe < old || safe > (uint64)TIFF_TMSIZE_T_MAX - 1024) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "Integer overflow");
      return 0;
    }
    if (tif->tif_rawdatasize <= (tmsize_t)safe &&
        !TIFFWriteBufferSetup(tif, NULL, (tmsize_t)TIFFroundup_64(safe, 1024)))
      return 0;
  }
  tif->tif_curoff = 0;
  return 1;
}

int TIFFFlushData1(TIFF* tif) {
  if (tif->tif_rawcc > 0 && (tif->tif_flags & TIFF_WRITEBUFFERED))
    return appendBuffer(tif, isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip);
  return 1;
}

/* The next strip or tile whose place is chosen (one not written before, or one written
 * anew) goes at off instead of its old place or the end of the file; the appends that
 * complete it follow on from there. 0 cancels that and makes the next append of the
 * current strip choose its place again. */
void TIFFSetWriteOffset(TIFF* tif, toff_t off) {
  tif->tif_writeoff = off;
  if (off == 0) tif->tif_curoff = 0;
}

/* ---- Scanlines ---- */

int TIFFWriteScanline(TIFF* tif, void* buf, uint32 row, uint16 sample) {
  static const char module[] = "TIFFWriteScanline";
  TIFFDirectory* td = &tif->tif_dir;
  if (!(tif->tif_flags & TIFF_HASWRITTEN) && !TIFFWriteCheck(tif, 0, module)) return -1;
  if (!startWriteBuffer(tif)) return -1;

  bool imagegrew = false;
  if (row >= td->td_imagelength) {
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Can not change \"ImageLength\" when using separate planes");
      return -1;
    }
    if (row == TIFF_UINT32_MAX) {
      TIFFErrorExt(tif->tif_clientdata, module, "Row %lu is beyond the largest image length",
                   (unsigned long)row);
      return -1;
    }
    td->td_imagelength = row + 1;
    imagegrew = true;
  }

  uint32 strip;
  if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
    if (sample >= td->td_samplesperpixel) {
      TIFFErrorExt(tif->tif_clientdata, module, "%lu: Sample out of range, max %lu",
                   (unsigned long)sample, (unsigned long)td->td_samplesperpixel);
      return -1;
    }
    strip = sample * td->td_stripsperimage + row / td->td_rowsperstrip;
  } else {
    strip = row / td->td_rowsperstrip;
  }
  /* A row far beyond the image needs as many new strips as it skips. */
  if (strip >= td->td_nstrips && !TIFFGrowStrips(tif, strip - td->td_nstrips + 1, module))
    return -1;

  /* A strip is started when the row lies in another strip, and also when the current one is
   * not being written by scanlines (it was read, written whole or already flushed): encoding
   * on from there would give a broken code stream. */
  if (strip != tif->tif_curstrip || !(tif->tif_flags & TIFF_POSTENCODEPENDING)) {
    /* Finish the previous strip. */
    if (!TIFFFlushData(tif)) return -1;
    tif->tif_curstrip = strip;
    if (imagegrew && strip >= td->td_stripsperimage)
      td->td_stripsperimage = TIFFhowmany_32(td->td_imagelength, td->td_rowsperstrip);
    if (td->td_stripsperimage == 0) {
      TIFFErrorExt(tif->tif_clientdata, module, "Zero strips per image");
      return -1;
    }
    tif->tif_row = (strip % td->td_stripsperimage) * td->td_rowsperstrip;
    if (!setupEncoder(tif)) return -1;
    emptyBuffer(tif);
    if (stripByteCount(tif, strip) > 0) {
      /* Written before: the strip is written anew at the end of the file. */
      stripByteCount(tif, strip) = 0;
      tif->tif_curoff = 0;
    }
    if (!(*tif->tif_preencode)(tif, sample)) return -1;
    tif->tif_flags |= TIFF_POSTENCODEPENDING;
  } else if (row < tif->tif_row) {
    /* Back to an earlier row of the current strip: the strip starts again from its first row,
     * and whatever of it already reached the file no longer counts. */
    tif->tif_row = (strip % td->td_stripsperimage) * td->td_rowsperstrip;
    emptyBuffer(tif);
    stripByteCount(tif, strip) = 0;
    tif->tif_curoff = 0;
    if (!(*tif->tif_preencode)(tif, sample)) return -1;
    tif->tif_flags |= TIFF_POSTENCODEPENDING;
  }

  if (row != tif->tif_row) {
    /* Skip forward; codecs without random access refuse. */
    if (!(*tif->tif_seek)(tif, row - tif->tif_row)) return -1;
    tif->tif_row = row;
  }

  /* Byte swapping happens in the caller's buffer. */
  (*tif->tif_postdecode)(tif, static_cast<uint8*>(buf), tif->tif_scanlinesize);
  const int status =
      (*tif->tif_encoderow)(tif, static_cast<uint8*>(buf), tif->tif_scanlinesize, sample);
  tif->tif_row = row + 1;
  return status;
}

/* ---- Whole strips ---- */

namespace {

/* The common start of the whole-strip writers: the write check, a strip left pending by
 * scanlines, strips beyond the arrays (contiguous planes only) and the strip's first row. */
int startWholeStrip(TIFF* tif, uint32 strip, const char* module) {
  TIFFDirectory* td = &tif->tif_dir;
  if (!(tif->tif_flags & TIFF_HASWRITTEN) && !TIFFWriteCheck(tif, 0, module)) return 0;
  if (!finishPendingScanlines(tif)) return 0;
  if (strip >= td->td_nstrips) {
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Can not grow image by strips when using separate planes");
      return 0;
    }
    if (!TIFFGrowStrips(tif, strip - td->td_nstrips + 1, module)) return 0;
    if (strip >= td->td_stripsperimage)
      td->td_stripsperimage = TIFFhowmany_32(td->td_imagelength, td->td_rowsperstrip);
  }
  tif->tif_curstrip = strip;
  if (td->td_stripsperimage == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Zero strips per image");
    return 0;
  }
  tif->tif_row = (strip % td->td_stripsperimage) * td->td_rowsperstrip;
  return 1;
}

}  // namespace

tmsize_t TIFFWriteEncodedStrip(TIFF* tif, uint32 strip, void* data, tmsize_t cc) {
  TIFFDirectory* td = &tif->tif_dir;
  if (!startWholeStrip(tif, strip, "TIFFWriteEncodedStrip")) return -1;
  if (!startWriteBuffer(tif) || !_TIFFReserveLargeEnoughWriteBuffer(tif, strip)) return -1;
  emptyBuffer(tif);
  if (!setupEncoder(tif)) return -1;
  tif->tif_flags &= ~TIFF_POSTENCODEPENDING;
  return encodeAndAppend(tif, strip, static_cast<uint8*>(data), cc,
                         (uint16)(strip / td->td_stripsperimage), tif->tif_encodestrip);
}

tmsize_t TIFFWriteRawStrip(TIFF* tif, uint32 strip, void* data, tmsize_t cc) {
  if (!startWholeStrip(tif, strip, "TIFFWriteRawStrip")) return -1;
  /* The whole strip is given at once: it chooses its place anew, never continuing from the
   * end of whatever was appended last. */
  tif->tif_curoff = 0;
  return TIFFAppendToStrip(tif, strip, static_cast<uint8*>(data), cc) ? cc : (tmsize_t)-1;
}

/* ---- Tiles ---- */

tmsize_t TIFFWriteTile(TIFF* tif, void* buf, uint32 x, uint32 y, uint32 z, uint16 s) {
  if (!TIFFCheckTile(tif, x, y, z, s)) return (tmsize_t)-1;
  return TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, z, s), buf, (tmsize_t)-1);
}

tmsize_t TIFFWriteEncodedTile(TIFF* tif, uint32 tile, void* data, tmsize_t cc) {
  static const char module[] = "TIFFWriteEncodedTile";
  TIFFDirectory* td = &tif->tif_dir;
  if (!(tif->tif_flags & TIFF_HASWRITTEN) && !TIFFWriteCheck(tif, 1, module)) return -1;
  if (tile >= td->td_nstrips) {
    TIFFErrorExt(tif->tif_clientdata, module, "Tile %lu out of range, max %lu", (unsigned long)tile,
                 (unsigned long)td->td_nstrips);
    return -1;
  }
  if (!startWriteBuffer(tif)) return -1;
  tif->tif_curtile = tile;
  if (!_TIFFReserveLargeEnoughWriteBuffer(tif, tile)) return -1;
  emptyBuffer(tif);
  const uint32 across = TIFFhowmany_32(td->td_imagewidth, td->td_tilewidth);
  const uint32 down = TIFFhowmany_32(td->td_imagelength, td->td_tilelength);
  if (across == 0 || down == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Zero tiles");
    return -1;
  }
  tif->tif_row = ((tile / across) % down) * td->td_tilelength;
  tif->tif_col = (tile % across) * td->td_tilewidth;
  if (!setupEncoder(tif)) return -1;
  tif->tif_flags &= ~TIFF_POSTENCODEPENDING;
  if (cc < 1 || cc > tif->tif_tilesize) cc = tif->tif_tilesize;
  return encodeAndAppend(tif, tile, static_cast<uint8*>(data), cc,
                         (uint16)(tile / td->td_stripsperimage), tif->tif_encodetile);
}

tmsize_t TIFFWriteRawTile(TIFF* tif, uint32 tile, void* data, tmsize_t cc) {
  static const char module[] = "TIFFWriteRawTile";
  if (!(tif->tif_flags & TIFF_HASWRITTEN) && !TIFFWriteCheck(tif, 1, module)) return -1;
  if (tile >= tif->tif_dir.td_nstrips) {
    TIFFErrorExt(tif->tif_clientdata, module, "Tile %lu out of range, max %lu", (unsigned long)tile,
                 (unsigned long)tif->tif_dir.td_nstrips);
    return -1;
  }
  tif->tif_curtile = tile;
  tif->tif_curoff = 0; /* a whole tile: it chooses its place anew */
  return TIFFAppendToStrip(tif, tile, static_cast<uint8*>(data), cc) ? cc : (tmsize_t)-1;
}
