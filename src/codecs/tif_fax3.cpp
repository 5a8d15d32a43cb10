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
  int nbits; /* bits held in acc, real and padding */
  int pad;   /* padding bits at the top of the held ones */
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
  uint32 dec_unit;  /* the strip or tile being read */
  BitReader br;

  /* encoding */
  uint8* enc_ref; /* owned: the previous row, for 2D coding */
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

void refillSlow(BitReader& br) {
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
inline void refill(BitReader& br) {
  if (br.end - br.ptr >= 8) {
    uint64 w;
    memcpy(&w, br.ptr, 8);
    if (br.reverse) w = reverseBytesBits(w);
    br.acc |= w << br.nbits;
    br.ptr += (63 - br.nbits) >> 3;
    br.nbits |= 56;
  } else {
    refillSlow(br);
  }
}

inline void consume(BitReader& br, int n) {
  br.acc >>= n;
  br.nbits -= n;
}

/* consume() for any count up to the 64 bits held. */
inline void consumeAny(BitReader& br, int n) {
  br.acc = n >= 64 ? 0 : br.acc >> n;
  br.nbits -= n;
}

inline bool overran(const BitReader& br) { return br.overrun || br.nbits < br.pad; }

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

/* Turns a row's changing elements into bits; the row must hold rowbytes bytes. */
void fillChanges(uint8* row, tmsize_t rowbytes, const uint32* ch, uint32 n, uint32 width) {
  memset(row, 0, static_cast<size_t>(rowbytes));
  uint32 i = 0;
  for (; i + 1 < n; i += 2) fillBlack(row, ch[i], ch[i + 1]);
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

/* Decodes one run of the colour black (0 white, 1 black) and returns its length, or a negative
 * RowResult when no run could be read. A run longer than `limit` stops at limit + 1. */
inline int64 decodeRun(BitReader& br, int black, uint32 limit) {
  const TIFFFaxTabEnt* const tab = black ? TIFFFaxBlackTable : TIFFFaxWhiteTable;
  const uint32 mask = black ? 0x1fff : 0xfff;
  const int term = black ? S_TermB : S_TermW;
  uint32 run = 0;
  for (;;) {
    if (br.nbits < 13) refill(br);
    const TIFFFaxTabEnt& e = tab[br.acc & mask];
    if (e.State == term) {
      consume(br, e.Width);
      run += e.Param;
      return run;
    }
    if (e.State == S_MakeUpW || e.State == S_MakeUpB || e.State == S_MakeUp) {
      consume(br, e.Width);
      run += e.Param;
      if (run > limit) return static_cast<int64>(limit) + 1;
      continue;
    }
    /* EOL where a run should be, or no code: left for the row's caller. */
    return e.State == S_EOL ? -ROW_EOL : -ROW_BADCODE;
  }
}

/* One-dimensional row: alternating runs from white up to the width. a0 ends where decoding
 * stopped. */
RowResult decode1D(BitReader& br, uint32* cur, uint32& ncur, uint32& a0, uint32 width) {
  int black = 0;
  a0 = 0;
  ncur = 0;
  while (a0 < width) {
    const int64 run = decodeRun(br, black, width - a0);
    if (run < 0) {
      if (run == -ROW_EOL) return ROW_EOL;
      consume(br, 1); /* step over the bad bit */
      return ROW_BADCODE;
    }
    if (run > width - a0) {
      a0 = width; /* the run's colour reaches the width */
      return ROW_LONG;
    }
    a0 += static_cast<uint32>(run);
    if (a0 < width) pushChange(cur, ncur, a0);
    black ^= 1;
  }
  return ROW_OK;
}

/* Two-dimensional row against the reference changes ref[0..nref) followed by three sentinels at
 * the width. */
RowResult decode2D(BitReader& br, const uint32* ref, uint32* cur, uint32& ncur, uint32& a0,
                   uint32 width) {
  a0 = 0;
  int black = 0;
  bool start = true; /* a0 stands before the first pixel */
  uint32 j = 0;      /* b1 = ref[j]; j has the parity of the colour of a0 */
  ncur = 0;
  while (a0 < width) {
    if (!start) {
      /* b1: the first change of the reference row right of a0 to the other colour. */
      j = j > 0 ? j - 1 : 0;
      if ((j & 1) != static_cast<uint32>(black)) j++;
      while (ref[j] <= a0) j += 2;
    }
    const uint32 b1 = ref[j];
    if (br.nbits < 32) refill(br);
    const TIFFFaxTabEnt& e = TIFFFaxMainTable[br.acc & 0x7f];
    switch (e.State) {
      case S_V0:
      case S_VR:
      case S_VL: {
        const int64 a1 = static_cast<int64>(b1) + (e.State == S_VR   ? static_cast<int64>(e.Param)
                                                   : e.State == S_VL ? -static_cast<int64>(e.Param)
                                                                     : 0);
        if (a1 > width) {
          a0 = width; /* a0's colour reaches the width */
          return ROW_LONG;
        }
        if (a1 < static_cast<int64>(a0) || (a1 == a0 && !start)) return ROW_BADCODE;
        consume(br, e.Width);
        a0 = static_cast<uint32>(a1);
        if (a0 < width) pushChange(cur, ncur, a0);
        black ^= 1;
        break;
      }
      case S_Pass: {
        const uint32 b2 = ref[j + 1];
        consume(br, e.Width);
        a0 = b2;
        break;
      }
      case S_Horiz: {
        consume(br, e.Width);
        const int64 r1 = decodeRun(br, black, width - a0);
        if (r1 < 0) return static_cast<RowResult>(-r1);
        if (r1 > width - a0) {
          a0 = width;
          return ROW_LONG;
        }
        const uint32 a1 = a0 + static_cast<uint32>(r1);
        const int64 r2 = decodeRun(br, black ^ 1, width - a1);
        if (r2 < 0) {
          a0 = a1;
          if (a1 < width) pushChange(cur, ncur, a1);
          return static_cast<RowResult>(-r2);
        }
        if (r2 > width - a1) {
          if (a1 < width) pushChange(cur, ncur, a1);
          a0 = width;
          return ROW_LONG;
        }
        const uint32 a2 = a1 + static_cast<uint32>(r2);
        if (a1 < width) pushChange(cur, ncur, a1);
        if (a2 < width) pushChange(cur, ncur, a2);
        a0 = a2;
        break;
      }
      case S_Ext:
        return ROW_UNCOMPRESSED;
      case S_EOL:
        return ROW_EOL;
      default:
        consume(br, 1);
        return ROW_BADCODE;
    }
    start = false;
  }
  return ROW_OK;
}

/* Reads an EOL (at least 11 zeros, then a one) when the bits start with one, and consumes
 * nothing otherwise; with `search`, skips whatever comes before the next EOL. */
bool readEOL(BitReader& br, bool search) {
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

/* Messages about the row `row` of the unit being read. */
void reportRow(TIFF* tif, const char* module, const char* what, uint32 row) {
  FaxState* sp = faxState(tif);
  TIFFWarningExt(tif->tif_clientdata, module, "%s: %s at row %u of %s %u", tif->tif_name, what, row,
                 isTiled(tif) ? "tile" : "strip", sp->dec_unit);
}

void reportRowError(TIFF* tif, const char* module, const char* what, uint32 row) {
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
    const uint32 row = imageRow(tif, sp->dec_line);
    if (align) alignReader(br, align);
    bool ended = exhausted(br);
    bool two_d = sp->kind == FAX_G4;
    if (!ended && sp->kind == FAX_G4) {
      /* An EOL where a row should start is the EOFB. */
      ended = readEOL(br, false);
    } else if (!ended && eols) {
      /* Each row follows an EOL; another one right after it is the RTC. */
      if (readEOL(br, sp->dec_resync)) {
        if (g3_2d) {
          refill(br);
          two_d = (br.acc & 1) == 0;
          consume(br, 1);
        }
        ended = readEOL(br, false);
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
      if (two_d) {
        if (!sp->dec_haveref && sp->kind == FAX_G3)
          reportRow(tif, module, "2D row before any reference row (read against white)", row);
        res = decode2D(br, sp->dec_ref, sp->dec_cur, ncur, a0, width);
      } else {
        res = decode1D(br, sp->dec_cur, ncur, a0, width);
      }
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
    sp->dec_haveref = true;
    sp->dec_line++;
  }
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
  /* Each list holds at most one change per pixel, three sentinels, and the client's runs one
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
  sp->dec_ref[0] = sp->dec_ref[1] = sp->dec_ref[2] = width;
  sp->dec_haveref = false;
  sp->dec_resync = false;
  sp->dec_line = 0;
  sp->dec_unit = isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip;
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
    if (room < 4) {
      sp->enc_unitbytes += tif->tif_rawcc;
      if (!TIFFFlushData1(tif)) return false;
      room = tif->tif_rawdatasize - tif->tif_rawcc;
      if (room < 1) return false;
    }
    if (bw.nbits >= 32 && room >= 4) {
      uint64 w = bw.acc & 0xffffffffULL;
      if (reverse) w = reverseBytesBits(w);
      const uint32 w32 = static_cast<uint32>(w);
      memcpy(tif->tif_rawcp, &w32, 4); /* little-endian host: the first byte out goes first */
      tif->tif_rawcp += 4;
      tif->tif_rawcc += 4;
      bw.acc >>= 32;
      bw.nbits -= 32;
    } else {
      uint8 b = static_cast<uint8>(bw.acc);
      if (reverse) b = TIFFBitRevTable[b];
      *tif->tif_rawcp++ = b;
      tif->tif_rawcc++;
      bw.acc >>= 8;
      bw.nbits -= 8;
    }
  }
  return true;
}

struct Encoder {
  TIFF* tif;
  BitWriter bw;
  bool reverse;
  bool ok;

  inline void put(uint32 bits, int len) {
    bw.acc |= static_cast<uint64>(bits) << bw.nbits;
    bw.nbits += len;
    if (bw.nbits >= 40) ok = flushBits(tif, bw, reverse) && ok;
  }
  inline void put(const FaxCode& c) { put(c.bits, c.len); }

  void putRun(uint32 run, int black) {
    const FaxCodes& codes = faxCodes();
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

/* Bits from bit x on, MSB first in the result; bits past the row read as 0. */
inline uint64 load64(const uint8* row, uint32 x, uint32 rowbytes) {
  const uint32 byte = x >> 3;
  uint64 w = 0;
  if (byte + 8 <= rowbytes) {
    memcpy(&w, row + byte, 8);
    w = __builtin_bswap64(w);
  } else {
    for (uint32 i = 0; i < 8; i++) w = (w << 8) | (byte + i < rowbytes ? row[byte + i] : 0);
  }
  return w << (x & 7);
}

/* The first pixel at or after x (up to end) whose colour differs from `black`. */
inline uint32 findDiff(const uint8* row, uint32 x, uint32 end, int black, uint32 rowbytes) {
  while (x < end) {
    uint64 w = load64(row, x, rowbytes);
    if (black) w = ~w;
    const uint32 valid = 64 - (x & 7);
    if (w != 0) {
      const uint32 n = static_cast<uint32>(__builtin_clzll(w));
      if (n < valid) {
        x += n;
        return x < end ? x : end;
      }
    }
    x += valid;
  }
  return end;
}

inline int pixel(const uint8* row, uint32 x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

void encode1D(Encoder& e, const uint8* row, uint32 width, uint32 rowbytes) {
  uint32 x = 0;
  int black = 0;
  while (x < width) {
    const uint32 next = findDiff(row, x, width, black, rowbytes);
    e.putRun(next - x, black);
    x = next;
    black ^= 1;
  }
}

void encode2D(Encoder& e, const uint8* row, const uint8* ref, uint32 width, uint32 rowbytes) {
  const FaxCodes& codes = faxCodes();
  uint32 a0 = 0;
  int colour = 0; /* of a0 */
  uint32 a1 = findDiff(row, 0, width, 0, rowbytes);
  uint32 b1 = findDiff(ref, 0, width, 0, rowbytes);
  for (;;) {
    const uint32 b2 = b1 < width ? findDiff(ref, b1, width, pixel(ref, b1), rowbytes) : width;
    if (b2 < a1) {
      e.put(codes.pass);
      a0 = b2;
    } else {
      const int64 d = static_cast<int64>(a1) - static_cast<int64>(b1);
      if (d >= -3 && d <= 3) {
        e.put(codes.vert[d + 3]);
        a0 = a1;
        colour ^= 1;
      } else {
        const uint32 a2 = a1 < width ? findDiff(row, a1, width, colour ^ 1, rowbytes) : width;
        e.put(codes.horiz);
        e.putRun(a1 - a0, colour);
        e.putRun(a2 - a1, colour ^ 1);
        a0 = a2;
      }
    }
    if (a0 >= width) break;
    a1 = findDiff(row, a0, width, colour, rowbytes);
    /* b1: the first change right of a0 on the reference row to the colour opposite a0's. */
    b1 = findDiff(ref, a0, width, colour ^ 1, rowbytes);
    b1 = findDiff(ref, b1, width, colour, rowbytes);
  }
}

int FaxSetupEncode(TIFF* tif) {
  static const char module[] = "FaxSetupEncode";
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  if (!faxCheckGeometry(tif, module)) return 0;
  (void)faxCodes();
  _TIFFfree(sp->enc_ref);
  sp->enc_ref = nullptr;
  if (sp->kind != FAX_RLE) {
    sp->enc_ref =
        static_cast<uint8*>(_TIFFCheckMalloc(tif, sp->rowbytes, 1, "for Group 3/4 reference row"));
    if (sp->enc_ref == nullptr) return 0;
  }
  return 1;
}

int FaxPreEncode(TIFF* tif, uint16 s) {
  (void)s;
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  if (sp->rowbytes <= 0 && !(*tif->tif_setupencode)(tif)) return 0;
  if (sp->kind != FAX_RLE && sp->enc_ref == nullptr && !(*tif->tif_setupencode)(tif)) return 0;
  if (sp->enc_ref) memset(sp->enc_ref, 0, static_cast<size_t>(sp->rowbytes));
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
  Encoder e{tif, sp->bw, tif->tif_dir.td_fillorder != FILLORDER_LSB2MSB, true};
  for (; cc > 0 && e.ok; cc -= sp->rowbytes, bp += sp->rowbytes) {
    if (align && sp->enc_line > 0) alignWriter(e, sp, align);
    bool two_d = sp->kind == FAX_G4;
    if (g3_2d) two_d = sp->enc_line % static_cast<uint32>(sp->enc_maxk) != 0;
    if (sp->kind == FAX_G3 && !(mode & FAXMODE_NOEOL)) putEOL(e, sp);
    if (g3_2d) e.put(two_d ? 0 : 1, 1);
    if (two_d)
      encode2D(e, bp, sp->enc_ref, width, rowbytes);
    else
      encode1D(e, bp, width, rowbytes);
    if (sp->enc_ref) memcpy(sp->enc_ref, bp, rowbytes);
    sp->enc_line++;
  }
  if (e.ok) e.ok = flushBits(tif, e.bw, e.reverse);
  sp->bw = e.bw;
  return e.ok ? 1 : 0;
}

int FaxPostEncode(TIFF* tif) {
  FaxState* sp = faxState(tif);
  assert(sp != nullptr);
  Encoder e{tif, sp->bw, tif->tif_dir.td_fillorder != FILLORDER_LSB2MSB, true};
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
  _TIFFfree(sp->enc_ref);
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
