// JBIG (34661): round trips of bilevel strips and tiles that jbgtopbm (JBIG-KIT's own
// decoder) reads the same, the refusal of other images when writing and reading, damaged and
// odd image entities, and the not-configured path of a build without JBIG.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "support/coded_units.h"
#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

#ifdef VARNEX_HAVE_JBIG
/* jbig.h declares C functions without a C++ guard. */
extern "C" {
#include <jbig.h>
}
#endif

namespace varnex_test {
namespace {

// Declared outside the conditional block because the tests of both build variants use it.
class JBIGCodec : public DiagnosticsTest {};

#ifdef VARNEX_HAVE_JBIG

// Output callback for the JBIG-KIT encoder, which delivers the entity in pieces; out is the Bytes
// object that Bie passes to jbg_enc_init.
void Append(unsigned char* data, size_t len, void* out) {
  static_cast<Bytes*>(out)->insert(static_cast<Bytes*>(out)->end(), data, data + len);
}

// A bi-level image entity of w x h pixels from packed rows, made by JBIG-KIT.
Bytes Bie(Bytes rows, uint32 w, uint32 h, int planes = 1) {
  Bytes out;
  const size_t plane = (size_t(w) + 7) / 8 * h;
  // Fits the data to the stated size: missing rows or a missing second plane become zeros and
  // surplus bytes are cut. The damaged-image cases use this to get an extra row or plane.
  rows.resize(plane * size_t(planes));
  // There is room for two planes at most. With one plane the second pointer just repeats the
  // first, so it never points past the data.
  unsigned char* p[2] = {rows.data(), rows.data() + (planes > 1 ? plane : 0)};
  struct jbg_enc_state enc;
  // The encoder keeps pointers to the planes and to out, so rows and out must stay alive and in
  // place until jbg_enc_out has returned.
  jbg_enc_init(&enc, w, h, planes, p, Append, &out);
  jbg_enc_out(&enc);
  jbg_enc_free(&enc);
  return out;
}

// A bilevel test image: stripes, a diagonal and noise, rows padded with zero bits.
Bytes Bilevel(uint32 w, uint32 h) {
  const size_t row = (size_t(w) + 7) / 8;
  Bytes out(row * h, 0);
  const Bytes noise = Pattern(out.size(), 4);
  for (uint32 y = 0; y < h; y++)
    for (uint32 x = 0; x < w; x++) {
      // The noise test looks at one bit of the byte shared by eight pixels, so noise turns on
      // whole bytes, while the stripes are cells 5 wide and 3 high.
      const bool on = (x / 5 + y / 3) % 2 == 0 || x == y || (noise[y * row + x / 8] & 1);
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of the row. As x stays
      // below w, padding bits remain zero, which the whole-byte comparisons in the tests need.
      if (on) out[y * row + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  return out;
}

// Writes the image to memory as 32 x 16 tiles or as strips of 10 rows and returns the file's
// bytes. The image must hold h packed rows of (w + 7) / 8 bytes.
Bytes WriteBilevel(const char* mode, const Bytes& image, uint32 w, uint32 h, bool tiled) {
  MemStream out;
  TiffPtr tif(out.Open(mode));
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_JBIG), 1);
  const size_t row = (size_t(w) + 7) / 8;
  if (tiled) {
    TIFFSetField(tif.get(), TIFFTAG_TILEWIDTH, 32);
    TIFFSetField(tif.get(), TIFFTAG_TILELENGTH, 16);
    for (uint32 y = 0; y < h; y += 16)
      for (uint32 x = 0; x < w; x += 32) {
        // A tile is 4 bytes by 16 rows, 64 bytes, even at the right and bottom edges. The loop
        // bounds stop at the image's edge and leave the rest zero.
        Bytes tile(4 * 16, 0);
        for (uint32 r = 0; r < 16 && y + r < h; r++)
          for (uint32 b = 0; b < 4 && x / 8 + b < row; b++)
            tile[r * 4 + b] = image[(y + r) * row + x / 8 + b];
        EXPECT_EQ(TIFFWriteTile(tif.get(), tile.data(), x, y, 0, 0), 64);
      }
  } else {
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 10);
    for (uint32 y = 0; y < h; y++) {
      // The write call takes a non-const buffer, so each row is handed over as a copy.
      Bytes line(image.begin() + long(y * row), image.begin() + long((y + 1) * row));
      EXPECT_EQ(TIFFWriteScanline(tif.get(), line.data(), y, 0), 1);
    }
  }
  EXPECT_EQ(TIFFWriteDirectory(tif.get()), 1);
  // Closes the handle before the bytes are taken, so that whatever closing writes is included.
  tif.reset();
  return out.bytes();
}

// jbgtopbm's reading of a unit's stored bytes: the PBM's packed rows, or empty.
Bytes JbgToPbm(const Bytes& unit, const std::string& dir, int n) {
  const std::string bie = dir + "/u" + std::to_string(n) + ".jbg", pbm = bie + ".pbm";
  if (!WriteFile(bie, unit)) return {};
  // On a failed run the result is empty, which the caller's comparison with the expected rows
  // reports as a mismatch.
  if (std::system(("jbgtopbm '" + bie + "' '" + pbm + "' 2>/dev/null").c_str()) != 0) return {};
  Bytes file = ReadFile(pbm);
  // "P4", the width and the height, each after white space, then one white space character
  // and the rows.
  size_t i = 2;
  for (int field = 0; field < 2; field++) {
    while (i < file.size() && std::isspace(file[i])) i++;
    while (i < file.size() && std::isdigit(file[i])) i++;
  }
  // Skips exactly one character, since the first row byte may itself have the value of white
  // space. With "P4", newline, "75 10", newline, i stops at 8 and the rows start at 9.
  return i < file.size() ? Bytes(file.begin() + long(i) + 1, file.end()) : Bytes();
}

TEST_F(JBIGCodec, StripsAndTilesRoundTripAndJbgtopbmAgrees) {
  // Neither size is a multiple of the unit sizes, so there are partial units: the last strip has 7
  // rows, the last tile 5 rows and 11 pixels of image.
  const uint32 w = 75, h = 37;
  const Bytes image = Bilevel(w, h);
  const bool have_jbgtopbm = std::system("command -v jbgtopbm >/dev/null 2>&1") == 0;
  // Must be a writable array: mkdtemp replaces the X characters in place, and dir points into it.
  char dir_template[] = "/tmp/varnex-jbig-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  ASSERT_TRUE(dir);
  int n = 0;
  // Covers classic TIFF and BigTIFF ("8"), each in the default byte order and in big-endian order
  // ("b").
  for (const char* mode : {"w", "wb", "w8", "wb8"})
    for (bool tiled : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (tiled ? " tiles" : " strips"));
      const Bytes file = WriteBilevel(mode, image, w, h, tiled);
      MemStream in(file);
      TiffPtr rd(in.Open("r"));
      ASSERT_TRUE(rd);
      const size_t row = (size_t(w) + 7) / 8;
      const uint32 units = tiled ? TIFFNumberOfTiles(rd.get()) : TIFFNumberOfStrips(rd.get());
      for (uint32 u = 0; u < units; u++) {
        const tmsize_t size = tiled ? TIFFTileSize(rd.get()) : TIFFVStripSize(rd.get(), 10);
        Bytes got(static_cast<size_t>(size));
        Bytes want(got.size(), 0);
        if (tiled) {
          // At 75 pixels wide there are three tiles across, so tile 8 starts at x = 64, y = 32.
          // The expected tile is built with the same zero padding that WriteBilevel stores.
          const uint32 x = (u % 3) * 32, y = (u / 3) * 16;
          for (uint32 r = 0; r < 16 && y + r < h; r++)
            for (uint32 b = 0; b < 4 && x / 8 + b < row; b++)
              want[r * 4 + b] = image[(y + r) * row + x / 8 + b];
          ASSERT_EQ(TIFFReadEncodedTile(rd.get(), u, got.data(), size), size);
        } else {
          // The last strip, u = 3, has min(10, 37 - 30) = 7 rows, so 70 bytes are expected rather
          // than 100.
          const uint32 rows = std::min<uint32>(10, h - u * 10);
          want.assign(image.begin() + long(u * 10 * row),
                      image.begin() + long((u * 10 + rows) * row));
          got.resize(want.size());
          // A size of -1 asks for the whole strip, so the returned count also checks the short
          // last strip.
          ASSERT_EQ(TIFFReadEncodedStrip(rd.get(), u, got.data(), -1), tmsize_t(want.size()));
        }
        EXPECT_EQ(got, want) << "unit " << u;
        if (!have_jbgtopbm) continue;
        // Fetches the unit's stored bytes undecoded, so that the external decoder judges what was
        // written independently of the library's own reading.
        Bytes raw(size_t(TIFFGetStrileByteCount(rd.get(), u)));
        ASSERT_EQ(tiled ? TIFFReadRawTile(rd.get(), u, raw.data(), tmsize_t(raw.size()))
                        : TIFFReadRawStrip(rd.get(), u, raw.data(), tmsize_t(raw.size())),
                  tmsize_t(raw.size()));
        EXPECT_EQ(JbgToPbm(raw, dir, n++), want) << "jbgtopbm, unit " << u;
      }
    }
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  // A missing tool doesn't fail the test; the message shows that just the round trip was checked.
  if (!have_jbgtopbm) std::printf("jbgtopbm missing (Debian jbigkit-bin): not cross-checked\n");
}

TEST_F(JBIGCodec, EveryReadPath) {
  for (const char* mode : {"w", "wb8"})
    CheckReadPaths(COMPRESSION_JBIG, PREDICTOR_NONE, 1, 1, SAMPLEFORMAT_UINT, mode);
}

TEST_F(JBIGCodec, OnlyBilevelImagesAreWrittenOrRead) {
  const std::string refusal =
      "JBIG compression codes only bilevel images (BitsPerSample 1, SamplesPerPixel 1), not "
      "BitsPerSample 8 with SamplesPerPixel 1";
  MemStream out;
  TiffPtr tif(out.Open("w"));
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_JBIG);
  // 8 x 2 samples of 8 bits are exactly 16 bytes, so the size is right and the bit depth is what
  // gets refused.
  Bytes strip = Pattern(16);
  EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, strip.data(), 16), -1);
  ASSERT_FALSE(errors().empty());
  EXPECT_EQ(errors()[0], Diagnostic("JBIGSetupEncode", "mem.tif: " + refusal));
  // Mode 0 is read-only, which keeps closing from flushing the refused image; it must be set
  // before the reset.
  TIFFSetMode(tif.get(), 0);
  tif.reset();

  ClearDiagnostics();
  // The entity itself is a valid 8 x 2 bilevel one; the refusal comes from the 8 bits per sample
  // stated by the file around it.
  const Decoded d = DecodeStrip(CodedStripFile(COMPRESSION_JBIG, 8, 2, 8, Bie(Bytes(2), 8, 2)));
  EXPECT_EQ(d.got, -1);
  ASSERT_FALSE(d.errors.empty());
  EXPECT_EQ(d.errors[0], Diagnostic("JBIGSetupDecode", "mem.tif: " + refusal));
}

TEST_F(JBIGCodec, DamagedImagesFailWithTheStrip) {
  const uint32 w = 45, h = 12;
  const size_t row = (w + 7) / 8;
  const Bytes image = Bilevel(w, h);
  const Bytes exact = Bie(image, w, h);
  Bytes truncated(exact.begin(), exact.begin() + long(exact.size() / 2));
  Bytes trailing = exact;
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes corrupted = exact;
  corrupted[3] = 0x55;  // the reserved byte of the header
  // The size cases are intact entities that disagree with the 45 x 12 strip. One row less drops
  // the last 6 bytes, one more gets a zero row from Bie, and 44 pixels still take 6 bytes a row,
  // so the same data fits. The two header cases stop at the 20-byte entity header and inside it.
  const std::vector<UnitCase> cases = {
      {"exact", exact, false, nullptr},
      {"trailing bytes", trailing, false, "strip 0"},
      {"fewer rows", Bie(Bytes(image.begin(), image.end() - long(row)), w, h - 1), true, "strip 0"},
      {"more rows", Bie(image, w, h + 1), true, "more than the 12 of the unit, strip 0"},
      {"narrower", Bie(image, w - 1, h), true, "not 1 plane 45 wide, strip 0"},
      {"two planes", Bie(image, w, h, 2), true, "JBIG image of 2 planes"},
      {"truncated", truncated, true, "strip 0"},
      {"corrupted", corrupted, true, "Corrupted JBIG data"},
      {"header only", Bytes(exact.begin(), exact.begin() + 20), true, "strip 0"},
      {"short header", Bytes(exact.begin(), exact.begin() + 7), true, "strip 0"},
  };
  CheckUnitCases(COMPRESSION_JBIG, w, h, 1, image, cases);
}

#else

// The sole test in a build without JBIG, as the ones above need jbig.h or a working codec.
TEST_F(JBIGCodec, NotConfigured) { CheckNotConfigured(COMPRESSION_JBIG, 1, "ISO JBIG"); }

#endif

}  // namespace
}  // namespace varnex_test
