/*
 * Provides bounded copy, append, compare and format helpers for byte, 16-bit and 32-bit text.
 * ZelCStrCopy, ZelCStrConcat and their 32-bit counterparts return the length the full result
 * needs, so a return value of at least room reveals truncation. Case changes affect ASCII letters
 * alone and ignore the locale. The number parsers detect range errors through errno, which they
 * clear before and after the conversion.
 */
#include "Zel/Os/ZelCStr.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int ZelMemCompare(const void* a, const void* b, size_t n)
{
    int r = memcmp(a, b, n);
    // memcmp promises only a sign, so the result is narrowed to exactly -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

const void* ZelMemFind(const void* haystack, size_t haystackLength, const void* needle, size_t needleLength)
{
    // An empty needle matches at the start, even in an empty haystack.
    if (needleLength == 0)
        return haystack;
    if (needleLength > haystackLength)
        return NULL;
    return memmem(haystack, haystackLength, needle, needleLength);
}

static unsigned char FoldLower_(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

int ZelCStrCompareNoCase(const char* a, const char* b)
{
    // Read as unsigned so that bytes from 0x80 up sort after ASCII even where char is signed.
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (;; ++x, ++y)
    {
        unsigned char cx = FoldLower_(*x);
        unsigned char cy = FoldLower_(*y);
        if (cx != cy)
            return (int)cx - (int)cy;
        if (cx == 0)
            return 0;
    }
}

uint32_t ZelCStrCopy(char* destination, const char* source, uint32_t room)
{
    size_t length = strlen(source);
    if (room > 0)
    {
        // One unit is kept for the terminator: "hello" with room 4 stores "hel" and returns 5.
        size_t n = length < room - 1 ? length : room - 1;
        memcpy(destination, source, n);
        destination[n] = 0;
    }
    return (uint32_t)length;
}

uint32_t ZelCStrConcat(char* destination, const char* source, uint32_t room)
{
    size_t sourceLength = strlen(source);
    const char* end = (const char*)memchr(destination, 0, room);
    // With no terminator inside room there is no end to append at, so the destination stays
    // untouched and counts as full.
    if (end == NULL)
        return (uint32_t)(room + sourceLength);
    size_t used = (size_t)(end - destination);
    // Appending "cdef" to "ab" with room 5 copies two characters, leaves "abcd" and returns 6.
    size_t n = sourceLength < room - 1 - used ? sourceLength : room - 1 - used;
    memcpy(destination + used, source, n);
    destination[used + n] = 0;
    return (uint32_t)(used + sourceLength);
}

void ZelCStrCopyFromWide(char* destination, const uint16_t* source, uint32_t room)
{
    if (room == 0)
        return;
    uint32_t i = 0;
    // Each unit outside ASCII becomes one '?', so a surrogate pair gives two.
    for (; source[i] != 0 && i < room - 1; ++i)
        destination[i] = source[i] < 0x80 ? (char)source[i] : '?';
    destination[i] = 0;
}

char* ZelCStrToUpper(char* text)
{
    for (char* p = text; *p; ++p)
        *p = ZelCharToUpper(*p);
    return text;
}

char* ZelCStrToLower(char* text)
{
    for (char* p = text; *p; ++p)
        *p = ZelCharToLower(*p);
    return text;
}

char ZelCharToUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - ('a' - 'A')) : c;
}

char ZelCharToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c;
}

float ZelCStrToFloat32(const char* text, char** end, ZelBool* rangeError)
{
    // A successful strtof leaves errno alone, so an older ERANGE would pass for an error of this
    // call.
    errno = 0;
    float value = strtof(text, end);
    if (rangeError)
        *rangeError = errno == ERANGE;
    // The caller finds errno at zero afterwards, not at its earlier value.
    errno = 0;
    return value;
}

double ZelCStrToFloat64(const char* text, char** end, ZelBool* rangeError)
{
    errno = 0;
    double value = strtod(text, end);
    if (rangeError)
        *rangeError = errno == ERANGE;
    errno = 0;
    return value;
}

int ZelCStrPrintf(char* buffer, uint32_t room, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = ZelCStrVPrintf(buffer, room, format, args);
    va_end(args);
    return length;
}

/* The C library formatter knows 'z' and reports the full length itself, so no format rewriting
   and no second measuring pass are needed here. */
int ZelCStrVPrintf(char* buffer, uint32_t room, const char* format, va_list args)
{
    // vsnprintf accepts a NULL buffer with size 0 and still returns the full length.
    int length = vsnprintf(room > 0 ? buffer : NULL, room, format, args);
    // After a formatting error the buffer's content cannot be relied on, so it becomes an empty
    // string.
    if (length < 0 && room > 0)
        buffer[0] = 0;
    return length;
}

// No terminator is added; a caller that wants one puts it as a character of its own.
void ZelCStrPutChar_(char* buffer, uint32_t room, uint32_t* position, char c)
{
    if (*position < room)
        buffer[*position] = c;
    ++*position;
}

void ZelUtf16PutUnit_(uint16_t* buffer, uint32_t room, uint32_t* position, uint16_t unit)
{
    if (*position < room)
        buffer[*position] = unit;
    ++*position;
}

uint32_t ZelUtf32CStrLength(const int32_t* text)
{
    uint32_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

uint32_t ZelUtf32CStrCopy(int32_t* destination, const int32_t* source, uint32_t room)
{
    uint32_t length = ZelUtf32CStrLength(source);
    if (room > 0)
    {
        uint32_t n = length < room - 1 ? length : room - 1;
        // n counts units while memcpy counts bytes.
        memcpy(destination, source, n * sizeof(int32_t));
        destination[n] = 0;
    }
    return length;
}

uint32_t ZelUtf32CStrConcat(int32_t* destination, const int32_t* source, uint32_t room)
{
    uint32_t sourceLength = ZelUtf32CStrLength(source);
    uint32_t used = 0;
    while (used < room && destination[used] != 0)
        ++used;
    // Reached when no terminator lies within room, and also for room 0; nothing is written in
    // either case.
    if (used == room)
        return room + sourceLength;
    uint32_t n = sourceLength < room - 1 - used ? sourceLength : room - 1 - used;
    memcpy(destination + used, source, n * sizeof(int32_t));
    destination[used + n] = 0;
    return used + sourceLength;
}

int ZelUtf32CStrCompare(const int32_t* a, const int32_t* b)
{
    for (;; ++a, ++b)
    {
        // The end sorts before every other unit, negative ones included, which a plain comparison
        // with 0 would put first.
        if (*a == 0 || *b == 0)
            return *a == *b ? 0 : (*a == 0 ? -1 : 1);
        if (*a != *b)
            return *a < *b ? -1 : 1;
    }
}
