// Every interoperability file opens with the directory count, geometry and tags of its
// sidecar JSON, including its SubIFDs and its EXIF directory, whether the file is
// memory-mapped or read through the client procedures and whatever the strile loading
// mode.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/json.h"
#include "tiffio.h"

namespace {

using varnex_test::Json;

// Test cases come from the .json sidecars found here, so a .tif without a sidecar is not tested.
// readdir returns names in no particular order, and the sort gives the test list a stable one. If
// the directory cannot be opened the list stays empty and no case is generated.
std::vector<std::string> InteropNames() {
  std::vector<std::string> names;
  std::string dir = std::string(VARNEX_TEST_DIR) + "/interop";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The size test comes first because n.size() - 5 is unsigned and would wrap for a shorter
      // name. It also drops a file called just ".json". For "a.json" the size is 6, the comparison
      // starts at index 1 and the stem kept is "a".
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0)
        names.push_back(n.substr(0, n.size() - 5));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A tag value read back through TIFFGetField, flattened to numbers or a string.
struct TagValue {
  bool present = false;
  bool is_string = false;
  std::string text;
  std::vector<double> numbers;
};

// Turns count elements of the in-memory form that TIFFGetField hands out into doubles. An unlisted
// type appends zeros, so the number of entries still equals count. A double holds integers exactly
// up to 2^53, so larger 64-bit values may be rounded here.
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
      // Rationals are read as float because the quotient has already been formed. The numerator
      // and denominator are gone at this point, which is why ExpectTags compares these types with
      // a tolerance.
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
        v = static_cast<double>(static_cast<const uint64_t*>(data)[i]);
        break;
      case TIFF_SLONG8:
        v = static_cast<double>(static_cast<const int64_t*>(data)[i]);
        break;
      default:
        break;
    }
    out->numbers.push_back(v);
  }
}

// Reads any field in the argument shape its descriptor implies.
TagValue GetTag(TIFF* tif, uint32_t tag) {
  TagValue r;
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  if (fip == nullptr) return r;
  const int type = TIFFFieldDataType(fip);
  // The colormap getter fills three array pointers and passes no count, so the length has to come
  // from BitsPerSample. At 8 bits that is 256 entries per channel, 768 numbers in total, with red
  // first, then green, then blue, as one flat list.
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
  // These tags hold two SHORTs that the library stores through two separate uint16_t pointers. The
  // general array branch at the end passes a single pointer and would not match that argument
  // list.
  if (tag == TIFFTAG_YCBCRSUBSAMPLING || tag == TIFFTAG_PAGENUMBER ||
      tag == TIFFTAG_HALFTONEHINTS) {
    uint16_t a = 0, b = 0;
    if (!TIFFGetField(tif, tag, &a, &b)) return r;
    r.numbers = {double(a), double(b)};
    r.present = true;
    return r;
  }
  if (TIFFFieldPassCount(fip)) {
    void* data = nullptr;
    uint64_t count = 0;
    // The count argument must have the width the field was declared with: 32 bits for
    // TIFF_VARIABLE2, 16 bits for the other counted fields. The library writes through this
    // pointer, so the wrong width would damage the stack or leave half of the count unset.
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
      // A counted string need not end in a zero byte, so the read is limited to count. Text after
      // an embedded zero is dropped.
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
    // A single value is written straight into the caller's memory. Eight bytes with 8-byte
    // alignment hold the widest types AppendValues can read back, a double or a 64-bit integer.
    alignas(8) uint8_t buf[8] = {};
    if (!TIFFGetField(tif, tag, buf)) return r;
    r.present = true;
    AppendValues(&r, type, buf, 1);
    return r;
  }
  void* data = nullptr;
  if (!TIFFGetField(tif, tag, &data)) return r;
  r.present = true;
  // A positive read count is the length of the array itself. The remaining negative count codes
  // fall back to one value per sample, and spp stays 1 when SamplesPerPixel is not set.
  uint16_t spp = 1;
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  AppendValues(&r, type, data, TIFFFieldReadCount(fip) > 0 ? TIFFFieldReadCount(fip) : spp);
  return r;
}

// Compares the tags of a sidecar object ("tags" or "exif") with the current directory.
void ExpectTags(TIFF* tif, const Json& tags, const std::string& where) {
  for (const auto& m : tags.members()) {
    const uint32_t tag = static_cast<uint32_t>(std::stoul(m.first));
    const Json& want = m.second;
    SCOPED_TRACE(where + " tag " + m.first);
    TagValue got = GetTag(tif, tag);
    // A failed ASSERT leaves this function but not the test that called it. The remaining tags of
    // this directory are then skipped, while the caller goes on to the next directory.
    ASSERT_TRUE(got.present);
    if (want["type"].asString() == "ASCII") {
      ASSERT_TRUE(got.is_string);
      EXPECT_EQ(got.text, want["value"].asString());
      continue;
    }
    const std::string type = want["type"].asString();
    const Json& values = want["value"];
    ASSERT_EQ(got.numbers.size(), values.size());
    for (size_t i = 0; i < values.size(); i++) {
      if (type == "RATIONAL" || type == "SRATIONAL") {
        // The relative part of the tolerance covers the rounding of the quotient to float, and the
        // small absolute part keeps it above zero when the expected value is 0. For 300/1 the
        // permitted difference is about 0.0003.
        const double expect = values[i][0].asDouble() / values[i][1].asDouble();
        EXPECT_NEAR(got.numbers[i], expect, 1e-6 * std::fabs(expect) + 1e-12) << "value " << i;
      } else if (type == "FLOAT") {
        // The sidecar number is rounded to float before the comparison. A decimal such as 0.1 has
        // different nearest values in float and double, so comparing it directly with the widened
        // float would fail.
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

// Works on whichever directory is current, so the caller must have selected it first. A missing
// required tag ends the checks for this image through ASSERT.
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
  EXPECT_EQ(GetU16Or(tif, TIFFTAG_BITSPERSAMPLE, 1), image["bits_per_sample"][0].asUInt());
  EXPECT_EQ(GetU16Or(tif, TIFFTAG_SAMPLEFORMAT, 1), image["sample_format"][0].asUInt());
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &u16));
  EXPECT_EQ(u16, image["photometric"].asUInt());
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &u16));
  EXPECT_EQ(u16, image["compression"].asUInt());
  EXPECT_EQ(GetU16Or(tif, TIFFTAG_PLANARCONFIG, 1), image["planar_config"].asUInt());
  // The Predictor tag is known to the library only while a codec that supports it is active. It is
  // therefore asked for only when the sidecar names a predictor other than 1.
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
    // RowsPerStrip may be absent or hold its largest value, both meaning one strip for the whole
    // image. Starting from 0xFFFFFFFF and limiting to the height treats them alike: a 100-row
    // image without the tag gives 100.
    u32 = 0xFFFFFFFFu;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &u32);
    EXPECT_EQ(std::min<uint64_t>(u32, image["height"].asUInt()), image["rows_per_strip"].asUInt());
  }
  // Every strile has stored bytes inside the file.
  const uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t s = 0; s < striles; s++) {
    // err starts at 1 so that the first getter has to write 0 for the check to pass. In the
    // deferred and lazy modes these getters are also what brings the strile arrays in.
    int err = 1;
    EXPECT_NE(TIFFGetStrileOffsetWithErr(tif, s, &err), 0u) << "strile " << s;
    EXPECT_EQ(err, 0);
    EXPECT_NE(TIFFGetStrileByteCountWithErr(tif, s, &err), 0u) << "strile " << s;
    EXPECT_EQ(err, 0);
  }
  ExpectTags(tif, image["tags"], where);
}

struct Mode {
  const char* mode;
  const char* label;
};

class InteropDir : public ::testing::TestWithParam<std::string> {};

TEST_P(InteropDir, OpensWithSidecarDirectoriesGeometryAndTags) {
  const std::string base = std::string(VARNEX_TEST_DIR) + "/interop/" + GetParam();
  Json side;
  std::string error;
  ASSERT_TRUE(Json::ParseFile(base + ".json", &side, &error)) << error;
  // In the mode strings "m" turns memory mapping off, "D" postpones loading the strile arrays and
  // "O" loads their entries on demand.
  const Mode modes[] = {
      {"r", "mapped"}, {"rm", "read procedures"}, {"rD", "deferred"}, {"rmO", "lazy"}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.label);
    varnex_test::DiagnosticsCapture diags;
    TIFF* tif = TIFFOpen((base + ".tif").c_str(), m.mode);
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFIsBigEndian(tif) != 0, side["byte_order"].asString() == "MM");

    // Main chain, in order.
    const Json& images = side["images"];
    std::vector<uint64_t> subifds;
    uint64_t exif_offset = 0;
    const Json* exif_json = nullptr;
    uint64_t main_count = 0;
    // TIFFOpen has already read the first directory, so the body runs before the first
    // TIFFReadDirectory. main_count is the index of the current directory inside the loop and the
    // number of directories after it.
    do {
      const std::string path = std::to_string(main_count);
      for (const Json& image : images.items()) {
        if (image["path"].asString() != path) continue;
        ExpectImage(tif, image);
        if (main_count == 0) {
          uint16_t n = 0;
          uint64_t* offs = nullptr;
          // The offset array belongs to the current directory and is gone once TIFFReadDirectory
          // moves on, so its values are copied.
          if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offs)) subifds.assign(offs, offs + n);
        }
        if (image.has("exif")) {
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
      if (path.rfind("0/sub", 0) != 0) continue;
      expected_subs++;
      // For the path "0/sub1" the text from index 5 is "1", which selects subifds[1]. The bound is
      // checked before the index is used.
      const size_t k = std::stoul(path.substr(5));
      ASSERT_LT(k, subifds.size());
      ASSERT_TRUE(TIFFSetSubDirectory(tif, subifds[k]));
      ExpectImage(tif, image);
    }
    EXPECT_EQ(subifds.size(), expected_subs);

    // The EXIF directory.
    if (exif_json != nullptr) {
      ASSERT_NE(exif_offset, 0u);
      ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exif_offset));
      ExpectTags(tif, *exif_json, "exif");
    }
    EXPECT_EQ(diags.errors(), varnex_test::Diags{});
    TIFFClose(tif);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, InteropDir, ::testing::ValuesIn(InteropNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // the sidecar stems have to keep to them.
                           return info.param;
                         });

}  // namespace
