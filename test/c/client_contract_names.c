/* Names the public headers leave to clients, and internal names that stay out of them.
 * Clients define TIFF_MAX, TRUE, FALSE, TIFFMethod, TIFFmin, GeoTIFF print flags and the
 * GeoTIFF tags themselves; the headers must neither define nor declare any of them.
 * Internal names are checked by redeclaring them here as enumerators: a header that
 * declared one of them (as a function, object, type, enumerator or object-like macro)
 * would make this file fail to compile. */
#include <stdio.h>

#include "tiff.h"
#include "tiffio.h"

#if defined(TIFF_MAX) || defined(TRUE) || defined(FALSE) || defined(TIFFMethod) || defined(TIFFmin)
#error "the public headers define a name that clients define themselves"
#endif
#if defined(TIFFPRINT_GEOKEYDIRECTORY) || defined(TIFFPRINT_GEOKEYPARAMS)
#error "the public headers define a GeoTIFF print flag"
#endif
#if defined(TIFFTAG_GEOPIXELSCALE) || defined(TIFFTAG_INTERGRAPH_MATRIX) || \
    defined(TIFFTAG_GEOTIEPOINTS) || defined(TIFFTAG_GEOTRANSMATRIX) ||     \
    defined(TIFFTAG_GEOKEYDIRECTORY) || defined(TIFFTAG_GEODOUBLEPARAMS) || \
    defined(TIFFTAG_GEOASCIIPARAMS)
#error "the public headers define a GeoTIFF tag"
#endif

/* What a GeoTIFF-aware client typically writes after including the headers. */
#define TIFF_MAX(a, b) ((a) > (b) ? (a) : (b))
#define TIFFmin(a, b) ((a) < (b) ? (a) : (b))
#define TRUE 1
#define FALSE 0
#define TIFFPRINT_GEOKEYDIRECTORY 0x80000000
#define TIFFPRINT_GEOKEYPARAMS 0x40000000
#define TIFFTAG_GEOPIXELSCALE 33550
#define TIFFTAG_INTERGRAPH_MATRIX 33920
#define TIFFTAG_GEOTIEPOINTS 33922
#define TIFFTAG_GEOTRANSMATRIX 34264
#define TIFFTAG_GEOKEYDIRECTORY 34735
#define TIFFTAG_GEODOUBLEPARAMS 34736
#define TIFFTAG_GEOASCIIPARAMS 34737
typedef int (*TIFFMethod)(TIFF*);

static const TIFFFieldInfo geo_fields[] = {
    {TIFFTAG_GEOPIXELSCALE, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char*)"GeoPixelScale"},
    {TIFFTAG_INTERGRAPH_MATRIX, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     (char*)"Intergraph TransformationMatrix"},
    {TIFFTAG_GEOTRANSMATRIX, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     (char*)"GeoTransformationMatrix"},
    {TIFFTAG_GEOTIEPOINTS, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char*)"GeoTiePoints"},
    {TIFFTAG_GEOKEYDIRECTORY, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, (char*)"GeoKeyDirectory"},
    {TIFFTAG_GEODOUBLEPARAMS, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char*)"GeoDoubleParams"},
    {TIFFTAG_GEOASCIIPARAMS, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, (char*)"GeoASCIIParams"},
};

/* Internal names: handle flags, directory and registry records, codec state and the
 * _TIFF helpers that are shared between the library's sources but not exported. */
enum internal_names {
  /* handle flags and internal limits */
  TIFF_BYTESWAPPED,
  TIFF_BIGTIFF,
  TIFF_ISTILED,
  TIFF_HASWRITTEN,
  TIFF_MYBUFFER,
  TIFF_FILEMAPPED,
  TIFF_CODERREADY,
  TIFF_STRIPCHOP,
  TIFF_DEFERSTRILES,
  TIFF_LAZYSTRILES,
  TIFF_TMSIZE_T_MAX,
  FIELDBIT_CUSTOM,
  FIELDBIT_CODEC,
  FIELD_SETLONGS,
  /* records and enumerations of the internal headers */
  TIFFDirectory,
  TIFFDirEntry,
  TIFFTagValue,
  TIFFHeaderClassic,
  TIFFHeaderBig,
  TIFFHeaderCommon,
  TIFFClientInfoLink,
  TIFFSetGetFieldType,
  TIFFFieldArrayType,
  TIFF_SETGET_ASCII,
  TIFF_SETGET_C16_UINT16,
  tfiatImage,
  tfiatExif,
  TIFFReadDirEntryErr,
  TIFFPredictorState,
  TIFFFaxTabEnt,
  codec_t,
  /* non-exported helpers */
  _TIFFgetMode,
  _tiffDummyMapProc,
  _tiffDummyUnmapProc,
  _TIFFGetFields,
  _TIFFGetExifFields,
  _TIFFSetupFields,
  _TIFFMergeFields,
  _TIFFDataSize,
  _TIFFCreateAnonField,
  _TIFFFindOrRegisterField,
  _TIFFCheckFieldIsValidForCodec,
  _TIFFPrintFieldInfo,
  _TIFFVSetField,
  _TIFFVGetField,
  _TIFFsetByteArray,
  _TIFFsetString,
  _TIFFsetShortArray,
  _TIFFsetLongArray,
  _TIFFsetFloatArray,
  _TIFFsetDoubleArray,
  _TIFFFillStrilesInternal,
  _TIFFGetStrileOffsetOrByteCountValue,
  _TIFFFetchStrileValue,
  _TIFFPartialReadStripArray,
  _TIFFUnsanitizedAddUInt64AndInt,
  _TIFFSetDefaultCompressionState,
  _TIFFNoFixupTags,
  _TIFFtrue,
  _TIFFvoid,
  _TIFFDefaultStripSize,
  _TIFFDefaultTileSize,
  _TIFFReserveLargeEnoughWriteBuffer,
  TIFFFetchDirectory,
  TIFFReadDirEntryData,
  TIFFWriteDirectorySec,
  TIFFLinkDirectory,
  TIFFNoDecode,
  TIFFNoEncode,
  NotConfigured,
  internal_names_end
};

int main(void) {
  int failures = 0;
  TIFFMethod method = NULL;
  if (TIFF_MAX(2, 3) != 3 || TIFFmin(2, 3) != 2 || TRUE != 1 || FALSE != 0) failures++;
  if (geo_fields[4].field_tag != 34735 || geo_fields[6].field_type != TIFF_ASCII) failures++;
  if (method != NULL || internal_names_end <= _TIFFgetMode) failures++;
  printf("client_contract_names: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
