// varnex-render: renders a directory of a TIFF file to a PNG image.
//
// The image goes through the library's RGBA reader, which turns every image
// kind it supports into 8-bit red, green, blue and alpha; the PNG is written
// with libpng, as RGB when every pixel is opaque and as RGBA otherwise. An
// image that the reader refuses fails with the reader's message. The PNG is
// written under a temporary name beside OUT and renamed at the end, so a
// failed render leaves no partial file.

#include <png.h>
#include <setjmp.h>
#include <string.h>

#include <vector>

#include "tool_common.h"

using namespace varnex_tools;

namespace {

void usage(FILE* out) {
  fprintf(out,
          "usage: %s [options] file.tif out.png\n"
          "Render a directory of a TIFF file to an 8-bit RGB or RGBA PNG image.\n"
          "\n"
          "options:\n"
          "  -d N              render directory N (the first directory is 0; default 0)\n"
          "  -o top|bottom     which image row becomes the first row of the PNG: the top\n"
          "                    row as the image's Orientation says (default), or the bottom\n"
          "                    row (the raster of TIFFReadRGBAImage, upside down)\n"
          "  -h                print this help and exit (also --help)\n",
          g_progname);
}

struct PngWriter {
  const char* name;  // for messages
  jmp_buf jump;
};

void pngError(png_structp png, png_const_charp message) {
  PngWriter* w = static_cast<PngWriter*>(png_get_error_ptr(png));
  complain("cannot write %s: %s", w->name, message);
  longjmp(w->jump, 1);
}

void pngWarning(png_structp png, png_const_charp message) {
  PngWriter* w = static_cast<PngWriter*>(png_get_error_ptr(png));
  fprintf(stderr, "%s: Warning, %s.\n", w->name, message);
}

// What writePng needs; kept in one record so that nothing that setjmp must
// preserve lives in a local variable.
struct PngJob {
  FILE* out;
  const char* name;
  const uint32* raster;
  uint32 width;
  uint32 height;
  bool opaque;  // every alpha is 255: write RGB
  std::vector<png_byte> row;
};

// Writes the raster (packed pixels, red in the low byte) as a PNG.
bool writePng(PngJob* job) {
  PngWriter w{job->name, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, pngError, pngWarning);
  if (png == nullptr) {
    complain("cannot write %s: out of memory", job->name);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (setjmp(w.jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (info == nullptr) png_error(png, "out of memory");
  png_init_io(png, job->out);
  png_set_IHDR(png, info, job->width, job->height, 8,
               job->opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  job->row.resize(static_cast<size_t>(job->width) * (job->opaque ? 3 : 4));
  for (uint32 y = 0; y < job->height; y++) {
    const uint32* src = job->raster + static_cast<size_t>(y) * job->width;
    png_byte* dst = job->row.data();
    for (uint32 x = 0; x < job->width; x++) {
      *dst++ = static_cast<png_byte>(TIFFGetR(src[x]));
      *dst++ = static_cast<png_byte>(TIFFGetG(src[x]));
      *dst++ = static_cast<png_byte>(TIFFGetB(src[x]));
      if (!job->opaque) *dst++ = static_cast<png_byte>(TIFFGetA(src[x]));
    }
    png_write_row(png, job->row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool render(const char* in, const char* outname, uint64_t dirnum, int orientation) {
  setCurrentFile(in);
  TIFF* tif = TIFFOpen(in, "r");
  if (tif == nullptr) {
    if (errorCount() == 0) complain("cannot open file");
    return false;
  }
  bool ok = false;
  uint32 width = 0, height = 0;
  uint32* raster = nullptr;
  if (dirnum > 65535 || !TIFFSetDirectory(tif, static_cast<uint16>(dirnum))) {
    complain("no directory %llu", static_cast<unsigned long long>(dirnum));
  } else if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
             !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    complain("directory %llu has no image size", static_cast<unsigned long long>(dirnum));
  } else if (static_cast<uint64_t>(width) * height > static_cast<uint64_t>(INT64_MAX) / 4 ||
             (raster = static_cast<uint32*>(_TIFFmalloc(
                  static_cast<tmsize_t>(width) * static_cast<tmsize_t>(height) * 4))) == nullptr) {
    complain("the image of %u x %u pixels is too large to render in memory", width, height);
  } else if (TIFFReadRGBAImageOriented(tif, width, height, raster, orientation, 1) &&
             errorCount() == 0) {
    TempFile out(outname);
    FILE* f = out.open() ? fdopen(out.fd(), "wb") : nullptr;
    if (f == nullptr) {
      complain("cannot create %s: %s", outname, strerror(errno));
    } else {
      out.release();  // the stream owns the descriptor now
      PngJob job{f, outname, raster, width, height, true, {}};
      const size_t npixels = static_cast<size_t>(width) * height;
      for (size_t k = 0; k < npixels && job.opaque; k++) job.opaque = TIFFGetA(raster[k]) == 255;
      ok = writePng(&job);
      if (fclose(f) != 0 && ok) {
        complain("cannot write %s: %s", outname, strerror(errno));
        ok = false;
      }
      ok = ok && out.commit();
    }
  }
  _TIFFfree(raster);
  TIFFClose(tif);
  ok = ok && errorCount() == 0;
  setCurrentFile(nullptr);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName(argc, argv);
  uint64_t dirnum = 0;
  int orientation = ORIENTATION_TOPLEFT;
  int status = 0;
  const int i = readOptions(
      argc, argv, usage,
      [&](char letter, const auto& value) -> const char* {
        switch (letter) {
          case 'd':
            return parseUnsigned(value(), UINT64_MAX, &dirnum) ? nullptr
                                                               : "-d needs a directory number";
          case 'o': {
            const char* val = value();
            if (val != nullptr && strcmp(val, "top") == 0)
              orientation = ORIENTATION_TOPLEFT;
            else if (val != nullptr && strcmp(val, "bottom") == 0)
              orientation = ORIENTATION_BOTLEFT;
            else
              return "-o needs top or bottom";
            return nullptr;
          }
          default:
            return kUnknownOption;
        }
      },
      &status);
  if (i < 0) return status;
  if (argc - i != 2) return badUsage(usage, nullptr);
  installDiagnostics();
  return render(argv[i], argv[i + 1], dirnum, orientation) ? 0 : 1;
}
