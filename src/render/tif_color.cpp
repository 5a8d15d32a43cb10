/* Colour conversion: CIE L*a*b* through XYZ to display RGB, and YCbCr to RGB through
 * fixed-point lookup tables. Pure arithmetic on caller-owned records: nothing here reads
 * a file or reports. */
#include <math.h>

#include "tiffiop.h"

/* ---- CIE L*a*b* ---- */

/* One table per channel maps luminance steps to output values, so that the display's
 * gamma power is paid once per step instead of once per pixel. */
static void buildGammaTable(float* table, int range, float gamma, uint32 vrw) {
  const double exponent = 1.0 / gamma;
  for (int i = 0; i <= range; i++) {
    table[i] =
        static_cast<float>(vrw) * static_cast<float>(pow(static_cast<double>(i) / range, exponent));
  }
}

int TIFFCIELabToRGBInit(TIFFCIELabToRGB* cielab, const TIFFDisplay* display, float* refWhite) {
  cielab->range = CIELABTORGB_TABLE_RANGE;
  _TIFFmemcpy(&cielab->display, display, sizeof(TIFFDisplay));
  const TIFFDisplay* d = &cielab->display;
  const float range = static_cast<float>(cielab->range);
  cielab->rstep = (d->d_YCR - d->d_Y0R) / range;
  cielab->gstep = (d->d_YCG - d->d_Y0G) / range;
  cielab->bstep = (d->d_YCB - d->d_Y0B) / range;
  buildGammaTable(cielab->Yr2r, cielab->range, d->d_gammaR, d->d_Vrwr);
  buildGammaTable(cielab->Yg2g, cielab->range, d->d_gammaG, d->d_Vrwg);
  buildGammaTable(cielab->Yb2b, cielab->range, d->d_gammaB, d->d_Vrwb);
  cielab->X0 = refWhite[0];
  cielab->Y0 = refWhite[1];
  cielab->Z0 = refWhite[2];
  return 0;
}

/* CIE 1976 inverse transform, in single precision. The linear segment near black keeps
 * the constants the format has always used (0.13793103 and 0.13793 for 16/116). */
void TIFFCIELabToXYZ(TIFFCIELabToRGB* cielab, uint32 l, int32 a, int32 b, float* X, float* Y,
                     float* Z) {
  const float L = static_cast<float>(l) * 100.0F / 255.0F;
  float cby, tmp;
  if (L < 8.856F) {
    *Y = (L * cielab->Y0) / 903.292F;
    cby = 7.787F * (*Y / cielab->Y0) + 16.0F / 116.0F;
  } else {
    cby = (L + 16.0F) / 116.0F;
    *Y = cielab->Y0 * cby * cby * cby;
  }
  tmp = static_cast<float>(a) / 500.0F + cby;
  if (tmp < 0.2069F)
    *X = cielab->X0 * (tmp - 0.13793F) / 7.787F;
  else
    *X = cielab->X0 * tmp * tmp * tmp;
  tmp = cby - static_cast<float>(b) / 200.0F;
  if (tmp < 0.2069F)
    *Z = cielab->Z0 * (tmp - 0.13793F) / 7.787F;
  else
    *Z = cielab->Z0 * tmp * tmp * tmp;
}

/* Luminance of one channel to its output value: clamp to the display's range, find the
 * step, look up the gamma-corrected value. */
static uint32 luminanceToOutput(float lum, float y0, float yc, float step, int range,
                                const float* table, uint32 vrw) {
  if (!(lum > y0)) lum = y0;
  if (!(lum < yc)) lum = yc;
  int i = static_cast<int>((lum - y0) / step);
  if (i > range) i = range;
  if (i < 0) i = 0;
  const float v = table[i] + 0.5F;
  uint32 out = v > 0.0F ? static_cast<uint32>(v) : 0;
  if (out > vrw) out = vrw;
  return out;
}

void TIFFXYZToRGB(TIFFCIELabToRGB* cielab, float X, float Y, float Z, uint32* r, uint32* g,
                  uint32* b) {
  const TIFFDisplay* d = &cielab->display;
  const float Yr = d->d_mat[0][0] * X + d->d_mat[0][1] * Y + d->d_mat[0][2] * Z;
  const float Yg = d->d_mat[1][0] * X + d->d_mat[1][1] * Y + d->d_mat[1][2] * Z;
  const float Yb = d->d_mat[2][0] * X + d->d_mat[2][1] * Y + d->d_mat[2][2] * Z;
  *r = luminanceToOutput(Yr, d->d_Y0R, d->d_YCR, cielab->rstep, cielab->range, cielab->Yr2r,
                         d->d_Vrwr);
  *g = luminanceToOutput(Yg, d->d_Y0G, d->d_YCG, cielab->gstep, cielab->range, cielab->Yg2g,
                         d->d_Vrwg);
  *b = luminanceToOutput(Yb, d->d_Y0B, d->d_YCB, cielab->bstep, cielab->range, cielab->Yb2b,
                         d->d_Vrwb);
}

/* ---- YCbCr ---- */

static float limitFactor(float v) { return v < 0.0F ? 0.0F : (v > 2.0F ? 2.0F : v); }
static int32 fixedPoint(float v) { return static_cast<int32>(limitFactor(v) * 65536.0F + 0.5F); }

/* Coded value to signed value over `range` steps between black and white. */
static int32 codeToValue(int32 code, float black, float white, int range) {
  float d = white - black;
  if (d == 0.0F) d = 1.0F;
  const float trunc_black = truncf(black);
  float v = (static_cast<float>(code) - trunc_black) * static_cast<float>(range) / d;
  if (!(v >= -4096.0F)) v = -4096.0F; /* NaN as well */
  if (v > 4096.0F) v = 4096.0F;
  return static_cast<int32>(v);
}

/* The tables live in the caller's block behind the record (rounded up to 8 bytes): the
 * clamp table (256 zeros, the 256 identity values where `clamptab` points, 512 bytes of
 * 255), then the five tables of 256 entries. */
int TIFFYCbCrToRGBInit(TIFFYCbCrToRGB* ycbcr, float* luma, float* refBlackWhite) {
  const size_t head = (sizeof(TIFFYCbCrToRGB) + 7) & ~static_cast<size_t>(7);
  TIFFRGBValue* clamp = reinterpret_cast<TIFFRGBValue*>(ycbcr) + head;
  _TIFFmemset(clamp, 0, 256);
  ycbcr->clamptab = clamp + 256;
  for (int i = 0; i < 256; i++) ycbcr->clamptab[i] = static_cast<TIFFRGBValue>(i);
  _TIFFmemset(ycbcr->clamptab + 256, 255, 512);
  int32* tables = reinterpret_cast<int32*>(clamp + 1024);
  ycbcr->Cr_r_tab = tables;
  ycbcr->Cb_b_tab = tables + 256;
  ycbcr->Cr_g_tab = tables + 512;
  ycbcr->Cb_g_tab = tables + 768;
  ycbcr->Y_tab = tables + 1024;

  const float lumaRed = luma[0], lumaGreen = luma[1], lumaBlue = luma[2];
  const float f1 = 2.0F - 2.0F * lumaRed;
  const int32 D1 = fixedPoint(f1);
  const float f2 = lumaRed * f1 / lumaGreen;
  const int32 D2 = -fixedPoint(f2);
  const float f3 = 2.0F - 2.0F * lumaBlue;
  const int32 D3 = fixedPoint(f3);
  const float f4 = lumaBlue * f3 / lumaGreen;
  const int32 D4 = -fixedPoint(f4);

  for (int i = 0; i < 256; i++) {
    const int32 x = i - 128;
    const int32 Cr = codeToValue(x, refBlackWhite[4] - 128.0F, refBlackWhite[5] - 128.0F, 127);
    const int32 Cb = codeToValue(x, refBlackWhite[2] - 128.0F, refBlackWhite[3] - 128.0F, 127);
    /* Products stay far inside 32 bits: |D| <= 2^17 and |value| <= 4096. */
    ycbcr->Cr_r_tab[i] = (D1 * Cr + 32768) >> 16;
    ycbcr->Cb_b_tab[i] = (D3 * Cb + 32768) >> 16;
    ycbcr->Cr_g_tab[i] = D2 * Cr;
    ycbcr->Cb_g_tab[i] = D4 * Cb + 32768;
    ycbcr->Y_tab[i] = codeToValue(i, refBlackWhite[0], refBlackWhite[1], 255);
  }
  return 0;
}

static uint32 clampComponent(int32 v) {
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint32>(v));
}

void TIFFYCbCrtoRGB(TIFFYCbCrToRGB* ycbcr, uint32 Y, int32 Cb, int32 Cr, uint32* r, uint32* g,
                    uint32* b) {
  if (Y > 255) Y = 255;
  Cb = Cb < 0 ? 0 : (Cb > 255 ? 255 : Cb);
  Cr = Cr < 0 ? 0 : (Cr > 255 ? 255 : Cr);
  const int32 y = ycbcr->Y_tab[Y];
  *r = clampComponent(y + ycbcr->Cr_r_tab[Cr]);
  *g = clampComponent(y + ((ycbcr->Cb_g_tab[Cb] + ycbcr->Cr_g_tab[Cr]) >> 16));
  *b = clampComponent(y + ycbcr->Cb_b_tab[Cb]);
}
