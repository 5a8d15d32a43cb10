// varnex-set: changes or removes one field of a directory of a TIFF file in place.
//
// The file is opened for update, the field is set (or unset) in the chosen
// directory, and the directory is rewritten as the library rewrites a
// changed directory: its new copy goes to the end of the file and the link
// that pointed to the old copy is changed; image data and the other
// directories stay where they are. Values are checked against the field's
// type and count before anything is written; the exit status is 0 only when
// the change was written.

#include <fcntl.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_common.h"
#include "tool_fields.h"

using namespace varnex_tools;

namespace {

void usage(FILE* out) {
  fprintf(out,
          "usage: %s [options] file.tif TAG VALUE...\n"
          "       %s [options] -f VALUEFILE file.tif TAG\n"
          "       %s [options] -u TAG file.tif\n"
          "Change or remove one field of a directory of a TIFF file, in place.\n"
          "TAG is a tag number (decimal or 0x hexadecimal) or a field name such as\n"
          "ImageDescription; the values must fit the field's type and count.\n"
          "\n"
          "options:\n"
          "  -d N      change directory N (the first directory is 0; default 0)\n"
          "  -f FILE   take the value from FILE: its bytes for text, BYTE and UNDEFINED\n"
          "            fields, otherwise numbers separated by blanks\n"
          "  -u TAG    remove the field TAG\n"
          "  -h        print this help and exit (also --help)\n",
          g_progname, g_progname, g_progname);
}

struct Options {
  uint64_t dirnum = 0;
  const char* valuefile = nullptr;
  const char* unset = nullptr;
};

// The tag named by `text` (a number or a field name), 0 with a message when
// the library does not know it.
bool resolveTag(TIFF* tif, const char* text, uint32* tag) {
  uint64_t n = 0;
  if (parseUnsigned(text, 65535, &n)) {
    *tag = static_cast<uint32>(n);
    if (TIFFFindField(tif, *tag, TIFF_ANY) != nullptr) return true;
    complain(
        "unknown tag %s: the library has no description of it and the directory "
        "does not hold it",
        text);
    return false;
  }
  // TIFFFieldWithName reports a name it does not know; say it here instead.
  const TIFFField* fip = nullptr;
  {
    Quiet quiet;
    fip = TIFFFieldWithName(tif, text);
  }
  if (fip == nullptr) {
    complain("unknown tag name \"%s\"", text);
    return false;
  }
  *tag = TIFFFieldTag(fip);
  return true;
}

std::string describe(TIFF* tif, uint32 tag) {
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  const char* name = fip != nullptr ? TIFFFieldName(fip) : nullptr;
  return "tag " + std::to_string(tag) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

bool readValueFile(const char* path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return !in.bad();
}

// Builds the new value of `tag` from the command line or the value file,
// checked against the field's type and count.
bool buildValue(TIFF* tif, uint32 tag, const std::vector<std::string>& args, const char* valuefile,
                FieldValue* v) {
  const Shape shape = shapeOf(tag);
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  TIFFDataType type = shape == Shape::kCustom ? TIFFFieldDataType(fip) : standardType(shape);
  // Floating fields are parsed as the file stores them (a RATIONAL cannot be negative).
  if ((shape == Shape::kDouble || shape == Shape::kFloat6) && fip != nullptr) {
    const TIFFDataType stored = TIFFFieldDataType(fip);
    if (stored == TIFF_RATIONAL || stored == TIFF_SRATIONAL || stored == TIFF_FLOAT) type = stored;
  }
  const std::string what = describe(tif, tag);
  std::vector<std::string> words = args;
  if (valuefile != nullptr) {
    std::string bytes;
    if (!readValueFile(valuefile, &bytes)) {
      complain("cannot read the value file %s: %s", valuefile, strerror(errno));
      return false;
    }
    words.clear();
    if (type == TIFF_ASCII && shape != Shape::kInkNames) {
      words.push_back(bytes);
    } else if (type == TIFF_BYTE || type == TIFF_UNDEFINED) {
      v->type = type;
      v->uints.assign(bytes.begin(), bytes.end());
      for (uint64_t& b : v->uints) b &= 0xff;
      words.clear();
    } else {
      std::istringstream in(bytes);
      for (std::string w; in >> w;) words.push_back(w);
    }
  }
  if (v->type == TIFF_NOTYPE) {
    std::string why;
    if (shape == Shape::kInkNames) {
      v->type = TIFF_ASCII;
      for (const std::string& name : words) v->text += name + '\0';
    } else if (!parseValues(type, words, v, &why)) {
      complain("%s takes values of type %s: %s", what.c_str(), typeName(type), why.c_str());
      return false;
    }
  }
  std::string expected;
  const uint32_t want = expectedCount(tif, tag, &expected);
  const size_t given = shape == Shape::kInkNames ? words.size() : v->count();
  if ((want != 0 && given != want) || (want == 0 && given == 0)) {
    complain("%s takes %s of type %s; %zu given", what.c_str(), expected.c_str(), typeName(type),
             given);
    return false;
  }
  if (shape == Shape::kCustom && TIFFFieldPassCount(fip) &&
      TIFFFieldReadCount(fip) != TIFF_VARIABLE2 && given > 65535) {
    complain("%s takes at most 65535 values; %zu given", what.c_str(), given);
    return false;
  }
  return true;
}

// XResolution and YResolution (and XPosition and YPosition) are present or
// absent together. Setting one of a pair that the directory lacks would write
// its partner as 0; the partner gets the same value instead, with a warning.
bool setPartner(TIFF* tif, uint32 tag, const FieldValue& v) {
  uint32 partner = 0;
  switch (tag) {
    case TIFFTAG_XRESOLUTION:
      partner = TIFFTAG_YRESOLUTION;
      break;
    case TIFFTAG_YRESOLUTION:
      partner = TIFFTAG_XRESOLUTION;
      break;
    case TIFFTAG_XPOSITION:
      partner = TIFFTAG_YPOSITION;
      break;
    case TIFFTAG_YPOSITION:
      partner = TIFFTAG_XPOSITION;
      break;
    default:
      return true;
  }
  FieldValue old;
  if (getField(tif, partner, &old)) return true;
  fprintf(stderr, "%s: Warning, %s was not set; it gets the same value.\n", currentFile(),
          describe(tif, partner).c_str());
  return setField(tif, partner, v) != 0;
}

// Makes the change in the file; true when it was written.
bool setInFile(const char* name, const Options& opt, const char* tagtext,
               const std::vector<std::string>& args) {
  setCurrentFile(name);
  TIFF* tif = TIFFOpen(name, "r+");
  if (tif == nullptr) {
    if (errorCount() == 0) complain("cannot open file");
    return false;
  }
  bool ok = false;
  uint32 tag = 0;
  FieldValue v;
  if (opt.dirnum > 65535 || !TIFFSetDirectory(tif, static_cast<uint16>(opt.dirnum))) {
    complain("no directory %llu", static_cast<unsigned long long>(opt.dirnum));
  } else if (!resolveTag(tif, tagtext, &tag)) {
    // reported
  } else if (shapeOf(tag) == Shape::kStructure) {
    complain("%s says where data or directories lie in the file; varnex-set does not change it",
             describe(tif, tag).c_str());
  } else if (opt.unset != nullptr) {
    FieldValue old;
    if (!getField(tif, tag, &old))
      complain("directory %llu has no %s", static_cast<unsigned long long>(opt.dirnum),
               describe(tif, tag).c_str());
    else
      ok = TIFFUnsetField(tif, tag) != 0;
  } else if (buildValue(tif, tag, args, opt.valuefile, &v)) {
    ok = setPartner(tif, tag, v) && setField(tif, tag, v) != 0;
  }
  if (ok && errorCount() == 0) ok = TIFFRewriteDirectory(tif) != 0;
  ok = ok && errorCount() == 0;
  // Nothing is written unless the change was accepted.
  if (!ok) TIFFSetMode(tif, O_RDONLY);
  TIFFClose(tif);
  ok = ok && errorCount() == 0;
  setCurrentFile(nullptr);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName(argc, argv);
  Options opt;
  int status = 0;
  const int i = readOptions(
      argc, argv, usage,
      [&](char letter, const auto& value) -> const char* {
        switch (letter) {
          case 'd':
            return parseUnsigned(value(), UINT64_MAX, &opt.dirnum) ? nullptr
                                                                   : "-d needs a directory number";
          case 'f':
          case 'u': {
            const char* val = value();
            if (val == nullptr || *val == '\0')
              return letter == 'f' ? "-f needs a file name" : "-u needs a tag";
            (letter == 'f' ? opt.valuefile : opt.unset) = val;
            return nullptr;
          }
          default:
            return kUnknownOption;
        }
      },
      &status);
  if (i < 0) return status;
  if (opt.valuefile != nullptr && opt.unset != nullptr)
    return badUsage(usage, "-f and -u cannot be used together");
  // file, then TAG unless -u, then values unless -f or -u.
  const int rest = argc - i;
  const bool fits =
      opt.unset != nullptr ? rest == 1 : (opt.valuefile != nullptr ? rest == 2 : rest >= 3);
  if (!fits) return badUsage(usage, nullptr);
  const char* file = argv[i];
  const char* tag = opt.unset != nullptr ? opt.unset : argv[i + 1];
  std::vector<std::string> values;
  for (int k = i + 2; k < argc; k++) values.push_back(argv[k]);
  installDiagnostics();
  return setInFile(file, opt, tag, values) ? 0 : 1;
}
