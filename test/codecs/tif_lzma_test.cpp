// LZMA (34925): damaged and odd streams, the read paths with and without the Predictor, the
// LZMAPRESET pseudo-tag, and the not-configured path of a build without LZMA.
#include <gtest/gtest.h>

#include "support/coded_units.h"
#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

#ifdef VARNEX_HAVE_LZMA
#include <lzma.h>
#endif

namespace varnex_test {
namespace {

class LZMACodec : public DiagnosticsTest {};

#ifdef VARNEX_HAVE_LZMA

// An .xz stream of the samples with the given dictionary size and check.
Bytes XzStream(const Bytes& samples, uint32_t dict = 1u << 16, lzma_check check = LZMA_CHECK_NONE) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = dict;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(lzma_stream_buffer_bound(samples.size()));
  size_t pos = 0;
  EXPECT_EQ(lzma_stream_buffer_encode(filters, check, nullptr, samples.data(), samples.size(),
                                      out.data(), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

TEST_F(LZMACodec, DamagedStreamsFailWithTheStrip) {
  const uint32 w = 37, h = 9;
  const Bytes samples = Pattern(size_t(w) * h, 11);
  std::vector<UnitCase> cases = CommonUnitCases([](const Bytes& s) { return XzStream(s); }, w, h);
  // Streams of other writers: with a CRC64 check, and with the 64 MiB dictionary of preset 9.
  cases.push_back({"crc64 check", XzStream(samples, 1u << 16, LZMA_CHECK_CRC64), false, nullptr});
  cases.push_back({"preset 9 dictionary", XzStream(samples, 64u << 20), false, nullptr});
  // A dictionary of 1.5 GiB is beyond any preset: refused under the memory limit.
  cases.push_back({"huge dictionary", XzStream(samples, 1536u << 20), true, "strip 0"});
  CheckUnitCases(COMPRESSION_LZMA, w, h, 8, samples, cases);
}

TEST_F(LZMACodec, EveryReadPathWithAndWithoutThePredictor) {
  for (const char* mode : {"wb", "w8"}) {
    CheckReadPaths(COMPRESSION_LZMA, PREDICTOR_NONE, 8, 1, SAMPLEFORMAT_UINT, mode);
    CheckReadPaths(COMPRESSION_LZMA, PREDICTOR_HORIZONTAL, 8, 3, SAMPLEFORMAT_UINT, mode);
    CheckReadPaths(COMPRESSION_LZMA, PREDICTOR_HORIZONTAL, 16, 3, SAMPLEFORMAT_UINT, mode);
    CheckReadPaths(COMPRESSION_LZMA, PREDICTOR_FLOATINGPOINT, 32, 1, SAMPLEFORMAT_IEEEFP, mode);
  }
}

TEST_F(LZMACodec, PresetPseudoTag) {
  CheckPseudoTag(COMPRESSION_LZMA, TIFFTAG_LZMAPRESET, "LZMAPRESET", 6, 0, 9);
}

// A file of another writer (tifffile 2023.2.3 with Python's lzma module): 45 x 37 RGB in strips
// of 8 rows with Predictor 2, and its samples.
TEST_F(LZMACodec, ReadsTifffilesStreams) {
  const std::string base =
      std::string(VARNEX_TEST_DIR) + "/codecs/fixtures/tifffile_lzma_rgb8_pred2";
  const Bytes want = ReadFile(base + ".raw");
  TiffPtr tif(TIFFOpen((base + ".tif").c_str(), "r"));
  ASSERT_TRUE(tif);
  uint16 predictor = 0;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_PREDICTOR, &predictor), 1);
  EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
  Bytes got;
  Bytes row(static_cast<size_t>(TIFFScanlineSize(tif.get())));
  for (uint32 r = 0; r < 37; r++) {
    ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), r, 0), 1);
    got.insert(got.end(), row.begin(), row.end());
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(LZMACodec, StreamsAreXzWithLzma2AndNoCheck) {
  const Bytes samples = Pattern(5000, 9);
  MemStream out;
  TiffPtr tif(out.Open("w"));
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 100);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 50);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZMA);
  TIFFSetField(tif.get(), TIFFTAG_LZMAPRESET, 9);
  Bytes copy = samples;
  ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, copy.data(), 5000), 5000);
  ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  tif.reset();
  MemStream in(out.bytes());
  TiffPtr rd(in.Open("r"));
  Bytes raw(size_t(TIFFGetStrileByteCount(rd.get(), 0)));
  ASSERT_EQ(TIFFReadRawStrip(rd.get(), 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
  // Stream header: magic, then flags 0x00 0x00 (check None).
  ASSERT_GT(raw.size(), 12u);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 8), (Bytes{0xfd, '7', 'z', 'X', 'Z', 0, 0, 0}));
  // An independent decoder agrees, and a small strip asks little memory of it even at
  // preset 9.
  Bytes back(5000);
  size_t in_pos = 0, out_pos = 0;
  uint64_t memlimit = 1u << 20;
  EXPECT_EQ(lzma_stream_buffer_decode(&memlimit, 0, nullptr, raw.data(), &in_pos, raw.size(),
                                      back.data(), &out_pos, back.size()),
            LZMA_OK);
  EXPECT_EQ(back, samples);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

#else

TEST_F(LZMACodec, NotConfigured) { CheckNotConfigured(COMPRESSION_LZMA, 8, "LZMA"); }

#endif

}  // namespace
}  // namespace varnex_test
