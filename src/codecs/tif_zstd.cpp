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
     FIELDBIT_ZSTD_LEVEL, 1, 0, const_cast<char*>("ZSTD compression_level"), nullptr},
};

struct ZSTDState {
  TIFFUnitCodecState base; /* first: the Predictor's and the whole-unit helper's state */
  int level;
  ZSTD_CCtx* cctx; /* owned: made by the first encoding, freed by ZSTDCleanup */
  ZSTD_DCtx* dctx; /* owned: made by the first decoding, freed by ZSTDCleanup */
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
};

inline ZSTDState* ZState(TIFF* tif) { return reinterpret_cast<ZSTDState*>(tif->tif_data); }

void* zstdAlloc(void*, size_t size) { return _TIFFmalloc(static_cast<tmsize_t>(size)); }
void zstdFree(void*, void* p) { _TIFFfree(p); }
const ZSTD_customMem kZstdMem = {zstdAlloc, zstdFree, nullptr};

int ZSTDSetupDecode(TIFF* tif) {
  ZSTDState* sp = ZState(tif);
  if (sp->dctx != nullptr) return 1;
  sp->dctx = ZSTD_createDCtx_advanced(kZstdMem);
  /* Decoding straight into the unit's buffer: libzstd keeps no window of its own. */
  if (sp->dctx == nullptr ||
      ZSTD_isError(ZSTD_DCtx_setParameter(sp->dctx, ZSTD_d_stableOutBuffer, 1))) {
    TIFFErrorExt(tif->tif_clientdata, "ZSTDSetupDecode", "No space for ZSTD decoder");
    return 0;
  }
  return 1;
}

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

/* Decodes the frame at in[0..insize) into out[0..outsize), the whole unit. */
tmsize_t ZSTDDecodeUnit(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize) {
  static const char module[] = "ZSTDDecode";
  ZSTDState* sp = ZState(tif);
  (void)ZSTD_DCtx_reset(sp->dctx, ZSTD_reset_session_only);
  ZSTD_inBuffer ib = {in, static_cast<size_t>(insize), 0};
  ZSTD_outBuffer ob = {out, static_cast<size_t>(outsize), 0};
  /* Each call goes on until the frame ends or it can make no further progress: the input
   * has run out or the unit is full. */
  size_t r;
  for (;;) {
    const size_t inpos = ib.pos, outpos = ob.pos;
    r = ZSTD_decompressStream(sp->dctx, &ob, &ib);
    if (ZSTD_isError(r) || r == 0 || (ib.pos == inpos && ob.pos == outpos)) break;
  }
  const bool full = ob.pos == ob.size;
  if (ZSTD_isError(r) && !(full && ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall)) {
    TIFFUnitError(tif, module, "Corrupted ZSTD data (%s)", ZSTD_getErrorName(r));
    return -1;
  }
  if (r != 0 && full && (ib.pos < ib.size || ZSTD_isError(r))) {
    TIFFUnitError(tif, module, "ZSTD data decodes to more than the %lld bytes of the unit",
                  static_cast<long long>(outsize));
    return -1;
  }
  if (r != 0 && full) {
    TIFFUnitError(tif, module, "Truncated ZSTD frame");
    return -1;
  }
  /* A frame cut short, or one that ended before the unit did. */
  if (!full) return static_cast<tmsize_t>(ob.pos);
  if (ib.pos < ib.size)
    TIFFUnitWarning(tif, module, "%lld bytes after the ZSTD frame ignored",
                    static_cast<long long>(ib.size - ib.pos));
  return outsize;
}

/* Encodes the whole unit in[0..insize) as one frame. */
int ZSTDEncodeUnit(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out) {
  static const char module[] = "ZSTDEncode";
  ZSTDState* sp = ZState(tif);
  const size_t bound = ZSTD_compressBound(static_cast<size_t>(insize));
  if (static_cast<uint64>(out->capacity - out->size) < bound &&
      !TIFFUnitReserve(tif, out, out->size + static_cast<tmsize_t>(bound)))
    return 0;
  size_t r = ZSTD_CCtx_reset(sp->cctx, ZSTD_reset_session_only);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(sp->cctx, ZSTD_c_compressionLevel, sp->level);
  /* One call over the whole unit: the frame records its size, which lets readers decode it in
   * one pass. */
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

const TIFFUnitMethods zstdMethods = {
    ZSTDDecodeUnit, ZSTDEncodeUnit, ZSTDSetupDecode, ZSTDSetupEncode, nullptr,
    nullptr,        nullptr,        nullptr,         nullptr,         0,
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
