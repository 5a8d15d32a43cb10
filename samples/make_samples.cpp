// Writes the sample TIFF files of samples/.
//
// usage: varnex-make-samples OUTPUT_DIR
//
// The files are laid out entry by entry with the test suite's TIFF builder
// (test/support/tiff_builder.h); LZW strips are encoded with the test suite's
// independent LZW encoder (test/support/lzw_encoder.h), after horizontal
// differencing done here. Every file is then read back with Varnex, and each
// strip or tile must decode to the pixels it was made from, so a sample that
// the library cannot read is never written silently. Nothing depends on the
// clock, so the files come out the same on every run. samples/README.md
// describes each one.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/lzw_encoder.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

namespace {

using varnex_test::LzwEncode;
using varnex_test::TiffBuilder;

const char kSoftware[] = "Varnex make_samples";

// The decoded contents expected for each strip or tile of one directory.
struct Expected {
  bool tiled = false;
  std::vector<std::vector<uint8_t>> pieces;  // host byte order, as TIFFReadEncoded* gives
};

// Horizontal differencing (Predictor 2) of one row of 8-bit samples.
void diff8(uint8_t* row, uint32_t width, uint32_t spp) {
  for (uint32_t i = width * spp; i-- > spp;) row[i] = static_cast<uint8_t>(row[i] - row[i - spp]);
}

// Horizontal differencing of one row of 16-bit samples (one sample per pixel).
void diff16(uint16_t* row, uint32_t width) {
  for (uint32_t i = width; i-- > 1;) row[i] = static_cast<uint16_t>(row[i] - row[i - 1]);
}

void put16(std::vector<uint8_t>* out, uint16_t v, bool big_endian) {
  if (big_endian) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
  } else {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
  }
}

std::vector<uint8_t> hostBytes16(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> out(v.size() * 2);
  memcpy(out.data(), v.data(), out.size());
  return out;
}

// 64x48 RGB, 8 bits, LZW with horizontal differencing, three strips of 16 rows.
std::vector<uint8_t> rgbLzwPredictor(Expected* want) {
  const uint32_t w = 64, h = 48, rps = 16;
  TiffBuilder b;
  std::vector<uint64_t> offsets, counts;
  for (uint32_t y0 = 0; y0 < h; y0 += rps) {
    std::vector<uint8_t> strip(w * rps * 3);
    for (uint32_t y = 0; y < rps; y++)
      for (uint32_t x = 0; x < w; x++) {
        uint8_t* p = &strip[(y * w + x) * 3];
        p[0] = static_cast<uint8_t>(x * 4);
        p[1] = static_cast<uint8_t>((y0 + y) * 5);
        p[2] = static_cast<uint8_t>((((x / 8) + (y0 + y) / 8) & 1) ? 200 : 40);
      }
    want->pieces.push_back(strip);
    for (uint32_t y = 0; y < rps; y++) diff8(&strip[y * w * 3], w, 3);
    const std::vector<uint8_t> coded = LzwEncode(strip);
    offsets.push_back(b.AddData(coded));
    counts.push_back(coded.size());
  }
  b.AddIfd()
      .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8})
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW})
      .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_RGB})
      .Ascii(TIFFTAG_IMAGEDESCRIPTION, "Colour ramps over a checkerboard")
      .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsets)
      .Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {3})
      .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rps})
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts)
      .Add(TIFFTAG_XRESOLUTION, TIFF_RATIONAL, {72, 1})
      .Add(TIFFTAG_YRESOLUTION, TIFF_RATIONAL, {72, 1})
      .Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG})
      .Add(TIFFTAG_RESOLUTIONUNIT, TIFF_SHORT, {RESUNIT_INCH})
      .Ascii(TIFFTAG_SOFTWARE, kSoftware)
      .Add(TIFFTAG_PREDICTOR, TIFF_SHORT, {PREDICTOR_HORIZONTAL});
  return b.Build();
}

// 32x32 palette image, 4 bits per sample, uncompressed, a 16-entry colour map.
std::vector<uint8_t> palette4(Expected* want) {
  const uint32_t w = 32, h = 32;
  std::vector<uint8_t> img(w / 2 * h);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x += 2) {
      const uint32_t a = (x + y) / 4 % 16, c = (x + 1 + y) / 4 % 16;
      img[y * (w / 2) + x / 2] = static_cast<uint8_t>(a << 4 | c);
    }
  want->pieces.push_back(img);
  std::vector<uint64_t> map;
  for (uint64_t i = 0; i < 16; i++) map.push_back(i * 4369);         // red: 0 .. 65535
  for (uint64_t i = 0; i < 16; i++) map.push_back((15 - i) * 4369);  // green: falling
  for (uint64_t i = 0; i < 16; i++) map.push_back((i % 4) * 21845);  // blue: four steps
  TiffBuilder b;
  const uint64_t data = b.AddData(img);
  b.AddIfd()
      .Add(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {w})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_SHORT, {h})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {4})
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE})
      .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_PALETTE})
      .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {data})
      .Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {1})
      .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {h})
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {img.size()})
      .Ascii(TIFFTAG_SOFTWARE, kSoftware)
      .Add(TIFFTAG_COLORMAP, TIFF_SHORT, map);
  return b.Build();
}

// 64x64 grey, 16 bits, big-endian ("MM"), four 32x32 tiles, LZW with
// horizontal differencing.
std::vector<uint8_t> grey16Tiled(Expected* want) {
  const uint32_t w = 64, h = 64, tw = 32, th = 32;
  want->tiled = true;
  TiffBuilder b(TiffBuilder::kBigEndian);
  std::vector<uint64_t> offsets, counts;
  for (uint32_t ty = 0; ty < h; ty += th)
    for (uint32_t tx = 0; tx < w; tx += tw) {
      std::vector<uint16_t> tile(tw * th);
      for (uint32_t y = 0; y < th; y++)
        for (uint32_t x = 0; x < tw; x++)
          tile[y * tw + x] = static_cast<uint16_t>((tx + x) * 1000 + (ty + y) * 16);
      want->pieces.push_back(hostBytes16(tile));
      for (uint32_t y = 0; y < th; y++) diff16(&tile[y * tw], tw);
      std::vector<uint8_t> file_order;
      for (uint16_t v : tile) put16(&file_order, v, true);
      const std::vector<uint8_t> coded = LzwEncode(file_order);
      offsets.push_back(b.AddData(coded));
      counts.push_back(coded.size());
    }
  b.AddIfd()
      .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {16})
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW})
      .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK})
      .Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {1})
      .Ascii(TIFFTAG_SOFTWARE, kSoftware)
      .Add(TIFFTAG_PREDICTOR, TIFF_SHORT, {PREDICTOR_HORIZONTAL})
      .Add(TIFFTAG_TILEWIDTH, TIFF_LONG, {tw})
      .Add(TIFFTAG_TILELENGTH, TIFF_LONG, {th})
      .Add(TIFFTAG_TILEOFFSETS, TIFF_LONG, offsets)
      .Add(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, counts)
      .Add(TIFFTAG_SAMPLEFORMAT, TIFF_SHORT, {SAMPLEFORMAT_UINT});
  return b.Build();
}

// A BigTIFF file: 48x32 grey, 8 bits, LZW, two strips, 64-bit offsets.
std::vector<uint8_t> bigtiff(Expected* want) {
  const uint32_t w = 48, h = 32, rps = 16;
  TiffBuilder b(TiffBuilder::kBigTiff);
  std::vector<uint64_t> offsets, counts;
  for (uint32_t y0 = 0; y0 < h; y0 += rps) {
    std::vector<uint8_t> strip(w * rps);
    for (uint32_t y = 0; y < rps; y++)
      for (uint32_t x = 0; x < w; x++)
        strip[y * w + x] = static_cast<uint8_t>(x * 5 + (y0 + y) * 3);
    want->pieces.push_back(strip);
    const std::vector<uint8_t> coded = LzwEncode(strip);
    offsets.push_back(b.AddData(coded));
    counts.push_back(coded.size());
  }
  b.AddIfd()
      .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8})
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW})
      .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK})
      .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG8, offsets)
      .Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {1})
      .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rps})
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG8, counts)
      .Ascii(TIFFTAG_SOFTWARE, kSoftware);
  return b.Build();
}

// Three 16x16 grey pages; the first points to an EXIF directory, which is
// outside the chain of image directories.
std::vector<uint8_t> multipageExif(std::vector<Expected>* want) {
  const uint32_t w = 16, h = 16;
  const uint16_t pages = 3;
  TiffBuilder b;
  for (uint16_t page = 0; page < pages; page++) {
    std::vector<uint8_t> img(w * h);
    for (uint32_t i = 0; i < w * h; i++) img[i] = static_cast<uint8_t>((i % w) * 16 / (page + 1u));
    Expected e;
    e.pieces.push_back(img);
    want->push_back(e);
    const uint64_t data = b.AddData(img);
    char name[16];
    snprintf(name, sizeof(name), "Page %u", static_cast<unsigned>(page + 1));
    TiffBuilder::Ifd& d = b.AddIfd();
    d.Add(TIFFTAG_SUBFILETYPE, TIFF_LONG, {FILETYPE_PAGE})
        .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w})
        .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h})
        .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8})
        .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE})
        .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK})
        .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {data})
        .Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {1})
        .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {h})
        .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {img.size()})
        .Ascii(TIFFTAG_PAGENAME, name)
        .Add(TIFFTAG_PAGENUMBER, TIFF_SHORT, {page, pages})
        .Ascii(TIFFTAG_SOFTWARE, kSoftware);
    if (page == 0) d.IfdRef(TIFFTAG_EXIFIFD, TIFF_LONG, {static_cast<int>(pages)});
  }
  b.AddIfd(/*in_chain=*/false)
      .Add(EXIFTAG_EXPOSURETIME, TIFF_RATIONAL, {1, 125})
      .Add(EXIFTAG_FNUMBER, TIFF_RATIONAL, {56, 10})
      .Add(EXIFTAG_ISOSPEEDRATINGS, TIFF_SHORT, {200})
      .Bytes(EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, 4, {'0', '2', '3', '1'})
      .Ascii(EXIFTAG_DATETIMEORIGINAL, "2026:12:20 12:00:00");
  return b.Build();
}

// Reads `path` back with Varnex: the chain has one directory per entry of
// `want`, and every strip or tile decodes to the expected bytes.
bool verify(const std::string& path, const std::vector<Expected>& want) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  bool ok = true;
  size_t dir = 0;
  do {
    if (dir >= want.size()) {
      fprintf(stderr, "%s: more directories than written\n", path.c_str());
      ok = false;
      break;
    }
    const Expected& e = want[dir];
    const uint32_t n = e.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (static_cast<bool>(TIFFIsTiled(tif)) != e.tiled || n != e.pieces.size()) {
      fprintf(stderr, "%s: directory %zu has the wrong layout\n", path.c_str(), dir);
      ok = false;
      break;
    }
    for (uint32_t i = 0; i < n && ok; i++) {
      std::vector<uint8_t> got(e.pieces[i].size() + 16);
      const tmsize_t size = static_cast<tmsize_t>(got.size());
      const tmsize_t r = e.tiled ? TIFFReadEncodedTile(tif, i, got.data(), size)
                                 : TIFFReadEncodedStrip(tif, i, got.data(), size);
      if (r != static_cast<tmsize_t>(e.pieces[i].size()) ||
          memcmp(got.data(), e.pieces[i].data(), e.pieces[i].size()) != 0) {
        fprintf(stderr, "%s: directory %zu, %s %u does not decode as written\n", path.c_str(), dir,
                e.tiled ? "tile" : "strip", static_cast<unsigned>(i));
        ok = false;
      }
    }
    dir++;
  } while (ok && TIFFReadDirectory(tif));
  if (ok && dir != want.size()) {
    fprintf(stderr, "%s: %zu directories read, %zu written\n", path.c_str(), dir, want.size());
    ok = false;
  }
  TIFFClose(tif);
  return ok;
}

bool emit(const std::string& path, const std::vector<uint8_t>& bytes,
          const std::vector<Expected>& want) {
  if (!varnex_test::WriteFile(path, bytes)) {
    fprintf(stderr, "%s: cannot write\n", path.c_str());
    return false;
  }
  return verify(path, want);
}

bool emitOne(const std::string& path, std::vector<uint8_t> (*make)(Expected*)) {
  Expected e;
  const std::vector<uint8_t> bytes = make(&e);
  return emit(path, bytes, {e});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT_DIR\n", argc > 0 ? argv[0] : "varnex-make-samples");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  ok = emitOne(dir + "/rgb_lzw_predictor.tif", rgbLzwPredictor) && ok;
  ok = emitOne(dir + "/palette4.tif", palette4) && ok;
  ok = emitOne(dir + "/grey16_tiled.tif", grey16Tiled) && ok;
  ok = emitOne(dir + "/bigtiff_grey8.tif", bigtiff) && ok;
  std::vector<Expected> pages;
  const std::vector<uint8_t> multipage = multipageExif(&pages);
  ok = emit(dir + "/multipage_exif.tif", multipage, pages) && ok;
  return ok ? 0 : 1;
}
