#include "Zel/Os/ZelUtf32String.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelStringCore_.h"
#include "Zel/Os/ZelUnicode.h"

#include <string.h>

namespace Core = ZelStringCore_;

typedef ZelUtf32String S_;

static const int32_t* Text_(const S_* s)
{
    return Core::Text(s);
}

/* Construction */

S_* ZelUtf32StringConstructDefault(S_* s, ZelAllocator* allocator)
{
    Core::ConstructDefault(s, allocator);
    return s;
}

S_* ZelUtf32StringConstructCStrLen(S_* s, const int32_t* units, uint32_t length, ZelAllocator* allocator)
{
    Core::ConstructDefault(s, allocator);
    if (length > 0 && Core::Assign(s, units, length) == NULL)
        return Core::FailConstruct(s);
    return s;
}

S_* ZelUtf32StringConstructCopy(S_* s, const S_* other)
{
    return ZelUtf32StringConstructCStrLen(s, Text_(other), other->size, other->allocator);
}

S_* ZelUtf32StringConstructCStr(S_* s, const int32_t* text, ZelAllocator* allocator)
{
    return ZelUtf32StringConstructCStrLen(s, text, ZelUtf32CStrLength(text), allocator);
}

S_* ZelUtf32StringConstructSubstring(S_* s, const S_* other, uint32_t pos, uint32_t n, ZelAllocator* allocator)
{
    if (!Core::Substring(other, pos, &n))
    {
        s->allocator = NULL;
        return NULL;
    }
    return ZelUtf32StringConstructCStrLen(s, Text_(other) + pos, n, allocator);
}

S_* ZelUtf32StringConstructRange(S_* s, const int32_t* begin, const int32_t* end, ZelAllocator* allocator)
{
    return ZelUtf32StringConstructCStrLen(s, begin, (uint32_t)(end - begin), allocator);
}

S_* ZelUtf32StringConstructInBuffer(S_* s, int32_t* buffer, uint32_t length, uint32_t bufferSize,
                                    ZelAllocator* allocator)
{
    /* A length without room for the terminator would write past the caller's buffer. */
    if (buffer == NULL || bufferSize == 0 || length >= bufferSize)
    {
        s->allocator = NULL;
        return NULL;
    }
    buffer[length] = 0;
    s->allocator = allocator;
    s->data = buffer;
    s->size = length;
    s->capacity = bufferSize - 1;
    return s;
}

S_* ZelUtf32StringConstructUtf8(S_* s, const char* text, ZelAllocator* allocator)
{
    Core::ConstructDefault(s, allocator);
    if (ZelUtf32StringAssignUtf8(s, text) == NULL)
        return Core::FailConstruct(s);
    return s;
}

S_* ZelUtf32StringConstructUtf8Len(S_* s, const char* bytes, uint32_t length, ZelAllocator* allocator)
{
    Core::ConstructDefault(s, allocator);
    if (ZelUtf32StringAssignUtf8Len(s, bytes, length) == NULL)
        return Core::FailConstruct(s);
    return s;
}

S_* ZelUtf32StringConstructUtf16(S_* s, const uint16_t* text, ZelAllocator* allocator)
{
    Core::ConstructDefault(s, allocator);
    if (ZelUtf32StringAssignUtf16(s, text) == NULL)
        return Core::FailConstruct(s);
    return s;
}

void ZelUtf32StringDestruct(S_* s)
{
    Core::Destruct(s);
}

ZelBool ZelUtf32StringSwap(S_* s, S_* other)
{
    return Core::Swap(s, other);
}

ZelBool ZelUtf32StringEqual(const S_* s, const S_* other)
{
    return Core::Equal(s, Text_(other), other->size);
}

ZelBool ZelUtf32StringEqualCStr(const S_* s, const int32_t* text)
{
    return Core::Equal(s, text, ZelUtf32CStrLength(text));
}

ZelBool ZelUtf32StringEqualCStrLen(const S_* s, const int32_t* units, uint32_t length)
{
    return Core::Equal(s, units, length);
}

ZelBool ZelUtf32StringResize(S_* s, uint32_t n, const int32_t* fill)
{
    return Core::Resize(s, n, *fill);
}

ZelBool ZelUtf32StringReserve(S_* s, uint32_t n)
{
    return Core::Reserve(s, n);
}

void ZelUtf32StringIncreaseSize(S_* s, uint32_t n)
{
    Core::IncreaseSize(s, n);
}

/* Assign */

S_* ZelUtf32StringAssign(S_* s, const S_* other)
{
    if (s == other)
        return s;
    return Core::Assign(s, Text_(other), other->size);
}

S_* ZelUtf32StringAssignChar(S_* s, int32_t c)
{
    return Core::Assign(s, &c, 1);
}

S_* ZelUtf32StringAssignSubstring(S_* s, const S_* other, uint32_t pos, uint32_t n)
{
    if (!Core::Substring(other, pos, &n))
        return NULL;
    return Core::Assign(s, Text_(other) + pos, n);
}

S_* ZelUtf32StringAssignCStr(S_* s, const int32_t* text)
{
    return Core::Assign(s, text, ZelUtf32CStrLength(text));
}

S_* ZelUtf32StringAssignCStrLen(S_* s, const int32_t* units, uint32_t length)
{
    return Core::Assign(s, units, length);
}

S_* ZelUtf32StringAssignRange(S_* s, const int32_t* begin, const int32_t* end)
{
    return Core::Assign(s, begin, (uint32_t)(end - begin));
}

/* Decoding never yields more units than it reads, so an input no longer than the block decodes
   straight into it; a longer one is measured first, so that a failed growth keeps the old text. */
template <typename Decode>
static S_* AssignDecoded_(S_* s, uint64_t inputUnits, Decode decode)
{
    uint32_t count = 0;
    if (Core::Owns(s) && inputUnits <= s->capacity)
    {
        if (!decode(s->data, s->capacity + 1, &count))
        {
            s->size = 0;
            Core::Terminate(s);
            return NULL;
        }
        s->size = count;
        return s;
    }
    if (!decode(NULL, 0, &count))
    {
        s->size = 0;
        Core::Terminate(s);
        return NULL;
    }
    if (count == 0)
    {
        s->size = 0;
        Core::Terminate(s);
        return s;
    }
    if (!(Core::Owns(s) && count <= s->capacity) && !Core::Reserve(s, count))
        return NULL;
    decode(s->data, s->capacity + 1, &count);
    s->size = count;
    return s;
}

S_* ZelUtf32StringAssignUtf8(S_* s, const char* text)
{
    return AssignDecoded_(s, strlen(text), [text](int32_t* out, uint32_t room, uint32_t* count) {
        return ZelUtf8ToUtf32(text, out, room, count);
    });
}

S_* ZelUtf32StringAssignUtf8Len(S_* s, const char* bytes, uint32_t length)
{
    return AssignDecoded_(s, length, [bytes, length](int32_t* out, uint32_t room, uint32_t* count) {
        return ZelUtf8LenToUtf32(bytes, length, out, room, count);
    });
}

S_* ZelUtf32StringAssignUtf16(S_* s, const uint16_t* text)
{
    uint64_t units = 0;
    while (text[units] != 0)
        ++units;
    return AssignDecoded_(s, units, [text](int32_t* out, uint32_t room, uint32_t* count) {
        return ZelUtf16ToUtf32(text, out, room, count);
    });
}

/* Append */

S_* ZelUtf32StringAppend(S_* s, const S_* other)
{
    return Core::Append(s, Text_(other), other->size);
}

S_* ZelUtf32StringAppendChar(S_* s, int32_t c)
{
    return Core::Append(s, &c, 1);
}

S_* ZelUtf32StringAppendSubstring(S_* s, const S_* other, uint32_t pos, uint32_t n)
{
    if (!Core::Substring(other, pos, &n))
        return NULL;
    return Core::Append(s, Text_(other) + pos, n);
}

S_* ZelUtf32StringAppendCStr(S_* s, const int32_t* text)
{
    return Core::Append(s, text, ZelUtf32CStrLength(text));
}

S_* ZelUtf32StringAppendCStrLen(S_* s, const int32_t* units, uint32_t length)
{
    return Core::Append(s, units, length);
}

S_* ZelUtf32StringAppendChars(S_* s, uint32_t n, int32_t c)
{
    return Core::AppendFill(s, n, c);
}

S_* ZelUtf32StringAppendRange(S_* s, const int32_t* begin, const int32_t* end)
{
    return Core::Append(s, begin, (uint32_t)(end - begin));
}

/* Insert and replace */

S_* ZelUtf32StringInsert(S_* s, uint32_t pos, const S_* other)
{
    return Core::ReplaceAt(s, pos, 0, Text_(other), other->size);
}

S_* ZelUtf32StringInsertChar(S_* s, uint32_t pos, int32_t c)
{
    return Core::ReplaceAt(s, pos, 0, &c, 1);
}

S_* ZelUtf32StringInsertSubstring(S_* s, uint32_t pos, const S_* other, uint32_t opos, uint32_t n)
{
    return ZelUtf32StringReplaceSubstring(s, pos, 0, other, opos, n);
}

S_* ZelUtf32StringInsertCStr(S_* s, uint32_t pos, const int32_t* text)
{
    return Core::ReplaceAt(s, pos, 0, text, ZelUtf32CStrLength(text));
}

S_* ZelUtf32StringInsertCStrLen(S_* s, uint32_t pos, const int32_t* units, uint32_t length)
{
    return Core::ReplaceAt(s, pos, 0, units, length);
}

int32_t* ZelUtf32StringInsertCharIter(S_* s, int32_t* at, const int32_t* c)
{
    uint32_t pos = Core::Offset(s, at);
    int32_t value = *c; /* may point into the text that is about to move */
    if (Core::Replace(s, pos, 0, &value, 1) == NULL)
        return NULL;
    return s->data + pos;
}

ZelBool ZelUtf32StringInsertRangeIter(S_* s, int32_t* at, const int32_t* begin, const int32_t* end)
{
    return Core::Replace(s, Core::Offset(s, at), 0, begin, (uint32_t)(end - begin)) != NULL;
}

S_* ZelUtf32StringReplace(S_* s, uint32_t pos, uint32_t n, const S_* other)
{
    return Core::ReplaceAt(s, pos, n, Text_(other), other->size);
}

S_* ZelUtf32StringReplaceChar(S_* s, uint32_t pos, uint32_t n, int32_t c)
{
    return Core::ReplaceAt(s, pos, n, &c, 1);
}

S_* ZelUtf32StringReplaceSubstring(S_* s, uint32_t pos, uint32_t n, const S_* other, uint32_t opos, uint32_t on)
{
    if (!Core::Substring(other, opos, &on))
        return NULL;
    return Core::ReplaceAt(s, pos, n, Text_(other) + opos, on);
}

S_* ZelUtf32StringReplaceCStr(S_* s, uint32_t pos, uint32_t n, const int32_t* text)
{
    return Core::ReplaceAt(s, pos, n, text, ZelUtf32CStrLength(text));
}

S_* ZelUtf32StringReplaceCStrLen(S_* s, uint32_t pos, uint32_t n, const int32_t* units, uint32_t length)
{
    return Core::ReplaceAt(s, pos, n, units, length);
}

S_* ZelUtf32StringReplaceRangeIter(S_* s, int32_t* first, int32_t* last, const int32_t* begin, const int32_t* end)
{
    return Core::Replace(s, Core::Offset(s, first), (uint32_t)(last - first), begin, (uint32_t)(end - begin));
}

/* Erase */

S_* ZelUtf32StringErase(S_* s, uint32_t pos, uint32_t n)
{
    return Core::EraseAt(s, pos, n);
}

int32_t* ZelUtf32StringEraseIter(S_* s, int32_t* at)
{
    uint32_t pos = Core::Offset(s, at);
    Core::Erase(s, pos, 1);
    return s->data + pos;
}

int32_t* ZelUtf32StringEraseRangeIter(S_* s, int32_t* first, int32_t* last)
{
    uint32_t pos = Core::Offset(s, first);
    Core::Erase(s, pos, (uint32_t)(last - first));
    return s->data ? s->data + pos : NULL;
}

/* Comparison, search, hash */

int32_t ZelUtf32StringCompare(const S_* s, const S_* other)
{
    return Core::Compare(s, Text_(other), other->size);
}

int32_t ZelUtf32StringCompareCStr(const S_* s, const int32_t* text)
{
    return Core::Compare(s, text, ZelUtf32CStrLength(text));
}

int32_t ZelUtf32StringCompareCStrLen(const S_* s, const int32_t* units, uint32_t length)
{
    return Core::Compare(s, units, length);
}

uint32_t ZelUtf32StringFindFirstOf(const S_* s, uint32_t pos, const S_* set)
{
    return Core::FindFirst(s, pos, Text_(set), set->size, true);
}

uint32_t ZelUtf32StringFindFirstOfChar(const S_* s, uint32_t pos, int32_t c)
{
    return Core::FindFirst(s, pos, &c, 1, true);
}

uint32_t ZelUtf32StringFindFirstOfCStrLen(const S_* s, uint32_t pos, const int32_t* set, uint32_t length)
{
    return Core::FindFirst(s, pos, set, length, true);
}

uint32_t ZelUtf32StringFindFirstNotOf(const S_* s, uint32_t pos, const S_* set)
{
    return Core::FindFirst(s, pos, Text_(set), set->size, false);
}

uint32_t ZelUtf32StringFindFirstNotOfChar(const S_* s, uint32_t pos, int32_t c)
{
    return Core::FindFirst(s, pos, &c, 1, false);
}

uint32_t ZelUtf32StringFindFirstNotOfCStrLen(const S_* s, uint32_t pos, const int32_t* set, uint32_t length)
{
    return Core::FindFirst(s, pos, set, length, false);
}

uint32_t ZelUtf32StringFindLastOfChar(const S_* s, uint32_t pos, int32_t c)
{
    return Core::FindLast(s, pos, &c, 1, true);
}

uint32_t ZelUtf32StringFindLastOfCStrLen(const S_* s, uint32_t pos, const int32_t* set, uint32_t length)
{
    return Core::FindLast(s, pos, set, length, true);
}

uint32_t ZelUtf32StringHash(const S_* s)
{
    uint32_t h = 0;
    for (uint32_t i = 0; i < s->size; ++i)
        h = h * 33 + (uint32_t)s->data[i];
    return h;
}

int32_t* ZelUtf32StringAt(S_* s, uint32_t pos)
{
    return Core::At(s, pos);
}
