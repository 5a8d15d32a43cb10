// Strip and tile offset arrays: whole, deferred ('D') and lazy ('O') loading give the same
// values; short arrays are padded up to a limit; strip chopping ('C').
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace {

using varnex_test::Diags;
using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

class Striles : public varnex_test::DiagnosticsTest {
 protected:
  // The environment outlives a test, so a limit left set would change how later tests load their
  // arrays. Doing this in TearDown also covers a test that leaves early through a failed ASSERT.
  void TearDown() override { unsetenv("VARNEX_STRILE_ARRAY_MAX_RESIZE_COUNT"); }
};

// An image of `n` one-row strips whose offsets and byte counts (arrays of the given
// types) vary from strip to strip.
std::vector<uint8_t> ManyStrips(unsigned flags, uint32_t n, uint16_t offset_type,
                                uint16_t count_type) {
  TiffBuilder b(flags);
  // One pixel per row and one row per strip make the strip count equal to the height n.
  auto& d = b.AddStripImage(1, n, 8, 1, 1);
  std::vector<uint64_t> offsets(n), counts(n);
  for (uint32_t i = 0; i < n; i++) {
    // Distinct offsets show up any mixed-up index. With n = 5000 the largest is 1000 + 3 * 4999 =
    // 15997, which still fits the SHORT layout; with 1,100,000 strips it is 3300997 and needs
    // LONG.
    offsets[i] = 1000 + 3 * uint64_t(i);
    counts[i] = i < 2 ? 1 : 1 + i % 7;  // the first two equal: no re-estimation
  }
  // The builder has already added both arrays for its own strips, so they are removed first;
  // otherwise the directory would carry each tag twice.
  d.Remove(TIFFTAG_STRIPOFFSETS).Remove(TIFFTAG_STRIPBYTECOUNTS);
  d.Add(TIFFTAG_STRIPOFFSETS, offset_type, offsets);
  d.Add(TIFFTAG_STRIPBYTECOUNTS, count_type, counts);
  return b.Build();
}

struct Values {
  std::vector<uint64_t> offsets, counts;
};

// Reads each strip's offset and then its byte count, from the first strip up or from the last one
// down. The direction matters for lazy loading, where the first request decides which part of the
// array is fetched. Results are stored by strip index, so both directions give comparable vectors.
Values ReadAll(TIFF* tif, bool backwards) {
  const uint32_t n = TIFFNumberOfStrips(tif);
  Values v;
  v.offsets.resize(n);
  v.counts.resize(n);
  for (uint32_t k = 0; k < n; k++) {
    const uint32_t i = backwards ? n - 1 - k : k;
    // Starting from 1 shows that a successful call clears the flag and does not merely leave it
    // alone.
    int err = 1;
    v.offsets[i] = TIFFGetStrileOffsetWithErr(tif, i, &err);
    EXPECT_EQ(err, 0) << i;
    v.counts[i] = TIFFGetStrileByteCountWithErr(tif, i, &err);
    EXPECT_EQ(err, 0) << i;
  }
  return v;
}

// Takes the values of a plain unmapped open as the reference and compares every other mode with
// it, in both directions and for four pairs of array types.
TEST_F(Striles, DeferredAndLazyLoadingMatchWholeLoading) {
  struct Layout {
    unsigned flags;
    uint16_t offsets, counts;
  } layouts[] = {{TiffBuilder::kClassic, TIFF_LONG, TIFF_SHORT},
                 {TiffBuilder::kBigEndian, TIFF_SHORT, TIFF_LONG},
                 {TiffBuilder::kBigTiff, TIFF_LONG8, TIFF_LONG},
                 {TiffBuilder::kBigTiff | TiffBuilder::kBigEndian, TIFF_LONG8, TIFF_LONG8}};
  for (const Layout& l : layouts) {
    const std::vector<uint8_t> file = ManyStrips(l.flags, 5000, l.offsets, l.counts);
    MemStream whole_stream(file);
    TiffPtr whole(whole_stream.Open("rm"));
    ASSERT_NE(whole, nullptr);
    const Values want = ReadAll(whole.get(), false);
    // Ties the reference itself to a known value, so that the modes cannot simply agree on a wrong
    // one.
    EXPECT_EQ(want.offsets[4999], 1000u + 3 * 4999);
    for (const char* mode : {"r", "rD", "rmD", "rO", "rmO"}) {
      for (bool backwards : {false, true}) {
        SCOPED_TRACE(std::string(mode) + (backwards ? " backwards" : " forwards"));
        // A fresh stream and handle for each pass, because arrays already loaded by one direction
        // would hide what the other does.
        MemStream s(file);
        TiffPtr tif(s.Open(mode));
        ASSERT_NE(tif, nullptr);
        const Values got = ReadAll(tif.get(), backwards);
        EXPECT_EQ(got.offsets, want.offsets);
        EXPECT_EQ(got.counts, want.counts);
      }
    }
  }
  EXPECT_EQ(errors(), Diags{});
  EXPECT_EQ(warnings(), Diags{});
}

// Lazy loading reads one page per request and keeps everything that page supplies.
TEST_F(Striles, LazyLoadingReadsThePageAroundTheStrile) {
  TiffBuilder b;
  auto& d = b.AddStripImage(1, 3000, 8, 1, 1);
  const uint64_t block = b.AddData(std::vector<uint8_t>(20000, 0));
  // With 4096-byte pages, the array starts inside the page that runs from 8192 to 12287, so that
  // page holds its first elements but not the rest.
  const uint64_t base = 10000;  // the offsets array, inside the block
  ASSERT_LT(block, base);
  std::vector<uint8_t> values;
  // Element i is 5 * i + 1, so no real value is 0 and a zero-filled slot cannot pass for a loaded
  // one.
  for (uint32_t i = 0; i < 3000; i++) b.Put32(&values, 5 * uint64_t(i) + 1);
  b.Patch(base, values);
  d.Remove(TIFFTAG_STRIPOFFSETS).Raw(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 3000, base);
  MemStream s(b.Build());
  TiffPtr tif(s.Open("rmO"));
  ASSERT_NE(tif, nullptr);
  TIFF* t = tif.get();
  // Opening the file costs reads of its own, so the count is taken afterwards and the checks look
  // at the difference.
  const int reads_before = s.read_calls;
  EXPECT_EQ(TIFFGetStrileOffset(t, 5), 26u);
  EXPECT_EQ(s.read_calls, reads_before + 1);
  const uint64_t* offs = t->tif_dir.td_striles.td_stripoffset_p;
  ASSERT_NE(offs, nullptr);
  EXPECT_EQ(offs[0], 1u);                              // value at 10000
  // (12287 - 10000) / 4 is 571, and element 571 fills bytes 12284 to 12287, the end of the page.
  // Element 572 starts at 12288 and still has all bits set, the mark of a slot that has not been
  // loaded.
  EXPECT_EQ(offs[(12287 - 10000) / 4], 5u * 571 + 1);  // last whole value of the page
  EXPECT_EQ(offs[(12288 - 10000) / 4], ~uint64_t(0));  // next page: not loaded
  // Element 300 lies at 10000 + 1200 = 11200, inside the page already read, so the answer must
  // come from memory.
  EXPECT_EQ(TIFFGetStrileOffset(t, 300), 1501u);
  EXPECT_EQ(s.read_calls, reads_before + 1);  // already loaded
  EXPECT_EQ(TIFFGetStrileOffset(t, 2999), 5u * 2999 + 1);
  EXPECT_EQ(errors(), Diags{});
}

// A value that straddles a page boundary makes the read cover both pages.
TEST_F(Striles, LazyLoadingReadsTwoPagesForAStraddlingValue) {
  TiffBuilder b;
  auto& d = b.AddStripImage(1, 1000, 8, 1, 1);
  const uint64_t block = b.AddData(std::vector<uint8_t>(12000, 0));
  // The array starts at 4092 - 80 = 4012, so the first four bytes of element 10 are in page 0 and
  // the other four in page 1.
  const uint64_t base = 4092 - 8 * 10;  // element 10 occupies 4092 ... 4099
  ASSERT_LT(block, base);
  std::vector<uint8_t> values;
  for (uint32_t i = 0; i < 1000; i++) b.Put64(&values, 7 * uint64_t(i));
  b.Patch(base, values);
  d.Remove(TIFFTAG_STRIPOFFSETS).Raw(TIFFTAG_STRIPOFFSETS, TIFF_LONG8, 1000, base);
  MemStream s(b.Build());
  TiffPtr tif(s.Open("rmO"));
  ASSERT_NE(tif, nullptr);
  const uint64_t before = s.bytes_read;
  EXPECT_EQ(TIFFGetStrileOffset(tif.get(), 10), 70u);
  // The read runs from 0 to 8191, whole pages and not just the eight bytes of the value.
  EXPECT_EQ(s.bytes_read - before, 8192u);
  EXPECT_EQ(tif->tif_dir.td_striles.td_stripoffset_p[0], 0u);
  // (8192 - 4012) / 8 is 522, so element 521, at bytes 8180 to 8187, is the last one complete in
  // the two pages. Element 522 begins at 8188 and runs past them, so it must stay marked as not
  // loaded and not be filled from half its bytes.
  EXPECT_EQ(tif->tif_dir.td_striles.td_stripoffset_p[(8192 - base) / 8 - 1],
            7 * ((8192 - base) / 8 - 1));
  EXPECT_EQ(tif->tif_dir.td_striles.td_stripoffset_p[(8192 - base) / 8], ~uint64_t(0));
}

TEST_F(Striles, MoreThanAMillionStrilesLoadLazilyAsWhole) {
  const uint32_t n = 1100000;
  const std::vector<uint8_t> file = ManyStrips(TiffBuilder::kClassic, n, TIFF_LONG, TIFF_SHORT);
  MemStream whole_stream(file);
  TiffPtr whole(whole_stream.Open("rm"));
  ASSERT_NE(whole, nullptr);
  for (const char* mode : {"rD", "rmO", "rO"}) {
    SCOPED_TRACE(mode);
    MemStream s(file);
    TiffPtr tif(s.Open(mode));
    ASSERT_NE(tif, nullptr);
    // The indices sit around 2^20 = 1048576 and at both ends, then jump back to 700000 and 2, so
    // earlier values must survive when the arrays grow and slots that were skipped must still be
    // loaded on demand.
    for (uint32_t i : {0u, 1u, 524287u, 1048574u, 1048575u, 1048576u, 1099999u, 700000u, 2u}) {
      int err = 1;
      EXPECT_EQ(TIFFGetStrileOffsetWithErr(tif.get(), i, &err), TIFFGetStrileOffset(whole.get(), i))
          << i;
      EXPECT_EQ(err, 0);
      EXPECT_EQ(TIFFGetStrileByteCountWithErr(tif.get(), i, &err),
                TIFFGetStrileByteCount(whole.get(), i))
          << i;
      EXPECT_EQ(err, 0);
    }
    int err = 0;
    // Index n is one past the last strip. The result 0 could also be a real offset, so the error
    // flag is what tells the two apart.
    EXPECT_EQ(TIFFGetStrileOffsetWithErr(tif.get(), n, &err), 0u);
    EXPECT_EQ(err, 1);
  }
  EXPECT_EQ(errors(), Diags{});
}

TEST_F(Striles, StrileBeyondTheImageIsAnError) {
  for (const char* mode : {"r", "rD", "rO"}) {
    MemStream s(ManyStrips(TiffBuilder::kClassic, 8, TIFF_LONG, TIFF_LONG));
    TiffPtr tif(s.Open(mode));
    ASSERT_NE(tif, nullptr);
    int err = 0;
    EXPECT_EQ(TIFFGetStrileOffsetWithErr(tif.get(), 8, &err), 0u);
    EXPECT_EQ(err, 1);
    // The flag is cleared again so that the second check proves the byte count call sets it by
    // itself.
    err = 0;
    EXPECT_EQ(TIFFGetStrileByteCountWithErr(tif.get(), 8, &err), 0u);
    EXPECT_EQ(err, 1);
  }
}

TEST_F(Striles, DeferredArraysLoadOnFirstUse) {
  MemStream s(ManyStrips(TiffBuilder::kClassic, 8, TIFF_LONG, TIFF_LONG));
  TiffPtr tif(s.Open("rD"));
  ASSERT_NE(tif, nullptr);
  TIFFDirectory* td = &tif->tif_dir;
  // A deferred open keeps the directory entry and leaves the array pointer null; the entry's count
  // of 8 is what remains to be loaded.
  EXPECT_EQ(td->td_striles.td_stripoffset_p, nullptr);
  EXPECT_EQ(td->td_striles.td_stripoffset_entry.tdir_count, 8u);
  // Strip 3 has byte count 1 + 3 % 7 = 4. Asking for a byte count brings in the offsets as well,
  // and the saved entries are then zeroed, so the arrays are not fetched a second time.
  EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), 3), 4u);
  EXPECT_NE(td->td_striles.td_stripoffset_p, nullptr);
  EXPECT_NE(td->td_striles.td_stripbytecount_p, nullptr);
  EXPECT_EQ(td->td_striles.td_stripoffset_entry.tdir_count, 0u);
  EXPECT_EQ(td->td_striles.td_stripbytecount_entry.tdir_tag, 0u);
}

TEST_F(Striles, ShortArraysArePaddedUpToTheLimit) {
  TiffBuilder b;
  auto& d = b.AddStripImage(1, 8, 8, 1, 1);
  // Eight strips get five offsets and ten byte counts, one array too short and the other too long.
  // The short one draws the warning; the surplus 9s are dropped silently.
  d.Remove(TIFFTAG_STRIPOFFSETS).Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {100, 101, 102, 103, 104});
  d.Remove(TIFFTAG_STRIPBYTECOUNTS)
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_SHORT, {1, 1, 1, 1, 1, 1, 1, 1, 9, 9});
  const std::vector<uint8_t> file = b.Build();
  {
    MemStream s(file);
    TiffPtr tif(s.Open("r"));
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(
        warnings(),
        Diags({{"TIFFFetchStripThing", "Incorrect count for \"StripOffsets\"; tag ignored"}}));
    EXPECT_EQ(TIFFGetStrileOffset(tif.get(), 4), 104u);
    // Offsets 5 to 7 are missing from the file and come back as 0.
    EXPECT_EQ(TIFFGetStrileOffset(tif.get(), 7), 0u);
    EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), 7), 1u);
  }
  ClearDiagnostics();
  // Padding would need an array of 8, above this limit of 4, so the open itself has to fail.
  setenv("VARNEX_STRILE_ARRAY_MAX_RESIZE_COUNT", "4", 1);
  {
    MemStream s(file);
    EXPECT_EQ(TiffPtr(s.Open("r")), nullptr);
    ASSERT_GE(errors().size(), 1u);
    EXPECT_EQ(errors()[0], varnex_test::Diagnostic("TIFFFetchStripThing",
                                                   "Incorrect count for \"StripOffsets\""));
  }
  ClearDiagnostics();
  // The leading blank is skipped and the text after the digits ignored, giving 8. A limit equal to
  // the strip count still allows padding.
  setenv("VARNEX_STRILE_ARRAY_MAX_RESIZE_COUNT", " 8 strips", 1);  // read as atoi does
  {
    MemStream s(file);
    EXPECT_NE(TiffPtr(s.Open("r")), nullptr);
    EXPECT_EQ(warnings().size(), 1u);
  }
  // A deferred open reads the directory; the padded arrays arrive on first use.
  ClearDiagnostics();
  setenv("VARNEX_STRILE_ARRAY_MAX_RESIZE_COUNT", "4", 1);
  {
    MemStream s(file);
    TiffPtr tif(s.Open("rD"));
    ASSERT_NE(tif, nullptr);
    int err = 0;
    // The limit of 4 applies here too, but the array is not touched until this call, so the
    // failure shows up as an error flag and not as a failed open.
    EXPECT_EQ(TIFFGetStrileOffsetWithErr(tif.get(), 0, &err), 0u);
    EXPECT_EQ(err, 1);
  }
}

// Surplus values are not read, but the array stays where the entry says it is.
TEST_F(Striles, LongerArraysAreReadFromTheirOffset) {
  for (unsigned flags : {unsigned(TiffBuilder::kClassic), unsigned(TiffBuilder::kBigTiff)}) {
    TiffBuilder b(flags);
    auto& d = b.AddStripImage(4, 2);
    const uint64_t strip = TIFFTAG_STRIPOFFSETS;
    uint64_t offset = 0;
    // Picks up where the builder placed the pixel data, so that the replacement array can point
    // there. Joining the two low bytes this way works for little-endian files, as both flavours
    // are, with an offset below 65536.
    for (auto& e : d.entries())
      if (e.tag == strip) offset = e.value[0] | uint64_t(e.value[1]) << 8;
    // The image has one strip, and one LONG would fit inside the entry, but three take 12 bytes
    // and are stored elsewhere in both formats. A reader that cut the count to 1 before deciding
    // where the values are would take the array's position for the strip offset. The five SHORTs
    // of the next line, 10 bytes, test the same.
    d.Remove(TIFFTAG_STRIPOFFSETS).Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {offset, 1, 2});
    d.Remove(TIFFTAG_STRIPBYTECOUNTS).Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_SHORT, {8, 9, 9, 9, 9});
    const std::vector<uint8_t> file = b.Build();
    for (const char* mode : {"r", "rm", "rD", "rO"}) {
      SCOPED_TRACE(mode);
      MemStream s(file);
      TiffPtr tif(s.Open(mode));
      ASSERT_NE(tif, nullptr);
      EXPECT_EQ(TIFFGetStrileOffset(tif.get(), 0), offset);
      EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), 0), 8u);
    }
  }
  EXPECT_EQ(errors(), Diags{});
  EXPECT_EQ(warnings(), Diags{});
}

TEST_F(Striles, LazyLoadingRejectsOffsetTypesItCannotPage) {
  TiffBuilder b;
  auto& d = b.AddStripImage(1, 8, 8, 1, 1);
  std::vector<uint64_t> rationals;
  for (int i = 0; i < 8; i++) rationals.insert(rationals.end(), {uint64_t(100 + i), 1});
  d.Remove(TIFFTAG_STRIPOFFSETS).Add(TIFFTAG_STRIPOFFSETS, TIFF_RATIONAL, rationals);
  MemStream s(b.Build());
  TiffPtr tif(s.Open("rO"));
  ASSERT_NE(tif, nullptr);
  int err = 0;
  // The open accepts the RATIONAL entry because lazy mode does not look at the values; the type is
  // refused when the first strip is asked for.
  EXPECT_EQ(TIFFGetStrileOffsetWithErr(tif.get(), 3, &err), 0u);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(errors(), Diags({{"_TIFFPartialReadStripArray",
                              "Invalid type for [Strip|Tile][Offset/ByteCount] tag"}}));
}

// A forged strip count: whole loading cannot read the array, lazy loading opens the
// directory and refuses striles the file is too short to describe.
TEST_F(Striles, LazyLoadingRefusesStrilesTheFileCannotHold) {
  TiffBuilder b;
  auto& d = b.AddStripImage(1, 1);
  // Height 3,000,000 with one row per strip makes the strip count agree with the forged arrays, so
  // the count alone gives no reason to reject them. Each array would need 12,000,000 bytes.
  d.Remove(TIFFTAG_IMAGELENGTH).Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {3000000});
  d.Remove(TIFFTAG_ROWSPERSTRIP).Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {1});
  d.Remove(TIFFTAG_STRIPOFFSETS).Raw(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 3000000, 8);
  d.Remove(TIFFTAG_STRIPBYTECOUNTS).Raw(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 3000000, 8);
  const std::vector<uint8_t> file = b.Build();
  {
    MemStream s(file);
    EXPECT_EQ(TiffPtr(s.Open("rm")), nullptr);
    ASSERT_GE(errors().size(), 1u);
    EXPECT_EQ(errors()[0], varnex_test::Diagnostic("TIFFFetchStripThing",
                                                   "IO error during reading of \"StripOffsets\""));
  }
  ClearDiagnostics();
  MemStream s(file);
  TiffPtr tif(s.Open("rO"));
  ASSERT_NE(tif, nullptr);
  int err = 0;
  // Element 2,000,000 would lie at 8 + 4 * 2,000,000 = 8000008, far past the end, so the request
  // is refused.
  EXPECT_EQ(TIFFGetStrileOffsetWithErr(tif.get(), 2000000, &err), 0u);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(errors(), Diags({{"_TIFFFetchStrileValue", "File too short"}}));
}

// ---- Strip chopping ----

TEST_F(Striles, ChoppingSplitsASingleUncompressedStrip) {
  // The wanted figures follow from a target of 8192 bytes per strip. Rows of 1000 bytes fit 8
  // times, giving 8000 bytes and 1000 / 8 = 125 strips. A row of 10000 bytes is over the target,
  // yet a strip holds at least one row, so there are 20 strips. In the last case 8 rows would fit
  // but the image has 4, so one strip remains.
  struct ChopCase {
    const char* name;
    uint32_t width, height, rows_per_strip;
    uint32_t want_strips, want_rows;
    uint64_t want_bytes;
  } cases[] = {
      {"Square", 1000, 1000, 0, 125, 8, 8000},
      {"WideRows", 10000, 20, 0, 20, 1, 10000},
      {"RowsPerStripLarger", 4000, 4, 4, 2, 2, 8000},
      {"RowsPerStripSmaller", 1000, 4, 4, 1, 4, 4000},
  };
  for (const ChopCase& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b;
    b.AddStripImage(c.width, c.height, 8, 1, c.rows_per_strip);
    const std::vector<uint8_t> file = b.Build();
    for (const char* mode : {"rC", "rmC", "rCO", "rCD"}) {
      SCOPED_TRACE(mode);
      MemStream s(file);
      TiffPtr tif(s.Open(mode));
      ASSERT_NE(tif, nullptr);
      ASSERT_EQ(TIFFNumberOfStrips(tif.get()), c.want_strips);
      uint32_t rows = 0;
      ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rows));
      // The tag may report more rows than the image has, so it is capped at the height before the
      // comparison.
      EXPECT_EQ(std::min(rows, c.height), c.want_rows);
      // The chopped strips cover the original strip exactly, in order.
      const uint64_t first = TIFFGetStrileOffset(tif.get(), 0);
      uint64_t expect = first;
      for (uint32_t i = 0; i < c.want_strips; i++) {
        EXPECT_EQ(TIFFGetStrileOffset(tif.get(), i), expect) << i;
        const uint64_t count = TIFFGetStrileByteCount(tif.get(), i);
        // The last strip may be shorter, so its size is left to the total checked after the loop.
        if (i + 1 < c.want_strips) {
          EXPECT_EQ(count, c.want_bytes) << i;
        }
        expect += count;
      }
      EXPECT_EQ(expect - first, uint64_t(c.width) * c.height);
    }
  }
  EXPECT_EQ(errors(), Diags{});
}

TEST_F(Striles, ChoppedImageReadsTheSameBytes) {
  TiffBuilder b;
  b.AddStripImage(300, 100, 8, 3);
  const std::vector<uint8_t> file = b.Build();
  MemStream plain_stream(file), chopped_stream(file);
  TiffPtr plain(plain_stream.Open("r")), chopped(chopped_stream.Open("rC"));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(chopped, nullptr);
  // Makes sure the second handle really was chopped; otherwise the loop would compare two
  // identical layouts. A row is 300 * 3 = 900 bytes, so 9 rows fit in a chopped strip and the loop
  // crosses many strip borders.
  ASSERT_GT(TIFFNumberOfStrips(chopped.get()), 1u);
  std::vector<uint8_t> a(900), c(900);
  for (uint32_t row = 0; row < 100; row++) {
    ASSERT_EQ(TIFFReadScanline(plain.get(), a.data(), row, 0), 1);
    ASSERT_EQ(TIFFReadScanline(chopped.get(), c.data(), row, 0), 1);
    ASSERT_EQ(a, c) << row;
  }
}

// Strips above 2 GiB are split into strips of 512 MiB when they are contiguous.
TEST_F(Striles, ChoppingSplitsStripsAboveTwoGigabytes) {
  const uint64_t row = 65536, rows = 40000, strip = row * rows;  // 2.6 GB per strip
  for (uint64_t gap : {uint64_t(0), uint64_t(100)}) {
    SCOPED_TRACE(gap ? "strips apart" : "strips adjacent");
    // The second strip ends near 5.2 GB, beyond what 32-bit offsets reach, hence BigTIFF. The
    // sizes exist in the directory alone; the small file has no such data, so the test must not
    // read pixels.
    TiffBuilder b(TiffBuilder::kBigTiff);
    auto& d = b.AddStripImage(1, 1);
    d.Remove(TIFFTAG_IMAGEWIDTH).Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {row});
    d.Remove(TIFFTAG_IMAGELENGTH).Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {2 * rows});
    d.Remove(TIFFTAG_ROWSPERSTRIP).Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rows});
    d.Remove(TIFFTAG_STRIPOFFSETS).Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG8, {16, 16 + strip + gap});
    d.Remove(TIFFTAG_STRIPBYTECOUNTS).Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG8, {strip, strip});
    MemStream s(b.Build());
    TiffPtr tif(s.Open("rC"));
    ASSERT_NE(tif, nullptr);
    // With 100 bytes between the strips they cannot be treated as one run of data, so the two
    // original strips have to stay.
    if (gap) {
      EXPECT_EQ(TIFFNumberOfStrips(tif.get()), 2u);
      continue;
    }
    // 80000 rows in groups of 8192 make nine full strips and a last one of 6272 rows. The loop
    // checks that they follow each other without a hole, even across the old border between the
    // two strips.
    ASSERT_EQ(TIFFNumberOfStrips(tif.get()), 10u);  // 8192 rows of 64 KiB each
    uint64_t end = 16;
    for (uint32_t i = 0; i < 10; i++) {
      EXPECT_EQ(TIFFGetStrileOffset(tif.get(), i), end) << i;
      end += TIFFGetStrileByteCount(tif.get(), i);
    }
    EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), 0), 536870912u);
    EXPECT_EQ(end, 16 + 2 * strip);
  }
}

// Subsampled YCbCr rows travel in blocks of the vertical factor: 2 rows of 1000 pixels
// are 500 blocks of 6 bytes, so a chopped strip holds 2 such row blocks.
TEST_F(Striles, ChoppingKeepsYCbCrRowBlocksTogether) {
  const uint32_t width = 1000, height = 100;
  TiffBuilder b;
  auto& d = b.AddStripImage(width, height, 8, 3, 0, {}, PHOTOMETRIC_YCBCR);
  // At 2 x 2 subsampling, 100 rows are 50 row blocks of 3000 bytes, 150000 in all, half of what
  // three full samples per pixel would take. Two blocks fit in 8192 bytes, so a chopped strip has
  // 4 rows and 6000 bytes, and 100 / 4 gives 25 strips.
  d.Remove(TIFFTAG_STRIPBYTECOUNTS).Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {height / 2 * 3000});
  d.Add(TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, {2, 2});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("rC"));
  ASSERT_NE(tif, nullptr);
  uint32_t rows = 0;
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rows));
  EXPECT_EQ(rows, 4u);
  ASSERT_EQ(TIFFNumberOfStrips(tif.get()), 25u);
  for (uint32_t i = 0; i < 25; i++) EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), i), 6000u) << i;
  EXPECT_EQ(errors(), Diags{});
}

// A strip shorter than the image is chopped as far as its data goes; the strips past
// its end are empty.  (Only a strip at offset 0 keeps such a byte count in a read-only
// open: any other is re-estimated first.)
TEST_F(Striles, ChoppingAShortStripLeavesTheLastStripsEmpty) {
  TiffBuilder b;
  auto& d = b.AddStripImage(1000, 1000);
  d.Remove(TIFFTAG_STRIPOFFSETS).Raw(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, 0);
  d.Remove(TIFFTAG_STRIPBYTECOUNTS).Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {20000});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("rC"));
  ASSERT_NE(tif, nullptr);
  ASSERT_EQ(TIFFNumberOfStrips(tif.get()), 125u);
  // The strip count follows from the image height, 1000 / 8 = 125, and not from the data. The
  // 20000 bytes fill two strips and half of a third; from there on both size and offset are 0, and
  // the offset does not stay at 20000.
  const uint64_t want_counts[] = {8000, 8000, 4000, 0, 0};
  const uint64_t want_offsets[] = {0, 8000, 16000, 0, 0};
  for (uint32_t i = 0; i < 5; i++) {
    EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), i), want_counts[i]) << i;
    EXPECT_EQ(TIFFGetStrileOffset(tif.get(), i), want_offsets[i]) << i;
  }
  EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), 124), 0u);
  EXPECT_EQ(TIFFGetStrileOffset(tif.get(), 124), 0u);
}

TEST_F(Striles, TiledAndCompressedImagesAreNotChopped) {
  {
    TiffBuilder b;
    // One tile of 65536 bytes is well above the 8192-byte target, so it is the tiling and not the
    // size that keeps it whole.
    b.AddTileImage(256, 256, 256, 256);
    MemStream s(b.Build());
    TiffPtr tif(s.Open("rC"));
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfTiles(tif.get()), 1u);
    EXPECT_FALSE(tif->tif_flags & TIFF_CHOPPEDARRAYS);
  }
  {
    TiffBuilder b;
    b.AddStripImage(1000, 1000)
        .Remove(TIFFTAG_COMPRESSION)
        .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW});
    MemStream s(b.Build());
    TiffPtr tif(s.Open("rC"));
    ASSERT_NE(tif, nullptr);
    // The same dimensions without compression give 125 strips. Compressed data cannot be cut at
    // row borders, so the single strip stays; nothing is decoded here, and the pixel data need not
    // be valid LZW.
    EXPECT_EQ(TIFFNumberOfStrips(tif.get()), 1u);
    EXPECT_FALSE(tif->tif_flags & TIFF_CHOPPEDARRAYS);
  }
}

}  // namespace
