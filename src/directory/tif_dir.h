/* Varnex internal: the in-memory directory, directory entries and field descriptors. */
#ifndef VARNEX_TIF_DIR_H
#define VARNEX_TIF_DIR_H

#include "tiffio.h"

/* One directory entry as fetched from (or prepared for) the file. tdir_offset is the
 * raw value field in file byte order: 4 bytes (upper bytes zero) in classic TIFF,
 * 8 bytes in BigTIFF. */
typedef struct {
  uint16 tdir_tag;
  uint16 tdir_type;
  uint64 tdir_count;
  union {
    uint16 toff_short;
    uint32 toff_long;
    uint64 toff_long8;
  } tdir_offset;
  uint8 tdir_ignore; /* consumed or to be skipped */
} TIFFDirEntry;

/* One entry of the custom value list. */
typedef struct {
  const TIFFField* info;
  int count;
  void* value; /* count values of the field's in-memory size, owned by the directory */
} TIFFTagValue;

/*
 * The strip or tile offset and byte-count arrays of a directory, one entry per strip or
 * tile of all sample planes, and the state of their deferred or lazy loading.
 *
 * Ownership: both arrays are _TIFFmalloc'd and owned by the record (and through it by
 * the directory); only the operations below and TIFFFreeDirectory allocate or free
 * them.  A NULL array is absent.  The two entries are plain copies of the directory
 * entries, kept while the arrays are still to be read from the file (deferred or lazy
 * loading); they are all zero once consumed.
 */
typedef struct {
  uint64* td_stripoffset_p;             /* offsets, or NULL */
  uint64* td_stripbytecount_p;          /* byte counts, or NULL */
  uint32 td_stripoffsetbyteallocsize;   /* elements allocated in both arrays by the
                                           operations below (lazy loading relies on it);
                                           0 when not allocated by them */
  TIFFDirEntry td_stripoffset_entry;    /* entry of the offsets, kept for deferred loading */
  TIFFDirEntry td_stripbytecount_entry; /* entry of the byte counts, likewise */
} TIFFStrileArrays;

#define FIELD_SETLONGS 4

/* The current directory. A field is present when its bit is set in td_fieldsset. */
typedef struct {
  unsigned long td_fieldsset[FIELD_SETLONGS]; /* bit n is bit n%32 of word n/32 */

  uint32 td_imagewidth, td_imagelength, td_imagedepth;
  uint32 td_tilewidth, td_tilelength, td_tiledepth;
  uint32 td_subfiletype;
  uint16 td_bitspersample;
  uint16 td_sampleformat;
  uint16 td_compression;
  uint16 td_photometric;
  uint16 td_threshholding;
  uint16 td_fillorder;
  uint16 td_orientation;
  uint16 td_samplesperpixel;
  uint32 td_rowsperstrip;
  uint16 td_minsamplevalue, td_maxsamplevalue;
  double* td_sminsamplevalue;
  double* td_smaxsamplevalue;
  float td_xresolution, td_yresolution;
  uint16 td_resolutionunit;
  uint16 td_planarconfig;
  float td_xposition, td_yposition;
  uint16 td_pagenumber[2];
  uint16* td_colormap[3];
  uint16 td_halftonehints[2];
  uint16 td_extrasamples;
  uint16* td_sampleinfo;
  uint32 td_stripsperimage;    /* strips or tiles per sample plane */
  uint32 td_nstrips;           /* strips or tiles in all */
  TIFFStrileArrays td_striles; /* offsets and byte counts of the td_nstrips striles */
  uint16 td_nsubifd;
  uint64* td_subifd;
  uint16 td_ycbcrsubsampling[2];
  uint16 td_ycbcrpositioning;
  uint16* td_transferfunction[3];
  float* td_refblackwhite;
  int td_inknameslen;
  char* td_inknames;

  int td_customValueCount;
  TIFFTagValue* td_customValues;

  unsigned char td_deferstrilearraywriting;
} TIFFDirectory;

/* Field bits of the field-set bitmap. */
#define FIELDBIT_IGNORE 0
#define FIELDBIT_IMAGEDIMENSIONS 1
#define FIELDBIT_TILEDIMENSIONS 2
#define FIELDBIT_RESOLUTION 3
#define FIELDBIT_POSITION 4
#define FIELDBIT_SUBFILETYPE 5
#define FIELDBIT_BITSPERSAMPLE 6
#define FIELDBIT_COMPRESSION 7
#define FIELDBIT_PHOTOMETRIC 8
#define FIELDBIT_THRESHHOLDING 9
#define FIELDBIT_FILLORDER 10
#define FIELDBIT_ORIENTATION 15
#define FIELDBIT_SAMPLESPERPIXEL 16
#define FIELDBIT_ROWSPERSTRIP 17
#define FIELDBIT_MINSAMPLEVALUE 18
#define FIELDBIT_MAXSAMPLEVALUE 19
#define FIELDBIT_PLANARCONFIG 20
#define FIELDBIT_RESOLUTIONUNIT 22
#define FIELDBIT_PAGENUMBER 23
#define FIELDBIT_STRIPBYTECOUNTS 24
#define FIELDBIT_STRIPOFFSETS 25
#define FIELDBIT_COLORMAP 26
#define FIELDBIT_EXTRASAMPLES 31
#define FIELDBIT_SAMPLEFORMAT 32
#define FIELDBIT_SMINSAMPLEVALUE 33
#define FIELDBIT_SMAXSAMPLEVALUE 34
#define FIELDBIT_IMAGEDEPTH 35
#define FIELDBIT_TILEDEPTH 36
#define FIELDBIT_HALFTONEHINTS 37
#define FIELDBIT_YCBCRSUBSAMPLING 39
#define FIELDBIT_YCBCRPOSITIONING 40
#define FIELDBIT_REFBLACKWHITE 41
#define FIELDBIT_TRANSFERFUNCTION 44
#define FIELDBIT_INKNAMES 46
#define FIELDBIT_SUBIFD 49
#define FIELDBIT_CUSTOM 65
#define FIELDBIT_CODEC 66 /* first bit for codec-private fields */

/* Count marker: one value per sample (the same value as TIFF_SPP). */
#define TIFF_PERSAMPLECOUNT -2

/* Field-set bitmap access. */
#define FIELDBIT_MASK(bit) (1UL << ((bit)&0x1f))
#define TIFFFieldSet(tif, field) \
  (((tif)->tif_dir.td_fieldsset[(field) / 32] & FIELDBIT_MASK(field)) != 0)
#define TIFFSetFieldBit(tif, field) \
  ((tif)->tif_dir.td_fieldsset[(field) / 32] |= FIELDBIT_MASK(field))
#define TIFFClrFieldBit(tif, field) \
  ((tif)->tif_dir.td_fieldsset[(field) / 32] &= ~FIELDBIT_MASK(field))

/* How a field's value is decoded from an entry and passed to TIFFSetField. */
typedef enum {
  TIFF_SETGET_UNDEFINED = 0,
  TIFF_SETGET_ASCII = 1,
  TIFF_SETGET_UINT8 = 2,
  TIFF_SETGET_SINT8 = 3,
  TIFF_SETGET_UINT16 = 4,
  TIFF_SETGET_SINT16 = 5,
  TIFF_SETGET_UINT32 = 6,
  TIFF_SETGET_SINT32 = 7,
  TIFF_SETGET_UINT64 = 8,
  TIFF_SETGET_SINT64 = 9,
  TIFF_SETGET_FLOAT = 10,
  TIFF_SETGET_DOUBLE = 11,
  TIFF_SETGET_IFD8 = 12,
  TIFF_SETGET_INT = 13,
  TIFF_SETGET_UINT16_PAIR = 14,
  TIFF_SETGET_C0_ASCII = 15,
  TIFF_SETGET_C0_UINT8 = 16,
  TIFF_SETGET_C0_SINT8 = 17,
  TIFF_SETGET_C0_UINT16 = 18,
  TIFF_SETGET_C0_SINT16 = 19,
  TIFF_SETGET_C0_UINT32 = 20,
  TIFF_SETGET_C0_SINT32 = 21,
  TIFF_SETGET_C0_UINT64 = 22,
  TIFF_SETGET_C0_SINT64 = 23,
  TIFF_SETGET_C0_FLOAT = 24,
  TIFF_SETGET_C0_DOUBLE = 25,
  TIFF_SETGET_C0_IFD8 = 26,
  TIFF_SETGET_C16_ASCII = 27,
  TIFF_SETGET_C16_UINT8 = 28,
  TIFF_SETGET_C16_SINT8 = 29,
  TIFF_SETGET_C16_UINT16 = 30,
  TIFF_SETGET_C16_SINT16 = 31,
  TIFF_SETGET_C16_UINT32 = 32,
  TIFF_SETGET_C16_SINT32 = 33,
  TIFF_SETGET_C16_UINT64 = 34,
  TIFF_SETGET_C16_SINT64 = 35,
  TIFF_SETGET_C16_FLOAT = 36,
  TIFF_SETGET_C16_DOUBLE = 37,
  TIFF_SETGET_C16_IFD8 = 38,
  TIFF_SETGET_C32_ASCII = 39,
  TIFF_SETGET_C32_UINT8 = 40,
  TIFF_SETGET_C32_SINT8 = 41,
  TIFF_SETGET_C32_UINT16 = 42,
  TIFF_SETGET_C32_SINT16 = 43,
  TIFF_SETGET_C32_UINT32 = 44,
  TIFF_SETGET_C32_SINT32 = 45,
  TIFF_SETGET_C32_UINT64 = 46,
  TIFF_SETGET_C32_SINT64 = 47,
  TIFF_SETGET_C32_FLOAT = 48,
  TIFF_SETGET_C32_DOUBLE = 49,
  TIFF_SETGET_C32_IFD8 = 50,
  TIFF_SETGET_OTHER = 51
} TIFFSetGetFieldType;

typedef enum { tfiatImage = 0, tfiatExif = 1, tfiatOther = 2 } TIFFFieldArrayType;

/* A field descriptor. */
struct TIFFField {
  uint32 field_tag;                   /* tag number; above 65535 a pseudo-tag */
  short field_readcount;              /* read count or count marker */
  short field_writecount;             /* write count or count marker */
  TIFFDataType field_type;            /* type written, sizes custom values */
  uint32 reserved;                    /* always 0 */
  TIFFSetGetFieldType set_field_type; /* how the value is read and set */
  TIFFSetGetFieldType get_field_type; /* kept for symmetry */
  unsigned short field_bit;           /* field-set bit */
  unsigned char field_oktochange;     /* may change after data was written */
  unsigned char field_passcount;      /* a count precedes the value pointer */
  char* field_name;                   /* ASCII name */
  TIFFFieldArray* field_subfields;    /* fields of the directory this offset points to */
  /* Set only by _TIFFCreateAnonField: the descriptor and its name were allocated by the
   * library, and the registry holding it frees both (_TIFFFreeFields).  Every other
   * descriptor (static tables, client arrays, TIFFMergeFieldInfo's arrays) is owned by
   * whoever made its array. */
  unsigned char field_allocated = 0;
};

/* An array of field descriptors. */
struct TIFFFieldArray {
  TIFFFieldArrayType type;
  uint32 allocated_size; /* 0 for a static array, else descriptors to free */
  uint32 count;
  TIFFField* fields;
};

/* Field registry (tif_dirinfo.cpp). */
const TIFFFieldArray* _TIFFGetFields(void);
const TIFFFieldArray* _TIFFGetExifFields(void);
void _TIFFSetupFields(TIFF* tif, const TIFFFieldArray* fieldarray);
int _TIFFMergeFields(TIFF* tif, const TIFFField* info, uint32 n);
int _TIFFDataSize(TIFFDataType type);
/* A new anonymous descriptor (field_allocated set), owned by the caller until it is
 * merged into the registry; NULL when memory runs out. */
TIFFField* _TIFFCreateAnonField(TIFF* tif, uint32 tag, TIFFDataType field_type);
/* Registers n descriptors made by _TIFFCreateAnonField (or static ones) at once, whose
 * tags are distinct and not registered yet; 1 when the registry took them all (it then
 * owns the allocated ones), 0 when memory ran out and it took none (the caller still
 * owns them). */
int _TIFFMergeAnonFields(TIFF* tif, TIFFField* const* fields, uint32 n);
/* Frees a descriptor made by _TIFFCreateAnonField that the registry did not take. */
void _TIFFFreeAnonField(TIFFField* fld);
/* Empties the registry: frees the descriptors it owns (field_allocated), then the
 * pointer array.  Used by _TIFFSetupFields and TIFFCleanup. */
void _TIFFFreeFields(TIFF* tif);
const TIFFField* _TIFFFindOrRegisterField(TIFF* tif, uint32 tag, TIFFDataType dt);
const TIFFField* _TIFFFindFieldByName(TIFF* tif, const char* field_name, TIFFDataType dt);
TIFFSetGetFieldType _TIFFSetGetType(TIFFDataType type, short count, unsigned char passcount);
int _TIFFCheckFieldIsValidForCodec(TIFF* tif, ttag_t tag);
/* The plain descriptor of a codec-specific tag (Predictor, the fax, JPEG and LERC
 * tags), for a directory whose scheme is not configured and so registered none: the
 * value is then kept as a custom value that TIFFGetField returns in the tag's usual
 * form and TIFFWriteDirectory writes back. NULL for any other tag. */
const TIFFField* _TIFFCodecTagPlainField(uint32 tag);
void _TIFFPrintFieldInfo(TIFF* tif, FILE* fd);

/* Directory contents (tif_dir.cpp). */
int _TIFFVSetField(TIFF* tif, uint32 tag, va_list ap);
int _TIFFVGetField(TIFF* tif, uint32 tag, va_list ap);
void _TIFFsetByteArray(void** vpp, void* vp, uint32 n);
void _TIFFsetString(char** cpp, char* cp);
void _TIFFsetShortArray(uint16** wpp, uint16* wp, uint32 n);
void _TIFFsetLongArray(uint32** lpp, uint32* lp, uint32 n);
void _TIFFsetFloatArray(float** fpp, float* fp, uint32 n);
void _TIFFsetDoubleArray(double** dpp, double* dp, uint32 n);

/* Strile array operations (tif_dir.cpp). */

/* Replaces both arrays by new ones of n entries each, zero-filled, and sets the
 * allocated size to n; the arrays held before are freed (the record must be initialised,
 * e.g. TIFFStrileArrays sa = {}).  countsWhat and offsetsWhat name the arrays in the
 * allocation failure messages of _TIFFCheckMalloc; the byte counts are allocated first.
 * On failure (n of 0 included) both arrays are absent, the size is 0 and the result
 * is 0.  The entries are unchanged. */
int _TIFFStrilesAlloc(TIFF* tif, TIFFStrileArrays* sa, uint32 n, const char* countsWhat,
                      const char* offsetsWhat);

/* Grows both arrays to n (positive) entries.  The first keep entries of each array
 * keep their values (keep must not exceed what either array holds, and is at most n); entries
 * keep to n - 1 are set to fill.  An absent array is allocated.  The size in bytes is
 * computed with checked arithmetic.  On success the allocated size is n and the result
 * is 1.  On failure nothing is reported (the caller knows the message), both arrays are
 * freed and absent, the allocated size is 0 and the result is 0. */
int _TIFFStrilesGrow(TIFFStrileArrays* sa, uint32 keep, uint32 n, uint64 fill);

/* Pads one array read from the file: returns a new array of n entries holding the
 * first have values of *array followed by zeros (have < n), installed in *array.  The
 * old array is freed in every case.  On failure (reported by _TIFFCheckMalloc as "for
 * strip array") *array is NULL and the result is 0. */
int _TIFFStrileArrayPad(TIFF* tif, uint64** array, uint32 have, uint32 n);

/* Moves the arrays and the allocated size of *from into *to, freeing the arrays *to
 * held; *from is left without arrays.  The entries of both records are unchanged. */
void _TIFFStrilesTakeArrays(TIFFStrileArrays* to, TIFFStrileArrays* from);

/* Frees both arrays: both absent, allocated size 0.  The entries are unchanged. */
void _TIFFStrilesFreeArrays(TIFFStrileArrays* sa);

/* Frees both arrays and forgets both entries: the record is empty. */
void _TIFFStrilesFree(TIFFStrileArrays* sa);

/* Forgets both entries (once the arrays they describe have been read). */
void _TIFFStrilesForgetEntries(TIFFStrileArrays* sa);

/* True when both entries are the placeholders of a directory written with its strile
 * arrays deferred: a tag, but type, count and value 0. */
bool _TIFFStrilesArePlaceholders(const TIFFStrileArrays* sa);

/* Entry access without loading; both arrays must be present and i within them. */
static inline uint64 _TIFFStrileOffsetAt(const TIFFStrileArrays* sa, uint32 i) {
  return sa->td_stripoffset_p[i];
}
static inline uint64 _TIFFStrileByteCountAt(const TIFFStrileArrays* sa, uint32 i) {
  return sa->td_stripbytecount_p[i];
}
static inline void _TIFFStrileSet(TIFFStrileArrays* sa, uint32 i, uint64 offset, uint64 bytecount) {
  sa->td_stripoffset_p[i] = offset;
  sa->td_stripbytecount_p[i] = bytecount;
}

/* Directory reading (tif_dirread.cpp). */
int _TIFFGetMaxColorChannels(uint16 photometric);
uint16 TIFFFetchDirectory(TIFF* tif, uint64 diroff, TIFFDirEntry** pdir, uint64* nextdiroff);
int TIFFCheckDirOffset(TIFF* tif, uint64 diroff);
uint64 TIFFReadUInt64(const uint8* value);
int _TIFFFillStrilesInternal(TIFF* tif, int loadStripByteCount);
uint64 _TIFFUnsanitizedAddUInt64AndInt(uint64 a, int b);

#endif /* VARNEX_TIF_DIR_H */
