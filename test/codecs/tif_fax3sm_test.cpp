// The exported CCITT code state tables: sizes, the counts of each kind of entry, known
// entries, and codes of ITU-T T.4 / T.6 looked up by their bits.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tif_fax3.h"

namespace {

// The table index of a bit string given in transmission order: the first bit lands in bit 0,
// the bits after the string are 0.
uint32 IndexOf(const std::string& bits) {
  // Each '1' at position i sets bit i, so "0001" gives 8 and "011" gives 6. The shift needs i to
  // stay below 32; the longest strings here have 13 characters.
  uint32 index = 0;
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i] == '1') index |= 1u << i;
  return index;
}

// Tallies a table's entries by State. The result has 13 slots, so the state constants used as
// indexes must stay below 13.
template <size_t N>
std::array<int, 13> CountStates(const TIFFFaxTabEnt (&table)[N]) {
  std::array<int, 13> counts{};
  for (const TIFFFaxTabEnt& e : table) {
    // A failed expectation doesn't stop the loop, so the test on the next line is what keeps an
    // unexpected State from indexing past the array.
    EXPECT_LE(e.State, S_EOL);
    if (e.State <= S_EOL) counts[e.State]++;
  }
  return counts;
}

// Every index that begins with an entry's code (same low Width bits) holds the same entry, and
// only invalid entries have Width 0: a decoder can consume Width bits and trust Param.
template <size_t N>
void ExpectConsistent(const TIFFFaxTabEnt (&table)[N]) {
  for (size_t i = 0; i < N; i++) {
    const TIFFFaxTabEnt& e = table[i];
    // Checks both directions at once: an invalid entry must have Width 0, and a valid one must
    // consume at least one bit.
    EXPECT_EQ(e.Width == 0, e.State == S_Null) << "index " << i;
    if (e.Width == 0) continue;
    // Keeps the code's own bits and clears those after it. In the main table, index 5 holds a code
    // of Width 1, so low is 5 & 1 = 1 and entry 5 must equal entry 1.
    const size_t low = i & ((size_t{1} << e.Width) - 1);
    const TIFFFaxTabEnt& first = table[low];
    EXPECT_TRUE(first.State == e.State && first.Width == e.Width && first.Param == e.Param)
        << "index " << i << " disagrees with index " << low;
  }
}

// The expected values of one table entry; the braced lists below rely on the order state, width,
// param.
struct Entry {
  unsigned state, width;
  uint32 param;
};

void ExpectEntry(const TIFFFaxTabEnt& e, Entry want, const std::string& what) {
  EXPECT_EQ(e.State, want.state) << what;
  EXPECT_EQ(e.Width, want.width) << what;
  EXPECT_EQ(e.Param, want.param) << what;
}

// The sizes are 2^7, 2^12 and 2^13, one index for each value of the 7, 12 or 13 bits looked up at
// once.
TEST(FaxTables, SizesMatchTheirIndexWidths) {
  EXPECT_EQ(sizeof(TIFFFaxMainTable) / sizeof(TIFFFaxMainTable[0]), 128u);
  EXPECT_EQ(sizeof(TIFFFaxWhiteTable) / sizeof(TIFFFaxWhiteTable[0]), 4096u);
  EXPECT_EQ(sizeof(TIFFFaxBlackTable) / sizeof(TIFFFaxBlackTable[0]), 8192u);
}

// A code of Width n fills 2^(7-n) of the 128 entries: V0 with 1 bit has 64, Horiz with 3 bits 16,
// Pass with 4 bits 8. VR has codes of 3, 6 and 7 bits, hence 16 + 2 + 1 = 19, and VL likewise.
TEST(FaxTables, MainTableCounts) {
  const std::array<int, 13> c = CountStates(TIFFFaxMainTable);
  EXPECT_EQ(c[S_Null], 0);
  EXPECT_EQ(c[S_Pass], 8);
  EXPECT_EQ(c[S_Horiz], 16);
  EXPECT_EQ(c[S_V0], 64);
  EXPECT_EQ(c[S_VR], 19);
  EXPECT_EQ(c[S_VL], 19);
  EXPECT_EQ(c[S_Ext], 1);
  EXPECT_EQ(c[S_EOL], 1);
  ExpectConsistent(TIFFFaxMainTable);
}

TEST(FaxTables, RunTableCounts) {
  const std::array<int, 13> w = CountStates(TIFFFaxWhiteTable);
  EXPECT_EQ(w[S_Null], 14);
  // The 11-bit EOL entry leaves one of the 12 index bits free, hence 2 entries; the 13-bit black
  // table leaves two free, hence 4.
  EXPECT_EQ(w[S_EOL], 2);
  EXPECT_EQ(w[S_TermB] + w[S_MakeUpB], 0);
  // The sum must reach the table size, which rules out entries of the two-dimensional states such
  // as S_Pass in a run table.
  EXPECT_EQ(w[S_Null] + w[S_EOL] + w[S_TermW] + w[S_MakeUpW] + w[S_MakeUp], 4096);
  ExpectConsistent(TIFFFaxWhiteTable);

  const std::array<int, 13> b = CountStates(TIFFFaxBlackTable);
  EXPECT_EQ(b[S_Null], 28);
  EXPECT_EQ(b[S_EOL], 4);
  EXPECT_EQ(b[S_TermW] + b[S_MakeUpW], 0);
  EXPECT_EQ(b[S_Null] + b[S_EOL] + b[S_TermB] + b[S_MakeUpB] + b[S_MakeUp], 8192);
  ExpectConsistent(TIFFFaxBlackTable);
}

TEST(FaxTables, KnownEntries) {
  ExpectEntry(TIFFFaxMainTable[0], {S_EOL, 7, 0}, "main 0");
  ExpectEntry(TIFFFaxMainTable[1], {S_V0, 1, 0}, "main 1");
  ExpectEntry(TIFFFaxMainTable[4], {S_Horiz, 3, 0}, "main 4");
  ExpectEntry(TIFFFaxMainTable[8], {S_Pass, 4, 0}, "main 8");
  ExpectEntry(TIFFFaxWhiteTable[0], {S_EOL, 11, 0}, "white 0");
  // Index 1 reads as the bits 1000, and index 6 below as 011000, because the lowest bit comes
  // first.
  ExpectEntry(TIFFFaxWhiteTable[1], {S_TermW, 4, 3}, "white 1");
  ExpectEntry(TIFFFaxWhiteTable[6], {S_MakeUpW, 6, 1664}, "white 6");
  ExpectEntry(TIFFFaxBlackTable[0], {S_EOL, 11, 0}, "black 0");
  ExpectEntry(TIFFFaxBlackTable[1], {S_TermB, 2, 3}, "black 1");
  ExpectEntry(TIFFFaxBlackTable[2], {S_TermB, 3, 1}, "black 2");
}

// Codes from the T.4 and T.6 tables, spread over every kind and length.
TEST(FaxTables, CodesDecodeToTheirRuns) {
  struct Code {
    // A bare pointer loses the table's length, so bits must not be longer than that table's index
    // width.
    const TIFFFaxTabEnt* table;
    const char* bits;
    Entry want;
  };
  // The white EOL string has 12 bits but Width 11: its final 1 lands in bit 11, giving index 2048,
  // and the entry consumes just the eleven zeros before it.
  const Code codes[] = {
      {TIFFFaxMainTable, "0001", {S_Pass, 4, 0}},
      {TIFFFaxMainTable, "011", {S_VR, 3, 1}},
      {TIFFFaxMainTable, "000011", {S_VR, 6, 2}},
      {TIFFFaxMainTable, "0000011", {S_VR, 7, 3}},
      {TIFFFaxMainTable, "010", {S_VL, 3, 1}},
      {TIFFFaxMainTable, "000010", {S_VL, 6, 2}},
      {TIFFFaxMainTable, "0000010", {S_VL, 7, 3}},
      {TIFFFaxMainTable, "0000001", {S_Ext, 7, 0}},
      {TIFFFaxWhiteTable, "00110101", {S_TermW, 8, 0}},
      {TIFFFaxWhiteTable, "0111", {S_TermW, 4, 2}},
      {TIFFFaxWhiteTable, "00110100", {S_TermW, 8, 63}},
      {TIFFFaxWhiteTable, "11011", {S_MakeUpW, 5, 64}},
      {TIFFFaxWhiteTable, "011001100", {S_MakeUpW, 9, 704}},
      {TIFFFaxWhiteTable, "010011011", {S_MakeUpW, 9, 1728}},
      {TIFFFaxWhiteTable, "00000001000", {S_MakeUp, 11, 1792}},
      {TIFFFaxWhiteTable, "000000011111", {S_MakeUp, 12, 2560}},
      {TIFFFaxWhiteTable, "000000000001", {S_EOL, 11, 0}},
      {TIFFFaxBlackTable, "0000110111", {S_TermB, 10, 0}},
      {TIFFFaxBlackTable, "11", {S_TermB, 2, 2}},
      {TIFFFaxBlackTable, "000001100111", {S_TermB, 12, 63}},
      {TIFFFaxBlackTable, "0000001111", {S_MakeUpB, 10, 64}},
      {TIFFFaxBlackTable, "0000001101100", {S_MakeUpB, 13, 512}},
      {TIFFFaxBlackTable, "0000001100101", {S_MakeUpB, 13, 1728}},
      {TIFFFaxBlackTable, "00000001101", {S_MakeUp, 11, 1920}},
      {TIFFFaxBlackTable, "000000011100", {S_MakeUp, 12, 2368}},
  };
  // Looks up each code with zeros after it; the other possible trailing bits are covered by
  // ExpectConsistent in the count tests.
  for (const Code& c : codes) ExpectEntry(c.table[IndexOf(c.bits)], c.want, c.bits);
}

}  // namespace
