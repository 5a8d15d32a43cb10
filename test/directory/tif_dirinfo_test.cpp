// Field registry: built-in tables, setup and merge, lookups by tag and name,
// anonymous fields, the legacy merge interface, codec validity, type widths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "tiffiop.h"

namespace {

// A handle opened for writing over an in-memory stream: opening installs
// the image field registry, closing releases whatever the registry owns.
class Registry : public ::testing::Test {
 protected:
  // Mode "w" makes the library create a fresh directory, which is why no file content has to be
  // prepared. An ASSERT failing in here stops the test body from running, so tests can use tif_
  // without a null check.
  void SetUp() override {
    handle_.reset(stream_.Open("w", "registry.tif"));
    ASSERT_NE(handle_, nullptr);
    tif_ = handle_.get();
    ASSERT_TRUE(errors().empty());
  }

  // Closes the handle while capture_ and stream_ are still alive. Everything a test registers by
  // pointer must therefore outlive the test body, because the registry is released here, after the
  // body has returned.
  void TearDown() override { handle_.reset(); }

  // Rebuilds the registry from the image table and drops whatever was registered before. The table
  // has 153 rows but one tag occurs twice, so 152 fields remain. A failing ASSERT returns only
  // from this helper, not from the test that called it.
  void setupImage() {
    _TIFFSetupFields(tif_, _TIFFGetFields());
    ASSERT_EQ(tif_->tif_nfields, 152u);
  }

  // The errors gathered so far in this test, in the order they were reported. Nothing here clears
  // them, so an exact comparison has to come before further calls that are expected to fail.
  const varnex_test::Diags& errors() const { return capture_.errors(); }

  // Declaration order matters: members are destroyed in reverse, so the capture and the stream
  // outlive the handle, whose closing may still write data or report errors.
  varnex_test::DiagnosticsCapture capture_;
  varnex_test::MemStream stream_;
  varnex_test::TiffPtr handle_;
  // Borrowed from handle_, which owns it; it dangles once TearDown has run.
  TIFF* tif_ = nullptr;
};

// Tells whether k belongs to one family of array kinds. It relies on each family being twelve
// consecutive enumerators that start with the ASCII one, so first must be a ..._ASCII value;
// inserting or reordering enumerators breaks the test's rules silently.
bool isGroup(TIFFSetGetFieldType k, int first) { return k >= first && k < first + 12; }

// ---- Built-in tables ----

TEST(FieldTables, ArraysDescribeThemselves) {
  const TIFFFieldArray* img = _TIFFGetFields();
  const TIFFFieldArray* exif = _TIFFGetExifFields();
  ASSERT_NE(img, nullptr);
  ASSERT_NE(exif, nullptr);
  EXPECT_EQ(img->type, tfiatImage);
  // Zero marks a static table. An array built for a client by TIFFMergeFieldInfo reports its
  // element count here instead.
  EXPECT_EQ(img->allocated_size, 0u);
  // Counts rows, not distinct tags, so it is one more than the number of fields a setup registers.
  EXPECT_EQ(img->count, 153u);
  EXPECT_EQ(exif->type, tfiatExif);
  EXPECT_EQ(exif->allocated_size, 0u);
  EXPECT_EQ(exif->count, 56u);
}

// Consistency rules that every row of both tables obeys; a mistyped row
// (count, kind or passcount) breaks one of them.
TEST(FieldTables, RowsAreConsistent) {
  for (const TIFFFieldArray* arr : {_TIFFGetFields(), _TIFFGetExifFields()}) {
    for (uint32 i = 0; i < arr->count; i++) {
      const TIFFField& f = arr->fields[i];
      SCOPED_TRACE(f.field_name);
      EXPECT_EQ(f.reserved, 0u);
      ASSERT_NE(f.field_name, nullptr);
      // The fax tags in this range are exempt because their rows carry a real get kind, for
      // instance UINT32 for FaxRecvParams and ASCII for FaxSubAddress.
      const bool faxGet = f.field_tag >= TIFFTAG_FAXRECVPARAMS && f.field_tag <= TIFFTAG_FAXDCS;
      if (!faxGet) {
        EXPECT_EQ(f.get_field_type, TIFF_SETGET_UNDEFINED);
      }
      // C16 kinds take a 16-bit count from the caller ahead of the array, so the row must say both
      // "variable" and "count is passed".
      if (isGroup(f.set_field_type, TIFF_SETGET_C16_ASCII)) {
        EXPECT_EQ(f.field_readcount, TIFF_VARIABLE);
        EXPECT_EQ(f.field_passcount, 1);
      }
      // The same rule with a 32-bit count, which is what TIFF_VARIABLE2 stands for. Mixing the two
      // would make the variadic set and get calls read a count of the wrong width.
      if (isGroup(f.set_field_type, TIFF_SETGET_C32_ASCII)) {
        EXPECT_EQ(f.field_readcount, TIFF_VARIABLE2);
        EXPECT_EQ(f.field_passcount, 1);
      }
      // C0 kinds pass a bare array with no count, so its length must be fixed in the row and equal
      // for reading and writing. ImageLayer with 2 and 2 is such a row; a count of 1 would be a
      // scalar kind instead.
      if (isGroup(f.set_field_type, TIFF_SETGET_C0_ASCII)) {
        EXPECT_GE(f.field_readcount, 2);
        EXPECT_EQ(f.field_readcount, f.field_writecount);
        EXPECT_EQ(f.field_passcount, 0);
      }
      // The two values are passed as separate arguments rather than as an array, as for
      // PageNumber.
      if (f.set_field_type == TIFF_SETGET_UINT16_PAIR) {
        EXPECT_EQ(f.field_readcount, 2);
      }
      // A string without a passed count is taken as NUL-terminated even when the row fixes its
      // length: DateTime has count 20 and still uses the plain ASCII kind.
      if (f.field_type == TIFF_ASCII && f.field_passcount == 0) {
        EXPECT_EQ(f.set_field_type, TIFF_SETGET_ASCII);
      }
      // EXIF fields have no dedicated member in the directory structure, so they all share the
      // custom slot.
      if (arr == _TIFFGetExifFields()) {
        EXPECT_EQ(f.field_bit, FIELD_CUSTOM);
      }
    }
  }
}

// Expected content of one registered row. The cases are filled in by position, so the member order
// here must match the initialisers below.
struct RowCase {
  uint32 tag;
  const char* name;
  // Negative counts are markers, not lengths: -1 is TIFF_VARIABLE, -2 is TIFF_SPP (one value per
  // sample) and -3 is TIFF_VARIABLE2.
  int readcount, writecount;
  TIFFDataType type;
  TIFFSetGetFieldType set, get;
  // Different tags may share a bit: StripOffsets and TileOffsets both use FIELDBIT_STRIPOFFSETS,
  // and Matteing uses that of ExtraSamples.
  int bit, ok, pass;
};

// The rows whose shape is easy to get wrong.
const RowCase kOddRows[] = {
    {TIFFTAG_COMPRESSION, "Compression", -1, 1, TIFF_SHORT, TIFF_SETGET_UINT16,
     TIFF_SETGET_UNDEFINED, FIELDBIT_COMPRESSION, 0, 0},
    {TIFFTAG_STRIPOFFSETS, "StripOffsets", -1, -1, TIFF_LONG8, TIFF_SETGET_UNDEFINED,
     TIFF_SETGET_UNDEFINED, FIELDBIT_STRIPOFFSETS, 0, 0},
    {TIFFTAG_TILEOFFSETS, "TileOffsets", -1, 1, TIFF_LONG8, TIFF_SETGET_UNDEFINED,
     TIFF_SETGET_UNDEFINED, FIELDBIT_STRIPOFFSETS, 0, 0},
    {TIFFTAG_TILEBYTECOUNTS, "TileByteCounts", -1, 1, TIFF_LONG8, TIFF_SETGET_UNDEFINED,
     TIFF_SETGET_UNDEFINED, FIELDBIT_STRIPBYTECOUNTS, 0, 0},
    {TIFFTAG_MINSAMPLEVALUE, "MinSampleValue", -2, -1, TIFF_SHORT, TIFF_SETGET_UINT16,
     TIFF_SETGET_UNDEFINED, FIELDBIT_MINSAMPLEVALUE, 1, 0},
    {TIFFTAG_SMINSAMPLEVALUE, "SMinSampleValue", -2, -1, TIFF_NOTYPE, TIFF_SETGET_DOUBLE,
     TIFF_SETGET_UNDEFINED, FIELDBIT_SMINSAMPLEVALUE, 1, 0},
    {TIFFTAG_PAGENUMBER, "PageNumber", 2, 2, TIFF_SHORT, TIFF_SETGET_UINT16_PAIR,
     TIFF_SETGET_UNDEFINED, FIELDBIT_PAGENUMBER, 1, 0},
    {TIFFTAG_TRANSFERFUNCTION, "TransferFunction", -1, -1, TIFF_SHORT, TIFF_SETGET_OTHER,
     TIFF_SETGET_UNDEFINED, FIELDBIT_TRANSFERFUNCTION, 1, 0},
    {TIFFTAG_DATETIME, "DateTime", 20, 20, TIFF_ASCII, TIFF_SETGET_ASCII, TIFF_SETGET_UNDEFINED,
     FIELDBIT_CUSTOM, 1, 0},
    {TIFFTAG_SUBIFD, "SubIFD", -1, -1, TIFF_IFD8, TIFF_SETGET_C16_IFD8, TIFF_SETGET_UNDEFINED,
     FIELDBIT_SUBIFD, 1, 1},
    {TIFFTAG_INKNAMES, "InkNames", -1, -1, TIFF_ASCII, TIFF_SETGET_C16_ASCII, TIFF_SETGET_UNDEFINED,
     FIELDBIT_INKNAMES, 1, 1},
    {TIFFTAG_EXTRASAMPLES, "ExtraSamples", -1, -1, TIFF_SHORT, TIFF_SETGET_C16_UINT16,
     TIFF_SETGET_UNDEFINED, FIELDBIT_EXTRASAMPLES, 0, 1},
    {TIFFTAG_CLIPPATH, "ClipPath", -1, -3, TIFF_BYTE, TIFF_SETGET_UNDEFINED, TIFF_SETGET_UNDEFINED,
     FIELD_CUSTOM, 0, 1},
    {TIFFTAG_XCLIPPATHUNITS, "XClipPathUnits", 1, 1, TIFF_SLONG, TIFF_SETGET_UNDEFINED,
     TIFF_SETGET_UNDEFINED, FIELD_CUSTOM, 0, 0},
    {TIFFTAG_MATTEING, "Matteing", 1, 1, TIFF_SHORT, TIFF_SETGET_UINT16, TIFF_SETGET_UNDEFINED,
     FIELDBIT_EXTRASAMPLES, 0, 0},
    {TIFFTAG_DATATYPE, "DataType", -2, -1, TIFF_SHORT, TIFF_SETGET_UINT16, TIFF_SETGET_UNDEFINED,
     FIELDBIT_SAMPLEFORMAT, 0, 0},
    {TIFFTAG_ICCPROFILE, "ICC Profile", -3, -3, TIFF_UNDEFINED, TIFF_SETGET_C32_UINT8,
     TIFF_SETGET_UNDEFINED, FIELD_CUSTOM, 0, 1},
    {TIFFTAG_FAXRECVPARAMS, "FaxRecvParams", 1, 1, TIFF_LONG, TIFF_SETGET_UINT32,
     TIFF_SETGET_UINT32, FIELD_CUSTOM, 1, 0},
    {TIFFTAG_FAXSUBADDRESS, "FaxSubAddress", -1, -1, TIFF_ASCII, TIFF_SETGET_ASCII,
     TIFF_SETGET_ASCII, FIELD_CUSTOM, 1, 0},
    {TIFFTAG_INTEROPERABILITYIFD, "InteroperabilityIFDOffset", 1, 1, TIFF_IFD8,
     TIFF_SETGET_UNDEFINED, TIFF_SETGET_UNDEFINED, FIELD_CUSTOM, 0, 0},
    {TIFFTAG_BESTQUALITYSCALE, "BestQualityScale", 1, 1, TIFF_RATIONAL, TIFF_SETGET_DOUBLE,
     TIFF_SETGET_UNDEFINED, FIELD_CUSTOM, 0, 0},
    {TIFFTAG_PERSAMPLE, "PerSample", 0, 0, TIFF_SHORT, TIFF_SETGET_UNDEFINED, TIFF_SETGET_UNDEFINED,
     FIELDBIT_IGNORE, 1, 0},
    {TIFFTAG_IMAGELAYER, "ImageLayer", 2, 2, TIFF_LONG, TIFF_SETGET_C0_UINT32,
     TIFF_SETGET_UNDEFINED, FIELD_CUSTOM, 0, 0},
};

// Joins the handle fixture with a table row as parameter, so each row runs as its own test on a
// fresh handle.
class OddRow : public Registry, public ::testing::WithParamInterface<RowCase> {};

TEST_P(OddRow, RegisteredAsStored) {
  const RowCase& c = GetParam();
  setupImage();
  // TIFF_NOTYPE matches a field of any type, so a wrong type shows up in the comparison below
  // instead of as a failed lookup.
  const TIFFField* f = TIFFFindField(tif_, c.tag, TIFF_NOTYPE);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(TIFFFieldName(f), c.name);
  EXPECT_EQ(TIFFFieldTag(f), c.tag);
  EXPECT_EQ(TIFFFieldReadCount(f), c.readcount);
  EXPECT_EQ(TIFFFieldWriteCount(f), c.writecount);
  EXPECT_EQ(TIFFFieldDataType(f), c.type);
  EXPECT_EQ(f->set_field_type, c.set);
  EXPECT_EQ(f->get_field_type, c.get);
  EXPECT_EQ(f->field_bit, c.bit);
  EXPECT_EQ(f->field_oktochange, c.ok);
  EXPECT_EQ(TIFFFieldPassCount(f), c.pass);
}

INSTANTIATE_TEST_SUITE_P(ImageTable, OddRow, ::testing::ValuesIn(kOddRows));

// Compares addresses, not contents: a reader follows this pointer to know which table describes
// the nested directory. A GPS directory has no table here, hence the null pointer.
TEST_F(Registry, SubfieldsPointAtTheDescribedArrays) {
  setupImage();
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_SUBIFD, TIFF_NOTYPE)->field_subfields, _TIFFGetFields());
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_EXIFIFD, TIFF_NOTYPE)->field_subfields,
            _TIFFGetExifFields());
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_GPSIFD, TIFF_NOTYPE)->field_subfields, nullptr);
}

// ---- Setup and lookup by tag ----

TEST_F(Registry, ImageSetupSortsAndSkipsDuplicateXClipPathUnits) {
  // Opening for writing has set the registry up with the image fields.
  ASSERT_EQ(tif_->tif_nfields, 152u);
  // A strict comparison checks two things at once: the tags ascend, and no tag is registered
  // twice.
  for (size_t i = 1; i < tif_->tif_nfields; i++)
    EXPECT_LT(tif_->tif_fields[i - 1]->field_tag, tif_->tif_fields[i]->field_tag);
  EXPECT_EQ(tif_->tif_fields[0]->field_tag, TIFFTAG_SUBFILETYPE);
  // Index 151 is the last of 152 fields; together with index 0 it pins both ends of the sorted
  // array.
  EXPECT_EQ(tif_->tif_fields[151]->field_tag, TIFFTAG_PERSAMPLE);
  const TIFFField* x = TIFFFindField(tif_, TIFFTAG_XCLIPPATHUNITS, TIFF_NOTYPE);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->field_type, TIFF_SLONG);
  // Only the SLONG definition is registered, so asking for another type under the same tag finds
  // nothing.
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_XCLIPPATHUNITS, TIFF_SBYTE), nullptr);
  EXPECT_TRUE(errors().empty());
}

// A setup replaces the registry instead of adding to it. After switching to the EXIF table even
// ImageWidth is unknown.
TEST_F(Registry, ExifSetupReplacesImageFields) {
  setupImage();
  _TIFFSetupFields(tif_, _TIFFGetExifFields());
  EXPECT_EQ(tif_->tif_nfields, 56u);
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE), nullptr);
  const TIFFField* f = TIFFFindField(tif_, EXIFTAG_OECF, TIFF_NOTYPE);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->field_name, "OptoelectricConversionFactor");
}

// The built-in tables are sorted once per process; a setup gives the same registry as
// merging the table into an empty one, and each handle owns its copy.
TEST_F(Registry, BuiltinSetupEqualsMergingTheTable) {
  for (const TIFFFieldArray* arr : {_TIFFGetFields(), _TIFFGetExifFields()}) {
    SCOPED_TRACE(arr->count);
    _TIFFSetupFields(tif_, arr);
    // Copies the pointers out, because _TIFFFreeFields releases the array they are stored in. The
    // descriptors themselves belong to the static table and stay valid.
    const std::vector<TIFFField*> setup(tif_->tif_fields, tif_->tif_fields + tif_->tif_nfields);
    _TIFFFreeFields(tif_);
    // The return value is the number of rows offered, not the number added: 153 for the image
    // table although only 152 end up registered.
    ASSERT_EQ(_TIFFMergeFields(tif_, arr->fields, arr->count), static_cast<int>(arr->count));
    const std::vector<TIFFField*> merged(tif_->tif_fields, tif_->tif_fields + tif_->tif_nfields);
    // Compares descriptor addresses in order, so both paths must pick the same one of the two rows
    // that share a tag, not merely an equal tag.
    EXPECT_EQ(setup, merged);
    // Registering into one handle leaves the next setup as it was.
    _TIFFSetupFields(tif_, arr);
    // The image table and the EXIF table both lack tag 65000, so this call really inserts a field.
    // If the handle worked directly on a shared sorted array, the next setup would show it.
    ASSERT_NE(_TIFFFindOrRegisterField(tif_, 65000, TIFF_LONG), nullptr);
    _TIFFSetupFields(tif_, arr);
    EXPECT_EQ(std::vector<TIFFField*>(tif_->tif_fields, tif_->tif_fields + tif_->tif_nfields),
              setup);
  }
  EXPECT_TRUE(errors().empty());
}

// One lookup by tag and type. TIFF_NOTYPE as dt accepts any type; every other value must equal the
// registered type.
struct FindCase {
  uint32 tag;
  TIFFDataType dt;
  const char* name;  // nullptr: not found
};

// Covers both ends of the sorted tags (SubfileType, PerSample), a value below the first, one in a
// gap and one above the last. The largest 32-bit value would also expose tags being compared by
// signed subtraction. SMinSampleValue is stored with TIFF_NOTYPE, so asking for TIFF_DOUBLE
// misses, and Predictor is not part of the image table.
const FindCase kFindCases[] = {
    {TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE, "ImageWidth"},
    {TIFFTAG_IMAGEWIDTH, TIFF_LONG, "ImageWidth"},
    {TIFFTAG_IMAGEWIDTH, TIFF_SHORT, nullptr},
    {TIFFTAG_SUBFILETYPE, TIFF_NOTYPE, "SubfileType"},
    {TIFFTAG_IMAGELAYER, TIFF_LONG, "ImageLayer"},
    {TIFFTAG_BESTQUALITYSCALE, TIFF_RATIONAL, "BestQualityScale"},
    {TIFFTAG_PERSAMPLE, TIFF_NOTYPE, "PerSample"},
    {TIFFTAG_INDEXED, TIFF_SHORT, "Indexed"},
    {TIFFTAG_SMINSAMPLEVALUE, TIFF_DOUBLE, nullptr},
    {TIFFTAG_PREDICTOR, TIFF_NOTYPE, nullptr},
    {0, TIFF_NOTYPE, nullptr},
    {65000, TIFF_NOTYPE, nullptr},
    {0xFFFFFFFFu, TIFF_NOTYPE, nullptr},
};

TEST_F(Registry, FindFieldByTagAndType) {
  setupImage();
  for (const FindCase& c : kFindCases) {
    SCOPED_TRACE(c.tag);
    const TIFFField* f = TIFFFindField(tif_, c.tag, c.dt);
    if (c.name == nullptr) {
      EXPECT_EQ(f, nullptr);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_STREQ(f->field_name, c.name);
    }
  }
  EXPECT_TRUE(errors().empty());  // TIFFFindField is silent
}

TEST_F(Registry, CacheHoldsLastHitAndMissClearsIt) {
  setupImage();
  const TIFFField* w = TIFFFindField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE);
  // Repeated lookups of one tag are common, so the last descriptor found is remembered in the
  // handle.
  EXPECT_EQ(tif_->tif_foundfield, w);
  // A cached descriptor is not returned for a different type.
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_SHORT), nullptr);
  // A miss resets the pointer rather than keeping the earlier hit, so the lookup after it has to
  // search the registry again and still must return the same descriptor.
  EXPECT_EQ(tif_->tif_foundfield, nullptr);
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_LONG), w);
  EXPECT_EQ(TIFFFindField(tif_, 65000, TIFF_NOTYPE), nullptr);
  EXPECT_EQ(tif_->tif_foundfield, nullptr);
}

TEST_F(Registry, FailedSetupLeavesEmptyRegistry) {
  // Gives the old registry a heap-allocated descriptor, so that the failing setup also has
  // something to free.
  _TIFFFindOrRegisterField(tif_, 65000, TIFF_LONG);  // released by the setup
  // C++ has no zero-length arrays, so one blank element supplies a valid address; the count of 0
  // says that it must not be used.
  static TIFFField none[1] = {};
  const TIFFFieldArray empty = {tfiatOther, 0, 0, none};
  _TIFFSetupFields(tif_, &empty);
  EXPECT_EQ(errors(), varnex_test::Diags({{"_TIFFSetupFields", "Setting up field info failed"}}));
  EXPECT_EQ(tif_->tif_nfields, 0u);
  // Lookups on an empty registry must simply miss, by tag and by name, without touching a field
  // array that may not exist.
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE), nullptr);
  EXPECT_EQ(_TIFFFindFieldByName(tif_, "ImageWidth", TIFF_NOTYPE), nullptr);
  // The registry recovers with the next setup.
  setupImage();
}

TEST_F(Registry, FieldWithTagReportsUnknownTag) {
  setupImage();
  ASSERT_NE(TIFFFieldWithTag(tif_, TIFFTAG_COPYRIGHT), nullptr);
  EXPECT_TRUE(errors().empty());
  // Decimal 12345; the message prints the tag in hexadecimal.
  EXPECT_EQ(TIFFFieldWithTag(tif_, 0x3039), nullptr);
  EXPECT_EQ(errors(),
            varnex_test::Diags({{"TIFFFieldWithTag", "Internal error, unknown tag 0x3039"}}));
}

// ---- Lookup by name ----

TEST_F(Registry, FieldWithName) {
  setupImage();
  struct {
    const char* name;
    uint32 tag;
  } cases[] = {{"ImageWidth", TIFFTAG_IMAGEWIDTH},
               {"ICC Profile", TIFFTAG_ICCPROFILE},
               {"XClipPathUnits", TIFFTAG_XCLIPPATHUNITS},
               {"PerSample", TIFFTAG_PERSAMPLE},
               {"ImageLayer", TIFFTAG_IMAGELAYER}};
  // The names cover the first and last parts of the table, one containing a space and the tag that
  // has two rows.
  for (const auto& c : cases) {
    const TIFFField* f = TIFFFieldWithName(tif_, c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->field_tag, c.tag);
    // Lookups by name fill the same cache as lookups by tag, so either kind can be answered from a
    // hit of the other.
    EXPECT_EQ(tif_->tif_foundfield, f);
  }
  EXPECT_TRUE(errors().empty());

  EXPECT_EQ(TIFFFieldWithName(tif_, "NoSuchField"), nullptr);
  EXPECT_EQ(errors(),
            varnex_test::Diags({{"TIFFFieldWithName", "Internal error, unknown tag NoSuchField"}}));
  // Names compare exactly.
  EXPECT_EQ(TIFFFieldWithName(tif_, "imagewidth"), nullptr);
  // The registered name is "ICC Profile", with a space; leaving it out is a miss.
  EXPECT_EQ(TIFFFieldWithName(tif_, "ICCProfile"), nullptr);
}

TEST_F(Registry, FindFieldByNameHonoursType) {
  setupImage();
  EXPECT_NE(_TIFFFindFieldByName(tif_, "ImageWidth", TIFF_LONG), nullptr);
  EXPECT_EQ(_TIFFFindFieldByName(tif_, "ImageWidth", TIFF_SHORT), nullptr);
  // The cache is checked by name too.
  const TIFFField* w = _TIFFFindFieldByName(tif_, "ImageWidth", TIFF_NOTYPE);
  // The line above has just cached ImageWidth, so a shortcut that compared only the name would
  // wrongly return it for TIFF_SHORT.
  EXPECT_EQ(_TIFFFindFieldByName(tif_, "ImageWidth", TIFF_SHORT), nullptr);
  EXPECT_EQ(_TIFFFindFieldByName(tif_, "ImageWidth", TIFF_NOTYPE), w);
}

// Compares tags, not addresses, because the image table has two rows for XClipPathUnits and only
// one of them is registered. Going through the row's own address would fail for the other.
TEST_F(Registry, EveryTableNameResolvesToItsTag) {
  for (const TIFFFieldArray* arr : {_TIFFGetFields(), _TIFFGetExifFields()}) {
    _TIFFSetupFields(tif_, arr);
    for (uint32 i = 0; i < arr->count; i++) {
      const TIFFField* f = TIFFFieldWithName(tif_, arr->fields[i].field_name);
      ASSERT_NE(f, nullptr) << arr->fields[i].field_name;
      EXPECT_EQ(f->field_tag, arr->fields[i].field_tag);
    }
  }
  EXPECT_TRUE(errors().empty());
}

// ---- Merging ----

TEST_F(Registry, MergeKeepsRegisteredTagAndReturnsCount) {
  setupImage();
  // Static because the registry keeps pointers to the caller's descriptors instead of copying
  // them, and the handle is closed only after this function has returned.
  static TIFFField mine[] = {
      {TIFFTAG_IMAGEDESCRIPTION, -1, -1, TIFF_BYTE, 0, TIFF_SETGET_C16_UINT8, TIFF_SETGET_UNDEFINED,
       FIELD_CUSTOM, 1, 1, const_cast<char*>("MyDescription"), nullptr},
  };
  const TIFFField* before = TIFFFindField(tif_, TIFFTAG_IMAGEDESCRIPTION, TIFF_NOTYPE);
  // Returns 1, the number of rows offered, although the tag is already known and nothing is added.
  // The result cannot be used to tell whether a definition took effect.
  EXPECT_EQ(_TIFFMergeFields(tif_, mine, 1), 1);
  EXPECT_EQ(tif_->tif_nfields, 152u);
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_IMAGEDESCRIPTION, TIFF_NOTYPE), before);
  // The rejected definition is not kept as an alternative for its own type either.
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_IMAGEDESCRIPTION, TIFF_BYTE), nullptr);
}

TEST_F(Registry, MergeAddsNewTagsSortedAndSkipsRepeatsWithinOneCall) {
  setupImage();
  // The tags are deliberately out of order, and 60001 comes twice with different types, so both
  // the sorting and the check for repeats inside one call are exercised.
  static TIFFField mine[] = {
      {60001, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UNDEFINED, FIELD_CUSTOM, 1, 0,
       const_cast<char*>("Second"), nullptr},
      {1300, 1, 1, TIFF_SHORT, 0, TIFF_SETGET_UINT16, TIFF_SETGET_UNDEFINED, FIELD_CUSTOM, 1, 0,
       const_cast<char*>("First"), nullptr},
      {60001, 1, 1, TIFF_DOUBLE, 0, TIFF_SETGET_DOUBLE, TIFF_SETGET_UNDEFINED, FIELD_CUSTOM, 1, 0,
       const_cast<char*>("SecondAgain"), nullptr},
  };
  // The cache is cleared by a merge.
  TIFFFindField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE);
  EXPECT_EQ(_TIFFMergeFields(tif_, mine, 3), 3);
  EXPECT_EQ(tif_->tif_foundfield, nullptr);
  // 152 image fields plus the two distinct new tags.
  EXPECT_EQ(tif_->tif_nfields, 154u);
  for (size_t i = 1; i < tif_->tif_nfields; i++)
    EXPECT_LT(tif_->tif_fields[i - 1]->field_tag, tif_->tif_fields[i]->field_tag);
  // The first of two equal tags wins, and the registry points straight into the caller's array.
  EXPECT_EQ(TIFFFindField(tif_, 60001, TIFF_NOTYPE), &mine[0]);
  EXPECT_EQ(TIFFFindField(tif_, 60001, TIFF_DOUBLE), nullptr);
  EXPECT_EQ(TIFFFindField(tif_, 1300, TIFF_SHORT), &mine[1]);
  EXPECT_EQ(TIFFFieldWithName(tif_, "SecondAgain"), nullptr);
}

// ---- Anonymous fields ----

TEST_F(Registry, FindOrRegisterCreatesAnonymousFieldOnce) {
  setupImage();
  // An unknown tag gets a made-up descriptor, so that a value of any length can still be read and
  // written. Only the type comes from the caller; the rest is generic.
  const TIFFField* f = _TIFFFindOrRegisterField(tif_, 65000, TIFF_SHORT);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->field_name, "Tag 65000");
  EXPECT_EQ(f->field_tag, 65000u);
  // The length is unknown, so the count is passed explicitly and is 32 bits wide, matching the C32
  // kinds below.
  EXPECT_EQ(f->field_readcount, TIFF_VARIABLE2);
  EXPECT_EQ(f->field_writecount, TIFF_VARIABLE2);
  EXPECT_EQ(f->field_type, TIFF_SHORT);
  EXPECT_EQ(f->set_field_type, TIFF_SETGET_C32_UINT16);
  EXPECT_EQ(f->get_field_type, TIFF_SETGET_C32_UINT16);
  EXPECT_EQ(f->field_bit, FIELD_CUSTOM);
  EXPECT_EQ(f->field_oktochange, 1);
  EXPECT_EQ(f->field_passcount, 1);
  EXPECT_EQ(f->field_subfields, nullptr);
  EXPECT_EQ(tif_->tif_nfields, 153u);

  // A second request finds the existing descriptor, so the count stays at 153 and earlier pointers
  // remain valid.
  EXPECT_EQ(_TIFFFindOrRegisterField(tif_, 65000, TIFF_SHORT), f);
  EXPECT_EQ(TIFFFieldWithName(tif_, "Tag 65000"), f);
  EXPECT_EQ(tif_->tif_nfields, 153u);

  // A new setup releases the anonymous descriptor (checked by the leak
  // checker of the sanitizer build).
  setupImage();
  // From here on f points to freed memory, so only the tag is looked up and f is not used again.
  EXPECT_EQ(TIFFFindField(tif_, 65000, TIFF_NOTYPE), nullptr);
}

// The requested type is only a preference: when the tag is known with another type, that field is
// returned and no second one is added. A caller that asked for TIFF_SHORT gets the TIFF_LONG
// descriptor here and must look at its type.
TEST_F(Registry, FindOrRegisterWithOtherTypeOfKnownTagReturnsRegisteredField) {
  setupImage();
  const TIFFField* w = TIFFFindField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE);
  EXPECT_EQ(_TIFFFindOrRegisterField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_SHORT), w);
  EXPECT_EQ(tif_->tif_nfields, 152u);
}

// Rationals are handed over as float arrays, and both IFD types use the 64-bit kind, although
// TIFF_IFD takes four bytes on disk. A type number without a definition, such as 14, still gives a
// descriptor, but of undefined kind.
TEST_F(Registry, AnonymousKindFollowsType) {
  struct {
    TIFFDataType type;
    TIFFSetGetFieldType kind;
  } cases[] = {
      {TIFF_BYTE, TIFF_SETGET_C32_UINT8},
      {TIFF_UNDEFINED, TIFF_SETGET_C32_UINT8},
      {TIFF_ASCII, TIFF_SETGET_C32_ASCII},
      {TIFF_SHORT, TIFF_SETGET_C32_UINT16},
      {TIFF_LONG, TIFF_SETGET_C32_UINT32},
      {TIFF_RATIONAL, TIFF_SETGET_C32_FLOAT},
      {TIFF_SRATIONAL, TIFF_SETGET_C32_FLOAT},
      {TIFF_FLOAT, TIFF_SETGET_C32_FLOAT},
      {TIFF_SBYTE, TIFF_SETGET_C32_SINT8},
      {TIFF_SSHORT, TIFF_SETGET_C32_SINT16},
      {TIFF_SLONG, TIFF_SETGET_C32_SINT32},
      {TIFF_DOUBLE, TIFF_SETGET_C32_DOUBLE},
      {TIFF_IFD, TIFF_SETGET_C32_IFD8},
      {TIFF_IFD8, TIFF_SETGET_C32_IFD8},
      {TIFF_LONG8, TIFF_SETGET_C32_UINT64},
      {TIFF_SLONG8, TIFF_SETGET_C32_SINT64},
      {TIFF_NOTYPE, TIFF_SETGET_UNDEFINED},
      {static_cast<TIFFDataType>(14), TIFF_SETGET_UNDEFINED},
  };
  for (const auto& c : cases) {
    TIFFField* f = _TIFFCreateAnonField(tif_, 40000, c.type);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->set_field_type, c.kind) << c.type;
    EXPECT_EQ(f->get_field_type, c.kind) << c.type;
    EXPECT_EQ(f->field_type, c.type);
    EXPECT_STREQ(f->field_name, "Tag 40000");
    // The name is a separate allocation, so it must be freed before the descriptor that holds the
    // pointer to it. Here the test is the owner, since the field was not registered.
    _TIFFfree(f->field_name);
    _TIFFfree(f);
  }
  EXPECT_EQ(tif_->tif_nfields, 152u);  // creating does not register
}

// ---- Legacy merge interface ----

struct KindCase {
  TIFFDataType type;
  // These types match the members of TIFFFieldInfo; an int here would be a narrowing error in the
  // braced initialiser that uses it.
  short count;
  unsigned char passcount;
  TIFFSetGetFieldType kind;
  // False for definitions whose values could never be stored: the merge refuses them.
  bool merged = true;
};

// The count picks the form: TIFF_VARIABLE with a passed count gives C16, TIFF_VARIABLE2 gives C32,
// 1 gives a scalar, and a larger number without a passed count gives C0. So SHORT with 3 becomes
// C0_UINT16 and SHORT with 1 becomes UINT16. Contradictory mixes, such as count 1 with a passed
// count, give an undefined kind but are still merged; a count of 0 and TIFF_NOTYPE are refused.
const KindCase kKindCases[] = {
    {TIFF_SHORT, TIFF_VARIABLE, 1, TIFF_SETGET_C16_UINT16},
    {TIFF_SHORT, 3, 0, TIFF_SETGET_C0_UINT16},
    {TIFF_SHORT, TIFF_SPP, 0, TIFF_SETGET_UNDEFINED},
    {TIFF_SHORT, TIFF_SPP, 1, TIFF_SETGET_UNDEFINED},
    {TIFF_SHORT, 1, 0, TIFF_SETGET_UINT16},
    {TIFF_SHORT, 1, 1, TIFF_SETGET_UNDEFINED},
    {TIFF_SHORT, 0, 0, TIFF_SETGET_UNDEFINED, false},
    {TIFF_ASCII, TIFF_VARIABLE, 0, TIFF_SETGET_ASCII},
    {TIFF_ASCII, TIFF_VARIABLE, 1, TIFF_SETGET_C16_ASCII},
    {TIFF_ASCII, TIFF_VARIABLE2, 0, TIFF_SETGET_UNDEFINED},
    {TIFF_ASCII, 1, 0, TIFF_SETGET_ASCII},
    {TIFF_ASCII, 20, 0, TIFF_SETGET_C0_ASCII},
    {TIFF_BYTE, 1, 0, TIFF_SETGET_UINT8},
    {TIFF_UNDEFINED, TIFF_VARIABLE2, 1, TIFF_SETGET_C32_UINT8},
    {TIFF_SBYTE, 4, 0, TIFF_SETGET_C0_SINT8},
    {TIFF_SSHORT, 1, 0, TIFF_SETGET_SINT16},
    {TIFF_LONG, TIFF_VARIABLE2, 1, TIFF_SETGET_C32_UINT32},
    {TIFF_SLONG, TIFF_VARIABLE, 1, TIFF_SETGET_C16_SINT32},
    {TIFF_RATIONAL, 1, 0, TIFF_SETGET_FLOAT},
    {TIFF_SRATIONAL, 2, 0, TIFF_SETGET_C0_FLOAT},
    {TIFF_FLOAT, TIFF_VARIABLE, 1, TIFF_SETGET_C16_FLOAT},
    {TIFF_DOUBLE, 1, 0, TIFF_SETGET_DOUBLE},
    {TIFF_DOUBLE, TIFF_VARIABLE, 1, TIFF_SETGET_C16_DOUBLE},
    {TIFF_IFD, 1, 0, TIFF_SETGET_IFD8},
    {TIFF_IFD8, TIFF_VARIABLE, 1, TIFF_SETGET_C16_IFD8},
    {TIFF_LONG8, 1, 0, TIFF_SETGET_UINT64},
    {TIFF_SLONG8, 6, 0, TIFF_SETGET_C0_SINT64},
    {TIFF_NOTYPE, 1, 0, TIFF_SETGET_UNDEFINED, false},
};

class LegacyKind : public Registry, public ::testing::WithParamInterface<KindCase> {};

TEST_P(LegacyKind, MergeFieldInfoDerivesKind) {
  const KindCase& c = GetParam();
  // Checks the derivation on its own first, so that a wrong rule can be told from a fault in the
  // merge.
  EXPECT_EQ(_TIFFSetGetType(c.type, c.count, c.passcount), c.kind);

  setupImage();
  // Static because the handle refers to this name until it is closed after the test body.
  static char name[] = "ClientField";
  const TIFFFieldInfo info[] = {
      {60000, c.count, c.count, c.type, FIELD_CUSTOM, 1, c.passcount, name}};
  if (!c.merged) {
    // A refused definition leaves one error and no field behind.
    EXPECT_EQ(TIFFMergeFieldInfo(tif_, info, 1), -1);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].module, "TIFFMergeFieldInfo");
    EXPECT_EQ(TIFFFindField(tif_, 60000, TIFF_NOTYPE), nullptr);
    return;
  }
  // Success is 0 here, unlike _TIFFMergeFields, which returns a count.
  ASSERT_EQ(TIFFMergeFieldInfo(tif_, info, 1), 0);
  const TIFFField* f = TIFFFindField(tif_, 60000, TIFF_NOTYPE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->set_field_type, c.kind);
  EXPECT_EQ(f->get_field_type, c.kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LegacyKind, ::testing::ValuesIn(kKindCases));

TEST_F(Registry, MergeFieldInfoCopiesDescriptorsIntoOwnArray) {
  setupImage();
  static char a[] = "ClientA";
  static char b[] = "ClientB";
  // This array can be an ordinary local: its entries are converted into descriptors that the
  // handle owns. Only the name strings have to live longer.
  const TIFFFieldInfo first[] = {
      {60010, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, a},
      {TIFFTAG_IMAGEWIDTH, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, b},
  };
  const TIFFFieldInfo second[] = {{60011, 2, 2, TIFF_LONG, FIELD_CUSTOM, 0, 0, b}};
  ASSERT_EQ(TIFFMergeFieldInfo(tif_, first, 2), 0);
  ASSERT_EQ(TIFFMergeFieldInfo(tif_, second, 1), 0);

  // Each call adds one entry to the list, whatever the number of fields it brings.
  ASSERT_EQ(tif_->tif_nfieldscompat, 2u);
  // Taken after both merges, since a further one could move the list and leave the reference
  // dangling.
  const TIFFFieldArray& arr = tif_->tif_fieldscompat[0];
  EXPECT_EQ(arr.type, tfiatOther);
  EXPECT_EQ(arr.allocated_size, 2u);
  // Includes the ImageWidth entry: it is converted like the other, though the registry ignores it
  // in favour of the built-in field.
  EXPECT_EQ(arr.count, 2u);
  EXPECT_EQ(tif_->tif_fieldscompat[1].count, 1u);

  const TIFFField* f = TIFFFindField(tif_, 60010, TIFF_ASCII);
  // The registry points into the legacy array, so that array must live as long as the fields
  // registered from it.
  ASSERT_EQ(f, &arr.fields[0]);
  EXPECT_EQ(f->field_name, a);  // the name is referenced, not copied
  EXPECT_EQ(f->field_readcount, TIFF_VARIABLE);
  EXPECT_EQ(f->field_bit, FIELD_CUSTOM);
  EXPECT_EQ(f->field_oktochange, 1);
  EXPECT_EQ(f->reserved, 0u);
  EXPECT_EQ(f->field_subfields, nullptr);
  // The built-in ImageWidth stays.
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE)->field_type, TIFF_LONG);
  // Two LONG values without a passed count make a fixed array kind.
  EXPECT_EQ(TIFFFindField(tif_, 60011, TIFF_NOTYPE)->set_field_type, TIFF_SETGET_C0_UINT32);
  EXPECT_EQ(tif_->tif_nfields, 154u);
}

// A client field may be named like the anonymous ones; it stays in the
// client's legacy array and is never freed on its own, neither by a new setup
// nor by closing the handle.
TEST_F(Registry, ClientFieldNamedLikeAnonymousIsNotFreed) {
  setupImage();
  static char other[] = "ClientOther";
  static char name[] = "Tag 60020";
  const TIFFFieldInfo info[] = {
      {60019, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, other},
      {60020, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name},
  };
  ASSERT_EQ(TIFFMergeFieldInfo(tif_, info, 2), 0);
  // Puts a truly anonymous field next to the client's one, so the release code meets both kinds,
  // with names of the same pattern.
  const TIFFField* anon = _TIFFFindOrRegisterField(tif_, 60021, TIFF_LONG);
  ASSERT_NE(anon, nullptr);
  const TIFFField* mine = TIFFFindField(tif_, 60020, TIFF_NOTYPE);
  ASSERT_NE(mine, nullptr);
  // Ownership is recorded in this flag and not guessed from the name. The client's descriptor lies
  // inside a larger array, so freeing it singly would hand the allocator an address it never gave
  // out.
  EXPECT_EQ(mine->field_allocated, 0);
  EXPECT_EQ(anon->field_allocated, 1);
  EXPECT_EQ(TIFFFindField(tif_, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE)->field_allocated, 0);

  setupImage();
  // Both fields leave the registry, but for different reasons of ownership: the anonymous one is
  // freed, while the client's array remains with the handle.
  EXPECT_EQ(TIFFFindField(tif_, 60020, TIFF_NOTYPE), nullptr);
  EXPECT_EQ(TIFFFindField(tif_, 60021, TIFF_NOTYPE), nullptr);
  // Registered again, it is released with the handle's legacy array at close.
  ASSERT_EQ(TIFFMergeFieldInfo(tif_, info, 2), 0);
  EXPECT_EQ(TIFFFindField(tif_, 60020, TIFF_NOTYPE)->field_allocated, 0);
  EXPECT_TRUE(errors().empty());
}

// No descriptor array can be made for an empty list: the call fails, and the
// list entry it added stays counted, empty, for the release code.
TEST_F(Registry, MergeFieldInfoOfNothingFailsWithEmptyEntry) {
  setupImage();
  static char name[] = "Unused";
  const TIFFFieldInfo info[] = {{60030, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, name}};
  EXPECT_EQ(TIFFMergeFieldInfo(tif_, info, 0), -1);
  ASSERT_FALSE(errors().empty());
  // Looks at the last error only, because the failed allocation may report one of its own before
  // this one.
  EXPECT_EQ(errors().back(),
            varnex_test::Diagnostic("TIFFMergeFieldInfo", "Failed to allocate fields array"));
  ASSERT_EQ(tif_->tif_nfieldscompat, 1u);
  // The entry must be readable as an empty array, otherwise closing the handle would walk over
  // undefined data.
  EXPECT_EQ(tif_->tif_fieldscompat[0].count, 0u);
  EXPECT_EQ(tif_->tif_fieldscompat[0].allocated_size, 0u);
  EXPECT_EQ(tif_->tif_fieldscompat[0].fields, nullptr);
  EXPECT_EQ(tif_->tif_nfields, 152u);
  // The list still grows normally afterwards.
  EXPECT_EQ(TIFFMergeFieldInfo(tif_, info, 1), 0);
  // The empty entry keeps its place, so the successful merge becomes the second one.
  EXPECT_EQ(tif_->tif_nfieldscompat, 2u);
  EXPECT_NE(TIFFFindField(tif_, 60030, TIFF_LONG), nullptr);
}

// ---- Codec-specific tags ----

struct CodecCase {
  // Expected answer for one pair: valid is 1 when the tag may be used with the compression scheme,
  // and 0 when it belongs to other codecs.
  uint16 compression;
  uint32 tag;
  int valid;
};

// General tags are accepted under every scheme tried, even the unknown number 12345, while codec
// tags need a matching one. The fax line-quality tags go with several fax schemes, but each
// options tag with only its own. JPEGTables belongs to the new JPEG scheme and the separate table
// tags to the old one, so the two sets exclude each other.
const CodecCase kCodecCases[] = {
    {COMPRESSION_LZW, TIFFTAG_PREDICTOR, 1},
    {COMPRESSION_LZW, TIFFTAG_GROUP3OPTIONS, 0},
    {COMPRESSION_LZW, TIFFTAG_IMAGEWIDTH, 1},
    {COMPRESSION_ADOBE_DEFLATE, TIFFTAG_PREDICTOR, 1},
    {COMPRESSION_DEFLATE, TIFFTAG_PREDICTOR, 1},
    {COMPRESSION_PIXARLOG, TIFFTAG_PREDICTOR, 1},
    {COMPRESSION_LZMA, TIFFTAG_PREDICTOR, 1},
    {COMPRESSION_ZSTD, TIFFTAG_PREDICTOR, 1},
    {COMPRESSION_WEBP, TIFFTAG_PREDICTOR, 1},
    {COMPRESSION_WEBP, TIFFTAG_JPEGTABLES, 0},
    {COMPRESSION_NONE, TIFFTAG_PREDICTOR, 0},
    {COMPRESSION_NONE, TIFFTAG_IMAGEWIDTH, 1},
    {COMPRESSION_NONE, TIFFTAG_LERC_PARAMETERS, 0},
    {COMPRESSION_PACKBITS, TIFFTAG_PREDICTOR, 0},
    {COMPRESSION_CCITTFAX3, TIFFTAG_GROUP3OPTIONS, 1},
    {COMPRESSION_CCITTFAX3, TIFFTAG_GROUP4OPTIONS, 0},
    {COMPRESSION_CCITTFAX3, TIFFTAG_BADFAXLINES, 1},
    {COMPRESSION_CCITTFAX3, TIFFTAG_PREDICTOR, 0},
    {COMPRESSION_CCITTFAX4, TIFFTAG_GROUP4OPTIONS, 1},
    {COMPRESSION_CCITTFAX4, TIFFTAG_GROUP3OPTIONS, 0},
    {COMPRESSION_CCITTFAX4, TIFFTAG_CLEANFAXDATA, 1},
    {COMPRESSION_CCITTRLE, TIFFTAG_CONSECUTIVEBADFAXLINES, 1},
    {COMPRESSION_CCITTRLE, TIFFTAG_GROUP3OPTIONS, 0},
    {COMPRESSION_CCITTRLEW, TIFFTAG_CLEANFAXDATA, 1},
    {COMPRESSION_CCITTRLEW, TIFFTAG_GROUP4OPTIONS, 0},
    {COMPRESSION_OJPEG, TIFFTAG_JPEGPROC, 1},
    {COMPRESSION_OJPEG, TIFFTAG_JPEGIFOFFSET, 1},
    {COMPRESSION_OJPEG, TIFFTAG_JPEGIFBYTECOUNT, 1},
    {COMPRESSION_OJPEG, TIFFTAG_JPEGRESTARTINTERVAL, 1},
    {COMPRESSION_OJPEG, TIFFTAG_JPEGQTABLES, 1},
    {COMPRESSION_OJPEG, TIFFTAG_JPEGDCTABLES, 1},
    {COMPRESSION_OJPEG, TIFFTAG_JPEGACTABLES, 1},
    {COMPRESSION_OJPEG, TIFFTAG_JPEGTABLES, 0},
    {COMPRESSION_JPEG, TIFFTAG_JPEGTABLES, 1},
    {COMPRESSION_JPEG, TIFFTAG_JPEGQTABLES, 0},
    {COMPRESSION_JPEG, TIFFTAG_PREDICTOR, 0},
    {COMPRESSION_LERC, TIFFTAG_LERC_PARAMETERS, 1},
    {COMPRESSION_LERC, TIFFTAG_PREDICTOR, 0},
    {COMPRESSION_JBIG, TIFFTAG_PREDICTOR, 0},
    {12345, TIFFTAG_JPEGTABLES, 0},
    {12345, TIFFTAG_COPYRIGHT, 1},
    {COMPRESSION_LZW, 516, 1},  // between the old-style JPEG tags: not codec-specific
};

TEST_F(Registry, CodecSpecificTagValidity) {
  for (const CodecCase& c : kCodecCases) {
    // Written straight into the directory: setting the tag through the public call would also
    // switch the handle's codec, which this check does not need.
    tif_->tif_dir.td_compression = c.compression;
    EXPECT_EQ(_TIFFCheckFieldIsValidForCodec(tif_, c.tag), c.valid)
        << "compression " << c.compression << " tag " << c.tag;
  }
}

// ---- Data type sizes ----

TEST(DataTypes, WidthOnDiskAndSizeInMemory) {
  // Width is the space of one value in the file, size that of one value in memory. They differ for
  // rationals, which take two 32-bit integers on disk but are held as a 4-byte float, and for
  // TIFF_NOTYPE, with width 1 but size 0.
  const struct {
    // Plain int, so that undefined numbers such as 14, 19 or -1 can be listed too; both functions
    // must answer 0 for them.
    int type, width, size;
  } cases[] = {{TIFF_NOTYPE, 1, 0},
               {TIFF_BYTE, 1, 1},
               {TIFF_ASCII, 1, 1},
               {TIFF_SHORT, 2, 2},
               {TIFF_LONG, 4, 4},
               {TIFF_RATIONAL, 8, 4},
               {TIFF_SBYTE, 1, 1},
               {TIFF_UNDEFINED, 1, 1},
               {TIFF_SSHORT, 2, 2},
               {TIFF_SLONG, 4, 4},
               {TIFF_SRATIONAL, 8, 4},
               {TIFF_FLOAT, 4, 4},
               {TIFF_DOUBLE, 8, 8},
               {TIFF_IFD, 4, 4},
               {14, 0, 0},
               {15, 0, 0},
               {TIFF_LONG8, 8, 8},
               {TIFF_SLONG8, 8, 8},
               {TIFF_IFD8, 8, 8},
               {19, 0, 0},
               {255, 0, 0},
               {-1, 0, 0}};
  for (const auto& c : cases) {
    const TIFFDataType t = static_cast<TIFFDataType>(c.type);
    EXPECT_EQ(TIFFDataWidth(t), c.width) << c.type;
    EXPECT_EQ(_TIFFDataSize(t), c.size) << c.type;
  }
}

// ---- Debug dump ----

TEST_F(Registry, PrintFieldInfoListsRegistry) {
  setupImage();
  char* buf = nullptr;
  size_t len = 0;
  // Collects the output in a growing heap buffer, since the function under test writes to a FILE.
  FILE* out = open_memstream(&buf, &len);
  ASSERT_NE(out, nullptr);
  _TIFFPrintFieldInfo(tif_, out);
  // Must come before buf and len are read: they are only brought up to date by a flush or close.
  std::fclose(out);
  const std::string text(buf, len);
  // The stream's buffer is malloc memory that passes to the caller, so it is released with free
  // once copied.
  std::free(buf);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("registry.tif: \n", 0), 0u);
  // Columns are the index, tag, read count, write count, type, field bit, change flag,
  // passed-count flag and name. Here type 4 is TIFF_LONG.
  EXPECT_NE(text.find("field[ 0]   254,  1,  1, 4,  5,  TRUE, FALSE, SubfileType\n"),
            std::string::npos);
  EXPECT_NE(text.find("field[ 4]   258, -1, -1, 3,  6, FALSE, FALSE, BitsPerSample\n"),
            std::string::npos);
  EXPECT_NE(text.find("field[151] 65563,  0,  0, 3,  0,  TRUE, FALSE, PerSample\n"),
            std::string::npos);
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  // One heading line and one line for each of the 152 fields.
  EXPECT_EQ(lines, 153u);
}

}  // namespace
