// Old-style JPEG (Compression 6): files laid out the ways old writers did, with the JPEG data
// made by libjpeg, decoded by Varnex and compared with libjpeg's own decode of the same data.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/ojpeg_files.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

namespace {

using varnex_test::DiagnosticsCapture;
using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;
using namespace varnex_test::ojpeg;

#ifdef VARNEX_HAVE_OJPEG

// libjpeg's decode: grey, RGB, or full-resolution YCbCr with the chroma of each sampling
// block repeated (no smoothing, so that the data units can be read back from it exactly).
Bytes Decode(const Bytes& jpeg, J_COLOR_SPACE space, bool fancy = true) {
  jpeg_decompress_struct d;
  jpeg_error_mgr e;
  // The standard handler ends the process on a fatal libjpeg error, so the data passed in has to
  // be a complete stream that libjpeg accepts.
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  // The settings below have to come after jpeg_read_header, which fills in the defaults, and
  // before jpeg_start_decompress, which acts on them. Without this one libjpeg guesses the colour
  // space of three components from markers and component ids, and could take them for RGB.
  if (d.num_components == 3) d.jpeg_color_space = JCS_YCbCr;
  d.out_color_space = space;
  d.do_fancy_upsampling = fancy ? TRUE : FALSE;
  jpeg_start_decompress(&d);
  // output_width, output_height and output_components are only final once jpeg_start_decompress
  // has run, so the buffer is sized here and not earlier.
  const size_t rowbytes = static_cast<size_t>(d.output_width) * d.output_components;
  Bytes out(rowbytes * d.output_height);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next row
  // in the buffer.
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + rowbytes * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// The delivered bytes of the rectangle (x0, y0, w, rows) of a decoded image of width
// `imgw` and height `imgh` with `comps` samples a pixel: pixels, or for YCbCr data units of
// hs x vs luma samples followed by Cb and Cr (`ycc` is full-resolution YCbCr). Pixels outside
// the image are 0.
Bytes Expected(const Bytes& img, uint32_t imgw, uint32_t imgh, int comps, int hs, int vs,
               uint32_t x0, uint32_t y0, uint32_t w, uint32_t rows) {
  Bytes out;
  // Coordinates here are those of the whole image. The bounds check lets tiles and sampling blocks
  // that reach over the right or bottom edge be asked for without special cases.
  auto at = [&](uint32_t x, uint32_t y, int c) -> uint8_t {
    if (x >= imgw || y >= imgh) return 0;
    return img[(static_cast<size_t>(y) * imgw + x) * comps + c];
  };
  // Grey and 1x1 data have no blocks to gather, so the samples are delivered pixel by pixel,
  // interleaved.
  if (comps != 3 || (hs == 1 && vs == 1)) {
    for (uint32_t y = 0; y < rows; y++)
      for (uint32_t x = 0; x < w; x++)
        for (int c = 0; c < comps; c++) out.push_back(at(x0 + x, y0 + y, c));
    return out;
  }
  // Block counts round up, so a partly filled block is still delivered whole: 3 rows with vs = 2
  // give (3 + 1) / 2 = 2 rows of blocks.
  for (uint32_t by = 0; by < (rows + vs - 1) / vs; by++)
    for (uint32_t bx = 0; bx < (w + hs - 1) / hs; bx++) {
      // A 2x2 block gives 6 bytes: four luma samples row by row, then one Cb and one Cr. The
      // chroma is taken from the block's top left pixel, which is exact only when the image was
      // decoded with fancy upsampling off, since then the whole block has the same chroma.
      const uint32_t x = x0 + bx * hs, y = y0 + by * vs;
      for (int j = 0; j < vs; j++)
        for (int i = 0; i < hs; i++) out.push_back(at(x + i, y + j, 0));
      out.push_back(at(x, y, 1));
      out.push_back(at(x, y, 2));
    }
  return out;
}

// Every strip or tile decoded, one after the other; empty when a read fails.
Bytes ReadUnits(TIFF* tif) {
  const bool tiled = TIFFIsTiled(tif);
  const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  Bytes all;
  for (uint32_t s = 0; s < n; s++) {
    // This is the size of a full unit. The last strip of an image may deliver less, so only the
    // `got` bytes are appended below.
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    Bytes buf(static_cast<size_t>(size));
    const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, s, buf.data(), size)
                               : TIFFReadEncodedStrip(tif, s, buf.data(), size);
    // One failed or empty unit discards what was read before it; ExpectReadFails relies on that
    // empty result.
    if (got <= 0) return {};
    all.insert(all.end(), buf.begin(), buf.begin() + got);
  }
  return all;
}

// Every scanline of a stripped image, in order (a row of sampling blocks spans v of them).
Bytes ReadScanlines(TIFF* tif) {
  // One row buffer is reused for the whole image. Rows are asked for in ascending order from 0,
  // and a failure at any of them gives an empty result, as in ReadUnits.
  Bytes all, row(static_cast<size_t>(TIFFScanlineSize(tif)));
  uint32_t h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  for (uint32_t y = 0; y < h; y++) {
    if (TIFFReadScanline(tif, row.data(), y, 0) != 1) return {};
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

// Cuts a decode of the whole image into the units of the layout, in the order in which ReadUnits
// returns them. `ycc` has to be kW x kH with l.comps samples a pixel, decoded without fancy
// upsampling.
Bytes ExpectedFromImage(const Layout& l, const Bytes& ycc) {
  Bytes all;
  for (uint32_t s = 0; s < UnitCount(l); s++) {
    uint32_t x0, y0, w, rows;
    UnitRect(l, s, &x0, &y0, &w, &rows);
    const Bytes u = Expected(ycc, kW, kH, l.comps, l.hs, l.vs, x0, y0, w, rows);
    all.insert(all.end(), u.begin(), u.end());
  }
  return all;
}

// The values after the name are components, horizontal and vertical sampling, and whether the
// image is tiled. The 1x1 entry takes the interleaved path of Expected although it has three
// components.
const Layout kLayouts[] = {
    {"grey strips", 1, 1, 1, false},      {"YCbCr 2x1 strips", 3, 2, 1, false},
    {"YCbCr 2x2 strips", 3, 2, 2, false}, {"YCbCr 1x1 strips", 3, 1, 1, false},
    {"grey tiles", 1, 1, 1, true},        {"YCbCr 2x2 tiles", 3, 2, 2, true},
    {"YCbCr 2x1 tiles", 3, 2, 1, true},
};

// One JPEG stream covers the whole image here, so a single libjpeg decode is the reference for
// every strip and tile, whichever part of the stream a unit falls in.
TEST(OJPEG, InterchangeIsSlicedIntoStripsAndTiles) {
  for (const Layout& l : kLayouts) {
    for (const char* mode : {"r", "rm"}) {
      SCOPED_TRACE(std::string(l.name) + " mode " + mode);
      const InterchangeFile f = MakeInterchangeFile(l);
      const Bytes ycc = Decode(f.jpeg, l.comps == 1 ? JCS_GRAYSCALE : JCS_YCbCr, false);
      MemStream in(f.file);
      TiffPtr tif(in.Open(mode));
      ASSERT_NE(tif, nullptr);
      EXPECT_EQ(ReadUnits(tif.get()), ExpectedFromImage(l, ycc));
      if (!l.tiled) {
        // This pass starts again at row 0 on a handle that has just decoded its last strip, so it
        // also checks that the decoder can go back to the beginning.
        EXPECT_EQ(ReadScanlines(tif.get()), ExpectedFromImage(l, ycc));
      }
    }
  }
}

// Here each unit is a JPEG stream of its own. MakeTablesFile hands back complete streams in
// `units`, which libjpeg can decode one at a time for the reference.
TEST(OJPEG, TablesInTagsBuildEachUnitsStream) {
  for (const Layout& l : kLayouts) {
    for (uint16_t restart : {0, 2}) {
      SCOPED_TRACE(std::string(l.name) + " restart " + std::to_string(restart));
      std::vector<Bytes> units;
      TablesOptions opt;
      opt.restart = restart;
      const Bytes file = MakeTablesFile(l, &units, opt);
      Bytes expected;
      for (uint32_t s = 0; s < units.size(); s++) {
        uint32_t x0, y0, w, rows;
        UnitRect(l, s, &x0, &y0, &w, &rows);
        const Bytes ycc = Decode(units[s], l.comps == 1 ? JCS_GRAYSCALE : JCS_YCbCr, false);
        // The decoded unit is its own little image of w x rows pixels, so these serve as the image
        // size too and the rectangle starts at 0, 0 instead of x0, y0.
        const Bytes u = Expected(ycc, w, rows, l.comps, l.hs, l.vs, 0, 0, w, rows);
        expected.insert(expected.end(), u.begin(), u.end());
      }
      MemStream in(file);
      TiffPtr tif(in.Open("r"));
      ASSERT_NE(tif, nullptr);
      EXPECT_EQ(ReadUnits(tif.get()), expected);
    }
  }
}

TEST(OJPEG, ColorModeRgbDeliversFullResolutionRgb) {
  const Layout l = {"YCbCr 2x2 strips", 3, 2, 2, false};
  const InterchangeFile f = MakeInterchangeFile(l);
  MemStream in(f.file);
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  // The mode changes what a scanline and a strip hold, so the sizes are asked for only after it is
  // set: 2x2 data units take 6 bytes for 4 pixels, RGB takes 12.
  ASSERT_TRUE(TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB));
  int mode = -1;
  EXPECT_TRUE(TIFFGetField(tif.get(), TIFFTAG_JPEGCOLORMODE, &mode));
  EXPECT_EQ(mode, JPEGCOLORMODE_RGB);
  EXPECT_EQ(TIFFScanlineSize(tif.get()), static_cast<tmsize_t>(kW * 3));
  EXPECT_EQ(TIFFStripSize(tif.get()), static_cast<tmsize_t>(kW * 3 * kRps));
  // Fancy upsampling stays on for this reference. Strips are full width and in order, so their RGB
  // rows joined together are the whole image and need no slicing.
  const Bytes rgb = Decode(f.jpeg, JCS_RGB);
  EXPECT_EQ(ReadUnits(tif.get()), rgb);
  // Back to the stored data units.
  ASSERT_TRUE(TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RAW));
  EXPECT_EQ(ReadUnits(tif.get()), ExpectedFromImage(l, Decode(f.jpeg, JCS_YCbCr, false)));
}

TEST(OJPEG, RendersThroughTheRgbaReader) {
  for (const Layout& l : {Layout{"2x2", 3, 2, 2, false}, Layout{"2x1 tiles", 3, 2, 1, true},
                          Layout{"grey", 1, 1, 1, false}}) {
    SCOPED_TRACE(l.name);
    const InterchangeFile f = MakeInterchangeFile(l);
    MemStream in(f.file);
    TiffPtr tif(in.Open("r"));
    ASSERT_NE(tif, nullptr);
    std::vector<uint32_t> raster(kW * kH);
    // The top left orientation makes raster[i] the same pixel as the i-th one of libjpeg's output;
    // another origin would compare different rows.
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif.get(), kW, kH, raster.data(), ORIENTATION_TOPLEFT, 0),
              1);
    const Bytes ref = Decode(f.jpeg, l.comps == 1 ? JCS_GRAYSCALE : JCS_RGB, false);
    int worst = 0;
    for (size_t i = 0; i < raster.size(); i++)
      for (int c = 0; c < 3; c++) {
        // A grey reference has one sample a pixel, which is expected in all three channels. The
        // raster holds red in its lowest byte, then green and blue, hence the shift by 8 * c.
        const int want = ref[i * l.comps + (l.comps == 1 ? 0 : c)];
        const int got = static_cast<int>((raster[i] >> (8 * c)) & 0xff);
        worst = std::max(worst, std::abs(want - got));
      }
    // The colour conversions may round differently, so each channel may be up to 3 levels off.
    EXPECT_LE(worst, 3);
  }
}

TEST(OJPEG, DefectsOfOldWritersAreReadWithAWarning) {
  // Every case has to decode as this layout, whatever its directory claims.
  const Layout l = {"YCbCr 2x1 strips", 3, 2, 1, false};
  struct Case {
    const char* name;
    InterchangeFile f;
    const char* warning;  // a part of the expected warning
  };
  const Case cases[] = {
      {"length missing", MakeInterchangeFile(l, false), "JPEGInterchangeFormatLength is missing"},
      {"length too short", MakeInterchangeFile(l, true, 100), "too short"},
      {"offsets at SOI", MakeInterchangeFile(l, true, 0, 0, 0, true), "StripOffsets"},
      {"photometric RGB", MakeInterchangeFile(l, true, 0, PHOTOMETRIC_RGB), "YCbCr instead of RGB"},
      {"subsampling disagrees", MakeInterchangeFile(Layout{"", 3, 2, 1, false}, true, 0, 0, 1),
       "YCbCrSubsampling 1x2 disagrees"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is set up before the file is opened, so that warnings given while opening count
    // as well as those given while reading.
    DiagnosticsCapture diags;
    MemStream in(c.f.file);
    TiffPtr tif(in.Open("r"));
    ASSERT_NE(tif, nullptr);
    uint16_t hs = 0, vs = 0;
    // The sampling reported has to be that of the JPEG data: the last case has 1x2 in its
    // directory and must still give 2x1 here.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
    EXPECT_EQ(hs, 2);
    EXPECT_EQ(vs, 1);
    EXPECT_EQ(ReadUnits(tif.get()), ExpectedFromImage(l, Decode(c.f.jpeg, JCS_YCbCr, false)));
    EXPECT_TRUE(diags.errors().empty());
    // One matching warning is enough and others may come with it, while no error at all is
    // allowed.
    bool found = false;
    for (const auto& w : diags.warnings())
      found = found || w.message.find(c.warning) != std::string::npos;
    EXPECT_TRUE(found) << "no warning with \"" << c.warning << "\"";
  }
}

// A malformed file opens, and reading its image fails with an error, never outside its data.
void ExpectReadFails(const Bytes& file, const char* error) {
  DiagnosticsCapture diags;
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  // Opening has to succeed above; the failure is expected only when the image data is read.
  EXPECT_TRUE(ReadUnits(tif.get()).empty());
  bool found = false;
  for (const auto& e : diags.errors()) found = found || e.message.find(error) != std::string::npos;
  EXPECT_TRUE(found) << "no error with \"" << error << "\"";
}

TEST(OJPEG, MalformedDataFailsTheRead) {
  const Layout strips = {"YCbCr 2x2 strips", 3, 2, 2, false};
  {
    SCOPED_TRACE("grey stream for three samples");
    const Layout grey = {"grey", 1, 1, 1, false};
    InterchangeFile g = MakeInterchangeFile(grey);
    InterchangeFile y = MakeInterchangeFile(strips);
    // The grey interchange under a YCbCr directory: the same layout, other JPEG data.
    Bytes file = y.file;
    // The JPEG data starts right after the 8 byte TIFF header. It is overwritten in place, so the
    // directory and its offsets stay valid; the grey stream must fit in the space of the one it
    // replaces.
    std::copy(g.jpeg.begin(), g.jpeg.end(), file.begin() + 8);
    ExpectReadFails(file, "component count disagrees");
  }
  {
    SCOPED_TRACE("entropy data cut short");
    std::vector<Bytes> units;
    TablesOptions opt;
    opt.keep = 10;
    ExpectReadFails(MakeTablesFile(strips, &units, opt), "Not enough data");
  }
  {
    SCOPED_TRACE("Huffman table counts beyond the table");
    std::vector<Bytes> units;
    Bytes file = MakeTablesFile(strips, &units);
    // The DC table of component 0 is the second data block after the strips' data: claim
    // 255 codes of length 1 in it.
    MemStream in(file);
    // The intact file is opened once just to learn where the table lies.
    TiffPtr tif(in.Open("r"));
    ASSERT_NE(tif, nullptr);
    uint32_t count = 0;
    const uint32_t* dc = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_JPEGDCTABLES, &count, &dc));
    // `dc` points to memory that belongs to the handle, so the offset is copied out before the
    // handle is closed.
    const uint32_t at = dc[0];
    tif.reset();
    // A Huffman table begins with its counts of codes by length, and only two codes of length 1
    // can exist.
    file[at] = 255;
    ExpectReadFails(file, "Huffman table");
  }
  {
    SCOPED_TRACE("table offset past the end of the file");
    std::vector<Bytes> units;
    TablesOptions opt;
    // An offset of 1 GiB lies far beyond the end of this small file.
    opt.q_at = 1u << 30;
    ExpectReadFails(MakeTablesFile(strips, &units, opt), "quantisation table");
  }
}

TEST(OJPEG, WritingIsRefused) {
  DiagnosticsCapture diags;
  MemStream out;
  TiffPtr tif(out.Open("w"));
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // Choosing the compression is accepted; the refusal comes with the first write of data.
  ASSERT_TRUE(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_OJPEG));
  Bytes row(8);
  EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, row.data(), 8), -1);
  // Stops the test when nothing was reported, as the next line takes the first error.
  ASSERT_FALSE(diags.errors().empty());
  EXPECT_NE(diags.errors()[0].message.find("not supported for writing"), std::string::npos);
}

#else  // !VARNEX_HAVE_OJPEG

TEST(OJPEG, NotConfiguredInThisBuild) { EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_OJPEG), 0); }

#endif

}  // namespace
