#include "Zel/Os/ZelString.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelStringCore_.h"
#include "Zel/Os/ZelUnicode.h"

#include <stdio.h>
#include <string.h>

namespace Core = ZelStringCore_;

static bool Owns_(const ZelString* s)
{
    return Core::Owns(s);
}

static bool AboveMax_(const ZelString* s, uint64_t n)
{
    return Core::AboveMax(s, n);
}

static void Terminate_(ZelString* s)
{
    Core::Terminate(s);
}

/* Callers have checked pos and cut n. Only an append formats straight into the block: formatting
   over text that a failed growth must keep would lose it. */
static ZelString* ReplaceFormatted_(ZelString* s, uint32_t pos, uint32_t n, const char* format, va_list args)
{
    uint32_t tail = s->size - pos - n;
    bool direct = tail == 0 && n == 0 && Owns_(s);
    uint64_t room = direct ? s->capacity - pos : 0;
    va_list again;
    va_copy(again, args);
    int length = direct ? ZelCStrVPrintf(s->data + pos, s->capacity - pos + 1, format, args)
                        : vsnprintf(NULL, 0, format, args);
    if (length < 0)
    {
        Terminate_(s);
        va_end(again);
        return NULL;
    }
    uint64_t newSize = (uint64_t)s->size - n + (uint64_t)length;
    if ((uint64_t)length > room)
    {
        if (direct)
            s->data[s->size] = 0;
        if (tail == 0 && Owns_(s) && newSize <= s->capacity)
        {
            vsnprintf(s->data + pos, (size_t)length + 1, format, again);
        }
        else
        {
            if (AboveMax_(s, newSize))
            {
                va_end(again);
                return NULL;
            }
            uint64_t capacity = s->capacity;
            capacity = (capacity < newSize && newSize < 2 * capacity) ? 2 * capacity : newSize;
            char* block = Core::AllocateBlock(s, capacity);
            if (block == NULL)
            {
                va_end(again);
                return NULL;
            }
            if (pos > 0)
                memcpy(block, s->data, pos);
            vsnprintf(block + pos, (size_t)length + 1, format, again);
            if (tail > 0)
                memcpy(block + pos + length, s->data + pos + n, tail);
            Core::Install(s, block, capacity);
        }
    }
    else if (length == 0 && n != 0 && tail != 0)
    {
        memmove(s->data + pos, s->data + pos + n, tail);
    }
    va_end(again);
    s->size = (uint32_t)newSize;
    Terminate_(s);
    return s;
}

/* Construction */

ZelString* ZelStringConstructDefault(ZelString* s, ZelAllocator* allocator)
{
    Core::ConstructDefault(s, allocator);
    return s;
}

ZelString* ZelStringConstructCStr(ZelString* s, const char* text, ZelAllocator* allocator)
{
    if (s == NULL)
        return NULL;
    if (text == NULL)
    {
        Core::ConstructDefault(s, NULL);
        return NULL;
    }
    return ZelStringConstructCStrLen(s, text, (uint32_t)strlen(text), allocator);
}

ZelString* ZelStringConstructCStrLen(ZelString* s, const char* bytes, uint32_t length, ZelAllocator* allocator)
{
    ZelStringConstructDefault(s, allocator);
    if (length > 0 && Core::Assign(s, bytes, length) == NULL)
        return Core::FailConstruct(s);
    return s;
}

ZelString* ZelStringConstructRange(ZelString* s, const char* begin, const char* end, ZelAllocator* allocator)
{
    return ZelStringConstructCStrLen(s, begin, (uint32_t)(end - begin), allocator);
}

ZelString* ZelStringConstructSubstring(ZelString* s, const ZelString* other, uint32_t pos, uint32_t n,
                                       ZelAllocator* allocator)
{
    if (pos > other->size)
    {
        s->allocator = NULL;
        return NULL;
    }
    uint32_t available = other->size - pos;
    return ZelStringConstructCStrLen(s, ZelStringCStr(other) + pos, n < available ? n : available, allocator);
}

ZelString* ZelStringConstructCopy(ZelString* s, const ZelString* other)
{
    return ZelStringConstructCStrLen(s, ZelStringCStr(other), other->size, other->allocator);
}

ZelString* ZelStringConstructFormatted(ZelString* s, ZelAllocator* allocator, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString* result = ZelStringConstructFormattedV(s, format, args, allocator);
    va_end(args);
    return result;
}

ZelString* ZelStringConstructFormattedV(ZelString* s, const char* format, va_list args, ZelAllocator* allocator)
{
    ZelStringConstructDefault(s, allocator);
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(NULL, 0, format, measure);
    va_end(measure);
    if (length < 0 || AboveMax_(s, (uint64_t)length))
        return Core::FailConstruct(s);
    if (length == 0)
        return s;
    char* block = Core::AllocateBlock(s, (uint64_t)length);
    if (block == NULL)
        return Core::FailConstruct(s);
    vsnprintf(block, (size_t)length + 1, format, args);
    s->data = block;
    s->size = (uint32_t)length;
    s->capacity = (uint32_t)length;
    return s;
}

ZelString* ZelStringConstructUtf16(ZelString* s, const uint16_t* text, ZelAllocator* allocator)
{
    ZelStringConstructDefault(s, allocator);
    if (ZelStringAssignUtf16(s, text) == NULL)
        return Core::FailConstruct(s);
    return s;
}

ZelString* ZelStringConstructUtf32(ZelString* s, const int32_t* text, ZelAllocator* allocator)
{
    ZelStringConstructDefault(s, allocator);
    if (ZelStringAssignUtf32(s, text) == NULL)
        return Core::FailConstruct(s);
    return s;
}

ZelString* ZelStringConstructInBuffer(ZelString* s, char* buffer, uint32_t length, uint32_t bufferSize,
                                      ZelAllocator* allocator)
{
    /* A length without room for the terminator would write past the caller's buffer. */
    if (buffer == NULL || bufferSize == 0 || length >= bufferSize)
    {
        s->allocator = NULL;
        return NULL;
    }
    if (buffer[length] != 0)
        buffer[length] = 0;
    s->allocator = allocator;
    s->data = buffer;
    s->size = length;
    s->capacity = bufferSize - 1;
    return s;
}

void ZelStringDestruct(ZelString* s)
{
    if (s == NULL)
        return;
    Core::Destruct(s);
}

/* Assign */

ZelString* ZelStringAssign(ZelString* s, const ZelString* other)
{
    if (s == other)
        return s;
    return Core::Assign(s, ZelStringCStr(other), other->size);
}

ZelString* ZelStringAssignChar(ZelString* s, char c)
{
    return Core::Assign(s, &c, 1);
}

ZelString* ZelStringAssignSubstring(ZelString* s, const ZelString* other, uint32_t pos, uint32_t n)
{
    if (pos > other->size)
        return NULL;
    uint32_t available = other->size - pos;
    return Core::Assign(s, ZelStringCStr(other) + pos, n < available ? n : available);
}

ZelString* ZelStringAssignCStr(ZelString* s, const char* text)
{
    return Core::Assign(s, text, (uint32_t)strlen(text));
}

ZelString* ZelStringAssignCStrLen(ZelString* s, const char* bytes, uint32_t length)
{
    return Core::Assign(s, bytes, length);
}

ZelString* ZelStringAssignRange(ZelString* s, const char* begin, const char* end)
{
    return Core::Assign(s, begin, (uint32_t)(end - begin));
}

ZelString* ZelStringAssignFormatted(ZelString* s, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString* result = ZelStringAssignFormattedV(s, format, args);
    va_end(args);
    return result;
}

ZelString* ZelStringAssignFormattedV(ZelString* s, const char* format, va_list args)
{
    return ReplaceFormatted_(s, 0, s->size, format, args);
}

/* Unicode sources. An assign converts straight into the block only when the input cannot need more
   than the block holds, so that a failed growth still leaves the old text. */

typedef ZelBool (*ToUtf8Func_)(const void* input, char* output, uint32_t room, uint32_t* needed);

static ZelBool Utf16ToUtf8_(const void* input, char* output, uint32_t room, uint32_t* needed)
{
    return ZelUtf16ToUtf8((const uint16_t*)input, output, room, needed);
}

static ZelBool Utf32ToUtf8_(const void* input, char* output, uint32_t room, uint32_t* needed)
{
    return ZelUtf32ToUtf8((const int32_t*)input, output, room, needed);
}

static uint64_t Utf16Units_(const uint16_t* text)
{
    uint64_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

static ZelString* AssignConverted_(ZelString* s, const void* input, uint64_t worstCase, ToUtf8Func_ convert)
{
    uint32_t needed = 0;
    if (Owns_(s) && worstCase <= s->capacity)
    {
        if (!convert(input, s->data, s->capacity + 1, &needed))
        {
            s->size = 0;
            return NULL;
        }
        s->size = needed;
        return s;
    }
    if (!convert(input, NULL, 0, &needed))
    {
        s->size = 0;
        Terminate_(s);
        return NULL;
    }
    if (needed == 0)
    {
        s->size = 0;
        Terminate_(s);
        return s;
    }
    if (!(Owns_(s) && needed <= s->capacity) && !ZelStringReserve(s, needed))
        return NULL;
    convert(input, s->data, s->capacity + 1, &needed);
    s->size = needed;
    return s;
}

static ZelString* AppendConverted_(ZelString* s, const void* input, ToUtf8Func_ convert)
{
    uint32_t needed = 0;
    uint32_t room = Owns_(s) ? s->capacity - s->size + 1 : 0;
    if (!convert(input, room ? s->data + s->size : NULL, room, &needed))
        return NULL;
    if (needed == 0)
        return s;
    if (needed >= room)
    {
        if (room > 0)
            s->data[s->size] = 0;
        if (AboveMax_(s, (uint64_t)s->size + needed) || !ZelStringReserve(s, s->size + needed))
            return NULL;
        convert(input, s->data + s->size, s->capacity - s->size + 1, &needed);
    }
    s->size += needed;
    return s;
}

ZelString* ZelStringAssignUtf16(ZelString* s, const uint16_t* text)
{
    return AssignConverted_(s, text, Utf16Units_(text) * 3, Utf16ToUtf8_);
}

ZelString* ZelStringAssignUtf32(ZelString* s, const int32_t* text)
{
    return AssignConverted_(s, text, (uint64_t)ZelUtf32CStrLength(text) * 4, Utf32ToUtf8_);
}

/* Append */

ZelString* ZelStringAppend(ZelString* s, const ZelString* other)
{
    return Core::Append(s, ZelStringCStr(other), other->size);
}

ZelString* ZelStringAppendChar(ZelString* s, char c)
{
    return Core::Append(s, &c, 1);
}

ZelString* ZelStringAppendChars(ZelString* s, uint32_t n, char c)
{
    return Core::AppendFill(s, n, c);
}

ZelString* ZelStringAppendSubstring(ZelString* s, const ZelString* other, uint32_t pos, uint32_t n)
{
    if (pos > other->size)
        return NULL;
    uint32_t available = other->size - pos;
    return Core::Append(s, ZelStringCStr(other) + pos, n < available ? n : available);
}

ZelString* ZelStringAppendCStr(ZelString* s, const char* text)
{
    return Core::Append(s, text, (uint32_t)strlen(text));
}

ZelString* ZelStringAppendCStrLen(ZelString* s, const char* bytes, uint32_t length)
{
    return Core::Append(s, bytes, length);
}

ZelString* ZelStringAppendRange(ZelString* s, const char* begin, const char* end)
{
    return Core::Append(s, begin, (uint32_t)(end - begin));
}

ZelString* ZelStringAppendUtf16(ZelString* s, const uint16_t* text)
{
    return AppendConverted_(s, text, Utf16ToUtf8_);
}

ZelString* ZelStringAppendUtf32(ZelString* s, const int32_t* text)
{
    return AppendConverted_(s, text, Utf32ToUtf8_);
}

ZelString* ZelStringAppendFormatted(ZelString* s, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString* result = ZelStringAppendFormattedV(s, format, args);
    va_end(args);
    return result;
}

ZelString* ZelStringAppendFormattedV(ZelString* s, const char* format, va_list args)
{
    return ReplaceFormatted_(s, s->size, 0, format, args);
}

/* Insert */


ZelString* ZelStringInsert(ZelString* s, uint32_t pos, const ZelString* other)
{
    return ZelStringReplaceCStrLen(s, pos, 0, ZelStringCStr(other), other->size);
}

ZelString* ZelStringInsertChar(ZelString* s, uint32_t pos, char c)
{
    return ZelStringReplaceCStrLen(s, pos, 0, &c, 1);
}

ZelString* ZelStringInsertSubstring(ZelString* s, uint32_t pos, const ZelString* other, uint32_t opos, uint32_t n)
{
    return ZelStringReplaceSubstring(s, pos, 0, other, opos, n);
}

ZelString* ZelStringInsertCStr(ZelString* s, uint32_t pos, const char* text)
{
    return ZelStringReplaceCStrLen(s, pos, 0, text, (uint32_t)strlen(text));
}

ZelString* ZelStringInsertCStrLen(ZelString* s, uint32_t pos, const char* bytes, uint32_t length)
{
    return ZelStringReplaceCStrLen(s, pos, 0, bytes, length);
}

ZelString* ZelStringInsertFormatted(ZelString* s, uint32_t pos, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString* result = ZelStringInsertFormattedV(s, pos, format, args);
    va_end(args);
    return result;
}

ZelString* ZelStringInsertFormattedV(ZelString* s, uint32_t pos, const char* format, va_list args)
{
    return ZelStringReplaceFormattedV(s, pos, 0, format, args);
}

char* ZelStringInsertCharIter(ZelString* s, char* at, const char* c)
{
    uint32_t pos = Core::Offset(s, at);
    char value = *c; /* may point into the text that is about to move */
    if (Core::Replace(s, pos, 0, &value, 1) == NULL)
        return NULL;
    return s->data + pos;
}

ZelBool ZelStringInsertRangeIter(ZelString* s, char* at, const char* begin, const char* end)
{
    return Core::Replace(s, Core::Offset(s, at), 0, begin, (uint32_t)(end - begin)) != NULL;
}

/* Replace */

ZelString* ZelStringReplace(ZelString* s, uint32_t pos, uint32_t n, const ZelString* other)
{
    return ZelStringReplaceCStrLen(s, pos, n, ZelStringCStr(other), other->size);
}

ZelString* ZelStringReplaceChar(ZelString* s, uint32_t pos, uint32_t n, char c)
{
    return ZelStringReplaceCStrLen(s, pos, n, &c, 1);
}

ZelString* ZelStringReplaceSubstring(ZelString* s, uint32_t pos, uint32_t n, const ZelString* other, uint32_t opos,
                                     uint32_t on)
{
    if (opos > other->size)
        return NULL;
    uint32_t available = other->size - opos;
    return ZelStringReplaceCStrLen(s, pos, n, ZelStringCStr(other) + opos, on < available ? on : available);
}

ZelString* ZelStringReplaceCStr(ZelString* s, uint32_t pos, uint32_t n, const char* text)
{
    return ZelStringReplaceCStrLen(s, pos, n, text, (uint32_t)strlen(text));
}

ZelString* ZelStringReplaceCStrLen(ZelString* s, uint32_t pos, uint32_t n, const char* bytes, uint32_t length)
{
    return Core::ReplaceAt(s, pos, n, bytes, length);
}

ZelString* ZelStringReplaceFormatted(ZelString* s, uint32_t pos, uint32_t n, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString* result = ZelStringReplaceFormattedV(s, pos, n, format, args);
    va_end(args);
    return result;
}

ZelString* ZelStringReplaceFormattedV(ZelString* s, uint32_t pos, uint32_t n, const char* format, va_list args)
{
    if (pos > s->size)
        return NULL;
    if (n > s->size - pos)
        n = s->size - pos;
    return ReplaceFormatted_(s, pos, n, format, args);
}

ZelString* ZelStringReplaceRangeIter(ZelString* s, char* first, char* last, const char* begin, const char* end)
{
    return Core::Replace(s, Core::Offset(s, first), (uint32_t)(last - first), begin, (uint32_t)(end - begin));
}

/* Erasing and sizing */

ZelString* ZelStringErase(ZelString* s, uint32_t pos, uint32_t n)
{
    return Core::EraseAt(s, pos, n);
}

char* ZelStringEraseIter(ZelString* s, char* at)
{
    uint32_t pos = Core::Offset(s, at);
    Core::Erase(s, pos, 1);
    return s->data + pos;
}

char* ZelStringEraseRangeIter(ZelString* s, char* first, char* last)
{
    uint32_t pos = Core::Offset(s, first);
    Core::Erase(s, pos, (uint32_t)(last - first));
    return s->data ? s->data + pos : NULL;
}

char* ZelStringClear(ZelString* s)
{
    s->size = 0;
    Terminate_(s);
    return s->data;
}

ZelBool ZelStringResize(ZelString* s, uint32_t n, const char* fill)
{
    return Core::Resize(s, n, *fill);
}

ZelBool ZelStringReserve(ZelString* s, uint32_t n)
{
    return Core::Reserve(s, n);
}

void ZelStringIncreaseSize(ZelString* s, uint32_t n)
{
    Core::IncreaseSize(s, n);
}

ZelBool ZelStringSwap(ZelString* s, ZelString* other)
{
    return Core::Swap(s, other);
}

/* Access, comparison, search */

char* ZelStringAt(ZelString* s, uint32_t pos)
{
    return Core::At(s, pos);
}

ZelBool ZelStringEqual(const ZelString* s, const ZelString* other)
{
    return ZelStringEqualCStrLen(s, ZelStringCStr(other), other->size);
}

ZelBool ZelStringEqualCStr(const ZelString* s, const char* text)
{
    return ZelStringEqualCStrLen(s, text, (uint32_t)strlen(text));
}

ZelBool ZelStringEqualCStrLen(const ZelString* s, const char* bytes, uint32_t length)
{
    return Core::Equal(s, bytes, length);
}

int32_t ZelStringCompare(const ZelString* s, const ZelString* other)
{
    return ZelStringCompareCStrLen(s, ZelStringCStr(other), other->size);
}

int32_t ZelStringCompareCStr(const ZelString* s, const char* text)
{
    return ZelStringCompareCStrLen(s, text, (uint32_t)strlen(text));
}

int32_t ZelStringCompareCStrLen(const ZelString* s, const char* bytes, uint32_t length)
{
    return Core::Compare(s, bytes, length);
}

uint32_t ZelStringFind(const ZelString* s, const ZelString* needle)
{
    return ZelStringFindCStrLen(s, ZelStringCStr(needle), needle->size);
}

uint32_t ZelStringFindCStr(const ZelString* s, const char* needle)
{
    return ZelStringFindCStrLen(s, needle, (uint32_t)strlen(needle));
}

uint32_t ZelStringFindCStrLen(const ZelString* s, const char* needle, uint32_t length)
{
    const char* text = ZelStringCStr(s);
    const char* found = (const char*)ZelMemFind(text, s->size, needle, length);
    return found ? (uint32_t)(found - text) : ZEL_STRING_NPOS;
}


uint32_t ZelStringFindFirstOfChar(const ZelString* s, uint32_t pos, char c)
{
    return ZelStringFindFirstOfCStrLen(s, pos, &c, 1);
}

uint32_t ZelStringFindFirstNotOfChar(const ZelString* s, uint32_t pos, char c)
{
    return ZelStringFindFirstNotOfCStrLen(s, pos, &c, 1);
}

uint32_t ZelStringFindFirstOf(const ZelString* s, uint32_t pos, const ZelString* set)
{
    return ZelStringFindFirstOfCStrLen(s, pos, ZelStringCStr(set), set->size);
}

uint32_t ZelStringFindFirstOfCStrLen(const ZelString* s, uint32_t pos, const char* set, uint32_t length)
{
    return Core::FindFirst(s, pos, set, length, true);
}

uint32_t ZelStringFindFirstNotOf(const ZelString* s, uint32_t pos, const ZelString* set)
{
    return ZelStringFindFirstNotOfCStrLen(s, pos, ZelStringCStr(set), set->size);
}

uint32_t ZelStringFindFirstNotOfCStrLen(const ZelString* s, uint32_t pos, const char* set, uint32_t length)
{
    return Core::FindFirst(s, pos, set, length, false);
}

uint32_t ZelStringFindLastOfChar(const ZelString* s, uint32_t pos, char c)
{
    return ZelStringFindLastOfCStrLen(s, pos, &c, 1);
}

uint32_t ZelStringFindLastNotOfChar(const ZelString* s, uint32_t pos, char c)
{
    return ZelStringFindLastNotOfCStrLen(s, pos, &c, 1);
}

uint32_t ZelStringFindLastOfCStrLen(const ZelString* s, uint32_t pos, const char* set, uint32_t length)
{
    return Core::FindLast(s, pos, set, length, true);
}

uint32_t ZelStringFindLastNotOfCStrLen(const ZelString* s, uint32_t pos, const char* set, uint32_t length)
{
    return Core::FindLast(s, pos, set, length, false);
}

uint32_t ZelStringHash(const ZelString* s)
{
    uint32_t h = 0;
    for (uint32_t i = 0; i < s->size; ++i)
        h = h * 33 + (uint32_t)(int32_t)(signed char)s->data[i];
    return h;
}

ZelBool ZelStringToUtf16(const ZelString* s, uint16_t* buffer, uint32_t length, uint32_t* needed)
{
    return ZelUtf8ToUtf16(ZelStringCStr(s), buffer, length, needed);
}
