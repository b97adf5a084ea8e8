/*
 * Passes frame handles from one thread to another through a circular array and two atomic indices.
 * The producer fills a slot and then publishes writeIndex; the consumer moves the handle to
 * lastPopped, empties the slot and then publishes readIndex. Equal indices mean empty, so one slot
 * stays unused to tell a full ring from an empty one.
 */
#include "audio/ZelAudioFrameRing.h"

ZelAudioFrameRing* ZelAudioFrameRingConstruct(ZelAudioFrameRing* ring, uint32_t capacity, const char* name,
                                              ZelAllocator* allocator)
{
    if (capacity == 0)
        return NULL;
    ring->allocator = allocator;
    ring->capacity = capacity;
    ring->readIndex.store(0);
    ring->writeIndex.store(0);
    ring->slots = static_cast<ZelAudioFrame*>(ZelAllocatorAllocate(allocator, (size_t)capacity * sizeof(ZelAudioFrame)));
    if (ring->slots == NULL)
        return NULL;
    // Push and pop expect each unused slot to be an empty handle, so raw memory will not do.
    for (uint32_t i = 0; i < capacity; ++i)
        ZelSharedPtrConstructDefault(&ring->slots[i]);
    ZelSharedPtrConstructDefault(&ring->lastPopped);
    if (ZelStringConstructCStr(&ring->name, name, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, ring->slots, (size_t)capacity * sizeof(ZelAudioFrame));
        return NULL;
    }
    return ring;
}

// Takes no part in the index protocol, so both threads must have stopped using the ring.
void ZelAudioFrameRingDestruct(ZelAudioFrameRing* ring)
{
    for (uint32_t i = 0; i < ring->capacity; ++i)
        ZelAudioFrameDestruct(&ring->slots[i]);
    ZelAllocatorDeallocate(ring->allocator, ring->slots, (size_t)ring->capacity * sizeof(ZelAudioFrame));
    ZelAudioFrameDestruct(&ring->lastPopped);
    ZelStringDestruct(&ring->name);
}

// Wraps without a modulo: with capacity 4, index 3 is followed by 0. A capacity of 1 maps 0 to
// itself, so such a ring always reports full.
static uint32_t Next_(const ZelAudioFrameRing* ring, uint32_t index)
{
    return index + 1 == ring->capacity ? 0 : index + 1;
}

ZelBool ZelAudioFrameRingPush(ZelAudioFrameRing* ring, const ZelAudioFrame* frame, ZelBool* full)
{
    // Relaxed is enough for the producer's own index. The acquire load of readIndex below makes
    // the consumer's emptying of a slot visible before it is reused.
    uint32_t w = ring->writeIndex.load(std::memory_order_relaxed);
    uint32_t next = Next_(ring, w);
    if (next == ring->readIndex.load(std::memory_order_acquire))
    {
        *full = ZEL_TRUE;
        return ZEL_TRUE;
    }
    /* The slot was emptied by the consumer's pop. */
    ZelAudioFrameConstructCopy(&ring->slots[w], frame);
    // Release order makes the stored handle visible to a consumer that sees the new index.
    if (!ring->writeIndex.compare_exchange_strong(w, next, std::memory_order_release))
    {
        ZelSharedPtrClear(&ring->slots[w]);
        return ZEL_FALSE;
    }
    *full = ZEL_FALSE;
    return ZEL_TRUE;
}

ZelAudioFrame* ZelAudioFrameRingPop(ZelAudioFrameRing* ring, ZelBool* empty)
{
    uint32_t r = ring->readIndex.load(std::memory_order_relaxed);
    if (r == ring->writeIndex.load(std::memory_order_acquire))
    {
        *empty = ZEL_TRUE;
        return NULL;
    }
    *empty = ZEL_FALSE;
    // The handle must leave the slot before readIndex advances, since the producer may overwrite
    // the slot from then on.
    ZelAudioFrame* result = ZelAudioFrameAssign(&ring->lastPopped, &ring->slots[r]);
    ZelSharedPtrClear(&ring->slots[r]);
    if (!ring->readIndex.compare_exchange_strong(r, Next_(ring, r), std::memory_order_release))
        return NULL;
    return result;
}

// Returns the slot itself without taking a reference, so the pointer serves the consumer only
// until its next pop.
ZelAudioFrame* ZelAudioFrameRingFront(ZelAudioFrameRing* ring, ZelBool* empty)
{
    uint32_t r = ring->readIndex.load(std::memory_order_relaxed);
    *empty = r == ring->writeIndex.load(std::memory_order_acquire) ? ZEL_TRUE : ZEL_FALSE;
    return *empty ? NULL : &ring->slots[r];
}

ZelAudioFrame* ZelAudioFrameRingBack(ZelAudioFrameRing* ring, ZelBool* empty)
{
    uint32_t w = ring->writeIndex.load(std::memory_order_acquire);
    *empty = ring->readIndex.load(std::memory_order_acquire) == w ? ZEL_TRUE : ZEL_FALSE;
    // The newest frame sits just before writeIndex: with capacity 4 and writeIndex 0 that is slot
    // 3.
    return *empty ? NULL : &ring->slots[w == 0 ? ring->capacity - 1 : w - 1];
}

uint32_t ZelAudioFrameRingGetSize(const ZelAudioFrameRing* ring)
{
    // The indices are read one after the other, so the result is only a momentary figure while the
    // other thread is active. With capacity 4, read 3 and write 1 give 1 + 4 - 3 = 2.
    uint32_t r = ring->readIndex.load();
    uint32_t w = ring->writeIndex.load();
    return w >= r ? w - r : w + ring->capacity - r;
}

ZelBool ZelAudioFrameRingIsEmpty(const ZelAudioFrameRing* ring)
{
    return ring->readIndex.load() == ring->writeIndex.load() ? ZEL_TRUE : ZEL_FALSE;
}
