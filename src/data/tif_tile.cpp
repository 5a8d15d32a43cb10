/*
 * Tile geometry: which tile holds a pixel, whether coordinates lie inside the image, how many
 * tiles an image has, how many bytes a tile row or a tile occupies once decoded, and the default
 * tile size.
 *
 * As for strips, every product goes through the checked multiplications and every divisor taken
 * from the directory is tested first; a size that cannot be represented is reported and
 * returned as 0.
 */
#include "tiffiop.h"

namespace {

/* Tile extents, where all ones stands for the whole image in that direction. */
struct TileExtent {
  uint32 dx, dy, dz;
};

TileExtent tileExtent(const TIFFDirectory* td) {
  TileExtent e = {td->td_tilewidth, td->td_tilelength, td->td_tiledepth};
  if (e.dx == TIFF_UINT32_MAX) e.dx = td->td_imagewidth;
  if (e.dy == TIFF_UINT32_MAX) e.dy = td->td_imagelength;
  if (e.dz == TIFF_UINT32_MAX) e.dz = td->td_imagedepth;
  return e;
}

}  // namespace

uint32 TIFFComputeTile(TIFF* tif, uint32 x, uint32 y, uint32 z, uint16 s) {
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_imagedepth == 1) z = 0;
  const TileExtent e = tileExtent(td);
  if (e.dx == 0 || e.dy == 0 || e.dz == 0) return 1;
  /* No range test here (TIFFCheckTile is the test); the arithmetic wraps as unsigned 32-bit. */
  const uint32 xpt = TIFFhowmany_32(td->td_imagewidth, e.dx);
  const uint32 ypt = TIFFhowmany_32(td->td_imagelength, e.dy);
  const uint32 zpt = TIFFhowmany_32(td->td_imagedepth, e.dz);
  uint32 tile = (xpt * ypt) * (z / e.dz) + xpt * (y / e.dy) + x / e.dx;
  if (td->td_planarconfig == PLANARCONFIG_SEPARATE) tile += (xpt * ypt * zpt) * s;
  return tile;
}

int TIFFCheckTile(TIFF* tif, uint32 x, uint32 y, uint32 z, uint16 s) {
  const TIFFDirectory* td = &tif->tif_dir;
  if (x >= td->td_imagewidth) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%lu: Col out of range, max %lu",
                 (unsigned long)x, (unsigned long)(td->td_imagewidth - 1));
    return 0;
  }
  if (y >= td->td_imagelength) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%lu: Row out of range, max %lu",
                 (unsigned long)y, (unsigned long)(td->td_imagelength - 1));
    return 0;
  }
  if (z >= td->td_imagedepth) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%lu: Depth out of range, max %lu",
                 (unsigned long)z, (unsigned long)(td->td_imagedepth - 1));
    return 0;
  }
  if (td->td_planarconfig == PLANARCONFIG_SEPARATE && s >= td->td_samplesperpixel) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%lu: Sample out of range, max %lu",
                 (unsigned long)s, (unsigned long)(td->td_samplesperpixel - 1));
    return 0;
  }
  return 1;
}

uint32 TIFFNumberOfTiles(TIFF* tif) {
  static const char module[] = "TIFFNumberOfTiles";
  const TIFFDirectory* td = &tif->tif_dir;
  const TileExtent e = tileExtent(td);
  if (e.dx == 0 || e.dy == 0 || e.dz == 0) return 0;
  uint32 ntiles = _TIFFMultiply32(tif,
                                  _TIFFMultiply32(tif, TIFFhowmany_32(td->td_imagewidth, e.dx),
                                                  TIFFhowmany_32(td->td_imagelength, e.dy), module),
                                  TIFFhowmany_32(td->td_imagedepth, e.dz), module);
  if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
    ntiles = _TIFFMultiply32(tif, ntiles, td->td_samplesperpixel, module);
  return ntiles;
}

uint64 TIFFTileRowSize64(TIFF* tif) {
  static const char module[] = "TIFFTileRowSize64";
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_tilelength == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Tile length is zero");
    return 0;
  }
  if (td->td_tilewidth == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Tile width is zero");
    return 0;
  }
  uint64 rowbits = _TIFFMultiply64(tif, td->td_bitspersample, td->td_tilewidth, "TIFFTileRowSize");
  if (td->td_planarconfig == PLANARCONFIG_CONTIG) {
    if (td->td_samplesperpixel == 0) {
      TIFFErrorExt(tif->tif_clientdata, module, "Samples per pixel is zero");
      return 0;
    }
    rowbits = _TIFFMultiply64(tif, rowbits, td->td_samplesperpixel, "TIFFTileRowSize");
  }
  const uint64 rowsize = TIFFhowmany8_64(rowbits);
  if (rowsize == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Computed tile row size is zero");
    return 0;
  }
  return rowsize;
}

tmsize_t TIFFTileRowSize(TIFF* tif) {
  return _TIFFCastUInt64ToSSize(tif, TIFFTileRowSize64(tif), "TIFFTileRowSize");
}

uint64 TIFFVTileSize64(TIFF* tif, uint32 nrows) {
  static const char module[] = "TIFFVTileSize64";
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_tilelength == 0 || td->td_tilewidth == 0 || td->td_tiledepth == 0) return 0;
  if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_photometric == PHOTOMETRIC_YCBCR &&
      td->td_samplesperpixel == 3 && !isUpSampled(tif)) {
    return _TIFFYCbCrBlocksSize64(tif, td->td_tilewidth, nrows, module);
  }
  return _TIFFMultiply64(tif, nrows, TIFFTileRowSize64(tif), module);
}

tmsize_t TIFFVTileSize(TIFF* tif, uint32 nrows) {
  return _TIFFCastUInt64ToSSize(tif, TIFFVTileSize64(tif, nrows), "TIFFVTileSize");
}

uint64 TIFFTileSize64(TIFF* tif) { return TIFFVTileSize64(tif, tif->tif_dir.td_tilelength); }

tmsize_t TIFFTileSize(TIFF* tif) {
  return _TIFFCastUInt64ToSSize(tif, TIFFTileSize64(tif), "TIFFTileSize");
}

void TIFFDefaultTileSize(TIFF* tif, uint32* tw, uint32* th) {
  (*tif->tif_deftilesize)(tif, tw, th);
}

void _TIFFDefaultTileSize(TIFF* tif, uint32* tw, uint32* th) {
  (void)tif;
  if ((int32)*tw <= 0) *tw = 256;
  if ((int32)*th <= 0) *th = 256;
  /* Tile dimensions must be multiples of 16 (TIFF 6.0, section 15). */
  if (*tw & 0xf) *tw = *tw > 0xFFFFFFFFu - 16 ? 0 : (*tw + 15) & ~0xFu;
  if (*th & 0xf) *th = *th > 0xFFFFFFFFu - 16 ? 0 : (*th + 15) & ~0xFu;
}
