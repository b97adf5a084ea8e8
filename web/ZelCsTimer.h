#ifndef WEB_ZELCSTIMER_H
#define WEB_ZELCSTIMER_H

#include "Zel/Os/ZelTimer.h"

/* A one-shot timer in a block of its own, for owners that make a fresh timer per use. The timer
 * comes first, so the object is started and stopped as a ZelTimer. */
typedef struct ZelCsTimer
{
    ZelTimer timer;
    ZelAllocator* allocator;
} ZelCsTimer;

/* NULL without a callback, a manager or an allocator, or when the timer cannot be made; the datum
 * may be NULL. */
ZelCsTimer* ZelCsTimerCreate(ZelTimerCallback callback, void* data, ZelTimerManager* manager,
                             ZelAllocator* allocator);
/* Stops the timer (waiting for a callback running elsewhere) and frees the block. */
void ZelCsTimerDestroy(ZelCsTimer* timer);

inline void ZelCsTimerDelete(ZelCsTimer* timer) { ZelCsTimerDestroy(timer); }

#endif
