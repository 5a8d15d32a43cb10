// Speed and memory of Deflate (8 and 32946).
//
//   zip_bench --images=DIR   (or VARNEX_BENCH_IMAGES=DIR; default /work/shared/bench-images)
//
// BM_DeflateDecodeVsLibdeflate: every strip of a Deflate photograph read with
//   TIFFReadEncodedStrip from a handle opened once, beside libdeflate's own decompression of
//   the same stored strip bytes into the same buffer; "speed" = libdeflate time / Varnex time.
// BM_DeflateEncodeVsLibdeflate: the photograph's strips written with TIFFWriteEncodedStrip at
//   level 6 into a memory file, beside libdeflate compressing the same strips at level 6.
// BM_PredictorCost: what undoing Predictor 2 adds to decoding, for Deflate and for LZW: the
//   same file read with its Predictor and with the Predictor switched off on the handle
//   (Predictor 1 set before the first read), so the compressed bytes are the same;
//   "added_ms" is the difference per image.
// BM_DeflateRowsPeakMemory: a single-strip Deflate image of 1 GiB of samples written by
//   scanlines into a temporary file, then read back row by row in modes "r" and "rm", each in
//   a child process whose peak resident memory (ru_maxrss) is reported in MiB.
//
// Compare medians on a shared machine:
//   zip_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pair.h"
#include "support/mem_stream.h"
#include "tiffio.h"

namespace {

using Bytes = std::vector<uint8_t>;
using varnex_bench::Clock;
using varnex_bench::RunPair;
using varnex_bench::Seconds;
using varnex_test::MemStream;
using varnex_test::TiffPtr;

std::string g_images = "/work/shared/bench-images";

// The stored and the decoded strips of a striped image.
struct Strips {
  std::vector<Bytes> stored, decoded;
  uint32_t width = 0, length = 0, rows = 0;
  uint16_t spp = 1, bps = 8;
  size_t total = 0;
};

bool LoadStrips(TIFF* tif, Strips* s) {
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s->length);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &s->rows);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &s->spp);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &s->bps);
  for (uint32_t i = 0; i < TIFFNumberOfStrips(tif); i++) {
    Bytes raw(TIFFGetStrileByteCount(tif, i));
    if (TIFFReadRawStrip(tif, i, raw.data(), tmsize_t(raw.size())) != tmsize_t(raw.size()))
      return false;
    Bytes plain(TIFFStripSize(tif));
    const tmsize_t n = TIFFReadEncodedStrip(tif, i, plain.data(), -1);
    if (n <= 0) return false;
    plain.resize(size_t(n));
    s->total += plain.size();
    s->stored.push_back(std::move(raw));
    s->decoded.push_back(std::move(plain));
  }
  return !s->stored.empty();
}

// Loads the strips of a bench image; false (the benchmark skipped) when it cannot.
bool LoadImage(benchmark::State& state, const char* name, Strips* s) {
  TiffPtr tif(TIFFOpen((g_images + "/" + name).c_str(), "r"));
  if (tif && LoadStrips(tif.get(), s)) return true;
  state.SkipWithError("bench image not found (use --images=DIR)");
  return false;
}

void BM_DeflateDecodeVsLibdeflate(benchmark::State& state, const char* name, const char* mode) {
  TIFF* tif = TIFFOpen((g_images + "/" + name).c_str(), mode);
  Strips s;
  if (!tif || !LoadStrips(tif, &s)) {
    state.SkipWithError("bench image not found (use --images=DIR)");
    if (tif) TIFFClose(tif);
    return;
  }
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes mine(s.total), base(s.total);
  auto varnex = [&] {
    size_t at = 0;
    for (uint32_t i = 0; i < s.stored.size(); i++) {
      const tmsize_t n = TIFFReadEncodedStrip(tif, i, mine.data() + at, -1);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  };
  auto own = [&] {
    size_t at = 0;
    for (size_t i = 0; i < s.stored.size(); i++) {
      size_t n = 0;
      libdeflate_zlib_decompress(d, s.stored[i].data(), s.stored[i].size(), base.data() + at,
                                 s.decoded[i].size(), &n);
      at += n;
    }
  };
  varnex();
  own();
  if (mine != base) {
    state.SkipWithError("the two decodes disagree");
  } else {
    RunPair(state, s.total, varnex, own);
  }
  libdeflate_free_decompressor(d);
  TIFFClose(tif);
}
BENCHMARK_CAPTURE(BM_DeflateDecodeVsLibdeflate, kodim02_r, "kodim02_rgb8_deflate.tif", "r")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DeflateDecodeVsLibdeflate, kodim02_rm, "kodim02_rgb8_deflate.tif", "rm")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DeflateDecodeVsLibdeflate, kodim13_r, "kodim13_rgb8_deflate.tif", "r")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DeflateDecodeVsLibdeflate, kodim13_rm, "kodim13_rgb8_deflate.tif", "rm")
    ->UseManualTime();

// Writes the strips as a Deflate image at level 6 into out.
bool WriteStrips(const Strips& s, MemStream* out, uint16_t compression, uint16_t predictor) {
  out->mutable_bytes().clear();
  out->set_position(0);
  TiffPtr tif(out->Open("w"));
  if (!tif) return false;
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, s.length);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, s.bps);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC,
               s.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, s.rows);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, compression);
  if (predictor != PREDICTOR_NONE) TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, predictor);
  if (compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(tif.get(), TIFFTAG_ZIPQUALITY, 6);
  for (uint32_t i = 0; i < s.decoded.size(); i++) {
    Bytes copy = s.decoded[i];
    if (TIFFWriteEncodedStrip(tif.get(), i, copy.data(), tmsize_t(copy.size())) <= 0) return false;
  }
  return true;
}

void BM_DeflateEncodeVsLibdeflate(benchmark::State& state, const char* name) {
  Strips s;
  if (!LoadImage(state, name, &s)) return;
  MemStream out;
  out.mutable_bytes().reserve(4 * s.total);
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes buf(libdeflate_zlib_compress_bound(c, s.total));
  auto own = [&] {
    for (const Bytes& strip : s.decoded)
      benchmark::DoNotOptimize(
          libdeflate_zlib_compress(c, strip.data(), strip.size(), buf.data(), buf.size()));
  };
  RunPair(
      state, s.total, [&] { return WriteStrips(s, &out, COMPRESSION_ADOBE_DEFLATE, 1); }, own);
  libdeflate_free_compressor(c);
}
BENCHMARK_CAPTURE(BM_DeflateEncodeVsLibdeflate, kodim02, "kodim02_rgb8_deflate.tif")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DeflateEncodeVsLibdeflate, kodim13, "kodim13_rgb8_deflate.tif")
    ->UseManualTime();

// Reads every strip of file (a memory file) with or without undoing its Predictor.
bool ReadAll(const Bytes& file, bool predictor, Bytes* out) {
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  if (!tif) return false;
  if (!predictor) TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_NONE);
  size_t at = 0;
  for (uint32_t i = 0; i < TIFFNumberOfStrips(tif.get()); i++) {
    const tmsize_t n = TIFFReadEncodedStrip(tif.get(), i, out->data() + at, -1);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

void BM_PredictorCost(benchmark::State& state, const char* name, uint16_t compression) {
  Strips s;
  if (!LoadImage(state, name, &s)) return;
  MemStream out;
  if (!WriteStrips(s, &out, compression, PREDICTOR_HORIZONTAL)) {
    state.SkipWithError("writing failed");
    return;
  }
  const Bytes file = out.bytes();
  Bytes with(s.total), without(s.total);
  RunPair(
      state, s.total, [&] { return ReadAll(file, true, &with); },
      [&] { ReadAll(file, false, &without); });
  state.counters["added_ms"] = (state.counters["varnex_us"] - state.counters["base_us"]) / 1000.0;
}
BENCHMARK_CAPTURE(BM_PredictorCost, deflate_kodim02, "kodim02_rgb8_deflate.tif",
                  COMPRESSION_ADOBE_DEFLATE)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_PredictorCost, lzw_kodim02, "kodim02_rgb8_deflate.tif", COMPRESSION_LZW)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_PredictorCost, deflate_kodim13, "kodim13_rgb8_deflate.tif",
                  COMPRESSION_ADOBE_DEFLATE)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_PredictorCost, lzw_kodim13, "kodim13_rgb8_deflate.tif", COMPRESSION_LZW)
    ->UseManualTime();

// ---- Peak memory of a 1 GiB single-strip image by scanlines ----

constexpr uint32_t kSide = 32768;  // 32768 x 32768 8-bit samples: 1 GiB

uint8_t Sample(uint32_t row, uint32_t x) { return uint8_t((x + row / 64) ^ (row & 7)); }

// Runs work in a child process; its peak resident memory in MiB, or -1 when it failed.
template <class Work>
double ChildPeakMiB(Work work) {
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return double(ru.ru_maxrss) / 1024.0;
}

bool WriteLarge(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w8");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSide);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  Bytes row(kSide);
  bool ok = true;
  for (uint32_t r = 0; r < kSide && ok; r++) {
    for (uint32_t x = 0; x < kSide; x++) row[x] = Sample(r, x);
    ok = TIFFWriteScanline(tif, row.data(), r, 0) == 1;
  }
  TIFFClose(tif);
  return ok;
}

bool ReadLarge(const std::string& path, const char* mode) {
  TIFF* tif = TIFFOpen(path.c_str(), mode);
  if (!tif || TIFFNumberOfStrips(tif) != 1) return false;
  Bytes row(kSide);
  bool ok = true;
  for (uint32_t r = 0; r < kSide && ok; r++) {
    ok = TIFFReadScanline(tif, row.data(), r, 0) == 1;
    for (uint32_t x = 0; x < kSide && ok; x += 4099) ok = row[x] == Sample(r, x);
  }
  TIFFClose(tif);
  return ok;
}

void BM_DeflateRowsPeakMemory(benchmark::State& state) {
  const char* dir = getenv("TMPDIR");
  const std::string path = std::string(dir ? dir : "/tmp") + "/varnex-zip-bench-large.tif";
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double write = ChildPeakMiB([&] { return WriteLarge(path); });
    const auto t1 = Clock::now();
    const double r = ChildPeakMiB([&] { return ReadLarge(path, "r"); });
    const auto t2 = Clock::now();
    const double rm = ChildPeakMiB([&] { return ReadLarge(path, "rm"); });
    const auto t3 = Clock::now();
    FILE* f = fopen(path.c_str(), "rb");
    long size = -1;
    if (f) {
      fseek(f, 0, SEEK_END);
      size = ftell(f);
      fclose(f);
    }
    remove(path.c_str());
    if (write < 0 || r < 0 || rm < 0) {
      state.SkipWithError("writing or reading the large image failed");
      return;
    }
    state.counters["write_peak_MiB"] = write;
    state.counters["read_r_peak_MiB"] = r;
    state.counters["read_rm_peak_MiB"] = rm;
    state.counters["file_MiB"] = double(size) / (1 << 20);
    state.counters["write_s"] = Seconds(t0, t1);
    state.counters["read_r_s"] = Seconds(t1, t2);
    state.counters["read_rm_s"] = Seconds(t2, t3);
  }
}
BENCHMARK(BM_DeflateRowsPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* env = getenv("VARNEX_BENCH_IMAGES")) g_images = env;
  std::vector<char*> args;
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], "--images=", 9) == 0)
      g_images = argv[i] + 9;
    else
      args.push_back(argv[i]);
  }
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  TIFFSetWarningHandler(nullptr);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
