/*
 * Decodes a file held in memory: the constructor checks the header and fixes byte order and offset
 * width, Ifd() reads one directory, Chain() follows the links between them, and Values() turns an
 * entry's bytes into numbers. Failure shows in ok flags or empty results, not exceptions. The
 * parser keeps a reference to the caller's bytes, so that vector must outlive it.
 */
#include "support/tiff_parser.h"

#include <cstddef>

namespace varnex_test {

namespace {

// Returns 0 for an unknown type, which leaves the entry's value empty and makes Values() return
// nothing.
int TypeBytes(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

// Returns the first match when a tag is repeated. The pointer refers into entries, so it is valid
// only as long as this directory object and its list are unchanged.
const ParsedEntry* ParsedIfd::Find(uint16_t tag) const {
  for (const ParsedEntry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::vector<uint16_t> ParsedIfd::Tags() const {
  std::vector<uint16_t> tags;
  for (const ParsedEntry& e : entries) tags.push_back(e.tag);
  return tags;
}

TiffParser::TiffParser(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
  if (bytes.size() < 8) return;
  if (bytes[0] == 'I' && bytes[1] == 'I') {
    be_ = false;
  } else if (bytes[0] == 'M' && bytes[1] == 'M') {
    be_ = true;
  } else {
    return;
  }
  // The byte order must be set before this read, since Get() depends on it.
  const uint64_t version = Get(2, 2);
  if (version == 42) {
    first_ = Get(4, 4);
  } else if (version == 43 && bytes.size() >= 16) {
    big_ = true;
    first_ = Get(8, 8);
  } else {
    return;
  }
  ok_ = true;
}

uint64_t TiffParser::Get(uint64_t offset, int width) const {
  // Comparing offset first keeps the subtraction from wrapping below zero.
  if (offset > bytes_.size() || bytes_.size() - offset < static_cast<uint64_t>(width)) return 0;
  uint64_t v = 0;
  for (int i = 0; i < width; i++) {
    const uint64_t b = bytes_[offset + static_cast<uint64_t>(i)];
    v |= be_ ? b << (8 * (width - 1 - i)) : b << (8 * i);
  }
  return v;
}

ParsedIfd TiffParser::Ifd(uint64_t offset) const {
  ParsedIfd d;
  d.offset = offset;
  const uint64_t n = Get(offset, big_ ? 8 : 2);
  const uint64_t esize = big_ ? 20 : 12;
  // Covers the entry count, the entries and the next-directory field: two classic entries give 6 +
  // 24 = 30.
  d.size = (big_ ? 16 : 6) + n * esize;
  if (offset == 0 || n > 0xFFFF || offset + d.size > bytes_.size()) return d;
  for (uint64_t i = 0; i < n; i++) {
    const uint64_t pos = offset + (big_ ? 8 : 2) + i * esize;
    ParsedEntry e;
    e.tag = static_cast<uint16_t>(Get(pos, 2));
    e.type = static_cast<uint16_t>(Get(pos + 2, 2));
    e.count = Get(pos + 4, big_ ? 8 : 4);
    const uint64_t fpos = pos + (big_ ? 12 : 8);
    e.field = Get(fpos, big_ ? 8 : 4);
    const uint64_t len = e.count * static_cast<uint64_t>(TypeBytes(e.type));
    e.inline_value = len <= (big_ ? 8u : 4u);
    e.value_offset = e.inline_value ? fpos : e.field;
    // A value that runs past the end of the file stays empty, but its entry is still listed.
    if (e.value_offset + len <= bytes_.size())
      e.value.assign(bytes_.begin() + static_cast<long>(e.value_offset),
                     bytes_.begin() + static_cast<long>(e.value_offset + len));
    d.entries.push_back(e);
  }
  d.next = Get(offset + d.size - (big_ ? 8 : 4), big_ ? 8 : 4);
  d.ok = true;
  return d;
}

std::vector<uint64_t> TiffParser::Chain() const {
  std::vector<uint64_t> out;
  uint64_t off = first_;
  // The limit ends the walk when directories link in a loop.
  while (off != 0 && out.size() < 1000) {
    ParsedIfd d = Ifd(off);
    if (!d.ok) break;
    out.push_back(off);
    off = d.next;
  }
  return out;
}

std::vector<uint64_t> TiffParser::Values(const ParsedEntry& e) const {
  std::vector<uint64_t> out;
  const int w = TypeBytes(e.type);
  // A length mismatch means the bytes could not be read in full, so no partial list is returned.
  if (w == 0 || e.value.size() != e.count * static_cast<uint64_t>(w)) return out;
  const bool rational = e.type == 5 || e.type == 10;
  const int unit = rational ? 4 : w;
  const bool is_signed = e.type == 6 || e.type == 8 || e.type == 9 || e.type == 10 || e.type == 17;
  for (size_t i = 0; i + static_cast<size_t>(unit) <= e.value.size();
       i += static_cast<size_t>(unit)) {
    uint64_t v = 0;
    for (int k = 0; k < unit; k++) {
      const uint64_t b = e.value[i + static_cast<size_t>(k)];
      v |= be_ ? b << (8 * (unit - 1 - k)) : b << (8 * k);
    }
    // Fills the upper bits of negative numbers: SBYTE FE becomes 0xFFFFFFFFFFFFFFFE, which is -2.
    // Eight-byte values are left out because a shift by 64 is undefined.
    if (is_signed && unit < 8 && (v >> (8 * unit - 1)) & 1) v |= ~uint64_t{0} << (8 * unit);
    out.push_back(v);
  }
  return out;
}

}  // namespace varnex_test
