// Old-style JPEG (Compression 6) test files: JPEG data made by libjpeg and placed in the
// layouts old writers used, in a 40 x 36 image of 16-row strips or 16 x 16 tiles.
//
//   InterchangeFile f = MakeInterchangeFile({"2x2", 3, 2, 2, false});
//       // JPEGInterchangeFormat points at f.jpeg, which covers the whole image
//   std::vector<Bytes> units;
//   Bytes file = MakeTablesFile({"grey", 1, 1, 1, true}, &units);
//       // tables in JPEGQTables/DCTables/ACTables, entropy-coded data in each tile;
//       // units[i] is tile i as a complete interchange
#ifndef VARNEX_TEST_SUPPORT_OJPEG_FILES_H
#define VARNEX_TEST_SUPPORT_OJPEG_FILES_H

#include <cstdint>
#include <vector>

#include "support/tiff_builder.h"

namespace varnex_test {
namespace ojpeg {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kW = 40, kH = 36, kRps = 16, kTile = 16;

struct Layout {
  const char* name;
  int comps;   // 1 grey, 3 YCbCr
  int hs, vs;  // luma sampling of the stream
  bool tiled;
};

// A smooth image with some detail, so that every sampling block differs.
Bytes SourcePixels(uint32_t w, uint32_t h, int comps);

// A complete interchange of w x h pixels of `comps` components (3: RGB in, YCbCr with luma
// sampling hs x vs stored), with a restart marker every `restart` MCUs when not 0.
Bytes Compress(const Bytes& pixels, uint32_t w, uint32_t h, int comps, int hs = 2, int vs = 2,
               unsigned restart = 0);

// The parts of a baseline interchange that old-style JPEG tags carry: the quantisation
// tables, the Huffman tables (16 counts and the values) and the entropy-coded data.
struct Parts {
  std::vector<Bytes> q, dc, ac;  // by table number
  Bytes scan;
};
Parts Split(const Bytes& jpeg);

// The directory fields every layout shares (Compression 6, JPEGProc 1).
TiffBuilder::Ifd& Image(TiffBuilder& b, const Layout& l, uint16_t photometric = 0);
uint32_t UnitCount(const Layout& l);
void UnitRect(const Layout& l, uint32_t s, uint32_t* x0, uint32_t* y0, uint32_t* w, uint32_t* rows);

// An interchange covering the whole image, with the stored strips pointing into it (or at its
// SOI). `length` replaces JPEGInterchangeFormatLength when not 0; `stated_hs` replaces the
// horizontal YCbCrSubsampling when not 0 (the vertical one becomes 2).
struct InterchangeFile {
  Bytes file;
  Bytes jpeg;
};
InterchangeFile MakeInterchangeFile(const Layout& l, bool with_length = true, uint64_t length = 0,
                                    uint16_t photometric = 0, uint16_t stated_hs = 0,
                                    bool offsets_at_soi = false);

// Each strip or tile compressed on its own; the tables go into the tags, the entropy-coded
// data into the strips. `units` receives each unit's complete interchange.
struct TablesOptions {
  uint16_t restart = 0;  // JPEGRestartInterval and the units' restart markers, when not 0
  size_t keep = 0;       // when not 0, only that many bytes of each unit's data are stored
  uint64_t q_at = 0;     // when not 0, the offset given for every quantisation table
};
Bytes MakeTablesFile(const Layout& l, std::vector<Bytes>* units, TablesOptions opt = {});

}  // namespace ojpeg
}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_OJPEG_FILES_H
