// Byte-level TIFF and BigTIFF file builder for tests.
//
// Builds files field by field so that tests can make both valid images and every kind of
// malformed file without fixtures. Classic or BigTIFF, "II" or "MM".
//
// Layout of the built file: the header; then every data block added with AddData(), in
// order, each at an even offset (so AddData() returns its final offset at once); then the
// directories in the order they were added, each followed by its out-of-line values (at
// even offsets); finally every Patch() is applied (growing the file as needed) and the
// file is cut to TruncateTo() when given.
//
//   TiffBuilder b;                                   // classic, "II"
//   b.AddStripImage(4, 2);                           // 4x2, 8-bit grey, one strip
//   MemStream s(b.Build());
//
//   TiffBuilder b(TiffBuilder::kBigTiff | TiffBuilder::kBigEndian);
//   auto& d = b.AddIfd();
//   d.Add(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {4});      // value(s) in host order
//   d.Raw(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, 9999); // value/offset field written verbatim
//   d.NextTo(0);                                     // a directory chain that loops
//
// Entries: written sorted by tag (stable) unless the directory is marked Unsorted(), in
// which case they stay in the order added. Add() encodes integer values with the type's
// width (RATIONAL/SRATIONAL take numerator, denominator pairs); AddReal() FLOAT/DOUBLE;
// Ascii() a NUL-terminated string; Bytes() raw value bytes as they must appear in the
// file (count given separately, so it may disagree). Values that fit the 4-byte (classic)
// or 8-byte (BigTIFF) field are stored inline, left-justified; others out of line.
// Raw() writes the value/offset field verbatim (for bad offsets). IfdRef() stores the
// offsets of other directories (SubIFDs, EXIF IFD), resolved at Build().
//
// Chain: by default the header points at the first directory added with in_chain = true
// and each chained directory at the next chained one, the last at 0. Next(raw) gives an
// explicit next-offset value, NextTo(i) links to directory i (loops); FirstIfd(raw)
// overrides the header's offset. The header fields themselves can be overridden with
// Magic(), Version(), OffsetSize(), Reserved() for malformed headers.
//
// After Build(), IfdOffset(i) gives the offset at which directory i was placed.
#ifndef VARNEX_TEST_SUPPORT_TIFF_BUILDER_H
#define VARNEX_TEST_SUPPORT_TIFF_BUILDER_H

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "tiffio.h"

namespace varnex_test {

// Deterministic filler bytes for image data.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0);

// Writes `bytes` to `path`; returns false on failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

class TiffBuilder {
 public:
  enum Flags : unsigned { kClassic = 0, kBigTiff = 1, kBigEndian = 2 };

  struct Entry {
    Entry(uint16_t tg, uint16_t ty, uint64_t n, std::vector<uint8_t> v = {})
        : tag(tg), type(ty), count(n), value(std::move(v)) {}
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    std::vector<uint8_t> value;  // file-order bytes, placed inline or out of line
    bool raw = false;            // raw_field written verbatim as the value/offset field
    uint64_t raw_field = 0;
    std::vector<int> ifd_refs;  // resolved to directory offsets at Build()
  };

  class Ifd {
   public:
    Ifd& Add(uint16_t tag, uint16_t type, std::initializer_list<uint64_t> values);
    Ifd& Add(uint16_t tag, uint16_t type, const std::vector<uint64_t>& values);
    Ifd& AddReal(uint16_t tag, uint16_t type, std::initializer_list<double> values);
    Ifd& Ascii(uint16_t tag, const std::string& text);
    Ifd& Bytes(uint16_t tag, uint16_t type, uint64_t count, std::vector<uint8_t> file_bytes);
    Ifd& Raw(uint16_t tag, uint16_t type, uint64_t count, uint64_t field);
    Ifd& IfdRef(uint16_t tag, uint16_t type, std::initializer_list<int> ifd_indices);
    // Removes every entry with `tag` (to make variants of a helper image).
    Ifd& Remove(uint16_t tag);
    Ifd& Unsorted() {
      sorted_ = false;
      return *this;
    }
    Ifd& Next(uint64_t raw_offset) {
      next_raw_ = raw_offset;
      next_mode_ = kNextRaw;
      return *this;
    }
    Ifd& NextTo(int ifd_index) {
      next_index_ = ifd_index;
      next_mode_ = kNextIndex;
      return *this;
    }
    // Writes `n` as the directory's entry count whatever the entries present.
    Ifd& DeclaredCount(uint64_t n) {
      declared_count_ = n;
      has_declared_count_ = true;
      return *this;
    }
    std::vector<Entry>& entries() { return entries_; }

   private:
    friend class TiffBuilder;
    enum NextMode { kNextChain, kNextRaw, kNextIndex };
    explicit Ifd(const TiffBuilder* owner, bool in_chain) : owner_(owner), in_chain_(in_chain) {}
    const TiffBuilder* owner_;
    bool in_chain_;
    bool sorted_ = true;
    NextMode next_mode_ = kNextChain;
    uint64_t next_raw_ = 0;
    int next_index_ = 0;
    bool has_declared_count_ = false;
    uint64_t declared_count_ = 0;
    std::vector<Entry> entries_;
  };

  explicit TiffBuilder(unsigned flags = kClassic);
  TiffBuilder(const TiffBuilder&) = delete;  // directories point back at their builder
  TiffBuilder& operator=(const TiffBuilder&) = delete;

  bool big() const { return big_; }
  bool big_endian() const { return be_; }
  uint64_t header_size() const { return big_ ? 16 : 8; }

  TiffBuilder& Magic(uint16_t v) {
    magic_ = v;
    return *this;
  }  // host value, stored as is
  TiffBuilder& Version(uint16_t v) {
    version_ = v;
    return *this;
  }
  TiffBuilder& OffsetSize(uint16_t v) {
    offsetsize_ = v;
    return *this;
  }
  TiffBuilder& Reserved(uint16_t v) {
    reserved_ = v;
    return *this;
  }
  TiffBuilder& FirstIfd(uint64_t raw) {
    first_raw_ = raw;
    has_first_raw_ = true;
    return *this;
  }

  Ifd& AddIfd(bool in_chain = true);
  Ifd& ifd(int i) { return ifds_[static_cast<size_t>(i)]; }
  int ifd_count() const { return static_cast<int>(ifds_.size()); }

  // Appends a data block (e.g. a strip) and returns its offset in the built file.
  uint64_t AddData(const std::vector<uint8_t>& bytes);
  // Overwrites bytes at `offset` after layout.
  TiffBuilder& Patch(uint64_t offset, const std::vector<uint8_t>& bytes);
  TiffBuilder& TruncateTo(uint64_t size) {
    truncate_ = size;
    has_truncate_ = true;
    return *this;
  }

  // A complete uncompressed, contiguous strip image: ImageWidth, ImageLength,
  // BitsPerSample (spp values), Compression 1, Photometric, StripOffsets, SamplesPerPixel,
  // RowsPerStrip, StripByteCounts, PlanarConfiguration 1. `pixels` are the raw bytes of
  // the image, row after row (Pattern() when empty); rows_per_strip 0 = one strip.
  // Offsets are LONG in classic files, LONG8 in BigTIFF; the rest SHORT/LONG.
  Ifd& AddStripImage(uint32_t width, uint32_t height, uint16_t bps = 8, uint16_t spp = 1,
                     uint32_t rows_per_strip = 0, std::vector<uint8_t> pixels = {},
                     uint16_t photometric = 0xFFFF /* 1, or 2 for spp >= 3 */);
  // The same for a tiled image (TileWidth, TileLength, TileOffsets, TileByteCounts);
  // `tiles` holds every tile's full bytes, tile after tile (Pattern() when empty).
  Ifd& AddTileImage(uint32_t width, uint32_t height, uint32_t tile_width, uint32_t tile_length,
                    uint16_t bps = 8, uint16_t spp = 1, std::vector<uint8_t> tiles = {},
                    uint16_t photometric = 0xFFFF);

  std::vector<uint8_t> Build();
  uint64_t IfdOffset(int i) const { return ifd_offsets_.at(static_cast<size_t>(i)); }

  // The one-call form of AddStripImage: a small valid grey image file.
  static std::vector<uint8_t> SmallStripImage(unsigned flags = kClassic, uint32_t width = 4,
                                              uint32_t height = 3);

  // Encoding helpers in the builder's byte order.
  void Put16(std::vector<uint8_t>* out, uint64_t v) const { PutN(out, v, 2); }
  void Put32(std::vector<uint8_t>* out, uint64_t v) const { PutN(out, v, 4); }
  void Put64(std::vector<uint8_t>* out, uint64_t v) const { PutN(out, v, 8); }
  void PutN(std::vector<uint8_t>* out, uint64_t v, int width) const;
  static int TypeWidth(uint16_t type);

 private:
  bool big_;
  bool be_;
  uint16_t magic_;
  uint16_t version_;
  uint16_t offsetsize_ = 8;
  uint16_t reserved_ = 0;
  bool has_first_raw_ = false;
  uint64_t first_raw_ = 0;
  std::deque<Ifd> ifds_;       // stable references
  std::vector<uint8_t> data_;  // blocks that follow the header
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches_;
  bool has_truncate_ = false;
  uint64_t truncate_ = 0;
  std::vector<uint64_t> ifd_offsets_;
};

}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_TIFF_BUILDER_H
