#include "Zel/Os/ZelDataBuffer.h"

#include "Zel/Os/ZelAssert.h"

#include <new>

#include <string.h>

/* Always on, unlike ZEL_ASSERT: a broken write precondition would corrupt the heap. */
#define ZEL_DATABUFFER_ASSERT_(e) ((e) ? (void)0 : ZelAssertFail(#e, __func__, __FILE__, __LINE__))

static size_t BlockBytes_(uint32_t capacity)
{
    return sizeof(ZelDataBufferBlock) + (size_t)capacity + ZEL_DATABUFFER_SPARE_BYTES;
}

static uint8_t* BlockData_(ZelDataBufferBlock* block)
{
    return reinterpret_cast<uint8_t*>(block + 1);
}

static void BlockAcquire_(ZelDataBufferBlock* block)
{
    if (block)
        block->refCount.fetch_add(1, std::memory_order_relaxed);
}

static void BlockRelease_(ZelDataBufferBlock* block)
{
    if (block && block->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        ZelDataBufferBlockDeallocate(block);
}

ZelDataBufferBlock* ZelDataBufferBlockAllocate(uint32_t capacity, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, BlockBytes_(capacity));
    if (!memory)
        return NULL;
    ZelDataBufferBlock* block = new (memory) ZelDataBufferBlock;
    block->refCount.store(1, std::memory_order_relaxed);
    block->capacity = capacity;
    block->allocator = allocator;
    return block;
}

void ZelDataBufferBlockDeallocate(ZelDataBufferBlock* block)
{
    ZelAllocator* allocator = block->allocator;
    size_t bytes = BlockBytes_(block->capacity);
    block->~ZelDataBufferBlock();
    ZelAllocatorDeallocate(allocator, block, bytes);
}

ZelDataBuffer* ZelDataBufferConstruct(ZelDataBuffer* b, uint32_t capacity, ZelAllocator* allocator)
{
    if (capacity == 0)
    {
        b->block = NULL;
        b->data = NULL;
    }
    else
    {
        b->block = ZelDataBufferBlockAllocate(capacity, allocator);
        if (!b->block)
            return NULL;
        b->data = BlockData_(b->block);
    }
    b->size = 0;
    b->bitPos = 0;
    return b;
}

ZelDataBuffer* ZelDataBufferConstructCopy(ZelDataBuffer* b, const ZelDataBuffer* other)
{
    BlockAcquire_(other->block);
    b->block = other->block;
    b->data = other->data;
    b->size = other->size;
    b->bitPos = 0;
    return b;
}

ZelDataBuffer* ZelDataBufferConstructSubBuffer(ZelDataBuffer* b, const ZelDataBuffer* other, uint32_t offset,
                                               uint32_t length)
{
    ZelDataBuffer empty;
    ZelDataBufferConstruct(&empty, 0, NULL);
    if (!ZelDataBufferAssignRange(&empty, other, offset, length))
        return NULL;
    *b = empty;
    return b;
}

ZelDataBuffer* ZelDataBufferAssign(ZelDataBuffer* b, const ZelDataBuffer* other)
{
    if (b->block != other->block)
    {
        BlockAcquire_(other->block);
        BlockRelease_(b->block);
        b->block = other->block;
    }
    b->data = other->data;
    b->size = other->size;
    b->bitPos = 0;
    return b;
}

ZelDataBuffer* ZelDataBufferAssignRange(ZelDataBuffer* b, const ZelDataBuffer* other, uint32_t offset,
                                        uint32_t length)
{
    uint32_t capacity = ZelDataBufferGetCapacity(other);
    if (offset > capacity || length > capacity - offset)
        return NULL;
    uint8_t* data = other->data ? other->data + offset : NULL;
    ZelDataBufferAssign(b, other);
    b->data = data;
    b->size = length;
    return b;
}

void ZelDataBufferDestruct(ZelDataBuffer* b)
{
    BlockRelease_(b->block);
    b->block = NULL;
    b->data = NULL;
    b->size = 0;
    b->bitPos = 0;
}

uint32_t ZelDataBufferGetCapacity(const ZelDataBuffer* b)
{
    if (!b->block)
        return 0;
    return (uint32_t)(BlockData_(b->block) + b->block->capacity - b->data);
}

ZelBool ZelDataBufferSetSize(ZelDataBuffer* b, uint32_t size)
{
    if (size > ZelDataBufferGetCapacity(b))
        return ZEL_FALSE;
    b->size = size;
    return ZEL_TRUE;
}

ZelBool ZelDataBufferEqual(const ZelDataBuffer* b, const ZelDataBuffer* other)
{
    if (b->size != other->size)
        return ZEL_FALSE;
    return b->data == other->data || b->size == 0 || memcmp(b->data, other->data, b->size) == 0;
}

ZelBool ZelDataBufferLess(const ZelDataBuffer* b, const ZelDataBuffer* other)
{
    if (b->data == other->data)
        return b->size < other->size;
    uint32_t common = b->size < other->size ? b->size : other->size;
    int order = common == 0 ? 0 : memcmp(b->data, other->data, common);
    if (order != 0)
        return order < 0;
    return b->size < other->size;
}

ZelBool ZelDataBufferIsExclusive(const ZelDataBuffer* b)
{
    return !b->block || b->block->refCount.load(std::memory_order_acquire) == 1;
}

ZelBool ZelDataBufferMakeExclusive(ZelDataBuffer* b)
{
    if (ZelDataBufferIsExclusive(b))
        return ZEL_TRUE;
    uint32_t capacity = ZelDataBufferGetCapacity(b);
    ZelDataBufferBlock* block = ZelDataBufferBlockAllocate(capacity, b->block->allocator);
    if (!block)
        return ZEL_FALSE;
    memcpy(BlockData_(block), b->data, capacity);
    BlockRelease_(b->block);
    b->block = block;
    b->data = BlockData_(block);
    return ZEL_TRUE;
}

static ZelBool HasExclusiveCapacity_(const ZelDataBuffer* b, uint32_t capacity)
{
    if (!b->block)
        return capacity == 0;
    return b->block->refCount.load(std::memory_order_acquire) == 1 && ZelDataBufferGetCapacity(b) >= capacity;
}

ZelBool ZelDataBufferEnsureExclusiveCapacity(ZelDataBuffer* b, uint32_t capacity, ZelAllocator* allocator)
{
    /* Never below the size, so that the bytes kept always fit. */
    if (capacity < b->size)
        capacity = b->size;
    if (HasExclusiveCapacity_(b, capacity))
        return ZEL_TRUE;
    ZelDataBuffer fresh;
    if (!ZelDataBufferConstruct(&fresh, capacity, allocator))
        return ZEL_FALSE;
    if (b->size != 0)
        memcpy(fresh.data, b->data, b->size);
    fresh.size = b->size;
    fresh.bitPos = b->bitPos;
    BlockRelease_(b->block);
    *b = fresh;
    return ZEL_TRUE;
}

ZelBool ZelDataBufferEnsureExclusiveCapacityDiscard(ZelDataBuffer* b, uint32_t capacity, ZelAllocator* allocator)
{
    if (HasExclusiveCapacity_(b, capacity))
        return ZEL_TRUE;
    ZelDataBuffer fresh;
    if (!ZelDataBufferConstruct(&fresh, capacity, allocator))
        return ZEL_FALSE;
    BlockRelease_(b->block);
    *b = fresh;
    return ZEL_TRUE;
}

uint64_t ZelDataBufferGetRemainingReadableBitCount(const ZelDataBuffer* b)
{
    uint64_t bits = 8 * (uint64_t)b->size;
    return bits > b->bitPos ? bits - b->bitPos : 0;
}

uint64_t ZelDataBufferGetRemainingWritableBitCount(const ZelDataBuffer* b)
{
    uint64_t bitCapacity = 8 * (uint64_t)ZelDataBufferGetCapacity(b);
    ZEL_DATABUFFER_ASSERT_(bitCapacity >= b->bitPos);
    return bitCapacity - b->bitPos;
}

/* The 9 bytes from the byte of the bit position, as a big-endian 72-bit number. A read that stays inside
   the view can take them straight from the block (the spare bytes cover the overhang); one that does not
   sees zeros past the view, so that a caller's missing check cannot reach beyond the block. */
static unsigned __int128 Load72_(const ZelDataBuffer* b, uint32_t n)
{
    uint32_t p = b->bitPos / 8;
    uint8_t bytes[9];
    const uint8_t* src;
    if ((uint64_t)b->bitPos + n <= 8 * (uint64_t)b->size)
    {
        src = b->data + p;
    }
    else
    {
        memset(bytes, 0, sizeof(bytes));
        if (p < b->size)
            memcpy(bytes, b->data + p, b->size - p < 9 ? b->size - p : 9);
        src = bytes;
    }
    unsigned __int128 v = 0;
    for (int i = 0; i < 9; ++i)
        v = v << 8 | src[i];
    return v;
}

/* The top n bits after dropping the first bitPos mod 8 bits of the 72-bit window. */
static uint64_t ReadBits_(const ZelDataBuffer* b, uint32_t n)
{
    if (n == 0)
        return 0;
    unsigned __int128 v = Load72_(b, n) << (b->bitPos % 8);
    return (uint64_t)(v >> (72 - n)) & (n == 64 ? ~(uint64_t)0 : (((uint64_t)1 << n) - 1));
}

uint8_t ZelDataBufferReadBits8(ZelDataBuffer* b, uint32_t n)
{
    uint8_t v = (uint8_t)ReadBits_(b, n);
    b->bitPos += n;
    return v;
}

uint16_t ZelDataBufferReadBits16(ZelDataBuffer* b, uint32_t n)
{
    uint16_t v = (uint16_t)ReadBits_(b, n);
    b->bitPos += n;
    return v;
}

uint32_t ZelDataBufferReadBits32(ZelDataBuffer* b, uint32_t n)
{
    uint32_t v = (uint32_t)ReadBits_(b, n);
    b->bitPos += n;
    return v;
}

uint64_t ZelDataBufferReadBits64(ZelDataBuffer* b, uint32_t n)
{
    return ReadBits_(b, n);
}

ZelDataBuffer* ZelDataBufferReadBuffer(ZelDataBuffer* nb, ZelDataBuffer* source, uint32_t n)
{
    if (source->bitPos % 8 != 0)
        return NULL;
    uint32_t p = source->bitPos / 8;
    if (p > source->size || n > source->size - p)
        return NULL;
    ZelDataBufferConstructCopy(nb, source);
    nb->data = source->data ? source->data + p : NULL;
    nb->size = n;
    source->bitPos += 8 * n;
    return nb;
}

ZelDataBuffer* ZelDataBufferReadSubBuffer(ZelDataBuffer* nb, ZelDataBuffer* source, uint32_t n)
{
    return ZelDataBufferReadBuffer(nb, source, n);
}

ZelDataBuffer* ZelDataBufferTakeBytes(ZelDataBuffer* view, ZelDataBuffer* reader, uint32_t n)
{
    if (view == reader || reader->bitPos % 8 != 0)
        return NULL;
    uint32_t p = reader->bitPos / 8;
    if (p > reader->size || n > reader->size - p || !ZelDataBufferAssignRange(view, reader, p, n))
        return NULL;
    reader->bitPos += 8 * n;
    return view;
}

/* Builds a 72-bit window: the first bitPos mod 8 bits of the current byte are kept and the value's n bits
   follow, left-aligned in a word of the writer's width. The whole word is stored, one byte beyond it
   included, so a writer never loops over bits; the block's spare bytes take the overhang at its end. */
static void WriteBits_(ZelDataBuffer* b, uint64_t value, uint32_t n, uint32_t width)
{
    if (n == 0)
        return;
    ZEL_DATABUFFER_ASSERT_(ZelDataBufferGetRemainingWritableBitCount(b) >= n);
    uint32_t o = b->bitPos % 8;
    uint8_t* p = b->data + b->bitPos / 8;
    uint64_t bits = n == 64 ? value : value & (((uint64_t)1 << n) - 1);
    unsigned __int128 window = (unsigned __int128)(p[0] & (uint8_t)(0xFF00u >> o)) << 64;
    window |= (unsigned __int128)bits << (72 - o - n);
    for (uint32_t i = 0; i <= width / 8; ++i)
        p[i] = (uint8_t)(window >> (64 - 8 * i));
    b->bitPos += n;
    b->size = ((b->bitPos - 1) >> 3) + 1;
}

void ZelDataBufferWriteBits8(ZelDataBuffer* b, uint8_t value, uint32_t n)
{
    WriteBits_(b, value, n, 8);
}

void ZelDataBufferWriteBits16(ZelDataBuffer* b, uint16_t value, uint32_t n)
{
    WriteBits_(b, value, n, 16);
}

void ZelDataBufferWriteBits32(ZelDataBuffer* b, uint32_t value, uint32_t n)
{
    WriteBits_(b, value, n, 32);
}

void ZelDataBufferWriteBits64(ZelDataBuffer* b, uint64_t value, uint32_t n)
{
    WriteBits_(b, value, n, 64);
}

static void WriteBytesAtPosition_(ZelDataBuffer* b, const void* bytes, uint32_t n)
{
    if (n == 0)
        return;
    uint32_t p = b->bitPos / 8;
    memcpy(b->data + p, bytes, n);
    b->bitPos += 8 * n;
    /* Never past the capacity, so the view stays inside its block. */
    uint32_t capacity = ZelDataBufferGetCapacity(b);
    b->size = n > capacity - b->size ? capacity : b->size + n;
}

uint32_t ZelDataBufferWriteBytes(ZelDataBuffer* b, const void* bytes, uint32_t n)
{
    ZEL_DATABUFFER_ASSERT_(ZelDataBufferGetRemainingWritableBitCount(b) >= 8 * (uint64_t)n + b->bitPos % 8);
    WriteBytesAtPosition_(b, bytes, n);
    return 8 * n;
}

void ZelDataBufferWriteBuffer(ZelDataBuffer* b, const ZelDataBuffer* source)
{
    uint64_t srcBits = 8 * (uint64_t)source->size;
    ZEL_DATABUFFER_ASSERT_(b->bitPos % 8 == 0);
    ZEL_DATABUFFER_ASSERT_(ZelDataBufferGetRemainingWritableBitCount(b) >= srcBits);
    WriteBytesAtPosition_(b, source->data, source->size);
}
