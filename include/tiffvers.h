/* Varnex: the version of the interface, for comparisons at compile time. */
#ifndef VARNEX_TIFFVERS_H
#define VARNEX_TIFFVERS_H

/* The text TIFFGetVersion returns. */
#define TIFFLIB_VERSION_STR \
  "VARNEX, Version 4.1.0\nA library for reading and writing TIFF 6.0 and BigTIFF files."

/* The level of the interface as a date stamp (YYYYMMDD): a program may test
 * TIFFLIB_VERSION >= N to use what that level added. */
#define TIFFLIB_VERSION 20191103

#endif /* VARNEX_TIFFVERS_H */
