/*
 * Compression scheme selection, the default codec methods and the process-wide registry of
 * client codecs.
 *
 * Every handle carries a table of codec method slots (tiffiop.h). The default set installed here
 * lets set-up, pre- and post-coding succeed without doing anything and makes every decode, encode
 * and seek request fail with a message that names the scheme, so that a handle whose scheme has
 * no working codec can still be opened and its tags read. A codec's init method overwrites the
 * slots it implements; its clean-up method reinstalls this default set as its last step.
 */
#include <mutex>

#include "tiffiop.h"

namespace {

/* Fails a decode request of the default method set. */
int TIFFNoDecode(TIFF* tif, const char* method) {
  const TIFFCodec* c = TIFFFindCODEC(tif->tif_dir.td_compression);
  if (c)
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%s %s decoding is not implemented", c->name,
                 method);
  else
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "Compression scheme %u %s decoding is not implemented",
                 (unsigned)tif->tif_dir.td_compression, method);
  return 0;
}

/* Fails an encode request of the default method set; the write path treats -1 as a failure. */
int TIFFNoEncode(TIFF* tif, const char* method) {
  const TIFFCodec* c = TIFFFindCODEC(tif->tif_dir.td_compression);
  if (c)
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%s %s encoding is not implemented", c->name,
                 method);
  else
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "Compression scheme %u %s encoding is not implemented",
                 (unsigned)tif->tif_dir.td_compression, method);
  return -1;
}

/* One node of the registry of client codecs. The node, its TIFFCodec and the copy of the name
 * live in a single block, released at once by TIFFUnRegisterCODEC. */
struct codec_t {
  codec_t* next;
  TIFFCodec* info;
};
static_assert(sizeof(codec_t) % alignof(TIFFCodec) == 0, "TIFFCodec must follow its node");

/* Head of the registry; the most recent registration comes first. Process-wide, so every walk
 * and every change of the list holds registryLock: a thread may register a codec while others
 * open files. A node is freed only by TIFFUnRegisterCODEC, which the client calls once no
 * handle uses the scheme any more. */
codec_t* registeredCODECS = nullptr;
std::mutex registryLock;

}  // namespace

/* ---- Default methods ---- */

int _TIFFNoRowEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)pp;
  (void)cc;
  (void)s;
  return TIFFNoEncode(tif, "scanline");
}

int _TIFFNoStripEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)pp;
  (void)cc;
  (void)s;
  return TIFFNoEncode(tif, "strip");
}

int _TIFFNoTileEncode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)pp;
  (void)cc;
  (void)s;
  return TIFFNoEncode(tif, "tile");
}

int _TIFFNoRowDecode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)pp;
  (void)cc;
  (void)s;
  return TIFFNoDecode(tif, "scanline");
}

int _TIFFNoStripDecode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)pp;
  (void)cc;
  (void)s;
  return TIFFNoDecode(tif, "strip");
}

int _TIFFNoTileDecode(TIFF* tif, uint8* pp, tmsize_t cc, uint16 s) {
  (void)pp;
  (void)cc;
  (void)s;
  return TIFFNoDecode(tif, "tile");
}

/* Without a seek method rows inside a strip can only be reached in order; restarting the strip
 * (the read path does that for a row behind the current one) is always possible. */
int _TIFFNoSeek(TIFF* tif, uint32 nrows) {
  (void)nrows;
  TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
               "Compression algorithm does not support random access");
  return 0;
}

int _TIFFNoPreCode(TIFF* tif, uint16 s) {
  (void)tif;
  (void)s;
  return 1;
}

int _TIFFNoFixupTags(TIFF* tif) {
  (void)tif;
  return 1;
}

int _TIFFtrue(TIFF* tif) {
  (void)tif;
  return 1;
}

void _TIFFvoid(TIFF* tif) { (void)tif; }

void _TIFFSetDefaultCompressionState(TIFF* tif) {
  tif->tif_fixuptags = _TIFFNoFixupTags;
  tif->tif_decodestatus = 1;
  tif->tif_setupdecode = _TIFFtrue;
  tif->tif_predecode = _TIFFNoPreCode;
  tif->tif_decoderow = _TIFFNoRowDecode;
  tif->tif_decodestrip = _TIFFNoStripDecode;
  tif->tif_decodetile = _TIFFNoTileDecode;
  tif->tif_encodestatus = 1;
  tif->tif_setupencode = _TIFFtrue;
  tif->tif_preencode = _TIFFNoPreCode;
  tif->tif_postencode = _TIFFtrue;
  tif->tif_encoderow = _TIFFNoRowEncode;
  tif->tif_encodestrip = _TIFFNoStripEncode;
  tif->tif_encodetile = _TIFFNoTileEncode;
  tif->tif_close = _TIFFvoid;
  tif->tif_seek = _TIFFNoSeek;
  tif->tif_cleanup = _TIFFvoid;
  tif->tif_defstripsize = _TIFFDefaultStripSize;
  tif->tif_deftilesize = _TIFFDefaultTileSize;
  /* Only a codec may ask for these; a new scheme starts without them. */
  tif->tif_flags &= ~(TIFF_NOREADRAW | TIFF_KEEPBITORDER);
  tif->tif_decodesrowruns = false;
  tif->tif_rawrows = false;
}

/* ---- Scheme selection and lookup ---- */

int TIFFSetCompressionScheme(TIFF* tif, int scheme) {
  const TIFFCodec* c = TIFFFindCODEC((uint16)scheme);
  _TIFFSetDefaultCompressionState(tif);
  /* A scheme that no codec describes is accepted: the default stubs report any data access. A
   * client codec registered without an init method is treated the same way. */
  if (!c || !c->init) return 1;
  const int ok = (*c->init)(tif, scheme);
  tif->tif_decodesrowruns = ok && c->init == TIFFInitLZW;
  tif->tif_rawrows = ok && c->init == TIFFInitDumpMode;
  return ok;
}

const TIFFCodec* TIFFFindCODEC(uint16 scheme) {
  {
    std::lock_guard<std::mutex> hold(registryLock);
    for (const codec_t* cd = registeredCODECS; cd; cd = cd->next)
      if (cd->info->scheme == scheme) return cd->info;
  }
  for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name; c++)
    if (c->scheme == scheme) return c;
  return nullptr;
}

/* ---- Client codecs ---- */

TIFFCodec* TIFFRegisterCODEC(uint16 scheme, const char* name, TIFFInitMethod init) {
  if (!name) name = "";
  const size_t namelen = strlen(name) + 1;
  codec_t* cd =
      static_cast<codec_t*>(_TIFFmalloc((tmsize_t)(sizeof(codec_t) + sizeof(TIFFCodec) + namelen)));
  if (!cd) {
    TIFFErrorExt(nullptr, "TIFFRegisterCODEC", "No space to register compression scheme %s", name);
    return nullptr;
  }
  uint8* block = reinterpret_cast<uint8*>(cd);
  cd->info = reinterpret_cast<TIFFCodec*>(block + sizeof(codec_t));
  cd->info->name = reinterpret_cast<char*>(block + sizeof(codec_t) + sizeof(TIFFCodec));
  _TIFFmemcpy(cd->info->name, name, (tmsize_t)namelen);
  cd->info->scheme = scheme;
  cd->info->init = init;
  std::lock_guard<std::mutex> hold(registryLock);
  cd->next = registeredCODECS;
  registeredCODECS = cd;
  return cd->info;
}

void TIFFUnRegisterCODEC(TIFFCodec* c) {
  /* Identity, not the scheme number, names the registration to remove. */
  codec_t* removed = nullptr;
  {
    std::lock_guard<std::mutex> hold(registryLock);
    for (codec_t** pcd = &registeredCODECS; *pcd; pcd = &(*pcd)->next) {
      if ((*pcd)->info == c) {
        removed = *pcd;
        *pcd = removed->next;
        break;
      }
    }
  }
  if (removed) {
    _TIFFfree(removed);
    return;
  }
  TIFFErrorExt(nullptr, "TIFFUnRegisterCODEC",
               "Cannot remove compression scheme %s; not registered",
               (c && c->name) ? c->name : "(null)");
}

namespace {

/* Appends a copy of `row` to the array of `*n` rows; frees the array and returns null when it
 * cannot grow. */
TIFFCodec* appendCodec(TIFFCodec* codecs, size_t* n, const TIFFCodec& row) {
  TIFFCodec* grown =
      static_cast<TIFFCodec*>(_TIFFrealloc(codecs, (tmsize_t)((*n + 1) * sizeof(TIFFCodec))));
  if (!grown) {
    _TIFFfree(codecs);
    return nullptr;
  }
  grown[(*n)++] = row;
  return grown;
}

}  // namespace

TIFFCodec* TIFFGetConfiguredCODECs(void) {
  TIFFCodec* codecs = nullptr;
  size_t n = 0;
  {
    std::lock_guard<std::mutex> hold(registryLock);
    for (const codec_t* cd = registeredCODECS; cd; cd = cd->next) {
      codecs = appendCodec(codecs, &n, *cd->info);
      if (!codecs) return nullptr;
    }
  }
  for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name; c++) {
    if (!TIFFIsCODECConfigured(c->scheme)) continue;
    codecs = appendCodec(codecs, &n, *c);
    if (!codecs) return nullptr;
  }
  const TIFFCodec terminator = {nullptr, 0, nullptr};
  return appendCodec(codecs, &n, terminator);
}
