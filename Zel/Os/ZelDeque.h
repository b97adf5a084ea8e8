#ifndef ZEL_OS_ZELDEQUE_H
#define ZEL_OS_ZELDEQUE_H

#include "Zel/Os/ZelAllocator.h"

#include <type_traits>

/* First-in first-out ring of plain values (pointers that are not owned). One slot always stays
   free, so read == write means empty. Consumers take the front straight from the record: read the
   value at `read`, then advance it (wrapping from end to begin). */
template <typename T>
struct ZelDeque
{
    static_assert(std::is_trivially_copyable_v<T>, "deques hold plain values");
    T* begin;
    T* end;
    T* read;
    T* write;
    ZelAllocator* allocator;
};

/* The queue of pointers that the conference members, the client core and the renderer keep. */
typedef ZelDeque<void*> ZelRingBuffer_Ptr;

template <typename T>
inline ZelDeque<T>* ZelDequeConstruct(ZelDeque<T>* d, ZelAllocator* allocator)
{
    d->begin = d->end = d->read = d->write = NULL;
    d->allocator = allocator;
    return d;
}

template <typename T>
inline size_t ZelDequeSize(const ZelDeque<T>* d)
{
    return d->write >= d->read ? (size_t)(d->write - d->read) : (size_t)((d->end - d->read) + (d->write - d->begin));
}

template <typename T>
inline ZelBool ZelDequeEmpty(const ZelDeque<T>* d)
{
    return d->read == d->write;
}

/* Copies the elements from the read position, in order, to the start of `out`. */
template <typename T>
inline T* ZelDequeCopyOut_(const ZelDeque<T>* d, T* out)
{
    for (const T* p = d->read; p != d->write;)
    {
        *out++ = *p;
        if (++p == d->end)
            p = d->begin;
    }
    return out;
}

/* Moves the ring into a new block of n slots, the front first; n must exceed the element count. */
template <typename T>
ZelBool ZelDequeReserve(ZelDeque<T>* d, size_t n)
{
    size_t count = ZelDequeSize(d);
    if (n <= count || n > SIZE_MAX / sizeof(T))
        return ZEL_FALSE;
    T* block = static_cast<T*>(ZelAllocatorAllocate(d->allocator, n * sizeof(T)));
    if (block == NULL)
        return ZEL_FALSE;
    ZelDequeCopyOut_(d, block);
    if (d->begin != NULL)
        d->allocator->deallocate(d->allocator, d->begin, (size_t)(d->end - d->begin) * sizeof(T));
    d->begin = block;
    d->read = block;
    d->write = block + count;
    d->end = block + n;
    return ZEL_TRUE;
}

/* The first push takes 32 slots; a ring that would become full doubles first. */
template <typename T>
ZelBool ZelDequePushBack(ZelDeque<T>* d, const T* value)
{
    if (d->begin == NULL)
    {
        if (!ZelDequeReserve(d, 32))
            return ZEL_FALSE;
    }
    else if (d->write + 1 == d->read || (d->write + 1 == d->end && d->read == d->begin))
    {
        if (!ZelDequeReserve(d, 2 * (size_t)(d->end - d->begin)))
            return ZEL_FALSE;
    }
    *d->write = *value;
    if (++d->write == d->end)
        d->write = d->begin;
    return ZEL_TRUE;
}

/* The copy holds exactly one free slot, with the source's allocator; an empty source gives no storage. */
template <typename T>
ZelDeque<T>* ZelDequeConstructCopy(ZelDeque<T>* d, const ZelDeque<T>* source)
{
    ZelDequeConstruct(d, source->allocator);
    size_t count = ZelDequeSize(source);
    if (count == 0)
        return d;
    T* block = static_cast<T*>(ZelAllocatorAllocate(d->allocator, (count + 1) * sizeof(T)));
    if (block == NULL)
        return NULL;
    ZelDequeCopyOut_(source, block);
    d->begin = block;
    d->read = block;
    d->write = block + count;
    d->end = block + count + 1;
    return d;
}

/* The elements are not owned: they are dropped. */
template <typename T>
void ZelDequeDestruct(ZelDeque<T>* d)
{
    if (d->begin == NULL)
        return;
    d->read = d->write;
    d->allocator->deallocate(d->allocator, d->begin, (size_t)(d->end - d->begin) * sizeof(T));
}

#endif
