/*
 * JPEG compression, scheme 7: "new-style" JPEG of TIFF Technical Note 2, on libjpeg-turbo.
 *
 * Each strip or tile is one JPEG interchange (ITU-T T.81), or an abbreviated one whose
 * tables are in JPEGTables (347): the decoder reads JPEGTables first, then the unit. The
 * pseudo-tags JPEGQUALITY, JPEGCOLORMODE and JPEGTABLESMODE exist while Compression is 7.
 *
 * Colour handling. YCbCr with contiguous planes is delivered as stored (JPEGCOLORMODE_RAW):
 * with subsampling, the sampling blocks of TIFF 6.0 section 21 (h x v luma samples then Cb
 * and Cr), which the codec packs from libjpeg's raw component rows; without, plain YCbCr
 * pixels. JPEGCOLORMODE_RGB makes libjpeg convert YCbCr to full-resolution RGB on decoding
 * and RGB to YCbCr on encoding; the handle flag TIFF_YCBCRUPSAMPLED then tells the strip and
 * tile sizes that the client sees 3-sample RGB. Every other image is passed through without
 * colour conversion (grey, RGB, CMYK; separate planes are one-component interchanges, the
 * chroma planes of YCbCr at the subsampled size).
 *
 * Everything in a unit comes from the file: its frame must match the geometry the directory
 * gives (size, components, precision, sampling) before anything is decoded, rows are only
 * written into the caller's buffer within the size asked for, and data that ends early fails
 * the read after libjpeg has completed what it can.
 */
#include <assert.h>
#include <stdarg.h>
#include <string.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "tif_jpeg_common.h"
#include "tiffiop.h"

/* jerror.h after jpeglib.h (through tif_jpeg_common.h). */
#include <jerror.h>

#define FIELDBIT_JPEGTABLES (FIELDBIT_CODEC + 0)

namespace {

/* Most scans a progressive unit may have: real encoders use about a dozen, while a stream
 * made of empty scans could keep libjpeg busy without end. */
constexpr int kMaxScans = 1000;
/* Size of the buffer JPEGTables are written into (two quantisation and four Huffman tables
 * take well under 1 KiB). */
constexpr size_t kTablesBufferSize = 4096;

const TIFFField jpegFields[] = {
    {TIFFTAG_JPEGTABLES, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, 0, TIFF_SETGET_C32_UINT8,
     TIFF_SETGET_C32_UINT8, FIELDBIT_JPEGTABLES, 0, 1, const_cast<char*>("JPEGTables"), nullptr},
    {TIFFTAG_JPEGQUALITY, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELDBIT_IGNORE, 1, 0, const_cast<char*>("JPEGQuality"), nullptr},
    {TIFFTAG_JPEGCOLORMODE, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELDBIT_IGNORE, 1, 0, const_cast<char*>("JPEGColorMode"), nullptr},
    {TIFFTAG_JPEGTABLESMODE, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELDBIT_IGNORE, 1, 0, const_cast<char*>("JPEGTablesMode"), nullptr},
};

/* Position in the zig-zag order of T.81 figure A.6 -> position in natural (row-major) order. */
const uint8 kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

/*
 * The codec's private state, _TIFFcalloc'd by TIFFInitJPEG and owned through tif_data; freed
 * by JPEGCleanup with every buffer it points at. The libjpeg objects are created on first use
 * and destroyed by the cleanup.
 */
struct JPEGState {
  VxJpegError err; /* shared by both libjpeg objects */
  struct jpeg_decompress_struct d;
  struct jpeg_compress_struct c;
  struct jpeg_progress_mgr progress; /* decoding: bounds the number of scans */
  struct jpeg_destination_mgr dest;  /* encoding: into the handle's raw buffer */
  VxJpegSource src;
  bool dcreated, ccreated; /* the libjpeg objects exist */
  bool dready, cready;     /* set up for this directory */
  bool dstarted, cstarted; /* a unit is being decoded or encoded */

  TIFFVGetMethod vgetparent; /* tag methods installed before the codec's */
  TIFFVSetMethod vsetparent;
  TIFFPrintMethod printdir;
  TIFFStripMethod defsparent; /* default strip and tile size methods before the codec's */
  TIFFTileMethod deftparent;

  int quality;    /* JPEGQUALITY */
  int colormode;  /* JPEGCOLORMODE */
  int tablesmode; /* JPEGTABLESMODE */
  uint8* tables;  /* JPEGTables, owned; NULL when absent */
  uint32 tableslen;
  bool tablesmade; /* the encoder made the tables itself (else they came from the file or the
                      client and the encoder codes with them) */
  /* Which tables JPEGTables holds, so that units leave them out. */
  bool qintables[NUM_QUANT_TBLS], dcintables[NUM_HUFF_TBLS], acintables[NUM_HUFF_TBLS];

  /* The unit in progress. */
  uint32 segwidth, segheight; /* frame expected or coded */
  int ncomp;                  /* components of the frame */
  bool raw;                   /* subsampled YCbCr data units, through libjpeg's raw data */
  int h, v;                   /* luma sampling factors in raw mode */
  tmsize_t bytesperline;      /* one scanline, or one row of sampling blocks in raw mode */
  uint32 linesleft;           /* scanlines or block rows still to come in the unit */

  /* Raw mode: one iMCU row of the components (8 rows of sampling blocks), one block of
   * _TIFFmalloc'd memory owned here with its row pointers. */
  uint8* compmem;
  tmsize_t compmemsize;
  JSAMPROW* rowmem; /* row pointers of all components, owned */
  size_t rowmemcount;
  JSAMPARRAY planes[3];
  int compwidth[3];  /* samples per component row, padded to whole blocks */
  uint32 imcublocks; /* decoding: block rows held; encoding: block rows filled */
  uint32 imcunext;   /* decoding: next block row to deliver */

  /* One line (scanline or block row): partial reads, scanline access to block rows and the
   * padding of a short unit. Owned. */
  uint8* line;
  tmsize_t linesize;
  int linephase;  /* scanline access in raw mode: scanlines of the block row used */
  bool linevalid; /* encoding: line holds the last row written */
  uint8* seekbuf; /* rows skipped by JPEGSeek, owned */
  tmsize_t seekbufsize;
};

inline JPEGState* jpegState(TIFF* tif) { return reinterpret_cast<JPEGState*>(tif->tif_data); }

const char* unitKind(TIFF* tif) { return isTiled(tif) ? "tile" : "strip"; }
uint32 unitNumber(TIFF* tif) { return isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip; }

/* ---- libjpeg calls, each behind its own setjmp (see tif_jpeg_common.h) ---- */

int safeCreateDecompress(JPEGState* sp) {
  if (setjmp(sp->err.jump)) return 0;
  jpeg_create_decompress(&sp->d);
  return 1;
}
int safeCreateCompress(JPEGState* sp) {
  if (setjmp(sp->err.jump)) return 0;
  jpeg_create_compress(&sp->c);
  return 1;
}
int safeReadHeader(JPEGState* sp, boolean image) {
  if (setjmp(sp->err.jump)) return -1;
  return jpeg_read_header(&sp->d, image);
}
int safeStartDecompress(JPEGState* sp) {
  if (setjmp(sp->err.jump)) return 0;
  return jpeg_start_decompress(&sp->d) ? 1 : 0;
}
JDIMENSION safeReadScanlines(JPEGState* sp, JSAMPARRAY rows, JDIMENSION n) {
  if (setjmp(sp->err.jump)) return (JDIMENSION)-1;
  return jpeg_read_scanlines(&sp->d, rows, n);
}
JDIMENSION safeReadRaw(JPEGState* sp, JSAMPIMAGE planes, JDIMENSION n) {
  if (setjmp(sp->err.jump)) return (JDIMENSION)-1;
  return jpeg_read_raw_data(&sp->d, planes, n);
}
int safeSetDefaults(JPEGState* sp, J_COLOR_SPACE space) {
  if (setjmp(sp->err.jump)) return 0;
  jpeg_set_defaults(&sp->c);
  jpeg_set_colorspace(&sp->c, space);
  jpeg_set_quality(&sp->c, sp->quality, TRUE);
  return 1;
}
int safeWriteTables(JPEGState* sp) {
  if (setjmp(sp->err.jump)) return 0;
  jpeg_write_tables(&sp->c);
  return 1;
}
int safeStartCompress(JPEGState* sp, boolean alltables) {
  if (setjmp(sp->err.jump)) return 0;
  jpeg_start_compress(&sp->c, alltables);
  return 1;
}
int safeWriteScanlines(JPEGState* sp, JSAMPARRAY rows, JDIMENSION n) {
  if (setjmp(sp->err.jump)) return 0;
  return jpeg_write_scanlines(&sp->c, rows, n) == n;
}
int safeWriteRaw(JPEGState* sp, JSAMPIMAGE planes, JDIMENSION n) {
  if (setjmp(sp->err.jump)) return 0;
  return jpeg_write_raw_data(&sp->c, planes, n) == n;
}
int safeFinishCompress(JPEGState* sp) {
  if (setjmp(sp->err.jump)) return 0;
  jpeg_finish_compress(&sp->c);
  return 1;
}

/* Stops a runaway progressive stream (called by libjpeg between passes and scans). */
void progressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kMaxScans) return;
  JPEGState* sp = static_cast<JPEGState*>(cinfo->client_data);
  TIFFErrorExt(sp->err.tif->tif_clientdata, sp->err.tif->tif_name,
               "JPEG: more than %d scans (%s %lu)", kMaxScans, sp->err.unitkind,
               (unsigned long)sp->err.unit);
  longjmp(sp->err.jump, 1);
}

/* ---- Destination: the handle's raw buffer, flushed to the file when it fills ---- */

void destInit(j_compress_ptr c) {
  TIFF* tif = static_cast<JPEGState*>(c->client_data)->err.tif;
  c->dest->next_output_byte = tif->tif_rawdata;
  c->dest->free_in_buffer = (size_t)tif->tif_rawdatasize;
}

boolean destEmpty(j_compress_ptr c) {
  TIFF* tif = static_cast<JPEGState*>(c->client_data)->err.tif;
  tif->tif_rawcc = tif->tif_rawdatasize;
  tif->tif_rawcp = tif->tif_rawdata + tif->tif_rawdatasize;
  if (!TIFFFlushData1(tif)) ERREXIT(c, JERR_FILE_WRITE);
  c->dest->next_output_byte = tif->tif_rawdata;
  c->dest->free_in_buffer = (size_t)tif->tif_rawdatasize;
  return TRUE;
}

void destTerm(j_compress_ptr c) {
  TIFF* tif = static_cast<JPEGState*>(c->client_data)->err.tif;
  tif->tif_rawcp = reinterpret_cast<uint8*>(c->dest->next_output_byte);
  tif->tif_rawcc = tif->tif_rawdatasize - (tmsize_t)c->dest->free_in_buffer;
}

/* Destination of JPEGTables: a fixed buffer in the state's table block. */
void tablesInit(j_compress_ptr) {}
boolean tablesEmpty(j_compress_ptr c) {
  ERREXIT(c, JERR_BUFFER_SIZE);
  return FALSE;
}
void tablesTerm(j_compress_ptr) {}

/* ---- Geometry ---- */

/* Luma sampling factors from the directory (YCbCrSubsampling, default 2 and 2). */
void subsampling(TIFF* tif, int* h, int* v) {
  uint16 sh = 2, sv = 2;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sh, &sv);
  *h = sh;
  *v = sv;
}

bool isYCbCr(TIFF* tif) { return tif->tif_dir.td_photometric == PHOTOMETRIC_YCBCR; }

/* The frame of the current strip or tile of plane s: its size and component count. */
bool segmentGeometry(TIFF* tif, uint16 s, uint32* w, uint32* hgt, int* ncomp) {
  TIFFDirectory* td = &tif->tif_dir;
  if (isTiled(tif)) {
    *w = td->td_tilewidth;
    *hgt = td->td_tilelength;
  } else {
    const uint32 rps = td->td_rowsperstrip ? td->td_rowsperstrip : 1;
    const uint32 spi = td->td_stripsperimage ? td->td_stripsperimage : 1;
    const uint64 first = (uint64)(tif->tif_curstrip % spi) * rps;
    *w = td->td_imagewidth;
    *hgt = first >= td->td_imagelength
               ? 0
               : (uint32)(td->td_imagelength - first < rps ? td->td_imagelength - first : rps);
  }
  if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
    *ncomp = 1;
    if (s > 0 && isYCbCr(tif)) {
      int h, v;
      subsampling(tif, &h, &v);
      if (h <= 0 || v <= 0) return false;
      *w = TIFFhowmany_32(*w, (uint32)h);
      *hgt = TIFFhowmany_32(*hgt, (uint32)v);
    }
  } else {
    *ncomp = td->td_samplesperpixel;
  }
  if (*w == 0 || *hgt == 0 || *w > JPEG_MAX_DIMENSION || *hgt > JPEG_MAX_DIMENSION) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "JPEG: %s %lu of %lux%lu pixels cannot be coded", unitKind(tif),
                 (unsigned long)unitNumber(tif), (unsigned long)*w, (unsigned long)*hgt);
    return false;
  }
  if (*ncomp < 1 || *ncomp > MAX_COMPONENTS) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: %d samples per pixel cannot be coded",
                 *ncomp);
    return false;
  }
  return true;
}

/* Whether the unit is coded as subsampled raw data units: contiguous YCbCr with subsampling,
 * not converted to RGB. */
bool rawUnits(TIFF* tif, int* h, int* v) {
  TIFFDirectory* td = &tif->tif_dir;
  if (!isYCbCr(tif) || td->td_planarconfig != PLANARCONFIG_CONTIG || td->td_samplesperpixel != 3 ||
      jpegState(tif)->colormode == JPEGCOLORMODE_RGB)
    return false;
  subsampling(tif, h, v);
  return *h != 1 || *v != 1;
}

bool checkSubsampling(TIFF* tif, int h, int v) {
  if ((h == 1 || h == 2 || h == 4) && (v == 1 || v == 2 || v == 4)) return true;
  TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: invalid YCbCr subsampling %dx%d", h, v);
  return false;
}

bool checkDepth(TIFF* tif) {
  if (tif->tif_dir.td_bitspersample == BITS_IN_JSAMPLE) return true;
  TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
               "JPEG: BitsPerSample %u is not supported; this build codes %d-bit samples only",
               (unsigned)tif->tif_dir.td_bitspersample, BITS_IN_JSAMPLE);
  return false;
}

/* Allocates the buffer of one line of the unit (and zeroes it). */
bool reserveLine(TIFF* tif, JPEGState* sp, tmsize_t size) {
  if (size > sp->linesize) {
    uint8* p = static_cast<uint8*>(_TIFFmalloc(size));
    if (!p) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: no space for a line buffer");
      return false;
    }
    _TIFFfree(sp->line);
    sp->line = p;
    sp->linesize = size;
  }
  memset(sp->line, 0, (size_t)size);
  return true;
}

/* Sets up the component rows of one iMCU row for raw data (the comp_info of ci). */
bool reserveComponents(TIFF* tif, JPEGState* sp, jpeg_component_info* ci) {
  tmsize_t total = 0;
  size_t rows = 0;
  for (int c = 0; c < 3; c++) {
    sp->compwidth[c] = (int)ci[c].width_in_blocks * DCTSIZE;
    total += (tmsize_t)sp->compwidth[c] * ci[c].v_samp_factor * DCTSIZE;
    rows += (size_t)ci[c].v_samp_factor * DCTSIZE;
  }
  if (total > sp->compmemsize) {
    uint8* p = static_cast<uint8*>(_TIFFcalloc(1, total));
    if (!p) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: no space for component rows");
      return false;
    }
    _TIFFfree(sp->compmem);
    sp->compmem = p;
    sp->compmemsize = total;
  }
  if (rows > sp->rowmemcount) {
    JSAMPROW* r = static_cast<JSAMPROW*>(_TIFFmalloc((tmsize_t)(rows * sizeof(JSAMPROW))));
    if (!r) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: no space for component rows");
      return false;
    }
    _TIFFfree(sp->rowmem);
    sp->rowmem = r;
    sp->rowmemcount = rows;
  }
  uint8* p = sp->compmem;
  JSAMPROW* r = sp->rowmem;
  for (int c = 0; c < 3; c++) {
    sp->planes[c] = r;
    for (int i = 0; i < ci[c].v_samp_factor * DCTSIZE; i++) {
      *r++ = p;
      p += sp->compwidth[c];
    }
  }
  return true;
}

/* ---- Packing of sampling blocks (TIFF 6.0 section 21) ---- */

/* Block row j (0..7) of the iMCU row in the component rows -> `blocks` sampling blocks. */
template <int H, int V>
void packBlocks(const JSAMPARRAY* planes, uint32 j, uint32 blocks, uint8* out) {
  const JSAMPLE* y[V];
  for (int r = 0; r < V; r++) y[r] = planes[0][j * V + r];
  const JSAMPLE* cb = planes[1][j];
  const JSAMPLE* cr = planes[2][j];
  for (uint32 x = 0; x < blocks; x++) {
    for (int r = 0; r < V; r++) {
      for (int c = 0; c < H; c++) *out++ = y[r][x * H + c];
    }
    *out++ = cb[x];
    *out++ = cr[x];
  }
}

template <int H, int V>
void unpackBlocks(JSAMPARRAY* planes, uint32 j, uint32 blocks, const uint8* in) {
  JSAMPLE* y[V];
  for (int r = 0; r < V; r++) y[r] = planes[0][j * V + r];
  JSAMPLE* cb = planes[1][j];
  JSAMPLE* cr = planes[2][j];
  for (uint32 x = 0; x < blocks; x++) {
    for (int r = 0; r < V; r++) {
      for (int c = 0; c < H; c++) y[r][x * H + c] = *in++;
    }
    cb[x] = *in++;
    cr[x] = *in++;
  }
}

typedef void (*PackMethod)(const JSAMPARRAY*, uint32, uint32, uint8*);
typedef void (*UnpackMethod)(JSAMPARRAY*, uint32, uint32, const uint8*);

#if defined(__x86_64__) && defined(__GNUC__)
/* 2x2 blocks, eight at a time: the two luma rows are interleaved in pairs (one 4-byte unit per
 * block), Cb and Cr in pairs (one 2-byte unit), and three shuffles of each source place the
 * units of eight 6-byte blocks into 48 output bytes. */
struct Pack22Masks {
  alignas(16) int8_t lo[3][16], hi[3][16], ch[3][16];
  Pack22Masks() {
    for (int i = 0; i < 48; i++) {
      const int k = i / 6, r = i % 6, chunk = i / 16, at = i % 16;
      lo[chunk][at] = hi[chunk][at] = ch[chunk][at] = -128;
      if (r >= 4)
        ch[chunk][at] = (int8_t)(2 * k + r - 4);
      else if (k < 4)
        lo[chunk][at] = (int8_t)(4 * k + r);
      else
        hi[chunk][at] = (int8_t)(4 * (k - 4) + r);
    }
  }
};

__attribute__((target("ssse3"))) void pack22Vector(const JSAMPARRAY* planes, uint32 j,
                                                   uint32 blocks, uint8* out) {
  static const Pack22Masks m;
  const JSAMPLE* y0 = planes[0][2 * j];
  const JSAMPLE* y1 = planes[0][2 * j + 1];
  const JSAMPLE* cb = planes[1][j];
  const JSAMPLE* cr = planes[2][j];
  __m128i mlo[3], mhi[3], mch[3];
  for (int c = 0; c < 3; c++) {
    mlo[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.lo[c]));
    mhi[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.hi[c]));
    mch[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.ch[c]));
  }
  uint32 x = 0;
  for (; x + 8 <= blocks; x += 8, out += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + 2 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + 2 * x));
    const __m128i l = _mm_unpacklo_epi16(a, b), h = _mm_unpackhi_epi16(a, b);
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x)));
    for (int k = 0; k < 3; k++) {
      const __m128i v =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(l, mlo[k]), _mm_shuffle_epi8(h, mhi[k])),
                       _mm_shuffle_epi8(c, mch[k]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    }
  }
  for (; x < blocks; x++) {
    *out++ = y0[2 * x];
    *out++ = y0[2 * x + 1];
    *out++ = y1[2 * x];
    *out++ = y1[2 * x + 1];
    *out++ = cb[x];
    *out++ = cr[x];
  }
}
#endif

template <int H>
PackMethod packFor(int v) {
  return v == 1 ? packBlocks<H, 1> : v == 2 ? packBlocks<H, 2> : packBlocks<H, 4>;
}
PackMethod packFor(int h, int v) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (h == 2 && v == 2 && ssse3) return pack22Vector;
#endif
  return h == 1 ? packFor<1>(v) : h == 2 ? packFor<2>(v) : packFor<4>(v);
}
template <int H>
UnpackMethod unpackFor(int v) {
  return v == 1 ? unpackBlocks<H, 1> : v == 2 ? unpackBlocks<H, 2> : unpackBlocks<H, 4>;
}
UnpackMethod unpackFor(int h, int v) {
  return h == 1 ? unpackFor<1>(v) : h == 2 ? unpackFor<2>(v) : unpackFor<4>(v);
}

/* ---- JPEGTables ---- */

bool setTables(TIFF* tif, JPEGState* sp, const uint8* data, uint32 len) {
  uint8* copy = nullptr;
  if (len > 0) {
    copy = static_cast<uint8*>(_TIFFmalloc(len));
    if (!copy) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: no space for JPEGTables");
      return false;
    }
    memcpy(copy, data, len);
  }
  _TIFFfree(sp->tables);
  sp->tables = copy;
  sp->tableslen = len;
  if (copy)
    TIFFSetFieldBit(tif, FIELDBIT_JPEGTABLES);
  else
    TIFFClrFieldBit(tif, FIELDBIT_JPEGTABLES);
  tif->tif_flags |= TIFF_DIRECTORYDIRTY;
  return true;
}

/* Loads the quantisation and Huffman tables of JPEGTables into the compressor, so that units
 * written into a directory that already has JPEGTables (a file open for update, or tables the
 * client gave) decode with them. Marks which tables were found. */
bool loadTablesForEncoding(TIFF* tif, JPEGState* sp) {
  const uint8* p = sp->tables;
  const uint8* end = p + sp->tableslen;
  if (sp->tableslen < 4 || p[0] != 0xFF || p[1] != 0xD8) goto bad;
  p += 2;
  while (end - p >= 2) {
    if (p[0] != 0xFF) goto bad;
    const uint8 marker = p[1];
    p += 2;
    if (marker == JPEG_EOI) return true;
    if (end - p < 2) goto bad;
    const size_t seglen = ((size_t)p[0] << 8) | p[1];
    if (seglen < 2 || (size_t)(end - p) < seglen) goto bad;
    const uint8* q = p + 2;
    const uint8* segend = p + seglen;
    if (marker == 0xDB) { /* DQT */
      while (q < segend) {
        const int prec = q[0] >> 4, id = q[0] & 15;
        q++;
        if (id >= NUM_QUANT_TBLS || segend - q < (prec ? 128 : 64)) goto bad;
        JQUANT_TBL*& t = sp->c.quant_tbl_ptrs[id];
        if (!t) t = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&sp->c));
        for (int k = 0; k < 64; k++) {
          const unsigned val = prec ? ((unsigned)q[2 * k] << 8) | q[2 * k + 1] : q[k];
          t->quantval[kNaturalOrder[k]] = (UINT16)(val ? val : 1);
        }
        t->sent_table = TRUE;
        sp->qintables[id] = true;
        q += prec ? 128 : 64;
      }
    } else if (marker == 0xC4) { /* DHT */
      while (q < segend) {
        const int cls = q[0] >> 4, id = q[0] & 15;
        q++;
        if (id >= NUM_HUFF_TBLS || cls > 1 || segend - q < 16) goto bad;
        int count = 0;
        for (int i = 0; i < 16; i++) count += q[i];
        if (count > 256 || segend - q < 16 + count) goto bad;
        JHUFF_TBL*& t = cls ? sp->c.ac_huff_tbl_ptrs[id] : sp->c.dc_huff_tbl_ptrs[id];
        if (!t) t = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&sp->c));
        t->bits[0] = 0;
        for (int i = 0; i < 16; i++) t->bits[i + 1] = q[i];
        memset(t->huffval, 0, sizeof(t->huffval));
        memcpy(t->huffval, q + 16, (size_t)count);
        t->sent_table = TRUE;
        (cls ? sp->acintables : sp->dcintables)[id] = true;
        q += 16 + count;
      }
    }
    p = segend;
  }
bad:
  TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: JPEGTables cannot be parsed");
  return false;
}

/* The same behind a setjmp: libjpeg's table allocations report running out of memory through
 * the error manager. */
int safeLoadTablesForEncoding(TIFF* tif, JPEGState* sp) {
  if (setjmp(sp->err.jump)) return 0;
  return loadTablesForEncoding(tif, sp) ? 1 : 0;
}

/* Marks the tables of the compressor as sent when JPEGTables holds them, so that a unit
 * carries only the others. */
void markTablesSent(JPEGState* sp) {
  for (int i = 0; i < NUM_QUANT_TBLS; i++)
    if (sp->c.quant_tbl_ptrs[i]) sp->c.quant_tbl_ptrs[i]->sent_table = sp->qintables[i];
  for (int i = 0; i < NUM_HUFF_TBLS; i++) {
    if (sp->c.dc_huff_tbl_ptrs[i]) sp->c.dc_huff_tbl_ptrs[i]->sent_table = sp->dcintables[i];
    if (sp->c.ac_huff_tbl_ptrs[i]) sp->c.ac_huff_tbl_ptrs[i]->sent_table = sp->acintables[i];
  }
}

/* ---- Decoding ---- */

int JPEGSetupDecode(TIFF* tif) {
  JPEGState* sp = jpegState(tif);
  if (!checkDepth(tif)) return 0;
  if (!sp->dcreated) {
    sp->d.err = _TIFFJpegErrorInit(&sp->err, tif);
    if (!safeCreateDecompress(sp)) return 0;
    sp->d.client_data = sp;
    sp->progress.progress_monitor = progressMonitor;
    sp->d.progress = &sp->progress;
    sp->dcreated = true;
  }
  sp->dready = true;
  return 1;
}

/* Luma sampling factors of the frame header (SOFn) in data, or false when none is found. */
bool frameSampling(const uint8* p, size_t n, int* h, int* v) {
  size_t i = 2;
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return false;
    const uint8 marker = p[i + 1];
    if (marker == 0xFF) {
      i++;
      continue;
    }
    const size_t len = ((size_t)p[i + 2] << 8) | p[i + 3];
    const bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (len < 11 || i + 2 + len > n) return false;
      *h = p[i + 11] >> 4;
      *v = p[i + 11] & 15;
      return true;
    }
    if (marker == JPEG_EOI || marker == 0xDA || len < 2) return false;
    i += 2 + len;
  }
  return false;
}

/* A YCbCr image whose directory leaves out YCbCrSubsampling: the default (2, 2) of TIFF 6.0 is
 * often wrong for JPEG files, whose frames say what they hold; the first unit's frame decides.
 * Nothing is written back, the field stays unset. */
int JPEGFixupTags(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  if (td->td_photometric != PHOTOMETRIC_YCBCR || td->td_planarconfig != PLANARCONFIG_CONTIG ||
      td->td_samplesperpixel != 3 || TIFFFieldSet(tif, FIELDBIT_YCBCRSUBSAMPLING) ||
      td->td_nstrips == 0)
    return 1;
  uint64 size = TIFFGetStrileByteCount(tif, 0);
  if (size == 0) return 1;
  if (size > 65536) size = 65536; /* the frame header comes after the tables */
  Owned<uint8> buf(static_cast<uint8*>(_TIFFmalloc((tmsize_t)size)));
  if (!buf) return 1;
  _TIFFHoldDiagnostics();
  const tmsize_t got = isTiled(tif) ? TIFFReadRawTile(tif, 0, buf.get(), (tmsize_t)size)
                                    : TIFFReadRawStrip(tif, 0, buf.get(), (tmsize_t)size);
  (void)_TIFFReleaseDiagnostics();
  int h = 0, v = 0;
  if (got > 0 && frameSampling(buf.get(), (size_t)got, &h, &v) && (h == 1 || h == 2 || h == 4) &&
      (v == 1 || v == 2 || v == 4)) {
    td->td_ycbcrsubsampling[0] = (uint16)h;
    td->td_ycbcrsubsampling[1] = (uint16)v;
  }
  return 1;
}

int JPEGPreDecode(TIFF* tif, uint16 s) {
  JPEGState* sp = jpegState(tif);
  TIFFDirectory* td = &tif->tif_dir;
  if (!sp->dready && !JPEGSetupDecode(tif)) return 0;
  _TIFFJpegErrorUnit(&sp->err);
  const char* kind = unitKind(tif);
  const unsigned long unit = (unsigned long)unitNumber(tif);
  jpeg_abort_decompress(&sp->d);
  sp->dstarted = false;

  if (sp->tables) {
    _TIFFJpegMemorySource(&sp->d, &sp->src, sp->tables, sp->tableslen);
    if (safeReadHeader(sp, FALSE) != JPEG_HEADER_TABLES_ONLY) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: JPEGTables is not a table stream");
      return 0;
    }
  }
  if (tif->tif_rawcc <= 0) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: %s %lu holds no data", kind, unit);
    return 0;
  }
  _TIFFJpegMemorySource(&sp->d, &sp->src, tif->tif_rawcp, (size_t)tif->tif_rawcc);
  const int hdr = safeReadHeader(sp, TRUE);
  if (hdr != JPEG_HEADER_OK) {
    if (hdr != -1)
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: %s %lu holds no image", kind, unit);
    return 0;
  }

  /* The frame must be the one the directory describes. */
  uint32 w, hgt;
  int ncomp;
  if (!segmentGeometry(tif, s, &w, &hgt, &ncomp)) return 0;
  jpeg_decompress_struct* d = &sp->d;
  if (d->image_width != w || d->image_height != hgt) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "JPEG: %s %lu is a %ux%u frame where the directory gives %lux%lu", kind, unit,
                 (unsigned)d->image_width, (unsigned)d->image_height, (unsigned long)w,
                 (unsigned long)hgt);
    return 0;
  }
  if (d->num_components != ncomp) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "JPEG: %s %lu has %d components where the directory gives %d", kind, unit,
                 d->num_components, ncomp);
    return 0;
  }
  if (d->data_precision != BITS_IN_JSAMPLE) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "JPEG: %s %lu holds %d-bit samples; this build decodes %d-bit samples only", kind,
                 unit, d->data_precision, BITS_IN_JSAMPLE);
    return 0;
  }
  int h = 1, v = 1;
  const bool ycbcrcontig = isYCbCr(tif) && td->td_planarconfig == PLANARCONFIG_CONTIG;
  if (ycbcrcontig) {
    if (ncomp != 3) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                   "JPEG: YCbCr data needs 3 samples per pixel, not %d", ncomp);
      return 0;
    }
    subsampling(tif, &h, &v);
    if (!checkSubsampling(tif, h, v)) return 0;
  }
  for (int c = 0; c < ncomp; c++) {
    const jpeg_component_info* ci = &d->comp_info[c];
    /* Luma of YCbCr at the directory's subsampling, chroma at 1x1; anything else alike in
     * every component. */
    const int wanth = ycbcrcontig ? (c == 0 ? h : 1) : d->comp_info[0].h_samp_factor;
    const int wantv = ycbcrcontig ? (c == 0 ? v : 1) : d->comp_info[0].v_samp_factor;
    if (ci->h_samp_factor != wanth || ci->v_samp_factor != wantv) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                   "JPEG: %s %lu samples component %d at %dx%d where the directory gives %dx%d",
                   kind, unit, c, ci->h_samp_factor, ci->v_samp_factor, wanth, wantv);
      return 0;
    }
  }

  sp->raw = rawUnits(tif, &sp->h, &sp->v);
  if (ycbcrcontig && sp->colormode == JPEGCOLORMODE_RGB) {
    d->jpeg_color_space = JCS_YCbCr;
    d->out_color_space = JCS_RGB;
  } else {
    d->jpeg_color_space = JCS_UNKNOWN;
    d->out_color_space = JCS_UNKNOWN;
  }
  d->raw_data_out = sp->raw ? TRUE : FALSE;
  /* Progressive units keep all coefficients; a bound in proportion to the unit keeps a
   * damaged frame from asking for more. */
  d->mem->max_memory_to_use = (long)(256L * 1024 * 1024 + 4L * w * (long)hgt * ncomp);
  if (!safeStartDecompress(sp)) return 0;
  sp->dstarted = true;
  sp->segwidth = w;
  sp->segheight = hgt;
  sp->ncomp = ncomp;
  if (sp->raw) {
    if (!reserveComponents(tif, sp, d->comp_info)) return 0;
    const uint32 blocks = TIFFhowmany_32(w, (uint32)sp->h);
    sp->bytesperline = (tmsize_t)blocks * (sp->h * sp->v + 2);
    sp->linesleft = TIFFhowmany_32(hgt, (uint32)sp->v);
    sp->imcublocks = 0;
    sp->imcunext = 0;
  } else {
    sp->bytesperline = (tmsize_t)d->output_width * d->output_components;
    sp->linesleft = hgt;
  }
  sp->linephase = 0;
  return reserveLine(tif, sp, sp->bytesperline) ? 1 : 0;
}

/* Decodes n whole lines (scanlines or block rows) into out, bytesperline apart. */
bool decodeLines(TIFF* tif, JPEGState* sp, uint8* out, uint32 n) {
  if (sp->raw) {
    PackMethod pack = packFor(sp->h, sp->v);
    const uint32 blocks = TIFFhowmany_32(sp->segwidth, (uint32)sp->h);
    while (n > 0) {
      if (sp->imcunext == sp->imcublocks) {
        const JDIMENSION want = (JDIMENSION)sp->v * DCTSIZE;
        const JDIMENSION got = safeReadRaw(sp, sp->planes, want);
        if (got == (JDIMENSION)-1) return false;
        if (got != want) break;
        sp->imcublocks = DCTSIZE;
        sp->imcunext = 0;
      }
      pack(sp->planes, sp->imcunext++, blocks, out);
      out += sp->bytesperline;
      n--;
    }
  } else {
    JSAMPROW rows[16];
    while (n > 0) {
      const uint32 k = n < 16 ? n : 16;
      for (uint32 i = 0; i < k; i++) rows[i] = out + (tmsize_t)i * sp->bytesperline;
      const JDIMENSION got = safeReadScanlines(sp, rows, k);
      if (got == (JDIMENSION)-1) return false;
      if (got == 0) break;
      out += (tmsize_t)got * sp->bytesperline;
      n -= got;
    }
  }
  if (n > 0) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: %s %lu ended before its last row",
                 unitKind(tif), (unsigned long)unitNumber(tif));
    return false;
  }
  return true;
}

/* Decodes cc bytes of whole lines (and the start of the next one, through the line buffer). */
int JPEGDecode(TIFF* tif, uint8* buf, tmsize_t cc, uint16 s) {
  (void)s;
  JPEGState* sp = jpegState(tif);
  if (!sp->dstarted) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: decoding was not started");
    return 0;
  }
  const tmsize_t bpl = sp->bytesperline;
  uint64 whole = (uint64)(cc / bpl);
  const tmsize_t rest = cc - (tmsize_t)whole * bpl;
  const uint64 need = whole + (rest > 0);
  if (need > sp->linesleft) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "JPEG: %s %lu has %lu rows left, %lu were asked for", unitKind(tif),
                 (unsigned long)unitNumber(tif), (unsigned long)sp->linesleft, (unsigned long)need);
    return 0;
  }
  if (whole > 0 && !decodeLines(tif, sp, buf, (uint32)whole)) return 0;
  if (rest > 0) {
    if (!decodeLines(tif, sp, sp->line, 1)) return 0;
    memcpy(buf + (tmsize_t)whole * bpl, sp->line, (size_t)rest);
  }
  sp->linesleft -= (uint32)need;
  if (sp->src.exhausted) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "JPEG: the data of %s %lu ends before its last row", unitKind(tif),
                 (unsigned long)unitNumber(tif));
    return 0;
  }
  return 1;
}

/* Whether scanlines of cc bytes are the v equal parts of a row of sampling blocks (else
 * reported: the layout cannot be read or written by scanlines). */
bool scanlinesSplitBlockRows(TIFF* tif, JPEGState* sp, tmsize_t cc, const char* verb) {
  if (sp->bytesperline % sp->v == 0 && cc == sp->bytesperline / sp->v) return true;
  TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
               "JPEG: scanlines of subsampled YCbCr data in this layout cannot be %s one by "
               "one; use whole %ss, or set JPEGCOLORMODE to RGB",
               verb, unitKind(tif));
  return false;
}

/* Scanline reads. Subsampled data units come in rows of sampling blocks, each v scanlines
 * of the strip layout: a block row is decoded once and its scanline-sized parts served in
 * turn; a block row whose size is not a whole number of scanlines cannot be served. */
int JPEGDecodeRow(TIFF* tif, uint8* buf, tmsize_t cc, uint16 s) {
  JPEGState* sp = jpegState(tif);
  if (!sp->dstarted || !sp->raw || sp->v == 1) return JPEGDecode(tif, buf, cc, s);
  if (!scanlinesSplitBlockRows(tif, sp, cc, "read")) return 0;
  if (sp->linephase == 0 && !JPEGDecode(tif, sp->line, sp->bytesperline, s)) return 0;
  memcpy(buf, sp->line + (tmsize_t)sp->linephase * cc, (size_t)cc);
  sp->linephase = (sp->linephase + 1) % sp->v;
  return 1;
}

/* Skips rows of the current strip by decoding them. */
int JPEGSeek(TIFF* tif, uint32 nrows) {
  JPEGState* sp = jpegState(tif);
  const tmsize_t size = tif->tif_scanlinesize;
  if (size <= 0) return 0;
  if (size > sp->seekbufsize) {
    uint8* p = static_cast<uint8*>(_TIFFmalloc(size));
    if (!p) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: no space to skip rows");
      return 0;
    }
    _TIFFfree(sp->seekbuf);
    sp->seekbuf = p;
    sp->seekbufsize = size;
  }
  for (uint32 i = 0; i < nrows; i++)
    if (!JPEGDecodeRow(tif, sp->seekbuf, size, 0)) return 0;
  return 1;
}

/* ---- Encoding ---- */

/* Sets a directory field through the tag methods below the codec's. */
int setParentField(TIFF* tif, uint32 tag, ...) {
  va_list ap;
  va_start(ap, tag);
  const int ok = (*jpegState(tif)->vsetparent)(tif, tag, ap);
  va_end(ap);
  return ok;
}

int JPEGSetupEncode(TIFF* tif) {
  JPEGState* sp = jpegState(tif);
  TIFFDirectory* td = &tif->tif_dir;
  if (!checkDepth(tif)) return 0;
  if (!sp->ccreated) {
    sp->c.err = _TIFFJpegErrorInit(&sp->err, tif);
    if (!safeCreateCompress(sp)) return 0;
    sp->c.client_data = sp;
    sp->ccreated = true;
  }
  sp->err.unitkind = unitKind(tif);
  sp->err.unit = 0;
  const int ncomp = td->td_planarconfig == PLANARCONFIG_SEPARATE ? 1 : td->td_samplesperpixel;
  if (ncomp < 1 || ncomp > MAX_COMPONENTS) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: %d samples per pixel cannot be coded",
                 ncomp);
    return 0;
  }
  J_COLOR_SPACE in = JCS_UNKNOWN, space = JCS_UNKNOWN;
  int h = 1, v = 1;
  const bool ycbcrcontig = isYCbCr(tif) && td->td_planarconfig == PLANARCONFIG_CONTIG;
  if (ycbcrcontig) {
    if (ncomp != 3) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                   "JPEG: YCbCr data needs 3 samples per pixel, not %d", ncomp);
      return 0;
    }
    subsampling(tif, &h, &v);
    if (!checkSubsampling(tif, h, v)) return 0;
    in = sp->colormode == JPEGCOLORMODE_RGB ? JCS_RGB : JCS_YCbCr;
    space = JCS_YCbCr;
    /* ReferenceBlackWhite of full-range YCbCr, which is what libjpeg codes (set past the
     * check of TIFFSetField, which refuses changes once writing has begun). */
    if (!TIFFFieldSet(tif, FIELDBIT_REFBLACKWHITE)) {
      float refbw[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
      if (!setParentField(tif, TIFFTAG_REFERENCEBLACKWHITE, refbw)) return 0;
    }
  } else if (ncomp == 1) {
    in = space = JCS_GRAYSCALE;
  } else if (ncomp == 3 && td->td_photometric == PHOTOMETRIC_RGB) {
    /* RGB is marked as such (Adobe marker, component ids R, G, B) for other decoders. */
    in = space = JCS_RGB;
  }
  sp->c.in_color_space = in;
  sp->c.input_components = ncomp;
  if (!safeSetDefaults(sp, space)) return 0;
  sp->c.write_JFIF_header = FALSE;
  if (space != JCS_RGB) sp->c.write_Adobe_marker = FALSE;
  if (ycbcrcontig) {
    sp->c.comp_info[0].h_samp_factor = h;
    sp->c.comp_info[0].v_samp_factor = v;
    for (int c = 1; c < 3; c++)
      sp->c.comp_info[c].h_samp_factor = sp->c.comp_info[c].v_samp_factor = 1;
  }
  sp->raw = rawUnits(tif, &sp->h, &sp->v);
  sp->c.raw_data_in = sp->raw ? TRUE : FALSE;
  sp->c.dct_method = JDCT_ISLOW;

  for (int i = 0; i < NUM_QUANT_TBLS; i++) sp->qintables[i] = false;
  for (int i = 0; i < NUM_HUFF_TBLS; i++) sp->dcintables[i] = sp->acintables[i] = false;
  if (sp->tables && !sp->tablesmade) {
    /* Tables already in the directory: units must decode with them. */
    if (!safeLoadTablesForEncoding(tif, sp)) return 0;
  } else if (sp->tablesmode & (JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF)) {
    /* JPEGTables of the tables chosen by JPEGTABLESMODE. */
    for (int i = 0; i < NUM_QUANT_TBLS; i++)
      sp->qintables[i] = (sp->tablesmode & JPEGTABLESMODE_QUANT) && sp->c.quant_tbl_ptrs[i];
    for (int i = 0; i < NUM_HUFF_TBLS; i++) {
      const bool huff = (sp->tablesmode & JPEGTABLESMODE_HUFF) != 0;
      sp->dcintables[i] = huff && sp->c.dc_huff_tbl_ptrs[i];
      sp->acintables[i] = huff && sp->c.ac_huff_tbl_ptrs[i];
    }
    /* jpeg_write_tables writes the tables not marked as sent. */
    for (int i = 0; i < NUM_QUANT_TBLS; i++)
      if (sp->c.quant_tbl_ptrs[i]) sp->c.quant_tbl_ptrs[i]->sent_table = !sp->qintables[i];
    for (int i = 0; i < NUM_HUFF_TBLS; i++) {
      if (sp->c.dc_huff_tbl_ptrs[i]) sp->c.dc_huff_tbl_ptrs[i]->sent_table = !sp->dcintables[i];
      if (sp->c.ac_huff_tbl_ptrs[i]) sp->c.ac_huff_tbl_ptrs[i]->sent_table = !sp->acintables[i];
    }
    uint8* buf = static_cast<uint8*>(_TIFFmalloc((tmsize_t)kTablesBufferSize));
    if (!buf) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: no space for JPEGTables");
      return 0;
    }
    struct jpeg_destination_mgr tdest;
    tdest.init_destination = tablesInit;
    tdest.empty_output_buffer = tablesEmpty;
    tdest.term_destination = tablesTerm;
    tdest.next_output_byte = buf;
    tdest.free_in_buffer = kTablesBufferSize;
    sp->c.dest = &tdest;
    const int ok = safeWriteTables(sp);
    sp->c.dest = &sp->dest;
    const uint32 len = (uint32)(kTablesBufferSize - tdest.free_in_buffer);
    const bool stored = ok && setTables(tif, sp, buf, len);
    _TIFFfree(buf);
    if (!stored) return 0;
    sp->tablesmade = true;
  }
  bool huffintables = false;
  for (int i = 0; i < NUM_HUFF_TBLS; i++) huffintables |= sp->dcintables[i] || sp->acintables[i];
  /* Huffman tables made for each unit when the units carry them. */
  sp->c.optimize_coding = huffintables ? FALSE : TRUE;
  sp->dest.init_destination = destInit;
  sp->dest.empty_output_buffer = destEmpty;
  sp->dest.term_destination = destTerm;
  sp->c.dest = &sp->dest;
  sp->cready = true;
  return 1;
}

int JPEGPreEncode(TIFF* tif, uint16 s) {
  JPEGState* sp = jpegState(tif);
  if (!sp->cready && !JPEGSetupEncode(tif)) return 0;
  _TIFFJpegErrorUnit(&sp->err);
  if (sp->cstarted) {
    jpeg_abort_compress(&sp->c);
    sp->cstarted = false;
  }
  uint32 w, hgt;
  int ncomp;
  if (!segmentGeometry(tif, s, &w, &hgt, &ncomp)) return 0;
  if (ncomp != sp->c.input_components) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "JPEG: the samples per pixel changed while writing");
    return 0;
  }
  sp->c.image_width = w;
  sp->c.image_height = hgt;
  sp->segwidth = w;
  sp->segheight = hgt;
  sp->ncomp = ncomp;
  markTablesSent(sp);
  const bool abbreviated = sp->tables != nullptr && sp->tablesmode != 0;
  if (!abbreviated) {
    /* Complete interchanges: every table goes into the unit. */
    for (int i = 0; i < NUM_QUANT_TBLS; i++)
      if (sp->c.quant_tbl_ptrs[i]) sp->c.quant_tbl_ptrs[i]->sent_table = FALSE;
    for (int i = 0; i < NUM_HUFF_TBLS; i++) {
      if (sp->c.dc_huff_tbl_ptrs[i]) sp->c.dc_huff_tbl_ptrs[i]->sent_table = FALSE;
      if (sp->c.ac_huff_tbl_ptrs[i]) sp->c.ac_huff_tbl_ptrs[i]->sent_table = FALSE;
    }
  }
  if (!safeStartCompress(sp, FALSE)) return 0;
  sp->cstarted = true;
  if (sp->raw) {
    if (!reserveComponents(tif, sp, sp->c.comp_info)) return 0;
    const uint32 blocks = TIFFhowmany_32(w, (uint32)sp->h);
    sp->bytesperline = (tmsize_t)blocks * (sp->h * sp->v + 2);
    sp->linesleft = TIFFhowmany_32(hgt, (uint32)sp->v);
    sp->imcublocks = 0;
  } else {
    sp->bytesperline = (tmsize_t)w * ncomp;
    sp->linesleft = hgt;
  }
  sp->linephase = 0;
  sp->linevalid = false;
  return reserveLine(tif, sp, sp->bytesperline) ? 1 : 0;
}

/* Repeats the last sample of each filled component row up to the padded width, and the last
 * filled rows down to the end of the iMCU row: libjpeg codes raw data in whole blocks. */
void padComponents(JPEGState* sp) {
  const uint32 blocks = TIFFhowmany_32(sp->segwidth, (uint32)sp->h);
  const int filled[3] = {(int)blocks * sp->h, (int)blocks, (int)blocks};
  const int vs[3] = {sp->v, 1, 1};
  for (int c = 0; c < 3; c++) {
    const int rows = vs[c] * DCTSIZE;
    const int used = (int)sp->imcublocks * vs[c];
    for (int r = 0; r < rows; r++) {
      JSAMPLE* row = sp->planes[c][r];
      if (r >= used) {
        memcpy(row, sp->planes[c][used > 0 ? used - 1 : 0], (size_t)sp->compwidth[c]);
        continue;
      }
      for (int x = filled[c]; x < sp->compwidth[c]; x++) row[x] = row[filled[c] - 1];
    }
  }
}

bool flushComponents(JPEGState* sp) {
  padComponents(sp);
  sp->imcublocks = 0;
  return safeWriteRaw(sp, sp->planes, (JDIMENSION)sp->v * DCTSIZE) != 0;
}

/* Encodes n whole lines from in, bytesperline apart. */
bool encodeLines(JPEGState* sp, const uint8* in, uint32 n) {
  if (sp->raw) {
    UnpackMethod unpack = unpackFor(sp->h, sp->v);
    const uint32 blocks = TIFFhowmany_32(sp->segwidth, (uint32)sp->h);
    for (uint32 i = 0; i < n; i++) {
      unpack(sp->planes, sp->imcublocks++, blocks, in);
      in += sp->bytesperline;
      if (sp->imcublocks == DCTSIZE && !flushComponents(sp)) return false;
    }
    return true;
  }
  JSAMPROW rows[16];
  while (n > 0) {
    const uint32 k = n < 16 ? n : 16;
    for (uint32 i = 0; i < k; i++)
      rows[i] = const_cast<JSAMPLE*>(in + (tmsize_t)i * sp->bytesperline);
    if (!safeWriteScanlines(sp, rows, k)) return false;
    in += (tmsize_t)k * sp->bytesperline;
    n -= k;
  }
  return true;
}

int JPEGEncode(TIFF* tif, uint8* buf, tmsize_t cc, uint16 s) {
  (void)s;
  JPEGState* sp = jpegState(tif);
  if (!sp->cstarted) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: encoding was not started");
    return 0;
  }
  uint64 n = (uint64)(cc / sp->bytesperline);
  if (n > sp->linesleft) n = sp->linesleft; /* rows past the unit are not part of it */
  if (n == 0) return 1;
  if (!encodeLines(sp, buf, (uint32)n)) return 0;
  sp->linesleft -= (uint32)n;
  /* The last line, to pad a unit that the client leaves short. */
  if (buf != sp->line)
    memcpy(sp->line, buf + (tmsize_t)(n - 1) * sp->bytesperline, (size_t)sp->bytesperline);
  sp->linevalid = true;
  return 1;
}

/* Scanline writes of subsampled data units gather v scanlines into a block row. */
int JPEGEncodeRow(TIFF* tif, uint8* buf, tmsize_t cc, uint16 s) {
  JPEGState* sp = jpegState(tif);
  if (!sp->cstarted || !sp->raw || sp->v == 1) return JPEGEncode(tif, buf, cc, s);
  if (!scanlinesSplitBlockRows(tif, sp, cc, "written")) return 0;
  if (sp->linephase == 0) sp->linevalid = false;
  memcpy(sp->line + (tmsize_t)sp->linephase * cc, buf, (size_t)cc);
  if (++sp->linephase < sp->v) return 1;
  sp->linephase = 0;
  return JPEGEncode(tif, sp->line, sp->bytesperline, s);
}

int JPEGPostEncode(TIFF* tif) {
  JPEGState* sp = jpegState(tif);
  if (!sp->cstarted) return 1;
  /* A block row begun by scanline writes, then rows the client left out: the last line
   * repeated (or zeros when nothing came). */
  if (sp->raw && sp->linephase > 0) {
    sp->linephase = 0;
    if (!JPEGEncode(tif, sp->line, sp->bytesperline, 0)) return 0;
  }
  if (!sp->linevalid) memset(sp->line, 0, (size_t)sp->bytesperline);
  while (sp->linesleft > 0) {
    if (!encodeLines(sp, sp->line, 1)) return 0;
    sp->linesleft--;
  }
  if (sp->raw && sp->imcublocks > 0 && !flushComponents(sp)) return 0;
  sp->cstarted = false;
  return safeFinishCompress(sp);
}

/* ---- Tags ---- */

/* TIFF_YCBCRUPSAMPLED follows JPEGCOLORMODE for contiguous YCbCr, and the sizes the handle
 * keeps follow the flag. */
void resetUpsampled(TIFF* tif) {
  JPEGState* sp = jpegState(tif);
  TIFFDirectory* td = &tif->tif_dir;
  const bool up = td->td_planarconfig == PLANARCONFIG_CONTIG &&
                  td->td_photometric == PHOTOMETRIC_YCBCR && sp->colormode == JPEGCOLORMODE_RGB;
  if (up == isUpSampled(tif)) return;
  if (up)
    tif->tif_flags |= TIFF_YCBCRUPSAMPLED;
  else
    tif->tif_flags &= ~TIFF_YCBCRUPSAMPLED;
  if (tif->tif_tilesize > 0) tif->tif_tilesize = isTiled(tif) ? TIFFTileSize(tif) : (tmsize_t)-1;
  if (tif->tif_scanlinesize > 0) tif->tif_scanlinesize = TIFFScanlineSize(tif);
}

int JPEGVSetField(TIFF* tif, uint32 tag, va_list ap) {
  JPEGState* sp = jpegState(tif);
  switch (tag) {
    case TIFFTAG_JPEGTABLES: {
      const uint32 len = va_arg(ap, uint32);
      const uint8* data = va_arg(ap, const uint8*);
      if (len == 0 || !data) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: empty JPEGTables");
        return 0;
      }
      if (!setTables(tif, sp, data, len)) return 0;
      sp->tablesmade = false;
      return 1;
    }
    case TIFFTAG_JPEGQUALITY: {
      const int q = va_arg(ap, int);
      if (q < 0 || q > 100) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: quality %d is not in 0..100", q);
        return 0;
      }
      sp->quality = q;
      return 1;
    }
    case TIFFTAG_JPEGCOLORMODE: {
      const int m = va_arg(ap, int);
      if (m != JPEGCOLORMODE_RAW && m != JPEGCOLORMODE_RGB) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: colour mode %d is unknown", m);
        return 0;
      }
      sp->colormode = m;
      resetUpsampled(tif);
      return 1;
    }
    case TIFFTAG_JPEGTABLESMODE: {
      const int m = va_arg(ap, int);
      if (m & ~(JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF)) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "JPEG: tables mode %d is unknown", m);
        return 0;
      }
      sp->tablesmode = m;
      return 1;
    }
    default: {
      const int ok = (*sp->vsetparent)(tif, tag, ap);
      if (ok && (tag == TIFFTAG_PHOTOMETRIC || tag == TIFFTAG_PLANARCONFIG)) resetUpsampled(tif);
      return ok;
    }
  }
}

int JPEGVGetField(TIFF* tif, uint32 tag, va_list ap) {
  JPEGState* sp = jpegState(tif);
  switch (tag) {
    case TIFFTAG_JPEGTABLES:
      *va_arg(ap, uint32*) = sp->tableslen;
      *va_arg(ap, void**) = sp->tables;
      return 1;
    case TIFFTAG_JPEGQUALITY:
      *va_arg(ap, int*) = sp->quality;
      return 1;
    case TIFFTAG_JPEGCOLORMODE:
      *va_arg(ap, int*) = sp->colormode;
      return 1;
    case TIFFTAG_JPEGTABLESMODE:
      *va_arg(ap, int*) = sp->tablesmode;
      return 1;
    default:
      return (*sp->vgetparent)(tif, tag, ap);
  }
}

void JPEGPrintDir(TIFF* tif, FILE* fd, long flags) {
  JPEGState* sp = jpegState(tif);
  if (TIFFFieldSet(tif, FIELDBIT_JPEGTABLES))
    fprintf(fd, "  JPEG Tables: (%lu bytes)\n", (unsigned long)sp->tableslen);
  if (sp->printdir) (*sp->printdir)(tif, fd, flags);
}

/* Strips of whole iMCU rows, tiles of whole MCUs. */
uint32 JPEGDefaultStripSize(TIFF* tif, uint32 request) {
  JPEGState* sp = jpegState(tif);
  uint32 rows = (*sp->defsparent)(tif, request);
  int h = 1, v = 1;
  if (isYCbCr(tif) && tif->tif_dir.td_planarconfig == PLANARCONFIG_CONTIG) subsampling(tif, &h, &v);
  const uint32 unit = (uint32)(v > 0 && v <= 4 ? v : 1) * DCTSIZE;
  if (rows < tif->tif_dir.td_imagelength) {
    const uint32 up = TIFFroundup_32(rows, unit);
    if (up != 0) rows = up;
  }
  return rows;
}

void JPEGDefaultTileSize(TIFF* tif, uint32* tw, uint32* th) {
  JPEGState* sp = jpegState(tif);
  (*sp->deftparent)(tif, tw, th);
  int h = 1, v = 1;
  if (isYCbCr(tif) && tif->tif_dir.td_planarconfig == PLANARCONFIG_CONTIG) subsampling(tif, &h, &v);
  const uint32 uw = (uint32)(h > 0 && h <= 4 ? h : 1) * DCTSIZE;
  const uint32 uh = (uint32)(v > 0 && v <= 4 ? v : 1) * DCTSIZE;
  if (*tw != 0) *tw = TIFFroundup_32(*tw, uw);
  if (*th != 0) *th = TIFFroundup_32(*th, uh);
}

void JPEGCleanup(TIFF* tif) {
  JPEGState* sp = jpegState(tif);
  assert(sp != nullptr);
  tif->tif_tagmethods.vgetfield = sp->vgetparent;
  tif->tif_tagmethods.vsetfield = sp->vsetparent;
  tif->tif_tagmethods.printdir = sp->printdir;
  if (sp->dcreated) jpeg_destroy_decompress(&sp->d);
  if (sp->ccreated) jpeg_destroy_compress(&sp->c);
  _TIFFfree(sp->tables);
  _TIFFfree(sp->compmem);
  _TIFFfree(sp->rowmem);
  _TIFFfree(sp->line);
  _TIFFfree(sp->seekbuf);
  _TIFFfree(tif->tif_data);
  tif->tif_data = nullptr;
  tif->tif_flags &= ~TIFF_YCBCRUPSAMPLED;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitJPEG(TIFF* tif, int scheme) {
  static const char module[] = "TIFFInitJPEG";
  (void)scheme;
  assert(scheme == COMPRESSION_JPEG);
  if (!_TIFFMergeFields(tif, jpegFields, sizeof(jpegFields) / sizeof(jpegFields[0]))) {
    TIFFErrorExt(tif->tif_clientdata, module, "Merging JPEG codec-specific tags failed");
    return 0;
  }
  /* Zeroed: every pointer starts null and every flag false. */
  tif->tif_data = static_cast<uint8*>(_TIFFcalloc(1, sizeof(JPEGState)));
  if (tif->tif_data == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for JPEG state block");
    return 0;
  }
  JPEGState* sp = jpegState(tif);
  sp->err.tif = tif;
  sp->quality = 75;
  sp->colormode = JPEGCOLORMODE_RAW;
  sp->tablesmode = JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF;

  sp->vgetparent = tif->tif_tagmethods.vgetfield;
  tif->tif_tagmethods.vgetfield = JPEGVGetField;
  sp->vsetparent = tif->tif_tagmethods.vsetfield;
  tif->tif_tagmethods.vsetfield = JPEGVSetField;
  sp->printdir = tif->tif_tagmethods.printdir;
  tif->tif_tagmethods.printdir = JPEGPrintDir;

  tif->tif_fixuptags = JPEGFixupTags;
  tif->tif_setupdecode = JPEGSetupDecode;
  tif->tif_predecode = JPEGPreDecode;
  tif->tif_decoderow = JPEGDecodeRow;
  tif->tif_decodestrip = JPEGDecode;
  tif->tif_decodetile = JPEGDecode;
  tif->tif_seek = JPEGSeek;
  tif->tif_setupencode = JPEGSetupEncode;
  tif->tif_preencode = JPEGPreEncode;
  tif->tif_postencode = JPEGPostEncode;
  tif->tif_encoderow = JPEGEncodeRow;
  tif->tif_encodestrip = JPEGEncode;
  tif->tif_encodetile = JPEGEncode;
  tif->tif_cleanup = JPEGCleanup;
  sp->defsparent = tif->tif_defstripsize;
  tif->tif_defstripsize = JPEGDefaultStripSize;
  sp->deftparent = tif->tif_deftilesize;
  tif->tif_deftilesize = JPEGDefaultTileSize;
  /* Photometric and planar configuration may be set already (a directory being read). */
  tif->tif_flags &= ~TIFF_YCBCRUPSAMPLED;
  return 1;
}
