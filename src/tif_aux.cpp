/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

uint32 _TIFFMultiply32(TIFF* tif, uint32 first, uint32 second, const char* where) {
  (void)tif;
  (void)first;
  (void)second;
  (void)where;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFMultiply32", "Not implemented");
  return 0;
}
uint64 _TIFFMultiply64(TIFF* tif, uint64 first, uint64 second, const char* where) {
  (void)tif;
  (void)first;
  (void)second;
  (void)where;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFMultiply64", "Not implemented");
  return 0;
}
tmsize_t _TIFFMultiplySSize(TIFF* tif, tmsize_t first, tmsize_t second, const char* where) {
  (void)tif;
  (void)first;
  (void)second;
  (void)where;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFMultiplySSize", "Not implemented");
  return 0;
}
tmsize_t _TIFFCastUInt64ToSSize(TIFF* tif, uint64 val, const char* module) {
  (void)tif;
  (void)val;
  (void)module;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFCastUInt64ToSSize", "Not implemented");
  return 0;
}
void* _TIFFCheckMalloc(TIFF* tif, tmsize_t nmemb, tmsize_t elem_size, const char* what) {
  (void)tif;
  (void)nmemb;
  (void)elem_size;
  (void)what;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFCheckMalloc", "Not implemented");
  return NULL;
}
void* _TIFFCheckRealloc(TIFF* tif, void* buffer, tmsize_t nmemb, tmsize_t elem_size, const char* what) {
  (void)tif;
  (void)buffer;
  (void)nmemb;
  (void)elem_size;
  (void)what;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFCheckRealloc", "Not implemented");
  return NULL;
}
float _TIFFUInt64ToFloat(uint64 ui64) {
  (void)ui64;
  TIFFErrorExt(NULL, "_TIFFUInt64ToFloat", "Not implemented");
  return 0;
}
double _TIFFUInt64ToDouble(uint64 ui64) {
  (void)ui64;
  TIFFErrorExt(NULL, "_TIFFUInt64ToDouble", "Not implemented");
  return 0;
}
float _TIFFClampDoubleToFloat(double val) {
  (void)val;
  TIFFErrorExt(NULL, "_TIFFClampDoubleToFloat", "Not implemented");
  return 0;
}
int _TIFFSeekOK(TIFF* tif, toff_t off) {
  (void)tif;
  (void)off;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "_TIFFSeekOK", "Not implemented");
  return 0;
}
int TIFFGetFieldDefaulted(TIFF* tif, uint32 tag, ...) {
  (void)tif;
  (void)tag;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetFieldDefaulted", "Not implemented");
  return 0;
}
int TIFFVGetFieldDefaulted(TIFF* tif, uint32 tag, va_list ap) {
  (void)tif;
  (void)tag;
  (void)ap;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFVGetFieldDefaulted", "Not implemented");
  return 0;
}
