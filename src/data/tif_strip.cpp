/*
 * Strip geometry: which strip holds a row, how many strips an image has, how many bytes a
 * scanline or a strip occupies once decoded, and the default number of rows per strip.
 *
 * The directory fields read here may come straight from an untrusted file. Sizes are computed in
 * 64 bits through the checked multiplications, divisors are tested before use, and a result that
 * cannot be represented is reported and returned as 0, never as a wrapped value.
 */
#include "tiffiop.h"

namespace {

/* The YCbCr subsampling factors are read from the directory record: it holds the stored values,
 * or 2 and 2 when the field is absent, which is exactly what the defaulted getter returns, without
 * a variadic call on every strip or tile access. */
inline bool validSubsampling(uint16 f) { return f == 1 || f == 2 || f == 4; }

/* Contiguous YCbCr whose codec does not upsample is stored in sampling blocks (TIFF 6.0,
 * section 21): each block of h x v pixels holds h x v luma samples, then one Cb and one Cr. */
inline bool isSubsampledYCbCr(TIFF* tif) {
  const TIFFDirectory* td = &tif->tif_dir;
  return td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_photometric == PHOTOMETRIC_YCBCR &&
         !isUpSampled(tif);
}

}  // namespace

uint32 TIFFComputeStrip(TIFF* tif, uint32 row, uint16 sample) {
  static const char module[] = "TIFFComputeStrip";
  const TIFFDirectory* td = &tif->tif_dir;
  /* RowsPerStrip is never 0 in a directory; the guard keeps a broken one from dividing by 0. */
  uint32 strip = td->td_rowsperstrip ? row / td->td_rowsperstrip : 0;
  if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
    if (sample >= td->td_samplesperpixel) {
      TIFFErrorExt(tif->tif_clientdata, module, "%lu: Sample out of range, max %lu",
                   (unsigned long)sample, (unsigned long)td->td_samplesperpixel);
      return 0;
    }
    strip += (uint32)sample * td->td_stripsperimage;
  }
  return strip;
}

uint32 TIFFNumberOfStrips(TIFF* tif) {
  const TIFFDirectory* td = &tif->tif_dir;
  uint32 nstrips = td->td_rowsperstrip == TIFF_UINT32_MAX
                       ? 1
                       : TIFFhowmany_32(td->td_imagelength, td->td_rowsperstrip);
  if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
    nstrips = _TIFFMultiply32(tif, nstrips, td->td_samplesperpixel, "TIFFNumberOfStrips");
  return nstrips;
}

uint64 TIFFVStripSize64(TIFF* tif, uint32 nrows) {
  static const char module[] = "TIFFVStripSize64";
  const TIFFDirectory* td = &tif->tif_dir;
  if (nrows == TIFF_UINT32_MAX) nrows = td->td_imagelength;
  if (isSubsampledYCbCr(tif)) {
    if (td->td_samplesperpixel != 3) {
      TIFFErrorExt(tif->tif_clientdata, module, "Invalid td_samplesperpixel value");
      return 0;
    }
    return _TIFFYCbCrBlocksSize64(tif, td->td_imagewidth, nrows, module);
  }
  return _TIFFMultiply64(tif, nrows, TIFFScanlineSize64(tif), module);
}

/* Sampling blocks of h x v pixels, each h x v luma samples followed by Cb and Cr (TIFF 6.0,
 * section 21); a partial block at the right or bottom edge takes a whole block's room. */
uint64 _TIFFYCbCrBlocksSize64(TIFF* tif, uint32 width, uint32 nrows, const char* module) {
  const TIFFDirectory* td = &tif->tif_dir;
  uint16 h, v;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
  if (!validSubsampling(h) || !validSubsampling(v)) {
    TIFFErrorExt(tif->tif_clientdata, module, "Invalid YCbCr subsampling (%dx%d)", h, v);
    return 0;
  }
  const uint32 blocksAcross = TIFFhowmany_32(width, h);
  const uint32 blockRows = TIFFhowmany_32(nrows, v);
  const uint64 samplesPerBlockRow = _TIFFMultiply64(tif, blocksAcross, (uint64)h * v + 2, module);
  const uint64 blockRowSize =
      TIFFhowmany8_64(_TIFFMultiply64(tif, samplesPerBlockRow, td->td_bitspersample, module));
  return _TIFFMultiply64(tif, blockRowSize, blockRows, module);
}

tmsize_t TIFFVStripSize(TIFF* tif, uint32 nrows) {
  return _TIFFCastUInt64ToSSize(tif, TIFFVStripSize64(tif, nrows), "TIFFVStripSize");
}

uint64 TIFFStripSize64(TIFF* tif) {
  const TIFFDirectory* td = &tif->tif_dir;
  uint32 rps = td->td_rowsperstrip;
  if (rps > td->td_imagelength) rps = td->td_imagelength;
  return TIFFVStripSize64(tif, rps);
}

tmsize_t TIFFStripSize(TIFF* tif) {
  return _TIFFCastUInt64ToSSize(tif, TIFFStripSize64(tif), "TIFFStripSize");
}

uint64 TIFFRawStripSize64(TIFF* tif, uint32 strip) {
  const uint64 bytecount = TIFFGetStrileByteCount(tif, strip);
  if (bytecount == 0) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFRawStripSize64",
                 "%llu: Invalid strip byte count, strip %lu", (unsigned long long)bytecount,
                 (unsigned long)strip);
    return TIFF_UINT64_MAX;
  }
  return bytecount;
}

tmsize_t TIFFRawStripSize(TIFF* tif, uint32 strip) {
  const uint64 size = TIFFRawStripSize64(tif, strip);
  if (size == TIFF_UINT64_MAX) return -1;
  return _TIFFCastUInt64ToSSize(tif, size, "TIFFRawStripSize");
}

uint32 TIFFDefaultStripSize(TIFF* tif, uint32 request) {
  return (*tif->tif_defstripsize)(tif, request);
}

uint32 _TIFFDefaultStripSize(TIFF* tif, uint32 request) {
  if ((int32)request > 0) return request;
  /* Aim at strips of about 8 KiB. */
  uint64 scanlinesize = TIFFScanlineSize64(tif);
  if (scanlinesize == 0) scanlinesize = 1;
  uint64 rows = 8192 / scanlinesize;
  if (rows == 0) rows = 1;
  if (rows > TIFF_UINT32_MAX) rows = TIFF_UINT32_MAX;
  return (uint32)rows;
}

uint64 TIFFScanlineSize64(TIFF* tif) {
  static const char module[] = "TIFFScanlineSize64";
  const TIFFDirectory* td = &tif->tif_dir;
  uint64 scanline_size;
  if (td->td_planarconfig == PLANARCONFIG_CONTIG) {
    if (td->td_photometric == PHOTOMETRIC_YCBCR && td->td_samplesperpixel == 3 &&
        !isUpSampled(tif)) {
      const uint16 h = td->td_ycbcrsubsampling[0], v = td->td_ycbcrsubsampling[1];
      if (!validSubsampling(h) || !validSubsampling(v)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Invalid YCbCr subsampling");
        return 0;
      }
      /* One block row holds v scanlines. */
      scanline_size = _TIFFYCbCrBlocksSize64(tif, td->td_imagewidth, v, module) / v;
    } else {
      const uint64 samples =
          _TIFFMultiply64(tif, td->td_imagewidth, td->td_samplesperpixel, module);
      scanline_size = TIFFhowmany8_64(_TIFFMultiply64(tif, samples, td->td_bitspersample, module));
    }
  } else {
    scanline_size =
        TIFFhowmany8_64(_TIFFMultiply64(tif, td->td_imagewidth, td->td_bitspersample, module));
  }
  if (scanline_size == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Computed scanline size is zero");
    return 0;
  }
  return scanline_size;
}

tmsize_t TIFFScanlineSize(TIFF* tif) {
  return _TIFFCastUInt64ToSSize(tif, TIFFScanlineSize64(tif), "TIFFScanlineSize");
}

uint64 TIFFRasterScanlineSize64(TIFF* tif) {
  static const char module[] = "TIFFRasterScanlineSize64";
  const TIFFDirectory* td = &tif->tif_dir;
  const uint64 bits = _TIFFMultiply64(tif, td->td_bitspersample, td->td_imagewidth, module);
  if (td->td_planarconfig == PLANARCONFIG_CONTIG)
    return TIFFhowmany8_64(_TIFFMultiply64(tif, bits, td->td_samplesperpixel, module));
  return _TIFFMultiply64(tif, TIFFhowmany8_64(bits), td->td_samplesperpixel, module);
}

tmsize_t TIFFRasterScanlineSize(TIFF* tif) {
  return _TIFFCastUInt64ToSSize(tif, TIFFRasterScanlineSize64(tif), "TIFFRasterScanlineSize");
}
