/* Reading image data: loading stored strip and tile bytes (copied, read in growing
 * chunks, or used in place from the file mapping), starting the codec on them,
 * decoding whole strips, tiles or single scanlines, raw access, and decoding a
 * buffer that the client filled itself.
 *
 * Offsets and byte counts come from the file and are untrusted: every byte count is
 * checked against the file size (mapped files) or read in chunks that only grow as
 * the file actually delivers data (unmapped files), and a count far larger than the
 * decoded size is cut down before anything is allocated for it. */
#include <assert.h>
#include <fcntl.h>

#include "tiffiop.h"

namespace {

constexpr uint32 NOSTRIP = 0xFFFFFFFFU;
constexpr uint32 NOTILE = 0xFFFFFFFFU;

/* Growing reads start with 1 MiB chunks and multiply the chunk by 10 up to 1000 MiB. */
constexpr tmsize_t INITIAL_THRESHOLD = 1024 * 1024;
constexpr tmsize_t THRESHOLD_MULTIPLIER = 10;
constexpr tmsize_t MAX_THRESHOLD =
    THRESHOLD_MULTIPLIER * THRESHOLD_MULTIPLIER * THRESHOLD_MULTIPLIER * INITIAL_THRESHOLD;

/* Stored byte counts above this size are compared with the decoded size. */
constexpr uint64 LARGE_BYTECOUNT = 1024 * 1024;

typedef unsigned long ulong_t;
typedef unsigned long long ullong_t;

/* Raw bytes are bit-reversed when the directory's FillOrder shares no bit with the
 * bit order the handle delivers, unless the codec keeps the bit order itself. */
bool needsBitReversal(const TIFF* tif) {
  return (tif->tif_dir.td_fillorder & tif->tif_flags & TIFF_FILLORDERBITS) == 0 &&
         (tif->tif_flags & TIFF_KEEPBITORDER) == 0;
}

/* A negative size other than -1 has no meaning; it is taken as "everything". */
tmsize_t normalizeSize(tmsize_t size) { return size < 0 ? (tmsize_t)-1 : size; }

/* Rounds a positive size up to a multiple of 1024; 0 when that is impossible. */
tmsize_t roundUp1024(uint64 size) {
  if (size == 0 || size > (uint64)TIFF_TMSIZE_T_MAX - 1023) return 0;
  return (tmsize_t)((size + 1023) & ~(uint64)1023);
}

uint32 stripsPerImage(const TIFF* tif) {
  return tif->tif_dir.td_stripsperimage != 0 ? tif->tif_dir.td_stripsperimage : 1;
}

int TIFFCheckRead(TIFF* tif, int tiles) {
  if (tif->tif_mode == O_WRONLY) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "File not open for reading");
    return 0;
  }
  if (tiles ^ isTiled(tif)) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 tiles ? "Can not read tiles from a striped image"
                       : "Can not read scanlines from a tiled image");
    return 0;
  }
  return 1;
}

/* Points the codec cursor at the loaded bytes. The count never exceeds what the
 * buffer holds, whatever the stored byte count claims. */
void setReadCursor(TIFF* tif, uint32 strile) {
  if (tif->tif_flags & TIFF_NOREADRAW) {
    tif->tif_rawcp = NULL;
    tif->tif_rawcc = 0;
    return;
  }
  tif->tif_rawcp = tif->tif_rawdata;
  tmsize_t cc = tif->tif_rawdataloaded;
  if (cc <= 0) {
    uint64 stored = TIFFGetStrileByteCount(tif, strile);
    cc = stored > (uint64)TIFF_TMSIZE_T_MAX ? TIFF_TMSIZE_T_MAX : (tmsize_t)stored;
  }
  if (tif->tif_rawdata == NULL) cc = 0;
  if (cc > tif->tif_rawdatasize) cc = tif->tif_rawdatasize;
  tif->tif_rawcc = cc;
}

int setupDecoder(TIFF* tif) {
  if ((tif->tif_flags & TIFF_CODERREADY) == 0) {
    if (!(*tif->tif_setupdecode)(tif)) return 0;
    tif->tif_flags |= TIFF_CODERREADY;
  }
  return 1;
}

/* Makes strip the current one and resets the codec to its first row. A strip that the
 * codec could not start counts as not loaded, so that the next access loads it again
 * instead of decoding from a codec left in an unknown state. */
int TIFFStartStrip(TIFF* tif, uint32 strip) {
  TIFFDirectory* td = &tif->tif_dir;
  if (!setupDecoder(tif)) {
    tif->tif_curstrip = NOSTRIP;
    return 0;
  }
  const uint32 spi = stripsPerImage(tif);
  tif->tif_curstrip = strip;
  tif->tif_row = (strip % spi) * td->td_rowsperstrip;
  tif->tif_runrows = 0; /* the codec starts over: decoded rows are gone */
  tif->tif_runrowbyrow = false;
  tif->tif_flags &= ~TIFF_WRITEBUFFERED;
  setReadCursor(tif, strip);
  if ((*tif->tif_predecode)(tif, (uint16)(strip / spi))) return 1;
  tif->tif_curstrip = NOSTRIP;
  return 0;
}

/* Makes tile the current one; tif_row and tif_col become its top-left corner. As for
 * strips, a tile that could not be started counts as not loaded. */
int TIFFStartTile(TIFF* tif, uint32 tile) {
  static const char module[] = "TIFFStartTile";
  TIFFDirectory* td = &tif->tif_dir;
  if (!setupDecoder(tif)) {
    tif->tif_curtile = NOTILE;
    return 0;
  }
  tif->tif_curtile = tile;
  const uint32 across = TIFFhowmany_32(td->td_imagewidth, td->td_tilewidth);
  const uint32 down = TIFFhowmany_32(td->td_imagelength, td->td_tilelength);
  if (across == 0 || down == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Zero tiles");
    tif->tif_curtile = NOTILE;
    return 0;
  }
  tif->tif_row = ((tile / across) % down) * td->td_tilelength;
  tif->tif_col = (tile % across) * td->td_tilewidth;
  tif->tif_flags &= ~TIFF_WRITEBUFFERED;
  setReadCursor(tif, tile);
  if ((*tif->tif_predecode)(tif, (uint16)(tile / stripsPerImage(tif)))) return 1;
  tif->tif_curtile = NOTILE;
  return 0;
}

/* Bytes of [offset, offset + size) that a mapping of tif_size bytes holds. */
tmsize_t mappedAvailable(const TIFF* tif, uint64 offset, tmsize_t size) {
  const uint64 filesize = (uint64)tif->tif_size;
  if (offset > (uint64)TIFF_TMSIZE_T_MAX || offset > filesize ||
      (uint64)size > TIFF_UINT64_MAX - offset)
    return 0;
  if (offset + (uint64)size > filesize) return (tmsize_t)(filesize - offset);
  return size;
}

/* Striles of a mapped file smaller than this are taken from the mapping even when read
 * for the first time: one page fault maps 64 KiB of the file around it, which serves
 * several small tiles for less than a system call each. */
constexpr uint64 PREAD_MIN_BYTES = 64 * 1024;

/* Whether strile of a mapped file, size stored bytes, is read with pread rather than
 * taken from the mapping. Faulting in the pages of a mapping costs more than the
 * kernel's copy from its page cache, so a file read through a descriptor copies each
 * large strip or tile out with pread the first time (compressed ones are decoded from
 * the mapping in place, which saves the copy altogether: see fillStrile). Once the
 * client reads one of them again (it goes over the image a second time), the pages are
 * worth mapping, and the mapping serves the handle's reads from then on. Asking again
 * about the same strile gives the same answer, so that the steps of one read agree. */
bool preadMapped(TIFF* tif, uint32 strile, uint64 size) {
  if (!_TIFFCanReadAt(tif) || tif->tif_mapwarm || size < PREAD_MIN_BYTES) return false;
  if (tif->tif_mapreaddir != tif->tif_curdir) {
    tif->tif_mapreaddir = tif->tif_curdir;
    tif->tif_mapreadnext = 0;
    tif->tif_mapreadlast = 0;
  }
  if (tif->tif_mapreadlast == (uint64)strile + 1) return true;
  if (strile < tif->tif_mapreadnext) {
    tif->tif_mapwarm = true;
    return false;
  }
  tif->tif_mapreadnext = (uint64)strile + 1;
  tif->tif_mapreadlast = (uint64)strile + 1;
  return true;
}

/* Copies size bytes of strile at offset of a mapped file, which holds them, into buf:
 * with pread when preadMapped() says so, else from the mapping, which is made now when it
 * was deferred. False when the file no longer holds them. */
bool copyMapped(TIFF* tif, uint32 strile, uint64 offset, void* buf, tmsize_t size) {
  if (preadMapped(tif, strile, (uint64)size) && _TIFFReadAt(tif, offset, buf, size) == size)
    return true;
  (void)_TIFFMapBase(tif);
  return _TIFFReadMapped(tif, offset, buf, size) != 0;
}

/* Reads size stored bytes of strip into buf; size or -1. */
tmsize_t TIFFReadRawStrip1(TIFF* tif, uint32 strip, void* buf, tmsize_t size, const char* module) {
  assert((tif->tif_flags & TIFF_NOREADRAW) == 0);
  const uint64 offset = TIFFGetStrileOffset(tif, strip);
  if (!isMapped(tif)) {
    tmsize_t cc = _TIFFReadAt(tif, offset, buf, size);
    if (cc == -2) {
      TIFFErrorExt(tif->tif_clientdata, module, "Seek error at scanline %lu, strip %lu",
                   (ulong_t)tif->tif_row, (ulong_t)strip);
      return -1;
    }
    if (cc != size) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Read error at scanline %lu; got %llu bytes, expected %llu",
                   (ulong_t)tif->tif_row, (ullong_t)(cc < 0 ? 0 : cc), (ullong_t)size);
      return -1;
    }
    return size;
  }
  tmsize_t n = mappedAvailable(tif, offset, size);
  /* A file that shrank since it was opened no longer holds what its size promised. */
  if (n == size && !copyMapped(tif, strip, offset, buf, size)) n = 0;
  if (n != size) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Read error at scanline %lu, strip %lu; got %llu bytes, expected %llu",
                 (ulong_t)tif->tif_row, (ulong_t)strip, (ullong_t)n, (ullong_t)size);
    return -1;
  }
  return size;
}

/* Reads size stored bytes of tile into buf; size or -1. */
tmsize_t TIFFReadRawTile1(TIFF* tif, uint32 tile, void* buf, tmsize_t size, const char* module) {
  assert((tif->tif_flags & TIFF_NOREADRAW) == 0);
  const uint64 offset = TIFFGetStrileOffset(tif, tile);
  if (!isMapped(tif)) {
    tmsize_t cc = _TIFFReadAt(tif, offset, buf, size);
    if (cc == -2) {
      TIFFErrorExt(tif->tif_clientdata, module, "Seek error at row %lu, col %lu, tile %lu",
                   (ulong_t)tif->tif_row, (ulong_t)tif->tif_col, (ulong_t)tile);
      return -1;
    }
    if (cc != size) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Read error at row %lu, col %lu; got %llu bytes, expected %llu",
                   (ulong_t)tif->tif_row, (ulong_t)tif->tif_col, (ullong_t)(cc < 0 ? 0 : cc),
                   (ullong_t)size);
      return -1;
    }
    return size;
  }
  tmsize_t n = mappedAvailable(tif, offset, size);
  if (n == size && !copyMapped(tif, tile, offset, buf, size)) n = 0;
  if (n != size) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Read error at row %lu, col %lu, tile %lu; got %llu bytes, expected %llu",
                 (ulong_t)tif->tif_row, (ulong_t)tif->tif_col, (ulong_t)tile, (ullong_t)n,
                 (ullong_t)size);
    return -1;
  }
  return size;
}

/* Reads size bytes at file_offset (from the current file position, where the caller has
 * sought it, when the handle cannot read at a position) into the library's raw buffer at
 * rawdata_offset, growing the buffer only as far as the file has delivered data plus
 * one chunk: a huge bogus byte count in a small file costs no huge allocation. */
int TIFFReadAndRealloc(TIFF* tif, uint64 file_offset, tmsize_t size, tmsize_t rawdata_offset,
                       int is_strip, uint32 strip_or_tile, const char* module) {
  const bool positioned = _TIFFCanReadAt(tif) != 0;
  tmsize_t threshold = INITIAL_THRESHOLD;
  tmsize_t already_read = 0;
  while (already_read < size) {
    tmsize_t to_read = size - already_read;
    const tmsize_t wanted_end = rawdata_offset + size;
    if (to_read >= threshold && threshold < MAX_THRESHOLD && wanted_end > tif->tif_rawdatasize) {
      to_read = threshold;
      threshold *= THRESHOLD_MULTIPLIER;
    }
    const tmsize_t chunk_end = rawdata_offset + already_read + to_read;
    if (chunk_end > tif->tif_rawdatasize) {
      assert(tif->tif_rawdataowner == TIFF_RAWBUF_LIBRARY ||
             tif->tif_rawdataowner == TIFF_RAWBUF_NONE);
      const tmsize_t newsize = roundUp1024((uint64)chunk_end);
      if (newsize == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Invalid buffer size");
        return 0;
      }
      uint8* grown = static_cast<uint8*>(_TIFFrealloc(tif->tif_rawdata, newsize));
      if (grown == NULL) {
        TIFFErrorExt(tif->tif_clientdata, module, "No space for data buffer at scanline %lu",
                     (ulong_t)tif->tif_row);
        _TIFFReleaseRawBuffer(tif);
        return 0;
      }
      _TIFFSetRawBuffer(tif, grown, newsize, TIFF_RAWBUF_LIBRARY);
    }
    if (tif->tif_rawdata == NULL) return 0;
    uint8* at = tif->tif_rawdata + rawdata_offset + already_read;
    tmsize_t got = positioned ? _TIFFReadAt(tif, file_offset + (uint64)already_read, at, to_read)
                              : TIFFReadFile(tif, at, to_read);
    if (got < 0) got = 0;
    already_read += got;
    if (got != to_read) {
      const tmsize_t filled = rawdata_offset + already_read;
      _TIFFmemset(tif->tif_rawdata + filled, 0, tif->tif_rawdatasize - filled);
      if (is_strip) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Read error at scanline %lu; got %llu bytes, expected %llu",
                     (ulong_t)tif->tif_row, (ullong_t)already_read, (ullong_t)size);
      } else {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Read error at row %lu, col %lu, tile %lu; got %llu bytes, expected %llu",
                     (ulong_t)tif->tif_row, (ulong_t)tif->tif_col, (ulong_t)strip_or_tile,
                     (ullong_t)already_read, (ullong_t)size);
      }
      return 0;
    }
  }
  return 1;
}

/* Reads size stored bytes of a strip or tile of an unmapped file into the raw buffer. */
tmsize_t TIFFReadRawStripOrTile2(TIFF* tif, uint32 strip_or_tile, int is_strip, tmsize_t size,
                                 const char* module) {
  assert(!isMapped(tif));
  assert((tif->tif_flags & TIFF_NOREADRAW) == 0);
  /* A positioned read needs no seek, but an offset that a seek refuses fails alike. */
  const uint64 offset = TIFFGetStrileOffset(tif, strip_or_tile);
  if (_TIFFCanReadAt(tif) ? offset > (uint64)TIFF_TMSIZE_T_MAX : !_TIFFSeekOK(tif, offset)) {
    if (is_strip) {
      TIFFErrorExt(tif->tif_clientdata, module, "Seek error at scanline %lu, strip %lu",
                   (ulong_t)tif->tif_row, (ulong_t)strip_or_tile);
    } else {
      TIFFErrorExt(tif->tif_clientdata, module, "Seek error at row %lu, col %lu, tile %lu",
                   (ulong_t)tif->tif_row, (ulong_t)tif->tif_col, (ulong_t)strip_or_tile);
    }
    return -1;
  }
  if (!TIFFReadAndRealloc(tif, offset, size, 0, is_strip, strip_or_tile, module)) return -1;
  return size;
}

/* Strip size to decode for strip, and the plane it belongs to; -1 on failure. */
tmsize_t TIFFReadEncodedStripGetStripSize(TIFF* tif, uint32 strip, uint16* pplane) {
  static const char module[] = "TIFFReadEncodedStrip";
  TIFFDirectory* td = &tif->tif_dir;
  if (!TIFFCheckRead(tif, 0)) return -1;
  if (strip >= td->td_nstrips) {
    TIFFErrorExt(tif->tif_clientdata, module, "%lu: Strip out of range, max %lu", (ulong_t)strip,
                 (ulong_t)td->td_nstrips);
    return -1;
  }
  uint32 rowsperstrip = td->td_rowsperstrip;
  if (rowsperstrip > td->td_imagelength) rowsperstrip = td->td_imagelength;
  if (rowsperstrip == 0) return -1; /* an image without rows has no strip rows */
  const uint32 stripsperplane =
      td->td_imagelength / rowsperstrip + (td->td_imagelength % rowsperstrip != 0);
  const uint32 stripinplane = strip % stripsperplane;
  if (pplane) *pplane = (uint16)(strip / stripsperplane);
  uint32 rows = td->td_imagelength - stripinplane * rowsperstrip;
  if (rows > rowsperstrip) rows = rowsperstrip;
  tmsize_t stripsize = TIFFVStripSize(tif, rows);
  if (stripsize == 0) return -1;
  return stripsize;
}

/* After a whole-strip decode the codec stands past the rows it delivered, not at the
 * strip's first row: record that, so that a later scanline read of this strip restarts
 * it instead of decoding from an exhausted cursor. */
void noteStripDecoded(TIFF* tif, uint32 strip) {
  if (tif->tif_curstrip != strip) return;
  const uint64 start = (uint64)(strip % stripsPerImage(tif)) * tif->tif_dir.td_rowsperstrip;
  const uint64 next = start + tif->tif_dir.td_rowsperstrip;
  tif->tif_row = next > TIFF_UINT32_MAX ? TIFF_UINT32_MAX : (uint32)next;
}

/* Validates a tile index for the encoded-tile readers. */
int checkTileIndex(TIFF* tif, uint32 tile, const char* module) {
  if (!TIFFCheckRead(tif, 1)) return 0;
  if (tile >= tif->tif_dir.td_nstrips) {
    TIFFErrorExt(tif->tif_clientdata, module, "%lu: Tile out of range, max %lu", (ulong_t)tile,
                 (ulong_t)tif->tif_dir.td_nstrips);
    return 0;
  }
  return 1;
}

tmsize_t currentTileSize(TIFF* tif) {
  return tif->tif_tilesize > 0 ? tif->tif_tilesize : TIFFTileSize(tif);
}

/* Can an uncompressed strip or tile go straight from the file into the caller's buffer? */
bool directReadPossible(TIFF* tif, tmsize_t size, tmsize_t needed) {
  return tif->tif_dir.td_compression == COMPRESSION_NONE && size != -1 && size >= needed &&
         (!isMapped(tif) || _TIFFCanReadAt(tif)) && (tif->tif_flags & TIFF_NOREADRAW) == 0;
}

/* Byte count to load for a strip or tile: rejects 0 and counts beyond tmsize_t, and
 * limits a count far larger than the decoded size (10 x size + 4096). */
bool loadableByteCount(TIFF* tif, uint32 strile, int is_strip, const char* module, uint64* pcount) {
  uint64 bytecount = TIFFGetStrileByteCount(tif, strile);
  if (bytecount == 0 || bytecount > (uint64)TIFF_TMSIZE_T_MAX) {
    if (is_strip) {
      TIFFErrorExt(tif->tif_clientdata, module, "Invalid strip byte count %llu, strip %lu",
                   (ullong_t)bytecount, (ulong_t)strile);
    } else {
      TIFFErrorExt(tif->tif_clientdata, module, "%llu: Invalid tile byte count, tile %lu",
                   (ullong_t)bytecount, (ulong_t)strile);
    }
    return false;
  }
  if (bytecount > LARGE_BYTECOUNT) {
    const tmsize_t decoded = is_strip ? TIFFStripSize(tif) : TIFFTileSize(tif);
    if (decoded != 0 && (bytecount - 4096) / 10 > (uint64)decoded) {
      const uint64 limit = (uint64)decoded * 10 + 4096;
      if (limit != 0 && limit <= (uint64)TIFF_TMSIZE_T_MAX) {
        TIFFWarningExt(tif->tif_clientdata, module,
                       is_strip ? "Too large strip byte count %llu, strip %lu. Limiting to %llu"
                                : "Too large tile byte count %llu, tile %lu. Limiting to %llu",
                       (ullong_t)bytecount, (ulong_t)strile, (ullong_t)limit);
        bytecount = limit;
      }
    }
  }
  *pcount = bytecount;
  return true;
}

/* Loads the stored bytes of a strip or tile into the raw buffer (or points into the
 * mapping) and bit-reverses them when needed. The caller starts the strip or tile. */
int fillStrile(TIFF* tif, uint32 strile, int is_strip) {
  const char* module = is_strip ? "TIFFFillStrip" : "TIFFFillTile";
  uint32* current = is_strip ? &tif->tif_curstrip : &tif->tif_curtile;
  const uint32 none = is_strip ? NOSTRIP : NOTILE;
  uint64 bytecount;
  if (!loadableByteCount(tif, strile, is_strip, module, &bytecount)) return 0;
  const uint64 offset = TIFFGetStrileOffset(tif, strile);
  const bool reverse = needsBitReversal(tif);
  tif->tif_rawloads++;

  if (isMapped(tif) &&
      (bytecount > (uint64)tif->tif_size || offset > (uint64)tif->tif_size - bytecount)) {
    *current = none;
    if (is_strip) {
      /* A strip that starts past the end of the file got nothing, rather than a count
       * wrapped below zero. */
      const uint64 got = offset < (uint64)tif->tif_size ? (uint64)tif->tif_size - offset : 0;
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Read error on strip %lu; got %llu bytes, expected %llu", (ulong_t)strile,
                   (ullong_t)got, (ullong_t)bytecount);
    }
    return 0;
  }

  /* The buffer is about to change: nothing counts as loaded until the strip or tile
   * has been started on its new contents. */
  *current = none;
  /* Compressed bytes are read once by the codec, wherever they lie: taken from the mapping
   * they need no copy, which costs more than faulting their pages in. */
  const bool compressed = tif->tif_dir.td_compression != COMPRESSION_NONE;
  if (isMapped(tif) && !reverse &&
      (tif->tif_rawdataowner == TIFF_RAWBUF_CLIENT || compressed ||
       !preadMapped(tif, strile, bytecount)) &&
      _TIFFMapBase(tif) != NULL) {
    /* Use the mapped bytes in place: no copy. An uncompressed strip or tile that
     * preadMapped() reads with pread goes into the raw buffer below, unless the client
     * lent that buffer: the mapping then serves as it always did, whatever its size. */
    _TIFFReleaseRawBuffer(tif);
    _TIFFSetRawBuffer(tif, tif->tif_base + offset, (tmsize_t)bytecount, TIFF_RAWBUF_MAPPED);
    tif->tif_rawdataoff = 0;
    tif->tif_rawdataloaded = (tmsize_t)bytecount;
    return 1;
  }

  const tmsize_t count = (tmsize_t)bytecount;
  if (count > tif->tif_rawdatasize && tif->tif_rawdataowner == TIFF_RAWBUF_CLIENT) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 is_strip ? "Data buffer too small to hold strip %lu"
                          : "Data buffer too small to hold tile %lu",
                 (ulong_t)strile);
    return 0;
  }
  /* A buffer pointing into the mapping is forgotten; the next one is the library's. */
  if (tif->tif_rawdataowner == TIFF_RAWBUF_MAPPED) _TIFFReleaseRawBuffer(tif);
  if (isMapped(tif)) {
    if (count > tif->tif_rawdatasize && !TIFFReadBufferSetup(tif, NULL, count)) return 0;
    tmsize_t got = is_strip ? TIFFReadRawStrip1(tif, strile, tif->tif_rawdata, count, module)
                            : TIFFReadRawTile1(tif, strile, tif->tif_rawdata, count, module);
    if (got != count) return 0;
  } else {
    if (TIFFReadRawStripOrTile2(tif, strile, is_strip, count, module) != count) return 0;
  }
  tif->tif_rawdataoff = 0;
  tif->tif_rawdataloaded = count;
  if (reverse && tif->tif_rawdata != NULL) TIFFReverseBits(tif->tif_rawdata, count);
  return 1;
}

}  // namespace

/* ---- Loading strips and tiles ---- */

int TIFFFillStrip(TIFF* tif, uint32 strip) {
  if ((tif->tif_flags & TIFF_NOREADRAW) == 0 && !fillStrile(tif, strip, 1)) return 0;
  return TIFFStartStrip(tif, strip);
}

int TIFFFillTile(TIFF* tif, uint32 tile) {
  if ((tif->tif_flags & TIFF_NOREADRAW) == 0 && !fillStrile(tif, tile, 0)) return 0;
  return TIFFStartTile(tif, tile);
}

int TIFFReadBufferSetup(TIFF* tif, void* bp, tmsize_t size) {
  static const char module[] = "TIFFReadBufferSetup";
  _TIFFReleaseRawBuffer(tif);
  /* Whatever was loaded is gone with the old buffer. */
  tif->tif_curstrip = NOSTRIP;
  tif->tif_curtile = NOTILE;
  tif->tif_rawdataloaded = 0;
  if (bp) {
    _TIFFSetRawBuffer(tif, static_cast<uint8*>(bp), size, TIFF_RAWBUF_CLIENT);
    return 1;
  }
  tmsize_t rounded = size > 0 ? roundUp1024((uint64)size) : 0;
  if (rounded == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Invalid buffer size");
    return 0;
  }
  uint8* buf = static_cast<uint8*>(_TIFFcalloc(1, rounded));
  if (buf == NULL) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for data buffer at scanline %lu",
                 (ulong_t)tif->tif_row);
    return 0;
  }
  _TIFFSetRawBuffer(tif, buf, rounded, TIFF_RAWBUF_LIBRARY);
  return 1;
}

/* ---- Scanlines ---- */

/* Whether row lies in the current strip, for the plane whose strips start at first (0
 * for contiguous data). */
static inline bool currentStripHolds(const TIFF* tif, uint32 row, uint32 first) {
  const uint32 cur = tif->tif_curstrip;
  const uint32 rowsperstrip = tif->tif_dir.td_rowsperstrip != 0 ? tif->tif_dir.td_rowsperstrip : 1;
  if (cur == NOSTRIP || cur < first) return false;
  const uint64 firstrow = (uint64)(cur - first) * rowsperstrip;
  return firstrow <= row && row - firstrow < rowsperstrip;
}

/* The same for row of sample; false for a sample the image does not have. */
static inline bool currentStripHoldsRowOf(const TIFF* tif, uint32 row, uint16 sample) {
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_planarconfig != PLANARCONFIG_SEPARATE) return currentStripHolds(tif, row, uint32(0));
  if (sample >= td->td_samplesperpixel) return false;
  return currentStripHolds(tif, row, (uint32)sample * td->td_stripsperimage);
}

/* Makes sure the handle's run buffer holds at least size bytes; what it held is gone. */
static bool runBufferOf(TIFF* tif, tmsize_t size) {
  tif->tif_runrows = 0;
  if (size <= tif->tif_runbufsize) return true;
  uint8* grown = static_cast<uint8*>(_TIFFmalloc(size));
  if (grown == NULL) return false;
  _TIFFfree(tif->tif_runbuf);
  tif->tif_runbuf = grown; /* the library's, freed by TIFFCleanup */
  tif->tif_runbufsize = size;
  return true;
}

/* Scanline reads of a codec that decodes runs of rows (tif_decodesrowruns) decode up to
 * this many bytes of whole rows of a strip in one call and serve the rows from there:
 * decoding row by row costs a codec call per row, and LZW strings that reach back into
 * rows of earlier calls are then walked through the code table instead of copied. */
constexpr tmsize_t ROWRUN_BYTES = 1024 * 1024;

/* Moves the codec nrows rows forward in the current strip without a seek method of its
 * own: the rows are decoded into the run buffer and dropped. A codec that decodes runs of
 * rows skips them in runs, quietly; should a run report anything, the strip restarts and
 * the rows are skipped one by one, so that the messages and the row where a skip fails are
 * those of row-by-row decoding. A row that does not decode fails the skip. */
static int skipRows(TIFF* tif, uint32 nrows, uint16 sample) {
  static const char module[] = "TIFFReadScanline";
  const tmsize_t rowsize = tif->tif_scanlinesize;
  if (rowsize <= 0) return 0;
  const uint32 strip = tif->tif_curstrip;
  const uint32 from = tif->tif_row, target = from + nrows;
  const bool runs = tif->tif_decodesrowruns && !tif->tif_runrowbyrow &&
                    (tif->tif_flags & TIFF_NOREADRAW) == 0 && rowsize <= ROWRUN_BYTES / 2;
  const uint32 perrun = runs ? (uint32)(ROWRUN_BYTES / rowsize) : 1;
  if (!runBufferOf(tif, (tmsize_t)(nrows < perrun ? nrows : perrun) * rowsize)) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for data buffer at scanline %lu",
                 (ulong_t)tif->tif_row);
    return 0;
  }
  if (runs) {
    const uint16 plane = (uint16)(strip / stripsPerImage(tif));
    _TIFFHoldDiagnostics();
    bool ok = true;
    while (ok && tif->tif_row < target) {
      const uint32 n = target - tif->tif_row < perrun ? target - tif->tif_row : perrun;
      ok = (*tif->tif_decodestrip)(tif, tif->tif_runbuf, (tmsize_t)n * rowsize, plane) > 0;
      if (ok) tif->tif_row += n;
    }
    if (_TIFFReleaseDiagnostics() == 0 && ok) return 1;
    _TIFFHoldDiagnostics();
    bool started = TIFFStartStrip(tif, strip) != 0;
    (void)_TIFFReleaseDiagnostics();
    /* The strip started before on the same bytes; should it not start again, say why. */
    if (!started && !TIFFStartStrip(tif, strip)) return 0;
    tif->tif_runrowbyrow = true;
    /* The rows before the skip gave their messages when they were read. */
    _TIFFHoldDiagnostics();
    while (tif->tif_row < from && (*tif->tif_decoderow)(tif, tif->tif_runbuf, rowsize, sample) > 0)
      tif->tif_row++;
    (void)_TIFFReleaseDiagnostics();
  }
  while (tif->tif_row < target) {
    if ((*tif->tif_decoderow)(tif, tif->tif_runbuf, rowsize, sample) <= 0) return 0;
    tif->tif_row++;
  }
  return 1;
}

/* Positions the codec on row of sample: loads or restarts the strip as needed and skips
 * forward with the codec's seek method, or by decoding the rows in between when it has
 * none. */
static int TIFFSeek(TIFF* tif, uint32 row, uint16 sample) {
  TIFFDirectory* td = &tif->tif_dir;
  if (row >= td->td_imagelength) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%lu: Row out of range, max %lu", (ulong_t)row,
                 (ulong_t)td->td_imagelength);
    return 0;
  }
  const uint32 rowsperstrip = td->td_rowsperstrip != 0 ? td->td_rowsperstrip : 1;
  uint32 first = 0; /* the first strip of the plane */
  if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
    if (sample >= td->td_samplesperpixel) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%lu: Sample out of range, max %lu",
                   (ulong_t)sample, (ulong_t)td->td_samplesperpixel);
      return 0;
    }
    first = (uint32)sample * td->td_stripsperimage;
  }
  /* Rows are mostly read in order: a row of the current strip needs no division. */
  const uint32 strip =
      currentStripHolds(tif, row, first) ? tif->tif_curstrip : first + row / rowsperstrip;
  if (strip != tif->tif_curstrip) {
    if (!TIFFFillStrip(tif, strip)) return 0;
  } else {
    /* Rows decoded into a run that were not served: the codec stands after them. */
    if (tif->tif_runrows != 0 && tif->tif_runstrip == strip) {
      tif->tif_row = tif->tif_runfirst + tif->tif_runrows;
      tif->tif_runrows = 0;
    }
    /* Going back: restart the strip from its first row. */
    if (row < tif->tif_row && !TIFFStartStrip(tif, strip)) return 0;
  }
  if (row != tif->tif_row) {
    if (tif->tif_seek != _TIFFNoSeek) {
      if (!(*tif->tif_seek)(tif, row - tif->tif_row)) return 0;
    } else if (!skipRows(tif, row - tif->tif_row, sample)) {
      return 0;
    }
    tif->tif_row = row;
  }
  return 1;
}

/* Serves row of sample from the decoded run when the run holds it: those rows decoded
 * without a message, so they are what the codec would deliver for the row, in order or
 * after a restart and a skip. */
static bool rowFromRun(TIFF* tif, uint8* buf, uint32 row, uint16 sample) {
  if (tif->tif_runrows == 0 || tif->tif_runstrip != tif->tif_curstrip ||
      row - tif->tif_runfirst >= tif->tif_runrows || tif->tif_runrowsize != tif->tif_scanlinesize ||
      (tif->tif_flags & TIFF_CODERREADY) == 0)
    return false;
  if (!currentStripHoldsRowOf(tif, row, sample)) return false;
  _TIFFmemcpy(buf, tif->tif_runbuf + (tmsize_t)(row - tif->tif_runfirst) * tif->tif_runrowsize,
              tif->tif_scanlinesize);
  tif->tif_row = row + 1;
  (*tif->tif_postdecode)(tif, buf, tif->tif_scanlinesize);
  return true;
}

/* Decodes rows of the current strip from row (where the codec stands) into the run
 * buffer, with the diagnostics held back. 1 when the run decoded without a single
 * message (the rows are then served from it), -1 when it did not, 0 when no buffer could
 * be had (the codec has not moved). */
static int decodeRun(TIFF* tif, uint32 row, uint32 nrows) {
  const tmsize_t rowsize = tif->tif_scanlinesize;
  const tmsize_t need = (tmsize_t)nrows * rowsize;
  if (!runBufferOf(tif, need)) return 0;
  const uint32 strip = tif->tif_curstrip;
  _TIFFHoldDiagnostics();
  const int ok =
      (*tif->tif_decodestrip)(tif, tif->tif_runbuf, need, (uint16)(strip / stripsPerImage(tif)));
  const unsigned long dropped = _TIFFReleaseDiagnostics();
  if (ok <= 0 || dropped != 0) return -1;
  tif->tif_runstrip = strip;
  tif->tif_runfirst = row;
  tif->tif_runrows = nrows;
  tif->tif_runrowsize = rowsize;
  return 1;
}

/* A run that reported something is thrown away: the strip restarts and the rows before
 * row, which decoded without a message before, are decoded again quietly, so that the
 * codec delivers row and the rest of the strip one by one with their own messages.
 * False when the strip cannot be restarted (reported). */
static bool rewindToRow(TIFF* tif, uint32 row) {
  const uint32 strip = tif->tif_curstrip;
  const tmsize_t rowsize = tif->tif_scanlinesize;
  const uint16 plane = (uint16)(strip / stripsPerImage(tif));
  _TIFFHoldDiagnostics();
  bool started = TIFFStartStrip(tif, strip) != 0;
  (void)_TIFFReleaseDiagnostics();
  /* The strip started before on the same bytes; should it not start again, say why. */
  if (!started && !TIFFStartStrip(tif, strip)) return false;
  _TIFFHoldDiagnostics();
  const uint32 perrun = (uint32)(tif->tif_runbufsize / rowsize);
  uint32 at = tif->tif_row;
  while (at < row && perrun > 0) {
    const uint32 n = row - at < perrun ? row - at : perrun;
    if ((*tif->tif_decodestrip)(tif, tif->tif_runbuf, (tmsize_t)n * rowsize, plane) <= 0) break;
    at += n;
  }
  (void)_TIFFReleaseDiagnostics();
  tif->tif_runrows = 0;
  tif->tif_runrowbyrow = true;
  tif->tif_row = row;
  return true;
}

/* After TIFFSeek put the codec on row: decodes a run of rows from there when the codec
 * allows it and the client reads in order (the row before was the last one read), so that
 * a client that reads single rows here and there decodes no rows it does not ask for. 1
 * when row was delivered into buf, 0 when the codec is to deliver it, -1 on failure. */
static int readRowByRun(TIFF* tif, uint8* buf, uint32 row, uint16 sample, bool inorder) {
  TIFFDirectory* td = &tif->tif_dir;
  if (!inorder || !tif->tif_decodesrowruns || tif->tif_runrowbyrow ||
      (tif->tif_flags & TIFF_NOREADRAW) || tif->tif_row != row || tif->tif_scanlinesize <= 0 ||
      tif->tif_scanlinesize > ROWRUN_BYTES / 2)
    return 0;
  const uint32 strip = tif->tif_curstrip;
  const uint64 stripend =
      (uint64)(strip % stripsPerImage(tif)) * td->td_rowsperstrip + td->td_rowsperstrip;
  const uint64 end = stripend < td->td_imagelength ? stripend : td->td_imagelength;
  if (end <= row) return 0;
  uint64 nrows = end - row;
  const uint64 perrun = (uint64)(ROWRUN_BYTES / tif->tif_scanlinesize);
  if (nrows > perrun) nrows = perrun;
  if (nrows < 2) return 0;
  const int decoded = decodeRun(tif, row, (uint32)nrows);
  if (decoded == 0) return 0;
  if (decoded < 0) return rewindToRow(tif, row) ? 0 : -1;
  return rowFromRun(tif, buf, row, sample) ? 1 : 0;
}

/* Uncompressed rows read in order: when row is the one the codec stands on, in the strip
 * in hand, it is copied straight out of the loaded bytes, as DumpModeDecode would copy it,
 * without looking for the strip and calling the codec. Anything else (another row, a short
 * strip, the end of the image) takes the general path and its messages. */
static inline bool nextRawRow(TIFF* tif, uint8* buf, uint32 row, uint16 sample) {
  const TIFFDirectory* td = &tif->tif_dir;
  const tmsize_t size = tif->tif_scanlinesize;
  if (!tif->tif_rawrows || row != tif->tif_row || size <= 0 || tif->tif_rawcc < size ||
      row >= td->td_imagelength || tif->tif_rawcp == NULL || (tif->tif_flags & TIFF_NOREADRAW))
    return false;
  if (!currentStripHoldsRowOf(tif, row, sample)) return false;
  memcpy(buf, tif->tif_rawcp, (size_t)size);
  tif->tif_rawcp += size;
  tif->tif_rawcc -= size;
  tif->tif_row = row + 1;
  if (tif->tif_postdecode != _TIFFNoPostDecode) (*tif->tif_postdecode)(tif, buf, size);
  return true;
}

int TIFFReadScanline(TIFF* tif, void* buf, uint32 row, uint16 sample) {
  if (!TIFFCheckRead(tif, 0)) return -1;
  uint8* out = static_cast<uint8*>(buf);
  if (nextRawRow(tif, out, row, sample)) return 1;
  if (rowFromRun(tif, out, row, sample)) return 1;
  /* The first row of a plane, or the row after the last one read, of the same plane. */
  const bool inorder =
      row == 0 || (row == tif->tif_row && currentStripHoldsRowOf(tif, row - 1, sample));
  int e = TIFFSeek(tif, row, sample);
  if (e) {
    e = readRowByRun(tif, out, row, sample, inorder);
    if (e == 0) {
      e = (*tif->tif_decoderow)(tif, out, tif->tif_scanlinesize, sample);
      tif->tif_row = row + 1;
      if (e > 0 && tif->tif_postdecode != _TIFFNoPostDecode)
        (*tif->tif_postdecode)(tif, out, tif->tif_scanlinesize);
    }
  }
  if (e > 0) return 1;
  /* A codec that failed stands in an unknown state: the strip counts as not loaded, so
   * that the next read loads and restarts it instead of decoding on from there. */
  tif->tif_curstrip = NOSTRIP;
  tif->tif_runrows = 0;
  return -1;
}

/* ---- Strips ---- */

tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32 strip, void* buf, tmsize_t size) {
  static const char module[] = "TIFFReadEncodedStrip";
  uint16 plane = 0;
  size = normalizeSize(size);
  tmsize_t stripsize = TIFFReadEncodedStripGetStripSize(tif, strip, &plane);
  if (stripsize == -1) return -1;
  uint8* out = static_cast<uint8*>(buf);
  if (directReadPossible(tif, size, stripsize)) {
    if (TIFFReadRawStrip1(tif, strip, out, stripsize, module) != stripsize) return -1;
    if (needsBitReversal(tif)) TIFFReverseBits(out, stripsize);
    (*tif->tif_postdecode)(tif, out, stripsize);
    return stripsize;
  }
  if (size != -1 && size < stripsize) stripsize = size;
  if (!TIFFFillStrip(tif, strip)) return -1;
  const int ok = (*tif->tif_decodestrip)(tif, out, stripsize, plane);
  noteStripDecoded(tif, strip);
  if (ok <= 0) return -1;
  (*tif->tif_postdecode)(tif, out, stripsize);
  return stripsize;
}

tmsize_t _TIFFReadEncodedStripAndAllocBuffer(TIFF* tif, uint32 strip, void** buf,
                                             tmsize_t bufsizetoalloc, tmsize_t size_to_read) {
  uint16 plane = 0;
  if (*buf != NULL) return TIFFReadEncodedStrip(tif, strip, *buf, size_to_read);
  size_to_read = normalizeSize(size_to_read);
  tmsize_t stripsize = TIFFReadEncodedStripGetStripSize(tif, strip, &plane);
  if (stripsize == -1) return -1;
  if (size_to_read != -1 && size_to_read < stripsize) stripsize = size_to_read;
  /* Load first, so that a damaged strip costs no allocation. */
  if (!TIFFFillStrip(tif, strip)) return -1;
  *buf = _TIFFmalloc(bufsizetoalloc);
  if (*buf == NULL) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "No space for strip buffer");
    return -1;
  }
  _TIFFmemset(*buf, 0, bufsizetoalloc);
  if (stripsize > bufsizetoalloc) stripsize = bufsizetoalloc; /* never decode past it */
  uint8* out = static_cast<uint8*>(*buf);
  const int ok = (*tif->tif_decodestrip)(tif, out, stripsize, plane);
  noteStripDecoded(tif, strip);
  if (ok <= 0) return -1;
  (*tif->tif_postdecode)(tif, out, stripsize);
  return stripsize;
}

/* The raw readers of strips and tiles: the stored bytes, at most `size` of them (-1 for
 * all), without decoding. */
static tmsize_t readRawStrile(TIFF* tif, uint32 strile, void* buf, tmsize_t size, bool is_strip,
                              const char* module) {
  TIFFDirectory* td = &tif->tif_dir;
  if (!TIFFCheckRead(tif, is_strip ? 0 : 1)) return -1;
  if (strile >= td->td_nstrips) {
    TIFFErrorExt(tif->tif_clientdata, module, "%lu: %s out of range, max %lu", (ulong_t)strile,
                 is_strip ? "Strip" : "Tile", (ulong_t)td->td_nstrips);
    return -1;
  }
  if (tif->tif_flags & TIFF_NOREADRAW) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Compression scheme does not support access to raw uncompressed data");
    return -1;
  }
  size = normalizeSize(size);
  const uint64 bytecount = TIFFGetStrileByteCount(tif, strile);
  tmsize_t count;
  if (size != -1 && (uint64)size <= bytecount)
    count = size;
  else
    count = _TIFFCastUInt64ToSSize(tif, bytecount, module);
  if (count == 0) return -1;
  return is_strip ? TIFFReadRawStrip1(tif, strile, buf, count, module)
                  : TIFFReadRawTile1(tif, strile, buf, count, module);
}

tmsize_t TIFFReadRawStrip(TIFF* tif, uint32 strip, void* buf, tmsize_t size) {
  return readRawStrile(tif, strip, buf, size, true, "TIFFReadRawStrip");
}

/* ---- Tiles ---- */

tmsize_t TIFFReadTile(TIFF* tif, void* buf, uint32 x, uint32 y, uint32 z, uint16 s) {
  if (!TIFFCheckRead(tif, 1) || !TIFFCheckTile(tif, x, y, z, s)) return -1;
  return TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, z, s), buf, -1);
}

tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32 tile, void* buf, tmsize_t size) {
  static const char module[] = "TIFFReadEncodedTile";
  if (!checkTileIndex(tif, tile, module)) return -1;
  size = normalizeSize(size);
  tmsize_t tilesize = currentTileSize(tif);
  if (tilesize <= 0) return -1;
  uint8* out = static_cast<uint8*>(buf);
  if (directReadPossible(tif, size, tilesize)) {
    if (TIFFReadRawTile1(tif, tile, out, tilesize, module) != tilesize) return -1;
    if (needsBitReversal(tif)) TIFFReverseBits(out, tilesize);
    (*tif->tif_postdecode)(tif, out, tilesize);
    return tilesize;
  }
  if (size == -1 || size > tilesize) size = tilesize;
  if (!TIFFFillTile(tif, tile)) return -1;
  if ((*tif->tif_decodetile)(tif, out, size, (uint16)(tile / stripsPerImage(tif))) <= 0) return -1;
  (*tif->tif_postdecode)(tif, out, size);
  return size;
}

tmsize_t _TIFFReadTileAndAllocBuffer(TIFF* tif, void** buf, tmsize_t bufsizetoalloc, uint32 x,
                                     uint32 y, uint32 z, uint16 s) {
  if (!TIFFCheckRead(tif, 1) || !TIFFCheckTile(tif, x, y, z, s)) return -1;
  return _TIFFReadEncodedTileAndAllocBuffer(tif, TIFFComputeTile(tif, x, y, z, s), buf,
                                            bufsizetoalloc, -1);
}

tmsize_t _TIFFReadEncodedTileAndAllocBuffer(TIFF* tif, uint32 tile, void** buf,
                                            tmsize_t bufsizetoalloc, tmsize_t size_to_read) {
  static const char module[] = "_TIFFReadEncodedTileAndAllocBuffer";
  if (*buf != NULL) return TIFFReadEncodedTile(tif, tile, *buf, size_to_read);
  if (!checkTileIndex(tif, tile, module)) return -1;
  size_to_read = normalizeSize(size_to_read);
  tmsize_t tilesize = currentTileSize(tif);
  if (tilesize <= 0) return -1;
  if (size_to_read != -1 && size_to_read < tilesize) tilesize = size_to_read;
  /* Load first, so that a damaged tile costs no allocation. */
  if (!TIFFFillTile(tif, tile)) return -1;
  *buf = _TIFFmalloc(bufsizetoalloc);
  if (*buf == NULL) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "No space for tile buffer");
    return -1;
  }
  _TIFFmemset(*buf, 0, bufsizetoalloc);
  if (tilesize > bufsizetoalloc) tilesize = bufsizetoalloc; /* never decode past it */
  uint8* out = static_cast<uint8*>(*buf);
  if ((*tif->tif_decodetile)(tif, out, tilesize, (uint16)(tile / stripsPerImage(tif))) <= 0)
    return -1;
  (*tif->tif_postdecode)(tif, out, tilesize);
  return tilesize;
}

tmsize_t TIFFReadRawTile(TIFF* tif, uint32 tile, void* buf, tmsize_t size) {
  return readRawStrile(tif, tile, buf, size, false, "TIFFReadRawTile");
}

/* ---- Decoding a client-supplied buffer ---- */

int TIFFReadFromUserBuffer(TIFF* tif, uint32 strile, void* inbuf, tmsize_t insize, void* outbuf,
                           tmsize_t outsize) {
  static const char module[] = "TIFFReadFromUserBuffer";
  TIFFDirectory* td = &tif->tif_dir;
  if (tif->tif_mode == O_WRONLY) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "File not open for reading");
    return 0;
  }
  if (tif->tif_flags & TIFF_NOREADRAW) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Compression scheme does not support access to raw uncompressed data");
    return 0;
  }
  if (outsize < 0) {
    /* A codec would take it as a huge unsigned count. */
    TIFFErrorExt(tif->tif_clientdata, module, "Invalid output buffer size %lld",
                 (long long)outsize);
    return 0;
  }
  if (insize < 0) insize = 0;

  /* Lend the client's bytes to the codec as if they were the mapped strip. */
  const uint32 old_flags = tif->tif_flags;
  uint8* const old_rawdata = tif->tif_rawdata;
  const tmsize_t old_rawdatasize = tif->tif_rawdatasize;
  const TIFFRawBufferOwner old_owner = tif->tif_rawdataowner;
  uint8* in = static_cast<uint8*>(inbuf);
  uint8* out = static_cast<uint8*>(outbuf);
  _TIFFSetRawBuffer(tif, in, insize, TIFF_RAWBUF_MAPPED);
  tif->tif_rawloads++;
  tif->tif_rawdataoff = 0;
  tif->tif_rawdataloaded = insize;
  const bool reversed = needsBitReversal(tif) && in != NULL && insize > 0;
  if (reversed) TIFFReverseBits(in, insize);

  int ok;
  if (isTiled(tif)) {
    ok = TIFFStartTile(tif, strile) &&
         (*tif->tif_decodetile)(tif, out, outsize, (uint16)(strile / stripsPerImage(tif))) > 0;
  } else {
    uint32 rowsperstrip = td->td_rowsperstrip;
    if (rowsperstrip > td->td_imagelength) rowsperstrip = td->td_imagelength;
    uint32 stripsperplane = 1;
    if (rowsperstrip != 0)
      stripsperplane = td->td_imagelength / rowsperstrip + (td->td_imagelength % rowsperstrip != 0);
    ok = TIFFStartStrip(tif, strile) &&
         (*tif->tif_decodestrip)(tif, out, outsize, (uint16)(strile / stripsperplane)) > 0;
  }
  if (ok) (*tif->tif_postdecode)(tif, out, outsize);

  /* Hand the input back exactly as it came, and let no later read take it for loaded. */
  if (reversed) TIFFReverseBits(in, insize);
  tif->tif_flags = old_flags;
  _TIFFSetRawBuffer(tif, old_rawdata, old_rawdatasize, old_owner);
  tif->tif_rawdataoff = 0;
  tif->tif_rawdataloaded = 0;
  tif->tif_rawloads++;
  tif->tif_curstrip = NOSTRIP;
  tif->tif_curtile = NOTILE;
  return ok ? 1 : 0;
}

/* ---- Post-decode conversions ---- */

void _TIFFNoPostDecode(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  (void)buf;
  (void)cc;
}

/* The fast swappers of tif_swab.cpp work on bytes, so the decoded buffer needs no particular
 * alignment; a trailing partial unit is left as it is. */
void _TIFFSwab16BitData(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  TIFFSwabArrayOfShort(reinterpret_cast<uint16*>(buf), cc / 2);
}

void _TIFFSwab24BitData(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  TIFFSwabArrayOfTriples(buf, cc / 3);
}

void _TIFFSwab32BitData(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  TIFFSwabArrayOfLong(reinterpret_cast<uint32*>(buf), cc / 4);
}

void _TIFFSwab64BitData(TIFF* tif, uint8* buf, tmsize_t cc) {
  (void)tif;
  TIFFSwabArrayOfLong8(reinterpret_cast<uint64*>(buf), cc / 8);
}
