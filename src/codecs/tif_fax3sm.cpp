/*
 * The exported CCITT code state tables for table-driven decoding of Group 3 and Group 4
 * facsimile bit streams (ITU-T T.4 and T.6).
 *
 * The tables are built at compile time from the code lists below. An index of N bits stands for
 * the next N bits of the stream, the first bit to arrive in bit 0. Each entry describes the code
 * that those bits begin with: its kind (State), its length (Width) and its run length or vertical
 * offset (Param). Bits that begin with no code but with the zeros of an end-of-line prefix (7 in
 * the mode table, 11 in the run tables) are an end of line; anything else is invalid (Width 0).
 * The builder checks that each list is prefix-free, so at most one code matches an index.
 */
#include <stddef.h>

#include "tif_fax3.h"

namespace {

// One code word: its bits in transmission order, its kind and its parameter.
struct Code {
  const char* bits;
  unsigned char state;
  uint32_t param;
};

// clang-format off
// Two-dimensional mode codes, ITU-T T.6 table 1.
constexpr Code kModeCodes[] = {
    {"0001", S_Pass, 0}, {"001", S_Horiz, 0},  {"1", S_V0, 0},
    {"011", S_VR, 1},    {"000011", S_VR, 2},  {"0000011", S_VR, 3},
    {"010", S_VL, 1},    {"000010", S_VL, 2},  {"0000010", S_VL, 3},
    {"0000001", S_Ext, 0},
};

// White terminating codes (runs 0 to 63) and make-up codes (64 to 1728), ITU-T T.4 tables 2 and 3.
constexpr Code kWhiteCodes[] = {
    {"00110101", S_TermW, 0},  {"000111", S_TermW, 1},    {"0111", S_TermW, 2},
    {"1000", S_TermW, 3},      {"1011", S_TermW, 4},      {"1100", S_TermW, 5},
    {"1110", S_TermW, 6},      {"1111", S_TermW, 7},      {"10011", S_TermW, 8},
    {"10100", S_TermW, 9},     {"00111", S_TermW, 10},    {"01000", S_TermW, 11},
    {"001000", S_TermW, 12},   {"000011", S_TermW, 13},   {"110100", S_TermW, 14},
    {"110101", S_TermW, 15},   {"101010", S_TermW, 16},   {"101011", S_TermW, 17},
    {"0100111", S_TermW, 18},  {"0001100", S_TermW, 19},  {"0001000", S_TermW, 20},
    {"0010111", S_TermW, 21},  {"0000011", S_TermW, 22},  {"0000100", S_TermW, 23},
    {"0101000", S_TermW, 24},  {"0101011", S_TermW, 25},  {"0010011", S_TermW, 26},
    {"0100100", S_TermW, 27},  {"0011000", S_TermW, 28},  {"00000010", S_TermW, 29},
    {"00000011", S_TermW, 30}, {"00011010", S_TermW, 31}, {"00011011", S_TermW, 32},
    {"00010010", S_TermW, 33}, {"00010011", S_TermW, 34}, {"00010100", S_TermW, 35},
    {"00010101", S_TermW, 36}, {"00010110", S_TermW, 37}, {"00010111", S_TermW, 38},
    {"00101000", S_TermW, 39}, {"00101001", S_TermW, 40}, {"00101010", S_TermW, 41},
    {"00101011", S_TermW, 42}, {"00101100", S_TermW, 43}, {"00101101", S_TermW, 44},
    {"00000100", S_TermW, 45}, {"00000101", S_TermW, 46}, {"00001010", S_TermW, 47},
    {"00001011", S_TermW, 48}, {"01010010", S_TermW, 49}, {"01010011", S_TermW, 50},
    {"01010100", S_TermW, 51}, {"01010101", S_TermW, 52}, {"00100100", S_TermW, 53},
    {"00100101", S_TermW, 54}, {"01011000", S_TermW, 55}, {"01011001", S_TermW, 56},
    {"01011010", S_TermW, 57}, {"01011011", S_TermW, 58}, {"01001010", S_TermW, 59},
    {"01001011", S_TermW, 60}, {"00110010", S_TermW, 61}, {"00110011", S_TermW, 62},
    {"00110100", S_TermW, 63},
    {"11011", S_MakeUpW, 64},       {"10010", S_MakeUpW, 128},      {"010111", S_MakeUpW, 192},
    {"0110111", S_MakeUpW, 256},    {"00110110", S_MakeUpW, 320},   {"00110111", S_MakeUpW, 384},
    {"01100100", S_MakeUpW, 448},   {"01100101", S_MakeUpW, 512},   {"01101000", S_MakeUpW, 576},
    {"01100111", S_MakeUpW, 640},   {"011001100", S_MakeUpW, 704},  {"011001101", S_MakeUpW, 768},
    {"011010010", S_MakeUpW, 832},  {"011010011", S_MakeUpW, 896},  {"011010100", S_MakeUpW, 960},
    {"011010101", S_MakeUpW, 1024}, {"011010110", S_MakeUpW, 1088}, {"011010111", S_MakeUpW, 1152},
    {"011011000", S_MakeUpW, 1216}, {"011011001", S_MakeUpW, 1280}, {"011011010", S_MakeUpW, 1344},
    {"011011011", S_MakeUpW, 1408}, {"010011000", S_MakeUpW, 1472}, {"010011001", S_MakeUpW, 1536},
    {"010011010", S_MakeUpW, 1600}, {"011000", S_MakeUpW, 1664},    {"010011011", S_MakeUpW, 1728},
};

// Black terminating codes (runs 0 to 63) and make-up codes (64 to 1728), ITU-T T.4 tables 2 and 3.
constexpr Code kBlackCodes[] = {
    {"0000110111", S_TermB, 0},    {"010", S_TermB, 1},           {"11", S_TermB, 2},
    {"10", S_TermB, 3},            {"011", S_TermB, 4},           {"0011", S_TermB, 5},
    {"0010", S_TermB, 6},          {"00011", S_TermB, 7},         {"000101", S_TermB, 8},
    {"000100", S_TermB, 9},        {"0000100", S_TermB, 10},      {"0000101", S_TermB, 11},
    {"0000111", S_TermB, 12},      {"00000100", S_TermB, 13},     {"00000111", S_TermB, 14},
    {"000011000", S_TermB, 15},    {"0000010111", S_TermB, 16},   {"0000011000", S_TermB, 17},
    {"0000001000", S_TermB, 18},   {"00001100111", S_TermB, 19},  {"00001101000", S_TermB, 20},
    {"00001101100", S_TermB, 21},  {"00000110111", S_TermB, 22},  {"00000101000", S_TermB, 23},
    {"00000010111", S_TermB, 24},  {"00000011000", S_TermB, 25},  {"000011001010", S_TermB, 26},
    {"000011001011", S_TermB, 27}, {"000011001100", S_TermB, 28}, {"000011001101", S_TermB, 29},
    {"000001101000", S_TermB, 30}, {"000001101001", S_TermB, 31}, {"000001101010", S_TermB, 32},
    {"000001101011", S_TermB, 33}, {"000011010010", S_TermB, 34}, {"000011010011", S_TermB, 35},
    {"000011010100", S_TermB, 36}, {"000011010101", S_TermB, 37}, {"000011010110", S_TermB, 38},
    {"000011010111", S_TermB, 39}, {"000001101100", S_TermB, 40}, {"000001101101", S_TermB, 41},
    {"000011011010", S_TermB, 42}, {"000011011011", S_TermB, 43}, {"000001010100", S_TermB, 44},
    {"000001010101", S_TermB, 45}, {"000001010110", S_TermB, 46}, {"000001010111", S_TermB, 47},
    {"000001100100", S_TermB, 48}, {"000001100101", S_TermB, 49}, {"000001010010", S_TermB, 50},
    {"000001010011", S_TermB, 51}, {"000000100100", S_TermB, 52}, {"000000110111", S_TermB, 53},
    {"000000111000", S_TermB, 54}, {"000000100111", S_TermB, 55}, {"000000101000", S_TermB, 56},
    {"000001011000", S_TermB, 57}, {"000001011001", S_TermB, 58}, {"000000101011", S_TermB, 59},
    {"000000101100", S_TermB, 60}, {"000001011010", S_TermB, 61}, {"000001100110", S_TermB, 62},
    {"000001100111", S_TermB, 63},
    {"0000001111", S_MakeUpB, 64},      {"000011001000", S_MakeUpB, 128},
    {"000011001001", S_MakeUpB, 192},   {"000001011011", S_MakeUpB, 256},
    {"000000110011", S_MakeUpB, 320},   {"000000110100", S_MakeUpB, 384},
    {"000000110101", S_MakeUpB, 448},   {"0000001101100", S_MakeUpB, 512},
    {"0000001101101", S_MakeUpB, 576},  {"0000001001010", S_MakeUpB, 640},
    {"0000001001011", S_MakeUpB, 704},  {"0000001001100", S_MakeUpB, 768},
    {"0000001001101", S_MakeUpB, 832},  {"0000001110010", S_MakeUpB, 896},
    {"0000001110011", S_MakeUpB, 960},  {"0000001110100", S_MakeUpB, 1024},
    {"0000001110101", S_MakeUpB, 1088}, {"0000001110110", S_MakeUpB, 1152},
    {"0000001110111", S_MakeUpB, 1216}, {"0000001010010", S_MakeUpB, 1280},
    {"0000001010011", S_MakeUpB, 1344}, {"0000001010100", S_MakeUpB, 1408},
    {"0000001010101", S_MakeUpB, 1472}, {"0000001011010", S_MakeUpB, 1536},
    {"0000001011011", S_MakeUpB, 1600}, {"0000001100100", S_MakeUpB, 1664},
    {"0000001100101", S_MakeUpB, 1728},
};

// Extended make-up codes (runs 1792 to 2560), shared by both colours, ITU-T T.4 table 3.
constexpr Code kExtMakeUpCodes[] = {
    {"00000001000", S_MakeUp, 1792},  {"00000001100", S_MakeUp, 1856},
    {"00000001101", S_MakeUp, 1920},  {"000000010010", S_MakeUp, 1984},
    {"000000010011", S_MakeUp, 2048}, {"000000010100", S_MakeUp, 2112},
    {"000000010101", S_MakeUp, 2176}, {"000000010110", S_MakeUp, 2240},
    {"000000010111", S_MakeUp, 2304}, {"000000011100", S_MakeUp, 2368},
    {"000000011101", S_MakeUp, 2432}, {"000000011110", S_MakeUp, 2496},
    {"000000011111", S_MakeUp, 2560},
};

// clang-format on

template <size_t N>
struct Table {
  TIFFFaxTabEnt e[N];
  bool faulty;  // a code is too long, malformed, or overlaps another code
};

template <size_t N>
constexpr void addCodes(Table<N>& t, unsigned indexBits, const Code* codes, size_t count) {
  for (size_t c = 0; c < count; c++) {
    // The first bit to arrive is the least significant bit of the index.
    unsigned width = 0;
    uint32_t value = 0;
    for (const char* p = codes[c].bits; *p; p++, width++) {
      if (*p == '1')
        value |= uint32_t{1} << width;
      else if (*p != '0')
        t.faulty = true;
    }
    if (width == 0 || width > indexBits) {
      t.faulty = true;
      continue;
    }
    // Every index whose low `width` bits are the code begins with it, whatever follows.
    for (uint32_t rest = 0; rest < (uint32_t{1} << (indexBits - width)); rest++) {
      TIFFFaxTabEnt& ent = t.e[value | (rest << width)];
      if (ent.Width != 0) t.faulty = true;
      ent.State = codes[c].state;
      ent.Width = static_cast<unsigned char>(width);
      ent.Param = codes[c].param;
    }
  }
}

template <size_t N>
constexpr Table<N> makeTable(unsigned indexBits, unsigned eolZeros, const Code* a, size_t na,
                             const Code* b, size_t nb) {
  Table<N> t{};
  if ((size_t{1} << indexBits) != N) t.faulty = true;
  addCodes(t, indexBits, a, na);
  addCodes(t, indexBits, b, nb);
  // Bits that match no code but start with the zeros that begin an EOL.
  const uint32_t zerosMask = (uint32_t{1} << eolZeros) - 1;
  for (uint32_t i = 0; i < N; i++) {
    if (t.e[i].Width == 0 && (i & zerosMask) == 0) {
      t.e[i].State = S_EOL;
      t.e[i].Width = static_cast<unsigned char>(eolZeros);
      t.e[i].Param = 0;
    }
  }
  return t;
}

template <class T, size_t N>
constexpr size_t countOf(const T (&)[N]) {
  return N;
}

constexpr Table<128> kMain = makeTable<128>(7, 7, kModeCodes, countOf(kModeCodes), nullptr, 0);
constexpr Table<4096> kWhite = makeTable<4096>(12, 11, kWhiteCodes, countOf(kWhiteCodes),
                                               kExtMakeUpCodes, countOf(kExtMakeUpCodes));
constexpr Table<8192> kBlack = makeTable<8192>(13, 11, kBlackCodes, countOf(kBlackCodes),
                                               kExtMakeUpCodes, countOf(kExtMakeUpCodes));
static_assert(!kMain.faulty && !kWhite.faulty && !kBlack.faulty,
              "CCITT code lists must be well-formed and prefix-free");

}  // namespace

/* The exported tables are plain C arrays, which cannot be initialised from another array: the
 * macros below list the elements of a built table one by one, as constant expressions. */
#define FAX_E1(t, i) t.e[i]
#define FAX_E2(t, i) FAX_E1(t, i), FAX_E1(t, (i) + 1)
#define FAX_E4(t, i) FAX_E2(t, i), FAX_E2(t, (i) + 2)
#define FAX_E8(t, i) FAX_E4(t, i), FAX_E4(t, (i) + 4)
#define FAX_E16(t, i) FAX_E8(t, i), FAX_E8(t, (i) + 8)
#define FAX_E32(t, i) FAX_E16(t, i), FAX_E16(t, (i) + 16)
#define FAX_E64(t, i) FAX_E32(t, i), FAX_E32(t, (i) + 32)
#define FAX_E128(t, i) FAX_E64(t, i), FAX_E64(t, (i) + 64)
#define FAX_E256(t, i) FAX_E128(t, i), FAX_E128(t, (i) + 128)
#define FAX_E512(t, i) FAX_E256(t, i), FAX_E256(t, (i) + 256)
#define FAX_E1024(t, i) FAX_E512(t, i), FAX_E512(t, (i) + 512)
#define FAX_E2048(t, i) FAX_E1024(t, i), FAX_E1024(t, (i) + 1024)
#define FAX_E4096(t, i) FAX_E2048(t, i), FAX_E2048(t, (i) + 2048)
#define FAX_E8192(t, i) FAX_E4096(t, i), FAX_E4096(t, (i) + 4096)

const TIFFFaxTabEnt TIFFFaxMainTable[128] = {FAX_E128(kMain, 0)};
const TIFFFaxTabEnt TIFFFaxWhiteTable[4096] = {FAX_E4096(kWhite, 0)};
const TIFFFaxTabEnt TIFFFaxBlackTable[8192] = {FAX_E8192(kBlack, 0)};
