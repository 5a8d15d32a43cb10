// CCITT fax schemes 2, 32771, 3 and 4: the independent writer's files decode to their ground
// truth, Varnex's own files read back exactly (and the same in the JDK's reader), damaged data is
// reported and contained, and the FAXMODE and FAXFILLFUNC pseudo-tags do what they say.
#include "tif_fax3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "support/diagnostics.h"
#include "support/flavours.h"
#include "support/json.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

using varnex_test::Diags;
using varnex_test::Json;
using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

namespace {

using Bytes = std::vector<uint8_t>;

// The fields of a one-sample WhiteIsZero image of w x h and the compression.
void SetImage(TIFF* t, uint32_t w, uint32_t h, uint16_t compression, uint16_t bps = 1) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // Compression selects the codec, and the codec brings its own tags. Callers therefore set Group
  // 3 or 4 options and FAXMODE after this function, not before. Results are not checked here;
  // WritePage reads the compression back.
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
}

#ifdef VARNEX_HAVE_CCITT

const std::string kDir = std::string(VARNEX_TEST_DIR) + "/interop/ccitt/";

// Reads the whole image as packed rows, by strips, tiles or scanlines.
enum class Access { kStriles, kScanlines };

// Gives the same packed layout for each way of reading, so callers can compare it directly with a
// page. Tiled images ignore `access`. The first failed read returns false and may leave `out`
// partly filled. One bit per pixel is assumed throughout.
bool ReadImage(TIFF* tif, Access access, Bytes* out) {
  const TIFFDirectory* td = &tif->tif_dir;
  const uint32_t w = td->td_imagewidth, h = td->td_imagelength;
  // Rows are rounded up to whole bytes: 9 pixels take 2 bytes.
  const size_t rb = (w + 7) / 8;
  // The tile branch sets black bits and does not clear white ones, so the buffer must start as
  // zeros.
  out->assign(rb * h, 0);
  if (isTiled(tif)) {
    const uint32_t tw = td->td_tilewidth, tl = td->td_tilelength;
    const size_t trb = (tw + 7) / 8;
    Bytes tile(static_cast<size_t>(TIFFTileSize(tif)));
    for (uint32_t y = 0; y < h; y += tl)
      for (uint32_t x = 0; x < w; x += tw) {
        // An edge tile is still delivered at full tile size, so a shorter count is a failure even
        // where part of the tile lies outside the image.
        if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) != static_cast<tmsize_t>(tile.size()))
          return false;
        // Pixels beyond the image edge are dropped. In an image 150 wide with tiles of 64, the
        // third tile starts at column 128 and gives 22 columns.
        for (uint32_t r = 0; r < tl && y + r < h; r++)
          for (uint32_t i = 0; i < tw && x + i < w; i++) {
            const int bit = (tile[r * trb + i / 8] >> (7 - i % 8)) & 1;
            if (bit)
              (*out)[(y + r) * rb + (x + i) / 8] |= static_cast<uint8_t>(0x80 >> ((x + i) % 8));
          }
      }
    return true;
  }
  if (access == Access::kScanlines) {
    for (uint32_t y = 0; y < h; y++)
      if (TIFFReadScanline(tif, out->data() + y * rb, y, 0) != 1) return false;
    return true;
  }
  const tmsize_t ss = TIFFStripSize(tif);
  Bytes strip(static_cast<size_t>(ss));
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); s++) {
    // The size -1 asks for the whole strip. The last strip may hold fewer rows, so the returned
    // count, not the buffer size, decides how much is copied.
    const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
    if (got <= 0) return false;
    // Strips are placed by number: with 13 rows of 25 bytes, strip 1 starts at byte 325. The
    // second bound in the copy below stops at the end of the image.
    const size_t begin = static_cast<size_t>(s) * td->td_rowsperstrip * rb;
    for (tmsize_t i = 0; i < got && begin + i < out->size(); i++) (*out)[begin + i] = strip[i];
  }
  return true;
}

// Packs ground truth of one byte per pixel into rows of bits.
Bytes Pack(const Bytes& px, uint32_t w, uint32_t h) {
  // A nonzero byte becomes a 1 bit, with the leftmost pixel in the highest bit. At width 9 the
  // last pixel lands in 0x80 of the second byte, and the 7 padding bits stay 0.
  const size_t rb = (w + 7) / 8;
  Bytes out(rb * h, 0);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++)
      if (px[static_cast<size_t>(y) * w + x])
        out[y * rb + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

struct InteropCase {
  std::string file;
  Access access;
  bool mapped;
};

// Googletest needs unique names made of letters, digits and underscores. Access and mapping are
// therefore spelled out, and the file stems must keep to the same characters.
std::string InteropName(const ::testing::TestParamInfo<InteropCase>& info) {
  return info.param.file + (info.param.access == Access::kScanlines ? "_Scanlines" : "_Striles") +
         (info.param.mapped ? "_Mapped" : "_Unmapped");
}

// Files are found by listing the directory, so a new image with its JSON description joins the
// test without a code change. Every stem gives four cases: two ways of access, with and without
// mapping.
std::vector<InteropCase> InteropCases() {
  std::vector<InteropCase> cases;
  for (const std::string& f : varnex_test::JsonFileStems(kDir))
    for (Access a : {Access::kStriles, Access::kScanlines})
      for (bool m : {true, false}) cases.push_back({f, a, m});
  return cases;
}

class FaxInterop : public varnex_test::DiagnosticsTest,
                   public ::testing::WithParamInterface<InteropCase> {};

TEST_P(FaxInterop, DecodesToGroundTruth) {
  const InteropCase& c = GetParam();
  Json meta;
  std::string error;
  ASSERT_TRUE(Json::ParseFile(kDir + c.file + ".json", &meta, &error)) << error;
  const Json& image = meta["images"][0];
  const uint32_t w = image["width"].asUInt(), h = image["height"].asUInt();
  const Bytes truth = Pack(varnex_test::ReadFile(kDir + meta["raw_file"].asString()), w, h);
  // The letter m in the mode turns memory mapping off, so the same file is decoded both from
  // mapped memory and through ordinary reads.
  TiffPtr tif(TIFFOpen((kDir + meta["file"].asString()).c_str(), c.mapped ? "r" : "rm"));
  ASSERT_TRUE(tif);
  Bytes got;
  ASSERT_TRUE(ReadImage(tif.get(), c.access, &got)) << ::testing::PrintToString(errors());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole images.
  EXPECT_TRUE(got == truth);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  // The decoder repairs damaged rows with a warning, so right pixels alone would not prove that
  // these intact files were understood.
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

INSTANTIATE_TEST_SUITE_P(Jdk, FaxInterop, ::testing::ValuesIn(InteropCases()), InteropName);

// ---- Round trips -------------------------------------------------------------------------

// A bilevel page: text-like strokes, a dithered band, full black and white rows, rows that
// start black, and single pixels at both edges.
// With from_edge false the black rows are white every 32 pixels, so that no row is all black in
// a strip or tile (see PeerReaderDecodesTheSameBits).
Bytes Page(uint32_t w, uint32_t h, uint32_t seed, bool from_edge = true) {
  // The page depends on the arguments alone, so a test can rebuild the same page for its
  // comparison. The pattern repeats after 11 rows, and a page of few rows gets just the first
  // kinds.
  const size_t rb = (w + 7) / 8;
  Bytes out(rb * h, 0);
  uint32_t r = seed * 2654435761u + 1;
  // The 32-bit arithmetic wraps on purpose. Users shift the result right by 16, because the lowest
  // bit of this generator merely alternates and would turn the dithered row into regular stripes.
  auto next = [&r] { return r = r * 1103515245u + 12345u; };
  auto set = [&](uint32_t x, uint32_t y) {
    out[y * rb + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  };
  for (uint32_t y = 0; y < h; y++) {
    switch (y % 11) {
      case 3:
        // Without from_edge, columns 0, 32, 64 and so on stay white. A tile 64 pixels wide then
        // holds two white pixels in such a row, whichever tile it is.
        for (uint32_t x = 0; x < w; x++)
          if (from_edge || x % 32 != 0) set(x, y);
        break;
      case 5:
        for (uint32_t x = 0; x < w; x++)
          if ((next() >> 16) & 1) set(x, y);
        break;
      case 7:
        set(0, y);
        set(w - 1, y);
        break;
      case 9:
        break;
      default:
        // A stroke starts at column 0 to 4 and is 1 to 9 pixels long. The body adds the length and
        // the loop adds 3 to 42 more, so neighbouring strokes cannot touch. A start at 0 gives a
        // row that begins black.
        for (uint32_t x = (next() >> 16) % 5; x < w; x += 3 + (next() >> 16) % 40) {
          const uint32_t len = 1 + (next() >> 16) % 9;
          for (uint32_t i = 0; i < len && x + i < w; i++) set(x + i, y);
          x += len;
        }
    }
  }
  // Bits past the width stay clear: the codecs deliver them as 0.
  return out;
}

struct Scheme {
  const char* name;
  uint16_t compression;
  uint32_t options;  // Group3Options / Group4Options, or none when ~0
  int faxmode;       // -1: the scheme's default
};

// Tests below pick entries by position: 4 is G3TwoD, 5 is G3TwoDFill and 9 is G4. Add new schemes
// at the end, or those tests will silently run another scheme.
const Scheme kSchemes[] = {
    {"Rle", COMPRESSION_CCITTRLE, ~0u, -1},
    {"RleW", COMPRESSION_CCITTRLEW, ~0u, -1},
    {"G3", COMPRESSION_CCITTFAX3, 0, -1},
    {"G3Fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, -1},
    {"G3TwoD", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1},
    {"G3TwoDFill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, -1},
    {"G3NoEolByteAlign", COMPRESSION_CCITTFAX3, 0, FAXMODE_NOEOL | FAXMODE_BYTEALIGN},
    {"G3TwoDClassF", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FAXMODE_CLASSF},
    {"G3WordAlign", COMPRESSION_CCITTFAX3, 0, FAXMODE_WORDALIGN},
    {"G4", COMPRESSION_CCITTFAX4, 0, -1},
};

struct Layout {
  uint32_t width, height;
  bool tiled;
  uint16_t fillorder;
};

// Writes a page with Varnex; "" or what failed.
std::string WritePage(MemStream* out, const char* mode, const Scheme& sc, const Layout& l,
                      const Bytes& page, bool scanlines) {
  // The handle is local, so it is closed on return, and `out` holds the finished file when the
  // caller sees the empty string. The caller must not read the stream before that.
  TiffPtr tif(out->Open(mode));
  if (!tif) return "open";
  TIFF* t = tif.get();
  SetImage(t, l.width, l.height, sc.compression);
  uint16_t compression = 0;
  // Reading the tag back catches a refused compression here, before the later calls fail for a
  // less obvious reason.
  if (!TIFFGetField(t, TIFFTAG_COMPRESSION, &compression) || compression != sc.compression)
    return "compression";
  TIFFSetField(t, TIFFTAG_FILLORDER, l.fillorder);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
  // A vertical resolution of 196 per inch is above the limit of 150, so the two-dimensional Group
  // 3 schemes code every fourth row in one dimension.
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
  // The value ~0 marks the two run-length schemes, which have no options tag. Groups 3 and 4 keep
  // their options in different tags, so the tag is chosen by compression.
  if (sc.options != ~0u &&
      !TIFFSetField(
          t,
          sc.compression == COMPRESSION_CCITTFAX4 ? TIFFTAG_GROUP4OPTIONS : TIFFTAG_GROUP3OPTIONS,
          sc.options))
    return "options";
  if (sc.faxmode >= 0 && !TIFFSetField(t, TIFFTAG_FAXMODE, sc.faxmode)) return "faxmode";
  const size_t rb = (l.width + 7) / 8;
  if (l.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 64);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 32);
    const size_t trb = 64 / 8;
    for (uint32_t y = 0; y < l.height; y += 32)
      for (uint32_t x = 0; x < l.width; x += 64) {
        // A fresh zeroed tile is used at each position, so the part outside the image is white. At
        // height 70 the last row of tiles has 6 image rows and 26 white ones.
        Bytes tile(trb * 32, 0);
        for (uint32_t r = 0; r < 32 && y + r < l.height; r++)
          for (uint32_t i = 0; i < 64 && x + i < l.width; i++)
            if ((page[(y + r) * rb + (x + i) / 8] >> (7 - (x + i) % 8)) & 1)
              tile[r * trb + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        if (TIFFWriteTile(t, tile.data(), x, y, 0, 0) < 0) return "tile";
      }
  } else {
    // Thirteen rows do not divide most of the page heights, so short last strips are covered too:
    // a height of 40 gives three full strips and one of a single row.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 13);
    if (scanlines) {
      for (uint32_t y = 0; y < l.height; y++) {
        // The row is copied because the page is const, while the write call takes a buffer it may
        // change.
        Bytes row(page.begin() + y * rb, page.begin() + (y + 1) * rb);
        if (TIFFWriteScanline(t, row.data(), y, 0) != 1) return "scanline";
      }
    } else {
      for (uint32_t s = 0; s * 13 < l.height; s++) {
        // The last strip is cut to the rows that remain: for 40 rows, strip 3 has min(13, 40 - 39)
        // = 1 row, and its byte count shrinks to match.
        const uint32_t n = std::min<uint32_t>(13, l.height - s * 13);
        Bytes strip(page.begin() + s * 13 * rb, page.begin() + (s * 13 + n) * rb);
        if (TIFFWriteEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
          return "strip";
      }
    }
  }
  return "";
}

class FaxRoundTrip
    : public varnex_test::DiagnosticsTest,
      public ::testing::WithParamInterface<std::tuple<Scheme, varnex_test::Flavour>> {};

TEST_P(FaxRoundTrip, PagesReadBackExactly) {
  const Scheme& sc = std::get<0>(GetParam());
  const varnex_test::Flavour& fl = std::get<1>(GetParam());
  // The widths sit at limits: 1, 7 and 9 around a byte, and 1727 to 1729 around a make-up code,
  // which stands for a multiple of 64. A white row of 2592 needs the longest make-up code, 2560,
  // plus 32. The 64 x 1 tiled image leaves 31 rows of its tile outside the picture.
  const Layout layouts[] = {
      {1, 1, false, FILLORDER_MSB2LSB},     {7, 3, false, FILLORDER_MSB2LSB},
      {9, 30, false, FILLORDER_LSB2MSB},    {1727, 40, false, FILLORDER_MSB2LSB},
      {1728, 41, false, FILLORDER_MSB2LSB}, {1729, 14, false, FILLORDER_LSB2MSB},
      {2592, 20, false, FILLORDER_MSB2LSB}, {150, 70, true, FILLORDER_MSB2LSB},
      {64, 1, true, FILLORDER_LSB2MSB},
  };
  for (const Layout& l : layouts) {
    for (bool scanlines : {false, true}) {
      // Scanline writing does not apply to tiled images, so this pair is skipped.
      if (scanlines && l.tiled) continue;
      SCOPED_TRACE(std::to_string(l.width) + "x" + std::to_string(l.height) +
                   (l.tiled ? " tiled" : "") + (scanlines ? " scanlines" : "") +
                   (l.fillorder == FILLORDER_LSB2MSB ? " fillorder 2" : ""));
      const Bytes page = Page(l.width, l.height, l.width + l.height);
      MemStream out;
      ASSERT_EQ(WritePage(&out, fl.mode, sc, l, page, scanlines), "");
      MemStream in(out.bytes());
      TiffPtr tif(in.Open("r"));
      ASSERT_TRUE(tif);
      if (sc.faxmode >= 0) {
        // FAXMODE is not stored in the file. The reader must be given the writer's mode before its
        // first read, or it would expect the scheme's default row framing.
        ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_FAXMODE, sc.faxmode), 1);
      }
      // Both passes use one handle, so the scanline pass also shows that decoding can begin again
      // at row 0 after the last strip was read.
      for (Access a : {Access::kStriles, Access::kScanlines}) {
        Bytes got;
        ASSERT_TRUE(ReadImage(tif.get(), a, &got)) << ::testing::PrintToString(errors());
        EXPECT_TRUE(got == page);
      }
      EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
      EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
    }
  }
}

std::string RoundTripName(
    const ::testing::TestParamInfo<std::tuple<Scheme, varnex_test::Flavour>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Schemes, FaxRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kSchemes),
                                            ::testing::ValuesIn(varnex_test::kFlavours)),
                         RoundTripName);

class FaxCodec : public varnex_test::DiagnosticsTest {};

// The environment variable wins over the default path, which is taken relative to the source
// directory.
std::string PeerRead() {
  if (const char* env = std::getenv("VARNEX_PEER_READ")) return env;
  return std::string(VARNEX_SOURCE_DIR) + "/../shared/oracles/peer-read";
}

// The JDK's reader decodes the same bits from every scheme Varnex writes that it reads (all but
// 32771), in strips and tiles, in both byte orders (it reads no BigTIFF). Its T.4 2D decoder
// misreads the closing V0 code of a row whose reference row is black from end to end (its T.6
// decoder reads the same codes right), so these pages have no row that is all black in a strip
// or tile.
TEST_F(FaxCodec, PeerReaderDecodesTheSameBits) {
  const std::string peer = PeerRead();
  // The test needs a program and a Java runtime from outside the build, so a machine lacking
  // either skips it and does not fail.
  if (access(peer.c_str(), X_OK) != 0 || std::system("command -v java >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs " << peer << " and a JDK";
  // mkdtemp replaces the X characters in place, so the template must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/varnex-fax-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The letter b forces big-endian output, while plain "w" uses the byte order of the host.
  for (const char* mode : {"w", "wb"}) {
    // One page per scheme and layout, as the directories of one file.
    MemStream out;
    // The expected pixels of the pages are joined in directory order, since the peer's output is
    // compared as one block.
    Bytes truth;
    int pages = 0;
    {
      TiffPtr tif(out.Open(mode));
      ASSERT_TRUE(tif);
      for (const Scheme& sc : kSchemes) {
        // FAXMODE is not in the file, so other readers cannot know it; the JDK reads no 32771.
        if (sc.faxmode >= 0 || sc.compression == COMPRESSION_CCITTRLEW) continue;
        for (bool tiled : {false, true}) {
          const Layout l{tiled ? 150u : 1729u, tiled ? 70u : 40u, tiled, FILLORDER_MSB2LSB};
          // The page number serves as the seed, so pages differ and a reader that mixed up
          // directories would be noticed.
          const Bytes page = Page(l.width, l.height, static_cast<uint32_t>(pages), false);
          MemStream one;
          ASSERT_EQ(WritePage(&one, mode, sc, l, page, false), "");
          // Copy the page's directory and strips by decoding and re-encoding through Varnex.
          one.set_position(0);
          TiffPtr src(one.Open("r"));
          Bytes rows;
          ASSERT_TRUE(ReadImage(src.get(), Access::kStriles, &rows));
          ASSERT_TRUE(rows == page);
          TIFF* t = tif.get();
          // Finishing a directory clears its tags for the next page, so image fields, options and
          // the strip or tile layout are set again each time round.
          SetImage(t, l.width, l.height, sc.compression);
          if (sc.options != ~0u)
            TIFFSetField(t,
                         sc.compression == COMPRESSION_CCITTFAX4 ? TIFFTAG_GROUP4OPTIONS
                                                                 : TIFFTAG_GROUP3OPTIONS,
                         sc.options);
          const uint32_t count =
              tiled ? TIFFNumberOfTiles(src.get()) : TIFFNumberOfStrips(src.get());
          if (tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 64);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 32);
          } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 13);
          }
          // One buffer of full strip or tile size serves all the chunks. The count n from the read
          // is passed on to the write, so a short last strip stays short.
          Bytes chunk(
              static_cast<size_t>(tiled ? TIFFTileSize(src.get()) : TIFFStripSize(src.get())));
          for (uint32_t i = 0; i < count; i++) {
            const tmsize_t n = tiled ? TIFFReadEncodedTile(src.get(), i, chunk.data(), -1)
                                     : TIFFReadEncodedStrip(src.get(), i, chunk.data(), -1);
            ASSERT_GT(n, 0);
            ASSERT_GT(tiled ? TIFFWriteEncodedTile(t, i, chunk.data(), n)
                            : TIFFWriteEncodedStrip(t, i, chunk.data(), n),
                      0);
          }
          // This ends the current page and starts an empty directory. Without it the next page
          // would overwrite the fields of this one.
          ASSERT_EQ(TIFFWriteDirectory(t), 1);
          // Ground truth: one byte per pixel.
          for (uint32_t y = 0; y < l.height; y++)
            for (uint32_t x = 0; x < l.width; x++)
              truth.push_back((page[y * ((l.width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1);
          pages++;
        }
      }
    }
    const std::string file = dir + "/fax-" + mode + ".tif";
    ASSERT_TRUE(varnex_test::WriteFile(file, out.bytes()));
    // Single quotes keep the shell from splitting the paths. Output is thrown away, so the exit
    // status and the report file carry the result.
    const std::string cmd = "'" + peer + "' '" + file + "' '" + dir + "/peer' jdk >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Json report;
    std::string error;
    ASSERT_TRUE(Json::ParseFile(dir + "/peer/jdk.json", &report, &error)) << error;
    // The page count is checked before the pixels, so a directory the peer left out shows as such
    // and not as a long mismatch.
    ASSERT_EQ(report["images"].size(), static_cast<size_t>(pages));
    for (const Json& im : report["images"].items())
      EXPECT_FALSE(im.has("error") && !im["error"].isNull())
          << mode << " " << im["path"].asString();
    const Bytes got = varnex_test::ReadFile(dir + "/peer/jdk.raw");
    EXPECT_EQ(got.size(), truth.size()) << mode;
    EXPECT_TRUE(got == truth) << mode;
  }
  // After a failure the directory stays on disk with the file and the peer's output, ready to be
  // inspected.
  if (!HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
}

// Strips rewritten in "r+" and copied raw decode the same.
TEST_F(FaxCodec, UpdateModeAndRawCopies) {
  // A width of 200 makes rows of 25 bytes, and 26 rows make exactly two strips of 13.
  const Layout l{200, 26, false, FILLORDER_MSB2LSB};
  const Scheme& g4 = kSchemes[9];
  const Bytes page = Page(l.width, l.height, 5), other = Page(l.width, l.height, 6);
  MemStream out;
  ASSERT_EQ(WritePage(&out, "w", g4, l, page, false), "");
  {
    out.set_position(0);
    TiffPtr tif(out.Open("r+"));
    ASSERT_TRUE(tif) << ::testing::PrintToString(errors());
    // Strip 0 is replaced by 325 bytes from another page. Its coded size may differ from the old
    // one, and strip 1 must survive that.
    Bytes strip(other.begin(), other.begin() + 13 * 25);
    ASSERT_GT(
        TIFFWriteEncodedStrip(tif.get(), 0, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
  }
  Bytes want = page;
  // The expected image is the new page for the first 13 rows and the old page for the rest.
  std::copy(other.begin(), other.begin() + 13 * 25, want.begin());
  out.set_position(0);
  TiffPtr tif(out.Open("r"));
  ASSERT_TRUE(tif);
  Bytes got;
  ASSERT_TRUE(ReadImage(tif.get(), Access::kStriles, &got));
  EXPECT_TRUE(got == want);

  // Raw strips into a new file with the same tags.
  MemStream copy;
  {
    TiffPtr dst(copy.Open("w"));
    // Raw strips are copied without decoding, so the new file must state the same width,
    // compression and rows per strip, or the coded bits would be read wrongly.
    SetImage(dst.get(), l.width, l.height, COMPRESSION_CCITTFAX4);
    TIFFSetField(dst.get(), TIFFTAG_ROWSPERSTRIP, 13);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); s++) {
      Bytes raw(static_cast<size_t>(TIFFRawStripSize(tif.get(), s)));
      ASSERT_EQ(TIFFReadRawStrip(tif.get(), s, raw.data(), static_cast<tmsize_t>(raw.size())),
                static_cast<tmsize_t>(raw.size()));
      ASSERT_EQ(TIFFWriteRawStrip(dst.get(), s, raw.data(), static_cast<tmsize_t>(raw.size())),
                static_cast<tmsize_t>(raw.size()));
    }
  }
  copy.set_position(0);
  TiffPtr back(copy.Open("r"));
  ASSERT_TRUE(back);
  // Reading back by scanlines, not strips, takes the copied data through the other path. ReadImage
  // resets `got`, so the earlier result cannot hide a failure.
  ASSERT_TRUE(ReadImage(back.get(), Access::kScanlines, &got));
  EXPECT_TRUE(got == want);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// T.4 2D codes every K-th row 1D: K = 2 at standard resolution, 4 above 150 lines per inch
// (centimetres converted). The 1D rows show as tag bits 1 after the EOLs.
TEST_F(FaxCodec, TwoDimensionalCodingChoosesKFromTheResolution) {
  // The cases lie on both sides of the limit. Exactly 150 still gives 2; 77.17 per centimetre is
  // about 196 per inch and gives 4; 38.5 is about 98 and gives 2.
  struct Res {
    float yres;
    uint16_t unit;
    int k;
  } cases[] = {{98, RESUNIT_INCH, 2},
               {150, RESUNIT_INCH, 2},
               {196, RESUNIT_INCH, 4},
               {77.17f, RESUNIT_CENTIMETER, 4},
               {38.5f, RESUNIT_CENTIMETER, 2}};
  for (const Res& r : cases) {
    MemStream out;
    {
      TiffPtr tif(out.Open("w"));
      SetImage(tif.get(), 8, 8, COMPRESSION_CCITTFAX3);
      TIFFSetField(tif.get(), TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
      // Without this mode, the closing run of EOLs would add tag bits of its own to the eight that
      // are expected.
      TIFFSetField(tif.get(), TIFFTAG_FAXMODE, FAXMODE_NORTC);
      TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, static_cast<double>(r.yres));
      TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, r.unit);
      TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 8);
      Bytes rows(8, 0);
      ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, rows.data(), 8), 8);
    }
    out.set_position(0);
    TiffPtr tif(out.Open("r"));
    Bytes raw(static_cast<size_t>(TIFFRawStripSize(tif.get(), 0)));
    ASSERT_GT(TIFFReadRawStrip(tif.get(), 0, raw.data(), static_cast<tmsize_t>(raw.size())), 0);
    // With fill bits each EOL ends a byte: 0x01, then the tag bit and the row; an all-white
    // row of 8 coded 1D is "10011" and 2D is V0 "1".
    std::string tags;
    // A 1D row is tag 1 plus 10011, then fill and EOL: bytes CC 00 01. A 2D row is tag 0 plus 1,
    // and the EOL begins in the same byte: 40 01. So the byte before 0x01 is either zero or has a
    // zero low half. The next byte's top bit is the tag.
    for (size_t i = 0; i + 1 < raw.size(); i++)
      if (raw[i] == 0x01 && (i == 0 || raw[i - 1] == 0x00 || (raw[i - 1] & 0x0f) == 0))
        tags += (raw[i + 1] & 0x80) ? '1' : '0';
    std::string want;
    // For K = 4 the expected string is 10001000, for K = 2 it is 10101010: row 0 of the strip is
    // 1D because it has no row to refer to.
    for (int row = 0; row < 8; row++) want += row % r.k == 0 ? '1' : '0';
    EXPECT_EQ(tags, want) << r.yres << " unit " << r.unit;
  }
}

// ---- Pseudo-tags and bookkeeping tags ----------------------------------------------------

TEST_F(FaxCodec, FaxModeDefaultsBySchemeAndResetsWithCompression) {
  MemStream out;
  TiffPtr tif(out.Open("w"));
  const struct {
    uint16_t compression;
    int mode;
  } cases[] = {{COMPRESSION_CCITTRLE, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_BYTEALIGN},
               {COMPRESSION_CCITTRLEW, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_WORDALIGN},
               {COMPRESSION_CCITTFAX3, FAXMODE_CLASSIC},
               {COMPRESSION_CCITTFAX4, FAXMODE_NORTC | FAXMODE_NOEOL}};
  for (const auto& c : cases) {
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, c.compression), 1);
    // The start value -1 is no valid mode, so a get that stored nothing could not pass.
    int mode = -1;
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_FAXMODE, &mode), 1);
    EXPECT_EQ(mode, c.mode) << c.compression;
    // The default is overwritten here, so the next scheme shows its own default only if the value
    // was not carried over. FAXMODE_CLASSF is the same value as FAXMODE_NORTC, which is why that
    // is read back.
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_FAXMODE, FAXMODE_CLASSF), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_FAXMODE, &mode), 1);
    EXPECT_EQ(mode, FAXMODE_NORTC);
    TIFFFaxFillFunc fill = nullptr;
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_FAXFILLFUNC, &fill), 1);
    EXPECT_NE(fill, nullptr);
    // Going back to no compression removes the fax codec, so the next round installs it afresh.
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(FaxCodec, BookkeepingTagsAreStoredAndWrittenButPseudoTagsAreNot) {
  MemStream out;
  // Entry 5 is the two-dimensional scheme with fill bits, which explains the two option flags
  // expected at the end.
  ASSERT_EQ(
      WritePage(&out, "w", kSchemes[5], {16, 4, false, FILLORDER_MSB2LSB}, Page(16, 4, 1), false),
      "");
  {
    out.set_position(0);
    TiffPtr tif(out.Open("r+"));
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_BADFAXLINES, 3u), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_REGENERATED), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_CONSECUTIVEBADFAXLINES, 2u), 1);
    // The tags are added to an existing file, so the directory is written anew. The strips are not
    // touched.
    ASSERT_EQ(TIFFRewriteDirectory(tif.get()), 1);
  }
  out.set_position(0);
  TiffPtr tif(out.Open("r"));
  // A get stores through the pointer at the width of the tag's type: 32 bits for both counts and
  // the options, 16 for CLEANFAXDATA. A variable of the wrong size would be overrun or half
  // filled.
  uint32_t bad = 0, run = 0, opts = 0;
  uint16_t clean = 0;
  EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_BADFAXLINES, &bad), 1);
  EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_CLEANFAXDATA, &clean), 1);
  EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_CONSECUTIVEBADFAXLINES, &run), 1);
  EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_GROUP3OPTIONS, &opts), 1);
  EXPECT_EQ(bad, 3u);
  EXPECT_EQ(clean, CLEANFAXDATA_REGENERATED);
  EXPECT_EQ(run, 2u);
  EXPECT_EQ(opts, static_cast<uint32_t>(GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS));
  // Only real tags are in the file.
  for (uint32_t tag = 65536; tag <= 65540; tag++)
    EXPECT_EQ(TIFFFindField(tif.get(), tag, TIFF_ANY) == nullptr || tag == TIFFTAG_FAXMODE ||
                  tag == TIFFTAG_FAXFILLFUNC,
              true);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// ---- Damaged data ------------------------------------------------------------------------

// Bits written MSB first from a string of '0' and '1' (spaces ignored), padded with zeros.
Bytes BitsOf(const std::string& bits) {
  // "0111 11" gives the single byte 0x7C: six bits from the string and two zeros of padding. The
  // counter n leaves spaces out, so they can separate codes freely.
  Bytes out;
  int n = 0;
  for (char c : bits) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    n++;
  }
  return out;
}

// A one-strip bilevel file holding `data`.
Bytes FaxFile(uint16_t compression, uint32_t w, uint32_t h, const Bytes& data,
              uint32_t options = 0) {
  // One strip holds all h rows, and the data goes in exactly as given. The stated byte count
  // includes the padding bits of the last byte, which the decoder therefore sees as data.
  TiffBuilder b;
  const uint64_t off = b.AddData(data);
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {1});
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {compression});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISWHITE});
  d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {off});
  d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {h});
  d.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {data.size()});
  // The options tag belongs to Group 3, so `options` has no effect for the other schemes.
  if (compression == COMPRESSION_CCITTFAX3) d.Add(TIFFTAG_GROUP3OPTIONS, TIFF_LONG, {options});
  return b.Build();
}

// Codes of T.4 used below.
const char kEol[] = "000000000001 ";
// White and black runs have separate code tables in T.4: a run of 2 is 0111 in white but 11 in
// black. Using a constant in the wrong colour makes a different row or an invalid one.
const char kW2[] = "0111 ", kW4[] = "1011 ", kW8[] = "10011 ";
const char kB2[] = "11 ", kB4[] = "011 ", kB8[] = "000101 ";

struct Damage {
  const char* name;
  uint16_t compression;
  uint32_t options;
  std::string bits;
  Bytes rows;           // the decoded rows of width 8
  bool fails;           // the read fails (error) instead of warning
  std::string message;  // the one diagnostic, after "mem.tif: "
};

// The images are 8 pixels wide and 2 rows high. A case damages one spot, and its expected rows
// show how far the effect may reach: in ShortRow, row 0 ends after 2 white and 2 black pixels
// (0x30), while row 1 still decodes as 4 white and 4 black (0x0f).
std::vector<Damage> DamageCases() {
  const std::string e = kEol;
  // RunBeyondWidth codes 4 white and 8 black, and the 12 pixels are cut to 4 and 4, or 0x0f.
  // NegativeRun makes row 0 with 1 white and 7 black pixels; the code 0000010 in row 1 then points
  // 3 left of column 1, to -2, so the row is refused and left white. Codes for the run-length
  // scheme are padded to a byte, hence the six zeros after the first row.
  return {
      {"ShortRow",
       COMPRESSION_CCITTFAX3,
       0,
       e + kW2 + kB2 + e + kW4 + kB4 + e + e + e + e + e + e,
       {0x30, 0x0f},
       false,
       "Row shorter than its width (EOL); completed with white at row 0 of strip 0"},
      {"InvalidCode",
       COMPRESSION_CCITTFAX3,
       0,
       e + kW2 + kB2 + "000000001000 0101 " + e + kW4 + kB4,
       {0x30, 0x0f},
       false,
       "Invalid code word; row completed with white at row 0 of strip 0"},
      {"RunBeyondWidth",
       COMPRESSION_CCITTRLE,
       0,
       std::string(kW4) + kB8 + "000000 " + kW4 + kB4,
       {0x0f, 0x0f},
       false,
       "Runs beyond the row width; row cut at the width at row 0 of strip 0"},
      {"MissingEol",
       COMPRESSION_CCITTFAX3,
       0,
       e + kW4 + kB4 + kW2 + kB2 + kW4,
       {0x0f, 0x30},
       false,
       "Missing EOL at row 1 of strip 0"},
      {"TwoDRowFirst",
       COMPRESSION_CCITTFAX3,
       GROUP3OPT_2DENCODING,
       e + "0 " + "001 " + kW2 + kB2 + "1 " + e + "0 1 1 1",
       {0x30, 0x30},
       false,
       "2D row before any reference row (read against white) at row 0 of strip 0"},
      {"NegativeRun",
       COMPRESSION_CCITTFAX4,
       0,
       "001 000111 00011 " + std::string("0000010 1"),
       {0x7f, 0x00},
       false,
       "Invalid code word; row completed with white at row 1 of strip 0"},
      {"EndsEarly",
       COMPRESSION_CCITTFAX4,
       0,
       std::string("001 ") + kW2 + kB2 + "1 " + e + e,
       {0x30, 0x00},
       true,
       "Premature end of data at row 1 of strip 0"},
      {"Truncated",
       COMPRESSION_CCITTRLE,
       0,
       std::string(kW8),
       {0x00, 0x00},
       true,
       "Premature end of data at row 1 of strip 0"},
      {"TrailingData",
       COMPRESSION_CCITTFAX4,
       0,
       std::string("001 ") + kW2 + kB2 + "1 1 1 1 " + e + e + "1111",
       {0x30, 0x30},
       false,
       "Trailing data after the last row of strip 0"},
      {"Uncompressed",
       COMPRESSION_CCITTFAX4,
       0,
       "0000001111 1111 1111",
       {0x00, 0x00},
       true,
       "Uncompressed mode is not supported at row 0 of strip 0"},
  };
}

// With this, googletest prints a case by its name and not as a dump of the struct's bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class FaxDamage : public varnex_test::DiagnosticsTest,
                  public ::testing::WithParamInterface<Damage> {};

// The runs a client fill function received, checked as they come.
std::vector<std::vector<uint32_t>> g_rows;
// A replacement for the codec's own fill function. Runs alternate between white and black and
// start with white, so a row that starts black has a first run of 0. The checks demand an even
// number of runs that add up to the row width, even for damaged rows.
void RecordingFill(unsigned char* buf, uint32* runs, uint32* erun, uint32 lastx) {
  // The runs are copied, because the pointers refer to an array that belongs to the caller.
  g_rows.emplace_back(runs, erun);
  // The row is first made white, as the loop below just sets black bits and the buffer arrives
  // with old contents.
  std::fill(buf, buf + (lastx + 7) / 8, 0);
  uint32_t x = 0;
  for (uint32* r = runs; r < erun; r++) {
    // The limit is the space left in the row. It is checked before the pixels are set, and while
    // it holds, x stays within lastx and the subtraction cannot wrap.
    EXPECT_LE(*r, lastx - x);
    if ((r - runs) & 1)
      for (uint32_t i = 0; i < *r; i++)
        buf[(x + i) / 8] |= static_cast<uint8_t>(0x80 >> ((x + i) % 8));
    x += *r;
  }
  EXPECT_EQ(x, lastx);
  EXPECT_EQ((erun - runs) % 2, 0);
}

TEST_P(FaxDamage, IsReportedAndContained) {
  const Damage& d = GetParam();
  // Each case runs twice, with the built-in fill and with the recording one, so the runs are shown
  // to be well formed as well as the pixels.
  for (bool client_fill : {false, true}) {
    ClearDiagnostics();
    g_rows.clear();
    MemStream in(FaxFile(d.compression, 8, 2, BitsOf(d.bits), d.options));
    TiffPtr tif(in.Open("r"));
    ASSERT_TRUE(tif);
    if (client_fill) {
      ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_FAXFILLFUNC, RecordingFill), 1);
    }
    // The filler 0xAA occurs in no expected row, so a row that the decoder left untouched would be
    // noticed.
    Bytes rows(2, 0xAA);
    const tmsize_t got = TIFFReadEncodedStrip(tif.get(), 0, rows.data(), 2);
    EXPECT_EQ(got, d.fails ? -1 : 2);
    // After a failed read the buffer is compared for the built-in fill alone; what a client's
    // function leaves behind in that case is not fixed here.
    if (!client_fill || !d.fails) {
      EXPECT_EQ(rows, d.rows);
    }
    const Diags want{{"FaxDecode", "mem.tif: " + d.message}};
    EXPECT_EQ(d.fails ? errors() : warnings(), want);
    // Damage must show up in one list and leave the other empty: a repaired strip gives a warning
    // and no error, a failed one an error and no warning.
    EXPECT_TRUE((d.fails ? warnings() : errors()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaxDamage, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<Damage>& i) { return i.param.name; });

TEST_F(FaxCodec, ClientFillReceivesEachRowsRuns) {
  // Row 0: W2 B2 W4 (runs 2 2 4 0); row 1: all black (0 8).
  const std::string e = kEol;
  MemStream in(
      FaxFile(COMPRESSION_CCITTFAX3, 8, 2,
              BitsOf(e + kW2 + kB2 + kW4 + e + "00110101 " + kB8 + e + e + e + e + e + e)));
  TiffPtr tif(in.Open("r"));
  // The list is global and may still hold rows from an earlier test.
  g_rows.clear();
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_FAXFILLFUNC, RecordingFill), 1);
  TIFFFaxFillFunc f = nullptr;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_FAXFILLFUNC, &f), 1);
  EXPECT_EQ(f, &RecordingFill);
  Bytes rows(2, 0);
  ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 0, rows.data(), 2), 2);
  // The closing 0 in the first row keeps the number of runs even after a final white run. The
  // second row opens with a white run of 0 because it starts black.
  EXPECT_EQ(g_rows, (std::vector<std::vector<uint32_t>>{{2, 2, 4, 0}, {0, 8}}));
  EXPECT_EQ(rows, (Bytes{0x30, 0xff}));
  EXPECT_TRUE(errors().empty() && warnings().empty());
}

// Rows of one strip are read in any order and repeatedly through scanlines.
TEST_F(FaxCodec, ScanlinesRestartTheStripWhenReadBackwards) {
  MemStream out;
  // A width of 100 takes 13 bytes a row, and the 13 rows fill one strip, so each read below stays
  // in the same strip.
  const Bytes page = Page(100, 13, 9);
  // Entry 4 codes most rows against the row before them, so an earlier row cannot be decoded
  // alone: the strip has to be decoded again from its start.
  ASSERT_EQ(WritePage(&out, "w", kSchemes[4], {100, 13, false, FILLORDER_MSB2LSB}, page, false),
            "");
  out.set_position(0);
  TiffPtr tif(out.Open("r"));
  Bytes row(13);
  // The order goes back (5 to 2), forward over skipped rows (2 to 12) and back to the first row.
  for (uint32_t y : {5u, 2u, 12u, 0u}) {
    ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), y, 0), 1);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), page.begin() + y * 13)) << y;
  }
}

TEST_F(FaxCodec, RefusesOtherDepths) {
  MemStream out;
  TiffPtr tif(out.Open("w"));
  // Setting 8 bits per sample is accepted here. The codec refuses when the first write sets up the
  // encoder, so the error appears there.
  SetImage(tif.get(), 8, 1, COMPRESSION_CCITTFAX4, 8);
  Bytes row(8);
  EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, row.data(), 8), -1);
  EXPECT_EQ(errors(),
            (Diags{{"FaxSetupEncode", "Bits/sample must be 1 for Group 3/4 encoding/decoding"}}));
}

#else  // !VARNEX_HAVE_CCITT

TEST(FaxNotConfigured, SchemesReportNotConfigured) {
  varnex_test::DiagnosticsCapture diags;
  for (uint16_t c : {COMPRESSION_CCITTRLE, COMPRESSION_CCITTRLEW, COMPRESSION_CCITTFAX3,
                     COMPRESSION_CCITTFAX4}) {
    EXPECT_EQ(TIFFIsCODECConfigured(c), 0);
    MemStream out;
    TiffPtr tif(out.Open("w"));
    SetImage(tif.get(), 8, 1, c);
    uint16_t got = 0;
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &got), 1);
    // The tag keeps the requested scheme although no codec can serve it, so a file's compression
    // can still be read in such a build.
    EXPECT_EQ(got, c);
    Bytes row(1);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, row.data(), 1), -1);
    // This must stop the test when the list is empty, since the next check reads its first entry.
    ASSERT_FALSE(diags.errors().empty());
    EXPECT_EQ(diags.errors()[0].message,
              std::string(TIFFFindCODEC(c)->name) + " compression support is not configured");
    // Clearing makes entry 0 belong to the next scheme when the loop comes round again.
    diags.Clear();
  }
}

#endif  // VARNEX_HAVE_CCITT

}  // namespace
