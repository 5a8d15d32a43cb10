/* Varnex: the exported interface for reading and writing TIFF and BigTIFF files.
 *
 * Conventions: operations return 1 for success and 0 for failure; data transfers
 * return a byte count or -1; size computations return 0 on failure; lookups return
 * NULL. Every failure is reported through the error handler before returning.
 * Values passed to TIFFSetField are copied; pointers returned by TIFFGetField point
 * into the directory and stay valid until the field changes or the directory is
 * freed.
 *
 * Threads: the library starts no threads and keeps no per-thread state.
 * - Distinct handles may be used on distinct threads at the same time, with no lock
 *   held by the client, also when they read the same file (each handle has its own
 *   descriptor or client stream). One handle, and every TIFFRGBAImage set up on it,
 *   must be used by one thread at a time.
 * - The handler slots and the tag extender may be replaced at any time through their
 *   setters: each message goes to the handlers installed when it is raised, and each
 *   TIFFDefaultDirectory runs the extender installed when it starts. Handlers and
 *   extenders themselves run on the thread that raised the message or read the
 *   directory, possibly on several threads at once, and must allow that. Writing the
 *   exported slot variables directly is not synchronised: use the setters.
 * - TIFFRegisterCODEC and TIFFGetConfiguredCODECs may be called while other threads
 *   work; a handle that selects the scheme afterwards finds the new codec.
 *   TIFFUnRegisterCODEC frees the registration: call it only when no handle uses the
 *   scheme and no other thread may select it.
 * - Everything the library detects or builds lazily and shares between handles (CPU
 *   features, tables) is initialised exactly once, whichever thread gets there first.
 * - The environment variable read when strile arrays are padded is read with getenv:
 *   do not change the environment while other threads open files. */
#ifndef VARNEX_TIFFIO_H
#define VARNEX_TIFFIO_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "tiff.h"
#include "tiffvers.h"

/* The library defines VARNEX_API before including this header so that only the
 * declared interface is exported; clients see plain declarations. */
#ifndef VARNEX_API
#define VARNEX_API
#endif

/* C++ callers may leave out the trailing arguments of a few functions; C sees plain
 * declarations. */
#ifdef __cplusplus
#define VARNEX_DEFAULT(value) = value
#else
#define VARNEX_DEFAULT(value)
#endif

#if defined(__GNUC__)
#define VARNEX_PRINTF(fmt, first) __attribute__((__format__(__printf__, fmt, first)))
#else
#define VARNEX_PRINTF(fmt, first)
#endif

/* Everything below, the callback and record types included, has C language linkage. */
#ifdef __cplusplus
extern "C" {
#endif

/* The open-file handle; clients only hold pointers to it. */
typedef struct tiff TIFF;

typedef uint32 ttag_t;    /* directory tag */
typedef uint16 tdir_t;    /* directory index */
typedef uint16 tsample_t; /* sample number */
typedef uint32 tstrile_t; /* strip or tile number */
typedef tstrile_t tstrip_t;
typedef tstrile_t ttile_t;
typedef void* tdata_t;   /* image data reference */
typedef void* thandle_t; /* client data handle */

/* Flags for TIFFPrintDirectory. */
#define TIFFPRINT_NONE 0x0
#define TIFFPRINT_STRIPS 0x1
#define TIFFPRINT_CURVES 0x2
#define TIFFPRINT_COLORMAP 0x4

/* Packed RGBA pixel access: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31. */
#define TIFFGetR(abgr) ((abgr)&0xff)
#define TIFFGetG(abgr) (((abgr) >> 8) & 0xff)
#define TIFFGetB(abgr) (((abgr) >> 16) & 0xff)
#define TIFFGetA(abgr) (((abgr) >> 24) & 0xff)

/* Field descriptor count markers. */
#define TIFF_ANY TIFF_NOTYPE /* match any type in lookups */
#define TIFF_VARIABLE -1     /* any number of values, 16-bit count */
#define TIFF_SPP -2          /* one value per sample */
#define TIFF_VARIABLE2 -3    /* any number of values, 32-bit count */
#define FIELD_CUSTOM 65      /* the field lives in the custom value list */

/* Field descriptors (opaque) and their arrays. */
typedef struct TIFFField TIFFField;
typedef struct TIFFFieldArray TIFFFieldArray;

/* Legacy field descriptor for TIFFMergeFieldInfo; clients initialise it
 * positionally, so member order and types are fixed. */
typedef struct {
  ttag_t field_tag;               /* field's tag */
  short field_readcount;          /* read count, or a TIFF_VARIABLE marker */
  short field_writecount;         /* write count, or a TIFF_VARIABLE marker */
  TIFFDataType field_type;        /* type of the associated data */
  unsigned short field_bit;       /* bit in the field-set bitmap */
  unsigned char field_oktochange; /* may be changed after data was written */
  unsigned char field_passcount;  /* a count is passed before the value */
  char* field_name;               /* ASCII name */
} TIFFFieldInfo;

/* Tag methods: the handle's set, get and print procedures. */
typedef int (*TIFFVSetMethod)(TIFF*, uint32, va_list);
typedef int (*TIFFVGetMethod)(TIFF*, uint32, va_list);
typedef void (*TIFFPrintMethod)(TIFF*, FILE*, long);

typedef struct {
  TIFFVSetMethod vsetfield; /* tag set routine */
  TIFFVGetMethod vgetfield; /* tag get routine */
  TIFFPrintMethod printdir; /* directory print routine, or NULL */
} TIFFTagMethods;

/* Diagnostics handlers. */
typedef void (*TIFFErrorHandler)(const char* module, const char* fmt, va_list ap);
typedef void (*TIFFErrorHandlerExt)(thandle_t fd, const char* module, const char* fmt, va_list ap);

/* Client stream procedures. */
typedef tmsize_t (*TIFFReadWriteProc)(thandle_t, void*, tmsize_t);
typedef toff_t (*TIFFSeekProc)(thandle_t, toff_t, int);
typedef int (*TIFFCloseProc)(thandle_t);
typedef toff_t (*TIFFSizeProc)(thandle_t);
typedef int (*TIFFMapFileProc)(thandle_t, void** base, toff_t* size);
typedef void (*TIFFUnmapFileProc)(thandle_t, void* base, toff_t size);

/* Tag extender, called at the end of every TIFFDefaultDirectory. */
typedef void (*TIFFExtendProc)(TIFF*);

/* Codec registration. */
typedef int (*TIFFInitMethod)(TIFF*, int);
typedef struct {
  char* name;          /* scheme name */
  uint16 scheme;       /* Compression value */
  TIFFInitMethod init; /* installs the scheme's methods into a handle */
} TIFFCodec;

/* Colour conversion (CIE L*a*b* and YCbCr to RGB). */
typedef unsigned char TIFFRGBValue; /* 8-bit colour component */

typedef struct {
  float d_mat[3][3]; /* XYZ -> luminance matrix */
  float d_YCR;       /* light output at full output: red */
  float d_YCG;
  float d_YCB;
  uint32 d_Vrwr; /* largest output value: red */
  uint32 d_Vrwg;
  uint32 d_Vrwb;
  float d_Y0R; /* light output at zero output: red */
  float d_Y0G;
  float d_Y0B;
  float d_gammaR; /* gamma: red */
  float d_gammaG;
  float d_gammaB;
} TIFFDisplay;

typedef struct {
  TIFFRGBValue* clamptab; /* clamp table, valid for -256 .. 767 */
  int* Cr_r_tab;
  int* Cb_b_tab;
  int32* Cr_g_tab;
  int32* Cb_g_tab;
  int32* Y_tab;
} TIFFYCbCrToRGB;

#define CIELABTORGB_TABLE_RANGE 1500

typedef struct {
  int range; /* luminance steps, CIELABTORGB_TABLE_RANGE */
  float rstep, gstep, bstep;
  float X0, Y0, Z0; /* reference white */
  TIFFDisplay display;
  float Yr2r[CIELABTORGB_TABLE_RANGE + 1]; /* step -> red output value */
  float Yg2g[CIELABTORGB_TABLE_RANGE + 1];
  float Yb2b[CIELABTORGB_TABLE_RANGE + 1];
} TIFFCIELabToRGB;

/* RGBA rendering state. */
typedef struct _TIFFRGBAImage TIFFRGBAImage;

typedef void (*tileContigRoutine)(TIFFRGBAImage*, uint32*, uint32, uint32, uint32, uint32, int32,
                                  int32, unsigned char*);
typedef void (*tileSeparateRoutine)(TIFFRGBAImage*, uint32*, uint32, uint32, uint32, uint32, int32,
                                    int32, unsigned char*, unsigned char*, unsigned char*,
                                    unsigned char*);

struct _TIFFRGBAImage {
  TIFF* tif;              /* image handle */
  int stoponerr;          /* stop on read error */
  int isContig;           /* data is packed/separate */
  int alpha;              /* type of alpha data present */
  uint32 width;           /* image width */
  uint32 height;          /* image height */
  uint16 bitspersample;   /* image bits/sample */
  uint16 samplesperpixel; /* image samples/pixel */
  uint16 orientation;     /* image orientation */
  uint16 req_orientation; /* requested orientation */
  uint16 photometric;     /* image photometric interpretation */
  uint16* redcmap;        /* colormap palette */
  uint16* greencmap;
  uint16* bluecmap;
  int (*get)(TIFFRGBAImage*, uint32*, uint32, uint32); /* traversal routine */
  union {
    void (*any)(TIFFRGBAImage*);
    tileContigRoutine contig;
    tileSeparateRoutine separate;
  } put;                   /* pixel conversion routine */
  TIFFRGBValue* Map;       /* sample mapping array */
  uint32** BWmap;          /* black and white map */
  uint32** PALmap;         /* palette image map */
  TIFFYCbCrToRGB* ycbcr;   /* YCbCr conversion state */
  TIFFCIELabToRGB* cielab; /* CIE L*a*b* conversion state */
  uint8* UaToAa;           /* unassociated -> associated alpha */
  uint8* Bitdepth16To8;    /* 16-bit -> 8-bit samples */
  int row_offset;
  int col_offset;
};

/* ---- Handle lifecycle and accessors ---- */

/* Opens a file by name. mode: "r", "w" or "a" followed by option letters.
 * Returns a new handle, or NULL after reporting the failure. */
VARNEX_API TIFF* TIFFOpen(const char* name, const char* mode);
/* Builds a handle over an open descriptor; name is used for diagnostics only.
 * The descriptor stays open on failure. */
VARNEX_API TIFF* TIFFFdOpen(int fd, const char* name, const char* mode);
/* Builds a handle over client procedures; mapproc and unmapproc may be NULL. */
VARNEX_API TIFF* TIFFClientOpen(const char* name, const char* mode, thandle_t clientdata,
                                TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc,
                                TIFFSeekProc seekproc, TIFFCloseProc closeproc,
                                TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                                TIFFUnmapFileProc unmapproc);
/* Flushes (when writable) and frees the handle without closing the stream. */
VARNEX_API void TIFFCleanup(TIFF* tif);
/* TIFFCleanup, then the client's close procedure. */
VARNEX_API void TIFFClose(TIFF* tif);

VARNEX_API const char* TIFFFileName(TIFF* tif);
VARNEX_API const char* TIFFSetFileName(TIFF* tif, const char* name);
VARNEX_API int TIFFFileno(TIFF* tif);
VARNEX_API int TIFFSetFileno(TIFF* tif, int fd);
VARNEX_API thandle_t TIFFClientdata(TIFF* tif);
VARNEX_API thandle_t TIFFSetClientdata(TIFF* tif, thandle_t newvalue);
VARNEX_API int TIFFGetMode(TIFF* tif);
VARNEX_API int TIFFSetMode(TIFF* tif, int mode);
VARNEX_API int TIFFIsTiled(TIFF* tif);
VARNEX_API int TIFFIsByteSwapped(TIFF* tif);
VARNEX_API int TIFFIsUpSampled(TIFF* tif);
VARNEX_API int TIFFIsMSB2LSB(TIFF* tif);
VARNEX_API int TIFFIsBigEndian(TIFF* tif);
VARNEX_API uint32 TIFFCurrentRow(TIFF* tif);
VARNEX_API uint16 TIFFCurrentDirectory(TIFF* tif);
VARNEX_API uint32 TIFFCurrentStrip(TIFF* tif);
VARNEX_API uint32 TIFFCurrentTile(TIFF* tif);
VARNEX_API TIFFReadWriteProc TIFFGetReadProc(TIFF* tif);
VARNEX_API TIFFReadWriteProc TIFFGetWriteProc(TIFF* tif);
VARNEX_API TIFFSeekProc TIFFGetSeekProc(TIFF* tif);
VARNEX_API TIFFCloseProc TIFFGetCloseProc(TIFF* tif);
VARNEX_API TIFFSizeProc TIFFGetSizeProc(TIFF* tif);
VARNEX_API TIFFMapFileProc TIFFGetMapFileProc(TIFF* tif);
VARNEX_API TIFFUnmapFileProc TIFFGetUnmapFileProc(TIFF* tif);

/* ---- Memory (one heap: _TIFFfree also releases malloc'd blocks) ---- */

VARNEX_API void* _TIFFmalloc(tmsize_t s); /* NULL when s is 0 */
VARNEX_API void* _TIFFcalloc(tmsize_t nmemb, tmsize_t siz);
VARNEX_API void* _TIFFrealloc(void* p, tmsize_t s);
VARNEX_API void _TIFFfree(void* p); /* NULL allowed */
VARNEX_API void _TIFFmemset(void* p, int v, tmsize_t c);
VARNEX_API void _TIFFmemcpy(void* d, const void* s, tmsize_t c);
VARNEX_API int _TIFFmemcmp(const void* p1, const void* p2, tmsize_t c);

/* ---- Diagnostics ---- */

/* Process-wide handler slots; a NULL slot is skipped. Change them through the setters,
 * which are safe while other threads work (see Threads above). */
VARNEX_API extern TIFFErrorHandler _TIFFerrorHandler;
VARNEX_API extern TIFFErrorHandlerExt _TIFFerrorHandlerExt;
VARNEX_API extern TIFFErrorHandler _TIFFwarningHandler;
VARNEX_API extern TIFFErrorHandlerExt _TIFFwarningHandlerExt;

/* Each setter stores the handler (NULL allowed) and returns the previous one. */
VARNEX_API TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler);
VARNEX_API TIFFErrorHandlerExt TIFFSetErrorHandlerExt(TIFFErrorHandlerExt handler);
VARNEX_API TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler);
VARNEX_API TIFFErrorHandlerExt TIFFSetWarningHandlerExt(TIFFErrorHandlerExt handler);
VARNEX_API void TIFFError(const char* module, const char* fmt, ...) VARNEX_PRINTF(2, 3);
VARNEX_API void TIFFErrorExt(thandle_t fd, const char* module, const char* fmt, ...)
    VARNEX_PRINTF(3, 4);
VARNEX_API void TIFFWarning(const char* module, const char* fmt, ...) VARNEX_PRINTF(2, 3);
VARNEX_API void TIFFWarningExt(thandle_t fd, const char* module, const char* fmt, ...)
    VARNEX_PRINTF(3, 4);

/* ---- Checked arithmetic and allocation (0 / NULL after reporting) ---- */

VARNEX_API uint32 _TIFFMultiply32(TIFF* tif, uint32 first, uint32 second, const char* where);
VARNEX_API uint64 _TIFFMultiply64(TIFF* tif, uint64 first, uint64 second, const char* where);
VARNEX_API tmsize_t _TIFFMultiplySSize(TIFF* tif, tmsize_t first, tmsize_t second,
                                       const char* where);
VARNEX_API tmsize_t _TIFFCastUInt64ToSSize(TIFF* tif, uint64 val, const char* module);
VARNEX_API void* _TIFFCheckMalloc(TIFF* tif, tmsize_t nmemb, tmsize_t elem_size, const char* what);
VARNEX_API void* _TIFFCheckRealloc(TIFF* tif, void* buffer, tmsize_t nmemb, tmsize_t elem_size,
                                   const char* what);
VARNEX_API float _TIFFUInt64ToFloat(uint64 ui64);
VARNEX_API double _TIFFUInt64ToDouble(uint64 ui64);
VARNEX_API float _TIFFClampDoubleToFloat(double val);
VARNEX_API int _TIFFSeekOK(TIFF* tif, toff_t off);

/* ---- Byte and bit order ---- */

VARNEX_API void TIFFSwabShort(uint16* wp);
VARNEX_API void TIFFSwabLong(uint32* lp);
VARNEX_API void TIFFSwabLong8(uint64* lp);
VARNEX_API void TIFFSwabFloat(float* fp);
VARNEX_API void TIFFSwabDouble(double* dp);
VARNEX_API void TIFFSwabArrayOfShort(uint16* wp, tmsize_t n);
VARNEX_API void TIFFSwabArrayOfTriples(uint8* tp, tmsize_t n);
VARNEX_API void TIFFSwabArrayOfLong(uint32* lp, tmsize_t n);
VARNEX_API void TIFFSwabArrayOfLong8(uint64* lp, tmsize_t n);
VARNEX_API void TIFFSwabArrayOfFloat(float* fp, tmsize_t n);
VARNEX_API void TIFFSwabArrayOfDouble(double* dp, tmsize_t n);
VARNEX_API const unsigned char* TIFFGetBitRevTable(int reversed);
VARNEX_API void TIFFReverseBits(uint8* cp, tmsize_t n);
VARNEX_API extern const unsigned char TIFFBitRevTable[256];
VARNEX_API extern const unsigned char TIFFNoBitRevTable[256];

/* ---- Client extensions and version ---- */

VARNEX_API void* TIFFGetClientInfo(TIFF* tif, const char* name);
VARNEX_API void TIFFSetClientInfo(TIFF* tif, void* data, const char* name);
VARNEX_API TIFFTagMethods* TIFFAccessTagMethods(TIFF* tif);
VARNEX_API int TIFFGetTagListCount(TIFF* tif);
VARNEX_API uint32 TIFFGetTagListEntry(TIFF* tif, int tag_index);
/* Returns a constant text whose first line is "VARNEX, Version 4.1.0". */
VARNEX_API const char* TIFFGetVersion(void);

/* ---- Field registry ---- */

VARNEX_API const TIFFField* TIFFFindField(TIFF* tif, uint32 tag, TIFFDataType dt);
VARNEX_API const TIFFField* TIFFFieldWithTag(TIFF* tif, uint32 tag);
VARNEX_API const TIFFField* TIFFFieldWithName(TIFF* tif, const char* field_name);
VARNEX_API uint32 TIFFFieldTag(const TIFFField* fip);
VARNEX_API const char* TIFFFieldName(const TIFFField* fip);
VARNEX_API TIFFDataType TIFFFieldDataType(const TIFFField* fip);
VARNEX_API int TIFFFieldPassCount(const TIFFField* fip);
VARNEX_API int TIFFFieldReadCount(const TIFFField* fip);
VARNEX_API int TIFFFieldWriteCount(const TIFFField* fip);
VARNEX_API int TIFFDataWidth(TIFFDataType type);
/* Registers n legacy descriptors; 0 on success, -1 on failure. The descriptors'
 * names must outlive the handle. */
VARNEX_API int TIFFMergeFieldInfo(TIFF* tif, const TIFFFieldInfo* info, uint32 n);

/* ---- Directory contents ---- */

/* Sets a field of the current directory: 1 when stored, 0 after reporting (unknown
 * tag, bad value, field frozen after image data was written). Values narrower than
 * int are passed as int, floating values as double; arrays are copied. */
VARNEX_API int TIFFSetField(TIFF* tif, uint32 tag, ...);
VARNEX_API int TIFFVSetField(TIFF* tif, uint32 tag, va_list ap);
/* Gets a present field through pointers of the field's exact type: 1, or 0 when the
 * field is absent or unknown. Returned arrays point into the directory: valid until
 * the field changes or the directory is freed; never free them. */
VARNEX_API int TIFFGetField(TIFF* tif, uint32 tag, ...);
VARNEX_API int TIFFVGetField(TIFF* tif, uint32 tag, va_list ap);
VARNEX_API int TIFFGetFieldDefaulted(TIFF* tif, uint32 tag, ...);
VARNEX_API int TIFFVGetFieldDefaulted(TIFF* tif, uint32 tag, va_list ap);
/* Makes a field absent: 1, or 0 for an unknown tag. */
VARNEX_API int TIFFUnsetField(TIFF* tif, uint32 tag);
/* Releases every value held by the current directory. */
VARNEX_API void TIFFFreeDirectory(TIFF* tif);
/* Resets the current directory to the defaults (only Compression 1 is present) and
 * runs the tag extender; returns 1. */
VARNEX_API int TIFFDefaultDirectory(TIFF* tif);
/* Installs the process-wide extender run by every TIFFDefaultDirectory (NULL for
 * none); returns the previous one, which the new extender may call in turn. */
VARNEX_API TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc extender);
/* Start a new, empty directory for writing (image, custom fields, EXIF fields);
 * each returns 0. */
VARNEX_API int TIFFCreateDirectory(TIFF* tif);
VARNEX_API int TIFFCreateCustomDirectory(TIFF* tif, const TIFFFieldArray* infoarray);
VARNEX_API int TIFFCreateEXIFDirectory(TIFF* tif);

/* ---- Directory chain navigation ---- */

/* Directories in the chain, at most 65535; a link back to an earlier directory ends
 * the count (reported). */
VARNEX_API uint16 TIFFNumberOfDirectories(TIFF* tif);
/* Reads directory dirn (from 0) or the directory at diroff (a SubIFD) and makes it
 * current: 1, or 0 when it does not exist or cannot be read. */
VARNEX_API int TIFFSetDirectory(TIFF* tif, uint16 dirn);
VARNEX_API int TIFFSetSubDirectory(TIFF* tif, uint64 diroff);
VARNEX_API uint64 TIFFCurrentDirOffset(TIFF* tif);
/* 1 when the current directory is the last of the chain. */
VARNEX_API int TIFFLastDirectory(TIFF* tif);
/* Removes directory dirn (from 1) from the chain of a writable file and starts an
 * empty directory: 1, or 0 after reporting. The directory's bytes stay in the file. */
VARNEX_API int TIFFUnlinkDirectory(TIFF* tif, uint16 dirn);

/* ---- Directory reading ---- */

VARNEX_API int TIFFReadDirectory(TIFF* tif);
VARNEX_API int TIFFReadCustomDirectory(TIFF* tif, toff_t diroff, const TIFFFieldArray* infoarray);
VARNEX_API int TIFFReadEXIFDirectory(TIFF* tif, toff_t diroff);
VARNEX_API uint64 TIFFGetStrileOffset(TIFF* tif, uint32 strile);
VARNEX_API uint64 TIFFGetStrileByteCount(TIFF* tif, uint32 strile);
VARNEX_API uint64 TIFFGetStrileOffsetWithErr(TIFF* tif, uint32 strile, int* pbErr);
VARNEX_API uint64 TIFFGetStrileByteCountWithErr(TIFF* tif, uint32 strile, int* pbErr);
VARNEX_API int _TIFFFillStriles(TIFF* tif);

/* ---- Directory writing and flushing ---- */

VARNEX_API int TIFFWriteDirectory(TIFF* tif);
VARNEX_API int TIFFCheckpointDirectory(TIFF* tif);
VARNEX_API int TIFFWriteCustomDirectory(TIFF* tif, uint64* pdiroff);
VARNEX_API int TIFFRewriteDirectory(TIFF* tif);
VARNEX_API int TIFFDeferStrileArrayWriting(TIFF* tif);
VARNEX_API int TIFFForceStrileArrayWriting(TIFF* tif);
VARNEX_API int _TIFFRewriteField(TIFF* tif, uint16 tag, TIFFDataType in_datatype, tmsize_t count,
                                 void* data);
VARNEX_API int TIFFFlush(TIFF* tif);
VARNEX_API int TIFFFlushData(TIFF* tif);

/* ---- Strip and tile geometry ---- */

VARNEX_API uint32 TIFFComputeStrip(TIFF* tif, uint32 row, uint16 sample);
VARNEX_API uint32 TIFFNumberOfStrips(TIFF* tif);
VARNEX_API uint64 TIFFVStripSize64(TIFF* tif, uint32 nrows);
VARNEX_API tmsize_t TIFFVStripSize(TIFF* tif, uint32 nrows);
VARNEX_API uint64 TIFFStripSize64(TIFF* tif);
VARNEX_API tmsize_t TIFFStripSize(TIFF* tif);
VARNEX_API uint64 TIFFRawStripSize64(TIFF* tif, uint32 strip);
VARNEX_API tmsize_t TIFFRawStripSize(TIFF* tif, uint32 strip);
VARNEX_API uint32 TIFFDefaultStripSize(TIFF* tif, uint32 request);
VARNEX_API uint64 TIFFScanlineSize64(TIFF* tif);
VARNEX_API tmsize_t TIFFScanlineSize(TIFF* tif);
VARNEX_API uint64 TIFFRasterScanlineSize64(TIFF* tif);
VARNEX_API tmsize_t TIFFRasterScanlineSize(TIFF* tif);
VARNEX_API uint32 TIFFComputeTile(TIFF* tif, uint32 x, uint32 y, uint32 z, uint16 s);
VARNEX_API int TIFFCheckTile(TIFF* tif, uint32 x, uint32 y, uint32 z, uint16 s);
VARNEX_API uint32 TIFFNumberOfTiles(TIFF* tif);
VARNEX_API uint64 TIFFTileRowSize64(TIFF* tif);
VARNEX_API tmsize_t TIFFTileRowSize(TIFF* tif);
VARNEX_API uint64 TIFFVTileSize64(TIFF* tif, uint32 nrows);
VARNEX_API tmsize_t TIFFVTileSize(TIFF* tif, uint32 nrows);
VARNEX_API uint64 TIFFTileSize64(TIFF* tif);
VARNEX_API tmsize_t TIFFTileSize(TIFF* tif);
VARNEX_API void TIFFDefaultTileSize(TIFF* tif, uint32* tw, uint32* th);

/* ---- Reading image data ---- */

/* Returns 1, or -1 on failure. */
VARNEX_API int TIFFReadScanline(TIFF* tif, void* buf, uint32 row, uint16 sample VARNEX_DEFAULT(0));
/* size -1 reads the whole strip; returns the bytes decoded, or -1. */
VARNEX_API tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32 strip, void* buf, tmsize_t size);
VARNEX_API tmsize_t TIFFReadRawStrip(TIFF* tif, uint32 strip, void* buf, tmsize_t size);
VARNEX_API tmsize_t TIFFReadTile(TIFF* tif, void* buf, uint32 x, uint32 y, uint32 z, uint16 s);
VARNEX_API tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32 tile, void* buf, tmsize_t size);
VARNEX_API tmsize_t TIFFReadRawTile(TIFF* tif, uint32 tile, void* buf, tmsize_t size);
/* Decodes the caller's encoded bytes of strile into outbuf; inbuf is left unchanged. */
VARNEX_API int TIFFReadFromUserBuffer(TIFF* tif, uint32 strile, void* inbuf, tmsize_t insize,
                                      void* outbuf, tmsize_t outsize);
VARNEX_API int TIFFFillStrip(TIFF* tif, uint32 strip);
VARNEX_API int TIFFFillTile(TIFF* tif, uint32 tile);
VARNEX_API int TIFFReadBufferSetup(TIFF* tif, void* bp, tmsize_t size);
/* The AndAllocBuffer forms allocate *buf themselves; the caller frees it with
 * _TIFFfree whenever *buf was set, also after a failed decode. */
VARNEX_API tmsize_t _TIFFReadEncodedStripAndAllocBuffer(TIFF* tif, uint32 strip, void** buf,
                                                        tmsize_t bufsizetoalloc,
                                                        tmsize_t size_to_read);
VARNEX_API tmsize_t _TIFFReadTileAndAllocBuffer(TIFF* tif, void** buf, tmsize_t bufsizetoalloc,
                                                uint32 x, uint32 y, uint32 z, uint16 s);
VARNEX_API tmsize_t _TIFFReadEncodedTileAndAllocBuffer(TIFF* tif, uint32 tile, void** buf,
                                                       tmsize_t bufsizetoalloc,
                                                       tmsize_t size_to_read);
VARNEX_API void _TIFFNoPostDecode(TIFF* tif, uint8* buf, tmsize_t cc);
VARNEX_API void _TIFFSwab16BitData(TIFF* tif, uint8* buf, tmsize_t cc);
VARNEX_API void _TIFFSwab24BitData(TIFF* tif, uint8* buf, tmsize_t cc);
VARNEX_API void _TIFFSwab32BitData(TIFF* tif, uint8* buf, tmsize_t cc);
VARNEX_API void _TIFFSwab64BitData(TIFF* tif, uint8* buf, tmsize_t cc);

/* ---- Writing image data ---- */

VARNEX_API int TIFFWriteScanline(TIFF* tif, void* buf, uint32 row, uint16 sample VARNEX_DEFAULT(0));
VARNEX_API tmsize_t TIFFWriteEncodedStrip(TIFF* tif, uint32 strip, void* data, tmsize_t cc);
VARNEX_API tmsize_t TIFFWriteRawStrip(TIFF* tif, uint32 strip, void* data, tmsize_t cc);
VARNEX_API tmsize_t TIFFWriteTile(TIFF* tif, void* buf, uint32 x, uint32 y, uint32 z, uint16 s);
VARNEX_API tmsize_t TIFFWriteEncodedTile(TIFF* tif, uint32 tile, void* data, tmsize_t cc);
VARNEX_API tmsize_t TIFFWriteRawTile(TIFF* tif, uint32 tile, void* data, tmsize_t cc);
VARNEX_API int TIFFWriteCheck(TIFF* tif, int tiles, const char* module);
VARNEX_API int TIFFWriteBufferSetup(TIFF* tif, void* bp, tmsize_t size);
VARNEX_API int TIFFSetupStrips(TIFF* tif);
VARNEX_API int TIFFFlushData1(TIFF* tif);
VARNEX_API void TIFFSetWriteOffset(TIFF* tif, toff_t off);

/* ---- Codecs ---- */

VARNEX_API int TIFFSetCompressionScheme(TIFF* tif, int scheme);
VARNEX_API const TIFFCodec* TIFFFindCODEC(uint16 scheme);
VARNEX_API TIFFCodec* TIFFRegisterCODEC(uint16 scheme, const char* name, TIFFInitMethod init);
VARNEX_API void TIFFUnRegisterCODEC(TIFFCodec* c);
/* A newly allocated array terminated by an all-zero row; free it with _TIFFfree. */
VARNEX_API TIFFCodec* TIFFGetConfiguredCODECs(void);
VARNEX_API int TIFFIsCODECConfigured(uint16 scheme);
VARNEX_API int TIFFInitDumpMode(TIFF* tif, int scheme);
VARNEX_API int TIFFInitLZW(TIFF* tif, int scheme);
VARNEX_API int TIFFPredictorInit(TIFF* tif);
VARNEX_API int TIFFPredictorCleanup(TIFF* tif);
/* Default codec methods, usable by any codec for slots it does not implement. */
VARNEX_API int _TIFFNoPreCode(TIFF* tif, uint16 s);
VARNEX_API int _TIFFNoRowDecode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s);
VARNEX_API int _TIFFNoStripDecode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s);
VARNEX_API int _TIFFNoTileDecode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s);
VARNEX_API int _TIFFNoRowEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s);
VARNEX_API int _TIFFNoStripEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s);
VARNEX_API int _TIFFNoTileEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s);
VARNEX_API int _TIFFNoSeek(TIFF* tif, uint32 nrows);

/* ---- Colour conversion ---- */

VARNEX_API int TIFFCIELabToRGBInit(TIFFCIELabToRGB* cielab, const TIFFDisplay* display,
                                   float* refWhite);
VARNEX_API void TIFFCIELabToXYZ(TIFFCIELabToRGB* cielab, uint32 l, int32 a, int32 b, float* X,
                                float* Y, float* Z);
VARNEX_API void TIFFXYZToRGB(TIFFCIELabToRGB* cielab, float X, float Y, float Z, uint32* r,
                             uint32* g, uint32* b);
VARNEX_API int TIFFYCbCrToRGBInit(TIFFYCbCrToRGB* ycbcr, float* luma, float* refBlackWhite);
VARNEX_API void TIFFYCbCrtoRGB(TIFFYCbCrToRGB* ycbcr, uint32 Y, int32 Cb, int32 Cr, uint32* r,
                               uint32* g, uint32* b);

/* ---- RGBA rendering ---- */

/* emsg is a caller buffer of 1024 characters that receives the reason on failure. */
VARNEX_API int TIFFRGBAImageOK(TIFF* tif, char emsg[1024]);
VARNEX_API int TIFFRGBAImageBegin(TIFFRGBAImage* img, TIFF* tif, int stop, char emsg[1024]);
VARNEX_API int TIFFRGBAImageGet(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h);
VARNEX_API void TIFFRGBAImageEnd(TIFFRGBAImage* img);
VARNEX_API int TIFFReadRGBAImage(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster,
                                 int stop VARNEX_DEFAULT(0));
VARNEX_API int TIFFReadRGBAImageOriented(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster,
                                         int orientation VARNEX_DEFAULT(ORIENTATION_BOTLEFT),
                                         int stop VARNEX_DEFAULT(0));
VARNEX_API int TIFFReadRGBAStrip(TIFF* tif, uint32 row, uint32* raster);
VARNEX_API int TIFFReadRGBAStripExt(TIFF* tif, uint32 row, uint32* raster, int stop_on_error);
VARNEX_API int TIFFReadRGBATile(TIFF* tif, uint32 col, uint32 row, uint32* raster);
VARNEX_API int TIFFReadRGBATileExt(TIFF* tif, uint32 col, uint32 row, uint32* raster,
                                   int stop_on_error);

/* ---- Printing ---- */

VARNEX_API void TIFFPrintDirectory(TIFF* tif, FILE* fd, long flags VARNEX_DEFAULT(0));
VARNEX_API void _TIFFprintAscii(FILE* fd, const char* s);
VARNEX_API void _TIFFprintAsciiBounded(FILE* fd, const char* s, size_t max_chars);
VARNEX_API void _TIFFprintAsciiTag(FILE* fd, const char* name, const char* value);

#ifdef __cplusplus
}
#endif

#undef VARNEX_DEFAULT

#endif /* VARNEX_TIFFIO_H */
