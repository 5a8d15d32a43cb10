// varnex-set as a program: exactly the field asked changes, the directory is
// rewritten at the end of the file with only the link to it changed in place,
// and bad tags, values and counts fail with a clear message and leave the file
// as it was.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/tiff_builder.h"
#include "support/tool_runner.h"
#include "tiffio.h"

namespace {

using varnex_test::TiffBuilder;
using varnex_test::ToolRun;

#ifdef VARNEX_SET_PROGRAM

bool Has(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// The report of every directory, one line per field.
std::vector<std::vector<std::string>> Reports(const std::string& path) {
  // The outer index is the position in the chain, so it matches the number given to -d. A file
  // that cannot be opened gives an empty list.
  std::vector<std::vector<std::string>> dirs;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return dirs;
  // TIFFOpen in read mode has already read the first directory, so the loop reports before it
  // moves on; advancing first would lose directory 0.
  do {
    std::istringstream in(varnex_test::DirectoryReport(tif));
    std::vector<std::string> lines;
    // The offset line is dropped because an edit moves the directory to the end of the file. With
    // it, the reports before and after could never be equal.
    for (std::string line; std::getline(in, line);)
      if (!Has(line, "Directory at offset")) lines.push_back(line);
    dirs.push_back(lines);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return dirs;
}

// The tests write a file, run the program through Set, then look at the result from two sides:
// Reports reads the fields through the library, and ReadFile compares the raw bytes. TwoPages
// supplies the usual file, with different fields on each page so that an edit of the wrong page
// shows.
class VarnexSet : public varnex_test::ToolTest {
 protected:
  ToolRun Set(const std::vector<std::string>& args) { return Run(VARNEX_SET_PROGRAM, args); }

  // Two pages; the second has a field of a tag the library does not know.
  std::vector<uint8_t> TwoPages(unsigned flags = TiffBuilder::kClassic) {
    TiffBuilder b(flags);
    b.AddStripImage(4, 2).Ascii(TIFFTAG_SOFTWARE, "maker").Ascii(TIFFTAG_PAGENAME, "one");
    b.AddStripImage(3, 3, 8, 3, 1)
        .Ascii(TIFFTAG_PAGENAME, "two")
        .Add(65000, TIFF_SHORT, {1, 2, 3})
        .Add(TIFFTAG_XRESOLUTION, TIFF_RATIONAL, {72, 1})
        .Add(TIFFTAG_YRESOLUTION, TIFF_RATIONAL, {72, 1});
    return b.Build();
  }
};

TEST_F(VarnexSet, ChangesExactlyTheFieldAsked) {
  // One edit and its expected effect. Removed is a whole report line that must disappear, added is
  // text that must appear, and an empty string means no such change. Added may span two lines, as
  // the XML packet does.
  struct Case {
    std::vector<std::string> args;  // FILE stands for the file
    int dir;
    std::string removed, added;  // report lines of the directory
  };
  // The contents have no line end, so the value expected in the report is exactly these bytes.
  const std::string text =
      Write("text.txt", {'f', 'r', 'o', 'm', ' ', 'a', ' ', 'f', 'i', 'l', 'e'});
  const std::string xml = Write("packet.xml", {'<', 'x', '/', '>'});
  // Tags are given by name, in decimal and in hex: 0xfde8 is 65000. The rational 300/2 must be
  // stored as 150, and it changes a line that also shows the vertical resolution, which has to
  // stay 72.
  const std::vector<Case> cases = {
      {{"FILE", "ImageDescription", "a", "picture"}, 0, "", "  ImageDescription: a picture"},
      {{"FILE", "305", "other"}, 0, "  Software: maker", "  Software: other"},
      {{"-d", "1", "FILE", "PageName", "second"}, 1, "  PageName: two", "  PageName: second"},
      {{"-d1", "FILE", "Orientation", "3"}, 1, "", "  Orientation: row 0 bottom, col 0 rhs"},
      {{"-d", "1", "FILE", "XResolution", "300/2"},
       1,
       "  Resolution: 72, 72",
       "  Resolution: 150, 72"},
      {{"-d", "1", "FILE", "0xfde8", "7", "8"}, 1, "  Tag 65000: 1,2,3", "  Tag 65000: 7,8"},
      {{"FILE", "PageNumber", "2", "5"}, 0, "", "  Page Number: 2-5"},
      {{"-f", text, "FILE", "Artist"}, 0, "", "  Artist: from a file"},
      {{"-f", xml, "FILE", "XMLPacket"}, 0, "", "  XMLPacket (XMP Metadata):\n<x/>"},
      {{"-u", "Software", "FILE"}, 0, "  Software: maker", ""},
      {{"-d", "1", "-u", "65000", "FILE"}, 1, "  Tag 65000: 1,2,3", ""},
  };
  // Each edit runs on a classic file and on a big-endian BigTIFF one, since links and counts
  // differ in width and byte order.
  for (unsigned flags : {0u, TiffBuilder::kBigTiff | TiffBuilder::kBigEndian}) {
    for (const Case& c : cases) {
      std::string label = flags ? "BigTIFF MM:" : "classic:";
      for (const std::string& a : c.args) label += " " + a;
      SCOPED_TRACE(label);
      // The file is written anew for each case, so no edit builds on an earlier one.
      const std::string f = Write("pages.tif", TwoPages(flags));
      // Both snapshots have to be taken before the program runs, because it changes the file in
      // place.
      const std::vector<uint8_t> before = varnex_test::ReadFile(f);
      const auto old_reports = Reports(f);
      std::vector<std::string> args = c.args;
      for (std::string& a : args)
        if (a == "FILE") a = f;
      const ToolRun r = Set(args);
      ASSERT_EQ(r.status, 0) << r.err;
      // If every line of standard error is a warning, the number of line ends equals the number of
      // warning marks. Warnings as such are allowed, because the second page carries a tag the
      // library does not know.
      EXPECT_EQ(varnex_test::CountOf(r.err, "\n"), varnex_test::CountOf(r.err, ": Warning, "))
          << "nothing but warnings: " << r.err;
      // The report changes by the one field.
      auto want = old_reports;
      std::vector<std::string>& lines = want[static_cast<size_t>(c.dir)];
      for (size_t k = 0; k < lines.size(); k++)
        if (!c.removed.empty() && lines[k] == c.removed)
          lines.erase(lines.begin() + static_cast<long>(k));
      auto got = Reports(f);
      // The number of directories must not change. This also guards the index used on the next
      // line.
      ASSERT_EQ(got.size(), want.size());
      std::vector<std::string>& got_lines = got[static_cast<size_t>(c.dir)];
      // The lines are joined again so that a value with a line break can be found as one piece. It
      // is then cut out together with its line end, which leaves a report that should equal the
      // old one without the removed line. The place of the new field in the report does not
      // matter.
      if (!c.added.empty()) {
        std::string joined;
        for (const std::string& l : got_lines) joined += l + "\n";
        const size_t at = joined.find(c.added + "\n");
        ASSERT_NE(at, std::string::npos) << joined;
        joined.erase(at, c.added.size() + 1);
        got_lines.clear();
        std::istringstream in(joined);
        for (std::string l; std::getline(in, l);) got_lines.push_back(l);
      }
      // Compares all the directories, so a change to the page that was not asked for fails as
      // well.
      EXPECT_EQ(got, want);
      // The old bytes stay, but for the one link that now points to the new copy.
      const std::vector<uint8_t> after = varnex_test::ReadFile(f);
      // The rewritten directory is added at the end, so the file must grow. This also keeps the
      // byte loop below within the new contents.
      ASSERT_GT(after.size(), before.size());
      // The starting values stand for "no difference yet": first lies beyond each old index and
      // drops to the first changed byte, while last follows the latest one.
      size_t first = before.size(), last = 0;
      for (size_t k = 0; k < before.size(); k++)
        if (before[k] != after[k]) {
          first = std::min(first, k);
          last = k;
        }
      // At least one old byte must differ; otherwise nothing would point to the new directory.
      ASSERT_LT(first, before.size());
      // A link is 4 bytes in classic TIFF and 8 in BigTIFF. If bytes 4 to 7 change, last - first
      // is 3, which is below 4; a change anywhere else would widen the span.
      EXPECT_LT(last - first, flags ? 8u : 4u) << "only a link changed, at " << first;
    }
  }
}

TEST_F(VarnexSet, RefusesBadTagsValuesAndCountsAndLeavesTheFile) {
  // Unlike the test above, one file serves all the cases. That works because each of them must
  // leave it unchanged, and this is checked after every run.
  const std::string f = Write("pages.tif", TwoPages());
  const std::vector<uint8_t> before = varnex_test::ReadFile(f);
  struct Case {
    std::vector<std::string> args;
    std::string message;  // after "FILE: "
  };
  // The cases cover different stages: the number of values, their form, their range and the
  // library's own check. For Orientation, 70000 does not fit a SHORT, while 9 fits but is refused
  // by the library.
  const std::vector<Case> cases = {
      {{"FILE", "PageNumber", "1"}, "tag 297 (PageNumber) takes 2 values of type SHORT; 1 given"},
      {{"FILE", "Orientation", "1", "2"},
       "tag 274 (Orientation) takes 1 value of type SHORT; 2 given"},
      {{"FILE", "Orientation", "top"},
       "tag 274 (Orientation) takes values of type SHORT: \"top\" is not a whole number"},
      {{"FILE", "Orientation", "70000"}, "\"70000\" is out of range for SHORT (0 to 65535)"},
      {{"FILE", "ImageWidth", "-4"}, "\"-4\" is not a whole number of 0 or more"},
      {{"FILE", "XResolution", "-72"}, "\"-72\" is negative, and a RATIONAL value cannot be"},
      {{"FILE", "Orientation", "9"},
       "_TIFFVSetField: "
       "FILE"
       ": Bad value 9 for \"Orientation\" tag"},
      {{"FILE", "NoSuchTag", "1"}, "unknown tag name \"NoSuchTag\""},
      {{"FILE", "64999", "1"}, "unknown tag 64999"},
      {{"FILE", "StripOffsets", "8"}, "tag 273 (StripOffsets) says where data or directories lie"},
      {{"-u", "ImageDescription", "FILE"}, "directory 0 has no tag 270 (ImageDescription)"},
      {{"-d", "2", "FILE", "Artist", "me"}, "no directory 2"},
      {{"-f", "/nonexistent/value", "FILE", "Artist"},
       "cannot read the value file /nonexistent/value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "FILE") a = f;
    std::string message = c.message;
    // The search starts from the beginning each time, so the loop relies on the path that is put
    // in not containing the word FILE itself.
    for (size_t at; (at = message.find("FILE")) != std::string::npos;) message.replace(at, 4, f);
    SCOPED_TRACE(message);
    const ToolRun r = Set(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(f + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(Has(r.err, message)) << r.err;
    EXPECT_TRUE(varnex_test::ReadFile(f) == before) << "the file is untouched";
  }
  const std::string missing = Path("absent.tif");
  ToolRun r = Set({missing, "Artist", "me"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(missing + ": ", 0), 0u) << r.err;
  // This file exists and can be opened, but its bytes are no TIFF header, so it tests another
  // failure than the missing file above.
  const std::string junk = Write("junk.tif", {'n', 'o', 't', ' ', 'T', 'I', 'F', 'F'});
  r = Set({junk, "Artist", "me"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(junk + ": ", 0), 0u) << r.err;
}

// The library warns of the unknown tag each time the directory is read; the tool prints
// the warning once.
TEST_F(VarnexSet, PrintsEachWarningOnce) {
  TiffBuilder b;
  // The unknown tag is in the same directory as the field being set, so the edit has to read it
  // and carry it along.
  b.AddStripImage(4, 2).Add(65000, TIFF_SHORT, {1});
  const std::string file = Write("unknown.tif", b.Build());
  const ToolRun r = Set({file, "PageName", "first"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(varnex_test::CountOf(r.err, "Unknown field with tag 65000"), 1u) << r.err;
}

TEST_F(VarnexSet, OneResolutionGivesItsMissingPartnerTheSameValue) {
  // The first page has neither resolution tag; those of TwoPages are on the second. Without -d the
  // edit goes to the first page, so XResolution is really absent here.
  const std::string f = Write("pages.tif", TwoPages());
  const ToolRun r = Set({f, "YResolution", "150"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, f + ": Warning, tag 282 (XResolution) was not set; it gets the same "
                             "value.\n"))
      << r.err;
  TIFF* tif = TIFFOpen(f.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // The library hands rational tags back as float, so the variables must have that type. 150 is
  // exact in a float, which makes the equality checks sound.
  float x = 0, y = 0;
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x));
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y));
  EXPECT_EQ(x, 150.0f);
  EXPECT_EQ(y, 150.0f);
  TIFFClose(tif);
}

TEST_F(VarnexSet, UsageAndBadArguments) {
  ToolRun r = Set({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: varnex-set ", 0), 0u) << r.out;
  // The number of names depends on the mode: -u takes a tag and a file and nothing more, and -f
  // supplies the value but still needs a tag after the file. The other rows test a bad number, two
  // options that exclude each other and an unknown option.
  const std::vector<std::pair<std::vector<std::string>, const char*>> bad = {
      {{}, "usage:"},
      {{"f.tif", "Artist"}, "usage:"},
      {{"-u", "Artist", "f.tif", "extra"}, "usage:"},
      {{"-f", "v.txt", "f.tif"}, "usage:"},
      {{"-d", "x", "f.tif", "Artist", "me"}, "-d needs a directory number"},
      {{"-f", "v", "-u", "Artist", "f.tif"}, "-f and -u cannot be used together"},
      {{"-z", "f.tif", "Artist", "me"}, "unknown option -z"},
  };
  for (const auto& c : bad) {
    r = Set(c.first);
    EXPECT_EQ(r.status, 1) << c.second;
    EXPECT_TRUE(Has(r.err, c.second)) << r.err;
  }
}

#else

// Reports a skip when VARNEX_SET_PROGRAM is not defined and the tests above are left out of the
// build.
TEST(VarnexSet, NotBuilt) { GTEST_SKIP() << "varnex-set is not part of this build"; }

#endif

}  // namespace
