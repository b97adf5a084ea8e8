#ifndef TRANSPORT_ZELHASHBLOCK__H
#define TRANSPORT_ZELHASHBLOCK__H

/* The 64-byte block buffering and padding shared by the Merkle-Damgard hashes (MD5, SHA-1).
   Private to those modules: C is a context {bitCountLow, bitCountHigh, state, block[64],
   buffered}, buffered -1 once finished; Block compresses whole 64-byte blocks into it. Block is
   a template parameter so that a fixed block function is called directly, not through a pointer. */

#include "Zel/Os/ZelTypes.h"

#include <stdint.h>
#include <string.h>

namespace ZelHashBlock_
{

/* Counts the bits, then compresses what fills blocks and keeps the rest. False once finished, or
   when the 64-bit bit count would wrap. */
template <typename C, typename Block>
inline ZelBool Update(C* context, Block block, const void* data, uint32_t length)
{
    if (context->buffered < 0)
        return ZEL_FALSE;
    if (length == 0) /* data may be NULL then */
        return ZEL_TRUE;
    uint64_t bits = (static_cast<uint64_t>(context->bitCountHigh) << 32) | context->bitCountLow;
    uint64_t added = static_cast<uint64_t>(length) * 8;
    if (bits > UINT64_MAX - added)
        return ZEL_FALSE;
    bits += added;
    context->bitCountLow = static_cast<uint32_t>(bits);
    context->bitCountHigh = static_cast<uint32_t>(bits >> 32);

    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t remaining = length;
    if (context->buffered > 0)
    {
        size_t buffered = static_cast<size_t>(context->buffered);
        if (buffered + remaining < 64)
        {
            memcpy(context->block + buffered, in, remaining);
            context->buffered = static_cast<int32_t>(buffered + remaining);
            return ZEL_TRUE;
        }
        size_t fill = 64 - buffered;
        memcpy(context->block + buffered, in, fill);
        block(context, context->block, 64);
        context->buffered = 0;
        in += fill;
        remaining -= fill;
    }
    size_t whole = remaining & ~static_cast<size_t>(63);
    if (whole > 0)
        block(context, in, whole);
    memcpy(context->block, in + whole, remaining - whole);
    context->buffered = static_cast<int32_t>(remaining - whole);
    return ZEL_TRUE;
}

/* The end marker and zeros up to the length field at block[56..63], which the caller writes in
   its own byte order before compressing the last block. */
template <typename C, typename Block>
inline void Pad(C* context, Block block)
{
    size_t used = static_cast<size_t>(context->buffered);
    context->block[used++] = 0x80;
    if (used > 56)
    {
        memset(context->block + used, 0, 64 - used);
        block(context, context->block, 64);
        used = 0;
    }
    memset(context->block + used, 0, 56 - used);
}

} // namespace ZelHashBlock_

#endif
