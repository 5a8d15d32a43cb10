/*
 * Predictor (tag 317), a layer that a codec stacks onto itself.
 *
 * Predictor 2 is the horizontal differencing of TIFF 6.0 section 14: every
 * sample is stored as its difference (modulo the sample width) from the same
 * sample of the previous pixel of the row.  Predictor 3 is the floating-point
 * predictor: the samples of a row are split into byte planes, most
 * significant bytes first, and the bytes of the row are then differenced.
 *
 * Decoding undoes the transform in place in the caller's buffer after the
 * codec has filled it; encoding applies it to the row (scanline writes) or
 * to a working copy (strip and tile writes) before the codec sees the data.
 */
#include "tif_predict.h"

#include <assert.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tiffiop.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VARNEX_PREDICT_SIMD 1
#endif

#define FIELDBIT_PREDICTOR (FIELDBIT_CODEC + 0)

namespace {

inline TIFFPredictorState* PredictorState(TIFF* tif) {
  return reinterpret_cast<TIFFPredictorState*>(tif->tif_data);
}

const TIFFField predictFields[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, 0, TIFF_SETGET_UINT16, TIFF_SETGET_UINT16,
     FIELDBIT_PREDICTOR, 0, 0, const_cast<char*>("Predictor"), nullptr},
};

/* Unaligned native-order access to the units of a row: client buffers carry
 * no alignment promise. */
template <class T>
inline T loadUnit(const uint8* p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
inline void storeUnit(uint8* p, T v) {
  memcpy(p, &v, sizeof(T));
}

/* Scalar accumulation from unit index `from` on: u[i] += u[i - stride]. */
template <class T>
void accScalar(uint8* p, tmsize_t nunits, tmsize_t stride, tmsize_t from) {
  for (tmsize_t i = from; i < nunits; i++) {
    T v =
        static_cast<T>(loadUnit<T>(p + i * sizeof(T)) + loadUnit<T>(p + (i - stride) * sizeof(T)));
    storeUnit<T>(p + i * sizeof(T), v);
  }
}

#ifdef VARNEX_PREDICT_SIMD
/*
 * Vector accumulation for pixels of S bytes (S <= 8) made of units of E
 * bytes.  Each step takes 16 bytes starting on a pixel boundary, forms their
 * prefix sums along the pixel stride in log2(16 / S) shift-and-add rounds,
 * and adds the previous final pixel, broadcast with one shuffle.  Every byte
 * of the stored vector is final; the step advances by the whole pixels it
 * holds (A bytes), and the next input is loaded before the store overwrites
 * its first bytes.  Returns the number of leading bytes that are final.
 */
template <int E, int S>
__attribute__((target("ssse3"))) tmsize_t accVector(uint8* p, tmsize_t cc) {
  static_assert(S <= 8 && S % E == 0, "pixel must fit twice in a vector");
  constexpr int A = (16 / S) * S;
  if (cc < S + 16) return S;
  alignas(16) uint8 m0[16], mc[16];
  for (int j = 0; j < 16; j++) {
    m0[j] = static_cast<uint8>(j % S);
    mc[j] = static_cast<uint8>(A - S + j % S);
  }
  const __m128i bcast0 = _mm_load_si128(reinterpret_cast<const __m128i*>(m0));
  const __m128i bcastc = _mm_load_si128(reinterpret_cast<const __m128i*>(mc));
  auto add = [](__m128i a, __m128i b) {
    if (E == 1) return _mm_add_epi8(a, b);
    if (E == 2) return _mm_add_epi16(a, b);
    return _mm_add_epi32(a, b);
  };
  auto prefix = [&](__m128i v) {
    v = add(v, _mm_slli_si128(v, S));
    if (2 * S < 16) v = add(v, _mm_slli_si128(v, (2 * S) & 15));
    if (4 * S < 16) v = add(v, _mm_slli_si128(v, (4 * S) & 15));
    if (8 * S < 16) v = add(v, _mm_slli_si128(v, (8 * S) & 15));
    return v;
  };
  __m128i carry = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bcast0);
  tmsize_t i = S;
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
  /* Two steps per round while they fit (fewer loop instructions). */
  while (i + 2 * A + 16 <= cc) {
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + A));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2 * A));
    const __m128i r0 = add(prefix(v), carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), r0);
    const __m128i r1 = add(prefix(v1), _mm_shuffle_epi8(r0, bcastc));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + A), r1);
    carry = _mm_shuffle_epi8(r1, bcastc);
    v = next;
    i += 2 * A;
  }
  while (i + A + 16 <= cc) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + A));
    const __m128i r = add(prefix(v), carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), r);
    carry = _mm_shuffle_epi8(r, bcastc);
    v = next;
    i += A;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), add(prefix(v), carry));
  return i + 16;
}

bool haveSSSE3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

/* Final bytes from the vector path for units of E bytes and `stride` units
 * per pixel, or `stride` units' worth when no vector path applies. */
template <int E>
tmsize_t accFast(uint8* p, tmsize_t cc, tmsize_t stride) {
  if (!haveSSSE3()) return stride * E;
  if constexpr (E == 1) {
    switch (stride) {
      case 1:
        return accVector<1, 1>(p, cc);
      case 2:
        return accVector<1, 2>(p, cc);
      case 3:
        return accVector<1, 3>(p, cc);
      case 4:
        return accVector<1, 4>(p, cc);
      case 5:
        return accVector<1, 5>(p, cc);
      case 6:
        return accVector<1, 6>(p, cc);
      case 7:
        return accVector<1, 7>(p, cc);
      case 8:
        return accVector<1, 8>(p, cc);
    }
  } else if constexpr (E == 2) {
    switch (stride) {
      case 1:
        return accVector<2, 2>(p, cc);
      case 2:
        return accVector<2, 4>(p, cc);
      case 3:
        return accVector<2, 6>(p, cc);
      case 4:
        return accVector<2, 8>(p, cc);
    }
  } else {
    switch (stride) {
      case 1:
        return accVector<4, 4>(p, cc);
      case 2:
        return accVector<4, 8>(p, cc);
    }
  }
  return stride * E;
}
#endif

/* u[i] += u[i - stride] over the whole buffer, in increasing order. */
template <class T>
void accumulate(uint8* p, tmsize_t cc, tmsize_t stride) {
  const tmsize_t nunits = cc / static_cast<tmsize_t>(sizeof(T));
  if (nunits <= stride) return;
  tmsize_t done = stride * static_cast<tmsize_t>(sizeof(T));
#ifdef VARNEX_PREDICT_SIMD
  done = accFast<sizeof(T)>(p, cc, stride);
#endif
  accScalar<T>(p, nunits, stride, done / static_cast<tmsize_t>(sizeof(T)));
}

/*
 * u[i] -= u[i - stride] over the whole buffer, in decreasing order, so that every
 * difference is taken from original values. Blocks of 16 bytes are done from the end of
 * the row with vector subtractions of the row against itself `stride` units back: a block
 * and the bytes it is differenced with are all loaded before the block is stored, and
 * stores only ever reach bytes above those still to be loaded, so any stride works. The
 * first bytes that do not fill a block are done one unit at a time.
 */
template <class T>
void difference(uint8* p, tmsize_t cc, tmsize_t stride) {
  typedef T Vec __attribute__((vector_size(16)));
  const tmsize_t back = stride * static_cast<tmsize_t>(sizeof(T));
  tmsize_t end = cc / static_cast<tmsize_t>(sizeof(T)) * static_cast<tmsize_t>(sizeof(T));
  /* Two blocks per step while they fit (fewer loop instructions). */
  for (; end - 32 >= back; end -= 32) {
    Vec hi, hiPrev, lo, loPrev;
    memcpy(&hi, p + end - 16, 16);
    memcpy(&hiPrev, p + end - 16 - back, 16);
    memcpy(&lo, p + end - 32, 16);
    memcpy(&loPrev, p + end - 32 - back, 16);
    hi -= hiPrev;
    lo -= loPrev;
    memcpy(p + end - 16, &hi, 16);
    memcpy(p + end - 32, &lo, 16);
  }
  if (end - 16 >= back) {
    Vec v, prev;
    memcpy(&v, p + end - 16, 16);
    memcpy(&prev, p + end - 16 - back, 16);
    v -= prev;
    memcpy(p + end - 16, &v, 16);
    end -= 16;
  }
  for (tmsize_t i = end / static_cast<tmsize_t>(sizeof(T)) - 1; i >= stride; i--) {
    T v =
        static_cast<T>(loadUnit<T>(p + i * sizeof(T)) - loadUnit<T>(p + (i - stride) * sizeof(T)));
    storeUnit<T>(p + i * sizeof(T), v);
  }
}

/*
 * dst[i] = src[i] - src[i - stride] over cc bytes of T units, the first stride units copied:
 * the differencing of `difference` taken from a buffer that stays as it is into another,
 * so that the copy costs no pass of its own. In increasing order, 32 and then 16 bytes at
 * a time, the last units that do not fill a block one at a time.
 */
template <class T>
void differenceTo(uint8* dst, const uint8* src, tmsize_t cc, tmsize_t stride) {
  typedef T Vec __attribute__((vector_size(16)));
  const tmsize_t back = stride * static_cast<tmsize_t>(sizeof(T));
  const tmsize_t end = cc / static_cast<tmsize_t>(sizeof(T)) * static_cast<tmsize_t>(sizeof(T));
  if (end <= back) {
    memcpy(dst, src, static_cast<size_t>(end));
    return;
  }
  memcpy(dst, src, static_cast<size_t>(back));
  tmsize_t i = back;
  for (; i + 32 <= end; i += 32) {
    Vec lo, loPrev, hi, hiPrev;
    memcpy(&lo, src + i, 16);
    memcpy(&loPrev, src + i - back, 16);
    memcpy(&hi, src + i + 16, 16);
    memcpy(&hiPrev, src + i + 16 - back, 16);
    lo -= loPrev;
    hi -= hiPrev;
    memcpy(dst + i, &lo, 16);
    memcpy(dst + i + 16, &hi, 16);
  }
  if (i + 16 <= end) {
    Vec v, prev;
    memcpy(&v, src + i, 16);
    memcpy(&prev, src + i - back, 16);
    v -= prev;
    memcpy(dst + i, &v, 16);
    i += 16;
  }
  for (; i < end; i += static_cast<tmsize_t>(sizeof(T)))
    storeUnit<T>(dst + i, static_cast<T>(loadUnit<T>(src + i) - loadUnit<T>(src + i - back)));
}

}  // namespace

/* ---- Row routines ---- */

namespace {

/* The file's byte order into the host's, or back, for units of T (the fast swappers). */
template <class T>
void swabUnits(uint8* p, tmsize_t cc) {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4, "16- and 32-bit units only");
  if constexpr (sizeof(T) == 2)
    TIFFSwabArrayOfShort(reinterpret_cast<uint16*>(p), cc / 2);
  else
    TIFFSwabArrayOfLong(reinterpret_cast<uint32*>(p), cc / 4);
}

/* The names of the horizontal routines by unit width, which are the modules of their
 * messages, and the texts they report for a buffer that does not hold whole pixels. */
struct HorText {
  const char* acc;
  const char* accCount;
  const char* diff;
  const char* diffCount;
};
constexpr HorText horTexts[] = {
    {"horAcc8", "(cc%stride)!=0", "horDiff8", "(cc%stride)!=0"},
    {"horAcc16", "cc%(2*stride))!=0", "horDiff16", "(cc%(2*stride))!=0"},
    {"horAcc32", "cc%(4*stride))!=0", "horDiff32", "(cc%(4*stride))!=0"},
};
template <class T>
constexpr const HorText& horText() {
  return horTexts[sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2];
}

/* Horizontal accumulation of a row of T units; kSwab first brings a byte-swapped file's
 * units into host order. */
template <class T, bool kSwab>
int horAcc(TIFF* tif, uint8* cp0, tmsize_t cc) {
  if constexpr (kSwab) swabUnits<T>(cp0, cc);
  const tmsize_t stride = PredictorState(tif)->stride;
  if ((cc % (static_cast<tmsize_t>(sizeof(T)) * stride)) != 0) {
    TIFFErrorExt(tif->tif_clientdata, horText<T>().acc, "%s", horText<T>().accCount);
    return 0;
  }
  accumulate<T>(cp0, cc, stride);
  return 1;
}

/* Horizontal differencing of a row of T units; kSwab then puts the differences into the
 * byte order of a byte-swapped file. */
template <class T, bool kSwab>
int horDiff(TIFF* tif, uint8* cp0, tmsize_t cc) {
  const tmsize_t stride = PredictorState(tif)->stride;
  if ((cc % (static_cast<tmsize_t>(sizeof(T)) * stride)) != 0) {
    TIFFErrorExt(tif->tif_clientdata, horText<T>().diff, "%s", horText<T>().diffCount);
    return 0;
  }
  difference<T>(cp0, cc, stride);
  if constexpr (kSwab) swabUnits<T>(cp0, cc);
  return 1;
}

/* horDiff from the caller's row src into the working copy dst, which is left as horDiff
 * leaves a row. */
template <class T, bool kSwab>
int horDiffTo(TIFF* tif, uint8* dst, const uint8* src, tmsize_t cc) {
  const tmsize_t stride = PredictorState(tif)->stride;
  if ((cc % (static_cast<tmsize_t>(sizeof(T)) * stride)) != 0) {
    TIFFErrorExt(tif->tif_clientdata, horText<T>().diff, "%s", horText<T>().diffCount);
    return 0;
  }
  differenceTo<T>(dst, src, cc, stride);
  if constexpr (kSwab) swabUnits<T>(dst, cc);
  return 1;
}

constexpr TIFFEncodeDecodeMethod horAcc8 = horAcc<uint8, false>;
constexpr TIFFEncodeDecodeMethod horAcc16 = horAcc<uint16, false>;
constexpr TIFFEncodeDecodeMethod horAcc32 = horAcc<uint32, false>;
constexpr TIFFEncodeDecodeMethod swabHorAcc16 = horAcc<uint16, true>;
constexpr TIFFEncodeDecodeMethod swabHorAcc32 = horAcc<uint32, true>;
constexpr TIFFEncodeDecodeMethod horDiff8 = horDiff<uint8, false>;
constexpr TIFFEncodeDecodeMethod horDiff16 = horDiff<uint16, false>;
constexpr TIFFEncodeDecodeMethod horDiff32 = horDiff<uint32, false>;
constexpr TIFFEncodeDecodeMethod swabHorDiff16 = horDiff<uint16, true>;
constexpr TIFFEncodeDecodeMethod swabHorDiff32 = horDiff<uint32, true>;

/* Reassemble native little-endian samples of b bytes from the b byte planes
 * in src (plane 0 holds the most significant bytes). */
void fromPlanes(uint8* dst, const uint8* src, tmsize_t wc, uint32 b) {
  tmsize_t j = 0;
#ifdef VARNEX_PREDICT_SIMD
  if (b == 4) {
    const uint8 *p0 = src, *p1 = src + wc, *p2 = src + 2 * wc, *p3 = src + 3 * wc;
    for (; j + 16 <= wc; j += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p3 + j));
      const __m128i bb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + j));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + j));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + j));
      const __m128i lo01 = _mm_unpacklo_epi8(a, bb), hi01 = _mm_unpackhi_epi8(a, bb);
      const __m128i lo23 = _mm_unpacklo_epi8(c, d), hi23 = _mm_unpackhi_epi8(c, d);
      __m128i* out = reinterpret_cast<__m128i*>(dst + 4 * j);
      _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(lo01, lo23));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo01, lo23));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi01, hi23));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi01, hi23));
    }
  }
#endif
  for (; j < wc; j++)
    for (uint32 k = 0; k < b; k++) dst[b * j + k] = src[(b - k - 1) * wc + j];
}

#ifdef VARNEX_PREDICT_SIMD
/* toPlanes for 4-byte samples, 16 at a time: one byte shuffle per vector gathers the bytes
 * of equal significance of its four samples, a 4 x 4 transposition of 32-bit groups makes
 * one vector per plane. Returns the number of samples done. */
__attribute__((target("ssse3"))) tmsize_t toPlanes4(uint8* dst, const uint8* src, tmsize_t wc) {
  const __m128i gather = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  uint8 *p0 = dst, *p1 = dst + wc, *p2 = dst + 2 * wc, *p3 = dst + 3 * wc;
  tmsize_t j = 0;
  for (; j + 16 <= wc; j += 16) {
    const __m128i* in = reinterpret_cast<const __m128i*>(src + 4 * j);
    const __m128i v0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), gather);
    const __m128i v1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), gather);
    const __m128i v2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), gather);
    const __m128i v3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), gather);
    const __m128i lo01 = _mm_unpacklo_epi32(v0, v1), lo23 = _mm_unpacklo_epi32(v2, v3);
    const __m128i hi01 = _mm_unpackhi_epi32(v0, v1), hi23 = _mm_unpackhi_epi32(v2, v3);
    /* Byte k (k = 0 least significant) of every sample goes to plane 3 - k. */
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p3 + j), _mm_unpacklo_epi64(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p2 + j), _mm_unpackhi_epi64(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p1 + j), _mm_unpacklo_epi64(hi01, hi23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p0 + j), _mm_unpackhi_epi64(hi01, hi23));
  }
  return j;
}
#endif

/* Split native little-endian samples of b bytes into b byte planes, most significant
 * first: the inverse of fromPlanes. */
void toPlanes(uint8* dst, const uint8* src, tmsize_t wc, uint32 b) {
  tmsize_t j = 0;
#ifdef VARNEX_PREDICT_SIMD
  if (b == 4 && haveSSSE3()) j = toPlanes4(dst, src, wc);
#endif
  for (; j < wc; j++)
    for (uint32 k = 0; k < b; k++) dst[(b - k - 1) * wc + j] = src[b * j + k];
}

/* Makes the state's scratch row (owned by the state, freed by TIFFPredictorCleanup) hold
 * at least n bytes; reports a failure under `module`. */
int reserveScratch(TIFF* tif, TIFFPredictorState* sp, tmsize_t n, const char* module) {
  if (sp->scratchsize >= n) return 1;
  _TIFFfree(sp->scratch);
  sp->scratchsize = 0;
  sp->scratch = static_cast<uint8*>(_TIFFmalloc(n));
  if (sp->scratch == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, module, "Out of memory allocating %ld byte row buffer",
                 static_cast<long>(n));
    return 0;
  }
  sp->scratchsize = n;
  return 1;
}

}  // namespace

namespace {

/* The floating-point routines reorder the bytes of a row through the scratch row that the
 * set-up allocated for rows of rowsize bytes; a longer buffer grows it. Checks that the cc
 * bytes are whole pixels (else reports `count` under `module`) and that the scratch row
 * holds them; returns the bytes per sample, or 0 after a report. */
uint32 fpRow(TIFF* tif, tmsize_t cc, const char* module, const char* count) {
  TIFFPredictorState* sp = PredictorState(tif);
  const uint32 bps = tif->tif_dir.td_bitspersample / 8;
  if (cc % (static_cast<tmsize_t>(bps) * sp->stride) != 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "%s", count);
    return 0;
  }
  return reserveScratch(tif, sp, cc, module) ? bps : 0;
}

}  // namespace

static int fpAcc(TIFF* tif, uint8* cp0, tmsize_t cc) {
  const uint32 bps = fpRow(tif, cc, "fpAcc", "cc%(bps*stride))!=0");
  if (bps == 0) return 0;
  TIFFPredictorState* sp = PredictorState(tif);
  accumulate<uint8>(cp0, cc, sp->stride);
  _TIFFmemcpy(sp->scratch, cp0, cc);
  fromPlanes(cp0, sp->scratch, cc / bps, bps);
  return 1;
}

static int fpDiff(TIFF* tif, uint8* cp0, tmsize_t cc) {
  const uint32 bps = fpRow(tif, cc, "fpDiff", "(cc%(bps*stride))!=0");
  if (bps == 0) return 0;
  TIFFPredictorState* sp = PredictorState(tif);
  _TIFFmemcpy(sp->scratch, cp0, cc);
  toPlanes(cp0, sp->scratch, cc / bps, bps);
  difference<uint8>(cp0, cc, sp->stride);
  return 1;
}

/* fpDiff from the caller's row src into the working copy dst: the byte planes are made
 * straight into dst, with no pass through the scratch row. */
static int fpDiffTo(TIFF* tif, uint8* dst, const uint8* src, tmsize_t cc) {
  TIFFPredictorState* sp = PredictorState(tif);
  const uint32 bps = tif->tif_dir.td_bitspersample / 8;
  if (cc % (static_cast<tmsize_t>(bps) * sp->stride) != 0) {
    TIFFErrorExt(tif->tif_clientdata, "fpDiff", "%s", "(cc%(bps*stride))!=0");
    return 0;
  }
  toPlanes(dst, src, cc / bps, bps);
  difference<uint8>(dst, cc, sp->stride);
  return 1;
}

namespace {

/* A differencing routine that reads the caller's row and writes the working copy. */
typedef int (*CopyDiffMethod)(TIFF* tif, uint8* dst, const uint8* src, tmsize_t cc);

/* The routine that does what `f` does to a row, taken from one buffer into another. */
CopyDiffMethod copyDiffFor(TIFFEncodeDecodeMethod f) {
  struct Pair {
    TIFFEncodeDecodeMethod inPlace;
    CopyDiffMethod copying;
  };
  static const Pair pairs[] = {
      {horDiff8, horDiffTo<uint8, false>},      {horDiff16, horDiffTo<uint16, false>},
      {horDiff32, horDiffTo<uint32, false>},    {swabHorDiff16, horDiffTo<uint16, true>},
      {swabHorDiff32, horDiffTo<uint32, true>}, {fpDiff, fpDiffTo},
  };
  for (const Pair& pr : pairs)
    if (pr.inPlace == f) return pr.copying;
  return nullptr;
}

}  // namespace

/* ---- Codec method wrappers ---- */

static int PredictorDecodeRow(TIFF* tif, uint8* op0, tmsize_t occ0, uint16 s) {
  TIFFPredictorState* sp = PredictorState(tif);
  assert(sp != nullptr && sp->decoderow != nullptr && sp->decodepfunc != nullptr);
  if ((*sp->decoderow)(tif, op0, occ0, s)) return (*sp->decodepfunc)(tif, op0, occ0);
  return 0;
}

/* Strips and tiles: undo the prediction row by row. */
static int PredictorDecodeTile(TIFF* tif, uint8* op0, tmsize_t occ0, uint16 s) {
  TIFFPredictorState* sp = PredictorState(tif);
  assert(sp != nullptr && sp->decodetile != nullptr);
  if (!(*sp->decodetile)(tif, op0, occ0, s)) return 0;
  const tmsize_t rowsize = sp->rowsize;
  assert(rowsize > 0);
  if ((occ0 % rowsize) != 0) {
    TIFFErrorExt(tif->tif_clientdata, "PredictorDecodeTile", "%s", "occ0%rowsize != 0");
    return 0;
  }
  assert(sp->decodepfunc != nullptr);
  while (occ0 > 0) {
    if (!(*sp->decodepfunc)(tif, op0, rowsize)) return 0;
    occ0 -= rowsize;
    op0 += rowsize;
  }
  return 1;
}

/* Scanlines are differenced in the caller's buffer. */
static int PredictorEncodeRow(TIFF* tif, uint8* bp, tmsize_t cc, uint16 s) {
  TIFFPredictorState* sp = PredictorState(tif);
  assert(sp != nullptr && sp->encodepfunc != nullptr && sp->encoderow != nullptr);
  if (!(*sp->encodepfunc)(tif, bp, cc)) return 0;
  return (*sp->encoderow)(tif, bp, cc, s);
}

/* Strips and tiles are differenced in a working copy, leaving the caller's
 * buffer as it was. */
static int PredictorEncodeTile(TIFF* tif, uint8* bp0, tmsize_t cc0, uint16 s) {
  static const char module[] = "PredictorEncodeTile";
  TIFFPredictorState* sp = PredictorState(tif);
  assert(sp != nullptr && sp->encodepfunc != nullptr && sp->encodetile != nullptr);
  Owned<uint8> copy(cc0 > 0 ? static_cast<uint8*>(_TIFFmalloc(cc0)) : nullptr);
  if (!copy) {
    TIFFErrorExt(tif->tif_clientdata, module, "Out of memory allocating %ld byte temp buffer.",
                 static_cast<long>(cc0));
    return 0;
  }
  const tmsize_t rowsize = sp->rowsize;
  assert(rowsize > 0);
  if ((cc0 % rowsize) != 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "%s", "(cc0%rowsize)!=0");
    return 0;
  }
  /* The known routines difference each row straight from the caller's buffer into the copy;
   * any other is run on a plain copy. */
  if (const CopyDiffMethod copyDiff = copyDiffFor(sp->encodepfunc)) {
    for (tmsize_t off = 0; off < cc0; off += rowsize)
      if (!(*copyDiff)(tif, copy.get() + off, bp0 + off, rowsize)) return 0;
  } else {
    _TIFFmemcpy(copy.get(), bp0, cc0);
    for (tmsize_t off = 0; off < cc0; off += rowsize)
      if (!(*sp->encodepfunc)(tif, copy.get() + off, rowsize)) return 0;
  }
  return (*sp->encodetile)(tif, copy.get(), cc0, s);
}

/* ---- Set-up ---- */

static int PredictorSetup(TIFF* tif) {
  static const char module[] = "PredictorSetup";
  TIFFPredictorState* sp = PredictorState(tif);
  TIFFDirectory* td = &tif->tif_dir;
  switch (sp->predictor) {
    case PREDICTOR_NONE:
      return 1;
    case PREDICTOR_HORIZONTAL:
      if (td->td_bitspersample != 8 && td->td_bitspersample != 16 && td->td_bitspersample != 32) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Horizontal differencing \"Predictor\" not supported with %d-bit samples",
                     td->td_bitspersample);
        return 0;
      }
      break;
    case PREDICTOR_FLOATINGPOINT:
      if (td->td_sampleformat != SAMPLEFORMAT_IEEEFP) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Floating point \"Predictor\" not supported with %d data format",
                     td->td_sampleformat);
        return 0;
      }
      if (td->td_bitspersample != 16 && td->td_bitspersample != 24 && td->td_bitspersample != 32 &&
          td->td_bitspersample != 64) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Floating point \"Predictor\" not supported with %d-bit samples",
                     td->td_bitspersample);
        return 0;
      }
      break;
    default:
      TIFFErrorExt(tif->tif_clientdata, module, "\"Predictor\" value %d not supported",
                   sp->predictor);
      return 0;
  }
  sp->stride = (td->td_planarconfig == PLANARCONFIG_CONTIG ? td->td_samplesperpixel : 1);
  sp->rowsize = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  if (sp->rowsize == 0) return 0;
  /* The floating-point routines reorder each row through a scratch row, made once here. */
  if (sp->predictor == PREDICTOR_FLOATINGPOINT) return reserveScratch(tif, sp, sp->rowsize, module);
  return 1;
}

static int PredictorSetupDecode(TIFF* tif) {
  TIFFPredictorState* sp = PredictorState(tif);
  TIFFDirectory* td = &tif->tif_dir;
  if (!(*sp->setupdecode)(tif) || !PredictorSetup(tif)) return 0;
  if (sp->predictor == PREDICTOR_HORIZONTAL) {
    switch (td->td_bitspersample) {
      case 8:
        sp->decodepfunc = horAcc8;
        break;
      case 16:
        sp->decodepfunc = horAcc16;
        break;
      case 32:
        sp->decodepfunc = horAcc32;
        break;
    }
  } else if (sp->predictor == PREDICTOR_FLOATINGPOINT) {
    sp->decodepfunc = fpAcc;
  } else {
    return 1;
  }
  if (tif->tif_decoderow != PredictorDecodeRow) {
    sp->decoderow = tif->tif_decoderow;
    tif->tif_decoderow = PredictorDecodeRow;
    sp->decodestrip = tif->tif_decodestrip;
    tif->tif_decodestrip = PredictorDecodeTile;
    sp->decodetile = tif->tif_decodetile;
    tif->tif_decodetile = PredictorDecodeTile;
  }
  /* The accumulators work on native-order values, so they swap the file's
   * bytes themselves and the post-decode swap is switched off. */
  if (tif->tif_flags & TIFF_BYTESWAPPED) {
    if (sp->decodepfunc == horAcc16) {
      sp->decodepfunc = swabHorAcc16;
      tif->tif_postdecode = _TIFFNoPostDecode;
    } else if (sp->decodepfunc == horAcc32) {
      sp->decodepfunc = swabHorAcc32;
      tif->tif_postdecode = _TIFFNoPostDecode;
    } else if (sp->decodepfunc == fpAcc) {
      tif->tif_postdecode = _TIFFNoPostDecode;
    }
  }
  return 1;
}

static int PredictorSetupEncode(TIFF* tif) {
  TIFFPredictorState* sp = PredictorState(tif);
  TIFFDirectory* td = &tif->tif_dir;
  if (!(*sp->setupencode)(tif) || !PredictorSetup(tif)) return 0;
  /* Differencing works on whole pixels of `stride` samples. A row of subsampled YCbCr data
   * units holds whole pixels only for some subsamplings and widths; for the others every row
   * would fail, so the combination is refused here, once, when the encoder is set up. */
  const tmsize_t unit = sp->stride * static_cast<tmsize_t>((td->td_bitspersample + 7) / 8);
  if (sp->predictor != PREDICTOR_NONE && unit > 0 && sp->rowsize % unit != 0) {
    TIFFErrorExt(tif->tif_clientdata, "PredictorSetupEncode",
                 "\"Predictor\" %d not supported with YCbCrSubsampling %d,%d at a width of %u "
                 "(rows of %lld bytes are no whole pixels)",
                 sp->predictor, td->td_ycbcrsubsampling[0], td->td_ycbcrsubsampling[1],
                 isTiled(tif) ? td->td_tilewidth : td->td_imagewidth,
                 static_cast<long long>(sp->rowsize));
    return 0;
  }
  if (sp->predictor == PREDICTOR_HORIZONTAL) {
    switch (td->td_bitspersample) {
      case 8:
        sp->encodepfunc = horDiff8;
        break;
      case 16:
        sp->encodepfunc = horDiff16;
        break;
      case 32:
        sp->encodepfunc = horDiff32;
        break;
    }
  } else if (sp->predictor == PREDICTOR_FLOATINGPOINT) {
    sp->encodepfunc = fpDiff;
  } else {
    return 1;
  }
  if (tif->tif_encoderow != PredictorEncodeRow) {
    sp->encoderow = tif->tif_encoderow;
    tif->tif_encoderow = PredictorEncodeRow;
    sp->encodestrip = tif->tif_encodestrip;
    tif->tif_encodestrip = PredictorEncodeTile;
    sp->encodetile = tif->tif_encodetile;
    tif->tif_encodetile = PredictorEncodeTile;
  }
  /* Differencing needs native-order values; the swapped routines put the
   * differences into file order themselves. */
  if (tif->tif_flags & TIFF_BYTESWAPPED) {
    if (sp->encodepfunc == horDiff16) {
      sp->encodepfunc = swabHorDiff16;
      tif->tif_postdecode = _TIFFNoPostDecode;
    } else if (sp->encodepfunc == horDiff32) {
      sp->encodepfunc = swabHorDiff32;
      tif->tif_postdecode = _TIFFNoPostDecode;
    } else if (sp->encodepfunc == fpDiff) {
      tif->tif_postdecode = _TIFFNoPostDecode;
    }
  }
  return 1;
}

/* ---- Tag methods ---- */

static int PredictorVSetField(TIFF* tif, uint32 tag, va_list ap) {
  TIFFPredictorState* sp = PredictorState(tif);
  assert(sp != nullptr && sp->vsetparent != nullptr);
  if (tag != TIFFTAG_PREDICTOR) return (*sp->vsetparent)(tif, tag, ap);
  sp->predictor = static_cast<uint16>(va_arg(ap, int));
  TIFFSetFieldBit(tif, FIELDBIT_PREDICTOR);
  tif->tif_flags |= TIFF_DIRECTORYDIRTY;
  return 1;
}

static int PredictorVGetField(TIFF* tif, uint32 tag, va_list ap) {
  TIFFPredictorState* sp = PredictorState(tif);
  assert(sp != nullptr && sp->vgetparent != nullptr);
  if (tag != TIFFTAG_PREDICTOR) return (*sp->vgetparent)(tif, tag, ap);
  *va_arg(ap, uint16*) = static_cast<uint16>(sp->predictor);
  return 1;
}

static void PredictorPrintDir(TIFF* tif, FILE* fd, long flags) {
  TIFFPredictorState* sp = PredictorState(tif);
  if (TIFFFieldSet(tif, FIELDBIT_PREDICTOR)) {
    fprintf(fd, "  Predictor: ");
    switch (sp->predictor) {
      case 1:
        fprintf(fd, "none ");
        break;
      case 2:
        fprintf(fd, "horizontal differencing ");
        break;
      case 3:
        fprintf(fd, "floating point predictor ");
        break;
    }
    fprintf(fd, "%d (0x%x)\n", sp->predictor, static_cast<unsigned>(sp->predictor));
  }
  if (sp->printdir) (*sp->printdir)(tif, fd, flags);
}

/* ---- Stacking ---- */

int TIFFPredictorInit(TIFF* tif) {
  TIFFPredictorState* sp = PredictorState(tif);
  assert(sp != nullptr);
  if (!_TIFFMergeFields(tif, predictFields, sizeof(predictFields) / sizeof(predictFields[0]))) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFPredictorInit",
                 "Merging Predictor codec-specific tags failed");
    return 0;
  }
  sp->vgetparent = tif->tif_tagmethods.vgetfield;
  tif->tif_tagmethods.vgetfield = PredictorVGetField;
  sp->vsetparent = tif->tif_tagmethods.vsetfield;
  tif->tif_tagmethods.vsetfield = PredictorVSetField;
  sp->printdir = tif->tif_tagmethods.printdir;
  tif->tif_tagmethods.printdir = PredictorPrintDir;
  sp->setupdecode = tif->tif_setupdecode;
  tif->tif_setupdecode = PredictorSetupDecode;
  sp->setupencode = tif->tif_setupencode;
  tif->tif_setupencode = PredictorSetupEncode;
  sp->predictor = 1;
  sp->encodepfunc = nullptr;
  sp->decodepfunc = nullptr;
  sp->scratch = nullptr;
  sp->scratchsize = 0;
  return 1;
}

int TIFFPredictorCleanup(TIFF* tif) {
  TIFFPredictorState* sp = PredictorState(tif);
  assert(sp != nullptr);
  _TIFFfree(sp->scratch);
  sp->scratch = nullptr;
  sp->scratchsize = 0;
  /* After a failed TIFFPredictorInit (the codec zeroes its state) nothing
   * was replaced, and nothing is put back. */
  if (sp->vsetparent == nullptr) return 1;
  tif->tif_tagmethods.vgetfield = sp->vgetparent;
  tif->tif_tagmethods.vsetfield = sp->vsetparent;
  tif->tif_tagmethods.printdir = sp->printdir;
  tif->tif_setupdecode = sp->setupdecode;
  tif->tif_setupencode = sp->setupencode;
  return 1;
}
