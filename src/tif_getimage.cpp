/* RGBA rendering: the test of whether an image can be rendered, the set-up of the
 * rendering state (lookup tables, traversal and pixel conversion routines), the pixel
 * conversion routines, the strip and tile traversals and the convenience readers.
 *
 * Raster pixels are packed R | G << 8 | B << 16 | A << 24. */
#include <math.h>
#include <stdio.h>

#include "tiffiop.h"

// Turns image data into packed 32-bit pixels in the caller's raster, in two layers: a traversal
// reads strips or tiles, and a conversion routine turns each rectangle of samples into pixels.
// TIFFRGBAImageBegin fills a TIFFRGBAImage, picks one routine for each layer and builds the lookup
// tables they share. TIFFRGBAImageGet checks the region and runs the traversal, and
// TIFFRGBAImageEnd frees the tables. The calls must come in that order; offsets and requested
// orientation may be changed between the first two. The readers at the end wrap this sequence for
// a whole image, a strip or a tile.
static const char photoTag[] = "PhotometricInterpretation";

// The arguments are not masked, so each must be at most 255 or it spills into the next channel.
// Alpha is fixed at 255. For example r = 1, g = 2, b = 3 gives 0xFF030201.
static inline uint32 packRGB(uint32 r, uint32 g, uint32 b) {
  return r | (g << 8) | (b << 16) | 0xFF000000U;
}
// Same limits as packRGB, with the caller's alpha in the top byte. Colours are stored as given, so
// a routine for unassociated alpha has to multiply them by alpha before it calls this.
static inline uint32 packRGBA(uint32 r, uint32 g, uint32 b, uint32 a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// The format attribute lets the compiler check the arguments against the format string. It sits on
// a separate declaration because GCC does not accept an attribute after the declarator of a
// function definition.
static void setMessage(char emsg[1024], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void setMessage(char emsg[1024], const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 1023 characters is cut and the result is still terminated. The 1024 in the
  // parameter type is not enforced by the language, so the caller must really supply that much
  // room.
  vsnprintf(emsg, 1024, fmt, ap);
  va_end(ap);
}

// Matters when the photometric tag is missing: TIFFRGBAImageBegin then takes a one-channel image
// in one of these encodings as min-is-white instead of min-is-black.
static bool isCCITTCompression(uint16 compress) {
  return compress == COMPRESSION_CCITTFAX3 || compress == COMPRESSION_CCITTFAX4 ||
         compress == COMPRESSION_CCITTRLE || compress == COMPRESSION_CCITTRLEW;
}

/* ---- Can the image be rendered? ---- */

int TIFFRGBAImageOK(TIFF* tif, char emsg[1024]) {
  // The directory fields are read straight from the handle. emsg is written only on the paths that
  // return 0, so after a success it still holds what the caller put there.
  TIFFDirectory* td = &tif->tif_dir;
  if (!tif->tif_decodestatus) {
    setMessage(emsg, "Sorry, requested compression method is not configured");
    return 0;
  }
  // Depths of 1, 2 and 4 divide a byte evenly, which the tables with 8 / bitspersample pixels per
  // byte rely on. A depth such as 3 would let samples straddle bytes.
  switch (td->td_bitspersample) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
      break;
    default:
      setMessage(emsg, "Sorry, can not handle images with %d-bit samples", td->td_bitspersample);
      return 0;
  }
  // The conversion routines read samples as integers. A 16-bit floating-point image would pass the
  // depth test above, so it has to be refused here.
  if (td->td_sampleformat == SAMPLEFORMAT_IEEEFP) {
    setMessage(emsg, "Sorry, can not handle images with IEEE floating-point samples");
    return 0;
  }
  // Extra samples such as alpha do not count as colour: four samples with one extra leave three
  // colour channels.
  const int colorchannels = td->td_samplesperpixel - td->td_extrasamples;
  uint16 photometric;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    switch (colorchannels) {
      case 1:
        // Fax-encoded images get min-is-white in TIFFRGBAImageBegin instead. The difference does
        // not matter here, since both values go through the same case below.
        photometric = PHOTOMETRIC_MINISBLACK;
        break;
      case 3:
        photometric = PHOTOMETRIC_RGB;
        break;
      default:
        setMessage(emsg, "Missing needed %s tag", photoTag);
        return 0;
    }
  }
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
      // The packed routines turn each source byte into several one-sample pixels, so they cannot
      // skip a second sample interleaved within the byte. Separate planes do not have this problem
      // and pass.
      if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_samplesperpixel != 1 &&
          td->td_bitspersample < 8) {
        setMessage(emsg,
                   "Sorry, can not handle contiguous data with %s=%d, and %s=%d and Bits/Sample=%d",
                   photoTag, photometric, "Samples/pixel", td->td_samplesperpixel,
                   td->td_bitspersample);
        return 0;
      }
      break;
    case PHOTOMETRIC_YCBCR:
      break;
    case PHOTOMETRIC_RGB:
      if (colorchannels < 3) {
        setMessage(emsg, "Sorry, can not handle RGB image with %s=%d", "Color channels",
                   colorchannels);
        return 0;
      }
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16 inkset;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
      if (inkset != INKSET_CMYK) {
        setMessage(emsg, "Sorry, can not handle separated image with %s=%d", "InkSet", inkset);
        return 0;
      }
      // The CMYK routines read four samples per pixel, the last being black. Further samples are
      // allowed here, because the contiguous routine steps over them.
      if (td->td_samplesperpixel < 4) {
        setMessage(emsg, "Sorry, can not handle separated image with %s=%d", "Samples/pixel",
                   td->td_samplesperpixel);
        return 0;
      }
      break;
    }
    case PHOTOMETRIC_LOGL:
      if (td->td_compression != COMPRESSION_VEXALOG) {
        setMessage(emsg, "Sorry, LogL data must have %s=%d", "Compression", COMPRESSION_VEXALOG);
        return 0;
      }
      break;
    case PHOTOMETRIC_LOGLUV:
      if (td->td_compression != COMPRESSION_VEXALOG && td->td_compression != COMPRESSION_VEXALOG24) {
        setMessage(emsg, "Sorry, LogLuv data must have %s=%d or %d", "Compression",
                   COMPRESSION_VEXALOG, COMPRESSION_VEXALOG24);
        return 0;
      }
      if (td->td_planarconfig != PLANARCONFIG_CONTIG) {
        setMessage(emsg, "Sorry, can not handle LogLuv images with %s=%d", "Planarconfiguration",
                   td->td_planarconfig);
        return 0;
      }
      if (td->td_samplesperpixel != 3 || colorchannels != 3) {
        setMessage(emsg, "Sorry, can not handle image with %s=%d, %s=%d", "Samples/pixel",
                   td->td_samplesperpixel, "colorchannels", colorchannels);
        return 0;
      }
      break;
    case PHOTOMETRIC_CIELAB:
      // putcontig8bitCIELab steps exactly three bytes per pixel, whatever samplesperpixel says, so
      // any other layout would make it drift through the row.
      if (td->td_samplesperpixel != 3 || colorchannels != 3 || td->td_bitspersample != 8) {
        setMessage(emsg, "Sorry, can not handle image with %s=%d, %s=%d and %s=%d",
                   "Samples/pixel", td->td_samplesperpixel, "colorchannels", colorchannels,
                   "Bits/sample", td->td_bitspersample);
        return 0;
      }
      break;
    default:
      setMessage(emsg, "Sorry, can not handle image with %s=%d", photoTag, photometric);
      return 0;
  }
  return 1;
}

/* ---- Lookup tables ---- */

/* Grey and palette tables: for each byte value, the packed pixels it encodes, most
 * significant bits first. One block holds the 256 pointers and the pixels. */
static uint32** makePixelTable(TIFF* tif, int bitspersample, const char* what) {
  // A byte holds 8, 4 or 2 pixels at 1, 2 or 4 bits, and one entry per byte value is enough from 8
  // bits up. With 8-byte pointers a 1-bit table takes 256 * 8 bytes of pointers and 256 * 8 * 4
  // bytes of pixels, 10240 in all.
  const int perbyte = bitspersample < 8 ? 8 / bitspersample : 1;
  const tmsize_t bytes = 256 * static_cast<tmsize_t>(sizeof(uint32*)) +
                         256 * perbyte * static_cast<tmsize_t>(sizeof(uint32));
  uint32** table = static_cast<uint32**>(_TIFFmalloc(bytes));
  if (table == NULL) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", what);
    return NULL;
  }
  // The pixels start right behind the 256 pointers, so one _TIFFfree of the table releases both.
  // The pixels are still unset on return; makebwmap or makecmap fills them in.
  uint32* p = reinterpret_cast<uint32*>(table + 256);
  for (int i = 0; i < 256; i++) {
    table[i] = p;
    p += perbyte;
  }
  return table;
}

/* Sample of byte `i` at position `k` (0 = most significant) for the given depth. */
static inline int sampleOf(int i, int k, int bitspersample) {
  // At 8 bits the byte is the sample. At 16 bits the index stands for the high byte of the sample,
  // so it is also used unchanged.
  if (bitspersample >= 8) return i;
  // With 2-bit samples, byte 0xB4 holds 2, 3, 1, 0 from the top. For k = 1 the shift is 8 - 2 * 2
  // = 4, and 0xB4 >> 4 masked with 3 gives 3.
  const int shift = 8 - bitspersample * (k + 1);
  return (i >> shift) & ((1 << bitspersample) - 1);
}

// Needs img->Map filled in by setupMap. It combines unpacking and grey scaling in one lookup: for
// 1-bit min-is-black data, byte 0x80 yields one white pixel followed by seven black ones.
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
  // 16-bit data gets a table of 256 entries, not 65536, because put16bitbwtile looks up the high
  // byte alone. A 4-bit image gets a range of 15.
  const int32 range = img->bitspersample == 16 ? 255 : (1 << img->bitspersample) - 1;
  img->Map = static_cast<TIFFRGBValue*>(_TIFFmalloc((range + 1) * sizeof(TIFFRGBValue)));
  if (img->Map == NULL) {
    TIFFErrorExt(img->tif->tif_clientdata, TIFFFileName(img->tif),
                 "No space for photometric conversion table");
    return 0;
  }
  for (int32 x = 0; x <= range; x++) {
    // Min-is-white is handled by reversing the index, so the conversion routines need no separate
    // case for it. At 4 bits, sample 5 becomes 5 * 255 / 15 = 85, or 10 * 255 / 15 = 170 when
    // white is the minimum.
    const int32 v = img->photometric == PHOTOMETRIC_MINISWHITE ? range - x : x;
    img->Map[x] = static_cast<TIFFRGBValue>((v * 255) / range);
  }
  if (img->photometric == PHOTOMETRIC_MINISWHITE || img->photometric == PHOTOMETRIC_MINISBLACK) {
    /* Greyscale goes through BWmap alone. */
    const int ok = makebwmap(img);
    // Map is released whether or not makebwmap succeeded, since its values are now in BWmap.
    // Clearing the pointer keeps TIFFRGBAImageEnd from freeing it a second time.
    _TIFFfree(img->Map);
    img->Map = NULL;
    return ok;
  }
  return 1;
}

/* A colormap is taken as 16-bit when any entry is 256 or more; files written by old
 * software hold 8-bit values, which are used as they are. */
static int checkcmap(TIFFRGBAImage* img) {
  // Each channel has one entry per possible sample value, 16 at 4 bits and 256 at 8 bits. This
  // matches the size of the copies made in TIFFRGBAImageBegin.
  const tmsize_t n = static_cast<tmsize_t>(1) << img->bitspersample;
  for (tmsize_t i = 0; i < n; i++) {
    if (img->redcmap[i] >= 256 || img->greencmap[i] >= 256 || img->bluecmap[i] >= 256) return 16;
  }
  return 8;
}

// Keeps the high byte of each entry, so 0xABCD becomes 0xAB. The change is made in place, which is
// why img holds its own copy of the colormap and not pointers into the directory.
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
      // Both branches in buildMap leave entries of at most 255, and the mask holds each one to the
      // 8 bits that packRGB expects.
      img->PALmap[i][k] = packRGB(img->redcmap[c] & 0xFF, img->greencmap[c] & 0xFF,
                                  img->bluecmap[c] & 0xFF);
    }
  }
  return 1;
}

static int buildMap(TIFFRGBAImage* img) {
  switch (img->photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_SEPARATED:
      // 8-bit samples already cover 0 to 255 and need no scaling table, so Map stays NULL for
      // them. Other depths fall through to setupMap.
      if (img->bitspersample == 8) break;
      [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      return setupMap(img);
    case PHOTOMETRIC_PALETTE:
      // The test has to come before the shift: shifting a map that already holds 8-bit values
      // would turn each colour into 0.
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

/* Premultiplication: entry alpha * 256 + value is value * alpha / 255, rounded. */
static int BuildMapUaToAa(TIFFRGBAImage* img) {
  // An existing table is kept, so the function may be called again for the same img.
  // TIFFRGBAImageEnd frees it.
  if (img->UaToAa != NULL) return 1;
  img->UaToAa = static_cast<uint8*>(_TIFFmalloc(65536));
  if (img->UaToAa == NULL) {
    TIFFErrorExt(img->tif->tif_clientdata, "BuildMapUaToAa", "Out of memory");
    return 0;
  }
  uint8* m = img->UaToAa;
  // Alpha is the outer index, so the 256 results for one alpha are adjacent and a routine can
  // fetch that row once per pixel with alpha << 8. For alpha 128 and value 200 the entry is (25600
  // + 127) / 255 = 100.
  for (int a = 0; a < 256; a++)
    for (int v = 0; v < 256; v++) *m++ = static_cast<uint8>((v * a + 127) / 255);
  return 1;
}

static int BuildMapBitdepth16To8(TIFFRGBAImage* img) {
  if (img->Bitdepth16To8 != NULL) return 1;
  img->Bitdepth16To8 = static_cast<uint8*>(_TIFFmalloc(65536));
  if (img->Bitdepth16To8 == NULL) {
    TIFFErrorExt(img->tif->tif_clientdata, "BuildMapBitdepth16To8", "Out of memory");
    return 0;
  }
  // Divides by 257 with rounding, because 255 * 257 = 65535 maps full scale exactly onto full
  // scale. Sample 32768 gives 32896 / 257 = 128 and 65535 gives 255, so the result fits a byte.
  for (uint32 n = 0; n < 65536; n++) img->Bitdepth16To8[n] = static_cast<uint8>((n + 128) / 257);
  return 1;
}

static int initYCbCrConversion(TIFFRGBAImage* img) {
  static const char module[] = "initYCbCrConversion";
  TIFF* tif = img->tif;
  if (img->ycbcr == NULL) {
    /* The record and its tables in one block (see TIFFYCbCrToRGBInit). */
    const tmsize_t head = (sizeof(TIFFYCbCrToRGB) + 7) & ~static_cast<tmsize_t>(7);
    // head is the record size rounded up to a multiple of 8, for example 52 to 56, which keeps the
    // tables behind it aligned. The last term covers five tables of 256 four-byte entries, as many
    // as chromaOf and ycbcrPixel read between them. If a check below fails, the block stays in img
    // and TIFFRGBAImageEnd frees it.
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
  // luma[1] is the green coefficient, by which the YCbCr to RGB equations divide, so zero is
  // refused along with NaN.
  if (isnan(luma[0]) || isnan(luma[1]) || luma[1] == 0.0F || isnan(luma[2])) {
    TIFFErrorExt(tif->tif_clientdata, module, "Invalid values for YCbCrCoefficients tag");
    return 0;
  }
  for (int i = 0; i < 6; i++) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well. The bounds keep each value convertible to a signed 32-bit integer:
    // 2147483648 is the first float too large for one.
    if (!(refBlackWhite[i] > -2147483520.0F && refBlackWhite[i] < 2147483648.0F)) {
      TIFFErrorExt(tif->tif_clientdata, module, "Invalid values for ReferenceBlackWhite tag");
      return 0;
    }
  }
  TIFFYCbCrToRGBInit(img->ycbcr, luma, refBlackWhite);
  return 1;
}

/* sRGB primaries, D65-adapted matrix, gamma 2.4. */
static const TIFFDisplay display_sRGB = {{{3.2410F, -1.5374F, -0.4986F},
                                          {-0.9692F, 1.8760F, 0.0416F},
                                          {0.0556F, -0.2040F, 1.0570F}},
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

// Declared ahead because initCIELabConversion returns its address, while the body stands with the
// other conversion routines.
static void putcontig8bitCIELab(TIFFRGBAImage*, uint32*, uint32, uint32, uint32, uint32, int32,
                                int32, unsigned char*);

// Prepares the conversion state and returns the routine that uses it. PickContigCase stores the
// result directly as its choice, so NULL makes the set-up fail.
static tileContigRoutine initCIELabConversion(TIFFRGBAImage* img) {
  static const char module[] = "initCIELabConversion";
  TIFF* tif = img->tif;
  float* whitePoint;
  TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &whitePoint);
  // whitePoint holds the chromaticities x and y, and y is the divisor in both equations below.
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
  // White gets a luminance of 100, and the other two components follow as x / y and (1 - x - y) /
  // y times that. For x = 0.3127 and y = 0.3290 they come to about 95.0 and 108.9.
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

#define CONTIG_ARGS                                                                           \
  TIFFRGBAImage *img, uint32 *cp, uint32 /*x*/, uint32 /*y*/, uint32 w, uint32 h, int32 fromskew, \
      int32 toskew, unsigned char *pp
// The fourth pointer is alpha, or black for CMYK. It is NULL when the traversal reads no such
// plane, so a routine may use it only if it is chosen together with a nonzero img->alpha.
#define SEPARATE_ARGS                                                                      \
  TIFFRGBAImage *img, uint32 *cp, uint32 /*x*/, uint32 /*y*/, uint32 w, uint32 h,          \
      int32 fromskew, int32 toskew, unsigned char *r, unsigned char *g, unsigned char *b, \
      unsigned char *a

/* Packed samples below 8 bits: each source byte expands through the table into
 * PERBYTE ready pixels. */
template <int PERBYTE>
static inline void expandPacked(uint32** map, uint32* cp, uint32 w, uint32 h, int32 fromskew,
                                int32 toskew, const unsigned char* pp) {
  // Converts the skip from pixels to bytes. The division is exact because sourceSkew returns whole
  // bytes times the pixels per byte.
  fromskew /= PERBYTE;
  while (h-- > 0) {
    uint32 x = w;
    for (; x >= PERBYTE; x -= PERBYTE) {
      const uint32* px = map[*pp++];
      for (int k = 0; k < PERBYTE; k++) cp[k] = px[k];
      cp += PERBYTE;
    }
    // The last byte of a row may be used in part, and it still counts as consumed. With 1-bit data
    // and w = 10, the loop above expands one byte into 8 pixels, this step takes 2 from the next,
    // and pp has moved by two bytes. sourceSkew rounds the width up to bytes in the same way.
    if (x > 0) {
      const uint32* px = map[*pp++];
      for (uint32 k = 0; k < x; k++) cp[k] = px[k];
      cp += x;
    }
    cp += toskew;
    pp += fromskew;
  }
}

// The template argument must be 8 / bitspersample, since it is also the number of pixels makecmap
// or makebwmap stored behind each table pointer. A mismatch would read past a table row. The same
// holds for the five wrappers that follow.
static void put1bitcmaptile(CONTIG_ARGS) {
  expandPacked<8>(img->PALmap, cp, w, h, fromskew, toskew, pp);
}
static void put2bitcmaptile(CONTIG_ARGS) {
  expandPacked<4>(img->PALmap, cp, w, h, fromskew, toskew, pp);
}
static void put4bitcmaptile(CONTIG_ARGS) {
  expandPacked<2>(img->PALmap, cp, w, h, fromskew, toskew, pp);
}
static void put1bitbwtile(CONTIG_ARGS) {
  expandPacked<8>(img->BWmap, cp, w, h, fromskew, toskew, pp);
}
static void put2bitbwtile(CONTIG_ARGS) {
  expandPacked<4>(img->BWmap, cp, w, h, fromskew, toskew, pp);
}
static void put4bitbwtile(CONTIG_ARGS) {
  expandPacked<2>(img->BWmap, cp, w, h, fromskew, toskew, pp);
}

/* One byte per pixel through a table of single pixels, `stride` bytes apart. */
static inline void lookupBytes(uint32** map, uint32* cp, uint32 w, uint32 h, int32 fromskew,
                               int32 toskew, const unsigned char* pp, int stride) {
  // The caller counts skew in pixels, and one pixel spans stride bytes.
  fromskew *= stride;
  if (stride == 1) {
    while (h-- > 0) {
      for (uint32 x = 0; x < w; x++) cp[x] = map[pp[x]][0];
      // The cast matters when the raster is filled upward. With w = 100 and toskew = -200 the step
      // must be -100, but adding an int32 to a uint32 would give a huge positive number instead.
      cp += static_cast<ptrdiff_t>(w) + toskew;
      pp += static_cast<ptrdiff_t>(w) + fromskew;
    }
    return;
  }
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      cp[x] = map[*pp][0];
      pp += stride;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    pp += fromskew;
  }
}

// Only the first sample of each pixel is looked up; passing samplesperpixel as the stride steps
// over any others.
static void put8bitcmaptile(CONTIG_ARGS) {
  lookupBytes(img->PALmap, cp, w, h, fromskew, toskew, pp, img->samplesperpixel);
}
static void putgreytile(CONTIG_ARGS) {
  lookupBytes(img->BWmap, cp, w, h, fromskew, toskew, pp, img->samplesperpixel);
}

// Chosen for two-sample pixels, grey then alpha. The table entry carries alpha 255 from packRGB,
// so the mask clears it before the stored alpha goes in: entry 0xFF808080 with alpha 0x40 becomes
// 0x40808080. The grey value itself is not scaled by alpha.
static void putagreytile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  uint32** BWmap = img->BWmap;
  fromskew *= spp;
  while (h-- > 0) {
    for (uint32 x = w; x > 0; x--) {
      *cp++ = (BWmap[pp[0]][0] & 0x00FFFFFFU) | (static_cast<uint32>(pp[1]) << 24);
      pp += spp;
    }
    cp += toskew;
    pp += fromskew;
  }
}

// Looks up the high byte of each 16-bit sample, so 0x1234 uses entry 0x12. Because wp points to
// 16-bit words, both the step and the skew count samples, not bytes.
static void put16bitbwtile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  uint32** BWmap = img->BWmap;
  const uint16* wp = reinterpret_cast<const uint16*>(pp);
  fromskew *= spp;
  while (h-- > 0) {
    for (uint32 x = w; x > 0; x--) {
      *cp++ = BWmap[*wp >> 8][0];
      wp += spp;
    }
    cp += toskew;
    wp += fromskew;
  }
}

// Samples after the third are skipped and the pixel is opaque. This is also the route for RGB data
// whose extra sample was not recognised as alpha.
static void putRGBcontig8bittile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  fromskew *= spp;
  while (h-- > 0) {
    if (spp == 3) {
      /* The common layout gets a constant stride, which the compiler unrolls. */
      for (uint32 x = 0; x < w; x++) cp[x] = packRGB(pp[3 * x], pp[3 * x + 1], pp[3 * x + 2]);
      pp += 3 * static_cast<size_t>(w);
    } else {
      for (uint32 x = 0; x < w; x++) {
        cp[x] = packRGB(pp[0], pp[1], pp[2]);
        pp += spp;
      }
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    pp += fromskew;
  }
}

// Associated alpha means that the colours were stored already multiplied, so the four samples are
// packed unchanged. pp[3] exists because PickContigCase asks for at least four samples before
// choosing this.
static void putRGBAAcontig8bittile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  fromskew *= spp;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      cp[x] = packRGBA(pp[0], pp[1], pp[2], pp[3]);
      pp += spp;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    pp += fromskew;
  }
}

static void putRGBUAcontig8bittile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  fromskew *= spp;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      const uint32 av = pp[3];
      // Selects the 256 products for this pixel's alpha in the table from BuildMapUaToAa, so each
      // colour costs one lookup and no division. Alpha 128 turns a red of 200 into 100.
      const uint8* m = img->UaToAa + (av << 8);
      cp[x] = packRGBA(m[pp[0]], m[pp[1]], m[pp[2]], av);
      pp += spp;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    pp += fromskew;
  }
}

// Scales with rounding through Bitdepth16To8, unlike the greyscale routine, which takes the high
// byte. Sample 0x12FF becomes 19 here, while its high byte is 18.
static void putRGBcontig16bittile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  const uint8* d = img->Bitdepth16To8;
  const uint16* wp = reinterpret_cast<const uint16*>(pp);
  fromskew *= spp;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      cp[x] = packRGB(d[wp[0]], d[wp[1]], d[wp[2]]);
      wp += spp;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    wp += fromskew;
  }
}

// Alpha goes through the same 16 to 8 bit table as the colours, so the premultiplied relation
// between them survives apart from rounding.
static void putRGBAAcontig16bittile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  const uint8* d = img->Bitdepth16To8;
  const uint16* wp = reinterpret_cast<const uint16*>(pp);
  fromskew *= spp;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      cp[x] = packRGBA(d[wp[0]], d[wp[1]], d[wp[2]], d[wp[3]]);
      wp += spp;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    wp += fromskew;
  }
}

static void putRGBUAcontig16bittile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  const uint8* d = img->Bitdepth16To8;
  const uint16* wp = reinterpret_cast<const uint16*>(pp);
  fromskew *= spp;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      // Alpha is reduced to 8 bits first because UaToAa is indexed by 8-bit alpha and 8-bit value.
      // That is why PickContigCase builds both tables before it selects this routine.
      const uint32 av = d[wp[3]];
      const uint8* m = img->UaToAa + (av << 8);
      cp[x] = packRGBA(m[d[wp[0]]], m[d[wp[1]]], m[d[wp[2]]], av);
      wp += spp;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    wp += fromskew;
  }
}

/* CMYK without a colour profile: each channel is (255 - ink) scaled by (255 - K). */
static inline uint32 cmykPixel(uint32 c, uint32 m, uint32 y, uint32 k, const TIFFRGBValue* map) {
  // With c = 55 and k = 51, kk is 204 and red is 204 * 200 / 255 = 160. Full black gives kk = 0
  // and a black pixel whatever the other inks are. The results cannot exceed 255, so they suit
  // packRGB and a 256-entry map.
  const uint32 kk = 255 - k;
  uint32 r = (kk * (255 - c)) / 255, g = (kk * (255 - m)) / 255, b = (kk * (255 - y)) / 255;
  if (map != NULL) {
    r = map[r];
    g = map[g];
    b = map[b];
  }
  return packRGB(r, g, b);
}

// The fourth sample is black, not alpha, so the result is opaque. Samples after it are stepped
// over.
static void putRGBcontig8bitCMYKtile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  fromskew *= spp;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      cp[x] = cmykPixel(pp[0], pp[1], pp[2], pp[3], NULL);
      pp += spp;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    pp += fromskew;
  }
}

static void putRGBcontig8bitCMYKMaptile(CONTIG_ARGS) {
  const int spp = img->samplesperpixel;
  fromskew *= spp;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      cp[x] = cmykPixel(pp[0], pp[1], pp[2], pp[3], img->Map);
      pp += spp;
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    pp += fromskew;
  }
}

static void putcontig8bitCIELab(CONTIG_ARGS) {
  fromskew *= 3;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      float X, Y, Z;
      uint32 rr, gg, bb;
      // Lightness is an unsigned byte, while the two colour axes are signed: byte 0xF6 has to
      // reach the converter as -10, not 246. The conversion passes through XYZ, using the state
      // that initCIELabConversion prepared.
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
  // Amounts to add to luma for each channel. They may be negative, hence the signed type.
  int32 r, g, b;
};
static inline Chroma chromaOf(const TIFFYCbCrToRGB* yc, uint32 Cb, uint32 Cr) {
  // The green tables hold fixed-point values with 16 fraction bits. They are added before the
  // shift so that the fraction is dropped once, from the sum. The red and blue tables already hold
  // whole units.
  return {yc->Cr_r_tab[Cr], (yc->Cb_g_tab[Cb] + yc->Cr_g_tab[Cr]) >> 16, yc->Cb_b_tab[Cb]};
}
// Luma plus chroma can leave the byte range, and packRGB does not mask its arguments. A luma of
// 250 with a red offset of 40 gives 290 and must become 255.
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
static void putYCbCrUnits(TIFFRGBAImage* img, uint32* cp, uint32 w, uint32 h, int32 fromskew,
                          int32 toskew, const unsigned char* pp) {
  // Bytes in one unit: the luma samples plus one Cb and one Cr. For 2 x 2 units that is 6 bytes,
  // with Cb at index 4 and Cr at index 5.
  constexpr int unit = H * V + 2;
  const TIFFYCbCrToRGB* yc = img->ycbcr;
  const ptrdiff_t rowstep = static_cast<ptrdiff_t>(w) + toskew; /* raster row to raster row */
  // The skip is turned into whole units, and the division may round down because a cut unit is
  // consumed in full. In a 16-pixel tile row with H = 2 and w = 15, all 8 units are read and
  // fromskew is 1, giving a skip of 0.
  const ptrdiff_t skip = static_cast<ptrdiff_t>(fromskew / H) * unit;
  while (h > 0) {
    const uint32 rows = h < static_cast<uint32>(V) ? h : static_cast<uint32>(V);
    uint32* line = cp;
    uint32 x = w;
    // The fast path writes V raster rows at once, so it may run only when that many remain. For a
    // shorter last band the loop below handles the entire row of units.
    if (rows == static_cast<uint32>(V)) {
      for (; x >= static_cast<uint32>(H); x -= H) {
        const Chroma c = chromaOf(yc, pp[H * V], pp[H * V + 1]);
        // rowstep is negative when the raster is filled upward, so later luma rows then land at
        // lower addresses. The product is signed for that reason.
        for (int j = 0; j < V; j++)
          for (int i = 0; i < H; i++) line[j * rowstep + i] = ycbcrPixel(yc, pp[j * H + i], c);
        line += H;
        pp += unit;
      }
    }
    // With H = 2 and w = 5 the fast path writes 4 pixels and one column is left. The unit is still
    // passed by its full size, because the next unit row starts after whole units.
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
    // A last band with fewer than V rows also moves cp by V rows, but h is then 0 and the pointer
    // is not used again.
    cp += V * rowstep;
    pp += skip;
  }
}

// The digits in these names are H then V, the order in which PickContigCase forms its switch
// value. The arguments have to agree with the image's subsampling, since they set the unit size.
static void putcontig8bitYCbCr44tile(CONTIG_ARGS) {
  putYCbCrUnits<4, 4>(img, cp, w, h, fromskew, toskew, pp);
}
static void putcontig8bitYCbCr42tile(CONTIG_ARGS) {
  putYCbCrUnits<4, 2>(img, cp, w, h, fromskew, toskew, pp);
}
static void putcontig8bitYCbCr41tile(CONTIG_ARGS) {
  putYCbCrUnits<4, 1>(img, cp, w, h, fromskew, toskew, pp);
}
static void putcontig8bitYCbCr22tile(CONTIG_ARGS) {
  putYCbCrUnits<2, 2>(img, cp, w, h, fromskew, toskew, pp);
}
static void putcontig8bitYCbCr21tile(CONTIG_ARGS) {
  putYCbCrUnits<2, 1>(img, cp, w, h, fromskew, toskew, pp);
}
static void putcontig8bitYCbCr12tile(CONTIG_ARGS) {
  putYCbCrUnits<1, 2>(img, cp, w, h, fromskew, toskew, pp);
}
static void putcontig8bitYCbCr11tile(CONTIG_ARGS) {
  putYCbCrUnits<1, 1>(img, cp, w, h, fromskew, toskew, pp);
}

/* Separate planes, 8 bits. Greyscale passes its one plane as r, g and b. */
static void putRGBseparate8bittile(SEPARATE_ARGS) {
  (void)img;
  (void)a;
  // Each plane has one sample per pixel, so no step by samplesperpixel is needed and the three
  // pointers move alike. They may be equal, since the data is only read.
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) cp[x] = packRGB(r[x], g[x], b[x]);
    cp += static_cast<ptrdiff_t>(w) + toskew;
    r += static_cast<ptrdiff_t>(w) + fromskew;
    g += static_cast<ptrdiff_t>(w) + fromskew;
    b += static_cast<ptrdiff_t>(w) + fromskew;
  }
}

static void putRGBAAseparate8bittile(SEPARATE_ARGS) {
  (void)img;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) cp[x] = packRGBA(r[x], g[x], b[x], a[x]);
    cp += static_cast<ptrdiff_t>(w) + toskew;
    r += static_cast<ptrdiff_t>(w) + fromskew;
    g += static_cast<ptrdiff_t>(w) + fromskew;
    b += static_cast<ptrdiff_t>(w) + fromskew;
    a += static_cast<ptrdiff_t>(w) + fromskew;
  }
}

// Multiplies the colours by alpha through UaToAa like the contiguous version, with alpha coming
// from its own plane.
static void putRGBUAseparate8bittile(SEPARATE_ARGS) {
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      const uint32 av = a[x];
      const uint8* m = img->UaToAa + (av << 8);
      cp[x] = packRGBA(m[r[x]], m[g[x]], m[b[x]], av);
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    r += static_cast<ptrdiff_t>(w) + fromskew;
    g += static_cast<ptrdiff_t>(w) + fromskew;
    b += static_cast<ptrdiff_t>(w) + fromskew;
    a += static_cast<ptrdiff_t>(w) + fromskew;
  }
}

// The fourth plane is black here. PickSeparateCase sets img->alpha along with this routine so that
// the traversal reads that plane and passes a pointer that is not NULL.
static void putCMYKseparate8bittile(SEPARATE_ARGS) {
  (void)img;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) cp[x] = cmykPixel(r[x], g[x], b[x], a[x], NULL);
    cp += static_cast<ptrdiff_t>(w) + toskew;
    r += static_cast<ptrdiff_t>(w) + fromskew;
    g += static_cast<ptrdiff_t>(w) + fromskew;
    b += static_cast<ptrdiff_t>(w) + fromskew;
    a += static_cast<ptrdiff_t>(w) + fromskew;
  }
}

// The traversal supplies byte pointers, already placed at the first sample. After the casts,
// fromskew counts 16-bit samples, which is what the traversal passes, so it needs no scaling.
static void putRGBseparate16bittile(SEPARATE_ARGS) {
  (void)a;
  const uint8* d = img->Bitdepth16To8;
  const uint16* wr = reinterpret_cast<const uint16*>(r);
  const uint16* wg = reinterpret_cast<const uint16*>(g);
  const uint16* wb = reinterpret_cast<const uint16*>(b);
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) cp[x] = packRGB(d[wr[x]], d[wg[x]], d[wb[x]]);
    cp += static_cast<ptrdiff_t>(w) + toskew;
    wr += static_cast<ptrdiff_t>(w) + fromskew;
    wg += static_cast<ptrdiff_t>(w) + fromskew;
    wb += static_cast<ptrdiff_t>(w) + fromskew;
  }
}

static void putRGBAAseparate16bittile(SEPARATE_ARGS) {
  const uint8* d = img->Bitdepth16To8;
  const uint16* wr = reinterpret_cast<const uint16*>(r);
  const uint16* wg = reinterpret_cast<const uint16*>(g);
  const uint16* wb = reinterpret_cast<const uint16*>(b);
  const uint16* wa = reinterpret_cast<const uint16*>(a);
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) cp[x] = packRGBA(d[wr[x]], d[wg[x]], d[wb[x]], d[wa[x]]);
    cp += static_cast<ptrdiff_t>(w) + toskew;
    wr += static_cast<ptrdiff_t>(w) + fromskew;
    wg += static_cast<ptrdiff_t>(w) + fromskew;
    wb += static_cast<ptrdiff_t>(w) + fromskew;
    wa += static_cast<ptrdiff_t>(w) + fromskew;
  }
}

static void putRGBUAseparate16bittile(SEPARATE_ARGS) {
  const uint8* d = img->Bitdepth16To8;
  const uint16* wr = reinterpret_cast<const uint16*>(r);
  const uint16* wg = reinterpret_cast<const uint16*>(g);
  const uint16* wb = reinterpret_cast<const uint16*>(b);
  const uint16* wa = reinterpret_cast<const uint16*>(a);
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) {
      // The reduced alpha serves both as the table row and as the stored alpha, so the colours
      // match the alpha that ends up in the pixel.
      const uint32 av = d[wa[x]];
      const uint8* m = img->UaToAa + (av << 8);
      cp[x] = packRGBA(m[d[wr[x]]], m[d[wg[x]]], m[d[wb[x]]], av);
    }
    cp += static_cast<ptrdiff_t>(w) + toskew;
    wr += static_cast<ptrdiff_t>(w) + fromskew;
    wg += static_cast<ptrdiff_t>(w) + fromskew;
    wb += static_cast<ptrdiff_t>(w) + fromskew;
    wa += static_cast<ptrdiff_t>(w) + fromskew;
  }
}

// The three planes are Y, Cb and Cr in that order. Chroma is looked up again for each pixel, which
// is right because PickSeparateCase accepts this layout only without subsampling.
static void putseparate8bitYCbCr11tile(SEPARATE_ARGS) {
  (void)a;
  const TIFFYCbCrToRGB* yc = img->ycbcr;
  while (h-- > 0) {
    for (uint32 x = 0; x < w; x++) cp[x] = ycbcrPixel(yc, r[x], chromaOf(yc, g[x], b[x]));
    cp += static_cast<ptrdiff_t>(w) + toskew;
    r += static_cast<ptrdiff_t>(w) + fromskew;
    g += static_cast<ptrdiff_t>(w) + fromskew;
    b += static_cast<ptrdiff_t>(w) + fromskew;
  }
}

#undef CONTIG_ARGS
#undef SEPARATE_ARGS

/* ---- Traversals ---- */

enum { FLIP_VERTICALLY = 0x01, FLIP_HORIZONTALLY = 0x02 };

/* Orientations 5 to 8 (rows and columns exchanged) are treated as 1 to 4: the raster is
 * never transposed. */
static int setorientation(TIFFRGBAImage* img) {
  // Rows stand for the stored orientation and columns for the requested one; 1 is a vertical flip,
  // 2 a horizontal one and 3 both. Stored 1 (top left) with requested 4 (bottom left) reads
  // flips[0][3] = 1, so the image is written from the last raster row upward.
  static const int flips[4][4] = {{0, 2, 3, 1}, {2, 0, 1, 3}, {3, 1, 0, 2}, {1, 3, 2, 0}};
  // A value outside 1 to 8 means no flip, not an error.
  if (img->orientation < 1 || img->orientation > 8) return 0;
  if (img->req_orientation < 1 || img->req_orientation > 8) return 0;
  return flips[(img->orientation - 1) % 4][(img->req_orientation - 1) % 4];
}

// Swaps over the full raster width, so an image narrower than the raster ends up against the right
// edge. w must be at least 1, because right starts at w - 1; TIFFRGBAImageGet returns early for a
// width of 0.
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
  // Runs after a failure too, so the rows already rendered get the same orientation as in a full
  // walk. With h = 10, six rows done and upward filling, rows 4 to 9 are mirrored.
  if (flip & FLIP_HORIZONTALLY)
    mirrorRows(raster, w, (flip & FLIP_VERTICALLY) ? h - rowsDone : 0, rowsDone);
  return ok;
}

/* Subsampled YCbCr is stored in units of hs x vs pixels; everything else pixel by pixel. */
static bool subsampledUnits(TIFFRGBAImage* img, uint16* hs, uint16* vs) {
  // JPEG images for which TIFFRGBAImageBegin switched photometric to RGB return false here,
  // because their decoded data no longer comes in units.
  if (img->photometric != PHOTOMETRIC_YCBCR || !img->isContig) return false;
  TIFFGetFieldDefaulted(img->tif, TIFFTAG_YCBCRSUBSAMPLING, hs, vs);
  return *hs != 0 && *vs != 0;
}

/* The conversion routines trust the rectangle; this checks, before each call, that the
 * bytes it will read lie inside the buffer of `bufsize` bytes: `nrow` rows from `pos` of
 * `rowbytes` each (the last one `lastbytes` long), or for subsampled YCbCr ceil(nrow / vs)
 * unit rows of `unitrow` bytes. */
static bool bandFits(TIFFRGBAImage* img, tmsize_t bufsize, uint64 pos, uint64 rowbytes,
                     uint64 lastbytes, uint32 nrow, bool units, uint16 vs, uint64 unitrow) {
  // The last row counts only for the bytes used, since a region may end before the row does. Three
  // rows of 100 bytes with 60 used in the last need pos + 260. In units, five rows at vs = 2 need
  // three unit rows. nrow must be at least 1, or nrow - 1 wraps.
  const uint64 need =
      units ? pos + TIFFhowmany_64(nrow, vs) * unitrow : pos + (nrow - 1) * rowbytes + lastbytes;
  if (need <= static_cast<uint64>(bufsize)) return true;
  TIFFErrorExt(img->tif->tif_clientdata, TIFFFileName(img->tif),
               "Image data too short for the rows requested");
  return false;
}

/* Bytes that `n` pixels of `samples` samples each occupy. */
static uint64 pixelBytes(TIFFRGBAImage* img, uint64 n, int samples) {
  // Computed in 64 bits and rounded up to whole bytes: ten 1-bit pixels take 2 bytes.
  return TIFFhowmany8_64(n * static_cast<uint64>(samples) * img->bitspersample);
}

/* The source skip, in the routines' pixel units, from a row of `width` pixels to the next
 * row of a buffer whose rows hold `rowpixels`. Packed samples below 8 bits are skipped in
 * whole bytes, so their skip is the byte difference times the pixels per byte. */
static uint32 sourceSkew(TIFFRGBAImage* img, uint32 rowpixels, uint32 width) {
  if (img->bitspersample >= 8) return rowpixels - width;
  // A plain pixel difference can fall short. For 1-bit rows of 17 pixels with 16 used, a row has 3
  // bytes and 2 are read, so one byte must be skipped. The result is 8, which expandPacked divides
  // back to 1, whereas 17 - 16 would divide to 0.
  const uint32 bytes = static_cast<uint32>(pixelBytes(img, rowpixels, 1) - pixelBytes(img, width, 1));
  return bytes * (8U / img->bitspersample);
}

// Walks the tiles that overlap the region, row of tiles by row of tiles, and converts from each
// one the part inside both raster and image. The first read allocates the buffer, later reads
// reuse it, and endWalk frees it on the exits after the walk has begun.
static int gtTileContig(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  TIFF* tif = img->tif;
  tileContigRoutine put = img->put.contig;
  const tmsize_t bufsize = TIFFTileSize(tif);
  if (bufsize == 0) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", "No space for tile buffer");
    return 0;
  }
  uint32 tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  const tmsize_t tilerow = TIFFTileRowSize(tif);
  uint16 hs = 1, vs = 1;
  const bool units = subsampledUnits(img, &hs, &vs);
  // Bytes in one row of units across the tile: with tw = 16 and 2 x 2 units that is 8 * 6 = 48.
  const uint64 unitrow = units ? TIFFhowmany_32(tw, hs) * (static_cast<uint64>(hs) * vs + 2) : 0;

  const int flip = setorientation(img);
  uint32 y;
  int32 toskew;
  if (flip & FLIP_VERTICALLY) {
    y = h - 1;
    // A conversion routine advances the raster by width and then by the skew computed per tile,
    // toskew + tw - width. The width and tw cancel, leaving -w here and +w in the other branch, so
    // one toskew serves tiles of any clipped width.
    toskew = -static_cast<int32>(tw + w);
  } else {
    y = 0;
    toskew = static_cast<int32>(w - tw);
  }
  // Columns of the first tile that lie left of the region: an offset of 70 with tiles 64 wide
  // gives 6.
  const uint32 firstskew = static_cast<uint32>(img->col_offset) % tw;

  unsigned char* buf = NULL;
  uint32 row = 0;
  int ok = 1;
  // The walk ends at the bottom of the raster or of the image, whichever comes first. Raster rows
  // beyond the image are not written.
  while (row < h && static_cast<uint32>(img->row_offset) + row < img->height) {
    const uint32 imgrow = static_cast<uint32>(img->row_offset) + row;
    // The region may begin inside a tile. With th = 64 and image row 70, the tile still has 64 - 6
    // = 58 rows to give; after that the walk is aligned to tile rows.
    uint32 nrow = th - imgrow % th;
    if (nrow > h - row) nrow = h - row;
    if (nrow > img->height - imgrow) nrow = img->height - imgrow;

    uint32 col = static_cast<uint32>(img->col_offset);
    uint32 tocol = 0;
    uint32 leftskew = firstskew;
    while (tocol < w && col < img->width) {
      void* vbuf = buf;
      // A failed read is fatal only if there is no buffer or the caller asked to stop on errors.
      // Otherwise the walk goes on with whatever the buffer holds.
      if (_TIFFReadTileAndAllocBuffer(tif, &vbuf, bufsize, col, imgrow, 0, 0) == (tmsize_t)(-1) &&
          (vbuf == NULL || img->stoponerr)) {
        // Taken over before leaving the loop, because a failed read may still have allocated the
        // buffer and endWalk has to free it.
        buf = static_cast<unsigned char*>(vbuf);
        ok = 0;
        break;
      }
      buf = static_cast<unsigned char*>(vbuf);
      /* The part of the tile that lands in the raster and in the image. */
      uint32 width = tw - leftskew;
      // With tiles 64 wide, leftskew 6 and a raster 100 wide, the first tile gives 58 pixels and
      // the second is cut to 42.
      if (width > w - tocol) width = w - tocol;
      if (width > img->width - col) width = img->width - col;
      const uint32 fromskew = units ? tw - width : sourceSkew(img, tw, width);
      const int32 skew = toskew + static_cast<int32>(tw - width);
      const uint64 pos = static_cast<uint64>(imgrow % th) * static_cast<uint64>(tilerow) +
                         (units ? (leftskew / hs) * (static_cast<uint64>(hs) * vs + 2)
                                : pixelBytes(img, leftskew, img->samplesperpixel));
      // pos may already lie past the end of the buffer, so this check has to come before the
      // pointer buf + pos is formed.
      if (!bandFits(img, bufsize, pos, tilerow, pixelBytes(img, width, img->samplesperpixel),
                    nrow, units, vs, unitrow)) {
        ok = 0;
        break;
      }
      (*put)(img, raster + static_cast<size_t>(y) * w + tocol, tocol, y, width, nrow,
             static_cast<int32>(fromskew), skew, buf + pos);
      tocol += width;
      col += width;
      // Only the first tile in a row of tiles can start left of the region.
      leftskew = 0;
    }
    if (!ok) break;
    // y is unsigned and -nrow wraps, so the sum is a subtraction modulo 2^32. After the topmost
    // band y may wrap below 0, but the loop ends before it is used.
    y += (flip & FLIP_VERTICALLY) ? -nrow : nrow;
    row += nrow;
  }
  return endWalk(flip, raster, w, h, row, buf, ok);
}

/* One buffer holds a tile of every plane; the first read allocates it. */
static int gtTileSeparate(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  static const char module[] = "gtTileSeparate";
  TIFF* tif = img->tif;
  tileSeparateRoutine put = img->put.separate;
  const tmsize_t tilesize = TIFFTileSize(tif);
  // Room for three planes, or four with alpha, even when greyscale uses fewer; this keeps the
  // plane offsets the same in all cases. The multiplication returns 0 on overflow, which ends the
  // function before anything is allocated.
  const tmsize_t bufsize = _TIFFMultiplySSize(tif, img->alpha ? 4 : 3, tilesize, module);
  if (bufsize == 0) return 0;
  uint32 tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  const tmsize_t tilerow = TIFFTileRowSize(tif);
  // Number of colour planes to read from the file, as opposed to the number of slots in the
  // buffer.
  const int colorchannels = (img->photometric == PHOTOMETRIC_MINISWHITE ||
                             img->photometric == PHOTOMETRIC_MINISBLACK ||
                             img->photometric == PHOTOMETRIC_PALETTE)
                                ? 1
                                : 3;

  const int flip = setorientation(img);
  uint32 y;
  int32 toskew;
  if (flip & FLIP_VERTICALLY) {
    y = h - 1;
    toskew = -static_cast<int32>(tw + w);
  } else {
    y = 0;
    toskew = static_cast<int32>(w - tw);
  }
  const uint32 firstskew = static_cast<uint32>(img->col_offset) % tw;

  unsigned char* buf = NULL;
  unsigned char *p0 = NULL, *p1 = NULL, *p2 = NULL, *pa = NULL;
  uint32 row = 0;
  int ok = 1;
  while (row < h && static_cast<uint32>(img->row_offset) + row < img->height) {
    const uint32 imgrow = static_cast<uint32>(img->row_offset) + row;
    uint32 nrow = th - imgrow % th;
    if (nrow > h - row) nrow = h - row;
    if (nrow > img->height - imgrow) nrow = img->height - imgrow;

    uint32 col = static_cast<uint32>(img->col_offset);
    uint32 tocol = 0;
    uint32 leftskew = firstskew;
    while (tocol < w && col < img->width) {
      if (buf == NULL) {
        void* vbuf = NULL;
        // bufsize covers all planes, so this one call makes room for the reads below, while the
        // tile it decodes is plane 0. The status is kept apart because buf has to be recorded
        // before an error can be acted on.
        const tmsize_t got = _TIFFReadTileAndAllocBuffer(tif, &vbuf, bufsize, col, imgrow, 0, 0);
        buf = static_cast<unsigned char*>(vbuf);
        if (buf == NULL) {
          ok = 0;
          break;
        }
        p0 = buf;
        if (colorchannels == 1) {
          // Greyscale has one plane, and the conversion routines read it three times as red, green
          // and blue.
          p1 = p2 = p0;
        } else {
          p1 = p0 + tilesize;
          p2 = p1 + tilesize;
        }
        // Alpha sits in the fourth slot for greyscale as well, leaving the second and third
        // unused.
        pa = img->alpha ? p0 + 3 * tilesize : NULL;
        if (got == (tmsize_t)(-1) && img->stoponerr) {
          ok = 0;
          break;
        }
      } else if (TIFFReadTile(tif, p0, col, imgrow, 0, 0) == (tmsize_t)(-1) && img->stoponerr) {
        ok = 0;
        break;
      }
      if (colorchannels > 1 &&
          ((TIFFReadTile(tif, p1, col, imgrow, 0, 1) == (tmsize_t)(-1) && img->stoponerr) ||
           (TIFFReadTile(tif, p2, col, imgrow, 0, 2) == (tmsize_t)(-1) && img->stoponerr))) {
        ok = 0;
        break;
      }
      // The fourth slot is filled from the plane right after the colours: plane 3 for RGB, plane 1
      // for greyscale. For CMYK this is how black gets read.
      if (img->alpha && TIFFReadTile(tif, pa, col, imgrow, 0, static_cast<uint16>(colorchannels)) ==
                            (tmsize_t)(-1) &&
          img->stoponerr) {
        ok = 0;
        break;
      }
      uint32 width = tw - leftskew;
      if (width > w - tocol) width = w - tocol;
      if (width > img->width - col) width = img->width - col;
      // A plain pixel difference is enough, because PickSeparateCase chooses routines for 8 and 16
      // bits only and no row ends within a byte.
      const uint32 fromskew = tw - width;
      const int32 skew = toskew + static_cast<int32>(tw - width);
      const uint64 pos =
          static_cast<uint64>(imgrow % th) * static_cast<uint64>(tilerow) + pixelBytes(img, leftskew, 1);
      // One check covers all planes: they share pos and are tilesize apart, so it is made against
      // the size of one plane and not of the whole buffer.
      if (!bandFits(img, tilesize, pos, tilerow, pixelBytes(img, width, 1), nrow, false, 1, 0)) {
        ok = 0;
        break;
      }
      (*put)(img, raster + static_cast<size_t>(y) * w + tocol, tocol, y, width, nrow,
             static_cast<int32>(fromskew), skew, p0 + pos, p1 + pos, p2 + pos,
             pa ? pa + pos : NULL);
      tocol += width;
      col += width;
      leftskew = 0;
    }
    if (!ok) break;
    y += (flip & FLIP_VERTICALLY) ? -nrow : nrow;
    row += nrow;
  }
  return endWalk(flip, raster, w, h, row, buf, ok);
}

/* Raster columns filled from each image row: the raster may be narrower than the image
 * (the columns to the right are skipped) but never gets more than the image has. */
static uint32 stripColumns(TIFFRGBAImage* img, uint32 w) {
  // Relies on TIFFRGBAImageGet having refused offsets at or beyond the width, since the
  // subtraction is unsigned. A 100-pixel image at offset 30 gives 70 columns to a raster 200 wide.
  const uint32 avail = img->width - static_cast<uint32>(img->col_offset);
  return w < avail ? w : avail;
}

static int gtStripContig(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  static const char module[] = "gtStripContig";
  TIFF* tif = img->tif;
  tileContigRoutine put = img->put.contig;
  uint16 subsamplinghor, subsamplingver;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subsamplinghor, &subsamplingver);
  // subsamplingver is a divisor when rows are rounded up below, for images of any photometric, so
  // zero must stop the function here.
  if (subsamplingver == 0) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Invalid vertical YCbCr subsampling");
    return 0;
  }
  const tmsize_t maxstripsize = TIFFStripSize(tif);
  uint32 rowsperstrip;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
  if (rowsperstrip == 0) rowsperstrip = 1; /* guarded by the directory reader already */
  const tmsize_t scanline = TIFFScanlineSize(tif);
  uint16 hs = 1, vs = 1;
  const bool units = subsampledUnits(img, &hs, &vs);
  const uint64 unitsize = static_cast<uint64>(hs) * vs + 2;
  const uint64 unitrow = units ? TIFFhowmany_32(img->width, hs) * unitsize : 0;

  const uint32 cols = stripColumns(img, w);
  /* Pixels to skip after each row; for subsampled data a whole number of units. */
  const uint32 fromskew =
      units ? (TIFFhowmany_32(img->width, hs) - TIFFhowmany_32(cols, hs)) * hs
            : sourceSkew(img, img->width, cols);
  const uint64 colpos = units ? (static_cast<uint32>(img->col_offset) / hs) * unitsize
                              : pixelBytes(img, static_cast<uint32>(img->col_offset),
                                           img->samplesperpixel);

  const int flip = setorientation(img);
  uint32 y;
  int32 toskew;
  if (flip & FLIP_VERTICALLY) {
    y = h - 1;
    // A routine adds cols and then toskew per row. With w = 100 and cols = 80, 80 - 180 steps back
    // one raster row, and in the other branch 80 + 20 steps forward one.
    toskew = -static_cast<int32>(w + cols);
  } else {
    y = 0;
    toskew = static_cast<int32>(w - cols);
  }

  void* buf = NULL;
  uint32 row = 0;
  int ok = 1;
  while (row < h && static_cast<uint32>(img->row_offset) + row < img->height) {
    const uint32 imgrow = static_cast<uint32>(img->row_offset) + row;
    // Rows left in the strip that holds imgrow. A file with a single strip may give a huge
    // rowsperstrip, so the two limits below set the real count.
    uint32 nrow = rowsperstrip - imgrow % rowsperstrip;
    if (nrow > h - row) nrow = h - row;
    if (nrow > img->height - imgrow) nrow = img->height - imgrow;
    uint32 nrowsub = nrow;
    // Subsampled strips store whole units, so a band that ends within one needs its remaining rows
    // decoded too: 5 rows at a vertical factor of 2 become 6.
    if (nrowsub % subsamplingver != 0) nrowsub += subsamplingver - nrowsub % subsamplingver;
    const uint64 rowsneeded = static_cast<uint64>(imgrow % rowsperstrip) + nrowsub;
    // Tested by division before the product is formed, because a signed overflow in the
    // multiplication could not be detected reliably afterwards.
    if (scanline > 0 && rowsneeded > static_cast<uint64>(TIFF_TMSIZE_T_MAX) /
                                          static_cast<uint64>(scanline)) {
      TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Integer overflow in %s", module);
      ok = 0;
      break;
    }
    // Decoding starts at the top of the strip, so the byte count includes the rows above imgrow;
    // rows below the band are not requested. The buffer is allocated at the full strip size on the
    // first pass and then reused.
    if (_TIFFReadEncodedStripAndAllocBuffer(tif, TIFFComputeStrip(tif, imgrow, 0), &buf,
                                            maxstripsize,
                                            static_cast<tmsize_t>(rowsneeded) * scanline) ==
            (tmsize_t)(-1) &&
        (buf == NULL || img->stoponerr)) {
      ok = 0;
      break;
    }
    const uint64 pos = static_cast<uint64>(imgrow % rowsperstrip) * static_cast<uint64>(scanline) +
                       colpos;
    if (!bandFits(img, maxstripsize, pos, scanline, pixelBytes(img, cols, img->samplesperpixel),
                  nrow, units, vs, unitrow)) {
      ok = 0;
      break;
    }
    (*put)(img, raster + static_cast<size_t>(y) * w, 0, y, cols, nrow, static_cast<int32>(fromskew),
           toskew, static_cast<unsigned char*>(buf) + pos);
    y += (flip & FLIP_VERTICALLY) ? -nrow : nrow;
    row += nrow;
  }
  return endWalk(flip, raster, w, h, row, buf, ok);
}

// Plane by plane counterpart of gtStripContig, with the buffer layout of gtTileSeparate: slots of
// stripsize bytes for three colours and, if needed, alpha or black.
static int gtStripSeparate(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  static const char module[] = "gtStripSeparate";
  TIFF* tif = img->tif;
  tileSeparateRoutine put = img->put.separate;
  const tmsize_t stripsize = TIFFStripSize(tif);
  const tmsize_t bufsize = _TIFFMultiplySSize(tif, img->alpha ? 4 : 3, stripsize, module);
  if (bufsize == 0) return 0;
  uint32 rowsperstrip;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
  if (rowsperstrip == 0) rowsperstrip = 1;
  const tmsize_t scanline = TIFFScanlineSize(tif);
  const int colorchannels = (img->photometric == PHOTOMETRIC_MINISWHITE ||
                             img->photometric == PHOTOMETRIC_MINISBLACK ||
                             img->photometric == PHOTOMETRIC_PALETTE)
                                ? 1
                                : 3;
  const uint32 cols = stripColumns(img, w);
  const uint32 fromskew = img->width - cols;
  const uint64 colpos = pixelBytes(img, static_cast<uint32>(img->col_offset), 1);

  const int flip = setorientation(img);
  uint32 y;
  int32 toskew;
  if (flip & FLIP_VERTICALLY) {
    y = h - 1;
    toskew = -static_cast<int32>(w + cols);
  } else {
    y = 0;
    toskew = static_cast<int32>(w - cols);
  }

  unsigned char* buf = NULL;
  unsigned char *p0 = NULL, *p1 = NULL, *p2 = NULL, *pa = NULL;
  uint32 row = 0;
  int ok = 1;
  while (row < h && static_cast<uint32>(img->row_offset) + row < img->height) {
    const uint32 imgrow = static_cast<uint32>(img->row_offset) + row;
    uint32 nrow = rowsperstrip - imgrow % rowsperstrip;
    if (nrow > h - row) nrow = h - row;
    if (nrow > img->height - imgrow) nrow = img->height - imgrow;
    // No rounding to units is needed, since separate YCbCr planes are accepted only without
    // subsampling.
    const uint64 rowsneeded = static_cast<uint64>(imgrow % rowsperstrip) + nrow;
    if (scanline > 0 && rowsneeded > static_cast<uint64>(TIFF_TMSIZE_T_MAX) /
                                          static_cast<uint64>(scanline)) {
      TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Integer overflow in %s", module);
      ok = 0;
      break;
    }
    const tmsize_t toread = static_cast<tmsize_t>(rowsneeded) * scanline;
    // The first pass allocates the buffer and fixes the plane pointers, which stay valid for the
    // whole walk; later strips are decoded into the same slots.
    if (buf == NULL) {
      void* vbuf = NULL;
      const tmsize_t got = _TIFFReadEncodedStripAndAllocBuffer(
          tif, TIFFComputeStrip(tif, imgrow, 0), &vbuf, bufsize, toread);
      buf = static_cast<unsigned char*>(vbuf);
      if (buf == NULL) {
        ok = 0;
        break;
      }
      p0 = buf;
      if (colorchannels == 1) {
        p1 = p2 = p0;
      } else {
        p1 = p0 + stripsize;
        p2 = p1 + stripsize;
      }
      pa = img->alpha ? p0 + 3 * stripsize : NULL;
      // Checked after the pointers are set, so that a tolerated error leaves them usable by the
      // reads below.
      if (got == (tmsize_t)(-1) && img->stoponerr) {
        ok = 0;
        break;
      }
    } else if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, imgrow, 0), p0, toread) ==
                   (tmsize_t)(-1) &&
               img->stoponerr) {
      ok = 0;
      break;
    }
    if (colorchannels > 1 &&
        ((TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, imgrow, 1), p1, toread) ==
              (tmsize_t)(-1) &&
          img->stoponerr) ||
         (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, imgrow, 2), p2, toread) ==
              (tmsize_t)(-1) &&
          img->stoponerr))) {
      ok = 0;
      break;
    }
    // Strips of the different planes have their own numbers, so the plane index goes to
    // TIFFComputeStrip and not to the read call.
    if (img->alpha &&
        TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, imgrow, static_cast<uint16>(colorchannels)),
                             pa, toread) == (tmsize_t)(-1) &&
        img->stoponerr) {
      ok = 0;
      break;
    }
    const uint64 pos = static_cast<uint64>(imgrow % rowsperstrip) * static_cast<uint64>(scanline) +
                       colpos;
    if (!bandFits(img, stripsize, pos, scanline, pixelBytes(img, cols, 1), nrow, false, 1, 0)) {
      ok = 0;
      break;
    }
    (*put)(img, raster + static_cast<size_t>(y) * w, 0, y, cols, nrow, static_cast<int32>(fromskew),
           toskew, p0 + pos, p1 + pos, p2 + pos, pa ? pa + pos : NULL);
    y += (flip & FLIP_VERTICALLY) ? -nrow : nrow;
    row += nrow;
  }
  return endWalk(flip, raster, w, h, row, buf, ok);
}

/* ---- Choosing the routines ---- */

static int PickContigCase(TIFFRGBAImage* img) {
  // The layout decides the traversal, and the pixel format decides the conversion routine in the
  // switch below. An unsupported combination leaves put NULL, and the function then returns 0.
  img->get = TIFFIsTiled(img->tif) ? gtTileContig : gtStripContig;
  img->put.any = NULL;
  tileContigRoutine put = NULL;
  switch (img->photometric) {
    case PHOTOMETRIC_RGB:
      if (img->bitspersample == 8) {
        // Alpha is honoured only when a fourth sample exists. With three samples the data goes to
        // the plain RGB routine, so no routine reads beyond its pixel.
        if (img->alpha == EXTRASAMPLE_ASSOCALPHA && img->samplesperpixel >= 4)
          put = putRGBAAcontig8bittile;
        else if (img->alpha == EXTRASAMPLE_UNASSALPHA && img->samplesperpixel >= 4) {
          // If a table cannot be allocated, put stays NULL and the set-up fails, so a routine is
          // not stored without its tables.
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
            // Alpha is kept for exactly two samples per pixel; with more, putgreytile takes the
            // first sample and steps over the rest.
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
        // Packs both factors into one switch value, so 2 horizontally and 1 vertically gives 0x21.
        // Pairs without a case leave put NULL.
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
  // Reached only for images with at least two samples per pixel, since TIFFRGBAImageBegin treats a
  // single plane as contiguous.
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
      // Exactly four planes are required, because the traversal reads planes 0 to 3 and nothing
      // after them.
      if (img->bitspersample == 8 && img->samplesperpixel == 4) {
        img->alpha = 1; /* the traversal then reads the fourth plane, black */
        put = putCMYKseparate8bittile;
      }
      break;
    case PHOTOMETRIC_YCBCR:
      if (img->bitspersample == 8 && img->samplesperpixel == 3 && initYCbCrConversion(img)) {
        uint16 hs, vs;
        TIFFGetFieldDefaulted(img->tif, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
        // The routine pairs each luma sample with a chroma sample at the same index, which holds
        // only when the planes have equal size.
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
  // On this early return img has not been touched, so its pointers are not set and it must not be
  // passed to TIFFRGBAImageEnd.
  if (!TIFFRGBAImageOK(tif, emsg)) return 0;

  img->row_offset = 0;
  img->col_offset = 0;
  // The pointers are cleared before the first jump to fail, because TIFFRGBAImageEnd frees
  // whatever they hold.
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
  // A default that the caller may replace before TIFFRGBAImageGet, since the traversal reads it
  // only then. Bottom left means that the first raster pixel is the lower left corner.
  img->req_orientation = ORIENTATION_BOTLEFT;
  img->tif = tif;
  img->stoponerr = stop;

  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img->bitspersample);
  switch (img->bitspersample) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
      break;
    default:
      setMessage(emsg, "Sorry, can not handle images with %d-bit samples", img->bitspersample);
      goto fail;
  }
  {
    // These steps sit in an inner block because C++ does not allow a goto to jump forward over an
    // initialised variable into its scope, and fail lies beyond them.
    img->alpha = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img->samplesperpixel);
    uint16 extrasamples;
    uint16* sampleinfo;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extrasamples, &sampleinfo);
    if (extrasamples >= 1 && sampleinfo != NULL) {
      switch (sampleinfo[0]) {
        case EXTRASAMPLE_UNSPECIFIED:
          // Four or more samples with an extra one of unknown meaning are taken as colour plus
          // premultiplied alpha. A two-sample grey image with such an extra stays without alpha.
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
    // Computed as int, so more extra samples than samples gives a negative number and not a large
    // one. For RGB it then fails the test for three channels.
    const int colorchannels = img->samplesperpixel - extrasamples;
    uint16 compress, planarconfig;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compress);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planarconfig);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &img->photometric)) {
      switch (colorchannels) {
        case 1:
          img->photometric =
              isCCITTCompression(compress) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
          break;
        case 3:
          img->photometric = PHOTOMETRIC_RGB;
          break;
        default:
          setMessage(emsg, "Missing needed %s tag", photoTag);
          goto fail;
      }
    }
    switch (img->photometric) {
      case PHOTOMETRIC_PALETTE: {
        uint16 *red, *green, *blue;
        // The three pointers belong to the directory, so the values are copied below before
        // cvtcmap may change them.
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
          setMessage(emsg, "Missing required \"Colormap\" tag");
          goto fail;
        }
        /* One block for the three copies, freed through redcmap. */
        const tmsize_t n = static_cast<tmsize_t>(1) << img->bitspersample;
        // A 4-bit image has 16 entries per channel, so the block holds 48 values in 96 bytes.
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
        [[fallthrough]];
      case PHOTOMETRIC_MINISWHITE:
      case PHOTOMETRIC_MINISBLACK:
        if (planarconfig == PLANARCONFIG_CONTIG && img->samplesperpixel != 1 &&
            img->bitspersample < 8) {
          setMessage(emsg,
                     "Sorry, can not handle contiguous data with %s=%d, and %s=%d and "
                     "Bits/Sample=%d",
                     photoTag, img->photometric, "Samples/pixel", img->samplesperpixel,
                     img->bitspersample);
          goto fail;
        }
        break;
      case PHOTOMETRIC_YCBCR:
        if (planarconfig == PLANARCONFIG_CONTIG && compress == COMPRESSION_JPEG) {
          /* The JPEG codec converts to RGB itself. */
          TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
          // From here on the image is treated as RGB, so PickContigCase chooses an RGB routine and
          // subsampledUnits returns false.
          img->photometric = PHOTOMETRIC_RGB;
        }
        break;
      case PHOTOMETRIC_RGB:
        if (colorchannels < 3) {
          setMessage(emsg, "Sorry, can not handle RGB image with %s=%d", "Color channels",
                     colorchannels);
          goto fail;
        }
        break;
      case PHOTOMETRIC_SEPARATED: {
        uint16 inkset;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK) {
          setMessage(emsg, "Sorry, can not handle separated image with %s=%d", "InkSet", inkset);
          goto fail;
        }
        if (img->samplesperpixel < 4) {
          setMessage(emsg, "Sorry, can not handle separated image with %s=%d", "Samples/pixel",
                     img->samplesperpixel);
          goto fail;
        }
        break;
      }
      case PHOTOMETRIC_LOGL:
        if (compress != COMPRESSION_VEXALOG) {
          setMessage(emsg, "Sorry, LogL data must have %s=%d", "Compression", COMPRESSION_VEXALOG);
          goto fail;
        }
        // Asks the codec for 8-bit output. The fields of img are then rewritten to describe what
        // the decoder delivers and not what the file stores, so the ordinary greyscale path fits.
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
        img->photometric = PHOTOMETRIC_MINISBLACK;
        img->bitspersample = 8;
        break;
      case PHOTOMETRIC_LOGLUV:
        if (compress != COMPRESSION_VEXALOG && compress != COMPRESSION_VEXALOG24) {
          setMessage(emsg, "Sorry, LogLuv data must have %s=%d or %d", "Compression",
                     COMPRESSION_VEXALOG, COMPRESSION_VEXALOG24);
          goto fail;
        }
        if (planarconfig != PLANARCONFIG_CONTIG) {
          setMessage(emsg, "Sorry, can not handle LogLuv images with %s=%d", "Planarconfiguration",
                     planarconfig);
          goto fail;
        }
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
        // The 8-bit output for LogLuv is handled as RGB, so no routine of its own is needed.
        img->photometric = PHOTOMETRIC_RGB;
        img->bitspersample = 8;
        break;
      case PHOTOMETRIC_CIELAB:
        break;
      default:
        setMessage(emsg, "Sorry, can not handle image with %s=%d", photoTag, img->photometric);
        goto fail;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &img->orientation);
    // With one sample per pixel there is a single plane, so both planar settings describe the same
    // bytes and the contiguous path serves both.
    img->isContig = !(planarconfig == PLANARCONFIG_SEPARATE && img->samplesperpixel > 1);
    // Must come last: the choice depends on photometric, bitspersample, alpha and isContig after
    // the adjustments above.
    if (!(img->isContig ? PickContigCase(img) : PickSeparateCase(img))) {
      setMessage(emsg, "Sorry, can not handle image");
      goto fail;
    }
  }
  return 1;

fail:
  // Releases whatever was built before the failure, so after a 0 the caller has nothing to free.
  TIFFRGBAImageEnd(img);
  return 0;
}

int TIFFRGBAImageGet(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  TIFF* tif = img->tif;
  if (img->get == NULL) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "No \"get\" routine setup");
    return 0;
  }
  // any shares its storage with the contiguous and separate pointers, so one test covers either
  // choice.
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
  // The signs are tested first, since a negative offset would look like a large one after the
  // cast. The strip and tile readers rely on this by passing -1 for positions that do not fit an
  // int.
  if (img->row_offset < 0 || img->col_offset < 0 ||
      static_cast<uint32>(img->row_offset) >= img->height ||
      static_cast<uint32>(img->col_offset) >= img->width) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                 "Row/col offset %d,%d outside the %lux%lu image", img->row_offset,
                 img->col_offset, static_cast<unsigned long>(img->width),
                 static_cast<unsigned long>(img->height));
    return 0;
  }
  // An empty region succeeds without reading anything. The traversals must not see it, because
  // they start from h - 1 when filling upward.
  if (w == 0 || h == 0) return 1;
  return (*img->get)(img, raster, w, h);
}

// Frees the tables but neither img itself nor the handle. Unused tables are NULL and go to
// _TIFFfree as well. Each pointer is cleared afterwards, so a second call finds nothing left to
// release.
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

int TIFFReadRGBAImageOriented(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster,
                              int orientation, int stop) {
  char emsg[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, stop, emsg)) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", emsg);
    return 0;
  }
  // Set after TIFFRGBAImageBegin, which would otherwise overwrite it with bottom left.
  img.req_orientation = static_cast<uint16>(orientation);
  /* A taller raster receives the image in its last rows; a shorter one the first
   * rheight rows of the image. */
  const uint32 rows = rheight < img.height ? rheight : img.height;
  // With a raster of 100 rows and an image of 80, rendering starts 20 rows in, and those first 20
  // rows keep what the caller had in them.
  const int ok = TIFFRGBAImageGet(
      &img, raster + static_cast<size_t>(rheight - rows) * rwidth, rwidth, rows);
  TIFFRGBAImageEnd(&img);
  return ok;
}

int TIFFReadRGBAImage(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster, int stop) {
  return TIFFReadRGBAImageOriented(tif, rwidth, rheight, raster, ORIENTATION_BOTLEFT, stop);
}

// Renders one strip by treating it as a region of the whole image. The raster must hold the image
// width times the rows per strip. With the default bottom-left orientation, a top-left image has
// its first strip row in the last rendered raster row.
int TIFFReadRGBAStripExt(TIFF* tif, uint32 row, uint32* raster, int stop_on_error) {
  char emsg[1024] = "";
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
  if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, stop_on_error, emsg)) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", emsg);
    return 0;
  }
  img.row_offset = static_cast<int>(row);
  img.col_offset = 0;
  /* A row beyond the image is refused by TIFFRGBAImageGet. */
  const uint32 rows =
      row < img.height && img.height - row < rowsperstrip ? img.height - row : rowsperstrip;
  // Such a row would turn negative or wrong in an int, so it is replaced by -1, which
  // TIFFRGBAImageGet refuses.
  if (row > 0x7FFFFFFFU) img.row_offset = -1;
  const int ok = TIFFRGBAImageGet(&img, raster, img.width, rows);
  TIFFRGBAImageEnd(&img);
  return ok;
}

// Passes 0 for stop_on_error, so read errors that still leave a buffer do not end the rendering.
int TIFFReadRGBAStrip(TIFF* tif, uint32 row, uint32* raster) {
  return TIFFReadRGBAStripExt(tif, row, raster, 0);
}

int TIFFReadRGBATileExt(TIFF* tif, uint32 col, uint32 row, uint32* raster, int stop_on_error) {
  char emsg[1024] = "";
  if (!TIFFIsTiled(tif)) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                 "Can't use TIFFReadRGBATile() with striped file.");
    return 0;
  }
  uint32 tile_xsize, tile_ysize;
  TIFFGetFieldDefaulted(tif, TIFFTAG_TILEWIDTH, &tile_xsize);
  TIFFGetFieldDefaulted(tif, TIFFTAG_TILELENGTH, &tile_ysize);
  // The zero tests come first because the sizes are divisors in the tests after them.
  if (tile_xsize == 0 || tile_ysize == 0 || (col % tile_xsize) != 0 || (row % tile_ysize) != 0) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                 "Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile.");
    return 0;
  }
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, stop_on_error, emsg)) {
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", emsg);
    return 0;
  }
  /* A corner beyond the image is refused by TIFFRGBAImageGet. */
  const uint32 read_ysize =
      row < img.height && img.height - row < tile_ysize ? img.height - row : tile_ysize;
  const uint32 read_xsize =
      col < img.width && img.width - col < tile_xsize ? img.width - col : tile_xsize;
  img.row_offset = row > 0x7FFFFFFFU ? -1 : static_cast<int>(row);
  img.col_offset = col > 0x7FFFFFFFU ? -1 : static_cast<int>(col);
  const int ok = TIFFRGBAImageGet(&img, raster, read_xsize, read_ysize);
  TIFFRGBAImageEnd(&img);
  // A full tile was rendered at its final width and needs no rearranging.
  if (read_xsize == tile_xsize && read_ysize == tile_ysize) return ok;

  /* A partial tile: move the rendered rows (read_xsize wide) into the full tile raster,
   * keeping the first image row in its last row, and clear everything outside the image.
   * Going from the last row up never overwrites a rendered row not yet moved. */
  for (uint32 i = 0; i < read_ysize; i++) {
    // For a 4 x 4 tile with 3 x 2 pixels inside the image, the rendered rows start at pixels 0 and
    // 3. The second one moves to pixel 12 and the first to pixel 8, leaving the two top rows to be
    // cleared.
    uint32* to = raster + static_cast<size_t>(tile_ysize - i - 1) * tile_xsize;
    const uint32* from = raster + static_cast<size_t>(read_ysize - i - 1) * read_xsize;
    // Source and target of one row can overlap, for example pixels 3 to 5 moving to 4 to 6.
    // Copying from the right end reads each pixel before it is overwritten.
    for (uint32 x = read_xsize; x > 0; x--) to[x - 1] = from[x - 1]; /* to >= from */
    _TIFFmemset(raster + static_cast<size_t>(tile_ysize - i - 1) * tile_xsize + read_xsize, 0,
                sizeof(uint32) * (tile_xsize - read_xsize));
  }
  // Clears the raster rows not covered by the image. Zero includes alpha, so this padding is
  // transparent and not opaque black.
  for (uint32 i = read_ysize; i < tile_ysize; i++)
    _TIFFmemset(raster + static_cast<size_t>(tile_ysize - i - 1) * tile_xsize, 0,
                sizeof(uint32) * tile_xsize);
  return ok;
}

int TIFFReadRGBATile(TIFF* tif, uint32 col, uint32 row, uint32* raster) {
  return TIFFReadRGBATileExt(tif, col, row, raster, 0);
}
