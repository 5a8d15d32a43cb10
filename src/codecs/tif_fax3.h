/* Varnex internal: CCITT Group 3 and Group 4 code state tables (ITU-T T.4 and T.6). */
#ifndef VARNEX_TIF_FAX3_H
#define VARNEX_TIF_FAX3_H

#include "tiffiop.h"

/* One entry of a table-driven CCITT decoder. */
typedef struct {
  unsigned char State; /* code kind, S_* below */
  unsigned char Width; /* code length in bits; 0 for an invalid entry */
  uint32 Param;        /* run length, or vertical offset, else 0 */
} TIFFFaxTabEnt;

/* Code kinds (State). */
#define S_Null 0
#define S_Pass 1
#define S_Horiz 2
#define S_V0 3
#define S_VR 4
#define S_VL 5
#define S_Ext 6
#define S_TermW 7
#define S_TermB 8
#define S_MakeUpW 9
#define S_MakeUpB 10
#define S_MakeUp 11
#define S_EOL 12

/* The FAXFILLFUNC pseudo-tag: turns the runs of a row (alternating from white, in pairs, the last
 * black run possibly 0) into the row's lastx bits in buf. */
typedef void (*TIFFFaxFillFunc)(unsigned char* buf, uint32* runs, uint32* erun, uint32 lastx);

VARNEX_API extern const TIFFFaxTabEnt TIFFFaxMainTable[128];   /* 2D mode codes, 7 bits */
VARNEX_API extern const TIFFFaxTabEnt TIFFFaxWhiteTable[4096]; /* white runs, 12 bits */
VARNEX_API extern const TIFFFaxTabEnt TIFFFaxBlackTable[8192]; /* black runs, 13 bits */

#endif /* VARNEX_TIF_FAX3_H */
