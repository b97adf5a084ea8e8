/*
 * Packs a list of media blocks into one RTP redundancy payload in the layout of RFC 2198, and
 * unpacks such a payload into blocks. On the wire all headers come first, then the data in the
 * same order, with the primary block last. The list therefore runs in that order too, and encoding
 * takes its newest entries from the end. Encoding reuses one output buffer as long as nobody else
 * holds it, while decoding appends to the list without clearing it.
 */
#include "Zel/Ice/ZelRedRtp.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_RedRtp);
}

ZelRedRtpBlock* ZelRedRtpBlockConstructDefault(ZelRedRtpBlock* block, ZelAllocator* allocator)
{
    block->payloadType = 0;
    block->timestampOffset = 0;
    ZelDataBufferConstruct(&block->data, 0, NULL);
    block->allocator = allocator;
    return block;
}

ZelRedRtpBlock* ZelRedRtpBlockConstruct(ZelRedRtpBlock* block, uint8_t payloadType, uint16_t timestampOffset,
                                        const ZelDataBuffer* data, ZelAllocator* allocator)
{
    // Checked before anything is constructed, so a NULL result leaves nothing to destruct. A block
    // of exactly 1024 bytes passes, because it may still serve as the primary. NULL data gives an
    // empty block.
    if (data != NULL && data->size > ZEL_REDRTP_MAX_BLOCK_SIZE)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "RED Data size %u exceeds maximum 1024 bytes", data->size);
        return NULL;
    }
    ZelRedRtpBlockConstructDefault(block, allocator);
    block->payloadType = payloadType;
    block->timestampOffset = timestampOffset;
    if (data != NULL)
        ZelDataBufferAssign(&block->data, data);
    return block;
}

ZelRedRtpBlock* ZelRedRtpBlockConstructCopy(ZelRedRtpBlock* block, const ZelRedRtpBlock* other)
{
    // Assignment replaces the buffer already in the block, so the block needs a valid empty one
    // first.
    ZelRedRtpBlockConstructDefault(block, other->allocator);
    return ZelRedRtpBlockAssign(block, other);
}

ZelRedRtpBlock* ZelRedRtpBlockAssign(ZelRedRtpBlock* block, const ZelRedRtpBlock* other)
{
    block->payloadType = other->payloadType;
    block->timestampOffset = other->timestampOffset;
    ZelDataBufferAssign(&block->data, &other->data);
    return block;
}

void ZelRedRtpBlockDestruct(ZelRedRtpBlock* block)
{
    ZelDataBufferDestruct(&block->data);
}

ZelBool ZelRedRtpBlockEqual(const ZelRedRtpBlock* a, const ZelRedRtpBlock* b)
{
    return a->payloadType == b->payloadType && a->timestampOffset == b->timestampOffset &&
           ZelDataBufferEqual(&a->data, &b->data);
}

ZelRedRtp* ZelRedRtpConstruct(ZelRedRtp* red, ZelAllocator* allocator)
{
    red->allocator = allocator;
    ZelVectorConstructDefault(&red->blocks, allocator);
    ZelDataBufferConstruct(&red->output, 0, NULL);
    return red;
}

ZelRedRtp* ZelRedRtpConstructCopy(ZelRedRtp* red, const ZelRedRtp* other)
{
    red->allocator = other->allocator;
    if (ZelVectorConstructCopy(&red->blocks, &other->blocks) == NULL)
        return NULL;
    /* The output is scratch space: a copy starts without one. */
    ZelDataBufferConstruct(&red->output, 0, NULL);
    return red;
}

ZelRedRtp* ZelRedRtpAssign(ZelRedRtp* red, const ZelRedRtp* other)
{
    // The output buffer and the allocator of red stay as they are; only the blocks are replaced.
    return ZelVectorAssign(&red->blocks, &other->blocks) != NULL ? red : NULL;
}

void ZelRedRtpDestruct(ZelRedRtp* red)
{
    ZelDataBufferDestruct(&red->output);
    ZelVectorDestruct(&red->blocks);
}

void ZelRedRtpClearBlocks(ZelRedRtp* red)
{
    ZelVectorClear(&red->blocks);
}

ZelBool ZelRedRtpAddBlock(ZelRedRtp* red, uint8_t payloadType, uint16_t timestampOffset, const ZelDataBuffer* data)
{
    ZelRedRtpBlock block;
    if (ZelRedRtpBlockConstruct(&block, payloadType, timestampOffset, data, red->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVectorPushBack(&red->blocks, &block);
    // The list holds its own copy, so the local block is released whether or not the push
    // succeeded.
    ZelRedRtpBlockDestruct(&block);
    return ok;
}

const ZelDataBuffer* ZelRedRtpEncodeToBuf(ZelRedRtp* red, uint32_t maxBlocks)
{
    size_t count = ZelVectorSize(&red->blocks);
    // With three blocks and maxBlocks 2, first points at the second block, so the oldest is left
    // out and the last stays primary.
    size_t n = maxBlocks < count ? maxBlocks : count;
    const ZelRedRtpBlock* first = red->blocks.end - n;
    uint32_t size = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const ZelRedRtpBlock* b = first + i;
        ZelBool primary = i + 1 == n;
        // Checked again because decoded blocks do not pass through ZelRedRtpBlockConstruct, and a
        // decoded primary can be larger than the limit.
        if (b->data.size > ZEL_REDRTP_MAX_BLOCK_SIZE)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "RED Payload size %u exceeds 1024 bytes", b->data.size);
            return NULL;
        }
        /* The 10-bit length field stops at 1023; only the primary's length is implicit. */
        if (!primary && b->data.size == ZEL_REDRTP_MAX_BLOCK_SIZE)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "RED redundant block size %u does not fit the length field",
                    b->data.size);
            return NULL;
        }
        // A redundant block of 20 bytes and a primary of 30 need 24 + 31 = 55 bytes.
        size += b->data.size + (primary ? 1 : 4);
    }
    /* A delivered payload may still be held, for example by a packet queued in the shaper: writing into
       the shared buffer would change that packet's bytes under it. */
    if (ZelDataBufferGetCapacity(&red->output) < size || !ZelDataBufferIsExclusive(&red->output))
    {
        ZelDataBuffer fresh;
        // The new buffer is made before the old one is released, so a failed allocation leaves red
        // with a valid output. The reference then moves to red->output, and fresh must not be
        // destructed.
        if (ZelDataBufferConstruct(&fresh, size, red->allocator) == NULL)
            return NULL;
        ZelDataBufferDestruct(&red->output);
        red->output = fresh;
    }
    uint8_t* p = red->output.data;
    for (size_t i = 0; i < n; ++i)
    {
        const ZelRedRtpBlock* b = first + i;
        if (i + 1 == n)
        {
            *p++ = (uint8_t)(b->payloadType & 0x7F);
            break;
        }
        uint32_t offset = b->timestampOffset & 0x3FFFu;
        // From the top: a flag bit, 7 bits of type, 14 of timestamp offset and 10 of length. Type
        // 111, offset 960 and length 20 give 0xEF0F0014. The mask on the offset keeps it from
        // spilling into the type.
        uint32_t word = 0x80000000u | (uint32_t)(b->payloadType & 0x7F) << 24 | offset << 10 | b->data.size;
        p[0] = (uint8_t)(word >> 24);
        p[1] = (uint8_t)(word >> 16);
        p[2] = (uint8_t)(word >> 8);
        p[3] = (uint8_t)word;
        p += 4;
    }
    for (size_t i = 0; i < n; ++i)
    {
        const ZelRedRtpBlock* b = first + i;
        if (b->data.size > 0)
            memcpy(p, b->data.data, b->data.size);
        p += b->data.size;
    }
    red->output.size = size;
    // A reused buffer may carry a position from an earlier reader.
    red->output.bitPos = 0;
    return &red->output;
}

ZelBool ZelRedRtpDecodeFromBuf(ZelRedRtp* red, const ZelDataBuffer* payload)
{
    // Counts the bytes not yet claimed by a header or a block's data, while p moves over headers
    // only until the last one is read. On a false return, blocks appended so far stay in the list
    // without their bytes.
    uint32_t r = payload->size;
    if (r < 2)
        return ZEL_FALSE;
    const uint8_t* p = payload->data;
    /* Only the blocks of this payload receive its bytes. The older blocks of a list that was not cleared
       keep theirs: copying into them would overwrite data they may share with other lists, and read
       their sizes' worth of bytes more than the payload holds, past its end. */
    size_t firstNew = ZelVectorSize(&red->blocks);
    for (;;)
    {
        ZelBool redundant = (p[0] & 0x80) != 0;
        uint8_t payloadType = p[0] & 0x7F;
        uint16_t offset = 0;
        uint32_t length;
        if (redundant)
        {
            if (r < 4)
                return ZEL_FALSE;
            // Undoes the packing in ZelRedRtpEncodeToBuf: bytes EF 0F 00 14 give offset 15 * 64 +
            // 0 = 960 and length 20.
            offset = (uint16_t)((p[1] << 6) | (p[2] >> 2));
            length = (uint32_t)((p[2] & 0x03) << 8) | p[3];
            r -= 4;
            p += 4;
        }
        else
        {
            length = r - 1;
            r -= 1;
            p += 1;
        }
        if (r < length)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "RED Block payload size %u exceeds remaining packet size %u",
                    length, r);
            return ZEL_FALSE;
        }
        ZelRedRtpBlock block;
        ZelRedRtpBlockConstructDefault(&block, red->allocator);
        block.payloadType = payloadType;
        block.timestampOffset = offset;
        if (length > 0)
        {
            // The default-constructed buffer holds no block, so constructing over it loses
            // nothing.
            if (ZelDataBufferConstruct(&block.data, length, red->allocator) == NULL)
                return ZEL_FALSE;
            block.data.size = length;
        }
        ZelBool ok = ZelVectorPushBack(&red->blocks, &block);
        ZelRedRtpBlockDestruct(&block);
        if (!ok)
            return ZEL_FALSE;
        // A primary claims all that is left, so it always ends here. A redundant block that leaves
        // at most one byte has no room for a primary header with data and is refused. Otherwise at
        // least two bytes remain, so the next header byte can be read.
        if (length == r || r == length + 1)
        {
            if (redundant)
                return ZEL_FALSE;
            // The start is an index because pushing blocks may have moved the list. By now p
            // stands on the first data byte, and the sizes of the new blocks add up to exactly the
            // bytes that remain.
            for (ZelRedRtpBlock* b = red->blocks.begin + firstNew; b != red->blocks.end; ++b)
            {
                if (b->data.size > 0)
                    memcpy(b->data.data, p, b->data.size);
                p += b->data.size;
            }
            return ZEL_TRUE;
        }
        // Sets this block's data aside. In the 55-byte example, 51 bytes remain after the first
        // header and 31 after this step: the primary's header and its 30 bytes.
        r -= length;
    }
}
