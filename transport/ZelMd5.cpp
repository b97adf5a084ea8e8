#include "transport/ZelMd5.h"

#include "transport/Platform/ZelCryptoPlatform.h"
#include "transport/ZelHashBlock_.h"

#include <string.h>

namespace {

constexpr uint32_t kSine_[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShifts_[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t Rol_(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadLittleEndian_(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void StoreLittleEndian_(uint8_t* p, uint32_t v)
{
    memcpy(p, &v, 4);
}

void Md5Block_(ZelMd5* context, const uint8_t* data, size_t length)
{
    for (size_t blocks = length / 64; blocks > 0; --blocks, data += 64)
    {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLittleEndian_(data + 4 * i);
        uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
        for (int i = 0; i < 64; ++i)
        {
            uint32_t f;
            int g;
            switch (i / 16)
            {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
            default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
            }
            uint32_t next = b + Rol_(a + f + kSine_[i] + x[g], kShifts_[i / 16][i & 3]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        context->state[0] += a;
        context->state[1] += b;
        context->state[2] += c;
        context->state[3] += d;
    }
}

} // namespace

ZelMd5* ZelMd5Construct(ZelMd5* context)
{
    context->bitCountLow = 0;
    context->bitCountHigh = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xefcdab89u;
    context->state[2] = 0x98badcfeu;
    context->state[3] = 0x10325476u;
    memset(context->block, 0, sizeof(context->block));
    context->buffered = 0;
    return context;
}

ZelMd5* ZelMd5ConstructCopy(ZelMd5* destination, const ZelMd5* source)
{
    memcpy(destination, source, sizeof(*destination));
    return destination;
}

ZelMd5* ZelMd5Assign(ZelMd5* destination, const ZelMd5* source)
{
    if (destination != source)
        memcpy(destination, source, sizeof(*destination));
    return destination;
}

void ZelMd5Destruct(ZelMd5* context)
{
    ZelCryptoWipe(context, sizeof(*context));
    context->buffered = -1;
}

ZelBool ZelMd5Update(ZelMd5* context, const void* data, uint32_t length)
{
    return ZelHashBlock_::Update(context, Md5Block_, data, length);
}

ZelBool ZelMd5Final(ZelMd5* context, uint8_t digest[ZEL_MD5_DIGEST_SIZE])
{
    if (context->buffered < 0)
        return ZEL_FALSE;
    ZelHashBlock_::Pad(context, Md5Block_);
    StoreLittleEndian_(context->block + 56, context->bitCountLow);
    StoreLittleEndian_(context->block + 60, context->bitCountHigh);
    Md5Block_(context, context->block, 64);
    for (int i = 0; i < 4; ++i)
        StoreLittleEndian_(digest + 4 * i, context->state[i]);
    context->buffered = -1;
    return ZEL_TRUE;
}

ZelBool ZelMd5Digest(const void* data, uint32_t length, uint8_t digest[ZEL_MD5_DIGEST_SIZE])
{
    ZelMd5 context;
    ZelMd5Construct(&context);
    ZelBool ok = ZelMd5Update(&context, data, length) && ZelMd5Final(&context, digest);
    ZelMd5Destruct(&context);
    return ok;
}
