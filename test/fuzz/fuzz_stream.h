// A read-only in-memory client stream for the fuzz targets, and the mapping from the
// input's last byte to the open mode, so that one input exercises one combination of
// mapped/unmapped, chopped, deferred, lazy and header-only opening.
#ifndef VARNEX_FUZZ_STREAM_H
#define VARNEX_FUZZ_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tiffio.h"

namespace varnex_fuzz {

struct Stream {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;
};

inline tmsize_t StreamRead(thandle_t h, void* buf, tmsize_t n) {
  Stream* s = static_cast<Stream*>(h);
  if (n <= 0 || s->pos >= s->size) return 0;
  uint64_t avail = s->size - s->pos;
  uint64_t take = static_cast<uint64_t>(n) < avail ? static_cast<uint64_t>(n) : avail;
  std::memcpy(buf, s->data + s->pos, take);
  s->pos += take;
  return static_cast<tmsize_t>(take);
}

inline tmsize_t StreamWrite(thandle_t, void*, tmsize_t) { return 0; }

inline toff_t StreamSeek(thandle_t h, toff_t off, int whence) {
  Stream* s = static_cast<Stream*>(h);
  uint64_t base = whence == 1 ? s->pos : whence == 2 ? s->size : 0;
  uint64_t target = base + off;  // toff_t arithmetic wraps for "negative" offsets
  if (whence != 0 && whence != 1 && whence != 2) return static_cast<toff_t>(-1);
  s->pos = target;
  return target;
}

inline int StreamClose(thandle_t) { return 0; }
inline toff_t StreamSize(thandle_t h) { return static_cast<Stream*>(h)->size; }

inline int StreamMap(thandle_t h, void** base, toff_t* size) {
  Stream* s = static_cast<Stream*>(h);
  if (s->size == 0) return 0;
  *base = const_cast<uint8_t*>(s->data);
  *size = s->size;
  return 1;
}

inline void StreamUnmap(thandle_t, void*, toff_t) {}

// The last input byte chooses the mode letters; the byte stays part of the file, so a
// seed file works unchanged whatever its last byte is.
inline void ModeFromByte(uint8_t b, char* mode /* at least 8 chars */) {
  char* p = mode;
  *p++ = 'r';
  if (b & 0x01) *p++ = 'm';            // read through the read procedure, not the mapping
  if (b & 0x02) *p++ = 'C';            // strip chopping
  if (b & 0x04) *p++ = 'D';            // deferred strile loading
  if (b & 0x08) *p++ = 'O';            // lazy strile loading
  if ((b & 0x70) == 0x70) *p++ = 'h';  // header only; the target reads the directory itself
  *p = '\0';
}

inline TIFF* OpenMemory(Stream* s, const char* mode) {
  return TIFFClientOpen("fuzz.tif", mode, static_cast<thandle_t>(s), StreamRead, StreamWrite,
                        StreamSeek, StreamClose, StreamSize, StreamMap, StreamUnmap);
}

inline void Silence() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandlerExt(nullptr);
  TIFFSetWarningHandlerExt(nullptr);
}

}  // namespace varnex_fuzz

#endif  // VARNEX_FUZZ_STREAM_H
