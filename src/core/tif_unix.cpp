/* POSIX file access, memory and the default diagnostics handlers. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tiffiop.h"

void* _TIFFmalloc(tmsize_t s) {
  if (s == 0) return NULL;
  return malloc((size_t)s);
}

void* _TIFFcalloc(tmsize_t nmemb, tmsize_t siz) {
  if (nmemb == 0 || siz == 0) return NULL;
  return calloc((size_t)nmemb, (size_t)siz);
}

void* _TIFFrealloc(void* p, tmsize_t s) { return realloc(p, (size_t)s); }

void _TIFFfree(void* p) { free(p); }

void _TIFFmemset(void* p, int v, tmsize_t c) { memset(p, v, (size_t)c); }

void _TIFFmemcpy(void* d, const void* s, tmsize_t c) { memcpy(d, s, (size_t)c); }

int _TIFFmemcmp(const void* p1, const void* p2, tmsize_t c) { return memcmp(p1, p2, (size_t)c); }

/* Default handlers: "module: message.\n" on the standard error stream. */
static void unixErrorHandler(const char* module, const char* fmt, va_list ap) {
  if (module != NULL) fprintf(stderr, "%s: ", module);
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, ".\n");
}

static void unixWarningHandler(const char* module, const char* fmt, va_list ap) {
  if (module != NULL) fprintf(stderr, "%s: ", module);
  fprintf(stderr, "Warning, ");
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, ".\n");
}

TIFFErrorHandler _TIFFerrorHandler = unixErrorHandler;
TIFFErrorHandlerExt _TIFFerrorHandlerExt = NULL;
TIFFErrorHandler _TIFFwarningHandler = unixWarningHandler;
TIFFErrorHandlerExt _TIFFwarningHandlerExt = NULL;

/* ---- File access through a POSIX descriptor ----
 *
 * The descriptor travels as the client handle; it occupies the low 32 bits. */

namespace {

union fd_as_handle_union {
  int fd;
  thandle_t h;
};

int handleToFd(thandle_t h) {
  fd_as_handle_union u;
  u.h = h;
  return u.fd;
}

thandle_t fdToHandle(int fd) {
  fd_as_handle_union u;
  u.h = NULL;
  u.fd = fd;
  return u.h;
}

/* No single read or write call asks for more than this; larger requests loop. */
constexpr tmsize_t kMaxChunk = 2147483647;

/* Transfers `size` bytes in chunks. End of file (a call returning 0) ends the loop with
 * the short count; an error returns -1 even after earlier chunks succeeded; a request
 * of 0 bytes makes no call and returns -1. */
template <class Call>
tmsize_t transferLoop(tmsize_t size, Call call) {
  tmsize_t done = 0;
  ssize_t last = -1;
  while (done < size) {
    tmsize_t chunk = size - done < kMaxChunk ? size - done : kMaxChunk;
    last = call(done, static_cast<size_t>(chunk));
    if (last <= 0) break;
    done += last;
  }
  return last < 0 ? -1 : done;
}

tmsize_t _tiffReadProc(thandle_t fd, void* buf, tmsize_t size) {
  const int f = handleToFd(fd);
  uint8* p = static_cast<uint8*>(buf);
  return transferLoop(size, [&](tmsize_t at, size_t n) { return read(f, p + at, n); });
}

tmsize_t _tiffWriteProc(thandle_t fd, void* buf, tmsize_t size) {
  const int f = handleToFd(fd);
  const uint8* p = static_cast<const uint8*>(buf);
  return transferLoop(size, [&](tmsize_t at, size_t n) { return write(f, p + at, n); });
}

uint64 _tiffSeekProc(thandle_t fd, uint64 off, int whence) {
  off_t r = lseek(handleToFd(fd), static_cast<off_t>(off), whence);
  return r < 0 ? TIFF_UINT64_MAX : static_cast<uint64>(r);
}

int _tiffCloseProc(thandle_t fd) { return close(handleToFd(fd)); }

uint64 _tiffSizeProc(thandle_t fd) {
  struct stat sb;
  if (fstat(handleToFd(fd), &sb) < 0) return 0;
  return static_cast<uint64>(sb.st_size);
}

/* Maps the whole file read-only and shared, in one piece; an empty file cannot be
 * mapped (a zero-length mmap fails). */
int _tiffMapProc(thandle_t fd, void** pbase, toff_t* psize) {
  const uint64 size64 = _tiffSizeProc(fd);
  const size_t size = static_cast<size_t>(size64);
  if (static_cast<uint64>(size) != size64) return 0;
  void* base = mmap(NULL, size, PROT_READ, MAP_SHARED, handleToFd(fd), 0);
  *pbase = base;
  if (base == MAP_FAILED) return 0;
  *psize = size64;
  return 1;
}

void _tiffUnmapProc(thandle_t fd, void* base, toff_t size) {
  (void)fd;
  (void)munmap(base, static_cast<size_t>(size));
}

}  // namespace

/* Handles opened by TIFFOpen or TIFFFdOpen read their descriptor with pread: one system
 * call per transfer instead of a seek and a read, and no page of a mapping is touched.
 * A descriptor that cannot be read at a position (a pipe) and offsets that a seek would
 * refuse take the seek-and-read path, which reports them as before. */
int _TIFFCanReadAt(const TIFF* tif) { return tif->tif_readproc == _tiffReadProc; }

tmsize_t _TIFFReadAt(TIFF* tif, uint64 offset, void* buf, tmsize_t size) {
  if (_TIFFCanReadAt(tif) && offset <= static_cast<uint64>(TIFF_TMSIZE_T_MAX) &&
      static_cast<uint64>(size) <= static_cast<uint64>(TIFF_TMSIZE_T_MAX) - offset) {
    const int f = handleToFd(tif->tif_clientdata);
    uint8* p = static_cast<uint8*>(buf);
    const tmsize_t got = transferLoop(size, [&](tmsize_t at, size_t n) {
      return pread(f, p + at, n, static_cast<off_t>(offset + static_cast<uint64>(at)));
    });
    if (got >= 0 || errno != ESPIPE) return got;
  }
  if (!_TIFFSeekOK(tif, offset)) return -2;
  return TIFFReadFile(tif, buf, size);
}

TIFF* TIFFFdOpen(int fd, const char* name, const char* mode) {
  TIFF* tif =
      TIFFClientOpen(name, mode, fdToHandle(fd), _tiffReadProc, _tiffWriteProc, _tiffSeekProc,
                     _tiffCloseProc, _tiffSizeProc, _tiffMapProc, _tiffUnmapProc);
  if (tif) tif->tif_fd = fd;
  return tif;
}

TIFF* TIFFOpen(const char* name, const char* mode) {
  static const char module[] = "TIFFOpen";
  const int m = _TIFFgetMode(mode, module);
  if (m == -1) return NULL;

  const int fd = open(name, m, 0666);
  if (fd < 0) {
    const int err = errno;
    const char* text = err > 0 ? strerror(err) : NULL;
    if (text)
      TIFFErrorExt(NULL, module, "%s: %s", name, text);
    else
      TIFFErrorExt(NULL, module, "%s: Cannot open", name);
    return NULL;
  }

  TIFF* tif = TIFFFdOpen(fd, name, mode);
  if (!tif) close(fd);
  return tif;
}
