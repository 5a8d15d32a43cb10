/*
 * Varnex internal: the pieces of the libjpeg (libjpeg-turbo) glue that every JPEG-based codec
 * shares: an error manager that returns control to the codec instead of exiting and turns
 * libjpeg's messages into Varnex diagnostics, and a source manager over bytes in memory.
 *
 * libjpeg reports a fatal error by calling error_exit, which must not return. VxJpegError's
 * error_exit reports the message and longjmps to the jmp_buf of the record; the codec arms it
 * with setjmp in a small function that calls one libjpeg entry point and nothing else, so no C++
 * object with a destructor is ever alive between the setjmp and the longjmp:
 *
 *   static int safeStart(MyState* sp) {
 *     if (setjmp(sp->err.jump)) return 0;   // reported by the error manager
 *     return jpeg_start_decompress(&sp->d);
 *   }
 *
 * After such a return the libjpeg object is still valid and can be aborted or reused (the
 * codec calls jpeg_abort before it uses it again).
 */
#ifndef VARNEX_TIF_JPEG_COMMON_H
#define VARNEX_TIF_JPEG_COMMON_H

#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>

#include "tiffiop.h"

/* jpeglib.h needs stdio.h and size_t first. */
#include <jpeglib.h>

/* The error manager, with the handle and the unit that messages name. */
typedef struct {
  struct jpeg_error_mgr pub; /* first: libjpeg sees only this */
  jmp_buf jump;              /* armed by the codec before every libjpeg call */
  TIFF* tif;                 /* handle whose diagnostics receive the messages */
  const char* unitkind;      /* "strip" or "tile", for the messages */
  uint32 unit;               /* number of the unit being coded */
} VxJpegError;

/* Installs the error manager on a decompress or compress object (before jpeg_create_*). */
struct jpeg_error_mgr* _TIFFJpegErrorInit(VxJpegError* err, TIFF* tif);
/* Names the unit that the next messages refer to: the current strip or tile of tif. */
void _TIFFJpegErrorUnit(VxJpegError* err);

/* A source manager over bytes in memory that the caller keeps alive while libjpeg reads them.
 * Running out of data inserts an EOI marker (so libjpeg finishes what it can) and sets
 * `exhausted`, which the codec checks after decoding: data that ends early is an error. */
typedef struct {
  struct jpeg_source_mgr pub; /* first */
  int exhausted;              /* the data ended before libjpeg had what it needed */
} VxJpegSource;

/* Points cinfo at data[0, size) through src (which the caller owns, like the data). */
void _TIFFJpegMemorySource(j_decompress_ptr cinfo, VxJpegSource* src, const uint8* data,
                           size_t size);

#endif /* VARNEX_TIF_JPEG_COMMON_H */
