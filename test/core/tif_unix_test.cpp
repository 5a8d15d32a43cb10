// Opening files by name and descriptor, the descriptor procedures (chunked read and
// write loops, seek, size, mapping), reading image data of such files (positioned
// reads, the directory read ahead, the mapping used once striles are read again) and
// the memory wrappers.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/lzw_encoder.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A unique scratch directory for the test, removed with its files afterwards.
class UnixTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnex-unix-XXXXXX";
    ASSERT_NE(mkdtemp(&templ[0]), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Path(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // A file of one LZW strip of 192 x 192 RGB noise, larger than what the mapping serves
  // without pread; returns its path, the pixels, the stored bytes and their offset.
  std::string LargeLzwStripFile(const std::string& name, unsigned seed, Bytes* want, Bytes* stored,
                                uint64_t* at) {
    want->assign(192 * 192 * 3, 0);
    std::mt19937 rng(seed);
    for (uint8_t& v : *want) v = static_cast<uint8_t>(rng());
    *stored = LzwEncode(*want);
    TiffBuilder b;
    *at = b.AddData(*stored);
    auto& d = b.AddStripImage(192, 192, 8, 3, 0, *want);
    d.Remove(TIFFTAG_COMPRESSION).Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW});
    d.Remove(TIFFTAG_STRIPOFFSETS).Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {*at});
    d.Remove(TIFFTAG_STRIPBYTECOUNTS).Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {stored->size()});
    return File(name, b.Build());
  }

  std::string File(const std::string& name, const Bytes& bytes) {
    std::string p = Path(name);
    EXPECT_TRUE(WriteFile(p, bytes));
    return p;
  }
  static bool FdIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
  // The lowest free descriptor: the one the next open() gets.
  static int NextFd() {
    int fd = dup(0);
    close(fd);
    return fd;
  }
  static thandle_t AsHandle(int fd) {
    union {
      int fd;
      thandle_t h;
    } u;
    u.h = nullptr;
    u.fd = fd;
    return u.h;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(UnixTest, MissingFileReportsTheSystemText) {
  std::string p = Path("missing.tif");
  EXPECT_EQ(TIFFOpen(p.c_str(), "r"), nullptr);
  EXPECT_EQ(errors(), Diags({{"TIFFOpen", p + ": " + strerror(ENOENT)}}));
  EXPECT_EQ(errors()[0].fd, nullptr);
}

TEST_F(UnixTest, BadModeOpensNothing) {
  std::string p = Path("never.tif");
  EXPECT_EQ(TIFFOpen(p.c_str(), "q"), nullptr);
  EXPECT_EQ(errors(), Diags({{"TIFFOpen", "\"q\": Bad mode"}}));
  EXPECT_NE(access(p.c_str(), F_OK), 0);
}

TEST_F(UnixTest, NonTiffFileIsRejectedAndItsDescriptorClosed) {
  std::string p = File("text.tif", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  const int fd = NextFd();
  EXPECT_EQ(TIFFOpen(p.c_str(), "r"), nullptr);
  EXPECT_EQ(errors(), Diags({{p, "Not a TIFF file, bad magic number 25960 (0x6568)"}}));
  EXPECT_FALSE(FdIsOpen(fd));
}

TEST_F(UnixTest, FdOpenFailureLeavesTheDescriptorOpen) {
  std::string p = File("empty.tif", {});
  int fd = open(p.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TIFFFdOpen(fd, "given name", "r"), nullptr);
  EXPECT_EQ(errors(), Diags({{"given name", "Cannot read TIFF header"}}));
  EXPECT_TRUE(FdIsOpen(fd));
  close(fd);
}

TEST_F(UnixTest, WriteModeTruncatesAndWritesAFreshHeader) {
  std::string p = File("old.tif", Bytes(100, 0x55));
  TIFF* tif = TIFFOpen(p.c_str(), "w");
  Bytes got = ReadFile(p);
  EXPECT_EQ(got, Bytes({'I', 'I', 42, 0, 0, 0, 0, 0}));  // the old contents are gone
  EXPECT_NE(tif, nullptr);
  EXPECT_TRUE(errors().empty());
  if (tif) TIFFClose(tif);
}

TEST_F(UnixTest, HeaderOnlyOpenMapsTheFileAndClosesItsDescriptor) {
  Bytes bytes = TiffBuilder::SmallStripImage();
  std::string p = File("small.tif", bytes);
  TIFF* tif = TIFFOpen(p.c_str(), "rh");
  ASSERT_NE(tif, nullptr);
  const int fd = TIFFFileno(tif);
  EXPECT_TRUE(FdIsOpen(fd));
  EXPECT_STREQ(TIFFFileName(tif), p.c_str());
  EXPECT_EQ(TIFFClientdata(tif), AsHandle(fd));
  ASSERT_TRUE(isMapped(tif));
  ASSERT_EQ(tif->tif_size, static_cast<tmsize_t>(bytes.size()));
  // The mapping itself is made when a read first wants it.
  EXPECT_EQ(tif->tif_base, nullptr);
  const uint8_t* base = _TIFFMapBase(tif);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(memcmp(base, bytes.data(), bytes.size()), 0);
  TIFFClose(tif);
  EXPECT_FALSE(FdIsOpen(fd));
  EXPECT_TRUE(errors().empty());
}

// The descriptor procedures are reached through a handle's accessors.
class UnixProcs : public UnixTest {
 protected:
  void SetUp() override {
    UnixTest::SetUp();
    std::string p = File("procs.tif", TiffBuilder::SmallStripImage());
    tif_ = TIFFOpen(p.c_str(), "rhm");
    ASSERT_NE(tif_, nullptr);
    read_ = TIFFGetReadProc(tif_);
    write_ = TIFFGetWriteProc(tif_);
    seek_ = TIFFGetSeekProc(tif_);
    size_ = TIFFGetSizeProc(tif_);
    close_ = TIFFGetCloseProc(tif_);
    map_ = TIFFGetMapFileProc(tif_);
    unmap_ = TIFFGetUnmapFileProc(tif_);
  }
  void TearDown() override {
    if (tif_) TIFFClose(tif_);
    UnixTest::TearDown();
  }
  int OpenFile(const std::string& name, const Bytes& bytes, int flags = O_RDWR) {
    std::string p = File(name, bytes);
    int fd = open(p.c_str(), flags);
    EXPECT_GE(fd, 0);
    return fd;
  }

  TIFF* tif_ = nullptr;
  TIFFReadWriteProc read_, write_;
  TIFFSeekProc seek_;
  TIFFSizeProc size_;
  TIFFCloseProc close_;
  TIFFMapFileProc map_;
  TIFFUnmapFileProc unmap_;
};

TEST_F(UnixProcs, ReadStopsAtEndOfFileWithTheShortCount) {
  Bytes data = Pattern(10);
  int fd = OpenFile("ten", data);
  uint8 buf[100];
  EXPECT_EQ(read_(AsHandle(fd), buf, 100), 10);
  EXPECT_EQ(Bytes(buf, buf + 10), data);
  EXPECT_EQ(read_(AsHandle(fd), buf, 100), 0);  // at the end: nothing more
  close(fd);
}

TEST_F(UnixProcs, ZeroByteTransfersMakeNoCallAndFail) {
  int fd = OpenFile("zero", Pattern(10));
  uint8 buf[1];
  EXPECT_EQ(read_(AsHandle(fd), buf, 0), -1);
  EXPECT_EQ(write_(AsHandle(fd), buf, 0), -1);
  EXPECT_EQ(seek_(AsHandle(fd), 0, SEEK_CUR), 0u);  // nothing moved
  close(fd);
}

TEST_F(UnixProcs, ErrorsReturnMinusOne) {
  int fd = OpenFile("ro", Pattern(10), O_RDONLY);
  uint8 buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(write_(AsHandle(fd), buf, 4), -1);
  close(fd);
  fd = OpenFile("wo", Pattern(10), O_WRONLY);
  EXPECT_EQ(read_(AsHandle(fd), buf, 4), -1);
  close(fd);
}

// A request above 2^31 bytes is transferred in chunks of at most 2147483647 bytes; the
// buffer is reserved address space, of which only the bytes read are touched.
TEST_F(UnixProcs, RequestAboveTwoGigabytesIsServed) {
  const tmsize_t huge = (tmsize_t{1} << 31) + 4096;
  void* mem = mmap(nullptr, static_cast<size_t>(huge), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Bytes data = Pattern(100, 9);
  int fd = OpenFile("hundred", data);
  EXPECT_EQ(read_(AsHandle(fd), mem, huge), 100);
  EXPECT_EQ(memcmp(mem, data.data(), 100), 0);
  close(fd);
  munmap(mem, static_cast<size_t>(huge));
}

TEST_F(UnixProcs, WriteSeekSizeAndClose) {
  int fd = OpenFile("rw", {});
  Bytes data = Pattern(50, 1);
  EXPECT_EQ(write_(AsHandle(fd), data.data(), 50), 50);
  EXPECT_EQ(size_(AsHandle(fd)), 50u);
  EXPECT_EQ(seek_(AsHandle(fd), 10, SEEK_SET), 10u);
  EXPECT_EQ(seek_(AsHandle(fd), static_cast<uint64>(-5), SEEK_CUR), 5u);  // signed offset
  EXPECT_EQ(seek_(AsHandle(fd), static_cast<uint64>(-100), SEEK_SET), TIFF_UINT64_MAX);
  EXPECT_EQ(seek_(AsHandle(fd), 0, SEEK_END), 50u);
  EXPECT_EQ(close_(AsHandle(fd)), 0);
  EXPECT_EQ(close_(AsHandle(fd)), -1);  // already closed
  EXPECT_EQ(size_(AsHandle(fd)), 0u);   // fstat fails
}

TEST_F(UnixProcs, MapsWholeFilesButNotEmptyOnes) {
  Bytes data = Pattern(5000, 4);
  int fd = OpenFile("map", data, O_RDONLY);
  void* base = nullptr;
  toff_t size = 0;
  ASSERT_EQ(map_(AsHandle(fd), &base, &size), 1);
  ASSERT_EQ(size, 5000u);
  EXPECT_EQ(memcmp(base, data.data(), 5000), 0);
  unmap_(AsHandle(fd), base, size);
  close(fd);

  fd = OpenFile("map-empty", {}, O_RDONLY);
  size = 123;
  EXPECT_EQ(map_(AsHandle(fd), &base, &size), 0);
  EXPECT_EQ(size, 123u);
  close(fd);
  EXPECT_TRUE(errors().empty());
}

// Image data of files opened by name: every way of reading gives the stored pixels, in
// every mode, and a second pass (served by the mapping in "r") gives them again.
struct ReadCase {
  const char* name;
  unsigned flags;
  uint16_t bps;
  bool tiled;
  bool lzw;
  bool lsb_fill;  // FillOrder 2: the raw bytes are bit-reversed when read
};

class UnixReadTest : public UnixTest, public ::testing::WithParamInterface<ReadCase> {};

// 37 x 21 pixels, 3 samples: strips of 8 rows (the last one short) or 16 x 16 tiles.
// `want` receives the decoded bytes strip after strip (tile after tile).
Bytes BuildReadCase(const ReadCase& c, Bytes* want, uint32_t* striles) {
  const uint32_t w = 37, h = 21, spp = 3, bytes = c.bps / 8;
  TiffBuilder b(c.flags);
  std::vector<uint64_t> offsets, counts;
  const uint32_t sw = c.tiled ? 16 : w, sh = c.tiled ? 16 : 8;
  const uint32_t across = (w + sw - 1) / sw, down = (h + sh - 1) / sh;
  for (uint32_t y = 0; y < down; y++) {
    for (uint32_t x = 0; x < across; x++) {
      const uint32_t rows = c.tiled ? sh : std::min(sh, h - y * sh);
      Bytes pixels = Pattern(size_t(sw) * rows * spp * bytes, static_cast<uint8_t>(y * 7 + x));
      want->insert(want->end(), pixels.begin(), pixels.end());
      Bytes stored = pixels;
      if (c.bps == 16 && (c.flags & TiffBuilder::kBigEndian))
        for (size_t i = 0; i + 1 < stored.size(); i += 2) std::swap(stored[i], stored[i + 1]);
      if (c.lzw) stored = LzwEncode(stored);
      if (c.lsb_fill) TIFFReverseBits(stored.data(), static_cast<tmsize_t>(stored.size()));
      offsets.push_back(b.AddData(stored));
      counts.push_back(stored.size());
    }
  }
  *striles = static_cast<uint32_t>(offsets.size());
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {c.bps, c.bps, c.bps});
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {uint64_t(c.lzw ? COMPRESSION_LZW : COMPRESSION_NONE)});
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_RGB});
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {spp});
  if (c.lsb_fill) d.Add(TIFFTAG_FILLORDER, TIFF_SHORT, {FILLORDER_LSB2MSB});
  const uint16_t ltype = (c.flags & TiffBuilder::kBigTiff) ? TIFF_LONG8 : TIFF_LONG;
  if (c.tiled) {
    d.Add(TIFFTAG_TILEWIDTH, TIFF_LONG, {sw});
    d.Add(TIFFTAG_TILELENGTH, TIFF_LONG, {sh});
    d.Add(TIFFTAG_TILEOFFSETS, ltype, offsets);
    d.Add(TIFFTAG_TILEBYTECOUNTS, ltype, counts);
  } else {
    d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {sh});
    d.Add(TIFFTAG_STRIPOFFSETS, ltype, offsets);
    d.Add(TIFFTAG_STRIPBYTECOUNTS, ltype, counts);
  }
  // A description longer than the directory read ahead: it is read on its own.
  d.Ascii(TIFFTAG_IMAGEDESCRIPTION, std::string(5000, 'd'));
  d.Ascii(TIFFTAG_SOFTWARE, "varnex test");
  return b.Build();
}

TEST_P(UnixReadTest, EveryReadGivesTheStoredPixels) {
  const ReadCase& c = GetParam();
  Bytes want;
  uint32_t striles = 0;
  const std::string p = File("read.tif", BuildReadCase(c, &want, &striles));
  for (const char* mode : {"r", "rm", "rO", "rmD"}) {
    SCOPED_TRACE(mode);
    TIFF* tif = TIFFOpen(p.c_str(), mode);
    ASSERT_NE(tif, nullptr) << ::testing::PrintToString(errors());
    EXPECT_EQ(isMapped(tif), strchr(mode, 'm') == nullptr);
    const char* text = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text), 1);
    EXPECT_EQ(std::string(text), std::string(5000, 'd'));
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &text), 1);
    EXPECT_STREQ(text, "varnex test");
    const tmsize_t size = c.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    for (int pass = 0; pass < 2; pass++) {
      Bytes got;
      for (uint32_t s = 0; s < striles; s++) {
        Bytes buf(static_cast<size_t>(size), 0xEE);
        const tmsize_t n = c.tiled ? TIFFReadEncodedTile(tif, s, buf.data(), size)
                                   : TIFFReadEncodedStrip(tif, s, buf.data(), size);
        ASSERT_GT(n, 0) << "strile " << s << " pass " << pass;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
      EXPECT_EQ(got, want) << "pass " << pass;
    }
    if (!c.tiled) {
      // Row by row, twice, from the same handle.
      const tmsize_t row = TIFFScanlineSize(tif);
      for (int pass = 0; pass < 2; pass++) {
        Bytes got;
        for (uint32_t r = 0; r < 21; r++) {
          Bytes buf(static_cast<size_t>(row));
          ASSERT_EQ(TIFFReadScanline(tif, buf.data(), r, 0), 1) << "row " << r;
          got.insert(got.end(), buf.begin(), buf.end());
        }
        EXPECT_EQ(got, want) << "scanline pass " << pass;
      }
    }
    TIFFClose(tif);
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnixReadTest,
    ::testing::Values(ReadCase{"Strips8", TiffBuilder::kClassic, 8, false, false, false},
                      ReadCase{"Strips16BigEndian", TiffBuilder::kBigEndian, 16, false, false,
                               false},
                      ReadCase{"StripsLsbFill", TiffBuilder::kClassic, 8, false, false, true},
                      ReadCase{"Tiles8", TiffBuilder::kClassic, 8, true, false, false},
                      ReadCase{"TilesBigTiff16", TiffBuilder::kBigTiff | TiffBuilder::kBigEndian,
                               16, true, false, false},
                      ReadCase{"LzwStrips", TiffBuilder::kClassic, 8, false, true, false},
                      ReadCase{"LzwTilesLsbFill", TiffBuilder::kClassic, 8, true, true, true}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// Large strips of a mapped file are read with pread until one is read again; from then
// on the mapping serves them. Both give the stored bytes, raw and decoded.
TEST_F(UnixTest, MappedFileGoesOverToTheMappingWhenAStripIsReadAgain) {
  const uint32_t w = 256, h = 256;  // two strips of 96 KiB
  Bytes pixels = Pattern(size_t(w) * h * 3, 5);
  TiffBuilder b;
  b.AddStripImage(w, h, 8, 3, h / 2, pixels);
  const std::string p = File("large.tif", b.Build());
  TIFF* tif = TIFFOpen(p.c_str(), "r");
  ASSERT_NE(tif, nullptr) << ::testing::PrintToString(errors());
  ASSERT_TRUE(isMapped(tif));
  const tmsize_t size = TIFFStripSize(tif);
  ASSERT_EQ(size, tmsize_t(w) * (h / 2) * 3);
  Bytes buf(static_cast<size_t>(size));
  for (const uint32_t strip : {0u, 0u, 1u, 0u, 1u}) {
    SCOPED_TRACE(strip);
    const bool warm_before = tif->tif_mapwarm;
    // Nothing is mapped before the mapping serves a read.
    EXPECT_EQ(tif->tif_base == nullptr, !warm_before);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, strip, buf.data(), size), size);
    EXPECT_EQ(buf, Bytes(pixels.begin() + strip * size, pixels.begin() + (strip + 1) * size));
    ASSERT_EQ(TIFFReadRawStrip(tif, strip, buf.data(), size), size);
    EXPECT_EQ(buf, Bytes(pixels.begin() + strip * size, pixels.begin() + (strip + 1) * size));
    // Reading strip 0 a second time after strip 1 is the first read again.
    EXPECT_EQ(tif->tif_mapwarm, warm_before || (strip == 0 && tif->tif_mapreadnext == 2));
  }
  EXPECT_TRUE(tif->tif_mapwarm);
  TIFFClose(tif);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A large compressed strip of a mapped file is decoded from the mapping on its first
// read: the codec reads the stored bytes once, and a copy into the raw buffer would only
// add to that. Raw reads still copy with pread until a strip is read again.
TEST_F(UnixTest, MappedFileDecodesLargeCompressedStripInPlace) {
  Bytes want, stored;
  uint64_t at = 0;
  const std::string p = LargeLzwStripFile("lzw-large.tif", 11, &want, &stored, &at);
  ASSERT_GT(stored.size(), 64u * 1024);
  TIFF* tif = TIFFOpen(p.c_str(), "r");
  ASSERT_NE(tif, nullptr) << ::testing::PrintToString(errors());
  ASSERT_TRUE(isMapped(tif));
  Bytes raw(stored.size());
  ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
  EXPECT_EQ(raw, stored);
  EXPECT_EQ(tif->tif_base, nullptr);  // the raw read went through pread
  Bytes out(want.size());
  ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), tmsize_t(out.size())), tmsize_t(out.size()));
  EXPECT_EQ(out, want);
  EXPECT_EQ(tif->tif_rawdataowner, TIFF_RAWBUF_MAPPED);
  EXPECT_EQ(tif->tif_rawdata, tif->tif_base + at);
  TIFFClose(tif);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A raw buffer the client lent that is too small for a strip: a mapped file still
// decodes the strip from the mapping in place, an unmapped one cannot load it.
TEST_F(UnixTest, ClientRawBufferTooSmallForAStrip) {
  Bytes want, stored;
  uint64_t at = 0;
  const std::string p = LargeLzwStripFile("lent.tif", 7, &want, &stored, &at);
  ASSERT_GT(stored.size(), 64u * 1024);
  for (const char* mode : {"r", "rm"}) {
    SCOPED_TRACE(mode);
    ClearDiagnostics();
    TIFF* tif = TIFFOpen(p.c_str(), mode);
    ASSERT_NE(tif, nullptr) << ::testing::PrintToString(errors());
    uint8_t lent[4];
    ASSERT_EQ(TIFFReadBufferSetup(tif, lent, sizeof lent), 1);
    const tmsize_t size = TIFFStripSize(tif);
    Bytes buf(static_cast<size_t>(size));
    if (isMapped(tif)) {
      ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), size), size);
      EXPECT_EQ(buf, Bytes(want.begin(), want.begin() + size));
      EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    } else {
      EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), size), -1);
      EXPECT_EQ(errors(), Diags({{"TIFFFillStrip", "Data buffer too small to hold strip 0"}}));
    }
    TIFFClose(tif);
  }
}

// Directories at the edges of the read ahead: one whose next-directory link lies just
// past it, one whose entries do not fit in it, one at the very end of the file.
TEST_F(UnixTest, DirectoriesLargerThanTheReadAheadAreReadWhole) {
  for (const int extra : {341 - 9, 400}) {
    SCOPED_TRACE(extra);
    ClearDiagnostics();
    TiffBuilder b;
    auto& first = b.AddStripImage(4, 3, 8, 1, 0, Pattern(12, 1));  // 9 entries
    for (int i = 0; i < extra; i++)
      first.Add(static_cast<uint16_t>(40000 + i), TIFF_SHORT, {uint64_t(i)});
    b.AddStripImage(5, 2, 8, 1, 0, Pattern(10, 2));
    const std::string p = File("big-dir.tif", b.Build());
    for (const char* mode : {"r", "rm"}) {
      SCOPED_TRACE(mode);
      TIFF* tif = TIFFOpen(p.c_str(), mode);
      ASSERT_NE(tif, nullptr) << ::testing::PrintToString(errors());
      EXPECT_EQ(tif->tif_dir.td_imagewidth, 4u);
      EXPECT_EQ(tif->tif_nextdiroff, b.IfdOffset(1));
      ASSERT_EQ(TIFFReadDirectory(tif), 1);
      EXPECT_EQ(tif->tif_dir.td_imagewidth, 5u);
      Bytes buf(10);
      ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), 10), 10);
      EXPECT_EQ(buf, Pattern(10, 2));
      EXPECT_EQ(TIFFReadDirectory(tif), 0);  // the chain ends
      TIFFClose(tif);
    }
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

// A strip that runs past the end of the file fails with the message of each mode, and
// the strips before it still read.
TEST_F(UnixTest, StripPastTheEndOfTheFileFailsInEveryMode) {
  Bytes pixels = Pattern(4 * 6, 9);
  TiffBuilder b;
  b.AddStripImage(4, 6, 8, 1, 3, pixels);  // strips of 12 bytes
  const uint64_t size = b.Build().size();
  // The second strip starts 4 bytes before the end of the file.
  TiffBuilder cut;
  cut.AddStripImage(4, 6, 8, 1, 3, pixels);
  cut.ifd(0).Remove(TIFFTAG_STRIPOFFSETS).Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {8, size - 4});
  const std::string p = File("cut.tif", cut.Build());
  struct Want {
    const char* mode;
    Diags errors;
  };
  for (const Want& w :
       {Want{"r",
             {{"TIFFReadEncodedStrip",
               "Read error at scanline 4294967295, strip 1; got 4 bytes, expected 12"}}},
        Want{"rm",
             {{"TIFFReadEncodedStrip",
               "Read error at scanline 4294967295; got 4 bytes, expected 12"}}}}) {
    SCOPED_TRACE(w.mode);
    ClearDiagnostics();
    TIFF* tif = TIFFOpen(p.c_str(), w.mode);
    ASSERT_NE(tif, nullptr) << ::testing::PrintToString(errors());
    Bytes buf(12);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), 12), 12);
    EXPECT_EQ(buf, Bytes(pixels.begin(), pixels.begin() + 12));
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 1, buf.data(), 12), -1);
    EXPECT_EQ(errors(), w.errors);
    TIFFClose(tif);
  }
}

TEST(Memory, WrappersFollowTheRuntime) {
  EXPECT_EQ(_TIFFmalloc(0), nullptr);
  EXPECT_EQ(_TIFFcalloc(0, 8), nullptr);
  EXPECT_EQ(_TIFFcalloc(8, 0), nullptr);
  auto* z = static_cast<uint8*>(_TIFFcalloc(4, 4));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 16; i++) EXPECT_EQ(z[i], 0);
  _TIFFmemset(z, 7, 16);
  z = static_cast<uint8*>(_TIFFrealloc(z, 32));
  ASSERT_NE(z, nullptr);
  uint8 sevens[16];
  memset(sevens, 7, 16);
  EXPECT_EQ(_TIFFmemcmp(z, sevens, 16), 0);
  uint8 copy[16] = {};
  _TIFFmemcpy(copy, z, 16);
  EXPECT_EQ(_TIFFmemcmp(copy, sevens, 16), 0);
  sevens[3] = 8;
  EXPECT_LT(_TIFFmemcmp(copy, sevens, 16), 0);
  _TIFFfree(z);
  _TIFFfree(nullptr);
  _TIFFfree(malloc(3));  // one heap: blocks from malloc may be released here
}

}  // namespace
}  // namespace varnex_test
