/* The library's version text. VARNEX_VERSION comes from the build (the version of the CMake
 * project), so that the text and the shared library's version never disagree. */
#include "tiffiop.h"

#define VARNEX_VERSION_LINE "VARNEX, Version " VARNEX_VERSION "\n"

static const char TIFFVersion[] =
    VARNEX_VERSION_LINE "A library for reading and writing TIFF 6.0 and BigTIFF files.";

const char* TIFFGetVersion(void) { return TIFFVersion; }
