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
     FIELDBIT_LZMAPRESET, 1, 0, const_cast<char*>("LZMAPRESET"), nullptr},
};

struct LZMAState {
  TIFFUnitCodecState base; /* first: the Predictor's and the whole-unit helper's state */
  int preset;
  lzma_allocator allocator; /* routes liblzma's memory through _TIFFmalloc */
  lzma_stream stream;       /* owned: its coder is freed by lzma_end in LZMACleanup */
  tmsize_t dec_left;        /* bytes of the unit being decoded not yet delivered */
  bool dec_ended;           /* its stream has ended */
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

/* Starts decoding the stream at in[0..insize) as a unit of unitsize bytes. 1 or 0. */
int lzmaStart(TIFF* tif, const uint8* in, tmsize_t insize, tmsize_t unitsize) {
  LZMAState* sp = LState(tif);
  lzma_stream* s = &sp->stream;
  const lzma_ret r = lzma_stream_decoder(s, lzmaMemlimit(unitsize), 0);
  if (r != LZMA_OK) {
    TIFFUnitError(tif, "LZMADecode", "Cannot start LZMA decoding (%s)", lzmaMessage(r));
    return 0;
  }
  s->next_in = in;
  s->avail_in = static_cast<size_t>(insize);
  sp->dec_left = unitsize;
  sp->dec_ended = false;
  return 1;
}

/* Delivers the next n bytes of the unit into out: n, fewer when the data ended early, or -1
 * (reported). Once the unit is complete the stream must end there. */
tmsize_t lzmaNext(TIFF* tif, uint8* out, tmsize_t n) {
  static const char module[] = "LZMADecode";
  LZMAState* sp = LState(tif);
  lzma_stream* s = &sp->stream;
  if (n > sp->dec_left) n = sp->dec_left;
  s->next_out = out;
  s->avail_out = static_cast<size_t>(n);
  lzma_ret r = LZMA_OK;
  while (s->avail_out > 0 && !sp->dec_ended) {
    r = lzma_code(s, LZMA_FINISH);
    if (r == LZMA_STREAM_END)
      sp->dec_ended = true;
    else if (r != LZMA_OK)
      break;
  }
  const tmsize_t got = n - static_cast<tmsize_t>(s->avail_out);
  sp->dec_left -= got;
  if (r != LZMA_OK && r != LZMA_STREAM_END && r != LZMA_BUF_ERROR) {
    TIFFUnitError(tif, module, "Corrupted LZMA data (%s)", lzmaMessage(r));
    return -1;
  }
  /* The stream ended, or the data ran out, before the unit did. */
  if (got < n) return got;
  if (sp->dec_left > 0) return got;
  while (!sp->dec_ended) {
    uint8 extra;
    s->next_out = &extra;
    s->avail_out = 1;
    r = lzma_code(s, LZMA_FINISH);
    if (s->avail_out == 0) {
      TIFFUnitError(tif, module, "LZMA data decodes to more bytes than the unit holds");
      return -1;
    }
    if (r == LZMA_STREAM_END) {
      sp->dec_ended = true;
    } else if (r != LZMA_OK) {
      TIFFUnitError(tif, module, "%s LZMA stream", r == LZMA_BUF_ERROR ? "Truncated" : "Corrupted");
      return -1;
    }
  }
  if (s->avail_in > 0)
    TIFFUnitWarning(tif, module, "%lld bytes after the LZMA stream ignored",
                    static_cast<long long>(s->avail_in));
  return got;
}

/* Decodes the stream at in[0..insize) into out[0..outsize), the whole unit. */
tmsize_t LZMADecodeUnit(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize) {
  if (!lzmaStart(tif, in, insize, outsize)) return -1;
  return lzmaNext(tif, out, outsize);
}

/* Scanlines and parts of units are decoded as a stream from the raw bytes of the unit. */
int LZMAStreamStartDecode(TIFF* tif) {
  const TIFFUnitState* u = &LState(tif)->base.unit;
  const tmsize_t insize = tif->tif_rawcp != nullptr && tif->tif_rawcc > 0 ? tif->tif_rawcc : 0;
  return lzmaStart(tif, tif->tif_rawcp, insize, u->dec_size);
}

/* Starts an encoder for a unit of at most unit bytes. 1 or 0 (reported). */
int lzmaStartEncode(TIFF* tif, tmsize_t unit, const char* module) {
  LZMAState* sp = LState(tif);
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, static_cast<uint32_t>(sp->preset))) {
    TIFFUnitError(tif, module, "Unknown LZMA preset %d", sp->preset);
    return 0;
  }
  if (static_cast<uint64>(unit) < opt.dict_size)
    opt.dict_size = unit < kLzmaMinDict ? kLzmaMinDict : static_cast<uint32_t>(unit);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret r = lzma_stream_encoder(&sp->stream, filters, LZMA_CHECK_NONE);
  if (r != LZMA_OK) {
    TIFFUnitError(tif, module, "Cannot start LZMA encoding (%s)", lzmaMessage(r));
    return 0;
  }
  return 1;
}

/* Encodes the whole unit in[0..insize) as one stream. */
int LZMAEncodeUnit(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out) {
  static const char module[] = "LZMAEncode";
  const size_t bound = lzma_stream_buffer_bound(static_cast<size_t>(insize));
  if (static_cast<uint64>(out->capacity - out->size) < bound &&
      !TIFFUnitReserve(tif, out, out->size + static_cast<tmsize_t>(bound)))
    return 0;
  if (!lzmaStartEncode(tif, insize, module)) return 0;
  lzma_stream* s = &LState(tif)->stream;
  s->next_in = in;
  s->avail_in = static_cast<size_t>(insize);
  s->next_out = out->data + out->size;
  s->avail_out = static_cast<size_t>(out->capacity - out->size);
  lzma_ret r;
  do {
    r = lzma_code(s, LZMA_FINISH);
  } while (r == LZMA_OK);
  if (r != LZMA_STREAM_END) {
    TIFFUnitError(tif, module, "LZMA encoding failed (%s)", lzmaMessage(r));
    return 0;
  }
  out->size = s->next_out - out->data;
  return 1;
}

/* Scanlines are encoded as they come, into the handle's raw buffer. */
int lzmaCode(TIFF* tif, lzma_action action) {
  lzma_stream* s = &LState(tif)->stream;
  for (;;) {
    if (tif->tif_rawcc >= tif->tif_rawdatasize && !TIFFFlushData1(tif)) return 0;
    s->next_out = tif->tif_rawcp;
    s->avail_out = static_cast<size_t>(tif->tif_rawdatasize - tif->tif_rawcc);
    const lzma_ret r = lzma_code(s, action);
    const tmsize_t made = s->next_out - tif->tif_rawcp;
    tif->tif_rawcp += made;
    tif->tif_rawcc += made;
    if (r == LZMA_STREAM_END || (r == LZMA_OK && action == LZMA_RUN && s->avail_in == 0)) return 1;
    if (r != LZMA_OK) {
      TIFFUnitError(tif, "LZMAEncode", "LZMA encoding failed (%s)", lzmaMessage(r));
      return 0;
    }
  }
}

int LZMAStreamStartEncode(TIFF* tif) {
  const tmsize_t unit = isTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif);
  return lzmaStartEncode(tif, unit, "LZMAEncode");
}

int LZMAStreamEncode(TIFF* tif, const uint8* in, tmsize_t n) {
  lzma_stream* s = &LState(tif)->stream;
  s->next_in = in;
  s->avail_in = static_cast<size_t>(n);
  return lzmaCode(tif, LZMA_RUN);
}

int LZMAStreamFinishEncode(TIFF* tif) { return lzmaCode(tif, LZMA_FINISH); }

const TIFFUnitMethods lzmaMethods = {
    LZMADecodeUnit,
    LZMAEncodeUnit,
    nullptr,
    nullptr,
    LZMAStreamStartDecode,
    lzmaNext,
    LZMAStreamStartEncode,
    LZMAStreamEncode,
    LZMAStreamFinishEncode,
    0,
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
