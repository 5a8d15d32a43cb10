/* The current directory: setting, getting and unsetting fields, the directory's life
 * cycle (defaulting, freeing, creating), the process-wide tag extender, and moving
 * along the chain of directories in the file.
 *
 * Standard fields live in dedicated TIFFDirectory members; fields whose descriptor
 * carries FIELDBIT_CUSTOM live in the custom value list, one TIFFTagValue per tag.
 * TIFFSetField and TIFFGetField go through the handle's replaceable tag methods so
 * that a codec can claim its own tags and pass the rest to _TIFFVSetField and
 * _TIFFVGetField below. */
#include <fcntl.h>
#include <inttypes.h>

#include <cmath>
#include <cstddef>

#include "tiffiop.h"

namespace {

/* The process-wide tag extender, run at the end of every TIFFDefaultDirectory. */
TIFFExtendProc _TIFFextender = NULL;

inline bool isPseudoTag(uint32 tag) { return tag > 0xffff; }

const char* fieldNameOf(TIFF* tif, uint32 tag) {
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  return fip ? fip->field_name : "Unknown";
}

/* Element count of a ColorMap or TransferFunction table: 2 to the BitsPerSample.
 * Depths that cannot be counted give a count whose byte size overflows, so that the
 * checked allocation refuses it. */
tmsize_t tableEntries(const TIFFDirectory* td) {
  return td->td_bitspersample < 62 ? (tmsize_t)1 << td->td_bitspersample : TIFF_TMSIZE_T_MAX;
}

/* Number of TransferFunction tables the directory calls for: three when more than
 * one colour channel remains besides the extra samples. */
int transferTables(const TIFFDirectory* td) {
  return (int)td->td_samplesperpixel - (int)td->td_extrasamples > 1 ? 3 : 1;
}

/* A fresh copy of n elements of src, reported on failure. n must be positive. */
template <class T>
T* copyOf(TIFF* tif, const T* src, tmsize_t n, const char* what) {
  T* p = static_cast<T*>(_TIFFCheckMalloc(tif, n, (tmsize_t)sizeof(T), what));
  if (p) _TIFFmemcpy(p, src, n * (tmsize_t)sizeof(T));
  return p;
}

/* Replaces *dst by a copy of n elements of src. The old array stays in place when
 * the copy cannot be made (reported); n == 0 leaves no array. */
template <class T>
bool replaceArray(TIFF* tif, T** dst, const T* src, tmsize_t n, const char* what) {
  T* p = NULL;
  if (n > 0) {
    p = copyOf(tif, src, n, what);
    if (!p) return false;
  }
  _TIFFfree(*dst);
  *dst = p;
  return true;
}

template <class T>
void freeAndClear(T** p) {
  _TIFFfree(*p);
  *p = NULL;
}

/* The shared copy helpers: replace the old array, leaving NULL on a NULL source, a
 * zero size or a failed allocation. Sizes are checked silently. */
template <class T>
void setArray(T** dst, const void* src, tmsize_t nmemb, tmsize_t elem_size) {
  T* copy = NULL;
  const tmsize_t bytes = src ? _TIFFMultiplySSize(NULL, nmemb, elem_size, NULL) : 0;
  if (bytes != 0) {
    /* Copied before the old array goes: src may point into it. */
    copy = static_cast<T*>(_TIFFmalloc(bytes));
    if (copy) _TIFFmemcpy(copy, src, bytes);
  }
  _TIFFfree(*dst);
  *dst = copy;
}

void reportBadValue(TIFF* tif, uint32 tag, uint32 value) {
  TIFFErrorExt(tif->tif_clientdata, "_TIFFVSetField", "%s: Bad value %u for \"%s\" tag",
               tif->tif_name, value, fieldNameOf(tif, tag));
}

void reportBadDouble(TIFF* tif, uint32 tag, double value) {
  TIFFErrorExt(tif->tif_clientdata, "_TIFFVSetField", "%s: Bad value %f for \"%s\" tag",
               tif->tif_name, value, fieldNameOf(tif, tag));
}

/* A NULL pointer where the field needs values: the field would be marked present
 * with nothing behind it, so the set is refused. */
int refuseNullValue(TIFF* tif, const TIFFField* fip) {
  TIFFErrorExt(tif->tif_clientdata, "_TIFFVSetField", "%s: Null value pointer for \"%s\" tag",
               tif->tif_name, fip->field_name);
  return 0;
}

/* A single TransferFunction table cannot serve three colour channels, and the getter
 * would hand back NULL tables: when the colour channels left besides the extra
 * samples go from one to more (spp samples, extra of them extra), the table is
 * cancelled with a warning naming the field that changes. */
void cancelTransferFunctionForChannels(TIFF* tif, const char* module, const char* what, int spp,
                                       int extra) {
  TIFFDirectory* td = &tif->tif_dir;
  if (td->td_transferfunction[0] == NULL || spp - extra <= 1 || transferTables(td) == 3) return;
  TIFFWarningExt(tif->tif_clientdata, module,
                 "%s tag value is changing, but TransferFunction was read with a different "
                 "value. Cancelling it",
                 what);
  TIFFClrFieldBit(tif, FIELDBIT_TRANSFERFUNCTION);
  freeAndClear(&td->td_transferfunction[0]);
}

/* After a successful set: the field is present and the directory changed.  Setting
 * Compression may have changed the registry, so the field is looked up again. */
void noteFieldSet(TIFF* tif, uint32 tag) {
  const TIFFField* fip = TIFFFieldWithTag(tif, tag);
  if (fip) TIFFSetFieldBit(tif, fip->field_bit);
  tif->tif_flags |= TIFF_DIRECTORYDIRTY;
}

/* ---- Plain fields ---- */

/* Fields stored in one TIFFDirectory member without further rules, shared by the
 * setter and the getter.  Values travel as TIFFSetField passes them (int, uint32 or
 * double) and come back through a pointer to the member's own type. */
enum class Plain : unsigned char {
  U16,    /* uint16, passed as int */
  U32,    /* uint32 */
  F32,    /* float, passed as double and clamped to the float range */
  U16Pair /* two uint16, each passed as int */
};

struct PlainField {
  uint32 tag;
  Plain kind;
  size_t offset; /* of the member in TIFFDirectory */
  bool set;      /* set from the table; false: the setter has rules of its own */
  uint32 lo, hi; /* values accepted when setting (reported as bad otherwise) */
};

#define PLAIN(tag, kind, member, set, lo, hi) \
  { tag, Plain::kind, offsetof(TIFFDirectory, member), set, lo, hi }
constexpr uint32 kAny = 0xFFFFFFFFU;
const PlainField kPlainFields[] = {
    PLAIN(TIFFTAG_SUBFILETYPE, U32, td_subfiletype, true, 0, kAny),
    PLAIN(TIFFTAG_IMAGEWIDTH, U32, td_imagewidth, true, 0, kAny),
    PLAIN(TIFFTAG_IMAGELENGTH, U32, td_imagelength, true, 0, kAny),
    PLAIN(TIFFTAG_IMAGEDEPTH, U32, td_imagedepth, true, 0, kAny),
    PLAIN(TIFFTAG_TILEDEPTH, U32, td_tiledepth, true, 1, kAny),
    PLAIN(TIFFTAG_PHOTOMETRIC, U16, td_photometric, true, 0, kAny),
    PLAIN(TIFFTAG_THRESHHOLDING, U16, td_threshholding, true, 0, kAny),
    PLAIN(TIFFTAG_FILLORDER, U16, td_fillorder, true, FILLORDER_MSB2LSB, FILLORDER_LSB2MSB),
    PLAIN(TIFFTAG_ORIENTATION, U16, td_orientation, true, ORIENTATION_TOPLEFT, ORIENTATION_LEFTBOT),
    PLAIN(TIFFTAG_MINSAMPLEVALUE, U16, td_minsamplevalue, true, 0, kAny),
    PLAIN(TIFFTAG_MAXSAMPLEVALUE, U16, td_maxsamplevalue, true, 0, kAny),
    PLAIN(TIFFTAG_PLANARCONFIG, U16, td_planarconfig, true, PLANARCONFIG_CONTIG,
          PLANARCONFIG_SEPARATE),
    PLAIN(TIFFTAG_RESOLUTIONUNIT, U16, td_resolutionunit, true, RESUNIT_NONE, RESUNIT_CENTIMETER),
    PLAIN(TIFFTAG_YCBCRPOSITIONING, U16, td_ycbcrpositioning, true, 0, kAny),
    PLAIN(TIFFTAG_PAGENUMBER, U16Pair, td_pagenumber, true, 0, kAny),
    PLAIN(TIFFTAG_HALFTONEHINTS, U16Pair, td_halftonehints, true, 0, kAny),
    PLAIN(TIFFTAG_YCBCRSUBSAMPLING, U16Pair, td_ycbcrsubsampling, true, 0, kAny),
    /* Plain to read, with rules when set. */
    PLAIN(TIFFTAG_BITSPERSAMPLE, U16, td_bitspersample, false, 0, kAny),
    PLAIN(TIFFTAG_COMPRESSION, U16, td_compression, false, 0, kAny),
    PLAIN(TIFFTAG_SAMPLESPERPIXEL, U16, td_samplesperpixel, false, 0, kAny),
    PLAIN(TIFFTAG_ROWSPERSTRIP, U32, td_rowsperstrip, false, 0, kAny),
    PLAIN(TIFFTAG_XRESOLUTION, F32, td_xresolution, false, 0, kAny),
    PLAIN(TIFFTAG_YRESOLUTION, F32, td_yresolution, false, 0, kAny),
    PLAIN(TIFFTAG_XPOSITION, F32, td_xposition, false, 0, kAny),
    PLAIN(TIFFTAG_YPOSITION, F32, td_yposition, false, 0, kAny),
    PLAIN(TIFFTAG_TILEWIDTH, U32, td_tilewidth, false, 0, kAny),
    PLAIN(TIFFTAG_TILELENGTH, U32, td_tilelength, false, 0, kAny),
    PLAIN(TIFFTAG_SAMPLEFORMAT, U16, td_sampleformat, false, 0, kAny),
};
#undef PLAIN

const PlainField* findPlainField(uint32 tag) {
  for (const PlainField& f : kPlainFields)
    if (f.tag == tag) return &f;
  return NULL;
}

template <class T>
T* member(TIFFDirectory* td, const PlainField& f) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(td) + f.offset);
}

/* Stores the value of a plain field; false after reporting a value out of range. */
bool setPlainField(TIFF* tif, const PlainField& f, va_list ap) {
  TIFFDirectory* td = &tif->tif_dir;
  switch (f.kind) {
    case Plain::U16: {
      const uint16 v = (uint16)va_arg(ap, int);
      if (v < f.lo || v > f.hi) {
        reportBadValue(tif, f.tag, v);
        return false;
      }
      *member<uint16>(td, f) = v;
      break;
    }
    case Plain::U32: {
      const uint32 v = va_arg(ap, uint32);
      if (v < f.lo || v > f.hi) {
        reportBadValue(tif, f.tag, v);
        return false;
      }
      *member<uint32>(td, f) = v;
      break;
    }
    case Plain::F32:
      *member<float>(td, f) = _TIFFClampDoubleToFloat(va_arg(ap, double));
      break;
    case Plain::U16Pair:
      member<uint16>(td, f)[0] = (uint16)va_arg(ap, int);
      member<uint16>(td, f)[1] = (uint16)va_arg(ap, int);
      break;
  }
  return true;
}

void getPlainField(TIFF* tif, const PlainField& f, va_list ap) {
  TIFFDirectory* td = &tif->tif_dir;
  switch (f.kind) {
    case Plain::U16:
      *va_arg(ap, uint16*) = *member<uint16>(td, f);
      break;
    case Plain::U32:
      *va_arg(ap, uint32*) = *member<uint32>(td, f);
      break;
    case Plain::F32:
      *va_arg(ap, float*) = *member<float>(td, f);
      break;
    case Plain::U16Pair:
      *va_arg(ap, uint16*) = member<uint16>(td, f)[0];
      *va_arg(ap, uint16*) = member<uint16>(td, f)[1];
      break;
  }
}

/* Checks that s holds SamplesPerPixel NUL-terminated names within slen bytes.
 * Returns the length up to and including the last needed NUL, or 0 after
 * reporting. */
uint32 checkInkNamesString(TIFF* tif, uint32 slen, const char* s) {
  TIFFDirectory* td = &tif->tif_dir;
  uint16 i = td->td_samplesperpixel;
  if (slen > 0 && s != NULL) {
    const char* ep = s + slen;
    const char* cp = s;
    for (; i > 0; i--) {
      while (cp < ep && *cp != '\0') cp++;
      if (cp >= ep) break;
      cp++; /* the NUL */
    }
    if (i == 0) return (uint32)(cp - s);
  }
  TIFFErrorExt(tif->tif_clientdata, "TIFFSetField",
               "%s: Invalid InkNames value; expecting %d names, found %d", tif->tif_name,
               (int)td->td_samplesperpixel, (int)(td->td_samplesperpixel - i));
  return 0;
}

/* ExtraSamples: v values at va. Returns 1 when stored, 0 for a bad value (the caller
 * reports it), -1 when the copy could not be allocated (reported). The value 999,
 * written by some old software for unassociated alpha, is stored as 2. */
int setExtraSamples(TIFF* tif, uint16 v, const uint16* va) {
  TIFFDirectory* td = &tif->tif_dir;
  if (v > td->td_samplesperpixel) return 0;
  if (v > 0 && va == NULL) return 0;
  for (uint16 i = 0; i < v; i++) {
    if (va[i] > EXTRASAMPLE_UNASSALPHA && va[i] != 999) return 0;
  }
  uint16* copy = NULL;
  if (v > 0) {
    copy = copyOf(tif, va, v, "ExtraSamples");
    if (!copy) return -1;
    for (uint16 i = 0; i < v; i++) {
      if (copy[i] == 999) copy[i] = EXTRASAMPLE_UNASSALPHA;
    }
  }
  cancelTransferFunctionForChannels(tif, "setExtraSamples", "ExtraSamples", td->td_samplesperpixel,
                                    v);
  _TIFFfree(td->td_sampleinfo);
  td->td_sampleinfo = copy;
  td->td_extrasamples = v;
  return 1;
}

/* ---- Custom values ---- */

TIFFTagValue* findCustomValue(TIFFDirectory* td, uint32 tag) {
  for (int i = 0; i < td->td_customValueCount; i++) {
    if (td->td_customValues[i].info->field_tag == tag) return &td->td_customValues[i];
  }
  return NULL;
}

bool isCountMarker(int count) {
  return count == TIFF_VARIABLE || count == TIFF_VARIABLE2 || count == TIFF_PERSAMPLECOUNT;
}

bool isDotRange(const TIFFField* fip) {
  return fip->field_tag == TIFFTAG_DOTRANGE && strcmp(fip->field_name, "DotRange") == 0;
}

/* Stores one value passed by value into a block of the field's in-memory type. */
bool storeSingleValue(TIFFDataType type, void* block, va_list ap) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      *static_cast<uint8*>(block) = (uint8)va_arg(ap, int);
      return true;
    case TIFF_SBYTE:
      *static_cast<int8*>(block) = (int8)va_arg(ap, int);
      return true;
    case TIFF_SHORT:
      *static_cast<uint16*>(block) = (uint16)va_arg(ap, int);
      return true;
    case TIFF_SSHORT:
      *static_cast<int16*>(block) = (int16)va_arg(ap, int);
      return true;
    case TIFF_LONG:
    case TIFF_IFD:
      *static_cast<uint32*>(block) = va_arg(ap, uint32);
      return true;
    case TIFF_SLONG:
      *static_cast<int32*>(block) = va_arg(ap, int32);
      return true;
    case TIFF_LONG8:
    case TIFF_IFD8:
      *static_cast<uint64*>(block) = va_arg(ap, uint64);
      return true;
    case TIFF_SLONG8:
      *static_cast<int64*>(block) = va_arg(ap, int64);
      return true;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
      *static_cast<float*>(block) = _TIFFClampDoubleToFloat(va_arg(ap, double));
      return true;
    case TIFF_DOUBLE:
      *static_cast<double*>(block) = va_arg(ap, double);
      return true;
    default:
      return false;
  }
}

/* The largest count a field can hold: what its getter can hand back (a 16-bit count
 * unless the read count is TIFF_VARIABLE2), and what the entry's int count holds. */
uint32 maxPassedCount(const TIFFField* fip) {
  return fip->field_passcount && fip->field_readcount != TIFF_VARIABLE2 ? 0xffffU : 0x7fffffffU;
}

int refuseCount(TIFF* tif, const TIFFField* fip, uint32 count) {
  TIFFErrorExt(tif->tif_clientdata, "_TIFFVSetField", "%s: Bad value %u for \"%s\" tag",
               tif->tif_name, count, fip->field_name);
  return 0;
}

/* The value of a custom field as passed to TIFFSetField, in a block of its own. */
struct CustomValue {
  Owned<void> block;
  uint32 count = 0;
};

/* Reads the arguments of a custom field into a new block. Returns false after
 * reporting a value that cannot be stored. */
bool readCustomValue(TIFF* tif, const TIFFField* fip, va_list ap, CustomValue* out) {
  static const char module[] = "_TIFFVSetField";
  TIFFDirectory* td = &tif->tif_dir;
  const int tv_size = _TIFFDataSize(fip->field_type);
  if (tv_size == 0) {
    TIFFErrorExt(tif->tif_clientdata, module, "%s: Bad field type %d for \"%s\"", tif->tif_name,
                 (int)fip->field_type, fip->field_name);
    return false;
  }

  uint32 count;
  const char* s = NULL;
  if (fip->field_type == TIFF_ASCII) {
    if (fip->field_passcount) {
      count = va_arg(ap, uint32);
      s = va_arg(ap, const char*);
    } else {
      s = va_arg(ap, const char*);
      if (s == NULL) return refuseNullValue(tif, fip);
      size_t n = strlen(s) + 1;
      if (n > 0x7fffffffU) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Too long string for \"%s\"", tif->tif_name,
                     fip->field_name);
        return false;
      }
      count = (uint32)n;
    }
  } else if (fip->field_passcount) {
    count = va_arg(ap, uint32);
  } else if (fip->field_writecount == TIFF_VARIABLE || fip->field_writecount == TIFF_VARIABLE2) {
    count = 1;
  } else if (fip->field_writecount == TIFF_PERSAMPLECOUNT) {
    count = td->td_samplesperpixel;
  } else {
    count = fip->field_writecount > 0 ? (uint32)fip->field_writecount : 0;
  }
  /* An entry of no values is not a valid TIFF entry: it is never stored, so that the
   * directory is never written with one. */
  if (count == 0) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "%s: Null count for \"%s\" (type %d, writecount %d, passcount %d)", tif->tif_name,
                 fip->field_name, (int)fip->field_type, (int)fip->field_writecount,
                 (int)fip->field_passcount);
    return false;
  }
  if (count > maxPassedCount(fip)) return refuseCount(tif, fip, count);

  if (fip->field_type == TIFF_ASCII) {
    if (s == NULL) return refuseNullValue(tif, fip);
    out->block.reset(copyOf(tif, s, count, "custom tag binary object"));
    out->count = count;
    return out->block != nullptr;
  }

  Owned<void> block(_TIFFCheckMalloc(tif, (tmsize_t)count, tv_size, "custom tag binary object"));
  if (!block) return false;
  if (isDotRange(fip) && tv_size == 2 && count == 2) {
    uint16* v = static_cast<uint16*>(block.get());
    v[0] = (uint16)va_arg(ap, int);
    v[1] = (uint16)va_arg(ap, int);
  } else if (fip->field_passcount || isCountMarker(fip->field_writecount) || count > 1) {
    const void* src = va_arg(ap, const void*);
    if (src == NULL) return refuseNullValue(tif, fip);
    _TIFFmemcpy(block.get(), src, (tmsize_t)count * tv_size);
  } else if (!storeSingleValue(fip->field_type, block.get(), ap)) {
    return false;
  }
  out->block = std::move(block);
  out->count = count;
  return true;
}

/* Sets a custom value. The new value is copied before the old one is released, so
 * that a value may be set from the pointer TIFFGetField returned for it, and a
 * refused value leaves the field as it was. */
int setCustomValue(TIFF* tif, const TIFFField* fip, va_list ap) {
  TIFFDirectory* td = &tif->tif_dir;
  CustomValue nv;
  if (!readCustomValue(tif, fip, ap, &nv)) return 0;
  TIFFTagValue* tv = findCustomValue(td, fip->field_tag);
  if (!tv) {
    TIFFTagValue* list = static_cast<TIFFTagValue*>(_TIFFrealloc(
        td->td_customValues, (tmsize_t)sizeof(TIFFTagValue) * (td->td_customValueCount + 1)));
    if (!list) {
      TIFFErrorExt(tif->tif_clientdata, "_TIFFVSetField",
                   "%s: Failed to allocate space for list of custom values", tif->tif_name);
      return 0;
    }
    td->td_customValues = list;
    tv = &list[td->td_customValueCount++];
    tv->info = fip;
    tv->value = NULL;
  }
  _TIFFfree(tv->value);
  tv->value = nv.block.release(); /* now the directory's */
  tv->count = (int)nv.count;
  return 1;
}

int getCustomValue(TIFF* tif, const TIFFField* fip, va_list ap) {
  TIFFDirectory* td = &tif->tif_dir;
  const TIFFTagValue* tv = findCustomValue(td, fip->field_tag);
  if (!tv || tv->count == 0 || tv->value == NULL) return 0;

  if (fip->field_passcount) {
    if (fip->field_readcount == TIFF_VARIABLE2)
      *va_arg(ap, uint32*) = (uint32)tv->count;
    else
      *va_arg(ap, uint16*) = (uint16)tv->count;
    *va_arg(ap, void**) = tv->value;
    return 1;
  }
  if (isDotRange(fip) && tv->count >= 2 && _TIFFDataSize(fip->field_type) == 2) {
    const uint16* v = static_cast<const uint16*>(tv->value);
    *va_arg(ap, uint16*) = v[0];
    *va_arg(ap, uint16*) = v[1];
    return 1;
  }
  if (fip->field_type == TIFF_ASCII || isCountMarker(fip->field_readcount) || tv->count > 1) {
    *va_arg(ap, void**) = tv->value;
    return 1;
  }
  const void* val = tv->value;
  switch (fip->field_type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      *va_arg(ap, uint8*) = *static_cast<const uint8*>(val);
      return 1;
    case TIFF_SBYTE:
      *va_arg(ap, int8*) = *static_cast<const int8*>(val);
      return 1;
    case TIFF_SHORT: {
      uint16 v = *static_cast<const uint16*>(val);
      if (fip->field_tag == TIFFTAG_NUMBEROFINKS && v > td->td_samplesperpixel) {
        TIFFWarningExt(tif->tif_clientdata, "_TIFFVGetField",
                       "Truncating NumberOfInks from %u to %u", (unsigned)v,
                       (unsigned)td->td_samplesperpixel);
        v = td->td_samplesperpixel;
      }
      *va_arg(ap, uint16*) = v;
      return 1;
    }
    case TIFF_SSHORT:
      *va_arg(ap, int16*) = *static_cast<const int16*>(val);
      return 1;
    case TIFF_LONG:
    case TIFF_IFD:
      *va_arg(ap, uint32*) = *static_cast<const uint32*>(val);
      return 1;
    case TIFF_SLONG:
      *va_arg(ap, int32*) = *static_cast<const int32*>(val);
      return 1;
    case TIFF_LONG8:
    case TIFF_IFD8:
      *va_arg(ap, uint64*) = *static_cast<const uint64*>(val);
      return 1;
    case TIFF_SLONG8:
      *va_arg(ap, int64*) = *static_cast<const int64*>(val);
      return 1;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
      *va_arg(ap, float*) = *static_cast<const float*>(val);
      return 1;
    case TIFF_DOUBLE:
      *va_arg(ap, double*) = *static_cast<const double*>(val);
      return 1;
    default:
      return 0;
  }
}

void reportNotSupported(TIFF* tif, const char* module, uint32 tag, const TIFFField* fip) {
  TIFFErrorExt(tif->tif_clientdata, module, "%s: Invalid %stag \"%s\" (not supported by codec)",
               tif->tif_name, isPseudoTag(tag) ? "pseudo-" : "", fip->field_name);
}

/* Chooses the post-decode byte swap of a byte-swapped file from the sample depth. */
void setupPostDecode(TIFF* tif, uint16 bps) {
  if (!(tif->tif_flags & TIFF_BYTESWAPPED)) return;
  switch (bps) {
    case 8:
      tif->tif_postdecode = _TIFFNoPostDecode;
      break;
    case 16:
      tif->tif_postdecode = _TIFFSwab16BitData;
      break;
    case 24:
      tif->tif_postdecode = _TIFFSwab24BitData;
      break;
    case 32:
      tif->tif_postdecode = _TIFFSwab32BitData;
      break;
    case 64:
    case 128:
      tif->tif_postdecode = _TIFFSwab64BitData;
      break;
    default:
      break;
  }
}

/* Copies three tables of n entries; the old tables stay when any copy fails. */
bool replaceTables(TIFF* tif, uint16** dst, uint16* const* src, int ntables, tmsize_t n,
                   const char* what) {
  Owned<uint16> copies[3];
  for (int i = 0; i < ntables; i++) {
    copies[i].reset(copyOf(tif, src[i], n, what));
    if (!copies[i]) return false;
  }
  for (int i = 0; i < 3; i++) {
    _TIFFfree(dst[i]);
    dst[i] = copies[i].release();
  }
  return true;
}

}  // namespace

/* ---- Copy helpers shared with the rest of the library ---- */

void _TIFFsetByteArray(void** vpp, void* vp, uint32 n) { setArray(vpp, vp, n, 1); }

void _TIFFsetString(char** cpp, char* cp) {
  if (cp == NULL) {
    freeAndClear(cpp);
    return;
  }
  setArray(cpp, cp, (tmsize_t)strlen(cp) + 1, 1);
}

void _TIFFsetShortArray(uint16** wpp, uint16* wp, uint32 n) {
  setArray(wpp, wp, n, sizeof(uint16));
}

void _TIFFsetLongArray(uint32** lpp, uint32* lp, uint32 n) { setArray(lpp, lp, n, sizeof(uint32)); }

void _TIFFsetFloatArray(float** fpp, float* fp, uint32 n) { setArray(fpp, fp, n, sizeof(float)); }

void _TIFFsetDoubleArray(double** dpp, double* dp, uint32 n) {
  setArray(dpp, dp, n, sizeof(double));
}

/* ---- Setting ---- */

int _TIFFVSetField(TIFF* tif, uint32 tag, va_list ap) {
  static const char module[] = "_TIFFVSetField";
  TIFFDirectory* td = &tif->tif_dir;
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  if (fip == NULL) return 0;

  int status = 1;
  uint32 v32 = 0;
  uint16 v = 0;
  /* A custom field takes the custom path whatever its tag number. */
  const uint32 standard_tag = fip->field_bit == FIELDBIT_CUSTOM ? 0 : tag;
  const PlainField* plain = standard_tag ? findPlainField(standard_tag) : NULL;

  if (plain && plain->set) {
    if (!setPlainField(tif, *plain, ap)) return 0;
    noteFieldSet(tif, tag);
    return 1;
  }
  switch (standard_tag) {
    case TIFFTAG_BITSPERSAMPLE:
      v = (uint16)va_arg(ap, int);
      if (v != td->td_bitspersample) {
        /* ColorMap and TransferFunction tables hold 2^BitsPerSample entries: tables
         * copied under another depth would be read past their end. */
        if (td->td_colormap[0] || td->td_colormap[1] || td->td_colormap[2]) {
          if (TIFFFieldSet(tif, FIELDBIT_COLORMAP))
            TIFFWarningExt(tif->tif_clientdata, module,
                           "BitsPerSample tag value is changing, but ColorMap was read with a "
                           "different value. Cancelling it");
          TIFFClrFieldBit(tif, FIELDBIT_COLORMAP);
          for (int i = 0; i < 3; i++) freeAndClear(&td->td_colormap[i]);
        }
        if (td->td_transferfunction[0] || td->td_transferfunction[1] ||
            td->td_transferfunction[2]) {
          if (TIFFFieldSet(tif, FIELDBIT_TRANSFERFUNCTION))
            TIFFWarningExt(tif->tif_clientdata, module,
                           "BitsPerSample tag value is changing, but TransferFunction was read "
                           "with a different value. Cancelling it");
          TIFFClrFieldBit(tif, FIELDBIT_TRANSFERFUNCTION);
          for (int i = 0; i < 3; i++) freeAndClear(&td->td_transferfunction[i]);
        }
      }
      td->td_bitspersample = v;
      setupPostDecode(tif, v);
      break;
    case TIFFTAG_COMPRESSION:
      v = (uint16)va_arg(ap, int);
      if (TIFFFieldSet(tif, FIELDBIT_COMPRESSION) && td->td_compression == v) break;
      /* Release the current codec before another scheme is installed. This is done
       * also when Compression is absent: after TIFFUnsetField the codec of the last
       * value still holds its state (on a fresh directory the default method set
       * makes this a no-op). */
      if (tif->tif_cleanup) (*tif->tif_cleanup)(tif);
      tif->tif_flags &= ~TIFF_CODERREADY;
      status = TIFFSetCompressionScheme(tif, v);
      if (status)
        td->td_compression = v;
      else
        status = 0;
      break;
    case TIFFTAG_SAMPLESPERPIXEL:
      v = (uint16)va_arg(ap, int);
      if (v == 0) goto badvalue;
      if (v != td->td_samplesperpixel) {
        /* Per-sample arrays sized for the old count cannot be kept. */
        if (td->td_sminsamplevalue) {
          TIFFWarningExt(tif->tif_clientdata, module,
                         "SamplesPerPixel tag value is changing, but SMinSampleValue tag was "
                         "read with a different value. Cancelling it");
          TIFFClrFieldBit(tif, FIELDBIT_SMINSAMPLEVALUE);
          freeAndClear(&td->td_sminsamplevalue);
        }
        if (td->td_smaxsamplevalue) {
          TIFFWarningExt(tif->tif_clientdata, module,
                         "SamplesPerPixel tag value is changing, but SMaxSampleValue tag was "
                         "read with a different value. Cancelling it");
          TIFFClrFieldBit(tif, FIELDBIT_SMAXSAMPLEVALUE);
          freeAndClear(&td->td_smaxsamplevalue);
        }
        cancelTransferFunctionForChannels(tif, module, "SamplesPerPixel", v, td->td_extrasamples);
      }
      td->td_samplesperpixel = v;
      break;
    case TIFFTAG_ROWSPERSTRIP:
      v32 = va_arg(ap, uint32);
      if (v32 == 0) goto badvalue32;
      td->td_rowsperstrip = v32;
      if (!TIFFFieldSet(tif, FIELDBIT_TILEDIMENSIONS)) {
        td->td_tilelength = v32;
        td->td_tilewidth = td->td_imagewidth;
      }
      break;
    case TIFFTAG_SMINSAMPLEVALUE:
    case TIFFTAG_SMAXSAMPLEVALUE: {
      double** dst =
          tag == TIFFTAG_SMINSAMPLEVALUE ? &td->td_sminsamplevalue : &td->td_smaxsamplevalue;
      const tmsize_t n = td->td_samplesperpixel;
      if (tif->tif_flags & TIFF_PERSAMPLEVALUES) {
        const double* src = va_arg(ap, const double*);
        if (src == NULL) return refuseNullValue(tif, fip);
        if (!replaceArray(tif, dst, src, n, fip->field_name)) return 0;
      } else {
        const double d = va_arg(ap, double);
        double* p = static_cast<double*>(_TIFFCheckMalloc(tif, n, sizeof(double), fip->field_name));
        if (!p) return 0;
        for (tmsize_t i = 0; i < n; i++) p[i] = d;
        _TIFFfree(*dst);
        *dst = p;
      }
      break;
    }
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
    case TIFFTAG_XPOSITION:
    case TIFFTAG_YPOSITION: {
      /* All four are written as RATIONAL, which cannot hold a negative value. */
      const double d = va_arg(ap, double);
      if (d < 0 || std::isnan(d)) {
        reportBadDouble(tif, tag, d);
        return 0;
      }
      *member<float>(td, *plain) = _TIFFClampDoubleToFloat(d);
      break;
    }
    case TIFFTAG_COLORMAP: {
      uint16* src[3];
      for (int i = 0; i < 3; i++) src[i] = va_arg(ap, uint16*);
      if (!src[0] || !src[1] || !src[2]) return refuseNullValue(tif, fip);
      if (!replaceTables(tif, td->td_colormap, src, 3, tableEntries(td), fip->field_name)) return 0;
      break;
    }
    case TIFFTAG_TRANSFERFUNCTION: {
      const int ntables = transferTables(td);
      uint16* src[3] = {NULL, NULL, NULL};
      for (int i = 0; i < ntables; i++) {
        src[i] = va_arg(ap, uint16*);
        if (!src[i]) return refuseNullValue(tif, fip);
      }
      if (!replaceTables(tif, td->td_transferfunction, src, ntables, tableEntries(td),
                         fip->field_name))
        return 0;
      break;
    }
    case TIFFTAG_REFERENCEBLACKWHITE: {
      const float* src = va_arg(ap, const float*);
      if (!src) return refuseNullValue(tif, fip);
      if (!replaceArray(tif, &td->td_refblackwhite, src, 6, fip->field_name)) return 0;
      break;
    }
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
      v32 = va_arg(ap, uint32);
      if (v32 % 16) {
        /* TIFF 6.0 section 15 wants multiples of 16; existing files are still read. */
        if (tif->tif_mode != O_RDONLY) goto badvalue32;
        TIFFWarningExt(tif->tif_clientdata, tif->tif_name,
                       tag == TIFFTAG_TILEWIDTH ? "Nonstandard tile width %d, convert file"
                                                : "Nonstandard tile length %d, convert file",
                       (int)v32);
      }
      if (tag == TIFFTAG_TILEWIDTH)
        td->td_tilewidth = v32;
      else
        td->td_tilelength = v32;
      tif->tif_flags |= TIFF_ISTILED;
      break;
    case TIFFTAG_SUBIFD: {
      if (tif->tif_flags & TIFF_WRITINGSUBIFD) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Sorry, cannot nest SubIFDs", tif->tif_name);
        return 0;
      }
      v = (uint16)va_arg(ap, int);
      const uint64* offs = va_arg(ap, const uint64*);
      if (v > 0 && offs == NULL) return refuseNullValue(tif, fip);
      if (!replaceArray(tif, &td->td_subifd, offs, v, fip->field_name)) return 0;
      td->td_nsubifd = v;
      break;
    }
    case TIFFTAG_INKNAMES: {
      v = (uint16)va_arg(ap, int);
      const char* s = va_arg(ap, const char*);
      const uint32 len = checkInkNamesString(tif, v, s);
      if (len == 0) return 0;
      if (!replaceArray(tif, &td->td_inknames, s, len, fip->field_name)) return 0;
      td->td_inknameslen = (int)len;
      break;
    }
    case TIFFTAG_EXTRASAMPLES: {
      v = (uint16)va_arg(ap, int);
      const uint16* va = va_arg(ap, const uint16*);
      const int r = setExtraSamples(tif, v, va);
      if (r < 0) return 0;
      if (r == 0) goto badvalue;
      break;
    }
    case TIFFTAG_SAMPLEFORMAT:
      v = (uint16)va_arg(ap, int);
      if (v < SAMPLEFORMAT_UINT || v > SAMPLEFORMAT_COMPLEXIEEEFP) goto badvalue;
      td->td_sampleformat = v;
      /* Each half of a complex value is swapped on its own. */
      if (v == SAMPLEFORMAT_COMPLEXINT && td->td_bitspersample == 32 &&
          tif->tif_postdecode == _TIFFSwab32BitData)
        tif->tif_postdecode = _TIFFSwab16BitData;
      else if ((v == SAMPLEFORMAT_COMPLEXINT || v == SAMPLEFORMAT_COMPLEXIEEEFP) &&
               td->td_bitspersample == 64 && tif->tif_postdecode == _TIFFSwab64BitData)
        tif->tif_postdecode = _TIFFSwab32BitData;
      break;
    case TIFFTAG_MATTEING: {
      v = (uint16)va_arg(ap, int);
      const uint16 nextra = v != 0 ? 1 : 0;
      if (v != 0) {
        const uint16 assoc = EXTRASAMPLE_ASSOCALPHA;
        if (!replaceArray(tif, &td->td_sampleinfo, &assoc, 1, fip->field_name)) return 0;
      }
      /* Like ExtraSamples: a single TransferFunction table cannot serve three
       * colour channels, and the getter would hand back NULL tables. */
      cancelTransferFunctionForChannels(tif, module, "Matteing", td->td_samplesperpixel, nextra);
      td->td_extrasamples = nextra;
      break;
    }
    case TIFFTAG_DATATYPE:
      v = (uint16)va_arg(ap, int);
      switch (v) {
        case 0: /* void */
          td->td_sampleformat = SAMPLEFORMAT_VOID;
          break;
        case 1: /* signed integer */
          td->td_sampleformat = SAMPLEFORMAT_INT;
          break;
        case 2: /* unsigned integer */
          td->td_sampleformat = SAMPLEFORMAT_UINT;
          break;
        case 3: /* IEEE floating point */
          td->td_sampleformat = SAMPLEFORMAT_IEEEFP;
          break;
        default:
          goto badvalue;
      }
      break;
    case TIFFTAG_PERSAMPLE:
      v = (uint16)va_arg(ap, int);
      if (v == 1)
        tif->tif_flags |= TIFF_PERSAMPLEVALUES;
      else
        tif->tif_flags &= ~TIFF_PERSAMPLEVALUES;
      break;
    default:
      if (fip->field_bit != FIELDBIT_CUSTOM) {
        reportNotSupported(tif, module, tag, fip);
        return 0;
      }
      status = setCustomValue(tif, fip, ap);
      break;
  }
  if (status) noteFieldSet(tif, tag);
  return status;

badvalue:
  reportBadValue(tif, tag, v);
  return 0;
badvalue32:
  reportBadValue(tif, tag, v32);
  return 0;
}

namespace {

/* Whether the field may change now: it must be known, and once image data has been
 * written only fields marked oktochange (and ImageLength, which grows as scanlines
 * are appended) may change. */
int OkToChangeTag(TIFF* tif, uint32 tag) {
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  if (!fip) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFSetField", "%s: Unknown %stag %u", tif->tif_name,
                 isPseudoTag(tag) ? "pseudo-" : "", tag);
    return 0;
  }
  if (tag != TIFFTAG_IMAGELENGTH && (tif->tif_flags & TIFF_HASWRITTEN) && !fip->field_oktochange) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFSetField", "%s: Cannot modify tag \"%s\" while writing",
                 tif->tif_name, fip->field_name);
    return 0;
  }
  return 1;
}

}  // namespace

int TIFFSetField(TIFF* tif, uint32 tag, ...) {
  va_list ap;
  va_start(ap, tag);
  const int status = TIFFVSetField(tif, tag, ap);
  va_end(ap);
  return status;
}

int TIFFVSetField(TIFF* tif, uint32 tag, va_list ap) {
  return OkToChangeTag(tif, tag) ? (*tif->tif_tagmethods.vsetfield)(tif, tag, ap) : 0;
}

/* ---- Unsetting ---- */

int TIFFUnsetField(TIFF* tif, uint32 tag) {
  const TIFFField* fip = TIFFFieldWithTag(tif, tag);
  if (!fip) return 0;
  TIFFDirectory* td = &tif->tif_dir;
  if (fip->field_bit != FIELDBIT_CUSTOM) {
    TIFFClrFieldBit(tif, fip->field_bit);
  } else {
    for (int i = 0; i < td->td_customValueCount; i++) {
      if (td->td_customValues[i].info->field_tag != tag) continue;
      _TIFFfree(td->td_customValues[i].value);
      for (int j = i + 1; j < td->td_customValueCount; j++)
        td->td_customValues[j - 1] = td->td_customValues[j];
      td->td_customValueCount--;
      break;
    }
  }
  tif->tif_flags |= TIFF_DIRECTORYDIRTY;
  return 1;
}

/* ---- Getting ---- */

int _TIFFVGetField(TIFF* tif, uint32 tag, va_list ap) {
  static const char module[] = "_TIFFVGetField";
  TIFFDirectory* td = &tif->tif_dir;
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  if (fip == NULL) return 0;
  const uint32 standard_tag = fip->field_bit == FIELDBIT_CUSTOM ? 0 : tag;
  const PlainField* plain = standard_tag ? findPlainField(standard_tag) : NULL;
  if (plain) {
    getPlainField(tif, *plain, ap);
    return 1;
  }

  switch (standard_tag) {
    case TIFFTAG_SMINSAMPLEVALUE:
    case TIFFTAG_SMAXSAMPLEVALUE: {
      const bool is_min = tag == TIFFTAG_SMINSAMPLEVALUE;
      double* vals = is_min ? td->td_sminsamplevalue : td->td_smaxsamplevalue;
      if (tif->tif_flags & TIFF_PERSAMPLEVALUES) {
        *va_arg(ap, double**) = vals;
      } else {
        if (vals == NULL || td->td_samplesperpixel == 0) return 0;
        double d = vals[0];
        for (uint16 i = 1; i < td->td_samplesperpixel; i++) {
          if (is_min ? vals[i] < d : vals[i] > d) d = vals[i];
        }
        *va_arg(ap, double*) = d;
      }
      break;
    }
    case TIFFTAG_COLORMAP:
      *va_arg(ap, uint16**) = td->td_colormap[0];
      *va_arg(ap, uint16**) = td->td_colormap[1];
      *va_arg(ap, uint16**) = td->td_colormap[2];
      break;
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_TILEOFFSETS:
      _TIFFFillStriles(tif);
      *va_arg(ap, uint64**) = td->td_striles.td_stripoffset_p;
      if (td->td_striles.td_stripoffset_p == NULL) return 0;
      break;
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEBYTECOUNTS:
      _TIFFFillStriles(tif);
      *va_arg(ap, uint64**) = td->td_striles.td_stripbytecount_p;
      if (td->td_striles.td_stripbytecount_p == NULL) return 0;
      break;
    case TIFFTAG_MATTEING:
      *va_arg(ap, uint16*) = (td->td_extrasamples == 1 && td->td_sampleinfo &&
                              td->td_sampleinfo[0] == EXTRASAMPLE_ASSOCALPHA);
      break;
    case TIFFTAG_EXTRASAMPLES:
      *va_arg(ap, uint16*) = td->td_extrasamples;
      *va_arg(ap, uint16**) = td->td_sampleinfo;
      break;
    case TIFFTAG_DATATYPE:
      switch (td->td_sampleformat) {
        case SAMPLEFORMAT_UINT:
          *va_arg(ap, uint16*) = 2;
          break;
        case SAMPLEFORMAT_INT:
          *va_arg(ap, uint16*) = 1;
          break;
        case SAMPLEFORMAT_IEEEFP:
          *va_arg(ap, uint16*) = 3;
          break;
        case SAMPLEFORMAT_VOID:
          *va_arg(ap, uint16*) = 0;
          break;
        default: /* complex formats have no DataType code */
          break;
      }
      break;
    case TIFFTAG_SUBIFD:
      *va_arg(ap, uint16*) = td->td_nsubifd;
      *va_arg(ap, uint64**) = td->td_subifd;
      break;
    case TIFFTAG_TRANSFERFUNCTION:
      *va_arg(ap, uint16**) = td->td_transferfunction[0];
      if (transferTables(td) == 3) {
        *va_arg(ap, uint16**) = td->td_transferfunction[1];
        *va_arg(ap, uint16**) = td->td_transferfunction[2];
      } else {
        *va_arg(ap, uint16**) = NULL;
        *va_arg(ap, uint16**) = NULL;
      }
      break;
    case TIFFTAG_REFERENCEBLACKWHITE:
      *va_arg(ap, float**) = td->td_refblackwhite;
      break;
    case TIFFTAG_INKNAMES:
      *va_arg(ap, char**) = td->td_inknames;
      break;
    default:
      if (fip->field_bit != FIELDBIT_CUSTOM) {
        reportNotSupported(tif, module, tag, fip);
        return 0;
      }
      return getCustomValue(tif, fip, ap);
  }
  return 1;
}

int TIFFGetField(TIFF* tif, uint32 tag, ...) {
  va_list ap;
  va_start(ap, tag);
  const int status = TIFFVGetField(tif, tag, ap);
  va_end(ap);
  return status;
}

int TIFFVGetField(TIFF* tif, uint32 tag, va_list ap) {
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  if (!fip) return 0;
  if (!isPseudoTag(tag) && !TIFFFieldSet(tif, fip->field_bit)) return 0;
  return (*tif->tif_tagmethods.vgetfield)(tif, tag, ap);
}

/* ---- Strile arrays ---- */

int _TIFFStrilesAlloc(TIFF* tif, TIFFStrileArrays* sa, uint32 n, const char* countsWhat,
                      const char* offsetsWhat) {
  _TIFFStrilesFreeArrays(sa);
  if (n == 0) return 0;
  /* Both allocations are tried, so that each failure is reported. */
  Owned<uint64> counts(static_cast<uint64*>(_TIFFCheckMalloc(tif, n, sizeof(uint64), countsWhat)));
  Owned<uint64> offsets(
      static_cast<uint64*>(_TIFFCheckMalloc(tif, n, sizeof(uint64), offsetsWhat)));
  if (!counts || !offsets) return 0;
  _TIFFmemset(counts.get(), 0, (tmsize_t)n * (tmsize_t)sizeof(uint64));
  _TIFFmemset(offsets.get(), 0, (tmsize_t)n * (tmsize_t)sizeof(uint64));
  sa->td_stripbytecount_p = counts.release();
  sa->td_stripoffset_p = offsets.release();
  sa->td_stripoffsetbyteallocsize = n;
  return 1;
}

int _TIFFStrilesGrow(TIFFStrileArrays* sa, uint32 keep, uint32 n, uint64 fill) {
  const tmsize_t bytes = _TIFFMultiplySSize(NULL, (tmsize_t)n, (tmsize_t)sizeof(uint64), NULL);
  uint64* offsets = NULL;
  uint64* counts = NULL;
  if (bytes != 0 && keep <= n) {
    /* Each array that was reallocated is stored at once: a failed realloc leaves the
     * old block in place, and the failure path below frees whatever is held. */
    offsets = static_cast<uint64*>(_TIFFrealloc(sa->td_stripoffset_p, bytes));
    if (offsets) sa->td_stripoffset_p = offsets;
    counts = static_cast<uint64*>(_TIFFrealloc(sa->td_stripbytecount_p, bytes));
    if (counts) sa->td_stripbytecount_p = counts;
  }
  if (offsets == NULL || counts == NULL) {
    _TIFFStrilesFreeArrays(sa);
    return 0;
  }
  for (uint32 i = keep; i < n; i++) {
    offsets[i] = fill;
    counts[i] = fill;
  }
  sa->td_stripoffsetbyteallocsize = n;
  return 1;
}

int _TIFFStrileArrayPad(TIFF* tif, uint64** array, uint32 have, uint32 n) {
  Owned<uint64> old(*array);
  *array = NULL;
  uint64* padded =
      static_cast<uint64*>(_TIFFCheckMalloc(tif, n, sizeof(uint64), "for strip array"));
  if (padded == NULL) return 0;
  if (old && have > 0) _TIFFmemcpy(padded, old.get(), (tmsize_t)have * (tmsize_t)sizeof(uint64));
  _TIFFmemset(padded + have, 0, (tmsize_t)(n - have) * (tmsize_t)sizeof(uint64));
  *array = padded;
  return 1;
}

void _TIFFStrilesTakeArrays(TIFFStrileArrays* to, TIFFStrileArrays* from) {
  _TIFFStrilesFreeArrays(to);
  to->td_stripoffset_p = from->td_stripoffset_p;
  to->td_stripbytecount_p = from->td_stripbytecount_p;
  to->td_stripoffsetbyteallocsize = from->td_stripoffsetbyteallocsize;
  from->td_stripoffset_p = NULL;
  from->td_stripbytecount_p = NULL;
  from->td_stripoffsetbyteallocsize = 0;
}

void _TIFFStrilesFreeArrays(TIFFStrileArrays* sa) {
  freeAndClear(&sa->td_stripoffset_p);
  freeAndClear(&sa->td_stripbytecount_p);
  sa->td_stripoffsetbyteallocsize = 0;
}

void _TIFFStrilesForgetEntries(TIFFStrileArrays* sa) {
  _TIFFmemset(&sa->td_stripoffset_entry, 0, sizeof(TIFFDirEntry));
  _TIFFmemset(&sa->td_stripbytecount_entry, 0, sizeof(TIFFDirEntry));
}

void _TIFFStrilesFree(TIFFStrileArrays* sa) {
  _TIFFStrilesFreeArrays(sa);
  _TIFFStrilesForgetEntries(sa);
}

namespace {
bool isPlaceholder(const TIFFDirEntry& e) {
  return e.tdir_tag != 0 && e.tdir_type == 0 && e.tdir_count == 0 && e.tdir_offset.toff_long8 == 0;
}
}  // namespace

bool _TIFFStrilesArePlaceholders(const TIFFStrileArrays* sa) {
  return isPlaceholder(sa->td_stripoffset_entry) && isPlaceholder(sa->td_stripbytecount_entry);
}

/* ---- Directory life cycle ---- */

void TIFFFreeDirectory(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  _TIFFmemset(td->td_fieldsset, 0, sizeof(td->td_fieldsset));
  freeAndClear(&td->td_sminsamplevalue);
  freeAndClear(&td->td_smaxsamplevalue);
  for (int i = 0; i < 3; i++) freeAndClear(&td->td_colormap[i]);
  freeAndClear(&td->td_sampleinfo);
  freeAndClear(&td->td_subifd);
  freeAndClear(&td->td_inknames);
  freeAndClear(&td->td_refblackwhite);
  for (int i = 0; i < 3; i++) freeAndClear(&td->td_transferfunction[i]);
  for (int i = 0; i < td->td_customValueCount; i++) _TIFFfree(td->td_customValues[i].value);
  td->td_customValueCount = 0;
  freeAndClear(&td->td_customValues);
  _TIFFStrilesFree(&td->td_striles);
}

TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc extender) {
  return __atomic_exchange_n(&_TIFFextender, extender, __ATOMIC_ACQ_REL);
}

int TIFFDefaultDirectory(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  /* Whatever the directory still holds is released here, so that defaulting never
   * loses owned values (freeing twice is harmless: the pointers are cleared). */
  TIFFFreeDirectory(tif);
  _TIFFSetupFields(tif, _TIFFGetFields());
  _TIFFmemset(td, 0, sizeof(*td));
  td->td_fillorder = FILLORDER_MSB2LSB;
  td->td_bitspersample = 1;
  td->td_threshholding = THRESHHOLD_BILEVEL;
  td->td_orientation = ORIENTATION_TOPLEFT;
  td->td_samplesperpixel = 1;
  td->td_rowsperstrip = TIFF_UINT32_MAX;
  td->td_tilewidth = 0;
  td->td_tilelength = 0;
  td->td_tiledepth = 1;
  td->td_resolutionunit = RESUNIT_INCH;
  td->td_sampleformat = SAMPLEFORMAT_UINT;
  td->td_imagedepth = 1;
  td->td_ycbcrsubsampling[0] = 2;
  td->td_ycbcrsubsampling[1] = 2;
  td->td_ycbcrpositioning = YCBCRPOSITION_CENTERED;
  tif->tif_postdecode = _TIFFNoPostDecode;
  tif->tif_foundfield = NULL;
  tif->tif_tagmethods.vsetfield = _TIFFVSetField;
  tif->tif_tagmethods.vgetfield = _TIFFVGetField;
  tif->tif_tagmethods.printdir = NULL;
  /* Field arrays merged by TIFFMergeFieldInfo belong to the previous directory; a
   * client that wants its fields everywhere re-registers them from the extender. */
  if (tif->tif_nfieldscompat > 0) {
    for (size_t i = 0; i < tif->tif_nfieldscompat; i++) {
      if (tif->tif_fieldscompat[i].allocated_size) _TIFFfree(tif->tif_fieldscompat[i].fields);
    }
    freeAndClear(&tif->tif_fieldscompat);
    tif->tif_nfieldscompat = 0;
  }
  /* Loaded once: another thread may install a different extender meanwhile. */
  if (const TIFFExtendProc extender = __atomic_load_n(&_TIFFextender, __ATOMIC_ACQUIRE))
    (*extender)(tif);
  (void)TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  tif->tif_flags &= ~(TIFF_DIRECTORYDIRTY | TIFF_ISTILED);
  return 1;
}

namespace {

/* Positions the handle for a directory that is not yet in the file. */
void resetForNewDirectory(TIFF* tif) {
  tif->tif_diroff = 0;
  tif->tif_nextdiroff = 0;
  tif->tif_curoff = 0;
  tif->tif_row = TIFF_UINT32_MAX;
  tif->tif_curstrip = TIFF_UINT32_MAX;
}

}  // namespace

int TIFFCreateDirectory(TIFF* tif) {
  /* Release the previous directory's codec state, which defaulting would otherwise
   * overwrite when it selects scheme None. */
  if (tif->tif_cleanup) (*tif->tif_cleanup)(tif);
  TIFFDefaultDirectory(tif);
  resetForNewDirectory(tif);
  return 0;
}

int TIFFCreateCustomDirectory(TIFF* tif, const TIFFFieldArray* infoarray) {
  if (tif->tif_cleanup) (*tif->tif_cleanup)(tif);
  TIFFDefaultDirectory(tif);
  _TIFFSetupFields(tif, infoarray);
  resetForNewDirectory(tif);
  return 0;
}

int TIFFCreateEXIFDirectory(TIFF* tif) {
  return TIFFCreateCustomDirectory(tif, _TIFFGetExifFields());
}

/* ---- Directory chain navigation ---- */

namespace {

/* Offsets met while walking the chain, to stop at a link that points back to a
 * directory already passed. An open-addressing hash set of non-zero offsets. */
class VisitedOffsets {
 public:
  VisitedOffsets() = default;
  VisitedOffsets(const VisitedOffsets&) = delete;
  VisitedOffsets& operator=(const VisitedOffsets&) = delete;
  ~VisitedOffsets() { _TIFFfree(slots_); }

  /* Records off. Returns false when it was already recorded. When memory runs out
   * the set stops recording and loops are then only bounded by the 65535 limit. */
  bool insert(uint64 off) {
    if (failed_) return true;
    if ((used_ + 1) * 2 > capacity_ && !grow()) return true;
    uint64* slot = find(slots_, capacity_, off);
    if (*slot == off) return false;
    *slot = off;
    used_++;
    return true;
  }
  bool contains(uint64 off) const {
    return !failed_ && capacity_ > 0 && *find(slots_, capacity_, off) == off;
  }

 private:
  static uint64* find(uint64* slots, uint32 capacity, uint64 off) {
    uint32 i = (uint32)((off * 0x9E3779B97F4A7C15ULL) >> 32) & (capacity - 1);
    while (slots[i] != 0 && slots[i] != off) i = (i + 1) & (capacity - 1);
    return &slots[i];
  }
  bool grow() {
    const uint32 ncap = capacity_ ? capacity_ * 2 : 64;
    uint64* nslots = static_cast<uint64*>(_TIFFcalloc(ncap, sizeof(uint64)));
    if (!nslots) {
      failed_ = true;
      return false;
    }
    for (uint32 i = 0; i < capacity_; i++) {
      if (slots_[i]) *find(nslots, ncap, slots_[i]) = slots_[i];
    }
    _TIFFfree(slots_);
    slots_ = nslots;
    capacity_ = ncap;
    return true;
  }

  uint64* slots_ = nullptr;
  uint32 capacity_ = 0;
  uint32 used_ = 0;
  bool failed_ = false;
};

uint64 firstDirOffset(TIFF* tif) {
  return (tif->tif_flags & TIFF_BIGTIFF) ? tif->tif_header.big.tiff_diroff
                                         : (uint64)tif->tif_header.classic.tiff_diroff;
}

void reportLoop(TIFF* tif, const char* module, uint64 off) {
  TIFFErrorExt(tif->tif_clientdata, module,
               "Directory chain loops back to the directory at offset %" PRIu64, off);
}

/* Replaces *nextdir, the offset of a directory, by the offset of the one after it.
 * When off is given it receives the file offset of the link field that was read. */
int TIFFAdvanceDirectory(TIFF* tif, uint64* nextdir, uint64* off) {
  static const char module[] = "TIFFAdvanceDirectory";
  const bool big = (tif->tif_flags & TIFF_BIGTIFF) != 0;
  const bool swab = (tif->tif_flags & TIFF_BYTESWAPPED) != 0;

  if (isMapped(tif)) {
    const uint64 size = (uint64)tif->tif_size;
    const uint64 poff = *nextdir;
    const uint64 countsize = big ? 8 : 2;
    if (TIFFRangeOutside(poff, countsize, size)) {
      TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory count");
      *nextdir = 0;
      return 0;
    }
    uint64 dircount;
    if (big) {
      if (!_TIFFReadMapped(tif, poff, &dircount, 8)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory count");
        *nextdir = 0;
        return 0;
      }
      if (swab) TIFFSwabLong8(&dircount);
      if (dircount > 0xffff) {
        TIFFErrorExt(tif->tif_clientdata, module, "Sanity check on directory count failed");
        return 0;
      }
    } else {
      uint16 dircount16;
      if (!_TIFFReadMapped(tif, poff, &dircount16, 2)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory count");
        *nextdir = 0;
        return 0;
      }
      if (swab) TIFFSwabShort(&dircount16);
      dircount = dircount16;
    }
    /* poff is inside the mapping and the entries take at most 65535 * 20 bytes, so
     * the sum cannot wrap. */
    const uint64 linkoff = poff + countsize + dircount * (big ? 20 : 12);
    const uint64 linksize = big ? 8 : 4;
    if (TIFFRangeOutside(linkoff, linksize, size)) {
      TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory link");
      return 0;
    }
    if (off) *off = linkoff;
    if (big) {
      uint64 link;
      if (!_TIFFReadMapped(tif, linkoff, &link, 8)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory link");
        return 0;
      }
      if (swab) TIFFSwabLong8(&link);
      *nextdir = link;
    } else {
      uint32 link;
      if (!_TIFFReadMapped(tif, linkoff, &link, 4)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory link");
        return 0;
      }
      if (swab) TIFFSwabLong(&link);
      *nextdir = link;
    }
    return 1;
  }

  uint64 dircount;
  if (big) {
    if (!SeekOK(tif, *nextdir) || !ReadOK(tif, &dircount, (tmsize_t)8)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Error fetching directory count",
                   tif->tif_name);
      return 0;
    }
    if (swab) TIFFSwabLong8(&dircount);
    if (dircount > 0xffff) {
      TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory count");
      return 0;
    }
  } else {
    uint16 dircount16;
    if (!SeekOK(tif, *nextdir) || !ReadOK(tif, &dircount16, (tmsize_t)2)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Error fetching directory count",
                   tif->tif_name);
      return 0;
    }
    if (swab) TIFFSwabShort(&dircount16);
    dircount = dircount16;
  }
  const uint64 linkoff = TIFFSeekFile(tif, dircount * (big ? 20 : 12), SEEK_CUR);
  if (off) *off = linkoff;
  if (big) {
    uint64 link;
    if (!ReadOK(tif, &link, (tmsize_t)8)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Error fetching directory link", tif->tif_name);
      return 0;
    }
    if (swab) TIFFSwabLong8(&link);
    *nextdir = link;
  } else {
    uint32 link;
    if (!ReadOK(tif, &link, (tmsize_t)4)) {
      TIFFErrorExt(tif->tif_clientdata, module, "%s: Error fetching directory link", tif->tif_name);
      return 0;
    }
    if (swab) TIFFSwabLong(&link);
    *nextdir = link;
  }
  return 1;
}

}  // namespace

uint16 TIFFNumberOfDirectories(TIFF* tif) {
  static const char module[] = "TIFFNumberOfDirectories";
  uint64 nextdir = firstDirOffset(tif);
  uint16 n = 0;
  VisitedOffsets visited;
  while (nextdir != 0) {
    if (!visited.insert(nextdir)) {
      reportLoop(tif, module, nextdir);
      break;
    }
    if (!TIFFAdvanceDirectory(tif, &nextdir, NULL)) break;
    if (n == 65535) {
      TIFFErrorExt(tif->tif_clientdata, module,
                   "Directory count exceeded 65535 limit, giving up on counting.");
      return 65535;
    }
    n++;
  }
  return n;
}

int TIFFSetDirectory(TIFF* tif, uint16 dirn) {
  uint64 nextdir = firstDirOffset(tif);
  uint16 n;
  VisitedOffsets visited;
  bool looped = false;
  for (n = dirn; n > 0 && nextdir != 0; n--) {
    if (!visited.insert(nextdir)) {
      looped = true;
      break;
    }
    if (!TIFFAdvanceDirectory(tif, &nextdir, NULL)) return 0;
  }
  /* A directory reached again through a looping link is not a new one. */
  if (looped || (nextdir != 0 && visited.contains(nextdir))) {
    reportLoop(tif, "TIFFSetDirectory", nextdir);
    return 0;
  }
  tif->tif_nextdiroff = nextdir;
  /* TIFFReadDirectory counts the directory it reads. */
  tif->tif_curdir = (uint16)((dirn - n) - 1);
  tif->tif_dirnumber = 0;
  return TIFFReadDirectory(tif);
}

int TIFFSetSubDirectory(TIFF* tif, uint64 diroff) {
  tif->tif_nextdiroff = diroff;
  tif->tif_dirnumber = 0;
  return TIFFReadDirectory(tif);
}

uint64 TIFFCurrentDirOffset(TIFF* tif) { return tif->tif_diroff; }

int TIFFLastDirectory(TIFF* tif) { return tif->tif_nextdiroff == 0; }

int TIFFUnlinkDirectory(TIFF* tif, uint16 dirn) {
  static const char module[] = "TIFFUnlinkDirectory";
  if (tif->tif_mode == O_RDONLY) {
    TIFFErrorExt(tif->tif_clientdata, module, "Can not unlink directory in read-only file");
    return 0;
  }
  const bool big = (tif->tif_flags & TIFF_BIGTIFF) != 0;
  uint64 nextdir = firstDirOffset(tif);
  uint64 off = big ? 8 : 4; /* the header field holding the first offset */
  VisitedOffsets visited;
  /* Find the link that points at directory dirn (counting from 1). */
  for (uint16 n = (uint16)(dirn - 1); n > 0; n--) {
    if (nextdir == 0 || !visited.insert(nextdir)) {
      TIFFErrorExt(tif->tif_clientdata, module, "Directory %d does not exist", (int)dirn);
      return 0;
    }
    if (!TIFFAdvanceDirectory(tif, &nextdir, &off)) return 0;
  }
  if (nextdir == 0 || visited.contains(nextdir)) {
    TIFFErrorExt(tif->tif_clientdata, module, "Directory %d does not exist", (int)dirn);
    return 0;
  }
  /* Step past the directory being removed: nextdir becomes the one after it. */
  if (!TIFFAdvanceDirectory(tif, &nextdir, NULL)) return 0;

  bool written;
  if (big) {
    uint64 link = nextdir;
    if (tif->tif_flags & TIFF_BYTESWAPPED) TIFFSwabLong8(&link);
    written = SeekOK(tif, off) && WriteOK(tif, &link, (tmsize_t)8);
  } else {
    uint32 link = (uint32)nextdir;
    if (tif->tif_flags & TIFF_BYTESWAPPED) TIFFSwabLong(&link);
    written = SeekOK(tif, off) && WriteOK(tif, &link, (tmsize_t)4);
  }
  if (!written) {
    TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
    return 0;
  }
  /* Keep the in-memory header in step: the writer links new directories from it. The
   * directory removed may have been the end of the chain the writer remembers. */
  tif->tif_chainend = 0;
  if (dirn == 1) {
    if (big)
      tif->tif_header.big.tiff_diroff = nextdir;
    else
      tif->tif_header.classic.tiff_diroff = (uint32)nextdir;
  }

  /* Start afresh: the current directory's state no longer describes the file. */
  if (tif->tif_cleanup) (*tif->tif_cleanup)(tif);
  /* A client's buffer stays installed for the next directory. */
  if (tif->tif_rawdataowner == TIFF_RAWBUF_LIBRARY) {
    _TIFFReleaseRawBuffer(tif);
    tif->tif_rawcc = 0;
    tif->tif_rawdataoff = 0;
    tif->tif_rawdataloaded = 0;
  }
  tif->tif_flags &=
      ~(TIFF_BUFFERREADY | TIFF_HASWRITTEN | TIFF_POSTENCODEPENDING | TIFF_WRITEBUFFERED);
  TIFFFreeDirectory(tif);
  TIFFDefaultDirectory(tif);
  resetForNewDirectory(tif);
  return 1;
}
