// WebP compression (50001): round trips through every write and read path in each file layout,
// lossless exact and lossy within its loss, units checked by dwebp, the layouts WebP refuses,
// the pseudo-tags, and damaged units. Without WebP in the build: the not-configured path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/picture_codec_test.h"
#include "support/diagnostics.h"
#include "support/flavours.h"
#include "support/mem_stream.h"
#include "tiffio.h"

#ifdef VARNEX_HAVE_WEBP
#include <webp/encode.h>
#endif

namespace varnex_test {
namespace {

#ifdef VARNEX_HAVE_WEBP

// Returns a callback that WritePicture and SetPicture run on the new handle. Both arguments are
// captured by value, so it stays valid after this call returns. Compression must be set first,
// because the two WebP pseudo-tags are refused until that scheme is chosen. A negative level skips
// the last call and leaves the default of 75. The && chain stops at the first tag that fails and
// returns false.
std::function<bool(TIFF*)> WebP(int lossless, int level = -1) {
  return [=](TIFF* tif) {
    return TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_WEBP) &&
           TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, lossless) &&
           (level < 0 || TIFFSetField(tif, TIFFTAG_WEBP_LEVEL, level));
  };
}

// Peak signal-to-noise ratio of b against a, over the colour samples (not alpha).
double Psnr(const Picture& a, const Picture& b) {
  double se = 0;
  size_t n = 0;
  // The loop runs over the size of a, so b must hold at least as many samples.
  for (size_t i = 0; i < a.px.size(); i++) {
    // RGBA samples are interleaved, so indexes 3, 7, 11 and so on are alpha. AlphaEqual checks
    // those exactly.
    if (a.spp == 4 && i % 4 == 3) continue;
    const double d = double(a.px[i]) - double(b.px[i]);
    se += d * d;
    n++;
  }
  // Identical pictures would divide by zero, so they get 99, well above the bound the tests use.
  // Otherwise a mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB, which is
  // that bound.
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / n));
}

// Compares only every fourth sample, from index 3. A picture without four samples has no alpha and
// counts as equal.
bool AlphaEqual(const Picture& a, const Picture& b) {
  if (a.spp != 4) return true;
  for (size_t i = 3; i < a.px.size(); i += 4)
    if (a.px[i] != b.px[i]) return false;
  return true;
}

class WebPRoundTrip : public ::testing::TestWithParam<LayoutCase> {};

// 8-bit RGB and RGBA, lossless and lossy, read back by whole units and (for strips) by
// scanlines: lossless is exact, lossy keeps PSNR above 30 dB and alpha exact.
TEST_P(WebPRoundTrip, LosslessExactLossyWithinItsLoss) {
  const LayoutCase& c = GetParam();
  for (uint16_t spp : {3, 4})
    for (int lossless : {1, 0}) {
      SCOPED_TRACE(std::to_string(spp) + " samples, lossless " + std::to_string(lossless));
      // Neither 37 nor 29 is a multiple of 8 or 16, so units at the right and bottom edges are
      // only partly filled by the picture.
      const Picture p = MakePicture(37, 29, spp);
      MemStream out;
      ASSERT_EQ(
          WritePicture(&out, c.flavour.mode, p, PLANARCONFIG_CONTIG, c.path, 8, WebP(lossless)),
          "");
      for (bool scanlines : {false, true}) {
        // Scanline access does not apply to tiled files, so those are read by whole tiles only.
        if (scanlines && c.path == WritePath::kTiles) continue;
        // A new stream and handle for each way of reading, so no decoder state from the first pass
        // can help the second.
        MemStream in(out.bytes());
        TiffPtr rd(in.Open("r"));
        ASSERT_TRUE(rd);
        Picture got;
        ASSERT_EQ(ReadPicture(rd.get(), p, scanlines, &got), "");
        if (lossless) {
          EXPECT_EQ(got.px, p.px);
        } else {
          EXPECT_GT(Psnr(p, got), 30.0);
          EXPECT_TRUE(AlphaEqual(p, got));
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WebPRoundTrip, ::testing::ValuesIn(LayoutCases()),
                         LayoutCaseName);

// The other read paths: the RGBA renderer, and decoding a unit the client holds.
TEST(WebPReadPaths, RgbaImageAndUserBufferDecodeTheUnits) {
  const Picture p = MakePicture(21, 13, 3);
  MemStream out;
  ASSERT_EQ(WritePicture(&out, "w", p, PLANARCONFIG_CONTIG, WritePath::kTiles, 0, WebP(1)), "");
  MemStream in(out.bytes());
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  std::vector<uint32_t> raster(size_t{p.w} * p.h);
  // ORIENTATION_TOPLEFT puts the top row first in the raster, so raster[i] and the samples at
  // p.px[i * 3] are the same pixel.
  ASSERT_EQ(TIFFReadRGBAImageOriented(rd.get(), p.w, p.h, raster.data(), ORIENTATION_TOPLEFT, 0),
            1);
  for (size_t i = 0; i < raster.size(); i++) {
    const uint8_t* px = &p.px[i * 3];
    // The raster packs red in the lowest byte and alpha in the highest. RGB input has no alpha, so
    // it must come out opaque: the pixel 1, 2, 3 becomes 0xff030201.
    const uint32_t want =
        uint32_t{px[0]} | uint32_t{px[1]} << 8 | uint32_t{px[2]} << 16 | 0xff000000u;
    ASSERT_EQ(raster[i], want) << i;
  }
  // The compressed bytes are fetched undecoded and then handed back with the tile number, so the
  // decoder works on the caller's buffer instead of reading the file.
  Bytes raw(static_cast<size_t>(TIFFGetStrileByteCount(rd.get(), 1)));
  ASSERT_GT(TIFFReadRawTile(rd.get(), 1, raw.data(), static_cast<tmsize_t>(raw.size())), 0);
  Bytes tile(static_cast<size_t>(TIFFTileSize(rd.get())));
  ASSERT_EQ(TIFFReadFromUserBuffer(rd.get(), 1, raw.data(), static_cast<tmsize_t>(raw.size()),
                                   tile.data(), static_cast<tmsize_t>(tile.size())),
            1);
  // Tile 1 starts at column 16 of a picture 21 wide and 13 high. Only 5 columns and 13 rows of it
  // are picture, so the comparison covers the padding as well.
  EXPECT_EQ(tile, Cut(p, false, 0, 16, 0, 16, 16));
}

// The 8-bit RGB and RGBA interop images, written lossless through each write path, read back
// exactly.
TEST(WebPInterop, LosslessRoundTripsOfTheInteropImages) {
  int tried = 0;
  for (const InteropPicture& ip : InteropPictures()) {
    // Other depths and sample counts are refused by the codec, as the refusal test below shows.
    if (ip.pic.bps != 8 || (ip.pic.spp != 3 && ip.pic.spp != 4)) continue;
    for (WritePath path : {WritePath::kStrips, WritePath::kScanlines, WritePath::kTiles}) {
      SCOPED_TRACE(ip.name + " " + PathName(path));
      MemStream out;
      ASSERT_EQ(WritePicture(&out, "w", ip.pic, PLANARCONFIG_CONTIG, path, 7, WebP(1)), "");
      MemStream in(out.bytes());
      TiffPtr rd(in.Open("r"));
      ASSERT_TRUE(rd);
      Picture got;
      ASSERT_EQ(ReadPicture(rd.get(), ip.pic, false, &got), "");
      EXPECT_EQ(got.px, ip.pic.px);
      tried++;
    }
  }
  // Each suitable image counts three times, once per write path, so 9 means at least three images.
  // Without this check the test would pass when no image was found.
  EXPECT_GE(tried, 9);
}

// Reads a binary PPM (P6) or PAM (P7) as written by dwebp.
bool ReadNetpbm(const std::string& path, int spp, Bytes* px) {
  const Bytes f = ReadFile(path);
  // Only the first 200 bytes are searched for the end of the header, or the whole file if it is
  // shorter.
  std::string head(f.begin(), f.begin() + static_cast<long>(std::min<size_t>(f.size(), 200)));
  size_t end = 0;
  if (spp == 3) {
    int lines = 0;
    // The P6 header is taken as three lines: magic, size and maximum value. For "P6\n40 8\n255\n"
    // the loop ends with end at 12, the first pixel byte. A comment line in the header would shift
    // this.
    for (end = 0; end < head.size() && lines < 3; end++) lines += head[end] == '\n';
  } else {
    // A PAM header has a varying number of lines, so its end is found by its closing keyword. The
    // 7 added below is the length of that keyword with its newline.
    end = head.find("ENDHDR\n");
    if (end == std::string::npos) return false;
    end += 7;
  }
  px->assign(f.begin() + static_cast<long>(end), f.end());
  return true;
}

// Each strip is a WebP file that dwebp decodes to the same pixels as Varnex.
TEST(WebPPeer, DwebpDecodesEachStripAlike) {
  // The shell returns non-zero when the tool is not on the path, and the test is then skipped
  // rather than failed.
  if (std::system("command -v dwebp >/dev/null 2>&1") != 0) GTEST_SKIP() << "dwebp not installed";
  for (uint16_t spp : {3, 4}) {
    const Picture p = MakePicture(40, 20, spp);
    MemStream out;
    // The strips are lossy, so neither decoder returns p exactly. The two decoded results are
    // compared with each other instead.
    ASSERT_EQ(WritePicture(&out, "wb", p, PLANARCONFIG_CONTIG, WritePath::kStrips, 8, WebP(0)), "");
    MemStream in(out.bytes());
    TiffPtr rd(in.Open("r"));
    ASSERT_TRUE(rd);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(rd.get()); s++) {
      Bytes raw(static_cast<size_t>(TIFFRawStripSize(rd.get(), s)));
      ASSERT_EQ(TIFFReadRawStrip(rd.get(), s, raw.data(), static_cast<tmsize_t>(raw.size())),
                static_cast<tmsize_t>(raw.size()));
      Bytes mine(static_cast<size_t>(TIFFStripSize(rd.get())));
      const tmsize_t n = TIFFReadEncodedStrip(rd.get(), s, mine.data(), -1);
      ASSERT_GT(n, 0);
      // TIFFStripSize gives the size of a full strip, but the last one may be shorter. With 20
      // rows in strips of 8 it has 4 rows, so RGB gives 40 * 4 * 3 = 480 bytes, not 960. dwebp
      // writes only the real rows, so the buffer is cut to match.
      mine.resize(static_cast<size_t>(n));
      // The sample count and strip number keep the file names of different rounds apart.
      const std::string base =
          ::testing::TempDir() + "webp_strip_" + std::to_string(spp) + "_" + std::to_string(s);
      FILE* f = std::fopen((base + ".webp").c_str(), "wb");
      ASSERT_TRUE(f);
      std::fwrite(raw.data(), 1, raw.size(), f);
      // Closing flushes the buffered bytes, which must be on disk before dwebp opens the file.
      std::fclose(f);
      // PPM has no alpha channel, so four-sample strips are asked for as PAM. ReadNetpbm picks its
      // header parser by the same sample count.
      const std::string cmd = "dwebp -quiet " + std::string(spp == 3 ? "-ppm" : "-pam") + " " +
                              base + ".webp -o " + base + ".pnm";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      Bytes theirs;
      ASSERT_TRUE(ReadNetpbm(base + ".pnm", spp, &theirs));
      EXPECT_EQ(theirs, mine) << "strip " << s;
      // Reached only if the assertions above held. A failed ASSERT returns earlier and leaves the
      // files in the temporary directory.
      std::remove((base + ".webp").c_str());
      std::remove((base + ".pnm").c_str());
    }
  }
}

class WebPCodecTest : public DiagnosticsTest {};

// One layout, written as a picture of w x rows in strips of that many rows, with a fragment of the
// error that both writing and reading must report.
struct Refusal {
  const char* name;
  uint16_t spp, bps, planar;
  uint32_t w, rows;
  const char* message;
};

// Layouts WebP cannot hold are refused when writing starts, and a file with one fails to read.
TEST_F(WebPCodecTest, RefusesLayoutsItCannotHoldBothWays) {
  const Refusal cases[] = {
      {"Grey", 1, 8, PLANARCONFIG_CONTIG, 8, 8, "needs 8-bit unsigned RGB or RGBA"},
      {"Rgb16", 3, 16, PLANARCONFIG_CONTIG, 8, 8, "needs 8-bit unsigned RGB or RGBA"},
      {"Separate", 3, 8, PLANARCONFIG_SEPARATE, 8, 8, "needs contiguous samples"},
      {"TooWide", 3, 8, PLANARCONFIG_CONTIG, 16384, 1, "at most 16383 x 16383 pixels"},
      {"TooLong", 4, 8, PLANARCONFIG_CONTIG, 1, 16384, "at most 16383 x 16383 pixels"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p;
    p.w = c.w;
    p.h = c.rows;
    p.spp = c.spp;
    p.bps = c.bps;
    Bytes strip(p.RowBytes() * p.h, 0);
    MemStream out;
    {
      TiffPtr tif(out.Open("w"));
      // Setting the tags succeeds even for these layouts. The refusal comes with the first encoded
      // write.
      ASSERT_TRUE(SetPicture(tif.get(), p, c.planar, WritePath::kStrips, c.rows, WebP(0)));
      ClearDiagnostics();
      // With separate planes a strip holds one sample per pixel, so the 8 x 8 RGB case passes 192
      // / 3 = 64 bytes.
      const tmsize_t size = static_cast<tmsize_t>(strip.size()) / (c.planar == 2 ? c.spp : 1);
      EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, strip.data(), size), -1);
      EXPECT_TRUE(Contains(errors(), c.message)) << (errors().empty() ? "" : errors()[0].message);
      // The same directory written raw, to be read back.
      const uint8_t junk[16] = {};
      // Raw writes do not go through the encoder, which is how a file with a refused layout can be
      // made. The separate case has a strip for each plane, so all of them are filled.
      for (uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); s++)
        ASSERT_EQ(TIFFWriteRawStrip(tif.get(), s, const_cast<uint8_t*>(junk), 16), 16);
      ASSERT_TRUE(TIFFWriteDirectory(tif.get()));
    }
    MemStream in(out.bytes());
    TiffPtr rd(in.Open("r"));
    ASSERT_TRUE(rd);
    // Drops the errors from writing, so that only the read can satisfy the check below. The stored
    // bytes are not WebP either, yet the layout message is expected, so the layout has to be
    // checked before the data.
    ClearDiagnostics();
    Bytes buf(static_cast<size_t>(TIFFStripSize(rd.get())));
    EXPECT_EQ(TIFFReadEncodedStrip(rd.get(), 0, buf.data(), -1), -1);
    EXPECT_TRUE(Contains(errors(), c.message));
  }
}

TEST_F(WebPCodecTest, PseudoTagsHaveDefaultsRangesAndLiveWithTheScheme) {
  MemStream out;
  TiffPtr tif(out.Open("w"));
  int v = -1;
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_WEBP_LEVEL, 50), 0);  // no WebP codec yet
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_WEBP), 1);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_WEBP_LEVEL, &v), 1);
  EXPECT_EQ(v, 75);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_WEBP_LOSSLESS, &v), 1);
  EXPECT_EQ(v, 0);
  struct {
    uint32_t tag;
    int value;
    int ok;
  } sets[] = {{TIFFTAG_WEBP_LEVEL, 1, 1},     {TIFFTAG_WEBP_LEVEL, 100, 1},
              {TIFFTAG_WEBP_LEVEL, 0, 0},     {TIFFTAG_WEBP_LEVEL, 101, 0},
              {TIFFTAG_WEBP_LOSSLESS, 1, 1},  {TIFFTAG_WEBP_LOSSLESS, 2, 0},
              {TIFFTAG_WEBP_LOSSLESS, -1, 0}, {TIFFTAG_WEBP_LEVEL, 30, 1}};
  // The entries run in order on one handle, so each starts from what the earlier ones left.
  for (const auto& s : sets) {
    ClearDiagnostics();
    EXPECT_EQ(TIFFSetField(tif.get(), s.tag, s.value), s.ok) << s.tag << " " << s.value;
    EXPECT_EQ(errors().empty(), s.ok == 1);
  }
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_WEBP_LEVEL, &v), 1);
  EXPECT_EQ(v, 30);
  // Still 1 after 2 and -1 were refused: a bad value leaves the previous one in place.
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_WEBP_LOSSLESS, &v), 1);
  EXPECT_EQ(v, 1);
  // Another scheme drops them; WebP again starts from the defaults.
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
  ClearDiagnostics();
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_WEBP_LEVEL, 50), 0);
  EXPECT_FALSE(errors().empty());
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_WEBP), 1);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_WEBP_LEVEL, &v), 1);
  EXPECT_EQ(v, 75);
}

// The level is the lossy quality: a low one makes smaller units; pseudo-tags are not written.
TEST_F(WebPCodecTest, LevelSetsTheLossyQualityAndIsNotWritten) {
  const Picture p = MakePicture(64, 64, 3);
  MemStream lo, hi;
  ASSERT_EQ(WritePicture(&lo, "w", p, 1, WritePath::kStrips, 64, WebP(0, 10)), "");
  ASSERT_EQ(WritePicture(&hi, "w", p, 1, WritePath::kStrips, 64, WebP(0, 95)), "");
  EXPECT_LT(lo.bytes().size(), hi.bytes().size());
  MemStream in(hi.bytes());
  TiffPtr rd(in.Open("r"));
  int v = 0;
  // The file was written at level 95 but a new handle reports 75, the default, so the level did
  // not travel with the file.
  ASSERT_EQ(TIFFGetField(rd.get(), TIFFTAG_WEBP_LEVEL, &v), 1);
  EXPECT_EQ(v, 75);
}

// A one-strip file of 16 x 8 RGB whose strip holds `unit`.
Bytes FileWithStrip(const Bytes& unit, uint32_t rows = 8) {
  MemStream out;
  {
    TiffPtr tif(out.Open("w"));
    Picture p = MakePicture(16, rows, 3);
    EXPECT_TRUE(SetPicture(tif.get(), p, 1, WritePath::kStrips, rows, WebP(1)));
    // The tags promise WebP, but a raw write stores the bytes unchanged, so the strip can hold
    // damaged data or a picture of another size.
    EXPECT_EQ(TIFFWriteRawStrip(tif.get(), 0, const_cast<uint8_t*>(unit.data()),
                                static_cast<tmsize_t>(unit.size())),
              static_cast<tmsize_t>(unit.size()));
    EXPECT_TRUE(TIFFWriteDirectory(tif.get()));
  }
  return out.bytes();
}

// Encodes with libwebp directly, so the units do not depend on the encoder under test. The library
// allocates the output and the caller owns it, hence the copy and then WebPFree.
Bytes Lossless(const Picture& p) {
  uint8_t* data = nullptr;
  const size_t n = WebPEncodeLosslessRGB(p.px.data(), static_cast<int>(p.w), static_cast<int>(p.h),
                                         static_cast<int>(p.RowBytes()), &data);
  Bytes b(data, data + n);
  WebPFree(data);
  return b;
}

TEST_F(WebPCodecTest, DamagedUnitsFailWithTheStripNumber) {
  const Picture p = MakePicture(16, 8, 3);
  const Bytes good = Lossless(p);
  Bytes px;
  // The undamaged unit must decode to all 384 bytes first. The failures below can then be put down
  // to the damage and not to the way the file is built.
  ASSERT_EQ(ReadStrip0(FileWithStrip(good), &px), 16 * 8 * 3);
  EXPECT_EQ(px, p.px);
  EXPECT_TRUE(errors().empty());

  struct Case {
    const char* name;
    Bytes unit;
    const char* message;
  };
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes corrupt = good;
  // Starting at byte 30 leaves the RIFF and chunk headers and the picture size readable, so the
  // damage falls in the compressed data.
  for (size_t i = 30; i < corrupt.size(); i += 3) corrupt[i] ^= 0x5A;
  const Bytes garbage(64, 0x42);
  // The last two units are valid WebP pictures whose size differs from the strip's. They must be
  // refused by comparing dimensions, not by a decoding error.
  const Case cases[] = {
      {"Truncated", truncated, "Not enough data"},
      {"Corrupt", corrupt, "WebP data"},
      {"NotWebP", garbage, "Not a WebP stream, strip 0"},
      {"WrongSize", Lossless(MakePicture(16, 4, 3)),
       "WebP picture of 16 x 4 pixels where the unit holds 16 x 8, strip 0"},
      {"WrongWidth", Lossless(MakePicture(17, 8, 3)),
       "WebP picture of 17 x 8 pixels where the unit holds 16 x 8, strip 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDiagnostics();
    EXPECT_EQ(ReadStrip0(FileWithStrip(c.unit), &px), -1);
    EXPECT_TRUE(Contains(errors(), c.message)) << (errors().empty() ? "" : errors()[0].message);
  }
  // Trailing bytes after the RIFF file: a warning, and the picture.
  ClearDiagnostics();
  Bytes trailing = good;
  // The RIFF header records the length of the file, so the decoder can tell where the picture ends
  // and count the 10 extra bytes.
  trailing.insert(trailing.end(), 10, 0);
  ASSERT_EQ(ReadStrip0(FileWithStrip(trailing), &px), 16 * 8 * 3);
  EXPECT_EQ(px, p.px);
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(Contains(warnings(), "10 trailing bytes after the WebP data, strip 0"));
}

#else  // !VARNEX_HAVE_WEBP

class WebPCodecTest : public DiagnosticsTest {};

TEST_F(WebPCodecTest, NotConfigured) {
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_WEBP), 0);
  MemStream out;
  TiffPtr tif(out.Open("w"));
  Picture p = MakePicture(8, 8, 3);
  // Choosing the scheme still succeeds without the codec. Only the encoded write below reports
  // that it is missing.
  ASSERT_TRUE(SetPicture(tif.get(), p, 1, WritePath::kStrips, 8, [](TIFF* t) {
    return TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_WEBP) == 1;
  }));
  EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, p.px.data(), static_cast<tmsize_t>(p.px.size())),
            -1);
  EXPECT_TRUE(Contains(errors(), "WEBP compression support is not configured"));
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_WEBP_LEVEL, 50), 0);
}

#endif  // VARNEX_HAVE_WEBP

}  // namespace
}  // namespace varnex_test
