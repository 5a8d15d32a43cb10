/* Stub definitions, to be replaced by the implementation. */
#include "tiffiop.h"

int TIFFRGBAImageOK(TIFF* tif, char emsg[1024]) {
  (void)tif;
  (void)emsg;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFRGBAImageOK", "Not implemented");
  return 0;
}
int TIFFRGBAImageBegin(TIFFRGBAImage* img, TIFF* tif, int stop, char emsg[1024]) {
  (void)img;
  (void)tif;
  (void)stop;
  (void)emsg;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFRGBAImageBegin", "Not implemented");
  return 0;
}
int TIFFRGBAImageGet(TIFFRGBAImage* img, uint32* raster, uint32 w, uint32 h) {
  (void)img;
  (void)raster;
  (void)w;
  (void)h;
  TIFFErrorExt(NULL, "TIFFRGBAImageGet", "Not implemented");
  return 0;
}
void TIFFRGBAImageEnd(TIFFRGBAImage* img) { (void)img; }
int TIFFReadRGBAImage(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster, int stop) {
  (void)tif;
  (void)rwidth;
  (void)rheight;
  (void)raster;
  (void)stop;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadRGBAImage", "Not implemented");
  return 0;
}
int TIFFReadRGBAImageOriented(TIFF* tif, uint32 rwidth, uint32 rheight, uint32* raster,
                              int orientation, int stop) {
  (void)tif;
  (void)rwidth;
  (void)rheight;
  (void)raster;
  (void)orientation;
  (void)stop;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadRGBAImageOriented", "Not implemented");
  return 0;
}
int TIFFReadRGBAStrip(TIFF* tif, uint32 row, uint32* raster) {
  (void)tif;
  (void)row;
  (void)raster;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadRGBAStrip", "Not implemented");
  return 0;
}
int TIFFReadRGBAStripExt(TIFF* tif, uint32 row, uint32* raster, int stop_on_error) {
  (void)tif;
  (void)row;
  (void)raster;
  (void)stop_on_error;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadRGBAStripExt", "Not implemented");
  return 0;
}
int TIFFReadRGBATile(TIFF* tif, uint32 col, uint32 row, uint32* raster) {
  (void)tif;
  (void)col;
  (void)row;
  (void)raster;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadRGBATile", "Not implemented");
  return 0;
}
int TIFFReadRGBATileExt(TIFF* tif, uint32 col, uint32 row, uint32* raster, int stop_on_error) {
  (void)tif;
  (void)col;
  (void)row;
  (void)raster;
  (void)stop_on_error;
  TIFFErrorExt(tif ? tif->tif_clientdata : NULL, "TIFFReadRGBATileExt", "Not implemented");
  return 0;
}
