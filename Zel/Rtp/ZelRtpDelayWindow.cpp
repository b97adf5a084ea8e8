/*
 * Keeps recent delay samples in a fixed ring, together with a running maximum. Adding writes at
 * `next` and wraps, so a full ring overwrites its oldest sample; the mean reads the slots held,
 * while the maximum also covers samples already overwritten. Construction must succeed before any
 * other call, and both copying calls build a separate ring through it.
 */
#include "Zel/Rtp/ZelRtpDelayWindow.h"

#include <string.h>

ZelRtpDelayWindow* ZelRtpDelayWindowConstruct(ZelRtpDelayWindow* w, uint32_t capacity,
                                              ZelAllocator* allocator)
{
    if (capacity == 0)
        return NULL;
    w->samples = (int64_t*)ZelAllocatorAllocate(allocator, sizeof(int64_t) * capacity);
    if (w->samples == NULL)
        return NULL;
    memset(w->samples, 0, sizeof(int64_t) * capacity);
    w->allocator = allocator;
    w->capacity = capacity;
    w->count = w->next = 0;
    w->largest = 0;
    return w;
}

ZelRtpDelayWindow* ZelRtpDelayWindowConstructCopy(ZelRtpDelayWindow* w, const ZelRtpDelayWindow* source)
{
    if (ZelRtpDelayWindowConstruct(w, source->capacity, source->allocator) == NULL)
        return NULL;
    memcpy(w->samples, source->samples, sizeof(int64_t) * source->capacity);
    w->count = source->count;
    w->next = source->next;
    w->largest = source->largest;
    return w;
}

ZelRtpDelayWindow* ZelRtpDelayWindowAssign(ZelRtpDelayWindow* w, const ZelRtpDelayWindow* source)
{
    if (w == source)
        return w;
    /* The target keeps its allocator. */
    ZelRtpDelayWindow copy;
    if (ZelRtpDelayWindowConstruct(&copy, source->capacity, w->allocator) == NULL)
        return NULL;
    memcpy(copy.samples, source->samples, sizeof(int64_t) * source->capacity);
    copy.count = source->count;
    copy.next = source->next;
    copy.largest = source->largest;
    // The old ring goes only after the new one is filled; freeing it first would leave nothing to
    // keep when the allocation fails.
    ZelRtpDelayWindowDestruct(w);
    *w = copy;
    return w;
}

void ZelRtpDelayWindowDestruct(ZelRtpDelayWindow* w)
{
    ZelAllocatorDeallocate(w->allocator, w->samples, sizeof(int64_t) * w->capacity);
    w->samples = NULL;
}

void ZelRtpDelayWindowAdd(ZelRtpDelayWindow* w, int64_t sample)
{
    if (sample > w->largest)
        w->largest = sample;
    // With capacity 3, adding 90, 10, 20, 30 leaves the slots 30, 10, 20 and `next` at 1; the mean
    // is 20 and the maximum still 90.
    w->samples[w->next] = sample;
    if (w->count < w->capacity)
        w->count++;
    w->next = (w->next + 1) % w->capacity;
}

uint32_t ZelRtpDelayWindowGetCount(const ZelRtpDelayWindow* w)
{
    return w->count;
}

uint32_t ZelRtpDelayWindowGetCapacity(const ZelRtpDelayWindow* w)
{
    return w->capacity;
}

int64_t ZelRtpDelayWindowGetSample(const ZelRtpDelayWindow* w, uint32_t index)
{
    // The index is a slot, not an age: once the ring has wrapped, slot 0 need not hold the oldest
    // sample. Slots not yet written read 0 from the memset.
    return index < w->capacity ? w->samples[index] : 0;
}

int64_t ZelRtpDelayWindowGetMean(const ZelRtpDelayWindow* w)
{
    if (w->count == 0)
        return 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < w->count; ++i)
        sum += (uint64_t)w->samples[i];
    return (int64_t)(sum / w->count);
}

int64_t ZelRtpDelayWindowGetMax(const ZelRtpDelayWindow* w)
{
    return w->largest;
}

void ZelRtpDelayWindowReset(ZelRtpDelayWindow* w)
{
    w->count = w->next = 0;
    w->largest = 0;
}
