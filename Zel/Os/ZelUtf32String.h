#ifndef ZEL_OS_ZELUTF32STRING_H
#define ZEL_OS_ZELUTF32STRING_H

#include "Zel/Os/ZelAllocator.h"

/* ZelString's design in 32-bit code points, for text handled code point by code point.
   data is NULL, a shared static empty unit string (never written), or an owned block of
   capacity + 1 units; sizes, positions and the allocator's maximum are counted in units. */
typedef struct ZelUtf32String
{
    ZelAllocator* allocator;
    int32_t* data;
    uint32_t size;
    uint32_t capacity;
} ZelUtf32String;

ZelUtf32String* ZelUtf32StringConstructDefault(ZelUtf32String* s, ZelAllocator* allocator);
ZelUtf32String* ZelUtf32StringConstructCopy(ZelUtf32String* s, const ZelUtf32String* other);
ZelUtf32String* ZelUtf32StringConstructCStr(ZelUtf32String* s, const int32_t* text, ZelAllocator* allocator);
ZelUtf32String* ZelUtf32StringConstructCStrLen(ZelUtf32String* s, const int32_t* units, uint32_t length,
                                               ZelAllocator* allocator);
ZelUtf32String* ZelUtf32StringConstructSubstring(ZelUtf32String* s, const ZelUtf32String* other, uint32_t pos,
                                                 uint32_t n, ZelAllocator* allocator);
ZelUtf32String* ZelUtf32StringConstructRange(ZelUtf32String* s, const int32_t* begin, const int32_t* end,
                                             ZelAllocator* allocator);
ZelUtf32String* ZelUtf32StringConstructInBuffer(ZelUtf32String* s, int32_t* buffer, uint32_t length,
                                                uint32_t bufferSize, ZelAllocator* allocator);
ZelUtf32String* ZelUtf32StringConstructUtf8(ZelUtf32String* s, const char* text, ZelAllocator* allocator);
ZelUtf32String* ZelUtf32StringConstructUtf8Len(ZelUtf32String* s, const char* bytes, uint32_t length,
                                               ZelAllocator* allocator);
ZelUtf32String* ZelUtf32StringConstructUtf16(ZelUtf32String* s, const uint16_t* text, ZelAllocator* allocator);
void ZelUtf32StringDestruct(ZelUtf32String* s);

inline const int32_t* ZelUtf32StringCStr(const ZelUtf32String* s)
{
    static const int32_t empty[1] = {0};
    return s->data ? s->data : empty;
}
inline uint32_t ZelUtf32StringLength(const ZelUtf32String* s)
{
    return s->size;
}
inline uint32_t ZelUtf32StringCapacity(const ZelUtf32String* s)
{
    return s->capacity;
}

ZelBool ZelUtf32StringSwap(ZelUtf32String* s, ZelUtf32String* other);
ZelBool ZelUtf32StringEqual(const ZelUtf32String* s, const ZelUtf32String* other);
ZelBool ZelUtf32StringEqualCStr(const ZelUtf32String* s, const int32_t* text);
ZelBool ZelUtf32StringEqualCStrLen(const ZelUtf32String* s, const int32_t* units, uint32_t length);
ZelBool ZelUtf32StringResize(ZelUtf32String* s, uint32_t n, const int32_t* fill);
ZelBool ZelUtf32StringReserve(ZelUtf32String* s, uint32_t n);
void ZelUtf32StringIncreaseSize(ZelUtf32String* s, uint32_t n);

/* Invalid UTF-8 or UTF-16 leaves the string empty and returns NULL. */
ZelUtf32String* ZelUtf32StringAssign(ZelUtf32String* s, const ZelUtf32String* other);
ZelUtf32String* ZelUtf32StringAssignChar(ZelUtf32String* s, int32_t c);
ZelUtf32String* ZelUtf32StringAssignSubstring(ZelUtf32String* s, const ZelUtf32String* other, uint32_t pos,
                                              uint32_t n);
ZelUtf32String* ZelUtf32StringAssignCStr(ZelUtf32String* s, const int32_t* text);
ZelUtf32String* ZelUtf32StringAssignCStrLen(ZelUtf32String* s, const int32_t* units, uint32_t length);
ZelUtf32String* ZelUtf32StringAssignRange(ZelUtf32String* s, const int32_t* begin, const int32_t* end);
ZelUtf32String* ZelUtf32StringAssignUtf8(ZelUtf32String* s, const char* text);
ZelUtf32String* ZelUtf32StringAssignUtf8Len(ZelUtf32String* s, const char* bytes, uint32_t length);
ZelUtf32String* ZelUtf32StringAssignUtf16(ZelUtf32String* s, const uint16_t* text);

ZelUtf32String* ZelUtf32StringAppend(ZelUtf32String* s, const ZelUtf32String* other);
ZelUtf32String* ZelUtf32StringAppendChar(ZelUtf32String* s, int32_t c);
ZelUtf32String* ZelUtf32StringAppendSubstring(ZelUtf32String* s, const ZelUtf32String* other, uint32_t pos,
                                              uint32_t n);
ZelUtf32String* ZelUtf32StringAppendCStr(ZelUtf32String* s, const int32_t* text);
ZelUtf32String* ZelUtf32StringAppendCStrLen(ZelUtf32String* s, const int32_t* units, uint32_t length);
ZelUtf32String* ZelUtf32StringAppendChars(ZelUtf32String* s, uint32_t n, int32_t c);
ZelUtf32String* ZelUtf32StringAppendRange(ZelUtf32String* s, const int32_t* begin, const int32_t* end);

ZelUtf32String* ZelUtf32StringInsert(ZelUtf32String* s, uint32_t pos, const ZelUtf32String* other);
ZelUtf32String* ZelUtf32StringInsertChar(ZelUtf32String* s, uint32_t pos, int32_t c);
ZelUtf32String* ZelUtf32StringInsertSubstring(ZelUtf32String* s, uint32_t pos, const ZelUtf32String* other,
                                              uint32_t opos, uint32_t n);
ZelUtf32String* ZelUtf32StringInsertCStr(ZelUtf32String* s, uint32_t pos, const int32_t* text);
ZelUtf32String* ZelUtf32StringInsertCStrLen(ZelUtf32String* s, uint32_t pos, const int32_t* units,
                                            uint32_t length);
int32_t* ZelUtf32StringInsertCharIter(ZelUtf32String* s, int32_t* at, const int32_t* c);
ZelBool ZelUtf32StringInsertRangeIter(ZelUtf32String* s, int32_t* at, const int32_t* begin, const int32_t* end);

ZelUtf32String* ZelUtf32StringReplace(ZelUtf32String* s, uint32_t pos, uint32_t n, const ZelUtf32String* other);
ZelUtf32String* ZelUtf32StringReplaceChar(ZelUtf32String* s, uint32_t pos, uint32_t n, int32_t c);
ZelUtf32String* ZelUtf32StringReplaceSubstring(ZelUtf32String* s, uint32_t pos, uint32_t n,
                                               const ZelUtf32String* other, uint32_t opos, uint32_t on);
ZelUtf32String* ZelUtf32StringReplaceCStr(ZelUtf32String* s, uint32_t pos, uint32_t n, const int32_t* text);
ZelUtf32String* ZelUtf32StringReplaceCStrLen(ZelUtf32String* s, uint32_t pos, uint32_t n, const int32_t* units,
                                             uint32_t length);
ZelUtf32String* ZelUtf32StringReplaceRangeIter(ZelUtf32String* s, int32_t* first, int32_t* last,
                                               const int32_t* begin, const int32_t* end);

ZelUtf32String* ZelUtf32StringErase(ZelUtf32String* s, uint32_t pos, uint32_t n);
int32_t* ZelUtf32StringEraseIter(ZelUtf32String* s, int32_t* at);
int32_t* ZelUtf32StringEraseRangeIter(ZelUtf32String* s, int32_t* first, int32_t* last);

/* Units' bytes in memory order as unsigned bytes, then the length difference. */
int32_t ZelUtf32StringCompare(const ZelUtf32String* s, const ZelUtf32String* other);
int32_t ZelUtf32StringCompareCStr(const ZelUtf32String* s, const int32_t* text);
int32_t ZelUtf32StringCompareCStrLen(const ZelUtf32String* s, const int32_t* units, uint32_t length);

/* Searches return 0xFFFFFFFF when nothing is found. */
uint32_t ZelUtf32StringFindFirstOf(const ZelUtf32String* s, uint32_t pos, const ZelUtf32String* set);
uint32_t ZelUtf32StringFindFirstOfChar(const ZelUtf32String* s, uint32_t pos, int32_t c);
uint32_t ZelUtf32StringFindFirstOfCStrLen(const ZelUtf32String* s, uint32_t pos, const int32_t* set,
                                          uint32_t length);
uint32_t ZelUtf32StringFindFirstNotOf(const ZelUtf32String* s, uint32_t pos, const ZelUtf32String* set);
uint32_t ZelUtf32StringFindFirstNotOfChar(const ZelUtf32String* s, uint32_t pos, int32_t c);
uint32_t ZelUtf32StringFindFirstNotOfCStrLen(const ZelUtf32String* s, uint32_t pos, const int32_t* set,
                                             uint32_t length);
uint32_t ZelUtf32StringFindLastOfChar(const ZelUtf32String* s, uint32_t pos, int32_t c);
uint32_t ZelUtf32StringFindLastOfCStrLen(const ZelUtf32String* s, uint32_t pos, const int32_t* set,
                                         uint32_t length);

/* h = h * 33 + unit from 0, wrapping at 32 bits. */
uint32_t ZelUtf32StringHash(const ZelUtf32String* s);
int32_t* ZelUtf32StringAt(ZelUtf32String* s, uint32_t pos);

#endif
