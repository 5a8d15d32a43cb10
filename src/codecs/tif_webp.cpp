/*
 * WebP compression, scheme 50001, on libwebp.
 *
 * Each strip or tile is one complete WebP file (RIFF container, "WEBP" form) holding the unit's
 * 8-bit RGB or RGBA pixels, lossy (VP8) or lossless (VP8L). A unit is coded and decoded as a
 * whole: the whole-unit layer hands this codec complete units, decoded straight into the
 * caller's buffer when it asked for a whole unit. WebP ignores the Predictor.
 *
 * Decoding trusts nothing in the stream: the picture must have exactly the unit's width and
 * height, and libwebp writes into the unit's buffer with the unit's stride and size, so it can
 * never write past it. A truncated stream fills the rows it holds and fails.
 */
#include <stdio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "tif_unitshape.h"
#include "tiffiop.h"

namespace {

constexpr int kDefaultLevel = 75;
/* The largest width and height of a WebP picture (14 bits in the VP8L header). */
constexpr uint32 kMaxDimension = 16383;

struct WebPState {
  TIFFUnitCodecState unit; /* first: the whole-unit helper's state */
  int level;               /* WEBP_LEVEL, 1..100 */
  int lossless;            /* WEBP_LOSSLESS, 0 or 1 */
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
};

inline WebPState* webpState(TIFF* tif) { return reinterpret_cast<WebPState*>(tif->tif_data); }

const TIFFField webpFields[] = {
    {TIFFTAG_WEBP_LEVEL, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED, FIELDBIT_CODEC,
     1, 0, const_cast<char*>("WEBP_LEVEL"), nullptr},
    {TIFFTAG_WEBP_LOSSLESS, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELDBIT_CODEC, 1, 0, const_cast<char*>("WEBP_LOSSLESS"), nullptr},
};

/* The layout WebP can hold: 8-bit RGB or RGBA, contiguous, units of at most 16383 x 16383.
 * Checked when the directory is set up for reading and for writing. */
int webpCheckLayout(TIFF* tif, const char* module) {
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_bitspersample != 8 || (td->td_samplesperpixel != 3 && td->td_samplesperpixel != 4) ||
      (td->td_sampleformat != SAMPLEFORMAT_UINT && td->td_sampleformat != SAMPLEFORMAT_VOID)) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "WEBP compression needs 8-bit unsigned RGB or RGBA samples, not %u samples of "
                 "%u bits (SampleFormat %u)",
                 (unsigned)td->td_samplesperpixel, (unsigned)td->td_bitspersample,
                 (unsigned)td->td_sampleformat);
    return 0;
  }
  if (td->td_planarconfig != PLANARCONFIG_CONTIG) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "WEBP compression needs contiguous samples (PlanarConfiguration 1)");
    return 0;
  }
  uint32 width = td->td_imagewidth, length = td->td_rowsperstrip;
  if (isTiled(tif)) {
    width = td->td_tilewidth;
    length = td->td_tilelength;
  }
  if (length > td->td_imagelength && !isTiled(tif)) length = td->td_imagelength;
  if (width > kMaxDimension || length > kMaxDimension) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "WEBP compression takes %s of at most %u x %u pixels, not %lu x %lu",
                 isTiled(tif) ? "tiles" : "strips", kMaxDimension, kMaxDimension,
                 (unsigned long)width, (unsigned long)length);
    return 0;
  }
  return 1;
}

int webpSetupDecode(TIFF* tif) { return webpCheckLayout(tif, "WebPSetupDecode"); }

int webpSetupEncode(TIFF* tif) { return webpCheckLayout(tif, "WebPSetupEncode"); }

/* Decodes one WebP file into out, a unit of outsize bytes. */
tmsize_t webpDecode(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize) {
  static const char module[] = "WebPDecode";
  TIFFUnitShape shape;
  if (!TIFFUnitGetShape(tif, &shape) || shape.bytes != outsize) {
    TIFFUnitError(tif, module, "Unit geometry does not match its size");
    return -1;
  }
  const size_t n = (size_t)insize;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    TIFFUnitError(tif, module, "libwebp version mismatch");
    return -1;
  }
  if (WebPGetFeatures(in, n, &config.input) != VP8_STATUS_OK) {
    TIFFUnitError(tif, module, "Not a WebP stream");
    return -1;
  }
  if ((uint32)config.input.width != shape.width || (uint32)config.input.height != shape.rows) {
    TIFFUnitError(tif, module, "WebP picture of %d x %d pixels where the unit holds %lu x %lu",
                  config.input.width, config.input.height, (unsigned long)shape.width,
                  (unsigned long)shape.rows);
    return -1;
  }
  /* The RIFF size says where the file ends; anything after it is not part of the picture. */
  if (n >= 8 && memcmp(in, "RIFF", 4) == 0) {
    const uint64 riff =
        8 + ((uint64)in[4] | ((uint64)in[5] << 8) | ((uint64)in[6] << 16) | ((uint64)in[7] << 24));
    if (riff < n)
      TIFFUnitWarning(tif, module, "%lu trailing bytes after the WebP data",
                      (unsigned long)(n - riff));
  }
  const int stride = (int)(shape.width * (uint32)shape.spp);
  WebPDecBuffer* buf = &config.output;
  buf->colorspace = shape.spp == 4 ? MODE_RGBA : MODE_RGB;
  buf->is_external_memory = 1;
  buf->width = (int)shape.width;
  buf->height = (int)shape.rows;
  buf->u.RGBA.rgba = out;
  buf->u.RGBA.stride = stride;
  buf->u.RGBA.size = (size_t)outsize;
  const VP8StatusCode status = WebPDecode(in, n, &config);
  WebPFreeDecBuffer(buf);
  if (status == VP8_STATUS_OK) return outsize;
  if (status != VP8_STATUS_NOT_ENOUGH_DATA) {
    TIFFUnitError(tif, module, "Corrupt WebP data (libwebp status %d)", (int)status);
    return -1;
  }
  /* A truncated file: deliver the rows it holds. */
  int rows = 0;
  WebPIDecoder* idec = WebPINewRGB(buf->colorspace, out, (size_t)outsize, stride);
  if (idec) {
    (void)WebPIAppend(idec, in, n);
    if (!WebPIDecGetRGB(idec, &rows, nullptr, nullptr, nullptr)) rows = 0;
    WebPIDelete(idec);
  }
  if (rows < 0 || (uint32)rows >= shape.rows) rows = 0;
  return (tmsize_t)rows * stride;
}

/* libwebp's writer: the coded bytes go to the unit's output, grown as needed. */
int webpWriter(const uint8_t* data, size_t size, const WebPPicture* pic) {
  TIFFUnitOutput* out = static_cast<TIFFUnitOutput*>(pic->custom_ptr);
  TIFF* tif = static_cast<TIFF*>(pic->user_data);
  const tmsize_t n = (tmsize_t)size;
  if (out->capacity - out->size < n) {
    tmsize_t want = out->capacity * 2;
    if (want < out->size + n) want = out->size + n;
    if (!TIFFUnitReserve(tif, out, want)) return 0;
  }
  _TIFFmemcpy(out->data + out->size, data, n);
  out->size += n;
  return 1;
}

int webpEncode(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out) {
  static const char module[] = "WebPEncode";
  WebPState* sp = webpState(tif);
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
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) {
    TIFFUnitError(tif, module, "libwebp version mismatch");
    return 0;
  }
  config.quality = (float)sp->level;
  config.lossless = sp->lossless;
  /* Lossless keeps the colour under fully transparent pixels, so that RGBA reads back exact. */
  config.exact = sp->lossless;
  pic.use_argb = sp->lossless;
  pic.width = (int)shape.width;
  pic.height = (int)shape.rows;
  pic.writer = webpWriter;
  pic.custom_ptr = out;
  pic.user_data = tif;
  const int stride = (int)(shape.width * (uint32)shape.spp);
  const int imported = shape.spp == 4 ? WebPPictureImportRGBA(&pic, in, stride)
                                      : WebPPictureImportRGB(&pic, in, stride);
  const int ok = imported && WebPEncode(&config, &pic);
  if (!ok)
    TIFFUnitError(tif, module, "WebP encoding failed (libwebp error %d)", (int)pic.error_code);
  WebPPictureFree(&pic);
  return ok;
}

/* ---- Pseudo-tags ---- */

int webpVSetField(TIFF* tif, uint32 tag, va_list ap) {
  static const char module[] = "WebPVSetField";
  WebPState* sp = webpState(tif);
  switch (tag) {
    case TIFFTAG_WEBP_LEVEL: {
      const int v = va_arg(ap, int);
      if (v < 1 || v > 100) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "%s: Bad value %d for \"WEBP_LEVEL\" tag (1 to 100)", tif->tif_name, v);
        return 0;
      }
      sp->level = v;
      return 1;
    }
    case TIFFTAG_WEBP_LOSSLESS: {
      const int v = va_arg(ap, int);
      if (v != 0 && v != 1) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "%s: Bad value %d for \"WEBP_LOSSLESS\" tag (0 or 1)", tif->tif_name, v);
        return 0;
      }
      sp->lossless = v;
      return 1;
    }
    default:
      return (*sp->vsetparent)(tif, tag, ap);
  }
}

int webpVGetField(TIFF* tif, uint32 tag, va_list ap) {
  WebPState* sp = webpState(tif);
  switch (tag) {
    case TIFFTAG_WEBP_LEVEL:
      *va_arg(ap, int*) = sp->level;
      return 1;
    case TIFFTAG_WEBP_LOSSLESS:
      *va_arg(ap, int*) = sp->lossless;
      return 1;
    default:
      return (*sp->vgetparent)(tif, tag, ap);
  }
}

void webpCleanup(TIFF* tif) {
  WebPState* sp = webpState(tif);
  tif->tif_tagmethods.vgetfield = sp->vgetparent;
  tif->tif_tagmethods.vsetfield = sp->vsetparent;
  TIFFUnitCleanup(tif);
  _TIFFfree(sp);
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

const TIFFUnitMethods webpMethods = {webpDecode, webpEncode, webpSetupDecode, webpSetupEncode,
                                     nullptr,    nullptr,    nullptr,         nullptr,
                                     nullptr,    0};

}  // namespace

int TIFFInitWebP(TIFF* tif, int scheme) {
  static const char module[] = "TIFFInitWebP";
  (void)scheme;
  if (!_TIFFMergeFields(tif, webpFields, sizeof(webpFields) / sizeof(webpFields[0]))) {
    TIFFErrorExt(tif->tif_clientdata, module, "Merging WebP codec-specific tags failed");
    return 0;
  }
  /* Zeroed, so that the whole-unit state starts empty; owned through tif_data and freed by
   * webpCleanup. */
  WebPState* sp = static_cast<WebPState*>(_TIFFcalloc(1, sizeof(WebPState)));
  if (!sp) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for WebP state block");
    return 0;
  }
  tif->tif_data = reinterpret_cast<uint8*>(sp);
  sp->level = kDefaultLevel;
  sp->lossless = 0;
  sp->vgetparent = tif->tif_tagmethods.vgetfield;
  tif->tif_tagmethods.vgetfield = webpVGetField;
  sp->vsetparent = tif->tif_tagmethods.vsetfield;
  tif->tif_tagmethods.vsetfield = webpVSetField;
  TIFFUnitInit(tif, &webpMethods);
  tif->tif_cleanup = webpCleanup;
  return 1;
}
