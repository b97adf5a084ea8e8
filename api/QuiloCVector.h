/*
 * Gives C callers typed vector functions that run on the engine's ZelVector template without
 * copying the elements across. A public struct and the template instance for the same record share
 * one layout, checked by static assertions at compile time, so a pointer to one can be cast to the
 * other. The functions generated by QUILO_C_VECTOR_OPS_ first test their arguments, using
 * QuiloCVectorAt_ for positions and QuiloCVectorRange_ for pairs, and then forward to the
 * template. They are ordinary definitions, not inline ones, so the macro must be expanded in one
 * source file per record.
 */
#ifndef API_QUILOCVECTOR_H
#define API_QUILOCVECTOR_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

#include <stddef.h>

/* The public string vector is the engine's vector of strings. */
static_assert(sizeof(ZelVector_ZelString) == sizeof(ZelVector<ZelString>));
/* Equal sizes alone do not prove equal layouts: a struct with begin and end exchanged has the same
   size, yet through the cast a filled vector would look like a range running backwards. Comparing
   offsets turns such a change in either type into a build error instead of wrong reads at run
   time. */
static_assert(offsetof(ZelVector_ZelString, begin) == offsetof(ZelVector<ZelString>, begin));
/* The engine moves end through its own type while a C caller reads it through the public struct,
   so both names must stand for the same bytes. A field added before end on one side alone stops
   the build here. */
static_assert(offsetof(ZelVector_ZelString, end) == offsetof(ZelVector<ZelString>, end));
/* Returns a second view of the same vector, not a copy: what is pushed through the result shows in
   v, and the vector must still be destructed once only, through either type. The result lives as
   long as v does, and a NULL v gives a NULL result. Being inline, the function may be included by
   several source files. */
inline ZelVector<ZelString>* QuiloStringVector(ZelVector_ZelString* v)
{
    /* The two types are unrelated to the compiler, so static_cast would be refused here. The cast
       changes no data and checks nothing at run time; the assertions above are what it rests on,
       and they must be kept in step with both types. */
    return reinterpret_cast<ZelVector<ZelString>*>(v);
}
/* The overload for read-only callers. The compiler picks it from the constness of the argument,
   and the result stays const, so a caller that was given a const vector cannot reach an engine
   function that modifies it without casting on purpose. */
inline const ZelVector<ZelString>* QuiloStringVector(const ZelVector_ZelString* v)
{
    /* reinterpret_cast may not drop const, so the target type has to name it. The layout condition
       is the same as for the modifiable overload. */
    return reinterpret_cast<const ZelVector<ZelString>*>(v);
}

/* A position inside [begin, end] (an insertion point) or [begin, end) (an element); a range whose
   ends are both given or both NULL, in order. The C callers hand these in unchecked. */
template <typename R>
inline bool QuiloCVectorAt_(const ZelVector<R>* v, const R* position, bool element)
{
    /* With three elements starting at b, b + 3 passes as an insertion point but not as an element,
       and b + 4 fails as both. In an empty vector whose begin and end are NULL, a NULL position
       passes as an insertion point, so a first insert works, while an erase is refused because
       there is no element to name. Erase asks for an element; the inserts and both ends of
       EraseRange ask for an insertion point. The vector is dereferenced here, so callers must test
       it for NULL first. */
    return position >= v->begin && (element ? position < v->end : position <= v->end) &&
           (position != NULL || !element);
}
/* Compares the two ends with each other and knows nothing of a vector. That is enough for
   ConstructRange and InsertRange, whose source elements may lie in memory of the caller's own.
   EraseRange removes elements from the vector itself, so it also passes each end through
   QuiloCVectorAt_; without that, an ordered pair pointing elsewhere would reach the engine. */
template <typename R>
inline bool QuiloCVectorRange_(const R* first, const R* last)
{
    /* The first test compares two truth values: for NULL and p it is true == false, so a
       half-given range fails, while NULL and NULL passes as an empty range. The second test
       rejects reversed ends: a and a + 2 passes and covers two elements, a and a passes and covers
       none, a + 2 and a fails. For EraseRange on five elements at b, the pair b + 1 and b + 3
       passes, removes two elements, and the C function returns b + 3, the last it was given. */
    return (first == NULL) == (last == NULL) && first <= last;
}

/* A public C vector instance over the engine's vector, for a record R with its ZelElementTraits:
   the C layout is the engine's, and only EraseRange's result (the `last` given) differs from it.
   A NULL vector, value or range, or a position outside the vector, fails the call. */
#define QUILO_C_VECTOR_OPS_(R)                                                                               \
    static_assert(sizeof(ZelVector_##R) == sizeof(ZelVector<R>));                                            \
    static_assert(offsetof(ZelVector_##R, begin) == offsetof(ZelVector<R>, begin));                          \
    static_assert(offsetof(ZelVector_##R, end) == offsetof(ZelVector<R>, end));                              \
    static_assert(offsetof(ZelVector_##R, capacityEnd) == offsetof(ZelVector<R>, capacityEnd));              \
    static ZelVector<R>* R##Vector_(ZelVector_##R* v)                                                        \
    {                                                                                                        \
        return reinterpret_cast<ZelVector<R>*>(v);                                                           \
    }                                                                                                        \
    static const ZelVector<R>* R##Vector_(const ZelVector_##R* v)                                            \
    {                                                                                                        \
        return reinterpret_cast<const ZelVector<R>*>(v);                                                     \
    }                                                                                                        \
    ZelVector_##R* ZelVector_##R##ConstructN(ZelVector_##R* v, size_t count, const R* value,                 \
                                             ZelAllocator* allocator)                                        \
    {                                                                                                        \
        if (!v || !allocator || (count > 0 && !value))                                                       \
            return NULL;                                                                                     \
        return ZelVectorConstructN(R##Vector_(v), count, value, allocator) ? v : NULL;                       \
    }                                                                                                        \
    ZelVector_##R* ZelVector_##R##ConstructRange(ZelVector_##R* v, const R* first, const R* last,            \
                                                 ZelAllocator* allocator)                                    \
    {                                                                                                        \
        if (!v || !allocator || !QuiloCVectorRange_(first, last))                                            \
            return NULL;                                                                                     \
        return ZelVectorConstructRange(R##Vector_(v), first, last, allocator) ? v : NULL;                    \
    }                                                                                                        \
    ZelVector_##R* ZelVector_##R##ConstructCopy(ZelVector_##R* v, const ZelVector_##R* source)               \
    {                                                                                                        \
        if (!v || !source)                                                                                   \
            return NULL;                                                                                     \
        return ZelVectorConstructCopy(R##Vector_(v), R##Vector_(source)) ? v : NULL;                         \
    }                                                                                                        \
    void ZelVector_##R##Destruct(ZelVector_##R* v)                                                           \
    {                                                                                                        \
        if (v)                                                                                               \
            ZelVectorDestruct(R##Vector_(v));                                                                \
    }                                                                                                        \
    ZelVector_##R* ZelVector_##R##Assign(ZelVector_##R* v, const ZelVector_##R* source)                      \
    {                                                                                                        \
        if (!v || !source)                                                                                   \
            return NULL;                                                                                     \
        return ZelVectorAssign(R##Vector_(v), R##Vector_(source)) ? v : NULL;                                \
    }                                                                                                        \
    ZelBool ZelVector_##R##Swap(ZelVector_##R* a, ZelVector_##R* b)                                          \
    {                                                                                                        \
        return a && b && ZelVectorSwap(R##Vector_(a), R##Vector_(b));                                        \
    }                                                                                                        \
    ZelBool ZelVector_##R##Reserve(ZelVector_##R* v, size_t count)                                           \
    {                                                                                                        \
        return v && ZelVectorReserve(R##Vector_(v), count);                                                  \
    }                                                                                                        \
    ZelBool ZelVector_##R##PushBack(ZelVector_##R* v, const R* value)                                        \
    {                                                                                                        \
        return v && value && ZelVectorPushBack(R##Vector_(v), value);                                        \
    }                                                                                                        \
    R* ZelVector_##R##Insert(ZelVector_##R* v, R* position, const R* value)                                  \
    {                                                                                                        \
        if (!v || !value || !QuiloCVectorAt_(R##Vector_(v), position, false))                                \
            return NULL;                                                                                     \
        return ZelVectorInsert(R##Vector_(v), position, value);                                              \
    }                                                                                                        \
    ZelBool ZelVector_##R##InsertN(ZelVector_##R* v, R* position, size_t count, const R* value)              \
    {                                                                                                        \
        return v && (count == 0 || value) && QuiloCVectorAt_(R##Vector_(v), position, false) &&              \
               ZelVectorInsertN(R##Vector_(v), position, count, value);                                      \
    }                                                                                                        \
    ZelBool ZelVector_##R##InsertRange(ZelVector_##R* v, R* position, const R* first, const R* last)         \
    {                                                                                                        \
        return v && QuiloCVectorRange_(first, last) && QuiloCVectorAt_(R##Vector_(v), position, false) &&    \
               ZelVectorInsertRange(R##Vector_(v), position, first, last);                                   \
    }                                                                                                        \
    R* ZelVector_##R##Erase(ZelVector_##R* v, R* position)                                                   \
    {                                                                                                        \
        if (!v || !QuiloCVectorAt_(R##Vector_(v), position, true))                                           \
            return NULL;                                                                                     \
        return ZelVectorErase(R##Vector_(v), position);                                                      \
    }                                                                                                        \
    R* ZelVector_##R##EraseRange(ZelVector_##R* v, R* first, R* last)                                        \
    {                                                                                                        \
        if (!v || !QuiloCVectorRange_(first, last) || !QuiloCVectorAt_(R##Vector_(v), first, false) ||       \
            !QuiloCVectorAt_(R##Vector_(v), last, false))                                                    \
            return NULL;                                                                                     \
        ZelVectorEraseRange(R##Vector_(v), first, last);                                                     \
        return last;                                                                                         \
    }                                                                                                        \
    void ZelVector_##R##Clear(ZelVector_##R* v)                                                              \
    {                                                                                                        \
        if (v)                                                                                               \
            ZelVectorClear(R##Vector_(v));                                                                   \
    }                                                                                                        \
    ZelBool ZelVector_##R##Resize(ZelVector_##R* v, size_t count, const R* value)                            \
    {                                                                                                        \
        return v && (value || count <= ZelVectorSize(R##Vector_(v))) &&                                      \
               ZelVectorResize(R##Vector_(v), count, value);                                                 \
    }

/* A vector of a 32-bit scalar also answers whether it is empty; no vector holds nothing. */
#define QUILO_SCALAR_VECTOR_OPS_(R)                                                                          \
    QUILO_C_VECTOR_OPS_(R)                                                                                   \
    ZelBool ZelVector_##R##Empty(const ZelVector_##R* v)                                                     \
    {                                                                                                        \
        return !v || ZelVectorSize(R##Vector_(v)) == 0;                                                      \
    }

#endif
