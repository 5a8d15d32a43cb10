// Writes the sample TIFF files of samples/ with Varnex's own writer.
//
// usage: varnex-make-samples OUTPUT_DIR
//
// Every file is deterministic (no clock, no random data), so running the
// program again reproduces the committed files byte for byte as long as the
// writer lays files out the same way. samples/README.md describes each file.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tiffio.h"

namespace {

const char kSoftware[] = "Varnex make_samples";

bool fail(const std::string& path, const char* what) {
  fprintf(stderr, "%s: %s failed\n", path.c_str(), what);
  return false;
}

// Writes `rows` of `data` as consecutive strips of RowsPerStrip rows each.
bool writeStrips(TIFF* tif, const std::string& path, const std::vector<uint8>& data,
                 uint32 height, uint32 rowsperstrip, tmsize_t rowbytes) {
  uint32 strip = 0;
  for (uint32 row = 0; row < height; row += rowsperstrip, strip++) {
    const uint32 n = height - row < rowsperstrip ? height - row : rowsperstrip;
    void* p = const_cast<uint8*>(data.data() + static_cast<size_t>(row) * rowbytes);
    if (TIFFWriteEncodedStrip(tif, strip, p, static_cast<tmsize_t>(n) * rowbytes) < 0)
      return fail(path, "TIFFWriteEncodedStrip");
  }
  return true;
}

bool closeOk(TIFF* tif, const std::string& path) {
  const bool ok = TIFFWriteDirectory(tif) == 1;
  TIFFClose(tif);
  return ok ? true : fail(path, "TIFFWriteDirectory");
}

// 64x48 RGB, 8 bits, LZW with horizontal differencing, three strips.
bool rgbLzwPredictor(const std::string& dir) {
  const std::string path = dir + "/rgb_lzw_predictor.tif";
  const uint32 w = 64, h = 48;
  std::vector<uint8> img(w * h * 3);
  for (uint32 y = 0; y < h; y++)
    for (uint32 x = 0; x < w; x++) {
      uint8* p = &img[(y * w + x) * 3];
      p[0] = static_cast<uint8>(x * 4);
      p[1] = static_cast<uint8>(y * 5);
      p[2] = static_cast<uint8>(((x / 8 + y / 8) & 1) ? 200 : 40);
    }
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return fail(path, "TIFFOpen");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "Colour ramps over a checkerboard");
  TIFFSetField(tif, TIFFTAG_SOFTWARE, kSoftware);
  if (!writeStrips(tif, path, img, h, 16, w * 3)) {
    TIFFClose(tif);
    return false;
  }
  return closeOk(tif, path);
}

// 32x32 palette image, 4 bits per sample, uncompressed, 16-entry colour map.
bool palette4(const std::string& dir) {
  const std::string path = dir + "/palette4.tif";
  const uint32 w = 32, h = 32;
  std::vector<uint8> img(w / 2 * h);
  for (uint32 y = 0; y < h; y++)
    for (uint32 x = 0; x < w; x += 2) {
      const uint8 a = static_cast<uint8>((x + y) / 4 % 16), b = static_cast<uint8>((x + 1 + y) / 4 % 16);
      img[y * (w / 2) + x / 2] = static_cast<uint8>(a << 4 | b);
    }
  uint16 red[16], green[16], blue[16];
  for (int i = 0; i < 16; i++) {
    red[i] = static_cast<uint16>(i * 4369);          // 0 .. 65535
    green[i] = static_cast<uint16>((15 - i) * 4369);
    blue[i] = static_cast<uint16>((i % 4) * 21845);
  }
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return fail(path, "TIFFOpen");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 4);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, kSoftware);
  if (!writeStrips(tif, path, img, h, h, w / 2)) {
    TIFFClose(tif);
    return false;
  }
  return closeOk(tif, path);
}

// 64x64 grey, 16 bits, tiles of 32x32, LZW with horizontal differencing.
bool grey16Tiled(const std::string& dir) {
  const std::string path = dir + "/grey16_tiled.tif";
  const uint32 w = 64, h = 64, tw = 32, th = 32;
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return fail(path, "TIFFOpen");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, kSoftware);
  std::vector<uint16> tile(tw * th);
  uint32 t = 0;
  for (uint32 ty = 0; ty < h; ty += th)
    for (uint32 tx = 0; tx < w; tx += tw, t++) {
      for (uint32 y = 0; y < th; y++)
        for (uint32 x = 0; x < tw; x++)
          tile[y * tw + x] = static_cast<uint16>((tx + x) * 1000 + (ty + y) * 16);
      if (TIFFWriteEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size() * 2)) < 0) {
        TIFFClose(tif);
        return fail(path, "TIFFWriteEncodedTile");
      }
    }
  return closeOk(tif, path);
}

// A BigTIFF file: 48x32 grey, 8 bits, LZW, two strips.
bool bigtiff(const std::string& dir) {
  const std::string path = dir + "/bigtiff_grey8.tif";
  const uint32 w = 48, h = 32;
  std::vector<uint8> img(w * h);
  for (uint32 y = 0; y < h; y++)
    for (uint32 x = 0; x < w; x++) img[y * w + x] = static_cast<uint8>(x * 5 + y * 3);
  TIFF* tif = TIFFOpen(path.c_str(), "w8");
  if (tif == nullptr) return fail(path, "TIFFOpen");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, kSoftware);
  if (!writeStrips(tif, path, img, h, 16, w)) {
    TIFFClose(tif);
    return false;
  }
  return closeOk(tif, path);
}

// Three pages of 16x16 grey; the first points to an EXIF directory, which is
// written first so that no directory has to be rewritten.
bool multipageExif(const std::string& dir) {
  const std::string path = dir + "/multipage_exif.tif";
  const uint32 w = 16, h = 16;
  const uint16 pages = 3;
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return fail(path, "TIFFOpen");

  uint64 exifoff = 0;
  TIFFCreateEXIFDirectory(tif);
  TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 0.008);
  TIFFSetField(tif, EXIFTAG_FNUMBER, 5.6);
  const uint16 iso[1] = {200};
  TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
  const uint8 version[4] = {'0', '2', '3', '1'};
  TIFFSetField(tif, EXIFTAG_EXIFVERSION, version);
  TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2026:12:20 12:00:00");
  if (TIFFWriteCustomDirectory(tif, &exifoff) != 1) {
    TIFFClose(tif);
    return fail(path, "TIFFWriteCustomDirectory");
  }
  TIFFCreateDirectory(tif);

  std::vector<uint8> img(w * h);
  for (uint16 page = 0; page < pages; page++) {
    for (uint32 i = 0; i < w * h; i++) img[i] = static_cast<uint8>((i % w) * 16 / (page + 1));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, kSoftware);
    char name[32];
    snprintf(name, sizeof(name), "Page %u", static_cast<unsigned>(page + 1));
    TIFFSetField(tif, TIFFTAG_PAGENAME, name);
    if (page == 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, exifoff);
    if (!writeStrips(tif, path, img, h, h, w) || TIFFWriteDirectory(tif) != 1) {
      TIFFClose(tif);
      return fail(path, "writing a page");
    }
  }
  TIFFClose(tif);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT_DIR\n", argc > 0 ? argv[0] : "varnex-make-samples");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  ok = rgbLzwPredictor(dir) && ok;
  ok = palette4(dir) && ok;
  ok = grey16Tiled(dir) && ok;
  ok = bigtiff(dir) && ok;
  ok = multipageExif(dir) && ok;
  return ok ? 0 : 1;
}
