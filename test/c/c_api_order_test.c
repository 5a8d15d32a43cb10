/* The public headers in the other include order (tiffio.h first), each twice. */
#include <stdio.h>

#include "tiff.h"
#include "tiffio.h"

int main(void) {
  TIFFCodec codec = {(char*)"None", COMPRESSION_NONE, TIFFInitDumpMode};
  TIFFTagMethods methods = {NULL, NULL, NULL};
  TIFFYCbCrToRGB ycbcr;
  TIFFCIELabToRGB cielab;
  (void)methods;
  (void)ycbcr;
  (void)cielab;
  if (codec.scheme != 1 || TIFFTAG_YCBCRSUBSAMPLING != 530 || EXIFTAG_IMAGEUNIQUEID != 42016) {
    printf("c_api_order_test: FAILED\n");
    return 1;
  }
  printf("c_api_order_test: ok\n");
  return 0;
}
