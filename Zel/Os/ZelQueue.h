#ifndef ZEL_OS_ZELQUEUE_H
#define ZEL_OS_ZELQUEUE_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"

typedef enum ZelQueueStatus : int
{
    ZEL_QUEUE_STATUS_OK = 0,
    ZEL_QUEUE_STATUS_STOPPED = 1, /* an item was taken, but the queue is stopped */
    ZEL_QUEUE_STATUS_EMPTY = 2,
    ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY = 3,
} ZelQueueStatus;

/* Bounded blocking queue of caller-owned pointers. The ring keeps one slot free, so it has
 * capacity + 1 slots. A stop is final: pushes fail, and poppers drain what is left. */
typedef struct ZelQueue
{
    ZelMutex lock;
    ZelCondition notEmpty;
    ZelCondition notFull;
    void** slotsBegin;
    void** slotsEnd;
    void** readPosition;
    void** writePosition;
    ZelBool stopped;
    ZelAllocator* allocator;
} ZelQueue;

ZelBool ZelQueueInitialize(void);

ZelQueue* ZelQueueConstruct(ZelQueue* queue, uint32_t capacity, ZelAllocator* allocator);
/* Every waiter must have left; queued items are not touched. */
void ZelQueueDestruct(ZelQueue* queue);
ZelBool ZelQueuePush(ZelQueue* queue, void* item);
ZelBool ZelQueueTryPush(ZelQueue* queue, void* item);
ZelQueueStatus ZelQueuePop(ZelQueue* queue, void** item);
ZelQueueStatus ZelQueueTryPop(ZelQueue* queue, void** item);
ZelBool ZelQueuePeek(ZelQueue* queue, void** item);
void ZelQueueStop(ZelQueue* queue);
uint32_t ZelQueueGetSize(ZelQueue* queue);
uint32_t ZelQueueGetCapacity(ZelQueue* queue);
ZelBool ZelQueueIsFull(ZelQueue* queue);
ZelBool ZelQueueIsStopped(ZelQueue* queue);
const char* ZelQueueStatusToString(ZelQueueStatus status);

/* Unlogged cores, for callers that log their own way. */
ZelBool ZelQueuePush_(ZelQueue* queue, void* item);
ZelBool ZelQueueTryPush_(ZelQueue* queue, void* item);
ZelQueueStatus ZelQueuePop_(ZelQueue* queue, void** item);
ZelQueueStatus ZelQueueTryPop_(ZelQueue* queue, void** item);
ZelBool ZelQueuePeek_(ZelQueue* queue, void** item);
void ZelQueueStop_(ZelQueue* queue);

/* The "ZelFifo" log category; -1 before start. */
int ZelFifoGetLogCategory_(void);

#endif
