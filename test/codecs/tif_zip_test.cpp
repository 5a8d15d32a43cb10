// Deflate (8 and 32946): the files of an independent writer decode to their ground truth by
// scanline, strip and tile, mapped or not; the ZIPQUALITY pseudo-tag; what Varnex writes is a
// zlib stream per unit, also with FillOrder 2 and after an "r+" rewrite; damaged units fail
// with the strip or tile named. Builds without Deflate keep the not-configured behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/json.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

#ifdef VARNEX_HAVE_DEFLATE
#include <zlib.h>
#endif

namespace varnex_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Test data that compresses but is not plainly periodic: a ramp of period 251, XORed with a value
// that steps every 509 bytes. At i = 600 it gives 98 ^ 1 = 99. Values depend only on the position,
// so a strip can be checked against its offset in the image.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t((i % 251) ^ (i / 509));
  return b;
}

#ifdef VARNEX_HAVE_DEFLATE

// Sets what a one-sample, 8-bit image in strips needs; the sample count stays at its default.
// Callers add further tags, such as the tile size, afterwards and before the first data is
// written.
void SetGreyTags(TIFF* tif, uint32 w, uint32 h, uint32 rps, uint16 scheme) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
}

// A grey 8-bit image of w x h in strips of rps rows, written whole (or by scanlines).
Bytes WriteGrey(const Bytes& img, uint32 w, uint32 h, uint32 rps, uint16 scheme,
                bool scanlines = false, const char* mode = "w") {
  MemStream out;
  TiffPtr tif(out.Open(mode));
  EXPECT_TRUE(tif);
  SetGreyTags(tif.get(), w, h, rps, scheme);
  if (scanlines) {
    for (uint32 r = 0; r < h; r++)
      EXPECT_EQ(TIFFWriteScanline(tif.get(), const_cast<uint8_t*>(&img[r * w]), r, 0), 1);
  } else {
    // Steps through the strips until their first row is past the image. With 40 rows in strips of
    // 16 that is strips 0, 1 and 2.
    for (uint32 s = 0; s * rps < h; s++) {
      // The last strip holds only the rows that remain: for 64 x 40 it is min(16, 40 - 32) * 64 =
      // 512 bytes.
      const tmsize_t n = tmsize_t(std::min(rps, h - s * rps)) * w;
      EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), s, const_cast<uint8_t*>(&img[s * rps * w]), n), n);
    }
  }
  // Closing the handle writes the directory, so it has to happen before the bytes are taken.
  tif.reset();
  return out.bytes();
}

// The same file with strip `which` replaced by the given stored bytes.
Bytes ReplaceStrip(const Bytes& file, uint32 which, const Bytes& stored) {
  MemStream in(file);
  TiffPtr rd(in.Open("r"));
  MemStream out;
  TiffPtr tif(out.Open("w"));
  uint32 w = 0, h = 0, rps = 0;
  TIFFGetField(rd.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(rd.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(rd.get(), TIFFTAG_ROWSPERSTRIP, &rps);
  // Only the size and strip height are carried over and the rest is set afresh, so the input has
  // to be a grey 8-bit Deflate file in strips, as WriteGrey makes.
  SetGreyTags(tif.get(), w, h, rps, COMPRESSION_DEFLATE);
  for (uint32 s = 0; s < TIFFNumberOfStrips(rd.get()); s++) {
    Bytes raw(TIFFGetStrileByteCount(rd.get(), s));
    EXPECT_EQ(TIFFReadRawStrip(rd.get(), s, raw.data(), tmsize_t(raw.size())),
              tmsize_t(raw.size()));
    // The original strip is read in any case and then swapped. Raw reads and writes bypass the
    // codec, so the other strips are copied bit for bit and the replacement may be invalid.
    if (s == which) raw = stored;
    EXPECT_EQ(TIFFWriteRawStrip(tif.get(), s, raw.data(), tmsize_t(raw.size())),
              tmsize_t(raw.size()));
  }
  tif.reset();
  return out.bytes();
}

// The bytes of strip s as they are stored, still compressed. The tests damage these or give them
// to zlib.
Bytes RawStrip(const Bytes& file, uint32 s) {
  MemStream in(file);
  TiffPtr rd(in.Open("r"));
  Bytes raw(TIFFGetStrileByteCount(rd.get(), s));
  EXPECT_EQ(TIFFReadRawStrip(rd.get(), s, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
  return raw;
}

const std::string kDir = std::string(VARNEX_TEST_DIR) + "/interop/codecs/";

// Picks the test files by name, so a new one joins the suite when its JSON stem contains
// "deflate".
std::vector<std::string> DeflateFiles() {
  std::vector<std::string> out;
  for (const std::string& f : JsonFileStems(kDir))
    if (f.find("deflate") != std::string::npos) out.push_back(f);
  return out;
}

// The image in the ground-truth layout: [h][w][spp], sub-byte samples one byte each, wider
// ones little-endian (the host order here).
enum class Way { kScanlines, kStriles };

// Returns an empty string on success, or else the row, strip or tile that failed. Tiled files are
// read by tiles whatever the way asked for. The data is first gathered in rows as packed in the
// file, and samples under 8 bits are then spread out to one byte each.
std::string ReadTruthLayout(TIFF* tif, Way way, Bytes* out) {
  TIFFDirectory* td = &tif->tif_dir;
  const uint32 w = td->td_imagewidth, h = td->td_imagelength;
  const int bps = td->td_bitspersample, spp = td->td_samplesperpixel;
  // Each row starts on a byte boundary, so its bits are rounded up: 5 one-bit samples take (5 + 7)
  // / 8 = 1 byte.
  const tmsize_t row = (tmsize_t(w) * bps * spp + 7) / 8;
  Bytes rows(size_t(row) * h);
  if (isTiled(tif)) {
    const uint32 tw = td->td_tilewidth, tl = td->td_tilelength;
    const tmsize_t trow = (tmsize_t(tw) * bps * spp + 7) / 8;
    Bytes tile(TIFFTileSize(tif));
    for (uint32 y = 0; y < h; y += tl)
      for (uint32 x = 0; x < w; x += tw) {
        if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) != tmsize_t(tile.size()))
          return "tile " + std::to_string(x) + "," + std::to_string(y);
        // Exact even for samples under 8 bits, because TIFF tile widths are multiples of 16 and x
        // therefore falls on a whole byte.
        const tmsize_t x0 = tmsize_t(x) * bps * spp / 8;
        // Clips a tile that reaches past the right edge. With rows of 20 bytes and tiles of 16,
        // the second tile has x0 = 16 and copies min(16, 4) = 4 bytes. The loop below clips the
        // bottom edge in the same way.
        const tmsize_t n = std::min(trow, row - x0);
        for (uint32 r = 0; r < tl && y + r < h; r++)
          std::copy_n(tile.begin() + r * trow, n, rows.begin() + (y + r) * row + x0);
      }
  } else if (way == Way::kScanlines) {
    for (uint32 y = 0; y < h; y++)
      if (TIFFReadScanline(tif, &rows[y * row], y, 0) != 1) return "row " + std::to_string(y);
  } else {
    // Strips follow each other in the row buffer, each starting RowsPerStrip rows after the last.
    // The size of -1 asks for the whole strip, and a short last one fills only its own rows.
    for (uint32 s = 0; s < TIFFNumberOfStrips(tif); s++)
      if (TIFFReadEncodedStrip(tif, s, &rows[size_t(s) * td->td_rowsperstrip * row], -1) <= 0)
        return "strip " + std::to_string(s);
  }
  if (bps >= 8) {
    *out = rows;
    return "";
  }
  out->assign(size_t(w) * h * spp, 0);
  for (uint32 y = 0; y < h; y++)
    for (uint64_t i = 0; i < uint64_t(w) * spp; i++) {
      // Samples are packed from the high bit down. With 4-bit samples, i = 3 gives bit 12, so byte
      // 1 with a shift of 8 - 4 - 4 = 0, which is the low half of that byte. This holds for 1, 2
      // and 4 bits, where no sample crosses a byte boundary.
      const uint64_t bit = i * bps;
      (*out)[y * w * spp + i] =
          uint8_t((rows[y * row + bit / 8] >> (8 - bps - bit % 8)) & ((1 << bps) - 1));
    }
  return "";
}

// DiagnosticsTest is already a gtest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class DeflateInterop : public DiagnosticsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(DeflateInterop, DecodesToGroundTruth) {
  Json meta;
  std::string error;
  ASSERT_TRUE(Json::ParseFile(kDir + GetParam() + ".json", &meta, &error)) << error;
  const Bytes truth = ReadFile(kDir + meta["raw_file"].asString());
  const std::string path = kDir + meta["file"].asString();
  // The "m" turns memory mapping off, so each file is decoded both from mapped memory and through
  // ordinary reads.
  for (const char* mode : {"r", "rm"})
    for (Way way : {Way::kScanlines, Way::kStriles}) {
      SCOPED_TRACE(std::string(mode) + (way == Way::kScanlines ? " scanlines" : " striles"));
      TiffPtr tif(TIFFOpen(path.c_str(), mode));
      ASSERT_TRUE(tif);
      // ReadTruthLayout would read a tiled file the same way in both rounds, so one is enough.
      if (way == Way::kScanlines && TIFFIsTiled(tif.get())) continue;
      Bytes got;
      ASSERT_EQ(ReadTruthLayout(tif.get(), way, &got), "");
      // A plain comparison keeps a mismatch from printing whole images.
      EXPECT_TRUE(got == truth) << "differs";
    }
  // Diagnostics are not cleared between rounds, so this covers every mode and way above.
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

// The file stem becomes part of the test name, and gtest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Jdk, DeflateInterop, ::testing::ValuesIn(DeflateFiles()),
                         [](const auto& info) { return info.param; });

class Deflate : public DiagnosticsTest {
 protected:
  // 40 rows in strips of 16 make three strips, of 16, 16 and 8 rows. The short last one is wanted
  // by the tests below.
  static constexpr uint32 kW = 64, kH = 40, kRps = 16;
};

// The pseudo-tag: default 6, -1 for the default, 1 to 12; others refused; never written; gone
// with another Compression and back at its default with Deflate set again.
TEST_F(Deflate, ZipQualityPseudoTag) {
  MemStream out;
  TiffPtr tif(out.Open("w"));
  int level = 0;
  // No codec owns the tag before a Compression is set, so even reading it fails.
  EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_ZIPQUALITY, &level), 0);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_ZIPQUALITY, &level), 1);
  EXPECT_EQ(level, 6);
  for (int ok : {1, 9, 12, -1}) {
    EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_ZIPQUALITY, ok), 1) << ok;
    TIFFGetField(tif.get(), TIFFTAG_ZIPQUALITY, &level);
    // -1 is not kept as such: it reads back as the default it stands for.
    EXPECT_EQ(level, ok == -1 ? 6 : ok);
  }
  EXPECT_TRUE(errors().empty());
  for (int bad : {0, 13, -2}) {
    ClearDiagnostics();
    EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_ZIPQUALITY, bad), 0) << bad;
    EXPECT_EQ(
        errors(),
        Diags({{"ZIPVSetField", "mem.tif: Bad value " + std::to_string(bad) +
                                    " for \"ZipQuality\" tag: the level is 1 to 12, or -1 for "
                                    "the default"}}));
  }
  TIFFGetField(tif.get(), TIFFTAG_ZIPQUALITY, &level);
  // The accepted values ended with -1, so the level was 6 before the refused ones and must still
  // be.
  EXPECT_EQ(level, 6);
  // A level other than the default, so that the 6 found after changing schemes shows a reset and
  // not an untouched value.
  TIFFSetField(tif.get(), TIFFTAG_ZIPQUALITY, 2);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  ClearDiagnostics();
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_ZIPQUALITY, 3), 0);
  EXPECT_EQ(errors().size(), 1u);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  TIFFGetField(tif.get(), TIFFTAG_ZIPQUALITY, &level);
  EXPECT_EQ(level, 6);

  // The level reaches the encoder, and no tag 65557 reaches the file.
  const Bytes img = ReadFile(kDir + "jdk_deflate_rgb8_ii.raw");  // 197 x 131 x 3 bytes
  // The RGB bytes are written as a grey image three times as wide, in a single strip of 591 * 131
  // = 77421 bytes, so the two sizes compared below cover the whole image.
  const uint32 iw = 197 * 3, ih = 131;
  ASSERT_EQ(img.size(), size_t(iw) * ih);
  uint64 sizes[2];
  int i = 0;
  for (int q : {1, 12}) {
    MemStream o;
    TiffPtr w(o.Open("w"));
    SetGreyTags(w.get(), iw, ih, ih, COMPRESSION_DEFLATE);
    TIFFSetField(w.get(), TIFFTAG_ZIPQUALITY, q);
    ASSERT_EQ(TIFFWriteEncodedStrip(w.get(), 0, const_cast<uint8_t*>(img.data()), iw * ih),
              tmsize_t(iw * ih));
    w.reset();
    MemStream in(o.bytes());
    TiffPtr r(in.Open("r"));
    sizes[i++] = TIFFGetStrileByteCount(r.get(), 0);
    // A new handle on the written file reports the default for both levels, so the level used was
    // not stored.
    EXPECT_EQ(TIFFGetField(r.get(), TIFFTAG_ZIPQUALITY, &level), 1);
    EXPECT_EQ(level, 6);
    EXPECT_EQ(TIFFFindField(r.get(), 65557, TIFF_ANY)->field_bit, FIELDBIT_IGNORE);
  }
  // The same bytes must take less room at level 12 than at level 1, which shows that the level has
  // an effect.
  EXPECT_GT(sizes[0], sizes[1]);
}

// Each strip is one zlib stream that zlib itself inflates to the strip's bytes, whole or by
// scanlines, with and without FillOrder 2 (which reverses the stored bits).
TEST_F(Deflate, EachStripIsOneZlibStream) {
  const Bytes img = Pattern(size_t(kW) * kH);
  for (bool scanlines : {false, true})
    for (bool lsb : {false, true}) {
      SCOPED_TRACE(std::to_string(scanlines) + std::to_string(lsb));
      MemStream out;
      TiffPtr tif(out.Open("w"));
      SetGreyTags(tif.get(), kW, kH, kRps, COMPRESSION_DEFLATE);
      if (lsb) TIFFSetField(tif.get(), TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
      for (uint32 r = 0; r < kH; r++) {
        if (scanlines) {
          ASSERT_EQ(TIFFWriteScanline(tif.get(), const_cast<uint8_t*>(&img[r * kW]), r, 0), 1);
        } else if (r % kRps == 0) {
          // Runs only at the first row of each strip, r = 0, 16 and 32, and writes the whole strip
          // at once. At r = 32 that is the 8 rows left.
          ASSERT_GT(TIFFWriteEncodedStrip(tif.get(), r / kRps, const_cast<uint8_t*>(&img[r * kW]),
                                          tmsize_t(std::min(kRps, kH - r)) * kW),
                    0);
        }
      }
      tif.reset();
      MemStream in(out.bytes());
      TiffPtr rd(in.Open("r"));
      for (uint32 s = 0; s < 3; s++) {
        Bytes raw(TIFFGetStrileByteCount(rd.get(), s));
        ASSERT_EQ(TIFFReadRawStrip(rd.get(), s, raw.data(), tmsize_t(raw.size())),
                  tmsize_t(raw.size()));
        // A raw read returns the bytes in their stored bit order, so they are turned back before
        // zlib sees them.
        if (lsb) TIFFReverseBits(raw.data(), tmsize_t(raw.size()));
        const uint32 rows = std::min(kRps, kH - s * kRps);
        // One byte more than the strip needs. A stream that is a byte too long then shows up in n
        // instead of being cut off unseen.
        Bytes plain(size_t(rows) * kW + 1);
        uLongf n = uLongf(plain.size());
        // uncompress returns Z_OK only for a complete stream with a correct check value, so this
        // also proves that the stream is properly ended.
        ASSERT_EQ(uncompress(plain.data(), &n, raw.data(), uLong(raw.size())), Z_OK);
        ASSERT_EQ(n, uLongf(rows * kW));
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + n, img.begin() + s * kRps * kW));
      }
      Bytes back(img.size());
      for (uint32 r = 0; r < kH; r++) ASSERT_EQ(TIFFReadScanline(rd.get(), &back[r * kW], r, 0), 1);
      EXPECT_EQ(back, img);
    }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A strip rewritten through "r+" reads back with its new contents, in place or moved.
TEST_F(Deflate, RewriteInUpdateMode) {
  const Bytes img = Pattern(size_t(kW) * kH);
  MemStream file(WriteGrey(img, kW, kH, kRps, COMPRESSION_ADOBE_DEFLATE));
  Bytes noisy(size_t(kW) * kRps);
  // Multiplying by a large odd constant scatters the values, so this strip compresses poorly,
  // while the flat one shrinks to very little. The two rewrites thus store a unit that grows and
  // then one that shrinks.
  for (size_t i = 0; i < noisy.size(); i++) noisy[i] = uint8_t(i * 2654435761u >> 13);
  const Bytes flat(size_t(kW) * kRps, 7);
  // The cast makes both pointers the same type, which the braced list needs to deduce its element
  // type.
  for (const Bytes* strip : {const_cast<const Bytes*>(&noisy), &flat}) {
    {
      // The stream is shared by several handles and keeps the position the last one left, so it
      // goes back to the start before each open.
      file.set_position(0);
      TiffPtr tif(file.Open("r+"));
      ASSERT_TRUE(tif);
      ASSERT_EQ(TIFFWriteEncodedStrip(tif.get(), 1, const_cast<uint8_t*>(strip->data()),
                                      tmsize_t(strip->size())),
                tmsize_t(strip->size()));
    }
    file.set_position(0);
    TiffPtr tif(file.Open("r"));
    ASSERT_TRUE(tif);
    Bytes back(strip->size());
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 1, back.data(), -1), tmsize_t(back.size()));
    EXPECT_EQ(back, *strip);
    // Strip 2 was not rewritten. Reading its 512 bytes shows that the new strip 1 did not
    // overwrite its neighbour.
    Bytes last(size_t(kH - 2 * kRps) * kW);
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 2, last.data(), -1), tmsize_t(last.size()));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), img.begin() + 2 * kRps * kW));
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Damaged strips fail whole and by scanline, name the strip and leave what decoded; bytes after
// the end of the stream only warn.
TEST_F(Deflate, DamagedUnits) {
  const Bytes img = Pattern(size_t(kW) * kH);
  const Bytes file = WriteGrey(img, kW, kH, kRps, COMPRESSION_DEFLATE);
  const Bytes good = RawStrip(file, 1);
  const size_t n = good.size();
  // Two ways to damage a copy of the good strip: cut drops the last k bytes and flip inverts one.
  auto cut = [&](size_t k) { return Bytes(good.begin(), good.end() - long(k)); };
  auto flip = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 0xFF;
    return b;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  struct Damage {
    const char* what;
    Bytes stored;
    const char* error;  // the start of the one error, or null for success with a warning
  };
  // A zlib stream has a 2-byte header and ends with a 4-byte Adler-32. So flip(0) breaks the
  // header, flip(3) the compressed data, flip(n - 1) only the check value, and cut(2) leaves half
  // of that value. An empty error text matches any message; those cases check only that there is
  // one error and that it names the strip.
  const Damage cases[] = {
      {"truncated", cut(n / 2), "Not enough data (short "},
      {"check value cut", cut(2), "Deflate data ends before its Adler-32 check value, strip 1"},
      {"wrong check", flip(n - 1), "Deflate data fails its Adler-32 check, strip 1"},
      {"corrupted", flip(3), ""},
      {"not zlib", flip(0), "Corrupted Deflate data (incorrect header check), strip 1"},
      {"zeros", Bytes(n, 0), ""},
      {"trailing", trailing, nullptr},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    MemStream in(ReplaceStrip(file, 1, d.stored));
    TiffPtr tif(in.Open("r"));
    ASSERT_TRUE(tif);
    // Both ways use the same handle, so the scanline pass also shows that the decoder starts
    // afresh on a strip that has just failed.
    for (bool scanlines : {false, true}) {
      SCOPED_TRACE(scanlines);
      ClearDiagnostics();
      Bytes strip(size_t(kW) * kRps, 0xEE);
      bool ok = true;
      if (scanlines) {
        // Stops at the first row that fails. Asking for further rows could report more errors, and
        // exactly one is expected below.
        for (uint32 r = kRps; r < 2 * kRps && ok; r++)
          ok = TIFFReadScanline(tif.get(), &strip[(r - kRps) * kW], r, 0) == 1;
      } else {
        ok = TIFFReadEncodedStrip(tif.get(), 1, strip.data(), -1) == tmsize_t(strip.size());
      }
      if (d.error == nullptr) {
        EXPECT_TRUE(ok);
        EXPECT_TRUE(std::equal(strip.begin(), strip.end(), img.begin() + kRps * kW));
        EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
        // The one extra byte must be reported once for the strip, also when it is read row by row.
        EXPECT_EQ(warnings(),
                  Diags({{"ZIPDecode",
                          "Deflate stream ends before the end of the unit (1 bytes left), "
                          "strip 1"}}));
        continue;
      }
      EXPECT_FALSE(ok);
      ASSERT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
      const std::string& m = errors()[0].message;
      // rfind with position 0 matches only at the start, so this is a prefix test. The next check
      // takes the last 9 characters, the length of ", strip 1".
      EXPECT_EQ(m.rfind(d.error, 0), 0u) << m;
      EXPECT_EQ(m.substr(m.size() - 9), ", strip 1") << m;
    }
    // What decoded before the data ran out is there.
    if (d.stored.size() == n / 2) {
      Bytes strip(size_t(kW) * kRps);
      EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 1, strip.data(), -1), -1);
      EXPECT_TRUE(std::equal(strip.begin(), strip.begin() + kW, img.begin() + kRps * kW));
    }
  }
}

// A damaged tile names the tile.
TEST_F(Deflate, DamagedTileIsNamed) {
  MemStream out;
  TiffPtr tif(out.Open("w"));
  SetGreyTags(tif.get(), 32, 16, 16, COMPRESSION_ADOBE_DEFLATE);
  // The tile size makes the file tiled: a 32 x 16 image in two tiles of 16 x 16, 256 bytes each.
  TIFFSetField(tif.get(), TIFFTAG_TILEWIDTH, 16);
  TIFFSetField(tif.get(), TIFFTAG_TILELENGTH, 16);
  Bytes tile = Pattern(256);
  ASSERT_EQ(TIFFWriteEncodedTile(tif.get(), 0, tile.data(), 256), 256);
  // Gets a valid compressed unit by writing the same 256 bytes as the only strip of a small 16 x
  // 16 file and reading that strip raw. A strip and a tile with the same contents are stored in
  // the same form, so half of it serves as a truncated tile.
  const Bytes good = [&] {
    MemStream one;
    TiffPtr t(one.Open("w"));
    SetGreyTags(t.get(), 16, 16, 16, COMPRESSION_ADOBE_DEFLATE);
    TIFFWriteEncodedStrip(t.get(), 0, tile.data(), 256);
    t.reset();
    return RawStrip(one.bytes(), 0);
  }();
  Bytes cut(good.begin(), good.begin() + long(good.size() / 2));
  ASSERT_EQ(TIFFWriteRawTile(tif.get(), 1, cut.data(), tmsize_t(cut.size())), tmsize_t(cut.size()));
  tif.reset();
  MemStream in(out.bytes());
  TiffPtr rd(in.Open("r"));
  Bytes back(256);
  EXPECT_EQ(TIFFReadEncodedTile(rd.get(), 0, back.data(), -1), 256);
  EXPECT_EQ(back, tile);
  // The intact tile decodes without a message, so the single error counted below comes from tile
  // 1.
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(TIFFReadEncodedTile(rd.get(), 1, back.data(), -1), -1);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].message.rfind("Not enough data (short ", 0), 0u) << errors()[0].message;
  EXPECT_EQ(errors()[0].message.substr(errors()[0].message.size() - 8), ", tile 1");
}

#else  // !VARNEX_HAVE_DEFLATE

class Deflate : public DiagnosticsTest {};

// Without Deflate both codes are known by name, writing and reading report that the scheme is
// not configured, and the pseudo-tag does not exist.
TEST_F(Deflate, NotConfigured) {
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_DEFLATE), 0);
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE), 0);
  const Bytes img = Pattern(64 * 8);
  MemStream out;
  TiffPtr tif(out.Open("w"));
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // The scheme can still be chosen and stored in the tags. Only the pseudo-tag, which the codec
  // would supply, is refused.
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE), 1);
  EXPECT_EQ(TIFFSetField(tif.get(), TIFFTAG_ZIPQUALITY, 6), 0);
  // Forgets any message from the refused pseudo-tag, because the last check compares the complete
  // list of errors.
  ClearDiagnostics();
  EXPECT_EQ(TIFFWriteEncodedStrip(tif.get(), 0, const_cast<uint8_t*>(img.data()), 64 * 8), -1);
  EXPECT_EQ(errors(), Diags({{"mem.tif", "AdobeDeflate compression support is not configured"}}));
}

#endif  // VARNEX_HAVE_DEFLATE

}  // namespace
}  // namespace varnex_test
