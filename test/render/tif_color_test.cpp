// YCbCr and CIE L*a*b* conversion: the exported states and functions against the
// reference formulas and the known values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/color_reference.h"
#include "tiffio.h"

namespace varnex_test {
namespace {

const float kLuma601[3] = {0.299f, 0.587f, 0.114f};
const float kFullRange[6] = {0, 255, 128, 255, 128, 255};

// A TIFFYCbCrToRGB record with its tables behind it, as the renderer allocates it.
struct YCbCrState {
  // The vector of uint64_t supplies aligned memory for the record and its tables. state points
  // into that vector, so a copied YCbCrState would still refer to the block of the original. The
  // member order matters as well, since block must exist before the body runs.
  YCbCrState(const float* luma, const float* rbw)
      : block(((sizeof(TIFFYCbCrToRGB) + 7) / 8) + 896) {
    state = reinterpret_cast<TIFFYCbCrToRGB*>(block.data());
    EXPECT_EQ(TIFFYCbCrToRGBInit(state, const_cast<float*>(luma), const_cast<float*>(rbw)), 0);
  }
  std::vector<uint64_t> block;  // record rounded to 8 bytes + 1024 + 5 * 1024 bytes
  TIFFYCbCrToRGB* state;
};

TEST(YCbCrToRGB, KnownValuesForCcir601FullRange) {
  YCbCrState s(kLuma601, kFullRange);
  // In the second row Cb is 38 below and Cr 112 above the centre. Red is 81 + 1.402 * 112 = 238,
  // blue is 81 - 1.772 * 38 = 14 after rounding, and green loses about 80 to Cr and gains 13 from
  // Cb. In the third row red and blue exceed 255 and are clamped.
  struct {
    uint32_t y;
    int32_t cb, cr;
    uint32_t r, g, b;
  } const cases[] = {{128, 128, 128, 128, 128, 128},
                     {81, 90, 240, 238, 14, 14},
                     {255, 255, 255, 255, 121, 255},
                     {300, 128, 128, 255, 255, 255}};  // Y limited to 255
  for (const auto& c : cases) {
    uint32_t r, g, b;
    TIFFYCbCrtoRGB(s.state, c.y, c.cb, c.cr, &r, &g, &b);
    EXPECT_EQ(r, c.r) << c.y << "," << c.cb << "," << c.cr;
    EXPECT_EQ(g, c.g) << c.y << "," << c.cb << "," << c.cr;
    EXPECT_EQ(b, c.b) << c.y << "," << c.cb << "," << c.cr;
  }
  uint32_t r1, g1, b1, r2, g2, b2;  // Cb limited to 0
  TIFFYCbCrtoRGB(s.state, 0, -5, 77, &r1, &g1, &b1);
  TIFFYCbCrtoRGB(s.state, 0, 0, 77, &r2, &g2, &b2);
  EXPECT_EQ(std::vector<uint32_t>({r1, g1, b1}), std::vector<uint32_t>({r2, g2, b2}));

  // The fixed-point factors show through the tables at Cr = Cb = 255 (value 127).
  YCbCrReference ref(kLuma601, kFullRange);
  EXPECT_EQ(ref.d1, 91881);
  EXPECT_EQ(ref.d2, -46802);
  EXPECT_EQ(ref.d3, 116130);
  EXPECT_EQ(ref.d4, -22553);
  // The factor is 1.402 in 16-bit fixed point. The entry is rounded to an integer when the table
  // is built: 11668887 + 32768, shifted right by 16, is 178.
  EXPECT_EQ(s.state->Cr_r_tab[255], (91881 * 127 + 32768) >> 16);
  EXPECT_EQ(s.state->Cr_g_tab[255], -46802 * 127);
  // The two green tables stay in fixed point and are added before one common shift. The rounding
  // half, 32768, sits in the Cb table only, so the sum contains it once.
  EXPECT_EQ(s.state->Cb_g_tab[0], -22553 * -128 + 32768);
}

TEST(YCbCrToRGB, ClampTableCoversItsRange) {
  YCbCrState s(kLuma601, kFullRange);
  // clamptab points 256 entries into its storage, so negative indices are valid. The 1024
  // positions from -256 to 767 let a sum of luma and chroma be limited by a plain lookup.
  for (int i = -256; i < 768; i++)
    EXPECT_EQ(s.state->clamptab[i], i < 0 ? 0 : (i > 255 ? 255 : i)) << i;
}

// Every input against the formulas, for ordinary and degenerate coding ranges.
TEST(YCbCrToRGB, EveryInputMatchesTheFormulas) {
  const float lumas[][3] = {{0.299f, 0.587f, 0.114f},
                            {0.2126f, 0.7152f, 0.0722f},
                            {1.5f, 0.25f, -0.5f}};  // factors outside 0 .. 2 are limited
  const float rbws[][6] = {{0, 255, 128, 255, 128, 255},
                           {16, 235, 128, 240, 128, 240},
                           {40, 40, 128, 128, 0, 0},  // equal black and white
                           {-3000, 3000, -1e6f, 1e6f, 100, 101}};
  for (const auto& luma : lumas) {
    for (const auto& rbw : rbws) {
      YCbCrState s(luma, rbw);
      YCbCrReference ref(luma, rbw);
      // The steps visit 52 * 86 * 37 = 165464 points for each pair of coefficients and range. Y
      // and Cb reach both 0 and 255, and Cr ends at 252.
      for (int y = 0; y < 256; y += 5)
        for (int cb = 0; cb < 256; cb += 3)
          for (int cr = 0; cr < 256; cr += 7) {
            uint32_t r, g, b, er, eg, eb;
            TIFFYCbCrtoRGB(s.state, y, cb, cr, &r, &g, &b);
            ref.Convert(y, cb, cr, &er, &eg, &eb);
            ASSERT_EQ(Rgba(r, g, b), Rgba(er, eg, eb))
                << "luma " << luma[0] << " rbw " << rbw[0] << " at " << y << "," << cb << "," << cr;
          }
    }
  }
}

TEST(YCbCrToRGB, EqualBlackAndWhiteScalesByTheFullRange) {
  const float rbw[6] = {40.7f, 40.7f, 0, 255, 0, 255};
  YCbCrState s(kLuma601, rbw);
  for (int i = 0; i < 256; i++) {
    // The black level 40.7 is cut to 40, and the zero distance between black and white counts as
    // 1. Code 41 therefore gives 255, while code 57 would give 4335 and is limited to 4096.
    float v = (i - 40.f) * 255.f;
    v = v < -4096.f ? -4096.f : (v > 4096.f ? 4096.f : v);
    EXPECT_EQ(s.state->Y_tab[i], static_cast<int32_t>(v)) << i;
  }
}

// The sRGB display of the renderer.
const TIFFDisplay kSRGB = {
    {{3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f}, {0.0556f, -0.2040f, 1.0570f}},
    100.0f,
    100.0f,
    100.0f,
    255,
    255,
    255,
    1.0f,
    1.0f,
    1.0f,
    2.4f,
    2.4f,
    2.4f};

TEST(CIELabToRGB, InitialisationBuildsTheGammaTables) {
  TIFFCIELabToRGB lab;
  float white[3] = {96.42f, 100.0f, 82.49f};
  EXPECT_EQ(TIFFCIELabToRGBInit(&lab, &kSRGB, white), 0);
  EXPECT_EQ(lab.range, 1500);
  // The step is the luminance span of the display divided by the range: (100 - 1) / 1500 = 0.066.
  // The tables have range + 1 entries, so index 1500 is full output and index 750 lies halfway, at
  // 0.5 raised to 1 / 2.4.
  EXPECT_FLOAT_EQ(lab.rstep, 0.066f);
  EXPECT_FLOAT_EQ(lab.gstep, 0.066f);
  EXPECT_FLOAT_EQ(lab.bstep, 0.066f);
  EXPECT_EQ(lab.Yr2r[0], 0.f);
  EXPECT_EQ(lab.Yr2r[1500], 255.f);
  EXPECT_EQ(lab.Yg2g[750], 255.f * static_cast<float>(std::pow(0.5, 1.0 / 2.4f)));
  EXPECT_EQ(lab.X0, 96.42f);
  EXPECT_EQ(lab.Z0, 82.49f);
  EXPECT_EQ(lab.display.d_Vrwb, 255u);
}

TEST(CIELabToRGB, LuminanceOutsideTheDisplayRangeIsLimited) {
  TIFFCIELabToRGB lab;
  float white[3] = {96.42f, 100.0f, 82.49f};
  TIFFCIELabToRGBInit(&lab, &kSRGB, white);
  uint32_t r, g, b;
  TIFFXYZToRGB(&lab, 0.f, 0.f, 0.f, &r, &g, &b);  // below d_Y0: index 0
  EXPECT_EQ(Rgba(r, g, b), Rgba(0, 0, 0));
  TIFFXYZToRGB(&lab, 500.f, 500.f, 500.f, &r, &g, &b);  // above d_YC: index 1500
  EXPECT_EQ(Rgba(r, g, b), Rgba(255, 255, 255));
}

TEST(CIELabToRGB, BlackIsNotExactlyZeroInXYZ) {
  TIFFCIELabToRGB lab;
  float white[3] = {96.42f, 100.0f, 82.49f};
  TIFFCIELabToRGBInit(&lab, &kSRGB, white);
  float X, Y, Z;
  TIFFCIELabToXYZ(&lab, 0, 0, 0, &X, &Y, &Z);
  EXPECT_EQ(Y, 0.f);
  EXPECT_GT(X, 0.f);
  EXPECT_GT(Z, 0.f);
  // For L = 0 the cube-root term is 16 / 116 = 0.13793103, but the formula subtracts the shortened
  // constant 0.13793. The small remainder keeps X and Z just above zero.
  EXPECT_FLOAT_EQ(X, 96.42f * (0.13793103f - 0.13793f) / 7.787f);
}

TEST(CIELabToRGB, EveryCodeMatchesTheFormulas) {
  TIFFCIELabToRGB lab;
  float white[3] = {96.42f, 100.0f, 82.49f};
  TIFFCIELabToRGBInit(&lab, &kSRGB, white);
  LabReference ref(white[0], white[1], white[2]);
  for (int l = 0; l < 256; l += 3)
    for (int a = -128; a < 128; a += 5)
      for (int b = -128; b < 128; b += 5) {
        float X, Y, Z, eX, eY, eZ;
        TIFFCIELabToXYZ(&lab, l, a, b, &X, &Y, &Z);
        ref.ToXyz(l, a, b, &eX, &eY, &eZ);
        // The floats are compared for exact equality, so the reference has to perform the same
        // operations in the same precision and order. Both RGB conversions are then given the same
        // X, Y and Z.
        ASSERT_EQ(X, eX);
        ASSERT_EQ(Y, eY);
        ASSERT_EQ(Z, eZ);
        uint32_t r, g, bb, er, eg, eb;
        TIFFXYZToRGB(&lab, X, Y, Z, &r, &g, &bb);
        ref.ToRgb(X, Y, Z, &er, &eg, &eb);
        ASSERT_EQ(Rgba(r, g, bb), Rgba(er, eg, eb)) << l << "," << a << "," << b;
      }
}

}  // namespace
}  // namespace varnex_test
