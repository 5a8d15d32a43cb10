// Old-style JPEG test files: JPEG data made by libjpeg, placed in the layouts old writers
// used. Shared by the codec's tests and the fuzzing seeds; built only with the scheme, whose
// libjpeg dependency it uses.
#include "support/ojpeg_files.h"

#ifdef VARNEX_HAVE_OJPEG

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace varnex_test {
namespace ojpeg {

// A smooth image with some detail, so that every sampling block differs.
Bytes SourcePixels(uint32_t w, uint32_t h, int comps) {
  Bytes p(static_cast<size_t>(w) * h * comps);
  // The last term adds 32 in alternate 8 x 8 blocks, and the sum wraps at 256. At x = 8, y = 0, c
  // = 0 it is 56 + 32 = 88.
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++)
      for (int c = 0; c < comps; c++)
        p[(static_cast<size_t>(y) * w + x) * comps + c] =
            static_cast<uint8_t>((x * 7 + y * 3 + c * 60 + ((x ^ y) & 8) * 4) & 0xff);
  return p;
}

// A complete interchange of w x h pixels of `comps` components (3: RGB in, YCbCr with luma
// sampling hs x vs stored).
Bytes Compress(const Bytes& pixels, uint32_t w, uint32_t h, int comps, int hs, int vs,
               unsigned restart) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  // A null buffer makes jpeg_mem_dest allocate one itself; it belongs to the caller and is
  // released with free() below.
  unsigned char* out = nullptr;
  unsigned long outlen = 0;
  jpeg_mem_dest(&c, &out, &outlen);
  c.image_width = w;
  c.image_height = h;
  c.input_components = comps;
  c.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also reset quality, sampling
  // and the JFIF flag, so those changes must come after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.restart_interval = restart;
  c.write_JFIF_header = FALSE;
  // Grey input keeps its default sampling, and hs and vs are ignored.
  if (comps == 3) {
    c.comp_info[0].h_samp_factor = hs;
    c.comp_info[0].v_samp_factor = vs;
    for (int i = 1; i < 3; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    // jpeg_write_scanlines advances next_scanline, which ends the loop. JSAMPROW is not const,
    // hence the cast.
    JSAMPROW row =
        const_cast<uint8_t*>(pixels.data()) + static_cast<size_t>(c.next_scanline) * w * comps;
    jpeg_write_scanlines(&c, &row, 1);
  }
  // Finishing writes EOI and sets the final out and outlen, so the copy can only be taken after
  // it.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes result(out, out + outlen);
  free(out);
  return result;
}

// Walks the marker segments from just after SOI. A segment's length counts its own two bytes but
// not the marker, so the next one starts 2 + len further on.
Parts Split(const Bytes& j) {
  Parts p;
  size_t i = 2;
  while (i + 4 <= j.size()) {
    const uint8_t m = j[i + 1];
    const size_t len = static_cast<size_t>(j[i + 2]) << 8 | j[i + 3];
    const uint8_t* seg = j.data() + i + 4;
    if (m == 0xDB) {
      // A table takes one byte for its number and 64 one-byte values, and a segment may hold
      // several. A length of 67 leaves 65 bytes, which is one table.
      for (size_t k = 0; k + 65 <= len - 2; k += 65) {
        const size_t t = seg[k] & 15;
        if (p.q.size() <= t) p.q.resize(t + 1);
        p.q[t].assign(seg + k + 1, seg + k + 65);
      }
    } else if (m == 0xC4) {
      // Huffman tables vary in size: the 16 counts add up to the number of values. With 12 values
      // an entry takes 17 + 12 = 29 bytes.
      for (size_t k = 0; k < len - 2;) {
        const size_t cls = seg[k] >> 4, t = seg[k] & 15;
        size_t total = 0;
        for (int b = 0; b < 16; b++) total += seg[k + 1 + b];
        auto& tables = cls == 0 ? p.dc : p.ac;
        if (tables.size() <= t) tables.resize(t + 1);
        // The class and number byte is dropped; the counts and values stay together.
        tables[t].assign(seg + k + 1, seg + k + 17 + total);
        k += 17 + total;
      }
    } else if (m == 0xDA) {
      // Takes everything after the scan header, restart markers included. This relies on a single
      // scan with EOI as the last two bytes.
      p.scan.assign(j.begin() + static_cast<long>(i + 2 + len), j.end() - 2);  // up to EOI
      break;
    }
    i += 2 + len;
  }
  return p;
}

// ---- Files ----

// The directory fields every layout shares.
TiffBuilder::Ifd& Image(TiffBuilder& b, const Layout& l, uint16_t photometric) {
  auto& d = b.AddIfd();
  d.Add(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {kW});
  d.Add(TIFFTAG_IMAGELENGTH, TIFF_SHORT, {kH});
  d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<uint64_t>(static_cast<size_t>(l.comps), 8));
  d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_OJPEG});
  // A photometric of 0 selects the default for the component count, so 0 itself cannot be
  // requested as a tag value.
  d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT,
        {photometric ? photometric : (l.comps == 1 ? 1u : PHOTOMETRIC_YCBCR)});
  d.Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {static_cast<uint64_t>(l.comps)});
  if (l.comps == 3)
    d.Add(TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT,
          {static_cast<uint64_t>(l.hs), static_cast<uint64_t>(l.vs)});
  d.Add(TIFFTAG_JPEGPROC, TIFF_SHORT, {1});
  if (l.tiled) {
    d.Add(TIFFTAG_TILEWIDTH, TIFF_SHORT, {kTile});
    d.Add(TIFFTAG_TILELENGTH, TIFF_SHORT, {kTile});
  } else {
    d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_SHORT, {kRps});
  }
  return d;
}

// Rounds up in both directions: 3 x 3 = 9 tiles, or 3 strips.
uint32_t UnitCount(const Layout& l) {
  return l.tiled ? ((kW + kTile - 1) / kTile) * ((kH + kTile - 1) / kTile) : (kH + kRps - 1) / kRps;
}

// Tiles keep their full size past the image edge: tile 5 starts at (32, 16) and reaches x = 47.
// The last strip is cut instead: strip 2 starts at row 32 and has 4 rows. s must be below
// UnitCount.
void UnitRect(const Layout& l, uint32_t s, uint32_t* x0, uint32_t* y0, uint32_t* w,
              uint32_t* rows) {
  if (l.tiled) {
    const uint32_t across = (kW + kTile - 1) / kTile;
    *x0 = s % across * kTile;
    *y0 = s / across * kTile;
    *w = *rows = kTile;
  } else {
    *x0 = 0;
    *y0 = s * kRps;
    *w = kW;
    *rows = kH - *y0 < kRps ? kH - *y0 : kRps;
  }
}

InterchangeFile MakeInterchangeFile(const Layout& l, bool with_length, uint64_t length,
                                    uint16_t photometric, uint16_t stated_hs, bool offsets_at_soi) {
  InterchangeFile f;
  f.jpeg = Compress(SourcePixels(kW, kH, l.comps), kW, kH, l.comps, l.hs, l.vs);
  TiffBuilder b;
  // The data goes in first because the tags below need its offset.
  const uint64_t at = b.AddData(f.jpeg);
  auto& d = Image(b, l, photometric);
  if (stated_hs)
    d.Remove(TIFFTAG_YCBCRSUBSAMPLING).Add(TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, {stated_hs, 2});
  d.Add(TIFFTAG_JPEGIFOFFSET, TIFF_LONG, {at});
  // A length of 0 states the real size; another value lets a test state a wrong one.
  if (with_length) d.Add(TIFFTAG_JPEGIFBYTECOUNT, TIFF_LONG, {length ? length : f.jpeg.size()});
  // The strips or tiles all share one offset and a byte count of 2, so the full stream is
  // described only by the interchange tags.
  const uint32_t n = UnitCount(l);
  // Some writers point every strip at the interchange's SOI, others into its data.
  std::vector<uint64_t> offs(n, offsets_at_soi ? at : at + 2), counts(n, 2);
  d.Add(l.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, TIFF_LONG, offs);
  d.Add(l.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts);
  f.file = b.Build();
  return f;
}

Bytes MakeTablesFile(const Layout& l, std::vector<Bytes>* units, TablesOptions opt) {
  const Bytes src = SourcePixels(kW, kH, l.comps);
  TiffBuilder b;
  std::vector<uint64_t> offs, counts;
  Parts first;
  for (uint32_t s = 0; s < UnitCount(l); s++) {
    uint32_t x0, y0, w, rows;
    UnitRect(l, s, &x0, &y0, &w, &rows);
    Bytes px(static_cast<size_t>(w) * rows * l.comps);
    for (uint32_t y = 0; y < rows; y++)
      for (uint32_t x = 0; x < w; x++)
        for (int c = 0; c < l.comps; c++) {
          // Tile pixels outside the image repeat the last column or row: x = 45 reads column 39.
          const uint32_t sx = x0 + x < kW ? x0 + x : kW - 1, sy = y0 + y < kH ? y0 + y : kH - 1;
          px[(static_cast<size_t>(y) * w + x) * l.comps + c] =
              src[(static_cast<size_t>(sy) * kW + sx) * l.comps + c];
        }
    // The caller gets the full interchange, even when keep shortens the stored data.
    units->push_back(Compress(px, w, rows, l.comps, l.hs, l.vs, opt.restart));
    Parts p = Split(units->back());
    // One set of tables serves all units, because Compress uses the same quality and the standard
    // Huffman tables each time.
    if (s == 0) first = p;
    // Cut before AddData so that the byte count recorded below matches what is stored.
    if (opt.keep) p.scan.resize(opt.keep);
    offs.push_back(b.AddData(p.scan));
    counts.push_back(p.scan.size());
  }
  // Component 0 uses table 0, the chroma components table 1.
  std::vector<uint64_t> q, dc, ac;
  for (int c = 0; c < l.comps; c++) {
    const size_t t = c == 0 ? 0 : 1;
    // With q_at set, no quantisation table is written and the components all state that offset.
    q.push_back(opt.q_at ? opt.q_at : b.AddData(first.q[t]));
    dc.push_back(b.AddData(first.dc[t]));
    ac.push_back(b.AddData(first.ac[t]));
  }
  auto& d = Image(b, l);
  d.Add(TIFFTAG_JPEGQTABLES, TIFF_LONG, q);
  d.Add(TIFFTAG_JPEGDCTABLES, TIFF_LONG, dc);
  d.Add(TIFFTAG_JPEGACTABLES, TIFF_LONG, ac);
  // The same interval went to Compress, so the tag agrees with the markers in the data.
  if (opt.restart) d.Add(TIFFTAG_JPEGRESTARTINTERVAL, TIFF_SHORT, {opt.restart});
  d.Add(l.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, TIFF_LONG, offs);
  d.Add(l.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts);
  return b.Build();
}

}  // namespace ojpeg
}  // namespace varnex_test

#endif  // VARNEX_HAVE_OJPEG
