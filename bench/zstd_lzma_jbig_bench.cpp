// Speed of ZSTD, LZMA and JBIG against their libraries used directly on the same bytes.
//
// For each photograph of the bench-image directory (--images=DIR or VARNEX_BENCH_IMAGES), its
// samples (8-bit RGB, or for JBIG its luma dithered to one bit) are decoded by Varnex once:
//
//   Encode/<scheme>/<image>/varnex   TIFFWriteEncodedStrip of every strip into a stream that
//                                    keeps only its size, at the scheme's default level
//   Encode/<scheme>/<image>/library  the library's one-call encoder over the same strips, with
//                                    the same settings (one context per pass, as Varnex has one
//                                    per handle)
//   Decode/<scheme>/<image>/varnex   TIFFReadEncodedStrip of every strip of a file Varnex wrote,
//                                    mapped in memory, into the same buffers each time
//   Decode/<scheme>/<image>/library  the library's decoder over the stored bytes of those strips
//                                    into the same buffers
//
// Each benchmark reports the decoded bytes per second (SetBytesProcessed).
//
//   zstd_lzma_jbig_bench --images=/work/shared/bench-images
#include <benchmark/benchmark.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <lzma.h>
#include <zstd.h>
extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/mem_stream.h"
#include "support/size_stream.h"
#include "tiffio.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds the default until main replaces it. LoadImage reads it only when a benchmark body runs, so
// main must settle it before RunSpecifiedBenchmarks.
std::string g_images = "/work/shared/bench-images";

struct LibraryCoder;

// One row of the table in main, passed by value to every benchmark registered for it.
// `compression` picks both the codec and the kind of samples Load prepares; `make` returns a new
// coder that the calling benchmark deletes.
struct Case {
  const char* scheme;
  uint16 compression;
  const char* image;
  LibraryCoder* (*make)();
};

// Decoded samples, one buffer per strip in file order, each exactly as long as its decoded data,
// so the last may be shorter than the rest.
struct Image {
  uint32 width = 0, height = 0, rows_per_strip = 0;
  uint16 spp = 1, bps = 8, photometric = 0;
  std::vector<Bytes> strips;
  // Decoded size of one pass, the figure behind the reported throughput. For JBIG it counts packed
  // one-bit rows, not the RGB bytes they came from.
  size_t bytes() const {
    size_t n = 0;
    for (const Bytes& s : strips) n += s.size();
    return n;
  }
};

// Appends to `strips`, so it expects a fresh Image. It returns false if the file does not open or
// a strip yields no bytes, and `im` may then be partly filled.
bool LoadImage(const std::string& name, Image* im) {
  TIFF* tif = TIFFOpen((g_images + "/" + name).c_str(), "r");
  if (!tif) return false;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &im->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &im->height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &im->rows_per_strip);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &im->spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &im->bps);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &im->photometric);
  bool ok = true;
  for (uint32 s = 0; s < TIFFNumberOfStrips(tif) && ok; s++) {
    Bytes strip(size_t(TIFFStripSize(tif)));
    const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
    ok = got > 0;
    // A failed read returns a negative count, which would turn into a huge size_t, so it is
    // clamped to 0 before the buffer is trimmed.
    strip.resize(size_t(got > 0 ? got : 0));
    im->strips.push_back(std::move(strip));
  }
  TIFFClose(tif);
  return ok;
}

// The photograph's luma dithered to one bit (Floyd-Steinberg), a set bit black, in the strips
// of the photograph: what a scanned bilevel page of it would hold.
bool LoadBilevel(const std::string& name, Image* im) {
  Image rgb;
  if (!LoadImage(name, &rgb) || rgb.spp != 3 || rgb.bps != 8) return false;
  const uint32 w = rgb.width, h = rgb.height;
  // Signed ints, because the diffused error can push a value below 0 or above 255 before its pixel
  // is visited.
  std::vector<int> luma(size_t(w) * h);
  // Runs on across the strips, so luma becomes one row-major plane and the dithering can carry
  // error over strip boundaries. The weights add up to 1000, so white stays exactly 255.
  size_t i = 0;
  for (const Bytes& strip : rgb.strips)
    for (size_t p = 0; p + 2 < strip.size(); p += 3)
      luma[i++] = (299 * strip[p] + 587 * strip[p + 1] + 114 * strip[p + 2]) / 1000;
  // Rows are padded to whole bytes: a width of 10 takes 2 bytes.
  const size_t row = (size_t(w) + 7) / 8;
  Bytes bits(row * h, 0);
  for (uint32 y = 0; y < h; y++)
    for (uint32 x = 0; x < w; x++) {
      // For v = 100 the output is 0 and the error 100: 43 goes right, 18 below left, 31 below and
      // 6 below right. Integer division drops the remaining 2.
      const int v = luma[size_t(y) * w + x], out = v < 128 ? 0 : 255, e = v - out;
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of the row.
      if (out == 0) bits[y * row + x / 8] |= uint8_t(0x80 >> (x % 8));
      // Error goes only to pixels the raster scan has yet to reach, and shares that would fall
      // outside the image are dropped.
      if (x + 1 < w) luma[size_t(y) * w + x + 1] += e * 7 / 16;
      if (y + 1 < h) {
        if (x > 0) luma[size_t(y + 1) * w + x - 1] += e * 3 / 16;
        luma[size_t(y + 1) * w + x] += e * 5 / 16;
        if (x + 1 < w) luma[size_t(y + 1) * w + x + 1] += e / 16;
      }
    }
  *im = Image();
  // The fields start again from their defaults here, which leaves spp at 1, as a bilevel image
  // needs.
  im->width = w;
  im->height = h;
  im->rows_per_strip = rgb.rows_per_strip;
  im->bps = 1;
  im->photometric = PHOTOMETRIC_MINISWHITE;
  for (uint32 y = 0; y < h; y += im->rows_per_strip) {
    // The last strip takes the rows left over: 250 rows in strips of 100 give 100, 100 and 50. If
    // rows_per_strip exceeds the height there is a single strip.
    const uint32 rows = std::min(im->rows_per_strip, h - y);
    im->strips.emplace_back(bits.begin() + long(y * row), bits.begin() + long((y + rows) * row));
  }
  return true;
}

// JBIG codes bit planes, so it gets the dithered page; the other schemes get the samples as the
// file holds them.
bool Load(const Case& c, Image* im) {
  return c.compression == COMPRESSION_JBIG ? LoadBilevel(c.image, im) : LoadImage(c.image, im);
}

// Must run before the first strip is written, since the layout and codec cannot change after that.
// No level or predictor is set, so the codec's defaults apply.
void SetFields(TIFF* tif, const Image& im, uint16 compression) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bps);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, im.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, im.rows_per_strip);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

// Writes the image's strips in the scheme through a handle over `tif`; false on a failure.
bool WriteStrips(TIFF* tif, const Image& im, uint16 compression, std::vector<Bytes>* scratch) {
  SetFields(tif, im, compression);
  for (uint32 s = 0; s < im.strips.size(); s++) {
    Bytes& copy = (*scratch)[s];  // TIFFWriteEncodedStrip may change the caller's bytes
    // Refilled from the untouched strips on every call, so repeated passes encode the same input.
    // The length is the scratch buffer's, which is why callers build scratch with SameSizes.
    std::memcpy(copy.data(), im.strips[s].data(), copy.size());
    if (TIFFWriteEncodedStrip(tif, s, copy.data(), tmsize_t(copy.size())) < 0) return false;
  }
  return TIFFWriteDirectory(tif) == 1;
}

// ---- The libraries on their own, with the settings Varnex uses ----

struct LibraryCoder {
  // Virtual because the benchmarks delete coders through this base, and ZstdCoder has a context to
  // free.
  virtual ~LibraryCoder() = default;
  // Encodes every strip into out (one buffer each); false on a failure.
  virtual bool Encode(const Image& im, std::vector<Bytes>* out) = 0;
  // Decodes the stored strips into the buffers; false on a failure.
  virtual bool Decode(const Image& im, const std::vector<Bytes>& in, std::vector<Bytes>* out) = 0;
};

struct ZstdCoder : LibraryCoder {
  bool Encode(const Image& im, std::vector<Bytes>* out) override {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    // Set once per pass: ZSTD_compress2 starts a new frame on each call but keeps the context's
    // parameters.
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 9);
    bool ok = true;
    for (size_t s = 0; s < im.strips.size(); s++) {
      Bytes& o = (*out)[s];
      // Room for the worst case, so compression cannot fail for lack of space. The buffer is not
      // trimmed to n afterwards; n serves only for the error check.
      o.resize(ZSTD_compressBound(im.strips[s].size()));
      const size_t n =
          ZSTD_compress2(c, o.data(), o.size(), im.strips[s].data(), im.strips[s].size());
      ok = ok && !ZSTD_isError(n);
    }
    ZSTD_freeCCtx(c);
    return ok;
  }
  bool Decode(const Image&, const std::vector<Bytes>& in, std::vector<Bytes>* out) override {
    // Created on the first Decode and kept until the coder is destroyed, so later passes reuse it.
    if (!d_) d_ = ZSTD_createDCtx();
    bool ok = true;
    for (size_t s = 0; s < in.size(); s++) {
      Bytes& o = (*out)[s];
      // One comparison covers short output and failure alike, since zstd's error codes are size_t
      // values near the maximum and cannot equal a real buffer size.
      ok =
          ok && ZSTD_decompressDCtx(d_, o.data(), o.size(), in[s].data(), in[s].size()) == o.size();
    }
    return ok;
  }
  // A coder used only for encoding still has a null d_, which ZSTD_freeDCtx accepts.
  ~ZstdCoder() override { ZSTD_freeDCtx(d_); }
  ZSTD_DCtx* d_ = nullptr;
};

struct LzmaCoder : LibraryCoder {
  bool Encode(const Image& im, std::vector<Bytes>* out) override {
    bool ok = true;
    for (size_t s = 0; s < im.strips.size(); s++) {
      lzma_options_lzma opt;
      // The preset fills in every option, so it has to come before the dictionary size is lowered.
      lzma_lzma_preset(&opt, 6);
      // The dictionary Varnex gives a unit: the unit's size when that is smaller.
      if (im.strips[s].size() < opt.dict_size) opt.dict_size = uint32_t(im.strips[s].size());
      // The chain refers to opt by pointer, so opt must outlive the encode call. The
      // LZMA_VLI_UNKNOWN entry ends the list.
      lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
      Bytes& o = (*out)[s];
      o.resize(lzma_stream_buffer_bound(im.strips[s].size()));
      // The encoder writes from this offset and advances it, so it starts at 0 for each strip.
      size_t pos = 0;
      ok =
          ok && lzma_stream_buffer_encode(filters, LZMA_CHECK_NONE, nullptr, im.strips[s].data(),
                                          im.strips[s].size(), o.data(), &pos, o.size()) == LZMA_OK;
    }
    return ok;
  }
  bool Decode(const Image&, const std::vector<Bytes>& in, std::vector<Bytes>* out) override {
    bool ok = true;
    for (size_t s = 0; s < in.size(); s++) {
      // UINT64_MAX means no memory limit. The decoder takes it by pointer and may write to it, so
      // each strip gets a new one.
      uint64_t memlimit = UINT64_MAX;
      size_t in_pos = 0, out_pos = 0;
      Bytes& o = (*out)[s];
      ok = ok && lzma_stream_buffer_decode(&memlimit, 0, nullptr, in[s].data(), &in_pos,
                                           in[s].size(), o.data(), &out_pos, o.size()) == LZMA_OK;
    }
    return ok;
  }
};

// Output callback for the JBIG encoder, which delivers its data in pieces; `out` is the Bytes
// pointer given to jbg_enc_init.
void JbigAppend(unsigned char* data, size_t len, void* out) {
  static_cast<Bytes*>(out)->insert(static_cast<Bytes*>(out)->end(), data, data + len);
}

struct JbigCoder : LibraryCoder {
  bool Encode(const Image& im, std::vector<Bytes>* out) override {
    for (size_t s = 0; s < im.strips.size(); s++) {
      Bytes& o = (*out)[s];
      // JbigAppend only adds to the end, so without this a second pass would pile its output on
      // the first. The capacity is kept for later passes.
      o.clear();
      unsigned char* plane = const_cast<unsigned char*>(im.strips[s].data());
      // Taken from the strip's size because the last strip may be short: at width 768 a row is 96
      // bytes, so 4800 bytes are 50 rows.
      const unsigned long rows = im.strips[s].size() / ((im.width + 7) / 8);
      struct jbg_enc_state enc;
      jbg_enc_init(&enc, im.width, rows, 1, &plane, JbigAppend, &o);
      jbg_enc_out(&enc);
      jbg_enc_free(&enc);
    }
    return true;
  }
  bool Decode(const Image& im, const std::vector<Bytes>& in, std::vector<Bytes>* out) override {
    bool ok = true;
    for (size_t s = 0; s < in.size(); s++) {
      Bytes& o = (*out)[s];
      struct jbg_dec_state dec;
      jbg_dec_init(&dec);
      // The size limit has to be in place before any data is fed in.
      jbg_dec_maxsize(&dec, im.width, im.rows_per_strip);
      size_t used = 0;
      // Only JBG_EOK means the whole image was decoded; a request for more data counts as a
      // failure here.
      ok = ok && jbg_dec_in(&dec, const_cast<unsigned char*>(in[s].data()), in[s].size(), &used) ==
                     JBG_EOK;
      // The decoded size must match exactly for the copy to fill the buffer. The image belongs to
      // the decoder state, so it is copied out before jbg_dec_free.
      if (ok && jbg_dec_getsize(&dec) == o.size())
        std::memcpy(o.data(), jbg_dec_getimage(&dec, 0), o.size());
      else
        ok = false;
      jbg_dec_free(&dec);
    }
    return ok;
  }
};

// ---- The benchmarks ----

std::vector<Bytes> SameSizes(const Image& im) {
  std::vector<Bytes> out;
  for (const Bytes& s : im.strips) out.emplace_back(s.size());
  return out;
}

// Loading and scratch allocation stay outside the timed loop; opening the handle, copying the
// strips, encoding, writing the directory and closing are inside it.
void BM_EncodeVarnex(benchmark::State& state, Case c) {
  Image im;
  if (!Load(c, &im)) return state.SkipWithError("bench image not found (--images)");
  std::vector<Bytes> scratch = SameSizes(im);
  uint64_t written = 0;
  for (auto _ : state) {
    varnex_test::SizeOnlyStream stream;
    TIFF* tif = stream.Open("w");
    if (!tif || !WriteStrips(tif, im, c.compression, &scratch))
      return state.SkipWithError("encoding failed");
    TIFFClose(tif);
    // Read after the close, so that anything written while closing is counted.
    written = stream.size;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.bytes()));
  state.counters["file_bytes"] = double(written);
}

void BM_EncodeLibrary(benchmark::State& state, Case c) {
  Image im;
  if (!Load(c, &im)) return state.SkipWithError("bench image not found (--images)");
  LibraryCoder* coder = c.make();
  // Starts with empty buffers that Encode sizes itself; they are reused from pass to pass, so
  // growth costs fall on the first.
  std::vector<Bytes> out(im.strips.size());
  for (auto _ : state) {
    if (!coder->Encode(im, &out)) return state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  delete coder;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.bytes()));
}

// The image written by Varnex in the scheme, as a file in memory.
bool Written(const Image& im, uint16 compression, Bytes* file) {
  std::vector<Bytes> scratch = SameSizes(im);
  varnex_test::MemStream out;
  TIFF* tif = out.Open("w");
  if (!tif || !WriteStrips(tif, im, compression, &scratch)) return false;
  // Closed before the bytes are taken, so the copy holds the finished file.
  TIFFClose(tif);
  *file = out.bytes();
  return true;
}

void BM_DecodeVarnex(benchmark::State& state, Case c) {
  Image im;
  Bytes file;
  if (!Load(c, &im)) return state.SkipWithError("bench image not found (--images)");
  if (!Written(im, c.compression, &file)) return state.SkipWithError("encoding failed");
  varnex_test::MemStream in(file);
  // Opened once, so reading the directory is not timed and each pass repeats only the strip
  // decoding.
  TIFF* tif = in.Open("r");
  std::vector<Bytes> out = SameSizes(im);
  for (auto _ : state) {
    for (uint32 s = 0; s < out.size(); s++)
      if (TIFFReadEncodedStrip(tif, s, out[s].data(), tmsize_t(out[s].size())) !=
          tmsize_t(out[s].size()))
        return state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  // All three schemes are lossless, so the buffers left by the last pass must equal the source
  // exactly. The check runs after the loop and costs no measured time.
  if (out != im.strips) state.SkipWithError("decoded samples differ");
  TIFFClose(tif);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.bytes()));
}

void BM_DecodeLibrary(benchmark::State& state, Case c) {
  Image im;
  Bytes file;
  if (!Load(c, &im)) return state.SkipWithError("bench image not found (--images)");
  if (!Written(im, c.compression, &file)) return state.SkipWithError("encoding failed");
  // The stored bytes of the strips Varnex wrote.
  std::vector<Bytes> stored;
  {
    // This scope ends the stream and handle before timing starts; `stored` keeps its own copy of
    // each strip's compressed bytes.
    varnex_test::MemStream in(file);
    TIFF* tif = in.Open("r");
    for (uint32 s = 0; s < im.strips.size(); s++) {
      Bytes raw(size_t(TIFFGetStrileByteCount(tif, s)));
      TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(raw.size()));
      stored.push_back(std::move(raw));
    }
    TIFFClose(tif);
  }
  LibraryCoder* coder = c.make();
  std::vector<Bytes> out = SameSizes(im);
  for (auto _ : state) {
    if (!coder->Decode(im, stored, &out)) return state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Also shows that the strips Varnex stored are complete streams the library can decode by
  // itself.
  if (out != im.strips) state.SkipWithError("decoded samples differ");
  delete coder;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.bytes()));
}

LibraryCoder* MakeZstd() { return new ZstdCoder; }
LibraryCoder* MakeLzma() { return new LzmaCoder; }
LibraryCoder* MakeJbig() { return new JbigCoder; }

}  // namespace

int main(int argc, char** argv) {
  // The environment is read first, so --images= on the command line overrides it, and the last
  // such option wins.
  if (const char* env = std::getenv("VARNEX_BENCH_IMAGES")) g_images = env;
  for (int i = 1; i < argc; i++)
    if (std::strncmp(argv[i], "--images=", 9) == 0) g_images = argv[i] + 9;
  TIFFSetWarningHandler(nullptr);
  static const Case cases[] = {
      {"ZSTD", COMPRESSION_ZSTD, "kodim02_rgb8_none.tif", MakeZstd},
      {"ZSTD", COMPRESSION_ZSTD, "kodim07_rgb8_lzw.tif", MakeZstd},
      {"ZSTD", COMPRESSION_ZSTD, "kodim13_rgb8_none.tif", MakeZstd},
      {"ZSTD", COMPRESSION_ZSTD, "kodim23_rgb8_lzw.tif", MakeZstd},
      {"LZMA", COMPRESSION_LZMA, "kodim02_rgb8_none.tif", MakeLzma},
      {"LZMA", COMPRESSION_LZMA, "kodim07_rgb8_lzw.tif", MakeLzma},
      {"LZMA", COMPRESSION_LZMA, "kodim13_rgb8_none.tif", MakeLzma},
      {"LZMA", COMPRESSION_LZMA, "kodim23_rgb8_lzw.tif", MakeLzma},
      {"JBIG", COMPRESSION_JBIG, "kodim02_rgb8_none.tif", MakeJbig},
      {"JBIG", COMPRESSION_JBIG, "kodim07_rgb8_lzw.tif", MakeJbig},
      {"JBIG", COMPRESSION_JBIG, "kodim13_rgb8_none.tif", MakeJbig},
      {"JBIG", COMPRESSION_JBIG, "kodim23_rgb8_lzw.tif", MakeJbig},
  };
  for (const Case& c : cases) {
    // A codec left out of the TIFF library's build has its cases skipped rather than reported as
    // errors.
    if (!TIFFIsCODECConfigured(c.compression)) continue;
    // The name is built from operation, scheme, image and side, so a filter such as Decode/ZSTD
    // selects one group.
    const std::string tail = std::string(c.scheme) + "/" + c.image;
    benchmark::RegisterBenchmark(("Encode/" + tail + "/varnex").c_str(), BM_EncodeVarnex, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Encode/" + tail + "/library").c_str(), BM_EncodeLibrary, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode/" + tail + "/varnex").c_str(), BM_DecodeVarnex, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode/" + tail + "/library").c_str(), BM_DecodeLibrary, c)
        ->Unit(benchmark::kMillisecond);
  }
  // Parses the benchmark library's own flags, including the filter, so it must come before the
  // run. Arguments it does not know, such as --images=, are left in argv.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
