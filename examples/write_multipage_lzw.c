/* write_multipage_lzw: writes a multi-page, LZW-compressed TIFF file.
 *
 *   write_multipage_lzw OUTPUT.tif
 *
 * Each page is an 8-bit grey gradient written scanline by scanline. A page is
 * finished with TIFFWriteDirectory, which also starts an empty directory for the
 * next page. The program then opens the file again and counts the pages. */
#include <stdio.h>
#include <tiffio.h>

enum { kPages = 3, kWidth = 64, kHeight = 48 };

static int write_page(TIFF* tif, int page) {
  /* The fields every image needs, then the compression. */
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32)kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32)kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  /* Horizontal differencing makes smooth images compress much better. */
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  /* Strips of about 8 KiB: the library's choice for this width. */
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  /* Mark the directory as one page of a multi-page document. */
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, kPages);

  unsigned char row[kWidth];
  for (uint32 y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) row[x] = (unsigned char)(x * 4 + (int)y + page * 40);
    /* Rows must be written in order; the sample argument (0) may be left out in C++. */
    if (TIFFWriteScanline(tif, row, y, 0) < 0) return 0;
  }
  /* Encodes the last strip, writes the directory and links it into the chain. */
  return TIFFWriteDirectory(tif);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.tif\n", argv[0]);
    return 2;
  }
  TIFF* tif = TIFFOpen(argv[1], "w");
  if (tif == NULL) return 1;
  for (int page = 0; page < kPages; page++) {
    if (!write_page(tif, page)) {
      TIFFClose(tif);
      return 1;
    }
  }
  TIFFClose(tif);

  /* Read it back: the chain holds one directory per page. */
  tif = TIFFOpen(argv[1], "r");
  if (tif == NULL) return 1;
  const unsigned pages = TIFFNumberOfDirectories(tif);
  TIFFClose(tif);
  printf("%s: %u pages\n", argv[1], pages);
  return pages == kPages ? 0 : 1;
}
