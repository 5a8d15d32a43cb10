/*
 * Turns library messages and the tools' own complaints into lines on standard error, walks the
 * command line, and manages an output file that replaces its target by a rename. The message
 * handlers and complain() raise one shared error counter, which setCurrentFile() resets, so a
 * caller must read errorCount() before it moves to another file. Handles registered with
 * nameHandle() take precedence over the current file in library messages, and Quiet gates those
 * messages through a shared flag. TempFile is used as open, write, commit, and mirrors its path in
 * a global buffer so that a signal handler can remove the file.
 */
#include "tool_common.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace varnex_tools {

const char* g_progname = "varnex";

namespace {

const char* g_filename = nullptr;
int g_errors = 0;
bool g_quiet = false;

// Names of the open handles, by their client data (the descriptor of files
// opened by name or descriptor), so that a message about the output of a
// copy carries the output's name even while an input is current.
struct NamedHandle {
  thandle_t handle;
  std::string name;
};
std::vector<NamedHandle> g_handles;

// A null or unregistered handle falls back to the current file, so the result is null only when no
// current file is set either.
const char* nameOf(thandle_t handle) {
  if (handle != nullptr)
    for (const NamedHandle& h : g_handles)
      if (h.handle == handle) return h.name.c_str();
  return g_filename;
}

std::string formatLine(thandle_t handle, const char* kind, const char* module, const char* fmt,
                       va_list ap) {
  std::string line;
  const char* name = nameOf(handle);
  if (name != nullptr) line.append(name).append(": ");
  // Many library messages already use the file name as their module.
  if (module != nullptr && (name == nullptr || strcmp(module, name) != 0))
    line.append(module).append(": ");
  if (kind != nullptr) line.append(kind).append(", ");
  // The text is formatted twice, first to measure it and then to fill the buffer. A va_list cannot
  // be reused once vsnprintf has walked it, so the measuring pass works on a copy.
  va_list copy;
  va_copy(copy, ap);
  const int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n > 0) {
    std::vector<char> text(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), fmt, ap);
    line.append(text.data(), static_cast<size_t>(n));
  }
  line.append(".\n");
  return line;
}

void printLine(const std::string& line) {
  fflush(stdout);  // keep output and diagnostics in order on a terminal
  fputs(line.c_str(), stderr);
}

// The warnings printed so far. A tool reads an input's directories more than once (to
// survey it, then to work on it), and the library warns again each time: each warning
// is printed once.
std::set<std::string> g_warned;

void errorHandler(thandle_t handle, const char* module, const char* fmt, va_list ap) {
  if (g_quiet) return;
  g_errors++;
  printLine(formatLine(handle, nullptr, module, fmt, ap));
}

void warningHandler(thandle_t handle, const char* module, const char* fmt, va_list ap) {
  if (g_quiet) return;
  std::string line = formatLine(handle, "Warning", module, fmt, ap);
  // The key is the whole line, file name included, so the same warning about two files is printed
  // for each. The set is not cleared by setCurrentFile().
  if (g_warned.insert(line).second) printLine(line);
}

// A stream that swallows what is written and holds nothing: the registry
// handles of FieldNames never touch a file.
tmsize_t nullRead(thandle_t, void*, tmsize_t) { return 0; }
// Claims the full size as written, since a smaller number would look like a failed write to the
// library.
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
  Quiet quiet;
  TIFFSetMode(tif, O_RDONLY);  // nothing to flush into the null stream
  TIFFClose(tif);
}

// The temporary file to remove when a signal ends the program.
char g_temp_path[4096];

// Runs inside a signal handler, so it keeps to async-signal-safe calls and reads a plain array
// instead of a std::string. Raising the signal again under its default action lets the parent
// process see that the signal ended the program.
void removeTempAndExit(int sig) {
  if (g_temp_path[0] != '\0') unlink(g_temp_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

// Saving the earlier state lets Quiet objects nest: the end of an inner one leaves messages off
// until the outer one ends too.
Quiet::Quiet() : was_(g_quiet) { g_quiet = true; }
Quiet::~Quiet() { g_quiet = was_; }

void setProgramName(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    const char* slash = strrchr(argv[0], '/');
    g_progname = slash != nullptr ? slash + 1 : argv[0];
  }
}

void setCurrentFile(const char* name) {
  // Only the pointer is kept, so the name must outlive its use as the current file.
  g_filename = name;
  g_errors = 0;
}

const char* currentFile() { return g_filename; }

int errorCount() { return g_errors; }

void installDiagnostics() {
  // The library calls the plain handlers as well as the extended ones, so the plain ones are
  // removed to keep each message from appearing twice.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandlerExt(errorHandler);
  TIFFSetWarningHandlerExt(warningHandler);
}

void nameHandle(TIFF* tif, const char* name) {
  // Dropping an older entry first keeps one name per handle. Descriptor numbers are reused after a
  // close, and nameOf() would otherwise find the stale name.
  forgetHandle(tif);
  g_handles.push_back({TIFFClientdata(tif), name});
}

namespace {
void forgetClientdata(thandle_t handle) {
  for (size_t i = 0; i < g_handles.size(); i++)
    if (g_handles[i].handle == handle) {
      g_handles.erase(g_handles.begin() + static_cast<long>(i));
      return;
    }
}
}  // namespace

void forgetHandle(TIFF* tif) { forgetClientdata(TIFFClientdata(tif)); }

void closeNamed(TIFF* tif) {
  if (tif == nullptr) return;
  // Fetched before TIFFClose frees the TIFF, because the entry is removed only afterwards.
  const thandle_t handle = TIFFClientdata(tif);
  TIFFClose(tif);  // messages of the final flush still carry the name
  forgetClientdata(handle);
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

// readOptions() compares this by address, so a handler must return this very pointer and not
// another string with the same text.
const char* const kUnknownOption = "unknown option";

int badUsage(void (*usage)(FILE*), const char* what) {
  if (what != nullptr) fprintf(stderr, "%s: %s\n", g_progname, what);
  usage(stderr);
  return 1;
}

int readOptions(int argc, char** argv, void (*usage)(FILE*), const OptionHandler& handler,
                int* status) {
  int i = 1;
  for (; i < argc; i++) {
    const char* arg = argv[i];
    // A lone "-" counts as an operand and ends the options.
    if (arg[0] != '-' || arg[1] == '\0') break;
    if (strcmp(arg, "--") == 0) return i + 1;
    if (strcmp(arg, "--help") == 0) {
      usage(stdout);
      *status = 0;
      return -1;
    }
    for (const char* p = arg + 1; *p != '\0'; p++) {
      if (*p == 'h') {
        usage(stdout);
        *status = 0;
        return -1;
      }
      bool took_value = false;
      // For "-d1" this returns "1"; for "-d 1" it advances the outer loop's index, so the value is
      // not read again as an option or operand. A handler should call it at most once per letter,
      // as a second call could consume a further argument.
      const auto value = [&]() -> const char* {
        took_value = true;
        if (p[1] != '\0') return p + 1;
        return i + 1 < argc ? argv[++i] : nullptr;
      };
      const char* wrong = handler(*p, value);
      if (wrong == kUnknownOption) {
        char text[32];
        snprintf(text, sizeof text, "unknown option -%c", *p);
        *status = badUsage(usage, text);
        return -1;
      }
      if (wrong != nullptr) {
        *status = badUsage(usage, wrong);
        return -1;
      }
      if (took_value) break;  // the rest of this argument was the value
    }
  }
  return i;
}

bool parseUnsigned(const char* text, uint64_t max, uint64_t* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;  // no sign, no blanks
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would make a
  // good number fail.
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

FieldNames::FieldNames() {
  // The registry handles report nothing worth showing.
  Quiet quiet;
  image_ = openRegistry();
  exif_ = openRegistry();
  if (exif_ != nullptr) TIFFCreateEXIFDirectory(exif_);
}

FieldNames::~FieldNames() {
  closeRegistry(image_);
  closeRegistry(exif_);
}

const char* FieldNames::name(uint32 tag, bool exif) const {
  // Both registries are tried, the preferred one first, so a tag found only in the other still
  // gets its name. A handle that failed to open is skipped.
  TIFF* order[2] = {exif ? exif_ : image_, exif ? image_ : exif_};
  for (TIFF* tif : order) {
    if (tif == nullptr) continue;
    const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
    if (fip != nullptr && TIFFFieldName(fip) != nullptr) return TIFFFieldName(fip);
  }
  return nullptr;
}

TempFile::TempFile(const char* final_name) : final_(final_name) {}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty() && !committed_) unlink(path_.c_str());
  // Cleared only if the buffer still holds this object's path, so another TempFile that was opened
  // later stays covered by the signal handler.
  if (!path_.empty() && path_ == g_temp_path) g_temp_path[0] = '\0';
}

bool TempFile::open(bool keep) {
  const size_t slash = final_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : final_.substr(0, slash);
  const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
  // For "a/out.tif" the template is "a/.out.tif.XXXXXX". Staying in the same folder lets commit()
  // use rename(), which does not work across file systems.
  std::string tmpl = dir + "/." + base + ".XXXXXX";
  if (tmpl.size() >= sizeof g_temp_path) {
    complain("cannot create %s: the name is too long", final_.c_str());
    return false;
  }
  fd_ = mkstemp(&tmpl[0]);
  if (fd_ < 0) {
    complain("cannot create a temporary file beside %s: %s", final_.c_str(), strerror(errno));
    return false;
  }
  // Set only once the file exists, because the destructor takes a non-empty path as a file to
  // unlink.
  path_ = tmpl;
  snprintf(g_temp_path, sizeof g_temp_path, "%s", path_.c_str());
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, removeTempAndExit);
  struct stat st;
  mode_t mode = 0666;
  const bool exists = stat(final_.c_str(), &st) == 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // umask() can be read only by setting it, so the old mask is put back at once. With a mask of
    // 022, 0666 becomes 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  // mkstemp creates the file readable and writable by its owner alone, so the mode has to be set
  // explicitly.
  if (fchmod(fd_, mode) != 0) {
    complain("cannot set the permissions of %s: %s", path_.c_str(), strerror(errno));
    return false;
  }
  if (keep && exists) {
    const int in = ::open(final_.c_str(), O_RDONLY);
    if (in < 0) {
      complain("cannot open %s: %s", final_.c_str(), strerror(errno));
      return false;
    }
    char buf[1 << 16];
    ssize_t n;
    bool ok = true;
    // A read of 0 bytes is the normal end; a read error or a short write stops the loop with ok
    // false. The offset is left after the copied bytes, so a caller that needs the start must seek
    // back.
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
      ok = n > 0 && write(fd_, buf, static_cast<size_t>(n)) == n;
    }
    close(in);
    if (!ok) {
      complain("cannot copy %s to %s: %s", final_.c_str(), path_.c_str(), strerror(errno));
      return false;
    }
  }
  return true;
}

bool TempFile::truncate() {
  // ftruncate leaves the offset where it was, and writing from there would put a gap of zeros at
  // the front. After release() this returns false.
  return fd_ >= 0 && ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

bool TempFile::commit() {
  if (fd_ >= 0) {
    const int rc = close(fd_);
    // Cleared even when close fails, so the destructor does not close a number that may by then
    // belong to another file.
    fd_ = -1;
    if (rc != 0) {
      complain("cannot write %s: %s", path_.c_str(), strerror(errno));
      return false;
    }
  }
  if (rename(path_.c_str(), final_.c_str()) != 0) {
    complain("cannot rename %s to %s: %s", path_.c_str(), final_.c_str(), strerror(errno));
    return false;
  }
  // Set only after the rename succeeds; on the earlier returns the destructor still unlinks the
  // temporary file.
  committed_ = true;
  return true;
}

}  // namespace varnex_tools
