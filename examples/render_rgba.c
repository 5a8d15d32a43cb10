/* render_rgba: renders one page of a TIFF file to RGBA and saves it as a PPM image.
 *
 *   render_rgba INPUT.tif OUTPUT.ppm [PAGE]
 *
 * The RGBA reader converts any supported image (bilevel, grey, palette, RGB, CMYK,
 * YCbCr, CIE L*a*b*, 1 to 16 bits) into packed 32-bit pixels: red in bits 0-7, green
 * 8-15, blue 16-23, alpha 24-31, read with TIFFGetR() and its siblings. */
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s INPUT.tif OUTPUT.ppm [PAGE]\n", argv[0]);
    return 2;
  }
  TIFF* tif = TIFFOpen(argv[1], "r");
  if (tif == NULL) return 1;
  /* Directories are numbered from 0. */
  if (argc == 4 && !TIFFSetDirectory(tif, (uint16)atoi(argv[3]))) {
    TIFFClose(tif);
    return 1;
  }

  /* Ask first whether the image can be rendered, and why not. */
  char reason[1024] = "";
  if (!TIFFRGBAImageOK(tif, reason)) {
    fprintf(stderr, "%s: cannot render: %s\n", argv[1], reason);
    TIFFClose(tif);
    return 1;
  }
  uint32 width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);

  uint32* raster = (uint32*)_TIFFmalloc((tmsize_t)width * height * (tmsize_t)sizeof(uint32));
  if (raster == NULL) {
    fprintf(stderr, "out of memory\n");
    TIFFClose(tif);
    return 1;
  }
  /* Row 0 of the raster is the top row of the picture, as PPM stores it (the
   * default of TIFFReadRGBAImage is the bottom row first). Stop at the first error. */
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1)) {
    _TIFFfree(raster);
    TIFFClose(tif);
    return 1;
  }
  TIFFClose(tif);

  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    _TIFFfree(raster);
    return 1;
  }
  fprintf(out, "P6\n%u %u\n255\n", (unsigned)width, (unsigned)height);
  for (uint32 i = 0; i < width * height; i++) {
    const unsigned char rgb[3] = {(unsigned char)TIFFGetR(raster[i]),
                                  (unsigned char)TIFFGetG(raster[i]),
                                  (unsigned char)TIFFGetB(raster[i])};
    fwrite(rgb, 1, 3, out);
  }
  _TIFFfree(raster);
  if (fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  printf("%s: %ux%u rendered to %s\n", argv[1], (unsigned)width, (unsigned)height, argv[2]);
  return 0;
}
