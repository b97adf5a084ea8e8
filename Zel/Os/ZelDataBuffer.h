#ifndef ZEL_OS_ZELDATABUFFER_H
#define ZEL_OS_ZELDATABUFFER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelElementTraits.h"

#include <atomic>

/* One allocation: this header, capacity data bytes, then ZEL_DATABUFFER_SPARE_BYTES more so that the
   bit readers and writers, which work on up to 9 whole bytes, stay inside it at the very end. */
typedef struct ZelDataBufferBlock
{
    std::atomic<int32_t> refCount;
    uint32_t capacity;
    ZelAllocator* allocator;
} ZelDataBufferBlock;

#define ZEL_DATABUFFER_SPARE_BYTES 8

/* A view of a shared block with its own start, length and bit cursor (most significant bit first).
   The bytes of a shared block are read-only: make the buffer exclusive before writing. */
typedef struct ZelDataBuffer
{
    ZelDataBufferBlock* block; /* NULL for an empty buffer */
    uint8_t* data;
    uint32_t size;
    uint32_t bitPos;
} ZelDataBuffer;

ZelDataBufferBlock* ZelDataBufferBlockAllocate(uint32_t capacity, ZelAllocator* allocator);
void ZelDataBufferBlockDeallocate(ZelDataBufferBlock* block);

ZelDataBuffer* ZelDataBufferConstruct(ZelDataBuffer* b, uint32_t capacity, ZelAllocator* allocator);
ZelDataBuffer* ZelDataBufferConstructCopy(ZelDataBuffer* b, const ZelDataBuffer* other);
/* Views bytes [offset, offset + length) of the other's capacity; NULL (and nothing held) when the range
   lies outside it. */
ZelDataBuffer* ZelDataBufferConstructSubBuffer(ZelDataBuffer* b, const ZelDataBuffer* other, uint32_t offset,
                                               uint32_t length);
ZelDataBuffer* ZelDataBufferAssign(ZelDataBuffer* b, const ZelDataBuffer* other);
/* As ZelDataBufferConstructSubBuffer on a constructed buffer; unchanged on failure. */
ZelDataBuffer* ZelDataBufferAssignRange(ZelDataBuffer* b, const ZelDataBuffer* other, uint32_t offset,
                                        uint32_t length);
void ZelDataBufferDestruct(ZelDataBuffer* b);

/* Bytes from the data pointer to the end of the block's data area. */
uint32_t ZelDataBufferGetCapacity(const ZelDataBuffer* b);
ZelBool ZelDataBufferSetSize(ZelDataBuffer* b, uint32_t size);

ZelBool ZelDataBufferEqual(const ZelDataBuffer* b, const ZelDataBuffer* other);
ZelBool ZelDataBufferLess(const ZelDataBuffer* b, const ZelDataBuffer* other);

ZelBool ZelDataBufferIsExclusive(const ZelDataBuffer* b);
/* Copies a shared block so that writing through this buffer is seen by no other holder. */
ZelBool ZelDataBufferMakeExclusive(ZelDataBuffer* b);
/* Makes the buffer the only holder of a block with at least this capacity, keeping its bytes. */
ZelBool ZelDataBufferEnsureExclusiveCapacity(ZelDataBuffer* b, uint32_t capacity, ZelAllocator* allocator);
/* The same, but a new block starts empty (size and bit position 0). */
ZelBool ZelDataBufferEnsureExclusiveCapacityDiscard(ZelDataBuffer* b, uint32_t capacity, ZelAllocator* allocator);

uint64_t ZelDataBufferGetRemainingReadableBitCount(const ZelDataBuffer* b);
uint64_t ZelDataBufferGetRemainingWritableBitCount(const ZelDataBuffer* b);

/* Readers take the next n bits (1 to 8, 16, 32 or 64) as an unsigned value. Callers check the readable count
   first; bits beyond the view read as 0 rather than reaching outside it. */
uint8_t ZelDataBufferReadBits8(ZelDataBuffer* b, uint32_t n);
uint16_t ZelDataBufferReadBits16(ZelDataBuffer* b, uint32_t n);
uint32_t ZelDataBufferReadBits32(ZelDataBuffer* b, uint32_t n);
/* Does not advance: callers add n themselves. */
uint64_t ZelDataBufferReadBits64(ZelDataBuffer* b, uint32_t n);
/* Constructs nb as a view of the next n bytes of the source and advances past them; NULL when the source
   is not at a byte boundary or fewer than n bytes remain. */
ZelDataBuffer* ZelDataBufferReadBuffer(ZelDataBuffer* nb, ZelDataBuffer* source, uint32_t n);
ZelDataBuffer* ZelDataBufferReadSubBuffer(ZelDataBuffer* nb, ZelDataBuffer* source, uint32_t n);
/* The same into a constructed view: NULL leaves both the view and the reader as they were. */
ZelDataBuffer* ZelDataBufferTakeBytes(ZelDataBuffer* view, ZelDataBuffer* reader, uint32_t n);

/* Writers store the low n bits of the value at the bit position and keep the bits before it in its byte.
   They write whole words: the bytes after the last bit, up to one beyond the writer's width, become zero.
   The size becomes the bytes up to the new position. Writing beyond the capacity is an assertion failure. */
void ZelDataBufferWriteBits8(ZelDataBuffer* b, uint8_t value, uint32_t n);
void ZelDataBufferWriteBits16(ZelDataBuffer* b, uint16_t value, uint32_t n);
void ZelDataBufferWriteBits32(ZelDataBuffer* b, uint32_t value, uint32_t n);
void ZelDataBufferWriteBits64(ZelDataBuffer* b, uint64_t value, uint32_t n);
/* Answers the number of bits written, 8n. */
uint32_t ZelDataBufferWriteBytes(ZelDataBuffer* b, const void* bytes, uint32_t n);
void ZelDataBufferWriteBuffer(ZelDataBuffer* b, const ZelDataBuffer* source);

/* Containers hold buffers as shared views of their blocks. */
template <>
struct ZelElementTraits<ZelDataBuffer>
    : ZelRecordElementTraits<ZelDataBuffer, ZelDataBufferConstructCopy, ZelDataBufferAssign, ZelDataBufferDestruct>
{
};

#endif
