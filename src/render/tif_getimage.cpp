/* RGBA rendering: the test of whether an image can be rendered, the set-up of the
 * rendering state (lookup tables, traversal and pixel conversion routines), the pixel
 * conversion routines, the strip and tile traversals and the convenience readers.
 *
 * Raster pixels are packed R | G << 8 | B << 16 | A << 24. */
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VARNEX_HAVE_SSSE3_PATH 1
#endif

#include "tiffiop.h"

static const char photoTag[] = "PhotometricInterpretation";

static inline uint32 packRGB(uint32 r, uint32 g, uint32 b) {
  return r | (g << 8) | (b << 16) | 0xFF000000U;
}
static inline uint32 packRGBA(uint32 r, uint32 g, uint32 b, uint32 a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

static void setMessage(char emsg[1024], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void setMessage(char emsg[1024], const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(emsg, 1024, fmt, ap);
  va_end(ap);
}

static bool isCCITTCompression(uint16 compress) {
  return compress == COMPRESSION_CCITTFAX3 || compress == COMPRESSION_CCITTFAX4 ||
         compress == COMPRESSION_CCITTRLE || compress == COMPRESSION_CCITTRLEW;
}

/* ---- Can the image be rendered? ---- */

static int acceptsDepth(uint16 bps, char emsg[1024]) {
  switch (bps) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
      return 1;
    default:
      setMessage(emsg, "Sorry, can not handle images with %d-bit samples", bps);
      return 0;
  }
}

/* PhotometricInterpretation, or without the tag the interpretation implied by the
 * number of colour channels: `grey` for one, RGB for three. */
static int getPhotometric(TIFF* tif, int colorchannels, uint16 grey, uint16* photometric,
                          char emsg[1024]) {
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, photometric)) return 1;
  switch (colorchannels) {
    case 1:
      *photometric = grey;
      return 1;
    case 3:
      *photometric = PHOTOMETRIC_RGB;
      return 1;
    default:
      setMessage(emsg, "Missing needed %s tag", photoTag);
      return 0;
  }
}

/* The refusals by photometric interpretation that TIFFRGBAImageOK and
 * TIFFRGBAImageBegin share; 1 when the combination can be rendered. */
static int acceptsPhotometric(TIFF* tif, uint16 photometric, int colorchannels, uint16 planarconfig,
                              uint16 spp, uint16 bps, uint16 compress, char emsg[1024]) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
      if (planarconfig == PLANARCONFIG_CONTIG && spp != 1 && bps < 8) {
        setMessage(emsg,
                   "Sorry, can not handle contiguous data with %s=%d, and %s=%d and Bits/Sample=%d",
                   photoTag, photometric, "Samples/pixel", spp, bps);
        return 0;
      }
      return 1;
    case PHOTOMETRIC_YCBCR:
      return 1;
    case PHOTOMETRIC_RGB:
      if (colorchannels < 3) {
        setMessage(emsg, "Sorry, can not handle RGB image with %s=%d", "Color channels",
                   colorchannels);
        return 0;
      }
      return 1;
    case PHOTOMETRIC_SEPARATED: {
      uint16 inkset;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
      if (inkset != INKSET_CMYK) {
        setMessage(emsg, "Sorry, can not handle separated image with %s=%d", "InkSet", inkset);
        return 0;
      }
      if (spp < 4) {
        setMessage(emsg, "Sorry, can not handle separated image with %s=%d", "Samples/pixel", spp);
        return 0;
      }
      return 1;
    }
    case PHOTOMETRIC_LOGL:
      if (compress != COMPRESSION_VEXALOG) {
        setMessage(emsg, "Sorry, LogL data must have %s=%d", "Compression", COMPRESSION_VEXALOG);
        return 0;
      }
      return 1;
    case PHOTOMETRIC_LOGLUV:
      if (compress != COMPRESSION_VEXALOG && compress != COMPRESSION_VEXALOG24) {
        setMessage(emsg, "Sorry, LogLuv data must have %s=%d or %d", "Compression",
                   COMPRESSION_VEXALOG, COMPRESSION_VEXALOG24);
        return 0;
      }
      if (planarconfig != PLANARCONFIG_CONTIG) {
        setMessage(emsg, "Sorry, can not handle LogLuv images with %s=%d", "Planarconfiguration",
                   planarconfig);
        return 0;
      }
      if (spp != 3 || colorchannels != 3) {
        setMessage(emsg, "Sorry, can not handle image with %s=%d, %s=%d", "Samples/pixel", spp,
                   "colorchannels", colorchannels);
        return 0;
      }
      return 1;
    case PHOTOMETRIC_CIELAB:
      if (spp != 3 || colorchannels != 3 || bps != 8) {
        setMessage(emsg, "Sorry, can not handle image with %s=%d, %s=%d and %s=%d", "Samples/pixel",
                   spp, "colorchannels", colorchannels, "Bits/sample", bps);
        return 0;
      }
      return 1;
    default:
      setMessage(emsg, "Sorry, can not handle image with %s=%d", photoTag, photometric);
      return 0;
  }
}

int TIFFRGBAImageOK(TIFF* tif, char emsg[1024]) {
  TIFFDirectory* td = &tif->tif_dir;
  if (!tif->tif_decodestatus) {
    setMessage(emsg, "Sorry, requested compression method is not configured");
    return 0;
  }
  if (!acceptsDepth(td->td_bitspersample, emsg)) return 0;
  if (td->td_sampleformat == SAMPLEFORMAT_IEEEFP) {
    setMessage(emsg, "Sorry, can not handle images with IEEE floating-point samples");
    return 0;
  }
  const int colorchannels = td->td_samplesperpixel - td->td_extrasamples;
  uint16 photometric;
  if (!getPhotometric(tif, colorchannels, PHOTOMETRIC_MINISBLACK, &photometric, emsg)) return 0;
  return acceptsPhotometric(tif, photometric, colorchannels, td->td_planarconfig,
                            td->td_samplesperpixel, td->td_bitspersample, td->td_compression, emsg);
}

/* ---- Lookup tables ---- */

/* Grey and palette tables: for each byte value, the packed pixels it encodes, most
 * significant bits first. One block holds the 256 pointers and the pixels. */
static uint32** makePixelTable(TIFF* tif, int bitspersample, const char* what) {
  const int perbyte = bitspersample < 8 ? 8 / bitspersample : 1;
  const tmsize_t bytes = 256 * static_cast<tmsize_t>(sizeof(uint32*)) +
                         256 * perbyte * static_cast<tmsize_t>(sizeof(uint32));
  uint32** table = static_cast<uint32**>(_TIFFmalloc(bytes));
  if (table == NULL) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", what);
    return NULL;
  }
  uint32* p = reinterpret_cast<uint32*>(table + 256);
  for (int i = 0; i < 256; i++) {
    table[i] = p;
    p += perbyte;
  }
  return table;
}

/* Sample of byte `i` at position `k` (0 = most significant) for the given depth. */
static inline int sampleOf(int i, int k, int bitspersample) {
  if (bitspersample >= 8) return i;
  const int shift = 8 - bitspersample * (k + 1);
  return (i >> shift) & ((1 << bitspersample) - 1);
}

static int makebwmap(TIFFRGBAImage* img) {
  const int bps = img->bitspersample;
  const int perbyte = bps < 8 ? 8 / bps : 1;
  img->BWmap = makePixelTable(img->tif, bps, "No space for B&W mapping table");
  if (img->BWmap == NULL) return 0;
  for (int i = 0; i < 256; i++) {
    for (int k = 0; k < perbyte; k++) {
      const uint32 v = img->Map[sampleOf(i, k, bps)];
      img->BWmap[i][k] = packRGB(v, v, v);
    }
  }
  return 1;
}

static int setupMap(TIFFRGBAImage* img) {
  const int32 range = img->bitspersample == 16 ? 255 : (1 << img->bitspersample) - 1;
  img->Map = static_cast<TIFFRGBValue*>(_TIFFmalloc((range + 1) * sizeof(TIFFRGBValue)));
  if (img->Map == NULL) {
    TIFFErrorExt(img->tif->tif_clientdata, TIFFFileName(img->tif),
                 "No space for photometric conversion table");
    return 0;
  }
  for (int32 x = 0; x <= range; x++) {
    const int32 v = img->photometric == PHOTOMETRIC_MINISWHITE ? range - x : x;
    img->Map[x] = static_cast<TIFFRGBValue>((v * 255) / range);
  }
  if (img->photometric == PHOTOMETRIC_MINISWHITE || img->photometric == PHOTOMETRIC_MINISBLACK) {
    /* Greyscale goes through BWmap alone. */
    const int ok = makebwmap(img);
    _TIFFfree(img->Map);
    img->Map = NULL;
    return ok;
  }
  return 1;
}

/* A colormap is taken as 16-bit when any entry is 256 or more; files written by old
 * software hold 8-bit values, which are used as they are. */
static int checkcmap(TIFFRGBAImage* img) {
  const tmsize_t n = static_cast<tmsize_t>(1) << img->bitspersample;
  for (tmsize_t i = 0; i < n; i++) {
    if (img->redcmap[i] >= 256 || img->greencmap[i] >= 256 || img->bluecmap[i] >= 256) return 16;
  }
  return 8;
}

static void cvtcmap(TIFFRGBAImage* img) {
  const tmsize_t n = static_cast<tmsize_t>(1) << img->bitspersample;
  for (tmsize_t i = 0; i < n; i++) {
    img->redcmap[i] = static_cast<uint16>(img->redcmap[i] >> 8);
    img->greencmap[i] = static_cast<uint16>(img->greencmap[i] >> 8);
    img->bluecmap[i] = static_cast<uint16>(img->bluecmap[i] >> 8);
  }
}

static int makecmap(TIFFRGBAImage* img) {
  const int bps = img->bitspersample;
  const int perbyte = bps < 8 ? 8 / bps : 1;
  img->PALmap = makePixelTable(img->tif, bps, "No space for Palette mapping table");
  if (img->PALmap == NULL) return 0;
  for (int i = 0; i < 256; i++) {
    for (int k = 0; k < perbyte; k++) {
      const int c = sampleOf(i, k, bps);
      img->PALmap[i][k] =
          packRGB(img->redcmap[c] & 0xFF, img->greencmap[c] & 0xFF, img->bluecmap[c] & 0xFF);
    }
  }
  return 1;
}

static int buildMap(TIFFRGBAImage* img) {
  switch (img->photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_SEPARATED:
      if (img->bitspersample == 8) break;
      [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      return setupMap(img);
    case PHOTOMETRIC_PALETTE:
      if (checkcmap(img) == 16) {
        cvtcmap(img);
      } else {
        TIFFWarningExt(img->tif->tif_clientdata, TIFFFileName(img->tif), "Assuming 8-bit colormap");
      }
      /* Deeper palettes have no byte-indexed table and no conversion routine. */
      if (img->bitspersample <= 8 && !makecmap(img)) return 0;
      break;
    default:
      break;
  }
  return 1;
}

/* A 64 KiB table of the state, built at most once. */
static uint8* allocTable64K(TIFFRGBAImage* img, uint8** table, const char* module) {
  *table = static_cast<uint8*>(_TIFFmalloc(65536));
  if (*table == NULL) TIFFErrorExt(img->tif->tif_clientdata, module, "Out of memory");
  return *table;
}

/* Premultiplication: entry alpha * 256 + value is value * alpha / 255, rounded. */
static int BuildMapUaToAa(TIFFRGBAImage* img) {
  if (img->UaToAa != NULL) return 1;
  uint8* m = allocTable64K(img, &img->UaToAa, "BuildMapUaToAa");
  if (m == NULL) return 0;
  for (int a = 0; a < 256; a++)
    for (int v = 0; v < 256; v++) *m++ = static_cast<uint8>((v * a + 127) / 255);
  return 1;
}

static int BuildMapBitdepth16To8(TIFFRGBAImage* img) {
  if (img->Bitdepth16To8 != NULL) return 1;
  uint8* m = allocTable64K(img, &img->Bitdepth16To8, "BuildMapBitdepth16To8");
  if (m == NULL) return 0;
  for (uint32 n = 0; n < 65536; n++) m[n] = static_cast<uint8>((n + 128) / 257);
  return 1;
}

static int initYCbCrConversion(TIFFRGBAImage* img) {
  static const char module[] = "initYCbCrConversion";
  TIFF* tif = img->tif;
  if (img->ycbcr == NULL) {
    /* The record and its tables in one block (see TIFFYCbCrToRGBInit). */
    const tmsize_t head = (sizeof(TIFFYCbCrToRGB) + 7) & ~static_cast<tmsize_t>(7);
    img->ycbcr = static_cast<TIFFYCbCrToRGB*>(_TIFFmalloc(head + 4 * 256 + 5 * 256 * 4));
    if (img->ycbcr == NULL) {
      TIFFErrorExt(tif->tif_clientdata, module, "No space for YCbCr->RGB conversion state");
      return 0;
    }
  }
  float* luma;
  float* refBlackWhite;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
  if (!TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &refBlackWhite)) return 0;
  if (isnan(luma[0]) || isnan(luma[1]) || luma[1] == 0.0F || isnan(luma[2])) {
    TIFFErrorExt(tif->tif_clientdata, module, "Invalid values for YCbCrCoefficients tag");
    return 0;
  }
  for (int i = 0; i < 6; i++) {
    if (!(refBlackWhite[i] > -2147483520.0F && refBlackWhite[i] < 2147483648.0F)) {
      TIFFErrorExt(tif->tif_clientdata, module, "Invalid values for ReferenceBlackWhite tag");
      return 0;
    }
  }
  TIFFYCbCrToRGBInit(img->ycbcr, luma, refBlackWhite);
  return 1;
}

/* sRGB primaries, D65-adapted matrix, gamma 2.4. */
static const TIFFDisplay display_sRGB = {
    {{3.2410F, -1.5374F, -0.4986F}, {-0.9692F, 1.8760F, 0.0416F}, {0.0556F, -0.2040F, 1.0570F}},
    100.0F,
    100.0F,
    100.0F,
    255,
    255,
    255,
    1.0F,
    1.0F,
    1.0F,
    2.4F,
    2.4F,
    2.4F};

static void putcontig8bitCIELab(TIFFRGBAImage*, uint32*, uint32, uint32, uint32, uint32, int32,
                                int32, unsigned char*);

static tileContigRoutine initCIELabConversion(TIFFRGBAImage* img) {
  static const char module[] = "initCIELabConversion";
  TIFF* tif = img->tif;
  float* whitePoint;
  TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &whitePoint);
  if (whitePoint[1] == 0.0F) {
    TIFFErrorExt(tif->tif_clientdata, module, "Invalid value for WhitePoint tag.");
    return NULL;
  }
  if (img->cielab == NULL) {
    img->cielab = static_cast<TIFFCIELabToRGB*>(_TIFFmalloc(sizeof(TIFFCIELabToRGB)));
    if (img->cielab == NULL) {
      TIFFErrorExt(tif->tif_clientdata, module, "No space for CIE L*a*b*->RGB conversion state.");
      return NULL;
    }
  }
  float refWhite[3];
  refWhite[1] = 100.0F;
  refWhite[0] = whitePoint[0] / whitePoint[1] * refWhite[1];
  refWhite[2] = (1.0F - whitePoint[0] - whitePoint[1]) / whitePoint[1] * refWhite[1];
  TIFFCIELabToRGBInit(img->cielab, &display_sRGB, refWhite);
  return putcontig8bitCIELab;
}

/* ---- Pixel conversion routines ----
 *
 * Each converts a w x h rectangle of source samples into packed pixels at cp; after each
 * row the raster pointer advances by toskew and the source by fromskew pixels (in the
 * routine's own units). The x and y positions are not needed. */

#define CONTIG_ARGS                                                                               \
  TIFFRGBAImage *img, uint32 *cp, uint32 /*x*/, uint32 /*y*/, uint32 w, uint32 h, int32 fromskew, \
      int32 toskew, unsigned char *pp
#define SEPARATE_ARGS                                                                             \
  TIFFRGBAImage *img, uint32 *cp, uint32 /*x*/, uint32 /*y*/, uint32 w, uint32 h, int32 fromskew, \
      int32 toskew, unsigned char *r, unsigned char *g, unsigned char *b, unsigned char *a

/* Packed samples below 8 bits: each source byte expands through the table MAP (PALmap
 * or BWmap) into PERBYTE ready pixels. */
template <int PERBYTE, uint32** TIFFRGBAImage::*MAP>
static void expandPacked(CONTIG_ARGS) {
  uint32** map = img->*MAP;
  fromskew /= PERBYTE;
  while (h-- > 0) {
    uint32 x = w;
    for (; x >= PERBYTE; x -= PERBYTE) {
      const uint32* px = map[*pp++];
      for (int k = 0; k < PERBYTE; k++) cp[k] = px[k];
      cp += PERBYTE;
    }
    if (x > 0) {
      const uint32* px = map[*pp++];
      for (uint32 k = 0; k < x; k++) cp[k] = px[k];
      cp += x;
    }
    cp += toskew;
    pp += fromskew;
  }
}

static const tileContigRoutine put1bitcmaptile = expandPacked<8, &TIFFRGBAImage::PALmap>;
static const tileContigRoutine put2bitcmaptile = expandPacked<4, &TIFFRGBAImage::PALmap>;
static const tileContigRoutine put4bitcmaptile = expandPacked<2, &TIFFRGBAImage::PALmap>;
static const tileContigRoutine put1bitbwtile = expandPacked<8, &TIFFRGBAImage::BWmap>;
static const tileContigRoutine put2bitbwtile = expandPacked<4, &TIFFRGBAImage::BWmap>;
static const tileContigRoutine put4bitbwtile = expandPacked<2, &TIFFRGBAImage::BWmap>;

/* One byte per pixel through a table of single pixels, `stride` bytes apart. At 8 bits
 * and more the table's pixels lie one after another (makePixelTable), so the first
 * pointer addresses all 256 of them. */
static inline void lookupBytes(uint32** map, uint32* cp, uint32 w, uint32 h, int32 fromskew,
                               int32 toskew, const unsigned char* pp, int stride) {
  const uint32* flat = map[0];
  fromskew *= stride;
  if (stride == 1) {
    while (h-- > 0) {
      for (uint32 x = 0; x < w; x++) cp[x] = flat[pp[x]];
      cp += static_cast<ptrdiff_t>(w) + toskew;
      pp += static_cast<ptrdiff_t>(w) + fromskew;
    }
    return;
  }
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      cp[x] = flat[*pp];
      pp += stride;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    pp += fromskew;
  }
}

static void put8bitcmaptile(CONTIG_ARGS) {
  lookupBytes(img->PALmap, cp, w, h, fromskew, toskew, pp, img->samplesperpixel);
}
static void putgreytile(CONTIG_ARGS) {
  lookupBytes(img->BWmap, cp, w, h, fromskew, toskew, pp, img->samplesperpixel);
}

/* The common frame of the whole-pixel routines: `pixel` turns the samples of one pixel
 * (Sample is uint8 or uint16) into a raster pixel; pixels are samplesperpixel samples
 * apart and fromskew counts whole pixels. */
template <typename Sample, typename Pixel>
static inline void convertPixels(TIFFRGBAImage* img, uint32* cp, uint32 w, uint32 h, int32 fromskew,
                                 int32 toskew, const unsigned char* pp, Pixel pixel) {
  const int spp = img->samplesperpixel;
  const Sample* sp = reinterpret_cast<const Sample*>(pp);
  const ptrdiff_t skip = static_cast<ptrdiff_t>(fromskew) * spp;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++, sp += spp) cp[x] = pixel(sp);
    cp += static_cast<ptrdiff_t>(w) + toskew;
    sp += skip;
  }
}

static void putagreytile(CONTIG_ARGS) {
  const uint32* grey = img->BWmap[0];
  convertPixels<uint8>(img, cp, w, h, fromskew, toskew, pp, [grey](const uint8* s) {
    return (grey[s[0]] & 0x00FFFFFFU) | (static_cast<uint32>(s[1]) << 24);
  });
}

static void put16bitbwtile(CONTIG_ARGS) {
  const uint32* grey = img->BWmap[0];
  convertPixels<uint16>(img, cp, w, h, fromskew, toskew, pp,
                        [grey](const uint16* s) { return grey[s[0] >> 8]; });
}

/* An unaligned little-endian load, compiled to one instruction. */
static inline uint32 load32(const unsigned char* p) {
  uint32 v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}

#ifdef VARNEX_HAVE_SSSE3_PATH
/* Packed 3-byte pixels to 4-byte ones, four at a time with one byte shuffle. Each step
 * loads 16 bytes and uses 12, so it stops while at least two more pixels remain in the
 * row. Returns the number of pixels converted. */
__attribute__((target("ssse3"))) static uint32 expandRGB8Ssse3(uint32* cp, const unsigned char* pp,
                                                               uint32 w) {
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000U));
  uint32 x = 0;
  for (; x + 6 <= w; x += 4, pp += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cp + x),
                     _mm_or_si128(_mm_shuffle_epi8(v, shuffle), opaque));
  }
  return x;
}
/* The same with AVX2: eight pixels per step from two 16-byte loads, 12 bytes apart, into
 * the two lanes. The second load ends 28 bytes after the step's start, so it stops while at
 * least ten more pixels remain. */
__attribute__((target("avx2"))) static uint32 expandRGB8Avx2(uint32* cp, const unsigned char* pp,
                                                             uint32 w) {
  const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                           1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000U));
  uint32 x = 0;
  for (; x + 10 <= w; x += 8, pp += 24) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pp))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pp + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cp + x),
                        _mm256_or_si256(_mm256_shuffle_epi8(v, shuffle), opaque));
  }
  return x;
}
/* The same with AVX-512 VBMI: sixteen pixels per step from one masked 48-byte load (the
 * bytes masked off are not read) and one byte permutation across the register. */
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) static uint32 expandRGB8Vbmi(
    uint32* cp, const unsigned char* pp, uint32 w) {
  alignas(64) static const uint8 order[64] = {
      0,  1,  2,  0,  3,  4,  5,  0,  6,  7,  8,  0,  9,  10, 11, 0,  12, 13, 14, 0,  15, 16,
      17, 0,  18, 19, 20, 0,  21, 22, 23, 0,  24, 25, 26, 0,  27, 28, 29, 0,  30, 31, 32, 0,
      33, 34, 35, 0,  36, 37, 38, 0,  39, 40, 41, 0,  42, 43, 44, 0,  45, 46, 47, 0};
  const __m512i permute = _mm512_load_si512(order);
  const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000U));
  const __mmask64 rgb = 0x7777777777777777ULL;
  uint32 x = 0;
  for (; x + 16 <= w; x += 16, pp += 48) {
    const __m512i v = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFULL, pp);
    _mm512_storeu_si512(cp + x, _mm512_mask_permutexvar_epi8(opaque, rgb, permute, v));
  }
  return x;
}
/* Detected on first use; a function-local static is initialised exactly once even when
 * several threads render at the same time. */
static bool haveVbmi() {
  static const bool yes = __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f");
  return yes;
}
static bool haveSsse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
static bool haveAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

static void putRGBcontig8bittile(CONTIG_ARGS) {
  if (img->samplesperpixel != 3) {
    convertPixels<uint8>(img, cp, w, h, fromskew, toskew, pp,
                         [](const uint8* s) { return packRGB(s[0], s[1], s[2]); });
    return;
  }
  fromskew *= 3;
  while (h-- > 0) {
    uint32 x = 0;
#ifdef VARNEX_HAVE_SSSE3_PATH
    if (haveVbmi()) {
      x = expandRGB8Vbmi(cp, pp, w);
      pp += 3 * static_cast<size_t>(x);
    }
    if (haveAvx2()) {
      const uint32 n = expandRGB8Avx2(cp + x, pp, w - x);
      x += n;
      pp += 3 * static_cast<size_t>(n);
    }
    if (haveSsse3()) {
      const uint32 n = expandRGB8Ssse3(cp + x, pp, w - x);
      x += n;
      pp += 3 * static_cast<size_t>(n);
    }
#endif
    /* Four pixels from three little-endian words: R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3. */
    for (; x + 4 <= w; x += 4) {
      const uint32 w0 = load32(pp), w1 = load32(pp + 4), w2 = load32(pp + 8);
      cp[x] = (w0 & 0xFFFFFFU) | 0xFF000000U;
      cp[x + 1] = (w0 >> 24) | ((w1 & 0xFFFFU) << 8) | 0xFF000000U;
      cp[x + 2] = (w1 >> 16) | ((w2 & 0xFFU) << 16) | 0xFF000000U;
      cp[x + 3] = (w2 >> 8) | 0xFF000000U;
      pp += 12;
    }
    for (; x < w; x++, pp += 3) cp[x] = packRGB(pp[0], pp[1], pp[2]);
    cp += static_cast<ptrdiff_t>(w) + toskew;
    pp += fromskew;
  }
}

/* Colour values premultiplied by the alpha value `a` (0 .. 255). */
static inline uint32 premultiplied(const uint8* UaToAa, uint32 r, uint32 g, uint32 b, uint32 a) {
  const uint8* m = UaToAa + (a << 8);
  return packRGBA(m[r], m[g], m[b], a);
}

static void putRGBAAcontig8bittile(CONTIG_ARGS) {
  convertPixels<uint8>(img, cp, w, h, fromskew, toskew, pp,
                       [](const uint8* s) { return packRGBA(s[0], s[1], s[2], s[3]); });
}

static void putRGBUAcontig8bittile(CONTIG_ARGS) {
  const uint8* ua = img->UaToAa;
  convertPixels<uint8>(img, cp, w, h, fromskew, toskew, pp,
                       [ua](const uint8* s) { return premultiplied(ua, s[0], s[1], s[2], s[3]); });
}

static void putRGBcontig16bittile(CONTIG_ARGS) {
  const uint8* d = img->Bitdepth16To8;
  convertPixels<uint16>(img, cp, w, h, fromskew, toskew, pp,
                        [d](const uint16* s) { return packRGB(d[s[0]], d[s[1]], d[s[2]]); });
}

static void putRGBAAcontig16bittile(CONTIG_ARGS) {
  const uint8* d = img->Bitdepth16To8;
  convertPixels<uint16>(img, cp, w, h, fromskew, toskew, pp, [d](const uint16* s) {
    return packRGBA(d[s[0]], d[s[1]], d[s[2]], d[s[3]]);
  });
}

static void putRGBUAcontig16bittile(CONTIG_ARGS) {
  const uint8* d = img->Bitdepth16To8;
  const uint8* ua = img->UaToAa;
  convertPixels<uint16>(img, cp, w, h, fromskew, toskew, pp, [d, ua](const uint16* s) {
    return premultiplied(ua, d[s[0]], d[s[1]], d[s[2]], d[s[3]]);
  });
}

/* CMYK without a colour profile: each channel is (255 - ink) scaled by (255 - K). */
static inline uint32 cmykPixel(uint32 c, uint32 m, uint32 y, uint32 k, const TIFFRGBValue* map) {
  const uint32 kk = 255 - k;
  uint32 r = (kk * (255 - c)) / 255, g = (kk * (255 - m)) / 255, b = (kk * (255 - y)) / 255;
  if (map != NULL) {
    r = map[r];
    g = map[g];
    b = map[b];
  }
  return packRGB(r, g, b);
}

static void putRGBcontig8bitCMYKtile(CONTIG_ARGS) {
  convertPixels<uint8>(img, cp, w, h, fromskew, toskew, pp,
                       [](const uint8* s) { return cmykPixel(s[0], s[1], s[2], s[3], NULL); });
}

static void putRGBcontig8bitCMYKMaptile(CONTIG_ARGS) {
  const TIFFRGBValue* map = img->Map;
  convertPixels<uint8>(img, cp, w, h, fromskew, toskew, pp,
                       [map](const uint8* s) { return cmykPixel(s[0], s[1], s[2], s[3], map); });
}

static void putcontig8bitCIELab(CONTIG_ARGS) {
  fromskew *= 3;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      float X, Y, Z;
      uint32 rr, gg, bb;
      TIFFCIELabToXYZ(img->cielab, pp[0], static_cast<signed char>(pp[1]),
                      static_cast<signed char>(pp[2]), &X, &Y, &Z);
      TIFFXYZToRGB(img->cielab, X, Y, Z, &rr, &gg, &bb);
      cp[x] = packRGB(rr, gg, bb);
      pp += 3;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    pp += fromskew;
  }
}

/* YCbCr: per unit the chroma terms are looked up once, per luma sample one lookup and
 * three clamps. The arithmetic is that of TIFFYCbCrtoRGB. */
struct Chroma {
  int32 r, g, b;
};
static inline Chroma chromaOf(const TIFFYCbCrToRGB* yc, uint32 Cb, uint32 Cr) {
  return {yc->Cr_r_tab[Cr], (yc->Cb_g_tab[Cb] + yc->Cr_g_tab[Cr]) >> 16, yc->Cb_b_tab[Cb]};
}
static inline uint32 clamp255(int32 v) {
  return v < 0 ? 0U : (v > 255 ? 255U : static_cast<uint32>(v));
}
static inline uint32 ycbcrPixel(const TIFFYCbCrToRGB* yc, uint32 Y, Chroma c) {
  const int32 y = yc->Y_tab[Y];
  return packRGB(clamp255(y + c.r), clamp255(y + c.g), clamp255(y + c.b));
}

/* Units of H x V pixels: H * V luma samples in row-major order, then Cb, then Cr. Full
 * units take the fast path; units cut by the rectangle's right or bottom edge write only
 * their pixels inside it and are passed whole. */
template <int H, int V>
static void putYCbCrUnits(CONTIG_ARGS) {
  constexpr int unit = H * V + 2;
  const TIFFYCbCrToRGB* yc = img->ycbcr;
  const ptrdiff_t rowstep = static_cast<ptrdiff_t>(w) + toskew; /* raster row to raster row */
  const ptrdiff_t skip = static_cast<ptrdiff_t>(fromskew / H) * unit;
  while (h > 0) {
    const uint32 rows = h < static_cast<uint32>(V) ? h : static_cast<uint32>(V);
    uint32* line = cp;
    uint32 x = w;
    if (rows == static_cast<uint32>(V)) {
      for (; x >= static_cast<uint32>(H); x -= H) {
        const Chroma c = chromaOf(yc, pp[H * V], pp[H * V + 1]);
#pragma GCC unroll 4
        for (int j = 0; j < V; j++)
#pragma GCC unroll 4
          for (int i = 0; i < H; i++) line[j * rowstep + i] = ycbcrPixel(yc, pp[j * H + i], c);
        line += H;
        pp += unit;
      }
    }
    while (x > 0) {
      const uint32 cols = x < static_cast<uint32>(H) ? x : static_cast<uint32>(H);
      const Chroma c = chromaOf(yc, pp[H * V], pp[H * V + 1]);
      for (uint32 j = 0; j < rows; j++)
        for (uint32 i = 0; i < cols; i++)
          line[static_cast<ptrdiff_t>(j) * rowstep + i] = ycbcrPixel(yc, pp[j * H + i], c);
      line += cols;
      x -= cols;
      pp += unit;
    }
    h -= rows;
    cp += V * rowstep;
    pp += skip;
  }
}

static const tileContigRoutine putcontig8bitYCbCr44tile = putYCbCrUnits<4, 4>;
static const tileContigRoutine putcontig8bitYCbCr42tile = putYCbCrUnits<4, 2>;
static const tileContigRoutine putcontig8bitYCbCr41tile = putYCbCrUnits<4, 1>;
static const tileContigRoutine putcontig8bitYCbCr22tile = putYCbCrUnits<2, 2>;
static const tileContigRoutine putcontig8bitYCbCr21tile = putYCbCrUnits<2, 1>;
static const tileContigRoutine putcontig8bitYCbCr12tile = putYCbCrUnits<1, 2>;
static const tileContigRoutine putcontig8bitYCbCr11tile = putYCbCrUnits<1, 1>;

/* The common frame of the separate-plane routines: `pixel` turns the samples at index x
 * of the planes (Sample is uint8 or uint16) into a raster pixel; every plane skips
 * fromskew samples per row. The alpha pointer is NULL for images without alpha.
 * Greyscale passes its one plane as r, g and b. */
template <typename Sample, typename Pixel>
static inline void convertPlanes(uint32* cp, uint32 w, uint32 h, int32 fromskew, int32 toskew,
                                 const unsigned char* r, const unsigned char* g,
                                 const unsigned char* b, const unsigned char* a, Pixel pixel) {
  const Sample* sr = reinterpret_cast<const Sample*>(r);
  const Sample* sg = reinterpret_cast<const Sample*>(g);
  const Sample* sb = reinterpret_cast<const Sample*>(b);
  const Sample* sa = reinterpret_cast<const Sample*>(a);
  const ptrdiff_t step = static_cast<ptrdiff_t>(w) + fromskew;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) cp[x] = pixel(sr[x], sg[x], sb[x], sa ? sa[x] : 0);
    cp += static_cast<ptrdiff_t>(w) + toskew;
    sr += step;
    sg += step;
    sb += step;
    if (sa) sa += step;
  }
}

static void putRGBseparate8bittile(SEPARATE_ARGS) {
  (void)img;
  (void)a;
  convertPlanes<uint8>(cp, w, h, fromskew, toskew, r, g, b, NULL,
                       [](uint32 cr, uint32 cg, uint32 cb, uint32) { return packRGB(cr, cg, cb); });
}

static void putRGBAAseparate8bittile(SEPARATE_ARGS) {
  (void)img;
  convertPlanes<uint8>(
      cp, w, h, fromskew, toskew, r, g, b, a,
      [](uint32 cr, uint32 cg, uint32 cb, uint32 ca) { return packRGBA(cr, cg, cb, ca); });
}

static void putRGBUAseparate8bittile(SEPARATE_ARGS) {
  const uint8* ua = img->UaToAa;
  convertPlanes<uint8>(cp, w, h, fromskew, toskew, r, g, b, a,
                       [ua](uint32 cr, uint32 cg, uint32 cb, uint32 ca) {
                         return premultiplied(ua, cr, cg, cb, ca);
                       });
}

static void putCMYKseparate8bittile(SEPARATE_ARGS) {
  (void)img;
  convertPlanes<uint8>(
      cp, w, h, fromskew, toskew, r, g, b, a,
      [](uint32 c, uint32 m, uint32 y, uint32 k) { return cmykPixel(c, m, y, k, NULL); });
}

static void putRGBseparate16bittile(SEPARATE_ARGS) {
  (void)a;
  const uint8* d = img->Bitdepth16To8;
  convertPlanes<uint16>(
      cp, w, h, fromskew, toskew, r, g, b, NULL,
      [d](uint32 cr, uint32 cg, uint32 cb, uint32) { return packRGB(d[cr], d[cg], d[cb]); });
}

static void putRGBAAseparate16bittile(SEPARATE_ARGS) {
  const uint8* d = img->Bitdepth16To8;
  convertPlanes<uint16>(cp, w, h, fromskew, toskew, r, g, b, a,
                        [d](uint32 cr, uint32 cg, uint32 cb, uint32 ca) {
                          return packRGBA(d[cr], d[cg], d[cb], d[ca]);
                        });
}

static void putRGBUAseparate16bittile(SEPARATE_ARGS) {
  const uint8* d = img->Bitdepth16To8;
  const uint8* ua = img->UaToAa;
  convertPlanes<uint16>(cp, w, h, fromskew, toskew, r, g, b, a,
                        [d, ua](uint32 cr, uint32 cg, uint32 cb, uint32 ca) {
                          return premultiplied(ua, d[cr], d[cg], d[cb], d[ca]);
                        });
}

static void putseparate8bitYCbCr11tile(SEPARATE_ARGS) {
  (void)a;
  const TIFFYCbCrToRGB* yc = img->ycbcr;
  convertPlanes<uint8>(cp, w, h, fromskew, toskew, r, g, b, NULL,
                       [yc](uint32 y, uint32 cb, uint32 cr, uint32) {
                         return ycbcrPixel(yc, y, chromaOf(yc, cb, cr));
                       });
}

#undef CONTIG_ARGS
#undef SEPARATE_ARGS

/* ---- Traversals ---- */

enum { FLIP_VERTICALLY = 0x01, FLIP_HORIZONTALLY = 0x02 };

/* Orientations 5 to 8 (rows and columns exchanged) are treated as 1 to 4: the raster is
 * never transposed. */
static int setorientation(TIFFRGBAImage* img) {
  static const int flips[4][4] = {{0, 2, 3, 1}, {2, 0, 1, 3}, {3, 1, 0, 2}, {1, 3, 2, 0}};
  if (img->orientation < 1 || img->orientation > 8) return 0;
  if (img->req_orientation < 1 || img->req_orientation > 8) return 0;
  return flips[(img->orientation - 1) % 4][(img->req_orientation - 1) % 4];
}

static void mirrorRows(uint32* raster, uint32 w, uint32 first, uint32 count) {
  for (uint32 line = first; line < first + count; line++) {
    uint32* left = raster + static_cast<size_t>(line) * w;
    uint32* right = left + w - 1;
    while (left < right) {
      const uint32 t = *left;
      *left++ = *right;
      *right-- = t;
    }
  }
}

/* Finishes a walk: mirrors the rows it reached (they lie at the raster's bottom when it
 * filled upward) and frees its buffer. */
static int endWalk(int flip, uint32* raster, uint32 w, uint32 h, uint32 rowsDone, void* buf,
                   int ok) {
  _TIFFfree(buf);
  if (flip & FLIP_HORIZONTALLY)
    mirrorRows(raster, w, (flip & FLIP_VERTICALLY) ? h - rowsDone : 0, rowsDone);
  return ok;
}

/* Subsampled YCbCr is stored in units of hs x vs pixels; everything else pixel by pixel. */
static bool subsampledUnits(TIFFRGBAImage* img, uint16* hs, uint16* vs) {
  if (img->photometric != PHOTOMETRIC_YCBCR || !img->isContig) return false;
  TIFFGetFieldDefaulted(img->tif, TIFFTAG_YCBCRSUBSAMPLING, hs, vs);
  return *hs != 0 && *vs != 0;
}

/* The conversion routines trust the rectangle; this checks, before each call, that the
 * bytes it will read lie inside the buffer of `bufsize` bytes: `nrow` rows from `pos` of
 * `rowbytes` each (the last one `lastbytes` long), or for subsampled YCbCr ceil(nrow / vs)
 * unit rows of `unitrow` bytes. */
static uint64 bandNeed(uint64 pos, uint64 rowbytes, uint64 lastbytes, uint32 nrow, bool units,
                       uint16 vs, uint64 unitrow) {
  return units ? pos + TIFFhowmany_64(nrow, vs) * unitrow : pos + (nrow - 1) * rowbytes + lastbytes;
}

static bool bandFits(TIFFRGBAImage* img, tmsize_t bufsize, uint64 pos, uint64 rowbytes,
                     uint64 lastbytes, uint32 nrow, bool units, uint16 vs, uint64 unitrow) {
  const uint64 need = bandNeed(pos, rowbytes, lastbytes, nrow, units, vs, unitrow);
  if (need <= static_cast<uint64>(bufsize)) return true;
  TIFFErrorExt(img->tif->tif_clientdata, TIFFFileName(img->tif),
               "Image data too short for the rows requested");
  return false;
}

/* Bytes that `n` pixels of `samples` samples each occupy. */
static uint64 pixelBytes(TIFFRGBAImage* img, uint64 n, int samples) {
  return TIFFhowmany8_64(n * static_cast<uint64>(samples) * img->bitspersample);
}

/* The source skip, in the routines' pixel units, from a row of `width` pixels to the next
 * row of a buffer whose rows hold `rowpixels`. Packed samples below 8 bits are skipped in
 * whole bytes, so their skip is the byte difference times the pixels per byte. */
static uint32 sourceSkew(TIFFRGBAImage* img, uint32 rowpixels, uint32 width) {
  if (img->bitspersample >= 8) return rowpixels - width;
  const uint32 bytes =
      static_cast<uint32>(pixelBytes(img, rowpixels, 1) - pixelBytes(img, width, 1));
  return bytes * (8U / img->bitspersample);
}

/* Raster columns filled from each image row: the raster may be narrower than the image
 * (the columns to the right are skipped) but never gets more than the image has. */
static uint32 stripColumns(TIFFRGBAImage* img, uint32 w) {
  const uint32 avail = img->width - static_cast<uint32>(img->col_offset);
  return w < avail ? w : avail;
}

/* Where a walk starts and how the raster pointer moves between rows: with a vertical flip
 * the first band lands in the raster's last row and the walk goes upward. `piece` is the
 * width of the rectangle each conversion call fills per row (a tile's width, or the
 * strip columns). */
struct Walk {
  int flip;
  uint32 y;
  int32 toskew;
};

static Walk startWalk(TIFFRGBAImage* img, uint32 w, uint32 h, uint32 piece) {
  Walk k;
  k.flip = setorientation(img);
  if (k.flip & FLIP_VERTICALLY) {
    k.y = h - 1;
    k.toskew = -static_cast<int32>(piece + w);
  } else {
    k.y = 0;
    k.toskew = static_cast<int32>(w - piece);
  }
  return k;
}

/* Rows of the band that starts at raster row `row`: up to the end of the strip or tile
 * row, and never beyond the raster or the image. */
static uint32 bandRows(TIFFRGBAImage* img, uint32 row, uint32 h, uint32 bandheight) {
  const uint32 imgrow = static_cast<uint32>(img->row_offset) + row;
  uint32 n = bandheight - imgrow % bandheight;
  if (n > h - row) n = h - row;
  if (n > img->height - imgrow) n = img->height - imgrow;
  return n;
}

static bool walkGoesOn(TIFFRGBAImage* img, uint32 row, uint32 h) {
  return row < h && static_cast<uint32>(img->row_offset) + row < img->height;
}

/* Greyscale and palette images keep their colour in one plane. */
static int colorChannels(TIFFRGBAImage* img) {
  return (img->photometric == PHOTOMETRIC_MINISWHITE ||
          img->photometric == PHOTOMETRIC_MINISBLACK || img->photometric == PHOTOMETRIC_PALETTE)
             ? 1
             : 3;
}

/* The read buffer of a walk: one strip or tile, or one of every plane the separate
 * routines need (`planesize` bytes each). The first read allocates it; the walk frees it. */
struct Planes {
  unsigned char* buf;
  unsigned char *p0, *p1, *p2, *pa;
};

/* The strip or tile that holds image column `col` of image row `row`; strips are decoded
 * only as far as `toread` bytes. */
struct Piece {
  bool tiled;
  uint32 col, row;
  tmsize_t toread;
};

/* Reads one sample plane of the piece into *dst, allocating `bufsize` bytes there first
 * when *dst is NULL. Returns the reader's result (-1 on failure). */
static tmsize_t readPiece(TIFF* tif, const Piece& at, uint16 sample, void** dst, tmsize_t bufsize) {
  if (at.tiled) {
    if (*dst == NULL)
      return _TIFFReadTileAndAllocBuffer(tif, dst, bufsize, at.col, at.row, 0, sample);
    return TIFFReadTile(tif, *dst, at.col, at.row, 0, sample);
  }
  const uint32 strip = TIFFComputeStrip(tif, at.row, sample);
  if (*dst == NULL) return _TIFFReadEncodedStripAndAllocBuffer(tif, strip, dst, bufsize, at.toread);
  return TIFFReadEncodedStrip(tif, strip, *dst, at.toread);
}

/* Reads the piece (every plane the routine needs when `separate`). Returns false when the
 * walk must end: nothing has been read into a buffer yet, or a read failed with
 * `stoponerr`. Otherwise a failed read leaves the buffer as it was, and it is rendered. */
static bool readPlanes(TIFFRGBAImage* img, const Piece& at, bool separate, tmsize_t planesize,
                       tmsize_t bufsize, Planes* pl) {
  TIFF* tif = img->tif;
  void* first = pl->buf;
  const bool failed = readPiece(tif, at, 0, &first, bufsize) == static_cast<tmsize_t>(-1);
  if (pl->buf == NULL) {
    if (first == NULL) return false;
    pl->buf = pl->p0 = pl->p1 = pl->p2 = static_cast<unsigned char*>(first);
    pl->pa = NULL;
    if (separate && colorChannels(img) == 3) {
      pl->p1 = pl->p0 + planesize;
      pl->p2 = pl->p0 + 2 * planesize;
    }
    if (separate && img->alpha) pl->pa = pl->p0 + 3 * planesize;
  }
  if (failed && img->stoponerr) return false;
  if (!separate) return true;
  const int cc = colorChannels(img);
  unsigned char* const more[3] = {cc == 3 ? pl->p1 : NULL, cc == 3 ? pl->p2 : NULL, pl->pa};
  const uint16 samples[3] = {1, 2, static_cast<uint16>(cc)};
  for (int i = 0; i < 3; i++) {
    void* dst = more[i];
    if (dst != NULL && readPiece(tif, at, samples[i], &dst, bufsize) == static_cast<tmsize_t>(-1) &&
        img->stoponerr)
      return false;
  }
  return true;
}

/* Tiles left to right in bands of tile rows. The leftmost tile of a band starts at
 * column col_offset mod TileWidth; tiles reaching past the raster or the image are
 * clipped. */
static int gtTile(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h, bool separate) {
  TIFF* tif = img->tif;
  const tmsize_t tilesize = TIFFTileSize(tif);
  tmsize_t bufsize = tilesize;
  if (separate) {
    bufsize = _TIFFMultiplySSize(tif, img->alpha ? 4 : 3, tilesize, "gtTileSeparate");
    if (bufsize == 0) return 0;
  } else if (bufsize == 0) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", "No space for tile buffer");
    return 0;
  }
  uint32 tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  if (tw == 0 || th == 0) return 0;
  const tmsize_t tilerow = TIFFTileRowSize(tif);
  uint16 hs = 1, vs = 1;
  const bool units = !separate && subsampledUnits(img, &hs, &vs);
  const uint64 unitsize = static_cast<uint64>(hs) * vs + 2;
  const uint64 unitrow = units ? TIFFhowmany_32(tw, hs) * unitsize : 0;
  const int samples = separate ? 1 : img->samplesperpixel;

  Walk k = startWalk(img, w, h, tw);
  const uint32 firstskew = static_cast<uint32>(img->col_offset) % tw;
  Planes pl = {};
  uint32 row = 0;
  int ok = 1;
  while (ok && walkGoesOn(img, row, h)) {
    const uint32 imgrow = static_cast<uint32>(img->row_offset) + row;
    const uint32 nrow = bandRows(img, row, h, th);
    uint32 col = static_cast<uint32>(img->col_offset);
    uint32 tocol = 0;
    uint32 leftskew = firstskew;
    while (tocol < w && col < img->width) {
      if (!readPlanes(img, Piece{true, col, imgrow, -1}, separate, tilesize, bufsize, &pl)) {
        ok = 0;
        break;
      }
      /* The part of the tile that lands in the raster and in the image. */
      uint32 width = tw - leftskew;
      if (width > w - tocol) width = w - tocol;
      if (width > img->width - col) width = img->width - col;
      const int32 fromskew = static_cast<int32>(units ? tw - width : sourceSkew(img, tw, width));
      const int32 toskew = k.toskew + static_cast<int32>(tw - width);
      const uint64 pos = static_cast<uint64>(imgrow % th) * static_cast<uint64>(tilerow) +
                         (units ? (leftskew / hs) * unitsize : pixelBytes(img, leftskew, samples));
      if (!bandFits(img, tilesize, pos, tilerow, pixelBytes(img, width, samples), nrow, units, vs,
                    unitrow)) {
        ok = 0;
        break;
      }
      uint32* dst = raster + static_cast<size_t>(k.y) * w + tocol;
      if (separate)
        (*img->put.separate)(img, dst, tocol, k.y, width, nrow, fromskew, toskew, pl.p0 + pos,
                             pl.p1 + pos, pl.p2 + pos, pl.pa ? pl.pa + pos : NULL);
      else
        (*img->put.contig)(img, dst, tocol, k.y, width, nrow, fromskew, toskew, pl.p0 + pos);
      tocol += width;
      col += width;
      leftskew = 0;
    }
    if (!ok) break;
    k.y += (k.flip & FLIP_VERTICALLY) ? -nrow : nrow;
    row += nrow;
  }
  return endWalk(k.flip, raster, w, h, row, pl.buf, ok);
}

/* The stored bytes of an uncompressed strip are its decoded bytes, so a contiguous walk
 * converts them where the handle loaded them (in the file mapping, or its raw buffer) and
 * saves the copy into the walk's buffer. This returns them when the strip certainly holds
 * the `need` bytes that its band reads, NULL otherwise: the strip is then read into the
 * walk's buffer as usual, and the usual read reports what is wrong with it. Only the
 * checks that cannot report anything are made before the strip is loaded; kStoredFailed
 * tells that loading it failed all the same (a read error), which the loader reported;
 * kStoredShort that it was loaded but holds fewer bytes than expected (read as usual).
 * The bytes stay valid until the handle loads another strip, and for as long as the handle
 * is open when they lie in the mapping. */
enum StoredResult { kStoredNone, kStoredUsed, kStoredFailed, kStoredShort };

static StoredResult storedStrip(TIFF* tif, uint32 strip, uint64 need, tmsize_t stripsize,
                                const unsigned char** data) {
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_compression != COMPRESSION_NONE || tif->tif_postdecode != _TIFFNoPostDecode ||
      !isMapped(tif) || (tif->tif_flags & TIFF_NOREADRAW) != 0 || tif->tif_mode == O_WRONLY ||
      strip >= td->td_nstrips || need == 0 || stripsize <= 0)
    return kStoredNone;
  const uint64 bytecount = TIFFGetStrileByteCount(tif, strip);
  const uint64 offset = TIFFGetStrileOffset(tif, strip);
  const uint64 filesize = static_cast<uint64>(tif->tif_size);
  /* Byte counts far above the decoded size are limited with a warning by the loader:
   * those strips take the usual read, which warns about nothing. */
  if (bytecount < need || bytecount > filesize || offset > filesize - bytecount ||
      (bytecount > 4096 && (bytecount - 4096) / 10 > static_cast<uint64>(stripsize)))
    return kStoredNone;
  /* Samples wider than a byte are loaded as such: a strip at an offset (or a mapping at
   * an address) they do not divide is copied into the walk's buffer, which is aligned. */
  const uint64 unit = td->td_bitspersample > 8 ? td->td_bitspersample / 8 : 1;
  if (offset % unit != 0 ||
      (tif->tif_base != NULL && reinterpret_cast<uintptr_t>(tif->tif_base) % unit != 0))
    return kStoredNone;
  if (!TIFFFillStrip(tif, strip)) return kStoredFailed;
  if (tif->tif_rawdata == NULL || static_cast<uint64>(tif->tif_rawdataloaded) < need)
    return kStoredShort;
  *data = tif->tif_rawdata;
  return kStoredUsed;
}

/* Strips in bands of strip rows; the raster may be narrower than the image (each row
 * is clipped on the right) but gets no more columns than the image has. */
static int gtStrip(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h, bool separate) {
  const char* const module = separate ? "gtStripSeparate" : "gtStripContig";
  TIFF* tif = img->tif;
  uint16 subsamplingver = 1;
  if (!separate) {
    uint16 subsamplinghor;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subsamplinghor, &subsamplingver);
    if (subsamplingver == 0) {
      TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Invalid vertical YCbCr subsampling");
      return 0;
    }
  }
  const tmsize_t stripsize = TIFFStripSize(tif);
  tmsize_t bufsize = stripsize;
  if (separate) {
    bufsize = _TIFFMultiplySSize(tif, img->alpha ? 4 : 3, stripsize, module);
    if (bufsize == 0) return 0;
  }
  uint32 rowsperstrip;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
  if (rowsperstrip == 0) rowsperstrip = 1; /* the directory reader refuses 0 already */
  const tmsize_t scanline = TIFFScanlineSize(tif);
  uint16 hs = 1, vs = 1;
  const bool units = !separate && subsampledUnits(img, &hs, &vs);
  const uint64 unitsize = static_cast<uint64>(hs) * vs + 2;
  const uint64 unitrow = units ? TIFFhowmany_32(img->width, hs) * unitsize : 0;
  const int samples = separate ? 1 : img->samplesperpixel;

  const uint32 cols = stripColumns(img, w);
  /* Pixels to skip after each row; for subsampled data a whole number of units. */
  const int32 fromskew =
      static_cast<int32>(units ? (TIFFhowmany_32(img->width, hs) - TIFFhowmany_32(cols, hs)) * hs
                               : sourceSkew(img, img->width, cols));
  const uint64 colpos = units ? (static_cast<uint32>(img->col_offset) / hs) * unitsize
                              : pixelBytes(img, static_cast<uint32>(img->col_offset), samples);

  Walk k = startWalk(img, w, h, cols);
  Planes pl = {};
  /* The stored bytes of the last strip when it was converted where it lies (see
   * storedStrip), and how many of them the walk's buffer would hold had it been read. */
  const unsigned char* stored = NULL;
  tmsize_t storedbytes = 0;
  bool storedmapped = false;
  /* The contiguous samples the band is converted from: the stored bytes or the buffer. */
  const unsigned char* source = NULL;
  /* Converts `nrows` rows from byte `off` of the planes into raster row `y` on. */
  auto convert = [&](uint32 y, uint32 nrows, uint64 off) {
    uint32* dst = raster + static_cast<size_t>(y) * w;
    if (separate)
      (*img->put.separate)(img, dst, 0, y, cols, nrows, fromskew, k.toskew, pl.p0 + off,
                           pl.p1 + off, pl.p2 + off, pl.pa ? pl.pa + off : NULL);
    else
      (*img->put.contig)(img, dst, 0, y, cols, nrows, fromskew, k.toskew,
                         const_cast<unsigned char*>(source) + off);
  };
  /* Before the buffer serves again, it gets the bytes that reading the last strip into it
   * would have left there: a strip that fails to read renders the same rows as it always
   * did. The first such copy allocates the buffer as the first read would have. */
  auto keepStored = [&]() -> bool {
    if (stored == NULL) return true;
    if (pl.buf == NULL) {
      pl.buf = static_cast<unsigned char*>(_TIFFmalloc(stripsize));
      if (pl.buf == NULL) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "No space for strip buffer");
        return false;
      }
      _TIFFmemset(pl.buf, 0, stripsize);
      pl.p0 = pl.p1 = pl.p2 = pl.buf;
      pl.pa = NULL;
    }
    _TIFFmemcpy(pl.buf, stored, storedbytes);
    stored = NULL;
    return true;
  };
  uint32 row = 0;
  int ok = 1;
  while (walkGoesOn(img, row, h)) {
    const uint32 imgrow = static_cast<uint32>(img->row_offset) + row;
    const uint32 nrow = bandRows(img, row, h, rowsperstrip);
    uint32 nrowsub = nrow;
    if (nrowsub % subsamplingver != 0) nrowsub += subsamplingver - nrowsub % subsamplingver;
    const uint64 rowsneeded = static_cast<uint64>(imgrow % rowsperstrip) + nrowsub;
    if (scanline > 0 &&
        rowsneeded > static_cast<uint64>(TIFF_TMSIZE_T_MAX) / static_cast<uint64>(scanline)) {
      TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Integer overflow in %s", module);
      ok = 0;
      break;
    }
    const Piece at{false, 0, imgrow, static_cast<tmsize_t>(rowsneeded) * scanline};
    const uint64 pos =
        static_cast<uint64>(imgrow % rowsperstrip) * static_cast<uint64>(scanline) + colpos;
    StoredResult got = kStoredNone;
    if (!separate) {
      const unsigned char* data = NULL;
      const uint32 strip = TIFFComputeStrip(tif, imgrow, 0);
      const uint64 need =
          bandNeed(pos, scanline, pixelBytes(img, cols, samples), nrow, units, vs, unitrow);
      if (need <= static_cast<uint64>(at.toread)) {
        const bool keep = stored != NULL && !storedmapped;
        got = storedStrip(tif, strip, static_cast<uint64>(at.toread), stripsize, &data);
        /* Loading replaced the raw buffer that the last strip's bytes lay in. */
        if ((got == kStoredFailed || got == kStoredShort) && keep) stored = NULL;
      }
      if (got == kStoredFailed && img->stoponerr) {
        ok = 0;
        break;
      }
      if (got == kStoredUsed) {
        stored = source = data;
        storedmapped = tif->tif_rawdataowner == TIFF_RAWBUF_MAPPED;
        /* What the usual read would have decoded into the buffer: the strip's rows, or
         * the bytes asked for when they are fewer. */
        const uint64 rps = tif->tif_dir.td_rowsperstrip;
        const uint64 left = tif->tif_dir.td_imagelength - static_cast<uint64>(strip) * rps;
        const tmsize_t whole = TIFFVStripSize(tif, static_cast<uint32>(left < rps ? left : rps));
        storedbytes = at.toread < whole ? at.toread : whole;
        if (storedbytes > stripsize) storedbytes = stripsize;
      }
    }
    if (got != kStoredUsed) {
      if (!keepStored()) {
        ok = 0;
        break;
      }
      /* A strip whose loading failed renders the buffer as it was. */
      if (got != kStoredFailed && !readPlanes(img, at, separate, stripsize, bufsize, &pl)) {
        ok = 0;
        break;
      }
      if (pl.buf == NULL) {
        ok = 0;
        break;
      }
      source = pl.p0;
    }
    if (!bandFits(img, stripsize, pos, scanline, pixelBytes(img, cols, samples), nrow, units, vs,
                  unitrow)) {
      ok = 0;
      break;
    }
    if ((k.flip & FLIP_VERTICALLY) && !units) {
      /* Filling upward: hand the band over row by row from its last row, so that the
       * raster is still written in ascending addresses. */
      for (uint32 r = nrow; r-- > 0;)
        convert(k.y - r, 1, pos + static_cast<uint64>(r) * static_cast<uint64>(scanline));
    } else {
      convert(k.y, nrow, pos);
    }
    k.y += (k.flip & FLIP_VERTICALLY) ? -nrow : nrow;
    row += nrow;
  }
  return endWalk(k.flip, raster, w, h, row, pl.buf, ok);
}

static int gtTileContig(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  return gtTile(img, raster, w, h, false);
}
static int gtTileSeparate(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  return gtTile(img, raster, w, h, true);
}
static int gtStripContig(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  return gtStrip(img, raster, w, h, false);
}
static int gtStripSeparate(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  return gtStrip(img, raster, w, h, true);
}

/* ---- Choosing the routines ---- */

static int PickContigCase(TIFFRGBAImage* img) {
  img->get = TIFFIsTiled(img->tif) ? gtTileContig : gtStripContig;
  img->put.any = NULL;
  tileContigRoutine put = NULL;
  switch (img->photometric) {
    case PHOTOMETRIC_RGB:
      if (img->bitspersample == 8) {
        if (img->alpha == EXTRASAMPLE_ASSOCALPHA && img->samplesperpixel >= 4)
          put = putRGBAAcontig8bittile;
        else if (img->alpha == EXTRASAMPLE_UNASSALPHA && img->samplesperpixel >= 4) {
          if (BuildMapUaToAa(img)) put = putRGBUAcontig8bittile;
        } else if (img->samplesperpixel >= 3)
          put = putRGBcontig8bittile;
      } else if (img->bitspersample == 16) {
        if (img->alpha == EXTRASAMPLE_ASSOCALPHA && img->samplesperpixel >= 4) {
          if (BuildMapBitdepth16To8(img)) put = putRGBAAcontig16bittile;
        } else if (img->alpha == EXTRASAMPLE_UNASSALPHA && img->samplesperpixel >= 4) {
          if (BuildMapBitdepth16To8(img) && BuildMapUaToAa(img)) put = putRGBUAcontig16bittile;
        } else if (img->samplesperpixel >= 3) {
          if (BuildMapBitdepth16To8(img)) put = putRGBcontig16bittile;
        }
      }
      break;
    case PHOTOMETRIC_SEPARATED:
      if (img->samplesperpixel >= 4 && buildMap(img) && img->bitspersample == 8)
        put = img->Map == NULL ? putRGBcontig8bitCMYKtile : putRGBcontig8bitCMYKMaptile;
      break;
    case PHOTOMETRIC_PALETTE:
      if (buildMap(img)) {
        switch (img->bitspersample) {
          case 8:
            put = put8bitcmaptile;
            break;
          case 4:
            put = put4bitcmaptile;
            break;
          case 2:
            put = put2bitcmaptile;
            break;
          case 1:
            put = put1bitcmaptile;
            break;
          default:
            break;
        }
      }
      break;
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      if (buildMap(img)) {
        switch (img->bitspersample) {
          case 16:
            put = put16bitbwtile;
            break;
          case 8:
            put = (img->alpha && img->samplesperpixel == 2) ? putagreytile : putgreytile;
            break;
          case 4:
            put = put4bitbwtile;
            break;
          case 2:
            put = put2bitbwtile;
            break;
          case 1:
            put = put1bitbwtile;
            break;
          default:
            break;
        }
      }
      break;
    case PHOTOMETRIC_YCBCR:
      if (img->bitspersample == 8 && img->samplesperpixel == 3 && initYCbCrConversion(img)) {
        uint16 hs, vs;
        TIFFGetFieldDefaulted(img->tif, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
        switch ((hs << 4) | vs) {
          case 0x44:
            put = putcontig8bitYCbCr44tile;
            break;
          case 0x42:
            put = putcontig8bitYCbCr42tile;
            break;
          case 0x41:
            put = putcontig8bitYCbCr41tile;
            break;
          case 0x22:
            put = putcontig8bitYCbCr22tile;
            break;
          case 0x21:
            put = putcontig8bitYCbCr21tile;
            break;
          case 0x12:
            put = putcontig8bitYCbCr12tile;
            break;
          case 0x11:
            put = putcontig8bitYCbCr11tile;
            break;
          default:
            break;
        }
      }
      break;
    case PHOTOMETRIC_CIELAB:
      if (img->samplesperpixel == 3 && img->bitspersample == 8 && buildMap(img))
        put = initCIELabConversion(img);
      break;
    default:
      break;
  }
  img->put.contig = put;
  return img->get != NULL && put != NULL;
}

static int PickSeparateCase(TIFFRGBAImage* img) {
  img->get = TIFFIsTiled(img->tif) ? gtTileSeparate : gtStripSeparate;
  img->put.any = NULL;
  tileSeparateRoutine put = NULL;
  switch (img->photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      /* Greyscale goes through the RGB routines with its one plane as all three. */
      [[fallthrough]];
    case PHOTOMETRIC_RGB:
      if (img->bitspersample == 8) {
        if (img->alpha == EXTRASAMPLE_ASSOCALPHA)
          put = putRGBAAseparate8bittile;
        else if (img->alpha == EXTRASAMPLE_UNASSALPHA) {
          if (BuildMapUaToAa(img)) put = putRGBUAseparate8bittile;
        } else
          put = putRGBseparate8bittile;
      } else if (img->bitspersample == 16) {
        if (img->alpha == EXTRASAMPLE_ASSOCALPHA) {
          if (BuildMapBitdepth16To8(img)) put = putRGBAAseparate16bittile;
        } else if (img->alpha == EXTRASAMPLE_UNASSALPHA) {
          if (BuildMapBitdepth16To8(img) && BuildMapUaToAa(img)) put = putRGBUAseparate16bittile;
        } else {
          if (BuildMapBitdepth16To8(img)) put = putRGBseparate16bittile;
        }
      }
      break;
    case PHOTOMETRIC_SEPARATED:
      if (img->bitspersample == 8 && img->samplesperpixel == 4) {
        img->alpha = 1; /* the traversal then reads the fourth plane, black */
        put = putCMYKseparate8bittile;
      }
      break;
    case PHOTOMETRIC_YCBCR:
      if (img->bitspersample == 8 && img->samplesperpixel == 3 && initYCbCrConversion(img)) {
        uint16 hs, vs;
        TIFFGetFieldDefaulted(img->tif, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
        if (hs == 1 && vs == 1) put = putseparate8bitYCbCr11tile;
      }
      break;
    default:
      break;
  }
  img->put.separate = put;
  return img->get != NULL && put != NULL;
}

/* ---- Set-up, rendering and release ---- */

int TIFFRGBAImageBegin(TIFFRGBAImage* img, TIFF* tif, int stop, char emsg[1024]) {
  if (!TIFFRGBAImageOK(tif, emsg)) return 0;

  img->row_offset = 0;
  img->col_offset = 0;
  img->redcmap = img->greencmap = img->bluecmap = NULL;
  img->Map = NULL;
  img->BWmap = NULL;
  img->PALmap = NULL;
  img->ycbcr = NULL;
  img->cielab = NULL;
  img->UaToAa = NULL;
  img->Bitdepth16To8 = NULL;
  img->get = NULL;
  img->put.any = NULL;
  img->req_orientation = ORIENTATION_BOTLEFT;
  img->tif = tif;
  img->stoponerr = stop;

  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img->bitspersample);
  if (!acceptsDepth(img->bitspersample, emsg)) goto fail;
  {
    img->alpha = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img->samplesperpixel);
    uint16 extrasamples;
    uint16* sampleinfo;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extrasamples, &sampleinfo);
    if (extrasamples >= 1 && sampleinfo != NULL) {
      switch (sampleinfo[0]) {
        case EXTRASAMPLE_UNSPECIFIED:
          if (img->samplesperpixel > 3) img->alpha = EXTRASAMPLE_ASSOCALPHA;
          break;
        case EXTRASAMPLE_ASSOCALPHA:
        case EXTRASAMPLE_UNASSALPHA:
          img->alpha = sampleinfo[0];
          break;
        default:
          break;
      }
    }
    const int colorchannels = img->samplesperpixel - extrasamples;
    uint16 compress, planarconfig;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compress);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planarconfig);
    /* Fax images without the tag are white on black. */
    if (!getPhotometric(
            tif, colorchannels,
            isCCITTCompression(compress) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK,
            &img->photometric, emsg))
      goto fail;
    if (img->photometric == PHOTOMETRIC_PALETTE) {
      uint16 *red, *green, *blue;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        setMessage(emsg, "Missing required \"Colormap\" tag");
        goto fail;
      }
      /* One block for the three copies, freed through redcmap. */
      const tmsize_t n = static_cast<tmsize_t>(1) << img->bitspersample;
      img->redcmap = static_cast<uint16*>(_TIFFmalloc(3 * n * sizeof(uint16)));
      if (img->redcmap == NULL) {
        setMessage(emsg, "Out of memory for colormap copy");
        goto fail;
      }
      img->greencmap = img->redcmap + n;
      img->bluecmap = img->greencmap + n;
      _TIFFmemcpy(img->redcmap, red, n * sizeof(uint16));
      _TIFFmemcpy(img->greencmap, green, n * sizeof(uint16));
      _TIFFmemcpy(img->bluecmap, blue, n * sizeof(uint16));
    }
    if (!acceptsPhotometric(tif, img->photometric, colorchannels, planarconfig,
                            img->samplesperpixel, img->bitspersample, compress, emsg))
      goto fail;
    switch (img->photometric) {
      case PHOTOMETRIC_YCBCR:
        if (planarconfig == PLANARCONFIG_CONTIG && compress == COMPRESSION_JPEG) {
          /* The JPEG codec converts to RGB itself. */
          TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
          img->photometric = PHOTOMETRIC_RGB;
        }
        break;
      case PHOTOMETRIC_LOGL:
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
        img->photometric = PHOTOMETRIC_MINISBLACK;
        img->bitspersample = 8;
        break;
      case PHOTOMETRIC_LOGLUV:
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
        img->photometric = PHOTOMETRIC_RGB;
        img->bitspersample = 8;
        break;
      default:
        break;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &img->orientation);
    img->isContig = !(planarconfig == PLANARCONFIG_SEPARATE && img->samplesperpixel > 1);
    if (!(img->isContig ? PickContigCase(img) : PickSeparateCase(img))) {
      setMessage(emsg, "Sorry, can not handle image");
      goto fail;
    }
  }
  return 1;

fail:
  TIFFRGBAImageEnd(img);
  return 0;
}

int TIFFRGBAImageGet(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  TIFF* tif = img->tif;
  if (img->get == NULL) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "No \"get\" routine setup");
    return 0;
  }
  if (img->put.any == NULL) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                 "No \"put\" routine setupl; probably can not handle image format");
    return 0;
  }
  /* The skews are signed 32-bit pixel counts, and the region must start in the image. */
  if (w > 0x3FFFFFFFU) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Raster width %lu too large",
                 static_cast<unsigned long>(w));
    return 0;
  }
  if (img->row_offset < 0 || img->col_offset < 0 ||
      static_cast<uint32>(img->row_offset) >= img->height ||
      static_cast<uint32>(img->col_offset) >= img->width) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                 "Row/col offset %d,%d outside the %lux%lu image", img->row_offset, img->col_offset,
                 static_cast<unsigned long>(img->width), static_cast<unsigned long>(img->height));
    return 0;
  }
  /* The raster must be addressable as one block of w x h pixels. */
  if ((uint64)w * h > (uint64)TIFF_TMSIZE_T_MAX / sizeof(uint32)) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Raster size %lux%lu too large",
                 static_cast<unsigned long>(w), static_cast<unsigned long>(h));
    return 0;
  }
  if (w == 0 || h == 0) return 1;
  return (*img->get)(img, raster, w, h);
}

void TIFFRGBAImageEnd(TIFFRGBAImage* img) {
  _TIFFfree(img->Map);
  img->Map = NULL;
  _TIFFfree(img->BWmap);
  img->BWmap = NULL;
  _TIFFfree(img->PALmap);
  img->PALmap = NULL;
  _TIFFfree(img->ycbcr);
  img->ycbcr = NULL;
  _TIFFfree(img->cielab);
  img->cielab = NULL;
  _TIFFfree(img->UaToAa);
  img->UaToAa = NULL;
  _TIFFfree(img->Bitdepth16To8);
  img->Bitdepth16To8 = NULL;
  if (img->redcmap != NULL) {
    _TIFFfree(img->redcmap); /* the block holds all three */
    img->redcmap = img->greencmap = img->bluecmap = NULL;
  }
}

/* ---- Convenience readers ---- */

/* The readers' set-up: the test and Begin, a refusal reported under the file name. */
static int beginReader(TIFFRGBAImage* img, TIFF* tif, int stop) {
  char emsg[1024] = "";
  if (TIFFRGBAImageOK(tif, emsg) && TIFFRGBAImageBegin(img, tif, stop, emsg)) return 1;
  TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", emsg);
  return 0;
}

int TIFFReadRGBAImageOriented(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster,
                              int orientation, int stop) {
  /* The image goes to the last rows of the caller's raster, so its whole size must be
   * addressable, not only the rows rendered. */
  if ((uint64)rwidth * rheight > (uint64)TIFF_TMSIZE_T_MAX / sizeof(uint32)) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Raster size %lux%lu too large",
                 static_cast<unsigned long>(rwidth), static_cast<unsigned long>(rheight));
    return 0;
  }
  TIFFRGBAImage img;
  if (!beginReader(&img, tif, stop)) return 0;
  img.req_orientation = static_cast<uint16>(orientation);
  /* A taller raster receives the image in its last rows; a shorter one the first
   * rheight rows of the image. */
  const uint32 rows = rheight < img.height ? rheight : img.height;
  const int ok =
      TIFFRGBAImageGet(&img, raster + static_cast<size_t>(rheight - rows) * rwidth, rwidth, rows);
  TIFFRGBAImageEnd(&img);
  return ok;
}

int TIFFReadRGBAImage(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster, int stop) {
  return TIFFReadRGBAImageOriented(tif, rwidth, rheight, raster, ORIENTATION_BOTLEFT, stop);
}

int TIFFReadRGBAStripExt(TIFF* tif, uint32 row, uint32* raster, int stop_on_error) {
  if (TIFFIsTiled(tif)) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                 "Can't use TIFFReadRGBAStrip() with tiled file.");
    return 0;
  }
  uint32 rowsperstrip;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
  if (rowsperstrip == 0 || (row % rowsperstrip) != 0) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                 "Row passed to TIFFReadRGBAStrip() must be first in a strip.");
    return 0;
  }
  TIFFRGBAImage img;
  if (!beginReader(&img, tif, stop_on_error)) return 0;
  img.row_offset = static_cast<int>(row);
  img.col_offset = 0;
  /* A row beyond the image is refused by TIFFRGBAImageGet. */
  const uint32 rows =
      row < img.height && img.height - row < rowsperstrip ? img.height - row : rowsperstrip;
  if (row > 0x7FFFFFFFU) img.row_offset = -1;
  const int ok = TIFFRGBAImageGet(&img, raster, img.width, rows);
  TIFFRGBAImageEnd(&img);
  return ok;
}

int TIFFReadRGBAStrip(TIFF* tif, uint32 row, uint32* raster) {
  return TIFFReadRGBAStripExt(tif, row, raster, 0);
}

int TIFFReadRGBATileExt(TIFF* tif, uint32 col, uint32 row, uint32* raster, int stop_on_error) {
  if (!TIFFIsTiled(tif)) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                 "Can't use TIFFReadRGBATile() with striped file.");
    return 0;
  }
  uint32 tile_xsize, tile_ysize;
  TIFFGetFieldDefaulted(tif, TIFFTAG_TILEWIDTH, &tile_xsize);
  TIFFGetFieldDefaulted(tif, TIFFTAG_TILELENGTH, &tile_ysize);
  if (tile_xsize == 0 || tile_ysize == 0 || (col % tile_xsize) != 0 || (row % tile_ysize) != 0) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                 "Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile.");
    return 0;
  }
  /* The whole tile raster is written (cleared outside the image), so it must be
   * addressable even when only a corner of the tile lies in the image. */
  if ((uint64)tile_xsize * tile_ysize > (uint64)TIFF_TMSIZE_T_MAX / sizeof(uint32)) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Raster size %lux%lu too large",
                 static_cast<unsigned long>(tile_xsize), static_cast<unsigned long>(tile_ysize));
    return 0;
  }
  TIFFRGBAImage img;
  if (!beginReader(&img, tif, stop_on_error)) return 0;
  /* A corner beyond the image is refused by TIFFRGBAImageGet. */
  const uint32 read_ysize =
      row < img.height && img.height - row < tile_ysize ? img.height - row : tile_ysize;
  const uint32 read_xsize =
      col < img.width && img.width - col < tile_xsize ? img.width - col : tile_xsize;
  img.row_offset = row > 0x7FFFFFFFU ? -1 : static_cast<int>(row);
  img.col_offset = col > 0x7FFFFFFFU ? -1 : static_cast<int>(col);
  const int ok = TIFFRGBAImageGet(&img, raster, read_xsize, read_ysize);
  TIFFRGBAImageEnd(&img);
  if (read_xsize == tile_xsize && read_ysize == tile_ysize) return ok;

  /* A partial tile: move the rendered rows (read_xsize wide) into the full tile raster,
   * keeping the first image row in its last row, and clear everything outside the image.
   * Going from the last row up never overwrites a rendered row not yet moved. */
  for (uint32 i = 0; i < read_ysize; i++) {
    uint32* to = raster + static_cast<size_t>(tile_ysize - i - 1) * tile_xsize;
    const uint32* from = raster + static_cast<size_t>(read_ysize - i - 1) * read_xsize;
    for (uint32 x = read_xsize; x > 0; x--) to[x - 1] = from[x - 1]; /* to >= from */
    _TIFFmemset(raster + static_cast<size_t>(tile_ysize - i - 1) * tile_xsize + read_xsize, 0,
                sizeof(uint32) * (tile_xsize - read_xsize));
  }
  for (uint32 i = read_ysize; i < tile_ysize; i++)
    _TIFFmemset(raster + static_cast<size_t>(tile_ysize - i - 1) * tile_xsize, 0,
                sizeof(uint32) * tile_xsize);
  return ok;
}

int TIFFReadRGBATile(TIFF* tif, uint32 col, uint32 row, uint32* raster) {
  return TIFFReadRGBATileExt(tif, col, row, raster, 0);
}
