// Speed of the Predictor's differencing side (the encoder's), alone: rows of a strip of
// 768 x 64 pixels are differenced one by one through the routine that the encoder set-up
// chose, as PredictorEncodeTile does with its working copy. The differenced data is
// differenced again on the next iteration; the routines take the same time for any
// values. Reported as bytes of input per second.
//
// Instruction counts of the routines alone (one line):
//   valgrind --tool=callgrind --toggle-collect='*horDiff*' --toggle-collect='*fpDiff*'
//     build/bench/varnex_bench --benchmark_filter=PredictorDiff/rgb8 --benchmark_min_time=0.01
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "support/mem_stream.h"
#include "tif_predict.h"
#include "tiffiop.h"

namespace {

void BM_PredictorDiff(benchmark::State& state, int predictor, int bps, int spp, int format,
                      bool big_endian) {
  const uint32 width = 768, rows = 64;
  varnex_test::MemStream stream;
  varnex_test::TiffPtr tif(stream.Open(big_endian ? "wb" : "wl"));
  if (!tif || !TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width) ||
      !TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, rows) ||
      !TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rows) ||
      !TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, bps) ||
      !TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, spp) ||
      !TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, format) ||
      !TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
      !TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC,
                    spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) ||
      !TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW) ||
      !TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, predictor) ||
      tif->tif_setupencode(tif.get()) != 1) {
    state.SkipWithError("predictor set-up failed");
    return;
  }
  auto* sp = reinterpret_cast<TIFFPredictorState*>(tif->tif_data);
  const tmsize_t row = TIFFScanlineSize(tif.get());
  std::vector<uint8_t> buf(size_t(row) * rows);
  std::mt19937 rng(4);
  for (auto& b : buf) b = uint8_t(rng());
  for (auto _ : state) {
    for (size_t off = 0; off < buf.size(); off += size_t(row))
      if (!sp->encodepfunc(tif.get(), buf.data() + off, row)) {
        state.SkipWithError("differencing failed");
        return;
      }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK_CAPTURE(BM_PredictorDiff, rgb8, 2, 8, 3, SAMPLEFORMAT_UINT, false);
BENCHMARK_CAPTURE(BM_PredictorDiff, rgba8, 2, 8, 4, SAMPLEFORMAT_UINT, false);
BENCHMARK_CAPTURE(BM_PredictorDiff, grey8, 2, 8, 1, SAMPLEFORMAT_UINT, false);
BENCHMARK_CAPTURE(BM_PredictorDiff, grey16, 2, 16, 1, SAMPLEFORMAT_UINT, false);
BENCHMARK_CAPTURE(BM_PredictorDiff, grey16_swapped, 2, 16, 1, SAMPLEFORMAT_UINT, true);
BENCHMARK_CAPTURE(BM_PredictorDiff, rgb16, 2, 16, 3, SAMPLEFORMAT_UINT, false);
BENCHMARK_CAPTURE(BM_PredictorDiff, rgb32, 2, 32, 3, SAMPLEFORMAT_UINT, false);
BENCHMARK_CAPTURE(BM_PredictorDiff, float32, 3, 32, 1, SAMPLEFORMAT_IEEEFP, false);

}  // namespace
