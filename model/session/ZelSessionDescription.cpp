#include "model/session/ZelSessionDescription.h"

#include "model/ZelRecordMembers.h"

static bool SameIdentity_(const ZelSource* a, const ZelSource* b)
{
    return ZelStringEqual(&a->id, &b->id) != 0;
}

static bool SameIdentity_(const ZelConnection* a, const ZelConnection* b)
{
    return a->id == b->id;
}

template <typename T>
static T* FindSame_(ZelVector<T>* list, const T* entry)
{
    for (T* p = list->begin; p != list->end; ++p)
        if (SameIdentity_(p, entry))
            return p;
    return NULL;
}

/* A list that is given and not empty is copied and marked present. */
template <typename T>
static bool ConstructList_(ZelVector<T>* list, uint8_t* has, const ZelVector<T>* from,
                           ZelAllocator* allocator)
{
    *has = 0;
    if (from == NULL || from->begin == from->end)
    {
        ZelVectorConstructEmpty(list, allocator);
        return true;
    }
    if (!ZelVectorConstructCopy(list, from))
        return false;
    *has = 1;
    return true;
}

static void SetScalars_(ZelSessionDescription* description, const ZelSessionDescription* other)
{
    description->hasSources = other->hasSources;
    description->hasConnections = other->hasConnections;
    description->hasInfo = other->hasInfo;
    description->bandwidth = other->bandwidth;
    description->isFocus = other->isFocus;
    description->showOnRequest = other->showOnRequest;
    description->iceRestartSupported = other->iceRestartSupported;
}

ZelSessionDescription* ZelSessionDescriptionConstruct(ZelSessionDescription* description,
                                                      ZelAllocator* allocator)
{
    ZelVectorConstructEmpty(&description->sources, allocator);
    ZelVectorConstructEmpty(&description->connections, allocator);
    ZelVectorConstructEmpty(&description->info, allocator);
    description->hasSources = 0;
    description->hasConnections = 0;
    description->hasInfo = 0;
    description->bandwidth = 0;
    description->isFocus = 0;
    description->showOnRequest = 0;
    description->iceRestartSupported = 1;
    return description;
}

ZelSessionDescription* ZelSessionDescriptionConstructWithMedia(ZelSessionDescription* description,
                                                               const ZelVector<ZelSource>* sources,
                                                               const ZelVector<ZelConnection>* connections,
                                                               int32_t bandwidth, ZelBool isFocus,
                                                               ZelAllocator* allocator)
{
    if (!ConstructList_(&description->sources, &description->hasSources, sources, allocator))
        return NULL;
    if (!ConstructList_(&description->connections, &description->hasConnections, connections, allocator))
    {
        ZelVectorDestruct(&description->sources);
        return NULL;
    }
    ZelVectorConstructEmpty(&description->info, allocator);
    description->hasInfo = 0;
    description->bandwidth = bandwidth;
    description->isFocus = isFocus ? 1 : 0;
    description->showOnRequest = 0;
    description->iceRestartSupported = 1;
    return description;
}

typedef ZelRecordMembers<
    ZelSessionDescription, &ZelSessionDescription::sources, &ZelSessionDescription::connections,
    &ZelSessionDescription::info, &ZelSessionDescription::hasSources, &ZelSessionDescription::hasConnections,
    &ZelSessionDescription::hasInfo, &ZelSessionDescription::bandwidth, &ZelSessionDescription::isFocus,
    &ZelSessionDescription::showOnRequest, &ZelSessionDescription::iceRestartSupported>
    DescriptionMembers_;

ZelSessionDescription* ZelSessionDescriptionConstructCopy(ZelSessionDescription* description,
                                                          const ZelSessionDescription* other)
{
    return DescriptionMembers_::ConstructCopy(description, other);
}

ZelSessionDescription* ZelSessionDescriptionAssign(ZelSessionDescription* description,
                                                   const ZelSessionDescription* other)
{
    return DescriptionMembers_::Assign(description, other);
}

void ZelSessionDescriptionDestruct(ZelSessionDescription* description)
{
    DescriptionMembers_::Destruct(description);
}

/* Each list is exchanged on its own: a list on another allocator that finds no memory stays where
   it is, and the others are exchanged all the same. */
void ZelSessionDescriptionSwap(ZelSessionDescription* a, ZelSessionDescription* b)
{
    (void)ZelVectorSwap(&a->sources, &b->sources);
    (void)ZelVectorSwap(&a->connections, &b->connections);
    (void)ZelVectorSwap(&a->info, &b->info);
    ZelSessionDescription scalars = *a;
    SetScalars_(a, b);
    SetScalars_(b, &scalars);
}

/* ---- list operations ---- */

template <typename T>
static void MergeList_(ZelVector<T>* list, uint8_t* has, const ZelVector<T>* other)
{
    if (!*has)
    {
        /* A list not copied in whole stays absent: marked present, its part would read as all. */
        if (ZelVectorAssign(list, other))
            *has = 1;
        return;
    }
    /* The old entries move aside as they are; nothing is copied that could fail. */
    ZelVector<T> old = *list;
    ZelVectorConstructEmpty(list, old.allocator);
    for (const T* p = other->begin; p != other->end; ++p)
    {
        ZelVectorPushBack(list, p);
        if (T* same = FindSame_(&old, p))
            ZelVectorErase(&old, same);
    }
    for (const T* p = old.begin; p != old.end; ++p)
        ZelVectorPushBack(list, p);
    ZelVectorDestruct(&old);
}

ZelBool ZelSessionDescriptionMerge(ZelSessionDescription* description, const ZelSessionDescription* other,
                                   ZelAllocator*)
{
    if (other->hasSources)
        MergeList_(&description->sources, &description->hasSources, &other->sources);
    if (other->hasConnections)
        MergeList_(&description->connections, &description->hasConnections, &other->connections);
    return ZEL_TRUE;
}

template <typename T>
static bool AppendMissing_(ZelVector<T>* list, const ZelVector<T>* other)
{
    bool appended = false;
    for (const T* p = other->begin; p != other->end; ++p)
        if (FindSame_(list, p) == NULL && ZelVectorPushBack(list, p))
            appended = true;
    return appended;
}

ZelBool ZelSessionDescriptionAddMissing(ZelSessionDescription* description,
                                        const ZelSessionDescription* other)
{
    bool result = false;
    if (other->hasSources)
    {
        if (description->hasSources)
            result = AppendMissing_(&description->sources, &other->sources);
        else if (ZelVectorAssign(&description->sources, &other->sources))
            description->hasSources = 1;
    }
    if (other->hasConnections && AppendMissing_(&description->connections, &other->connections))
        result = true;
    return result;
}

template <typename T>
static bool RemoveEach_(ZelVector<T>* list, const ZelVector<T>* other)
{
    bool removed = false;
    for (const T* p = other->begin; p != other->end; ++p)
    {
        if (T* same = FindSame_(list, p))
        {
            ZelVectorErase(list, same);
            removed = true;
        }
    }
    return removed;
}

ZelBool ZelSessionDescriptionRemove(ZelSessionDescription* description, const ZelSessionDescription* other)
{
    bool result = false;
    if (other->hasSources && RemoveEach_(&description->sources, &other->sources))
        result = true;
    if (other->hasConnections && RemoveEach_(&description->connections, &other->connections))
        result = true;
    return result;
}

/* Both flags equal: the current entries become removed, then each next entry goes to modified
   (taking its match out of removed) or to added, and always back into current. */
template <typename T>
static void UpdateList_(ZelVector<T>* list, const ZelVector<T>* next, ZelVector<T>* added,
                        ZelVector<T>* removed, ZelVector<T>* modified)
{
    for (const T* p = list->begin; p != list->end; ++p)
        ZelVectorPushBack(removed, p);
    ZelVectorClear(list);
    for (const T* p = next->begin; p != next->end; ++p)
    {
        T* same = FindSame_(removed, p);
        ZelVectorPushBack(same != NULL ? modified : added, p);
        ZelVectorPushBack(list, p);
        if (same != NULL)
            ZelVectorErase(removed, same);
    }
}

ZelBool ZelSessionDescriptionUpdate(ZelSessionDescription* current, const ZelSessionDescription* next,
                                    ZelVector<ZelSource>* addedSources, ZelVector<ZelSource>* removedSources,
                                    ZelVector<ZelSource>* modifiedSources,
                                    ZelVector<ZelConnection>* addedConnections,
                                    ZelVector<ZelConnection>* removedConnections,
                                    ZelVector<ZelConnection>* modifiedConnections)
{
    bool result = false;
    if (current->hasSources && !next->hasSources)
    {
        ZelVectorAssign(removedSources, &current->sources);
        ZelVectorClear(&current->sources);
        current->hasSources = 0;
        result = true;
    }
    else if (!current->hasSources && next->hasSources)
    {
        ZelVectorAssign(addedSources, &next->sources);
        ZelVectorAssign(&current->sources, &next->sources);
        current->hasSources = 1;
        result = true;
    }
    else
    {
        UpdateList_(&current->sources, &next->sources, addedSources, removedSources, modifiedSources);
        result = next->sources.begin != next->sources.end;
    }

    if (current->hasConnections && !next->hasConnections)
    {
        ZelVectorAssign(removedConnections, &current->connections);
        ZelVectorClear(&current->connections);
        current->hasConnections = 0;
        return ZEL_TRUE;
    }
    if (!current->hasConnections && next->hasConnections)
    {
        ZelVectorAssign(addedConnections, &next->connections);
        ZelVectorAssign(&current->connections, &next->connections);
        current->hasConnections = 1;
        return ZEL_TRUE;
    }
    UpdateList_(&current->connections, &next->connections, addedConnections, removedConnections,
                modifiedConnections);
    return next->connections.begin != next->connections.end || result;
}
