/*
 * Turns bytes into hexadecimal text, either in a caller's buffer or behind the text of a growing
 * string; the append form secures the room first and then lets the encoder write.
 */
#include "Zel/Os/ZelHex.h"

static const char kUpperDigits_[] = "0123456789ABCDEF";
static const char kLowerDigits_[] = "0123456789abcdef";

void ZelHexEncode(const void* bytes, size_t count, char* out, ZelBool lowerCase)
{
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    const char* digits = lowerCase ? kLowerDigits_ : kUpperDigits_;
    for (size_t i = 0; i < count; ++i)
    {
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 15];
    }
    *out = '\0';
}

ZelBool ZelHexEncodeAppend(const void* bytes, size_t count, ZelString* s, ZelBool lowerCase)
{
    if (count == 0)
        return ZEL_TRUE;
    // Keeps size + 2 * count within 0xFFFFFFFE, so the 32-bit sum below cannot wrap: with size 10,
    // count may reach 2147483642.
    if (count > (size_t)(0xFFFFFFFEu - s->size) / 2)
        return ZEL_FALSE;
    uint32_t needed = s->size + 2 * (uint32_t)count;
    if (!(s->data != NULL && s->capacity >= needed) && !ZelStringReserve(s, needed))
        return ZEL_FALSE;
    ZelHexEncode(bytes, count, s->data + s->size, lowerCase);
    ZelStringIncreaseSize(s, 2 * (uint32_t)count);
    return ZEL_TRUE;
}
