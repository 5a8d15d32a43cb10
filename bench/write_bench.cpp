// Speed and memory of the write path: LZW encoding with the Predictor and PackBits encoding,
// per strip through the codec methods and through TIFFWriteEncodedStrip into a file, and
// uncompressed strip writing against plain write() of the same bytes. Every benchmark reports the
// input bytes it takes per second (SetBytesProcessed).
//
// The samples come from the photographic images of the bench-image directory (--images=DIR
// or VARNEX_BENCH_IMAGES), decoded by Varnex once at start.
//
//   write_bench --encode-once=FILE      encodes every strip of FILE's samples once through the
//                                       LZW codec stack inside varnex_bench_encode_file(); run
//                                       under valgrind --tool=callgrind
//                                       --toggle-collect=varnex_bench_encode_file
//   write_bench --write-large=ROWS [--lzw]
//                                       writes a 4096-pixel-wide RGB image of ROWS rows strip
//                                       by strip into a temporary file and prints the peak
//                                       resident size (getrusage), to show that it does not
//                                       grow with the image
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/size_stream.h"
#include "tif_predict.h"
#include "tiffiop.h"

namespace {

std::string g_images = "/work/shared/bench-images";

// The samples of an image as decoded strips, with the fields needed to write it again.
struct Samples {
  uint32 width = 0, height = 0, rows_per_strip = 0;
  uint16 spp = 1, bps = 8, format = SAMPLEFORMAT_UINT, photometric = 0, predictor = 1;
  std::vector<std::vector<uint8>> strips;
  size_t Bytes() const {
    size_t n = 0;
    for (const auto& s : strips) n += s.size();
    return n;
  }
};

bool LoadSamples(const std::string& name, Samples* out) {
  TIFF* tif = TIFFOpen((g_images + "/" + name).c_str(), "r");
  if (!tif) return false;
  const TIFFDirectory* td = &tif->tif_dir;
  out->width = td->td_imagewidth;
  out->height = td->td_imagelength;
  out->rows_per_strip = td->td_rowsperstrip;
  out->spp = td->td_samplesperpixel;
  out->bps = td->td_bitspersample;
  out->format = td->td_sampleformat;
  out->photometric = td->td_photometric;
  TIFFGetField(tif, TIFFTAG_PREDICTOR, &out->predictor);
  bool ok = true;
  for (uint32 s = 0; s < TIFFNumberOfStrips(tif) && ok; s++) {
    std::vector<uint8> strip(size_t(TIFFStripSize(tif)));
    const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
    ok = got > 0;
    strip.resize(size_t(got > 0 ? got : 0));
    out->strips.push_back(std::move(strip));
  }
  TIFFClose(tif);
  return ok;
}

using varnex_test::SizeOnlyStream;

void SetFields(TIFF* tif, const Samples& im, uint16 compression, uint16 predictor) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bps);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.spp);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, im.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, im.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, im.rows_per_strip);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
}

// A handle over a SizeOnlyStream, set up for encoding the image's strips with the codec methods
// alone: pre-encode, encode, post-encode into the raw buffer, which is then emptied.
class Encoder {
 public:
  Encoder(const Samples& im, uint16 predictor, uint16 compression = COMPRESSION_LZW) {
    tif_ = stream_.Open("w", "bench.tif");
    if (!tif_) return;
    SetFields(tif_, im, compression, predictor);
    ok_ = TIFFWriteCheck(tif_, 0, "bench") && TIFFWriteBufferSetup(tif_, nullptr, -1) &&
          tif_->tif_setupencode(tif_);
    // Buffer flushes in the middle of a strip go to strip 0 of the stream, as the write path
    // would send them, so that they are counted.
    tif_->tif_curstrip = 0;
    tif_->tif_flags |= TIFF_WRITEBUFFERED;
  }
  ~Encoder() {
    if (tif_) {
      tif_->tif_mode = O_RDONLY;  // nothing to write at close
      TIFFClose(tif_);
    }
  }
  bool ok() const { return ok_; }
  // Encodes one strip; returns the encoded size (flushed bytes and what is left in the
  // buffer), or -1.
  tmsize_t EncodeStrip(uint8* data, tmsize_t cc) {
    tif_->tif_rawcc = 0;
    tif_->tif_rawcp = tif_->tif_rawdata;
    // Every strip is appended at the end of the stream as a new one.
    tif_->tif_dir.td_striles.td_stripoffset_p[0] = 0;
    tif_->tif_dir.td_striles.td_stripbytecount_p[0] = 0;
    TIFFSetWriteOffset(tif_, 0);
    /* Past the header the stream starts empty for each strip, so that no number of iterations
     * makes it larger than a classic file can be. */
    stream_.size = stream_.pos = 16;
    const uint64 flushed = stream_.size;
    if (!tif_->tif_preencode(tif_, 0) || tif_->tif_encodestrip(tif_, data, cc, 0) != 1 ||
        !tif_->tif_postencode(tif_))
      return -1;
    return tmsize_t(stream_.size - flushed) + tif_->tif_rawcc;
  }

 private:
  SizeOnlyStream stream_;
  TIFF* tif_ = nullptr;
  bool ok_ = false;
};

bool Load(benchmark::State& state, const char* name, Samples* im) {
  if (LoadSamples(name, im)) return true;
  state.SkipWithError("bench image not found (use --images=DIR)");
  return false;
}

// A scheme (LZW with the given Predictor, or PackBits) through the codec methods, strip by
// strip.
void EncodeStrips(benchmark::State& state, const char* name, uint16 compression, int predictor) {
  Samples im;
  if (!Load(state, name, &im)) return;
  if (!TIFFIsCODECConfigured(compression)) {
    state.SkipWithError("the scheme is not configured in this build");
    return;
  }
  Encoder enc(im, uint16(predictor), compression);
  if (!enc.ok()) {
    state.SkipWithError("encoder set-up failed");
    return;
  }
  size_t encoded = 0;
  for (auto _ : state) {
    encoded = 0;
    for (auto& s : im.strips) {
      const tmsize_t n = enc.EncodeStrip(s.data(), tmsize_t(s.size()));
      if (n < 0) {
        state.SkipWithError("encode failed");
        return;
      }
      encoded += size_t(n);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.Bytes()));
  state.counters["ratio"] = double(im.Bytes()) / double(encoded);
}

void BM_LzwEncodeStrips(benchmark::State& state, const char* name, int predictor) {
  EncodeStrips(state, name, COMPRESSION_LZW, predictor);
}
BENCHMARK_CAPTURE(BM_LzwEncodeStrips, kodim02_rgb8_pred2, "kodim02_rgb8_lzw_pred2.tif", 2);
BENCHMARK_CAPTURE(BM_LzwEncodeStrips, kodim07_rgb8_pred2, "kodim07_rgb8_lzw_pred2.tif", 2);
BENCHMARK_CAPTURE(BM_LzwEncodeStrips, kodim13_rgb8_pred2, "kodim13_rgb8_lzw_pred2.tif", 2);
BENCHMARK_CAPTURE(BM_LzwEncodeStrips, kodim23_rgb8_pred2, "kodim23_rgb8_lzw_pred2.tif", 2);
BENCHMARK_CAPTURE(BM_LzwEncodeStrips, kodim02_rgb8_nopred, "kodim02_rgb8_lzw.tif", 1);
BENCHMARK_CAPTURE(BM_LzwEncodeStrips, kodim02_grey16_pred2, "kodim02_grey16_lzw_pred2.tif", 2);
BENCHMARK_CAPTURE(BM_LzwEncodeStrips, kodim13_grey16_pred2, "kodim13_grey16_lzw_pred2.tif", 2);
BENCHMARK_CAPTURE(BM_LzwEncodeStrips, kodim02_float32_pred3, "kodim02_float32_lzw_pred3.tif", 3);
BENCHMARK_CAPTURE(BM_LzwEncodeStrips, kodim13_float32_pred3, "kodim13_float32_lzw_pred3.tif", 3);

// PackBits packs each row on its own.
void BM_PackBitsEncodeStrips(benchmark::State& state, const char* name) {
  EncodeStrips(state, name, COMPRESSION_PACKBITS, PREDICTOR_NONE);
}
BENCHMARK_CAPTURE(BM_PackBitsEncodeStrips, kodim02_rgb8, "kodim02_rgb8_packbits.tif");
BENCHMARK_CAPTURE(BM_PackBitsEncodeStrips, kodim13_rgb8, "kodim13_rgb8_packbits.tif");

std::string TempPath() {
  const char* dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/varnex_write_bench_" + std::to_string(getpid()) +
         ".tif";
}

// The whole write path into a file: TIFFWriteEncodedStrip for every strip, then the
// directory; the file is written anew in every iteration.
void BM_WriteEncodedStripFile(benchmark::State& state, const char* name, int compression,
                              int predictor) {
  Samples im;
  if (!Load(state, name, &im)) return;
  const std::string path = TempPath();
  for (auto _ : state) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
      state.SkipWithError("TIFFOpen failed");
      return;
    }
    SetFields(tif, im, uint16(compression), uint16(predictor));
    for (uint32 s = 0; s < im.strips.size(); s++) {
      auto& strip = im.strips[s];
      if (TIFFWriteEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size())) < 0) {
        state.SkipWithError("write failed");
        TIFFClose(tif);
        return;
      }
    }
    TIFFClose(tif);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.Bytes()));
}
BENCHMARK_CAPTURE(BM_WriteEncodedStripFile, kodim02_rgb8_lzw_pred2, "kodim02_rgb8_lzw_pred2.tif",
                  COMPRESSION_LZW, 2);
BENCHMARK_CAPTURE(BM_WriteEncodedStripFile, kodim23_rgb8_lzw_pred2, "kodim23_rgb8_lzw_pred2.tif",
                  COMPRESSION_LZW, 2);
BENCHMARK_CAPTURE(BM_WriteEncodedStripFile, kodim02_grey16_lzw_pred2,
                  "kodim02_grey16_lzw_pred2.tif", COMPRESSION_LZW, 2);
BENCHMARK_CAPTURE(BM_WriteEncodedStripFile, kodim02_float32_lzw_pred3,
                  "kodim02_float32_lzw_pred3.tif", COMPRESSION_LZW, 3);
BENCHMARK_CAPTURE(BM_WriteEncodedStripFile, kodim02_rgb8_none, "kodim02_rgb8_none.tif",
                  COMPRESSION_NONE, 1);

// The same bytes as the uncompressed strips written with plain write(), one call per strip,
// plus the directory's worth of header: the baseline for BM_WriteEncodedStripFile/..._none.
void BM_PlainWriteStrips(benchmark::State& state) {
  Samples im;
  if (!Load(state, "kodim02_rgb8_none.tif", &im)) return;
  const std::string path = TempPath();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      state.SkipWithError("open failed");
      return;
    }
    uint8 header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    bool ok = write(fd, header, sizeof(header)) == ssize_t(sizeof(header));
    for (const auto& s : im.strips) ok = ok && write(fd, s.data(), s.size()) == ssize_t(s.size());
    close(fd);
    if (!ok) {
      state.SkipWithError("write failed");
      return;
    }
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.Bytes()));
}
BENCHMARK(BM_PlainWriteStrips);

// Writes a 4096 x rows RGB image strip by strip (16 rows each) into a temporary file.
int WriteLarge(uint32 rows, bool lzw) {
  const uint32 width = 4096, rps = 16;
  const std::string path = TempPath();
  TIFF* tif = TIFFOpen(path.c_str(), "w8");
  if (!tif) return 1;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
  if (lzw) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  std::vector<uint8> strip(size_t(width) * 3 * rps);
  uint32 seed = 1;
  bool ok = true;
  for (uint32 s = 0; s * rps < rows && ok; s++) {
    for (auto& b : strip) b = uint8((seed = seed * 1103515245u + 12345u) >> 27);
    const uint32 n = rows - s * rps < rps ? rows - s * rps : rps;
    ok = TIFFWriteEncodedStrip(tif, s, strip.data(), tmsize_t(n) * width * 3) >= 0;
  }
  ok = TIFFWriteDirectory(tif) && ok;
  TIFFClose(tif);
  struct stat st;
  const long long size = stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
  unlink(path.c_str());
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("%u rows (%lld-byte file, %s): peak resident size %ld KiB\n", rows, size,
         lzw ? "LZW + Predictor 2" : "uncompressed", ru.ru_maxrss);
  return ok ? 0 : 1;
}

}  // namespace

// Encodes every strip of `im` once through the LZW codec stack; returns the encoded bytes, or
// -1.
extern "C" __attribute__((noinline)) long varnex_bench_encode_file(Samples* im, Encoder* enc) {
  long total = 0;
  for (auto& s : im->strips) {
    const tmsize_t n = enc->EncodeStrip(s.data(), tmsize_t(s.size()));
    if (n < 0) return -1;
    total += long(n);
  }
  return total;
}

int main(int argc, char** argv) {
  if (const char* env = getenv("VARNEX_BENCH_IMAGES")) g_images = env;
  std::vector<char*> rest;
  std::string once;
  long large = -1;
  bool lzw = false;
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], "--images=", 9) == 0)
      g_images = argv[i] + 9;
    else if (strncmp(argv[i], "--encode-once=", 14) == 0)
      once = argv[i] + 14;
    else if (strncmp(argv[i], "--write-large=", 14) == 0)
      large = atol(argv[i] + 14);
    else if (strcmp(argv[i], "--lzw") == 0)
      lzw = true;
    else
      rest.push_back(argv[i]);
  }
  if (large > 0) return WriteLarge(uint32(large), lzw);
  if (!once.empty()) {
    Samples im;
    if (!LoadSamples(once, &im)) return fprintf(stderr, "cannot load %s\n", once.c_str()), 1;
    Encoder enc(im, im.predictor);
    const long n = enc.ok() ? varnex_bench_encode_file(&im, &enc) : -1;
    printf("%s: %zu bytes encoded into %ld\n", once.c_str(), im.Bytes(), n);
    return n < 0;
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
