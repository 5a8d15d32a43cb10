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
  // JBIG, WebP, LERC and old-style JPEG decode a strip at once, for scanlines into a buffer of the
  // strip's size that the handle keeps: the strip is held to the same bound as a strip read.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_JBIG || compression == COMPRESSION_WEBP ||
      compression == COMPRESSION_LERC || compression == COMPRESSION_OJPEG) {
    const tmsize_t strip = TIFFStripSize(tif);
    if (strip <= 0 || strip > kMaxBuffer) return;
    if (static_cast<uint64_t>(strip) > g_largest_buffer)
      g_largest_buffer = static_cast<uint64_t>(strip);
  }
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
  // Rows out of order: back to earlier rows (a restart of the strip) and ahead past others
  // (decoded and dropped), each charged for the rows it may decode.
  const uint32_t rows = height < kMaxScanlines ? height : kMaxScanlines;
  for (uint32_t i = 0; i < 8 && rows > 0; i++) {
    const uint32_t row = (i * 7919u + rows / 2) % rows;
    const uint64_t cost = static_cast<uint64_t>(line) * (row + 1);
    if (*budget < cost) break;
    *budget -= cost;
    TIFFReadScanline(tif, buf, row, static_cast<uint16_t>(i % planes));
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

namespace {

// Renders the current directory; every raster and every buffer the renderer sets up is
// kept within kMaxBuffer, and the work within the budget.
void RenderCurrent(TIFF* tif, uint64_t* budget, int orientation) {
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0)
    return;
  char emsg[1024];
  if (!TIFFRGBAImageOK(tif, emsg)) return;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const tmsize_t chunk = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  // The separate-plane walks hold up to four planes of one strip or tile.
  if (chunk <= 0 || chunk > kMaxBuffer / 4 || count == 0 || count > kMaxChunks) return;
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (pixels > static_cast<uint64_t>(kMaxBuffer) / 4) return;
  const tmsize_t raster_bytes = static_cast<tmsize_t>(pixels * 4);
  if (static_cast<uint64_t>(4 * chunk) > g_largest_buffer)
    g_largest_buffer = static_cast<uint64_t>(4 * chunk);
  const uint64_t decoded = static_cast<uint64_t>(chunk) * count;
  const uint64_t cost = (decoded > static_cast<uint64_t>(raster_bytes) ? decoded : raster_bytes);

  if (*budget >= 2 * cost) {
    *budget -= 2 * cost;
    uint32_t* raster = static_cast<uint32_t*>(Buffer(raster_bytes));
    if (raster) {
      TIFFReadRGBAImageOriented(tif, width, height, raster, orientation, 0);
      TIFFReadRGBAImage(tif, width, height, raster, 1);
      _TIFFfree(raster);
    }
  }

  // Piece by piece: a strip's raster is ImageWidth x RowsPerStrip, a tile's its size.
  uint32_t pw = width, ph = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &pw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &ph);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &ph);
    if (ph > height) ph = height;
  }
  if (pw == 0 || ph == 0) return;
  const uint64_t piece_pixels = static_cast<uint64_t>(pw) * ph;
  if (piece_pixels > static_cast<uint64_t>(kMaxBuffer) / 4) return;
  const tmsize_t piece_bytes = static_cast<tmsize_t>(piece_pixels * 4);
  uint32_t* piece = static_cast<uint32_t*>(Buffer(piece_bytes));
  if (!piece) return;
  const uint64_t piece_cost =
      static_cast<uint64_t>(chunk) > static_cast<uint64_t>(piece_bytes) ? chunk : piece_bytes;
  uint32_t done = 0;
  for (uint64_t y = 0; y < height && done < kMaxChunks; y += ph) {
    for (uint64_t x = 0; x < (tiled ? width : 1) && done < kMaxChunks; x += pw, done++) {
      if (*budget < piece_cost) break;
      *budget -= piece_cost;
      if (tiled)
        TIFFReadRGBATileExt(tif, static_cast<uint32_t>(x), static_cast<uint32_t>(y), piece,
                            done & 1);
      else
        TIFFReadRGBAStripExt(tif, static_cast<uint32_t>(y), piece, done & 1);
    }
  }
  _TIFFfree(piece);
}

}  // namespace

void RenderImages(const uint8_t* data, size_t size) {
  Stream s{data, size, 0};
  TIFF* tif = Open(&s, data, size);
  if (!tif) return;
  const int orientation = 1 + static_cast<int>(size % 8);
  uint64_t budget = kMaxDecodedTotal;
  int dirs = 0;
  do {
    RenderCurrent(tif, &budget, orientation);
  } while (++dirs < kMaxDirectories && budget > 0 && TIFFReadDirectory(tif));
  TIFFClose(tif);
}

}  // namespace varnex_fuzz
