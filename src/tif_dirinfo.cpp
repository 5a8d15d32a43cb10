/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Answers the field registry's lookup, accessor, merge and setup calls with fixed results, reading
// nothing from the arguments but the handle's client data. Calls that return a value first report
// an error under their own name, then return NULL, 0, TIFF_NOTYPE or -1. The two void calls do
// nothing and report nothing. No state is kept, so call order does not matter.
const TIFFField* TIFFFindField(TIFF* tif, uint32 tag, TIFFDataType dt) {
  (void)tif;
  (void)tag;
  (void)dt;
  // The handle may be NULL here; the error then goes out with NULL client data.
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFindField", "Not implemented");
  return NULL;
}
const TIFFField* TIFFFieldWithTag(TIFF* tif, uint32 tag) {
  (void)tif;
  (void)tag;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFieldWithTag", "Not implemented");
  return NULL;
}
const TIFFField* TIFFFieldWithName(TIFF* tif, const char* field_name) {
  (void)tif;
  (void)field_name;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFieldWithName", "Not implemented");
  return NULL;
}
uint32 TIFFFieldTag(const TIFFField* fip) {
  (void)fip;
  TIFFErrorExt(NULL, "TIFFFieldTag", "Not implemented");
  return 0;
}
const char* TIFFFieldName(const TIFFField* fip) {
  (void)fip;
  TIFFErrorExt(NULL, "TIFFFieldName", "Not implemented");
  return NULL;
}
TIFFDataType TIFFFieldDataType(const TIFFField* fip) {
  (void)fip;
  TIFFErrorExt(NULL, "TIFFFieldDataType", "Not implemented");
  return TIFF_NOTYPE;
}
int TIFFFieldPassCount(const TIFFField* fip) {
  (void)fip;
  TIFFErrorExt(NULL, "TIFFFieldPassCount", "Not implemented");
  return 0;
}
int TIFFFieldReadCount(const TIFFField* fip) {
  (void)fip;
  TIFFErrorExt(NULL, "TIFFFieldReadCount", "Not implemented");
  return 0;
}
int TIFFFieldWriteCount(const TIFFField* fip) {
  (void)fip;
  TIFFErrorExt(NULL, "TIFFFieldWriteCount", "Not implemented");
  return 0;
}
// The directory reader's entryWidth passes this on, where 0 means "not a type":
// TIFFReadDirEntryArrayWithLimit then yields a null array with an Ok result, so its callers must
// test the pointer too.
int TIFFDataWidth(TIFFDataType type) {
  (void)type;
  TIFFErrorExt(NULL, "TIFFDataWidth", "Not implemented");
  return 0;
}
int TIFFMergeFieldInfo(TIFF* tif, const TIFFFieldInfo* info, uint32 n) {
  (void)tif;
  (void)info;
  (void)n;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFMergeFieldInfo", "Not implemented");
  // Failure is -1 here but 0 in _TIFFMergeFields, so the two results need different tests.
  return -1;
}
const TIFFFieldArray* _TIFFGetFields(void) {
  TIFFErrorExt(NULL, "_TIFFGetFields", "Not implemented");
  return NULL;
}
const TIFFFieldArray* _TIFFGetExifFields(void) {
  TIFFErrorExt(NULL, "_TIFFGetExifFields", "Not implemented");
  return NULL;
}
void _TIFFSetupFields(TIFF* tif, const TIFFFieldArray* fieldarray) {
  (void)tif;
  (void)fieldarray;
}
int _TIFFMergeFields(TIFF* tif, const TIFFField* info, uint32 n) {
  (void)tif;
  (void)info;
  (void)n;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFMergeFields", "Not implemented");
  return 0;
}
int _TIFFDataSize(TIFFDataType type) {
  (void)type;
  TIFFErrorExt(NULL, "_TIFFDataSize", "Not implemented");
  return 0;
}
// On NULL, registerUnknownTags adds nothing to its merge list, and the tag is ignored once its
// lookup finds no field.
TIFFField* _TIFFCreateAnonField(TIFF* tif, uint32 tag, TIFFDataType field_type) {
  (void)tif;
  (void)tag;
  (void)field_type;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFCreateAnonField", "Not implemented");
  return NULL;
}
const TIFFField* _TIFFFindOrRegisterField(TIFF* tif, uint32 tag, TIFFDataType dt) {
  (void)tif;
  (void)tag;
  (void)dt;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFFindOrRegisterField", "Not implemented");
  return NULL;
}
// readGeometry takes 0 as "not allowed for this codec" and marks the entry ignored.
int _TIFFCheckFieldIsValidForCodec(TIFF* tif, ttag_t tag) {
  (void)tif;
  (void)tag;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFCheckFieldIsValidForCodec", "Not implemented");
  return 0;
}
void _TIFFPrintFieldInfo(TIFF* tif, FILE* fd) {
  (void)tif;
  (void)fd;
}
