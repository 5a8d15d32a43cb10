#include "support/lzw_encoder.h"

#include <map>
#include <utility>

namespace varnex_test {

void LzwBitWriter::Put(unsigned code, int width) {
  if (lsb_) {
    acc_ |= static_cast<uint64_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      out_.push_back(static_cast<uint8_t>(acc_ & 0xff));
      acc_ >>= 8;
      bits_ -= 8;
    }
  } else {
    acc_ = (acc_ << width) | code;
    bits_ += width;
    while (bits_ >= 8) {
      out_.push_back(static_cast<uint8_t>(acc_ >> (bits_ - 8)));
      bits_ -= 8;
    }
    acc_ &= (uint64_t{1} << bits_) - 1;
  }
}

std::vector<uint8_t> LzwBitWriter::Finish() {
  if (bits_ > 0) {
    if (lsb_)
      out_.push_back(static_cast<uint8_t>(acc_ & 0xff));
    else
      out_.push_back(static_cast<uint8_t>((acc_ << (8 - bits_)) & 0xff));
  }
  bits_ = 0;
  acc_ = 0;
  return std::move(out_);
}

std::vector<uint8_t> LzwEncode(const uint8_t* data, size_t n, const LzwEncodeOptions& opt) {
  LzwBitWriter w(opt.old_style);
  std::map<std::pair<unsigned, uint8_t>, unsigned> dict;
  int width = 9;
  unsigned next = 258;
  // For the ratio check: bytes read and bits written since the last Clear (that Clear
  // included), the input count of the next check and the ratio found at the last one.
  long in = 0, out = 0, checkpoint = 10000, ratio = 0;
  auto put = [&](unsigned code) {
    w.Put(code, width);
    out += width;
  };
  // A reader defines one entry per code after the first one following a Clear; the
  // width grows when that entry count passes 2^width - 2 (old style: 2^width - 1).
  auto grow = [&]() {
    const unsigned limit = opt.old_style ? (1u << width) : (1u << width) - 1;
    if (next > limit && width < 12) {
      width++;
      return true;
    }
    return false;
  };
  // Clear at the current width, then a new table and 9-bit codes.
  auto clear = [&]() {
    in = out = ratio = 0;
    put(kLzwClear);
    dict.clear();
    next = 258;
    width = 9;
  };
  if (n > 0) {
    // A strip starts with Clear; an empty one holds only EOI.
    put(kLzwClear);
    unsigned cur = data[0];
    in = 1;
    for (size_t i = 1; i < n; i++) {
      const uint8_t k = data[i];
      in++;
      auto it = dict.find({cur, k});
      if (it != dict.end()) {
        cur = it->second;
        continue;
      }
      put(cur);
      dict[{cur, k}] = next++;
      cur = k;
      if (next == opt.clear_at) {
        clear();
      } else if (!grow() && opt.ratio_check && in >= checkpoint) {
        checkpoint = in + 10000;
        const long now =
            in > 0x7fffff ? ((out >> 8) == 0 ? 0x7fffffff : in / (out >> 8)) : (in << 8) / out;
        if (now <= ratio)
          clear();
        else
          ratio = now;
      }
    }
    put(cur);
    // The reader defines an entry for this last code too.
    next++;
    if (next == opt.clear_at) {
      w.Put(kLzwClear, width);
      width = 9;
    } else {
      grow();
    }
  }
  if (opt.write_eoi) w.Put(kLzwEoi, width);
  return w.Finish();
}

}  // namespace varnex_test
