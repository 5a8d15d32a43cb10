// Speed of RGBA rendering: TIFFReadRGBAImageOriented of uncompressed in-memory images of
// each common layout into a full raster, with row 0 at the top and at the bottom of the
// raster. Every benchmark reports raster bytes (4 per pixel) produced per second.
//
// BM_RenderFile / BM_ReadStripsFile compare TIFFReadRGBAImage of the uncompressed 8-bit
// RGB bench image (kodim02_rgb8_none.tif in $VARNEX_BENCH_IMAGES, default
// /work/shared/bench-images) with a plain TIFFReadEncodedStrip of all its strips; both
// report the bytes of decoded samples per second so that the two are comparable.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

namespace {

using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

constexpr uint32_t kWidth = 2048, kHeight = 1536, kRowsPerStrip = 16;

enum Case { kRgb8, kGrey8, kPalette8, kRgbaUnassoc8, kRgb16, kYCbCr22 };

std::vector<uint8_t> BuildImage(Case c) {
  TiffBuilder b;
  switch (c) {
    case kRgb8:
      b.AddStripImage(kWidth, kHeight, 8, 3, kRowsPerStrip);
      break;
    case kGrey8:
      b.AddStripImage(kWidth, kHeight, 8, 1, kRowsPerStrip);
      break;
    case kPalette8: {
      std::vector<uint64_t> cmap(3 * 256);
      for (size_t i = 0; i < cmap.size(); i++) cmap[i] = (i * 40503u) & 0xFFFF;
      b.AddStripImage(kWidth, kHeight, 8, 1, kRowsPerStrip, {}, PHOTOMETRIC_PALETTE)
          .Add(TIFFTAG_COLORMAP, TIFF_SHORT, cmap);
      break;
    }
    case kRgbaUnassoc8:
      b.AddStripImage(kWidth, kHeight, 8, 4, kRowsPerStrip)
          .Add(TIFFTAG_EXTRASAMPLES, TIFF_SHORT, {EXTRASAMPLE_UNASSALPHA});
      break;
    case kRgb16:
      b.AddStripImage(kWidth, kHeight, 16, 3, kRowsPerStrip);
      break;
    case kYCbCr22:
      // The strips carry more bytes than the 2x2 units need; the reader takes what the
      // geometry asks for.
      b.AddStripImage(kWidth, kHeight, 8, 3, kRowsPerStrip, {}, PHOTOMETRIC_YCBCR)
          .Add(TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, {2, 2});
      break;
  }
  return b.Build();
}

void BM_Render(benchmark::State& state, Case c, int orientation) {
  TIFFSetWarningHandler(nullptr);
  MemStream stream(BuildImage(c));
  TiffPtr tif(stream.Open("r", "bench.tif"));
  if (!tif) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint32_t> raster(size_t(kWidth) * kHeight);
  for (auto _ : state) {
    if (!TIFFReadRGBAImageOriented(tif.get(), kWidth, kHeight, raster.data(), orientation, 1)) {
      state.SkipWithError("render failed");
      return;
    }
    benchmark::DoNotOptimize(raster.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raster.size() * 4));
}

#define RENDER_CASE(name, c)                                           \
  BENCHMARK_CAPTURE(BM_Render, name##_topleft, c, ORIENTATION_TOPLEFT) \
      ->Unit(benchmark::kMillisecond);                                 \
  BENCHMARK_CAPTURE(BM_Render, name##_botleft, c, ORIENTATION_BOTLEFT) \
      ->Unit(benchmark::kMillisecond)

RENDER_CASE(rgb8, kRgb8);
RENDER_CASE(grey8, kGrey8);
RENDER_CASE(palette8, kPalette8);
RENDER_CASE(rgba8_unassoc, kRgbaUnassoc8);
RENDER_CASE(rgb16, kRgb16);
RENDER_CASE(ycbcr22, kYCbCr22);

std::string BenchImage(const char* name) {
  const char* dir = getenv("VARNEX_BENCH_IMAGES");
  return std::string(dir ? dir : "/work/shared/bench-images") + "/" + name;
}

void BM_RenderFile(benchmark::State& state) {
  TIFF* tif = TIFFOpen(BenchImage("kodim02_rgb8_none.tif").c_str(), "r");
  if (!tif) {
    state.SkipWithError("bench image not found (set VARNEX_BENCH_IMAGES)");
    return;
  }
  uint32 w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster(size_t(w) * h);
  for (auto _ : state) {
    if (!TIFFReadRGBAImage(tif, w, h, raster.data(), 1)) {
      state.SkipWithError("render failed");
      break;
    }
    benchmark::DoNotOptimize(raster.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TIFFScanlineSize(tif)) * h);
  TIFFClose(tif);
}
BENCHMARK(BM_RenderFile)->Unit(benchmark::kMicrosecond);

void BM_ReadStripsFile(benchmark::State& state) {
  TIFF* tif = TIFFOpen(BenchImage("kodim02_rgb8_none.tif").c_str(), "r");
  if (!tif) {
    state.SkipWithError("bench image not found (set VARNEX_BENCH_IMAGES)");
    return;
  }
  const tmsize_t size = TIFFStripSize(tif);
  const uint32 nstrips = TIFFNumberOfStrips(tif);
  std::vector<uint8_t> buf(size_t(size > 0 ? size : 1));
  int64_t bytes = 0;
  for (auto _ : state) {
    for (uint32 s = 0; s < nstrips; s++) bytes += TIFFReadEncodedStrip(tif, s, buf.data(), size);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(bytes);
  TIFFClose(tif);
}
BENCHMARK(BM_ReadStripsFile)->Unit(benchmark::kMicrosecond);

}  // namespace
