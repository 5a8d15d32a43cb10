// In-memory client stream for TIFFClientOpen.
//
// A MemStream is a growable byte buffer with a current position, exposed through the
// seven client procedures that TIFFClientOpen takes. The stream object itself is the
// client handle (thandle_t), so diagnostics captured from a handle opened over it carry
// `stream.handle()` as their fd.
//
//   MemStream out;                          // empty stream, for "w"
//   TiffPtr tif(out.Open("w"));             // TIFFClientOpen over it, closed by TiffPtr
//   ...; tif.reset();                       // TIFFClose (calls close_proc once)
//   const std::vector<uint8_t>& file = out.bytes();
//
//   MemStream in(bytes);                    // over given bytes, position 0
//   TiffPtr rd(in.Open("r"));
//
// Semantics of the procedures:
//   read   copies min(size, remaining) bytes from the position and advances; returns 0 at
//          end of stream and for size <= 0.
//   write  stores `size` bytes at the position (growing the buffer, zero-filling any gap
//          left by a seek past the end) and advances; returns size, 0 for size <= 0.
//   seek   whence 0/1/2 as lseek; a resulting negative position fails with all ones.
//   size   the buffer length.  close  counts the call, returns 0.
//   map    when mappable() (default true) and the buffer is not empty: base = data,
//          size = length, returns 1; else 0. unmap counts the call and records its args.
//
// Fault injection (all counters are 1-based and count every call since construction or
// ResetFaults()):
//   FailReadAfterBytes(n)   reads deliver at most n bytes in total; the read that crosses
//                           the limit is short, later reads return -1.
//   FailReadOnCall(k, onward)  the k-th read call returns -1 (and every later one when
//                           `onward`).
//   FailWriteAfterBytes(n), FailWriteOnCall(k, onward)   the same for writes.
//   FailSeekOnCall(k, onward)  the k-th seek returns all ones without moving.
//
// Call counts and the last arguments are public for assertions (read_calls, ...).
#ifndef VARNEX_TEST_SUPPORT_MEM_STREAM_H
#define VARNEX_TEST_SUPPORT_MEM_STREAM_H

#include <cstdint>
#include <memory>
#include <vector>

#include "tiffio.h"

namespace varnex_test {

// Owns a TIFF handle and TIFFClose()s it on destruction.
struct TiffCloser {
  void operator()(TIFF* tif) const {
    if (tif) TIFFClose(tif);
  }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

class MemStream {
 public:
  MemStream() = default;
  explicit MemStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;

  // TIFFClientOpen(name, mode, handle(), <all seven procedures>). When `with_map` is
  // false the two mapping procedures are passed as NULL.
  TIFF* Open(const char* mode, const char* name = "mem.tif", bool with_map = true);

  thandle_t handle() { return static_cast<thandle_t>(this); }
  const std::vector<uint8_t>& bytes() const { return data_; }
  std::vector<uint8_t>& mutable_bytes() { return data_; }
  uint64_t position() const { return pos_; }
  void set_position(uint64_t pos) { pos_ = pos; }
  void set_mappable(bool mappable) { mappable_ = mappable; }

  void FailReadAfterBytes(uint64_t n) {
    read_limit_ = n;
    has_read_limit_ = true;
  }
  void FailReadOnCall(int k, bool onward = false) {
    read_fail_call_ = k;
    read_fail_onward_ = onward;
  }
  void FailWriteAfterBytes(uint64_t n) {
    write_limit_ = n;
    has_write_limit_ = true;
  }
  void FailWriteOnCall(int k, bool onward = false) {
    write_fail_call_ = k;
    write_fail_onward_ = onward;
  }
  void FailSeekOnCall(int k, bool onward = false) {
    seek_fail_call_ = k;
    seek_fail_onward_ = onward;
  }
  void ResetFaults();

  // The procedures, for tests that call TIFFClientOpen themselves.
  static tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size);
  static tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size);
  static toff_t SeekProc(thandle_t h, toff_t off, int whence);
  static int CloseProc(thandle_t h);
  static toff_t SizeProc(thandle_t h);
  static int MapProc(thandle_t h, void** base, toff_t* size);
  static void UnmapProc(thandle_t h, void* base, toff_t size);

  int read_calls = 0;
  int write_calls = 0;
  int seek_calls = 0;
  int close_calls = 0;
  int size_calls = 0;
  int map_calls = 0;
  int unmap_calls = 0;
  uint64_t bytes_read = 0;
  uint64_t bytes_written = 0;
  void* unmap_base = nullptr;
  toff_t unmap_size = 0;

 private:
  static bool Hits(int call, int k, bool onward) {
    return k > 0 && (call == k || (onward && call > k));
  }

  std::vector<uint8_t> data_;
  uint64_t pos_ = 0;
  bool mappable_ = true;
  bool has_read_limit_ = false;
  uint64_t read_limit_ = 0;
  int read_fail_call_ = 0;
  bool read_fail_onward_ = false;
  bool has_write_limit_ = false;
  uint64_t write_limit_ = 0;
  int write_fail_call_ = 0;
  bool write_fail_onward_ = false;
  int seek_fail_call_ = 0;
  bool seek_fail_onward_ = false;
};

}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_MEM_STREAM_H
