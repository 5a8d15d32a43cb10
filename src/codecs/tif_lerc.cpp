/*
 * LERC compression, scheme 34887, on Esri's liblerc.
 *
 * Each strip or tile is one LERC blob (version 2 of the format), optionally wrapped in a zlib
 * stream (RFC 1950) or a Zstandard frame (RFC 8878). LercParameters (50674) records the LERC
 * version and the wrapping, and is written with the directory. LERC codes numbers, not bytes:
 * the samples go to the encoder and come from the decoder in the host's byte order, so the
 * read and write paths do no byte swapping for this scheme.
 *
 * A blob must describe exactly the unit: its width, rows, values per pixel, one band and the
 * directory's sample type; liblerc then writes the unit's bytes and no more. An unwrapped blob
 * is decoded from the raw buffer straight into the caller's buffer; a wrapped one is first
 * unwrapped into a buffer this codec owns, whose size the unit's geometry bounds.
 */
#include <Lerc_c_api.h>
#include <float.h>
#include <libdeflate.h>
#include <math.h>
#include <stdio.h>
#include <zstd.h>

#include "tif_unitshape.h"
#include "tiffiop.h"

namespace {

constexpr int kDefaultVersion = LERC_VERSION_2_4;
constexpr int kDeflateLevel = 6; /* the Deflate scheme's default level */
constexpr int kZstdLevel = 9;    /* the ZSTD scheme's default level */

/* liblerc's data type codes (Lerc_types.h). */
enum LercType : int {
  kChar = 0,
  kUChar,
  kShort,
  kUShort,
  kInt,
  kUInt,
  kFloat,
  kDouble,
};

/* Entries of lerc_getBlobInfo's info array (Lerc_types.h, InfoArrOrder). */
enum : int {
  kInfoVersion = 0,
  kInfoType,
  kInfoDepth,
  kInfoCols,
  kInfoRows,
  kInfoBands,
  kInfoValidPixels,
  kInfoBlobSize,
  kInfoMasks,
  kInfoDepth2,
  kInfoUsesNoData,
  kInfoCount
};

constexpr unsigned kLercBufferTooSmall = 3;

struct LercState {
  TIFFUnitCodecState unit; /* first: the whole-unit helper's state */
  int version;             /* LERC_VERSION, LercParameters[0] */
  int addcompression;      /* LERC_ADD_COMPRESSION, LercParameters[1] */
  double maxzerror;        /* LERC_MAXZERROR */
  int type;                /* LercType of the directory's samples, from the set-up */
  /* Scratch of the codec, owned here and freed by lercCleanup: the unwrapped blob when
   * decoding a wrapped unit, the blob when encoding one (bytes at work, worksize of them); the
   * validity mask of a unit (one byte per pixel, masksize of them). */
  uint8* work;
  tmsize_t worksize;
  uint8* mask;
  tmsize_t masksize;
  /* A copy of the samples of a unit with NaN pixels, NaN replaced by 0 (cleansize bytes). */
  uint8* clean;
  tmsize_t cleansize;
  libdeflate_decompressor* inflater; /* made on the first wrapped unit, freed by lercCleanup */
  libdeflate_compressor* deflater;
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
};

inline LercState* lercState(TIFF* tif) { return reinterpret_cast<LercState*>(tif->tif_data); }

const TIFFField lercFields[] = {
    {TIFFTAG_LERC_VERSION, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELDBIT_CODEC, 1, 0, const_cast<char*>("LERC_VERSION"), nullptr},
    {TIFFTAG_LERC_ADD_COMPRESSION, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELDBIT_CODEC, 1, 0, const_cast<char*>("LERC_ADD_COMPRESSION"), nullptr},
    {TIFFTAG_LERC_MAXZERROR, 0, 0, TIFF_ANY, 0, TIFF_SETGET_DOUBLE, TIFF_SETGET_UNDEFINED,
     FIELDBIT_CODEC, 1, 0, const_cast<char*>("LERC_MAXZERROR"), nullptr},
};

/* The LercType of the directory's samples, or -1 when LERC cannot hold them. */
int lercTypeOf(const TIFFDirectory* td) {
  const bool isint = td->td_sampleformat == SAMPLEFORMAT_INT;
  const bool isuint =
      td->td_sampleformat == SAMPLEFORMAT_UINT || td->td_sampleformat == SAMPLEFORMAT_VOID;
  switch (td->td_bitspersample) {
    case 8:
      return isint ? kChar : isuint ? kUChar : -1;
    case 16:
      return isint ? kShort : isuint ? kUShort : -1;
    case 32:
      if (td->td_sampleformat == SAMPLEFORMAT_IEEEFP) return kFloat;
      return isint ? kInt : isuint ? kUInt : -1;
    case 64:
      return td->td_sampleformat == SAMPLEFORMAT_IEEEFP ? kDouble : -1;
    default:
      return -1;
  }
}

/* Takes LercParameters from the directory when it holds them (a file being read). */
void lercTakeParameters(TIFF* tif) {
  LercState* sp = lercState(tif);
  uint32 n = 0;
  uint32* params = nullptr;
  if (TIFFGetField(tif, TIFFTAG_LERC_PARAMETERS, &n, &params) && params) {
    if (n >= 1) sp->version = (int)params[0];
    if (n >= 2) sp->addcompression = (int)params[1];
  }
}

/* Records the codec's version and wrapping as LercParameters, to be written with the
 * directory. */
int lercStoreParameters(TIFF* tif) {
  LercState* sp = lercState(tif);
  uint32 params[2] = {(uint32)sp->version, (uint32)sp->addcompression};
  return TIFFSetField(tif, TIFFTAG_LERC_PARAMETERS, 2, params);
}

int lercSetup(TIFF* tif, const char* module, bool encoding) {
  LercState* sp = lercState(tif);
  sp->type = lercTypeOf(&tif->tif_dir);
  if (sp->type < 0) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "LERC compression cannot hold %u-bit samples of SampleFormat %u (it takes 8, 16 "
                 "and 32-bit integers and 32 and 64-bit floating point)",
                 (unsigned)tif->tif_dir.td_bitspersample, (unsigned)tif->tif_dir.td_sampleformat);
    return 0;
  }
  if (!encoding) lercTakeParameters(tif);
  if (sp->addcompression < LERC_ADD_COMPRESSION_NONE ||
      sp->addcompression > LERC_ADD_COMPRESSION_ZSTD) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "LercParameters name an unknown additional compression %d", sp->addcompression);
    return 0;
  }
  if (encoding && !lercStoreParameters(tif)) return 0;
  /* Samples stay in host order both ways. */
  tif->tif_postdecode = _TIFFNoPostDecode;
  return 1;
}

int lercSetupDecode(TIFF* tif) { return lercSetup(tif, "LERCSetupDecode", false); }

int lercSetupEncode(TIFF* tif) { return lercSetup(tif, "LERCSetupEncode", true); }

/* Makes *buf hold at least n bytes (its contents are not kept). */
int lercReserve(TIFF* tif, uint8** buf, tmsize_t* size, tmsize_t n, const char* what) {
  if (*size >= n) return 1;
  _TIFFfree(*buf);
  *buf = static_cast<uint8*>(_TIFFmalloc(n));
  *size = *buf ? n : 0;
  if (!*buf) TIFFErrorExt(tif->tif_clientdata, "LERC", "No space for %s", what);
  return *buf != nullptr;
}

/* The largest blob a unit of `bytes` sample bytes and `pixels` pixels is unwrapped to: the
 * samples stored raw, a mask and the headers. */
tmsize_t lercBlobBound(tmsize_t bytes, tmsize_t pixels) {
  return bytes + bytes / 8 + pixels / 4 + 4096;
}

/* Unwraps the unit's zlib or Zstandard data into the scratch buffer. */
int lercUnwrap(TIFF* tif, const TIFFUnitShape& shape, const uint8* in, tmsize_t insize,
               const uint8** blob, size_t* blobsize) {
  static const char module[] = "LERCDecode";
  LercState* sp = lercState(tif);
  const tmsize_t pixels = (tmsize_t)shape.width * shape.rows;
  const tmsize_t bound = lercBlobBound(shape.bytes, pixels);
  if (!lercReserve(tif, &sp->work, &sp->worksize, bound, "LERC unwrapping buffer")) return 0;
  if (sp->addcompression == LERC_ADD_COMPRESSION_DEFLATE) {
    if (!sp->inflater && !(sp->inflater = libdeflate_alloc_decompressor())) {
      TIFFErrorExt(tif->tif_clientdata, module, "No space for the Deflate decompressor");
      return 0;
    }
    size_t got = 0;
    const libdeflate_result r = libdeflate_zlib_decompress_ex(
        sp->inflater, in, (size_t)insize, sp->work, (size_t)bound, nullptr, &got);
    if (r != LIBDEFLATE_SUCCESS) {
      TIFFUnitError(tif, module, "%s Deflate data around the LERC blob",
                    r == LIBDEFLATE_INSUFFICIENT_SPACE ? "Oversized" : "Corrupt or truncated");
      return 0;
    }
    *blobsize = got;
  } else {
    const size_t got = ZSTD_decompress(sp->work, (size_t)bound, in, (size_t)insize);
    if (ZSTD_isError(got)) {
      TIFFUnitError(tif, module, "ZSTD data around the LERC blob: %s", ZSTD_getErrorName(got));
      return 0;
    }
    *blobsize = got;
  }
  *blob = sp->work;
  return 1;
}

/* Sets the samples of the pixels the mask marks invalid: NaN for floating point, else 0. */
template <class T>
void fillInvalid(uint8* out, const uint8* mask, tmsize_t pixels, int depth, T value) {
  T* p = reinterpret_cast<T*>(out);
  for (tmsize_t i = 0; i < pixels; i++)
    if (!mask[i])
      for (int d = 0; d < depth; d++) p[i * depth + d] = value;
}

template <class T>
void replaceValue(uint8* out, tmsize_t n, T from, T to) {
  T* p = reinterpret_cast<T*>(out);
  for (tmsize_t i = 0; i < n; i++)
    if (p[i] == from) p[i] = to;
}

tmsize_t lercDecode(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize) {
  static const char module[] = "LERCDecode";
  LercState* sp = lercState(tif);
  TIFFUnitShape shape;
  if (!TIFFUnitGetShape(tif, &shape) || shape.bytes != outsize) {
    TIFFUnitError(tif, module, "Unit geometry does not match its size");
    return -1;
  }
  const uint8* blob = in;
  size_t blobsize = (size_t)insize;
  if (sp->addcompression != LERC_ADD_COMPRESSION_NONE &&
      !lercUnwrap(tif, shape, in, insize, &blob, &blobsize))
    return -1;
  if (blobsize > 0xFFFFFFFFu) blobsize = 0xFFFFFFFFu;
  unsigned info[kInfoCount] = {};
  double range[3] = {};
  if (lerc_getBlobInfo(blob, (unsigned)blobsize, info, range, kInfoCount, 3) != 0) {
    TIFFUnitError(tif, module, "Not a LERC blob, or a truncated one");
    return -1;
  }
  if (info[kInfoCols] != shape.width || info[kInfoRows] != shape.rows ||
      info[kInfoDepth] != (unsigned)shape.spp || info[kInfoBands] != 1 ||
      info[kInfoType] != (unsigned)sp->type) {
    TIFFUnitError(tif, module,
                  "LERC blob of %u x %u pixels of %u values, %u bands, type %u, where the unit "
                  "holds %lu x %lu pixels of %d values, 1 band, type %d",
                  info[kInfoCols], info[kInfoRows], info[kInfoDepth], info[kInfoBands],
                  info[kInfoType], (unsigned long)shape.width, (unsigned long)shape.rows, shape.spp,
                  sp->type);
    return -1;
  }
  if (info[kInfoBlobSize] < blobsize)
    TIFFUnitWarning(tif, module, "%lu trailing bytes after the LERC blob",
                    (unsigned long)(blobsize - info[kInfoBlobSize]));
  const tmsize_t pixels = (tmsize_t)shape.width * shape.rows;
  const bool masked = info[kInfoMasks] != 0;
  if (masked && !lercReserve(tif, &sp->mask, &sp->masksize, pixels, "LERC mask")) return -1;
  unsigned char usesnodata = 0;
  double nodata = 0;
  const unsigned status = lerc_decode_4D(
      blob, (unsigned)blobsize, masked ? 1 : 0, masked ? sp->mask : nullptr, shape.spp,
      (int)shape.width, (int)shape.rows, 1, (unsigned)sp->type, out, &usesnodata, &nodata);
  if (status != 0) {
    TIFFUnitError(tif, module, "Corrupt LERC blob (liblerc status %u)", status);
    return -1;
  }
  if (masked) {
    switch (sp->type) {
      case kFloat:
        fillInvalid<float>(out, sp->mask, pixels, shape.spp, NAN);
        break;
      case kDouble:
        fillInvalid<double>(out, sp->mask, pixels, shape.spp, NAN);
        break;
      default:
        for (tmsize_t i = 0; i < pixels; i++)
          if (!sp->mask[i]) _TIFFmemset(out + i * (shape.bytes / pixels), 0, shape.bytes / pixels);
        break;
    }
  }
  /* Floating-point samples coded as the band's no-data value are NaN (see lercEncode). */
  if (usesnodata && sp->type == kFloat)
    replaceValue<float>(out, pixels * shape.spp, (float)nodata, NAN);
  else if (usesnodata && sp->type == kDouble)
    replaceValue<double>(out, pixels * shape.spp, nodata, NAN);
  return outsize;
}

/* Marks the pixels of floating-point data whose values are all NaN as invalid, and gives them
 * 0 in clean, a copy of the samples (liblerc refuses NaN even under the mask). Returns the
 * number of masks (0: every pixel valid, 1), or -1 when some pixel mixes NaN with numbers. */
template <class T>
int nanMask(const uint8* in, uint8* mask, uint8* clean, tmsize_t pixels, int depth) {
  const T* p = reinterpret_cast<const T*>(in);
  T* c = reinterpret_cast<T*>(clean);
  int masks = 0, mixed = 0;
  for (tmsize_t i = 0; i < pixels; i++) {
    int nans = 0;
    for (int d = 0; d < depth; d++) {
      const T v = p[i * depth + d];
      nans += isnan(v) ? 1 : 0;
      c[i * depth + d] = isnan(v) ? T(0) : v;
    }
    mask[i] = nans == depth ? 0 : 1;
    masks |= nans == depth;
    mixed |= nans != 0 && nans != depth;
  }
  return mixed ? -1 : masks;
}

/* Scans floating-point samples for NaN; without any, no mask is needed. */
template <class T>
bool hasNaN(const uint8* in, tmsize_t n) {
  const T* p = reinterpret_cast<const T*>(in);
  for (tmsize_t i = 0; i < n; i++)
    if (isnan(p[i])) return true;
  return false;
}

int lercEncode(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out) {
  static const char module[] = "LERCEncode";
  LercState* sp = lercState(tif);
  TIFFUnitShape shape;
  if (!TIFFUnitGetShape(tif, &shape)) {
    TIFFUnitError(tif, module, "Unit has no pixels");
    return 0;
  }
  if (insize < shape.bytes) {
    TIFFUnitError(tif, module, "%lld bytes given where the unit holds %lld", (long long)insize,
                  (long long)shape.bytes);
    return 0;
  }
  const tmsize_t pixels = (tmsize_t)shape.width * shape.rows;
  const tmsize_t values = pixels * shape.spp;
  /* NaN cannot be coded as a value: whole pixels of NaN go to the mask, and a pixel mixing
   * NaN with numbers makes liblerc code a no-data value for the band. */
  int masks = 0;
  bool nodata = false;
  if ((sp->type == kFloat && hasNaN<float>(in, values)) ||
      (sp->type == kDouble && hasNaN<double>(in, values))) {
    if (!lercReserve(tif, &sp->mask, &sp->masksize, pixels, "LERC mask") ||
        !lercReserve(tif, &sp->clean, &sp->cleansize, shape.bytes, "LERC sample copy"))
      return 0;
    masks = sp->type == kFloat ? nanMask<float>(in, sp->mask, sp->clean, pixels, shape.spp)
                               : nanMask<double>(in, sp->mask, sp->clean, pixels, shape.spp);
    if (masks < 0) {
      masks = 0;
      nodata = true;
    } else {
      in = sp->clean;
    }
  }
  const uint8* mask = masks ? sp->mask : nullptr;
  /* An unwrapped blob is coded straight into the unit's output, a wrapped one into the
   * scratch buffer first. */
  const bool wrap = sp->addcompression != LERC_ADD_COMPRESSION_NONE;
  tmsize_t bound = lercBlobBound(shape.bytes, pixels);
  if (bound > 0xFFFFFFFF) bound = 0xFFFFFFFF;
  uint8* blob = nullptr;
  unsigned written = 0, status = 0;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (wrap) {
      if (!lercReserve(tif, &sp->work, &sp->worksize, bound, "LERC blob buffer")) return 0;
      blob = sp->work;
    } else {
      if (out->capacity - out->size < bound && !TIFFUnitReserve(tif, out, out->size + bound))
        return 0;
      blob = out->data + out->size;
    }
    if (nodata) {
      /* liblerc replaces NaN by the no-data value, the lowest finite one of the type. */
      const unsigned char uses = 1;
      const double value = sp->type == kFloat ? -(double)FLT_MAX : -DBL_MAX;
      status =
          lerc_encode_4D(in, (unsigned)sp->type, shape.spp, (int)shape.width, (int)shape.rows, 1, 0,
                         nullptr, sp->maxzerror, blob, (unsigned)bound, &written, &uses, &value);
    } else {
      status = lerc_encodeForVersion(in, sp->version, (unsigned)sp->type, shape.spp,
                                     (int)shape.width, (int)shape.rows, 1, masks, mask,
                                     sp->maxzerror, blob, (unsigned)bound, &written);
    }
    if (status != kLercBufferTooSmall || attempt == 1) break;
    /* Rare: the blob outgrew the estimate; ask liblerc for its size. */
    unsigned need = 0;
    if (nodata || lerc_computeCompressedSizeForVersion(in, sp->version, (unsigned)sp->type,
                                                       shape.spp, (int)shape.width, (int)shape.rows,
                                                       1, masks, mask, sp->maxzerror, &need) != 0)
      break;
    bound = (tmsize_t)need;
  }
  if (status != 0) {
    TIFFUnitError(tif, module, "LERC encoding failed (liblerc status %u)", status);
    return 0;
  }
  if (!wrap) {
    out->size += written;
    return 1;
  }
  size_t cap = 0, wrapped = 0;
  if (sp->addcompression == LERC_ADD_COMPRESSION_DEFLATE) {
    if (!sp->deflater && !(sp->deflater = libdeflate_alloc_compressor(kDeflateLevel))) {
      TIFFErrorExt(tif->tif_clientdata, module, "No space for the Deflate compressor");
      return 0;
    }
    cap = libdeflate_zlib_compress_bound(sp->deflater, written);
    if (out->capacity - out->size < (tmsize_t)cap &&
        !TIFFUnitReserve(tif, out, out->size + (tmsize_t)cap))
      return 0;
    wrapped = libdeflate_zlib_compress(sp->deflater, blob, written, out->data + out->size, cap);
  } else {
    cap = ZSTD_compressBound(written);
    if (out->capacity - out->size < (tmsize_t)cap &&
        !TIFFUnitReserve(tif, out, out->size + (tmsize_t)cap))
      return 0;
    wrapped = ZSTD_compress(out->data + out->size, cap, blob, written, kZstdLevel);
    if (ZSTD_isError(wrapped)) wrapped = 0;
  }
  if (wrapped == 0) {
    TIFFUnitError(tif, module, "Wrapping the LERC blob failed");
    return 0;
  }
  out->size += (tmsize_t)wrapped;
  return 1;
}

/* ---- Pseudo-tags ---- */

int lercVSetField(TIFF* tif, uint32 tag, va_list ap) {
  static const char module[] = "LERCVSetField";
  LercState* sp = lercState(tif);
  switch (tag) {
    case TIFFTAG_LERC_VERSION: {
      const int v = va_arg(ap, int);
      if (v != LERC_VERSION_2_4) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "%s: Bad value %d for \"LERC_VERSION\" tag (only %d, LERC 2.4)", tif->tif_name,
                     v, LERC_VERSION_2_4);
        return 0;
      }
      sp->version = v;
      return lercStoreParameters(tif);
    }
    case TIFFTAG_LERC_ADD_COMPRESSION: {
      const int v = va_arg(ap, int);
      if (v < LERC_ADD_COMPRESSION_NONE || v > LERC_ADD_COMPRESSION_ZSTD) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "%s: Bad value %d for \"LERC_ADD_COMPRESSION\" tag (0 none, 1 Deflate, 2 "
                     "ZSTD)",
                     tif->tif_name, v);
        return 0;
      }
      sp->addcompression = v;
      return lercStoreParameters(tif);
    }
    case TIFFTAG_LERC_MAXZERROR: {
      const double v = va_arg(ap, double);
      if (!(v >= 0) || isinf(v)) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "%s: Bad value %g for \"LERC_MAXZERROR\" tag (0 or more)", tif->tif_name, v);
        return 0;
      }
      sp->maxzerror = v;
      return 1;
    }
    case TIFFTAG_LERC_PARAMETERS: {
      /* The parent stores the values; the codec follows them. */
      const int ok = (*sp->vsetparent)(tif, tag, ap);
      if (ok) lercTakeParameters(tif);
      return ok;
    }
    default:
      return (*sp->vsetparent)(tif, tag, ap);
  }
}

int lercVGetField(TIFF* tif, uint32 tag, va_list ap) {
  LercState* sp = lercState(tif);
  switch (tag) {
    case TIFFTAG_LERC_VERSION:
      *va_arg(ap, int*) = sp->version;
      return 1;
    case TIFFTAG_LERC_ADD_COMPRESSION:
      *va_arg(ap, int*) = sp->addcompression;
      return 1;
    case TIFFTAG_LERC_MAXZERROR:
      *va_arg(ap, double*) = sp->maxzerror;
      return 1;
    default:
      return (*sp->vgetparent)(tif, tag, ap);
  }
}

void lercCleanup(TIFF* tif) {
  LercState* sp = lercState(tif);
  tif->tif_tagmethods.vgetfield = sp->vgetparent;
  tif->tif_tagmethods.vsetfield = sp->vsetparent;
  TIFFUnitCleanup(tif);
  _TIFFfree(sp->work);
  _TIFFfree(sp->mask);
  _TIFFfree(sp->clean);
  if (sp->inflater) libdeflate_free_decompressor(sp->inflater);
  if (sp->deflater) libdeflate_free_compressor(sp->deflater);
  _TIFFfree(sp);
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

const TIFFUnitMethods lercMethods = {lercDecode, lercEncode, lercSetupDecode, lercSetupEncode,
                                     nullptr,    nullptr,    nullptr,         nullptr,
                                     nullptr,    0};

}  // namespace

int TIFFInitLERC(TIFF* tif, int scheme) {
  static const char module[] = "TIFFInitLERC";
  (void)scheme;
  /* LercParameters takes the directory code's descriptor (a count and the values), so that it
   * reads the same with and without this codec. */
  const TIFFField* params = _TIFFCodecTagPlainField(TIFFTAG_LERC_PARAMETERS);
  if (!_TIFFMergeFields(tif, lercFields, sizeof(lercFields) / sizeof(lercFields[0])) ||
      (params && !TIFFFindField(tif, TIFFTAG_LERC_PARAMETERS, TIFF_ANY) &&
       !_TIFFMergeFields(tif, params, 1))) {
    TIFFErrorExt(tif->tif_clientdata, module, "Merging LERC codec-specific tags failed");
    return 0;
  }
  /* Zeroed, so that every buffer pointer starts null; owned through tif_data and freed by
   * lercCleanup. */
  LercState* sp = static_cast<LercState*>(_TIFFcalloc(1, sizeof(LercState)));
  if (!sp) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for LERC state block");
    return 0;
  }
  tif->tif_data = reinterpret_cast<uint8*>(sp);
  sp->version = kDefaultVersion;
  sp->addcompression = LERC_ADD_COMPRESSION_NONE;
  sp->maxzerror = 0;
  sp->vgetparent = tif->tif_tagmethods.vgetfield;
  tif->tif_tagmethods.vgetfield = lercVGetField;
  sp->vsetparent = tif->tif_tagmethods.vsetfield;
  tif->tif_tagmethods.vsetfield = lercVSetField;
  TIFFUnitInit(tif, &lercMethods);
  tif->tif_cleanup = lercCleanup;
  return 1;
}
