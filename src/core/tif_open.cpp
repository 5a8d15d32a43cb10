/* Opening a handle over client procedures: mode string, header, first directory;
 * and the small accessors of the handle. */
#include <fcntl.h>

#include "tiffiop.h"

namespace {

int _tiffDummyMapProc(thandle_t fd, void** pbase, toff_t* psize) {
  (void)fd;
  (void)pbase;
  (void)psize;
  return 0;
}

void _tiffDummyUnmapProc(thandle_t fd, void* base, toff_t size) {
  (void)fd;
  (void)base;
  (void)size;
}

/* Applies the option letters of the mode string. Every character is examined in order,
 * the first one included, so later letters override earlier ones; unknown characters
 * are ignored. 'b' and '8' only matter for a file that may be created, the mapping,
 * chopping and lazy-loading letters only for read-only opens. */
void applyModeLetters(TIFF* tif, const char* mode, int m) {
  const bool creating = (m & O_CREAT) != 0;
  const bool readonly = m == O_RDONLY;
  for (const char* cp = mode; *cp; cp++) {
    switch (*cp) {
      case 'b':
        if (creating) tif->tif_flags |= TIFF_BYTESWAPPED;
        break;
      case 'l':
        break; /* little-endian: the host order, nothing to change */
      case '8':
        if (creating) tif->tif_flags |= TIFF_BIGTIFF;
        break;
      case 'B':
        tif->tif_flags = (tif->tif_flags & ~TIFF_FILLORDERBITS) | FILLORDER_MSB2LSB;
        break;
      case 'L':
        tif->tif_flags = (tif->tif_flags & ~TIFF_FILLORDERBITS) | FILLORDER_LSB2MSB;
        break;
      case 'H': /* the host's fill order: least significant bit first */
        tif->tif_flags = (tif->tif_flags & ~TIFF_FILLORDERBITS) | FILLORDER_LSB2MSB;
        break;
      case 'M':
        if (readonly) tif->tif_flags |= TIFF_FILEMAPPED;
        break;
      case 'm':
        if (readonly) tif->tif_flags &= ~TIFF_FILEMAPPED;
        break;
      case 'C':
        if (readonly) tif->tif_flags |= TIFF_STRIPCHOP;
        break;
      case 'c':
        if (readonly) tif->tif_flags &= ~TIFF_STRIPCHOP;
        break;
      case 'h':
        tif->tif_flags |= TIFF_HEADERONLYOPEN;
        break;
      case 'D':
        tif->tif_flags |= TIFF_DEFERSTRILES;
        break;
      case 'O':
        if (readonly) tif->tif_flags |= TIFF_DEFERSTRILES | TIFF_LAZYSTRILES;
        break;
      default:
        break;
    }
  }
}

/* Writes a fresh header for a new (or empty) file: "II" or "MM", version 42 with a
 * zero first-directory offset, or version 43 with offset size 8, reserved 0 and a
 * zero 64-bit offset. The handle keeps the header in host order; the bytes written are
 * in the file's order. */
int writeNewHeader(TIFF* tif) {
  const bool swab = (tif->tif_flags & TIFF_BYTESWAPPED) != 0;
  uint16 version = (tif->tif_flags & TIFF_BIGTIFF) ? TIFF_VERSION_BIG : TIFF_VERSION_CLASSIC;
  _TIFFmemset(&tif->tif_header, 0, sizeof(tif->tif_header));
  tif->tif_header.common.tiff_magic = swab ? TIFF_BIGENDIAN : TIFF_LITTLEENDIAN;
  tif->tif_header.common.tiff_version = version;
  if (version == TIFF_VERSION_BIG) {
    tif->tif_header.big.tiff_offsetsize = 8;
    tif->tif_header_size = sizeof(TIFFHeaderBig);
  } else {
    tif->tif_header_size = sizeof(TIFFHeaderClassic);
  }

  uint8 bytes[sizeof(TIFFHeaderBig)] = {0};
  _TIFFmemcpy(bytes, &tif->tif_header, tif->tif_header_size);
  if (swab) {
    TIFFSwabShort(reinterpret_cast<uint16*>(bytes + 2));
    if (version == TIFF_VERSION_BIG) TIFFSwabShort(reinterpret_cast<uint16*>(bytes + 4));
  }
  if (TIFFSeekFile(tif, 0, SEEK_SET) != 0 ||
      !WriteOK(tif, bytes, static_cast<tmsize_t>(tif->tif_header_size))) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "Error writing TIFF header");
    return 0;
  }
  return 1;
}

/* Validates the 8 bytes already read into tif_header and, for BigTIFF, reads the rest.
 * Leaves the header in host order. */
int readExistingHeader(TIFF* tif) {
  TIFFHeaderCommon& common = tif->tif_header.common;
  if (common.tiff_magic != TIFF_BIGENDIAN && common.tiff_magic != TIFF_LITTLEENDIAN) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "Not a TIFF file, bad magic number %d (0x%x)",
                 common.tiff_magic, common.tiff_magic);
    return 0;
  }
  if (common.tiff_magic == TIFF_BIGENDIAN) tif->tif_flags |= TIFF_BYTESWAPPED;
  const bool swab = (tif->tif_flags & TIFF_BYTESWAPPED) != 0;
  if (swab) TIFFSwabShort(&common.tiff_version);
  if (common.tiff_version != TIFF_VERSION_CLASSIC && common.tiff_version != TIFF_VERSION_BIG) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "Not a TIFF file, bad version number %d (0x%x)", common.tiff_version,
                 common.tiff_version);
    return 0;
  }
  if (common.tiff_version == TIFF_VERSION_CLASSIC) {
    if (swab) TIFFSwabLong(&tif->tif_header.classic.tiff_diroff);
    tif->tif_header_size = sizeof(TIFFHeaderClassic);
    return 1;
  }

  TIFFHeaderBig& big = tif->tif_header.big;
  if (!ReadOK(tif, &big.tiff_diroff, static_cast<tmsize_t>(sizeof(big.tiff_diroff)))) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "Cannot read TIFF header");
    return 0;
  }
  if (swab) {
    TIFFSwabShort(&big.tiff_offsetsize);
    TIFFSwabShort(&big.tiff_unused);
    TIFFSwabLong8(&big.tiff_diroff);
  }
  if (big.tiff_offsetsize != 8) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "Not a TIFF file, bad BigTIFF offsetsize %d (0x%x)", big.tiff_offsetsize,
                 big.tiff_offsetsize);
    return 0;
  }
  if (big.tiff_unused != 0) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "Not a TIFF file, bad BigTIFF unused %d (0x%x)", big.tiff_unused, big.tiff_unused);
    return 0;
  }
  tif->tif_header_size = sizeof(TIFFHeaderBig);
  tif->tif_flags |= TIFF_BIGTIFF;
  return 1;
}

/* Maps the whole stream when the handle asks for it; a failed mapping is not an
 * error, reads then go through the read procedure.
 *
 * A file opened by name or descriptor is not mapped yet: its size is taken now and the
 * mapping is made when a read first wants it (_TIFFMapBase). Until then the same bytes
 * come with pread, which for a program that opens a file, reads each strip once and
 * closes it costs less than setting up and tearing down a mapping whose pages it would
 * fault in one by one. */
void mapFile(TIFF* tif) {
  if (!(tif->tif_flags & TIFF_FILEMAPPED)) return;
  if (_TIFFCanReadAt(tif)) {
    const uint64 size = TIFFGetFileSize(tif);
    /* An empty file cannot be mapped (a zero-length mmap fails). */
    if (size != 0 && size <= static_cast<uint64>(TIFF_TMSIZE_T_MAX)) {
      tif->tif_base = NULL;
      tif->tif_size = static_cast<tmsize_t>(size);
      tif->tif_mapdeferred = true;
      return;
    }
    tif->tif_flags &= ~TIFF_FILEMAPPED;
    return;
  }
  void* base = NULL;
  toff_t size = 0;
  if (TIFFMapFileContents(tif, &base, &size)) {
    if (size <= static_cast<toff_t>(TIFF_TMSIZE_T_MAX)) {
      tif->tif_base = static_cast<uint8*>(base);
      tif->tif_size = static_cast<tmsize_t>(size);
      return;
    }
    TIFFUnmapFileContents(tif, base, size); /* cannot be addressed with tmsize_t */
  }
  tif->tif_flags &= ~TIFF_FILEMAPPED;
}

}  // namespace

int _TIFFgetMode(const char* mode, const char* module) {
  if (mode == NULL) mode = "";
  switch (mode[0]) {
    case 'r':
      return mode[1] == '+' ? O_RDWR : O_RDONLY;
    case 'w':
      return O_RDWR | O_CREAT | O_TRUNC;
    case 'a':
      return O_RDWR | O_CREAT;
    default:
      TIFFErrorExt(NULL, module, "\"%s\": Bad mode", mode);
      return -1;
  }
}

TIFF* TIFFClientOpen(const char* name, const char* mode, thandle_t clientdata,
                     TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc, TIFFSeekProc seekproc,
                     TIFFCloseProc closeproc, TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                     TIFFUnmapFileProc unmapproc) {
  static const char module[] = "TIFFClientOpen";

  /* Byte-swapped throughout the library means "big-endian file". */
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Varnex needs a little-endian host");

  const int m = _TIFFgetMode(mode, module);
  if (m == -1) return NULL;

  const size_t namelen = strlen(name) + 1;
  TIFF* tif = static_cast<TIFF*>(_TIFFmalloc(static_cast<tmsize_t>(sizeof(TIFF) + namelen)));
  if (tif == NULL) {
    TIFFErrorExt(clientdata, module, "%s: Out of memory (TIFF structure)", name);
    return NULL;
  }
  _TIFFmemset(tif, 0, sizeof(*tif));
  tif->tif_name = reinterpret_cast<char*>(tif) + sizeof(TIFF);
  _TIFFmemcpy(tif->tif_name, name, static_cast<tmsize_t>(namelen));
  tif->tif_mode = m & ~(O_CREAT | O_TRUNC);
  tif->tif_curdir = 65535;
  tif->tif_curoff = 0;
  tif->tif_curstrip = TIFF_UINT32_MAX;
  tif->tif_row = TIFF_UINT32_MAX;
  tif->tif_clientdata = clientdata;

  if (!readproc || !writeproc || !seekproc || !closeproc || !sizeproc) {
    TIFFErrorExt(clientdata, module, "One of the client procedures is NULL pointer.");
    _TIFFfree(tif);
    return NULL;
  }
  tif->tif_readproc = readproc;
  tif->tif_writeproc = writeproc;
  tif->tif_seekproc = seekproc;
  tif->tif_closeproc = closeproc;
  tif->tif_sizeproc = sizeproc;
  tif->tif_mapproc = mapproc ? mapproc : _tiffDummyMapProc;
  tif->tif_unmapproc = unmapproc ? unmapproc : _tiffDummyUnmapProc;

  /* Everything below may call codec slots, and TIFFCleanup always does. */
  _TIFFSetDefaultCompressionState(tif);

  tif->tif_flags = FILLORDER_MSB2LSB;
  if (m == O_RDONLY) tif->tif_flags |= TIFF_FILEMAPPED;
  applyModeLetters(tif, mode, m);

  /* No raw buffer yet, for a new file as for an existing one: the library makes one
   * when data is first read or written, unless the client lends its own. */
  _TIFFSetRawBuffer(tif, NULL, 0, TIFF_RAWBUF_NONE);
  tif->tif_rawcp = NULL;
  tif->tif_rawdataoff = 0;
  tif->tif_rawdataloaded = 0;

  /* The header is read from the stream's current position: a client stream must be
   * positioned at offset 0. */
  tmsize_t got = 0;
  if (!(m & O_TRUNC)) {
    got = TIFFReadFile(tif, &tif->tif_header, static_cast<tmsize_t>(sizeof(TIFFHeaderClassic)));
  }
  if (got != static_cast<tmsize_t>(sizeof(TIFFHeaderClassic))) {
    /* Only a stream that ends before a full header gets a fresh one. A failed read says
     * nothing about what the stream holds, and writing over it could destroy an
     * existing file opened for update or appending. */
    if (tif->tif_mode == O_RDONLY || got < 0) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "Cannot read TIFF header");
      goto bad;
    }
    if (!writeNewHeader(tif)) goto bad;
    if (!TIFFDefaultDirectory(tif)) goto bad;
    tif->tif_diroff = 0;
    tif->tif_dirlist = NULL;
    tif->tif_dirlistsize = 0;
    tif->tif_dirnumber = 0;
    return tif;
  }

  /* An existing file is described by its own header alone: the letters 'b' and '8'
   * only choose the layout of a file being created. */
  tif->tif_flags &= ~(TIFF_BYTESWAPPED | TIFF_BIGTIFF);
  if (!readExistingHeader(tif)) goto bad;

  switch (mode[0]) {
    case 'r':
      tif->tif_nextdiroff = (tif->tif_flags & TIFF_BIGTIFF) ? tif->tif_header.big.tiff_diroff
                                                            : tif->tif_header.classic.tiff_diroff;
      mapFile(tif);
      if (tif->tif_flags & TIFF_HEADERONLYOPEN) return tif;
      /* TIFFReadDirectory ends a chain silently at offset 0; here that offset means
       * the file has no image at all, which the caller must be told. */
      if (tif->tif_nextdiroff == 0) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                     "Cannot read TIFF directory: the header's first directory offset is 0");
        break;
      }
      if (TIFFReadDirectory(tif)) {
        tif->tif_rawcc = -1;
        tif->tif_flags |= TIFF_BUFFERREADY;
        return tif;
      }
      break;
    case 'a':
      /* No existing directory is read: the next one written is linked at the end of
       * the chain. */
      if (TIFFDefaultDirectory(tif)) return tif;
      break;
    default:
      break;
  }

bad:
  tif->tif_mode = O_RDONLY; /* nothing is flushed */
  TIFFCleanup(tif);
  return NULL;
}

/* ---- Accessors: setters store without copying or checking and return the old value. */

const char* TIFFFileName(TIFF* tif) { return tif->tif_name; }

const char* TIFFSetFileName(TIFF* tif, const char* name) {
  const char* old = tif->tif_name;
  tif->tif_name = const_cast<char*>(name);
  return old;
}

int TIFFFileno(TIFF* tif) { return tif->tif_fd; }

int TIFFSetFileno(TIFF* tif, int fd) {
  int old = tif->tif_fd;
  tif->tif_fd = fd;
  return old;
}

thandle_t TIFFClientdata(TIFF* tif) { return tif->tif_clientdata; }

thandle_t TIFFSetClientdata(TIFF* tif, thandle_t newvalue) {
  thandle_t old = tif->tif_clientdata;
  tif->tif_clientdata = newvalue;
  return old;
}

int TIFFGetMode(TIFF* tif) { return tif->tif_mode; }

int TIFFSetMode(TIFF* tif, int mode) {
  int old = tif->tif_mode;
  tif->tif_mode = mode;
  return old;
}

int TIFFIsTiled(TIFF* tif) { return isTiled(tif) ? 1 : 0; }

uint8* _TIFFMapBase(TIFF* tif) {
  if (!tif->tif_mapdeferred) return tif->tif_base;
  tif->tif_mapdeferred = false;
  void* base = NULL;
  toff_t size = 0;
  tif->tif_mapfailed = true;
  if (!TIFFMapFileContents(tif, &base, &size)) return NULL;
  /* The size taken at open bounds every read: a file that changed its size since then
   * is read with pread instead. */
  if (size != static_cast<toff_t>(tif->tif_size)) {
    TIFFUnmapFileContents(tif, base, size);
    return NULL;
  }
  tif->tif_mapfailed = false;
  tif->tif_base = static_cast<uint8*>(base);
  return tif->tif_base;
}

int _TIFFReadMapped(TIFF* tif, uint64 offset, void* dest, tmsize_t size) {
  if (tif->tif_base != NULL) {
    _TIFFmemcpy(dest, tif->tif_base + offset, size);
    return 1;
  }
  const tmsize_t got = _TIFFReadAt(tif, offset, dest, size);
  if (got == size) return 1;
  _TIFFmemset(static_cast<uint8*>(dest) + (got > 0 ? got : 0), 0, size - (got > 0 ? got : 0));
  return 0;
}

void _TIFFSetRawBuffer(TIFF* tif, uint8* buf, tmsize_t size, TIFFRawBufferOwner owner) {
  tif->tif_rawdata = buf;
  tif->tif_rawdatasize = size;
  tif->tif_rawdataowner = owner;
  tif->tif_flags &= ~(TIFF_MYBUFFER | TIFF_BUFFERMMAP);
  if (owner == TIFF_RAWBUF_LIBRARY || owner == TIFF_RAWBUF_NONE)
    tif->tif_flags |= TIFF_MYBUFFER;
  else if (owner == TIFF_RAWBUF_MAPPED)
    tif->tif_flags |= TIFF_BUFFERMMAP;
}

void _TIFFReleaseRawBuffer(TIFF* tif) {
  if (tif->tif_rawdataowner == TIFF_RAWBUF_LIBRARY) _TIFFfree(tif->tif_rawdata);
  _TIFFSetRawBuffer(tif, NULL, 0, TIFF_RAWBUF_NONE);
}

int TIFFIsByteSwapped(TIFF* tif) { return (tif->tif_flags & TIFF_BYTESWAPPED) ? 1 : 0; }

int TIFFIsUpSampled(TIFF* tif) { return isUpSampled(tif) ? 1 : 0; }

int TIFFIsMSB2LSB(TIFF* tif) { return isFillOrder(tif, FILLORDER_MSB2LSB) ? 1 : 0; }

int TIFFIsBigEndian(TIFF* tif) {
  return tif->tif_header.common.tiff_magic == TIFF_BIGENDIAN ? 1 : 0;
}

uint32 TIFFCurrentRow(TIFF* tif) { return tif->tif_row; }

uint16 TIFFCurrentDirectory(TIFF* tif) { return tif->tif_curdir; }

uint32 TIFFCurrentStrip(TIFF* tif) { return tif->tif_curstrip; }

uint32 TIFFCurrentTile(TIFF* tif) { return tif->tif_curtile; }

TIFFReadWriteProc TIFFGetReadProc(TIFF* tif) { return tif->tif_readproc; }

TIFFReadWriteProc TIFFGetWriteProc(TIFF* tif) { return tif->tif_writeproc; }

TIFFSeekProc TIFFGetSeekProc(TIFF* tif) { return tif->tif_seekproc; }

TIFFCloseProc TIFFGetCloseProc(TIFF* tif) { return tif->tif_closeproc; }

TIFFSizeProc TIFFGetSizeProc(TIFF* tif) { return tif->tif_sizeproc; }

TIFFMapFileProc TIFFGetMapFileProc(TIFF* tif) { return tif->tif_mapproc; }

TIFFUnmapFileProc TIFFGetUnmapFileProc(TIFF* tif) { return tif->tif_unmapproc; }
