// Speed of the LZW decoder, the Predictor, bit reversal, and of whole read cycles
// (open, read every strip or tile, close) and scanline reads against their baselines.
// Every benchmark reports the bytes it produces per second (SetBytesProcessed).
//
// Photographic inputs come from the bench-image directory given by --images=DIR or the
// environment variable VARNEX_BENCH_IMAGES. Their strips are located by a small parser
// of classic little-endian TIFF below and fed to the codec methods of a handle, so the
// codec is measured without the rest of the read path.
//
// `varnex_bench --decode-once=FILE` decodes every strip of FILE once through the full
// codec stack (LZW and Predictor; LZW alone with --lzw-only) inside
// varnex_bench_decode_file() and exits; run it
// under `valgrind --tool=callgrind --toggle-collect=varnex_bench_decode_file` to count
// the instructions of the decode alone.
//
// The BM_*Vs* benchmarks time Varnex beside a baseline in the same iterations and report
// "speed" = baseline time / Varnex time; the machine is shared, so compare medians:
//   varnex_bench --benchmark_filter=Vs --benchmark_repetitions=5
//                --benchmark_report_aggregates_only=true   (one command line)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_pair.h"
#include "support/lzw_encoder.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tif_predict.h"
#include "tiffiop.h"

namespace {

using varnex_bench::Clock;
using varnex_bench::RunPair;
using varnex_bench::Seconds;

std::string g_images = "/work/shared/bench-images";

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  out->resize(static_cast<size_t>(n));
  bool ok = fread(out->data(), 1, out->size(), f) == out->size();
  fclose(f);
  return ok;
}

// The fields of the first directory of a classic "II" file that the benchmarks need.
struct Image {
  std::vector<uint8_t> file;
  uint32_t width = 0, height = 0, rows_per_strip = 0;
  uint16_t spp = 1, bps = 1, compression = 1, predictor = 1, sample_format = 1;
  std::vector<uint64_t> offsets, counts;
  size_t StripBytes() const { return size_t(rows_per_strip) * width * spp * (bps / 8); }
  size_t RowBytes() const { return size_t(width) * spp * (bps / 8); }
};

uint32_t Get(const std::vector<uint8_t>& f, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | f.at(at + i);
  return v;
}

bool LoadImage(const std::string& name, Image* im) {
  if (!ReadFile(g_images + "/" + name, &im->file)) return false;
  const auto& f = im->file;
  if (f.size() < 8 || f[0] != 'I' || f[1] != 'I' || Get(f, 2, 2) != 42) return false;
  const size_t ifd = Get(f, 4, 4);
  const unsigned n = Get(f, ifd, 2);
  for (unsigned i = 0; i < n; i++) {
    const size_t e = ifd + 2 + 12 * i;
    const unsigned tag = Get(f, e, 2), type = Get(f, e + 2, 2);
    const uint32_t count = Get(f, e + 4, 4);
    const int size = type == 3 ? 2 : 4;
    const size_t at = size_t(count) * size <= 4 ? e + 8 : Get(f, e + 8, 4);
    auto value = [&](uint32_t k) { return Get(f, at + size_t(k) * size, size); };
    switch (tag) {
      case 256:
        im->width = value(0);
        break;
      case 257:
        im->height = value(0);
        break;
      case 258:
        im->bps = uint16_t(value(0));
        break;
      case 259:
        im->compression = uint16_t(value(0));
        break;
      case 277:
        im->spp = uint16_t(value(0));
        break;
      case 278:
        im->rows_per_strip = value(0);
        break;
      case 317:
        im->predictor = uint16_t(value(0));
        break;
      case 339:
        im->sample_format = uint16_t(value(0));
        break;
      case 273:
        for (uint32_t k = 0; k < count; k++) im->offsets.push_back(value(k));
        break;
      case 279:
        for (uint32_t k = 0; k < count; k++) im->counts.push_back(value(k));
        break;
    }
  }
  return !im->offsets.empty() && im->offsets.size() == im->counts.size();
}

// A handle with just what the codec and the Predictor read, and an LZW codec stacked
// with the given Predictor.
class CodecHandle {
 public:
  CodecHandle(const Image& im, int predictor) {
    tif_ = static_cast<TIFF*>(calloc(1, sizeof(TIFF)));
    tif_->tif_name = const_cast<char*>("bench.tif");
    tif_->tif_mode = O_RDONLY;
    TIFFDirectory* td = &tif_->tif_dir;
    td->td_imagewidth = im.width;
    td->td_imagelength = im.height;
    td->td_rowsperstrip = im.rows_per_strip;
    td->td_bitspersample = im.bps;
    td->td_samplesperpixel = im.spp;
    td->td_sampleformat = im.sample_format;
    td->td_planarconfig = PLANARCONFIG_CONTIG;
    td->td_photometric = im.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    td->td_compression = COMPRESSION_LZW;
    tif_->tif_postdecode = _TIFFNoPostDecode;
    ok_ = TIFFInitLZW(tif_, COMPRESSION_LZW) == 1;
    if (ok_ && predictor != 1) {
      // The Predictor's state leads the codec's; set the value as TIFFSetField would.
      auto* sp = reinterpret_cast<TIFFPredictorState*>(tif_->tif_data);
      ok_ = sp->setupdecode != nullptr;  // the Predictor is stacked
      sp->predictor = predictor;
    }
    ok_ = ok_ && tif_->tif_setupdecode(tif_) == 1;
  }
  ~CodecHandle() {
    if (tif_->tif_data) tif_->tif_cleanup(tif_);
    _TIFFfree(tif_->tif_fields);
    free(tif_);
  }
  bool ok() const { return ok_; }
  TIFF* tif() { return tif_; }

  bool DecodeStrip(const Image& im, size_t s, uint8_t* out, size_t n) {
    tif_->tif_rawdata = const_cast<uint8_t*>(im.file.data()) + im.offsets[s];
    tif_->tif_rawdatasize = tmsize_t(im.counts[s]);
    tif_->tif_rawcp = tif_->tif_rawdata;
    tif_->tif_rawcc = tif_->tif_rawdatasize;
    tif_->tif_curstrip = uint32_t(s);
    tif_->tif_row = uint32_t(s * im.rows_per_strip);
    if (!tif_->tif_predecode(tif_, 0)) return false;
    return tif_->tif_decodestrip(tif_, out, tmsize_t(n), 0) == 1;
  }

 private:
  TIFF* tif_ = nullptr;
  bool ok_ = false;
};

void DecodeImage(benchmark::State& state, const char* name, bool with_predictor) {
  Image im;
  if (!LoadImage(name, &im)) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    return;
  }
  CodecHandle h(im, with_predictor ? im.predictor : 1);
  if (!h.ok()) {
    state.SkipWithError("codec set-up failed");
    return;
  }
  std::vector<uint8_t> out(im.StripBytes());
  for (auto _ : state) {
    for (size_t s = 0; s < im.offsets.size(); s++) {
      if (!h.DecodeStrip(im, s, out.data(), out.size())) {
        state.SkipWithError("decode failed");
        return;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * im.offsets.size()));
}

// LZW only (the Predictor left in place where the file has one).
void BM_LzwDecode(benchmark::State& state, const char* name) { DecodeImage(state, name, false); }
BENCHMARK_CAPTURE(BM_LzwDecode, kodim02_rgb8, "kodim02_rgb8_lzw.tif");
BENCHMARK_CAPTURE(BM_LzwDecode, kodim07_rgb8, "kodim07_rgb8_lzw.tif");
BENCHMARK_CAPTURE(BM_LzwDecode, kodim13_rgb8, "kodim13_rgb8_lzw.tif");
BENCHMARK_CAPTURE(BM_LzwDecode, kodim23_rgb8, "kodim23_rgb8_lzw.tif");

// The whole codec stack: LZW, then the Predictor of the file.
void BM_LzwPredictorDecode(benchmark::State& state, const char* name) {
  DecodeImage(state, name, true);
}
BENCHMARK_CAPTURE(BM_LzwPredictorDecode, kodim02_rgb8_pred2, "kodim02_rgb8_lzw_pred2.tif");
BENCHMARK_CAPTURE(BM_LzwPredictorDecode, kodim07_rgb8_pred2, "kodim07_rgb8_lzw_pred2.tif");
BENCHMARK_CAPTURE(BM_LzwPredictorDecode, kodim13_rgb8_pred2, "kodim13_rgb8_lzw_pred2.tif");
BENCHMARK_CAPTURE(BM_LzwPredictorDecode, kodim23_rgb8_pred2, "kodim23_rgb8_lzw_pred2.tif");
BENCHMARK_CAPTURE(BM_LzwPredictorDecode, kodim02_grey16_pred2, "kodim02_grey16_lzw_pred2.tif");
BENCHMARK_CAPTURE(BM_LzwPredictorDecode, kodim02_float32_pred3, "kodim02_float32_lzw_pred3.tif");
BENCHMARK_CAPTURE(BM_LzwPredictorDecode, kodim13_grey16_pred2, "kodim13_grey16_lzw_pred2.tif");
BENCHMARK_CAPTURE(BM_LzwPredictorDecode, kodim13_float32_pred3, "kodim13_float32_lzw_pred3.tif");

// Synthetic content: one strip of 1 MiB encoded by the test encoder.
void BM_LzwDecodeSynthetic(benchmark::State& state) {
  const size_t n = 1 << 20;
  std::vector<uint8_t> data(n);
  std::mt19937 rng(1);
  switch (state.range(0)) {
    case 0:  // incompressible
      for (auto& b : data) b = uint8_t(rng());
      break;
    case 1:  // a small alphabet
      for (auto& b : data) b = uint8_t(rng() % 8);
      break;
    case 2:  // long runs
      for (size_t i = 0; i < n; i++) data[i] = uint8_t((i / 4096) * 7);
      break;
  }
  Image im;
  im.file = varnex_test::LzwEncode(data);
  im.width = uint32_t(n);
  im.height = 1;
  im.rows_per_strip = 1;
  im.bps = 8;
  im.offsets = {0};
  im.counts = {im.file.size()};
  CodecHandle h(im, 1);
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    if (!h.DecodeStrip(im, 0, out.data(), n)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != data) state.SkipWithError("wrong output");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
  state.SetLabel(state.range(0) == 0 ? "random" : state.range(0) == 1 ? "alphabet8" : "runs");
}
BENCHMARK(BM_LzwDecodeSynthetic)->Arg(0)->Arg(1)->Arg(2);

// Predictor undo alone, row by row over a strip of 768 x 64 pixels, through the
// accumulating routine that the set-up chose.
void BM_PredictorUndo(benchmark::State& state, int predictor, int bps, int spp, int format) {
  Image im;
  im.width = 768;
  im.height = 64;
  im.rows_per_strip = 64;
  im.bps = uint16_t(bps);
  im.spp = uint16_t(spp);
  im.sample_format = uint16_t(format);
  CodecHandle h(im, predictor);
  auto* sp = h.ok() ? reinterpret_cast<TIFFPredictorState*>(h.tif()->tif_data) : nullptr;
  if (!sp || !sp->decodepfunc) {
    state.SkipWithError("predictor set-up failed");
    return;
  }
  std::vector<uint8_t> buf(im.StripBytes());
  std::mt19937 rng(2);
  for (auto& b : buf) b = uint8_t(rng());
  const tmsize_t row = tmsize_t(im.RowBytes());
  for (auto _ : state) {
    for (size_t off = 0; off < buf.size(); off += size_t(row))
      sp->decodepfunc(h.tif(), buf.data() + off, row);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK_CAPTURE(BM_PredictorUndo, rgb8, 2, 8, 3, 1);
BENCHMARK_CAPTURE(BM_PredictorUndo, rgba8, 2, 8, 4, 1);
BENCHMARK_CAPTURE(BM_PredictorUndo, grey8, 2, 8, 1, 1);
BENCHMARK_CAPTURE(BM_PredictorUndo, rgb16, 2, 16, 3, 1);
BENCHMARK_CAPTURE(BM_PredictorUndo, grey16, 2, 16, 1, 1);
BENCHMARK_CAPTURE(BM_PredictorUndo, rgb32, 2, 32, 3, 1);
BENCHMARK_CAPTURE(BM_PredictorUndo, float32, 3, 32, 1, 3);

void BM_ReverseBits(benchmark::State& state) {
  std::vector<uint8_t> buf(1 << 20);
  std::mt19937 rng(3);
  for (auto& b : buf) b = uint8_t(rng());
  for (auto _ : state) {
    TIFFReverseBits(buf.data(), tmsize_t(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_ReverseBits);

// ---- The whole cycle: open, read every strip or tile, close ----
//
// Each benchmark below runs Varnex and its baseline alternately in every iteration, so
// that both see the same machine load, and reports both times and the ratio
// "speed" = baseline time / Varnex time (1.0: as fast as the baseline; the targets are
// 0.90 for uncompressed files against the plain system-call cycle and 0.95 for LZW files
// against reading the strips of an already open handle). The iteration time is
// Varnex's.

// A generated file in the temporary directory, removed at exit.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};
TempFile g_tiled_none, g_tiled_lzw;

// Writes kodim02 as 64 x 64 tiles, uncompressed or LZW (the test encoder, no Predictor).
bool MakeTiled(bool lzw, TempFile* out) {
  Image im;
  if (!LoadImage("kodim02_rgb8_none.tif", &im)) return false;
  const uint32_t tw = 64, th = 64, bpp = 3;
  const uint32_t across = (im.width + tw - 1) / tw, down = (im.height + th - 1) / th;
  const uint8_t* pixels = im.file.data() + im.offsets[0];  // the strips are contiguous
  varnex_test::TiffBuilder b;
  std::vector<uint64_t> offsets, counts;
  for (uint32_t ty = 0; ty < down; ty++) {
    for (uint32_t tx = 0; tx < across; tx++) {
      std::vector<uint8_t> tile(size_t(tw) * th * bpp, 0);
      for (uint32_t y = 0; y < th && ty * th + y < im.height; y++) {
        const uint32_t cols = std::min(tw, im.width - tx * tw);
        memcpy(&tile[size_t(y) * tw * bpp],
               pixels + (size_t(ty * th + y) * im.width + tx * tw) * bpp, size_t(cols) * bpp);
      }
      if (lzw) tile = varnex_test::LzwEncode(tile);
      offsets.push_back(b.AddData(tile));
      counts.push_back(tile.size());
    }
  }
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {im.width});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {im.height});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8});
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {uint64_t(lzw ? COMPRESSION_LZW : COMPRESSION_NONE)});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_RGB});
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {3});
  d.Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG});
  d.Add(TIFFTAG_TILEWIDTH, TIFF_LONG, {tw});
  d.Add(TIFFTAG_TILELENGTH, TIFF_LONG, {th});
  d.Add(TIFFTAG_TILEOFFSETS, TIFF_LONG, offsets);
  d.Add(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, counts);
  char name[] = "/tmp/varnex_bench_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return false;
  close(fd);
  out->path = name;
  return varnex_test::WriteFile(out->path, b.Build());
}

std::string ImagePath(const char* name) {
  if (strcmp(name, "tiled_none") == 0) return g_tiled_none.path;
  if (strcmp(name, "tiled_lzw") == 0) return g_tiled_lzw.path;
  return g_images + "/" + name;
}

// The bytes of one decoded image, strip after strip (or tile after tile).
struct Layout {
  uint32_t striles = 0;
  tmsize_t strile_size = 0;
  bool tiled = false;
  size_t total() const { return size_t(striles) * size_t(strile_size); }
};

bool GetLayout(const std::string& path, Layout* l) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  l->tiled = TIFFIsTiled(tif) != 0;
  l->striles = l->tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  l->strile_size = l->tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  TIFFClose(tif);
  return l->strile_size > 0;
}

// Reads every strip or tile of an open handle into out; false on any failure.
bool ReadStriles(TIFF* tif, const Layout& l, uint8_t* out) {
  for (uint32_t s = 0; s < l.striles; s++) {
    uint8_t* at = out + size_t(s) * size_t(l.strile_size);
    const tmsize_t got = l.tiled ? TIFFReadEncodedTile(tif, s, at, l.strile_size)
                                 : TIFFReadEncodedStrip(tif, s, at, l.strile_size);
    if (got <= 0) return false;
  }
  return true;
}

bool VarnexCycle(const std::string& path, const char* mode, const Layout& l, uint8_t* out) {
  TIFF* tif = TIFFOpen(path.c_str(), mode);
  if (!tif) return false;
  const bool ok = ReadStriles(tif, l, out);
  TIFFClose(tif);
  return ok;
}

// What a program that knows the file's layout does with system calls alone: open; one
// pread for the header, one for the directory, one for each out-of-line strile array;
// one pread per strip or tile into the caller's buffer; close. Classic "II" files only.
bool PlainCycle(const std::string& path, uint8_t* out, size_t outsize) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = false;
  uint8_t hdr[8], dir[4096];
  std::vector<uint8_t> offs, counts;
  do {
    if (pread(fd, hdr, 8, 0) != 8) break;
    const std::vector<uint8_t> h(hdr, hdr + 8);
    const uint32_t diroff = Get(h, 4, 4);
    const ssize_t got = pread(fd, dir, sizeof dir, diroff);
    if (got < 2) break;
    const std::vector<uint8_t> d(dir, dir + got);
    const unsigned n = Get(d, 0, 2);
    if (size_t(got) < 2 + 12 * size_t(n)) break;
    uint32_t count = 0, off_type = 0, off_field = 0, cnt_type = 0, cnt_field = 0;
    for (unsigned i = 0; i < n; i++) {
      const size_t e = 2 + 12 * size_t(i);
      const unsigned tag = Get(d, e, 2);
      if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS) {
        off_type = Get(d, e + 2, 2);
        count = Get(d, e + 4, 4);
        off_field = Get(d, e + 8, 4);
      } else if (tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEBYTECOUNTS) {
        cnt_type = Get(d, e + 2, 2);
        cnt_field = Get(d, e + 8, 4);
      }
    }
    auto fetch = [&](uint32_t type, uint32_t field, std::vector<uint8_t>* v) {
      const size_t w = type == TIFF_SHORT ? 2 : 4;
      v->resize(w * count);
      if (w * count <= 4) {
        memcpy(v->data(), &field, w * count);
        return true;
      }
      return pread(fd, v->data(), v->size(), field) == ssize_t(v->size());
    };
    if (count == 0 || !fetch(off_type, off_field, &offs) || !fetch(cnt_type, cnt_field, &counts))
      break;
    const int ow = off_type == TIFF_SHORT ? 2 : 4, cw = cnt_type == TIFF_SHORT ? 2 : 4;
    size_t pos = 0;
    ok = true;
    for (uint32_t s = 0; s < count && ok; s++) {
      const size_t c = Get(counts, size_t(s) * cw, cw);
      ok = pos + c <= outsize &&
           pread(fd, out + pos, c, Get(offs, size_t(s) * ow, ow)) == ssize_t(c);
      pos += c;
    }
  } while (false);
  close(fd);
  return ok;
}

// The Varnex cycle beside the plain system-call cycle (uncompressed files).
void BM_CycleVsPlain(benchmark::State& state, const char* name, const char* mode) {
  const std::string path = ImagePath(name);
  Layout l;
  if (path.empty() || !GetLayout(path, &l)) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    return;
  }
  std::vector<uint8_t> mine(l.total(), 1), plain(l.total(), 2);
  if (!VarnexCycle(path, mode, l, mine.data()) || !PlainCycle(path, plain.data(), plain.size()) ||
      mine != plain) {
    state.SkipWithError("the two cycles disagree");
    return;
  }
  RunPair(
      state, l.total(), [&] { return VarnexCycle(path, mode, l, mine.data()); },
      [&] { PlainCycle(path, plain.data(), plain.size()); });
}
#define CYCLE_VS_PLAIN(label, file)                                          \
  BENCHMARK_CAPTURE(BM_CycleVsPlain, label##_r, file, "r")->UseManualTime(); \
  BENCHMARK_CAPTURE(BM_CycleVsPlain, label##_rm, file, "rm")->UseManualTime()
CYCLE_VS_PLAIN(kodim02_rgb8_none, "kodim02_rgb8_none.tif");
CYCLE_VS_PLAIN(kodim13_rgb8_none, "kodim13_rgb8_none.tif");
CYCLE_VS_PLAIN(tiled_none, "tiled_none");

// The Varnex cycle beside decoding every strip of a handle opened once (LZW files).
void BM_CycleVsOpenHandle(benchmark::State& state, const char* name, const char* mode) {
  const std::string path = ImagePath(name);
  Layout l;
  if (path.empty() || !GetLayout(path, &l)) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    return;
  }
  TIFF* open_tif = TIFFOpen(path.c_str(), mode);
  std::vector<uint8_t> mine(l.total(), 1), other(l.total(), 2);
  if (!open_tif || !VarnexCycle(path, mode, l, mine.data()) ||
      !ReadStriles(open_tif, l, other.data()) || mine != other) {
    state.SkipWithError("the two reads disagree");
    if (open_tif) TIFFClose(open_tif);
    return;
  }
  RunPair(
      state, l.total(), [&] { return VarnexCycle(path, mode, l, mine.data()); },
      [&] { ReadStriles(open_tif, l, other.data()); });
  TIFFClose(open_tif);
}
#define CYCLE_VS_OPEN(label, file)                                                \
  BENCHMARK_CAPTURE(BM_CycleVsOpenHandle, label##_r, file, "r")->UseManualTime(); \
  BENCHMARK_CAPTURE(BM_CycleVsOpenHandle, label##_rm, file, "rm")->UseManualTime()
CYCLE_VS_OPEN(kodim02_rgb8_lzw_pred2, "kodim02_rgb8_lzw_pred2.tif");
CYCLE_VS_OPEN(kodim07_rgb8_lzw_pred2, "kodim07_rgb8_lzw_pred2.tif");
CYCLE_VS_OPEN(kodim13_rgb8_lzw_pred2, "kodim13_rgb8_lzw_pred2.tif");
CYCLE_VS_OPEN(kodim23_rgb8_lzw_pred2, "kodim23_rgb8_lzw_pred2.tif");
CYCLE_VS_OPEN(kodim02_rgb8_lzw, "kodim02_rgb8_lzw.tif");
CYCLE_VS_OPEN(kodim07_rgb8_lzw, "kodim07_rgb8_lzw.tif");
CYCLE_VS_OPEN(kodim13_rgb8_lzw, "kodim13_rgb8_lzw.tif");
CYCLE_VS_OPEN(kodim23_rgb8_lzw, "kodim23_rgb8_lzw.tif");
CYCLE_VS_OPEN(kodim02_grey16_lzw_pred2, "kodim02_grey16_lzw_pred2.tif");
CYCLE_VS_OPEN(kodim13_grey16_lzw_pred2, "kodim13_grey16_lzw_pred2.tif");
CYCLE_VS_OPEN(kodim02_float32_lzw_pred3, "kodim02_float32_lzw_pred3.tif");
CYCLE_VS_OPEN(kodim13_float32_lzw_pred3, "kodim13_float32_lzw_pred3.tif");
CYCLE_VS_OPEN(tiled_lzw, "tiled_lzw");

// Row-by-row reads (TIFFReadScanline, every row in order) beside whole-strip reads of
// the same open handle; the target is 0.90.
void BM_ScanlineVsStrip(benchmark::State& state, const char* name, const char* mode) {
  const std::string path = ImagePath(name);
  Layout l;
  TIFF* tif = nullptr;
  if (path.empty() || !GetLayout(path, &l) || l.tiled ||
      (tif = TIFFOpen(path.c_str(), mode)) == nullptr) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    return;
  }
  uint32_t rows = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
  const tmsize_t row_size = TIFFScanlineSize(tif);
  std::vector<uint8_t> by_row(size_t(rows) * size_t(row_size), 1), by_strip(l.total(), 2);
  auto read_rows = [&] {
    for (uint32_t r = 0; r < rows; r++)
      if (TIFFReadScanline(tif, by_row.data() + size_t(r) * size_t(row_size), r, 0) != 1)
        return false;
    return true;
  };
  if (!read_rows() || !ReadStriles(tif, l, by_strip.data()) ||
      memcmp(by_row.data(), by_strip.data(), by_row.size()) != 0) {
    state.SkipWithError("the two reads disagree");
    TIFFClose(tif);
    return;
  }
  RunPair(
      state, by_row.size(), [&] { return read_rows(); },
      [&] { ReadStriles(tif, l, by_strip.data()); });
  TIFFClose(tif);
}
#define SCANLINE_VS_STRIP(label, file)                                          \
  BENCHMARK_CAPTURE(BM_ScanlineVsStrip, label##_r, file, "r")->UseManualTime(); \
  BENCHMARK_CAPTURE(BM_ScanlineVsStrip, label##_rm, file, "rm")->UseManualTime()
SCANLINE_VS_STRIP(kodim02_rgb8_lzw_pred2, "kodim02_rgb8_lzw_pred2.tif");
SCANLINE_VS_STRIP(kodim13_rgb8_lzw_pred2, "kodim13_rgb8_lzw_pred2.tif");
SCANLINE_VS_STRIP(kodim02_rgb8_lzw, "kodim02_rgb8_lzw.tif");
SCANLINE_VS_STRIP(kodim02_grey16_lzw_pred2, "kodim02_grey16_lzw_pred2.tif");
SCANLINE_VS_STRIP(kodim02_float32_lzw_pred3, "kodim02_float32_lzw_pred3.tif");
SCANLINE_VS_STRIP(kodim02_rgb8_none, "kodim02_rgb8_none.tif");

// One row of every strip (TIFFReadScanline), the first or the last of the strip, beside
// whole-strip reads of the same handle: the first row costs one row's decoding (no run of
// rows is decoded for it), the last one the rows of the strip before it, which are
// decoded and dropped by a codec without a seek method (LZW).
void BM_ScanlinePerStrip(benchmark::State& state, const char* name, bool last) {
  const std::string path = ImagePath(name);
  Layout l;
  TIFF* tif = nullptr;
  if (path.empty() || !GetLayout(path, &l) || l.tiled ||
      (tif = TIFFOpen(path.c_str(), "r")) == nullptr) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    return;
  }
  uint32_t rows = 0, rps = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps > rows) rps = rows;
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif))), by_strip(l.total());
  auto read_rows = [&] {
    for (uint32_t first = 0; first < rows; first += rps) {
      const uint32_t r = last ? std::min(first + rps, rows) - 1 : first;
      if (TIFFReadScanline(tif, row.data(), r, 0) != 1) return false;
    }
    return true;
  };
  RunPair(
      state, row.size() * ((rows + rps - 1) / rps), [&] { return read_rows(); },
      [&] { ReadStriles(tif, l, by_strip.data()); });
  TIFFClose(tif);
}
BENCHMARK_CAPTURE(BM_ScanlinePerStrip, kodim02_rgb8_lzw_first, "kodim02_rgb8_lzw.tif", false)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ScanlinePerStrip, kodim02_rgb8_lzw_last, "kodim02_rgb8_lzw.tif", true)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ScanlinePerStrip, kodim02_rgb8_lzw_pred2_last, "kodim02_rgb8_lzw_pred2.tif",
                  true)
    ->UseManualTime();

// Whole-strip reads of an uncompressed file on an open handle beside memcpy of the same
// strips from a copy of the file in memory, both into one whole-image buffer (strip s
// at s x strip size), as a client reading an image does. The memcpy is the floor of
// what any read can cost once the bytes are in memory.
//
// The buffers are placed, not left to the heap: the copy of the file starts a page, as
// the mapping does, and both destinations start at the same place within a page, so the
// two sides copy with the same alignment. A destination that lies a few bytes past its
// source modulo 4096 makes memcpy several times slower (4 KiB aliasing); with heap
// buffers that depended on what the benchmarks before had allocated.
// The bytes of an uncompressed image file and two whole-image destinations, placed as
// described above.
struct PlacedCopy {
  static constexpr size_t kPage = 4096, kDestInPage = 2048;
  using PageBuffer = std::unique_ptr<uint8_t, void (*)(void*)>;
  static PageBuffer Pages(size_t n) {
    return PageBuffer(static_cast<uint8_t*>(aligned_alloc(kPage, (n + kPage - 1) / kPage * kPage)),
                      free);
  }
  PlacedCopy(const Image& im, size_t total)
      : file(Pages(im.file.size())), a_buf(Pages(total + kPage)), b_buf(Pages(total + kPage)) {
    memcpy(file.get(), im.file.data(), im.file.size());
    a = a_buf.get() + kDestInPage;
    b = b_buf.get() + kDestInPage;
    memset(a, 1, total);
    memset(b, 2, total);
  }
  PageBuffer file, a_buf, b_buf;
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
};

void BM_ReadStripsVsMemcpy(benchmark::State& state, const char* mode) {
  Image im;
  const std::string path = g_images + "/kodim02_rgb8_none.tif";
  Layout l;
  TIFF* tif = nullptr;
  if (!LoadImage("kodim02_rgb8_none.tif", &im) || !GetLayout(path, &l) ||
      (tif = TIFFOpen(path.c_str(), mode)) == nullptr) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    return;
  }
  PlacedCopy placed(im, l.total());
  uint8_t* const mine = placed.a;
  uint8_t* const copy = placed.b;
  const size_t strip = size_t(l.strile_size);
  auto copy_strips = [&] {
    for (size_t s = 0; s < im.offsets.size(); s++)
      memcpy(copy + s * strip, placed.file.get() + im.offsets[s], strip);
    benchmark::ClobberMemory();
  };
  copy_strips();
  if (!ReadStriles(tif, l, mine) || memcmp(mine, copy, l.total()) != 0) {
    state.SkipWithError("the two reads disagree");
    TIFFClose(tif);
    return;
  }
  RunPair(
      state, l.total(), [&] { return ReadStriles(tif, l, mine); }, [&] { copy_strips(); });
  TIFFClose(tif);
}
BENCHMARK_CAPTURE(BM_ReadStripsVsMemcpy, mapped, "r")->UseManualTime();
BENCHMARK_CAPTURE(BM_ReadStripsVsMemcpy, unmapped, "rm")->UseManualTime();

// PackBits decoding of whole strips on an open handle (mapped or not) into one whole-image
// buffer, beside memcpy of the same decoded bytes between two placed buffers of that size.
void BM_PackBitsReadVsMemcpy(benchmark::State& state, const char* name, const char* mode) {
  const std::string path = g_images + "/" + name;
  Layout l;
  TIFF* tif = nullptr;
  if (!GetLayout(path, &l) || (tif = TIFFOpen(path.c_str(), mode)) == nullptr) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    return;
  }
  if (tif->tif_dir.td_compression != COMPRESSION_PACKBITS ||
      !TIFFIsCODECConfigured(COMPRESSION_PACKBITS)) {
    state.SkipWithError("not a PackBits image, or PackBits is not configured");
    TIFFClose(tif);
    return;
  }
  const size_t total = l.total();
  PlacedCopy::PageBuffer mine_buf = PlacedCopy::Pages(total + PlacedCopy::kPage);
  PlacedCopy::PageBuffer src_buf = PlacedCopy::Pages(total + PlacedCopy::kPage);
  PlacedCopy::PageBuffer dst_buf = PlacedCopy::Pages(total + PlacedCopy::kPage);
  uint8_t* const mine = mine_buf.get() + PlacedCopy::kDestInPage;
  uint8_t* const src = src_buf.get() + PlacedCopy::kDestInPage;
  uint8_t* const dst = dst_buf.get() + PlacedCopy::kDestInPage;
  if (!ReadStriles(tif, l, src)) {
    state.SkipWithError("read failed");
    TIFFClose(tif);
    return;
  }
  memset(mine, 1, total);
  memset(dst, 2, total);
  RunPair(
      state, total, [&] { return ReadStriles(tif, l, mine); },
      [&] {
        memcpy(dst, src, total);
        benchmark::ClobberMemory();
      });
  TIFFClose(tif);
}
#define PACKBITS_VS_MEMCPY(label, file)                                              \
  BENCHMARK_CAPTURE(BM_PackBitsReadVsMemcpy, label##_r, file, "r")->UseManualTime(); \
  BENCHMARK_CAPTURE(BM_PackBitsReadVsMemcpy, label##_rm, file, "rm")->UseManualTime()
PACKBITS_VS_MEMCPY(kodim02_rgb8, "kodim02_rgb8_packbits.tif");
PACKBITS_VS_MEMCPY(kodim13_rgb8, "kodim13_rgb8_packbits.tif");

// The floor of row-by-row reading of an uncompressed file: memcpy of each row beside
// memcpy of each whole strip, from the same placed copy of the file into the same
// placed destinations. No scanline reader that copies rows can beat this ratio.
void BM_RowCopyVsStripCopy(benchmark::State& state) {
  Image im;
  const std::string path = g_images + "/kodim02_rgb8_none.tif";
  Layout l;
  if (!LoadImage("kodim02_rgb8_none.tif", &im) || !GetLayout(path, &l)) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    return;
  }
  PlacedCopy placed(im, l.total());
  const size_t strip = size_t(l.strile_size), row = im.RowBytes();
  auto copy_rows = [&] {
    for (size_t s = 0; s < im.offsets.size(); s++)
      for (size_t r = 0; r < strip; r += row)
        memcpy(placed.a + s * strip + r, placed.file.get() + im.offsets[s] + r, row);
    benchmark::ClobberMemory();
    return true;
  };
  auto copy_strips = [&] {
    for (size_t s = 0; s < im.offsets.size(); s++)
      memcpy(placed.b + s * strip, placed.file.get() + im.offsets[s], strip);
    benchmark::ClobberMemory();
  };
  copy_rows();
  copy_strips();
  if (memcmp(placed.a, placed.b, l.total()) != 0) {
    state.SkipWithError("the two copies disagree");
    return;
  }
  RunPair(state, l.total(), copy_rows, copy_strips);
}
BENCHMARK(BM_RowCopyVsStripCopy)->UseManualTime();

// ---- Directory reading: many unknown tags ----

// Opens a file whose first directory holds `state.range(0)` unknown tags in shuffled
// order besides a 4 x 2 image (the reader takes directories of up to 4096 entries); each
// gets an anonymous descriptor while the directory is read.
void BM_ReadUnknownTags(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<uint16_t> tags;
  for (int i = 0; i < n; i++) tags.push_back(static_cast<uint16_t>(65535 - i));
  std::shuffle(tags.begin(), tags.end(), std::mt19937(7));
  varnex_test::TiffBuilder b;
  auto& d = b.AddStripImage(4, 2).Unsorted();
  for (uint16_t t : tags) d.Add(t, TIFF_SHORT, {t});
  varnex_test::MemStream s(b.Build());
  const TIFFErrorHandler saved = TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    s.set_position(0);
    TIFF* tif = s.Open("r");
    if (tif == nullptr) {
      state.SkipWithError("the file does not open");
      break;
    }
    TIFFClose(tif);
  }
  TIFFSetWarningHandler(saved);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadUnknownTags)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

// Decodes every strip of `name` once through the file's full codec stack; returns the
// output byte count, or -1.
extern "C" __attribute__((noinline)) long varnex_bench_decode_file(const Image* im, CodecHandle* h,
                                                                   uint8_t* out) {
  long total = 0;
  for (size_t s = 0; s < im->offsets.size(); s++) {
    if (!h->DecodeStrip(*im, s, out, im->StripBytes())) return -1;
    total += long(im->StripBytes());
  }
  return total;
}

int main(int argc, char** argv) {
  if (const char* env = getenv("VARNEX_BENCH_IMAGES")) g_images = env;
  std::vector<char*> rest;
  std::string once;
  bool lzw_only = false;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "--lzw-only") == 0) {
      lzw_only = true;
      continue;
    }
    if (strncmp(argv[i], "--images=", 9) == 0)
      g_images = argv[i] + 9;
    else if (strncmp(argv[i], "--decode-once=", 14) == 0)
      once = argv[i] + 14;
    else
      rest.push_back(argv[i]);
  }
  if (!once.empty()) {
    Image im;
    if (!LoadImage(once, &im)) return fprintf(stderr, "cannot load %s\n", once.c_str()), 1;
    CodecHandle h(im, lzw_only ? 1 : im.predictor);
    std::vector<uint8_t> out(im.StripBytes());
    const long n = h.ok() ? varnex_bench_decode_file(&im, &h, out.data()) : -1;
    printf("%s: %ld bytes decoded\n", once.c_str(), n);
    return n < 0;
  }
  if (!MakeTiled(false, &g_tiled_none) || !MakeTiled(true, &g_tiled_lzw))
    fprintf(stderr, "cannot write the tiled variants; their benchmarks are skipped\n");
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
