/*
 * The built-in codec table and the schemes that are known by name and number but not configured
 * in this library.
 *
 * None and LZW are always built in. Every further scheme is built in when its build option
 * (VARNEX_WITH_<SCHEME>) is on, which defines VARNEX_HAVE_<SCHEME>; a scheme left out can still
 * be set as the Compression of a directory, so a file that uses it opens and its tags can be
 * read, and any attempt to set up decoding or encoding then reports that the scheme is not
 * configured.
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

/* The init method of each optional scheme, or NotConfigured when the build leaves it out. */
#ifdef VARNEX_HAVE_PACKBITS
#define VX_INIT_PACKBITS TIFFInitPackBits
#else
#define VX_INIT_PACKBITS NotConfigured
#endif
#ifdef VARNEX_HAVE_DEFLATE
#define VX_INIT_DEFLATE TIFFInitZIP
#else
#define VX_INIT_DEFLATE NotConfigured
#endif
#ifdef VARNEX_HAVE_CCITT
#define VX_INIT_CCITTRLE TIFFInitCCITTRLE
#define VX_INIT_CCITTRLEW TIFFInitCCITTRLEW
#define VX_INIT_CCITTFAX3 TIFFInitCCITTFax3
#define VX_INIT_CCITTFAX4 TIFFInitCCITTFax4
#else
#define VX_INIT_CCITTRLE NotConfigured
#define VX_INIT_CCITTRLEW NotConfigured
#define VX_INIT_CCITTFAX3 NotConfigured
#define VX_INIT_CCITTFAX4 NotConfigured
#endif
#ifdef VARNEX_HAVE_JPEG
#define VX_INIT_JPEG TIFFInitJPEG
#else
#define VX_INIT_JPEG NotConfigured
#endif
#ifdef VARNEX_HAVE_OJPEG
#define VX_INIT_OJPEG TIFFInitOJPEG
#else
#define VX_INIT_OJPEG NotConfigured
#endif
#ifdef VARNEX_HAVE_JBIG
#define VX_INIT_JBIG TIFFInitJBIG
#else
#define VX_INIT_JBIG NotConfigured
#endif
#ifdef VARNEX_HAVE_LZMA
#define VX_INIT_LZMA TIFFInitLZMA
#else
#define VX_INIT_LZMA NotConfigured
#endif
#ifdef VARNEX_HAVE_ZSTD
#define VX_INIT_ZSTD TIFFInitZSTD
#else
#define VX_INIT_ZSTD NotConfigured
#endif
#ifdef VARNEX_HAVE_WEBP
#define VX_INIT_WEBP TIFFInitWebP
#else
#define VX_INIT_WEBP NotConfigured
#endif
#ifdef VARNEX_HAVE_LERC
#define VX_INIT_LERC TIFFInitLERC
#else
#define VX_INIT_LERC NotConfigured
#endif

/* The order of the rows is the order of TIFFGetConfiguredCODECs. */
TIFFCodec _TIFFBuiltinCODECS[] = {
    VX_CODEC("None", COMPRESSION_NONE, TIFFInitDumpMode),
    VX_CODEC("LZW", COMPRESSION_LZW, TIFFInitLZW),
    VX_CODEC("PackBits", COMPRESSION_PACKBITS, VX_INIT_PACKBITS),
    VX_CODEC("ThunderScan", COMPRESSION_THUNDERSCAN, NotConfigured),
    VX_CODEC("NeXT", COMPRESSION_NEXT, NotConfigured),
    VX_CODEC("JPEG", COMPRESSION_JPEG, VX_INIT_JPEG),
    VX_CODEC("Old-style JPEG", COMPRESSION_OJPEG, VX_INIT_OJPEG),
    VX_CODEC("CCITT RLE", COMPRESSION_CCITTRLE, VX_INIT_CCITTRLE),
    VX_CODEC("CCITT RLE/W", COMPRESSION_CCITTRLEW, VX_INIT_CCITTRLEW),
    VX_CODEC("CCITT Group 3", COMPRESSION_CCITTFAX3, VX_INIT_CCITTFAX3),
    VX_CODEC("CCITT Group 4", COMPRESSION_CCITTFAX4, VX_INIT_CCITTFAX4),
    VX_CODEC("ISO JBIG", COMPRESSION_JBIG, VX_INIT_JBIG),
    VX_CODEC("Deflate", COMPRESSION_DEFLATE, VX_INIT_DEFLATE),
    VX_CODEC("AdobeDeflate", COMPRESSION_ADOBE_DEFLATE, VX_INIT_DEFLATE),
    VX_CODEC("PixarLog", COMPRESSION_PIXARLOG, NotConfigured),
    VX_CODEC("VexaLog", COMPRESSION_VEXALOG, NotConfigured),
    VX_CODEC("VexaLog24", COMPRESSION_VEXALOG24, NotConfigured),
    VX_CODEC("LZMA", COMPRESSION_LZMA, VX_INIT_LZMA),
    VX_CODEC("ZSTD", COMPRESSION_ZSTD, VX_INIT_ZSTD),
    VX_CODEC("WEBP", COMPRESSION_WEBP, VX_INIT_WEBP),
    VX_CODEC("LERC", COMPRESSION_LERC, VX_INIT_LERC),
    {nullptr, 0, nullptr},
};

#undef VX_CODEC

int TIFFIsCODECConfigured(uint16 scheme) {
  const TIFFCodec* c = TIFFFindCODEC(scheme);
  return c && c->init && c->init != NotConfigured;
}
