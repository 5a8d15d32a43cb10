/* Writing directories: the current directory serialised into one image file directory,
 * its out-of-line values after it, linked into the chain of directories or into the
 * SubIFD slots of its parent; and the in-place rewrite of single entries. */
#include <fcntl.h>
#include <inttypes.h>
#include <math.h>

#include "tiffiop.h"

namespace {

// Writes TIFF directories by running writeEntries twice: the first run has no entry array and only
// counts, the second places out-of-line values at tif_dataoff and fills an array sorted by tag.
// Between the two, writeDirectory sizes the array from the count and settles tif_diroff, because
// tif_dataoff starts right behind the directory block. The block is written after its values, and
// the link that makes it reachable is stored last, so a failure part way leaves the existing chain
// as it was. The handle's SubIFD fields carry state from a parent directory to the child
// directories written after it. _TIFFRewriteField stands apart: it patches one entry directly in
// the file.
inline bool isBig(const TIFF* tif) { return (tif->tif_flags & TIFF_BIGTIFF) != 0; }
inline bool isSwapped(const TIFF* tif) { return (tif->tif_flags & TIFF_BYTESWAPPED) != 0; }

/* The strip or tile arrays of the current directory. */
inline uint64* strileOffsets(TIFF* tif) { return tif->tif_dir.td_striles.td_stripoffset_p; }
inline uint64* strileByteCounts(TIFF* tif) { return tif->tif_dir.td_striles.td_stripbytecount_p; }

/* One entry's value must stay below 2^31 bytes: counts are 32-bit and sizes signed. */
const uint64 kMaxValueBytes = 0x7FFFFFFFU;

// The product is formed in 64 bits so that it cannot wrap before the test. For example 536870912
// values of 8 bytes make 4294967296, which 32 bits would hold as 0; here it is reported and
// refused. *length is set only on success.
int checkedLength(TIFF* tif, uint16 tag, uint32 count, uint32 width, uint32* length) {
  const uint64 n = static_cast<uint64>(count) * width;
  if (n > kMaxValueBytes) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFWriteDirectoryTagData",
                 "Value of tag %u too large to be written: %u values of %u bytes", tag, count,
                 width);
    return 0;
  }
  *length = static_cast<uint32>(n);
  return 1;
}

// Returns 0, the failure value of the writers, so that a caller can report and leave in one
// statement.
int outOfMemory(TIFF* tif, const char* module) {
  TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
  return 0;
}

/* Even offset at or after off. */
inline uint64 evenUp(uint64 off) { return off + (off & 1); }

/* ---- Placement ---- */

/* Inserts one entry, keeping the array sorted by tag, and places its value: inside the
 * entry when it fits, else at tif_dataoff (then advanced to the next even offset). The
 * value bytes are already in file byte order. While a directory is only being measured
 * (TIFF_DIRSIZING) nothing goes to the file. */
int TIFFWriteDirectoryTagData(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                              uint16 datatype, uint32 count, uint32 datalength, const void* data) {
  static const char module[] = "TIFFWriteDirectoryTagData";
  // Finds the first slot whose tag is not smaller. Entries may therefore arrive in any order, as
  // they do in writeEntries, and the array still ends up ascending by tag. An entry with a tag
  // already present goes in front of the older one.
  uint32 m = 0;
  while (m < *ndir && dir[m].tdir_tag < tag) m++;
  // Opens a gap by moving the tail up one slot. The array must have room for one more entry; the
  // counting pass guarantees that as long as both passes emit the same entries.
  if (m < *ndir) memmove(&dir[m + 1], &dir[m], sizeof(TIFFDirEntry) * (*ndir - m));
  TIFFDirEntry* e = &dir[m];
  e->tdir_tag = tag;
  e->tdir_type = datatype;
  e->tdir_count = count;
  // The whole 8-byte field is cleared first, so a value shorter than the field leaves zeros behind
  // it and not stray memory.
  e->tdir_offset.toff_long8 = 0;
  e->tdir_ignore = 0;
  const bool big = isBig(tif);
  // The limit is the width of the offset field: two SHORTs fit a classic entry and three do not,
  // while BigTIFF holds up to four. The bytes are copied to the start of the field, which is where
  // the directory block later takes them from.
  if (datalength <= (big ? 8U : 4U)) {
    if (data && datalength) _TIFFmemcpy(&e->tdir_offset, data, datalength);
  } else {
    const uint64 na = tif->tif_dataoff;
    uint64 nb = na + datalength;
    // Truncating to 32 bits makes an offset beyond a classic file show up as a wrap. With na
    // 0xFFFFFFF0 and 0x20 bytes, nb becomes 0x10, which is below na, and the entry is refused.
    if (!big) nb = static_cast<uint32>(nb);
    if (nb < na || nb < datalength) {
      TIFFErrorExt(tif->tif_clientdata, module, "Maximum TIFF file size exceeded");
      return 0;
    }
    // During measuring only the write is skipped. tif_dataoff still advances below, and that
    // movement is the result placeWrittenDirectory reads.
    if (!(tif->tif_flags & TIFF_DIRSIZING)) {
      if (!SeekOK(tif, na) ||
          !WriteOK(tif, const_cast<void*>(data), static_cast<tmsize_t>(datalength))) {
        TIFFErrorExt(tif->tif_clientdata, module, "IO error writing tag data");
        return 0;
      }
    }
    // The next value starts at an even offset, so an odd-sized value is followed by one unused
    // byte. The entry itself points at na, the cursor as it was before this value.
    tif->tif_dataoff = evenUp(nb);
    // The offset is stored in file byte order at once, like an inline value. The code that builds
    // the directory block can then copy the field without knowing which of the two it holds.
    if (big) {
      uint64 o = na;
      if (isSwapped(tif)) TIFFSwabLong8(&o);
      e->tdir_offset.toff_long8 = o;
    } else {
      uint32 o = static_cast<uint32>(na);
      if (isSwapped(tif)) TIFFSwabLong(&o);
      e->tdir_offset.toff_long = o;
    }
  }
  (*ndir)++;
  return 1;
}

/* Writes `nelem` units of type T as one entry of `count` values, in file byte order. A
 * byte-swapped file gets a swapped copy, so the caller's values stay in host order. */
template <class T>
int writeUnits(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag, uint16 type, uint32 count,
               uint32 nelem, const T* value) {
  // The length comes from nelem while the entry records count. They differ for rationals: one
  // RATIONAL has count 1 but consists of two 32-bit units, and it must be swapped as two units of
  // 4 bytes and not as one of 8.
  uint32 length;
  if (!checkedLength(tif, tag, nelem, sizeof(T), &length)) return 0;
  // Single bytes have no order, and a file in host order needs no change, so the caller's array is
  // passed on without a copy. An empty value also leaves here, which spares a zero-byte
  // allocation.
  if (sizeof(T) == 1 || !isSwapped(tif) || length == 0)
    return TIFFWriteDirectoryTagData(tif, ndir, dir, tag, type, count, length, value);
  Owned<T> copy(static_cast<T*>(_TIFFmalloc(length)));
  if (!copy) return outOfMemory(tif, "TIFFWriteDirectoryTagData");
  _TIFFmemcpy(copy.get(), value, length);
  // The swap depends on the width of T alone, so float goes through the 32-bit routine and double
  // through the 64-bit one.
  switch (sizeof(T)) {
    case 2:
      TIFFSwabArrayOfShort(reinterpret_cast<uint16*>(copy.get()), nelem);
      break;
    case 4:
      TIFFSwabArrayOfLong(reinterpret_cast<uint32*>(copy.get()), nelem);
      break;
    default:
      TIFFSwabArrayOfLong8(reinterpret_cast<uint64*>(copy.get()), nelem);
      break;
  }
  return TIFFWriteDirectoryTagData(tif, ndir, dir, tag, type, count, length, copy.get());
}

// Shorthand for types in which one value is one unit to be swapped. Rationals call writeUnits
// directly with twice the count.
template <class T>
int writeArray(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag, uint16 type, uint32 count,
               const T* value) {
  return writeUnits(tif, ndir, dir, tag, type, count, count, value);
}

/* ---- Inner writers: convert and place ---- */

#define VARNEX_CHECKED_ARRAY(Kind, T, type)                                                      \
  int TIFFWriteDirectoryTagChecked##Kind(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag, \
                                         uint32 count, const T* value) {                         \
    return writeArray(tif, ndir, dir, tag, type, count, value);                                  \
  }

// Each instance fixes the field type recorded in the entry. The C type alone would not tell: uint8
// serves both UNDEFINED and BYTE, and uint32 serves both LONG and IFD.
VARNEX_CHECKED_ARRAY(UndefinedArray, uint8, TIFF_UNDEFINED)
VARNEX_CHECKED_ARRAY(Ascii, char, TIFF_ASCII)
VARNEX_CHECKED_ARRAY(ByteArray, uint8, TIFF_BYTE)
VARNEX_CHECKED_ARRAY(SbyteArray, int8, TIFF_SBYTE)
VARNEX_CHECKED_ARRAY(ShortArray, uint16, TIFF_SHORT)
VARNEX_CHECKED_ARRAY(SshortArray, int16, TIFF_SSHORT)
VARNEX_CHECKED_ARRAY(LongArray, uint32, TIFF_LONG)
VARNEX_CHECKED_ARRAY(SlongArray, int32, TIFF_SLONG)
VARNEX_CHECKED_ARRAY(FloatArray, float, TIFF_FLOAT)
VARNEX_CHECKED_ARRAY(DoubleArray, double, TIFF_DOUBLE)
VARNEX_CHECKED_ARRAY(IfdArray, uint32, TIFF_IFD)
VARNEX_CHECKED_ARRAY(Ifd8Array, uint64, TIFF_IFD8)
#undef VARNEX_CHECKED_ARRAY

int TIFFWriteDirectoryTagCheckedShort(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                      uint16 value) {
  // The address of the parameter is enough, since the value is copied into the entry or the file
  // before the call returns.
  return writeArray(tif, ndir, dir, tag, TIFF_SHORT, 1, &value);
}
int TIFFWriteDirectoryTagCheckedLong(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                     uint32 value) {
  return writeArray(tif, ndir, dir, tag, TIFF_LONG, 1, &value);
}
// The 64-bit integer types exist only in BigTIFF, so a classic file is refused here. Callers that
// may narrow their values, such as TIFFWriteDirectoryTagLongLong8Array, choose another writer
// before they get this far.
int TIFFWriteDirectoryTagCheckedLong8Array(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                           uint32 count, const uint64* value) {
  if (!isBig(tif)) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFWriteDirectoryTagCheckedLong8Array",
                 "LONG8 not allowed for ClassicTIFF");
    return 0;
  }
  return writeArray(tif, ndir, dir, tag, TIFF_LONG8, count, value);
}
int TIFFWriteDirectoryTagCheckedSlong8Array(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                            uint32 count, const int64* value) {
  if (!isBig(tif)) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFWriteDirectoryTagCheckedSlong8Array",
                 "SLONG8 not allowed for ClassicTIFF");
    return 0;
  }
  return writeArray(tif, ndir, dir, tag, TIFF_SLONG8, count, value);
}

/* Conversions to the integers of a rational: truncated toward zero, saturated at the
 * bounds, NaN as 0. */
uint32 toUInt32(double v) {
  // Written as a negated comparison so that NaN, for which every ordering test is false, takes
  // this exit together with zero and negative values.
  if (!(v > 0.0)) return 0;
  // The bounds are tested before the cast because converting a double outside the target's range
  // is undefined in C++.
  if (v >= 4294967295.0) return 0xFFFFFFFFU;
  return static_cast<uint32>(v);
}
int32 toInt32(double v) {
  // NaN is the one value that differs from itself. It has to be caught first, since it would pass
  // both range tests and reach the cast.
  if (v != v) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32>(v);
}

/* A value of at least 1 is written as the largest numerator over a denominator; one beyond
 * the numerator's range would get the denominator 0 and read back as 0, so the denominator
 * is at least 1 and the value saturates at the largest rational (NaN keeps its 0). */
template <class T>
T atLeastOne(T denominator, double x) {
  // With x = 1e10 the unsigned quotient 4294967295 / 1e10 truncates to 0, and this turns it into
  // 1, giving 4294967295/1. For NaN the test x == x is false and the 0 is returned.
  return denominator == 0 && x == x ? 1 : denominator;
}

// Turns one float into numerator and denominator, preferring an exact n/1. Otherwise one of the
// two is set to the largest 32-bit value to keep as many digits as possible. Negative values and
// NaN become 0/1 without an error, unlike in the scalar TIFFWriteDirectoryTagCheckedRational.
void rationalOf(float xf, uint32* pair) {
  const double x = xf;
  if (!(x > 0.0)) {
    pair[0] = 0;
    pair[1] = 1;
  } else if (xf <= 4294967296.0f && xf == static_cast<float>(toUInt32(x))) {
    pair[0] = toUInt32(x);
    pair[1] = 1;
  } else if (x < 1.0) {
    // A fraction is scaled up against the largest denominator: 0.5 gives 2147483647/4294967295,
    // which is just below one half because the product 2147483647.5 is truncated.
    pair[0] = toUInt32(x * 4294967295.0);
    pair[1] = 0xFFFFFFFFU;
  } else {
    // From 1 upward the roles are reversed, since scaling the numerator would overflow it. For 2.5
    // the denominator is 4294967295 / 2.5 = 1717986918.
    pair[0] = 0xFFFFFFFFU;
    pair[1] = atLeastOne(toUInt32(4294967295.0 / x), x);
  }
}

// The signed counterpart of rationalOf, with the bounds of int32 and the sign carried by the
// numerator, so the denominator is not negative in any branch. NaN fails every comparison and ends
// in the last branch, with 0x7FFFFFFF over the 0 that atLeastOne lets through.
void srationalOf(float xf, int32* pair) {
  const double x = xf;
  if (x < 0.0) {
    // Covers whole negative numbers down to -2147483648, which is stored as itself over 1.
    if (xf == static_cast<float>(toInt32(x))) {
      pair[0] = toInt32(x);
      pair[1] = 1;
    } else if (x > -1.0) {
      // The magnitude is scaled and then negated: -0.5 gives -1073741823/2147483647. The largest
      // magnitude used is 2147483647, so the negation cannot overflow.
      pair[0] = -toInt32(-x * 2147483647.0);
      pair[1] = 0x7FFFFFFF;
    } else {
      // The numerator is -2147483647 and not the type's minimum, which mirrors the positive
      // branch. For -2.5 the denominator is 2147483647 / 2.5, truncated to 858993458.
      pair[0] = -2147483647;
      pair[1] = atLeastOne(toInt32(2147483647.0 / -x), x);
    }
  } else if (xf == static_cast<float>(toInt32(x))) {
    pair[0] = toInt32(x);
    pair[1] = 1;
  } else if (x < 1.0) {
    pair[0] = toInt32(x * 2147483647.0);
    pair[1] = 0x7FFFFFFF;
  } else {
    pair[0] = 0x7FFFFFFF;
    pair[1] = atLeastOne(toInt32(2147483647.0 / x), x);
  }
}

int TIFFWriteDirectoryTagCheckedRational(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                         double value) {
  static const char module[] = "TIFFWriteDirectoryTagCheckedRational";
  // The range and NaN tests come before the conversions because an unsigned rational has no form
  // for either. Since the outer writer returns early while counting, such a value fails only in
  // the pass that has an entry array.
  if (value < 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Negative value is illegal");
    return 0;
  }
  if (value != value) {
    TIFFErrorExt(tif->tif_clientdata, module, "Not-a-number value is illegal");
    return 0;
  }
  uint32 pair[2];
  // Negative zero passes the test above and compares equal to 0.0, so it is stored as plain 0/1.
  if (value == 0.0) {
    pair[0] = 0;
    pair[1] = 1;
  } else if (value <= 4294967295.0 && value == static_cast<double>(static_cast<uint32>(value))) {
    pair[0] = static_cast<uint32>(value);
    pair[1] = 1;
  } else if (value < 1.0) {
    pair[0] = toUInt32(value * 4294967295.0);
    pair[1] = 0xFFFFFFFFU;
  } else {
    pair[0] = 0xFFFFFFFFU;
    pair[1] = atLeastOne(toUInt32(4294967295.0 / value), value);
  }
  // One value made of two units, so the entry says count 1 while 8 bytes are written. That exceeds
  // the 4 bytes of a classic entry and goes out of line there, but fits inside a BigTIFF entry.
  return writeUnits(tif, ndir, dir, tag, TIFF_RATIONAL, 1, 2, pair);
}

int TIFFWriteDirectoryTagCheckedRationalArray(TIFF* tif, uint32* ndir, TIFFDirEntry* dir,
                                              uint16 tag, uint32 count, const float* value) {
  uint32 length;
  // Checking at 8 bytes per value also bounds count to 268435455, so 2 * count below stays within
  // 32 bits.
  if (!checkedLength(tif, tag, count, 8, &length)) return 0;
  // An empty array still asks for 8 bytes, so a null result can only mean that memory ran out.
  Owned<uint32> pairs(static_cast<uint32*>(_TIFFmalloc(length ? length : 8)));
  if (!pairs) return outOfMemory(tif, "TIFFWriteDirectoryTagCheckedRationalArray");
  // The pairs are built in host order. writeUnits swaps them afterwards as single 32-bit units
  // when the file needs it.
  for (uint32 i = 0; i < count; i++) rationalOf(value[i], pairs.get() + 2 * i);
  return writeUnits(tif, ndir, dir, tag, TIFF_RATIONAL, count, 2 * count, pairs.get());
}

int TIFFWriteDirectoryTagCheckedSrationalArray(TIFF* tif, uint32* ndir, TIFFDirEntry* dir,
                                               uint16 tag, uint32 count, const float* value) {
  uint32 length;
  // The same bound as in the unsigned version, and needed for the same reason: the doubled count
  // passed on below.
  if (!checkedLength(tif, tag, count, 8, &length)) return 0;
  Owned<int32> pairs(static_cast<int32*>(_TIFFmalloc(length ? length : 8)));
  if (!pairs) return outOfMemory(tif, "TIFFWriteDirectoryTagCheckedSrationalArray");
  for (uint32 i = 0; i < count; i++) srationalOf(value[i], pairs.get() + 2 * i);
  return writeUnits(tif, ndir, dir, tag, TIFF_SRATIONAL, count, 2 * count, pairs.get());
}

/* ---- Outer writers: count in the first pass, write in the second ---- */

/* In the counting pass (no entry array) a writer only counts its entry. */
inline bool countingPass(uint32* ndir, const TIFFDirEntry* dir) {
  // A null entry array is the only mark of the counting pass. A writer must call this before it
  // touches the array, and must add the same number of entries in both passes, because the array
  // is allocated from this count.
  if (dir != NULL) return false;
  (*ndir)++;
  return true;
}

#define VARNEX_OUTER_ARRAY(Kind, T)                                                       \
  int TIFFWriteDirectoryTag##Kind(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag, \
                                  uint32 count, const T* value) {                         \
    if (countingPass(ndir, dir)) return 1;                                                \
    return TIFFWriteDirectoryTagChecked##Kind(tif, ndir, dir, tag, count, value);         \
  }

// The counting pass returns before the checked writer runs, so errors of that writer, such as
// LONG8 values in a classic file or an oversized array, appear only when entries are placed.
VARNEX_OUTER_ARRAY(Ascii, char)
VARNEX_OUTER_ARRAY(UndefinedArray, uint8)
VARNEX_OUTER_ARRAY(ByteArray, uint8)
VARNEX_OUTER_ARRAY(SbyteArray, int8)
VARNEX_OUTER_ARRAY(ShortArray, uint16)
VARNEX_OUTER_ARRAY(SshortArray, int16)
VARNEX_OUTER_ARRAY(LongArray, uint32)
VARNEX_OUTER_ARRAY(SlongArray, int32)
VARNEX_OUTER_ARRAY(Long8Array, uint64)
VARNEX_OUTER_ARRAY(Slong8Array, int64)
VARNEX_OUTER_ARRAY(RationalArray, float)
VARNEX_OUTER_ARRAY(SrationalArray, float)
VARNEX_OUTER_ARRAY(FloatArray, float)
VARNEX_OUTER_ARRAY(DoubleArray, double)
VARNEX_OUTER_ARRAY(IfdArray, uint32)
#undef VARNEX_OUTER_ARRAY

#define VARNEX_OUTER_SCALAR(Kind, T)                                                      \
  int TIFFWriteDirectoryTag##Kind(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag, \
                                  T value) {                                              \
    if (countingPass(ndir, dir)) return 1;                                                \
    return TIFFWriteDirectoryTagChecked##Kind(tif, ndir, dir, tag, value);                \
  }

VARNEX_OUTER_SCALAR(Short, uint16)
VARNEX_OUTER_SCALAR(Long, uint32)
VARNEX_OUTER_SCALAR(Rational, double)
#undef VARNEX_OUTER_SCALAR

/* ---- Converting writers ---- */

int TIFFWriteDirectoryTagShortLong(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                   uint32 value) {
  // The type depends on the value, yet one entry results either way, so the count of the first
  // pass holds.
  if (countingPass(ndir, dir)) return 1;
  // 65535 is still written as SHORT and 65536 becomes LONG. Both fit inside the entry, so the
  // choice does not affect tif_dataoff.
  if (value <= 0xFFFF)
    return TIFFWriteDirectoryTagCheckedShort(tif, ndir, dir, tag, static_cast<uint16>(value));
  return TIFFWriteDirectoryTagCheckedLong(tif, ndir, dir, tag, value);
}

int TIFFWriteDirectoryTagShortPerSample(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                        uint16 value) {
  if (countingPass(ndir, dir)) return 1;
  // The one stored value is repeated for each sample. With 3 samples of 8 bits the entry reads 8,
  // 8, 8, which is 6 bytes: out of line in a classic file, inside the entry in BigTIFF.
  const uint16 n = tif->tif_dir.td_samplesperpixel;
  Owned<uint16> values(static_cast<uint16*>(_TIFFmalloc(n ? n * (tmsize_t)sizeof(uint16) : 2)));
  if (!values) return outOfMemory(tif, "TIFFWriteDirectoryTagShortPerSample");
  for (uint16 i = 0; i < n; i++) values.get()[i] = value;
  return TIFFWriteDirectoryTagCheckedShortArray(tif, ndir, dir, tag, n, values.get());
}

int8 TIFFClampDoubleToInt8(double val) {
  if (val > 127) return 127;
  if (val < -128 || val != val) return -128;
  return static_cast<int8>(val);
}
int16 TIFFClampDoubleToInt16(double val) {
  if (val > 32767) return 32767;
  if (val < -32768 || val != val) return -32768;
  return static_cast<int16>(val);
}
int32 TIFFClampDoubleToInt32(double val) {
  if (val > 2147483647) return 2147483647;
  if (val < -2147483648.0 || val != val) return -2147483647 - 1;
  return static_cast<int32>(val);
}
uint8 TIFFClampDoubleToUInt8(double val) {
  // NaN fails this test and is caught by the next line, which sends it to the upper bound.
  if (val < 0) return 0;
  if (val > 255 || val != val) return 255;
  return static_cast<uint8>(val);
}
uint16 TIFFClampDoubleToUInt16(double val) {
  if (val < 0) return 0;
  if (val > 65535 || val != val) return 65535;
  return static_cast<uint16>(val);
}
uint32 TIFFClampDoubleToUInt32(double val) {
  if (val < 0) return 0;
  if (val > 4294967295.0 || val != val) return 0xFFFFFFFFU;
  return static_cast<uint32>(val);
}

/* Converts the values with `clamp` into `buf` and writes them with `writer`. */
template <class T, class Clamp, class Writer>
int clampAndWrite(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag, uint32 count,
                  const double* value, void* buf, Clamp clamp, Writer writer) {
  // buf must hold count elements of T. The caller reserves 8 bytes per value, enough for every
  // type it passes.
  T* out = static_cast<T*>(buf);
  for (uint32 i = 0; i < count; i++) out[i] = clamp(value[i]);
  // In the counting pass dir is null and the writer merely counts, so the converted values are
  // dropped and computed again in the second pass.
  return writer(tif, ndir, dir, tag, count, out);
}

/* SMinSampleValue and SMaxSampleValue, typed by the sample format. Converts in both
 * passes, so an unusable sample format already fails the counting pass. */
int TIFFWriteDirectoryTagSampleformatArray(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                           uint32 count, const double* value) {
  const TIFFDirectory* td = &tif->tif_dir;
  Owned<void> buf(_TIFFmalloc(count ? static_cast<tmsize_t>(count) * 8 : 8));
  if (!buf) return outOfMemory(tif, "TIFFWriteDirectoryTagSampleformatArray");
  void* b = buf.get();
  const uint16 bps = td->td_bitspersample;
  // The file type follows the declared format and sample width: unsigned 12-bit samples give
  // SHORT, signed 8-bit samples give SBYTE. Integer samples of more than 16 bits are clamped to 32
  // bits.
  switch (td->td_sampleformat) {
    case SAMPLEFORMAT_UINT:
      if (bps <= 8)
        return clampAndWrite<uint8>(tif, ndir, dir, tag, count, value, b, TIFFClampDoubleToUInt8,
                                    TIFFWriteDirectoryTagByteArray);
      if (bps <= 16)
        return clampAndWrite<uint16>(tif, ndir, dir, tag, count, value, b, TIFFClampDoubleToUInt16,
                                     TIFFWriteDirectoryTagShortArray);
      return clampAndWrite<uint32>(tif, ndir, dir, tag, count, value, b, TIFFClampDoubleToUInt32,
                                   TIFFWriteDirectoryTagLongArray);
    case SAMPLEFORMAT_INT:
      if (bps <= 8)
        return clampAndWrite<int8>(tif, ndir, dir, tag, count, value, b, TIFFClampDoubleToInt8,
                                   TIFFWriteDirectoryTagSbyteArray);
      if (bps <= 16)
        return clampAndWrite<int16>(tif, ndir, dir, tag, count, value, b, TIFFClampDoubleToInt16,
                                    TIFFWriteDirectoryTagSshortArray);
      return clampAndWrite<int32>(tif, ndir, dir, tag, count, value, b, TIFFClampDoubleToInt32,
                                  TIFFWriteDirectoryTagSlongArray);
    case SAMPLEFORMAT_IEEEFP:
      if (bps <= 32)
        return clampAndWrite<float>(tif, ndir, dir, tag, count, value, b, _TIFFClampDoubleToFloat,
                                    TIFFWriteDirectoryTagFloatArray);
      // The values are doubles already, so they go out unconverted and the buffer stays unused.
      return TIFFWriteDirectoryTagDoubleArray(tif, ndir, dir, tag, count, value);
    default:
      return 0;
  }
}

/* Whether byte counts of striles of `strile_size` uncompressed bytes need a type wider
 * than the one `uncompressed_threshold` bounds. Compressed data is assumed to shrink at
 * most tenfold, schemes of unknown behaviour are taken to need the wider type. */
bool _WriteAsType(TIFF* tif, uint64 strile_size, uint64 uncompressed_threshold) {
  // The bound depends on how far the stored size can be predicted. A strile of 8192 raw bytes
  // against 0xFFFF stays narrow when uncompressed, but with LZW it reaches 65535 / 10 = 6553 and
  // gets the wider type. That margin allows for encoded data that comes out larger than its input.
  switch (tif->tif_dir.td_compression) {
    case COMPRESSION_NONE:
      return strile_size > uncompressed_threshold;
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_ADOBE_DEFLATE:
    case 34887:
    case 34925:
    case 50000:
    case 50001:
      return strile_size >= uncompressed_threshold / 10;
    default:
      return true;
  }
}
// Asks whether 32 bits may be too few; TIFFWriteDirectoryTagLongLong8Array asks this only for
// BigTIFF. WriteAsLong4 puts the same question for 16 bits, and is asked second.
bool WriteAsLong8(TIFF* tif, uint64 strile_size) {
  return _WriteAsType(tif, strile_size, 0xFFFFFFFFU);
}
bool WriteAsLong4(TIFF* tif, uint64 strile_size) { return _WriteAsType(tif, strile_size, 0xFFFF); }

/* The size test of a strile array: byte-count arrays of more than one strile are typed by
 * the strile size, everything else needs the widest type. */
bool strileArrayNeeds(TIFF* tif, uint16 tag, uint64 count, bool (*test)(TIFF*, uint64)) {
  // The size of a full strip stands for the whole array, so the actual byte counts are not scanned
  // here. The narrowing loop of the writer still checks each one.
  if (count > 1 && tag == TIFFTAG_STRIPBYTECOUNTS) return test(tif, TIFFStripSize64(tif));
  if (count > 1 && tag == TIFFTAG_TILEBYTECOUNTS) return test(tif, TIFFTileSize64(tif));
  // Offsets come here because they depend on the position in the file and not on the strile size.
  // So does a single byte count, which fits inside the entry in any of the types.
  return true;
}

// Stores 64-bit values in the narrowest type the rules above permit: LONG8 only in BigTIFF,
// otherwise LONG or SHORT. The type is chosen from the strile size before the values are seen, so
// a value that does not fit makes the write fail and is not truncated.
int TIFFWriteDirectoryTagLongLong8Array(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                        uint32 count, const uint64* value) {
  static const char module[] = "TIFFWriteDirectoryTagLongLong8Array";
  if (countingPass(ndir, dir)) return 1;
  // With deferred arrays an empty entry of type 0, count 0 and offset 0 keeps the tag's place in
  // the directory. writeDirectory records it, and _TIFFRewriteField recognises these three zeros
  // when the real array arrives.
  if (tif->tif_dir.td_deferstrilearraywriting)
    return TIFFWriteDirectoryTagData(tif, ndir, dir, tag, TIFF_NOTYPE, 0, 0, NULL);
  if (isBig(tif) && strileArrayNeeds(tif, tag, count, WriteAsLong8))
    return TIFFWriteDirectoryTagCheckedLong8Array(tif, ndir, dir, tag, count, value);

  // Two cases arrive here: a classic file, and a BigTIFF file whose byte counts were judged to fit
  // 32 bits. For offsets in a classic file the answer is true, so they become LONG.
  const bool as_long = strileArrayNeeds(tif, tag, count, WriteAsLong4);
  const tmsize_t width = as_long ? 4 : 2;
  Owned<void> narrow(_TIFFmalloc(count ? width * count : width));
  if (!narrow) return outOfMemory(tif, module);
  if (as_long) {
    uint32* p = static_cast<uint32*>(narrow.get());
    for (uint32 i = 0; i < count; i++) {
      // Tested per value, since an offset past 4 GB can occur in a file whose type was chosen from
      // the strile size alone.
      if (value[i] > 0xFFFFFFFFU) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Attempt to write value larger than 0xFFFFFFFF in LONG array.");
        return 0;
      }
      p[i] = static_cast<uint32>(value[i]);
    }
    return TIFFWriteDirectoryTagCheckedLongArray(tif, ndir, dir, tag, count, p);
  }
  uint16* p = static_cast<uint16*>(narrow.get());
  for (uint32 i = 0; i < count; i++) {
    // Reached when the strile size suggested that 16 bits suffice. A strile that turned out to be
    // larger than 65535 bytes ends the write here with a message.
    if (value[i] > 0xFFFF) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Attempt to write value larger than 0xFFFF in SHORT array.");
      return 0;
    }
    p[i] = static_cast<uint16>(value[i]);
  }
  return TIFFWriteDirectoryTagCheckedShortArray(tif, ndir, dir, tag, count, p);
}

/* Narrows 64-bit offsets for a classic file; `message` reports the first that does not
 * fit. */
uint32* narrowOffsets(TIFF* tif, const char* module, const char* message, uint32 count,
                      const uint64* value) {
  // The array returned belongs to the caller, who wraps it in Owned; on failure it is freed here
  // and NULL comes back after a message. An empty input still gets a real allocation, so NULL can
  // only mean failure.
  uint32* p = static_cast<uint32*>(_TIFFmalloc(count ? 4 * (tmsize_t)count : 4));
  if (!p) {
    outOfMemory(tif, module);
    return NULL;
  }
  for (uint32 i = 0; i < count; i++) {
    if (value[i] > 0xFFFFFFFFU) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s", message);
      _TIFFfree(p);
      return NULL;
    }
    p[i] = static_cast<uint32>(value[i]);
  }
  return p;
}

int TIFFWriteDirectoryTagIfdIfd8Array(TIFF* tif, uint32* ndir, TIFFDirEntry* dir, uint16 tag,
                                      uint32 count, const uint64* value) {
  static const char module[] = "TIFFWriteDirectoryTagIfdIfd8Array";
  if (countingPass(ndir, dir)) return 1;
  // BigTIFF stores the offsets as IFD8 unchanged. A classic file needs the 32-bit IFD type, and a
  // single offset that does not fit rejects the whole entry.
  if (isBig(tif)) return TIFFWriteDirectoryTagCheckedIfd8Array(tif, ndir, dir, tag, count, value);
  Owned<uint32> p(narrowOffsets(
      tif, module, "Attempt to write value larger than 0xFFFFFFFF in Classic TIFF file.", count,
      value));
  if (!p) return 0;
  return TIFFWriteDirectoryTagCheckedIfdArray(tif, ndir, dir, tag, count, p.get());
}

int TIFFWriteDirectoryTagColormap(TIFF* tif, uint32* ndir, TIFFDirEntry* dir) {
  if (countingPass(ndir, dir)) return 1;
  const TIFFDirectory* td = &tif->tif_dir;
  // Each of the three maps has 2 to the power of the sample width entries, so the limit of 16
  // keeps the shift and the allocation bounded.
  if (td->td_bitspersample > 16) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFWriteDirectoryTagColormap",
                 "Cannot write a colormap for %u bits per sample", td->td_bitspersample);
    return 0;
  }
  const uint32 n = 1U << td->td_bitspersample;
  Owned<uint16> map(static_cast<uint16*>(_TIFFmalloc(3 * (tmsize_t)n * 2)));
  if (!map) return outOfMemory(tif, "TIFFWriteDirectoryTagColormap");
  // The maps are laid end to end, one colour after the other and not interleaved. With 8 bits, n
  // is 256: they start at elements 0, 256 and 512, and the entry has 768 values.
  for (int c = 0; c < 3; c++) _TIFFmemcpy(map.get() + c * n, td->td_colormap[c], n * 2);
  return TIFFWriteDirectoryTagCheckedShortArray(tif, ndir, dir, TIFFTAG_COLORMAP, 3 * n, map.get());
}

int TIFFWriteDirectoryTagTransferfunction(TIFF* tif, uint32* ndir, TIFFDirEntry* dir) {
  if (countingPass(ndir, dir)) return 1;
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_bitspersample > 16) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFWriteDirectoryTagTransferfunction",
                 "Cannot write a transfer function for %u bits per sample", td->td_bitspersample);
    return 0;
  }
  const uint32 n = 1U << td->td_bitspersample;
  const tmsize_t bytes = static_cast<tmsize_t>(n) * 2;
  uint16* const* tf = td->td_transferfunction;
  // Extra samples have no curve, so four samples of which one is extra leave 3. At most three
  // curves are held, hence the cap below.
  uint16 k = static_cast<uint16>(td->td_samplesperpixel - td->td_extrasamples);
  if (k > 3) k = 3;
  // Curves equal to the first are dropped from the end. Three identical ones go from 3 to 2 here
  // and from 2 to 1 on the next line, and a single table is written. The null tests come first so
  // that a missing curve is not compared.
  if (k == 3 && (tf[2] == NULL || _TIFFmemcmp(tf[0], tf[2], bytes) == 0)) k = 2;
  if (k == 2 && (tf[1] == NULL || _TIFFmemcmp(tf[0], tf[1], bytes) == 0)) k = 1;
  // The entry was already counted, so at least one curve is written even when no colour samples
  // remain.
  if (k == 0) k = 1;
  if (k == 1)
    return TIFFWriteDirectoryTagCheckedShortArray(tif, ndir, dir, TIFFTAG_TRANSFERFUNCTION, n,
                                                  tf[0]);
  // Several curves have to be joined into one block, because an entry refers to a single run of
  // values.
  Owned<uint16> curves(static_cast<uint16*>(_TIFFmalloc(k * bytes)));
  if (!curves) return outOfMemory(tif, "TIFFWriteDirectoryTagTransferfunction");
  for (uint16 c = 0; c < k; c++) _TIFFmemcpy(curves.get() + c * n, tf[c], bytes);
  return TIFFWriteDirectoryTagCheckedShortArray(tif, ndir, dir, TIFFTAG_TRANSFERFUNCTION, k * n,
                                                curves.get());
}

int TIFFWriteDirectoryTagSubifd(TIFF* tif, uint32* ndir, TIFFDirEntry* dir) {
  static const char module[] = "TIFFWriteDirectoryTagSubifd";
  const TIFFDirectory* td = &tif->tif_dir;
  // This test precedes countingPass, so an empty list adds no entry in either pass and the two
  // counts agree.
  if (td->td_nsubifd == 0) return 1;
  if (countingPass(ndir, dir)) return 1;
  // Saved now because writing the array moves tif_dataoff on, and this is where the array will
  // begin.
  const uint64 dataoff = tif->tif_dataoff;
  int ok;
  if (isBig(tif)) {
    ok = TIFFWriteDirectoryTagCheckedIfd8Array(tif, ndir, dir, TIFFTAG_SUBIFD, td->td_nsubifd,
                                               td->td_subifd);
  } else {
    Owned<uint32> p(
        narrowOffsets(tif, module, "Illegal value for SubIFD tag", td->td_nsubifd, td->td_subifd));
    if (!p) return 0;
    ok = TIFFWriteDirectoryTagCheckedIfdArray(tif, ndir, dir, TIFFTAG_SUBIFD, td->td_nsubifd,
                                              p.get());
  }
  if (!ok) return 0;
  // From here on, the next td_nsubifd image directories are children: TIFFLinkDirectory stores
  // their offsets in the slots of this array and not in the main chain.
  tif->tif_flags |= TIFF_WRITINGSUBIFD;
  tif->tif_nsubifd = td->td_nsubifd;
  // Two or more offsets exceed the entry in both formats and lie at dataoff. A single one sits
  // inside the entry, whose position is unknown until all tags are sorted in, so 0 tells
  // writeDirectory to work it out.
  tif->tif_subifdoff = td->td_nsubifd == 1 ? 0 : dataoff;
  return 1;
}

/* ---- The directory ---- */

/* Writes every entry of the current directory (dir present) or counts them (dir absent). */
int writeEntries(TIFF* tif, int isimage, uint32* ndir, TIFFDirEntry* dir) {
  static const char module[] = "TIFFWriteDirectorySec";
  TIFFDirectory* td = &tif->tif_dir;
  *ndir = 0;
  // Custom directories skip all image and codec fields and consist of the custom values alone.
  if (isimage) {
    if (TIFFFieldSet(tif, FIELDBIT_IMAGEDIMENSIONS)) {
      if (!TIFFWriteDirectoryTagShortLong(tif, ndir, dir, TIFFTAG_IMAGEWIDTH, td->td_imagewidth) ||
          !TIFFWriteDirectoryTagShortLong(tif, ndir, dir, TIFFTAG_IMAGELENGTH, td->td_imagelength))
        return 0;
    }
    if (TIFFFieldSet(tif, FIELDBIT_TILEDIMENSIONS)) {
      if (!TIFFWriteDirectoryTagShortLong(tif, ndir, dir, TIFFTAG_TILEWIDTH, td->td_tilewidth) ||
          !TIFFWriteDirectoryTagShortLong(tif, ndir, dir, TIFFTAG_TILELENGTH, td->td_tilelength))
        return 0;
    }
    if (TIFFFieldSet(tif, FIELDBIT_RESOLUTION)) {
      if (!TIFFWriteDirectoryTagRational(tif, ndir, dir, TIFFTAG_XRESOLUTION, td->td_xresolution) ||
          !TIFFWriteDirectoryTagRational(tif, ndir, dir, TIFFTAG_YRESOLUTION, td->td_yresolution))
        return 0;
    }
    if (TIFFFieldSet(tif, FIELDBIT_POSITION)) {
      if (!TIFFWriteDirectoryTagRational(tif, ndir, dir, TIFFTAG_XPOSITION, td->td_xposition) ||
          !TIFFWriteDirectoryTagRational(tif, ndir, dir, TIFFTAG_YPOSITION, td->td_yposition))
        return 0;
    }
    struct ShortField {
      int bit;
      uint16 tag;
      uint16 value;
      bool per_sample;
    };
    // Only the sample width is repeated for each sample. The other fields in this table describe
    // the image as a whole and are written once.
    const ShortField shorts[] = {
        {FIELDBIT_BITSPERSAMPLE, TIFFTAG_BITSPERSAMPLE, td->td_bitspersample, true},
        {FIELDBIT_COMPRESSION, TIFFTAG_COMPRESSION, td->td_compression, false},
        {FIELDBIT_PHOTOMETRIC, TIFFTAG_PHOTOMETRIC, td->td_photometric, false},
        {FIELDBIT_THRESHHOLDING, TIFFTAG_THRESHHOLDING, td->td_threshholding, false},
        {FIELDBIT_FILLORDER, TIFFTAG_FILLORDER, td->td_fillorder, false},
        {FIELDBIT_ORIENTATION, TIFFTAG_ORIENTATION, td->td_orientation, false},
        {FIELDBIT_SAMPLESPERPIXEL, TIFFTAG_SAMPLESPERPIXEL, td->td_samplesperpixel, false},
    };
    if (TIFFFieldSet(tif, FIELDBIT_SUBFILETYPE) &&
        !TIFFWriteDirectoryTagLong(tif, ndir, dir, TIFFTAG_SUBFILETYPE, td->td_subfiletype))
      return 0;
    for (const ShortField& f : shorts) {
      // Only fields marked as set are written. The marks must not change between the two passes,
      // or the entry array would have the wrong size.
      if (!TIFFFieldSet(tif, f.bit)) continue;
      const int ok = f.per_sample
                         ? TIFFWriteDirectoryTagShortPerSample(tif, ndir, dir, f.tag, f.value)
                         : TIFFWriteDirectoryTagShort(tif, ndir, dir, f.tag, f.value);
      if (!ok) return 0;
    }
    if (TIFFFieldSet(tif, FIELDBIT_ROWSPERSTRIP) &&
        !TIFFWriteDirectoryTagShortLong(tif, ndir, dir, TIFFTAG_ROWSPERSTRIP, td->td_rowsperstrip))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_MINSAMPLEVALUE) &&
        !TIFFWriteDirectoryTagShortPerSample(tif, ndir, dir, TIFFTAG_MINSAMPLEVALUE,
                                             td->td_minsamplevalue))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_MAXSAMPLEVALUE) &&
        !TIFFWriteDirectoryTagShortPerSample(tif, ndir, dir, TIFFTAG_MAXSAMPLEVALUE,
                                             td->td_maxsamplevalue))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_PLANARCONFIG) &&
        !TIFFWriteDirectoryTagShort(tif, ndir, dir, TIFFTAG_PLANARCONFIG, td->td_planarconfig))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_RESOLUTIONUNIT) &&
        !TIFFWriteDirectoryTagShort(tif, ndir, dir, TIFFTAG_RESOLUTIONUNIT, td->td_resolutionunit))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_PAGENUMBER) &&
        !TIFFWriteDirectoryTagShortArray(tif, ndir, dir, TIFFTAG_PAGENUMBER, 2, td->td_pagenumber))
      return 0;
    // The tag follows the layout: the same two arrays are written as tile or strip entries
    // depending on isTiled. td_nstrips is the length in both cases.
    if (TIFFFieldSet(tif, FIELDBIT_STRIPBYTECOUNTS) &&
        !TIFFWriteDirectoryTagLongLong8Array(
            tif, ndir, dir, isTiled(tif) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
            td->td_nstrips, strileByteCounts(tif)))
      return 0;
    // A strip image without an offset array gets no offsets entry at all. The test gives the same
    // answer in both passes, so the count stays right.
    if (TIFFFieldSet(tif, FIELDBIT_STRIPOFFSETS) && (isTiled(tif) || strileOffsets(tif)) &&
        !TIFFWriteDirectoryTagLongLong8Array(
            tif, ndir, dir, isTiled(tif) ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS,
            td->td_nstrips, strileOffsets(tif)))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_COLORMAP) && !TIFFWriteDirectoryTagColormap(tif, ndir, dir))
      return 0;
    // The count is tested as well as the mark, so a field set to zero extra samples leaves no
    // empty entry.
    if (TIFFFieldSet(tif, FIELDBIT_EXTRASAMPLES) && td->td_extrasamples &&
        !TIFFWriteDirectoryTagShortArray(tif, ndir, dir, TIFFTAG_EXTRASAMPLES, td->td_extrasamples,
                                         td->td_sampleinfo))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_SAMPLEFORMAT) &&
        !TIFFWriteDirectoryTagShortPerSample(tif, ndir, dir, TIFFTAG_SAMPLEFORMAT,
                                             td->td_sampleformat))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_SMINSAMPLEVALUE) &&
        !TIFFWriteDirectoryTagSampleformatArray(tif, ndir, dir, TIFFTAG_SMINSAMPLEVALUE,
                                                td->td_samplesperpixel, td->td_sminsamplevalue))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_SMAXSAMPLEVALUE) &&
        !TIFFWriteDirectoryTagSampleformatArray(tif, ndir, dir, TIFFTAG_SMAXSAMPLEVALUE,
                                                td->td_samplesperpixel, td->td_smaxsamplevalue))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_IMAGEDEPTH) &&
        !TIFFWriteDirectoryTagLong(tif, ndir, dir, TIFFTAG_IMAGEDEPTH, td->td_imagedepth))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_TILEDEPTH) &&
        !TIFFWriteDirectoryTagLong(tif, ndir, dir, TIFFTAG_TILEDEPTH, td->td_tiledepth))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_HALFTONEHINTS) &&
        !TIFFWriteDirectoryTagShortArray(tif, ndir, dir, TIFFTAG_HALFTONEHINTS, 2,
                                         td->td_halftonehints))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_YCBCRSUBSAMPLING) &&
        !TIFFWriteDirectoryTagShortArray(tif, ndir, dir, TIFFTAG_YCBCRSUBSAMPLING, 2,
                                         td->td_ycbcrsubsampling))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_YCBCRPOSITIONING) &&
        !TIFFWriteDirectoryTagShort(tif, ndir, dir, TIFFTAG_YCBCRPOSITIONING,
                                    td->td_ycbcrpositioning))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_REFBLACKWHITE) &&
        !TIFFWriteDirectoryTagRationalArray(tif, ndir, dir, TIFFTAG_REFERENCEBLACKWHITE, 6,
                                            td->td_refblackwhite))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_TRANSFERFUNCTION) &&
        !TIFFWriteDirectoryTagTransferfunction(tif, ndir, dir))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_INKNAMES) &&
        !TIFFWriteDirectoryTagAscii(tif, ndir, dir, TIFFTAG_INKNAMES,
                                    static_cast<uint32>(td->td_inknameslen), td->td_inknames))
      return 0;
    if (TIFFFieldSet(tif, FIELDBIT_SUBIFD) && !TIFFWriteDirectoryTagSubifd(tif, ndir, dir))
      return 0;

    /* Codec-private fields. */
    for (size_t i = 0; i < tif->tif_nfields; i++) {
      const TIFFField* fip = tif->tif_fields[i];
      // Bits below FIELDBIT_CODEC belong to the fields handled above, and skipping them here
      // avoids writing a tag twice.
      if (fip->field_bit < FIELDBIT_CODEC || !TIFFFieldSet(tif, fip->field_bit)) continue;
      const uint16 tag = static_cast<uint16>(fip->field_tag);
      int ok;
      // The getter type decides which arguments TIFFGetField must be given, as it fills them
      // through a variable argument list. A kind without a case here cannot be fetched and fails
      // the directory, already in the counting pass.
      switch (fip->get_field_type) {
        case TIFF_SETGET_ASCII: {
          char* s = NULL;
          TIFFGetField(tif, fip->field_tag, &s);
          // The terminating zero is part of the stored count, so "abc" is written with count 4. A
          // field that yields no string is written with count 0.
          ok = TIFFWriteDirectoryTagAscii(tif, ndir, dir, tag,
                                          s ? static_cast<uint32>(strlen(s) + 1) : 0, s);
          break;
        }
        case TIFF_SETGET_UINT16: {
          uint16 v = 0;
          TIFFGetField(tif, fip->field_tag, &v);
          ok = TIFFWriteDirectoryTagShort(tif, ndir, dir, tag, v);
          break;
        }
        case TIFF_SETGET_UINT32: {
          uint32 v = 0;
          TIFFGetField(tif, fip->field_tag, &v);
          ok = TIFFWriteDirectoryTagLong(tif, ndir, dir, tag, v);
          break;
        }
        case TIFF_SETGET_C32_UINT8: {
          uint32 n = 0;
          uint8* p = NULL;
          TIFFGetField(tif, fip->field_tag, &n, &p);
          ok = TIFFWriteDirectoryTagUndefinedArray(tif, ndir, dir, tag, n, p);
          break;
        }
        default:
          TIFFErrorExt(tif->tif_clientdata, module, "Cannot write tag %d (%s)",
                       static_cast<int>(fip->field_tag),
                       fip->field_name ? fip->field_name : "unknown");
          return 0;
      }
      if (!ok) return 0;
    }
  }

  /* Custom values, in both kinds of directory. */
  for (int i = 0; i < td->td_customValueCount; i++) {
    // Values are read according to the registered field type, which must match how the array was
    // stored in memory. Rationals are held as floats and turned into pairs only by their writers.
    const TIFFTagValue* tv = &td->td_customValues[i];
    const uint16 tag = static_cast<uint16>(tv->info->field_tag);
    const uint32 count = static_cast<uint32>(tv->count);
    const void* v = tv->value;
    int ok;
    switch (tv->info->field_type) {
      case TIFF_ASCII:
        ok = TIFFWriteDirectoryTagAscii(tif, ndir, dir, tag, count, static_cast<const char*>(v));
        break;
      case TIFF_UNDEFINED:
        ok = TIFFWriteDirectoryTagUndefinedArray(tif, ndir, dir, tag, count,
                                                 static_cast<const uint8*>(v));
        break;
      case TIFF_BYTE:
        ok = TIFFWriteDirectoryTagByteArray(tif, ndir, dir, tag, count,
                                            static_cast<const uint8*>(v));
        break;
      case TIFF_SBYTE:
        ok = TIFFWriteDirectoryTagSbyteArray(tif, ndir, dir, tag, count,
                                             static_cast<const int8*>(v));
        break;
      case TIFF_SHORT:
        ok = TIFFWriteDirectoryTagShortArray(tif, ndir, dir, tag, count,
                                             static_cast<const uint16*>(v));
        break;
      case TIFF_SSHORT:
        ok = TIFFWriteDirectoryTagSshortArray(tif, ndir, dir, tag, count,
                                              static_cast<const int16*>(v));
        break;
      case TIFF_LONG:
        ok = TIFFWriteDirectoryTagLongArray(tif, ndir, dir, tag, count,
                                            static_cast<const uint32*>(v));
        break;
      case TIFF_SLONG:
        ok = TIFFWriteDirectoryTagSlongArray(tif, ndir, dir, tag, count,
                                             static_cast<const int32*>(v));
        break;
      case TIFF_LONG8:
        // These 64-bit integers are not narrowed, so in a classic file the checked writer rejects
        // them. The TIFF_IFD8 case below goes through a writer that converts to 32-bit offsets
        // instead.
        ok = TIFFWriteDirectoryTagLong8Array(tif, ndir, dir, tag, count,
                                             static_cast<const uint64*>(v));
        break;
      case TIFF_SLONG8:
        ok = TIFFWriteDirectoryTagSlong8Array(tif, ndir, dir, tag, count,
                                              static_cast<const int64*>(v));
        break;
      case TIFF_RATIONAL:
        ok = TIFFWriteDirectoryTagRationalArray(tif, ndir, dir, tag, count,
                                                static_cast<const float*>(v));
        break;
      case TIFF_SRATIONAL:
        ok = TIFFWriteDirectoryTagSrationalArray(tif, ndir, dir, tag, count,
                                                 static_cast<const float*>(v));
        break;
      case TIFF_FLOAT:
        ok = TIFFWriteDirectoryTagFloatArray(tif, ndir, dir, tag, count,
                                             static_cast<const float*>(v));
        break;
      case TIFF_DOUBLE:
        ok = TIFFWriteDirectoryTagDoubleArray(tif, ndir, dir, tag, count,
                                              static_cast<const double*>(v));
        break;
      case TIFF_IFD:
        ok = TIFFWriteDirectoryTagIfdArray(tif, ndir, dir, tag, count,
                                           static_cast<const uint32*>(v));
        break;
      case TIFF_IFD8:
        ok = TIFFWriteDirectoryTagIfdIfd8Array(tif, ndir, dir, tag, count,
                                               static_cast<const uint64*>(v));
        break;
      default:
        TIFFErrorExt(tif->tif_clientdata, module, "Cannot write tag %u: unsupported field type %d",
                     tag, static_cast<int>(tv->info->field_type));
        return 0;
    }
    if (!ok) return 0;
  }
  return 1;
}

/* ---- The chain ---- */

uint64 firstDirOffset(const TIFF* tif) {
  // Reads the header held in memory, which writePendingLink updates whenever it changes the one in
  // the file. 0 means that the file has no directory yet.
  return isBig(tif) ? tif->tif_header.big.tiff_diroff : tif->tif_header.classic.tiff_diroff;
}

/* Writes `value` as a 4-byte (classic) or 8-byte (BigTIFF) offset at `pos`. */
int writeOffsetAt(TIFF* tif, uint64 pos, uint64 value) {
  // The width of the write is that of the link, so the neighbouring bytes are untouched. In a
  // classic file the value must already fit 32 bits; the directory offsets passed here come from
  // evenEndOfFile, which checks that.
  if (!SeekOK(tif, pos)) return 0;
  if (isBig(tif)) {
    uint64 v = value;
    if (isSwapped(tif)) TIFFSwabLong8(&v);
    return WriteOK(tif, &v, 8);
  }
  uint32 v = static_cast<uint32>(value);
  if (isSwapped(tif)) TIFFSwabLong(&v);
  return WriteOK(tif, &v, 4);
}

/* Walks the main chain from the directory at `start` (0: the first one) to the directory
 * whose link equals `target`, and returns the file position of that link in *linkpos.
 * Fails with a message on a read error, on a chain that loops back on itself, and when the
 * chain ends (a link of 0) before the link sought is met. Loops are found by Brent's
 * method: no memory, O(length) reads. */
int findLink(TIFF* tif, const char* module, uint64 target, uint64* linkpos, uint64 start = 0) {
  const bool big = isBig(tif);
  uint64 off = start != 0 ? start : firstDirOffset(tif);
  // saved is the directory the walk is compared with, and power is the number of steps until it is
  // moved forward. For A to B to C and back to B, saved becomes B after one step, and the link in
  // C then equals it.
  uint64 saved = off;
  uint64 power = 1, steps = 0;
  for (;;) {
    uint16 count16 = 0;
    uint64 count = 0;
    if (big) {
      if (!SeekOK(tif, off) || !ReadOK(tif, &count, 8)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory count");
        return 0;
      }
      if (isSwapped(tif)) TIFFSwabLong8(&count);
      // A directory with more entries is refused here just as writeDirectory refuses to create
      // one. It also keeps a damaged count from sending the walk to a wild position.
      if (count > 0xFFFF) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Sanity check on tag count failed, likely corrupt TIFF");
        return 0;
      }
    } else {
      if (!SeekOK(tif, off) || !ReadOK(tif, &count16, 2)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory count");
        return 0;
      }
      if (isSwapped(tif)) TIFFSwabShort(&count16);
      count = count16;
    }
    // The link follows the entries: a classic directory at offset 8 with 10 entries has it at 8 +
    // 2 + 120 = 130. BigTIFF uses an 8-byte count and 20-byte entries.
    const uint64 pos = big ? off + 8 + 20 * (count & 0xFFFF) : off + 2 + 12 * count;
    uint64 next = 0;
    bool read_ok;
    if (big) {
      read_ok = SeekOK(tif, pos) && ReadOK(tif, &next, 8);
      if (isSwapped(tif)) TIFFSwabLong8(&next);
    } else {
      uint32 next32 = 0;
      read_ok = SeekOK(tif, pos) && ReadOK(tif, &next32, 4);
      if (isSwapped(tif)) TIFFSwabLong(&next32);
      next = next32;
    }
    if (!read_ok) {
      TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory link");
      return 0;
    }
    // Compared before the test for 0, because the target may itself be 0: that is how
    // TIFFLinkDirectory asks for the end of the chain.
    if (next == target) {
      *linkpos = pos;
      return 1;
    }
    if (next == 0) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Directory at offset %" PRIu64 " is not in the main chain of directories",
                   target);
      return 0;
    }
    if (next == saved) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Directory chain loops back to the directory at offset %" PRIu64, next);
      return 0;
    }
    // The comparison point moves after 1, 2, 4, 8 steps and so on. It thus lands inside any loop
    // sooner or later, and stays there long enough for the walk to come round to it.
    if (++steps == power) {
      saved = next;
      power *= 2;
      steps = 0;
    }
    off = next;
  }
}

/* End of the file rounded up to even, where a new directory goes; 0 when the stream cannot
 * tell or the offset does not fit a classic file (reported). */
uint64 evenEndOfFile(TIFF* tif, const char* module) {
  // Directories are appended, so the present end of the file decides the position. Nothing else
  // may be written between this call and the directory's own data.
  const uint64 end = TIFFSeekFile(tif, 0, SEEK_END);
  if (end == TIFF_UINT64_MAX) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot seek to the end of the file");
    return 0;
  }
  // An end of 1001 gives 1002, which leaves one byte unused in front of the directory.
  const uint64 off = evenUp(end);
  if (!isBig(tif) && off > 0xFFFFFFFFU) {
    TIFFErrorExt(tif->tif_clientdata, module, "Maximum TIFF file size exceeded");
    return 0;
  }
  return off;
}

/* Where the offset of a directory being placed is to be stored. The place is found (by
 * reading only) before anything of the directory is written, and the offset is stored
 * only once the directory is in the file: a failed write never leaves a link to a
 * directory that is not there, nor cuts the chain. */
struct PendingLink {
  // kNone stays for custom directories, which nothing in the file links to, and for a directory
  // overwritten in place, to which the existing link already leads.
  enum Kind { kNone, kHeader, kChain, kSubifd } kind = kNone;
  uint64 pos = 0;            /* file position of the link or slot (kChain, kSubifd) */
  bool appends = false;      /* the directory goes at the end of the main chain */
  const char* module = NULL; /* module of the messages */
  const char* header_message = "Error writing TIFF header";
};

/* TIFFLinkDirectory, first half: a new image directory goes at the end of the file and is
 * linked into the next SubIFD slot of its parent, or from the header, or from the last
 * directory of the chain. Consumes the SubIFD slot. */
int TIFFLinkDirectory(TIFF* tif, PendingLink* link) {
  // Only for a directory that has no place yet, that is with tif_diroff 0. A pending SubIFD slot
  // goes before the main chain, so children written right after their parent do not show up among
  // the top-level directories.
  static const char module[] = "TIFFLinkDirectory";
  const uint64 diroff = evenEndOfFile(tif, module);
  if (diroff == 0) return 0;
  link->module = module;
  if (tif->tif_flags & TIFF_WRITINGSUBIFD) {
    link->kind = PendingLink::kSubifd;
    // The slot is taken and the state moves to the next one: with two children in a classic file
    // and slots from 1000, the first gets 1000 and the second 1004. After the last child the flag
    // is cleared and later directories join the main chain again. If the write fails, Restore in
    // writeDirectory gives the slot back.
    link->pos = tif->tif_subifdoff;
    if (--tif->tif_nsubifd > 0)
      tif->tif_subifdoff += isBig(tif) ? 8 : 4;
    else
      tif->tif_flags &= ~TIFF_WRITINGSUBIFD;
  } else if (firstDirOffset(tif) == 0) {
    link->kind = PendingLink::kHeader;
    link->appends = true;
  } else {
    /* The end of the chain is sought from the directory this handle appended last, if
     * any: writing n directories one after another reads O(n) links, not O(n^2). */
    link->kind = PendingLink::kChain;
    link->appends = true;
    if (!findLink(tif, module, 0, &link->pos, tif->tif_chainend)) return 0;
  }
  // Set only once the place of the link is known, so a broken chain leaves the handle without a
  // directory offset.
  tif->tif_diroff = diroff;
  return 1;
}

/* A directory already in the main chain moves to the end of the file: the header or the
 * link that points at its old copy is to point at the new one. Its own link keeps leading
 * to the directories that followed the old copy. */
int TIFFRelinkDirectory(TIFF* tif, const char* module, PendingLink* link) {
  link->module = module;
  /* The old copy keeps its bytes and its link: it may have been the end of the chain. */
  tif->tif_chainend = 0;
  link->header_message = "Error updating TIFF header";
  // Both conditions are needed: a slot is known, and it belongs to the directory being moved. A
  // SubIFD is not in the main chain, so searching for it there would fail.
  if (tif->tif_subifdslot != 0 && tif->tif_subifdslotdir == tif->tif_diroff) {
    /* A SubIFD this handle linked: its parent's slot is to point at the new copy. */
    link->kind = PendingLink::kSubifd;
    link->pos = tif->tif_subifdslot;
  } else if (firstDirOffset(tif) == tif->tif_diroff) {
    link->kind = PendingLink::kHeader;
  } else {
    link->kind = PendingLink::kChain;
    // Searches for the link that equals the old offset, so tif_diroff must still hold it. The new
    // offset is assigned only at the end of the function.
    if (!findLink(tif, module, tif->tif_diroff, &link->pos)) return 0;
  }
  const uint64 diroff = evenEndOfFile(tif, module);
  if (diroff == 0) return 0;
  tif->tif_diroff = diroff;
  return 1;
}

/* Second half: stores tif_diroff where the link goes. */
int writePendingLink(TIFF* tif, const PendingLink& link) {
  // Called after the directory block has been written. Until then the file still leads to the old
  // state, and a failure in any case leaves the in-memory header unchanged.
  switch (link.kind) {
    case PendingLink::kNone:
      return 1;
    case PendingLink::kSubifd:
      if (!writeOffsetAt(tif, link.pos, tif->tif_diroff)) {
        TIFFErrorExt(tif->tif_clientdata, link.module, "Error writing SubIFD directory link");
        return 0;
      }
      return 1;
    case PendingLink::kHeader:
      // The first-directory offset stands at byte 4 of a classic header and at byte 8 of a BigTIFF
      // header.
      if (!writeOffsetAt(tif, isBig(tif) ? 8 : 4, tif->tif_diroff)) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%s", link.header_message);
        return 0;
      }
      // Keeps the copy in memory equal to the file. Without this, firstDirOffset would still
      // return the old value, and the next directory would replace the first one in the header
      // instead of following it.
      if (isBig(tif))
        tif->tif_header.big.tiff_diroff = tif->tif_diroff;
      else
        tif->tif_header.classic.tiff_diroff = static_cast<uint32>(tif->tif_diroff);
      return 1;
    case PendingLink::kChain:
      if (!writeOffsetAt(tif, link.pos, tif->tif_diroff)) {
        TIFFErrorExt(tif->tif_clientdata, link.module, "Error writing directory link");
        return 0;
      }
      return 1;
  }
  return 0;
}

/* Value bytes of one on-disk entry, 0 for types without a known width. */
uint64 entryValueBytes(uint16 type, uint64 count) {
  const int width = _TIFFDataSize(static_cast<TIFFDataType>(type));
  // A rational is a pair of 32-bit numbers and counts as 8 bytes here whatever width _TIFFDataSize
  // reports for it.
  const int unit = (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) ? 8 : width;
  // The count comes from the file and may be anything. The limit keeps the multiplication from
  // wrapping, and 0 makes the caller pass over the entry.
  if (unit == 0 || count > (TIFF_UINT64_MAX >> 4)) return 0;
  return count * static_cast<uint64>(unit);
}

/* How far a directory already in the file at tif_diroff may extend when written again in
 * place: its old entries and the out-of-line values that follow it without a gap, or
 * without limit when that old extent reaches the end of the file. Anything beyond belongs
 * to other data. Returns 0 when the old directory cannot be read. */
uint64 oldDirectoryLimit(TIFF* tif) {
  const bool big = isBig(tif);
  const uint64 diroff = tif->tif_diroff;
  uint64 count = 0;
  if (big) {
    if (!SeekOK(tif, diroff) || !ReadOK(tif, &count, 8)) return 0;
    if (isSwapped(tif)) TIFFSwabLong8(&count);
  } else {
    uint16 c = 0;
    if (!SeekOK(tif, diroff) || !ReadOK(tif, &c, 2)) return 0;
    if (isSwapped(tif)) TIFFSwabShort(&c);
    count = c;
  }
  // The count was read from the file, so it is bounded before it determines how much memory is
  // allocated.
  if (count > 0xFFFF) return 0;
  const uint64 esize = big ? 20 : 12;
  const tmsize_t nbytes = static_cast<tmsize_t>(count * esize);
  Owned<uint8> raw(static_cast<uint8*>(_TIFFmalloc(nbytes ? nbytes : 1)));
  // The stream already stands behind the count, so the entries are read without another seek.
  if (!raw || (nbytes && !ReadOK(tif, raw.get(), nbytes))) return 0;

  /* Out-of-line values after the directory, as (offset, end) pairs. */
  Owned<uint64> spans(static_cast<uint64*>(_TIFFmalloc((tmsize_t)(2 * count + 2) * 8)));
  if (!spans) return 0;
  uint64 nspans = 0;
  // The fixed part is count field, entries and link: for a classic directory at 1000 with 10
  // entries, 1000 + 6 + 120 = 1126.
  uint64 end = diroff + (big ? 16 : 6) + esize * count;
  for (uint64 i = 0; i < count; i++) {
    const uint8* e = raw.get() + i * esize;
    uint16 type;
    _TIFFmemcpy(&type, e + 2, 2);
    uint64 n, off;
    if (big) {
      _TIFFmemcpy(&n, e + 4, 8);
      _TIFFmemcpy(&off, e + 12, 8);
      if (isSwapped(tif)) {
        TIFFSwabShort(&type);
        TIFFSwabLong8(&n);
        TIFFSwabLong8(&off);
      }
    } else {
      uint32 n32, off32;
      _TIFFmemcpy(&n32, e + 4, 4);
      _TIFFmemcpy(&off32, e + 8, 4);
      if (isSwapped(tif)) {
        TIFFSwabShort(&type);
        TIFFSwabLong(&n32);
        TIFFSwabLong(&off32);
      }
      n = n32;
      off = off32;
    }
    const uint64 len = entryValueBytes(type, n);
    // Skips values held inside the entry, values that start before the end of the directory block,
    // and ranges that wrap around. None of these adds room behind the directory.
    if (len <= (big ? 8U : 4U) || off < end || off + len < off) continue;
    spans.get()[2 * nspans] = off;
    spans.get()[2 * nspans + 1] = off + len;
    nspans++;
  }
  /* Extend over the values that start at the current end or at the next even offset. */
  for (bool grew = true; grew;) {
    grew = false;
    for (uint64 i = 0; i < nspans; i++) {
      const uint64 off = spans.get()[2 * i], vend = spans.get()[2 * i + 1];
      if (off >= end && off <= evenUp(end) && vend > end) {
        end = vend;
        grew = true;
      }
    }
  }
  const uint64 fileend = TIFFSeekFile(tif, 0, SEEK_END);
  // Nothing lies behind the old directory, so a larger one can simply make the file longer.
  if (fileend != TIFF_UINT64_MAX && end >= fileend) return TIFF_UINT64_MAX;
  return end;
}

/* A directory already in the file is written again: in place when the new one fits in the
 * room of the old one, else moved to the end of the file like a rewrite, so that nothing
 * that follows the old copy is overwritten. */
int placeWrittenDirectory(TIFF* tif, int isimage, uint32 ndir, TIFFDirEntry* dir, uint64 dirsize,
                          PendingLink* link) {
  static const char module[] = "TIFFWriteDirectorySec";
  (void)ndir;
  const uint64 limit = oldDirectoryLimit(tif);
  if (limit == 0) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Cannot read the directory at offset %" PRIu64 " to write it again",
                 tif->tif_diroff);
    return 0;
  }
  // Without a limit there is nothing to measure. The link stays kNone and tif_diroff unchanged, so
  // the directory goes over its old copy.
  if (limit == TIFF_UINT64_MAX) return 1;

  /* Measure the new directory without writing it. The SubIFD state it arms is set again
   * by the real pass. */
  const uint32 flags = tif->tif_flags;
  const uint16 nsubifd = tif->tif_nsubifd;
  const uint64 subifdoff = tif->tif_subifdoff;
  const uint64 dataoff = tif->tif_dataoff;
  // Starts where the real pass would start if the directory stayed here, so the cursor ends where
  // the real one would.
  tif->tif_dataoff = evenUp(tif->tif_diroff + dirsize);
  tif->tif_flags |= TIFF_DIRSIZING;
  uint32 n = 0;
  // A full pass over the real entry array, with file writes switched off. The entries it leaves
  // are replaced later, since writeEntries starts again from zero.
  const int ok = writeEntries(tif, isimage, &n, dir);
  uint64 newend = tif->tif_dataoff;
  // The directory block counts even when no value lies out of line.
  if (newend < tif->tif_diroff + dirsize) newend = tif->tif_diroff + dirsize;
  // The state is put back before the result is looked at, so a failed measurement does not leave
  // TIFF_DIRSIZING set, which would silence later writes.
  tif->tif_flags = flags;
  tif->tif_nsubifd = nsubifd;
  tif->tif_subifdoff = subifdoff;
  tif->tif_dataoff = dataoff;
  if (!ok) return 0;
  // If the limit is 1134 and the directory at 1000 grows from 10 to 11 entries, its block alone
  // ends at 1000 + 138 = 1138, so it moves to the end of the file.
  if (newend <= limit) return 1;
  return TIFFRelinkDirectory(tif, module, link);
}

/* TIFFWriteDirectorySec; `relocate` moves a directory already in the file to the end of
 * the file whatever its size (a rewrite). */
int writeDirectory(TIFF* tif, int isimage, int imagedone, uint64* pdiroff, bool relocate) {
  static const char module[] = "TIFFWriteDirectorySec";
  // A read-only handle has nothing to save, which counts as success.
  if (tif->tif_mode == O_RDONLY) return 1;

  // Comes first because the checks below look at the strile arrays, which may not have been loaded
  // until now.
  _TIFFFillStriles(tif);
  /* An image directory written before any of its data gets zero-filled strip or tile
   * arrays, as a first write would set them up: without them no reader can open it. */
  if (isimage && !TIFFFieldSet(tif, FIELDBIT_STRIPOFFSETS) && strileOffsets(tif) == NULL) {
    if (!TIFFFieldSet(tif, FIELDBIT_IMAGEDIMENSIONS)) {
      TIFFErrorExt(tif->tif_clientdata, "TIFFWriteDirectory",
                   "Must set \"ImageWidth\" before writing a directory");
      return 0;
    }
    if (!_TIFFSetupCheckedStrips(tif, "TIFFWriteDirectory")) return 0;
  }
  /* A directory whose strile arrays could not be read (or loaded) has no byte counts to
   * write; writing it would need values that are not there. */
  if (isimage && TIFFFieldSet(tif, FIELDBIT_STRIPBYTECOUNTS) && tif->tif_dir.td_nstrips > 0 &&
      !strileByteCounts(tif)) {
    TIFFErrorExt(tif->tif_clientdata, module, "%s byte counts are missing",
                 isTiled(tif) ? "Tile" : "Strip");
    return 0;
  }

  // The image data is finished before anything is placed: a new directory goes to the end of the
  // file, so encoded bytes still in memory have to be written ahead of it. A checkpoint skips this
  // and keeps the encoder and its buffer going.
  if (imagedone) {
    if (tif->tif_flags & TIFF_POSTENCODEPENDING) {
      // The flag is cleared before the call, so the codec's final step is not run a second time if
      // it fails and the write is tried again.
      tif->tif_flags &= ~TIFF_POSTENCODEPENDING;
      if (!(*tif->tif_postencode)(tif)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error post-encoding before directory write");
        return 0;
      }
    }
    (*tif->tif_close)(tif);
    if (tif->tif_rawcc > 0 && (tif->tif_flags & TIFF_HASWRITTEN) && !TIFFFlushData1(tif)) {
      TIFFErrorExt(tif->tif_clientdata, module, "Error flushing data before directory write");
      return 0;
    }
    /* A buffer of the library's own goes with the image; a client's stays. */
    if (tif->tif_rawdataowner == TIFF_RAWBUF_LIBRARY && tif->tif_rawdata) {
      _TIFFReleaseRawBuffer(tif);
      tif->tif_rawcc = 0;
      tif->tif_rawdataoff = 0;
      tif->tif_rawdataloaded = 0;
    }
    tif->tif_flags &= ~(TIFF_HASWRITTEN | TIFF_BUFFERREADY);
  }

  /* Counting pass. */
  uint32 ndir = 0;
  // The error returns of this pass come before tif_diroff and the SubIFD state are touched, so
  // there is nothing to undo yet.
  if (!writeEntries(tif, isimage, &ndir, NULL)) return 0;
  // A classic directory stores its entry count in 16 bits, and findLink refuses more in BigTIFF
  // too, so the limit applies to both.
  if (ndir > 0xFFFF) {
    TIFFErrorExt(tif->tif_clientdata, module, "Too many directory entries (%u)", ndir);
    return 0;
  }
  // The array has exactly the counted number of slots. The writers do not check its bounds, so
  // both passes must produce the same entries.
  Owned<TIFFDirEntry> dir(static_cast<TIFFDirEntry*>(
      _TIFFmalloc(static_cast<tmsize_t>(ndir ? ndir : 1) * (tmsize_t)sizeof(TIFFDirEntry))));
  if (!dir) return outOfMemory(tif, module);

  /* Placement. On failure the handle's directory offset and SubIFD state are restored, so
   * that nothing refers to a directory that did not reach the file. */
  const uint64 old_diroff = tif->tif_diroff;
  const uint32 old_subifdflag = tif->tif_flags & TIFF_WRITINGSUBIFD;
  const uint16 old_nsubifd = tif->tif_nsubifd;
  const uint64 old_subifdoff = tif->tif_subifdoff;
  // Its destructor runs on every return from here on, so the many error exits need no cleanup of
  // their own. Of the flags it touches only TIFF_WRITINGSUBIFD and leaves the others as they are
  // by then.
  struct Restore {
    TIFF* tif;
    uint64 diroff;
    uint32 subifdflag;
    uint16 nsubifd;
    uint64 subifdoff;
    bool armed = true;
    ~Restore() {
      if (!armed) return;
      tif->tif_diroff = diroff;
      tif->tif_flags = (tif->tif_flags & ~TIFF_WRITINGSUBIFD) | subifdflag;
      tif->tif_nsubifd = nsubifd;
      tif->tif_subifdoff = subifdoff;
    }
  } restore{tif, old_diroff, old_subifdflag, old_nsubifd, old_subifdoff};

  const bool big = isBig(tif);
  // Count, entries and link together: 2 + 12n + 4 bytes in a classic file and 8 + 20n + 8 in
  // BigTIFF. Ten entries take 126 or 216 bytes.
  const uint64 dirsize = big ? 20 * static_cast<uint64>(ndir) + 16 : 12 * ndir + 6;
  PendingLink link;
  if (isimage) {
    // tif_diroff tells whether the directory is in the file already. If not, it is appended and
    // linked; if so, it is moved on request, or written over its old copy when it fits.
    if (tif->tif_diroff == 0) {
      if (!TIFFLinkDirectory(tif, &link)) return 0;
    } else if (relocate) {
      if (!TIFFRelinkDirectory(tif, "TIFFRewriteDirectory", &link)) return 0;
    } else if (!placeWrittenDirectory(tif, isimage, ndir, dir.get(), dirsize, &link)) {
      return 0;
    }
  } else {
    // A custom directory is appended without a link. Its offset reaches the outside only through
    // pdiroff, and the caller has to store it somewhere.
    const uint64 off = evenEndOfFile(tif, module);
    if (off == 0) return 0;
    tif->tif_diroff = off;
  }

  uint64 dataoff = tif->tif_diroff + dirsize;
  // The same wrap test as in TIFFWriteDirectoryTagData: a classic directory whose end passes 4 GB
  // comes out smaller than its start.
  if (!big) dataoff = static_cast<uint32>(dataoff);
  if (dataoff < tif->tif_diroff || dataoff < dirsize) {
    TIFFErrorExt(tif->tif_clientdata, module, "Maximum TIFF file size exceeded");
    return 0;
  }
  // Out-of-line values follow the directory block. They are written before it, which leaves a gap
  // in the file that the block fills at the end.
  tif->tif_dataoff = evenUp(dataoff);

  /* Writing pass. */
  if (!writeEntries(tif, isimage, &ndir, dir.get())) return 0;

  // Completes what TIFFWriteDirectoryTagSubifd left open for a single child: the slot is the
  // offset field of the entry itself, and its index is final now that all tags are in.
  if (isimage && TIFFFieldSet(tif, FIELDBIT_SUBIFD) && tif->tif_dir.td_nsubifd == 1 &&
      tif->tif_subifdoff == 0) {
    uint32 i = 0;
    while (i < ndir && dir.get()[i].tdir_tag != TIFFTAG_SUBIFD) i++;
    if (i == ndir) {
      TIFFErrorExt(tif->tif_clientdata, module, "Cannot find SubIFD tag");
      return 0;
    }
    // For a classic directory at 1000 with the entry at index 3, the slot is 1000 + 2 + 36 + 8 =
    // 1046, the last 8 being tag, type and count. In BigTIFF it is 1000 + 8 + 60 + 12 = 1080.
    tif->tif_subifdoff = big ? tif->tif_diroff + 8 + 20 * static_cast<uint64>(i) + 12
                             : tif->tif_diroff + 2 + 12 * i + 8;
  }

  /* Deferred strile arrays: the in-memory records describe the placeholders written, which
   * TIFFForceStrileArrayWriting fills in later. */
  if (isimage && tif->tif_dir.td_deferstrilearraywriting) {
    TIFFStrileArrays* sa = &tif->tif_dir.td_striles;
    for (uint32 i = 0; i < ndir; i++) {
      const uint16 tag = dir.get()[i].tdir_tag;
      // Type 0 marks the placeholders. A copy of each is kept so that _TIFFRewriteField can later
      // tell that the array has not been filled yet.
      if (dir.get()[i].tdir_type != TIFF_NOTYPE) continue;
      if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS)
        sa->td_stripoffset_entry = dir.get()[i];
      else if (tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEBYTECOUNTS)
        sa->td_stripbytecount_entry = dir.get()[i];
    }
  }

  /* The directory image in file layout. */
  Owned<uint8> mem(static_cast<uint8*>(_TIFFmalloc(static_cast<tmsize_t>(dirsize))));
  if (!mem) return outOfMemory(tif, module);
  const bool swab = isSwapped(tif);
  uint8* p = mem.get();
  if (big) {
    uint64 n = ndir;
    if (swab) TIFFSwabLong8(&n);
    _TIFFmemcpy(p, &n, 8);
    p += 8;
  } else {
    uint16 n = static_cast<uint16>(ndir);
    if (swab) TIFFSwabShort(&n);
    _TIFFmemcpy(p, &n, 2);
    p += 2;
  }
  for (uint32 i = 0; i < ndir; i++) {
    const TIFFDirEntry* e = &dir.get()[i];
    // Tag, type and count are still in host order and are swapped in copies. The offset field is
    // not, because TIFFWriteDirectoryTagData already stored it in file order and a second swap
    // would undo that.
    uint16 tag = e->tdir_tag, type = e->tdir_type;
    if (swab) {
      TIFFSwabShort(&tag);
      TIFFSwabShort(&type);
    }
    _TIFFmemcpy(p, &tag, 2);
    _TIFFmemcpy(p + 2, &type, 2);
    if (big) {
      uint64 n = e->tdir_count;
      if (swab) TIFFSwabLong8(&n);
      _TIFFmemcpy(p + 4, &n, 8);
      _TIFFmemcpy(p + 12, &e->tdir_offset, 8);
      p += 20;
    } else {
      uint32 n = static_cast<uint32>(e->tdir_count);
      if (swab) TIFFSwabLong(&n);
      _TIFFmemcpy(p + 4, &n, 4);
      // Takes the first 4 bytes of the field in memory, which is where both inline values and
      // 32-bit offsets were placed.
      _TIFFmemcpy(p + 8, &e->tdir_offset, 4);
      p += 12;
    }
  }
  if (big) {
    // The link to the following directory is carried over, so a directory that is overwritten or
    // moved does not cut off those behind it.
    uint64 next = tif->tif_nextdiroff;
    if (swab) TIFFSwabLong8(&next);
    _TIFFmemcpy(p, &next, 8);
  } else {
    uint32 next = static_cast<uint32>(tif->tif_nextdiroff);
    if (swab) TIFFSwabLong(&next);
    _TIFFmemcpy(p, &next, 4);
  }
  dir.reset();
  // The block goes out in one write after all its values are in the file. Only when this has
  // succeeded is the link to it stored.
  if (!SeekOK(tif, tif->tif_diroff) || !WriteOK(tif, mem.get(), static_cast<tmsize_t>(dirsize))) {
    TIFFErrorExt(tif->tif_clientdata, module, "IO error writing directory");
    return 0;
  }
  mem.reset();
  if (!writePendingLink(tif, link)) return 0;
  // Remembered so that the next append starts its search here. SubIFDs and moved directories are
  // not known to be the end of the chain and do not set it.
  if (link.appends) tif->tif_chainend = tif->tif_diroff;
  if (link.kind == PendingLink::kSubifd) {
    // Remembers which slot leads to this SubIFD. Should it be written again and outgrow its room,
    // TIFFRelinkDirectory needs the slot to redirect the parent.
    tif->tif_subifdslot = link.pos;
    tif->tif_subifdslotdir = tif->tif_diroff;
  }
  // Disarmed only after the link is stored; from here the directory is reachable and the new
  // offset and SubIFD state are valid.
  restore.armed = false;
  if (pdiroff) *pdiroff = tif->tif_diroff;
  if (isimage) tif->tif_curdir++;

  // Checkpoints and custom directories end here and keep the directory in memory, so work on it
  // can go on.
  if (!imagedone) return 1;
  // The finished directory is released before a fresh one is set up, and the dirty marks are
  // cleared since its contents are now in the file.
  TIFFFreeDirectory(tif);
  tif->tif_flags &= ~(TIFF_DIRECTORYDIRTY | TIFF_STRILESDIRTY);
  (*tif->tif_cleanup)(tif);
  TIFFCreateDirectory(tif);
  return 1;
}

int TIFFWriteDirectorySec(TIFF* tif, int isimage, int imagedone, uint64* pdiroff) {
  return writeDirectory(tif, isimage, imagedone, pdiroff, false);
}

}  // namespace

// Writes an image directory and ends the image: the handle is then ready for the next one.
int TIFFWriteDirectory(TIFF* tif) { return TIFFWriteDirectorySec(tif, 1, 1, NULL); }

int TIFFCheckpointDirectory(TIFF* tif) {
  if (tif->tif_mode == O_RDONLY) return 1;
  // The image is not ended, so encoder, buffer and directory stay as they are, and a later call
  // writes the directory again through placeWrittenDirectory. The result is kept because the write
  // position has to be reset whether or not this succeeded.
  const int rc = TIFFWriteDirectorySec(tif, 1, 0, NULL);
  /* Data that continues the current strip goes after the directory just written. */
  tif->tif_curoff = TIFFSeekFile(tif, 0, SEEK_END);
  return rc;
}

// Neither an image nor its end: only custom values are written, and the current directory remains
// in the handle.
int TIFFWriteCustomDirectory(TIFF* tif, uint64* pdiroff) {
  return TIFFWriteDirectorySec(tif, 0, 0, pdiroff);
}

/* The directory is written anew at the end of the file and takes the place of its old
 * copy in the chain; the old copy's bytes stay in the file, unreferenced. */
int TIFFRewriteDirectory(TIFF* tif) {
  if (tif->tif_mode == O_RDONLY) return 1;
  // Nothing is in the file yet, so there is no old copy to replace, and an ordinary first write
  // does the job.
  if (tif->tif_diroff == 0) return TIFFWriteDirectory(tif);
  return writeDirectory(tif, 1, 1, NULL, true);
}

int TIFFDeferStrileArrayWriting(TIFF* tif) {
  if (tif->tif_mode == O_RDONLY) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "File opened in read-only mode");
    return 0;
  }
  // The placeholders are made by the first write of the directory, so the choice must be made
  // before it. Once an offset is assigned, the call is refused.
  if (tif->tif_diroff != 0) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFDeferStrileArrayWriting",
                 "Directory has already been written");
    return 0;
  }
  tif->tif_dir.td_deferstrilearraywriting = 1;
  return 1;
}

/* Changes the value of one entry of the current directory where it stands in the file:
 * over the old value when type and count are unchanged, else inside the entry or appended
 * at the end of the file, with the entry itself rewritten. */
int _TIFFRewriteField(TIFF* tif, uint16 tag, TIFFDataType in_datatype, tmsize_t count, void* data) {
  static const char module[] = "TIFFResetField";
  const bool big = isBig(tif);
  const bool swab = isSwapped(tif);

  // The entry is changed through reads and writes on the stream, which is not supported while the
  // file is mapped into memory.
  if (isMapped(tif)) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Memory mapped files not currently supported for this operation.");
    return 0;
  }
  if (tif->tif_diroff == 0) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Attempt to reset field on directory not already on disk.");
    return 0;
  }
  // The count must fit the 32 bits of a classic entry; the same bound is used for BigTIFF.
  if (count < 0 || static_cast<uint64>(count) > 0xFFFFFFFFU) {
    TIFFErrorExt(tif->tif_clientdata, module, "%s: Bad value count %" PRId64 " for tag %d.",
                 tif->tif_name, static_cast<int64>(count), tag);
    return 0;
  }

  /* Find the entry. */
  if (!SeekOK(tif, tif->tif_diroff)) {
    TIFFErrorExt(tif->tif_clientdata, module, "%s: Seek error accessing TIFF directory",
                 tif->tif_name);
    return 0;
  }
  uint64 dircount;
  if (big) {
    if (!ReadOK(tif, &dircount, 8)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not read TIFF directory count",
                   tif->tif_name);
      return 0;
    }
    if (swab) TIFFSwabLong8(&dircount);
  } else {
    uint16 c;
    if (!ReadOK(tif, &c, 2)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not read TIFF directory count",
                   tif->tif_name);
      return 0;
    }
    if (swab) TIFFSwabShort(&c);
    dircount = c;
  }
  const tmsize_t esize = big ? 20 : 12;
  uint64 read_offset = tif->tif_diroff + (big ? 8 : 2);
  uint8 entry[20];
  uint64 i = 0;
  // read_offset moves along with the entries, so at the break it is the position of the entry
  // found. In a classic directory at 1000, the third entry stands at 1002 + 24 = 1026.
  for (; i < dircount; i++, read_offset += static_cast<uint64>(esize)) {
    if (!ReadOK(tif, entry, esize)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not read TIFF directory entry.",
                   tif->tif_name);
      return 0;
    }
    uint16 entry_tag;
    _TIFFmemcpy(&entry_tag, entry, 2);
    if (swab) TIFFSwabShort(&entry_tag);
    // entry keeps the bytes as they are in the file. They are reused when the entry is written
    // back, with only type, count and value replaced.
    if (entry_tag == tag) break;
  }
  if (i == dircount) {
    TIFFErrorExt(tif->tif_clientdata, module, "%s: Could not find tag %d.", tif->tif_name, tag);
    return 0;
  }

  uint16 entry_type;
  uint64 entry_count, entry_offset;
  _TIFFmemcpy(&entry_type, entry + 2, 2);
  if (swab) TIFFSwabShort(&entry_type);
  if (big) {
    _TIFFmemcpy(&entry_count, entry + 4, 8);
    _TIFFmemcpy(&entry_offset, entry + 12, 8);
    if (swab) {
      TIFFSwabLong8(&entry_count);
      TIFFSwabLong8(&entry_offset);
    }
  } else {
    uint32 c32, o32;
    _TIFFmemcpy(&c32, entry + 4, 4);
    _TIFFmemcpy(&o32, entry + 8, 4);
    if (swab) {
      TIFFSwabLong(&c32);
      TIFFSwabLong(&o32);
    }
    entry_count = c32;
    entry_offset = o32;
  }

  /* A deferred placeholder takes the type it would have been written with. */
  if (entry_offset == 0 && entry_count == 0 && entry_type == 0) {
    if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS)
      entry_type = big ? TIFF_LONG8 : TIFF_LONG;
    else if (strileArrayNeeds(tif, tag, static_cast<uint64>(count), WriteAsLong8))
      entry_type = TIFF_LONG8;
    else if (strileArrayNeeds(tif, tag, static_cast<uint64>(count), WriteAsLong4))
      entry_type = TIFF_LONG;
    else
      entry_type = TIFF_SHORT;
  }

  TIFFDataType datatype;
  // A classic file cannot hold the 64-bit integer types, so they map to 32-bit ones, or to SHORT
  // if the entry already is SHORT. Doubles are 8 bytes wide too, but are valid there and stay
  // unchanged.
  if (!big && _TIFFDataSize(in_datatype) == 8) {
    switch (in_datatype) {
      case TIFF_LONG8:
        datatype = entry_type == TIFF_SHORT ? TIFF_SHORT : TIFF_LONG;
        break;
      case TIFF_SLONG8:
        datatype = TIFF_SLONG;
        break;
      case TIFF_IFD8:
        datatype = TIFF_IFD;
        break;
      default:
        datatype = in_datatype;
        break;
    }
  } else {
    datatype = in_datatype;
    // When the entry has a narrower integer type of the same kind, that type is kept. If the count
    // matches as well, the value can be overwritten where it stands and the entry need not change.
    if (in_datatype == TIFF_LONG8 &&
        (entry_type == TIFF_SHORT || entry_type == TIFF_LONG || entry_type == TIFF_LONG8))
      datatype = static_cast<TIFFDataType>(entry_type);
    else if (in_datatype == TIFF_SLONG8 && (entry_type == TIFF_SLONG || entry_type == TIFF_SLONG8))
      datatype = static_cast<TIFFDataType>(entry_type);
    else if (in_datatype == TIFF_IFD8 && (entry_type == TIFF_IFD || entry_type == TIFF_IFD8))
      datatype = static_cast<TIFFDataType>(entry_type);
  }

  /* The new value in the type written. */
  const int width =
      (datatype == TIFF_RATIONAL || datatype == TIFF_SRATIONAL) ? 8 : _TIFFDataSize(datatype);
  const int in_width = (in_datatype == TIFF_RATIONAL || in_datatype == TIFF_SRATIONAL)
                           ? 8
                           : _TIFFDataSize(in_datatype);
  if (width == 0 || in_width == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "Unhandled type conversion.");
    return 0;
  }
  Owned<uint8> buf(
      static_cast<uint8*>(_TIFFCheckMalloc(tif, count ? count : 1, width, "for field buffer.")));
  if (!buf) return 0;
  // Equal types need no conversion; data must then hold count values of that type. The other
  // branches narrow 64-bit integers, and further combinations are refused.
  if (datatype == in_datatype) {
    _TIFFmemcpy(buf.get(), data, count * width);
  } else if (in_datatype == TIFF_SLONG8 && datatype == TIFF_SLONG) {
    const int64* src = static_cast<const int64*>(data);
    int32* dst = reinterpret_cast<int32*>(buf.get());
    for (tmsize_t k = 0; k < count; k++) {
      // Narrow first, then compare with the source: any lost bits make the two differ. 70000 cast
      // to 16 bits would be 4464, so the SHORT branch further down reports it and gives up before
      // the file is touched.
      dst[k] = static_cast<int32>(src[k]);
      if (src[k] != dst[k]) {
        TIFFErrorExt(tif->tif_clientdata, module, "Value exceeds 32bit range of output type.");
        return 0;
      }
    }
  } else if ((in_datatype == TIFF_LONG8 && datatype == TIFF_LONG) ||
             (in_datatype == TIFF_IFD8 && datatype == TIFF_IFD)) {
    const uint64* src = static_cast<const uint64*>(data);
    uint32* dst = reinterpret_cast<uint32*>(buf.get());
    for (tmsize_t k = 0; k < count; k++) {
      dst[k] = static_cast<uint32>(src[k]);
      if (src[k] != dst[k]) {
        TIFFErrorExt(tif->tif_clientdata, module, "Value exceeds 32bit range of output type.");
        return 0;
      }
    }
  } else if (in_datatype == TIFF_LONG8 && datatype == TIFF_SHORT) {
    const uint64* src = static_cast<const uint64*>(data);
    uint16* dst = reinterpret_cast<uint16*>(buf.get());
    for (tmsize_t k = 0; k < count; k++) {
      dst[k] = static_cast<uint16>(src[k]);
      if (src[k] != dst[k]) {
        TIFFErrorExt(tif->tif_clientdata, module, "Value exceeds 16bit range of output type.");
        return 0;
      }
    }
  } else {
    TIFFErrorExt(tif->tif_clientdata, module, "Unhandled type conversion.");
    return 0;
  }

  // The buffer is private to this call, so it can be swapped in place without changing the
  // caller's data. Rationals are tested before the plain 8-byte case because they must be swapped
  // as two halves.
  if (swab) {
    if (width == 2)
      TIFFSwabArrayOfShort(reinterpret_cast<uint16*>(buf.get()), count);
    else if (width == 4)
      TIFFSwabArrayOfLong(reinterpret_cast<uint32*>(buf.get()), count);
    else if (datatype == TIFF_RATIONAL || datatype == TIFF_SRATIONAL)
      TIFFSwabArrayOfLong(reinterpret_cast<uint32*>(buf.get()), 2 * count);
    else if (width == 8)
      TIFFSwabArrayOfLong8(reinterpret_cast<uint64*>(buf.get()), count);
  }

  const uint64 nbytes = static_cast<uint64>(count) * static_cast<uint64>(width);
  const bool value_in_entry = nbytes <= (big ? 8U : 4U);
  // The old offset field may hold a value and not a position, so it is replaced by the place of
  // the field itself. For the entry at 1026 in a classic file that is 1034.
  if (value_in_entry) entry_offset = read_offset + (big ? 12 : 8);

  /* Keep the in-memory strile records in step with a filled placeholder. */
  TIFFDirEntry* rec = NULL;
  if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS)
    rec = &tif->tif_dir.td_striles.td_stripoffset_entry;
  else if (tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEBYTECOUNTS)
    rec = &tif->tif_dir.td_striles.td_stripbytecount_entry;
  // Only an empty placeholder record is filled. One that already describes an array is left alone.
  if (rec && rec->tdir_count == 0 && rec->tdir_type == 0 && rec->tdir_offset.toff_long8 == 0) {
    rec->tdir_type = datatype;
    rec->tdir_count = static_cast<uint64>(count);
  }

  // Same type and count mean the same size, so the new bytes cover exactly the old ones, inside
  // the entry or where it points. A filled placeholder has count 0 in the file and does not come
  // this way unless the new array is empty too.
  if (entry_count == static_cast<uint64>(count) && entry_type == datatype) {
    if (!SeekOK(tif, entry_offset)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Seek error accessing TIFF directory",
                   tif->tif_name);
      return 0;
    }
    if (!WriteOK(tif, buf.get(), static_cast<tmsize_t>(nbytes))) {
      TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
      return 0;
    }
    return 1;
  }

  /* A new entry: the value inside it, or appended at the end of the file. */
  uint8 field[8] = {0};
  // The value fits, so field carries it, with zeros behind it when it is shorter than the space.
  if (value_in_entry) {
    _TIFFmemcpy(field, buf.get(), static_cast<tmsize_t>(nbytes));
  } else {
    // Seeking to the end also leaves the stream there, so the write below appends without another
    // seek. The old out-of-line value stays in the file, with no entry pointing to it.
    const uint64 end = TIFFSeekFile(tif, 0, SEEK_END);
    if (end == TIFF_UINT64_MAX || (!big && end + nbytes > 0xFFFFFFFFU)) {
      TIFFErrorExt(tif->tif_clientdata, module, "Maximum TIFF file size exceeded");
      return 0;
    }
    // The value is written before the entry that will point to it. If this fails, the entry in the
    // file still describes the old value.
    if (!WriteOK(tif, buf.get(), static_cast<tmsize_t>(nbytes))) {
      TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
      return 0;
    }
    if (big) {
      uint64 o = end;
      if (swab) TIFFSwabLong8(&o);
      _TIFFmemcpy(field, &o, 8);
    } else {
      uint32 o = static_cast<uint32>(end);
      if (swab) TIFFSwabLong(&o);
      _TIFFmemcpy(field, &o, 4);
    }
  }
  // Type, count and value are replaced in the copy read earlier. The tag bytes are already in file
  // order and remain, so the sort order of the directory is unaffected.
  uint16 t = datatype;
  if (swab) TIFFSwabShort(&t);
  _TIFFmemcpy(entry + 2, &t, 2);
  if (big) {
    uint64 c = static_cast<uint64>(count);
    if (swab) TIFFSwabLong8(&c);
    _TIFFmemcpy(entry + 4, &c, 8);
    _TIFFmemcpy(entry + 12, field, 8);
  } else {
    uint32 c = static_cast<uint32>(count);
    if (swab) TIFFSwabLong(&c);
    _TIFFmemcpy(entry + 4, &c, 4);
    _TIFFmemcpy(entry + 8, field, 4);
  }
  // Appending the value moved the stream, and the search had left it behind the entry, so it is
  // set back to the entry's start before the entry is overwritten with its own size.
  if (!SeekOK(tif, read_offset)) {
    TIFFErrorExt(tif->tif_clientdata, module, "%s: Seek error accessing TIFF directory",
                 tif->tif_name);
    return 0;
  }
  if (!WriteOK(tif, entry, esize)) {
    TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not write TIFF directory entry.",
                 tif->tif_name);
    return 0;
  }
  return 1;
}
