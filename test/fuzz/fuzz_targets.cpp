#include "fuzz_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

namespace {

// A client fill function that checks what the decoder hands it: runs in pairs that add up to
// the row width exactly.
void CheckedFill(unsigned char* buf, uint32_t* runs, uint32_t* erun, uint32_t lastx) {
  if (((erun - runs) & 1) != 0) std::abort();
  uint64_t x = 0;
  for (uint32_t* r = runs; r < erun; r++) x += *r;
  if (x != lastx) std::abort();
  buf[0] = 0;
  buf[(lastx - 1) / 8] = 0;
}

void Put16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(static_cast<uint8_t>(x));
  v->push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  Put16(v, static_cast<uint16_t>(x));
  Put16(v, static_cast<uint16_t>(x >> 16));
}

}  // namespace

void DecodeFax(const uint8_t* data, size_t size) {
  if (size >= 4 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
    ReadImageData(data, size);
    return;
  }
  if (size < 8) return;
  static const uint16_t kSchemes[] = {COMPRESSION_CCITTRLE, COMPRESSION_CCITTRLEW,
                                      COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4};
  const uint16_t scheme = kSchemes[data[0] & 3];
  const bool tiled = (data[0] & 4) != 0;
  const bool client_fill = (data[0] & 8) != 0;
  const uint32_t options = data[1] & 7;
  const int faxmode = data[2] & 15;
  const bool set_mode = (data[2] & 16) != 0;
  const uint16_t fillorder = (data[3] & 1) ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB;
  const uint32_t width = 1 + ((data[4] | (data[5] << 8)) % 4096);
  const uint32_t height = 1 + data[6] % 128;
  const uint32_t rows = 1 + data[7] % height;
  const uint32_t tw = (width + 15) / 16 * 16, th = (height + 15) / 16 * 16;

  // A classic little-endian file: header, the unit's bytes, then the directory.
  const uint32_t nbytes = static_cast<uint32_t>(size - 8);
  std::vector<uint8_t> f = {'I', 'I', 42, 0};
  const uint32_t data_off = 8;
  const uint32_t ifd_off = data_off + nbytes + (nbytes & 1);
  Put32(&f, ifd_off);
  f.insert(f.end(), data + 8, data + size);
  if (nbytes & 1) f.push_back(0);
  struct E {
    uint16_t tag, type;
    uint32_t value;
  };
  std::vector<E> e = {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, width},
                      {TIFFTAG_IMAGELENGTH, TIFF_LONG, tiled ? height : rows},
                      {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1},
                      {TIFFTAG_COMPRESSION, TIFF_SHORT, scheme},
                      {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISWHITE},
                      {TIFFTAG_FILLORDER, TIFF_SHORT, fillorder}};
  if (tiled) {
    e.push_back({TIFFTAG_TILEWIDTH, TIFF_LONG, tw});
    e.push_back({TIFFTAG_TILELENGTH, TIFF_LONG, th});
    e.push_back({TIFFTAG_TILEOFFSETS, TIFF_LONG, data_off});
    e.push_back({TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, nbytes});
  } else {
    e.insert(e.begin() + 5, {TIFFTAG_STRIPOFFSETS, TIFF_LONG, data_off});
    e.push_back({TIFFTAG_ROWSPERSTRIP, TIFF_LONG, rows});
    e.push_back({TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, nbytes});
  }
  if (scheme == COMPRESSION_CCITTFAX3) e.push_back({TIFFTAG_GROUP3OPTIONS, TIFF_LONG, options});
  if (scheme == COMPRESSION_CCITTFAX4) e.push_back({TIFFTAG_GROUP4OPTIONS, TIFF_LONG, options & 2});
  std::sort(e.begin(), e.end(), [](const E& a, const E& b) { return a.tag < b.tag; });
  Put16(&f, static_cast<uint16_t>(e.size()));
  for (const E& x : e) {
    Put16(&f, x.tag);
    Put16(&f, x.type);
    Put32(&f, 1);
    if (x.type == TIFF_SHORT) {
      Put16(&f, static_cast<uint16_t>(x.value));
      Put16(&f, 0);
    } else {
      Put32(&f, x.value);
    }
  }
  Put32(&f, 0);

  Silence();
  Stream s{f.data(), f.size(), 0};
  TIFF* tif = OpenMemory(&s, (data[3] & 2) ? "rm" : "r");
  if (!tif) return;
  if (set_mode) TIFFSetField(tif, TIFFTAG_FAXMODE, faxmode);
  if (client_fill) TIFFSetField(tif, TIFFTAG_FAXFILLFUNC, CheckedFill);
  const tmsize_t chunk = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (chunk > 0 && chunk <= kMaxBuffer) {
    void* buf = Buffer(chunk);
    if (buf) {
      if (tiled) {
        TIFFReadEncodedTile(tif, 0, buf, chunk);
      } else {
        TIFFReadEncodedStrip(tif, 0, buf, chunk);
        for (uint32_t row = 0; row < rows; row++)
          if (TIFFReadScanline(tif, buf, row, 0) < 0) break;
      }
      _TIFFfree(buf);
    }
  }
  TIFFClose(tif);
}

}  // namespace varnex_fuzz
