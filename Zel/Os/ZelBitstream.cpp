/*
 * Sets up, rewinds and replaces the buffer behind a bit cursor, zeroing all position fields
 * together whenever writing or reading starts afresh.
 */
#include "Zel/Os/ZelBitstream.h"

static void ClearPositions_(ZelBitstream* bs)
{
    bs->bitPos = 0;
    bs->bytePos = 0;
    bs->bitOffset = 0;
    bs->zeroRun = 0;
    bs->preventionMark = 0;
}

ZelBitstream* ZelBitstreamConstruct(ZelBitstream* bs, uint8_t* data, uint32_t size)
{
    bs->data = data;
    bs->capacity = size;
    bs->size = size;
    ClearPositions_(bs);
    return bs;
}

ZelBitstream* ZelBitstreamReset(ZelBitstream* bs)
{
    bs->size = 0;
    ClearPositions_(bs);
    return bs;
}

ZelBool ZelBitstreamReserve(ZelBitstream* bs, uint32_t needed, ZelAllocator* allocator)
{
    if (needed <= bs->capacity)
        return ZEL_TRUE;
    /* The headroom must not wrap round to a buffer smaller than the request. */
    if (needed > UINT32_MAX - 1000)
        return ZEL_FALSE;
    // Capacity 0 marks a record with no buffer to give back.
    if (bs->capacity != 0)
        ZelAllocatorDeallocate(allocator, bs->data, bs->capacity);
    // Rounding down takes off at most 15, so the result stays above needed: 100 gives 1088.
    uint32_t capacity = (needed + 1000) & ~15u;
    uint8_t* data = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, capacity));
    if (!data)
    {
        // The old buffer is already released, so the record must stop pointing at it.
        bs->data = NULL;
        bs->capacity = 0;
        bs->size = 0;
        return ZEL_FALSE;
    }
    bs->data = data;
    bs->capacity = capacity;
    bs->size = capacity;
    ClearPositions_(bs);
    return ZEL_TRUE;
}
