#ifndef ZEL_OS_ZELSTRINGCORE__H
#define ZEL_OS_ZELSTRINGCORE__H

/* The storage rules shared by ZelString (bytes) and ZelUtf32String (32-bit units). Private to
   those two modules: S is a record {allocator, data, size, capacity} whose data points to U. */

#include "Zel/Os/ZelAllocator.h"

#include <type_traits>

#include <string.h>

namespace ZelStringCore_
{

/* One shared empty text per unit type; it is never written. */
template <typename U>
inline U* SharedEmpty()
{
    static U empty[1] = {0};
    return empty;
}

template <typename U>
inline void Move(U* d, const U* s, size_t n)
{
    if (n > 0)
        memmove(d, s, n * sizeof(U));
}

template <typename S>
using Unit = typename std::remove_pointer<decltype(S::data)>::type;

template <typename S>
inline bool Owns(const S* s)
{
    return s->data != NULL && s->data != SharedEmpty<Unit<S>>();
}

/* The maximum is compared with the needed length in units. A text built without an allocator can
   have no block: every growth checks here first. */
template <typename S>
inline bool AboveMax(const S* s, uint64_t n)
{
    return s->allocator == NULL || n > s->allocator->maxAllocationSize;
}

template <typename S>
inline size_t BlockBytes(uint64_t capacity)
{
    return (size_t)(capacity + 1) * sizeof(Unit<S>);
}

/* Capacity c, need n > c: 2c when n < 2c, else exactly n. */
template <typename S>
inline uint64_t GrowthRule(const S* s, uint64_t need)
{
    uint64_t doubled = 2 * (uint64_t)s->capacity;
    return need < doubled ? doubled : need;
}

template <typename S>
inline Unit<S>* AllocateBlock(S* s, uint64_t capacity)
{
    return (Unit<S>*)ZelAllocatorAllocate(s->allocator, BlockBytes<S>(capacity));
}

template <typename S>
inline void FreeBlock(S* s)
{
    if (Owns(s))
        ZelAllocatorDeallocate(s->allocator, s->data, BlockBytes<S>(s->capacity));
}

template <typename S>
inline void Install(S* s, Unit<S>* block, uint64_t capacity)
{
    FreeBlock(s);
    s->data = block;
    s->capacity = (uint32_t)capacity;
}

template <typename S>
inline void Terminate(S* s)
{
    if (Owns(s))
        s->data[s->size] = 0;
}

template <typename S>
inline void ConstructDefault(S* s, ZelAllocator* allocator)
{
    s->allocator = allocator;
    s->data = NULL;
    s->size = 0;
    s->capacity = 0;
}

template <typename S>
inline S* FailConstruct(S* s)
{
    FreeBlock(s);
    ConstructDefault(s, NULL);
    return NULL;
}

template <typename S>
inline void Destruct(S* s)
{
    if (s->allocator != NULL)
        FreeBlock(s);
    ConstructDefault(s, NULL);
}

template <typename S>
inline const Unit<S>* Text(const S* s)
{
    return s->data ? s->data : SharedEmpty<Unit<S>>();
}

template <typename S>
inline S* Assign(S* s, const Unit<S>* source, uint32_t n)
{
    if (n == 0)
    {
        s->size = 0;
        Terminate(s);
        return s;
    }
    if (Owns(s) && n <= s->capacity)
    {
        Move(s->data, source, n);
    }
    else
    {
        if (AboveMax(s, n))
            return NULL;
        uint64_t capacity = GrowthRule(s, n);
        Unit<S>* block = AllocateBlock(s, capacity);
        if (block == NULL)
            return NULL;
        Move(block, source, n);
        Install(s, block, capacity);
    }
    s->size = n;
    s->data[n] = 0;
    return s;
}

/* Makes room for n more units after the text, keeping the text; the caller fills them. */
template <typename S>
inline bool GrowBy(S* s, uint32_t n)
{
    uint64_t need = (uint64_t)s->size + n;
    if (Owns(s) && need <= s->capacity)
        return true;
    if (AboveMax(s, need))
        return false;
    uint64_t capacity = GrowthRule(s, need);
    Unit<S>* block = AllocateBlock(s, capacity);
    if (block == NULL)
        return false;
    Move(block, s->data, s->size);
    Install(s, block, capacity);
    return true;
}

template <typename S>
inline S* Append(S* s, const Unit<S>* source, uint32_t n)
{
    if (n == 0)
        return s;
    uint64_t need = (uint64_t)s->size + n;
    if (Owns(s) && need <= s->capacity)
    {
        Move(s->data + s->size, source, n);
    }
    else
    {
        if (AboveMax(s, need))
            return NULL;
        uint64_t capacity = GrowthRule(s, need);
        Unit<S>* block = AllocateBlock(s, capacity);
        if (block == NULL)
            return NULL;
        Move(block, s->data, s->size);
        Move(block + s->size, source, n); /* the source may lie in the old block: free it after */
        Install(s, block, capacity);
    }
    s->size = (uint32_t)need;
    s->data[need] = 0;
    return s;
}

template <typename S>
inline S* AppendFill(S* s, uint32_t n, Unit<S> c)
{
    if (n == 0)
        return s;
    if (!GrowBy(s, n))
        return NULL;
    for (uint32_t i = 0; i < n; ++i)
        s->data[s->size + i] = c;
    s->size += n;
    s->data[s->size] = 0;
    return s;
}

/* Callers have checked pos <= size and cut n to size - pos. The result is as if the source had been
   copied aside first, also when it lies inside this string's own text. */
template <typename S>
inline S* Replace(S* s, uint32_t pos, uint32_t n, const Unit<S>* source, uint32_t m)
{
    uint32_t tail = s->size - pos - n;
    uint64_t newSize = (uint64_t)s->size - n + m;
    if (Owns(s) && newSize <= s->capacity)
    {
        Unit<S>* d = s->data;
        bool inside = source >= d && source < d + s->size;
        if (!inside || m <= n)
        {
            if (inside)
                Move(d + pos, source, m); /* stays within the replaced range: the tail is intact */
            if (m != n)
                Move(d + pos + m, d + pos + n, tail);
            if (!inside)
                Move(d + pos, source, m);
        }
        else
        {
            /* Growing from our own text: open the gap first, then find the source where it now lies. */
            size_t offset = (size_t)(source - d);
            Move(d + pos + m, d + pos + n, tail);
            if (offset + m <= (size_t)pos + n)
            {
                Move(d + pos, d + offset, m);
            }
            else if (offset >= (size_t)pos + n)
            {
                Move(d + pos, d + offset + (m - n), m);
            }
            else
            {
                size_t before = pos + n - offset;
                Move(d + pos, d + offset, before);
                Move(d + pos + before, d + pos + m, m - before);
            }
        }
    }
    else
    {
        if (AboveMax(s, newSize))
            return NULL;
        if (newSize == 0)
        {
            s->data = SharedEmpty<Unit<S>>();
            s->capacity = 0;
        }
        else
        {
            uint64_t capacity = GrowthRule(s, newSize);
            Unit<S>* block = AllocateBlock(s, capacity);
            if (block == NULL)
                return NULL;
            Move(block, s->data, pos);
            Move(block + pos, source, m);
            Move(block + pos + m, s->data + pos + n, tail);
            Install(s, block, capacity);
        }
    }
    s->size = (uint32_t)newSize;
    Terminate(s);
    return s;
}

/* Position-checked forms: NULL when pos is past the end; n is cut to what is there. */
template <typename S>
inline S* ReplaceAt(S* s, uint32_t pos, uint32_t n, const Unit<S>* source, uint32_t m)
{
    if (pos > s->size)
        return NULL;
    if (n > s->size - pos)
        n = s->size - pos;
    return Replace(s, pos, n, source, m);
}

template <typename S>
inline bool Substring(const S* other, uint32_t pos, uint32_t* n)
{
    if (pos > other->size)
        return false;
    if (*n > other->size - pos)
        *n = other->size - pos;
    return true;
}

template <typename S>
inline void Erase(S* s, uint32_t pos, uint32_t n)
{
    if (n == 0)
        return;
    Move(s->data + pos, s->data + pos + n, s->size - pos - n);
    s->size -= n;
    s->data[s->size] = 0;
}

template <typename S>
inline S* EraseAt(S* s, uint32_t pos, uint32_t n)
{
    if (pos > s->size)
        return NULL;
    if (n > s->size - pos)
        n = s->size - pos;
    Erase(s, pos, n);
    return s;
}

template <typename S>
inline uint32_t Offset(const S* s, const Unit<S>* p)
{
    return s->data ? (uint32_t)(p - s->data) : 0;
}

template <typename S>
inline bool Resize(S* s, uint32_t n, Unit<S> fill)
{
    if (n <= s->size)
    {
        s->size = n;
        Terminate(s);
        return true;
    }
    return AppendFill(s, n - s->size, fill) != NULL;
}

/* Always moves the text into a new block: a request of the current size shrinks to fit. */
template <typename S>
inline bool Reserve(S* s, uint32_t n)
{
    uint64_t request = n > s->size ? n : s->size;
    if (request == 0)
    {
        FreeBlock(s);
        s->data = NULL;
        s->capacity = 0;
        return true;
    }
    if (AboveMax(s, request))
        return false;
    uint64_t capacity = request;
    if (request > s->size && request < 2 * (uint64_t)s->size)
        capacity = 2 * (uint64_t)s->size;
    Unit<S>* block = AllocateBlock(s, capacity);
    if (block == NULL)
        return false;
    if (Owns(s))
        Move(block, s->data, (size_t)s->size + 1);
    else
        block[0] = 0;
    Install(s, block, capacity);
    return true;
}

template <typename S>
inline void IncreaseSize(S* s, uint32_t n)
{
    s->size += n;
    Terminate(s);
}

template <typename S>
inline Unit<S>* At(S* s, uint32_t pos)
{
    if (pos > s->size)
        return NULL;
    return s->data ? s->data + pos : SharedEmpty<Unit<S>>();
}

template <typename S>
inline bool Equal(const S* s, const Unit<S>* units, uint32_t n)
{
    return s->size == n && (n == 0 || memcmp(s->data, units, n * sizeof(Unit<S>)) == 0);
}

/* Unsigned bytes in memory order decide; a prefix compares by the length difference. */
template <typename S>
inline int32_t Compare(const S* s, const Unit<S>* units, uint32_t n)
{
    uint32_t common = s->size < n ? s->size : n;
    int r = common ? memcmp(s->data, units, common * sizeof(Unit<S>)) : 0;
    if (r != 0)
        return r < 0 ? -1 : 1;
    return (int32_t)(s->size - n);
}

template <typename U>
inline bool InSet(const U* set, uint32_t n, U c)
{
    for (uint32_t i = 0; i < n; ++i)
        if (set[i] == c)
            return true;
    return false;
}

template <typename S>
inline uint32_t FindFirst(const S* s, uint32_t pos, const Unit<S>* set, uint32_t n, bool in)
{
    for (uint32_t i = pos; i < s->size; ++i)
        if (InSet(set, n, s->data[i]) == in)
            return i;
    return 0xFFFFFFFFu;
}

/* pos at or past the end means the last unit. */
template <typename S>
inline uint32_t FindLast(const S* s, uint32_t pos, const Unit<S>* set, uint32_t n, bool in)
{
    if (s->size == 0)
        return 0xFFFFFFFFu;
    for (uint32_t i = pos < s->size ? pos + 1 : s->size; i-- > 0;)
        if (InSet(set, n, s->data[i]) == in)
            return i;
    return 0xFFFFFFFFu;
}

template <typename S>
inline bool Swap(S* s, S* other)
{
    S t = *s;
    *s = *other;
    *other = t;
    return true;
}

} // namespace ZelStringCore_

#endif
