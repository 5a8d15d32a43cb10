/* Varnex internal: state of the horizontal and floating-point Predictor. A codec that
 * stacks the Predictor places TIFFPredictorState first in its private state block. */
#ifndef VARNEX_TIF_PREDICT_H
#define VARNEX_TIF_PREDICT_H

#include "tiffiop.h"

/* Differencing or accumulating routine over one buffer of cc bytes; 1 or 0. */
typedef int (*TIFFEncodeDecodeMethod)(TIFF* tif, uint8* buf, tmsize_t cc);

typedef struct {
  int predictor;    /* Predictor value; 1 after initialisation */
  tmsize_t stride;  /* samples per pixel (contiguous) or 1 */
  tmsize_t rowsize; /* tile row size or scanline size */

  TIFFCodeMethod encoderow; /* the codec's saved encode methods */
  TIFFCodeMethod encodestrip;
  TIFFCodeMethod encodetile;
  TIFFEncodeDecodeMethod encodepfunc; /* differencing routine */

  TIFFCodeMethod decoderow; /* the codec's saved decode methods */
  TIFFCodeMethod decodestrip;
  TIFFCodeMethod decodetile;
  TIFFEncodeDecodeMethod decodepfunc; /* accumulating routine */

  TIFFVGetMethod vgetparent; /* tag methods installed before the Predictor's */
  TIFFVSetMethod vsetparent;
  TIFFPrintMethod printdir;   /* print method installed before the Predictor's */
  TIFFBoolMethod setupdecode; /* the codec's set-up methods */
  TIFFBoolMethod setupencode;

  /* Scratch row of the floating-point predictor, allocated by the set-up and owned by this
   * state: TIFFPredictorCleanup frees it. */
  uint8* scratch;
  tmsize_t scratchsize; /* bytes at scratch; 0 when there is none */
} TIFFPredictorState;

#endif /* VARNEX_TIF_PREDICT_H */
