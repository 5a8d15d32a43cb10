// Speed of the CCITT fax codecs: decoding every strip of the fax pages and dithered photographs
// of the bench-image directory (--images=DIR or VARNEX_BENCH_IMAGES) and of the JDK's CCITT
// files in the interop-codecs directory beside it, and encoding the decoded
// page again with the same scheme and options into a stream that keeps no bytes. Every benchmark
// reports the decoded bytes it delivers or takes per second (SetBytesProcessed).
//
//   fax_bench --decode-once=FILE   decodes every strip of FILE once inside
//                                  varnex_bench_fax_decode(); run under valgrind
//                                  --tool=callgrind --toggle-collect=varnex_bench_fax_decode
//   fax_bench --encode-once=FILE   encodes the decoded strips of FILE once inside
//                                  varnex_bench_fax_encode()
//                                  (--toggle-collect=varnex_bench_fax_encode)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/size_stream.h"
#include "tiffiop.h"

namespace {

// Holds the directory that Load prefixes to each name. main may replace it before anything is
// loaded, and the benchmarks registered at start-up still see the change because they capture only
// file names.
std::string g_images = "/work/shared/bench-images";

// A fax image opened for reading, with its decoded strips or tiles and what is needed to encode
// it again.
struct Page {
  // Owned by the page: the destructor closes it, including after a Load that failed halfway. Pass
  // pages by pointer, since a copy would close the same handle a second time.
  TIFF* tif = nullptr;
  uint32 width = 0, height = 0, rows_per_strip = 0, tile_width = 0, tile_length = 0;
  bool tiled = false;
  uint16 compression = 0;
  // Stays 0 unless the scheme is COMPRESSION_CCITTFAX3, the one case in which Load reads the tag
  // and EncodePage writes it.
  uint32 options = 0;
  std::vector<std::vector<uint8>> strips;
  size_t Bytes() const {
    size_t n = 0;
    for (const auto& s : strips) n += s.size();
    return n;
  }
  ~Page() {
    if (tif) TIFFClose(tif);
  }
};

// Opens the image, copies the layout fields that EncodePage needs and decodes every strip or tile
// once. The handle stays open in the page so that later decoding does not parse the header again.
// Returns false if the file does not open or if any unit decodes to nothing or fails.
bool Load(const std::string& name, Page* p) {
  p->tif = TIFFOpen((g_images + "/" + name).c_str(), "r");
  if (!p->tif) return false;
  const TIFFDirectory* td = &p->tif->tif_dir;
  p->width = td->td_imagewidth;
  p->height = td->td_imagelength;
  p->rows_per_strip = td->td_rowsperstrip;
  p->compression = td->td_compression;
  if (p->compression == COMPRESSION_CCITTFAX3)
    TIFFGetField(p->tif, TIFFTAG_GROUP3OPTIONS, &p->options);
  p->tiled = TIFFIsTiled(p->tif) != 0;
  p->tile_width = td->td_tilewidth;
  p->tile_length = td->td_tilelength;
  const uint32 n = p->tiled ? TIFFNumberOfTiles(p->tif) : TIFFNumberOfStrips(p->tif);
  for (uint32 s = 0; s < n; s++) {
    std::vector<uint8> buf(
        static_cast<size_t>(p->tiled ? TIFFTileSize(p->tif) : TIFFStripSize(p->tif)));
    const tmsize_t got = p->tiled ? TIFFReadEncodedTile(p->tif, s, buf.data(), -1)
                                  : TIFFReadEncodedStrip(p->tif, s, buf.data(), -1);
    if (got <= 0) return false;
    // A last strip may hold fewer rows than TIFFStripSize allows for. Keeping only the bytes
    // delivered gives the encoder the true size and makes Bytes() count real data.
    buf.resize(static_cast<size_t>(got));
    p->strips.push_back(std::move(buf));
  }
  return true;
}

// Decodes into the buffers Load filled, overwriting them with the same data. The size -1 asks for
// the whole unit and sets no limit, so each buffer must still have the length that Load found for
// that unit. It is kept out of line so that a profiler can switch collection on and off at its
// entry and exit.
extern "C" __attribute__((noinline)) long varnex_bench_fax_decode(Page* p) {
  long total = 0;
  for (uint32 s = 0; s < p->strips.size(); s++) {
    const tmsize_t n = p->tiled ? TIFFReadEncodedTile(p->tif, s, p->strips[s].data(), -1)
                                : TIFFReadEncodedStrip(p->tif, s, p->strips[s].data(), -1);
    if (n < 0) return -1;
    total += long(n);
  }
  return total;
}

// Writes the page's decoded units into a new file with the layout of the original and returns the
// size of that file, or -1 on failure. The size covers the header and directory as well as the fax
// data.
long EncodePage(Page* p) {
  varnex_test::SizeOnlyStream out;
  TIFF* tif = out.Open("w");
  if (!tif) return -1;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p->width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p->height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // Tile and strip tags exclude each other here: unit s of the page has to become unit s of the
  // new file with the same dimensions, or the stored sizes would not match.
  if (p->tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, p->tile_width);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, p->tile_length);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p->rows_per_strip);
  }
  // The compression comes before the Group 3 options because that tag belongs to the codec, which
  // is only set up once the scheme is chosen.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, p->compression);
  if (p->compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p->options);
  for (uint32 s = 0; s < p->strips.size(); s++) {
    const tmsize_t size = tmsize_t(p->strips[s].size());
    if ((p->tiled ? TIFFWriteEncodedTile(tif, s, p->strips[s].data(), size)
                  : TIFFWriteEncodedStrip(tif, s, p->strips[s].data(), size)) < 0) {
      TIFFClose(tif);
      return -1;
    }
  }
  // Closing writes out the directory, so the size is read only afterwards.
  TIFFClose(tif);
  return long(out.size);
}

// A thin wrapper, so that main can run EncodePage directly as a warm-up without entering the
// function a profiler collects.
extern "C" __attribute__((noinline)) long varnex_bench_fax_encode(Page* p) { return EncodePage(p); }

void Decode(benchmark::State& state, const char* name) {
  Page p;
  if (!Load(name, &p)) {
    state.SkipWithError("cannot load the image (see --images)");
    return;
  }
  // Loading is done before this loop, so opening the file and the first decoding are not timed.
  // Each iteration decodes the complete page.
  for (auto _ : state) benchmark::DoNotOptimize(varnex_bench_fax_decode(&p));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.Bytes()));
}

void Encode(benchmark::State& state, const char* name) {
  Page p;
  if (!Load(name, &p)) {
    state.SkipWithError("cannot load the image (see --images)");
    return;
  }
  long out = 0;
  // Every iteration produces a complete file, from open to close. The last size is kept for the
  // out_bytes counter, while the byte rate counts the decoded input.
  for (auto _ : state) benchmark::DoNotOptimize(out = varnex_bench_fax_encode(&p));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.Bytes()));
  state.counters["out_bytes"] = double(out);
}

// One row per image: the benchmark's id and its path relative to the image directory. To add an
// image, add a row, and it gets both a decoding and an encoding benchmark.
#define FAX_FILES(X)                                           \
  X(fax_page_g4, "fax_page_g4.tif")                            \
  X(fax_page_g3_2d, "fax_page_g3_2d.tif")                      \
  X(kodim02_g3, "kodim02_bilevel_g3.tif")                      \
  X(kodim02_g4, "kodim02_bilevel_g4.tif")                      \
  X(kodim13_g3, "kodim13_bilevel_g3.tif")                      \
  X(kodim13_g4, "kodim13_bilevel_g4.tif")                      \
  X(jdk_rle_1728, "../interop-codecs/jdk_fax_rle_1728_ii.tif") \
  X(jdk_g3_1728, "../interop-codecs/jdk_fax_g3_1728_ii.tif")   \
  X(jdk_g3_2d, "../interop-codecs/jdk_fax_g3_2d_ii.tif")       \
  X(jdk_g4_1728, "../interop-codecs/jdk_fax_g4_1728_ii.tif")   \
  X(jdk_g4_tiled, "../interop-codecs/jdk_fax_g4_tiled_ii.tif")

// For the row fax_page_g4 this registers Decode/fax_page_g4 and Encode/fax_page_g4, both reported
// in milliseconds.
#define REGISTER(id, file)                                            \
  BENCHMARK_CAPTURE(Decode, id, file)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(Encode, id, file)->Unit(benchmark::kMillisecond);
FAX_FILES(REGISTER)

}  // namespace

int main(int argc, char** argv) {
  // The environment is read before the arguments, so --images overrides it.
  if (const char* env = getenv("VARNEX_BENCH_IMAGES")) g_images = env;
  std::vector<char*> rest;
  std::string decode_once, encode_once;
  // Starts at 0 to carry the program name into rest, where the benchmark library expects it first.
  // Only options not handled here are passed on.
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], "--images=", 9) == 0)
      g_images = argv[i] + 9;
    else if (strncmp(argv[i], "--decode-once=", 14) == 0)
      decode_once = argv[i] + 14;
    else if (strncmp(argv[i], "--encode-once=", 14) == 0)
      encode_once = argv[i] + 14;
    else
      rest.push_back(argv[i]);
  }
  if (!decode_once.empty() || !encode_once.empty()) {
    // If both options are given, decoding wins. The name is still relative to the image directory,
    // and since loading waits until all arguments are read, --images may come after it.
    const std::string& name = decode_once.empty() ? encode_once : decode_once;
    Page p;
    if (!Load(name, &p)) return fprintf(stderr, "cannot load %s\n", name.c_str()), 1;
    /* The encoder's code tables are built once per process: not part of the figure. */
    if (decode_once.empty() && EncodePage(&p) < 0) return 1;
    const long n = decode_once.empty() ? varnex_bench_fax_encode(&p) : varnex_bench_fax_decode(&p);
    printf("%s: %zu decoded bytes, %s %ld\n", name.c_str(), p.Bytes(),
           decode_once.empty() ? "encoded into" : "delivered", n);
    // A result of -1 becomes exit status 1, and any byte count becomes 0.
    return n < 0;
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
