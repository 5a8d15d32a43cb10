// varnex-info: prints the directory report of TIFF and BigTIFF files.
//
// For every file named on the command line it prints the report of each
// directory in the chain (or of one directory with -d), optionally with the
// strip or tile list, the colour map, the transfer curves, and the EXIF
// directory that an image directory points to. Library errors and warnings
// go to standard error, prefixed with the file name. The exit status is 0
// when every file could be read in full, 1 otherwise.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tiffio.h"
#include "tool_common.h"

using namespace varnex_tools;

namespace {

void usage(FILE* out) {
  fprintf(out,
          "usage: %s [options] file.tif ...\n"
          "Print the directories of TIFF and BigTIFF files.\n"
          "\n"
          "options:\n"
          "  -d N   print only directory N (the first directory is 0)\n"
          "  -s     list the offsets and byte counts of the strips or tiles\n"
          "  -c     print the colour map in full\n"
          "  -t     print the transfer function curves in full\n"
          "  -a     all of -s, -c and -t\n"
          "  -e     also print the EXIF directory that a directory points to\n"
          "  -h     print this help and exit (also --help)\n",
          g_progname);
}

struct Options {
  long flags = TIFFPRINT_NONE;
  bool exif = false;
  long dirnum = -1;  // -1: every directory
};

// Prints the EXIF directory of the current image directory, if it has one,
// and goes back to image directory `dirnum` afterwards. Clears `*ok` when
// something could not be read; returns false only when the image chain could
// not be re-entered, so that the walk cannot go on.
bool printExif(TIFF* tif, uint16 dirnum, const Options& opt, bool* ok) {
  uint64 exifoff = 0;
  if (!TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifoff)) return true;
  printf("EXIF directory of directory %u:\n", static_cast<unsigned>(dirnum));
  if (TIFFReadEXIFDirectory(tif, exifoff))
    TIFFPrintDirectory(tif, stdout, opt.flags & ~static_cast<long>(TIFFPRINT_STRIPS));
  else
    *ok = false;
  // Return to the image chain so that the walk can go on.
  if (!TIFFSetDirectory(tif, dirnum)) {
    *ok = false;
    return false;
  }
  return true;
}

// Prints the requested directories of one file. Returns true when the file
// was read without errors.
bool infoFile(const char* name, const Options& opt) {
  setCurrentFile(name);
  TIFF* tif = TIFFOpen(name, "r");
  if (tif == nullptr) {
    if (errorCount() == 0) fprintf(stderr, "%s: cannot open file.\n", name);
    setCurrentFile(nullptr);
    return false;
  }
  bool ok = true;
  if (opt.dirnum >= 0) {
    if (opt.dirnum > 65535 || !TIFFSetDirectory(tif, static_cast<uint16>(opt.dirnum))) {
      fprintf(stderr, "%s: no directory %ld.\n", name, opt.dirnum);
      ok = false;
    } else {
      TIFFPrintDirectory(tif, stdout, opt.flags);
      if (opt.exif) printExif(tif, static_cast<uint16>(opt.dirnum), opt, &ok);
    }
  } else {
    uint16 dirnum = 0;
    for (;;) {
      TIFFPrintDirectory(tif, stdout, opt.flags);
      // An unreadable EXIF directory does not end the walk: the next image
      // directories are still reported.
      if (opt.exif && !printExif(tif, dirnum, opt, &ok)) break;
      // TIFFReadDirectory returns 0 at the end of the chain, on a failure
      // (which it reports) and, silently, when the next offset leads back to
      // a directory already read; the last case leaves a next offset behind.
      const int before = errorCount();
      if (!TIFFReadDirectory(tif)) {
        if (errorCount() != before) {
          ok = false;
        } else if (!TIFFLastDirectory(tif)) {
          fprintf(stderr, "%s: the directory chain loops back after directory %u; stopped.\n", name,
                  static_cast<unsigned>(dirnum));
          ok = false;
        }
        break;
      }
      dirnum++;
    }
  }
  TIFFClose(tif);
  if (errorCount() != 0) ok = false;
  fflush(stdout);
  setCurrentFile(nullptr);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName(argc, argv);
  Options opt;
  int status = 0;
  int i = readOptions(
      argc, argv, usage,
      [&](char letter, const auto& value) -> const char* {
        uint64_t n = 0;
        switch (letter) {
          case 's':
            opt.flags |= TIFFPRINT_STRIPS;
            return nullptr;
          case 'c':
            opt.flags |= TIFFPRINT_COLORMAP;
            return nullptr;
          case 't':
            opt.flags |= TIFFPRINT_CURVES;
            return nullptr;
          case 'a':
            opt.flags |= TIFFPRINT_STRIPS | TIFFPRINT_COLORMAP | TIFFPRINT_CURVES;
            return nullptr;
          case 'e':
            opt.exif = true;
            return nullptr;
          case 'd':
            if (!parseUnsigned(value(), INT32_MAX, &n)) return "-d needs a directory number";
            opt.dirnum = static_cast<long>(n);
            return nullptr;
          default:
            return kUnknownOption;
        }
      },
      &status);
  if (i < 0) return status;
  if (i >= argc) return badUsage(usage, nullptr);

  installDiagnostics();

  const bool several = argc - i > 1;
  for (; i < argc; i++) {
    if (several) printf("%s:\n", argv[i]);
    if (!infoFile(argv[i], opt)) status = 1;
  }
  return status;
}
