// Changing directories that are already in the file: TIFFRewriteDirectory, the in-place
// rewrite of one entry (_TIFFRewriteField), deferred strile arrays, files appended to with
// "a" and updated with "r+", the ends of the chain walks, and failing streams.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/flavours.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "support/tiff_parser.h"
#include "tiffiop.h"

namespace {

using varnex_test::Diagnostic;
using varnex_test::DiagnosticsTest;
using varnex_test::Diags;
using varnex_test::MemStream;
using varnex_test::ParsedEntry;
using varnex_test::ParsedIfd;
using varnex_test::TiffBuilder;
using varnex_test::TiffParser;
using varnex_test::TiffPtr;

using U64s = std::vector<uint64_t>;

using varnex_test::Flavour;
using varnex_test::FlavourName;
using varnex_test::kFlavours;

// One w x rows grey image, one row per strip, every pixel of row r = v + r.
void WriteImage(TIFF* tif, uint32 w, uint8 v, uint32 rows = 1) {
  // A failed ASSERT_ returns from this helper alone and the calling test carries on, so one bad
  // field tends to show up as several failures further down.
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), 1);  // as read back
  for (uint32 r = 0; r < rows; r++) {
    // The row value is cut to 8 bits. With v = 8, row 2 holds 10 in every pixel, a number the
    // append test below checks.
    std::vector<uint8_t> row(w, static_cast<uint8>(v + r));
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, r, row.data(), static_cast<tmsize_t>(w)),
              static_cast<tmsize_t>(w));
  }
}

// Widths of the images of the main chain, read with Varnex; -1 marks a failure.
std::vector<int> Widths(const std::vector<uint8_t>& file) {
  MemStream in(file);
  TiffPtr rd(in.Open("r"));
  std::vector<int> out;
  if (!rd) return {-1};
  // Opening for reading already loads the first directory, so its width is taken before the first
  // TIFFReadDirectory. The loop ends when that call returns 0, at the end of the chain or on an
  // error alike.
  do {
    uint32 w = 0;
    out.push_back(TIFFGetField(rd.get(), TIFFTAG_IMAGEWIDTH, &w) ? static_cast<int>(w) : -1);
  } while (TIFFReadDirectory(rd.get()));
  return out;
}

// A file of n images of widths 10, 11, ... written with Varnex.
std::vector<uint8_t> Pages(const char* mode, int n) {
  MemStream out;
  {
    // The inner block closes the handle before the bytes are returned, so whatever the close still
    // writes is part of the result.
    TiffPtr tif(out.Open(mode));
    for (int i = 0; i < n; i++) {
      WriteImage(tif.get(), static_cast<uint32>(10 + i), static_cast<uint8>(i));
      // EXPECT_ rather than ASSERT_, because ASSERT_ does not compile in a function that returns a
      // value.
      EXPECT_EQ(TIFFWriteDirectory(tif.get()), 1);
    }
  }
  return out.bytes();
}

// Runs each TEST_P below once per file flavour. The parameter supplies the open mode and tells
// whether the file is BigTIFF (big) and big-endian (be), on which the expected entry types and
// offsets depend.
class RewriteTest : public DiagnosticsTest, public ::testing::WithParamInterface<Flavour> {};

// ---- TIFFRewriteDirectory ----

TEST_P(RewriteTest, RewrittenDirectoryTakesItsOldPlaceInTheChain) {
  // Each position is tried on a fresh file, because the link that must be redirected differs: for
  // directory 0 it is the offset in the header, for 1 and 2 the next-offset field of the directory
  // before.
  for (uint16 which = 0; which < 3; which++) {
    SCOPED_TRACE(which);
    MemStream s(Pages(GetParam().mode, 3));
    const U64s before = TiffParser(s.bytes()).Chain();
    {
      TiffPtr tif(s.Open("r+"));
      ASSERT_TRUE(tif);
      ASSERT_EQ(TIFFSetDirectory(tif.get(), which), 1);
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ARTIST, "changed"), 1);
      ASSERT_EQ(TIFFRewriteDirectory(tif.get()), 1);
    }
    EXPECT_EQ(errors(), Diags());
    TiffParser p(s.bytes());
    const U64s after = p.Chain();
    ASSERT_EQ(after.size(), 3u);
    for (uint16 i = 0; i < 3; i++) {
      if (i == which)
        EXPECT_GT(after[i], before.back());  // the new copy is at the end of the file
      else
        EXPECT_EQ(after[i], before[i]);
    }
    // The offsets alone show only that something was linked in; the tag shows that it is the
    // changed copy.
    EXPECT_NE(p.Ifd(after[which]).Find(TIFFTAG_ARTIST), nullptr);
    EXPECT_EQ(Widths(s.bytes()), (std::vector<int>{10, 11, 12}));
  }
}

TEST_P(RewriteTest, ChangedDirectoryOpenedForUpdateIsRewrittenOnClose) {
  MemStream s(Pages(GetParam().mode, 2));
  {
    TiffPtr tif(s.Open("r+"));
    ASSERT_TRUE(tif);
    // Nothing is written explicitly after this. The changed field marks the directory as dirty,
    // and closing the handle at the end of the block has to write it.
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, "updated on close"), 1);
  }
  EXPECT_EQ(errors(), Diags());
  MemStream in(s.bytes());
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  char* desc = nullptr;
  ASSERT_EQ(TIFFGetField(rd.get(), TIFFTAG_IMAGEDESCRIPTION, &desc), 1);
  EXPECT_STREQ(desc, "updated on close");
  // Still two directories: the updated one replaced its old copy instead of being appended as a
  // third page.
  EXPECT_EQ(TIFFNumberOfDirectories(rd.get()), 2);
}

TEST_P(RewriteTest, DirectoryReadForUpdateIsWrittenAgainInPlaceOrMovedWhenItGrew) {
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "grown" : "same size");
    MemStream s(Pages(GetParam().mode, 2));
    const U64s before = TiffParser(s.bytes()).Chain();
    {
      TiffPtr tif(s.Open("r+"));
      ASSERT_TRUE(tif);
      if (grow) {
        // The text takes 19 bytes with its terminator, more than the 4 or 8 an entry can hold
        // itself, and the tag is also one more entry. The directory therefore no longer fits in
        // its old place.
        ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, "longer than inline"), 1);
      }
      ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
    }
    EXPECT_EQ(errors(), Diags());
    const U64s after = TiffParser(s.bytes()).Chain();
    ASSERT_EQ(after.size(), 2u);
    // Both sides are bools: the offset has to change when the directory grew and has to stay when
    // it did not.
    EXPECT_EQ(after[0] != before[0], grow);
    EXPECT_EQ(after[1], before[1]);
    // The next page's data and directory are intact.
    MemStream in(s.bytes());
    TiffPtr rd(in.Open("r"));
    ASSERT_TRUE(rd);
    ASSERT_EQ(TIFFSetDirectory(rd.get(), 1), 1);
    uint8 row[11];
    ASSERT_EQ(TIFFReadEncodedStrip(rd.get(), 0, row, 11), 11);
    // Pages() gave image 1 a width of 11 and the value 1, so its last byte is 1 unless writing
    // directory 0 ran over it.
    EXPECT_EQ(row[10], 1);
  }
}

// ---- "a" and "r+": appending pages ----

TEST_P(RewriteTest, PagesAppendedWithAAndWithRPlusJoinTheEndOfTheChain) {
  MemStream s(Pages(GetParam().mode, 2));
  {
    // "b" and "8" describe a new file only: the existing header decides.
    TiffPtr tif(s.Open(GetParam().big ? "a" : "a8"));
    ASSERT_TRUE(tif);
    WriteImage(tif.get(), 20, 7);
    ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  }
  // The first handle left the stream wherever its last call ended, so the position goes back to
  // the start before the file is opened again.
  s.set_position(0);
  {
    TiffPtr tif(s.Open("r+"));
    ASSERT_TRUE(tif);
    // "r+" starts with the first page as the current directory. Without a new one, the fields set
    // next would change page 0 instead of describing a new page. Success is 0 here, unlike the
    // calls around it.
    ASSERT_EQ(TIFFCreateDirectory(tif.get()), 0);
    WriteImage(tif.get(), 21, 8, 3);
    ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  }
  EXPECT_EQ(errors(), Diags());
  TiffParser p(s.bytes());
  EXPECT_EQ(p.big(), GetParam().big);
  EXPECT_EQ(p.big_endian(), GetParam().be);
  EXPECT_EQ(Widths(s.bytes()), (std::vector<int>{10, 11, 20, 21}));
  MemStream in(s.bytes());
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(TIFFSetDirectory(rd.get(), 3));
  uint8 row[21];
  // Strip 2 of the page written with v = 8 holds 8 + 2 = 10 in each pixel.
  ASSERT_EQ(TIFFReadEncodedStrip(rd.get(), 2, row, 21), 21);
  EXPECT_EQ(row[20], 10);
}

TEST_F(DiagnosticsTest, AppendingToAnEmptyStreamWritesAFreshFile) {
  MemStream s;
  {
    TiffPtr tif(s.Open("a"));
    ASSERT_TRUE(tif);
    WriteImage(tif.get(), 5, 1);
    ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  }
  EXPECT_EQ(Widths(s.bytes()), std::vector<int>{5});
}

// ---- _TIFFRewriteField ----

TEST_P(RewriteTest, FieldRewrittenInPlaceOrMovedWhenItsSizeChanges) {
  MemStream s;
  {
    TiffPtr tif(s.Open(GetParam().mode));
    ASSERT_TRUE(tif);
    WriteImage(tif.get(), 4, 1, 10);
    // The checkpoint puts the directory on disk and keeps it current, which _TIFFRewriteField
    // needs: it changes the entry in the file and refuses a directory that was never written.
    ASSERT_EQ(TIFFCheckpointDirectory(tif.get()), 1);
    TiffParser before(s.bytes());
    // The entry is copied out, so it can be compared later whatever becomes of the parsed
    // directory it came from.
    const ParsedEntry old = *before.Ifd(before.first_ifd()).Find(TIFFTAG_STRIPOFFSETS);
    const size_t size_before = s.bytes().size();

    // Same type and count: the values are overwritten where they lie.
    uint64 offs[10];
    // The values 1000, 1002, ... 1018 all fit in 32 bits, so the LONG8 input can be narrowed for
    // the LONG entry of a classic file.
    for (int i = 0; i < 10; i++) offs[i] = 1000 + 2 * i;
    ASSERT_EQ(_TIFFRewriteField(tif.get(), TIFFTAG_STRIPOFFSETS, TIFF_LONG8, 10, offs), 1);
    EXPECT_EQ(s.bytes().size(), size_before);
    TiffParser mid(s.bytes());
    const ParsedEntry now = *mid.Ifd(mid.first_ifd()).Find(TIFFTAG_STRIPOFFSETS);
    // The field holds the offset of the ten values, so an equal field means that the array did not
    // move.
    EXPECT_EQ(now.field, old.field);
    EXPECT_EQ(mid.Values(now), U64s(offs, offs + 10));

    // Another count: appended at the end, the entry rewritten.
    uint64 three[3] = {7, 8, 9};
    // Even a shorter array gets a new place; the old ten values stay behind in the file with
    // nothing pointing to them.
    ASSERT_EQ(_TIFFRewriteField(tif.get(), TIFFTAG_STRIPOFFSETS, TIFF_LONG8, 3, three), 1);
    TiffParser last(s.bytes());
    const ParsedEntry moved = *last.Ifd(last.first_ifd()).Find(TIFFTAG_STRIPOFFSETS);
    EXPECT_EQ(moved.count, 3u);
    EXPECT_EQ(moved.type, GetParam().big ? TIFF_LONG8 : TIFF_LONG);
    if (!GetParam().big) {
      // The first call did not lengthen the file, so size_before is still its end and the place
      // where the new array starts.
      EXPECT_EQ(moved.field, size_before);
    }
    EXPECT_EQ(last.Values(moved), U64s(three, three + 3));

    // One value: inside the entry, in file byte order, keeping the entry's SHORT type.
    uint64 one = 0x0102;
    ASSERT_EQ(_TIFFRewriteField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG8, 1, &one), 1);
    TiffParser fin(s.bytes());
    const ParsedEntry single = *fin.Ifd(fin.first_ifd()).Find(TIFFTAG_STRIPBYTECOUNTS);
    EXPECT_TRUE(single.inline_value);
    EXPECT_EQ(single.type, TIFF_SHORT);
    // The two bytes differ on purpose: with a missing or doubled byte swap the value would read as
    // 0x0201.
    EXPECT_EQ(fin.Values(single), U64s{0x0102});
    EXPECT_EQ(errors(), Diags());
    // A read-only handle writes nothing when it closes, so the close cannot write over the entries
    // changed above. Other tests here use the same switch before they drop a handle.
    tif->tif_mode = O_RDONLY;  // the directory on disk is deliberately inconsistent now
  }
}

// One call that must fail: ten copies of value are passed as LONG8 for the entry of tag, and
// message is the text expected under the module name TIFFResetField.
struct FieldError {
  const char* name;
  uint16 tag;
  uint64 value;
  bool shorts;  // the entry holds SHORT values
  const char* message;
};
// The first value is 2^32, one more than a LONG can hold, and 70000 is above the SHORT limit of
// 65535. The value 1 fits any type, so in the last case only the absent tag can cause the failure.
const FieldError kFieldErrors[] = {
    {"LongRange", TIFFTAG_STRIPOFFSETS, 0x100000000ULL, false,
     "Value exceeds 32bit range of output type."},
    {"ShortRange", TIFFTAG_STRIPBYTECOUNTS, 70000, true,
     "Value exceeds 16bit range of output type."},
    {"MissingTag", TIFFTAG_ARTIST, 1, false, "mem.tif: Could not find tag 315."},
};

class RewriteFieldError : public DiagnosticsTest,
                          public ::testing::WithParamInterface<FieldError> {};

TEST_P(RewriteFieldError, IsReportedAndLeavesTheFile) {
  MemStream s;
  TiffPtr tif(s.Open("w8"));
  ASSERT_TRUE(tif);
  WriteImage(tif.get(), 4, 1, 10);
  ASSERT_EQ(TIFFCheckpointDirectory(tif.get()), 1);
  TiffParser p(s.bytes());
  ParsedIfd d = p.Ifd(p.first_ifd());
  // The cases rest on these two types. Each strip has 4 bytes, so the counts are stored as SHORT,
  // while the offsets of a BigTIFF file start out as LONG8, which would accept 2^32.
  EXPECT_EQ(d.Find(TIFFTAG_STRIPBYTECOUNTS)->type, TIFF_SHORT);
  EXPECT_EQ(d.Find(TIFFTAG_STRIPOFFSETS)->type, TIFF_LONG8);
  // A LONG8 array in a LONG-typed entry: make the offsets entry LONG first.
  uint64 small[10] = {0};
  ASSERT_EQ(_TIFFRewriteField(tif.get(), TIFFTAG_STRIPOFFSETS, TIFF_LONG, 10, small), 1);
  // Taken after the entry was made LONG, so the comparison at the end covers the failing call
  // alone.
  const std::vector<uint8_t> before = s.bytes();
  ClearDiagnostics();
  uint64 values[10];
  for (uint64& v : values) v = GetParam().value;
  EXPECT_EQ(_TIFFRewriteField(tif.get(), GetParam().tag, TIFF_LONG8, 10, values), 0);
  EXPECT_EQ(errors(), Diags({{"TIFFResetField", GetParam().message}}));
  // The range check and the tag lookup have to come before any write, or part of the array would
  // already be changed when the call fails.
  EXPECT_EQ(s.bytes(), before);
  tif->tif_mode = O_RDONLY;
}

INSTANTIATE_TEST_SUITE_P(Cases, RewriteFieldError, ::testing::ValuesIn(kFieldErrors),
                         [](const ::testing::TestParamInfo<FieldError>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(DiagnosticsTest, FieldOfADirectoryNotOnDiskCannotBeRewritten) {
  MemStream s;
  TiffPtr tif(s.Open("w"));
  const uint64 v = 1;
  // No directory was written or checkpointed on this handle, so there is no entry on disk that
  // could be changed.
  EXPECT_EQ(
      _TIFFRewriteField(tif.get(), TIFFTAG_STRIPOFFSETS, TIFF_LONG8, 1, const_cast<uint64*>(&v)),
      0);
  EXPECT_EQ(
      errors(),
      Diags({{"TIFFResetField", "Attempt to reset field on directory not already on disk."}}));
}

// ---- Deferred strile arrays ----

TEST_P(RewriteTest, DeferredStrileArraysAreWrittenAsPlaceholdersAndForcedLater) {
  // Ten rows give arrays that lie outside their entries, one row gives single values that fit
  // inside them. The two are stored by different rules, checked below.
  for (uint32 rows : {10u, 1u}) {
    SCOPED_TRACE(rows);
    MemStream s;
    {
      TiffPtr tif(s.Open(GetParam().mode));
      ASSERT_TRUE(tif);
      // Deferring has to be requested before the directory is written; the same call is refused
      // further down, once the directory is on disk.
      ASSERT_EQ(TIFFDeferStrileArrayWriting(tif.get()), 1);
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 8192u), 1);
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, rows), 1);
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8), 1);
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK), 1);
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 1u), 1);
      ASSERT_EQ(TIFFWriteCheck(tif.get(), 0, "test"), 1);  // sets up the strip arrays
      ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
      // Read back for update: the arrays are still to come.
      ASSERT_EQ(TIFFSetDirectory(tif.get(), 0), 1);
      ClearDiagnostics();
      EXPECT_EQ(TIFFDeferStrileArrayWriting(tif.get()), 0);
      EXPECT_EQ(errors(),
                Diags({{"TIFFDeferStrileArrayWriting", "Directory has already been written"}}));
      ClearDiagnostics();

      TiffParser p(s.bytes());
      ParsedIfd d = p.Ifd(p.first_ifd());
      // The zeroed entries keep a slot for each tag, so the real type, count and value can be
      // filled in later without changing the size of the directory.
      for (uint16 tag : {TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS}) {
        EXPECT_EQ(d.Find(tag)->type, 0u);
        EXPECT_EQ(d.Find(tag)->count, 0u);
        EXPECT_EQ(d.Find(tag)->field, 0u);
      }
      // The file size before any strip data; both the late arrays and the strips must lie at or
      // after it.
      const size_t end = s.bytes().size();
      std::vector<uint8_t> row(8192, 3);
      for (uint32 r = 0; r < rows; r++)
        ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), r, row.data(), 8192), 8192);
      ASSERT_EQ(TIFFForceStrileArrayWriting(tif.get()), 1);
      EXPECT_EQ(errors(), Diags());

      TiffParser q(s.bytes());
      ParsedIfd e = q.Ifd(q.first_ifd());
      ASSERT_EQ(e.offset, d.offset);  // the directory did not move
      const ParsedEntry* so = e.Find(TIFFTAG_STRIPOFFSETS);
      const ParsedEntry* sbc = e.Find(TIFFTAG_STRIPBYTECOUNTS);
      EXPECT_EQ(so->type, GetParam().big ? TIFF_LONG8 : TIFF_LONG);
      EXPECT_EQ(so->count, rows);
      // Ten counts of 8192 fit in 16 bits and are stored as SHORT. A single count takes the wide
      // type of the format, LONG or LONG8, which still fits inside its entry.
      EXPECT_EQ(sbc->type, rows == 1 ? (GetParam().big ? TIFF_LONG8 : TIFF_LONG) : TIFF_SHORT);
      EXPECT_EQ(so->inline_value, rows == 1);
      // The first strip written gave the arrays their place at the end of the file;
      // forcing them later wrote the values over that place.
      if (rows > 1 && !GetParam().big) {
        EXPECT_EQ(so->field, end);
      }
      // The parentheses matter: they build rows copies of 8192, while braces would make a list of
      // two numbers.
      EXPECT_EQ(q.Values(*sbc), U64s(rows, 8192));
      // With one row the strip itself may start exactly at end. With ten, the arrays take up space
      // there too.
      EXPECT_GE(q.Values(*so).front(), end);
    }
    EXPECT_EQ(errors(), Diags());
    MemStream in(s.bytes());
    TiffPtr rd(in.Open("r"));
    ASSERT_TRUE(rd);
    std::vector<uint8_t> row(8192);
    // The last strip is read through a new handle, so its offset and byte count can only come from
    // the arrays in the file.
    ASSERT_EQ(TIFFReadEncodedStrip(rd.get(), rows - 1, row.data(), 8192), 8192);
    EXPECT_EQ(row[8191], 3);
  }
}

TEST_F(DiagnosticsTest, ForcingArraysThatWereNotDeferredIsRefused) {
  MemStream s;
  TiffPtr tif(s.Open("w"));
  WriteImage(tif.get(), 4, 1);
  ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  // Reading the directory back gives entries with real arrays instead of placeholders, so there is
  // nothing left to force.
  ASSERT_EQ(TIFFSetDirectory(tif.get(), 0), 1);
  ClearDiagnostics();
  EXPECT_EQ(TIFFForceStrileArrayWriting(tif.get()), 0);
  EXPECT_EQ(errors(), Diags({{"TIFFForceStrileArrayWriting",
                              "Function not called together with TIFFDeferStrileArrayWriting()"}}));
}

// ---- Where the chain walks end ----

// A handle that appends page after page finds the end of the chain where it linked the
// last page: each page costs the same reads, however many came before.
TEST_P(RewriteTest, AppendingAPageReadsNoMoreAsTheChainGrows) {
  MemStream out;
  std::vector<int> reads;
  {
    TiffPtr tif(out.Open(GetParam().mode));
    for (int i = 0; i < 60; i++) {
      WriteImage(tif.get(), 4, static_cast<uint8>(i));
      // Counted after the strip was written, so that only the reads made by TIFFWriteDirectory are
      // measured.
      const int before = out.read_calls;
      ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
      reads.push_back(out.read_calls - before);
    }
  }
  // The third page is the baseline, because the handle has linked earlier pages by then. A walk
  // from the header would pass 59 directories for the last page against 2 for the third, and would
  // need more reads.
  EXPECT_LE(reads.back(), reads[2]) << ::testing::PrintToString(reads);
  EXPECT_EQ(Widths(out.bytes()), std::vector<int>(60, 4));
}

// The end that the handle remembers is forgotten when the chain changes otherwise: a page
// appended after the last page moved (rewritten larger) or was unlinked follows the
// chain's real end, not the bytes left behind.
TEST_P(RewriteTest, PageAppendedAfterTheLastPageMovedOrWasUnlinkedJoinsTheChain) {
  for (const bool unlink : {false, true}) {
    SCOPED_TRACE(unlink ? "unlinked" : "moved");
    MemStream s(Pages(GetParam().mode, 2));
    {
      TiffPtr tif(s.Open("r+"));
      ASSERT_TRUE(tif);
      ASSERT_EQ(TIFFCreateDirectory(tif.get()), 0);
      WriteImage(tif.get(), 20, 1);
      ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);  // the handle now remembers page 3
      if (unlink) {
        // TIFFUnlinkDirectory counts directories from 1 and TIFFSetDirectory from 0, so 3 here and
        // 2 in the other branch both mean the page of width 20.
        ASSERT_EQ(TIFFUnlinkDirectory(tif.get(), 3), 1);
      } else {
        ASSERT_EQ(TIFFSetDirectory(tif.get(), 2), 1);
        ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, std::string(300, 'x').c_str()),
                  1);
        ASSERT_EQ(TIFFRewriteDirectory(tif.get()), 1);  // moves to the end of the file
      }
      // Leaves the moved or unlinked directory, so that the fields set next describe a new page.
      ASSERT_EQ(TIFFCreateDirectory(tif.get()), 0);
      WriteImage(tif.get(), 21, 2);
      ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
    }
    EXPECT_EQ(errors(), Diags());
    // The unlinked page still has its bytes in the file, but page 21 has to be linked from page
    // 11. Linked from the removed page, it could not be reached.
    EXPECT_EQ(Widths(s.bytes()),
              unlink ? (std::vector<int>{10, 11, 21}) : (std::vector<int>{10, 11, 20, 21}));
  }
}

TEST_F(DiagnosticsTest, AppendingToALoopingChainFailsInsteadOfWalkingForever) {
  TiffBuilder b;
  b.AddStripImage(4, 1);
  // The second directory names the first as its successor, so the chain has no end at which a page
  // could be linked.
  b.AddStripImage(4, 1).NextTo(0);
  MemStream s(b.Build());
  const std::vector<uint8_t> before = s.bytes();
  TiffPtr tif(s.Open("a"));
  ASSERT_TRUE(tif);
  WriteImage(tif.get(), 4, 1);
  // The strip data goes to the file before the directory, so the size is taken here and not before
  // WriteImage.
  const size_t after_data = s.bytes().size();
  ClearDiagnostics();
  EXPECT_EQ(TIFFWriteDirectory(tif.get()), 0);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].module, "TIFFLinkDirectory");
  // rfind with position 0 tests for a prefix; the offset that follows in the message is not
  // compared.
  EXPECT_EQ(errors()[0].message.rfind("Directory chain loops back to the directory at offset ", 0),
            0u);
  // Nothing beyond the image data was written.
  EXPECT_EQ(s.bytes().size(), after_data);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), s.bytes().begin()));
  tif->tif_mode = O_RDONLY;
}

TEST_F(DiagnosticsTest, RewritingADirectoryOutsideTheMainChainIsRefused) {
  MemStream s;
  uint64 sub = 0;
  {
    TiffPtr tif(s.Open("w"));
    WriteImage(tif.get(), 4, 1);
    const uint64 placeholder = 0;
    // One SubIFD offset is reserved with a placeholder. libtiff then stores the next directory
    // written there instead of linking it into the main chain, so the page of width 5 becomes the
    // sub-directory.
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_SUBIFD, 1, &placeholder), 1);
    ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
    WriteImage(tif.get(), 5, 2);
    ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  }
  TiffParser p(s.bytes());
  // Parsed after both directories were written, because the placeholder is replaced only when the
  // sub-directory is.
  sub = p.Values(*p.Ifd(p.first_ifd()).Find(TIFFTAG_SUBIFD))[0];
  s.set_position(0);
  TiffPtr tif(s.Open("r+"));
  ASSERT_TRUE(tif);
  ASSERT_EQ(TIFFSetSubDirectory(tif.get(), sub), 1);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ARTIST, "x"), 1);
  const std::vector<uint8_t> before = s.bytes();
  ClearDiagnostics();
  // A rewrite moves the directory and redirects the link that leads to it. That link is looked for
  // in the main chain, where a sub-directory has none, so the call must fail before it writes.
  EXPECT_EQ(TIFFRewriteDirectory(tif.get()), 0);
  EXPECT_EQ(errors(),
            Diags({{"TIFFRewriteDirectory", "Directory at offset " + std::to_string(sub) +
                                                " is not in the main chain of directories"}}));
  EXPECT_EQ(s.bytes(), before);
  tif->tif_mode = O_RDONLY;
}

// ---- Read-only handles ----

TEST_F(DiagnosticsTest, ReadOnlyHandleWritesNothing) {
  MemStream s(Pages("w", 1));
  const std::vector<uint8_t> before = s.bytes();
  TiffPtr tif(s.Open("r"));
  ASSERT_TRUE(tif);
  // On a read-only handle the three calls report success and do nothing, so a result of 1 does not
  // prove that a directory was written.
  EXPECT_EQ(TIFFWriteDirectory(tif.get()), 1);
  EXPECT_EQ(TIFFCheckpointDirectory(tif.get()), 1);
  EXPECT_EQ(TIFFRewriteDirectory(tif.get()), 1);
  // Closed before the comparison, so that a write made by the close would show too.
  tif.reset();
  EXPECT_EQ(s.bytes(), before);
  EXPECT_EQ(errors(), Diags());
}

// ---- Failing streams ----

enum class Fault { kWrite, kSeek };

class FailingStream : public DiagnosticsTest,
                      public ::testing::WithParamInterface<std::tuple<Flavour, Fault>> {};

// Every write or seek of a directory write fails in turn: the call fails with a message,
// and the directories already in the file still read, with nothing that links to a
// directory that is not there.
TEST_P(FailingStream, EachFailingCallFailsTheDirectoryWriteAndKeepsTheFileReadable) {
  const Flavour& fl = std::get<0>(GetParam());
  const Fault fault = std::get<1>(GetParam());
  int failed = 0;
  // Each round starts from a fresh file and fails the k-th call made by TIFFWriteDirectory. The
  // sweep ends at the first k that is larger than the number of calls it needs; 100 is only an
  // upper bound.
  for (int k = 1; k < 100; k++) {
    SCOPED_TRACE(k);
    MemStream s(Pages(fl.mode, 2));
    TiffPtr tif(s.Open("a"));
    ASSERT_TRUE(tif);
    WriteImage(tif.get(), 30, 4, 3);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 300.0), 1);
    // The string does not fit in its entry in either format, so the directory write has to place
    // data outside the directory as well and gives the sweep more calls to fail.
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_SOFTWARE, "a value written out of line"), 1);
    ClearDiagnostics();
    // The stream counts calls from its creation, so k is added to those already made. After 5
    // writes, k = 1 fails the sixth, and the writing of the image data is left out of the sweep.
    if (fault == Fault::kWrite)
      s.FailWriteOnCall(s.write_calls + k);
    else
      s.FailSeekOnCall(s.seek_calls + k);
    const int rc = TIFFWriteDirectory(tif.get());
    // The fault is lifted at once, so that it can hit only the directory write and not the
    // clean-up after it.
    s.ResetFaults();
    if (rc == 1) {
      EXPECT_EQ(errors(), Diags());
      EXPECT_EQ(Widths(s.bytes()), (std::vector<int>{10, 11, 30}));
      tif.reset();
      break;
    }
    failed++;
    EXPECT_FALSE(errors().empty());
    // With the fault lifted, a close in write mode could write the directory after all, and the
    // check for two pages would no longer show what the failed call left behind.
    tif->tif_mode = O_RDONLY;
    tif.reset();
    ClearDiagnostics();
    EXPECT_EQ(Widths(s.bytes()), (std::vector<int>{10, 11}));
    EXPECT_EQ(errors(), Diags());
  }
  // Guards against an empty sweep: if the fault never took effect, the first round would succeed
  // and the test would pass without having tried a failure.
  EXPECT_GE(failed, fault == Fault::kWrite ? 4 : 3);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingStream,
                         ::testing::Combine(::testing::ValuesIn(kFlavours),
                                            ::testing::Values(Fault::kWrite, Fault::kSeek)),
                         [](const ::testing::TestParamInfo<std::tuple<Flavour, Fault>>& i) {
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) == Fault::kWrite ? "Write" : "Seek");
                         });

TEST_F(DiagnosticsTest, CloseReportsADirectoryThatCouldNotBeWritten) {
  MemStream s;
  TiffPtr tif(s.Open("w"));
  WriteImage(tif.get(), 4, 1);
  // The second argument makes the later writes fail too, so the close cannot succeed by trying
  // again.
  s.FailWriteOnCall(s.write_calls + 1, true);
  ClearDiagnostics();
  // Closing returns no result, so the error handler is the only place where the failure can show.
  tif.reset();
  EXPECT_FALSE(errors().empty());
  // The header still gives 0 as its first directory offset, so it does not point to a directory
  // that was never completed.
  EXPECT_EQ(TiffParser(s.bytes()).first_ifd(), 0u);
}

// A TEST_P of RewriteTest runs for all flavours in kFlavours; tests that need one fixed format use
// TEST_F or a fixture of their own.
INSTANTIATE_TEST_SUITE_P(Flavours, RewriteTest, ::testing::ValuesIn(kFlavours), FlavourName);

}  // namespace
