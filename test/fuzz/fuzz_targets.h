// The work each fuzz target does on one input. Shared by the libFuzzer entry points and
// the replay driver, which also checks the allocation bound.
#ifndef VARNEX_FUZZ_TARGETS_H
#define VARNEX_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>

namespace varnex_fuzz {

// Opens the input and walks every directory of the main chain, then every SubIFD and EXIF
// directory that the chain points to, printing each directory.
void WalkDirectories(const uint8_t* data, size_t size);

// Opens the input and reads the image data of the first directories: every strip or tile
// decoded and raw, and the scanlines of striped images, within a work budget.
void ReadImageData(const uint8_t* data, size_t size);

// Opens the input and renders every directory of the main chain into RGBA rasters: whole
// (two orientations, stopping at the first error or not) and strip by strip or tile by
// tile, within the same work and memory budget as ReadImageData.
void RenderImages(const uint8_t* data, size_t size);

// Opens the input and writes every directory it reads completely (within a work budget) into
// a memory stream, in the variant the input's second-to-last byte chooses (byte order,
// BigTIFF, strips or tiles, None, LZW or Deflate, Predictor (CCITT for bilevel images),
// scanlines or strips; the third-to-last byte picks WebP, LERC, ZSTD, LZMA or JBIG instead of
// LZW where the build has them), reads the copy back and aborts when its samples or tag values
// differ.
void RoundTrip(const uint8_t* data, size_t size);

// Decodes CCITT fax data: a TIFF input is read as ReadImageData reads it; any other input is
// eight bytes choosing the scheme (2, 32771, 3, 4), the options, FAXMODE, the fill order, the
// geometry and strips or tiles, then the bytes of one strip or tile, decoded by strip, tile
// and scanline, through the default fill function and a checking client one.
void DecodeFax(const uint8_t* data, size_t size);

// Largest buffer (bytes) the targets allocate for one strip, tile or scanline; the replay
// driver allows this on top of the file's own size when it checks peak memory.
extern uint64_t g_largest_buffer;

}  // namespace varnex_fuzz

#endif  // VARNEX_FUZZ_TARGETS_H
