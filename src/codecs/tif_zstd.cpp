/*
 * ZSTD compression (50000): each strip or tile is one Zstandard frame (RFC 8878), made and
 * read by libzstd.
 *
 * Decoding writes straight into the unit's buffer (ZSTD_d_stableOutBuffer), so libzstd keeps
 * no window of its own: the memory used is bounded by the unit's geometry and by libzstd's
 * fixed block size, whatever window or content size the frame header claims. A frame that
 * gives more or fewer bytes than the unit holds is an error with the strip or tile.
 *
 * Pseudo-tag ZSTD_LEVEL: the compression level, 1 to 22, default 9. The Predictor stacks on
 * top as for LZW.
 */
#define ZSTD_STATIC_LINKING_ONLY /* ZSTD_customMem, ZSTD_d_stableOutBuffer */
#include <assert.h>
#include <stdarg.h>
#include <stdio.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "tif_predict.h"
#include "tif_unit.h"
#include "tiffiop.h"

#define FIELDBIT_ZSTD_LEVEL FIELDBIT_IGNORE /* pseudo-tag: never in a file */

namespace {

constexpr int kZstdMinLevel = 1;
constexpr int kZstdMaxLevel = 22;
constexpr int kZstdDefaultLevel = 9;

const TIFFField zstdFields[] = {
    {TIFFTAG_ZSTD_LEVEL, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELDBIT_ZSTD_LEVEL, 1, 0, const_cast<char*>("ZSTD_LEVEL"), nullptr},
};

struct ZSTDState {
  TIFFUnitCodecState base; /* first: the Predictor's and the whole-unit helper's state */
  int level;
  ZSTD_CCtx* cctx;  /* owned: made by the first encoding, freed by ZSTDCleanup */
  ZSTD_DCtx* dctx;  /* owned: whole units, decoded straight into the caller's buffer */
  ZSTD_DCtx* sdctx; /* owned: streamed units (scanlines), made on the first of them */

  /* The unit being decoded. */
  ZSTD_inBuffer dec_in; /* its stored bytes (the handle's raw buffer) */
  tmsize_t dec_left;    /* decoded bytes not yet delivered */
  bool dec_ended;       /* the frame has ended */

  /* Scanlines collected for the unit being encoded: owned, freed by ZSTDCleanup. A frame
   * records its content size first, so it is made once the unit is complete. */
  uint8* enc_rows;
  tmsize_t enc_used, enc_cap;

  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
};

inline ZSTDState* ZState(TIFF* tif) { return reinterpret_cast<ZSTDState*>(tif->tif_data); }

void* zstdAlloc(void*, size_t size) { return _TIFFmalloc(static_cast<tmsize_t>(size)); }
void zstdFree(void*, void* p) { _TIFFfree(p); }
const ZSTD_customMem kZstdMem = {zstdAlloc, zstdFree, nullptr};

/* Makes *dctx once; stable: it decodes straight into one output buffer, with no window of its
 * own. 1 or 0 (reported). */
int zstdMakeDecoder(TIFF* tif, ZSTD_DCtx** dctx, bool stable) {
  if (*dctx == nullptr) {
    *dctx = ZSTD_createDCtx_advanced(kZstdMem);
    if (*dctx == nullptr ||
        (stable && ZSTD_isError(ZSTD_DCtx_setParameter(*dctx, ZSTD_d_stableOutBuffer, 1)))) {
      TIFFErrorExt(tif->tif_clientdata, "ZSTDSetupDecode", "No space for ZSTD decoder");
      return 0;
    }
  }
  (void)ZSTD_DCtx_reset(*dctx, ZSTD_reset_session_only);
  return 1;
}

int ZSTDSetupDecode(TIFF* tif) { return zstdMakeDecoder(tif, &ZState(tif)->dctx, true); }

int ZSTDSetupEncode(TIFF* tif) {
  ZSTDState* sp = ZState(tif);
  if (sp->cctx != nullptr) return 1;
  sp->cctx = ZSTD_createCCtx_advanced(kZstdMem);
  if (sp->cctx == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, "ZSTDSetupEncode", "No space for ZSTD encoder");
    return 0;
  }
  return 1;
}

/* Starts decoding the frame at in[0..insize) as a unit of unitsize bytes. */
void zstdStart(ZSTDState* sp, const uint8* in, tmsize_t insize, tmsize_t unitsize) {
  sp->dec_in = {in, static_cast<size_t>(insize), 0};
  sp->dec_left = unitsize;
  sp->dec_ended = false;
}

/* Delivers the next n bytes of the unit into out with decoder d: n, fewer when the data ended
 * early, or -1 (reported). Once the unit is complete the frame must end there. stable: d
 * writes only into out, which the whole unit's n bytes fill. */
tmsize_t zstdNext(TIFF* tif, ZSTD_DCtx* d, bool stable, uint8* out, tmsize_t n) {
  static const char module[] = "ZSTDDecode";
  ZSTDState* sp = ZState(tif);
  ZSTD_inBuffer& ib = sp->dec_in;
  if (n > sp->dec_left) n = sp->dec_left;
  ZSTD_outBuffer ob = {out, static_cast<size_t>(n), 0};
  size_t r = 0;
  /* Each call goes on until the frame ends or no progress is possible: the input has run
   * out, or the output is full. */
  while (ob.pos < ob.size && !sp->dec_ended) {
    const size_t inpos = ib.pos, outpos = ob.pos;
    r = ZSTD_decompressStream(d, &ob, &ib);
    if (ZSTD_isError(r)) break;
    if (r == 0) sp->dec_ended = true;
    if (ib.pos == inpos && ob.pos == outpos) break;
  }
  const tmsize_t got = static_cast<tmsize_t>(ob.pos);
  sp->dec_left -= got;
  if (ZSTD_isError(r)) {
    TIFFUnitError(tif, module, "Corrupted ZSTD data (%s)", ZSTD_getErrorName(r));
    return -1;
  }
  /* The frame ended, or the data ran out, before the unit did. */
  if (got < n || sp->dec_left > 0) return got;
  /* The unit is full: the frame must end without another byte. A stable decoder is called
   * again with its full buffer, another one with a byte of room. */
  while (!sp->dec_ended) {
    uint8 extra;
    ZSTD_outBuffer probe = {&extra, 1, 0};
    ZSTD_outBuffer* o = stable ? &ob : &probe;
    const size_t inpos = ib.pos, outpos = o->pos;
    r = ZSTD_decompressStream(d, o, &ib);
    if ((ZSTD_isError(r) && ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall) || probe.pos > 0) {
      TIFFUnitError(tif, module, "ZSTD data decodes to more bytes than the unit holds");
      return -1;
    }
    if (ZSTD_isError(r)) {
      TIFFUnitError(tif, module, "Corrupted ZSTD data (%s)", ZSTD_getErrorName(r));
      return -1;
    }
    if (r == 0) {
      sp->dec_ended = true;
    } else if (ib.pos == inpos && o->pos == outpos) {
      TIFFUnitError(tif, module, "Truncated ZSTD frame");
      return -1;
    }
  }
  if (ib.pos < ib.size)
    TIFFUnitWarning(tif, module, "%lld bytes after the ZSTD frame ignored",
                    static_cast<long long>(ib.size - ib.pos));
  return got;
}

/* Decodes the frame at in[0..insize) into out[0..outsize), the whole unit, straight into
 * out. */
tmsize_t ZSTDDecodeUnit(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize) {
  ZSTDState* sp = ZState(tif);
  if (!zstdMakeDecoder(tif, &sp->dctx, true)) return -1;
  zstdStart(sp, in, insize, outsize);
  return zstdNext(tif, sp->dctx, true, out, outsize);
}

/* Scanlines and parts of units are decoded as a stream from the raw bytes of the unit. The
 * decoder's window is bounded by what the frame declares: a content size beyond the unit is
 * refused before anything is allocated. */
int ZSTDStreamStartDecode(TIFF* tif) {
  ZSTDState* sp = ZState(tif);
  const tmsize_t insize = tif->tif_rawcp != nullptr && tif->tif_rawcc > 0 ? tif->tif_rawcc : 0;
  const tmsize_t unit = sp->base.unit.dec_size;
  const unsigned long long content = ZSTD_getFrameContentSize(tif->tif_rawcp, insize);
  if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR &&
      content > static_cast<unsigned long long>(unit)) {
    TIFFUnitError(tif, "ZSTDDecode", "ZSTD frame of %llu bytes, more than the %lld of the unit",
                  content, static_cast<long long>(unit));
    return 0;
  }
  if (!zstdMakeDecoder(tif, &sp->sdctx, false)) return 0;
  zstdStart(sp, tif->tif_rawcp, insize, unit);
  return 1;
}

tmsize_t ZSTDStreamDecode(TIFF* tif, uint8* out, tmsize_t n) {
  return zstdNext(tif, ZState(tif)->sdctx, false, out, n);
}

/* Encodes the whole unit in[0..insize) as one frame into out, grown to the frame's bound. */
int zstdEncode(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out) {
  static const char module[] = "ZSTDEncode";
  ZSTDState* sp = ZState(tif);
  const size_t bound = ZSTD_compressBound(static_cast<size_t>(insize));
  if (static_cast<uint64>(out->capacity - out->size) < bound &&
      !TIFFUnitReserve(tif, out, out->size + static_cast<tmsize_t>(bound)))
    return 0;
  size_t r = ZSTD_CCtx_reset(sp->cctx, ZSTD_reset_session_only);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(sp->cctx, ZSTD_c_compressionLevel, sp->level);
  /* One call over the whole unit: the frame records its size, which lets readers decode it
   * in one pass. */
  if (!ZSTD_isError(r))
    r = ZSTD_compress2(sp->cctx, out->data + out->size,
                       static_cast<size_t>(out->capacity - out->size), in,
                       static_cast<size_t>(insize));
  if (ZSTD_isError(r)) {
    TIFFUnitError(tif, module, "ZSTD encoding failed (%s)", ZSTD_getErrorName(r));
    return 0;
  }
  out->size += static_cast<tmsize_t>(r);
  return 1;
}

int ZSTDStreamStartEncode(TIFF* tif) {
  ZState(tif)->enc_used = 0;
  return 1;
}

int ZSTDStreamEncode(TIFF* tif, const uint8* in, tmsize_t n) {
  ZSTDState* sp = ZState(tif);
  if (n > sp->enc_cap - sp->enc_used) {
    const tmsize_t unit = isTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif);
    tmsize_t want = sp->enc_used + n;
    if (want < unit) want = unit;
    uint8* grown = static_cast<uint8*>(_TIFFrealloc(sp->enc_rows, want));
    if (grown == nullptr) {
      TIFFUnitError(tif, "ZSTDEncode", "No space for %lld bytes of rows",
                    static_cast<long long>(want));
      return 0;
    }
    sp->enc_rows = grown;
    sp->enc_cap = want;
  }
  _TIFFmemcpy(sp->enc_rows + sp->enc_used, in, n);
  sp->enc_used += n;
  return 1;
}

/* The collected rows as one frame, in the handle's raw buffer (flushed when it fills). */
int ZSTDStreamFinishEncode(TIFF* tif) {
  ZSTDState* sp = ZState(tif);
  TIFFUnitOutput out = {tif->tif_rawcp, 0, tif->tif_rawdatasize - tif->tif_rawcc};
  if (!zstdEncode(tif, sp->enc_rows, sp->enc_used, &out)) return 0;
  sp->enc_used = 0;
  for (tmsize_t done = 0; done < out.size;) {
    if (tif->tif_rawcc >= tif->tif_rawdatasize && !TIFFFlushData1(tif)) return 0;
    tmsize_t k = tif->tif_rawdatasize - tif->tif_rawcc;
    if (k > out.size - done) k = out.size - done;
    if (out.data != tif->tif_rawcp) _TIFFmemcpy(tif->tif_rawcp, out.data + done, k);
    tif->tif_rawcp += k;
    tif->tif_rawcc += k;
    done += k;
  }
  return 1;
}

const TIFFUnitMethods zstdMethods = {
    ZSTDDecodeUnit,         zstdEncode,
    ZSTDSetupDecode,        ZSTDSetupEncode,
    ZSTDStreamStartDecode,  ZSTDStreamDecode,
    ZSTDStreamStartEncode,  ZSTDStreamEncode,
    ZSTDStreamFinishEncode, 0,
};

int ZSTDVSetField(TIFF* tif, uint32 tag, va_list ap) {
  ZSTDState* sp = ZState(tif);
  if (tag != TIFFTAG_ZSTD_LEVEL) return (*sp->vsetparent)(tif, tag, ap);
  const int v = va_arg(ap, int);
  if (v < kZstdMinLevel || v > kZstdMaxLevel) {
    TIFFErrorExt(tif->tif_clientdata, "ZSTDVSetField",
                 "%s: ZSTD_LEVEL %d is out of range (%d to %d)", tif->tif_name, v, kZstdMinLevel,
                 kZstdMaxLevel);
    return 0;
  }
  sp->level = v;
  return 1;
}

int ZSTDVGetField(TIFF* tif, uint32 tag, va_list ap) {
  ZSTDState* sp = ZState(tif);
  if (tag != TIFFTAG_ZSTD_LEVEL) return (*sp->vgetparent)(tif, tag, ap);
  *va_arg(ap, int*) = sp->level;
  return 1;
}

void ZSTDCleanup(TIFF* tif) {
  (void)TIFFPredictorCleanup(tif);
  TIFFUnitCleanup(tif);
  ZSTDState* sp = ZState(tif);
  tif->tif_tagmethods.vgetfield = sp->vgetparent;
  tif->tif_tagmethods.vsetfield = sp->vsetparent;
  ZSTD_freeCCtx(sp->cctx);
  ZSTD_freeDCtx(sp->dctx);
  ZSTD_freeDCtx(sp->sdctx);
  _TIFFfree(sp->enc_rows);
  _TIFFfree(tif->tif_data);
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitZSTD(TIFF* tif, int scheme) {
  static const char module[] = "TIFFInitZSTD";
  (void)scheme;
  assert(scheme == COMPRESSION_ZSTD);
  if (!_TIFFMergeFields(tif, zstdFields, sizeof(zstdFields) / sizeof(zstdFields[0]))) {
    TIFFErrorExt(tif->tif_clientdata, module, "Merging ZSTD codec-specific tags failed");
    return 0;
  }
  /* Zeroed: every pointer of the state starts null. */
  tif->tif_data = static_cast<uint8*>(_TIFFcalloc(1, sizeof(ZSTDState)));
  if (tif->tif_data == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for ZSTD state block");
    return 0;
  }
  ZSTDState* sp = ZState(tif);
  sp->level = kZstdDefaultLevel;
  (void)TIFFUnitInit(tif, &zstdMethods);
  sp->vgetparent = tif->tif_tagmethods.vgetfield;
  tif->tif_tagmethods.vgetfield = ZSTDVGetField;
  sp->vsetparent = tif->tif_tagmethods.vsetfield;
  tif->tif_tagmethods.vsetfield = ZSTDVSetField;
  tif->tif_cleanup = ZSTDCleanup;
  /* Stack the Predictor on top; it wraps the set-up and tag methods. */
  (void)TIFFPredictorInit(tif);
  return 1;
}
