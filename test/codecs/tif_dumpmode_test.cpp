// The None codec: decoding, encoding and seeking over the handle's raw buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

namespace varnex_test {
namespace {

// A handle record with the None codec installed over a raw buffer owned by the test.
class DumpModeTest : public DiagnosticsTest {
 protected:
  // The record is zero-filled and no file is opened, so a test must set by hand each field its
  // codec call reads, such as tif_scanlinesize or tif_row.
  void SetUp() override {
    tif_ = static_cast<TIFF*>(_TIFFcalloc(1, sizeof(TIFF)));
    ASSERT_NE(tif_, nullptr);
    tif_->tif_name = const_cast<char*>("dump.tif");
    // The defaults go in before the codec, because TIFFInitDumpMode replaces some slots and leaves
    // the others as they were. In the opposite order the defaults would overwrite the codec's
    // methods.
    _TIFFSetDefaultCompressionState(tif_);
    ASSERT_EQ(TIFFInitDumpMode(tif_, COMPRESSION_NONE), 1);
    raw_.resize(64);
    // Byte i holds the value i, so a decoded value tells the offset it came from.
    std::iota(raw_.begin(), raw_.end(), uint8{0});
  }
  // This frees the record alone. The raw bytes belong to raw_, so the record must not free
  // tif_rawdata.
  void TearDown() override { _TIFFfree(tif_); }

  // Loads `count` bytes of the raw buffer for decoding.
  void Load(tmsize_t count) {
    tif_->tif_rawdata = raw_.data();
    tif_->tif_rawdatasize = (tmsize_t)raw_.size();
    tif_->tif_rawcp = raw_.data();
    // tif_rawcc counts the bytes left when decoding and the bytes already stored when encoding.
    // Load(10) therefore offers ten bytes to read, while Load(0) gives an empty output buffer with
    // room for 64.
    tif_->tif_rawcc = count;
  }

  TIFF* tif_ = nullptr;
  std::vector<uint8> raw_;
};

TEST_F(DumpModeTest, InstallsItsMethodsAndKeepsTheOtherDefaults) {
  // Row, strip and tile slots hold the same function, so the tests below may call any of the three
  // and expect the same behaviour.
  EXPECT_EQ(tif_->tif_decoderow, tif_->tif_decodestrip);
  EXPECT_EQ(tif_->tif_decoderow, tif_->tif_decodetile);
  EXPECT_EQ(tif_->tif_encoderow, tif_->tif_encodestrip);
  EXPECT_EQ(tif_->tif_encoderow, tif_->tif_encodetile);
  EXPECT_NE(tif_->tif_decoderow, &_TIFFNoRowDecode);
  EXPECT_NE(tif_->tif_encoderow, &_TIFFNoRowEncode);
  EXPECT_NE(tif_->tif_seek, &_TIFFNoSeek);
  EXPECT_NE(tif_->tif_fixuptags, nullptr);
  EXPECT_EQ((*tif_->tif_fixuptags)(tif_), 1);
  EXPECT_EQ(tif_->tif_setupdecode, &_TIFFtrue);
  EXPECT_EQ(tif_->tif_predecode, &_TIFFNoPreCode);
  EXPECT_EQ(tif_->tif_postencode, &_TIFFtrue);
  EXPECT_EQ(tif_->tif_cleanup, &_TIFFvoid);
  EXPECT_EQ(tif_->tif_data, nullptr);
}

TEST_F(DumpModeTest, DecodesUpToTheRemainingBytes) {
  Load(10);
  uint8 out[10] = {};
  // Both calls share one cursor: taking 4 of 10 bytes leaves 6, and the second call asks for
  // exactly those 6, the largest request that still succeeds.
  ASSERT_EQ((*tif_->tif_decodestrip)(tif_, out, 4, 0), 1);
  EXPECT_EQ(std::vector<uint8>(out, out + 4), (std::vector<uint8>{0, 1, 2, 3}));
  ASSERT_EQ((*tif_->tif_decoderow)(tif_, out, 6, 0), 1);
  EXPECT_EQ(std::vector<uint8>(out, out + 6), (std::vector<uint8>{4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(tif_->tif_rawcc, 0);
  EXPECT_EQ(tif_->tif_rawcp, raw_.data() + 10);
  EXPECT_TRUE(errors().empty());
}

TEST_F(DumpModeTest, RequestBeyondTheDataFailsAndLeavesTheCursor) {
  Load(10);
  tif_->tif_row = 7;
  uint8 out[11];
  // The filler 0xEE is not among the loaded values 0 to 9, so a copy made before the size check
  // would show in out[0].
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ((*tif_->tif_decoderow)(tif_, out, 11, 0), 0);
  EXPECT_EQ(errors(), (Diags{{"DumpModeDecode",
                              "Not enough data for scanline 7, expected a request for at most 10 "
                              "bytes, got a request for 11 bytes"}}));
  EXPECT_EQ(tif_->tif_rawcp, raw_.data());
  EXPECT_EQ(tif_->tif_rawcc, 10);
  EXPECT_EQ(out[0], 0xEE);
}

TEST_F(DumpModeTest, DecodingInPlaceOnlyAdvances) {
  Load(10);
  // The value 0x5A (90) lies outside the 0 to 63 of the initial fill, so the check below proves
  // that this byte was left alone.
  raw_[0] = 0x5A;
  // The output pointer equals tif_rawcp, so source and destination are the same bytes. The cursor
  // and the count must still move by the full 10.
  ASSERT_EQ((*tif_->tif_decodestrip)(tif_, raw_.data(), 10, 0), 1);
  EXPECT_EQ(raw_[0], 0x5A);
  EXPECT_EQ(tif_->tif_rawcp, raw_.data() + 10);
  EXPECT_EQ(tif_->tif_rawcc, 0);
}

TEST_F(DumpModeTest, SeekSkipsWholeRows) {
  Load(40);
  tif_->tif_scanlinesize = 8;
  // Three rows of 8 bytes move the cursor by 24 and leave 40 - 24 = 16. The next decode then
  // starts with the byte whose value is 24.
  ASSERT_EQ((*tif_->tif_seek)(tif_, 3), 1);
  EXPECT_EQ(tif_->tif_rawcp, raw_.data() + 24);
  EXPECT_EQ(tif_->tif_rawcc, 16);
  uint8 out[8];
  ASSERT_EQ((*tif_->tif_decoderow)(tif_, out, 8, 0), 1);
  EXPECT_EQ(out[0], 24);
}

TEST_F(DumpModeTest, SeekPastTheDataMakesTheNextDecodeFail) {
  Load(40);
  tif_->tif_scanlinesize = 8;
  tif_->tif_row = 6;
  // The seek itself reports success. The shortage is kept as a negative count, 40 - 48 = -8, which
  // makes the following decode refuse its request.
  ASSERT_EQ((*tif_->tif_seek)(tif_, 6), 1);  // 48 bytes of 40
  EXPECT_EQ(tif_->tif_rawcc, -8);
  EXPECT_LE(tif_->tif_rawcp, raw_.data() + 40);  // never beyond the loaded data
  uint8 out[8];
  EXPECT_EQ((*tif_->tif_decoderow)(tif_, out, 8, 0), 0);
  EXPECT_EQ(errors(), (Diags{{"DumpModeDecode",
                              "Not enough data for scanline 6, expected a request for at most -8 "
                              "bytes, got a request for 8 bytes"}}));

  // A skip too large for any buffer behaves the same way.
  Load(40);
  // Half the largest size times 0xFFFFFFFF rows does not fit a tmsize_t. The count must still come
  // out negative, since a wrapped positive value would let the next decode read outside the
  // buffer.
  tif_->tif_scanlinesize = TIFF_TMSIZE_T_MAX / 2;
  ASSERT_EQ((*tif_->tif_seek)(tif_, 0xFFFFFFFFu), 1);
  EXPECT_LT(tif_->tif_rawcc, 0);
  // The decode above has already recorded an error, so the list is emptied to make the count of 1
  // below stand for the next decode alone.
  ClearDiagnostics();
  EXPECT_EQ((*tif_->tif_decoderow)(tif_, out, 8, 0), 0);
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(DumpModeTest, EncodeAppendsToTheBuffer) {
  Load(0);
  const uint8 row1[5] = {9, 8, 7, 6, 5};
  const uint8 row2[3] = {1, 2, 3};
  // The row and strip slots append at the same cursor: 5 bytes, then 3 more directly behind them,
  // giving a count of 8.
  ASSERT_EQ((*tif_->tif_encoderow)(tif_, const_cast<uint8*>(row1), 5, 0), 1);
  ASSERT_EQ((*tif_->tif_encodestrip)(tif_, const_cast<uint8*>(row2), 3, 0), 1);
  EXPECT_EQ(tif_->tif_rawcc, 8);
  EXPECT_EQ(tif_->tif_rawcp, raw_.data() + 8);
  EXPECT_EQ(std::vector<uint8>(raw_.begin(), raw_.begin() + 8),
            (std::vector<uint8>{9, 8, 7, 6, 5, 1, 2, 3}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(DumpModeTest, SeekWhileWritingPlacesZeroRows) {
  // Writing: the skipped rows become zero bytes in the buffer, after what is already there.
  std::fill(raw_.begin(), raw_.end(), uint8{0xEE});
  Load(0);
  // This flag marks the buffer as holding output. With it a seek adds to tif_rawcc, where the
  // reading tests above see it subtract.
  tif_->tif_flags |= TIFF_WRITEBUFFERED;
  tif_->tif_scanlinesize = 8;
  const uint8 row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ((*tif_->tif_encoderow)(tif_, const_cast<uint8*>(row), 8, 0), 1);
  // The argument counts rows from the cursor, not from the start of the strip: 8 bytes are stored,
  // 2 x 8 zeros follow, and the count becomes 24.
  ASSERT_EQ((*tif_->tif_seek)(tif_, 2), 1);
  EXPECT_EQ(tif_->tif_rawcc, 24);
  EXPECT_EQ(tif_->tif_rawcp, raw_.data() + 24);
  ASSERT_EQ((*tif_->tif_encoderow)(tif_, const_cast<uint8*>(row), 8, 0), 1);
  std::vector<uint8> want(row, row + 8);
  want.resize(24, 0);
  want.insert(want.end(), row, row + 8);
  EXPECT_EQ(std::vector<uint8>(raw_.begin(), raw_.begin() + 32), want);
  // The byte just behind the last row keeps its filler, which shows that neither the zero rows nor
  // the second row ran too far.
  EXPECT_EQ(raw_[32], 0xEE);
  EXPECT_TRUE(errors().empty());

  // A skip that no size can hold is refused before anything is written.
  tif_->tif_scanlinesize = TIFF_TMSIZE_T_MAX / 2;
  // Three times half the maximum overflows. Unlike the reading case, the call fails at once, and
  // cursor, count and buffer stay at the 32 bytes already stored.
  EXPECT_EQ((*tif_->tif_seek)(tif_, 3), 0);
  EXPECT_EQ(errors(), (Diags{{"DumpModeSeek", "Integer overflow"}}));
  EXPECT_EQ(tif_->tif_rawcc, 32);
  EXPECT_EQ(tif_->tif_rawcp, raw_.data() + 32);
  EXPECT_EQ(raw_[32], 0xEE);
}

// ---- Through the scanline read and write paths ----

TEST(DumpModeFile, ScanlinesReadInAnyOrder) {
  DiagnosticsCapture capture;
  const std::vector<uint8_t> pixels = Pattern(6 * 8, 3);
  TiffBuilder b;
  b.AddStripImage(6, 8, 8, 1, 4, pixels);  // two strips of four rows
  MemStream in(b.Build());
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  uint8 row[6];
  // With four rows to a strip, the order covers a step forward (2, 3), a step back in the strip
  // (3, 0), a change of strip with skipped rows (0, 7), another step back (7, 5) and a return to
  // the first strip (5, 1).
  for (uint32 r : {2u, 3u, 0u, 7u, 5u, 1u}) {
    ASSERT_EQ(TIFFReadScanline(tif.get(), row, r, 0), 1) << r;
    EXPECT_EQ(std::vector<uint8>(row, row + 6),
              std::vector<uint8>(pixels.begin() + 6 * r, pixels.begin() + 6 * r + 6))
        << "row " << r;
  }
  EXPECT_TRUE(capture.errors().empty()) << ::testing::PrintToString(capture.errors());
}

// Writing through the encode slots, read back from the finished file.
class DumpModeWrite : public DiagnosticsTest {
 protected:
  // A 10 x 6 grey image in one strip.
  void SetUp() override {
    tif_.reset(out_.Open("w"));
    ASSERT_TRUE(tif_);
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_IMAGEWIDTH, 10), 1);
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_IMAGELENGTH, 6), 1);
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_BITSPERSAMPLE, 8), 1);
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK), 1);
    ASSERT_EQ(TIFFSetField(tif_.get(), TIFFTAG_ROWSPERSTRIP, 6), 1);
  }
  // Closes the file and reads its one strip back.
  std::vector<uint8> StripWritten() {
    // Closing comes first, because buffered data and the directory reach out_ when the handle is
    // closed. After this call tif_ is empty and the test can write no more.
    tif_.reset();
    MemStream in(out_.bytes());
    TiffPtr rd(in.Open("r"));
    EXPECT_TRUE(rd);
    // An ASSERT cannot be used in a function that returns a value, so a failed open returns an
    // empty strip, which then fails the caller's comparison.
    if (!rd) return {};
    std::vector<uint8> strip(60);
    EXPECT_EQ(TIFFReadEncodedStrip(rd.get(), 0, strip.data(), -1), 60);
    return strip;
  }
  // The stream is declared before the handle so that it is destroyed after it: closing tif_ can
  // still write to out_.
  MemStream out_;
  TiffPtr tif_;
};

TEST_F(DumpModeWrite, StripLargerThanTheBufferIsWrittenInPieces) {
  // A 16-byte buffer: the 60-byte strip goes out as it fills.
  ASSERT_EQ(TIFFWriteBufferSetup(tif_.get(), nullptr, 16), 1);
  const std::vector<uint8_t> pixels = Pattern(60, 9);
  std::vector<uint8> row(10);
  // Rows of 10 bytes do not divide a 16-byte buffer. The second row has 6 bytes of room left and
  // is split across two pieces.
  for (uint32 r = 0; r < 6; r++) {
    std::copy(pixels.begin() + 10 * r, pixels.begin() + 10 * r + 10, row.begin());
    ASSERT_EQ(TIFFWriteScanline(tif_.get(), row.data(), r, 0), 1) << r;
  }
  EXPECT_EQ(StripWritten(), std::vector<uint8>(pixels.begin(), pixels.end()));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(DumpModeWrite, SkippedRowsAreWrittenAsZeros) {
  std::vector<uint8> row(10, 0x11);
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row.data(), 0, 0), 1);
  std::fill(row.begin(), row.end(), 0x44);
  // Going from row 0 straight to row 3 makes the library seek over rows 1 and 2, so bytes 10 to 29
  // of the strip must be zeros.
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row.data(), 3, 0), 1);
  std::fill(row.begin(), row.end(), 0x55);
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row.data(), 4, 0), 1);
  ASSERT_EQ(TIFFWriteScanline(tif_.get(), row.data(), 5, 0), 1);
  std::vector<uint8> want(60, 0);
  std::fill(want.begin(), want.begin() + 10, 0x11);
  std::fill(want.begin() + 30, want.begin() + 40, 0x44);
  std::fill(want.begin() + 40, want.end(), 0x55);
  EXPECT_EQ(StripWritten(), want);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

}  // namespace
}  // namespace varnex_test
