/*
 * LZMA compression (34925): each strip or tile is one .xz stream with an LZMA2 filter and no
 * integrity check, made and read by liblzma.
 *
 * The encoder takes the filter settings of the preset and shrinks the dictionary to the unit
 * (a dictionary larger than the data it codes changes nothing in the stream but the memory
 * every reader must give it). The decoder works under a memory limit that does not come from
 * the stream: what the largest preset needs, or the unit's size when that is larger, so a
 * stream that claims a huge dictionary is refused instead of allocated. A stream that gives
 * more or fewer bytes than the unit holds is an error with the strip or tile.
 *
 * Pseudo-tag LZMAPRESET: the preset, 0 to 9, default 6. The Predictor stacks on top as for
 * LZW.
 */
#include <assert.h>
#include <lzma.h>
#include <stdarg.h>
#include <stdio.h>

#include "tif_predict.h"
#include "tif_unit.h"
#include "tiffiop.h"

#define FIELDBIT_LZMAPRESET FIELDBIT_IGNORE /* pseudo-tag: never in a file */

namespace {

constexpr int kLzmaMaxPreset = 9;
constexpr int kLzmaDefaultPreset = 6;
/* The smallest dictionary liblzma accepts. */
constexpr uint32 kLzmaMinDict = 4096;

const TIFFField lzmaFields[] = {
    {TIFFTAG_LZMAPRESET, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELDBIT_LZMAPRESET, 1, 0, const_cast<char*>("LZMA2 Compression Preset"), nullptr},
};

struct LZMAState {
  TIFFUnitCodecState base; /* first: the Predictor's and the whole-unit helper's state */
  int preset;
  lzma_allocator allocator; /* routes liblzma's memory through _TIFFmalloc */
  lzma_stream stream;       /* owned: its coder is freed by lzma_end in LZMACleanup */
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
};

inline LZMAState* LState(TIFF* tif) { return reinterpret_cast<LZMAState*>(tif->tif_data); }

void* lzmaAlloc(void*, size_t nmemb, size_t size) {
  if (size != 0 && nmemb > static_cast<size_t>(TIFF_TMSIZE_T_MAX) / size) return nullptr;
  return _TIFFmalloc(static_cast<tmsize_t>(nmemb * size));
}
void lzmaFree(void*, void* p) { _TIFFfree(p); }

const char* lzmaMessage(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR:
      return "not enough memory";
    case LZMA_MEMLIMIT_ERROR:
      return "the stream needs more memory than the unit allows";
    case LZMA_FORMAT_ERROR:
      return "not an .xz stream";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "corrupted data";
    case LZMA_BUF_ERROR:
      return "data truncated";
    default:
      return "liblzma error";
  }
}

/* Memory the decoder may take: what a stream of the largest preset needs, or more for a unit
 * larger than that preset's dictionary. Never a figure read from the stream. */
uint64 lzmaMemlimit(tmsize_t size) {
  const uint64 preset = lzma_easy_decoder_memusage(kLzmaMaxPreset);
  const uint64 unit = static_cast<uint64>(size) + (1u << 20);
  return preset > unit ? preset : unit;
}

/* Decodes the stream at in[0..insize) into out[0..outsize), the whole unit. */
tmsize_t LZMADecodeUnit(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize) {
  static const char module[] = "LZMADecode";
  lzma_stream* s = &LState(tif)->stream;
  lzma_ret r = lzma_stream_decoder(s, lzmaMemlimit(outsize), 0);
  if (r != LZMA_OK) {
    TIFFUnitError(tif, module, "Cannot start LZMA decoding (%s)", lzmaMessage(r));
    return -1;
  }
  s->next_in = in;
  s->avail_in = static_cast<size_t>(insize);
  s->next_out = out;
  s->avail_out = static_cast<size_t>(outsize);
  do {
    r = lzma_code(s, LZMA_FINISH);
  } while (r == LZMA_OK && s->avail_out > 0);
  const tmsize_t got = outsize - static_cast<tmsize_t>(s->avail_out);
  /* The unit is full but the stream has not ended: it must end without another byte. */
  while (r == LZMA_OK) {
    uint8 extra;
    s->next_out = &extra;
    s->avail_out = 1;
    r = lzma_code(s, LZMA_FINISH);
    if (s->avail_out == 0) {
      TIFFUnitError(tif, module, "LZMA data decodes to more than the %lld bytes of the unit",
                    static_cast<long long>(outsize));
      return -1;
    }
  }
  if (r == LZMA_BUF_ERROR) {
    /* The data ended inside the stream. */
    if (got < outsize) return got;
    TIFFUnitError(tif, module, "Truncated LZMA stream");
    return -1;
  }
  if (r != LZMA_STREAM_END) {
    TIFFUnitError(tif, module, "Corrupted LZMA data (%s)", lzmaMessage(r));
    return -1;
  }
  if (got < outsize) return got;
  if (s->avail_in > 0)
    TIFFUnitWarning(tif, module, "%lld bytes after the LZMA stream ignored",
                    static_cast<long long>(s->avail_in));
  return outsize;
}

/* Encodes the whole unit in[0..insize) as one stream. */
int LZMAEncodeUnit(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out) {
  static const char module[] = "LZMAEncode";
  LZMAState* sp = LState(tif);
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, static_cast<uint32_t>(sp->preset))) {
    TIFFUnitError(tif, module, "Unknown LZMA preset %d", sp->preset);
    return 0;
  }
  if (static_cast<uint64>(insize) < opt.dict_size)
    opt.dict_size = insize < kLzmaMinDict ? kLzmaMinDict : static_cast<uint32_t>(insize);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const size_t bound = lzma_stream_buffer_bound(static_cast<size_t>(insize));
  if (static_cast<uint64>(out->capacity - out->size) < bound &&
      !TIFFUnitReserve(tif, out, out->size + static_cast<tmsize_t>(bound)))
    return 0;
  lzma_stream* s = &sp->stream;
  lzma_ret r = lzma_stream_encoder(s, filters, LZMA_CHECK_NONE);
  if (r == LZMA_OK) {
    s->next_in = in;
    s->avail_in = static_cast<size_t>(insize);
    s->next_out = out->data + out->size;
    s->avail_out = static_cast<size_t>(out->capacity - out->size);
    do {
      r = lzma_code(s, LZMA_FINISH);
    } while (r == LZMA_OK);
  }
  if (r != LZMA_STREAM_END) {
    TIFFUnitError(tif, module, "LZMA encoding failed (%s)", lzmaMessage(r));
    return 0;
  }
  out->size = s->next_out - out->data;
  return 1;
}

const TIFFUnitMethods lzmaMethods = {
    LZMADecodeUnit, LZMAEncodeUnit, nullptr, nullptr, nullptr,
    nullptr,        nullptr,        nullptr, nullptr, 0,
};

int LZMAVSetField(TIFF* tif, uint32 tag, va_list ap) {
  LZMAState* sp = LState(tif);
  if (tag != TIFFTAG_LZMAPRESET) return (*sp->vsetparent)(tif, tag, ap);
  const int v = va_arg(ap, int);
  if (v < 0 || v > kLzmaMaxPreset) {
    TIFFErrorExt(tif->tif_clientdata, "LZMAVSetField",
                 "%s: LZMAPRESET %d is out of range (0 to %d)", tif->tif_name, v, kLzmaMaxPreset);
    return 0;
  }
  sp->preset = v;
  return 1;
}

int LZMAVGetField(TIFF* tif, uint32 tag, va_list ap) {
  LZMAState* sp = LState(tif);
  if (tag != TIFFTAG_LZMAPRESET) return (*sp->vgetparent)(tif, tag, ap);
  *va_arg(ap, int*) = sp->preset;
  return 1;
}

void LZMACleanup(TIFF* tif) {
  (void)TIFFPredictorCleanup(tif);
  TIFFUnitCleanup(tif);
  LZMAState* sp = LState(tif);
  tif->tif_tagmethods.vgetfield = sp->vgetparent;
  tif->tif_tagmethods.vsetfield = sp->vsetparent;
  lzma_end(&sp->stream);
  _TIFFfree(tif->tif_data);
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitLZMA(TIFF* tif, int scheme) {
  static const char module[] = "TIFFInitLZMA";
  (void)scheme;
  assert(scheme == COMPRESSION_LZMA);
  if (!_TIFFMergeFields(tif, lzmaFields, sizeof(lzmaFields) / sizeof(lzmaFields[0]))) {
    TIFFErrorExt(tif->tif_clientdata, module, "Merging LZMA codec-specific tags failed");
    return 0;
  }
  /* Zeroed: every pointer of the state starts null. */
  tif->tif_data = static_cast<uint8*>(_TIFFcalloc(1, sizeof(LZMAState)));
  if (tif->tif_data == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for LZMA state block");
    return 0;
  }
  LZMAState* sp = LState(tif);
  sp->preset = kLzmaDefaultPreset;
  sp->allocator.alloc = lzmaAlloc;
  sp->allocator.free = lzmaFree;
  sp->allocator.opaque = nullptr;
  const lzma_stream init = LZMA_STREAM_INIT;
  sp->stream = init;
  sp->stream.allocator = &sp->allocator;
  (void)TIFFUnitInit(tif, &lzmaMethods);
  sp->vgetparent = tif->tif_tagmethods.vgetfield;
  tif->tif_tagmethods.vgetfield = LZMAVGetField;
  sp->vsetparent = tif->tif_tagmethods.vsetfield;
  tif->tif_tagmethods.vsetfield = LZMAVSetField;
  tif->tif_cleanup = LZMACleanup;
  /* Stack the Predictor on top; it wraps the set-up and tag methods. */
  (void)TIFFPredictorInit(tif);
  return 1;
}
