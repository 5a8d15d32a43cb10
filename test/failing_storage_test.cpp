// Failing storage: a whole multi-directory file is written (and, in the other jobs, updated with
// "r+" or TIFFRewriteDirectory, or read) while the stream fails its n-th write, seek or read,
// for every n until the job completes. Every failure must make a call fail with a report,
// nothing may report success over a failed call, and what reached the stream before the
// failure must still open with the directories completed before it reading in full (values
// included: a directory read with a value missing is never written back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

namespace {

using varnex_test::DiagnosticsTest;
using varnex_test::MemStream;
using varnex_test::TiffPtr;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHeight = 20;

// Page i: width 30 + i, 8-bit grey, pixel (x, y) = 7 * i + 3 * x + y. Pages alternate the
// ways of writing data: strips (None), scanlines (LZW + Predictor), tiles (LZW).
uint8_t Pixel(int page, uint32_t x, uint32_t y) {
  return static_cast<uint8_t>(7 * page + 3 * x + y);
}
uint32_t Width(int page) { return static_cast<uint32_t>(30 + page); }

// Writes page `page` into the current directory; false as soon as a call fails.
bool WritePage(TIFF* tif, int page) {
  const uint32_t w = Width(page);
  const int how = page % 3;
  if (!TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w) ||
      !TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight) ||
      !TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) ||
      !TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) ||
      !TIFFSetField(tif, TIFFTAG_SOFTWARE, "a value long enough to be stored out of line"))
    return false;
  if (how != 0 && !TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW)) return false;
  if (how == 1 && !TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL)) return false;
  if (how == 2) {
    if (!TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u) || !TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u))
      return false;
    Bytes tile(16 * 16);
    uint32_t index = 0;
    for (uint32_t ty = 0; ty < kHeight; ty += 16)
      for (uint32_t tx = 0; tx < w; tx += 16, index++) {
        for (uint32_t y = 0; y < 16; y++)
          for (uint32_t x = 0; x < 16; x++) tile[y * 16 + x] = Pixel(page, tx + x, ty + y);
        if (TIFFWriteEncodedTile(tif, index, tile.data(), 256) != 256) return false;
      }
    return true;
  }
  if (!TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 6u)) return false;
  Bytes rows(w * kHeight);
  for (uint32_t y = 0; y < kHeight; y++)
    for (uint32_t x = 0; x < w; x++) rows[y * w + x] = Pixel(page, x, y);
  if (how == 1) {
    for (uint32_t y = 0; y < kHeight; y++)
      if (TIFFWriteScanline(tif, rows.data() + y * w, y, 0) != 1) return false;
    return true;
  }
  for (uint32_t s = 0; s * 6 < kHeight; s++) {
    const tmsize_t n = static_cast<tmsize_t>(w * (kHeight - s * 6 < 6 ? kHeight - s * 6 : 6));
    if (TIFFWriteEncodedStrip(tif, s, rows.data() + s * 6 * w, n) != n) return false;
  }
  return true;
}

// Whether the current directory holds page `page` exactly.
bool HoldsPage(TIFF* tif, int page) {
  uint32_t w = 0, h = 0;
  const char* software = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || w != Width(page) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || h != kHeight ||
      !TIFFGetField(tif, TIFFTAG_SOFTWARE, &software) ||
      std::string(software) != "a value long enough to be stored out of line")
    return false;
  Bytes row(static_cast<size_t>(TIFFScanlineSize(tif)));
  if (TIFFIsTiled(tif)) {
    Bytes tile(static_cast<size_t>(TIFFTileSize(tif)));
    for (uint32_t y = 0; y < kHeight; y++)
      for (uint32_t x = 0; x < w; x++) {
        if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) <= 0 ||
            tile[(y % 16) * 16 + x % 16] != Pixel(page, x, y))
          return false;
      }
    return true;
  }
  for (uint32_t y = 0; y < kHeight; y++) {
    if (TIFFReadScanline(tif, row.data(), y, 0) != 1) return false;
    for (uint32_t x = 0; x < w; x++)
      if (row[x] != Pixel(page, x, y)) return false;
  }
  return true;
}

// Opens `file` and checks that its first `pages` directories hold pages 0, 1, ...; the
// directories after them are read too (they must not crash), whatever they hold.
::testing::AssertionResult PagesRead(const Bytes& file, int pages) {
  MemStream in(file);
  TiffPtr rd(in.Open("r"));
  if (!rd) {
    if (pages == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the file does not open";
  }
  int dir = 0;
  do {
    if (dir < pages && !HoldsPage(rd.get(), dir))
      return ::testing::AssertionFailure() << "directory " << dir << " does not read";
    if (dir >= pages) (void)HoldsPage(rd.get(), dir);
    dir++;
  } while (TIFFReadDirectory(rd.get()));
  if (dir < pages) return ::testing::AssertionFailure() << "only " << dir << " directories";
  return ::testing::AssertionSuccess();
}

constexpr int kPages = 3;

Bytes CompleteFile(const char* mode) {
  MemStream out;
  TiffPtr tif(out.Open(mode));
  for (int p = 0; p < kPages; p++) {
    EXPECT_TRUE(WritePage(tif.get(), p));
    EXPECT_EQ(TIFFWriteDirectory(tif.get()), 1);
  }
  tif.reset();
  return out.bytes();
}

enum class Job { kWrite, kUpdate, kRewrite, kRead };
enum class Fault { kWrite, kSeek, kRead };

// The count of the faulted kind of call made so far.
int Calls(const MemStream& s, Fault f) {
  return f == Fault::kWrite ? s.write_calls : f == Fault::kSeek ? s.seek_calls : s.read_calls;
}

struct Sweep {
  const char* name;
  Job job;
  const char* mode;  // of the file written (kWrite), or of the file changed or read
  Fault fault;
  bool onward;  // the stream keeps failing after the n-th call, as a full disk does
};

const Sweep kSweeps[] = {
    {"WriteWrites", Job::kWrite, "w", Fault::kWrite, false},
    {"WriteWritesOnward", Job::kWrite, "w", Fault::kWrite, true},
    {"WriteSeeks", Job::kWrite, "w", Fault::kSeek, false},
    {"WriteBigTiffBigEndianWrites", Job::kWrite, "wb8", Fault::kWrite, false},
    {"WriteBigTiffBigEndianSeeksOnward", Job::kWrite, "wb8", Fault::kSeek, true},
    {"UpdateWrites", Job::kUpdate, "w", Fault::kWrite, false},
    {"UpdateWritesOnward", Job::kUpdate, "w", Fault::kWrite, true},
    {"UpdateSeeks", Job::kUpdate, "wb8", Fault::kSeek, false},
    {"RewriteWrites", Job::kRewrite, "w", Fault::kWrite, false},
    {"RewriteSeeks", Job::kRewrite, "w", Fault::kSeek, false},
    {"RewriteBigTiffSeeksOnward", Job::kRewrite, "w8", Fault::kSeek, true},
    // Reads fail while the directories to change are read: a value that the stream failed
    // to deliver fails the read of its directory, which is then never written back.
    {"UpdateReads", Job::kUpdate, "w", Fault::kRead, false},
    {"RewriteBigTiffReadsOnward", Job::kRewrite, "wb8", Fault::kRead, true},
    // Plain reading through procedures without a mapping: no failure passes for success.
    {"ReadReads", Job::kRead, "w", Fault::kRead, false},
    {"ReadBigTiffSeeks", Job::kRead, "wb8", Fault::kSeek, false},
};

class FailingStorage : public DiagnosticsTest, public ::testing::WithParamInterface<Sweep> {};

// Runs the job over `s`, as a careful client does: it stops at the first call that fails and
// closes the handle. Returns whether every call succeeded; `completed` counts the pages that
// TIFFWriteDirectory accepted.
bool RunSteps(const Sweep& sw, TIFF* tif, int* completed) {
  if (sw.job == Job::kWrite) {
    for (int p = 0; p < kPages; p++) {
      if (!WritePage(tif, p) || !TIFFWriteDirectory(tif)) return false;
      ++*completed;
    }
    return true;
  }
  if (sw.job == Job::kRead) {
    for (int p = 0; p < kPages; p++)
      if ((p > 0 && !TIFFReadDirectory(tif)) || !HoldsPage(tif, p)) return false;
    return true;
  }
  if (sw.job == Job::kUpdate) {
    // "r+": a page is appended, then a field of the second page changes and is flushed.
    if (TIFFCreateDirectory(tif) != 0 || !WritePage(tif, kPages) || !TIFFWriteDirectory(tif))
      return false;
    ++*completed;
    return TIFFSetDirectory(tif, 1) &&
           TIFFSetField(tif, TIFFTAG_ARTIST, "changed in place of the old directory") &&
           TIFFFlush(tif) == 1;
  }
  // TIFFRewriteDirectory: the first page gets a longer value and is written again.
  return TIFFSetDirectory(tif, 0) &&
         TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "a longer description of page zero") &&
         TIFFRewriteDirectory(tif) && TIFFFlush(tif) == 1;
}

// Opens the stream, runs the steps and closes; `calls_before_close` is the count of the
// faulted kind of call made before TIFFClose, which has no result of its own.
bool RunJob(const Sweep& sw, MemStream& s, int* completed, int* calls_before_close) {
  *completed = 0;
  TIFF* tif = sw.job == Job::kRead ? s.Open("r", "mem.tif", false)
                                   : s.Open(sw.job == Job::kWrite ? sw.mode : "r+");
  const bool ok = tif && RunSteps(sw, tif, completed);
  *calls_before_close = Calls(s, sw.fault);
  if (tif) TIFFClose(tif);
  return ok;
}

TEST_P(FailingStorage, EveryFailureFailsACallAndLeavesTheCompletedDirectoriesReadable) {
  const Sweep& sw = GetParam();
  const Bytes original = sw.job == Job::kWrite ? Bytes() : CompleteFile(sw.mode);
  int failures = 0;
  for (int n = 1;; n++) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 2000) << "the job never completed";
    MemStream s(original);
    if (sw.fault == Fault::kWrite)
      s.FailWriteOnCall(n, sw.onward);
    else if (sw.fault == Fault::kSeek)
      s.FailSeekOnCall(n, sw.onward);
    else
      s.FailReadOnCall(n, sw.onward);
    ClearDiagnostics();
    int completed = 0, before_close = 0;
    const bool ok = RunJob(sw, s, &completed, &before_close);
    const bool fired = Calls(s, sw.fault) >= n;
    if (!fired) {
      // The job needed fewer than n calls: it ran undisturbed, so the sweep is complete.
      EXPECT_TRUE(ok);
      EXPECT_TRUE(errors().empty()) << errors().size() << " errors, first " << errors()[0].message;
      EXPECT_TRUE(PagesRead(s.bytes(), sw.job == Job::kUpdate ? kPages + 1 : kPages));
      break;
    }
    failures++;
    // Every failure is an error that fails a call (or, met only by the close, is reported
    // there: TIFFClose returns nothing).
    EXPECT_FALSE(errors().empty()) << "a failing call went unreported";
    if (before_close >= n) {
      EXPECT_FALSE(ok) << "a call reported success over a failed one";
    }
    // The pages already in the file (updates) or completed before the failure stay readable.
    EXPECT_TRUE(PagesRead(s.bytes(), sw.job == Job::kWrite ? completed : kPages));
  }
  EXPECT_GT(failures, 5);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, FailingStorage, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<Sweep>& i) { return i.param.name; });

// A directory that fails to read half-way (here: its byte counts lie past the end of the
// file) stays current with some fields set; it was never the client's change, so closing
// the update handle writes nothing, and writing it after a change fails with an error
// instead of reading the byte counts that are not there.
TEST_F(DiagnosticsTest, DirectoryThatFailedToReadIsNeverWrittenBack) {
  varnex_test::TiffBuilder b;
  b.AddStripImage(4, 4, 8, 1, 1);
  b.AddStripImage(4, 4, 8, 1, 1)
      .Remove(TIFFTAG_STRIPBYTECOUNTS)
      .Raw(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 4, 1u << 30);
  const Bytes file = b.Build();
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    MemStream s(file);
    TIFF* tif = s.Open("r+");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFSetDirectory(tif, 1), 0);
    ASSERT_FALSE(errors().empty());
    ClearDiagnostics();
    if (change) {
      EXPECT_EQ(TIFFSetField(tif, TIFFTAG_ARTIST, "changed"), 1);
      EXPECT_EQ(TIFFFlush(tif), 0);
      EXPECT_EQ(errors(),
                varnex_test::Diags({{"TIFFWriteDirectorySec", "Strip byte counts are missing"}}));
    }
    TIFFClose(tif);  // the close's flush meets the same refusal
    EXPECT_EQ(errors().size(), change ? 2u : 0u);
    EXPECT_EQ(s.bytes(), file);
  }
}

}  // namespace
