// Round trips: every image of test/interop is read by Varnex and written again in each
// variant of byte order, classic or BigTIFF, strips of several RowsPerStrip or tiles with
// partial edge tiles, None, LZW and LZW with the Predictor (and Deflate, with and without it,
// where built), contiguous or separate planes,
// and by scanlines, encoded strips or tiles, or raw. Every written file must read back to
// exactly the ground truth. PeerRead hands a selection of the written files to the
// independent readers of the shared oracles directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/json.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kInteropDir = std::string(VARNEX_TEST_DIR) + "/interop/";

// One image with its samples as stored rows: pixel-interleaved rows of ImageWidth pixels
// packed at BitsPerSample (sub-byte samples most significant bits first), or, for
// subsampled YCbCr, rows of data units (each covering vs image rows).
struct Image {
  uint32 w = 0, h = 0;
  uint16 spp = 1, bps = 8, format = SAMPLEFORMAT_UINT, photometric = 0;
  uint16 hs = 1, vs = 1;         // YCbCr subsampling
  std::vector<uint16> colormap;  // 3 x 2^bps entries for palette images
  std::vector<uint16> extrasamples;
  Bytes rows;  // StoredRows(h) rows of RowBytes(w, spp) bytes

  bool subsampled() const { return hs != 1 || vs != 1; }
  // Bytes of npix pixels of one row holding `samples` samples per pixel.
  tmsize_t RowBytes(uint32 npix, int samples) const {
    if (subsampled()) return tmsize_t((npix + hs - 1) / hs) * (hs * vs + 2) * bps / 8;
    return (tmsize_t(npix) * samples * bps + 7) / 8;
  }
  uint32 StoredRows(uint32 nrows) const { return (nrows + vs - 1) / vs; }
  tmsize_t ContigRow() const { return RowBytes(w, spp); }
  // Samples can be moved between planes byte-wise.
  bool CanSeparate() const { return spp > 1 && bps % 8 == 0 && !subsampled(); }
};

// ---- Reading ----

// Reads the current directory's image; returns "" or what failed.
std::string ReadImage(TIFF* tif, Image* im) {
  TIFFDirectory* td = &tif->tif_dir;
  im->w = td->td_imagewidth;
  im->h = td->td_imagelength;
  im->spp = td->td_samplesperpixel;
  im->bps = td->td_bitspersample;
  im->format = td->td_sampleformat;
  im->photometric = td->td_photometric;
  im->hs = im->vs = 1;
  if (im->photometric == PHOTOMETRIC_YCBCR && td->td_planarconfig == PLANARCONFIG_CONTIG) {
    im->hs = td->td_ycbcrsubsampling[0];
    im->vs = td->td_ycbcrsubsampling[1];
  }
  im->colormap.clear();
  if (im->photometric == PHOTOMETRIC_PALETTE && td->td_colormap[0]) {
    const size_t n = size_t(1) << im->bps;
    for (int c = 0; c < 3; c++)
      im->colormap.insert(im->colormap.end(), td->td_colormap[c], td->td_colormap[c] + n);
  }
  im->extrasamples.assign(td->td_sampleinfo, td->td_sampleinfo + td->td_extrasamples);

  const bool separate = td->td_planarconfig == PLANARCONFIG_SEPARATE && im->spp > 1;
  const int nplanes = separate ? im->spp : 1;
  const int sppp = separate ? 1 : im->spp;
  const tmsize_t prow = im->RowBytes(im->w, sppp);
  const uint32 srows = im->StoredRows(im->h);
  std::vector<Bytes> planes(nplanes, Bytes(size_t(prow) * srows));
  if (isTiled(tif)) {
    const uint32 tw = td->td_tilewidth, tl = td->td_tilelength;
    const tmsize_t trow = im->RowBytes(tw, sppp);
    const uint32 trows = im->StoredRows(tl);
    Bytes tile(size_t(TIFFTileSize(tif)));
    if (tile.size() != size_t(trow) * trows) return "tile size";
    for (int p = 0; p < nplanes; p++)
      for (uint32 y = 0; y < im->h; y += tl)
        for (uint32 x = 0; x < im->w; x += tw) {
          if (TIFFReadTile(tif, tile.data(), x, y, 0, uint16(p)) != tmsize_t(tile.size()))
            return "tile " + std::to_string(x) + "," + std::to_string(y);
          const tmsize_t x0 = im->RowBytes(x, sppp);
          const tmsize_t n = std::min(trow, prow - x0);
          for (uint32 r = 0; r < trows && y / im->vs + r < srows; r++)
            std::copy(tile.begin() + r * trow, tile.begin() + r * trow + n,
                      planes[p].begin() + (y / im->vs + r) * prow + x0);
        }
  } else {
    const uint32 rps = std::min(td->td_rowsperstrip, im->h);
    const uint32 per_plane = TIFFNumberOfStrips(tif) / nplanes;
    Bytes strip(size_t(TIFFStripSize(tif)));
    for (int p = 0; p < nplanes; p++)
      for (uint32 k = 0; k < per_plane; k++) {
        const tmsize_t got =
            TIFFReadEncodedStrip(tif, p * per_plane + k, strip.data(), tmsize_t(strip.size()));
        if (got <= 0) return "strip " + std::to_string(k);
        const size_t at = size_t(im->StoredRows(k * rps)) * prow;
        const size_t n = std::min(size_t(got), planes[p].size() - at);
        std::copy(strip.begin(), strip.begin() + long(n), planes[p].begin() + long(at));
      }
  }
  if (!separate) {
    im->rows = std::move(planes[0]);
    return "";
  }
  const int bytes = im->bps / 8;
  im->rows.assign(size_t(im->ContigRow()) * im->h, 0);
  for (uint32 y = 0; y < im->h; y++)
    for (uint32 x = 0; x < im->w; x++)
      for (int s = 0; s < im->spp; s++)
        std::copy_n(planes[s].begin() + (size_t(y) * im->w + x) * bytes, bytes,
                    im->rows.begin() + ((size_t(y) * im->w + x) * im->spp + s) * bytes);
  return "";
}

// The samples in the ground-truth layout of test/interop: [h][w][spp], sub-byte samples
// unpacked to a byte each, subsampled chroma repeated over its block.
Bytes GroundTruthLayout(const Image& im) {
  const size_t elem = im.bps < 8 ? 1 : im.bps / 8;
  Bytes out(size_t(im.w) * im.h * im.spp * elem);
  const tmsize_t row = im.ContigRow();
  if (im.subsampled()) {
    const size_t unit = size_t(im.hs) * im.vs + 2;
    for (uint32 y = 0; y < im.h; y++)
      for (uint32 x = 0; x < im.w; x++) {
        const uint8_t* u = im.rows.data() + (y / im.vs) * row + (x / im.hs) * unit;
        uint8_t* px = out.data() + (size_t(y) * im.w + x) * 3;
        px[0] = u[(y % im.vs) * im.hs + x % im.hs];
        px[1] = u[unit - 2];
        px[2] = u[unit - 1];
      }
    return out;
  }
  for (uint32 y = 0; y < im.h; y++) {
    const uint8_t* r = im.rows.data() + y * row;
    for (uint64_t i = 0; i < uint64_t(im.w) * im.spp; i++) {
      uint8_t* o = out.data() + (size_t(y) * im.w * im.spp + i) * elem;
      if (im.bps < 8) {
        const uint64_t bit = i * im.bps;
        *o = uint8_t((r[bit / 8] >> (8 - im.bps - bit % 8)) & ((1 << im.bps) - 1));
      } else {
        std::copy_n(r + i * elem, elem, o);
      }
    }
  }
  return out;
}

// ---- Writing ----

enum class Access { kScanlines, kEncoded, kRaw };

struct Variant {
  bool big_endian = false;
  bool bigtiff = false;
  uint32 rows_per_strip = 0;  // 0: tiles of 16 x 16
  uint16 compression = COMPRESSION_NONE;
  uint16 predictor = PREDICTOR_NONE;
  bool separate = false;
  Access access = Access::kEncoded;

  std::string Name() const {
    std::string n = big_endian ? "MM" : "II";
    n += bigtiff ? " big" : " classic";
    n += rows_per_strip ? " rps " + std::to_string(rows_per_strip) : " tiles";
    n += compression == COMPRESSION_NONE            ? " none"
         : compression == COMPRESSION_LZW           ? " lzw"
         : compression == COMPRESSION_PACKBITS      ? " packbits"
         : compression == COMPRESSION_ADOBE_DEFLATE ? " adobe-deflate"
                                                    : " deflate";
    if (predictor != PREDICTOR_NONE) n += " pred" + std::to_string(predictor);
    n += separate ? " separate" : " contig";
    n += access == Access::kScanlines ? " scanlines"
         : access == Access::kEncoded ? " encoded"
                                      : " raw";
    return n;
  }
  std::string Mode() const {
    return std::string("w") + (big_endian ? "b" : "l") + (bigtiff ? "8" : "");
  }
};

constexpr uint32 kTile = 16;

void SetFields(TIFF* tif, const Image& im, const Variant& v) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bps);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.spp);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, im.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, im.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, v.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (!im.colormap.empty()) {
    const size_t n = size_t(1) << im.bps;
    TIFFSetField(tif, TIFFTAG_COLORMAP, im.colormap.data(), im.colormap.data() + n,
                 im.colormap.data() + 2 * n);
  }
  if (!im.extrasamples.empty())
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16(im.extrasamples.size()), im.extrasamples.data());
  if (im.subsampled()) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, im.hs, im.vs);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, v.compression);
  if (v.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, v.predictor);
  if (v.rows_per_strip) {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, v.rows_per_strip);
  } else {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
  }
}

// The stored rows of one plane (all of them when contiguous).
Bytes PlaneRows(const Image& im, const Variant& v, int p) {
  if (!v.separate) return im.rows;
  const int bytes = im.bps / 8;
  Bytes out(size_t(im.w) * im.h * bytes);
  for (size_t i = 0; i < size_t(im.w) * im.h; i++)
    std::copy_n(im.rows.begin() + (i * im.spp + p) * bytes, bytes, out.begin() + i * bytes);
  return out;
}

// Raw strips or tiles of a written file, in index order.
std::vector<Bytes> RawStriles(const Bytes& file) {
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  std::vector<Bytes> out;
  if (!tif) return out;
  const bool tiled = TIFFIsTiled(tif.get());
  const uint32 n = tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
  for (uint32 i = 0; i < n; i++) {
    Bytes b(size_t(TIFFGetStrileByteCount(tif.get(), i)));
    const tmsize_t got = tiled ? TIFFReadRawTile(tif.get(), i, b.data(), tmsize_t(b.size()))
                               : TIFFReadRawStrip(tif.get(), i, b.data(), tmsize_t(b.size()));
    if (got != tmsize_t(b.size())) return {};
    out.push_back(std::move(b));
  }
  return out;
}

// Writes the image in the variant as the current directory of tif (the raw striles, for
// Access::kRaw, in `raw`) and writes the directory; returns "" or what failed.
std::string WriteInto(TIFF* tif, const Image& im, const Variant& v, const std::vector<Bytes>& raw) {
  SetFields(tif, im, v);
  const int nplanes = v.separate ? im.spp : 1;
  const int sppp = v.separate ? 1 : im.spp;
  const tmsize_t prow = im.RowBytes(im.w, sppp);
  const uint32 srows = im.StoredRows(im.h);
  uint32 index = 0;
  for (int p = 0; p < nplanes; p++) {
    const Bytes rows = PlaneRows(im, v, p);
    if (v.access == Access::kScanlines) {
      for (uint32 r = 0; r < im.h; r++) {
        Bytes line(rows.begin() + r * prow, rows.begin() + (r + 1) * prow);
        if (TIFFWriteScanline(tif, line.data(), r, uint16(p)) != 1)
          return "scanline " + std::to_string(r);
      }
    } else if (v.rows_per_strip) {
      for (uint32 y = 0; y < im.h; y += v.rows_per_strip, index++) {
        const uint32 first = im.StoredRows(y);
        const uint32 last = std::min(srows, im.StoredRows(y + v.rows_per_strip));
        Bytes strip(rows.begin() + first * prow, rows.begin() + last * prow);
        if (v.access == Access::kRaw) strip = raw.at(index);
        const tmsize_t cc = tmsize_t(strip.size());
        const tmsize_t got = v.access == Access::kRaw
                                 ? TIFFWriteRawStrip(tif, index, strip.data(), cc)
                                 : TIFFWriteEncodedStrip(tif, index, strip.data(), cc);
        if (got != cc) return "strip " + std::to_string(index);
      }
    } else {
      const tmsize_t trow = im.RowBytes(kTile, sppp);
      const uint32 trows = im.StoredRows(kTile);
      for (uint32 y = 0; y < im.h; y += kTile)
        for (uint32 x = 0; x < im.w; x += kTile, index++) {
          Bytes tile(size_t(trow) * trows, 0);  // edge tiles padded with zeros
          const tmsize_t x0 = im.RowBytes(x, sppp);
          const tmsize_t n = std::min(trow, prow - x0);
          for (uint32 r = 0; r < trows && y / im.vs + r < srows; r++)
            std::copy_n(rows.begin() + (y / im.vs + r) * prow + x0, n, tile.begin() + r * trow);
          if (v.access == Access::kRaw) {
            tile = raw.at(index);
            if (TIFFWriteRawTile(tif, index, tile.data(), tmsize_t(tile.size())) !=
                tmsize_t(tile.size()))
              return "raw tile " + std::to_string(index);
          } else if (TIFFWriteTile(tif, tile.data(), x, y, 0, uint16(p)) != tmsize_t(tile.size())) {
            return "tile " + std::to_string(index);
          }
        }
    }
  }
  return TIFFWriteDirectory(tif) == 1 ? "" : "directory";
}

// Writes the image in the variant as a file of its own; returns "" or what failed.
std::string WriteImage(const Image& im, const Variant& v, Bytes* file) {
  std::vector<Bytes> raw;
  if (v.access == Access::kRaw) {
    Variant enc = v;
    enc.access = Access::kEncoded;
    Bytes encoded;
    const std::string failed = WriteImage(im, enc, &encoded);
    if (!failed.empty()) return failed;
    raw = RawStriles(encoded);
    if (raw.empty()) return "reading the raw striles";
  }
  MemStream out;
  TiffPtr tif(out.Open(v.Mode().c_str()));
  if (!tif) return "open";
  const std::string failed = WriteInto(tif.get(), im, v, raw);
  if (!failed.empty()) return failed;
  tif.reset();
  *file = out.bytes();
  return "";
}

// The schemes of the variants: None, LZW, LZW with the Predictor, then the optional
// schemes this build has.
struct Scheme {
  uint16 compression;
  bool predictor;
};
const std::vector<Scheme>& Schemes() {
  static const std::vector<Scheme> schemes = {
      {COMPRESSION_NONE, false},          {COMPRESSION_LZW, false},    {COMPRESSION_LZW, true},
#ifdef VARNEX_HAVE_PACKBITS
      {COMPRESSION_PACKBITS, false},
#endif
#ifdef VARNEX_HAVE_DEFLATE
      {COMPRESSION_ADOBE_DEFLATE, false}, {COMPRESSION_DEFLATE, true},
#endif
  };
  return schemes;
}

// Every variant that applies to the image.
std::vector<Variant> Variants(const Image& im) {
  std::vector<Variant> out;
  std::vector<uint32> layouts = {1, 7, im.h, 0};
  if (im.subsampled()) layouts = {uint32(2 * im.vs), uint32(3 * im.vs), im.h, 0};
  uint16 predictor = PREDICTOR_NONE;
  if (im.format == SAMPLEFORMAT_IEEEFP && (im.bps == 16 || im.bps == 32 || im.bps == 64))
    predictor = PREDICTOR_FLOATINGPOINT;
  else if (im.format != SAMPLEFORMAT_IEEEFP && (im.bps == 8 || im.bps == 16 || im.bps == 32))
    predictor = PREDICTOR_HORIZONTAL;
  for (bool be : {false, true})
    for (bool big : {false, true})
      for (uint32 rps : layouts)
        for (const Scheme& c : Schemes())
          for (bool sep : {false, true})
            for (Access a : {Access::kScanlines, Access::kEncoded, Access::kRaw}) {
              if (sep && !im.CanSeparate()) continue;
              if (c.predictor && predictor == PREDICTOR_NONE) continue;
              // Scanlines exist in striped images only; subsampled scanlines hold parts of
              // data units, which the strip variants cover.
              if (a == Access::kScanlines && (rps == 0 || im.subsampled())) continue;
              Variant v;
              v.big_endian = be;
              v.bigtiff = big;
              v.rows_per_strip = rps;
              v.compression = c.compression;
              v.predictor = c.predictor ? predictor : PREDICTOR_NONE;
              v.separate = sep;
              v.access = a;
              out.push_back(v);
            }
  return out;
}

// ---- The interop images ----

std::vector<std::string> InteropFiles() { return JsonFileStems(kInteropDir); }

struct Source {
  std::string label;
  Image image;
  Bytes truth;
};

// Every image of an interop file with its ground truth; fails the test on a read error.
std::vector<Source> LoadSources(const std::string& name) {
  std::vector<Source> out;
  Json meta;
  std::string error;
  EXPECT_TRUE(Json::ParseFile(kInteropDir + name + ".json", &meta, &error)) << error;
  const Bytes truth = ReadFile(kInteropDir + meta["raw_file"].asString());
  const std::string path = kInteropDir + meta["file"].asString();
  for (const Json& j : meta["images"].items()) {
    Source s;
    s.label = name + " image " + j["path"].asString();
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    EXPECT_TRUE(tif);
    if (!tif) return out;
    const std::string& where = j["path"].asString();
    const size_t slash = where.find("/sub");
    EXPECT_EQ(TIFFSetDirectory(tif.get(), uint16(std::stoi(where.substr(0, slash)))), 1);
    if (slash != std::string::npos) {
      uint16 n = 0;
      uint64* offsets = nullptr;
      EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_SUBIFD, &n, &offsets), 1);
      EXPECT_EQ(TIFFSetSubDirectory(tif.get(), offsets[std::stoul(where.substr(slash + 4))]), 1);
    }
    const std::string failed = ReadImage(tif.get(), &s.image);
    EXPECT_EQ(failed, "") << s.label;
    const Json& raw = j["raw"];
    s.truth.assign(truth.begin() + long(raw["offset"].asUInt()),
                   truth.begin() + long(raw["offset"].asUInt() + raw["nbytes"].asUInt()));
    EXPECT_EQ(GroundTruthLayout(s.image), s.truth) << s.label << ": the source reads wrong";
    out.push_back(std::move(s));
  }
  return out;
}

class RoundTrip : public DiagnosticsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RoundTrip, EveryVariantReadsBackToTheGroundTruth) {
  const std::vector<Source> sources = LoadSources(GetParam());
  ASSERT_FALSE(sources.empty());
  size_t written = 0;
  for (const Source& s : sources) {
    for (const Variant& v : Variants(s.image)) {
      written++;
      SCOPED_TRACE(s.label + ", " + v.Name());
      Bytes file;
      ASSERT_EQ(WriteImage(s.image, v, &file), "") << ::testing::PrintToString(errors());
      MemStream in(file);
      TiffPtr tif(in.Open("r"));
      ASSERT_TRUE(tif) << ::testing::PrintToString(errors());
      EXPECT_EQ(TIFFIsBigEndian(tif.get()) != 0, v.big_endian);
      EXPECT_EQ((tif->tif_flags & TIFF_BIGTIFF) != 0, v.bigtiff);
      EXPECT_EQ(TIFFIsTiled(tif.get()) != 0, v.rows_per_strip == 0);
      Image back;
      ASSERT_EQ(ReadImage(tif.get(), &back), "") << ::testing::PrintToString(errors());
      EXPECT_EQ(tif->tif_dir.td_planarconfig,
                v.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
      const Bytes got = GroundTruthLayout(back);
      size_t first = 0;
      while (first < got.size() && first < s.truth.size() && got[first] == s.truth[first]) first++;
      ASSERT_TRUE(got.size() == s.truth.size() && first == got.size())
          << "first difference at byte " << first << " of " << s.truth.size();
      ASSERT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    }
  }
  RecordProperty("files_written", int(written));
  EXPECT_GT(written, 0u);
}

INSTANTIATE_TEST_SUITE_P(Interop, RoundTrip, ::testing::ValuesIn(InteropFiles()),
                         [](const auto& info) { return info.param; });

// ---- Independent readers ----

// The independent readers live beside the repository (../shared/oracles) unless
// VARNEX_PEER_READ names the script.
std::string PeerReadScript() {
  if (const char* env = std::getenv("VARNEX_PEER_READ")) return env;
  return std::string(VARNEX_SOURCE_DIR) + "/../shared/oracles/peer-read";
}

bool Runs(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What the independent readers are asked to read, one multi-page file each holding every
// interop image it can take: uncompressed files of several layouts for tifffile (which
// unpacks no sub-byte samples), classic LZW files, with Predictor 2 at 8 bits, written by
// strips, tiles and scanlines, for the JDK.
// The test skips when neither reader is installed; it needs /usr/bin/python3 with the
// tifffile and numpy modules, and a JDK (java, javac).
struct PeerCase {
  const char* reader;
  Variant variant;
};

std::vector<PeerCase> PeerCases() {
  Variant tiles;  // big-endian BigTIFF tiles, separate planes where the image allows
  tiles.big_endian = true;
  tiles.bigtiff = true;
  tiles.separate = true;
  Variant lines;  // little-endian classic strips written by scanlines
  lines.rows_per_strip = 7;
  lines.access = Access::kScanlines;
  Variant lzw;
  lzw.compression = COMPRESSION_LZW;
  lzw.predictor = PREDICTOR_HORIZONTAL;
  lzw.rows_per_strip = 7;
  Variant lzw_tiles = tiles;
  lzw_tiles.bigtiff = false;
  lzw_tiles.compression = COMPRESSION_LZW;
  lzw_tiles.predictor = PREDICTOR_HORIZONTAL;
  Variant lzw_lines = lzw;  // big-endian, differenced and encoded scanline by scanline
  lzw_lines.big_endian = true;
  lzw_lines.access = Access::kScanlines;
  std::vector<PeerCase> cases = {{"tifffile", tiles},
                                 {"tifffile", lines},
                                 {"jdk", lzw},
                                 {"jdk", lzw_tiles},
                                 {"jdk", lzw_lines}};
#ifdef VARNEX_HAVE_PACKBITS
  // PackBits by tiles, strips and scanlines, in both byte orders.
  for (Variant v : {tiles, lines, lzw}) {
    v.compression = COMPRESSION_PACKBITS;
    v.predictor = PREDICTOR_NONE;
    v.big_endian = !v.big_endian;
    cases.push_back({"tifffile", v});
  }
#endif
#ifdef VARNEX_HAVE_DEFLATE
  // Deflate: tiles with the Predictor, and Adobe Deflate scanlines.
  Variant zip_tiles = tiles;
  zip_tiles.compression = COMPRESSION_DEFLATE;
  zip_tiles.predictor = PREDICTOR_HORIZONTAL;
  Variant zip_lines = lines;
  zip_lines.big_endian = true;
  zip_lines.compression = COMPRESSION_ADOBE_DEFLATE;
  Variant zip_strips = zip_tiles;  // little-endian classic strips with the Predictor
  zip_strips.big_endian = false;
  zip_strips.bigtiff = false;
  zip_strips.separate = false;
  zip_strips.rows_per_strip = 5;
  cases.push_back({"tifffile", zip_tiles});
  cases.push_back({"tifffile", zip_lines});
  cases.push_back({"tifffile", zip_strips});
#endif
  return cases;
}

// The variant adapted to what the image and the reader allow, or false to leave it out.
bool Adapt(const Image& im, const std::string& reader, Variant* v) {
  if (reader == "tifffile" && im.bps < 8) return false;
  // Neither reader hands out the stored samples of subsampled YCbCr (tifffile refuses
  // them without JPEG, the JDK converts them to RGB).
  if (im.subsampled()) return false;
  if (v->separate && !im.CanSeparate()) v->separate = false;
  if (v->predictor == PREDICTOR_HORIZONTAL && (im.bps != 8 || im.format == SAMPLEFORMAT_IEEEFP))
    v->predictor = PREDICTOR_NONE;
  return true;
}

class PeerRead : public DiagnosticsTest {};

TEST_F(PeerRead, IndependentReadersDecodeWhatVarnexWrites) {
  const bool have_tifffile = Runs("/usr/bin/python3 -c 'import tifffile, numpy'");
  const bool have_jdk = Runs("command -v java") && Runs("command -v javac");
  const std::string peer_read = PeerReadScript();
  if (access(peer_read.c_str(), X_OK) != 0 || (!have_tifffile && !have_jdk))
    GTEST_SKIP() << "peer-read needs " << peer_read
                 << " and /usr/bin/python3 with tifffile and numpy, or java and javac";
  std::vector<Source> sources;
  for (const std::string& name : InteropFiles())
    for (Source& s : LoadSources(name)) sources.push_back(std::move(s));
  char dir_template[] = "/tmp/varnex-peer-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  ASSERT_TRUE(dir);
  bool all_good = true;
  int n = 0;
  for (const PeerCase& c : PeerCases()) {
    const std::string reader = c.reader;
    if ((reader == "tifffile" && !have_tifffile) || (reader == "jdk" && !have_jdk)) continue;
    SCOPED_TRACE(reader + ", " + c.variant.Name());
    MemStream out;
    TiffPtr tif(out.Open(c.variant.Mode().c_str()));
    ASSERT_TRUE(tif);
    std::vector<const Source*> pages;
    Bytes want;
    for (const Source& s : sources) {
      Variant v = c.variant;
      if (!Adapt(s.image, reader, &v)) continue;
      ASSERT_EQ(WriteInto(tif.get(), s.image, v, {}), "") << s.label;
      pages.push_back(&s);
      want.insert(want.end(), s.truth.begin(), s.truth.end());
    }
    tif.reset();
    const std::string base = std::string(dir) + "/case" + std::to_string(n++);
    ASSERT_TRUE(WriteFile(base + ".tif", out.bytes()));
    Runs("'" + peer_read + "' '" + base + ".tif' '" + dir + "/out' " + reader);
    const Bytes got = ReadFile(std::string(dir) + "/out/" + reader + ".raw");
    if (got == want) continue;
    all_good = false;
    // Name the first page that differs.
    size_t at = 0;
    for (const Source* s : pages) {
      const size_t len = s->truth.size();
      if (got.size() < at + len ||
          !std::equal(s->truth.begin(), s->truth.end(), got.begin() + at)) {
        ADD_FAILURE() << s->label << " reads differently; see " << base << ".tif and " << dir
                      << "/out/" << reader << ".json";
        break;
      }
      at += len;
    }
    Runs("cp '" + std::string(dir) + "/out/" + reader + ".json' '" + base + ".json'");
  }
  if (all_good) Runs(std::string("rm -rf '") + dir + "'");  // kept for a look otherwise
  if (!have_tifffile) std::printf("peer-read: python3 tifffile missing, JDK files only\n");
  if (!have_jdk) std::printf("peer-read: java missing, tifffile files only\n");
}

}  // namespace
}  // namespace varnex_test
