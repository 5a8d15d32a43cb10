// Files written by independent TIFF implementations (test/interop) decode to exactly their
// ground-truth samples: by strips or tiles, and by scanlines where striped, with the file
// mapped and read through the read procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "support/json.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"
#include "tiffiop.h"

using varnex_test::Json;
using varnex_test::TiffPtr;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kInteropDir = std::string(VARNEX_TEST_DIR) + "/interop/";

// The stems come without the .json ending, which the test appends again to find each description.
std::vector<std::string> InteropFiles() { return varnex_test::JsonFileStems(kInteropDir); }

// Files of the optional compression schemes (test/interop/codecs/), as paths under
// kInteropDir, where this build has the file's scheme.
std::vector<std::string> CodecFiles() {
  std::vector<std::string> files;
  for (const std::string& f : varnex_test::JsonFileStems(kInteropDir + "codecs/")) {
    Json meta;
    std::string error;
    // A description that does not parse yields no case and its error text is dropped, whereas
    // DecodesToGroundTruth asserts that the parse succeeds.
    if (!Json::ParseFile(kInteropDir + "codecs/" + f + ".json", &meta, &error)) continue;
    // The first image's scheme decides for the whole file; later images are not consulted.
    const uint16 scheme = static_cast<uint16>(meta["images"][0]["compression"].asUInt());
    // The "codecs/" prefix stays in the name, so the test finds both the description and the files
    // it refers to in that subdirectory.
    if (TIFFIsCODECConfigured(scheme)) files.push_back("codecs/" + f);
  }
  return files;
}

// The values index the suffix table in CaseName, so the two must keep the same order.
enum class Access { kStrilesMapped, kStrilesUnmapped, kScanlinesMapped, kScanlinesUnmapped };

struct Case {
  std::string file;
  Access access;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.file << " access " << static_cast<int>(c.access);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* const kSuffix[] = {"Striles", "StrilesUnmapped", "Scanlines",
                                        "ScanlinesUnmapped"};
  std::string name = info.param.file;
  // Test parameter names may hold only letters, digits and underscores, so "codecs/x" becomes
  // "codecs_x_Striles".
  std::replace(name.begin(), name.end(), '/', '_');
  return name + "_" + kSuffix[static_cast<int>(info.param.access)];
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  std::vector<std::string> files = InteropFiles();
  for (const std::string& f : CodecFiles()) files.push_back(f);
  // Each file gets all four kinds of access, even a tiled one; the test body passes over images
  // that have no usable scanlines.
  for (const std::string& f : files)
    for (Access a : {Access::kStrilesMapped, Access::kStrilesUnmapped, Access::kScanlinesMapped,
                     Access::kScanlinesUnmapped})
      cases.push_back({f, a});
  return cases;
}

// Decoded rows of one sample plane: rows x row_bytes, as the codec delivers them.
struct Plane {
  tmsize_t row_bytes = 0;
  Bytes data;
};

// Unpacks sample `i` of a decoded row: samples under 8 bits become one byte each (most
// significant bits first); wider ones are copied in host (= little-endian) order.
void PutSample(const uint8_t* row, uint64_t i, int bps, uint8_t* out) {
  if (bps < 8) {
    // With bps 2 and i 5, bit is 10: byte 1, shift 8 - 2 - 2 = 4, mask 3. The sample must lie
    // within one byte, which holds for 1, 2 and 4 bits.
    const uint64_t bit = i * bps;
    const int shift = 8 - bps - static_cast<int>(bit % 8);
    *out = static_cast<uint8_t>((row[bit / 8] >> shift) & ((1 << bps) - 1));
  } else {
    std::copy(row + i * (bps / 8), row + (i + 1) * (bps / 8), out);
  }
}

class InteropData : public varnex_test::DiagnosticsTest,
                    public ::testing::WithParamInterface<Case> {
 protected:
  // Reads the whole current image into planes; returns "" or what failed.
  std::string ReadPlanes(TIFF* tif, bool scanlines, std::vector<Plane>* planes) {
    // Separate planes give one Plane per sample; contiguous data gives a single Plane with the
    // samples interleaved. Tiles, scanlines and strips all fill the same layout, so the caller
    // unpacks them alike.
    TIFFDirectory* td = &tif->tif_dir;
    const bool separate = td->td_planarconfig == PLANARCONFIG_SEPARATE;
    const int nplanes = separate ? td->td_samplesperpixel : 1;
    const int spp_in_plane = separate ? 1 : td->td_samplesperpixel;
    const uint32_t w = td->td_imagewidth, h = td->td_imagelength;
    planes->assign(nplanes, Plane());
    for (int p = 0; p < nplanes; p++) {
      Plane& pl = (*planes)[p];
      // Rows are padded to whole bytes: 10 one-bit samples take (10 + 7) / 8 = 2 bytes. The cast
      // keeps the product from wrapping in 32 bits.
      pl.row_bytes = (static_cast<tmsize_t>(w) * td->td_bitspersample * spp_in_plane + 7) / 8;
      pl.data.assign(static_cast<size_t>(pl.row_bytes) * h, 0);
    }
    if (isTiled(tif)) {
      const uint32_t tw = td->td_tilewidth, tl = td->td_tilelength;
      const tmsize_t tile_row =
          (static_cast<tmsize_t>(tw) * td->td_bitspersample * spp_in_plane + 7) / 8;
      Bytes tile(static_cast<size_t>(TIFFTileSize(tif)));
      for (int p = 0; p < nplanes; p++) {
        for (uint32_t y = 0; y < h; y += tl) {
          for (uint32_t x = 0; x < w; x += tw) {
            // Tiles at the right and bottom edges are stored at full size too, so anything but a
            // whole tile counts as a failure.
            if (TIFFReadTile(tif, tile.data(), x, y, 0, static_cast<uint16_t>(p)) !=
                static_cast<tmsize_t>(tile.size()))
              return "tile at " + std::to_string(x) + "," + std::to_string(y);
            Plane& pl = (*planes)[p];
            // TIFF tile widths are multiples of 16, so a tile starts on a whole byte even with
            // one-bit samples: x = 16 gives byte 2.
            const tmsize_t x0 = static_cast<tmsize_t>(x) * td->td_bitspersample * spp_in_plane / 8;
            // Drops the padding at the right edge: for a row of 37 bytes and tiles of 16, the tile
            // at 32 copies min(16, 5) = 5 bytes.
            const tmsize_t n = std::min(tile_row, pl.row_bytes - x0);
            for (uint32_t r = 0; r < tl && y + r < h; r++)
              std::copy(tile.begin() + r * tile_row, tile.begin() + r * tile_row + n,
                        pl.data.begin() + (y + r) * pl.row_bytes + x0);
          }
        }
      }
      return "";
    }
    if (scanlines) {
      // Each scanline is decoded straight into the plane's buffer, so its size must equal
      // row_bytes or rows would overlap or run past the end.
      if (TIFFScanlineSize(tif) != (*planes)[0].row_bytes) return "scanline size";
      for (int p = 0; p < nplanes; p++)
        for (uint32_t y = 0; y < h; y++)
          if (TIFFReadScanline(tif, (*planes)[p].data.data() + y * (*planes)[p].row_bytes, y,
                               static_cast<uint16_t>(p)) != 1)
            return "row " + std::to_string(y) + " of plane " + std::to_string(p);
      return "";
    }
    const uint32_t nstrips = TIFFNumberOfStrips(tif);
    // Separate planes store all strips of one plane before the next. With 12 strips and 3 planes,
    // per_plane is 4 and strip 5 is the second strip of plane 1.
    const uint32_t per_plane = nstrips / nplanes;
    for (uint32_t s = 0; s < nstrips; s++) {
      Plane& pl = (*planes)[s / per_plane];
      // A plane held in one strip has index 0, so its offset is 0 however large td_rowsperstrip
      // is.
      const size_t begin = static_cast<size_t>(s % per_plane) * td->td_rowsperstrip * pl.row_bytes;
      if (begin > pl.data.size()) return "strip layout";
      Bytes strip(static_cast<size_t>(TIFFStripSize(tif)));
      // A size of -1 asks for the whole strip. The last one may return fewer bytes than
      // TIFFStripSize, so the copy goes by the count returned.
      const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
      if (got <= 0) return "strip " + std::to_string(s);
      const size_t n = std::min(static_cast<size_t>(got), pl.data.size() - begin);
      std::copy(strip.begin(), strip.begin() + n, pl.data.begin() + begin);
    }
    return "";
  }

  // Full-resolution YCbCr from decoded data units (h x v luma samples, then Cb, Cr).
  std::string ReadSubsampledYCbCr(TIFF* tif, uint16_t hs, uint16_t vs, Bytes* out) {
    TIFFDirectory* td = &tif->tif_dir;
    const uint32_t w = td->td_imagewidth, h = td->td_imagelength;
    // Rounded up, so a width of 5 with hs 2 takes 3 units, the last one partly outside the image.
    const uint32_t units_across = (w + hs - 1) / hs;
    // For 2 x 2 subsampling a unit is 6 bytes: four luma samples row by row, then Cb and Cr.
    // Samples are taken to be 8 bits wide.
    const size_t unit = static_cast<size_t>(hs) * vs + 2;
    out->assign(static_cast<size_t>(w) * h * 3, 0);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); s++) {
      Bytes strip(static_cast<size_t>(TIFFStripSize(tif)));
      if (TIFFReadEncodedStrip(tif, s, strip.data(), -1) <= 0) return "strip " + std::to_string(s);
      const uint32_t row0 = s * td->td_rowsperstrip;
      // The first bound keeps to the strip's rows, the second ends a last strip that reaches below
      // the image.
      for (uint32_t by = 0; by * vs < td->td_rowsperstrip && row0 + by * vs < h; by++) {
        for (uint32_t bx = 0; bx < units_across; bx++) {
          const uint8_t* u = strip.data() + (static_cast<size_t>(by) * units_across + bx) * unit;
          for (uint32_t j = 0; j < vs; j++) {
            for (uint32_t i = 0; i < hs; i++) {
              const uint32_t x = bx * hs + i, y = row0 + by * vs + j;
              // Units at the right and bottom edges carry padding samples, which have no pixel to
              // go to.
              if (x >= w || y >= h) continue;
              uint8_t* px = out->data() + (static_cast<size_t>(y) * w + x) * 3;
              px[0] = u[j * hs + i];
              // Every pixel of the unit gets the same Cb and Cr, without interpolation, so the
              // ground truth must be upsampled by repetition too.
              px[1] = u[hs * vs];
              px[2] = u[hs * vs + 1];
            }
          }
        }
      }
    }
    return "";
  }
};

TEST_P(InteropData, DecodesToGroundTruth) {
  const Case& c = GetParam();
  Json meta;
  std::string error;
  ASSERT_TRUE(Json::ParseFile(kInteropDir + c.file + ".json", &meta, &error)) << error;
  // Without a slash, rfind returns npos and adding 1 wraps to 0, which leaves the prefix empty;
  // "codecs/x" gives "codecs/".
  const std::string dir = kInteropDir + c.file.substr(0, c.file.rfind('/') + 1);
  const Bytes truth = varnex_test::ReadFile(dir + meta["raw_file"].asString());
  ASSERT_FALSE(truth.empty());
  const bool mapped = c.access == Access::kStrilesMapped || c.access == Access::kScanlinesMapped;
  const bool scanlines =
      c.access == Access::kScanlinesMapped || c.access == Access::kScanlinesUnmapped;
  const std::string path = dir + meta["file"].asString();

  for (const Json& image : meta["images"].items()) {
    SCOPED_TRACE("image " + image["path"].asString());
    // Each image gets a fresh handle, so no directory or decoder state carries over from the one
    // before. The "m" turns mapping off.
    TiffPtr tif(TIFFOpen(path.c_str(), mapped ? "r" : "rm"));
    ASSERT_TRUE(tif) << ::testing::PrintToString(errors());
    // Without this check, a file that silently was not mapped would have both access kinds test
    // the same path.
    EXPECT_EQ(isMapped(tif.get()), mapped);

    // Select the image: "N" in the main chain, "N/subK" the K-th SubIFD of page N.
    const std::string& where = image["path"].asString();
    // For "1/sub0" the page is 1 and the SubIFD index follows the four characters of "/sub".
    // Without that part slash is npos, and the whole string is the page number.
    const size_t slash = where.find("/sub");
    const uint16_t page = static_cast<uint16_t>(std::stoi(where.substr(0, slash)));
    ASSERT_EQ(TIFFSetDirectory(tif.get(), page), 1) << ::testing::PrintToString(errors());
    ASSERT_EQ(TIFFCurrentDirectory(tif.get()), page) << ::testing::PrintToString(errors());
    if (slash != std::string::npos) {
      uint16_t n = 0;
      uint64_t* offsets = nullptr;
      ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_SUBIFD, &n, &offsets), 1);
      const size_t k = std::stoul(where.substr(slash + 4));
      ASSERT_LT(k, n);
      ASSERT_EQ(TIFFSetSubDirectory(tif.get(), offsets[k]), 1)
          << ::testing::PrintToString(errors());
    }

    TIFFDirectory* td = &tif->tif_dir;
    ASSERT_EQ(td->td_imagewidth, image["width"].asUInt());
    ASSERT_EQ(td->td_imagelength, image["height"].asUInt());
    ASSERT_EQ(td->td_samplesperpixel, image["samples_per_pixel"].asUInt());
    ASSERT_EQ(td->td_bitspersample, image["bits_per_sample"][0].asUInt());
    ASSERT_EQ(isTiled(tif.get()), image["tiled"].asBool());
    const int bps = td->td_bitspersample;
    const uint32_t w = td->td_imagewidth, h = td->td_imagelength;
    const int spp = td->td_samplesperpixel;
    // Must match what PutSample writes: one byte for samples under 8 bits, otherwise the sample's
    // own bytes.
    const size_t elem = bps < 8 ? 1 : static_cast<size_t>(bps / 8);
    const Json& raw = image["raw"];
    // One truth file can hold several images, so the range is checked before iterators are formed
    // from it.
    ASSERT_LE(raw["offset"].asUInt() + raw["nbytes"].asUInt(), truth.size());
    const Bytes want(
        truth.begin() + static_cast<long>(raw["offset"].asUInt()),
        truth.begin() + static_cast<long>(raw["offset"].asUInt() + raw["nbytes"].asUInt()));
    // The comparison below indexes want by positions in got, so want must have a full image's
    // size.
    ASSERT_EQ(want.size(), static_cast<size_t>(w) * h * spp * elem);

    Bytes got;
    std::string failed;
    uint16_t hs = 1, vs = 1;
    // Other layouts keep factors of 1 and go through ReadPlanes.
    if (td->td_photometric == PHOTOMETRIC_YCBCR && td->td_planarconfig == PLANARCONFIG_CONTIG) {
      hs = td->td_ycbcrsubsampling[0];
      vs = td->td_ycbcrsubsampling[1];
    }
    if (hs != 1 || vs != 1) {
      // Scanlines of subsampled data hold parts of data units; the strips are checked.
      if (scanlines) continue;
      failed = ReadSubsampledYCbCr(tif.get(), hs, vs, &got);
    } else {
      std::vector<Plane> planes;
      if (scanlines && isTiled(tif.get())) continue;  // no scanlines in a tiled image
      failed = ReadPlanes(tif.get(), scanlines, &planes);
      got.assign(want.size(), 0);
      // A one-sample image with separate planes also has a single plane and takes the contiguous
      // path; with spp 1 both index formulas give x.
      const bool separate = planes.size() > 1;
      for (uint32_t y = 0; y < h && failed.empty(); y++) {
        for (uint32_t x = 0; x < w; x++) {
          for (int s = 0; s < spp; s++) {
            const Plane& pl = planes[separate ? s : 0];
            // In interleaved data, sample 2 of pixel 4 with 3 samples is number 4 * 3 + 2 = 14.
            // The output is pixel-interleaved in either case.
            const uint64_t i = separate ? x : static_cast<uint64_t>(x) * spp + s;
            PutSample(pl.data.data() + y * pl.row_bytes, i, bps,
                      got.data() + ((static_cast<size_t>(y) * w + x) * spp + s) * elem);
          }
        }
      }
    }
    ASSERT_TRUE(failed.empty()) << "reading " << failed
                                << " failed: " << ::testing::PrintToString(errors());
    // Reports one byte position instead of printing two whole buffers; it equals got.size() when
    // nothing differs.
    size_t first = 0;
    while (first < got.size() && got[first] == want[first]) first++;
    EXPECT_EQ(first, got.size()) << "first difference at byte " << first << " of " << got.size();
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    // The error check above does not stop the test, so leftovers would otherwise be counted
    // against the next image.
    ClearDiagnostics();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, InteropData, ::testing::ValuesIn(AllCases()), CaseName);

// A file that disappears would only remove its cases, so the count is fixed here and changes with
// the set. The names from CodecFiles depend on the build and are not counted.
TEST(InteropFiles, ArePresent) { EXPECT_EQ(InteropFiles().size(), 15u); }

}  // namespace
