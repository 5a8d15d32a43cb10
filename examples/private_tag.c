/* private_tag: adds a private tag to the library with a tag extender.
 *
 *   private_tag OUTPUT.tif
 *
 * Tags the library does not know are read as anonymous fields ("Tag 65000"), which
 * works but gives them no name and no fixed type. A program that owns a private tag
 * registers it instead: a tag extender, installed once, merges the tag's descriptor
 * into every directory before its entries are read or set. The program writes a file
 * carrying the tag, then reads it back. */
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

/* A private tag number (65000 and up are free for private use) and its descriptor:
 * tag, read count, write count, type, field bit, changeable while writing, count
 * passed, name. An ASCII tag takes a single NUL-terminated string. */
#define TAG_SCANNER_ID 65000
static const TIFFFieldInfo private_fields[] = {
    {TAG_SCANNER_ID, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     (char*)"ScannerID"},
};

/* Extenders form a chain: keep the one installed before ours and call it. */
static TIFFExtendProc parent_extender = NULL;

static void add_private_tags(TIFF* tif) {
  TIFFMergeFieldInfo(tif, private_fields, sizeof private_fields / sizeof private_fields[0]);
  if (parent_extender != NULL) parent_extender(tif);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.tif\n", argv[0]);
    return 2;
  }
  /* Install the extender before any file is opened. */
  parent_extender = TIFFSetTagExtender(add_private_tags);

  TIFF* tif = TIFFOpen(argv[1], "w");
  if (tif == NULL) return 1;
  unsigned char row[16];
  memset(row, 128, sizeof row);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32)sizeof row);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32)1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  /* The private tag is set like any other. */
  TIFFSetField(tif, TAG_SCANNER_ID, "bench scanner 7");
  if (TIFFWriteScanline(tif, row, 0, 0) < 0 || !TIFFWriteDirectory(tif)) {
    TIFFClose(tif);
    return 1;
  }
  TIFFClose(tif);

  /* Reading: the extender runs again, so the entry is read as "ScannerID". */
  tif = TIFFOpen(argv[1], "r");
  if (tif == NULL) return 1;
  /* The string belongs to the directory: use it before the handle is closed. */
  const char* id = NULL;
  const int ok = TIFFGetField(tif, TAG_SCANNER_ID, &id) && strcmp(id, "bench scanner 7") == 0;
  if (ok)
    printf("%s: %s = \"%s\"\n", argv[1], TIFFFieldName(TIFFFieldWithTag(tif, TAG_SCANNER_ID)), id);
  TIFFClose(tif);

  TIFFSetTagExtender(parent_extender);
  return ok ? 0 : 1;
}
