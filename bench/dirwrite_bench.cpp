// Speed of directory writing: a directory with large strip arrays (the narrowing to LONG or
// SHORT and, for big-endian files, the byte swap on a copy), written again in place as a
// checkpoint does; and appending directories to a chain, where linking reads two small
// items per directory already there.
//
//   dirwrite_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <vector>

#include "support/mem_stream.h"
#include "tiffiop.h"

namespace {

using varnex_test::MemStream;

void SetImage(TIFF* tif, uint32 nstrips) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, nstrips);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
}

// Args: number of strips, big-endian file (0 or 1).
void BM_CheckpointWithStripArrays(benchmark::State& state) {
  const uint32 n = static_cast<uint32>(state.range(0));
  MemStream out;
  TIFF* tif = out.Open(state.range(1) ? "wb" : "w");
  SetImage(tif, n);
  TIFFDirectory* td = &tif->tif_dir;
  _TIFFStrilesAlloc(tif, &td->td_striles, n, "counts", "offsets");
  for (uint32 i = 0; i < n; i++) {
    td->td_striles.td_stripoffset_p[i] = 1000 + 64 * uint64(i);
    td->td_striles.td_stripbytecount_p[i] = 64;
  }
  td->td_nstrips = td->td_stripsperimage = n;
  TIFFSetFieldBit(tif, FIELDBIT_STRIPOFFSETS);
  TIFFSetFieldBit(tif, FIELDBIT_STRIPBYTECOUNTS);
  for (auto _ : state) {
    if (!TIFFCheckpointDirectory(tif)) state.SkipWithError("checkpoint failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  tif->tif_mode = O_RDONLY;  // nothing to flush
  TIFFClose(tif);
}
BENCHMARK(BM_CheckpointWithStripArrays)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Arg: number of directories appended to one file.
void BM_AppendDirectories(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    MemStream out;
    TIFF* tif = out.Open("w");
    for (int i = 0; i < k; i++) {
      SetImage(tif, 1);
      if (!TIFFWriteDirectory(tif)) state.SkipWithError("write failed");
    }
    TIFFClose(tif);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * k);
}
BENCHMARK(BM_AppendDirectories)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
