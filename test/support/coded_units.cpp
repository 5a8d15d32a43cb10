/*
 * Builds small TIFF files in memory, reads them back and compares bytes and diagnostics with what
 * is expected. One route starts from given coded bytes: CodedStripFile wraps them in a file,
 * DecodeStrip reads that file twice, and CheckUnitCases and CheckNotConfigured judge the resulting
 * Decoded. The other, in CheckReadPaths and CheckPseudoTag, has the library write the file and
 * opens the written bytes with a new handle. Diagnostics are captured around these steps, so where
 * the capture is cleared decides which step a message counts against. A failed fatal assertion
 * leaves only the Check function it is in; the caller carries on.
 */
#include "support/coded_units.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/mem_stream.h"
#include "support/tiff_builder.h"

namespace varnex_test {

// The coded bytes go in first because StripOffsets needs the offset that AddData returns.
// RowsPerStrip equals the image length, which makes the whole image strip 0, and the byte count is
// the real size of the coded data, so damage inside it leaves the directory consistent.
Bytes CodedStripFile(uint16 compression, uint32 w, uint32 h, uint16 bps, const Bytes& coded,
                     unsigned builder_flags) {
  TiffBuilder b(builder_flags);
  const uint64_t at = b.AddData(coded);
  b.AddIfd()
      .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {bps})
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {compression})
      .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK})
      .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {at})
      .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {h})
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {coded.size()});
  return b.Build();
}

// Each pass opens its own stream and handle, so the scanline pass starts without any decoder state
// left by the strip pass. If the first open fails, got stays -1, lines_ok stays false and only
// errors is filled.
Decoded DecodeStrip(const Bytes& file) {
  Decoded d;
  DiagnosticsCapture capture;
  MemStream in(file);
  TiffPtr tif(in.Open("r"));
  if (!tif) {
    d.errors = capture.errors();
    return d;
  }
  d.data.assign(size_t(TIFFStripSize(tif.get())), 0);
  d.got = TIFFReadEncodedStrip(tif.get(), 0, d.data.data(), tmsize_t(d.data.size()));
  d.errors = capture.errors();
  d.warnings = capture.warnings();
  // Clearing here, before the second open, gives each pass its own open and read messages. That is
  // what lets CheckUnitCases compare the two warning counts.
  capture.Clear();
  MemStream again(file);
  TiffPtr lines(again.Open("r"));
  uint32 h = 0;
  TIFFGetField(lines.get(), TIFFTAG_IMAGELENGTH, &h);
  Bytes row(static_cast<size_t>(TIFFScanlineSize(lines.get())));
  d.lines_ok = true;
  // Stops at the first row that fails, so lines holds just the good rows before it.
  for (uint32 r = 0; r < h && d.lines_ok; r++) {
    d.lines_ok = TIFFReadScanline(lines.get(), row.data(), r, 0) == 1;
    if (d.lines_ok) d.lines.insert(d.lines.end(), row.begin(), row.end());
  }
  d.line_errors = capture.errors();
  d.line_warnings = capture.warnings();
  return d;
}

// The exact case decodes to Pattern(w * h, 11), so CheckUnitCases must be given those same
// samples. The unit needs at least 3 bytes, since the short case drops the last three.
std::vector<UnitCase> CommonUnitCases(const std::function<Bytes(const Bytes&)>& encode, uint32 w,
                                      uint32 h) {
  const Bytes samples = Pattern(size_t(w) * h, 11);
  Bytes fewer(samples.begin(), samples.end() - 3), more = samples;
  more.insert(more.end(), {1, 2, 3, 4, 5});
  const Bytes exact = encode(samples);
  Bytes truncated(exact.begin(), exact.begin() + long(exact.size() / 2));
  // Neither scheme checks the data itself (no checksum is written): the damage that must show
  // is to the structure, here the stream's magic bytes.
  Bytes corrupted = exact;
  // XOR with a nonzero value is certain to change each byte: 0x28, for example, becomes 0x72.
  for (size_t i = 0; i < 4 && i < exact.size(); i++) corrupted[i] ^= 0x5a;
  Bytes trailing = exact;
  trailing.insert(trailing.end(), {0xde, 0xad, 0xbe, 0xef});
  // A null message means that no warning is expected, which suits only cases that succeed:
  // CheckUnitCases searches for the message whenever fails is true. Trailing bytes are the one
  // success that must warn.
  return {
      {"exact", exact, false, nullptr},
      {"fewer bytes than the unit", encode(fewer), true, "strip 0"},
      {"more bytes than the unit", encode(more), true, "strip 0"},
      {"truncated", truncated, true, "strip 0"},
      {"corrupted", corrupted, true, "strip 0"},
      {"trailing bytes", trailing, false, "strip 0"},
      {"one byte", Bytes{0x28}, true, "strip 0"},
  };
}

void CheckUnitCases(uint16 compression, uint32 w, uint32 h, uint16 bps, const Bytes& samples,
                    const std::vector<UnitCase>& cases) {
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same coded bytes are wrapped once with no builder flags and once as a big-endian
    // BigTIFF, so the outcome must not depend on the container.
    for (unsigned flags : {0u, unsigned(TiffBuilder::kBigTiff | TiffBuilder::kBigEndian)}) {
      const Decoded d = DecodeStrip(CodedStripFile(compression, w, h, bps, c.coded, flags));
      if (c.fails) {
        EXPECT_EQ(d.got, -1);
        ASSERT_FALSE(d.errors.empty());
        EXPECT_NE(d.errors[0].message.find(c.message), std::string::npos)
            << ::testing::PrintToString(d.errors);
        // Scanlines fail too, at the latest on the last row, naming the strip.
        EXPECT_FALSE(d.lines_ok);
        ASSERT_FALSE(d.line_errors.empty());
        EXPECT_NE(d.line_errors[0].message.find("strip 0"), std::string::npos)
            << ::testing::PrintToString(d.line_errors);
        // A failed case has no defined samples to compare, so the checks for success below are
        // skipped.
        continue;
      }
      EXPECT_TRUE(d.lines_ok) << ::testing::PrintToString(d.line_errors);
      EXPECT_EQ(d.lines, samples);
      // Reading row by row must warn as often as reading the strip at once, not once per row.
      EXPECT_EQ(d.line_warnings.size(), d.warnings.size());
      EXPECT_EQ(d.got, tmsize_t(samples.size())) << ::testing::PrintToString(d.errors);
      EXPECT_EQ(d.data, samples);
      EXPECT_TRUE(d.errors.empty()) << ::testing::PrintToString(d.errors);
      if (c.message) {
        ASSERT_EQ(d.warnings.size(), 1u) << ::testing::PrintToString(d.warnings);
        EXPECT_NE(d.warnings[0].message.find(c.message), std::string::npos)
            << ::testing::PrintToString(d.warnings);
      } else {
        EXPECT_TRUE(d.warnings.empty()) << ::testing::PrintToString(d.warnings);
      }
    }
  }
}

void CheckReadPaths(uint16 compression, uint16 predictor, uint16 bps, uint16 spp, uint16 format,
                    const char* mode) {
  SCOPED_TRACE(std::string("mode ") + mode + ", predictor " + std::to_string(predictor) + ", bps " +
               std::to_string(bps));
  DiagnosticsCapture capture;
  // 17 rows in strips of 5 give four strips of 5, 5, 5 and 2 rows, so the short last strip is
  // covered. An odd width of 21 leaves padding bits in bilevel rows.
  const uint32 w = 21, h = 17, rps = 5;
  MemStream out;
  TiffPtr tif(out.Open(mode));
  ASSERT_TRUE(tif);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rps);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, compression), 1);
  // Predictor is set after Compression because libtiff knows that tag only while a codec that
  // supports it is selected.
  if (predictor != PREDICTOR_NONE) {
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, predictor), 1);
  }
  // The scanline size follows from the width, depth, samples and planar layout, so it is asked for
  // after those fields are set.
  const tmsize_t line = TIFFScanlineSize(tif.get());
  Bytes image = Pattern(size_t(line) * h, 5);
  if (format == SAMPLEFORMAT_IEEEFP && bps == 32) {
    // Finite floats of a smooth ramp: what the floating-point predictor is for.
    for (size_t i = 0; i + 4 <= image.size(); i += 4) {
      // Sample 0 is -3.0, sample 12 is 0.0, and each step adds 0.25, so the ramp crosses zero.
      const float f = 0.25f * float(i / 4) - 3.0f;
      std::copy_n(reinterpret_cast<const uint8_t*>(&f), 4, image.begin() + long(i));
    }
  }
  if (bps == 1) {
    // Bilevel rows end with padding bits that no decoder gives back: zero, as writers leave them.
    const uint32 pad = uint32(line) * 8 - w;
    // With one sample per pixel, 21 bits take a 3-byte row, pad is 24 - 21 = 3 and the mask is
    // 0xf8, which clears the low three bits of the last byte. The sum counts one bit per pixel, so
    // it holds for spp 1.
    for (uint32 r = 0; r < h; r++) image[size_t(r + 1) * line - 1] &= uint8_t(0xff << pad);
  }
  const uint32 nstrips = TIFFNumberOfStrips(tif.get());
  for (uint32 s = 0; s < nstrips; s++) {
    const uint32 rows = std::min(rps, h - s * rps);
    // The writer gets a copy, so image stays the reference for the comparisons below whatever
    // happens to the buffer passed in.
    Bytes strip(image.begin() + long(s * rps * line),
                image.begin() + long((s * rps + rows) * line));
    ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), s, strip.data(), tmsize_t(strip.size())),
              tmsize_t(strip.size()))
        << ::testing::PrintToString(capture.errors());
  }
  ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  // The handle goes before the error check and before out.bytes() is read, so messages from
  // closing are checked too and the file is complete.
  tif.reset();
  ASSERT_TRUE(capture.errors().empty()) << ::testing::PrintToString(capture.errors());

  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    MemStream in(out.bytes());
    TiffPtr rd(in.Open("r", "mem.tif", mapped));
    ASSERT_TRUE(rd);
    uint16 got_compression = 0;
    TIFFGetField(rd.get(), TIFFTAG_COMPRESSION, &got_compression);
    EXPECT_EQ(got_compression, compression);
    Bytes row(static_cast<size_t>(line));
    // Scanlines in order, then backwards, then every third: each restarts or skips inside
    // a unit.
    std::vector<uint32> order;
    for (uint32 r = 0; r < h; r++) order.push_back(r);
    // The test compares before it decrements, so the unsigned counter ends after pushing row 0 and
    // does not wrap. Row 16 ends the forward run and starts this one, so it is also read twice in
    // a row.
    for (uint32 r = h; r-- > 0;) order.push_back(r);
    for (uint32 r = 1; r < h; r += 3) order.push_back(r);
    for (uint32 r : order) {
      ASSERT_EQ(TIFFReadScanline(rd.get(), row.data(), r, 0), 1) << "row " << r;
      ASSERT_TRUE(std::equal(row.begin(), row.end(), image.begin() + long(r * line)))
          << "row " << r;
    }
    // The first bytes of each strip, then each whole strip.
    for (uint32 s = 0; s < nstrips; s++) {
      const uint32 rows = std::min(rps, h - s * rps);
      // Two rows is the most that every strip holds, as the last has just 2. With h at 16 the last
      // strip would have one row and the full count asserted here could not be returned.
      Bytes part(size_t(line) * 2);
      ASSERT_EQ(TIFFReadEncodedStrip(rd.get(), s, part.data(), tmsize_t(part.size())),
                tmsize_t(part.size()));
      EXPECT_TRUE(std::equal(part.begin(), part.end(), image.begin() + long(s * rps * line)));
      Bytes whole(size_t(line) * rows);
      // A size of -1 asks for the whole strip, so the returned count also checks the shorter size
      // of the last one.
      ASSERT_EQ(TIFFReadEncodedStrip(rd.get(), s, whole.data(), -1), tmsize_t(whole.size()));
      EXPECT_TRUE(std::equal(whole.begin(), whole.end(), image.begin() + long(s * rps * line)));
      // The stored bytes decoded from the client's buffer.
      Bytes raw(size_t(TIFFGetStrileByteCount(rd.get(), s)));
      ASSERT_EQ(TIFFReadRawStrip(rd.get(), s, raw.data(), tmsize_t(raw.size())),
                tmsize_t(raw.size()));
      Bytes user(whole.size());
      ASSERT_EQ(TIFFReadFromUserBuffer(rd.get(), s, raw.data(), tmsize_t(raw.size()), user.data(),
                                       tmsize_t(user.size())),
                1);
      EXPECT_EQ(user, whole);
    }
    if (bps == 8 && format == SAMPLEFORMAT_UINT) {
      std::vector<uint32> raster(size_t(w) * h);
      // Top-left orientation puts image row 0 first, so raster[i] matches pixel i of image without
      // flipping rows.
      ASSERT_EQ(TIFFReadRGBAImageOriented(rd.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1),
                1);
      for (uint32 i = 0; i < w * h; i++) {
        const uint8_t* px = image.data() + size_t(i) * spp;
        // Red is in the low byte and opaque alpha in the high one: samples 1, 2, 3 give
        // 0xff030201, and a grey 5 gives 0xff050505.
        const uint32 want = spp == 3 ? (0xff000000u | px[0] | px[1] << 8 | px[2] << 16)
                                     : (0xff000000u | px[0] | px[0] << 8 | px[0] << 16);
        ASSERT_EQ(raster[i], want) << "pixel " << i;
      }
    }
  }
  EXPECT_TRUE(capture.errors().empty()) << ::testing::PrintToString(capture.errors());
}

void CheckPseudoTag(uint16 compression, uint32 tag, const char* name, int def, int lo, int hi) {
  DiagnosticsCapture capture;
  MemStream out;
  TiffPtr tif(out.Open("w"));
  ASSERT_TRUE(tif);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, compression), 1);
  // A starting value that is not a plausible default shows up if the getter succeeds without
  // storing anything.
  int v = -100;
  ASSERT_EQ(TIFFGetField(tif.get(), tag, &v), 1);
  EXPECT_EQ(v, def);
  // The order matters: hi is set last, and the loop over refused values expects to find hi still
  // in place.
  for (int ok : {lo, hi}) {
    EXPECT_EQ(TIFFSetField(tif.get(), tag, ok), 1) << ok;
    ASSERT_EQ(TIFFGetField(tif.get(), tag, &v), 1);
    EXPECT_EQ(v, ok);
  }
  for (int bad : {lo - 1, hi + 1}) {
    // Cleared on each turn so that exactly one error can be demanded for each refused value.
    capture.Clear();
    EXPECT_EQ(TIFFSetField(tif.get(), tag, bad), 0) << bad;
    ASSERT_EQ(capture.errors().size(), 1u);
    EXPECT_NE(capture.errors()[0].message.find(name), std::string::npos)
        << capture.errors()[0].message;
    ASSERT_EQ(TIFFGetField(tif.get(), tag, &v), 1);
    EXPECT_EQ(v, hi) << "a refused value changes nothing";
  }
  // Setting Compression again resets the pseudo-tag.
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
  capture.Clear();
  EXPECT_EQ(TIFFSetField(tif.get(), tag, lo), 0) << "LZW has no such pseudo-tag";
  EXPECT_EQ(capture.errors().size(), 1u);
  ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, compression), 1);
  ASSERT_EQ(TIFFGetField(tif.get(), tag, &v), 1);
  EXPECT_EQ(v, def);

  // A file written with another value holds no trace of it.
  ASSERT_EQ(TIFFSetField(tif.get(), tag, lo), 1);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  Bytes strip = Pattern(16);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, strip.data(), 16), 16);
  ASSERT_EQ(TIFFWriteDirectory(tif.get()), 1);
  tif.reset();
  capture.Clear();
  MemStream in(out.bytes());
  TiffPtr rd(in.Open("r"));
  ASSERT_TRUE(rd);
  ASSERT_EQ(TIFFGetField(rd.get(), tag, &v), 1);
  EXPECT_EQ(v, def);
  EXPECT_EQ(TIFFReadEncodedStrip(rd.get(), 0, strip.data(), 16), 16);
  EXPECT_EQ(strip, Pattern(16));
  EXPECT_TRUE(capture.errors().empty()) << ::testing::PrintToString(capture.errors());
}

void CheckNotConfigured(uint16 compression, uint16 bps, const char* name) {
  EXPECT_EQ(TIFFIsCODECConfigured(compression), 0);
  // The content of the eight bytes is irrelevant, as reading must stop at the absent codec. The
  // message is compared whole, and it must be the first error reported.
  const Decoded d = DecodeStrip(CodedStripFile(compression, 8, 1, bps, Bytes(8, 0)));
  EXPECT_EQ(d.got, -1);
  ASSERT_FALSE(d.errors.empty());
  EXPECT_EQ(d.errors[0].message, std::string(name) + " compression support is not configured");
}

}  // namespace varnex_test
