/*
 * Collects directories, entries and data blocks in memory and turns them into file bytes in
 * Build(). Integer, real and text values are encoded in the builder's byte order as soon as they
 * are added, while links to other directories stay indices until their offsets are known. Build()
 * makes two passes: the first fixes where each directory goes and how much out-of-line space it
 * needs, the second writes the bytes. Both passes must use the same size and padding rules, or the
 * recorded offsets stop matching the output. IfdOffset() reads the table that the first pass
 * fills, so it is of use only after Build().
 */
#include "tiff_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace varnex_test {

// Steps a linear congruential generator once per byte, so the same seed gives the same bytes and a
// shorter pattern is a prefix of a longer one. Bits 16 to 23 are taken because the lowest bits of
// such a generator repeat after very few steps.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x9E3779B9u ^ seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose() comes first in the condition so that the file is closed even after a short write. Its
  // result counts too, because buffered bytes may fail to reach the disk only at this point.
  return std::fclose(f) == 0 && ok;
}

// A file that can't be opened gives an empty vector, the same result as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Gives the size of one whole value, so a RATIONAL is 8; Add() uses 4 for those because it encodes
// numerator and denominator separately.
int TiffBuilder::TypeWidth(uint16_t type) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
      return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
      return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
    case TIFF_IFD:
      return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8:
      return 8;
    default:
      return 1;  // unknown types: treated as bytes
  }
}

// Appends the low width bytes of v and silently drops higher bits. 0x0102 with width 2 becomes 02
// 01 in little-endian order and 01 02 in big-endian order.
void TiffBuilder::PutN(std::vector<uint8_t>* out, uint64_t v, int width) const {
  for (int i = 0; i < width; i++) {
    int shift = be_ ? 8 * (width - 1 - i) : 8 * i;
    out->push_back(static_cast<uint8_t>(v >> shift));
  }
}

// magic_ and version_ are derived from big_ and be_, which works because the class declares those
// two first and members are initialised in declaration order.
TiffBuilder::TiffBuilder(unsigned flags)
    : big_((flags & kBigTiff) != 0),
      be_((flags & kBigEndian) != 0),
      magic_(be_ ? TIFF_BIGENDIAN : TIFF_LITTLEENDIAN),
      version_(big_ ? TIFF_VERSION_BIG : TIFF_VERSION_CLASSIC) {}

// The returned reference stays valid while more directories are added, because a deque doesn't
// move its elements when it grows at the end.
TiffBuilder::Ifd& TiffBuilder::AddIfd(bool in_chain) {
  ifds_.push_back(Ifd(this, in_chain));
  return ifds_.back();
}

// The header size is even and data_ is padded to an even length after each block, so the next
// block starts even as well. In a new classic builder a 3-byte block returns 8 and the block after
// it 12.
uint64_t TiffBuilder::AddData(const std::vector<uint8_t>& bytes) {
  uint64_t off = header_size() + data_.size();
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  if (data_.size() & 1) data_.push_back(0);
  return off;
}

TiffBuilder& TiffBuilder::Patch(uint64_t offset, const std::vector<uint8_t>& bytes) {
  patches_.emplace_back(offset, bytes);
  return *this;
}

// --- entries ---------------------------------------------------------------------------

TiffBuilder::Ifd& TiffBuilder::Ifd::Add(uint16_t tag, uint16_t type,
                                        std::initializer_list<uint64_t> values) {
  // The explicit vector selects the other overload; passing the braced list on would call this one
  // again.
  return Add(tag, type, std::vector<uint64_t>(values));
}

TiffBuilder::Ifd& TiffBuilder::Ifd::Add(uint16_t tag, uint16_t type,
                                        const std::vector<uint64_t>& values) {
  Entry e(tag, type, values.size());
  int width = TypeWidth(type);
  // Values come in pairs here: {72, 1} is one RATIONAL, written as two 4-byte numbers with a count
  // of 1.
  if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) {
    e.count = values.size() / 2;
    width = 4;
  }
  for (uint64_t v : values) owner_->PutN(&e.value, v, width);
  entries_.push_back(std::move(e));
  return *this;
}

// Copies the bit pattern of the number into an integer so that Put32() or Put64() can apply the
// byte order. Any type other than TIFF_FLOAT is written as 8-byte doubles.
TiffBuilder::Ifd& TiffBuilder::Ifd::AddReal(uint16_t tag, uint16_t type,
                                            std::initializer_list<double> values) {
  Entry e(tag, type, values.size());
  for (double d : values) {
    if (type == TIFF_FLOAT) {
      float f = static_cast<float>(d);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      owner_->Put32(&e.value, bits);
    } else {
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      owner_->Put64(&e.value, bits);
    }
  }
  entries_.push_back(std::move(e));
  return *this;
}

TiffBuilder::Ifd& TiffBuilder::Ifd::Ascii(uint16_t tag, const std::string& text) {
  Entry e(tag, TIFF_ASCII, text.size() + 1);
  e.value.assign(text.begin(), text.end());
  e.value.push_back(0);
  entries_.push_back(std::move(e));
  return *this;
}

// The bytes are stored without any byte-order conversion, and count is not compared with their
// length.
TiffBuilder::Ifd& TiffBuilder::Ifd::Bytes(uint16_t tag, uint16_t type, uint64_t count,
                                          std::vector<uint8_t> file_bytes) {
  entries_.push_back(Entry(tag, type, count, std::move(file_bytes)));
  return *this;
}

// The entry has no value bytes, and the raw flag makes both passes of Build() skip the out-of-line
// area for it.
TiffBuilder::Ifd& TiffBuilder::Ifd::Raw(uint16_t tag, uint16_t type, uint64_t count,
                                        uint64_t field) {
  Entry e(tag, type, count);
  e.raw = true;
  e.raw_field = field;
  entries_.push_back(std::move(e));
  return *this;
}

// Keeps indices because offsets don't exist before layout, so an entry may refer to a directory
// that is added later. An index with no directory makes Build() throw from at().
TiffBuilder::Ifd& TiffBuilder::Ifd::IfdRef(uint16_t tag, uint16_t type,
                                           std::initializer_list<int> ifd_indices) {
  Entry e(tag, type, ifd_indices.size());
  e.ifd_refs.assign(ifd_indices.begin(), ifd_indices.end());
  entries_.push_back(std::move(e));
  return *this;
}

TiffBuilder::Ifd& TiffBuilder::Ifd::Remove(uint16_t tag) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [tag](const Entry& e) { return e.tag == tag; }),
                 entries_.end());
  return *this;
}

// --- images ----------------------------------------------------------------------------

TiffBuilder::Ifd& TiffBuilder::AddStripImage(uint32_t width, uint32_t height, uint16_t bps,
                                             uint16_t spp, uint32_t rows_per_strip,
                                             std::vector<uint8_t> pixels, uint16_t photometric) {
  // Rows are rounded up to whole bytes: 5 pixels of 3 one-bit samples are 15 bits, so 2 bytes. The
  // cast makes the product 64-bit.
  uint64_t row_bytes = (static_cast<uint64_t>(width) * bps * spp + 7) / 8;
  // Pixels passed by the caller must hold at least row_bytes * height bytes, since the strips are
  // cut from them without a length check.
  if (pixels.empty()) pixels = Pattern(row_bytes * height);
  // Besides meaning "one strip", this keeps the loop step above zero for an image with rows. The
  // adjusted value is also what goes into RowsPerStrip.
  if (rows_per_strip == 0 || rows_per_strip > height) rows_per_strip = height;
  std::vector<uint64_t> offsets, counts;
  for (uint32_t row = 0; row < height; row += rows_per_strip) {
    // The last strip holds just the rows that are left: height 3 with 2 rows per strip gives 2,
    // then 1.
    uint32_t rows = std::min(rows_per_strip, height - row);
    uint64_t begin = row * row_bytes, n = rows * row_bytes;
    std::vector<uint8_t> strip(pixels.begin() + static_cast<long>(begin),
                               pixels.begin() + static_cast<long>(begin + n));
    offsets.push_back(AddData(strip));
    counts.push_back(n);
  }
  if (photometric == 0xFFFF) photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  Ifd& d = AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {width});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {height});
  // One value per sample: three samples take 6 bytes, which go out of line in a classic file.
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<uint64_t>(spp, bps));
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {photometric});
  d.Add(TIFFTAG_STRIPOFFSETS, big_ ? TIFF_LONG8 : TIFF_LONG, offsets);
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {spp});
  d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rows_per_strip});
  d.Add(TIFFTAG_STRIPBYTECOUNTS, big_ ? TIFF_LONG8 : TIFF_LONG, counts);
  d.Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG});
  return d;
}

// Tiles at the right and bottom edges are stored at full size, so the supplied bytes must cover
// across * down whole tiles. Both tile dimensions must be nonzero because they are divisors.
TiffBuilder::Ifd& TiffBuilder::AddTileImage(uint32_t width, uint32_t height, uint32_t tile_width,
                                            uint32_t tile_length, uint16_t bps, uint16_t spp,
                                            std::vector<uint8_t> tiles, uint16_t photometric) {
  uint64_t tile_bytes = (static_cast<uint64_t>(tile_width) * bps * spp + 7) / 8 * tile_length;
  // Division rounded up: width 100 with tiles of 64 gives 163 / 64 = 2 tiles across.
  uint64_t across = (width + tile_width - 1) / tile_width;
  uint64_t down = (height + tile_length - 1) / tile_length;
  uint64_t ntiles = across * down;
  if (tiles.empty()) tiles = Pattern(tile_bytes * ntiles);
  std::vector<uint64_t> offsets, counts;
  for (uint64_t t = 0; t < ntiles; t++) {
    std::vector<uint8_t> tile(tiles.begin() + static_cast<long>(t * tile_bytes),
                              tiles.begin() + static_cast<long>((t + 1) * tile_bytes));
    offsets.push_back(AddData(tile));
    counts.push_back(tile_bytes);
  }
  if (photometric == 0xFFFF) photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  Ifd& d = AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {width});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {height});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<uint64_t>(spp, bps));
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {photometric});
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {spp});
  d.Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG});
  d.Add(TIFFTAG_TILEWIDTH, TIFF_LONG, {tile_width});
  d.Add(TIFFTAG_TILELENGTH, TIFF_LONG, {tile_length});
  d.Add(TIFFTAG_TILEOFFSETS, big_ ? TIFF_LONG8 : TIFF_LONG, offsets);
  d.Add(TIFFTAG_TILEBYTECOUNTS, big_ ? TIFF_LONG8 : TIFF_LONG, counts);
  return d;
}

std::vector<uint8_t> TiffBuilder::SmallStripImage(unsigned flags, uint32_t width, uint32_t height) {
  TiffBuilder b(flags);
  b.AddStripImage(width, height);
  return b.Build();
}

// --- layout ----------------------------------------------------------------------------

std::vector<uint8_t> TiffBuilder::Build() {
  const uint64_t field = big_ ? 8 : 4;         // value/offset field width
  const uint64_t entry_size = big_ ? 20 : 12;  // one directory entry
  const uint64_t count_size = big_ ? 8 : 2;    // entry count before the entries

  // First pass: directory offsets and the size of each directory's out-of-line area.
  ifd_offsets_.assign(ifds_.size(), 0);
  std::vector<uint64_t> extra(ifds_.size(), 0);
  uint64_t pos = header_size() + data_.size();
  for (size_t i = 0; i < ifds_.size(); i++) {
    Ifd& d = ifds_[i];
    // Sorting changes the stored entries themselves, so the second pass writes them in this order.
    // Entries with the same tag keep the order in which they were added.
    if (d.sorted_)
      std::stable_sort(d.entries_.begin(), d.entries_.end(),
                       [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    ifd_offsets_[i] = pos;
    uint64_t size = count_size + d.entries_.size() * entry_size + field;
    for (const Entry& e : d.entries_) {
      // Directory links have no encoded bytes yet, so their size is worked out from their number
      // and type width.
      uint64_t n = e.ifd_refs.empty()
                       ? e.value.size()
                       : e.ifd_refs.size() * static_cast<uint64_t>(TypeWidth(e.type));
      // Rounds up to even, 5 to 6 for instance, to match the padding byte added to outline in the
      // second pass.
      if (!e.raw && n > field) extra[i] += (n + 1) & ~uint64_t(1);
    }
    pos += size + extra[i];
    pos = (pos + 1) & ~uint64_t(1);
  }

  // Looks past directories that are not in the chain; 0 marks the end. It needs the offsets from
  // the first pass.
  auto chain_next = [&](size_t i) -> uint64_t {
    for (size_t j = i + 1; j < ifds_.size(); j++)
      if (ifds_[j].in_chain_) return ifd_offsets_[j];
    return 0;
  };

  std::vector<uint8_t> out;
  // Header.
  out.push_back(static_cast<uint8_t>(magic_));  // magic as stored in host order (LE host)
  out.push_back(static_cast<uint8_t>(magic_ >> 8));
  Put16(&out, version_);
  uint64_t first = 0;
  if (has_first_raw_) {
    first = first_raw_;
  } else {
    for (size_t i = 0; i < ifds_.size(); i++)
      if (ifds_[i].in_chain_) {
        first = ifd_offsets_[i];
        break;
      }
  }
  // The bytes written here must add up to header_size(), 2+2+2+2+8 = 16 or 2+2+4 = 8, because the
  // offsets from AddData() count from there.
  if (big_) {
    Put16(&out, offsetsize_);
    Put16(&out, reserved_);
    Put64(&out, first);
  } else {
    Put32(&out, first);
  }
  out.insert(out.end(), data_.begin(), data_.end());

  for (size_t i = 0; i < ifds_.size(); i++) {
    Ifd& d = ifds_[i];
    out.resize(ifd_offsets_[i], 0);
    // A declared count changes only this field; the layout goes by the entries really present.
    uint64_t n = d.has_declared_count_ ? d.declared_count_ : d.entries_.size();
    PutN(&out, n, static_cast<int>(count_size));
    // Out-of-line values begin right after the next-directory field, which is why outline is
    // appended only once that field is written.
    uint64_t dataoff = ifd_offsets_[i] + count_size + d.entries_.size() * entry_size + field;
    std::vector<uint8_t> outline;
    for (const Entry& e : d.entries_) {
      Put16(&out, e.tag);
      Put16(&out, e.type);
      PutN(&out, e.count, static_cast<int>(field));
      if (e.raw) {
        PutN(&out, e.raw_field, static_cast<int>(field));
        continue;
      }
      // Works on a copy, so padding and resolved links don't alter the entry and Build() can be
      // called again.
      std::vector<uint8_t> value = e.value;
      if (!e.ifd_refs.empty()) {
        value.clear();
        for (int ref : e.ifd_refs)
          PutN(&value, ifd_offsets_.at(static_cast<size_t>(ref)), TypeWidth(e.type));
      }
      if (value.size() <= field) {
        // Zeros go after the value in either byte order: SHORT 7 becomes 07 00 00 00 or 00 07 00
        // 00.
        value.resize(field, 0);
        out.insert(out.end(), value.begin(), value.end());
      } else {
        PutN(&out, dataoff + outline.size(), static_cast<int>(field));
        outline.insert(outline.end(), value.begin(), value.end());
        if (outline.size() & 1) outline.push_back(0);
      }
    }
    // An explicit raw offset or index wins over the chain, also for a directory outside it;
    // without one, such a directory ends in 0.
    uint64_t next = 0;
    if (d.next_mode_ == Ifd::kNextRaw)
      next = d.next_raw_;
    else if (d.next_mode_ == Ifd::kNextIndex)
      next = ifd_offsets_.at(static_cast<size_t>(d.next_index_));
    else if (d.in_chain_)
      next = chain_next(i);
    PutN(&out, next, static_cast<int>(field));
    out.insert(out.end(), outline.begin(), outline.end());
  }

  // Patches run in the order they were added, so a later one wins where they overlap. Cutting
  // comes last and can therefore remove patched bytes; it never lengthens the file.
  for (const auto& p : patches_) {
    if (out.size() < p.first + p.second.size()) out.resize(p.first + p.second.size(), 0);
    std::copy(p.second.begin(), p.second.end(), out.begin() + static_cast<long>(p.first));
  }
  if (has_truncate_ && truncate_ < out.size()) out.resize(truncate_);
  return out;
}

}  // namespace varnex_test
