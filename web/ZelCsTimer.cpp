/*
 * Allocates a timer with its callback bound and keeps the allocator in the block, so that the
 * destroy needs nothing but the pointer.
 */
#include "web/ZelCsTimer.h"

#include <stddef.h>

static_assert(offsetof(ZelCsTimer, timer) == 0, "the object is started as a ZelTimer");

ZelCsTimer* ZelCsTimerCreate(ZelTimerCallback callback, void* data, ZelTimerManager* manager,
                             ZelAllocator* allocator)
{
    if (callback == NULL || manager == NULL || allocator == NULL)
        return NULL;
    ZelCsTimer* timer = ZelAllocatorNew_<ZelCsTimer>(allocator);
    if (timer == NULL)
        return NULL;
    timer->allocator = allocator;
    if (ZelTimerConstruct(&timer->timer, callback, data, manager) == NULL)
    {
        ZelAllocatorDeallocate(allocator, timer, sizeof *timer);
        return NULL;
    }
    return timer;
}

void ZelCsTimerDestroy(ZelCsTimer* timer)
{
    if (timer == NULL)
        return;
    // Before the memory is given back: a callback still running would otherwise use a freed timer.
    ZelTimerDestruct(&timer->timer);
    ZelAllocatorDeallocate(timer->allocator, timer, sizeof *timer);
}
