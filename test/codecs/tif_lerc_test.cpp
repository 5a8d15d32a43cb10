// LERC compression (34887): round trips of every sample type LERC codes through every write and
// read path in each file layout, with each wrapping; MAXZERROR's bounded loss; NaN pixels; units
// checked against liblerc's own decoding; LercParameters; the refusals, the pseudo-tags and
// damaged units. Without LERC in the build: the not-configured path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/picture_codec_test.h"
#include "support/diagnostics.h"
#include "support/flavours.h"
#include "support/mem_stream.h"
#include "tiffio.h"

#ifdef VARNEX_HAVE_LERC
#include <Lerc_c_api.h>
#include <libdeflate.h>
#include <zstd.h>
#endif

namespace varnex_test {
namespace {

#ifdef VARNEX_HAVE_LERC

// Builds the field setter that WritePicture and SetPicture apply to the output. The scheme has to
// be set first, because the two pseudo-tags are refused until the LERC codec is in place; && stops
// at the first field that fails. wrap is 0 for a bare blob, 1 for zlib and 2 for ZSTD; maxzerror 0
// keeps the coding lossless.
std::function<bool(TIFF*)> Lerc(int wrap, double maxzerror = 0) {
  return [=](TIFF* tif) {
    return TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LERC) &&
           TIFFSetField(tif, TIFFTAG_LERC_ADD_COMPRESSION, wrap) &&
           TIFFSetField(tif, TIFFTAG_LERC_MAXZERROR, maxzerror);
  };
}

struct SampleType {
  const char* name;
  uint16_t bps, format, spp;
};

// The sample counts vary along with the types, so that several samples per pixel are tried at 8,
// 16 and 32 bits, for unsigned, signed and float samples.
const SampleType kTypes[] = {
    {"U8x3", 8, SAMPLEFORMAT_UINT, 3},     {"I8", 8, SAMPLEFORMAT_INT, 1},
    {"U16x2", 16, SAMPLEFORMAT_UINT, 2},   {"I16", 16, SAMPLEFORMAT_INT, 1},
    {"U32", 32, SAMPLEFORMAT_UINT, 1},     {"I32x3", 32, SAMPLEFORMAT_INT, 3},
    {"F32x2", 32, SAMPLEFORMAT_IEEEFP, 2}, {"F64", 64, SAMPLEFORMAT_IEEEFP, 1},
};

class LercRoundTrip : public ::testing::TestWithParam<LayoutCase> {};

// Every sample type, contiguous and separate, each wrapping, read back exactly by whole units
// and (for strips) by scanlines.
TEST_P(LercRoundTrip, EveryTypeReadsBackExactly) {
  const LayoutCase& c = GetParam();
  int wrap = 0;
  for (const SampleType& t : kTypes)
    for (uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
      // With one sample per pixel the separate layout holds the same single plane as the
      // contiguous one, so it would add nothing. Skipping before the rotation below also keeps the
      // sequence of wrappings free of gaps.
      if (planar == PLANARCONFIG_SEPARATE && t.spp == 1) continue;
      // Rotates the wrapping rather than multiplying the cases: U8x3 contiguous gets 1, U8x3
      // separate 2, I8 gets 0, U16x2 contiguous 1, and so on. The twelve combinations use each
      // wrapping four times in every layout.
      wrap = (wrap + 1) % 3;
      SCOPED_TRACE(std::string(t.name) + " planar " + std::to_string(planar) + " wrap " +
                   std::to_string(wrap));
      // 21 rows do not divide by 8, so a file in strips ends with a short one: 8, 8 and 5 rows.
      const Picture p = MakePicture(35, 21, t.spp, t.bps, t.format);
      MemStream out;
      ASSERT_EQ(WritePicture(&out, c.flavour.mode, p, planar, c.path, 8, Lerc(wrap)), "");
      for (bool scanlines : {false, true}) {
        // Scanline reading is not available for tiled files, so these are read by whole units
        // only.
        if (scanlines && c.path == WritePath::kTiles) continue;
        MemStream in(out.bytes());
        TiffPtr rd(in.Open("r"));
        ASSERT_TRUE(rd);
        Picture got;
        ASSERT_EQ(ReadPicture(rd.get(), p, scanlines, &got), "");
        EXPECT_EQ(got.px, p.px);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LercRoundTrip, ::testing::ValuesIn(LayoutCases()),
                         LayoutCaseName);

// Every interop image with whole-byte samples, through each write path, reads back exactly.
TEST(LercInterop, RoundTripsOfTheInteropImages) {
  // Counts the round trips and also picks the wrapping. Each picture takes three paths, so strips
  // always get wrapping 0, scanlines 1 and tiles 2.
  int tried = 0;
  for (const InteropPicture& ip : InteropPictures()) {
    for (WritePath path : {WritePath::kStrips, WritePath::kScanlines, WritePath::kTiles}) {
      SCOPED_TRACE(ip.name + " " + PathName(path));
      MemStream out;
      ASSERT_EQ(WritePicture(&out, "wb", ip.pic, PLANARCONFIG_CONTIG, path, 7, Lerc(tried % 3)),
                "");
      MemStream in(out.bytes());
      TiffPtr rd(in.Open("r"));
      ASSERT_TRUE(rd);
      Picture got;
      ASSERT_EQ(ReadPicture(rd.get(), ip.pic, path == WritePath::kScanlines, &got), "");
      EXPECT_EQ(got.px, ip.pic.px);
      tried++;
    }
  }
  // Guards against a picture list that comes back empty or short, which would let the loops pass
  // without testing much: 30 is ten pictures through three paths.
  EXPECT_GE(tried, 30);
}

// FillOrder 2 reverses the bits of the stored blobs, and they still read back.
TEST(LercFillOrder, ReversedBitsReadBack) {
  const Picture p = MakePicture(19, 11, 1, 16, SAMPLEFORMAT_UINT);
  MemStream out;
  ASSERT_EQ(WritePicture(&out, "w", p, 1, WritePath::kStrips, 4,
                         [](TIFF* tif) {
                           // The deflate wrapping is used because a zlib stream has a recognisable
                           // first byte, which the check at the end of the test depends on.
                           return Lerc(1)(tif) &&
                                  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
                         }),
            "");
  MemStream in(out.bytes());
  TiffPtr rd(in.Open("r"));
  Picture got;
  ASSERT_EQ(ReadPicture(rd.get(), p, true, &got), "");
  EXPECT_EQ(got.px, p.px);
  // The stored bytes are not a zlib stream as they stand.
  Bytes raw(static_cast<size_t>(TIFFGetStrileByteCount(rd.get(), 0)));
  // The raw read returns the bytes as they lie in the file, with no bit reversal and no decoding.
  ASSERT_GT(TIFFReadRawStrip(rd.get(), 0, raw.data(), static_cast<tmsize_t>(raw.size())), 0);
  // The low four bits of a zlib stream's first byte are 8, the deflate method. A usual first byte
  // of 0x78 becomes 0x1E when its bits are reversed, so the low four bits read 14 instead.
  EXPECT_NE(raw[0] & 0x0f, 8);
}

// Largest absolute difference between two pictures whose pixels are samples of type T; U16 samples
// 100 and 137 differ by 37. The samples are copied out with memcpy because px is a plain byte
// buffer. b must hold at least as many bytes as a. An empty picture gives 0, and a NaN difference
// leaves the result as it was, since std::max then keeps its first argument.
template <class T>
double MaxError(const Picture& a, const Picture& b) {
  double worst = 0;
  for (size_t i = 0; i + sizeof(T) <= a.px.size(); i += sizeof(T)) {
    T x, y;
    std::memcpy(&x, &a.px[i], sizeof(T));
    std::memcpy(&y, &b.px[i], sizeof(T));
    worst = std::max(worst, std::fabs(double(x) - double(y)));
  }
  return worst;
}

// MAXZERROR above 0 makes LERC lossy, each sample within it, and the file smaller.
TEST(LercLossy, MaxZErrorBoundsEachSample) {
  struct {
    SampleType type;
    double maxz;
  } cases[] = {{{"F32", 32, SAMPLEFORMAT_IEEEFP, 1}, 0.25},
               {{"U16", 16, SAMPLEFORMAT_UINT, 1}, 40},
               {{"F64", 64, SAMPLEFORMAT_IEEEFP, 1}, 0.01}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.name);
    const Picture p = MakePicture(64, 32, 1, c.type.bps, c.type.format);
    MemStream lossless, lossy;
    ASSERT_EQ(WritePicture(&lossless, "w", p, 1, WritePath::kStrips, 32, Lerc(0)), "");
    ASSERT_EQ(WritePicture(&lossy, "w", p, 1, WritePath::kStrips, 32, Lerc(0, c.maxz)), "");
    EXPECT_LT(lossy.bytes().size(), lossless.bytes().size());
    MemStream in(lossy.bytes());
    TiffPtr rd(in.Open("r"));
    Picture got;
    ASSERT_EQ(ReadPicture(rd.get(), p, false, &got), "");
    // The bit depth alone selects the type here, which works because the table above has just one
    // format per depth. A signed or second 32-bit case would need the format tested too.
    const double err = c.type.bps == 16   ? MaxError<uint16_t>(p, got)
                       : c.type.bps == 32 ? MaxError<float>(p, got)
                                          : MaxError<double>(p, got);
    // The factor leaves room for floating-point rounding: 0.25 allows 0.250025. For the U16 case
    // the limit becomes 40.004, so a whole-number error still cannot exceed 40.
    EXPECT_LE(err, c.maxz * 1.0001);
    // An error of exactly 0 would mean that MAXZERROR never reached the encoder.
    EXPECT_GT(err, 0.0);
  }
}

// NaN samples survive: whole NaN pixels through LERC's mask, NaN beside numbers in a pixel
// through its no-data value.
TEST(LercNaN, NaNSamplesReadBackAsNaN) {
  for (uint16_t spp : {1, 2}) {
    Picture p = MakePicture(20, 10, spp, 32, SAMPLEFORMAT_IEEEFP);
    const float nan = std::nanf("");
    // Every seventh sample becomes NaN. With one sample per pixel that blanks whole pixels. With
    // two, samples 0, 7 and 14 fall in pixels 0, 3 and 7, and two neighbouring samples are never
    // both hit, so each affected pixel keeps one number.
    for (size_t i = 0; i < p.px.size() / 4; i += 7) std::memcpy(&p.px[i * 4], &nan, 4);
    MemStream out;
    ASSERT_EQ(WritePicture(&out, "w", p, 1, WritePath::kStrips, 10, Lerc(0)), "");
    MemStream in(out.bytes());
    TiffPtr rd(in.Open("r"));
    Picture got;
    ASSERT_EQ(ReadPicture(rd.get(), p, false, &got), "");
    for (size_t i = 0; i < p.px.size() / 4; i++) {
      float a, b;
      std::memcpy(&a, &p.px[i * 4], 4);
      std::memcpy(&b, &got.px[i * 4], 4);
      // NaN never compares equal, not even to itself, so it is tested by kind and its bit pattern
      // is not compared. The other samples must match exactly, because MAXZERROR is 0.
      if (std::isnan(a))
        EXPECT_TRUE(std::isnan(b)) << i;
      else
        EXPECT_EQ(a, b) << i;
    }
  }
}

// Unwraps a stored unit as LercParameters say.
Bytes Unwrap(const Bytes& unit, uint32_t wrap, size_t cap) {
  // cap is only an upper bound on the unwrapped size; the blob is cut to the real length at the
  // end, since the decoder is given that length.
  Bytes blob(cap);
  size_t got = 0;
  if (wrap == 0) return unit;
  if (wrap == 1) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    // Passing &got lets the output be shorter than cap. With a null pointer libdeflate would
    // demand that the stream fill the buffer exactly.
    EXPECT_EQ(libdeflate_zlib_decompress(d, unit.data(), unit.size(), blob.data(), cap, &got),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
  } else {
    got = ZSTD_decompress(blob.data(), cap, unit.data(), unit.size());
    EXPECT_FALSE(ZSTD_isError(got));
  }
  blob.resize(got);
  return blob;
}

// LercParameters name the version and the wrapping; each unit, unwrapped, is a LERC blob that
// liblerc itself decodes to the same samples as Varnex.
TEST(LercPeer, LiblercDecodesEachUnitAlike) {
  for (uint32_t wrap : {0u, 1u, 2u}) {
    SCOPED_TRACE(wrap);
    const Picture p = MakePicture(24, 20, 3, 16, SAMPLEFORMAT_INT);
    MemStream out;
    ASSERT_EQ(WritePicture(&out, "wb8", p, 1, WritePath::kStrips, 8, Lerc(int(wrap))), "");
    MemStream in(out.bytes());
    TiffPtr rd(in.Open("r"));
    ASSERT_TRUE(rd);
    // The getter returns a count and a pointer to an array that belongs to the TIFF handle, so
    // params is not freed here and is used only while rd is open.
    uint32_t n = 0;
    uint32_t* params = nullptr;
    ASSERT_EQ(TIFFGetField(rd.get(), TIFFTAG_LERC_PARAMETERS, &n, &params), 1);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(params[0], uint32_t{LERC_VERSION_2_4});
    EXPECT_EQ(params[1], wrap);
    // Starts at a value that is no valid wrapping, so a getter that leaves it untouched is
    // noticed. The reader sets no pseudo-tag itself: the value has to come from the file's
    // LercParameters.
    int v = -1;
    ASSERT_EQ(TIFFGetField(rd.get(), TIFFTAG_LERC_ADD_COMPRESSION, &v), 1);
    EXPECT_EQ(v, int(wrap));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(rd.get()); s++) {
      Bytes raw(static_cast<size_t>(TIFFRawStripSize(rd.get(), s)));
      ASSERT_GT(TIFFReadRawStrip(rd.get(), s, raw.data(), static_cast<tmsize_t>(raw.size())), 0);
      // A full strip is 24 x 8 x 3 samples of 2 bytes, 1152 bytes, so 65536 leaves ample room for
      // the blob.
      const Bytes blob = Unwrap(raw, wrap, 1 << 16);
      // 20 rows in strips of 8 give 8, 8 and 4, so strip 2 is the short one.
      const uint32_t rows = s == 2 ? 4 : 8;
      std::vector<int16_t> theirs(size_t{24} * rows * 3);
      // The three contiguous samples are coded as three values per pixel in a single band, not as
      // three bands. Type 2 is liblerc's signed 16-bit integer, matching the int16_t buffer.
      ASSERT_EQ(lerc_decode(blob.data(), static_cast<unsigned>(blob.size()), 0, nullptr, 3, 24,
                            static_cast<int>(rows), 1, 2, theirs.data()),
                0u);
      // TIFFStripSize gives the size of a full strip, so for strip 2 only the first 576 of 1152
      // bytes are filled. The count returned by the read is therefore what is compared, not the
      // buffer size.
      Bytes mine(static_cast<size_t>(TIFFStripSize(rd.get())));
      const tmsize_t n = TIFFReadEncodedStrip(rd.get(), s, mine.data(), -1);
      ASSERT_EQ(n, static_cast<tmsize_t>(theirs.size() * 2));
      EXPECT_EQ(std::memcmp(mine.data(), theirs.data(), static_cast<size_t>(n)), 0) << s;
    }
  }
}

class LercCodecTest : public DiagnosticsTest {};

// Sample types LERC cannot code are refused when writing starts, and fail to read.
TEST_F(LercCodecTest, RefusesSampleTypesItCannotHoldBothWays) {
  const SampleType cases[] = {{"Bilevel", 1, SAMPLEFORMAT_UINT, 1},
                              {"Nibbles", 4, SAMPLEFORMAT_UINT, 1},
                              {"Int64", 64, SAMPLEFORMAT_INT, 1},
                              {"Float16", 16, SAMPLEFORMAT_IEEEFP, 1},
                              {"Complex", 32, SAMPLEFORMAT_COMPLEXINT, 1}};
  for (const SampleType& t : cases) {
    SCOPED_TRACE(t.name);
    Picture p;
    p.w = 8;
    p.h = 8;
    p.bps = t.bps;
    p.format = t.format;
    Bytes strip(64, 0);
    MemStream out;
    {
      TiffPtr tif(out.Open("w"));
      ASSERT_TRUE(SetPicture(tif.get(), p, 1, WritePath::kStrips, 8, Lerc(0)));
      ClearDiagnostics();
      EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, strip.data(), TIFFStripSize(tif.get())), -1);
      EXPECT_TRUE(Contains(errors(), "LERC compression cannot hold"));
      // A raw write bypasses the encoder, which is how a file with a LERC strip of a refused type
      // comes to exist for the reading half.
      ASSERT_EQ(TIFFWriteRawStrip(tif.get(), 0, strip.data(), 16), 16);
      ASSERT_TRUE(TIFFWriteDirectory(tif.get()));
    }
    MemStream in(out.bytes());
    TiffPtr rd(in.Open("r"));
    ASSERT_TRUE(rd);
    ClearDiagnostics();
    Bytes buf(static_cast<size_t>(TIFFStripSize(rd.get())));
    EXPECT_EQ(TIFFReadEncodedStrip(rd.get(), 0, buf.data(), -1), -1);
    // The strip holds only zeros, which are no LERC blob either; expecting this message requires
    // the sample type to be reported rather than the data.
    EXPECT_TRUE(Contains(errors(), "LERC compression cannot hold"));
  }
}

TEST_F(LercCodecTest, PseudoTagsHaveDefaultsRangesAndLiveWithTheScheme) {
  MemStream out;
  TiffPtr tif(out.Open("w"));
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_LERC_MAXZERROR, 1.0), 0);  // no LERC codec yet
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LERC), 1);
  int v = -1;
  double d = -1;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_LERC_VERSION, &v), 1);
  EXPECT_EQ(v, LERC_VERSION_2_4);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_LERC_ADD_COMPRESSION, &v), 1);
  EXPECT_EQ(v, LERC_ADD_COMPRESSION_NONE);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_LERC_MAXZERROR, &d), 1);
  EXPECT_EQ(d, 0.0);
  // The rows run in order on one handle, so accepted values stay set. The last row leaves the
  // wrapping at 1, which the LercParameters check further down relies on; a new row that sets the
  // wrapping belongs before it.
  struct {
    uint32_t tag;
    int value;
    int ok;
  } ints[] = {{TIFFTAG_LERC_VERSION, 4, 1},         {TIFFTAG_LERC_VERSION, 3, 0},
              {TIFFTAG_LERC_VERSION, 5, 0},         {TIFFTAG_LERC_ADD_COMPRESSION, 2, 1},
              {TIFFTAG_LERC_ADD_COMPRESSION, 3, 0}, {TIFFTAG_LERC_ADD_COMPRESSION, -1, 0},
              {TIFFTAG_LERC_ADD_COMPRESSION, 1, 1}};
  for (const auto& s : ints) {
    ClearDiagnostics();
    EXPECT_EQ(TIFFSetField(tif.get(), s.tag, s.value), s.ok) << s.tag << " " << s.value;
    EXPECT_EQ(errors().empty(), s.ok == 1);
  }
  // NaN is listed beside the negative and infinite values because it fails every ordered
  // comparison, so a plain test for below zero would let it through.
  for (double bad : {-0.5, std::nan(""), HUGE_VAL}) {
    ClearDiagnostics();
    EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_LERC_MAXZERROR, bad), 0) << bad;
    EXPECT_TRUE(Contains(errors(), "LERC_MAXZERROR"));
  }
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_LERC_MAXZERROR, 0.5), 1);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_LERC_MAXZERROR, &d), 1);
  EXPECT_EQ(d, 0.5);
  // The wrapping is recorded in LercParameters.
  uint32_t n = 0;
  uint32_t* params = nullptr;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_LERC_PARAMETERS, &n, &params), 1);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(params[1], 1u);
  // Another scheme drops the pseudo-tags; LERC again starts from the defaults.
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
  ClearDiagnostics();
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_LERC_VERSION, 4), 0);
  EXPECT_FALSE(errors().empty());
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LERC), 1);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_LERC_MAXZERROR, &d), 1);
  // The default again, not the 0.5 set before the change of scheme.
  EXPECT_EQ(d, 0.0);
}

// A one-strip file of 16 x 8 unsigned 8-bit grey whose strip holds `unit`, with LercParameters
// {4, wrap}.
Bytes FileWithStrip(const Bytes& unit, uint32_t wrap = 0) {
  // The unit is stored as given, and LercParameters are set separately from it. That lets a test
  // pair a blob with a wrapping it does not have, or with a number that names none, such as 7. The
  // inner scope closes the handle before the bytes are taken.
  MemStream out;
  {
    TiffPtr tif(out.Open("w"));
    Picture p = MakePicture(16, 8, 1);
    EXPECT_TRUE(SetPicture(tif.get(), p, 1, WritePath::kStrips, 8, Lerc(0)));
    const uint32_t params[2] = {4, wrap};
    // This comes after SetPicture so that it replaces the parameters that Lerc(0) led to.
    EXPECT_TRUE(TIFFSetField(tif.get(), TIFFTAG_LERC_PARAMETERS, 2, params));
    EXPECT_EQ(TIFFWriteRawStrip(tif.get(), 0, const_cast<uint8_t*>(unit.data()),
                                static_cast<tmsize_t>(unit.size())),
              static_cast<tmsize_t>(unit.size()));
    EXPECT_TRUE(TIFFWriteDirectory(tif.get()));
  }
  return out.bytes();
}

// Codes a lossless blob directly with liblerc, one value per pixel, one band and no mask, so the
// damage tests do not depend on Varnex's encoder. type is liblerc's number: 1 for unsigned bytes,
// 6 for float. The largest input here is 16 x 8 floats, 512 bytes, well within the 4096. Cutting
// to n matters, as leftover bytes would count as trailing data when read.
Bytes Blob(const void* data, unsigned type, int w, int h) {
  Bytes b(4096);
  unsigned n = 0;
  EXPECT_EQ(lerc_encode(data, type, 1, w, h, 1, 0, nullptr, 0, b.data(),
                        static_cast<unsigned>(b.size()), &n),
            0u);
  b.resize(n);
  return b;
}

TEST_F(LercCodecTest, DamagedUnitsFailWithTheStripNumber) {
  const Picture p = MakePicture(16, 8, 1);
  const Bytes good = Blob(p.px.data(), 1, 16, 8);
  Bytes px;
  // The undamaged blob has to read back first; otherwise the failures below could come from the
  // way the file is built.
  ASSERT_EQ(ReadStrip0(FileWithStrip(good), &px), 16 * 8);
  EXPECT_EQ(px, p.px);
  EXPECT_TRUE(errors().empty());

  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes corrupt = good;
  // Only the second half is altered and the length stays the same, so the start of the blob still
  // looks right. Which check notices is left open: the table asks only for the strip number.
  for (size_t i = good.size() / 2; i < corrupt.size(); i++) corrupt[i] ^= 0xA5;
  const Picture shorter = MakePicture(16, 4, 1);
  // The same 16 x 8 pixels as the unit, so that the type is the only mismatch.
  std::vector<float> floats(16 * 8, 1.5f);
  // Serves three cases. 0x42 repeated is not a LERC blob, has 2 rather than 8 in its low four bits
  // and so is no zlib header, and is not a ZSTD frame.
  const Bytes garbage(40, 0x42);
  struct Case {
    const char* name;
    Bytes unit;
    uint32_t wrap;
    const char* message;
  } cases[] = {
      {"Truncated", truncated, 0, "Not a LERC blob, or a truncated one, strip 0"},
      {"Corrupt", corrupt, 0, "strip 0"},
      {"NotLerc", garbage, 0, "Not a LERC blob, or a truncated one, strip 0"},
      {"WrongSize", Blob(shorter.px.data(), 1, 16, 4), 0,
       "LERC blob of 16 x 4 pixels of 1 values, 1 bands, type 1, where the unit holds 16 x 8 "
       "pixels of 1 values, 1 band, type 1, strip 0"},
      {"WrongType", Blob(floats.data(), 6, 16, 8), 0, "type 6, where the unit holds"},
      {"BadDeflate", garbage, 1, "Deflate data around the LERC blob, strip 0"},
      {"BadZstd", garbage, 2, "ZSTD data around the LERC blob"},
      {"UnknownWrapping", good, 7, "LercParameters name an unknown additional compression 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDiagnostics();
    EXPECT_EQ(ReadStrip0(FileWithStrip(c.unit, c.wrap), &px), -1);
    EXPECT_TRUE(Contains(errors(), c.message)) << (errors().empty() ? "" : errors()[0].message);
  }
  // Trailing bytes after the blob: a warning, and the samples.
  ClearDiagnostics();
  Bytes trailing = good;
  trailing.insert(trailing.end(), 6, 0);
  // Extra bytes do not make the unit fail: the full 128 samples are returned and the only sign is
  // the warning.
  ASSERT_EQ(ReadStrip0(FileWithStrip(trailing), &px), 16 * 8);
  EXPECT_EQ(px, p.px);
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(Contains(warnings(), "6 trailing bytes after the LERC blob, strip 0"));
}

#else  // !VARNEX_HAVE_LERC

class LercCodecTest : public DiagnosticsTest {};

TEST_F(LercCodecTest, NotConfigured) {
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_LERC), 0);
  MemStream out;
  TiffPtr tif(out.Open("w"));
  Picture p = MakePicture(8, 8, 1, 16);
  // Selecting the scheme still succeeds without the codec; the failure comes only when data is to
  // be encoded. The setter leaves out the pseudo-tags, which are refused in this build.
  ASSERT_TRUE(SetPicture(tif.get(), p, 1, WritePath::kStrips, 8, [](TIFF* t) {
    return TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LERC) == 1;
  }));
  EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, p.px.data(), static_cast<tmsize_t>(p.px.size())),
            -1);
  EXPECT_TRUE(Contains(errors(), "LERC compression support is not configured"));
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_LERC_MAXZERROR, 1.0), 0);
}

#endif  // VARNEX_HAVE_LERC

}  // namespace
}  // namespace varnex_test
