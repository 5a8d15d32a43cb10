/*
 * Backs a TIFF handle with a byte vector, using static callbacks that recover the MemStream from
 * the client handle. Reads, writes and seeks count the call, apply any injected fault, then work
 * on one shared position. Closing only counts, so the bytes remain available afterwards; the
 * stream must outlive the TIFF handle.
 */
#include "mem_stream.h"

#include <algorithm>
#include <cstring>

namespace varnex_test {

namespace {
MemStream* Self(thandle_t h) { return static_cast<MemStream*>(h); }
}  // namespace

TIFF* MemStream::Open(const char* mode, const char* name, bool with_map) {
  return TIFFClientOpen(name, mode, handle(), ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                        with_map ? MapProc : nullptr, with_map ? UnmapProc : nullptr);
}

void MemStream::ResetFaults() {
  has_read_limit_ = has_write_limit_ = false;
  // Zero disarms a call fault because Hits requires a positive call number.
  read_fail_call_ = write_fail_call_ = seek_fail_call_ = 0;
  read_fail_onward_ = write_fail_onward_ = seek_fail_onward_ = false;
}

tmsize_t MemStream::ReadProc(thandle_t h, void* buf, tmsize_t size) {
  MemStream* s = Self(h);
  s->read_calls++;
  // The call is counted first, so a fault set for call 1 hits the very first read.
  if (Hits(s->read_calls, s->read_fail_call_, s->read_fail_onward_)) return -1;
  if (size <= 0) return 0;
  uint64_t want = static_cast<uint64_t>(size);
  if (s->has_read_limit_) {
    if (s->bytes_read >= s->read_limit_) return -1;
    // With a limit of 10 and 8 bytes already read, a request for 5 is cut to 2, and the next read
    // returns -1.
    want = std::min(want, s->read_limit_ - s->bytes_read);
  }
  // A seek may leave the position past the end; the comparison keeps the unsigned subtraction from
  // wrapping and yields 0 bytes.
  uint64_t avail = s->pos_ < s->data_.size() ? s->data_.size() - s->pos_ : 0;
  uint64_t n = std::min(want, avail);
  if (n) std::memcpy(buf, s->data_.data() + s->pos_, n);
  s->pos_ += n;
  s->bytes_read += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t MemStream::WriteProc(thandle_t h, void* buf, tmsize_t size) {
  MemStream* s = Self(h);
  s->write_calls++;
  if (Hits(s->write_calls, s->write_fail_call_, s->write_fail_onward_)) return -1;
  if (size <= 0) return 0;
  uint64_t n = static_cast<uint64_t>(size);
  if (s->has_write_limit_) {
    if (s->bytes_written >= s->write_limit_) return -1;
    n = std::min(n, s->write_limit_ - s->bytes_written);
  }
  // With 4 bytes stored and the position at 6, writing 2 bytes grows the buffer to 8 and leaves
  // bytes 4 and 5 zero.
  if (s->pos_ + n > s->data_.size()) s->data_.resize(s->pos_ + n, 0);
  std::memcpy(s->data_.data() + s->pos_, buf, n);
  s->pos_ += n;
  s->bytes_written += n;
  return static_cast<tmsize_t>(n);
}

toff_t MemStream::SeekProc(thandle_t h, toff_t off, int whence) {
  MemStream* s = Self(h);
  s->seek_calls++;
  if (Hits(s->seek_calls, s->seek_fail_call_, s->seek_fail_onward_)) return ~toff_t(0);
  int64_t base = 0;
  if (whence == SEEK_CUR)
    base = static_cast<int64_t>(s->pos_);
  else if (whence == SEEK_END)
    base = static_cast<int64_t>(s->data_.size());
  else if (whence != SEEK_SET)
    return ~toff_t(0);
  // The offset travels as unsigned; relative seeks may be negative.
  int64_t target = base + static_cast<int64_t>(off);
  // Rejected before the position is assigned, so a failed seek does not move the stream.
  if (target < 0) return ~toff_t(0);
  s->pos_ = static_cast<uint64_t>(target);
  return s->pos_;
}

int MemStream::CloseProc(thandle_t h) {
  Self(h)->close_calls++;
  return 0;
}

toff_t MemStream::SizeProc(thandle_t h) {
  MemStream* s = Self(h);
  s->size_calls++;
  return s->data_.size();
}

// Exposes the vector's own storage without copying, so growing the buffer can invalidate a mapped
// base.
int MemStream::MapProc(thandle_t h, void** base, toff_t* size) {
  MemStream* s = Self(h);
  s->map_calls++;
  if (!s->mappable_ || s->data_.empty()) return 0;
  *base = s->data_.data();
  *size = s->data_.size();
  return 1;
}

void MemStream::UnmapProc(thandle_t h, void* base, toff_t size) {
  MemStream* s = Self(h);
  s->unmap_calls++;
  s->unmap_base = base;
  s->unmap_size = size;
}

}  // namespace varnex_test
