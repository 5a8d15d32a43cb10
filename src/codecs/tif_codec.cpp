/*
 * The built-in codec table and the schemes that are known by name and number but not configured
 * in this library.
 *
 * Only None and LZW are built in. Every other scheme of the table can still be set as the
 * Compression of a directory, so a file that uses it opens and its tags can be read; any attempt
 * to set up decoding or encoding then reports that the scheme is not configured.
 */
#include <stdio.h>

#include "tiffiop.h"

namespace {

/* Set-up and fix-up method of an unconfigured scheme: reports and fails. */
int notConfigured(TIFF* tif) {
  const uint16 scheme = tif->tif_dir.td_compression;
  const TIFFCodec* c = TIFFFindCODEC(scheme);
  char number[16];
  const char* name = c ? c->name : number;
  if (!c) snprintf(number, sizeof(number), "%u", (unsigned)scheme);
  TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%s compression support is not configured",
               name);
  return 0;
}

/* Init method of every unconfigured scheme. Setting such a Compression value succeeds; the
 * scheme's data cannot be decoded or encoded. */
int NotConfigured(TIFF* tif, int scheme) {
  (void)scheme;
  tif->tif_fixuptags = notConfigured;
  tif->tif_decodestatus = 0;
  tif->tif_setupdecode = notConfigured;
  tif->tif_encodestatus = 0;
  tif->tif_setupencode = notConfigured;
  return 1;
}

}  // namespace

#define VX_CODEC(name, scheme, init) \
  { const_cast<char*>(name), scheme, init }

/* The order of the rows is the order of TIFFGetConfiguredCODECs. */
TIFFCodec _TIFFBuiltinCODECS[] = {
    VX_CODEC("None", COMPRESSION_NONE, TIFFInitDumpMode),
    VX_CODEC("LZW", COMPRESSION_LZW, TIFFInitLZW),
    VX_CODEC("PackBits", COMPRESSION_PACKBITS, NotConfigured),
    VX_CODEC("ThunderScan", COMPRESSION_THUNDERSCAN, NotConfigured),
    VX_CODEC("NeXT", COMPRESSION_NEXT, NotConfigured),
    VX_CODEC("JPEG", COMPRESSION_JPEG, NotConfigured),
    VX_CODEC("Old-style JPEG", COMPRESSION_OJPEG, NotConfigured),
    VX_CODEC("CCITT RLE", COMPRESSION_CCITTRLE, NotConfigured),
    VX_CODEC("CCITT RLE/W", COMPRESSION_CCITTRLEW, NotConfigured),
    VX_CODEC("CCITT Group 3", COMPRESSION_CCITTFAX3, NotConfigured),
    VX_CODEC("CCITT Group 4", COMPRESSION_CCITTFAX4, NotConfigured),
    VX_CODEC("ISO JBIG", COMPRESSION_JBIG, NotConfigured),
    VX_CODEC("Deflate", COMPRESSION_DEFLATE, NotConfigured),
    VX_CODEC("AdobeDeflate", COMPRESSION_ADOBE_DEFLATE, NotConfigured),
    VX_CODEC("PixarLog", COMPRESSION_PIXARLOG, NotConfigured),
    VX_CODEC("VexaLog", COMPRESSION_VEXALOG, NotConfigured),
    VX_CODEC("VexaLog24", COMPRESSION_VEXALOG24, NotConfigured),
    VX_CODEC("LZMA", COMPRESSION_LZMA, NotConfigured),
    VX_CODEC("ZSTD", COMPRESSION_ZSTD, NotConfigured),
    VX_CODEC("WEBP", COMPRESSION_WEBP, NotConfigured),
    {nullptr, 0, nullptr},
};

#undef VX_CODEC

int TIFFIsCODECConfigured(uint16 scheme) {
  const TIFFCodec* c = TIFFFindCODEC(scheme);
  return c && c->init && c->init != NotConfigured;
}
