// varnex-dump: prints the raw structure of TIFF and BigTIFF files.
//
// The dump does not interpret the image: it reads the file's bytes itself and
// shows the header, then every directory of the chain and the SubIFDs, EXIF,
// GPS and Interoperability directories they point to, each with its offset,
// entry count, entries (tag and name, type, count, value field and the first
// values) and next link. Offsets that lie outside the file are flagged with
// "!" and never followed; every directory is visited once, so loops end. It is
// meant for damaged files: whatever a file holds, the dump finishes, and the
// exit status is 1 when something was flagged.
//
// Tag names come from the library's field registry; nothing else of the
// library is used, so a file that Varnex refuses can still be looked at.

#include <fcntl.h>
#include <inttypes.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tool_common.h"
#include "tool_fields.h"

using namespace varnex_tools;

namespace {

const uint64_t kDefaultValues = 8;
const int kMaxNesting = 16;            // directories inside directories inside ...
// Limits the work that one entry can cause. A damaged count may run to millions, and each followed
// offset costs a further directory dump.
const uint64_t kMaxFollowed = 1024;    // sub-directory offsets followed per entry
const uint64_t kMaxChecked = 1 << 24;  // strip offsets checked against the file size per entry

void usage(FILE* out) {
  fprintf(out,
          "usage: %s [options] file.tif ...\n"
          "Print the raw structure of TIFF and BigTIFF files: the header, then every\n"
          "directory with its entries and links. Offsets outside the file are marked \"!\".\n"
          "\n"
          "options:\n"
          "  -m N   show at most N values of each entry (default %d; ASCII text: 8*N characters)\n"
          "  -h     print this help and exit (also --help)\n",
          g_progname, static_cast<int>(kDefaultValues));
}

// Bytes per value of an entry type of TIFF 6.0 or BigTIFF; 0 for an unknown type.
int typeWidth(uint16_t type) {
  // An unknown type yields 0, which makes entry() print the raw field and stop before it divides
  // by the width. Type 0 counts as unknown whatever name typeName() has for it.
  return strcmp(typeName(static_cast<TIFFDataType>(type)), "unknown") == 0 || type == 0
             ? 0
             : TIFFDataWidth(static_cast<TIFFDataType>(type));
}

// Tags whose values are directory offsets, and the label of what they point to.
const char* subDirectoryKind(uint16_t tag, uint16_t type) {
  switch (tag) {
    case TIFFTAG_SUBIFD:
      return "SubIFD";
    case TIFFTAG_EXIFIFD:
      return "EXIF";
    case TIFFTAG_GPSIFD:
      return "GPS";
    case TIFFTAG_INTEROPERABILITYIFD:
      return "Interoperability";
    default:
      return type == TIFF_IFD || type == TIFF_IFD8 ? "IFD" : nullptr;
  }
}

// Tags whose values are offsets of data elsewhere in the file.
bool isDataOffsetTag(uint16_t tag) {
  return tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_FREEOFFSETS ||
         tag == TIFFTAG_JPEGIFOFFSET;
}

// A directory found through an entry, queued while its parent is being printed. The label is the
// path to it, such as "Directory 0 / SubIFD 1", and serves both as heading and as location in
// messages.
struct PendingDir {
  std::string label;
  uint64_t offset;
  bool exif;  // names from the EXIF registry
  // 0 for directories of the main chain, one more for each step down through a sub-directory
  // entry.
  int depth;
};

// Holds the state of one dump: byte order, format, visited offsets and problem count build up
// while run() works, so each file gets a fresh object. The name, the descriptor and the field
// names are borrowed. They must outlive the object, and the caller closes the descriptor.
class Dumper {
 public:
  Dumper(const char* name, int fd, uint64_t size, uint64_t max_values, const FieldNames& names)
      : name_(name), fd_(fd), size_(size), max_values_(max_values), names_(names) {}

  // Dumps the whole file; returns the number of problems flagged.
  int run();

 private:
  bool readAt(uint64_t off, void* buf, size_t n) const;
  uint64_t number(const uint8_t* p, int width) const;
  // Compares by subtraction because off + n could wrap around for offsets taken from a damaged
  // file. The first test keeps size_ - off from going below zero. With 100 bytes, offset 98 and n
  // 2 fit, but n 4 does not, since only 2 bytes remain.
  bool fits(uint64_t off, uint64_t n) const { return off <= size_ && n <= size_ - off; }
  // The format is argument 3, not 2, because the implicit this pointer counts as the first.
  void flag(const std::string& where, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  bool header(uint64_t* first);
  void directory(const PendingDir& dir, uint64_t* next);
  void entry(const std::string& where, uint64_t index, const uint8_t* raw,
             std::vector<PendingDir>* subdirs, const PendingDir& dir);
  void values(const std::string& where, uint16_t type, int width, uint64_t count,
              const uint8_t* inline_bytes, uint64_t offset, bool inline_field);
  void checkOffsets(const std::string& where, uint16_t tag, uint16_t type, int width,
                    uint64_t count, const uint8_t* inline_bytes, uint64_t offset, bool inline_field,
                    const PendingDir& dir, std::vector<PendingDir>* subdirs);
  bool followable(const std::string& where, uint64_t off, const char* what);

  const char* name_;
  int fd_;
  uint64_t size_;
  uint64_t max_values_;
  const FieldNames& names_;
  // True for "MM" files whatever the host's own byte order. header() sets this and big_ before any
  // directory is read, and number() and the entry layout depend on them.
  bool swap_ = false;
  bool big_ = false;
  int problems_ = 0;
  // Shared by the main chain and the sub-directories, so a link from one into the other is
  // recognised too.
  std::map<uint64_t, std::string> visited_;  // offset: the label it was dumped under
};

// Succeeds only if all n bytes were read. A range outside the file is refused before any read, and
// pread() may deliver less than asked, so the loop continues where it stopped. An error or an
// early end of file, as when the file shrinks meanwhile, gives false, and the buffer may then be
// partly filled.
bool Dumper::readAt(uint64_t off, void* buf, size_t n) const {
  if (!fits(off, n)) return false;
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ssize_t got = pread(fd_, p, n, static_cast<off_t>(off));
    if (got <= 0) return false;
    p += got;
    off += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

// An unsigned number of `width` bytes in the file's byte order.
uint64_t Dumper::number(const uint8_t* p, int width) const {
  uint64_t v = 0;
  for (int i = 0; i < width; i++) {
    // Picks the most significant remaining byte first. The bytes 01 02 give 0x0201 in an "II"
    // file, where the last byte leads, and 0x0102 in an "MM" file. Since the value is built by
    // shifts, the host's byte order plays no part.
    const int at = swap_ ? i : width - 1 - i;
    v = (v << 8) | p[at];
  }
  return v;
}

// Reports a problem twice: in the dump at the place where it occurs, and on stderr with file and
// location. It starts a line of its own, so callers must have ended the current one. entry() and
// values() meet some problems in the middle of a line and therefore print and count those
// themselves.
void Dumper::flag(const std::string& where, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  printf("  ! %s\n", text);
  // Flushing first keeps the two streams in order when both go to the same terminal or file.
  fflush(stdout);
  fprintf(stderr, "%s: %s: %s\n", name_, where.c_str(), text);
  problems_++;
}

// Reads the header and sets swap_ and big_. False means that no directory can be located and the
// dump ends there. The first 8 bytes are read alone because a classic header has no more.
bool Dumper::header(uint64_t* first) {
  uint8_t h[16];
  printf("File size: %" PRIu64 " bytes\n", size_);
  if (!readAt(0, h, 8)) {
    printf("Header:\n");
    flag("header", "the file is too short for a TIFF header (8 bytes)");
    return false;
  }
  // Both bytes of a valid mark are equal, so it can be tested before the byte order is known.
  const unsigned magic = static_cast<unsigned>(h[0]) << 8 | h[1];
  if (magic != 0x4949 && magic != 0x4D4D) {
    printf("Header: byte-order mark 0x%04x\n", magic);
    flag("header", "bad byte-order mark 0x%04x (not \"II\" or \"MM\")", magic);
    return false;
  }
  // From here on number() may be used, as it needs the byte order.
  swap_ = magic == 0x4D4D;  // 'MM': most significant byte first
  const uint64_t version = number(h + 2, 2);
  if (version == 42) {
    *first = number(h + 4, 4);
    printf("Header: \"%s\" (%s), version 42 (classic TIFF), first directory at offset %" PRIu64
           " (0x%" PRIx64 ")\n",
           swap_ ? "MM" : "II", swap_ ? "big-endian" : "little-endian", *first, *first);
    return true;
  }
  if (version != 43) {
    printf("Header: \"%s\", version %" PRIu64 "\n", swap_ ? "MM" : "II", version);
    flag("header", "bad version %" PRIu64 " (not 42 or 43)", version);
    return false;
  }
  big_ = true;
  const uint64_t offsetsize = number(h + 4, 2), reserved = number(h + 6, 2);
  // Bytes 4 to 7 came with the first read. Only the 8-byte directory offset of BigTIFF remains to
  // be fetched.
  if (!readAt(8, h + 8, 8)) {
    printf("Header: \"%s\", version 43 (BigTIFF)\n", swap_ ? "MM" : "II");
    flag("header", "the file is too short for a BigTIFF header (16 bytes)");
    return false;
  }
  *first = number(h + 8, 8);
  printf("Header: \"%s\" (%s), version 43 (BigTIFF), offset size %" PRIu64 ", reserved %" PRIu64
         ", first directory at offset %" PRIu64 " (0x%" PRIx64 ")\n",
         swap_ ? "MM" : "II", swap_ ? "big-endian" : "little-endian", offsetsize, reserved, *first,
         *first);
  if (offsetsize != 8) {
    flag("header", "bad BigTIFF offset size %" PRIu64 " (not 8)", offsetsize);
    return false;
  }
  // Flagged without giving up, because the directory offset can still be used. A wrong offset
  // size, in contrast, ends the dump.
  if (reserved != 0) flag("header", "reserved BigTIFF field is %" PRIu64 ", not 0", reserved);
  return true;
}

// Offsets of directories: inside the file, not yet visited.
bool Dumper::followable(const std::string& where, uint64_t off, const char* what) {
  // Requires room for the entry count at least, 8 bytes in BigTIFF and 2 in classic TIFF.
  // directory() relies on this when it computes how many entries fit.
  if (!fits(off, big_ ? 8 : 2)) {
    flag(where, "%s at offset %" PRIu64 " lies outside the file; not followed", what, off);
    return false;
  }
  const auto seen = visited_.find(off);
  if (seen != visited_.end()) {
    flag(where, "%s at offset %" PRIu64 " is %s again (a loop); not followed", what, off,
         seen->second.c_str());
    return false;
  }
  return true;
}

// Walks the main chain until a link is 0 or cannot be followed. Each directory dumped adds its
// offset to visited_, so a chain that turns back on itself stops at the first repeated offset.
int Dumper::run() {
  uint64_t off = 0;
  if (!header(&off)) return problems_;
  if (off == 0) printf("No directory.\n");
  for (uint64_t n = 0; off != 0; n++) {
    const std::string label = "Directory " + std::to_string(n);
    // A bad link is reported against the directory that holds it, or the header for the first one,
    // not against its target.
    const std::string from = n == 0 ? std::string("header") : "Directory " + std::to_string(n - 1);
    if (!followable(from, off, label.c_str())) break;
    uint64_t next = 0;
    directory({label, off, false, 0}, &next);
    off = next;
  }
  return problems_;
}

// Prints one directory, then the sub-directories its entries point to, by calling itself. The
// caller must have checked the offset with followable(). The link found is handed back through
// next, which stays 0 on every early return, so the caller's chain ends there.
void Dumper::directory(const PendingDir& dir, uint64_t* next) {
  *next = 0;
  // Marked before the entries are read, so that an entry pointing back at its own directory is
  // refused.
  visited_[dir.offset] = dir.label;
  const std::string& where = dir.label;
  const int countsize = big_ ? 8 : 2, entrysize = big_ ? 20 : 12, linksize = big_ ? 8 : 4;
  uint8_t buf[20];
  if (!readAt(dir.offset, buf, static_cast<size_t>(countsize))) return;  // checked by the caller
  const uint64_t count = number(buf, countsize);
  printf("%s at offset %" PRIu64 " (0x%" PRIx64 "), %" PRIu64 " entries:\n", where.c_str(),
         dir.offset, dir.offset, count);
  // Entries that fit between the count and the end of the file. In a classic file of 100 bytes
  // with a directory at offset 8, this is (100 - 8 - 2) / 12 = 7. It bounds the loop below when
  // the declared count is nonsense.
  const uint64_t room =
      (size_ - dir.offset - static_cast<uint64_t>(countsize)) / static_cast<uint64_t>(entrysize);
  uint64_t shown = count;
  if (count > room) {
    shown = room;
    flag(where, "%" PRIu64 " entries declared, only %" PRIu64 " fit in the file", count, room);
  }
  std::vector<PendingDir> subdirs;
  uint64_t pos = dir.offset + static_cast<uint64_t>(countsize);
  for (uint64_t i = 0; i < shown; i++, pos += static_cast<uint64_t>(entrysize)) {
    if (!readAt(pos, buf, static_cast<size_t>(entrysize))) {
      flag(where, "entry %" PRIu64 " cannot be read", i);
      return;
    }
    entry(where, i, buf, &subdirs, dir);
  }
  // With entries cut off, the link's place lies beyond the end of the file. Otherwise pos has
  // moved past the last entry, which is exactly where the link starts.
  if (count > room) {
    printf("  next directory: ! not in the file\n");
  } else if (!readAt(pos, buf, static_cast<size_t>(linksize))) {
    flag(where, "the next link at offset %" PRIu64 " lies outside the file", pos);
  } else {
    *next = number(buf, linksize);
    if (*next == 0)
      printf("  next directory: 0 (end of chain)\n");
    else
      printf("  next directory: %" PRIu64 " (0x%" PRIx64 ")\n", *next, *next);
  }
  // Done after the entries and the link are printed, so that the output of two directories does
  // not mix. The visited check happens here rather than when queueing, because an earlier
  // sub-directory in this list may have led to the same offset.
  for (const PendingDir& sub : subdirs) {
    if (!followable(where, sub.offset, sub.label.c_str())) continue;
    uint64_t subnext = 0;
    directory(sub, &subnext);
    if (subnext != 0) printf("  (the next link of %s is not followed)\n", sub.label.c_str());
  }
}

// Decodes and prints one raw entry. Tag and type take 2 bytes each. The count and the value field
// take 4 bytes each in classic TIFF, 12 in all, and 8 each in BigTIFF, 20 in all. Later steps run
// only if the type is known and the values lie in the file.
void Dumper::entry(const std::string& where, uint64_t index, const uint8_t* raw,
                   std::vector<PendingDir>* subdirs, const PendingDir& dir) {
  const uint16_t tag = static_cast<uint16_t>(number(raw, 2));
  const uint16_t type = static_cast<uint16_t>(number(raw + 2, 2));
  const uint64_t count = big_ ? number(raw + 4, 8) : number(raw + 4, 4);
  const uint8_t* field = raw + (big_ ? 12 : 8);
  const int fieldsize = big_ ? 8 : 4;
  // The whole field read as one number: the offset when the values are elsewhere, otherwise just
  // the raw content for display. A SHORT of 1 shows as 0x00000001 in a classic "II" file but as
  // 0x00010000 in an "MM" file, since short values start at the field's first byte.
  const uint64_t fieldvalue = number(field, fieldsize);
  const char* tagname = names_.name(tag, dir.exif);
  const int width_bytes = typeWidth(type);

  printf("  [%" PRIu64 "] tag %u%s%s, ", index, static_cast<unsigned>(tag), tagname ? " " : "",
         tagname ? tagname : "");
  if (width_bytes != 0)
    printf("type %u %s", static_cast<unsigned>(type), typeName(static_cast<TIFFDataType>(type)));
  else
    printf("type %u (unknown)", static_cast<unsigned>(type));
  printf(", count %" PRIu64, count);
  const std::string at =
      where + ", entry " + std::to_string(index) + " (tag " + std::to_string(tag) + ")";
  if (width_bytes == 0) {
    printf(", value field 0x%0*" PRIx64 "\n", 2 * fieldsize, fieldvalue);
    return;
  }
  const uint64_t width = static_cast<uint64_t>(width_bytes);
  // Values that fit the field are stored in it. In classic TIFF, two SHORTs fit (4 / 2) but no
  // RATIONAL (4 / 8 = 0), while BigTIFF holds one RATIONAL. Dividing avoids the overflow that
  // count * width could suffer. A count of 0 is inline for any type.
  const bool inline_field = count <= static_cast<uint64_t>(fieldsize) / width;
  if (inline_field) {
    printf(", inline 0x%0*" PRIx64 ":", 2 * fieldsize, fieldvalue);
  } else {
    printf(", at offset %" PRIu64 ":", fieldvalue);
    // The division must come first: 2^61 values of 8 bytes would multiply to 2^64, wrap to 0 and
    // seem to fit. Returning here is what lets values() and checkOffsets() compute offsets without
    // overflow.
    if (count > UINT64_MAX / width || !fits(fieldvalue, count * width)) {
      printf(" ! outside the file\n");
      fflush(stdout);
      fprintf(stderr, "%s: %s: %" PRIu64 " values at offset %" PRIu64 " lie outside the file\n",
              name_, at.c_str(), count, fieldvalue);
      problems_++;
      return;
    }
  }
  values(at, type, width_bytes, count, field, fieldvalue, inline_field);
  checkOffsets(at, tag, type, width_bytes, count, field, fieldvalue, inline_field, dir, subdirs);
}

// Prints the first values of an entry whose bytes are known to lie in the file.
void Dumper::values(const std::string& where, uint16_t type, int width, uint64_t count,
                    const uint8_t* inline_bytes, uint64_t offset, bool inline_field) {
  const bool text = type == TIFF_ASCII;
  // Text gets eight times the limit because one character tells little; the default of 8 values
  // shows 64 characters.
  const uint64_t limit =
      text ? (max_values_ > UINT64_MAX / 8 ? UINT64_MAX : 8 * max_values_) : max_values_;
  const uint64_t n = count < limit ? count : limit;
  // Since n is at most the count, whose bytes were found to fit, a wild count cannot cause a huge
  // allocation. The vector is also empty for a count of 0.
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * static_cast<size_t>(width));
  if (bytes.empty()) {
    // -m 0: no values shown
  } else if (inline_field) {
    memcpy(bytes.data(), inline_bytes, bytes.size());
  } else if (!readAt(offset, bytes.data(), bytes.size())) {
    printf(" ! cannot be read\n");
    fflush(stdout);
    fprintf(stderr, "%s: %s: the values cannot be read\n", name_, where.c_str());
    problems_++;
    return;
  }
  if (text) {
    printf(" \"");
    // Control bytes, bytes from 0x7f up, quotes and backslashes are escaped, so text from the file
    // cannot disturb the terminal or the line layout. A newline appears as \x0a, and a terminating
    // NUL is shown as \0.
    for (uint8_t c : bytes) {
      if (c == 0)
        printf("\\0");
      else if (c == '"' || c == '\\')
        printf("\\%c", c);
      else if (c < 0x20 || c >= 0x7f)
        printf("\\x%02x", c);
      else
        putchar(c);
    }
    printf("\"%s\n", n < count ? " ..." : "");
    return;
  }
  for (uint64_t i = 0; i < n; i++) {
    const uint8_t* p = bytes.data() + i * static_cast<uint64_t>(width);
    switch (type) {
      case TIFF_SBYTE:
        printf(" %d", static_cast<int>(static_cast<int8_t>(p[0])));
        break;
      case TIFF_UNDEFINED:
        printf(" 0x%02x", p[0]);
        break;
      case TIFF_SSHORT:
        // number() returns an unsigned value, so it is narrowed to the type's own width first to
        // recover the sign: 0xFFFF becomes -1, where a direct conversion to int would give 65535.
        printf(" %d", static_cast<int>(static_cast<int16_t>(number(p, 2))));
        break;
      case TIFF_SLONG:
        printf(" %" PRId32, static_cast<int32_t>(number(p, 4)));
        break;
      case TIFF_SLONG8:
        printf(" %" PRId64, static_cast<int64_t>(number(p, 8)));
        break;
      case TIFF_RATIONAL:
        printf(" %" PRIu64 "/%" PRIu64, number(p, 4), number(p + 4, 4));
        break;
      case TIFF_SRATIONAL:
        printf(" %" PRId32 "/%" PRId32, static_cast<int32_t>(number(p, 4)),
               static_cast<int32_t>(number(p + 4, 4)));
        break;
      case TIFF_FLOAT: {
        // The bits are put in order as an integer and then copied, which reinterprets them without
        // breaking the aliasing rules.
        const uint32_t bits = static_cast<uint32_t>(number(p, 4));
        float f;
        memcpy(&f, &bits, sizeof f);
        printf(" %g", static_cast<double>(f));
        break;
      }
      case TIFF_DOUBLE: {
        const uint64_t bits = number(p, 8);
        double d;
        memcpy(&d, &bits, sizeof d);
        printf(" %g", d);
        break;
      }
      default:  // BYTE, SHORT, LONG, IFD, LONG8, IFD8
        printf(" %" PRIu64, number(p, width));
        break;
    }
  }
  printf("%s\n", n < count ? " ..." : "");
}

// Checks the offsets that an entry holds: data offsets must lie in the file,
// directory offsets are queued to be dumped after this directory.
void Dumper::checkOffsets(const std::string& where, uint16_t tag, uint16_t type, int width,
                          uint64_t count, const uint8_t* inline_bytes, uint64_t offset,
                          bool inline_field, const PendingDir& dir,
                          std::vector<PendingDir>* subdirs) {
  const char* kind = subDirectoryKind(tag, type);
  const bool data = isDataOffsetTag(tag);
  const bool integral = type == TIFF_SHORT || type == TIFF_LONG || type == TIFF_IFD ||
                        type == TIFF_LONG8 || type == TIFF_IFD8;
  // Other types are not taken as offsets, even under a tag that normally holds them; their values
  // have been printed all the same.
  if ((kind == nullptr && !data) || !integral) return;
  const uint64_t cap = data ? kMaxChecked : kMaxFollowed;
  const uint64_t n = count < cap ? count : cap;
  // Limits the recursion of directory(). Visited offsets alone would not, as a file can hold a
  // long descent of distinct directories. The main chain is depth 0, so depth 15 is the deepest
  // one dumped.
  if (kind != nullptr && dir.depth + 1 >= kMaxNesting) {
    flag(where, "directories nested more than %d deep; not followed", kMaxNesting);
    return;
  }
  uint64_t outside = 0, first_outside = 0;
  const uint64_t chunk = 4096;
  std::vector<uint8_t> bytes;
  // Works in chunks of 4096 values so that a long strip table need not be held in memory at once.
  // Inline values number at most 8, so they are done in the first chunk and can be copied from the
  // start of the field.
  for (uint64_t i = 0; i < n; i += chunk) {
    const uint64_t k = n - i < chunk ? n - i : chunk;
    bytes.resize(static_cast<size_t>(k) * static_cast<size_t>(width));
    if (inline_field)
      memcpy(bytes.data(), inline_bytes, bytes.size());
    else if (!readAt(offset + i * static_cast<uint64_t>(width), bytes.data(), bytes.size()))
      return;  // reported by values()
    for (uint64_t j = 0; j < k; j++) {
      const uint64_t v = number(bytes.data() + j * static_cast<uint64_t>(width), width);
      if (kind != nullptr) {
        if (v == 0) continue;  // a slot not filled in
        std::string label = dir.label + " / " + kind;
        // SubIFDs are numbered even when there is one, as in "Directory 0 / SubIFD 0", while a
        // single EXIF link gives "Directory 0 / EXIF". The number is the value's index in the
        // entry, so skipped zeros leave gaps.
        if (count > 1 || tag == TIFFTAG_SUBIFD) label += " " + std::to_string(i + j);
        const bool exif = tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_INTEROPERABILITYIFD;
        subdirs->push_back({label, v, exif, dir.depth + 1});
      } else if (v >= size_) {
        // Counted here and flagged once after the loop, so a damaged table of thousands of strips
        // gives one message. Only the start of the data is tested, not its length.
        if (outside++ == 0) first_outside = i + j;
      }
    }
  }
  if (outside != 0)
    flag(where, "%" PRIu64 " of the offsets lie outside the file (the first is value %" PRIu64 ")",
         outside, first_outside);
}

// Dumps one file; returns true when nothing had to be flagged.
bool dumpFile(const char* name, uint64_t max_values, const FieldNames& names) {
  setCurrentFile(name);
  const int fd = open(name, O_RDONLY);
  if (fd < 0) {
    complain("cannot open file: %s", strerror(errno));
    setCurrentFile(nullptr);
    return false;
  }
  struct stat st;
  bool ok = false;
  // The size from fstat() is the limit for all later range checks and reads are made by position,
  // neither of which suits a pipe or a device.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    complain("not a regular file");
  } else {
    Dumper d(name, fd, static_cast<uint64_t>(st.st_size), max_values, names);
    ok = d.run() == 0;
  }
  close(fd);
  fflush(stdout);
  setCurrentFile(nullptr);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName(argc, argv);
  uint64_t max_values = kDefaultValues;
  int status = 0;
  int i = readOptions(
      argc, argv, usage,
      [&](char letter, const auto& value) -> const char* {
        if (letter != 'm') return kUnknownOption;
        // The value is requested only for a letter that takes one. A null result accepts the
        // option, and the other results say why it was refused.
        return parseUnsigned(value(), UINT32_MAX, &max_values) ? nullptr
                                                               : "-m needs a number of values";
      },
      &status);
  // A negative index means that the run ends here with the status readOptions() has set. Otherwise
  // i is the first file argument.
  if (i < 0) return status;
  if (i >= argc) return badUsage(usage, nullptr);
  installDiagnostics();
  const FieldNames names;
  const bool several = argc - i > 1;
  for (; i < argc; i++) {
    if (several) printf("%s:\n", argv[i]);
    // One bad file makes the exit status 1 for the whole run, but the remaining files are still
    // dumped.
    if (!dumpFile(argv[i], max_values, names)) status = 1;
  }
  return status;
}
