/*
 * LZW compression (TIFF 6.0, section 13), scheme 5.
 *
 * Decoding: codes are read MSB first from the raw strip bytes and expanded
 * through a table of entries that each point at the entry of their string
 * without its last byte.  Strings are written straight from that chain into
 * the caller's buffer, back to front.  A decode call produces exactly the
 * number of bytes asked for and may stop in the middle of a string; the rest
 * of it is delivered by the next call of the same strip.
 *
 * Old-style streams (codes packed LSB first, width changing one code later)
 * are detected from the first two bytes of the first strip decoded and read
 * by a separate instantiation of the same decoder.
 *
 * Everything read here comes from the file and is untrusted: a code is never
 * allowed to reference an entry that has not been defined, a string is never
 * written past the request, and no byte beyond tif_rawcc is read.
 */
#include <assert.h>
#include <stddef.h>
#include <string.h>

#include "tif_predict.h"
#include "tiffiop.h"

namespace {

constexpr int BITS_MIN = 9;
constexpr int BITS_MAX = 12;
constexpr int CODE_CLEAR = 256;
constexpr int CODE_EOI = 257;
constexpr int CODE_FIRST = 258;
constexpr int CODE_MAX = (1 << BITS_MAX) - 1;
/* The encoder's string table: a power of two of slots, at most 3836 of them used (under a
 * quarter), looked up by a multiplicative hash of the key with linear probing. */
constexpr int HBITS = 14;
constexpr int HSIZE = 1 << HBITS;
/* 1024 spare entries beyond the last 12-bit code: a writer that keeps
 * defining entries at 12 bits without Clear is accepted until they run out. */
constexpr int CSIZE = CODE_MAX + 1024; /* 5119 */
constexpr long CHECK_GAP = 10000;

constexpr long MAXCODE(int n) { return (1L << n) - 1; }

typedef uint16 hcode_t;

/* One slot of the encoder's string table: the key of the string (20 bits) and its code, both
 * tagged with the table's generation in the bits above; -1 when never used. */
struct hash_t {
  int32 hash;
  uint32 code; /* tagged with the generation like the key */
};

struct code_t {
  code_t* next;
  uint16 length;
  uint8 value;
  uint8 firstchar;
  /* Where the string was last written, as a count of bytes delivered since the
   * strip start (see LZWDecodeImpl); fills what would be padding. */
  uint32 pos;
};

struct LZWBaseState {
  TIFFPredictorState predict;
  uint16 nbits;
  uint16 maxcode;
  uint16 free_ent;
  unsigned long nextdata;
  long nextbits;
  int rw_mode;
};

typedef int (*decodeFunc)(TIFF*, uint8*, tmsize_t, uint16);

/* A code read by the decoder's main loop and where its string starts (mainLoopBody). */
struct LZWSeqEntry {
  uint32 pos;
  uint16 code;
};

struct LZWCodecState {
  LZWBaseState base;

  /* decoding */
  long dec_nbitsmask;
  long dec_restart;
  uint64 dec_bitsleft;
  tmsize_t old_tif_rawcc;
  decodeFunc dec_decode;
  code_t* dec_codep;
  code_t* dec_oldcodep; /* null: no previous code */
  code_t* dec_free_entp;
  code_t* dec_maxcodep;
  code_t* dec_codetab;
  LZWSeqEntry* dec_seq; /* in the block of dec_codetab */
  uint64 dec_outpos;    /* end of the positions used by the previous call */
  uint32 dec_oldpos;    /* where the previous code's string starts */

  /* encoding */
  int enc_oldcode;
  long enc_checkpoint;
  long enc_ratio;
  long enc_incount;
  long enc_outcount;
  uint8* enc_rawlimit;
  hash_t* enc_hashtab;
  uint32 enc_generation; /* slots of other generations count as empty */
};

inline LZWCodecState* LZWState(TIFF* tif) {
  return reinterpret_cast<LZWCodecState*>(tif->tif_data);
}

}  // namespace

/* ------------------------------------------------------------------------ */
/* Decoder                                                                  */
/* ------------------------------------------------------------------------ */

static int LZWDecode(TIFF* tif, uint8* op0, tmsize_t occ0, uint16 s);
static int LZWDecodeCompat(TIFF* tif, uint8* op0, tmsize_t occ0, uint16 s);

static int LZWFixupTags(TIFF* tif) {
  (void)tif;
  return 1;
}

static int LZWSetupDecode(TIFF* tif) {
  static const char module[] = "LZWSetupDecode";
  LZWCodecState* sp = LZWState(tif);
  assert(sp != nullptr);
  if (sp->dec_codetab != nullptr) return 1;
  /* One block, owned through dec_codetab (freed by LZWCleanup): the table, then the main
   * loop's record of the codes since Clear (see mainLoopBody). */
  void* block = _TIFFmalloc(CSIZE * (sizeof(code_t) + sizeof(LZWSeqEntry)));
  if (block == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for LZW code table");
    return 0;
  }
  sp->dec_codetab = static_cast<code_t*>(block);
  sp->dec_seq = reinterpret_cast<LZWSeqEntry*>(sp->dec_codetab + CSIZE);
  for (int code = 0; code < 256; code++) {
    sp->dec_codetab[code].next = nullptr;
    sp->dec_codetab[code].length = 1;
    sp->dec_codetab[code].value = static_cast<uint8>(code);
    sp->dec_codetab[code].firstchar = static_cast<uint8>(code);
  }
  /* Clear and EOI have no string. */
  _TIFFmemset(&sp->dec_codetab[CODE_CLEAR], 0, 2 * sizeof(code_t));
  return 1;
}

static int LZWPreDecode(TIFF* tif, uint16 s) {
  static const char module[] = "LZWPreDecode";
  (void)s;
  LZWCodecState* sp = LZWState(tif);
  assert(sp != nullptr);
  if (sp->dec_codetab == nullptr) {
    tif->tif_setupdecode(tif);
    if (sp->dec_codetab == nullptr) return 0;
  }
  /* An old-style stream starts with a Clear code written LSB first: the
   * byte 0 and then a byte with its low bit set.  A standard one starts
   * with 0x80. */
  if (tif->tif_rawcc >= 2 && tif->tif_rawcp[0] == 0 && (tif->tif_rawcp[1] & 0x1)) {
    if (sp->dec_decode == nullptr) {
      TIFFWarningExt(tif->tif_clientdata, module, "Old-style LZW codes, convert file");
      tif->tif_decoderow = LZWDecodeCompat;
      tif->tif_decodestrip = LZWDecodeCompat;
      tif->tif_decodetile = LZWDecodeCompat;
      /* Let the Predictor wrap the new decode methods. */
      (*tif->tif_setupdecode)(tif);
      sp->dec_decode = LZWDecodeCompat;
    }
    sp->base.maxcode = static_cast<uint16>(MAXCODE(BITS_MIN));
  } else {
    sp->base.maxcode = static_cast<uint16>(MAXCODE(BITS_MIN) - 1);
    sp->dec_decode = LZWDecode;
  }
  sp->base.nbits = BITS_MIN;
  sp->base.nextbits = 0;
  sp->base.nextdata = 0;
  sp->dec_restart = 0;
  sp->dec_nbitsmask = MAXCODE(BITS_MIN);
  sp->dec_bitsleft = 0;
  sp->old_tif_rawcc = 0;
  /* Entries from the free one on count as undefined whatever they hold (the
   * decoder compares codes with the free entry), so they are not cleared. */
  sp->dec_free_entp = sp->dec_codetab + CODE_FIRST;
  sp->dec_oldcodep = nullptr;
  sp->dec_maxcodep = &sp->dec_codetab[sp->dec_nbitsmask - 1];
  sp->dec_outpos = 0;
  sp->dec_oldpos = 0;
  return 1;
}

namespace {

/* Rare paths, kept out of the decoding loop. */
[[gnu::cold, gnu::noinline]] void notTerminated(TIFF* tif, const char* module) {
  TIFFWarningExt(tif->tif_clientdata, module, "LZWDecode: Strip %d not terminated with EOI code",
                 static_cast<int>(tif->tif_curstrip));
}

[[gnu::cold, gnu::noinline]] void codeLoop(TIFF* tif, const char* module) {
  TIFFErrorExt(tif->tif_clientdata, module, "Bogus encoding, loop in the code table; scanline %d",
               static_cast<int>(tif->tif_row));
}

/* No free entry (the table is full), or no previous code (the strip does not start with
 * Clear). */
[[gnu::cold, gnu::noinline]] void corruptTable(TIFF* tif, const char* module) {
  TIFFErrorExt(tif->tif_clientdata, module, "Corrupted LZW table at scanline %d",
               static_cast<int>(tif->tif_row));
}

inline uint64 loadBE64(const uint8* p) {
  uint64 v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline uint64 loadLE64(const uint8* p) {
  uint64 v;
  memcpy(&v, p, 8);
  return v;
}

/*
 * Code reader.  The reference model reads one byte at a time and keeps
 * fewer than 8 bits pending after each code; this reader keeps up to 63 bits
 * in a 64-bit register and refills it with one unaligned 8-byte load while at
 * least 8 raw bytes remain, falling back to byte loads near the end of the
 * strip.  When a call ends, whole unread bytes are given back to the raw
 * cursor so that tif_rawcp and tif_rawcc (and the state kept between calls)
 * are those of the byte-at-a-time model.
 *
 * MSB-first (standard) streams keep the valid bits at the top of the
 * register, LSB-first (old-style) streams at the bottom.  Bits beyond the
 * valid ones are copies of the next raw byte, so OR-ing that byte in again
 * on the next refill is harmless.
 */
template <bool kCompat>
struct BitReader {
  const uint8* bp;
  const uint8* bpend; /* end of the raw data */
  const uint8* bplim; /* an 8-byte load at bp is in bounds while bp < bplim */
  uint64 buf;         /* the low cnt bits are valid */
  unsigned cnt;

  void load(const LZWCodecState* sp, const uint8* p, tmsize_t n) {
    bp = p;
    bpend = p + (n > 0 ? n : 0);
    bplim = n >= 8 ? bpend - 7 : p;
    cnt = static_cast<unsigned>(sp->base.nextbits) & 7u;
    buf = static_cast<uint64>(sp->base.nextdata) & ((uint64(1) << cnt) - 1);
  }

  /* Bits of the strip not yet taken by a code. */
  uint64 bitsLeft() const { return static_cast<uint64>(bpend - bp) * 8 + cnt; }

  /* Returns false when fewer than nbits bits remain; mask is 2^nbits - 1. */
  inline bool get(unsigned nbits, uint64 mask, unsigned& code) {
    /* A refill leaves at least 56 bits, enough for four codes. */
    if (cnt < nbits) {
      if (__builtin_expect(bp < bplim, 1)) {
        const unsigned nb = 7u - (cnt >> 3); /* whole bytes that fit */
        if (kCompat) {
          buf |= loadLE64(bp) << cnt;
        } else {
          /* cnt < 12 here, so both shifts are below 64. */
          buf = (buf << (8 * nb)) | (loadBE64(bp) >> (64 - 8 * nb));
        }
        bp += nb;
        cnt += 8 * nb;
      } else {
        if (bitsLeft() < nbits) return false;
        while (cnt < nbits) {
          if (kCompat)
            buf |= static_cast<uint64>(*bp) << cnt;
          else
            buf = (buf << 8) | *bp;
          bp++;
          cnt += 8;
        }
      }
    }
    cnt -= nbits;
    if (kCompat) {
      code = static_cast<unsigned>(buf & mask);
      buf >>= nbits;
    } else {
      code = static_cast<unsigned>((buf >> cnt) & mask);
    }
    return true;
  }

  /* Give whole unread bytes back and store the pending bits. */
  void store(TIFF* tif, LZWCodecState* sp) {
    /* The bytes given back are the last loaded: the high end of the valid
     * bits for LSB-first streams, the low end for MSB-first ones. */
    bp -= cnt >> 3;
    if (!kCompat) buf >>= 8 * (cnt >> 3);
    cnt &= 7u;
    sp->base.nextdata = static_cast<unsigned long>(buf & ((uint64(1) << cnt) - 1));
    sp->base.nextbits = static_cast<long>(cnt);
    tif->tif_rawcc -= bp - tif->tif_rawcp;
    tif->tif_rawcp = const_cast<uint8*>(bp);
    sp->dec_bitsleft = bitsLeft();
    sp->old_tif_rawcc = tif->tif_rawcc;
  }
};

/*
 * Write the first n bytes of a chain (the last n bytes of its string) into
 * op[n-1] down to op[0].  Returns the entry after them: null when the chain
 * ended, which is the case for a consistent table when n is the string's
 * remaining length.
 */
inline code_t* writeChain(uint8* op, code_t* codep, tmsize_t n) {
  uint8* tp = op + n;
  do {
    *--tp = codep->value;
    codep = codep->next;
  } while (codep != nullptr && tp > op);
  return codep;
}

/*
 * The eight bytes after `next` (length, value, firstchar, pos) read as one word by the
 * decoder's main loop: on a little-endian host length is in its low 16 bits and pos in
 * its upper half.
 */
constexpr bool kEntryWords = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
static_assert(offsetof(code_t, value) == offsetof(code_t, length) + 2 &&
                  offsetof(code_t, firstchar) == offsetof(code_t, length) + 3 &&
                  offsetof(code_t, pos) == offsetof(code_t, length) + 4,
              "the entry words are contiguous");

inline uint64 entryWord64(const code_t* e) {
  uint64 w;
  memcpy(&w, reinterpret_cast<const unsigned char*>(e) + offsetof(code_t, length), 8);
  return w;
}

inline void copy16(uint8* dst, const uint8* src) {
  uint64 a, b;
  memcpy(&a, src, 8);
  memcpy(&b, src + 8, 8);
  memcpy(dst, &a, 8);
  memcpy(dst + 8, &b, 8);
}

/* What follows a Clear code: reads codes until one is not Clear. Returns that code when it is
 * a byte value, else CODE_EOI to stop decoding, with *result set to 0 when the code was
 * reported as corrupt. The caller has reset the table to 9-bit codes. */
template <bool kCompat>
[[gnu::cold, gnu::noinline]] unsigned readAfterClear(TIFF* tif, const char* module,
                                                     BitReader<kCompat>* br, int* result) {
  unsigned code;
  do {
    if (!br->get(BITS_MIN, static_cast<uint64>(MAXCODE(BITS_MIN)), code)) {
      notTerminated(tif, module);
      return CODE_EOI;
    }
  } while (code == CODE_CLEAR);
  if (code > CODE_CLEAR && code != CODE_EOI) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "LZWDecode: Corrupted LZW table at scanline %d", static_cast<int>(tif->tif_row));
    *result = 0;
    return CODE_EOI;
  }
  return code;
}

/*
 * The string of codep is longer than the occ bytes left in the request: deliver its first
 * occ bytes at op and record the entry, so that the next call delivers the rest. Returns
 * the end of what was written (op + occ, or less when the chain ends early).
 */
[[gnu::cold, gnu::noinline]] uint8* deliverHead(TIFF* tif, LZWCodecState* sp, const char* module,
                                                code_t* codep, uint8* op, tmsize_t occ) {
  sp->dec_codep = codep;
  int guard = CSIZE;
  do {
    codep = codep->next;
  } while (codep && codep->length > occ && --guard > 0);
  if (!codep || codep->length > occ) return op;
  sp->dec_restart = static_cast<long>(occ);
  uint8* tp = op + occ;
  do {
    *--tp = codep->value;
    codep = codep->next;
  } while (tp > op && codep);
  const tmsize_t left = tp - op; /* 0 unless the chain ended early */
  if (left == 0 && codep) codeLoop(tif, module);
  return op + occ - left;
}

/*
 * Deliver the rest of the string that the previous call cut short, at most occ bytes.
 * Returns the number of bytes written; when the rest is longer than occ, the string stays
 * pending and *done is false.
 */
[[gnu::cold, gnu::noinline]] tmsize_t deliverRest(LZWCodecState* sp, uint8* op, tmsize_t occ,
                                                  bool* done) {
  code_t* codep = sp->dec_codep;
  tmsize_t residue = codep->length - sp->dec_restart;
  if (residue > occ) {
    /* Still more than asked for: skip the bytes that come after the requested ones, then
     * write the requested ones. */
    sp->dec_restart += static_cast<long>(occ);
    do {
      codep = codep->next;
    } while (--residue > occ && codep);
    /* writeChain writes at least one byte: nothing when none is asked for. */
    if (codep && occ > 0) writeChain(op, codep, occ);
    *done = false;
    return occ;
  }
  if (residue > 0) writeChain(op, codep, residue);
  sp->dec_restart = 0;
  *done = true;
  return residue > 0 ? residue : 0;
}

/*
 * The decoder's main loop. It keeps no table entries: the n-th code since the last Clear
 * (n from 0) defines entry 258 + n - 1 as its own string joined to the first byte of the
 * next code's string, and both strings lie back to back in the output of the current
 * call. So recording where each code's string starts and the code itself (seq[n], the
 * code for the entry's prefix) defines an entry with two stores: its string starts at
 * seq[k].pos and is seq[k + 1].pos - seq[k].pos + 1 bytes long (k = entry - 258).
 * Entries are turned into table entries (materialize()) when the loop hands over to the
 * general step of LZWDecodeImpl, which walks the table; so once or twice per call.
 *
 * Codes it does not take, left unread for the general step: Clear (the table restarts,
 * no entries need to be made), EOI, codes not yet defined, strings of earlier calls,
 * a definition when the table is full, a string that would come within 16 bytes of the
 * end of the request (so that no string is checked against the end itself), and codes
 * in the last bytes of the raw data (8-byte loads only). The loop runs at one code width
 * and returns when a definition widens the code.
 */
struct MainLoopState {
  uint64 buf; /* the code reader's register, count and cursor (BitReader) */
  unsigned cnt;
  const uint8* bp;
  const uint8* bplim;
  code_t* tab;
  uintptr_t origin; /* the output byte at position p is at origin + p */
  LZWSeqEntry* seq;
  uint32 n;      /* entries defined since Clear: the next free one is 258 + n */
  uint32 mat;    /* entries from 258 + mat on exist only in seq */
  uint64 pos;    /* of the next output byte */
  uint64 posend; /* last position + 1 for a byte; strings end 16 bytes before the request */
  uint32 occ32;  /* strings of earlier calls lie more than occ32 + length back */
  unsigned nbits;
};

enum MainLoopResult { kLoopDone, kLoopClear, kLoopWiden };

/* The free entry may be defined while it lies below the table's end (12-bit codes). */
constexpr uint32 kLastIndex = CSIZE - CODE_FIRST;

template <bool kCompat, unsigned nbits>
__attribute__((always_inline)) inline MainLoopResult mainLoopBody(MainLoopState& st) {
  uint64 buf = st.buf;
  unsigned cnt = st.cnt;
  const uint8* bp = st.bp;
  const uint8* const bplim = st.bplim;
  code_t* const tab = st.tab;
  uint8* const origin = reinterpret_cast<uint8*>(st.origin);
  LZWSeqEntry* const seq = st.seq;
  /* The record of the next code: seq + n + 1. */
  LZWSeqEntry* next = seq + st.n + 1;
  const uint32 mat = st.mat;
  uint64 pos = st.pos;
  const uint64 posend = st.posend;
  const uint32 occ32 = st.occ32;
  /* A definition that makes n exceed kWiden widens the code (LZWDecodeImpl's define());
   * at 12 bits none is made once n reaches kLastIndex. */
  constexpr uint32 kWiden =
      static_cast<uint32>(MAXCODE(static_cast<int>(nbits))) - (kCompat ? 0 : 1) - CODE_FIRST;
  LZWSeqEntry* const widen = seq + kWiden + 1;
  LZWSeqEntry* const full = seq + kLastIndex + 1;
  MainLoopResult result = kLoopDone;
  unsigned code;

  /* Read codes as BitReader::get() does, but only with 8-byte loads of which six bytes
   * are taken (fewer than 12 bits are pending, so 48 more fit). The register is topped
   * up after each code, so that a code is there at the top of the loop. */
  auto refill = [&]() {
    if (kCompat)
      buf |= (loadLE64(bp) & ((uint64(1) << 48) - 1)) << cnt;
    else
      buf = (buf << 48) | (loadBE64(bp) >> 16);
    bp += 6;
    cnt += 48;
  };
  if (cnt < nbits) {
    if (bp >= bplim) goto done;
    refill();
  }
  for (;;) {
    /* A code is taken at once and given back when it is left to the general step. */
    cnt -= nbits;
    if (kCompat)
      code = static_cast<unsigned>(buf & ((uint64(1) << nbits) - 1));
    else
      code = static_cast<unsigned>((buf >> cnt) & ((uint64(1) << nbits) - 1));
    if (nbits == BITS_MAX && __builtin_expect(next >= full, 0)) goto unread;
    /* Recorded at once; it counts when `next` advances. */
    next->pos = static_cast<uint32>(pos);
    next->code = static_cast<uint16>(code);
    if (code < 256) {
      if (kCompat) buf >>= nbits;
      origin[pos] = static_cast<uint8>(code);
      pos++;
    } else {
      const uint32 k = code - CODE_FIRST; /* wraps for Clear and EOI */
      uint32 from, len;
      if (__builtin_expect(k < mat, 0)) {
        /* A table entry: copied from its place when that is in this call's buffer, else
         * written from its chain (as the general step does, which also reports a chain
         * longer than the string). */
        code_t* const codep = tab + code;
        const uint64 cw = entryWord64(codep);
        len = static_cast<uint32>(cw) & 0xFFFFu;
        from = static_cast<uint32>(cw >> 32);
        if (__builtin_expect((static_cast<uint32>(pos) - from) - len > occ32, 0)) {
          if (pos + len > posend || len == 0) goto unread;
          if (writeChain(origin + pos, codep, len) != nullptr) goto unread;
          if (kCompat) buf >>= nbits;
          pos += len;
          goto defined;
        }
      } else if (__builtin_expect(seq + k + 1 < next, 1)) {
        from = seq[k].pos;
        len = seq[k + 1].pos - from + 1;
      } else {
        if (seq + k + 1 != next) goto unread; /* not defined yet */
        /* The entry being defined: the previous string and its own first byte, copied
         * forwards from the previous string, whose end it overlaps unless it is 16 bytes
         * or longer. */
        from = seq[k].pos;
        len = static_cast<uint32>(pos) - from + 1;
        if (__builtin_expect(pos + len > posend, 0)) goto unread;
        if (kCompat) buf >>= nbits;
        uint8* const dst = origin + pos;
        const uint8* const src = origin + from;
        if (len > 16) {
          for (uint32 i = 0; i < len; i += 16) copy16(dst + i, src + i);
        } else {
          for (uint32 i = 0; i < len; i++) dst[i] = src[i];
        }
        pos += len;
        goto defined;
      }
      if (__builtin_expect(pos + len > posend, 0)) goto unread;
      if (kCompat) buf >>= nbits;
      {
        uint8* const dst = origin + pos;
        const uint8* const src = origin + from;
        copy16(dst, src);
        if (__builtin_expect(len > 16, 0)) {
          for (uint32 i = 16; i < len; i += 16) copy16(dst + i, src + i);
        }
      }
      pos += len;
    }
  defined:
    next++;
    if (nbits < BITS_MAX && __builtin_expect(next > widen, 0)) {
      result = kLoopWiden;
      goto done;
    }
    if (__builtin_expect(pos >= posend, 0)) goto done;
    if (cnt < nbits) {
      if (__builtin_expect(bp >= bplim, 0)) goto done;
      refill();
    }
  }
unread:
  cnt += nbits;
  if (code == CODE_CLEAR) result = kLoopClear;
done:
  st.buf = buf;
  st.cnt = cnt;
  st.bp = bp;
  st.n = static_cast<uint32>(next - seq) - 1;
  st.pos = pos;
  return result;
}

/* One function per bit order and code width (a constant for the compiler). */
template <bool kCompat, unsigned nbits>
__attribute__((noinline)) MainLoopResult mainLoopGeneric(MainLoopState& st) {
  return mainLoopBody<kCompat, nbits>(st);
}

#if defined(__x86_64__) && defined(__GNUC__)
/* Built for processors with BMI2 (see LZWDecodeBMI2). */
template <bool kCompat, unsigned nbits>
__attribute__((noinline, target("bmi2"))) MainLoopResult mainLoopBMI2(MainLoopState& st) {
  return mainLoopBody<kCompat, nbits>(st);
}

bool haveBMI2() {
  static const bool yes = __builtin_cpu_supports("bmi2");
  return yes;
}
#endif

template <bool kCompat, unsigned nbits>
inline MainLoopResult mainLoopAny(MainLoopState& st) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (haveBMI2()) return mainLoopBMI2<kCompat, nbits>(st);
#endif
  return mainLoopGeneric<kCompat, nbits>(st);
}

template <bool kCompat>
inline MainLoopResult mainLoop(MainLoopState& st) {
  switch (st.nbits) {
    case 9:
      return mainLoopAny<kCompat, 9>(st);
    case 10:
      return mainLoopAny<kCompat, 10>(st);
    case 11:
      return mainLoopAny<kCompat, 11>(st);
    default:
      return mainLoopAny<kCompat, 12>(st);
  }
}

/* Makes table entries of the entries that the main loop defined (see above). */
void materialize(MainLoopState& st) {
  const uint8* const origin = reinterpret_cast<const uint8*>(st.origin);
  code_t* const tab = st.tab;
  for (uint32 k = st.mat; k < st.n; k++) {
    const uint32 p0 = st.seq[k].pos, p1 = st.seq[k + 1].pos;
    code_t* const e = tab + CODE_FIRST + k;
    e->next = tab + st.seq[k].code;
    e->length = static_cast<uint16>(p1 - p0 + 1);
    e->value = origin[p1];
    e->firstchar = origin[p0];
    e->pos = p0;
  }
  st.mat = st.n;
}

/*
 * The decoder proper, for both bit orders.
 *
 * Besides the table chain, every entry records where its string was last
 * written (`pos`, counted in bytes delivered since the strip start): an entry
 * defined on reading a code is the previous code's string followed by one
 * more byte, and those bytes lie together in the output, starting where the
 * previous string was written.  While that place is inside the caller's
 * current buffer, a string is copied from there 16 bytes at a time instead of
 * being walked byte by byte through the chain; the chain remains the
 * reference and serves every other case (strings from an earlier call, a code
 * equal to the entry it defines, the last bytes of the buffer).
 *
 * Measured with callgrind on the LZW strips of kodim02_rgb8_lzw_pred2.tif and
 * kodim13_rgb8_lzw_pred2.tif (bench/, --decode-once --lzw-only): 34.6 and
 * 42 instructions per output byte with the chain walk and a table cleared at
 * every Clear; 23.3 and 28.7 with the copies, the codes checked against the
 * free entry instead of a cleared table, and a refill of the bit register
 * only when it runs short.
 *
 * Most codes are taken by mainLoopBody, which records codes instead of
 * defining entries; this function's own loop (the general step) takes the
 * codes that it leaves. Callgrind, whole strips with the Predictor of the
 * file (--decode-once), instructions per output byte before and after the
 * main loop: kodim02 rgb8 24.1 / 18.1, kodim07 21.4 / 16.1, kodim13 29.6 /
 * 21.2, kodim23 22.5 / 17.1; grey16 (kodim02, kodim13) 30.2 / 21.2 and
 * 35.0 / 23.1; float32 with Predictor 3, 29.5 / 18.8 and 31.7 / 19.7.
 */
template <bool kCompat>
__attribute__((always_inline)) inline int LZWDecodeImpl(TIFF* tif, uint8* const op0,
                                                        const tmsize_t occ0) {
  static const char* const module = kCompat ? "LZWDecodeCompat" : "LZWDecode";
  LZWCodecState* sp = LZWState(tif);
  assert(sp != nullptr);
  assert(sp->dec_codetab != nullptr);
  uint8* op = op0;
  tmsize_t occ = occ0 > 0 ? occ0 : 0;
  /* Positions of this call start far enough beyond those of earlier calls
   * that a string written by an earlier call is always more than
   * occ0 + CSIZE bytes back (see the copy test below). */
  const uint64 base =
      sp->dec_outpos == 0 ? 0 : sp->dec_outpos + static_cast<uint64>(occ0 > 0 ? occ0 : 0) + CSIZE;

  /* Finish a string cut short by the previous call. */
  if (sp->dec_restart) {
    bool done;
    const tmsize_t n = deliverRest(sp, op, occ, &done);
    if (!done) {
      sp->dec_outpos = base + static_cast<uint64>(occ) + 1;
      return 1;
    }
    op += n;
    occ -= n;
  }

  code_t* const tab = sp->dec_codetab;
  code_t* const tabend = tab + CSIZE;
  BitReader<kCompat> br;
  br.load(sp, tif->tif_rawcp, tif->tif_rawcc);
  unsigned nbits = sp->base.nbits;
  long nbitsmask = sp->dec_nbitsmask;
  code_t* oldcodep = sp->dec_oldcodep;
  code_t* free_entp = sp->dec_free_entp;
  code_t* maxcodep = sp->dec_maxcodep;
  /* Entries are defined below this limit; with no previous code (a strip
   * that does not start with Clear) nothing can be defined. */
  code_t* deflimit = oldcodep ? tabend : tab;
  uint32 oldpos = sp->dec_oldpos;
  uint8* const end = op + (occ > 0 ? occ : 0);
  /* Positions are 32-bit: past 4 GiB in one strip only the chain is used. */
  const bool copyok =
      occ0 > 0 && base + 2 * static_cast<uint64>(occ0) + 2 * CSIZE < (uint64(1) << 32);
  const uint32 occ32 = static_cast<uint32>(copyok ? occ0 : 0);
  /* op + len may not pass this for the 16-byte copies; 0 turns them off. */
  const uintptr_t climit = copyok && occ0 >= 15 ? reinterpret_cast<uintptr_t>(end) - 15 : 0;
  const uint32 base32 = static_cast<uint32>(base);
  /* The position of op is (low 32 bits of its address) + bias: one register operand. */
  const uint32 bias = base32 - static_cast<uint32>(reinterpret_cast<uintptr_t>(op0));
  auto posOf = [bias](const uint8* p) {
    return static_cast<uint32>(reinterpret_cast<uintptr_t>(p)) + bias;
  };
  int result = 1;
  unsigned code;

  /* Define the next entry: the previous string plus the first byte of this
   * one (of the previous one when this code is the entry itself). */
  auto define = [&](code_t* codep) {
    free_entp->next = oldcodep;
    free_entp->firstchar = oldcodep->firstchar;
    free_entp->length = static_cast<uint16>(oldcodep->length + 1);
    free_entp->value = (codep < free_entp) ? codep->firstchar : oldcodep->firstchar;
    free_entp->pos = oldpos;
    if (++free_entp > maxcodep) {
      if (++nbits > BITS_MAX) nbits = BITS_MAX;
      nbitsmask = MAXCODE(static_cast<int>(nbits));
      maxcodep = tab + nbitsmask - (kCompat ? 0 : 1);
    }
    oldcodep = codep;
    oldpos = posOf(op);
  };

  /* The main loop (mainLoopBody) keeps its strings 16 bytes before the end of the request,
   * for their 16-byte copies. */
  constexpr tmsize_t kRoom = 16;
  uint8* const fastend = kEntryWords && copyok && end - op > kRoom ? end - kRoom : op;

  while (op < end) {
    /*
     * Main loop (mainLoopBody), while the previous code's string lies in this call's
     * buffer. The codes it leaves go to the general step after it, which handles exactly
     * one code and comes back here.
     */
    if (op < fastend && oldcodep != nullptr && oldpos >= base32) {
      MainLoopState ml;
      ml.buf = br.buf;
      ml.cnt = br.cnt;
      ml.bp = br.bp;
      ml.bplim = br.bplim;
      ml.tab = tab;
      ml.origin = reinterpret_cast<uintptr_t>(op0) - base32;
      ml.seq = sp->dec_seq;
      ml.n = static_cast<uint32>(free_entp - tab) - CODE_FIRST;
      ml.mat = ml.n;
      ml.seq[ml.n].pos = oldpos;
      ml.seq[ml.n].code = static_cast<uint16>(oldcodep - tab);
      ml.pos = posOf(op);
      ml.posend = posOf(fastend);
      ml.occ32 = occ32;
      ml.nbits = nbits;
      MainLoopResult r;
      while ((r = mainLoop<kCompat>(ml)) == kLoopWiden) {
        nbits = ++ml.nbits;
        nbitsmask = MAXCODE(static_cast<int>(nbits));
        maxcodep = tab + nbitsmask - (kCompat ? 0 : 1);
      }
      /* After a Clear the entries are not needed any more. */
      if (r != kLoopClear) materialize(ml);
      br.buf = ml.buf;
      br.cnt = ml.cnt;
      br.bp = ml.bp;
      free_entp = tab + CODE_FIRST + ml.n;
      oldcodep = tab + ml.seq[ml.n].code;
      oldpos = ml.seq[ml.n].pos;
      op = op0 + (static_cast<uint32>(ml.pos) - base32);
    }

    /* General step: one code of any kind. */
    if (__builtin_expect(!br.get(nbits, static_cast<uint64>(nbitsmask), code), 0)) {
      notTerminated(tif, module);
      break;
    }
    code_t* codep = tab + code;
    if (code < 256) {
      if (__builtin_expect(free_entp >= deflimit, 0)) {
        corruptTable(tif, module);
        result = 0;
        break;
      }
      define(codep);
      *op++ = static_cast<uint8>(code);
      continue;
    }
    if (__builtin_expect(code < CODE_FIRST, 0)) {
      if (code == CODE_EOI) break;
      /* Clear: the table restarts with 9-bit codes, and the next code is a byte. */
      free_entp = tab + CODE_FIRST;
      nbits = BITS_MIN;
      nbitsmask = MAXCODE(BITS_MIN);
      maxcodep = tab + nbitsmask - (kCompat ? 0 : 1);
      /* The helper works on a copy of the reader, which lets the loop keep its own in
       * registers (callgrind: fewer instructions than passing the reader itself). */
      BitReader<kCompat> cbr = br;
      code = readAfterClear(tif, module, &cbr, &result);
      br = cbr;
      if (code == CODE_EOI) break;
      oldpos = posOf(op);
      *op++ = static_cast<uint8>(code);
      oldcodep = tab + code;
      deflimit = tabend;
      continue;
    }
    if (__builtin_expect(free_entp >= deflimit, 0)) {
      corruptTable(tif, module);
      result = 0;
      break;
    }
    define(codep);

    /* Entries from the free one on are not defined (yet). */
    if (__builtin_expect(codep >= free_entp, 0)) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Wrong length of decoded string: data probably corrupted at scanline %d",
                   static_cast<int>(tif->tif_row));
      result = 0;
      break;
    }
    const tmsize_t len = codep->length;
    /* Copy from where the string was written when that lies complete in
     * this call's buffer: `back` bytes behind op, at least len (a code equal
     * to the entry it has just defined fails this: its last byte is the one
     * to be written now) and at most occ0 + len (strings of earlier calls
     * are further back, by the spacing of the call bases); and when the
     * copy rounded up to 16 bytes fits in the request. */
    const uint32 back = oldpos - codep->pos;
    if (__builtin_expect(
            back - static_cast<uint32>(len) <= occ32 &&
                reinterpret_cast<uintptr_t>(op) + static_cast<uintptr_t>(len) <= climit,
            1)) {
      const uint8* src = op - back;
      copy16(op, src);
      if (__builtin_expect(len > 16, 0)) {
        for (tmsize_t i = 16; i < len; i += 16) copy16(op + i, src + i);
      }
      op += len;
      continue;
    }
    if (__builtin_expect(len > end - op, 0)) {
      /* Deliver the first bytes; the next call delivers the rest. */
      op = deliverHead(tif, sp, module, codep, op, end - op);
      break;
    }
    if (__builtin_expect(writeChain(op, codep, len) != nullptr, 0)) {
      codeLoop(tif, module);
      break;
    }
    op += len;
  }
  occ = end - op;

  br.store(tif, sp);
  sp->base.nbits = static_cast<uint16>(nbits);
  sp->dec_nbitsmask = nbitsmask;
  sp->dec_oldcodep = oldcodep;
  sp->dec_free_entp = free_entp;
  sp->dec_maxcodep = maxcodep;
  sp->dec_oldpos = oldpos;
  sp->dec_outpos = base + static_cast<uint64>(occ0 > 0 ? occ0 : 0) + 1;

  if (result && occ > 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Not enough data at scanline %d (short %llu bytes)",
                 static_cast<int>(tif->tif_row), static_cast<unsigned long long>(occ));
    return 0;
  }
  return result;
}

template <bool kCompat>
int LZWDecodeGeneric(TIFF* tif, uint8* op0, tmsize_t occ0) {
  return LZWDecodeImpl<kCompat>(tif, op0, occ0);
}

#if defined(__x86_64__) && defined(__GNUC__)
/* The same code built for processors with BMI2, whose shifts by a register
 * amount (shlx, shrx) need no fixed count register; the bit reader shifts by
 * variable amounts for every code (callgrind, kodim02_rgb8_lzw.tif: about 5%
 * fewer instructions). */
template <bool kCompat>
__attribute__((target("bmi2"))) int LZWDecodeBMI2(TIFF* tif, uint8* op0, tmsize_t occ0) {
  return LZWDecodeImpl<kCompat>(tif, op0, occ0);
}

#endif

template <bool kCompat>
int LZWDecodeAny(TIFF* tif, uint8* op0, tmsize_t occ0) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (haveBMI2()) return LZWDecodeBMI2<kCompat>(tif, op0, occ0);
#endif
  return LZWDecodeGeneric<kCompat>(tif, op0, occ0);
}

}  // namespace

static int LZWDecode(TIFF* tif, uint8* op0, tmsize_t occ0, uint16 s) {
  (void)s;
  return LZWDecodeAny<false>(tif, op0, occ0);
}

static int LZWDecodeCompat(TIFF* tif, uint8* op0, tmsize_t occ0, uint16 s) {
  (void)s;
  return LZWDecodeAny<true>(tif, op0, occ0);
}

/* ------------------------------------------------------------------------ */
/* Encoder                                                                  */
/* ------------------------------------------------------------------------ */

/*
 * Strings are looked up in an open-addressing hash table with linear
 * probing, keyed by (next byte << 12) + code of the current string.  The
 * table is reset when all codes up to 4093 are assigned, or when the
 * compression ratio measured every 10000 input bytes stops improving.
 */

constexpr int KEYBITS = 20;              /* a key is (byte << 12) + code */
constexpr uint32 GENERATIONS = 1u << 11; /* generation << KEYBITS stays a positive int32 */

/* Sets every slot to -1. Stored 32 bytes at a time by the loop itself, not by memset, whose
 * string store takes a step per byte under callgrind. */
static void clearHashTable(hash_t* tab) {
  typedef long long block_t __attribute__((vector_size(32), aligned(8), may_alias));
  static_assert(HSIZE * sizeof(hash_t) % sizeof(block_t) == 0, "whole blocks");
  block_t* bp = reinterpret_cast<block_t*>(tab);
  const block_t ones = {-1, -1, -1, -1};
  for (size_t i = 0; i < HSIZE * sizeof(hash_t) / sizeof(block_t); i++) {
    bp[i] = ones;
    __asm__ volatile("" ::: "memory"); /* keeps the compiler from calling memset instead */
  }
}

/* Empties the table: a slot holds a string only when it carries the current generation, so
 * moving to the next generation empties all of them at once. The slots are really cleared
 * once in 2047 resets, when the generations run out (callgrind, kodim13: the resets of
 * clearing every slot cost 4.4 instructions per input byte). */
static void cl_hash(LZWCodecState* sp) {
  if (++sp->enc_generation < GENERATIONS) return;
  clearHashTable(sp->enc_hashtab);
  sp->enc_generation = 1;
}

static int LZWSetupEncode(TIFF* tif) {
  static const char module[] = "LZWSetupEncode";
  LZWCodecState* sp = LZWState(tif);
  assert(sp != nullptr);
  if (sp->enc_hashtab != nullptr) return 1;
  sp->enc_hashtab = static_cast<hash_t*>(_TIFFmalloc(HSIZE * sizeof(hash_t)));
  if (sp->enc_hashtab == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for LZW hash table");
    return 0;
  }
  clearHashTable(sp->enc_hashtab);
  sp->enc_generation = 0;
  return 1;
}

static int LZWPreEncode(TIFF* tif, uint16 s) {
  (void)s;
  LZWCodecState* sp = LZWState(tif);
  assert(sp != nullptr);
  if (sp->enc_hashtab == nullptr) {
    tif->tif_setupencode(tif);
    if (sp->enc_hashtab == nullptr) return 0;
  }
  sp->base.nbits = BITS_MIN;
  sp->base.maxcode = static_cast<uint16>(MAXCODE(BITS_MIN));
  sp->base.free_ent = CODE_FIRST;
  sp->base.nextbits = 0;
  sp->base.nextdata = 0;
  sp->enc_checkpoint = CHECK_GAP;
  sp->enc_ratio = 0;
  sp->enc_incount = 0;
  sp->enc_outcount = 0;
  /* Room for the largest group of codes written between two tests. */
  sp->enc_rawlimit = tif->tif_rawdata + tif->tif_rawdatasize - 1 - 4;
  cl_hash(sp);
  sp->enc_oldcode = static_cast<hcode_t>(-1);
  return 1;
}

namespace {

struct CodeWriter {
  uint8* op;
  unsigned long nextdata;
  long nextbits;
  long outcount;
  unsigned nbits;

  inline void put(unsigned c) {
    nextdata = (nextdata << nbits) | c;
    nextbits += nbits;
    *op++ = static_cast<uint8>(nextdata >> (nextbits - 8));
    nextbits -= 8;
    if (nextbits >= 8) {
      *op++ = static_cast<uint8>(nextdata >> (nextbits - 8));
      nextbits -= 8;
    }
    outcount += nbits;
  }
};

/* The first free code at which the width grows or, at 12 bits, the table is full. */
inline unsigned nextEvent(unsigned maxcode) {
  return maxcode + 1 < CODE_MAX - 1 ? maxcode + 1 : CODE_MAX - 1;
}

/* Writes one code of nbits bits into the encoder loop's bit buffer. Codes gather in the low
 * bits of nextdata and leave it 32 bits at a time, most significant first, with one 4-byte
 * store: fewer than 32 bits stay pending (callgrind, kodim13 16-bit grey with the Predictor:
 * 15 instructions per code written a byte at a time, 11 this way). */
__attribute__((always_inline)) inline void putCode(uint8*& op, uint64& nextdata, long& nextbits,
                                                   unsigned nbits, unsigned c) {
  nextdata = (nextdata << nbits) | c;
  nextbits += nbits;
  if (nextbits >= 32) {
    nextbits -= 32;
    const uint32 word = __builtin_bswap32(static_cast<uint32>(nextdata >> nextbits));
    memcpy(op, &word, 4);
    op += 4;
  }
}

/* Writes the whole bytes of the pending bits, leaving fewer than 8. */
inline void drainBytes(uint8*& op, uint64 nextdata, long& nextbits) {
  while (nextbits >= 8) {
    nextbits -= 8;
    *op++ = static_cast<uint8>(nextdata >> nextbits);
  }
}

}  // namespace

/*
 * The loop keeps its state in plain locals that never have their address taken, so that the
 * byte stores of the code output cannot force them into memory. Two counts are not kept per
 * step but derived when needed: the input count is the count at `inbase` plus the bytes
 * consumed since, and the output count the count at (`outop`, `outbits`) plus the bits
 * written since. The three rare events after a new code (table full, wider codes, the ratio
 * checkpoint) share one test. The current string's code, the next free code and the event
 * code are carried with the generation tag (`tent`, `tfree`, `tevent`), so a key takes one
 * addition and a new entry none.
 *
 * Measured with callgrind (bench/write_bench --encode-once, LZW + Predictor 2 of the 8-bit RGB
 * images kodim02, 07, 13, 23): this function took 46.8, 43.3, 53.3 and 44.5 instructions per
 * input byte with per-step counters, the double-hashed table of 9001 16-byte slots and a
 * clear of every slot at each reset; 30.4, 28.8, 35.4 and 29.2 with the present table. The
 * code streams are the same: what the table holds decides them, not how it is searched.
 */
namespace {

__attribute__((always_inline)) inline int LZWEncodeImpl(TIFF* tif, uint8* bp, tmsize_t cc) {
  LZWCodecState* sp = LZWState(tif);
  assert(sp->enc_hashtab != nullptr);
  hash_t* const hashtab = sp->enc_hashtab;
  uint32 genbase = sp->enc_generation << KEYBITS;

  const uint8* p = bp;
  const uint8* const end = bp + (cc > 0 ? cc : 0);
  long incount_base = sp->enc_incount; /* input count at inbase */
  const uint8* inbase = p;
  long checkpoint = sp->enc_checkpoint;
  unsigned free_ent = sp->base.free_ent;
  unsigned maxcode = sp->base.maxcode;
  unsigned nbits = sp->base.nbits;
  unsigned event = nextEvent(maxcode);
  uint8* op = tif->tif_rawcp;
  uint64 nextdata = sp->base.nextdata;
  long nextbits = sp->base.nextbits;
  long outcount_base = sp->enc_outcount; /* output count at (outop, outbits) */
  const uint8* outop = op;
  long outbits = nextbits;
  uint8* const limit = sp->enc_rawlimit;
  uint32 ent = static_cast<hcode_t>(sp->enc_oldcode);
  /* The checkpoint as an address: reached when p gets there. */
  uintptr_t ckaddr = reinterpret_cast<uintptr_t>(inbase) + (checkpoint - incount_base);

  if (ent == static_cast<hcode_t>(-1) && p < end) {
    /* The first code of a strip is Clear. */
    putCode(op, nextdata, nextbits, nbits, CODE_CLEAR);
    ent = *p++;
  }
  /* The current string's code plus the generation tag: a key is formed with one addition. */
  uint32 tent = ent + genbase;
  /* The next free code and the event code, tagged like the stored codes. */
  uint32 tfree = free_ent + genbase, tevent = event + genbase;
  while (p < end) {
    const uint32 fcode = (static_cast<uint32>(*p++) << BITS_MAX) + tent;
    uint32 h = (fcode * 0x9E3779B1u) >> (32 - HBITS);
    hash_t* hp = &hashtab[h];
    if (hp->hash == static_cast<int32>(fcode)) {
      tent = hp->code;
      continue;
    }
    while (static_cast<uint32>(hp->hash) - genbase < (1u << KEYBITS)) {
      /* Occupied by another string of this generation: the next slot. */
      h = (h + 1) & (HSIZE - 1);
      hp = &hashtab[h];
      if (hp->hash == static_cast<int32>(fcode)) goto found;
    }
    /* New string: emit the code of the current one. */
    if (__builtin_expect(op > limit, 0)) {
      tif->tif_rawcc = op - tif->tif_rawdata;
      if (!TIFFFlushData1(tif)) return 0;
      outcount_base += (op - outop) * 8;
      op = tif->tif_rawdata;
      outop = op;
    }
    putCode(op, nextdata, nextbits, nbits, tent - genbase);
    tent = p[-1] + genbase;
    hp->code = tfree++;
    hp->hash = static_cast<int32>(fcode);
    if (__builtin_expect(tfree >= tevent || reinterpret_cast<uintptr_t>(p) >= ckaddr, 0)) {
      free_ent = tfree - genbase;
      bool reset = false;
      if (free_ent == CODE_MAX - 1) {
        reset = true; /* table full */
      } else if (free_ent > maxcode) {
        nbits++;
        assert(nbits <= BITS_MAX);
        maxcode = static_cast<unsigned>(MAXCODE(static_cast<int>(nbits)));
        event = nextEvent(maxcode);
      } else {
        /* Reset when the compression ratio stops improving. */
        const long incount = incount_base + (p - inbase);
        const long outcount = outcount_base + (op - outop) * 8 + (nextbits - outbits);
        checkpoint = incount + CHECK_GAP;
        ckaddr = reinterpret_cast<uintptr_t>(inbase) + (checkpoint - incount_base);
        long rat;
        if (incount > 0x007fffff) {
          rat = outcount >> 8;
          rat = (rat == 0 ? 0x7fffffff : incount / rat);
        } else {
          rat = (incount << 8) / outcount;
        }
        if (rat <= sp->enc_ratio)
          reset = true;
        else
          sp->enc_ratio = rat;
      }
      if (reset) {
        /* Empty the table; Clear at the current width, then 9 bits. */
        cl_hash(sp);
        tent -= genbase;
        genbase = sp->enc_generation << KEYBITS;
        tent += genbase;
        sp->enc_ratio = 0;
        incount_base = 0;
        inbase = p;
        ckaddr = reinterpret_cast<uintptr_t>(inbase) + checkpoint;
        outcount_base = 0;
        outop = op;
        outbits = nextbits;
        free_ent = CODE_FIRST;
        putCode(op, nextdata, nextbits, nbits, CODE_CLEAR);
        nbits = BITS_MIN;
        maxcode = static_cast<unsigned>(MAXCODE(BITS_MIN));
        event = nextEvent(maxcode);
      }
      tfree = free_ent + genbase;
      tevent = event + genbase;
    }
    continue;
  found:
    tent = hp->code;
  }
  ent = tent - genbase;
  free_ent = tfree - genbase;
  /* Between calls fewer than 8 bits stay pending, as LZWPostEncode expects; the up to 3
   * bytes need the room that the flush test keeps. */
  if (op > limit) {
    tif->tif_rawcc = op - tif->tif_rawdata;
    if (!TIFFFlushData1(tif)) return 0;
    outcount_base += (op - outop) * 8;
    op = tif->tif_rawdata;
    outop = op;
  }
  drainBytes(op, nextdata, nextbits);

  sp->enc_incount = incount_base + (p - inbase);
  sp->enc_outcount = outcount_base + (op - outop) * 8 + (nextbits - outbits);
  sp->enc_checkpoint = checkpoint;
  sp->enc_oldcode = static_cast<int>(ent);
  sp->base.nextdata = static_cast<unsigned long>(nextdata);
  sp->base.nextbits = nextbits;
  sp->base.free_ent = static_cast<uint16>(free_ent);
  sp->base.maxcode = static_cast<uint16>(maxcode);
  sp->base.nbits = static_cast<uint16>(nbits);
  tif->tif_rawcp = op;
  return 1;
}

int LZWEncodeGeneric(TIFF* tif, uint8* bp, tmsize_t cc) { return LZWEncodeImpl(tif, bp, cc); }

#if defined(__x86_64__) && defined(__GNUC__)
/* The same loop for processors with BMI2: the code output shifts by the code width and by
 * the pending bit count, which without shlx and shrx must pass through the count register
 * (callgrind, bench/write_bench --encode-once, whole strips with the Predictor: kodim02 8-bit
 * RGB 31.8 instructions per input byte generic, 31.2 with BMI2, 30.7 with the tagged free code
 * as well; kodim13 16-bit grey 43.7, 42.6 and 41.8; with codes leaving the bit buffer 32 bits
 * at a time and the Predictor's copy done with its differencing, 27.9 and 37.5). */
__attribute__((target("bmi2"))) int LZWEncodeBMI2(TIFF* tif, uint8* bp, tmsize_t cc) {
  return LZWEncodeImpl(tif, bp, cc);
}
#endif

}  // namespace

static int LZWEncode(TIFF* tif, uint8* bp, tmsize_t cc, uint16 s) {
  (void)s;
  if (LZWState(tif) == nullptr) return 0;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool bmi2 = __builtin_cpu_supports("bmi2");
  if (bmi2) return LZWEncodeBMI2(tif, bp, cc);
#endif
  return LZWEncodeGeneric(tif, bp, cc);
}

/* Finish the strip: the pending string, EOI and the last partial byte. */
static int LZWPostEncode(TIFF* tif) {
  LZWCodecState* sp = LZWState(tif);
  assert(sp != nullptr);
  CodeWriter w{tif->tif_rawcp, sp->base.nextdata, sp->base.nextbits, sp->enc_outcount,
               sp->base.nbits};
  if (w.op > sp->enc_rawlimit) {
    tif->tif_rawcc = w.op - tif->tif_rawdata;
    if (!TIFFFlushData1(tif)) return 0;
    w.op = tif->tif_rawdata;
  }
  if (sp->enc_oldcode != static_cast<hcode_t>(-1)) {
    unsigned free_ent = sp->base.free_ent;
    w.put(static_cast<unsigned>(sp->enc_oldcode));
    sp->enc_oldcode = static_cast<hcode_t>(-1);
    free_ent++;
    if (free_ent == CODE_MAX - 1) {
      /* The decoder's table is full now. */
      w.put(CODE_CLEAR);
      w.nbits = BITS_MIN;
    } else if (free_ent > sp->base.maxcode) {
      w.nbits++;
      assert(w.nbits <= BITS_MAX);
    }
  }
  w.put(CODE_EOI);
  if (w.nextbits > 0) *w.op++ = static_cast<uint8>((w.nextdata << (8 - w.nextbits)) & 0xff);
  sp->base.nextdata = w.nextdata;
  sp->base.nextbits = 0;
  sp->base.nbits = static_cast<uint16>(w.nbits);
  sp->enc_outcount = w.outcount;
  tif->tif_rawcp = w.op;
  tif->tif_rawcc = w.op - tif->tif_rawdata;
  return 1;
}

/* ------------------------------------------------------------------------ */
/* Installation and clean-up                                                */
/* ------------------------------------------------------------------------ */

static void LZWCleanup(TIFF* tif) {
  (void)TIFFPredictorCleanup(tif);
  LZWCodecState* sp = LZWState(tif);
  assert(sp != nullptr);
  if (sp->dec_codetab) _TIFFfree(sp->dec_codetab);
  if (sp->enc_hashtab) _TIFFfree(sp->enc_hashtab);
  _TIFFfree(tif->tif_data);
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

int TIFFInitLZW(TIFF* tif, int scheme) {
  static const char module[] = "TIFFInitLZW";
  (void)scheme;
  assert(scheme == COMPRESSION_LZW);
  /* Zeroed, so that every pointer of the state starts null. */
  tif->tif_data = static_cast<uint8*>(_TIFFcalloc(1, sizeof(LZWCodecState)));
  if (tif->tif_data == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for LZW state block");
    return 0;
  }
  LZWCodecState* sp = LZWState(tif);
  sp->dec_codetab = nullptr;
  sp->dec_decode = nullptr;
  sp->enc_hashtab = nullptr;
  sp->base.rw_mode = tif->tif_mode;

  tif->tif_fixuptags = LZWFixupTags;
  tif->tif_setupdecode = LZWSetupDecode;
  tif->tif_predecode = LZWPreDecode;
  tif->tif_decoderow = LZWDecode;
  tif->tif_decodestrip = LZWDecode;
  tif->tif_decodetile = LZWDecode;
  tif->tif_setupencode = LZWSetupEncode;
  tif->tif_preencode = LZWPreEncode;
  tif->tif_postencode = LZWPostEncode;
  tif->tif_encoderow = LZWEncode;
  tif->tif_encodestrip = LZWEncode;
  tif->tif_encodetile = LZWEncode;
  tif->tif_cleanup = LZWCleanup;

  /* Stack the Predictor on top; it wraps the set-up and tag methods. */
  (void)TIFFPredictorInit(tif);
  return 1;
}
