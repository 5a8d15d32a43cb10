/* Checked arithmetic and allocation for sizes that come from files, and the
 * floating-point conversions of rational values. The rest of this file holds the
 * defaulted field getters. */
#include <float.h>
#include <math.h>

#include "tif_predict.h"
#include "tiffiop.h"

/* Every product of untrusted sizes goes through these: a product of 0 is the failure
 * value, so callers check operands that may legitimately be 0 first. */
uint32 _TIFFMultiply32(TIFF* tif, uint32 first, uint32 second, const char* where) {
  uint32 product;
  if (__builtin_mul_overflow(first, second, &product)) {
    TIFFErrorExt(tif ? tif->tif_clientdata : NULL, where, "Integer overflow in %s", where);
    return 0;
  }
  return product;
}

uint64 _TIFFMultiply64(TIFF* tif, uint64 first, uint64 second, const char* where) {
  uint64 product;
  if (__builtin_mul_overflow(first, second, &product)) {
    TIFFErrorExt(tif ? tif->tif_clientdata : NULL, where, "Integer overflow in %s", where);
    return 0;
  }
  return product;
}

/* Non-positive operands are invalid here. With a NULL `where` (or handle) the checks
 * stay silent so that the caller can report in its own words. */
tmsize_t _TIFFMultiplySSize(TIFF* tif, tmsize_t first, tmsize_t second, const char* where) {
  if (first <= 0 || second <= 0) {
    if (tif != NULL && where != NULL)
      TIFFErrorExt(tif->tif_clientdata, where, "Invalid argument to _TIFFMultiplySSize() in %s",
                   where);
    return 0;
  }
  tmsize_t product;
  if (__builtin_mul_overflow(first, second, &product)) {
    if (tif != NULL && where != NULL)
      TIFFErrorExt(tif->tif_clientdata, where, "Integer overflow in %s", where);
    return 0;
  }
  return product;
}

tmsize_t _TIFFCastUInt64ToSSize(TIFF* tif, uint64 val, const char* module) {
  if (val > static_cast<uint64>(TIFF_TMSIZE_T_MAX)) {
    if (tif != NULL && module != NULL)
      TIFFErrorExt(tif->tif_clientdata, module, "Integer overflow");
    return 0;
  }
  return static_cast<tmsize_t>(val);
}

/* On failure the old block is neither freed nor moved: the caller still owns it. */
void* _TIFFCheckRealloc(TIFF* tif, void* buffer, tmsize_t nmemb, tmsize_t elem_size,
                        const char* what) {
  const tmsize_t count = _TIFFMultiplySSize(tif, nmemb, elem_size, NULL);
  void* result = count != 0 ? _TIFFrealloc(buffer, count) : NULL;
  if (result == NULL) {
    TIFFErrorExt(tif ? tif->tif_clientdata : NULL, tif ? tif->tif_name : NULL,
                 "Failed to allocate memory for %s (%ld elements of %ld bytes each)", what,
                 static_cast<long>(nmemb), static_cast<long>(elem_size));
  }
  return result;
}

void* _TIFFCheckMalloc(TIFF* tif, tmsize_t nmemb, tmsize_t elem_size, const char* what) {
  return _TIFFCheckRealloc(tif, NULL, nmemb, elem_size, what);
}

/* Values with the top bit set are converted through the widest floating type and
 * shifted back up by 2^64, which gives the nearest float or double. */
float _TIFFUInt64ToFloat(uint64 ui64) {
  const int64 i = static_cast<int64>(ui64);
  if (i >= 0) return static_cast<float>(i);
  long double ld = static_cast<long double>(i);
  ld += 18446744073709551616.0L;
  return static_cast<float>(ld);
}

double _TIFFUInt64ToDouble(uint64 ui64) {
  const int64 i = static_cast<int64>(ui64);
  if (i >= 0) return static_cast<double>(i);
  long double ld = static_cast<long double>(i);
  ld += 18446744073709551616.0L;
  return static_cast<double>(ld);
}

/* Out-of-range values become the largest finite float of their sign rather than
 * infinity (a float conversion of such a double is undefined); NaN stays NaN. */
float _TIFFClampDoubleToFloat(double val) {
  if (val > FLT_MAX) return FLT_MAX;
  if (val < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(val);
}

/* Seeks from the start of the stream; offsets beyond the signed 64-bit range are never
 * passed to the client. Reports nothing. */
int _TIFFSeekOK(TIFF* tif, toff_t off) {
  if (off > static_cast<uint64>(TIFF_TMSIZE_T_MAX)) return 0;
  return TIFFSeekFile(tif, off, SEEK_SET) == off ? 1 : 0;
}

/* ---- Defaulted field values ---- */

/* Gamma 2.2 over the full 16-bit range, one table per colour channel. The tables belong
 * to the directory (freed with it) but the field stays unmarked: the file does not carry
 * it. */
static int defaultTransferFunction(TIFFDirectory* td) {
  uint16** tf = td->td_transferfunction;
  tf[0] = tf[1] = tf[2] = NULL;
  if (td->td_bitspersample >= 62) return 0;
  const tmsize_t n = static_cast<tmsize_t>(1) << td->td_bitspersample;
  const tmsize_t nbytes = n * static_cast<tmsize_t>(sizeof(uint16));
  tf[0] = static_cast<uint16*>(_TIFFmalloc(nbytes));
  if (tf[0] == NULL) return 0;
  tf[0][0] = 0;
  for (tmsize_t i = 1; i < n; i++) {
    const double t = static_cast<double>(i) / (static_cast<double>(n) - 1.);
    tf[0][i] = static_cast<uint16>(floor(65535. * pow(t, 2.2) + .5));
  }
  if (td->td_samplesperpixel - td->td_extrasamples > 1) {
    tf[1] = static_cast<uint16*>(_TIFFmalloc(nbytes));
    tf[2] = static_cast<uint16*>(_TIFFmalloc(nbytes));
    if (tf[1] == NULL || tf[2] == NULL) {
      for (int i = 0; i < 3; i++) {
        _TIFFfree(tf[i]);
        tf[i] = NULL;
      }
      return 0;
    }
    _TIFFmemcpy(tf[1], tf[0], nbytes);
    _TIFFmemcpy(tf[2], tf[0], nbytes);
  }
  return 1;
}

/* Owned by the directory like the transfer tables, and likewise left unmarked. */
static int defaultRefBlackWhite(TIFFDirectory* td) {
  td->td_refblackwhite = static_cast<float*>(_TIFFmalloc(6 * sizeof(float)));
  if (td->td_refblackwhite == NULL) return 0;
  float* rbw = td->td_refblackwhite;
  if (td->td_photometric == PHOTOMETRIC_YCBCR) {
    /* CCIR 601-1 full-range coding of the colour differences around 128. */
    const float ycbcr[6] = {0.F, 255.F, 128.F, 255.F, 128.F, 255.F};
    _TIFFmemcpy(rbw, ycbcr, sizeof(ycbcr));
  } else {
    const float white = static_cast<float>((1ULL << (td->td_bitspersample & 63)) - 1);
    for (int i = 0; i < 3; i++) {
      rbw[2 * i] = 0.F;
      rbw[2 * i + 1] = white;
    }
  }
  return 1;
}

/* Shared by every handle and never written: callers get a pointer to them. */
/* CIE D50 chromaticity: X, Y, Z = 96.425, 100, 82.468, normalised. */
static float defaultWhitePoint[2] = {static_cast<float>(96.425 / (96.425 + 100.0 + 82.468)),
                                     static_cast<float>(100.0 / (96.425 + 100.0 + 82.468))};
static float defaultYCbCrCoefficients[3] = {0.299F, 0.587F, 0.114F};

int TIFFVGetFieldDefaulted(TIFF* tif, uint32 tag, va_list ap) {
  {
    /* The getter may consume arguments before it gives up; the defaults below start
     * again from the first pointer. */
    va_list copy;
    va_copy(copy, ap);
    const int found = TIFFVGetField(tif, tag, copy);
    va_end(copy);
    if (found) return 1;
  }
  TIFFDirectory* td = &tif->tif_dir;
  switch (tag) {
    case TIFFTAG_SUBFILETYPE:
      *va_arg(ap, uint32*) = td->td_subfiletype;
      return 1;
    case TIFFTAG_BITSPERSAMPLE:
      *va_arg(ap, uint16*) = td->td_bitspersample;
      return 1;
    case TIFFTAG_THRESHHOLDING:
      *va_arg(ap, uint16*) = td->td_threshholding;
      return 1;
    case TIFFTAG_FILLORDER:
      *va_arg(ap, uint16*) = td->td_fillorder;
      return 1;
    case TIFFTAG_ORIENTATION:
      *va_arg(ap, uint16*) = td->td_orientation;
      return 1;
    case TIFFTAG_SAMPLESPERPIXEL:
      *va_arg(ap, uint16*) = td->td_samplesperpixel;
      return 1;
    case TIFFTAG_ROWSPERSTRIP:
      *va_arg(ap, uint32*) = td->td_rowsperstrip;
      return 1;
    case TIFFTAG_MINSAMPLEVALUE:
      *va_arg(ap, uint16*) = td->td_minsamplevalue;
      return 1;
    case TIFFTAG_MAXSAMPLEVALUE:
      *va_arg(ap, uint16*) = td->td_maxsamplevalue;
      return 1;
    case TIFFTAG_PLANARCONFIG:
      *va_arg(ap, uint16*) = td->td_planarconfig;
      return 1;
    case TIFFTAG_RESOLUTIONUNIT:
      *va_arg(ap, uint16*) = td->td_resolutionunit;
      return 1;
    case TIFFTAG_PREDICTOR: {
      /* A predicting codec keeps its TIFFPredictorState first in its private state. */
      const TIFFPredictorState* sp = reinterpret_cast<const TIFFPredictorState*>(tif->tif_data);
      if (sp == NULL) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                     "Cannot get \"Predictor\" tag as plugin is not configured");
        *va_arg(ap, uint16*) = 0;
        return 0;
      }
      *va_arg(ap, uint16*) = static_cast<uint16>(sp->predictor);
      return 1;
    }
    case TIFFTAG_DOTRANGE:
      *va_arg(ap, uint16*) = 0;
      *va_arg(ap, uint16*) = static_cast<uint16>((1ULL << (td->td_bitspersample & 63)) - 1);
      return 1;
    case TIFFTAG_INKSET:
      *va_arg(ap, uint16*) = INKSET_CMYK;
      return 1;
    case TIFFTAG_NUMBEROFINKS:
      *va_arg(ap, uint16*) = 4;
      return 1;
    case TIFFTAG_EXTRASAMPLES:
      *va_arg(ap, uint16*) = td->td_extrasamples;
      *va_arg(ap, uint16**) = td->td_sampleinfo;
      return 1;
    case TIFFTAG_MATTEING:
      *va_arg(ap, uint16*) = (td->td_extrasamples == 1 && td->td_sampleinfo != NULL &&
                              td->td_sampleinfo[0] == EXTRASAMPLE_ASSOCALPHA)
                                 ? 1
                                 : 0;
      return 1;
    case TIFFTAG_TILEDEPTH:
      *va_arg(ap, uint32*) = td->td_tiledepth;
      return 1;
    case TIFFTAG_DATATYPE:
      *va_arg(ap, uint16*) = static_cast<uint16>(td->td_sampleformat - 1);
      return 1;
    case TIFFTAG_SAMPLEFORMAT:
      *va_arg(ap, uint16*) = td->td_sampleformat;
      return 1;
    case TIFFTAG_IMAGEDEPTH:
      *va_arg(ap, uint32*) = td->td_imagedepth;
      return 1;
    case TIFFTAG_YCBCRCOEFFICIENTS:
      *va_arg(ap, float**) = defaultYCbCrCoefficients;
      return 1;
    case TIFFTAG_YCBCRSUBSAMPLING:
      *va_arg(ap, uint16*) = td->td_ycbcrsubsampling[0];
      *va_arg(ap, uint16*) = td->td_ycbcrsubsampling[1];
      return 1;
    case TIFFTAG_YCBCRPOSITIONING:
      *va_arg(ap, uint16*) = td->td_ycbcrpositioning;
      return 1;
    case TIFFTAG_WHITEPOINT:
      *va_arg(ap, float**) = defaultWhitePoint;
      return 1;
    case TIFFTAG_TRANSFERFUNCTION:
      if (td->td_transferfunction[0] == NULL && !defaultTransferFunction(td)) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "No space for \"TransferFunction\" tag");
        return 0;
      }
      *va_arg(ap, uint16**) = td->td_transferfunction[0];
      if (td->td_samplesperpixel - td->td_extrasamples > 1) {
        *va_arg(ap, uint16**) = td->td_transferfunction[1];
        *va_arg(ap, uint16**) = td->td_transferfunction[2];
      }
      return 1;
    case TIFFTAG_REFERENCEBLACKWHITE:
      if (td->td_refblackwhite == NULL && !defaultRefBlackWhite(td)) return 0;
      *va_arg(ap, float**) = td->td_refblackwhite;
      return 1;
    default:
      return 0;
  }
}

int TIFFGetFieldDefaulted(TIFF* tif, uint32 tag, ...) {
  va_list ap;
  va_start(ap, tag);
  const int ok = TIFFVGetFieldDefaulted(tif, tag, ap);
  va_end(ap);
  return ok;
}
