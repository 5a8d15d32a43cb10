// Directory reports: the ASCII escaping helpers and TIFFPrintDirectory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace {

using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

// Collects what a printer writes to a FILE*.
class StreamCapture {
 public:
  // open_memstream keeps the addresses of buf_ and len_ and fills them in on a flush or close. The
  // member initializers run before this body, so they cannot wipe what it sets.
  StreamCapture() { file_ = open_memstream(&buf_, &len_); }
  // Closing comes before freeing: fclose flushes and may still move the buffer, and it leaves the
  // final pointer in buf_. If the stream failed to open, buf_ is null and free does nothing.
  ~StreamCapture() {
    if (file_ != nullptr) fclose(file_);
    free(buf_);
  }
  // A copy would close the same stream and free the same buffer a second time. The stream also
  // writes through the addresses of this object's own members, so the object has to stay where it
  // was built.
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  FILE* file() { return file_; }
  // The flush is what brings buf_ and len_ up to date; without it they could be stale or still
  // null. Taking len_ bytes keeps embedded NULs, and the stream stays open, so a later call
  // returns the earlier text plus whatever was added.
  std::string text() {
    fflush(file_);
    return std::string(buf_, len_);
  }

 private:
  FILE* file_ = nullptr;
  char* buf_ = nullptr;
  size_t len_ = 0;
};

struct AsciiCase {
  const char* name;
  // A std::string rather than a char pointer, so that a case can hold a NUL in the middle of its
  // input.
  std::string input;
  size_t bound;  // characters allowed to _TIFFprintAsciiBounded
  const char* want;
};

// googletest finds this overload through the namespace of AsciiCase and shows the case name in
// failure messages instead of a dump of the object's bytes.
void PrintTo(const AsciiCase& c, std::ostream* os) { *os << c.name; }

class PrintAsciiBounded : public ::testing::TestWithParam<AsciiCase> {};

// The bound goes in separately from the NUL-terminated pointer, so a case shows which of the two
// ends the output first.
TEST_P(PrintAsciiBounded, EscapesAndStops) {
  const AsciiCase& c = GetParam();
  StreamCapture out;
  _TIFFprintAsciiBounded(out.file(), c.input.c_str(), c.bound);
  EXPECT_EQ(out.text(), c.want);
}

// Tab, backspace, return, newline and vertical tab become letter escapes; other unprintable bytes
// become three octal digits, so 0x1b prints as \033 and form feed as \014. The bytes 0x80 and 0xff
// check that a signed char is not widened into a longer number. Quotes and backslashes pass
// unchanged. StopsAtNul gives its length of 5 explicitly, because the plain constructor would
// itself stop at the NUL; the output is "ab" although the bound would admit all five bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintAsciiBounded,
    ::testing::Values(AsciiCase{"PrintableUnchanged", " az~AZ09\"\\", 100, " az~AZ09\"\\"},
                      AsciiCase{"LetterEscapes", "a\tb\bc\rd\ne\vf", 100, "a\\tb\\bc\\rd\\ne\\vf"},
                      AsciiCase{"OctalEscapesThreeDigits", "\x01\x1b\x7f\x80\xff", 100,
                                "\\001\\033\\177\\200\\377"},
                      AsciiCase{"FormFeedIsOctal", "\f", 100, "\\014"},
                      AsciiCase{"StopsAtBound", "abcdef", 3, "abc"},
                      AsciiCase{"BoundZeroPrintsNothing", "abc", 0, ""},
                      AsciiCase{"StopsAtNul", std::string("ab\0cd", 5), 5, "ab"}),
    [](const ::testing::TestParamInfo<AsciiCase>& info) { return std::string(info.param.name); });

// The variant without a bound runs to the terminating NUL and applies the same escapes.
TEST(PrintAscii, WholeStringEscaped) {
  StreamCapture out;
  _TIFFprintAscii(out.file(), "x\ty\001");
  EXPECT_EQ(out.text(), "x\\ty\\001");
}

// The helper adds the two-space indent, the quotes and the final newline. The newline inside the
// value is escaped, which keeps the entry on one line.
TEST(PrintAsciiTag, QuotesAndEscapesValue) {
  StreamCapture out;
  _TIFFprintAsciiTag(out.file(), "Name", "two\nlines");
  EXPECT_EQ(out.text(), "  Name: \"two\\nlines\"\n");
}

// The arguments are unsigned long long, so fmt needs ll conversions such as %llx. Arguments that
// fmt does not use are ignored by snprintf, which lets callers pass fewer than three. Text beyond
// 255 characters would be cut.
std::string Format(const char* fmt, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0) {
  char buf[256];
  snprintf(buf, sizeof(buf), fmt, a, b, c);
  return buf;
}

// A directory built field by field on a handle opened for writing.
class PrintDirectory : public varnex_test::DiagnosticsTest {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so the tests can use tif()
  // without checking it again. With Compression unset, Body() is empty until a test sets a field,
  // and exact comparisons then see just that field's lines.
  void SetUp() override {
    tif_.reset(stream_.Open("w"));
    ASSERT_NE(tif_, nullptr);
    // A new directory starts with Compression present; most cases look at
    // other blocks on their own.
    ASSERT_EQ(TIFFUnsetField(tif(), TIFFTAG_COMPRESSION), 1);
  }

  TIFF* tif() { return tif_.get(); }

  // Each call uses a fresh capture, so one test can print the same directory several times, with
  // different flags or after changing a field.
  std::string Report(long flags = TIFFPRINT_NONE) {
    StreamCapture out;
    TIFFPrintDirectory(tif(), out.file(), flags);
    return out.text();
  }
  // The report without its first line, the directory offset.
  std::string Body(long flags = TIFFPRINT_NONE) {
    const std::string r = Report(flags);
    const size_t nl = r.find('\n');
    // For "TIFF Directory at offset 0x0 (0)\n  Compression Scheme: None\n" this leaves "
    // Compression Scheme: None\n". A report without a newline is returned whole, so that a failed
    // comparison shows what was printed.
    return nl == std::string::npos ? r : r.substr(nl + 1);
  }

  // Registers client fields for this directory.
  void Merge(const std::vector<TIFFFieldInfo>& info) {
    // TIFFMergeFieldInfo returns 0 on success. A failed assertion here leaves only this helper,
    // not the calling test, which then runs on to its own checks on TIFFSetField. Callers keep
    // field names in static arrays, because the name member is a non-const char pointer and the
    // handle is closed after the test body has returned.
    ASSERT_EQ(TIFFMergeFieldInfo(tif(), info.data(), static_cast<uint32>(info.size())), 0);
  }

 private:
  // Members are destroyed in reverse order of declaration, so tif_ closes while stream_ still
  // exists. Swapping the two declarations would break that.
  MemStream stream_;  // outlives the handle
  TiffPtr tif_;
};

// Compression is put back here because SetUp removed it. The directory has not been written to the
// stream, so its offset prints as 0, in hex and in decimal.
TEST_F(PrintDirectory, NewDirectoryPrintsOffsetAndCompression) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
  EXPECT_EQ(Report(), "TIFF Directory at offset 0x0 (0)\n  Compression Scheme: None\n");
}

TEST_F(PrintDirectory, OnlyDimensionsPrintOneLine) {
  TIFFSetField(tif(), TIFFTAG_IMAGEWIDTH, 10);
  TIFFSetField(tif(), TIFFTAG_IMAGELENGTH, 20);
  EXPECT_EQ(Report(), "TIFF Directory at offset 0x0 (0)\n  Image Width: 10 Image Length: 20\n");
}

// One standard block: what is set and the exact lines it prints.
struct FieldCase {
  const char* name;
  // A callable rather than a ready handle, because the cases are built when the suite is
  // registered, before SetUp opens a file.
  std::function<void(TIFF*)> set;
  const char* want;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter without a second test base class; TestWithParam would
// bring in its own copy of testing::Test beside the one from PrintDirectory.
class PrintStandardField : public PrintDirectory,
                           public ::testing::WithParamInterface<FieldCase> {};

// The setters' results are not checked one by one. A refused value shows up as a missing line, and
// because the whole body is compared, an unexpected extra line fails as well.
TEST_P(PrintStandardField, PrintsItsLines) {
  GetParam().set(tif());
  EXPECT_EQ(Body(), GetParam().want);
  EXPECT_TRUE(errors().empty());
}

// These arrays go through the variadic setter as bare pointers, so the compiler checks and
// converts nothing. The element types have to be the ones the library reads: 64-bit offsets,
// floats for the black/white pairs and doubles for sample limits.
const uint64 kSubIfds[2] = {1000, 123456};
const float kRefBlackWhite[6] = {0, 255, 128, 255, 128.5f, 255};
const double kSMax[3] = {1, 2.5, 300};

// The subfile type is a bit mask: 5 is 1 + 4, so two names are joined by a slash. The value 15
// also contains bit 8, which adds no name but still shows in the number, and 0 leaves the number
// alone.
INSTANTIATE_TEST_SUITE_P(
    Blocks, PrintStandardField,
    ::testing::Values(
        FieldCase{"SubfileTypeReducedAndMask",
                  [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, 5); },
                  "  Subfile Type: reduced-resolution image/transparency mask (5 = 0x5)\n"},
        FieldCase{"SubfileTypePage", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, 2); },
                  "  Subfile Type: multi-page document (2 = 0x2)\n"},
        FieldCase{"SubfileTypeAllBits", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, 15); },
                  "  Subfile Type: reduced-resolution image/multi-page document/transparency "
                  "mask (15 = 0xf)\n"},
        FieldCase{"SubfileTypeZero", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0); },
                  "  Subfile Type: (0 = 0x0)\n"},
        FieldCase{"ImageDepth",
                  [](TIFF* t) {
                    // Depth extends the dimension line instead of starting a new one; the tile
                    // case below behaves the same way.
                    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
                    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 5);
                    TIFFSetField(t, TIFFTAG_IMAGEDEPTH, 6);
                  },
                  "  Image Width: 4 Image Length: 5 Image Depth: 6\n"},
        FieldCase{"TileDimensionsAndDepth",
                  [](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
                    TIFFSetField(t, TIFFTAG_TILELENGTH, 32);
                    TIFFSetField(t, TIFFTAG_TILEDEPTH, 2);
                  },
                  "  Tile Width: 16 Tile Length: 32 Tile Depth: 2\n"},
        FieldCase{"ResolutionWithoutUnit",
                  [](TIFF* t) {
                    // Written as 300.0, not 300: the variadic setter takes a double here, and an
                    // int argument would not be converted. With no unit set, nothing follows the
                    // two numbers.
                    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
                    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.5);
                  },
                  "  Resolution: 300, 72.5\n"},
        FieldCase{"ResolutionUnitless",
                  [](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_XRESOLUTION, 1.0);
                    TIFFSetField(t, TIFFTAG_YRESOLUTION, 2.0);
                    // An explicit "no unit" is told apart from an absent unit: it prints a suffix,
                    // where the case above prints none.
                    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
                  },
                  "  Resolution: 1, 2 (unitless)\n"},
        FieldCase{"ResolutionInch",
                  [](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0);
                    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0);
                    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
                  },
                  "  Resolution: 72, 72 pixels/inch\n"},
        FieldCase{"ResolutionCentimetre",
                  [](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_XRESOLUTION, 118.0);
                    TIFFSetField(t, TIFFTAG_YRESOLUTION, 118.0);
                    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
                  },
                  "  Resolution: 118, 118 pixels/cm\n"},
        FieldCase{"Position",
                  [](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_XPOSITION, 1.5);
                    TIFFSetField(t, TIFFTAG_YPOSITION, 0.25);
                  },
                  "  Position: 1.5, 0.25\n"},
        FieldCase{"BitsPerSample", [](TIFF* t) { TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16); },
                  "  Bits/Sample: 16\n"},
        FieldCase{"ExtraSamples",
                  [](TIFF* t) {
                    const uint16 v[2] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA};
                    // SamplesPerPixel goes first, because libtiff refuses more extra samples than
                    // the image has samples, and the default of one sample is too few for two
                    // extras. The report still lists the extra samples before the sample count.
                    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
                    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 2, v);
                  },
                  "  Extra Samples: 2<unspecified, unassoc-alpha>\n  Samples/Pixel: 4\n"},
        FieldCase{"ExtraSamplesAssociatedAlpha",
                  [](TIFF* t) {
                    const uint16 v[1] = {EXTRASAMPLE_ASSOCALPHA};
                    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 2);
                    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, v);
                  },
                  "  Extra Samples: 1<assoc-alpha>\n  Samples/Pixel: 2\n"},
        FieldCase{"ExtraSamplesCountZeroIsSilent",
                  [](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 0, nullptr); }, ""},
        FieldCase{"InkNamesEscaped",
                  [](TIFF* t) {
                    // Two names back to back, each with its own NUL: 5 + 1 bytes, then 8 + 1.
                    // sizeof gives 16 because the literal adds one more NUL, so sizeof - 1 passes
                    // exactly the 15 bytes of the list.
                    static const char names[] = "cy\tan\0ma\001genta\0";
                    // The sample count has to match the number of names in the list, two here, and
                    // has to be set before them.
                    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 2);
                    // The cast matters in a variadic call: a size_t would be passed at its own
                    // width, while the setter reads the count as a smaller integer.
                    TIFFSetField(t, TIFFTAG_INKNAMES, static_cast<int>(sizeof(names) - 1), names);
                  },
                  "  Ink Names: cy\\tan, ma\\001genta\n  Samples/Pixel: 2\n"},
        FieldCase{"YCbCrSubsampling",
                  [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 1); },
                  "  YCbCr Subsampling: 2, 1\n"},
        FieldCase{"HalftoneHints", [](TIFF* t) { TIFFSetField(t, TIFFTAG_HALFTONEHINTS, 10, 200); },
                  "  Halftone Hints: light 10 dark 200\n"},
        FieldCase{"RowsPerStripInfinite",
                  [](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4294967295u); },
                  "  Rows/Strip: (infinite)\n"},
        FieldCase{"RowsPerStrip", [](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16); },
                  "  Rows/Strip: 16\n"},
        FieldCase{"MinAndMaxSampleValue",
                  [](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, 3);
                    TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, 250);
                  },
                  "  Min Sample Value: 3\n  Max Sample Value: 250\n"},
        FieldCase{"SMinSampleValueOneValue",
                  [](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
                    // Without per-sample mode, one double stands for the whole image, so a single
                    // number is printed although there are three samples.
                    TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, 5.0);
                  },
                  "  Samples/Pixel: 3\n  SMin Sample Value: 5\n"},
        FieldCase{"SMaxSampleValuePerSample",
                  [](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
                    // This switches the sample limits to one value per sample. It has to come
                    // before the next call, which then reads an array of three doubles instead of
                    // a single double.
                    TIFFSetField(t, TIFFTAG_PERSAMPLE, 1);
                    TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, kSMax);
                  },
                  "  Samples/Pixel: 3\n  SMax Sample Value: 1 2.5 300\n"},
        FieldCase{"PageNumber", [](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 1, 3); },
                  "  Page Number: 1-3\n"},
        FieldCase{"ReferenceBlackWhite",
                  [](TIFF* t) { TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, kRefBlackWhite); },
                  "  Reference Black/White:\n"
                  "     0:     0   255\n"
                  "     1:   128   255\n"
                  "     2: 128.5   255\n"},
        FieldCase{"SubIfdOffsets", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBIFD, 2, kSubIfds); },
                  "  SubIFD Offsets:  1000 123456\n"},
        FieldCase{"BlocksInFixedOrder",
                  [](TIFF* t) {
                    // Set in reverse order; printed in the report's own order.
                    TIFFSetField(t, TIFFTAG_PAGENUMBER, 2, 9);
                    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
                    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
                    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
                    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
                    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
                    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
                    // The length is left unset, yet both dimensions share one line, so the
                    // expected text shows "Image Length: 0".
                    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3);
                    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 1);
                  },
                  "  Subfile Type: reduced-resolution image (1 = 0x1)\n"
                  "  Image Width: 3 Image Length: 0\n"
                  "  Bits/Sample: 8\n"
                  "  Sample Format: unsigned integer\n"
                  "  Compression Scheme: None\n"
                  "  Photometric Interpretation: min-is-black\n"
                  "  FillOrder: msb-to-lsb\n"
                  "  Orientation: row 0 top, col 0 lhs\n"
                  "  Samples/Pixel: 1\n"
                  "  Planar Configuration: single image plane\n"
                  "  Page Number: 2-9\n"}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// Enumerated values and their names, one block at a time.
struct NamedValue {
  uint32 tag;
  // Travels through a variadic call, where a 16-bit field is passed as an int. An unsigned works
  // in its place because the values in the table fit in an int.
  unsigned value;
  const char* line;
};

// Runs the table on one handle: set a value, compare the whole body with one line, unset the tag.
// Values without a name print in decimal and hex, for example 32803 as "32803 (0x8023)", and the
// gaps between named photometric values, such as 7 and 11, are covered as well.
TEST_F(PrintDirectory, EnumeratedValuesHaveTheirNames) {
  const NamedValue cases[] = {
      {TIFFTAG_SAMPLEFORMAT, 1, "  Sample Format: unsigned integer\n"},
      {TIFFTAG_SAMPLEFORMAT, 2, "  Sample Format: signed integer\n"},
      {TIFFTAG_SAMPLEFORMAT, 3, "  Sample Format: IEEE floating point\n"},
      {TIFFTAG_SAMPLEFORMAT, 4, "  Sample Format: void\n"},
      {TIFFTAG_SAMPLEFORMAT, 5, "  Sample Format: complex signed integer\n"},
      {TIFFTAG_SAMPLEFORMAT, 6, "  Sample Format: complex IEEE floating point\n"},
      {TIFFTAG_PHOTOMETRIC, 0, "  Photometric Interpretation: min-is-white\n"},
      {TIFFTAG_PHOTOMETRIC, 1, "  Photometric Interpretation: min-is-black\n"},
      {TIFFTAG_PHOTOMETRIC, 2, "  Photometric Interpretation: RGB color\n"},
      {TIFFTAG_PHOTOMETRIC, 3, "  Photometric Interpretation: palette color (RGB from colormap)\n"},
      {TIFFTAG_PHOTOMETRIC, 4, "  Photometric Interpretation: transparency mask\n"},
      {TIFFTAG_PHOTOMETRIC, 5, "  Photometric Interpretation: separated\n"},
      {TIFFTAG_PHOTOMETRIC, 6, "  Photometric Interpretation: YCbCr\n"},
      {TIFFTAG_PHOTOMETRIC, 7, "  Photometric Interpretation: 7 (0x7)\n"},
      {TIFFTAG_PHOTOMETRIC, 8, "  Photometric Interpretation: CIE L*a*b*\n"},
      {TIFFTAG_PHOTOMETRIC, 9, "  Photometric Interpretation: ICC L*a*b*\n"},
      {TIFFTAG_PHOTOMETRIC, 10, "  Photometric Interpretation: ITU L*a*b*\n"},
      {TIFFTAG_PHOTOMETRIC, 11, "  Photometric Interpretation: 11 (0xb)\n"},
      {TIFFTAG_PHOTOMETRIC, 32803, "  Photometric Interpretation: 32803 (0x8023)\n"},
      {TIFFTAG_PHOTOMETRIC, 32843, "  Photometric Interpretation: 32843 (0x804b)\n"},
      {TIFFTAG_PHOTOMETRIC, 32844, "  Photometric Interpretation: CIE Log2(L)\n"},
      {TIFFTAG_PHOTOMETRIC, 32845, "  Photometric Interpretation: CIE Log2(L) (u',v')\n"},
      {TIFFTAG_PHOTOMETRIC, 32846, "  Photometric Interpretation: 32846 (0x804e)\n"},
      {TIFFTAG_THRESHHOLDING, 1, "  Thresholding: bilevel art scan\n"},
      {TIFFTAG_THRESHHOLDING, 2, "  Thresholding: halftone or dithered scan\n"},
      {TIFFTAG_THRESHHOLDING, 3, "  Thresholding: error diffused\n"},
      {TIFFTAG_THRESHHOLDING, 4, "  Thresholding: 4 (0x4)\n"},
      {TIFFTAG_FILLORDER, 1, "  FillOrder: msb-to-lsb\n"},
      {TIFFTAG_FILLORDER, 2, "  FillOrder: lsb-to-msb\n"},
      {TIFFTAG_YCBCRPOSITIONING, 1, "  YCbCr Positioning: centered\n"},
      {TIFFTAG_YCBCRPOSITIONING, 2, "  YCbCr Positioning: cosited\n"},
      {TIFFTAG_YCBCRPOSITIONING, 7, "  YCbCr Positioning: 7 (0x7)\n"},
      {TIFFTAG_ORIENTATION, 1, "  Orientation: row 0 top, col 0 lhs\n"},
      {TIFFTAG_ORIENTATION, 2, "  Orientation: row 0 top, col 0 rhs\n"},
      {TIFFTAG_ORIENTATION, 3, "  Orientation: row 0 bottom, col 0 rhs\n"},
      {TIFFTAG_ORIENTATION, 4, "  Orientation: row 0 bottom, col 0 lhs\n"},
      {TIFFTAG_ORIENTATION, 5, "  Orientation: row 0 lhs, col 0 top\n"},
      {TIFFTAG_ORIENTATION, 6, "  Orientation: row 0 rhs, col 0 top\n"},
      {TIFFTAG_ORIENTATION, 7, "  Orientation: row 0 rhs, col 0 bottom\n"},
      {TIFFTAG_ORIENTATION, 8, "  Orientation: row 0 lhs, col 0 bottom\n"},
      {TIFFTAG_PLANARCONFIG, 1, "  Planar Configuration: single image plane\n"},
      {TIFFTAG_PLANARCONFIG, 2, "  Planar Configuration: separate image planes\n"},
      {TIFFTAG_COMPRESSION, 1, "  Compression Scheme: None\n"},
      {TIFFTAG_COMPRESSION, 5, "  Compression Scheme: LZW\n"},
      {TIFFTAG_COMPRESSION, 12345, "  Compression Scheme: 12345 (0x3039)\n"},
  };
  for (const NamedValue& c : cases) {
    // The loop has no case names of its own, so the expected line is attached to failures to tell
    // which row was being checked.
    SCOPED_TRACE(c.line);
    ASSERT_EQ(TIFFSetField(tif(), c.tag, c.value), 1);
    EXPECT_EQ(Body(), c.line);
    // Compression comes last and replaces itself, so that each codec is
    // cleaned up by the next one.
    if (c.tag != TIFFTAG_COMPRESSION) {
      // Without this, the line for this tag would still be in the body when the next tag is
      // checked.
      ASSERT_EQ(TIFFUnsetField(tif(), c.tag), 1);
    }
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(PrintDirectory, ValuesTheSettersRefuseArePrintedAsNumbers) {
  // The setters refuse these values, but a directory can still hold them (a
  // codec or a client writing the record); the report names none of them.
  TIFFDirectory* td = &tif()->tif_dir;
  // Valid values go through the setters first, which marks the fields as present; the report skips
  // fields that are not. Writing the members alone would leave those blocks out of the report.
  TIFFSetField(tif(), TIFFTAG_XRESOLUTION, 1.0);
  TIFFSetField(tif(), TIFFTAG_YRESOLUTION, 1.0);
  TIFFSetField(tif(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tif(), TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 2);
  const uint16 extra[1] = {EXTRASAMPLE_UNSPECIFIED};
  // This call also makes the library allocate td_sampleinfo, with one element, so index 0 can be
  // overwritten below.
  TIFFSetField(tif(), TIFFTAG_EXTRASAMPLES, 1, extra);
  // From here on, the values bypass the setters and land straight in the directory record. They
  // fall outside the named ranges, so each prints as decimal and hex, in the same position as a
  // valid value would.
  td->td_resolutionunit = 4;
  td->td_sampleformat = 7;
  td->td_fillorder = 3;
  td->td_orientation = 9;
  td->td_planarconfig = 0;
  td->td_sampleinfo[0] = 3;
  EXPECT_EQ(Body(),
            "  Resolution: 1, 1 (unit 4 = 0x4)\n"
            "  Sample Format: 7 (0x7)\n"
            "  Extra Samples: 1<3 (0x3)>\n"
            "  FillOrder: 3 (0x3)\n"
            "  Orientation: 9 (0x9)\n"
            "  Samples/Pixel: 2\n"
            "  Planar Configuration: 0 (0x0)\n");
  // The named orientations run from 1 to 8. The value 9 tested the upper end of the name lookup,
  // and 0 tests the lower end.
  td->td_orientation = 0;
  EXPECT_NE(Body().find("  Orientation: 0 (0x0)\n"), std::string::npos);
}

TEST_F(PrintDirectory, CompressionNamesComeFromTheCodecTable) {
  // Known but unconfigured schemes are printed by name as well.
  const uint16 schemes[] = {COMPRESSION_CCITTFAX3, COMPRESSION_JPEG, COMPRESSION_PACKBITS,
                            COMPRESSION_ADOBE_DEFLATE};
  for (uint16 scheme : schemes) {
    // The expected name is read from the codec table instead of being spelled out here, so the
    // test checks that the report and the table agree rather than a particular wording.
    const TIFFCodec* c = TIFFFindCODEC(scheme);
    ASSERT_NE(c, nullptr) << scheme;
    // Setting a new scheme replaces the previous one, so the body stays at one line without
    // unsetting anything between rounds.
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COMPRESSION, scheme), 1);
    EXPECT_EQ(Body(), std::string("  Compression Scheme: ") + c->name + "\n");
  }
}

class PrintTables : public PrintDirectory {
 protected:
  // The base SetUp has to run first, because it opens the handle that the next call uses.
  void SetUp() override {
    PrintDirectory::SetUp();
    // The library takes 1 << BitsPerSample entries from each table it is given, 1 << 2 = 4 here,
    // which is the size of the arrays below. The depth must be set before the tables; a larger one
    // would make the setter read past the arrays.
    TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 2);  // four entries per table
  }
  // The last value, 65535, fills the five-character column completely, while the small ones show
  // the padding.
  uint16 red_[4] = {0, 1, 2, 65535};
  uint16 green_[4] = {10, 11, 12, 13};
  uint16 blue_[4] = {100, 200, 300, 400};
};

TEST_F(PrintTables, ColorMapPresentOrInFull) {
  // The setter takes three pointers, one per colour. By default the report just notes that the map
  // is present; the colour map flag adds one row per entry, with the index followed by red, green
  // and blue.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COLORMAP, red_, green_, blue_), 1);
  EXPECT_EQ(Body(), "  Bits/Sample: 2\n  Color Map: (present)\n");
  EXPECT_EQ(Body(TIFFPRINT_COLORMAP),
            "  Bits/Sample: 2\n"
            "  Color Map: \n"
            "       0:     0    10   100\n"
            "       1:     1    11   200\n"
            "       2:     2    12   300\n"
            "       3: 65535    13   400\n");
  // The curves flag does not open the colour map.
  EXPECT_EQ(Body(TIFFPRINT_CURVES), "  Bits/Sample: 2\n  Color Map: (present)\n");
}

TEST_F(PrintTables, OneTransferCurve) {
  // With the default single sample there is one colour channel, so the setter reads one table
  // pointer and each row has one column.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TRANSFERFUNCTION, red_), 1);
  EXPECT_EQ(Body(), "  Bits/Sample: 2\n  Transfer Function: (present)\n");
  EXPECT_EQ(Body(TIFFPRINT_CURVES),
            "  Bits/Sample: 2\n"
            "  Transfer Function: \n"
            "     0:     0\n"
            "     1:     1\n"
            "     2:     2\n"
            "     3: 65535\n");
}

TEST_F(PrintTables, ThreeTransferCurves) {
  // The sample count decides how many table pointers the next setter reads. It has to be set
  // first, or the green and blue tables would be ignored.
  TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 3);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TRANSFERFUNCTION, red_, green_, blue_), 1);
  // Both flags may be combined; no colour map is set here, so its flag adds nothing to the report.
  EXPECT_EQ(Body(TIFFPRINT_CURVES | TIFFPRINT_COLORMAP),
            "  Bits/Sample: 2\n"
            "  Samples/Pixel: 3\n"
            "  Transfer Function: \n"
            "     0:     0    10   100\n"
            "     1:     1    11   200\n"
            "     2:     2    12   300\n"
            "     3: 65535    13   400\n");
}

TEST_F(PrintTables, CurvesStopAtTheColourChannels) {
  // Four samples, one of them extra: three colour channels, three curves.
  const uint16 extra[1] = {EXTRASAMPLE_ASSOCALPHA};
  // The number of curves follows from samples minus extra samples, 4 - 1 = 3. Both fields
  // therefore have to be in place before the three tables are handed over.
  TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif(), TIFFTAG_EXTRASAMPLES, 1, extra);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TRANSFERFUNCTION, red_, green_, blue_), 1);
  const std::string body = Body(TIFFPRINT_CURVES);
  // The first row is enough to settle the number of columns: three values and then the newline,
  // with no fourth column for the extra sample.
  EXPECT_NE(body.find("  Transfer Function: \n     0:     0    10   100\n"), std::string::npos)
      << body;
}

// Custom fields ---------------------------------------------------------------

TEST_F(PrintDirectory, AsciiFieldsPrintRawInTheOrderSet) {
  // These values are printed without escaping, unlike those of _TIFFprintAsciiTag, so a field can
  // spread over two lines. The order is that of the calls, not of the tag numbers, which are 305,
  // 270 and 306.
  TIFFSetField(tif(), TIFFTAG_SOFTWARE, "tool\tv1");
  TIFFSetField(tif(), TIFFTAG_IMAGEDESCRIPTION, "two\nlines");
  TIFFSetField(tif(), TIFFTAG_DATETIME, "2026:12:20 23:00:00");
  EXPECT_EQ(Body(),
            "  Software: tool\tv1\n"
            "  ImageDescription: two\nlines\n"
            "  DateTime: 2026:12:20 23:00:00\n");
}

TEST_F(PrintDirectory, AnonymousShortFieldPrintsItsValues) {
  // The tag is in no field table, so the setter would refuse it. Registering creates a descriptor
  // of the given type, whose name is built from the number: "Tag 65000".
  ASSERT_NE(_TIFFFindOrRegisterField(tif(), 65000, TIFF_SHORT), nullptr);
  const uint16 v[3] = {1, 2, 3};
  // The anonymous field expects a 32-bit count ahead of the pointer; the cast spells out the type
  // that the variadic call passes.
  ASSERT_EQ(TIFFSetField(tif(), 65000, static_cast<uint32>(3), v), 1);
  EXPECT_EQ(Body(), "  Tag 65000: 1,2,3\n");
}

// One client field per type, with a 32-bit count: the generic printer's
// format for each type.
struct TypeCase {
  const char* name;
  TIFFDataType type;
  std::vector<uint8> bytes;  // the values in memory form
  // Counts values, not bytes: two uint16 values take four bytes but have a count of 2.
  uint32 count;
  const char* want;
};

// Lays out the values in the machine's own byte order, which is how the setter expects arrays in
// memory; no conversion to a file's byte order takes place here.
template <class T>
std::vector<uint8> Bytes(std::initializer_list<T> values) {
  // One copy of the whole list: GCC 12 -O3 misreads repeated vector inserts as an
  // overflow (-Wstringop-overflow).
  std::vector<uint8> out(values.size() * sizeof(T));
  // With an empty list, either pointer may be null, and memcpy must not be given a null pointer
  // even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class PrintGenericType : public PrintDirectory, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PrintGenericType, FormatsEachValue) {
  const TypeCase& c = GetParam();
  static char name[] = "TestField";
  // TIFF_VARIABLE2 for both counts, together with the last 1 before the name, means that the
  // caller passes a 32-bit count and then a pointer. This gives the same call shape for each type
  // in the table. The 1 before it allows the field to be changed.
  Merge({{65100, TIFF_VARIABLE2, TIFF_VARIABLE2, c.type, FIELD_CUSTOM, 1, 1, name}});
  ASSERT_EQ(TIFFSetField(tif(), 65100, c.count, c.bytes.data()), 1);
  EXPECT_EQ(Body(), std::string("  TestField: ") + c.want + "\n");
}

// Integers print in decimal, but UNDEFINED and the two IFD types print in hex, so 16 becomes 0x10.
// Both rational types are handed over as floats and print with six decimals, like FLOAT and
// DOUBLE. The largest unsigned values show that nothing turns negative on the way. ASCII is the
// exception to listing: the four bytes, including the NUL, print once as a string and not as four
// items.
INSTANTIATE_TEST_SUITE_P(
    Types, PrintGenericType,
    ::testing::Values(
        TypeCase{"Byte", TIFF_BYTE, Bytes<uint8>({1, 255}), 2, "1,255"},
        TypeCase{"Undefined", TIFF_UNDEFINED, Bytes<uint8>({10, 255, 0}), 3, "0xa,0xff,0x0"},
        TypeCase{"SByte", TIFF_SBYTE, Bytes<int8>({-1, 5}), 2, "-1,5"},
        TypeCase{"Short", TIFF_SHORT, Bytes<uint16>({1, 65535}), 2, "1,65535"},
        TypeCase{"SShort", TIFF_SSHORT, Bytes<int16>({-2, 3}), 2, "-2,3"},
        TypeCase{"Long", TIFF_LONG, Bytes<uint32>({4294967295u, 0}), 2, "4294967295,0"},
        TypeCase{"SLong", TIFF_SLONG, Bytes<int32>({-5, 7}), 2, "-5,7"},
        TypeCase{"Ifd", TIFF_IFD, Bytes<uint32>({16, 255}), 2, "0x10,0xff"},
        TypeCase{"Rational", TIFF_RATIONAL, Bytes<float>({0.5f, 2.0f}), 2, "0.500000,2.000000"},
        TypeCase{"SRational", TIFF_SRATIONAL, Bytes<float>({-0.25f}), 1, "-0.250000"},
        TypeCase{"Float", TIFF_FLOAT, Bytes<float>({1.5f, -3.0f}), 2, "1.500000,-3.000000"},
        TypeCase{"Long8", TIFF_LONG8, Bytes<uint64>({18446744073709551615ull, 1}), 2,
                 "18446744073709551615,1"},
        TypeCase{"SLong8", TIFF_SLONG8, Bytes<int64>({-9000000000ll}), 1, "-9000000000"},
        TypeCase{"Ifd8", TIFF_IFD8, Bytes<uint64>({0x100000000ull}), 1, "0x100000000"},
        TypeCase{"Double", TIFF_DOUBLE, Bytes<double>({0.125, -3.0}), 2, "0.125000,-3.000000"},
        TypeCase{"AsciiOnce", TIFF_ASCII, Bytes<char>({'a', '\x01', 'b', '\0'}), 4, "a\001b"}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST_F(PrintDirectory, SingleValuesAreFetchedByValue) {
  static char dbl[] = "OneDouble", sht[] = "OneShort", s8[] = "OneSByte";
  // Read and write counts of 1, with no count passed, make these plain scalars: the setter takes
  // the value itself, and the report has to fetch it into a variable of the right size.
  Merge({{65200, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, dbl},
         {65201, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, sht},
         {65202, 1, 1, TIFF_SBYTE, FIELD_CUSTOM, 1, 0, s8}});
  ASSERT_EQ(TIFFSetField(tif(), 65200, 2.5), 1);
  ASSERT_EQ(TIFFSetField(tif(), 65201, 7), 1);
  // Passed as an int and stored as a signed byte; the expected -8 shows that the sign survives
  // both the storing and the fetching.
  ASSERT_EQ(TIFFSetField(tif(), 65202, -8), 1);
  // This tag is already known to the library, so it needs no registration. A single rational is
  // passed as a double, like OneDouble.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BASELINEEXPOSURE, -0.5), 1);  // SRATIONAL
  EXPECT_EQ(Body(),
            "  OneDouble: 2.500000\n"
            "  OneShort: 7\n"
            "  OneSByte: -8\n"
            "  BaselineExposure: -0.500000\n");
}

TEST_F(PrintDirectory, SixteenBitCountField) {
  // ClipPath passes its count as 16 bits (read count TIFF_VARIABLE).
  const uint8 path[3] = {1, 2, 200};
  // A plain int fits here: a 16-bit argument is promoted to int in a variadic call, so no cast to
  // uint32 is used as for the 32-bit counts.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_CLIPPATH, 3, path), 1);
  EXPECT_EQ(Body(), "  ClipPath: 1,2,200\n");
}

TEST_F(PrintDirectory, NeverPrintsPastTheStoredValues) {
  // A client field read per sample but stored as a single value: the report
  // lists what the directory holds, not SamplesPerPixel values.
  static char name[] = "PerSampleClient";
  // The write count is variable but the caller passes no count, so the setter stores one value.
  // The read count asks for one per sample, which is three after the next line.
  Merge({{65300, TIFF_SPP, TIFF_VARIABLE2, TIFF_SHORT, FIELD_CUSTOM, 1, 0, name}});
  TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 3);
  const uint16 v[1] = {42};
  // The value is passed by pointer although there is one element, because the field's write count
  // is variable. Printing three values would read two that were never stored.
  ASSERT_EQ(TIFFSetField(tif(), 65300, v), 1);
  EXPECT_EQ(Body(), "  Samples/Pixel: 3\n  PerSampleClient: 42\n");
}

TEST_F(PrintDirectory, ReadAndWriteCountsThatDiffer) {
  // The getter hands a stored value back by pointer exactly when more than one
  // value is stored; the report fetches it in that shape, whatever the read
  // count announces, and lists at most as many values as the read count.
  static char one_of_three[] = "ReadOneWriteThree", three_of_one[] = "ReadThreeWriteOne";
  // The first field stores three values and announces one, so it comes back as a pointer and
  // min(1, 3) = 1 value is listed, the 7. The second stores one and announces three, so it comes
  // back by value and min(3, 1) = 1 value is listed, the 5. Fetching either in the other shape
  // would confuse a pointer with a number.
  Merge({{65301, 1, 3, TIFF_SHORT, FIELD_CUSTOM, 1, 0, one_of_three},
         {65302, 3, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, three_of_one}});
  const uint16 three[3] = {7, 8, 9};
  // The shape of the setter call follows the write count: a pointer for three values here, the
  // bare value for one in the next call.
  ASSERT_EQ(TIFFSetField(tif(), 65301, three), 1);
  ASSERT_EQ(TIFFSetField(tif(), 65302, 5), 1);
  EXPECT_EQ(Body(), "  ReadOneWriteThree: 7\n  ReadThreeWriteOne: 5\n");
}

TEST_F(PrintDirectory, FixedCountArraysPrintEveryValue) {
  const float matrix[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
  const uint8 version[4] = {1, 4, 0, 0};
  // The field definition fixes the number of values, so no count is passed. The arrays have to
  // hold that many elements: six floats here, four bytes for the version.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PRIMARYCHROMATICITIES, matrix), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_DNGVERSION, version), 1);
  EXPECT_EQ(Body(),
            "  PrimaryChromaticities: 0.640000,0.330000,0.300000,0.600000,0.150000,0.060000\n"
            "  DNGVersion: 1,4,0,0\n");
}

TEST_F(PrintDirectory, PrettyPrintedTags) {
  const float white[2] = {0.3127f, 0.329f};
  const uint32 iptc[3] = {1, 2, 3};
  const uint8 blob[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_WHITEPOINT, white), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_INKSET, INKSET_CMYK), 1);
  // Two separate values rather than an array; the report joins them with a dash, as it does for
  // the white point.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_DOTRANGE, 0, 255), 1);
  // The count of 4 leaves out the literal's NUL. The packet is printed as raw text on a line of
  // its own, with no escaping.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_XMLPACKET, static_cast<uint32>(4), "<x/>"), 1);
  // This field counts 32-bit words while the report gives bytes: 3 * 4 = 12. The next two fields
  // are counted in bytes, so their 5 and 7 appear unchanged.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_RICHTIFFIPTC, static_cast<uint32>(3), iptc), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PHOTOSHOP, static_cast<uint32>(5), blob), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ICCPROFILE, static_cast<uint32>(7), blob), 1);
  // Printed in exponent form with four decimals, so 123.456 is rounded to 1.2346e+02.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_STONITS, 123.456), 1);
  EXPECT_EQ(Body(),
            "  White Point: 0.3127-0.329\n"
            "  Ink Set: CMYK\n"
            "  Dot Range: 0-255\n"
            "  XMLPacket (XMP Metadata):\n<x/>\n"
            "  RichTIFFIPTC Data: <present>, 12 bytes\n"
            "  Photoshop Data: <present>, 5 bytes\n"
            "  ICC Profile: <present>, 7 bytes\n"
            "  Sample to Nits conversion factor: 1.2346e+02\n");
}

TEST_F(PrintDirectory, InkSetWithoutNameIsNumeric) {
  // This ink set has no name in the report, so the number appears in decimal and hex, where
  // INKSET_CMYK printed a name.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_INKSET, INKSET_MULTIINK), 1);
  EXPECT_EQ(Body(), "  Ink Set: 2 (0x2)\n");
}

TEST_F(PrintDirectory, AnonymousFieldsAreNeverPrettyPrinted) {
  // In an EXIF directory tag 700 is unknown, so it gets an anonymous
  // descriptor; its bytes are listed, not shown as an XMP packet.
  TIFFCreateEXIFDirectory(tif());
  // The EXIF directory has to be current by now. In an ordinary directory the lookup would find
  // the library's own XMLPacket field instead of creating an anonymous one.
  ASSERT_NE(_TIFFFindOrRegisterField(tif(), TIFFTAG_XMLPACKET, TIFF_BYTE), nullptr);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_XMLPACKET, static_cast<uint32>(3), "<x>"), 1);
  // A tag that the EXIF field table does know, so the same report shows a named field beside the
  // anonymous one.
  ASSERT_EQ(TIFFSetField(tif(), EXIFTAG_EXPOSURETIME, 0.01), 1);
  const std::string body = Body();
  // The bytes of "<x>" are 60, 120 and 62. The last check makes sure that the packet's usual name
  // does not appear as well.
  EXPECT_NE(body.find("  Tag 700: 60,120,62\n"), std::string::npos) << body;
  EXPECT_NE(body.find("  ExposureTime: 0.010000\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("XMLPacket"), std::string::npos) << body;
}

// The codec hook -----------------------------------------------------------

long g_hook_flags = -1;
// The hook is a plain function pointer and cannot carry state of its own, so the flags are handed
// back through a global. The line it prints marks the point at which it was called.
void TestPrintHook(TIFF*, FILE* fd, long flags) {
  g_hook_flags = flags;
  fprintf(fd, "  Hook\n");
}

TEST_F(PrintDirectory, PrintHookRunsAfterCustomFields) {
  TIFFSetField(tif(), TIFFTAG_ARTIST, "me");
  TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFTagMethods* methods = TIFFAccessTagMethods(tif());
  ASSERT_NE(methods, nullptr);
  // The pointer leads to the handle's own method table, so storing the hook here takes effect for
  // the following report without a further call.
  methods->printdir = TestPrintHook;
  // Reset to a value that the test does not pass as flags, so the last check fails if the hook is
  // not called.
  g_hook_flags = -1;
  EXPECT_EQ(Body(TIFFPRINT_CURVES), "  Bits/Sample: 8\n  Artist: me\n  Hook\n");
  EXPECT_EQ(g_hook_flags, TIFFPRINT_CURVES);
}

TEST_F(PrintDirectory, PredictorLineFromTheCodec) {
  // The Predictor tag is registered by the codec, so the scheme has to be selected before the tag
  // can be set in the loop below.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
  EXPECT_EQ(Body(), "  Compression Scheme: LZW\n");  // not set: no line
  const struct {
    int value;
    const char* line;
  } cases[] = {
      {PREDICTOR_NONE, "  Predictor: none 1 (0x1)\n"},
      {PREDICTOR_HORIZONTAL, "  Predictor: horizontal differencing 2 (0x2)\n"},
      {PREDICTOR_FLOATINGPOINT, "  Predictor: floating point predictor 3 (0x3)\n"},
      {17, "  Predictor: 17 (0x11)\n"},  // stored unchecked, printed without a name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each round overwrites the previous predictor, so nothing has to be unset. The Compression
    // line stays in front because the codec prints its own line after the standard blocks.
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PREDICTOR, c.value), 1);
    EXPECT_EQ(Body(), std::string("  Compression Scheme: LZW\n") + c.line);
  }
}

// Reports of directories read from files -------------------------------------

class PrintReadDirectory : public varnex_test::DiagnosticsTest {
 protected:
  std::string ReportOf(std::vector<uint8_t> file, long flags) {
    // Declared before the handle so that it is destroyed after it. The vector is taken by value
    // and moved in, which leaves a caller's named vector intact for another report.
    MemStream in(std::move(file));
    TiffPtr tif(in.Open("r"));
    // Fatal assertions need a function returning void, so a failed open returns this text instead,
    // and the caller's comparison then shows it.
    if (!tif) return "<cannot open>";
    StreamCapture out;
    TIFFPrintDirectory(tif.get(), out.file(), flags);
    return out.text();
  }
};

TEST_F(PrintReadDirectory, WholeReportWithStripList) {
  TiffBuilder b;
  // One row is 4 pixels of one byte, so the strips hold 2 * 4 = 8 bytes and 1 * 4 = 4 bytes.
  b.AddStripImage(4, 3, 8, 1, 2);  // two strips: two rows, then one
  std::vector<uint8_t> file = b.Build();
  // The offset comes from the builder instead of being a literal, so the expected first line
  // follows the layout of the file.
  const uint64 ifd = b.IfdOffset(0);
  const std::string head = Format("TIFF Directory at offset 0x%llx (%llu)\n", ifd, ifd);
  const std::string fields =
      "  Image Width: 4 Image Length: 3\n"
      "  Bits/Sample: 8\n"
      "  Compression Scheme: None\n"
      "  Photometric Interpretation: min-is-black\n"
      "  Samples/Pixel: 1\n"
      "  Rows/Strip: 2\n"
      "  Planar Configuration: single image plane\n";
  // The same file is reported twice; the strip flag adds the list after the fields and changes
  // nothing before it. The strips start at 8, after the classic header, and at 8 + 8 = 16, each
  // shown as offset and byte count.
  EXPECT_EQ(ReportOf(file, TIFFPRINT_NONE), head + fields);
  // The builder puts the strips right after the header, in order.
  EXPECT_EQ(ReportOf(file, TIFFPRINT_STRIPS), head + fields + "  2 Strips:\n" +
                                                  "      0: [       8,        8]\n"
                                                  "      1: [      16,        4]\n");
  EXPECT_TRUE(errors().empty());
}

TEST_F(PrintReadDirectory, TiledImageListsTiles) {
  TiffBuilder b;
  // A width of 32 takes two tiles of 16 by 16. At one byte per pixel each has 256 bytes, so the
  // second starts at 8 + 256 = 264. The list is asked for with the strip flag but is headed
  // "Tiles".
  b.AddTileImage(32, 16, 16, 16);
  const std::string report = ReportOf(b.Build(), TIFFPRINT_STRIPS);
  EXPECT_NE(report.find("  Tile Width: 16 Tile Length: 16\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  2 Tiles:\n      0: [       8,      256]\n"
                        "      1: [     264,      256]\n"),
            std::string::npos)
      << report;
}

TEST_F(PrintReadDirectory, BigTiffOffsetsInFull) {
  TiffBuilder b(TiffBuilder::kBigTiff | TiffBuilder::kBigEndian);
  // The BigTIFF header is 16 bytes long, so the first strip starts at 16 and not 8; two rows of
  // two one-byte pixels make 4 bytes.
  b.AddStripImage(2, 2);
  std::vector<uint8_t> file = b.Build();
  const uint64 ifd = b.IfdOffset(0);
  const std::string report = ReportOf(file, TIFFPRINT_STRIPS);
  // rfind with position 0 can match just at the start, which makes this a test for a prefix. The
  // offset is passed at 64 bits and printed in full.
  EXPECT_EQ(report.rfind(Format("TIFF Directory at offset 0x%llx (%llu)\n", ifd, ifd), 0), 0u)
      << report;
  EXPECT_NE(report.find("  1 Strips:\n      0: [      16,        4]\n"), std::string::npos)
      << report;
}

TEST_F(PrintReadDirectory, StripListEndsAtTheFirstUnreadableEntry) {
  // Three million strips whose deferred arrays lie past the end of the file: the list
  // stops at once instead of repeating the failure for every strip.
  TiffBuilder b;
  // One row per strip gives 3000000 strips. The two Raw entries state that count and an offset far
  // past the end, with no data behind them.
  b.AddIfd()
      .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {1})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {3000000})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8})
      .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {1})
      .Raw(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 3000000, 0x7ffffff0)
      .Raw(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 3000000, 0x7ffffff0);
  MemStream in(b.Build());
  // The D in the mode defers loading the strip arrays. The open therefore succeeds, and the
  // failure comes when the report asks for the first entry.
  TiffPtr tif(in.Open("rD"));
  ASSERT_TRUE(tif);
  StreamCapture out;
  TIFFPrintDirectory(tif.get(), out.file(), TIFFPRINT_STRIPS);
  const std::string report = out.text();
  const std::string list = "  3000000 Strips:\n";
  ASSERT_NE(report.find(list), std::string::npos) << report;
  // The heading still gives the full count, but nothing follows it, not even a partial row.
  EXPECT_EQ(report.substr(report.find(list) + list.size()), "");
  // The failure has to be reported, but not once per strip; the limit of two leaves room for one
  // message for each of the two arrays.
  EXPECT_FALSE(errors().empty());
  EXPECT_LE(errors().size(), 2u);
}

TEST_F(PrintReadDirectory, UnknownTagsFromTheFile) {
  TiffBuilder b;
  // The SSHORT bits 0xFFFF read back as -1. DotRange is added last but expected first, since its
  // tag number, 336, is the lowest of the three. The tags that the library does not know appear
  // under their numbers, and text is printed as text.
  b.AddStripImage(2, 2)
      .Add(65001, TIFF_SSHORT, {0xFFFF, 2})
      .Ascii(65002, "free text")
      .Add(TIFFTAG_DOTRANGE, TIFF_SHORT, {16, 240});
  const std::string report = ReportOf(b.Build(), TIFFPRINT_NONE);
  EXPECT_NE(report.find("  Dot Range: 16-240\n  Tag 65001: -1,2\n  Tag 65002: free text\n"),
            std::string::npos)
      << report;
}

}  // namespace
