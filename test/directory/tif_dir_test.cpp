// The current directory: TIFFSetField / TIFFGetField / TIFFUnsetField over the standard
// tags and the custom value list, directory defaulting, creation and the tag extender.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "tiffiop.h"

namespace {

using varnex_test::Diagnostic;
using varnex_test::DiagnosticsTest;
using varnex_test::Diags;
using varnex_test::MemStream;
using varnex_test::TiffPtr;

// The message that _TIFFVSetField reports: its own name as module, and a text that starts with the
// name of the stream. Tests pass only what follows that name.
Diagnostic SetErr(const std::string& msg) {
  return Diagnostic("_TIFFVSetField", "mem.tif: " + msg);
}

// A handle opened for writing over an in-memory stream: its directory is the default
// one that TIFFClientOpen sets up for a new file.
class DirTest : public DiagnosticsTest {
 protected:
  void SetUp() override { Open("w"); }

  // Used by SetUp, and again by tests that need another mode. Messages from opening are cleared,
  // so each test starts with empty lists.
  void Open(const char* mode) {
    // Closes the old handle before the same stream is opened again.
    tif_.reset();
    tif_.reset(stream_.Open(mode));
    ASSERT_NE(tif_, nullptr);
    ClearDiagnostics();
  }

  TIFF* tif() { return tif_.get(); }
  // The directory is a member of the handle, so this address holds as long as the handle does,
  // also after the directory has been freed or replaced.
  TIFFDirectory* td() { return &tif_->tif_dir; }

  // Declared before tif_ so that it outlives the handle that uses it.
  MemStream stream_;
  TiffPtr tif_;
};

// ---- Defaults ----

TEST_F(DirTest, DefaultDirectoryHoldsOnlyCompression) {
  uint16 v = 0;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_COMPRESSION, &v), 1);
  EXPECT_EQ(v, COMPRESSION_NONE);
  // Presence and stored value are separate: the getter says that BitsPerSample is absent, while
  // the record already holds its default 1.
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_BITSPERSAMPLE, &v), 0);
  EXPECT_EQ(td()->td_bitspersample, 1);
  EXPECT_EQ(td()->td_rowsperstrip, 4294967295u);
  EXPECT_EQ(td()->td_ycbcrsubsampling[0], 2);
  EXPECT_EQ(td()->td_ycbcrsubsampling[1], 2);
  EXPECT_EQ(td()->td_resolutionunit, RESUNIT_INCH);
  EXPECT_EQ(td()->td_tiledepth, 1u);
  // Filling in the defaults, Compression among them, does not count as a change that needs
  // writing.
  EXPECT_FALSE(tif()->tif_flags & TIFF_DIRECTORYDIRTY);
  EXPECT_EQ(tif()->tif_tagmethods.vsetfield, &_TIFFVSetField);
  EXPECT_EQ(tif()->tif_tagmethods.vgetfield, &_TIFFVGetField);
  EXPECT_EQ(tif()->tif_tagmethods.printdir, nullptr);
  EXPECT_TRUE(errors().empty());
}

// ---- Scalar standard tags: set, get, present ----

struct ScalarCase {
  const char* name;
  uint32 tag;
  uint32 value;
  bool wide;  // uint32 argument and uint32* getter, else int argument and uint16*
};

class ScalarTag : public DirTest, public ::testing::WithParamInterface<ScalarCase> {};

// Sets each tag the way a caller would and reads it back at its own width. The width matters
// because both calls take variable arguments, where neither values nor pointers are converted to
// what the library reads.
TEST_P(ScalarTag, RoundTrips) {
  const ScalarCase& c = GetParam();
  if (c.wide) {
    ASSERT_EQ(TIFFSetField(tif(), c.tag, c.value), 1);
    uint32 got = 0;
    ASSERT_EQ(TIFFGetField(tif(), c.tag, &got), 1);
    EXPECT_EQ(got, c.value);
  } else {
    // A 16-bit argument is promoted to int in a variable argument list, so int is what the library
    // takes here.
    ASSERT_EQ(TIFFSetField(tif(), c.tag, static_cast<int>(c.value)), 1);
    uint16 got = 0;
    ASSERT_EQ(TIFFGetField(tif(), c.tag, &got), 1);
    EXPECT_EQ(got, c.value);
  }
  // A successful set marks the directory as changed.
  EXPECT_TRUE(tif()->tif_flags & TIFF_DIRECTORYDIRTY);
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(warnings().empty());
}

// The values lie inside the accepted ranges, some at the edge. 4000000000 does not fit a signed
// 32-bit integer, 65535 is the largest 16-bit value, and the tile sizes 32 and 48 are multiples of
// 16, as writing requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScalarTag,
    ::testing::Values(ScalarCase{"SubfileType", TIFFTAG_SUBFILETYPE, 2, true},
                      ScalarCase{"ImageWidth", TIFFTAG_IMAGEWIDTH, 4000000000u, true},
                      ScalarCase{"ImageLength", TIFFTAG_IMAGELENGTH, 77, true},
                      ScalarCase{"BitsPerSample", TIFFTAG_BITSPERSAMPLE, 16, false},
                      ScalarCase{"Photometric", TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB, false},
                      ScalarCase{"Threshholding", TIFFTAG_THRESHHOLDING, 3, false},
                      ScalarCase{"FillOrder", TIFFTAG_FILLORDER, 2, false},
                      ScalarCase{"Orientation", TIFFTAG_ORIENTATION, 8, false},
                      ScalarCase{"SamplesPerPixel", TIFFTAG_SAMPLESPERPIXEL, 4, false},
                      ScalarCase{"RowsPerStrip", TIFFTAG_ROWSPERSTRIP, 16, true},
                      ScalarCase{"MinSampleValue", TIFFTAG_MINSAMPLEVALUE, 3, false},
                      ScalarCase{"MaxSampleValue", TIFFTAG_MAXSAMPLEVALUE, 65535, false},
                      ScalarCase{"PlanarConfig", TIFFTAG_PLANARCONFIG, 2, false},
                      ScalarCase{"ResolutionUnit", TIFFTAG_RESOLUTIONUNIT, 3, false},
                      ScalarCase{"TileWidth", TIFFTAG_TILEWIDTH, 32, true},
                      ScalarCase{"TileLength", TIFFTAG_TILELENGTH, 48, true},
                      ScalarCase{"SampleFormat", TIFFTAG_SAMPLEFORMAT, 6, false},
                      ScalarCase{"YCbCrPositioning", TIFFTAG_YCBCRPOSITIONING, 2, false},
                      ScalarCase{"ImageDepth", TIFFTAG_IMAGEDEPTH, 5, true},
                      ScalarCase{"TileDepth", TIFFTAG_TILEDEPTH, 7, true}),
    [](const ::testing::TestParamInfo<ScalarCase>& info) { return std::string(info.param.name); });

// ---- Rejected values: reported, result 0, previous value kept ----

struct RejectCase {
  const char* name;
  uint32 tag;
  uint32 good;  // set first
  // Must be refused with `message`, leaving `good` in place.
  uint32 bad;
  bool wide;
  // The text without the stream name, which SetErr puts in front.
  const char* message;
};

class RejectedValue : public DirTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectedValue, ReportsAndKeepsPrevious) {
  const RejectCase& c = GetParam();
  // Passes the value at the width the tag expects, as ScalarTag does.
  auto set = [&](uint32 v) {
    return c.wide ? TIFFSetField(tif(), c.tag, v) : TIFFSetField(tif(), c.tag, static_cast<int>(v));
  };
  ASSERT_EQ(set(c.good), 1);
  // Leaves only what the refused call reports for the comparison below.
  ClearDiagnostics();
  EXPECT_EQ(set(c.bad), 0);
  EXPECT_EQ(errors(), Diags({SetErr(c.message)}));
  if (c.wide) {
    uint32 got = 0;
    ASSERT_EQ(TIFFGetField(tif(), c.tag, &got), 1);
    EXPECT_EQ(got, c.good);
  } else {
    uint16 got = 0;
    ASSERT_EQ(TIFFGetField(tif(), c.tag, &got), 1);
    EXPECT_EQ(got, c.good);
  }
}

// Most bad values lie just outside their range. 65536 is a case of its own: its low 16 bits are 0,
// so the stored type would hold 0, and that is the value reported. Tile sizes must be multiples of
// 16 when writing, so 100 (6 * 16 + 4) and 8 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedValue,
    ::testing::Values(RejectCase{"FillOrder3", TIFFTAG_FILLORDER, 1, 3, false,
                                 "Bad value 3 for \"FillOrder\" tag"},
                      RejectCase{"Orientation0", TIFFTAG_ORIENTATION, 4, 0, false,
                                 "Bad value 0 for \"Orientation\" tag"},
                      RejectCase{"Orientation9", TIFFTAG_ORIENTATION, 4, 9, false,
                                 "Bad value 9 for \"Orientation\" tag"},
                      RejectCase{"PlanarConfig0", TIFFTAG_PLANARCONFIG, 2, 0, false,
                                 "Bad value 0 for \"PlanarConfiguration\" tag"},
                      RejectCase{"ResolutionUnit4", TIFFTAG_RESOLUTIONUNIT, 3, 4, false,
                                 "Bad value 4 for \"ResolutionUnit\" tag"},
                      RejectCase{"SampleFormat7", TIFFTAG_SAMPLEFORMAT, 3, 7, false,
                                 "Bad value 7 for \"SampleFormat\" tag"},
                      RejectCase{"SampleFormat0", TIFFTAG_SAMPLEFORMAT, 3, 0, false,
                                 "Bad value 0 for \"SampleFormat\" tag"},
                      RejectCase{"SamplesPerPixel0", TIFFTAG_SAMPLESPERPIXEL, 3, 0, false,
                                 "Bad value 0 for \"SamplesPerPixel\" tag"},
                      RejectCase{"SamplesPerPixelTruncatesTo0", TIFFTAG_SAMPLESPERPIXEL, 3, 65536,
                                 false, "Bad value 0 for \"SamplesPerPixel\" tag"},
                      RejectCase{"RowsPerStrip0", TIFFTAG_ROWSPERSTRIP, 8, 0, true,
                                 "Bad value 0 for \"RowsPerStrip\" tag"},
                      RejectCase{"TileDepth0", TIFFTAG_TILEDEPTH, 2, 0, true,
                                 "Bad value 0 for \"TileDepth\" tag"},
                      RejectCase{"TileWidthNotMultipleOf16", TIFFTAG_TILEWIDTH, 16, 100, true,
                                 "Bad value 100 for \"TileWidth\" tag"},
                      RejectCase{"TileLengthNotMultipleOf16", TIFFTAG_TILELENGTH, 16, 8, true,
                                 "Bad value 8 for \"TileLength\" tag"}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

// DataType is another view of SampleFormat with its own codes, so setting the one changes what the
// other returns. The codes do not run in the same order, and each pair is checked both ways.
TEST_F(DirTest, DataTypeMapsOntoSampleFormat) {
  const struct {
    int datatype;
    uint16 sampleformat;
  } cases[] = {{0, SAMPLEFORMAT_VOID},
               {1, SAMPLEFORMAT_INT},
               {2, SAMPLEFORMAT_UINT},
               {3, SAMPLEFORMAT_IEEEFP}};
  for (const auto& c : cases) {
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_DATATYPE, c.datatype), 1);
    // 99 is no DataType code, so a getter that wrote nothing would be noticed.
    uint16 sf = 0, dt = 99;
    ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_SAMPLEFORMAT, &sf), 1);
    EXPECT_EQ(sf, c.sampleformat);
    ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_DATATYPE, &dt), 1);
    EXPECT_EQ(dt, c.datatype);
  }
  // The codes end at 3.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_DATATYPE, 4), 0);
  EXPECT_EQ(errors(), Diags({SetErr("Bad value 4 for \"DataType\" tag")}));
  // Complex formats have no DataType code: nothing is written, still success.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_COMPLEXINT), 1);
  uint16 dt = 99;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_DATATYPE, &dt), 1);
  EXPECT_EQ(dt, 99);
}

TEST_F(DirTest, ResolutionsAreStoredAsClampedFloats) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_XRESOLUTION, 300.0), 1);
  // A float ends near 3.4e38, so 1e40 is stored as FLT_MAX and not as infinity.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_YRESOLUTION, 1e40), 1);
  float x = 0, y = 0;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_XRESOLUTION, &x), 1);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_YRESOLUTION, &y), 1);
  EXPECT_EQ(x, 300.0f);
  EXPECT_EQ(y, FLT_MAX);

  // A negative number and a NaN are both refused. The message prints the value with six decimals,
  // hence -1.000000.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_XRESOLUTION, -1.0), 0);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_YRESOLUTION, std::nan("")), 0);
  EXPECT_EQ(errors(), Diags({SetErr("Bad value -1.000000 for \"XResolution\" tag"),
                             SetErr("Bad value nan for \"YResolution\" tag")}));
  // The refused -1 has not replaced the 300 set first.
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_XRESOLUTION, &x), 1);
  EXPECT_EQ(x, 300.0f);

  // Positions are RATIONAL too: clamped the same way, and a negative value, which the
  // file cannot hold, is refused when set and leaves the old value.
  ClearDiagnostics();
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_XPOSITION, 2.5), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_YPOSITION, 1e300), 1);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_XPOSITION, -2.5), 0);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_YPOSITION, -1e6), 0);
  EXPECT_EQ(errors(), Diags({SetErr("Bad value -2.500000 for \"XPosition\" tag"),
                             SetErr("Bad value -1000000.000000 for \"YPosition\" tag")}));
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_XPOSITION, &x), 1);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_YPOSITION, &y), 1);
  EXPECT_EQ(x, 2.5f);
  EXPECT_EQ(y, FLT_MAX);
}

// These fields take two ints and give back two 16-bit values through two pointers. The pair 1 and
// 4 is used because it is also valid as a subsampling.
TEST_F(DirTest, PairsRoundTrip) {
  const uint32 tags[] = {TIFFTAG_PAGENUMBER, TIFFTAG_HALFTONEHINTS, TIFFTAG_YCBCRSUBSAMPLING};
  for (uint32 tag : tags) {
    ASSERT_EQ(TIFFSetField(tif(), tag, 1, 4), 1) << tag;
    uint16 a = 0, b = 0;
    ASSERT_EQ(TIFFGetField(tif(), tag, &a, &b), 1) << tag;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 4);
  }
}

TEST_F(DirTest, NonStandardTileSizeAcceptedWithWarningWhenReading) {
  // A bare classic header: "II" for little-endian, 42, and a first-directory offset of 0, so the
  // file has no directory.
  MemStream header(std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0});
  TiffPtr rd(header.Open("rh"));
  ASSERT_NE(rd, nullptr);
  // Nothing was read from the file, so this sets up the default directory that the fields below go
  // into.
  TIFFCreateDirectory(rd.get());
  ClearDiagnostics();
  // RejectedValue shows the same width refused on a handle for writing. On a handle for reading it
  // is stored with a warning, so that existing files can still be opened.
  ASSERT_EQ(TIFFSetField(rd.get(), TIFFTAG_TILEWIDTH, 100u), 1);
  ASSERT_EQ(TIFFSetField(rd.get(), TIFFTAG_TILELENGTH, 20u), 1);
  EXPECT_EQ(warnings(), Diags({{"mem.tif", "Nonstandard tile width 100, convert file"},
                               {"mem.tif", "Nonstandard tile length 20, convert file"}}));
  // Setting the tile size is what makes the image count as tiled.
  EXPECT_TRUE(TIFFIsTiled(rd.get()));
  uint32 w = 0;
  ASSERT_EQ(TIFFGetField(rd.get(), TIFFTAG_TILEWIDTH, &w), 1);
  EXPECT_EQ(w, 100u);
}

// A strip is treated as a tile as wide as the image and RowsPerStrip high. The tile members of the
// record follow the strip values, but the tile fields stay absent, so the image is not taken for a
// tiled one.
TEST_F(DirTest, RowsPerStripSetsStripGeometryWithoutTileFields) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEWIDTH, 640u), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ROWSPERSTRIP, 8u), 1);
  EXPECT_EQ(td()->td_tilelength, 8u);
  EXPECT_EQ(td()->td_tilewidth, 640u);
  uint32 tw = 0;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_TILEWIDTH, &tw), 0);
  EXPECT_FALSE(TIFFIsTiled(tif()));

  // With a tile field present the mirroring stops: RowsPerStrip changes its own member and no
  // longer the tile length.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TILEWIDTH, 32u), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ROWSPERSTRIP, 4u), 1);
  EXPECT_EQ(td()->td_tilewidth, 32u);
  EXPECT_EQ(td()->td_tilelength, 8u);  // untouched once tile fields are present
  EXPECT_EQ(td()->td_rowsperstrip, 4u);
}

// ---- Per-sample doubles ----

TEST_F(DirTest, SMinSMaxSingleValueRepeatedPerSample) {
  // Set first, because the number of samples decides how many copies of the value are stored.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 3), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SMINSAMPLEVALUE, 5.0), 1);
  ASSERT_NE(td()->td_sminsamplevalue, nullptr);
  for (int i = 0; i < 3; i++) EXPECT_EQ(td()->td_sminsamplevalue[i], 5.0);
  // One double is enough: without the per-sample mode the getter returns a single value.
  double d = 0;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_SMINSAMPLEVALUE, &d), 1);
  EXPECT_EQ(d, 5.0);
}

// With PerSample set to 1 these two tags take and return an array with one double for each sample;
// with 0 they pass a single double.
TEST_F(DirTest, SMinSMaxPerSampleArraysAndReductions) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 3), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PERSAMPLE, 1), 1);
  // The smallest minimum and the largest maximum both stand in the middle, so taking the first or
  // the last entry would give a wrong result below.
  double mins[3] = {4.0, -2.0, 7.0};
  double maxs[3] = {10.0, 30.0, 20.0};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SMINSAMPLEVALUE, mins), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SMAXSAMPLEVALUE, maxs), 1);
  mins[0] = 99;  // copied on set
  // Receives a pointer to the directory's own array, which the caller must not free.
  double* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_SMINSAMPLEVALUE, &got), 1);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got[0], 4.0);
  EXPECT_EQ(got[1], -2.0);
  // Without the flag a single value comes back: the smallest minimum, largest maximum.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PERSAMPLE, 0), 1);
  double lo = 0, hi = 0;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_SMINSAMPLEVALUE, &lo), 1);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_SMAXSAMPLEVALUE, &hi), 1);
  EXPECT_EQ(lo, -2.0);
  EXPECT_EQ(hi, 30.0);
}

// The stored arrays have one value for each sample. After a change from 1 to 3 samples an array of
// one would be read past its end, so both are released, each with its own warning.
TEST_F(DirTest, SamplesPerPixelChangeCancelsPerSampleValues) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SMINSAMPLEVALUE, 1.0), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SMAXSAMPLEVALUE, 2.0), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 1), 1);  // unchanged: kept
  EXPECT_TRUE(warnings().empty());
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 3), 1);
  EXPECT_EQ(warnings(),
            Diags({{"_TIFFVSetField",
                    "SamplesPerPixel tag value is changing, but SMinSampleValue tag was read "
                    "with a different value. Cancelling it"},
                   {"_TIFFVSetField",
                    "SamplesPerPixel tag value is changing, but SMaxSampleValue tag was read "
                    "with a different value. Cancelling it"}}));
  double d;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_SMINSAMPLEVALUE, &d), 0);
  EXPECT_EQ(td()->td_sminsamplevalue, nullptr);
  EXPECT_EQ(td()->td_smaxsamplevalue, nullptr);
}

// ---- ExtraSamples and Matteing ----

TEST_F(DirTest, ExtraSamplesStoresCopyAndRewrites999) {
  // Leaves room for one extra sample, as their number may not exceed SamplesPerPixel.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 2), 1);
  // 999 is not one of the standard codes; it is stored as unassociated alpha.
  uint16 vals[1] = {999};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_EXTRASAMPLES, 1, vals), 1);
  EXPECT_EQ(vals[0], 999);  // the caller's array is left alone
  uint16 n = 0;
  uint16* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_EXTRASAMPLES, &n, &got), 1);
  ASSERT_EQ(n, 1);
  // The directory returns its own copy, not the caller's array.
  ASSERT_NE(got, vals);
  EXPECT_EQ(got[0], EXTRASAMPLE_UNASSALPHA);
}

// SamplesPerPixel is still 1, so a count of 2 is too many. The value 3 lies above the highest
// code, and a null array cannot supply the one value announced. The message shows the count, not
// the offending value, hence 2, 1 and 1.
TEST_F(DirTest, ExtraSamplesRejections) {
  uint16 two[2] = {0, 0};
  uint16 bad[1] = {3};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_EXTRASAMPLES, 2, two), 0);  // more than SamplesPerPixel
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_EXTRASAMPLES, 1, bad), 0);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_EXTRASAMPLES, 1, static_cast<uint16*>(nullptr)), 0);
  EXPECT_EQ(errors(), Diags({SetErr("Bad value 2 for \"ExtraSamples\" tag"),
                             SetErr("Bad value 1 for \"ExtraSamples\" tag"),
                             SetErr("Bad value 1 for \"ExtraSamples\" tag")}));
  uint16 n;
  uint16* p;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_EXTRASAMPLES, &n, &p), 0);
  // A count of 0 needs no values.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_EXTRASAMPLES, 0, static_cast<uint16*>(nullptr)), 1);
}

// Matteing has no storage of its own. Setting 1 stores one extra sample of the associated-alpha
// kind, and getting it looks at the extra samples.
TEST_F(DirTest, MatteingIsOneAssociatedAlphaSample) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 2), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_MATTEING, 1), 1);
  uint16 n = 0, m = 0;
  uint16* vals = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_EXTRASAMPLES, &n, &vals), 1);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(vals[0], EXTRASAMPLE_ASSOCALPHA);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_MATTEING, &m), 1);
  EXPECT_EQ(m, 1);
  // Setting 0 stores an empty list: ExtraSamples is still present, with a count of 0.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_MATTEING, 0), 1);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_EXTRASAMPLES, &n, &vals), 1);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_MATTEING, &m), 1);
  EXPECT_EQ(m, 0);
}

// ---- InkNames ----

TEST_F(DirTest, InkNamesKeepsExactlySamplesPerPixelNames) {
  static const char names[] = "a\0b\0c";  // 6 bytes with the final NUL
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 2), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_INKNAMES, 6, names), 1);
  // With two samples only the first two names are kept, each with its NUL: "a\0b\0" is 4 bytes.
  EXPECT_EQ(td()->td_inknameslen, 4);
  char* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_INKNAMES, &got), 1);
  // Compared with an explicit length, since a plain C string would end at the first NUL.
  EXPECT_EQ(std::string(got, 4), std::string("a\0b\0", 4));

  // Four names are now needed. The 6 bytes hold three and a length of 0 holds none, so both are
  // refused.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 4), 1);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_INKNAMES, 6, names), 0);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_INKNAMES, 0, names), 0);
  EXPECT_EQ(
      errors(),
      Diags({{"TIFFSetField", "mem.tif: Invalid InkNames value; expecting 4 names, found 3"},
             {"TIFFSetField", "mem.tif: Invalid InkNames value; expecting 4 names, found 0"}}));
  EXPECT_EQ(td()->td_inknameslen, 4);  // previous names kept
}

// ---- Tables: ColorMap, TransferFunction ----

TEST_F(DirTest, ColorMapCopiesThreeTablesOfTwoToTheBits) {
  // Must come before the tables: the setter gets no length and takes 2^2 = 4 entries from each
  // pointer.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 2), 1);
  uint16 r[4] = {1, 2, 3, 4}, g[4] = {5, 6, 7, 8}, b[4] = {9, 10, 11, 12};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COLORMAP, r, g, b), 1);
  // Changed after the set; the 1 read back below shows that the table was copied.
  r[0] = 100;
  uint16 *gr = nullptr, *gg = nullptr, *gb = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_COLORMAP, &gr, &gg, &gb), 1);
  EXPECT_EQ(std::vector<uint16>(gr, gr + 4), std::vector<uint16>({1, 2, 3, 4}));
  EXPECT_EQ(std::vector<uint16>(gb, gb + 4), std::vector<uint16>({9, 10, 11, 12}));
}

TEST_F(DirTest, TablesThatCannotBeSizedAreRefused) {
  uint16 r[2] = {1, 2}, g[2] = {3, 4}, b[2] = {5, 6};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COLORMAP, r, g, b), 1);  // BitsPerSample 1
  // Change the depth underneath the stored tables (as a directory reader would not).
  td()->td_bitspersample = 63;
  ClearDiagnostics();
  // A depth of 63 asks for 2^63 entries, which no allocation can hold. The message shows the
  // largest signed 64-bit number, 2^63 - 1.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_COLORMAP, r, g, b), 0);
  EXPECT_EQ(errors(), Diags({{"mem.tif",
                              "Failed to allocate memory for ColorMap (9223372036854775807 "
                              "elements of 2 bytes each)"}}));
  uint16 *gr = nullptr, *gg = nullptr, *gb = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_COLORMAP, &gr, &gg, &gb), 1);
  EXPECT_EQ(gr[1], 2);  // the previous tables stay

  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_COLORMAP, r, static_cast<uint16*>(nullptr), b), 0);
}

// Two entries fit a depth of 1, but 8 bits need 256. Keeping the short tables would let later code
// read past their end, so a change of depth drops them. Setting the same depth again drops
// nothing.
TEST_F(DirTest, BitsPerSampleChangeCancelsSizedTables) {
  uint16 t[2] = {0, 65535};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COLORMAP, t, t, t), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TRANSFERFUNCTION, t), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 1), 1);  // unchanged
  EXPECT_TRUE(warnings().empty());
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 8), 1);
  EXPECT_EQ(warnings(),
            Diags({{"_TIFFVSetField",
                    "BitsPerSample tag value is changing, but ColorMap was read with a "
                    "different value. Cancelling it"},
                   {"_TIFFVSetField",
                    "BitsPerSample tag value is changing, but TransferFunction was read with a "
                    "different value. Cancelling it"}}));
  uint16 *a, *b, *c;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_COLORMAP, &a, &b, &c), 0);
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_TRANSFERFUNCTION, &a, &b, &c), 0);
  // The storage is released as well, not only the presence mark.
  EXPECT_EQ(td()->td_colormap[0], nullptr);
}

// The number of tables follows the number of colour channels, which is SamplesPerPixel less the
// extra samples. With one channel the setter takes one pointer, otherwise three. The steps below
// move that number up and down through each tag that can change it.
TEST_F(DirTest, TransferFunctionOneOrThreeTables) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 1), 1);
  uint16 t0[2] = {0, 1}, t1[2] = {2, 3}, t2[2] = {4, 5};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TRANSFERFUNCTION, t0), 1);
  // The second and third pointers start as non-null, so the nulls checked below must have been
  // written by the getter.
  uint16 *a = nullptr, *b = t0, *c = t0;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_TRANSFERFUNCTION, &a, &b, &c), 1);
  EXPECT_EQ(a[1], 1);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c, nullptr);

  // One table set, three now needed: cancelled with a warning.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 3), 1);
  EXPECT_EQ(warnings(), Diags({{"_TIFFVSetField",
                                "SamplesPerPixel tag value is changing, but TransferFunction was "
                                "read with a different value. Cancelling it"}}));
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_TRANSFERFUNCTION, &a, &b, &c), 0);

  // Three colour channels now, so three pointers have to be passed; with one, the setter would
  // read arguments that are not there.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TRANSFERFUNCTION, t0, t1, t2), 1);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_TRANSFERFUNCTION, &a, &b, &c), 1);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(c[1], 5);

  // Extra samples that leave one colour channel: one table is returned.
  uint16 extra[2] = {0, 0};
  ClearDiagnostics();
  // Three samples less two extra ones leave one channel. The stored tables are kept, as the first
  // of them still serves.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_EXTRASAMPLES, 2, extra), 1);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_TRANSFERFUNCTION, &a, &b, &c), 1);
  EXPECT_EQ(b, nullptr);
  // Back to three channels: the single table no longer fits.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TRANSFERFUNCTION, t0), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_EXTRASAMPLES, 0, static_cast<uint16*>(nullptr)), 1);
  // The module is setExtraSamples here and _TIFFVSetField for Matteing below, although both warn
  // about the same loss.
  EXPECT_EQ(warnings(), Diags({{"setExtraSamples",
                                "ExtraSamples tag value is changing, but TransferFunction was "
                                "read with a different value. Cancelling it"}}));

  // Matteing changes the extra samples too: one table with two colour channels left
  // would come back with NULL second and third tables.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 2), 1);
  // Two samples less one alpha sample leave one channel, so the next call passes a single table.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_MATTEING, 1), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_TRANSFERFUNCTION, t0), 1);
  ClearDiagnostics();
  // Without the alpha sample there are two colour channels again, for which one table is not
  // enough.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_MATTEING, 0), 1);
  EXPECT_EQ(warnings(), Diags({{"_TIFFVSetField",
                                "Matteing tag value is changing, but TransferFunction was "
                                "read with a different value. Cancelling it"}}));
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_TRANSFERFUNCTION, &a, &b, &c), 0);
}

// ---- Arrays: ReferenceBlackWhite, SubIFD ----

TEST_F(DirTest, ReferenceBlackWhiteCopiedAndNullRefused) {
  // Six floats, black and white for three channels. The setter gets no count and always reads six.
  float rbw[6] = {0, 255, 128, 255, 128, 255};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_REFERENCEBLACKWHITE, rbw), 1);
  float* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_REFERENCEBLACKWHITE, &got), 1);
  ASSERT_NE(got, rbw);
  EXPECT_EQ(got[5], 255.0f);
  // A null pointer is refused before the old copy is released, so the earlier values can still be
  // read below.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_REFERENCEBLACKWHITE, static_cast<float*>(nullptr)), 0);
  EXPECT_EQ(errors(), Diags({SetErr("Null value pointer for \"ReferenceBlackWhite\" tag")}));
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_REFERENCEBLACKWHITE, &got), 1);
  EXPECT_EQ(got[2], 128.0f);
}

TEST_F(DirTest, SubIFDOffsetsAndNesting) {
  // The offsets are 64 bits wide in classic files too, while their number is given back in 16
  // bits.
  uint64 offs[2] = {1000, 2000};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SUBIFD, 2, offs), 1);
  uint16 n = 0;
  uint64* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_SUBIFD, &n, &got), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(got[1], 2000u);

  // Set by hand to imitate the state in which sub-directories are being written. It is cleared
  // again before the handle closes.
  tif()->tif_flags |= TIFF_WRITINGSUBIFD;
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_SUBIFD, 1, offs), 0);
  tif()->tif_flags &= ~TIFF_WRITINGSUBIFD;
  EXPECT_EQ(errors(), Diags({SetErr("Sorry, cannot nest SubIFDs")}));
}

TEST_F(DirTest, StripArraysAreReadOnlyThroughTheBaseMethod) {
  uint64 offs[1] = {8};
  // These arrays are not open to callers: setting them ends as for a field without storage.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_STRIPOFFSETS, offs), 0);
  EXPECT_EQ(errors(), Diags({SetErr("Invalid tag \"StripOffsets\" (not supported by codec)")}));
  // Arrays placed by the directory reader or the writer are returned by pointer.
  td()->td_nstrips = 1;
  // Taken from the library's allocator, because the directory releases these arrays itself.
  td()->td_striles.td_stripoffset_p = static_cast<uint64*>(_TIFFmalloc(sizeof(uint64)));
  td()->td_striles.td_stripbytecount_p = static_cast<uint64*>(_TIFFmalloc(sizeof(uint64)));
  td()->td_striles.td_stripoffset_p[0] = 8;
  td()->td_striles.td_stripbytecount_p[0] = 16;
  // The getter looks at the presence marks first, so filling in the arrays alone would not make
  // the fields readable.
  TIFFSetFieldBit(tif(), FIELDBIT_STRIPOFFSETS);
  TIFFSetFieldBit(tif(), FIELDBIT_STRIPBYTECOUNTS);
  uint64* p = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_STRIPOFFSETS, &p), 1);
  EXPECT_EQ(p[0], 8u);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_STRIPBYTECOUNTS, &p), 1);
  EXPECT_EQ(p[0], 16u);
}

// ---- Guards and unknown tags ----

TEST_F(DirTest, UnknownTagsAreReported) {
  // A tag above 65535 cannot stand in a file and is called a pseudo-tag, so 60000 and 70000 give
  // different texts.
  EXPECT_EQ(TIFFSetField(tif(), 60000u, 1), 0);
  EXPECT_EQ(TIFFSetField(tif(), 70000u, 1), 0);
  EXPECT_EQ(errors(), Diags({{"TIFFSetField", "mem.tif: Unknown tag 60000"},
                             {"TIFFSetField", "mem.tif: Unknown pseudo-tag 70000"}}));
  ClearDiagnostics();
  uint16 v;
  EXPECT_EQ(TIFFGetField(tif(), 60000u, &v), 0);  // silent
  EXPECT_TRUE(errors().empty());
}

TEST_F(DirTest, FieldsWithoutStorageAreRefused) {
  // CellWidth is a known tag, so the message differs from that for an unknown one, but there is no
  // place to store its value.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_CELLWIDTH, 4), 0);
  EXPECT_EQ(errors(), Diags({SetErr("Invalid tag \"CellWidth\" (not supported by codec)")}));
  ClearDiagnostics();
  // PerSample can be set but not read.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_PERSAMPLE, 1), 1);
  // PerSample lives in a flag of the handle and not in the directory.
  EXPECT_TRUE(tif()->tif_flags & TIFF_PERSAMPLEVALUES);
  uint16 v;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_PERSAMPLE, &v), 0);
  EXPECT_EQ(errors(),
            Diags({{"_TIFFVGetField",
                    "mem.tif: Invalid pseudo-tag \"PerSample\" (not supported by codec)"}}));
  // Only 1 turns the mode on. Any other value, such as 2, turns it off and still counts as
  // success.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_PERSAMPLE, 2), 1);
  EXPECT_FALSE(tif()->tif_flags & TIFF_PERSAMPLEVALUES);
}

TEST_F(DirTest, FrozenFieldsAfterImageDataWasWritten) {
  // Set by hand to imitate a handle that has already written image data.
  tif()->tif_flags |= TIFF_HASWRITTEN;
  // Data already written was laid out for the old width, so the width is frozen.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEWIDTH, 10u), 0);
  EXPECT_EQ(errors(),
            Diags({{"TIFFSetField", "mem.tif: Cannot modify tag \"ImageWidth\" while writing"}}));
  // The length may still change, and so may a descriptive field, since neither alters the layout
  // of a row.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGELENGTH, 10u), 1);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEDESCRIPTION, "still fine"), 1);
  // Cleared so that the handle closes as one without written data, which is what it is.
  tif()->tif_flags &= ~TIFF_HASWRITTEN;
}

// ---- Compression and post-decode selection ----

int g_cleanups = 0;
// Takes the place of the codec's cleanup hook and counts how often a codec is torn down.
void CountingCleanup(TIFF*) { g_cleanups++; }

// Setting the scheme already in use must not tear down and rebuild the codec, so neither the hook
// nor the ready flag is touched. A different scheme runs the hook once and clears the flag.
TEST_F(DirTest, SameCompressionKeepsCodec) {
  // The counter is global and keeps its value when the test is run again.
  g_cleanups = 0;
  tif()->tif_cleanup = CountingCleanup;
  tif()->tif_flags |= TIFF_CODERREADY;
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
  EXPECT_EQ(g_cleanups, 0);
  EXPECT_TRUE(tif()->tif_flags & TIFF_CODERREADY);
  // LZW may be left out of the library's configuration; in that case the second half is skipped.
  if (TIFFSetField(tif(), TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1) {
    EXPECT_EQ(g_cleanups, 1);
    EXPECT_FALSE(tif()->tif_flags & TIFF_CODERREADY);
    uint16 c = 0;
    ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_COMPRESSION, &c), 1);
    EXPECT_EQ(c, COMPRESSION_LZW);
  }
}

TEST_F(DirTest, CompressionSetAfterUnsetReleasesThePreviousCodec) {
  // Run under the leak checker: the LZW state must not be lost.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
  // The LZW codec keeps its state here, and this state is what could be lost.
  ASSERT_NE(tif()->tif_data, nullptr);
  // Removes the presence mark only; the codec stays selected.
  ASSERT_EQ(TIFFUnsetField(tif(), TIFFTAG_COMPRESSION), 1);
  // With the mark gone the scheme looks unset, yet the old codec still has to be cleaned up before
  // the new one is installed.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
  EXPECT_EQ(tif()->tif_data, nullptr);
  uint16 c = 0;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_COMPRESSION, &c), 1);
  EXPECT_EQ(c, COMPRESSION_NONE);
}

// The depth decides how wide the units are that get swapped after decoding. The expected values
// hold on a little-endian host, where the big-endian file made here differs from the host's order.
TEST_F(DirTest, ByteSwappedFilesSwapDecodedSamplesByDepth) {
  // The "b" asks for a big-endian file.
  Open("wb");
  // The order matters: a depth of 12 leaves the choice as it was, so it must follow the 8 that
  // selects no swapping. A depth of 128 is swapped in 64-bit units.
  const struct {
    int bps;
    TIFFPostMethod want;
  } cases[] = {{16, _TIFFSwab16BitData}, {24, _TIFFSwab24BitData},  {32, _TIFFSwab32BitData},
               {64, _TIFFSwab64BitData}, {128, _TIFFSwab64BitData}, {8, _TIFFNoPostDecode},
               {12, _TIFFNoPostDecode} /* unchanged */};
  for (const auto& c : cases) {
    ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, c.bps), 1);
    EXPECT_EQ(tif()->tif_postdecode, c.want) << c.bps;
  }
  // Complex samples swap each half on its own.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 32), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_COMPLEXINT), 1);
  // A 32-bit complex integer is two 16-bit numbers. Swapping all 32 bits at once would also
  // exchange the real and the imaginary part.
  EXPECT_EQ(tif()->tif_postdecode, _TIFFSwab16BitData);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 64), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_COMPLEXIEEEFP), 1);
  // In the same way a 64-bit complex float is two 32-bit numbers.
  EXPECT_EQ(tif()->tif_postdecode, _TIFFSwab32BitData);
}

TEST_F(DirTest, NativeOrderNeverSwaps) {
  // SetUp opened the file in the host's order, so the depth that selects a 16-bit swap above
  // selects none here.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 16), 1);
  EXPECT_EQ(tif()->tif_postdecode, _TIFFNoPostDecode);
}

// ---- Unsetting ----

TEST_F(DirTest, UnsetClearsPresenceAndMarksDirty) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEWIDTH, 5u), 1);
  // Cleared so that the flag seen below can only come from unsetting.
  tif()->tif_flags &= ~TIFF_DIRECTORYDIRTY;
  EXPECT_EQ(TIFFUnsetField(tif(), TIFFTAG_IMAGEWIDTH), 1);
  uint32 w;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_IMAGEWIDTH, &w), 0);
  EXPECT_TRUE(tif()->tif_flags & TIFF_DIRECTORYDIRTY);
  tif()->tif_flags &= ~TIFF_DIRECTORYDIRTY;
  // Unsetting a known field that is absent succeeds and still marks the directory as changed.
  EXPECT_EQ(TIFFUnsetField(tif(), TIFFTAG_ARTIST), 1);  // never set
  EXPECT_TRUE(tif()->tif_flags & TIFF_DIRECTORYDIRTY);
  // 60000 is ea60 in hexadecimal, the form in which this message gives it.
  EXPECT_EQ(TIFFUnsetField(tif(), 60000u), 0);
  EXPECT_EQ(errors(), Diags({{"TIFFFieldWithTag", "Internal error, unknown tag 0xea60"}}));
}

// ---- Directory life cycle ----

TEST_F(DirTest, FreeDirectoryReleasesEverything) {
  uint16 t[2] = {0, 1};
  float rbw[6] = {0, 1, 0, 1, 0, 1};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COLORMAP, t, t, t), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_REFERENCEBLACKWHITE, rbw), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SOFTWARE, "varnex"), 1);
  TIFFFreeDirectory(tif());
  EXPECT_EQ(td()->td_colormap[0], nullptr);
  EXPECT_EQ(td()->td_refblackwhite, nullptr);
  EXPECT_EQ(td()->td_customValueCount, 0);
  EXPECT_EQ(td()->td_customValues, nullptr);
  uint16 c;
  // Freeing does not bring the defaults back, so even Compression, present in a new directory, is
  // gone.
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_COMPRESSION, &c), 0);
  TIFFFreeDirectory(tif());  // twice is harmless
}

TEST_F(DirTest, CreateDirectoryStartsAnEmptyOne) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SOFTWARE, "varnex"), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEWIDTH, 9u), 1);
  // Made-up offsets, so that the zeros below must have been written by the call.
  tif()->tif_diroff = 1234;
  tif()->tif_nextdiroff = 5678;
  // 0 means success here, unlike the setters, which return 1.
  EXPECT_EQ(TIFFCreateDirectory(tif()), 0);
  EXPECT_EQ(tif()->tif_diroff, 0u);
  EXPECT_EQ(tif()->tif_nextdiroff, 0u);
  // The largest 32-bit value stands for no current row, and likewise for no current strip below.
  EXPECT_EQ(tif()->tif_row, 4294967295u);
  EXPECT_EQ(tif()->tif_curstrip, 4294967295u);
  // The Software value went with the old directory, as the custom list belongs to it.
  EXPECT_EQ(TIFFGetTagListCount(tif()), 0);
  uint32 w;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_IMAGEWIDTH, &w), 0);
}

TEST_F(DirTest, DefaultingReleasesWhatTheDirectoryHeld) {
  // Run under the leak checker: nothing set here may be lost.
  uint16 t[2] = {0, 1};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_COLORMAP, t, t, t), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ARTIST, "a"), 1);
  // Success is 1 here, while TIFFCreateDirectory returns 0 for it.
  EXPECT_EQ(TIFFDefaultDirectory(tif()), 1);
  EXPECT_EQ(td()->td_colormap[0], nullptr);
  EXPECT_EQ(TIFFGetTagListCount(tif()), 0);
  // A codec selected for the previous directory is released by a new one.
  if (TIFFSetField(tif(), TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1) {
    // Besides the fields, the codec goes back to the default one.
    TIFFCreateDirectory(tif());
    uint16 c = 0;
    ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_COMPRESSION, &c), 1);
    EXPECT_EQ(c, COMPRESSION_NONE);
  }
}

TEST_F(DirTest, CustomDirectoryKnowsOnlyItsFields) {
  // Static, so that the descriptions outlive the handle, which the fixture closes only after the
  // test body has ended.
  static TIFFField fields[] = {
      {65400, 1, 1, TIFF_SHORT, 0, TIFF_SETGET_UINT16, TIFF_SETGET_UNDEFINED, FIELD_CUSTOM, 1, 0,
       const_cast<char*>("OnlyField"), nullptr},
  };
  static TIFFFieldArray array = {tfiatOther, 0, 1, fields};
  // From here on the handle knows the single field in `array` and none of the standard tags.
  EXPECT_EQ(TIFFCreateCustomDirectory(tif(), &array), 0);
  ASSERT_EQ(TIFFSetField(tif(), 65400u, 12), 1);
  uint16 v = 0;
  ASSERT_EQ(TIFFGetField(tif(), 65400u, &v), 1);
  EXPECT_EQ(v, 12);
  // Artist, tag 315, is an ordinary image field and so is unknown in this directory.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_ARTIST, "a"), 0);
  EXPECT_EQ(errors(), Diags({{"TIFFSetField", "mem.tif: Unknown tag 315"}}));
  EXPECT_EQ(tif()->tif_diroff, 0u);
}

TEST_F(DirTest, ExifDirectoryKnowsOnlyExifFields) {
  EXPECT_EQ(TIFFCreateEXIFDirectory(tif()), 0);
  // Passed as a double, as for the other rational fields, and returned as a float; hence the
  // comparison with 0.01f.
  ASSERT_EQ(TIFFSetField(tif(), EXIFTAG_EXPOSURETIME, 0.01), 1);
  float t = 0;
  ASSERT_EQ(TIFFGetField(tif(), EXIFTAG_EXPOSURETIME, &t), 1);
  EXPECT_EQ(t, 0.01f);
  // Even ImageWidth, tag 256, is unknown, because the Exif fields replace the image fields and are
  // not added to them.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEWIDTH, 1u), 0);
  EXPECT_EQ(errors(), Diags({{"TIFFSetField", "mem.tif: Unknown tag 256"}}));
  // The image defaults stay in the record.
  EXPECT_EQ(td()->td_compression, COMPRESSION_NONE);
  EXPECT_EQ(td()->td_bitspersample, 1);
}

// ---- Tag extender ----

const TIFFFieldInfo kExtenderFields[] = {
    {65100, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("ExtenderLong")},
};
int g_first_calls = 0;
int g_second_calls = 0;
// The extender that SecondExtender passes the call on to; null if there is none.
TIFFExtendProc g_previous = nullptr;

// Registers its field on every call, since a new directory starts with a fresh set of known
// fields.
void FirstExtender(TIFF* tif) {
  g_first_calls++;
  TIFFMergeFieldInfo(tif, kExtenderFields, 1);
}
// Shows how extenders are chained. The library holds only one at a time, so the newer one has to
// call the one it replaced.
void SecondExtender(TIFF* tif) {
  g_second_calls++;
  // The image registry is already set up when an extender runs.
  EXPECT_NE(TIFFFindField(tif, TIFFTAG_IMAGEWIDTH, TIFF_ANY), nullptr);
  // Without this call FirstExtender would no longer run and its field would be missing.
  if (g_previous) g_previous(tif);
}

// Puts back the extender that was installed before the test, whatever happens.
struct ExtenderRestore {
  TIFFExtendProc saved;
  // Runs also when a failed ASSERT leaves the test early, so later tests do not get this test's
  // extenders.
  ~ExtenderRestore() { TIFFSetTagExtender(saved); }
};

TEST_F(DirTest, ExtendersRunAtEveryDefaultingAndChain) {
  // The counters are global. The fixture opened its handle before any extender was installed, so
  // the counts start from 0 here.
  g_first_calls = g_second_calls = 0;
  TIFFExtendProc before = TIFFSetTagExtender(FirstExtender);
  ExtenderRestore restore{before};
  // Returns FirstExtender, the one just replaced, which completes the chain.
  g_previous = TIFFSetTagExtender(SecondExtender);
  EXPECT_EQ(g_previous, &FirstExtender);

  // One new directory means one call of each extender: the library calls the second, and that
  // calls the first.
  TIFFCreateDirectory(tif());
  EXPECT_EQ(g_first_calls, 1);
  EXPECT_EQ(g_second_calls, 1);
  ASSERT_EQ(TIFFSetField(tif(), 65100u, 42u), 1);
  uint32 v = 0;
  ASSERT_EQ(TIFFGetField(tif(), 65100u, &v), 1);
  EXPECT_EQ(v, 42u);
  TIFFCreateDirectory(tif());
  EXPECT_EQ(g_first_calls, 2);
  EXPECT_NE(TIFFFindField(tif(), 65100u, TIFF_ANY), nullptr);

  // Puts back the original extender and returns the one that was active.
  EXPECT_EQ(TIFFSetTagExtender(before), &SecondExtender);
  // Neither extender runs for this directory, so tag 65100 is unknown again and the count stays at
  // 2.
  TIFFCreateDirectory(tif());
  EXPECT_EQ(TIFFFindField(tif(), 65100u, TIFF_ANY), nullptr);
  EXPECT_EQ(g_first_calls, 2);
}

// ---- Custom values ----

TEST_F(DirTest, AsciiWithoutCountStoresTheNul) {
  // No count is passed for a text field: the length comes from the string, and "abc" is stored as
  // 4 bytes with its NUL.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEDESCRIPTION, "abc"), 1);
  // Index 0 is right because this is the only custom value set so far.
  const TIFFTagValue* tv = &td()->td_customValues[0];
  EXPECT_EQ(tv->count, 4);
  char* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_IMAGEDESCRIPTION, &got), 1);
  EXPECT_STREQ(got, "abc");
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEDESCRIPTION, static_cast<char*>(nullptr)), 0);
  EXPECT_EQ(errors(), Diags({SetErr("Null value pointer for \"ImageDescription\" tag")}));
}

TEST_F(DirTest, AnonymousFieldTakesA32BitCount) {
  // An unknown tag gets a made-up description of the given type, which lets it be set and read
  // like a known one.
  ASSERT_NE(_TIFFFindOrRegisterField(tif(), 65000, TIFF_SHORT), nullptr);
  uint16 vals[3] = {7, 8, 9};
  // The count goes in as a 32-bit number and must be read into one. The next test has a field
  // whose count is 16 bits wide.
  ASSERT_EQ(TIFFSetField(tif(), 65000u, 3u, vals), 1);
  uint32 n = 0;
  uint16* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), 65000u, &n, &got), 1);
  ASSERT_EQ(n, 3u);
  ASSERT_NE(got, vals);
  EXPECT_EQ(got[2], 9);
}

TEST_F(DirTest, SixteenBitCountFields) {
  uint16 iso[2] = {100, 200};
  ASSERT_EQ(TIFFCreateEXIFDirectory(tif()), 0);
  ASSERT_EQ(TIFFSetField(tif(), EXIFTAG_ISOSPEEDRATINGS, 2, iso), 1);
  // Must be 16 bits: with a wider variable the library would fill only a part of it, and nothing
  // in the call would tell.
  uint16 n = 0;
  uint16* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), EXIFTAG_ISOSPEEDRATINGS, &n, &got), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(got[1], 200);
}

TEST_F(DirTest, FixedCountArraysAndPairs) {
  float wp[2] = {0.3127f, 0.329f};
  // The field has a fixed count of 2, so neither setter nor getter passes a count.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_WHITEPOINT, wp), 1);
  float* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_WHITEPOINT, &got), 1);
  ASSERT_NE(got, wp);
  EXPECT_EQ(got[0], 0.3127f);
  EXPECT_EQ(got[1], 0.329f);

  // Also two values, but passed one by one and not as an array. Their getter fills two variables
  // and returns no pointer.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_DOTRANGE, 0, 255), 1);
  uint16 lo = 1, hi = 0;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_DOTRANGE, &lo, &hi), 1);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);

  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_INKSET, 2), 1);
  uint16 inkset = 0;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_INKSET, &inkset), 1);
  EXPECT_EQ(inkset, 2);
}

// Values set from the pointer TIFFGetField returned for the same field (trimming a
// prefix, a common idiom): the new value is copied before the old one is released.
TEST_F(DirTest, ValueSetFromItsOwnStorageIsCopiedBeforeTheOldOneGoes) {
  // "prefix: " is 8 characters long, which is where the 8 in the offsets below comes from. The
  // rest is long enough for damage from a block released too early to show.
  const std::string text = "prefix: the value of the field, long enough to span chunks";
  for (uint32 tag : {(uint32)TIFFTAG_IMAGEDESCRIPTION, (uint32)TIFFTAG_ARTIST}) {
    // Names the tag in any failure, since the loop runs the same lines for both.
    SCOPED_TRACE(tag);
    ASSERT_EQ(TIFFSetField(tif(), tag, text.c_str()), 1);
    char* d = nullptr;
    ASSERT_EQ(TIFFGetField(tif(), tag, &d), 1);
    // `d` points into the value being replaced. Releasing that value before copying would read
    // freed memory.
    ASSERT_EQ(TIFFSetField(tif(), tag, d + 8), 1);
    // Asked for again, as the old pointer is no longer valid after the set.
    ASSERT_EQ(TIFFGetField(tif(), tag, &d), 1);
    EXPECT_EQ(std::string(d), text.substr(8));
  }
  // A counted value, set again from its own storage less its first byte.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_XMLPACKET, static_cast<uint32>(text.size()), text.data()),
            1);
  uint32 n = 0;
  uint8* p = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_XMLPACKET, &n, &p), 1);
  // The count shrinks with the start: one byte less, beginning one byte later.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_XMLPACKET, n - 1, p + 1), 1);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_XMLPACKET, &n, &p), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), n), text.substr(1));
  // The shared copy helper too.
  char* s = nullptr;
  _TIFFsetString(&s, const_cast<char*>(text.c_str()));
  // Source and destination share one block, the same case as above without a directory.
  _TIFFsetString(&s, s + 8);
  EXPECT_EQ(std::string(s), text.substr(8));
  _TIFFfree(s);
  EXPECT_TRUE(errors().empty());
}

// A refused set leaves the field as it was, and a value that was never stored leaves no
// entry: the directory is written with the old values and no entry of count 0.
TEST_F(DirTest, RefusedSetLeavesTheFieldAsItWas) {
  // The four required image fields come first, so that the directory can really be written and
  // read back at the end.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGEWIDTH, 1u), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_IMAGELENGTH, 1u), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_BITSPERSAMPLE, 8), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ARTIST, "me"), 1);
  const uint8 xmp[3] = {'<', 'x', '>'};
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_XMLPACKET, 3u, xmp), 1);
  // Artist and XMLPacket are the custom values held at this point; the image fields above are not
  // in this list.
  const int entries = TIFFGetTagListCount(tif());

  // The first two calls hit fields that have a value, the other three hit fields that have none. A
  // null pointer and a count of 0 are tried in both groups.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_ARTIST, static_cast<char*>(nullptr)), 0);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_XMLPACKET, 0u, xmp), 0);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_COPYRIGHT, static_cast<char*>(nullptr)), 0);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_ICCPROFILE, 0u, xmp), 0);
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_RICHTIFFIPTC, 2u, static_cast<uint32*>(nullptr)), 0);
  // One message for each refused call.
  EXPECT_EQ(errors().size(), 5u);
  EXPECT_EQ(TIFFGetTagListCount(tif()), entries);
  char* a = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_ARTIST, &a), 1);
  EXPECT_STREQ(a, "me");
  uint32 n = 0;
  uint8* p = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_XMLPACKET, &n, &p), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), n), "<x>");
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_COPYRIGHT, &a), 0);

  // The image is 1 x 1 with one 8-bit sample, so this single byte is the whole strip, and writing
  // it returns 1.
  uint8 pixel = 7;
  ASSERT_EQ(TIFFWriteEncodedStrip(tif(), 0, &pixel, 1), 1);
  ASSERT_EQ(TIFFWriteDirectory(tif()), 1);
  // Closes the writer before its bytes are used, so that the file is complete.
  tif_.reset();
  ClearDiagnostics();
  MemStream in(stream_.bytes());
  TiffPtr rd(in.Open("r"));
  ASSERT_NE(rd, nullptr);
  ASSERT_EQ(TIFFGetField(rd.get(), TIFFTAG_ARTIST, &a), 1);
  EXPECT_STREQ(a, "me");
  ASSERT_EQ(TIFFGetField(rd.get(), TIFFTAG_XMLPACKET, &n, &p), 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(TIFFGetField(rd.get(), TIFFTAG_COPYRIGHT, &a), 0);
  EXPECT_EQ(TIFFGetField(rd.get(), TIFFTAG_ICCPROFILE, &n, &p), 0);
  // Reading the file back gives no warning, as would be expected if no entry without values had
  // been written.
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(DirTest, NullCountIsReportedAndLeavesNoValue) {
  uint8 byte = 1;
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_XMLPACKET, 0u, &byte), 0);
  // The numbers are those of the field's description: type 1 is BYTE, -3 stands for a variable
  // number with a 32-bit count, and passcount 1 means that callers pass the count.
  EXPECT_EQ(errors(),
            Diags({SetErr("Null count for \"XMLPacket\" (type 1, writecount -3, passcount 1)")}));
  uint32 n;
  uint8* p;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_XMLPACKET, &n, &p), 0);
}

TEST_F(DirTest, SettingAgainReplacesTheOneEntry) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SOFTWARE, "one"), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ARTIST, "me"), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SOFTWARE, "two"), 1);
  EXPECT_EQ(TIFFGetTagListCount(tif()), 2);
  // Software keeps its place at index 0: the value is replaced in the existing entry and not
  // appended after Artist.
  EXPECT_EQ(TIFFGetTagListEntry(tif(), 0), (uint32)TIFFTAG_SOFTWARE);
  char* s = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_SOFTWARE, &s), 1);
  EXPECT_STREQ(s, "two");
  // A refused value leaves the entry as it was.
  EXPECT_EQ(TIFFSetField(tif(), TIFFTAG_SOFTWARE, static_cast<char*>(nullptr)), 0);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_SOFTWARE, &s), 1);
  EXPECT_STREQ(s, "two");
  EXPECT_EQ(TIFFGetTagListCount(tif()), 2);
}

// The setter accepts 4 without complaint. The limit is applied on reading, where 3 samples cut the
// number to 3 and give a warning.
TEST_F(DirTest, NumberOfInksIsCappedBySamplesPerPixel) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 3), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_NUMBEROFINKS, 4), 1);
  uint16 n = 0;
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_NUMBEROFINKS, &n), 1);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(warnings(), Diags({{"_TIFFVGetField", "Truncating NumberOfInks from 4 to 3"}}));
}

// The entry is taken out of the middle of the list and the later ones move up, so Make goes from
// index 2 to 1 and the order is kept.
TEST_F(DirTest, UnsetCustomRemovesOnlyItsEntry) {
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SOFTWARE, "s"), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_ARTIST, "a"), 1);
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_MAKE, "m"), 1);
  ASSERT_EQ(TIFFUnsetField(tif(), TIFFTAG_ARTIST), 1);
  ASSERT_EQ(TIFFGetTagListCount(tif()), 2);
  EXPECT_EQ(TIFFGetTagListEntry(tif(), 0), (uint32)TIFFTAG_SOFTWARE);
  EXPECT_EQ(TIFFGetTagListEntry(tif(), 1), (uint32)TIFFTAG_MAKE);
  char* s = nullptr;
  EXPECT_EQ(TIFFGetField(tif(), TIFFTAG_ARTIST, &s), 0);
  ASSERT_EQ(TIFFGetField(tif(), TIFFTAG_MAKE, &s), 1);
  EXPECT_STREQ(s, "m");
}

// One value by value of every type, through client fields (count 1, no passcount).
struct TypeCase {
  const char* name;
  // Decides which variable type the test passes and reads.
  TIFFDataType type;
};

class CustomSingleValue : public DirTest, public ::testing::WithParamInterface<TypeCase> {
 protected:
  // Registers tag 65200 with the given type; `count` is used for both reading and writing. The
  // tests below that use it set this tag only.
  void Register(TIFFDataType type, short count, unsigned char passcount) {
    info_ = {65200, count, count, type, FIELD_CUSTOM, 1, passcount, const_cast<char*>("Client")};
    // Registration returns 0 on success and, as ClientFieldCountKinds shows, -1 on failure.
    ASSERT_EQ(TIFFMergeFieldInfo(tif(), &info_, 1), 0);
  }
  TIFFFieldInfo info_;
};

// Each case passes the C type that the library takes for the field type and reads into a variable
// of the stored width. The values are chosen so that a wrong width or a lost sign would change
// them.
TEST_P(CustomSingleValue, TravelsAtItsWidth) {
  const TIFFDataType type = GetParam().type;
  Register(type, 1, 0);
  const uint32 tag = 65200;
  int ok = 0;
  switch (type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED: {
      ASSERT_EQ(TIFFSetField(tif(), tag, 0x1ff), 1);  // truncated to 8 bits
      uint8 v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, 0xff);
      break;
    }
    case TIFF_SBYTE: {
      // Negative, so a getter that treated the byte as unsigned would give 251.
      ASSERT_EQ(TIFFSetField(tif(), tag, -5), 1);
      int8 v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, -5);
      break;
    }
    case TIFF_SHORT: {
      ASSERT_EQ(TIFFSetField(tif(), tag, 65535), 1);
      uint16 v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, 65535);
      break;
    }
    case TIFF_SSHORT: {
      ASSERT_EQ(TIFFSetField(tif(), tag, -300), 1);
      int16 v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, -300);
      break;
    }
    case TIFF_LONG:
    case TIFF_IFD: {
      // Above the signed 32-bit range, so the value must be handled as unsigned.
      ASSERT_EQ(TIFFSetField(tif(), tag, 4000000000u), 1);
      uint32 v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, 4000000000u);
      break;
    }
    case TIFF_SLONG: {
      // Needs more than 16 bits and a sign.
      ASSERT_EQ(TIFFSetField(tif(), tag, (int32)-70000), 1);
      int32 v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, -70000);
      break;
    }
    case TIFF_LONG8:
    case TIFF_IFD8: {
      // Needs more than 32 bits; cutting it down would leave 0.
      ASSERT_EQ(TIFFSetField(tif(), tag, (uint64)1 << 40), 1);
      uint64 v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, (uint64)1 << 40);
      break;
    }
    case TIFF_SLONG8: {
      ASSERT_EQ(TIFFSetField(tif(), tag, -((int64)1 << 40)), 1);
      int64 v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, -((int64)1 << 40));
      break;
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT: {
      ASSERT_EQ(TIFFSetField(tif(), tag, 1e300), 1);  // set as double, clamped
      // The two rational types are also returned as one float, not as numerator and denominator.
      float v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, FLT_MAX);
      break;
    }
    case TIFF_DOUBLE: {
      // The same 1e300 that is clamped for the float types fits a double and comes back unchanged.
      ASSERT_EQ(TIFFSetField(tif(), tag, 1e300), 1);
      double v = 0;
      ok = TIFFGetField(tif(), tag, &v);
      EXPECT_EQ(v, 1e300);
      break;
    }
    // A type added to the list below without a case of its own fails here and is not skipped in
    // silence.
    default:
      FAIL();
  }
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, CustomSingleValue,
    ::testing::Values(TypeCase{"Byte", TIFF_BYTE}, TypeCase{"Undefined", TIFF_UNDEFINED},
                      TypeCase{"SByte", TIFF_SBYTE}, TypeCase{"Short", TIFF_SHORT},
                      TypeCase{"SShort", TIFF_SSHORT}, TypeCase{"Long", TIFF_LONG},
                      TypeCase{"Ifd", TIFF_IFD}, TypeCase{"SLong", TIFF_SLONG},
                      TypeCase{"Long8", TIFF_LONG8}, TypeCase{"Ifd8", TIFF_IFD8},
                      TypeCase{"SLong8", TIFF_SLONG8}, TypeCase{"Rational", TIFF_RATIONAL},
                      TypeCase{"SRational", TIFF_SRATIONAL}, TypeCase{"Float", TIFF_FLOAT},
                      TypeCase{"Double", TIFF_DOUBLE}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// The count constant in a description decides how the count travels: TIFF_SPP takes it from
// SamplesPerPixel and passes none, TIFF_VARIABLE2 uses 32 bits and TIFF_VARIABLE uses 16 bits on
// reading.
TEST_F(DirTest, ClientFieldCountKinds) {
  static const TIFFFieldInfo fields[] = {
      {65210, TIFF_SPP, TIFF_SPP, TIFF_SHORT, FIELD_CUSTOM, 1, 0,
       const_cast<char*>("PerSampleShorts")},
      {65211, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("CountedText")},
      {65212, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("ShortCountedText")},
      {65213, 1, 1, TIFF_NOTYPE, FIELD_CUSTOM, 1, 0, const_cast<char*>("Typeless")},
  };
  // A field of a type that holds no values is refused; the others are registered.
  EXPECT_EQ(TIFFMergeFieldInfo(tif(), fields, 4), -1);
  EXPECT_EQ(errors(),
            Diags({{"TIFFMergeFieldInfo",
                    "Cannot register field \"Typeless\" (tag 65213): its type holds no values"}}));
  ClearDiagnostics();
  // Set before the array, since its length is taken from here.
  ASSERT_EQ(TIFFSetField(tif(), TIFFTAG_SAMPLESPERPIXEL, 3), 1);

  uint16 ps[3] = {1, 2, 3};
  ASSERT_EQ(TIFFSetField(tif(), 65210u, ps), 1);
  uint16* got = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), 65210u, &got), 1);
  EXPECT_EQ(got[2], 3);

  // A counted string is stored as given: here with an inner NUL and no final one.
  ASSERT_EQ(TIFFSetField(tif(), 65211u, 3u, "a\0b"), 1);
  uint32 n32 = 0;
  char* text = nullptr;
  ASSERT_EQ(TIFFGetField(tif(), 65211u, &n32, &text), 1);
  EXPECT_EQ(n32, 3u);
  EXPECT_EQ(std::string(text, 3), std::string("a\0b", 3));

  // The count of 3 includes the NUL after "xy", so the result can be compared as a C string.
  ASSERT_EQ(TIFFSetField(tif(), 65212u, 3u, "xy"), 1);
  uint16 n16 = 0;
  ASSERT_EQ(TIFFGetField(tif(), 65212u, &n16, &text), 1);
  EXPECT_EQ(n16, 3);
  EXPECT_STREQ(text, "xy");

  // The refused field must not have been registered in part.
  EXPECT_EQ(TIFFFindField(tif(), 65213u, TIFF_ANY), nullptr);

  // A count that the 16-bit getter could not hand back is refused, not truncated.
  ClearDiagnostics();
  std::vector<char> big(70000, 'x');
  // 70000 does not fit 16 bits and would be handed back as 4464.
  EXPECT_EQ(TIFFSetField(tif(), 65212u, 70000u, big.data()), 0);
  // The same bytes and count are accepted by the field whose count has 32 bits.
  EXPECT_EQ(TIFFSetField(tif(), 65211u, 70000u, big.data()), 1);
  EXPECT_EQ(errors(), Diags({SetErr("Bad value 70000 for \"ShortCountedText\" tag")}));
}

// ---- Copy helpers ----

TEST(CopyHelpers, ReplaceFreeAndHandleNull) {
  uint16* w = nullptr;
  uint16 src[3] = {1, 2, 3};
  // The number counts elements, not bytes. The helper replaces what `w` points to with a copy of
  // its own.
  _TIFFsetShortArray(&w, src, 3);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[2], 3);
  // A null source releases the old copy and leaves null, which is how a value is cleared.
  _TIFFsetShortArray(&w, nullptr, 3);
  EXPECT_EQ(w, nullptr);
  double* d = nullptr;
  double dsrc[2] = {1.5, 2.5};
  _TIFFsetDoubleArray(&d, dsrc, 2);
  EXPECT_EQ(d[1], 2.5);
  // A count of 0 does the same, even though the source is not null.
  _TIFFsetDoubleArray(&d, dsrc, 0);
  EXPECT_EQ(d, nullptr);
  char* s = nullptr;
  _TIFFsetString(&s, const_cast<char*>("text"));
  EXPECT_STREQ(s, "text");
  _TIFFsetString(&s, nullptr);
  EXPECT_EQ(s, nullptr);
  float* f = nullptr;
  float fsrc[1] = {0.5f};
  _TIFFsetFloatArray(&f, fsrc, 1);
  EXPECT_EQ(f[0], 0.5f);
  // The copy comes from the library's allocator, so it is given back through the matching
  // function.
  _TIFFfree(f);
  uint32* l = nullptr;
  uint32 lsrc[1] = {7};
  _TIFFsetLongArray(&l, lsrc, 1);
  EXPECT_EQ(l[0], 7u);
  _TIFFfree(l);
  void* b = nullptr;
  // Here the number is in bytes: 4 covers the one 32-bit value.
  _TIFFsetByteArray(&b, lsrc, 4);
  EXPECT_EQ(memcmp(b, lsrc, 4), 0);
  _TIFFfree(b);
}

// ---- Strile arrays ----

TEST_F(DirTest, StrileArraysAllocateZeroedAndGrowKeepingValues) {
  TIFFStrileArrays sa = {};
  ASSERT_EQ(_TIFFStrilesAlloc(tif(), &sa, 3, "for counts", "for offsets"), 1);
  // One size serves both arrays, offsets and byte counts, which are kept at equal length.
  EXPECT_EQ(sa.td_stripoffsetbyteallocsize, 3u);
  for (uint32 i = 0; i < 3; i++) {
    EXPECT_EQ(_TIFFStrileOffsetAt(&sa, i), 0u);
    EXPECT_EQ(_TIFFStrileByteCountAt(&sa, i), 0u);
  }
  // Entry 2 gets offset 100 and byte count 7, the values followed through the steps below.
  _TIFFStrileSet(&sa, 2, 100, 7);
  // Grows from 3 to 5 entries. The old ones stay, and the new entries 3 and 4 get the fill value
  // in both arrays.
  ASSERT_EQ(_TIFFStrilesGrow(&sa, 3, 5, ~uint64_t(0)), 1);
  EXPECT_EQ(sa.td_stripoffsetbyteallocsize, 5u);
  EXPECT_EQ(_TIFFStrileOffsetAt(&sa, 2), 100u);
  EXPECT_EQ(_TIFFStrileByteCountAt(&sa, 2), 7u);
  EXPECT_EQ(_TIFFStrileOffsetAt(&sa, 3), ~uint64_t(0));
  EXPECT_EQ(_TIFFStrileByteCountAt(&sa, 4), ~uint64_t(0));

  // The arrays move into another record, which frees what it held.
  TIFFStrileArrays other = {};
  ASSERT_EQ(_TIFFStrilesGrow(&other, 0, 1, 0), 1);  // absent arrays are allocated
  _TIFFStrilesTakeArrays(&other, &sa);
  // The source is left empty, so the arrays have a single owner and cannot be released twice.
  EXPECT_EQ(sa.td_stripoffset_p, nullptr);
  EXPECT_EQ(sa.td_stripoffsetbyteallocsize, 0u);
  EXPECT_EQ(other.td_stripoffsetbyteallocsize, 5u);
  EXPECT_EQ(_TIFFStrileOffsetAt(&other, 2), 100u);
  // Allocating again replaces (and frees) what the record held.
  ASSERT_EQ(_TIFFStrilesAlloc(tif(), &other, 2, "for counts", "for offsets"), 1);
  EXPECT_EQ(other.td_stripoffsetbyteallocsize, 2u);
  // Entry 1 is zero again: the new arrays start out cleared and take over nothing.
  EXPECT_EQ(_TIFFStrileOffsetAt(&other, 1), 0u);

  // A grow that cannot be done leaves an empty record, without a message.
  EXPECT_EQ(_TIFFStrilesGrow(&other, 6, 5, 0), 0);
  EXPECT_EQ(other.td_stripoffset_p, nullptr);
  EXPECT_EQ(other.td_stripbytecount_p, nullptr);
  EXPECT_EQ(other.td_stripoffsetbyteallocsize, 0u);
  // An allocation of no entries counts as a failure and also leaves the record empty.
  EXPECT_EQ(_TIFFStrilesAlloc(tif(), &other, 0, "a", "b"), 0);
  EXPECT_EQ(other.td_stripoffset_p, nullptr);
  EXPECT_TRUE(errors().empty());
}

TEST_F(DirTest, StrileArrayPadAndPlaceholders) {
  // Comes from the library's allocator because the call below may move the array, which is also
  // why it takes the address of the pointer.
  uint64* a = static_cast<uint64*>(_TIFFmalloc(2 * sizeof(uint64)));
  a[0] = 11;
  a[1] = 12;
  // Lengthens the array from 2 to 4 entries and fills the new ones with 0.
  ASSERT_EQ(_TIFFStrileArrayPad(tif(), &a, 2, 4), 1);
  EXPECT_EQ(a[1], 12u);
  EXPECT_EQ(a[2], 0u);
  EXPECT_EQ(a[3], 0u);
  _TIFFfree(a);

  // A record counts as a placeholder when both saved entries carry their tag but a count of 0. An
  // all-zero record has no tags and so is none.
  TIFFStrileArrays sa = {};
  EXPECT_FALSE(_TIFFStrilesArePlaceholders(&sa));
  sa.td_stripoffset_entry.tdir_tag = TIFFTAG_STRIPOFFSETS;
  sa.td_stripbytecount_entry.tdir_tag = TIFFTAG_STRIPBYTECOUNTS;
  EXPECT_TRUE(_TIFFStrilesArePlaceholders(&sa));
  // A count in just one of the two entries is enough to end the placeholder state.
  sa.td_stripbytecount_entry.tdir_count = 1;
  EXPECT_FALSE(_TIFFStrilesArePlaceholders(&sa));
  // Clears the saved entries as well as the arrays, so the record can be used afresh.
  _TIFFStrilesFree(&sa);
  EXPECT_EQ(sa.td_stripbytecount_entry.tdir_tag, 0u);
}

}  // namespace
