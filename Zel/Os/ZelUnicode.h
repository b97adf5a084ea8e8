#ifndef ZEL_OS_ZELUNICODE_H
#define ZEL_OS_ZELUNICODE_H

#include "Zel/Os/ZelTypes.h"

/* Strict converters between UTF-8 (char), UTF-16 (uint16_t) and UTF-32 (int32_t code points).
   Whole-text converters write while below room - 1, always count the full output length (terminator
   excluded) into the out parameter (which may be NULL), and terminate at min(length, room - 1).
   Measure with room 0 (output may be NULL), then convert into length + 1 units. */

uint32_t ZelUtf8EncodeCodePoint(int32_t codePoint, char* output, uint32_t room);
uint32_t ZelUtf16EncodeCodePoint(int32_t codePoint, uint16_t* output, uint32_t room);
ZelBool ZelUtf8DecodeCodePoint(const char** cursor, uint32_t available, int32_t* codePoint);
ZelBool ZelUtf16DecodeCodePoint(const uint16_t** cursor, uint32_t available, int32_t* codePoint);

/* On invalid input these terminate a buffer of non-zero room at its start. */
ZelBool ZelUtf32ToUtf8(const int32_t* input, char* output, uint32_t room, uint32_t* needed);
ZelBool ZelUtf16ToUtf8(const uint16_t* input, char* output, uint32_t room, uint32_t* needed);
ZelBool ZelUtf8ToUtf16(const char* input, uint16_t* output, uint32_t room, uint32_t* needed);
ZelBool ZelUtf32ToUtf16(const int32_t* input, uint16_t* output, uint32_t room, uint32_t* needed);

/* On invalid input these leave the buffer untouched. */
ZelBool ZelUtf8ToUtf32(const char* input, int32_t* output, uint32_t room, uint32_t* count);
ZelBool ZelUtf16ToUtf32(const uint16_t* input, int32_t* output, uint32_t room, uint32_t* count);
ZelBool ZelUtf8LenToUtf32(const char* input, uint32_t length, int32_t* output, uint32_t room, uint32_t* count);
ZelBool ZelUtf16LenToUtf32(const uint16_t* input, uint32_t length, int32_t* output, uint32_t room,
                           uint32_t* count);

/* The network layer's name for encoding a code-point array as terminated UTF-8. */
ZelBool ZelUtf8Encode(const int32_t* codePoints, char* buffer, uint32_t size, uint32_t* count);

#endif
