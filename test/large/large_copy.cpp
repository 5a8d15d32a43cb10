// Copies a 2.5 GiB image with varnex-copy and checks that the copy is right and
// that its memory stayed bounded. The input is made here as a sparse file: an
// uncompressed 65536 x 40960 8-bit image in 2560 strips of 1 MiB, zero except
// for a marker at the start of every strip. It is the separately run test
// tools.copy.large (configure with -DVARNEX_LARGE_TESTS=ON).
//
//   varnex-large-copy [--rows=N] [--expect-bigtiff] DIR VARNEX-COPY [copy options...]
//
// Prints the copy's peak resident memory and time; fails when the copy fails,
// the output differs (or is not BigTIFF when that is expected), or the peak
// exceeds kMaxPeakMiB. --rows=N makes an image of N rows (a multiple of 16).
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tiffio.h"

namespace {

const uint32_t kWidth = 65536, kRowsPerStrip = 16;
const uint64_t kStripBytes = uint64_t{kWidth} * kRowsPerStrip;
// Despite the k prefix this is a variable. main changes it before MakeInput runs, and Verify reads
// it again for the output, so both see the same height. kStrips is derived from it and must be
// recomputed whenever it changes.
uint32_t kLength = 40960;  // 2.5 GiB; --rows changes it
uint32_t kStrips = kLength / kRowsPerStrip;
// The header, the directory and both strip arrays have to end before this offset. With 2560 strips
// they take 134 + 8 * 2560 = 20614 bytes.
const uint64_t kDataStart = 65536;
const long kMaxPeakMiB = 256;

// Strip 0 starts with 1 to 8 and strip 1 with 8 to 15, so a strip that lands in its neighbour's
// place is noticed. The value wraps at 256, and the pattern repeats after 256 strips.
uint8_t Marker(uint32_t strip, uint32_t i) { return static_cast<uint8_t>(strip * 7 + i + 1); }

// Writes the low n bytes of v, lowest first, to match the "II" byte order of the file: Put(&h, 42,
// 2) appends 2A 00.
void Put(std::vector<uint8_t>* b, uint64_t v, int n) {
  for (int i = 0; i < n; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool MakeInput(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> h;
  Put(&h, 0x4949, 2);  // "II", classic
  Put(&h, 42, 2);
  Put(&h, 8, 4);
  // This comes to 134. The strip offsets start there, and the byte counts follow after 4 * kStrips
  // bytes, at 10374 for 2560 strips.
  const uint64_t arrays = 8 + 2 + 10 * 12 + 4;  // after the directory
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // TIFF requires the entries in ascending tag order. The SHORT values can be written as 32-bit
  // ones because, in little-endian order, the low two bytes come first, which is where a SHORT is
  // expected.
  const E entries[] = {
      {TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, kWidth},
      {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, kLength},
      {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 8},
      {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_NONE},
      {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK},
      {TIFFTAG_STRIPOFFSETS, TIFF_LONG, kStrips, static_cast<uint32_t>(arrays)},
      {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 1},
      {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, kRowsPerStrip},
      {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, kStrips, static_cast<uint32_t>(arrays + 4 * kStrips)},
      {TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, PLANARCONFIG_CONTIG},
  };
  Put(&h, 10, 2);
  for (const E& e : entries) {
    Put(&h, e.tag, 2);
    Put(&h, e.type, 2);
    Put(&h, e.count, 4);
    Put(&h, e.value, 4);
  }
  Put(&h, 0, 4);
  // Classic TIFF offsets have 32 bits. The last of 2560 strips starts at 65536 + 2559 * 1048576 =
  // 2683371520, which still fits.
  for (uint32_t k = 0; k < kStrips; k++) Put(&h, kDataStart + k * kStripBytes, 4);
  for (uint32_t k = 0; k < kStrips; k++) Put(&h, kStripBytes, 4);
  bool ok = pwrite(fd, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size());
  // Only eight bytes are written per strip. The gaps between the writes become holes that read as
  // zero, which is what Expected returns for those samples.
  for (uint32_t k = 0; k < kStrips && ok; k++) {
    uint8_t m[8];
    for (uint32_t i = 0; i < 8; i++) m[i] = Marker(k, i);
    ok = pwrite(fd, m, 8, static_cast<off_t>(kDataStart + k * kStripBytes)) == 8;
  }
  // The last marker ends far before its strip does. Extending the file gives that strip its full 1
  // MiB, so its byte count stays inside the file.
  ok = ok && ftruncate(fd, static_cast<off_t>(kDataStart + kStrips * kStripBytes)) == 0;
  // close is called before ok is looked at, so the descriptor is released after a failed write
  // too, and an error reported by close also counts.
  return close(fd) == 0 && ok;
}

// The expected value of image row `row`, column `col`.
uint8_t Expected(uint32_t row, uint32_t col) {
  // Row 16, column 0 gives Marker(1, 0) = 8, while row 17 or column 8 gives 0.
  return row % kRowsPerStrip == 0 && col < 8 ? Marker(row / kRowsPerStrip, col) : 0;
}

// Decodes the copy strip by strip (or tile by tile) and compares every sample.
bool Verify(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  uint32 w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  bool ok = w == kWidth && h == kLength;
  if (TIFFIsTiled(tif)) {
    uint32 tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
    for (uint32 y = 0; y < h && ok; y += tl)
      for (uint32 x = 0; x < w && ok; x += tw) {
        ok = TIFFReadTile(tif, tile.data(), x, y, 0, 0) > 0;
        // Edge tiles are stored at full size, so both loops also stop at the image border and
        // leave the padding unchecked.
        for (uint32 j = 0; j < tl && y + j < h && ok; j++)
          for (uint32 i = 0; i < tw && x + i < w && ok; i++)
            ok = tile[static_cast<size_t>(j) * tw + i] == Expected(y + j, x + i);
      }
  } else {
    uint32 rps = h;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
    for (uint32 y = 0; y < h && ok; y += rps) {
      const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), strip.data(),
                                                static_cast<tmsize_t>(strip.size()));
      // The last strip may hold fewer rows than rps, and its decoded size has to shrink with it. A
      // short read therefore fails here, before the samples left over from the previous strip
      // could be compared.
      ok = got == static_cast<tmsize_t>(std::min(rps, h - y)) * w;
      for (uint32 j = 0; j < rps && y + j < h && ok; j++) {
        const uint8_t* row = strip.data() + static_cast<size_t>(j) * w;
        // Only the first eight columns can hold a marker. The remaining 65528 samples of the row
        // are compared with 0 directly, without a call to Expected for each.
        for (uint32 i = 0; i < 8 && ok; i++) ok = row[i] == Expected(y + j, i);
        for (uint32 i = 8; i < w && ok; i++) ok = row[i] == 0;
      }
    }
  }
  TIFFClose(tif);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool expect_big = false;
  while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
    if (strncmp(argv[1], "--rows=", 7) == 0) {
      // The integer division rounds down to whole strips, so --rows=100 gives 96. Anything below
      // 16, or text that is not a number, gives 0 and ends in the usage message.
      kLength =
          static_cast<uint32_t>(strtoul(argv[1] + 7, nullptr, 10)) / kRowsPerStrip * kRowsPerStrip;
      kStrips = kLength / kRowsPerStrip;
    } else if (strcmp(argv[1], "--expect-bigtiff") == 0) {
      expect_big = true;
    } else {
      break;
    }
    argv++;
    argc--;
  }
  if (argc < 3 || kLength == 0) {
    fprintf(stderr, "usage: %s DIR VARNEX-COPY [copy options...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1], in = dir + "/large-in.tif", out = dir + "/large-out.tif";
  mkdir(dir.c_str(), 0755);
  if (!MakeInput(in)) {
    fprintf(stderr, "cannot write %s\n", in.c_str());
    return 1;
  }
  // These pointers refer to argv and to the strings in and out, which must live until execv has
  // run. The final null pointer is the end marker execv needs.
  std::vector<char*> args = {argv[2]};
  for (int i = 3; i < argc; i++) args.push_back(argv[i]);
  args.push_back(const_cast<char*>(in.c_str()));
  args.push_back(const_cast<char*>(out.c_str()));
  args.push_back(nullptr);

  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the stdio buffers inherited from the parent,
    // which would otherwise be flushed twice, and the nonzero status makes the parent report a
    // failed copy.
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  // wait4 reports the resources of this one child. ru_maxrss is in KiB on Linux, hence the
  // divisions by 1024 below.
  wait4(pid, &status, 0, &ru);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double seconds =
      static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  struct stat st {};
  stat(out.c_str(), &st);
  std::string options;
  for (int i = 3; i < argc; i++) options += std::string(" ") + argv[i];
  printf(
      "varnex-copy%s: input %llu bytes, output %llu bytes, peak resident memory %ld MiB, "
      "%.1f s wall, %.1f s user, %.1f s system\n",
      options.c_str(), static_cast<unsigned long long>(kDataStart + kStrips * kStripBytes),
      static_cast<unsigned long long>(st.st_size), ru.ru_maxrss / 1024, seconds,
      static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6,
      static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6);
  fflush(stdout);
  // A child ended by a signal has no exit status, so WIFEXITED has to be tested first.
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) fprintf(stderr, "the copy failed (status 0x%x)\n", status);
  if (ok && ru.ru_maxrss / 1024 > kMaxPeakMiB) {
    fprintf(stderr, "the copy used more than %ld MiB\n", kMaxPeakMiB);
    ok = false;
  }
  if (ok && expect_big) {
    uint8_t head[4] = {0, 0, 0, 0};
    FILE* f = fopen(out.c_str(), "rb");
    // Byte 2 is the low byte of the version number in a little-endian file: 43 for BigTIFF, 42 for
    // classic TIFF.
    ok = f != nullptr && fread(head, 1, 4, f) == 4 && head[2] == 43;
    if (f != nullptr) fclose(f);
    if (!ok) fprintf(stderr, "the copy is not a BigTIFF file\n");
  }
  if (ok && !Verify(out)) {
    fprintf(stderr, "the copy does not hold the input's samples\n");
    ok = false;
  }
  unlink(in.c_str());
  unlink(out.c_str());
  return ok ? 0 : 1;
}
