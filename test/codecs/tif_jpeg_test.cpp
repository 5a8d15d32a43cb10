// JPEG (7): round trips of every colour form, layout and table mode through the write and read
// paths, the sizes that follow JPEGCOLORMODE, scanline access, raw interchanges, rewrites in
// place, the independent writer's files, and the refusals of damaged or mismatched units.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/json.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

#ifdef VARNEX_HAVE_JPEG
#include <jpeglib.h>
#endif

namespace varnex_test {
namespace {

using Bytes = std::vector<uint8_t>;

#ifdef VARNEX_HAVE_JPEG

const std::string kCodecInterop = std::string(VARNEX_TEST_DIR) + "/interop-codecs/";

// A photograph: the JDK's decode of its own RGB file, 768x512 RGB.
const Bytes& Photo() {
  // The static local is filled on the first call and then shared, so the file is read once per
  // process. PhotoCrop indexes it without a bounds check, so crops have to stay within 768x512.
  static const Bytes b = ReadFile(kCodecInterop + "jdk_jpeg_rgb8_tiled_mm.raw");
  return b;
}
constexpr uint32 kPhotoW = 768;

// The top-left w x h pixels of the photograph, with spp samples (1: grey, 4: CMY plus K).
Bytes PhotoCrop(uint32 w, uint32 h, int spp) {
  // Grey is an integer luma whose weights 77 + 150 + 29 add up to 256, so the shift by 8 keeps the
  // full range: white gives 255 * 256 >> 8 = 255.
  Bytes out;
  for (uint32 y = 0; y < h; y++) {
    for (uint32 x = 0; x < w; x++) {
      const uint8* p = &Photo()[(y * kPhotoW + x) * 3];
      if (spp == 1) out.push_back(uint8((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8));
      // The loop condition also tests spp, so a grey crop adds nothing here and keeps one byte per
      // pixel.
      for (int s = 0; s < 3 && spp >= 3; s++) out.push_back(p[s]);
      // K is the inverted green sample rather than a computed black. It gives the fourth channel
      // real picture content that differs from the other three.
      if (spp == 4) out.push_back(uint8(255 - p[1]));
    }
  }
  return out;
}

// Peak signal-to-noise ratio in decibels; higher means closer. A mean squared error of about 65
// gives 65025 / 65 = 1000, that is 30 dB, the limit the tests below use. The size check does not
// stop the function, which is why the loop runs to the shorter length.
double Psnr(const Bytes& a, const Bytes& b) {
  EXPECT_EQ(a.size(), b.size());
  double se = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
    se += (a[i] - b[i]) * double(a[i] - b[i]);
  // Identical buffers would divide by zero, so they get a fixed 99, above the limits used here.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Pixel-interleaved RGB -> sampling blocks of full-range YCbCr (TIFF 6.0 section 21).
Bytes ToBlocks(const Bytes& rgb, uint32 w, uint32 h, int sh, int sv) {
  // Coordinates past the right or bottom edge repeat the last column or row. With 203 columns and
  // 2x2 sampling the last block starts at x = 202, and its second column, 203, is read as 202
  // again.
  auto at = [&](uint32 x, uint32 y, int s) {
    return double(rgb[(std::min(y, h - 1) * w + std::min(x, w - 1)) * 3 + s]);
  };
  auto clamp = [](double v) { return uint8(std::lround(std::min(255.0, std::max(0.0, v)))); };
  Bytes out;
  // One turn per block row. For 203x141 at 2x2 this gives 71 rows of 102 blocks, each 4 luma bytes
  // plus Cb and Cr, so 71 * 102 * 6 = 43452 bytes.
  for (uint32 by = 0; by < h; by += sv) {
    for (uint32 bx = 0; bx < w; bx += sh) {
      double cb = 0, cr = 0;
      for (int y = 0; y < sv; y++) {
        for (int x = 0; x < sh; x++) {
          const double r = at(bx + x, by + y, 0), g = at(bx + x, by + y, 1),
                       b = at(bx + x, by + y, 2);
          // Luma is stored per pixel in row order inside the block, ahead of the two chroma bytes
          // that the block shares.
          out.push_back(clamp(0.299 * r + 0.587 * g + 0.114 * b));
          // The offset 128 is added once per pixel, so dividing the sums by sh * sv below averages
          // the chroma and leaves the offset at 128.
          cb += -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
          cr += 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
        }
      }
      out.push_back(clamp(cb / (sh * sv)));
      out.push_back(clamp(cr / (sh * sv)));
    }
  }
  return out;
}

// One case of the round trip. YCbCr with rgbmode false means that the client's data are sampling
// blocks; in the other cases they are interleaved samples. With tablesmode 0 no JPEGTables field
// is expected and the units carry their own tables.
struct Layout {
  const char* name;
  uint16 photometric;
  int spp;
  bool tiled;
  bool separate;
  int sh, sv;      // YCbCr subsampling
  bool rgbmode;    // JPEGCOLORMODE_RGB (YCbCr only)
  int tablesmode;  // JPEGTABLESMODE
};
// GoogleTest finds this overload by argument lookup and prints the name; without it a failing case
// would be shown as a dump of the struct's bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

constexpr int kBoth = JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF;

// The vertical samplings used here (1, 2 and 4) divide both kRows and kTile, and the horizontal
// ones divide kTile. WriteImage and ReadImage rely on that when they turn pixel rows and tile
// sizes into block counts without rounding.
const Layout kLayouts[] = {
    {"GreyStrips", PHOTOMETRIC_MINISBLACK, 1, false, false, 1, 1, false, kBoth},
    {"GreyStripsComplete", PHOTOMETRIC_MINISBLACK, 1, false, false, 1, 1, false, 0},
    {"GreyTiles", PHOTOMETRIC_MINISBLACK, 1, true, false, 1, 1, false, kBoth},
    {"RgbStrips", PHOTOMETRIC_RGB, 3, false, false, 1, 1, false, kBoth},
    {"RgbTilesComplete", PHOTOMETRIC_RGB, 3, true, false, 1, 1, false, 0},
    {"RgbSeparate", PHOTOMETRIC_RGB, 3, false, true, 1, 1, false, JPEGTABLESMODE_QUANT},
    {"CmykStrips", PHOTOMETRIC_SEPARATED, 4, false, false, 1, 1, false, kBoth},
    {"YCbCr22RgbModeStrips", PHOTOMETRIC_YCBCR, 3, false, false, 2, 2, true, kBoth},
    {"YCbCr22RgbModeStripsComplete", PHOTOMETRIC_YCBCR, 3, false, false, 2, 2, true, 0},
    {"YCbCr22RgbModeTiles", PHOTOMETRIC_YCBCR, 3, true, false, 2, 2, true, kBoth},
    {"YCbCr22RawStrips", PHOTOMETRIC_YCBCR, 3, false, false, 2, 2, false, kBoth},
    {"YCbCr22RawTiles", PHOTOMETRIC_YCBCR, 3, true, false, 2, 2, false, JPEGTABLESMODE_HUFF},
    {"YCbCr21RawStrips", PHOTOMETRIC_YCBCR, 3, false, false, 2, 1, false, kBoth},
    {"YCbCr42RawStrips", PHOTOMETRIC_YCBCR, 3, false, false, 4, 2, false, 0},
    {"YCbCr14RawStrips", PHOTOMETRIC_YCBCR, 3, false, false, 1, 4, false, kBoth},
    {"YCbCr11RawStrips", PHOTOMETRIC_YCBCR, 3, false, false, 1, 1, false, kBoth},
};

// Odd sizes on purpose: partial MCUs at the right and bottom, a short last strip.
constexpr uint32 kW = 203, kH = 141, kRows = 48, kTile = 64;

// Source, WriteImage and ReadImage agree on one byte order for the whole image, so what is read
// can be compared directly with the source. At 203x141 there are strips of 48, 48 and 45 rows, or
// 4x3 tiles of which the last column covers 11 pixels and the last row 13.
class JpegRoundTrip : public DiagnosticsTest, public ::testing::WithParamInterface<Layout> {
 protected:
  // The client's data of the layout: RGB-like samples, or sampling blocks in raw YCbCr.
  Bytes Source(const Layout& l) const {
    if (l.photometric == PHOTOMETRIC_YCBCR && !l.rgbmode)
      return ToBlocks(PhotoCrop(kW, kH, 3), kW, kH, l.sh, l.sv);
    // Separate layouts also get interleaved samples here; WriteImage picks out the planes and
    // ReadImage puts them back together.
    return PhotoCrop(kW, kH, l.spp);
  }

  // The JPEG pseudo-tags belong to the codec, so Compression has to be set before them. The ASSERT
  // leaves just this helper, not the calling test, which is why tests look at the recorded errors
  // afterwards.
  void SetUpDirectory(TIFF* tif, const Layout& l) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), 1);
    // The sampling is set even when it is 1x1, because the default for a missing field is 2x2.
    if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, l.sh, l.sv);
    if (l.tiled) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
    }
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, l.tablesmode);
    // The colour mode decides whether strip and tile sizes count RGB pixels or sampling blocks, so
    // it is set before data are written.
    if (l.rgbmode) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }

  // The image of `data` in the client layout (contiguous unless separate), as whole units.
  void WriteImage(TIFF* tif, const Layout& l, const Bytes& data) {
    // Separate data are handled as spp planes of one sample per pixel, contiguous data as one
    // plane of spp samples. The loops below then serve both cases.
    const uint32 planes = l.separate ? uint32(l.spp) : 1;
    const int pixel = l.separate ? 1 : l.spp;
    if (l.photometric == PHOTOMETRIC_YCBCR && !l.rgbmode) {
      // Sampling blocks: whole strips of block rows.
      const tmsize_t rowbytes = tmsize_t((kW + l.sh - 1) / l.sh) * (l.sh * l.sv + 2);
      // The second half of the condition turns the loop off for tiled layouts, which the branch
      // after it handles.
      for (uint32 s = 0; s < TIFFNumberOfStrips(tif) && !l.tiled; s++) {
        const uint32 rows = std::min(kRows, kH - s * kRows);
        // A partial block row counts as a whole one. At 2x2 a row of blocks takes 102 * 6 = 612
        // bytes, so a full strip has 24 * 612 = 14688 bytes and the last one, with 45 rows, has 23
        // * 612 = 14076.
        const tmsize_t n = rowbytes * ((rows + l.sv - 1) / l.sv);
        Bytes unit(data.begin() + s * (kRows / l.sv) * rowbytes,
                   data.begin() + s * (kRows / l.sv) * rowbytes + n);
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, s, unit.data(), n), n);
      }
      if (l.tiled) {
        // Tiles of blocks: gather each tile's block rows from the image's.
        const uint32 bw = (kW + l.sh - 1) / l.sh, blk = l.sh * l.sv + 2;
        // Tile dimensions in blocks: at 2x2 a 64x64 tile is 32x32 blocks of 6 bytes, 6144 bytes in
        // all.
        const uint32 tbw = kTile / l.sh, tbh = kTile / l.sv;
        const uint32 bh = (kH + l.sv - 1) / l.sv;
        for (uint32 ty = 0; ty < kH; ty += kTile) {
          for (uint32 tx = 0; tx < kW; tx += kTile) {
            // Blocks outside the image stay zero. A tile is stored at full size, so the buffer
            // must be complete even where the image covers a part of it.
            Bytes unit(size_t(TIFFTileSize(tif)), 0);
            // The bound on bh stops the copy at the last block row of the image: at 2x2 the tile
            // row at ty = 128 starts at block row 64 and has 71 - 64 = 7 rows to copy.
            for (uint32 r = 0; r < tbh && ty / l.sv + r < bh; r++)
              for (uint32 c = 0; c < tbw && tx / l.sh + c < bw; c++)
                std::memcpy(&unit[(r * tbw + c) * blk],
                            &data[((ty / l.sv + r) * bw + tx / l.sh + c) * blk], blk);
            ASSERT_GT(TIFFWriteTile(tif, unit.data(), tx, ty, 0, 0), 0);
          }
        }
      }
      return;
    }
    for (uint32 p = 0; p < planes; p++) {
      auto sample = [&](uint32 x, uint32 y) {
        return l.separate ? data[(y * kW + x) * l.spp + p] : data[(y * kW + x) * l.spp];
      };
      (void)sample;
      if (l.tiled) {
        for (uint32 ty = 0; ty < kH; ty += kTile) {
          for (uint32 tx = 0; tx < kW; tx += kTile) {
            // As with block tiles, the part beyond the image edge is left as zero padding.
            Bytes unit(size_t(kTile) * kTile * pixel, 0);
            for (uint32 y = 0; y < kTile && ty + y < kH; y++)
              for (uint32 x = 0; x < kTile && tx + x < kW; x++)
                for (int s = 0; s < pixel; s++)
                  unit[(y * kTile + x) * pixel + s] =
                      data[((ty + y) * kW + tx + x) * l.spp + (l.separate ? p : s)];
            ASSERT_GT(TIFFWriteTile(tif, unit.data(), tx, ty, 0, uint16(p)), 0);
          }
        }
      } else {
        for (uint32 s = 0; s * kRows < kH; s++) {
          const uint32 rows = std::min(kRows, kH - s * kRows);
          Bytes unit;
          for (uint32 y = s * kRows; y < s * kRows + rows; y++)
            for (uint32 x = 0; x < kW; x++)
              for (int k = 0; k < pixel; k++)
                unit.push_back(data[(y * kW + x) * l.spp + (l.separate ? p : k)]);
          // In separate files the strips of a plane follow those of the plane before it. With 9
          // strips in 3 planes, strip 1 of plane 2 is 2 * 9 / 3 + 1 = 7. For contiguous data the
          // first term is zero.
          const uint32 strip = p * TIFFNumberOfStrips(tif) / planes + s;
          ASSERT_EQ(TIFFWriteEncodedStrip(tif, strip, unit.data(), tmsize_t(unit.size())),
                    tmsize_t(unit.size()));
        }
      }
    }
  }

  // Reads the image back in the client layout that WriteImage took.
  Bytes ReadImage(TIFF* tif, const Layout& l) {
    Bytes out;
    // Failures in this function are reported with EXPECT, since the ASSERT macros return without a
    // value and cannot be used in a function that returns Bytes.
    if (l.photometric == PHOTOMETRIC_YCBCR && !l.rgbmode) {
      if (!l.tiled) {
        for (uint32 s = 0; s < TIFFNumberOfStrips(tif); s++) {
          Bytes unit(size_t(TIFFStripSize(tif)));
          // A size of -1 asks for the whole strip. The last strip gives fewer bytes than the
          // buffer holds, so n bytes are appended and not the buffer, which keeps the result the
          // length of the source.
          const tmsize_t n = TIFFReadEncodedStrip(tif, s, unit.data(), -1);
          EXPECT_GT(n, 0) << s;
          if (n > 0) out.insert(out.end(), unit.begin(), unit.begin() + n);
        }
        return out;
      }
      const uint32 bw = (kW + l.sh - 1) / l.sh, bh = (kH + l.sv - 1) / l.sv, blk = l.sh * l.sv + 2;
      const uint32 tbw = kTile / l.sh, tbh = kTile / l.sv;
      // The image is allocated whole, in blocks, because tiles arrive column by column and are
      // scattered over its block rows. Padding blocks of edge tiles are dropped by the bounds on
      // bh and bw.
      out.assign(size_t(bw) * bh * blk, 0);
      Bytes unit(size_t(TIFFTileSize(tif)));
      for (uint32 ty = 0; ty < kH; ty += kTile)
        for (uint32 tx = 0; tx < kW; tx += kTile) {
          EXPECT_GT(TIFFReadTile(tif, unit.data(), tx, ty, 0, 0), 0);
          for (uint32 r = 0; r < tbh && ty / l.sv + r < bh; r++)
            for (uint32 c = 0; c < tbw && tx / l.sh + c < bw; c++)
              std::memcpy(&out[((ty / l.sv + r) * bw + tx / l.sh + c) * blk],
                          &unit[(r * tbw + c) * blk], blk);
        }
      return out;
    }
    // Samples are placed by position in a zeroed image, so a unit that fails to read leaves zeros
    // and the rest stays aligned.
    out.assign(size_t(kW) * kH * l.spp, 0);
    const uint32 planes = l.separate ? uint32(l.spp) : 1;
    const int pixel = l.separate ? 1 : l.spp;
    for (uint32 p = 0; p < planes; p++) {
      if (l.tiled) {
        Bytes unit(size_t(TIFFTileSize(tif)));
        EXPECT_EQ(unit.size(), size_t(kTile) * kTile * pixel);
        for (uint32 ty = 0; ty < kH; ty += kTile)
          for (uint32 tx = 0; tx < kW; tx += kTile) {
            EXPECT_GT(TIFFReadTile(tif, unit.data(), tx, ty, 0, uint16(p)), 0);
            for (uint32 y = 0; y < kTile && ty + y < kH; y++)
              for (uint32 x = 0; x < kTile && tx + x < kW; x++)
                for (int s = 0; s < pixel; s++)
                  out[((ty + y) * kW + tx + x) * l.spp + (l.separate ? p : s)] =
                      unit[(y * kTile + x) * pixel + s];
          }
      } else {
        const uint32 per = TIFFNumberOfStrips(tif) / planes;
        for (uint32 s = 0; s < per; s++) {
          Bytes unit(size_t(TIFFStripSize(tif)));
          const tmsize_t n = TIFFReadEncodedStrip(tif, p * per + s, unit.data(), -1);
          EXPECT_GT(n, 0);
          for (tmsize_t i = 0; i < n; i++) {
            // Turns a byte index within the strip into a pixel of the image. In strip 1 of an
            // interleaved RGB image, i = 4 is pixel 48 * 203 + 1 = 9745, sample 1, so it lands at
            // 9745 * 3 + 1 = 29236.
            const size_t pix = size_t(s) * kRows * kW + size_t(i / pixel);
            out[pix * l.spp + (l.separate ? p : size_t(i % pixel))] = unit[size_t(i)];
          }
        }
      }
    }
    return out;
  }

  Bytes Write(const Layout& l) {
    MemStream out;
    {
      // The handle lives in its own scope, as the directory is written on closing; taking the
      // bytes earlier would give an unfinished file.
      TiffPtr tif(out.Open("w"));
      SetUpDirectory(tif.get(), l);
      WriteImage(tif.get(), l, Source(l));
    }
    return out.bytes();
  }
};

// The independent readers beside the repository, unless VARNEX_PEER_READ names the script;
// "" when there are none.
std::string PeerRead() {
  const char* env = getenv("VARNEX_PEER_READ");
  const std::string peer =
      env != nullptr ? env : std::string(VARNEX_SOURCE_DIR) + "/../shared/oracles/peer-read";
  // A script that is absent or not executable counts as no readers, and the test that asks for it
  // is then skipped instead of failing.
  return access(peer.c_str(), X_OK) == 0 ? peer : std::string();
}

// Largest and mean absolute difference.
std::pair<int, double> Diff(const Bytes& a, const Bytes& b) {
  // The loop stops at the shorter buffer while the mean divides by the length of a, so the result
  // is meaningful for buffers of equal size. A pair {10, 20} against {13, 20} gives a worst of 3
  // and a mean of 1.5.
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    worst = std::max(worst, d);
    sum += d;
  }
  return {worst, a.empty() ? 0 : sum / a.size()};
}

TEST_P(JpegRoundTrip, ReadsBackCloseToTheSource) {
  const Layout& l = GetParam();
  const Bytes file = Write(l);
  ASSERT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  uint32 n = 0;
  void* tables = nullptr;
  // A JPEGTables field is expected exactly when a table kind is shared between units; with mode 0
  // the getter has to report it absent.
  EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_JPEGTABLES, &n, &tables), l.tablesmode ? 1 : 0);
  // The colour mode is a setting of the open handle and is not stored in the file, so a reader
  // that wants RGB has to ask for it again before the sizes are used.
  if (l.rgbmode) {
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), 1);
  }
  const Bytes back = ReadImage(tif.get(), l);
  // Compares against the data before compression, so the limit covers JPEG's own loss as well as
  // the chroma subsampling.
  EXPECT_GE(Psnr(Source(l), back), 30.0);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());

  // Each stored unit is an interchange: SOI first, and with JPEGTables no quantisation table
  // of its own when JPEGTables holds them.
  Bytes raw(size_t(TIFFGetStrileByteCount(tif.get(), 0)));
  // The raw calls return the stored bytes without decoding, which lets the checks below look at
  // the markers themselves.
  const tmsize_t got = l.tiled ? TIFFReadRawTile(tif.get(), 0, raw.data(), -1)
                               : TIFFReadRawStrip(tif.get(), 0, raw.data(), -1);
  ASSERT_EQ(got, tmsize_t(raw.size()));
  ASSERT_GE(raw.size(), 4u);
  EXPECT_EQ(raw[0], 0xFF);
  EXPECT_EQ(raw[1], 0xD8);
  const uint8_t dqt[2] = {0xFF, 0xDB};
  // Inside entropy-coded data a literal 0xFF is followed by a stuffed zero byte, so the pair FF DB
  // does not turn up there by chance and finding it means a quantisation table segment.
  const bool hasDqt = std::search(raw.begin(), raw.end(), dqt, dqt + 2) != raw.end();
  // The quantisation bit alone decides this. RgbSeparate shares just those tables and must have
  // none in its units, while YCbCr22RawTiles shares just the Huffman tables and must keep its own
  // quantisation tables.
  EXPECT_EQ(hasDqt, !(l.tablesmode & JPEGTABLESMODE_QUANT));
}

// The JDK's reader decodes what Varnex wrote as Varnex does (JPEG decoders differ by rounding).
TEST_P(JpegRoundTrip, PeerReaderDecodesItAsVarnexDoes) {
  const Layout& l = GetParam();
  const std::string peer = PeerRead();
  if (peer.empty()) GTEST_SKIP() << "no peer readers";
  if (l.photometric == PHOTOMETRIC_SEPARATED) GTEST_SKIP() << "the JDK has no CMYK JPEG";
  const Bytes file = Write(l);
  // One folder for the whole run, so that the JDK reader is compiled once.
  static char name[] = "/tmp/varnex-jpeg-peer-XXXXXX";
  // The static initialiser runs once, so one folder is made and one removal is registered for the
  // end of the process. The name is a static array because mkdtemp writes the final name into it
  // and the exit handler, which captures nothing, still needs it then.
  static const std::string dir = [] {
    if (mkdtemp(name) == nullptr) return std::string();
    std::atexit([] { (void)std::system((std::string("rm -rf ") + name).c_str()); });
    return std::string(name);
  }();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/copy.tif";
  ASSERT_TRUE(WriteFile(path, file));
  // The exit status of the script is ignored; whether it worked is judged by the size and the
  // samples of the output read next.
  const std::string cmd = peer + " " + path + " " + dir + " jdk >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
  // The JDK gives YCbCr only as RGB: compare with Varnex's RGB.
  const bool ycbcr = l.photometric == PHOTOMETRIC_YCBCR;
  // The folder is shared by the cases, so the outputs are deleted after use. Otherwise a run of
  // the script that fails could leave the pixels of the previous layout to be compared.
  const Bytes theirs = ReadFile(dir + (ycbcr ? "/jdk.rgb.raw" : "/jdk.raw"));
  Layout rgb = l;
  // Makes ReadImage take its interleaved path for YCbCr files that were written as raw blocks. The
  // colour mode of the handle is switched to match below; the two have to agree or the buffer
  // would be laid out wrongly.
  rgb.rgbmode = ycbcr;
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  if (ycbcr) {
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), 1);
  }
  const Bytes ours = ReadImage(tif.get(), rgb);
  (void)std::remove((dir + "/jdk.raw").c_str());
  (void)std::remove((dir + "/jdk.rgb.raw").c_str());
  ASSERT_EQ(theirs.size(), ours.size());
  auto [worst, mean] = Diff(ours, theirs);
  // The two limits catch different faults: a single sample far off, and a small shift spread over
  // the whole image that no single sample would show.
  EXPECT_LE(worst, 6);
  EXPECT_LE(mean, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegRoundTrip, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) {
                           // The name becomes part of the test's name, so names in kLayouts have
                           // to be unique and made of letters and digits.
                           return std::string(i.param.name);
                         });

// ---- Files made for the tests below ----

class JpegTest : public DiagnosticsTest {
 protected:
  // A YCbCr 2x2 image of the photograph, strips of kRows rows, written in RGB mode.
  Bytes YCbCrFile(int tablesmode = kBoth, uint32 w = kW, uint32 h = kH, int sh = 2, int sv = 2) {
    MemStream out;
    {
      TiffPtr tif(out.Open("w"));
      TIFF* t = tif.get();
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, sh, sv);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows);
      TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, tablesmode);
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      const Bytes rgb = PhotoCrop(w, h, 3);
      // Rows go in order from the top, since the compressor takes a strip as a running sequence of
      // lines and moves to the next strip every kRows rows.
      for (uint32 y = 0; y < h; y++) {
        // TIFFWriteScanline takes a non-const buffer, hence the cast. The loop stops at the first
        // bad row so that one failure is reported and not one for each remaining row; ASSERT is
        // unavailable because the function returns Bytes.
        if (TIFFWriteScanline(t, const_cast<uint8_t*>(&rgb[y * w * 3]), y, 0) == 1) continue;
        ADD_FAILURE() << y << ::testing::PrintToString(errors());
        break;
      }
    }
    return out.bytes();
  }

  // Reads strip `strip` (RGB mode when rgb), -1 on failure.
  tmsize_t ReadStrip(const Bytes& file, uint32 strip, bool rgb, Bytes* out = nullptr) {
    // A new handle is opened per call, so no decoder state or colour mode carries over between
    // reads. The diagnostics do add up, and tests clear them between cases.
    MemStream in(file);
    TiffPtr tif(in.Open("r"));
    if (!tif) return -1;
    if (rgb) TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // The buffer has the size of a full strip, and out receives it whole, even after a failed
    // read. For a short last strip the caller has to cut it to the returned count.
    Bytes buf(size_t(TIFFStripSize(tif.get())));
    const tmsize_t n = TIFFReadEncodedStrip(tif.get(), strip, buf.data(), -1);
    if (out) *out = buf;
    return n;
  }
};

// Byte offset of the value of `tag` in a classic little-endian file (its entry's value field,
// or where it points), and its count.
bool FindEntry(const Bytes& f, uint16 tag, uint32* valueoff, uint32* count,
               uint32* entryoff = nullptr) {
  auto u16 = [&](size_t o) { return uint32(f[o] | f[o + 1] << 8); };
  auto u32 = [&](size_t o) {
    return uint32(f[o] | f[o + 1] << 8 | f[o + 2] << 16 | uint32(f[o + 3]) << 24);
  };
  // Bytes 4 to 7 of the header point to the first directory, and just that one is searched. It
  // starts with a 2-byte count, followed by entries of 12 bytes: tag, type, count and value field.
  const uint32 dir = u32(4);
  const uint32 n = u16(dir);
  for (uint32 i = 0; i < n; i++) {
    const uint32 e = dir + 2 + i * 12;
    if (u16(e) != tag) continue;
    *count = u32(e + 4);
    const uint32 type = u16(e + 2);
    // Knows SHORT and LONG and takes other types as single bytes, which suits the tags looked up
    // here. Three LONG strip counts take 12 bytes and lie elsewhere in the file, while the two
    // SHORTs of YCbCrSubsampling take 4 and sit in the entry itself, at e + 8.
    const uint32 size = (type == 3 ? 2 : type == 4 ? 4 : 1) * *count;
    *valueoff = size <= 4 ? e + 8 : u32(e + 8);
    if (entryoff) *entryoff = e;
    return true;
  }
  return false;
}

TEST_F(JpegTest, SizesFollowTheColourMode) {
  const Bytes file = YCbCrFile();
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  // Raw: sampling blocks, 102 blocks of 6 bytes for every 2 rows.
  const tmsize_t blocks = tmsize_t((kW + 1) / 2) * 6;
  // A raw scanline is half of a 612-byte block row, 306 bytes, though no single pixel row is
  // stored that way. A strip is 24 block rows, 14688 bytes.
  EXPECT_EQ(TIFFScanlineSize(tif.get()), blocks / 2);
  EXPECT_EQ(TIFFStripSize(tif.get()), blocks * (kRows / 2));
  EXPECT_EQ(TIFFIsUpSampled(tif.get()), 0);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), 1);
  EXPECT_EQ(TIFFIsUpSampled(tif.get()), 1);
  // The same open file now counts interleaved pixels: 609 bytes per row and 29232 per strip.
  // Buffers sized before the change of mode no longer fit.
  EXPECT_EQ(TIFFScanlineSize(tif.get()), tmsize_t(kW) * 3);
  EXPECT_EQ(TIFFStripSize(tif.get()), tmsize_t(kW) * 3 * kRows);
  int mode = -1;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_JPEGCOLORMODE, &mode), 1);
  EXPECT_EQ(mode, JPEGCOLORMODE_RGB);
  // The last strip holds 141 - 2 * 48 = 45 rows.
  Bytes buf(size_t(TIFFStripSize(tif.get())));
  EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 2, buf.data(), -1), tmsize_t(kW) * 3 * 45);
  // Values out of range must be refused by the setter and must leave the earlier setting alone,
  // which the quality read back below confirms with the default of 75.
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, 7), 0);
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_JPEGQUALITY, 101), 0);
  int quality = 0;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_JPEGQUALITY, &quality), 1);
  EXPECT_EQ(quality, 75);
}

TEST_F(JpegTest, ScanlinesMatchStrips) {
  const Bytes file = YCbCrFile();
  for (bool rgb : {false, true}) {
    MemStream in(file);
    TiffPtr tif(in.Open("r"));
    ASSERT_NE(tif, nullptr);
    if (rgb) TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    Bytes strips, lines;
    // The strips are read first as the reference; the scanline reads that follow on the same
    // handle then have to start again from strip 0.
    for (uint32 s = 0; s < TIFFNumberOfStrips(tif.get()); s++) {
      Bytes buf(size_t(TIFFStripSize(tif.get())));
      const tmsize_t n = TIFFReadEncodedStrip(tif.get(), s, buf.data(), -1);
      ASSERT_GT(n, 0);
      strips.insert(strips.end(), buf.begin(), buf.begin() + n);
    }
    const tmsize_t ls = TIFFScanlineSize(tif.get());
    Bytes line(static_cast<size_t>(ls));
    // Every row but one in order, then a row read again after going back.
    for (uint32 y = 0; y < kH; y++) {
      // Leaving out row 5 makes the reader skip ahead inside a strip when row 6 is asked for.
      if (y == 5) continue;
      ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), y, 0), 1) << y;
      const uint32 strip = y / kRows, inrow = y % kRows;
      const size_t stripbytes = size_t(TIFFStripSize(tif.get()));
      // Just the last strip is short, so the strips before it have the full size and the offset is
      // a plain multiple. In RGB mode row 50 is row 2 of strip 1, at 29232 + 2 * 609 = 30450.
      EXPECT_TRUE(
          std::equal(line.begin(), line.end(), strips.begin() + strip * stripbytes + inrow * ls))
          << y;
    }
    // By now the decoder is in the last strip. Going back to row 5 means decoding strip 0 again
    // from its start, since JPEG data can be decoded forwards only.
    ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), 5, 0), 1);
    EXPECT_TRUE(std::equal(line.begin(), line.end(), strips.begin() + 5 * ls));
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

TEST_F(JpegTest, ScanlineOfBlockRowsThatDoNotSplitIsRefused) {
  // 1x4 sampling, 13 pixels wide: 13 blocks of 6 bytes per block row, not 4 equal rows.
  const Bytes file = YCbCrFile(kBoth, 13, 16, 1, 4);
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  // A block row is 78 bytes, which does not divide by 4. The 64 spare bytes also leave room for
  // the RGB rows of 13 * 3 = 39 bytes that are read into the same buffer after the change of mode.
  Bytes line(size_t(TIFFScanlineSize(tif.get())) + 64);
  EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), 0, 0), -1);
  ASSERT_FALSE(errors().empty());
  EXPECT_NE(errors().back().message.find("cannot be read one by one"), std::string::npos);
  // The strip itself reads, and so do the scanlines in RGB mode.
  ClearDiagnostics();
  Bytes strip(size_t(TIFFStripSize(tif.get())));
  // 16 rows at 4 rows per block make 4 block rows of 78 bytes, 312 in all.
  EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 0, strip.data(), -1), 78 * 4);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), 1);
  EXPECT_EQ(TIFFReadScanline(tif.get(), line.data(), 0, 0), 1);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(JpegTest, RewrittenStripLeavesTheOthersIntact) {
  const Bytes file = YCbCrFile();
  Bytes before1;
  // Strip 1 is decoded before the rewrite as the reference for the exact comparison at the end.
  ASSERT_GT(ReadStrip(file, 1, true, &before1), 0);
  MemStream io(file);
  {
    TiffPtr tif(io.Open("r+"));
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // A flat colour compresses almost without loss, which allows the narrow tolerance of 2 below
    // and makes it plain that the new data, not the old picture, are being read.
    Bytes grey(size_t(TIFFStripSize(tif.get())), 90);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, grey.data(), tmsize_t(grey.size())),
              tmsize_t(grey.size()));
  }
  ASSERT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  const Bytes after = io.bytes();
  Bytes s0, s1;
  ASSERT_GT(ReadStrip(after, 0, true, &s0), 0);
  for (size_t i = 0; i < s0.size(); i++) ASSERT_NEAR(s0[i], 90, 2) << i;
  // Strip 1 still depends on the shared tables. Had the rewrite replaced them with different ones,
  // its old data would decode to other pixels or fail.
  ASSERT_GT(ReadStrip(after, 1, true, &s1), 0);
  EXPECT_EQ(s1, before1);  // the JPEGTables of the file still fit strip 1
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(JpegTest, RgbaImageOfYCbCrMatchesRgbModeStrips) {
  const Bytes file = YCbCrFile();
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  std::vector<uint32> raster(size_t(kW) * kH);
  // The top-left orientation puts the first image row first in the raster, so raster[i] lines up
  // with rgb[i * 3]. The default of the RGBA interface would be bottom up.
  ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), kW, kH, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
  Bytes rgb;
  for (uint32 s = 0; s < 3; s++) {
    Bytes buf;
    const tmsize_t n = ReadStrip(file, s, true, &buf);
    ASSERT_GT(n, 0);
    rgb.insert(rgb.end(), buf.begin(), buf.begin() + n);
  }
  for (size_t i = 0; i < raster.size(); i++) {
    // Equality is exact because both sides come from the same decoder and colour conversion; no
    // rounding difference between libraries has to be allowed for.
    ASSERT_EQ(TIFFGetR(raster[i]), rgb[i * 3]) << i;
    ASSERT_EQ(TIFFGetG(raster[i]), rgb[i * 3 + 1]) << i;
    ASSERT_EQ(TIFFGetB(raster[i]), rgb[i * 3 + 2]) << i;
  }
}

// ---- The independent writer's files ----

class JpegInterop : public DiagnosticsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(JpegInterop, DecodesAndRendersCloseToTheWritersDecode) {
  const std::string stem = kCodecInterop + GetParam();
  Json side;
  std::string error;
  ASSERT_TRUE(Json::ParseFile(stem + ".json", &side, &error)) << error;
  const Bytes truth = ReadFile(stem + ".raw");
  const Json& img = side["images"][0];
  const uint32 w = uint32(img["width"].asUInt()), h = uint32(img["height"].asUInt());
  const int spp = int(img["samples_per_pixel"].asInt());
  // The expected size is checked before the sizes of the sidecar are used to place pixels, so a
  // mismatched pair of fixtures stops here.
  ASSERT_EQ(truth.size(), size_t(w) * h * spp);

  MemStream in(ReadFile(stem + ".tif"));
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  // Asks for RGB output however the writer stored the colours, so that the decode can be compared
  // with the writer's own samples.
  TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  Bytes decoded(truth.size());
  if (TIFFIsTiled(tif.get())) {
    uint32 tw = 0, th = 0;
    TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &th);
    Bytes unit(size_t(TIFFTileSize(tif.get())));
    for (uint32 ty = 0; ty < h; ty += th)
      for (uint32 tx = 0; tx < w; tx += tw) {
        ASSERT_GT(TIFFReadTile(tif.get(), unit.data(), tx, ty, 0, 0), 0);
        // Edge tiles are cut to the image, and their padding is not compared.
        for (uint32 y = 0; y < th && ty + y < h; y++)
          for (uint32 x = 0; x < tw && tx + x < w; x++)
            std::memcpy(&decoded[((ty + y) * w + tx + x) * spp], &unit[(y * tw + x) * spp], spp);
      }
  } else {
    tmsize_t at = 0;
    for (uint32 s = 0; s < TIFFNumberOfStrips(tif.get()); s++) {
      // Strips are decoded straight into place one after another, with the space that is left
      // passed as the limit. The total checked below shows that they fill the image exactly.
      const tmsize_t n =
          TIFFReadEncodedStrip(tif.get(), s, &decoded[at], tmsize_t(decoded.size()) - at);
      ASSERT_GT(n, 0) << s;
      at += n;
    }
    EXPECT_EQ(at, tmsize_t(decoded.size()));
  }
  auto [worst, mean] = Diff(decoded, truth);
  EXPECT_LE(worst, 6);
  EXPECT_LE(mean, 1.0);

  std::vector<uint32> raster(size_t(w) * h);
  ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
  Bytes rendered;
  for (uint32 p : raster) {
    rendered.push_back(uint8(TIFFGetR(p)));
    // For grey files the three channels of the raster hold the same value, so red alone rebuilds
    // the one-sample image that truth holds.
    if (spp == 3) {
      rendered.push_back(uint8(TIFFGetG(p)));
      rendered.push_back(uint8(TIFFGetB(p)));
    }
  }
  // Reuses the two variables from the first comparison. The rendering goes through the RGBA path
  // and has to meet the same limits as the direct decode.
  std::tie(worst, mean) = Diff(rendered, truth);
  EXPECT_LE(worst, 6);
  EXPECT_LE(mean, 1.0);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

INSTANTIATE_TEST_SUITE_P(Files, JpegInterop,
                         ::testing::Values("jdk_jpeg_grey8_ii", "jdk_jpeg_rgb8_ii",
                                           "jdk_jpeg_rgb8_tiled_mm"));

// ---- Damaged and mismatched units ----

bool HasError(const Diags& d, const std::string& part) {
  // Looks through the whole list because one failed read can leave several messages, and the one
  // wanted need not be the last.
  for (const Diagnostic& x : d)
    if (x.message.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(JpegTest, TruncatedUnitFailsTheRead) {
  Bytes file = YCbCrFile();
  uint32 off = 0, n = 0;
  ASSERT_TRUE(FindEntry(file, TIFFTAG_STRIPBYTECOUNTS, &off, &n));
  // Strip 1 keeps only its first 200 bytes.
  const uint32 countoff = off + 4;
  // The counts are 4-byte little-endian values, so the entry of strip 1 is at off + 4. The low
  // byte becomes 200 and the three others zero.
  file[countoff] = 200;
  file[countoff + 1] = file[countoff + 2] = file[countoff + 3] = 0;
  // Missing data have to make the read fail instead of being filled up with grey rows, which is
  // what libjpeg does on its own when its input runs out.
  EXPECT_EQ(ReadStrip(file, 1, true), -1);
  EXPECT_TRUE(HasError(errors(), "ends before its last row")) << ::testing::PrintToString(errors());
  EXPECT_TRUE(HasError(errors(), "strip 1"));
  ClearDiagnostics();
  EXPECT_GT(ReadStrip(file, 0, true), 0);  // the others are untouched
  EXPECT_TRUE(errors().empty());
}

TEST_F(JpegTest, MissingOrCorruptTablesAreReported) {
  const Bytes file = YCbCrFile();
  uint32 off = 0, n = 0, entry = 0;
  ASSERT_TRUE(FindEntry(file, TIFFTAG_JPEGTABLES, &off, &n, &entry));
  {
    // Without JPEGTables the abbreviated unit has no quantisation table.
    Bytes f = file;
    // Renaming the tag hides the field while the size of the file and the other offsets stay as
    // they were.
    f[entry] = 0xFF;  // tag 347 becomes 0x1FF, an unknown tag
    f[entry + 1] = 0x01;
    EXPECT_EQ(ReadStrip(f, 0, true), -1);
    EXPECT_TRUE(HasError(errors(), "Quantization table")) << ::testing::PrintToString(errors());
    EXPECT_TRUE(HasError(errors(), "(strip 0)"));
  }
  ClearDiagnostics();
  {
    Bytes f = file;
    // The second byte of JPEGTables is the 0xD8 of the SOI marker, so the field no longer starts
    // as a JPEG stream.
    f[off + 1] = 0x00;  // no SOI
    EXPECT_EQ(ReadStrip(f, 0, true), -1);
    EXPECT_FALSE(errors().empty());
  }
  ClearDiagnostics();
  {
    Bytes f = file;
    // The loop starts at 2 to keep the SOI. The field passes the first look, and the failure has
    // to come from parsing what follows.
    for (uint32 i = 2; i < n; i++) f[off + i] = 0xAB;  // garbage after SOI
    EXPECT_EQ(ReadStrip(f, 0, true), -1);
    EXPECT_FALSE(errors().empty());
  }
}

TEST_F(JpegTest, FrameThatDisagreesWithTheDirectoryIsRefused) {
  const Bytes file = YCbCrFile();
  // Each case changes one directory value and leaves the JPEG data alone. The frame of strip 0
  // stays 203x48 with luma at 2x2 and chroma at 1x1, so a width of 219, strips of 32 rows or an
  // RGB photometric each contradict it.
  struct Case {
    const char* name;
    uint16 tag;
    uint32 value;
    const char* message;
  } cases[] = {
      {"width", TIFFTAG_IMAGEWIDTH, kW + 16, "frame where the directory gives"},
      {"rows", TIFFTAG_ROWSPERSTRIP, 32, "frame where the directory gives"},
      {"samples", TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB,
       "samples component 1 at 1x1 where the directory gives 2x2"},
  };
  for (const Case& c : cases) {
    Bytes f = file;
    uint32 off = 0, n = 0;
    ASSERT_TRUE(FindEntry(f, c.tag, &off, &n)) << c.name;
    // Writing the two low bytes works for SHORT and LONG fields alike, because the file is
    // little-endian and the values, old and new, fit in 16 bits.
    f[off] = uint8(c.value);
    f[off + 1] = uint8(c.value >> 8);
    ClearDiagnostics();
    Bytes out;
    EXPECT_EQ(ReadStrip(f, 0, false, &out), -1) << c.name;
    EXPECT_TRUE(HasError(errors(), c.message)) << c.name << ::testing::PrintToString(errors());
  }
  // Subsampling 1x1 in the directory, 2x2 in the frame.
  Bytes f = file;
  uint32 off = 0, n = 0;
  ASSERT_TRUE(FindEntry(f, TIFFTAG_YCBCRSUBSAMPLING, &off, &n));
  // The field is two SHORTs; the low bytes at off and off + 2 are the horizontal and the vertical
  // factor.
  f[off] = 1;
  f[off + 2] = 1;
  ClearDiagnostics();
  EXPECT_EQ(ReadStrip(f, 0, false), -1);
  EXPECT_TRUE(HasError(errors(), "where the directory gives 1x1"))
      << ::testing::PrintToString(errors());
}

// A grey interchange made by libjpeg itself with the coding options the writer never uses.
enum class Coding { kProgressive, kArithmetic, kRestarts };
Bytes GreyInterchange(const Bytes& grey, uint32 w, uint32 h, Coding coding) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard error manager ends the process on a fatal error, so a failure inside this helper
  // stops the test program instead of returning.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // Given a null buffer, libjpeg allocates one and may replace it as it grows. The pointer and
  // size are final after jpeg_finish_compress, and the caller frees the memory, which
  // jpeg_destroy_compress does not do.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so it is set first. They also reset the coding options,
  // so those are chosen afterwards.
  jpeg_set_defaults(&c);
  if (coding == Coding::kProgressive) jpeg_simple_progression(&c);
  if (coding == Coding::kArithmetic) c.arith_code = TRUE;
  // A restart marker after every 3 MCUs. A 97-pixel grey row has 13 blocks of 8 pixels, so the
  // intervals do not line up with the rows.
  if (coding == Coding::kRestarts) c.restart_interval = 3;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<uint8_t*>(&grey[size_t(c.next_scanline) * w]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  free(mem);
  return out;
}

Bytes LibjpegDecode(const Bytes& stream) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), (unsigned long)stream.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  // One byte per pixel, so this serves grey streams. The output size is known once
  // jpeg_start_decompress has run.
  Bytes out(size_t(d.output_width) * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out[size_t(d.output_scanline) * d.output_width];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

TEST_F(JpegTest, ProgressiveArithmeticAndRestartStreamsAreRead) {
  // Neither side is a multiple of 8, so the streams end in partial blocks on the right and at the
  // bottom.
  const uint32 w = 97, h = 61;
  const Bytes grey = PhotoCrop(w, h, 1);
  for (Coding coding : {Coding::kProgressive, Coding::kArithmetic, Coding::kRestarts}) {
    const Bytes stream = GreyInterchange(grey, w, h, coding);
    TiffBuilder b;
    const uint64_t off = b.AddData(stream);
    // A minimal directory with one strip holding the whole stream and no JPEGTables: the stream
    // carries its own tables. The tags are added in ascending order, as TIFF wants them.
    b.AddIfd()
        .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w})
        .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h})
        .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8})
        .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_JPEG})
        .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK})
        .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {off})
        .Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {1})
        .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {h})
        .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {stream.size()});
    MemStream in(b.Build());
    TiffPtr tif(in.Open("r"));
    ASSERT_NE(tif, nullptr);
    Bytes got(size_t(w) * h);
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 0, got.data(), -1), tmsize_t(got.size()))
        << int(coding) << ::testing::PrintToString(errors());
    // Checked against libjpeg's own decode first, which has to match exactly; the comparison with
    // the source then makes sure that the picture itself is right.
    EXPECT_EQ(got, LibjpegDecode(stream)) << int(coding);
    EXPECT_GE(Psnr(grey, got), 30.0);
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(JpegTest, MissingSubsamplingIsTakenFromTheFrame) {
  // 2x1 in the frames, no YCbCrSubsampling in the directory (whose default is 2x2).
  Bytes file = YCbCrFile(kBoth, kW, kH, 2, 1);
  // The reference is taken while the field is still present, so that it shows what the same strip
  // gives when the sampling is known.
  Bytes wanted;
  ASSERT_GT(ReadStrip(file, 1, false, &wanted), 0);
  uint32 off = 0, n = 0, entry = 0;
  ASSERT_TRUE(FindEntry(file, TIFFTAG_YCBCRSUBSAMPLING, &off, &n, &entry));
  // Changing the low byte is enough: 530 is 0x212. The entry stays in place, and just its tag no
  // longer means anything to the reader.
  file[entry] = 0xFF;  // 530 becomes 0x2FF, a tag nobody knows
  ClearDiagnostics();
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  uint16 h = 0, v = 0;
  // Asked before any strip is read, so the answer has to come from looking at a frame and not from
  // the default.
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(v, 1);
  Bytes got(size_t(TIFFStripSize(tif.get())));
  // The size shows which sampling was used: at 2x1 a strip has 48 rows of 102 blocks of 4 bytes,
  // 19584 bytes, where 2x2 would give 14688.
  ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 1, got.data(), -1), tmsize_t(wanted.size()));
  EXPECT_EQ(got, wanted);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(JpegTest, TwelveBitSamplesAreRefusedClearly) {
  // Reading: a directory that claims 12 bits.
  Bytes file = YCbCrFile();
  uint32 off = 0, n = 0;
  ASSERT_TRUE(FindEntry(file, TIFFTAG_BITSPERSAMPLE, &off, &n));
  // With one value the SHORT is in the entry; with three it takes 6 bytes and off points outside
  // it. The branches below patch the low byte of the one or of each.
  const uint32 bpsat = n == 1 ? off : 0;
  Bytes f = file;
  if (n == 1) {
    f[bpsat] = 12;
  } else {
    for (uint32 i = 0; i < n; i++) f[off + 2 * i] = 12;
  }
  EXPECT_EQ(ReadStrip(f, 0, false), -1);
  EXPECT_TRUE(HasError(errors(), "BitsPerSample 12 is not supported"))
      << ::testing::PrintToString(errors());
  // A 12-bit frame in an 8-bit directory.
  ClearDiagnostics();
  f = file;
  uint32 so = 0, sn = 0;
  ASSERT_TRUE(FindEntry(f, TIFFTAG_STRIPOFFSETS, &so, &sn));
  const uint32 strip0 = uint32(f[so] | f[so + 1] << 8 | f[so + 2] << 16 | uint32(f[so + 3]) << 24);
  const uint8_t sof[2] = {0xFF, 0xC0};
  // The search starts at the strip, and the first FF C0 after it is the baseline frame header of
  // strip 0.
  auto at = std::search(f.begin() + strip0, f.end(), sof, sof + 2);
  ASSERT_NE(at, f.end());
  at[4] = 12;  // the precision, after the marker and the segment length
  EXPECT_EQ(ReadStrip(f, 0, false), -1);
  EXPECT_TRUE(HasError(errors(), "precision 12")) << ::testing::PrintToString(errors());
  // Writing.
  ClearDiagnostics();
  MemStream out;
  TiffPtr tif(out.Open("w"));
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 16);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 12);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  // Sized for packed samples: 16 pixels of 12 bits take 24 bytes, times 16 rows.
  Bytes strip(16 * 24, 0);
  // The setters are not checked; the refusal is expected at the first write, when the codec sees
  // the whole directory.
  EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, strip.data(), tmsize_t(strip.size())), -1);
  EXPECT_TRUE(HasError(errors(), "BitsPerSample 12 is not supported"))
      << ::testing::PrintToString(errors());
}

TEST_F(JpegTest, WarningsOfCorruptDataNameTheStrip) {
  // Mode 0 puts the tables into the strips themselves, so strip 0 can be decoded without
  // JPEGTables.
  Bytes file = YCbCrFile(0);
  uint32 off = 0, n = 0;
  ASSERT_TRUE(FindEntry(file, TIFFTAG_STRIPOFFSETS, &off, &n));
  const uint32 strip0 =
      uint32(file[off] | file[off + 1] << 8 | file[off + 2] << 16 | file[off + 3] << 24);
  // A marker in the middle of the entropy-coded data of strip 0: libjpeg stops the segment
  // there and says so.
  uint32 bc = 0, bcn = 0;
  ASSERT_TRUE(FindEntry(file, TIFFTAG_STRIPBYTECOUNTS, &bc, &bcn));
  // Two bytes of the count are enough as long as the strip is shorter than 65536 bytes. Half of it
  // lies well past the headers, in the coded data.
  const uint32 len = uint32(file[bc] | file[bc + 1] << 8);
  file[strip0 + len / 2] = 0xFF;
  file[strip0 + len / 2 + 1] = 0xC8;
  Bytes out;
  EXPECT_GT(ReadStrip(file, 0, true, &out), 0);  // libjpeg completes the strip
  EXPECT_FALSE(warnings().empty());
  // The warnings start in libjpeg, which knows nothing of strips, so this checks that the strip
  // number is added to each of them on the way out.
  for (const Diagnostic& d : warnings())
    EXPECT_NE(d.message.find("(strip 0)"), std::string::npos) << d.message;
}

#else  // !VARNEX_HAVE_JPEG

TEST(JpegNotConfigured, SchemeIsKnownButRefusesItsData) {
  // This build has no fixture class around the test, so the diagnostics are captured by a local
  // object that has to exist before the first call.
  DiagnosticsCapture capture;
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_JPEG), 0);
  MemStream out;
  TiffPtr tif(out.Open("w"));
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // The scheme is accepted as a tag value, so the directory of such a file can still be handled;
  // the refusal comes when data have to be coded.
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_JPEG), 1);
  Bytes strip(64, 0);
  EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, strip.data(), 64), -1);
  ASSERT_FALSE(capture.errors().empty());
  // Compares the whole text, so a change to the message in the library has to be made here too.
  EXPECT_EQ(capture.errors().back().message, "JPEG compression support is not configured");
}

#endif  // VARNEX_HAVE_JPEG

}  // namespace
}  // namespace varnex_test
