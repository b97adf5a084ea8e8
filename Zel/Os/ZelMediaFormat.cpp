/*
 * Converts a media format between its text and one 32-bit code, and compares and orders such
 * codes. The C string constructor tries the text as a small number first and packs its characters
 * only when that fails. The text getter and the sort key split codes at the same limit, so a
 * change to it moves all three together.
 */
#include "Zel/Os/ZelMediaFormat.h"

#include <stdio.h>

ZelMediaFormat* ZelMediaFormatConstruct(ZelMediaFormat* format, uint32_t code)
{
    format->code = code;
    return format;
}

ZelMediaFormat* ZelMediaFormatSetCode(ZelMediaFormat* format, uint32_t code)
{
    format->code = code;
    return format;
}

/* The number a text of decimal digits only stands for, or 0 when it is not one from 1 to 39. */
static uint32_t SmallNumber_(const char* text)
{
    uint32_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        // Testing the limit after each digit keeps the value from overflowing on long texts: it
        // never gets past 39 * 10 + 9 = 399. "007" gives 7, while "40" returns 0 and is then
        // packed as two characters.
        value = value * 10 + (uint32_t)(*p - '0');
        if (value > ZEL_MEDIAFORMAT_MAX_NUMBER)
            return 0;
    }
    // An empty text leaves p at the start, and "12a" stops before the end; both give 0.
    return p != text && *p == '\0' ? value : 0;
}

ZelMediaFormat* ZelMediaFormatConstructCStr(ZelMediaFormat* format, const char* text)
{
    uint32_t number = SmallNumber_(text);
    if (number != 0)
        return ZelMediaFormatConstruct(format, number);
    uint32_t code = 0;
    // "I420" becomes 0x30323449, first character in the lowest byte. The uint8_t cast keeps a byte
    // above 127 from sign-extending over the others. An empty text gives code 0.
    for (int i = 0; i < 4 && text[i] != '\0'; ++i)
        code |= (uint32_t)(uint8_t)text[i] << (8 * i);
    return ZelMediaFormatConstruct(format, code);
}

ZelMediaFormat* ZelMediaFormatConstructCopy(ZelMediaFormat* format, const ZelMediaFormat* other)
{
    format->code = other->code;
    return format;
}

ZelMediaFormat* ZelMediaFormatAssign(ZelMediaFormat* format, const ZelMediaFormat* other)
{
    format->code = other->code;
    return format;
}

void ZelMediaFormatDestruct(ZelMediaFormat*)
{
}

ZelBool ZelMediaFormatSwap(ZelMediaFormat* a, ZelMediaFormat* b)
{
    uint32_t code = a->code;
    a->code = b->code;
    b->code = code;
    return ZEL_TRUE;
}

ZelBool ZelMediaFormatEqual(const ZelMediaFormat* a, const ZelMediaFormat* b)
{
    return a->code == b->code;
}

/* One-to-one with the code, so the order agrees with equality. */
static uint64_t SortKey_(uint32_t code)
{
    if (code <= ZEL_MEDIAFORMAT_MAX_NUMBER)
        return code;
    // The swap puts the first character in the top byte, so a numeric compare follows the text:
    // "I420" becomes 0x49343230. Bit 32 keeps packed codes above the numbers; without it
    // 0x01000000 would swap to 1 and tie with number 1.
    return ((uint64_t)1 << 32) | __builtin_bswap32(code);
}

ZelBool ZelMediaFormatLess(const ZelMediaFormat* a, const ZelMediaFormat* b)
{
    return SortKey_(a->code) < SortKey_(b->code);
}

uint32_t ZelMediaFormatGetCode(const ZelMediaFormat* format)
{
    return format->code;
}

uint32_t ZelMediaFormatGetValue(const ZelMediaFormat* format)
{
    return format->code;
}

char* ZelMediaFormatGetCStr(const ZelMediaFormat* format, char buffer[5])
{
    uint32_t code = format->code;
    if (code <= ZEL_MEDIAFORMAT_MAX_NUMBER)
    {
        snprintf(buffer, 5, "%d", (int)code);
        return buffer;
    }
    // A code of fewer than four characters has zero high bytes, which end the text early.
    for (int i = 0; i < 4; ++i)
        buffer[i] = (char)(code >> (8 * i));
    buffer[4] = '\0';
    return buffer;
}
