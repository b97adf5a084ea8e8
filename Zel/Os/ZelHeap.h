#ifndef ZEL_OS_ZELHEAP_H
#define ZEL_OS_ZELHEAP_H

#include "Zel/Os/ZelVector.h"

/* Binary min-heap over a vector. The element contract is ZelHeapTraits<T>:
 *   static bool Less(const T* a, const T* b);   a is strictly earlier than b
 *   static void Swap(T* a, T* b);               exchanges two slots (and whatever tracks them)
 *   static void Dump(const T* a);               logs one slot
 * Slot k's parent is (k - 1) / 2; no element is earlier than its parent. */
template <typename T>
struct ZelHeapTraits;

template <typename T>
struct ZelHeap
{
    ZelVector<T> vector;
};

template <typename T>
inline size_t ZelHeapSize(const ZelHeap<T>* heap)
{
    return (size_t)(heap->vector.end - heap->vector.begin);
}

template <typename T>
inline ZelBool ZelHeapEmpty(const ZelHeap<T>* heap)
{
    return heap->vector.end == heap->vector.begin;
}

template <typename T>
inline T* ZelHeapAt(ZelHeap<T>* heap, size_t slot)
{
    return slot < ZelHeapSize(heap) ? heap->vector.begin + slot : NULL;
}

template <typename T>
inline ZelHeap<T>* ZelHeapConstructDefault(ZelHeap<T>* heap, ZelAllocator* allocator)
{
    ZelVectorConstructDefault(&heap->vector, allocator);
    return heap;
}

/* Reserves room for n elements up front, so that pushes up to n never allocate. */
template <typename T>
inline ZelHeap<T>* ZelHeapConstruct(ZelHeap<T>* heap, size_t n, ZelAllocator* allocator)
{
    ZelVectorConstructDefault(&heap->vector, allocator);
    if (n && !ZelVectorReserve(&heap->vector, n))
        return NULL;
    return heap;
}

template <typename T>
inline void ZelHeapDestruct(ZelHeap<T>* heap)
{
    ZelVectorDestruct(&heap->vector);
}

/* False, with the heap unchanged, when the storage cannot grow. */
template <typename T>
inline ZelBool ZelHeapPush(ZelHeap<T>* heap, const T* value)
{
    typedef ZelHeapTraits<T> Traits;
    if (!ZelVectorPushBack(&heap->vector, value))
        return ZEL_FALSE;
    /* Strictly earlier only: an equal element stays below the one pushed before it. */
    size_t k = ZelHeapSize(heap) - 1;
    while (k > 0)
    {
        size_t parent = (k - 1) / 2;
        if (!Traits::Less(heap->vector.begin + k, heap->vector.begin + parent))
            break;
        Traits::Swap(heap->vector.begin + k, heap->vector.begin + parent);
        k = parent;
    }
    return ZEL_TRUE;
}

template <typename T>
inline void ZelHeapErase(ZelHeap<T>* heap, size_t slot)
{
    typedef ZelHeapTraits<T> Traits;
    size_t size = ZelHeapSize(heap);
    if (slot >= size)
        return;
    size_t last = size - 1;
    if (slot != last)
        Traits::Swap(heap->vector.begin + slot, heap->vector.begin + last);
    ZelVectorPopBack(&heap->vector);
    if (slot == last)
        return;
    /* Every ancestor is no later than its whole subtree, so moving the path down one level keeps
     * the order; the moved element then only needs to sink from the root. */
    size_t k = slot;
    while (k > 0)
    {
        size_t parent = (k - 1) / 2;
        Traits::Swap(heap->vector.begin + k, heap->vector.begin + parent);
        k = parent;
    }
    size = last;
    k = 0;
    for (;;)
    {
        size_t child = 2 * k + 1;
        if (child >= size)
            break;
        if (child + 1 < size && Traits::Less(heap->vector.begin + child + 1, heap->vector.begin + child))
            ++child;
        if (Traits::Less(heap->vector.begin + k, heap->vector.begin + child))
            break;
        Traits::Swap(heap->vector.begin + k, heap->vector.begin + child);
        k = child;
    }
}

template <typename T>
inline void ZelHeapPop(ZelHeap<T>* heap)
{
    ZelHeapErase(heap, 0);
}

template <typename T>
inline void ZelHeapDump(const ZelHeap<T>* heap)
{
    for (const T* p = heap->vector.begin; p != heap->vector.end; ++p)
        ZelHeapTraits<T>::Dump(p);
}

template <typename T>
inline ZelBool ZelHeapIsValid_(const ZelHeap<T>* heap)
{
    size_t size = ZelHeapSize(heap);
    for (size_t k = 1; k < size; ++k)
        if (ZelHeapTraits<T>::Less(heap->vector.begin + k, heap->vector.begin + (k - 1) / 2))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

#endif
