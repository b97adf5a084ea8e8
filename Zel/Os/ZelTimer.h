#ifndef ZEL_OS_ZELTIMER_H
#define ZEL_OS_ZELTIMER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelHeap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelThread.h"

typedef struct ZelTimer ZelTimer;
typedef struct ZelTimerBlock ZelTimerBlock;
typedef struct ZelTimerExecutionUnit ZelTimerExecutionUnit;
typedef struct ZelTimerManager ZelTimerManager;

typedef void (*ZelTimerCallback)(ZelTimer* timer, void* data);
/* Called under the unit's lock whenever a start needs the driver awake before `expiry`; must not block. */
typedef void (*ZelTimerManagerWakeCallback)(ZelTimerManager* manager, void* data, ZelTime expiry);

enum
{
    ZEL_TIMER_STATE_DESTROYED = 0,
    ZEL_TIMER_STATE_CONSTRUCTED = 1,
    ZEL_TIMER_STATE_STARTED = 2,
    ZEL_TIMER_STATE_STOPPED = 3,
};

enum
{
    ZEL_TIMER_BLOCK_QUEUED = 1,
    ZEL_TIMER_BLOCK_FIRING = 2,
};

struct ZelTimer
{
    ZelTimerCallback callback;
    void* data;
    ZelTimerExecutionUnit* unit;
    int32_t stopCount;
    uint32_t state;
    ZelTimerBlock* block;
    ZelTimerBlock* firingBlock;
};

struct ZelTimerBlock
{
    uint32_t heapIndex;
    ZelTime expiry;
    uint32_t state;
    ZelTimer* timer;
};

/* Blocks carry their own slot number, kept right by every swap, so a stop can erase in O(log n). */
template <>
struct ZelHeapTraits<ZelTimerBlock*>
{
    static bool Less(ZelTimerBlock* const* a, ZelTimerBlock* const* b);
    static void Swap(ZelTimerBlock** a, ZelTimerBlock** b);
    static void Dump(ZelTimerBlock* const* a);
};

struct ZelTimerExecutionUnit
{
    ZelTimerManager* manager;
    uint32_t index;
    ZelHeap<ZelTimerBlock*> heap;
    ZelMutex lock;
    void* wakeData;
    ZelTimerManagerWakeCallback wakeCallback;
    ZelCondition condition; /* notified after every callback */
    ZelThreadId executingThread;
    ZelTime requestedWake;
    ZelBool executing;
};

struct ZelTimerManager
{
    ZelAllocator* allocator;
    ZelTimerExecutionUnit* units;
    uint32_t unitCount;
    uint32_t nextUnit;
    ZelMutex lock; /* guards nextUnit only */
};

ZelBool ZelTimerInitialize(void);

ZelTimerManager* ZelTimerManagerConstruct(ZelTimerManager* manager, uint32_t expectedTimers, uint32_t unitCount,
                                          ZelAllocator* allocator);
void ZelTimerManagerDestruct(ZelTimerManager* manager);
void ZelTimerManagerSetWakeCallback(ZelTimerManager* manager, uint32_t unitIndex, ZelTimerManagerWakeCallback callback,
                                    void* data);
/* Fires the due timers of one unit; returns its next expiry, or ZEL_TIME_INFINITE when it has none. */
ZelTime ZelTimerManagerExecute(ZelTimerManager* manager, uint32_t unitIndex);
ZelAllocator* ZelTimerManagerGetAllocator(ZelTimerManager* manager);
size_t ZelTimerManagerGetTimerCount(ZelTimerManager* manager, uint32_t unitIndex);
ZelTimerExecutionUnit* ZelTimerManagerNextUnit_(ZelTimerManager* manager);

ZelTimer* ZelTimerConstruct(ZelTimer* timer, ZelTimerCallback callback, void* data, ZelTimerManager* manager);
/* Off the unit's driver thread, the callback is neither running nor will run again on return. */
void ZelTimerDestruct(ZelTimer* timer);
ZelBool ZelTimerStart(ZelTimer* timer, ZelTime delay);
ZelBool ZelTimerStartWithCallback(ZelTimer* timer, ZelTime delay, ZelTimerCallback callback);
ZelBool ZelTimerStartAt(ZelTimer* timer, ZelTime time);
ZelBool ZelTimerStartAbsolute(ZelTimer* timer, ZelTime time, ZelTimerCallback callback);
/* Waits for a callback running on another thread unless that callback has stopped or restarted its
 * timer; false when called from the timer's own callback. */
ZelBool ZelTimerStop(ZelTimer* timer);
ZelBool ZelTimerIsActive(ZelTimer* timer);
ZelBool ZelTimerIsFiringOnCurrentThread(ZelTimer* timer);
inline ZelBool ZelTimerIsRunningOnCurrentThread(ZelTimer* timer) { return ZelTimerIsFiringOnCurrentThread(timer); }

#endif
