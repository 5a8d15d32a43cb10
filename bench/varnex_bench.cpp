// Speed of the LZW decoder, the Predictor, bit reversal and uncompressed strip reads.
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
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/lzw_encoder.h"
#include "tif_predict.h"
#include "tiffiop.h"

namespace {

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

// Whole-strip reads of an uncompressed file through TIFFReadEncodedStrip, against a
// plain memcpy of the same bytes from memory.
void BM_ReadEncodedStripNone(benchmark::State& state, const char* mode) {
  const std::string path = g_images + "/kodim02_rgb8_none.tif";
  TIFF* tif = TIFFOpen(path.c_str(), mode);
  if (!tif) {
    state.SkipWithError("TIFFOpen failed");
    return;
  }
  const tmsize_t size = TIFFStripSize(tif);
  const uint32 nstrips = TIFFNumberOfStrips(tif);
  std::vector<uint8_t> buf(size_t(size > 0 ? size : 1));
  for (auto _ : state) {
    for (uint32 s = 0; s < nstrips; s++) {
      if (TIFFReadEncodedStrip(tif, s, buf.data(), size) != size) {
        state.SkipWithError("read failed");
        TIFFClose(tif);
        return;
      }
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * nstrips);
  TIFFClose(tif);
}
BENCHMARK_CAPTURE(BM_ReadEncodedStripNone, mapped, "r");
BENCHMARK_CAPTURE(BM_ReadEncodedStripNone, unmapped, "rm");

void BM_MemcpyStrips(benchmark::State& state) {
  Image im;
  if (!LoadImage("kodim02_rgb8_none.tif", &im)) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    return;
  }
  std::vector<uint8_t> buf(im.StripBytes());
  for (auto _ : state) {
    for (size_t s = 0; s < im.offsets.size(); s++) {
      memcpy(buf.data(), im.file.data() + im.offsets[s], buf.size());
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size() * im.offsets.size()));
}
BENCHMARK(BM_MemcpyStrips);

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
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
