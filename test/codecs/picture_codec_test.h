// Shared pieces of the tests of the whole-unit picture codecs (WebP, LERC): an image held as
// pixel-interleaved samples in host order, written through each write path (whole strips,
// scanlines, whole tiles) with a codec set up by a callback, and read back through each read
// path (whole strips, scanlines, whole tiles).
#ifndef VARNEX_TEST_CODECS_PICTURE_CODEC_TEST_H
#define VARNEX_TEST_CODECS_PICTURE_CODEC_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/flavours.h"
#include "support/json.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

namespace varnex_test {

using Bytes = std::vector<uint8_t>;

struct Picture {
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bps = 8, format = SAMPLEFORMAT_UINT;
  Bytes px;  // h rows of w pixels of spp samples, host order
  size_t RowBytes() const { return size_t{w} * spp * (bps / 8); }
};

enum class WritePath { kStrips, kScanlines, kTiles };

inline const char* PathName(WritePath p) {
  return p == WritePath::kStrips ? "Strips" : p == WritePath::kScanlines ? "Scanlines" : "Tiles";
}

// A smooth picture with some texture, deterministic: 8-bit samples follow gradients, wider ones
// spread over their range; floating point holds fractions.
inline Picture MakePicture(uint32_t w, uint32_t h, uint16_t spp, uint16_t bps = 8,
                           uint16_t format = SAMPLEFORMAT_UINT) {
  Picture p;
  p.w = w;
  p.h = h;
  p.spp = spp;
  p.bps = bps;
  p.format = format;
  p.px.resize(p.RowBytes() * h);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++)
      for (uint16_t s = 0; s < spp; s++) {
        seed = seed * 1103515245u + 12345u;
        const double v = (x * 3.0 + y * 2.0 + s * 40.0) + ((seed >> 16) % 7);
        uint8_t* at = p.px.data() + ((size_t{y} * w + x) * spp + s) * (bps / 8);
        if (format == SAMPLEFORMAT_IEEEFP && bps == 32) {
          const float f = static_cast<float>(v / 7.0);
          std::memcpy(at, &f, 4);
        } else if (format == SAMPLEFORMAT_IEEEFP) {
          const double d = v / 7.0;
          std::memcpy(at, &d, 8);
        } else if (bps == 8) {
          at[0] = static_cast<uint8_t>(static_cast<int>(v) & 0xff);
        } else if (bps == 16) {
          const uint16_t u = static_cast<uint16_t>(static_cast<int>(v * 97) & 0xffff);
          std::memcpy(at, &u, 2);
        } else {
          const uint32_t u = static_cast<uint32_t>(v * 100003);
          std::memcpy(at, &u, 4);
        }
      }
  return p;
}

// Sets up the directory of a picture; `configure` then sets the Compression and its pseudo-tags.
inline bool SetPicture(TIFF* tif, const Picture& p, uint16_t planar, WritePath path, uint32_t rows,
                       const std::function<bool(TIFF*)>& configure) {
  bool ok =
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.w) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.h) &&
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp) &&
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps) &&
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.format) &&
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar) &&
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  if (p.spp == 4 || p.spp == 2) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (path == WritePath::kTiles)
    ok = ok && TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u) &&
         TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
  else
    ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  return ok && configure(tif);
}

// The samples of plane `plane` of rows [y0, y0 + n) and columns [x0, x0 + cols), padded with
// zeros outside the picture, as a strip or tile of `width` pixels holds them.
inline Bytes Cut(const Picture& p, bool separate, int plane, uint32_t x0, uint32_t y0,
                 uint32_t width, uint32_t n) {
  const size_t bs = p.bps / 8;
  const size_t spu = separate ? 1 : p.spp;
  Bytes out(size_t{width} * n * spu * bs, 0);
  for (uint32_t y = 0; y < n && y0 + y < p.h; y++)
    for (uint32_t x = 0; x < width && x0 + x < p.w; x++)
      for (size_t s = 0; s < spu; s++) {
        const size_t src = ((size_t{y0 + y} * p.w + x0 + x) * p.spp + (separate ? plane : s)) * bs;
        std::memcpy(&out[((size_t{y} * width + x) * spu + s) * bs], &p.px[src], bs);
      }
  return out;
}

// Writes p into a new file of `mode` through `path`; "" or what failed.
inline std::string WritePicture(MemStream* out, const char* mode, const Picture& p, uint16_t planar,
                                WritePath path, uint32_t rows,
                                const std::function<bool(TIFF*)>& configure) {
  TiffPtr tif(out->Open(mode));
  if (!tif) return "open";
  if (!SetPicture(tif.get(), p, planar, path, rows, configure)) return "set-up";
  const bool separate = planar == PLANARCONFIG_SEPARATE && p.spp > 1;
  const int planes = separate ? p.spp : 1;
  if (path == WritePath::kTiles) {
    for (int s = 0; s < planes; s++)
      for (uint32_t y = 0; y < p.h; y += 16)
        for (uint32_t x = 0; x < p.w; x += 16) {
          Bytes t = Cut(p, separate, s, x, y, 16, 16);
          const uint32_t tile = TIFFComputeTile(tif.get(), x, y, 0, static_cast<uint16_t>(s));
          if (TIFFWriteEncodedTile(tif.get(), tile, t.data(), static_cast<tmsize_t>(t.size())) < 0)
            return "tile " + std::to_string(tile);
        }
  } else if (path == WritePath::kStrips) {
    const uint32_t per = (p.h + rows - 1) / rows;
    for (int s = 0; s < planes; s++)
      for (uint32_t i = 0; i < per; i++) {
        const uint32_t n = std::min(rows, p.h - i * rows);
        Bytes b = Cut(p, separate, s, 0, i * rows, p.w, n);
        if (TIFFWriteEncodedStrip(tif.get(), i + s * per, b.data(),
                                  static_cast<tmsize_t>(b.size())) < 0)
          return "strip " + std::to_string(i + s * per);
      }
  } else {
    for (int s = 0; s < planes; s++)
      for (uint32_t y = 0; y < p.h; y++) {
        Bytes b = Cut(p, separate, s, 0, y, p.w, 1);
        if (TIFFWriteScanline(tif.get(), b.data(), y, static_cast<uint16_t>(s)) < 0)
          return "row " + std::to_string(y);
      }
  }
  if (!TIFFWriteDirectory(tif.get())) return "directory";
  return "";
}

// Reads the current directory back into pixel-interleaved samples: whole strips or tiles, or
// scanlines when `scanlines` is set; "" or what failed.
inline std::string ReadPicture(TIFF* tif, const Picture& shape, bool scanlines, Picture* got) {
  *got = shape;
  got->px.assign(shape.px.size(), 0);
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool separate = planar == PLANARCONFIG_SEPARATE && shape.spp > 1;
  const int planes = separate ? shape.spp : 1;
  const size_t bs = shape.bps / 8;
  const size_t spu = separate ? 1 : shape.spp;
  auto place = [&](const Bytes& b, int plane, uint32_t x0, uint32_t y0, uint32_t width,
                   uint32_t n) {
    for (uint32_t y = 0; y < n && y0 + y < shape.h; y++)
      for (uint32_t x = 0; x < width && x0 + x < shape.w; x++)
        for (size_t s = 0; s < spu; s++)
          std::memcpy(
              &got->px[((size_t{y0 + y} * shape.w + x0 + x) * shape.spp + (separate ? plane : s)) *
                       bs],
              &b[((size_t{y} * width + x) * spu + s) * bs], bs);
  };
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    Bytes b(static_cast<size_t>(TIFFTileSize(tif)));
    for (int s = 0; s < planes; s++)
      for (uint32_t y = 0; y < shape.h; y += tl)
        for (uint32_t x = 0; x < shape.w; x += tw) {
          const uint32_t tile = TIFFComputeTile(tif, x, y, 0, static_cast<uint16_t>(s));
          if (TIFFReadEncodedTile(tif, tile, b.data(), static_cast<tmsize_t>(b.size())) < 0)
            return "tile " + std::to_string(tile);
          place(b, s, x, y, tw, tl);
        }
    return "";
  }
  if (scanlines) {
    Bytes b(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (int s = 0; s < planes; s++)
      for (uint32_t y = 0; y < shape.h; y++) {
        if (TIFFReadScanline(tif, b.data(), y, static_cast<uint16_t>(s)) < 0)
          return "row " + std::to_string(y);
        place(b, s, 0, y, shape.w, 1);
      }
    return "";
  }
  uint32_t rows = 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  if (rows > shape.h) rows = shape.h;
  const uint32_t per = (shape.h + rows - 1) / rows;
  Bytes b(static_cast<size_t>(TIFFStripSize(tif)));
  for (int s = 0; s < planes; s++)
    for (uint32_t i = 0; i < per; i++) {
      if (TIFFReadEncodedStrip(tif, i + s * per, b.data(), -1) < 0)
        return "strip " + std::to_string(i + s * per);
      place(b, s, 0, i * rows, shape.w, std::min(rows, shape.h - i * rows));
    }
  return "";
}

// The first image of each interop file (test/interop) with its ground truth, when it has whole-
// byte samples of one type.
struct InteropPicture {
  std::string name;
  Picture pic;
};

inline std::vector<InteropPicture> InteropPictures() {
  const std::string dir = std::string(VARNEX_TEST_DIR) + "/interop/";
  std::vector<InteropPicture> out;
  for (const std::string& stem : JsonFileStems(dir)) {
    Json meta;
    std::string error;
    if (!Json::ParseFile(dir + stem + ".json", &meta, &error)) continue;
    const Json& im = meta["images"][0];
    const uint16_t bps = static_cast<uint16_t>(im["bits_per_sample"][0].asUInt());
    if (bps % 8 != 0) continue;
    InteropPicture ip;
    ip.name = stem;
    ip.pic.w = static_cast<uint32_t>(im["width"].asUInt());
    ip.pic.h = static_cast<uint32_t>(im["height"].asUInt());
    ip.pic.spp = static_cast<uint16_t>(im["samples_per_pixel"].asUInt());
    ip.pic.bps = bps;
    ip.pic.format = static_cast<uint16_t>(im["sample_format"][0].asUInt());
    const Bytes raw = ReadFile(dir + meta["raw_file"].asString());
    const size_t off = static_cast<size_t>(im["raw"]["offset"].asUInt());
    const size_t n = static_cast<size_t>(im["raw"]["nbytes"].asUInt());
    if (off + n > raw.size() || n != ip.pic.RowBytes() * ip.pic.h) continue;
    ip.pic.px.assign(raw.begin() + static_cast<long>(off),
                     raw.begin() + static_cast<long>(off + n));
    out.push_back(ip);
  }
  return out;
}

// The file layouts (byte order, classic or BigTIFF) crossed with the write paths, for
// parameterised round trips.
struct LayoutCase {
  Flavour flavour;
  WritePath path;
};

inline std::vector<LayoutCase> LayoutCases() {
  std::vector<LayoutCase> cases;
  for (const Flavour& f : kFlavours)
    for (WritePath p : {WritePath::kStrips, WritePath::kScanlines, WritePath::kTiles})
      cases.push_back({f, p});
  return cases;
}

inline std::string LayoutCaseName(const ::testing::TestParamInfo<LayoutCase>& info) {
  return std::string(info.param.flavour.name) + PathName(info.param.path);
}

inline bool Contains(const Diags& diags, const std::string& text) {
  for (const Diagnostic& d : diags)
    if (d.message.find(text) != std::string::npos) return true;
  return false;
}

// Decodes strip 0 of a file into px (filled with 0xEE first); the read's result, -2 when the
// file does not open.
inline tmsize_t ReadStrip0(const Bytes& file, Bytes* px) {
  MemStream in(file);
  TiffPtr rd(in.Open("r"));
  if (!rd) return -2;
  px->assign(static_cast<size_t>(TIFFStripSize(rd.get())), 0xEE);
  return TIFFReadEncodedStrip(rd.get(), 0, px->data(), -1);
}

}  // namespace varnex_test

#endif  // VARNEX_TEST_CODECS_PICTURE_CODEC_TEST_H
