/*
 * CCITT fax coding: Modified Huffman run lengths (scheme 2, and 32771 with word-aligned rows),
 * ITU-T T.4 one- and two-dimensional coding (scheme 3) and ITU-T T.6 (scheme 4), as TIFF 6.0
 * sections 10 and 11 use them.
 *
 * Decoding reads the unit through a 64-bit accumulator whose first bit to arrive is bit 0, the
 * order in which the exported state tables are indexed (tif_fax3sm.cpp): one table look-up per
 * code. A row is decoded into the list of its changing elements (the positions where the colour
 * changes, starting from white), which is both the reference of the next two-dimensional row and
 * what the fill function turns into bits. The decoder keeps the bit order itself
 * (TIFF_KEEPBITORDER): FillOrder 1 bytes are reversed as they enter the accumulator.
 *
 * Everything here comes from the file: a position never leaves [0, width], a row always ends with
 * runs that add up to the width, and no byte past the unit is read. A damaged row is completed
 * with white and decoding goes on; a unit that ends early fills the remaining rows with white and
 * fails the call.
 *
 * Encoding finds the runs of each row with 64-bit scans and writes the codes, taken from the
 * same state tables, through a 64-bit accumulator.
 */
#include "tif_fax3.h"

#include <assert.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tif_dir.h"
#include "tiffiop.h"

namespace {

#define FIELDBIT_BADFAXLINES (FIELDBIT_CODEC + 0)
#define FIELDBIT_CLEANFAXDATA (FIELDBIT_CODEC + 1)
#define FIELDBIT_BADFAXRUN (FIELDBIT_CODEC + 2)
#define FIELDBIT_G3OPTIONS (FIELDBIT_CODEC + 3)
#define FIELDBIT_G4OPTIONS (FIELDBIT_CODEC + 4)

const TIFFField faxFields[] = {
    {TIFFTAG_FAXMODE, 0, 0, TIFF_ANY, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED, FIELDBIT_IGNORE, 0,
     0, const_cast<char*>("FaxMode"), nullptr},
    {TIFFTAG_FAXFILLFUNC, 0, 0, TIFF_ANY, 0, TIFF_SETGET_OTHER, TIFF_SETGET_UNDEFINED,
     FIELDBIT_IGNORE, 0, 0, const_cast<char*>("FaxFillFunc"), nullptr},
    {TIFFTAG_BADFAXLINES, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32,
     FIELDBIT_BADFAXLINES, 1, 0, const_cast<char*>("BadFaxLines"), nullptr},
    {TIFFTAG_CLEANFAXDATA, 1, 1, TIFF_SHORT, 0, TIFF_SETGET_UINT16, TIFF_SETGET_UINT16,
     FIELDBIT_CLEANFAXDATA, 1, 0, const_cast<char*>("CleanFaxData"), nullptr},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32,
     FIELDBIT_BADFAXRUN, 1, 0, const_cast<char*>("ConsecutiveBadFaxLines"), nullptr},
};
const TIFFField fax3Fields[] = {
    {TIFFTAG_GROUP3OPTIONS, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32,
     FIELDBIT_G3OPTIONS, 0, 0, const_cast<char*>("Group3Options"), nullptr},
};
const TIFFField fax4Fields[] = {
    {TIFFTAG_GROUP4OPTIONS, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32,
     FIELDBIT_G4OPTIONS, 0, 0, const_cast<char*>("Group4Options"), nullptr},
};

/* How the rows of a unit are coded. */
enum FaxKind { FAX_RLE, FAX_G3, FAX_G4 };

/* Bits of a unit being read, first bit to arrive in bit 0 of acc. Once the unit is used up, zero
 * bits are supplied (they decode as end-of-line codes, so every loop stops); pad counts those at
 * the top of acc, and the reader has overrun when it consumed any of them. */
struct BitReader {
  uint64 acc;
  int64 nbits; /* bits held in acc, real and padding */
  int64 pad;   /* padding bits at the top of the held ones */
  bool overrun;
  const uint8* ptr;   /* next byte of the unit */
  const uint8* end;   /* end of the unit */
  const uint8* start; /* start of the unit, for row alignment */
  bool reverse;       /* FillOrder 1: bytes enter with their bits reversed */
};

/* Bits being written, first bit to go out in bit 0 of acc. */
struct BitWriter {
  uint64 acc;
  int nbits;
};

/* One code of the encoder: its bits in transmission order from bit 0, and its length. */
struct FaxCode {
  uint16 bits;
  uint8 len;
};

struct FaxCodes {
  FaxCode term[2][64];   /* terminating codes, [0] white, [1] black */
  FaxCode makeup[2][41]; /* make-up codes by run / 64, 1 to 40 */
  FaxCode pass, horiz;
  FaxCode vert[7]; /* vertical modes by a1 - b1 + 3 */
};

struct FaxState {
  int mode;            /* FAXMODE bits */
  uint32 groupoptions; /* Group3Options or Group4Options */
  uint32 badfaxlines;  /* the three bookkeeping tags, stored as they are set */
  uint16 cleanfaxdata;
  uint32 badfaxrun;
  TIFFFaxFillFunc fill; /* the client's or faxFillRuns */
  FaxKind kind;
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
  TIFFPrintMethod printdir;

  uint32 rowpixels; /* width of a row of the unit */
  tmsize_t rowbytes;

  /* decoding */
  uint32* dec_block; /* owned: both change lists and the client's runs */
  uint32* dec_cur;   /* changing elements of the row being decoded */
  uint32* dec_ref;   /* and of the row above, followed by sentinels */
  uint32* dec_runs;  /* run lengths for a client fill function */
  uint8* dec_skip;   /* owned: one row, where rows skipped by FaxSeek go */
  uint32 dec_nref;
  bool dec_haveref; /* the reference row belongs to this unit */
  bool dec_resync;  /* skip to the next EOL before the next row */
  uint32 dec_line;  /* rows of the unit decoded so far */
  uint32 dec_rows;  /* rows of the unit */
  bool dec_damaged; /* a row of the unit was reported: what follows it is no news */
  uint32 dec_unit;  /* the strip or tile being read */
  BitReader br;

  /* encoding */
  uint32* enc_block; /* owned: the change lists of the row being coded and the row above */
  uint32* enc_cur;
  uint32* enc_ref; /* changes of the row above, followed by sentinels */
  uint32 enc_line;
  int enc_maxk; /* every maxk-th row 1D, for T.4 2D */
  BitWriter bw;
  tmsize_t enc_unitbytes; /* bytes of the unit flushed, less those in the buffer before it */
};

inline FaxState* faxState(TIFF* tif) { return reinterpret_cast<FaxState*>(tif->tif_data); }

/* Reverses the bits of each byte of w. */
inline uint64 reverseBytesBits(uint64 w) {
  w = ((w >> 1) & 0x5555555555555555ULL) | ((w & 0x5555555555555555ULL) << 1);
  w = ((w >> 2) & 0x3333333333333333ULL) | ((w & 0x3333333333333333ULL) << 2);
  return ((w >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((w & 0x0F0F0F0F0F0F0F0FULL) << 4);
}

/* ------------------------------------------------------------------------ */
/* Bit reader                                                               */
/* ------------------------------------------------------------------------ */

/* Works on a copy (see refill), so that the decoder's own reader never has its address taken
 * and stays in registers. */
__attribute__((noinline)) void refillSlow(BitReader* t) {
  BitReader& br = *t;
  while (br.nbits <= 56 && br.ptr < br.end) {
    uint8 b = *br.ptr++;
    if (br.reverse) b = TIFFBitRevTable[b];
    br.acc |= static_cast<uint64>(b) << br.nbits;
    br.nbits += 8;
  }
  if (br.ptr == br.end && br.nbits < 64) {
    if (br.nbits < br.pad) br.overrun = true;
    br.pad += 64 - br.nbits;
    if (br.pad > 64) br.pad = 64;
    br.nbits = 64;
  }
}

/* At least 57 bits held afterwards. */
__attribute__((always_inline)) inline void refill(BitReader& br) {
  if (br.end - br.ptr >= 8) {
    uint64 w;
    memcpy(&w, br.ptr, 8);
    if (br.reverse) w = reverseBytesBits(w);
    br.acc |= w << br.nbits;
    br.ptr += (63 - br.nbits) >> 3;
    br.nbits |= 56;
  } else {
    BitReader t = br;
    refillSlow(&t);
    br = t;
  }
}

inline void consume(BitReader& br, int64 n) {
  br.acc >>= n;
  br.nbits -= n;
}

/* consume() for any count up to the 64 bits held. */
inline void consumeAny(BitReader& br, int64 n) {
  br.acc = n >= 64 ? 0 : br.acc >> n;
  br.nbits -= n;
}

inline bool overran(const BitReader& br) { return br.overrun || br.nbits < br.pad; }

/* The hot part of a BitReader, held in registers by the row decoders: what a refill and a
 * consume touch. The rest stays in the reader, which is brought up to date around the rare
 * refills near the end of the unit and when the row is done. */
class FastBits {
 public:
  explicit FastBits(BitReader* home)
      : home_(home), acc(home->acc), nbits(home->nbits), ptr_(home->ptr), end_(home->end) {}
  ~FastBits() { sync(); }
  FastBits(const FastBits&) = delete;
  FastBits& operator=(const FastBits&) = delete;

  __attribute__((always_inline)) void refill() {
    if (end_ - ptr_ >= 8) {
      uint64 w;
      memcpy(&w, ptr_, 8);
      if (home_->reverse) w = reverseBytesBits(w);
      acc |= w << nbits;
      ptr_ += (63 - nbits) >> 3;
      nbits |= 56;
    } else {
      sync();
      refillSlow(home_);
      acc = home_->acc;
      nbits = home_->nbits;
      ptr_ = home_->ptr;
    }
  }
  __attribute__((always_inline)) void consume(int64 n) {
    acc >>= n;
    nbits -= n;
  }
  void sync() {
    home_->acc = acc;
    home_->nbits = nbits;
    home_->ptr = ptr_;
  }

 private:
  BitReader* home_;

 public:
  uint64 acc;
  int64 nbits;

 private:
  const uint8* ptr_;
  const uint8* end_;
};

/* No bit of the unit is left. */
inline bool exhausted(const BitReader& br) { return br.ptr == br.end && br.nbits <= br.pad; }

/* Moves to the next multiple of `align` bits from the start of the unit. */
void alignReader(BitReader& br, int align) {
  /* Padding bits stand beyond the end of the unit, not before ptr. */
  const int64 pos = static_cast<int64>(br.ptr - br.start) * 8 - (br.nbits - br.pad);
  const int skip = static_cast<int>((align - pos % align) % align);
  if (skip > 0) {
    refill(br);
    consume(br, skip);
  }
}

/* Bits of the next changing element lists */
inline void pushChange(uint32* list, uint32& n, uint32 pos) {
  /* Two changes at one position cancel (a run of length 0). */
  if (n > 0 && list[n - 1] == pos)
    n--;
  else
    list[n++] = pos;
}

/* ------------------------------------------------------------------------ */
/* Fill functions                                                           */
/* ------------------------------------------------------------------------ */

/* Sets bits [x0, x1) of a row, MSB first. */
inline void fillBlack(uint8* row, uint32 x0, uint32 x1) {
  uint8* p = row + (x0 >> 3);
  const uint32 first = x0 & 7;
  const uint32 n = x1 - x0;
  if (first + n <= 8) {
    *p |= static_cast<uint8>((0xff >> first) & (0xff00 >> (first + n)));
    return;
  }
  *p++ |= static_cast<uint8>(0xff >> first);
  uint32 rest = n - (8 - first);
  const uint32 whole = rest >> 3;
  if (whole >= 8) {
    memset(p, 0xff, whole);
  } else {
    for (uint32 i = 0; i < whole; i++) p[i] = 0xff;
  }
  p += whole;
  rest &= 7;
  if (rest) *p |= static_cast<uint8>(0xff00 >> rest);
}

/* Bits [s, s + len) of a 64-bit word, MSB first, in memory order: spanMasks()[s * 64 + len]. */
const uint64* spanMasks() {
  static const struct Masks {
    uint64 m[8 * 64];
    Masks() {
      for (int s = 0; s < 8; s++)
        for (int len = 0; len < 64; len++)
          m[s * 64 + len] =
              s + len <= 56 ? __builtin_bswap64((~0ULL >> s) & ~(~0ULL >> (s + len))) : 0;
    }
  } masks;
  return masks.m;
}

/* Turns a row's changing elements into bits; the row must hold rowbytes bytes. A black span
 * of up to 49 pixels is ORed in as one unaligned 64-bit word. */
void fillChanges(uint8* row, tmsize_t rowbytes, const uint32* ch, uint32 n, uint32 width) {
  memset(row, 0, static_cast<size_t>(rowbytes));
  const uint64* masks = spanMasks();
  const tmsize_t lastword = rowbytes - 8; /* the last byte a 64-bit word may start at */
  uint32 i = 0;
  for (; i + 1 < n; i += 2) {
    const uint32 x0 = ch[i], len = ch[i + 1] - x0;
    if (static_cast<tmsize_t>(x0 >> 3) <= lastword && len <= 49) {
      uint8* p = row + (x0 >> 3);
      uint64 v;
      memcpy(&v, p, 8);
      v |= masks[(x0 & 7) * 64 + len];
      memcpy(p, &v, 8);
    } else {
      fillBlack(row, x0, ch[i + 1]);
    }
  }
  if (i < n) fillBlack(row, ch[i], width);
}

}  // namespace

/* The default fill function: runs alternate from white; white bits are 0 and black ones 1. */
static void faxFillRuns(unsigned char* buf, uint32* runs, uint32* erun, uint32 lastx) {
  uint32 x = 0;
  const uint32 bytes = (lastx + 7) / 8;
  memset(buf, 0, bytes);
  for (uint32* r = runs; r < erun; r++) {
    uint32 run = *r;
    if (run > lastx - x) run = lastx - x;
    if (((r - runs) & 1) && run > 0) fillBlack(buf, x, x + run);
    x += run;
  }
}

namespace {

/* ------------------------------------------------------------------------ */
/* Decoder                                                                  */
/* ------------------------------------------------------------------------ */

enum RowResult { ROW_OK, ROW_BADCODE, ROW_LONG, ROW_EOL, ROW_UNCOMPRESSED };

/* How a row decoder ended: the changes it found, where it stopped, and why. */
struct RowEnd {
  uint32 nchanges;
  uint32 a0;
  RowResult res;
};

/* Decodes one run of the colour Black (0 white, 1 black) and returns its length, or a negative
 * RowResult when no run could be read. A run longer than `limit` stops at limit + 1. */
template <int Black>
__attribute__((always_inline)) inline int64 decodeRun(FastBits& br, uint32 limit) {
  const TIFFFaxTabEnt* const tab = Black ? TIFFFaxBlackTable : TIFFFaxWhiteTable;
  const uint32 mask = Black ? 0x1fff : 0xfff;
  const int term = Black ? S_TermB : S_TermW;
  if (br.nbits < 13) br.refill();
  const TIFFFaxTabEnt* e = &tab[br.acc & mask];
  if (e->State == term) { /* most runs are under 64 */
    br.consume(e->Width);
    return e->Param;
  }
  uint32 run = 0;
  while (e->State == (Black ? S_MakeUpB : S_MakeUpW) || e->State == S_MakeUp) {
    br.consume(e->Width);
    run += e->Param;
    if (run > limit) return static_cast<int64>(limit) + 1;
    if (br.nbits < 13) br.refill();
    e = &tab[br.acc & mask];
  }
  if (e->State != term) {
    /* EOL where a run should be, or no code: left for the row's caller. */
    return e->State == S_EOL ? -ROW_EOL : -ROW_BADCODE;
  }
  br.consume(e->Width);
  return run + e->Param;
}

__attribute__((always_inline)) inline int64 decodeRun(FastBits& br, int black, uint32 limit) {
  return black ? decodeRun<1>(br, limit) : decodeRun<0>(br, limit);
}

/* One run of one colour in decode1D: a terminating code is taken at once, anything else
 * through decodeRun. Leaves the loop with `run` set when the row ends or is damaged. */
#define FAX_RUN_1D(Black, Tab, Mask, Term)           \
  {                                                  \
    const TIFFFaxTabEnt& e = Tab[r.acc & Mask];      \
    if (e.State == Term) {                           \
      r.consume(e.Width);                            \
      run = e.Param;                                 \
    } else {                                         \
      run = decodeRun<Black>(r, width - x);          \
      if (run < 0) break;                            \
    }                                                \
    if (run >= width - x) break;                     \
    x += static_cast<uint32>(run);                   \
    if (run > 0)                                     \
      cur[n++] = x; /* beyond every change so far */ \
    else                                             \
      pushChange(cur, n, x);                         \
  }

/* One-dimensional row: alternating runs from white up to the width. a0 ends where decoding
 * stopped. */
__attribute__((noinline)) RowEnd decode1D(BitReader& br, uint32* cur, uint32 width) {
  FastBits r(&br);
  uint32 n = 0, x = 0;
  int64 run = 0;
  RowResult res = ROW_OK;
  for (;;) {
    if (r.nbits < 13) r.refill();
    FAX_RUN_1D(0, TIFFFaxWhiteTable, 0xfff, S_TermW)
    if (r.nbits < 13) r.refill();
    FAX_RUN_1D(1, TIFFFaxBlackTable, 0x1fff, S_TermB)
  }
  if (run < 0) {
    res = static_cast<RowResult>(-run);
    if (res != ROW_EOL) r.consume(1); /* step over the bad bit */
  } else if (run > width - x) {
    x = width; /* the run's colour reaches the width */
    res = ROW_LONG;
  } else {
    x = width; /* the last run ends the row */
  }
  return RowEnd{n, x, res};
}
#undef FAX_RUN_1D

/* Two-dimensional row against the reference changes ref[0..nref) followed by four sentinels at
 * the width. */
__attribute__((noinline)) RowEnd decode2D(BitReader& br, const uint32* ref, uint32* cur,
                                          uint32 width) {
  FastBits r(&br);
  const int32 w = static_cast<int32>(width);
  int32 a0 = -1; /* before the first pixel until the first code */
  uint32* pc = cur;
  const uint32* pb = ref; /* at b1; its parity in ref is the colour of a0 (odd: black) */
  RowResult res = ROW_OK;
  for (;;) {
    /* b1: the first change of the reference row right of a0 to the other colour. */
    while (static_cast<int32>(*pb) <= a0) pb += 2;
    const int32 b1 = static_cast<int32>(*pb);
    if (r.nbits < 32) r.refill();
    if (r.acc & 1) {
      /* V0, the commonest code: a1 = b1, which lies right of a0 and within the row. */
      r.consume(1);
      a0 = b1;
      if (b1 >= w) break;
      *pc++ = static_cast<uint32>(b1);
      pb++;
      continue;
    }
    const TIFFFaxTabEnt& e = TIFFFaxMainTable[r.acc & 0x7f];
    int32 a1;
    switch (e.State) {
      case S_VR:
        a1 = b1 + static_cast<int32>(e.Param);
        pb++;
        break;
      case S_VL:
        a1 = b1 - static_cast<int32>(e.Param);
        /* b1 of the other colour may now stand left of the old one */
        pb = pb > ref ? pb - 1 : ref + 1;
        break;
      case S_Pass:
        r.consume(e.Width);
        a0 = static_cast<int32>(pb[1]);
        pb += 2;
        if (a0 >= w) goto done;
        continue;
      case S_Horiz: {
        r.consume(e.Width);
        const uint32 from = a0 < 0 ? 0 : static_cast<uint32>(a0);
        const int black = static_cast<int>((pb - ref) & 1);
        uint32 n = static_cast<uint32>(pc - cur);
        const int64 r1 = decodeRun(r, black, width - from);
        if (r1 < 0) {
          a0 = static_cast<int32>(from);
          res = static_cast<RowResult>(-r1);
          goto done;
        }
        if (r1 > width - from) {
          a0 = w; /* a0's colour reaches the width */
          res = ROW_LONG;
          goto done;
        }
        const uint32 x1 = from + static_cast<uint32>(r1);
        if (x1 < width) pushChange(cur, n, x1);
        pc = cur + n;
        const int64 r2 = decodeRun(r, black ^ 1, width - x1);
        if (r2 < 0) {
          a0 = static_cast<int32>(x1);
          res = static_cast<RowResult>(-r2);
          goto done;
        }
        if (r2 > width - x1) {
          a0 = w;
          res = ROW_LONG;
          goto done;
        }
        const uint32 x2 = x1 + static_cast<uint32>(r2);
        a0 = static_cast<int32>(x2);
        if (x2 >= width) goto done;
        pushChange(cur, n, x2);
        pc = cur + n;
        continue;
      }
      case S_Ext:
        res = ROW_UNCOMPRESSED;
        goto done;
      case S_EOL:
        res = ROW_EOL;
        goto done;
      default:
        r.consume(1);
        res = ROW_BADCODE;
        goto done;
    }
    /* VR and VL: a1 must lie right of a0 and within the row. */
    if (a1 <= a0) {
      res = ROW_BADCODE;
      goto done;
    }
    if (a1 > w) {
      a0 = w;
      res = ROW_LONG;
      goto done;
    }
    r.consume(e.Width);
    a0 = a1;
    if (a1 >= w) break;
    *pc++ = static_cast<uint32>(a1); /* beyond every change so far */
  }
done:
  return RowEnd{static_cast<uint32>(pc - cur), a0 < 0 ? 0 : static_cast<uint32>(a0), res};
}

bool readEOLSlow(BitReader& br, bool search);

/* Reads an EOL (at least 11 zeros, then a one) when the bits start with one, and consumes
 * nothing otherwise; with `search`, skips whatever comes before the next EOL. */
inline bool readEOL(BitReader& br, bool search) {
  if (br.nbits - br.pad >= 23) {
    /* The usual cases, decided within the bits held. */
    if (!search && (br.acc & 0x7ff) != 0) return false;
    const int tz = br.acc != 0 ? __builtin_ctzll(br.acc) : 64;
    if (tz >= 11 && tz < 22) {
      consume(br, tz + 1);
      return true;
    }
  }
  return readEOLSlow(br, search);
}

__attribute__((noinline)) bool readEOLSlow(BitReader& br, bool search) {
  refill(br);
  if (br.nbits - br.pad >= 12) {
    /* The usual cases, decided within the bits held. */
    if (!search && (br.acc & 0x7ff) != 0) return false;
    const int tz = br.acc != 0 ? __builtin_ctzll(br.acc) : 64;
    if (tz >= 11 && tz < br.nbits - br.pad) { /* the one is a bit of the unit */
      consumeAny(br, tz + 1);
      return true;
    }
  }
  int zeros = 0; /* consumed so far, all zero */
  for (;;) {
    refill(br);
    const int real = br.nbits - br.pad;
    if (overran(br) || real <= 0) return false;
    const uint64 bits = real >= 64 ? br.acc : (br.acc & ((1ULL << real) - 1));
    if (bits == 0) {
      if (!search && zeros + real < 11) return false;
      zeros += real;
      consumeAny(br, real);
      continue;
    }
    const int tz = __builtin_ctzll(bits);
    if (zeros + tz >= 11) {
      consumeAny(br, tz + 1);
      return true;
    }
    if (!search) return false;
    consumeAny(br, tz + 1);
    zeros = 0;
  }
}

/* False when the bits held show that no EOL starts here: one of the next 11 is set. */
inline bool mayStartEOL(const BitReader& br) {
  return br.nbits - br.pad < 11 || (br.acc & 0x7ff) == 0;
}

/* Messages about the row `line` of the unit being read. */
uint32 imageRow(TIFF* tif, uint32 line);

void reportRow(TIFF* tif, const char* module, const char* what, uint32 line) {
  const uint32 row = imageRow(tif, line);
  FaxState* sp = faxState(tif);
  sp->dec_damaged = true;
  TIFFWarningExt(tif->tif_clientdata, module, "%s: %s at row %u of %s %u", tif->tif_name, what, row,
                 isTiled(tif) ? "tile" : "strip", sp->dec_unit);
}

void reportRowError(TIFF* tif, const char* module, const char* what, uint32 line) {
  const uint32 row = imageRow(tif, line);
  FaxState* sp = faxState(tif);
  TIFFErrorExt(tif->tif_clientdata, module, "%s: %s at row %u of %s %u", tif->tif_name, what, row,
               isTiled(tif) ? "tile" : "strip", sp->dec_unit);
}

/* The image row of the unit's row `line` (the row in the tile for tiles). */
uint32 imageRow(TIFF* tif, uint32 line) {
  if (isTiled(tif)) return line;
  const TIFFDirectory* td = &tif->tif_dir;
  const uint32 rps = td->td_rowsperstrip < td->td_imagelength ? td->td_rowsperstrip : 0;
  if (rps == 0) return line;
  const uint32 spi = TIFFhowmany_32(td->td_imagelength, rps);
  const uint64 first = static_cast<uint64>(spi ? tif->tif_curstrip % spi : 0) * rps;
  return static_cast<uint32>(first + line);
}

/* After the unit's last row: warns when anything but an RTC or EOFB and zero fill follows. */
void checkTrailing(TIFF* tif, const BitReader& end, bool g3_2d) {
  BitReader br = end;
  for (int i = 0; i < 8 && readEOL(br, false); i++) {
    if (g3_2d) {
      refill(br);
      consume(br, 1);
    }
  }
  refill(br);
  bool clean = !overran(br);
  if (clean) {
    const int64 real = br.nbits - br.pad;
    if (real > 0 && real < 64) clean = (br.acc & ((1ULL << real) - 1)) == 0;
    if (real >= 64) clean = br.acc == 0;
    for (const uint8* p = br.ptr; clean && p < br.end; p++) clean = *p == 0;
  }
  if (!clean) {
    FaxState* sp = faxState(tif);
    TIFFWarningExt(tif->tif_clientdata, "FaxDecode",
                   "%s: Trailing data after the last row of %s %u", tif->tif_name,
                   isTiled(tif) ? "tile" : "strip", sp->dec_unit);
  }
}

/* Delivers the row's changes into buf through the fill function. */
void emitRow(FaxState* sp, uint8* buf, const uint32* ch, uint32 n) {
  if (sp->fill == faxFillRuns) {
    fillChanges(buf, sp->rowbytes, ch, n, sp->rowpixels);
    return;
  }
  /* Runs alternate from white and come in pairs, the last black run possibly empty. */
  uint32* runs = sp->dec_runs;
  uint32 x = 0, k = 0;
  for (uint32 i = 0; i < n; i++) {
    runs[k++] = ch[i] - x;
    x = ch[i];
  }
  runs[k++] = sp->rowpixels - x;
  if (k & 1) runs[k++] = 0;
  (*sp->fill)(buf, runs, runs + k, sp->rowpixels);
}

int FaxDecode(TIFF* tif, uint8* buf, tmsize_t occ, uint16 s) {
  static const char module[] = "FaxDecode";
  (void)s;
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  if (sp->dec_block == nullptr || sp->dec_skip == nullptr || sp->rowbytes <= 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Fax decoder is not set up");
    return 0;
  }
  if (occ % sp->rowbytes != 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Fractional scanlines cannot be read");
    return 0;
  }
  const uint32 width = sp->rowpixels;
  const int mode = sp->mode;
  const bool eols = sp->kind != FAX_G4 && !(mode & FAXMODE_NOEOL);
  const bool g3_2d = sp->kind == FAX_G3 && (sp->groupoptions & GROUP3OPT_2DENCODING);
  const int align = (mode & FAXMODE_BYTEALIGN) ? 8 : (mode & FAXMODE_WORDALIGN) ? 16 : 0;
  BitReader br = sp->br;
  int status = 1;

  for (; occ > 0; occ -= sp->rowbytes, buf += sp->rowbytes) {
    const uint32 row = sp->dec_line; /* of the unit; messages name the image row */
    if (align) alignReader(br, align);
    bool ended = exhausted(br);
    bool two_d = sp->kind == FAX_G4;
    if (!ended && sp->kind == FAX_G4) {
      /* An EOL where a row should start is the EOFB. */
      ended = mayStartEOL(br) && readEOL(br, false);
    } else if (!ended && eols) {
      /* Each row follows an EOL; another one right after it is the RTC. */
      if (br.nbits < 32) refill(br);
      if (readEOL(br, sp->dec_resync)) {
        if (g3_2d) {
          if (br.nbits < 1) refill(br);
          two_d = (br.acc & 1) == 0;
          consume(br, 1);
        }
        ended = mayStartEOL(br) && readEOL(br, false);
      } else if (exhausted(br) || overran(br)) {
        ended = true;
      } else {
        reportRow(tif, module, "Missing EOL", row);
        if (g3_2d) {
          refill(br);
          two_d = (br.acc & 1) == 0;
          consume(br, 1);
        }
      }
    } else if (!ended && g3_2d) {
      refill(br);
      two_d = (br.acc & 1) == 0;
      consume(br, 1);
    }
    sp->dec_resync = false;

    uint32 ncur = 0, a0 = 0;
    RowResult res = ROW_OK;
    if (!ended) {
      RowEnd end;
      if (two_d) {
        if (!sp->dec_haveref && sp->kind == FAX_G3)
          reportRow(tif, module, "2D row before any reference row (read against white)", row);
        end = decode2D(br, sp->dec_ref, sp->dec_cur, width);
      } else {
        end = decode1D(br, sp->dec_cur, width);
      }
      ncur = end.nchanges;
      a0 = end.a0;
      res = end.res;
    }
    if (res != ROW_OK) {
      /* Completed with white from where decoding stopped. */
      if ((ncur & 1) && a0 < width) pushChange(sp->dec_cur, ncur, a0);
    }
    if (ended || overran(br)) {
      /* The unit ends before this row: what was decoded of it stays, the rest is white. */
      emitRow(sp, buf, sp->dec_cur, ncur);
      reportRowError(tif, module, "Premature end of data", row);
      for (occ -= sp->rowbytes, buf += sp->rowbytes; occ > 0;
           occ -= sp->rowbytes, buf += sp->rowbytes)
        memset(buf, 0, static_cast<size_t>(sp->rowbytes));
      sp->dec_line++;
      status = 0;
      break;
    }
    if (res == ROW_UNCOMPRESSED) {
      reportRowError(tif, module, "Uncompressed mode is not supported", row);
      for (; occ > 0; occ -= sp->rowbytes, buf += sp->rowbytes)
        memset(buf, 0, static_cast<size_t>(sp->rowbytes));
      status = 0;
      break;
    }
    if (res != ROW_OK) {
      reportRow(tif, module,
                res == ROW_EOL    ? "Row shorter than its width (EOL); completed with white"
                : res == ROW_LONG ? "Runs beyond the row width; row cut at the width"
                                  : "Invalid code word; row completed with white",
                row);
      /* With EOLs, the next row starts after the next one. */
      if (eols) sp->dec_resync = res != ROW_EOL;
    }
    emitRow(sp, buf, sp->dec_cur, ncur);
    /* This row is the reference of the next one. */
    uint32* t = sp->dec_ref;
    sp->dec_ref = sp->dec_cur;
    sp->dec_cur = t;
    sp->dec_nref = ncur;
    sp->dec_ref[ncur] = width;
    sp->dec_ref[ncur + 1] = width;
    sp->dec_ref[ncur + 2] = width;
    sp->dec_ref[ncur + 3] = width;
    sp->dec_haveref = true;
    sp->dec_line++;
  }
  if (status && sp->dec_line == sp->dec_rows && !sp->dec_damaged) checkTrailing(tif, br, g3_2d);
  sp->br = br;
  tif->tif_rawcp = const_cast<uint8*>(br.ptr);
  tif->tif_rawcc = br.end - br.ptr;
  return status;
}

/* ------------------------------------------------------------------------ */
/* Set-up                                                                   */
/* ------------------------------------------------------------------------ */

int faxCheckGeometry(TIFF* tif, const char* module) {
  FaxState* sp = faxState(tif);
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_bitspersample != 1) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Bits/sample must be 1 for Group 3/4 encoding/decoding");
    return 0;
  }
  if (td->td_samplesperpixel != 1 && td->td_planarconfig == PLANARCONFIG_CONTIG) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Samples/pixel must be 1 for Group 3/4 encoding/decoding of contiguous data");
    return 0;
  }
  const uint32 width = isTiled(tif) ? td->td_tilewidth : td->td_imagewidth;
  const tmsize_t rowbytes = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  if (width == 0 || rowbytes <= 0 || static_cast<uint64>(rowbytes) * 8 < width ||
      width > 0x7fffffffU - 8) {
    TIFFErrorExt(tif->tif_clientdata, module, "Invalid row width for Group 3/4 coding");
    return 0;
  }
  sp->rowpixels = width;
  sp->rowbytes = rowbytes;
  return 1;
}

int FaxSetupDecode(TIFF* tif) {
  static const char module[] = "FaxSetupDecode";
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  if (!faxCheckGeometry(tif, module)) return 0;
  _TIFFfree(sp->dec_block);
  sp->dec_block = nullptr;
  /* Each list holds at most one change per pixel and four sentinels, and the client's runs one
   * more run and a pad. */
  const uint64 per = static_cast<uint64>(sp->rowpixels) + 4;
  sp->dec_block = static_cast<uint32*>(_TIFFCheckMalloc(
      tif, static_cast<tmsize_t>(3 * per), sizeof(uint32), "for Group 3/4 run arrays"));
  if (sp->dec_block == nullptr) return 0;
  sp->dec_cur = sp->dec_block;
  sp->dec_ref = sp->dec_block + per;
  sp->dec_runs = sp->dec_block + 2 * per;
  _TIFFfree(sp->dec_skip);
  sp->dec_skip = static_cast<uint8*>(_TIFFCheckMalloc(tif, sp->rowbytes, 1, "for Group 3/4 row"));
  return sp->dec_skip != nullptr;
}

/* Skips rows of the current unit by decoding them. */
int FaxSeek(TIFF* tif, uint32 nrows) {
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  for (uint32 i = 0; i < nrows; i++)
    if (!FaxDecode(tif, sp->dec_skip, sp->rowbytes, 0)) return 0;
  return 1;
}

int FaxPreDecode(TIFF* tif, uint16 s) {
  (void)s;
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  if ((sp->dec_block == nullptr || sp->dec_skip == nullptr) && !(*tif->tif_setupdecode)(tif))
    return 0;
  const uint32 width = sp->rowpixels;
  sp->dec_nref = 0;
  sp->dec_ref[0] = sp->dec_ref[1] = sp->dec_ref[2] = sp->dec_ref[3] = width;
  sp->dec_haveref = false;
  sp->dec_resync = false;
  sp->dec_line = 0;
  sp->dec_damaged = false;
  sp->dec_unit = isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip;
  const TIFFDirectory* td = &tif->tif_dir;
  if (isTiled(tif)) {
    sp->dec_rows = td->td_tilelength;
  } else {
    const uint32 first = imageRow(tif, 0);
    const uint32 left = td->td_imagelength > first ? td->td_imagelength - first : 0;
    sp->dec_rows = td->td_rowsperstrip < left ? td->td_rowsperstrip : left;
  }
  BitReader& br = sp->br;
  br.acc = 0;
  br.nbits = 0;
  br.pad = 0;
  br.overrun = false;
  br.start = br.ptr = tif->tif_rawcp;
  br.end = tif->tif_rawcp + (tif->tif_rawcc > 0 ? tif->tif_rawcc : 0);
  br.reverse = tif->tif_dir.td_fillorder != FILLORDER_LSB2MSB;
  return 1;
}

/* ------------------------------------------------------------------------ */
/* Encoder                                                                  */
/* ------------------------------------------------------------------------ */

FaxCode codeOf(uint32 index, uint8 width) {
  return FaxCode{static_cast<uint16>(index & ((1U << width) - 1)), width};
}

/* The encoder's codes, read back from the decoding tables once. */
const FaxCodes& faxCodes() {
  static const FaxCodes codes = [] {
    FaxCodes c;
    memset(&c, 0, sizeof(c));
    for (uint32 i = 0; i < 4096; i++) {
      const TIFFFaxTabEnt& e = TIFFFaxWhiteTable[i];
      if (e.State == S_TermW) c.term[0][e.Param] = codeOf(i, e.Width);
      if (e.State == S_MakeUpW || e.State == S_MakeUp)
        c.makeup[0][e.Param / 64] = codeOf(i, e.Width);
    }
    for (uint32 i = 0; i < 8192; i++) {
      const TIFFFaxTabEnt& e = TIFFFaxBlackTable[i];
      if (e.State == S_TermB) c.term[1][e.Param] = codeOf(i, e.Width);
      if (e.State == S_MakeUpB || e.State == S_MakeUp)
        c.makeup[1][e.Param / 64] = codeOf(i, e.Width);
    }
    for (uint32 i = 0; i < 128; i++) {
      const TIFFFaxTabEnt& e = TIFFFaxMainTable[i];
      switch (e.State) {
        case S_Pass:
          c.pass = codeOf(i, e.Width);
          break;
        case S_Horiz:
          c.horiz = codeOf(i, e.Width);
          break;
        case S_V0:
          c.vert[3] = codeOf(i, e.Width);
          break;
        case S_VR:
          c.vert[3 + e.Param] = codeOf(i, e.Width);
          break;
        case S_VL:
          c.vert[3 - e.Param] = codeOf(i, e.Width);
          break;
      }
    }
    return c;
  }();
  return codes;
}

/* Writes out the whole bytes held by the writer; flushes the raw buffer when it fills. */
bool flushBits(TIFF* tif, BitWriter& bw, bool reverse) {
  FaxState* sp = faxState(tif);
  while (bw.nbits >= 8) {
    tmsize_t room = tif->tif_rawdatasize - tif->tif_rawcc;
    if (room < 1) {
      sp->enc_unitbytes += tif->tif_rawcc;
      if (!TIFFFlushData1(tif)) return false;
      if (tif->tif_rawdatasize - tif->tif_rawcc < 1) return false;
    }
    uint8 b = static_cast<uint8>(bw.acc);
    if (reverse) b = TIFFBitRevTable[b];
    *tif->tif_rawcp++ = b;
    tif->tif_rawcc++;
    bw.acc >>= 8;
    bw.nbits -= 8;
  }
  return true;
}

struct Encoder {
  TIFF* tif;
  BitWriter bw;
  bool reverse;
  bool ok;
  const FaxCodes& codes;

  /* A code of at most 32 bits. */
  __attribute__((always_inline)) void put(uint32 bits, int len) {
    bw.acc |= static_cast<uint64>(bits) << bw.nbits;
    bw.nbits += len;
    if (bw.nbits >= 32) flush32();
  }
  /* Writes out 32 bits while the raw buffer has room; flushBits does the rest on a copy, so
   * that the encoder's own state never has its address taken. */
  inline void flush32() {
    if (tif->tif_rawdatasize - tif->tif_rawcc >= 4) {
      uint64 w = bw.acc & 0xffffffffULL;
      if (reverse) w = reverseBytesBits(w);
      const uint32 w32 = static_cast<uint32>(w);
      memcpy(tif->tif_rawcp, &w32, 4); /* little-endian host: the first byte out goes first */
      tif->tif_rawcp += 4;
      tif->tif_rawcc += 4;
      bw.acc >>= 32;
      bw.nbits -= 32;
    } else {
      BitWriter t = bw;
      ok = flushBits(tif, t, reverse) && ok;
      bw = t;
    }
  }
  inline void put(const FaxCode& c) { put(c.bits, c.len); }

  __attribute__((always_inline)) void putRun(uint32 run, int black) {
    if (run < 64) { /* most runs */
      put(codes.term[black][run]);
      return;
    }
    while (run >= 2624) {
      put(codes.makeup[black][40]);
      run -= 2560;
    }
    if (run >= 64) {
      put(codes.makeup[black][run / 64]);
      run &= 63;
    }
    put(codes.term[black][run]);
  }
};

/* 64 pixels of a row from byte `byte` on, MSB first; bytes past the row read as 0. */
inline uint64 load64(const uint8* row, uint32 byte, uint32 rowbytes) {
  uint64 w = 0;
  if (byte + 8 <= rowbytes) {
    memcpy(&w, row + byte, 8);
    return __builtin_bswap64(w);
  }
  for (uint32 i = 0; i < 8; i++) w = (w << 8) | (byte + i < rowbytes ? row[byte + i] : 0);
  return w;
}

/* The changing elements of a row (where a pixel differs from the one before it, the one before
 * the first being white), followed by four sentinels at the width; returns their number. */
uint32 rowChanges(const uint8* row, uint32 rowbytes, uint32 width, uint32* out) {
  uint32 n = 0;
  uint64 prev = 0; /* the last pixel of the previous word, in bit 63 */
  for (uint32 x = 0; x < width; x += 64) {
    const uint64 w = load64(row, x >> 3, rowbytes);
    uint64 t = w ^ ((w >> 1) | prev);
    prev = w << 63;
    if (width - x < 64) t &= ~(~0ULL >> (width - x)); /* nothing past the width */
    while (t != 0) {
      const uint32 k = static_cast<uint32>(__builtin_clzll(t));
      out[n++] = x + k;
      t ^= 0x8000000000000000ULL >> k;
    }
  }
  out[n] = out[n + 1] = out[n + 2] = out[n + 3] = width;
  return n;
}

void encode1D(Encoder& out, const uint32* ch, uint32 n, uint32 width) {
  Encoder e = out; /* in registers for the row */
  uint32 x = 0;
  for (uint32 i = 0; i < n; i++) {
    e.putRun(ch[i] - x, static_cast<int>(i & 1));
    x = ch[i];
  }
  e.putRun(width - x, static_cast<int>(n & 1));
  out.bw = e.bw;
  out.ok = e.ok;
}

/* T.4 section 4.2.1.3 / T.6 section 2.2.3 on the change lists of the row and the row above. */
void encode2D(Encoder& out, const uint32* c, const uint32* ref, uint32 width) {
  Encoder e = out; /* in registers for the row */
  const FaxCodes& codes = e.codes;
  const int64 w = width;
  int64 a0 = -1; /* before the first pixel */
  uint32 ia = 0; /* a1 = c[ia]; ia's parity is the colour of a0 */
  uint32 jb = 0; /* b1 = ref[jb], of the same parity */
  for (;;) {
    const int64 a1 = c[ia];
    /* b1: the first change of the row above right of a0, to the colour opposite a0's (jb keeps
     * that parity; see decode2D). */
    while (static_cast<int64>(ref[jb]) <= a0) jb += 2;
    const int64 b1 = ref[jb], b2 = ref[jb + 1];
    if (b2 < a1) {
      e.put(codes.pass);
      a0 = b2;
      jb += 2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      e.put(codes.vert[a1 - b1 + 3]);
      a0 = a1;
      ia++;
      /* the other colour's b1 may stand left of this one after a VL code */
      jb = a1 < b1 ? (jb > 0 ? jb - 1 : 1) : jb + 1;
    } else {
      const int64 a2 = c[ia + 1];
      const int black = static_cast<int>(ia & 1);
      e.put(codes.horiz);
      e.putRun(static_cast<uint32>(a1 - (a0 < 0 ? 0 : a0)), black);
      e.putRun(static_cast<uint32>(a2 - a1), black ^ 1);
      a0 = a2;
      ia += 2;
    }
    if (a0 >= w) break;
  }
  out.bw = e.bw;
  out.ok = e.ok;
}

int FaxSetupEncode(TIFF* tif) {
  static const char module[] = "FaxSetupEncode";
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  if (!faxCheckGeometry(tif, module)) return 0;
  (void)faxCodes();
  _TIFFfree(sp->enc_block);
  /* Two lists of at most one change per pixel and four sentinels. */
  const uint64 per = static_cast<uint64>(sp->rowpixels) + 4;
  sp->enc_block = static_cast<uint32*>(
      _TIFFCheckMalloc(tif, static_cast<tmsize_t>(2 * per), sizeof(uint32), "for Group 3/4 rows"));
  if (sp->enc_block == nullptr) return 0;
  sp->enc_cur = sp->enc_block;
  sp->enc_ref = sp->enc_block + per;
  return 1;
}

int FaxPreEncode(TIFF* tif, uint16 s) {
  (void)s;
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  if (sp->enc_block == nullptr && !(*tif->tif_setupencode)(tif)) return 0;
  /* The row above the first is white. */
  for (int i = 0; i < 4; i++) sp->enc_ref[i] = sp->rowpixels;
  sp->bw.acc = 0;
  sp->bw.nbits = 0;
  sp->enc_line = 0;
  sp->enc_unitbytes = -tif->tif_rawcc;
  /* T.4 2D: K rows per 1D row, from the vertical resolution (standard up to 150 per inch). */
  const TIFFDirectory* td = &tif->tif_dir;
  double yres = td->td_yresolution;
  if (td->td_resolutionunit == RESUNIT_CENTIMETER) yres *= 2.54;
  sp->enc_maxk = yres > 150 ? 4 : 2;
  return 1;
}

/* Bits written in this unit so far. */
uint64 unitBits(TIFF* tif, const FaxState* sp, const BitWriter& bw) {
  return static_cast<uint64>(sp->enc_unitbytes + tif->tif_rawcc) * 8 +
         static_cast<uint64>(bw.nbits);
}

void putEOL(Encoder& e, FaxState* sp) {
  if (sp->kind == FAX_G3 && (sp->groupoptions & GROUP3OPT_FILLBITS)) {
    /* Fill so that the EOL ends on a byte boundary. */
    const uint64 pos = unitBits(e.tif, sp, e.bw);
    const int fill = static_cast<int>((8 - (pos + 12) % 8) % 8);
    if (fill) e.put(0, fill);
  }
  e.put(1U << 11, 12);
}

void alignWriter(Encoder& e, FaxState* sp, int align) {
  const uint64 pos = unitBits(e.tif, sp, e.bw);
  const int fill = static_cast<int>((align - pos % align) % align);
  if (fill) e.put(0, fill);
}

int FaxEncode(TIFF* tif, uint8* bp, tmsize_t cc, uint16 s) {
  static const char module[] = "FaxEncode";
  (void)s;
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  if (cc % sp->rowbytes != 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Fractional scanlines cannot be written");
    return 0;
  }
  const int mode = sp->mode;
  const bool g3_2d = sp->kind == FAX_G3 && (sp->groupoptions & GROUP3OPT_2DENCODING);
  const int align = (mode & FAXMODE_BYTEALIGN) ? 8 : (mode & FAXMODE_WORDALIGN) ? 16 : 0;
  const uint32 width = sp->rowpixels;
  const uint32 rowbytes = static_cast<uint32>(sp->rowbytes);
  Encoder e{tif, sp->bw, tif->tif_dir.td_fillorder != FILLORDER_LSB2MSB, true, faxCodes()};
  for (; cc > 0 && e.ok; cc -= sp->rowbytes, bp += sp->rowbytes) {
    if (align && sp->enc_line > 0) alignWriter(e, sp, align);
    bool two_d = sp->kind == FAX_G4;
    if (g3_2d) two_d = sp->enc_line % static_cast<uint32>(sp->enc_maxk) != 0;
    if (sp->kind == FAX_G3 && !(mode & FAXMODE_NOEOL)) putEOL(e, sp);
    if (g3_2d) e.put(two_d ? 0 : 1, 1);
    const uint32 n = rowChanges(bp, rowbytes, width, sp->enc_cur);
    if (two_d)
      encode2D(e, sp->enc_cur, sp->enc_ref, width);
    else
      encode1D(e, sp->enc_cur, n, width);
    /* This row is the reference of the next one. */
    uint32* t = sp->enc_ref;
    sp->enc_ref = sp->enc_cur;
    sp->enc_cur = t;
    sp->enc_line++;
  }
  if (e.ok) e.ok = flushBits(tif, e.bw, e.reverse);
  sp->bw = e.bw;
  return e.ok ? 1 : 0;
}

int FaxPostEncode(TIFF* tif) {
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  Encoder e{tif, sp->bw, tif->tif_dir.td_fillorder != FILLORDER_LSB2MSB, true, faxCodes()};
  if (sp->kind == FAX_G4) {
    e.put(1U << 11, 12); /* EOFB: two EOLs */
    e.put(1U << 11, 12);
  } else if (sp->kind == FAX_G3 && !(sp->mode & FAXMODE_NORTC)) {
    const bool g3_2d = sp->groupoptions & GROUP3OPT_2DENCODING;
    for (int i = 0; i < 6; i++) {
      putEOL(e, sp);
      if (g3_2d) e.put(1, 1);
    }
  }
  if (e.bw.nbits & 7) e.put(0, 8 - (e.bw.nbits & 7));
  if (e.ok) e.ok = flushBits(tif, e.bw, e.reverse);
  sp->bw = e.bw;
  return e.ok ? 1 : 0;
}

/* ------------------------------------------------------------------------ */
/* Tags                                                                     */
/* ------------------------------------------------------------------------ */

/* Group3Options belongs to scheme 3 and Group4Options to scheme 4. */
bool ownsOptions(const FaxState* sp, uint32 tag) {
  return tag == TIFFTAG_GROUP3OPTIONS ? sp->kind == FAX_G3 : sp->kind == FAX_G4;
}

int FaxVSetField(TIFF* tif, uint32 tag, va_list ap) {
  FaxState* sp = faxState(tif);
  assert(sp != nullptr && sp->vsetparent != nullptr);
  int bit;
  switch (tag) {
    case TIFFTAG_FAXMODE:
      sp->mode = va_arg(ap, int);
      return 1; /* pseudo-tag: no field bit, never written */
    case TIFFTAG_FAXFILLFUNC: {
      TIFFFaxFillFunc f = va_arg(ap, TIFFFaxFillFunc);
      sp->fill = f ? f : faxFillRuns;
      return 1;
    }
    case TIFFTAG_GROUP3OPTIONS:
    case TIFFTAG_GROUP4OPTIONS:
      if (!ownsOptions(sp, tag)) return (*sp->vsetparent)(tif, tag, ap);
      sp->groupoptions = va_arg(ap, uint32);
      bit = tag == TIFFTAG_GROUP3OPTIONS ? FIELDBIT_G3OPTIONS : FIELDBIT_G4OPTIONS;
      break;
    case TIFFTAG_BADFAXLINES:
      sp->badfaxlines = va_arg(ap, uint32);
      bit = FIELDBIT_BADFAXLINES;
      break;
    case TIFFTAG_CLEANFAXDATA:
      sp->cleanfaxdata = static_cast<uint16>(va_arg(ap, int));
      bit = FIELDBIT_CLEANFAXDATA;
      break;
    case TIFFTAG_CONSECUTIVEBADFAXLINES:
      sp->badfaxrun = va_arg(ap, uint32);
      bit = FIELDBIT_BADFAXRUN;
      break;
    default:
      return (*sp->vsetparent)(tif, tag, ap);
  }
  TIFFSetFieldBit(tif, bit);
  tif->tif_flags |= TIFF_DIRECTORYDIRTY;
  return 1;
}

int FaxVGetField(TIFF* tif, uint32 tag, va_list ap) {
  FaxState* sp = faxState(tif);
  assert(sp != nullptr && sp->vgetparent != nullptr);
  switch (tag) {
    case TIFFTAG_FAXMODE:
      *va_arg(ap, int*) = sp->mode;
      return 1;
    case TIFFTAG_FAXFILLFUNC:
      *va_arg(ap, TIFFFaxFillFunc*) = sp->fill;
      return 1;
    case TIFFTAG_GROUP3OPTIONS:
    case TIFFTAG_GROUP4OPTIONS:
      if (!ownsOptions(sp, tag)) return (*sp->vgetparent)(tif, tag, ap);
      *va_arg(ap, uint32*) = sp->groupoptions;
      return 1;
    case TIFFTAG_BADFAXLINES:
      *va_arg(ap, uint32*) = sp->badfaxlines;
      return 1;
    case TIFFTAG_CLEANFAXDATA:
      *va_arg(ap, uint16*) = sp->cleanfaxdata;
      return 1;
    case TIFFTAG_CONSECUTIVEBADFAXLINES:
      *va_arg(ap, uint32*) = sp->badfaxrun;
      return 1;
    default:
      return (*sp->vgetparent)(tif, tag, ap);
  }
}

void FaxPrintDir(TIFF* tif, FILE* fd, long flags) {
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  if (TIFFFieldSet(tif, sp->kind == FAX_G4 ? FIELDBIT_G4OPTIONS : FIELDBIT_G3OPTIONS) &&
      sp->kind != FAX_RLE) {
    if (sp->kind == FAX_G4) {
      fprintf(fd, "  Group 4 Options:");
      if (sp->groupoptions & GROUP4OPT_UNCOMPRESSED) fprintf(fd, " uncompressed data");
    } else {
      const char* sep = " ";
      fprintf(fd, "  Group 3 Options:");
      if (sp->groupoptions & GROUP3OPT_2DENCODING) {
        fprintf(fd, "%s2-d encoding", sep);
        sep = "+";
      }
      if (sp->groupoptions & GROUP3OPT_FILLBITS) {
        fprintf(fd, "%sEOL padding", sep);
        sep = "+";
      }
      if (sp->groupoptions & GROUP3OPT_UNCOMPRESSED) fprintf(fd, "%suncompressed data", sep);
    }
    fprintf(fd, " (%lu = 0x%lx)\n", static_cast<unsigned long>(sp->groupoptions),
            static_cast<unsigned long>(sp->groupoptions));
  }
  if (TIFFFieldSet(tif, FIELDBIT_CLEANFAXDATA)) {
    fprintf(fd, "  Fax Data:");
    switch (sp->cleanfaxdata) {
      case CLEANFAXDATA_CLEAN:
        fprintf(fd, " clean");
        break;
      case CLEANFAXDATA_REGENERATED:
        fprintf(fd, " receiver regenerated");
        break;
      case CLEANFAXDATA_UNCLEAN:
        fprintf(fd, " uncorrected errors");
        break;
    }
    fprintf(fd, " (%u = 0x%x)\n", sp->cleanfaxdata, sp->cleanfaxdata);
  }
  if (TIFFFieldSet(tif, FIELDBIT_BADFAXLINES))
    fprintf(fd, "  Bad Fax Lines: %lu\n", static_cast<unsigned long>(sp->badfaxlines));
  if (TIFFFieldSet(tif, FIELDBIT_BADFAXRUN))
    fprintf(fd, "  Consecutive Bad Fax Lines: %lu\n", static_cast<unsigned long>(sp->badfaxrun));
  if (sp->printdir) (*sp->printdir)(tif, fd, flags);
}

void FaxCleanup(TIFF* tif) {
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  tif->tif_tagmethods.vgetfield = sp->vgetparent;
  tif->tif_tagmethods.vsetfield = sp->vsetparent;
  tif->tif_tagmethods.printdir = sp->printdir;
  _TIFFfree(sp->dec_block);
  _TIFFfree(sp->dec_skip);
  _TIFFfree(sp->enc_block);
  _TIFFfree(tif->tif_data);
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

int FaxFixupTags(TIFF* tif) {
  (void)tif;
  return 1;
}

/* Installs the codec for one of the four schemes. */
int initFax(TIFF* tif, FaxKind kind, int mode, const TIFFField* extra, uint32 nextra) {
  static const char module[] = "InitCCITTFax";
  if (!_TIFFMergeFields(tif, faxFields, sizeof(faxFields) / sizeof(faxFields[0])) ||
      (extra != nullptr && !_TIFFMergeFields(tif, extra, nextra))) {
    TIFFErrorExt(tif->tif_clientdata, module, "Merging CCITT codec-specific tags failed");
    return 0;
  }
  /* Zeroed: every pointer starts null. Owned by the handle through tif_data; FaxCleanup frees
   * it. */
  tif->tif_data = static_cast<uint8*>(_TIFFcalloc(1, sizeof(FaxState)));
  if (tif->tif_data == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for CCITT state block");
    return 0;
  }
  FaxState* sp = faxState(tif);
  sp->kind = kind;
  sp->mode = mode;
  sp->fill = faxFillRuns;
  sp->cleanfaxdata = CLEANFAXDATA_CLEAN;

  sp->vgetparent = tif->tif_tagmethods.vgetfield;
  tif->tif_tagmethods.vgetfield = FaxVGetField;
  sp->vsetparent = tif->tif_tagmethods.vsetfield;
  tif->tif_tagmethods.vsetfield = FaxVSetField;
  sp->printdir = tif->tif_tagmethods.printdir;
  tif->tif_tagmethods.printdir = FaxPrintDir;

  tif->tif_fixuptags = FaxFixupTags;
  tif->tif_setupdecode = FaxSetupDecode;
  tif->tif_predecode = FaxPreDecode;
  tif->tif_decoderow = FaxDecode;
  tif->tif_decodestrip = FaxDecode;
  tif->tif_decodetile = FaxDecode;
  tif->tif_setupencode = FaxSetupEncode;
  tif->tif_preencode = FaxPreEncode;
  tif->tif_postencode = FaxPostEncode;
  tif->tif_encoderow = FaxEncode;
  tif->tif_encodestrip = FaxEncode;
  tif->tif_encodetile = FaxEncode;
  tif->tif_seek = FaxSeek;
  tif->tif_cleanup = FaxCleanup;
  /* The codec reads and writes the bits in the file's fill order itself. */
  tif->tif_flags |= TIFF_KEEPBITORDER;
  return 1;
}

}  // namespace

int TIFFInitCCITTRLE(TIFF* tif, int scheme) {
  (void)scheme;
  return initFax(tif, FAX_RLE, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_BYTEALIGN, nullptr, 0);
}

int TIFFInitCCITTRLEW(TIFF* tif, int scheme) {
  (void)scheme;
  return initFax(tif, FAX_RLE, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_WORDALIGN, nullptr, 0);
}

int TIFFInitCCITTFax3(TIFF* tif, int scheme) {
  (void)scheme;
  return initFax(tif, FAX_G3, FAXMODE_CLASSIC, fax3Fields, 1);
}

int TIFFInitCCITTFax4(TIFF* tif, int scheme) {
  (void)scheme;
  return initFax(tif, FAX_G4, FAXMODE_NORTC | FAXMODE_NOEOL, fax4Fields, 1);
}
