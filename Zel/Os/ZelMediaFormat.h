#ifndef ZEL_OS_ZELMEDIAFORMAT_H
#define ZEL_OS_ZELMEDIAFORMAT_H

#include "Zel/Os/ZelTypes.h"

/* The sample or pixel format of a frame or device capability: above 39, up to four ASCII characters
   packed little-endian ("I420", "fl32"); 1 to 39, a small number standing by itself; 0, none. */
typedef struct ZelMediaFormat
{
    uint32_t code;
} ZelMediaFormat;

#define ZEL_MEDIAFORMAT_MAX_NUMBER 39

ZelMediaFormat* ZelMediaFormatConstruct(ZelMediaFormat* format, uint32_t code);
ZelMediaFormat* ZelMediaFormatSetCode(ZelMediaFormat* format, uint32_t code);
/* A whole decimal text from 1 to 39 is that number; any other text packs its first four characters. */
ZelMediaFormat* ZelMediaFormatConstructCStr(ZelMediaFormat* format, const char* text);
ZelMediaFormat* ZelMediaFormatConstructCopy(ZelMediaFormat* format, const ZelMediaFormat* other);
ZelMediaFormat* ZelMediaFormatAssign(ZelMediaFormat* format, const ZelMediaFormat* other);
void ZelMediaFormatDestruct(ZelMediaFormat* format);
ZelBool ZelMediaFormatSwap(ZelMediaFormat* a, ZelMediaFormat* b);
ZelBool ZelMediaFormatEqual(const ZelMediaFormat* a, const ZelMediaFormat* b);
/* Numbers first, then character codes in the order of their texts. */
ZelBool ZelMediaFormatLess(const ZelMediaFormat* a, const ZelMediaFormat* b);
uint32_t ZelMediaFormatGetCode(const ZelMediaFormat* format);
uint32_t ZelMediaFormatGetValue(const ZelMediaFormat* format);
/* Writes the text form into a 5-byte buffer and returns it. */
char* ZelMediaFormatGetCStr(const ZelMediaFormat* format, char buffer[5]);

#endif
