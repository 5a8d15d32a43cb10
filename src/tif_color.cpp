/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Gives the colour conversion entry points a fixed answer. The two initialisers report through
// TIFFErrorExt with a NULL client handle and return 0, and they leave the conversion records
// untouched. The converters return without writing through their output pointers, so a caller that
// reads those variables afterwards finds whatever it stored there before.
int TIFFCIELabToRGBInit(TIFFCIELabToRGB* cielab, const TIFFDisplay* display, float* refWhite) {
  (void)cielab;
  (void)display;
  (void)refWhite;
  TIFFErrorExt(NULL, "TIFFCIELabToRGBInit", "Not implemented");
  return 0;
}
void TIFFCIELabToXYZ(TIFFCIELabToRGB* cielab, uint32 l, int32 a, int32 b, float* X, float* Y,
                     float* Z) {
  (void)cielab;
  (void)l;
  (void)a;
  (void)b;
  (void)X;
  (void)Y;
  (void)Z;
}
void TIFFXYZToRGB(TIFFCIELabToRGB* cielab, float X, float Y, float Z, uint32* r, uint32* g,
                  uint32* b) {
  (void)cielab;
  (void)X;
  (void)Y;
  (void)Z;
  (void)r;
  (void)g;
  (void)b;
}
int TIFFYCbCrToRGBInit(TIFFYCbCrToRGB* ycbcr, float* luma, float* refBlackWhite) {
  (void)ycbcr;
  (void)luma;
  (void)refBlackWhite;
  TIFFErrorExt(NULL, "TIFFYCbCrToRGBInit", "Not implemented");
  return 0;
}
void TIFFYCbCrtoRGB(TIFFYCbCrToRGB* ycbcr, uint32 Y, int32 Cb, int32 Cr, uint32* r, uint32* g,
                    uint32* b) {
  (void)ycbcr;
  (void)Y;
  (void)Cb;
  (void)Cr;
  (void)r;
  (void)g;
  (void)b;
}
