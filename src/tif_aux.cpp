/* Checked arithmetic and allocation for sizes that come from files, and the
 * floating-point conversions of rational values. The rest of this file holds the
 * defaulted field getters. */
#include <float.h>

#include "tiffiop.h"

/* Every product of untrusted sizes goes through these: a product of 0 is the failure
 * value, so callers check operands that may legitimately be 0 first. */
uint32 _TIFFMultiply32(TIFF* tif, uint32 first, uint32 second, const char* where) {
  uint32 product;
  if (__builtin_mul_overflow(first, second, &product)) {
    TIFFErrorExt(tif ? tif->tif_clientdata : NULL, where, "Integer overflow in %s", where);
    return 0;
  }
  return product;
}

uint64 _TIFFMultiply64(TIFF* tif, uint64 first, uint64 second, const char* where) {
  uint64 product;
  if (__builtin_mul_overflow(first, second, &product)) {
    TIFFErrorExt(tif ? tif->tif_clientdata : NULL, where, "Integer overflow in %s", where);
    return 0;
  }
  return product;
}

/* Non-positive operands are invalid here. With a NULL `where` (or handle) the checks
 * stay silent so that the caller can report in its own words. */
tmsize_t _TIFFMultiplySSize(TIFF* tif, tmsize_t first, tmsize_t second, const char* where) {
  if (first <= 0 || second <= 0) {
    if (tif != NULL && where != NULL)
      TIFFErrorExt(tif->tif_clientdata, where, "Invalid argument to _TIFFMultiplySSize() in %s",
                   where);
    return 0;
  }
  tmsize_t product;
  if (__builtin_mul_overflow(first, second, &product)) {
    if (tif != NULL && where != NULL)
      TIFFErrorExt(tif->tif_clientdata, where, "Integer overflow in %s", where);
    return 0;
  }
  return product;
}

tmsize_t _TIFFCastUInt64ToSSize(TIFF* tif, uint64 val, const char* module) {
  if (val > static_cast<uint64>(TIFF_TMSIZE_T_MAX)) {
    if (tif != NULL && module != NULL)
      TIFFErrorExt(tif->tif_clientdata, module, "Integer overflow");
    return 0;
  }
  return static_cast<tmsize_t>(val);
}

/* On failure the old block is neither freed nor moved: the caller still owns it. */
void* _TIFFCheckRealloc(TIFF* tif, void* buffer, tmsize_t nmemb, tmsize_t elem_size,
                        const char* what) {
  const tmsize_t count = _TIFFMultiplySSize(tif, nmemb, elem_size, NULL);
  void* result = count != 0 ? _TIFFrealloc(buffer, count) : NULL;
  if (result == NULL) {
    TIFFErrorExt(tif ? tif->tif_clientdata : NULL, tif ? tif->tif_name : NULL,
                 "Failed to allocate memory for %s (%ld elements of %ld bytes each)", what,
                 static_cast<long>(nmemb), static_cast<long>(elem_size));
  }
  return result;
}

void* _TIFFCheckMalloc(TIFF* tif, tmsize_t nmemb, tmsize_t elem_size, const char* what) {
  return _TIFFCheckRealloc(tif, NULL, nmemb, elem_size, what);
}

/* Values with the top bit set are converted through the widest floating type and
 * shifted back up by 2^64, which gives the nearest float or double. */
float _TIFFUInt64ToFloat(uint64 ui64) {
  const int64 i = static_cast<int64>(ui64);
  if (i >= 0) return static_cast<float>(i);
  long double ld = static_cast<long double>(i);
  ld += 18446744073709551616.0L;
  return static_cast<float>(ld);
}

double _TIFFUInt64ToDouble(uint64 ui64) {
  const int64 i = static_cast<int64>(ui64);
  if (i >= 0) return static_cast<double>(i);
  long double ld = static_cast<long double>(i);
  ld += 18446744073709551616.0L;
  return static_cast<double>(ld);
}

/* Out-of-range values become the largest finite float of their sign rather than
 * infinity (a float conversion of such a double is undefined); NaN stays NaN. */
float _TIFFClampDoubleToFloat(double val) {
  if (val > FLT_MAX) return FLT_MAX;
  if (val < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(val);
}

/* Seeks from the start of the stream; offsets beyond the signed 64-bit range are never
 * passed to the client. Reports nothing. */
int _TIFFSeekOK(TIFF* tif, toff_t off) {
  if (off > static_cast<uint64>(TIFF_TMSIZE_T_MAX)) return 0;
  return TIFFSeekFile(tif, off, SEEK_SET) == off ? 1 : 0;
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
