/* Every exported function of the interface is a real function with its exact
 * signature: no name is a macro, each is stored in a pointer of its documented type (an
 * incompatible type does not compile with -Werror), and this program links against the
 * shared library, which must export each under its plain C name. The exported data
 * objects are taken by address the same way. */
#include <stdio.h>

#include "tiffio.h"

/* C sees plain declarations: the C++ default-argument helper is gone after the header. */
#ifdef VARNEX_DEFAULT
#error "VARNEX_DEFAULT leaks out of tiffio.h"
#endif

/* No function of the interface is a macro of either kind. */
#if defined(TIFFOpen) || defined(TIFFFdOpen) || defined(TIFFClientOpen) || defined(TIFFCleanup) || \
    defined(TIFFClose) || defined(TIFFFileName) || defined(TIFFSetFileName) ||                     \
    defined(TIFFFileno) || defined(TIFFSetFileno) || defined(TIFFClientdata) ||                    \
    defined(TIFFSetClientdata) || defined(TIFFGetMode) || defined(TIFFSetMode) ||                  \
    defined(TIFFIsTiled) || defined(TIFFIsByteSwapped) || defined(TIFFIsUpSampled) ||              \
    defined(TIFFIsMSB2LSB) || defined(TIFFIsBigEndian) || defined(TIFFCurrentRow) ||               \
    defined(TIFFCurrentDirectory) || defined(TIFFCurrentStrip) || defined(TIFFCurrentTile) ||      \
    defined(TIFFGetReadProc) || defined(TIFFGetWriteProc) || defined(TIFFGetSeekProc) ||           \
    defined(TIFFGetCloseProc) || defined(TIFFGetSizeProc) || defined(TIFFGetMapFileProc) ||        \
    defined(TIFFGetUnmapFileProc) || defined(_TIFFmalloc) || defined(_TIFFcalloc) ||               \
    defined(_TIFFrealloc) || defined(_TIFFfree) || defined(_TIFFmemset) || defined(_TIFFmemcpy) || \
    defined(_TIFFmemcmp) || defined(TIFFSetErrorHandler) || defined(TIFFSetErrorHandlerExt) ||     \
    defined(TIFFSetWarningHandler) || defined(TIFFSetWarningHandlerExt) || defined(TIFFError) ||   \
    defined(TIFFErrorExt) || defined(TIFFWarning) || defined(TIFFWarningExt) ||                    \
    defined(_TIFFMultiply32) || defined(_TIFFMultiply64) || defined(_TIFFMultiplySSize) ||         \
    defined(_TIFFCastUInt64ToSSize) || defined(_TIFFCheckMalloc) || defined(_TIFFCheckRealloc) ||  \
    defined(_TIFFUInt64ToFloat) || defined(_TIFFUInt64ToDouble) ||                                 \
    defined(_TIFFClampDoubleToFloat) || defined(_TIFFSeekOK) || defined(TIFFSwabShort) ||          \
    defined(TIFFSwabLong) || defined(TIFFSwabLong8) || defined(TIFFSwabFloat) ||                   \
    defined(TIFFSwabDouble) || defined(TIFFSwabArrayOfShort) || defined(TIFFSwabArrayOfTriples) || \
    defined(TIFFSwabArrayOfLong) || defined(TIFFSwabArrayOfLong8) ||                               \
    defined(TIFFSwabArrayOfFloat) || defined(TIFFSwabArrayOfDouble) ||                             \
    defined(TIFFGetBitRevTable) || defined(TIFFReverseBits) || defined(TIFFGetClientInfo) ||       \
    defined(TIFFSetClientInfo) || defined(TIFFAccessTagMethods) || defined(TIFFGetTagListCount) || \
    defined(TIFFGetTagListEntry) || defined(TIFFGetVersion) || defined(TIFFFindField) ||           \
    defined(TIFFFieldWithTag) || defined(TIFFFieldWithName) || defined(TIFFFieldTag) ||            \
    defined(TIFFFieldName) || defined(TIFFFieldDataType) || defined(TIFFFieldPassCount) ||         \
    defined(TIFFFieldReadCount) || defined(TIFFFieldWriteCount) || defined(TIFFDataWidth) ||       \
    defined(TIFFMergeFieldInfo) || defined(TIFFSetField) || defined(TIFFVSetField) ||              \
    defined(TIFFGetField) || defined(TIFFVGetField) || defined(TIFFGetFieldDefaulted) ||           \
    defined(TIFFVGetFieldDefaulted) || defined(TIFFUnsetField) || defined(TIFFFreeDirectory) ||    \
    defined(TIFFDefaultDirectory) || defined(TIFFSetTagExtender) ||                                \
    defined(TIFFCreateDirectory) || defined(TIFFCreateCustomDirectory) ||                          \
    defined(TIFFCreateEXIFDirectory) || defined(TIFFNumberOfDirectories) ||                        \
    defined(TIFFSetDirectory) || defined(TIFFSetSubDirectory) || defined(TIFFCurrentDirOffset) ||  \
    defined(TIFFLastDirectory) || defined(TIFFUnlinkDirectory) || defined(TIFFReadDirectory) ||    \
    defined(TIFFReadCustomDirectory) || defined(TIFFReadEXIFDirectory) ||                          \
    defined(TIFFGetStrileOffset) || defined(TIFFGetStrileByteCount) ||                             \
    defined(TIFFGetStrileOffsetWithErr) || defined(TIFFGetStrileByteCountWithErr) ||               \
    defined(_TIFFFillStriles) || defined(TIFFWriteDirectory) ||                                    \
    defined(TIFFCheckpointDirectory) || defined(TIFFWriteCustomDirectory) ||                       \
    defined(TIFFRewriteDirectory) || defined(TIFFDeferStrileArrayWriting) ||                       \
    defined(TIFFForceStrileArrayWriting) || defined(_TIFFRewriteField) || defined(TIFFFlush) ||    \
    defined(TIFFFlushData) || defined(TIFFComputeStrip) || defined(TIFFNumberOfStrips) ||          \
    defined(TIFFVStripSize64) || defined(TIFFVStripSize) || defined(TIFFStripSize64) ||            \
    defined(TIFFStripSize) || defined(TIFFRawStripSize64) || defined(TIFFRawStripSize) ||          \
    defined(TIFFDefaultStripSize) || defined(TIFFScanlineSize64) || defined(TIFFScanlineSize) ||   \
    defined(TIFFRasterScanlineSize64) || defined(TIFFRasterScanlineSize) ||                        \
    defined(TIFFComputeTile) || defined(TIFFCheckTile) || defined(TIFFNumberOfTiles) ||            \
    defined(TIFFTileRowSize64) || defined(TIFFTileRowSize) || defined(TIFFVTileSize64) ||          \
    defined(TIFFVTileSize) || defined(TIFFTileSize64) || defined(TIFFTileSize) ||                  \
    defined(TIFFDefaultTileSize) || defined(TIFFReadScanline) || defined(TIFFReadEncodedStrip) ||  \
    defined(TIFFReadRawStrip) || defined(TIFFReadTile) || defined(TIFFReadEncodedTile) ||          \
    defined(TIFFReadRawTile) || defined(TIFFReadFromUserBuffer) || defined(TIFFFillStrip) ||       \
    defined(TIFFFillTile) || defined(TIFFReadBufferSetup) ||                                       \
    defined(_TIFFReadEncodedStripAndAllocBuffer) || defined(_TIFFReadTileAndAllocBuffer) ||        \
    defined(_TIFFReadEncodedTileAndAllocBuffer) || defined(_TIFFNoPostDecode) ||                   \
    defined(_TIFFSwab16BitData) || defined(_TIFFSwab24BitData) || defined(_TIFFSwab32BitData) ||   \
    defined(_TIFFSwab64BitData) || defined(TIFFWriteScanline) || defined(TIFFWriteEncodedStrip) || \
    defined(TIFFWriteRawStrip) || defined(TIFFWriteTile) || defined(TIFFWriteEncodedTile) ||       \
    defined(TIFFWriteRawTile) || defined(TIFFWriteCheck) || defined(TIFFWriteBufferSetup) ||       \
    defined(TIFFSetupStrips) || defined(TIFFFlushData1) || defined(TIFFSetWriteOffset) ||          \
    defined(TIFFSetCompressionScheme) || defined(TIFFFindCODEC) || defined(TIFFRegisterCODEC) ||   \
    defined(TIFFUnRegisterCODEC) || defined(TIFFGetConfiguredCODECs) ||                            \
    defined(TIFFIsCODECConfigured) || defined(TIFFInitDumpMode) || defined(TIFFInitLZW) ||         \
    defined(TIFFPredictorInit) || defined(TIFFPredictorCleanup) || defined(_TIFFNoPreCode) ||      \
    defined(_TIFFNoRowDecode) || defined(_TIFFNoStripDecode) || defined(_TIFFNoTileDecode) ||      \
    defined(_TIFFNoRowEncode) || defined(_TIFFNoStripEncode) || defined(_TIFFNoTileEncode) ||      \
    defined(_TIFFNoSeek) || defined(TIFFCIELabToRGBInit) || defined(TIFFCIELabToXYZ) ||            \
    defined(TIFFXYZToRGB) || defined(TIFFYCbCrToRGBInit) || defined(TIFFYCbCrtoRGB) ||             \
    defined(TIFFRGBAImageOK) || defined(TIFFRGBAImageBegin) || defined(TIFFRGBAImageGet) ||        \
    defined(TIFFRGBAImageEnd) || defined(TIFFReadRGBAImage) ||                                     \
    defined(TIFFReadRGBAImageOriented) || defined(TIFFReadRGBAStrip) ||                            \
    defined(TIFFReadRGBAStripExt) || defined(TIFFReadRGBATile) || defined(TIFFReadRGBATileExt) ||  \
    defined(TIFFPrintDirectory) || defined(_TIFFprintAscii) || defined(_TIFFprintAsciiBounded) ||  \
    defined(_TIFFprintAsciiTag)
#error "a function of the interface is defined as a macro"
#endif

/* Kept at file scope so that each FN block can report through seen without passing state along. It
   only grows during a run: a failed check does not stop the later ones, so one run lists every
   check that failed. main reads it twice at the end, for the summary word and for the exit status,
   and the two therefore agree. */
static int failures = 0;
/* Counts calls to seen, not distinct functions. The two data checks at the end of main go through
   seen as well, so the total is the number of FN lines plus two: three FN lines would give 5. The
   total is printed for the reader and has no influence on the exit status, so adding or removing
   an FN line needs no expected number to be updated. */
static int functions = 0;

/* Receives the runtime half of each check. Most of the work is done earlier: a wrong signature is
   caught where FN initialises fp, and a symbol that the library does not provide is caught by the
   linker. The name is normally the text that FN makes with #name, which is the argument exactly as
   spelled in main, because the operand of # is not macro-expanded. The two data checks pass a
   descriptive label instead. The present argument is a truth value, where zero means failure and
   anything else success. */
static void seen(const char* name, int present) {
  /* Counted before the test, so that a failed check still belongs to the total. With ten calls of
     which one fails, functions ends at 10 and failures at 1, and the summary reads "10 checked,
     FAILED". */
  functions++;
  /* The callers pass the int result of a comparison or of &&, which is 0 or 1 in C. For an FN line
     it says whether fp is non-null, while for the bit tables it says whether two table entries
     hold the expected values. */
  if (!present) {
    /* Printed at once, so the names of failing checks appear in the order of the calls in main and
       ahead of the summary line. The text is the same for every caller; for the two data checks
       the name in front of it is the label that tells which group to look at. */
    printf("%s: no address\n", name);
    /* Only recorded here. Leaving the program at this point would hide the results of the checks
       that follow. */
    failures++;
  }
}

/* FN(result, name, (parameter types)): name is a function of exactly that type. */
#define FN(ret, name, params)     \
  {                               \
    ret(*const fp) params = name; \
    seen(#name, fp != NULL);      \
  }

/* None of the listed functions is called, so no TIFF handle or image file is needed and the order
   of the lines is free. FN opens its own block, which lets every line reuse the name fp and do
   without a semicolon. The parentheses around a parameter list keep its commas inside one macro
   argument: (int, const char*, const char*) is one argument, not three. Functions without
   parameters must be written (void), because empty parentheses would leave the parameters
   unchecked in C99. A new exported function needs a line here and an entry in the macro test
   above. */
int main(void) {
  /* Handle lifecycle and accessors */
  FN(TIFF*, TIFFOpen, (const char*, const char*))
  FN(TIFF*, TIFFFdOpen, (int, const char*, const char*))
  FN(TIFF*, TIFFClientOpen,
     (const char*, const char*, thandle_t, TIFFReadWriteProc, TIFFReadWriteProc, TIFFSeekProc,
      TIFFCloseProc, TIFFSizeProc, TIFFMapFileProc, TIFFUnmapFileProc))
  FN(void, TIFFCleanup, (TIFF*))
  FN(void, TIFFClose, (TIFF*))
  FN(const char*, TIFFFileName, (TIFF*))
  FN(const char*, TIFFSetFileName, (TIFF*, const char*))
  FN(int, TIFFFileno, (TIFF*))
  FN(int, TIFFSetFileno, (TIFF*, int))
  FN(thandle_t, TIFFClientdata, (TIFF*))
  FN(thandle_t, TIFFSetClientdata, (TIFF*, thandle_t))
  FN(int, TIFFGetMode, (TIFF*))
  FN(int, TIFFSetMode, (TIFF*, int))
  FN(int, TIFFIsTiled, (TIFF*))
  FN(int, TIFFIsByteSwapped, (TIFF*))
  FN(int, TIFFIsUpSampled, (TIFF*))
  FN(int, TIFFIsMSB2LSB, (TIFF*))
  FN(int, TIFFIsBigEndian, (TIFF*))
  FN(uint32, TIFFCurrentRow, (TIFF*))
  FN(uint16, TIFFCurrentDirectory, (TIFF*))
  FN(uint32, TIFFCurrentStrip, (TIFF*))
  FN(uint32, TIFFCurrentTile, (TIFF*))
  FN(TIFFReadWriteProc, TIFFGetReadProc, (TIFF*))
  FN(TIFFReadWriteProc, TIFFGetWriteProc, (TIFF*))
  FN(TIFFSeekProc, TIFFGetSeekProc, (TIFF*))
  FN(TIFFCloseProc, TIFFGetCloseProc, (TIFF*))
  FN(TIFFSizeProc, TIFFGetSizeProc, (TIFF*))
  FN(TIFFMapFileProc, TIFFGetMapFileProc, (TIFF*))
  FN(TIFFUnmapFileProc, TIFFGetUnmapFileProc, (TIFF*))
  /* Memory */
  FN(void*, _TIFFmalloc, (tmsize_t))
  FN(void*, _TIFFcalloc, (tmsize_t, tmsize_t))
  FN(void*, _TIFFrealloc, (void*, tmsize_t))
  FN(void, _TIFFfree, (void*))
  FN(void, _TIFFmemset, (void*, int, tmsize_t))
  FN(void, _TIFFmemcpy, (void*, const void*, tmsize_t))
  FN(int, _TIFFmemcmp, (const void*, const void*, tmsize_t))
  /* Diagnostics */
  FN(TIFFErrorHandler, TIFFSetErrorHandler, (TIFFErrorHandler))
  FN(TIFFErrorHandlerExt, TIFFSetErrorHandlerExt, (TIFFErrorHandlerExt))
  FN(TIFFErrorHandler, TIFFSetWarningHandler, (TIFFErrorHandler))
  FN(TIFFErrorHandlerExt, TIFFSetWarningHandlerExt, (TIFFErrorHandlerExt))
  FN(void, TIFFError, (const char*, const char*, ...))
  FN(void, TIFFErrorExt, (thandle_t, const char*, const char*, ...))
  FN(void, TIFFWarning, (const char*, const char*, ...))
  FN(void, TIFFWarningExt, (thandle_t, const char*, const char*, ...))
  /* Checked arithmetic */
  FN(uint32, _TIFFMultiply32, (TIFF*, uint32, uint32, const char*))
  FN(uint64, _TIFFMultiply64, (TIFF*, uint64, uint64, const char*))
  FN(tmsize_t, _TIFFMultiplySSize, (TIFF*, tmsize_t, tmsize_t, const char*))
  FN(tmsize_t, _TIFFCastUInt64ToSSize, (TIFF*, uint64, const char*))
  FN(void*, _TIFFCheckMalloc, (TIFF*, tmsize_t, tmsize_t, const char*))
  FN(void*, _TIFFCheckRealloc, (TIFF*, void*, tmsize_t, tmsize_t, const char*))
  FN(float, _TIFFUInt64ToFloat, (uint64))
  FN(double, _TIFFUInt64ToDouble, (uint64))
  FN(float, _TIFFClampDoubleToFloat, (double))
  FN(int, _TIFFSeekOK, (TIFF*, toff_t))
  /* Byte and bit order */
  FN(void, TIFFSwabShort, (uint16*))
  FN(void, TIFFSwabLong, (uint32*))
  FN(void, TIFFSwabLong8, (uint64*))
  FN(void, TIFFSwabFloat, (float*))
  FN(void, TIFFSwabDouble, (double*))
  FN(void, TIFFSwabArrayOfShort, (uint16*, tmsize_t))
  FN(void, TIFFSwabArrayOfTriples, (uint8*, tmsize_t))
  FN(void, TIFFSwabArrayOfLong, (uint32*, tmsize_t))
  FN(void, TIFFSwabArrayOfLong8, (uint64*, tmsize_t))
  FN(void, TIFFSwabArrayOfFloat, (float*, tmsize_t))
  FN(void, TIFFSwabArrayOfDouble, (double*, tmsize_t))
  FN(const unsigned char*, TIFFGetBitRevTable, (int))
  FN(void, TIFFReverseBits, (uint8*, tmsize_t))
  /* Client extensions and version */
  FN(void*, TIFFGetClientInfo, (TIFF*, const char*))
  FN(void, TIFFSetClientInfo, (TIFF*, void*, const char*))
  FN(TIFFTagMethods*, TIFFAccessTagMethods, (TIFF*))
  FN(int, TIFFGetTagListCount, (TIFF*))
  FN(uint32, TIFFGetTagListEntry, (TIFF*, int))
  FN(const char*, TIFFGetVersion, (void))
  /* Field registry */
  FN(const TIFFField*, TIFFFindField, (TIFF*, uint32, TIFFDataType))
  FN(const TIFFField*, TIFFFieldWithTag, (TIFF*, uint32))
  FN(const TIFFField*, TIFFFieldWithName, (TIFF*, const char*))
  FN(uint32, TIFFFieldTag, (const TIFFField*))
  FN(const char*, TIFFFieldName, (const TIFFField*))
  FN(TIFFDataType, TIFFFieldDataType, (const TIFFField*))
  FN(int, TIFFFieldPassCount, (const TIFFField*))
  FN(int, TIFFFieldReadCount, (const TIFFField*))
  FN(int, TIFFFieldWriteCount, (const TIFFField*))
  FN(int, TIFFDataWidth, (TIFFDataType))
  FN(int, TIFFMergeFieldInfo, (TIFF*, const TIFFFieldInfo*, uint32))
  /* Directory contents */
  FN(int, TIFFSetField, (TIFF*, uint32, ...))
  FN(int, TIFFVSetField, (TIFF*, uint32, va_list))
  FN(int, TIFFGetField, (TIFF*, uint32, ...))
  FN(int, TIFFVGetField, (TIFF*, uint32, va_list))
  FN(int, TIFFGetFieldDefaulted, (TIFF*, uint32, ...))
  FN(int, TIFFVGetFieldDefaulted, (TIFF*, uint32, va_list))
  FN(int, TIFFUnsetField, (TIFF*, uint32))
  FN(void, TIFFFreeDirectory, (TIFF*))
  FN(int, TIFFDefaultDirectory, (TIFF*))
  FN(TIFFExtendProc, TIFFSetTagExtender, (TIFFExtendProc))
  FN(int, TIFFCreateDirectory, (TIFF*))
  FN(int, TIFFCreateCustomDirectory, (TIFF*, const TIFFFieldArray*))
  FN(int, TIFFCreateEXIFDirectory, (TIFF*))
  /* Directory chain */
  FN(uint16, TIFFNumberOfDirectories, (TIFF*))
  FN(int, TIFFSetDirectory, (TIFF*, uint16))
  FN(int, TIFFSetSubDirectory, (TIFF*, uint64))
  FN(uint64, TIFFCurrentDirOffset, (TIFF*))
  FN(int, TIFFLastDirectory, (TIFF*))
  FN(int, TIFFUnlinkDirectory, (TIFF*, uint16))
  /* Directory reading */
  FN(int, TIFFReadDirectory, (TIFF*))
  FN(int, TIFFReadCustomDirectory, (TIFF*, toff_t, const TIFFFieldArray*))
  FN(int, TIFFReadEXIFDirectory, (TIFF*, toff_t))
  FN(uint64, TIFFGetStrileOffset, (TIFF*, uint32))
  FN(uint64, TIFFGetStrileByteCount, (TIFF*, uint32))
  FN(uint64, TIFFGetStrileOffsetWithErr, (TIFF*, uint32, int*))
  FN(uint64, TIFFGetStrileByteCountWithErr, (TIFF*, uint32, int*))
  FN(int, _TIFFFillStriles, (TIFF*))
  /* Directory writing and flushing */
  FN(int, TIFFWriteDirectory, (TIFF*))
  FN(int, TIFFCheckpointDirectory, (TIFF*))
  FN(int, TIFFWriteCustomDirectory, (TIFF*, uint64*))
  FN(int, TIFFRewriteDirectory, (TIFF*))
  FN(int, TIFFDeferStrileArrayWriting, (TIFF*))
  FN(int, TIFFForceStrileArrayWriting, (TIFF*))
  FN(int, _TIFFRewriteField, (TIFF*, uint16, TIFFDataType, tmsize_t, void*))
  FN(int, TIFFFlush, (TIFF*))
  FN(int, TIFFFlushData, (TIFF*))
  /* Strip and tile geometry */
  FN(uint32, TIFFComputeStrip, (TIFF*, uint32, uint16))
  FN(uint32, TIFFNumberOfStrips, (TIFF*))
  FN(uint64, TIFFVStripSize64, (TIFF*, uint32))
  FN(tmsize_t, TIFFVStripSize, (TIFF*, uint32))
  FN(uint64, TIFFStripSize64, (TIFF*))
  FN(tmsize_t, TIFFStripSize, (TIFF*))
  FN(uint64, TIFFRawStripSize64, (TIFF*, uint32))
  FN(tmsize_t, TIFFRawStripSize, (TIFF*, uint32))
  FN(uint32, TIFFDefaultStripSize, (TIFF*, uint32))
  FN(uint64, TIFFScanlineSize64, (TIFF*))
  FN(tmsize_t, TIFFScanlineSize, (TIFF*))
  FN(uint64, TIFFRasterScanlineSize64, (TIFF*))
  FN(tmsize_t, TIFFRasterScanlineSize, (TIFF*))
  FN(uint32, TIFFComputeTile, (TIFF*, uint32, uint32, uint32, uint16))
  FN(int, TIFFCheckTile, (TIFF*, uint32, uint32, uint32, uint16))
  FN(uint32, TIFFNumberOfTiles, (TIFF*))
  FN(uint64, TIFFTileRowSize64, (TIFF*))
  FN(tmsize_t, TIFFTileRowSize, (TIFF*))
  FN(uint64, TIFFVTileSize64, (TIFF*, uint32))
  FN(tmsize_t, TIFFVTileSize, (TIFF*, uint32))
  FN(uint64, TIFFTileSize64, (TIFF*))
  FN(tmsize_t, TIFFTileSize, (TIFF*))
  FN(void, TIFFDefaultTileSize, (TIFF*, uint32*, uint32*))
  /* Reading image data */
  FN(int, TIFFReadScanline, (TIFF*, void*, uint32, uint16))
  FN(tmsize_t, TIFFReadEncodedStrip, (TIFF*, uint32, void*, tmsize_t))
  FN(tmsize_t, TIFFReadRawStrip, (TIFF*, uint32, void*, tmsize_t))
  FN(tmsize_t, TIFFReadTile, (TIFF*, void*, uint32, uint32, uint32, uint16))
  FN(tmsize_t, TIFFReadEncodedTile, (TIFF*, uint32, void*, tmsize_t))
  FN(tmsize_t, TIFFReadRawTile, (TIFF*, uint32, void*, tmsize_t))
  FN(int, TIFFReadFromUserBuffer, (TIFF*, uint32, void*, tmsize_t, void*, tmsize_t))
  FN(int, TIFFFillStrip, (TIFF*, uint32))
  FN(int, TIFFFillTile, (TIFF*, uint32))
  FN(int, TIFFReadBufferSetup, (TIFF*, void*, tmsize_t))
  FN(tmsize_t, _TIFFReadEncodedStripAndAllocBuffer, (TIFF*, uint32, void**, tmsize_t, tmsize_t))
  FN(tmsize_t, _TIFFReadTileAndAllocBuffer,
     (TIFF*, void**, tmsize_t, uint32, uint32, uint32, uint16))
  FN(tmsize_t, _TIFFReadEncodedTileAndAllocBuffer, (TIFF*, uint32, void**, tmsize_t, tmsize_t))
  FN(void, _TIFFNoPostDecode, (TIFF*, uint8*, tmsize_t))
  FN(void, _TIFFSwab16BitData, (TIFF*, uint8*, tmsize_t))
  FN(void, _TIFFSwab24BitData, (TIFF*, uint8*, tmsize_t))
  FN(void, _TIFFSwab32BitData, (TIFF*, uint8*, tmsize_t))
  FN(void, _TIFFSwab64BitData, (TIFF*, uint8*, tmsize_t))
  /* Writing image data */
  FN(int, TIFFWriteScanline, (TIFF*, void*, uint32, uint16))
  FN(tmsize_t, TIFFWriteEncodedStrip, (TIFF*, uint32, void*, tmsize_t))
  FN(tmsize_t, TIFFWriteRawStrip, (TIFF*, uint32, void*, tmsize_t))
  FN(tmsize_t, TIFFWriteTile, (TIFF*, void*, uint32, uint32, uint32, uint16))
  FN(tmsize_t, TIFFWriteEncodedTile, (TIFF*, uint32, void*, tmsize_t))
  FN(tmsize_t, TIFFWriteRawTile, (TIFF*, uint32, void*, tmsize_t))
  FN(int, TIFFWriteCheck, (TIFF*, int, const char*))
  FN(int, TIFFWriteBufferSetup, (TIFF*, void*, tmsize_t))
  FN(int, TIFFSetupStrips, (TIFF*))
  FN(int, TIFFFlushData1, (TIFF*))
  FN(void, TIFFSetWriteOffset, (TIFF*, toff_t))
  /* Codecs */
  FN(int, TIFFSetCompressionScheme, (TIFF*, int))
  FN(const TIFFCodec*, TIFFFindCODEC, (uint16))
  FN(TIFFCodec*, TIFFRegisterCODEC, (uint16, const char*, TIFFInitMethod))
  FN(void, TIFFUnRegisterCODEC, (TIFFCodec*))
  FN(TIFFCodec*, TIFFGetConfiguredCODECs, (void))
  FN(int, TIFFIsCODECConfigured, (uint16))
  FN(int, TIFFInitDumpMode, (TIFF*, int))
  FN(int, TIFFInitLZW, (TIFF*, int))
  FN(int, TIFFPredictorInit, (TIFF*))
  FN(int, TIFFPredictorCleanup, (TIFF*))
  FN(int, _TIFFNoPreCode, (TIFF*, uint16))
  FN(int, _TIFFNoRowDecode, (TIFF*, uint8*, tmsize_t, uint16))
  FN(int, _TIFFNoStripDecode, (TIFF*, uint8*, tmsize_t, uint16))
  FN(int, _TIFFNoTileDecode, (TIFF*, uint8*, tmsize_t, uint16))
  FN(int, _TIFFNoRowEncode, (TIFF*, uint8*, tmsize_t, uint16))
  FN(int, _TIFFNoStripEncode, (TIFF*, uint8*, tmsize_t, uint16))
  FN(int, _TIFFNoTileEncode, (TIFF*, uint8*, tmsize_t, uint16))
  FN(int, _TIFFNoSeek, (TIFF*, uint32))
  /* Colour conversion */
  FN(int, TIFFCIELabToRGBInit, (TIFFCIELabToRGB*, const TIFFDisplay*, float*))
  FN(void, TIFFCIELabToXYZ, (TIFFCIELabToRGB*, uint32, int32, int32, float*, float*, float*))
  FN(void, TIFFXYZToRGB, (TIFFCIELabToRGB*, float, float, float, uint32*, uint32*, uint32*))
  FN(int, TIFFYCbCrToRGBInit, (TIFFYCbCrToRGB*, float*, float*))
  FN(void, TIFFYCbCrtoRGB, (TIFFYCbCrToRGB*, uint32, int32, int32, uint32*, uint32*, uint32*))
  /* RGBA rendering */
  FN(int, TIFFRGBAImageOK, (TIFF*, char*))
  FN(int, TIFFRGBAImageBegin, (TIFFRGBAImage*, TIFF*, int, char*))
  FN(int, TIFFRGBAImageGet, (TIFFRGBAImage*, uint32*, uint32, uint32))
  FN(void, TIFFRGBAImageEnd, (TIFFRGBAImage*))
  FN(int, TIFFReadRGBAImage, (TIFF*, uint32, uint32, uint32*, int))
  FN(int, TIFFReadRGBAImageOriented, (TIFF*, uint32, uint32, uint32*, int, int))
  FN(int, TIFFReadRGBAStrip, (TIFF*, uint32, uint32*))
  FN(int, TIFFReadRGBAStripExt, (TIFF*, uint32, uint32*, int))
  FN(int, TIFFReadRGBATile, (TIFF*, uint32, uint32, uint32*))
  FN(int, TIFFReadRGBATileExt, (TIFF*, uint32, uint32, uint32*, int))
  /* Printing */
  FN(void, TIFFPrintDirectory, (TIFF*, FILE*, long))
  FN(void, _TIFFprintAscii, (FILE*, const char*))
  FN(void, _TIFFprintAsciiBounded, (FILE*, const char*, size_t))
  FN(void, _TIFFprintAsciiTag, (FILE*, const char*, const char*))

  /* Exported data: the diagnostics handler slots and the bit tables. */
  {
    /* The & yields the address of the variable that holds the handler, not the handler itself, so
       the pointer has one more level than the values passed to TIFFSetErrorHandler. Since
       TIFFErrorHandler is not const-qualified here, the exported slot has to be declared as a
       modifiable object. The address is only looked at: nothing is written through it, and the
       installed handler stays as it was. */
    TIFFErrorHandler* error_slot = &_TIFFerrorHandler;
    /* The extended slot is a separate variable with its own type, matching the setter pair
       TIFFSetErrorHandler and TIFFSetErrorHandlerExt. An extended handler takes a client handle as
       an additional first argument, as TIFFErrorExt does compared with TIFFError. The two slot
       types are therefore incompatible, and exchanging the two names in these initialisers would
       be diagnosed by the compiler. */
    TIFFErrorHandlerExt* error_ext_slot = &_TIFFerrorHandlerExt;
    /* Warnings use the same handler type as errors, which is also why TIFFSetWarningHandler takes
       a TIFFErrorHandler. The type alone therefore cannot tell this slot from the error slot:
       writing _TIFFerrorHandler here by mistake would still compile. Take care with the name when
       editing, because it decides which symbol the linker has to find. */
    TIFFErrorHandler* warning_slot = &_TIFFwarningHandler;
    /* The FN line for TIFFSetWarningHandlerExt covers the type that the setter takes and returns;
       this line covers the variable itself. If the handler typedef changes, both follow it, but if
       only the declaration of the variable changes, this initialiser is what notices. */
    TIFFErrorHandlerExt* warning_ext_slot = &_TIFFwarningHandlerExt;
    /* A pointer to the whole array, not to its first element, so that the length takes part in the
       type check. An array declared with 128 entries would give an incompatible pointer here,
       while a plain const unsigned char* would accept it, because an array name decays to a
       pointer and loses its length. The 256 entries give one for each value of an 8-bit byte. */
    const unsigned char(*reversed)[256] = &TIFFBitRevTable;
    /* Has the same type as the table above, so the compiler cannot tell the two apart if their
       names are exchanged. Only the comparison of their contents below can do that. */
    const unsigned char(*identity)[256] = &TIFFNoBitRevTable;
    /* The operands are the addresses of the four slots, not the handlers stored in them. A slot
       that holds NULL, as it does after a setter was given NULL to silence messages, must not
       count as a failure. The four share one label and one call, so together they add 1 to the
       total, and a failure does not say which slot caused it. */
    seen("handler slots", error_slot && error_ext_slot && warning_slot && warning_ext_slot);
    /* The parentheses are needed because [] binds tighter than *: (*reversed)[1] is entry 1 of the
       array, whereas *reversed[1] would step a whole 256-byte array ahead first. Index 1 tells the
       tables apart: 00000001 reversed is 10000000, or 0x80, while the identity table returns 0x01.
       Index 0 would not do, since 0 reversed is still 0, and neither would a symmetric value such
       as 0x18. Unlike the slots, the tables are read here, so their contents are tested as well as
       their declarations. */
    seen("bit tables", (*reversed)[1] == 0x80 && (*identity)[1] == 0x01);
  }

  /* Must stay after the last call to seen, or the total and the verdict would miss the later
     checks. It is printed on success too, so the output shows how many checks were made and not
     only that nothing failed. */
  printf("client_contract_functions: %d checked, %s\n", functions, failures == 0 ? "ok" : "FAILED");
  /* The exit status gives a test runner the same verdict as the text. It is reduced to 0 or 1
     instead of returning the count, because common platforms keep only the low 8 bits of an exit
     status, and 256 failures would then look like success. */
  return failures == 0 ? 0 : 1;
}
