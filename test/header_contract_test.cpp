// The public headers as a C++ client sees them: tiffio.h before tiff.h, each twice,
// compiled with pedantic diagnostics as errors. The basic types and the legacy field
// descriptor are checked at compile time; a C++ client then registers positional
// descriptors and calls through the pointer types that clients store.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wpedantic"
#include "tiff.h"
#include "tiffio.h"
#pragma GCC diagnostic pop

#if defined(TIFF_MAX) || defined(TRUE) || defined(FALSE) || defined(TIFFMethod) || \
    defined(TIFFmin) || defined(TIFFTAG_GEOKEYDIRECTORY) || defined(TIFFTAG_GEOPIXELSCALE)
#error "the public headers define a name that clients define themselves"
#endif
#ifdef VARNEX_DEFAULT
#error "the default-argument helper of tiffio.h leaks into client code"
#endif

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tif_dir.h"

namespace {

// Primary template, the fallback when sizeof(T) is ill-formed. Substitution then discards the
// specialization below instead of stopping the compile, so an incomplete type yields false_type.
template <class T, class = void>
struct IsComplete : std::false_type {};
// Matches when sizeof(T) is valid; the cast to void makes the second argument equal the default
// void, which is what lets this specialization be picked.
template <class T>
struct IsComplete<T, decltype(void(sizeof(T)))> : std::true_type {};

// Clients only ever hold TIFF*; the record is not visible outside the library. Checked
// before anything internal could complete the type in this translation unit.
static_assert(!IsComplete<TIFF>::value, "TIFF must be an incomplete type in tiffio.h");

// is_same asks for the identical type, not just equal width: a 64-bit alias built on long long
// would fail where std::int64_t is long, even though both have eight bytes.
static_assert(std::is_same<uint8, std::uint8_t>::value, "uint8");
static_assert(std::is_same<uint16, std::uint16_t>::value, "uint16");
static_assert(std::is_same<uint32, std::uint32_t>::value, "uint32");
static_assert(std::is_same<uint64, std::uint64_t>::value, "uint64");
static_assert(std::is_same<int8, std::int8_t>::value, "int8");
static_assert(std::is_same<int16, std::int16_t>::value, "int16");
static_assert(std::is_same<int32, std::int32_t>::value, "int32");
static_assert(std::is_same<int64, std::int64_t>::value, "int64");
// The size type has to stay signed, because the library's read and write calls report failure as
// -1 through it.
static_assert(std::is_same<tmsize_t, std::int64_t>::value, "tmsize_t");
static_assert(std::is_same<tsize_t, tmsize_t>::value, "tsize_t");
static_assert(std::is_same<toff_t, std::uint64_t>::value, "toff_t");
static_assert(std::is_same<thandle_t, void*>::value, "thandle_t");
static_assert(std::is_same<tdata_t, void*>::value, "tdata_t");
static_assert(std::is_same<ttag_t, std::uint32_t>::value, "ttag_t");
static_assert(std::is_same<tdir_t, std::uint16_t>::value, "tdir_t");
static_assert(std::is_same<tsample_t, std::uint16_t>::value, "tsample_t");
static_assert(std::is_same<tstrile_t, std::uint32_t>::value, "tstrile_t");
static_assert(std::is_same<tstrip_t, std::uint32_t>::value, "tstrip_t");
static_assert(std::is_same<ttile_t, std::uint32_t>::value, "ttile_t");
static_assert(std::is_same<TIFFRGBValue, unsigned char>::value, "TIFFRGBValue");

// TIFFDataType has the representation a C compiler gives the same enumeration, so
// records holding it have one layout in C and C++.
static_assert(sizeof(TIFFDataType) == sizeof(int), "TIFFDataType size");
// The size check alone would also accept a signed int; this one pins the signedness too.
static_assert(std::is_same<std::underlying_type<TIFFDataType>::type, unsigned int>::value,
              "TIFFDataType representation");

// TIFFFieldInfo: member order and types are fixed.
static_assert(std::is_standard_layout<TIFFFieldInfo>::value, "TIFFFieldInfo is a plain record");
static_assert(std::is_same<decltype(TIFFFieldInfo::field_tag), ttag_t>::value, "field_tag");
// The counts must be signed, since the markers -1 and -3 are stored in them.
static_assert(std::is_same<decltype(TIFFFieldInfo::field_readcount), short>::value, "readcount");
static_assert(std::is_same<decltype(TIFFFieldInfo::field_writecount), short>::value, "writecount");
static_assert(std::is_same<decltype(TIFFFieldInfo::field_type), TIFFDataType>::value, "type");
static_assert(std::is_same<decltype(TIFFFieldInfo::field_bit), unsigned short>::value, "bit");
static_assert(std::is_same<decltype(TIFFFieldInfo::field_oktochange), unsigned char>::value,
              "oktochange");
static_assert(std::is_same<decltype(TIFFFieldInfo::field_passcount), unsigned char>::value,
              "passcount");
// The name is a pointer to non-const char, so a C++ client has to cast its string literals, as the
// table further down does.
static_assert(std::is_same<decltype(TIFFFieldInfo::field_name), char*>::value, "field_name");
// Order is checked by offset because the type checks cannot see a swap of two members with one
// type. Exchanging field_readcount and field_writecount, both short, would still compile and would
// silently change the meaning of positional initialisers.
static_assert(offsetof(TIFFFieldInfo, field_tag) < offsetof(TIFFFieldInfo, field_readcount) &&
                  offsetof(TIFFFieldInfo, field_readcount) <
                      offsetof(TIFFFieldInfo, field_writecount) &&
                  offsetof(TIFFFieldInfo, field_writecount) < offsetof(TIFFFieldInfo, field_type) &&
                  offsetof(TIFFFieldInfo, field_type) < offsetof(TIFFFieldInfo, field_bit) &&
                  offsetof(TIFFFieldInfo, field_bit) < offsetof(TIFFFieldInfo, field_oktochange) &&
                  offsetof(TIFFFieldInfo, field_oktochange) <
                      offsetof(TIFFFieldInfo, field_passcount) &&
                  offsetof(TIFFFieldInfo, field_passcount) < offsetof(TIFFFieldInfo, field_name),
              "TIFFFieldInfo member order");

// The public descriptor constants name the same markers as the library's own.
static_assert(TIFF_SPP == TIFF_PERSAMPLECOUNT, "TIFF_SPP");
static_assert(FIELD_CUSTOM == FIELDBIT_CUSTOM, "FIELD_CUSTOM");
// Clients may write the numbers instead of the names, so the values are fixed here as well; the
// first entry of kClientFields uses a bare -1.
static_assert(TIFF_ANY == TIFF_NOTYPE && TIFF_VARIABLE == -1 && TIFF_VARIABLE2 == -3,
              "count markers");

// A C++ client's tags, brace-initialised positionally (no narrowing diagnostics).
constexpr uint32 kTagDoubles = 65220;
constexpr uint32 kTagText = 65221;
constexpr uint32 kTagLongs = 65222;
// Values follow the member order asserted above: tag, read count, write count, type, bit,
// ok-to-change, pass-count, name. A pass-count of 1 means the accessors take a count before the
// data pointer; the text entry has 0, so its string is passed alone.
const TIFFFieldInfo kClientFields[] = {
    {kTagDoubles, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ClientDoubles")},
    {kTagText, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, (char*)"ClientText"},
    {kTagLongs, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG, FIELD_CUSTOM, 1, 1,
     (char*)"ClientLongs"},
};

// The pointer types clients keep for the variadic accessors.
int (*const kGetField)(TIFF*, ttag_t, ...) = TIFFGetField;
// These initialisations compile only while the accessors keep exactly this signature. The calls in
// the first test go through the pointers, so the variadic call path of a stored pointer is
// exercised too.
int (*const kSetField)(TIFF*, ttag_t, ...) = TIFFSetField;

// Lives at namespace scope because the handler that increments it is a lambda without captures and
// could not reach a local variable.
int g_client_errors = 0;

TEST(HeaderContract, CxxClientMergesPositionalFieldInfo) {
  // Declared before the TIFF handle so that it is destroyed after it: closing the handle may still
  // use the stream.
  varnex_test::MemStream out;
  varnex_test::TiffPtr tif(out.Open("w"));
  ASSERT_NE(tif, nullptr);
  // The 3 is the number of entries in kClientFields and has to change with the table; 0 is the
  // success result.
  ASSERT_EQ(TIFFMergeFieldInfo(tif.get(), kClientFields, 3), 0);

  // One readcount member serves for both directions, because every entry of the table has equal
  // read and write counts.
  struct Expect {
    uint32 tag;
    int readcount;
    TIFFDataType type;
    int passcount;
    const char* name;
  };
  const Expect expected[] = {{kTagDoubles, TIFF_VARIABLE, TIFF_DOUBLE, 1, "ClientDoubles"},
                             {kTagText, TIFF_VARIABLE, TIFF_ASCII, 0, "ClientText"},
                             {kTagLongs, TIFF_VARIABLE2, TIFF_LONG, 1, "ClientLongs"}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    const TIFFField* fip = TIFFFieldWithTag(tif.get(), e.tag);
    // Fatal on purpose: the accessors below would otherwise be handed a null descriptor.
    ASSERT_NE(fip, nullptr);
    EXPECT_EQ(TIFFFieldTag(fip), e.tag);
    EXPECT_EQ(TIFFFieldReadCount(fip), e.readcount);
    EXPECT_EQ(TIFFFieldWriteCount(fip), e.readcount);
    EXPECT_EQ(TIFFFieldDataType(fip), e.type);
    EXPECT_EQ(TIFFFieldPassCount(fip), e.passcount);
    EXPECT_STREQ(TIFFFieldName(fip), e.name);
    // Compares pointers, so lookup by name must reach the very descriptor that lookup by tag
    // found, not merely an equal one.
    EXPECT_EQ(TIFFFieldWithName(tif.get(), e.name), fip);
  }

  // Both values are exact in binary floating point, which allows the plain equality checks after
  // reading them back.
  const double doubles[2] = {0.5, -4.0};
  const uint32 longs[3] = {7, 8, 9};
  EXPECT_EQ(kSetField(tif.get(), kTagDoubles, 2, doubles), 1);
  EXPECT_EQ(kSetField(tif.get(), kTagText, "from C++"), 1);
  // Nothing converts an argument passed through the ellipsis, so the caller must supply the width
  // the descriptor implies: a TIFF_VARIABLE2 count is 32 bits wide.
  EXPECT_EQ(kSetField(tif.get(), kTagLongs, uint32{3}, longs), 1);

  // The count variable must match the descriptor: TIFF_VARIABLE stores 16 bits through the
  // pointer, TIFF_VARIABLE2 stores 32. Passing the 16-bit variable for kTagLongs would write past
  // its end.
  uint16 count16 = 0;
  uint32 count32 = 0;
  // The getters point these at storage owned by the library, so the test does not free them.
  double* got_doubles = nullptr;
  char* got_text = nullptr;
  uint32* got_longs = nullptr;
  ASSERT_EQ(kGetField(tif.get(), kTagDoubles, &count16, &got_doubles), 1);
  // Stops the test before the array is indexed if the count is wrong.
  ASSERT_EQ(count16, 2);
  EXPECT_EQ(got_doubles[0], 0.5);
  EXPECT_EQ(got_doubles[1], -4.0);
  ASSERT_EQ(kGetField(tif.get(), kTagText, &got_text), 1);
  EXPECT_STREQ(got_text, "from C++");
  ASSERT_EQ(kGetField(tif.get(), kTagLongs, &count32, &got_longs), 1);
  ASSERT_EQ(count32, 3u);
  EXPECT_EQ(got_longs[2], 9u);
  TIFFSetMode(tif.get(), 0);  // read-only: nothing to flush on close
}

TEST(HeaderContract, CxxClientInstallsCaptureFreeLambdaHandler) {
  TIFFErrorHandler previous =
      TIFFSetErrorHandler([](const char*, const char*, va_list) { ++g_client_errors; });
  TIFFErrorHandlerExt previous_ext = TIFFSetErrorHandlerExt(nullptr);
  g_client_errors = 0;
  TIFFError("HeaderContract", "%s", "reported");
  TIFFSetErrorHandler(previous);
  TIFFSetErrorHandlerExt(previous_ext);
  EXPECT_EQ(g_client_errors, 1);
}

// tiffio.h brings the version header: the API level that clients compare at compile time,
// and the text of TIFFGetVersion.
#if !defined(TIFFLIB_VERSION) || TIFFLIB_VERSION < 20191103
#error "TIFFLIB_VERSION missing or too old"
#endif
TEST(HeaderContract, VersionHeaderMatchesTheLibrary) {
  static_assert(TIFFLIB_VERSION == 20191103, "TIFFLIB_VERSION");
  EXPECT_STREQ(TIFFLIB_VERSION_STR, TIFFGetVersion());
  EXPECT_EQ(std::string(TIFFLIB_VERSION_STR).rfind("VARNEX, Version 4.1.0\n", 0), 0u);
}

// Codec pseudo-tags are defined even when no codec of this build claims them, so
// client programs compile; setting one fails with the registry's message.
class PseudoTagTest : public varnex_test::DiagnosticsTest {};

TEST_F(PseudoTagTest, UnclaimedPseudoTagsCompileAndFailWhenSet) {
  struct PseudoTag {
    const char* name;
    uint32 tag;
    uint32 expected;
  };
  const PseudoTag tags[] = {
      {"FAXMODE", TIFFTAG_FAXMODE, 65536},
      {"JPEGQUALITY", TIFFTAG_JPEGQUALITY, 65537},
      {"JPEGCOLORMODE", TIFFTAG_JPEGCOLORMODE, 65538},
      {"JPEGTABLESMODE", TIFFTAG_JPEGTABLESMODE, 65539},
      {"FAXFILLFUNC", TIFFTAG_FAXFILLFUNC, 65540},
      {"PIXARLOGDATAFMT", TIFFTAG_PIXARLOGDATAFMT, 65549},
      {"ZIPQUALITY", TIFFTAG_ZIPQUALITY, 65557},
      {"PIXARLOGQUALITY", TIFFTAG_PIXARLOGQUALITY, 65558},
      {"SGILOGDATAFMT", TIFFTAG_SGILOGDATAFMT, 65560},
      {"SGILOGENCODE", TIFFTAG_SGILOGENCODE, 65561},
      {"LZMAPRESET", TIFFTAG_LZMAPRESET, 65562},
      {"ZSTD_LEVEL", TIFFTAG_ZSTD_LEVEL, 65564},
      {"WEBP_LEVEL", TIFFTAG_WEBP_LEVEL, 65568},
      {"WEBP_LOSSLESS", TIFFTAG_WEBP_LOSSLESS, 65569},
      {"LERC_VERSION", TIFFTAG_LERC_VERSION, 65565},
      {"LERC_ADD_COMPRESSION", TIFFTAG_LERC_ADD_COMPRESSION, 65566},
      {"LERC_MAXZERROR", TIFFTAG_LERC_MAXZERROR, 65567},
  };
  static_assert(TIFFTAG_PERSAMPLE == 65563, "PERSAMPLE");
  static_assert(JPEGCOLORMODE_RAW == 0 && JPEGCOLORMODE_RGB == 1, "JPEGCOLORMODE values");
  static_assert(JPEGTABLESMODE_QUANT == 0x1 && JPEGTABLESMODE_HUFF == 0x2, "JPEGTABLESMODE");
  static_assert(FAXMODE_CLASSIC == 0 && FAXMODE_NORTC == 0x1 && FAXMODE_NOEOL == 0x2 &&
                    FAXMODE_BYTEALIGN == 0x4 && FAXMODE_WORDALIGN == 0x8,
                "FAXMODE values");

  varnex_test::MemStream out;
  varnex_test::TiffPtr tif(out.Open("w"));
  ASSERT_NE(tif, nullptr);
  for (const PseudoTag& t : tags) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.tag, t.expected);
    ClearDiagnostics();
    EXPECT_EQ(TIFFSetField(tif.get(), t.tag, 1), 0);
    EXPECT_EQ(errors(), varnex_test::Diags({{"TIFFSetField", "mem.tif: Unknown pseudo-tag " +
                                                                 std::to_string(t.expected)}}));
  }
  TIFFSetMode(tif.get(), 0);  // read-only: nothing to flush on close
}

// A 2x2 grey image with two planes (PlanarConfiguration 2): plane 0 holds 1..4, plane 1
// holds 11..14, so a scanline of sample 0 and one of sample 1 differ.
std::vector<uint8_t> TwoPlaneImage() {
  varnex_test::TiffBuilder b;
  // AddData returns the position of the bytes, which goes into StripOffsets below. With two rows
  // per strip and a length of 2, a plane is one strip of 2 x 2 x 1 = 4 bytes, hence two offsets
  // and two byte counts of 4.
  const uint64_t plane0 = b.AddData({1, 2, 3, 4});
  const uint64_t plane1 = b.AddData({11, 12, 13, 14});
  b.AddIfd()
      .Add(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {2})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_SHORT, {2})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8})
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE})
      .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK})
      .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {plane0, plane1})
      .Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {2})
      .Add(TIFFTAG_ROWSPERSTRIP, TIFF_SHORT, {2})
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {4, 4})
      .Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_SEPARATE})
      .Add(TIFFTAG_EXTRASAMPLES, TIFF_SHORT, {EXTRASAMPLE_UNSPECIFIED});
  return b.Build();
}

// Prints the directory to a temporary file and returns the text. If no such file can be made, the
// returned message lacks the report heading, so the caller's search for that heading fails.
std::string PrintedReport(TIFF* tif, long flags, bool leave_flags_out) {
  std::FILE* f = std::tmpfile();
  if (!f) return "tmpfile failed";
  // Default arguments are filled in at compile time, so leaving one out needs a call of its own;
  // flags is ignored on this path.
  if (leave_flags_out)
    TIFFPrintDirectory(tif, f);
  else
    TIFFPrintDirectory(tif, f, flags);
  std::string text;
  // The position is at the end after printing, and C also requires a repositioning call between
  // writing and reading one stream.
  std::rewind(f);
  // c is an int so that EOF stays distinct from a byte of value 0xFF.
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

// C++ callers leave out the trailing arguments that tiffio.h gives defaults: sample 0,
// print flags 0, stop 0 and orientation ORIENTATION_BOTLEFT. Each defaulted call must
// behave as the explicit call with the documented default.
TEST(HeaderContract, CxxClientLeavesOutDefaultedArguments) {
  varnex_test::DiagnosticsCapture quiet;
  varnex_test::MemStream in(TwoPlaneImage());
  varnex_test::TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);

  uint8 defaulted[2] = {0, 0}, sample0[2] = {0, 0}, sample1[2] = {0, 0};
  // Row 1 of plane 0 holds 3 and 4; the same row of plane 1 starts with 13.
  ASSERT_EQ(TIFFReadScanline(tif.get(), defaulted, 1), 1);
  ASSERT_EQ(TIFFReadScanline(tif.get(), sample0, 1, 0), 1);
  ASSERT_EQ(TIFFReadScanline(tif.get(), sample1, 1, 1), 1);
  EXPECT_EQ(defaulted[0], 3);
  EXPECT_EQ(defaulted[1], 4);
  EXPECT_EQ(std::memcmp(defaulted, sample0, 2), 0);
  // Shows that the sample argument matters; otherwise the match between the defaulted and explicit
  // reads would prove nothing.
  EXPECT_EQ(sample1[0], 13);

  const std::string report = PrintedReport(tif.get(), 0, true);
  EXPECT_EQ(report, PrintedReport(tif.get(), TIFFPRINT_NONE, false));
  // The counterpart of the equality above: a report with strip details must differ, so flags
  // demonstrably reach the output.
  EXPECT_NE(report, PrintedReport(tif.get(), TIFFPRINT_STRIPS, false));
  EXPECT_NE(report.find("TIFF Directory at offset"), std::string::npos);

  // The renderer: the defaulted calls give what the explicit ones give, result and raster.
  uint32 raster_defaulted[4] = {0, 0, 0, 0}, raster_explicit[4] = {0, 0, 0, 0};
  ASSERT_EQ(TIFFReadRGBAImage(tif.get(), 2, 2, raster_defaulted), 1);
  ASSERT_EQ(TIFFReadRGBAImage(tif.get(), 2, 2, raster_explicit, 0), 1);
  EXPECT_EQ(std::memcmp(raster_defaulted, raster_explicit, sizeof raster_explicit), 0);
  ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), 2, 2, raster_defaulted), 1);
  ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), 2, 2, raster_explicit, ORIENTATION_BOTLEFT, 0), 1);
  EXPECT_EQ(std::memcmp(raster_defaulted, raster_explicit, sizeof raster_explicit), 0);
  // A top-left rendering serves as contrast, since it puts image row 0 first and so makes the
  // default orientation visible in the pixel values.
  uint32 top_left[4] = {0, 0, 0, 0};
  ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), 2, 2, top_left, ORIENTATION_TOPLEFT, 0), 1);
  // Bottom-left origin: the raster's first row is the image's last (grey 3, 4).
  EXPECT_EQ(TIFFGetR(raster_defaulted[0]), 3u);
  EXPECT_EQ(TIFFGetR(top_left[0]), 1u);

  // The writer: a defaulted scanline write produces the same file as sample 0.
  std::vector<uint8_t> files[2];
  int results[2] = {0, 0};
  // The loop variable is both the choice of call and the index of the result: pass 0 omits the
  // sample, pass 1 gives it as 0.
  for (int explicit_sample = 0; explicit_sample < 2; ++explicit_sample) {
    varnex_test::MemStream out;
    varnex_test::TiffPtr w(out.Open("w"));
    ASSERT_NE(w, nullptr);
    TIFFSetField(w.get(), TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(w.get(), TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(w.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(w.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint8 row[2] = {5, 6};
    results[explicit_sample] = explicit_sample ? TIFFWriteScanline(w.get(), row, 0, 0)
                                               : TIFFWriteScanline(w.get(), row, 0);
    // Closes the file first, so that the directory has been written to the stream before its bytes
    // are copied.
    w.reset();
    files[explicit_sample] = out.bytes();
  }
  // Two writes that failed alike could also leave equal files, so success is checked separately
  // from the comparison.
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(files[0], files[1]);
}

}  // namespace
