/*
 * Codecs that compress a strip or tile as a whole: the codec methods built around a codec's
 * whole-unit decode and encode functions (see tif_unit.h).
 */
#include "tif_unit.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

/* How the current unit is being decoded. */
enum : int {
  DEC_IDLE,     /* nothing delivered since the unit was started */
  DEC_DIRECT,   /* decoded whole into the caller's buffer */
  DEC_BUFFERED, /* decoded into tif_runbuf, served from there */
  DEC_STREAM,   /* delivered by the codec's stream */
};

/* How the current unit is being encoded. */
enum : int {
  ENC_IDLE,    /* nothing taken since the unit was started */
  ENC_DONE,    /* encoded whole from the caller's data */
  ENC_COLLECT, /* rows collected in enc_rows, encoded by the post-encode */
  ENC_STREAM,  /* fed to the codec's stream */
};

/* Bytes decoded and thrown away per step when a stream skips rows. */
constexpr tmsize_t SKIP_CHUNK = 64 * 1024;

typedef unsigned long ulong_t;
typedef long long llong_t;

inline TIFFUnitState* unitState(TIFF* tif) {
  return &reinterpret_cast<TIFFUnitCodecState*>(tif->tif_data)->unit;
}

bool streams(const TIFFUnitMethods* m) { return m->stream_decode != nullptr; }

/* Whether a unit of size decoded bytes goes through the stream even when it comes whole. */
bool streamedWhole(const TIFFUnitMethods* m, tmsize_t size) {
  return streams(m) && m->stream_above > 0 && size > m->stream_above;
}

void reportUnit(TIFF* tif, const char* module, bool error, const char* fmt, va_list ap) {
  char text[512];
  vsnprintf(text, sizeof(text), fmt, ap);
  const char* what = isTiled(tif) ? "tile" : "strip";
  const ulong_t unit = (ulong_t)TIFFUnitNumber(tif);
  if (error)
    TIFFErrorExt(tif->tif_clientdata, module, "%s, %s %lu", text, what, unit);
  else
    TIFFWarningExt(tif->tif_clientdata, module, "%s, %s %lu", text, what, unit);
}

void reportShort(TIFF* tif, tmsize_t missing) {
  TIFFUnitError(tif, tif->tif_name, "Not enough data (short %lld bytes)", (llong_t)missing);
}

/* Decoded size of the current strip or tile, from the directory's geometry; 0 when it has none. */
tmsize_t unitDecodedSize(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  if (isTiled(tif)) return tif->tif_tilesize > 0 ? tif->tif_tilesize : TIFFTileSize(tif);
  uint32 rowsperstrip = td->td_rowsperstrip;
  if (rowsperstrip > td->td_imagelength) rowsperstrip = td->td_imagelength;
  if (rowsperstrip == 0) return 0;
  const uint32 stripsperplane = TIFFhowmany_32(td->td_imagelength, rowsperstrip);
  if (stripsperplane == 0) return 0;
  const uint64 first = (uint64)(tif->tif_curstrip % stripsperplane) * rowsperstrip;
  if (first >= td->td_imagelength) return 0;
  uint64 rows = td->td_imagelength - first;
  if (rows > rowsperstrip) rows = rowsperstrip;
  return TIFFVStripSize(tif, (uint32)rows);
}

/* ---- Decoding ---- */

int unitSetupDecode(TIFF* tif) {
  const TIFFUnitMethods* m = unitState(tif)->methods;
  return m->setupdecode ? (*m->setupdecode)(tif) : 1;
}

int unitPreDecode(TIFF* tif, uint16 s) {
  (void)s;
  TIFFUnitState* u = unitState(tif);
  u->dec_unit = TIFFUnitNumber(tif);
  u->dec_size = unitDecodedSize(tif);
  u->dec_pos = 0;
  u->dec_mode = DEC_IDLE;
  if (u->dec_size <= 0) {
    TIFFUnitError(tif, tif->tif_name, "Cannot compute the decoded size");
    return 0;
  }
  /* A restart of the unit whose decoded bytes are still in hand serves them again. */
  if (u->dec_cached && u->dec_cachedunit == u->dec_unit && u->dec_cachedload == tif->tif_rawloads &&
      u->dec_cachedsize == u->dec_size && tif->tif_runbuf != nullptr &&
      tif->tif_runbufsize >= u->dec_size) {
    u->dec_mode = DEC_BUFFERED;
    u->dec_avail = u->dec_cachedavail;
  }
  return 1;
}

/* Decodes the whole unit into out (dec_size bytes); false when it failed (reported). */
bool decodeWhole(TIFF* tif, TIFFUnitState* u, uint8* out) {
  const tmsize_t insize = tif->tif_rawcp != nullptr && tif->tif_rawcc > 0 ? tif->tif_rawcc : 0;
  const tmsize_t got = (*u->methods->decode)(tif, tif->tif_rawcp, insize, out, u->dec_size);
  if (got < 0) return false;
  if (got < u->dec_size) {
    /* Whatever could not be decoded reads as zeros. */
    _TIFFmemset(out + got, 0, u->dec_size - got);
    reportShort(tif, u->dec_size - got);
    return false;
  }
  return true;
}

/* Decodes the unit into the handle's row buffer. A unit that ends early keeps the bytes it
 * gave (dec_avail): the rows before the damage are served, the others fail. False when the
 * decode failed altogether (reported). */
bool decodeBuffered(TIFF* tif, TIFFUnitState* u) {
  u->dec_cached = false;
  if (tif->tif_runbufsize < u->dec_size) {
    uint8* grown = static_cast<uint8*>(_TIFFmalloc(u->dec_size));
    if (grown == nullptr) {
      TIFFUnitError(tif, tif->tif_name, "No space for %lld bytes of decoded data",
                    (llong_t)u->dec_size);
      return false;
    }
    _TIFFfree(tif->tif_runbuf);
    tif->tif_runbuf = grown; /* the handle's, freed by TIFFCleanup */
    tif->tif_runbufsize = u->dec_size;
  }
  tif->tif_runrows = 0; /* the buffer no longer holds LZW's rows */
  const tmsize_t insize = tif->tif_rawcp != nullptr && tif->tif_rawcc > 0 ? tif->tif_rawcc : 0;
  const tmsize_t got =
      (*u->methods->decode)(tif, tif->tif_rawcp, insize, tif->tif_runbuf, u->dec_size);
  if (got < 0) return false;
  u->dec_avail = got < u->dec_size ? got : u->dec_size;
  u->dec_cached = true;
  u->dec_cachedunit = u->dec_unit;
  u->dec_cachedload = tif->tif_rawloads;
  u->dec_cachedsize = u->dec_size;
  u->dec_cachedavail = u->dec_avail;
  return true;
}

/* Chooses how a unit that is not asked for whole is decoded. */
bool startPartial(TIFF* tif, TIFFUnitState* u) {
  if (streams(u->methods)) {
    if (!(*u->methods->stream_startdecode)(tif)) return false;
    u->dec_mode = DEC_STREAM;
    return true;
  }
  if (!decodeBuffered(tif, u)) return false;
  u->dec_mode = DEC_BUFFERED;
  return true;
}

/* Delivers the next n bytes of the streamed unit into out. */
bool streamNext(TIFF* tif, TIFFUnitState* u, uint8* out, tmsize_t n) {
  const tmsize_t got = (*u->methods->stream_decode)(tif, out, n);
  if (got < 0) return false;
  u->dec_pos += got;
  if (got < n) {
    _TIFFmemset(out + got, 0, n - got);
    reportShort(tif, n - got);
    return false;
  }
  return true;
}

/* The decode method of rows, strips and tiles: the next cc bytes of the unit. */
int unitDecode(TIFF* tif, uint8* buf, tmsize_t cc, uint16 s) {
  (void)s;
  TIFFUnitState* u = unitState(tif);
  if (cc <= 0) return cc == 0 ? 1 : 0;
  if (u->dec_mode == DEC_IDLE) {
    if (cc >= u->dec_size && !streamedWhole(u->methods, u->dec_size)) {
      u->dec_mode = DEC_DIRECT;
      const bool ok = decodeWhole(tif, u, buf);
      u->dec_pos = u->dec_size;
      if (!ok) return 0;
      if (cc == u->dec_size) return 1;
      /* A request beyond the unit gets what the unit holds. */
      _TIFFmemset(buf + u->dec_size, 0, cc - u->dec_size);
      reportShort(tif, cc - u->dec_size);
      return 0;
    }
    if (!startPartial(tif, u)) return 0;
  }
  const tmsize_t left = u->dec_size - u->dec_pos;
  const tmsize_t n = cc < left ? cc : left;
  bool ok = true;
  if (u->dec_mode == DEC_STREAM) {
    ok = streamNext(tif, u, buf, n);
  } else if (u->dec_mode == DEC_BUFFERED) {
    const tmsize_t have = u->dec_avail > u->dec_pos ? u->dec_avail - u->dec_pos : 0;
    const tmsize_t copied = n < have ? n : have;
    _TIFFmemcpy(buf, tif->tif_runbuf + u->dec_pos, copied);
    u->dec_pos += n;
    if (copied < n) {
      _TIFFmemset(buf + copied, 0, cc - copied);
      reportShort(tif, cc - copied);
      return 0;
    }
  }
  if (!ok) return 0;
  if (n < cc) {
    _TIFFmemset(buf + n, 0, cc - n);
    reportShort(tif, cc - n);
    return 0;
  }
  return 1;
}

/* Skips nrows scanlines forward in the current strip. */
int unitSeek(TIFF* tif, uint32 nrows) {
  TIFFUnitState* u = unitState(tif);
  const uint64 bytes = (uint64)nrows * (uint64)tif->tif_scanlinesize;
  if (u->dec_mode == DEC_DIRECT || bytes > (uint64)(u->dec_size - u->dec_pos)) {
    reportShort(tif, (tmsize_t)(bytes > (uint64)TIFF_TMSIZE_T_MAX ? TIFF_TMSIZE_T_MAX : bytes));
    return 0;
  }
  if (u->dec_mode == DEC_IDLE && !startPartial(tif, u)) return 0;
  if (u->dec_mode == DEC_BUFFERED) {
    u->dec_pos += (tmsize_t)bytes;
    return 1;
  }
  /* A stream decodes what it skips. */
  tmsize_t todo = (tmsize_t)bytes;
  Owned<uint8> scratch(
      todo > 0 ? static_cast<uint8*>(_TIFFmalloc(todo < SKIP_CHUNK ? todo : SKIP_CHUNK)) : nullptr);
  if (todo > 0 && !scratch) {
    TIFFUnitError(tif, tif->tif_name, "No space for skipping rows");
    return 0;
  }
  while (todo > 0) {
    const tmsize_t n = todo < SKIP_CHUNK ? todo : SKIP_CHUNK;
    if (!streamNext(tif, u, scratch.get(), n)) return 0;
    todo -= n;
  }
  return 1;
}

/* ---- Encoding ---- */

int unitSetupEncode(TIFF* tif) {
  const TIFFUnitMethods* m = unitState(tif)->methods;
  return m->setupencode ? (*m->setupencode)(tif) : 1;
}

int unitPreEncode(TIFF* tif, uint16 s) {
  (void)s;
  TIFFUnitState* u = unitState(tif);
  u->enc_mode = ENC_IDLE;
  u->enc_used = 0;
  /* The file is about to change under any decoded unit in hand. */
  u->dec_cached = false;
  return 1;
}

/* Puts the encoder's output into the raw buffer: in place when it was written there, else
 * copied through it, flushing it to the file whenever it fills. */
bool emitOutput(TIFF* tif, const TIFFUnitOutput& out) {
  if (out.data == tif->tif_rawdata + tif->tif_rawcc) {
    tif->tif_rawcc += out.size;
    tif->tif_rawcp = tif->tif_rawdata + tif->tif_rawcc;
    return true;
  }
  tmsize_t done = 0;
  while (done < out.size) {
    if (tif->tif_rawcc >= tif->tif_rawdatasize) {
      if (!TIFFFlushData1(tif)) return false;
      if (tif->tif_rawcc >= tif->tif_rawdatasize) {
        TIFFUnitError(tif, tif->tif_name, "No room in the output buffer");
        return false;
      }
    }
    tmsize_t n = tif->tif_rawdatasize - tif->tif_rawcc;
    if (n > out.size - done) n = out.size - done;
    _TIFFmemcpy(tif->tif_rawdata + tif->tif_rawcc, out.data + done, n);
    tif->tif_rawcc += n;
    done += n;
  }
  tif->tif_rawcp = tif->tif_rawdata + tif->tif_rawcc;
  return true;
}

/* Encodes in[0, n) as a whole unit. */
bool encodeWhole(TIFF* tif, TIFFUnitState* u, const uint8* in, tmsize_t n) {
  TIFFUnitOutput out;
  out.data = tif->tif_rawdata + tif->tif_rawcc;
  out.size = 0;
  out.capacity = tif->tif_rawdatasize - tif->tif_rawcc;
  if (!(*u->methods->encode)(tif, in, n, &out)) return false;
  return emitOutput(tif, out);
}

/* Appends n bytes to the collected rows, with room for the whole unit from the first row on. */
bool collect(TIFF* tif, TIFFUnitState* u, const uint8* in, tmsize_t n) {
  if (n > u->enc_cap - u->enc_used) {
    const tmsize_t unit = isTiled(tif) ? tif->tif_tilesize : TIFFStripSize(tif);
    tmsize_t want = u->enc_used + n;
    if (want < unit) want = unit;
    if (want < u->enc_cap + u->enc_cap / 2) want = u->enc_cap + u->enc_cap / 2;
    uint8* grown = static_cast<uint8*>(_TIFFrealloc(u->enc_rows, want));
    if (grown == nullptr) {
      TIFFUnitError(tif, tif->tif_name, "No space for %lld bytes of rows to encode", (llong_t)want);
      return false;
    }
    u->enc_rows = grown; /* the helper's, freed by TIFFUnitCleanup */
    u->enc_cap = want;
  }
  _TIFFmemcpy(u->enc_rows + u->enc_used, in, n);
  u->enc_used += n;
  return true;
}

bool startStream(TIFF* tif, TIFFUnitState* u) {
  if (!(*u->methods->stream_startencode)(tif)) return false;
  u->enc_mode = ENC_STREAM;
  return true;
}

/* The encode method of scanlines. */
int unitEncodeRow(TIFF* tif, uint8* buf, tmsize_t cc, uint16 s) {
  (void)s;
  TIFFUnitState* u = unitState(tif);
  if (u->enc_mode == ENC_IDLE) {
    if (streams(u->methods)) {
      if (!startStream(tif, u)) return -1;
    } else {
      u->enc_mode = ENC_COLLECT;
    }
  }
  switch (u->enc_mode) {
    case ENC_STREAM:
      return (*u->methods->stream_encode)(tif, buf, cc) ? 1 : -1;
    case ENC_COLLECT:
      return collect(tif, u, buf, cc) ? 1 : -1;
    default:
      TIFFUnitError(tif, tif->tif_name, "Unit already encoded");
      return -1;
  }
}

/* The encode method of whole strips and tiles. */
int unitEncodeUnit(TIFF* tif, uint8* buf, tmsize_t cc, uint16 s) {
  TIFFUnitState* u = unitState(tif);
  if (u->enc_mode == ENC_IDLE) {
    if (!streamedWhole(u->methods, cc)) {
      u->enc_mode = ENC_DONE;
      return encodeWhole(tif, u, buf, cc) ? 1 : -1;
    }
    if (!startStream(tif, u)) return -1;
  }
  return unitEncodeRow(tif, buf, cc, s);
}

int unitPostEncode(TIFF* tif) {
  TIFFUnitState* u = unitState(tif);
  const int mode = u->enc_mode;
  u->enc_mode = ENC_DONE;
  if (mode == ENC_STREAM) return (*u->methods->stream_finishencode)(tif);
  if (mode == ENC_COLLECT) {
    const bool ok = encodeWhole(tif, u, u->enc_rows, u->enc_used);
    u->enc_used = 0;
    return ok ? 1 : 0;
  }
  return 1;
}

}  // namespace

/* ---- Interface ---- */

int TIFFUnitInit(TIFF* tif, const TIFFUnitMethods* methods) {
  TIFFUnitState* u = unitState(tif);
  u->methods = methods;
  u->dec_mode = DEC_IDLE;
  u->enc_mode = ENC_IDLE;
  tif->tif_setupdecode = unitSetupDecode;
  tif->tif_predecode = unitPreDecode;
  tif->tif_decoderow = unitDecode;
  tif->tif_decodestrip = unitDecode;
  tif->tif_decodetile = unitDecode;
  tif->tif_seek = unitSeek;
  tif->tif_setupencode = unitSetupEncode;
  tif->tif_preencode = unitPreEncode;
  tif->tif_postencode = unitPostEncode;
  tif->tif_encoderow = unitEncodeRow;
  tif->tif_encodestrip = unitEncodeUnit;
  tif->tif_encodetile = unitEncodeUnit;
  return 1;
}

void TIFFUnitCleanup(TIFF* tif) {
  if (tif->tif_data == nullptr) return;
  TIFFUnitState* u = unitState(tif);
  _TIFFfree(u->enc_rows);
  u->enc_rows = nullptr;
  u->enc_cap = 0;
  u->enc_used = 0;
  _TIFFfree(u->enc_out);
  u->enc_out = nullptr;
  u->enc_outcap = 0;
  u->dec_cached = false;
}

int TIFFUnitReserve(TIFF* tif, TIFFUnitOutput* out, tmsize_t capacity) {
  if (capacity <= out->capacity) return 1;
  TIFFUnitState* u = unitState(tif);
  if (u->enc_outcap < capacity) {
    tmsize_t want = capacity;
    if (want < u->enc_outcap + u->enc_outcap / 2) want = u->enc_outcap + u->enc_outcap / 2;
    uint8* grown = static_cast<uint8*>(_TIFFmalloc(want));
    if (grown == nullptr) {
      TIFFUnitError(tif, tif->tif_name, "No space for %lld bytes of encoded data",
                    (llong_t)capacity);
      return 0;
    }
    if (out->size > 0) _TIFFmemcpy(grown, out->data, out->size);
    _TIFFfree(u->enc_out);
    u->enc_out = grown; /* the helper's, freed by TIFFUnitCleanup */
    u->enc_outcap = want;
  } else if (out->data != u->enc_out && out->size > 0) {
    _TIFFmemcpy(u->enc_out, out->data, out->size);
  }
  out->data = u->enc_out;
  out->capacity = u->enc_outcap;
  return 1;
}

uint32 TIFFUnitNumber(const TIFF* tif) {
  return isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip;
}

void TIFFUnitError(TIFF* tif, const char* module, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  reportUnit(tif, module, true, fmt, ap);
  va_end(ap);
}

void TIFFUnitWarning(TIFF* tif, const char* module, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  reportUnit(tif, module, false, fmt, ap);
  va_end(ap);
}
