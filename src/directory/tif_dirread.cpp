/*
 * Directory reading: fetching the raw entries of an image file directory,
 * decoding entry values, building the current directory from them, loading
 * the strip and tile offset arrays (whole, deferred or lazily) and splitting
 * large uncompressed strips.
 *
 * Everything read here comes from the file and is untrusted: entry counts,
 * value counts, offsets, types and the directory chain itself.  Every size
 * derived from them is bounded or checked before memory is allocated, and
 * out-of-line values are read in growing chunks so that a forged count costs
 * no more memory than the file actually supplies.
 */
#include <fcntl.h>
#include <float.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <type_traits>
#include <utility>

#include "tiffiop.h"

namespace {

constexpr uint64 kAllOnes64 = ~static_cast<uint64>(0);
constexpr uint32 kNoField = 0xFFFFFFFFu;

// Result codes of the entry readers.
enum TIFFReadDirEntryErr {
  TIFFReadDirEntryErrOk = 0,
  TIFFReadDirEntryErrCount = 1,
  TIFFReadDirEntryErrType = 2,
  TIFFReadDirEntryErrIo = 3,
  TIFFReadDirEntryErrRange = 4,
  TIFFReadDirEntryErrPsdif = 5,
  TIFFReadDirEntryErrSizesan = 6,
  TIFFReadDirEntryErrAlloc = 7,
};

inline bool fileMapped(const TIFF* tif) { return (tif->tif_flags & TIFF_FILEMAPPED) != 0; }
inline bool bigTiff(const TIFF* tif) { return (tif->tif_flags & TIFF_BIGTIFF) != 0; }
inline bool swapped(const TIFF* tif) { return (tif->tif_flags & TIFF_BYTESWAPPED) != 0; }
inline bool readOnly(const TIFF* tif) { return (tif->tif_mode & O_ACCMODE) == O_RDONLY; }

inline bool readFile(TIFF* tif, void* buf, tmsize_t size) {
  return tif->tif_readproc(tif->tif_clientdata, buf, size) == size;
}
inline uint64 fileSize(TIFF* tif) { return tif->tif_sizeproc(tif->tif_clientdata); }

// The read-ahead window of a directory read (tif_dirwindow). It is used only for files
// read through the library's own descriptor procedures: those fill it with one pread,
// and nothing a client's procedures see changes. A mapped file uses it too, since
// reading a few bytes costs less than faulting in a page of the mapping.
constexpr tmsize_t kDirWindowSize = 4096;

class DirWindow {
 public:
  explicit DirWindow(TIFF* tif) : tif_(tif) {
    if (_TIFFCanReadAt(tif)) tif->tif_dirwindow = bytes_;
    tif->tif_dirwindowsize = 0;
  }
  ~DirWindow() {
    if (tif_->tif_dirwindow == bytes_) tif_->tif_dirwindow = nullptr;
    tif_->tif_dirwindowsize = 0;
  }
  DirWindow(const DirWindow&) = delete;
  DirWindow& operator=(const DirWindow&) = delete;

 private:
  TIFF* tif_;
  uint8 bytes_[kDirWindowSize];
};

// Fills the window with the bytes from offset on; false when there is no window.
bool fillDirWindow(TIFF* tif, uint64 offset) {
  tif->tif_dirwindowsize = 0;
  if (tif->tif_dirwindow == nullptr) return false;
  const tmsize_t got = _TIFFReadAt(tif, offset, tif->tif_dirwindow, kDirWindowSize);
  if (got <= 0) return false;
  tif->tif_dirwindowoff = offset;
  tif->tif_dirwindowsize = got;
  return true;
}

// The window's bytes [offset, offset + size), or nullptr when it does not hold them all.
const uint8* inDirWindow(const TIFF* tif, uint64 offset, tmsize_t size) {
  if (tif->tif_dirwindow == nullptr || size < 0 || offset < tif->tif_dirwindowoff) return nullptr;
  const uint64 at = offset - tif->tif_dirwindowoff;
  const uint64 held = static_cast<uint64>(tif->tif_dirwindowsize);
  if (at > held || static_cast<uint64>(size) > held - at) return nullptr;
  return tif->tif_dirwindow + at;
}

inline bool fieldSet(const TIFF* tif, int bit) { return TIFFFieldSet(tif, bit); }
inline void setFieldBit(TIFF* tif, int bit) { TIFFSetFieldBit(tif, bit); }

// Unaligned loads in file byte order, swapped to host order when needed.
inline uint16 load16(const void* p, bool sw) {
  uint16 v;
  memcpy(&v, p, 2);
  if (sw) TIFFSwabShort(&v);
  return v;
}
inline uint32 load32(const void* p, bool sw) {
  uint32 v;
  memcpy(&v, p, 4);
  if (sw) TIFFSwabLong(&v);
  return v;
}
inline uint64 load64(const void* p, bool sw) {
  uint64 v;
  memcpy(&v, p, 8);
  if (sw) TIFFSwabLong8(&v);
  return v;
}

// An entry's type as a TIFFDataType.  The enumeration only holds the values 0 to
// 31, so larger codes from the file (which are not types) become TIFF_NOTYPE.
inline TIFFDataType entryType(uint16 type) {
  return type <= TIFF_IFD8 ? static_cast<TIFFDataType>(type) : TIFF_NOTYPE;
}

// The on-disk width of one value of an entry's type; 0 for codes that are not types.
inline int entryWidth(uint16 type) {
  return type <= TIFF_IFD8 ? TIFFDataWidth(static_cast<TIFFDataType>(type)) : 0;
}

// The offset held in an entry's value field (32-bit in classic TIFF).
inline uint64 entryOffset(const TIFF* tif, const TIFFDirEntry* d) {
  if (bigTiff(tif)) return load64(&d->tdir_offset, swapped(tif));
  return load32(&d->tdir_offset, swapped(tif));
}

const char* fieldNameOf(TIFF* tif, uint32 tag) {
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_NOTYPE);
  return fip ? fip->field_name : "unknown tagname";
}

}  // namespace

/* ------------------------------------------------------------------------ */
/* Raw access                                                               */
/* ------------------------------------------------------------------------ */

uint64 TIFFReadUInt64(const uint8* value) {
  uint64 v;
  memcpy(&v, value, 8);
  return v;
}

// The result of a seek or read that failed for a value at [offset, offset + size). Within
// the file that is a failure of the stream, not a damaged entry: the value is there but
// was not read, so the directory read must fail rather than drop the tag (a directory
// missing it would be written back without it by a handle open for update).
static TIFFReadDirEntryErr streamError(TIFF* tif, uint64 offset, uint64 size) {
  const uint64 filesize = fileSize(tif);
  if (offset <= filesize && size <= filesize - offset) tif->tif_dirstreamfailed = 1;
  return TIFFReadDirEntryErrIo;
}

static TIFFReadDirEntryErr TIFFReadDirEntryData(TIFF* tif, uint64 offset, tmsize_t size,
                                                void* dest) {
  if (const uint8* held = inDirWindow(tif, offset, size)) {
    _TIFFmemcpy(dest, held, size);
    return TIFFReadDirEntryErrOk;
  }
  if (fileMapped(tif)) {
    uint64 usize = static_cast<uint64>(size);
    if (offset > kAllOnes64 - usize || offset + usize > static_cast<uint64>(tif->tif_size))
      return TIFFReadDirEntryErrIo;
    if (!_TIFFReadMapped(tif, offset, dest, size)) return TIFFReadDirEntryErrIo;
    return TIFFReadDirEntryErrOk;
  }
  if (const uint8* held = inDirWindow(tif, offset, size)) {
    _TIFFmemcpy(dest, held, size);
    return TIFFReadDirEntryErrOk;
  }
  if (!_TIFFSeekOK(tif, offset) || !readFile(tif, dest, size))
    return streamError(tif, offset, static_cast<uint64>(size));
  return TIFFReadDirEntryErrOk;
}

/*
 * Reads size bytes at offset into a buffer that grows with what has actually
 * been read: chunks of 1 MiB, 10 MiB, 100 MiB, then the rest.  A truncated
 * file therefore stops the read before a forged size is ever allocated.
 */
static TIFFReadDirEntryErr TIFFReadDirEntryDataAndRealloc(TIFF* tif, uint64 offset, tmsize_t size,
                                                          void** pdest) {
  if (const uint8* held = inDirWindow(tif, offset, size)) {
    // Already in memory: the size is known to be real, one allocation holds it.
    void* grown = _TIFFrealloc(*pdest, size);
    if (grown == nullptr) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                   "Failed to allocate memory for %s (%ld elements of %ld bytes each)",
                   "TIFFReadDirEntryArray", 1L, static_cast<long>(size));
      return TIFFReadDirEntryErrAlloc;
    }
    *pdest = grown;
    _TIFFmemcpy(grown, held, size);
    return TIFFReadDirEntryErrOk;
  }
  if (!_TIFFSeekOK(tif, offset)) return streamError(tif, offset, static_cast<uint64>(size));
  tmsize_t threshold = 1024 * 1024;
  tmsize_t already = 0;
  while (already < size) {
    tmsize_t chunk = size - already;
    if (chunk >= threshold && threshold <= 1048575999) {
      chunk = threshold;
      threshold *= 10;
    }
    void* grown = _TIFFrealloc(*pdest, already + chunk);
    if (grown == nullptr) {
      TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                   "Failed to allocate memory for %s (%ld elements of %ld bytes each)",
                   "TIFFReadDirEntryArray", 1L, static_cast<long>(size));
      return TIFFReadDirEntryErrAlloc;
    }
    *pdest = grown;
    tmsize_t got =
        tif->tif_readproc(tif->tif_clientdata, static_cast<uint8*>(grown) + already, chunk);
    if (got < 0) got = 0;
    already += got;
    if (got != chunk) return streamError(tif, offset, static_cast<uint64>(size));
  }
  return TIFFReadDirEntryErrOk;
}

/*
 * Returns the raw bytes (file byte order) of at most maxcount values of the
 * entry.  Neither the raw data nor its conversion to desttypesize-byte values
 * may exceed 2^31 - 1 bytes.
 */
static TIFFReadDirEntryErr TIFFReadDirEntryArrayWithLimit(TIFF* tif, TIFFDirEntry* direntry,
                                                          uint32* count, uint32 desttypesize,
                                                          void** value, uint64 maxcount) {
  const int typesize = entryWidth(direntry->tdir_type);
  const uint64 target = direntry->tdir_count < maxcount ? direntry->tdir_count : maxcount;
  if (target == 0 || typesize == 0) {
    *value = nullptr;
    return TIFFReadDirEntryErrOk;
  }
  const uint64 kMax = 0x7FFFFFFF;
  if (target > kMax / static_cast<uint64>(typesize) || target > kMax / desttypesize)
    return TIFFReadDirEntryErrSizesan;
  *count = static_cast<uint32>(target);
  const tmsize_t datasize = static_cast<tmsize_t>(target) * typesize;
  // Whether the value is inline depends on all the values of the entry, not on the
  // ones wanted: a limited read of an out-of-line array still reads at its offset.
  const uint64 inlinemax = bigTiff(tif) ? 8 : 4;
  const bool inlined = direntry->tdir_count <= inlinemax / static_cast<uint64>(typesize);

  if (fileMapped(tif) && datasize > tif->tif_size) return TIFFReadDirEntryErrIo;

  void* data = nullptr;
  if (fileMapped(tif) || inlined) {
    data = _TIFFCheckMalloc(tif, static_cast<tmsize_t>(target), typesize, "ReadDirEntryArray");
    if (data == nullptr) return TIFFReadDirEntryErrAlloc;
  }
  if (inlined) {
    _TIFFmemcpy(data, &direntry->tdir_offset, datasize);
  } else {
    const uint64 off = entryOffset(tif, direntry);
    TIFFReadDirEntryErr err = fileMapped(tif)
                                  ? TIFFReadDirEntryData(tif, off, datasize, data)
                                  : TIFFReadDirEntryDataAndRealloc(tif, off, datasize, &data);
    if (err != TIFFReadDirEntryErrOk) {
      _TIFFfree(data);
      return err;
    }
  }
  *value = data;
  return TIFFReadDirEntryErrOk;
}

/* ------------------------------------------------------------------------ */
/* Typed decoding                                                           */
/* ------------------------------------------------------------------------ */

namespace {

// The kinds of value a reader produces.  Ifd8 is a uint64 that accepts only
// directory-offset-like source types.
enum class Target { Byte, Sbyte, Short, Sshort, Long, Slong, Long8, Slong8, Float, Double, Ifd8 };

// Which source types each reader accepts (TIFF 6.0 and BigTIFF types).
bool accepts(Target t, uint16 type, bool scalar) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_SHORT:
    case TIFF_SSHORT:
    case TIFF_SLONG:
    case TIFF_SLONG8:
      return t != Target::Ifd8;
    case TIFF_LONG:
    case TIFF_LONG8:
      return true;
    case TIFF_ASCII:
      return t == Target::Byte && !scalar;
    case TIFF_UNDEFINED:
      return t == Target::Byte || (t == Target::Sbyte && !scalar);
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE:
      return t == Target::Float || t == Target::Double;
    case TIFF_IFD:
    case TIFF_IFD8:
      return t == Target::Ifd8;
    default:
      return false;
  }
}

// One source value, decoded to host order.
struct SourceValue {
  enum Kind { Unsigned, Signed, Real, Rational, Srational } kind;
  uint64 u;
  int64 s;
  double d;
  uint32 num, den;
  int32 snum, sden;
  bool single;  // a FLOAT: always representable as float
};

SourceValue decodeSource(const uint8* p, uint16 type, bool sw) {
  SourceValue v{};
  switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_UNDEFINED:
      v.kind = SourceValue::Unsigned;
      v.u = p[0];
      break;
    case TIFF_SBYTE:
      v.kind = SourceValue::Signed;
      v.s = static_cast<int8>(p[0]);
      break;
    case TIFF_SHORT:
      v.kind = SourceValue::Unsigned;
      v.u = load16(p, sw);
      break;
    case TIFF_SSHORT:
      v.kind = SourceValue::Signed;
      v.s = static_cast<int16>(load16(p, sw));
      break;
    case TIFF_LONG:
    case TIFF_IFD:
      v.kind = SourceValue::Unsigned;
      v.u = load32(p, sw);
      break;
    case TIFF_SLONG:
      v.kind = SourceValue::Signed;
      v.s = static_cast<int32>(load32(p, sw));
      break;
    case TIFF_LONG8:
    case TIFF_IFD8:
      v.kind = SourceValue::Unsigned;
      v.u = load64(p, sw);
      break;
    case TIFF_SLONG8:
      v.kind = SourceValue::Signed;
      v.s = static_cast<int64>(load64(p, sw));
      break;
    case TIFF_FLOAT: {
      uint32 bits = load32(p, sw);
      float f;
      memcpy(&f, &bits, 4);
      v.kind = SourceValue::Real;
      v.d = f;
      v.single = true;
      break;
    }
    case TIFF_DOUBLE: {
      uint64 bits = load64(p, sw);
      memcpy(&v.d, &bits, 8);
      v.kind = SourceValue::Real;
      break;
    }
    case TIFF_RATIONAL:
      v.kind = SourceValue::Rational;
      v.num = load32(p, sw);
      v.den = load32(p + 4, sw);
      break;
    case TIFF_SRATIONAL:
      v.kind = SourceValue::Srational;
      v.snum = static_cast<int32>(load32(p, sw));
      v.sden = static_cast<int32>(load32(p + 4, sw));
      break;
    default:
      break;
  }
  return v;
}

/*
 * Converts one source value to T with the range rules of the readers: an
 * integer target takes exactly the values it can represent; floating targets
 * take every numeric type, rationals divided (0 for a zero denominator).
 * Array readers divide rationals in the precision of the target and clamp a
 * too large DOUBLE to the float range; scalar readers divide in double
 * precision and reject a DOUBLE outside the float range.
 */
template <class T>
TIFFReadDirEntryErr convertValue(const SourceValue& v, bool scalar, T* out) {
  if constexpr (std::is_integral<T>::value) {
    using L = std::numeric_limits<T>;
    if (v.kind == SourceValue::Unsigned) {
      if (v.u > static_cast<uint64>(L::max())) return TIFFReadDirEntryErrRange;
      *out = static_cast<T>(v.u);
    } else {
      if (std::is_unsigned<T>::value) {
        if (v.s < 0 || static_cast<uint64>(v.s) > static_cast<uint64>(L::max()))
          return TIFFReadDirEntryErrRange;
      } else if (v.s < static_cast<int64>(L::min()) || v.s > static_cast<int64>(L::max())) {
        return TIFFReadDirEntryErrRange;
      }
      *out = static_cast<T>(v.s);
    }
    return TIFFReadDirEntryErrOk;
  } else {
    switch (v.kind) {
      case SourceValue::Unsigned:
        *out = static_cast<T>(v.u);
        break;
      case SourceValue::Signed:
        *out = static_cast<T>(v.s);
        break;
      case SourceValue::Real:
        if (std::is_same<T, float>::value && !v.single) {
          if (v.d > FLT_MAX) {
            if (scalar) return TIFFReadDirEntryErrRange;
            *out = FLT_MAX;
          } else if (v.d < -FLT_MAX) {
            if (scalar) return TIFFReadDirEntryErrRange;
            *out = -FLT_MAX;
          } else {
            *out = static_cast<T>(v.d);
          }
        } else {
          *out = static_cast<T>(v.d);
        }
        break;
      case SourceValue::Rational:
        if (scalar) {
          *out = (v.num == 0 || v.den == 0) ? T(0)
                                            : static_cast<T>(static_cast<double>(v.num) / v.den);
        } else {
          *out = v.den == 0 ? T(0) : static_cast<T>(v.num) / static_cast<T>(v.den);
        }
        break;
      case SourceValue::Srational:
        if (scalar) {
          *out = (v.snum == 0 || v.sden == 0)
                     ? T(0)
                     : static_cast<T>(static_cast<double>(v.snum) / v.sden);
        } else {
          *out = v.sden == 0 ? T(0) : static_cast<T>(v.snum) / static_cast<T>(v.sden);
        }
        break;
      default:
        // No other kind exists; saying so lets no path leave *out unwritten.
        return TIFFReadDirEntryErrType;
    }
    return TIFFReadDirEntryErrOk;
  }
}

/*
 * Array reader for every target type.  When source and target have the same
 * width the values are converted in the buffer they were read into.
 */
template <class T>
TIFFReadDirEntryErr readArray(TIFF* tif, TIFFDirEntry* direntry, T** value, Target target,
                              uint64 maxcount = kAllOnes64) {
  *value = nullptr;
  if (!accepts(target, direntry->tdir_type, false)) return TIFFReadDirEntryErrType;
  uint32 count = 0;
  void* fetched = nullptr;
  TIFFReadDirEntryErr err = TIFFReadDirEntryArrayWithLimit(
      tif, direntry, &count, static_cast<uint32>(sizeof(T)), &fetched, maxcount);
  if (err != TIFFReadDirEntryErrOk || fetched == nullptr) return err;
  Owned<void> raw(fetched);
  const int width = entryWidth(direntry->tdir_type);
  const bool sw = swapped(tif);
  // Values as wide as T are converted in place; others go to an array of their own.
  Owned<T> separate;
  if (static_cast<size_t>(width) != sizeof(T)) {
    separate.reset(static_cast<T*>(
        _TIFFmalloc(static_cast<tmsize_t>(count) * static_cast<tmsize_t>(sizeof(T)))));
    if (!separate) return TIFFReadDirEntryErrAlloc;
  }
  T* dest = separate ? separate.get() : static_cast<T*>(raw.get());
  const uint8* src = static_cast<const uint8*>(raw.get());
  for (uint32 i = 0; i < count; i++) {
    T converted;
    err =
        convertValue<T>(decodeSource(src + static_cast<size_t>(i) * width, direntry->tdir_type, sw),
                        false, &converted);
    if (err != TIFFReadDirEntryErrOk) return err;
    dest[i] = converted;
  }
  *value = separate ? separate.release() : static_cast<T*>(raw.release());
  return TIFFReadDirEntryErrOk;
}

/*
 * Scalar reader: the entry must hold exactly one value.  Values of up to four
 * bytes are always inline; 8-byte values are inline only in BigTIFF.
 */
template <class T>
TIFFReadDirEntryErr readScalar(TIFF* tif, TIFFDirEntry* direntry, T* value, Target target) {
  if (direntry->tdir_count != 1) return TIFFReadDirEntryErrCount;
  if (!accepts(target, direntry->tdir_type, true)) return TIFFReadDirEntryErrType;
  const int width = entryWidth(direntry->tdir_type);
  uint8 buf[8];
  if (width <= 4 || bigTiff(tif)) {
    memcpy(buf, &direntry->tdir_offset, static_cast<size_t>(width));
  } else {
    TIFFReadDirEntryErr err = TIFFReadDirEntryData(tif, entryOffset(tif, direntry), 8, buf);
    if (err != TIFFReadDirEntryErrOk) return err;
  }
  return convertValue<T>(decodeSource(buf, direntry->tdir_type, swapped(tif)), true, value);
}

}  // namespace

static TIFFReadDirEntryErr TIFFReadDirEntryByte(TIFF* tif, TIFFDirEntry* d, uint8* v) {
  return readScalar(tif, d, v, Target::Byte);
}
static TIFFReadDirEntryErr TIFFReadDirEntryShort(TIFF* tif, TIFFDirEntry* d, uint16* v) {
  return readScalar(tif, d, v, Target::Short);
}
static TIFFReadDirEntryErr TIFFReadDirEntryLong(TIFF* tif, TIFFDirEntry* d, uint32* v) {
  return readScalar(tif, d, v, Target::Long);
}
static TIFFReadDirEntryErr TIFFReadDirEntryLong8(TIFF* tif, TIFFDirEntry* d, uint64* v) {
  return readScalar(tif, d, v, Target::Long8);
}
static TIFFReadDirEntryErr TIFFReadDirEntryFloat(TIFF* tif, TIFFDirEntry* d, float* v) {
  return readScalar(tif, d, v, Target::Float);
}
static TIFFReadDirEntryErr TIFFReadDirEntryDouble(TIFF* tif, TIFFDirEntry* d, double* v) {
  return readScalar(tif, d, v, Target::Double);
}
static TIFFReadDirEntryErr TIFFReadDirEntryIfd8(TIFF* tif, TIFFDirEntry* d, uint64* v) {
  return readScalar(tif, d, v, Target::Ifd8);
}
/* A directory offset for a field typed TIFF_IFD, which holds 32-bit offsets in memory. */
static TIFFReadDirEntryErr TIFFReadDirEntryIfd(TIFF* tif, TIFFDirEntry* d, uint32* v) {
  return readScalar(tif, d, v, Target::Ifd8);
}

static TIFFReadDirEntryErr TIFFReadDirEntryByteArray(TIFF* tif, TIFFDirEntry* d, uint8** v) {
  return readArray(tif, d, v, Target::Byte);
}
static TIFFReadDirEntryErr TIFFReadDirEntryShortArray(TIFF* tif, TIFFDirEntry* d, uint16** v) {
  return readArray(tif, d, v, Target::Short);
}
static TIFFReadDirEntryErr TIFFReadDirEntryLong8ArrayWithLimit(TIFF* tif, TIFFDirEntry* d,
                                                               uint64** v, uint64 maxcount) {
  return readArray(tif, d, v, Target::Long8, maxcount);
}
static TIFFReadDirEntryErr TIFFReadDirEntryDoubleArray(TIFF* tif, TIFFDirEntry* d, double** v) {
  return readArray(tif, d, v, Target::Double);
}

/* One value per sample, all of which must be equal. */
static TIFFReadDirEntryErr TIFFReadDirEntryPersampleShort(TIFF* tif, TIFFDirEntry* direntry,
                                                          uint16* value) {
  const uint16 spp = tif->tif_dir.td_samplesperpixel;
  if (direntry->tdir_count < spp) return TIFFReadDirEntryErrCount;
  uint16* fetched = nullptr;
  TIFFReadDirEntryErr err = TIFFReadDirEntryShortArray(tif, direntry, &fetched);
  if (err != TIFFReadDirEntryErrOk) return err;
  if (fetched == nullptr) return TIFFReadDirEntryErrCount;
  Owned<uint16> values(fetched);
  *value = values.get()[0];
  for (uint16 i = 1; i < spp; i++) {
    if (values.get()[i] != values.get()[0]) return TIFFReadDirEntryErrPsdif;
  }
  return TIFFReadDirEntryErrOk;
}

static void TIFFReadDirEntryOutputErr(TIFF* tif, TIFFReadDirEntryErr err, const char* module,
                                      const char* tagname, int recover) {
  static const char* const kErrors[] = {
      nullptr,
      "Incorrect count for \"%s\"",
      "Incompatible type for \"%s\"",
      "IO error during reading of \"%s\"",
      "Incorrect value for \"%s\"",
      "Cannot handle different values per sample for \"%s\"",
      "Sanity check on size of \"%s\" value failed",
      "Out of memory reading of \"%s\"",
  };
  static const char* const kWarnings[] = {
      nullptr,
      "Incorrect count for \"%s\"; tag ignored",
      "Incompatible type for \"%s\"; tag ignored",
      "IO error during reading of \"%s\"; tag ignored",
      "Incorrect value for \"%s\"; tag ignored",
      "Cannot handle different values per sample for \"%s\"; tag ignored",
      "Sanity check on size of \"%s\" value failed; tag ignored",
      "Out of memory reading of \"%s\"; tag ignored",
  };
  if (err <= TIFFReadDirEntryErrOk || err > TIFFReadDirEntryErrAlloc) return;  // programming error
  if (recover == 0)
    TIFFErrorExt(tif->tif_clientdata, module, kErrors[err], tagname);
  else
    TIFFWarningExt(tif->tif_clientdata, module, kWarnings[err], tagname);
}

/* ------------------------------------------------------------------------ */
/* Directory layout and fetching                                            */
/* ------------------------------------------------------------------------ */

/* Records diroff in the visited list; 0 for the end of the chain or a loop. */
int TIFFCheckDirOffset(TIFF* tif, uint64 diroff) {
  if (diroff == 0) return 0;
  if (tif->tif_dirnumber == 65535) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFCheckDirOffset",
                 "Cannot handle more than 65535 TIFF directories");
    return 0;
  }
  if (tif->tif_dirlist != nullptr) {
    for (uint16 n = 0; n < tif->tif_dirnumber; n++)
      if (tif->tif_dirlist[n] == diroff) return 0;
  }
  const uint32 newcount = static_cast<uint32>(tif->tif_dirnumber) + 1;
  if (tif->tif_dirlist == nullptr || newcount > tif->tif_dirlistsize) {
    const uint32 newsize = newcount >= 32768 ? 65535 : 2 * newcount;
    uint64* grown = static_cast<uint64*>(
        _TIFFCheckRealloc(tif, tif->tif_dirlist, newsize, sizeof(uint64), "for IFD list"));
    if (grown == nullptr) return 0;
    tif->tif_dirlist = grown;
    tif->tif_dirlistsize = static_cast<uint16>(newsize);
  }
  tif->tif_dirlist[tif->tif_dirnumber] = diroff;
  tif->tif_dirnumber = static_cast<uint16>(newcount);
  return 1;
}

/*
 * Whether a directory link that could not be read lies past the end of the file: a
 * truncated file then ends its chain there. A link within the file that the stream failed
 * to deliver is an error instead; taken for the end of the chain, it would let an update
 * link a new directory over the rest of the chain.
 */
static bool linkPastEnd(TIFF* tif, const char* module, uint64 linkoff, tmsize_t linksize) {
  const uint64 filesize = fileSize(tif);
  if (linkoff > filesize || static_cast<uint64>(linksize) > filesize - linkoff) return true;
  TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not read TIFF directory link", tif->tif_name);
  return false;
}

/*
 * Fetches the raw entries of the directory at diroff (classic: 2-byte count,
 * 12-byte entries, 4-byte link; BigTIFF: 8-byte count, 20-byte entries,
 * 8-byte link).  Returns the number of entries, 0 on failure.
 */
uint16 TIFFFetchDirectory(TIFF* tif, uint64 diroff, TIFFDirEntry** pdir, uint64* nextdiroff) {
  static const char module[] = "TIFFFetchDirectory";
  const bool big = bigTiff(tif);
  const bool sw = swapped(tif);
  const tmsize_t countsize = big ? 8 : 2;
  const tmsize_t entrysize = big ? 20 : 12;
  const tmsize_t linksize = big ? 8 : 4;
  uint16 dircount16 = 0;
  Owned<void> origdir;

  tif->tif_diroff = diroff;
  if (nextdiroff) *nextdiroff = 0;

  const uint8* window = fillDirWindow(tif, diroff) ? tif->tif_dirwindow : nullptr;
  if (window != nullptr) {
    // The whole directory was read ahead: take it from the window. Anything the window
    // does not hold completely goes the way of the reads below, with their messages.
    const uint64 count = big ? load64(window, sw) : load16(window, sw);
    const tmsize_t entriesbytes = static_cast<tmsize_t>(count) * entrysize;
    if (count == 0 || count > 4096 || inDirWindow(tif, diroff, countsize + entriesbytes) == nullptr)
      window = nullptr;
    else
      dircount16 = static_cast<uint16>(count);
  }
  if (window != nullptr) {
    origdir.reset(_TIFFCheckMalloc(tif, dircount16, entrysize, "to read TIFF directory"));
    if (!origdir) return 0;
    const tmsize_t entriesbytes = static_cast<tmsize_t>(dircount16) * entrysize;
    _TIFFmemcpy(origdir.get(), window + countsize, entriesbytes);
    const uint64 linkoff = diroff + countsize + entriesbytes;
    const uint8* link = inDirWindow(tif, linkoff, linksize);
    uint8 linkbuf[8];
    if (nextdiroff && link == nullptr) {
      if (_TIFFSeekOK(tif, linkoff) && readFile(tif, linkbuf, linksize))
        link = linkbuf;
      else if (!linkPastEnd(tif, module, linkoff, linksize))
        return 0;
    }
    if (nextdiroff && link != nullptr) *nextdiroff = big ? load64(link, sw) : load32(link, sw);
  } else if (!fileMapped(tif)) {
    if (!_TIFFSeekOK(tif, diroff)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Seek error accessing TIFF directory",
                   tif->tif_name);
      return 0;
    }
    uint8 countbuf[8];
    if (!readFile(tif, countbuf, countsize)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not read TIFF directory count",
                   tif->tif_name);
      return 0;
    }
    const uint64 count = big ? load64(countbuf, sw) : load16(countbuf, sw);
    if (count > 4096) {
      TIFFErrorExt(
          tif->tif_clientdata, module,
          "Sanity check on directory count failed, this is probably not a valid IFD offset");
      return 0;
    }
    dircount16 = static_cast<uint16>(count);
    origdir.reset(_TIFFCheckMalloc(tif, dircount16, entrysize, "to read TIFF directory"));
    if (!origdir) return 0;
    if (!readFile(tif, origdir.get(), dircount16 * entrysize)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%.100s: Can not read TIFF directory",
                   tif->tif_name);
      return 0;
    }
    if (nextdiroff) {
      uint8 linkbuf[8];
      if (readFile(tif, linkbuf, linksize))
        *nextdiroff = big ? load64(linkbuf, sw) : load32(linkbuf, sw);
      else if (!linkPastEnd(tif, module, diroff + countsize + dircount16 * entrysize, linksize))
        return 0;
    }
  } else {
    const uint64 size = static_cast<uint64>(tif->tif_size);
    if (diroff > static_cast<uint64>(std::numeric_limits<int64>::max()) || diroff > size ||
        static_cast<uint64>(countsize) > size - diroff) {
      TIFFErrorExt(tif->tif_clientdata, module, "Can not read TIFF directory count");
      return 0;
    }
    uint8 countbuf[8];
    if (!_TIFFReadMapped(tif, diroff, countbuf, countsize)) {
      TIFFErrorExt(tif->tif_clientdata, module, "Can not read TIFF directory count");
      return 0;
    }
    const uint64 count = big ? load64(countbuf, sw) : load16(countbuf, sw);
    if (count > 4096) {
      TIFFErrorExt(
          tif->tif_clientdata, module,
          "Sanity check on directory count failed, this is probably not a valid IFD offset");
      return 0;
    }
    if (count == 0) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Sanity check on directory count failed, zero tag directories not supported");
      return 0;
    }
    dircount16 = static_cast<uint16>(count);
    const uint64 entriesoff = diroff + countsize;
    const uint64 entriesbytes = static_cast<uint64>(dircount16) * entrysize;
    if (entriesoff > size || entriesbytes > size - entriesoff) {
      TIFFErrorExt(tif->tif_clientdata, module, "Can not read TIFF directory");
      return 0;
    }
    origdir.reset(_TIFFCheckMalloc(tif, dircount16, entrysize, "to read TIFF directory"));
    if (!origdir) return 0;
    if (!_TIFFReadMapped(tif, entriesoff, origdir.get(), static_cast<tmsize_t>(entriesbytes))) {
      TIFFErrorExt(tif->tif_clientdata, module, "Can not read TIFF directory");
      return 0;
    }
    if (nextdiroff) {
      const uint64 linkoff = entriesoff + entriesbytes;
      uint8 linkbuf[8];
      if (linkoff <= size && static_cast<uint64>(linksize) <= size - linkoff &&
          _TIFFReadMapped(tif, linkoff, linkbuf, linksize))
        *nextdiroff = big ? load64(linkbuf, sw) : load32(linkbuf, sw);
    }
  }

  Owned<TIFFDirEntry> entries(static_cast<TIFFDirEntry*>(
      _TIFFCheckMalloc(tif, dircount16, sizeof(TIFFDirEntry), "to read TIFF directory")));
  if (!entries) return 0;
  TIFFDirEntry* const dir = entries.get();
  const uint8* ma = static_cast<const uint8*>(origdir.get());
  for (uint16 n = 0; n < dircount16; n++, ma += entrysize) {
    TIFFDirEntry* mb = dir + n;
    mb->tdir_ignore = 0;
    mb->tdir_tag = load16(ma, sw);
    mb->tdir_type = load16(ma + 2, sw);
    mb->tdir_offset.toff_long8 = 0;
    if (!big) {
      mb->tdir_count = load32(ma + 4, sw);
      memcpy(&mb->tdir_offset, ma + 8, 4);
    } else {
      mb->tdir_count = TIFFReadUInt64(ma + 4);
      if (sw) TIFFSwabLong8(&mb->tdir_count);
      mb->tdir_offset.toff_long8 = TIFFReadUInt64(ma + 12);
    }
  }
  *pdir = entries.release();
  return dircount16;
}

/* Checks an entry's count against the count a fixed-count field requires. */
static int CheckDirCount(TIFF* tif, TIFFDirEntry* dir, uint32 count) {
  if (dir->tdir_count < count) {
    TIFFWarningExt(tif->tif_clientdata, tif->tif_name,
                   "incorrect count for field \"%s\" (%llu, expecting %u); tag ignored",
                   fieldNameOf(tif, dir->tdir_tag),
                   static_cast<unsigned long long>(dir->tdir_count), count);
    return 0;
  }
  if (dir->tdir_count > count) {
    const char* name = fieldNameOf(tif, dir->tdir_tag);
    TIFFWarningExt(tif->tif_clientdata, tif->tif_name,
                   "incorrect count for field \"%s\" (%llu, expecting %u); tag trimmed", name,
                   static_cast<unsigned long long>(dir->tdir_count), count);
    // A value that was out of line may fit inline once trimmed: fetch its first
    // bytes into the value field so that the trimmed entry still finds them.
    const uint64 width = static_cast<uint64>(entryWidth(dir->tdir_type));
    const uint64 inlinemax = bigTiff(tif) ? 8 : 4;
    if (width != 0 && dir->tdir_count > inlinemax / width && count * width <= inlinemax) {
      uint8 buf[8] = {0};
      if (count != 0) {
        TIFFReadDirEntryErr err = TIFFReadDirEntryData(tif, entryOffset(tif, dir),
                                                       static_cast<tmsize_t>(count * width), buf);
        if (err != TIFFReadDirEntryErrOk) {
          TIFFReadDirEntryOutputErr(tif, err, tif->tif_name, name, 1);
          return 0;
        }
      }
      memcpy(&dir->tdir_offset, buf, 8);
    }
    dir->tdir_count = count;
  }
  return 1;
}

/* ------------------------------------------------------------------------ */
/* Field lookup and tag value fetch                                         */
/* ------------------------------------------------------------------------ */

/* Binary search of the sorted registry; finds the first definition of a tag. */
static void TIFFReadDirectoryFindFieldInfo(TIFF* tif, uint16 tagid, uint32* fii) {
  int32 ma = -1;
  int32 mc = static_cast<int32>(tif->tif_nfields);
  while (mc != ma + 1) {
    const int32 mb = (ma + mc) / 2;
    const uint32 tag = tif->tif_fields[mb]->field_tag;
    if (tag == tagid) {
      int32 first = mb;
      while (first > 0 && tif->tif_fields[first - 1]->field_tag == tagid) first--;
      *fii = static_cast<uint32>(first);
      return;
    }
    if (tag < tagid)
      ma = mb;
    else
      mc = mb;
  }
  *fii = kNoField;
}

namespace {

// Reads an array of T and stores it with a 16- or 32-bit count (C16/C32 kinds).
template <class T>
int fetchCountedArray(TIFF* tif, TIFFDirEntry* dp, const TIFFField* fip, Target target,
                      bool count16, int recover) {
  static const char module[] = "TIFFFetchNormalTag";
  if (count16 && dp->tdir_count > 0xFFFF) {
    TIFFReadDirEntryOutputErr(tif, TIFFReadDirEntryErrCount, module, fip->field_name, recover);
    return 0;
  }
  if (dp->tdir_count == 0) {
    /* An entry without values (real files carry such private BYTE tags) has nothing to
     * store, and the set interface refuses a count of 0: the entry is skipped. */
    TIFFWarningExt(tif->tif_clientdata, module, "Null count for \"%s\"; tag ignored",
                   fip->field_name);
    return 1;
  }
  T* data = nullptr;
  TIFFReadDirEntryErr err = readArray(tif, dp, &data, target);
  if (err != TIFFReadDirEntryErrOk) {
    TIFFReadDirEntryOutputErr(tif, err, module, fip->field_name, recover);
    return 0;
  }
  Owned<T> owned(data);
  return count16 ? TIFFSetField(tif, dp->tdir_tag, static_cast<uint16>(dp->tdir_count), data)
                 : TIFFSetField(tif, dp->tdir_tag, static_cast<uint32>(dp->tdir_count), data);
}

// Reads exactly the field's read count of T and stores the pointer (C0 kinds).
template <class T>
int fetchFixedArray(TIFF* tif, TIFFDirEntry* dp, const TIFFField* fip, Target target,
                    bool warnOnCount, int recover) {
  static const char module[] = "TIFFFetchNormalTag";
  if (fip->field_readcount < 1 || dp->tdir_count != static_cast<uint64>(fip->field_readcount)) {
    if (!warnOnCount) return 1;
    TIFFWarningExt(tif->tif_clientdata, module,
                   "incorrect count for field \"%s\", expected %d, got %d", fip->field_name,
                   static_cast<int>(fip->field_readcount), static_cast<int>(dp->tdir_count));
    return 0;
  }
  T* data = nullptr;
  TIFFReadDirEntryErr err = readArray(tif, dp, &data, target);
  if (err != TIFFReadDirEntryErrOk) {
    TIFFReadDirEntryOutputErr(tif, err, module, fip->field_name, recover);
    return 0;
  }
  Owned<T> owned(data);
  return TIFFSetField(tif, dp->tdir_tag, data);
}

// Reads the one value of a scalar kind with its reader and stores it, passed
// as Pass (the variadic promotion TIFFSetField expects).
template <class T, class Pass, TIFFReadDirEntryErr (*Read)(TIFF*, TIFFDirEntry*, T*)>
int fetchScalar(TIFF* tif, TIFFDirEntry* dp, const TIFFField* fip, int recover) {
  T v;
  const TIFFReadDirEntryErr err = Read(tif, dp, &v);
  if (err != TIFFReadDirEntryErrOk) {
    TIFFReadDirEntryOutputErr(tif, err, "TIFFFetchNormalTag", fip->field_name, recover);
    return 0;
  }
  return TIFFSetField(tif, dp->tdir_tag, static_cast<Pass>(v));
}

// Reads one value through the array reader (signed scalar kinds of client fields).
template <class T, class Pass>
int fetchSignedScalar(TIFF* tif, TIFFDirEntry* dp, const TIFFField* fip, Target target,
                      int recover) {
  static const char module[] = "TIFFFetchNormalTag";
  if (dp->tdir_count != 1) {
    TIFFReadDirEntryOutputErr(tif, TIFFReadDirEntryErrCount, module, fip->field_name, recover);
    return 0;
  }
  T* data = nullptr;
  TIFFReadDirEntryErr err = readArray(tif, dp, &data, target);
  Owned<T> owned(data);
  if (err != TIFFReadDirEntryErrOk || data == nullptr) {
    TIFFReadDirEntryOutputErr(tif, err == TIFFReadDirEntryErrOk ? TIFFReadDirEntryErrCount : err,
                              module, fip->field_name, recover);
    return 0;
  }
  return TIFFSetField(tif, dp->tdir_tag, static_cast<Pass>(data[0]));
}

// A client field whose counts have no set/get kind (a TIFF_SPP count, a fixed count
// with passcount, a variable count without it) is decoded in the shape its set
// interface takes: a count and a pointer with passcount; otherwise the number of
// values the setter copies from a pointer, or one value by value.
template <class T, class Pass>
int fetchClientShape(TIFF* tif, TIFFDirEntry* dp, const TIFFField* fip, Target target,
                     int recover) {
  if (fip->field_passcount)
    return fetchCountedArray<T>(tif, dp, fip, target, fip->field_readcount != TIFF_VARIABLE2,
                                recover);
  uint32 n;
  switch (fip->field_writecount) {
    case TIFF_VARIABLE:
    case TIFF_VARIABLE2:
      n = 1;
      break;
    case TIFF_PERSAMPLECOUNT:
      n = tif->tif_dir.td_samplesperpixel;
      break;
    default:
      n = fip->field_writecount > 0 ? static_cast<uint32>(fip->field_writecount) : 0;
      break;
  }
  if (n == 0 || !CheckDirCount(tif, dp, n)) return 0;
  T* data = nullptr;
  TIFFReadDirEntryErr err = readArray(tif, dp, &data, target);
  Owned<T> owned(data);
  if (err != TIFFReadDirEntryErrOk || data == nullptr) {
    TIFFReadDirEntryOutputErr(tif, err == TIFFReadDirEntryErrOk ? TIFFReadDirEntryErrCount : err,
                              "TIFFFetchNormalTag", fip->field_name, recover);
    return 0;
  }
  if (fip->field_writecount == 1)
    return TIFFSetField(tif, dp->tdir_tag, static_cast<Pass>(data[0]));
  return TIFFSetField(tif, dp->tdir_tag, data);
}

int fetchClientShape(TIFF* tif, TIFFDirEntry* dp, const TIFFField* fip, int recover) {
  switch (fip->field_type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      return fetchClientShape<uint8, int>(tif, dp, fip, Target::Byte, recover);
    case TIFF_SBYTE:
      return fetchClientShape<int8, int>(tif, dp, fip, Target::Sbyte, recover);
    case TIFF_SHORT:
      return fetchClientShape<uint16, int>(tif, dp, fip, Target::Short, recover);
    case TIFF_SSHORT:
      return fetchClientShape<int16, int>(tif, dp, fip, Target::Sshort, recover);
    case TIFF_LONG:
      return fetchClientShape<uint32, uint32>(tif, dp, fip, Target::Long, recover);
    case TIFF_SLONG:
      return fetchClientShape<int32, int32>(tif, dp, fip, Target::Slong, recover);
    case TIFF_LONG8:
      return fetchClientShape<uint64, uint64>(tif, dp, fip, Target::Long8, recover);
    case TIFF_SLONG8:
      return fetchClientShape<int64, int64>(tif, dp, fip, Target::Slong8, recover);
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
      return fetchClientShape<float, double>(tif, dp, fip, Target::Float, recover);
    case TIFF_DOUBLE:
      return fetchClientShape<double, double>(tif, dp, fip, Target::Double, recover);
    case TIFF_IFD:
      return fetchClientShape<uint32, uint32>(tif, dp, fip, Target::Ifd8, recover);
    case TIFF_IFD8:
      return fetchClientShape<uint64, uint64>(tif, dp, fip, Target::Ifd8, recover);
    default:
      return 1;  // ASCII shapes all have a kind; other types are refused when merged
  }
}

}  // namespace

/*
 * Decodes an entry in the shape its field's set kind asks for and stores it
 * with TIFFSetField.  recover 0 reports decoding failures as errors, any
 * other value as warnings ending in "; tag ignored".
 */
static int TIFFFetchNormalTag(TIFF* tif, TIFFDirEntry* dp, int recover) {
  static const char module[] = "TIFFFetchNormalTag";
  uint32 fii;
  TIFFReadDirectoryFindFieldInfo(tif, dp->tdir_tag, &fii);
  if (fii == kNoField) {
    TIFFErrorExt(tif->tif_clientdata, module, "No definition found for tag %d", dp->tdir_tag);
    return 0;
  }
  const TIFFField* fip = tif->tif_fields[fii];
  TIFFReadDirEntryErr err = TIFFReadDirEntryErrOk;
  const uint16 tag = dp->tdir_tag;

  TIFFSetGetFieldType kind = fip->set_field_type;
  if (fip->field_bit == FIELDBIT_CUSTOM && !fip->field_passcount) {
    /* A client string without a count is set as a string whatever its counts say; other
     * values take the shape of the write count, which the kind (made from the read
     * count) gives only when the two agree. */
    if (fip->field_type == TIFF_ASCII) {
      if (kind == TIFF_SETGET_UNDEFINED) kind = TIFF_SETGET_ASCII;
    } else if (fip->field_readcount != fip->field_writecount) {
      kind = TIFF_SETGET_UNDEFINED;
    }
  }
  switch (kind) {
    case TIFF_SETGET_UNDEFINED:
      /* Built-in fields of this kind are read by dedicated code, or not at all. */
      if (fip->field_bit == FIELDBIT_CUSTOM) return fetchClientShape(tif, dp, fip, recover);
      return 1;
    case TIFF_SETGET_C0_ASCII: /* a client's fixed-size string is set as any string */
    case TIFF_SETGET_ASCII: {
      uint8* fetched = nullptr;
      err = TIFFReadDirEntryByteArray(tif, dp, &fetched);
      if (err != TIFFReadDirEntryErrOk) break;
      Owned<uint8> data(fetched);
      const uint64 n = data ? dp->tdir_count : 0;
      uint64 k = 0;
      while (k < n && data.get()[k] != 0) k++;
      if (k + 1 < n) {
        TIFFWarningExt(
            tif->tif_clientdata, module,
            "ASCII value for tag \"%s\" contains null byte in value; value incorrectly truncated "
            "during reading due to implementation limitations",
            fip->field_name);
      } else if (k == n) {
        TIFFWarningExt(tif->tif_clientdata, module,
                       "ASCII value for tag \"%s\" does not end in null byte", fip->field_name);
        Owned<uint8> terminated(static_cast<uint8*>(_TIFFmalloc(static_cast<tmsize_t>(n) + 1)));
        if (!terminated) return 0;
        if (n) _TIFFmemcpy(terminated.get(), data.get(), static_cast<tmsize_t>(n));
        terminated.get()[n] = 0;
        data = std::move(terminated);
      }
      return TIFFSetField(tif, tag, data.get());
    }
    case TIFF_SETGET_UINT8:
      return fetchScalar<uint8, int, TIFFReadDirEntryByte>(tif, dp, fip, recover);
    case TIFF_SETGET_UINT16:
      return fetchScalar<uint16, int, TIFFReadDirEntryShort>(tif, dp, fip, recover);
    case TIFF_SETGET_UINT32:
      return fetchScalar<uint32, uint32, TIFFReadDirEntryLong>(tif, dp, fip, recover);
    case TIFF_SETGET_UINT64:
      return fetchScalar<uint64, uint64, TIFFReadDirEntryLong8>(tif, dp, fip, recover);
    case TIFF_SETGET_FLOAT:
      return fetchScalar<float, double, TIFFReadDirEntryFloat>(tif, dp, fip, recover);
    case TIFF_SETGET_DOUBLE:
      return fetchScalar<double, double, TIFFReadDirEntryDouble>(tif, dp, fip, recover);
    case TIFF_SETGET_IFD8:
      /* The IFD kinds cover fields typed TIFF_IFD and TIFF_IFD8; the value goes to the set
       * interface in the width the field's type holds in memory (32 or 64 bits). */
      if (fip->field_type == TIFF_IFD)
        return fetchScalar<uint32, uint32, TIFFReadDirEntryIfd>(tif, dp, fip, recover);
      return fetchScalar<uint64, uint64, TIFFReadDirEntryIfd8>(tif, dp, fip, recover);
    case TIFF_SETGET_UINT16_PAIR: {
      if (dp->tdir_count != 2) {
        TIFFWarningExt(tif->tif_clientdata, module,
                       "incorrect count for field \"%s\", expected 2, got %d", fip->field_name,
                       static_cast<int>(dp->tdir_count));
        return 0;
      }
      uint16* data = nullptr;
      err = TIFFReadDirEntryShortArray(tif, dp, &data);
      if (err != TIFFReadDirEntryErrOk) break;
      Owned<uint16> owned(data);
      return TIFFSetField(tif, tag, static_cast<int>(data[0]), static_cast<int>(data[1]));
    }
    case TIFF_SETGET_C0_UINT8:
      return fetchFixedArray<uint8>(tif, dp, fip, Target::Byte, true, recover);
    case TIFF_SETGET_C0_UINT16:
      return fetchFixedArray<uint16>(tif, dp, fip, Target::Short, false, recover);
    case TIFF_SETGET_C0_UINT32:
      return fetchFixedArray<uint32>(tif, dp, fip, Target::Long, false, recover);
    case TIFF_SETGET_C0_FLOAT:
      return fetchFixedArray<float>(tif, dp, fip, Target::Float, false, recover);
    // Kinds that only client-registered fields use: decoded the same way.
    case TIFF_SETGET_C0_SINT8:
      return fetchFixedArray<int8>(tif, dp, fip, Target::Sbyte, false, recover);
    case TIFF_SETGET_C0_SINT16:
      return fetchFixedArray<int16>(tif, dp, fip, Target::Sshort, false, recover);
    case TIFF_SETGET_C0_SINT32:
      return fetchFixedArray<int32>(tif, dp, fip, Target::Slong, false, recover);
    case TIFF_SETGET_C0_UINT64:
      return fetchFixedArray<uint64>(tif, dp, fip, Target::Long8, false, recover);
    case TIFF_SETGET_C0_SINT64:
      return fetchFixedArray<int64>(tif, dp, fip, Target::Slong8, false, recover);
    case TIFF_SETGET_C0_DOUBLE:
      return fetchFixedArray<double>(tif, dp, fip, Target::Double, false, recover);
    case TIFF_SETGET_C0_IFD8:
      if (fip->field_type == TIFF_IFD)
        return fetchFixedArray<uint32>(tif, dp, fip, Target::Ifd8, false, recover);
      return fetchFixedArray<uint64>(tif, dp, fip, Target::Ifd8, false, recover);
    case TIFF_SETGET_SINT8:
      return fetchSignedScalar<int8, int>(tif, dp, fip, Target::Sbyte, recover);
    case TIFF_SETGET_SINT16:
      return fetchSignedScalar<int16, int>(tif, dp, fip, Target::Sshort, recover);
    case TIFF_SETGET_SINT32:
      return fetchSignedScalar<int32, int32>(tif, dp, fip, Target::Slong, recover);
    case TIFF_SETGET_SINT64:
      return fetchSignedScalar<int64, int64>(tif, dp, fip, Target::Slong8, recover);

    case TIFF_SETGET_C16_ASCII:
    case TIFF_SETGET_C32_ASCII: {
      const bool c16 = fip->set_field_type == TIFF_SETGET_C16_ASCII;
      if (c16 && dp->tdir_count > 0xFFFF) {
        err = TIFFReadDirEntryErrCount;
        break;
      }
      if (dp->tdir_count == 0) {
        /* Nothing to store, as for the other counted kinds: the setter refuses a count of
         * 0. */
        TIFFWarningExt(tif->tif_clientdata, module, "Null count for \"%s\"; tag ignored",
                       fip->field_name);
        return 1;
      }
      uint8* data = nullptr;
      err = TIFFReadDirEntryByteArray(tif, dp, &data);
      if (err != TIFFReadDirEntryErrOk) break;
      if (data != nullptr && dp->tdir_count > 0 && data[dp->tdir_count - 1] != 0) {
        TIFFWarningExt(
            tif->tif_clientdata, module,
            "ASCII value for tag \"%s\" does not end in null byte. Forcing it to be null",
            fip->field_name);
        data[dp->tdir_count - 1] = 0;
      }
      Owned<uint8> owned(data);
      return c16 ? TIFFSetField(tif, tag, static_cast<uint16>(dp->tdir_count), data)
                 : TIFFSetField(tif, tag, static_cast<uint32>(dp->tdir_count), data);
    }
    case TIFF_SETGET_C16_UINT8:
      return fetchCountedArray<uint8>(tif, dp, fip, Target::Byte, true, recover);
    case TIFF_SETGET_C16_SINT8:
      return fetchCountedArray<int8>(tif, dp, fip, Target::Sbyte, true, recover);
    case TIFF_SETGET_C16_UINT16:
      return fetchCountedArray<uint16>(tif, dp, fip, Target::Short, true, recover);
    case TIFF_SETGET_C16_SINT16:
      return fetchCountedArray<int16>(tif, dp, fip, Target::Sshort, true, recover);
    case TIFF_SETGET_C16_UINT32:
      return fetchCountedArray<uint32>(tif, dp, fip, Target::Long, true, recover);
    case TIFF_SETGET_C16_SINT32:
      return fetchCountedArray<int32>(tif, dp, fip, Target::Slong, true, recover);
    case TIFF_SETGET_C16_UINT64:
      return fetchCountedArray<uint64>(tif, dp, fip, Target::Long8, true, recover);
    case TIFF_SETGET_C16_SINT64:
      return fetchCountedArray<int64>(tif, dp, fip, Target::Slong8, true, recover);
    case TIFF_SETGET_C16_FLOAT:
      return fetchCountedArray<float>(tif, dp, fip, Target::Float, true, recover);
    case TIFF_SETGET_C16_DOUBLE:
      return fetchCountedArray<double>(tif, dp, fip, Target::Double, true, recover);
    case TIFF_SETGET_C16_IFD8:
      if (fip->field_type == TIFF_IFD)
        return fetchCountedArray<uint32>(tif, dp, fip, Target::Ifd8, true, recover);
      return fetchCountedArray<uint64>(tif, dp, fip, Target::Ifd8, true, recover);
    case TIFF_SETGET_C32_UINT8:
      return fetchCountedArray<uint8>(tif, dp, fip, Target::Byte, false, recover);
    case TIFF_SETGET_C32_SINT8:
      return fetchCountedArray<int8>(tif, dp, fip, Target::Sbyte, false, recover);
    case TIFF_SETGET_C32_UINT16:
      return fetchCountedArray<uint16>(tif, dp, fip, Target::Short, false, recover);
    case TIFF_SETGET_C32_SINT16:
      return fetchCountedArray<int16>(tif, dp, fip, Target::Sshort, false, recover);
    case TIFF_SETGET_C32_UINT32:
      return fetchCountedArray<uint32>(tif, dp, fip, Target::Long, false, recover);
    case TIFF_SETGET_C32_SINT32:
      return fetchCountedArray<int32>(tif, dp, fip, Target::Slong, false, recover);
    case TIFF_SETGET_C32_UINT64:
      return fetchCountedArray<uint64>(tif, dp, fip, Target::Long8, false, recover);
    case TIFF_SETGET_C32_SINT64:
      return fetchCountedArray<int64>(tif, dp, fip, Target::Slong8, false, recover);
    case TIFF_SETGET_C32_FLOAT:
      return fetchCountedArray<float>(tif, dp, fip, Target::Float, false, recover);
    case TIFF_SETGET_C32_DOUBLE:
      return fetchCountedArray<double>(tif, dp, fip, Target::Double, false, recover);
    case TIFF_SETGET_C32_IFD8:
      if (fip->field_type == TIFF_IFD)
        return fetchCountedArray<uint32>(tif, dp, fip, Target::Ifd8, false, recover);
      return fetchCountedArray<uint64>(tif, dp, fip, Target::Ifd8, false, recover);
    default:
      // TIFF_SETGET_INT and TIFF_SETGET_OTHER have no generic decoding; a client
      // field of such a kind is dropped, not stored.
      err = TIFFReadDirEntryErrType;
      break;
  }
  if (err != TIFFReadDirEntryErrOk) {
    TIFFReadDirEntryOutputErr(tif, err, module, fip->field_name, recover);
    return 0;
  }
  return 1;
}

/*
 * Reads a strip or tile offset or byte-count array as exactly nstrips 64-bit
 * values.  Surplus values are ignored; a short array is padded with zeros up
 * to a limit (1,000,000 strips, or VARNEX_STRILE_ARRAY_MAX_RESIZE_COUNT).
 */
static int TIFFFetchStripThing(TIFF* tif, TIFFDirEntry* dir, uint32 nstrips, uint64** lpp) {
  static const char module[] = "TIFFFetchStripThing";
  uint64* data = nullptr;
  TIFFReadDirEntryErr err = TIFFReadDirEntryLong8ArrayWithLimit(tif, dir, &data, nstrips);
  if (err != TIFFReadDirEntryErrOk) {
    TIFFReadDirEntryOutputErr(tif, err, module, fieldNameOf(tif, dir->tdir_tag), 0);
    return 0;
  }
  if (dir->tdir_count < static_cast<uint64>(nstrips)) {
    uint32 limit = 1000000;
    const char* env = getenv("VARNEX_STRILE_ARRAY_MAX_RESIZE_COUNT");
    if (env != nullptr) limit = static_cast<uint32>(atoi(env));
    const bool recover = nstrips <= limit;
    TIFFReadDirEntryOutputErr(tif, TIFFReadDirEntryErrCount, module,
                              fieldNameOf(tif, dir->tdir_tag), recover);
    if (!recover) {
      _TIFFfree(data);
      return 0;
    }
    if (!_TIFFStrileArrayPad(tif, &data, static_cast<uint32>(dir->tdir_count), nstrips)) return 0;
  }
  *lpp = data;
  return 1;
}

/* EXIF SubjectDistance: all-ones numerator means infinity (stored as -1). */
static int TIFFFetchSubjectDistance(TIFF* tif, TIFFDirEntry* dir) {
  static const char module[] = "TIFFFetchSubjectDistance";
  TIFFReadDirEntryErr err = TIFFReadDirEntryErrOk;
  uint8 buf[8];
  if (dir->tdir_count != 1)
    err = TIFFReadDirEntryErrCount;
  else if (dir->tdir_type != TIFF_RATIONAL)
    err = TIFFReadDirEntryErrType;
  else if (bigTiff(tif))
    memcpy(buf, &dir->tdir_offset, 8);
  else
    err = TIFFReadDirEntryData(tif, entryOffset(tif, dir), 8, buf);
  if (err != TIFFReadDirEntryErrOk) {
    TIFFReadDirEntryOutputErr(tif, err, module, "SubjectDistance", 1);
    return 0;
  }
  const uint32 num = load32(buf, swapped(tif));
  const uint32 den = load32(buf + 4, swapped(tif));
  double n;
  if (num == 0)
    n = 0.0;
  else if (num == 0xFFFFFFFFu || den == 0)
    n = -1.0;
  else
    n = static_cast<double>(num) / static_cast<double>(den);
  return TIFFSetField(tif, dir->tdir_tag, n);
}

/* ------------------------------------------------------------------------ */
/* Strip and tile offset arrays                                             */
/* ------------------------------------------------------------------------ */

uint64 _TIFFUnsanitizedAddUInt64AndInt(uint64 a, int b) {
  return a + static_cast<uint64>(static_cast<int64>(b));
}

/*
 * Reads the 4 KiB page (or two pages, when the value straddles them) of the
 * array that holds element strile, and keeps every whole value it supplies.
 */
static int _TIFFPartialReadStripArray(TIFF* tif, TIFFDirEntry* dirent, uint32 strile,
                                      uint64* panVals) {
  static const char module[] = "_TIFFPartialReadStripArray";
  constexpr uint64 kPage = 4096;
  TIFFDirectory* td = &tif->tif_dir;
  int sizeofval;
  switch (dirent->tdir_type) {
    case TIFF_SHORT:
      sizeofval = 2;
      break;
    case TIFF_LONG:
      sizeofval = 4;
      break;
    case TIFF_LONG8:
      sizeofval = 8;
      break;
    default:
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Invalid type for [Strip|Tile][Offset/ByteCount] tag");
      panVals[strile] = 0;
      return 0;
  }
  const uint64 base = entryOffset(tif, dirent);
  if (base > static_cast<uint64>(std::numeric_limits<int64>::max())) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot read offset/size for strile %d",
                 static_cast<int>(strile));
    panVals[strile] = 0;
    return 0;
  }
  const uint64 s = static_cast<uint64>(sizeofval);
  const uint64 offset = base + s * static_cast<uint64>(strile);
  const uint64 pageStart = offset & ~(kPage - 1);
  uint64 pageEnd = pageStart + kPage;
  if (offset + s > pageEnd) pageEnd += kPage;
  // Never read beyond the values the entry holds, nor beyond the arrays.
  uint64 nvals = td->td_striles.td_stripoffsetbyteallocsize;
  if (dirent->tdir_count < nvals) nvals = dirent->tdir_count;
  const uint64 arrayEnd = base + s * nvals;
  if (arrayEnd < pageEnd) pageEnd = arrayEnd;
  if (pageStart >= pageEnd) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot read offset/size for strile %d",
                 static_cast<int>(strile));
    panVals[strile] = 0;
    return 0;
  }
  if (!_TIFFSeekOK(tif, pageStart)) {
    panVals[strile] = 0;
    return 0;
  }
  uint8 buffer[2 * kPage];
  const tmsize_t toread = static_cast<tmsize_t>(pageEnd - pageStart);
  if (tif->tif_readproc(tif->tif_clientdata, buffer, toread) != toread) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot read offset/size for strile around ~%d",
                 static_cast<int>(strile));
    return 0;
  }
  const bool sw = swapped(tif);
  int64 first = static_cast<int64>(strile) - static_cast<int64>((offset - pageStart) / s);
  if (first < 0) first = 0;
  for (int64 idx = first; static_cast<uint64>(idx) < nvals; idx++) {
    const uint64 valOff = base + s * static_cast<uint64>(idx);
    if (valOff < pageStart) continue;
    if (valOff + s > pageEnd) break;
    const uint8* p = buffer + (valOff - pageStart);
    uint64 v;
    if (sizeofval == 2)
      v = load16(p, sw);
    else if (sizeofval == 4)
      v = load32(p, sw);
    else
      v = load64(p, sw);
    panVals[idx] = v;
  }
  return 1;
}

/* Lazy fetch of one element; grows both arrays as higher striles are asked for. */
static int _TIFFFetchStrileValue(TIFF* tif, uint32 strile, TIFFDirEntry* dirent, uint64** parray) {
  static const char module[] = "_TIFFFetchStrileValue";
  TIFFDirectory* td = &tif->tif_dir;
  if (strile >= dirent->tdir_count) return 0;
  TIFFStrileArrays* sa = &td->td_striles;
  if (strile >= sa->td_stripoffsetbyteallocsize) {
    const uint32 before = sa->td_stripoffsetbyteallocsize;
    if (strile > 1000000) {
      const uint64 filesize = fileSize(tif);
      if (strile > filesize / sizeof(uint32)) {
        TIFFErrorExt(tif->tif_clientdata, module, "File too short");
        return 0;
      }
    }
    uint64 n;
    if (before == 0 && td->td_nstrips <= 1048575) {
      n = td->td_nstrips;
    } else {
      n = static_cast<uint64>(strile) + 1;
      if (n < 524288) n = 524288;
      if (n <= 2147483646) n *= 2;
      if (n > td->td_nstrips) n = td->td_nstrips;
    }
    if (strile >= n) return 0;
    // Entries not yet read are all ones: the partial reader fills them on demand.
    if (!_TIFFStrilesGrow(sa, before, static_cast<uint32>(n), kAllOnes64))
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Cannot allocate strip offset and bytecount arrays");
  }
  if (*parray == nullptr || strile >= sa->td_stripoffsetbyteallocsize) return 0;
  if ((*parray)[strile] == kAllOnes64) {
    if (!_TIFFPartialReadStripArray(tif, dirent, strile, *parray)) {
      (*parray)[strile] = 0;
      return 0;
    }
  }
  return 1;
}

int _TIFFFillStrilesInternal(TIFF* tif, int loadStripByteCount) {
  TIFFDirectory* td = &tif->tif_dir;
  TIFFStrileArrays* sa = &td->td_striles;
  if (!(tif->tif_flags & TIFF_DEFERSTRILES) || (tif->tif_flags & TIFF_CHOPPEDARRAYS)) return 1;
  if (tif->tif_flags & TIFF_LAZYSTRILES) {
    // Switch to whole arrays: what was fetched piecemeal is discarded.
    _TIFFStrilesFreeArrays(sa);
    tif->tif_flags &= ~TIFF_LAZYSTRILES;
  }
  if (sa->td_stripoffset_p != nullptr) return 1;
  if (sa->td_stripoffset_entry.tdir_count == 0) return 0;
  int ok = 1;
  if (!TIFFFetchStripThing(tif, &sa->td_stripoffset_entry, td->td_nstrips, &sa->td_stripoffset_p))
    ok = 0;
  if (loadStripByteCount && !TIFFFetchStripThing(tif, &sa->td_stripbytecount_entry, td->td_nstrips,
                                                 &sa->td_stripbytecount_p))
    ok = 0;
  _TIFFStrilesForgetEntries(sa);
  return ok;
}

int _TIFFFillStriles(TIFF* tif) { return _TIFFFillStrilesInternal(tif, 1); }

static uint64 _TIFFGetStrileOffsetOrByteCountValue(TIFF* tif, uint32 strile, TIFFDirEntry* dirent,
                                                   uint64** parray, int* pbErr) {
  TIFFDirectory* td = &tif->tif_dir;
  if (pbErr) *pbErr = 0;
  if ((tif->tif_flags & TIFF_DEFERSTRILES) && !(tif->tif_flags & TIFF_CHOPPEDARRAYS)) {
    if ((tif->tif_flags & TIFF_LAZYSTRILES) && dirent->tdir_count > 4) {
      if (!_TIFFFetchStrileValue(tif, strile, dirent, parray)) {
        if (pbErr) *pbErr = 1;
        return 0;
      }
      return (*parray)[strile];
    }
    if (!_TIFFFillStriles(tif)) {
      if (pbErr) *pbErr = 1;
    }
  }
  if (*parray == nullptr || strile >= td->td_nstrips) {
    if (pbErr) *pbErr = 1;
    return 0;
  }
  return (*parray)[strile];
}

uint64 TIFFGetStrileOffsetWithErr(TIFF* tif, uint32 strile, int* pbErr) {
  TIFFDirectory* td = &tif->tif_dir;
  return _TIFFGetStrileOffsetOrByteCountValue(tif, strile, &td->td_striles.td_stripoffset_entry,
                                              &td->td_striles.td_stripoffset_p, pbErr);
}

uint64 TIFFGetStrileOffset(TIFF* tif, uint32 strile) {
  return TIFFGetStrileOffsetWithErr(tif, strile, nullptr);
}

uint64 TIFFGetStrileByteCountWithErr(TIFF* tif, uint32 strile, int* pbErr) {
  TIFFDirectory* td = &tif->tif_dir;
  return _TIFFGetStrileOffsetOrByteCountValue(tif, strile, &td->td_striles.td_stripbytecount_entry,
                                              &td->td_striles.td_stripbytecount_p, pbErr);
}

uint64 TIFFGetStrileByteCount(TIFF* tif, uint32 strile) {
  return TIFFGetStrileByteCountWithErr(tif, strile, nullptr);
}

/* ------------------------------------------------------------------------ */
/* Strip chopping                                                           */
/* ------------------------------------------------------------------------ */

namespace {

uint32 stripsFor(uint32 imagelength, uint32 rows) {
  if (rows == 0 || static_cast<uint64>(imagelength) + rows >= (static_cast<uint64>(1) << 32))
    return 0;
  return (imagelength + rows - 1) / rows;
}

uint32 rowBlock(TIFF* tif) {
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_photometric == PHOTOMETRIC_YCBCR && !(tif->tif_flags & TIFF_YCBCRUPSAMPLED))
    return td->td_ycbcrsubsampling[1];
  return 1;
}

}  // namespace

/* Installs nstrips contiguous strips of stripbytes bytes covering the old data. */
static void allocChoppedUpStripArrays(TIFF* tif, uint32 nstrips, uint64 stripbytes,
                                      uint32 rowsperstrip) {
  TIFFDirectory* td = &tif->tif_dir;
  uint64 offset = TIFFGetStrileOffset(tif, 0);
  const uint64 lastOffset = TIFFGetStrileOffset(tif, td->td_nstrips - 1);
  const uint64 lastCount = TIFFGetStrileByteCount(tif, td->td_nstrips - 1);
  if (lastOffset > kAllOnes64 - lastCount || lastOffset + lastCount < offset) return;
  uint64 remaining = lastOffset + lastCount - offset;

  TIFFStrileArrays chopped = {};
  if (!_TIFFStrilesAlloc(tif, &chopped, nstrips, "for chopped \"StripByteCounts\" array",
                         "for chopped \"StripOffsets\" array"))
    return;
  for (uint32 i = 0; i < nstrips; i++) {
    if (stripbytes > remaining) stripbytes = remaining;
    _TIFFStrileSet(&chopped, i, stripbytes ? offset : 0, stripbytes);
    offset += stripbytes;
    remaining -= stripbytes;
  }
  td->td_stripsperimage = td->td_nstrips = nstrips;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsperstrip);
  _TIFFStrilesTakeArrays(&td->td_striles, &chopped);
  tif->tif_flags |= TIFF_CHOPPEDARRAYS;
}

/* Replaces a single uncompressed strip by strips of about 8 KiB. */
static void ChopUpSingleUncompressedStrip(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  const uint64 bytecount = TIFFGetStrileByteCount(tif, 0);
  if (bytecount == 0 && !readOnly(tif)) return;
  const uint32 rowblock = rowBlock(tif);
  const uint64 rowblockbytes = TIFFVTileSize64(tif, rowblock);
  uint64 stripbytes;
  uint32 rowsperstrip;
  if (rowblockbytes > 8192) {
    stripbytes = rowblockbytes;
    rowsperstrip = rowblock;
  } else if (rowblockbytes > 0) {
    const uint32 rowblocksperstrip = static_cast<uint32>(8192 / rowblockbytes);
    rowsperstrip = rowblocksperstrip * rowblock;
    stripbytes = rowblocksperstrip * rowblockbytes;
  } else {
    return;
  }
  if (rowsperstrip >= td->td_rowsperstrip) return;
  const uint32 nstrips = stripsFor(td->td_imagelength, rowsperstrip);
  if (nstrips == 0) return;
  if (readOnly(tif) && nstrips > 1000000) {
    const uint64 filesize = fileSize(tif);
    const uint64 offset = TIFFGetStrileOffset(tif, 0);
    if (offset >= filesize || stripbytes > (filesize - offset) / (nstrips - 1)) return;
  }
  allocChoppedUpStripArrays(tif, nstrips, stripbytes, rowsperstrip);
}

/* Replaces uncompressed strips above 2 GiB by strips of about 512 MiB. */
static void TryChopUpUncompressedBigTiff(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  const uint64 stripsize = TIFFStripSize64(tif);
  if (TIFFGetStrileByteCount(tif, 0) == 0 && !readOnly(tif)) return;
  const uint32 rowblock = rowBlock(tif);
  const uint64 rowblockbytes = TIFFVStripSize64(tif, rowblock);
  if (rowblockbytes == 0 || rowblockbytes > 0x7FFFFFFF) return;

  for (uint32 i = 0; i < td->td_nstrips; i++) {
    const uint64 count = TIFFGetStrileByteCount(tif, i);
    if (i + 1 < td->td_nstrips) {
      if (count != stripsize) return;
      if (i > 0 && TIFFGetStrileOffset(tif, i) !=
                       TIFFGetStrileOffset(tif, i - 1) + TIFFGetStrileByteCount(tif, i - 1))
        return;
    } else {
      const uint64 rowsdone = static_cast<uint64>(i) * td->td_rowsperstrip;
      const uint32 rowsleft =
          rowsdone < td->td_imagelength ? static_cast<uint32>(td->td_imagelength - rowsdone) : 0;
      if (count < TIFFVStripSize64(tif, rowsleft)) return;
      if (i > 0 && TIFFGetStrileOffset(tif, i) !=
                       TIFFGetStrileOffset(tif, i - 1) + TIFFGetStrileByteCount(tif, i - 1))
        return;
    }
  }
  uint64 rowblocksperstrip = 536870912 / rowblockbytes;
  if (rowblocksperstrip < 1) rowblocksperstrip = 1;
  const uint64 rows64 = rowblocksperstrip * rowblock;
  if (rows64 > 0xFFFFFFFFu) return;
  const uint32 rowsperstrip = static_cast<uint32>(rows64);
  const uint64 stripbytes = rowblocksperstrip * rowblockbytes;
  const uint32 nstrips = stripsFor(td->td_imagelength, rowsperstrip);
  if (nstrips == 0) return;
  if (readOnly(tif) && nstrips > 1000000) {
    const uint64 filesize = fileSize(tif);
    const uint64 last = TIFFGetStrileOffset(tif, td->td_nstrips - 1);
    const uint64 lastcount = TIFFGetStrileByteCount(tif, td->td_nstrips - 1);
    if (last > filesize || lastcount > filesize - last) return;
  }
  allocChoppedUpStripArrays(tif, nstrips, stripbytes, rowsperstrip);
}

/* ------------------------------------------------------------------------ */
/* Reading an image directory                                               */
/* ------------------------------------------------------------------------ */

int _TIFFGetMaxColorChannels(uint16 photometric) {
  switch (photometric) {
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return 1;
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_LOGLUV:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_ICCLAB:
      return 3;
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_MASK:
      return 4;
    default:
      return 0;
  }
}

static void TIFFReadDirectoryCheckOrder(TIFF* tif, TIFFDirEntry* dir, uint16 dircount) {
  for (uint16 n = 1; n < dircount; n++) {
    if (dir[n].tdir_tag <= dir[n - 1].tdir_tag) {
      TIFFWarningExt(tif->tif_clientdata, "TIFFReadDirectoryCheckOrder",
                     "Invalid TIFF directory; tags are not sorted in ascending order");
      return;
    }
  }
}

static TIFFDirEntry* TIFFReadDirectoryFindEntry(TIFF*, TIFFDirEntry* dir, uint16 dircount,
                                                uint16 tagid) {
  for (uint16 n = 0; n < dircount; n++)
    if (dir[n].tdir_tag == tagid) return dir + n;
  return nullptr;
}

static void MissingRequired(TIFF* tif, const char* tagname) {
  TIFFErrorExt(tif->tif_clientdata, "MissingRequired",
               "TIFF directory is missing required \"%s\" field", tagname);
}

static int ByteCountLooksBad(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  const uint64 bytecount = TIFFGetStrileByteCount(tif, 0);
  const uint64 offset = TIFFGetStrileOffset(tif, 0);
  if (offset == 0) return 0;
  if (bytecount == 0) return 1;
  if (td->td_compression != COMPRESSION_NONE) return 0;
  const uint64 filesize = fileSize(tif);
  if (offset <= filesize && bytecount > filesize - offset) return 1;
  if (readOnly(tif)) {
    const uint64 scanline = TIFFScanlineSize64(tif);
    const uint64 length = td->td_imagelength;
    if (length != 0 && scanline > kAllOnes64 / length) return 1;
    if (bytecount < scanline * length) return 1;
  }
  return 0;
}

/* Computes missing or implausible strip byte counts from the image geometry. */
static int EstimateStripByteCounts(TIFF* tif, TIFFDirEntry* dir, uint16 dircount) {
  static const char module[] = "EstimateStripByteCounts";
  TIFFDirectory* td = &tif->tif_dir;
  if (!_TIFFFillStrilesInternal(tif, 0)) return -1;
  uint64*& counts = td->td_striles.td_stripbytecount_p;
  _TIFFfree(counts);
  counts = static_cast<uint64*>(
      _TIFFCheckMalloc(tif, td->td_nstrips, sizeof(uint64), "for \"StripByteCounts\" array"));
  if (counts == nullptr) return -1;

  if (td->td_compression != COMPRESSION_NONE) {
    const uint64 filesize = fileSize(tif);
    uint64 space = bigTiff(tif) ? 32 + 20 * static_cast<uint64>(dircount)
                                : 14 + 12 * static_cast<uint64>(dircount);
    const uint64 inlinemax = bigTiff(tif) ? 8 : 4;
    for (uint16 n = 0; n < dircount; n++) {
      const int width = entryWidth(dir[n].tdir_type);
      if (width == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Cannot determine size of unknown tag type %d",
                     dir[n].tdir_type);
        return -1;
      }
      if (dir[n].tdir_count > kAllOnes64 / static_cast<uint64>(width)) return -1;
      const uint64 datasize = dir[n].tdir_count * static_cast<uint64>(width);
      if (datasize > inlinemax) {
        if (space > kAllOnes64 - datasize) return -1;
        space += datasize;
      }
    }
    uint64 bytes = filesize < space ? filesize : filesize - space;
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE) bytes /= td->td_samplesperpixel;
    for (uint32 s = 0; s < td->td_nstrips; s++) counts[s] = bytes;
    const uint32 last = td->td_nstrips - 1;
    const uint64 lastoff = TIFFGetStrileOffset(tif, last);
    if (lastoff > kAllOnes64 - bytes) return -1;
    if (lastoff + bytes > filesize) counts[last] = lastoff < filesize ? filesize - lastoff : 0;
  } else if (tif->tif_flags & TIFF_ISTILED) {
    const uint64 bytes = TIFFTileSize64(tif);
    for (uint32 s = 0; s < td->td_nstrips; s++) counts[s] = bytes;
  } else {
    const uint64 scanline = TIFFScanlineSize64(tif);
    const uint64 rows = td->td_stripsperimage ? td->td_imagelength / td->td_stripsperimage : 0;
    uint64 bytes = 0;
    if (scanline != 0 && rows != 0) {
      bytes = _TIFFMultiply64(tif, scanline, rows, module);
      if (bytes == 0) return -1;
    }
    for (uint32 s = 0; s < td->td_nstrips; s++) counts[s] = bytes;
  }
  setFieldBit(tif, FIELDBIT_STRIPBYTECOUNTS);
  if (!fieldSet(tif, FIELDBIT_ROWSPERSTRIP)) td->td_rowsperstrip = td->td_imagelength;
  return 1;
}

namespace {

// One bit per possible tag.
struct TagBits {
  uint8 bits[65536 / 8] = {};
  bool Has(uint16 tag) const { return (bits[tag / 8] >> (tag % 8)) & 1; }
  void Set(uint16 tag) { bits[tag / 8] = static_cast<uint8>(bits[tag / 8] | (1 << (tag % 8))); }
  void Clear(uint16 tag) { bits[tag / 8] = static_cast<uint8>(bits[tag / 8] & ~(1 << (tag % 8))); }
};

// Gives every tag of the directory's entries that no field describes a descriptor (in an
// image directory the plain one of a codec tag, else an anonymous one typed by its first
// entry), all registered in one merge: merged one at a
// time, each registration rebuilt the registry, which made a directory of many unknown
// tags quadratic to read. Entries marked ignored are skipped. The tags met are recorded
// in `unknown` and reported by reportUnknownTag as the entries are read, in their order.
void registerUnknownTags(TIFF* tif, TIFFDirEntry* dir, uint16 count, TagBits* unknown, bool image) {
  // Owned here until the registry takes them; each descriptor is owned by this array.
  Owned<TIFFField*> made(
      static_cast<TIFFField**>(_TIFFmalloc(static_cast<tmsize_t>(count) * sizeof(TIFFField*))));
  uint32 n = 0;
  for (uint16 i = 0; i < count; i++) {
    const TIFFDirEntry* dp = &dir[i];
    if (dp->tdir_ignore || unknown->Has(dp->tdir_tag)) continue;
    uint32 fii = kNoField;
    TIFFReadDirectoryFindFieldInfo(tif, dp->tdir_tag, &fii);
    if (fii != kNoField) continue;
    // In an image directory, a codec-specific tag whose scheme is not configured (or not
    // the directory's) has no descriptor of its codec: it gets its plain one, so that clients read
    // it in its usual form and a rewrite of the directory keeps it.
    const TIFFField* plain = image ? _TIFFCodecTagPlainField(dp->tdir_tag) : nullptr;
    if (plain != nullptr) {
      if (!made) continue;
      bool listed = false;  // a repeated entry of the tag, when duplicates were kept
      for (uint32 k = 0; k < n && !listed; k++) listed = made.get()[k] == plain;
      if (!listed) made.get()[n++] = const_cast<TIFFField*>(plain);
      continue;
    }
    unknown->Set(dp->tdir_tag);
    TIFFField* anon =
        made ? _TIFFCreateAnonField(tif, dp->tdir_tag, entryType(dp->tdir_type)) : nullptr;
    if (anon != nullptr) made.get()[n++] = anon;
  }
  if (n == 0 || _TIFFMergeAnonFields(tif, made.get(), n)) return;
  for (uint32 i = 0; i < n; i++) {
    if (made.get()[i]->field_allocated) _TIFFFreeAnonField(made.get()[i]);
  }
}

// Reports the first entry of a tag that registerUnknownTags found unknown, and whether it
// got no descriptor (`fii` is the lookup's result; the caller ignores such an entry).
void reportUnknownTag(TIFF* tif, const char* module, const TIFFDirEntry* dp, TagBits* unknown,
                      uint32 fii) {
  if (!unknown->Has(dp->tdir_tag)) return;
  unknown->Clear(dp->tdir_tag);
  TIFFWarningExt(tif->tif_clientdata, module, "Unknown field with tag %d (0x%x) encountered",
                 dp->tdir_tag, dp->tdir_tag);
  if (fii == kNoField)
    TIFFWarningExt(tif->tif_clientdata, module,
                   "Registering anonymous field with tag %d (0x%x) failed", dp->tdir_tag,
                   dp->tdir_tag);
}

// A per-sample SHORT value: one value, or equal values for every sample.
TIFFReadDirEntryErr readPerSampleShort(TIFF* tif, TIFFDirEntry* dp, uint16* value) {
  TIFFReadDirEntryErr err = TIFFReadDirEntryShort(tif, dp, value);
  if (err == TIFFReadDirEntryErrCount) err = TIFFReadDirEntryPersampleShort(tif, dp, value);
  return err;
}

}  // namespace

namespace {

// The entries of the directory being read, owned by TIFFReadDirectory.
struct DirEntries {
  TIFFDirEntry* dir;
  uint16 count;
};

// Dedupe entries: duplicated tags are dropped silently, the first occurrence wins. One
// pass with a bit per possible tag (comparing every pair was quadratic in the entries).
void dedupeEntries(TIFF* tif, const DirEntries& e) {
  TIFFReadDirectoryCheckOrder(tif, e.dir, e.count);
  TagBits seen;
  for (uint16 i = 0; i < e.count; i++) {
    if (seen.Has(e.dir[i].tdir_tag))
      e.dir[i].tdir_ignore = 1;
    else
      seen.Set(e.dir[i].tdir_tag);
  }
}

// Samples and compression: the directory starts from its defaults, then gets
// SamplesPerPixel (the per-sample fields are checked against it) and
// Compression (setting it installs the codec and its fields).
bool readSamplesAndCompression(TIFF* tif, const DirEntries& e) {
  static const char module[] = "TIFFReadDirectory";
  tif->tif_flags &= ~(TIFF_HASWRITTEN | TIFF_WRITEBUFFERED | TIFF_CHOPPEDARRAYS);
  TIFFFreeDirectory(tif);
  TIFFDefaultDirectory(tif);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);

  TIFFDirEntry* dp = TIFFReadDirectoryFindEntry(tif, e.dir, e.count, TIFFTAG_SAMPLESPERPIXEL);
  if (dp) {
    if (!TIFFFetchNormalTag(tif, dp, 0)) return false;
    dp->tdir_ignore = 1;
  }
  dp = TIFFReadDirectoryFindEntry(tif, e.dir, e.count, TIFFTAG_COMPRESSION);
  if (dp) {
    uint16 value;
    TIFFReadDirEntryErr err = readPerSampleShort(tif, dp, &value);
    if (err != TIFFReadDirEntryErrOk) {
      TIFFReadDirEntryOutputErr(tif, err, module, "Compression", 0);
      return false;
    }
    if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, value)) return false;
    dp->tdir_ignore = 1;
  } else if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE)) {
    return false;
  }
  return true;
}

// Geometry: unknown tags get anonymous descriptors, the image and tile
// dimensions, planar configuration, rows per strip and extra samples are
// stored, and entries that the codec does not allow are dropped.
bool readGeometry(TIFF* tif, const DirEntries& e) {
  static const char module[] = "TIFFReadDirectory";
  TIFFDirectory* td = &tif->tif_dir;
  TagBits unknown;
  registerUnknownTags(tif, e.dir, e.count, &unknown, true);
  TIFFDirEntry* dp = e.dir;
  for (uint16 di = 0; di < e.count; di++, dp++) {
    if (dp->tdir_ignore) continue;
    uint32 fii = kNoField;
    TIFFReadDirectoryFindFieldInfo(tif, dp->tdir_tag, &fii);
    reportUnknownTag(tif, module, dp, &unknown, fii);
    if (fii == kNoField) {
      dp->tdir_ignore = 1;
      continue;
    }
    const TIFFField* fip = tif->tif_fields[fii];
    if (fip->field_bit == FIELDBIT_IGNORE) {
      dp->tdir_ignore = 1;
      continue;
    }
    switch (dp->tdir_tag) {
      case TIFFTAG_STRIPOFFSETS:
      case TIFFTAG_STRIPBYTECOUNTS:
      case TIFFTAG_TILEOFFSETS:
      case TIFFTAG_TILEBYTECOUNTS:
        setFieldBit(tif, fip->field_bit);
        break;
      case TIFFTAG_IMAGEWIDTH:
      case TIFFTAG_IMAGELENGTH:
      case TIFFTAG_IMAGEDEPTH:
      case TIFFTAG_TILELENGTH:
      case TIFFTAG_TILEWIDTH:
      case TIFFTAG_TILEDEPTH:
      case TIFFTAG_PLANARCONFIG:
      case TIFFTAG_ROWSPERSTRIP:
      case TIFFTAG_EXTRASAMPLES:
        if (!TIFFFetchNormalTag(tif, dp, 0)) return false;
        dp->tdir_ignore = 1;
        break;
      default:
        if (!_TIFFCheckFieldIsValidForCodec(tif, dp->tdir_tag)) dp->tdir_ignore = 1;
        break;
    }
  }

  // Old-style JPEG writers sometimes claim separate planes for one strip.
  // The raw entries suffice here, so deferred strile loading reads this
  // directory just as whole loading does.
  if (td->td_compression == COMPRESSION_OJPEG && td->td_planarconfig == PLANARCONFIG_SEPARATE) {
    TIFFDirEntry* offs = TIFFReadDirectoryFindEntry(tif, e.dir, e.count, TIFFTAG_STRIPOFFSETS);
    TIFFDirEntry* counts = TIFFReadDirectoryFindEntry(tif, e.dir, e.count, TIFFTAG_STRIPBYTECOUNTS);
    if (offs && offs->tdir_count == 1 && counts && counts->tdir_count == 1) {
      td->td_planarconfig = PLANARCONFIG_CONTIG;
      TIFFWarningExt(
          tif->tif_clientdata, module,
          "Planarconfig tag value assumed incorrect, assuming data is contig instead of chunky");
    }
  }
  return true;
}

// Strile layout: strips or tiles, and how many of them.
bool setupStrileLayout(TIFF* tif) {
  static const char module[] = "TIFFReadDirectory";
  TIFFDirectory* td = &tif->tif_dir;
  if (!fieldSet(tif, FIELDBIT_IMAGEDIMENSIONS)) {
    MissingRequired(tif, "ImageLength");
    return false;
  }

  if (!fieldSet(tif, FIELDBIT_TILEDIMENSIONS)) {
    td->td_nstrips = TIFFNumberOfStrips(tif);
    td->td_tilewidth = td->td_imagewidth;
    td->td_tilelength = td->td_rowsperstrip;
    td->td_tiledepth = td->td_imagedepth;
    tif->tif_flags &= ~TIFF_ISTILED;
  } else {
    td->td_nstrips = TIFFNumberOfTiles(tif);
    tif->tif_flags |= TIFF_ISTILED;
  }
  if (!td->td_nstrips) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot handle zero number of %s",
                 (tif->tif_flags & TIFF_ISTILED) ? "tiles" : "strips");
    return false;
  }
  td->td_stripsperimage = td->td_nstrips;
  if (td->td_planarconfig == PLANARCONFIG_SEPARATE) td->td_stripsperimage /= td->td_samplesperpixel;
  if (!fieldSet(tif, FIELDBIT_STRIPOFFSETS)) {
    MissingRequired(tif, (tif->tif_flags & TIFF_ISTILED) ? "TileOffsets" : "StripOffsets");
    return false;
  }
  return true;
}

// Remaining tags: every entry not consumed by the phases before.
bool readRemainingTags(TIFF* tif, const DirEntries& e) {
  static const char module[] = "TIFFReadDirectory";
  TIFFDirectory* td = &tif->tif_dir;
  bool bitspersample_read = false;
  TIFFDirEntry* dp = e.dir;
  for (uint16 di = 0; di < e.count; di++, dp++) {
    if (dp->tdir_ignore) continue;
    switch (dp->tdir_tag) {
      case TIFFTAG_MINSAMPLEVALUE:
      case TIFFTAG_MAXSAMPLEVALUE:
      case TIFFTAG_BITSPERSAMPLE:
      case TIFFTAG_DATATYPE:
      case TIFFTAG_SAMPLEFORMAT: {
        uint16 value;
        TIFFReadDirEntryErr err = readPerSampleShort(tif, dp, &value);
        if (err != TIFFReadDirEntryErrOk) {
          TIFFReadDirEntryOutputErr(tif, err, module, fieldNameOf(tif, dp->tdir_tag), 0);
          return false;
        }
        if (!TIFFSetField(tif, dp->tdir_tag, value)) return false;
        if (dp->tdir_tag == TIFFTAG_BITSPERSAMPLE) bitspersample_read = true;
        break;
      }
      case TIFFTAG_SMINSAMPLEVALUE:
      case TIFFTAG_SMAXSAMPLEVALUE: {
        double* data = nullptr;
        TIFFReadDirEntryErr err = dp->tdir_count == static_cast<uint64>(td->td_samplesperpixel)
                                      ? TIFFReadDirEntryDoubleArray(tif, dp, &data)
                                      : TIFFReadDirEntryErrCount;
        Owned<double> owned(data);
        if (err == TIFFReadDirEntryErrOk && data == nullptr) err = TIFFReadDirEntryErrCount;
        if (err != TIFFReadDirEntryErrOk) {
          TIFFReadDirEntryOutputErr(tif, err, module, fieldNameOf(tif, dp->tdir_tag), 0);
          return false;
        }
        const uint32 saved = tif->tif_flags;
        tif->tif_flags |= TIFF_PERSAMPLEVALUES;
        const int ok = TIFFSetField(tif, dp->tdir_tag, data);
        tif->tif_flags = saved;
        if (!ok) return false;
        break;
      }
      case TIFFTAG_STRIPOFFSETS:
      case TIFFTAG_TILEOFFSETS:
        _TIFFmemcpy(&td->td_striles.td_stripoffset_entry, dp, sizeof(TIFFDirEntry));
        break;
      case TIFFTAG_STRIPBYTECOUNTS:
      case TIFFTAG_TILEBYTECOUNTS:
        _TIFFmemcpy(&td->td_striles.td_stripbytecount_entry, dp, sizeof(TIFFDirEntry));
        break;
      case TIFFTAG_COLORMAP:
      case TIFFTAG_TRANSFERFUNCTION: {
        const char* name = fieldNameOf(tif, dp->tdir_tag);
        if (!bitspersample_read) {
          TIFFWarningExt(tif->tif_clientdata, module,
                         "Ignoring %s since BitsPerSample tag not found", name);
          break;
        }
        if (td->td_bitspersample > 24) {
          TIFFWarningExt(tif->tif_clientdata, module, "Ignoring %s because BitsPerSample=%d>24",
                         name, td->td_bitspersample);
          break;
        }
        const uint32 countpersample = 1u << td->td_bitspersample;
        uint64 countrequired;
        uint32 incrementpersample;
        if (dp->tdir_tag == TIFFTAG_TRANSFERFUNCTION && dp->tdir_count == countpersample) {
          countrequired = countpersample;
          incrementpersample = 0;
        } else {
          countrequired = 3 * static_cast<uint64>(countpersample);
          incrementpersample = countpersample;
        }
        uint16* value = nullptr;
        TIFFReadDirEntryErr err = dp->tdir_count != countrequired
                                      ? TIFFReadDirEntryErrCount
                                      : TIFFReadDirEntryShortArray(tif, dp, &value);
        if (err != TIFFReadDirEntryErrOk) {
          TIFFReadDirEntryOutputErr(tif, err, module, name, 1);
          break;
        }
        Owned<uint16> owned(value);
        TIFFSetField(tif, dp->tdir_tag, value, value + incrementpersample,
                     value + 2 * incrementpersample);
        break;
      }
      case TIFFTAG_OSUBFILETYPE: {
        uint16 value;
        if (TIFFReadDirEntryShort(tif, dp, &value) == TIFFReadDirEntryErrOk) {
          uint32 subfiletype = 0;
          if (value == OFILETYPE_REDUCEDIMAGE)
            subfiletype = FILETYPE_REDUCEDIMAGE;
          else if (value == OFILETYPE_PAGE)
            subfiletype = FILETYPE_PAGE;
          if (subfiletype) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfiletype);
        }
        break;
      }
      default:
        (void)TIFFFetchNormalTag(tif, dp, 1);
        break;
    }
  }
  return true;
}

// Strile arrays: read whole now, set up empty when the file was written with
// them deferred, or left recorded for deferred and lazy loading.
bool loadStrileArrays(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  TIFFStrileArrays* sa = &td->td_striles;
  if ((tif->tif_mode & O_ACCMODE) == O_RDWR && _TIFFStrilesArePlaceholders(sa)) {
    // Written with the strile arrays deferred: they are still to come.
    if (!TIFFSetupStrips(tif)) return false;
  } else if (!(tif->tif_flags & TIFF_DEFERSTRILES)) {
    if (sa->td_stripoffset_entry.tdir_tag != 0 &&
        !TIFFFetchStripThing(tif, &sa->td_stripoffset_entry, td->td_nstrips, &sa->td_stripoffset_p))
      return false;
    if (sa->td_stripbytecount_entry.tdir_tag != 0 &&
        !TIFFFetchStripThing(tif, &sa->td_stripbytecount_entry, td->td_nstrips,
                             &sa->td_stripbytecount_p))
      return false;
  }
  return true;
}

// The repairs: known defects of real-world writers, each with a warning.
bool repairDefects(TIFF* tif, const DirEntries& e) {
  static const char module[] = "TIFFReadDirectory";
  TIFFDirectory* td = &tif->tif_dir;
  TIFFStrileArrays* sa = &td->td_striles;
  // Repairs for old-style JPEG files.
  if (td->td_compression == COMPRESSION_OJPEG) {
    if (!fieldSet(tif, FIELDBIT_PHOTOMETRIC)) {
      TIFFWarningExt(tif->tif_clientdata, module,
                     "Photometric tag is missing, assuming data is YCbCr");
      if (!TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR)) return false;
    } else if (td->td_photometric == PHOTOMETRIC_RGB) {
      td->td_photometric = PHOTOMETRIC_YCBCR;
      TIFFWarningExt(
          tif->tif_clientdata, module,
          "Photometric tag value assumed incorrect, assuming data is YCbCr instead of RGB");
    }
    if (!fieldSet(tif, FIELDBIT_BITSPERSAMPLE)) {
      TIFFWarningExt(tif->tif_clientdata, module,
                     "BitsPerSample tag is missing, assuming 8 bits per sample");
      if (!TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8)) return false;
    }
    if (!fieldSet(tif, FIELDBIT_SAMPLESPERPIXEL)) {
      if (td->td_photometric == PHOTOMETRIC_RGB) {
        TIFFWarningExt(
            tif->tif_clientdata, module,
            "SamplesPerPixel tag is missing, assuming correct SamplesPerPixel value is 3");
        if (!TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3)) return false;
      }
      if (td->td_photometric == PHOTOMETRIC_YCBCR) {
        TIFFWarningExt(
            tif->tif_clientdata, module,
            "SamplesPerPixel tag is missing, applying correct SamplesPerPixel value of 3");
        if (!TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3)) return false;
      } else if (td->td_photometric == PHOTOMETRIC_MINISWHITE ||
                 td->td_photometric == PHOTOMETRIC_MINISBLACK) {
        if (!TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1)) return false;
      }
    }
  }

  // Samples beyond the colour channels that ExtraSamples does not account for.
  {
    const int color_channels = _TIFFGetMaxColorChannels(td->td_photometric);
    if (color_channels > 0 &&
        static_cast<int>(td->td_samplesperpixel) - static_cast<int>(td->td_extrasamples) >
            color_channels) {
      TIFFWarningExt(
          tif->tif_clientdata, module,
          "Sum of Photometric type-related color channels and ExtraSamples doesn't match "
          "SamplesPerPixel. Defining non-color channels as ExtraSamples.");
      const uint16 old = td->td_extrasamples;
      const uint16 count = static_cast<uint16>(td->td_samplesperpixel - color_channels);
      Owned<uint16> info(static_cast<uint16*>(_TIFFcalloc(count, sizeof(uint16))));
      if (!info) {
        TIFFErrorExt(
            tif->tif_clientdata, module,
            "Failed to allocate memory for temporary new sampleinfo array (%d 16 bit elements)",
            static_cast<int>(count));
        return false;
      }
      if (old > 0 && td->td_sampleinfo != nullptr)
        _TIFFmemcpy(info.get(), td->td_sampleinfo, old * sizeof(uint16));
      _TIFFsetShortArray(&td->td_sampleinfo, info.get(), count);
      td->td_extrasamples = count;
    }
  }

  // A palette image without a colour map.
  if (td->td_photometric == PHOTOMETRIC_PALETTE && !fieldSet(tif, FIELDBIT_COLORMAP)) {
    if (td->td_bitspersample >= 8 && td->td_samplesperpixel == 3) {
      td->td_photometric = PHOTOMETRIC_RGB;
    } else if (td->td_bitspersample >= 8) {
      td->td_photometric = PHOTOMETRIC_MINISBLACK;
    } else {
      MissingRequired(tif, "Colormap");
      return false;
    }
  }

  // Missing or implausible byte counts.
  if (td->td_compression != COMPRESSION_OJPEG) {
    if (!fieldSet(tif, FIELDBIT_STRIPBYTECOUNTS)) {
      if ((td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips > 1) ||
          (td->td_planarconfig == PLANARCONFIG_SEPARATE &&
           td->td_nstrips != td->td_samplesperpixel)) {
        MissingRequired(tif, "StripByteCounts");
        return false;
      }
      TIFFWarningExt(tif->tif_clientdata, module,
                     "TIFF directory is missing required \"StripByteCounts\" field, calculating "
                     "from imagelength");
      if (EstimateStripByteCounts(tif, e.dir, e.count) < 0) return false;
    } else if (td->td_nstrips == 1 && !(tif->tif_flags & TIFF_ISTILED) && ByteCountLooksBad(tif)) {
      TIFFWarningExt(tif->tif_clientdata, module,
                     "Bogus \"StripByteCounts\" field, ignoring and calculating from imagelength");
      if (EstimateStripByteCounts(tif, e.dir, e.count) < 0) return false;
    } else if (!(tif->tif_flags & TIFF_DEFERSTRILES) &&
               td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips > 2 &&
               td->td_compression == COMPRESSION_NONE && sa->td_stripbytecount_p != nullptr &&
               _TIFFStrileByteCountAt(sa, 0) != _TIFFStrileByteCountAt(sa, 1) &&
               _TIFFStrileByteCountAt(sa, 0) != 0 && _TIFFStrileByteCountAt(sa, 1) != 0) {
      TIFFWarningExt(tif->tif_clientdata, module,
                     "Wrong \"StripByteCounts\" field, ignoring and calculating from imagelength");
      if (EstimateStripByteCounts(tif, e.dir, e.count) < 0) return false;
    }
  }
  return true;
}

// Final sizes: defaults that depend on other fields, the codec's fix-ups,
// strip chopping, a fresh position, and the sizes checked.
bool finishDirectory(TIFF* tif) {
  static const char module[] = "TIFFReadDirectory";
  TIFFDirectory* td = &tif->tif_dir;
  if (!fieldSet(tif, FIELDBIT_MAXSAMPLEVALUE)) {
    td->td_maxsamplevalue = td->td_bitspersample >= 16
                                ? static_cast<uint16>(65535)
                                : static_cast<uint16>((1u << td->td_bitspersample) - 1);
  }

  (*tif->tif_fixuptags)(tif);

  if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_compression == COMPRESSION_NONE &&
      (tif->tif_flags & (TIFF_STRIPCHOP | TIFF_ISTILED)) == TIFF_STRIPCHOP) {
    if (td->td_nstrips == 1) ChopUpSingleUncompressedStrip(tif);
    if (TIFFStripSize64(tif) > 0x7FFFFFFFu) TryChopUpUncompressedBigTiff(tif);
  }

  tif->tif_flags &= ~(TIFF_DIRECTORYDIRTY | TIFF_STRILESDIRTY);
  tif->tif_row = static_cast<uint32>(-1);
  tif->tif_curstrip = static_cast<uint32>(-1);
  tif->tif_col = static_cast<uint32>(-1);
  tif->tif_curtile = static_cast<uint32>(-1);
  tif->tif_tilesize = -1;

  tif->tif_scanlinesize = TIFFScanlineSize(tif);
  if (!tif->tif_scanlinesize) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot handle zero scanline size");
    return false;
  }
  if (tif->tif_flags & TIFF_ISTILED) {
    tif->tif_tilesize = TIFFTileSize(tif);
    if (!tif->tif_tilesize) {
      TIFFErrorExt(tif->tif_clientdata, module, "Cannot handle zero tile size");
      return false;
    }
  } else if (!TIFFStripSize(tif)) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot handle zero strip size");
    return false;
  }
  return true;
}

}  // namespace

// False, with an error, when the stream failed while the directory at `diroff` was read.
static bool streamHeld(TIFF* tif, const char* module, uint64 diroff) {
  if (!tif->tif_dirstreamfailed) return true;
  TIFFErrorExt(tif->tif_clientdata, module, "I/O error while reading the directory at offset %llu",
               static_cast<unsigned long long>(diroff));
  return false;
}

/*
 * Makes the next directory of the chain current.  The fields are stored in an
 * order in which each is interpreted with the fields it depends on already
 * known: SamplesPerPixel and Compression first, then the image geometry, then
 * everything else; known defects of real-world writers are repaired with a
 * warning.
 */
int TIFFReadDirectory(TIFF* tif) {
  static const char module[] = "TIFFReadDirectory";
  DirWindow window(tif);
  tif->tif_dirstreamfailed = 0;
  const uint64 nextdiroff = tif->tif_nextdiroff;
  tif->tif_diroff = nextdiroff;
  if (!TIFFCheckDirOffset(tif, nextdiroff)) return 0;
  (*tif->tif_cleanup)(tif);
  tif->tif_curdir++;

  {
    TIFFDirEntry* fetched = nullptr;
    const uint16 dircount = TIFFFetchDirectory(tif, nextdiroff, &fetched, &tif->tif_nextdiroff);
    if (!dircount) {
      TIFFErrorExt(tif->tif_clientdata, module, "Failed to read directory at offset %llu",
                   static_cast<unsigned long long>(nextdiroff));
      return 0;
    }
    Owned<TIFFDirEntry> dir(fetched);
    const DirEntries entries = {dir.get(), dircount};
    dedupeEntries(tif, entries);
    if (!readSamplesAndCompression(tif, entries) || !readGeometry(tif, entries) ||
        !setupStrileLayout(tif) || !readRemainingTags(tif, entries) || !loadStrileArrays(tif) ||
        !repairDefects(tif, entries) || !streamHeld(tif, module, nextdiroff)) {
      /* The fields stored so far marked the directory changed; a directory that failed to
       * read is not the client's change, and flushing a handle open for update must not write
       * it (its strile arrays may be missing) over the one in the file. */
      tif->tif_flags &= ~(TIFF_DIRECTORYDIRTY | TIFF_STRILESDIRTY);
      return 0;
    }
  }  // the entries are released here
  return finishDirectory(tif) ? 1 : 0;
}

/* ------------------------------------------------------------------------ */
/* Custom and EXIF directories                                              */
/* ------------------------------------------------------------------------ */

/*
 * Reads the directory at diroff against infoarray, storing every value as a
 * custom value of the current directory.  The chain of image directories is
 * not touched.
 */
int TIFFReadCustomDirectory(TIFF* tif, toff_t diroff, const TIFFFieldArray* infoarray) {
  static const char module[] = "TIFFReadCustomDirectory";
  TIFFDirEntry* dir = nullptr;
  DirWindow window(tif);
  tif->tif_dirstreamfailed = 0;
  _TIFFSetupFields(tif, infoarray);
  const uint16 dircount = TIFFFetchDirectory(tif, diroff, &dir, nullptr);
  if (!dircount) {
    TIFFErrorExt(tif->tif_clientdata, module, "Failed to read custom directory at offset %llu",
                 static_cast<unsigned long long>(diroff));
    return 0;
  }
  Owned<TIFFDirEntry> entries(dir);
  TIFFFreeDirectory(tif);
  _TIFFmemset(&tif->tif_dir, 0, sizeof(TIFFDirectory));
  TIFFReadDirectoryCheckOrder(tif, dir, dircount);

  TagBits unknown;
  registerUnknownTags(tif, dir, dircount, &unknown, false);
  TIFFDirEntry* dp = dir;
  for (uint16 di = 0; di < dircount; di++, dp++) {
    uint32 fii;
    TIFFReadDirectoryFindFieldInfo(tif, dp->tdir_tag, &fii);
    reportUnknownTag(tif, module, dp, &unknown, fii);
    if (fii == kNoField) continue;
    const TIFFField* fip = tif->tif_fields[fii];
    if (fip->field_bit == FIELDBIT_IGNORE) continue;
    // The first definition of the tag whose type matches the entry's.
    while (fip->field_type != TIFF_NOTYPE && fip->field_type != dp->tdir_type) {
      fii++;
      if (fii == tif->tif_nfields || tif->tif_fields[fii]->field_tag != dp->tdir_tag) {
        fii = kNoField;
        break;
      }
      fip = tif->tif_fields[fii];
    }
    if (fii == kNoField) {
      TIFFWarningExt(tif->tif_clientdata, module, "Wrong data type %d for \"%s\"; tag ignored",
                     dp->tdir_type, fip->field_name);
      continue;
    }
    if (fip->field_readcount != TIFF_VARIABLE && fip->field_readcount != TIFF_VARIABLE2) {
      const uint32 expected = fip->field_readcount == TIFF_SPP
                                  ? tif->tif_dir.td_samplesperpixel
                                  : static_cast<uint32>(fip->field_readcount);
      if (!CheckDirCount(tif, dp, expected)) continue;
    }
    if (dp->tdir_tag == EXIFTAG_SUBJECTDISTANCE)
      (void)TIFFFetchSubjectDistance(tif, dp);
    else
      (void)TIFFFetchNormalTag(tif, dp, 1);
  }
  return streamHeld(tif, module, diroff) ? 1 : 0;
}

int TIFFReadEXIFDirectory(TIFF* tif, toff_t diroff) {
  return TIFFReadCustomDirectory(tif, diroff, _TIFFGetExifFields());
}
