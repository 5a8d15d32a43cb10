/*
 * PackBits compression (TIFF 6.0, section 9), scheme 32773.
 *
 * A byte-oriented run-length code. Each header byte n is followed by its data:
 *   0 .. 127     the next n + 1 bytes are copied as they are (a literal run);
 *   -1 .. -127   the next byte is repeated 1 - n times (a replicate run);
 *   -128         nothing: the header is skipped.
 *
 * Encoding packs every row on its own (no run crosses a row), with literal runs of at most 128
 * bytes and replicate runs of 2 to 128 bytes; a pair of equal bytes between literal bytes stays
 * inside the literal run, which is one byte shorter than closing it with a replicate run.
 *
 * Decoding accepts runs that cross rows, as older writers made them: a run that goes past the end
 * of a request is finished by the next call on the same strip or tile. A run that goes past the
 * end of the strip or tile itself is cut there with a warning. The compressed bytes come from the
 * file and are untrusted: nothing is read past tif_rawcc and nothing is written past the request.
 */
#include <assert.h>
#include <string.h>

#include "tiffiop.h"

namespace {

constexpr tmsize_t kMaxRun = 128;

struct PackBitsState {
  /* Decoding: bytes of the current strip or tile not yet delivered (from its geometry, set by
   * the pre-decode method), and the part of a run that the previous call could not deliver. */
  tmsize_t unitleft;
  tmsize_t pendinglit; /* literal bytes still to copy from the raw cursor */
  tmsize_t pendingrep; /* copies of repbyte still to write */
  uint8 repbyte;
  bool trailingreported;
  /* Rows skipped by the seek method are decoded into this buffer (scanline size, owned here,
   * freed by PackBitsCleanup). */
  uint8* skipbuf;
  tmsize_t skipbufsize;
  /* Encoding: the length of a row of the unit being written. */
  tmsize_t rowsize;
};

inline PackBitsState* State(TIFF* tif) { return reinterpret_cast<PackBitsState*>(tif->tif_data); }

/* Strip or tile, and its number, for the messages. */
const char* unitKind(const TIFF* tif) { return isTiled(tif) ? "tile" : "strip"; }
unsigned long unitNumber(const TIFF* tif) {
  return static_cast<unsigned long>(isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip);
}

/* ------------------------------------------------------------------------ */
/* Decoder                                                                  */
/* ------------------------------------------------------------------------ */

int PackBitsPreDecode(TIFF* tif, uint16 s) {
  (void)s;
  PackBitsState* sp = State(tif);
  const TIFFDirectory* td = &tif->tif_dir;
  tmsize_t unit;
  if (isTiled(tif)) {
    unit = TIFFTileSize(tif);
  } else {
    const uint32 rps = td->td_rowsperstrip != 0 ? td->td_rowsperstrip : 1;
    uint32 rows = td->td_imagelength > tif->tif_row ? td->td_imagelength - tif->tif_row : 0;
    if (rows > rps) rows = rps;
    unit = TIFFVStripSize(tif, rows);
  }
  sp->unitleft = unit > 0 ? unit : 0;
  sp->pendinglit = 0;
  sp->pendingrep = 0;
  sp->trailingreported = false;
  return 1;
}

[[gnu::cold, gnu::noinline]] void reportOverflow(TIFF* tif, tmsize_t excess) {
  TIFFWarningExt(tif->tif_clientdata, "PackBitsDecode",
                 "A run goes %lld bytes past the end of %s %lu; cut at its end",
                 static_cast<long long>(excess), unitKind(tif), unitNumber(tif));
}

[[gnu::cold, gnu::noinline]] void reportShort(TIFF* tif, tmsize_t missing) {
  TIFFErrorExt(tif->tif_clientdata, "PackBitsDecode",
               "Not enough data for %s %lu: %lld bytes of the request were not decoded",
               unitKind(tif), unitNumber(tif), static_cast<long long>(missing));
}

/* Whether anything but no-op headers (-128) is left in the raw bytes. */
bool hasTrailingData(const uint8* bp, const uint8* be) {
  for (; bp < be; bp++)
    if (*bp != 0x80) return true;
  return false;
}

[[gnu::cold, gnu::noinline]] void reportTrailing(TIFF* tif, tmsize_t n) {
  TIFFWarningExt(tif->tif_clientdata, "PackBitsDecode",
                 "%lld bytes after the end of the image data of %s %lu ignored",
                 static_cast<long long>(n), unitKind(tif), unitNumber(tif));
}

inline void copy128(uint8* dst, const uint8* src) {
  /* A fixed size: the compiler makes a few wide loads and stores of it. */
  memcpy(dst, src, kMaxRun);
}

/*
 * Delivers occ bytes of the current unit into op. A run cut short by the end of the request is
 * kept in the state and finished by the next call, unless it also goes past the end of the unit
 * (cut there, with a warning). Fails when the raw bytes end before the request is filled; the
 * rest of the request is then zeroed.
 */
int PackBitsDecode(TIFF* tif, uint8* op, tmsize_t occ, uint16 s) {
  (void)s;
  PackBitsState* sp = State(tif);
  if (occ <= 0) return 1;
  uint8* const start = op;
  uint8* const oe = op + occ;
  const uint8* bp = tif->tif_rawcp;
  const uint8* const be = bp + (tif->tif_rawcc > 0 ? tif->tif_rawcc : 0);

  /* The rest of a run that the previous call cut short. */
  if (sp->pendingrep > 0) {
    const tmsize_t n = sp->pendingrep < occ ? sp->pendingrep : occ;
    memset(op, sp->repbyte, static_cast<size_t>(n));
    op += n;
    sp->pendingrep -= n;
  } else if (sp->pendinglit > 0) {
    tmsize_t n = sp->pendinglit < occ ? sp->pendinglit : occ;
    if (n > be - bp) n = be - bp;
    memcpy(op, bp, static_cast<size_t>(n));
    op += n;
    bp += n;
    sp->pendinglit -= n;
    if (sp->pendinglit > 0 && bp == be) sp->pendinglit = 0; /* the raw bytes ended */
  }

  tmsize_t cut = 0; /* bytes of the last run that go past the request */
  bool litcut = false;
  /* Fast path: with 129 raw bytes and 128 output bytes of room, every run is written as a fixed
   * 128-byte block, and the bytes past its length are overwritten by what follows. (kodim13 of
   * the bench images, 10605 literal and 4255 short replicate runs, whole strips from the
   * mapping: a call of memset for each replicate run decoded at 0.56 of the speed of memcpy
   * of the decoded bytes, fixed blocks at 0.66.) */
  while (be - bp > kMaxRun && oe - op >= kMaxRun) {
    const int n = static_cast<int8>(*bp++);
    if (n >= 0) {
      copy128(op, bp);
      op += n + 1;
      bp += n + 1;
    } else if (n != -128) {
      /* A fixed size as well: a few wide stores instead of a call. */
      memset(op, *bp++, kMaxRun);
      op += 1 - n;
    }
  }
  while (op < oe && bp < be) {
    const int n = static_cast<int8>(*bp++);
    if (n >= 0) {
      tmsize_t len = n + 1;
      if (len > oe - op) {
        cut = len - (oe - op);
        len = oe - op;
        litcut = true;
      }
      if (len > be - bp) {
        /* The raw bytes end inside the run. */
        len = be - bp;
        cut = 0;
      }
      memcpy(op, bp, static_cast<size_t>(len));
      op += len;
      bp += len;
    } else if (n != -128) {
      if (bp >= be) break; /* a header without its byte */
      const uint8 b = *bp++;
      tmsize_t len = 1 - n;
      if (len > oe - op) {
        cut = len - (oe - op);
        len = oe - op;
        litcut = false;
      }
      memset(op, b, static_cast<size_t>(len));
      op += len;
      if (cut > 0) sp->repbyte = b;
    }
  }

  const tmsize_t delivered = op - start;
  sp->unitleft = delivered < sp->unitleft ? sp->unitleft - delivered : 0;
  if (cut > 0) {
    if (cut > sp->unitleft) {
      /* Past the end of the unit: what the unit cannot hold is dropped, and the raw bytes
       * after the run are not looked at. */
      reportOverflow(tif, cut - sp->unitleft);
      sp->trailingreported = true;
      cut = sp->unitleft;
    }
    if (litcut)
      sp->pendinglit = cut;
    else
      sp->pendingrep = cut;
  }
  tif->tif_rawcc -= bp - tif->tif_rawcp;
  tif->tif_rawcp = const_cast<uint8*>(bp);
  if (op < oe) {
    memset(op, 0, static_cast<size_t>(oe - op));
    reportShort(tif, oe - op);
    return 0;
  }
  if (sp->unitleft == 0 && sp->pendinglit == 0 && sp->pendingrep == 0 && !sp->trailingreported &&
      hasTrailingData(bp, be)) {
    sp->trailingreported = true;
    reportTrailing(tif, be - bp);
  }
  return 1;
}

/* Skips nrows rows forward in the current strip by decoding them. */
int PackBitsSeek(TIFF* tif, uint32 nrows) {
  PackBitsState* sp = State(tif);
  const tmsize_t rowsize = tif->tif_scanlinesize;
  if (rowsize <= 0) return 0;
  if (sp->skipbufsize < rowsize) {
    uint8* buf = static_cast<uint8*>(_TIFFmalloc(rowsize));
    if (buf == nullptr) {
      TIFFErrorExt(tif->tif_clientdata, "PackBitsSeek", "No space for a scanline");
      return 0;
    }
    _TIFFfree(sp->skipbuf);
    sp->skipbuf = buf;
    sp->skipbufsize = rowsize;
  }
  for (uint32 i = 0; i < nrows; i++)
    if (!PackBitsDecode(tif, sp->skipbuf, rowsize, 0)) return 0;
  return 1;
}

/* ------------------------------------------------------------------------ */
/* Encoder                                                                  */
/* ------------------------------------------------------------------------ */

int PackBitsPreEncode(TIFF* tif, uint16 s) {
  (void)s;
  PackBitsState* sp = State(tif);
  sp->rowsize = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  if (sp->rowsize <= 0) {
    TIFFErrorExt(tif->tif_clientdata, "PackBitsPreEncode", "Invalid row size");
    return 0;
  }
  return 1;
}

/* The most bytes that packing n bytes can give: one header for each 128 literal bytes, and a
 * short literal or replicate run at the end of the row. */
inline tmsize_t packedBound(tmsize_t n) { return n + n / kMaxRun + 2; }

inline uint64 load64(const uint8* p) {
  uint64 v;
  memcpy(&v, p, 8);
  return v;
}

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

/* The first position q in [p, e) with q + 1 < e and q[0] == q[1], or e. */
inline const uint8* findPair(const uint8* p, const uint8* e) {
  if (kLittleEndian) {
    constexpr uint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (e - p >= 9) {
      /* A zero byte of x marks an equal neighbour; the lowest marked byte is exact. */
      const uint64 x = load64(p) ^ load64(p + 1);
      const uint64 z = (x - ones) & ~x & highs;
      if (z != 0) return p + (__builtin_ctzll(z) >> 3);
      p += 8;
    }
  }
  for (; e - p >= 2; p++)
    if (p[0] == p[1]) return p;
  return e;
}

/* The number of bytes equal to p[0] from p on, up to e. */
inline tmsize_t runLength(const uint8* p, const uint8* e) {
  const uint8* q = p + 1;
  if (kLittleEndian) {
    const uint64 v = 0x0101010101010101ULL * p[0];
    while (e - q >= 8) {
      const uint64 x = load64(q) ^ v;
      if (x != 0) return (q - p) + (__builtin_ctzll(x) >> 3);
      q += 8;
    }
  }
  while (q < e && *q == p[0]) q++;
  return q - p;
}

/* Writes the literal run of [p, e) in pieces of at most 128 bytes. */
inline uint8* putLiteral(uint8* op, const uint8* p, const uint8* e) {
  while (e - p >= kMaxRun) {
    *op++ = kMaxRun - 1;
    copy128(op, p);
    op += kMaxRun;
    p += kMaxRun;
  }
  if (p < e) {
    const tmsize_t n = e - p;
    *op++ = static_cast<uint8>(n - 1);
    memcpy(op, p, static_cast<size_t>(n));
    op += n;
  }
  return op;
}

/* Packs the row [p, e) into op, which has room for packedBound(e - p) bytes. */
uint8* packRow(const uint8* p, const uint8* const e, uint8* op) {
  const uint8* lit = p; /* start of the literal bytes not yet written */
  while (p < e) {
    const uint8* q = findPair(p, e);
    if (q == e) break;
    tmsize_t r = runLength(q, e);
    /* A pair with literal bytes on both sides stays in the literal run. */
    if (r == 2 && q > lit && e - q > 2 && !(e - q >= 5 && q[2] == q[3] && q[3] == q[4])) {
      p = q + 2;
      continue;
    }
    op = putLiteral(op, lit, q);
    while (r >= 2) {
      const tmsize_t k = r < kMaxRun ? r : kMaxRun;
      *op++ = static_cast<uint8>(1 - k);
      *op++ = *q;
      q += k;
      r -= k;
    }
    /* A single byte left over from a long run starts the next literal run. */
    lit = p = q;
  }
  return putLiteral(op, lit, e);
}

int PackBitsEncode(TIFF* tif, uint8* bp, tmsize_t cc, uint16 s) {
  (void)s;
  PackBitsState* sp = State(tif);
  const tmsize_t rowsize = sp->rowsize > 0 ? sp->rowsize : cc;
  const uint8* p = bp;
  const uint8* const end = bp + (cc > 0 ? cc : 0);
  uint8* op = tif->tif_rawcp;
  while (p < end) {
    const uint8* const rowend = end - p < rowsize ? end : p + rowsize;
    while (p < rowend) {
      tmsize_t piece = rowend - p;
      tmsize_t room = tif->tif_rawdatasize - (op - tif->tif_rawdata);
      if (room < packedBound(piece)) {
        tif->tif_rawcc = op - tif->tif_rawdata;
        if (!TIFFFlushData1(tif)) return 0;
        op = tif->tif_rawcp;
        room = tif->tif_rawdatasize - (op - tif->tif_rawdata);
        /* A buffer smaller than a packed row takes the row in pieces, each packed on its
         * own. */
        if (room < packedBound(piece)) piece = (room - 2) * kMaxRun / (kMaxRun + 1);
        if (piece <= 0) {
          TIFFErrorExt(tif->tif_clientdata, "PackBitsEncode", "Output buffer too small");
          return 0;
        }
      }
      assert(packedBound(piece) <= room);
      op = packRow(p, p + piece, op);
      p += piece;
    }
  }
  tif->tif_rawcp = op;
  tif->tif_rawcc = op - tif->tif_rawdata;
  return 1;
}

/* ------------------------------------------------------------------------ */
/* Installation and clean-up                                                */
/* ------------------------------------------------------------------------ */

void PackBitsCleanup(TIFF* tif) {
  PackBitsState* sp = State(tif);
  if (sp != nullptr) {
    _TIFFfree(sp->skipbuf);
    _TIFFfree(sp);
  }
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitPackBits(TIFF* tif, int scheme) {
  (void)scheme;
  assert(scheme == COMPRESSION_PACKBITS);
  /* Zeroed, so that the skip buffer starts null; owned by the handle, freed by
   * PackBitsCleanup. */
  tif->tif_data = static_cast<uint8*>(_TIFFcalloc(1, sizeof(PackBitsState)));
  if (tif->tif_data == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFInitPackBits", "No space for PackBits state block");
    return 0;
  }
  tif->tif_predecode = PackBitsPreDecode;
  tif->tif_decoderow = PackBitsDecode;
  tif->tif_decodestrip = PackBitsDecode;
  tif->tif_decodetile = PackBitsDecode;
  tif->tif_seek = PackBitsSeek;
  tif->tif_preencode = PackBitsPreEncode;
  tif->tif_encoderow = PackBitsEncode;
  tif->tif_encodestrip = PackBitsEncode;
  tif->tif_encodetile = PackBitsEncode;
  tif->tif_cleanup = PackBitsCleanup;
  return 1;
}
