// Round trip: every directory that reads completely is written again by Varnex into memory,
// in a layout and encoding chosen by the input, and read back; the copy must hold the same
// samples and the same tag values. A difference ends the process (a finding).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_stream.h"
#include "fuzz_targets.h"

namespace varnex_fuzz {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kMaxRoundTripDirectories = 4;
constexpr uint64_t kMaxImageBytes = 4 << 20;  // decoded image, all planes
constexpr uint64_t kMaxRoundTripTotal = 16 << 20;
constexpr uint64_t kMaxStriles = 4096;  // striles of one image, read back in full

[[noreturn]] void Finding(const char* what, int dir) {
  std::fprintf(stderr, "round trip: directory %d: %s\n", dir, what);
  std::abort();
}

// A growable in-memory stream that the copy is written to and read back from.
struct WriteStream {
  Bytes data;
  uint64_t pos = 0;
};

tmsize_t WsRead(thandle_t h, void* buf, tmsize_t n) {
  WriteStream* s = static_cast<WriteStream*>(h);
  if (n <= 0 || s->pos >= s->data.size()) return 0;
  uint64_t take = s->data.size() - s->pos;
  if (static_cast<uint64_t>(n) < take) take = static_cast<uint64_t>(n);
  std::memcpy(buf, s->data.data() + s->pos, take);
  s->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t WsWrite(thandle_t h, void* buf, tmsize_t n) {
  WriteStream* s = static_cast<WriteStream*>(h);
  if (n <= 0) return 0;
  if (s->pos + static_cast<uint64_t>(n) > s->data.size()) s->data.resize(s->pos + n);
  std::memcpy(s->data.data() + s->pos, buf, static_cast<size_t>(n));
  s->pos += static_cast<uint64_t>(n);
  return n;
}

toff_t WsSeek(thandle_t h, toff_t off, int whence) {
  WriteStream* s = static_cast<WriteStream*>(h);
  const uint64_t base = whence == 1 ? s->pos : whence == 2 ? s->data.size() : 0;
  if (whence < 0 || whence > 2) return static_cast<toff_t>(-1);
  s->pos = base + off;
  return s->pos;
}

int WsClose(thandle_t) { return 0; }
toff_t WsSize(thandle_t h) { return static_cast<WriteStream*>(h)->data.size(); }
int WsNoMap(thandle_t, void**, toff_t*) { return 0; }
void WsNoUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenWs(WriteStream* s, const char* mode) {
  s->pos = 0;
  return TIFFClientOpen("roundtrip.tif", mode, static_cast<thandle_t>(s), WsRead, WsWrite, WsSeek,
                        WsClose, WsSize, WsNoMap, WsNoUnmap);
}

// The variant of the copy, from the input's second-to-last byte (and the top bit of the last,
// which chooses Deflate over LZW where the library has it); with the compression bit set, the
// byte before them may choose WebP, LERC, ZSTD, LZMA or JBIG instead.
struct Variant {
  bool big_endian, big_tiff, tiled, lzw, predictor, scanlines, deflate;
  bool packbits;                      // the predictor bit without LZW, in a build with PackBits
  bool jpeg;                          // JPEG (lossy) where the image allows it: instead of
                                      // PackBits, by a bit of the last byte
  uint32_t piece;                     // rows per strip, or tile width and length
  uint16_t scheme = COMPRESSION_LZW;  // when lzw is set: LZW (or Deflate) or a further scheme
  int wrap = 0;                       // LERC: the additional compression
};

// The schemes a copy may be compressed with besides LZW and Deflate, when the build has them.
// WebP is written lossless and LERC with no error allowed, so every copy reads back exactly.
void ChooseScheme(const uint8_t* data, size_t size, Variant* v) {
  if (!v->lzw || size < 3) return;
  const uint8_t b = data[size - 3];
  static const uint16_t kSchemes[] = {COMPRESSION_LZW,  COMPRESSION_WEBP, COMPRESSION_LERC,
                                      COMPRESSION_ZSTD, COMPRESSION_LZMA, COMPRESSION_JBIG};
  const uint16_t scheme = kSchemes[b % 6];
  if (TIFFIsCODECConfigured(scheme)) v->scheme = scheme;
  v->wrap = (b / 6) % 3;
}

// The compression of a copy in the LZW variant: Adobe Deflate when the variant chose it, else
// LZW or the ZSTD, LZMA or JBIG the scheme byte chose. JBIG codes only bilevel images; others
// get LZW.
uint16_t CopyCompression(const Variant& v, uint16_t bps, uint16_t spp) {
  if (v.deflate) return COMPRESSION_ADOBE_DEFLATE;
  if (v.scheme == COMPRESSION_ZSTD || v.scheme == COMPRESSION_LZMA) return v.scheme;
  if (v.scheme == COMPRESSION_JBIG && bps == 1 && spp == 1) return COMPRESSION_JBIG;
  return COMPRESSION_LZW;
}

bool Predicts(uint16_t compression) {
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ZSTD ||
         compression == COMPRESSION_LZMA || compression == COMPRESSION_ADOBE_DEFLATE;
}

Variant VariantFromBytes(uint8_t b, uint8_t last) {
  static const uint32_t kStripRows[4] = {1, 3, 16, 0xFFFFFFFFU};
  static const uint32_t kTileSides[4] = {16, 32, 16, 48};
  Variant v;
  v.big_endian = b & 0x01;
  v.big_tiff = b & 0x02;
  v.tiled = b & 0x04;
  v.lzw = b & 0x08;
  v.deflate = (last & 0x80) && TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE);
  v.predictor = b & 0x10;
  v.jpeg = v.predictor && !v.lzw && (last & 0x40) && TIFFIsCODECConfigured(COMPRESSION_JPEG);
  v.scanlines = (b & 0x20) && !v.tiled;
#ifdef VARNEX_HAVE_PACKBITS
  v.packbits = !v.lzw && v.predictor && !v.jpeg;
#else
  v.packbits = false;
#endif
  v.piece = v.tiled ? kTileSides[b >> 6] : kStripRows[b >> 6];
  v.scheme = 0;
  return v;
}

// The geometry of the current directory and the decoded image in memory: `planes` planes of
// `height` rows of `rowbytes` bytes, each row holding `rowbits` meaningful bits.
struct Image {
  uint32_t width = 0, height = 0;
  uint16_t bps = 0, spp = 0, planar = 0, photometric = 0, sampleformat = 0;
  uint16_t sub_h = 1, sub_v = 1;
  uint16_t planes = 1;
  uint64_t pixelbits = 0, rowbits = 0, rowbytes = 0;
  bool subsampled = false;  // YCbCr data units: copied strile by strile, layout kept
  Bytes samples;
};

// The copy's rows per strip or tile side: the variant's, doubled until the copy has no more
// striles than ReadSamples reads back (a tall image in strips of one row would have more).
uint32_t CopyPiece(const Image& img, const Variant& v) {
  auto striles = [&img, &v](uint64_t p) {
    const uint64_t down = (img.height + p - 1) / p;
    return (v.tiled ? (img.width + p - 1) / p * down : down) * img.planes;
  };
  uint64_t piece = v.piece;
  while (striles(piece) > kMaxStriles && piece < 0x80000000U) piece *= 2;
  return static_cast<uint32_t>(piece);
}

// Copies `nbits` bits from src (starting at bit `sbit`, MSB first) to dst at bit `dbit`.
void CopyBits(uint8_t* dst, uint64_t dbit, const uint8_t* src, uint64_t sbit, uint64_t nbits) {
  if ((dbit | sbit | nbits) % 8 == 0) {
    std::memcpy(dst + dbit / 8, src + sbit / 8, nbits / 8);
    return;
  }
  for (uint64_t i = 0; i < nbits; i++) {
    const uint64_t s = sbit + i, d = dbit + i;
    const int bit = (src[s / 8] >> (7 - s % 8)) & 1;
    uint8_t& out = dst[d / 8];
    out = static_cast<uint8_t>((out & ~(0x80 >> (d % 8))) | (bit << (7 - d % 8)));
  }
}

bool ReadGeometry(TIFF* tif, Image* img) {
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img->width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img->height) || img->width == 0 || img->height == 0)
    return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img->bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img->spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &img->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &img->sampleformat);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &img->photometric)) return false;
  const uint16_t b = img->bps;
  if (!(b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 32 || b == 64)) return false;
  if (img->spp == 0) return false;
  if (img->photometric == PHOTOMETRIC_YCBCR) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &img->sub_h, &img->sub_v);
    img->subsampled = img->planar == PLANARCONFIG_CONTIG && (img->sub_h != 1 || img->sub_v != 1);
  }
  const bool contig = img->planar == PLANARCONFIG_CONTIG;
  img->planes = contig ? 1 : img->spp;
  img->pixelbits = static_cast<uint64_t>(b) * (contig ? img->spp : 1);
  img->rowbits = img->pixelbits * img->width;
  img->rowbytes = (img->rowbits + 7) / 8;
  const uint64_t total = img->rowbytes * img->height * img->planes;
  return total > 0 && total <= kMaxImageBytes;
}

// Clears the bits past the end of each row: a decoder may leave anything there.
void ClearPadding(Image* img) {
  if (img->rowbits % 8 == 0) return;
  const uint8_t keep = static_cast<uint8_t>(0xFF00 >> (img->rowbits % 8));
  for (uint64_t r = 0; r < static_cast<uint64_t>(img->height) * img->planes; r++)
    img->samples[r * img->rowbytes + img->rowbytes - 1] &= keep;
}

// Decodes every strile into img->samples, laid out as whole planes; for subsampled YCbCr,
// the decoded striles one after another. False when any strile does not decode.
bool ReadSamples(TIFF* tif, Image* img) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  const tmsize_t chunk = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (chunk <= 0 || static_cast<uint64_t>(chunk) > kMaxImageBytes || count == 0 ||
      count > kMaxStriles)
    return false;
  Bytes buf(static_cast<size_t>(chunk));
  if (static_cast<uint64_t>(chunk) > g_largest_buffer) g_largest_buffer = chunk;
  if (img->subsampled) {
    img->samples.clear();
    for (uint32_t i = 0; i < count; i++) {
      const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, buf.data(), chunk)
                                 : TIFFReadEncodedStrip(tif, i, buf.data(), chunk);
      if (got <= 0) return false;
      img->samples.insert(img->samples.end(), buf.begin(), buf.begin() + got);
      if (img->samples.size() > kMaxImageBytes) return false;
    }
    return true;
  }
  img->samples.assign(img->rowbytes * img->height * img->planes, 0);
  const uint64_t plane_bytes = img->rowbytes * img->height;
  if (!tiled) {
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > img->height) rps = img->height;
    const uint32_t per_plane = (img->height + rps - 1) / rps;
    if (static_cast<uint64_t>(per_plane) * img->planes != count) return false;
    for (uint32_t i = 0; i < count; i++) {
      const uint64_t row0 = static_cast<uint64_t>(i % per_plane) * rps;
      const uint64_t rows = img->height - row0 < rps ? img->height - row0 : rps;
      const tmsize_t want = static_cast<tmsize_t>(rows * img->rowbytes);
      if (want > chunk || TIFFReadEncodedStrip(tif, i, buf.data(), want) != want) return false;
      std::memcpy(img->samples.data() + (i / per_plane) * plane_bytes + row0 * img->rowbytes,
                  buf.data(), static_cast<size_t>(want));
    }
  } else {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return false;
    const uint64_t across = (img->width + tw - 1) / tw, down = (img->height + th - 1) / th;
    if (across * down * img->planes != count) return false;
    const uint64_t tilerow = (img->pixelbits * tw + 7) / 8;
    if (tilerow * th > static_cast<uint64_t>(chunk)) return false;
    for (uint32_t i = 0; i < count; i++) {
      if (TIFFReadEncodedTile(tif, i, buf.data(), chunk) != chunk) return false;
      const uint64_t plane = i / (across * down), at = i % (across * down);
      const uint64_t x0 = (at % across) * tw, y0 = (at / across) * th;
      const uint64_t w = img->width - x0 < tw ? img->width - x0 : tw;
      for (uint64_t r = 0; r < th && y0 + r < img->height; r++)
        CopyBits(img->samples.data() + plane * plane_bytes + (y0 + r) * img->rowbytes,
                 x0 * img->pixelbits, buf.data() + r * tilerow, 0, w * img->pixelbits);
    }
  }
  ClearPadding(img);
  return true;
}

// The tags copied besides the geometry, and compared after the round trip.
enum class Kind { kU16, kU32, kFloat, kAscii };
struct CopiedTag {
  uint32_t tag;
  Kind kind;
};
const CopiedTag kCopiedTags[] = {
    {TIFFTAG_SUBFILETYPE, Kind::kU32},
    {TIFFTAG_ORIENTATION, Kind::kU16},
    {TIFFTAG_THRESHHOLDING, Kind::kU16},
    {TIFFTAG_FILLORDER, Kind::kU16},
    {TIFFTAG_RESOLUTIONUNIT, Kind::kU16},
    {TIFFTAG_XRESOLUTION, Kind::kFloat},
    {TIFFTAG_YRESOLUTION, Kind::kFloat},
    {TIFFTAG_XPOSITION, Kind::kFloat},
    {TIFFTAG_YPOSITION, Kind::kFloat},
    {TIFFTAG_MINSAMPLEVALUE, Kind::kU16},
    {TIFFTAG_MAXSAMPLEVALUE, Kind::kU16},
    {TIFFTAG_INKSET, Kind::kU16},
    {TIFFTAG_IMAGEDESCRIPTION, Kind::kAscii},
    {TIFFTAG_MAKE, Kind::kAscii},
    {TIFFTAG_MODEL, Kind::kAscii},
    {TIFFTAG_SOFTWARE, Kind::kAscii},
    {TIFFTAG_DATETIME, Kind::kAscii},
    {TIFFTAG_ARTIST, Kind::kAscii},
    {TIFFTAG_HOSTCOMPUTER, Kind::kAscii},
    {TIFFTAG_COPYRIGHT, Kind::kAscii},
    {TIFFTAG_DOCUMENTNAME, Kind::kAscii},
    {TIFFTAG_PAGENAME, Kind::kAscii},
};

// A tag's value as bytes, for copying and comparing; false when the tag is not set.
bool TagValue(TIFF* tif, const CopiedTag& t, Bytes* out) {
  out->clear();
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  float f = 0;
  const char* s = nullptr;
  switch (t.kind) {
    case Kind::kU16:
      if (!TIFFGetField(tif, t.tag, &u16)) return false;
      out->assign(reinterpret_cast<uint8_t*>(&u16), reinterpret_cast<uint8_t*>(&u16) + 2);
      return true;
    case Kind::kU32:
      if (!TIFFGetField(tif, t.tag, &u32)) return false;
      out->assign(reinterpret_cast<uint8_t*>(&u32), reinterpret_cast<uint8_t*>(&u32) + 4);
      return true;
    case Kind::kFloat:
      if (!TIFFGetField(tif, t.tag, &f)) return false;
      out->assign(reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + 4);
      return true;
    case Kind::kAscii:
      if (!TIFFGetField(tif, t.tag, &s) || !s) return false;
      out->assign(s, s + std::strlen(s));
      return true;
  }
  return false;
}

// RATIONAL tags are written as n / 0xFFFFFFFF below 1 and as 0xFFFFFFFF / d above (integers
// exactly), n and d truncated, so a value x comes back within 1 / 0xFFFFFFFF below 1 and
// within x / d above (d = 0xFFFFFFFF / x truncated), plus the rounding to float of both
// ends; beyond 0xFFFFFFFF it saturates there.
bool RationalClose(const Bytes& a, const Bytes& b) {
  constexpr double kN = 4294967295.0;
  float fa, fb;
  std::memcpy(&fa, a.data(), 4);
  std::memcpy(&fb, b.data(), 4);
  const double x = std::fabs(static_cast<double>(fa));
  if (x > kN) return std::fabs(static_cast<double>(fb) - kN) <= 4 * kN * FLT_EPSILON;
  const double d = x >= 1.0 ? std::floor(kN / x) : 0.0;
  const double allowed = 1.0 / kN + (d > 0.0 ? x / d : 0.0) + 4 * x * FLT_EPSILON;
  return std::fabs(static_cast<double>(fa) - fb) <= allowed;
}

bool SetTagValue(TIFF* tif, const CopiedTag& t, const Bytes& v) {
  uint16_t u16;
  uint32_t u32;
  float f;
  switch (t.kind) {
    case Kind::kU16:
      std::memcpy(&u16, v.data(), 2);
      return TIFFSetField(tif, t.tag, u16);
    case Kind::kU32:
      std::memcpy(&u32, v.data(), 4);
      return TIFFSetField(tif, t.tag, u32);
    case Kind::kFloat:
      std::memcpy(&f, v.data(), 4);
      return TIFFSetField(tif, t.tag, static_cast<double>(f));
    case Kind::kAscii: {
      const std::string str(v.begin(), v.end());
      return TIFFSetField(tif, t.tag, str.c_str());
    }
  }
  return 0;
}

// Colormap and ExtraSamples, as bytes, for the copy and the comparison.
bool Colormap(TIFF* tif, const Image& img, Bytes* out) {
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  out->clear();
  if (img.bps > 16 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
    return false;
  const size_t n = size_t{1} << img.bps;
  for (const uint16_t* p : {r, g, b})
    out->insert(out->end(), reinterpret_cast<const uint8_t*>(p),
                reinterpret_cast<const uint8_t*>(p + n));
  return true;
}

bool ExtraSamples(TIFF* tif, Bytes* out) {
  uint16_t n = 0;
  uint16_t* v = nullptr;
  out->clear();
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &v) || !v || n == 0) return false;
  out->assign(reinterpret_cast<uint8_t*>(v), reinterpret_cast<uint8_t*>(v + n));
  return true;
}

// Sets up the copy's directory; false when Varnex refuses the combination, which is not a
// finding (the reader accepts more than the writer may produce).
bool SetUpCopy(TIFF* out, TIFF* in, const Image& img, const Variant& v, uint16_t* predictor) {
  bool ok = TIFFSetField(out, TIFFTAG_IMAGEWIDTH, img.width) &&
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, img.height) &&
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, img.bps) &&
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, img.spp) &&
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, img.planar) &&
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, img.photometric) &&
            TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, img.sampleformat);
  if (!ok) return false;
  Bytes value;
  if (Colormap(in, img, &value)) {
    const size_t n = value.size() / 6;
    const uint16_t* p = reinterpret_cast<const uint16_t*>(value.data());
    if (!TIFFSetField(out, TIFFTAG_COLORMAP, p, p + n, p + 2 * n)) return false;
  }
  if (ExtraSamples(in, &value) &&
      !TIFFSetField(out, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(value.size() / 2),
                    reinterpret_cast<const uint16_t*>(value.data())))
    return false;
  if (img.photometric == PHOTOMETRIC_YCBCR &&
      !TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, img.sub_h, img.sub_v))
    return false;
  for (const CopiedTag& t : kCopiedTags) {
    if (!TagValue(in, t, &value)) continue;
    // A RATIONAL holds no negative value nor NaN, which the reader may take from an entry
    // of another type: the writer refuses such a directory with an error, not a finding.
    if (t.kind == Kind::kFloat) {
      float f;
      std::memcpy(&f, value.data(), 4);
      if (!(f >= 0)) return false;
    }
    if (!SetTagValue(out, t, value)) return false;
  }

  *predictor = PREDICTOR_NONE;
  if (v.packbits && !TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS)) return false;
#ifdef VARNEX_HAVE_CCITT
  // Bilevel images take CCITT instead where the variant asks for LZW with a Predictor, which
  // 1-bit samples have not: T.6, or T.4 2D for big-endian copies.
  if (v.lzw && v.predictor && img.bps == 1 && img.spp == 1 && !img.subsampled) {
    const bool t4 = v.big_endian;
    if (!TIFFSetField(out, TIFFTAG_COMPRESSION, t4 ? COMPRESSION_CCITTFAX3 : COMPRESSION_CCITTFAX4))
      return false;
    if (t4 && !TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING)) return false;
  } else
#endif
      if (v.lzw && v.scheme == COMPRESSION_WEBP) {
    // WebP holds 8-bit RGB or RGBA only; other images are not copied in this variant.
    const uint32_t rows = v.tiled ? v.piece : std::min(v.piece, img.height);
    if (img.bps != 8 || (img.spp != 3 && img.spp != 4) || img.subsampled ||
        img.planar == PLANARCONFIG_SEPARATE ||
        (img.sampleformat != SAMPLEFORMAT_UINT && img.sampleformat != SAMPLEFORMAT_VOID) ||
        (v.tiled ? v.piece : img.width) > 16383 || rows > 16383)
      return false;
    if (!TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_WEBP) ||
        !TIFFSetField(out, TIFFTAG_WEBP_LOSSLESS, 1))
      return false;
  } else if (v.lzw && v.scheme == COMPRESSION_LERC) {
    // LERC codes whole-byte integers and floating point; NaN keeps no payload through it.
    const bool fp = img.sampleformat == SAMPLEFORMAT_IEEEFP;
    if (img.subsampled || (img.bps != 8 && img.bps != 16 && img.bps != 32 && img.bps != 64) ||
        (img.bps == 64 && !fp) || (fp && img.bps < 32) || img.sampleformat > SAMPLEFORMAT_VOID)
      return false;
    if (fp) {
      for (size_t i = 0; i + img.bps / 8 <= img.samples.size(); i += img.bps / 8) {
        double d;
        if (img.bps == 32) {
          float f;
          std::memcpy(&f, &img.samples[i], 4);
          d = f;
        } else {
          std::memcpy(&d, &img.samples[i], 8);
        }
        if (std::isnan(d)) return false;
      }
    }
    if (!TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LERC) ||
        !TIFFSetField(out, TIFFTAG_LERC_ADD_COMPRESSION, v.wrap))
      return false;
  } else if (v.lzw) {
    const uint16_t compression = CopyCompression(v, img.bps, img.spp);
    if (!TIFFSetField(out, TIFFTAG_COMPRESSION, compression)) return false;
    // Subsampled YCbCr data units take the Predictor only where their rows hold whole
    // pixels, which the encoder checks; the copy does not ask for it.
    if (v.predictor && Predicts(compression) && !img.subsampled) {
      if (img.sampleformat == SAMPLEFORMAT_IEEEFP && (img.bps == 32 || img.bps == 64))
        *predictor = PREDICTOR_FLOATINGPOINT;
      else if (img.sampleformat != SAMPLEFORMAT_IEEEFP &&
               (img.bps == 8 || img.bps == 16 || img.bps == 32))
        *predictor = PREDICTOR_HORIZONTAL;  // horizontal differencing has no 64-bit form
      if (*predictor != PREDICTOR_NONE && !TIFFSetField(out, TIFFTAG_PREDICTOR, *predictor))
        return false;
    }
  }
#ifdef VARNEX_HAVE_JPEG
  // 8-bit grey, RGB or CMYK without subsampling: JPEG, whose samples come back close, not equal.
  const bool jpegable = img.bps == 8 && img.sampleformat == SAMPLEFORMAT_UINT && !img.subsampled &&
                        ((img.spp == 1 && img.photometric <= PHOTOMETRIC_MINISBLACK) ||
                         (img.spp == 3 && img.photometric == PHOTOMETRIC_RGB) ||
                         (img.spp == 4 && img.photometric == PHOTOMETRIC_SEPARATED)) &&
                        img.width <= 65500 && img.height <= 65500;
  if (v.jpeg && jpegable && !TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG)) return false;
#endif
  if (img.subsampled) {
    // The data units are copied strile by strile, so the source layout is kept.
    if (TIFFIsTiled(in)) {
      uint32_t tw = 0, th = 0;
      TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(in, TIFFTAG_TILELENGTH, &th);
      return TIFFSetField(out, TIFFTAG_TILEWIDTH, tw) && TIFFSetField(out, TIFFTAG_TILELENGTH, th);
    }
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rps);
    return TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rps);
  }
  if (v.tiled)
    return TIFFSetField(out, TIFFTAG_TILEWIDTH, v.piece) &&
           TIFFSetField(out, TIFFTAG_TILELENGTH, v.piece);
  return TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, v.piece < img.height ? v.piece : img.height);
}

// Writes img->samples into the copy's striles; every failure here is a finding.
void WriteSamples(TIFF* out, const Image& img, const Variant& v, int dir) {
  const uint64_t plane_bytes = img.rowbytes * img.height;
  if (img.subsampled) {
    const bool tiled = TIFFIsTiled(out) != 0;
    const tmsize_t chunk = tiled ? TIFFTileSize(out) : TIFFStripSize(out);
    const uint32_t count = tiled ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out);
    if (chunk <= 0) Finding("no strile size for the copy", dir);
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
      const uint64_t left = img.samples.size() - at;
      const tmsize_t n = static_cast<tmsize_t>(left < static_cast<uint64_t>(chunk) ? left : chunk);
      uint8_t* p = const_cast<uint8_t*>(img.samples.data()) + at;
      const tmsize_t done =
          tiled ? TIFFWriteEncodedTile(out, i, p, n) : TIFFWriteEncodedStrip(out, i, p, n);
      if (done != n) Finding("writing a strile failed", dir);
      at += static_cast<uint64_t>(n);
    }
    return;
  }
  Bytes copy = img.samples;  // the encoder may change the data it is given
  if (v.tiled) {
    const uint64_t tilerow = (img.pixelbits * v.piece + 7) / 8;
    Bytes tile(static_cast<size_t>(tilerow * v.piece));
    const uint32_t across = (img.width + v.piece - 1) / v.piece;
    const uint32_t down = (img.height + v.piece - 1) / v.piece;
    uint32_t index = 0;
    for (uint16_t p = 0; p < img.planes; p++)
      for (uint32_t ty = 0; ty < down; ty++)
        for (uint32_t tx = 0; tx < across; tx++, index++) {
          std::fill(tile.begin(), tile.end(), 0);
          const uint64_t x0 = static_cast<uint64_t>(tx) * v.piece;
          const uint64_t y0 = static_cast<uint64_t>(ty) * v.piece;
          const uint64_t w = img.width - x0 < v.piece ? img.width - x0 : v.piece;
          for (uint64_t r = 0; r < v.piece && y0 + r < img.height; r++)
            CopyBits(tile.data() + r * tilerow, 0,
                     img.samples.data() + p * plane_bytes + (y0 + r) * img.rowbytes,
                     x0 * img.pixelbits, w * img.pixelbits);
          if (TIFFWriteEncodedTile(out, index, tile.data(), static_cast<tmsize_t>(tile.size())) !=
              static_cast<tmsize_t>(tile.size()))
            Finding("writing a tile failed", dir);
        }
    return;
  }
  if (v.scanlines) {
    for (uint16_t p = 0; p < img.planes; p++)
      for (uint32_t row = 0; row < img.height; row++)
        if (TIFFWriteScanline(out, copy.data() + p * plane_bytes + row * img.rowbytes, row, p) != 1)
          Finding("writing a scanline failed", dir);
    return;
  }
  uint32_t rps = 0;
  TIFFGetField(out, TIFFTAG_ROWSPERSTRIP, &rps);
  const uint32_t per_plane = (img.height + rps - 1) / rps;
  for (uint16_t p = 0; p < img.planes; p++)
    for (uint32_t s = 0; s < per_plane; s++) {
      const uint64_t row0 = static_cast<uint64_t>(s) * rps;
      const uint64_t rows = img.height - row0 < rps ? img.height - row0 : rps;
      const tmsize_t n = static_cast<tmsize_t>(rows * img.rowbytes);
      if (TIFFWriteEncodedStrip(out, p * per_plane + s,
                                copy.data() + p * plane_bytes + row0 * img.rowbytes, n) != n)
        Finding("writing a strip failed", dir);
    }
}

// Compares the copy's current directory with the source's.
void Compare(TIFF* copy, TIFF* in, const Image& img, uint16_t predictor, int dir) {
  Image back;
  if (!ReadGeometry(copy, &back)) Finding("the copy's geometry does not read", dir);
  if (back.width != img.width || back.height != img.height || back.bps != img.bps ||
      back.spp != img.spp || back.planar != img.planar || back.photometric != img.photometric ||
      back.sampleformat != img.sampleformat || back.sub_h != img.sub_h || back.sub_v != img.sub_v)
    Finding("geometry differs", dir);
  uint16_t pred = PREDICTOR_NONE;  // known only while a predicting codec is selected
  TIFFGetField(copy, TIFFTAG_PREDICTOR, &pred);
  if (pred != predictor) Finding("predictor differs", dir);
  if (!ReadSamples(copy, &back)) Finding("the copy's samples do not decode", dir);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetField(copy, TIFFTAG_COMPRESSION, &compression);
  const bool lossy = compression == COMPRESSION_JPEG;
  if (lossy ? back.samples.size() != img.samples.size() : back.samples != img.samples)
    Finding("samples differ", dir);
  Bytes a, b;
  for (const CopiedTag& t : kCopiedTags) {
    const bool ha = TagValue(in, t, &a), hb = TagValue(copy, t, &b);
    if (ha && hb && t.kind == Kind::kFloat && RationalClose(a, b)) continue;
    if (ha != hb || a != b) {
      std::fprintf(stderr, "tag %u\n", static_cast<unsigned>(t.tag));
      Finding("tag value differs", dir);
    }
  }
  if (Colormap(in, img, &a) != Colormap(copy, back, &b) || a != b) Finding("colormap differs", dir);
  if (ExtraSamples(in, &a) != ExtraSamples(copy, &b) || a != b)
    Finding("extra samples differ", dir);
}

}  // namespace

void RoundTrip(const uint8_t* data, size_t size) {
  if (size < 2) return;
  Stream s{data, size, 0};
  Silence();
  char mode[8];
  ModeFromByte(data[size - 1], mode);
  TIFF* in = OpenMemory(&s, mode);
  if (!in) return;
  if (TIFFCurrentDirectory(in) == 65535 && !TIFFReadDirectory(in)) {
    TIFFClose(in);
    return;
  }
  Variant v = VariantFromBytes(data[size - 2], data[size - 1]);
  ChooseScheme(data, size, &v);
  uint64_t budget = kMaxRoundTripTotal;
  int dir = 0;
  do {
    Image img;
    if (!ReadGeometry(in, &img)) continue;
    const uint64_t bytes = img.rowbytes * img.height * img.planes;
    if (bytes > budget) break;
    budget -= bytes;
    if (!ReadSamples(in, &img)) continue;
    if (bytes > g_largest_buffer) g_largest_buffer = bytes;

    Variant dv = v;
    dv.piece = CopyPiece(img, v);
    // A tile larger than the limit of what is read back (an image of few, wide pixels in
    // tiles of 48 x 48) would make the copy unreadable here: such an image is copied in strips.
    if (dv.tiled && uint64_t{dv.piece} * dv.piece * img.pixelbits / 8 > kMaxImageBytes) {
      dv = VariantFromBytes(static_cast<uint8_t>(data[size - 2] & ~0x04), data[size - 1]);
      dv.piece = CopyPiece(img, dv);
    }
    WriteStream ws;
    char wmode[8] = {'w', v.big_endian ? 'b' : 'l', v.big_tiff ? '8' : '\0', '\0'};
    TIFF* out = OpenWs(&ws, wmode);
    if (!out) Finding("cannot create the copy", dir);
    uint16_t predictor = PREDICTOR_NONE;
    if (!SetUpCopy(out, in, img, dv, &predictor)) {
      TIFFClose(out);
      continue;
    }
    WriteSamples(out, img, dv, dir);
    if (!TIFFWriteDirectory(out)) Finding("writing the directory failed", dir);
    TIFFClose(out);

    TIFF* copy = OpenWs(&ws, "r");
    if (!copy) Finding("the copy does not open", dir);
    if (TIFFIsBigEndian(copy) != (v.big_endian ? 1 : 0)) Finding("byte order differs", dir);
    if (ws.data.size() < 4 || (ws.data[2] | ws.data[3]) != (v.big_tiff ? 43 : 42))
      Finding("BigTIFF differs", dir);
    Compare(copy, in, img, predictor, dir);
    TIFFClose(copy);
  } while (++dir < kMaxRoundTripDirectories && TIFFReadDirectory(in));
  TIFFClose(in);
}

}  // namespace varnex_fuzz
