/* The public headers as a C99 client sees them: both include orders, each header
 * twice, and a sample of the names that clients use. Built with -std=c99 -pedantic. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tiff.h"
#include "tiffio.h"

/* Clients define these names themselves; the headers must leave them free. */
#define TIFF_MAX 1
#define TRUE 1
#define FALSE 0
#define TIFFmin(a, b) ((a) < (b) ? (a) : (b))
#define TIFFTAG_GEOPIXELSCALE 33550
#define TIFFTAG_GEOKEYDIRECTORY 34735
/* A typedef sharing its name with an earlier file-scope object, function or different type does
   not compile, so this line tests the headers as well as the client code. */
typedef int TIFFMethod;

/* Read and write counts of -1 and TIFF_VARIABLE both stand for a variable number of values. The
   table is only compiled here: main mentions it in a void cast and registers it with no handle. */
static const TIFFFieldInfo client_fields[] = {
    {TIFFTAG_GEOPIXELSCALE, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char*)"GeoPixelScale"},
    {TIFFTAG_GEOKEYDIRECTORY, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     (char*)"GeoKeyDirectory"},
};

/* Shared between quiet and main; it is the only evidence that the library called the handler. */
static int quiet_count = 0;
static void quiet(const char* module, const char* fmt, va_list ap) {
  (void)module;
  (void)fmt;
  (void)ap;
  quiet_count++;
}

/* Names that clients store or call through function pointers. */
static int (*get_field)(TIFF*, ttag_t, ...) = TIFFGetField;
static TIFF* (*open_fn)(const char*, const char*) = TIFFOpen;
static int (*merge_fn)(TIFF*, const TIFFFieldInfo*, uint32) = TIFFMergeFieldInfo;

int main(void) {
  int failures = 0;
  uint32 abgr = 0x44332211u;
  /* A negative start value suits tmsize_t because the type is signed; the next line checks that
     tsize_t accepts it. */
  tmsize_t size = -1;
  tsize_t same = size;
  toff_t off = 0;
  uint64 big = 0;
  int8 i8 = 0;
  TIFFRGBAImage img;
  TIFFDisplay display;
  TIFFErrorHandler prev;
  const char* version;

  memset(&img, 0, sizeof img);
  memset(&display, 0, sizeof display);
  (void)client_fields;
  (void)off;
  (void)big;
  (void)i8;
  (void)same;
  (void)get_field;
  (void)open_fn;
  (void)merge_fn;

  /* Four different bytes expose swapped macros: red is the lowest byte of 0x44332211, 0x11, and
     alpha the highest, 0x44. */
  if (TIFFGetR(abgr) != 0x11 || TIFFGetG(abgr) != 0x22 || TIFFGetB(abgr) != 0x33 ||
      TIFFGetA(abgr) != 0x44) {
    printf("RGBA access macros are wrong\n");
    failures++;
  }
  if (TIFF_BIGENDIAN != 0x4d4d || TIFF_LITTLEENDIAN != 0x4949 || TIFF_VERSION_CLASSIC != 42 ||
      TIFF_VERSION_BIG != 43) {
    printf("header constants are wrong\n");
    failures++;
  }
  if (TIFFTAG_IMAGEWIDTH != 256 || TIFFTAG_PHOTOMETRIC != 262 || TIFFTAG_ICCPROFILE != 34675 ||
      TIFFTAG_EXIFIFD != 34665 || TIFFTAG_PREDICTOR != 317 || EXIFTAG_OECF != 34856 ||
      EXIFTAG_EXPOSURETIME != 33434 || COMPRESSION_LZW != 5 || PHOTOMETRIC_YCBCR != 6 ||
      TIFF_SPP != -2 || TIFF_VARIABLE2 != -3 || FIELD_CUSTOM != 65 || TIFF_ANY != TIFF_NOTYPE ||
      TIFFPRINT_COLORMAP != 0x4 || SAMPLEFORMAT_IEEEFP != 3) {
    printf("tag or value constants are wrong\n");
    failures++;
  }
  if (sizeof(tmsize_t) != 8 || sizeof(toff_t) != 8 || sizeof(ttag_t) != 4 || sizeof(tdir_t) != 2 ||
      sizeof(TIFFRGBValue) != 1) {
    printf("basic types have the wrong size\n");
    failures++;
  }

  version = TIFFGetVersion();
  /* The null test must come first, since strncmp needs a valid string. The 21 characters stop
     after "4.1.0", so whatever follows is not compared. */
  if (version == NULL || strncmp(version, "VARNEX, Version 4.1.0", 21) != 0) {
    printf("unexpected version text\n");
    failures++;
  }

  /* The handler setters return the previous handler; NULL silences. */
  prev = TIFFSetErrorHandler(quiet);
  TIFFError("c_api_test", "%s", "captured");
  TIFFSetErrorHandler(prev);
  /* Exactly one call is expected, so a message delivered twice fails too. */
  if (quiet_count != 1) {
    printf("error handler was not called\n");
    failures++;
  }
  {
    /* The previous handler is kept so that silencing warnings lasts for one call only. */
    TIFFErrorHandler mine = TIFFSetWarningHandler(NULL);
    TIFFWarning("c_api_test", "silenced");
    TIFFSetWarningHandler(mine);
  }

  printf("%s\n", failures == 0 ? "c_api_test: ok" : "c_api_test: FAILED");
  return failures == 0 ? 0 : 1;
}
