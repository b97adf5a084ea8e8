#ifndef ZEL_OS_ZELHEX_H
#define ZEL_OS_ZELHEX_H

#include "Zel/Os/ZelString.h"

/* out holds 2 × count + 1 characters: two digits per byte, high nibble first, then a NUL. */
void ZelHexEncode(const void* bytes, size_t count, char* out, ZelBool lowerCase);

/* Appends the digits behind the string's text; false, with the string unchanged, when the room cannot be
   reserved. */
ZelBool ZelHexEncodeAppend(const void* bytes, size_t count, ZelString* s, ZelBool lowerCase);

#endif
