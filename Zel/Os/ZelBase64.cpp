#include "Zel/Os/ZelBase64.h"

static const char kStandardAlphabet_[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char kUrlSafeAlphabet_[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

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
    for (; count - i >= 3; i += 3)
    {
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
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

ZelBool ZelBase64Decode(const char* text, uint8_t* out, uint32_t* outCount)
{
    /* Each character is read only after the one before it proved not to be the NUL, and a group is
       checked whole before any of its bytes is stored, so malformed text can neither read past its end
       nor write past 3 × (length / 4). */
    uint8_t* o = out;
    const char* p = text;
    while (*p != '\0')
    {
        uint8_t a, b, c, d;
        if (ZelBase64DecodeChar_(p[0], &a) != 0 || ZelBase64DecodeChar_(p[1], &b) != 0)
            return ZEL_FALSE;
        int kindC = ZelBase64DecodeChar_(p[2], &c);
        if (kindC == 2)
            return ZEL_FALSE;
        int kindD = ZelBase64DecodeChar_(p[3], &d);
        if (kindD == 2)
            return ZEL_FALSE;
        if (kindC == 1)
        {
            if (kindD != 1 || p[4] != '\0')
                return ZEL_FALSE;
            *o++ = (uint8_t)(a << 2 | b >> 4);
            break;
        }
        if (kindD == 1)
        {
            if (p[4] != '\0')
                return ZEL_FALSE;
            *o++ = (uint8_t)(a << 2 | b >> 4);
            *o++ = (uint8_t)(b << 4 | c >> 2);
            break;
        }
        *o++ = (uint8_t)(a << 2 | b >> 4);
        *o++ = (uint8_t)(b << 4 | c >> 2);
        *o++ = (uint8_t)(c << 6 | d);
        p += 4;
    }
    if (outCount)
        *outCount = (uint32_t)(o - out);
    return ZEL_TRUE;
}
