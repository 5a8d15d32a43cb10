/*
 * libjpeg glue shared by the JPEG-based codecs: the error manager and the memory source (see
 * tif_jpeg_common.h for how the codecs use them).
 */
#include "tif_jpeg_common.h"

#include <string.h>

namespace {

inline VxJpegError* errorOf(j_common_ptr cinfo) {
  return reinterpret_cast<VxJpegError*>(cinfo->err);
}

/* Reports the message of a failure, where it happened, and returns to the codec. */
void errorExit(j_common_ptr cinfo) {
  VxJpegError* err = errorOf(cinfo);
  char buffer[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, buffer);
  TIFFErrorExt(err->tif->tif_clientdata, err->tif->tif_name, "JPEG: %s (%s %lu)", buffer,
               err->unitkind, (unsigned long)err->unit);
  longjmp(err->jump, 1);
}

/* Warnings (level -1: corrupt data that libjpeg works around) become Varnex warnings; trace
 * messages (level 0 and above) are dropped. */
void emitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;
  VxJpegError* err = errorOf(cinfo);
  cinfo->err->num_warnings++;
  char buffer[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, buffer);
  TIFFWarningExt(err->tif->tif_clientdata, err->tif->tif_name, "JPEG: %s (%s %lu)", buffer,
                 err->unitkind, (unsigned long)err->unit);
}

/* libjpeg's own output_message writes to stderr; everything goes through the handlers above. */
void outputMessage(j_common_ptr cinfo) { emitMessage(cinfo, -1); }

/* ---- Memory source ---- */

const JOCTET kEOI[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}

/* The whole input was handed over at once: asking for more means the data ended early. */
boolean fillInputBuffer(j_decompress_ptr cinfo) {
  VxJpegSource* src = reinterpret_cast<VxJpegSource*>(cinfo->src);
  src->exhausted = 1;
  src->pub.next_input_byte = kEOI;
  src->pub.bytes_in_buffer = sizeof(kEOI);
  return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long num_bytes) {
  VxJpegSource* src = reinterpret_cast<VxJpegSource*>(cinfo->src);
  if (num_bytes <= 0) return;
  if ((size_t)num_bytes > src->pub.bytes_in_buffer) {
    (void)fillInputBuffer(cinfo);
    return;
  }
  src->pub.next_input_byte += num_bytes;
  src->pub.bytes_in_buffer -= (size_t)num_bytes;
}

void termSource(j_decompress_ptr) {}

}  // namespace

struct jpeg_error_mgr* _TIFFJpegErrorInit(VxJpegError* err, TIFF* tif) {
  struct jpeg_error_mgr* pub = jpeg_std_error(&err->pub);
  pub->error_exit = errorExit;
  pub->emit_message = emitMessage;
  pub->output_message = outputMessage;
  err->tif = tif;
  err->unitkind = "strip";
  err->unit = 0;
  return pub;
}

void _TIFFJpegErrorUnit(VxJpegError* err) {
  TIFF* tif = err->tif;
  if (isTiled(tif)) {
    err->unitkind = "tile";
    err->unit = tif->tif_curtile;
  } else {
    err->unitkind = "strip";
    err->unit = tif->tif_curstrip;
  }
}

void _TIFFJpegMemorySource(j_decompress_ptr cinfo, VxJpegSource* src, const uint8* data,
                           size_t size) {
  src->pub.init_source = initSource;
  src->pub.fill_input_buffer = fillInputBuffer;
  src->pub.skip_input_data = skipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = termSource;
  src->pub.next_input_byte = data;
  src->pub.bytes_in_buffer = size;
  src->exhausted = 0;
  cinfo->src = &src->pub;
}
