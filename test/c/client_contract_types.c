/* The basic types and the public records as C99 clients use them. Exact types are
 * checked through pointer initialisations (a pointer to an incompatible type does not
 * compile with -Werror), member order through offsetof, and a few things through real
 * calls: a positionally initialised TIFFFieldInfo table is merged and read back, and
 * TIFFGetField is called through the function pointer type clients store it in. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "tiffio.h"

/* SAME(id, T, U): T and U are the same type (distinct pointer types do not compare
 * without a diagnostic). */
#define SAME(id, T, U) typedef char same_##id[sizeof((T*)0 == (U*)0)];
/* MEMBER(R, m, T): member m of record R has type T. */
#define MEMBER(R, m, T) typedef char member_##R##_##m[sizeof(&((R*)0)->m == (T*)0)];
/* BEFORE(R, a, b): member a of record R comes before member b. */
#define BEFORE(R, a, b) \
  typedef char order_##R##_##a##_##b[offsetof(R, a) < offsetof(R, b) ? 1 : -1];

/* Most of the contract is settled while compiling: the type and order lines expand to typedefs
   whose array size rests on a pointer comparison or an offsetof, so a changed type or order stops
   the build and costs nothing at run time. What types cannot show is left to main, which opens a
   write handle over callbacks that track only a position and an end, merges a two-row field table,
   looks the descriptors up and passes one value through the stored function pointers. The merge
   has to come before the lookups and the set. Failed checks add to one counter, which becomes the
   exit status. */
SAME(u8, uint8, uint8_t)
SAME(u16, uint16, uint16_t)
SAME(u32, uint32, uint32_t)
SAME(u64, uint64, uint64_t)
SAME(i8, int8, int8_t)
SAME(i16, int16, int16_t)
SAME(i32, int32, int32_t)
SAME(i64, int64, int64_t)
SAME(tmsize, tmsize_t, int64_t)
SAME(tsize, tsize_t, tmsize_t)
SAME(toff, toff_t, uint64_t)
SAME(thandle, thandle_t, void*)
SAME(tdata, tdata_t, void*)
SAME(ttag, ttag_t, uint32_t)
SAME(tdir, tdir_t, uint16_t)
SAME(tsample, tsample_t, uint16_t)
SAME(tstrile, tstrile_t, uint32_t)
SAME(tstrip, tstrip_t, uint32_t)
SAME(ttile, ttile_t, uint32_t)
SAME(rgbvalue, TIFFRGBValue, unsigned char)

/* TIFFFieldInfo: member order and types are fixed, clients initialise it positionally. */
MEMBER(TIFFFieldInfo, field_tag, ttag_t)
MEMBER(TIFFFieldInfo, field_readcount, short)
MEMBER(TIFFFieldInfo, field_writecount, short)
MEMBER(TIFFFieldInfo, field_type, TIFFDataType)
MEMBER(TIFFFieldInfo, field_bit, unsigned short)
MEMBER(TIFFFieldInfo, field_oktochange, unsigned char)
MEMBER(TIFFFieldInfo, field_passcount, unsigned char)
MEMBER(TIFFFieldInfo, field_name, char*)
BEFORE(TIFFFieldInfo, field_tag, field_readcount)
BEFORE(TIFFFieldInfo, field_readcount, field_writecount)
BEFORE(TIFFFieldInfo, field_writecount, field_type)
BEFORE(TIFFFieldInfo, field_type, field_bit)
BEFORE(TIFFFieldInfo, field_bit, field_oktochange)
BEFORE(TIFFFieldInfo, field_oktochange, field_passcount)
BEFORE(TIFFFieldInfo, field_passcount, field_name)

/* TIFFCodec: name, scheme, init. */
MEMBER(TIFFCodec, name, char*)
MEMBER(TIFFCodec, scheme, uint16)
MEMBER(TIFFCodec, init, TIFFInitMethod)
BEFORE(TIFFCodec, name, scheme)
BEFORE(TIFFCodec, scheme, init)
typedef int (*init_method)(TIFF*, int);
/* TIFFInitMethod is itself a function pointer type, so this compares pointers to function
   pointers: a change of return type or of either parameter is a mismatch. */
SAME(initmethod, TIFFInitMethod, init_method)

/* TIFFTagMethods: vsetfield, vgetfield, printdir. */
typedef int (*vfield_method)(TIFF*, uint32, va_list);
typedef void (*print_method)(TIFF*, FILE*, long);
MEMBER(TIFFTagMethods, vsetfield, vfield_method)
MEMBER(TIFFTagMethods, vgetfield, vfield_method)
MEMBER(TIFFTagMethods, printdir, print_method)
BEFORE(TIFFTagMethods, vsetfield, vgetfield)
BEFORE(TIFFTagMethods, vgetfield, printdir)

/* TIFFDisplay. */
typedef float float3x3[3][3];
/* MEMBER writes a * straight after its type argument, and float[3][3]* is not valid C, so array
   members need a typedef. The comparison of pointers to arrays pins both dimensions as well as the
   element type. */
MEMBER(TIFFDisplay, d_mat, float3x3)
MEMBER(TIFFDisplay, d_YCR, float)
MEMBER(TIFFDisplay, d_Vrwr, uint32)
MEMBER(TIFFDisplay, d_Vrwb, uint32)
MEMBER(TIFFDisplay, d_Y0R, float)
MEMBER(TIFFDisplay, d_gammaB, float)
BEFORE(TIFFDisplay, d_mat, d_YCR)
BEFORE(TIFFDisplay, d_YCR, d_YCG)
BEFORE(TIFFDisplay, d_YCG, d_YCB)
BEFORE(TIFFDisplay, d_YCB, d_Vrwr)
BEFORE(TIFFDisplay, d_Vrwr, d_Vrwg)
BEFORE(TIFFDisplay, d_Vrwg, d_Vrwb)
BEFORE(TIFFDisplay, d_Vrwb, d_Y0R)
BEFORE(TIFFDisplay, d_Y0R, d_Y0G)
BEFORE(TIFFDisplay, d_Y0G, d_Y0B)
BEFORE(TIFFDisplay, d_Y0B, d_gammaR)
BEFORE(TIFFDisplay, d_gammaR, d_gammaG)
BEFORE(TIFFDisplay, d_gammaG, d_gammaB)

/* TIFFYCbCrToRGB. */
MEMBER(TIFFYCbCrToRGB, clamptab, TIFFRGBValue*)
MEMBER(TIFFYCbCrToRGB, Cr_r_tab, int*)
MEMBER(TIFFYCbCrToRGB, Cb_b_tab, int*)
MEMBER(TIFFYCbCrToRGB, Cr_g_tab, int32*)
MEMBER(TIFFYCbCrToRGB, Cb_g_tab, int32*)
MEMBER(TIFFYCbCrToRGB, Y_tab, int32*)
BEFORE(TIFFYCbCrToRGB, clamptab, Cr_r_tab)
BEFORE(TIFFYCbCrToRGB, Cr_r_tab, Cb_b_tab)
BEFORE(TIFFYCbCrToRGB, Cb_b_tab, Cr_g_tab)
BEFORE(TIFFYCbCrToRGB, Cr_g_tab, Cb_g_tab)
BEFORE(TIFFYCbCrToRGB, Cb_g_tab, Y_tab)

/* TIFFCIELabToRGB. */
typedef float steps[CIELABTORGB_TABLE_RANGE + 1];
/* The steps typedef is sized by the same macro as the tables, so the Yr2r and Yb2b checks would
   follow a changed constant without complaint. This line pins the number: 1500 gives tables of
   1501 floats, and any other value gives an array of size -1. */
typedef char cielab_range[CIELABTORGB_TABLE_RANGE == 1500 ? 1 : -1];
MEMBER(TIFFCIELabToRGB, range, int)
MEMBER(TIFFCIELabToRGB, rstep, float)
MEMBER(TIFFCIELabToRGB, X0, float)
MEMBER(TIFFCIELabToRGB, display, TIFFDisplay)
MEMBER(TIFFCIELabToRGB, Yr2r, steps)
MEMBER(TIFFCIELabToRGB, Yb2b, steps)
BEFORE(TIFFCIELabToRGB, range, rstep)
BEFORE(TIFFCIELabToRGB, bstep, X0)
BEFORE(TIFFCIELabToRGB, Z0, display)
BEFORE(TIFFCIELabToRGB, display, Yr2r)
BEFORE(TIFFCIELabToRGB, Yr2r, Yg2g)
BEFORE(TIFFCIELabToRGB, Yg2g, Yb2b)

/* TIFFRGBAImage. */
typedef int (*get_routine)(TIFFRGBAImage*, uint32*, uint32, uint32);
typedef void (*any_routine)(TIFFRGBAImage*);
/* The contiguous routine ends in one sample pointer and the separate routine in four, one per
   plane; the parameters before them are the same. */
typedef void (*contig_routine)(TIFFRGBAImage*, uint32*, uint32, uint32, uint32, uint32, int32,
                               int32, unsigned char*);
typedef void (*separate_routine)(TIFFRGBAImage*, uint32*, uint32, uint32, uint32, uint32, int32,
                                 int32, unsigned char*, unsigned char*, unsigned char*,
                                 unsigned char*);
SAME(contig, tileContigRoutine, contig_routine)
SAME(separate, tileSeparateRoutine, separate_routine)
MEMBER(TIFFRGBAImage, tif, TIFF*)
MEMBER(TIFFRGBAImage, stoponerr, int)
MEMBER(TIFFRGBAImage, isContig, int)
MEMBER(TIFFRGBAImage, alpha, int)
MEMBER(TIFFRGBAImage, width, uint32)
MEMBER(TIFFRGBAImage, height, uint32)
MEMBER(TIFFRGBAImage, bitspersample, uint16)
MEMBER(TIFFRGBAImage, samplesperpixel, uint16)
MEMBER(TIFFRGBAImage, orientation, uint16)
MEMBER(TIFFRGBAImage, req_orientation, uint16)
MEMBER(TIFFRGBAImage, photometric, uint16)
MEMBER(TIFFRGBAImage, redcmap, uint16*)
MEMBER(TIFFRGBAImage, greencmap, uint16*)
MEMBER(TIFFRGBAImage, bluecmap, uint16*)
MEMBER(TIFFRGBAImage, get, get_routine)
MEMBER(TIFFRGBAImage, Map, TIFFRGBValue*)
MEMBER(TIFFRGBAImage, BWmap, uint32**)
MEMBER(TIFFRGBAImage, PALmap, uint32**)
MEMBER(TIFFRGBAImage, ycbcr, TIFFYCbCrToRGB*)
MEMBER(TIFFRGBAImage, cielab, TIFFCIELabToRGB*)
MEMBER(TIFFRGBAImage, UaToAa, uint8*)
MEMBER(TIFFRGBAImage, Bitdepth16To8, uint8*)
MEMBER(TIFFRGBAImage, row_offset, int)
MEMBER(TIFFRGBAImage, col_offset, int)
BEFORE(TIFFRGBAImage, tif, stoponerr)
BEFORE(TIFFRGBAImage, stoponerr, isContig)
BEFORE(TIFFRGBAImage, isContig, alpha)
BEFORE(TIFFRGBAImage, alpha, width)
BEFORE(TIFFRGBAImage, width, height)
BEFORE(TIFFRGBAImage, height, bitspersample)
BEFORE(TIFFRGBAImage, bitspersample, samplesperpixel)
BEFORE(TIFFRGBAImage, samplesperpixel, orientation)
BEFORE(TIFFRGBAImage, orientation, req_orientation)
BEFORE(TIFFRGBAImage, req_orientation, photometric)
BEFORE(TIFFRGBAImage, photometric, redcmap)
BEFORE(TIFFRGBAImage, redcmap, greencmap)
BEFORE(TIFFRGBAImage, greencmap, bluecmap)
BEFORE(TIFFRGBAImage, bluecmap, get)
BEFORE(TIFFRGBAImage, get, put)
BEFORE(TIFFRGBAImage, put, Map)
BEFORE(TIFFRGBAImage, Map, BWmap)
BEFORE(TIFFRGBAImage, BWmap, PALmap)
BEFORE(TIFFRGBAImage, PALmap, ycbcr)
BEFORE(TIFFRGBAImage, ycbcr, cielab)
BEFORE(TIFFRGBAImage, cielab, UaToAa)
BEFORE(TIFFRGBAImage, UaToAa, Bitdepth16To8)
BEFORE(TIFFRGBAImage, Bitdepth16To8, row_offset)
BEFORE(TIFFRGBAImage, row_offset, col_offset)
static any_routine* put_any(TIFFRGBAImage* img) { return &img->put.any; }
/* MEMBER cannot name put.contig, because it pastes the member into a typedef name. Returning the
   address does the same job: if the member's type differs from contig_routine, the return
   statement has an incompatible pointer type. */
static contig_routine* put_contig(TIFFRGBAImage* img) { return &img->put.contig; }
static separate_routine* put_separate(TIFFRGBAImage* img) { return &img->put.separate; }

/* Client callback signatures, declared with either size type. */
typedef void (*error_handler)(const char*, const char*, va_list);
typedef void (*error_handler_ext)(thandle_t, const char*, const char*, va_list);
/* One type serves for both reading and writing. The callbacks below use both spellings, tsize_t
   with tdata_t in read_none and tmsize_t with void* in write_all, which agree only as long as the
   SAME lines above hold. */
typedef tsize_t (*read_write_proc)(thandle_t, tdata_t, tsize_t);
typedef toff_t (*seek_proc)(thandle_t, toff_t, int);
typedef int (*close_proc)(thandle_t);
typedef toff_t (*size_proc)(thandle_t);
typedef int (*map_proc)(thandle_t, tdata_t*, toff_t*);
typedef void (*unmap_proc)(thandle_t, tdata_t, toff_t);
typedef void (*extend_proc)(TIFF*);
SAME(errorhandler, TIFFErrorHandler, error_handler)
SAME(errorhandlerext, TIFFErrorHandlerExt, error_handler_ext)
SAME(readwrite, TIFFReadWriteProc, read_write_proc)
SAME(seek, TIFFSeekProc, seek_proc)
SAME(close, TIFFCloseProc, close_proc)
SAME(size, TIFFSizeProc, size_proc)
SAME(map, TIFFMapFileProc, map_proc)
SAME(unmap, TIFFUnmapFileProc, unmap_proc)
SAME(extend, TIFFExtendProc, extend_proc)

/* Clients store TIFFGetField and TIFFSetField in pointers declared with ttag_t. */
static int (*const get_field)(TIFF*, ttag_t, ...) = TIFFGetField;
/* The initialisation is the compile-time check. Beyond the tag the arguments are variadic, so the
   compiler converts nothing and callers must pass exactly the types the field expects. */
static int (*const set_field)(TIFF*, ttag_t, ...) = TIFFSetField;

/* A client's own tags, initialised positionally as client code does. */
#define TAG_CLIENT_DOUBLE 65210
#define TAG_CLIENT_NAME 65211
/* The first row spells its counts as -1 and the second as TIFF_VARIABLE; main checks that the
   first reads back as TIFF_VARIABLE. The last number is the pass-count flag: with 1, a set takes a
   count and a pointer, with 0 just the value. The casts fit the non-const char* member when
   literals are treated as const. */
static const TIFFFieldInfo client_fields[] = {
    {TAG_CLIENT_DOUBLE, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char*)"ClientDouble"},
    {TAG_CLIENT_NAME, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     (char*)"ClientName"},
};

/* A stream that accepts every write: enough for a handle in "w" mode. */
static toff_t pos = 0;
/* The callbacks ignore their handle and share this state, so it can serve one open stream at a
   time. */
static toff_t end = 0;
static tsize_t read_none(thandle_t h, tdata_t buf, tsize_t size) {
  (void)h;
  (void)buf;
  (void)size;
  return 0;
}
static tmsize_t write_all(thandle_t h, void* buf, tmsize_t size) {
  (void)h;
  (void)buf;
  pos += (toff_t)size;
  /* The end only grows. After 8 bytes from position 0, going back to 0 and writing 4 leaves pos at
     4 and end at 8. */
  if (pos > end) end = pos;
  /* The full size reports success although the bytes are dropped, so nothing written can be read
     back from this stream. */
  return size;
}
static toff_t seek_to(thandle_t h, toff_t off, int whence) {
  (void)h;
  /* Offsets are unsigned, so a negative one works by wrapping: from pos 10, an offset of
     (toff_t)-4 gives 6. A seek past the end does not move end; a later write does. Any whence
     other than SEEK_SET and SEEK_CUR counts from the end. */
  pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? pos + off : end + off;
  return pos;
}
static int close_none(thandle_t h) {
  (void)h;
  return 0;
}
static toff_t size_of(thandle_t h) {
  (void)h;
  return end;
}

static int failures = 0;
/* The condition is evaluated once, so it may hold a call with side effects. A failure is counted
   and the run goes on, which is why pointers need their own guard after a check. */
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                     \
    }                                                                 \
  } while (0)

int main(void) {
  TIFF* tif;
  const TIFFField* fip;
  double value = 0.0;
  double* values = NULL;
  /* The getter stores the count through a pointer passed as a variadic argument, so the variable
     must really be 16 bits wide. */
  uint16 count = 0;
  /* 2.5 is exact in binary, so the later comparison with == is sound. */
  double one[1] = {2.5};
  TIFFRGBAImage img;

  memset(&img, 0, sizeof img);
  /* These addresses are not null whatever img holds. The calls give the three static helpers a
     use, without which an unused-function warning could stop a -Werror build. */
  CHECK(put_any(&img) != NULL && put_contig(&img) != NULL && put_separate(&img) != NULL);
  CHECK(sizeof(TIFFDataType) == sizeof(int));
  (void)value;

  /* The first NULL is the client handle, which the callbacks ignore; the last two stand in for the
     map and unmap procedures. */
  tif = TIFFClientOpen("client.tif", "w", NULL, read_none, write_all, seek_to, close_none, size_of,
                       NULL, NULL);
  CHECK(tif != NULL);
  if (tif == NULL) return 1;
  /* The 2 is the number of rows in client_fields and must change with the table. Zero means
     success. */
  CHECK(TIFFMergeFieldInfo(tif, client_fields, 2) == 0);

  /* The positional members reached the right descriptor fields. */
  fip = TIFFFieldWithTag(tif, TAG_CLIENT_DOUBLE);
  CHECK(fip != NULL);
  if (fip != NULL) {
    CHECK(TIFFFieldTag(fip) == TAG_CLIENT_DOUBLE);
    CHECK(TIFFFieldReadCount(fip) == TIFF_VARIABLE);
    CHECK(TIFFFieldWriteCount(fip) == TIFF_VARIABLE);
    CHECK(TIFFFieldDataType(fip) == TIFF_DOUBLE);
    CHECK(TIFFFieldPassCount(fip) == 1);
    CHECK(strcmp(TIFFFieldName(fip), "ClientDouble") == 0);
  }
  fip = TIFFFieldWithName(tif, "ClientName");
  CHECK(fip != NULL && TIFFFieldTag(fip) == TAG_CLIENT_NAME && TIFFFieldPassCount(fip) == 0);

  /* Calls through the stored ttag_t pointers. */
  CHECK(set_field(tif, TAG_CLIENT_DOUBLE, 1, one) == 1);
  /* With the pass-count flag set, the getter takes two addresses, for the count and for the array.
     The array belongs to the library and must not be freed here. */
  CHECK(get_field(tif, TAG_CLIENT_DOUBLE, &count, &values) == 1);
  CHECK(count == 1 && values != NULL && values[0] == 2.5);

  TIFFSetMode(tif, 0); /* read-only: nothing to flush */
  TIFFClose(tif);
  printf("client_contract_types: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
