#include "fuzz_targets.h"

#include <cstdio>

#include "fuzz_stream.h"

namespace varnex_fuzz {

uint64_t g_largest_buffer = 0;

namespace {

// Limits that keep one input's work proportional to its size: a tiny file may declare a
// huge image, and decoding it would only fill buffers with padding.
constexpr int kMaxDirectories = 64;
constexpr int kMaxDataDirectories = 4;
constexpr tmsize_t kMaxBuffer = 16 << 20;        // one strip, tile or scanline
constexpr uint64_t kMaxDecodedTotal = 64 << 20;  // per input, all directories
constexpr uint32_t kMaxChunks = 4096;            // strips or tiles per directory
constexpr uint32_t kMaxScanlines = 8192;

FILE* NullStream() {
  static FILE* null_file = std::fopen("/dev/null", "w");
  return null_file;
}

TIFF* Open(Stream* s, const uint8_t* data, size_t size) {
  Silence();
  if (size == 0) return nullptr;
  char mode[8];
  ModeFromByte(data[size - 1], mode);
  TIFF* tif = OpenMemory(s, mode);
  if (tif && TIFFCurrentDirectory(tif) == 65535 && !TIFFReadDirectory(tif)) {
    TIFFClose(tif);  // header-only open: read the first directory ourselves
    return nullptr;
  }
  return tif;
}

void* Buffer(tmsize_t n) {
  if (static_cast<uint64_t>(n) > g_largest_buffer) g_largest_buffer = static_cast<uint64_t>(n);
  return _TIFFmalloc(n);
}

// The strip list is printed only when it is short: a tiny file may declare (and the reader
// pads to) a million strips, and listing them all is honest but slow work.
void PrintCurrent(TIFF* tif) {
  FILE* out = NullStream();
  if (!out) return;
  long flags = TIFFPRINT_CURVES | TIFFPRINT_COLORMAP;
  const uint32_t chunks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (chunks <= kMaxChunks) flags |= TIFFPRINT_STRIPS;
  TIFFPrintDirectory(tif, out, flags);
}

}  // namespace

void WalkDirectories(const uint8_t* data, size_t size) {
  Stream s{data, size, 0};
  TIFF* tif = Open(&s, data, size);
  if (!tif) return;

  // Offsets of the SubIFDs and EXIF directories met on the main chain, visited afterwards
  // because reading them replaces the current directory.
  uint64_t subs[64];
  int nsubs = 0;
  uint64_t exifs[16];
  int nexifs = 0;
  int dirs = 0;
  do {
    PrintCurrent(tif);
    uint16_t n = 0;
    uint64_t* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offsets) && offsets)
      for (uint16_t i = 0; i < n && nsubs < 64; i++) subs[nsubs++] = offsets[i];
    uint64_t exif = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) && nexifs < 16) exifs[nexifs++] = exif;
  } while (++dirs < kMaxDirectories && TIFFReadDirectory(tif));
  (void)TIFFNumberOfDirectories(tif);

  for (int i = 0; i < nsubs; i++)
    if (TIFFSetSubDirectory(tif, subs[i])) PrintCurrent(tif);
  for (int i = 0; i < nexifs; i++)
    if (TIFFReadEXIFDirectory(tif, exifs[i])) PrintCurrent(tif);
  TIFFClose(tif);
}

namespace {

// Reads every strip or tile of the current directory, decoded and raw.
void ReadChunks(TIFF* tif, uint64_t* budget) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const tmsize_t chunk = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (chunk <= 0 || chunk > kMaxBuffer) return;
  void* buf = Buffer(chunk);
  if (!buf) return;
  for (uint32_t i = 0; i < count && i < kMaxChunks && *budget >= static_cast<uint64_t>(chunk);
       i++) {
    *budget -= static_cast<uint64_t>(chunk);
    if (tiled) {
      TIFFReadEncodedTile(tif, i, buf, chunk);
      TIFFReadRawTile(tif, i, buf, chunk);
    } else {
      TIFFReadEncodedStrip(tif, i, buf, chunk);
      TIFFReadRawStrip(tif, i, buf, chunk);
    }
  }
  _TIFFfree(buf);
}

// Reads the scanlines of a striped image in order, every sample plane.
void ReadScanlines(TIFF* tif, uint64_t* budget) {
  if (TIFFIsTiled(tif)) return;
  uint32_t height = 0;
  uint16_t planar = PLANARCONFIG_CONTIG, spp = 1;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  const tmsize_t line = TIFFScanlineSize(tif);
  if (line <= 0 || line > kMaxBuffer) return;
  void* buf = Buffer(line);
  if (!buf) return;
  const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? (spp < 4 ? spp : 4) : 1;
  for (uint16_t s = 0; s < planes; s++) {
    for (uint32_t row = 0; row < height && row < kMaxScanlines; row++) {
      if (*budget < static_cast<uint64_t>(line)) break;
      *budget -= static_cast<uint64_t>(line);
      if (TIFFReadScanline(tif, buf, row, s) < 0) break;
    }
  }
  _TIFFfree(buf);
}

}  // namespace

void ReadImageData(const uint8_t* data, size_t size) {
  Stream s{data, size, 0};
  TIFF* tif = Open(&s, data, size);
  if (!tif) return;
  uint64_t budget = kMaxDecodedTotal;
  int dirs = 0;
  do {
    ReadChunks(tif, &budget);
    ReadScanlines(tif, &budget);
  } while (++dirs < kMaxDataDirectories && budget > 0 && TIFFReadDirectory(tif));
  TIFFClose(tif);
}

}  // namespace varnex_fuzz
