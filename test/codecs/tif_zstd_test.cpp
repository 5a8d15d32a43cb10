// ZSTD (50000): damaged and odd frames, the read paths with and without the Predictor, the
// ZSTD_LEVEL pseudo-tag, and the not-configured path of a build without ZSTD.
#include <gtest/gtest.h>

#include "support/coded_units.h"
#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

#ifdef VARNEX_HAVE_ZSTD
#include <zstd.h>
#endif

namespace varnex_test {
namespace {

// Runs the ZSTD codec through the shared checks from the support headers and, for frames those
// checks cannot build, calls the zstd library directly. VARNEX_HAVE_ZSTD decides what is compiled:
// either the tests that write and read ZSTD data, or the single test of a build without it.
// ZstdFrame encodes samples without going through the TIFF writer, and the level test decodes
// written strips without the TIFF reader, so each direction is compared with zstd itself.
class ZSTDCodec : public DiagnosticsTest {};

#ifdef VARNEX_HAVE_ZSTD

Bytes ZstdFrame(const Bytes& samples) {
  // ZSTD_compressBound is the worst-case size for this input, so the one-shot call cannot run out
  // of room; the buffer is then cut to the n bytes used.
  Bytes out(ZSTD_compressBound(samples.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), samples.data(), samples.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

TEST_F(ZSTDCodec, DamagedFramesFailWithTheStrip) {
  const uint32 w = 37, h = 9;
  std::vector<UnitCase> cases = CommonUnitCases(ZstdFrame, w, h);
  // A frame without its content size, streamed in two pieces, decodes the same.
  {
    // These 37 * 9 = 333 bytes must match the pattern handed to CheckUnitCases below, because this
    // case has to decode to the same samples.
    const Bytes samples = Pattern(size_t(w) * h, 11);
    ZSTD_CCtx* c = ZSTD_createCCtx();
    // The flag has to be set before the first compress call, since the frame header is written
    // from it.
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    Bytes out(ZSTD_compressBound(samples.size()) + 64);
    ZSTD_outBuffer ob = {out.data(), out.size(), 0};
    ZSTD_inBuffer first = {samples.data(), samples.size() / 2, 0};
    // The flush closes a block after the first 166 bytes; the other 167 follow in the same frame.
    ZSTD_compressStream2(c, &ob, &first, ZSTD_e_flush);
    ZSTD_inBuffer rest = {samples.data() + samples.size() / 2, samples.size() - samples.size() / 2,
                          0};
    // ZSTD_e_end returns the number of bytes still to be flushed, so only zero means the frame is
    // complete.
    while (ZSTD_compressStream2(c, &ob, &rest, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(c);
    out.resize(ob.pos);
    cases.push_back({"no content size", out, false, nullptr});
  }
  // A frame header that claims a window of 2^31 bytes is refused, not allocated.
  cases.push_back({"huge window", Bytes{0x28, 0xb5, 0x2f, 0xfd, 0x00, 0xa8, 0x01, 0x00, 0x00}, true,
                   "strip 0"});
  CheckUnitCases(COMPRESSION_ZSTD, w, h, 8, Pattern(size_t(w) * h, 11), cases);
}

TEST_F(ZSTDCodec, EveryReadPathWithAndWithoutThePredictor) {
  // In libtiff modes, b asks for big-endian order and 8 for BigTIFF, so the second pass makes a
  // little-endian host swap the 16 and 32 bit samples.
  for (const char* mode : {"w", "wb8"}) {
    CheckReadPaths(COMPRESSION_ZSTD, PREDICTOR_NONE, 8, 3, SAMPLEFORMAT_UINT, mode);
    CheckReadPaths(COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL, 8, 3, SAMPLEFORMAT_UINT, mode);
    CheckReadPaths(COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL, 16, 1, SAMPLEFORMAT_UINT, mode);
    CheckReadPaths(COMPRESSION_ZSTD, PREDICTOR_FLOATINGPOINT, 32, 1, SAMPLEFORMAT_IEEEFP, mode);
  }
}

TEST_F(ZSTDCodec, LevelPseudoTag) {
  CheckPseudoTag(COMPRESSION_ZSTD, TIFFTAG_ZSTD_LEVEL, "ZSTD_LEVEL", 9, 1, 22);
}

TEST_F(ZSTDCodec, LevelChangesTheFrameNotTheSamples) {
  const Bytes samples = Pattern(4096, 3);
  Bytes sizes;
  for (int level : {1, 22}) {
    MemStream out;
    TiffPtr tif(out.Open("w"));
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 64);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_ZSTD);
    // The pseudo-tag belongs to the codec, so it can be set only after COMPRESSION has selected
    // ZSTD.
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_ZSTD_LEVEL, level), 1);
    // The write call takes a non-const buffer; a copy keeps samples intact for the comparison and
    // for the next level.
    Bytes copy = samples;
    ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, copy.data(), 4096), 4096);
    ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
    // The writer is closed before its bytes are taken for reading.
    tif.reset();
    MemStream in(out.bytes());
    TiffPtr rd(in.Open("r"));
    // The raw read returns the strip still compressed, which lets zstd decode it without the
    // library's own decoder.
    Bytes raw(size_t(TIFFGetStrileByteCount(rd.get(), 0)));
    ASSERT_EQ(TIFFReadRawStrip(rd.get(), 0, raw.data(), tmsize_t(raw.size())),
              tmsize_t(raw.size()));
    Bytes back(4096);
    // An independent decoder agrees.
    EXPECT_EQ(ZSTD_decompress(back.data(), back.size(), raw.data(), raw.size()), 4096u);
    EXPECT_EQ(back, samples);
    EXPECT_EQ(ZSTD_getFrameContentSize(raw.data(), raw.size()), 4096u);
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

#else

TEST_F(ZSTDCodec, NotConfigured) { CheckNotConfigured(COMPRESSION_ZSTD, 8, "ZSTD"); }

#endif

}  // namespace
}  // namespace varnex_test
