// A client stream that keeps only its size and position: writes succeed and their bytes are
// dropped, reads deliver nothing. For files near 4 GiB in tests and for benchmarks that
// measure the library rather than the storage.
//
//   SizeOnlyStream s;
//   TIFF* tif = s.Open("w");   // TIFFClientOpen over it, no mapping
//   s.size = 0xFFFFFFF0u;      // pretend the file is already that large
#ifndef VARNEX_TEST_SUPPORT_SIZE_STREAM_H
#define VARNEX_TEST_SUPPORT_SIZE_STREAM_H

#include <cstdint>
#include <cstdio>

#include "tiffio.h"

namespace varnex_test {

struct SizeOnlyStream {
  uint64_t size = 0, pos = 0;

  TIFF* Open(const char* mode, const char* name = "size-only.tif") {
    return TIFFClientOpen(name, mode, this, Read, Write, Seek, Close, Size, nullptr, nullptr);
  }
  static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
  static tmsize_t Write(thandle_t h, void*, tmsize_t n) {
    auto* s = static_cast<SizeOnlyStream*>(h);
    s->pos += uint64_t(n);
    if (s->pos > s->size) s->size = s->pos;
    return n;
  }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<SizeOnlyStream*>(h);
    s->pos = whence == SEEK_END ? s->size + off : whence == SEEK_CUR ? s->pos + off : off;
    return s->pos;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<SizeOnlyStream*>(h)->size; }
};

}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_SIZE_STREAM_H
