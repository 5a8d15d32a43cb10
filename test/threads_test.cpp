// Independent handles on independent threads: eight threads read, render and write the
// interoperability files at the same time, each with its own handles, while another thread
// replaces the diagnostics handlers and the tag extender and registers client codecs. Every
// thread must see exactly what one thread alone sees. Built on its own as well, for the
// ThreadSanitizer run of continuous integration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/json.h"
#include "support/mem_stream.h"
#include "tiffio.h"

using varnex_test::MemStream;
using varnex_test::TiffPtr;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 5;

std::vector<std::string> InteropFiles() {
  const std::string dir = std::string(VARNEX_TEST_DIR) + "/interop/";
  std::vector<std::string> paths;
  for (const std::string& name : varnex_test::JsonFileStems(dir))
    paths.push_back(dir + name + ".tif");
  return paths;
}

uint64_t Mix(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ULL;
  return h;
}

// Decodes each strip or tile of the current directory in turn and hands it to `f(index,
// data, size)` (size -1 for a strile that does not decode); stops when f returns false.
template <class F>
bool ForEachStrile(TIFF* tif, F f) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  const tmsize_t chunk = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  for (uint32_t i = 0; i < count; i++) {
    const tmsize_t n = tiled ? TIFFReadEncodedTile(tif, i, buf.data(), chunk)
                             : TIFFReadEncodedStrip(tif, i, buf.data(), chunk);
    if (!f(i, buf.data(), n)) return false;
  }
  return true;
}

// Every strile of every directory decoded, and each directory rendered to RGBA.
uint64_t ReadDigest(TIFF* tif) {
  uint64_t h = 14695981039346656037ULL;
  do {
    ForEachStrile(tif, [&h](uint32_t, uint8_t* data, tmsize_t n) {
      h = Mix(h, &n, sizeof n);
      if (n > 0) h = Mix(h, data, static_cast<size_t>(n));
      return true;
    });
    uint32_t w = 0, l = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l);
    char emsg[1024];
    if (TIFFRGBAImageOK(tif, emsg)) {
      std::vector<uint32_t> raster(static_cast<size_t>(w) * l);
      const int ok = TIFFReadRGBAImage(tif, w, l, raster.data(), 0);
      h = Mix(h, &ok, sizeof ok);
      h = Mix(h, raster.data(), raster.size() * 4);
    }
  } while (TIFFReadDirectory(tif));
  return h;
}

// Writes the first directory's strips or tiles again, LZW-compressed, into memory and
// returns the digest of the copy read back.
uint64_t WriteDigest(TIFF* in) {
  if (!TIFFSetDirectory(in, 0)) return 0;
  MemStream out;
  {
    TiffPtr copy(out.Open("w"));
    if (!copy) return 0;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    for (uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP,
                         TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH})
      if (TIFFGetField(in, tag, &u32)) TIFFSetField(copy.get(), tag, u32);
    for (uint32_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PLANARCONFIG,
                         TIFFTAG_PHOTOMETRIC, TIFFTAG_SAMPLEFORMAT})
      if (TIFFGetField(in, tag, &u16)) TIFFSetField(copy.get(), tag, u16);
    uint16_t *r, *g, *b;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &r, &g, &b))
      TIFFSetField(copy.get(), TIFFTAG_COLORMAP, r, g, b);
    uint16_t sub_h = 0, sub_v = 0;
    if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &sub_h, &sub_v))
      TIFFSetField(copy.get(), TIFFTAG_YCBCRSUBSAMPLING, sub_h, sub_v);
    uint16_t n_extra = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &n_extra, &extra) && n_extra)
      TIFFSetField(copy.get(), TIFFTAG_EXTRASAMPLES, n_extra, extra);
    TIFFSetField(copy.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const bool tiled = TIFFIsTiled(in) != 0;
    TIFF* to = copy.get();
    const bool copied = ForEachStrile(in, [tiled, to](uint32_t i, uint8_t* data, tmsize_t n) {
      return n > 0 && (tiled ? TIFFWriteEncodedTile(to, i, data, n)
                             : TIFFWriteEncodedStrip(to, i, data, n)) == n;
    });
    if (!copied || !TIFFWriteDirectory(to)) return 0;
  }
  MemStream back(out.bytes());
  TiffPtr rd(back.Open("r"));
  return rd ? ReadDigest(rd.get()) : 0;
}

struct Expected {
  std::string path;
  uint64_t read = 0, write = 0;
};

std::atomic<int> g_reports{0};
void CountingHandler(thandle_t, const char*, const char*, va_list) { g_reports++; }
void OtherHandler(thandle_t, const char*, const char*, va_list) { g_reports++; }
void Extender(TIFF*) {}
int InitNothing(TIFF*, int) { return 1; }

TEST(Threads, EightThreadsReadAndWriteTheInteropFilesWithTheirOwnHandles) {
  const TIFFErrorHandler saved_error = TIFFSetErrorHandler(nullptr);
  const TIFFErrorHandler saved_warning = TIFFSetWarningHandler(nullptr);
  const TIFFErrorHandlerExt saved_error_ext = TIFFSetErrorHandlerExt(CountingHandler);
  const TIFFErrorHandlerExt saved_warning_ext = TIFFSetWarningHandlerExt(CountingHandler);
  const TIFFExtendProc saved_extender = TIFFSetTagExtender(nullptr);

  std::vector<Expected> files;
  for (const std::string& path : InteropFiles()) {
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tif) << path;
    Expected e{path, ReadDigest(tif.get()), WriteDigest(tif.get())};
    EXPECT_NE(e.write, 0U) << path << ": the copy was not written";
    files.push_back(e);
  }
  ASSERT_GE(files.size(), 10U);

  std::atomic<bool> done{false};
  std::thread meddler([&done] {
    // Replaces process-wide state while the readers work.
    for (int i = 0; !done; i++) {
      TIFFSetWarningHandlerExt(i & 1 ? OtherHandler : CountingHandler);
      TIFFSetErrorHandlerExt(i & 1 ? CountingHandler : OtherHandler);
      TIFFSetTagExtender(i & 1 ? Extender : nullptr);
      TIFFCodec* c =
          TIFFRegisterCODEC(static_cast<uint16_t>(40000 + i % 16), "scratch", InitNothing);
      if (TIFFCodec* all = TIFFGetConfiguredCODECs()) _TIFFfree(all);
      if (c) TIFFUnRegisterCODEC(c);
      std::this_thread::yield();
    }
  });

  std::atomic<int> mismatches{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; t++) {
    workers.emplace_back([&files, &mismatches, t] {
      for (int round = 0; round < kRounds; round++) {
        for (size_t k = 0; k < files.size(); k++) {
          // Each thread starts at a different file, so different files overlap in time.
          const Expected& e = files[(k + static_cast<size_t>(t)) % files.size()];
          const char* mode = (round + t) & 1 ? "rm" : "r";
          TiffPtr tif(TIFFOpen(e.path.c_str(), mode));
          if (!tif || ReadDigest(tif.get()) != e.read || WriteDigest(tif.get()) != e.write)
            mismatches++;
          // A strip beyond the last one: an error report through the shared handler slots.
          uint8_t byte;
          if (tif && TIFFReadRawStrip(tif.get(), 0xFFFFFFFEU, &byte, 1) != -1) mismatches++;
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  done = true;
  meddler.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GE(g_reports.load(), kThreads * kRounds * static_cast<int>(files.size()));

  TIFFSetTagExtender(saved_extender);
  TIFFSetErrorHandler(saved_error);
  TIFFSetWarningHandler(saved_warning);
  TIFFSetErrorHandlerExt(saved_error_ext);
  TIFFSetWarningHandlerExt(saved_warning_ext);
}

}  // namespace
