/* A C99 client registers its own fields from a tag extender, sets a DOUBLE array
 * with a 16-bit count and an ASCII value, and reads them back, using only the
 * public headers. */
#include <stdio.h>
#include <string.h>

#include "tiffio.h"

/* The extender is installed before the handle is opened, so that opening runs it and both tags are
   known by the time main sets them. Sets and gets work on the open handle's directory in memory;
   the stream keeps only a position and a size, and no value comes back through it. The extender
   that was there before is saved, called in turn and put back at the end. A failed check is
   counted and the run continues, except when the open fails. */
#define TAG_CLIENT_DOUBLES 65300
#define TAG_CLIENT_TEXT 65301

static const TIFFFieldInfo client_fields[] = {
    {TAG_CLIENT_DOUBLES, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     (char*)"ClientDoubles"},
    {TAG_CLIENT_TEXT, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     (char*)"ClientText"},
};

static TIFFExtendProc parent_extender = NULL;
static int extender_calls = 0;

static void client_extender(TIFF* tif) {
  extender_calls++;
  if (TIFFMergeFieldInfo(tif, client_fields,
                         (uint32)(sizeof(client_fields) / sizeof(client_fields[0]))) != 0)
    fprintf(stderr, "TIFFMergeFieldInfo failed\n");
  /* Only one extender is installed at a time, so each must call the one it replaced, or that one's
     tags would be missing from the handle. */
  if (parent_extender) parent_extender(tif);
}

/* A write-only stream that discards everything: enough for a handle in "w" mode. */
static toff_t stream_pos = 0;
static toff_t stream_end = 0;
static tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
  (void)h;
  (void)buf;
  (void)size;
  return 0;
}
static tmsize_t write_proc(thandle_t h, void* buf, tmsize_t size) {
  (void)h;
  (void)buf;
  stream_pos += (toff_t)size;
  /* Writing over earlier bytes must not shrink the reported size, so the end moves only when the
     position passes it. */
  if (stream_pos > stream_end) stream_end = stream_pos;
  return size;
}
static toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  (void)h;
  if (whence == SEEK_SET)
    stream_pos = off;
  else if (whence == SEEK_CUR)
    stream_pos += off;
  else
    stream_pos = stream_end + off;
  return stream_pos;
}
static int close_proc(thandle_t h) {
  (void)h;
  return 0;
}
static toff_t size_proc(thandle_t h) {
  (void)h;
  return stream_end;
}

static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)

int main(void) {
  /* All three must survive as doubles: 1e100 is beyond the range of a float, so a trip through
     single precision would show. */
  double values[3] = {1.5, -2.25, 1e100};
  uint16 count = 0;
  double* got = NULL;
  char* text = NULL;
  TIFF* tif;

  parent_extender = TIFFSetTagExtender(client_extender);
  tif = TIFFClientOpen("client.tif", "w", NULL, read_proc, write_proc, seek_proc, close_proc,
                       size_proc, NULL, NULL);
  CHECK(tif != NULL);
  if (tif == NULL) return 1;
  /* Exactly one call is expected for one open. */
  CHECK(extender_calls == 1);

  CHECK(TIFFSetField(tif, TAG_CLIENT_DOUBLES, 3, values) == 1);
  CHECK(TIFFSetField(tif, TAG_CLIENT_TEXT, "hello, client") == 1);
  values[0] = 0.0; /* the library holds its own copy */

  CHECK(TIFFGetField(tif, TAG_CLIENT_DOUBLES, &count, &got) == 1);
  CHECK(count == 3);
  /* Since values[0] was zeroed after the set, reading 1.5 here proves the copy. */
  CHECK(got != NULL && got[0] == 1.5 && got[1] == -2.25 && got[2] == 1e100);
  CHECK(TIFFGetField(tif, TAG_CLIENT_TEXT, &text) == 1);
  CHECK(text != NULL && strcmp(text, "hello, client") == 0);
  CHECK(TIFFGetTagListCount(tif) == 2);
  CHECK(TIFFGetTagListEntry(tif, 0) == TAG_CLIENT_DOUBLES);

  TIFFSetMode(tif, 0); /* read-only: nothing to flush on close */
  TIFFClose(tif);
  /* The extender is process-wide, so the earlier one is put back. */
  TIFFSetTagExtender(parent_extender);
  return failures == 0 ? 0 : 1;
}
