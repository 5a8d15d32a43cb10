/* The library's version text. */
#include "tiffiop.h"

// Serves one constant version text; callers share this static array and must not free it.
static const char TIFFVersion[] =
    "VARNEX, Version 4.1.0\n"
    "A library for reading and writing TIFF 6.0 and BigTIFF files.";

const char* TIFFGetVersion(void) { return TIFFVersion; }
