#ifndef ZEL_OS_ZELVECTOR_H
#define ZEL_OS_ZELVECTOR_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelElementTraits.h"

#include <string.h>

/* The growable array. Callers read sizes and elements straight from the record. Storage only
   grows while the vector lives; a failed growth leaves the vector as it was. No verb logs. */
template <typename T>
struct ZelVector
{
    ZelAllocator* allocator;
    T* begin;
    T* end;
    T* capacityEnd;
};

template <typename T>
inline size_t ZelVectorSize(const ZelVector<T>* v)
{
    return (size_t)(v->end - v->begin);
}

template <typename T>
inline size_t ZelVectorCapacity(const ZelVector<T>* v)
{
    return (size_t)(v->capacityEnd - v->begin);
}

/* The allocator's maximum size is not consulted: a null block is the only failure, and a vector built
   without an allocator gets none. */
template <typename T>
inline T* ZelVectorAllocate_(ZelAllocator* allocator, size_t count)
{
    if (allocator == NULL || count > SIZE_MAX / sizeof(T))
        return NULL;
    return static_cast<T*>(allocator->allocate(allocator, count * sizeof(T)));
}

template <typename T>
inline void ZelVectorDeallocate_(ZelAllocator* allocator, T* block, T* blockEnd)
{
    if (block != NULL)
        allocator->deallocate(allocator, block, (size_t)(blockEnd - block) * sizeof(T));
}

/* Destroys [first, *end) last first, moving *end down before each destroy. */
template <typename T>
inline void ZelVectorDestroyBack_(T* first, T** end)
{
    while (*end != first)
    {
        --*end;
        ZelElementTraits<T>::Destruct(*end);
    }
}

template <typename T>
inline bool ZelVectorContainsAddress_(const ZelVector<T>* v, const T* p)
{
    /* Through integers: comparing unrelated pointers is not defined. */
    uintptr_t a = (uintptr_t)p;
    return a >= (uintptr_t)v->begin && a < (uintptr_t)v->end;
}

/* Moves the elements into a new block of `capacity` slots, with `count` new elements made by
   fill(slot, index) at `position`. Returns the first new element in the new block, or NULL
   with the vector untouched. */
template <typename T, typename Fill>
T* ZelVectorRelocate_(ZelVector<T>* v, size_t capacity, T* position, size_t count, Fill fill)
{
    typedef ZelElementTraits<T> Traits;
    T* block = ZelVectorAllocate_<T>(v->allocator, capacity);
    if (block == NULL)
        return NULL;
    if constexpr (ZelElementBitwiseMovable<T>)
    {
        /* The new elements first, while a value they copy may still be in the old block; only their
           copies can fail, and the old elements then have not moved. */
        size_t before = (size_t)(position - v->begin);
        size_t after = (size_t)(v->end - position);
        T* inserted = block + before;
        T* out = inserted;
        for (size_t i = 0; i < count; ++i, ++out)
        {
            if (fill(out, i) == NULL)
            {
                ZelVectorDestroyBack_(inserted, &out);
                ZelVectorDeallocate_(v->allocator, block, block + capacity);
                return NULL;
            }
        }
        if (before > 0)
            memcpy((void*)block, (const void*)v->begin, before * sizeof(T));
        /* From the block, not from position: an empty vector's position is null, and the compiler
           warns of a null source even on the path that copies nothing. */
        if (after > 0)
            memcpy((void*)out, (const void*)(v->begin + before), after * sizeof(T));
        ZelVectorDeallocate_(v->allocator, v->begin, v->capacityEnd);
        v->begin = block;
        v->end = out + after;
        v->capacityEnd = block + capacity;
        return inserted;
    }
    T* out = block;
    T* inserted = NULL;
    bool ok = true;
    for (T* p = v->begin; ok && p != position; ++p, ++out)
        ok = Traits::ConstructCopy(out, p) != NULL;
    inserted = out;
    for (size_t i = 0; ok && i < count; ++i, ++out)
        ok = fill(out, i) != NULL;
    for (T* p = position; ok && p != v->end; ++p, ++out)
        ok = Traits::ConstructCopy(out, p) != NULL;
    if (!ok)
    {
        --out; /* the slot whose copy failed holds nothing */
        ZelVectorDestroyBack_(block, &out);
        ZelVectorDeallocate_(v->allocator, block, block + capacity);
        return NULL;
    }
    ZelVectorDestroyBack_(v->begin, &v->end);
    ZelVectorDeallocate_(v->allocator, v->begin, v->capacityEnd);
    v->begin = block;
    v->end = out;
    v->capacityEnd = block + capacity;
    return inserted;
}

template <typename T>
inline ZelVector<T>* ZelVectorConstructDefault(ZelVector<T>* v, ZelAllocator* allocator)
{
    v->allocator = allocator;
    v->begin = NULL;
    v->end = NULL;
    v->capacityEnd = NULL;
    return v;
}

template <typename T>
inline ZelVector<T>* ZelVectorConstructEmpty(ZelVector<T>* v, ZelAllocator* allocator)
{
    return ZelVectorConstructDefault(v, allocator);
}

/* Fills an exactly sized block from fill(slot, index); on failure nothing remains. */
template <typename T, typename Fill>
ZelVector<T>* ZelVectorConstructFilled_(ZelVector<T>* v, size_t n, ZelAllocator* allocator, Fill fill)
{
    ZelVectorConstructDefault(v, allocator);
    if (n == 0)
        return v;
    T* block = ZelVectorAllocate_<T>(allocator, n);
    if (block == NULL)
        return NULL;
    v->begin = block;
    v->end = block;
    v->capacityEnd = block + n;
    for (size_t i = 0; i < n; ++i, ++v->end)
    {
        if (fill(v->end, i) == NULL)
        {
            ZelVectorDestroyBack_(v->begin, &v->end);
            ZelVectorDeallocate_(allocator, block, block + n);
            ZelVectorConstructDefault(v, allocator); /* no pointer into the freed block stays */
            return NULL;
        }
    }
    return v;
}

template <typename T>
ZelVector<T>* ZelVectorConstructN(ZelVector<T>* v, size_t n, const T* value, ZelAllocator* allocator)
{
    return ZelVectorConstructFilled_(v, n, allocator,
                                     [value](T* slot, size_t) { return ZelElementTraits<T>::ConstructCopy(slot, value); });
}

template <typename T>
ZelVector<T>* ZelVectorConstructRange(ZelVector<T>* v, const T* first, const T* last, ZelAllocator* allocator)
{
    return ZelVectorConstructFilled_(v, (size_t)(last - first), allocator, [first](T* slot, size_t i) {
        return ZelElementTraits<T>::ConstructCopy(slot, first + i);
    });
}

/* The copy is bound to the source's allocator. */
template <typename T>
ZelVector<T>* ZelVectorConstructCopy(ZelVector<T>* v, const ZelVector<T>* source)
{
    return ZelVectorConstructRange(v, source->begin, source->end, source->allocator);
}

template <typename T>
void ZelVectorDestruct(ZelVector<T>* v)
{
    ZelVectorDestroyBack_(v->begin, &v->end);
    ZelVectorDeallocate_(v->allocator, v->begin, v->capacityEnd);
}

template <typename T>
ZelBool ZelVectorReserve(ZelVector<T>* v, size_t n)
{
    if (ZelVectorCapacity(v) >= n)
        return ZEL_TRUE;
    return ZelVectorRelocate_(v, n, v->end, 0, [](T* slot, size_t) { return slot; }) != NULL;
}

template <typename T>
ZelVector<T>* ZelVectorAssign(ZelVector<T>* v, const ZelVector<T>* source)
{
    typedef ZelElementTraits<T> Traits;
    if (v == source)
        return v;
    size_t n = ZelVectorSize(source);
    if (n > ZelVectorCapacity(v))
    {
        ZelVectorDestruct(v);
        ZelVectorConstructDefault(v, v->allocator);
        T* block = ZelVectorAllocate_<T>(v->allocator, n);
        if (block == NULL)
            return NULL;
        v->begin = block;
        v->end = block;
        v->capacityEnd = block + n;
        for (const T* p = source->begin; p != source->end; ++p, ++v->end)
            if (Traits::ConstructCopy(v->end, p) == NULL)
                return NULL;
        return v;
    }
    size_t size = ZelVectorSize(v);
    size_t common = size < n ? size : n;
    for (size_t i = 0; i < common; ++i)
        if (Traits::Assign(v->begin + i, source->begin + i) == NULL)
            return NULL;
    ZelVectorDestroyBack_(v->begin + common, &v->end);
    for (const T* p = source->begin + common; p != source->end; ++p, ++v->end)
        if (Traits::ConstructCopy(v->end, p) == NULL)
            return NULL;
    return v;
}

/* Copies of source's elements at the front of a block of `capacity` slots from the allocator; no
   block for a capacity of 0. False, with nothing left over, when the block or a copy fails. */
template <typename T>
ZelBool ZelVectorCopyInto_(ZelAllocator* allocator, const ZelVector<T>* source, T** begin, T** end,
                           size_t capacity)
{
    *begin = *end = NULL;
    if (capacity == 0)
        return ZEL_TRUE;
    T* block = ZelVectorAllocate_<T>(allocator, capacity);
    if (block == NULL)
        return ZEL_FALSE;
    T* out = block;
    for (const T* p = source->begin; p != source->end; ++p, ++out)
    {
        if (ZelElementTraits<T>::ConstructCopy(out, p) == NULL)
        {
            ZelVectorDestroyBack_(block, &out);
            ZelVectorDeallocate_(allocator, block, block + capacity);
            return ZEL_FALSE;
        }
    }
    *begin = block;
    *end = out;
    return ZEL_TRUE;
}

/* The records change hands, storage and allocator together: nothing is copied, so it cannot fail. */
template <typename T>
void ZelVectorExchange(ZelVector<T>* a, ZelVector<T>* b)
{
    ZelVector<T> t = *a;
    *a = *b;
    *b = t;
}

/* With one allocator the records are exchanged; otherwise each vector keeps its allocator and
   the contents are exchanged, moved as bytes where the elements allow it and copied otherwise. */
template <typename T>
ZelBool ZelVectorSwap(ZelVector<T>* a, ZelVector<T>* b)
{
    size_t sizeA = ZelVectorSize(a);
    size_t sizeB = ZelVectorSize(b);
    if (sizeA == 0 && sizeB == 0)
        return ZEL_TRUE;
    if (a->allocator == b->allocator)
    {
        ZelVectorExchange(a, b);
        return ZEL_TRUE;
    }
    if constexpr (ZelElementBitwiseMovable<T>)
    {
        /* Moves cannot fail: the smaller side (b on a tie) takes a block of the larger one's
           size, and the larger keeps its storage, which has room for the smaller's elements. */
        ZelVector<T>* small = sizeA < sizeB ? a : b;
        ZelVector<T>* large = small == a ? b : a;
        size_t smallSize = ZelVectorSize(small);
        size_t largeSize = ZelVectorSize(large);
        T* block = ZelVectorAllocate_<T>(small->allocator, largeSize);
        if (block == NULL)
            return ZEL_FALSE;
        memcpy((void*)block, (const void*)large->begin, largeSize * sizeof(T));
        if (smallSize > 0)
            memcpy((void*)large->begin, (const void*)small->begin, smallSize * sizeof(T));
        large->end = large->begin + smallSize;
        ZelVectorDeallocate_(small->allocator, small->begin, small->capacityEnd);
        small->begin = block;
        small->end = small->capacityEnd = block + largeSize;
        return ZEL_TRUE;
    }
    /* The smaller side (b on a tie) takes a block of the larger one's size; the larger keeps its
       capacity. Both sides' copies are made before either lets its elements go, so that a failed copy
       leaves both as they were: copying the smaller's elements straight into the larger's storage
       would lose the larger's elements on a failure. */
    ZelVector<T>* small = sizeA < sizeB ? a : b;
    ZelVector<T>* large = small == a ? b : a;
    T* forSmall = NULL;
    T* forSmallEnd = NULL;
    if (!ZelVectorCopyInto_(small->allocator, large, &forSmall, &forSmallEnd, ZelVectorSize(large)))
        return ZEL_FALSE;
    T* forLarge = NULL;
    T* forLargeEnd = NULL;
    const size_t largeCapacity = ZelVectorCapacity(large);
    if (!ZelVectorCopyInto_(large->allocator, small, &forLarge, &forLargeEnd, largeCapacity))
    {
        ZelVectorDestroyBack_(forSmall, &forSmallEnd);
        ZelVectorDeallocate_(small->allocator, forSmall, forSmall + ZelVectorSize(large));
        return ZEL_FALSE;
    }
    ZelVectorDestroyBack_(large->begin, &large->end);
    ZelVectorDeallocate_(large->allocator, large->begin, large->capacityEnd);
    large->begin = forLarge;
    large->end = forLargeEnd;
    large->capacityEnd = forLarge + largeCapacity;
    ZelVectorDestroyBack_(small->begin, &small->end);
    ZelVectorDeallocate_(small->allocator, small->begin, small->capacityEnd);
    small->begin = forSmall;
    small->end = small->capacityEnd = forSmallEnd;
    return ZEL_TRUE;
}

/* Elements that move as bytes, with room for `count` more: opens a gap at position and fills it
   from source(i), which names elements where they stand once the gap is open. A failed copy closes
   the gap again: the vector is as it was. */
template <typename T, typename Source>
ZelBool ZelVectorInsertMoving_(ZelVector<T>* v, T* position, size_t count, Source source)
{
    size_t tail = (size_t)(v->end - position);
    /* position itself, but named from the vector's end, as in ZelVectorRelocate_. */
    T* const moved = v->end - tail;
    if (tail > 0)
        memmove((void*)(moved + count), (const void*)moved, tail * sizeof(T));
    for (size_t i = 0; i < count; ++i)
    {
        if (ZelElementTraits<T>::ConstructCopy(position + i, source(i)) == NULL)
        {
            T* filled = position + i;
            ZelVectorDestroyBack_(position, &filled);
            if (tail > 0)
                memmove((void*)moved, (const void*)(moved + count), tail * sizeof(T));
            return ZEL_FALSE;
        }
    }
    v->end += count;
    return ZEL_TRUE;
}

/* Returns the new element, or NULL. A value inside the vector itself is allowed. */
template <typename T>
T* ZelVectorInsert(ZelVector<T>* v, T* position, const T* value)
{
    typedef ZelElementTraits<T> Traits;
    if (v->end == v->capacityEnd)
    {
        size_t size = ZelVectorSize(v);
        return ZelVectorRelocate_(v, size ? 2 * size : 2, position, 1,
                                  [value](T* slot, size_t) { return Traits::ConstructCopy(slot, value); });
    }
    if constexpr (ZelElementBitwiseMovable<T>)
    {
        const T* moved = ZelVectorContainsAddress_(v, value) && value >= position ? value + 1 : value;
        return ZelVectorInsertMoving_(v, position, 1, [moved](size_t) { return moved; }) ? position : NULL;
    }
    if (position == v->end)
    {
        if (Traits::ConstructCopy(v->end, value) == NULL)
            return NULL;
        ++v->end;
        return position;
    }
    bool shifted = ZelVectorContainsAddress_(v, value) && value >= position;
    if (Traits::ConstructCopy(v->end, v->end - 1) == NULL)
        return NULL;
    ++v->end;
    for (T* p = v->end - 2; p != position; --p)
        if (Traits::Assign(p, p - 1) == NULL)
            return NULL;
    if (shifted)
        ++value;
    return Traits::Assign(position, value) != NULL ? position : NULL;
}

/* Growth for the bulk inserts: twice the capacity, at least what is needed. */
template <typename T>
inline size_t ZelVectorBulkCapacity_(const ZelVector<T>* v, size_t count)
{
    size_t capacity = ZelVectorCapacity(v);
    size_t grown = capacity ? 2 * capacity : 2 * count;
    size_t needed = ZelVectorSize(v) + count;
    return grown > needed ? grown : needed;
}

/* Inserts `count` elements in place, the i-th given by source(i); the vector has room. */
template <typename T, typename Source>
ZelBool ZelVectorInsertInPlace_(ZelVector<T>* v, T* position, size_t count, Source source)
{
    typedef ZelElementTraits<T> Traits;
    T* oldEnd = v->end;
    size_t k = (size_t)(oldEnd - position);
    if (k > count)
    {
        for (T* p = oldEnd - count; p != oldEnd; ++p, ++v->end)
            if (Traits::ConstructCopy(v->end, p) == NULL)
                return ZEL_FALSE;
        for (T* p = oldEnd - 1; p != position + count - 1; --p)
            if (Traits::Assign(p, p - count) == NULL)
                return ZEL_FALSE;
        for (size_t i = 0; i < count; ++i)
            if (Traits::Assign(position + i, source(i)) == NULL)
                return ZEL_FALSE;
        return ZEL_TRUE;
    }
    for (size_t i = k; i < count; ++i, ++v->end)
        if (Traits::ConstructCopy(v->end, source(i)) == NULL)
            return ZEL_FALSE;
    for (T* p = position; p != oldEnd; ++p, ++v->end)
        if (Traits::ConstructCopy(v->end, p) == NULL)
            return ZEL_FALSE;
    for (size_t i = 0; i < k; ++i)
        if (Traits::Assign(position + i, source(i)) == NULL)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

template <typename T>
ZelBool ZelVectorInsertN(ZelVector<T>* v, T* position, size_t n, const T* value)
{
    if (n == 0)
        return ZEL_TRUE;
    if (n > (size_t)(v->capacityEnd - v->end))
        return ZelVectorRelocate_(v, ZelVectorBulkCapacity_(v, n), position, n, [value](T* slot, size_t) {
                   return ZelElementTraits<T>::ConstructCopy(slot, value);
               }) != NULL;
    /* An element of the vector as the value ends up n slots further once copied. */
    bool shifted = ZelVectorContainsAddress_(v, value) && value >= position;
    const T* moved = shifted ? value + n : value;
    if constexpr (ZelElementBitwiseMovable<T>)
        return ZelVectorInsertMoving_(v, position, n, [moved](size_t) { return moved; });
    size_t k = (size_t)(v->end - position);
    return ZelVectorInsertInPlace_(v, position, n, [value, moved, k](size_t i) {
        /* the copies at the end are made before the old elements move */
        return i >= k ? value : moved;
    });
}

/* The range must not lie inside the vector itself. */
template <typename T>
ZelBool ZelVectorInsertRange(ZelVector<T>* v, T* position, const T* first, const T* last)
{
    size_t count = (size_t)(last - first);
    if (count == 0)
        return ZEL_TRUE;
    if (count > (size_t)(v->capacityEnd - v->end))
        return ZelVectorRelocate_(v, ZelVectorBulkCapacity_(v, count), position, count, [first](T* slot, size_t i) {
                   return ZelElementTraits<T>::ConstructCopy(slot, first + i);
               }) != NULL;
    if constexpr (ZelElementBitwiseMovable<T>)
        return ZelVectorInsertMoving_(v, position, count, [first](size_t i) { return first + i; });
    return ZelVectorInsertInPlace_(v, position, count, [first](size_t i) { return first + i; });
}

/* Copied kinds: a failed assignment ends the vector at that slot; the elements from there on are
   destroyed. */
template <typename T>
T* ZelVectorEraseRange(ZelVector<T>* v, T* first, T* last)
{
    typedef ZelElementTraits<T> Traits;
    if (first == last)
        return first;
    if constexpr (ZelElementBitwiseMovable<T>)
    {
        T* erased = last;
        ZelVectorDestroyBack_(first, &erased);
        size_t tail = (size_t)(v->end - last);
        if (tail > 0)
            memmove((void*)first, (const void*)last, tail * sizeof(T));
        v->end = first + tail;
        return first;
    }
    T* out = first;
    for (T* p = last; p != v->end; ++p, ++out)
    {
        if (Traits::Assign(out, p) == NULL)
        {
            ZelVectorDestroyBack_(out, &v->end);
            return NULL;
        }
    }
    ZelVectorDestroyBack_(out, &v->end);
    return first;
}

template <typename T>
T* ZelVectorErase(ZelVector<T>* v, T* position)
{
    return ZelVectorEraseRange(v, position, position + 1);
}

template <typename T>
void ZelVectorClear(ZelVector<T>* v)
{
    ZelVectorDestroyBack_(v->begin, &v->end);
}

/* Growth reserves n plus the current size, keeping repeated resizes amortised. */
template <typename T>
ZelBool ZelVectorResize(ZelVector<T>* v, size_t n, const T* value)
{
    size_t size = ZelVectorSize(v);
    if (n <= size)
    {
        ZelVectorDestroyBack_(v->begin + n, &v->end);
        return ZEL_TRUE;
    }
    /* The value may be an element, which a reserve would move. */
    bool inside = ZelVectorContainsAddress_(v, value);
    size_t index = inside ? (size_t)(value - v->begin) : 0;
    if (!ZelVectorReserve(v, n + size))
        return ZEL_FALSE;
    if (inside)
        value = v->begin + index;
    while (ZelVectorSize(v) < n)
    {
        if (ZelElementTraits<T>::ConstructCopy(v->end, value) == NULL)
            return ZEL_FALSE;
        ++v->end;
    }
    return ZEL_TRUE;
}

template <typename T>
ZelBool ZelVectorPushBack(ZelVector<T>* v, const T* value)
{
    if (v->end == v->capacityEnd)
    {
        bool inside = ZelVectorContainsAddress_(v, value);
        size_t index = inside ? (size_t)(value - v->begin) : 0;
        size_t size = ZelVectorSize(v);
        if (!ZelVectorReserve(v, v->begin ? 2 * size : 2))
            return ZEL_FALSE;
        if (inside)
            value = v->begin + index;
    }
    if (ZelElementTraits<T>::ConstructCopy(v->end, value) == NULL)
        return ZEL_FALSE;
    ++v->end;
    return ZEL_TRUE;
}

/* The caller checks that the vector is not empty. */
template <typename T>
inline T* ZelVectorBack(ZelVector<T>* v)
{
    return v->end - 1;
}

template <typename T>
inline void ZelVectorPopBack(ZelVector<T>* v)
{
    --v->end;
    ZelElementTraits<T>::Destruct(v->end);
}

template <typename T>
ZelBool ZelVectorEqual(const ZelVector<T>* a, const ZelVector<T>* b)
{
    if (ZelVectorSize(a) != ZelVectorSize(b))
        return ZEL_FALSE;
    for (const T *p = a->begin, *q = b->begin; p != a->end; ++p, ++q)
        if (!ZelElementTraits<T>::Equal(p, q))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* Lexicographic; elements neither less nor greater than each other (NaN) let the walk go on. */
template <typename T>
ZelBool ZelVectorLess(const ZelVector<T>* a, const ZelVector<T>* b)
{
    const T* p = a->begin;
    const T* q = b->begin;
    for (; p != a->end && q != b->end; ++p, ++q)
    {
        if (ZelElementTraits<T>::Less(p, q))
            return ZEL_TRUE;
        if (ZelElementTraits<T>::Less(q, p))
            return ZEL_FALSE;
    }
    return p == a->end && q != b->end;
}

/* Extras of the string vector. With `unique` set, an equal string already present is success
   without change. Remove reports true once an equal string was found. */
typedef struct ZelString ZelString;
ZelBool ZelVector_ZelStringEqual(const ZelVector<ZelString>* a, const ZelVector<ZelString>* b);
ZelBool ZelVector_ZelStringLess(const ZelVector<ZelString>* a, const ZelVector<ZelString>* b);
ZelBool ZelVector_ZelStringAppend(ZelVector<ZelString>* v, const ZelString* s, ZelBool unique);
ZelBool ZelVector_ZelStringAppendCStr(ZelVector<ZelString>* v, const char* text, ZelBool unique);
ZelBool ZelVector_ZelStringRemove(ZelVector<ZelString>* v, const ZelString* s);
ZelBool ZelVector_ZelStringRemoveCStr(ZelVector<ZelString>* v, const char* text);
ZelBool ZelVector_ZelStringContains(const ZelVector<ZelString>* v, const ZelString* s);
ZelBool ZelVector_ZelStringContainsCStr(const ZelVector<ZelString>* v, const char* text);
ZelVector<ZelString>* ZelVector_ZelStringConstruct(ZelVector<ZelString>* v, ZelAllocator* allocator);
size_t ZelVector_ZelStringSize(const ZelVector<ZelString>* v);
ZelBool ZelVector_ZelStringPushBack(ZelVector<ZelString>* v, const ZelString* s);
/* The caller checks that the vector is not empty. */
ZelString* ZelVector_ZelStringBack(ZelVector<ZelString>* v);
void ZelVector_ZelStringPopBack(ZelVector<ZelString>* v);

/* The same extras under the container's own verbs. */
inline ZelBool ZelVectorAppend(ZelVector<ZelString>* v, const ZelString* s, ZelBool unique)
{
    return ZelVector_ZelStringAppend(v, s, unique);
}

inline ZelBool ZelVectorAppendCStr(ZelVector<ZelString>* v, const char* text, ZelBool unique)
{
    return ZelVector_ZelStringAppendCStr(v, text, unique);
}

inline ZelBool ZelVectorRemove(ZelVector<ZelString>* v, const ZelString* s)
{
    return ZelVector_ZelStringRemove(v, s);
}

inline ZelBool ZelVectorRemoveCStr(ZelVector<ZelString>* v, const char* text)
{
    return ZelVector_ZelStringRemoveCStr(v, text);
}

inline ZelBool ZelVectorContains(const ZelVector<ZelString>* v, const ZelString* s)
{
    return ZelVector_ZelStringContains(v, s);
}

inline ZelBool ZelVectorContainsCStr(const ZelVector<ZelString>* v, const char* text)
{
    return ZelVector_ZelStringContainsCStr(v, text);
}

#endif
