// varnex-copy as a program: copies read back to the same samples and tags in
// Varnex (and in the peer readers, for the variants they read), in every
// layout, byte order and flavour asked for; failures leave no partial output.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ojpeg_files.h"
#include "support/tiff_builder.h"
#include "support/tool_runner.h"
#include "tiffio.h"

namespace {

using varnex_test::Pattern;
using varnex_test::TiffBuilder;
using varnex_test::ToolRun;

#ifdef VARNEX_COPY_PROGRAM

// Plain, case-sensitive substring search, so "-l" does not match "-L". The tests use it for
// messages as well as for the option text in their trace labels.
bool Has(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// The decoded samples of the current directory, pixel-interleaved, rows of
// whole bytes, whatever the strip or tile layout and planar configuration.
std::vector<uint8_t> Samples(TIFF* tif) {
  // TIFFGetField leaves its argument alone when a tag is absent, so these initial values stand in
  // for missing tags: 1 bit, one sample, contiguous planes.
  uint32 w = 0, h = 0;
  uint16 bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
  // With a single sample per pixel, separate and contiguous storage hold the same bytes, so such
  // an image takes the simpler one-plane path.
  const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  const uint16 planes = separate ? spp : 1;
  // Rounds up to whole bytes: a 1-bit row of 10 pixels gives (10 + 7) / 8 = 2. A separate plane
  // counts one sample per pixel, so 20 RGB pixels of 8 bits take 20 bytes in each plane but 60
  // when contiguous.
  const size_t row = (static_cast<size_t>(w) * (separate ? 1 : spp) * bps + 7) / 8;
  // Zero-filled, and sized as if no sample were subsampled. Subsampled YCbCr decodes to fewer
  // bytes, and the rest of each strip's area stays zero; two such images compare equal when their
  // strips are laid out alike.
  std::vector<std::vector<uint8_t>> plane(planes, std::vector<uint8_t>(row * h));
  for (uint16 s = 0; s < planes; s++) {
    if (TIFFIsTiled(tif)) {
      uint32 tw = 0, tl = 0;
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
      // The buffer holds one whole tile, padding included, and is reused for each tile of the
      // plane.
      std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
      const size_t trow = static_cast<size_t>(TIFFTileRowSize(tif));
      for (uint32 y = 0; y < h; y += tl)
        for (uint32 x = 0; x < w; x += tw) {
          const uint32 t = TIFFComputeTile(tif, x, y, 0, s);
          // A failed read gives up on the whole image. The empty result is how a caller can tell
          // failure from decoded samples.
          if (TIFFReadEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size())) < 0)
            return {};
          // Byte position of the tile in the image row, and how much of it is image. With w = 20,
          // 16-pixel tiles and one 8-bit sample, the second tile starts at 16 / 16 * 16 = 16 and n
          // = min(16, 20 - 16) = 4, which drops the 12 padding bytes.
          const size_t at = x / tw * trow, n = std::min(trow, row - at);
          // Tiles in the bottom row may reach below the image; the test on y + j drops those rows,
          // which would otherwise be written past the end of the plane.
          for (uint32 j = 0; j < tl && y + j < h; j++)
            memcpy(&plane[s][(y + j) * row + at], &tile[j * trow], n);
        }
    } else {
      uint32 rps = h;
      TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
      // RowsPerStrip may exceed the image height, as its default for a one-strip image does.
      // Clamped to h, it makes the loop run once.
      if (rps > h) rps = h;
      std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
      for (uint32 y = 0; y < h; y += rps) {
        // The plane number selects the strip only when planes are separate; for contiguous data it
        // is 0 here.
        const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, s), strip.data(),
                                                  static_cast<tmsize_t>(strip.size()));
        if (got < 0) return {};
        // Copies no more than was decoded and no more than the plane has room for. With 10 rows in
        // strips of 4, the strip at row 8 contributes at most 2 rows.
        memcpy(&plane[s][y * row], strip.data(), std::min(static_cast<size_t>(got), (h - y) * row));
      }
    }
  }
  // A single plane is already pixel-interleaved.
  if (!separate) return plane[0];
  std::vector<uint8_t> out(row * h * spp);
  // Interleaving works in units of whole bytes per sample, so separate planes need a depth that is
  // a multiple of 8. For 8-bit RGB, sample 2 of pixel 4 lands at byte 4 * 3 + 2 = 14; with 16 bits
  // it starts at byte 28.
  const size_t b = bps / 8;
  for (size_t px = 0; px < static_cast<size_t>(w) * h; px++)
    for (uint16 s = 0; s < spp; s++) memcpy(&out[(px * spp + s) * b], &plane[s][px * b], b);
  return out;
}

// The directory report without the lines that describe the layout, which a
// copy may change on purpose, and without offsets.
std::string Tags(TIFF* tif) {
  std::istringstream in(varnex_test::DirectoryReport(tif));
  // Each text is looked for anywhere in a line, and one match drops the line. A tag added here is
  // no longer compared by any test that uses Tags.
  static const char* const kLayout[] = {
      "Directory at offset",  "Compression Scheme", "Rows/Strip",    "Tile Width",    "Tile Length",
      "Planar Configuration", "Predictor",          "EXIFIFDOffset", "SubIFD Offsets"};
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    bool skip = false;
    for (const char* k : kLayout) skip = skip || Has(line, k);
    if (!skip) kept += line + "\n";
  }
  return kept;
}

// What two files must agree on, image by image. Empty samples mean that a strip or tile could not
// be read; an empty exif means that no EXIF directory was read.
struct Image {
  std::vector<uint8_t> samples;
  std::string tags;
  std::string exif;  // the EXIF directory's report, when there is one
};

// Every image of a file: the main chain, each followed by its SubIFDs.
std::vector<Image> Images(const std::string& path) {
  std::vector<Image> images;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  // A file that does not open gives an empty list, so callers check the list or its size before
  // they trust a comparison.
  if (tif == nullptr) return images;
  // TIFFSetDirectory fails for the first number past the end of the chain, which ends the loop.
  for (uint16 d = 0; TIFFSetDirectory(tif, d); d++) {
    // Reading an EXIF directory or a SubIFD replaces the current directory, so its offset is kept
    // as the way back.
    const uint64 here = TIFFCurrentDirOffset(tif);
    images.push_back({Samples(tif), Tags(tif), ""});
    uint64 exif = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) && TIFFReadEXIFDirectory(tif, exif)) {
      // The EXIF directory is current at this point, so Tags reports on it and not on the image.
      images.back().exif = Tags(tif);
      // Back to the image, because the SubIFD tag is looked up next and belongs to the image's
      // directory.
      TIFFSetSubDirectory(tif, here);
    }
    uint16 n = 0;
    uint64* subs = nullptr;
    // The offsets are copied because subs points to memory the library holds for the current
    // directory, and the first TIFFSetSubDirectory below releases it.
    std::vector<uint64> offs;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &subs)) offs.assign(subs, subs + n);
    for (uint64 off : offs)
      if (TIFFSetSubDirectory(tif, off)) images.push_back({Samples(tif), Tags(tif), ""});
    TIFFSetSubDirectory(tif, here);
  }
  TIFFClose(tif);
  return images;
}

// How a file is stored, as opposed to what it holds: the properties that Tags and Samples hide and
// that the options are meant to change.
struct Layout {
  bool big, big_endian, tiled;
  uint16 planar, compression, predictor;
};

Layout LayoutOf(const std::string& path) {
  // All fields start at zero, which is also the result for a file that does not open. A predictor
  // of 0 therefore means that the library reported no Predictor tag, and the test tables use it in
  // that sense.
  Layout l{};
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return l;
  const std::vector<uint8_t> head = varnex_test::ReadFile(path);
  // The version number fills bytes 2 and 3 in the file's own byte order: 42 for classic TIFF, 43
  // for BigTIFF. Little-endian files have the 43 in byte 2 and big-endian ones in byte 3, so both
  // are tried.
  l.big = head.size() > 3 && (head[2] == 43 || head[3] == 43);
  l.big_endian = TIFFIsBigEndian(tif) != 0;
  l.tiled = TIFFIsTiled(tif) != 0;
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &l.compression);
  TIFFGetField(tif, TIFFTAG_PREDICTOR, &l.predictor);
  TIFFClose(tif);
  return l;
}

// The fixture for the tests below. Running programs, writing inputs and listing the working
// directory come from ToolTest; this class adds the program under test and the path of the sample
// files, which lie outside that directory.
class VarnexCopy : public varnex_test::ToolTest {
 protected:
  // Arguments go in command-line order: options, then one or more inputs, then the output last.
  ToolRun Copy(const std::vector<std::string>& args) { return Run(VARNEX_COPY_PROGRAM, args); }
  static std::string Interop(const std::string& name) {
    return std::string(VARNEX_TEST_DIR) + "/interop/" + name + ".tif";
  }
};

// The scheme a -c value names.
uint16 CompressionOf(const std::string& value) {
  // Keeps what precedes the first colon, so "zstd:22:2" gives "zstd". Without a colon find returns
  // npos and substr keeps the whole value.
  const std::string name = value.substr(0, value.find(':'));
  // Names not listed here end up as COMPRESSION_NONE, "none" among them. A scheme used in a table
  // that calls this function needs its own row, or the check for a configured codec would ask
  // about the wrong scheme.
  return name == "lzw"       ? COMPRESSION_LZW
         : name == "deflate" ? COMPRESSION_DEFLATE
         : name == "adobe"   ? COMPRESSION_ADOBE_DEFLATE
         : name == "zstd"    ? COMPRESSION_ZSTD
         : name == "lzma"    ? COMPRESSION_LZMA
         : name == "jbig"    ? COMPRESSION_JBIG
                             : COMPRESSION_NONE;
}

// The layout test and the PackBits test both run over this list, so a new entry has to pass every
// variant of each. Both single out kit_ycbcr8_sub22_ii by name, because most changes of layout are
// refused for it.
const char* const kInterop[] = {
    "gjs_float32_mm",
    "jdk_bilevel_miniswhite_lzw_mm",
    "jdk_exif_ii",
    "jdk_lzw_big_table_mm",
    "jdk_multipage_lzw_mm",
    "jdk_palette4_lzw_tiled_ii",
    "jdk_rgb8_lzw_pred2_ii",
    "kit_ycbcr8_sub22_ii",
    "tf_big_rgb16_mm_tiled",
    "tf_rgb8_separate_mm",
    "tf_tags_ii",
};

// Copies each file with each set of options, then compares samples, tags and EXIF with the
// input's, and checks the layout against what the options ask for. The expected layout is worked
// out from the input's layout and the option text in the label, so a new variant mostly needs just
// a new table row.
TEST_F(VarnexCopy, InteropFilesKeepTheirSamplesAndTagsInEveryLayout) {
  struct Variant {
    std::vector<std::string> args;
    bool changes_layout;  // strips, tiles or planes differ from the input's
  };
  // The entry without options matters on its own: a plain copy has to keep the byte order,
  // compression and predictor of its input.
  const std::vector<Variant> variants = {
      {{}, false},
      {{"-c", "none"}, false},
      {{"-c", "lzw"}, false},
      {{"-c", "zstd"}, false},
      {{"-c", "lzma:1"}, false},
      {{"-r", "3"}, true},
      {{"-t", "-w", "16", "-l", "32"}, true},
      {{"-p", "separate"}, true},
      {{"-p", "contig"}, true},
      {{"-B", "-8"}, false},
      {{"-L"}, false},
  };
  for (const char* name : kInterop) {
    const std::string in = Interop(name);
    const std::vector<Image> want = Images(in);
    // An unreadable input would otherwise leave nothing to compare.
    ASSERT_FALSE(want.empty()) << name;
    for (const Variant& v : variants) {
      // Skips schemes this build cannot write. The test for empty comes first because the plain
      // variant has no element 0.
      if (!v.args.empty() && v.args[0] == "-c" && !TIFFIsCODECConfigured(CompressionOf(v.args[1])))
        continue;
      // The label serves as trace text and as the source of the expectations below, as in
      // "tf_tags_ii -B -8". That works because the file names contain no hyphen that could pass
      // for an option.
      std::string label = name;
      for (const std::string& a : v.args) label += " " + a;
      SCOPED_TRACE(label);
      const std::string out = Path("out.tif");
      std::vector<std::string> args = v.args;
      args.push_back(in);
      args.push_back(out);
      const ToolRun r = Copy(args);
      // New strips, new tiles or separate planes are refused for the subsampled image. "-p contig"
      // is excepted and has to succeed like the other variants.
      if (v.changes_layout && std::string(name) == "kit_ycbcr8_sub22_ii" &&
          !(v.args[0] == "-p" && v.args[1] == "contig")) {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.err, in + ": the strip or tile layout of a subsampled YCbCr image"))
            << r.err;
        EXPECT_EQ(Listing(), std::vector<std::string>{}) << "no output is left behind";
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<Image> got = Images(out);
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < want.size(); k++) {
        // Samples returns an empty vector on a failed read, and two empty vectors are equal, so
        // the comparison below means something only after this check.
        EXPECT_FALSE(got[k].samples.empty()) << "image " << k;
        EXPECT_TRUE(got[k].samples == want[k].samples) << "image " << k;
        EXPECT_EQ(got[k].tags, want[k].tags) << "image " << k;
        EXPECT_EQ(got[k].exif, want[k].exif) << "image " << k;
      }
      const Layout l = LayoutOf(out), il = LayoutOf(in);
      EXPECT_EQ(l.big, Has(label, "-8")) << "BigTIFF only when asked (or needed)";
      // -B forces big-endian, -L little-endian, and otherwise the input decides. For a big-endian
      // input with -L this gives false || (true && !true), which is false.
      EXPECT_EQ(l.big_endian, Has(label, "-B") || (il.big_endian && !Has(label, "-L")));
      if (v.args.empty()) {
        EXPECT_EQ(l.big_endian, il.big_endian);
        EXPECT_EQ(l.compression, il.compression);
        EXPECT_EQ(l.predictor, il.predictor);
      }
      // Whatever the input used, the scheme given with -c wins.
      if (Has(label, "-c ")) {
        EXPECT_EQ(l.compression, CompressionOf(v.args[1]));
      }
      // -t makes tiles, -r makes strips, and without either the input's kind is kept: a tiled
      // input stays tiled under -c or -p but not under -r 3.
      EXPECT_EQ(l.tiled, Has(label, "-t") || (il.tiled && !Has(label, "-r")));
      EXPECT_EQ(Listing(), std::vector<std::string>{"out.tif"}) << "no temporary file is left";
      // Each variant starts with an empty directory. A leftover output would break the empty
      // listing expected after a refusal, and could pass for the result of the next copy.
      remove(out.c_str());
    }
  }
}

// The number after the scheme picks the predictor: 2 for horizontal differencing, 3 for floating
// point. Two accepted copies are followed by one the library rejects, which must leave the second
// copy untouched.
TEST_F(VarnexCopy, PredictorsAndTheirRefusals) {
  const std::string out = Path("out.tif");
  ToolRun r = Copy({"-c", "lzw:2", Interop("tf_big_rgb16_mm_tiled"), out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LayoutOf(out).predictor, PREDICTOR_HORIZONTAL);
  EXPECT_TRUE(Images(out)[0].samples == Images(Interop("tf_big_rgb16_mm_tiled"))[0].samples);
  // Overwrites the first copy. The input holds 32-bit floating-point samples, the kind this
  // predictor is made for.
  r = Copy({"-c", "lzw:3", Interop("gjs_float32_mm"), out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LayoutOf(out).predictor, PREDICTOR_FLOATINGPOINT);
  EXPECT_TRUE(Images(out)[0].samples == Images(Interop("gjs_float32_mm"))[0].samples);
  // The library refuses horizontal differencing of 1-bit samples; the old OUT stays.
  const std::vector<uint8_t> before = varnex_test::ReadFile(out);
  r = Copy({"-c", "lzw:2", Interop("jdk_bilevel_miniswhite_lzw_mm"), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, out + ": PredictorSetup: Horizontal differencing")) << r.err;
  EXPECT_TRUE(varnex_test::ReadFile(out) == before);
  // The listing would also show a temporary file left beside the output.
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.tif"});
}

// -c webp and -c lerc write those schemes with their options; lossless ones keep the samples.
TEST_F(VarnexCopy, WebPAndLercOptions) {
  const std::string out = Path("out.tif");
  struct Case {
    const char* option;
    uint16 scheme;
    const char* input;
    // True where the samples must come back unchanged. Plain webp and webp:30 are lossy, so for
    // them the test checks the scheme and the number of images but not the pixels.
    bool exact;
  } cases[] = {
      {"webp", COMPRESSION_WEBP, "jdk_rgb8_lzw_pred2_ii", false},
      {"webp:30", COMPRESSION_WEBP, "jdk_rgb8_lzw_pred2_ii", false},
      {"webp:lossless", COMPRESSION_WEBP, "utif_rgba8_assoc_mm", true},
      {"lerc", COMPRESSION_LERC, "tf_big_rgb16_mm_tiled", true},
      {"lerc:deflate", COMPRESSION_LERC, "gjs_float32_mm", true},
      {"lerc:zstd", COMPRESSION_LERC, "tk_lzw_pred2_grey16_ii", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ToolRun r = Copy({"-c", c.option, Interop(c.input), out});
    // A missing codec is not skipped here: the tool must still exit with 1 and say that the scheme
    // cannot be written.
    if (!TIFFIsCODECConfigured(c.scheme)) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(Has(r.err, "cannot be written")) << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LayoutOf(out).compression, c.scheme);
    const std::vector<Image> got = Images(out), want = Images(Interop(c.input));
    ASSERT_EQ(got.size(), want.size());
    if (c.exact) {
      EXPECT_TRUE(got[0].samples == want[0].samples);
    }
    if (c.scheme == COMPRESSION_LERC) {
      TIFF* tif = TIFFOpen(out.c_str(), "r");
      ASSERT_NE(tif, nullptr);
      // Starts at a value that no case expects, so a call that stores nothing cannot be taken for
      // "no extra compression".
      int wrap = -1;
      ASSERT_EQ(TIFFGetField(tif, TIFFTAG_LERC_ADD_COMPRESSION, &wrap), 1);
      // The tag's values are 0 for none, 1 for Deflate and 2 for Zstandard. "lerc:zstd" lacks
      // "deflate" and contains "zstd", so 2 is expected.
      EXPECT_EQ(wrap, Has(c.option, "deflate") ? 1 : Has(c.option, "zstd") ? 2 : 0);
      TIFFClose(tif);
    }
  }
  // These values fail while the options are parsed, so the message is the same whether or not the
  // codecs are built in. 0 and 101 lie just outside the quality range, and "webpx" shows that the
  // name has to match as a whole.
  for (const char* bad : {"webp:0", "webp:101", "webp:lossy", "lerc:lzma", "webpx"}) {
    ToolRun r = Copy({"-c", bad, Interop("jdk_rgb8_lzw_pred2_ii"), out});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_TRUE(Has(r.err, "-c needs a compression")) << r.err;
  }
}

TEST_F(VarnexCopy, LevelsPredictorsAndJbigOfTheFurtherSchemes) {
  const std::string out = Path("out.tif");
  struct Case {
    const char* input;
    const char* c;
    uint16 compression, predictor;  // predictor 0: no Predictor tag
  };
  // Where two numbers follow a scheme, the first is the level and the second the predictor:
  // "zstd:22:2" is level 22 with horizontal differencing.
  const Case cases[] = {
      {"tf_big_rgb16_mm_tiled", "zstd:22:2", COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL},
      {"gjs_float32_mm", "zstd:1:3", COMPRESSION_ZSTD, PREDICTOR_FLOATINGPOINT},
      {"jdk_rgb8_lzw_pred2_ii", "lzma:0", COMPRESSION_LZMA, 0},
      {"jdk_bilevel_miniswhite_lzw_mm", "jbig", COMPRESSION_JBIG, 0},
  };
  for (const Case& c : cases) {
    if (!TIFFIsCODECConfigured(c.compression)) continue;
    SCOPED_TRACE(c.c);
    ToolRun r = Copy({"-c", c.c, Interop(c.input), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LayoutOf(out).compression, c.compression);
    EXPECT_EQ(LayoutOf(out).predictor, c.predictor);
    EXPECT_TRUE(Images(out)[0].samples == Images(Interop(c.input))[0].samples);
  }
  // The refusal below comes from the JBIG codec itself, so it can be tested only where that codec
  // exists.
  if (!TIFFIsCODECConfigured(COMPRESSION_JBIG)) return;
  // JBIG codes only bilevel images: the library refuses RGB, and the old OUT stays.
  const std::vector<uint8_t> before = varnex_test::ReadFile(out);
  ToolRun r = Copy({"-c", "jbig", Interop("jdk_rgb8_lzw_pred2_ii"), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "JBIG compression codes only bilevel images")) << r.err;
  EXPECT_TRUE(varnex_test::ReadFile(out) == before);
}

// -c g3, g3-2d, g4 and rle re-encode a fax page (FillOrder and all) and keep its bits; other
// images are refused for CCITT.
TEST_F(VarnexCopy, FaxCompressions) {
  const std::string fax = std::string(VARNEX_TEST_DIR) + "/interop/ccitt/jdk_fax_g4_odd_mm.tif";
  const std::string out = Path("out.tif");
  const struct {
    const char* name;
    uint16 compression;
    // The Group3Options value expected in the copy. It is compared for the two g3 entries only; g4
    // and rle do not use that tag.
    uint32 options;
  } cases[] = {{"g3", COMPRESSION_CCITTFAX3, 0},
               {"g3-2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
               {"g4", COMPRESSION_CCITTFAX4, 0},
               {"rle", COMPRESSION_CCITTRLE, 0}};
  for (const auto& c : cases) {
    ToolRun r = Copy({"-c", c.name, fax, out});
#ifdef VARNEX_HAVE_CCITT
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(LayoutOf(out).compression, c.compression) << c.name;
    EXPECT_TRUE(Images(out)[0].samples == Images(fax)[0].samples) << c.name;
    if (c.compression == COMPRESSION_CCITTFAX3) {
      TIFF* tif = TIFFOpen(out.c_str(), "r");
      // All bits set, so that a lookup that stores nothing cannot match the expected 0 of plain
      // g3.
      uint32 options = ~0u;
      EXPECT_EQ(TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options), 1);
      EXPECT_EQ(options, c.options) << c.name;
      TIFFClose(tif);
    }
#else
    EXPECT_EQ(r.status, 1) << c.name;
    // The fax input cannot be read either.
    EXPECT_TRUE(Has(r.err, "compression support is not configured")) << r.err;
#endif
  }
  // The same command fails for a different reason in each build: with the codec the image's bit
  // depth is wrong, without it the scheme, whose tag value is 4, cannot be written.
  ToolRun r = Copy({"-c", "g4", Interop("jdk_exif_ii"), out});
  EXPECT_EQ(r.status, 1);
#ifdef VARNEX_HAVE_CCITT
  EXPECT_TRUE(Has(r.err, "CCITT compression needs 1-bit images")) << r.err;
#else
  EXPECT_TRUE(Has(r.err, "compression 4 cannot be written")) << r.err;
#endif
}

#ifdef VARNEX_HAVE_OJPEG
// An old-style JPEG file is re-encoded from the samples its codec delivers, without the tags
// that described its JPEG data.
TEST_F(VarnexCopy, OldStyleJpegIsReencoded) {
  const std::string in =
      Write("ojpeg.tif", varnex_test::ojpeg::MakeInterchangeFile({"", 3, 2, 2, false}).file);
  const std::string out = Path("out.tif");
  ToolRun r = Copy({"-c", "lzw", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  // The copy must succeed without a single warning on standard error.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Images(out)[0].samples == Images(in)[0].samples);
  TIFF* tif = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // Counts the tags kept in the directory's list of extra tags. Tags describing the old JPEG data
  // would show up there, and in an LZW file they would point at data that no longer exists.
  EXPECT_EQ(TIFFGetTagListCount(tif), 0);
  TIFFClose(tif);
}
#endif

#ifdef VARNEX_HAVE_DEFLATE
// -c deflate and -c adobe choose the code, the level and the predictor; Deflate inputs are read
// and, without -c, copied as Deflate.
TEST_F(VarnexCopy, DeflateLevelsAndPredictors) {
  const std::string in = std::string(VARNEX_TEST_DIR) + "/interop/codecs/jdk_deflate_rgb8_ii.tif";
  const std::string out = Path("out.tif");
  const std::vector<Image> want = Images(in);
  ASSERT_EQ(want.size(), 1u);
  struct Case {
    const char* arg;
    uint16 compression, predictor;  // predictor 0: no Predictor tag
  };
  // Holds the file sizes of the accepted cases in table order; the refused one adds nothing.
  std::vector<uint64_t> sizes;
  // The order matters, since sizes[0] and sizes[1] are compared afterwards as level 1 and level
  // 12. A compression of 0 marks an argument that must be refused: "adobe::2" leaves the level
  // empty.
  for (const Case& c :
       {Case{"deflate:1", COMPRESSION_DEFLATE, 0}, Case{"deflate:12", COMPRESSION_DEFLATE, 0},
        Case{"deflate", COMPRESSION_DEFLATE, 0},
        Case{"adobe:9:2", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
        Case{"adobe::2", 0, 0}}) {
    SCOPED_TRACE(c.arg);
    const ToolRun r = Copy({"-c", c.arg, in, out});
    if (c.compression == 0) {
      EXPECT_EQ(r.status, 1);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const Layout l = LayoutOf(out);
    EXPECT_EQ(l.compression, c.compression);
    EXPECT_EQ(l.predictor, c.predictor);
    const std::vector<Image> got = Images(out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].samples == want[0].samples);
    sizes.push_back(varnex_test::ReadFile(out).size());
  }
  // Both copies hold the same image without a predictor, so the size difference comes from the
  // level.
  EXPECT_GT(sizes[0], sizes[1]) << "level 1 against level 12";
  // Without -c a Deflate input stays Deflate.
  const ToolRun r = Copy({"-r", "7", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LayoutOf(out).compression, COMPRESSION_DEFLATE);
  EXPECT_TRUE(Images(out)[0].samples == want[0].samples);
}
#else
TEST_F(VarnexCopy, DeflateNotConfigured) {
  // The option itself is well formed and gets past the argument check. The failure is about
  // writing, and 32946 is the tag value of COMPRESSION_DEFLATE.
  const ToolRun r = Copy({"-c", "deflate", Interop("jdk_exif_ii"), Path("out.tif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "compression 32946 cannot be written")) << r.err;
}
#endif

// What the peer readers decode from copies equals the interop ground truth.
TEST_F(VarnexCopy, PeerReadersDecodeTheCopies) {
  // Beside the repository unless VARNEX_PEER_READ names the script.
  const char* env = getenv("VARNEX_PEER_READ");
  const std::string peer =
      env != nullptr ? env : std::string(VARNEX_SOURCE_DIR) + "/../shared/oracles/peer-read";
  // The readers are optional; without an executable script the test is reported as skipped and not
  // as passed.
  if (access(peer.c_str(), X_OK) != 0) GTEST_SKIP() << "no peer readers at " << peer;
  struct Case {
    const char* input;
    // Must begin with -c and its value, because the loop passes args[1] to CompressionOf.
    std::vector<std::string> args;
    const char* reader;
  };
  std::vector<Case> cases = {
#ifdef VARNEX_HAVE_DEFLATE
      {"tf_rgb8_separate_mm", {"-c", "deflate:9:2", "-t", "-w", "16", "-l", "16"}, "tifffile"},
      {"tf_big_rgb16_mm_tiled", {"-c", "adobe", "-r", "5", "-8"}, "tifffile"},
#endif
      {"tf_rgb8_separate_mm", {"-c", "none", "-p", "contig", "-L", "-t"}, "tifffile"},
      {"tf_big_rgb16_mm_tiled", {"-c", "none", "-r", "7", "-8"}, "tifffile"},
      {"jdk_exif_ii", {"-c", "none", "-B", "-p", "separate"}, "tifffile"},
      {"jdk_rgb8_lzw_pred2_ii", {"-c", "lzw:2", "-B", "-t", "-w", "16", "-l", "16"}, "jdk"},
      {"tf_rgb8_separate_mm", {"-c", "lzw", "-r", "5"}, "jdk"},
      {"tf_big_rgb16_mm_tiled", {"-c", "zstd:5:2", "-r", "7", "-8"}, "tifffile"},
      {"jdk_exif_ii", {"-c", "lzma:2", "-B", "-t"}, "tifffile"},
  };
  for (const Case& c : cases) {
    if (!TIFFIsCODECConfigured(CompressionOf(c.args[1]))) continue;
    SCOPED_TRACE(std::string(c.input) + " " + c.reader);
    const std::string out = Path("peer.tif"), dir = Path("peer");
    std::vector<std::string> args = c.args;
    args.push_back(Interop(c.input));
    args.push_back(out);
    ToolRun r = Copy(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The script gets the file, a directory for its results and the reader to use. The decoded
    // samples are then expected in that directory under the reader's name with ".raw".
    r = Run(peer, {out, dir, c.reader});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string truth = std::string(VARNEX_TEST_DIR) + "/interop/" + c.input + ".raw";
    EXPECT_TRUE(varnex_test::ReadFile(dir + "/" + c.reader + ".raw") ==
                varnex_test::ReadFile(truth));
  }
}

#ifdef VARNEX_HAVE_PACKBITS
// -c packbits in several layouts keeps every sample; PackBits files are copied, listed, dumped
// and rendered by the tools, and read the same elsewhere.
TEST_F(VarnexCopy, PackBitsBothWays) {
  const std::string out = Path("out.tif");
  for (const char* name : kInterop) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"-t", "-w", "16", "-l", "16", "-B", "-8"}, {"-r", "3"}}) {
      // The number of extra arguments is enough to tell the layouts apart in a trace: 0, 7 or 2.
      SCOPED_TRACE(name + std::string(" ") + std::to_string(extra.size()));
      std::vector<std::string> args = {"-c", "packbits"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(Interop(name));
      args.push_back(out);
      const ToolRun r = Copy(args);
      // For the subsampled image the layout options are refused, which the interop test checks in
      // detail, so there is no new output to examine.
      if (std::string(name) == "kit_ycbcr8_sub22_ii" && !extra.empty()) continue;
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(LayoutOf(out).compression, COMPRESSION_PACKBITS);
      const std::vector<Image> want = Images(Interop(name)), got = Images(out);
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < want.size(); k++) EXPECT_TRUE(got[k].samples == want[k].samples);
    }
  }
  const std::string codecs = std::string(VARNEX_TEST_DIR) + "/interop/codecs/";
  for (const char* name :
       {"jdk_packbits_bilevel_ii", "jdk_packbits_grey8_mm", "jdk_packbits_palette8_ii",
        "jdk_packbits_rgb8_ii", "jdk_packbits_rgb8_tiled_mm"}) {
    SCOPED_TRACE(name);
    const std::string in = codecs + name + ".tif";
    // Covers both directions: decoding PackBits into another scheme, and decoding it to encode it
    // again.
    for (const char* c : {"lzw", "packbits"}) {
      ToolRun r = Copy({"-c", c, in, out});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(Images(out)[0].samples == Images(in)[0].samples) << c;
    }
    EXPECT_EQ(Run(VARNEX_INFO_PROGRAM, {"-s", in}).status, 0);
    EXPECT_EQ(Run(VARNEX_DUMP_PROGRAM, {in}).status, 0);
#ifdef VARNEX_RENDER_PROGRAM
    const ToolRun r = Run(VARNEX_RENDER_PROGRAM, {in, Path("out.png")});
    EXPECT_EQ(r.status, 0) << r.err;
#endif
  }
  const char* env = getenv("VARNEX_PEER_READ");
  const std::string peer =
      env != nullptr ? env : std::string(VARNEX_SOURCE_DIR) + "/../shared/oracles/peer-read";
  // Returns instead of skipping, because the checks above have already run and a skip would hide
  // their result.
  if (access(peer.c_str(), X_OK) != 0) return;
  // -t without -w and -l leaves the tile size to the tool.
  ASSERT_EQ(Copy({"-c", "packbits", "-t", "-B", Interop("tf_rgb8_separate_mm"), out}).status, 0);
  const ToolRun r = Run(peer, {out, Path("peer"), "tifffile"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(
      varnex_test::ReadFile(Path("peer") + "/tifffile.raw") ==
      varnex_test::ReadFile(std::string(VARNEX_TEST_DIR) + "/interop/tf_rgb8_separate_mm.raw"));
}
#else
TEST_F(VarnexCopy, PackBitsIsRefusedWithoutTheScheme) {
  const ToolRun r = Copy({"-c", "packbits", Interop("jdk_exif_ii"), Path("out.tif")});
  EXPECT_EQ(r.status, 1);
  // 32773 is the tag value of COMPRESSION_PACKBITS.
  EXPECT_TRUE(Has(r.err, "compression 32773 cannot be written")) << r.err;
  EXPECT_EQ(Listing(), std::vector<std::string>{});
}
#endif

#ifdef VARNEX_HAVE_JPEG
// The RGB (or grey) pixels Varnex decodes from a JPEG file, through the RGBA renderer.
std::vector<uint8_t> DecodedPixels(const std::string& path, int spp) {
  // Stays empty if the file does not open or the decoding fails; the caller asserts that it is not
  // empty.
  std::vector<uint8_t> px;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return px;
  uint32 w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32> raster(size_t(w) * h);
  // Asks for rows from top to bottom, the order of the peer reader's dump. The plain
  // TIFFReadRGBAImage would put the bottom row first.
  if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    // Each raster element packs one pixel. For grey images red, green and blue are equal, so red
    // alone gives the one byte per pixel that the dump has.
    for (uint32 p : raster) {
      px.push_back(uint8_t(TIFFGetR(p)));
      if (spp == 3) {
        px.push_back(uint8_t(TIFFGetG(p)));
        px.push_back(uint8_t(TIFFGetB(p)));
      }
    }
  }
  TIFFClose(tif);
  return px;
}

// JPEG copies of a photograph, grey, RGB and YCbCr 2x2 in strips and tiles, with and without
// JPEGTables: the JDK decodes them as Varnex does (JPEG decoders differ by rounding only).
TEST_F(VarnexCopy, PeerReaderDecodesJpegCopiesAsVarnexDoes) {
  const char* env = getenv("VARNEX_PEER_READ");
  const std::string peer =
      env != nullptr ? env : std::string(VARNEX_SOURCE_DIR) + "/../shared/oracles/peer-read";
  if (access(peer.c_str(), X_OK) != 0) GTEST_SKIP() << "no peer readers at " << peer;
  const std::string rgb = std::string(VARNEX_TEST_DIR) + "/interop/jdk_rgb8_lzw_pred2_ii.tif";
  const std::string grey = std::string(VARNEX_TEST_DIR) + "/interop-codecs/jdk_jpeg_grey8_ii.tif";
  struct Case {
    std::string input;
    std::vector<std::string> args;
    int spp;
    // Set for the copies made with the "r" option. It decides which of the reader's files is
    // compared and whether its exit status counts.
    bool ycbcr;
  };
  const std::vector<Case> cases = {
      {grey, {"-c", "jpeg", "-r", "16"}, 1, false},
      {grey, {"-c", "jpeg:90", "-t", "-w", "64", "-l", "64"}, 1, false},
      {rgb, {"-c", "jpeg"}, 3, false},
      {rgb, {"-c", "jpeg:r", "-r", "32"}, 3, true},
      {rgb, {"-c", "jpeg:75:r", "-t", "-w", "32", "-l", "32"}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.input);
    const std::string out = Path("peer.tif"), dir = Path("peer");
    std::vector<std::string> args = c.args;
    args.push_back(c.input);
    args.push_back(out);
    ToolRun r = Copy(args);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run(peer, {out, dir, "jdk"});
    // The JDK gives YCbCr only as its RGB rendering, reported as not decoded.
    if (!c.ycbcr) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    const std::vector<uint8_t> theirs =
        varnex_test::ReadFile(dir + (c.ycbcr ? "/jdk.rgb.raw" : "/jdk.raw"));
    // Decoded from the same copy the JDK read, not from the input. The loss from JPEG encoding is
    // thus the same on both sides and only the decoders' differences remain.
    const std::vector<uint8_t> ours = DecodedPixels(out, c.spp);
    ASSERT_FALSE(ours.empty());
    // The loop below indexes both vectors with one counter, so their sizes must agree first.
    ASSERT_EQ(theirs.size(), ours.size());
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < ours.size(); i++) {
      const int d = std::abs(int(ours[i]) - int(theirs[i]));
      worst = std::max(worst, d);
      sum += d;
    }
    // The two limits catch different errors. One byte off by 7 fails the first although the mean
    // hardly moves; a shift of 2 across the whole image passes the first but gives a mean of 2.0
    // and fails the second.
    EXPECT_LE(worst, 6);
    EXPECT_LE(sum / double(ours.size()), 1.0);
  }
}
#endif

TEST_F(VarnexCopy, SeveralInputsSelectedDirectoriesAndAppending) {
  // The images differ in size and depth and carry their own page names, so a wrong order shows up
  // in the names as well as in the samples.
  TiffBuilder a;
  a.AddStripImage(5, 4, 8, 1, 2).Ascii(TIFFTAG_PAGENAME, "a0");
  a.AddStripImage(3, 3, 16, 1).Ascii(TIFFTAG_PAGENAME, "a1");
  a.AddStripImage(6, 2, 8, 3).Ascii(TIFFTAG_PAGENAME, "a2");
  const std::string fa = Write("a.tif", a.Build());
  // Differs from the first file in byte order and flavour, so the checks below can tell which
  // input the output follows.
  TiffBuilder b(TiffBuilder::kBigEndian | TiffBuilder::kBigTiff);
  b.AddTileImage(20, 20, 16, 16, 8, 1).Ascii(TIFFTAG_PAGENAME, "b0");
  const std::string fb = Write("b.tif", b.Build());
  const std::string out = Path("out.tif");
  // Lists the page names of the output in chain order, with "?" for a page without one. Opening
  // the file has already read the first directory, hence the do-while. Each name is copied into a
  // string before the next directory replaces the library's memory.
  auto pages = [&]() {
    std::vector<std::string> names;
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    if (tif == nullptr) return names;
    do {
      char* name = nullptr;
      names.push_back(TIFFGetField(tif, TIFFTAG_PAGENAME, &name) ? name : "?");
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return names;
  };
  ToolRun r = Copy({fa, fb, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pages(), (std::vector<std::string>{"a0", "a1", "a2", "b0"}));
  EXPECT_FALSE(LayoutOf(out).big_endian) << "the first input's byte order";
  EXPECT_FALSE(LayoutOf(out).big) << "classic unless asked or needed";
  const std::vector<Image> want = Images(fa), got = Images(out);
  ASSERT_EQ(got.size(), 4u);
  for (size_t k = 0; k < 3; k++) EXPECT_TRUE(got[k].samples == want[k].samples) << k;
  EXPECT_TRUE(got[3].samples == Images(fb)[0].samples);

  // The selection applies to each input separately and in the order given, and the same input may
  // be named twice: directories 2 and 0 of a.tif, then both again.
  r = Copy({"-d", "2,0", fa, fa, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pages(), (std::vector<std::string>{"a2", "a0", "a2", "a0"}));

  // A number joined to its option, as in -d1, is accepted. The second input does have a directory
  // 1, yet nothing is appended: one failing input leaves the existing output as it was.
  r = Copy({"-a", "-d1", fb, fa, out});
  EXPECT_EQ(r.status, 1) << "b.tif has no directory 1";
  EXPECT_TRUE(Has(r.err, fb + ": no directory 1")) << r.err;
  EXPECT_EQ(pages(), (std::vector<std::string>{"a2", "a0", "a2", "a0"}));

  r = Copy({"-a", "-d", "1", fa, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pages(), (std::vector<std::string>{"a2", "a0", "a2", "a0", "a1"}));
  // The flavour of an existing OUT stays: -8 appends to BigTIFF only.
  r = Copy({"-a", "-8", fa, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, out + ": -8 cannot turn this classic TIFF file into BigTIFF")) << r.err;
  EXPECT_EQ(pages(), (std::vector<std::string>{"a2", "a0", "a2", "a0", "a1"}));
  const std::string big = Path("big.tif");
  // With a BigTIFF output already there, -a and -8 go together, and the image from the classic
  // a.tif becomes its second.
  ASSERT_EQ(Copy({"-8", fb, big}).status, 0);
  r = Copy({"-a", "-8", "-d", "0", fa, big});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(LayoutOf(big).big);
  EXPECT_EQ(Images(big).size(), 2u);
  r = Copy({"-a", fb, Path("new.tif")});  // -a on a missing OUT creates it
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(VarnexCopy, FailuresLeaveNoOutputAndKeepTheOldOne) {
  const std::string out = Path("out.tif");
  // A good output to begin with; each failing run below must leave these bytes unchanged.
  ASSERT_EQ(Copy({Interop("jdk_exif_ii"), out}).status, 0);
  const std::vector<uint8_t> before = varnex_test::ReadFile(out);
  TiffBuilder cut;  // the strip data is cut off after 100 bytes
  cut.AddStripImage(64, 64);
  cut.TruncateTo(100);
  const std::string broken = Write("broken.tif", cut.Build());
  const std::string regression =
      std::string(VARNEX_TEST_DIR) +
      "/fuzz/regressions/printer-lists-every-unreadable-deferred-strip.tif";
  // The bad file comes second, after an input that copies well, so the tests show that a good
  // start does not leak into the output.
  for (const std::string& bad : {broken, regression, Path("missing.tif")}) {
    SCOPED_TRACE(bad);
    const ToolRun r = Copy({Interop("tf_tags_ii"), bad, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, bad + ": ")) << r.err;
    EXPECT_TRUE(varnex_test::ReadFile(out) == before) << "OUT is replaced only on success";
    const std::vector<std::string> left = Listing();
    // Compared as sets because the order of the listing does not matter. broken.tif is an input
    // written by this test; a temporary file would be an extra name.
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{"out.tif", "broken.tif"}));
  }
  // A copy onto one of its inputs is refused before anything is written.
  ToolRun r = Copy({out, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, out + ": the output is also an input")) << r.err;
  EXPECT_TRUE(varnex_test::ReadFile(out) == before);
}

// Directories that cannot be copied are named in a warning; the copy goes on.
TEST_F(VarnexCopy, WarnsOfTheDirectoriesItLeavesOut) {
  struct Case {
    const char* name;
    uint16 tag;
    uint16 type;
    const char* warning;
  };
  const Case cases[] = {
      {"gps.tif", TIFFTAG_GPSIFD, TIFF_LONG, ": Warning, the GPS directory at offset "},
      {"custom.tif", 65100, TIFF_IFD, ": Warning, tag 65100 (Tag 65100) points to a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b;
    b.AddStripImage(4, 4).IfdRef(c.tag, c.type, {1});
    // This directory is outside the main chain and is reached only through the tag under test.
    b.AddIfd(/*in_chain=*/false).Add(1, TIFF_ASCII, {'N', 0});
    const std::string in = Write(c.name, b.Build()), out = Path("out.tif");
    const ToolRun r = Copy({in, out});
    // Leaving a directory out is a warning, not an error, so the exit status stays 0.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, in + c.warning)) << r.err;
    EXPECT_TRUE(Images(out)[0].samples == Images(in)[0].samples);
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint64 off = 0;
    // An offset carried over from the input would point at unrelated bytes in the new file, so the
    // tag has to be gone.
    EXPECT_FALSE(TIFFGetField(tif, c.tag, &off)) << "no link to a directory left behind";
    TIFFClose(tif);
  }
}

// The library warns of an unknown tag each time an input's directory is read (the copy
// surveys the inputs first); the tool prints each warning once per input.
TEST_F(VarnexCopy, PrintsEachWarningOncePerInput) {
  TiffBuilder b;
  b.AddStripImage(4, 4).Add(65000, TIFF_SHORT, {1});
  // Both files have the same content. The file name at the start of each message tells the
  // warnings apart, so dropping repeats must work per input and not over the whole run.
  const std::string a = Write("a.tif", b.Build()), c = Write("c.tif", b.Build());
  const ToolRun r = Copy({a, c, Path("out.tif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(varnex_test::CountOf(r.err, a + ": TIFFReadDirectory: Warning, Unknown field"), 1u)
      << r.err;
  EXPECT_EQ(varnex_test::CountOf(r.err, c + ": TIFFReadDirectory: Warning, Unknown field"), 1u)
      << r.err;
}

// A copy of 64 MiB or more shows a progress line when standard error is a
// terminal, and nothing when it is a file or a pipe.
TEST_F(VarnexCopy, ProgressLineOnlyOnATerminalAndForLargeWork) {
  // 8192 * 8192 = 67,108,864 bytes, exactly 64 MiB, so the image sits right at the limit.
  const uint32_t side = 8192;  // 64 MiB of 8-bit samples
  TiffBuilder large;
  large.AddStripImage(side, side, 8, 1, 512, std::vector<uint8_t>(size_t{side} * side, 7));
  // A second, tiny image lets the line reach "directory 2 of 2", while its 256 bytes do not change
  // the total shown in MiB.
  large.AddStripImage(16, 16);
  const std::string in = Write("large.tif", large.Build()), out = Path("out.tif");
  ToolRun r = RunOnTerminal(VARNEX_COPY_PROGRAM, {in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "\r" + out + ": directory 1 of 2, 0 of 64 MiB")) << r.err;
  const std::string last = "\r" + out + ": directory 2 of 2, 64 of 64 MiB";
  // Checks that the final state is the last thing printed: its last occurrence must start at the
  // total length less its own length less the 2 bytes of the line end.
  EXPECT_EQ(r.err.rfind(last), r.err.size() - last.size() - 2) << r.err;  // then "\r\n"
  EXPECT_TRUE(Images(out)[0].samples == Images(in)[0].samples);

  r = Copy({in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress line in a file";
  // On a terminal again, but with just the 16 by 16 image selected, so the amount of work keeps
  // the line away and not the kind of output.
  r = RunOnTerminal(VARNEX_COPY_PROGRAM, {"-d", "1", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress line for small work";
}

const char kNeedsCompression[] = "-c needs a compression of the list that -h prints";

TEST_F(VarnexCopy, UsageAndBadArguments) {
  ToolRun r = Copy({"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.out.rfind("usage: varnex-copy ", 0), 0u) << r.out;
  const std::string in = Interop("jdk_exif_ii"), out = Path("o.tif");
  // Each entry pairs the arguments with a text that standard error must contain. Many values lie
  // one step outside a range whose end is accepted elsewhere: deflate:12 and zstd:22 work in the
  // tests above, deflate:13 and zstd:23 fail here.
  const std::vector<std::pair<std::vector<std::string>, const char*>> bad = {
      {{in}, "usage:"},
      {{}, "usage:"},
      {{"-c", "zip", in, out}, kNeedsCompression},
      {{"-c", "lzw:4", in, out}, kNeedsCompression},
      {{"-c", "deflate:13", in, out}, kNeedsCompression},
      {{"-c", "adobe:0", in, out}, kNeedsCompression},
      {{"-c", "deflate:6:4", in, out}, kNeedsCompression},
      {{"-c", "deflate:6x", in, out}, kNeedsCompression},
      {{"-c", "deflatex", in, out}, kNeedsCompression},
      {{"-c", "zstd:23", in, out}, kNeedsCompression},
      {{"-c", "zstd:0", in, out}, kNeedsCompression},
      {{"-c", "zstd:9:4", in, out}, kNeedsCompression},
      {{"-c", "lzma:10", in, out}, kNeedsCompression},
      {{"-c", "lzma:6:2", in, out}, kNeedsCompression},
      {{"-c", "jbig:1", in, out}, kNeedsCompression},
      {{"-c", "jpeg:101", in, out}, kNeedsCompression},
      {{"-c", "jpeg:r:", in, out}, kNeedsCompression},
      {{"-r", "0", in, out}, "-r needs a number of rows"},
      {{"-w", "20", in, out}, "-w needs a tile width, a multiple of 16"},
      {{"-l", "x", in, out}, "-l needs a tile length, a multiple of 16"},
      {{"-p", "planar", in, out}, "-p needs contig or separate"},
      {{"-d", "1,,2", in, out}, "-d needs directory numbers"},
      {{"-r", "8", "-t", in, out}, "-r and -t cannot be used together"},
      {{"-q", in, out}, "unknown option -q"},
  };
  for (const auto& c : bad) {
    r = Copy(c.first);
    EXPECT_EQ(r.status, 1) << c.second;
    EXPECT_TRUE(Has(r.err, c.second)) << r.err;
  }
  // Checked once after all the runs: none of them may have created o.tif or any other file.
  EXPECT_EQ(Listing(), std::vector<std::string>{});
}

#else

// Keeps one visible test in builds without the program, so its absence is reported as a skip. The
// name can be reused because the fixture class is compiled only in the other branch.
TEST(VarnexCopy, NotBuilt) { GTEST_SKIP() << "varnex-copy is not part of this build"; }

#endif

}  // namespace
