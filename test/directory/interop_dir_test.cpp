// Every interoperability file opens with the directory count, geometry and tags of its
// sidecar JSON, including its SubIFDs and its EXIF directory, whether the file is
// memory-mapped or read through the client procedures and whatever the strile loading
// mode. Copies written by Varnex (every directory, SubIFD and EXIF directory, every tag) do
// the same in each byte order, classic and BigTIFF, and the independent reader tifffile
// reports the same tags for a copy as for its original.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/flavours.h"
#include "support/json.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace {

using varnex_test::Json;

// Each stem must have both a .json and a .tif beside it, since the tests append both endings. The
// stems also become test name suffixes, so they must be unique and made of letters, digits and
// underscores, as GoogleTest requires.
std::vector<std::string> InteropNames() {
  return varnex_test::JsonFileStems(std::string(VARNEX_TEST_DIR) + "/interop");
}

// A tag value read back through TIFFGetField, flattened to numbers or a string.
struct TagValue {
  // Stays false when the tag has no descriptor or the directory does not hold it. ExpectTags tests
  // this before it looks at the value.
  bool present = false;
  // Selects the member that carries the value: `text` when true, `numbers` when false.
  bool is_string = false;
  std::string text;
  std::vector<double> numbers;
};

// Appends `count` elements to `numbers`. `type` gives the element's width in memory as the library
// hands it out, not its form in the file, so `data` must really hold that C type. A TIFF_SHORT
// count of 3 reads 6 bytes.
void AppendValues(TagValue* out, int type, const void* data, uint64_t count) {
  for (uint64_t i = 0; i < count; i++) {
    double v = 0;
    switch (type) {
      case TIFF_BYTE:
      case TIFF_UNDEFINED:
      case TIFF_ASCII:
        v = static_cast<const uint8_t*>(data)[i];
        break;
      case TIFF_SBYTE:
        v = static_cast<const int8_t*>(data)[i];
        break;
      case TIFF_SHORT:
        v = static_cast<const uint16_t*>(data)[i];
        break;
      case TIFF_SSHORT:
        v = static_cast<const int16_t*>(data)[i];
        break;
      case TIFF_LONG:
      case TIFF_IFD:
        v = static_cast<const uint32_t*>(data)[i];
        break;
      case TIFF_SLONG:
        v = static_cast<const int32_t*>(data)[i];
        break;
      // The library has already divided numerator by denominator and returns a float, so a
      // rational is read here as one 4-byte value and not as a pair.
      case TIFF_RATIONAL:
      case TIFF_SRATIONAL:
      case TIFF_FLOAT:
        v = static_cast<const float*>(data)[i];
        break;
      case TIFF_DOUBLE:
        v = static_cast<const double*>(data)[i];
        break;
      case TIFF_LONG8:
      case TIFF_IFD8:
        // A double holds integers exactly up to 2^53. Larger 64-bit values are rounded here.
        v = static_cast<double>(static_cast<const uint64_t*>(data)[i]);
        break;
      case TIFF_SLONG8:
        v = static_cast<double>(static_cast<const int64_t*>(data)[i]);
        break;
      // An unlisted type still adds one zero per element, so the size of `numbers` grows by
      // `count` whatever the type.
      default:
        break;
    }
    out->numbers.push_back(v);
  }
}

// Reads any field in the argument shape its descriptor implies.
TagValue GetTag(TIFF* tif, uint32_t tag) {
  TagValue r;
  // TIFF_ANY matches the tag whatever its registered data type. The descriptor found here then
  // decides how many pointers TIFFGetField needs, which it cannot check itself because they are
  // variadic.
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  if (fip == nullptr) return r;
  const int type = TIFFFieldDataType(fip);
  // The colour map comes back as three separate tables of 2^BitsPerSample entries. They are joined
  // red, green, blue as in the file: 8 bits give 256 entries each and 768 numbers in all.
  if (tag == TIFFTAG_COLORMAP) {
    uint16_t *red, *green, *blue, bps = 0;
    if (!TIFFGetField(tif, tag, &red, &green, &blue) ||
        !TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps))
      return r;
    const uint64_t n = uint64_t(1) << bps;
    AppendValues(&r, TIFF_SHORT, red, n);
    AppendValues(&r, TIFF_SHORT, green, n);
    AppendValues(&r, TIFF_SHORT, blue, n);
    r.present = true;
    return r;
  }
  // These tags return two separate uint16 values, not an array. The general path below would pass
  // one pointer, and the library would write the second value through an argument that was never
  // given.
  if (tag == TIFFTAG_YCBCRSUBSAMPLING || tag == TIFFTAG_PAGENUMBER ||
      tag == TIFFTAG_HALFTONEHINTS) {
    uint16_t a = 0, b = 0;
    if (!TIFFGetField(tif, tag, &a, &b)) return r;
    r.numbers = {double(a), double(b)};
    r.present = true;
    return r;
  }
  // Fields that pass a count return it before the data pointer. The count is a uint32 for
  // TIFF_VARIABLE2 and a uint16 otherwise, and the variable must have that exact width because the
  // library writes through its address.
  if (TIFFFieldPassCount(fip)) {
    void* data = nullptr;
    uint64_t count = 0;
    if (TIFFFieldReadCount(fip) == TIFF_VARIABLE2) {
      uint32_t c = 0;
      if (!TIFFGetField(tif, tag, &c, &data)) return r;
      count = c;
    } else {
      uint16_t c = 0;
      if (!TIFFGetField(tif, tag, &c, &data)) return r;
      count = c;
    }
    r.present = true;
    if (type == TIFF_ASCII) {
      r.is_string = true;
      const char* s = static_cast<const char*>(data);
      // The count may include the terminating NUL, or the text may lack one. strnlen stops at
      // whichever comes first, the NUL or the count.
      r.text.assign(s, strnlen(s, count));
    } else {
      AppendValues(&r, type, data, count);
    }
    return r;
  }
  if (type == TIFF_ASCII) {
    char* s = nullptr;
    if (!TIFFGetField(tif, tag, &s)) return r;
    r.present = r.is_string = true;
    r.text = s;
    return r;
  }
  if (TIFFFieldReadCount(fip) == 1) {
    // A single value is written straight into the caller's storage. Eight bytes aligned to 8 fit
    // the widest type that AppendValues reads, which then takes as many of them as `type` needs.
    alignas(8) uint8_t buf[8] = {};
    if (!TIFFGetField(tif, tag, buf)) return r;
    r.present = true;
    AppendValues(&r, type, buf, 1);
    return r;
  }
  void* data = nullptr;
  if (!TIFFGetField(tif, tag, &data)) return r;
  r.present = true;
  // What remains are arrays without a returned count. A positive read count is the length itself,
  // such as 6 for ReferenceBlackWhite. A negative one is a marker, and the length is then taken as
  // one value per sample, with 1 if SamplesPerPixel is absent.
  uint16_t spp = 1;
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  AppendValues(&r, type, data, TIFFFieldReadCount(fip) > 0 ? TIFFFieldReadCount(fip) : spp);
  return r;
}

// Compares the tags of a sidecar object ("tags" or "exif") with the current directory.
void ExpectTags(TIFF* tif, const Json& tags, const std::string& where) {
  // The keys are decimal tag numbers. The walk goes over the sidecar's tags, so a tag that is in
  // the file but not in the sidecar is not reported here.
  for (const auto& m : tags.members()) {
    const uint32_t tag = static_cast<uint32_t>(std::stoul(m.first));
    const Json& want = m.second;
    SCOPED_TRACE(where + " tag " + m.first);
    TagValue got = GetTag(tif, tag);
    // A failed ASSERT leaves this function but not its caller, so the remaining tags of this
    // directory go unchecked while the later checks still run.
    ASSERT_TRUE(got.present);
    if (want["type"].asString() == "ASCII") {
      ASSERT_TRUE(got.is_string);
      EXPECT_EQ(got.text, want["value"].asString());
      continue;
    }
    const std::string type = want["type"].asString();
    const Json& values = want["value"];
    // Must be fatal, because the loop below indexes `got.numbers` by the sidecar's size.
    ASSERT_EQ(got.numbers.size(), values.size());
    for (size_t i = 0; i < values.size(); i++) {
      // The sidecar stores a rational as a [numerator, denominator] pair, while the library gives
      // a float, so equality would fail for most fractions. For 72/1 the tolerance is about
      // 7.2e-5. The 1e-12 term keeps a little room when the expected value is 0.
      if (type == "RATIONAL" || type == "SRATIONAL") {
        const double expect = values[i][0].asDouble() / values[i][1].asDouble();
        EXPECT_NEAR(got.numbers[i], expect, 1e-6 * std::fabs(expect) + 1e-12) << "value " << i;
      } else if (type == "FLOAT") {
        // The expected value is rounded to float first, as the file stores it. Without that, 0.1
        // as a double would differ from 0.1 read as a float and widened.
        EXPECT_EQ(got.numbers[i], double(float(values[i].asDouble()))) << "value " << i;
      } else {
        EXPECT_EQ(got.numbers[i], values[i].asDouble()) << "value " << i;
      }
    }
  }
}

// The value of a 16-bit field, or the TIFF 6.0 default when the file omits it.
uint16_t GetU16Or(TIFF* tif, uint32_t tag, uint16_t absent) {
  uint16_t v = absent;
  return TIFFGetField(tif, tag, &v) ? v : absent;
}

// Checks whatever directory is current in `tif`, so the caller must have moved there first. It
// changes neither the directory nor the file position in the chain.
void ExpectImage(TIFF* tif, const Json& image) {
  const std::string where = "image " + image["path"].asString();
  SCOPED_TRACE(where);
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &u32));
  EXPECT_EQ(u32, image["width"].asUInt());
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &u32));
  EXPECT_EQ(u32, image["height"].asUInt());
  EXPECT_EQ(GetU16Or(tif, TIFFTAG_SAMPLESPERPIXEL, 1), image["samples_per_pixel"].asUInt());
  // The library keeps one bit depth and one sample format for all samples, so the first entry of
  // the sidecar's list is the one compared.
  EXPECT_EQ(GetU16Or(tif, TIFFTAG_BITSPERSAMPLE, 1), image["bits_per_sample"][0].asUInt());
  EXPECT_EQ(GetU16Or(tif, TIFFTAG_SAMPLEFORMAT, 1), image["sample_format"][0].asUInt());
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &u16));
  EXPECT_EQ(u16, image["photometric"].asUInt());
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &u16));
  EXPECT_EQ(u16, image["compression"].asUInt());
  EXPECT_EQ(GetU16Or(tif, TIFFTAG_PLANARCONFIG, 1), image["planar_config"].asUInt());
  // The Predictor field is registered by the codecs that support one, such as LZW and Deflate.
  // With other codecs the lookup would fail, so it is asked for just when the sidecar names a
  // value other than 1.
  if (image["predictor"].asUInt() != 1) {
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PREDICTOR, &u16));
    EXPECT_EQ(u16, image["predictor"].asUInt());
  }
  EXPECT_EQ(TIFFIsTiled(tif) != 0, image["tiled"].asBool());
  if (image["tiled"].asBool()) {
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_TILEWIDTH, &u32));
    EXPECT_EQ(u32, image["tile_width"].asUInt());
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_TILELENGTH, &u32));
    EXPECT_EQ(u32, image["tile_length"].asUInt());
    EXPECT_GT(TIFFNumberOfTiles(tif), 0u);
  } else {
    // A missing RowsPerStrip means one strip for the whole image, which TIFF expresses as 2^32-1.
    // Clamping to the height gives the effective value: for a height of 100, an absent tag gives
    // 100 and a tag of 64 gives 64.
    u32 = 0xFFFFFFFFu;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &u32);
    EXPECT_EQ(std::min<uint64_t>(u32, image["height"].asUInt()), image["rows_per_strip"].asUInt());
  }
  // Every strile has stored bytes inside the file.
  const uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t s = 0; s < striles; s++) {
    // Starts at 1 so that the first check below passes only if the call itself cleared it. In the
    // deferred and lazy modes these calls are also what makes the library load the strile arrays.
    int err = 1;
    EXPECT_NE(TIFFGetStrileOffsetWithErr(tif, s, &err), 0u) << "strile " << s;
    EXPECT_EQ(err, 0);
    EXPECT_NE(TIFFGetStrileByteCountWithErr(tif, s, &err), 0u) << "strile " << s;
    EXPECT_EQ(err, 0);
  }
  ExpectTags(tif, image["tags"], where);
}

// `mode` goes to TIFFOpen as it stands, and `label` names the pass in failure traces.
struct Mode {
  const char* mode;
  const char* label;
};

// Checks a file against a sidecar: the directory count, then the geometry and tags of
// every image of the main chain, of the SubIFDs of the first directory and of the EXIF
// directory. `big_endian` is the byte order the file must have.
void ExpectSidecar(const std::string& path, const Json& side, bool big_endian) {
  // "m" turns memory mapping off, "D" puts off loading the strile offsets and byte counts until
  // they are needed, and "O" loads just the part of those arrays that is asked for.
  const Mode modes[] = {
      {"r", "mapped"}, {"rm", "read procedures"}, {"rD", "deferred"}, {"rmO", "lazy"}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.label);
    // Installed before the file is opened, so that errors raised by the open itself count towards
    // the check at the end of the pass.
    varnex_test::DiagnosticsCapture diags;
    TIFF* tif = TIFFOpen(path.c_str(), m.mode);
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFIsBigEndian(tif) != 0, big_endian);

    // Main chain, in order.
    const Json& images = side["images"];
    std::vector<uint64_t> subifds;
    uint64_t exif_offset = 0;
    const Json* exif_json = nullptr;
    uint64_t main_count = 0;
    // TIFFOpen has already read the first directory, so the body runs before the first
    // TIFFReadDirectory. That call returns 0 at the end of the chain and ends the loop.
    do {
      const std::string path = std::to_string(main_count);
      for (const Json& image : images.items()) {
        // The sidecar lists main images and SubIFDs together. A main image has its plain index as
        // path, "0" or "1", so "0/sub0" never matches here. A directory with no entry is passed
        // over and shows up in the count check after the loop.
        if (image["path"].asString() != path) continue;
        ExpectImage(tif, image);
        if (main_count == 0) {
          uint16_t n = 0;
          uint64_t* offs = nullptr;
          // `offs` points into the library's current directory and does not survive the next
          // directory read, so the offsets are copied out at once.
          if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offs)) subifds.assign(offs, offs + n);
        }
        if (image.has("exif")) {
          // Just the offset is noted here. Reading the EXIF directory now would replace the
          // current directory and break the walk along the chain.
          ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif_offset));
          exif_json = &image["exif"];
        }
      }
      main_count++;
    } while (TIFFReadDirectory(tif));
    EXPECT_EQ(main_count, side["main_ifd_count"].asUInt());

    // SubIFDs of the first directory.
    size_t expected_subs = 0;
    for (const Json& image : images.items()) {
      const std::string path = image["path"].asString();
      // rfind with position 0 is a prefix test. The digits after the 5 characters "0/sub" are the
      // index into the SubIFD offsets: "0/sub2" gives k = 2.
      if (path.rfind("0/sub", 0) != 0) continue;
      expected_subs++;
      const size_t k = std::stoul(path.substr(5));
      ASSERT_LT(k, subifds.size());
      ASSERT_TRUE(TIFFSetSubDirectory(tif, subifds[k]));
      ExpectImage(tif, image);
    }
    // The loop proves that each listed SubIFD exists. This proves that the file has none beyond
    // them.
    EXPECT_EQ(subifds.size(), expected_subs);

    // The EXIF directory.
    if (exif_json != nullptr) {
      ASSERT_NE(exif_offset, 0u);
      // Comes last because it replaces both the current directory and the set of known fields with
      // the EXIF ones.
      ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exif_offset));
      ExpectTags(tif, *exif_json, "exif");
    }
    EXPECT_EQ(diags.errors(), varnex_test::Diags{});
    TIFFClose(tif);
  }
}

class InteropDir : public ::testing::TestWithParam<std::string> {};

TEST_P(InteropDir, OpensWithSidecarDirectoriesGeometryAndTags) {
  const std::string base = std::string(VARNEX_TEST_DIR) + "/interop/" + GetParam();
  Json side;
  std::string error;
  ASSERT_TRUE(Json::ParseFile(base + ".json", &side, &error)) << error;
  // "MM" is the mark of a big-endian TIFF header.
  ExpectSidecar(base + ".tif", side, side["byte_order"].asString() == "MM");
}

INSTANTIATE_TEST_SUITE_P(Files, InteropDir, ::testing::ValuesIn(InteropNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// ---- Copies written by Varnex ----

// Copies one field of the current directory of `in` to the current directory of `out`, in
// the argument shape of its descriptor. Returns "" or what failed.
std::string CopyTag(TIFF* in, TIFF* out, const TIFFField* f) {
  const uint32 tag = f->field_tag;
  const std::string name = f->field_name ? f->field_name : std::to_string(tag);
  // Kept apart so that the result can tell a failed read from a failed write.
  int got = 0, set = 0;
  switch (f->set_field_type) {
    case TIFF_SETGET_ASCII: {
      char* v = nullptr;
      got = TIFFGetField(in, tag, &v);
      if (got) set = TIFFSetField(out, tag, v);
      break;
    }
// The read needs a variable of the field's exact width, since the library writes through its
// address. The write passes the value as a variadic argument, where small integers travel as int
// and float as double. `Passed` spells out that promotion: a uint16 of 8 is read into two bytes
// and passed on as int 8.
#define VARNEX_COPY_SCALAR(kind, T, Passed)           \
  case kind: {                                        \
    T v = 0;                                          \
    got = TIFFGetField(in, tag, &v);                  \
    if (got) set = TIFFSetField(out, tag, Passed(v)); \
    break;                                            \
  }
      VARNEX_COPY_SCALAR(TIFF_SETGET_UINT8, uint8, int)
      VARNEX_COPY_SCALAR(TIFF_SETGET_SINT8, int8, int)
      VARNEX_COPY_SCALAR(TIFF_SETGET_UINT16, uint16, int)
      VARNEX_COPY_SCALAR(TIFF_SETGET_SINT16, int16, int)
      VARNEX_COPY_SCALAR(TIFF_SETGET_UINT32, uint32, uint32)
      VARNEX_COPY_SCALAR(TIFF_SETGET_SINT32, int32, int32)
      VARNEX_COPY_SCALAR(TIFF_SETGET_UINT64, uint64, uint64)
      VARNEX_COPY_SCALAR(TIFF_SETGET_IFD8, uint64, uint64)
      VARNEX_COPY_SCALAR(TIFF_SETGET_SINT64, int64, int64)
      VARNEX_COPY_SCALAR(TIFF_SETGET_FLOAT, float, double)
#undef VARNEX_COPY_SCALAR
    case TIFF_SETGET_DOUBLE: {
      double v = 0;
      // These fields are always set from a double, but those stored as another type, such as the
      // rational XResolution, are returned as float. Reading one into `v` directly would fill 4 of
      // its 8 bytes and leave a meaningless number.
      if (f->field_type == TIFF_DOUBLE || f->field_type == TIFF_NOTYPE) {
        got = TIFFGetField(in, tag, &v);
      } else {
        float fv = 0;
        got = TIFFGetField(in, tag, &fv);
        v = fv;
      }
      if (got) set = TIFFSetField(out, tag, v);
      break;
    }
    case TIFF_SETGET_UINT16_PAIR: {
      uint16 a = 0, b = 0;
      got = TIFFGetField(in, tag, &a, &b);
      if (got) set = TIFFSetField(out, tag, int(a), int(b));
      break;
    }
    case TIFF_SETGET_C16_ASCII: {
      char* v = nullptr;
      got = TIFFGetField(in, tag, &v);
      // The read gives a pointer without a length, but the write needs one. strlen would not do,
      // because ink names are separated by NULs and it would stop after the first, so the length
      // comes from the directory itself.
      if (got) set = TIFFSetField(out, tag, in->tif_dir.td_inknameslen, v);
      break;
    }
    case TIFF_SETGET_OTHER: {
      uint16 *a = nullptr, *b = nullptr, *c = nullptr;
      got = TIFFGetField(in, tag, &a, &b, &c);
      // When the read fills just the first table, as for a single-channel TransferFunction, `b`
      // and `c` stay null and the first table stands in for them.
      if (got) set = TIFFSetField(out, tag, a, b ? b : a, c ? c : a);
      break;
    }
    default: {
      void* v = nullptr;
      // The array shapes: a bare pointer, or a count and a pointer, with the count as uint32 or
      // uint16 by the same rule as in GetTag. The memory belongs to `in`, and TIFFSetField makes
      // its own copy.
      if (!f->field_passcount) {
        got = TIFFGetField(in, tag, &v);
        if (got) set = TIFFSetField(out, tag, v);
      } else if (f->field_readcount == TIFF_VARIABLE2) {
        uint32 n = 0;
        got = TIFFGetField(in, tag, &n, &v);
        if (got) set = TIFFSetField(out, tag, n, v);
      } else {
        uint16 n = 0;
        got = TIFFGetField(in, tag, &n, &v);
        if (got) set = TIFFSetField(out, tag, int(n), v);
      }
      break;
    }
  }
  if (!got) return "cannot get " + name;
  return set ? "" : "cannot set " + name;
}

// Offsets and byte counts describe where data lies in one particular file. The raw writes in
// CopyData produce new ones for the copy, so the old ones must not be carried over.
bool IsStrileTag(uint32 tag) {
  return tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS ||
         tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS;
}

// Copies every field of the current directory of `in`: the standard ones in tag order (so
// that Compression precedes the codec's fields), then the custom values, registering the
// anonymous ones in `out`. `names` keeps the names of those registrations alive.
std::string CopyFields(TIFF* in, TIFF* out, std::deque<std::string>* names) {
  for (size_t i = 0; i < in->tif_nfields; i++) {
    const TIFFField* f = in->tif_fields[i];
    // Tags above 0xFFFF are the library's pseudo-tags, which are settings and not file contents.
    // Custom fields wait for the second loop, and ExtraSamples is copied along with
    // SamplesPerPixel below.
    if (f->field_tag > 0xFFFF || f->field_bit == FIELD_CUSTOM || f->field_bit == FIELDBIT_IGNORE ||
        IsStrileTag(f->field_tag) || !TIFFFieldSet(in, f->field_bit) ||
        f->field_tag == TIFFTAG_EXTRASAMPLES ||
        f->field_tag == TIFFTAG_OSUBFILETYPE)  // read as SubfileType
      continue;
    // A tag can be registered several times with different data types. The table is sorted by tag,
    // so the duplicates are neighbours, and comparing with the previous entry is enough to copy
    // the value once.
    if (i > 0 && in->tif_fields[i - 1]->field_tag == f->field_tag) continue;
    // ExtraSamples right after SamplesPerPixel: the per-sample tables depend on it.
    const std::string err = CopyTag(in, out, f);
    if (!err.empty()) return err;
    // In tag order ExtraSamples (338) would come after TransferFunction (301), whose number of
    // tables the library derives from the samples that are not extra. An empty ExtraSamples has no
    // array and is left out.
    if (f->field_tag == TIFFTAG_SAMPLESPERPIXEL && TIFFFieldSet(in, FIELDBIT_EXTRASAMPLES) &&
        in->tif_dir.td_extrasamples) {
      const std::string e2 = CopyTag(in, out, TIFFFieldWithTag(in, TIFFTAG_EXTRASAMPLES));
      if (!e2.empty()) return e2;
    }
  }
  for (int k = 0; k < in->tif_dir.td_customValueCount; k++) {
    const TIFFField* f = in->tif_dir.td_customValues[k].info;
    if (!TIFFFindField(out, f->field_tag, TIFF_ANY)) {
      // A deque does not move its elements on push_back, so the c_str() pointers given to earlier
      // registrations stay valid. In a vector, growth could move short strings and leave those
      // pointers dangling.
      names->push_back(f->field_name ? f->field_name : "anonymous");
      // The new descriptor takes over type, counts and count passing from `in`, so that CopyTag
      // can set the value in the same argument shape in which it reads it.
      TIFFFieldInfo info = {f->field_tag,        f->field_readcount,
                            f->field_writecount, f->field_type,
                            FIELD_CUSTOM,        1,
                            f->field_passcount,  const_cast<char*>(names->back().c_str())};
      // Unlike most calls here, TIFFMergeFieldInfo returns 0 on success.
      if (TIFFMergeFieldInfo(out, &info, 1) != 0) return "cannot register " + names->back();
    }
    const std::string err = CopyTag(in, out, f);
    if (!err.empty()) return err;
  }
  return "";
}

// Copies the raw bytes of every strip or tile.
std::string CopyData(TIFF* in, TIFF* out) {
  // Nothing is decoded, so the stored bytes fit `out` only if its compression and geometry fields
  // already match. CopyImage therefore runs CopyFields first.
  const bool tiled = TIFFIsTiled(in) != 0;
  const uint32 n = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
  for (uint32 s = 0; s < n; s++) {
    const uint64 size = TIFFGetStrileByteCount(in, s);
    // At least one byte, so that buf.data() is a real address even for an empty strile.
    std::vector<uint8_t> buf(size ? size : 1);
    const tmsize_t got = tiled ? TIFFReadRawTile(in, s, buf.data(), tmsize_t(size))
                               : TIFFReadRawStrip(in, s, buf.data(), tmsize_t(size));
    // Catches both the -1 of a failed read and a short one.
    if (got != tmsize_t(size)) return "cannot read strile " + std::to_string(s);
    const tmsize_t put = tiled ? TIFFWriteRawTile(out, s, buf.data(), got)
                               : TIFFWriteRawStrip(out, s, buf.data(), got);
    if (put != got) return "cannot write strile " + std::to_string(s);
  }
  return "";
}

// Copies the current image directory of `in` (fields and data) as the next directory of
// `out`; an EXIF offset is replaced by `exif`.
std::string CopyImage(TIFF* in, TIFF* out, std::deque<std::string>* names, uint64 exif) {
  std::string err = CopyFields(in, out, names);
  // Must follow CopyFields, which has just copied the offset that was valid in the original file.
  // Setting the field again overwrites it with the place of the EXIF directory in the copy.
  if (err.empty() && exif && !TIFFSetField(out, TIFFTAG_EXIFIFD, exif)) err = "cannot set EXIF";
  if (err.empty()) err = CopyData(in, out);
  if (err.empty() && !TIFFWriteDirectory(out)) err = "cannot write the directory";
  return err;
}

// Copies a whole file with Varnex: every main directory with its data, the SubIFDs of
// each, and its EXIF directory. Returns "" or what failed.
std::string CopyFile(const std::string& from, const std::string& to, const char* mode) {
  TIFF* in = TIFFOpen(from.c_str(), "r");
  if (!in) return "cannot open " + from;
  TIFF* out = TIFFOpen(to.c_str(), mode);
  // Lives until after `out` is closed, because the fields registered in `out` point at these
  // strings.
  std::deque<std::string> names;
  std::string err = out ? "" : "cannot create " + to;
  for (uint16 d = 0; err.empty(); d++) {
    // Moving past the last directory fails, and that ends the loop without an error. The loop does
    // not start at all when `out` could not be created, since `err` is then already set.
    if (!TIFFSetDirectory(in, d)) break;
    uint64 exif = 0, new_exif = 0;
    if (TIFFGetField(in, TIFFTAG_EXIFIFD, &exif) && exif) {
      // The EXIF directory is written before its image, because the image's directory has to store
      // the offset that TIFFWriteCustomDirectory returns in `new_exif`. TIFFCreateEXIFDirectory
      // returns 0 on success.
      if (!TIFFReadEXIFDirectory(in, exif) || TIFFCreateEXIFDirectory(out) != 0) {
        err = "cannot read the EXIF directory";
        break;
      }
      err = CopyFields(in, out, &names);
      if (err.empty() && !TIFFWriteCustomDirectory(out, &new_exif)) err = "cannot write EXIF";
      if (!err.empty()) break;
      // Puts `out` back to an empty ordinary directory with the standard fields. `in` has to
      // return to directory `d` as well, since reading the EXIF directory moved it away.
      TIFFCreateDirectory(out);
      if (!TIFFSetDirectory(in, d)) {
        err = "cannot go back to directory " + std::to_string(d);
        break;
      }
    }
    std::vector<uint64> subs;
    uint16 nsub = 0;
    uint64* offs = nullptr;
    // Copied before the loop below moves `in` to another directory, which releases the array
    // behind `offs`.
    if (TIFFGetField(in, TIFFTAG_SUBIFD, &nsub, &offs)) subs.assign(offs, offs + nsub);
    err = CopyImage(in, out, &names, new_exif);
    // CopyFields has set SubIFD with its count, and the library then makes that many of the next
    // directories written the children of this one and fills in their offsets. The SubIFDs must
    // therefore follow their parent at once, all of them and in order.
    for (uint64 off : subs) {
      if (!err.empty()) break;
      if (!TIFFSetSubDirectory(in, off)) err = "cannot read a SubIFD";
      if (err.empty()) err = CopyImage(in, out, &names, 0);
    }
  }
  if (out) TIFFClose(out);
  TIFFClose(in);
  return err;
}

class InteropCopy : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/varnex-copy-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // After a failure the copies stay on disk. This also covers a failed mkdtemp, where `dir_` is
    // still empty.
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};

TEST_P(InteropCopy, CopyReadsBackWithTheSidecarInEveryLayout) {
  const std::string base = std::string(VARNEX_TEST_DIR) + "/interop/" + GetParam();
  Json side;
  std::string error;
  ASSERT_TRUE(Json::ParseFile(base + ".json", &side, &error)) << error;
  for (const varnex_test::Flavour& l : varnex_test::kFlavours) {
    SCOPED_TRACE(l.name);
    const std::string copy = dir_ + "/" + GetParam() + "-" + l.name + ".tif";
    {
      // The inner scope ends this capture before ExpectSidecar sets up its own for the reading
      // side.
      varnex_test::DiagnosticsCapture diags;
      ASSERT_EQ(CopyFile(base + ".tif", copy, l.mode), "");
      EXPECT_EQ(diags.errors(), varnex_test::Diags{});
    }
    ExpectSidecar(copy, side, l.be);
  }
}

// The independent reader tifffile reports every tag of every image; the copy in the
// original's layout must report the same tags and values as the original, but for the
// offsets of strips, tiles and directories. Rationals compare by value.
// The script lives beside the repository (../shared/oracles) unless VARNEX_PEER_READ names
// it.
std::string PeerRead() {
  if (const char* env = std::getenv("VARNEX_PEER_READ")) return env;
  return std::string(VARNEX_SOURCE_DIR) + "/../shared/oracles/peer-read";
}

// `rational` is handed down through nested arrays, so pairs are compared by value at any depth:
// [72, 1] equals [720, 10]. Without it numbers must match exactly.
bool SameValue(const Json& a, const Json& b, bool rational) {
  if (a.kind() != b.kind()) return false;
  if (a.isArray()) {
    if (a.size() != b.size()) return false;
    // Needs an even number of plain numbers. An array of arrays falls through to the element loop,
    // which comes back here for each inner pair.
    if (rational && a.size() % 2 == 0 && (a.size() == 0 || a[0].isNumber())) {
      // Flattened numerator, denominator pairs.
      for (size_t i = 0; i < a.size(); i += 2) {
        const double x = a[i].asDouble() / a[i + 1].asDouble();
        const double y = b[i].asDouble() / b[i + 1].asDouble();
        // Written as a negated <= so that a NaN, as from 0/0, counts as a difference.
        if (!(std::fabs(x - y) <= 1e-6 * std::fabs(x) + 1e-12)) return false;
      }
      return true;
    }
    for (size_t i = 0; i < a.size(); i++)
      if (!SameValue(a[i], b[i], rational)) return false;
    return true;
  }
  if (a.isNumber()) return a.asDouble() == b.asDouble();
  return a.asString() == b.asString() && a.asBool() == b.asBool();
}

// Strip and tile offsets, then the SubIFD, EXIF, GPS and Interoperability directory offsets. Byte
// counts are left out on purpose of the comparison: CopyData moves raw bytes, so they must stay
// equal.
bool IsOffsetTag(const std::string& tag) {
  return tag == "273" || tag == "324" || tag == "330" || tag == "34665" || tag == "34853" ||
         tag == "40965";
}

// Differences a copy may show: a PlanarConfiguration of 1 that the original left to its
// default, and an empty ExtraSamples entry (a writer quirk) that is not written again.
// `types` are the sidecar's tags of the image, which name the rational ones; the standard
// rationals are known by number.
void ExpectSameTags(const Json& want, const Json& got, const Json& types,
                    const std::string& where) {
  for (const auto& m : want.members()) {
    const std::string type =
        types[m.first]["type"].isString() ? types[m.first]["type"].asString() : "";
    // Rationals pass through a float on their way into the copy, so the writer may choose another
    // pair for the same value, such as 3000/10 for 300/1.
    const bool rational = type == "RATIONAL" || type == "SRATIONAL" || m.first == "282" ||
                          m.first == "283" || m.first == "286" || m.first == "287" ||
                          m.first == "318" || m.first == "319" || m.first == "532";
    if (IsOffsetTag(m.first)) continue;
    if (m.first == "338" && m.second.isArray() && m.second.size() == 0 && !got.has("338")) continue;
    EXPECT_TRUE(got.has(m.first)) << where << " tag " << m.first;
    if (got.has(m.first)) {
      EXPECT_TRUE(SameValue(m.second, got[m.first], rational)) << where << " tag " << m.first;
    }
  }
  // The first loop finds lost or changed tags, and this one finds tags that just the copy has.
  // Offset tags are not excused here: the original must have them too.
  for (const auto& m : got.members()) {
    if (m.first == "284" && m.second.isNumber() && m.second.asUInt() == 1) continue;
    EXPECT_TRUE(want.has(m.first)) << where << " extra tag " << m.first;
  }
}

TEST_P(InteropCopy, PeerReaderReportsTheSameTagsForTheCopy) {
  const std::string peer_read = PeerRead();
  // The test is skipped, not failed, when the script is not executable or the Python modules
  // cannot be imported.
  if (access(peer_read.c_str(), X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import tifffile, numpy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs " << peer_read << " and /usr/bin/python3 with tifffile and numpy";
  const std::string base = std::string(VARNEX_TEST_DIR) + "/interop/" + GetParam();
  Json side;
  std::string error;
  ASSERT_TRUE(Json::ParseFile(base + ".json", &side, &error)) << error;
  // "b" asks for big-endian and "8" for BigTIFF, so a big-endian BigTIFF original is copied with
  // "wb8".
  std::string mode = "w";
  if (side["byte_order"].asString() == "MM") mode += "b";
  if (side["bigtiff"].asBool()) mode += "8";
  const std::string copy = dir_ + "/" + GetParam() + ".tif";
  {
    varnex_test::DiagnosticsCapture diags;  // the originals' own oddities are not at issue
    ASSERT_EQ(CopyFile(base + ".tif", copy, mode.c_str()), "");
  }
  Json reports[2];
  const std::string files[2] = {base + ".tif", copy};
  for (int i = 0; i < 2; i++) {
    const std::string out = dir_ + "/peer" + std::to_string(i);
    // The exit status is not looked at. A failed run leaves no readable report, and parsing it
    // below then fails the test.
    std::system(
        ("'" + peer_read + "' '" + files[i] + "' '" + out + "' tifffile >/dev/null 2>&1").c_str());
    ASSERT_TRUE(Json::ParseFile(out + "/tifffile.json", &reports[i], &error)) << error;
  }
  const Json& want = reports[0]["images"];
  const Json& got = reports[1]["images"];
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    const std::string where = "image " + want[i]["path"].asString();
    EXPECT_EQ(got[i]["path"].asString(), want[i]["path"].asString());
    // The reader's images are matched to the sidecar by path and not by index, so the two lists
    // may be in different order.
    const Json* image = nullptr;
    for (const Json& im : side["images"].items())
      if (im["path"].asString() == want[i]["path"].asString()) image = &im;
    ASSERT_NE(image, nullptr) << where;
    ExpectSameTags(want[i]["tags"], got[i]["tags"], (*image)["tags"], where);
    ExpectSameTags(want[i]["exif"], got[i]["exif"], (*image)["exif"], where + " exif");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, InteropCopy, ::testing::ValuesIn(InteropNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
