#ifndef ZEL_OS_ZELBASE64_H
#define ZEL_OS_ZELBASE64_H

#include "Zel/Os/ZelString.h"

/* Characters the encoding of count bytes takes, without the NUL. */
inline size_t ZelBase64EncodedLength(size_t count)
{
    return 4 * ((count + 2) / 3);
}

/* Bytes that decoding a text of this length can produce at most. */
inline size_t ZelBase64DecodedMaxLength(size_t textLength)
{
    return 3 * (textLength / 4);
}

/* out holds ZelBase64EncodedLength(count) + 1 characters; returns the characters written without the NUL. */
size_t ZelBase64Encode(const void* bytes, size_t count, char* out, ZelBool urlSafe);

/* out holds ZelBase64DecodedMaxLength(strlen(text)) bytes, and never more is written, even for malformed
   text. Only the standard alphabet is accepted. On failure out may hold a partial result and *outCount is
   left alone. */
ZelBool ZelBase64Decode(const char* text, uint8_t* out, uint32_t* outCount);

/* Encode behind the string's text; false, with the string unchanged, when the room cannot be reserved. */
ZelBool ZelBase64EncodeAppend(const void* bytes, size_t count, ZelString* s, ZelBool urlSafe);
/* Decodes at most length characters behind the string's text; false, with the size unchanged, when the
   room cannot be reserved or the text is malformed. */
ZelBool ZelBase64DecodeAppend(const char* text, size_t length, ZelString* s);

#endif
