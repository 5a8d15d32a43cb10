// Directory reports: the ASCII escaping helpers and TIFFPrintDirectory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tiffiop.h"

namespace {

// Collects what a printer writes to a FILE*.
class StreamCapture {
 public:
  // The stream allocates and grows its own buffer, but buf_ and len_ hold current values only
  // after a flush or close.
  StreamCapture() { file_ = open_memstream(&buf_, &len_); }
  // The stream is closed first because fclose() can still write to or move the buffer; the buffer
  // then belongs to the caller and is released with free().
  ~StreamCapture() {
    if (file_ != nullptr) fclose(file_);
    free(buf_);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  FILE* file() { return file_; }
  // Without the flush, buf_ and len_ would lag behind what the printer wrote. Building the string
  // from the length keeps any NUL byte the printer emits.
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
  std::string input;
  size_t bound;  // characters allowed to _TIFFprintAsciiBounded
  const char* want;
};

class PrintAsciiBounded : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(PrintAsciiBounded, EscapesAndStops) {
  const AsciiCase& c = GetParam();
  StreamCapture out;
  _TIFFprintAsciiBounded(out.file(), c.input.c_str(), c.bound);
  EXPECT_EQ(out.text(), c.want);
}

// Bytes 0x80 and 0xff must give \200 and \377, which a sign-extended char would not. The
// StopsAtNul input has an explicit length of 5, so "cd" really follows the NUL. The case names
// become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintAsciiBounded,
    ::testing::Values(
        AsciiCase{"PrintableUnchanged", " az~AZ09\"\\", 100, " az~AZ09\"\\"},
        AsciiCase{"LetterEscapes", "a\tb\bc\rd\ne\vf", 100, "a\\tb\\bc\\rd\\ne\\vf"},
        AsciiCase{"OctalEscapesThreeDigits", "\x01\x1b\x7f\x80\xff", 100,
                  "\\001\\033\\177\\200\\377"},
        AsciiCase{"FormFeedIsOctal", "\f", 100, "\\014"},
        AsciiCase{"StopsAtBound", "abcdef", 3, "abc"},
        AsciiCase{"BoundZeroPrintsNothing", "abc", 0, ""},
        AsciiCase{"StopsAtNul", std::string("ab\0cd", 5), 5, "ab"}),
    [](const ::testing::TestParamInfo<AsciiCase>& info) { return std::string(info.param.name); });

TEST(PrintAscii, WholeStringEscaped) {
  StreamCapture out;
  _TIFFprintAscii(out.file(), "x\ty\001");
  EXPECT_EQ(out.text(), "x\\ty\\001");
}

TEST(PrintAsciiTag, QuotesAndEscapesValue) {
  StreamCapture out;
  _TIFFprintAsciiTag(out.file(), "Name", "two\nlines");
  EXPECT_EQ(out.text(), "  Name: \"two\\nlines\"\n");
}

}  // namespace
