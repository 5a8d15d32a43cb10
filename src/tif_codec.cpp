/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

int TIFFIsCODECConfigured(uint16 scheme) {
  (void)scheme;
  TIFFErrorExt(NULL, "TIFFIsCODECConfigured", "Not implemented");
  return 0;
}

/* Built-in codec table, terminated by a row with a NULL name. */
TIFFCodec _TIFFBuiltinCODECS[] = {
    {NULL, 0, NULL},
};
