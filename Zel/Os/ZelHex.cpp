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
