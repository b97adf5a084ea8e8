#include "model/source/ZelSource.h"

/* ---- SSRC entries ---- */

ZelSourceSsrcMap* ZelSourceSsrcMapConstruct(ZelSourceSsrcMap* entry, uint32_t ssrc)
{
    entry->ssrc = ssrc;
    entry->secondarySsrc = 0;
    entry->connectionId = 0;
    entry->hasSecondarySsrc = 0;
    entry->hasConnectionId = 0;
    return entry;
}

ZelSourceSsrcMap* ZelSourceSsrcMapConstructCopy(ZelSourceSsrcMap* entry, const ZelSourceSsrcMap* other)
{
    *entry = *other;
    return entry;
}

ZelSourceSsrcMap* ZelSourceSsrcMapAssign(ZelSourceSsrcMap* entry, const ZelSourceSsrcMap* other)
{
    *entry = *other;
    return entry;
}

void ZelSourceSsrcMapDestruct(ZelSourceSsrcMap*) {}

ZelBool ZelSourceSsrcMapEqual(const ZelSourceSsrcMap* a, const ZelSourceSsrcMap* b)
{
    if (a->ssrc != b->ssrc || a->hasSecondarySsrc != b->hasSecondarySsrc ||
        a->hasConnectionId != b->hasConnectionId)
        return ZEL_FALSE;
    if (a->hasSecondarySsrc && a->secondarySsrc != b->secondarySsrc)
        return ZEL_FALSE;
    return !a->hasConnectionId || a->connectionId == b->connectionId;
}

/* ---- sources ---- */

void ZelSourceSetSsrc(ZelSource* source, uint32_t ssrc)
{
    if (source->ssrcs.begin == source->ssrcs.end)
    {
        ZelSourceSsrcMap entry;
        ZelVectorPushBack(&source->ssrcs, ZelSourceSsrcMapConstruct(&entry, ssrc));
        return;
    }
    source->ssrcs.begin->ssrc = ssrc;
}

ZelSource* ZelSourceConstruct(ZelSource* source, int32_t type, const ZelString* id, ZelAllocator* alloc)
{
    if (!ZelStringConstructCopy(&source->id, id))
        return NULL;
    ZelStringConstructDefault(&source->name, alloc);
    source->type = type;
    ZelStringConstructDefault(&source->signalType, alloc);
    ZelRemoteControlConstructDefault(&source->remoteControl, alloc);
    ZelVectorConstructEmpty(&source->properties, alloc);
    ZelVectorConstructEmpty(&source->ssrcs, alloc);
    ZelSourceSetSsrc(source, 0);
    source->processing = 1;
    source->alloc = alloc;
    /* Readers take the primary entry unchecked: a source without one must not exist. */
    if (source->ssrcs.begin == source->ssrcs.end)
    {
        ZelSourceDestruct(source);
        return NULL;
    }
    return source;
}

ZelSource* ZelSourceConstructCopy(ZelSource* source, const ZelSource* other)
{
    if (!ZelStringConstructCopy(&source->id, &other->id))
        return NULL;
    if (!ZelStringConstructCopy(&source->name, &other->name))
        goto failedName;
    source->type = other->type;
    if (!ZelStringConstructCopy(&source->signalType, &other->signalType))
        goto failedSignalType;
    if (!ZelRemoteControlConstructCopy(&source->remoteControl, &other->remoteControl))
        goto failedRemoteControl;
    if (!ZelVectorConstructCopy(&source->properties, &other->properties))
        goto failedProperties;
    if (!ZelVectorConstructCopy(&source->ssrcs, &other->ssrcs))
        goto failedSsrcs;
    source->processing = other->processing;
    source->alloc = other->alloc;
    return source;

failedSsrcs:
    ZelVectorDestruct(&source->properties);
failedProperties:
    ZelRemoteControlDestruct(&source->remoteControl);
failedRemoteControl:
    ZelStringDestruct(&source->signalType);
failedSignalType:
    ZelStringDestruct(&source->name);
failedName:
    ZelStringDestruct(&source->id);
    return NULL;
}

/* The entries are copied aside first: an assignment that runs out of memory part-way could
   leave the source without its primary entry. */
static ZelBool AssignSsrcs_(ZelVector<ZelSourceSsrcMap>* ssrcs, const ZelVector<ZelSourceSsrcMap>* other)
{
    ZelVector<ZelSourceSsrcMap> copy;
    if (!ZelVectorConstructRange(&copy, other->begin, other->end, ssrcs->allocator))
        return ZEL_FALSE;
    ZelVectorSwap(ssrcs, &copy);
    ZelVectorDestruct(&copy);
    return ZEL_TRUE;
}

ZelSource* ZelSourceAssign(ZelSource* source, const ZelSource* other)
{
    if (source == other)
        return source;
    /* A description refreshed from a newer copy of the same source keeps its id's storage: the same
       text again changes nothing. */
    if ((!ZelStringEqual(&source->id, &other->id) && !ZelStringAssign(&source->id, &other->id)) ||
        !ZelStringAssign(&source->name, &other->name))
        return NULL;
    source->type = other->type;
    if (!ZelStringAssign(&source->signalType, &other->signalType) ||
        !ZelRemoteControlAssign(&source->remoteControl, &other->remoteControl) ||
        !ZelVectorAssign(&source->properties, &other->properties) ||
        !AssignSsrcs_(&source->ssrcs, &other->ssrcs))
        return NULL;
    source->processing = other->processing;
    return source;
}

void ZelSourceDestruct(ZelSource* source)
{
    ZelVectorDestruct(&source->ssrcs);
    ZelVectorDestruct(&source->properties);
    ZelRemoteControlDestruct(&source->remoteControl);
    ZelStringDestruct(&source->signalType);
    ZelStringDestruct(&source->name);
    ZelStringDestruct(&source->id);
}

ZelBool ZelVector_ZelSourceSsrcMapEqual(const ZelVector<ZelSourceSsrcMap>* a, const ZelVector<ZelSourceSsrcMap>* b)
{
    return ZelVectorEqual(a, b);
}

ZelBool ZelVector_ZelStringPairEqual(const ZelVector<ZelStringPair>* a, const ZelVector<ZelStringPair>* b)
{
    return ZelVectorEqual(a, b);
}

ZelBool ZelSourceEqual(const ZelSource* a, const ZelSource* b)
{
    return ZelStringEqual(&a->id, &b->id) && ZelStringEqual(&a->name, &b->name) &&
           ZelStringEqual(&a->signalType, &b->signalType) && a->type == b->type &&
           ZelRemoteControlEqual(&a->remoteControl, &b->remoteControl) &&
           ZelVector_ZelStringPairEqual(&a->properties, &b->properties) &&
           ZelVector_ZelSourceSsrcMapEqual(&a->ssrcs, &b->ssrcs) && a->processing == b->processing;
}

/* Across two allocators the tables and lists are exchanged by copying, and a copy can find no
   memory; they then change hands with their storage and allocators, as the strings always do.
   A member left behind would give one source the SSRCs and properties of another, and the sort
   has no way to undo that. */
static void SwapRemoteControl_(ZelRemoteControl* a, ZelRemoteControl* b)
{
    if (ZelRemoteControlSwap(a, b))
        return;
    ZelTreeExchange(&a->parameters, &b->parameters);
    ZelStringSwap(&a->id, &b->id);
}

template <typename T>
static void SwapList_(ZelVector<T>* a, ZelVector<T>* b)
{
    if (!ZelVectorSwap(a, b))
        ZelVectorExchange(a, b);
}

ZelBool ZelSourceSwap(ZelSource* a, ZelSource* b)
{
    if (a == b)
        return ZEL_TRUE;
    ZelStringSwap(&a->id, &b->id);
    ZelStringSwap(&a->name, &b->name);
    ZelStringSwap(&a->signalType, &b->signalType);
    int32_t type = a->type;
    a->type = b->type;
    b->type = type;
    uint8_t processing = a->processing;
    a->processing = b->processing;
    b->processing = processing;
    SwapRemoteControl_(&a->remoteControl, &b->remoteControl);
    SwapList_(&a->properties, &b->properties);
    SwapList_(&a->ssrcs, &b->ssrcs);
    return ZEL_TRUE;
}

ZelBool ZelSourceSetProperty(ZelSource* source, const ZelStringPair* pair)
{
    for (ZelStringPair* p = source->properties.begin; p != source->properties.end; ++p)
        if (ZelStringEqual(&p->first, &pair->first))
            return ZelStringAssign(&p->second, &pair->second) != NULL;
    return ZelVectorPushBack(&source->properties, pair);
}

/* ---- lists ---- */

static bool IdLess_(const ZelSource* a, const ZelSource* b)
{
    return ZelStringCompare(&a->id, &b->id) < 0;
}

void ZelSourceListSortById(ZelSource* first, ZelSource* last)
{
    /* Lists come from peers: recursing only into the smaller part bounds the stack depth by
       log2 of the length, whatever the order. */
    while (last - first > 1)
    {
        ptrdiff_t count = last - first;
        ZelSource* pivot = last - 1;
        if (count > 2)
            ZelSourceSwap(first + count / 2, pivot);
        ZelSource* front = first;
        for (ZelSource* p = first; p != pivot; ++p)
        {
            if (IdLess_(p, pivot))
            {
                ZelSourceSwap(p, front);
                ++front;
            }
        }
        ZelSourceSwap(front, pivot);
        if (front - first < last - (front + 1))
        {
            ZelSourceListSortById(first, front);
            first = front + 1;
        }
        else
        {
            ZelSourceListSortById(front + 1, last);
            last = front;
        }
    }
}

ZelSource* ZelSourceListUniqueById(ZelSource* first, ZelSource* last)
{
    if (first == last)
        return last;
    ZelSource* kept = first;
    for (ZelSource* p = first + 1; p != last; ++p)
    {
        if (ZelStringEqual(&kept->id, &p->id))
            continue;
        ++kept;
        if (kept != p)
            ZelSourceAssign(kept, p);
    }
    return kept + 1;
}

static bool IdsUnique_(ZelVector<ZelSource>* list)
{
    return ZelSourceListUniqueById(list->begin, list->end) == list->end;
}

static ZelVector<ZelSource>* SortedCopy_(ZelVector<ZelSource>* copy, const ZelVector<ZelSource>* list)
{
    if (!ZelVectorConstructCopy(copy, list))
        return NULL;
    ZelSourceListSortById(copy->begin, copy->end);
    return copy;
}

ZelBool ZelSourceListDiff(const ZelVector<ZelSource>* previous, const ZelVector<ZelSource>* current,
                          ZelVector<ZelSource>* removed, ZelVector<ZelSource>* changed,
                          ZelVector<ZelSource>* added)
{
    /* A copy that finds no memory answers false: true would report the whole list with entries
       missing from it. */
    if (previous == NULL)
        return current == NULL || ZelVectorAssign(added, current) != NULL;
    if (current == NULL)
    {
        if (!ZelVectorAssign(removed, previous))
            return ZEL_FALSE;
        ZelSourceListSortById(removed->begin, removed->end);
        return IdsUnique_(removed);
    }
    ZelVector<ZelSource> before;
    if (!SortedCopy_(&before, previous))
        return ZEL_FALSE;
    ZelVector<ZelSource> after;
    if (!IdsUnique_(&before) || !SortedCopy_(&after, current))
    {
        ZelVectorDestruct(&before);
        return ZEL_FALSE;
    }
    const ZelSource* p = before.begin;
    const ZelSource* c = after.begin;
    while (p != before.end && c != after.end)
    {
        int32_t order = ZelStringCompare(&p->id, &c->id);
        if (order < 0)
            ZelVectorPushBack(removed, p++);
        else if (order > 0)
            ZelVectorPushBack(added, c++);
        else
        {
            if (!ZelSourceEqual(p, c))
                ZelVectorPushBack(changed, c);
            ++p;
            ++c;
        }
    }
    for (; p != before.end; ++p)
        ZelVectorPushBack(removed, p);
    for (; c != after.end; ++c)
        ZelVectorPushBack(added, c);
    ZelVectorDestruct(&after);
    ZelVectorDestruct(&before);
    return ZEL_TRUE;
}
