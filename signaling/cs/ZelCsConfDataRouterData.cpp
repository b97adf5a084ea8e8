/*
 * Keeps routers in a table, each with five on-join states made of a value and the time since which
 * it has held. A router is filed by its id, by its focus if it has one, and in one max-heap per
 * kind of state, ordered by since, so the latest router of a kind is read from the root. Received
 * messages reach ApplyItem_ through kOps_ and end in the same add, change and remove code as the
 * direct calls. Whoever changes a state must refile the router in that heap, or its order breaks.
 */
#include "signaling/cs/ZelCsConfDataRouterData.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <string.h>

#define LOG_(level, ...) ZEL_CS_CONF_DATA_LOG_(level, __VA_ARGS__)

namespace
{

typedef ZelCsConfDataRouter Entry_;
typedef ZelCsConfDataRouterTable Table_;
typedef ZelCsConfDataOnJoinEntry HeapEntry_;
typedef ZelCsConfDataOnJoinHeap Heap_;

// Indexed by kind, so the order must agree with the kind constants, with kUpdates_ and with the
// values and ages arrays. The names also complete the function name in the log text of
// ChangeRouter_.
const char* const kKindNames_[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {"VideoBlockOnJoin", "AudioBlockOnJoin",
                                                                 "ShareBlockOnJoin", "VideoOffOnJoin",
                                                                 "AudioOffOnJoin"};

const char* C_(const ZelString* text)
{
    return ZelCsConfDataTextOrNull(text);
}

// Keeps the index of both entries equal to their slot. HeapUnfile_ depends on that to find an
// entry without searching.
void Swap_(Heap_* heap, uint32_t a, uint32_t b)
{
    HeapEntry_* t = heap->entries[a];
    heap->entries[a] = heap->entries[b];
    heap->entries[b] = t;
    heap->entries[a]->index = a;
    heap->entries[b]->index = b;
}

/* Positions below are 0-based; the parent of i is (i + 1) / 2 - 1. */
ZelBool HeapPush_(Heap_* heap, HeapEntry_* entry, ZelAllocator* allocator)
{
    // Capacity runs 0, 2, 4, 8 and so on. The heap is untouched until the new array exists, so a
    // failed allocation leaves it as it was.
    if (heap->size == heap->capacity)
    {
        uint32_t capacity = heap->capacity != 0 ? 2 * heap->capacity : 2;
        HeapEntry_** grown =
            static_cast<HeapEntry_**>(ZelAllocatorAllocate(allocator, capacity * sizeof(HeapEntry_*)));
        if (grown == NULL)
            return ZEL_FALSE;
        if (heap->entries != NULL)
        {
            memcpy(grown, heap->entries, heap->size * sizeof(HeapEntry_*));
            // The size passed must be that of the old array, so this has to come before capacity
            // is updated.
            ZelAllocatorDeallocate(allocator, heap->entries, heap->capacity * sizeof(HeapEntry_*));
        }
        heap->entries = grown;
        heap->capacity = capacity;
    }
    uint32_t i = heap->size++;
    heap->entries[i] = entry;
    entry->index = i;
    // Climbs while the entry is later than its parent; an equal since ends the climb. An entry in
    // slot 4 is compared with slot (4 + 1) / 2 - 1 = 1, then with slot 0.
    while (i > 0)
    {
        uint32_t parent = (i + 1) / 2 - 1;
        if (heap->entries[i]->since <= heap->entries[parent]->since)
            break;
        Swap_(heap, i, parent);
        i = parent;
    }
    return ZEL_TRUE;
}

// Takes the entry in slot i out of the heap without freeing it; HeapUnfile_ does that. The since
// of the removed entry is never compared, so it may already have been changed.
void HeapRemove_(Heap_* heap, uint32_t i)
{
    if (i >= heap->size)
        return;
    // The last slot needs no reordering. Without this case i would equal the reduced size, and the
    // loops below could swap the removed entry back among the live ones.
    if (i == heap->size - 1)
    {
        --heap->size;
        return;
    }
    Swap_(heap, i, heap->size - 1);
    --heap->size;
    // Carries the entry that filled the gap up to the root, whatever its since. Each ancestor
    // drops one slot and is still no earlier than its new children, so only the root can be out of
    // order. Removing 70 from 90, 80, 50, 70, 60 puts 60 in slot 3 and then gives 60, 90, 50, 80.
    for (; i > 0; i = (i + 1) / 2 - 1)
        Swap_(heap, i, (i + 1) / 2 - 1);
    // Lets the root sink below its later child until both children are earlier. The example goes
    // on from 60, 90, 50, 80 to 90, 60, 50, 80 and ends as 90, 80, 50, 60.
    for (;;)
    {
        uint32_t left = 2 * i + 1, right = 2 * i + 2;
        if (left >= heap->size)
            break;
        // The right child is looked at only if it exists, and it is chosen only when strictly
        // later; a tie goes to the left.
        uint32_t child = right < heap->size && heap->entries[right]->since > heap->entries[left]->since ? right : left;
        if (heap->entries[child]->since < heap->entries[i]->since)
            break;
        Swap_(heap, i, child);
        i = child;
    }
}

// A missing entry is normal, since a router with a DC value has none. Clearing the pointer at the
// end makes a second call harmless and stops a freed entry from being used again.
void HeapUnfile_(Table_* table, Entry_* router, uint32_t kind)
{
    HeapEntry_* entry = router->membership.heapEntries[kind];
    if (entry == NULL)
        return;
    HeapRemove_(&table->heaps[kind], entry->index);
    ZelAllocatorDeallocate(entry->allocator, entry, sizeof(*entry));
    router->membership.heapEntries[kind] = NULL;
}

/* Files the router in the heap of that kind unless its indication is DC. */
ZelBool HeapFile_(Table_* table, Entry_* router, uint32_t kind)
{
    // TRUE means that nothing failed, not that the router was filed. The router must have no entry
    // of this kind on arrival, because the pointer below is overwritten.
    if (router->states[kind].value == ZEL_CS_CONF_DATA_ON_JOIN_DC)
        return ZEL_TRUE;
    HeapEntry_* entry = ZelAllocatorNew_<HeapEntry_>(table->allocator);
    if (entry == NULL)
        return ZEL_FALSE;
    *entry = {table->heaps[kind].size, router->states[kind].since, router, table->allocator};
    /* An entry outside the heap could name another's slot, so a push that cannot grow fails. */
    if (!HeapPush_(&table->heaps[kind], entry, table->allocator))
    {
        ZelAllocatorDeallocate(table->allocator, entry, sizeof(*entry));
        return ZEL_FALSE;
    }
    // Stored only after the push has succeeded, so a non-NULL pointer stands for an entry that is
    // really in the heap.
    router->membership.heapEntries[kind] = entry;
    return ZEL_TRUE;
}

// Frees the router and its strings but not its index nodes or heap entries; those are left to
// Remove_ or to ClearAll.
void EntryDestroy_(Entry_* e)
{
    ZelStringDestruct(&e->routerId);
    ZelStringDestruct(&e->focusId);
    ZelStringDestruct(&e->originId);
    ZelAllocatorDeallocate(e->allocator, e, sizeof(*e));
}

// Turns an age into a point in time, so that states received at different moments can be compared.
// With now 5000 and age 1200, since is 3800; a NULL, zero or negative age gives 5000. An age above
// now gives a negative since, which still sorts as earlier. The heap is not touched here.
void StateSet_(ZelCsConfDataOnJoinState* state, int32_t value, const int64_t* age, ZelTime now)
{
    state->value = value;
    state->age = age != NULL && *age > 0 ? *age : 0;
    state->receivedAt = now > 0 ? now : 0;
    state->since = state->receivedAt - state->age;
}

// Declared early because Insert_ uses it to undo a partly finished insert.
ZelBool Remove_(Table_* table, Entry_* e);

// Files the router everywhere or, on failure, nowhere. If the id index refuses it, holder receives
// what the index reported as the other entry; after a later failure holder stays NULL. The router
// itself is never freed here.
ZelBool Insert_(Table_* table, Entry_* e, Entry_** holder)
{
    void* other = NULL;
    *holder = NULL;
    ZelCsConfDataIndexNode* byRouterId = ZelCsConfDataIndexInsert(&table->byRouterId, &e->routerId, e, &other);
    if (byRouterId == NULL)
    {
        *holder = static_cast<Entry_*>(other);
        return ZEL_FALSE;
    }
    // Has to be set before the next steps can fail: Remove_ returns at once when membership.table
    // is NULL and would leave the id node behind.
    e->membership = {table, byRouterId, NULL, {}};
    // Many routers may share a focus, hence the multi insert. A router with an empty focus gets no
    // node here, so a clear by focus does not reach it.
    if (ZelStringLength(&e->focusId) != 0 &&
        (e->membership.byFocus = ZelCsConfDataIndexInsertMulti(&table->byFocus, &e->focusId, e)) == NULL)
    {
        Remove_(table, e);
        return ZEL_FALSE;
    }
    // If a later kind fails, Remove_ unfiles the kinds already done and skips those whose pointer
    // is still NULL.
    for (uint32_t kind = 0; kind < ZEL_CS_CONF_DATA_ON_JOIN_KINDS; ++kind)
        if (!HeapFile_(table, e, kind))
        {
            Remove_(table, e);
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

// Detaches the router from both indexes and the heaps but leaves it allocated. A router in no
// table counts as removed; one that belongs to another table is refused, because its nodes sit in
// that table's maps.
ZelBool Remove_(Table_* table, Entry_* e)
{
    if (e->membership.table == NULL)
        return ZEL_TRUE;
    if (e->membership.table != table)
        return ZEL_FALSE;
    ZelHashMapErase(&table->byRouterId, e->membership.byRouterId);
    if (e->membership.byFocus != NULL)
        ZelHashMapErase(&table->byFocus, e->membership.byFocus);
    for (uint32_t kind = 0; kind < ZEL_CS_CONF_DATA_ON_JOIN_KINDS; ++kind)
        HeapUnfile_(table, e, kind);
    // Marks the router as being in no table, so it can be inserted again.
    e->membership = {};
    return ZEL_TRUE;
}

// Spreads the two arrays over the long argument list in kind order. A NULL element stands for a
// pair that is not given; removals pass NULL for all five.
ZelBool AppendPairs_(ZelCsConfDataItemList* list, int32_t type, const ZelString* routerId,
                     const int32_t* const values[], const int64_t* const ages[])
{
    return ZelCsConfDataMessageRouterListAdd(list, type, routerId, values[0], ages[0], values[1], ages[1], values[2],
                                             ages[2], values[3], ages[3], values[4], ages[4]);
}

/* Whether a change or removal may touch the router: the focus must match, and a router of a focus
   answers only to it. */
bool FocusAllowed_(const Entry_* e, const ZelString* focusId, const char* op, const char* verb)
{
    // For a router of focus "a", only "a" passes; "b" and NULL are refused. For a router without a
    // focus, NULL passes and "a" is refused.
    if (focusId != NULL && !ZelStringEqual(focusId, &e->focusId))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "%s: Router %s request from wrong focusId: %s.", op, verb, ZelStringCStr(&e->routerId));
        return false;
    }
    if (focusId == NULL && ZelStringLength(&e->focusId) != 0)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "%s: Router %s request with NULL focusId: %s.", op, verb, ZelStringCStr(&e->routerId));
        return false;
    }
    return true;
}

// Builds a complete router first and then hands it to ZelCsConfDataTableAdd, which files it and
// writes the result item through the callbacks in ops.
ZelBool AddRouter_(Table_* table, const ZelString* routerId, const ZelString* focusId, const ZelString* originId,
                   const int32_t* const values[], const int64_t* const ages[], ZelCsConfDataItemList* resultList)
{
    static const char* const op = "ZelCsConfDataRouterDataAddWithResultList";
    if (table == NULL || resultList == NULL || routerId == NULL)
        return ZEL_FALSE;
    // An add needs a value and an age for all five kinds, whereas a change may leave some out.
    for (uint32_t k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_KINDS; ++k)
        if (values[k] == NULL || ages[k] == NULL)
            return ZEL_FALSE;
    const char* r = ZelStringCStr(routerId);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    Entry_* e = ZelAllocatorNew_<Entry_>(table->allocator);
    if (e != NULL)
    {
        // Zeroing leaves membership.table NULL, which Remove_ reads as being in no table.
        memset(e, 0, sizeof(*e));
        e->allocator = table->allocator;
        // After a failed copy the remaining strings are still constructed, from NULL, so
        // EntryDestroy_ meets three strings that have each been through construction.
        bool ok = ZelCsConfDataTextConstruct(&e->routerId, routerId, table->allocator) != NULL;
        if (ZelCsConfDataTextConstruct(&e->focusId, ok ? focusId : NULL, table->allocator) == NULL)
            ok = false;
        if (ZelCsConfDataTextConstruct(&e->originId, ok ? originId : NULL, table->allocator) == NULL)
            ok = false;
        if (!ok)
        {
            EntryDestroy_(e);
            e = NULL;
        }
    }
    if (e == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error creating router object for: %s.", op, r);
        return ZEL_FALSE;
    }
    // One now serves the five states, so receivedAt is the same in each and the log line at the
    // end can take it from states[0].
    for (uint32_t k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_KINDS; ++k)
        StateSet_(&e->states[k], *values[k], ages[k], now);
    /* The Add item carries the pairs as given (a negative age included), not as stored. */
    struct Given
    {
        const int32_t* const* values;
        const int64_t* const* ages;
    } const given = {values, ages};
    // The callbacks are plain function pointers, so the lambdas can capture nothing: table and
    // router arrive as void pointers and the given pairs as the context. The struct is static and
    // shared by calls, while given belongs to this call alone.
    static const ZelCsConfDataAddOps ops = {
        "ZelCsConfDataRouterDataAddWithResultList",
        "Router",
        "router",
        "%s: Error replacing %s: %s, restoring old info",
        [](void* t, void* entry, void** holder) {
            return Insert_(static_cast<Table_*>(t), static_cast<Entry_*>(entry), reinterpret_cast<Entry_**>(holder));
        },
        [](void* t, void* entry) { return Remove_(static_cast<Table_*>(t), static_cast<Entry_*>(entry)); },
        [](void* entry) { EntryDestroy_(static_cast<Entry_*>(entry)); },
        [](ZelCsConfDataItemList* list, const void* entry, const void* context) {
            const Given* g = static_cast<const Given*>(context);
            return AppendPairs_(list, ZEL_CS_CONF_DATA_ITEM_ADD, &static_cast<const Entry_*>(entry)->routerId,
                                g->values, g->ages);
        }};
    if (!ZelCsConfDataTableAdd(&ops, __FILE__, table, e, r, resultList, &given))
        return ZEL_FALSE;
    // Reads e only after a successful add, when the table holds it.
    LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Router added: %s at %lld", op, r, (long long)e->states[0].receivedAt);
    return ZEL_TRUE;
}

// Same order as the kind constants, so ChangeRouter_ can pick the refile function by index. The
// functions are generated by UPDATE_ at the end of the file.
ZelBool (*const kUpdates_[ZEL_CS_CONF_DATA_ON_JOIN_KINDS])(Table_*, Entry_*) = {
    ZelCsConfDataRouterTableUpdateVideoBlockOnJoin, ZelCsConfDataRouterTableUpdateAudioBlockOnJoin,
    ZelCsConfDataRouterTableUpdateShareBlockOnJoin, ZelCsConfDataRouterTableUpdateVideoOffOnJoin,
    ZelCsConfDataRouterTableUpdateAudioOffOnJoin};

// Updates only the kinds whose value is given. An unknown router yields FALSE here, while a
// removal treats it as already done.
ZelBool ChangeRouter_(Table_* table, const ZelString* routerId, const int32_t* const values[],
                      const int64_t* const ages[], const ZelString* focusId, ZelCsConfDataItemList* resultList)
{
    static const char* const op = "ConfDataRouterDataChangeWithResultList";
    if (table == NULL || resultList == NULL)
        return ZEL_FALSE;
    Entry_* e = ZelCsConfDataRouterTableFind(table, routerId);
    if (e == NULL)
    {
        if (routerId == NULL)
            LOG_(ZEL_LOGLEVEL_ERROR, "%s: Router info can not be changed due to invalid information.", op);
        else
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Router info can not be changed because it doesn't exist: %s.", op,
                 C_(routerId));
        return ZEL_FALSE;
    }
    if (!FocusAllowed_(e, focusId, op, "change"))
        return ZEL_FALSE;
    const char* r = ZelStringCStr(&e->routerId);
    // The item goes in before any state is touched, so a failed append leaves the router
    // unchanged.
    if (!AppendPairs_(resultList, ZEL_CS_CONF_DATA_ITEM_CHANGE, routerId, values, ages))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error adding router to result list: %s", op, r);
        return ZEL_FALSE;
    }
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (uint32_t k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_KINDS; ++k)
    {
        // Without a value the state and its heap place stay as they are, even if an age was given.
        if (values[k] == NULL)
            continue;
        // Changes the heap key, so the refile has to follow directly. A new value of DC takes the
        // router out of that heap, and a change away from DC brings it in.
        StateSet_(&e->states[k], *values[k], ages[k], now);
        // A failed refile is logged and the remaining kinds are still handled.
        if (!kUpdates_[k](table, e))
            LOG_(ZEL_LOGLEVEL_ERROR, "%s: ZelCsConfDataRouterTableUpdate%s failed, %s may be incorrect", op,
                 kKindNames_[k], kKindNames_[k]);
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Router %s updated: %s to %d at %lld", op, kKindNames_[k], r, *values[k],
             (long long)now);
    }
    return ZEL_TRUE;
}

// Returns the type of the item, or -1 if it cannot be read. applied is written only for add,
// remove and change; for another type it keeps the caller's value.
int32_t ApplyItem_(void* t, const ZelCsConfDataItemList* items, uint32_t index, const ZelString* focusId,
                   const ZelString* originId, ZelCsConfDataItemList* resultList, ZelBool* applied)
{
    Table_* table = static_cast<Table_*>(t);
    int32_t type = 0;
    const ZelString* routerId = NULL;
    const uint32_t* read[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {};
    const int64_t* ages[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {};
    if (!ZelCsConfDataMessageRouterListGetInfo(items, index, &type, &routerId, &read[0], &ages[0], &read[1], &ages[1],
                                               &read[2], &ages[2], &read[3], &ages[3], &read[4], &ages[4]))
        return -1;
    // The message holds unsigned values but the table code takes pointers to signed ones. copies
    // keeps the converted numbers alive during the call, values points into it, and a kind absent
    // from the message stays NULL.
    int32_t copies[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {};
    const int32_t* values[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {};
    for (uint32_t k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_KINDS; ++k)
        if (read[k] != NULL)
        {
            copies[k] = (int32_t)*read[k];
            values[k] = &copies[k];
        }
    // originId matters only for an add; change and remove check the focus alone.
    if (type == ZEL_CS_CONF_DATA_ITEM_ADD)
        *applied = AddRouter_(table, routerId, focusId, originId, values, ages, resultList);
    else if (type == ZEL_CS_CONF_DATA_ITEM_REMOVE)
        *applied = ZelCsConfDataRouterDataRemoveWithResultList(table, routerId, focusId, resultList);
    else if (type == ZEL_CS_CONF_DATA_ITEM_CHANGE)
        *applied = ChangeRouter_(table, routerId, values, ages, focusId, resultList);
    return type;
}

ZelBool ClearFocus_(void* table, const ZelString* focusId, ZelCsConfDataItemList* resultList)
{
    return ZelCsConfDataRouterDataClearWithResultList(static_cast<Table_*>(table), focusId, resultList);
}

void ClearAll_(void* table)
{
    ZelCsConfDataRouterTableClearAll(static_cast<Table_*>(table));
}

// Filled by position, so the entries must keep the order of the struct's fields. The callbacks
// take the table as a void pointer and cast it back.
const ZelCsConfDataNotifyOps kOps_ = {"ConfDataRouterDataRecvdNotify",   "router",
                                      "routers",                         ZelCsConfDataMessageGetRouterTableFull,
                                      ZelCsConfDataMessageGetRouterTable, ZelCsConfDataMessageAddRouterTable,
                                      ClearAll_,                         ClearFocus_,
                                      ApplyItem_};

// Takes the entry out and files a new one instead of moving it, which also covers a change to or
// from DC. If filing fails, the router is in no heap of that kind until a later update succeeds.
ZelBool Update_(Table_* table, Entry_* router, uint32_t kind)
{
    if (table == NULL || router == NULL)
        return ZEL_FALSE;
    HeapUnfile_(table, router, kind);
    return HeapFile_(table, router, kind);
}

} // namespace

ZelCsConfDataRouterTable* ZelCsConfDataRouterTableConstruct(ZelCsConfDataRouterTable* table, ZelAllocator* allocator)
{
    if (table == NULL)
        return NULL;
    // Zeroing gives each heap a NULL array with size and capacity 0; the arrays are allocated on
    // the first push.
    memset(table, 0, sizeof(*table));
    table->allocator = allocator != NULL ? allocator : ZelMallocAllocatorGetDefault();
    if (ZelCsConfDataIndexConstruct(&table->byRouterId, table->allocator) == NULL)
        return NULL;
    if (ZelCsConfDataIndexConstruct(&table->byFocus, table->allocator) == NULL)
    {
        // The caller gets NULL and no table to destruct, so the first index must be released here.
        ZelHashMapDestruct(&table->byRouterId);
        return NULL;
    }
    return table;
}

void ZelCsConfDataRouterTableClearAll(ZelCsConfDataRouterTable* table)
{
    // The loop may destroy the router before stepping on, because next is read from the map node
    // and not from the router.
    for (ZelCsConfDataIndexNode* n = ZelHashMapBegin(&table->byRouterId); n != ZelHashMapEnd(&table->byRouterId);
         n = n->next)
        EntryDestroy_(static_cast<Entry_*>(n->element.value));
    for (Heap_& heap : table->heaps)
    {
        // The routers are already freed at this point, so an entry's router pointer must not be
        // followed.
        for (uint32_t i = 0; i < heap.size; ++i)
            ZelAllocatorDeallocate(heap.entries[i]->allocator, heap.entries[i], sizeof(HeapEntry_));
        // The array and its capacity are kept, so the table can be filled again without growing
        // the heap anew.
        heap.size = 0;
    }
    ZelHashMapClear(&table->byRouterId);
    ZelHashMapClear(&table->byFocus);
}

void ZelCsConfDataRouterTableDestruct(ZelCsConfDataRouterTable* table)
{
    ZelCsConfDataRouterTableClearAll(table);
    // ClearAll frees the entries but not the arrays that held them. The byte count comes from
    // capacity, since size is 0 by now.
    for (Heap_& heap : table->heaps)
        if (heap.entries != NULL)
            ZelAllocatorDeallocate(table->allocator, heap.entries, heap.capacity * sizeof(HeapEntry_*));
    ZelHashMapDestruct(&table->byFocus);
    ZelHashMapDestruct(&table->byRouterId);
}

ZelCsConfDataRouter* ZelCsConfDataRouterTableFind(ZelCsConfDataRouterTable* table, const ZelString* routerId)
{
    return routerId != NULL ? static_cast<Entry_*>(ZelCsConfDataIndexFind(&table->byRouterId, routerId)) : NULL;
}

// The root has the greatest since: of two routers at 700 and 900, the one at 900 is returned. NULL
// means an unknown kind or a heap without entries. The table still owns the result.
ZelCsConfDataRouter* ZelCsConfDataRouterTableGetLatest(const ZelCsConfDataRouterTable* table, uint32_t kind)
{
    if (kind >= ZEL_CS_CONF_DATA_ON_JOIN_KINDS || table->heaps[kind].size == 0)
        return NULL;
    return table->heaps[kind].entries[0]->router;
}

ZelBool ZelCsConfDataRouterDataRecvdNotify(ZelCsConfDataRouterTable* table, const ZelCsConfDataMessage* message,
                                           const ZelString* focusId, const ZelString* originId,
                                           ZelCsConfDataMessage* resultMessage, ZelBool* updated)
{
    return ZelCsConfDataTableRecvdNotify(&kOps_, __FILE__, table, message, focusId, originId, resultMessage,
                                         updated);
}

ZelBool ZelCsConfDataRouterDataAddWithResultList(ZelCsConfDataRouterTable* table, const ZelString* routerId,
                                                 const ZelString* focusId, const ZelString* originId,
                                                 const int32_t* videoBlock, const int64_t* videoBlockAge,
                                                 const int32_t* audioBlock, const int64_t* audioBlockAge,
                                                 const int32_t* shareBlock, const int64_t* shareBlockAge,
                                                 const int32_t* videoOff, const int64_t* videoOffAge,
                                                 const int32_t* audioOff, const int64_t* audioOffAge,
                                                 ZelCsConfDataItemList* resultList)
{
    // Position in both arrays is the kind, so value and age of one kind must stand at the same
    // place.
    const int32_t* const values[] = {videoBlock, audioBlock, shareBlock, videoOff, audioOff};
    const int64_t* const ages[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    return AddRouter_(table, routerId, focusId, originId, values, ages, resultList);
}

ZelBool ZelCsConfDataRouterDataChangeWithResultList(ZelCsConfDataRouterTable* table, const ZelString* routerId,
                                                    const int32_t* videoBlock, const int64_t* videoBlockAge,
                                                    const int32_t* audioBlock, const int64_t* audioBlockAge,
                                                    const int32_t* shareBlock, const int64_t* shareBlockAge,
                                                    const int32_t* videoOff, const int64_t* videoOffAge,
                                                    const int32_t* audioOff, const int64_t* audioOffAge,
                                                    const ZelString* focusId, ZelCsConfDataItemList* resultList)
{
    const int32_t* const values[] = {videoBlock, audioBlock, shareBlock, videoOff, audioOff};
    const int64_t* const ages[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    return ChangeRouter_(table, routerId, values, ages, focusId, resultList);
}

// An unknown router gives TRUE with no item added, because the wanted state already exists; a NULL
// routerId gives FALSE.
ZelBool ZelCsConfDataRouterDataRemoveWithResultList(ZelCsConfDataRouterTable* table, const ZelString* routerId,
                                                    const ZelString* focusId, ZelCsConfDataItemList* resultList)
{
    static const char* const op = "ConfDataRouterDataRemoveWithResultList";
    if (table == NULL || resultList == NULL)
        return ZEL_FALSE;
    Entry_* e = ZelCsConfDataRouterTableFind(table, routerId);
    if (e == NULL)
    {
        if (routerId == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "%s: Router can not be removed due to invalid information.", op);
            return ZEL_FALSE;
        }
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Router already doesn't exist: %s.", op, C_(routerId));
        return ZEL_TRUE;
    }
    if (!FocusAllowed_(e, focusId, op, "remove"))
        return ZEL_FALSE;
    const int32_t* const none[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {};
    const int64_t* const noAges[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {};
    if (!AppendPairs_(resultList, ZEL_CS_CONF_DATA_ITEM_REMOVE, routerId, none, noAges))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error adding router remove to result list: %s", op, C_(routerId));
        return ZEL_FALSE;
    }
    if (!Remove_(table, e))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error removing router: %s", op, C_(routerId));
        // The item was appended just above and is therefore the last one; taking it back keeps the
        // list from reporting a removal that did not happen.
        ZelCsConfDataMessageListRemoveAt(resultList, ZelCsConfDataMessageListGetCount(resultList) - 1);
        return ZEL_FALSE;
    }
    // Logged before the router is destroyed, since routerId might refer to the string inside it.
    LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Router removed: %s", op, C_(routerId));
    EntryDestroy_(e);
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataRouterDataClearWithResultList(ZelCsConfDataRouterTable* table, const ZelString* focusId,
                                                   ZelCsConfDataItemList* resultList)
{
    static const char* const op = "ConfDataRouterDataClearWithResultList";
    if (table == NULL || resultList == NULL || focusId == NULL)
        return ZEL_FALSE;
    // The routers are collected first because Remove_ erases nodes from byFocus, which would
    // disturb a walk over that index.
    ZelVector<void*> taken;
    ZelVectorConstructDefault(&taken, table->allocator);
    ZelCsConfDataIndexCollect(&table->byFocus, focusId, &taken);
    // Detaches the collected routers before the next loop frees any of them, so no index or heap
    // still points to freed memory.
    for (void** p = taken.begin; p != taken.end; ++p)
        Remove_(table, static_cast<Entry_*>(*p));
    const int32_t* const none[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {};
    const int64_t* const noAges[ZEL_CS_CONF_DATA_ON_JOIN_KINDS] = {};
    for (void** p = taken.begin; p != taken.end; ++p)
    {
        Entry_* e = static_cast<Entry_*>(*p);
        // By now the router is out of the table, so a failed append is only logged and the router
        // is still freed.
        if (!AppendPairs_(resultList, ZEL_CS_CONF_DATA_ITEM_REMOVE, &e->routerId, none, noAges))
            LOG_(ZEL_LOGLEVEL_ERROR, "%s: Error adding router remove to result list: %s", op,
                 ZelStringCStr(&e->routerId));
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: Router removed: %s", op, ZelStringCStr(&e->routerId));
        EntryDestroy_(e);
    }
    ZelVectorDestruct(&taken);
    return ZEL_TRUE;
}

// Generates one function per kind under the names that kUpdates_ lists. A caller that writes a
// state directly has to call the function of that same kind afterwards, because each one refiles a
// single heap.
#define UPDATE_(Kind, kind)                                                                                        \
    ZelBool ZelCsConfDataRouterTableUpdate##Kind(ZelCsConfDataRouterTable* table, ZelCsConfDataRouter* router)    \
    {                                                                                                              \
        return Update_(table, router, kind);                                                                       \
    }
UPDATE_(VideoBlockOnJoin, ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN)
UPDATE_(AudioBlockOnJoin, ZEL_CS_CONF_DATA_AUDIO_BLOCK_ON_JOIN)
UPDATE_(ShareBlockOnJoin, ZEL_CS_CONF_DATA_SHARE_BLOCK_ON_JOIN)
UPDATE_(VideoOffOnJoin, ZEL_CS_CONF_DATA_VIDEO_OFF_ON_JOIN)
UPDATE_(AudioOffOnJoin, ZEL_CS_CONF_DATA_AUDIO_OFF_ON_JOIN)
