// Byte-level reader of TIFF and BigTIFF files for tests that check what was written.
//
// Independent of the library: it decodes the header, directories and entry values itself,
// so that tests can assert entry order, types, counts, offsets and links.
//
//   TiffParser p(stream.bytes());
//   ASSERT_TRUE(p.ok());
//   ParsedIfd d = p.Ifd(p.first_ifd());
//   const ParsedEntry* w = d.Find(TIFFTAG_IMAGEWIDTH);
//   EXPECT_EQ(w->type, TIFF_SHORT);
//   EXPECT_EQ(p.Values(*w), std::vector<uint64_t>{65535});
//
// Values() decodes integer types (BYTE to IFD8) to unsigned 64-bit values (signed ones
// sign-extended); RATIONAL and SRATIONAL give numerator, denominator pairs.
#ifndef VARNEX_TEST_SUPPORT_TIFF_PARSER_H
#define VARNEX_TEST_SUPPORT_TIFF_PARSER_H

#include <cstdint>
#include <vector>

namespace varnex_test {

struct ParsedEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  uint64_t field = 0;          // the value/offset field read as an offset
  bool inline_value = false;   // the value lies in the entry itself
  uint64_t value_offset = 0;   // file position of the value (inline: of the field)
  std::vector<uint8_t> value;  // the value bytes, in file order
};

struct ParsedIfd {
  bool ok = false;
  uint64_t offset = 0;
  uint64_t size = 0;  // bytes of the directory itself
  std::vector<ParsedEntry> entries;
  uint64_t next = 0;
  const ParsedEntry* Find(uint16_t tag) const;
  std::vector<uint16_t> Tags() const;
};

class TiffParser {
 public:
  explicit TiffParser(const std::vector<uint8_t>& bytes);
  bool ok() const { return ok_; }
  bool big() const { return big_; }
  bool big_endian() const { return be_; }
  uint64_t first_ifd() const { return first_; }

  ParsedIfd Ifd(uint64_t offset) const;
  // Offsets of the main chain, stopping at 0, a bad directory or after 1000 directories.
  std::vector<uint64_t> Chain() const;
  std::vector<uint64_t> Values(const ParsedEntry& e) const;
  uint64_t Get(uint64_t offset, int width) const;  // 0 beyond the end

 private:
  const std::vector<uint8_t>& bytes_;
  bool ok_ = false;
  bool big_ = false;
  bool be_ = false;
  uint64_t first_ = 0;
};

}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_TIFF_PARSER_H
