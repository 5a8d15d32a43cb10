/*
 * Moves TIFF field values between FieldValue, the library's variadic get and set calls, and
 * command-line text. shapeOf sorts a tag into an argument form; getField, setField and
 * expectedCount each switch on that form, and tags it does not list go by their descriptor through
 * getCustom and setCustom. The type then decides, through kindOf, which member of FieldValue holds
 * the numbers, and pack and unpack convert between that member and the library's arrays. Some
 * counts are read from the directory itself, so BitsPerSample, SamplesPerPixel and ExtraSamples
 * must be set before the fields sized by them.
 */
#include "tool_fields.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace varnex_tools {

namespace {

// Names the FieldValue member that holds the values: kReal for reals, kSigned for ints, kUnsigned
// for uints and kText for text. A kNone type has no storage and counts as empty.
enum class Kind { kReal, kSigned, kUnsigned, kText, kNone };

// Must cover the same types as withMemoryType. A type known to only one of them would be packed
// from the wrong member or not at all.
Kind kindOf(TIFFDataType type) {
  switch (type) {
    case TIFF_FLOAT:
    case TIFF_DOUBLE:
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
      return Kind::kReal;
    case TIFF_SBYTE:
    case TIFF_SSHORT:
    case TIFF_SLONG:
    case TIFF_SLONG8:
      return Kind::kSigned;
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
    case TIFF_SHORT:
    case TIFF_LONG:
    case TIFF_IFD:
    case TIFF_LONG8:
    case TIFF_IFD8:
      return Kind::kUnsigned;
    case TIFF_ASCII:
      return Kind::kText;
    default:
      return Kind::kNone;
  }
}

// Bytes per value as the library holds it in memory: the file's width, but
// rationals are held as floats.
size_t memorySize(TIFFDataType type) {
  if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) return 4;
  // A size of 0 marks a type that cannot be held; getField refuses a custom field on seeing it.
  if (kindOf(type) == Kind::kNone) return 0;
  return static_cast<size_t>(TIFFDataWidth(type));
}

// Calls fn(T{}) with T the in-memory type of values of `type`.
template <class Fn>
void withMemoryType(TIFFDataType type, Fn fn) {
  // The argument passed to fn is a zero whose value is ignored; the generic lambdas in pack and
  // unpack take only its type, with decltype.
  switch (type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
    case TIFF_ASCII:
      return fn(uint8_t{});
    case TIFF_SBYTE:
      return fn(int8_t{});
    case TIFF_SHORT:
      return fn(uint16_t{});
    case TIFF_SSHORT:
      return fn(int16_t{});
    case TIFF_LONG:
    case TIFF_IFD:
      return fn(uint32_t{});
    case TIFF_SLONG:
      return fn(int32_t{});
    case TIFF_LONG8:
    case TIFF_IFD8:
      return fn(uint64_t{});
    case TIFF_SLONG8:
      return fn(int64_t{});
    case TIFF_FLOAT:
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
      return fn(float{});
    case TIFF_DOUBLE:
      return fn(double{});
    // For other types fn is not called, so pack returns an empty array and unpack adds nothing.
    default:
      return;
  }
}

// The values of `v` as the packed array of the in-memory type.
std::vector<uint8_t> pack(const FieldValue& v) {
  // Not for text: kText would fall through to the uints branch while count() gives the length of
  // text. setCustom deals with TIFF_ASCII before it calls this.
  std::vector<uint8_t> out;
  const Kind kind = kindOf(v.type);
  withMemoryType(v.type, [&](auto zero) {
    using T = decltype(zero);
    out.resize(v.count() * sizeof(T));
    for (size_t i = 0; i < v.count(); i++) {
      // The cast narrows to the in-memory width, so integers must already be in range for the
      // type, as parseValues checks. A RATIONAL is rounded to float here.
      const T x = kind == Kind::kReal     ? static_cast<T>(v.reals[i])
                  : kind == Kind::kSigned ? static_cast<T>(v.ints[i])
                                          : static_cast<T>(v.uints[i]);
      // memcpy writes the value into the byte buffer without needing it to be aligned for T.
      memcpy(out.data() + i * sizeof(T), &x, sizeof(T));
    }
  });
  return out;
}

// Fills `v` with `n` values of v->type from the library's array `data`.
void unpack(const void* data, size_t n, FieldValue* v) {
  // Numbers are appended, not replaced, so `v` must come in empty with only its type set, as
  // getField leaves it.
  const Kind kind = kindOf(v->type);
  if (kind == Kind::kText) {
    // Takes exactly n bytes, so NULs inside the text are kept.
    v->text.assign(static_cast<const char*>(data), n);
    return;
  }
  withMemoryType(v->type, [&](auto zero) {
    using T = decltype(zero);
    for (size_t i = 0; i < n; i++) {
      T x;
      memcpy(&x, static_cast<const uint8_t*>(data) + i * sizeof(T), sizeof(T));
      if (kind == Kind::kReal)
        v->reals.push_back(static_cast<double>(x));
      else if (kind == Kind::kSigned)
        v->ints.push_back(static_cast<int64_t>(x));
      else
        v->uints.push_back(static_cast<uint64_t>(x));
    }
  });
}

uint16 samplesPerPixel(TIFF* tif) {
  uint16 spp = 1;
  // A missing or zero count becomes 1, so callers can use the result as a number of values without
  // a zero case.
  if (!TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp) || spp == 0) spp = 1;
  return spp;
}

// Entries of a colour map or transfer table: 2^BitsPerSample, 0 when too many.
size_t tableSize(TIFF* tif) {
  uint16 bps = 1;
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  // For example, 8 bits give 256 entries and 16 bits give 65536. The starting value of 1 stays,
  // giving 2 entries, if the library reports no BitsPerSample.
  return bps <= 16 ? size_t{1} << bps : 0;
}

size_t transferTables(TIFF* tif) {
  uint16 extra = 0;
  uint16* info = nullptr;
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &info);
  // Only colour samples count: RGB with one extra sample is 4 - 1 = 3, so three tables, while grey
  // with one extra is 2 - 1 = 1, so one table. The subtraction is done in int, so more extras than
  // samples gives a negative number and one table, not a wrapped value.
  return samplesPerPixel(tif) - extra > 1 ? 3 : 1;
}

// Values of a custom field set without a count.
size_t fixedCount(TIFF* tif, const TIFFField* fip) {
  // A positive write count is the number itself, and TIFF_SPP means one value per sample. Other
  // negative counts carry no number and give 1.
  const int wc = TIFFFieldWriteCount(fip);
  if (wc > 0) return static_cast<size_t>(wc);
  if (wc == TIFF_SPP) return samplesPerPixel(tif);
  return 1;
}

bool getCustom(TIFF* tif, uint32 tag, const TIFFField* fip, FieldValue* v) {
  // The descriptor decides what the library writes through the pointers: count and array, text
  // pointer, array pointer alone, or the value itself. Each branch must pass variables of exactly
  // that form, since a variadic call does not check them.
  const int rc = TIFFFieldReadCount(fip);
  if (TIFFFieldPassCount(fip)) {
    void* data = nullptr;
    size_t n = 0;
    // The library stores a 32-bit count for TIFF_VARIABLE2 and a 16-bit one otherwise, so the
    // variable must have the matching width.
    if (rc == TIFF_VARIABLE2) {
      uint32 count = 0;
      if (!TIFFGetField(tif, tag, &count, &data)) return false;
      n = count;
    } else {
      uint16 count = 0;
      if (!TIFFGetField(tif, tag, &count, &data)) return false;
      n = count;
    }
    // A null array is accepted with a count of 0 and reads as a field without values.
    if (data == nullptr && n != 0) return false;
    unpack(data, n, v);
    return true;
  }
  if (v->type == TIFF_ASCII) {
    char* s = nullptr;
    if (!TIFFGetField(tif, tag, &s) || s == nullptr) return false;
    // No count comes with this form, so the text ends at its first NUL.
    v->text = s;
    return true;
  }
  if (rc < 0 || rc >= 2) {
    void* data = nullptr;
    if (!TIFFGetField(tif, tag, &data) || data == nullptr) return false;
    // The library hands over only a pointer here, so the length has to come from the descriptor,
    // or from SamplesPerPixel for a TIFF_SPP field.
    unpack(data, fixedCount(tif, fip), v);
    return true;
  }
  uint64_t buf = 0;  // room for any one value
  if (!TIFFGetField(tif, tag, &buf)) return false;
  // The library writes the value at the start of buf in its own type, and unpack copies that
  // type's bytes from the same place. Reading buf as a 64-bit number instead would depend on the
  // machine's byte order.
  unpack(&buf, 1, v);
  return true;
}

int setCustom(TIFF* tif, uint32 tag, const TIFFField* fip, const FieldValue& v) {
  // Mirrors getCustom, but the values travel as variadic arguments, so each cast below fixes the
  // width that the library will take off the argument list.
  const int wc = TIFFFieldWriteCount(fip);
  if (v.type == TIFF_ASCII) {
    if (TIFFFieldPassCount(fip))
      return TIFFSetField(tif, tag, static_cast<uint32>(v.text.size()), v.text.c_str());
    return TIFFSetField(tif, tag, v.text.c_str());
  }
  std::vector<uint8_t> data = pack(v);
  if (TIFFFieldPassCount(fip)) {
    if (TIFFFieldReadCount(fip) == TIFF_VARIABLE2 || wc == TIFF_VARIABLE2)
      return TIFFSetField(tif, tag, static_cast<uint32>(v.count()), data.data());
    // A 16-bit count is promoted to int in a variadic call, hence int here and uint32 only for the
    // TIFF_VARIABLE2 form.
    return TIFFSetField(tif, tag, static_cast<int>(v.count()), data.data());
  }
  if (wc < 0 || wc >= 2 || v.count() > 1) return TIFFSetField(tif, tag, data.data());
  // Keeps the [0] accesses below within bounds; 0 is also what TIFFSetField returns on failure.
  if (v.count() == 0) return 0;
  switch (v.type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
    case TIFF_SHORT:
      // Types narrower than int are passed as int, the promotion that a variadic call applies to
      // them anyway.
      return TIFFSetField(tif, tag, static_cast<int>(v.uints[0]));
    case TIFF_SBYTE:
    case TIFF_SSHORT:
      return TIFFSetField(tif, tag, static_cast<int>(v.ints[0]));
    case TIFF_LONG:
    case TIFF_IFD:
      return TIFFSetField(tif, tag, static_cast<uint32>(v.uints[0]));
    case TIFF_SLONG:
      return TIFFSetField(tif, tag, static_cast<int32>(v.ints[0]));
    case TIFF_LONG8:
    case TIFF_IFD8:
      return TIFFSetField(tif, tag, static_cast<uint64>(v.uints[0]));
    case TIFF_SLONG8:
      return TIFFSetField(tif, tag, static_cast<int64>(v.ints[0]));
    default:
      // Only the real types get this far: text returned at the top, and a type without storage has
      // a count of 0. A float is passed as double in a variadic call, so one form serves them all.
      return TIFFSetField(tif, tag, v.reals[0]);
  }
}

}  // namespace

// For text this is the length in bytes, NULs included, not the number of names or strings.
size_t FieldValue::count() const {
  switch (kindOf(type)) {
    case Kind::kReal:
      return reals.size();
    case Kind::kSigned:
      return ints.size();
    case Kind::kUnsigned:
      return uints.size();
    case Kind::kText:
      return text.size();
    default:
      return 0;
  }
}

Shape shapeOf(uint32 tag) {
  switch (tag) {
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PHOTOMETRIC:
    case TIFFTAG_THRESHHOLDING:
    case TIFFTAG_FILLORDER:
    case TIFFTAG_ORIENTATION:
    case TIFFTAG_SAMPLESPERPIXEL:
    case TIFFTAG_MINSAMPLEVALUE:
    case TIFFTAG_MAXSAMPLEVALUE:
    case TIFFTAG_PLANARCONFIG:
    case TIFFTAG_RESOLUTIONUNIT:
    case TIFFTAG_PREDICTOR:
    case TIFFTAG_SAMPLEFORMAT:
    case TIFFTAG_YCBCRPOSITIONING:
    case TIFFTAG_MATTEING:
    case TIFFTAG_DATATYPE:
      return Shape::kUInt16;
    case TIFFTAG_SUBFILETYPE:
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_IMAGEDEPTH:
    case TIFFTAG_TILEDEPTH:
      return Shape::kUInt32;
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
    case TIFFTAG_XPOSITION:
    case TIFFTAG_YPOSITION:
    case TIFFTAG_SMINSAMPLEVALUE:
    case TIFFTAG_SMAXSAMPLEVALUE:
      return Shape::kDouble;
    case TIFFTAG_PAGENUMBER:
    case TIFFTAG_HALFTONEHINTS:
    case TIFFTAG_YCBCRSUBSAMPLING:
    case TIFFTAG_DOTRANGE:
      return Shape::kPair16;
    case TIFFTAG_REFERENCEBLACKWHITE:
      return Shape::kFloat6;
    case TIFFTAG_COLORMAP:
      return Shape::kColorMap;
    case TIFFTAG_TRANSFERFUNCTION:
      return Shape::kTransfer;
    case TIFFTAG_INKNAMES:
      return Shape::kInkNames;
    case TIFFTAG_EXTRASAMPLES:
      return Shape::kExtraSamples;
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_FREEOFFSETS:
    case TIFFTAG_FREEBYTECOUNTS:
    case TIFFTAG_SUBIFD:
    case TIFFTAG_JPEGIFOFFSET:
    case TIFFTAG_JPEGIFBYTECOUNT:
    case TIFFTAG_EXIFIFD:
    case TIFFTAG_GPSIFD:
    case TIFFTAG_INTEROPERABILITYIFD:
      // getField and setField both refuse these tags, so offsets and byte counts that hold only
      // for one file are not carried into another.
      return Shape::kStructure;
    default:
      // Also the result for tags unknown to the library; whether a descriptor exists is found out
      // later by TIFFFindField.
      return Shape::kCustom;
  }
}

TIFFDataType standardType(Shape shape) {
  switch (shape) {
    case Shape::kUInt32:
      return TIFF_LONG;
    case Shape::kDouble:
      // Resolutions and positions also get DOUBLE, so parsing them with this type takes "0.5" but
      // not "1/2", which parseValues allows only for the rational types.
      return TIFF_DOUBLE;
    case Shape::kFloat6:
      return TIFF_FLOAT;
    case Shape::kInkNames:
      return TIFF_ASCII;
    default:
      // Covers all the 16-bit forms. For kCustom and kStructure the result means nothing, and
      // getField takes a custom field's type from its descriptor instead.
      return TIFF_SHORT;
  }
}

bool getField(TIFF* tif, uint32 tag, FieldValue* v) {
  const Shape shape = shapeOf(tag);
  *v = FieldValue();
  if (shape == Shape::kCustom) {
    const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
    if (fip == nullptr) return false;
    v->type = TIFFFieldDataType(fip);
    if (memorySize(v->type) == 0) return false;
    return getCustom(tif, tag, fip, v);
  }
  v->type = standardType(shape);
  switch (shape) {
    case Shape::kUInt16: {
      uint16 x = 0;
      if (!TIFFGetField(tif, tag, &x)) return false;
      v->uints = {x};
      return true;
    }
    case Shape::kUInt32: {
      uint32 x = 0;
      if (!TIFFGetField(tif, tag, &x)) return false;
      v->uints = {x};
      return true;
    }
    case Shape::kDouble: {
      // These two are returned through a double pointer and the other kDouble tags through a float
      // pointer. Setting needs no such split, because a float argument becomes a double.
      if (tag == TIFFTAG_SMINSAMPLEVALUE || tag == TIFFTAG_SMAXSAMPLEVALUE) {
        double d = 0;
        if (!TIFFGetField(tif, tag, &d)) return false;
        v->reals = {d};
      } else {
        float f = 0;
        if (!TIFFGetField(tif, tag, &f)) return false;
        v->reals = {f};
      }
      return true;
    }
    case Shape::kPair16: {
      uint16 a = 0, b = 0;
      if (!TIFFGetField(tif, tag, &a, &b)) return false;
      v->uints = {a, b};
      return true;
    }
    case Shape::kFloat6: {
      float* p = nullptr;
      if (!TIFFGetField(tif, tag, &p) || p == nullptr) return false;
      v->reals.assign(p, p + 6);
      return true;
    }
    case Shape::kColorMap:
    case Shape::kTransfer: {
      uint16 *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
      const size_t n = tableSize(tif);
      if (n == 0 || !TIFFGetField(tif, tag, &t0, &t1, &t2) || t0 == nullptr) return false;
      const uint16* tables[3] = {t0, t1, t2};
      // The pointers start out null, so a t1 still null after the call means that the library gave
      // a single transfer table. A colour map needs all three, and a null among them fails below.
      const size_t ntables = shape == Shape::kColorMap || t1 != nullptr ? 3 : 1;
      for (size_t k = 0; k < ntables; k++) {
        if (tables[k] == nullptr) return false;
        v->uints.insert(v->uints.end(), tables[k], tables[k] + n);
      }
      return true;
    }
    case Shape::kInkNames: {
      char* names = nullptr;
      if (!TIFFGetField(tif, tag, &names) || names == nullptr) return false;
      // SamplesPerPixel NUL-terminated names, one after the other.
      size_t len = 0;
      // Each turn steps over one name and its NUL: "Cyan" and "Magenta" give 5 + 8 = 13 bytes. The
      // last NUL is therefore part of text.
      for (uint16 k = 0; k < samplesPerPixel(tif); k++) len += strlen(names + len) + 1;
      v->text.assign(names, len);
      return true;
    }
    case Shape::kExtraSamples: {
      uint16 n = 0;
      uint16* p = nullptr;
      if (!TIFFGetField(tif, tag, &n, &p)) return false;
      // A count without an array leaves uints empty, and the field still counts as present.
      if (p != nullptr) v->uints.assign(p, p + n);
      return true;
    }
    default:
      return false;
  }
}

int setField(TIFF* tif, uint32 tag, const FieldValue& v) {
  const Shape shape = shapeOf(tag);
  switch (shape) {
    case Shape::kCustom: {
      const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
      // Without a descriptor the call is made anyway, so that the library itself reports the
      // unknown tag.
      return fip != nullptr ? setCustom(tif, tag, fip, v) : TIFFSetField(tif, tag, 0);
    }
    case Shape::kUInt16:
      // at() throws std::out_of_range when there are too few values, so callers must have matched
      // the count to the field first.
      return TIFFSetField(tif, tag, static_cast<int>(v.uints.at(0)));
    case Shape::kUInt32:
      return TIFFSetField(tif, tag, static_cast<uint32>(v.uints.at(0)));
    case Shape::kDouble:
      return TIFFSetField(tif, tag, v.reals.at(0));
    case Shape::kPair16:
      return TIFFSetField(tif, tag, static_cast<int>(v.uints.at(0)),
                          static_cast<int>(v.uints.at(1)));
    case Shape::kFloat6: {
      float f[6];
      for (int i = 0; i < 6; i++) f[i] = static_cast<float>(v.reals.at(static_cast<size_t>(i)));
      return TIFFSetField(tif, tag, f);
    }
    case Shape::kColorMap:
    case Shape::kTransfer: {
      std::vector<uint16> t(v.uints.begin(), v.uints.end());
      // transferTables reads SamplesPerPixel and ExtraSamples from the output, so both must be set
      // before a transfer function.
      const bool three = shape == Shape::kColorMap || transferTables(tif) == 3;
      const size_t n = three ? t.size() / 3 : t.size();
      if (n == 0) return 0;
      uint16* t0 = t.data();
      // The tables lie end to end: 768 values give n = 256 and tables starting at 0, 256 and 512.
      // With a single table the same pointer fills all three arguments.
      return TIFFSetField(tif, tag, t0, three ? t0 + n : t0, three ? t0 + 2 * n : t0);
    }
    case Shape::kInkNames:
      return TIFFSetField(tif, tag, static_cast<int>(v.text.size()), v.text.c_str());
    case Shape::kExtraSamples: {
      std::vector<uint16> e(v.uints.begin(), v.uints.end());
      return TIFFSetField(tif, tag, static_cast<int>(e.size()), e.data());
    }
    default:
      return 0;
  }
}

uint32_t expectedCount(TIFF* tif, uint32 tag, std::string* what) {
  const Shape shape = shapeOf(tag);
  uint32_t n = 0;
  switch (shape) {
    case Shape::kUInt16:
    case Shape::kUInt32:
    case Shape::kDouble:
      n = 1;
      break;
    case Shape::kPair16:
      n = 2;
      break;
    case Shape::kFloat6:
      n = 6;
      break;
    case Shape::kColorMap:
      // With 8-bit samples this is 3 * 256 = 768.
      n = static_cast<uint32_t>(3 * tableSize(tif));
      *what = std::to_string(n) + " values (three tables of 2^BitsPerSample)";
      return n;
    case Shape::kTransfer: {
      const size_t tables = transferTables(tif);
      n = static_cast<uint32_t>(tables * tableSize(tif));
      *what = std::to_string(n) + " values (" + (tables == 3 ? "three tables" : "one table") +
              " of 2^BitsPerSample)";
      return n;
    }
    case Shape::kInkNames:
      // This counts names, whereas FieldValue::count() gives bytes for text, so the two cannot be
      // compared directly.
      n = samplesPerPixel(tif);
      *what = std::to_string(n) + " names (one per sample)";
      return n;
    case Shape::kExtraSamples:
      *what = "up to " + std::to_string(samplesPerPixel(tif)) + " values";
      return 0;
    case Shape::kCustom: {
      const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
      if (fip == nullptr) break;
      if (TIFFFieldDataType(fip) == TIFF_ASCII) {
        *what = "one text";
        return 0;
      }
      if (TIFFFieldPassCount(fip)) {
        *what = "1 or more values";
        return 0;
      }
      // The same count that getCustom uses to read an array without a count, so reading and
      // checking agree.
      n = static_cast<uint32_t>(fixedCount(tif, fip));
      if (TIFFFieldWriteCount(fip) == TIFF_SPP) {
        *what = std::to_string(n) + (n == 1 ? " value" : " values") + " (one per sample)";
        return n;
      }
      break;
    }
    default:
      break;
  }
  *what = std::to_string(n) + (n == 1 ? " value" : " values");
  return n;
}

bool parseValues(TIFFDataType type, const std::vector<std::string>& args, FieldValue* v,
                 std::string* why) {
  *v = FieldValue();
  v->type = type;
  const Kind kind = kindOf(type);
  if (kind == Kind::kText) {
    // Arguments are joined with single spaces: "a" and "b" become the one text "a b".
    for (size_t i = 0; i < args.size(); i++) v->text += (i ? " " : "") + args[i];
    return true;
  }
  for (const std::string& a : args) {
    const char* s = a.c_str();
    char* end = nullptr;
    // The strto functions set errno on overflow but do not clear it, so an old error would
    // otherwise be blamed on this value.
    errno = 0;
    bool ok = !a.empty();
    if (kind == Kind::kReal) {
      double d = strtod(s, &end);
      // Fractions are for the rational types only: "1/4" becomes 0.25. A zero or missing
      // denominator makes the value bad before any division.
      if (ok && *end == '/' && (type == TIFF_RATIONAL || type == TIFF_SRATIONAL)) {
        const double den = strtod(end + 1, &end);
        ok = den != 0;
        d = ok ? d / den : 0;
      }
      // `end` must have reached the end of the argument, which rejects "12x". isfinite rejects
      // "inf" and "nan", which strtod accepts, and errno catches overflow such as "1e999".
      ok = ok && *end == '\0' && errno == 0 && isfinite(d) && end != s;
      if (ok && type == TIFF_RATIONAL && d < 0) {
        *why = "\"" + a + "\" is negative, and a RATIONAL value cannot be";
        return false;
      }
      if (!ok) {
        *why = "\"" + a + "\" is not a number";
        return false;
      }
      v->reals.push_back(d);
    } else if (kind == Kind::kSigned) {
      // Base 0 accepts C notation, so "0x10" is 16 and "010" is 8.
      const long long x = strtoll(s, &end, 0);
      const int bits = static_cast<int>(memorySize(type)) * 8;
      // An SBYTE has 8 bits and runs from -128 to 127. The 64-bit limits are constants because the
      // shift and negation would overflow long long.
      const long long lo = bits == 64 ? INT64_MIN : -(1LL << (bits - 1));
      const long long hi = bits == 64 ? INT64_MAX : (1LL << (bits - 1)) - 1;
      if (!ok || *end != '\0' || end == s) {
        *why = "\"" + a + "\" is not a whole number";
        return false;
      }
      if (errno != 0 || x < lo || x > hi) {
        *why = "\"" + a + "\" is out of range for " + typeName(type) + " (" + std::to_string(lo) +
               " to " + std::to_string(hi) + ")";
        return false;
      }
      v->ints.push_back(x);
    } else if (kind == Kind::kUnsigned) {
      // strtoull accepts a minus sign and wraps "-1" to a huge value, so the first character must
      // be a digit. This also turns away a leading plus sign or space.
      const bool digit = ok && s[0] >= '0' && s[0] <= '9';
      const unsigned long long x = strtoull(s, &end, 0);
      const int bits = static_cast<int>(memorySize(type)) * 8;
      // A SHORT gives 65535. Shifting by 64 is undefined in C++, so the widest types take
      // UINT64_MAX directly.
      const unsigned long long hi = bits == 64 ? UINT64_MAX : (1ULL << bits) - 1;
      if (!digit || *end != '\0') {
        *why = "\"" + a + "\" is not a whole number of 0 or more";
        return false;
      }
      if (errno != 0 || x > hi) {
        *why = "\"" + a + "\" is out of range for " + typeName(type) + " (0 to " +
               std::to_string(hi) + ")";
        return false;
      }
      v->uints.push_back(x);
    } else {
      *why = std::string("values of type ") + typeName(type) + " cannot be given";
      return false;
    }
  }
  return true;
}

const char* typeName(TIFFDataType type) {
  // Indexed by the TIFF type number, so the order is fixed. The two nulls hold places 14 and 15,
  // which keeps LONG8 at 16.
  static const char* const kNames[] = {"NOTYPE",    "BYTE",  "ASCII",     "SHORT",  "LONG",
                                       "RATIONAL",  "SBYTE", "UNDEFINED", "SSHORT", "SLONG",
                                       "SRATIONAL", "FLOAT", "DOUBLE",    "IFD",    nullptr,
                                       nullptr,     "LONG8", "SLONG8",    "IFD8"};
  // As unsigned, a negative value becomes large and fails the bounds test, so one comparison
  // covers both ends.
  const unsigned t = static_cast<unsigned>(type);
  if (t < sizeof(kNames) / sizeof(kNames[0]) && kNames[t] != nullptr) return kNames[t];
  return "unknown";
}

}  // namespace varnex_tools
