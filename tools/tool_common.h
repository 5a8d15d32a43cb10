// Pieces shared by the command-line tools: the program name, diagnostics on
// standard error prefixed with the file being worked on, option values and
// numbers from the command line, and tag names looked up through the library.
#ifndef VARNEX_TOOLS_TOOL_COMMON_H
#define VARNEX_TOOLS_TOOL_COMMON_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>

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
// marked "Warning, ". FILE is the name given to the message's handle with
// nameHandle(), else the current file. Library errors are counted in
// errorCount(). A warning is printed once, however often the library repeats it.
void installDiagnostics();

// Names the handle for messages until forgetHandle() or closeNamed().
void nameHandle(TIFF* tif, const char* name);
void forgetHandle(TIFF* tif);
// TIFFClose, then forgetHandle.
void closeNamed(TIFF* tif);

// While one exists, library messages are dropped (and not counted).
class Quiet {
 public:
  Quiet();
  ~Quiet();
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  bool was_;
};

// Reports a problem of the tool itself about the current file (or about the
// program when no file is current) and counts it as an error.
void complain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Handles one option letter. `value` gives the option's value (the rest of
// its argument, else the next argument), null when there is none. Returns
// null when the option was taken, kUnknownOption for a letter the tool does
// not have, or the text of what is wrong ("-d needs a directory number").
using OptionHandler =
    std::function<const char*(char letter, const std::function<const char*()>& value)>;
extern const char* const kUnknownOption;

// Reads the options in front of the operands, in the style of all the tools:
// letters may be grouped ("-se"), values may follow their letter directly
// ("-d1") or as the next argument, "--" ends the options, and "-h" or
// "--help" prints the usage on standard output. Returns the index of the
// first operand, or -1 when the program is to end with *status: 0 after the
// help, 1 after a bad option (reported with the usage on standard error).
int readOptions(int argc, char** argv, void (*usage)(FILE*), const OptionHandler& handler,
                int* status);

// Reports a wrong command line with the usage on standard error; returns 1.
int badUsage(void (*usage)(FILE*), const char* what);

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

// An output file written under a temporary name in the folder of its final
// name and renamed over it only when complete: a failed or interrupted run
// leaves no partial file, and an existing file is replaced only by a complete
// one. One TempFile at a time is removed on SIGINT, SIGTERM and SIGHUP.
class TempFile {
 public:
  explicit TempFile(const char* final_name);
  ~TempFile();  // removes the temporary file unless it was committed
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the temporary file, with the permissions of an existing final
  // file or else those of a new file. With `keep`, an existing final file's
  // bytes are copied into it first. Reports and returns false on failure.
  bool open(bool keep = false);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The descriptor now belongs to someone else, who closes it.
  void release() { fd_ = -1; }
  // Empties the temporary file (for a second attempt).
  bool truncate();
  // Closes the descriptor if still held and renames the file to its final
  // name. Reports and returns false on failure (the temporary file is removed).
  bool commit();

 private:
  std::string final_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace varnex_tools

#endif  // VARNEX_TOOLS_TOOL_COMMON_H
