/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

// Every entry point here fails in the same way: it passes its own name and a fixed message to
// TIFFErrorExt, then returns a constant. No function calls another or changes the TIFF handle, so
// no call order matters and no state is shared. Functions that take a TIFF* pick the error's
// client data with a null test, so a null handle is reported and not dereferenced. Opening never
// yields a handle, invokes none of the supplied callbacks and leaves the client handle as the
// caller's to close.
TIFF* TIFFClientOpen(const char* name, const char* mode, thandle_t clientdata, TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc, TIFFSeekProc seekproc, TIFFCloseProc closeproc, TIFFSizeProc sizeproc, TIFFMapFileProc mapproc, TIFFUnmapFileProc unmapproc) {
  (void)name;
  (void)mode;
  (void)clientdata;
  (void)readproc;
  (void)writeproc;
  (void)seekproc;
  (void)closeproc;
  (void)sizeproc;
  (void)mapproc;
  (void)unmapproc;
  // NULL goes in as client data because no TIFF exists yet; the clientdata argument is not
  // forwarded, so an error handler cannot tell which open failed.
  TIFFErrorExt(NULL, "TIFFClientOpen", "Not implemented");
  return NULL;
}
const char* TIFFFileName(TIFF* tif) {
  (void)tif;
  // The conditional guards the member access: with tif null the handler receives NULL client data,
  // otherwise the handle's own.
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFileName", "Not implemented");
  return NULL;
}
const char* TIFFSetFileName(TIFF* tif, const char* name) {
  (void)tif;
  (void)name;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFSetFileName", "Not implemented");
  // The name pointer is neither stored nor read, so the caller may free it straight after the
  // call.
  return NULL;
}
int TIFFFileno(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFFileno", "Not implemented");
  // Zero is also a valid descriptor number, so the value alone does not signal failure; the error
  // report does.
  return 0;
}
int TIFFSetFileno(TIFF* tif, int fd) {
  (void)tif;
  (void)fd;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFSetFileno", "Not implemented");
  return 0;
}
thandle_t TIFFClientdata(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFClientdata", "Not implemented");
  // A handle opened with null client data would give the same NULL, so only the error report
  // separates the two cases.
  return NULL;
}
thandle_t TIFFSetClientdata(TIFF* tif, thandle_t newvalue) {
  (void)tif;
  (void)newvalue;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFSetClientdata", "Not implemented");
  // The stored client data stays as it was, and later error reports on this handle still carry the
  // old value.
  return NULL;
}
int TIFFGetMode(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetMode", "Not implemented");
  return 0;
}
int TIFFSetMode(TIFF* tif, int mode) {
  (void)tif;
  (void)mode;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFSetMode", "Not implemented");
  return 0;
}
int TIFFIsTiled(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFIsTiled", "Not implemented");
  return 0;
}
int TIFFIsByteSwapped(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFIsByteSwapped", "Not implemented");
  return 0;
}
int TIFFIsUpSampled(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFIsUpSampled", "Not implemented");
  return 0;
}
int TIFFIsMSB2LSB(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFIsMSB2LSB", "Not implemented");
  return 0;
}
int TIFFIsBigEndian(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFIsBigEndian", "Not implemented");
  return 0;
}
uint32 TIFFCurrentRow(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCurrentRow", "Not implemented");
  return 0;
}
uint16 TIFFCurrentDirectory(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCurrentDirectory", "Not implemented");
  // As directory numbers count from zero, this result reads as the first directory.
  return 0;
}
uint32 TIFFCurrentStrip(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCurrentStrip", "Not implemented");
  return 0;
}
uint32 TIFFCurrentTile(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFCurrentTile", "Not implemented");
  return 0;
}
TIFFReadWriteProc TIFFGetReadProc(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetReadProc", "Not implemented");
  // Callers must test the returned pointer before calling through it; the same holds for the other
  // callback getters below.
  return NULL;
}
TIFFReadWriteProc TIFFGetWriteProc(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetWriteProc", "Not implemented");
  return NULL;
}
TIFFSeekProc TIFFGetSeekProc(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetSeekProc", "Not implemented");
  return NULL;
}
TIFFCloseProc TIFFGetCloseProc(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetCloseProc", "Not implemented");
  return NULL;
}
TIFFSizeProc TIFFGetSizeProc(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetSizeProc", "Not implemented");
  return NULL;
}
TIFFMapFileProc TIFFGetMapFileProc(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetMapFileProc", "Not implemented");
  return NULL;
}
TIFFUnmapFileProc TIFFGetUnmapFileProc(TIFF* tif) {
  (void)tif;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFGetUnmapFileProc", "Not implemented");
  return NULL;
}
int _TIFFgetMode(const char* mode, const char* module) {
  (void)mode;
  (void)module;
  TIFFErrorExt(NULL, "_TIFFgetMode", "Not implemented");
  // Failure is -1 and not 0 because open flags of 0 commonly mean read-only (O_RDONLY), so 0 would
  // pass for a valid mode.
  return -1;
}
