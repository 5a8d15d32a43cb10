/*
 * Deflate compression, schemes 8 (Adobe Deflate) and 32946 (Deflate): each strip or tile is one
 * zlib stream (RFC 1950 header, RFC 1951 data, Adler-32 check), as Adobe's TIFF Technical Note
 * "Deflate" describes. Both codes read and write the same streams.
 *
 * Whole strips and tiles go through libdeflate, which decodes and encodes a complete buffer in
 * one call. Scanlines, parts of units and units above STREAM_ABOVE bytes go through zlib's
 * streaming inflate and deflate, whose memory does not grow with the unit. The whole-unit helper
 * (tif_unit.h) chooses between them and provides the codec methods.
 *
 * A stream libdeflate refuses is decoded again with zlib, which tells how it is damaged
 * (ended early, failed its Adler-32 check, invalid codes) and delivers what could be decoded.
 *
 * The pseudo-tag ZIPQUALITY sets the compression level: 1 (fastest) to 12 (smallest), -1 for
 * the default, 6. zlib has levels up to 9 only; its streams use at most 9.
 */
#include <libdeflate.h>
#include <stdarg.h>
#include <string.h>
#include <zlib.h>

#include "tif_unit.h"

namespace {

constexpr int LEVEL_DEFAULT = 6;
constexpr int LEVEL_MAX = 12;
constexpr int ZLIB_LEVEL_MAX = 9;

/* Units whose decoded size exceeds this are streamed through zlib even when read or written
 * whole: libdeflate would need an output buffer of the unit's size for encoding them. */
constexpr tmsize_t STREAM_ABOVE = 64 * 1024 * 1024;

/* zlib counts in uInt: larger buffers are handed over in pieces of at most this. */
constexpr uint64 ZCHUNK = 1U << 30;

const TIFFField zipFields[] = {
    {TIFFTAG_ZIPQUALITY, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED, FIELDBIT_IGNORE,
     1, 0, const_cast<char*>("ZipQuality"), nullptr},
};

struct ZIPState {
  TIFFUnitCodecState base;
  int level; /* ZIPQUALITY, 1 to 12 */

  /* libdeflate, made on first use; owned here, freed by ZIPCleanup. The compressor is made
   * for comp_level and remade when the level changes. */
  libdeflate_decompressor* decomp;
  libdeflate_compressor* comp;
  int comp_level;

  /* zlib streams, each initialised on first use (the flag) and ended by ZIPCleanup. */
  z_stream inflater;
  bool inflater_ready;
  z_stream deflater;
  bool deflater_ready;
  int deflater_level;

  /* The unit being inflated: input not yet handed to zlib, and how the stream stands. */
  const uint8* in_next;
  uint64 in_left;
  bool in_ended;         /* Z_STREAM_END seen */
  const char* in_failed; /* the damage found, reported again on every later request */

  TIFFVGetMethod vgetparent; /* tag methods installed before ours */
  TIFFVSetMethod vsetparent;
};

inline ZIPState* zipState(TIFF* tif) { return reinterpret_cast<ZIPState*>(tif->tif_data); }

voidpf zAlloc(voidpf opaque, uInt items, uInt size) {
  (void)opaque;
  const uint64 n = (uint64)items * size;
  return n > (uint64)TIFF_TMSIZE_T_MAX ? nullptr : _TIFFmalloc((tmsize_t)n);
}

void zFree(voidpf opaque, voidpf p) {
  (void)opaque;
  _TIFFfree(p);
}

/* Moves the next piece of the input into the inflater when it has used up the last one. */
void feedInflater(ZIPState* sp) {
  z_stream& zs = sp->inflater;
  if (zs.avail_in != 0 || sp->in_left == 0) return;
  const uint64 n = sp->in_left < ZCHUNK ? sp->in_left : ZCHUNK;
  zs.next_in = const_cast<Bytef*>(sp->in_next);
  zs.avail_in = (uInt)n;
  sp->in_next += n;
  sp->in_left -= n;
}

/* Starts inflating a stream of insize bytes at in. */
bool startInflate(TIFF* tif, const uint8* in, tmsize_t insize) {
  static const char module[] = "ZIPPreDecode";
  ZIPState* sp = zipState(tif);
  z_stream& zs = sp->inflater;
  if (!sp->inflater_ready) {
    zs.zalloc = zAlloc;
    zs.zfree = zFree;
    zs.opaque = nullptr;
    zs.next_in = nullptr;
    zs.avail_in = 0;
    if (inflateInit(&zs) != Z_OK) {
      TIFFErrorExt(tif->tif_clientdata, module, "No space for the Deflate decoder");
      return false;
    }
    sp->inflater_ready = true;
  } else if (inflateReset(&zs) != Z_OK) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot restart the Deflate decoder");
    return false;
  }
  zs.next_in = nullptr;
  zs.avail_in = 0;
  sp->in_next = in;
  sp->in_left = in != nullptr && insize > 0 ? (uint64)insize : 0;
  sp->in_ended = false;
  sp->in_failed = nullptr;
  return true;
}

/* Reports the damage a failed inflate call found; later requests of the unit report it again. */
bool failInflate(TIFF* tif, ZIPState* sp, int ret) {
  const z_stream& zs = sp->inflater;
  const char* what = "Corrupted Deflate data";
  if (ret == Z_NEED_DICT)
    what = "Deflate stream needs a preset dictionary";
  else if (ret == Z_MEM_ERROR)
    what = "No space for decoding Deflate data";
  else if (zs.msg != nullptr && strcmp(zs.msg, "incorrect data check") == 0)
    what = "Deflate data fails its Adler-32 check";
  sp->in_failed = what;
  if (what[0] == 'C' && zs.msg != nullptr)
    TIFFUnitError(tif, "ZIPDecode", "%s (%s)", what, zs.msg);
  else
    TIFFUnitError(tif, "ZIPDecode", "%s", what);
  return false;
}

void warnTrailing(TIFF* tif, ZIPState* sp) {
  const uint64 left = sp->inflater.avail_in + sp->in_left;
  if (left > 0)
    TIFFUnitWarning(tif, "ZIPDecode",
                    "Deflate stream ends before the end of the unit (%llu bytes left)",
                    (unsigned long long)left);
}

/* After the unit's last byte: reads on to the end of the stream, so that its Adler-32 check
 * is verified. A stream that goes on with more data than the unit holds is not an error. */
bool finishInflate(TIFF* tif, ZIPState* sp) {
  z_stream& zs = sp->inflater;
  uint8 spare;
  for (;;) {
    feedInflater(sp);
    zs.next_out = &spare;
    zs.avail_out = 1;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) {
      sp->in_ended = true;
      warnTrailing(tif, sp);
      return true;
    }
    if (zs.avail_out == 0) return true; /* more data than the unit */
    if (ret != Z_OK && ret != Z_BUF_ERROR) return failInflate(tif, sp, ret);
    if (zs.avail_in == 0 && sp->in_left == 0) {
      sp->in_failed = "Deflate data ends before its Adler-32 check value";
      TIFFUnitError(tif, "ZIPDecode", "%s", sp->in_failed);
      return false;
    }
  }
}

/* The next n decoded bytes of the stream into out: n, fewer when the stream ended or its data
 * ran out (the helper reports that), or -1 (reported). When last is set they end the unit,
 * and the stream's check value is verified. */
tmsize_t inflateNext(TIFF* tif, uint8* out, tmsize_t n, bool last) {
  ZIPState* sp = zipState(tif);
  z_stream& zs = sp->inflater;
  if (sp->in_failed != nullptr) {
    TIFFUnitError(tif, "ZIPDecode", "%s", sp->in_failed);
    return -1;
  }
  tmsize_t produced = 0;
  while (produced < n && !sp->in_ended) {
    feedInflater(sp);
    const uint64 want = (uint64)(n - produced);
    zs.next_out = out + produced;
    zs.avail_out = (uInt)(want < ZCHUNK ? want : ZCHUNK);
    const uInt before = zs.avail_out;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    produced += (tmsize_t)(before - zs.avail_out);
    if (ret == Z_STREAM_END) {
      sp->in_ended = true;
      warnTrailing(tif, sp);
      break;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      failInflate(tif, sp, ret);
      return -1;
    }
    /* No progress with nothing left to read: the data ended early. */
    if (zs.avail_in == 0 && sp->in_left == 0 && before == zs.avail_out) break;
  }
  if (last && produced == n && !sp->in_ended && !finishInflate(tif, sp)) return -1;
  return produced;
}

/* ---- The whole-unit methods ---- */

int ZIPSetupDecode(TIFF* tif) {
  ZIPState* sp = zipState(tif);
  if (sp->decomp != nullptr) return 1;
  sp->decomp = libdeflate_alloc_decompressor();
  if (sp->decomp == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, "ZIPSetupDecode", "No space for the Deflate decoder");
    return 0;
  }
  return 1;
}

tmsize_t ZIPDecode(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize) {
  ZIPState* sp = zipState(tif);
  if (sp->decomp == nullptr && !ZIPSetupDecode(tif)) return -1;
  size_t used = 0;
  size_t made = 0;
  const libdeflate_result r = libdeflate_zlib_decompress_ex(sp->decomp, in, (size_t)insize, out,
                                                            (size_t)outsize, &used, &made);
  if (r == LIBDEFLATE_SUCCESS) {
    if (used < (size_t)insize)
      TIFFUnitWarning(tif, "ZIPDecode",
                      "Deflate stream ends before the end of the unit (%llu bytes left)",
                      (unsigned long long)((size_t)insize - used));
    return (tmsize_t)made;
  }
  /* Damaged, or holding more than the unit: zlib delivers what there is and says why. */
  if (!startInflate(tif, in, insize)) return -1;
  return inflateNext(tif, out, outsize, true);
}

int ZIPStartDecode(TIFF* tif) {
  const tmsize_t insize = tif->tif_rawcp != nullptr && tif->tif_rawcc > 0 ? tif->tif_rawcc : 0;
  return startInflate(tif, tif->tif_rawcp, insize) ? 1 : 0;
}

tmsize_t ZIPStreamDecode(TIFF* tif, uint8* out, tmsize_t n) {
  const TIFFUnitState& u = zipState(tif)->base.unit;
  return inflateNext(tif, out, n, u.dec_pos + n == u.dec_size);
}

int ZIPEncode(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out) {
  static const char module[] = "ZIPEncode";
  ZIPState* sp = zipState(tif);
  if (sp->comp == nullptr || sp->comp_level != sp->level) {
    libdeflate_free_compressor(sp->comp);
    sp->comp = libdeflate_alloc_compressor(sp->level);
    sp->comp_level = sp->level;
    if (sp->comp == nullptr) {
      TIFFErrorExt(tif->tif_clientdata, module, "No space for the Deflate encoder");
      return 0;
    }
  }
  const size_t bound = libdeflate_zlib_compress_bound(sp->comp, (size_t)insize);
  if (bound > (size_t)(TIFF_TMSIZE_T_MAX - out->size)) {
    TIFFUnitError(tif, module, "Unit too large to encode");
    return 0;
  }
  if (!TIFFUnitReserve(tif, out, out->size + (tmsize_t)bound)) return 0;
  const size_t n = libdeflate_zlib_compress(sp->comp, in, (size_t)insize, out->data + out->size,
                                            (size_t)(out->capacity - out->size));
  if (n == 0) {
    TIFFUnitError(tif, module, "Deflate encoding failed");
    return 0;
  }
  out->size += (tmsize_t)n;
  return 1;
}

/* Runs the deflater over what it holds, with flush, writing into the raw buffer and sending
 * it to the file whenever it fills. */
bool runDeflater(TIFF* tif, ZIPState* sp, int flush) {
  z_stream& zs = sp->deflater;
  for (;;) {
    if (tif->tif_rawcc >= tif->tif_rawdatasize && !TIFFFlushData1(tif)) return false;
    const uint64 room = (uint64)(tif->tif_rawdatasize - tif->tif_rawcc);
    zs.next_out = tif->tif_rawdata + tif->tif_rawcc;
    zs.avail_out = (uInt)(room < ZCHUNK ? room : ZCHUNK);
    const uInt before = zs.avail_out;
    const int ret = deflate(&zs, flush);
    tif->tif_rawcc += (tmsize_t)(before - zs.avail_out);
    tif->tif_rawcp = tif->tif_rawdata + tif->tif_rawcc;
    if (ret == Z_STREAM_END) return true;
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      TIFFUnitError(tif, "ZIPEncode", "Deflate encoding failed (%s)",
                    zs.msg != nullptr ? zs.msg : "zlib error");
      return false;
    }
    /* Done with the input once it is used up and the output was not full. */
    if (flush == Z_NO_FLUSH && zs.avail_in == 0 && zs.avail_out != 0) return true;
  }
}

int ZIPStartEncode(TIFF* tif) {
  static const char module[] = "ZIPPreEncode";
  ZIPState* sp = zipState(tif);
  z_stream& zs = sp->deflater;
  const int level = sp->level > ZLIB_LEVEL_MAX ? ZLIB_LEVEL_MAX : sp->level;
  if (sp->deflater_ready && sp->deflater_level != level) {
    deflateEnd(&zs);
    sp->deflater_ready = false;
  }
  if (!sp->deflater_ready) {
    zs.zalloc = zAlloc;
    zs.zfree = zFree;
    zs.opaque = nullptr;
    if (deflateInit(&zs, level) != Z_OK) {
      TIFFErrorExt(tif->tif_clientdata, module, "No space for the Deflate encoder");
      return 0;
    }
    sp->deflater_ready = true;
    sp->deflater_level = level;
  } else if (deflateReset(&zs) != Z_OK) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot restart the Deflate encoder");
    return 0;
  }
  return 1;
}

int ZIPStreamEncode(TIFF* tif, const uint8* in, tmsize_t n) {
  ZIPState* sp = zipState(tif);
  z_stream& zs = sp->deflater;
  uint64 left = n > 0 ? (uint64)n : 0;
  while (left > 0) {
    const uint64 piece = left < ZCHUNK ? left : ZCHUNK;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = (uInt)piece;
    if (!runDeflater(tif, sp, Z_NO_FLUSH)) return 0;
    in += piece;
    left -= piece;
  }
  return 1;
}

int ZIPFinishEncode(TIFF* tif) {
  ZIPState* sp = zipState(tif);
  sp->deflater.next_in = nullptr;
  sp->deflater.avail_in = 0;
  return runDeflater(tif, sp, Z_FINISH) ? 1 : 0;
}

const TIFFUnitMethods zipMethods = {
    ZIPDecode,       ZIPEncode,      ZIPSetupDecode,  nullptr,         ZIPStartDecode,
    ZIPStreamDecode, ZIPStartEncode, ZIPStreamEncode, ZIPFinishEncode, STREAM_ABOVE,
};

/* ---- Pseudo-tag and clean-up ---- */

int ZIPVSetField(TIFF* tif, uint32 tag, va_list ap) {
  ZIPState* sp = zipState(tif);
  if (tag != TIFFTAG_ZIPQUALITY) return (*sp->vsetparent)(tif, tag, ap);
  const int level = va_arg(ap, int);
  if (level != -1 && (level < 1 || level > LEVEL_MAX)) {
    TIFFErrorExt(tif->tif_clientdata, "ZIPVSetField",
                 "%s: Bad value %d for \"ZipQuality\" tag: the level is 1 to %d, or -1 for the "
                 "default",
                 tif->tif_name, level, LEVEL_MAX);
    return 0;
  }
  sp->level = level == -1 ? LEVEL_DEFAULT : level;
  return 1;
}

int ZIPVGetField(TIFF* tif, uint32 tag, va_list ap) {
  ZIPState* sp = zipState(tif);
  if (tag != TIFFTAG_ZIPQUALITY) return (*sp->vgetparent)(tif, tag, ap);
  *va_arg(ap, int*) = sp->level;
  return 1;
}

void ZIPCleanup(TIFF* tif) {
  (void)TIFFPredictorCleanup(tif);
  ZIPState* sp = zipState(tif);
  tif->tif_tagmethods.vgetfield = sp->vgetparent;
  tif->tif_tagmethods.vsetfield = sp->vsetparent;
  TIFFUnitCleanup(tif);
  libdeflate_free_decompressor(sp->decomp);
  libdeflate_free_compressor(sp->comp);
  if (sp->inflater_ready) inflateEnd(&sp->inflater);
  if (sp->deflater_ready) deflateEnd(&sp->deflater);
  _TIFFfree(tif->tif_data);
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitZIP(TIFF* tif, int scheme) {
  static const char module[] = "TIFFInitZIP";
  (void)scheme;
  if (!_TIFFMergeFields(tif, zipFields, sizeof(zipFields) / sizeof(zipFields[0]))) {
    TIFFErrorExt(tif->tif_clientdata, module, "Merging Deflate codec-specific tags failed");
    return 0;
  }
  /* Zeroed: every pointer and flag of the state starts null or false. Freed by ZIPCleanup. */
  tif->tif_data = static_cast<uint8*>(_TIFFcalloc(1, sizeof(ZIPState)));
  if (tif->tif_data == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for Deflate state block");
    return 0;
  }
  ZIPState* sp = zipState(tif);
  sp->level = LEVEL_DEFAULT;
  sp->vgetparent = tif->tif_tagmethods.vgetfield;
  tif->tif_tagmethods.vgetfield = ZIPVGetField;
  sp->vsetparent = tif->tif_tagmethods.vsetfield;
  tif->tif_tagmethods.vsetfield = ZIPVSetField;
  TIFFUnitInit(tif, &zipMethods);
  tif->tif_cleanup = ZIPCleanup;
  /* Stack the Predictor on top; it wraps the set-up and tag methods. */
  (void)TIFFPredictorInit(tif);
  return 1;
}
