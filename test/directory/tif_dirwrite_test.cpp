// Writing directories, checked at the byte level with an independent parser and read back
// with Varnex: entry order and types, out-of-line placement, links, SubIFD slots, custom
// directories, checkpoints, rewrites, deferred strile arrays and failing streams.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/flavours.h"
#include "support/mem_stream.h"
#include "support/tiff_parser.h"
#include "tiffiop.h"

namespace {

using varnex_test::Diagnostic;
using varnex_test::DiagnosticsTest;
using varnex_test::Diags;
using varnex_test::MemStream;
using varnex_test::ParsedEntry;
using varnex_test::ParsedIfd;
using varnex_test::TiffParser;
using varnex_test::TiffPtr;

using U64s = std::vector<uint64_t>;

using varnex_test::Flavour;
using varnex_test::FlavourName;
using varnex_test::kFlavours;

// Minimal image fields of a w x h 8-bit grey image, without any strips.
void SetGrey(TIFF* tif, uint32 w, uint32 h) {
  // A failed ASSERT leaves just this helper, not the test that called it, so the test runs on with
  // whatever fields were accepted. RowsPerStrip and the strip arrays are left to the caller,
  // because the tests need them in different shapes or missing altogether.
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK), 1);
}

// Gives the current directory strip arrays of its own, as the data writer would have.
void InstallStrips(TIFF* tif, const U64s& offsets, const U64s& counts) {
  // No pixel data is written here: offsets and counts are plain numbers that the directory writer
  // has to carry over, so a test can use an offset such as 70000 in a tiny file. Both vectors must
  // have the same length, since the number of offsets sizes both arrays and bounds the loop.
  TIFFDirectory* td = &tif->tif_dir;
  // The old arrays go first, because the allocation fills the same struct and would lose the
  // pointers it held.
  _TIFFStrilesFree(&td->td_striles);
  const uint32 n = static_cast<uint32>(offsets.size());
  ASSERT_EQ(_TIFFStrilesAlloc(tif, &td->td_striles, n, "counts", "offsets"), 1);
  for (uint32 i = 0; i < n; i++) {
    td->td_striles.td_stripoffset_p[i] = offsets[i];
    td->td_striles.td_stripbytecount_p[i] = counts[i];
  }
  // These totals must match the arrays just filled. Equal values for the file and for one image
  // describe a single plane of samples. The two field bits then mark both arrays as set in this
  // directory.
  td->td_nstrips = n;
  td->td_stripsperimage = n;
  TIFFSetFieldBit(tif, FIELDBIT_STRIPOFFSETS);
  TIFFSetFieldBit(tif, FIELDBIT_STRIPBYTECOUNTS);
}

// Holds one in-memory file and one handle on it, opened in the mode of the current flavour. A test
// calls OpenNew, sets fields and writes, then calls Close before it parses anything, because the
// file is complete only once the handle has closed. The order of the members matters: tif_ is
// declared after out_ and is therefore destroyed first, so a test that stops early still closes
// its handle while the stream exists.
class DirWriteTest : public DiagnosticsTest, public ::testing::WithParamInterface<Flavour> {
 protected:
  TIFF* OpenNew() {
    tif_.reset(out_.Open(GetParam().mode));
    return tif_.get();
  }
  const std::vector<uint8_t>& Close() {
    // Resetting the pointer closes the handle and lets it write what is still pending. The
    // returned reference is to the stream's own buffer, so it stays usable for the rest of the
    // test without a copy.
    tif_.reset();
    return out_.bytes();
  }
  // The type expected for StripOffsets, and for the byte counts of a single strip: 64-bit in a
  // BigTIFF file, 32-bit in a classic one.
  uint16_t OffsetType() const { return GetParam().big ? TIFF_LONG8 : TIFF_LONG; }

  MemStream out_;
  TiffPtr tif_;
};

// ---- One directory: order, types, inline values, placement, header ----

TEST_P(DirWriteTest, OneImageDirectoryIsSortedTypedAndLinkedFromTheHeader) {
  TIFF* tif = OpenNew();
  ASSERT_TRUE(tif);
  // Set out of tag order on purpose.
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
  SetGrey(tif, 65535, 65536);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 65536u), 1);
  // 8 and 16 are the sizes of the classic and the BigTIFF header, so the strip claims to start
  // right behind the header. Nothing is written there; only the entry is tested.
  InstallStrips(tif, {GetParam().big ? 16u : 8u}, {1000});
  ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  EXPECT_TRUE(errors().empty());
  const std::vector<uint8_t>& file = Close();

  TiffParser p(file);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.big(), GetParam().big);
  EXPECT_EQ(p.big_endian(), GetParam().be);
  EXPECT_EQ(p.first_ifd() % 2, 0u);
  ParsedIfd d = p.Ifd(p.first_ifd());
  ASSERT_TRUE(d.ok);
  // The entries must come out in rising tag order although 282 and 259 were set before 256. Tag
  // 283, YResolution, is expected too, although the test sets only XResolution: the two are
  // written together.
  EXPECT_EQ(d.Tags(), (std::vector<uint16_t>{256, 257, 258, 259, 262, 273, 278, 279, 282, 283}));
  EXPECT_EQ(d.next, 0u);

  EXPECT_EQ(d.Find(256)->type, TIFF_SHORT);  // 65535 fits a SHORT
  EXPECT_EQ(d.Find(257)->type, TIFF_LONG);   // 65536 does not
  EXPECT_EQ(p.Values(*d.Find(257)), U64s{65536});
  EXPECT_EQ(d.Find(278)->type, TIFF_LONG);
  // One strip: both arrays are single inline values, without the byte-count size test.
  const ParsedEntry* so = d.Find(273);
  const ParsedEntry* sbc = d.Find(279);
  EXPECT_EQ(so->type, OffsetType());
  EXPECT_EQ(sbc->type, OffsetType());
  EXPECT_TRUE(so->inline_value);
  EXPECT_EQ(p.Values(*so), U64s{GetParam().big ? 16u : 8u});
  EXPECT_EQ(p.Values(*sbc), U64s{1000});

  const ParsedEntry* xres = d.Find(282);
  EXPECT_EQ(xres->type, TIFF_RATIONAL);
  // A rational is a pair of 32-bit numbers, so 72.0 comes back from the parser as numerator 72 and
  // denominator 1. Those 8 bytes fill the value slot of a BigTIFF entry exactly, but are twice
  // what the 4-byte slot of a classic entry can hold.
  EXPECT_EQ(p.Values(*xres), (U64s{72, 1}));
  if (GetParam().big) {
    EXPECT_TRUE(xres->inline_value);
  } else {
    // The first out-of-line value comes right after the directory.
    EXPECT_FALSE(xres->inline_value);
    // The added remainder rounds an odd end of the directory up to the next even offset, so an end
    // at 127 would put the value at 128.
    EXPECT_EQ(xres->field, d.offset + d.size + (d.offset + d.size) % 2);
  }

  // Varnex reads it back.
  MemStream in(file);
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  uint32 w = 0, h = 0;
  float xr = 0;
  EXPECT_EQ(TIFFGetField(rd.get(), TIFFTAG_IMAGEWIDTH, &w), 1);
  EXPECT_EQ(TIFFGetField(rd.get(), TIFFTAG_IMAGELENGTH, &h), 1);
  EXPECT_EQ(TIFFGetField(rd.get(), TIFFTAG_XRESOLUTION, &xr), 1);
  EXPECT_EQ(w, 65535u);
  EXPECT_EQ(h, 65536u);
  EXPECT_EQ(xr, 72.0f);
}

TEST_P(DirWriteTest, ChainedDirectoriesAndCallerValuesStayInHostOrder) {
  TIFF* tif = OpenNew();
  ASSERT_TRUE(tif);
  for (uint32 i = 0; i < 3; i++) {
    SetGrey(tif, 10 + i, 4);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u), 1);
    // The last offset does not fit 16 bits and differs in each directory, so a truncated array or
    // one taken from another directory would show up in the parsed values.
    const U64s offsets{1000, 2000, 3000, 70000 + i};
    InstallStrips(tif, offsets, {10, 11, 12, 13});
    // The checkpoint writes the directory and keeps it current, so its arrays can be inspected
    // right after they were converted for the file. In a flavour whose byte order differs from the
    // host's, a writer that swapped the arrays in place would leave swapped numbers here, and the
    // next write would swap them back.
    ASSERT_EQ(TIFFCheckpointDirectory(tif), 1);
    // The arrays held in the directory are still in host order after the write.
    for (uint32 s = 0; s < 4; s++) EXPECT_EQ(TIFFGetStrileOffset(tif, s), offsets[s]);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    // The expected numbers are 1, 3 and 5. They rise by two in each pass, once for the checkpoint
    // and once for the final write, so while writing this number is not the position in the chain,
    // which ends up with three directories.
    EXPECT_EQ(TIFFCurrentDirectory(tif), static_cast<uint16>(2 * i + 1));
  }
  EXPECT_TRUE(errors().empty());
  const std::vector<uint8_t>& file = Close();

  TiffParser p(file);
  const U64s chain = p.Chain();
  // Each directory was written twice, yet it must be linked once: a checkpoint that left its own
  // link behind would make this chain longer than three.
  ASSERT_EQ(chain.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    ParsedIfd d = p.Ifd(chain[i]);
    EXPECT_EQ(p.Values(*d.Find(256)), U64s{10 + i});
    EXPECT_EQ(p.Values(*d.Find(273)), (U64s{1000, 2000, 3000, 70000 + i}));
    EXPECT_EQ(d.Find(279)->type, TIFF_SHORT);  // strips of 10 bytes
  }
  MemStream in(file);
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  EXPECT_EQ(TIFFNumberOfDirectories(rd.get()), 3);
}

// ---- Out-of-line values and the data offset ----

TEST_P(DirWriteTest, ValuesGoInlineByTheirByteSizeAndOutOfLineAtEvenOffsets) {
  TIFF* tif = OpenNew();
  ASSERT_TRUE(tif);
  // The sizes below straddle both limits: a value is stored inside its entry up to 4 bytes in a
  // classic file and up to 8 bytes in BigTIFF. So 6 and 5 bytes are out of line in the first and
  // inline in the second, 4 bytes are inline in both, and 10 bytes in neither.
  SetGrey(tif, 4, 4);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PAGENUMBER, 1, 2), 1);  // 2 SHORTs: 4 bytes
  const uint16 three[3] = {1, 2, 3};
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8), 1);  // 3 SHORTs: 6 bytes
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ARTIST, "abcd"), 1);         // 5 bytes
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SOFTWARE, "abcdefghi"), 1);  // 10 bytes
  (void)three;
  ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  const std::vector<uint8_t>& file = Close();
  TiffParser p(file);
  ParsedIfd d = p.Ifd(p.first_ifd());
  EXPECT_TRUE(d.Find(TIFFTAG_PAGENUMBER)->inline_value);
  const ParsedEntry* bps = d.Find(TIFFTAG_BITSPERSAMPLE);
  EXPECT_EQ(p.Values(*bps), (U64s{8, 8, 8}));
  const ParsedEntry* artist = d.Find(TIFFTAG_ARTIST);
  const ParsedEntry* software = d.Find(TIFFTAG_SOFTWARE);
  // The explicit length 5 takes in the terminating zero, which counts as part of an ASCII value in
  // the file.
  EXPECT_EQ(std::string(artist->value.begin(), artist->value.end()), std::string("abcd", 5));
  if (GetParam().big) {
    EXPECT_TRUE(bps->inline_value);
    EXPECT_TRUE(artist->inline_value);
    // Software is the sole value here that is too large for a BigTIFF entry, so it must be the
    // first thing behind the directory.
    EXPECT_EQ(software->field, d.offset + d.size);
  } else {
    // BitsPerSample first (6 bytes), then Artist (5 bytes, rounded to 6), then Software.
    EXPECT_EQ(bps->field, d.offset + d.size);
    // The data area does not follow tag order. Artist is tag 315 and Software is 305, yet Artist,
    // which was set first, comes first here, while the entries in the directory are still sorted.
    EXPECT_EQ(artist->field, bps->field + 6);
    EXPECT_EQ(software->field, artist->field + 6);
  }
}

// ---- Strile array types ----

struct StrileCase {
  const char* name;
  bool big;
  uint16 compression;
  // One strip per row, so this is the image height as well.
  uint32 nstrips;
  uint32 strip_bytes;   // width of the image, one row per strip
  uint64 max_count;     // the largest byte count stored
  uint16 expect_type;   // of StripByteCounts; 0 = the write fails
  const char* message;  // of the failure
};
// The type follows the uncompressed strip size, not the stored counts. At 8192 bytes an
// uncompressed strip gets SHORT, but an LZW strip gets LONG, which leaves room for data that grows
// when compressed; 6552 is just under a tenth of 65535 and still gets SHORT. A single strip in
// BigTIFF gets LONG8 without this test. In the last case strips of 1000 bytes select SHORT, so a
// stored count of 70000 must fail rather than be cut to 16 bits.
const StrileCase kStrileCases[] = {
    {"UncompressedSmallIsShort", false, COMPRESSION_NONE, 10, 8192, 8192, TIFF_SHORT, ""},
    {"LzwSameSizeIsLong", false, COMPRESSION_LZW, 10, 8192, 8192, TIFF_LONG, ""},
    {"LzwSmallIsShort", false, COMPRESSION_LZW, 10, 6552, 6552, TIFF_SHORT, ""},
    {"UncompressedLargeIsLong", false, COMPRESSION_NONE, 2, 65536, 65536, TIFF_LONG, ""},
    {"BigOneStripIsLong8", true, COMPRESSION_NONE, 1, 1000, 1000, TIFF_LONG8, ""},
    {"BigSmallStripsAreShort", true, COMPRESSION_NONE, 4, 1000, 1000, TIFF_SHORT, ""},
    {"BigLzwMidSizeIsLong", true, COMPRESSION_LZW, 4, 70000, 70000, TIFF_LONG, ""},
    {"CountTooLargeForShort", false, COMPRESSION_NONE, 4, 1000, 70000, 0,
     "Attempt to write value larger than 0xFFFF in SHORT array."},
};

class StrileTypeTest : public DiagnosticsTest, public ::testing::WithParamInterface<StrileCase> {};

TEST_P(StrileTypeTest, ByteCountTypeFollowsStripSizeAndCompression) {
  const StrileCase& c = GetParam();
  MemStream out;
  {
    // The handle lives in its own block so that it is closed, and the file complete, before the
    // bytes are parsed below.
    TiffPtr tif(out.Open(c.big ? "w8" : "w"));
    ASSERT_TRUE(tif);
    SetGrey(tif.get(), c.strip_bytes, c.nstrips);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, c.compression), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 1u), 1);
    U64s offsets, counts;
    for (uint32 i = 0; i < c.nstrips; i++) {
      offsets.push_back(16 + i);
      // Only the last count takes the chosen value and the others are 100. This shows that the
      // type is not taken from the first elements, and that a count too large for it is noticed at
      // the end of the array as well.
      counts.push_back(i + 1 == c.nstrips ? c.max_count : 100);
    }
    InstallStrips(tif.get(), offsets, counts);
    // Clearing here means that the comparison below sees nothing but the messages of the write
    // itself.
    ClearDiagnostics();
    EXPECT_EQ(TIFFWriteDirectory(tif.get()), c.expect_type ? 1 : 0);
    if (!c.expect_type) {
      // Closing a writable handle flushes it, which would try the refused directory once more and
      // repeat the error. Marking the handle read-only before leaving prevents that. The return
      // ends the whole test, as there is no directory to parse.
      EXPECT_EQ(errors(), Diags({{"TIFFWriteDirectoryTagLongLong8Array", c.message}}));
      tif->tif_mode = O_RDONLY;  // nothing more to flush
      return;
    }
  }
  TiffParser p(out.bytes());
  ParsedIfd d = p.Ifd(p.first_ifd());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.Find(279)->type, c.expect_type);
  // Unlike the byte counts, the offsets keep the full width of the format in every case that is
  // written, however small the strips are: a small strip can still lie far into a file.
  EXPECT_EQ(d.Find(273)->type, c.big ? TIFF_LONG8 : TIFF_LONG);
  EXPECT_EQ(p.Values(*d.Find(279)).back(), c.max_count);
}

INSTANTIATE_TEST_SUITE_P(Cases, StrileTypeTest, ::testing::ValuesIn(kStrileCases),
                         [](const ::testing::TestParamInfo<StrileCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- Rationals ----

struct RationalCase {
  // Either num and den or error is meaningful. A case with an error text expects the write to
  // fail, and its two numbers are not looked at.
  double value;
  uint64_t num, den;
  const char* error;  // empty: written
};
const RationalCase kRationals[] = {
    {72.0, 72, 1, ""},
    {0.0, 0, 1, ""},
    {0.5, 2147483647u, 4294967295u, ""},
    {1.5, 4294967295u, 2863311530u, ""},
    // Beyond the largest numerator the denominator would truncate to 0: it saturates.
    {5e9, 4294967295u, 1, ""},
    {-1.0, 0, 0, "Negative value is illegal"},
    {NAN, 0, 0, "Not-a-number value is illegal"},
};

class RationalTest : public DiagnosticsTest, public ::testing::WithParamInterface<RationalCase> {};

TEST_P(RationalTest, SingleRationalConversionAndRefusals) {
  const RationalCase& c = GetParam();
  MemStream out;
  {
    TiffPtr tif(out.Open("w"));
    ASSERT_TRUE(tif);
    SetGrey(tif.get(), 1, 1);
    TIFFDirectory* td = &tif->tif_dir;
    td->td_xposition = static_cast<float>(c.value);  // the setter refuses negatives itself
    // One field bit stands for both positions, so the Y position is written as well and needs a
    // legal value of its own. The expected error can then come only from the X position.
    td->td_yposition = 0;
    TIFFSetFieldBit(tif.get(), FIELDBIT_POSITION);
    ClearDiagnostics();
    const int rc = TIFFWriteDirectory(tif.get());
    // The text is tested by its first character, so an empty string means that the write has to
    // succeed.
    if (*c.error) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(errors(), Diags({{"TIFFWriteDirectoryTagCheckedRational", c.error}}));
      tif->tif_mode = O_RDONLY;
      // Nothing links to the directory that was not written.
      EXPECT_EQ(TiffParser(out.bytes()).first_ifd(), 0u);
      return;
    }
    EXPECT_EQ(rc, 1);
  }
  TiffParser p(out.bytes());
  ParsedIfd d = p.Ifd(p.first_ifd());
  EXPECT_EQ(p.Values(*d.Find(TIFFTAG_XPOSITION)), (U64s{c.num, c.den}));
}

INSTANTIATE_TEST_SUITE_P(Values, RationalTest, ::testing::ValuesIn(kRationals));

// The array forms saturate the same way: a value beyond the largest numerator keeps the
// denominator 1 instead of 0 (which reads back as 0).
TEST_F(DiagnosticsTest, RationalArraysSaturateBeyondTheLargestNumerator) {
  MemStream out;
  {
    TiffPtr tif(out.Open("w"));
    ASSERT_TRUE(tif);
    SetGrey(tif.get(), 1, 1);
    const float rbw[6] = {0, 5e9F, 1.5F, 255, 0, 255};
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_REFERENCEBLACKWHITE, rbw), 1);
    // A private tag has to be described to the handle before it can be set. TIFF_VARIABLE2
    // together with the pass-count flag makes the setter take a 32-bit count ahead of the array
    // pointer, hence the 2u below.
    TIFFFieldInfo fi = {65010,
                        TIFF_VARIABLE2,
                        TIFF_VARIABLE2,
                        TIFF_SRATIONAL,
                        FIELD_CUSTOM,
                        1,
                        1,
                        const_cast<char*>("Signed")};
    ASSERT_EQ(TIFFMergeFieldInfo(tif.get(), &fi, 1), 0);
    // Both values lie outside the signed 32-bit range, whose upper end is 2147483647.
    const float signed_values[2] = {3e9F, -3e9F};
    ASSERT_EQ(TIFFSetField(tif.get(), 65010, 2u, signed_values), 1);
    EXPECT_EQ(TIFFWriteDirectory(tif.get()), 1);
  }
  TiffParser p(out.bytes());
  ParsedIfd d = p.Ifd(p.first_ifd());
  EXPECT_EQ(p.Values(*d.Find(TIFFTAG_REFERENCEBLACKWHITE)),
            (U64s{0, 1, 4294967295u, 1, 4294967295u, 2863311530u, 255, 1, 0, 1, 255, 1}));
  // Signed numbers come from the parser sign-extended to 64 bits, hence the cast. The negative
  // limit is -2147483647, the mirror image of the positive one, rather than the lowest 32-bit
  // integer.
  EXPECT_EQ(p.Values(*d.Find(65010)), (U64s{0x7FFFFFFF, 1, static_cast<uint64_t>(-2147483647), 1}));
}

// ---- Custom fields of every type ----

struct TypeCase {
  // Describes how one field type is held in memory and what a classic file makes of it. The width
  // can differ from the size in the file: a rational is a 4-byte float in memory and two 32-bit
  // numbers on disk. LONG8 and SLONG8 have no classic form and are left out there, while IFD8 is
  // narrowed to IFD. The position in the table matters, because the test derives the tag from it.
  TIFFDataType type;
  int width;  // in memory
  bool classic_ok;
  uint16 written_classic;  // the type in a classic file
};
const TypeCase kTypes[] = {
    {TIFF_BYTE, 1, true, TIFF_BYTE},
    {TIFF_ASCII, 1, true, TIFF_ASCII},
    {TIFF_SHORT, 2, true, TIFF_SHORT},
    {TIFF_LONG, 4, true, TIFF_LONG},
    {TIFF_RATIONAL, 4, true, TIFF_RATIONAL},
    {TIFF_SBYTE, 1, true, TIFF_SBYTE},
    {TIFF_UNDEFINED, 1, true, TIFF_UNDEFINED},
    {TIFF_SSHORT, 2, true, TIFF_SSHORT},
    {TIFF_SLONG, 4, true, TIFF_SLONG},
    {TIFF_SRATIONAL, 4, true, TIFF_SRATIONAL},
    {TIFF_FLOAT, 4, true, TIFF_FLOAT},
    {TIFF_DOUBLE, 8, true, TIFF_DOUBLE},
    {TIFF_IFD, 4, true, TIFF_IFD},
    {TIFF_LONG8, 8, false, 0},
    {TIFF_SLONG8, 8, false, 0},
    {TIFF_IFD8, 8, true, TIFF_IFD},
};

// Three values of `type` in memory, distinct, with negative ones for signed types.
std::vector<uint8_t> ThreeValues(const TypeCase& t) {
  // The same function supplies the values that are set and the values expected after reading, so
  // it has to return the same bytes on every call.
  std::vector<uint8_t> v(3 * static_cast<size_t>(t.width));
  for (int i = 0; i < 3; i++) {
    uint8_t* p = v.data() + i * t.width;
    switch (t.type) {
      case TIFF_ASCII: {
        // The third character is the terminator, so the three values form a complete string and
        // the count of 3 includes its end.
        const char s[3] = {'x', 'y', 0};
        *p = static_cast<uint8_t>(s[i]);
        break;
      }
      case TIFF_RATIONAL: {
        const float f[3] = {0.5f, 3.0f, 1000.25f};
        std::memcpy(p, &f[i], 4);
        break;
      }
      case TIFF_SRATIONAL: {
        // The fractions have no exact pair of 32-bit numbers under the conversion used, so they
        // exercise its truncation; -3 stays whole.
        const float f[3] = {-3.0f, 0.25f, -0.5f};
        std::memcpy(p, &f[i], 4);
        break;
      }
      case TIFF_FLOAT: {
        const float f = -1.5f * static_cast<float>(i + 1);
        std::memcpy(p, &f, 4);
        break;
      }
      case TIFF_DOUBLE: {
        const double d = 1e300 / (i + 1);
        std::memcpy(p, &d, 8);
        break;
      }
      default: {
        // Signed types get -2, -3 and -4, the others 0x70, 0x71 and 0x72, which fit even a single
        // byte. On a little-endian host the leading bytes of the 64-bit number are its value in
        // the narrower type, so -2 becomes 0xFE in one byte and 0xFFFE in two.
        const int64_t x = (t.type == TIFF_SBYTE || t.type == TIFF_SSHORT || t.type == TIFF_SLONG ||
                           t.type == TIFF_SLONG8)
                              ? -(i + 2)
                              : 0x70 + i;
        std::memcpy(p, &x, static_cast<size_t>(t.width));
        break;
      }
    }
  }
  return v;
}

TEST_P(DirWriteTest, CustomFieldsOfEveryTypeReadBackAsAnonymousFields) {
  TIFF* tif = OpenNew();
  ASSERT_TRUE(tif);
  SetGrey(tif, 2, 2);
  InstallStrips(tif, {16}, {4});
  std::vector<TIFFFieldInfo> infos;
  std::vector<std::string> names;
  // Each descriptor below keeps a pointer into one of these strings. Short strings store their
  // characters inside the object, so a reallocation would leave those pointers dangling. The
  // reserved room must therefore cover all 16 rows of kTypes and has to grow with the table.
  names.reserve(16);
  for (size_t i = 0; i < sizeof(kTypes) / sizeof(kTypes[0]); i++) {
    if (!GetParam().big && !kTypes[i].classic_ok) continue;
    names.push_back("Custom" + std::to_string(i));
    infos.push_back({static_cast<ttag_t>(65000 + i), TIFF_VARIABLE2, TIFF_VARIABLE2, kTypes[i].type,
                     FIELD_CUSTOM, 1, 1, const_cast<char*>(names.back().c_str())});
  }
  ASSERT_EQ(TIFFMergeFieldInfo(tif, infos.data(), static_cast<uint32>(infos.size())), 0);
  for (const TIFFFieldInfo& fi : infos) {
    // Classic files skip two rows, so a position in infos is not a position in the table. Taking
    // the index from the tag works for both.
    const TypeCase& t = kTypes[fi.field_tag - 65000];
    std::vector<uint8_t> v = ThreeValues(t);
    ASSERT_EQ(TIFFSetField(tif, fi.field_tag, 3u, v.data()), 1) << fi.field_name;
  }
  ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  EXPECT_EQ(errors(), Diags());
  const std::vector<uint8_t>& file = Close();

  TiffParser p(file);
  ParsedIfd d = p.Ifd(p.first_ifd());
  MemStream in(file);
  // No descriptors are merged into this handle, so it knows the tags only from what the file says
  // about them. That is why each one is fetched with a 32-bit count and a pointer.
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  for (const TIFFFieldInfo& fi : infos) {
    const TypeCase& t = kTypes[fi.field_tag - 65000];
    SCOPED_TRACE(fi.field_name);
    const ParsedEntry* e = d.Find(static_cast<uint16_t>(fi.field_tag));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, GetParam().big ? static_cast<uint16_t>(t.type) : t.written_classic);
    EXPECT_EQ(e->count, 3u);
    uint32 n = 0;
    void* got = nullptr;
    ASSERT_EQ(TIFFGetField(rd.get(), fi.field_tag, &n, &got), 1);
    ASSERT_EQ(n, 3u);
    const std::vector<uint8_t> want = ThreeValues(t);
    // The test looks at the type in the file, not the one that was set: an IFD8 field in a classic
    // file comes back as 4-byte numbers although 8-byte ones were set, so comparing raw memory
    // would fail.
    if (e->type == TIFF_IFD || e->type == TIFF_IFD8) {
      // Directory offsets come back in the width of the type they were written as.
      EXPECT_EQ(p.Values(*e), (U64s{0x70, 0x71, 0x72}));
      U64s back;
      for (int i = 0; i < 3; i++)
        back.push_back(e->type == TIFF_IFD ? static_cast<const uint32*>(got)[i]
                                           : static_cast<const uint64*>(got)[i]);
      EXPECT_EQ(back, (U64s{0x70, 0x71, 0x72}));
    } else if (t.type == TIFF_RATIONAL || t.type == TIFF_SRATIONAL) {
      const float* g = static_cast<const float*>(got);
      const float* w = reinterpret_cast<const float*>(want.data());
      // The allowed difference is relative to the value, as the conversion to a pair of integers
      // truncates.
      for (int i = 0; i < 3; i++) EXPECT_NEAR(g[i], w[i], 1e-6 * std::fabs(w[i]));
    } else {
      EXPECT_EQ(std::memcmp(got, want.data(), want.size()), 0);
    }
  }
  // The signed rationals of the table, exactly.
  const ParsedEntry* sr = d.Find(65009);
  // Worked through with the signed maximum 2147483647 as denominator: 0.25 gives 536870911.75, cut
  // to 0x1FFFFFFF, and -0.5 gives -1073741823. The whole number -3 keeps the denominator 1.
  EXPECT_EQ(p.Values(*sr), (U64s{static_cast<uint64_t>(-3), 1, 0x1FFFFFFF, 0x7FFFFFFF,
                                 static_cast<uint64_t>(-1073741823), 0x7FFFFFFF}));
}

TEST_F(DiagnosticsTest, Long8ValueInAClassicFileFailsTheWriteAndWritesNoLink) {
  MemStream out;
  TiffPtr tif(out.Open("w"));
  ASSERT_TRUE(tif);
  SetGrey(tif.get(), 2, 2);
  TIFFFieldInfo fi = {65100, TIFF_VARIABLE2,          TIFF_VARIABLE2, TIFF_LONG8, FIELD_CUSTOM, 1,
                      1,     const_cast<char*>("Big")};
  ASSERT_EQ(TIFFMergeFieldInfo(tif.get(), &fi, 1), 0);
  // The value would fit 32 bits, so the refusal depends on the type alone; a LONG8 field is not
  // narrowed the way an IFD8 field is.
  const uint64 v = 5;
  ASSERT_EQ(TIFFSetField(tif.get(), 65100, 1u, &v), 1);
  ClearDiagnostics();
  EXPECT_EQ(TIFFWriteDirectory(tif.get()), 0);
  EXPECT_EQ(
      errors(),
      Diags({{"TIFFWriteDirectoryTagCheckedLong8Array", "LONG8 not allowed for ClassicTIFF"}}));
  EXPECT_EQ(TiffParser(out.bytes()).first_ifd(), 0u);
  // The handle must not remember an offset for the failed directory either, or later work could
  // take it for one that exists.
  EXPECT_EQ(tif->tif_diroff, 0u);
  tif->tif_mode = O_RDONLY;
}

// The instantiation covers every DirWriteTest in this program, including the one defined further
// down, because parameters are expanded when the tests start.
INSTANTIATE_TEST_SUITE_P(Flavours, DirWriteTest, ::testing::ValuesIn(kFlavours), FlavourName);

// ---- Every settable standard tag of the registry survives a write ----

namespace registry {

// Tags that shape the image or the file, covered by the image tests instead, and legacy
// aliases of such tags.
bool Shapes(uint32 tag) {
  switch (tag) {
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_SAMPLESPERPIXEL:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_PLANARCONFIG:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_TILEDEPTH:
    case TIFFTAG_IMAGEDEPTH:
    case TIFFTAG_EXTRASAMPLES:
    // Setting this tag also sends the directories written next into its slots instead of the main
    // chain.
    case TIFFTAG_SUBIFD:
    case TIFFTAG_COLORMAP:
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_MATTEING:  // legacy aliases of ExtraSamples and SampleFormat
    case TIFFTAG_DATATYPE:
      return true;
    default:
      return false;
  }
}

// A value for each kind, set and then compared after the round trip.
struct Probe {
  // Which members are in use depends on the field's set_field_type: text for strings, real for
  // floating values, integer for whole numbers and packed pairs, bytes with count for arrays.
  // MakeProbe, Set and Check switch on that same kind and must agree about it. The field pointer
  // refers to the registry's own table and is not owned.
  const TIFFField* f;
  std::vector<uint8_t> bytes;  // array values in memory
  uint32 count = 0;
  std::string text;
  double real = 0;
  uint64 integer = 0;
};

// Valid for fields with a fixed number of values. Fields of variable length keep a negative marker
// such as TIFF_VARIABLE in this member, which the cast would turn into a huge count, so MakeProbe
// calls it for the C0 kinds alone.
uint32 FixedCount(const TIFFField* f) { return static_cast<uint32>(f->field_readcount); }

bool MakeProbe(const TIFFField* f, Probe* p) {
  // A false result means that there is no probe for this kind of field and the caller passes over
  // it. The values are chosen so that a loss would show: 70000 does not fit 16 bits, 300 does not
  // fit 8, and 123456 for an IFD8 still fits the 32-bit offsets of a classic file.
  p->f = f;
  const uint32 tag = f->field_tag;
  switch (f->set_field_type) {
    case TIFF_SETGET_ASCII:
      p->text = "value of " + std::string(f->field_name);
      return true;
    case TIFF_SETGET_UINT8:
      p->integer = 7;
      return true;
    case TIFF_SETGET_UINT16:
      // One ink agrees with the ink text further down, which holds a single name.
      p->integer = tag == TIFFTAG_NUMBEROFINKS ? 1 : 2;
      return true;
    case TIFF_SETGET_UINT32:
      p->integer = 70000;
      return true;
    case TIFF_SETGET_IFD8:
      p->integer = 123456;
      return true;
    case TIFF_SETGET_DOUBLE:
    case TIFF_SETGET_FLOAT:
      if (f->field_readcount != 1) return false;
      p->real = 2.5;
      return true;
    case TIFF_SETGET_UINT16_PAIR:
      // A pair is packed with the first value in the low half and the second in the high half. So
      // 0x00020001 stands for 1 and 2, both legal subsampling factors, and 0x00050003 for 3 and 5.
      // Set and Check take it apart in the same way.
      p->integer = tag == TIFFTAG_YCBCRSUBSAMPLING ? 0x00020001 : 0x00050003;
      return true;
    case TIFF_SETGET_C0_UINT8:
    case TIFF_SETGET_C16_UINT8:
    case TIFF_SETGET_C32_UINT8:
      // Where the caller may choose the length, 5 bytes are used: too many for a classic entry,
      // but few enough to sit inside a BigTIFF one.
      p->count = f->set_field_type == TIFF_SETGET_C0_UINT8 ? FixedCount(f) : 5;
      for (uint32 i = 0; i < p->count; i++) p->bytes.push_back(static_cast<uint8_t>(1 + i));
      return true;
    case TIFF_SETGET_C0_UINT16:
    case TIFF_SETGET_C16_UINT16:
      if (tag == TIFFTAG_EXTRASAMPLES) return false;
      p->count = f->set_field_type == TIFF_SETGET_C0_UINT16 ? FixedCount(f) : 3;
      for (uint32 i = 0; i < p->count; i++) {
        const uint16 v = static_cast<uint16>(300 + i);
        p->bytes.insert(p->bytes.end(), reinterpret_cast<const uint8_t*>(&v),
                        reinterpret_cast<const uint8_t*>(&v) + 2);
      }
      return true;
    case TIFF_SETGET_C0_UINT32:
    case TIFF_SETGET_C16_UINT32:
    case TIFF_SETGET_C32_UINT32:
      p->count = f->set_field_type == TIFF_SETGET_C0_UINT32 ? FixedCount(f) : 3;
      for (uint32 i = 0; i < p->count; i++) {
        const uint32 v = 70000 + i;
        p->bytes.insert(p->bytes.end(), reinterpret_cast<const uint8_t*>(&v),
                        reinterpret_cast<const uint8_t*>(&v) + 4);
      }
      return true;
    case TIFF_SETGET_C0_FLOAT:
    case TIFF_SETGET_C16_FLOAT:
      p->count = f->set_field_type == TIFF_SETGET_C0_FLOAT ? FixedCount(f) : 3;
      for (uint32 i = 0; i < p->count; i++) {
        const float v = 0.25f * static_cast<float>(i + 1);
        p->bytes.insert(p->bytes.end(), reinterpret_cast<const uint8_t*>(&v),
                        reinterpret_cast<const uint8_t*>(&v) + 4);
      }
      return true;
    case TIFF_SETGET_C16_ASCII:
      // The length of 4 keeps the terminator after the name as part of the value; without it the
      // string would end at three characters.
      p->text = std::string("ink\0", 4);
      return true;
    default:
      return false;
  }
}

int Set(TIFF* tif, const Probe& p) {
  // TIFFSetField takes variable arguments, so the compiler cannot adjust a wrong type. Each value
  // is cast to what the setter reads for that kind: small integers travel as int, 32-bit and
  // 64-bit ones in their own width, and floats as double.
  const uint32 tag = p.f->field_tag;
  switch (p.f->set_field_type) {
    case TIFF_SETGET_ASCII:
      return TIFFSetField(tif, tag, p.text.c_str());
    case TIFF_SETGET_UINT8:
    case TIFF_SETGET_UINT16:
      return TIFFSetField(tif, tag, static_cast<int>(p.integer));
    case TIFF_SETGET_UINT32:
      return TIFFSetField(tif, tag, static_cast<uint32>(p.integer));
    case TIFF_SETGET_IFD8:
      return TIFFSetField(tif, tag, static_cast<uint64>(p.integer));
    case TIFF_SETGET_DOUBLE:
    case TIFF_SETGET_FLOAT:
      return TIFFSetField(tif, tag, p.real);
    case TIFF_SETGET_UINT16_PAIR:
      return TIFFSetField(tif, tag, static_cast<int>(p.integer & 0xFFFF),
                          static_cast<int>(p.integer >> 16));
    case TIFF_SETGET_C16_ASCII:
      return TIFFSetField(tif, tag, static_cast<int>(p.text.size()), p.text.data());
    default:
      // Fields that pass a count take it before the pointer. Fixed-size fields take the pointer
      // alone and rely on the array having exactly the registered number of values.
      if (p.f->field_passcount)
        return TIFFSetField(tif, tag, static_cast<int>(p.count), p.bytes.data());
      return TIFFSetField(tif, tag, p.bytes.data());
  }
}

template <class T>
std::string CheckScalar(TIFF* tif, uint32 tag, uint64 want) {
  // T has to be the exact type the field returns, because TIFFGetField writes through an untyped
  // pointer: a wider write would run past v.
  T v = 0;
  if (TIFFGetField(tif, tag, &v) != 1) return "missing";
  return v == want ? "" : "got " + std::to_string(v);
}

// Reads the value back and compares; returns a description of the difference, or "".
std::string Check(TIFF* tif, const Probe& p) {
  const uint32 tag = p.f->field_tag;
  switch (p.f->set_field_type) {
    case TIFF_SETGET_ASCII: {
      char* s = nullptr;
      if (TIFFGetField(tif, tag, &s) != 1 || !s) return "missing";
      return p.text == s ? "" : std::string("got ") + s;
    }
    case TIFF_SETGET_UINT8:
      return CheckScalar<uint8>(tif, tag, p.integer);
    case TIFF_SETGET_UINT16:
      return CheckScalar<uint16>(tif, tag, p.integer);
    case TIFF_SETGET_UINT32:
      return CheckScalar<uint32>(tif, tag, p.integer);
    case TIFF_SETGET_IFD8:
      return CheckScalar<uint64>(tif, tag, p.integer);
    case TIFF_SETGET_DOUBLE:
    case TIFF_SETGET_FLOAT: {
      double got;
      // The kind used for setting does not tell how wide the returned number is. Fields declared
      // as DOUBLE or without a type give back a double, the others, such as rationals, a float,
      // and the variable behind the pointer must match.
      if (p.f->field_type == TIFF_DOUBLE || p.f->field_type == TIFF_NOTYPE) {
        double v = 0;
        if (TIFFGetField(tif, tag, &v) != 1) return "missing";
        got = v;
      } else {
        float v = 0;
        if (TIFFGetField(tif, tag, &v) != 1) return "missing";
        got = v;
      }
      return std::fabs(got - p.real) < 1e-6 ? "" : "got " + std::to_string(got);
    }
    case TIFF_SETGET_UINT16_PAIR: {
      uint16 a = 0, b = 0;
      if (TIFFGetField(tif, tag, &a, &b) != 1) return "missing";
      return a == (p.integer & 0xFFFF) && b == (p.integer >> 16) ? "" : "pair differs";
    }
    case TIFF_SETGET_C16_ASCII: {
      char* s = nullptr;
      if (TIFFGetField(tif, tag, &s) != 1 || !s) return "missing";
      return std::memcmp(s, p.text.data(), p.text.size()) == 0 ? "" : "text differs";
    }
    default: {
      uint32 n32 = 0;
      uint16 n16 = 0;
      void* v = nullptr;
      int ok;
      // There are three calling forms: a pointer alone for fixed-size fields, a 32-bit count first
      // for TIFF_VARIABLE2 fields, and a 16-bit count first for the rest. The count variable must
      // have the width the getter writes.
      if (!p.f->field_passcount)
        ok = TIFFGetField(tif, tag, &v);
      else if (p.f->field_readcount == TIFF_VARIABLE2)
        ok = TIFFGetField(tif, tag, &n32, &v);
      else
        ok = TIFFGetField(tif, tag, &n16, &v);
      if (ok != 1 || !v) return "missing";
      // At most one of the two counts was written and the other is still 0, so the nonzero one is
      // the answer. A fixed-size field reports no count, and its own expected count stands in.
      const uint32 n = p.f->field_passcount ? (n32 ? n32 : n16) : p.count;
      if (n != p.count) return "count " + std::to_string(n);
      const bool floats = p.f->set_field_type == TIFF_SETGET_C0_FLOAT ||
                          p.f->set_field_type == TIFF_SETGET_C16_FLOAT;
      // Integers must match byte for byte. Floats may have been stored as rationals and are
      // compared with a tolerance.
      if (!floats) return std::memcmp(v, p.bytes.data(), p.bytes.size()) == 0 ? "" : "differs";
      const float* g = static_cast<const float*>(v);
      const float* w = reinterpret_cast<const float*>(p.bytes.data());
      for (uint32 i = 0; i < n; i++)
        if (std::fabs(g[i] - w[i]) > 1e-6f) return "float " + std::to_string(i) + " differs";
      return "";
    }
  }
}

TEST_F(DiagnosticsTest, CustomValueOfATypeWithoutAWriterFailsTheWrite) {
  MemStream out;
  TiffPtr tif(out.Open("w"));
  ASSERT_TRUE(tif);
  SetGrey(tif.get(), 2, 2);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ARTIST, "someone"), 1);
  // A descriptor no registry makes: its type has no entry writer.
  TIFFDirectory* td = &tif->tif_dir;
  // Artist is the one field here kept in the list of custom values; those set by SetGrey live in
  // the directory struct. That makes index 0 the right one to tamper with.
  ASSERT_EQ(td->td_customValueCount, 1);
  TIFFField odd = *td->td_customValues[0].info;
  odd.field_type = TIFF_NOTYPE;
  const TIFFField* saved = td->td_customValues[0].info;
  td->td_customValues[0].info = &odd;
  ClearDiagnostics();
  EXPECT_EQ(TIFFWriteDirectory(tif.get()), 0);
  EXPECT_EQ(errors(),
            Diags({{"TIFFWriteDirectorySec", "Cannot write tag 315: unsupported field type 0"}}));
  EXPECT_EQ(TiffParser(out.bytes()).first_ifd(), 0u);
  // The local descriptor dies before the handle does, as it was declared later, so the original
  // pointer has to be back before the handle closes. Between the swap and this line there are only
  // EXPECT checks, which do not leave the function, so the restore is reached even when one fails.
  td->td_customValues[0].info = saved;
  tif->tif_mode = O_RDONLY;
}

}  // namespace registry

TEST_P(DirWriteTest, EverySettableStandardTagReadsBackEqual) {
  TIFF* tif = OpenNew();
  ASSERT_TRUE(tif);
  SetGrey(tif, 4, 4);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u), 1);
  std::vector<registry::Probe> probes;
  const TIFFFieldArray* fields = _TIFFGetFields();
  for (uint32 i = 0; i < fields->count; i++) {
    const TIFFField* f = &fields->fields[i];
    // A tag in a file is a 16-bit number. Registry entries above 0xFFFF are settings of the
    // library that have no place in a directory.
    if (f->field_tag > 0xFFFF || registry::Shapes(f->field_tag)) continue;
    registry::Probe p;
    if (!registry::MakeProbe(f, &p)) continue;
    // A tag registered twice (with two types) is probed once.
    bool seen = false;
    for (const registry::Probe& q : probes) seen |= q.f->field_tag == f->field_tag;
    if (seen) continue;
    SCOPED_TRACE(f->field_name);
    ASSERT_EQ(registry::Set(tif, p), 1);
    probes.push_back(p);
  }
  // Tables sized by the image: one transfer curve for one 8-bit sample.
  std::vector<uint16> curve(256);
  // Multiplying by 257 spreads 0 to 255 over the full 16-bit range: 1 becomes 257 and 255 becomes
  // 65535. The table has 256 entries because SetGrey asked for 8 bits, and Shapes keeps the loop
  // above from changing that.
  for (int i = 0; i < 256; i++) curve[static_cast<size_t>(i)] = static_cast<uint16>(i * 257);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, curve.data()), 1);
  // Guards the test against proving nothing: if the registry loop skipped nearly every field, all
  // later comparisons would still pass.
  EXPECT_GT(probes.size(), 60u);

  std::vector<uint8_t> pixels(16, 9);
  // The data comes after all the fields, since many fields may no longer be changed once writing
  // has begun. The 16 bytes are the whole 4 x 4 image in its single strip.
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, pixels.data(), 16), 16);
  ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  EXPECT_EQ(errors(), Diags());
  const std::vector<uint8_t>& file = Close();

  MemStream in(file);
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  for (const registry::Probe& p : probes)
    EXPECT_EQ(registry::Check(rd.get(), p), "") << p.f->field_name;
  uint16 *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
  // The getter takes three pointers even for a grey image, and the two it has no curve for are
  // expected to be null.
  ASSERT_EQ(TIFFGetField(rd.get(), TIFFTAG_TRANSFERFUNCTION, &t0, &t1, &t2), 1);
  EXPECT_EQ(std::vector<uint16>(t0, t0 + 256), curve);
  EXPECT_EQ(t1, nullptr);
  TiffParser parser(file);
  EXPECT_EQ(parser.Ifd(parser.first_ifd()).Find(TIFFTAG_TRANSFERFUNCTION)->count, 256u);
}

// ---- SubIFDs, custom directories, checkpoints ----

// Writes one w x 1 grey image with pixel value `v` as the current directory's data.
void WriteImage(TIFF* tif, uint32 w, uint8 v) {
  SetGrey(tif, w, 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u), 1);
  std::vector<uint8_t> row(w, v);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, row.data(), static_cast<tmsize_t>(w)),
            static_cast<tmsize_t>(w));
}

// The first pixel of the current directory of a handle open for reading.
int FirstPixel(TIFF* tif) {
  // The buffer is larger than any strip of the images in these tests, which are at most 8 pixels
  // wide. A failed or empty read gives -1, which no pixel value can equal.
  uint8 px[64];
  if (TIFFReadEncodedStrip(tif, 0, px, sizeof(px)) <= 0) return -1;
  return px[0];
}

class SubifdTest : public DiagnosticsTest, public ::testing::WithParamInterface<Flavour> {};

// Also when a SubIFD is checkpointed before its data and has grown by the next
// checkpoint: it moves to the end of the file, and its parent's slot follows it.
TEST_P(SubifdTest, NextDirectoriesFillTheSlotsAndTheOneAfterJoinsTheChain) {
  // One SubIFD offset sits inside the parent's entry, while two are stored out of line, so the
  // writer has to patch the slot in two different places. Both are tried with and without a
  // checkpoint.
  for (const bool checkpointed : {false, true})
    for (int nsub : {1, 2}) {
      SCOPED_TRACE(std::to_string(nsub) + (checkpointed ? " checkpointed" : ""));
      MemStream out;
      {
        TiffPtr tif(out.Open(GetParam().mode));
        ASSERT_TRUE(tif);
        WriteImage(tif.get(), 8, 1);
        // The zeros reserve the slots. Writing the parent with nsub of them makes the next nsub
        // directories fill those slots in order instead of joining the main chain.
        const uint64 placeholders[2] = {0, 0};
        ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_SUBIFD, nsub, placeholders), 1);
        ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
        for (int i = 0; i < nsub; i++) {
          const uint8 v = static_cast<uint8>(10 + i);
          if (checkpointed) {
            SetGrey(tif.get(), 4, 1);
            ASSERT_EQ(TIFFCheckpointDirectory(tif.get()), 1);
            // The first copy of the SubIFD was written before its strip, so the strip lands behind
            // it. With the description added, the directory no longer fits its old place, and the
            // second checkpoint must put it at a higher offset.
            const uint64 first_place = TIFFCurrentDirOffset(tif.get());
            const uint8 row[4] = {v, v, v, v};
            ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, const_cast<uint8*>(row), 4), 4);
            ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION,
                                   "a description much longer than anything inline"),
                      1);
            ASSERT_EQ(TIFFCheckpointDirectory(tif.get()), 1);
            EXPECT_GT(TIFFCurrentDirOffset(tif.get()), first_place);
          } else {
            WriteImage(tif.get(), 4, v);
          }
          ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
        }
        // By now every slot is filled, so this directory has to link behind the parent again.
        WriteImage(tif.get(), 6, 2);
        ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
      }
      EXPECT_EQ(errors(), Diags());
      TiffParser p(out.bytes());
      const U64s chain = p.Chain();
      ASSERT_EQ(chain.size(), 2u);  // the parent and the directory after its SubIFDs
      ParsedIfd parent = p.Ifd(chain[0]);
      const ParsedEntry* sub = parent.Find(TIFFTAG_SUBIFD);
      ASSERT_NE(sub, nullptr);
      EXPECT_EQ(sub->type, GetParam().big ? TIFF_IFD8 : TIFF_IFD);
      EXPECT_EQ(sub->inline_value, nsub == 1);
      const U64s subs = p.Values(*sub);
      ASSERT_EQ(subs.size(), static_cast<size_t>(nsub));

      MemStream in(out.bytes());
      TiffPtr rd(in.Open("r"));
      ASSERT_TRUE(rd);
      EXPECT_EQ(TIFFNumberOfDirectories(rd.get()), 2);
      for (int i = 0; i < nsub; i++) {
        EXPECT_NE(subs[static_cast<size_t>(i)], 0u);
        // SubIFDs are reached by their file offset, as they have no number in the main chain.
        ASSERT_EQ(TIFFSetSubDirectory(rd.get(), subs[static_cast<size_t>(i)]), 1);
        EXPECT_EQ(FirstPixel(rd.get()), 10 + i);
        char* desc = nullptr;
        // The description was added after the first checkpoint, so finding it proves that the
        // parent's slot leads to the moved copy and not to the one left behind.
        EXPECT_EQ(TIFFGetField(rd.get(), TIFFTAG_IMAGEDESCRIPTION, &desc), checkpointed ? 1 : 0);
      }
      ASSERT_EQ(TIFFSetDirectory(rd.get(), 1), 1);
      EXPECT_EQ(FirstPixel(rd.get()), 2);
    }
}

TEST_P(SubifdTest, ExifDirectoryIsWrittenUnlinkedAndFoundFromItsImage) {
  MemStream out;
  uint64 exif_off = 0;
  {
    TiffPtr tif(out.Open(GetParam().mode));
    ASSERT_TRUE(tif);
    WriteImage(tif.get(), 4, 5);
    ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
    // This has to be a copy: the stream's buffer changes with the writes that follow, and the
    // snapshot is compared with it afterwards.
    const std::vector<uint8_t> before = out.bytes();

    ASSERT_EQ(TIFFCreateEXIFDirectory(tif.get()), 0);
    ASSERT_EQ(TIFFSetField(tif.get(), EXIFTAG_EXPOSURETIME, 0.004), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), EXIFTAG_EXPOSUREBIASVALUE, -0.5), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), EXIFTAG_DATETIMEORIGINAL, "2026:12:21 03:00:00"), 1);
    // The EXIF directory is written before the image that refers to it, because its offset becomes
    // known only here. The call hands the offset back and links it from nowhere.
    ASSERT_EQ(TIFFWriteCustomDirectory(tif.get(), &exif_off), 1);
    // At an even offset at the end; the header and the chain are unchanged.
    EXPECT_EQ(exif_off % 2, 0u);
    EXPECT_GE(exif_off, before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), out.bytes().begin()));

    // The handle still holds the EXIF fields, so an empty image directory is started before the
    // next image is described. Like TIFFCreateEXIFDirectory, this call returns 0 on success, where
    // the setters return 1.
    ASSERT_EQ(TIFFCreateDirectory(tif.get()), 0);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_EXIFIFD, exif_off), 1);
    WriteImage(tif.get(), 4, 6);
    ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  }
  EXPECT_EQ(errors(), Diags());
  MemStream in(out.bytes());
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  EXPECT_EQ(TIFFNumberOfDirectories(rd.get()), 2);
  ASSERT_EQ(TIFFSetDirectory(rd.get(), 1), 1);
  uint64 off = 0;
  // The offset is fetched first, because reading the EXIF directory replaces the image directory
  // that holds it as the current one.
  ASSERT_EQ(TIFFGetField(rd.get(), TIFFTAG_EXIFIFD, &off), 1);
  EXPECT_EQ(off, exif_off);
  ASSERT_EQ(TIFFReadEXIFDirectory(rd.get(), off), 1);
  float exposure = 0, bias = 0;
  char* when = nullptr;
  ASSERT_EQ(TIFFGetField(rd.get(), EXIFTAG_EXPOSURETIME, &exposure), 1);
  ASSERT_EQ(TIFFGetField(rd.get(), EXIFTAG_EXPOSUREBIASVALUE, &bias), 1);
  ASSERT_EQ(TIFFGetField(rd.get(), EXIFTAG_DATETIMEORIGINAL, &when), 1);
  // The exposure time was stored as a fraction and is returned as a float, so it is close to 0.004
  // but not equal to it.
  EXPECT_NEAR(exposure, 0.004, 1e-9);
  EXPECT_NEAR(bias, -0.5, 1e-9);
  EXPECT_STREQ(when, "2026:12:21 03:00:00");
}

// A checkpointed directory is written again at its offset at the end; strips written after
// the checkpoint go after it. When it has grown meanwhile (an entry and a long value more),
// it moves to the end of the file instead of overwriting those strips.
TEST_P(SubifdTest, CheckpointedDirectoryIsWrittenAgainInPlaceOrMovedWhenItGrew) {
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "grown" : "same size");
    MemStream out;
    uint64 first_place = 0;
    {
      TiffPtr tif(out.Open(GetParam().mode));
      ASSERT_TRUE(tif);
      SetGrey(tif.get(), 4, 2);
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 1u), 1);
      const uint8 row0[4] = {1, 1, 1, 1}, row1[4] = {2, 2, 2, 2};
      ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, const_cast<uint8*>(row0), 4), 4);
      ASSERT_EQ(TIFFCheckpointDirectory(tif.get()), 1);
      first_place = TIFFCurrentDirOffset(tif.get());
      // The directory is the last thing in the file at this point. The second strip must start at
      // or after this size, or it would overwrite what the checkpoint has just written.
      const uint64 end_after_checkpoint = out.bytes().size();
      ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 1, const_cast<uint8*>(row1), 4), 4);
      EXPECT_GE(TIFFGetStrileOffset(tif.get(), 1), end_after_checkpoint);
      if (grow) {
        ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION,
                               "a description much longer than anything inline"),
                  1);
      }
      ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
    }
    EXPECT_EQ(errors(), Diags());
    const U64s chain = TiffParser(out.bytes()).Chain();
    // However often the directory was written, the header must lead to one copy of it, and that
    // copy must end the chain.
    ASSERT_EQ(chain.size(), 1u);
    if (grow) {
      EXPECT_GT(chain[0], first_place);
    } else {
      EXPECT_EQ(chain[0], first_place);
    }
    MemStream in(out.bytes());
    TiffPtr rd(in.Open("r"));
    ASSERT_TRUE(rd);
    uint8 row[4] = {0};
    // The second strip lies right where a grown directory would have spilled over, so reading its
    // pixels intact shows that the move took place in time.
    ASSERT_EQ(TIFFReadEncodedStrip(rd.get(), 1, row, 4), 4);
    EXPECT_EQ(row[0], 2);
    char* desc = nullptr;
    EXPECT_EQ(TIFFGetField(rd.get(), TIFFTAG_IMAGEDESCRIPTION, &desc), grow ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, SubifdTest, ::testing::ValuesIn(kFlavours), FlavourName);

// ---- Directories written without image data ----

// A directory whose image fields are set but whose data was never written gets zero-filled
// strip or tile arrays, as the first write of data would have set them up, and reopens;
// one without ImageWidth, which no reader can open, is refused with a message.
struct NoDataCase {
  const char* name;
  const char* mode;
  bool tiled;
  uint16 planar;
  // The count for a 40 x 20 image with 3 samples. Strips of 8 rows: 20 / 8 rounds up to 3, and
  // separate planes need 3 for each sample, so 9. Tiles of 16 x 16: 3 across and 2 down make 6.
  uint32 nstriles;
};

class NoDataTest : public DiagnosticsTest, public ::testing::WithParamInterface<NoDataCase> {};

TEST_P(NoDataTest, DirectoryWithoutDataGetsZeroFilledArraysAndReopens) {
  const NoDataCase& c = GetParam();
  MemStream out;
  {
    TiffPtr tif(out.Open(c.mode));
    ASSERT_TRUE(tif);
    SetGrey(tif.get(), 40, 20);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, c.planar), 1);
    if (c.tiled) {
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_TILEWIDTH, 16u), 1);
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_TILELENGTH, 16u), 1);
    } else {
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 8u), 1);
    }
    // No strip or tile has been written by now, so the writer itself has to work out the number of
    // entries and create the arrays.
    ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  }
  EXPECT_EQ(errors(), Diags());
  TiffParser p(out.bytes());
  ParsedIfd d = p.Ifd(p.first_ifd());
  // Tiled images use tags of their own for these arrays, so the pair to look for depends on the
  // layout.
  for (uint16 tag : c.tiled ? std::vector<uint16>{TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS}
                            : std::vector<uint16>{TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS}) {
    const ParsedEntry* e = d.Find(tag);
    ASSERT_NE(e, nullptr) << tag;
    EXPECT_EQ(p.Values(*e), U64s(c.nstriles, 0)) << tag;
  }
  MemStream in(out.bytes());
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd) << ::testing::PrintToString(errors());
  EXPECT_EQ(TIFFIsTiled(rd.get()), c.tiled ? 1 : 0);
  EXPECT_EQ(c.tiled ? TIFFNumberOfTiles(rd.get()) : TIFFNumberOfStrips(rd.get()), c.nstriles);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDataTest,
    ::testing::Values(NoDataCase{"Strips", "w", false, PLANARCONFIG_CONTIG, 3},
                      NoDataCase{"SeparateStripsBigTiff", "w8", false, PLANARCONFIG_SEPARATE, 9},
                      NoDataCase{"TilesBigEndian", "wb", true, PLANARCONFIG_CONTIG, 6},
                      NoDataCase{"DeferredStrips", "wD", false, PLANARCONFIG_CONTIG, 3}),
    [](const ::testing::TestParamInfo<NoDataCase>& i) { return std::string(i.param.name); });

TEST_F(DiagnosticsTest, DirectoryWithoutImageWidthIsRefused) {
  MemStream out;
  TiffPtr tif(out.Open("w"));
  ASSERT_TRUE(tif);
  // One ordinary field is set, so the directory is not empty and the refusal is down to the
  // missing width.
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ARTIST, "nobody"), 1);
  EXPECT_EQ(TIFFWriteDirectory(tif.get()), 0);
  EXPECT_EQ(errors(),
            (Diags{{"TIFFWriteDirectory", "Must set \"ImageWidth\" before writing a directory"}}));
}

}  // namespace
