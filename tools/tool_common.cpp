#include "tool_common.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

namespace varnex_tools {

const char* g_progname = "varnex";

namespace {

const char* g_filename = nullptr;
int g_errors = 0;

void reportLine(const char* kind, const char* module, const char* fmt, va_list ap) {
  fflush(stdout);  // keep output and diagnostics in order on a terminal
  if (g_filename != nullptr) fprintf(stderr, "%s: ", g_filename);
  if (module != nullptr && (g_filename == nullptr || strcmp(module, g_filename) != 0))
    fprintf(stderr, "%s: ", module);
  if (kind != nullptr) fprintf(stderr, "%s, ", kind);
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, ".\n");
}

void errorHandler(const char* module, const char* fmt, va_list ap) {
  g_errors++;
  reportLine(nullptr, module, fmt, ap);
}

void warningHandler(const char* module, const char* fmt, va_list ap) {
  reportLine("Warning", module, fmt, ap);
}

// A stream that swallows what is written and holds nothing: the registry
// handles of FieldNames never touch a file.
tmsize_t nullRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t nullWrite(thandle_t, void*, tmsize_t size) { return size; }
toff_t nullSeek(thandle_t, toff_t, int) { return 0; }
int nullClose(thandle_t) { return 0; }
toff_t nullSize(thandle_t) { return 0; }

TIFF* openRegistry() {
  return TIFFClientOpen("field registry", "w", nullptr, nullRead, nullWrite, nullSeek, nullClose,
                        nullSize, nullptr, nullptr);
}

void closeRegistry(TIFF* tif) {
  if (tif == nullptr) return;
  TIFFSetMode(tif, O_RDONLY);  // nothing to flush into the null stream
  TIFFClose(tif);
}

}  // namespace

void setProgramName(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    const char* slash = strrchr(argv[0], '/');
    g_progname = slash != nullptr ? slash + 1 : argv[0];
  }
}

void setCurrentFile(const char* name) {
  g_filename = name;
  g_errors = 0;
}

const char* currentFile() { return g_filename; }

int errorCount() { return g_errors; }

void installDiagnostics() {
  TIFFSetErrorHandler(errorHandler);
  TIFFSetWarningHandler(warningHandler);
}

void complain(const char* fmt, ...) {
  fflush(stdout);
  fprintf(stderr, "%s: ", g_filename != nullptr ? g_filename : g_progname);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fprintf(stderr, "\n");
  g_errors++;
}

const char* optionValue(const char** p, int* i, int argc, char** argv) {
  const char* val = nullptr;
  if ((*p)[1] != '\0')
    val = *p + 1;
  else if (*i + 1 < argc)
    val = argv[++*i];
  *p += strlen(*p) - 1;  // the rest of this argument was the value
  return val;
}

bool parseUnsigned(const char* text, uint64_t max, uint64_t* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;  // no sign, no blanks
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

FieldNames::FieldNames() {
  // The registry handles report nothing worth showing; keep them quiet.
  const TIFFErrorHandler err = TIFFSetErrorHandler(nullptr);
  const TIFFErrorHandler warn = TIFFSetWarningHandler(nullptr);
  image_ = openRegistry();
  exif_ = openRegistry();
  if (exif_ != nullptr) TIFFCreateEXIFDirectory(exif_);
  TIFFSetErrorHandler(err);
  TIFFSetWarningHandler(warn);
}

FieldNames::~FieldNames() {
  closeRegistry(image_);
  closeRegistry(exif_);
}

const char* FieldNames::name(uint32 tag, bool exif) const {
  TIFF* order[2] = {exif ? exif_ : image_, exif ? image_ : exif_};
  for (TIFF* tif : order) {
    if (tif == nullptr) continue;
    const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
    if (fip != nullptr && TIFFFieldName(fip) != nullptr) return TIFFFieldName(fip);
  }
  return nullptr;
}

}  // namespace varnex_tools
