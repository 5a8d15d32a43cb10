// Checks of the test support itself: the builder's bytes, the stream's faults and the
// diagnostics capture.
#include <gtest/gtest.h>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"

namespace varnex_test {
namespace {

// Reads width bytes starting at `at` as one unsigned number, in the byte order given by be rather
// than taken from the file. The bytes 2A 00 read little-endian give 0x2A | 0x00 << 8 = 42. b.at()
// throws when an offset runs past the end, so a bad offset found in a built file ends the test
// instead of reading stray memory.
uint64_t Get(const std::vector<uint8_t>& b, size_t at, int width, bool be) {
  uint64_t v = 0;
  for (int i = 0; i < width; i++) {
    uint64_t byte = b.at(at + static_cast<size_t>(i));
    v |= byte << (be ? 8 * (width - 1 - i) : 8 * i);
  }
  return v;
}

TEST(TiffBuilder, ClassicLittleEndianLayout) {
  TiffBuilder b;
  // With no data blocks the directory lands at 8, right after the header. Its entries start at 10
  // and 22, the next-directory field is at 34, and the 8 bytes of text, too long for the 4-byte
  // field, follow at 38.
  b.AddIfd().Add(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {7}).Ascii(TIFFTAG_ARTIST, "Someone");
  std::vector<uint8_t> f = b.Build();
  ASSERT_GE(f.size(), 8u);
  EXPECT_EQ(f[0], 'I');
  EXPECT_EQ(f[1], 'I');
  EXPECT_EQ(Get(f, 2, 2, false), 42u);
  uint64_t ifd = Get(f, 4, 4, false);
  EXPECT_EQ(ifd, b.IfdOffset(0));
  EXPECT_EQ(ifd % 2, 0u);
  EXPECT_EQ(Get(f, ifd, 2, false), 2u);  // two entries, sorted by tag
  EXPECT_EQ(Get(f, ifd + 2, 2, false), TIFFTAG_IMAGEWIDTH);
  EXPECT_EQ(Get(f, ifd + 2 + 8, 2, false), 7u);  // inline, left-justified
  EXPECT_EQ(Get(f, ifd + 14, 2, false), TIFFTAG_ARTIST);
  EXPECT_EQ(Get(f, ifd + 18, 4, false), 8u);  // count includes the NUL
  uint64_t text = Get(f, ifd + 22, 4, false);
  EXPECT_EQ(text % 2, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[text])), "Someone");
  EXPECT_EQ(Get(f, ifd + 2 + 2 * 12, 4, false), 0u);  // end of chain
}

TEST(TiffBuilder, BigTiffBigEndianLayoutAndLoops) {
  TiffBuilder b(TiffBuilder::kBigTiff | TiffBuilder::kBigEndian);
  b.AddIfd().Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG8, {0x0102030405060708ull});
  // Five SHORTs take 10 bytes, more than the 8-byte field, which forces them out of line; the
  // LONG8 above fills the field exactly and stays inline.
  b.AddIfd().Add(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {1, 2, 3, 4, 5}).NextTo(0);
  std::vector<uint8_t> f = b.Build();
  EXPECT_EQ(f[0], 'M');
  EXPECT_EQ(Get(f, 2, 2, true), 43u);
  EXPECT_EQ(Get(f, 4, 2, true), 8u);
  EXPECT_EQ(Get(f, 6, 2, true), 0u);
  // Directory 0 sits at 16 and takes 8 + 20 + 8 = 36 bytes, which puts directory 1 at 52 and its
  // out-of-line values at 88.
  uint64_t ifd0 = Get(f, 8, 8, true);
  EXPECT_EQ(Get(f, ifd0, 8, true), 1u);
  EXPECT_EQ(Get(f, ifd0 + 8 + 12, 8, true), 0x0102030405060708ull);  // 8 bytes fit inline
  uint64_t ifd1 = Get(f, ifd0 + 8 + 20, 8, true);
  EXPECT_EQ(ifd1, b.IfdOffset(1));
  uint64_t out = Get(f, ifd1 + 8 + 12, 8, true);  // 10 bytes: out of line
  EXPECT_EQ(Get(f, out + 8, 2, true), 5u);
  EXPECT_EQ(Get(f, ifd1 + 8 + 20, 8, true), ifd0);  // loops back
}

TEST(TiffBuilder, StripImageDataIsWhereTheEntriesSay) {
  std::vector<uint8_t> pixels = Pattern(12, 3);
  TiffBuilder b;
  // Rows are 4 bytes long, so two rows per strip give strips of 8 and 4 bytes, and the second
  // strip must match the pixels from index 8 on.
  b.AddStripImage(4, 3, 8, 1, 2, pixels);
  std::vector<uint8_t> f = b.Build();
  uint64_t ifd = b.IfdOffset(0);
  uint64_t n = Get(f, ifd, 2, false);
  uint64_t offsets_at = 0, counts_at = 0;
  for (uint64_t i = 0; i < n; i++) {
    uint64_t e = ifd + 2 + 12 * i;
    if (Get(f, e, 2, false) == TIFFTAG_STRIPOFFSETS) offsets_at = e;
    if (Get(f, e, 2, false) == TIFFTAG_STRIPBYTECOUNTS) counts_at = e;
  }
  // 0 can stand for "not found" because the header occupies the start of the file.
  ASSERT_NE(offsets_at, 0u);
  EXPECT_EQ(Get(f, offsets_at + 4, 4, false), 2u);  // two strips of two and one rows
  uint64_t offs = Get(f, offsets_at + 8, 4, false);
  uint64_t counts = Get(f, counts_at + 8, 4, false);
  EXPECT_EQ(Get(f, counts, 4, false), 8u);
  EXPECT_EQ(Get(f, counts + 4, 4, false), 4u);
  uint64_t s1 = Get(f, offs + 4, 4, false);
  EXPECT_TRUE(std::equal(pixels.begin() + 8, pixels.end(), f.begin() + static_cast<long>(s1)));
}

TEST(MemStream, ReadWriteSeekAndFaults) {
  MemStream s;
  char data[] = "abcdef";
  EXPECT_EQ(MemStream::WriteProc(s.handle(), data, 6), 6);
  EXPECT_EQ(MemStream::SeekProc(s.handle(), 10, SEEK_SET), 10u);
  // Writing at 10 after only 6 bytes leaves positions 6 to 9 as the gap.
  EXPECT_EQ(MemStream::WriteProc(s.handle(), data, 2), 2);
  EXPECT_EQ(s.bytes().size(), 12u);
  EXPECT_EQ(s.bytes()[7], 0);  // gap zero-filled
  EXPECT_EQ(MemStream::SeekProc(s.handle(), 0, SEEK_SET), 0u);
  // The limit counts bytes over several reads: 3 are delivered, then the 1 that remains, then the
  // read fails.
  s.FailReadAfterBytes(4);
  char buf[8];
  EXPECT_EQ(MemStream::ReadProc(s.handle(), buf, 3), 3);
  EXPECT_EQ(MemStream::ReadProc(s.handle(), buf, 3), 1);  // crosses the limit: short
  EXPECT_EQ(MemStream::ReadProc(s.handle(), buf, 3), -1);
  s.ResetFaults();
  // The failing call is numbered from the stream's running count, since this test has already made
  // seeks.
  s.FailSeekOnCall(s.seek_calls + 1);
  EXPECT_EQ(MemStream::SeekProc(s.handle(), 0, SEEK_SET), ~toff_t(0));
  // The offset type is unsigned, so -2 wraps and the addition to the size wraps back: 12 - 2 = 10.
  // This seek succeeding also shows that the fault hits a single call.
  EXPECT_EQ(MemStream::SeekProc(s.handle(), static_cast<toff_t>(-2), SEEK_END), 10u);
  EXPECT_EQ(MemStream::SizeProc(s.handle()), 12u);
}

TEST(DiagnosticsCapture, RecordsAndRestores) {
  // The library has no plain getter for the handler, so it is read by swapping in null and is put
  // back at once.
  TIFFErrorHandler before = TIFFSetErrorHandler(nullptr);
  TIFFSetErrorHandler(before);
  {
    DiagnosticsCapture outer;
    {
      DiagnosticsCapture inner;
      TIFFErrorExt(reinterpret_cast<thandle_t>(0x10), "mod", "value %d", 5);
      TIFFWarning(nullptr, "w%s", "x");
      EXPECT_EQ(inner.errors(), Diags({{"mod", "value 5"}}));
      EXPECT_EQ(inner.errors()[0].fd, reinterpret_cast<thandle_t>(0x10));
      ASSERT_EQ(inner.warnings().size(), 1u);
      EXPECT_TRUE(inner.warnings()[0].module_null);
      EXPECT_EQ(inner.warnings()[0].message, "wx");
    }
    TIFFError("m2", "e");
    // Only the later error is here: what the inner capture recorded did not reach the outer one,
    // and the outer one took over again when the inner scope ended.
    EXPECT_EQ(outer.errors(), Diags({{"m2", "e"}}));
  }
  // Setting a handler returns the one in place, so this compares the handler left after both
  // captures with the one found at the start.
  EXPECT_EQ(TIFFSetErrorHandler(before), before);
  EXPECT_EQ(_TIFFerrorHandlerExt, nullptr);
}

}  // namespace
}  // namespace varnex_test
