// Writes the fuzzing seed corpus: small valid files of every layout the reader handles and
// hand-made malformed ones, built with the test builder, and small images the library writes
// in its compressed schemes. Each file gets copies whose
// last byte selects other open modes (see fuzz_stream.h).
//
//   fuzz_make_seeds OUTPUT_DIR
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/ojpeg_files.h"
#include "support/tiff_builder.h"
#include "tiffio.h"

using varnex_test::Pattern;
using varnex_test::TiffBuilder;

namespace {

// Output directory, which main sets before it runs a generator. Save puts the finished seeds
// there, and JpegFile and Compressed also use it for the temporary files they have the library
// write, read back and delete.
std::string g_dir;
// Counts seeds that could not be saved and Deflate images that could not be produced. A failure
// does not stop the run; main turns a count above zero into exit status 1.
int g_failures = 0;

// Saves `bytes` as NAME.tif plus mode variants: the appended byte lies past every
// structure of the file, so only the open mode changes.
void Save(const std::string& name, std::vector<uint8_t> bytes) {
  // ModeFromByte turns these into the open modes "r", "rm", "rCD", "rCDO" and "rmCDOh". The last
  // sets all of bits 4 to 6, which is what selects the header-only open.
  static const uint8_t kModes[] = {0x00, 0x01, 0x06, 0x0e, 0x7f};
  for (uint8_t m : kModes) {
    // Each variant starts from a fresh copy, so it ends in exactly one mode byte instead of
    // collecting those of earlier rounds.
    std::vector<uint8_t> v = bytes;
    v.push_back(m);
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%02x", m);
    if (!varnex_test::WriteFile(g_dir + "/" + name + "-" + suffix + ".tif", v)) g_failures++;
  }
}

// Every block has its own builder, so directories and data never carry over from one seed to the
// next.
void Valid() {
  Save("strip-ii", TiffBuilder::SmallStripImage(TiffBuilder::kClassic, 7, 5));
  Save("strip-mm", TiffBuilder::SmallStripImage(TiffBuilder::kBigEndian, 7, 5));
  Save("strip-big-ii", TiffBuilder::SmallStripImage(TiffBuilder::kBigTiff, 7, 5));
  Save("strip-big-mm",
       TiffBuilder::SmallStripImage(TiffBuilder::kBigTiff | TiffBuilder::kBigEndian, 7, 5));
  {
    TiffBuilder b(TiffBuilder::kBigEndian);
    b.AddStripImage(16, 16, 8, 3, 4);
    Save("rgb8-strips-mm", b.Build());
  }
  {
    TiffBuilder b;
    b.AddStripImage(9, 6, 16, 1, 2);
    Save("grey16-strips", b.Build());
  }
  {
    TiffBuilder b;
    b.AddStripImage(40, 3, 1, 1, 1).Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {0});
    Save("bilevel-miniswhite", b.Build());
  }
  {
    TiffBuilder b(TiffBuilder::kBigTiff | TiffBuilder::kBigEndian);
    // 40 x 24 pixels in 16 x 16 tiles give 3 x 2 tiles; the last column and the last row are each
    // half covered by the image, so clipping at both edges is exercised.
    b.AddTileImage(40, 24, 16, 16, 16, 3);
    Save("tiled-rgb16-big-mm", b.Build());
  }
  {
    // PackBits strips: runs that cross rows, a no-op header, a run past the end of its strip.
    TiffBuilder b;
    // 0xF5 is -11, which repeats the next byte 12 times; 0x07 copies 8 literals; 0x80 does
    // nothing. That makes 20 bytes, exactly the 5 x 4 pixels of the strip, and the run of 12 ends
    // inside the third row.
    const uint64_t s0 = b.AddData({0xF5, 7, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 0x80});
    // 3 literals, then 0xE0 (-32) asks for 33 copies. Together they make 36 bytes for a strip of
    // 20, so the decoder has to cut the run short.
    const uint64_t s1 = b.AddData({0x02, 1, 2, 3, 0xE0, 9});
    auto& d = b.AddIfd();
    d.Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {5});
    d.Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {8});
    d.Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8});
    d.Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_PACKBITS});
    d.Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK});
    d.Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {s0, s1});
    d.Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {4});
    // These are the encoded lengths of s0 and s1, so they have to change together with the byte
    // lists above.
    d.Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {12, 6});
    Save("packbits-strips", b.Build());
  }
  // Layouts the RGBA renderer converts in their own ways.
  {
    TiffBuilder b;
    // Both dimensions are odd, so 2x2 subsampling leaves partly used blocks at the right and
    // bottom edges: 9 pixels need 5 blocks across, 7 rows need 4 down.
    b.AddStripImage(9, 7, 8, 3, 2, {}, PHOTOMETRIC_YCBCR)
        .Add(TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, {2, 2});
    Save("ycbcr22-strips", b.Build());
  }
  {
    TiffBuilder b;
    // A 4-bit palette has 16 entries for each of red, green and blue, 48 values in all. The step
    // of 1361 keeps the last one, 47 * 1361 = 63967, within a SHORT.
    std::vector<uint64_t> cmap(48);
    for (size_t i = 0; i < cmap.size(); i++) cmap[i] = i * 1361;
    b.AddStripImage(11, 4, 4, 1, 0, {}, PHOTOMETRIC_PALETTE)
        .Add(TIFFTAG_COLORMAP, TIFF_SHORT, cmap);
    Save("palette4", b.Build());
  }
  {
    TiffBuilder b;
    b.AddStripImage(6, 5, 8, 4, 2).Add(TIFFTAG_EXTRASAMPLES, TIFF_SHORT, {EXTRASAMPLE_UNASSALPHA});
    Save("rgba8-unassoc", b.Build());
  }
  {
    TiffBuilder b(TiffBuilder::kBigEndian);
    b.AddTileImage(20, 18, 16, 16, 8, 4, {}, PHOTOMETRIC_SEPARATED)
        .Remove(TIFFTAG_PLANARCONFIG)
        .Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_SEPARATE});
    Save("cmyk-separate-tiles-mm", b.Build());
  }
  {
    TiffBuilder b;
    b.AddStripImage(5, 5, 8, 3, 0, {}, PHOTOMETRIC_CIELAB);
    Save("cielab", b.Build());
  }
  {
    TiffBuilder b;
    b.AddTileImage(20, 20, 16, 16, 4, 1);
    Save("tiled-grey4", b.Build());
  }
  {
    // Palette image with its colour map.
    TiffBuilder b;
    auto& d = b.AddStripImage(8, 4, 2, 1, 0, {}, PHOTOMETRIC_PALETTE);
    // 2-bit samples need 4 entries per colour. The largest value, 11 * 5000 = 55000, still fits a
    // SHORT.
    std::vector<uint64_t> map(3 * 4);
    for (size_t i = 0; i < map.size(); i++) map[i] = i * 5000;
    d.Add(TIFFTAG_COLORMAP, TIFF_SHORT, map);
    Save("palette2", b.Build());
  }
  {
    // Planar separate RGB: three strips, one per sample plane.
    TiffBuilder b;
    // 24 bytes are one 8-bit plane of 6 x 4 pixels, matching the three byte counts below.
    const uint64_t r = b.AddData(Pattern(24, 1)), g = b.AddData(Pattern(24, 2)),
                   bl = b.AddData(Pattern(24, 3));
    auto& d = b.AddIfd();
    d.Add(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {6})
        .Add(TIFFTAG_IMAGELENGTH, TIFF_SHORT, {4})
        .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8})
        .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {1})
        .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {2})
        .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {r, g, bl})
        .Add(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {3})
        .Add(TIFFTAG_ROWSPERSTRIP, TIFF_SHORT, {4})
        .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {24, 24, 24})
        .Add(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {2});
    Save("rgb8-separate", b.Build());
  }
  {
    // Two images on the chain; the first points at an EXIF directory and a SubIFD.
    TiffBuilder b;
    // This reference is used again after three more directories have been added, so the builder
    // must keep its directories at stable addresses.
    auto& first = b.AddStripImage(4, 4);
    b.AddStripImage(3, 2);
    auto& exif = b.AddIfd(false);
    exif.AddReal(EXIFTAG_EXPOSURETIME, TIFF_RATIONAL, {0.01})
        .Add(EXIFTAG_ISOSPEEDRATINGS, TIFF_SHORT, {100})
        .Ascii(EXIFTAG_DATETIMEORIGINAL, "2020:01:02 03:04:05")
        .Bytes(EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, 4, {'0', '2', '3', '0'});
    auto& sub = b.AddIfd(false);
    sub.Add(TIFFTAG_SUBFILETYPE, TIFF_LONG, {1})
        .Add(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {2})
        .Add(TIFFTAG_IMAGELENGTH, TIFF_SHORT, {2})
        .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8})
        .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {8})
        .Add(TIFFTAG_ROWSPERSTRIP, TIFF_SHORT, {2})
        .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {4});
    // The references are indices in order of addition: the two images are 0 and 1, the EXIF
    // directory 2 and the SubIFD 3. Adding a directory ahead of these shifts the numbers.
    first.IfdRef(TIFFTAG_EXIFIFD, TIFF_LONG, {2}).IfdRef(TIFFTAG_SUBIFD, TIFF_IFD, {3});
    first.Ascii(TIFFTAG_SOFTWARE, "seed").Add(TIFFTAG_XRESOLUTION, TIFF_RATIONAL, {72, 1});
    first.Add(65000, TIFF_LONG, {1, 2, 3});  // an unknown tag
    Save("chain-exif-subifd", b.Build());
  }
}

// An 8-bit grey strip image whose declared size far exceeds its 64 bytes of data: one
// strip offset and byte count, whatever the strip count the geometry implies.
void DeclaredImage(TiffBuilder* b, uint32_t width, uint32_t height, uint32_t rows_per_strip) {
  const uint64_t data = b->AddData(Pattern(64));
  b->AddIfd()
      .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {width})
      .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {height})
      .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8})
      .Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {1})
      .Add(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {1})
      .Add(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {data})
      .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rows_per_strip})
      .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {64});
}

void Malformed() {
  {
    TiffBuilder b;
    // The next-directory link of the only directory points to index 0, which is itself. In the
    // case after this one the second directory links back, giving the chain 0, 1, 0.
    b.AddStripImage(4, 4).NextTo(0);
    Save("loop-self", b.Build());
  }
  {
    TiffBuilder b;
    b.AddStripImage(4, 4);
    b.AddStripImage(4, 4).NextTo(0);
    Save("loop-to-first", b.Build());
  }
  {
    // A tiny file declaring a million one-row strips with a single offset.
    TiffBuilder b;
    // One million strips is far above kMaxChunks (4096) in the fuzz targets, so PrintCurrent
    // leaves out the strip list and ReadChunks ends its loop early.
    DeclaredImage(&b, 4, 1000000, 1);
    Save("huge-strip-count", b.Build());
  }
  {
    TiffBuilder b;
    b.AddStripImage(4, 4)
        .Remove(TIFFTAG_STRIPBYTECOUNTS)
        .Add(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {0x7fffffff});
    Save("bytecount-past-end", b.Build());
  }
  {
    TiffBuilder b;
    b.AddStripImage(4, 4).Remove(TIFFTAG_IMAGEWIDTH).Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {0});
    Save("width-zero", b.Build());
  }
  {
    // A million pixels per row, one strip, 64 bytes of data.
    TiffBuilder b;
    // 1048576 x 4 pixels make a 4 MiB strip and a 16 MiB RGBA raster. Both lie exactly on the
    // limits in RenderCurrent, which rejects only larger values, so changing the size or
    // kMaxBuffer can move this seed to the other side.
    DeclaredImage(&b, 1 << 20, 4, 4);
    Save("wide-image", b.Build());
  }
  {
    // Three million strips whose arrays lie past the end of the file: an open with
    // deferred loading succeeds, and every strile lookup fails.
    TiffBuilder b;
    b.AddIfd()
        .Add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {1})
        .Add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {3000000})
        .Add(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8})
        .Add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {1})
        .Raw(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 3000000, 0x7ffffff0)
        .Raw(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 3000000, 0x7ffffff0);
    Save("unreadable-strile-arrays", b.Build());
  }
  {
    TiffBuilder b;
    // The offset 0x10 lies inside the file, but the count claims 1 GiB of text from there, so the
    // count is what fails and not the position.
    b.AddStripImage(4, 4).Raw(TIFFTAG_SOFTWARE, TIFF_ASCII, 0x40000000, 0x10);
    Save("ascii-huge-count", b.Build());
  }
  {
    TiffBuilder b;
    b.AddStripImage(4, 4).DeclaredCount(4097);
    Save("entries-4097", b.Build());
  }
  {
    std::vector<uint8_t> f = TiffBuilder::SmallStripImage();
    // The cut relies on the directory being at the end of the file. The link to the next directory
    // takes 4 bytes and an entry 12, so losing 20 bytes also damages the last entry but one.
    f.resize(f.size() - 20);
    Save("truncated-directory", f);
  }
  {
    TiffBuilder b;
    b.AddTileImage(64, 64, 16, 16).Remove(TIFFTAG_TILEWIDTH).Add(TIFFTAG_TILEWIDTH, TIFF_LONG, {0});
    Save("tile-width-zero", b.Build());
  }
  {
    TiffBuilder b;
    auto& d = b.AddStripImage(4, 4);
    // Only the tag changes; the strip keeps bytes that were never LZW encoded, so the decoder
    // meets arbitrary codes.
    d.Remove(TIFFTAG_COMPRESSION).Add(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_LZW});
    Save("lzw-garbage-strip", b.Build());
  }
}

#ifdef VARNEX_HAVE_JPEG
// Small JPEG files written by Varnex: grey, RGB and YCbCr 2x2, strips and tiles, with and
// without JPEGTables, so that the fuzzers start inside the JPEG decoder.
std::vector<uint8_t> JpegFile(uint16 photometric, int spp, bool tiled, int tablesmode) {
  // The library writes to a path, so the image takes a detour through a temporary file. One fixed
  // name is enough because the calls run one after another and each removes its file.
  const std::string file = g_dir + "/jpeg-seed.tmp";
  const char* path = file.c_str();
  TIFF* tif = TIFFOpen(path, "w");
  if (!tif) return {};
  const uint32 w = 40, h = 24;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  // The compression has to be set before JPEGTABLESMODE and JPEGCOLORMODE: both are pseudo-tags of
  // the JPEG codec and are known only once it is selected.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, tablesmode);
  // With this mode the caller passes RGB pixels and the codec converts and subsamples them, so the
  // same pixel buffer serves every photometric.
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  // Sized for three samples, 40 * 24 * 3 = 2880 bytes, whatever spp is; a grey image uses only the
  // first 960.
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t((i * 7) ^ (i >> 5));
  if (tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    // TIFFTileSize depends on the tile dimensions, so it can be asked only after both tags are
    // set.
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    for (uint32 t = 0; t < TIFFNumberOfTiles(tif); t++) {
      // The shift of 97 bytes per tile gives the tiles different content, and the modulo keeps the
      // index inside px.
      for (size_t i = 0; i < tile.size(); i++) tile[i] = px[(i + t * 97) % px.size()];
      TIFFWriteEncodedTile(tif, t, tile.data(), tmsize_t(tile.size()));
    }
  } else {
    // With 2x2 subsampling a JPEG block row covers 16 lines, so a strip that is not the last must
    // hold a multiple of 16. The 24 rows become strips of 16 and 8.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    for (uint32 y = 0; y < h; y++) TIFFWriteScanline(tif, &px[size_t(y) * w * spp], y, 0);
  }
  // Closing writes out the last data and the directory, so the file is complete only after this
  // and must not be read earlier.
  TIFFClose(tif);
  std::vector<uint8_t> bytes = varnex_test::ReadFile(path);
  std::remove(path);
  return bytes;
}

// The last argument is the JPEGTables mode, a bit mask: 1 shares the quantization tables, 2 the
// Huffman tables, 3 both, and 0 leaves all tables in each strip or tile.
void Jpeg() {
  Save("jpeg-grey-strips", JpegFile(PHOTOMETRIC_MINISBLACK, 1, false, 3));
  Save("jpeg-rgb-tiles", JpegFile(PHOTOMETRIC_RGB, 3, true, 0));
  Save("jpeg-ycbcr-strips", JpegFile(PHOTOMETRIC_YCBCR, 3, false, 3));
  Save("jpeg-ycbcr-tiles", JpegFile(PHOTOMETRIC_YCBCR, 3, true, 1));
}
#endif

// Old-style JPEG in its layouts: an interchange for the whole image, and tables in tags with
// entropy-coded strips or tiles.
void OldJpeg() {
#ifdef VARNEX_HAVE_OJPEG
  namespace oj = varnex_test::ojpeg;
  Save("ojpeg-interchange-2x2", oj::MakeInterchangeFile({"", 3, 2, 2, false}).file);
  Save("ojpeg-interchange-2x1-tiles", oj::MakeInterchangeFile({"", 3, 2, 1, true}).file);
  Save("ojpeg-interchange-grey", oj::MakeInterchangeFile({"", 1, 1, 1, false}, false).file);
  std::vector<oj::Bytes> units;
  Save("ojpeg-tables-2x2", oj::MakeTablesFile({"", 3, 2, 2, false}, &units));
  // The list is an output of MakeTablesFile that is not needed here; it is emptied so that the
  // second call starts from an empty one.
  units.clear();
  oj::TablesOptions restart;
  restart.restart = 1;
  Save("ojpeg-tables-grey-tiles", oj::MakeTablesFile({"", 1, 1, 1, true}, &units, restart));
#endif
}

// Images written by the library in the compressed schemes it has, for the decoders.
void Compressed() {
#ifdef VARNEX_HAVE_DEFLATE
  // One image to write. In mode, l and b choose the byte order and 8 chooses BigTIFF; scanlines
  // matters only when tiled is false.
  struct Kind {
    const char* name;
    const char* mode;
    uint16_t bits, predictor, fill;
    bool tiled, scanlines;
  };
  const Kind kinds[] = {
      {"deflate-strips-pred2-16", "wl", 16, PREDICTOR_HORIZONTAL, FILLORDER_MSB2LSB, false, false},
      {"deflate-scanlines-mm-fill2", "wb", 8, PREDICTOR_NONE, FILLORDER_LSB2MSB, false, true},
      {"deflate-tiles-big", "wl8", 8, PREDICTOR_HORIZONTAL, FILLORDER_MSB2LSB, true, false},
  };
  for (const Kind& k : kinds) {
    const std::string path = g_dir + "/" + k.name + ".tmp";
    TIFF* tif = TIFFOpen(path.c_str(), k.mode);
    if (!tif) {
      g_failures++;
      continue;
    }
    const uint32_t w = 20, h = 18;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, k.fill);
    // Like the JPEG pseudo-tags, the predictor belongs to the codec, so it must follow the
    // compression tag.
    if (k.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, k.predictor);
    const std::vector<uint8_t> rows = Pattern(size_t(w) * h * k.bits / 8, 5);
    const tmsize_t row = tmsize_t(w) * k.bits / 8;
    bool ok = true;
    if (k.tiled) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
      // 20 x 18 pixels need 2 x 2 tiles. The loop stops at the first failed write, and ok carries
      // that to the check after the file is closed.
      for (uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; t++) {
        std::vector<uint8_t> tile = Pattern(size_t(16) * 16 * k.bits / 8, uint8_t(t));
        ok = TIFFWriteEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())) > 0;
      }
    } else {
      // 18 rows split into strips of 7, 7 and 4, so the last strip is a short one.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
      for (uint32_t r = 0; r < h && ok; r++) {
        std::vector<uint8_t> line(rows.begin() + r * row, rows.begin() + (r + 1) * row);
        if (k.scanlines)
          ok = TIFFWriteScanline(tif, line.data(), r, 0) == 1;
        else if (r % 7 == 0)
          ok = TIFFWriteEncodedStrip(tif, r / 7, const_cast<uint8_t*>(rows.data()) + r * row,
                                     tmsize_t(std::min<uint32_t>(7, h - r)) * row) > 0;
      }
    }
    TIFFClose(tif);
    const std::vector<uint8_t> bytes = varnex_test::ReadFile(path);
    std::remove(path.c_str());
    // Checked only after the close and the removal, so a failed image leaves neither an open
    // handle nor a temporary file behind.
    if (!ok || bytes.empty()) {
      g_failures++;
      continue;
    }
    Save(k.name, bytes);
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  g_dir = argv[1];
  // The result is ignored because the directory may already exist. If it cannot be created, the
  // writes into it fail and are counted. Only the last path component is created.
  mkdir(g_dir.c_str(), 0777);
  Valid();
  Malformed();
#ifdef VARNEX_HAVE_JPEG
  Jpeg();
#endif
  OldJpeg();
  Compressed();
  if (g_failures) std::fprintf(stderr, "%d files could not be written\n", g_failures);
  // Exit status 2 means wrong usage, 1 means at least one counted failure, and 0 means none was
  // counted.
  return g_failures ? 1 : 0;
}
