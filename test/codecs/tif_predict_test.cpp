// The Predictor: files whose strips hold LZW streams (from the independent test
// encoder) of rows differenced by straightforward reference loops are read back through
// the library, in both byte orders, for every supported sample width and several
// samples-per-pixel counts; the differencing and accumulating routines chosen by the
// set-ups are checked against the same reference loops; and the set-up checks, tag
// methods and print hook report as they should.
#include "tif_predict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/lzw_encoder.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

using varnex_test::Diagnostic;
using varnex_test::Diags;
using varnex_test::LzwEncode;
using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

namespace {

// Describes one test image for both the reference loops and BuildFile. The defaults are an 8-bit
// RGB image with rows of 203 * 3 = 609 bytes and 7 rows in strips of 3, so that the last strip
// holds a single row.
struct Layout {
  uint32_t width = 203, height = 7, rows_per_strip = 3;
  int bps = 8, spp = 3, predictor = 2, format = SAMPLEFORMAT_UINT;
  bool big_endian = false;
  bool old_style = false;  // LZW codes packed least significant bit first
  // Gives 0 for samples narrower than a byte, so ReferenceDiff may only be used when bps is a
  // multiple of 8.
  size_t bytes() const { return size_t(bps / 8); }
  // Rounds up to whole bytes: 203 grey samples of 4 bits are 812 bits, which take 102 bytes.
  size_t RowBytes() const { return (size_t(width) * spp * bps + 7) / 8; }
};

// Sets the sample layout and leaves the image size, strip height and byte order at their defaults
// for the caller to change.
Layout SampleLayout(int bps, int spp, int predictor, int format) {
  Layout l;
  l.bps = bps;
  l.spp = spp;
  l.predictor = predictor;
  l.format = format;
  return l;
}

// Native (little-endian host) samples of the whole image.
std::vector<uint8_t> RandomImage(const Layout& l, unsigned seed) {
  // The same seed and size always give the same bytes, which keeps failures repeatable. For
  // floating-point layouts the bytes form arbitrary values; that does no harm, because the tests
  // compare bytes and never do arithmetic on the samples.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(l.RowBytes() * l.height);
  // Smooth-ish content with noise, so that the differences are small and varied.
  for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t((i / 7) + rng() % 5);
  return v;
}

// Puts the n bytes at p together, lowest first, so 34 12 becomes 0x1234. n may be at most 8.
uint64_t GetUnit(const uint8_t* p, size_t n) {  // native little-endian
  uint64_t v = 0;
  for (size_t k = 0; k < n; k++) v |= uint64_t(p[k]) << (8 * k);
  return v;
}
// Writes the low n bytes of v in the byte order of the file: 0x1234 is stored as 34 12, or as 12
// 34 when big_endian is set. Higher bits are dropped.
void PutUnit(uint8_t* p, size_t n, uint64_t v, bool big_endian) {
  for (size_t k = 0; k < n; k++) p[big_endian ? n - 1 - k : k] = uint8_t(v >> (8 * k));
}

// One row as the file stores it after differencing (TIFF 6.0 section 14 for Predictor 2;
// byte planes, most significant first, then byte differences for Predictor 3).
std::vector<uint8_t> ReferenceDiff(const Layout& l, const uint8_t* row) {
  // b is the bytes per sample, n the samples in the row, and s the distance in samples to the same
  // channel of the pixel before.
  const size_t b = l.bytes(), n = l.width * l.spp, s = size_t(l.spp);
  std::vector<uint8_t> out(n * b);
  if (l.predictor == 2) {
    // Differences wrap around at the sample width. The 8 byte case is separate because shifting a
    // 64-bit value by 64 bits is undefined.
    const uint64_t mask = b == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * b)) - 1;
    for (size_t i = 0; i < n; i++) {
      uint64_t v = GetUnit(row + i * b, b);
      // Subtracts the original neighbour, read from `row` and not from the output, so the
      // direction of the loop does not matter. The first s samples have no neighbour and are
      // stored unchanged. With 16 bits, 0 after 65535 gives 1.
      if (i >= s) v = (v - GetUnit(row + (i - s) * b, b)) & mask;
      PutUnit(&out[i * b], b, v, l.big_endian);
    }
  } else {
    std::vector<uint8_t> planes(n * b);
    // Gathers the first byte of all samples, then the second, and so on. Samples are little-endian
    // in memory, so b - 1 - k picks the most significant byte for plane 0. The result is the same
    // for both file byte orders, which is why big_endian plays no part here.
    for (size_t j = 0; j < n; j++)
      for (size_t k = 0; k < b; k++) planes[k * n + j] = row[j * b + (b - 1 - k)];
    // The byte differences run on across the planes. For 1.0f and 2.0f the planes start 3F 40 80,
    // and the third byte stored is 80 - 40 = 40, taken against the last byte of the plane before.
    for (size_t i = 0; i < planes.size(); i++)
      out[i] = uint8_t(planes[i] - (i >= s ? planes[i - s] : 0));
  }
  return out;
}

// Builds a complete striped LZW file from native samples without using the library's own encoder,
// so that a mistake shared by its encoder and decoder can't hide. `image` must hold l.RowBytes() *
// l.height bytes.
std::vector<uint8_t> BuildFile(const Layout& l, const std::vector<uint8_t>& image) {
  TiffBuilder b(l.big_endian ? TiffBuilder::kBigEndian : TiffBuilder::kClassic);
  std::vector<uint64_t> offsets, counts;
  for (uint32_t r0 = 0; r0 < l.height; r0 += l.rows_per_strip) {
    std::vector<uint8_t> strip;
    // The last strip stops at the image's end: with the defaults it starts at row 6 and holds only
    // that row.
    for (uint32_t r = r0; r < std::min(l.height, r0 + l.rows_per_strip); r++) {
      if (l.bps % 8 != 0) {  // no reference transform: only the set-up is of interest
        // Adds a row of zeros, which keeps the strip at its proper size.
        strip.resize(strip.size() + l.RowBytes());
        continue;
      }
      // Each row is differenced by itself, so the first pixel of every row is stored as it is.
      auto d = ReferenceDiff(l, &image[r * l.RowBytes()]);
      strip.insert(strip.end(), d.begin(), d.end());
    }
    varnex_test::LzwEncodeOptions opt;
    opt.old_style = l.old_style;
    auto lzw = LzwEncode(strip, opt);
    offsets.push_back(b.AddData(lzw));
    counts.push_back(lzw.size());
  }
  auto& d = b.AddIfd();
  // TIFF wants the entries of a directory in ascending tag order, and the tags are added in that
  // order.
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {l.width});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {l.height});
  // BitsPerSample, like SampleFormat below, has one value for each sample of a pixel.
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<uint64_t>(size_t(l.spp), uint64_t(l.bps)));
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT,
        {uint64_t(l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)});
  d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsets);
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {uint64_t(l.spp)});
  d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {l.rows_per_strip});
  d.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts);
  d.Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG});
  d.Add(TIFFTAG_PREDICTOR, TIFF_SHORT, {uint64_t(l.predictor)});
  // With 2 or 4 samples there is one more than the grey or RGB interpretation above uses, so it
  // has to be declared as an extra sample.
  if (l.spp == 2 || l.spp == 4) d.Add(TIFFTAG_EXTRASAMPLES, TIFF_SHORT, {EXTRASAMPLE_UNASSALPHA});
  d.Add(TIFFTAG_SAMPLEFORMAT, TIFF_SHORT, std::vector<uint64_t>(size_t(l.spp), uint64_t(l.format)));
  return b.Build();
}

// A sample layout without the byte order, which the test parameters add as a separate value.
struct PredictCase {
  const char* name;
  int bps, spp, predictor, format;
};

// Each parameter pairs a sample layout with a flag for the byte order, true meaning big-endian.
// The tests of this fixture therefore cover every layout in both orders.
class PredictorData : public varnex_test::DiagnosticsTest,
                      public ::testing::WithParamInterface<std::tuple<PredictCase, bool>> {
 protected:
  // Image size and strip height keep the defaults of Layout, so every case has two full strips and
  // one short one.
  Layout MakeLayout() const {
    const PredictCase& c = std::get<0>(GetParam());
    Layout l;
    l.bps = c.bps;
    l.spp = c.spp;
    l.predictor = c.predictor;
    l.format = c.format;
    l.big_endian = std::get<1>(GetParam());
    return l;
  }
};

TEST_P(PredictorData, StripsAndScanlinesDecodeToTheSamples) {
  const Layout l = MakeLayout();
  const auto image = RandomImage(l, 17);
  MemStream s(BuildFile(l, image));
  TiffPtr tif(s.Open("r"));
  ASSERT_TRUE(tif) << ::testing::PrintToString(errors());
  // The row buffer below is sized from the layout, so the library has to agree on the row size
  // before anything is read into it.
  ASSERT_EQ(TIFFScanlineSize(tif.get()), tmsize_t(l.RowBytes()));

  std::vector<uint8_t> got;
  for (uint32 strip = 0; strip < TIFFNumberOfStrips(tif.get()); strip++) {
    // The buffer has room for a full strip and -1 asks for the whole strip. The last one returns
    // fewer bytes, and only those are kept: for 8-bit RGB 1827, 1827 and 609 bytes, together the
    // 4263 bytes of the image.
    std::vector<uint8_t> buf(l.RowBytes() * l.rows_per_strip);
    const tmsize_t n = TIFFReadEncodedStrip(tif.get(), strip, buf.data(), -1);
    ASSERT_GT(n, 0) << ::testing::PrintToString(errors());
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(got, image);

  // Reads the image again by rows on the same handle, which has to go back from the last strip to
  // the first one.
  got.clear();
  std::vector<uint8_t> row(l.RowBytes());
  for (uint32 r = 0; r < l.height; r++) {
    ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), r, 0), 1) << r;
    got.insert(got.end(), row.begin(), row.end());
  }
  EXPECT_EQ(got, image);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// The routines the set-ups choose, row by row: differencing gives the file's bytes,
// accumulating gives the samples back.
TEST_P(PredictorData, RowRoutinesMatchReferenceLoops) {
  const Layout l = MakeLayout();
  const auto image = RandomImage(l, 23);
  MemStream s(BuildFile(l, image));
  TiffPtr tif(s.Open("r"));
  ASSERT_TRUE(tif);
  // The row routines are chosen by the set-ups, so both have to run before the function pointers
  // are used. A handle opened for reading serves for the encoder's routine too, since nothing is
  // written through it.
  ASSERT_EQ(tif->tif_setupdecode(tif.get()), 1);
  ASSERT_EQ(tif->tif_setupencode(tif.get()), 1);
  // The cast relies on the codec's state beginning with the Predictor's state.
  auto* sp = reinterpret_cast<TIFFPredictorState*>(tif->tif_data);
  ASSERT_NE(sp->encodepfunc, nullptr);
  ASSERT_NE(sp->decodepfunc, nullptr);
  for (uint32 r = 0; r < l.height; r++) {
    const uint8_t* orig = &image[r * l.RowBytes()];
    // The routines work in place, so they get a copy, and `orig` stays as the reference for both
    // directions.
    std::vector<uint8_t> row(orig, orig + l.RowBytes());
    ASSERT_EQ(sp->encodepfunc(tif.get(), row.data(), tmsize_t(row.size())), 1);
    EXPECT_EQ(row, ReferenceDiff(l, orig)) << "row " << r;
    // Takes the bytes the encoder routine has just made. In the big-endian cases it has to bring
    // the samples back to native order as well.
    ASSERT_EQ(sp->decodepfunc(tif.get(), row.data(), tmsize_t(row.size())), 1);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), orig)) << "row " << r;
  }
}

// 15 layouts in two byte orders give 30 runs of each test.
INSTANTIATE_TEST_SUITE_P(
    Cases, PredictorData,
    ::testing::Combine(::testing::Values(PredictCase{"Grey8", 8, 1, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"GreyAlpha8", 8, 2, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"Rgb8", 8, 3, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"Rgba8", 8, 4, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"Grey16", 16, 1, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"GreyAlpha16", 16, 2, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"Rgb16", 16, 3, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"Rgba16", 16, 4, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"Grey32", 32, 1, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"Rgb32", 32, 3, 2, SAMPLEFORMAT_UINT},
                                         PredictCase{"Float16", 16, 1, 3, SAMPLEFORMAT_IEEEFP},
                                         PredictCase{"Float24Rgb", 24, 3, 3, SAMPLEFORMAT_IEEEFP},
                                         PredictCase{"Float32", 32, 1, 3, SAMPLEFORMAT_IEEEFP},
                                         PredictCase{"Float32Rgb", 32, 3, 3, SAMPLEFORMAT_IEEEFP},
                                         PredictCase{"Float64", 64, 1, 3, SAMPLEFORMAT_IEEEFP}),
                       ::testing::Bool()),
    [](const auto& info) {
      // Joins the two parts of the parameter, as in Grey8BigEndian. Names have to be unique and
      // made of letters, digits and underscores.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "BigEndian" : "LittleEndian");
    });

// For tests that need a handle with the Predictor in place but choose the layout themselves.
class Predictor : public varnex_test::DiagnosticsTest {
 protected:
  // A handle over a one-strip LZW file with the given layout (data irrelevant).
  TIFF* Open(const Layout& l) {
    // The caller owns the handle returned, while the data behind it stays with the fixture.
    stream_.reset(new MemStream(BuildFile(l, RandomImage(l, 5))));
    return stream_->Open("r");
  }
  // Must outlive the handle that reads from it. Each call of Open replaces it, so the handle of
  // the call before has to be closed by then; the loops below do so by keeping their handle inside
  // the loop body.
  std::unique_ptr<MemStream> stream_;
};

// Ties the reference loops to rows worked out by hand. Since most other tests trust ReferenceDiff,
// an error in it would show here first.
TEST_F(Predictor, KnownRowsTransformAsDocumented) {
  struct Row {
    Layout layout;
    std::vector<uint8_t> samples, stored;
  };
  Layout rgb8;
  // Two pixels in one row are the least that gives a difference. The later layouts are copies of
  // this one and change just the sample fields.
  rgb8.width = 2;
  rgb8.height = 1;
  rgb8.rows_per_strip = 1;
  Layout grey16 = rgb8;
  grey16.bps = 16;
  grey16.spp = 1;
  Layout float32 = grey16;
  float32.bps = 32;
  float32.predictor = 3;
  float32.format = SAMPLEFORMAT_IEEEFP;
  // In the RGB row each channel is taken from its own neighbour: 11 - 10, 22 - 20 and 33 - 30 give
  // 1, 2, 3.
  const Row rows[] = {
      {rgb8, {10, 20, 30, 11, 22, 33}, {10, 20, 30, 1, 2, 3}},
      {grey16, {0xff, 0xff, 0, 0}, {0xff, 0xff, 1, 0}},  // 65535, 0 -> 65535, 1
      // 1.0f and 2.0f: planes 3F 40, 80 00, 00 00, 00 00, then differenced.
      {float32, {0, 0, 0x80, 0x3f, 0, 0, 0, 0x40}, {0x3f, 0x01, 0x40, 0x80, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    // The reference loop is checked against the written-out bytes first, then the library's
    // routine against the same bytes.
    EXPECT_EQ(ReferenceDiff(r.layout, r.samples.data()), r.stored);
    TiffPtr tif(Open(r.layout));
    ASSERT_TRUE(tif);
    ASSERT_EQ(tif->tif_setupencode(tif.get()), 1);
    auto* sp = reinterpret_cast<TIFFPredictorState*>(tif->tif_data);
    std::vector<uint8_t> row = r.samples;
    ASSERT_EQ(sp->encodepfunc(tif.get(), row.data(), tmsize_t(row.size())), 1);
    EXPECT_EQ(row, r.stored);
  }
}

// Differencing works through the row in blocks from its end; every row length around the
// block sizes, for each unit width and for strides below and above a block's units, must
// give the reference differences and accumulate back.
// Unit widths and strides below and above a block's units, for the short-row tests.
struct Kind {
  // The same fields as in PredictCase, without a name, as these rows are walked by plain loops.
  int bps, spp, predictor, format;
};
// With widths from 1 to 40 the first kind has rows of 1 to 40 bytes and the one with 17 samples
// rows of 17 to 680 bytes.
const Kind kShortRowKinds[] = {{8, 1, 2, SAMPLEFORMAT_UINT},    {8, 3, 2, SAMPLEFORMAT_UINT},
                               {8, 17, 2, SAMPLEFORMAT_UINT},   {16, 1, 2, SAMPLEFORMAT_UINT},
                               {16, 3, 2, SAMPLEFORMAT_UINT},   {32, 3, 2, SAMPLEFORMAT_UINT},
                               {16, 1, 3, SAMPLEFORMAT_IEEEFP}, {32, 1, 3, SAMPLEFORMAT_IEEEFP},
                               {32, 2, 3, SAMPLEFORMAT_IEEEFP}, {64, 1, 3, SAMPLEFORMAT_IEEEFP}};

TEST_F(Predictor, DifferencingEveryShortRowLength) {
  for (const Kind& k : kShortRowKinds) {
    // At width 1 a Predictor 2 row has no left neighbour at all and must come out unchanged, while
    // Predictor 3 still splits the sample into its bytes and differences those.
    for (uint32_t width = 1; width <= 40; width++) {
      Layout l = SampleLayout(k.bps, k.spp, k.predictor, k.format);
      l.width = width;
      l.height = 1;
      l.rows_per_strip = 1;
      TiffPtr tif(Open(l));
      ASSERT_TRUE(tif);
      // The set-ups run in the opposite order to RowRoutinesMatchReferenceLoops; either order has
      // to leave both routines usable.
      ASSERT_EQ(tif->tif_setupencode(tif.get()), 1);
      ASSERT_EQ(tif->tif_setupdecode(tif.get()), 1);
      auto* sp = reinterpret_cast<TIFFPredictorState*>(tif->tif_data);
      const auto samples = RandomImage(l, width);
      std::vector<uint8_t> row = samples;
      ASSERT_EQ(sp->encodepfunc(tif.get(), row.data(), tmsize_t(row.size())), 1);
      EXPECT_EQ(row, ReferenceDiff(l, samples.data()))
          << k.bps << "-bit, " << k.spp << " samples, width " << width;
      ASSERT_EQ(sp->decodepfunc(tif.get(), row.data(), tmsize_t(row.size())), 1);
      EXPECT_EQ(row, samples) << k.bps << "-bit, " << k.spp << " samples, width " << width;
    }
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A layout the Predictor can't handle, with the single error expected for it.
struct SetupCase {
  const char* name;
  int bps, spp, predictor, format;
  Diagnostic error;
};

// Takes Open from Predictor and adds the parameter.
class PredictorSetup : public Predictor, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(PredictorSetup, UnsupportedLayoutFailsTheFirstRead) {
  const SetupCase& c = GetParam();
  TiffPtr tif(Open(SampleLayout(c.bps, c.spp, c.predictor, c.format)));
  ASSERT_TRUE(tif);
  // Opening such a file succeeds. Clearing here means that the comparison below covers only what
  // the read reports.
  ClearDiagnostics();
  // The extra byte keeps the buffer from being empty whatever strip size is returned.
  std::vector<uint8_t> buf(size_t(TIFFStripSize(tif.get())) + 1);
  EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 0, buf.data(), -1), -1);
  // The whole list is compared, so a second message for the same failure would fail the test too.
  EXPECT_EQ(errors(), Diags({c.error}));
}

// The strips of these files don't matter, because the set-up fails before any are decoded. The 1
// in the message about the data format is the value of SAMPLEFORMAT_UINT.
INSTANTIATE_TEST_SUITE_P(
    Cases, PredictorSetup,
    ::testing::Values(
        SetupCase{"Horizontal4Bit",
                  4,
                  1,
                  2,
                  SAMPLEFORMAT_UINT,
                  {"PredictorSetup",
                   "Horizontal differencing \"Predictor\" not supported with 4-bit samples"}},
        SetupCase{
            "FloatingPointOnIntegers",
            32,
            1,
            3,
            SAMPLEFORMAT_UINT,
            {"PredictorSetup", "Floating point \"Predictor\" not supported with 1 data format"}},
        SetupCase{
            "FloatingPoint8Bit",
            8,
            1,
            3,
            SAMPLEFORMAT_IEEEFP,
            {"PredictorSetup", "Floating point \"Predictor\" not supported with 8-bit samples"}},
        SetupCase{"UnknownValue",
                  8,
                  1,
                  5,
                  SAMPLEFORMAT_UINT,
                  {"PredictorSetup", "\"Predictor\" value 5 not supported"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Tiles are undone row by row of the tile (TileWidth samples), whatever the image width.
TEST_F(Predictor, TilesUseTheTileRowSize) {
  Layout tile;  // one tile as a little image: 16 x 16 RGB, 8-bit
  tile.width = 16;
  tile.height = 16;
  tile.rows_per_strip = 16;
  // 40 x 20 pixels need 3 x 2 tiles of 16 x 16. A tile row has 48 bytes and an image row 120, and
  // a tile of 768 bytes is no whole number of image rows, so using the wrong row size can't go
  // unnoticed.
  const uint32_t width = 40, height = 20, across = 3, down = 2;
  TiffBuilder b;
  std::vector<uint64_t> offsets, counts;
  std::vector<std::vector<uint8_t>> tiles;
  for (uint32_t t = 0; t < across * down; t++) {
    // A different seed for each tile makes the contents differ, so a tile read from the wrong
    // place would be seen.
    tiles.push_back(RandomImage(tile, 100 + t));
    std::vector<uint8_t> diffed;
    // Differencing starts afresh in every row of the tile, not in every row of the image.
    for (uint32_t r = 0; r < tile.height; r++) {
      auto d = ReferenceDiff(tile, &tiles.back()[r * tile.RowBytes()]);
      diffed.insert(diffed.end(), d.begin(), d.end());
    }
    auto lzw = LzwEncode(diffed);
    offsets.push_back(b.AddData(lzw));
    counts.push_back(lzw.size());
  }
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {width});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {height});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8});
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_RGB});
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {3});
  d.Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG});
  d.Add(TIFFTAG_PREDICTOR, TIFF_SHORT, {PREDICTOR_HORIZONTAL});
  d.Add(TIFFTAG_TILEWIDTH, TIFF_LONG, {tile.width});
  d.Add(TIFFTAG_TILELENGTH, TIFF_LONG, {tile.height});
  d.Add(TIFFTAG_TILEOFFSETS, TIFF_LONG, offsets);
  d.Add(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, counts);
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_TRUE(tif) << ::testing::PrintToString(errors());
  for (uint32 t = 0; t < across * down; t++) {
    std::vector<uint8_t> buf(size_t(TIFFTileSize(tif.get())));
    // A tile is delivered whole even where it reaches over the image's edge. The right-hand tiles
    // cover just 8 image columns, and their remaining columns are compared as well.
    ASSERT_EQ(TIFFReadEncodedTile(tif.get(), t, buf.data(), -1), tmsize_t(buf.size()))
        << ::testing::PrintToString(errors());
    EXPECT_EQ(buf, tiles[t]) << "tile " << t;
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(Predictor, StripRequestMustHoldWholeRows) {
  Layout l;
  TiffPtr tif(Open(l));
  ASSERT_TRUE(tif);
  // Two rows of room, so that the request of 610 bytes fits the buffer and is refused only because
  // 610 is no multiple of the 609 byte row.
  std::vector<uint8_t> buf(l.RowBytes() * 2);
  EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 0, buf.data(), tmsize_t(l.RowBytes() + 1)), -1);
  EXPECT_EQ(errors(), Diags({{"PredictorDecodeTile", "occ0%rowsize != 0"}}));
}

// Rows of subsampled YCbCr data units hold whole pixels only for some subsamplings and
// widths. Where they do not, the encoder set-up refuses the Predictor with one message
// naming the combination, instead of failing on every row; where they do, and without a
// Predictor, the image is written.
TEST_F(Predictor, SubsampledYCbCrRowsOfNoWholePixelsAreRefusedAtEncoderSetup) {
  // Sampling, width and Predictor of one image, with the complete message if it is to be refused.
  struct Case {
    uint16_t sub_h, sub_v;
    uint32_t width;
    uint16_t predictor;
    const char* refusal;  // null: written
  };
  // With 2,1 a unit has two luma samples, Cb and Cr, so 4 pixels make two units or 8 bytes, and 8
  // is no multiple of 3. With 1,2 four such units cover two rows, again 8 bytes a row. With 2,2
  // two units of 6 bytes cover two rows, 6 bytes each, which works. The last case has 8 byte rows
  // too but no differencing, so it is written.
  const Case cases[] = {
      {2, 1, 4, 2,
       "\"Predictor\" 2 not supported with YCbCrSubsampling 2,1 at a width of 4 (rows of 8 "
       "bytes are no whole pixels)"},
      {1, 2, 4, 2,
       "\"Predictor\" 2 not supported with YCbCrSubsampling 1,2 at a width of 4 (rows of 8 "
       "bytes are no whole pixels)"},
      {2, 1, 6, 2, nullptr},  // three units of four bytes: four whole pixels
      {2, 2, 4, 2, nullptr},
      {1, 1, 4, 2, nullptr},
      {2, 1, 4, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sub_h) + "x" + std::to_string(c.sub_v) + " width " +
                 std::to_string(c.width) + " predictor " + std::to_string(c.predictor));
    ClearDiagnostics();
    MemStream out;
    TiffPtr tif(out.Open("w"));
    ASSERT_TRUE(tif);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, c.width), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 2u), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_YCBCRSUBSAMPLING, c.sub_h, c.sub_v), 1);
    // The Predictor is kept in the codec's state, so the compression has to be set before it.
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, c.predictor), 1);
    const tmsize_t size = TIFFStripSize(tif.get());
    ASSERT_GT(size, 0);
    std::vector<uint8_t> data(static_cast<size_t>(size), 7);
    // The encoder set-up runs with the first write, so this is where a refusal shows.
    const tmsize_t written = TIFFWriteEncodedStrip(tif.get(), 0, data.data(), size);
    if (c.refusal == nullptr) {
      EXPECT_EQ(written, size);
      EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    } else {
      EXPECT_EQ(written, -1);
      // Exactly one message is expected although the strip has two rows.
      EXPECT_EQ(errors(), Diags({{"PredictorSetupEncode", c.refusal}}));
    }
  }
}

// Strips are differenced from the caller's buffer straight into the working copy, scanlines
// in place: both must store the same bytes, at every short row length and in both byte
// orders, and the strip writer must leave the caller's buffer as it was.
TEST_F(Predictor, StripsAndScanlinesEncodeToTheSameBytes) {
  // Equals the default rows_per_strip of Layout and is set as RowsPerStrip below, so the image is
  // a single strip.
  const uint32_t rows = 3;
  for (const Kind& k : kShortRowKinds) {
    // The modes create a little-endian and a big-endian file, so that one of them needs its
    // samples swapped.
    for (const char* mode : {"wl", "wb"}) {
      for (uint32_t width = 1; width <= 40; width++) {
        Layout l = SampleLayout(k.bps, k.spp, k.predictor, k.format);
        l.width = width;
        l.height = rows;
        const auto samples = RandomImage(l, width + 100 * unsigned(k.bps));
        // Writes the samples to a new file by one of the two ways and returns the complete file.
        auto write = [&](bool by_strip) {
          MemStream out;
          TiffPtr tif(out.Open(mode));
          EXPECT_TRUE(tif);
          // A plain return is used because the ASSERT macros only work in functions that return
          // void.
          if (!tif) return std::vector<uint8_t>();
          TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
          TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, rows);
          TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, k.bps);
          TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, k.spp);
          TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, k.format);
          TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
          TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
          TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rows);
          TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
          TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, k.predictor);
          // Each call works on its own copy, because writing scanlines changes the buffer and the
          // second call would otherwise start from differenced data.
          std::vector<uint8_t> buf = samples;
          if (by_strip) {
            EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, buf.data(), tmsize_t(buf.size())),
                      tmsize_t(buf.size()));
            EXPECT_EQ(buf, samples);
          } else {
            for (uint32_t r = 0; r < rows; r++)
              EXPECT_EQ(TIFFWriteScanline(tif.get(), &buf[r * l.RowBytes()], r, 0), 1);
          }
          // Closing the handle writes out what is still pending, so it has to happen before the
          // bytes are taken.
          tif.reset();
          return out.bytes();
        };
        const auto by_strip = write(true);
        // The complete files are compared, so their headers and directories have to agree as well
        // as the strip.
        EXPECT_EQ(by_strip, write(false)) << k.bps << "-bit, " << k.spp << " samples, Predictor "
                                          << k.predictor << ", width " << width << ", " << mode;
        // Equal files could still both be wrong, so one is decoded and compared with the samples.
        MemStream in(by_strip);
        TiffPtr rd(in.Open("r"));
        ASSERT_TRUE(rd);
        std::vector<uint8_t> got(samples.size());
        ASSERT_EQ(TIFFReadEncodedStrip(rd.get(), 0, got.data(), tmsize_t(got.size())),
                  tmsize_t(got.size()));
        EXPECT_EQ(got, samples) << k.bps << "-bit, width " << width << ", " << mode;
      }
    }
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Byte counts that are not whole pixels (or whole rows, for strips) fail with the
// routine's own text, whose parentheses are as the library has always printed them.
struct CountCase {
  // One byte count that a row routine must refuse, with the routine picked by sample width,
  // Predictor, byte order and direction.
  const char* name;
  int bps, predictor;
  bool big_endian, encode;
  // The byte count handed to the routine, chosen so that a part of a pixel is left over.
  tmsize_t cc;
  Diagnostic error;
};

class PredictorCount : public Predictor, public ::testing::WithParamInterface<CountCase> {};

TEST_P(PredictorCount, PartialPixelFailsWithTheRoutineMessage) {
  const CountCase& c = GetParam();
  Layout l;
  l.bps = c.bps;
  // With these strides a pixel has 3, 2 or 4 bytes for 8, 16 or 32 bits. The counts used leave a
  // remainder each time: 4 % 3 = 1, 3 % 2 = 1 and 6 % 4 = 2.
  l.spp = c.bps == 8 ? 3 : 1;
  l.predictor = c.predictor;
  l.format = c.predictor == 3 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
  l.big_endian = c.big_endian;
  TiffPtr tif(Open(l));
  ASSERT_TRUE(tif);
  // Just the set-up of the direction under test runs, as that is enough to choose its routine.
  ASSERT_EQ(c.encode ? tif->tif_setupencode(tif.get()) : tif->tif_setupdecode(tif.get()), 1);
  auto* sp = reinterpret_cast<TIFFPredictorState*>(tif->tif_data);
  // Larger than every count in the cases, so the remainder is the only reason for a refusal.
  std::vector<uint8_t> row(l.RowBytes() * 2);
  ClearDiagnostics();
  const int r = c.encode ? sp->encodepfunc(tif.get(), row.data(), c.cc)
                         : sp->decodepfunc(tif.get(), row.data(), c.cc);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(errors(), Diags({c.error}));
}

// The cases for swapped data expect the name of the plain routine in the error, for instance
// horAcc16 for SwabHorAcc16.
INSTANTIATE_TEST_SUITE_P(
    Cases, PredictorCount,
    ::testing::Values(
        CountCase{"HorAcc8", 8, 2, false, false, 4, {"horAcc8", "(cc%stride)!=0"}},
        CountCase{"HorDiff8", 8, 2, false, true, 4, {"horDiff8", "(cc%stride)!=0"}},
        CountCase{"HorAcc16", 16, 2, false, false, 3, {"horAcc16", "cc%(2*stride))!=0"}},
        CountCase{"SwabHorAcc16", 16, 2, true, false, 3, {"horAcc16", "cc%(2*stride))!=0"}},
        CountCase{"HorDiff16", 16, 2, false, true, 3, {"horDiff16", "(cc%(2*stride))!=0"}},
        CountCase{"SwabHorDiff16", 16, 2, true, true, 3, {"horDiff16", "(cc%(2*stride))!=0"}},
        CountCase{"HorAcc32", 32, 2, false, false, 6, {"horAcc32", "cc%(4*stride))!=0"}},
        CountCase{"SwabHorAcc32", 32, 2, true, false, 6, {"horAcc32", "cc%(4*stride))!=0"}},
        CountCase{"HorDiff32", 32, 2, false, true, 6, {"horDiff32", "(cc%(4*stride))!=0"}},
        CountCase{"FpAcc", 32, 3, false, false, 6, {"fpAcc", "cc%(bps*stride))!=0"}},
        CountCase{"FpDiff", 32, 3, false, true, 6, {"fpDiff", "(cc%(bps*stride))!=0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The floating-point routines reorder rows through a scratch row made once by the set-up:
// a row too large to allocate fails the set-up with a message (a 2^32 - 1 pixel wide
// image of 256 doubles per pixel: 8 TiB a row), and a buffer longer than the set-up's row
// still transforms correctly.
TEST_F(Predictor, FloatingPointScratchRowIsMadeAtSetup) {
  TiffBuilder b;
  // A tiny strip gives the directory a valid offset and count. It is not decoded, because both
  // set-ups fail first.
  const std::vector<uint8_t> strip = LzwEncode(std::vector<uint8_t>(8, 0));
  const uint64_t offset = b.AddData(strip);
  auto& d = b.AddIfd();
  // The row size follows from (2^32 - 1) * 256 * 8 = 8796093020160 bytes, the number in the
  // message below.
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {0xFFFFFFFFu});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {1});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<uint64_t>(256, 64));
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK});
  d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {offset});
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {256});
  d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {1});
  d.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {strip.size()});
  d.Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG});
  d.Add(TIFFTAG_PREDICTOR, TIFF_SHORT, {PREDICTOR_FLOATINGPOINT});
  d.Add(TIFFTAG_SAMPLEFORMAT, TIFF_SHORT, std::vector<uint64_t>(256, SAMPLEFORMAT_IEEEFP));
  MemStream huge(b.Build());
  TiffPtr tif(huge.Open("r"));
  ASSERT_TRUE(tif) << ::testing::PrintToString(errors());
  ClearDiagnostics();
  EXPECT_EQ(tif->tif_setupdecode(tif.get()), 0);
  // The second set-up has to try and report again by itself, so the same message is expected
  // twice.
  EXPECT_EQ(tif->tif_setupencode(tif.get()), 0);
  const Diagnostic oom{"PredictorSetup", "Out of memory allocating 8796093020160 byte row buffer"};
  EXPECT_EQ(errors(), Diags({oom, oom}));
  tif.reset();
  ClearDiagnostics();

  Layout l;
  // Three 32-bit samples make a row of 12 bytes, which is the scratch size expected after the
  // set-ups.
  l.width = 3;
  l.bps = 32;
  l.spp = 1;
  l.predictor = 3;
  l.format = SAMPLEFORMAT_IEEEFP;
  tif.reset(Open(l));
  ASSERT_TRUE(tif);
  ASSERT_EQ(tif->tif_setupencode(tif.get()), 1);
  ASSERT_EQ(tif->tif_setupdecode(tif.get()), 1);
  auto* sp = reinterpret_cast<TIFFPredictorState*>(tif->tif_data);
  EXPECT_EQ(sp->scratchsize, tmsize_t(l.RowBytes()));
  Layout wide = l;
  // 7 * 4 = 28 bytes, more than twice the scratch row.
  wide.width = 7;  // longer than the row the set-up saw
  wide.height = 1;
  const auto samples = RandomImage(wide, 31);
  std::vector<uint8_t> row = samples;
  ASSERT_EQ(sp->encodepfunc(tif.get(), row.data(), tmsize_t(row.size())), 1);
  EXPECT_EQ(row, ReferenceDiff(wide, samples.data()));
  ASSERT_EQ(sp->decodepfunc(tif.get(), row.data(), tmsize_t(row.size())), 1);
  EXPECT_EQ(row, samples);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Scanlines are differenced in the caller's buffer; strips in a copy, which must hold
// whole rows. The codec writes into a raw buffer of the test's own.
TEST_F(Predictor, EncodingScanlinesAndStripsTreatsTheBufferAsDocumented) {
  // Two RGB pixels make a row of 6 bytes; the byte counts further down depend on it.
  Layout l;
  l.width = 2;
  TiffPtr tif(Open(l));
  ASSERT_TRUE(tif);
  ASSERT_EQ(tif->tif_setupencode(tif.get()), 1);
  std::vector<uint8_t> raw(256);
  // The handle's own buffer is put aside and restored at the end. `raw` is destroyed before the
  // handle is closed, which would otherwise be left with pointers into freed memory.
  uint8* saved_data = tif->tif_rawdata;
  const tmsize_t saved_size = tif->tif_rawdatasize;
  uint8* saved_cp = tif->tif_rawcp;
  const tmsize_t saved_cc = tif->tif_rawcc;
  tif->tif_rawdata = tif->tif_rawcp = raw.data();
  tif->tif_rawdatasize = tmsize_t(raw.size());
  tif->tif_rawcc = 0;
  // The codec starts its output here, so the buffer has to be in place by now.
  ASSERT_EQ(tif->tif_preencode(tif.get(), 0), 1);

  const std::vector<uint8_t> samples = {10, 20, 30, 11, 22, 33};
  std::vector<uint8_t> strip = samples;
  EXPECT_EQ(tif->tif_encodestrip(tif.get(), strip.data(), tmsize_t(strip.size()), 0), 1);
  // The strip was differenced in a copy, so the caller still sees its samples.
  EXPECT_EQ(strip, samples);
  std::vector<uint8_t> line = samples;
  EXPECT_EQ(tif->tif_encoderow(tif.get(), line.data(), tmsize_t(line.size()), 0), 1);
  // The row was differenced in place: the first pixel is kept and the second one is now 1, 2, 3.
  EXPECT_EQ(line, (std::vector<uint8_t>{10, 20, 30, 1, 2, 3}));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());

  // Half a row. The request fails before anything is transformed, which the last check on `strip`
  // confirms.
  EXPECT_EQ(tif->tif_encodestrip(tif.get(), strip.data(), 3, 0), 0);
  EXPECT_EQ(errors(), Diags({{"PredictorEncodeTile", "(cc0%rowsize)!=0"}}));
  EXPECT_EQ(strip, samples);

  tif->tif_rawdata = saved_data;
  tif->tif_rawdatasize = saved_size;
  tif->tif_rawcp = saved_cp;
  tif->tif_rawcc = saved_cc;
}

// Old-style codes switch the codec to its compatibility decoder on the first strip; the
// Predictor must wrap that decoder too, for strips and for scanlines.
TEST_F(Predictor, OldStyleCodesAreStillUndone) {
  Layout rgb8;
  rgb8.old_style = true;
  // A copy, so it keeps old_style. It adds 16-bit samples in big-endian order, where undoing the
  // Predictor also has to swap bytes.
  Layout grey16 = rgb8;
  grey16.bps = 16;
  grey16.spp = 1;
  grey16.big_endian = true;
  for (const Layout& l : {rgb8, grey16}) {
    const auto image = RandomImage(l, 29);
    stream_.reset(new MemStream(BuildFile(l, image)));
    TiffPtr tif(stream_->Open("r"));
    ASSERT_TRUE(tif);
    ClearDiagnostics();
    std::vector<uint8_t> got, buf(l.RowBytes() * l.rows_per_strip);
    for (uint32 strip = 0; strip < TIFFNumberOfStrips(tif.get()); strip++) {
      // The buffer is reused for every strip, and only the n bytes just decoded are taken from it.
      const tmsize_t n = TIFFReadEncodedStrip(tif.get(), strip, buf.data(), -1);
      ASSERT_GT(n, 0) << ::testing::PrintToString(errors());
      got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_EQ(got, image);
    got.clear();
    std::vector<uint8_t> row(l.RowBytes());
    for (uint32 r = 0; r < l.height; r++) {
      ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), r, 0), 1) << r;
      got.insert(got.end(), row.begin(), row.end());
    }
    EXPECT_EQ(got, image);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    // One warning in all is expected, although three strips are decoded and then read again by
    // scanlines.
    EXPECT_EQ(warnings(), Diags({{"LZWPreDecode", "Old-style LZW codes, convert file"}}));
  }
}

// Shows that the tag methods handle the Predictor themselves and pass other tags on.
TEST_F(Predictor, FieldLivesInTheCodecState) {
  Layout l;
  TiffPtr tif(Open(l));
  ASSERT_TRUE(tif);
  uint16 v = 0;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_PREDICTOR, &v), 1);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, 3), 1);
  // Looks into the state directly, to show that setting the tag reaches the value the set-ups go
  // by.
  EXPECT_EQ(reinterpret_cast<TIFFPredictorState*>(tif->tif_data)->predictor, 3);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_PREDICTOR, &v), 1);
  EXPECT_EQ(v, 3);
  // Other tags still reach the directory.
  uint32 width = 0;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width), 1);
  EXPECT_EQ(width, l.width);
}

TEST_F(Predictor, DirectoryReportShowsPredictor) {
  Layout l;
  TiffPtr tif(Open(l));
  ASSERT_TRUE(tif);
  char* text = nullptr;
  size_t size = 0;
  // `text` and `size` are only valid after the stream is flushed or closed, so fclose comes before
  // the string is made. The buffer then belongs to the caller and is released with free.
  FILE* f = open_memstream(&text, &size);
  ASSERT_NE(f, nullptr);
  TIFFPrintDirectory(tif.get(), f, 0);
  fclose(f);
  const std::string report(text, size);
  free(text);
  // The whole line is looked for, with its two leading spaces and line end, since its exact form
  // is what is being checked.
  EXPECT_NE(report.find("  Predictor: horizontal differencing 2 (0x2)\n"), std::string::npos)
      << report;
}

}  // namespace
