// Opening files by name and descriptor, the descriptor procedures (chunked read and
// write loops, seek, size, mapping) and the memory wrappers.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A unique scratch directory for the test, removed with its files afterwards.
class UnixTest : public DiagnosticsTest {
 protected:
  // mkdtemp() replaces the six X characters in place, so the template must be a writable string.
  // An unset or empty TMPDIR falls back to /tmp.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnex-unix-XXXXXX";
    ASSERT_NE(mkdtemp(&templ[0]), nullptr);
    dir_ = templ;
  }
  // rmdir() removes only an empty directory, so the files go first. A file created without Path()
  // would keep the folder alive; a registered name that was never created just makes unlink()
  // fail, which is ignored.
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // Registers the name for removal before any file exists, so files that the library itself
  // creates are cleaned up too.
  std::string Path(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  std::string File(const std::string& name, const Bytes& bytes) {
    std::string p = Path(name);
    EXPECT_TRUE(WriteFile(p, bytes));
    return p;
  }
  static bool FdIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
  // The lowest free descriptor: the one the next open() gets.
  static int NextFd() {
    // dup() takes the lowest free number and close() gives it back, so the prediction holds only
    // if no other descriptor is opened or closed before the open() under test.
    int fd = dup(0);
    close(fd);
    return fd;
  }
  // Stores the descriptor in the bytes of a pointer. The pointer is cleared first because an int
  // is narrower than a 64-bit pointer, and leftover bytes would break the comparison with
  // TIFFClientdata().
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
  // The open fails before any descriptor exists, so the report is expected to carry a null one.
  EXPECT_EQ(errors()[0].fd, nullptr);
}

TEST_F(UnixTest, BadModeOpensNothing) {
  std::string p = Path("never.tif");
  EXPECT_EQ(TIFFOpen(p.c_str(), "q"), nullptr);
  EXPECT_EQ(errors(), Diags({{"TIFFOpen", "\"q\": Bad mode"}}));
  // The mode must be rejected before the file system is touched: no file may have been created
  // under this name.
  EXPECT_NE(access(p.c_str(), F_OK), 0);
}

// The 11 bytes are enough for the 8-byte classic header, so the magic number check is what fails.
// 'h' is 0x68 and 'e' is 0x65, which read low byte first give 0x6568, or 25960.
TEST_F(UnixTest, NonTiffFileIsRejectedAndItsDescriptorClosed) {
  std::string p = File("text.tif", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  // Taken after File() has closed its own descriptor, so that this is the number TIFFOpen()
  // receives; the failed open returns no handle to ask.
  const int fd = NextFd();
  EXPECT_EQ(TIFFOpen(p.c_str(), "r"), nullptr);
  EXPECT_EQ(errors(), Diags({{p, "Not a TIFF file, bad magic number 25960 (0x6568)"}}));
  EXPECT_FALSE(FdIsOpen(fd));
}

// Ownership differs from TIFFOpen(): a descriptor passed in by the caller stays the caller's when
// the open fails, so the test closes it itself.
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
  // Read back while the handle is still open, which shows that opening alone cuts the 100 old
  // bytes down to the 8-byte header. Its last four bytes are the first directory offset, still 0.
  Bytes got = ReadFile(p);
  EXPECT_EQ(got, Bytes({'I', 'I', 42, 0, 0, 0, 0, 0}));  // the old contents are gone
  EXPECT_NE(tif, nullptr);
  EXPECT_TRUE(errors().empty());
  if (tif) TIFFClose(tif);
}

TEST_F(UnixTest, HeaderOnlyOpenMapsTheFileAndClosesItsDescriptor) {
  Bytes bytes = TiffBuilder::SmallStripImage();
  std::string p = File("small.tif", bytes);
  // The "h" mode reads the header only and loads no directory. Mapping is on by default for
  // reading, so the handle should hold the whole file in tif_base.
  TIFF* tif = TIFFOpen(p.c_str(), "rh");
  ASSERT_NE(tif, nullptr);
  // Saved now because the handle cannot be asked for it after TIFFClose().
  const int fd = TIFFFileno(tif);
  EXPECT_TRUE(FdIsOpen(fd));
  EXPECT_STREQ(TIFFFileName(tif), p.c_str());
  EXPECT_EQ(TIFFClientdata(tif), AsHandle(fd));
  ASSERT_TRUE(isMapped(tif));
  ASSERT_EQ(tif->tif_size, static_cast<tmsize_t>(bytes.size()));
  EXPECT_EQ(memcmp(tif->tif_base, bytes.data(), bytes.size()), 0);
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
    // The "m" mode turns mapping off for this handle. It serves only as the source of the
    // procedure pointers; the tests call them on descriptors of their own.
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
  // The handle is closed before the base class deletes its file and the folder.
  void TearDown() override {
    if (tif_) TIFFClose(tif_);
    UnixTest::TearDown();
  }
  // The file is created and closed by File(), then reopened with `flags`, so even a read-only
  // descriptor can have contents. The caller closes the descriptor.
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

// A zero count yields -1 rather than the 0 that marks the end of the file in the previous test, so
// callers can't take it for end of file.
TEST_F(UnixProcs, ZeroByteTransfersMakeNoCallAndFail) {
  int fd = OpenFile("zero", Pattern(10));
  uint8 buf[1];
  EXPECT_EQ(read_(AsHandle(fd), buf, 0), -1);
  EXPECT_EQ(write_(AsHandle(fd), buf, 0), -1);
  EXPECT_EQ(seek_(AsHandle(fd), 0, SEEK_CUR), 0u);  // nothing moved
  close(fd);
}

// The descriptor's access mode makes the system refuse the transfer: writing to a read-only one,
// then reading from a write-only one.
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
  // This is 2147487744, which exceeds the largest chunk by 4097 bytes. The file has only 100
  // bytes, so the result is the short count 100.
  const tmsize_t huge = (tmsize_t{1} << 31) + 4096;
  // MAP_NORESERVE asks for the address range without setting aside swap space for over 2 GiB.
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

// The steps share one file position: 50 after the write, 10 after the absolute seek, then 10 - 5 =
// 5. Seeking to -100 fails, and the -1 of the system call appears as the largest unsigned 64-bit
// value.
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
  // The repeated close fails only while the number is unused, so nothing may open a descriptor
  // between these lines.
  EXPECT_EQ(close_(AsHandle(fd)), -1);  // already closed
  EXPECT_EQ(size_(AsHandle(fd)), 0u);   // fstat fails
}

// The size reported is the file's exact length, not one rounded up to whole pages.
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
  // A marker value: a mapping that fails must leave the caller's size as it was. An empty file
  // cannot be mapped, and this is reported by the return value alone, with no diagnostic.
  size = 123;
  EXPECT_EQ(map_(AsHandle(fd), &base, &size), 0);
  EXPECT_EQ(size, 123u);
  close(fd);
  EXPECT_TRUE(errors().empty());
}

TEST(Memory, WrappersFollowTheRuntime) {
  // Zero sizes must give null here, whereas the C library may return either null or a unique
  // pointer.
  EXPECT_EQ(_TIFFmalloc(0), nullptr);
  EXPECT_EQ(_TIFFcalloc(0, 8), nullptr);
  EXPECT_EQ(_TIFFcalloc(8, 0), nullptr);
  auto* z = static_cast<uint8*>(_TIFFcalloc(4, 4));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 16; i++) EXPECT_EQ(z[i], 0);
  _TIFFmemset(z, 7, 16);
  // Growing from 16 to 32 bytes keeps the first 16; the new half has no defined contents, so only
  // the first half is compared.
  z = static_cast<uint8*>(_TIFFrealloc(z, 32));
  ASSERT_NE(z, nullptr);
  uint8 sevens[16];
  memset(sevens, 7, 16);
  EXPECT_EQ(_TIFFmemcmp(z, sevens, 16), 0);
  uint8 copy[16] = {};
  _TIFFmemcpy(copy, z, 16);
  EXPECT_EQ(_TIFFmemcmp(copy, sevens, 16), 0);
  // Byte 3 is now 7 in `copy` against 8 here, so the comparison must be negative.
  sevens[3] = 8;
  EXPECT_LT(_TIFFmemcmp(copy, sevens, 16), 0);
  _TIFFfree(z);
  _TIFFfree(nullptr);
  _TIFFfree(malloc(3));  // one heap: blocks from malloc may be released here
}

}  // namespace
}  // namespace varnex_test
