// varnex-copy: copies directories of TIFF files into one file, converting them.
//
// Every directory of each input (or the chosen ones) becomes one directory of
// the output, in order, with its SubIFDs, its EXIF directory and every tag
// that can be copied; the image data is decoded and encoded again with the
// compression, strip or tile layout, planar configuration, byte order and
// TIFF flavour asked for (each defaults to the input's, BigTIFF is chosen
// when a classic file would pass 4 GiB). Image data moves one strip or one
// row of tiles at a time, so large images are copied in bounded memory.
//
// The output is written under a temporary name beside OUT and renamed over
// OUT at the end: a failed copy leaves no partial file, and an existing OUT
// is replaced only by a complete copy (with -a, the copy starts from OUT's
// bytes and adds the new directories after its own).

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "tool_common.h"
#include "tool_fields.h"

using namespace varnex_tools;

namespace {

const uint64_t kClassicLimit = 0xFFFFFFFFull;   // a classic file ends below 4 GiB
const uint64_t kProgressMinimum = 64ull << 20;  // work below this shows no progress

void usage(FILE* out) {
  fprintf(out,
          "usage: %s [options] in.tif... out.tif\n"
          "Copy the directories of TIFF files into one TIFF file, re-encoding the image\n"
          "data; several inputs become one multi-page file.\n"
          "\n"
          "options:\n"
          "  -c none|lzw[:2|:3]|packbits\n"
          "                       compression (and LZW predictor: 2 horizontal, 3 floating\n"
          "                       point); default: each directory's own\n"
          "  -c g3|g3-2d|g4|rle   CCITT fax compression of 1-bit images: T.4 1D or 2D, T.6,\n"
          "                       Modified Huffman\n"
          "  -c deflate[:LEVEL][:2|:3], -c adobe[:LEVEL][:2|:3]\n"
          "                       Deflate (32946) or Adobe Deflate (8), LEVEL 1 to 12\n"
          "                       (default 6), then the predictor\n"
          "  -c jpeg[:Q][:r]      JPEG at quality Q (0-100, default 75); r: 8-bit RGB input\n"
          "                       is stored as YCbCr with 2x2 subsampling\n"
          "  -c webp[:LEVEL|:lossless]  WebP, lossy at quality LEVEL (1-100) or lossless\n"
          "  -c lerc[:deflate|:zstd]    LERC, lossless, optionally wrapped\n"
          "  -c zstd[:LEVEL][:2|:3]  ZSTD, LEVEL 1 to 22 (default 9), and the predictor\n"
          "  -c lzma[:PRESET]     LZMA, PRESET 0 to 9 (default 6)\n"
          "  -c jbig              JBIG, for 1-bit images\n"
          "  -r N                 write strips of N rows\n"
          "  -t                   write tiles (-w W and -l L give their size, multiples of 16)\n"
          "  -w W, -l L           tile width and length (imply -t)\n"
          "  -B, -L               big-endian or little-endian output (default: the first\n"
          "                       input's byte order)\n"
          "  -8                   BigTIFF output (chosen without -8 when a classic file would\n"
          "                       pass 4 GiB)\n"
          "  -p contig|separate   planar configuration (default: each directory's own)\n"
          "  -d N[,N...]          copy only these directories of each input (from 0)\n"
          "  -a                   append to out.tif instead of replacing it\n"
          "  -h                   print this help and exit (also --help)\n",
          g_progname);
}

struct Options {
  bool set_compression = false;
  uint16 compression = COMPRESSION_NONE;
  uint16 predictor = PREDICTOR_NONE;
  int level = -1;            // ZSTD level or LZMA preset; -1: the codec's default
  uint32 group3options = 0;  // with -c g3 and g3-2d
  int zip_level = 0;         // Deflate level, 0: the library's default
  int jpeg_quality = 75;
  bool jpeg_ycbcr = false;  // RGB input becomes YCbCr 2x2
  int webp_level = 0;       // 0: the codec's default quality; -1: lossless
  int lerc_wrap = 0;        // LERC_ADD_COMPRESSION
  uint32 rows = 0;          // 0: as the input
  bool tiles = false;
  uint32 tile_width = 0, tile_length = 0;  // 0: as the input, or the library's default
  char byte_order = 0;                     // 'b', 'l', or 0: as the first input
  bool big = false;
  uint16 planar = 0;  // 0: as the input
  std::vector<uint16> dirs;
  bool append = false;
};

// Names of tags registered for the output (the library keeps the pointers).
std::deque<std::string> g_tag_names;

// ---- Progress on a terminal ----

class Progress {
 public:
  Progress(const char* out, uint64_t total_bytes, size_t total_dirs)
      : out_(out),
        total_(total_bytes),
        dirs_(total_dirs),
        active_(isatty(2) && total_bytes >= kProgressMinimum) {}
  ~Progress() { finish(); }
  void directory(size_t n) {
    dir_ = n;
    show(true);
  }
  void add(uint64_t bytes) {
    done_ += bytes;
    show(false);
  }
  void finish() {
    if (active_ && shown_) {
      show(true);  // the final count
      fprintf(stderr, "\n");
    }
    active_ = false;
  }

 private:
  void show(bool force) {
    if (!active_) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const double now = static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
    if (!force && now - last_ < 0.25) return;
    last_ = now;
    shown_ = true;
    fprintf(stderr, "\r%s: directory %zu of %zu, %llu of %llu MiB", out_, dir_ + 1, dirs_,
            static_cast<unsigned long long>((done_ < total_ ? done_ : total_) >> 20),
            static_cast<unsigned long long>(total_ >> 20));
    fflush(stderr);
  }
  const char* out_;
  uint64_t total_;
  uint64_t done_ = 0;
  size_t dirs_;
  size_t dir_ = 0;
  bool active_;
  bool shown_ = false;
  double last_ = 0;
};

// ---- Geometry of one directory ----

bool isFax(uint16 compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
         compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

struct Layout {
  uint32 width = 0, length = 0;
  uint16 bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
  bool tiled = false;
  uint32 rows = 0;  // rows per strip, striped
  uint32 tile_width = 0, tile_length = 0;
  uint16 planes() const { return planar == PLANARCONFIG_SEPARATE ? spp : 1; }
  // Bytes of one row of one plane.
  uint64_t rowBytes() const {
    const uint64_t samples = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
    return (static_cast<uint64_t>(width) * samples * bps + 7) / 8;
  }
};

Layout inputLayout(TIFF* in) {
  Layout l;
  TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(in, TIFFTAG_IMAGELENGTH, &l.length);
  TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetField(in, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetField(in, TIFFTAG_PLANARCONFIG, &l.planar);
  l.tiled = TIFFIsTiled(in) != 0;
  if (l.tiled) {
    TIFFGetField(in, TIFFTAG_TILEWIDTH, &l.tile_width);
    TIFFGetField(in, TIFFTAG_TILELENGTH, &l.tile_length);
  } else if (!TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &l.rows) || l.rows > l.length) {
    l.rows = l.length;
  }
  return l;
}

// What copying one directory amounts to: its decoded bytes (for the progress
// line) and the most that its image data can take in the output (for the
// choice of BigTIFF).
struct Work {
  uint64_t decoded = 0;
  uint64_t written = 0;
};

Work imageWork(TIFF* in, const Options& opt) {
  const Layout l = inputLayout(in);
  Work w;
  w.decoded = l.rowBytes() * l.length * l.planes();
  // Tiles are written whole, padding included.
  uint32 tw = l.tile_width, tl = l.tile_length;
  const bool tiled = opt.tiles || (l.tiled && opt.rows == 0);
  if (opt.tiles) {
    if (!l.tiled) tw = tl = 0;
    if (opt.tile_width != 0) tw = opt.tile_width;
    if (opt.tile_length != 0) tl = opt.tile_length;
    uint32 dw = 0, dl = 0;
    TIFFDefaultTileSize(in, &dw, &dl);
    if (tw == 0) tw = dw;
    if (tl == 0) tl = dl;
  }
  w.written = w.decoded;
  if (tiled && tw != 0 && tl != 0) {
    Layout padded = l;
    padded.width = (l.width + tw - 1) / tw * tw;
    w.written = padded.rowBytes() * ((uint64_t{l.length} + tl - 1) / tl * tl) * l.planes();
  }
  // Compressed output is allowed its worst case; for LZW 12-bit codes for 8-bit input.
  uint16 compression = COMPRESSION_NONE;
  TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
  if (opt.set_compression) compression = opt.compression;
  if (compression == COMPRESSION_LZW) w.written += w.written / 2 + 4096;
  // CCITT codes take up to 6 bits a pixel on dithered images.
  if (isFax(compression)) w.written = w.written * 6 + 4096;
  // PackBits likewise: a header per 128 bytes, and two bytes more for each row.
  if (compression == COMPRESSION_PACKBITS) {
    const uint64_t samples = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.spp;
    const uint64_t row = tiled && tw != 0 ? (uint64_t{tw} * samples * l.bps + 7) / 8 : l.rowBytes();
    w.written += w.written / 128 + 2 * (w.written / (row != 0 ? row : 1) + 1) + 4096;
  }
  // Deflate's worst case: stored blocks, 5 bytes per 64 KiB, and 6 per unit.
  if (compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ADOBE_DEFLATE)
    w.written += w.written / 1024 + 4096;
  // ZSTD, LZMA and JBIG grow incompressible data by a small fraction at most.
  if (compression == COMPRESSION_ZSTD || compression == COMPRESSION_LZMA ||
      compression == COMPRESSION_JBIG)
    w.written += w.written / 32 + 4096;
  return w;
}

// The work of the current directory of `in` and of its SubIFDs, which are
// copied with it. Leaves `in` on the same directory.
bool directoryWork(TIFF* in, const Options& opt, Work* total) {
  const Work own = imageWork(in, opt);
  total->decoded += own.decoded;
  total->written += own.written;
  uint16 nsub = 0;
  uint64* suboffs = nullptr;
  if (!TIFFGetField(in, TIFFTAG_SUBIFD, &nsub, &suboffs) || nsub == 0) return true;
  const uint64 here = TIFFCurrentDirOffset(in);
  const std::vector<uint64> subs(suboffs, suboffs + nsub);
  for (uint64 off : subs) {
    if (!TIFFSetSubDirectory(in, off)) {
      if (errorCount() == 0)
        complain("cannot read the SubIFD at offset %llu", static_cast<unsigned long long>(off));
      return false;
    }
    const Work sub = imageWork(in, opt);
    total->decoded += sub.decoded;
    total->written += sub.written;
  }
  return TIFFSetSubDirectory(in, here) != 0;
}

// ---- Reading rows of the input ----

// Hands out rows of each plane of the input, decoding one strip or one row
// of tiles per plane at a time.
class RowSource {
 public:
  RowSource(TIFF* in, const Layout& l) : in_(in), l_(l), planes_(l.planes()) {}

  // Row `row` of plane `plane` in the input's layout; null after a failure
  // (reported by the library).
  const uint8_t* row(uint32 row, uint16 plane) {
    Plane& p = planes_[plane];
    const uint32 band = l_.tiled ? l_.tile_length : l_.rows;
    const uint32 first = row / band * band;
    if (!p.valid || p.first != first) {
      p.valid = l_.tiled ? loadTiles(&p, first, plane) : loadStrip(&p, row, plane);
      if (!p.valid) return nullptr;
      p.first = first;
    }
    return p.data.data() + static_cast<size_t>(row - first) * p.stride;
  }

 private:
  struct Plane {
    bool valid = false;
    uint32 first = 0;  // first row held
    size_t stride = 0;
    std::vector<uint8_t> data;
  };

  bool loadStrip(Plane* p, uint32 row, uint16 plane) {
    const tmsize_t size = TIFFStripSize(in_);
    if (size <= 0) return false;
    p->data.resize(static_cast<size_t>(size));
    p->stride = static_cast<size_t>(l_.rowBytes());
    const uint32 strip = TIFFComputeStrip(in_, row, plane);
    return TIFFReadEncodedStrip(in_, strip, p->data.data(), size) >= 0;
  }

  // One row of tiles, joined into full rows (tile widths hold whole bytes).
  bool loadTiles(Plane* p, uint32 first, uint16 plane) {
    const tmsize_t tilesize = TIFFTileSize(in_);
    const tmsize_t tilerow = TIFFTileRowSize(in_);
    if (tilesize <= 0 || tilerow <= 0) return false;
    const uint32 across = (l_.width + l_.tile_width - 1) / l_.tile_width;
    p->stride = static_cast<size_t>(tilerow) * across;
    p->data.assign(p->stride * l_.tile_length, 0);
    tile_.resize(static_cast<size_t>(tilesize));
    for (uint32 t = 0; t < across; t++) {
      if (TIFFReadTile(in_, tile_.data(), t * l_.tile_width, first, 0, plane) < 0) return false;
      for (uint32 j = 0; j < l_.tile_length; j++)
        memcpy(p->data.data() + j * p->stride + t * static_cast<size_t>(tilerow),
               tile_.data() + j * static_cast<size_t>(tilerow), static_cast<size_t>(tilerow));
    }
    return true;
  }

  TIFF* in_;
  Layout l_;
  std::vector<Plane> planes_;
  std::vector<uint8_t> tile_;
};

// ---- Copying one directory ----

class Copier {
 public:
  Copier(TIFF* out, const Options& opt, Progress* progress)
      : out_(out), opt_(opt), progress_(progress) {}

  // Copies the current directory of `in` with its EXIF directory (and, when
  // `subifds`, its SubIFDs) and writes it. Leaves `in` on the same directory.
  bool image(TIFF* in, const char* inname, bool subifds);

 private:
  bool exif(TIFF* in, uint64 offset, uint64* written);
  bool tags(TIFF* in, bool exif_dir);
  bool layout(TIFF* in, const Layout& il, Layout* ol);
  bool jpegLayout(TIFF* in, const Layout& il);
  bool data(TIFF* in, const Layout& il, const Layout& ol);
  bool sameLayout(TIFF* in, const Layout& ol);
  bool reLayout(TIFF* in, const Layout& il, const Layout& ol);
  bool back(TIFF* in, uint64 offset);
  bool faxFields(TIFF* in, uint16 compression);

  TIFF* out_;
  const Options& opt_;
  Progress* progress_;
};

// Returns `in` to the directory at `offset` after a detour.
bool Copier::back(TIFF* in, uint64 offset) {
  if (TIFFSetSubDirectory(in, offset)) return true;
  complain("cannot return to the directory at offset %llu",
           static_cast<unsigned long long>(offset));
  return false;
}

// The standard fields in the order they are set: the ones that others depend
// on first (SamplesPerPixel before ExtraSamples, BitsPerSample before ColorMap).
const uint32 kStandardTags[] = {
    TIFFTAG_IMAGEWIDTH,       TIFFTAG_IMAGELENGTH,
    TIFFTAG_BITSPERSAMPLE,    TIFFTAG_SAMPLESPERPIXEL,
    TIFFTAG_SAMPLEFORMAT,     TIFFTAG_PHOTOMETRIC,
    TIFFTAG_EXTRASAMPLES,     TIFFTAG_SUBFILETYPE,
    TIFFTAG_THRESHHOLDING,    TIFFTAG_FILLORDER,
    TIFFTAG_ORIENTATION,      TIFFTAG_MINSAMPLEVALUE,
    TIFFTAG_MAXSAMPLEVALUE,   TIFFTAG_SMINSAMPLEVALUE,
    TIFFTAG_SMAXSAMPLEVALUE,  TIFFTAG_XRESOLUTION,
    TIFFTAG_YRESOLUTION,      TIFFTAG_XPOSITION,
    TIFFTAG_YPOSITION,        TIFFTAG_RESOLUTIONUNIT,
    TIFFTAG_PAGENUMBER,       TIFFTAG_COLORMAP,
    TIFFTAG_HALFTONEHINTS,    TIFFTAG_TRANSFERFUNCTION,
    TIFFTAG_INKNAMES,         TIFFTAG_YCBCRSUBSAMPLING,
    TIFFTAG_YCBCRPOSITIONING, TIFFTAG_REFERENCEBLACKWHITE,
    TIFFTAG_IMAGEDEPTH,
};

// Tags that describe the input's compressed data and mean nothing once it is re-encoded:
// the old-style JPEG tables and interchange, and JPEG's abbreviated tables (a JPEG output
// writes its own).
bool describesStoredData(uint32 tag) {
  return tag == TIFFTAG_JPEGTABLES || (tag >= TIFFTAG_JPEGPROC && tag <= TIFFTAG_JPEGACTABLES);
}

// Copies the fields of the current directory of `in` that are not about its
// layout: the standard ones (image directories only) and every custom value.
bool Copier::tags(TIFF* in, bool exif_dir) {
  FieldValue v;
  if (!exif_dir) {
    for (uint32 tag : kStandardTags)
      if (getField(in, tag, &v) && !setField(out_, tag, v)) return false;
  }
  const int n = TIFFGetTagListCount(in);
  for (int i = 0; i < n; i++) {
    const uint32 tag = TIFFGetTagListEntry(in, i);
    const TIFFField* fip = TIFFFindField(in, tag, TIFF_ANY);
    if (fip == nullptr || shapeOf(tag) != Shape::kCustom || describesStoredData(tag)) continue;
    const TIFFDataType type = TIFFFieldDataType(fip);
    if (type == TIFF_IFD || type == TIFF_IFD8) {
      fprintf(stderr, "%s: Warning, tag %u (%s) points to a directory that is not copied.\n",
              currentFile(), tag, TIFFFieldName(fip) ? TIFFFieldName(fip) : "unknown");
      continue;
    }
    if (TIFFFindField(out_, tag, TIFF_ANY) == nullptr) {
      // A tag the library does not know: describe it to the output as it was read.
      g_tag_names.push_back(TIFFFieldName(fip) ? TIFFFieldName(fip) : "Tag " + std::to_string(tag));
      TIFFFieldInfo info = {tag, TIFF_VARIABLE2,        TIFF_VARIABLE2, type, FIELD_CUSTOM, 1,
                            1,   &g_tag_names.back()[0]};
      if (TIFFMergeFieldInfo(out_, &info, 1) != 0) return false;  // 0 on success
    }
    if (getField(in, tag, &v) && !setField(out_, tag, v)) return false;
  }
  return true;
}

// Writes the EXIF directory at `offset` of `in` as a custom directory of the
// output; the caller starts its image directory afterwards.
bool Copier::exif(TIFF* in, uint64 offset, uint64* written) {
  if (!TIFFReadEXIFDirectory(in, offset)) return false;
  TIFFFreeDirectory(out_);
  TIFFCreateEXIFDirectory(out_);
  const bool ok = tags(in, true) && TIFFWriteCustomDirectory(out_, written);
  TIFFFreeDirectory(out_);
  TIFFCreateDirectory(out_);
  return ok;
}

// The options tag of a CCITT output (from -c, or the input's own) and the input's fax
// bookkeeping tags.
bool Copier::faxFields(TIFF* in, uint16 compression) {
  uint32 options = 0, lines = 0;
  uint16 clean = 0;
  if (compression == COMPRESSION_CCITTFAX3) {
    if (opt_.set_compression)
      options = opt_.group3options;
    else
      TIFFGetField(in, TIFFTAG_GROUP3OPTIONS, &options);
    if (!TIFFSetField(out_, TIFFTAG_GROUP3OPTIONS, options)) return false;
  }
  if (compression == COMPRESSION_CCITTFAX4 && !opt_.set_compression &&
      TIFFGetField(in, TIFFTAG_GROUP4OPTIONS, &options) &&
      !TIFFSetField(out_, TIFFTAG_GROUP4OPTIONS, options))
    return false;
  uint16 incompression = COMPRESSION_NONE;
  TIFFGetField(in, TIFFTAG_COMPRESSION, &incompression);
  if (!isFax(incompression)) return true;
  if (TIFFGetField(in, TIFFTAG_BADFAXLINES, &lines) &&
      !TIFFSetField(out_, TIFFTAG_BADFAXLINES, lines))
    return false;
  if (TIFFGetField(in, TIFFTAG_CLEANFAXDATA, &clean) &&
      !TIFFSetField(out_, TIFFTAG_CLEANFAXDATA, clean))
    return false;
  if (TIFFGetField(in, TIFFTAG_CONSECUTIVEBADFAXLINES, &lines) &&
      !TIFFSetField(out_, TIFFTAG_CONSECUTIVEBADFAXLINES, lines))
    return false;
  return true;
}

bool Copier::layout(TIFF* in, const Layout& il, Layout* ol) {
  *ol = il;
  if (opt_.planar != 0) ol->planar = opt_.planar;
  if (il.spp == 1) ol->planar = PLANARCONFIG_CONTIG;
  uint16 compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
  TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
  bool set_predictor = TIFFGetField(in, TIFFTAG_PREDICTOR, &predictor) != 0;
  if (opt_.set_compression) {
    compression = opt_.compression;
    predictor = opt_.predictor;
    set_predictor = predictor != PREDICTOR_NONE;
  }
  const bool deflate =
      compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ADOBE_DEFLATE;
  const bool predicts = compression == COMPRESSION_LZW || compression == COMPRESSION_ZSTD ||
                        compression == COMPRESSION_LZMA || deflate;
  // Every scheme the library has can be written, but old-style JPEG.
  if (!TIFFIsCODECConfigured(compression) || compression == COMPRESSION_OJPEG) {
    complain("compression %u cannot be written; choose another with -c (see -h)", compression);
    return false;
  }
  if (isFax(compression) && (il.bps != 1 || il.spp != 1)) {
    complain("CCITT compression needs 1-bit images with one sample per pixel");
    return false;
  }
  if (opt_.tiles) {
    ol->tiled = true;
    if (!il.tiled) ol->tile_width = ol->tile_length = 0;
    if (opt_.tile_width != 0) ol->tile_width = opt_.tile_width;
    if (opt_.tile_length != 0) ol->tile_length = opt_.tile_length;
    if (ol->tile_width == 0 || ol->tile_length == 0) {
      uint32 tw = 0, tl = 0;
      TIFFDefaultTileSize(out_, &tw, &tl);
      if (ol->tile_width == 0) ol->tile_width = tw;
      if (ol->tile_length == 0) ol->tile_length = tl;
    }
  } else if (opt_.rows != 0) {
    ol->tiled = false;
    ol->rows = opt_.rows;
  }
  if (!TIFFSetField(out_, TIFFTAG_PLANARCONFIG, ol->planar) ||
      !TIFFSetField(out_, TIFFTAG_COMPRESSION, compression))
    return false;
  if (compression == COMPRESSION_JPEG && !jpegLayout(in, il)) return false;
  if (predicts && set_predictor && !TIFFSetField(out_, TIFFTAG_PREDICTOR, predictor)) return false;
  if (isFax(compression) && !faxFields(in, compression)) return false;
  if (deflate && opt_.zip_level != 0 && !TIFFSetField(out_, TIFFTAG_ZIPQUALITY, opt_.zip_level))
    return false;
  if (opt_.set_compression && compression == COMPRESSION_WEBP &&
      !(opt_.webp_level < 0
            ? TIFFSetField(out_, TIFFTAG_WEBP_LOSSLESS, 1)
            : opt_.webp_level == 0 || TIFFSetField(out_, TIFFTAG_WEBP_LEVEL, opt_.webp_level)))
    return false;
  if (opt_.set_compression && compression == COMPRESSION_LERC &&
      !TIFFSetField(out_, TIFFTAG_LERC_ADD_COMPRESSION, opt_.lerc_wrap))
    return false;
  if (opt_.set_compression && opt_.level >= 0) {
    const uint32 tag = compression == COMPRESSION_ZSTD ? TIFFTAG_ZSTD_LEVEL : TIFFTAG_LZMAPRESET;
    if (!TIFFSetField(out_, tag, opt_.level)) return false;
  }
  if (ol->tiled)
    return TIFFSetField(out_, TIFFTAG_TILEWIDTH, ol->tile_width) &&
           TIFFSetField(out_, TIFFTAG_TILELENGTH, ol->tile_length);
  if (ol->rows == 0) ol->rows = TIFFDefaultStripSize(out_, 0);
  return TIFFSetField(out_, TIFFTAG_ROWSPERSTRIP, ol->rows) != 0;
}

// JPEG output: the quality, and RGB input turned into YCbCr 2x2 when asked for (the codec
// converts the RGB rows it is given).
bool Copier::jpegLayout(TIFF* in, const Layout& il) {
  if (il.bps != 8) {
    complain("JPEG needs 8-bit samples, not %u-bit", il.bps);
    return false;
  }
  if (!TIFFSetField(out_, TIFFTAG_JPEGQUALITY, opt_.jpeg_quality)) return false;
  uint16 photometric = 0;
  TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
  if (!opt_.jpeg_ycbcr || photometric != PHOTOMETRIC_RGB || il.spp != 3) return true;
  return TIFFSetField(out_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR) &&
         TIFFSetField(out_, TIFFTAG_YCBCRSUBSAMPLING, 2, 2) &&
         TIFFSetField(out_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

bool Copier::image(TIFF* in, const char* inname, bool subifds) {
  const uint64 here = TIFFCurrentDirOffset(in);
  uint64 exifoff = 0, newexif = 0;
  if (TIFFGetField(in, TIFFTAG_EXIFIFD, &exifoff) && exifoff != 0) {
    if (!exif(in, exifoff, &newexif) || !back(in, here)) return false;
  }
  uint16 nsub = 0;
  uint64* suboffs = nullptr;
  std::vector<uint64> subs;
  if (TIFFGetField(in, TIFFTAG_SUBIFD, &nsub, &suboffs) && nsub != 0) {
    if (subifds) {
      subs.assign(suboffs, suboffs + nsub);
    } else {
      fprintf(stderr, "%s: Warning, SubIFDs of a SubIFD are not copied.\n", inname);
    }
  }
  // The public interface has no writer for GPS directories.
  uint64 gps = 0;
  if (TIFFGetField(in, TIFFTAG_GPSIFD, &gps) && gps != 0)
    fprintf(stderr, "%s: Warning, the GPS directory at offset %llu is not copied.\n", inname,
            static_cast<unsigned long long>(gps));
  const Layout il = inputLayout(in);
  Layout ol;
  if (!tags(in, false) || !layout(in, il, &ol)) return false;
  if (newexif != 0 && !TIFFSetField(out_, TIFFTAG_EXIFIFD, newexif)) return false;
  if (!subs.empty()) {
    std::vector<uint64> zeros(subs.size(), 0);  // filled in as the SubIFDs are written
    if (!TIFFSetField(out_, TIFFTAG_SUBIFD, static_cast<int>(zeros.size()), zeros.data()))
      return false;
  }
  if (!data(in, il, ol) || !TIFFWriteDirectory(out_)) return false;
  for (uint64 off : subs) {
    if (!TIFFSetSubDirectory(in, off) || !image(in, inname, false)) return false;
  }
  return subs.empty() || back(in, here);
}

bool Copier::data(TIFF* in, const Layout& il, const Layout& ol) {
  if (il.width == 0 || il.length == 0) return true;
  uint16 photometric = 0, hs = 1, vs = 1;
  TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
  const bool same = il.tiled == ol.tiled && il.planar == ol.planar &&
                    (il.tiled ? il.tile_width == ol.tile_width && il.tile_length == ol.tile_length
                              : il.rows == ol.rows);
  if (same) return sameLayout(in, ol);
  if (photometric == PHOTOMETRIC_YCBCR && (hs != 1 || vs != 1)) {
    complain("the strip or tile layout of a subsampled YCbCr image cannot be changed");
    return false;
  }
  if (il.planar != ol.planar && il.spp > 1 && il.bps % 8 != 0) {
    complain("the planar configuration of an image with %u-bit samples cannot be changed", il.bps);
    return false;
  }
  if (il.tiled && (static_cast<uint64_t>(il.tile_width) * il.bps *
                   (il.planar == PLANARCONFIG_SEPARATE ? 1 : il.spp)) %
                          8 !=
                      0) {
    complain("tiles of %u pixels do not end on a byte; the layout cannot be changed",
             il.tile_width);
    return false;
  }
  return reLayout(in, il, ol);
}

// The output has the input's strips or tiles: each is decoded and encoded again.
bool Copier::sameLayout(TIFF* in, const Layout& ol) {
  const bool tiled = ol.tiled;
  const tmsize_t size = tiled ? TIFFTileSize(in) : TIFFStripSize(in);
  const uint32 n = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
  if (size <= 0) return false;
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  for (uint32 k = 0; k < n; k++) {
    const tmsize_t got = tiled ? TIFFReadEncodedTile(in, k, buf.data(), size)
                               : TIFFReadEncodedStrip(in, k, buf.data(), size);
    if (got < 0) return false;
    const tmsize_t put = tiled ? TIFFWriteEncodedTile(out_, k, buf.data(), got)
                               : TIFFWriteEncodedStrip(out_, k, buf.data(), got);
    if (put < 0) return false;
    progress_->add(static_cast<uint64_t>(got));
  }
  return true;
}

// The output's layout differs: rows are gathered from the input's strips or
// tiles, converted between contiguous and separate planes when asked, and
// written one output strip, or one row of output tiles, at a time.
bool Copier::reLayout(TIFF* in, const Layout& il, const Layout& ol) {
  RowSource source(in, il);
  const size_t outrow = static_cast<size_t>(ol.rowBytes());
  const size_t bytes = il.bps / 8;  // bytes per sample when planes are converted
  std::vector<uint8_t> tmp(outrow);
  // Row `r` of output plane `s` into `dst`.
  auto convert = [&](uint32 r, uint16 s, uint8_t* dst) -> bool {
    if (il.planar == ol.planar) {
      const uint8_t* src = source.row(r, s);
      if (src == nullptr) return false;
      memcpy(dst, src, outrow);
    } else if (ol.planar == PLANARCONFIG_SEPARATE) {  // pick sample s of each pixel
      const uint8_t* src = source.row(r, 0);
      if (src == nullptr) return false;
      for (uint32 x = 0; x < il.width; x++)
        memcpy(dst + x * bytes, src + (static_cast<size_t>(x) * il.spp + s) * bytes, bytes);
    } else {  // interleave the planes
      for (uint16 p = 0; p < il.spp; p++) {
        const uint8_t* src = source.row(r, p);
        if (src == nullptr) return false;
        for (uint32 x = 0; x < il.width; x++)
          memcpy(dst + (static_cast<size_t>(x) * il.spp + p) * bytes, src + x * bytes, bytes);
      }
    }
    return true;
  };

  const uint32 band = ol.tiled ? ol.tile_length : ol.rows;
  const uint32 bands = (il.length + band - 1) / band;
  if (!ol.tiled) {
    const uint32 per_plane = bands;
    std::vector<uint8_t> strip(outrow * band);
    for (uint32 b = 0; b < bands; b++) {
      const uint32 first = b * band, nrows = il.length - first < band ? il.length - first : band;
      for (uint16 s = 0; s < ol.planes(); s++) {
        for (uint32 j = 0; j < nrows; j++)
          if (!convert(first + j, s, strip.data() + j * outrow)) return false;
        const tmsize_t cc = static_cast<tmsize_t>(nrows * outrow);
        if (TIFFWriteEncodedStrip(out_, s * per_plane + b, strip.data(), cc) < 0) return false;
        progress_->add(static_cast<uint64_t>(cc));
      }
    }
    return true;
  }
  const tmsize_t tilesize = TIFFTileSize(out_);
  const size_t tilerow = static_cast<size_t>(TIFFTileRowSize(out_));
  if (tilesize <= 0 || tilerow == 0) return false;
  const uint32 across = (il.width + ol.tile_width - 1) / ol.tile_width;
  const size_t stride = tilerow * across;
  std::vector<uint8_t> rows(stride * band), tile(static_cast<size_t>(tilesize));
  for (uint32 b = 0; b < bands; b++) {
    const uint32 first = b * band;
    for (uint16 s = 0; s < ol.planes(); s++) {
      std::fill(rows.begin(), rows.end(), 0);  // beyond the image: zero
      for (uint32 j = 0; j < band && first + j < il.length; j++)
        if (!convert(first + j, s, rows.data() + j * stride)) return false;
      for (uint32 t = 0; t < across; t++) {
        for (uint32 j = 0; j < band; j++)
          memcpy(tile.data() + j * tilerow, rows.data() + j * stride + t * tilerow, tilerow);
        const uint32 index = TIFFComputeTile(out_, t * ol.tile_width, first, 0, s);
        if (TIFFWriteEncodedTile(out_, index, tile.data(), tilesize) < 0) return false;
      }
      progress_->add(static_cast<uint64_t>(stride) * band);
    }
  }
  return true;
}

// ---- The whole copy ----

struct Input {
  const char* name;
  std::vector<uint16> dirs;
};

// Opens an input for reading. Large single uncompressed strips are read in
// pieces ('C'), so that they need no buffer of their own size, and the file is
// read rather than mapped ('m'): the pages of a mapping stay resident as they
// are touched, and a copy touches them all.
TIFF* openInput(const char* name) {
  setCurrentFile(name);
  TIFF* in = TIFFOpen(name, "rCm");
  if (in == nullptr) {
    if (errorCount() == 0) complain("cannot open file");
    return nullptr;
  }
  nameHandle(in, name);
  return in;
}

// Chooses the directories of each input and adds up the work of copying them.
bool survey(const std::vector<const char*>& names, const Options& opt, std::vector<Input>* inputs,
            Work* total, char* byte_order) {
  *total = Work();
  for (const char* name : names) {
    TIFF* in = openInput(name);
    if (in == nullptr) return false;
    if (*byte_order == 0) *byte_order = TIFFIsBigEndian(in) ? 'b' : 'l';
    Input input{name, {}};
    const uint16 n = TIFFNumberOfDirectories(in);
    if (opt.dirs.empty()) {
      for (uint16 d = 0; d < n; d++) input.dirs.push_back(d);
    } else {
      input.dirs = opt.dirs;
    }
    bool ok = errorCount() == 0;
    for (uint16 d : input.dirs) {
      if (!ok) break;
      if (d >= n || !TIFFSetDirectory(in, d)) {
        complain("no directory %u", d);
        ok = false;
      } else if (!directoryWork(in, opt, total)) {
        ok = false;
      }
    }
    closeNamed(in);
    if (!ok || errorCount() != 0) return false;
    inputs->push_back(input);
  }
  return true;
}

// Whether the file starts with a BigTIFF header.
bool isBigTiff(const char* name) {
  unsigned char head[4] = {0, 0, 0, 0};
  FILE* f = fopen(name, "rb");
  if (f == nullptr) return false;
  const bool read = fread(head, 1, sizeof head, f) == sizeof head;
  fclose(f);
  return read && ((head[0] == 'I' && head[2] == 43) || (head[0] == 'M' && head[3] == 43));
}

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool copy(const std::vector<const char*>& names, const char* outname, Options opt) {
  for (const char* name : names) {
    if (sameFile(name, outname)) {
      setCurrentFile(outname);
      complain("the output is also an input");
      return false;
    }
  }
  std::vector<Input> inputs;
  Work total;
  char byte_order = opt.byte_order;
  if (!survey(names, opt, &inputs, &total, &byte_order)) return false;
  size_t ndirs = 0;
  for (const Input& input : inputs) ndirs += input.dirs.size();

  setCurrentFile(outname);
  struct stat st;
  const bool appending = opt.append && stat(outname, &st) == 0;
  TempFile temp(outname);
  if (!temp.open(appending)) return false;
  // A classic file holds less than 4 GiB; directories and tags are allowed 16 MiB.
  const uint64_t room =
      (appending ? static_cast<uint64_t>(st.st_size) : 16) + total.written + (uint64_t{1} << 24);
  const bool big = opt.big || room > kClassicLimit;
  if (appending && big && !isBigTiff(outname)) {
    if (opt.big)
      complain("-8 cannot turn this classic TIFF file into BigTIFF; copy into a new file");
    else
      complain(
          "the copy could pass the 4 GiB limit of this classic TIFF file; copy into a new "
          "BigTIFF file instead (-8)");
    return false;
  }
  std::string mode = appending ? "a" : "w";
  if (!appending) mode += byte_order;
  if (!appending && big) mode += '8';
  if (lseek(temp.fd(), 0, SEEK_SET) != 0) {
    complain("cannot write %s: %s", temp.path().c_str(), strerror(errno));
    return false;
  }
  const int fd = dup(temp.fd());
  TIFF* out = fd >= 0 ? TIFFFdOpen(fd, outname, mode.c_str()) : nullptr;
  if (out == nullptr) {
    if (fd >= 0) close(fd);
    if (errorCount() == 0) complain("cannot create the output");
    return false;
  }
  nameHandle(out, outname);
  bool ok = true;
  {
    Progress progress(outname, total.decoded, ndirs);
    Copier copier(out, opt, &progress);
    size_t done = 0;
    for (const Input& input : inputs) {
      if (!ok) break;
      TIFF* in = openInput(input.name);
      if (in == nullptr) {
        ok = false;
        break;
      }
      for (uint16 d : input.dirs) {
        progress.directory(done++);
        if (!TIFFSetDirectory(in, d) || !copier.image(in, input.name, true) || errorCount() != 0) {
          ok = false;
          break;
        }
      }
      closeNamed(in);
      ok = ok && errorCount() == 0;
    }
  }
  setCurrentFile(outname);
  closeNamed(out);
  ok = ok && errorCount() == 0;
  return ok && temp.commit();
}

bool parseCompression(const char* val, Options* opt) {
  if (val == nullptr) return false;
  opt->set_compression = true;
  opt->predictor = PREDICTOR_NONE;
  opt->level = -1;
  static const struct {
    const char* name;
    uint16 compression;
    uint32 group3options;
  } kFax[] = {{"g3", COMPRESSION_CCITTFAX3, 0},
              {"g3-2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
              {"g4", COMPRESSION_CCITTFAX4, 0},
              {"rle", COMPRESSION_CCITTRLE, 0}};
  for (const auto& f : kFax) {
    if (strcmp(val, f.name) == 0) {
      opt->compression = f.compression;
      opt->group3options = f.group3options;
      return true;
    }
  }
  if (strcmp(val, "none") == 0) {
    opt->compression = COMPRESSION_NONE;
    return true;
  }
  if (strncmp(val, "webp", 4) == 0 && (val[4] == '\0' || val[4] == ':')) {
    opt->compression = COMPRESSION_WEBP;
    opt->webp_level = 0;
    if (val[4] == '\0') return true;
    if (strcmp(val + 5, "lossless") == 0) {
      opt->webp_level = -1;
      return true;
    }
    uint64_t level = 0;
    if (!parseUnsigned(val + 5, 100, &level) || level == 0) return false;
    opt->webp_level = static_cast<int>(level);
    return true;
  }
  if (strncmp(val, "lerc", 4) == 0 && (val[4] == '\0' || val[4] == ':')) {
    opt->compression = COMPRESSION_LERC;
    opt->lerc_wrap = LERC_ADD_COMPRESSION_NONE;
    if (val[4] == '\0') return true;
    if (strcmp(val + 5, "deflate") == 0)
      opt->lerc_wrap = LERC_ADD_COMPRESSION_DEFLATE;
    else if (strcmp(val + 5, "zstd") == 0)
      opt->lerc_wrap = LERC_ADD_COMPRESSION_ZSTD;
    else
      return false;
    return true;
  }
  if (strcmp(val, "jbig") == 0) {
    opt->compression = COMPRESSION_JBIG;
    return true;
  }
  if (strcmp(val, "packbits") == 0) {
    opt->compression = COMPRESSION_PACKBITS;
    return true;
  }
  if (strncmp(val, "jpeg", 4) == 0) {
    opt->compression = COMPRESSION_JPEG;
    for (const char* p = val + 4; *p != '\0';) {
      if (*p++ != ':') return false;
      if (*p == 'r') {
        opt->jpeg_ycbcr = true;
        p++;
        continue;
      }
      uint64_t q = 0;
      const char* end = strchr(p, ':');
      const std::string number(p, end ? static_cast<size_t>(end - p) : strlen(p));
      if (!parseUnsigned(number.c_str(), 100, &q)) return false;
      opt->jpeg_quality = static_cast<int>(q);
      p += number.size();
    }
    return true;
  }
  // The fields after the name: deflate, adobe and zstd take a level and then a predictor
  // (a single number is the level), lzma a preset, lzw a predictor.
  const char* rest = nullptr;
  int min_level = 0, max_level = -1;
  bool predictor = false;
  opt->zip_level = 0;
  if (strncmp(val, "lzw", 3) == 0) {
    opt->compression = COMPRESSION_LZW;
    rest = val + 3;
    predictor = true;
  } else if (strncmp(val, "deflate", 7) == 0 || strncmp(val, "adobe", 5) == 0) {
    const bool adobe = val[0] == 'a';
    opt->compression = adobe ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_DEFLATE;
    rest = val + (adobe ? 5 : 7);
    min_level = 1;
    max_level = 12;
    predictor = true;
  } else if (strncmp(val, "zstd", 4) == 0) {
    opt->compression = COMPRESSION_ZSTD;
    rest = val + 4;
    min_level = 1;
    max_level = 22;
    predictor = true;
  } else if (strncmp(val, "lzma", 4) == 0) {
    opt->compression = COMPRESSION_LZMA;
    rest = val + 4;
    max_level = 9;
  } else {
    return false;
  }
  std::vector<std::string> fields;
  for (const char* p = rest; *p != '\0';) {
    if (*p != ':') return false;
    const char* end = strchr(p + 1, ':');
    fields.emplace_back(p + 1, end ? end : p + strlen(p));
    p = end ? end : p + strlen(p);
  }
  size_t next = 0;
  if (max_level >= 0 && next < fields.size()) {
    uint64_t n = 0;
    if (!parseUnsigned(fields[next].c_str(), static_cast<uint64_t>(max_level), &n) ||
        n < static_cast<uint64_t>(min_level))
      return false;
    if (opt->compression == COMPRESSION_DEFLATE || opt->compression == COMPRESSION_ADOBE_DEFLATE)
      opt->zip_level = static_cast<int>(n);
    else
      opt->level = static_cast<int>(n);
    next++;
  }
  if (predictor && next < fields.size()) {
    if (fields[next] == "2")
      opt->predictor = PREDICTOR_HORIZONTAL;
    else if (fields[next] == "3")
      opt->predictor = PREDICTOR_FLOATINGPOINT;
    else if (fields[next] != "1")
      return false;
    next++;
  }
  return next == fields.size();
}

bool parseDirs(const char* val, std::vector<uint16>* dirs) {
  if (val == nullptr || *val == '\0') return false;
  std::string s = val;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = s.find(',', start);
    const std::string item = s.substr(start, comma == std::string::npos ? comma : comma - start);
    uint64_t n = 0;
    if (!parseUnsigned(item.c_str(), 65534, &n)) return false;
    dirs->push_back(static_cast<uint16>(n));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName(argc, argv);
  Options opt;
  int status = 0;
  const int i = readOptions(
      argc, argv, usage,
      [&](char letter, const auto& value) -> const char* {
        uint64_t n = 0;
        switch (letter) {
          case 'c':
            return parseCompression(value(), &opt)
                       ? nullptr
                       : "-c needs a compression of the list that -h prints";
          case 'r':
            if (!parseUnsigned(value(), UINT32_MAX, &n) || n == 0)
              return "-r needs a number of rows (1 or more)";
            opt.rows = static_cast<uint32>(n);
            return nullptr;
          case 't':
            opt.tiles = true;
            return nullptr;
          case 'w':
          case 'l':
            if (!parseUnsigned(value(), UINT32_MAX, &n) || n == 0 || n % 16 != 0)
              return letter == 'w' ? "-w needs a tile width, a multiple of 16"
                                   : "-l needs a tile length, a multiple of 16";
            (letter == 'w' ? opt.tile_width : opt.tile_length) = static_cast<uint32>(n);
            opt.tiles = true;
            return nullptr;
          case 'B':
          case 'L':
            opt.byte_order = letter == 'B' ? 'b' : 'l';
            return nullptr;
          case '8':
            opt.big = true;
            return nullptr;
          case 'p': {
            const char* val = value();
            if (val != nullptr && strcmp(val, "contig") == 0)
              opt.planar = PLANARCONFIG_CONTIG;
            else if (val != nullptr && strcmp(val, "separate") == 0)
              opt.planar = PLANARCONFIG_SEPARATE;
            else
              return "-p needs contig or separate";
            return nullptr;
          }
          case 'd':
            return parseDirs(value(), &opt.dirs) ? nullptr
                                                 : "-d needs directory numbers separated by commas";
          case 'a':
            opt.append = true;
            return nullptr;
          default:
            return kUnknownOption;
        }
      },
      &status);
  if (i < 0) return status;
  if (opt.tiles && opt.rows != 0) return badUsage(usage, "-r and -t cannot be used together");
  if (argc - i < 2) return badUsage(usage, nullptr);
  std::vector<const char*> inputs(argv + i, argv + argc - 1);
  installDiagnostics();
  return copy(inputs, argv[argc - 1], opt) ? 0 : 1;
}
