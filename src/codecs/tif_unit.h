/* Varnex internal: codecs that compress a strip or tile as a whole.
 *
 * Schemes such as Deflate (through libdeflate), ZSTD, LZMA, WebP or LERC turn a complete strip
 * or tile into one compressed unit and back. This helper lets such a codec provide just two
 * functions, one that decodes a whole unit and one that encodes a whole unit, and installs the
 * codec methods of the handle around them:
 *
 * Reading.
 *   - A whole strip or tile asked for at once (TIFFReadEncodedStrip/Tile with the full size,
 *     TIFFReadFromUserBuffer) is decoded straight into the caller's buffer.
 *   - Anything else (scanlines, a first part of a unit, rows reached with a seek) makes the
 *     helper decode the unit once into the handle's row buffer (tif_runbuf, owned by the handle,
 *     freed when it is closed) and serve the bytes from there. Going back inside that unit
 *     (restarting it) is served from the same buffer as long as the raw bytes of the unit have
 *     not been loaded again (tif_rawloads); going forward only moves a position.
 *   - A codec that can also decode as a stream (optional methods below) is asked to stream
 *     instead for scanlines and partial requests, and for units whose decoded size exceeds its
 *     bound: memory then stays with the codec's stream state, not a copy of the unit.
 *   - The decoded size of a unit comes from the directory's geometry: the rows of that strip
 *     (the last one may be shorter) or a whole tile. A unit that decodes short is delivered as
 *     far as it goes, the rest reads as zeros, and every request reaching past its end fails
 *     with "Not enough data (short N bytes), strip S" (or "tile T"); scanlines before the
 *     damage still read.
 *
 * Writing.
 *   - A whole strip or tile (TIFFWriteEncodedStrip/Tile) is encoded from the caller's data (or
 *     the Predictor's differenced copy of it) in one call.
 *   - Scanlines are collected into a buffer of the unit's size that the helper owns and encoded
 *     when the unit ends (tif_postencode), unless the codec streams (as for reading).
 *   - Encoded bytes land in the handle's raw buffer, which the write path appends to the file
 *     (bit-reversed there for FillOrder 2). An encoder that needs more room than the raw buffer
 *     offers grows its output with TIFFUnitReserve; the helper then owns that output and pushes
 *     it through the raw buffer.
 *
 * Everything the framework does for other codecs keeps working: the Predictor wraps the methods
 * installed here (the codec calls TIFFPredictorInit after TIFFUnitInit), raw bytes reach the
 * decode function already bit-reversed for FillOrder 2 and leave the encode function before the
 * write path reverses them, and byte swapping of 16/32/64-bit samples happens after decoding and
 * before encoding in the read and write paths, exactly as for LZW.
 *
 * Using it.
 *   1. The codec's private state block (tif_data, allocated zeroed with _TIFFcalloc by its init
 *      method) starts with a TIFFUnitCodecState, then holds whatever the codec needs.
 *   2. The init method fills a static TIFFUnitMethods and calls TIFFUnitInit, then (for schemes
 *      that take the Predictor) TIFFPredictorInit, and sets its own tif_cleanup.
 *   3. The cleanup method calls TIFFPredictorCleanup (when it stacked the Predictor), then
 *      TIFFUnitCleanup, frees its own resources and tif_data, and ends with
 *      _TIFFSetDefaultCompressionState.
 */
#ifndef VARNEX_TIF_UNIT_H
#define VARNEX_TIF_UNIT_H

#include "tif_predict.h"
#include "tiffiop.h"

/* Output of an encode function: the codec writes its compressed bytes at data[size..capacity)
 * and sets size to the number of bytes written in total. data starts as the free part of the
 * handle's raw buffer (not owned by the codec, never freed by it); TIFFUnitReserve replaces it by
 * a larger buffer owned by the helper, keeping the bytes written so far. */
typedef struct {
  uint8* data;
  tmsize_t size;
  tmsize_t capacity;
} TIFFUnitOutput;

typedef struct {
  /* Decodes the whole compressed unit in[0, insize) (the strip's or tile's stored bytes,
   * bit-reversed for FillOrder 2, read-only: they may be the file mapping) into out, which holds
   * exactly outsize bytes, the decoded size of the unit from the directory's geometry.
   * Returns the number of bytes produced: outsize on success; fewer when the data ended early
   * (bytes up to that count are valid: the helper reports "Not enough data" with the unit and
   * the shortfall, and the read fails; the codec reports nothing itself); -1 on any other
   * failure, which the codec has reported (with TIFFUnitError). Never writes beyond outsize;
   * a stream that holds more than outsize bytes is cut at outsize, with a warning from the codec
   * if it wants one (TIFFUnitWarning). Required. */
  tmsize_t (*decode)(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize);

  /* Encodes in[0, insize), the decoded bytes of one whole unit (already differenced by the
   * Predictor and in file byte order), into out (see TIFFUnitOutput). Returns 1, or 0 on a
   * failure it has reported. Required. */
  int (*encode)(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out);

  /* Optional one-time set-up for each direction (tables, contexts); 1 or 0 (reported). */
  int (*setupdecode)(TIFF* tif);
  int (*setupencode)(TIFF* tif);

  /* Optional streaming, all four or none. stream_startdecode begins a unit from the raw cursor
   * (tif_rawcp, tif_rawcc); stream_decode then delivers its next n decoded bytes into out
   * (dec_pos of the state counts the bytes delivered before them), and
   * returns n, fewer when the data ended early (as for decode: the helper reports it), or -1
   * (reported). stream_startencode begins a unit; stream_encode takes its next n bytes and
   * stream_finishencode ends it; both write into the handle's raw buffer at tif_rawcp,
   * tif_rawcc bytes used of tif_rawdatasize, calling TIFFFlushData1 when it is full; 1 or 0
   * (reported). The start methods return 1 or 0 (reported). */
  int (*stream_startdecode)(TIFF* tif);
  tmsize_t (*stream_decode)(TIFF* tif, uint8* out, tmsize_t n);
  int (*stream_startencode)(TIFF* tif);
  int (*stream_encode)(TIFF* tif, const uint8* in, tmsize_t n);
  int (*stream_finishencode)(TIFF* tif);

  /* With streaming: units whose decoded size exceeds this many bytes are always streamed, also
   * when they are read or written whole. 0: no bound. */
  tmsize_t stream_above;
} TIFFUnitMethods;

/* The helper's part of the codec state, managed by the helper; codecs may read it (a stream
 * knows from dec_pos and dec_size whether a request ends the unit). */
typedef struct {
  const TIFFUnitMethods* methods;

  /* Decoding: the unit in hand, its decoded size and how many of its bytes were delivered. */
  int dec_mode;       /* how the current unit is being decoded (tif_unit.cpp) */
  uint32 dec_unit;    /* strip or tile number */
  tmsize_t dec_size;  /* decoded size of the unit */
  tmsize_t dec_pos;   /* bytes delivered so far */
  tmsize_t dec_avail; /* bytes of tif_runbuf that hold decoded data (buffered units) */
  /* tif_runbuf holds the decoded bytes of unit dec_cachedunit as loaded by raw load
   * dec_cachedload (see tif_rawloads), when dec_cached is set. */
  bool dec_cached;
  uint32 dec_cachedunit;
  uint64 dec_cachedload;
  tmsize_t dec_cachedsize;
  tmsize_t dec_cachedavail;

  /* Encoding. */
  int enc_mode;        /* how the current unit is being encoded (tif_unit.cpp) */
  uint8* enc_rows;     /* scanlines collected for the unit, owned here, freed by cleanup */
  tmsize_t enc_used;   /* bytes collected */
  tmsize_t enc_cap;    /* bytes at enc_rows */
  uint8* enc_out;      /* output grown by TIFFUnitReserve, owned here, freed by cleanup */
  tmsize_t enc_outcap; /* bytes at enc_out */
} TIFFUnitState;

/* The start of the private state block of a whole-unit codec. The Predictor's state comes first,
 * as the Predictor expects; codecs that do not take the Predictor leave it unused. */
typedef struct {
  TIFFPredictorState predict;
  TIFFUnitState unit;
} TIFFUnitCodecState;

/* Installs the helper's codec methods: tif_setupdecode, tif_predecode, tif_decoderow,
 * tif_decodestrip, tif_decodetile, tif_seek, tif_setupencode, tif_preencode, tif_postencode,
 * tif_encoderow, tif_encodestrip, tif_encodetile. tif_data must already hold the codec's zeroed
 * state block; methods must outlive the handle (a static table). Returns 1. */
int TIFFUnitInit(TIFF* tif, const TIFFUnitMethods* methods);

/* Frees what the helper owns in the codec state (not tif_data itself, not tif_runbuf). */
void TIFFUnitCleanup(TIFF* tif);

/* Makes out hold at least capacity bytes, keeping the first out->size. 1, or 0 when the memory
 * cannot be had (reported). */
int TIFFUnitReserve(TIFF* tif, TIFFUnitOutput* out, tmsize_t capacity);

/* Report an error or warning about the current unit: the formatted text followed by
 * ", strip N" or ", tile N". */
void TIFFUnitError(TIFF* tif, const char* module, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void TIFFUnitWarning(TIFF* tif, const char* module, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* The strip or tile currently decoded or encoded. */
uint32 TIFFUnitNumber(const TIFF* tif);

#endif /* VARNEX_TIF_UNIT_H */
