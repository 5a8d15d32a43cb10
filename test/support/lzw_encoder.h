// A small, deliberately plain LZW encoder for building test streams. It is written
// independently of src/tif_lzw.cpp (a std::map dictionary, one code at a time) so that
// the decoder is checked against a second reading of TIFF 6.0 section 13 rather than
// against itself.
#ifndef VARNEX_TEST_SUPPORT_LZW_ENCODER_H
#define VARNEX_TEST_SUPPORT_LZW_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnex_test {

// Packs codes of explicit widths: most significant bit first (TIFF LZW) or least
// significant bit first (the old-style variant).
class LzwBitWriter {
 public:
  explicit LzwBitWriter(bool lsb_first = false) : lsb_(lsb_first) {}
  void Put(unsigned code, int width);
  // Pads the last partial byte with zero bits and returns the stream.
  std::vector<uint8_t> Finish();

 private:
  bool lsb_;
  uint64_t acc_ = 0;
  int bits_ = 0;
  std::vector<uint8_t> out_;
};

struct LzwEncodeOptions {
  bool old_style = false;  // LSB-first packing, width grows one entry later
  // Emit Clear as soon as the next free code reaches this value (4094 keeps the
  // last assigned code at 4093; 4095 lets the table fill to 4094, as some writers do).
  unsigned clear_at = 4094;
  bool write_eoi = true;
  // Every 10000 input bytes (counted since the last Clear) compare the compression ratio
  // with the previous one and emit Clear when it has not risen, as TIFF LZW writers do.
  bool ratio_check = false;
};

// Codes for CODE_CLEAR and CODE_EOI, and the width rules, as seen by a writer.
constexpr unsigned kLzwClear = 256;
constexpr unsigned kLzwEoi = 257;

std::vector<uint8_t> LzwEncode(const uint8_t* data, size_t n, const LzwEncodeOptions& opt = {});
inline std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& data,
                                      const LzwEncodeOptions& opt = {}) {
  return LzwEncode(data.data(), data.size(), opt);
}

}  // namespace varnex_test

#endif
