// varnex-render as a program: the PNG decodes with libpng to the RGBA
// reader's raster, RGB when every pixel is opaque and RGBA otherwise; images
// the reader refuses fail with its message and leave no PNG behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tiff_builder.h"
#include "support/tool_runner.h"
#include "tiffio.h"

#ifdef VARNEX_RENDER_PROGRAM
#include <png.h>
#endif

namespace {

using varnex_test::ToolRun;

#ifdef VARNEX_RENDER_PROGRAM

bool Has(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// A decoded PNG. The pixels may be relied on only when ok is true; it stays false when the file
// cannot be opened or its data cannot be decoded.
struct Png {
  bool ok = false;
  uint32_t width = 0, height = 0;
  bool alpha = false;
  std::vector<uint32_t> pixels;  // packed as the RGBA reader packs them
};

// Reads with libpng's simplified interface in two steps: the first call fills in size and format
// from the header, and the second decodes into a buffer sized from them. A failed first step
// returns the default Png, with ok false.
Png ReadPng(const std::string& path) {
  Png p;
  png_image image{};
  // libpng requires the version to be set and the rest of the structure to be zero before the
  // first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  // This must be read before the next line overwrites the format: afterwards the alpha flag would
  // be set for every file, since the decoded pixels have alpha in any case.
  p.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;  // bytes R, G, B, A: the packed pixel on this host
  p.width = image.width;
  p.height = image.height;
  // The cast comes before the multiplication, so the product is formed in size_t and not in 32
  // bits.
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  // Stride 0 lets libpng use tightly packed rows. No background or colour map is needed, because
  // the requested format keeps alpha and is not colour-mapped.
  p.ok = png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr) != 0;
  return p;
}

// The RGBA reader's raster of directory `dir` in the given orientation.
std::vector<uint32_t> Raster(const std::string& path, uint16 dir, int orientation,
                             uint32_t* w = nullptr, uint32_t* h = nullptr) {
  // An empty raster is the sign of failure: the file did not open, the directory or its size could
  // not be read, or decoding failed. Callers must check for it before comparing.
  std::vector<uint32_t> raster;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return raster;
  // TIFFGetField writes through untyped variable arguments, so these must have exactly the 32-bit
  // type the library stores for the two tags.
  uint32 width = 0, height = 0;
  if (TIFFSetDirectory(tif, dir) && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) &&
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
    raster.resize(static_cast<size_t>(width) * height);
    // The final 1 makes the reader stop at the first error. A partly filled raster is then
    // cleared, so it cannot pass as the expected image.
    if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), orientation, 1))
      raster.clear();
  }
  TIFFClose(tif);
  if (w != nullptr) *w = width;
  if (h != nullptr) *h = height;
  return raster;
}

// Render runs the program, and Interop turns a short name into the path of a sample file. The name
// may contain folders, as in "ccitt/" or "../interop-codecs/", and the extension is added here.
class VarnexRender : public varnex_test::ToolTest {
 protected:
  ToolRun Render(const std::vector<std::string>& args) { return Run(VARNEX_RENDER_PROGRAM, args); }
  static std::string Interop(const std::string& name) {
    return std::string(VARNEX_TEST_DIR) + "/interop/" + name + ".tif";
  }
};

TEST_F(VarnexRender, PngHoldsTheReadersRaster) {
  // The options tell the program what to do; dir and orientation tell Raster the same thing. The
  // two must agree in each case, for instance {"-d", "2"} with dir 2.
  struct Case {
    const char* file;
    std::vector<std::string> options;
    uint16 dir;
    int orientation;
    bool alpha;
  };
  std::vector<Case> cases = {
      {"jdk_rgb8_lzw_pred2_ii", {}, 0, ORIENTATION_TOPLEFT, false},
      {"jdk_rgb8_lzw_pred2_ii", {"-o", "bottom"}, 0, ORIENTATION_BOTLEFT, false},
      {"jdk_rgb8_lzw_pred2_ii", {"-otop"}, 0, ORIENTATION_TOPLEFT, false},
      {"jdk_bilevel_miniswhite_lzw_mm", {}, 0, ORIENTATION_TOPLEFT, false},
      {"jdk_palette4_lzw_tiled_ii", {}, 0, ORIENTATION_TOPLEFT, false},
      {"kit_ycbcr8_sub22_ii", {}, 0, ORIENTATION_TOPLEFT, false},
      {"tf_big_rgb16_mm_tiled", {}, 0, ORIENTATION_TOPLEFT, false},
      {"tf_rgb8_separate_mm", {}, 0, ORIENTATION_TOPLEFT, false},
      {"tk_lzw_pred2_grey16_ii", {}, 0, ORIENTATION_TOPLEFT, false},
      {"utif_rgba8_assoc_mm", {}, 0, ORIENTATION_TOPLEFT, true},
      {"jdk_multipage_lzw_mm", {"-d", "2"}, 2, ORIENTATION_TOPLEFT, false},
#ifdef VARNEX_HAVE_CCITT
      {"ccitt/jdk_fax_g4_tiled_ii", {}, 0, ORIENTATION_TOPLEFT, false},
      {"ccitt/jdk_fax_g3_2d_fill_mm", {}, 0, ORIENTATION_TOPLEFT, false},
      {"ccitt/jdk_fax_rle_odd_mm", {"-o", "bottom"}, 0, ORIENTATION_BOTLEFT, false},
#endif
  };
#ifdef VARNEX_HAVE_JPEG
  // YCbCr JPEG in strips and tiles, and grey JPEG.
  for (const char* jpeg :
       {"../interop-codecs/jdk_jpeg_rgb8_ii", "../interop-codecs/jdk_jpeg_rgb8_tiled_mm",
        "../interop-codecs/jdk_jpeg_grey8_ii"})
    cases.push_back({jpeg, {}, 0, ORIENTATION_TOPLEFT, false});
#endif
  for (const Case& c : cases) {
    std::string label = c.file;
    for (const std::string& o : c.options) label += " " + o;
    SCOPED_TRACE(label);
    // Each round writes to the same name, so the program must also replace a PNG that is already
    // there.
    const std::string png = Path("out.png");
    std::vector<std::string> args = c.options;
    args.push_back(Interop(c.file));
    args.push_back(png);
    const ToolRun r = Render(args);
    ASSERT_EQ(r.status, 0) << r.err;
    uint32_t w = 0, h = 0;
    // The expected pixels come from the library called directly in this process, not from stored
    // images.
    const std::vector<uint32_t> want = Raster(Interop(c.file), c.dir, c.orientation, &w, &h);
    ASSERT_FALSE(want.empty());
    const Png got = ReadPng(png);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.width, w);
    EXPECT_EQ(got.height, h);
    EXPECT_EQ(got.alpha, c.alpha) << "RGBA only when some alpha is not 255";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the pixel lists.
    EXPECT_TRUE(got.pixels == want);
    // Nothing but the PNG may be left in the folder, so a leftover working file would fail here.
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.png"});
  }
  // The two orientations are each other's rows upside down.
  ASSERT_EQ(Render({Interop("tf_rgb8_separate_mm"), Path("top.png")}).status, 0);
  ASSERT_EQ(Render({"-o", "bottom", Interop("tf_rgb8_separate_mm"), Path("bottom.png")}).status, 0);
  const Png top = ReadPng(Path("top.png")), bottom = ReadPng(Path("bottom.png"));
  ASSERT_TRUE(top.ok && bottom.ok);
  // Row y of one image must equal row height - 1 - y of the other: with 10 rows, row 0 matches row
  // 9. The assertion ends the test at the first differing pixel.
  for (uint32_t y = 0; y < top.height; y++)
    for (uint32_t x = 0; x < top.width; x++)
      ASSERT_EQ(top.pixels[y * top.width + x], bottom.pixels[(top.height - 1 - y) * top.width + x]);
}

TEST_F(VarnexRender, RefusalsAndFailuresLeaveNoPng) {
  // The failing calls share this output name, apart from the one that aims at a folder that does
  // not exist, so the single listing at the end covers them together.
  const std::string png = Path("out.png");
  const std::string floats = Interop("gjs_float32_mm");
  ToolRun r = Render({floats, png});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, floats + ": Sorry, can not handle images with 32-bit samples.\n"))
      << r.err;

  varnex_test::TiffBuilder cut;  // the strip data is cut off
  cut.AddStripImage(64, 64);
  cut.TruncateTo(200);
  const std::string broken = Write("broken.tif", cut.Build());
  const std::string regression =
      std::string(VARNEX_TEST_DIR) + "/fuzz/regressions/unknown-entry-type-in-anonymous-field.tif";
  for (const std::string& bad : {broken, regression, Path("missing.tif")}) {
    SCOPED_TRACE(bad);
    r = Render({bad, png});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(bad + ": ", 0), 0u) << r.err;
  }
  r = Render({"-d", "3", Interop("jdk_exif_ii"), png});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, Interop("jdk_exif_ii") + ": no directory 3")) << r.err;
  // The input is the sample used just above, but the output folder does not exist, so the failure
  // expected here is in creating the PNG.
  r = Render({Interop("jdk_exif_ii"), Path("no/such/folder/out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "cannot create")) << r.err;
  // broken.tif was written by the test itself; anything else in the folder would be output left
  // behind by a failed run.
  EXPECT_EQ(Listing(), std::vector<std::string>{"broken.tif"});
}

TEST_F(VarnexRender, UsageAndBadArguments) {
  ToolRun r = Render({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: varnex-render ", 0), 0u) << r.out;
  // Each pair holds the arguments and a text that standard error must contain. The program takes
  // exactly two names, so none, one and three all bring up the usage text; "-1" after -d is taken
  // as its value and refused as a number.
  const std::vector<std::pair<std::vector<std::string>, const char*>> bad = {
      {{}, "usage:"},
      {{"a.tif"}, "usage:"},
      {{"a.tif", "b.png", "c"}, "usage:"},
      {{"-o", "left", "a.tif", "b.png"}, "-o needs top or bottom"},
      {{"-d", "-1", "a.tif", "b.png"}, "-d needs a directory number"},
      {{"-x", "a.tif", "b.png"}, "unknown option -x"},
  };
  for (const auto& c : bad) {
    r = Render(c.first);
    EXPECT_EQ(r.status, 1) << c.second;
    EXPECT_TRUE(Has(r.err, c.second)) << r.err;
  }
}

#else

// Needed because the tests above read the PNG back through libpng and cannot be compiled without
// it.
TEST(VarnexRender, NotBuilt) {
  GTEST_SKIP() << "varnex-render is not part of this build (no libpng)";
}

#endif

}  // namespace
