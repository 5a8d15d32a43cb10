// Pieces shared by the command-line tools: the program name, diagnostics on
// standard error prefixed with the file being worked on, option values and
// numbers from the command line, and tag names looked up through the library.
#ifndef VARNEX_TOOLS_TOOL_COMMON_H
#define VARNEX_TOOLS_TOOL_COMMON_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "tiffio.h"

namespace varnex_tools {

// The name the program was started under (the last part of argv[0]).
extern const char* g_progname;

// Takes the program name from argv[0].
void setProgramName(int argc, char** argv);

// The file that diagnostics are about, or null; errors reported since the
// last call to setCurrentFile() are counted in errorCount().
void setCurrentFile(const char* name);
const char* currentFile();
int errorCount();

// Installs error and warning handlers that write one line per library
// message on standard error: "FILE: MODULE: message." (the module is left out
// when it is the file name itself, as for many library messages), warnings
// marked "Warning, ". Library errors are counted in errorCount().
void installDiagnostics();

// Reports a problem of the tool itself about the current file (or about the
// program when no file is current) and counts it as an error.
void complain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The value of a one-letter option whose letter is at `p` inside argv[*i]:
// the rest of that argument when there is any, else the next argument (and
// *i moves on). Null when there is none. `p` is moved to the end of its
// argument, so that the caller's letter loop stops there.
const char* optionValue(const char** p, int* i, int argc, char** argv);

// Parses a whole decimal (or 0x hexadecimal) unsigned number of at most
// `max`. Returns false for anything else.
bool parseUnsigned(const char* text, uint64_t max, uint64_t* out);

// Looks tags up in the library's registry of image and EXIF fields, without
// a file: names for the dump, numbers for names given on a command line.
class FieldNames {
 public:
  FieldNames();
  ~FieldNames();
  FieldNames(const FieldNames&) = delete;
  FieldNames& operator=(const FieldNames&) = delete;

  // The field's name, or null when the tag is not known. `exif` asks the
  // EXIF registry first.
  const char* name(uint32 tag, bool exif) const;

 private:
  TIFF* image_ = nullptr;
  TIFF* exif_ = nullptr;
};

}  // namespace varnex_tools

#endif  // VARNEX_TOOLS_TOOL_COMMON_H
