/* The public headers in the other include order, each twice, after the version header on
 * its own as some clients include it. */
#include <stdio.h>
#include <string.h>

#include "tiffvers.h" /* clients include it on its own too */
#if TIFFLIB_VERSION < 20191103
#error "TIFFLIB_VERSION is not a date stamp a client can compare"
#endif
#include "tiff.h"
#include "tiffio.h"
#include "tiffvers.h"

int main(void) {
  TIFFCodec codec = {(char*)"None", COMPRESSION_NONE, TIFFInitDumpMode};
  TIFFTagMethods methods = {NULL, NULL, NULL};
  TIFFYCbCrToRGB ycbcr;
  TIFFCIELabToRGB cielab;
  (void)methods;
  (void)ycbcr;
  (void)cielab;
  if (codec.scheme != 1 || TIFFTAG_YCBCRSUBSAMPLING != 530 || EXIFTAG_IMAGEUNIQUEID != 42016 ||
      strcmp(TIFFLIB_VERSION_STR, TIFFGetVersion()) != 0) {
    printf("c_api_order_test: FAILED\n");
    return 1;
  }
  printf("c_api_order_test: ok\n");
  return 0;
}
