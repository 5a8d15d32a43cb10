// RGBA rendering: every pixel layout against a per-pixel reference written from the
// conversion rules, the orientations, the strip and tile readers, read failures, the
// refusals of TIFFRGBAImageOK and TIFFRGBAImageBegin, and the lookup tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/color_reference.h"
#include "support/diagnostics.h"
#include "support/json.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

namespace varnex_test {
namespace {

using Raster = std::vector<uint32_t>;

// An image layout as a file stores it.
struct Layout {
  // Strip() fills these members by position, so a new or moved member has to be matched there.
  const char* name;
  uint16_t photometric;
  uint16_t bps;
  uint16_t spp;
  std::vector<uint16_t> extra;  // ExtraSamples values
  bool separate;
  uint32_t tile;  // tile width and length; 0 for strips
  uint32_t rps;   // rows per strip (strips only)
  uint32_t width, height;
  uint16_t hs, vs;  // YCbCr subsampling
  bool cmap8;       // palette with 8-bit colormap values
};

// gtest picks this up to show a parameter by its name in place of a dump of its bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// Sample values of an image, padded to whole tiles (or whole subsampling units), plus
// for subsampled YCbCr the chroma of every unit.
struct Samples {
  uint32_t pw, ph;                // padded size
  std::vector<uint32_t> v;        // [y][x][s]
  std::vector<uint8_t> cb, cr;    // [unit row][unit column], subsampled YCbCr only
  std::vector<uint16_t> cmap[3];  // palette
  uint32_t At(uint32_t x, uint32_t y, int s, int spp) const {
    return v[(static_cast<size_t>(y) * pw + x) * spp + s];
  }
};

// Separate planes do not count as subsampled here: each of their chroma planes is generated and
// stored at full size. This answer decides in MakeSamples, Pack and Expected whether chroma comes
// from cb and cr or from v.
bool Subsampled(const Layout& l) {
  return l.photometric == PHOTOMETRIC_YCBCR && !l.separate && (l.hs != 1 || l.vs != 1);
}

// The same layout and seed give the same samples on each platform, because the mt19937 sequence is
// fixed by the standard and no library distribution is used. Adding or reordering draws changes
// the data of every later step.
Samples MakeSamples(const Layout& l, uint32_t seed) {
  std::mt19937 rng(seed);
  Samples s;
  // Strips are padded to whole chroma units and tiled images to whole tiles. A width of 13 with hs
  // = 4 becomes 16, and a width of 21 with 16-pixel tiles becomes 32. For tiled YCbCr the tile
  // size has to be a multiple of hs and vs.
  const uint32_t padw = l.tile ? l.tile : l.hs, padh = l.tile ? l.tile : l.vs;
  s.pw = (l.width + padw - 1) / padw * padw;
  s.ph = (l.height + padh - 1) / padh * padh;
  const uint32_t maxv = l.bps == 16 ? 65535 : (1u << l.bps) - 1;
  s.v.resize(static_cast<size_t>(s.pw) * s.ph * l.spp);
  for (auto& x : s.v) x = rng() % (maxv + 1);
  if (Subsampled(l)) {
    // One chroma pair per unit: 13 x 11 pixels with 2 x 2 subsampling are padded to 14 x 12 and
    // need 7 * 6 = 42 pairs.
    s.cb.resize(static_cast<size_t>(s.pw / l.hs) * (s.ph / l.vs));
    s.cr.resize(s.cb.size());
    for (auto& x : s.cb) x = static_cast<uint8_t>(rng());
    for (auto& x : s.cr) x = static_cast<uint8_t>(rng());
  }
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    for (auto& c : s.cmap) {
      c.resize(size_t(1) << l.bps);
      // With cmap8 all entries stay below 256, which is what makes a reader take the colormap for
      // an 8-bit one. Without it the entries use the full 16 bits.
      for (auto& e : c) e = static_cast<uint16_t>(l.cmap8 ? rng() % 256 : rng());
    }
  }
  return s;
}

// Packs the rectangle (x0, y0, cols, rows) of samples [s0, s0 + ns) row by row, samples
// below 8 bits most significant first, 16-bit ones little-endian.
std::vector<uint8_t> Pack(const Layout& l, const Samples& s, uint32_t x0, uint32_t y0,
                          uint32_t cols, uint32_t rows, int s0, int ns) {
  std::vector<uint8_t> out;
  if (Subsampled(l)) {
    // Emits whole units, hs * vs luma samples followed by one Cb and one Cr, so a 2 x 2 unit takes
    // 6 bytes. The end is rounded up: rows 8 to 10 with vs = 2 cover units 4 and 5 and include
    // padded row 11. y0 and x0 have to lie on a unit boundary. s0 and ns play no part, as the data
    // is contiguous.
    for (uint32_t uy = y0 / l.vs; uy < (y0 + rows + l.vs - 1) / l.vs; uy++)
      for (uint32_t ux = x0 / l.hs; ux < (x0 + cols + l.hs - 1) / l.hs; ux++) {
        for (int j = 0; j < l.vs; j++)
          for (int i = 0; i < l.hs; i++)
            out.push_back(static_cast<uint8_t>(s.At(ux * l.hs + i, uy * l.vs + j, 0, l.spp)));
        out.push_back(s.cb[uy * (s.pw / l.hs) + ux]);
        out.push_back(s.cr[uy * (s.pw / l.hs) + ux]);
      }
    return out;
  }
  for (uint32_t y = y0; y < y0 + rows; y++) {
    // The bit accumulator restarts with each row because TIFF rows begin on a byte boundary.
    uint32_t acc = 0, nbits = 0;
    for (uint32_t x = x0; x < x0 + cols; x++)
      for (int k = s0; k < s0 + ns; k++) {
        const uint32_t v = s.At(x, y, k, l.spp);
        if (l.bps == 16) {
          out.push_back(static_cast<uint8_t>(v));
          out.push_back(static_cast<uint8_t>(v >> 8));
        } else if (l.bps == 8) {
          out.push_back(static_cast<uint8_t>(v));
        } else {
          acc = (acc << l.bps) | v;
          nbits += l.bps;
          // The count reaches exactly 8 because the depths that come here, 1, 2 and 4, divide 8. A
          // 12-bit depth would run past it.
          if (nbits == 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc = nbits = 0;
          }
        }
      }
    // Fills the last byte of a row with zero bits on the right. Thirteen bilevel pixels give one
    // full byte and 5 bits, which are shifted left by 3.
    if (nbits) out.push_back(static_cast<uint8_t>(acc << (8 - nbits)));
  }
  return out;
}

// odd_offsets: each strip or tile starts one byte into its block, at an odd offset.
std::vector<uint8_t> BuildFile(const Layout& l, const Samples& s,
                               void (*adjust)(TiffBuilder::Ifd&) = nullptr,
                               bool odd_offsets = false) {
  TiffBuilder b;
  std::vector<uint64_t> offsets, counts;
  auto add = [&](std::vector<uint8_t> bytes) {
    // The length is recorded before the filler byte goes in, so the byte count covers the image
    // data alone. The offset is then moved past the filler by the same one byte.
    counts.push_back(bytes.size());
    if (odd_offsets) bytes.insert(bytes.begin(), 0xA5);
    offsets.push_back(b.AddData(bytes) + (odd_offsets ? 1 : 0));
  };
  const int planes = l.separate ? l.spp : 1;
  // Planes are written one after another, with all strips or tiles of plane 0 before those of
  // plane 1. That is the order in which a separate planar configuration lists its offsets.
  for (int p = 0; p < planes; p++) {
    const int s0 = l.separate ? p : 0, ns = l.separate ? 1 : l.spp;
    if (l.tile) {
      for (uint32_t ty = 0; ty < l.height; ty += l.tile)
        for (uint32_t tx = 0; tx < l.width; tx += l.tile) {
          // Tiles are stored at full size even at the right and bottom edges. Pack takes the
          // excess from the padded area of the samples.
          add(Pack(l, s, tx, ty, l.tile, l.tile, s0, ns));
        }
    } else {
      for (uint32_t y = 0; y < l.height; y += l.rps) {
        // The last strip holds just the remaining rows: 11 rows at 4 per strip are stored as 4, 4
        // and 3.
        add(Pack(l, s, 0, y, l.width, std::min(l.rps, l.height - y), s0, ns));
      }
    }
  }
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {l.width});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {l.height});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<uint64_t>(l.spp, l.bps));
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {l.photometric});
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {l.spp});
  d.Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT,
        {static_cast<uint64_t>(l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG)});
  if (l.tile) {
    d.Add(TIFFTAG_TILEWIDTH, TIFF_LONG, {l.tile});
    d.Add(TIFFTAG_TILELENGTH, TIFF_LONG, {l.tile});
    d.Add(TIFFTAG_TILEOFFSETS, TIFF_LONG, offsets);
    d.Add(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, counts);
  } else {
    d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {l.rps});
    d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsets);
    d.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts);
  }
  if (!l.extra.empty())
    d.Add(TIFFTAG_EXTRASAMPLES, TIFF_SHORT, std::vector<uint64_t>(l.extra.begin(), l.extra.end()));
  if (l.photometric == PHOTOMETRIC_YCBCR) d.Add(TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, {l.hs, l.vs});
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<uint64_t> cm;
    // The tag stores the red entries first, then the green, then the blue, each 2^bps long.
    for (const auto& c : s.cmap) cm.insert(cm.end(), c.begin(), c.end());
    d.Add(TIFFTAG_COLORMAP, TIFF_SHORT, cm);
  }
  // Runs after all regular entries exist, so a test can replace or damage a tag that has just been
  // written, offsets and byte counts included.
  if (adjust) adjust(d);
  return b.Build();
}

// ---- The reference: one pixel at a time, from the conversion rules ----

int AlphaKind(const Layout& l) {
  // The result is 0 for no alpha, 1 for associated and 2 for unassociated. An unspecified extra
  // sample counts as associated alpha only from four samples on, so grey with one unspecified
  // extra stays opaque. Only the first ExtraSamples value matters.
  if (l.extra.empty()) return 0;
  if (l.extra[0] == EXTRASAMPLE_UNSPECIFIED) return l.spp > 3 ? 1 : 0;
  return l.extra[0] <= 2 ? l.extra[0] : 0;
}

// 65535 is 255 * 257, so dividing by 257 maps the full 16-bit range onto 8 bits, and adding 128
// rounds to nearest: 32896 gives 33024 / 257 = 128.
uint32_t To8(const Layout& l, uint32_t v) { return l.bps == 16 ? (v + 128) / 257 : v; }
// Adding 127 before the division rounds to nearest. A value of 200 at alpha 128 gives (25600 +
// 127) / 255 = 100.
uint32_t Premultiply(uint32_t v, uint32_t a) { return (v * a + 127) / 255; }

// Colour channels c[0..2] (8-bit) with the layout's alpha sample.
uint32_t WithAlpha(const Layout& l, uint32_t r, uint32_t g, uint32_t b, uint32_t a_sample) {
  // Associated colours are already multiplied by alpha and pass unchanged. Unassociated ones are
  // multiplied here, after the reduction to 8 bits, so the rounding happens in two steps.
  switch (AlphaKind(l)) {
    case 1:
      return Rgba(r, g, b, To8(l, a_sample));
    case 2: {
      const uint32_t a = To8(l, a_sample);
      return Rgba(Premultiply(r, a), Premultiply(g, a), Premultiply(b, a), a);
    }
    default:
      return Rgba(r, g, b);
  }
}

// Gives one pixel in stored coordinates, without regard to orientation. The callers flip the
// finished raster when another origin is wanted. x and y must lie inside the padded size.
uint32_t Expected(const Layout& l, const Samples& s, uint32_t x, uint32_t y) {
  auto at = [&](int k) { return s.At(x, y, k, l.spp); };
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: {
      if (l.separate) {  // the RGB routines over the one plane: no inversion
        const uint32_t v = To8(l, at(0));
        return WithAlpha(l, v, v, v, l.spp > 1 ? at(1) : 0);
      }
      // Grey keeps the high byte of a 16-bit sample and does not round as To8 does. Lower depths
      // are stretched to 255: a 4-bit 3 gives 3 * 255 / 15 = 51, or 12 * 255 / 15 = 204 when zero
      // is white.
      const uint32_t range = l.bps == 16 ? 255 : (1u << l.bps) - 1;
      const uint32_t x8 = l.bps == 16 ? at(0) >> 8 : at(0);
      const uint32_t v =
          ((l.photometric == PHOTOMETRIC_MINISWHITE ? range - x8 : x8) * 255) / range;
      const bool alpha = l.bps == 8 && AlphaKind(l) != 0 && l.spp == 2;
      return Rgba(v, v, v, alpha ? at(1) : 255);  // grey is never premultiplied
    }
    case PHOTOMETRIC_PALETTE: {
      // One entry of 256 or more in any of the three channels makes the whole colormap 16-bit, and
      // then the high bytes are used. Otherwise the entries are taken as 8-bit values as they
      // stand.
      bool wide = false;
      for (const auto& c : s.cmap)
        for (uint16_t e : c) wide = wide || e >= 256;
      const uint32_t i = at(0);
      auto ch = [&](int c) { return wide ? s.cmap[c][i] >> 8 : s.cmap[c][i] & 255u; };
      return Rgba(ch(0), ch(1), ch(2));
    }
    case PHOTOMETRIC_RGB:
      return WithAlpha(l, To8(l, at(0)), To8(l, at(1)), To8(l, at(2)), l.spp > 3 ? at(3) : 0);
    case PHOTOMETRIC_SEPARATED: {
      // Inks are inverted, and each colour is scaled by the inverted black with truncation. Black
      // 55 leaves k = 200, and cyan 55 then gives red 200 * 200 / 255 = 156.
      const uint32_t k = 255 - at(3);
      return Rgba(k * (255 - at(0)) / 255, k * (255 - at(1)) / 255, k * (255 - at(2)) / 255);
    }
    case PHOTOMETRIC_YCBCR: {
      const float luma[3] = {0.299f, 0.587f, 0.114f};
      const float rbw[6] = {0, 255, 128, 255, 128, 255};
      YCbCrReference ref(luma, rbw);
      if (!Subsampled(l)) return ref.Pixel(at(0), at(1), at(2));
      // Finds the chroma pair of the unit that contains the pixel. With 2 x 2 units and a padded
      // width of 14 there are 7 units per row, so pixel (5, 3) uses entry 1 * 7 + 2 = 9. The
      // chroma is repeated over the unit, not interpolated.
      const size_t u = (y / l.vs) * (s.pw / l.hs) + x / l.hs;
      return ref.Pixel(at(0), s.cb[u], s.cr[u]);
    }
    case PHOTOMETRIC_CIELAB: {
      // The white point goes through float chromaticities and back to X and Z at Y = 100. This
      // detour leaves float rounding in the result, and the reference needs the same rounding to
      // match the pixels exactly.
      const float wx = static_cast<float>(96.425 / (96.425 + 100 + 82.468));
      const float wy = static_cast<float>(100 / (96.425 + 100 + 82.468));
      LabReference ref(wx / wy * 100.f, 100.f, (1.f - wx - wy) / wy * 100.f);
      // L is unsigned while a and b are signed bytes, so a stored 255 means -1 for them.
      return ref.Pixel(static_cast<uint8_t>(at(0)), static_cast<int8_t>(at(1)),
                       static_cast<int8_t>(at(2)));
    }
  }
  return 0;
}

// The image as it should appear with row 0 at the top, column 0 at the left.
Raster ExpectedTopLeft(const Layout& l, const Samples& s) {
  Raster r(static_cast<size_t>(l.width) * l.height);
  for (uint32_t y = 0; y < l.height; y++)
    for (uint32_t x = 0; x < l.width; x++) r[y * l.width + x] = Expected(l, s, x, y);
  return r;
}

// The height follows from the size, so w must divide it. Applying the flip twice restores the
// raster, which lets it convert between top-down and bottom-up in both directions.
Raster FlipRows(const Raster& r, uint32_t w) {
  Raster out(r.size());
  const size_t h = r.size() / w;
  for (size_t y = 0; y < h; y++)
    std::copy(r.begin() + y * w, r.begin() + (y + 1) * w, out.begin() + (h - 1 - y) * w);
  return out;
}

Raster MirrorRows(const Raster& r, uint32_t w) {
  Raster out(r);
  for (size_t y = 0; y < r.size() / w; y++)
    std::reverse(out.begin() + y * w, out.begin() + (y + 1) * w);
  return out;
}

// The default 13 x 11 image at 4 rows per strip ends in a strip of 3 rows. Since 13 is a multiple
// of neither 2 nor 4, packed rows end in a partial byte and subsampled rows in a partial unit. A
// tile size of 0 selects strips.
Layout Strip(const char* name, uint16_t photometric, uint16_t bps, uint16_t spp,
             std::vector<uint16_t> extra = {}, bool separate = false) {
  return {name, photometric, bps, spp, std::move(extra), separate, 0, 4, 13, 11, 1, 1, false};
}
// 21 x 19 pixels in tiles of 16 make a 2 x 2 grid, with 5 used columns at the right and 3 used
// rows at the bottom, so edge tiles are covered in both directions. rps keeps its value but is
// ignored while tile is nonzero.
Layout Tiled(Layout l, const char* name) {
  l.name = name;
  l.tile = 16;
  l.width = 21;
  l.height = 19;
  return l;
}
Layout YCbCr(const char* name, uint16_t hs, uint16_t vs, bool tiled = false) {
  Layout l = Strip(name, PHOTOMETRIC_YCBCR, 8, 3);
  l.hs = hs;
  l.vs = vs;
  return tiled ? Tiled(l, name) : l;
}
Layout Cmap8(Layout l) {
  l.cmap8 = true;
  return l;
}

// The names become test names, so they have to be unique and made of letters, digits and
// underscores. The empty name given to an inner Strip() is replaced by Tiled().
const Layout kLayouts[] = {
    Strip("Bilevel", PHOTOMETRIC_MINISBLACK, 1, 1),
    Strip("BilevelMinIsWhite", PHOTOMETRIC_MINISWHITE, 1, 1),
    Tiled(Strip("", PHOTOMETRIC_MINISWHITE, 1, 1), "BilevelTiled"),
    Strip("Grey2", PHOTOMETRIC_MINISBLACK, 2, 1),
    Tiled(Strip("", PHOTOMETRIC_MINISBLACK, 2, 1), "Grey2Tiled"),
    Strip("Grey4", PHOTOMETRIC_MINISBLACK, 4, 1),
    Tiled(Strip("", PHOTOMETRIC_MINISWHITE, 4, 1), "Grey4MinIsWhiteTiled"),
    Strip("Grey8", PHOTOMETRIC_MINISBLACK, 8, 1),
    Strip("Grey8MinIsWhite", PHOTOMETRIC_MINISWHITE, 8, 1),
    Tiled(Strip("", PHOTOMETRIC_MINISBLACK, 8, 1), "Grey8Tiled"),
    Strip("Grey16", PHOTOMETRIC_MINISBLACK, 16, 1),
    Tiled(Strip("", PHOTOMETRIC_MINISWHITE, 16, 1), "Grey16MinIsWhiteTiled"),
    Strip("GreyUnassocAlpha", PHOTOMETRIC_MINISBLACK, 8, 2, {EXTRASAMPLE_UNASSALPHA}),
    Strip("GreyAssocAlpha", PHOTOMETRIC_MINISBLACK, 8, 2, {EXTRASAMPLE_ASSOCALPHA}),
    Strip("GreyUnspecifiedExtra", PHOTOMETRIC_MINISBLACK, 8, 2, {EXTRASAMPLE_UNSPECIFIED}),
    Strip("GreySeparateUnassoc", PHOTOMETRIC_MINISBLACK, 8, 2, {EXTRASAMPLE_UNASSALPHA}, true),
    Tiled(Strip("", PHOTOMETRIC_MINISBLACK, 16, 2, {EXTRASAMPLE_ASSOCALPHA}, true),
          "Grey16SeparateAssocTiled"),
    Strip("Palette1", PHOTOMETRIC_PALETTE, 1, 1),
    Strip("Palette2", PHOTOMETRIC_PALETTE, 2, 1),
    Tiled(Strip("", PHOTOMETRIC_PALETTE, 4, 1), "Palette4Tiled"),
    Strip("Palette8", PHOTOMETRIC_PALETTE, 8, 1),
    Cmap8(Strip("Palette8With8BitColormap", PHOTOMETRIC_PALETTE, 8, 1)),
    Strip("Rgb8", PHOTOMETRIC_RGB, 8, 3),
    Tiled(Strip("", PHOTOMETRIC_RGB, 8, 3), "Rgb8Tiled"),
    Strip("Rgb8UnspecifiedExtra", PHOTOMETRIC_RGB, 8, 4, {EXTRASAMPLE_UNSPECIFIED}),
    Strip("Rgb8Assoc", PHOTOMETRIC_RGB, 8, 4, {EXTRASAMPLE_ASSOCALPHA}),
    Strip("Rgb8Unassoc", PHOTOMETRIC_RGB, 8, 4, {EXTRASAMPLE_UNASSALPHA}),
    Tiled(Strip("", PHOTOMETRIC_RGB, 8, 5, {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}),
          "Rgb8UnassocWithSpareSampleTiled"),
    Strip("Rgb16", PHOTOMETRIC_RGB, 16, 3),
    Tiled(Strip("", PHOTOMETRIC_RGB, 16, 4, {EXTRASAMPLE_ASSOCALPHA}), "Rgb16AssocTiled"),
    Strip("Rgb16Unassoc", PHOTOMETRIC_RGB, 16, 4, {EXTRASAMPLE_UNASSALPHA}),
    Strip("Rgb8Separate", PHOTOMETRIC_RGB, 8, 3, {}, true),
    Tiled(Strip("", PHOTOMETRIC_RGB, 8, 4, {EXTRASAMPLE_ASSOCALPHA}, true),
          "Rgb8SeparateAssocTiled"),
    Strip("Rgb8SeparateUnassoc", PHOTOMETRIC_RGB, 8, 4, {EXTRASAMPLE_UNASSALPHA}, true),
    Tiled(Strip("", PHOTOMETRIC_RGB, 16, 3, {}, true), "Rgb16SeparateTiled"),
    Strip("Rgb16SeparateAssoc", PHOTOMETRIC_RGB, 16, 4, {EXTRASAMPLE_ASSOCALPHA}, true),
    Strip("Rgb16SeparateUnassoc", PHOTOMETRIC_RGB, 16, 4, {EXTRASAMPLE_UNASSALPHA}, true),
    Strip("Cmyk", PHOTOMETRIC_SEPARATED, 8, 4),
    Tiled(Strip("", PHOTOMETRIC_SEPARATED, 8, 4), "CmykTiled"),
    Strip("CmykSeparate", PHOTOMETRIC_SEPARATED, 8, 4, {}, true),
    Tiled(Strip("", PHOTOMETRIC_SEPARATED, 8, 4, {}, true), "CmykSeparateTiled"),
    YCbCr("YCbCr11", 1, 1),
    YCbCr("YCbCr12", 1, 2),
    YCbCr("YCbCr21", 2, 1),
    YCbCr("YCbCr22", 2, 2),
    YCbCr("YCbCr41", 4, 1),
    YCbCr("YCbCr42", 4, 2),
    YCbCr("YCbCr44", 4, 4),
    YCbCr("YCbCr22Tiled", 2, 2, true),
    YCbCr("YCbCr44Tiled", 4, 4, true),
    YCbCr("YCbCr42Tiled", 4, 2, true),
    Strip("YCbCrSeparate", PHOTOMETRIC_YCBCR, 8, 3, {}, true),
    Strip("CieLab", PHOTOMETRIC_CIELAB, 8, 3),
};

class RenderLayout : public DiagnosticsTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(RenderLayout, MatchesTheReference) {
  const Layout& l = GetParam();
  const Samples s = MakeSamples(l, 17);
  // The stream is declared before the handle, so the handle is closed first and can still use the
  // stream while closing.
  MemStream stream(BuildFile(l, s));
  TiffPtr tif(stream.Open("r", "layout.tif"));
  ASSERT_NE(tif, nullptr);
  const Raster want = ExpectedTopLeft(l, s);

  Raster top(want.size()), bottom(want.size());
  ASSERT_EQ(
      TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, top.data(), ORIENTATION_TOPLEFT, 1),
      1);
  EXPECT_EQ(top, want);
  // The short form has no orientation argument and puts the origin at the bottom left, hence the
  // flipped reference.
  ASSERT_EQ(TIFFReadRGBAImage(tif.get(), l.width, l.height, bottom.data(), 1), 1);
  EXPECT_EQ(bottom, FlipRows(want, l.width));

  // Piece by piece: each strip or tile lands bottom-up in its own raster.
  if (l.tile) {
    Raster tile(l.tile * l.tile);
    for (uint32_t ty = 0; ty < l.height; ty += l.tile)
      for (uint32_t tx = 0; tx < l.width; tx += l.tile) {
        ASSERT_EQ(TIFFReadRGBATile(tif.get(), tx, ty, tile.data()), 1);
        for (uint32_t y = 0; y < l.tile; y++)
          for (uint32_t x = 0; x < l.tile; x++) {
            // A tile raster is filled completely, and pixels outside the image have to be 0. The
            // bottom-up order runs over the full tile height, so in an edge tile the image rows
            // lie at the end of the raster.
            const bool inside = tx + x < l.width && ty + y < l.height;
            ASSERT_EQ(tile[(l.tile - 1 - y) * l.tile + x],
                      inside ? want[(ty + y) * l.width + tx + x] : 0u)
                << "tile " << tx << "," << ty << " at " << x << "," << y;
          }
      }
  } else {
    Raster strip(static_cast<size_t>(l.width) * l.rps, 0xABABABAB);
    for (uint32_t row = 0; row < l.height; row += l.rps) {
      ASSERT_EQ(TIFFReadRGBAStrip(tif.get(), row, strip.data()), 1);
      // The last strip is turned over within its own rows, not within rps. For the strip at row 8
      // there are 3 rows, so image row 10 is in raster row 0 and image row 8 in raster row 2.
      const uint32_t rows = std::min(l.rps, l.height - row);
      for (uint32_t y = 0; y < rows; y++)
        for (uint32_t x = 0; x < l.width; x++)
          ASSERT_EQ(strip[(rows - 1 - y) * l.width + x], want[(row + y) * l.width + x])
              << "strip at row " << row << ", pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(errors(), Diags());
  // A palette whose entries are all below 256 is ambiguous, and the reader has to say which
  // reading it chose.
  if (l.photometric == PHOTOMETRIC_PALETTE && l.cmap8) {
    ASSERT_FALSE(warnings().empty());
    EXPECT_EQ(warnings()[0], Diagnostic("layout.tif", "Assuming 8-bit colormap"));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RenderLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) {
                           return std::string(i.param.name);
                         });

// ---- Orientations ----

struct Placement {
  bool top, left;  // where row 0 and column 0 are
};
Placement PlacementOf(int orientation) {
  // Folds 5 to 8 onto 1 to 4: orientation 6 gives (6 - 1) % 4 + 1 = 2, top right. The default
  // branch is therefore reached for 4 and 8, bottom left.
  switch ((orientation - 1) % 4 + 1) {
    case ORIENTATION_TOPLEFT:
      return {true, true};
    case ORIENTATION_TOPRIGHT:
      return {true, false};
    case ORIENTATION_BOTRIGHT:
      return {false, false};
    default:
      return {false, true};
  }
}

class OrientationTest : public DiagnosticsTest, public ::testing::WithParamInterface<bool> {};

// Every stored orientation against every wanted one (5 to 8 are treated as 1 to 4): the
// raster is the stored image flipped where row 0 or column 0 lie on different sides.
TEST_P(OrientationTest, FlipsWhereTheSidesDiffer) {
  Layout l = Strip("Rgb8", PHOTOMETRIC_RGB, 8, 3);
  if (GetParam()) l = Tiled(l, "Rgb8Tiled");
  const Samples s = MakeSamples(l, 3);
  const Raster stored = ExpectedTopLeft(l, s);
  for (int have = 1; have <= 8; have++) {
    // BuildFile takes a plain function pointer, so the lambda cannot capture. A static variable
    // can be used inside it without a capture, and it is assigned again on each pass.
    static int orientation;
    orientation = have;
    MemStream stream(BuildFile(l, s, [](TiffBuilder::Ifd& d) {
      d.Add(TIFFTAG_ORIENTATION, TIFF_SHORT, {static_cast<uint64_t>(orientation)});
    }));
    TiffPtr tif(stream.Open("r"));
    ASSERT_NE(tif, nullptr);
    for (int want = 1; want <= 8; want++) {
      Raster r(stored.size());
      ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, r.data(), want, 0), 1);
      // With stored 1 and wanted 3 both sides differ, so the rows are flipped and mirrored, a half
      // turn. With stored 2 and wanted 6 the placements agree and nothing changes.
      Raster expect = stored;
      if (PlacementOf(have).top != PlacementOf(want).top) expect = FlipRows(expect, l.width);
      if (PlacementOf(have).left != PlacementOf(want).left) expect = MirrorRows(expect, l.width);
      EXPECT_EQ(r, expect) << "stored " << have << " wanted " << want;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StripsAndTiles, OrientationTest, ::testing::Bool());

// ---- Rasters of other sizes and regions ----

class RegionTest : public DiagnosticsTest {
 protected:
  // May be called several times in one test. An ASSERT that fails here returns from Open but does
  // not stop the test body.
  void Open(const Layout& l) {
    layout_ = l;
    samples_ = MakeSamples(l, 5);
    want_ = ExpectedTopLeft(l, samples_);
    tif_.reset();  // the old handle still uses the old stream
    stream_.reset(new MemStream(BuildFile(l, samples_)));
    tif_.reset(stream_->Open("r", "region.tif"));
    ASSERT_NE(tif_, nullptr);
  }
  uint32_t Want(uint32_t x, uint32_t y) const { return want_[y * layout_.width + x]; }
  Layout layout_;
  Samples samples_;
  Raster want_;
  // Declared before tif_, so at the end of a test the handle is destroyed first, while its stream
  // still exists.
  std::unique_ptr<MemStream> stream_;
  TiffPtr tif_;
};

TEST_F(RegionTest, TallerRasterReceivesTheImageInItsLastRows) {
  Open(Strip("Rgb8", PHOTOMETRIC_RGB, 8, 3));
  const uint32_t w = layout_.width, h = layout_.height;
  // Three rows more than the image has. The fill value shows that the rows before the image are
  // left alone, and comparing the rest shows that the image begins at offset 3 * w.
  Raster r(w * (h + 3), 0x12345678);
  ASSERT_EQ(TIFFReadRGBAImageOriented(tif_.get(), w, h + 3, r.data(), ORIENTATION_TOPLEFT, 1), 1);
  for (uint32_t i = 0; i < 3 * w; i++) ASSERT_EQ(r[i], 0x12345678u);
  EXPECT_EQ(Raster(r.begin() + 3 * w, r.end()), want_);
}

TEST_F(RegionTest, ShorterRasterReceivesTheFirstRows) {
  Open(Strip("Rgb8", PHOTOMETRIC_RGB, 8, 3));
  const uint32_t w = layout_.width;
  // The extra pixel behind the five requested rows shows whether the reader writes more rows than
  // the raster has.
  Raster r(w * 5 + 1, 0x12345678);
  ASSERT_EQ(TIFFReadRGBAImageOriented(tif_.get(), w, 5, r.data(), ORIENTATION_TOPLEFT, 1), 1);
  EXPECT_EQ(Raster(r.begin(), r.begin() + 5 * w), Raster(want_.begin(), want_.begin() + 5 * w));
  EXPECT_EQ(r.back(), 0x12345678u);
}

// Narrower rasters clip each row on the right; wider ones get no more than the image has.
TEST_F(RegionTest, RasterWidthClipsRows) {
  for (bool tiled : {false, true}) {
    Layout l = Strip("Grey16", PHOTOMETRIC_MINISBLACK, 16, 1);
    Open(tiled ? Tiled(l, "Grey16Tiled") : l);
    const uint32_t h = layout_.height;
    // For the tiled image, 21 wide, this gives 15 and 26. The narrower raster ends inside the
    // first tile, so a whole tile column is dropped, and the wider one leaves five columns with
    // their fill value.
    for (uint32_t w : {layout_.width - 6, layout_.width + 5}) {
      Raster r(w * h, 0x12345678);
      ASSERT_EQ(TIFFReadRGBAImageOriented(tif_.get(), w, h, r.data(), ORIENTATION_TOPLEFT, 1), 1);
      for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
          ASSERT_EQ(r[y * w + x], x < layout_.width ? Want(x, y) : 0x12345678u)
              << "tiled " << tiled << " w " << w << " at " << x << "," << y;
    }
  }
}

// A region that starts inside a tile: the first tile of each band gives only its columns
// from the offset on.
TEST_F(RegionTest, ColumnAndRowOffsetsInTiles) {
  Open(Tiled(Strip("", PHOTOMETRIC_RGB, 8, 3), "Rgb8Tiled"));
  char emsg[1024];
  TIFFRGBAImage img;
  ASSERT_EQ(TIFFRGBAImageBegin(&img, tif_.get(), 1, emsg), 1) << emsg;
  // Begin sets a bottom-left origin, so the orientation and the offsets have to be changed between
  // Begin and Get.
  img.req_orientation = ORIENTATION_TOPLEFT;
  img.col_offset = 10;
  img.row_offset = 3;
  // Columns 10 to 18 take 6 from the first tile and 3 from the second. Rows 3 to 17 take 13 from
  // the first band and 2 from the second, so the region touches all four tiles.
  const uint32_t w = 9, h = 15;
  Raster r(w * h, 0x12345678);
  EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), w, h), 1);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) ASSERT_EQ(r[y * w + x], Want(10 + x, 3 + y)) << x << "," << y;
  // Rows run from 0 to 18, so 19 is the first value outside the image.
  img.row_offset = static_cast<int>(layout_.height);  // outside the image: refused
  EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), w, h), 0);
  EXPECT_EQ(errors().size(), 1u);
  TIFFRGBAImageEnd(&img);
  TIFFRGBAImageEnd(&img);  // safe twice
}

TEST_F(RegionTest, RowOffsetInStripsAndSubsampledUnits) {
  for (const Layout& l : {Strip("Grey4", PHOTOMETRIC_MINISBLACK, 4, 1), YCbCr("YCbCr22", 2, 2)}) {
    Open(l);
    char emsg[1024];
    TIFFRGBAImage img;
    ASSERT_EQ(TIFFRGBAImageBegin(&img, tif_.get(), 1, emsg), 1) << emsg;
    img.req_orientation = ORIENTATION_TOPLEFT;
    // Strips hold 4 rows, so the region starts halfway through the first one. For the subsampled
    // image 2 is also a multiple of the vertical factor, which puts the start on a unit boundary.
    img.row_offset = 2;
    const uint32_t w = layout_.width - 3, h = layout_.height - 2;
    Raster r(w * h);
    EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), w, h), 1);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++)
        ASSERT_EQ(r[y * w + x], Want(x, 2 + y)) << l.name << " " << x << "," << y;
    TIFFRGBAImageEnd(&img);
  }
}

// ---- The strip and tile readers ----

TEST_F(RegionTest, StripReaderChecks) {
  Layout l = Strip("Grey8", PHOTOMETRIC_MINISBLACK, 8, 1);
  // Twenty rows at 8 per strip give strips of 8, 8 and 4 rows, starting at rows 0, 8 and 16.
  l.rps = 8;
  l.height = 20;
  Open(l);
  Raster r(l.width * 8, 0x12345678);
  EXPECT_EQ(TIFFReadRGBAStrip(tif_.get(), 5, r.data()), 0);
  EXPECT_EQ(errors(),
            Diags({{"region.tif", "Row passed to TIFFReadRGBAStrip() must be first in a strip."}}));
  ClearDiagnostics();
  ASSERT_EQ(TIFFReadRGBAStrip(tif_.get(), 16, r.data()), 1);
  for (uint32_t y = 0; y < 4; y++)
    for (uint32_t x = 0; x < l.width; x++) ASSERT_EQ(r[(3 - y) * l.width + x], Want(x, 16 + y));
  // The raster was sized for a full strip. The last strip has 4 rows, and the space behind them
  // has to keep its fill value.
  for (uint32_t i = 4 * l.width; i < r.size(); i++) ASSERT_EQ(r[i], 0x12345678u);
  // 24 is a multiple of 8 and so passes the first-row check; it is refused because the image ends
  // at row 19.
  EXPECT_EQ(TIFFReadRGBAStrip(tif_.get(), 24, r.data()), 0);  // beyond the image
  EXPECT_EQ(TIFFReadRGBATile(tif_.get(), 0, 0, r.data()), 0);
  EXPECT_EQ(errors().back(),
            Diagnostic("region.tif", "Can't use TIFFReadRGBATile() with striped file."));
}

TEST_F(RegionTest, TileReaderChecksAndPartialTile) {
  Layout l = Tiled(Strip("", PHOTOMETRIC_RGB, 8, 3), "Rgb8Tiled");
  // The size is changed after Tiled(), which sets its own tile and image dimensions.
  l.tile = 64;
  l.width = l.height = 100;
  Open(l);
  Raster r(64 * 64, 0x12345678);
  EXPECT_EQ(TIFFReadRGBATile(tif_.get(), 10, 0, r.data()), 0);
  EXPECT_EQ(errors(),
            Diags({{"region.tif",
                    "Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile."}}));
  EXPECT_EQ(TIFFReadRGBAStrip(tif_.get(), 0, r.data()), 0);
  EXPECT_EQ(errors().back(),
            Diagnostic("region.tif", "Can't use TIFFReadRGBAStrip() with tiled file."));
  ClearDiagnostics();
  // The tile at (64, 64) covers 100 - 64 = 36 image columns and rows. The other pixels must be
  // written as 0, which the fill value of the raster makes visible.
  ASSERT_EQ(TIFFReadRGBATile(tif_.get(), 64, 64, r.data()), 1);
  for (uint32_t y = 0; y < 64; y++)
    for (uint32_t x = 0; x < 64; x++)
      ASSERT_EQ(r[(63 - y) * 64 + x], x < 36 && y < 36 ? Want(64 + x, 64 + y) : 0u);
  EXPECT_EQ(TIFFReadRGBATile(tif_.get(), 128, 0, r.data()), 0);  // beyond the image
}

// ---- Read failures ----

// Strip 1 of 3 points past the end of the file.
std::vector<uint8_t> FileWithBadStrip(const Layout& l, const Samples& s, bool first) {
  // Static for the same reason as in the orientation test: the lambda is passed as a function
  // pointer and cannot capture its argument.
  static bool bad_first;
  bad_first = first;
  return BuildFile(l, s, [](TiffBuilder::Ifd& d) {
    for (auto& e : d.entries())
      if (e.tag == TIFFTAG_STRIPOFFSETS) {
        // The entry holds 4-byte offsets, so strip 0 begins at byte 0 and strip 1 at byte 4.
        // Setting the low three bytes to 0xF0 gives 0xF0F0F0 = 15790320, far past the end of this
        // small file, while the number itself stays valid.
        const size_t at = bad_first ? 0 : 4;
        e.value[at] = e.value[at + 1] = e.value[at + 2] = 0xF0;
      }
  });
}

TEST_F(RegionTest, UnreadableStripWithAndWithoutStop) {
  Layout l = Strip("Grey8", PHOTOMETRIC_MINISBLACK, 8, 1);
  const Samples s = MakeSamples(l, 9);
  const Raster want = ExpectedTopLeft(l, s);
  for (int stop : {0, 1}) {
    MemStream stream(FileWithBadStrip(l, s, false));
    TiffPtr tif(stream.Open("r", "bad.tif"));
    ASSERT_NE(tif, nullptr);
    Raster r(want.size(), 0x12345678);
    EXPECT_EQ(TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, r.data(), ORIENTATION_TOPLEFT,
                                        stop),
              stop ? 0 : 1);
    EXPECT_FALSE(errors().empty());
    ClearDiagnostics();
    for (uint32_t y = 0; y < l.height; y++)
      for (uint32_t x = 0; x < l.width; x++) {
        uint32_t e;
        // Rows 0 to 3 are read before the damaged strip and are right in both runs. With stop set
        // the walk ends at strip 1 and the later rows keep the fill value. Without it rows 4 to 7
        // repeat strip 0, and rows 8 to 10 are right again.
        if (y < 4)
          e = want[y * l.width + x];
        else if (y < 8)  // the stale buffer: strip 0 again
          e = stop ? 0x12345678u : want[(y - 4) * l.width + x];
        else
          e = stop ? 0x12345678u : want[y * l.width + x];
        ASSERT_EQ(r[y * l.width + x], e) << "stop " << stop << " at " << x << "," << y;
      }
  }
  // Without a buffer yet the walk ends at once, whatever `stop` says.
  MemStream stream(FileWithBadStrip(l, s, true));
  TiffPtr tif(stream.Open("r", "bad.tif"));
  ASSERT_NE(tif, nullptr);
  Raster r(want.size(), 0x12345678);
  EXPECT_EQ(TIFFReadRGBAImage(tif.get(), l.width, l.height, r.data(), 0), 0);
  // The failed first strip must leave the raster as it was, with no zeros or partial pixels
  // written into it.
  EXPECT_EQ(r, Raster(want.size(), 0x12345678));
}

// The packed 8-bit RGB expansion works in steps of 16, 8 and 4 pixels with a per-pixel
// tail; every row width up to a few steps of each must give the reference pixels, in both
// vertical orientations, and write nothing past the raster.
TEST_F(RegionTest, Rgb8EveryRowWidth) {
  for (uint32_t width = 1; width <= 40; width++) {
    Layout l = Strip("Rgb8", PHOTOMETRIC_RGB, 8, 3);
    l.width = width;
    // The width serves as the seed too, so the images do not share a common beginning, and a
    // failing width can be reproduced on its own.
    const Samples s = MakeSamples(l, width);
    const Raster want = ExpectedTopLeft(l, s);
    MemStream stream(BuildFile(l, s));
    TiffPtr tif(stream.Open("r", "w.tif"));
    ASSERT_NE(tif, nullptr);
    for (int orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT}) {
      // One spare pixel behind the raster detects a write past the last row. It is checked and
      // then removed, so that the sizes agree for the comparison with the reference.
      Raster r(want.size() + 1, 0x12345678);
      ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, r.data(), orientation, 1),
                1);
      EXPECT_EQ(r.back(), 0x12345678u) << "width " << width;
      r.pop_back();
      EXPECT_EQ(r, orientation == ORIENTATION_TOPLEFT ? want : FlipRows(want, l.width))
          << "width " << width;
    }
  }
  EXPECT_EQ(errors(), Diags());
}

// Uncompressed strips of a mapped file are converted from the mapping where they can be.
// The first render of a handle reads its large strips with pread, the second one finds the
// mapping warm: both must give what the buffered walk gives, also when a later strip cannot
// be read (the stale buffer is rendered) or holds fewer bytes than its rows.
TEST_F(RegionTest, MappedStripsRenderLikeBufferedOnes) {
  const Layout l = Strip("Rgb8", PHOTOMETRIC_RGB, 8, 3);
  const Samples s = MakeSamples(l, 11);
  const Raster want = ExpectedTopLeft(l, s);
  struct Damage {
    const char* name;
    void (*adjust)(TiffBuilder::Ifd&);
  };
  const Damage damages[] = {
      {"intact", nullptr},
      {"strip 1 past the end",
       [](TiffBuilder::Ifd& d) {
         // Bytes 4 to 6 are the low three bytes of the second 4-byte offset, so only strip 1 moves
         // out of the file.
         for (auto& e : d.entries())
           if (e.tag == TIFFTAG_STRIPOFFSETS) e.value[4] = e.value[5] = e.value[6] = 0xF0;
       }},
      {"a short strip",
       [](TiffBuilder::Ifd& d) {
         // Strip 1 holds 4 * 13 * 3 = 156 bytes. Setting the two low bytes of its count to 5 and 0
         // leaves a strip of 5 bytes, less than one row.
         for (auto& e : d.entries())
           if (e.tag == TIFFTAG_STRIPBYTECOUNTS) e.value[4] = 5, e.value[5] = 0;
       }},
  };
  for (const Damage& damage : damages)
    for (int stop : {0, 1}) {
      SCOPED_TRACE(std::string(damage.name) + " stop " + std::to_string(stop));
      const std::vector<uint8_t> file = BuildFile(l, s, damage.adjust);
      Raster rasters[2][2];  // [mapped][pass]
      int results[2][2];
      Diags diags[2][2];
      for (int mapped : {0, 1}) {
        // One handle serves both passes, since the second pass is meant to meet the state that the
        // first one left behind. Mapped and buffered runs get separate streams over the same
        // bytes.
        MemStream stream(file);
        TiffPtr tif(stream.Open("r", "m.tif", mapped != 0));
        ASSERT_NE(tif, nullptr);
        for (int pass : {0, 1}) {
          rasters[mapped][pass].assign(want.size(), 0x12345678);
          results[mapped][pass] =
              TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, rasters[mapped][pass].data(),
                                        ORIENTATION_TOPLEFT, stop);
          // The errors are copied and cleared after each pass, so that the comparison below sets
          // one pass against the other and not a growing list.
          diags[mapped][pass] = errors();
          ClearDiagnostics();
        }
      }
      EXPECT_EQ(rasters[1][1], rasters[1][0]);
      EXPECT_EQ(results[1][1], results[1][0]);
      EXPECT_EQ(diags[1][1], diags[1][0]);
      // Mapped and buffered reads must return the same result in all cases. Their pixels are
      // compared only for the intact file and, without stop, for the strip past the end. For the
      // short strip the pixels are checked only between the two mapped passes.
      EXPECT_EQ(results[1][0], results[0][0]);
      if (damage.adjust == nullptr) {
        EXPECT_EQ(rasters[1][0], want);
        EXPECT_EQ(rasters[0][0], want);
        EXPECT_EQ(diags[1][0], Diags());
      } else if (stop == 0 && std::string(damage.name) == "strip 1 past the end") {
        // Strip 1's rows show strip 0 again, as the buffered walk leaves them.
        EXPECT_EQ(rasters[1][0], rasters[0][0]);
      }
    }
}

// Strips of 16-bit samples at odd offsets cannot be converted where they lie in the
// mapping (the samples would be loaded unaligned): they render from the walk's buffer,
// with the same pixels as everywhere else.
TEST_F(RegionTest, SixteenBitStripsAtOddOffsetsRender) {
  for (const Layout& l :
       {Strip("Grey16", PHOTOMETRIC_MINISBLACK, 16, 1), Strip("Rgb16", PHOTOMETRIC_RGB, 16, 3)}) {
    SCOPED_TRACE(l.name);
    const Samples s = MakeSamples(l, 5);
    const Raster want = ExpectedTopLeft(l, s);
    for (bool mapped : {true, false}) {
      MemStream stream(BuildFile(l, s, nullptr, true));
      TiffPtr tif(stream.Open("r", "odd.tif", mapped));
      ASSERT_NE(tif, nullptr);
      // The second pass repeats the read on the same handle, so the odd offsets are also tried
      // once the file has already been rendered.
      for (int pass : {0, 1}) {
        Raster r(want.size(), 0x12345678);
        ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, r.data(),
                                            ORIENTATION_TOPLEFT, 1),
                  1);
        EXPECT_EQ(r, want) << "mapped " << mapped << " pass " << pass;
      }
    }
  }
  EXPECT_EQ(errors(), Diags());
}

// ---- Refusals ----

struct Refusal {
  const char* name;
  Layout layout;
  // Null when the layout alone is enough to cause the refusal. Otherwise it edits the directory
  // before the file is built, so the change passes through the directory reader, unlike
  // after_open.
  void (*adjust)(TiffBuilder::Ifd&);
  bool in_ok;  // refused by TIFFRGBAImageOK already (else only by Begin)
  const char* message;
  // Applied after opening, for fields that the directory reader would repair.
  void (*after_open)(TIFF*) = nullptr;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// The old entry is removed first, because otherwise the directory would hold the tag twice. The
// new one is stored as SHORT, so the values have to fit in 16 bits.
void SetTag(TiffBuilder::Ifd& d, uint16_t tag, std::vector<uint64_t> v) {
  d.Remove(tag).Add(tag, TIFF_SHORT, v);
}

// The message is compared as a whole, numbers included, so it depends on the layout beside it. In
// RgbTwoChannels, for example, three samples less one declared extra leave two colour channels,
// the number the message names. The empty names inside the layouts are not used, as the tests are
// named after the row.
const Refusal kRefusals[] = {
    {"Lzw12Bit", Strip("", PHOTOMETRIC_MINISBLACK, 8, 1),
     [](TiffBuilder::Ifd& d) { SetTag(d, TIFFTAG_COMPRESSION, {COMPRESSION_THUNDERSCAN}); }, true,
     "Sorry, requested compression method is not configured"},
    {"TwelveBits", Strip("", PHOTOMETRIC_MINISBLACK, 8, 1),
     [](TiffBuilder::Ifd& d) { SetTag(d, TIFFTAG_BITSPERSAMPLE, {12}); }, true,
     "Sorry, can not handle images with 12-bit samples"},
    {"Float", Strip("", PHOTOMETRIC_MINISBLACK, 16, 1),
     [](TiffBuilder::Ifd& d) { SetTag(d, TIFFTAG_SAMPLEFORMAT, {SAMPLEFORMAT_IEEEFP}); }, true,
     "Sorry, can not handle images with IEEE floating-point samples"},
    {"NoPhotometricTwoChannels", Strip("", PHOTOMETRIC_MINISBLACK, 8, 2), nullptr, true,
     "Missing needed PhotometricInterpretation tag",
     [](TIFF* tif) {
       // Without a photometric tag the reader can still guess from one or three colour channels.
       // Setting the extra sample count to 0 makes both samples colour channels, and for two there
       // is no guess.
       uint16_t none[1] = {0};
       TIFFUnsetField(tif, TIFFTAG_PHOTOMETRIC);
       TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 0, none);
     }},
    {"ContiguousGreyBelow8Bits", Strip("", PHOTOMETRIC_MINISWHITE, 4, 2), nullptr, true,
     "Sorry, can not handle contiguous data with PhotometricInterpretation=0, and "
     "Samples/pixel=2 and Bits/Sample=4"},
    {"RgbTwoChannels", Strip("", PHOTOMETRIC_RGB, 8, 3),
     [](TiffBuilder::Ifd& d) { SetTag(d, TIFFTAG_EXTRASAMPLES, {EXTRASAMPLE_UNSPECIFIED}); }, true,
     "Sorry, can not handle RGB image with Color channels=2"},
    {"MultiInk", Strip("", PHOTOMETRIC_SEPARATED, 8, 4),
     [](TiffBuilder::Ifd& d) { SetTag(d, TIFFTAG_INKSET, {INKSET_MULTIINK}); }, true,
     "Sorry, can not handle separated image with InkSet=2"},
    {"CmykThreeSamples", Strip("", PHOTOMETRIC_SEPARATED, 8, 3), nullptr, true,
     "Sorry, can not handle separated image with Samples/pixel=3"},
    {"Lab16", Strip("", PHOTOMETRIC_CIELAB, 16, 3), nullptr, true,
     "Sorry, can not handle image with Samples/pixel=3, colorchannels=3 and Bits/sample=16"},
    {"LogL", Strip("", PHOTOMETRIC_LOGL, 8, 1), nullptr, true,
     "Sorry, LogL data must have Compression=34676"},
    {"LogLuv", Strip("", PHOTOMETRIC_LOGLUV, 8, 3), nullptr, true,
     "Sorry, LogLuv data must have Compression=34676 or 34677"},
    {"UnknownPhotometric", Strip("", PHOTOMETRIC_MINISBLACK, 8, 1),
     [](TiffBuilder::Ifd& d) { SetTag(d, TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_ICCLAB}); }, true,
     "Sorry, can not handle image with PhotometricInterpretation=9"},
    {"PaletteWithoutColormap", Strip("", PHOTOMETRIC_PALETTE, 8, 1), nullptr, false,
     "Missing required \"Colormap\" tag", [](TIFF* tif) { TIFFUnsetField(tif, TIFFTAG_COLORMAP); }},
    {"Palette16", Strip("", PHOTOMETRIC_PALETTE, 16, 1), nullptr, false,
     "Sorry, can not handle image"},
    {"YCbCr24", YCbCr("", 2, 2),
     [](TiffBuilder::Ifd& d) {
       // Replaces the 2 x 2 entry that BuildFile writes. The data still has the 2 x 2 arrangement,
       // which does not matter because the image is refused before a strip is read.
       SetTag(d, TIFFTAG_YCBCRSUBSAMPLING, {2, 4});
     },
     false, "Sorry, can not handle image"},
    {"YCbCrSeparate22", Strip("", PHOTOMETRIC_YCBCR, 8, 3, {}, true),
     [](TiffBuilder::Ifd& d) {
       // Each plane is stored at full size, so the tag alone claims subsampling. TIFFRGBAImageOK
       // accepts this, and the refusal comes when Begin looks for a conversion routine.
       SetTag(d, TIFFTAG_YCBCRSUBSAMPLING, {2, 2});
     },
     false, "Sorry, can not handle image"},
    {"Cmyk16", Strip("", PHOTOMETRIC_SEPARATED, 16, 4), nullptr, false,
     "Sorry, can not handle image"},
    {"GreySeparate4Bit", Strip("", PHOTOMETRIC_MINISBLACK, 4, 2, {}, true), nullptr, false,
     "Sorry, can not handle image"},
};

class RefusalTest : public DiagnosticsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, ReportsTheReason) {
  const Refusal& c = GetParam();
  const Samples s = MakeSamples(c.layout, 1);
  MemStream stream(BuildFile(c.layout, s, c.adjust));
  TiffPtr tif(stream.Open("r", "refuse.tif"));
  ASSERT_NE(tif, nullptr);
  if (c.after_open) c.after_open(tif.get());
  // Opening a file with odd tags may itself produce diagnostics. They are dropped so that the
  // checks below see those of the RGBA calls alone.
  ClearDiagnostics();
  char emsg[1024] = "";
  EXPECT_EQ(TIFFRGBAImageOK(tif.get(), emsg), c.in_ok ? 0 : 1);
  if (c.in_ok) {
    EXPECT_STREQ(emsg, c.message);
  }
  TIFFRGBAImage img;
  // Emptied so that the text checked next has to come from Begin and cannot be left over from
  // TIFFRGBAImageOK.
  emsg[0] = 0;
  EXPECT_EQ(TIFFRGBAImageBegin(&img, tif.get(), 0, emsg), 0);
  EXPECT_STREQ(emsg, c.message);
  // Refusals go to emsg only; the table builders report in their own words.
  if (c.in_ok) {
    EXPECT_TRUE(errors().empty());
  }
  ClearDiagnostics();
  Raster r(c.layout.width * c.layout.height);
  EXPECT_EQ(TIFFReadRGBAImage(tif.get(), c.layout.width, c.layout.height, r.data(), 0), 0);
  // The one-call reader has no message buffer for its caller. It passes the same text to the error
  // handler with the file name as the module, as the last error reported.
  EXPECT_EQ(errors().back(), Diagnostic("refuse.tif", c.message));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(RegionTest, InvalidYCbCrValuesAreReported) {
  struct {
    void (*adjust)(TiffBuilder::Ifd&);
    Diagnostic error;
  } const cases[] = {
      {[](TiffBuilder::Ifd& d) {
         // The values are numerator and denominator pairs: 0.299, 0 and 0.114. The green
         // coefficient is a divisor in the conversion to RGB, so zero cannot be accepted.
         d.Add(TIFFTAG_YCBCRCOEFFICIENTS, TIFF_RATIONAL, {299, 1000, 0, 1, 114, 1000});
       },
       {"initYCbCrConversion", "Invalid values for YCbCrCoefficients tag"}},
      {[](TiffBuilder::Ifd& d) {
         // Six pairs give black and white for Y, Cb and Cr. The first five are ordinary; the last
         // white value, 4294967295, lies beyond the signed 32-bit range.
         d.Add(TIFFTAG_REFERENCEBLACKWHITE, TIFF_RATIONAL,
               {0, 1, 255, 1, 128, 1, 255, 1, 128, 1, 4294967295u, 1});
       },
       {"initYCbCrConversion", "Invalid values for ReferenceBlackWhite tag"}},
  };
  for (const auto& c : cases) {
    const Layout l = YCbCr("YCbCr22", 2, 2);
    MemStream stream(BuildFile(l, MakeSamples(l, 1), c.adjust));
    TiffPtr tif(stream.Open("r"));
    ASSERT_NE(tif, nullptr);
    ClearDiagnostics();
    char emsg[1024];
    TIFFRGBAImage img;
    EXPECT_EQ(TIFFRGBAImageBegin(&img, tif.get(), 0, emsg), 0);
    // The message buffer receives just the general refusal, while the exact reason goes to the
    // error handler under the name of the routine that found it. Both places have to be checked.
    EXPECT_STREQ(emsg, "Sorry, can not handle image");
    EXPECT_EQ(errors(), Diags({c.error}));
  }
}

TEST_F(RegionTest, ZeroVerticalSubsamplingIsRefusedByTheStripWalk) {
  Open(Strip("Rgb8", PHOTOMETRIC_RGB, 8, 3));
  // The factor is changed on the open handle of an RGB image, so the refusal expected here does
  // not depend on YCbCr data. The SetField call itself must succeed, or the test would not reach
  // the strip walk.
  ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_YCBCRSUBSAMPLING, 2, 0), 1);
  Raster r(want_.size());
  ClearDiagnostics();
  EXPECT_EQ(TIFFReadRGBAImage(tif_.get(), layout_.width, layout_.height, r.data(), 0), 0);
  EXPECT_EQ(errors().back(), Diagnostic("region.tif", "Invalid vertical YCbCr subsampling"));
}

// ---- The state and its tables ----

TEST_F(RegionTest, TablesAndRoutineChoices) {
  Open(Strip("Rgb8Unassoc", PHOTOMETRIC_RGB, 8, 4, {EXTRASAMPLE_UNASSALPHA}));
  char emsg[1024];
  TIFFRGBAImage img;
  ASSERT_EQ(TIFFRGBAImageBegin(&img, tif_.get(), 0, emsg), 1);
  EXPECT_EQ(img.alpha, EXTRASAMPLE_UNASSALPHA);
  EXPECT_EQ(img.req_orientation, ORIENTATION_BOTLEFT);
  ASSERT_NE(img.UaToAa, nullptr);
  // The table is indexed by alpha * 256 + value. Full colour at alpha 128 gives 128, and the row
  // for alpha 255 returns its input, as with 77.
  EXPECT_EQ(img.UaToAa[128 * 256 + 255], 128);
  EXPECT_EQ(img.UaToAa[255 * 256 + 77], 77);
  // (200, 100, 50) at alpha 128.
  const uint8_t* m = img.UaToAa + 128 * 256;
  EXPECT_EQ(Rgba(m[200], m[100], m[50], 128), Rgba(100, 50, 25, 128));
  // The state refers to the open handle, so it is ended before the next Open closes that handle.
  // Begin then fills the same variable anew.
  TIFFRGBAImageEnd(&img);
  EXPECT_EQ(img.UaToAa, nullptr);

  Open(Strip("Rgb16Unassoc", PHOTOMETRIC_RGB, 16, 4, {EXTRASAMPLE_UNASSALPHA}));
  ASSERT_EQ(TIFFRGBAImageBegin(&img, tif_.get(), 0, emsg), 1);
  ASSERT_NE(img.Bitdepth16To8, nullptr);
  EXPECT_EQ(img.Bitdepth16To8[65535], 255);
  EXPECT_EQ(img.Bitdepth16To8[32896], 128);
  // These two inputs lie on either side of the first rounding step: 128 + 128 = 256 is still below
  // 257 and gives 0, while 129 + 128 = 257 gives 1.
  EXPECT_EQ(img.Bitdepth16To8[128], 0);
  EXPECT_EQ(img.Bitdepth16To8[129], 1);
  TIFFRGBAImageEnd(&img);

  Open(Strip("Bilevel", PHOTOMETRIC_MINISWHITE, 1, 1));
  ASSERT_EQ(TIFFRGBAImageBegin(&img, tif_.get(), 0, emsg), 1);
  EXPECT_EQ(img.Map, nullptr);  // greyscale keeps only BWmap
  ASSERT_NE(img.BWmap, nullptr);
  // Each byte value has eight ready pixels in this table. In 0x80 the first bit is set, which is
  // black when zero is white, and the other seven are clear and give opaque white.
  EXPECT_EQ(img.BWmap[0x80][0], 0xFF000000u);
  for (int i = 1; i < 8; i++) EXPECT_EQ(img.BWmap[0x80][i], 0xFFFFFFFFu);
  TIFFRGBAImageEnd(&img);

  Open(Strip("Grey4", PHOTOMETRIC_MINISBLACK, 4, 1));
  ASSERT_EQ(TIFFRGBAImageBegin(&img, tif_.get(), 0, emsg), 1);
  // One byte holds two 4-bit pixels, high half first: 3 becomes 3 * 17 = 51 and 15 becomes 255.
  EXPECT_EQ(img.BWmap[0x3F][0], Rgba(51, 51, 51));
  EXPECT_EQ(img.BWmap[0x3F][1], Rgba(255, 255, 255));
  TIFFRGBAImageEnd(&img);

  Open(Strip("CmykSeparate", PHOTOMETRIC_SEPARATED, 8, 4, {}, true));
  ASSERT_EQ(TIFFRGBAImageBegin(&img, tif_.get(), 0, emsg), 1);
  // The layout declares no extra samples. For separated images in planes the flag stands for a
  // fourth plane to be fetched, here the black ink, and not for transparency.
  EXPECT_EQ(img.alpha, 1);
  EXPECT_EQ(img.isContig, 0);
  // The put routine is absent: Get refuses.
  img.put.any = nullptr;
  ClearDiagnostics();
  Raster r(want_.size());
  EXPECT_EQ(TIFFRGBAImageGet(&img, r.data(), layout_.width, layout_.height), 0);
  EXPECT_EQ(
      errors(),
      Diags({{"region.tif", "No \"put\" routine setupl; probably can not handle image format"}}));
  TIFFRGBAImageEnd(&img);
}

// CMYK corner values of the conversion rule.
TEST_F(RegionTest, CmykCorners) {
  Layout l = Strip("Cmyk", PHOTOMETRIC_SEPARATED, 8, 4);
  l.width = 3;
  l.height = 1;
  l.rps = 1;
  Samples s = MakeSamples(l, 1);
  // Three pixels of four inks each replace the random samples. One row of three pixels has no
  // padding, so twelve values fill the vector exactly. They stand for no ink, full cyan, and some
  // colour under full black, which hides it.
  s.v = {0, 0, 0, 0, 255, 0, 0, 0, 10, 20, 30, 255};
  MemStream stream(BuildFile(l, s));
  TiffPtr tif(stream.Open("r"));
  ASSERT_NE(tif, nullptr);
  Raster r(3);
  ASSERT_EQ(TIFFReadRGBAImage(tif.get(), 3, 1, r.data(), 1), 1);
  EXPECT_EQ(r, Raster({0xFFFFFFFFu, Rgba(0, 255, 255), Rgba(0, 0, 0)}));
}

// Declared geometry that the stored data does not fill: the walk never reads or writes
// outside its buffers (checked by the sanitizer build) and the raster beyond w x h stays.
TEST_F(RegionTest, ShortOrOddDataStaysInBounds) {
  // The first case declares 3 rows per strip for units 4 rows high. Eleven rows then need four
  // strips, while the file stores three. The other two cases shorten the first strip of an
  // otherwise regular file.
  struct {
    Layout layout;
    void (*adjust)(TiffBuilder::Ifd&);
  } const cases[] = {
      {YCbCr("YCbCr44Rps3", 4, 4),
       [](TiffBuilder::Ifd& d) { SetTag(d, TIFFTAG_ROWSPERSTRIP, {3}); }},
      {YCbCr("YCbCr22Short", 2, 2),
       [](TiffBuilder::Ifd& d) {
         // The first strip holds 2 rows of 7 units at 6 bytes, 84 in total. A count of 5 does not
         // even cover one unit.
         for (auto& e : d.entries())
           if (e.tag == TIFFTAG_STRIPBYTECOUNTS) e.value[0] = 5;
       }},
      {Strip("Rgb16Short", PHOTOMETRIC_RGB, 16, 3),
       [](TiffBuilder::Ifd& d) {
         // The strip holds 4 * 13 * 3 * 2 = 312 bytes, 0x0138. Replacing the low byte leaves
         // 0x0103 = 259, so the data ends in the fourth row and in the middle of a sample.
         for (auto& e : d.entries())
           if (e.tag == TIFFTAG_STRIPBYTECOUNTS) e.value[0] = 3;
       }},
  };
  for (const auto& c : cases) {
    const Layout& l = c.layout;
    MemStream stream(BuildFile(l, MakeSamples(l, 2), c.adjust));
    TiffPtr tif(stream.Open("r"));
    // The library may also refuse such a file when it is opened, and then there is no rendering to
    // check.
    if (!tif) continue;
    for (int o : {ORIENTATION_TOPLEFT, ORIENTATION_BOTRIGHT}) {
      Raster r(l.width * l.height + 16, 0x5A5A5A5A);
      // The result is ignored on purpose: success and failure are both accepted, and only the 16
      // guard pixels behind the raster are checked.
      TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, r.data(), o, 0);
      for (size_t i = l.width * l.height; i < r.size(); i++) ASSERT_EQ(r[i], 0x5A5A5A5Au) << l.name;
    }
  }
}

// ---- Files of independent writers ----

const std::string kInteropDir = std::string(VARNEX_TEST_DIR) + "/interop/";

std::vector<std::string> InteropNames() { return varnex_test::JsonFileStems(kInteropDir); }

// Selects image "N" of the main chain or "N/subK", the K-th SubIFD of page N.
bool SelectImage(TIFF* tif, const std::string& where) {
  // For "2/sub1" the page number is the text before the slash and the index starts four characters
  // after it. For "2" find returns npos, substr then yields the whole string, and the function
  // ends after selecting the page.
  const size_t slash = where.find("/sub");
  if (!TIFFSetDirectory(tif, static_cast<uint16_t>(std::stoi(where.substr(0, slash)))))
    return false;
  if (slash == std::string::npos) return true;
  uint16_t n = 0;
  uint64_t* offsets = nullptr;
  const size_t k = std::stoul(where.substr(slash + 4));
  // k is compared with n before the array is indexed. The array belongs to the page selected
  // above, so the offset has to be read before the SubIFD becomes current.
  return TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offsets) && k < n &&
         TIFFSetSubDirectory(tif, offsets[k]);
}

// The raster an image must give, from its ground-truth samples ([y][x][s], little-endian
// elements) and the rules for its photometric interpretation.
Raster InteropExpected(TIFF* tif, const Json& image, const std::vector<uint8_t>& truth) {
  // The geometry comes from the sidecar, but the extra samples, colormap and YCbCr settings come
  // from the handle. The matching directory therefore has to be current when this function is
  // called.
  const uint32_t w = static_cast<uint32_t>(image["width"].asUInt());
  const uint32_t h = static_cast<uint32_t>(image["height"].asUInt());
  const int spp = static_cast<int>(image["samples_per_pixel"].asUInt());
  const int bps = static_cast<int>(image["bits_per_sample"][0].asUInt());
  const int photometric = static_cast<int>(image["photometric"].asUInt());
  const size_t elem = bps == 16 ? 2 : 1;
  const size_t base = image["raw"]["offset"].asUInt();
  auto sample = [&](uint32_t x, uint32_t y, int k) -> uint32_t {
    // The samples lie pixel-interleaved behind base without row padding. With a width of 10, 3
    // samples and 16 bits, sample 1 of pixel (2, 1) is at base + (12 * 3 + 1) * 2 = base + 74.
    // Depths below 8 bits use one byte per sample in this file.
    const size_t at = base + ((static_cast<size_t>(y) * w + x) * spp + k) * elem;
    return elem == 2 ? truth[at] | (truth[at + 1] << 8) : truth[at];
  };
  uint16_t nextra = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &nextra, &extra);
  // The same rule as AlphaKind, applied to the tag values of the open file: 0 for none, 1 for
  // associated and 2 for unassociated, with an unspecified extra counted as associated from four
  // samples on.
  const int alpha =
      nextra == 0 ? 0 : (extra[0] == 0 ? (spp > 3 ? 1 : 0) : (extra[0] <= 2 ? extra[0] : 0));
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  bool wide = false;
  if (photometric == PHOTOMETRIC_PALETTE) {
    TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue);
    for (int i = 0; i < (1 << bps); i++)
      wide = wide || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
  }
  float* luma = nullptr;
  float* rbw = nullptr;
  // The defaulted getter supplies the standard coefficients and range when the file has no such
  // tags. The reference is built for all images, although only the YCbCr case uses it.
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
  TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw);
  const YCbCrReference ycbcr(luma, rbw);
  auto to8 = [&](uint32_t v) { return bps == 16 ? (v + 128) / 257 : v; };

  Raster r(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint32_t px = 0;
      switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: {
          const uint32_t range = bps == 16 ? 255 : (1u << bps) - 1;
          const uint32_t v = bps == 16 ? sample(x, y, 0) >> 8 : sample(x, y, 0);
          const uint32_t g = (photometric == PHOTOMETRIC_MINISWHITE ? range - v : v) * 255 / range;
          px = Rgba(g, g, g);
          break;
        }
        case PHOTOMETRIC_PALETTE: {
          const uint32_t i = sample(x, y, 0);
          px = wide ? Rgba(red[i] >> 8, green[i] >> 8, blue[i] >> 8)
                    : Rgba(red[i] & 255, green[i] & 255, blue[i] & 255);
          break;
        }
        case PHOTOMETRIC_RGB: {
          const uint32_t cr = to8(sample(x, y, 0)), cg = to8(sample(x, y, 1)),
                         cb = to8(sample(x, y, 2));
          if (alpha == 0) {
            px = Rgba(cr, cg, cb);
          } else {
            const uint32_t a = to8(sample(x, y, 3));
            px = alpha == 1 ? Rgba(cr, cg, cb, a)
                            : Rgba(Premultiply(cr, a), Premultiply(cg, a), Premultiply(cb, a), a);
          }
          break;
        }
        case PHOTOMETRIC_YCBCR:
          // Chroma is looked up per pixel, so the ground truth has to hold it already spread to
          // full resolution, also for files that store it subsampled.
          px = ycbcr.Pixel(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2));
          break;
        default:
          // ADD_FAILURE records the problem and goes on, so an image with an unlisted photometric
          // fails the test even if its pixels happen to be 0.
          ADD_FAILURE() << "no rule for photometric " << photometric;
      }
      r[y * w + x] = px;
    }
  return r;
}

TEST(InteropRender, EveryFileRendersToItsGroundTruth) {
  const std::vector<std::string> names = InteropNames();
  // Without this check a missing or empty directory would let the test pass, because the loop
  // below would not run at all.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    Json meta;
    std::string error;
    ASSERT_TRUE(Json::ParseFile(kInteropDir + name + ".json", &meta, &error)) << error;
    const std::vector<uint8_t> truth = ReadFile(kInteropDir + meta["raw_file"].asString());
    for (const Json& image : meta["images"].items()) {
      SCOPED_TRACE(name + " image " + image["path"].asString());
      DiagnosticsCapture capture;
      // The file is opened again for each image, so the directory selection starts from a new
      // handle and no diagnostics or state carry over from the image before.
      TiffPtr tif(TIFFOpen((kInteropDir + meta["file"].asString()).c_str(), "r"));
      ASSERT_TRUE(tif);
      ASSERT_TRUE(SelectImage(tif.get(), image["path"].asString()));
      const uint32_t w = static_cast<uint32_t>(image["width"].asUInt());
      const uint32_t h = static_cast<uint32_t>(image["height"].asUInt());
      Raster top(static_cast<size_t>(w) * h), bottom(top.size());
      if (image["sample_format"][0].asUInt() == SAMPLEFORMAT_IEEEFP) {
        char emsg[1024];
        EXPECT_EQ(TIFFRGBAImageOK(tif.get(), emsg), 0);  // the depth is tested first
        EXPECT_STREQ(emsg, "Sorry, can not handle images with 32-bit samples");
        continue;
      }
      const Raster want = InteropExpected(tif.get(), image, truth);
      ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), w, h, top.data(), ORIENTATION_TOPLEFT, 1), 1);
      EXPECT_EQ(top, want);
      ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), w, h, bottom.data(), ORIENTATION_BOTLEFT, 1),
                1);
      EXPECT_EQ(bottom, FlipRows(want, w));

      // Piece by piece, each piece bottom-up in its own raster.
      const bool tiled = image["tiled"].asBool();
      const uint32_t pw = tiled ? static_cast<uint32_t>(image["tile_width"].asUInt()) : w;
      const uint32_t ph =
          static_cast<uint32_t>(tiled ? image["tile_length"].asUInt()
                                      : std::min<uint64_t>(image["rows_per_strip"].asUInt(), h));
      Raster piece(static_cast<size_t>(pw) * ph);
      for (uint32_t y0 = 0; y0 < h; y0 += ph)
        for (uint32_t x0 = 0; x0 < w; x0 += pw) {
          ASSERT_EQ(tiled ? TIFFReadRGBATile(tif.get(), x0, y0, piece.data())
                          : TIFFReadRGBAStrip(tif.get(), y0, piece.data()),
                    1);
          // A tile is turned over within its full height, a strip within the rows it has. In a
          // file of 100 rows with strips of 64, the second piece has 36 rows, and its first image
          // row is in raster row 35.
          const uint32_t rows = tiled ? ph : std::min(ph, h - y0);
          for (uint32_t y = 0; y < rows; y++)
            for (uint32_t x = 0; x < pw; x++) {
              // For strips x0 is 0 and pw equals w, so this can only be false for tiles, whose
              // area beyond the image must be 0.
              const bool inside = x0 + x < w && y0 + y < h;
              ASSERT_EQ(piece[(rows - 1 - y) * pw + x], inside ? want[(y0 + y) * w + x0 + x] : 0u)
                  << "piece " << x0 << "," << y0 << " at " << x << "," << y;
            }
        }
      EXPECT_EQ(capture.errors(), Diags());
    }
  }
}

}  // namespace
}  // namespace varnex_test
