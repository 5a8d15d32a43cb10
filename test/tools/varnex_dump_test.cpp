// varnex-dump as a program: the raw structure on standard output, every
// problem flagged with "!" there and reported with the file name on standard
// error, exit status 1 when anything was flagged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tiff_builder.h"
#include "support/tool_runner.h"
#include "tiffio.h"

namespace {

using varnex_test::CountOf;
using varnex_test::TiffBuilder;
using varnex_test::ToolRun;

#ifdef VARNEX_DUMP_PROGRAM

// Runs the dump program on files built in memory and checks its text, its diagnostics and its exit
// status. Each test shapes bytes with TiffBuilder, stores them through Write or asks Path for a
// name that holds no file, then calls Dump, which returns status, standard output and standard
// error in one ToolRun. The same builder later supplies the offsets the text must show, so no
// expected offset is written by hand. The tests are compiled when VARNEX_DUMP_PROGRAM is defined;
// otherwise one skipped test takes their place.
class VarnexDump : public varnex_test::ToolTest {
 protected:
  ToolRun Dump(const std::vector<std::string>& args) { return Run(VARNEX_DUMP_PROGRAM, args); }
};

bool Has(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

TEST_F(VarnexDump, ListsEveryEntryOfTheBuiltFile) {
  TiffBuilder b;
  // The image is 4 by 6 with 2 rows in a strip, so StripOffsets has 6 / 2 = 3 values. IfdRef takes
  // the index of a directory in the order it was added, here also of directories added further
  // down: 1 is the SubIFD, 2 the EXIF directory, 4 the GPS one. Adding a directory in between
  // shifts these indices and those given to IfdOffset.
  b.AddStripImage(4, 6, 8, 1, 2)
      .Ascii(TIFFTAG_SOFTWARE, "maker")
      .Add(TIFFTAG_XRESOLUTION, TIFF_RATIONAL, {300, 1})
      .Add(65000, TIFF_SSHORT, {static_cast<uint64_t>(-5) & 0xffff})
      .Add(65001, TIFF_LONG, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
      .IfdRef(TIFFTAG_EXIFIFD, TIFF_LONG, {2})
      .IfdRef(TIFFTAG_SUBIFD, TIFF_IFD, {1})
      .IfdRef(TIFFTAG_GPSIFD, TIFF_LONG, {4});
  b.AddIfd(/*in_chain=*/false).Add(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {2});
  b.AddIfd(/*in_chain=*/false).Add(EXIFTAG_ISOSPEEDRATINGS, TIFF_SHORT, {400});
  // This one is in the chain, so it is builder index 3 but "Directory 1" in the dump, which
  // numbers the chain and names the others after their parent.
  b.AddStripImage(3, 1);
  b.AddIfd(/*in_chain=*/false).Add(1, TIFF_ASCII, {'N', 0});  // GPSLatitudeRef
  const std::string f = Write("good.tif", b.Build());
  const ToolRun r = Dump({f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string& o = r.out;
  EXPECT_TRUE(Has(o,
                  "Header: \"II\" (little-endian), version 42 (classic TIFF), first directory "
                  "at offset " +
                      std::to_string(b.IfdOffset(0))))
      << o;
  EXPECT_TRUE(Has(o, "Directory 0 at offset " + std::to_string(b.IfdOffset(0)))) << o;
  EXPECT_TRUE(Has(o, "tag 256 ImageWidth, type 4 LONG, count 1, inline 0x00000004: 4\n")) << o;
  EXPECT_TRUE(Has(o, "tag 273 StripOffsets, type 4 LONG, count 3, at offset ")) << o;
  EXPECT_TRUE(Has(o, "tag 282 XResolution, type 5 RATIONAL, count 1, at offset ")) << o;
  EXPECT_TRUE(Has(o, ": 300/1\n")) << o;
  // Five letters and the closing NUL make 6 bytes, too many for the 4-byte value field of classic
  // TIFF, so an offset is expected. The 2-byte GPS string "N" further down fits and is shown
  // inline.
  EXPECT_TRUE(Has(o, "tag 305 Software, type 2 ASCII, count 6, at offset ")) << o;
  EXPECT_TRUE(Has(o, ": \"maker\\0\"\n")) << o;
  // -5 in 16 bits is 0xfffb. The raw field is shown as 8 hex digits, and the decoded value must
  // come back signed, not as 65531.
  EXPECT_TRUE(Has(o, "tag 65000, type 8 SSHORT, count 1, inline 0x0000fffb: -5\n")) << o;
  EXPECT_TRUE(Has(o, "tag 65001, type 4 LONG, count 12, at offset ")) << o;
  EXPECT_TRUE(Has(o, ": 1 2 3 4 5 6 7 8 ...\n")) << o;  // the default of 8 values
  // The link skips indices 1 and 2, which are reached through pointer tags and not through the
  // chain.
  EXPECT_TRUE(Has(o, "next directory: " + std::to_string(b.IfdOffset(3)))) << o;
  EXPECT_TRUE(Has(o, "Directory 0 / SubIFD 0 at offset " + std::to_string(b.IfdOffset(1)))) << o;
  EXPECT_TRUE(Has(o, "Directory 0 / EXIF at offset " + std::to_string(b.IfdOffset(2)))) << o;
  EXPECT_TRUE(Has(o, "tag 34855 ISOSpeedRatings, type 3 SHORT, count 1, inline 0x00000190: 400"))
      << o;
  EXPECT_TRUE(Has(o, "Directory 0 / GPS at offset " + std::to_string(b.IfdOffset(4)))) << o;
  EXPECT_TRUE(Has(o, "tag 1, type 2 ASCII, count 2, inline 0x")) << o;
  EXPECT_TRUE(Has(o, "Directory 1 at offset " + std::to_string(b.IfdOffset(3)) + " (0x")) << o;
  EXPECT_TRUE(Has(o, "next directory: 0 (end of chain)")) << o;
  // A file without problems must give no flag at all, so no ordinary line of this dump may contain
  // an exclamation mark.
  EXPECT_EQ(CountOf(o, "!"), 0u) << o;
  // One heading for each of the five directories: none is left out and none is listed twice.
  EXPECT_EQ(CountOf(o, " entries:\n"), 5u) << o;
}

TEST_F(VarnexDump, BigTiffBigEndianAndValueLimit) {
  // The flags combine: 8-byte offsets and value fields together with big-endian byte order.
  TiffBuilder b(TiffBuilder::kBigTiff | TiffBuilder::kBigEndian);
  b.AddStripImage(2, 2)
      .Add(65001, TIFF_SHORT, {7, 8, 9, 10, 11})
      .AddReal(65002, TIFF_DOUBLE, {2.5});
  const std::string f = Write("big.tif", b.Build());
  ToolRun r = Dump({"-m", "2", f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out,
                  "Header: \"MM\" (big-endian), version 43 (BigTIFF), offset size 8, "
                  "reserved 0, first directory at offset " +
                      std::to_string(b.IfdOffset(0)) + " (0x"))
      << r.out;
  // Five SHORTs take 10 bytes and do not fit the 8-byte value field, so they lie at an offset; the
  // single DOUBLE takes exactly 8 and stays inline.
  EXPECT_TRUE(Has(r.out, "tag 65001, type 3 SHORT, count 5, at offset ")) << r.out;
  EXPECT_TRUE(Has(r.out, ": 7 8 ...\n")) << r.out;
  // 2.5 is 1.25 times 2, which gives the exponent bits 0x400 and the fraction 0x4 followed by
  // zeros.
  EXPECT_TRUE(Has(r.out, "tag 65002, type 12 DOUBLE, count 1, inline 0x4004000000000000: 2.5\n"))
      << r.out;
  // The limit may also be joined to its option. With 0 the entry keeps its count and offset but
  // shows no values.
  r = Dump({"-m0", f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "count 5, at offset ")) << r.out;
  EXPECT_FALSE(Has(r.out, " 7 8")) << r.out;
}

TEST_F(VarnexDump, FlagsWhatLiesOutsideTheFileAndFinishes) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* flagged;  // on stdout after "! " and on stderr after the location
  };
  TiffBuilder past_end;
  past_end.AddStripImage(4, 2);
  // The directory itself stays intact; the header simply points far beyond the end of this small
  // file.
  past_end.FirstIfd(100000);
  TiffBuilder bad_magic;
  bad_magic.AddStripImage(4, 2);
  bad_magic.Magic(0x4242);
  TiffBuilder bad_version;
  bad_version.AddStripImage(4, 2);
  bad_version.Version(44);
  TiffBuilder loop;
  loop.AddStripImage(4, 2);
  loop.AddStripImage(2, 2).NextTo(0);
  TiffBuilder sub_loop;  // a SubIFD that points back to its parent
  sub_loop.AddStripImage(4, 2).IfdRef(TIFFTAG_SUBIFD, TIFF_LONG, {0});
  TiffBuilder values_out;
  // Raw writes the count and the offset as given, with no data behind them: 40 LONGs would need
  // 160 bytes at 99999.
  values_out.AddStripImage(4, 2).Raw(65001, TIFF_LONG, 40, 99999);
  TiffBuilder strip_out;
  // The entry is replaced by a well-formed one with a single value. Only the place that value
  // points to is wrong, so the check has to look past the entry to the strip.
  strip_out.AddStripImage(4, 2)
      .Remove(TIFFTAG_STRIPOFFSETS)
      .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {5000000});
  TiffBuilder too_many;
  too_many.AddStripImage(4, 2).DeclaredCount(60000);
  TiffBuilder huge_big(TiffBuilder::kBigTiff);
  // BigTIFF holds the entry count in 64 bits. 2 to the power 40 is 1099511627776, so the message
  // also shows that the count is not cut to 32 bits.
  huge_big.AddStripImage(4, 2).DeclaredCount(uint64_t{1} << 40);
  TiffBuilder exif_out;
  exif_out.AddStripImage(4, 2).Add(TIFFTAG_EXIFIFD, TIFF_LONG, {100000});
  std::vector<Bad> cases = {
      {"empty.tif", {}, "the file is too short for a TIFF header"},
      {"past_end.tif", past_end.Build(), "Directory 0 at offset 100000 lies outside the file"},
      {"bad_magic.tif", bad_magic.Build(), "bad byte-order mark 0x4242"},
      {"bad_version.tif", bad_version.Build(), "bad version 44"},
      {"loop.tif", loop.Build(), "is Directory 0 again (a loop); not followed"},
      {"sub_loop.tif", sub_loop.Build(), "SubIFD 0 at offset"},
      {"values_out.tif", values_out.Build(), "40 values at offset 99999 lie outside the file"},
      {"strip_out.tif", strip_out.Build(), "1 of the offsets lie outside the file"},
      {"too_many.tif", too_many.Build(), "60000 entries declared, only "},
      {"huge_big.tif", huge_big.Build(), "1099511627776 entries declared, only "},
      {"exif_out.tif", exif_out.Build(), "EXIF at offset 100000 lies outside the file"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = Write(c.name, c.bytes);
    const ToolRun r = Dump({f});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the start, so this means "begins with the file
    // name".
    EXPECT_EQ(r.err.rfind(f + ": ", 0), 0u) << r.err;
    // The wording is looked for on standard error; on standard output the flag character alone is
    // required.
    EXPECT_TRUE(Has(r.err, c.flagged)) << r.err;
    EXPECT_TRUE(Has(r.out, "!")) << r.out;
  }
}

TEST_F(VarnexDump, MissingFilesAndBadArguments) {
  const std::string missing = Path("absent.tif");
  ToolRun r = Dump({missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(missing + ": cannot open file", 0), 0u) << r.err;

  // Several files: each under its name; one bad file makes the status 1.
  const std::string good = Write("good.tif", TiffBuilder::SmallStripImage());
  // The unreadable file stands between two good ones, so two reports prove that the program goes
  // on after a failure.
  r = Dump({good, missing, good});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(CountOf(r.out, good + ":\nFile size: "), 2u) << r.out;

  r = Dump({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: varnex-dump ", 0), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "-m N"));
  r = Dump({"--help"});
  EXPECT_EQ(r.status, 0);
  // No arguments is an error, with the usage text on standard error and status 1; a request for
  // help prints it on standard output with status 0.
  r = Dump({});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "usage:"));
  r = Dump({"-x", good});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "unknown option -x")) << r.err;
  // The "-1" is taken as the value of -m, not as another option, so the message must speak of -m.
  r = Dump({"-m", "-1", good});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "-m needs a number of values")) << r.err;
}

#else

// Takes the place of the tests above when the program is not built, so that the run shows a skip
// instead of nothing.
TEST(VarnexDump, NotBuilt) { GTEST_SKIP() << "varnex-dump is not part of this build"; }

#endif

}  // namespace
