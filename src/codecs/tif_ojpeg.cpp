/*
 * Old-style JPEG, Compression 6: decoding only.
 *
 * The JPEG section of TIFF 6.0 (withdrawn by TIFF Technical Note 2) left the layout of the
 * compressed data open, and writers of the 1990s filled the gap in several ways. Two are read
 * here, on libjpeg:
 *
 *  - An interchange: JPEGInterchangeFormat (513) points at a complete JPEG interchange (SOI to
 *    EOI) whose frame covers the whole image, with JPEGInterchangeFormatLength (514) when the
 *    writer gave it. The strips or tiles are slices of its decoded rows; the stored strips are
 *    not read (some writers point them into the interchange, some at its SOI).
 *  - Tables in tags: no interchange, JPEGQTables (519), JPEGDCTables (520) and JPEGACTables
 *    (521) give one table per component at offsets in the file, JPEGRestartInterval (515) the
 *    restart interval, and every strip or tile holds entropy-coded data only. A JPEG header is
 *    built for each unit from the tables and the directory (sizes, components, subsampling) and
 *    placed in front of the unit's data.
 * A strip or tile that itself starts with SOI is decoded as the interchange it is.
 *
 * Samples are delivered as the directory describes them: grey, or for YCbCr the data units of
 * the subsampled geometry (JPEGCOLORMODE_RAW, the default) or full-resolution RGB
 * (JPEGCOLORMODE_RGB). Every unit is decoded whole into a buffer of the codec and served from
 * there, so scanlines, strips and tiles read the same bytes. Sizes come from the directory: the
 * frame of a stream must agree with it (the stream's subsampling wins over the tags, with a
 * warning), and nothing is written past the unit, whatever the stream says.
 */
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>
//
#include <jerror.h>

#include "tiffiop.h"

namespace {

const char kDecodeModule[] = "OJPEGDecode";

/* Bytes a unit may need in one piece: the decoded interchange of a whole image, or one strip
 * or tile. Larger images in this legacy scheme do not occur; a crafted directory gets a clear
 * refusal instead of a huge allocation. */
const tmsize_t kMaxDecodedBytes = (tmsize_t)512 << 20;

/* A table read from the file: 64 quantisation values, or 16 code counts followed by the code
 * values of a Huffman table. */
struct OJPEGTable {
  uint8 bytes[16 + 256];
  uint16 length; /* 0: absent */
};

struct OJPEGState {
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
  TIFFPrintMethod printdir;
  int colormode; /* JPEGCOLORMODE */

  /* The decoded interchange of the whole image, in the delivery format, rows of the full
   * image width (_TIFFmalloc'd here, freed by OJPEGCleanup and whenever the colour mode
   * changes). imagefailed: its decode failed once and is not tried again. */
  uint8* image;
  tmsize_t imagesize;
  bool imagefailed;

  /* The unit being read: its decoded bytes (_TIFFmalloc'd here, freed by OJPEGCleanup),
   * unitlen of them valid, unitpos the next to deliver. unitok: the decode succeeded. */
  uint8* unit;
  tmsize_t unitalloc;
  tmsize_t unitlen;
  tmsize_t unitpos;
  bool unitok;

  /* Raw component rows of a subsampled decode (_TIFFmalloc'd here, freed by OJPEGCleanup):
   * kept in the state, not on the stack, because a libjpeg error leaves the decode by
   * longjmp. */
  uint8* rawrows;
  size_t rawalloc;

  /* Tables of the tags, read once from the file by the first decode. */
  bool tablesread;
  int ntables;
  OJPEGTable q[3];
  OJPEGTable dc[3];
  OJPEGTable ac[3];
};

OJPEGState* State(TIFF* tif) { return reinterpret_cast<OJPEGState*>(tif->tif_data); }

/* ---- libjpeg error handling ----
 *
 * libjpeg reports fatal errors through error_exit, which must not return: it jumps back to
 * the setjmp of the decode in progress. Nothing with a destructor is alive between a setjmp
 * and its longjmp, and every buffer of a decode belongs to the codec state, so nothing is lost
 * on that path. */
struct OJPEGError {
  jpeg_error_mgr mgr; /* first: libjpeg sees only this part */
  jmp_buf jump;
  TIFF* tif;
  const char* unitkind; /* "strip" or "tile" */
  uint32 unitnumber;
  bool truncated; /* the stream ended before its last row */
};

void OJPEGErrorExit(j_common_ptr cinfo) {
  OJPEGError* err = reinterpret_cast<OJPEGError*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  TIFFErrorExt(err->tif->tif_clientdata, kDecodeModule, "%s, %s %lu", text, err->unitkind,
               (unsigned long)err->unitnumber);
  longjmp(err->jump, 1);
}

/* Warnings of corrupt data become the library's warnings; the end of the data (or a marker in
 * its place) before the last row makes the decode fail once it returns. Trace messages are
 * dropped. */
void OJPEGEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  OJPEGError* err = reinterpret_cast<OJPEGError*>(cinfo->err);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER) {
    err->truncated = true;
    return;
  }
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  TIFFWarningExt(err->tif->tif_clientdata, kDecodeModule, "%s, %s %lu", text, err->unitkind,
                 (unsigned long)err->unitnumber);
}

void OJPEGOutputMessage(j_common_ptr) {}

/* ---- Geometry of the delivered samples ---- */

bool IsYCbCr(TIFF* tif) {
  const TIFFDirectory* td = &tif->tif_dir;
  return td->td_photometric == PHOTOMETRIC_YCBCR && td->td_samplesperpixel == 3;
}

/* Subsampled YCbCr delivered as data units (h x v luma samples, then Cb and Cr per block). */
bool DeliversBlocks(TIFF* tif) {
  const TIFFDirectory* td = &tif->tif_dir;
  return IsYCbCr(tif) && State(tif)->colormode == JPEGCOLORMODE_RAW &&
         (td->td_ycbcrsubsampling[0] != 1 || td->td_ycbcrsubsampling[1] != 1);
}

/* The delivered layout of a w x rows rectangle: cell rows of cellbytes per cell across, each
 * cell cellw x cellh pixels (a pixel, or a YCbCr block). */
struct Cells {
  uint32 cellw, cellh;
  uint32 across, down;
  uint32 cellbytes;
  tmsize_t rowbytes; /* one row of cells */
};

Cells CellsOf(TIFF* tif, uint32 w, uint32 rows) {
  const TIFFDirectory* td = &tif->tif_dir;
  Cells c;
  if (DeliversBlocks(tif)) {
    c.cellw = td->td_ycbcrsubsampling[0];
    c.cellh = td->td_ycbcrsubsampling[1];
    c.cellbytes = c.cellw * c.cellh + 2;
  } else {
    c.cellw = c.cellh = 1;
    c.cellbytes = IsYCbCr(tif) ? 3 : td->td_samplesperpixel;
  }
  c.across = TIFFhowmany_32(w, c.cellw);
  c.down = TIFFhowmany_32(rows, c.cellh);
  c.rowbytes = (tmsize_t)c.across * c.cellbytes;
  return c;
}

/* ---- Reading the stream's parts from the file ---- */

/* Reads `size` bytes at `offset` of the file into buf; false when the file holds fewer. */
bool ReadFileBytes(TIFF* tif, uint64 offset, uint8* buf, tmsize_t size) {
  if (size <= 0) return true;
  if (isMapped(tif) && tif->tif_size > 0) {
    if (TIFFRangeOutside(offset, (uint64)size, (uint64)tif->tif_size)) return false;
    return _TIFFReadMapped(tif, offset, buf, size) != 0;
  }
  return _TIFFReadAt(tif, offset, buf, size) == size;
}

uint64 FileSize(TIFF* tif) {
  if (isMapped(tif) && tif->tif_size > 0) return (uint64)tif->tif_size;
  return TIFFGetFileSize(tif);
}

/* The offsets of a table tag, or 0 when it is absent. */
uint32 TableOffsets(TIFF* tif, uint32 tag, const uint32** offsets) {
  uint32 count = 0;
  const uint32* values = nullptr;
  if (!TIFFGetField(tif, tag, &count, &values) || values == nullptr) return 0;
  *offsets = values;
  return count;
}

/* Reads the tables of JPEGQTables, JPEGDCTables and JPEGACTables, one per component. */
bool ReadTables(TIFF* tif) {
  static const char module[] = "OJPEGReadTables";
  OJPEGState* sp = State(tif);
  if (sp->tablesread) return true;
  const uint32* q = nullptr;
  const uint32* dc = nullptr;
  const uint32* ac = nullptr;
  const uint32 nq = TableOffsets(tif, TIFFTAG_JPEGQTABLES, &q);
  const uint32 ndc = TableOffsets(tif, TIFFTAG_JPEGDCTABLES, &dc);
  const uint32 nac = TableOffsets(tif, TIFFTAG_JPEGACTABLES, &ac);
  if (nq == 0 || ndc == 0 || nac == 0) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Missing JPEG tables: old-style JPEG data without JPEGInterchangeFormat needs "
                 "JPEGQTables, JPEGDCTables and JPEGACTables");
    return false;
  }
  const int ncomp = tif->tif_dir.td_samplesperpixel > 3 ? 3 : tif->tif_dir.td_samplesperpixel;
  for (int i = 0; i < ncomp; i++) {
    /* Writers that gave fewer tables than components share the last one. */
    OJPEGTable* t = &sp->q[i];
    if (!ReadFileBytes(tif, q[(uint32)i < nq ? i : nq - 1], t->bytes, 64)) {
      TIFFErrorExt(tif->tif_clientdata, module, "Cannot read quantisation table %d", i);
      return false;
    }
    t->length = 64;
    const uint32* huff[2] = {dc, ac};
    const uint32 nhuff[2] = {ndc, nac};
    OJPEGTable* dest[2] = {&sp->dc[i], &sp->ac[i]};
    for (int k = 0; k < 2; k++) {
      const uint64 off = huff[k][(uint32)i < nhuff[k] ? i : nhuff[k] - 1];
      t = dest[k];
      unsigned total = 0;
      if (ReadFileBytes(tif, off, t->bytes, 16))
        for (int b = 0; b < 16; b++) total += t->bytes[b];
      const unsigned limit = k == 0 ? 16 : 256;
      if (total == 0 || total > limit || !ReadFileBytes(tif, off + 16, t->bytes + 16, total)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Cannot read or invalid %s Huffman table %d",
                     k == 0 ? "DC" : "AC", i);
        return false;
      }
      t->length = (uint16)(16 + total);
    }
  }
  sp->ntables = ncomp;
  sp->tablesread = true;
  return true;
}

/* A JPEG stream built from the tables of the tags, a frame of w x rows and the unit's
 * entropy-coded data: SOI, DQT, DHT, [DRI], SOF0, SOS, data, EOI. _TIFFmalloc'd; the caller
 * frees it. */
uint8* BuildStream(TIFF* tif, uint32 w, uint32 rows, const uint8* data, tmsize_t datalen,
                   tmsize_t* len) {
  OJPEGState* sp = State(tif);
  const TIFFDirectory* td = &tif->tif_dir;
  const int ncomp = sp->ntables;
  tmsize_t cap = 2 + ncomp * (5 + 64) + 2 * ncomp * (5 + 16 + 256) + 6 + 10 + 3 * ncomp + 6 +
                 2 * ncomp + datalen + 2;
  uint8* s = static_cast<uint8*>(_TIFFmalloc(cap));
  if (!s) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule, "No space for the JPEG stream");
    return nullptr;
  }
  tmsize_t n = 0;
  auto put = [&](unsigned v) { s[n++] = (uint8)v; };
  auto put16 = [&](unsigned v) {
    put(v >> 8);
    put(v & 0xff);
  };
  put16(0xFFD8);
  for (int i = 0; i < ncomp; i++) {
    put16(0xFFDB);
    put16(2 + 1 + 64);
    put((unsigned)i);
    _TIFFmemcpy(s + n, sp->q[i].bytes, 64);
    n += 64;
  }
  for (int i = 0; i < ncomp; i++) {
    const OJPEGTable* tables[2] = {&sp->dc[i], &sp->ac[i]};
    for (int k = 0; k < 2; k++) {
      put16(0xFFC4);
      put16(2 + 1 + tables[k]->length);
      put((unsigned)(k << 4 | i));
      _TIFFmemcpy(s + n, tables[k]->bytes, tables[k]->length);
      n += tables[k]->length;
    }
  }
  uint16 restart = 0;
  if (TIFFGetField(tif, TIFFTAG_JPEGRESTARTINTERVAL, &restart) && restart != 0) {
    put16(0xFFDD);
    put16(4);
    put16(restart);
  }
  const bool ycbcr = IsYCbCr(tif);
  put16(0xFFC0);
  put16(8 + 3 * ncomp);
  put(8);
  put16(rows);
  put16(w);
  put((unsigned)ncomp);
  for (int i = 0; i < ncomp; i++) {
    put((unsigned)i + 1);
    if (ycbcr && i == 0)
      put((unsigned)(td->td_ycbcrsubsampling[0] << 4 | td->td_ycbcrsubsampling[1]));
    else
      put(0x11);
    put((unsigned)i);
  }
  put16(0xFFDA);
  put16(6 + 2 * ncomp);
  put((unsigned)ncomp);
  for (int i = 0; i < ncomp; i++) {
    put((unsigned)i + 1);
    put((unsigned)(i << 4 | i));
  }
  put(0);
  put(63);
  put(0);
  _TIFFmemcpy(s + n, data, datalen);
  n += datalen;
  put16(0xFFD9);
  *len = n;
  return s;
}

/* ---- Decoding ---- */

/* Checks the frame against the directory: the components, 8-bit precision, a width of w and
 * at least `rows` rows; for YCbCr the luma sampling against the subsampling (chroma 1x1). */
bool FrameAgrees(TIFF* tif, const jpeg_decompress_struct* cinfo, uint32 w, uint32 rows,
                 const OJPEGError* err) {
  const TIFFDirectory* td = &tif->tif_dir;
  const char* what = nullptr;
  if (cinfo->data_precision != 8)
    what = "only 8-bit old-style JPEG is supported";
  else if (cinfo->num_components != (IsYCbCr(tif) ? 3 : (int)td->td_samplesperpixel))
    what = "its component count disagrees with SamplesPerPixel";
  else if (cinfo->image_width != w || cinfo->image_height < rows)
    what = "its frame disagrees with the image geometry";
  else if (IsYCbCr(tif) &&
           (cinfo->comp_info[0].h_samp_factor != td->td_ycbcrsubsampling[0] ||
            cinfo->comp_info[0].v_samp_factor != td->td_ycbcrsubsampling[1] ||
            cinfo->comp_info[1].h_samp_factor != 1 || cinfo->comp_info[1].v_samp_factor != 1 ||
            cinfo->comp_info[2].h_samp_factor != 1 || cinfo->comp_info[2].v_samp_factor != 1))
    what = "its sampling disagrees with YCbCrSubsampling";
  if (!what) return true;
  TIFFErrorExt(tif->tif_clientdata, kDecodeModule, "Cannot decode %s %lu: %s", err->unitkind,
               (unsigned long)err->unitnumber, what);
  return false;
}

/* Packs rows of raw component samples into data units: the rows [y0, y0 + nblockrows * v)
 * of the luma plane and [y0 / v, ...) of the chroma planes, for nblockrows block rows. */
void PackBlocks(const Cells& c, uint8* const planes[3], const size_t stride[3], uint32 nblockrows,
                uint8* out) {
  for (uint32 by = 0; by < nblockrows; by++) {
    uint8* dst = out + (tmsize_t)by * c.rowbytes;
    const uint8* cb = planes[1] + by * stride[1];
    const uint8* cr = planes[2] + by * stride[2];
    for (uint32 bx = 0; bx < c.across; bx++) {
      for (uint32 j = 0; j < c.cellh; j++) {
        const uint8* y = planes[0] + (by * c.cellh + j) * stride[0] + bx * c.cellw;
        for (uint32 i = 0; i < c.cellw; i++) *dst++ = y[i];
      }
      *dst++ = cb[bx];
      *dst++ = cr[bx];
    }
  }
}

/* Decodes the stream [data, data + len) into out, in the delivery format of a w x rows
 * rectangle (outsize bytes, exactly CellsOf(w, rows)). Returns false after a report; on
 * success *consumed (when given) is the number of stream bytes the decode read. */
bool DecodeStream(TIFF* tif, const uint8* data, tmsize_t len, uint32 w, uint32 rows, uint8* out,
                  tmsize_t outsize, const char* unitkind, uint32 unitnumber,
                  tmsize_t* consumed = nullptr) {
  jpeg_decompress_struct cinfo;
  OJPEGError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OJPEGErrorExit;
  err.mgr.emit_message = OJPEGEmitMessage;
  err.mgr.output_message = OJPEGOutputMessage;
  err.tif = tif;
  err.unitkind = unitkind;
  err.unitnumber = unitnumber;
  err.truncated = false;
  OJPEGState* sp = State(tif);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), (unsigned long)len);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      !FrameAgrees(tif, &cinfo, w, rows, &err)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const Cells c = CellsOf(tif, w, rows);
  if ((tmsize_t)c.down * c.rowbytes != outsize) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule, "Cannot decode %s %lu: unexpected size",
                 unitkind, (unsigned long)unitnumber);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (IsYCbCr(tif)) {
    cinfo.jpeg_color_space = JCS_YCbCr;
    cinfo.out_color_space = State(tif)->colormode == JPEGCOLORMODE_RGB ? JCS_RGB : JCS_YCbCr;
  } else {
    cinfo.out_color_space = cinfo.jpeg_color_space;
  }
  const bool blocks = DeliversBlocks(tif);
  if (blocks) {
    cinfo.raw_data_out = TRUE;
    cinfo.do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(&cinfo);
  /* Rows of pixels, or rows of sampling blocks, delivered. */
  uint32 done = 0;
  if (!blocks) {
    for (; done < rows && !err.truncated; done++) {
      JSAMPROW row = out + (tmsize_t)done * c.rowbytes;
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
  } else {
    /* One iMCU row at a time: v * DCTSIZE luma rows and DCTSIZE chroma rows, that is
     * DCTSIZE block rows. */
    const uint32 lumarows = c.cellh * DCTSIZE;
    size_t stride[3];
    uint32 planerows[3];
    size_t total = 0;
    for (int i = 0; i < 3; i++) {
      stride[i] = (size_t)cinfo.comp_info[i].width_in_blocks * DCTSIZE;
      planerows[i] = i == 0 ? lumarows : DCTSIZE;
      total += stride[i] * planerows[i];
    }
    if (sp->rawalloc < total) {
      _TIFFfree(sp->rawrows);
      sp->rawrows = static_cast<uint8*>(_TIFFmalloc((tmsize_t)total));
      sp->rawalloc = sp->rawrows ? total : 0;
    }
    JSAMPROW rowptrs[3][4 * DCTSIZE];
    if (!sp->rawrows || lumarows > 4 * DCTSIZE) {
      TIFFErrorExt(tif->tif_clientdata, kDecodeModule, "No space for raw JPEG rows");
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    uint8* planes[3];
    uint8* p = sp->rawrows;
    JSAMPARRAY arrays[3];
    for (int i = 0; i < 3; i++) {
      planes[i] = p;
      for (uint32 r = 0; r < planerows[i]; r++) rowptrs[i][r] = p + r * stride[i];
      arrays[i] = rowptrs[i];
      p += stride[i] * planerows[i];
    }
    while (done < c.down && !err.truncated) {
      if (jpeg_read_raw_data(&cinfo, arrays, lumarows) != lumarows) break;
      const uint32 n = c.down - done < DCTSIZE ? c.down - done : DCTSIZE;
      PackBlocks(c, planes, stride, n, out + (tmsize_t)done * c.rowbytes);
      done += n;
    }
  }
  if (err.truncated || done < (blocks ? c.down : rows)) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule,
                 "Not enough data: the JPEG data of %s %lu ends before its last row", unitkind,
                 (unsigned long)unitnumber);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (consumed) *consumed = len - (tmsize_t)cinfo.src->bytes_in_buffer;
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

/* The interchange of JPEGInterchangeFormat, read from the file from its offset to the end
 * of the file: libjpeg stops at its EOI, and JPEGInterchangeFormatLength is often missing or
 * too short. *stated is that length, 0 when missing. */
uint8* ReadInterchange(TIFF* tif, tmsize_t* len, uint64* stated) {
  static const char module[] = "OJPEGReadInterchange";
  uint32 offset = 0;
  uint32 length32 = 0;
  *stated = 0;
  if (!TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &offset) || offset == 0) return nullptr;
  const uint64 filesize = FileSize(tif);
  if (offset >= filesize) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "JPEGInterchangeFormat %llu lies past the end of the file",
                 (unsigned long long)offset);
    return nullptr;
  }
  if (TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &length32)) *stated = length32;
  if (*stated == 0)
    TIFFWarningExt(tif->tif_clientdata, module,
                   "JPEGInterchangeFormatLength is missing; reading the JPEG interchange up to "
                   "its end");
  uint64 length = filesize - offset;
  if (length > (uint64)kMaxDecodedBytes) length = (uint64)kMaxDecodedBytes;
  uint8* buf = static_cast<uint8*>(_TIFFmalloc((tmsize_t)length));
  if (!buf) {
    TIFFErrorExt(tif->tif_clientdata, module, "No space for the JPEG interchange");
    return nullptr;
  }
  if (!ReadFileBytes(tif, offset, buf, (tmsize_t)length)) {
    TIFFErrorExt(tif->tif_clientdata, module, "Cannot read the JPEG interchange");
    _TIFFfree(buf);
    return nullptr;
  }
  *len = (tmsize_t)length;
  return buf;
}

bool HasInterchange(TIFF* tif) {
  uint32 offset = 0;
  return TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &offset) && offset != 0;
}

/* Decodes the interchange of the whole image once. */
bool DecodeImage(TIFF* tif) {
  OJPEGState* sp = State(tif);
  if (sp->image) return true;
  if (sp->imagefailed) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule, "The JPEG interchange could not be decoded");
    return false;
  }
  const TIFFDirectory* td = &tif->tif_dir;
  const Cells c = CellsOf(tif, td->td_imagewidth, td->td_imagelength);
  uint64 size = 0;
  if (__builtin_mul_overflow((uint64)c.down, (uint64)c.rowbytes, &size) ||
      size > (uint64)kMaxDecodedBytes || size == 0) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule,
                 "Old-style JPEG image of %lux%lu is too large to decode",
                 (unsigned long)td->td_imagewidth, (unsigned long)td->td_imagelength);
    sp->imagefailed = true;
    return false;
  }
  tmsize_t len = 0;
  tmsize_t consumed = 0;
  uint64 stated = 0;
  uint8* stream = ReadInterchange(tif, &len, &stated);
  /* Baseline Huffman coding spends at least one bit on the DC and one on the end of each
   * 8 x 8 block, so no interchange codes more than 256 pixels a byte: one that would have to
   * is too short for the image, and is refused before the image's buffer is allocated. */
  const uint64 pixels = (uint64)td->td_imagewidth * td->td_imagelength;
  if (stream && pixels / 256 > (uint64)len) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule,
                 "Not enough data: a JPEG interchange of %lld bytes cannot hold an image of "
                 "%lux%lu",
                 (long long)len, (unsigned long)td->td_imagewidth,
                 (unsigned long)td->td_imagelength);
    _TIFFfree(stream);
    sp->imagefailed = true;
    return false;
  }
  uint8* image = stream ? static_cast<uint8*>(_TIFFcalloc(1, (tmsize_t)size)) : nullptr;
  const bool ok = image && DecodeStream(tif, stream, len, td->td_imagewidth, td->td_imagelength,
                                        image, (tmsize_t)size, "image", 0, &consumed);
  _TIFFfree(stream);
  if (ok && stated != 0 && (uint64)consumed > stated)
    TIFFWarningExt(tif->tif_clientdata, kDecodeModule,
                   "JPEGInterchangeFormatLength %llu is too short: the JPEG interchange takes "
                   "at least %lld bytes",
                   (unsigned long long)stated, (long long)consumed);
  if (!ok) {
    _TIFFfree(image);
    sp->imagefailed = true;
    return false;
  }
  sp->image = image;
  sp->imagesize = (tmsize_t)size;
  return true;
}

/* The pixel rectangle of strip or tile s: its origin, its coded width and its rows. */
void UnitRect(TIFF* tif, uint32 s, uint32* x0, uint32* y0, uint32* w, uint32* rows) {
  const TIFFDirectory* td = &tif->tif_dir;
  if (isTiled(tif)) {
    const uint32 across = TIFFhowmany_32(td->td_imagewidth, td->td_tilewidth);
    *x0 = (s % across) * td->td_tilewidth;
    *y0 = (s / across) * td->td_tilelength;
    *w = td->td_tilewidth;
    *rows = td->td_tilelength;
  } else {
    const uint32 rps =
        td->td_rowsperstrip < td->td_imagelength ? td->td_rowsperstrip : td->td_imagelength;
    *x0 = 0;
    *y0 = s * rps;
    *w = td->td_imagewidth;
    *rows =
        *y0 < td->td_imagelength && td->td_imagelength - *y0 < rps ? td->td_imagelength - *y0 : rps;
  }
}

/* Copies the cells of strip or tile s out of the decoded image; cells outside it are 0. */
bool SliceImage(TIFF* tif, uint32 s, uint8* out, tmsize_t outsize) {
  OJPEGState* sp = State(tif);
  const TIFFDirectory* td = &tif->tif_dir;
  uint32 x0, y0, w, rows;
  UnitRect(tif, s, &x0, &y0, &w, &rows);
  const Cells img = CellsOf(tif, td->td_imagewidth, td->td_imagelength);
  const Cells unit = CellsOf(tif, w, rows);
  if (x0 % img.cellw || y0 % img.cellh || (tmsize_t)unit.down * unit.rowbytes != outsize) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule,
                 "Cannot slice %s %lu out of the JPEG interchange: it does not start on a "
                 "sampling block",
                 isTiled(tif) ? "tile" : "strip", (unsigned long)s);
    return false;
  }
  _TIFFmemset(out, 0, outsize);
  const uint32 cx = x0 / img.cellw;
  const uint32 cy = y0 / img.cellh;
  for (uint32 r = 0; r < unit.down && cy + r < img.down; r++) {
    const uint32 n = cx + unit.across <= img.across ? unit.across : img.across - cx;
    _TIFFmemcpy(out + (tmsize_t)r * unit.rowbytes,
                sp->image + (tmsize_t)(cy + r) * img.rowbytes + (tmsize_t)cx * img.cellbytes,
                (tmsize_t)n * img.cellbytes);
  }
  return true;
}

/* Decodes strip or tile s from its stored bytes (the raw buffer): a complete interchange, or
 * entropy-coded data behind a header built from the tables of the tags. */
bool DecodeUnitData(TIFF* tif, uint32 s, uint8* out, tmsize_t outsize) {
  const char* kind = isTiled(tif) ? "tile" : "strip";
  uint32 x0, y0, w, rows;
  UnitRect(tif, s, &x0, &y0, &w, &rows);
  const uint8* data = tif->tif_rawcp;
  const tmsize_t len = tif->tif_rawcc;
  if (data == nullptr || len <= 0) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule, "No data for %s %lu", kind, (unsigned long)s);
    return false;
  }
  /* Tiles are coded at full tile size, strips with the rows they hold. */
  if (len >= 2 && data[0] == 0xFF && data[1] == 0xD8)
    return DecodeStream(tif, data, len, w, rows, out, outsize, kind, s);
  if (!ReadTables(tif)) return false;
  tmsize_t streamlen = 0;
  uint8* stream = BuildStream(tif, w, rows, data, len, &streamlen);
  if (!stream) return false;
  const bool ok = DecodeStream(tif, stream, streamlen, w, rows, out, outsize, kind, s);
  _TIFFfree(stream);
  return ok;
}

/* ---- Codec methods ---- */

int OJPEGSetupDecode(TIFF* tif) {
  const TIFFDirectory* td = &tif->tif_dir;
  uint16 proc = 1;
  if (TIFFGetField(tif, TIFFTAG_JPEGPROC, &proc) && proc != 1) {
    TIFFErrorExt(tif->tif_clientdata, "OJPEGSetupDecode",
                 "JPEGProc %u is not supported: only baseline old-style JPEG (1) is read",
                 (unsigned)proc);
    return 0;
  }
  if (td->td_bitspersample != 8) {
    TIFFErrorExt(tif->tif_clientdata, "OJPEGSetupDecode",
                 "BitsPerSample %u is not supported: old-style JPEG is read with 8-bit samples",
                 (unsigned)td->td_bitspersample);
    return 0;
  }
  if (td->td_planarconfig != PLANARCONFIG_CONTIG || td->td_samplesperpixel > 4 ||
      (td->td_samplesperpixel != 1 && td->td_samplesperpixel != 3 && !IsYCbCr(tif))) {
    TIFFErrorExt(tif->tif_clientdata, "OJPEGSetupDecode",
                 "Old-style JPEG is read for 1 or 3 samples per pixel with contiguous planes");
    return 0;
  }
  return 1;
}

int OJPEGPreDecode(TIFF* tif, uint16 s) {
  (void)s;
  OJPEGState* sp = State(tif);
  const uint32 unit = isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip;
  uint32 x0, y0, w, rows;
  UnitRect(tif, unit, &x0, &y0, &w, &rows);
  const tmsize_t size = isTiled(tif) ? TIFFTileSize(tif) : TIFFVStripSize(tif, rows);
  sp->unitok = false;
  sp->unitlen = 0;
  sp->unitpos = 0;
  if (size <= 0 || size > kMaxDecodedBytes) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule, "Invalid decoded size of %s %lu",
                 isTiled(tif) ? "tile" : "strip", (unsigned long)unit);
    return 0;
  }
  /* What the unit is decoded from must exist, and be long enough to code the unit (no
   * baseline stream codes more than 256 pixels a byte), before the unit's buffer is made. */
  const bool interchange = HasInterchange(tif);
  if (interchange && !DecodeImage(tif)) return 0;
  if (!interchange && (tif->tif_rawcp == nullptr || tif->tif_rawcc <= 0 ||
                       ((uint64)w * rows) / 256 > (uint64)tif->tif_rawcc)) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule,
                 "Not enough data: %lld bytes cannot hold the JPEG data of %s %lu",
                 (long long)(tif->tif_rawcp ? tif->tif_rawcc : 0), isTiled(tif) ? "tile" : "strip",
                 (unsigned long)unit);
    return 0;
  }
  if (sp->unitalloc < size) {
    _TIFFfree(sp->unit);
    sp->unit = static_cast<uint8*>(_TIFFmalloc(size));
    sp->unitalloc = sp->unit ? size : 0;
    if (!sp->unit) {
      TIFFErrorExt(tif->tif_clientdata, kDecodeModule, "No space for a decoded unit");
      return 0;
    }
  }
  const bool ok = interchange ? SliceImage(tif, unit, sp->unit, size)
                              : DecodeUnitData(tif, unit, sp->unit, size);
  if (!ok) return 0;
  sp->unitlen = size;
  sp->unitok = true;
  return 1;
}

/* Delivers the next cc bytes of the decoded unit. */
int OJPEGDecode(TIFF* tif, uint8* buf, tmsize_t cc, uint16 s) {
  (void)s;
  OJPEGState* sp = State(tif);
  if (!sp->unitok || cc < 0 || cc > sp->unitlen - sp->unitpos) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule,
                 "Cannot read %lld bytes: the decoded %s holds %lld more", (long long)cc,
                 isTiled(tif) ? "tile" : "strip",
                 (long long)(sp->unitok ? sp->unitlen - sp->unitpos : 0));
    return 0;
  }
  _TIFFmemcpy(buf, sp->unit + sp->unitpos, cc);
  sp->unitpos += cc;
  return 1;
}

/* Skips nrows rows of the decoded unit. */
int OJPEGSeek(TIFF* tif, uint32 nrows) {
  OJPEGState* sp = State(tif);
  const tmsize_t skip = (tmsize_t)nrows * tif->tif_scanlinesize;
  if (!sp->unitok || tif->tif_scanlinesize <= 0 || skip > sp->unitlen - sp->unitpos) {
    TIFFErrorExt(tif->tif_clientdata, kDecodeModule, "Cannot seek past the decoded strip");
    return 0;
  }
  sp->unitpos += skip;
  return 1;
}

int OJPEGSetupEncode(TIFF* tif) {
  TIFFErrorExt(tif->tif_clientdata, "OJPEGSetupEncode",
               "Old-style JPEG compression is not supported for writing; use JPEG (7)");
  return 0;
}

/* The stored strips are not read when an interchange holds the image; and the image's
 * subsampling comes from the stream's frame where the two disagree. Runs at the end of the
 * directory read, before the sizes of the directory are computed. */
int OJPEGFixupTags(TIFF* tif) {
  TIFFDirectory* td = &tif->tif_dir;
  uint32 offset = 0;
  const bool interchange = TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &offset) && offset != 0;
  if (interchange) {
    tif->tif_flags |= TIFF_NOREADRAW;
    if (td->td_nstrips > 0 && TIFFGetStrileOffset(tif, 0) == offset)
      TIFFWarningExt(tif->tif_clientdata, "OJPEGFixupTags",
                     "StripOffsets point at the JPEG interchange's SOI; the image is decoded "
                     "from the interchange");
  } else {
    tif->tif_flags &= ~TIFF_NOREADRAW;
  }
  if (!IsYCbCr(tif)) return 1;
  /* The head of the stream: the interchange, or the first strip when it starts with SOI. */
  uint8 head[4096];
  tmsize_t n = 0;
  const uint64 filesize = FileSize(tif);
  const uint64 start =
      interchange ? offset : (td->td_nstrips > 0 ? TIFFGetStrileOffset(tif, 0) : 0);
  if (start > 0 && start < filesize) {
    n = filesize - start < sizeof(head) ? (tmsize_t)(filesize - start) : (tmsize_t)sizeof(head);
    if (!ReadFileBytes(tif, start, head, n) || n < 2 || head[0] != 0xFF || head[1] != 0xD8) n = 0;
  }
  /* Walk the markers to the frame header. */
  for (tmsize_t i = 2; i + 4 <= n;) {
    if (head[i] != 0xFF) break;
    const uint8 marker = head[i + 1];
    if (marker == 0xFF) {
      i++;
      continue;
    }
    const tmsize_t seglen = (tmsize_t)head[i + 2] << 8 | head[i + 3];
    if ((marker == 0xC0 || marker == 0xC1) && i + 2 + seglen <= n && seglen >= 8 + 3 * 3 &&
        head[i + 9] == 3) {
      const uint16 h = head[i + 11] >> 4;
      const uint16 v = head[i + 11] & 15;
      if ((h == 1 || h == 2 || h == 4) && (v == 1 || v == 2 || v == 4) &&
          (h != td->td_ycbcrsubsampling[0] || v != td->td_ycbcrsubsampling[1])) {
        TIFFWarningExt(tif->tif_clientdata, "OJPEGFixupTags",
                       "YCbCrSubsampling %ux%u disagrees with the JPEG frame's %ux%u; using "
                       "the frame's",
                       (unsigned)td->td_ycbcrsubsampling[0], (unsigned)td->td_ycbcrsubsampling[1],
                       (unsigned)h, (unsigned)v);
        td->td_ycbcrsubsampling[0] = h;
        td->td_ycbcrsubsampling[1] = v;
      }
      break;
    }
    if (marker == 0xDA || seglen < 2) break;
    i += 2 + seglen;
  }
  return 1;
}

/* Frees the decoded image and unit, which depend on the colour mode and the directory. */
void DropDecoded(OJPEGState* sp) {
  _TIFFfree(sp->image);
  sp->image = nullptr;
  sp->imagesize = 0;
  sp->imagefailed = false;
  sp->unitok = false;
  sp->unitlen = sp->unitpos = 0;
}

/* The sizes of the directory describe RGB when the colour mode converts YCbCr. */
void SetUpsampled(TIFF* tif) {
  if (State(tif)->colormode == JPEGCOLORMODE_RGB && IsYCbCr(tif))
    tif->tif_flags |= TIFF_YCBCRUPSAMPLED;
  else
    tif->tif_flags &= ~TIFF_YCBCRUPSAMPLED;
}

void ApplyColorMode(TIFF* tif) {
  SetUpsampled(tif);
  /* The sizes of a scanline and a tile follow the delivered samples. */
  tif->tif_tilesize = isTiled(tif) ? TIFFTileSize(tif) : (tmsize_t)-1;
  tif->tif_scanlinesize = TIFFScanlineSize(tif);
}

int OJPEGVSetField(TIFF* tif, uint32 tag, va_list ap) {
  OJPEGState* sp = State(tif);
  switch (tag) {
    case TIFFTAG_JPEGCOLORMODE: {
      const int mode = va_arg(ap, int);
      if (mode != JPEGCOLORMODE_RAW && mode != JPEGCOLORMODE_RGB) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "Bad value %d for \"JPEGColorMode\" tag",
                     mode);
        return 0;
      }
      if (mode != sp->colormode) {
        sp->colormode = mode;
        DropDecoded(sp);
        tif->tif_curstrip = (uint32)-1;
        tif->tif_curtile = (uint32)-1;
      }
      ApplyColorMode(tif);
      return 1;
    }
    default: {
      const int ok = (*sp->vsetparent)(tif, tag, ap);
      /* Changing the photometric or the subsampling changes what the colour mode delivers. */
      if (ok && (tag == TIFFTAG_PHOTOMETRIC || tag == TIFFTAG_YCBCRSUBSAMPLING)) {
        DropDecoded(sp);
        SetUpsampled(tif);
      }
      return ok;
    }
  }
}

int OJPEGVGetField(TIFF* tif, uint32 tag, va_list ap) {
  OJPEGState* sp = State(tif);
  if (tag == TIFFTAG_JPEGCOLORMODE) {
    *va_arg(ap, int*) = sp->colormode;
    return 1;
  }
  return (*sp->vgetparent)(tif, tag, ap);
}

void OJPEGCleanup(TIFF* tif) {
  OJPEGState* sp = State(tif);
  if (!sp) return;
  tif->tif_tagmethods.vgetfield = sp->vgetparent;
  tif->tif_tagmethods.vsetfield = sp->vsetparent;
  tif->tif_tagmethods.printdir = sp->printdir;
  _TIFFfree(sp->image);
  _TIFFfree(sp->unit);
  _TIFFfree(sp->rawrows);
  _TIFFfree(sp);
  tif->tif_data = nullptr;
  tif->tif_flags &= ~(TIFF_YCBCRUPSAMPLED | TIFF_NOREADRAW);
  _TIFFSetDefaultCompressionState(tif);
}

/* The scheme's tags: the interchange's offset and length, the process, the restart interval and
 * the table offsets, with the plain descriptors the directory code gives them when the scheme
 * is not configured (so their form does not depend on the build); and the colour mode. */
const uint32 ojpegTags[] = {
    TIFFTAG_JPEGPROC,    TIFFTAG_JPEGIFOFFSET, TIFFTAG_JPEGIFBYTECOUNT, TIFFTAG_JPEGRESTARTINTERVAL,
    TIFFTAG_JPEGQTABLES, TIFFTAG_JPEGDCTABLES, TIFFTAG_JPEGACTABLES};
const TIFFField ojpegColorModeField = {TIFFTAG_JPEGCOLORMODE,
                                       0,
                                       0,
                                       TIFF_ANY,
                                       0,
                                       TIFF_SETGET_INT,
                                       TIFF_SETGET_UNDEFINED,
                                       FIELDBIT_CODEC,
                                       0,
                                       0,
                                       const_cast<char*>("JPEGColorMode"),
                                       nullptr};

}  // namespace

int TIFFInitOJPEG(TIFF* tif, int scheme) {
  (void)scheme;
  /* Fields the registry already knows (a client's own definitions, say) keep theirs. The
   * registry keeps pointers to the static descriptors. */
  const TIFFField* fields[sizeof(ojpegTags) / sizeof(ojpegTags[0]) + 1];
  size_t n = 0;
  for (uint32 tag : ojpegTags) fields[n++] = _TIFFCodecTagPlainField(tag);
  fields[n++] = &ojpegColorModeField;
  for (const TIFFField* f : fields) {
    if (f == nullptr || TIFFFindField(tif, f->field_tag, TIFF_ANY)) continue;
    if (!_TIFFMergeFields(tif, f, 1)) {
      TIFFErrorExt(tif->tif_clientdata, "TIFFInitOJPEG",
                   "Merging old-style JPEG codec-specific tags failed");
      return 0;
    }
  }
  OJPEGState* sp = static_cast<OJPEGState*>(_TIFFmalloc((tmsize_t)sizeof(OJPEGState)));
  if (!sp) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFInitOJPEG", "No space for OJPEG state block");
    return 0;
  }
  _TIFFmemset(sp, 0, (tmsize_t)sizeof(OJPEGState));
  /* Owned by the handle from here; OJPEGCleanup frees it. */
  tif->tif_data = reinterpret_cast<uint8*>(sp);
  sp->colormode = JPEGCOLORMODE_RAW;
  sp->vgetparent = tif->tif_tagmethods.vgetfield;
  tif->tif_tagmethods.vgetfield = OJPEGVGetField;
  sp->vsetparent = tif->tif_tagmethods.vsetfield;
  tif->tif_tagmethods.vsetfield = OJPEGVSetField;
  sp->printdir = tif->tif_tagmethods.printdir;
  tif->tif_fixuptags = OJPEGFixupTags;
  tif->tif_setupdecode = OJPEGSetupDecode;
  tif->tif_predecode = OJPEGPreDecode;
  tif->tif_decoderow = OJPEGDecode;
  tif->tif_decodestrip = OJPEGDecode;
  tif->tif_decodetile = OJPEGDecode;
  tif->tif_seek = OJPEGSeek;
  tif->tif_setupencode = OJPEGSetupEncode;
  tif->tif_cleanup = OJPEGCleanup;
  return 1;
}
