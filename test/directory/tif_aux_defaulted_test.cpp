// TIFFGetFieldDefaulted: present fields as TIFFGetField gives them, the default of every
// field that has one, the computed tables, and the fields without a default.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

namespace varnex_test {
namespace {

// Owns one stream and one handle for each test. OpenImage replaces both, so a TIFF* from an
// earlier call is dead once the next call is made. Tests read the library's messages through
// errors(), which comes from the base class.
class DefaultedTest : public DiagnosticsTest {
 protected:
  // Opens a file whose one directory is made by `fill` on a 4x3 image of `bps` and `spp`.
  template <typename Fill>
  TIFF* OpenImage(uint16_t bps, uint16_t spp, Fill fill) {
    TiffBuilder b;
    // `fill` runs before Build, so it can still add or remove entries of the directory that goes
    // into the file.
    fill(b.AddStripImage(4, 3, bps, spp));
    tif_.reset();  // the old handle still uses the old stream
    stream_.reset(new MemStream(b.Build()));
    // The name given here is the module that some messages carry, as the Predictor test expects.
    tif_.reset(stream_->Open("r", "def.tif"));
    return tif_.get();
  }
  TIFF* OpenImage(uint16_t bps = 8, uint16_t spp = 1) {
    return OpenImage(bps, spp, [](TiffBuilder::Ifd&) {});
  }
  // Declared before tif_, so it is destroyed after it: closing the handle can still reach the
  // stream.
  std::unique_ptr<MemStream> stream_;
  TiffPtr tif_;
};

// The start value 0xBEEF makes a call that returns 1 without writing show up as a wrong value, not
// as a plausible 0.
uint16_t U16(TIFF* tif, uint32_t tag) {
  uint16_t v = 0xBEEF;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, tag, &v), 1) << tag;
  return v;
}
// For tags whose value is 32 bits wide. The pointer goes through variable arguments, so nothing
// but the choice of helper makes its width match what the library writes.
uint32_t U32(TIFF* tif, uint32_t tag) {
  uint32_t v = 0xDEADBEEF;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, tag, &v), 1) << tag;
  return v;
}

// Nothing has been set on this handle, so the values come from the directory's defaults.
// MaxSampleValue is 0 here, while a directory read with 8 bits gives 255.
TEST_F(DefaultedTest, FreshDirectoryForWriting) {
  MemStream out;
  TiffPtr tif(out.Open("w", "new.tif"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(U16(tif.get(), TIFFTAG_BITSPERSAMPLE), 1);
  EXPECT_EQ(U16(tif.get(), TIFFTAG_SAMPLESPERPIXEL), 1);
  // The largest 32-bit value means that the whole image is one strip.
  EXPECT_EQ(U32(tif.get(), TIFFTAG_ROWSPERSTRIP), 4294967295u);
  EXPECT_EQ(U16(tif.get(), TIFFTAG_RESOLUTIONUNIT), RESUNIT_INCH);
  EXPECT_EQ(U16(tif.get(), TIFFTAG_SAMPLEFORMAT), SAMPLEFORMAT_UINT);
  EXPECT_EQ(U16(tif.get(), TIFFTAG_DATATYPE), 0);
  EXPECT_EQ(U16(tif.get(), TIFFTAG_MAXSAMPLEVALUE), 0);
  EXPECT_EQ(U16(tif.get(), TIFFTAG_PLANARCONFIG), 0);
  uint16_t h = 0, v = 0;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif.get(), TIFFTAG_YCBCRSUBSAMPLING, &h, &v), 1);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(v, 2);
}

// The single-value defaults of a read directory that does not carry the fields.
TEST_F(DefaultedTest, StoredAndConstantDefaults) {
  // Eight bits and one sample: the maximum 255 expected below is 2^8 - 1.
  TIFF* tif = OpenImage();
  ASSERT_NE(tif, nullptr);
  struct {
    uint32_t tag;
    // Picks U32 or U16, and so must agree with the width the library writes for the tag.
    bool wide;
    uint32_t want;
  } const cases[] = {{TIFFTAG_SUBFILETYPE, true, 0},
                     {TIFFTAG_THRESHHOLDING, false, THRESHHOLD_BILEVEL},
                     {TIFFTAG_FILLORDER, false, FILLORDER_MSB2LSB},
                     {TIFFTAG_ORIENTATION, false, ORIENTATION_TOPLEFT},
                     {TIFFTAG_MINSAMPLEVALUE, false, 0},
                     {TIFFTAG_MAXSAMPLEVALUE, false, 255},
                     {TIFFTAG_RESOLUTIONUNIT, false, RESUNIT_INCH},
                     {TIFFTAG_INKSET, false, INKSET_CMYK},
                     {TIFFTAG_NUMBEROFINKS, false, 4},
                     {TIFFTAG_SAMPLEFORMAT, false, SAMPLEFORMAT_UINT},
                     {TIFFTAG_YCBCRPOSITIONING, false, YCBCRPOSITION_CENTERED},
                     {TIFFTAG_MATTEING, false, 0},
                     {TIFFTAG_DATATYPE, false, 0},
                     {TIFFTAG_IMAGEDEPTH, true, 1},
                     {TIFFTAG_TILEDEPTH, true, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(c.wide ? U32(tif, c.tag) : U16(tif, c.tag), c.want) << c.tag;

  // Both start at 7, a value that neither result has, so each write is seen.
  uint16_t lo = 7, hi = 7;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_DOTRANGE, &lo, &hi), 1);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
  uint16_t n = 9;
  // A non-null marker that is never dereferenced: the null expected below must have been written
  // by the call.
  uint16_t* info = reinterpret_cast<uint16_t*>(&n);
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &n, &info), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(info, nullptr);

  float* wp = nullptr;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &wp), 1);
  ASSERT_NE(wp, nullptr);
  // The sum is 278.893, so x is about 0.3457 and y about 0.3586. The division is done in double
  // and then narrowed, which lets the stored floats be compared exactly.
  EXPECT_EQ(wp[0], static_cast<float>(96.425 / (96.425 + 100 + 82.468)));
  EXPECT_EQ(wp[1], static_cast<float>(100 / (96.425 + 100 + 82.468)));
  float* coef = nullptr;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &coef), 1);
  ASSERT_NE(coef, nullptr);
  EXPECT_EQ(coef[0], 0.299f);
  EXPECT_EQ(coef[1], 0.587f);
  EXPECT_EQ(coef[2], 0.114f);

  // No default: nothing written.
  uint32_t w = 5;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TILEWIDTH, &w), 0);
  EXPECT_EQ(w, 5u);
  char* text = nullptr;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_ARTIST, &text), 0);
  // A field without a default gives result 0 but no message.
  EXPECT_TRUE(errors().empty());
}

TEST_F(DefaultedTest, PresentFieldsAreNotReplaced) {
  TIFF* tif = OpenImage(8, 4, [](TiffBuilder::Ifd& d) {
    d.Add(TIFFTAG_ORIENTATION, TIFF_SHORT, {ORIENTATION_BOTRIGHT});
    d.Add(TIFFTAG_EXTRASAMPLES, TIFF_SHORT, {EXTRASAMPLE_ASSOCALPHA});
    d.Add(TIFFTAG_INKSET, TIFF_SHORT, {INKSET_MULTIINK});
    // Rationals are given as numerator and denominator in turn: 1/4 and 1/2, which are exact as
    // floats.
    d.Add(TIFFTAG_WHITEPOINT, TIFF_RATIONAL, {1, 4, 1, 2});
    d.Add(TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, {4, 1});
  });
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(U16(tif, TIFFTAG_ORIENTATION), ORIENTATION_BOTRIGHT);
  EXPECT_EQ(U16(tif, TIFFTAG_INKSET), INKSET_MULTIINK);
  // Matteing is not in the file: it is worked out from the single associated-alpha extra sample.
  EXPECT_EQ(U16(tif, TIFFTAG_MATTEING), 1);
  float* wp = nullptr;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &wp), 1);
  EXPECT_EQ(wp[0], 0.25f);
  EXPECT_EQ(wp[1], 0.5f);
  uint16_t h = 0, v = 0;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v), 1);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(v, 1);
}

// With 8 bits the table has 256 entries, and entry i is 65535 * (i / 255)^2.2 rounded to the
// nearest integer. Entry 128 comes out at about 0.22 of full scale.
TEST_F(DefaultedTest, TransferFunctionIsAGammaCurveKeptInTheDirectory) {
  TIFF* tif = OpenImage();
  ASSERT_NE(tif, nullptr);
  uint16_t* t = nullptr;
  uint16_t* sentinel = reinterpret_cast<uint16_t*>(&t);
  // Passed as the second table pointer only to see whether the call writes it.
  uint16_t* second = sentinel;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &t, &second), 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(second, sentinel);  // one table applies: one pointer written
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 65535);
  EXPECT_EQ(t[128], static_cast<uint16_t>(std::floor(65535 * std::pow(128 / 255.0, 2.2) + 0.5)));
  // The same pointer comes back, so the table belongs to the directory and is not the caller's to
  // free.
  uint16_t* again = nullptr;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &again), 1);
  EXPECT_EQ(again, t);
  // Computing a default does not mark the field as present. Three pointers are passed because the
  // plain getter may fill all three.
  uint16_t* plain = nullptr;
  uint16_t *p1 = nullptr, *p2 = nullptr;
  EXPECT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &plain, &p1, &p2), 0);  // not present
}

// Three samples and no extra samples make three colour channels. At 4 bits each table has 2^4 = 16
// entries, so the curve is scaled by 15.
TEST_F(DefaultedTest, TransferFunctionHasThreeTablesForColour) {
  TIFF* tif = OpenImage(4, 3);
  ASSERT_NE(tif, nullptr);
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b), 1);
  ASSERT_TRUE(r && g && b);
  // The tables have equal contents but separate storage.
  EXPECT_NE(r, g);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(r[i], static_cast<uint16_t>(std::floor(65535 * std::pow(i / 15.0, 2.2) + 0.5)));
    EXPECT_EQ(g[i], r[i]);
    EXPECT_EQ(b[i], r[i]);
  }
}

TEST_F(DefaultedTest, ReferenceBlackWhiteByPhotometric) {
  struct {
    uint16_t photometric, bps;
    // Black and white for each of three channels in turn. White is 2^bps - 1, and the two chroma
    // channels of YCbCr have their zero at 128.
    float want[6];
  } const cases[] = {{PHOTOMETRIC_RGB, 8, {0, 255, 0, 255, 0, 255}},
                     {PHOTOMETRIC_YCBCR, 8, {0, 255, 128, 255, 128, 255}},
                     {PHOTOMETRIC_RGB, 16, {0, 65535, 0, 65535, 0, 65535}}};
  for (const auto& c : cases) {
    TIFF* tif = OpenImage(c.bps, 3, [&](TiffBuilder::Ifd& d) {
      // Removing first leaves one Photometric entry in the directory, the one under test.
      d.Remove(TIFFTAG_PHOTOMETRIC).Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {c.photometric});
    });
    ASSERT_NE(tif, nullptr);
    float* rbw = nullptr;
    EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw), 1);
    ASSERT_NE(rbw, nullptr);
    for (int i = 0; i < 6; i++) EXPECT_EQ(rbw[i], c.want[i]) << c.photometric << " " << i;
  }
}

TEST_F(DefaultedTest, PredictorComesFromTheCodec) {
  TIFF* tif = OpenImage(8, 1, [](TiffBuilder::Ifd& d) {
    d.Remove(TIFFTAG_COMPRESSION).Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW});
  });
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(U16(tif, TIFFTAG_PREDICTOR), PREDICTOR_NONE);
  // The file is open for reading, so this changes only the directory in memory.
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL), 1);
  EXPECT_EQ(U16(tif, TIFFTAG_PREDICTOR), PREDICTOR_HORIZONTAL);
  EXPECT_TRUE(errors().empty());

  // This call closes the LZW handle, so `tif` must not be used from here on.
  TIFF* none = OpenImage();
  ASSERT_NE(none, nullptr);
  uint16_t p = 9;
  EXPECT_EQ(TIFFGetFieldDefaulted(none, TIFFTAG_PREDICTOR, &p), 0);
  // Unlike TileWidth above, the variable is overwritten with 0 although the call fails.
  EXPECT_EQ(p, 0);
  EXPECT_EQ(errors(),
            Diags({{"def.tif", "Cannot get \"Predictor\" tag as plugin is not configured"}}));
}

}  // namespace
}  // namespace varnex_test
