// varnex-info as a program: reports on standard output, diagnostics with the
// file name on standard error, exit status 0 only when every file was read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tiff_builder.h"
#include "support/tool_runner.h"
#include "tiffio.h"

namespace {

using varnex_test::TiffBuilder;

#ifdef VARNEX_INFO_PROGRAM

using varnex_test::ToolRun;

// Runs the info program on small files and checks which directories it reports, in what order and
// with what status. Most tests use the three-directory file from TwoPagesWithExif: two pages in
// the chain and an EXIF directory that is reached through a pointer, so the number of report
// headings tells which directories were visited. Invoke returns the status and both output
// streams. A file is written before the program runs, and the offset passed back by the helper is
// compared with the printed one.
class VarnexInfo : public varnex_test::ToolTest {
 protected:
  ToolRun Invoke(const std::vector<std::string>& args) { return Run(VARNEX_INFO_PROGRAM, args); }

  // Two chained image directories; the first points to an EXIF directory.
  std::vector<uint8_t> TwoPagesWithExif(uint64_t* second_ifd) {
    TiffBuilder b;
    // The 2 is the index of the EXIF directory in the order of the calls below, so it must change
    // if another directory is added before that one.
    b.AddStripImage(4, 2).IfdRef(TIFFTAG_EXIFIFD, TIFF_LONG, {2});
    // Five rows at 2 rows in a strip make 3 strips of 2, 2 and 1 rows, the number the strip test
    // expects.
    b.AddStripImage(3, 5, 8, 1, 2).Ascii(TIFFTAG_PAGENAME, "second");
    b.AddIfd(/*in_chain=*/false)
        .Add(EXIFTAG_EXPOSURETIME, TIFF_RATIONAL, {1, 125})
        .Add(EXIFTAG_ISOSPEEDRATINGS, TIFF_SHORT, {400});
    // Build comes before IfdOffset, so that the offset handed back belongs to the finished layout.
    // Keep this order.
    std::vector<uint8_t> f = b.Build();
    *second_ifd = b.IfdOffset(1);
    return f;
  }

  static size_t Count(const std::string& s, const std::string& what) {
    return varnex_test::CountOf(s, what);
  }
};

TEST_F(VarnexInfo, GoodFilePrintsEveryDirectory) {
  uint64_t second = 0;
  const std::string f = Write("pages.tif", TwoPagesWithExif(&second));
  const ToolRun r = Invoke({f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("TIFF Directory at offset 0x", 0), 0u) << r.out;
  // The file holds three directories, but without -e the EXIF one is not reported; the checks
  // below also require that strips and EXIF fields are absent by default.
  EXPECT_EQ(Count(r.out, "TIFF Directory at offset"), 2u) << r.out;
  EXPECT_NE(r.out.find("  Image Width: 3 Image Length: 5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  PageName: second\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Strips:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ExposureTime"), std::string::npos) << r.out;
}

TEST_F(VarnexInfo, OneDirectoryWithStripsAndExif) {
  uint64_t second = 0;
  const std::string f = Write("pages.tif", TwoPagesWithExif(&second));
  // Directories count from 0, so this asks for the second page.
  ToolRun r = Invoke({"-d", "1", "-s", f});
  EXPECT_EQ(r.status, 0) << r.err;
  // The expected heading gives the offset in hex and in decimal. Even with 16 hex digits and 20
  // decimal digits it takes 67 characters, so it fits the buffer.
  char head[80];
  snprintf(head, sizeof(head), "TIFF Directory at offset 0x%llx (%llu)\n",
           static_cast<unsigned long long>(second), static_cast<unsigned long long>(second));
  EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  // Together with the match at the start of the output, this shows that the first page was skipped
  // and not printed earlier or later.
  EXPECT_EQ(Count(r.out, "TIFF Directory at offset"), 1u) << r.out;
  EXPECT_NE(r.out.find("  3 Strips:\n"), std::string::npos) << r.out;

  // Here the number is joined to its option, where the call above passed it as a separate
  // argument; both forms must work.
  r = Invoke({"-e", "-d0", f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("EXIF directory of directory 0:\nTIFF Directory at offset"),
            std::string::npos)
      << r.out;
  // 1/125 is 0.008, printed with six decimals.
  EXPECT_NE(r.out.find("  ExposureTime: 0.008000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ISOSpeedRatings: 400\n"), std::string::npos) << r.out;

  // The walk goes on along the image chain after an EXIF directory.
  r = Invoke({"-e", f});
  EXPECT_EQ(r.status, 0) << r.err;
  // Two pages and one EXIF directory make three headings. Reading the EXIF directory moves away
  // from the chain, so the second page appears only if the walk finds its way back.
  EXPECT_EQ(Count(r.out, "TIFF Directory at offset"), 3u) << r.out;
  EXPECT_NE(r.out.find("  PageName: second\n"), std::string::npos) << r.out;
}

TEST_F(VarnexInfo, UnreadableExifDirectoryDoesNotEndTheWalk) {
  TiffBuilder b;
  // Add stores 100000 as a plain number, where IfdRef would have put in the offset of a real
  // directory.
  b.AddStripImage(4, 2).Add(TIFFTAG_EXIFIFD, TIFF_LONG, {100000});
  b.AddStripImage(3, 5).Ascii(TIFFTAG_PAGENAME, "second");
  const std::string f = Write("badexif.tif", b.Build());
  const ToolRun r = Invoke({"-e", f});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(f + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.out.find("EXIF directory of directory 0:\n"), std::string::npos) << r.out;
  // The EXIF title is printed, but no directory heading follows it, so the two headings are those
  // of the pages. The failure still shows in the status.
  EXPECT_EQ(Count(r.out, "TIFF Directory at offset"), 2u) << r.out;
  EXPECT_NE(r.out.find("  PageName: second\n"), std::string::npos) << r.out;
}

TEST_F(VarnexInfo, MissingDirectoryFails) {
  uint64_t second = 0;
  const std::string f = Write("pages.tif", TwoPagesWithExif(&second));
  // The file has directories 0 and 1 only.
  const ToolRun r = Invoke({"-d", "5", f});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
}

TEST_F(VarnexInfo, MissingFileFailsWithItsName) {
  const std::string f = Path("absent.tif");
  const ToolRun r = Invoke({f});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(f + ": ", 0), 0u) << r.err;
}

TEST_F(VarnexInfo, MalformedFilesFailCleanly) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  TiffBuilder past_end;
  past_end.AddStripImage(4, 2);
  past_end.FirstIfd(100000);
  TiffBuilder bad_magic;
  bad_magic.AddStripImage(4, 2);
  bad_magic.Magic(0x4242);
  TiffBuilder bad_second;  // the first directory is fine, the next offset is not
  // Next stores a raw offset for the following directory, while NextTo in the loop case takes the
  // index of a directory.
  bad_second.AddStripImage(4, 2).Next(100000);
  TiffBuilder loop;  // the chain leads back to its first directory
  loop.AddStripImage(4, 2);
  loop.AddStripImage(2, 2).NextTo(0);
  const std::string text = "this is not a TIFF file\n";
  std::vector<Bad> cases = {
      {"text.tif", std::vector<uint8_t>(text.begin(), text.end())},
      {"empty.tif", {}},
      {"past_end.tif", past_end.Build()},
      {"bad_magic.tif", bad_magic.Build()},
      {"bad_second.tif", bad_second.Build()},
      {"loop.tif", loop.Build()},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = Write(c.name, c.bytes);
    const ToolRun r = Invoke({f});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.err.rfind(f + ": ", 0), 0u) << r.err;
    // No file here has more than two directories, so a third heading would mean that the loop was
    // followed round again. The lower numbers are left open, since some cases fail before any
    // report.
    EXPECT_LE(Count(r.out, "TIFF Directory at offset"), 2u) << r.out;
  }
}

TEST_F(VarnexInfo, SeveralFilesEachWithItsName) {
  const std::string a = Write("a.tif", TiffBuilder::SmallStripImage());
  // The second file is BigTIFF and 7 by 1, so that its size line can be told apart from the report
  // of the first.
  const std::string b = Write("b.tif", TiffBuilder::SmallStripImage(TiffBuilder::kBigTiff, 7, 1));
  ToolRun r = Invoke({a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t at_a = r.out.find(a + ":\nTIFF Directory at offset");
  const size_t at_b = r.out.find(b + ":\nTIFF Directory at offset");
  EXPECT_EQ(at_a, 0u) << r.out;
  // This has to stop the test on failure, because the position is the starting point of the next
  // search, which ties the size line to the second file.
  ASSERT_NE(at_b, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Image Width: 7 Image Length: 1\n", at_b), std::string::npos) << r.out;

  // One bad file makes the status 1, and the others are still reported.
  const std::string missing = Path("missing.tif");
  // The missing file is in the middle: two headings show that the file after it was still read.
  r = Invoke({a, missing, b});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Count(r.out, "TIFF Directory at offset"), 2u) << r.out;
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
}

TEST_F(VarnexInfo, UsageAndBadArguments) {
  ToolRun r = Invoke({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: varnex-info ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("-d N"), std::string::npos);

  r = Invoke({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("usage:"), std::string::npos);

  // The test creates no x.tif. The expected message is about the option, so arguments are judged
  // before the file matters.
  r = Invoke({"-q", "x.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown option -q"), std::string::npos) << r.err;

  r = Invoke({"-d", "many", "x.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-d needs a directory number"), std::string::npos) << r.err;
}

#else

// Stands in for the tests above when VARNEX_INFO_PROGRAM is not defined, and reports a skip.
TEST(VarnexInfo, NotBuilt) { GTEST_SKIP() << "varnex-info is not part of this build"; }

#endif

}  // namespace
