// Speed of JPEG (7) against libjpeg-turbo called directly, in one run, on JPEG versions of the
// photographs of $VARNEX_BENCH_IMAGES (default /work/shared/bench-images): kodim02, kodim13
// and kodim23, written by Varnex as YCbCr 2x2 and RGB, in strips of 16 rows and 128x128
// tiles, with JPEGTables.
//
//   BM_Decode{Varnex,Libjpeg}/<layout>/<mode>   whole strips or tiles, raw data units (mode 0)
//                                               or RGB (mode 1); libjpeg reads the same stored
//                                               interchanges (JPEGTables first) into the same
//                                               buffers (raw: its component rows)
//   BM_Encode{Varnex,Libjpeg}/<layout>          quality 75 from RGB (YCbCr 2x2 strips and
//                                               tiles: libjpeg converts; RGB: none)
//   BM_RgbaImage / BM_RgbStripsPacked           TIFFReadRGBAImage of the YCbCr 2x2 strips
//                                               against RGB-mode strip reads plus packing
// Every benchmark reports the decoded (or encoded) pixel bytes per second.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/mem_stream.h"
#include "tiffio.h"

namespace {

using varnex_test::MemStream;
using varnex_test::TiffPtr;
using Bytes = std::vector<uint8_t>;

// One photograph as tightly packed 8-bit RGB, so pixel (x, y) starts at byte (y * w + x) * 3.
struct Photo {
  uint32 w = 0, h = 0;
  Bytes rgb;
};

std::string ImagesDir() {
  const char* env = std::getenv("VARNEX_BENCH_IMAGES");
  return env ? env : "/work/shared/bench-images";
}

// Loads the photographs on first use and keeps them for the life of the process. A file that
// cannot be opened is left out, so an index here is a position among the images found, not among
// the names listed.
const std::vector<Photo>& Photos() {
  static std::vector<Photo> photos = [] {
    std::vector<Photo> v;
    for (const char* name :
         {"kodim02_rgb8_none.tif", "kodim13_rgb8_none.tif", "kodim23_rgb8_lzw.tif"}) {
      TIFF* tif = TIFFOpen((ImagesDir() + "/" + name).c_str(), "r");
      if (!tif) continue;
      Photo p;
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.w);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.h);
      p.rgb.resize(size_t(p.w) * p.h * 3);
      // Rows are read in ascending order, which compressed strips need because a scanline can only
      // be reached by decoding those before it.
      for (uint32 y = 0; y < p.h; y++) TIFFReadScanline(tif, &p.rgb[size_t(y) * p.w * 3], y, 0);
      TIFFClose(tif);
      v.push_back(std::move(p));
    }
    return v;
  }();
  return photos;
}

// The values 0 to 2 serve as benchmark arguments and as the column of the cache in File, so a new
// layout also needs a larger cache and a new factor there.
enum Layout { kYCbCrStrips, kYCbCrTiles, kRgbStrips };
// With 2x2 subsampling an MCU covers 16x16 pixels, so both sizes must be multiples of 16 for each
// strip or tile to be made of whole MCUs.
constexpr uint32 kRows = 16, kTile = 128;

void SetUp(TIFF* tif, const Photo& p, Layout l) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l == kRgbStrips ? PHOTOMETRIC_RGB : PHOTOMETRIC_YCBCR);
  // Has to precede the quality and colour mode tags, which are pseudo-tags that exist only once
  // the JPEG codec is in place.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 75);
  if (l != kRgbStrips) {
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    // Lets the caller hand over full RGB pixels, with conversion and subsampling done by the
    // codec. Without it, the data would have to arrive as subsampled YCbCr blocks.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (l == kYCbCrTiles) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
  }
}

// The RGB data of each unit of the layout (tiles padded with the edge pixels).
std::vector<Bytes> Units(const Photo& p, Layout l) {
  std::vector<Bytes> units;
  if (l != kYCbCrTiles) {
    // The last strip is cut to the rows that remain: a height of 40 gives strips of 16, 16 and 8
    // rows.
    for (uint32 y = 0; y < p.h; y += kRows) {
      const uint32 n = std::min(kRows, p.h - y);
      units.emplace_back(p.rgb.begin() + size_t(y) * p.w * 3,
                         p.rgb.begin() + size_t(y + n) * p.w * 3);
    }
    return units;
  }
  // Tiles go left to right and then top to bottom, which is TIFF's tile numbering, so the index in
  // the vector is also the tile number for WriteUnits. Coordinates past the edge are clamped: in
  // an image 200 pixels wide, column 100 of the tile at tx = 128 would be 228 and takes column 199
  // instead.
  for (uint32 ty = 0; ty < p.h; ty += kTile)
    for (uint32 tx = 0; tx < p.w; tx += kTile) {
      Bytes t(size_t(kTile) * kTile * 3);
      for (uint32 y = 0; y < kTile; y++)
        for (uint32 x = 0; x < kTile; x++)
          std::memcpy(
              &t[(size_t(y) * kTile + x) * 3],
              &p.rgb[(size_t(std::min(ty + y, p.h - 1)) * p.w + std::min(tx + x, p.w - 1)) * 3], 3);
      units.push_back(std::move(t));
    }
  return units;
}

// Stores units[i] as strip or tile i and stops at the first one whose full size is not accepted.
bool WriteUnits(TIFF* tif, Layout l, const std::vector<Bytes>& units) {
  for (size_t i = 0; i < units.size(); i++) {
    const tmsize_t n = tmsize_t(units[i].size());
    // The TIFF write functions take a non-const pointer, hence the cast.
    void* d = const_cast<uint8_t*>(units[i].data());
    if ((l == kYCbCrTiles ? TIFFWriteEncodedTile(tif, uint32(i), d, n)
                          : TIFFWriteEncodedStrip(tif, uint32(i), d, n)) != n)
      return false;
  }
  return true;
}

// One photograph in one layout: the complete TIFF for Varnex, and its pieces taken apart so that
// libjpeg can decode the same stored bytes without a TIFF reader.
struct JpegFile {
  Bytes file;
  Bytes tables;
  std::vector<Bytes> units;       // the stored interchanges
  tmsize_t unitsize[2] = {0, 0};  // decoded bytes of a unit, raw and RGB mode
};

// Builds the file for a photograph and layout on the first call and returns the cached one
// afterwards; a non-empty file marks an entry as built. The slot is photo * 3 + l, so photograph 2
// in tiles is entry 7. The vector is never resized, so returned references stay valid.
const JpegFile& File(size_t photo, Layout l) {
  static std::vector<JpegFile> cache(3 * 3);
  JpegFile& f = cache[photo * 3 + l];
  if (!f.file.empty()) return f;
  const Photo& p = Photos()[photo];
  MemStream out;
  {
    // The writer lives only in this block, so the file is finished before its bytes are copied
    // below.
    TiffPtr tif(out.Open("w"));
    SetUp(tif.get(), p, l);
    if (!WriteUnits(tif.get(), l, Units(p, l))) std::fprintf(stderr, "JPEG write failed\n");
  }
  f.file = out.bytes();
  MemStream in(f.file);
  TiffPtr tif(in.Open("r"));
  uint32 n = 0;
  void* t = nullptr;
  // The pointer returned belongs to the TIFF handle, so the tables are copied while it is still
  // open.
  if (TIFFGetField(tif.get(), TIFFTAG_JPEGTABLES, &n, &t))
    f.tables.assign((uint8_t*)t, (uint8_t*)t + n);
  const bool tiled = TIFFIsTiled(tif.get());
  const uint32 count = tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
  for (uint32 i = 0; i < count; i++) {
    // Sized by the stored byte count, because the raw reads copy the compressed data unchanged.
    Bytes u(size_t(TIFFGetStrileByteCount(tif.get(), i)));
    if (tiled)
      TIFFReadRawTile(tif.get(), i, u.data(), tmsize_t(u.size()));
    else
      TIFFReadRawStrip(tif.get(), i, u.data(), tmsize_t(u.size()));
    f.units.push_back(std::move(u));
  }
  // Must be taken before the colour mode is changed, since the mode alters what the size functions
  // return. For a 128x128 tile with 2x2 subsampling, raw mode needs 64 * 64 * 6 = 24576 bytes and
  // RGB mode 128 * 128 * 3 = 49152.
  f.unitsize[0] = tiled ? TIFFTileSize(tif.get()) : TIFFStripSize(tif.get());
  TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  f.unitsize[1] = tiled ? TIFFTileSize(tif.get()) : TIFFStripSize(tif.get());
  return f;
}

// Each benchmark calls this first and returns if it is false, so an empty image directory shows as
// a skipped benchmark and not as a rate computed from nothing.
bool HavePhotos(benchmark::State& state) {
  if (!Photos().empty()) return true;
  state.SkipWithError("no bench images (set VARNEX_BENCH_IMAGES)");
  return false;
}

// Counts full RGB bytes of all photographs whatever the mode. Raw decoding delivers fewer bytes,
// but its rate is still given per RGB byte, which keeps modes and libraries comparable.
uint64_t PixelBytes() {
  uint64_t n = 0;
  for (const Photo& p : Photos()) n += p.rgb.size();
  return n;
}

// ---- Decoding ----

void BM_DecodeVarnex(benchmark::State& state) {
  if (!HavePhotos(state)) return;
  const Layout l = Layout(state.range(0));
  const bool rgb = state.range(1) != 0;
  for (auto _ : state) {
    for (size_t i = 0; i < Photos().size(); i++) {
      const JpegFile& f = File(i, l);
      MemStream in(f.file);
      // The file is opened anew for each photograph in each iteration, so reading the directory is
      // part of the time measured.
      TiffPtr tif(in.Open("r"));
      if (rgb) TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      // The bool picks the entry of unitsize: 0 for raw data units, 1 for RGB.
      Bytes buf(size_t(f.unitsize[rgb]));
      for (uint32 u = 0; u < f.units.size(); u++) {
        const tmsize_t got = l == kYCbCrTiles ? TIFFReadEncodedTile(tif.get(), u, buf.data(), -1)
                                              : TIFFReadEncodedStrip(tif.get(), u, buf.data(), -1);
        if (got <= 0) state.SkipWithError("decode failed");
      }
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * PixelBytes()));
}

void BM_DecodeLibjpeg(benchmark::State& state) {
  if (!HavePhotos(state)) return;
  const Layout l = Layout(state.range(0));
  const bool rgb = state.range(1) != 0;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  // The standard handler prints a message and exits the process on a fatal error, so the calls
  // below have no return values to check for that case.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  for (auto _ : state) {
    for (size_t i = 0; i < Photos().size(); i++) {
      const JpegFile& f = File(i, l);
      Bytes buf(size_t(f.unitsize[1]));  // RGB rows, or the component rows below
      std::vector<JSAMPROW> rows;
      for (const Bytes& unit : f.units) {
        // The previous unit ends without jpeg_finish_decompress, so the object is brought back to
        // its starting state here. Aborting keeps the quantization and Huffman tables, and does no
        // harm before the first unit.
        jpeg_abort_decompress(&d);
        if (!f.tables.empty()) {
          jpeg_mem_src(&d, f.tables.data(), (unsigned long)f.tables.size());
          // FALSE lets the header reader accept a stream that contains tables and no image. With
          // TRUE that would be an error.
          jpeg_read_header(&d, FALSE);
        }
        jpeg_mem_src(&d, unit.data(), (unsigned long)unit.size());
        jpeg_read_header(&d, TRUE);
        const bool raw = !rgb && l != kRgbStrips;
        // Setting both colour spaces explicitly overrides libjpeg's guess from the markers. Equal
        // values mean no conversion, which is how RGB strips pass through unchanged. These fields
        // count only between jpeg_read_header and jpeg_start_decompress.
        d.jpeg_color_space = l == kRgbStrips ? JCS_UNKNOWN : JCS_YCbCr;
        d.out_color_space = rgb && l != kRgbStrips ? JCS_RGB : d.jpeg_color_space;
        d.raw_data_out = raw ? TRUE : FALSE;
        jpeg_start_decompress(&d);
        if (raw) {
          // One iMCU row of the three components at a time, into the buffer.
          JSAMPROW* planes[3];
          // Holds 32 row pointers: 16 for the first component, then 8 each for the other two,
          // starting at entries 16 and 24.
          rows.resize(32);
          uint8_t* p = buf.data();
          for (int c = 0; c < 3; c++) {
            planes[c] = &rows[c == 0 ? 0 : 8 + c * 8];
            // An MCU row with 2x2 subsampling has 16 luma rows and 8 rows of each chroma
            // component. For a tile 128 pixels wide that is 16 * 128 + 2 * 8 * 64 = 3072 bytes.
            // The pointers are set once, so each MCU row overwrites the one before.
            const int n = c == 0 ? 16 : 8;
            for (int r = 0; r < n; r++, p += d.comp_info[c].width_in_blocks * DCTSIZE)
              planes[c][r] = p;
          }
          while (d.output_scanline < d.output_height) jpeg_read_raw_data(&d, planes, 16);
        } else {
          const size_t stride = size_t(d.output_width) * d.output_components;
          while (d.output_scanline < d.output_height) {
            JSAMPROW row[16];
            for (int r = 0; r < 16; r++)
              row[r] = &buf[size_t(std::min(d.output_scanline + r, d.output_height - 1)) * stride];
            // libjpeg may deliver fewer rows than asked for, so the pointers are rebuilt from
            // output_scanline each time round. Near the end they are clamped to the last row,
            // which keeps every pointer inside the buffer.
            jpeg_read_scanlines(&d, row, 16);
          }
        }
      }
      benchmark::DoNotOptimize(buf.data());
    }
  }
  jpeg_destroy_decompress(&d);
  state.SetBytesProcessed(int64_t(state.iterations() * PixelBytes()));
}

// Registers five combinations. RGB strips need no colour conversion, so mode 1 would repeat mode 0
// and is left out.
void DecodeArgs(benchmark::internal::Benchmark* b) {
  for (int l : {kYCbCrStrips, kYCbCrTiles, kRgbStrips})
    for (int m : {0, 1})
      if (!(l == kRgbStrips && m == 1)) b->Args({l, m});
}
BENCHMARK(BM_DecodeVarnex)->Apply(DecodeArgs);
BENCHMARK(BM_DecodeLibjpeg)->Apply(DecodeArgs);

// ---- Encoding ----

void BM_EncodeVarnex(benchmark::State& state) {
  if (!HavePhotos(state)) return;
  const Layout l = Layout(state.range(0));
  std::vector<std::vector<Bytes>> units;
  // Cutting the photographs into units happens before the loop, so only the encoding and file
  // writing are timed.
  for (const Photo& p : Photos()) units.push_back(Units(p, l));
  for (auto _ : state) {
    for (size_t i = 0; i < Photos().size(); i++) {
      MemStream out;
      TiffPtr tif(out.Open("w"));
      SetUp(tif.get(), Photos()[i], l);
      if (!WriteUnits(tif.get(), l, units[i])) state.SkipWithError("encode failed");
      // Closes the file inside the iteration, so that writing the directory is timed and the bytes
      // are complete when they are used.
      tif.reset();
      benchmark::DoNotOptimize(out.bytes().data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * PixelBytes()));
}

void BM_EncodeLibjpeg(benchmark::State& state) {
  if (!HavePhotos(state)) return;
  const Layout l = Layout(state.range(0));
  std::vector<std::vector<Bytes>> units;
  for (const Photo& p : Photos()) units.push_back(Units(p, l));
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long memsize = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < Photos().size(); i++) {
      const Photo& p = Photos()[i];
      // The same work as the codec: tables once, then abbreviated units.
      c.in_color_space = JCS_RGB;
      c.input_components = 3;
      jpeg_set_defaults(&c);
      // This call also sets the marker flags and sampling factors for the chosen colour space, so
      // the changes to them below have to come after it.
      jpeg_set_colorspace(&c, l == kRgbStrips ? JCS_RGB : JCS_YCbCr);
      jpeg_set_quality(&c, 75, TRUE);
      c.write_JFIF_header = FALSE;
      if (l != kRgbStrips) {
        c.write_Adobe_marker = FALSE;
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
      }
      jpeg_mem_dest(&c, &mem, &memsize);
      // Writes a stream of tables alone, the counterpart of JPEGTables, once per photograph.
      jpeg_write_tables(&c);
      for (const Bytes& u : units[i]) {
        c.image_width = l == kYCbCrTiles ? kTile : p.w;
        // A strip's height follows from its size, which gives the short last strip its real number
        // of rows.
        c.image_height = l == kYCbCrTiles ? kTile : JDIMENSION(u.size() / (size_t(p.w) * 3));
        jpeg_mem_dest(&c, &mem, &memsize);
        // Marks the tables as already sent. Together with FALSE in jpeg_start_compress, this
        // leaves them out of every unit.
        jpeg_suppress_tables(&c, TRUE);
        jpeg_start_compress(&c, FALSE);
        const size_t stride = size_t(c.image_width) * 3;
        while (c.next_scanline < c.image_height) {
          JSAMPROW row[16];
          // Hands over up to 16 rows at a time and fewer at the end: a strip of 8 rows gets a
          // single call with 8.
          const JDIMENSION n = std::min<JDIMENSION>(16, c.image_height - c.next_scanline);
          for (JDIMENSION r = 0; r < n; r++)
            row[r] = const_cast<uint8_t*>(&u[(c.next_scanline + r) * stride]);
          jpeg_write_scanlines(&c, row, n);
        }
        jpeg_finish_compress(&c);
        benchmark::DoNotOptimize(mem);
      }
    }
  }
  std::free(mem);
  jpeg_destroy_compress(&c);
  state.SetBytesProcessed(int64_t(state.iterations() * PixelBytes()));
}

BENCHMARK(BM_EncodeVarnex)->Arg(kYCbCrStrips)->Arg(kYCbCrTiles)->Arg(kRgbStrips);
BENCHMARK(BM_EncodeLibjpeg)->Arg(kYCbCrStrips)->Arg(kYCbCrTiles)->Arg(kRgbStrips);

// ---- RGBA ----

void BM_RgbaImage(benchmark::State& state) {
  if (!HavePhotos(state)) return;
  std::vector<uint32> raster;
  for (auto _ : state) {
    for (size_t i = 0; i < Photos().size(); i++) {
      const Photo& p = Photos()[i];
      MemStream in(File(i, kYCbCrStrips).file);
      TiffPtr tif(in.Open("r"));
      raster.resize(size_t(p.w) * p.h);
      // Top-left orientation puts the first image row first in the raster, the same order that
      // BM_RgbStripsPacked produces.
      if (!TIFFReadRGBAImageOriented(tif.get(), p.w, p.h, raster.data(), ORIENTATION_TOPLEFT, 0))
        state.SkipWithError("render failed");
      benchmark::DoNotOptimize(raster.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * PixelBytes()));
}

void BM_RgbStripsPacked(benchmark::State& state) {
  if (!HavePhotos(state)) return;
  std::vector<uint32> raster;
  for (auto _ : state) {
    for (size_t i = 0; i < Photos().size(); i++) {
      const Photo& p = Photos()[i];
      const JpegFile& f = File(i, kYCbCrStrips);
      MemStream in(f.file);
      TiffPtr tif(in.Open("r"));
      // Makes the strip reads return RGB, three bytes per pixel, which the packing below and the
      // use of unitsize[1] depend on.
      TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      raster.resize(size_t(p.w) * p.h);
      Bytes buf(size_t(f.unitsize[1]));
      for (uint32 s = 0; s < f.units.size(); s++) {
        const tmsize_t got = TIFFReadEncodedStrip(tif.get(), s, buf.data(), -1);
        // Each strip before this one fills kRows full rows, so strip 2 starts at pixel 32 * w. The
        // packing puts red in the lowest byte and an opaque alpha in the highest: R, G, B of 1, 2,
        // 3 become 0xFF030201.
        uint32* out = &raster[size_t(s) * kRows * p.w];
        for (tmsize_t k = 0; k < got / 3; k++)
          out[k] = uint32(buf[3 * k]) | uint32(buf[3 * k + 1]) << 8 | uint32(buf[3 * k + 2]) << 16 |
                   0xFF000000u;
      }
      benchmark::DoNotOptimize(raster.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * PixelBytes()));
}

BENCHMARK(BM_RgbaImage);
BENCHMARK(BM_RgbStripsPacked);

}  // namespace

BENCHMARK_MAIN();
