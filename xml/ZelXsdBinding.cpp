#include "xml/ZelXsdBinding.h"

#include "xml/ZelXsdParser.h"

#include "Zel/Os/ZelDataBuffer.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* ---- member storage ---- */

static char* At_(void* body, uint32_t offset)
{
    return static_cast<char*>(body) + offset;
}

static const char* AtConst_(const void* body, uint32_t offset)
{
    return static_cast<const char*>(body) + offset;
}

static uint32_t PlainSize_(uint32_t storage)
{
    switch (storage)
    {
    case ZEL_XSD_STORE_BOOL:
    case ZEL_XSD_STORE_INT8:
    case ZEL_XSD_STORE_UINT8:
        return 1;
    case ZEL_XSD_STORE_INT16:
    case ZEL_XSD_STORE_UINT16:
        return 2;
    case ZEL_XSD_STORE_INT32:
    case ZEL_XSD_STORE_UINT32:
    case ZEL_XSD_STORE_FLOAT32:
    case ZEL_XSD_STORE_ENUM:
        return 4;
    default:
        return 8;
    }
}

static bool IsBuffer_(uint32_t storage)
{
    return storage == ZEL_XSD_STORE_DATABUFFER;
}

static bool IsString_(uint32_t storage)
{
    return storage == ZEL_XSD_STORE_STRING || storage == ZEL_XSD_STORE_RAW;
}

static inline __attribute__((always_inline)) size_t StorageSize_(uint32_t storage, uint8_t repeated)
{
    return repeated                           ? sizeof(ZelVector<ZelString>)
           : IsString_(storage)               ? sizeof(ZelString)
           : storage == ZEL_XSD_STORE_HANDLE  ? sizeof(ZelSharedPtr)
           : IsBuffer_(storage)               ? sizeof(ZelDataBuffer)
                                              : PlainSize_(storage);
}

/* Calls f with a typed pointer for the plain kinds, so vectors of them use their own instance. */
template <typename F>
static auto WithPlainType_(uint32_t storage, F f)
{
    switch (PlainSize_(storage))
    {
    case 1:
        return f((uint8_t*)NULL);
    case 2:
        return f((uint16_t*)NULL);
    case 4:
        return f((uint32_t*)NULL);
    default:
        return f((uint64_t*)NULL);
    }
}

/* The storage of a member: a plain value, a string, a handle, or a vector of one of those. */
static ZelBool StorageConstructCopy_(uint32_t storage, uint8_t repeated, void* slot, const void* value,
                                     ZelAllocator* allocator)
{
    if (repeated)
    {
        if (IsString_(storage))
        {
            const ZelVector<ZelString>* v = static_cast<const ZelVector<ZelString>*>(value);
            return ZelVectorConstructRange(static_cast<ZelVector<ZelString>*>(slot), v->begin, v->end, allocator) !=
                   NULL;
        }
        if (storage == ZEL_XSD_STORE_HANDLE)
        {
            const ZelVector<ZelSharedPtr>* v = static_cast<const ZelVector<ZelSharedPtr>*>(value);
            return ZelVectorConstructRange(static_cast<ZelVector<ZelSharedPtr>*>(slot), v->begin, v->end,
                                           allocator) != NULL;
        }
        return WithPlainType_(storage, [&](auto* type) -> ZelBool {
            typedef std::remove_pointer_t<decltype(type)> T;
            const ZelVector<T>* v = static_cast<const ZelVector<T>*>(value);
            return ZelVectorConstructRange(static_cast<ZelVector<T>*>(slot), v->begin, v->end, allocator) != NULL;
        });
    }
    if (IsString_(storage))
    {
        const ZelString* s = static_cast<const ZelString*>(value);
        return ZelStringConstructCStrLen(static_cast<ZelString*>(slot), ZelStringCStr(s), s->size, allocator) != NULL;
    }
    if (storage == ZEL_XSD_STORE_HANDLE)
        return ZelSharedPtrConstructCopy(static_cast<ZelSharedPtr*>(slot), static_cast<const ZelSharedPtr*>(value)) !=
               NULL;
    if (IsBuffer_(storage))
        return ZelDataBufferConstructCopy(static_cast<ZelDataBuffer*>(slot), static_cast<const ZelDataBuffer*>(value)) !=
               NULL;
    memcpy(slot, value, PlainSize_(storage));
    return ZEL_TRUE;
}

/* The allocator a kept copy of a given value takes: a text's or vector's own, else the body's (a
   number, a handle, or a caller's C text, which has no allocator). */
static ZelAllocator* GivenAllocator_(uint32_t storage, uint8_t repeated, const void* value,
                                     ZelAllocator* body)
{
    ZelAllocator* own = NULL;
    if (repeated)
    {
        if (IsString_(storage))
            own = static_cast<const ZelVector<ZelString>*>(value)->allocator;
        else if (storage == ZEL_XSD_STORE_HANDLE)
            own = static_cast<const ZelVector<ZelSharedPtr>*>(value)->allocator;
        else
            own = WithPlainType_(storage,
                                 [&](auto* type)
                                 {
                                     typedef std::remove_pointer_t<decltype(type)> T;
                                     return static_cast<const ZelVector<T>*>(value)->allocator;
                                 });
    }
    else if (IsString_(storage))
        own = static_cast<const ZelString*>(value)->allocator;
    return own ? own : body;
}

static ZelBool StorageAssign_(uint32_t storage, uint8_t repeated, void* slot, const void* value)
{
    if (repeated)
    {
        if (IsString_(storage))
            return ZelVectorAssign(static_cast<ZelVector<ZelString>*>(slot),
                                   static_cast<const ZelVector<ZelString>*>(value)) != NULL;
        if (storage == ZEL_XSD_STORE_HANDLE)
            return ZelVectorAssign(static_cast<ZelVector<ZelSharedPtr>*>(slot),
                                   static_cast<const ZelVector<ZelSharedPtr>*>(value)) != NULL;
        return WithPlainType_(storage, [&](auto* type) -> ZelBool {
            typedef std::remove_pointer_t<decltype(type)> T;
            return ZelVectorAssign(static_cast<ZelVector<T>*>(slot), static_cast<const ZelVector<T>*>(value)) != NULL;
        });
    }
    if (IsString_(storage))
        return ZelStringAssign(static_cast<ZelString*>(slot), static_cast<const ZelString*>(value)) != NULL;
    if (storage == ZEL_XSD_STORE_HANDLE)
        return ZelSharedPtrAssign(static_cast<ZelSharedPtr*>(slot), static_cast<const ZelSharedPtr*>(value)) != NULL;
    if (IsBuffer_(storage))
        return ZelDataBufferAssign(static_cast<ZelDataBuffer*>(slot), static_cast<const ZelDataBuffer*>(value)) != NULL;
    memmove(slot, value, PlainSize_(storage));
    return ZEL_TRUE;
}

static void StorageDestruct_(uint32_t storage, uint8_t repeated, void* slot)
{
    if (repeated)
    {
        if (IsString_(storage))
            ZelVectorDestruct(static_cast<ZelVector<ZelString>*>(slot));
        else if (storage == ZEL_XSD_STORE_HANDLE)
            ZelVectorDestruct(static_cast<ZelVector<ZelSharedPtr>*>(slot));
        else
            WithPlainType_(storage, [&](auto* type) {
                typedef std::remove_pointer_t<decltype(type)> T;
                ZelVectorDestruct(static_cast<ZelVector<T>*>(slot));
                return 0;
            });
        return;
    }
    if (IsString_(storage))
        ZelStringDestruct(static_cast<ZelString*>(slot));
    else if (storage == ZEL_XSD_STORE_HANDLE)
        ZelSharedPtrDestruct(static_cast<ZelSharedPtr*>(slot));
    else if (IsBuffer_(storage))
        ZelDataBufferDestruct(static_cast<ZelDataBuffer*>(slot));
}

/* An empty text or vector in a slot that holds none; builds no block, so it cannot fail. */
static void StorageConstructEmpty_(uint8_t repeated, void* slot, ZelAllocator* allocator)
{
    if (repeated)
        ZelVectorConstructDefault(static_cast<ZelVector<ZelString>*>(slot), allocator);
    else
        ZelStringConstructDefault(static_cast<ZelString*>(slot), allocator);
}

/* Empties a held text or vector, which a failed assign may have left with its old text or a part
   of the new elements. The storage stays for the next set. */
static void StorageMakeEmpty_(uint32_t storage, uint8_t repeated, void* slot)
{
    if (!repeated)
    {
        ZelStringClear(static_cast<ZelString*>(slot));
        return;
    }
    if (IsString_(storage))
        ZelVectorClear(static_cast<ZelVector<ZelString>*>(slot));
    else if (storage == ZEL_XSD_STORE_HANDLE)
        ZelVectorClear(static_cast<ZelVector<ZelSharedPtr>*>(slot));
    else
        WithPlainType_(storage,
                       [&](auto* type)
                       {
                           typedef std::remove_pointer_t<decltype(type)> T;
                           ZelVectorClear(static_cast<ZelVector<T>*>(slot));
                           return 0;
                       });
}

/* ---- bodies ---- */

static bool IsAlways_(const ZelXsdBindingUnit* unit, uint32_t index)
{
    return unit->presenceOffset == ZEL_XSD_NO_PRESENCE ||
           (unit->kind != ZEL_XSD_UNIT_CHOICE && unit->members[index].bit == ZEL_XSD_BIT_ALWAYS);
}

static uint32_t Bit_(const ZelXsdBindingUnit* unit, uint32_t index)
{
    int32_t bit = unit->members[index].bit;
    return bit == ZEL_XSD_BIT_INDEX ? index : (uint32_t)bit;
}

static uint32_t ChoiceCode_(const ZelXsdBindingUnit* unit, uint32_t index)
{
    return unit->codes != NULL ? (uint32_t)unit->codes[index] : index + (uint32_t)unit->firstKind;
}

/* The alternative a choice code names, or count when it names none. */
static uint32_t CodeIndex_(const int32_t* codes, int32_t first, uint32_t count, uint32_t kind)
{
    if (kind == 0)
        return count;
    if (codes == NULL)
    {
        uint32_t index = kind - (uint32_t)first;
        return index < count ? index : count;
    }
    uint32_t low = 0, high = count;
    while (low < high)
    {
        uint32_t middle = low + (high - low) / 2;
        if ((uint32_t)codes[middle] < kind)
            low = middle + 1;
        else
            high = middle;
    }
    return low < count && (uint32_t)codes[low] == kind ? low : count;
}

/* The word that holds a member's presence: its bit's word, or a choice's kind. */
static uint32_t PresenceWordOffset_(const ZelXsdBindingUnit* unit, uint32_t index)
{
    return unit->presenceOffset + (unit->kind == ZEL_XSD_UNIT_CHOICE ? 0 : Bit_(unit, index) / 32 * 4);
}

static inline __attribute__((always_inline)) ZelBool IsPresent_(const ZelXsdBindingUnit* unit,
                                                                const void* body, uint32_t index)
{
    if (IsAlways_(unit, index))
        return ZEL_TRUE;
    uint32_t word;
    memcpy(&word, AtConst_(body, PresenceWordOffset_(unit, index)), sizeof word);
    if (unit->kind == ZEL_XSD_UNIT_CHOICE)
        return word == ChoiceCode_(unit, index);
    return (word >> (Bit_(unit, index) % 32)) & 1u;
}

static void MarkPresent_(const ZelXsdBindingUnit* unit, void* body, uint32_t index)
{
    if (IsAlways_(unit, index))
        return;
    uint32_t* word = reinterpret_cast<uint32_t*>(At_(body, PresenceWordOffset_(unit, index)));
    if (unit->kind == ZEL_XSD_UNIT_CHOICE)
        *word = ChoiceCode_(unit, index);
    else
        *word |= 1u << (Bit_(unit, index) % 32);
}

/* The chosen alternative's index, or memberCount when nothing (or an unknown code) is chosen. */
static uint32_t ChosenIndex_(const ZelXsdBindingUnit* unit, const void* body)
{
    uint32_t kind;
    memcpy(&kind, AtConst_(body, unit->presenceOffset), sizeof kind);
    return CodeIndex_(unit->codes, unit->firstKind, unit->memberCount, kind);
}

/* A copied choice keeps its code even when it names no alternative: only the code says so. */
static void CarryChoiceCode_(const ZelXsdBindingUnit* unit, void* destination, const void* source)
{
    if (unit->kind == ZEL_XSD_UNIT_CHOICE && unit->presenceOffset != ZEL_XSD_NO_PRESENCE)
        memcpy(At_(destination, unit->presenceOffset), AtConst_(source, unit->presenceOffset),
               sizeof(uint32_t));
}

static void ClearPresence_(const ZelXsdBindingUnit* unit, void* body)
{
    if (unit->presenceOffset != ZEL_XSD_NO_PRESENCE)
        memset(At_(body, unit->presenceOffset), 0, 4u * unit->presenceWords);
}

static ZelAllocator* BodyAllocator_(const ZelXsdBindingUnit* unit, const void* body)
{
    ZelAllocator* allocator;
    memcpy(&allocator, AtConst_(body, unit->allocatorOffset), sizeof allocator);
    return allocator;
}

/* The records the parser builds, with the members they hold from the start, and copies made on write
   share one allocation with their handle's counts. What the constructors build stays as it was, a
   body and a count block: callers wrap such bodies, free them, or take them out of their handles by
   clearing the deleter, which an object living in its count block cannot survive. */
enum BodyHome_
{
    BODY_APART_ = 0,
    BODY_IN_BLOCK_
};

static ZelAllocator* const kArenaAllocator_ = ZelXsdArenaAllocator();

/* A parse's records come from its arena, cut here without the allocator's call. */
static inline __attribute__((always_inline)) void* InBlockAllocate_(ZelAllocator* allocator, uint32_t size)
{
    if (allocator == kArenaAllocator_)
        if (void* block = ZelXsdArenaCut(kZelSharedPtrObjectOffset + size))
            return ZelSharedPtrObjectStart(block, size);
    return ZelSharedPtrObjectAllocate(allocator, size);
}

/* Bodies are a few pointer-sized words, most under two cache lines: two stores of a fixed size that
   may overlap, which the compiler makes without the library call. */
static inline __attribute__((always_inline)) void ZeroBody_(void* body, uint32_t size)
{
    char* p = static_cast<char*>(body);
    if (size >= 64 && size <= 128)
        memset(p, 0, 64), memset(p + size - 64, 0, 64);
    else if (size >= 32 && size < 64)
        memset(p, 0, 32), memset(p + size - 32, 0, 32);
    else if (size >= 16 && size < 32)
        memset(p, 0, 16), memset(p + size - 16, 0, 16);
    else
        memset(p, 0, size);
}

static inline __attribute__((always_inline)) void* BodyAlloc_(const ZelXsdBindingUnit* unit,
                                                              ZelAllocator* allocator, BodyHome_ home)
{
    void* body = home == BODY_IN_BLOCK_ ? InBlockAllocate_(allocator, unit->size)
                                        : ZelAllocatorAllocate(allocator, unit->size);
    if (body == NULL)
        return NULL;
    ZeroBody_(body, unit->size);
    memcpy(At_(body, unit->allocatorOffset), &allocator, sizeof allocator);
    return body;
}

/* Frees the storage of a body whose members are gone, and which never went behind a handle. */
static void BodyFree_(const ZelXsdBindingUnit* unit, void* body, ZelAllocator* allocator, BodyHome_ home)
{
    if (home == BODY_IN_BLOCK_)
        ZelSharedPtrObjectDeallocate(allocator, body);
    else
        ZelAllocatorDeallocate(allocator, body, unit->size);
}

static void DestructInBlock_(void* body, const void* unit)
{
    ZelXsdBodyDestruct(static_cast<const ZelXsdBindingUnit*>(unit), body);
}

/* Never fails: the counts were allocated with the body. */
static inline __attribute__((always_inline)) ZelSharedPtr* WrapInBlock_(const ZelXsdBindingUnit* unit,
                                                                        ZelSharedPtr* handle, void* body,
                                                                        ZelSharedPtrDeleter deleter,
                                                                        ZelAllocator* allocator)
{
    return ZelSharedPtrConstructInPlace(handle, body, DestructInBlock_, unit, deleter, allocator);
}

void* ZelXsdBodyAlloc(const ZelXsdBindingUnit* unit, ZelAllocator* allocator)
{
    return BodyAlloc_(unit, allocator, BODY_APART_);
}

/* A dropped document's records are mostly out of the cache by the time it goes, and each block is
   found only through the one that holds it: asking for blocks before they are released lets their
   misses overlap. A parse cuts a record's blocks in document order, each followed by what it holds,
   so the bytes from one record of a vector to the next are about what the first will release. */
#define TEARDOWN_SPAN_MAX_ 2048u

static inline __attribute__((always_inline)) void PrefetchSpan_(const void* from, const void* to)
{
    const uintptr_t first = (uintptr_t)from;
    uintptr_t end = (uintptr_t)to;
    if (first == 0)
        return;
    if (end <= first || end - first > TEARDOWN_SPAN_MAX_)
        end = first + 1;
    for (uintptr_t p = first; p < end; p += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(p));
}

/* The first block a member's release reads: a record's counts, a text's head below its bytes, a
   vector's elements. Its presence is not asked: an absent member holds zero bytes or what it last
   held, and asking for those costs no more than the ask. */
static inline __attribute__((always_inline)) void PrefetchMember_(const ZelXsdBindingUnit* unit,
                                                                  const void* body, uint32_t index)
{
    const ZelXsdBindingMember* m = &unit->members[index];
    const char* slot = AtConst_(body, m->offset);
    const void* block;
    if (!m->repeated && m->storage == ZEL_XSD_STORE_HANDLE)
        block = reinterpret_cast<const ZelSharedPtr*>(slot)->refCount;
    else if (!m->repeated && IsString_(m->storage))
        block = reinterpret_cast<const void*>((uintptr_t) reinterpret_cast<const ZelString*>(slot)->data - 8);
    else if (m->repeated)
        block = reinterpret_cast<const ZelVector<ZelString>*>(slot)->begin;
    else
        return;
    if ((uintptr_t)block > 8)
        __builtin_prefetch(block);
}

static void DestructMembers_(const ZelXsdBindingUnit* unit, void* body, uint32_t count);

/* A record of a dropped document mostly has one owner and lives in its count block, built here: its
   members go and its block is freed without the calls of a release through its destroy function. */
static inline __attribute__((always_inline)) void ReleaseRecord_(ZelSharedPtr* h)
{
    ZelSharedPtrInPlaceHead* head = ZelSharedPtrSoleInPlace(h);
    if (head == NULL)
    {
        ZelSharedPtrDestruct(h);
        return;
    }
    void* object = reinterpret_cast<char*>(head) + kZelSharedPtrObjectOffset;
    if (head->destroy == DestructInBlock_)
    {
        const ZelXsdBindingUnit* unit = static_cast<const ZelXsdBindingUnit*>(head->context);
        DestructMembers_(unit, object, unit->memberCount);
    }
    else if (head->destroy != NULL)
        head->destroy(object, head->context);
    ZelSharedPtrSoleInPlaceFree(h, head);
}

/* Last first, as the vector's own destruct goes, with the span of the record before each asked for. */
static void DestructHandles_(ZelVector<ZelSharedPtr>* v)
{
    while (v->end != v->begin)
    {
        ZelSharedPtr* h = --v->end;
        if (h != v->begin)
            PrefetchSpan_(h[-1].refCount, h->refCount);
        ReleaseRecord_(h);
    }
    ZelVectorDestruct(v);
}

/* Inline in the loop over a body's members, which every record of a dropped document runs; listed
   tells a member of the unit's owning list, which is neither plain nor a group. */
template <bool listed>
static inline __attribute__((always_inline)) void DestructMember_(const ZelXsdBindingUnit* unit, void* body,
                                                                  uint32_t index)
{
    const ZelXsdBindingMember* m = &unit->members[index];
    if (!listed)
    {
        /* A single plain value owns nothing: its presence need not be read. */
        constexpr uint32_t kOwning = 1u << ZEL_XSD_STORE_STRING | 1u << ZEL_XSD_STORE_RAW |
                                     1u << ZEL_XSD_STORE_HANDLE | 1u << ZEL_XSD_STORE_DATABUFFER;
        static_assert(ZEL_XSD_STORE_COUNT_ <= 32, "a storage kind is a bit of one word");
        bool owns = m->repeated || ((kOwning >> m->storage) & 1u);
        if (!owns || m->role == ZEL_XSD_ROLE_GROUP)
            return;
    }
    if (!IsPresent_(unit, body, index))
        return;
    /* Most of what a body owns is one record or one text: released here, without the dispatch. */
    void* slot = At_(body, m->offset);
    if (!m->repeated && m->storage == ZEL_XSD_STORE_HANDLE)
        ReleaseRecord_(static_cast<ZelSharedPtr*>(slot));
    else if (!m->repeated && IsString_(m->storage))
        ZelStringDestruct(static_cast<ZelString*>(slot));
    else if (m->storage == ZEL_XSD_STORE_HANDLE)
        DestructHandles_(static_cast<ZelVector<ZelSharedPtr>*>(slot));
    else
        StorageDestruct_(m->storage, m->repeated, slot);
}

/* Destructs members [0, count) that are present. */
static void DestructMembers_(const ZelXsdBindingUnit* unit, void* body, uint32_t count)
{
    /* A choice holds one alternative at most: its code names it, without asking every other. */
    if (unit->kind == ZEL_XSD_UNIT_CHOICE && unit->presenceOffset != ZEL_XSD_NO_PRESENCE)
    {
        uint32_t chosen = ChosenIndex_(unit, body);
        if (chosen < count)
            DestructMember_<false>(unit, body, chosen);
        return;
    }
    /* The generated list names the members that can own anything, so that neither the plain ones
       nor the groups are asked. */
    if (unit->owningCount >= 0 && count == unit->memberCount)
    {
        for (uint32_t k = 0; k < (uint32_t)unit->owningCount; ++k)
            PrefetchMember_(unit, body, unit->owning[k]);
        for (uint32_t k = (uint32_t)unit->owningCount; k-- > 0;)
            DestructMember_<true>(unit, body, unit->owning[k]);
        return;
    }
    for (uint32_t i = count; i-- > 0;)
        DestructMember_<false>(unit, body, i);
}

static ZelSharedPtr* HandleConstructDefault_(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle,
                                             ZelAllocator* allocator, BodyHome_ home);

/* The default of a member that always exists: 0, empty text, an empty vector, a default record, and
   for an enumeration no literal, so that a missing element never reads as the first one. */
static bool ConstructDefaultMember_(const ZelXsdBindingMember* m, void* slot, ZelAllocator* allocator,
                                    BodyHome_ home)
{
    if (m->storage == ZEL_XSD_STORE_ENUM && !m->repeated)
    {
        const uint32_t unknown = m->enumeration ? m->enumeration->unsetCode : ZEL_XSD_ENUM_UNKNOWN;
        memcpy(slot, &unknown, sizeof unknown);
        return true;
    }
    if (m->repeated)
        return ZelVectorConstructDefault(static_cast<ZelVector<ZelString>*>(slot), allocator) != NULL;
    if (m->storage == ZEL_XSD_STORE_HANDLE)
        return HandleConstructDefault_(m->unit, static_cast<ZelSharedPtr*>(slot), allocator, home) != NULL;
    if (IsString_(m->storage))
        return ZelStringConstructDefault(static_cast<ZelString*>(slot), allocator) != NULL;
    return true;
}

/* A record that always exists and that the parse usually gives: a type's part or base, or a content
   holder's required element or record held by handle. The parser may leave it out until the
   document has given it, so that no default is built only to be replaced (a base's default is a
   whole tree of records). */
/* IsPartHandle_ for a member already known to exist always. */
static inline bool MayBeLeftOut_(const ZelXsdBindingUnit* unit, const ZelXsdBindingMember* m)
{
    if (m->storage != ZEL_XSD_STORE_HANDLE || m->repeated)
        return false;
    if (unit->kind == ZEL_XSD_UNIT_TYPE)
        return m->role == ZEL_XSD_ROLE_PART || m->role == ZEL_XSD_ROLE_BASE;
    return unit->kind == ZEL_XSD_UNIT_CONTENT &&
           (m->role == ZEL_XSD_ROLE_ELEMENT || m->role == ZEL_XSD_ROLE_RECORD);
}

static bool IsPartHandle_(const ZelXsdBindingUnit* unit, uint32_t index)
{
    const ZelXsdBindingMember* m = &unit->members[index];
    if (m->storage != ZEL_XSD_STORE_HANDLE || m->repeated || !IsAlways_(unit, index))
        return false;
    if (unit->kind == ZEL_XSD_UNIT_TYPE)
        return m->role == ZEL_XSD_ROLE_PART || m->role == ZEL_XSD_ROLE_BASE;
    return unit->kind == ZEL_XSD_UNIT_CONTENT &&
           (m->role == ZEL_XSD_ROLE_ELEMENT || m->role == ZEL_XSD_ROLE_RECORD);
}

/* *leftOut, when given, is set when a record was left out. */
static void* BodyNew_(const ZelXsdBindingUnit* unit, ZelAllocator* allocator, bool withoutParts,
                      BodyHome_ home, bool* leftOut = NULL)
{
    void* body = BodyAlloc_(unit, allocator, home);
    if (body == NULL || unit->kind == ZEL_XSD_UNIT_CHOICE)
        return body;
    /* A type's parts and text, and a part's required members, always exist. */
    const bool listed = unit->alwaysCount >= 0;
    const uint32_t count = listed ? (uint32_t)unit->alwaysCount : unit->memberCount;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t i = listed ? unit->always[k] : k;
        const ZelXsdBindingMember* m = &unit->members[i];
        if (!listed && (m->role == ZEL_XSD_ROLE_GROUP || !IsAlways_(unit, i)))
            continue;
        if (withoutParts && MayBeLeftOut_(unit, m))
        {
            if (leftOut != NULL)
                *leftOut = true;
            continue;
        }
        if (!ConstructDefaultMember_(m, At_(body, m->offset), allocator, home))
        {
            DestructMembers_(unit, body, i);
            BodyFree_(unit, body, allocator, home);
            return NULL;
        }
    }
    return body;
}

void* ZelXsdBodyNew(const ZelXsdBindingUnit* unit, ZelAllocator* allocator)
{
    return BodyNew_(unit, allocator, false, BODY_APART_);
}

ZelBool ZelXsdBodyConstructCopy(const ZelXsdBindingUnit* unit, void* destination, const void* source)
{
    ZelAllocator* allocator = BodyAllocator_(unit, source);
    ClearPresence_(unit, destination);
    for (uint32_t i = 0; i < unit->memberCount; ++i)
    {
        const ZelXsdBindingMember* m = &unit->members[i];
        if (m->role == ZEL_XSD_ROLE_GROUP || !IsPresent_(unit, source, i))
            continue;
        if (!StorageConstructCopy_(m->storage, m->repeated, At_(destination, m->offset), AtConst_(source, m->offset),
                                   allocator))
        {
            DestructMembers_(unit, destination, i);
            return ZEL_FALSE;
        }
        MarkPresent_(unit, destination, i);
    }
    CarryChoiceCode_(unit, destination, source);
    memcpy(At_(destination, unit->allocatorOffset), &allocator, sizeof allocator);
    return ZEL_TRUE;
}

void ZelXsdBodyDestruct(const ZelXsdBindingUnit* unit, void* body)
{
    DestructMembers_(unit, body, unit->memberCount);
}

void ZelXsdBodyDelete(const ZelXsdBindingUnit* unit, void* body, ZelAllocator* allocator)
{
    ZelXsdBodyDestruct(unit, body);
    ZelAllocatorDeallocate(allocator, body, unit->size);
}

/* ---- handles ---- */

/* A handle that a constructor could not fill holds nothing, so that no caller releases it twice. */
static ZelSharedPtr* Unfilled_(ZelSharedPtr* handle)
{
    ZelSharedPtrConstructDefault(handle);
    return NULL;
}

ZelSharedPtr* ZelXsdHandleConstruct(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, void* body,
                                    ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, body, unit->deleter, allocator);
}

static ZelSharedPtr* HandleConstructDefault_(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle,
                                             ZelAllocator* allocator, BodyHome_ home)
{
    void* body = BodyNew_(unit, allocator, false, home);
    if (body == NULL)
        return Unfilled_(handle);
    if (home == BODY_IN_BLOCK_)
        return WrapInBlock_(unit, handle, body, unit->deleter, allocator);
    if (ZelSharedPtrConstruct(handle, body, unit->deleter, allocator) == NULL)
    {
        ZelXsdBodyDelete(unit, body, allocator);
        return Unfilled_(handle);
    }
    return handle;
}

ZelSharedPtr* ZelXsdHandleConstructDefault(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle,
                                           ZelAllocator* allocator)
{
    return HandleConstructDefault_(unit, handle, allocator, BODY_APART_);
}

void* ZelXsdHandleTakeBody(ZelSharedPtr* handle)
{
    void* body = handle->object;
    handle->deleter = NULL;
    ZelSharedPtrDestruct(handle);
    return body;
}

ZelBool ZelXsdHandleMakeExclusive(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle)
{
    if (handle->object == NULL)
        return ZEL_FALSE;
    /* A record without a count block may have other owners: it counts as shared. */
    if (handle->refCount != NULL && handle->refCount->useCount.load(std::memory_order_acquire) == 1)
        return ZEL_TRUE;
    ZelAllocator* allocator = handle->allocator;
    /* A copy in its count block is destructed by the unit and never reaches a deleter, so only a handle
       with the unit's own deleter (or none, which would never free the copy) gets one there. Any other
       deleter, a caller's or the real type's behind a stand-in layout, must release the copy as it
       releases the original. */
    const BodyHome_ home =
        handle->deleter == unit->deleter || handle->deleter == NULL ? BODY_IN_BLOCK_ : BODY_APART_;
    void* body = home == BODY_IN_BLOCK_ ? ZelSharedPtrObjectAllocate(allocator, unit->size)
                                        : ZelAllocatorAllocate(allocator, unit->size);
    if (body == NULL)
        return ZEL_FALSE;
    memset(body, 0, unit->size);
    if (!ZelXsdBodyConstructCopy(unit, body, handle->object))
    {
        BodyFree_(unit, body, allocator, home);
        return ZEL_FALSE;
    }
    ZelSharedPtr fresh;
    if (home == BODY_IN_BLOCK_)
        WrapInBlock_(unit, &fresh, body, handle->deleter, allocator);
    else if (ZelSharedPtrConstruct(&fresh, body, handle->deleter, allocator) == NULL)
    {
        ZelXsdBodyDestruct(unit, body);
        BodyFree_(unit, body, allocator, home);
        return ZEL_FALSE;
    }
    ZelSharedPtrSwap(handle, &fresh);
    ZelSharedPtrDestruct(&fresh);
    return ZEL_TRUE;
}

/* Every member the parser stores asks; the record it builds is almost always its handle's alone. */
static inline ZelBool MakeExclusive_(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle)
{
    if (handle->object != NULL && handle->refCount != NULL &&
        handle->refCount->useCount.load(std::memory_order_acquire) == 1)
        return ZEL_TRUE;
    return ZelXsdHandleMakeExclusive(unit, handle);
}

/* The layout of a type held as the vector of its choice records, present while bit 0 is set; only the
   size, the vector member and the presence word must agree with the real unit, since destructing
   either layout destructs the vector alone. */
typedef struct HandleVectorBody_
{
    ZelVector<ZelSharedPtr> items;
    ZelAllocator* allocator;
    uint32_t presence;
} HandleVectorBody_;

static const ZelXsdBindingMember kHandleVectorMembers_[] = {{"", "", "", offsetof(HandleVectorBody_, items),
                                                             ZEL_XSD_STORE_HANDLE, 1, ZEL_XSD_ROLE_RECORD,
                                                             NULL, NULL, NULL, 0}};
static const ZelXsdBindingUnit kHandleVectorUnit_ = {"ZelXsdHandleVector",
                                                     ZEL_XSD_UNIT_TYPE,
                                                     sizeof(HandleVectorBody_),
                                                     offsetof(HandleVectorBody_, allocator),
                                                     offsetof(HandleVectorBody_, presence),
                                                     1,
                                                     1,
                                                     kHandleVectorMembers_,
                                                     NULL};

ZelBool ZelXsdHandleVectorMakeExclusive(ZelSharedPtr* handle)
{
    return ZelXsdHandleMakeExclusive(&kHandleVectorUnit_, handle);
}

static ZelBool StorageDeepCopy_(const ZelXsdBindingMember* m, void* slot, const void* value, ZelAllocator* allocator)
{
    if (m->storage != ZEL_XSD_STORE_HANDLE)
        return StorageConstructCopy_(m->storage, m->repeated, slot, value, allocator);
    if (m->repeated)
        return ZelXsdVectorConstructDeepCopy(m->unit, static_cast<ZelVector<ZelSharedPtr>*>(slot),
                                             static_cast<const ZelVector<ZelSharedPtr>*>(value)) != NULL;
    const ZelSharedPtr* source = static_cast<const ZelSharedPtr*>(value);
    if (source->object == NULL)
        return ZelSharedPtrConstructDefault(static_cast<ZelSharedPtr*>(slot)) != NULL;
    return ZelXsdHandleConstructDeepCopy(m->unit, static_cast<ZelSharedPtr*>(slot), source) != NULL;
}

ZelSharedPtr* ZelXsdHandleConstructDeepCopy(const ZelXsdBindingUnit* unit, ZelSharedPtr* destination,
                                            const ZelSharedPtr* source)
{
    if (source->object == NULL)
        return destination == source ? NULL : Unfilled_(destination);
    ZelAllocator* allocator = BodyAllocator_(unit, source->object);
    void* body = ZelXsdBodyAlloc(unit, allocator);
    if (body == NULL)
        return destination == source ? NULL : Unfilled_(destination);
    for (uint32_t i = 0; i < unit->memberCount; ++i)
    {
        const ZelXsdBindingMember* m = &unit->members[i];
        if (m->role == ZEL_XSD_ROLE_GROUP || !IsPresent_(unit, source->object, i))
            continue;
        if (!StorageDeepCopy_(m, At_(body, m->offset), AtConst_(source->object, m->offset), allocator))
        {
            /* Only what was built goes: the failed member and those after it hold nothing. */
            DestructMembers_(unit, body, i);
            ZelAllocatorDeallocate(allocator, body, unit->size);
            return destination == source ? NULL : Unfilled_(destination);
        }
        MarkPresent_(unit, body, i);
    }
    CarryChoiceCode_(unit, body, source->object);
    if (ZelSharedPtrConstruct(destination, body, unit->deleter, allocator) == NULL)
    {
        ZelXsdBodyDelete(unit, body, allocator);
        return destination == source ? NULL : Unfilled_(destination);
    }
    return destination;
}

ZelVector<ZelSharedPtr>* ZelXsdVectorConstructDeepCopy(const ZelXsdBindingUnit* unit,
                                                       ZelVector<ZelSharedPtr>* destination,
                                                       const ZelVector<ZelSharedPtr>* source)
{
    size_t n = ZelVectorSize(source);
    /* All or nothing: a copy that left out the elements it could not clone would pass for the whole
       list, and the caller would lose them without knowing. */
    return ZelVectorConstructFilled_(destination, n, source->allocator, [&](ZelSharedPtr* slot, size_t i) {
        const ZelSharedPtr* s = source->begin + i;
        return s->object ? ZelXsdHandleConstructDeepCopy(unit, slot, s) : ZelSharedPtrConstructDefault(slot);
    });
}

ZelBool ZelXsdHandleEqual(const ZelSharedPtr* a, const ZelSharedPtr* b)
{
    return a->object == b->object;
}

uint32_t ZelXsdHandleGetPresence(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle)
{
    if (handle->object == NULL || unit->presenceOffset == ZEL_XSD_NO_PRESENCE)
        return 0;
    uint32_t presence;
    memcpy(&presence, AtConst_(handle->object, unit->presenceOffset), sizeof presence);
    return presence;
}

int32_t ZelXsdHandleGetKind(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle)
{
    return (int32_t)ZelXsdHandleGetPresence(unit, handle);
}

int32_t ZelXsdGetValueKind(const ZelSharedPtr* handle)
{
    return handle != NULL && handle->object != NULL ? *static_cast<const int32_t*>(handle->object) : 0;
}

const char* ZelXsdGetContentCStr(const ZelSharedPtr* handle)
{
    if (handle == NULL || handle->object == NULL)
        return NULL;
    return ZelStringCStr(static_cast<const ZelString*>(handle->object));
}

ZelAllocator* ZelXsdHandleGetAllocator(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle)
{
    return handle->object ? BodyAllocator_(unit, handle->object) : NULL;
}

const void* ZelXsdHandleGetMember(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle, uint32_t index)
{
    if (handle->object == NULL || index >= unit->memberCount || !IsPresent_(unit, handle->object, index))
        return NULL;
    return AtConst_(handle->object, unit->members[index].offset);
}

const void* ZelXsdHandleGetPartMember(const ZelXsdBindingUnit* type, const ZelSharedPtr* handle, uint32_t part,
                                      uint32_t index)
{
    const ZelSharedPtr* partHandle = static_cast<const ZelSharedPtr*>(ZelXsdHandleGetMember(type, handle, part));
    return partHandle ? ZelXsdHandleGetMember(type->members[part].unit, partHandle, index) : NULL;
}

/* ---- setters ---- */

/* keepGiven: a constructor's store, whose text or vector copy keeps the value's allocator. */
static void* StoreMember_(const ZelXsdBindingUnit* unit, void* body, uint32_t index, const void* value,
                          bool keepGiven)
{
    const ZelXsdBindingMember* m = &unit->members[index];
    void* slot = At_(body, m->offset);
    ZelAllocator* allocator =
        keepGiven ? GivenAllocator_(m->storage, m->repeated, value, BodyAllocator_(unit, body))
                  : BodyAllocator_(unit, body);
    /* An assign would keep the default member's allocator: the copy replaces it instead. */
    bool replace = keepGiven && (m->repeated || IsString_(m->storage));
    if (unit->kind == ZEL_XSD_UNIT_CHOICE || (replace && IsPresent_(unit, body, index)))
    {
        /* Built aside first: the alternatives share one slot and the value may be the held
           alternative's own text, and a replaced member stays as it was when its copy fails. A
           choice store that fails leaves nothing chosen. Every storage record moves by its bytes. */
        alignas(16) unsigned char fresh[64];
        static_assert(sizeof(ZelVector<ZelString>) <= sizeof fresh && sizeof(ZelDataBuffer) <= sizeof fresh &&
                          sizeof(ZelString) <= sizeof fresh && sizeof(ZelSharedPtr) <= sizeof fresh,
                      "a member slot fits the scratch space");
        ZelBool built = StorageConstructCopy_(m->storage, m->repeated, fresh, value, allocator);
        if (unit->kind != ZEL_XSD_UNIT_CHOICE)
        {
            if (!built)
                return NULL;
            StorageDestruct_(m->storage, m->repeated, slot);
            memcpy(slot, fresh, StorageSize_(m->storage, m->repeated));
            return slot;
        }
        uint32_t old = ChosenIndex_(unit, body);
        if (old < unit->memberCount)
        {
            const ZelXsdBindingMember* o = &unit->members[old];
            StorageDestruct_(o->storage, o->repeated, At_(body, o->offset));
        }
        ClearPresence_(unit, body);
        if (!built)
            return NULL;
        memcpy(slot, fresh, StorageSize_(m->storage, m->repeated));
        MarkPresent_(unit, body, index);
        return slot;
    }
    /* Numbers and single handles cannot fail to store; only texts and vectors are left empty. */
    bool leaveEmpty = unit->failedStoreLeavesEmpty && (m->repeated || IsString_(m->storage));
    if (IsPresent_(unit, body, index))
    {
        if (StorageAssign_(m->storage, m->repeated, slot, value))
            return slot;
        if (leaveEmpty)
            StorageMakeEmpty_(m->storage, m->repeated, slot);
        return NULL;
    }
    if (!StorageConstructCopy_(m->storage, m->repeated, slot, value, allocator))
    {
        if (leaveEmpty)
        {
            StorageConstructEmpty_(m->repeated, slot, BodyAllocator_(unit, body));
            MarkPresent_(unit, body, index);
        }
        return NULL;
    }
    MarkPresent_(unit, body, index);
    return slot;
}

static void* SetMember_(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index,
                        const void* value, bool keepGiven)
{
    if (!MakeExclusive_(unit, handle))
        return NULL;
    return StoreMember_(unit, handle->object, index, value, keepGiven);
}

void* ZelXsdSetMember(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index, const void* value)
{
    return SetMember_(unit, handle, index, value, false);
}

void* ZelXsdSetMemberCStr(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index, const char* text)
{
    ZelString s;
    /* A view of the caller's text: the store copies it. */
    s.allocator = NULL;
    s.data = const_cast<char*>(text ? text : "");
    s.size = (uint32_t)strlen(s.data);
    s.capacity = s.size;
    return ZelXsdSetMember(unit, handle, index, &s);
}

void* ZelXsdSetPartMember(const ZelXsdBindingUnit* type, ZelSharedPtr* handle, uint32_t part, uint32_t index,
                          const void* value)
{
    if (handle->object == NULL || !ZelXsdHandleMakeExclusive(type, handle))
        return NULL;
    const ZelXsdBindingMember* p = &type->members[part];
    ZelSharedPtr* partHandle = reinterpret_cast<ZelSharedPtr*>(At_(handle->object, p->offset));
    return ZelXsdSetMember(p->unit, partHandle, index, value);
}

void* ZelXsdGetPartMemberExclusive(const ZelXsdBindingUnit* type, ZelSharedPtr* handle, uint32_t part,
                                   uint32_t index)
{
    if (handle->object == NULL || !ZelXsdHandleMakeExclusive(type, handle))
        return NULL;
    const ZelXsdBindingMember* p = &type->members[part];
    ZelSharedPtr* partHandle = reinterpret_cast<ZelSharedPtr*>(At_(handle->object, p->offset));
    if (partHandle->object == NULL || !ZelXsdHandleMakeExclusive(p->unit, partHandle))
        return NULL;
    return const_cast<void*>(ZelXsdHandleGetMember(p->unit, partHandle, index));
}

void* ZelXsdSetPartMemberCStr(const ZelXsdBindingUnit* type, ZelSharedPtr* handle, uint32_t part, uint32_t index,
                              const char* text)
{
    if (handle->object == NULL || !ZelXsdHandleMakeExclusive(type, handle))
        return NULL;
    const ZelXsdBindingMember* p = &type->members[part];
    ZelSharedPtr* partHandle = reinterpret_cast<ZelSharedPtr*>(At_(handle->object, p->offset));
    return ZelXsdSetMemberCStr(p->unit, partHandle, index, text);
}

void* ZelXsdBodyNewWith(const ZelXsdBindingUnit* unit, ZelAllocator* allocator, uint32_t count, const uint32_t* where,
                        const void* const* values, uint32_t cstrMask)
{
    void* body = ZelXsdBodyNew(unit, allocator);
    if (body == NULL)
        return NULL;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t part = where[i] >> 16, index = (where[i] & 0xFFFFu) - 1;
        /* The mask covers the first 32 values; a type with more members has its text ones among them. */
        bool cstr = i < 32 && ((cstrMask >> i) & 1u);
        ZelString text;
        const void* value = values[i];
        if (cstr)
        {
            /* A view of the caller's text: the store copies it. */
            text.allocator = NULL;
            text.data = const_cast<char*>(values[i] ? static_cast<const char*>(values[i]) : "");
            text.size = (uint32_t)strlen(text.data);
            text.capacity = text.size;
            value = &text;
        }
        /* The parts of a new body are held by it alone, so storing into them copies nothing. */
        const ZelXsdBindingUnit* into = part == 0 ? unit : unit->members[part - 1].unit;
        bool keepGiven = into->givenValuesKeepAllocator != 0;
        void* stored =
            part == 0
                ? StoreMember_(unit, body, index, value, keepGiven)
                : SetMember_(into, reinterpret_cast<ZelSharedPtr*>(At_(body, unit->members[part - 1].offset)),
                             index, value, keepGiven);
        if (stored == NULL)
        {
            ZelXsdBodyDelete(unit, body, allocator);
            return NULL;
        }
    }
    return body;
}

void* ZelXsdBodyClearPresence(const ZelXsdBindingUnit* unit, void* body)
{
    ClearPresence_(unit, body);
    return body;
}

ZelSharedPtr* ZelXsdConstructWith(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, ZelAllocator* allocator,
                                  uint32_t count, const uint32_t* where, const void* const* values, uint32_t cstrMask)
{
    void* body = ZelXsdBodyNewWith(unit, allocator, count, where, values, cstrMask);
    if (body == NULL)
        return Unfilled_(handle);
    if (ZelSharedPtrConstruct(handle, body, unit->deleter, allocator) == NULL)
    {
        ZelXsdBodyDelete(unit, body, allocator);
        return Unfilled_(handle);
    }
    return handle;
}

ZelSharedPtr* ZelXsdChoiceConstruct(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index,
                                    const void* value, ZelAllocator* allocator)
{
    if (ZelXsdHandleConstructDefault(unit, handle, allocator) == NULL)
        return NULL;
    if (SetMember_(unit, handle, index, value, unit->givenValuesKeepAllocator != 0) == NULL)
    {
        ZelSharedPtrDestruct(handle);
        return Unfilled_(handle);
    }
    return handle;
}

ZelSharedPtr* ZelXsdChoiceConstructCStr(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index,
                                        const char* text, ZelAllocator* allocator)
{
    if (ZelXsdHandleConstructDefault(unit, handle, allocator) == NULL)
        return NULL;
    if (ZelXsdSetMemberCStr(unit, handle, index, text) == NULL)
    {
        ZelSharedPtrDestruct(handle);
        return Unfilled_(handle);
    }
    return handle;
}

/* ---- writers ---- */

const char* ZelXsdNamespaceToDeclare(const char* nsInScope, const char* ns)
{
    return nsInScope != NULL && strcmp(nsInScope, ns) == 0 ? "" : ns;
}

/* One simple value as an element of that name, or bare text for an empty name. */
static ZelBool WriteSimple_(const ZelXsdBindingMember* m, const void* value, const char* name, const char* ns,
                            uint32_t options, ZelString* output)
{
    switch (m->storage)
    {
    case ZEL_XSD_STORE_STRING:
        return ZelStringConvC2Xml(static_cast<const ZelString*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_RAW:
        return ZelStringConvC2XmlRaw(static_cast<const ZelString*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_BOOL:
        return ZelBoolConvC2Xml(static_cast<const uint8_t*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_INT8:
        return ZelInt8ConvC2Xml(static_cast<const int8_t*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_UINT8:
        return ZelUint8ConvC2Xml(static_cast<const uint8_t*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_INT16:
        return ZelInt16ConvC2Xml(static_cast<const int16_t*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_UINT16:
        return ZelUint16ConvC2Xml(static_cast<const uint16_t*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_INT32:
        return ZelIntConvC2Xml(static_cast<const int32_t*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_UINT32:
        return ZelUintConvC2Xml(static_cast<const uint32_t*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_INT64:
        return ZelInt64ConvC2Xml(static_cast<const int64_t*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_UINT64:
        return ZelUint64ConvC2Xml(static_cast<const uint64_t*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_FLOAT32:
        return ZelFloat32ConvC2Xml(static_cast<const float*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_DATABUFFER:
        return ZelDataBufferConvC2Xml(static_cast<const ZelDataBuffer*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_FLOAT64:
        return ZelFloat64ConvC2Xml(static_cast<const double*>(value), name, "", ns, "", options, output);
    case ZEL_XSD_STORE_ENUM:
        return ZelXsdWriteEnum(m->enumeration, static_cast<const uint32_t*>(value), name, "", ns, "", options,
                               output);
    default:
        return ZEL_FALSE;
    }
}

/* Kept attribute text is written as it is, except that a double quote, which would end the value
   early, is written as &quot;. */
static ZelBool WriteUnparsed_(const ZelString* text, ZelString* output)
{
    const char* p = ZelStringCStr(text);
    const char* end = p + text->size;
    while (p != end)
    {
        const char* q = static_cast<const char*>(memchr(p, '"', (size_t)(end - p)));
        const char* stop = q ? q : end;
        if (!ZelStringAppendCStrLen(output, p, (uint32_t)(stop - p)))
            return ZEL_FALSE;
        if (q == NULL)
            break;
        if (!ZelStringAppendCStr(output, "&quot;"))
            return ZEL_FALSE;
        p = q + 1;
    }
    return ZEL_TRUE;
}

static inline bool IsAttribute_(const ZelXsdBindingMember* m)
{
    return m->role == ZEL_XSD_ROLE_ATTRIBUTE || m->role == ZEL_XSD_ROLE_UNPARSED;
}

/* The present attributes of an attribute part, or those a type's body holds itself. */
static ZelBool WriteAttributes_(const ZelXsdBindingUnit* unit, const void* body, ZelString* output)
{
    for (uint32_t i = 0; i < unit->memberCount; ++i)
    {
        const ZelXsdBindingMember* m = &unit->members[i];
        if (!IsAttribute_(m) || !IsPresent_(unit, body, i))
            continue;
        const void* value = AtConst_(body, m->offset);
        if (!ZelStringAppendChar(output, ' ') || !ZelStringAppendCStr(output, m->name) ||
            !ZelStringAppendCStr(output, "=\""))
            return ZEL_FALSE;
        ZelBool ok = m->role == ZEL_XSD_ROLE_UNPARSED ? WriteUnparsed_(static_cast<const ZelString*>(value), output)
                                                      : WriteSimple_(m, value, "", "", 0, output);
        if (!ok || !ZelStringAppendChar(output, '"'))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool WriteContent_(const ZelXsdBindingUnit* unit, const void* body, const char* nsInScope, uint32_t options,
                             ZelString* output);

/* A record held by a member: its members alone. A choice's failed alternative fails it too, or a
   truncated document would read as written. */
static ZelBool WriteRecord_(const ZelXsdBindingUnit* unit, const ZelSharedPtr* value, const char* nsInScope,
                            uint32_t options, ZelString* output)
{
    if (value->object == NULL)
        return ZEL_TRUE;
    return WriteContent_(unit, value->object, nsInScope, options, output);
}

static ZelBool WriteMember_(const ZelXsdBindingMember* m, const void* value, const char* nsInScope, uint32_t options,
                            ZelString* output)
{
    if (m->role == ZEL_XSD_ROLE_ANY)
    {
        if (!m->repeated)
            return ZelStringConvC2XmlRaw(static_cast<const ZelString*>(value), "", "", "", nsInScope, options, output);
        return ZelVector_ZelStringConvC2XmlRaw(static_cast<const ZelVector<ZelString>*>(value), "", "", "", nsInScope,
                                               options, output);
    }
    if (m->role == ZEL_XSD_ROLE_RECORD)
    {
        if (!m->repeated)
            return WriteRecord_(m->unit, static_cast<const ZelSharedPtr*>(value), nsInScope, options, output);
        const ZelVector<ZelSharedPtr>* v = static_cast<const ZelVector<ZelSharedPtr>*>(value);
        for (const ZelSharedPtr* p = v->begin; p != v->end; ++p)
            if (!WriteRecord_(m->unit, p, nsInScope, options, output))
                return ZEL_FALSE;
        return ZEL_TRUE;
    }
    /* A child in the namespace in scope declares nothing; any other declares its own. */
    const char* declare = ZelXsdNamespaceToDeclare(nsInScope, m->ns);
    const char* scope = *declare ? declare : nsInScope;
    const char* name = (options & 0xFFu) && *m->shortName ? m->shortName : m->name;
    if (m->storage == ZEL_XSD_STORE_HANDLE)
    {
        if (m->repeated)
            return ZelXsdWriteVector(m->unit, static_cast<const ZelVector<ZelSharedPtr>*>(value), name, "", declare,
                                     scope, options, output);
        return ZelXsdWriteType(m->unit, static_cast<const ZelSharedPtr*>(value), name, "", declare, scope, options,
                               output);
    }
    if (!m->repeated)
        return WriteSimple_(m, value, name, declare, options, output);
    /* Repeated simple values: one element each, stopping at the first that cannot be written. */
    if (IsString_(m->storage))
    {
        const ZelVector<ZelString>* v = static_cast<const ZelVector<ZelString>*>(value);
        for (const ZelString* s = v->begin; s != v->end; ++s)
            if (!WriteSimple_(m, s, name, declare, options, output))
                return ZEL_FALSE;
        return ZEL_TRUE;
    }
    return WithPlainType_(m->storage, [&](auto* type) -> ZelBool {
        typedef std::remove_pointer_t<decltype(type)> T;
        const ZelVector<T>* v = static_cast<const ZelVector<T>*>(value);
        for (const T* p = v->begin; p != v->end; ++p)
            if (!WriteSimple_(m, p, name, declare, options, output))
                return ZEL_FALSE;
        return ZEL_TRUE;
    });
}

static ZelBool WriteContent_(const ZelXsdBindingUnit* unit, const void* body, const char* nsInScope, uint32_t options,
                             ZelString* output)
{
    for (uint32_t i = 0; i < unit->memberCount; ++i)
    {
        const ZelXsdBindingMember* m = &unit->members[i];
        if (m->role == ZEL_XSD_ROLE_GROUP || !IsPresent_(unit, body, i))
            continue;
        if (!WriteMember_(m, AtConst_(body, m->offset), nsInScope, options, output))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelXsdWriteMember(const ZelXsdBindingUnit* unit, uint32_t index, const void* value, const char* nsInScope,
                          uint32_t options, ZelString* output)
{
    return WriteMember_(&unit->members[index], value, nsInScope, options, output);
}

ZelBool ZelXsdWritePart(const ZelXsdBindingUnit* unit, const ZelSharedPtr* value, const char*, const char*,
                        const char* ns, const char* nsInScope, uint32_t options, ZelString* output)
{
    if (value->object == NULL)
        return ZEL_TRUE;
    if (unit->kind == ZEL_XSD_UNIT_ATTRIBUTES)
        return WriteAttributes_(unit, value->object, output);
    return WriteRecord_(unit, value, *ns && !unit->callerScope ? ns : nsInScope, options, output);
}

static ZelBool WriteText_(const ZelXsdBindingMember* m, const void* slot, uint32_t options, ZelString* output)
{
    return IsString_(m->storage) ? ZelXsdEscapeText(output, static_cast<const ZelString*>(slot))
                                 : WriteSimple_(m, slot, "", "", options, output);
}

/* What a type holds between its tags: the base's content first (its attributes are not its
   derivations'), then the text or the content part (mixed text last when the unit asks). */
static ZelBool WriteTypeBody_(const ZelXsdBindingUnit* unit, const void* body, const char* scope, uint32_t options,
                              ZelString* output)
{
    if (unit->choiceType)
        return WriteContent_(unit, body, scope, options, output);
    const ZelXsdBindingMember* text = NULL;
    for (uint32_t i = 0; i < unit->memberCount; ++i)
    {
        const ZelXsdBindingMember* m = &unit->members[i];
        const void* slot = AtConst_(body, m->offset);
        if (m->role == ZEL_XSD_ROLE_TEXT)
        {
            if (unit->textAfterContent)
                text = m;
            else if (!WriteText_(m, slot, options, output))
                return ZEL_FALSE;
        }
        else if (m->role == ZEL_XSD_ROLE_BASE)
        {
            const ZelSharedPtr* base = static_cast<const ZelSharedPtr*>(slot);
            if (base->object != NULL && !WriteTypeBody_(m->unit, base->object, scope, options, output))
                return ZEL_FALSE;
        }
        else if (m->role == ZEL_XSD_ROLE_PART && m->unit->kind != ZEL_XSD_UNIT_ATTRIBUTES)
        {
            if (!WriteRecord_(m->unit, static_cast<const ZelSharedPtr*>(slot), scope, options, output))
                return ZEL_FALSE;
        }
        else if (m->role == ZEL_XSD_ROLE_RECORD && !WriteMember_(m, slot, scope, options, output))
            return ZEL_FALSE;
    }
    return text == NULL || WriteText_(text, AtConst_(body, text->offset), options, output);
}

/* The attributes of a base that keeps its own, written on the derived element after its own, and
   so on down the chain while each base keeps them too. */
static ZelBool WriteBaseAttributes_(const ZelXsdBindingUnit* unit, const void* body, ZelString* output)
{
    while (unit->baseAttributes)
    {
        const ZelXsdBindingMember* base = NULL;
        for (uint32_t i = 0; i < unit->memberCount; ++i)
            if (unit->members[i].role == ZEL_XSD_ROLE_BASE)
                base = &unit->members[i];
        if (base == NULL)
            return ZEL_TRUE;
        const ZelSharedPtr* handle = reinterpret_cast<const ZelSharedPtr*>(AtConst_(body, base->offset));
        unit = base->unit;
        body = handle->object;
        if (body == NULL)
            return ZEL_TRUE;
        for (uint32_t i = 0; i < unit->memberCount; ++i)
        {
            const ZelXsdBindingMember* m = &unit->members[i];
            if (m->role != ZEL_XSD_ROLE_PART || m->unit->kind != ZEL_XSD_UNIT_ATTRIBUTES)
                continue;
            const ZelSharedPtr* part = reinterpret_cast<const ZelSharedPtr*>(AtConst_(body, m->offset));
            if (part->object != NULL && !WriteAttributes_(m->unit, part->object, output))
                return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

ZelBool ZelXsdWriteType(const ZelXsdBindingUnit* unit, const ZelSharedPtr* value, const char* name,
                        const char* prefix, const char* ns, const char* nsInScope, uint32_t options,
                        ZelString* output)
{
    if (value->object == NULL)
        return ZEL_TRUE;
    const void* body = value->object;
    const ZelXsdBindingMember* attributes = NULL;
    /* A type without content may hold its attributes in its own body rather than in a part. */
    bool own = false;
    for (uint32_t i = 0; i < unit->memberCount; ++i)
        if (unit->members[i].role == ZEL_XSD_ROLE_PART && unit->members[i].unit->kind == ZEL_XSD_UNIT_ATTRIBUTES)
            attributes = &unit->members[i];
        else if (unit->kind == ZEL_XSD_UNIT_TYPE && IsAttribute_(&unit->members[i]))
            own = true;
    if (name == NULL)
        name = "";
    if (*name == '\0' && (attributes != NULL || own || unit->baseAttributes) && !unit->emptyNameContent)
        return ZEL_TRUE;
    /* Children see the namespace this element declares as the one in scope; without an element
       nothing is declared, so they compare with the caller's. */
    const char* scope = *name != '\0' && *ns && !unit->callerScope ? ns : nsInScope;
    if (*name != '\0')
    {
        if (!ZelXsdWriteStartTagOpen(name, prefix, ns, output))
            return ZEL_FALSE;
        if (attributes != NULL)
        {
            const ZelSharedPtr* part = reinterpret_cast<const ZelSharedPtr*>(AtConst_(body, attributes->offset));
            if (part->object != NULL && !WriteAttributes_(attributes->unit, part->object, output))
                return ZEL_FALSE;
        }
        if (own && !WriteAttributes_(unit, body, output))
            return ZEL_FALSE;
        if (unit->baseAttributes && !WriteBaseAttributes_(unit, body, output))
            return ZEL_FALSE;
        if (!ZelStringAppendChar(output, '>'))
            return ZEL_FALSE;
    }
    if (!WriteTypeBody_(unit, body, scope, options, output))
        return ZEL_FALSE;
    return ZelXsdWriteEndTag(name, prefix, output);
}

ZelBool ZelXsdWriteVector(const ZelXsdBindingUnit* unit, const ZelVector<ZelSharedPtr>* value, const char* name,
                          const char* prefix, const char* ns, const char* nsInScope, uint32_t options,
                          ZelString* output)
{
    for (const ZelSharedPtr* p = value->begin; p != value->end; ++p)
    {
        ZelBool ok = unit->kind == ZEL_XSD_UNIT_TYPE || unit->choiceType ? ZelXsdWriteType(unit, p, name, prefix, ns, nsInScope, options, output)
                                                     : ZelXsdWritePart(unit, p, name, prefix, ns, nsInScope, options, output);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- enumerations ---- */

const char* ZelXsdEnumGetName(const ZelXsdEnumTable* table, uint32_t value)
{
    return value < table->count ? table->literals[value] : table->unknownName;
}

ZelBool ZelXsdWriteEnum(const ZelXsdEnumTable* table, const uint32_t* value, const char* name, const char* prefix,
                        const char* ns, const char*, uint32_t, ZelString* output)
{
    /* No value is a code outside the list: an element of one fixed text (OK) is written without one. */
    const uint32_t code = value != NULL ? *value : ZEL_XSD_ENUM_UNKNOWN;
    const char* text = code < table->count || table->writeUnknown ? ZelXsdEnumGetName(table, code) : "";
    return ZelXsdWriteStartTag(name, prefix, ns, output) && ZelStringAppendCStr(output, text) &&
           ZelXsdWriteEndTag(name, prefix, output);
}

ZelString* ZelXsdWriteEnumContent(const ZelXsdEnumTable* table, uint32_t value, ZelString* output)
{
    if (value >= table->count || !ZelStringAppendCStr(output, table->literals[value]))
        return NULL;
    return output;
}

const char* ZelXsdChoiceKindName(const ZelXsdEnumTable* table, int32_t kind)
{
    uint32_t index = CodeIndex_(table->codes, table->first, table->count, (uint32_t)kind);
    return index < table->count ? table->literals[index] : table->unknownName;
}

/* Literals are short and most differ from the text at their first byte: a loop inline rejects them
   sooner than a call would. */
static inline bool LiteralEquals_(const char* literal, const char* text)
{
    while (*literal == *text)
    {
        if (*literal == '\0')
            return true;
        ++literal;
        ++text;
    }
    return false;
}

ZelBool ZelXsdEnumFromString(const ZelXsdEnumTable* table, const char* text, uint32_t* value)
{
    for (uint32_t i = 0; i < table->count; ++i)
    {
        if (LiteralEquals_(table->literals[i], text))
        {
            *value = i;
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

ZelBool ZelXsdEnumValidate(const ZelXsdEnumTable* table, const ZelString* text)
{
    uint32_t code;
    return ZelXsdEnumFromString(table, ZelStringCStr(text), &code);
}

void ZelXsdEnumConvert(const ZelXsdEnumTable* table, void* value, const ZelString* text)
{
    /* Text outside the list must never read as one of its literals. */
    uint32_t code = ZEL_XSD_ENUM_UNKNOWN;
    ZelXsdEnumFromString(table, ZelStringCStr(text), &code);
    memcpy(value, &code, sizeof code);
}

void ZelXsdEmptyConvXml2C(void* value, const ZelString* text)
{
    if (ZelStringLength(text) == 0)
        *static_cast<uint32_t*>(value) = ZEL_XSD_EMPTY;
}

/* ---- descriptor callbacks ---- */

/* Where the parser wants to hear of a type holder built without its parts (see ZelXsdBindingReportPartsLeftOut). */
thread_local constinit const ZelXsdBindingUnit** gZelXsdPartsLeftOut = NULL;

/* BodyNew_ for the parser's holders, where every type and group of a document asks: a generated
   unit lists the members that always exist, and those the parser fills itself (most of them) are
   only noted, so the common body is a block and a clear; the rest goes the general way. */
static inline __attribute__((always_inline)) void*
HolderBodyNew_(const ZelXsdBindingUnit* unit, ZelAllocator* allocator, bool withoutParts, bool* leftOut)
{
    if (unit->alwaysCount < 0 || unit->kind == ZEL_XSD_UNIT_CHOICE)
        return BodyNew_(unit, allocator, withoutParts, BODY_IN_BLOCK_, leftOut);
    /* Over zero bytes a default text or vector is its allocator alone and an enumeration its unset
       code; a record that must be built goes the general way, in its place. */
    const uint32_t count = (uint32_t)unit->alwaysCount;
    void* body = BodyAlloc_(unit, allocator, BODY_IN_BLOCK_);
    if (body == NULL)
        return NULL;
    bool left = false;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t i = unit->always[k];
        const ZelXsdBindingMember* m = &unit->members[i];
        char* slot = At_(body, m->offset);
        if (m->repeated)
            reinterpret_cast<ZelVector<ZelString>*>(slot)->allocator = allocator;
        else if (IsString_(m->storage))
            reinterpret_cast<ZelString*>(slot)->allocator = allocator;
        else if (m->storage == ZEL_XSD_STORE_ENUM)
        {
            const uint32_t unset = m->enumeration ? m->enumeration->unsetCode : ZEL_XSD_ENUM_UNKNOWN;
            memcpy(slot, &unset, sizeof unset);
        }
        else if (m->storage == ZEL_XSD_STORE_HANDLE)
        {
            if (withoutParts && MayBeLeftOut_(unit, m))
                left = true;
            else if (!ConstructDefaultMember_(m, slot, allocator, BODY_IN_BLOCK_))
            {
                DestructMembers_(unit, body, i);
                BodyFree_(unit, body, allocator, BODY_IN_BLOCK_);
                return NULL;
            }
        }
    }
    *leftOut = left;
    return body;
}

static bool StoreDefaultsDeep_(const ZelXsdBindingUnit* unit, ZelSharedPtr* record);

ZelBool ZelXsdHolderFillParts(const ZelXsdBindingUnit* unit, void* value)
{
    ZelSharedPtr* holder = static_cast<ZelSharedPtr*>(value);
    void* body = holder->object;
    if (body == NULL)
        return ZEL_FALSE;
    /* What a holder leaves out is among the members that always exist. */
    const bool listed = unit->alwaysCount >= 0;
    const uint32_t count = listed ? (uint32_t)unit->alwaysCount : unit->memberCount;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t i = listed ? unit->always[k] : k;
        const ZelXsdBindingMember* m = &unit->members[i];
        ZelSharedPtr* part = reinterpret_cast<ZelSharedPtr*>(At_(body, m->offset));
        if (!(listed ? MayBeLeftOut_(unit, m) : IsPartHandle_(unit, i)) || part->object != NULL)
            continue;
        ZelAllocator* allocator = BodyAllocator_(unit, body);
        bool left = false;
        void* partBody = HolderBodyNew_(m->unit, allocator, false, &left);
        if (partBody == NULL)
            return ZEL_FALSE;
        WrapInBlock_(m->unit, part, partBody, m->unit->deleter, allocator);
        if (!StoreDefaultsDeep_(m->unit, part))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void* ZelXsdHolderCreate(const ZelXsdBindingUnit* unit, ZelAllocator* allocator)
{
    ZelSharedPtr* holder = static_cast<ZelSharedPtr*>(ZelXsdCellAllocate(allocator, sizeof(ZelSharedPtr)));
    if (holder == NULL)
        return NULL;
    /* The parser asked to fill the parts (and required records) itself: most documents give them,
       and a default built here would only be replaced. One request serves one holder. */
    const ZelXsdBindingUnit** leftOut = gZelXsdPartsLeftOut;
    gZelXsdPartsLeftOut = NULL;
    bool left = false;
    void* body = HolderBodyNew_(unit, allocator, leftOut != NULL, &left);
    if (body == NULL)
    {
        ZelXsdCellDeallocate(allocator, holder, sizeof *holder);
        return NULL;
    }
    WrapInBlock_(unit, holder, body, unit->deleter, allocator);
    if (left)
        *leftOut = unit;
    /* A required enumeration attribute that the element leaves out already reads as no literal: the
       body's members that always exist start that way. */
    return holder;
}

/* A default is a constant text, and a plain value converted from it is the same bytes every time:
   each thread keeps them for the defaults it met lately, so that the holders after the first take
   neither a value cell nor the conversion. */
struct KeptDefault_
{
    const ZelXsdBindingUnit* unit;
    uint32_t index;
    uint32_t size;
    alignas(8) unsigned char bytes[8];
};

static KeptDefault_* KeptDefaultOf_(const ZelXsdBindingUnit* unit, uint32_t index)
{
    static thread_local KeptDefault_ tSlots[64];
    uintptr_t key = ((uintptr_t)unit >> 4) ^ index;
    return &tSlots[(key ^ (key >> 6)) % 64];
}

static bool IsPlainMember_(const ZelXsdBindingMember* m)
{
    return !m->repeated && !IsString_(m->storage) && m->storage != ZEL_XSD_STORE_HANDLE &&
           !IsBuffer_(m->storage) && PlainSize_(m->storage) <= sizeof(KeptDefault_::bytes);
}

static void StorePlainDefault_(const ZelXsdBindingUnit* unit, ZelSharedPtr* holder, uint32_t index,
                               const void* value);

/* Stores each default of the unit's attributes in the holder; false when one cannot be stored. */
static bool StoreDefaults_(const ZelXsdBindingUnit* unit, ZelSharedPtr* holder, ZelAllocator* allocator)
{
    for (uint32_t i = 0; i < unit->defaultCount; ++i)
    {
        /* Converted as the attribute's own text would be. */
        const ZelXsdDefaultValue* d = &unit->defaults[i];
        const ZelXsdAttributeUseDescriptor* use =
            static_cast<const ZelXsdAttributeUseDescriptor*>(unit->members[d->index].descriptor);
        const ZelXsdSimpleTypeDescriptor* type = use->declaration->type->simpleType;
        const bool plain = IsPlainMember_(&unit->members[d->index]);
        KeptDefault_* kept = plain ? KeptDefaultOf_(unit, i) : NULL;
        if (kept != NULL && kept->unit == unit && kept->index == i)
        {
            StorePlainDefault_(unit, holder, d->index, kept->bytes);
            continue;
        }
        void* v = type->create(allocator);
        /* A view of the default: conversion only reads it. */
        ZelString text;
        text.allocator = NULL;
        text.data = const_cast<char*>(d->text);
        text.size = (uint32_t)strlen(d->text);
        text.capacity = text.size;
        bool converted = v != NULL && ZelXsdSimpleTypeConvert(type, v, &text);
        if (converted && kept != NULL)
        {
            kept->size = PlainSize_(unit->members[d->index].storage);
            memcpy(kept->bytes, v, kept->size);
            kept->unit = unit;
            kept->index = i;
        }
        bool ok = converted;
        if (ok && plain)
            StorePlainDefault_(unit, holder, d->index, v);
        else if (ok)
            ok = ZelXsdUnitSetAt(unit, holder, v, use, d->index);
        if (v != NULL)
            type->destroy(v, allocator);
        if (!ok)
            return false;
    }
    return true;
}

void* ZelXsdHolderCreateWithDefaults(const ZelXsdBindingUnit* unit, ZelAllocator* allocator)
{
    ZelSharedPtr* holder = static_cast<ZelSharedPtr*>(ZelXsdHolderCreate(unit, allocator));
    if (holder != NULL && !StoreDefaults_(unit, holder, allocator))
    {
        ZelXsdHolderDestroy(holder, allocator);
        holder = NULL;
    }
    return holder;
}

/* A record built in place of one the document left out must read as that element given empty would:
   its attributes, and those of the records it always holds, take their defaults. Otherwise what was
   read writes without them and reads back with them. */
static bool StoreDefaultsDeep_(const ZelXsdBindingUnit* unit, ZelSharedPtr* record)
{
    void* body = record->object;
    if (body == NULL)
        return true;
    if (unit->kind == ZEL_XSD_UNIT_ATTRIBUTES && !StoreDefaults_(unit, record, BodyAllocator_(unit, body)))
        return false;
    if (unit->kind == ZEL_XSD_UNIT_CHOICE)
        return true;
    /* The records a new body builds, walked as ZelXsdHolderFillParts walks them. */
    const bool listed = unit->alwaysCount >= 0;
    const uint32_t count = listed ? (uint32_t)unit->alwaysCount : unit->memberCount;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t i = listed ? unit->always[k] : k;
        const ZelXsdBindingMember* m = &unit->members[i];
        if (IsPartHandle_(unit, i) && m->unit != NULL &&
            !StoreDefaultsDeep_(m->unit, reinterpret_cast<ZelSharedPtr*>(At_(body, m->offset))))
            return false;
    }
    return true;
}

void ZelXsdHolderDestroy(void* value, ZelAllocator* allocator)
{
    /* Most holders the parser drops gave their handle away and hold none. */
    if (static_cast<ZelSharedPtr*>(value)->refCount != NULL)
        ReleaseRecord_(static_cast<ZelSharedPtr*>(value));
    ZelXsdCellDeallocate(allocator, value, sizeof(ZelSharedPtr));
}

/* Set by the parser around the set callbacks it calls with a value it destroys right after: a text, a
   vector or a handle then moves over instead of being copied, so a handle's counts are not touched.
   Other callers keep their child as it was. Each record keeps the allocator that built its storage,
   so it may move between bodies. */
thread_local constinit bool gZelXsdTakeChild = false;

/* Exchanges two storage records of one kind by their bytes. */
static inline __attribute__((always_inline)) void SwapRecords_(void* a, void* b, size_t size)
{
    alignas(16) unsigned char t[64];
    static_assert(sizeof(ZelVector<ZelString>) <= sizeof t && sizeof(ZelString) <= sizeof t &&
                      sizeof(ZelSharedPtr) <= sizeof t,
                  "a text, handle or vector record fits the scratch space");
    /* Every value moves through here: the usual record sizes get copies the compiler inlines. */
    switch (size)
    {
    case 16:
        memcpy(t, a, 16), memcpy(a, b, 16), memcpy(b, t, 16);
        return;
    case 24:
        memcpy(t, a, 24), memcpy(a, b, 24), memcpy(b, t, 24);
        return;
    case 32:
        memcpy(t, a, 32), memcpy(a, b, 32), memcpy(b, t, 32);
        return;
    default:
        memcpy(t, a, size);
        memcpy(a, b, size);
        memcpy(b, t, size);
    }
}

ZelBool ZelXsdHolderSet(void* value, void* child)
{
    if (gZelXsdTakeChild)
    {
        /* What the value held goes with the child. */
        SwapRecords_(value, child, sizeof(ZelSharedPtr));
        return ZEL_TRUE;
    }
    return ZelSharedPtrAssign(static_cast<ZelSharedPtr*>(value), static_cast<const ZelSharedPtr*>(child)) != NULL;
}

ZelBool ZelXsdUnitMerge(const ZelXsdBindingUnit* unit, void* value, void* child)
{
    return ZelXsdUnitMergeRange(unit, value, child, 0, unit->memberCount);
}

ZelBool ZelXsdUnitMergeRange(const ZelXsdBindingUnit* unit, void* value, void* child, uint32_t first, uint32_t end)
{
    ZelSharedPtr* handle = static_cast<ZelSharedPtr*>(value);
    const ZelSharedPtr* from = static_cast<const ZelSharedPtr*>(child);
    if (from->object == NULL || !MakeExclusive_(unit, handle))
        return ZEL_FALSE;
    /* Only the group's own members: the holder's members that always exist are defaults. */
    for (uint32_t i = first; i < end && i < unit->memberCount; ++i)
    {
        const ZelXsdBindingMember* m = &unit->members[i];
        if (m->role == ZEL_XSD_ROLE_GROUP || !IsPresent_(unit, from->object, i))
            continue;
        if (StoreMember_(unit, handle->object, i, AtConst_(from->object, m->offset), false) == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelString* ZelXsdUnitText(const ZelXsdBindingUnit* unit, void* value)
{
    ZelSharedPtr* handle = static_cast<ZelSharedPtr*>(value);
    if (!ZelXsdHandleMakeExclusive(unit, handle))
        return NULL;
    for (uint32_t i = 0; i < unit->memberCount; ++i)
        if (unit->members[i].role == ZEL_XSD_ROLE_TEXT)
            return reinterpret_cast<ZelString*>(At_(handle->object, unit->members[i].offset));
    return NULL;
}

template <typename T> static ZelBool AppendAll_(void* slot, const void* value)
{
    ZelVector<T>* to = static_cast<ZelVector<T>*>(slot);
    const ZelVector<T>* from = static_cast<const ZelVector<T>*>(value);
    for (const T* p = from->begin; p != from->end; ++p)
        if (!ZelVectorPushBack(to, p))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* The same for texts and handles of a child about to be destroyed: each joins as an empty record,
   then takes the child's place. */
template <typename T, typename MakeEmpty> static ZelBool TakeAll_(void* slot, void* value, MakeEmpty makeEmpty)
{
    ZelVector<T>* to = static_cast<ZelVector<T>*>(slot);
    ZelVector<T>* from = static_cast<ZelVector<T>*>(value);
    for (T* p = from->begin; p != from->end; ++p)
    {
        T empty;
        makeEmpty(&empty, p);
        if (!ZelVectorPushBack(to, &empty))
            return ZEL_FALSE;
        SwapRecords_(to->end - 1, p, sizeof(T));
    }
    return ZEL_TRUE;
}

static ZelBool StorageAppend_(uint32_t storage, void* slot, void* value)
{
    if (IsString_(storage) && gZelXsdTakeChild)
        return TakeAll_<ZelString>(slot, value, [](ZelString* s, const ZelString* from) {
            ZelStringConstructDefault(s, from->allocator);
        });
    if (storage == ZEL_XSD_STORE_HANDLE && gZelXsdTakeChild)
        return TakeAll_<ZelSharedPtr>(slot, value,
                                      [](ZelSharedPtr* h, const ZelSharedPtr*) { ZelSharedPtrConstructDefault(h); });
    if (IsString_(storage))
        return AppendAll_<ZelString>(slot, value);
    if (storage == ZEL_XSD_STORE_HANDLE)
        return AppendAll_<ZelSharedPtr>(slot, value);
    return WithPlainType_(storage, [&](auto* type) -> ZelBool {
        return AppendAll_<std::remove_pointer_t<decltype(type)>>(slot, value);
    });
}

static bool Movable_(const ZelXsdBindingMember* m)
{
    return gZelXsdTakeChild && (m->repeated || IsString_(m->storage) || m->storage == ZEL_XSD_STORE_HANDLE);
}

static ZelBool TakeMember_(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index, void* child)
{
    if (!MakeExclusive_(unit, handle))
        return ZEL_FALSE;
    void* body = handle->object;
    const ZelXsdBindingMember* m = &unit->members[index];
    void* slot = At_(body, m->offset);
    if (!IsPresent_(unit, body, index))
    {
        if (unit->kind == ZEL_XSD_UNIT_CHOICE)
        {
            /* The alternatives share the slot: the one chosen before goes. */
            uint32_t old = ChosenIndex_(unit, body);
            if (old < unit->memberCount)
                StorageDestruct_(unit->members[old].storage, unit->members[old].repeated,
                                 At_(body, unit->members[old].offset));
        }
        /* An empty record to exchange with the child: none of these builds a block. */
        if (m->repeated)
            ZelVectorConstructDefault(static_cast<ZelVector<ZelString>*>(slot), BodyAllocator_(unit, body));
        else if (IsString_(m->storage))
            ZelStringConstructDefault(static_cast<ZelString*>(slot), BodyAllocator_(unit, body));
        else
            ZelSharedPtrConstructDefault(static_cast<ZelSharedPtr*>(slot));
        MarkPresent_(unit, body, index);
    }
    SwapRecords_(slot, child, StorageSize_(m->storage, m->repeated));
    return ZEL_TRUE;
}

/* The member a child descriptor fills: the first whose descriptor it is, memberCount for none.
   Every child of a parse asks, and large types have dozens of members, so each thread remembers
   the answers it found; units and descriptors are constant data, and a remembered index is checked
   against the unit before use. */
static uint32_t FindMember_(const ZelXsdBindingUnit* unit, const void* descriptor)
{
    struct Slot
    {
        const ZelXsdBindingUnit* unit;
        const void* descriptor;
        uint32_t index;
    };
    /* Descriptors sit in tables of equal strides, whose low bits a plain mask would share: the
       product spreads every bit of the pair into the top ones. */
    static thread_local Slot tSlots[256];
    const uint64_t key =
        ((uint64_t)(uintptr_t)descriptor ^ ((uint64_t)(uintptr_t)unit << 16)) * 0x9E3779B97F4A7C15ull;
    Slot* slot = &tSlots[key >> 56];
    if (slot->unit == unit && slot->descriptor == descriptor && slot->index < unit->memberCount &&
        unit->members[slot->index].descriptor == descriptor)
        return slot->index;
    uint32_t i = 0;
    while (i < unit->memberCount && unit->members[i].descriptor != descriptor)
        ++i;
    if (i < unit->memberCount)
        *slot = Slot{unit, descriptor, i};
    return i;
}

/* ZelXsdUnitSet's other cases, with the member found: apart, so that the common store saves few
   registers. */
static __attribute__((noinline)) ZelBool UnitSetMember_(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle,
                                                        uint32_t i, void* child)
{
    const ZelXsdBindingMember* m = &unit->members[i];
    if (m->role == ZEL_XSD_ROLE_GROUP)
        return m->bit == ZEL_XSD_BIT_ALWAYS
                   ? ZelXsdUnitMergeRange(unit, handle, child, m->groupFirst, m->groupEnd)
                   : ZelXsdUnitMerge(unit, handle, child);
    /* An element whose hook kept its value arrives as an empty handle: nothing to store. */
    if (m->role == ZEL_XSD_ROLE_ELEMENT && m->storage == ZEL_XSD_STORE_HANDLE && !m->repeated &&
        static_cast<const ZelSharedPtr*>(child)->object == NULL)
        return ZEL_TRUE;
    /* An unknown enumeration text leaves an optional member absent unless its table keeps it. */
    if (m->storage == ZEL_XSD_STORE_ENUM && !m->repeated && !IsAlways_(unit, i) &&
        *static_cast<const uint32_t*>(child) == ZEL_XSD_ENUM_UNKNOWN &&
        (m->enumeration == NULL || !m->enumeration->keepUnknown))
        return ZEL_TRUE;
    /* A parse of a group read in any order meets a repeated member again after others: its elements
       join those read before instead of replacing them. Any other set replaces the vector. */
    if (gZelXsdTakeChild && m->repeated && handle->object != NULL && IsPresent_(unit, handle->object, i))
        return MakeExclusive_(unit, handle) &&
               StorageAppend_(m->storage, At_(handle->object, m->offset), child);
    if (Movable_(m))
        return TakeMember_(unit, handle, i, child);
    return ZelXsdSetMember(unit, handle, i, child) != NULL;
}

/* MarkPresent_ for a unit other than a choice, inline where every store of a parse asks. */
static inline __attribute__((always_inline)) void MarkPresentApart_(const ZelXsdBindingUnit* unit, void* body,
                                                                    uint32_t index)
{
    const int32_t bit = unit->members[index].bit;
    if (unit->presenceOffset == ZEL_XSD_NO_PRESENCE || bit == ZEL_XSD_BIT_ALWAYS)
        return;
    const uint32_t b = bit == ZEL_XSD_BIT_INDEX ? index : (uint32_t)bit;
    uint32_t* word = reinterpret_cast<uint32_t*>(At_(body, unit->presenceOffset + b / 32 * 4));
    *word |= 1u << (b % 32);
}

/* The single values of 1 to 8 bytes: numbers, booleans and enumeration codes. */
static inline bool IsPlainStorage_(uint32_t storage)
{
    return storage >= ZEL_XSD_STORE_BOOL && storage <= ZEL_XSD_STORE_ENUM;
}

/* A plain value of 1 to 8 bytes, copied without a library call. */
static inline __attribute__((always_inline)) void CopyPlain_(void* to, const void* from, uint32_t size)
{
    switch (size)
    {
    case 1:
        memcpy(to, from, 1);
        break;
    case 2:
        memcpy(to, from, 2);
        break;
    case 4:
        memcpy(to, from, 4);
        break;
    default:
        memcpy(to, from, 8);
        break;
    }
}

/* A plain default into the fresh holder, whose body is its own: the store the set callback makes of a
   plain value, without its lookups. */
static void StorePlainDefault_(const ZelXsdBindingUnit* unit, ZelSharedPtr* holder, uint32_t index,
                               const void* value)
{
    const ZelXsdBindingMember* m = &unit->members[index];
    if (m->storage == ZEL_XSD_STORE_ENUM && !IsAlways_(unit, index) &&
        *static_cast<const uint32_t*>(value) == ZEL_XSD_ENUM_UNKNOWN &&
        (m->enumeration == NULL || !m->enumeration->keepUnknown))
        return;
    CopyPlain_(At_(holder->object, m->offset), value, PlainSize_(m->storage));
    MarkPresentApart_(unit, holder->object, index);
}

/* The store of ZelXsdUnitSet once the member is known (memberCount for none). */
static inline __attribute__((always_inline)) ZelBool UnitSetAt_(const ZelXsdBindingUnit* unit, void* value,
                                                                void* child, uint32_t i)
{
    ZelSharedPtr* handle = static_cast<ZelSharedPtr*>(value);
    if (i >= unit->memberCount)
        return ZEL_FALSE;
    /* Most stores put a text, a record or a plain value into a single member of a body this parse
       alone holds: an exchange with an empty record or a copy of a few bytes. */
    const ZelXsdBindingMember* m = &unit->members[i];
    void* body = handle->object;
    if (m->repeated && m->role != ZEL_XSD_ROLE_GROUP && unit->kind != ZEL_XSD_UNIT_CHOICE &&
        gZelXsdTakeChild && body != NULL && handle->refCount->useCount.load(std::memory_order_acquire) == 1 &&
        !IsPresent_(unit, body, i))
    {
        /* A repeated member's first vector moves in whole: an empty vector to exchange with it. */
        void* slot = At_(body, m->offset);
        ZelVectorConstructDefault(static_cast<ZelVector<ZelString>*>(slot), BodyAllocator_(unit, body));
        MarkPresentApart_(unit, body, i);
        SwapRecords_(slot, child, sizeof(ZelVector<ZelString>));
        return ZEL_TRUE;
    }
    if (!m->repeated && m->role != ZEL_XSD_ROLE_GROUP && gZelXsdTakeChild && body != NULL &&
        handle->refCount->useCount.load(std::memory_order_acquire) == 1)
    {
        void* slot = At_(body, m->offset);
        if (unit->kind == ZEL_XSD_UNIT_CHOICE)
        {
            /* A parse chooses once: a text or record goes into a choice that holds nothing yet. */
            if (unit->presenceOffset == ZEL_XSD_NO_PRESENCE)
                return UnitSetMember_(unit, handle, i, child);
            uint32_t* kind = reinterpret_cast<uint32_t*>(At_(body, unit->presenceOffset));
            if (*kind != 0)
                return UnitSetMember_(unit, handle, i, child);
            if (IsString_(m->storage))
                ZelStringConstructDefault(static_cast<ZelString*>(slot), BodyAllocator_(unit, body));
            else if (m->storage == ZEL_XSD_STORE_HANDLE &&
                     static_cast<const ZelSharedPtr*>(child)->object != NULL)
                ZelSharedPtrConstructDefault(static_cast<ZelSharedPtr*>(slot));
            else
                return UnitSetMember_(unit, handle, i, child);
            *kind = ChoiceCode_(unit, i);
            SwapRecords_(slot, child, IsString_(m->storage) ? sizeof(ZelString) : sizeof(ZelSharedPtr));
            return ZEL_TRUE;
        }
        if (IsString_(m->storage))
        {
            if (!IsPresent_(unit, body, i))
            {
                ZelStringConstructDefault(static_cast<ZelString*>(slot), BodyAllocator_(unit, body));
                MarkPresentApart_(unit, body, i);
            }
            SwapRecords_(slot, child, sizeof(ZelString));
            return ZEL_TRUE;
        }
        if (m->storage == ZEL_XSD_STORE_HANDLE && static_cast<const ZelSharedPtr*>(child)->object != NULL)
        {
            if (!IsPresent_(unit, body, i))
            {
                ZelSharedPtrConstructDefault(static_cast<ZelSharedPtr*>(slot));
                MarkPresentApart_(unit, body, i);
            }
            SwapRecords_(slot, child, sizeof(ZelSharedPtr));
            return ZEL_TRUE;
        }
        if (m->storage >= ZEL_XSD_STORE_BOOL && m->storage <= ZEL_XSD_STORE_ENUM)
        {
            /* An unknown enumeration text leaves an optional member absent unless its table keeps it. */
            if (m->storage == ZEL_XSD_STORE_ENUM && !IsAlways_(unit, i) &&
                *static_cast<const uint32_t*>(child) == ZEL_XSD_ENUM_UNKNOWN &&
                (m->enumeration == NULL || !m->enumeration->keepUnknown))
                return ZEL_TRUE;
            CopyPlain_(slot, child, PlainSize_(m->storage));
            MarkPresentApart_(unit, body, i);
            return ZEL_TRUE;
        }
    }
    return UnitSetMember_(unit, handle, i, child);
}

ZelBool ZelXsdUnitSet(const ZelXsdBindingUnit* unit, void* value, void* child, const void* descriptor)
{
    return UnitSetAt_(unit, value, child, FindMember_(unit, descriptor));
}

ZelBool ZelXsdUnitSetAt(const ZelXsdBindingUnit* unit, void* value, void* child, const void* descriptor,
                        uint32_t memberHint)
{
    /* A descriptor bound in more than one unit names its member in one of them alone. */
    const uint32_t i = memberHint < unit->memberCount && unit->members[memberHint].descriptor == descriptor
                           ? memberHint
                           : FindMember_(unit, descriptor);
    return UnitSetAt_(unit, value, child, i);
}

void* ZelXsdEnumValueCreateAtFirst(ZelAllocator* allocator)
{
    uint32_t* v = static_cast<uint32_t*>(ZelXsdCellAllocate(allocator, sizeof(uint32_t)));
    if (v)
        *v = 0;
    return v;
}

void* ZelXsdValueCreate(uint32_t storage, uint8_t repeated, ZelAllocator* allocator)
{
    if (repeated)
    {
        /* Every vector has the same record whatever its element. */
        ZelVector<ZelString>* v =
            static_cast<ZelVector<ZelString>*>(ZelXsdCellAllocate(allocator, sizeof(ZelVector<ZelString>)));
        return v ? ZelVectorConstructDefault(v, allocator) : NULL;
    }
    if (IsString_(storage))
    {
        ZelString* s = static_cast<ZelString*>(ZelXsdCellAllocate(allocator, sizeof(ZelString)));
        return s ? ZelStringConstructDefault(s, allocator) : NULL;
    }
    if (storage == ZEL_XSD_STORE_HANDLE)
    {
        ZelSharedPtr* h = static_cast<ZelSharedPtr*>(ZelXsdCellAllocate(allocator, sizeof(ZelSharedPtr)));
        return h ? ZelSharedPtrConstructDefault(h) : NULL;
    }
    /* Plain values and data buffers start as zero bytes: an empty buffer holds no block. An
       enumeration starts as no literal. */
    size_t size = StorageSize_(storage, 0);
    void* v = ZelXsdCellAllocate(allocator, size);
    if (v == NULL)
        return NULL;
    const uint64_t start = storage == ZEL_XSD_STORE_ENUM ? ~(uint64_t)0 : 0;
    if (IsPlainStorage_(storage))
        CopyPlain_(v, &start, (uint32_t)size);
    else
        memset(v, 0, size);
    return v;
}

void ZelXsdValueDestroy(uint32_t storage, uint8_t repeated, void* value, ZelAllocator* allocator)
{
    /* A plain value of every simple element of a parse goes here: it owns nothing. */
    if (repeated || !IsPlainStorage_(storage))
        StorageDestruct_(storage, repeated, value);
    ZelXsdCellDeallocate(allocator, value, StorageSize_(storage, repeated));
}

ZelBool ZelXsdValueSet(uint32_t storage, uint8_t repeated, void* value, void* child)
{
    if (!repeated && IsPlainStorage_(storage))
    {
        CopyPlain_(value, child, PlainSize_(storage));
        return ZEL_TRUE;
    }
    if (!repeated && (IsString_(storage) || storage == ZEL_XSD_STORE_HANDLE) && gZelXsdTakeChild)
    {
        SwapRecords_(value, child, StorageSize_(storage, 0));
        return ZEL_TRUE;
    }
    if (!repeated)
        return StorageAssign_(storage, 0, value, child);
    if (IsString_(storage) && gZelXsdTakeChild)
    {
        /* An empty text joins the vector without a block, then takes the child's place. */
        ZelVector<ZelString>* texts = static_cast<ZelVector<ZelString>*>(value);
        if (texts->end != texts->capacityEnd)
        {
            /* Room for it: the child's record moves over and the child starts afresh, as the exchange
               would leave it. */
            ZelString* text = static_cast<ZelString*>(child);
            *texts->end++ = *text;
            ZelStringConstructDefault(text, text->allocator);
            return ZEL_TRUE;
        }
        ZelString empty;
        ZelStringConstructDefault(&empty, static_cast<ZelString*>(child)->allocator);
        if (!ZelVectorPushBack(texts, &empty))
            return ZEL_FALSE;
        SwapRecords_(texts->end - 1, child, sizeof(ZelString));
        return ZEL_TRUE;
    }
    if (IsString_(storage))
        return ZelVectorPushBack(static_cast<ZelVector<ZelString>*>(value), static_cast<const ZelString*>(child));
    if (storage == ZEL_XSD_STORE_ENUM && *static_cast<const uint32_t*>(child) == ZEL_XSD_ENUM_UNKNOWN)
        return ZEL_TRUE;
    if (storage == ZEL_XSD_STORE_HANDLE && static_cast<const ZelSharedPtr*>(child)->object == NULL)
        return ZEL_TRUE;
    if (storage == ZEL_XSD_STORE_HANDLE && gZelXsdTakeChild)
    {
        /* As with texts: an empty handle joins, then takes the child's place, so that the use
           count is neither raised here nor dropped when the child goes. */
        ZelVector<ZelSharedPtr>* handles = static_cast<ZelVector<ZelSharedPtr>*>(value);
        ZelSharedPtr empty;
        ZelSharedPtrConstructDefault(&empty);
        /* Most repeated records of a document occur once: the first gets a block of its own size,
           asked for directly as the empty vector holds nothing to move. */
        if (handles->begin == NULL)
        {
            ZelSharedPtr* block = ZelVectorAllocate_<ZelSharedPtr>(handles->allocator, 1);
            if (block == NULL)
                return ZEL_FALSE;
            handles->begin = handles->end = block;
            handles->capacityEnd = block + 1;
        }
        if (handles->end != handles->capacityEnd)
        {
            ZelSharedPtr* to = handles->end++;
            *to = *static_cast<const ZelSharedPtr*>(child);
            *static_cast<ZelSharedPtr*>(child) = empty;
            return ZEL_TRUE;
        }
        if (!ZelVectorPushBack(handles, &empty))
            return ZEL_FALSE;
        SwapRecords_(handles->end - 1, child, sizeof(ZelSharedPtr));
        return ZEL_TRUE;
    }
    if (storage == ZEL_XSD_STORE_HANDLE)
        return ZelVectorPushBack(static_cast<ZelVector<ZelSharedPtr>*>(value), static_cast<const ZelSharedPtr*>(child));
    return WithPlainType_(storage, [&](auto* type) -> ZelBool {
        typedef std::remove_pointer_t<decltype(type)> T;
        return ZelVectorPushBack(static_cast<ZelVector<T>*>(value), static_cast<const T*>(child));
    });
}

/* ---- parse entry points ---- */

ZelSharedPtr* ZelXsdBindingParse(ZelXsdRootCell* rootCell, const void* data, size_t length, uint32_t options,
                                 ZelAllocator* allocator)
{
    if (data == NULL || allocator == NULL)
        return NULL;
    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, rootCell, options, allocator) == NULL)
        return NULL;
    void* result = ZelXsdParserParse(&parser, data, length);
    ZelXsdParserDestruct(&parser);
    return static_cast<ZelSharedPtr*>(result);
}

ZelSharedPtr* ZelXsdBindingParseBuffer(ZelXsdRootCell* rootCell, const void* data, size_t length,
                                       ZelAllocator* allocator)
{
    if (data == NULL || allocator == NULL)
        return NULL;
    return static_cast<ZelSharedPtr*>(ZelXsdParseBuffer(data, length, rootCell, allocator));
}

ZelSharedPtr* ZelXsdBindingParseBufferCStr(ZelXsdRootCell* rootCell, const char* text, ZelAllocator* allocator)
{
    if (text == NULL || allocator == NULL)
        return NULL;
    return static_cast<ZelSharedPtr*>(ZelXsdParseCStr(text, rootCell, allocator));
}

void ZelXsdBindingDelete(ZelSharedPtr* result)
{
    if (result == NULL)
        return;
    ZelAllocator* allocator = result->allocator;
    ReleaseRecord_(result);
    if (allocator != NULL)
        ZelAllocatorDeallocate(allocator, result, sizeof *result);
}

static const ZelXsdSimpleTypeConverter kUintCBaseConverter_ = {"unsignedInteger", ZelUintValidateXml,
                                                               ZelUintAutoBaseConvXml2C, NULL};
const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelUintCBase = {
    "ZelXsdSimpleType_ZelUint", ZEL_XSD_NAMESPACE, ZelXsdValueCreate_<ZEL_XSD_STORE_UINT32, 0>,
    ZelXsdValueDestroy_<ZEL_XSD_STORE_UINT32, 0>, NULL, NULL, &kUintCBaseConverter_};
const ZelXsdTypeReference ZelXsdTypeReference_ZelUintCBase = {ZEL_XSD_TYPE_SIMPLE, &ZelXsdSimpleType_ZelUintCBase,
                                                              NULL};

static const ZelXsdSimpleTypeConverter kUint16CBaseConverter_ = {"unsignedShort", ZelUint16ValidateXml,
                                                                 ZelUint16AutoBaseConvXml2C, NULL};
const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelUint16CBase = {
    "ZelXsdSimpleType_ZelUint16",
    ZEL_XSD_NAMESPACE,
    ZelXsdValueCreate_<ZEL_XSD_STORE_UINT16, 0>,
    ZelXsdValueDestroy_<ZEL_XSD_STORE_UINT16, 0>,
    NULL,
    NULL,
    &kUint16CBaseConverter_};
const ZelXsdTypeReference ZelXsdTypeReference_ZelUint16CBase = {ZEL_XSD_TYPE_SIMPLE,
                                                                &ZelXsdSimpleType_ZelUint16CBase, NULL};
