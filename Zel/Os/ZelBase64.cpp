/*
 * Converts bytes to padded Base64 text and back, in raw buffers or behind the text of a ZelString.
 * Encoding picks one of two alphabets, while decoding looks each character up in a table built at
 * compile time from the standard one. Both decoding entry points share DecodeN_, which takes the
 * text in groups of four. The append forms reserve the worst-case room first, write straight into
 * the string's storage and raise its size only after success.
 */
#include "Zel/Os/ZelBase64.h"

#include <string.h>

static constexpr char kStandardAlphabet_[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static constexpr char kUrlSafeAlphabet_[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Both markers lie above 63, so a single comparison with 64 tells them from a six-bit value.
enum
{
    kPad_ = 254,
    kInvalid_ = 255
};

struct ZelBase64DecodeTable_
{
    uint8_t value[256];
};

static constexpr ZelBase64DecodeTable_ MakeDecodeTable_()
{
    ZelBase64DecodeTable_ t{};
    for (int i = 0; i < 256; ++i)
        t.value[i] = kInvalid_;
    for (int i = 0; i < 64; ++i)
        t.value[static_cast<uint8_t>(kStandardAlphabet_[i])] = static_cast<uint8_t>(i);
    t.value[static_cast<uint8_t>('=')] = kPad_;
    return t;
}

static constexpr ZelBase64DecodeTable_ kDecodeTable_ = MakeDecodeTable_();

size_t ZelBase64Encode(const void* bytes, size_t count, char* out, ZelBool urlSafe)
{
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    const char* alphabet = urlSafe ? kUrlSafeAlphabet_ : kStandardAlphabet_;
    char* o = out;
    size_t i = 0;
    // Written as a difference because i never passes count, whereas i + 3 could wrap for a huge
    // count.
    for (; count - i >= 3; i += 3)
    {
        // The bytes 77, 97, 110 ("Man") split into the six-bit values 19, 22, 5, 46, which spell
        // "TWFu".
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // A single left-over byte fills two characters: 77 gives 19 and 16, written "TQ==".
    if (count - i == 1)
    {
        *o++ = alphabet[in[i] >> 2];
        *o++ = alphabet[(in[i] & 3) << 4];
        *o++ = '=';
        *o++ = '=';
    }
    else if (count - i == 2)
    {
        *o++ = alphabet[in[i] >> 2];
        *o++ = alphabet[(in[i] & 3) << 4 | in[i + 1] >> 4];
        *o++ = alphabet[(in[i + 1] & 15) << 2];
        *o++ = '=';
    }
    *o = '\0';
    return (size_t)(o - out);
}

/* 0 for an alphabet character, 1 for the pad, 2 for anything else. */
static int ZelBase64DecodeChar_(char c, uint8_t* value)
{
    *value = kDecodeTable_.value[static_cast<uint8_t>(c)];
    if (*value < 64)
        return 0;
    return *value == kPad_ ? 1 : 2;
}

/* Positions at or past the length read as the end of the text. */
static char CharAt_(const char* text, size_t length, size_t i)
{
    return i < length ? text[i] : '\0';
}

static ZelBool DecodeN_(const char* text, size_t length, uint8_t* out, uint32_t* outCount)
{
    /* Each character is read only after the one before it proved not to be the end, and a group is
       checked whole before any of its bytes is stored, so malformed text can neither read past its end
       nor write past 3 × (length / 4). */
    uint8_t* o = out;
    for (size_t i = 0; CharAt_(text, length, i) != '\0'; i += 4)
    {
        uint8_t a, b, c, d;
        if (ZelBase64DecodeChar_(text[i], &a) != 0 || ZelBase64DecodeChar_(CharAt_(text, length, i + 1), &b) != 0)
            return ZEL_FALSE;
        int kindC = ZelBase64DecodeChar_(CharAt_(text, length, i + 2), &c);
        if (kindC == 2)
            return ZEL_FALSE;
        int kindD = ZelBase64DecodeChar_(CharAt_(text, length, i + 3), &d);
        if (kindD == 2)
            return ZEL_FALSE;
        // None of the four characters was the end, which is what allows this look one past the
        // group.
        bool last = CharAt_(text, length, i + 4) == '\0';
        if (kindC == 1)
        {
            // A pad in third place needs another in fourth and then the end of the text: "TQ=="
            // gives the byte 77, while "TQ=A" and "TQ==TQ==" are refused.
            if (kindD != 1 || !last)
                return ZEL_FALSE;
            *o++ = (uint8_t)(a << 2 | b >> 4);
            break;
        }
        if (kindD == 1)
        {
            if (!last)
                return ZEL_FALSE;
            *o++ = (uint8_t)(a << 2 | b >> 4);
            *o++ = (uint8_t)(b << 4 | c >> 2);
            break;
        }
        *o++ = (uint8_t)(a << 2 | b >> 4);
        *o++ = (uint8_t)(b << 4 | c >> 2);
        *o++ = (uint8_t)(c << 6 | d);
    }
    if (outCount)
        *outCount = (uint32_t)(o - out);
    return ZEL_TRUE;
}

ZelBool ZelBase64Decode(const char* text, uint8_t* out, uint32_t* outCount)
{
    return DecodeN_(text, strlen(text), out, outCount);
}

/* Room for extra bytes behind the text, or false when the total does not fit a string. */
static ZelBool ReserveBehind_(ZelString* s, size_t extra)
{
    // Compared with the remainder, since the 32-bit sum below could otherwise wrap to a small
    // number.
    if (extra > (size_t)0xFFFFFFFEu - s->size)
        return ZEL_FALSE;
    uint32_t needed = s->size + (uint32_t)extra;
    // A string without storage goes to ZelStringReserve whatever its capacity says, because the
    // callers write through data next.
    return (s->data != NULL && s->capacity >= needed) || ZelStringReserve(s, needed);
}

ZelBool ZelBase64EncodeAppend(const void* bytes, size_t count, ZelString* s, ZelBool urlSafe)
{
    if (count == 0)
        return ZEL_TRUE;
    // The limit on count keeps the multiplication in ZelBase64EncodedLength from overflowing.
    if (count > SIZE_MAX / 2 || !ReserveBehind_(s, ZelBase64EncodedLength(count)))
        return ZEL_FALSE;
    size_t n = ZelBase64Encode(bytes, count, s->data + s->size, urlSafe);
    ZelStringIncreaseSize(s, (uint32_t)n);
    return ZEL_TRUE;
}

ZelBool ZelBase64DecodeAppend(const char* text, size_t length, ZelString* s)
{
    size_t bound = ZelBase64DecodedMaxLength(length);
    // Fewer than four characters are either empty text, which succeeds, or a broken group, which
    // fails before any store, so a NULL output is enough.
    if (bound == 0)
        return DecodeN_(text, length, NULL, NULL);
    if (!ReserveBehind_(s, bound))
        return ZEL_FALSE;
    uint32_t count = 0;
    if (!DecodeN_(text, length, reinterpret_cast<uint8_t*>(s->data + s->size), &count))
    {
        // A group decoded before the failure may have overwritten the terminator at the old size.
        s->data[s->size] = '\0';
        return ZEL_FALSE;
    }
    ZelStringIncreaseSize(s, count);
    return ZEL_TRUE;
}
