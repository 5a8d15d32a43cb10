/*
 * JBIG compression (34661): each strip or tile is one JBIG bi-level image entity (ITU-T T.82),
 * made and read by JBIG-KIT. Only 1-bit, one-sample images: the image rows are the bit plane
 * T.82 codes, as stored, a set bit is a 1 pixel.
 *
 * The decoder reads the BIH (the 20-byte header of T.82 section 6.2) before handing the data
 * to JBIG-KIT: its plane count must be 1 and its width that of the unit, and JBIG-KIT is held
 * to the unit's geometry (jbg_dec_maxsize), so the memory it takes is bounded by the unit
 * whatever the header claims. An image that ends with fewer or more rows than the unit holds
 * is an error with the strip or tile. No pseudo-tags; the Predictor does not apply.
 */
#include <assert.h>
/* jbig.h declares C functions without a C++ guard. */
extern "C" {
#include <jbig.h>
}
#include <stdio.h>

#include "tif_unit.h"
#include "tiffiop.h"

namespace {

/* Size of the BIH, the header of a bi-level image entity. */
constexpr tmsize_t kBihSize = 20;

struct JBIGState {
  TIFFUnitCodecState base; /* the whole-unit helper's state; the Predictor part stays unused */
};

inline uint32 loadBE32(const uint8* p) {
  return (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
}

/* Width in pixels of the unit being coded: the image width for strips, the tile width for
 * tiles. */
uint32 unitWidth(TIFF* tif) {
  return isTiled(tif) ? tif->tif_dir.td_tilewidth : tif->tif_dir.td_imagewidth;
}

/* Refuses images JBIG cannot code: anything but one 1-bit sample per pixel. */
int jbigCheckDirectory(TIFF* tif, const char* module) {
  const TIFFDirectory* td = &tif->tif_dir;
  if (td->td_bitspersample != 1 || td->td_samplesperpixel != 1) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "%s: JBIG compression codes only bilevel images (BitsPerSample 1, "
                 "SamplesPerPixel 1), not BitsPerSample %u with SamplesPerPixel %u",
                 tif->tif_name, static_cast<unsigned>(td->td_bitspersample),
                 static_cast<unsigned>(td->td_samplesperpixel));
    return 0;
  }
  return 1;
}

int JBIGSetupDecode(TIFF* tif) { return jbigCheckDirectory(tif, "JBIGSetupDecode"); }
int JBIGSetupEncode(TIFF* tif) { return jbigCheckDirectory(tif, "JBIGSetupEncode"); }

/* Rows of a unit of size bytes, or -1 (reported) when size is not a whole number of them. */
tmsize_t unitRows(TIFF* tif, const char* module, tmsize_t size) {
  const tmsize_t rowbytes = (static_cast<tmsize_t>(unitWidth(tif)) + 7) / 8;
  if (rowbytes == 0 || size % rowbytes != 0) {
    TIFFUnitError(tif, module, "%lld bytes are not whole rows of %lld bytes",
                  static_cast<long long>(size), static_cast<long long>(rowbytes));
    return -1;
  }
  return size / rowbytes;
}

/* Decodes the image entity at in[0..insize) into out[0..outsize), the whole unit. */
tmsize_t JBIGDecodeUnit(TIFF* tif, const uint8* in, tmsize_t insize, uint8* out, tmsize_t outsize) {
  static const char module[] = "JBIGDecode";
  const uint32 width = unitWidth(tif);
  const tmsize_t rows = unitRows(tif, module, outsize);
  if (rows < 0) return -1;
  if (insize < kBihSize) return 0; /* not even a header */
  const uint32 planes = in[2];
  const uint32 xd = loadBE32(in + 4);
  const uint32 yd = loadBE32(in + 8);
  if (planes != 1 || xd != width) {
    TIFFUnitError(tif, module, "JBIG image of %u planes %u pixels wide, not 1 plane %u wide",
                  planes, xd, width);
    return -1;
  }
  /* A height of all ones is a placeholder that a NEWLEN marker replaces (T.82 6.2.6.2, with
   * VLENGTH); any other height beyond the unit cannot fit. */
  if (yd != 0xffffffffu && static_cast<uint64>(yd) > static_cast<uint64>(rows)) {
    TIFFUnitError(tif, module, "JBIG image of %u rows, more than the %lld of the unit", yd,
                  static_cast<long long>(rows));
    return -1;
  }
  struct jbg_dec_state dec;
  jbg_dec_init(&dec);
  jbg_dec_maxsize(&dec, width, static_cast<unsigned long>(rows));
  size_t used = 0;
  /* JBIG-KIT only reads the data; its interface is not const. */
  const int r =
      jbg_dec_in(&dec, const_cast<unsigned char*>(in), static_cast<size_t>(insize), &used);
  tmsize_t got = -1;
  if (r == JBG_EAGAIN) {
    got = 0; /* the data ended inside the image */
  } else if (r != JBG_EOK) {
    TIFFUnitError(tif, module, "Corrupted JBIG data (%s)", jbg_strerror(r));
  } else if (jbg_dec_getwidth(&dec) != width ||
             static_cast<uint64>(jbg_dec_getsize(&dec)) > static_cast<uint64>(outsize)) {
    TIFFUnitError(tif, module, "JBIG image of %lu by %lu pixels, larger than the unit",
                  jbg_dec_getwidth(&dec), jbg_dec_getheight(&dec));
  } else {
    /* An image of fewer rows than the unit gives what it has: the helper reports the rest. */
    got = static_cast<tmsize_t>(jbg_dec_getsize(&dec));
    _TIFFmemcpy(out, jbg_dec_getimage(&dec, 0), got);
    if (got == outsize && used < static_cast<size_t>(insize))
      TIFFUnitWarning(tif, module, "%lld bytes after the JBIG image ignored",
                      static_cast<long long>(static_cast<size_t>(insize) - used));
  }
  jbg_dec_free(&dec);
  return got;
}

/* Where JBIG-KIT's output goes: the unit's output, grown as needed. JBIG-KIT's callback
 * returns nothing, so a failure to grow is recorded in failed. */
struct JBIGSink {
  TIFF* tif;
  TIFFUnitOutput* out;
  int failed;
};

void jbigOut(unsigned char* data, size_t len, void* file) {
  JBIGSink* sink = static_cast<JBIGSink*>(file);
  TIFFUnitOutput* out = sink->out;
  if (sink->failed) return;
  const tmsize_t n = static_cast<tmsize_t>(len);
  if (out->capacity - out->size < n) {
    const tmsize_t want = out->size + n;
    if (!TIFFUnitReserve(sink->tif, out, want < out->capacity * 2 ? out->capacity * 2 : want)) {
      sink->failed = 1;
      return;
    }
  }
  _TIFFmemcpy(out->data + out->size, data, n);
  out->size += n;
}

/* Encodes the whole unit in[0..insize) as one image entity. */
int JBIGEncodeUnit(TIFF* tif, const uint8* in, tmsize_t insize, TIFFUnitOutput* out) {
  static const char module[] = "JBIGEncode";
  const tmsize_t rows = unitRows(tif, module, insize);
  if (rows < 0) return 0;
  /* JBIG-KIT reads the plane without changing it; its interface is not const. */
  unsigned char* plane = const_cast<unsigned char*>(in);
  JBIGSink sink = {tif, out, 0};
  struct jbg_enc_state enc;
  jbg_enc_init(&enc, unitWidth(tif), static_cast<unsigned long>(rows), 1, &plane, jbigOut, &sink);
  jbg_enc_out(&enc);
  jbg_enc_free(&enc);
  return sink.failed ? 0 : 1;
}

const TIFFUnitMethods jbigMethods = {
    JBIGDecodeUnit, JBIGEncodeUnit, JBIGSetupDecode, JBIGSetupEncode, nullptr,
    nullptr,        nullptr,        nullptr,         nullptr,         0,
};

void JBIGCleanup(TIFF* tif) {
  TIFFUnitCleanup(tif);
  _TIFFfree(tif->tif_data);
  tif->tif_data = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

int TIFFInitJBIG(TIFF* tif, int scheme) {
  (void)scheme;
  assert(scheme == COMPRESSION_JBIG);
  /* Zeroed: every pointer of the state starts null. */
  tif->tif_data = static_cast<uint8*>(_TIFFcalloc(1, sizeof(JBIGState)));
  if (tif->tif_data == nullptr) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFInitJBIG", "No space for JBIG state block");
    return 0;
  }
  (void)TIFFUnitInit(tif, &jbigMethods);
  tif->tif_cleanup = JBIGCleanup;
  return 1;
}
