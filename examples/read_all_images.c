/* read_all_images: reads every image of a TIFF file into memory.
 *
 *   read_all_images FILE...
 *
 * For each directory (image) of each file it prints the geometry and reads the
 * decoded image data, strip by strip or tile by tile, into one buffer. This is the
 * usual first step of a program that processes TIFF images: the pixels then sit in
 * memory exactly as the file stores them (no colour conversion; see render_rgba for
 * that). */
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

/* Reads the current directory's image into a buffer the caller frees with _TIFFfree.
 * Returns the buffer and its size, or NULL after the library reported why. */
static unsigned char* read_image(TIFF* tif, tmsize_t* size_out) {
  /* Strips and tiles are "striles": the same loop serves both layouts. */
  const int tiled = TIFFIsTiled(tif);
  const uint32 count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const tmsize_t strile_size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (count == 0 || strile_size == 0) return NULL;

  /* Every strile gets a full-sized slot; the last strip of an image may hold fewer
   * rows, so the decoded size is what the read call returns. */
  unsigned char* image = (unsigned char*)_TIFFmalloc(strile_size * (tmsize_t)count);
  if (image == NULL) {
    fprintf(stderr, "out of memory\n");
    return NULL;
  }
  tmsize_t total = 0;
  for (uint32 i = 0; i < count; i++) {
    unsigned char* slot = image + (tmsize_t)i * strile_size;
    /* -1 as the size means "the whole strile". */
    tmsize_t got =
        tiled ? TIFFReadEncodedTile(tif, i, slot, -1) : TIFFReadEncodedStrip(tif, i, slot, -1);
    if (got < 0) { /* the error handler has already printed the reason */
      _TIFFfree(image);
      return NULL;
    }
    total += got;
  }
  *size_out = total;
  return image;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int f = 1; f < argc; f++) {
    /* Errors and warnings go to stderr through the default handlers. */
    TIFF* tif = TIFFOpen(argv[f], "r");
    if (tif == NULL) {
      status = 1;
      continue;
    }
    /* TIFFOpen has made the first directory current; TIFFReadDirectory moves on to
     * the next one and returns 0 after the last. */
    do {
      uint32 width = 0, height = 0;
      uint16 bits = 0, samples = 0;
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
      /* Defaulted: these fields may be absent and then have their TIFF 6.0 default. */
      TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);

      tmsize_t size = 0;
      unsigned char* image = read_image(tif, &size);
      if (image == NULL) {
        status = 1;
        break;
      }
      printf("%s: image %u: %ux%u, %u x %u bits, %lld bytes\n", argv[f],
             (unsigned)TIFFCurrentDirectory(tif), (unsigned)width, (unsigned)height,
             (unsigned)samples, (unsigned)bits, (long long)size);
      _TIFFfree(image);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
  }
  return status;
}
