/*
 * Passes shared pointers between threads through a ring guarded by one mutex and two conditions.
 * Elements enter at writePosition through ZelFifoAppend_ and leave at readPosition through
 * ZelFifoTake_, or are dropped there by a forced push; equal positions mean empty. ZelFifoStop
 * ends the pushes and wakes the waiting threads, while pops go on until the remaining elements are
 * gone. The ring helpers take no lock themselves, and log records are written after unlocking.
 */
#ifndef ZEL_OS_ZELFIFO_H
#define ZEL_OS_ZELFIFO_H

#include "Zel/Os/ZelQueue.h"
#include "Zel/Os/ZelSharedPtr.h"

/* Bounded blocking FIFO of shared pointers to T, with a forced push that drops the oldest element.
 * Each element type names itself for the log once, where it is instantiated:
 *     ZEL_FIFO_DECLARE(ZelAudioFrame);
 * which gives ZelFifo<ZelAudioFrame> the log function names "ZelFifo_ZelAudioFramePush" and so on. */
template <typename T>
struct ZelFifoTraits;

/* __FILE__ and __LINE__ expand where the macro is used, so a queue's log records point at this
   declaration, not at the code that pushed or popped. Use it at global scope, before the first
   push or pop of that type. */
#define ZEL_FIFO_DECLARE(Type)                         \
    template <>                                        \
    struct ZelFifoTraits<Type>                         \
    {                                                  \
        static const char* Name() { return #Type; }    \
        static const char* File() { return __FILE__; } \
        static int Line() { return __LINE__; }         \
    }

typedef ZelQueueStatus ZelFifoStatus;

inline const char* ZelFifoStatusToString(ZelFifoStatus status)
{
    return ZelQueueStatusToString(status);
}

/* One DEBUG record in the "ZelFifo" category; the function name is "ZelFifo_" + type + verb. */
void ZelFifoLog_(const char* typeName, const char* verb, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

/* The slots are plain ZelSharedPtr, so the compiler does not check that a pushed pointer holds a
   T. Both conditions are constructed with the address of lock: a constructed queue must not be
   moved or copied as bytes. */
template <typename T>
struct ZelFifo
{
    ZelMutex lock;
    ZelCondition notEmpty;
    ZelCondition notFull;
    /* Ring of elements; one slot always stays free. */
    ZelSharedPtr* begin;
    ZelSharedPtr* end;
    ZelSharedPtr* readPosition;
    ZelSharedPtr* writePosition;
    ZelAllocator* allocator;
    uint32_t capacity; /* element limit, independent of the ring's size */
    /* No function here clears this after construction, so a stopped queue stays stopped. */
    ZelBool stopped;
};

#define ZEL_FIFO_LOG_(verb, ...) \
    ZelFifoLog_(ZelFifoTraits<T>::Name(), verb, ZelFifoTraits<T>::File(), ZelFifoTraits<T>::Line(), __VA_ARGS__)

template <typename T>
inline ZelSharedPtr* ZelFifoNext_(const ZelFifo<T>* fifo, ZelSharedPtr* position)
{
    return position + 1 == fifo->end ? fifo->begin : position + 1;
}

template <typename T>
inline uint32_t ZelFifoCount_(const ZelFifo<T>* fifo)
{
    /* Once wrapped, the write position lies below the read position: with 8 slots, read at 6 and
       write at 1, the difference is -5 and adding 8 gives 3. */
    ptrdiff_t count = fifo->writePosition - fifo->readPosition;
    if (count < 0)
        count += fifo->end - fifo->begin;
    return (uint32_t)count;
}

/* Elements move bitwise: a shared pointer's count belongs to the slot, not to its address. */
template <typename T>
inline ZelBool ZelFifoReserve_(ZelFifo<T>* fifo, size_t slots)
{
    /* Allocating before anything changes leaves the old ring intact on failure. slots must exceed
       the element count, or writePosition would land on end. */
    ZelSharedPtr* block = static_cast<ZelSharedPtr*>(ZelAllocatorAllocate(fifo->allocator, slots * sizeof(ZelSharedPtr)));
    if (!block)
        return ZEL_FALSE;
    uint32_t count = 0;
    if (fifo->begin)
    {
        for (ZelSharedPtr* p = fifo->readPosition; p != fifo->writePosition; p = ZelFifoNext_(fifo, p))
            block[count++] = *p;
        /* Only the memory is released: the references now belong to the new slots, and destructing
           the old ones would drop them twice. */
        ZelAllocatorDeallocate(fifo->allocator, fifo->begin, (size_t)(fifo->end - fifo->begin) * sizeof(ZelSharedPtr));
    }
    fifo->begin = fifo->readPosition = block;
    fifo->writePosition = block + count;
    fifo->end = block + slots;
    return ZEL_TRUE;
}

/* Called with the lock held; false when the ring cannot grow. */
template <typename T>
inline ZelBool ZelFifoAppend_(ZelFifo<T>* fifo, const ZelSharedPtr* element)
{
    ZelMutexAssertHeld(&fifo->lock);
    /* Growth comes before the store: if the last free slot were filled, writePosition would meet
       readPosition and the full ring would read as empty. */
    if (!fifo->begin)
    {
        if (!ZelFifoReserve_(fifo, 32))
            return ZEL_FALSE;
    }
    else if (ZelFifoNext_(fifo, fifo->writePosition) == fifo->readPosition &&
             !ZelFifoReserve_(fifo, 2 * (size_t)(fifo->end - fifo->begin)))
        return ZEL_FALSE;
    ZelSharedPtrConstructCopy(fifo->writePosition, element);
    fifo->writePosition = ZelFifoNext_(fifo, fifo->writePosition);
    ZelConditionNotify(&fifo->notEmpty);
    return ZEL_TRUE;
}

/* Called with the lock held and an element in the ring. */
template <typename T>
inline ZelFifoStatus ZelFifoTake_(ZelFifo<T>* fifo, ZelSharedPtr* element)
{
    ZelMutexAssertHeld(&fifo->lock);
    /* The assignment gives the caller a reference and the destruct gives up the slot's own. */
    ZelSharedPtrAssign(element, fifo->readPosition);
    ZelSharedPtrDestruct(fifo->readPosition);
    fifo->readPosition = ZelFifoNext_(fifo, fifo->readPosition);
    /* The element is delivered all the same. No producer needs waking, since pushes do not wait on
       a stopped queue. */
    if (fifo->stopped)
        return ZEL_QUEUE_STATUS_STOPPED;
    ZelConditionNotify(&fifo->notFull);
    return ZEL_QUEUE_STATUS_OK;
}

template <typename T>
inline ZelFifo<T>* ZelFifoConstruct(ZelFifo<T>* fifo, uint32_t capacity, ZelAllocator* allocator)
{
    if (capacity == 0)
        return NULL;
    fifo->begin = fifo->end = fifo->readPosition = fifo->writePosition = NULL;
    fifo->allocator = allocator;
    fifo->capacity = capacity;
    fifo->stopped = ZEL_FALSE;
    if (!ZelMutexConstruct(&fifo->lock))
        return NULL;
    if (ZelConditionConstruct(&fifo->notEmpty, &fifo->lock))
    {
        if (ZelConditionConstruct(&fifo->notFull, &fifo->lock))
        {
            /* This many slots hold one element fewer, so filling the queue doubles the ring: with
               capacity 4, the fourth push finds 3 elements in 4 slots and moves them to 8. A push
               within the limit can therefore still fail for lack of memory. */
            if (ZelFifoReserve_(fifo, capacity))
                return fifo;
            /* Each failure undoes the earlier steps in reverse order, so NULL leaves nothing to
               destruct. */
            ZelConditionDestruct(&fifo->notFull);
        }
        ZelConditionDestruct(&fifo->notEmpty);
    }
    ZelMutexDestruct(&fifo->lock);
    return NULL;
}

/* Takes no lock: no other thread may still use the queue or wait on it. */
template <typename T>
inline void ZelFifoDestruct(ZelFifo<T>* fifo)
{
    if (fifo->begin)
    {
        for (ZelSharedPtr* p = fifo->readPosition; p != fifo->writePosition; p = ZelFifoNext_(fifo, p))
            ZelSharedPtrDestruct(p);
        ZelAllocatorDeallocate(fifo->allocator, fifo->begin, (size_t)(fifo->end - fifo->begin) * sizeof(ZelSharedPtr));
    }
    fifo->begin = fifo->end = fifo->readPosition = fifo->writePosition = NULL;
    ZelConditionDestruct(&fifo->notFull);
    ZelConditionDestruct(&fifo->notEmpty);
    ZelMutexDestruct(&fifo->lock);
}

template <typename T>
inline ZelBool ZelFifoPush(ZelFifo<T>* fifo, const ZelSharedPtr* element)
{
    ZelMutexLock(&fifo->lock);
    /* Another producer may have taken the room before this thread runs again, so both conditions
       are tested after each wake-up. */
    while (!fifo->stopped && ZelFifoCount_(fifo) >= fifo->capacity)
        ZelConditionWait(&fifo->notFull);
    ZelBool pushed = !fifo->stopped && ZelFifoAppend_(fifo, element);
    ZelMutexUnlock(&fifo->lock);
    ZEL_FIFO_LOG_("Push", "Pushing item %p onto queue %p: %s", element->object, (void*)fifo,
                  pushed ? "success" : "error");
    return pushed;
}

template <typename T>
inline ZelBool ZelFifoTryPush(ZelFifo<T>* fifo, const ZelSharedPtr* element)
{
    ZelMutexLock(&fifo->lock);
    /* The count is tested here because the append knows only the ring's size and would grow past
       the limit. False covers stopped, full and out of memory alike. */
    ZelBool pushed = !fifo->stopped && ZelFifoCount_(fifo) < fifo->capacity && ZelFifoAppend_(fifo, element);
    ZelMutexUnlock(&fifo->lock);
    ZEL_FIFO_LOG_("TryPush", "Trying to push item %p onto queue %p: %s", element->object, (void*)fifo,
                  pushed ? "success" : "error");
    return pushed;
}

/* Makes room instead of waiting for it: with capacity 3 and A, B, C queued, pushing D leaves B, C,
   D. */
template <typename T>
inline ZelBool ZelFifoForcePush(ZelFifo<T>* fifo, const ZelSharedPtr* element)
{
    ZelBool pushed = ZEL_FALSE;
    ZelSharedPtr dropped;
    ZelSharedPtrConstructDefault(&dropped);
    ZelMutexLock(&fifo->lock);
    if (!fifo->stopped)
    {
        if (ZelFifoCount_(fifo) >= fifo->capacity)
        {
            /* Released after unlocking: the last reference may run a deleter that takes locks. */
            dropped = *fifo->readPosition;
            /* The slot is not destructed, because its reference has moved into dropped. */
            fifo->readPosition = ZelFifoNext_(fifo, fifo->readPosition);
        }
        pushed = ZelFifoAppend_(fifo, element);
    }
    ZelMutexUnlock(&fifo->lock);
    ZelSharedPtrDestruct(&dropped);
    ZEL_FIFO_LOG_("ForcePush", "Force push item %p onto queue %p: %s", element->object, (void*)fifo,
                  pushed ? "success" : "error");
    return pushed;
}

template <typename T>
inline ZelFifoStatus ZelFifoPop(ZelFifo<T>* fifo, ZelSharedPtr* element)
{
    ZelMutexLock(&fifo->lock);
    while (!fifo->stopped && fifo->readPosition == fifo->writePosition)
        ZelConditionWait(&fifo->notEmpty);
    /* The loop leaves an empty ring only when the queue is stopped. The caller's element is then
       untouched, so the log below prints NULL for it. */
    ZelFifoStatus status = fifo->readPosition == fifo->writePosition ? ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY
                                                                     : ZelFifoTake_(fifo, element);
    ZelMutexUnlock(&fifo->lock);
    ZEL_FIFO_LOG_("Pop", "Popping item from queue %p: %s; *item=%p", (void*)fifo, ZelFifoStatusToString(status),
                  status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY ? NULL : element->object);
    return status;
}

template <typename T>
inline ZelFifoStatus ZelFifoTryPop(ZelFifo<T>* fifo, ZelSharedPtr* element)
{
    ZelMutexLock(&fifo->lock);
    ZelFifoStatus status;
    if (fifo->readPosition == fifo->writePosition)
        status = fifo->stopped ? ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY : ZEL_QUEUE_STATUS_EMPTY;
    else
        status = ZelFifoTake_(fifo, element);
    ZelMutexUnlock(&fifo->lock);
    ZEL_FIFO_LOG_("TryPop", "Trying to pop item from queue %p: %s; *item=%p", (void*)fifo,
                  ZelFifoStatusToString(status),
                  status == ZEL_QUEUE_STATUS_OK || status == ZEL_QUEUE_STATUS_STOPPED ? element->object : NULL);
    return status;
}

/* The caller gets its own reference while the element stays queued, so the object survives even if
   another thread pops it. */
template <typename T>
inline ZelBool ZelFifoPeek(ZelFifo<T>* fifo, ZelSharedPtr* element)
{
    ZelMutexLock(&fifo->lock);
    ZelBool found = fifo->readPosition != fifo->writePosition;
    if (found)
        ZelSharedPtrAssign(element, fifo->readPosition);
    ZelMutexUnlock(&fifo->lock);
    ZEL_FIFO_LOG_("Peek", "Peeking at item from queue %p: %s; *item=%p", (void*)fifo, found ? "ok" : "no item",
                  found ? element->object : NULL);
    return found;
}

template <typename T>
inline void ZelFifoStop(ZelFifo<T>* fifo)
{
    ZelMutexLock(&fifo->lock);
    fifo->stopped = ZEL_TRUE;
    /* Every waiter must see the flag; with a single notification the others could sleep on, as no
       push will follow to wake them. */
    ZelConditionNotifyAll(&fifo->notFull);
    ZelConditionNotifyAll(&fifo->notEmpty);
    ZelMutexUnlock(&fifo->lock);
    ZEL_FIFO_LOG_("Stop", "Stopping queue %p", (void*)fifo);
}

/* The count may be outdated once the lock is released; to test and act in one step, use
   ZelFifoTryPush or ZelFifoTryPop. */
template <typename T>
inline uint32_t ZelFifoGetSize(ZelFifo<T>* fifo)
{
    ZelMutexLock(&fifo->lock);
    uint32_t count = ZelFifoCount_(fifo);
    ZelMutexUnlock(&fifo->lock);
    return count;
}

template <typename T>
inline uint32_t ZelFifoGetCapacity(ZelFifo<T>* fifo)
{
    ZelMutexLock(&fifo->lock);
    uint32_t capacity = fifo->capacity;
    ZelMutexUnlock(&fifo->lock);
    return capacity;
}

template <typename T>
inline ZelBool ZelFifoIsFull(ZelFifo<T>* fifo)
{
    ZelMutexLock(&fifo->lock);
    ZelBool full = ZelFifoCount_(fifo) == fifo->capacity;
    ZelMutexUnlock(&fifo->lock);
    return full;
}

template <typename T>
inline ZelBool ZelFifoIsStopped(ZelFifo<T>* fifo)
{
    ZelMutexLock(&fifo->lock);
    ZelBool stopped = fifo->stopped;
    ZelMutexUnlock(&fifo->lock);
    return stopped;
}

#undef ZEL_FIFO_LOG_

#endif
