// Moving along the chain of directories: counting, selecting by index and by offset,
// the last-directory test, loops, the 65535 limit, and unlinking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace {

using varnex_test::DiagnosticsTest;
using varnex_test::Diags;
using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

// One kind of file that ChainTest runs on. The flags decide how the bytes are built, and `mapped`
// decides whether the library reads them through a mapping or through read calls, two paths whose
// messages differ.
struct Flavour {
  // Becomes part of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  unsigned flags;  // TiffBuilder flags
  // When false, ChainTest::Open adds "m" to a read-only mode, which turns memory mapping off.
  bool mapped;
};

const Flavour kFlavours[] = {
    {"ClassicLE", TiffBuilder::kClassic, true},
    {"ClassicLEUnmapped", TiffBuilder::kClassic, false},
    {"ClassicBE", TiffBuilder::kBigEndian, true},
    {"BigTiffLE", TiffBuilder::kBigTiff, true},
    {"BigTiffBEUnmapped", TiffBuilder::kBigTiff | TiffBuilder::kBigEndian, false},
};

std::string FlavourName(const ::testing::TestParamInfo<Flavour>& info) { return info.param.name; }

// Three small images of widths 4, 5 and 6 in one chain, plus one directory (width 7)
// reachable only by its offset.
class ChainTest : public DiagnosticsTest, public ::testing::WithParamInterface<Flavour> {
 protected:
  // Builds the bytes but opens nothing, so a test can still change bytes_ before it calls Open.
  void SetUp() override {
    TiffBuilder b(GetParam().flags);
    b.AddStripImage(4, 2);
    b.AddStripImage(5, 2);
    b.AddStripImage(6, 2);
    // Left out of the chain, which is why the tests count three directories although four are
    // built.
    TiffBuilder::Ifd& sub = b.AddIfd(/*in_chain=*/false);
    sub.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {7}).Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {1});
    sub.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8});
    sub.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {1});
    // One row of 7 pixels at 8 bits is 7 bytes, the byte count given below.
    const uint64 strip = b.AddData(std::vector<uint8_t>(7, 0));
    sub.Add(TIFFTAG_STRIPOFFSETS, b.big() ? TIFF_LONG8 : TIFF_LONG, {strip});
    sub.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {7});
    bytes_ = b.Build();
    // Asked for after Build, when the layout is fixed. Indexes 0 to 2 are the chain and 3 is the
    // directory outside it.
    for (int i = 0; i < 4; i++) offsets_.push_back(b.IfdOffset(i));
  }

  TIFF* Open(const char* mode = "r") {
    // The old handle goes first because it still uses the old stream.
    tif_.reset();
    stream_.reset(new MemStream(bytes_));
    std::string m = mode;
    // Only plain reading gets the "m"; a mode with "+" is passed on as it is.
    if (!GetParam().mapped && m[0] == 'r' && m.find('+') == std::string::npos) m += "m";
    tif_.reset(stream_->Open(m.c_str()));
    return tif_.get();
  }

  // The first-directory offset as the stream's header holds it now.
  uint64 HeaderFirstOffset() {
    const std::vector<uint8_t>& file = stream_->bytes();
    const bool be = GetParam().flags & TiffBuilder::kBigEndian;
    const bool big = GetParam().flags & TiffBuilder::kBigTiff;
    uint64 first = 0;
    // The first-directory offset is 4 bytes at position 4 in a classic header and 8 bytes at
    // position 8 in a BigTIFF header.
    const size_t at = big ? 8 : 4, width = big ? 8 : 4;
    // Takes the most significant byte first: forwards for big-endian, from the last byte back for
    // little-endian. The little-endian bytes 08 01 00 00 are read as 00, 00, 01, 08 and give 264.
    for (size_t i = 0; i < width; i++) first = (first << 8) | file[at + (be ? i : width - 1 - i)];
    return first;
  }

  // Gives 0 when the current directory has no width, since the getter then leaves `w` alone.
  uint32 Width() {
    uint32 w = 0;
    TIFFGetField(tif_.get(), TIFFTAG_IMAGEWIDTH, &w);
    return w;
  }

  std::vector<uint8_t> bytes_;
  std::vector<uint64> offsets_;
  std::unique_ptr<MemStream> stream_;
  TiffPtr tif_;
};

TEST_P(ChainTest, CountsAndSelectsByIndex) {
  TIFF* tif = Open();
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
  // Counting walks the whole chain but leaves the current directory where it was.
  EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
  EXPECT_EQ(TIFFCurrentDirOffset(tif), offsets_[0]);
  EXPECT_EQ(TIFFLastDirectory(tif), 0);

  ASSERT_EQ(TIFFSetDirectory(tif, 2), 1);
  EXPECT_EQ(TIFFCurrentDirectory(tif), 2);
  EXPECT_EQ(TIFFCurrentDirOffset(tif), offsets_[2]);
  EXPECT_EQ(TIFFLastDirectory(tif), 1);
  EXPECT_EQ(Width(), 6u);

  // Going back reads the first directory again (the visited list is emptied first).
  ASSERT_EQ(TIFFSetDirectory(tif, 0), 1);
  EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
  EXPECT_EQ(Width(), 4u);
  ASSERT_EQ(TIFFSetDirectory(tif, 1), 1);
  EXPECT_EQ(Width(), 5u);
  // Reads the directory after the current one, so it moves from index 1 to 2.
  ASSERT_EQ(TIFFReadDirectory(tif), 1);
  EXPECT_EQ(Width(), 6u);
  EXPECT_EQ(TIFFCurrentDirectory(tif), 2);

  // Valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(TIFFSetDirectory(tif, 5), 0);
  EXPECT_EQ(TIFFSetDirectory(tif, 3), 0);
}

TEST_P(ChainTest, SelectsBySubDirectoryOffset) {
  TIFF* tif = Open();
  ASSERT_NE(tif, nullptr);
  ASSERT_EQ(TIFFSetSubDirectory(tif, offsets_[3]), 1);
  EXPECT_EQ(Width(), 7u);
  EXPECT_EQ(TIFFCurrentDirOffset(tif), offsets_[3]);
  // This directory links to no other, so it counts as a last one although it is not in the chain.
  EXPECT_EQ(TIFFLastDirectory(tif), 1);
  // The index goes on counting from the previous directory.
  EXPECT_EQ(TIFFCurrentDirectory(tif), 1);
  ASSERT_EQ(TIFFSetSubDirectory(tif, offsets_[1]), 1);
  EXPECT_EQ(Width(), 5u);
}

TEST_P(ChainTest, UnlinkFirstRewritesTheHeader) {
  TIFF* tif = Open("r+");
  ASSERT_NE(tif, nullptr);
  // Unlinking numbers directories from 1, while TIFFSetDirectory numbers them from 0.
  ASSERT_EQ(TIFFUnlinkDirectory(tif, 1), 1);
  EXPECT_EQ(HeaderFirstOffset(), offsets_[1]);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);
  // Unlinking drops the current directory, so there is no offset and no next one until another is
  // selected.
  EXPECT_EQ(TIFFCurrentDirOffset(tif), 0u);
  EXPECT_EQ(TIFFLastDirectory(tif), 1);
  uint32 w = 0;
  EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 0);  // a fresh empty directory

  // Unlinking the middle of what remains links the first to the last.
  ASSERT_EQ(TIFFUnlinkDirectory(tif, 2), 1);
  // Widths 5 and 6 were left, and number 2 was width 6. Width 5 now stands alone and ends the
  // chain.
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
  ASSERT_EQ(TIFFSetDirectory(tif, 0), 1);
  EXPECT_EQ(Width(), 5u);
  EXPECT_EQ(TIFFLastDirectory(tif), 1);
}

TEST_P(ChainTest, UnlinkRejections) {
  TIFF* tif = Open("r+");
  ASSERT_NE(tif, nullptr);
  // The numbers run from 1 to 3 here. The refusal leaves the chain as it was.
  EXPECT_EQ(TIFFUnlinkDirectory(tif, 4), 0);
  EXPECT_EQ(errors(), Diags({{"TIFFUnlinkDirectory", "Directory 4 does not exist"}}));
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
  // Closed before the messages are cleared, so nothing reported while closing reaches the next
  // check.
  tif_.reset();
  ClearDiagnostics();
  tif = Open("r");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFUnlinkDirectory(tif, 1), 0);
  EXPECT_EQ(errors(),
            Diags({{"TIFFUnlinkDirectory", "Can not unlink directory in read-only file"}}));
}

TEST_P(ChainTest, TruncatedLastDirectoryEndsTheCount) {
  // Keeps the entry count of the third directory and 4 bytes more: 2 + 4 in a classic file, 8 + 4
  // in BigTIFF. The count can be read, but the link after the entries cannot.
  bytes_.resize(offsets_[2] + (GetParam().flags & TiffBuilder::kBigTiff ? 12 : 6));
  TIFF* tif = Open();
  ASSERT_NE(tif, nullptr);
  ClearDiagnostics();
  // A directory whose link cannot be fetched is not counted.
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].module, "TIFFAdvanceDirectory");
  EXPECT_EQ(errors()[0].message, GetParam().mapped ? "Error fetching directory link"
                                                   : "mem.tif: Error fetching directory link");
}

TEST_P(ChainTest, DirectoryWrittenAfterUnlinkingAllIsReachable) {
  TIFF* tif = Open("r+");
  ASSERT_NE(tif, nullptr);
  // Always number 1: each removal moves the next directory into first place.
  for (int i = 0; i < 3; i++) ASSERT_EQ(TIFFUnlinkDirectory(tif, 1), 1);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 0);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 9u), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8), 1);
  ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK), 1);
  ClearDiagnostics();
  ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  EXPECT_EQ(errors(), Diags());
  // The new directory is linked from the header, not after the unlinked ones.
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
  const uint64 first = HeaderFirstOffset();
  EXPECT_NE(first, 0u);
  // The new directory has a place of its own in the file, not that of an unlinked one.
  for (uint64 old : offsets_) EXPECT_NE(first, old);
}

INSTANTIATE_TEST_SUITE_P(Flavours, ChainTest, ::testing::ValuesIn(kFlavours), FlavourName);

// ---- Chains built without images: header-only opens ----

class BareChainTest : public DiagnosticsTest {
 protected:
  // n directories without entries, the last linking to `loop_to` (or ending the chain).
  TIFF* OpenBare(int n, int loop_to = -1, unsigned flags = TiffBuilder::kClassic) {
    TiffBuilder b(flags);
    for (int i = 0; i < n; i++) b.AddIfd();
    // The last directory has index n - 1, so a `loop_to` of n - 1 makes it link to itself.
    if (loop_to >= 0) b.ifd(n - 1).NextTo(loop_to);
    tif_.reset();
    stream_.reset(new MemStream(b.Build()));
    first_ = b.IfdOffset(0);
    if (loop_to >= 0) loop_off_ = b.IfdOffset(loop_to);
    // The "h" reads the header alone, so these directories without entries are not parsed on
    // opening.
    tif_.reset(stream_->Open("rh"));
    return tif_.get();
  }

  std::unique_ptr<MemStream> stream_;
  TiffPtr tif_;
  uint64 first_ = 0;
  // Offset of the directory that the chain returns to, as the loop message reports it. Set only
  // when OpenBare is given a `loop_to`.
  uint64 loop_off_ = 0;
};

TEST_F(BareChainTest, LoopIsDetectedWhenCounting) {
  // The chain runs 0, 1, 2 and back to 0. Each directory is counted once, and the message names
  // the offset of directory 0.
  TIFF* tif = OpenBare(3, 0);
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
  EXPECT_EQ(
      errors(),
      Diags({{"TIFFNumberOfDirectories", "Directory chain loops back to the directory at offset " +
                                             std::to_string(loop_off_)}}));
  ClearDiagnostics();
  // Index 3 would need a step past directory 2, which is the link back to the start.
  EXPECT_EQ(TIFFSetDirectory(tif, 3), 0);
  EXPECT_EQ(errors(),
            Diags({{"TIFFSetDirectory", "Directory chain loops back to the directory at offset " +
                                            std::to_string(loop_off_)}}));
}

TEST_F(BareChainTest, SelfLoopCountsOne) {
  // The chain runs 0, 1, 1: the second directory links to itself, and both are counted once.
  TIFF* tif = OpenBare(2, 1, TiffBuilder::kBigTiff);
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(BareChainTest, CountStopsAtTheLimit) {
  // Exactly at the limit the count is complete and silent; the longer chain below gives the same
  // number, but with a message.
  TIFF* tif = OpenBare(65535);
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 65535);
  EXPECT_TRUE(errors().empty());

  tif = OpenBare(65537);
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 65535);
  EXPECT_EQ(errors(), Diags({{"TIFFNumberOfDirectories",
                              "Directory count exceeded 65535 limit, giving up on counting."}}));
}

TEST_F(BareChainTest, BigTiffCountAboveLimitIsRefused) {
  TiffBuilder b(TiffBuilder::kBigTiff);
  b.AddIfd().DeclaredCount(70000);
  std::vector<uint8_t> bytes = b.Build();
  // A BigTIFF entry takes 20 bytes, so the file is long enough for all 70000 declared entries. The
  // refusal is therefore about the count, not about the end of the file.
  bytes.resize(bytes.size() + 70000 * 20);
  for (const char* mode : {"rh", "rhm"}) {
    ClearDiagnostics();
    MemStream s(bytes);
    TiffPtr tif(s.Open(mode));
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif.get()), 0);
    EXPECT_EQ(
        errors(),
        Diags({{"TIFFAdvanceDirectory", mode[2] ? "Error fetching directory count"
                                                : "Sanity check on directory count failed"}}));
  }
}

TEST_F(BareChainTest, OffsetOutsideTheFile) {
  TiffBuilder b;
  // Far beyond the end of this small file, so not even the entry count can be fetched.
  b.FirstIfd(1000000);
  const std::vector<uint8_t> bytes = b.Build();
  for (const char* mode : {"rh", "rhm"}) {
    ClearDiagnostics();
    MemStream s(bytes);
    TiffPtr tif(s.Open(mode));
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif.get()), 0);
    EXPECT_EQ(TIFFSetDirectory(tif.get(), 1), 0);
    const std::string msg =
        mode[2] ? "mem.tif: Error fetching directory count" : "Error fetching directory count";
    // One message from counting and one from selecting.
    EXPECT_EQ(errors(), Diags({{"TIFFAdvanceDirectory", msg}, {"TIFFAdvanceDirectory", msg}}));
  }
}

}  // namespace
