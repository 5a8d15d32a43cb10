// Checks shared by the tests of the schemes that code a strip or tile as a whole (ZSTD, LZMA,
// JBIG): files holding given coded bytes, a table of damaged units, the read paths and the
// codec pseudo-tags.
//
//   const Bytes file = CodedStripFile(COMPRESSION_ZSTD, 16, 4, 8, coded);
//   const Decoded d = DecodeStrip(file);   // TIFFReadEncodedStrip of strip 0, diagnostics
#ifndef VARNEX_TEST_SUPPORT_CODED_UNITS_H
#define VARNEX_TEST_SUPPORT_CODED_UNITS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/diagnostics.h"
#include "tiffio.h"

namespace varnex_test {

using Bytes = std::vector<uint8_t>;

// A grey image of w x h pixels at bps bits in one strip whose stored bytes are `coded`.
Bytes CodedStripFile(uint16 compression, uint32 w, uint32 h, uint16 bps, const Bytes& coded,
                     unsigned builder_flags = 0);

// What reading strip 0 of a file gave: the count TIFFReadEncodedStrip returned, the bytes, and
// the diagnostics of the read.
struct Decoded {
  tmsize_t got = -1;
  Bytes data;
  Diags errors, warnings;
  // The same strip read again by scanlines: whether every row read, the rows, the errors.
  bool lines_ok = false;
  Bytes lines;
  Diags line_errors, line_warnings;
};
Decoded DecodeStrip(const Bytes& file);

// A damaged or odd unit: the coded bytes and whether reading must fail (with an error that
// names strip 0), or succeed with a warning.
struct UnitCase {
  const char* name;
  Bytes coded;
  bool fails;
  const char* message;  // part of the first error (or warning when !fails)
};

// The common cases for a scheme, from its encoder (coded bytes of the given samples) and the
// unit of w x h 8-bit samples it is read as: exact, short, long, truncated, corrupted, with
// trailing bytes, empty.
std::vector<UnitCase> CommonUnitCases(const std::function<Bytes(const Bytes&)>& encode, uint32 w,
                                      uint32 h);

// Reads each case as strip 0 of a w x h image at bps bits and checks the outcome; the whole
// strip must come back as `samples` when the case succeeds.
void CheckUnitCases(uint16 compression, uint32 w, uint32 h, uint16 bps, const Bytes& samples,
                    const std::vector<UnitCase>& cases);

// Writes a w x h image of spp samples at bps bits (format as SampleFormat) with the scheme and
// the predictor in strips of 5 rows, then reads it back by scanlines (in order, backwards and
// skipping), by parts of strips, whole strips, TIFFReadFromUserBuffer and as an RGBA raster
// (when bps is 8), each of which must give the samples written.
void CheckReadPaths(uint16 compression, uint16 predictor, uint16 bps, uint16 spp, uint16 format,
                    const char* mode);

// The scheme's pseudo-tag: its default once Compression selects the scheme, its range (both
// ends accepted, one beyond refused with an error naming `name`), its reset when Compression
// is set again, its absence from the written file, and the registry's refusal once another
// scheme is selected.
void CheckPseudoTag(uint16 compression, uint32 tag, const char* name, int def, int lo, int hi);

// A build without the scheme: it is not configured, and reading a strip of it fails with
// the codec table's message naming the scheme.
void CheckNotConfigured(uint16 compression, uint16 bps, const char* name);

}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_CODED_UNITS_H
