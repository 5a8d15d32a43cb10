// A C++11 client of the public headers alone, as existing C++ programs are written: it
// includes tiffio.h before tiff.h, each twice, is built with -std=c++11 -pedantic (warnings
// as errors in CI), and links the shared library. It leaves out the trailing arguments
// that tiffio.h gives defaults under C++, and uses the codec pseudo-tags, which compile
// whatever codecs the build has and fail at run time when no codec claims them.
// Usage: cxx_client_defaults OUTPUT.tif   (exit status 0 when every check holds)
// The include order and the repetition are what is tested.
// clang-format off
#include "tiffio.h"
#include "tiffio.h"
#include "tiff.h"
#include "tiff.h"
// clang-format on

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Clients define these names themselves; the headers leave them free.
#define TIFF_MAX 1
#define TRUE 1
#define FALSE 0
typedef int TIFFMethod;

namespace {

int g_failures = 0;
std::string g_last_error;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    ++g_failures;
  }
}

void RecordError(const char* module, const char* fmt, va_list ap) {
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, ap);
  g_last_error = std::string(module ? module : "") + ": " + text;
}

// The pseudo-tags are integral constants: a client can switch on them.
const char* CodecOf(uint32 tag) {
  switch (tag) {
    case TIFFTAG_FAXMODE:
    case TIFFTAG_FAXFILLFUNC:
      return "fax";
    case TIFFTAG_JPEGQUALITY:
    case TIFFTAG_JPEGCOLORMODE:
    case TIFFTAG_JPEGTABLESMODE:
      return "jpeg";
    case TIFFTAG_ZIPQUALITY:
      return "deflate";
    case TIFFTAG_PIXARLOGDATAFMT:
    case TIFFTAG_PIXARLOGQUALITY:
      return "pixarlog";
    case TIFFTAG_SGILOGDATAFMT:
    case TIFFTAG_SGILOGENCODE:
      return "sgilog";
    case TIFFTAG_LZMAPRESET:
      return "lzma";
    case TIFFTAG_ZSTD_LEVEL:
      return "zstd";
    case TIFFTAG_WEBP_LEVEL:
    case TIFFTAG_WEBP_LOSSLESS:
      return "webp";
    default:
      return "";
  }
}

static_assert(TIFFTAG_FAXMODE == 65536 && TIFFTAG_WEBP_LOSSLESS == 65569, "pseudo-tag values");
static_assert(JPEGCOLORMODE_RGB == 1 && JPEGTABLESMODE_HUFF == 0x2 && FAXMODE_WORDALIGN == 0x8,
              "pseudo-tag value names");

const uint32 kWidth = 4, kHeight = 2;
const uint8 kRows[kHeight][kWidth] = {{10, 20, 30, 40}, {50, 60, 70, 80}};

// Writes a 4x2 greyscale image scanline by scanline, the sample left out.
bool WriteImage(const char* path) {
  TIFF* tif = TIFFOpen(path, "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);

  // No codec of this build claims the pseudo-tags of other schemes: setting one fails,
  // with the registry's message, and leaves the handle usable.
  const uint32 unclaimed[] = {TIFFTAG_ZIPQUALITY, TIFFTAG_JPEGQUALITY, TIFFTAG_FAXMODE,
                              TIFFTAG_ZSTD_LEVEL, TIFFTAG_WEBP_LEVEL};
  for (uint32 tag : unclaimed) {
    g_last_error.clear();
    Check(TIFFSetField(tif, tag, 1) == 0, "setting an unclaimed pseudo-tag fails");
    const std::string expected = "TIFFSetField: " + std::string(path) + ": Unknown pseudo-tag " +
                                 std::to_string(static_cast<unsigned long>(tag));
    Check(g_last_error == expected, "the registry's message for an unclaimed pseudo-tag");
    Check(CodecOf(tag)[0] != '\0', "pseudo-tag names a codec");
  }

  bool ok = true;
  for (uint32 row = 0; row < kHeight; ++row) {
    uint8 line[kWidth];
    std::memcpy(line, kRows[row], kWidth);
    ok = ok && TIFFWriteScanline(tif, line, row) == 1;
  }
  TIFFClose(tif);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.tif\n", argv[0]);
    return 2;
  }
  TIFFSetErrorHandler(RecordError);
  Check(WriteImage(argv[1]), "writing scanlines with the sample left out");

  TIFF* tif = TIFFOpen(argv[1], "r");
  Check(tif != nullptr, "reopening the file");
  if (!tif) return 1;

  for (uint32 row = 0; row < kHeight; ++row) {
    uint8 line[kWidth] = {0, 0, 0, 0};
    Check(TIFFReadScanline(tif, line, row) == 1, "reading a scanline with the sample left out");
    Check(std::memcmp(line, kRows[row], kWidth) == 0, "the scanline read back");
  }

  // The report with the flags left out is the report with TIFFPRINT_NONE.
  std::FILE* defaulted = std::tmpfile();
  std::FILE* explicit_flags = std::tmpfile();
  Check(defaulted && explicit_flags, "temporary files");
  if (defaulted && explicit_flags) {
    TIFFPrintDirectory(tif, defaulted);
    TIFFPrintDirectory(tif, explicit_flags, TIFFPRINT_NONE);
    const long size = std::ftell(defaulted);
    Check(size > 0 && size == std::ftell(explicit_flags), "the report with the flags left out");
  }
  if (defaulted) std::fclose(defaulted);
  if (explicit_flags) std::fclose(explicit_flags);

  // Rendering with stop and orientation left out: ORIENTATION_BOTLEFT puts the image's
  // last row first in the raster.
  uint32 raster[kWidth * kHeight], oriented[kWidth * kHeight];
  std::memset(raster, 0, sizeof raster);
  std::memset(oriented, 0, sizeof oriented);
  Check(TIFFReadRGBAImage(tif, kWidth, kHeight, raster) == 1, "TIFFReadRGBAImage(tif, w, h, r)");
  Check(TIFFReadRGBAImageOriented(tif, kWidth, kHeight, oriented) == 1,
        "TIFFReadRGBAImageOriented(tif, w, h, r)");
  Check(std::memcmp(raster, oriented, sizeof raster) == 0, "both default to ORIENTATION_BOTLEFT");
  Check(TIFFGetR(raster[0]) == kRows[1][0] && TIFFGetR(raster[kWidth]) == kRows[0][0] &&
            TIFFGetA(raster[0]) == 255,
        "bottom-left raster origin");
  TIFFClose(tif);

  if (g_failures == 0) std::printf("C++ client: defaulted arguments and pseudo-tags ok\n");
  return g_failures == 0 ? 0 : 1;
}
