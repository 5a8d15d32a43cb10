// Speed of the WebP and LERC schemes on the photographs of the bench-image directory, each
// beside the codec library's own call on the same bytes and buffers:
//
//   Decode/<scheme>/<image>/Varnex    TIFFReadEncodedStrip of every strip into one buffer
//   Decode/<scheme>/<image>/Library   WebPDecodeRGBInto or lerc_decode of the same strip bytes
//                                     into the same buffer
//   Encode/<scheme>/<image>/Varnex    TIFFWriteEncodedStrip of every strip (a file that keeps
//                                     only its size), at the scheme's default level
//   Encode/<scheme>/<image>/Library   WebPEncodeRGB at quality 75, or lerc_encodeForVersion
//                                     (LERC 2.4, lossless) into a buffer of the same bound
//
// Before timing, every strip decoded by Varnex is checked against the library's decoding, and
// the copy against the photograph: exact for LERC, above 30 dB PSNR for lossy WebP.
//
//   picture_codec_bench --images=DIR   (or VARNEX_BENCH_IMAGES=DIR; default
//                                       /work/shared/bench-images)
#include <Lerc_c_api.h>
#include <benchmark/benchmark.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/mem_stream.h"
#include "support/size_stream.h"
#include "tiffio.h"

namespace {

// Read by Load when a benchmark runs. main sets it first from the environment and then from
// --images, so the option wins.
std::string g_images = "/work/shared/bench-images";
// Base names, to which Load appends _rgb8_lzw.tif. They also form part of the benchmark names.
const char* const kPhotos[] = {"kodim02", "kodim07", "kodim13", "kodim23"};

// An 8-bit RGB photograph as strips, and its copy in one scheme with the raw bytes of each strip.
struct Coded {
  // The source's rows per strip are used for the copy as well, so strip s of the photograph, of
  // the copy and of units all cover the same rows.
  uint32 width = 0, height = 0, rows = 0;
  std::vector<std::vector<uint8>> strips;  // decoded samples
  std::vector<uint8> file;                 // the copy written by Varnex
  std::vector<std::vector<uint8>> units;   // its stored strips
  // True only after Load has passed all its checks. The benchmarks test it before they use any
  // other field.
  bool ok = false;
};

// Sets the tags in order and stops at the first one refused. No quality or level is set, so the
// scheme's defaults apply.
bool SetUp(TIFF* tif, const Coded& c, uint16 scheme) {
  return TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width) &&
         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height) &&
         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
         TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
         TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rows) &&
         TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
}

bool WriteStrips(TIFF* tif, const Coded& c) {
  for (uint32 s = 0; s < c.strips.size(); s++)
    if (TIFFWriteEncodedStrip(tif, s, const_cast<uint8*>(c.strips[s].data()),
                              static_cast<tmsize_t>(c.strips[s].size())) < 0)
      return false;
  return true;
}

// Decodes strip s of the copy with the library itself.
bool LibraryDecode(uint16 scheme, const Coded& c, uint32 s, uint8* out, size_t size) {
  const std::vector<uint8>& u = c.units[s];
  // The height is derived from the decoded size, which also suits a shorter last strip: 36864
  // bytes at a width of 768 are 36864 / 2304 = 16 rows.
  const uint32 rows = static_cast<uint32>(c.strips[s].size() / (c.width * 3));
  if (scheme == COMPRESSION_WEBP)
    return WebPDecodeRGBInto(u.data(), u.size(), out, size, static_cast<int>(c.width * 3)) !=
           nullptr;
  // LERC reports success as 0 while WebP returns a non-null pointer, and both become true here.
  // The size argument is not passed to LERC, so the caller must provide room for the complete
  // decoded strip.
  return lerc_decode(u.data(), static_cast<unsigned>(u.size()), 0, nullptr, 3,
                     static_cast<int>(c.width), static_cast<int>(rows), 1, 1, out) == 0;
}

// Reads the photograph, writes it in the given scheme, then reads the copy back and checks it
// strip by strip. Any early return leaves ok false. All of this happens before a benchmark's timed
// loop.
Coded Load(const char* photo, uint16 scheme) {
  Coded c;
  TIFF* in = TIFFOpen((g_images + "/" + photo + "_rgb8_lzw.tif").c_str(), "r");
  if (!in) return c;
  TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &c.width);
  TIFFGetField(in, TIFFTAG_IMAGELENGTH, &c.height);
  TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &c.rows);
  for (uint32 s = 0; s < TIFFNumberOfStrips(in); s++) {
    std::vector<uint8> b(static_cast<size_t>(TIFFStripSize(in)));
    const tmsize_t n = TIFFReadEncodedStrip(in, s, b.data(), -1);
    if (n <= 0) break;
    // Trimmed to the bytes delivered, because later code takes both the row count and the
    // encoder's input size from the length of the strip.
    b.resize(static_cast<size_t>(n));
    c.strips.push_back(b);
  }
  TIFFClose(in);
  varnex_test::MemStream out;
  TIFF* tif = out.Open("w");
  if (!tif || !SetUp(tif, c, scheme) || !WriteStrips(tif, c)) return c;
  // The directory is written on closing, so the bytes are copied only after this.
  TIFFClose(tif);
  c.file = out.bytes();
  varnex_test::MemStream rs(c.file);
  TIFF* rd = rs.Open("r");
  if (!rd) return c;
  // Both buffers have the size of a full strip and are reused for each one. A shorter last strip
  // fills only the beginning.
  std::vector<uint8> mine(static_cast<size_t>(TIFFStripSize(rd))), theirs(mine.size());
  c.ok = true;
  double se = 0;
  size_t samples = 0;
  for (uint32 s = 0; s < c.strips.size(); s++) {
    std::vector<uint8> u(static_cast<size_t>(TIFFRawStripSize(rd, s)));
    TIFFReadRawStrip(rd, s, u.data(), static_cast<tmsize_t>(u.size()));
    // Has to come before the check below, since LibraryDecode takes the stored bytes from
    // c.units[s].
    c.units.push_back(u);
    const tmsize_t n = TIFFReadEncodedStrip(rd, s, mine.data(), -1);
    // The order of the tests matters: the length is compared first, so memcmp never runs with a
    // negative count or on a strip the library failed to decode. Once false, ok stays false and
    // the later comparisons are skipped.
    c.ok = c.ok && n == static_cast<tmsize_t>(c.strips[s].size()) &&
           LibraryDecode(scheme, c, s, theirs.data(), theirs.size()) &&
           std::memcmp(mine.data(), theirs.data(), static_cast<size_t>(n)) == 0;
    // The n > 0 test keeps a failed read from adding the previous strip's contents to the error.
    for (size_t i = 0; i < c.strips[s].size() && n > 0; i++) {
      const double d = double(mine[i]) - double(c.strips[s][i]);
      se += d * d;
    }
    samples += c.strips[s].size();
  }
  TIFFClose(rd);
  if (!c.ok) std::fprintf(stderr, "%s: Varnex and the library decode differently\n", photo);
  // The round trip: LERC (lossless) gives back every sample, lossy WebP stays above 30 dB.
  const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(samples) / se);
  // With no error at all the ratio would divide by zero, so 99 dB is used. A mean squared error of
  // 65.025 gives 65025 / 65.025 = 1000, exactly 30 dB, and anything larger rejects a WebP copy.
  // For LERC a single differing sample is enough.
  if (scheme == COMPRESSION_LERC ? se != 0 : psnr < 30) {
    std::fprintf(stderr, "%s: the copy reads back with PSNR %.1f dB\n", photo, psnr);
    c.ok = false;
  }
  return c;
}

// The decoded size of the photograph. All four benchmarks base their rate on it, so encoding and
// decoding figures share one unit.
size_t Total(const Coded& c) {
  size_t n = 0;
  for (const auto& s : c.strips) n += s.size();
  return n;
}

void DecodeVarnex(benchmark::State& state, uint16 scheme, const char* photo) {
  const Coded c = Load(photo, scheme);
  // Returning before the loop reports the benchmark as skipped with this message, without any
  // timing.
  if (!c.ok) return state.SkipWithError("bench image not found or not decoded (use --images=DIR)");
  varnex_test::MemStream rs(c.file);
  // Opened once outside the loop, so the time covers reading and decoding strips but not parsing
  // the directory.
  TIFF* rd = rs.Open("r");
  std::vector<uint8> buf(static_cast<size_t>(TIFFStripSize(rd)));
  for (auto _ : state)
    for (uint32 s = 0; s < c.strips.size(); s++)
      benchmark::DoNotOptimize(TIFFReadEncodedStrip(rd, s, buf.data(), -1));
  TIFFClose(rd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Total(c)));
}

void DecodeLibrary(benchmark::State& state, uint16 scheme, const char* photo) {
  const Coded c = Load(photo, scheme);
  if (!c.ok) return state.SkipWithError("bench image not found or not decoded (use --images=DIR)");
  // The first strip is never shorter than the others, so its size is enough for every strip.
  std::vector<uint8> buf(c.strips[0].size());
  for (auto _ : state)
    for (uint32 s = 0; s < c.strips.size(); s++)
      benchmark::DoNotOptimize(LibraryDecode(scheme, c, s, buf.data(), buf.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Total(c)));
}

void EncodeVarnex(benchmark::State& state, uint16 scheme, const char* photo) {
  const Coded c = Load(photo, scheme);
  if (!c.ok) return state.SkipWithError("bench image not found or not decoded (use --images=DIR)");
  for (auto _ : state) {
    varnex_test::SizeOnlyStream out;
    TIFF* tif = out.Open("w");
    if (!SetUp(tif, c, scheme) || !WriteStrips(tif, c)) state.SkipWithError("write failed");
    // Closing belongs to the iteration: the time covers a complete file with its directory, and
    // the size is final when it is used below.
    TIFFClose(tif);
    benchmark::DoNotOptimize(out.size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Total(c)));
}

void EncodeLibrary(benchmark::State& state, uint16 scheme, const char* photo) {
  const Coded c = Load(photo, scheme);
  if (!c.ok) return state.SkipWithError("bench image not found or not decoded (use --images=DIR)");
  // One buffer serves every LERC strip, with room for twice the decoded size plus 64 KiB. A strip
  // of 36864 bytes gives 73728 + 65536 = 139264.
  std::vector<uint8> blob(c.strips[0].size() * 2 + 65536);
  for (auto _ : state)
    for (const auto& s : c.strips) {
      const int rows = static_cast<int>(s.size() / (c.width * 3));
      if (scheme == COMPRESSION_WEBP) {
        uint8_t* out = nullptr;
        benchmark::DoNotOptimize(WebPEncodeRGB(s.data(), static_cast<int>(c.width), rows,
                                               static_cast<int>(c.width * 3), 75, &out));
        // WebPEncodeRGB allocates its output on each call, so the buffer is released per strip,
        // and this cost is part of the library's time.
        WebPFree(out);
      } else {
        unsigned n = 0;
        benchmark::DoNotOptimize(lerc_encodeForVersion(s.data(), 4, 1, 3, static_cast<int>(c.width),
                                                       rows, 1, 0, nullptr, 0, blob.data(),
                                                       static_cast<unsigned>(blob.size()), &n));
      }
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Total(c)));
}

// Registers four benchmarks for each pair of scheme and photograph, with names such as
// Decode/WebP/kodim02/Varnex that --benchmark_filter can select. The photo pointers refer to
// string literals, so they remain valid when the benchmarks run later.
void Register() {
  const struct {
    const char* name;
    uint16 scheme;
  } schemes[] = {{"WebP", COMPRESSION_WEBP}, {"LERC", COMPRESSION_LERC}};
  for (const auto& sc : schemes)
    for (const char* photo : kPhotos) {
      const std::string tail = std::string(sc.name) + "/" + photo;
      benchmark::RegisterBenchmark(("Decode/" + tail + "/Varnex").c_str(), DecodeVarnex, sc.scheme,
                                   photo);
      benchmark::RegisterBenchmark(("Decode/" + tail + "/Library").c_str(), DecodeLibrary,
                                   sc.scheme, photo);
      benchmark::RegisterBenchmark(("Encode/" + tail + "/Varnex").c_str(), EncodeVarnex, sc.scheme,
                                   photo);
      benchmark::RegisterBenchmark(("Encode/" + tail + "/Library").c_str(), EncodeLibrary,
                                   sc.scheme, photo);
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* env = std::getenv("VARNEX_BENCH_IMAGES")) g_images = env;
  std::vector<char*> rest;
  // Index 0 is included so that the program name stays first in rest, as the benchmark library
  // expects.
  for (int i = 0; i < argc; i++) {
    if (std::strncmp(argv[i], "--images=", 9) == 0)
      g_images = argv[i] + 9;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  // The benchmarks are created at run time and not by static macros, so this must come before
  // RunSpecifiedBenchmarks or there would be nothing to run.
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
