/* CCITT code state tables (stub contents, to be replaced by the implementation). */
#include "tif_fax3.h"

const TIFFFaxTabEnt TIFFFaxMainTable[128] = {};
const TIFFFaxTabEnt TIFFFaxWhiteTable[4096] = {};
const TIFFFaxTabEnt TIFFFaxBlackTable[8192] = {};
