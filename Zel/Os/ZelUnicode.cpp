#include "Zel/Os/ZelUnicode.h"

static bool IsValidCodePoint_(int32_t codePoint)
{
    return codePoint >= 0 && codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

uint32_t ZelUtf8EncodeCodePoint(int32_t codePoint, char* output, uint32_t room)
{
    if (!IsValidCodePoint_(codePoint))
        return 0;
    uint32_t cp = (uint32_t)codePoint;
    unsigned char bytes[4];
    uint32_t n;
    if (cp < 0x80)
    {
        bytes[0] = (unsigned char)cp;
        n = 1;
    }
    else if (cp < 0x800)
    {
        bytes[0] = (unsigned char)(0xC0 | (cp >> 6));
        bytes[1] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 2;
    }
    else if (cp < 0x10000)
    {
        bytes[0] = (unsigned char)(0xE0 | (cp >> 12));
        bytes[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 3;
    }
    else
    {
        bytes[0] = (unsigned char)(0xF0 | (cp >> 18));
        bytes[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    for (uint32_t i = 0; i < n && i < room; ++i)
        output[i] = (char)bytes[i];
    return n;
}

uint32_t ZelUtf16EncodeCodePoint(int32_t codePoint, uint16_t* output, uint32_t room)
{
    if (!IsValidCodePoint_(codePoint))
        return 0;
    if (codePoint <= 0xFFFF)
    {
        if (room > 0)
            output[0] = (uint16_t)codePoint;
        return 1;
    }
    uint32_t v = (uint32_t)codePoint - 0x10000;
    if (room > 0)
        output[0] = (uint16_t)(0xD800 | (v >> 10));
    if (room > 1)
        output[1] = (uint16_t)(0xDC00 | (v & 0x3FF));
    return 2;
}

ZelBool ZelUtf8DecodeCodePoint(const char** cursor, uint32_t available, int32_t* codePoint)
{
    const unsigned char* p = (const unsigned char*)*cursor;
    if (available == 0)
        return ZEL_FALSE;
    unsigned char lead = p[0];
    if (lead < 0x80)
    {
        *codePoint = lead;
        *cursor += 1;
        return ZEL_TRUE;
    }
    uint32_t n;
    uint32_t cp;
    unsigned char low = 0x80, high = 0xBF; /* allowed range of the second byte */
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        n = 2;
        cp = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        n = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        n = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    }
    else
        return ZEL_FALSE;
    if (available < n)
        return ZEL_FALSE;
    if (p[1] < low || p[1] > high)
        return ZEL_FALSE;
    for (uint32_t i = 1; i < n; ++i)
    {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return ZEL_FALSE;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *codePoint = (int32_t)cp;
    *cursor += n;
    return ZEL_TRUE;
}

static bool IsHighSurrogate_(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

static bool IsLowSurrogate_(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

/* A low surrogate is accepted on its own only where it cannot be the tail of a broken pair:
   first, or right after a completed pair. Encoders to UTF-8 then refuse it anyway. */
ZelBool ZelUtf16DecodeCodePoint(const uint16_t** cursor, uint32_t available, int32_t* codePoint)
{
    const uint16_t* p = *cursor;
    if (available == 0)
        return ZEL_FALSE;
    uint32_t unit = p[0];
    if (IsHighSurrogate_(unit))
    {
        if (available < 2 || !IsLowSurrogate_(p[1]))
            return ZEL_FALSE;
        *codePoint = (int32_t)((((unit & 0x3FF) + 0x40) << 10) | (p[1] & 0x3FFu));
        *cursor += 2;
        return ZEL_TRUE;
    }
    if (available >= 2 && IsLowSurrogate_(p[1]))
        return ZEL_FALSE;
    *codePoint = (int32_t)unit;
    *cursor += 1;
    return ZEL_TRUE;
}

/* Input readers: each yields the next code point, or reports the end or an error. */
enum ReadResult_
{
    READ_OK_,
    READ_END_,
    READ_ERROR_
};

struct Utf32Reader_
{
    const int32_t* p;
    ReadResult_ Next(int32_t* cp)
    {
        if (*p == 0)
            return READ_END_;
        *cp = *p++;
        return READ_OK_;
    }
};

/* Terminated inputs: the "available" count only has to reach the terminator, where the
   decoders stop because 0 is neither a continuation byte nor a surrogate. */
struct Utf8Reader_
{
    const char* p;
    const char* end;
    bool bounded; /* false: terminated input */
    ReadResult_ Next(int32_t* cp)
    {
        if (bounded ? p == end : *p == 0)
            return READ_END_;
        uint32_t available = bounded ? (uint32_t)(end - p) : 4;
        return ZelUtf8DecodeCodePoint(&p, available, cp) ? READ_OK_ : READ_ERROR_;
    }
};

struct Utf16Reader_
{
    const uint16_t* p;
    const uint16_t* end;
    bool bounded; /* false: terminated input */
    ReadResult_ Next(int32_t* cp)
    {
        if (bounded ? p == end : *p == 0)
            return READ_END_;
        uint32_t available = bounded ? (uint32_t)(end - p) : 2;
        return ZelUtf16DecodeCodePoint(&p, available, cp) ? READ_OK_ : READ_ERROR_;
    }
};

template <typename Reader>
static ZelBool ToUtf8_(Reader reader, char* output, uint32_t room, uint32_t* needed)
{
    uint32_t s = 0;
    int32_t cp;
    ReadResult_ r;
    while ((r = reader.Next(&cp)) == READ_OK_)
    {
        char bytes[4];
        uint32_t n = ZelUtf8EncodeCodePoint(cp, bytes, 4);
        if (n == 0)
        {
            r = READ_ERROR_;
            break;
        }
        for (uint32_t i = 0; i < n; ++i, ++s)
            if (room > 0 && s < room - 1)
                output[s] = bytes[i];
    }
    if (r == READ_ERROR_)
    {
        if (room > 0)
            output[0] = 0;
        return ZEL_FALSE;
    }
    if (room > 0)
        output[s < room - 1 ? s : room - 1] = 0;
    if (needed)
        *needed = s;
    return ZEL_TRUE;
}

template <typename Reader>
static ZelBool ToUtf16_(Reader reader, uint16_t* output, uint32_t room, uint32_t* needed)
{
    uint32_t s = 0;
    int32_t cp;
    ReadResult_ r;
    while ((r = reader.Next(&cp)) == READ_OK_)
    {
        uint16_t units[2];
        uint32_t n = ZelUtf16EncodeCodePoint(cp, units, 2);
        if (n == 0)
        {
            r = READ_ERROR_;
            break;
        }
        for (uint32_t i = 0; i < n; ++i, ++s)
            if (room > 0 && s < room - 1)
                output[s] = units[i];
    }
    if (r == READ_ERROR_)
    {
        if (room > 0)
            output[0] = 0;
        return ZEL_FALSE;
    }
    if (room > 0)
        output[s < room - 1 ? s : room - 1] = 0;
    if (needed)
        *needed = s;
    return ZEL_TRUE;
}

/* Validates the whole input before writing, so that invalid input leaves the buffer as it was. */
template <typename Reader>
static ZelBool ToUtf32_(Reader reader, int32_t* output, uint32_t room, uint32_t* count)
{
    Reader check = reader;
    uint32_t s = 0;
    int32_t cp;
    ReadResult_ r;
    while ((r = check.Next(&cp)) == READ_OK_)
        ++s;
    if (r == READ_ERROR_)
        return ZEL_FALSE;
    if (room > 0)
    {
        uint32_t i = 0;
        for (; i < room - 1 && reader.Next(&cp) == READ_OK_; ++i)
            output[i] = cp;
        output[i] = 0;
    }
    if (count)
        *count = s;
    return ZEL_TRUE;
}

ZelBool ZelUtf32ToUtf8(const int32_t* input, char* output, uint32_t room, uint32_t* needed)
{
    return ToUtf8_(Utf32Reader_{input}, output, room, needed);
}

ZelBool ZelUtf16ToUtf8(const uint16_t* input, char* output, uint32_t room, uint32_t* needed)
{
    return ToUtf8_(Utf16Reader_{input, NULL, false}, output, room, needed);
}

ZelBool ZelUtf8ToUtf16(const char* input, uint16_t* output, uint32_t room, uint32_t* needed)
{
    return ToUtf16_(Utf8Reader_{input, NULL, false}, output, room, needed);
}

ZelBool ZelUtf32ToUtf16(const int32_t* input, uint16_t* output, uint32_t room, uint32_t* needed)
{
    return ToUtf16_(Utf32Reader_{input}, output, room, needed);
}

ZelBool ZelUtf8ToUtf32(const char* input, int32_t* output, uint32_t room, uint32_t* count)
{
    return ToUtf32_(Utf8Reader_{input, NULL, false}, output, room, count);
}

ZelBool ZelUtf16ToUtf32(const uint16_t* input, int32_t* output, uint32_t room, uint32_t* count)
{
    return ToUtf32_(Utf16Reader_{input, NULL, false}, output, room, count);
}

ZelBool ZelUtf8LenToUtf32(const char* input, uint32_t length, int32_t* output, uint32_t room, uint32_t* count)
{
    return ToUtf32_(Utf8Reader_{input, input + length, true}, output, room, count);
}

ZelBool ZelUtf16LenToUtf32(const uint16_t* input, uint32_t length, int32_t* output, uint32_t room,
                           uint32_t* count)
{
    return ToUtf32_(Utf16Reader_{input, input + length, true}, output, room, count);
}

ZelBool ZelUtf8Encode(const int32_t* codePoints, char* buffer, uint32_t size, uint32_t* count)
{
    return ZelUtf32ToUtf8(codePoints, buffer, size, count);
}
