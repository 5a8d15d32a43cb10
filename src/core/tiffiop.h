/* Varnex internal: the open-file handle and the helpers shared by the library sources.
 * Every src/tif_*.cpp includes this header first. */
#ifndef VARNEX_TIFFIOP_H
#define VARNEX_TIFFIOP_H

#ifndef __cplusplus
#error "tiffiop.h is an internal C++ header"
#endif

/* The export macro must be in place before the public header is seen, so that the
 * declarations there give the definitions default visibility. */
#if defined(VARNEX_BUILDING_LIBRARY) && defined(VARNEX_TIFFIO_H)
#error "include tiffiop.h before tiffio.h inside the library"
#endif
#ifndef VARNEX_API
#define VARNEX_API __attribute__((visibility("default")))
#endif

#include <limits.h>
#include <stddef.h>
#include <string.h>

#include <memory>
#include <type_traits>

#include "tif_dir.h"
#include "tiffio.h"

/* ---- File header ---- */

typedef struct {
  uint16 tiff_magic; /* "II" or "MM" */
  uint16 tiff_version;
} TIFFHeaderCommon;

typedef struct {
  uint16 tiff_magic;
  uint16 tiff_version; /* 42 */
  uint32 tiff_diroff;
} TIFFHeaderClassic;

typedef struct {
  uint16 tiff_magic;
  uint16 tiff_version;    /* 43 */
  uint16 tiff_offsetsize; /* 8 */
  uint16 tiff_unused;     /* 0 */
  uint64 tiff_diroff;
} TIFFHeaderBig;

/* ---- Raw data buffer ownership ---- */

/* Who owns tif_rawdata.  Recorded by _TIFFSetRawBuffer wherever the buffer changes;
 * TIFF_MYBUFFER and TIFF_BUFFERMMAP in tif_flags follow it (see _TIFFSetRawBuffer). */
typedef enum {
  TIFF_RAWBUF_NONE = 0,    /* no buffer; the next one is allocated by the library */
  TIFF_RAWBUF_LIBRARY = 1, /* _TIFFmalloc'd by the library, freed by _TIFFReleaseRawBuffer */
  TIFF_RAWBUF_MAPPED = 2,  /* borrowed and read-only: points into the file mapping, or is the
                              client's input while TIFFReadFromUserBuffer decodes it */
  TIFF_RAWBUF_CLIENT = 3   /* the client's, given to TIFFReadBufferSetup or
                              TIFFWriteBufferSetup; used but never grown or freed */
} TIFFRawBufferOwner;

/* ---- Client info list ---- */

typedef struct client_info {
  struct client_info* next;
  void* data; /* the client's, never freed by the library */
  char* name; /* the library's own copy */
} TIFFClientInfoLink;

/* ---- Codec method types ---- */

typedef int (*TIFFBoolMethod)(TIFF*);
typedef int (*TIFFPreMethod)(TIFF*, uint16);
typedef int (*TIFFCodeMethod)(TIFF* tif, uint8* buf, tmsize_t size, uint16 sample);
typedef void (*TIFFVoidMethod)(TIFF*);
typedef int (*TIFFSeekMethod)(TIFF*, uint32);
typedef uint32 (*TIFFStripMethod)(TIFF*, uint32);
typedef void (*TIFFTileMethod)(TIFF*, uint32*, uint32*);
typedef void (*TIFFPostMethod)(TIFF* tif, uint8* buf, tmsize_t size);

/* ---- The handle ---- */

struct tiff {
  /* identity and mode */
  char* tif_name; /* file name, module of file-level diagnostics */
  int tif_fd;     /* descriptor when opened by name or descriptor, else 0 */
  int tif_mode;   /* O_RDONLY or O_RDWR */
  uint32 tif_flags;

  /* directory chain */
  uint64 tif_diroff;     /* offset of the current directory */
  uint64 tif_nextdiroff; /* offset of the next directory */
  /* Offset of the directory that this handle last appended to the main chain, or 0. A new
   * directory is linked after it without walking the chain from the header; anything that
   * changes the chain otherwise (a directory moved or unlinked) sets it back to 0. */
  uint64 tif_chainend;
  /* The SubIFD slot (file position of the parent's offset value) that points at the
   * directory at tif_subifdslotdir, the last one this handle linked as a SubIFD: a
   * directory that outgrows its place and moves is relinked through it. */
  uint64 tif_subifdslot;
  uint64 tif_subifdslotdir;
  uint64* tif_dirlist; /* directories visited, for loop detection */
  uint16 tif_dirlistsize;
  uint16 tif_dirnumber;

  /* directories */
  TIFFDirectory tif_dir;
  TIFFDirectory tif_customdir; /* unused */

  /* header, in host byte order */
  union {
    TIFFHeaderCommon common;
    TIFFHeaderClassic classic;
    TIFFHeaderBig big;
  } tif_header;
  uint16 tif_header_size; /* 8 or 16 */

  /* position in the image */
  uint32 tif_row;        /* current scanline; all ones = none */
  uint16 tif_curdir;     /* current directory index; 65535 = none */
  uint32 tif_curstrip;   /* current strip; all ones = none */
  uint64 tif_curoff;     /* where strip/tile data is appended when writing */
  uint64 tif_writeoff;   /* TIFFSetWriteOffset: where the next strip placed goes; 0 none */
  uint64 tif_dataoff;    /* where out-of-line directory data is written */
  uint16 tif_nsubifd;    /* SubIFDs still to be written */
  uint64 tif_subifdoff;  /* slot receiving the next SubIFD offset */
  uint32 tif_col;        /* first column of the current tile; all ones = none */
  uint32 tif_curtile;    /* current tile; all ones = none */
  tmsize_t tif_tilesize; /* cached tile size; -1 = not computed */

  /* codec methods */
  int tif_decodestatus;
  TIFFBoolMethod tif_fixuptags;
  TIFFBoolMethod tif_setupdecode;
  TIFFPreMethod tif_predecode;
  TIFFBoolMethod tif_setupencode;
  int tif_encodestatus;
  TIFFPreMethod tif_preencode;
  TIFFBoolMethod tif_postencode;
  TIFFCodeMethod tif_decoderow;
  TIFFCodeMethod tif_encoderow;
  TIFFCodeMethod tif_decodestrip;
  TIFFCodeMethod tif_encodestrip;
  TIFFCodeMethod tif_decodetile;
  TIFFCodeMethod tif_encodetile;
  TIFFVoidMethod tif_close;
  TIFFSeekMethod tif_seek;
  TIFFVoidMethod tif_cleanup;
  TIFFStripMethod tif_defstripsize;
  TIFFTileMethod tif_deftilesize;
  uint8* tif_data; /* codec private state, owned by the codec */

  /* scanline sizes */
  tmsize_t tif_scanlinesize;
  tmsize_t tif_scanlineskew; /* unused */

  /* raw data buffer */
  uint8* tif_rawdata; /* owned as tif_rawdataowner says */
  tmsize_t tif_rawdatasize;
  TIFFRawBufferOwner tif_rawdataowner; /* set only through _TIFFSetRawBuffer */
  tmsize_t tif_rawdataoff;             /* offset in the strip of the first byte held */
  tmsize_t tif_rawdataloaded;          /* bytes of the strip held */
  uint8* tif_rawcp;                    /* current position */
  tmsize_t tif_rawcc;                  /* bytes remaining (read) or accumulated (write) */
  /* Counts the times the raw buffer received the bytes of a strip or tile (fillStrile) or
   * was lent a client's bytes (TIFFReadFromUserBuffer): a codec that keeps a decoded unit
   * across restarts of the same strip or tile compares it to know the bytes are the same. */
  uint64 tif_rawloads;

  /* mapped file */
  uint8* tif_base;
  tmsize_t tif_size;
  TIFFMapFileProc tif_mapproc;
  TIFFUnmapFileProc tif_unmapproc;

  /* client stream */
  thandle_t tif_clientdata;
  TIFFReadWriteProc tif_readproc;
  TIFFReadWriteProc tif_writeproc;
  TIFFSeekProc tif_seekproc;
  TIFFCloseProc tif_closeproc;
  TIFFSizeProc tif_sizeproc;

  /* post-decoding support */
  TIFFPostMethod tif_postdecode;

  /* Read-ahead of the directory being read: bytes of the file from tif_dirwindowoff, so
   * that the directory, its out-of-line values and strile arrays cost one read. The
   * buffer belongs to the frame of TIFFReadDirectory or TIFFReadCustomDirectory; it is
   * NULL outside them, so nothing read ahead outlives the directory read (a file open
   * for update may be rewritten afterwards). */
  uint8* tif_dirwindow;
  uint64 tif_dirwindowoff;
  tmsize_t tif_dirwindowsize;
  /* Set when a seek or read of the stream failed within the file while a directory was
   * read (a value past the end of a damaged file does not count): that read fails. */
  int tif_dirstreamfailed;

  /* How a mapped file opened by name or descriptor is read (tif_read.cpp): striles of
   * directory tif_mapreaddir below tif_mapreadnext were read with pread, the last one
   * asked about is tif_mapreadlast - 1 (0: none); once one is read again tif_mapwarm is
   * set and the mapping serves the reads. */
  uint16 tif_mapreaddir;
  uint64 tif_mapreadnext;
  uint64 tif_mapreadlast;
  bool tif_mapwarm;
  /* TIFF_FILEMAPPED is set and tif_size holds the file size, but the file is mapped only
   * when a read first wants the mapping (_TIFFMapBase); tif_base is NULL until then.
   * tif_mapfailed: that mapping could not be made, the file is read with pread. */
  bool tif_mapdeferred;
  bool tif_mapfailed;

  /* Scanline reads of a codec that decodes runs of rows (tif_read.cpp): rows
   * [tif_runfirst, tif_runfirst + tif_runrows) of strip tif_runstrip, decoded in one call and
   * not yet post-decoded, tif_runrowsize bytes each, in tif_runbuf (tif_runbufsize bytes,
   * owned by the library and freed by TIFFCleanup); the codec stands after them. The rows
   * count only while that strip is current and has not been restarted. tif_runrowbyrow
   * marks the strip as read row by row through the codec instead. */
  uint8* tif_runbuf;
  tmsize_t tif_runbufsize;
  uint32 tif_runstrip;
  uint32 tif_runfirst;
  uint32 tif_runrows;
  tmsize_t tif_runrowsize;
  bool tif_runrowbyrow;
  /* Set by TIFFSetCompressionScheme for a codec whose decodestrip method, called on
   * consecutive runs of whole rows of a started strip, delivers the same bytes as its
   * decoderow method row after row, and reports problems only through the diagnostics
   * (the built-in LZW codec, with or without the Predictor). */
  bool tif_decodesrowruns;
  /* Set by TIFFSetCompressionScheme for the built-in uncompressed codec, whose decoderow
   * method copies the next row out of the loaded bytes (TIFFReadScanline does the same
   * copy itself for rows read in order). */
  bool tif_rawrows;

  /* field registry */
  TIFFField** tif_fields;
  size_t tif_nfields;
  const TIFFField* tif_foundfield; /* one-entry lookup cache */

  TIFFTagMethods tif_tagmethods;
  TIFFClientInfoLink* tif_clientinfo;
  TIFFFieldArray* tif_fieldscompat; /* arrays made by TIFFMergeFieldInfo */
  size_t tif_nfieldscompat;
};

static_assert(std::is_standard_layout<TIFF>::value, "TIFF must stay a plain record");

/* ---- Handle flag bits ---- */

#define TIFF_FILLORDERBITS 0x00003U /* bit order wanted by the client: 1 MSB first, 2 LSB first */
#define TIFF_DIRECTORYDIRTY 0x00008U
#define TIFF_BUFFERREADY 0x00010U
#define TIFF_CODERREADY 0x00020U
#define TIFF_HASWRITTEN 0x00040U
#define TIFF_BYTESWAPPED 0x00080U
#define TIFF_KEEPBITORDER 0x00100U
#define TIFF_MYBUFFER 0x00200U /* raw buffer owner is the library (or none yet) */
#define TIFF_ISTILED 0x00400U
#define TIFF_FILEMAPPED 0x00800U
#define TIFF_POSTENCODEPENDING 0x01000U
#define TIFF_WRITINGSUBIFD 0x02000U
#define TIFF_YCBCRUPSAMPLED 0x04000U
#define TIFF_STRIPCHOP 0x08000U
#define TIFF_HEADERONLYOPEN 0x10000U
#define TIFF_NOREADRAW 0x20000U
#define TIFF_BIGTIFF 0x80000U
#define TIFF_WRITEBUFFERED 0x100000U
#define TIFF_STRILESDIRTY 0x200000U
#define TIFF_PERSAMPLEVALUES 0x400000U
#define TIFF_BUFFERMMAP 0x800000U /* raw buffer owner is a mapping (or a client input) */
#define TIFF_DEFERSTRILES 0x1000000U
#define TIFF_LAZYSTRILES 0x2000000U
#define TIFF_CHOPPEDARRAYS 0x4000000U
#define TIFF_DIRSIZING 0x8000000U /* a directory is being measured: its writers write nothing */

/* ---- Helper macros ---- */

#define isTiled(tif) (((tif)->tif_flags & TIFF_ISTILED) != 0)
#define isMapped(tif) (((tif)->tif_flags & TIFF_FILEMAPPED) != 0)
#define isFillOrder(tif, o) (((tif)->tif_flags & (o)) != 0)
#define isUpSampled(tif) (((tif)->tif_flags & TIFF_YCBCRUPSAMPLED) != 0)

#define TIFFReadFile(tif, buf, size) ((*(tif)->tif_readproc)((tif)->tif_clientdata, (buf), (size)))
#define TIFFWriteFile(tif, buf, size) \
  ((*(tif)->tif_writeproc)((tif)->tif_clientdata, (buf), (size)))
#define TIFFSeekFile(tif, off, whence) \
  ((*(tif)->tif_seekproc)((tif)->tif_clientdata, (off), (whence)))
#define TIFFCloseFile(tif) ((*(tif)->tif_closeproc)((tif)->tif_clientdata))
#define TIFFGetFileSize(tif) ((*(tif)->tif_sizeproc)((tif)->tif_clientdata))
#define TIFFMapFileContents(tif, paddr, psize) \
  ((*(tif)->tif_mapproc)((tif)->tif_clientdata, (paddr), (psize)))
#define TIFFUnmapFileContents(tif, addr, size) \
  ((*(tif)->tif_unmapproc)((tif)->tif_clientdata, (addr), (size)))

#define ReadOK(tif, buf, size) (TIFFReadFile((tif), (buf), (size)) == (size))
#define WriteOK(tif, buf, size) (TIFFWriteFile((tif), (buf), (size)) == (size))
#define SeekOK(tif, off) _TIFFSeekOK(tif, off)

#define TIFF_UINT32_MAX 0xFFFFFFFFU
#define TIFF_UINT64_MAX (~(uint64)0)
#define TIFF_TMSIZE_T_MAX ((tmsize_t)(TIFF_UINT64_MAX >> 1))

/* Ceiling division in 32 bits: 0 when y is 0 or the sum would need 33 bits. */
static inline uint32 TIFFhowmany_32(uint32 x, uint32 y) {
  return (y != 0 && x < (uint32)(0U - y)) ? (x + y - 1) / y : 0U;
}
/* Ceiling division in 64 bits; y must not be 0. */
static inline uint64 TIFFhowmany_64(uint64 x, uint64 y) { return x / y + (x % y != 0); }
/* Bytes holding x bits. */
static inline uint32 TIFFhowmany8_32(uint32 x) { return (x >> 3) + ((x & 7) != 0); }
static inline uint64 TIFFhowmany8_64(uint64 x) { return (x >> 3) + ((x & 7) != 0); }
static inline uint32 TIFFroundup_32(uint32 x, uint32 y) { return TIFFhowmany_32(x, y) * y; }
static inline uint64 TIFFroundup_64(uint64 x, uint64 y) { return TIFFhowmany_64(x, y) * y; }

/* True when [offset, offset + length) does not lie inside [0, size). */
static inline bool TIFFRangeOutside(uint64 offset, uint64 length, uint64 size) {
  return offset > size || length > size - offset;
}

/* ---- Scoped ownership of _TIFFmalloc'd temporaries ---- */

struct TiffFree {
  void operator()(void* p) const { _TIFFfree(p); }
};
template <class T>
using Owned = std::unique_ptr<T, TiffFree>;

/* ---- Internal declarations shared between sources ---- */

/* tif_open.cpp */
int _TIFFgetMode(const char* mode, const char* module);

/* tif_unix.cpp: reads size bytes at offset, with one pread when the handle reads a POSIX
 * descriptor through the library's own procedures (_TIFFCanReadAt), else with a seek and
 * the client's read procedure. Returns the bytes read (short at the end of the file),
 * -1 on a read error, -2 when the offset cannot be reached. */
int _TIFFCanReadAt(const TIFF* tif);
tmsize_t _TIFFReadAt(TIFF* tif, uint64 offset, void* buf, tmsize_t size);

/* Installs buf (size bytes, NULL and 0 for none) as the raw buffer with its owner, and
 * sets TIFF_MYBUFFER for TIFF_RAWBUF_LIBRARY and TIFF_RAWBUF_NONE and TIFF_BUFFERMMAP for
 * TIFF_RAWBUF_MAPPED, clearing both otherwise.  The buffer held before is not released:
 * call _TIFFReleaseRawBuffer first unless it is being restored or reallocated.  The
 * cursor fields (tif_rawcp, tif_rawcc, tif_rawdataoff, tif_rawdataloaded) are untouched. */
void _TIFFSetRawBuffer(TIFF* tif, uint8* buf, tmsize_t size, TIFFRawBufferOwner owner);

/* Drops the raw buffer: frees it when the library owns it, and leaves no buffer
 * (owner TIFF_RAWBUF_NONE).  The cursor fields are untouched. */
void _TIFFReleaseRawBuffer(TIFF* tif);

/* tif_open.cpp: the mapping of a mapped file (TIFF_FILEMAPPED), made now when it was
 * deferred; NULL when it cannot be made, the file is then read with pread. */
uint8* _TIFFMapBase(TIFF* tif);
/* Copies size bytes at offset of a mapped file, which the caller has checked to lie within
 * tif_size, from the mapping, or with pread while there is none (without making one).
 * 0 when the file no longer holds them; dest is then zero-filled past what was read. */
int _TIFFReadMapped(TIFF* tif, uint64 offset, void* dest, tmsize_t size);

/* tif_error.cpp: diagnostics of the calling thread are held back, not delivered, between
 * _TIFFHoldDiagnostics and _TIFFReleaseDiagnostics (which nest); the release returns the
 * number of messages dropped since the outermost hold began. Used around a decode that
 * is tried ahead and repeated in the ordinary way when it reports anything. */
void _TIFFHoldDiagnostics(void);
unsigned long _TIFFReleaseDiagnostics(void);
int _TIFFDropHeldDiagnostic(void);

/* tif_compress.cpp / tif_codec.cpp */
void _TIFFSetDefaultCompressionState(TIFF* tif);
int _TIFFNoFixupTags(TIFF* tif);
int _TIFFtrue(TIFF* tif);
void _TIFFvoid(TIFF* tif);
VARNEX_API extern TIFFCodec _TIFFBuiltinCODECS[];
/* Init methods of the optional schemes (src/codecs/), each built when its VARNEX_HAVE_<SCHEME>
 * is defined; internal, reached only through the codec table. */
int TIFFInitPackBits(TIFF* tif, int scheme);
int TIFFInitZIP(TIFF* tif, int scheme);
int TIFFInitCCITTRLE(TIFF* tif, int scheme);
int TIFFInitCCITTRLEW(TIFF* tif, int scheme);
int TIFFInitCCITTFax3(TIFF* tif, int scheme);
int TIFFInitCCITTFax4(TIFF* tif, int scheme);
int TIFFInitJPEG(TIFF* tif, int scheme);
int TIFFInitOJPEG(TIFF* tif, int scheme);
int TIFFInitJBIG(TIFF* tif, int scheme);
int TIFFInitLZMA(TIFF* tif, int scheme);
int TIFFInitZSTD(TIFF* tif, int scheme);
int TIFFInitWebP(TIFF* tif, int scheme);
int TIFFInitLERC(TIFF* tif, int scheme);

/* tif_strip.cpp / tif_tile.cpp: the default strip and tile size methods */
uint32 _TIFFDefaultStripSize(TIFF* tif, uint32 request);
void _TIFFDefaultTileSize(TIFF* tif, uint32* tw, uint32* th);
/* tif_strip.cpp: bytes of nrows rows of subsampled YCbCr sampling blocks, `width` pixels wide
 * (strips: the image width, tiles: the tile width); 0 after a report under `module`. */
uint64 _TIFFYCbCrBlocksSize64(TIFF* tif, uint32 width, uint32 nrows, const char* module);

/* tif_write.cpp */
int _TIFFReserveLargeEnoughWriteBuffer(TIFF* tif, uint32 strip_or_tile);
/* Sets up zero-filled strip or tile arrays (TIFFSetupStrips) once the image's strip or tile
 * size, count and arrays are known to be representable; 0 after a report under module. */
int _TIFFSetupCheckedStrips(TIFF* tif, const char* module);

#endif /* VARNEX_TIFFIOP_H */
