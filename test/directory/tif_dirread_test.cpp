// Reading image directories: fetching entries, the chain and its loops, field order,
// repairs of known defects, required fields, unknown tags, custom and EXIF directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace {

using varnex_test::Diagnostic;
using varnex_test::Diags;
using varnex_test::MemStream;
using varnex_test::TiffBuilder;
using varnex_test::TiffPtr;

// Messages pile up in errors() and warnings() until ClearDiagnostics is called, so a test that
// loops over several inputs clears them at the top of each round. Without that, the exact
// comparisons with Diags would also see the messages of the rounds before.
class DirRead : public varnex_test::DiagnosticsTest {};

// Mode letter "m" turns memory mapping off, so "r" parses the directory straight from the mapped
// file and "rm" goes through read and seek calls. The two paths have separate code and partly
// separate messages, which is why some expectations below depend on the mode.
const char* const kBothPaths[] = {"r", "rm"};

int CountDirectories(TIFF* tif) {
  // Opening for reading has already loaded the first directory, so the count starts at 1 and the
  // loop adds those that follow. TIFFReadDirectory returns 0 both at the end of the chain and on
  // an error, so a caller that cares which one it was has to look at errors() as well.
  int n = 1;
  while (TIFFReadDirectory(tif)) n++;
  return n;
}

// ---- Fetching the raw entries ----

TEST_F(DirRead, FetchesLargestAllowedDirectoryAndRejectsOneMore) {
  // 4096 entries is the last accepted count and 4097 the first refused one, so a limit that is off
  // by one in either direction fails one of the two rounds.
  for (uint64_t n : {4096u, 4097u}) {
    for (const char* mode : kBothPaths) {
      SCOPED_TRACE(std::to_string(n) + " entries, mode " + mode);
      ClearDiagnostics();
      TiffBuilder b;
      auto& d = b.AddIfd();
      // Tags run upwards from 10000 without repeats and stay below 65536 (the highest is 14096),
      // so the number of entries is the only unusual thing about this directory.
      for (uint64_t i = 0; i < n; i++) d.Add(static_cast<uint16_t>(10000 + i), TIFF_SHORT, {i});
      MemStream s(b.Build());
      // Mode letter "h" reads the header only and leaves the first directory alone. The direct
      // call below is then the first fetch, and the diagnostics hold nothing from an earlier
      // attempt made by the open itself.
      TiffPtr tif(s.Open((std::string(mode) + "h").c_str()));
      ASSERT_NE(tif, nullptr);
      TIFFDirEntry* dir = nullptr;
      // Starting from 99 rather than 0 shows that the fetch really stored the zero link of the
      // last directory.
      uint64_t next = 99;
      const uint16_t got = TIFFFetchDirectory(tif.get(), b.IfdOffset(0), &dir, &next);
      if (n == 4096) {
        ASSERT_EQ(got, 4096);
        EXPECT_EQ(dir[4095].tdir_tag, 10000 + 4095);
        EXPECT_EQ(next, 0u);
        // On success the entry array belongs to the caller, who releases it with _TIFFfree. A
        // return of 0 means that there are no entries to use, so the other branch does not touch
        // dir.
        _TIFFfree(dir);
        EXPECT_EQ(errors(), Diags{});
      } else {
        EXPECT_EQ(got, 0);
        EXPECT_EQ(errors(), Diags({{"TIFFFetchDirectory",
                                    "Sanity check on directory count failed, this is probably not "
                                    "a valid IFD offset"}}));
      }
    }
  }
}

TEST_F(DirRead, BigTiffCountIsCheckedOnAllSixtyFourBits) {
  TiffBuilder b(TiffBuilder::kBigTiff);
  // The declared count is 2^32 + 1, whose low 32 bits are just 1. A reader that narrowed the count
  // before checking it would see a harmless one-entry directory and accept the file.
  b.AddStripImage(4, 2).DeclaredCount((uint64_t(1) << 32) + 1);
  MemStream s(b.Build());
  EXPECT_EQ(TiffPtr(s.Open("r")), nullptr);
  ASSERT_GE(errors().size(), 2u);
  EXPECT_EQ(errors()[0].message,
            "Sanity check on directory count failed, this is probably not a valid IFD offset");
  EXPECT_EQ(errors()[1].module, "TIFFReadDirectory");
  // Finding the text at position 0 makes this a prefix comparison, which leaves the offset at the
  // end of the message open.
  EXPECT_EQ(errors()[1].message.rfind("Failed to read directory at offset ", 0), 0u);
}

TEST_F(DirRead, ZeroEntryDirectoryIsRejectedOnBothPaths) {
  for (const char* mode : kBothPaths) {
    SCOPED_TRACE(mode);
    ClearDiagnostics();
    TiffBuilder b;
    b.AddIfd();  // no entries
    MemStream s(b.Build());
    EXPECT_EQ(TiffPtr(s.Open(mode)), nullptr);
    ASSERT_EQ(errors().size(), 2u);
    // The mapped path checks for a zero count by name. The other path gets as far as allocating 0
    // elements and reports that instead. Both return no entries, so the second message, from the
    // caller, is the same.
    if (std::string(mode) == "r")
      EXPECT_EQ(errors()[0],
                varnex_test::Diagnostic(
                    "TIFFFetchDirectory",
                    "Sanity check on directory count failed, zero tag directories not supported"));
    else
      EXPECT_EQ(errors()[0],
                varnex_test::Diagnostic("mem.tif",
                                        "Failed to allocate memory for to read TIFF directory "
                                        "(0 elements of 12 bytes each)"));
    // A classic TIFF header is 8 bytes long and the only directory follows it directly, hence
    // offset 8.
    EXPECT_EQ(errors()[1],
              varnex_test::Diagnostic("TIFFReadDirectory", "Failed to read directory at offset 8"));
  }
}

TEST_F(DirRead, TruncatedEntriesFailTheDirectory) {
  for (const char* mode : kBothPaths) {
    SCOPED_TRACE(mode);
    ClearDiagnostics();
    TiffBuilder b;
    b.AddStripImage(4, 2);
    // This first result is dropped: building lays the file out, so that the directory's offset can
    // be asked for when choosing where to cut. The cut takes effect in the second Build.
    b.Build();
    // The cut falls after the 2-byte count and five 12-byte entries, 62 bytes into a directory
    // that announces more. The count can still be read, so the failure comes from the entries and
    // not from the count.
    b.TruncateTo(b.IfdOffset(0) + 2 + 12 * 5);
    MemStream s(b.Build());
    EXPECT_EQ(TiffPtr(s.Open(mode)), nullptr);
    ASSERT_GE(errors().size(), 1u);
    EXPECT_EQ(errors()[0].module, "TIFFFetchDirectory");
    EXPECT_EQ(errors()[0].message, std::string(mode) == "r"
                                       ? "Can not read TIFF directory"
                                       : "mem.tif: Can not read TIFF directory");
  }
}

TEST_F(DirRead, DirectoryOffsetPastEndOfFileIsReported) {
  for (const char* mode : kBothPaths) {
    SCOPED_TRACE(mode);
    ClearDiagnostics();
    TiffBuilder b;
    b.AddStripImage(4, 2);
    // An offset of 1 GiB lies far outside this small file, so already the entry count is out of
    // reach and the message names the count rather than the directory.
    b.FirstIfd(1u << 30);
    MemStream s(b.Build());
    EXPECT_EQ(TiffPtr(s.Open(mode)), nullptr);
    ASSERT_GE(errors().size(), 1u);
    EXPECT_EQ(errors()[0].message, std::string(mode) == "r"
                                       ? "Can not read TIFF directory count"
                                       : "mem.tif: Can not read TIFF directory count");
  }
}

TEST_F(DirRead, LinkPastEndOfFileEndsTheChain) {
  for (const char* mode : kBothPaths) {
    SCOPED_TRACE(mode);
    ClearDiagnostics();
    TiffBuilder b;
    b.AddStripImage(4, 2);
    b.Build();
    const uint64_t link = b.IfdOffset(0) + 2 + 12 * 10;  // ten entries, then the link
    // Ten entries put the link at 2 + 120 = 122 bytes into the directory, and the cut leaves two
    // of its four bytes. All entries are intact, so the image must still open.
    b.TruncateTo(link + 2);
    MemStream s(b.Build());
    TiffPtr tif(s.Open(mode));
    ASSERT_NE(tif, nullptr);
    // A link that cannot be read counts as zero: the directory reports itself as the last one, and
    // the next read returns 0 without an error.
    EXPECT_EQ(TIFFLastDirectory(tif.get()), 1);
    EXPECT_EQ(TIFFReadDirectory(tif.get()), 0);
    EXPECT_EQ(errors(), Diags{});
  }
}

TEST_F(DirRead, BigEndianRecordsAreInHostOrderButValueFieldStaysRaw) {
  for (unsigned flags : {unsigned(TiffBuilder::kBigEndian),
                         unsigned(TiffBuilder::kBigEndian | TiffBuilder::kBigTiff)}) {
    TiffBuilder b(flags);
    // One SHORT fits into the value field of either format. Three LONGs take 12 bytes, more than
    // the 4 bytes of classic TIFF or the 8 of BigTIFF, so the second entry has to point to data
    // elsewhere.
    b.AddIfd().Add(300, TIFF_SHORT, {0x1234}).Add(301, TIFF_LONG, {1, 2, 3});
    MemStream s(b.Build());
    TiffPtr tif(s.Open("rh"));
    ASSERT_NE(tif, nullptr);
    TIFFDirEntry* dir = nullptr;
    ASSERT_EQ(TIFFFetchDirectory(tif.get(), b.IfdOffset(0), &dir, nullptr), 2);
    EXPECT_EQ(dir[0].tdir_tag, 300);
    EXPECT_EQ(dir[0].tdir_type, TIFF_SHORT);
    EXPECT_EQ(dir[0].tdir_count, 1u);
    // The value field is looked at byte by byte because it keeps the file's order: 0x1234 from a
    // big-endian file stays 12 34 on any host. Code that uses the field must swap it itself,
    // according to the entry's type, whereas tag, type and count are already swapped.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&dir[0].tdir_offset);
    EXPECT_EQ(raw[0], 0x12);
    EXPECT_EQ(raw[1], 0x34);
    EXPECT_EQ(dir[1].tdir_count, 3u);
    EXPECT_EQ(dir[1].tdir_ignore, 0);
    _TIFFfree(dir);
  }
}

TEST_F(DirRead, VisitedListRefusesRepeatsAndStopsAt65535) {
  TiffBuilder b;
  b.AddStripImage(4, 2);
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  TIFF* t = tif.get();
  // Offset 0 is the end-of-chain mark, so it is refused without a message, just like an offset
  // that was visited before.
  EXPECT_EQ(TIFFCheckDirOffset(t, 0), 0);
  EXPECT_EQ(TIFFCheckDirOffset(t, b.IfdOffset(0)), 0);  // read at open
  // The loop starts at the number of directories already recorded, so that it fills the list to
  // exactly 65535 entries. Each offset is new, which means that every call must be accepted.
  for (uint32_t i = t->tif_dirnumber; i < 65535; i++)
    ASSERT_EQ(TIFFCheckDirOffset(t, 1000000 + i), 1) << i;
  EXPECT_EQ(errors(), Diags{});
  // Offset 5 has not been seen before, so this refusal can only come from the full list. Unlike a
  // repeat it is reported, because a valid directory may be lost here.
  EXPECT_EQ(TIFFCheckDirOffset(t, 5), 0);
  EXPECT_EQ(errors(),
            Diags({{"TIFFCheckDirOffset", "Cannot handle more than 65535 TIFF directories"}}));
}

// ---- The chain ----

TEST_F(DirRead, LoopsInTheChainEndTheWalk) {
  // The directory at index loop_from gets its link pointed at loop_to. BackToMiddle, for example,
  // walks 0, 1, 2 and then meets 1 again, so three directories are counted and the fourth read
  // returns 0.
  struct LoopCase {
    const char* name;
    int dirs;
    int loop_from, loop_to;
  } cases[] = {{"SelfLoop", 1, 0, 0}, {"BackToFirst", 3, 2, 0}, {"BackToMiddle", 3, 2, 1}};
  for (const LoopCase& c : cases) {
    for (const char* mode : kBothPaths) {
      SCOPED_TRACE(std::string(c.name) + " " + mode);
      ClearDiagnostics();
      TiffBuilder b;
      for (int i = 0; i < c.dirs; i++) b.AddStripImage(4, 2 + i);
      b.ifd(c.loop_from).NextTo(c.loop_to);
      MemStream s(b.Build());
      TiffPtr tif(s.Open(mode));
      ASSERT_NE(tif, nullptr);
      EXPECT_EQ(CountDirectories(tif.get()), c.dirs);
      // A loop is treated as an ordinary end of the chain, so nothing is reported. Callers cannot
      // tell the two apart.
      EXPECT_EQ(errors(), Diags{});
    }
  }
}

TEST_F(DirRead, LoopThroughSubIfdEndsTheWalk) {
  TiffBuilder b;
  auto& main = b.AddStripImage(4, 2);
  b.AddStripImage(2, 2);
  b.ifd(1).NextTo(0);
  // Directory 1 is reachable in two ways, as a SubIFD and as the next link of directory 0, and its
  // own link leads back to the start. Only reading a directory marks it as visited: being listed
  // as a SubIFD does not, so the first step along the chain must succeed.
  main.IfdRef(TIFFTAG_SUBIFD, TIFF_IFD, {1}).NextTo(1);
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFReadDirectory(tif.get()), 1);  // the SubIFD, linked as next
  uint32_t width = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(TIFFReadDirectory(tif.get()), 0);  // back to the first: refused
  EXPECT_EQ(errors(), Diags{});
}

TEST_F(DirRead, EndOfChainIsSilent) {
  MemStream s(TiffBuilder::SmallStripImage());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFReadDirectory(tif.get()), 0);
  EXPECT_EQ(errors(), Diags{});
  EXPECT_EQ(warnings(), Diags{});
}

// ---- Field order, duplicates, required fields ----

TEST_F(DirRead, DuplicatedTagKeepsFirstValueAndWarnsAboutOrder) {
  TiffBuilder b;
  auto& d = b.AddStripImage(4, 2);
  // Unsorted keeps the entries where they are put. Otherwise the builder would be free to order
  // them by tag, and the position of the two ImageWidth entries is what matters here.
  d.Remove(TIFFTAG_IMAGEWIDTH).Remove(TIFFTAG_IMAGELENGTH).Unsorted();
  auto& e = d.entries();
  // 256, 256, 257 first: the second ImageWidth is a duplicate.
  e.insert(e.begin(), {TiffBuilder::Entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, {4, 0, 0, 0}),
                       TiffBuilder::Entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, {9, 0, 0, 0}),
                       TiffBuilder::Entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, {2, 0, 0, 0})});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  uint32_t width = 0;
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width));
  // The entry that comes first in the file wins: 4 is kept and the later 9 is ignored.
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(warnings(),
            Diags({{"TIFFReadDirectoryCheckOrder",
                    "Invalid TIFF directory; tags are not sorted in ascending order"}}));
}

TEST_F(DirRead, ColorMapNeedsBitsPerSampleBeforeIt) {
  for (bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted" : "colour map first");
    ClearDiagnostics();
    TiffBuilder b;
    auto& d = b.AddStripImage(4, 2, 2, 1, 0, {}, PHOTOMETRIC_PALETTE);
    // A colour map has 2^BitsPerSample entries for each of three channels, here 3 * 4 = 12. Its
    // expected size follows from BitsPerSample, so the reader cannot judge a map that it meets
    // before that field.
    std::vector<uint64_t> map(12);
    for (size_t i = 0; i < map.size(); i++) map[i] = i * 1000;
    if (sorted) {
      d.Add(TIFFTAG_COLORMAP, TIFF_SHORT, map);
    } else {
      d.Unsorted();
      d.Add(TIFFTAG_COLORMAP, TIFF_SHORT, map);
      // The map was added last, and the rotation moves just that entry to the front, ahead of
      // BitsPerSample. The other entries keep their relative order.
      std::rotate(d.entries().begin(), d.entries().end() - 1, d.entries().end());
    }
    MemStream s(b.Build());
    TiffPtr tif(s.Open("r"));
    if (sorted) {
      ASSERT_NE(tif, nullptr);
      uint16_t *r, *g, *bl;
      ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &r, &g, &bl));
      // The file stores all red values, then all green, then all blue. With four per channel,
      // red[1] is entry 1, green[0] is entry 4 and blue[3] is entry 11, each times 1000.
      EXPECT_EQ(r[1], 1000);
      EXPECT_EQ(g[0], 4000);
      EXPECT_EQ(bl[3], 11000);
      EXPECT_EQ(warnings(), Diags{});
    } else {
      // Without its colour map the 2-bit palette image lacks a required field.
      EXPECT_EQ(tif, nullptr);
      EXPECT_EQ(
          warnings(),
          Diags({{"TIFFReadDirectoryCheckOrder",
                  "Invalid TIFF directory; tags are not sorted in ascending order"},
                 {"TIFFReadDirectory", "Ignoring ColorMap since BitsPerSample tag not found"}}));
      EXPECT_EQ(
          errors(),
          Diags({{"MissingRequired", "TIFF directory is missing required \"Colormap\" field"}}));
    }
  }
}

TEST_F(DirRead, BitsPerSampleMustBeEqualForEverySample) {
  struct BpsCase {
    std::vector<uint64_t> values;  // for three samples
    bool ok;
  } cases[] = {
      {{8, 8, 8}, true},
      {{8, 8, 16}, false},
      {{8, 8, 8, 16}, true},  // values beyond SamplesPerPixel are not looked at
  };
  for (const BpsCase& c : cases) {
    SCOPED_TRACE(c.values.size());
    ClearDiagnostics();
    TiffBuilder b;
    auto& d = b.AddStripImage(4, 2, 8, 3);
    // The entry is replaced rather than added a second time, since of two entries with the same
    // tag only the first would count.
    d.Remove(TIFFTAG_BITSPERSAMPLE).Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, c.values);
    MemStream s(b.Build());
    TiffPtr tif(s.Open("r"));
    if (c.ok) {
      ASSERT_NE(tif, nullptr);
      uint16_t bps = 0;
      EXPECT_TRUE(TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps));
      EXPECT_EQ(bps, 8);
      EXPECT_EQ(errors(), Diags{});
    } else {
      EXPECT_EQ(tif, nullptr);
      EXPECT_EQ(errors(),
                Diags({{"TIFFReadDirectory",
                        "Cannot handle different values per sample for \"BitsPerSample\""}}));
    }
  }
}

// A table of 2^BitsPerSample entries, given once for every channel or once per channel.
TEST_F(DirRead, TransferFunctionHasOneOrThreeTables) {
  // With 2 bits per sample a table has 4 entries, so counts of 4 and 12 are valid and 5 is
  // neither. At 32 bits the table would need 2^32 entries, so the tag is given up because of the
  // bit depth. A null warning marks a case whose tables must be stored.
  struct TransferCase {
    const char* name;
    uint16_t bps;
    size_t count;
    const char* warning;
  } cases[] = {
      {"OneTable", 2, 4, nullptr},
      {"ThreeTables", 2, 12, nullptr},
      {"WrongCount", 2, 5, "Incorrect count for \"TransferFunction\"; tag ignored"},
      {"TooManyBits", 32, 4, "Ignoring TransferFunction because BitsPerSample=32>24"},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDiagnostics();
    TiffBuilder b;
    std::vector<uint64_t> table(c.count);
    for (size_t i = 0; i < table.size(); i++) table[i] = i * 100;
    b.AddStripImage(4, 2, c.bps, 3).Add(TIFFTAG_TRANSFERFUNCTION, TIFF_SHORT, table);
    MemStream s(b.Build());
    TiffPtr tif(s.Open("r"));
    // A bad transfer function costs only the tag. The image itself opens in all four cases.
    ASSERT_NE(tif, nullptr);
    uint16_t *r = nullptr, *g = nullptr, *bl = nullptr;
    const bool stored = TIFFGetField(tif.get(), TIFFTAG_TRANSFERFUNCTION, &r, &g, &bl) != 0;
    if (c.warning) {
      EXPECT_EQ(warnings(), Diags({{"TIFFReadDirectory", c.warning}}));
      EXPECT_FALSE(stored);
      // Nothing was stored, so r, g and bl are still null and must not be read below.
      continue;
    }
    EXPECT_EQ(warnings(), Diags{});
    ASSERT_TRUE(stored);
    // A single table serves all three channels, so each pointer must show entries 0 to 3 and the
    // step is 0. With three tables the step is 4: for i = 1 the values are 100 in red, 500 in
    // green and 900 in blue.
    const size_t step = c.count == 4 ? 0 : 4;
    for (size_t i = 0; i < 4; i++) {
      EXPECT_EQ(r[i], i * 100) << i;
      EXPECT_EQ(g[i], (step + i) * 100) << i;
      EXPECT_EQ(bl[i], (2 * step + i) * 100) << i;
    }
  }
}

// Old-style JPEG writers left out or misstated fields that the reader supplies.
TEST_F(DirRead, OldJpegDirectoriesAreRepaired) {
  // Each row says which fields the file has and what the reader must make of them. The order of
  // the warnings matters, since they are compared as a list: planar configuration, photometric,
  // bits per sample, samples per pixel.
  struct OjpegCase {
    const char* name;
    int photometric;  // -1: no Photometric entry
    bool has_bps, has_spp, separate;
    uint16_t want_photometric, want_spp;
    std::vector<const char*> warnings;
  } cases[] = {
      {"SeparateWithoutPhotometricAndBits",
       -1,
       false,
       true,
       true,
       PHOTOMETRIC_YCBCR,
       3,
       {"Planarconfig tag value assumed incorrect, assuming data is contig instead of chunky",
        "Photometric tag is missing, assuming data is YCbCr",
        "BitsPerSample tag is missing, assuming 8 bits per sample"}},
      {"RgbWithoutSamplesPerPixel",
       PHOTOMETRIC_RGB,
       true,
       false,
       false,
       PHOTOMETRIC_YCBCR,
       3,
       {"Photometric tag value assumed incorrect, assuming data is YCbCr instead of RGB",
        "SamplesPerPixel tag is missing, applying correct SamplesPerPixel value of 3"}},
      {"GreyWithoutSamplesPerPixel",
       PHOTOMETRIC_MINISBLACK,
       true,
       false,
       false,
       PHOTOMETRIC_MINISBLACK,
       1,
       {}},
  };
  for (const OjpegCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDiagnostics();
    TiffBuilder b;
    auto& d = b.AddStripImage(16, 16, 8, 3);
    d.Remove(TIFFTAG_COMPRESSION).Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_OJPEG});
    // The fields are all taken out first and then put back only where the row asks for them, so an
    // absent field is truly missing from the file and not merely set to its default.
    d.Remove(TIFFTAG_PHOTOMETRIC).Remove(TIFFTAG_BITSPERSAMPLE).Remove(TIFFTAG_SAMPLESPERPIXEL);
    d.Remove(TIFFTAG_PLANARCONFIG).Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {c.separate ? 2u : 1u});
    if (c.photometric >= 0) d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {uint64_t(c.photometric)});
    if (c.has_bps) d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8});
    if (c.has_spp) d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {3});
    MemStream s(b.Build());
    TiffPtr tif(s.Open("r"));
    ASSERT_NE(tif, nullptr);
    Diags want;
    // An empty list is an expectation too: a grey image without SamplesPerPixel gets its single
    // sample without any warning.
    for (const char* w : c.warnings) want.push_back({"TIFFReadDirectory", w});
    EXPECT_EQ(warnings(), want);
#ifdef VARNEX_HAVE_OJPEG
    EXPECT_TRUE(errors().empty());
#else
    // The scheme has no codec here: its tag fix-up says so, and the directory stands.
    EXPECT_EQ(errors(),
              Diags({{"mem.tif", "Old-style JPEG compression support is not configured"}}));
#endif
    // The directory structure is read directly, so the checks see the repaired values as they are
    // stored. PlanarConfig must end up as contiguous even in the row whose file says separate.
    const TIFFDirectory& td = tif->tif_dir;
    EXPECT_EQ(td.td_photometric, c.want_photometric);
    EXPECT_EQ(td.td_samplesperpixel, c.want_spp);
    EXPECT_EQ(td.td_bitspersample, 8);
    EXPECT_EQ(td.td_planarconfig, PLANARCONFIG_CONTIG);
  }
}

TEST_F(DirRead, ZeroSizedImagesAreRejected) {
  struct ZeroCase {
    uint16_t tag;
    const char* error;
  } cases[] = {
      {TIFFTAG_IMAGELENGTH, "Cannot handle zero number of strips"},
      {TIFFTAG_IMAGEWIDTH, "Cannot handle zero scanline size"},
  };
  for (const ZeroCase& c : cases) {
    SCOPED_TRACE(c.error);
    ClearDiagnostics();
    TiffBuilder b;
    b.AddStripImage(4, 2).Remove(c.tag).Add(c.tag, TIFF_LONG, {0});
    MemStream s(b.Build());
    EXPECT_EQ(TiffPtr(s.Open("r")), nullptr);
    const varnex_test::Diagnostic want("TIFFReadDirectory", c.error);
    // The message only has to be somewhere in the list, because a zero dimension may draw other
    // diagnostics as well. The whole list is printed if it is not there.
    EXPECT_NE(std::find(errors().begin(), errors().end(), want), errors().end())
        << ::testing::PrintToString(errors());
  }
}

TEST_F(DirRead, MissingRequiredFieldsFailTheDirectory) {
  struct MissingCase {
    uint16_t tag;
    const char* name;
  } cases[] = {{TIFFTAG_IMAGELENGTH, "ImageLength"}, {TIFFTAG_STRIPOFFSETS, "StripOffsets"}};
  for (const MissingCase& c : cases) {
    ClearDiagnostics();
    TiffBuilder b;
    auto& d = b.AddStripImage(4, 2).Remove(c.tag);
    if (c.tag == TIFFTAG_IMAGELENGTH) d.Remove(TIFFTAG_IMAGEWIDTH);  // both share one field bit
    MemStream s(b.Build());
    EXPECT_EQ(TiffPtr(s.Open("r")), nullptr);
    EXPECT_EQ(errors(),
              Diags({{"MissingRequired", std::string("TIFF directory is missing required \"") +
                                             c.name + "\" field"}}));
  }
  // A tiled image keeps its offsets under another tag, and the message must name the field the
  // user would look for: TileOffsets here, StripOffsets in the loop above.
  ClearDiagnostics();
  TiffBuilder b;
  b.AddTileImage(32, 32, 16, 16).Remove(TIFFTAG_TILEOFFSETS);
  MemStream s(b.Build());
  EXPECT_EQ(TiffPtr(s.Open("r")), nullptr);
  EXPECT_EQ(
      errors(),
      Diags({{"MissingRequired", "TIFF directory is missing required \"TileOffsets\" field"}}));
}

TEST_F(DirRead, MissingStripByteCountsIsEstimatedForOneStripOnly) {
  // With 0 the builder puts the whole image into one strip, and with 1 the two rows become two
  // strips. The size of a lone strip can be worked out, 5 bytes * 2 rows = 10, while for several
  // strips the missing field is an error.
  for (uint32_t rows_per_strip : {0u, 1u}) {
    ClearDiagnostics();
    TiffBuilder b;
    b.AddStripImage(5, 2, 8, 1, rows_per_strip).Remove(TIFFTAG_STRIPBYTECOUNTS);
    MemStream s(b.Build());
    TiffPtr tif(s.Open("r"));
    if (rows_per_strip == 0) {
      ASSERT_NE(tif, nullptr);
      EXPECT_EQ(warnings(), Diags({{"TIFFReadDirectory",
                                    "TIFF directory is missing required \"StripByteCounts\" "
                                    "field, calculating from imagelength"}}));
      EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), 0), 10u);
    } else {
      EXPECT_EQ(tif, nullptr);
      EXPECT_EQ(errors(),
                Diags({{"MissingRequired",
                        "TIFF directory is missing required \"StripByteCounts\" field"}}));
    }
  }
}

TEST_F(DirRead, ByteCountPastEndOfFileIsRecalculated) {
  TiffBuilder b;
  b.AddStripImage(10, 3)
      .Remove(TIFFTAG_STRIPBYTECOUNTS)
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {1000000});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(
      warnings(),
      Diags({{"TIFFReadDirectory",
              "Bogus \"StripByteCounts\" field, ignoring and calculating from imagelength"}}));
  // The stored count of 1000000 reaches past the end of the file, so it is replaced by the size of
  // the uncompressed image, 10 bytes * 3 rows = 30.
  EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), 0), 30u);
}

TEST_F(DirRead, UnequalByteCountsOfUncompressedStripsAreRecalculated) {
  TiffBuilder b;
  // Six rows at two per strip give three strips, each of 10 * 2 = 20 bytes. Uncompressed strips of
  // the same height cannot differ in size, so the 25 in the middle marks the whole field as wrong.
  b.AddStripImage(10, 6, 8, 1, 2)
      .Remove(TIFFTAG_STRIPBYTECOUNTS)
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {20, 25, 20});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(
      warnings(),
      Diags({{"TIFFReadDirectory",
              "Wrong \"StripByteCounts\" field, ignoring and calculating from imagelength"}}));
  EXPECT_EQ(TIFFGetStrileByteCount(tif.get(), 1), 20u);
}

// ---- Repairs ----

TEST_F(DirRead, PaletteWithoutColorMapBecomesGreyOrFails) {
  // An 8-bit palette image without a map is quietly read as grey, with the index taken as
  // brightness. At 4 bits there is no such fallback and the missing map fails the directory.
  for (uint16_t bps : {8, 4}) {
    ClearDiagnostics();
    TiffBuilder b;
    b.AddStripImage(4, 2, bps, 1, 0, {}, PHOTOMETRIC_PALETTE);
    MemStream s(b.Build());
    TiffPtr tif(s.Open("r"));
    if (bps == 8) {
      ASSERT_NE(tif, nullptr);
      uint16_t photometric = 0;
      TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
      EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
      EXPECT_EQ(warnings(), Diags{});
    } else {
      EXPECT_EQ(tif, nullptr);
      EXPECT_EQ(
          errors(),
          Diags({{"MissingRequired", "TIFF directory is missing required \"Colormap\" field"}}));
    }
  }
}

TEST_F(DirRead, SamplesBeyondColorChannelsBecomeExtraSamples) {
  TiffBuilder b;
  b.AddStripImage(4, 2, 8, 5);
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(warnings(),
            Diags({{"TIFFReadDirectory",
                    "Sum of Photometric type-related color channels and ExtraSamples doesn't match "
                    "SamplesPerPixel. Defining non-color channels as ExtraSamples."}}));
  const TIFFDirectory& td = tif->tif_dir;
  // Of the five samples three are colour channels, which leaves 5 - 3 = 2 to be declared as extra.
  // Their meaning is unknown, so both get type 0, unspecified.
  ASSERT_EQ(td.td_extrasamples, 2);
  ASSERT_NE(td.td_sampleinfo, nullptr);
  EXPECT_EQ(td.td_sampleinfo[0], 0);
  EXPECT_EQ(td.td_sampleinfo[1], 0);
}

TEST_F(DirRead, OldSubfileTypeMapsToSubfileType) {
  TiffBuilder b;
  b.AddStripImage(4, 2).Add(TIFFTAG_OSUBFILETYPE, TIFF_SHORT, {OFILETYPE_REDUCEDIMAGE});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  uint32_t type = 0;
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_SUBFILETYPE, &type));
  // The old and the new tag number their values differently (reduced image is 2 in the old one and
  // 1 in the new one), so the value has to be translated and not copied.
  EXPECT_EQ(type, uint32_t(FILETYPE_REDUCEDIMAGE));
}

TEST_F(DirRead, SampleValueBoundsAreKeptPerSample) {
  TiffBuilder b;
  b.AddStripImage(4, 2, 8, 3).AddReal(TIFFTAG_SMINSAMPLEVALUE, TIFF_DOUBLE, {1, -2, 3});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  double smin = 0;
  // A plain get returns one double for the whole image although the file holds one per sample. For
  // the minimum this is the smallest of them, so 1, -2 and 3 give -2.
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_SMINSAMPLEVALUE, &smin));
  EXPECT_EQ(smin, -2);
}

// SMaxSampleValue needs one value per sample; anything else fails the directory.
TEST_F(DirRead, SampleValueBoundsWithWrongCountFailTheDirectory) {
  TiffBuilder b;
  // Two values for three samples. Unlike a transfer function of the wrong size, which is dropped
  // with a warning, this makes the whole open fail.
  b.AddStripImage(4, 2, 8, 3).AddReal(TIFFTAG_SMAXSAMPLEVALUE, TIFF_DOUBLE, {1, 2});
  MemStream s(b.Build());
  EXPECT_EQ(TiffPtr(s.Open("r")), nullptr);
  ASSERT_FALSE(errors().empty());
  EXPECT_EQ(errors()[0], varnex_test::Diagnostic("TIFFReadDirectory",
                                                 "Incorrect count for \"SMaxSampleValue\""));
}

// Reading as a C string ends at the first null, so "ab", null, "cd" comes back as "ab". Text
// without a final null keeps all its characters and gets a terminator added, so "abcde" is not
// shortened. Both cases warn but keep the tag.
TEST_F(DirRead, AsciiValuesAreRepaired) {
  struct AsciiCase {
    std::vector<uint8_t> bytes;
    const char* warning;
    const char* stored;
  } cases[] = {
      {{'a', 'b', 0, 'c', 'd'},
       "ASCII value for tag \"ImageDescription\" contains null byte in value; value incorrectly "
       "truncated during "
       "reading due to implementation limitations",
       "ab"},
      {{'a', 'b', 'c', 'd', 'e'},
       "ASCII value for tag \"ImageDescription\" does not end in null byte",
       "abcde"},
      {{'o', 'k', 0}, nullptr, "ok"},
  };
  for (const AsciiCase& c : cases) {
    ClearDiagnostics();
    TiffBuilder b;
    b.AddStripImage(4, 2).Bytes(TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, c.bytes.size(), c.bytes);
    MemStream s(b.Build());
    TiffPtr tif(s.Open("r"));
    ASSERT_NE(tif, nullptr);
    if (c.warning)
      EXPECT_EQ(warnings(), Diags({{"TIFFFetchNormalTag", c.warning}}));
    else
      EXPECT_EQ(warnings(), Diags{});
    // The get hands out a pointer into the open file's own storage. It must not be freed and is
    // gone once the file is closed.
    char* text = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &text));
    EXPECT_STREQ(text, c.stored);
  }
}

TEST_F(DirRead, FixedShapeFieldsEnforceTheirCounts) {
  TiffBuilder b;
  auto& d = b.AddStripImage(4, 2);
  d.Add(TIFFTAG_PAGENUMBER, TIFF_SHORT, {1, 2, 3});           // pair: warns
  d.Add(TIFFTAG_CFAREPEATPATTERNDIM, TIFF_SHORT, {2, 2, 2});  // fixed 16-bit count: silent
  d.Add(TIFFTAG_DNGVERSION, TIFF_BYTE, {1, 4, 0});            // fixed bytes: warns
  d.Add(TIFFTAG_WHITEPOINT, TIFF_RATIONAL, {3127, 10000, 3290, 10000});
  // InkNames is counted text, and a missing terminator is handled differently from
  // ImageDescription: the last byte is overwritten with null, so "abc" comes back as "ab".
  d.Bytes(TIFFTAG_INKNAMES, TIFF_ASCII, 3, {'a', 'b', 'c'});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  // Warnings follow ascending tag order and not the order of the Add calls, so InkNames stands
  // between PageNumber and DNGVersion. CFARepeatPatternDim is dropped as well, but leaves no
  // message.
  EXPECT_EQ(
      warnings(),
      Diags(
          {{"TIFFFetchNormalTag", "incorrect count for field \"PageNumber\", expected 2, got 3"},
           {"TIFFFetchNormalTag",
            "ASCII value for tag \"InkNames\" does not end in null byte. Forcing it to be null"},
           {"TIFFFetchNormalTag", "incorrect count for field \"DNGVersion\", expected 4, got 3"}}));
  uint16_t a = 0, c = 0;
  EXPECT_FALSE(TIFFGetField(tif.get(), TIFFTAG_PAGENUMBER, &a, &c));
  uint16_t* dims = nullptr;
  EXPECT_FALSE(TIFFGetField(tif.get(), TIFFTAG_CFAREPEATPATTERNDIM, &dims));
  uint8_t* version = nullptr;
  EXPECT_FALSE(TIFFGetField(tif.get(), TIFFTAG_DNGVERSION, &version));
  float* white = nullptr;
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_WHITEPOINT, &white));
  EXPECT_FLOAT_EQ(white[0], 0.3127f);
  EXPECT_FLOAT_EQ(white[1], 0.329f);
  char* inks = nullptr;
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_INKNAMES, &inks));
  EXPECT_STREQ(inks, "ab");
}

TEST_F(DirRead, SixteenBitCountsAboveTheirRangeAreRejected) {
  TiffBuilder b;
  // The count of this field is handed over in 16 bits. 70000 would wrap to 4464 there and look
  // plausible, so it has to be refused before it is narrowed.
  b.AddStripImage(4, 2).Raw(TIFFTAG_INKNAMES, TIFF_ASCII, 70000, 8);
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(warnings(),
            Diags({{"TIFFFetchNormalTag", "Incorrect count for \"InkNames\"; tag ignored"}}));
}

// ---- Unknown and client tags ----

TEST_F(DirRead, UnknownTagGetsAnonymousFieldAndKeepsItsValue) {
  TiffBuilder b;
  b.AddStripImage(4, 2).Add(65000, TIFF_SHORT, {7, 8, 9});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(warnings(),
            Diags({{"TIFFReadDirectory", "Unknown field with tag 65000 (0xfde8) encountered"}}));
  // Fields made up for unknown tags pass their count in 32 bits. The variable must have this
  // width, because TIFFGetField is variadic and the compiler cannot catch a pointer to a narrower
  // one.
  uint32_t count = 0;
  uint16_t* values = nullptr;
  ASSERT_TRUE(TIFFGetField(tif.get(), 65000, &count, &values));
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(values[2], 9);
  EXPECT_STREQ(TIFFFieldName(TIFFFindField(tif.get(), 65000, TIFF_ANY)), "Tag 65000");
}

// Directory offsets of unknown tags keep every value, in the width of their type: 32 bits
// for TIFF_IFD, 64 for TIFF_IFD8. A client field typed TIFF_IFD takes 32-bit offsets too,
// and refuses one that does not fit.
TEST_F(DirRead, DirectoryOffsetTagsKeepEveryValue) {
  // This value needs 33 bits, so any step that passes it through a 32-bit variable changes it.
  const uint64_t kBig = 0x123456789ull;
  for (const unsigned flavour : {TiffBuilder::kClassic, TiffBuilder::kBigTiff}) {
    SCOPED_TRACE(flavour);
    const bool big = flavour == TiffBuilder::kBigTiff;
    TiffBuilder b(flavour);
    auto& d = b.AddStripImage(4, 2);
    d.Add(65000, TIFF_IFD, {0x70, 0x71, 0x72});
    if (big) d.Add(65001, TIFF_IFD8, {0x80, kBig, 0x82});
    d.Add(65002, TIFF_IFD, {0x90});
    if (big) d.Add(65003, TIFF_IFD8, {kBig});
    MemStream s(b.Build());
    // Tags 65002 and 65003 are the client's: one offset, typed TIFF_IFD.
    static const TIFFFieldInfo kClientFields[] = {
        {65002, 1, 1, TIFF_IFD, FIELD_CUSTOM, 1, 0, const_cast<char*>("ClientIfd")},
        {65003, 1, 1, TIFF_IFD, FIELD_CUSTOM, 1, 0, const_cast<char*>("ClientIfdTooBig")}};
    // The callback receives nothing but the TIFF pointer, so a lambda used for it cannot capture
    // anything. Static variables can be used without a capture, which is why both the field table
    // and the previous extender are static.
    static TIFFExtendProc previous = nullptr;
    previous = TIFFSetTagExtender([](TIFF* tif) {
      TIFFMergeFieldInfo(tif, kClientFields, 2);
      if (previous) previous(tif);
    });
    TiffPtr tif(s.Open("r"));
    // The extender is needed only while the file is opened, since that is when the entries are
    // read. It is put back before the next assertion, so a failure there cannot leave it installed
    // for other tests. The two later opens therefore do not know the client's tags.
    TIFFSetTagExtender(previous);
    ASSERT_NE(tif, nullptr);
    uint32_t count = 0;
    const uint32_t* offsets32 = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), 65000, &count, &offsets32));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint32_t>(offsets32, offsets32 + 3),
              (std::vector<uint32_t>{0x70, 0x71, 0x72}));
    if (big) {
      const uint64_t* offsets64 = nullptr;
      ASSERT_TRUE(TIFFGetField(tif.get(), 65001, &count, &offsets64));
      ASSERT_EQ(count, 3u);
      EXPECT_EQ(std::vector<uint64_t>(offsets64, offsets64 + 3),
                (std::vector<uint64_t>{0x80, kBig, 0x82}));
      uint32_t too_big = 0;
      // The file holds one valid 64-bit offset, but the client's field has room for 32 bits.
      // Losing the tag is the accepted outcome, and a truncated offset is not.
      EXPECT_FALSE(TIFFGetField(tif.get(), 65003, &too_big));
    }
    uint32_t one = 0;
    ASSERT_TRUE(TIFFGetField(tif.get(), 65002, &one));
    EXPECT_EQ(one, 0x90u);
    // The same stream is opened again below, so this handle has to be closed first. Closing it
    // also ends the life of the arrays that offsets32 and offsets64 point to, and offsets32 is
    // fetched anew before it is read again.
    tif.reset();

    // A directory rewritten through "r+" writes the offsets back as they were read.
    s.set_position(0);
    TiffPtr update(s.Open("r+"));
    ASSERT_NE(update, nullptr);
    // Setting an unrelated tag changes the directory, so the rewrite really has something new to
    // store and has to carry the unknown tags along.
    ASSERT_TRUE(TIFFSetField(update.get(), TIFFTAG_ARTIST, "x"));
    ASSERT_TRUE(TIFFRewriteDirectory(update.get()));
    update.reset();
    s.set_position(0);
    TiffPtr again(s.Open("r"));
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(TIFFGetField(again.get(), 65000, &count, &offsets32));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint32_t>(offsets32, offsets32 + 3),
              (std::vector<uint32_t>{0x70, 0x71, 0x72}));
  }
}

// Many unknown tags in one directory, out of order and some repeated, around known ones:
// each is reported once at its first entry, in entry order, gets one descriptor typed by
// that entry, and keeps its value; the known tags are unaffected. The same in an EXIF
// directory. (They are registered together, not one merge per tag.)
TEST_F(DirRead, ManyUnknownTagsInAnyOrderKeepTheirValues) {
  constexpr int kUnknown = 3000;
  // Tags 60000 + (i * 7919) % kUnknown: a permutation, far from sorted.
  auto tag_of = [](int i) { return static_cast<uint16_t>(60000 + (i * 7919) % kUnknown); };
  TiffBuilder b;
  auto& image = b.AddStripImage(4, 2).Unsorted();
  // This directory is not part of the image chain; it is reached below by its offset alone. The
  // same tags are used again with SHORT for all, so descriptors left over from the image directory
  // would give the odd ones the wrong type.
  auto& exif = b.AddIfd(false).Unsorted();
  exif.Add(EXIFTAG_ISOSPEEDRATINGS, TIFF_SHORT, {100});
  for (int i = 0; i < kUnknown; i++) {
    image.Add(tag_of(i), i % 2 ? TIFF_LONG : TIFF_SHORT, {static_cast<uint64_t>(i)});
    exif.Add(tag_of(i), TIFF_SHORT, {static_cast<uint64_t>(i)});
  }
  image.Add(tag_of(5), TIFF_SHORT, {1});  // a repeat: dropped, the first entry wins
  exif.Add(tag_of(5), TIFF_LONG, {1});    // a repeat of another type: its type is unknown
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  // The order warning is expected once for the directory, however many entries are out of place.
  // Comparing whole lists also proves that the repeated tag is not announced a second time.
  Diags expected = {{"TIFFReadDirectoryCheckOrder",
                     "Invalid TIFF directory; tags are not sorted in ascending order"}};
  for (int i = 0; i < kUnknown; i++) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown field with tag %d (0x%x) encountered", tag_of(i),
                  tag_of(i));
    expected.push_back({"TIFFReadDirectory", text});
  }
  EXPECT_EQ(warnings(), expected);
  for (int i = 0; i < kUnknown; i++) {
    SCOPED_TRACE(i);
    const TIFFField* fip = TIFFFindField(tif.get(), tag_of(i), TIFF_ANY);
    ASSERT_NE(fip, nullptr);
    EXPECT_EQ(TIFFFieldDataType(fip), i % 2 ? TIFF_LONG : TIFF_SHORT);
    uint32_t count = 0;
    void* values = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), tag_of(i), &count, &values));
    ASSERT_EQ(count, 1u);
    // Even positions were written as SHORT and odd ones as LONG, so the returned pointer has to be
    // read at the matching width.
    EXPECT_EQ(i % 2 ? *static_cast<uint32_t*>(values) : *static_cast<uint16_t*>(values), i);
  }
  uint32_t width = 0;
  EXPECT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width));
  EXPECT_EQ(width, 4u);

  ClearDiagnostics();
  ASSERT_TRUE(TIFFReadEXIFDirectory(tif.get(), b.IfdOffset(1)));
  // The sum is one order warning, 3000 unknown tags and one message for the repeat whose type does
  // not match. That repeat is the last entry, so its message is the last one, and type 4 in it is
  // TIFF_LONG.
  EXPECT_EQ(warnings().size(), static_cast<size_t>(kUnknown) + 2);
  EXPECT_EQ(warnings().back(), Diagnostic("TIFFReadCustomDirectory",
                                          "Wrong data type 4 for \"Tag 60595\"; tag ignored"));
  // A known field such as this one passes its count in 16 bits, while the unknown tags in the loop
  // below use 32. Each get needs a variable of the right width.
  uint16_t iso_count = 0;
  uint16_t* iso = nullptr;
  ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_ISOSPEEDRATINGS, &iso_count, &iso));
  EXPECT_EQ(iso[0], 100);
  for (int i = 0; i < kUnknown; i++) {
    uint32_t count = 0;
    uint16_t* values = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), tag_of(i), &count, &values)) << i;
    EXPECT_EQ(values[0], i);
  }
}

// Entries without values, as a microscopy file carries them (private BYTE tags with count
// 0, or an empty text): each is skipped with a warning, nothing reaches the error handler, and the
// directory and the other tags read normally. A known counted field behaves the same.
TEST_F(DirRead, EntriesWithCountZeroAreSkippedWithAWarning) {
  for (const char* mode : kBothPaths) {
    SCOPED_TRACE(mode);
    ClearDiagnostics();
    TiffBuilder b;
    b.AddStripImage(4, 2)
        .Bytes(34022, TIFF_BYTE, 0, {})
        .Bytes(34025, TIFF_BYTE, 0, {})
        .Bytes(TIFFTAG_XMLPACKET, TIFF_BYTE, 0, {})
        .Bytes(34030, TIFF_ASCII, 0, {})
        .Add(65000, TIFF_SHORT, {7});
    MemStream s(b.Build());
    TiffPtr tif(s.Open(mode));
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(errors(), Diags{});
    // The directory is worked through in two stages, and the list shows it: unknown tags are
    // announced first, then the values are fetched in tag order, where each empty entry is
    // dropped. Tag 65000 appears only in the first part because it has a value.
    EXPECT_EQ(warnings(),
              Diags({{"TIFFReadDirectory", "Unknown field with tag 34022 (0x84e6) encountered"},
                     {"TIFFReadDirectory", "Unknown field with tag 34025 (0x84e9) encountered"},
                     {"TIFFReadDirectory", "Unknown field with tag 34030 (0x84ee) encountered"},
                     {"TIFFReadDirectory", "Unknown field with tag 65000 (0xfde8) encountered"},
                     {"TIFFFetchNormalTag", "Null count for \"XMLPacket\"; tag ignored"},
                     {"TIFFFetchNormalTag", "Null count for \"Tag 34022\"; tag ignored"},
                     {"TIFFFetchNormalTag", "Null count for \"Tag 34025\"; tag ignored"},
                     {"TIFFFetchNormalTag", "Null count for \"Tag 34030\"; tag ignored"}}));
    uint32_t count = 0;
    void* values = nullptr;
    EXPECT_FALSE(TIFFGetField(tif.get(), 34022, &count, &values));
    EXPECT_FALSE(TIFFGetField(tif.get(), TIFFTAG_XMLPACKET, &count, &values));
    ASSERT_TRUE(TIFFGetField(tif.get(), 65000, &count, &values));
    EXPECT_EQ(count, 1u);
    uint32_t width = 0;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width));
    EXPECT_EQ(width, 4u);
  }
}

TEST_F(DirRead, TypeCodesThatAreNoTypesAreDropped) {
  TiffBuilder b;
  // A known tag with an impossible type gets a warning of its own. An unknown tag has no declared
  // type to disagree with, so it is only announced as unknown and then dropped without a second
  // message.
  b.AddStripImage(4, 2).Raw(TIFFTAG_IMAGEDESCRIPTION, 99, 3, 0).Raw(65000, 0xFFFF, 1, 0);
  b.AddIfd(false).Raw(EXIFTAG_EXPOSUREPROGRAM, 0xFFFF, 1, 0).Raw(65001, 0xFFFF, 1, 0);
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(
      warnings(),
      Diags({{"TIFFReadDirectory", "Unknown field with tag 65000 (0xfde8) encountered"},
             {"TIFFFetchNormalTag", "Incompatible type for \"ImageDescription\"; tag ignored"}}));
  char* text = nullptr;
  EXPECT_FALSE(TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &text));
  ClearDiagnostics();
  ASSERT_TRUE(TIFFReadEXIFDirectory(tif.get(), b.IfdOffset(1)));
  // The custom directory reader has its own wording and goes through the entries once, so here the
  // messages come in entry order, with the known tag first.
  EXPECT_EQ(
      warnings(),
      Diags({{"TIFFReadCustomDirectory",
              "Wrong data type 65535 for \"ExposureProgram\"; tag ignored"},
             {"TIFFReadCustomDirectory", "Unknown field with tag 65001 (0xfde9) encountered"}}));
}

// An extender gets no user data, so the one that was installed before must be kept in a global for
// ClientExtender to call it. Leaving out that call would cut off other users of the hook.
TIFFExtendProc g_previous_extender = nullptr;
// After the tag come the read count, write count, type, field bit, whether changes are allowed
// after writing starts, and whether a count is passed. With one value and no count, a get takes
// just a pointer to a uint16_t.
TIFFFieldInfo kClientField[] = {
    {65300, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("ClientShort")}};
void ClientExtender(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kClientField, 1);
  if (g_previous_extender) g_previous_extender(tif);
}

TEST_F(DirRead, TagExtenderFieldsAreKnownWhenEntriesAreRead) {
  g_previous_extender = TIFFSetTagExtender(ClientExtender);
  TiffBuilder b;
  b.AddStripImage(4, 2).Add(65300, TIFF_SHORT, {1234});
  b.AddStripImage(4, 2).Add(65300, TIFF_SHORT, {4321});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  uint16_t v = 0;
  EXPECT_TRUE(TIFFGetField(tif.get(), 65300, &v));
  EXPECT_EQ(v, 1234);
  // The second directory has the same tag with another value. Getting 4321 shows that the client's
  // field is registered again for every directory and that the old value does not linger.
  ASSERT_TRUE(TIFFReadDirectory(tif.get()));
  EXPECT_TRUE(TIFFGetField(tif.get(), 65300, &v));
  EXPECT_EQ(v, 4321);
  EXPECT_EQ(warnings(), Diags{});
  TIFFSetTagExtender(g_previous_extender);
}

// ---- EXIF and custom directories ----

TEST_F(DirRead, ExifDirectoryAppliesTypeAndCountRules) {
  TiffBuilder b;
  auto& main = b.AddStripImage(4, 2);
  auto& exif = b.AddIfd(false);
  exif.Bytes(EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, 5, {'0', '2', '3', '0', '!'});  // trimmed to 4
  exif.Bytes(EXIFTAG_FLASHPIXVERSION, TIFF_UNDEFINED, 3, {'0', '1', '0'});        // too short
  // The date field needs 20 bytes, 19 characters and a final null. A value that is too short
  // cannot be completed and is ignored, whereas one that is too long, like ExifVersion above, is
  // cut to size.
  exif.Bytes(EXIFTAG_DATETIMEORIGINAL, TIFF_ASCII, 19, std::vector<uint8_t>(19, '1'));
  exif.Add(EXIFTAG_EXPOSURETIME, TIFF_SHORT, {5});  // wants RATIONAL
  exif.Add(EXIFTAG_SUBJECTDISTANCE, TIFF_RATIONAL, {0xFFFFFFFFu, 1});
  exif.Add(EXIFTAG_ISOSPEEDRATINGS, TIFF_SHORT, {400});
  exif.Add(65010, TIFF_SHORT, {3, 4});
  main.IfdRef(TIFFTAG_EXIFIFD, TIFF_LONG, {1});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  uint64_t offset = 0;
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &offset));
  EXPECT_EQ(offset, b.IfdOffset(1));
  // The messages from reading the main directory are discarded, so the list below belongs to the
  // EXIF directory alone.
  ClearDiagnostics();
  ASSERT_TRUE(TIFFReadEXIFDirectory(tif.get(), offset));
  // The messages follow tag order, with the unknown tag at the end. SubjectDistance and
  // ISOSpeedRatings are valid and therefore do not appear.
  EXPECT_EQ(
      warnings(),
      Diags({{"TIFFReadCustomDirectory", "Wrong data type 3 for \"ExposureTime\"; tag ignored"},
             {"mem.tif", "incorrect count for field \"ExifVersion\" (5, expecting 4); tag trimmed"},
             {"mem.tif",
              "incorrect count for field \"DateTimeOriginal\" (19, expecting 20); tag ignored"},
             {"mem.tif",
              "incorrect count for field \"FlashpixVersion\" (3, expecting 4); tag ignored"},
             {"TIFFReadCustomDirectory", "Unknown field with tag 65010 (0xfdf2) encountered"}}));
  uint8_t* version = nullptr;
  ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_EXIFVERSION, &version));
  // The field is four raw bytes without a terminator, so the string is built with an explicit
  // length.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 4), "0230");
  char* date = nullptr;
  EXPECT_FALSE(TIFFGetField(tif.get(), EXIFTAG_DATETIMEORIGINAL, &date));
  float distance = 0;
  ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_SUBJECTDISTANCE, &distance));
  EXPECT_EQ(distance, -1.0f);
  uint16_t n = 0;
  uint16_t* iso = nullptr;
  ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_ISOSPEEDRATINGS, &n, &iso));
  EXPECT_EQ(iso[0], 400);
  uint32_t n32 = 0;
  uint16_t* anon = nullptr;
  ASSERT_TRUE(TIFFGetField(tif.get(), 65010, &n32, &anon));
  EXPECT_EQ(n32, 2u);
  EXPECT_EQ(anon[1], 4);
  // The image chain is untouched: the first directory can be selected again.
  ASSERT_TRUE(TIFFSetDirectory(tif.get(), 0));
  uint32_t width = 0;
  EXPECT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width));
  EXPECT_EQ(width, 4u);
}

TEST_F(DirRead, SubjectDistanceEncodings) {
  struct DistanceCase {
    // An all-ones numerator stands for infinity in EXIF and is returned as -1, and so is a nonzero
    // number over zero. Zero over zero is returned as 0, meaning unknown, so the numerator has to
    // be looked at before any division. An ordinary fraction is divided, 3 / 2 = 1.5.
    uint64_t num, den;
    float want;
  } cases[] = {{0xFFFFFFFFu, 1, -1.0f}, {0, 0, 0.0f}, {5, 0, -1.0f}, {3, 2, 1.5f}};
  for (const DistanceCase& c : cases) {
    TiffBuilder b;
    b.AddStripImage(4, 2);
    b.AddIfd(false).Add(EXIFTAG_SUBJECTDISTANCE, TIFF_RATIONAL, {c.num, c.den});
    MemStream s(b.Build());
    TiffPtr tif(s.Open("r"));
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFReadEXIFDirectory(tif.get(), b.IfdOffset(1)));
    float distance = 99;
    ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_SUBJECTDISTANCE, &distance));
    EXPECT_EQ(distance, c.want);
  }
}

TEST_F(DirRead, CustomDirectoryPastEndOfFileFails) {
  MemStream s(TiffBuilder::SmallStripImage());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFReadEXIFDirectory(tif.get(), 1u << 20), 0);
  // Two messages are expected: the first from the fetch that failed, the second from the custom
  // reader with the offset, where 1 << 20 is 1048576. Only the second is compared.
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_EQ(errors()[1],
            varnex_test::Diagnostic("TIFFReadCustomDirectory",
                                    "Failed to read custom directory at offset 1048576"));
}

// ---- Robustness: every single-byte corruption of a feature-rich file ----

TEST_F(DirRead, CorruptedFilesOpenOrFailCleanly) {
  // The two layouts differ in the width of counts and offsets and also in byte order, so between
  // them they cover both sets of size computations and, whatever the host, swapped and unswapped
  // reading.
  for (unsigned flags : {unsigned(TiffBuilder::kClassic),
                         unsigned(TiffBuilder::kBigTiff | TiffBuilder::kBigEndian)}) {
    TiffBuilder b(flags);
    auto& d = b.AddStripImage(6, 5, 8, 3, 2);
    d.Ascii(TIFFTAG_IMAGEDESCRIPTION, "corruption target");
    d.Add(TIFFTAG_XRESOLUTION, TIFF_RATIONAL, {300, 1});
    d.Add(TIFFTAG_EXTRASAMPLES, TIFF_SHORT, {});
    d.Add(65001, TIFF_DOUBLE, {1, 2});
    b.AddTileImage(32, 16, 16, 16);
    const std::vector<uint8_t> good = b.Build();
    for (size_t pos = 0; pos < good.size(); pos++) {
      // Each byte is tried with all bits set, with all bits clear and with a single bit flipped.
      // The first two turn counts and offsets into extremes, while the third gives values that are
      // close to valid and get further into the reader.
      for (uint8_t value : {uint8_t(0xFF), uint8_t(0x00), uint8_t(good[pos] ^ 0x10)}) {
        std::vector<uint8_t> bad = good;
        bad[pos] = value;
        // Letter "O" delays loading the strip and tile arrays until an entry is asked for, so with
        // it the damaged arrays are met in the calls below and not during the open.
        for (const char* mode : {"r", "rm", "rmO"}) {
          MemStream s(bad);
          TiffPtr tif(s.Open(mode));
          // Refusing a damaged file is a correct result, so there is nothing more to check. If it
          // opens, the loop below has to work on whatever was accepted.
          if (!tif) continue;
          do {
            const uint32_t n = TIFFIsTiled(tif.get()) ? TIFFNumberOfTiles(tif.get())
                                                      : TIFFNumberOfStrips(tif.get());
            // A damaged height can announce a huge number of strips, so only the first 64 are
            // queried to keep the running time bounded.
            for (uint32_t i = 0; i < n && i < 64; i++) {
              // The results are not compared with anything, because no particular value is right
              // for a damaged file. What counts is that the calls return at all.
              TIFFGetStrileOffset(tif.get(), i);
              TIFFGetStrileByteCount(tif.get(), i);
            }
          } while (TIFFReadDirectory(tif.get()));
        }
      }
    }
  }
}

// ---- Codec-specific tags without their codec ----

// How a codec tag is handed back: one value by value, or a 32-bit count and a pointer.
enum class CodecTagForm { U16, U32, Counted8, Counted32 };

// The type in the file and the form handed to the caller are separate columns, because they can
// differ: BadFaxLines is stored as SHORT but returned as 32 bits. The values serve both as what is
// written and as what must be read back.
struct CodecTagCase {
  const char* name;
  uint16_t compression;
  uint16_t tag;
  uint16_t type;
  CodecTagForm form;
  std::vector<uint64_t> values;
};

const CodecTagCase kCodecTagCases[] = {
    // Deflate is tested both when it is configured (its codec reads the Predictor) and when
    // it is not; PixarLog is configured in no build.
    {"DeflatePredictor",
     COMPRESSION_ADOBE_DEFLATE,
     TIFFTAG_PREDICTOR,
     TIFF_SHORT,
     CodecTagForm::U16,
     {2}},
    {"PixarLogPredictor",
     COMPRESSION_PIXARLOG,
     TIFFTAG_PREDICTOR,
     TIFF_SHORT,
     CodecTagForm::U16,
     {2}},
    {"Group3Options",
     COMPRESSION_CCITTFAX3,
     TIFFTAG_GROUP3OPTIONS,
     TIFF_LONG,
     CodecTagForm::U32,
     {5}},
    {"Group4Options",
     COMPRESSION_CCITTFAX4,
     TIFFTAG_GROUP4OPTIONS,
     TIFF_LONG,
     CodecTagForm::U32,
     {2}},
    {"BadFaxLines", COMPRESSION_CCITTFAX3, TIFFTAG_BADFAXLINES, TIFF_SHORT, CodecTagForm::U32, {3}},
    {"CleanFaxData",
     COMPRESSION_CCITTRLE,
     TIFFTAG_CLEANFAXDATA,
     TIFF_SHORT,
     CodecTagForm::U16,
     {1}},
    {"ConsecutiveBadFaxLines",
     COMPRESSION_CCITTFAX4,
     TIFFTAG_CONSECUTIVEBADFAXLINES,
     TIFF_LONG,
     CodecTagForm::U32,
     {2}},
    {"JPEGTables",
     COMPRESSION_JPEG,
     TIFFTAG_JPEGTABLES,
     TIFF_UNDEFINED,
     CodecTagForm::Counted8,
     {0xFF, 0xD8, 0xFF, 0xD9}},
    {"JPEGProc", COMPRESSION_OJPEG, TIFFTAG_JPEGPROC, TIFF_SHORT, CodecTagForm::U16, {1}},
    {"JPEGInterchangeFormat",
     COMPRESSION_OJPEG,
     TIFFTAG_JPEGIFOFFSET,
     TIFF_LONG,
     CodecTagForm::U32,
     {1000}},
    {"JPEGRestartInterval",
     COMPRESSION_OJPEG,
     TIFFTAG_JPEGRESTARTINTERVAL,
     TIFF_SHORT,
     CodecTagForm::U16,
     {4}},
    {"JPEGQTables",
     COMPRESSION_OJPEG,
     TIFFTAG_JPEGQTABLES,
     TIFF_LONG,
     CodecTagForm::Counted32,
     {100, 200, 300}},
    {"LercParameters",
     COMPRESSION_LERC,
     TIFFTAG_LERC_PARAMETERS,
     TIFF_LONG,
     CodecTagForm::Counted32,
     {4, 1}},
};

class CodecTagWithoutCodec : public varnex_test::DiagnosticsTest,
                             public ::testing::WithParamInterface<CodecTagCase> {
 protected:
  // The tag's values as TIFFGetField gives them in the tag's usual form; empty when the
  // get fails. Single values go into a variable of their own width followed by a guard,
  // which a wider write would change.
  static std::vector<uint64_t> Get(TIFF* tif, const CodecTagCase& c) {
    std::vector<uint64_t> out;
    switch (c.form) {
      case CodecTagForm::U16: {
        // If the library stored 32 bits through the pointer to v, the upper half would land in
        // guard and change 0xBEEF. Such an error could otherwise go unnoticed, as v alone may
        // still look right on a little-endian host.
        struct {
          uint16_t v;
          uint16_t guard;
        } g = {0, 0xBEEF};
        if (TIFFGetField(tif, c.tag, &g.v)) out.push_back(g.v);
        EXPECT_EQ(g.guard, 0xBEEF);
        break;
      }
      case CodecTagForm::U32: {
        struct {
          uint32_t v;
          uint32_t guard;
        } g = {0, 0xBEEFu};
        if (TIFFGetField(tif, c.tag, &g.v)) out.push_back(g.v);
        EXPECT_EQ(g.guard, 0xBEEFu);
        break;
      }
      case CodecTagForm::Counted8: {
        uint32_t n = 0;
        const uint8_t* p = nullptr;
        // The array belongs to the open file, so its contents are copied out and the result stays
        // valid after the file is closed. If the get fails, out remains empty and differs from the
        // expected values.
        if (TIFFGetField(tif, c.tag, &n, &p)) out.assign(p, p + n);
        break;
      }
      case CodecTagForm::Counted32: {
        uint32_t n = 0;
        const uint32_t* p = nullptr;
        if (TIFFGetField(tif, c.tag, &n, &p)) out.assign(p, p + n);
        break;
      }
    }
    return out;
  }
};

// A codec tag of a file whose scheme the build leaves out reads back in its usual form
// (a Deflate Predictor as one uint16), and a rewrite of the directory through "r+" keeps it.
TEST_P(CodecTagWithoutCodec, ReadsInItsUsualFormAndSurvivesARewrite) {
  const CodecTagCase& c = GetParam();
  // A configured codec registers the tag itself, and then this test would examine the codec and
  // not the fallback. Deflate is the exception: its Predictor must look the same to the caller
  // either way, so it is never skipped.
  if (c.compression != COMPRESSION_ADOBE_DEFLATE && TIFFIsCODECConfigured(c.compression))
    GTEST_SKIP() << "the scheme's own codec handles the tag";
  TiffBuilder b;
  b.AddStripImage(4, 2)
      .Remove(TIFFTAG_COMPRESSION)
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {c.compression})
      .Add(c.tag, c.type, c.values);
  MemStream s(b.Build());
  {
    TiffPtr tif(s.Open("r+"));
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(Get(tif.get(), c), c.values);
    // Changing another field makes the rewrite necessary and leaves a mark: finding "rewritten"
    // later proves that the new directory is the one being read.
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ARTIST, "rewritten"), 1);
    ASSERT_EQ(TIFFRewriteDirectory(tif.get()), 1);
  }
  // The bytes are taken only after the block above has closed the file, so everything that the
  // close writes is included. A fresh stream also starts at position 0.
  MemStream in(s.bytes());
  TiffPtr tif(in.Open("r"));
  ASSERT_NE(tif, nullptr);
  char* artist = nullptr;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_ARTIST, &artist), 1);
  EXPECT_STREQ(artist, "rewritten");
  EXPECT_EQ(Get(tif.get(), c), c.values);
  // The tag must be recognised as a codec tag and not saved by the fallback for unknown tags,
  // which would also keep the value but hand it back in another form.
  for (const Diagnostic& w : warnings())
    EXPECT_EQ(w.message.find("Unknown field"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Tags, CodecTagWithoutCodec, ::testing::ValuesIn(kCodecTagCases),
                         [](const ::testing::TestParamInfo<CodecTagCase>& info) {
                           // GoogleTest needs a distinct name for each parameter, made of letters,
                           // digits and underscores only, so new rows in the table have to respect
                           // that in their name column.
                           return std::string(info.param.name);
                         });

// A codec tag that does not belong to the directory's scheme is still dropped.
TEST_F(DirRead, CodecTagOfAnotherSchemeIsIgnored) {
  TiffBuilder b;
  b.AddStripImage(4, 2).Add(TIFFTAG_PREDICTOR, TIFF_SHORT, {2});
  MemStream s(b.Build());
  TiffPtr tif(s.Open("r"));
  ASSERT_NE(tif, nullptr);
  uint16_t v = 0;
  EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_PREDICTOR, &v), 0);
  // The get alone could fail because the tag is hidden. The empty list of custom tags shows that
  // the value was not kept under another guise either, so a rewrite would not carry it along.
  EXPECT_EQ(TIFFGetTagListCount(tif.get()), 0);
}

// ---- Client fields of every shape the registry accepts ----

TIFFExtendProc g_shape_previous = nullptr;
// The rows vary the counts and the last flag, which says whether the caller passes a count.
// TIFF_SPP means one value per sample, and a variable count without that flag holds a single value
// that is still passed by pointer. The set and get calls below must match each row exactly, since
// variadic arguments are not checked.
TIFFFieldInfo kShapeFields[] = {
    {65400, TIFF_SPP, TIFF_SPP, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("PerSample")},
    {65401, 2, 2, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("PairWithCount")},
    {65402, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("VariableNoCount")},
    {65403, 1, 3, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("ReadOneWriteThree")},
    {65404, TIFF_SPP, TIFF_SPP, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("PerSampleWithCount")},
    {65405, 8, 8, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("FixedText")},
    {65406, TIFF_SPP, TIFF_SPP, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("SppText")},
    {65407, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SSHORT, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("Variable2NoCount")},
};
void ShapeExtender(TIFF* tif) {
  EXPECT_EQ(TIFFMergeFieldInfo(tif, kShapeFields, sizeof(kShapeFields) / sizeof(kShapeFields[0])),
            0);
  if (g_shape_previous) g_shape_previous(tif);
}

TEST_F(DirRead, ClientFieldsOfEveryAcceptedShapeReadBackWhatWasWritten) {
  // The extender stays installed for both the write and the later read, because each handle has
  // its own field list and has to learn the definitions again.
  g_shape_previous = TIFFSetTagExtender(ShapeExtender);
  MemStream s;
  {
    TiffPtr tif(s.Open("w"));
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 1u), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 1u), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8), 1);
    // This has to come before the per-sample client fields are set: their number of values is
    // taken from SamplesPerPixel at that moment. With the default of 1, only the first of the
    // three values would be stored.
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), 1);
    const uint16_t per_sample[3] = {1, 2, 3}, pair[2] = {5, 6}, one = 9;
    const uint32_t three[3] = {70000, 80000, 90000};
    const double doubles[3] = {0.5, 1.5, 2.5};
    const int16_t negative = -4;
    ASSERT_EQ(TIFFSetField(tif.get(), 65400, per_sample), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), 65401, 2, pair), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), 65402, &one), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), 65403, three), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), 65404, 3, doubles), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), 65405, "fixed"), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), 65406, "text"), 1);
    ASSERT_EQ(TIFFSetField(tif.get(), 65407, &negative), 1);
    const uint8_t pixel[3] = {1, 2, 3};
    // One pixel of three bytes completes the 1 x 1 image. The directory with the client fields is
    // written when the file is closed at the end of this block.
    ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, const_cast<uint8_t*>(pixel), 3), 3)
        << ::testing::PrintToString(errors());
  }
  ClearDiagnostics();
  MemStream in(s.bytes());
  TiffPtr tif(in.Open("r"));
  TIFFSetTagExtender(g_shape_previous);
  ASSERT_NE(tif, nullptr);
  // All eight definitions must have come back as custom tags, one for each row of kShapeFields.
  EXPECT_EQ(TIFFGetTagListCount(tif.get()), 8);

  uint16_t* u16 = nullptr;
  // Fields with a fixed or per-sample count pass it in 16 bits, so this variable is shared by tags
  // 65401 and 65404. The 32-bit form belongs to TIFF_VARIABLE2.
  uint16_t n16 = 0;
  ASSERT_EQ(TIFFGetField(tif.get(), 65400, &u16), 1);
  EXPECT_EQ(std::vector<uint16_t>(u16, u16 + 3), (std::vector<uint16_t>{1, 2, 3}));
  ASSERT_EQ(TIFFGetField(tif.get(), 65401, &n16, &u16), 1);
  EXPECT_EQ(std::vector<uint16_t>(u16, u16 + n16), (std::vector<uint16_t>{5, 6}));
  ASSERT_EQ(TIFFGetField(tif.get(), 65402, &u16), 1);
  EXPECT_EQ(u16[0], 9);
  uint32_t* u32 = nullptr;
  ASSERT_EQ(TIFFGetField(tif.get(), 65403, &u32), 1);
  // The write count decides how much is stored. This field declares one value for reading but
  // three for writing, and all three have to return.
  EXPECT_EQ(std::vector<uint32_t>(u32, u32 + 3), (std::vector<uint32_t>{70000, 80000, 90000}));
  double* d = nullptr;
  ASSERT_EQ(TIFFGetField(tif.get(), 65404, &n16, &d), 1);
  EXPECT_EQ(std::vector<double>(d, d + n16), (std::vector<double>{0.5, 1.5, 2.5}));
  char* text = nullptr;
  ASSERT_EQ(TIFFGetField(tif.get(), 65405, &text), 1);
  EXPECT_STREQ(text, "fixed");
  ASSERT_EQ(TIFFGetField(tif.get(), 65406, &text), 1);
  EXPECT_STREQ(text, "text");
  int16_t* s16 = nullptr;
  ASSERT_EQ(TIFFGetField(tif.get(), 65407, &s16), 1);
  EXPECT_EQ(s16[0], -4);
  EXPECT_EQ(warnings(), Diags{});
  EXPECT_EQ(errors(), Diags{});
}

// Definitions whose values could never be stored, or not read back, are refused when they
// are merged, each with its reason; the others in the same call are registered.
TEST_F(DirRead, UnsupportedClientFieldsAreRefusedWhenMerged) {
  MemStream s;
  TiffPtr tif(s.Open("w"));
  ASSERT_NE(tif, nullptr);
  static const TIFFFieldInfo fields[] = {
      {65410, 4, 4, TIFF_ASCII, FIELD_CUSTOM, 1, 1, const_cast<char*>("CountedFixedText")},
      {65411, 0, 0, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("NoValues")},
      {65412, -5, -5, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("BadCount")},
      {65413, 1, 1, static_cast<TIFFDataType>(14), FIELD_CUSTOM, 1, 0,
       const_cast<char*>("BadType")},
      {65414, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("Fine")},
  };
  // The return value is -1 as soon as one definition is refused, yet it does not mean that none
  // was taken. The valid last row is registered all the same, as the lookup at the end shows.
  EXPECT_EQ(TIFFMergeFieldInfo(tif.get(), fields, 5), -1);
  EXPECT_EQ(errors(),
            Diags({{"TIFFMergeFieldInfo",
                    "Cannot register field \"CountedFixedText\" (tag 65410): "
                    "a counted string needs a variable read count"},
                   {"TIFFMergeFieldInfo",
                    "Cannot register field \"NoValues\" (tag 65411): a write count of 0 stores "
                    "nothing"},
                   {"TIFFMergeFieldInfo",
                    "Cannot register field \"BadCount\" (tag 65412): a count below "
                    "TIFF_VARIABLE2"},
                   {"TIFFMergeFieldInfo",
                    "Cannot register field \"BadType\" (tag 65413): its type holds no values"}}));
  for (uint32 tag = 65410; tag <= 65413; tag++)
    EXPECT_EQ(TIFFFindField(tif.get(), tag, TIFF_ANY), nullptr) << tag;
  EXPECT_NE(TIFFFindField(tif.get(), 65414, TIFF_ANY), nullptr);
}

}  // namespace
