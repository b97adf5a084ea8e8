#ifndef ZEL_OS_ZELSTRING_H
#define ZEL_OS_ZELSTRING_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelElementTraits.h"

#include <stdarg.h>

/* ZelString (QuiloTypes.h): data is NULL, the shared static "" (never written), or an owned block of
   capacity + 1 bytes. */
#define ZEL_STRING_NPOS 0xFFFFFFFFu

#define ZEL_STRING_PRINTF_(f, a) __attribute__((format(printf, f, a)))

/* Construction: each returns the string, or NULL with the allocator field cleared (no destruct needed). */
ZelString* ZelStringConstructDefault(ZelString* s, ZelAllocator* allocator);
ZelString* ZelStringConstructCStrLen(ZelString* s, const char* bytes, uint32_t length, ZelAllocator* allocator);
ZelString* ZelStringConstructRange(ZelString* s, const char* begin, const char* end, ZelAllocator* allocator);
ZelString* ZelStringConstructSubstring(ZelString* s, const ZelString* other, uint32_t pos, uint32_t n,
                                       ZelAllocator* allocator);
ZelString* ZelStringConstructCopy(ZelString* s, const ZelString* other);
ZelString* ZelStringConstructFormatted(ZelString* s, ZelAllocator* allocator, const char* format, ...)
    ZEL_STRING_PRINTF_(3, 4);
ZelString* ZelStringConstructFormattedV(ZelString* s, const char* format, va_list args, ZelAllocator* allocator)
    ZEL_STRING_PRINTF_(2, 0);
ZelString* ZelStringConstructUtf16(ZelString* s, const uint16_t* text, ZelAllocator* allocator);
ZelString* ZelStringConstructUtf32(ZelString* s, const int32_t* text, ZelAllocator* allocator);
/* Adopts buffer (bufferSize bytes from allocator) as the block; length must be below bufferSize. */
ZelString* ZelStringConstructInBuffer(ZelString* s, char* buffer, uint32_t length, uint32_t bufferSize,
                                      ZelAllocator* allocator);

/* Readers treat NULL data as the empty text. */
inline const char* ZelStringCStr(const ZelString* s)
{
    return s->data ? s->data : "";
}
inline uint32_t ZelStringLength(const ZelString* s)
{
    return s->size;
}
inline uint32_t ZelStringCapacity(const ZelString* s)
{
    return s->capacity;
}

/* Assign, append, insert, replace: the string, or NULL with the string unchanged. */
ZelString* ZelStringAssign(ZelString* s, const ZelString* other);
ZelString* ZelStringAssignChar(ZelString* s, char c);
ZelString* ZelStringAssignSubstring(ZelString* s, const ZelString* other, uint32_t pos, uint32_t n);
ZelString* ZelStringAssignCStr(ZelString* s, const char* text);
ZelString* ZelStringAssignCStrLen(ZelString* s, const char* bytes, uint32_t length);
ZelString* ZelStringAssignRange(ZelString* s, const char* begin, const char* end);
ZelString* ZelStringAssignUtf16(ZelString* s, const uint16_t* text);
ZelString* ZelStringAssignUtf32(ZelString* s, const int32_t* text);
ZelString* ZelStringAssignFormatted(ZelString* s, const char* format, ...) ZEL_STRING_PRINTF_(2, 3);
ZelString* ZelStringAssignFormattedV(ZelString* s, const char* format, va_list args) ZEL_STRING_PRINTF_(2, 0);

ZelString* ZelStringAppend(ZelString* s, const ZelString* other);
ZelString* ZelStringAppendChar(ZelString* s, char c);
ZelString* ZelStringAppendChars(ZelString* s, uint32_t n, char c);
ZelString* ZelStringAppendSubstring(ZelString* s, const ZelString* other, uint32_t pos, uint32_t n);
ZelString* ZelStringAppendCStr(ZelString* s, const char* text);
ZelString* ZelStringAppendCStrLen(ZelString* s, const char* bytes, uint32_t length);
ZelString* ZelStringAppendRange(ZelString* s, const char* begin, const char* end);
ZelString* ZelStringAppendUtf16(ZelString* s, const uint16_t* text);
ZelString* ZelStringAppendUtf32(ZelString* s, const int32_t* text);
ZelString* ZelStringAppendFormatted(ZelString* s, const char* format, ...) ZEL_STRING_PRINTF_(2, 3);
ZelString* ZelStringAppendFormattedV(ZelString* s, const char* format, va_list args) ZEL_STRING_PRINTF_(2, 0);

ZelString* ZelStringInsert(ZelString* s, uint32_t pos, const ZelString* other);
ZelString* ZelStringInsertChar(ZelString* s, uint32_t pos, char c);
ZelString* ZelStringInsertSubstring(ZelString* s, uint32_t pos, const ZelString* other, uint32_t opos, uint32_t n);
ZelString* ZelStringInsertCStr(ZelString* s, uint32_t pos, const char* text);
ZelString* ZelStringInsertCStrLen(ZelString* s, uint32_t pos, const char* bytes, uint32_t length);
ZelString* ZelStringInsertFormatted(ZelString* s, uint32_t pos, const char* format, ...) ZEL_STRING_PRINTF_(3, 4);
ZelString* ZelStringInsertFormattedV(ZelString* s, uint32_t pos, const char* format, va_list args)
    ZEL_STRING_PRINTF_(3, 0);
/* Returns a pointer to the inserted character, or NULL. */
char* ZelStringInsertCharIter(ZelString* s, char* at, const char* c);
ZelBool ZelStringInsertRangeIter(ZelString* s, char* at, const char* begin, const char* end);

ZelString* ZelStringReplace(ZelString* s, uint32_t pos, uint32_t n, const ZelString* other);
ZelString* ZelStringReplaceChar(ZelString* s, uint32_t pos, uint32_t n, char c);
ZelString* ZelStringReplaceSubstring(ZelString* s, uint32_t pos, uint32_t n, const ZelString* other, uint32_t opos,
                                     uint32_t on);
ZelString* ZelStringReplaceCStr(ZelString* s, uint32_t pos, uint32_t n, const char* text);
ZelString* ZelStringReplaceCStrLen(ZelString* s, uint32_t pos, uint32_t n, const char* bytes, uint32_t length);
ZelString* ZelStringReplaceFormatted(ZelString* s, uint32_t pos, uint32_t n, const char* format, ...)
    ZEL_STRING_PRINTF_(4, 5);
ZelString* ZelStringReplaceFormattedV(ZelString* s, uint32_t pos, uint32_t n, const char* format, va_list args)
    ZEL_STRING_PRINTF_(4, 0);
ZelString* ZelStringReplaceRangeIter(ZelString* s, char* first, char* last, const char* begin, const char* end);

/* The network layer's name for the substring replace. */
inline ZelString* ZelStringReplaceWithSubstring(ZelString* s, uint32_t pos, uint32_t n, const ZelString* other,
                                                uint32_t opos, uint32_t on)
{
    return ZelStringReplaceSubstring(s, pos, n, other, opos, on);
}

/* Erasing and sizing keep the block; only Reserve moves the text into a block fitted to the request. */
ZelString* ZelStringErase(ZelString* s, uint32_t pos, uint32_t n);
char* ZelStringEraseIter(ZelString* s, char* at);
char* ZelStringEraseRangeIter(ZelString* s, char* first, char* last);
/* Empties the text and returns the data (the terminator is written into an owned block only). */
char* ZelStringClear(ZelString* s);
ZelBool ZelStringResize(ZelString* s, uint32_t n, const char* fill);
ZelBool ZelStringReserve(ZelString* s, uint32_t n);
/* After the caller wrote n bytes into reserved capacity. */
void ZelStringIncreaseSize(ZelString* s, uint32_t n);
ZelBool ZelStringSwap(ZelString* s, ZelString* other);

/* Pointer to the byte at pos (pos == size gives the terminator), NULL past the end. */
char* ZelStringAt(ZelString* s, uint32_t pos);

ZelBool ZelStringEqual(const ZelString* s, const ZelString* other);
ZelBool ZelStringEqualCStr(const ZelString* s, const char* text);
ZelBool ZelStringEqualCStrLen(const ZelString* s, const char* bytes, uint32_t length);
/* Unsigned bytes decide; a prefix compares by the size difference. */
int32_t ZelStringCompare(const ZelString* s, const ZelString* other);
int32_t ZelStringCompareCStr(const ZelString* s, const char* text);
int32_t ZelStringCompareCStrLen(const ZelString* s, const char* bytes, uint32_t length);

/* Searches return ZEL_STRING_NPOS when nothing is found. */
uint32_t ZelStringFind(const ZelString* s, const ZelString* needle);
uint32_t ZelStringFindCStr(const ZelString* s, const char* needle);
uint32_t ZelStringFindCStrLen(const ZelString* s, const char* needle, uint32_t length);
uint32_t ZelStringFindFirstOfChar(const ZelString* s, uint32_t pos, char c);
uint32_t ZelStringFindFirstNotOfChar(const ZelString* s, uint32_t pos, char c);
uint32_t ZelStringFindFirstOf(const ZelString* s, uint32_t pos, const ZelString* set);
uint32_t ZelStringFindFirstOfCStrLen(const ZelString* s, uint32_t pos, const char* set, uint32_t length);
uint32_t ZelStringFindFirstNotOf(const ZelString* s, uint32_t pos, const ZelString* set);
uint32_t ZelStringFindFirstNotOfCStrLen(const ZelString* s, uint32_t pos, const char* set, uint32_t length);
uint32_t ZelStringFindLastOfChar(const ZelString* s, uint32_t pos, char c);
uint32_t ZelStringFindLastNotOfChar(const ZelString* s, uint32_t pos, char c);
uint32_t ZelStringFindLastOfCStrLen(const ZelString* s, uint32_t pos, const char* set, uint32_t length);
uint32_t ZelStringFindLastNotOfCStrLen(const ZelString* s, uint32_t pos, const char* set, uint32_t length);

/* h = h * 33 + (signed char)byte from 0, wrapping at 32 bits; also the key hash of string hash maps. */
uint32_t ZelStringHash(const ZelString* s);

/* A NULL buffer with length 0 only measures; false for invalid UTF-8. */
ZelBool ZelStringToUtf16(const ZelString* s, uint16_t* buffer, uint32_t length, uint32_t* needed);

/* Strings are owning elements of containers. */
template <>
struct ZelElementTraits<ZelString>
    : ZelRecordElementTraits<ZelString, ZelStringConstructCopy, ZelStringAssign, ZelStringDestruct>
{
    static ZelBool Equal(const ZelString* a, const ZelString* b) { return ZelStringEqual(a, b); }
    static ZelBool Less(const ZelString* a, const ZelString* b) { return ZelStringCompare(a, b) < 0; }
    static constexpr bool bitwiseMovable = true; /* the text is a block of its own, never inline */
};

#endif
