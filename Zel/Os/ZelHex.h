#ifndef ZEL_OS_ZELHEX_H
#define ZEL_OS_ZELHEX_H

#include "Zel/Os/ZelString.h"

/* out holds 2 × count + 1 characters: two digits per byte, high nibble first, then a NUL. */
/* The value of one hexadecimal digit in either case, or -1. */
inline int ZelHexDigitValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void ZelHexEncode(const void* bytes, size_t count, char* out, ZelBool lowerCase);

/* Appends the digits behind the string's text; false, with the string unchanged, when the room cannot be
   reserved. */
ZelBool ZelHexEncodeAppend(const void* bytes, size_t count, ZelString* s, ZelBool lowerCase);

#endif
