/*
 * Turns the room's ordered list of selected participant ids into the set that holds video slots,
 * and reports the differences to the application. ZelRoomSelectedParticipantsChanged rebuilds
 * impl->selected, and ZelRoomRecomputeSelected derives a generation from it, limited by
 * impl->maxVideoSources, compares that with impl->generation and passes the difference to the
 * SelectedParticipantsChanged callback. Generations are stored sorted by id so that two of them
 * can be compared in one walk, while newPosition keeps the place in selection order. This state is
 * guarded by impl->lock, which is released while the callback runs.
 */
#include "Zel/Client/ZelRoom.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

/* ---- entries ---- */

ZelRoomSelectedEntry* ZelRoomSelectedEntryConstructCopy(ZelRoomSelectedEntry* entry, const ZelRoomSelectedEntry* other)
{
    if (ZelSharedPtrConstructCopy(&entry->participant, &other->participant) == NULL)
        return NULL;
    // If the second handle cannot be copied, the first must be released here, because a NULL
    // return leaves the caller with no constructed entry to destruct.
    if (ZelSharedPtrConstructCopy(&entry->token, &other->token) == NULL)
    {
        ZelSharedPtrDestruct(&entry->participant);
        return NULL;
    }
    entry->newPosition = other->newPosition;
    entry->oldPosition = other->oldPosition;
    return entry;
}

ZelRoomSelectedEntry* ZelRoomSelectedEntryAssign(ZelRoomSelectedEntry* entry, const ZelRoomSelectedEntry* other)
{
    if (ZelSharedPtrAssign(&entry->participant, &other->participant) == NULL ||
        ZelSharedPtrAssign(&entry->token, &other->token) == NULL)
        return NULL;
    entry->newPosition = other->newPosition;
    entry->oldPosition = other->oldPosition;
    return entry;
}

void ZelRoomSelectedEntryDestruct(ZelRoomSelectedEntry* entry)
{
    ZelSharedPtrDestruct(&entry->token);
    ZelSharedPtrDestruct(&entry->participant);
}

static int CompareIds_(const ZelRoomSelectedEntry* a, const ZelRoomSelectedEntry* b)
{
    // Byte order of the id strings. The sort and the merge must both use this comparison, since
    // the merge relies on the order the sort produced.
    return strcmp(ZelRemoteParticipantGetIdCStr(&a->participant), ZelRemoteParticipantGetIdCStr(&b->participant));
}

/* ---- the recompute ---- */

static ZelBool ZelRoomBuildGeneration(ZelRoomImpl* impl, ZelVector_ZelRoomSelectedEntry* out)
{
    // Positions count the entries kept, not the places in impl->selected. With A, the local
    // participant, then C selected and a maximum of 2, A gets 0 and C gets 1: the local
    // participant uses neither a position nor a slot.
    int32_t position = 0;
    for (const ZelRoomSelectedEntry* e = impl->selected.begin;
         e != impl->selected.end && ZelVectorSize(out) < impl->maxVideoSources; ++e)
    {
        if (ZelRemoteParticipantIsLocal(&e->participant))
            continue;
        if (!ZelVectorPushBack(out, e))
            return ZEL_FALSE;
        ZelVectorBack(out)->newPosition = position++;
        ZelVectorBack(out)->oldPosition = -1;
    }
    return ZEL_TRUE;
}

static void SwapEntries_(ZelRoomSelectedEntry* a, ZelRoomSelectedEntry* b)
{
    ZelRoomSelectedEntry t = *a;
    *a = *b;
    *b = t;
}

// In-place quicksort over the inclusive range low to high. The middle element is parked at high,
// smaller ids are gathered from low upwards, and the pivot then goes to store, its final place.
// For c, a, b the pivot a ends at index 0, and the loop goes on with indexes 1 to 2.
static void ZelRoomSortGenerationById(ZelRoomSelectedEntry* first, int64_t low, int64_t high)
{
    while (low < high)
    {
        ZelRoomSelectedEntry* pivot = &first[low + (high - low) / 2];
        SwapEntries_(pivot, &first[high]);
        int64_t store = low;
        for (int64_t i = low; i < high; ++i)
            if (CompareIds_(&first[i], &first[high]) < 0)
                SwapEntries_(&first[i], &first[store++]);
        SwapEntries_(&first[store], &first[high]);
        /* Recurse into the smaller side so the depth stays logarithmic. */
        if (store - low < high - store)
        {
            ZelRoomSortGenerationById(first, low, store - 1);
            low = store + 1;
        }
        else
        {
            ZelRoomSortGenerationById(first, store + 1, high);
            high = store - 1;
        }
    }
}

// Overwrites the positions in the copy that was just appended, so the source entry, which belongs
// to a generation, stays unchanged.
static ZelBool AppendWith_(ZelVector_ZelRoomSelectedEntry* out, const ZelRoomSelectedEntry* e, int32_t oldPosition,
                           int32_t newPosition)
{
    if (!ZelVectorPushBack(out, e))
        return ZEL_FALSE;
    ZelVectorBack(out)->oldPosition = oldPosition;
    ZelVectorBack(out)->newPosition = newPosition;
    return ZEL_TRUE;
}

/* One merge walk over both generations, sorted by id; false when an entry could not be kept. */
static ZelBool ZelRoomMergeGenerations(const ZelVector_ZelRoomSelectedEntry* older,
                                       const ZelVector_ZelRoomSelectedEntry* newer,
                                       ZelVector_ZelRoomSelectedEntry* added, ZelVector_ZelRoomSelectedEntry* moved,
                                       ZelVector_ZelRoomSelectedEntry* dropped)
{
    const ZelRoomSelectedEntry* o = older->begin;
    const ZelRoomSelectedEntry* n = newer->begin;
    while (o != older->end || n != newer->end)
    {
        // A list that has run out counts as the greater side, so what remains in the other is
        // reported as all added or all dropped.
        int c = o == older->end ? 1 : n == newer->end ? -1 : CompareIds_(o, n);
        if (c < 0)
        {
            if (!AppendWith_(dropped, o, o->newPosition, -1))
                return ZEL_FALSE;
            ++o;
        }
        else if (c > 0)
        {
            if (!AppendWith_(added, n, -1, n->newPosition))
                return ZEL_FALSE;
            ++n;
        }
        else
        {
            // An entry whose position is unchanged adds nothing to the difference. The appended
            // entry is the newer one, with the older generation's newPosition as its oldPosition.
            if (o->newPosition != n->newPosition && !AppendWith_(moved, n, o->newPosition, n->newPosition))
                return ZEL_FALSE;
            ++o;
            ++n;
        }
    }
    return ZEL_TRUE;
}

// Fills diff with the added entries first, then the moved, then the dropped; -1 stands for no
// position. Going from A at 0 and B at 1 to C at 0 and A at 1 gives C (-1 -> 0), A (0 -> 1), B (1
// -> -1). On a false return diff may hold part of this, so the caller has to clear it.
static ZelBool ZelRoomDiffGenerations(const ZelVector_ZelRoomSelectedEntry* older,
                                      const ZelVector_ZelRoomSelectedEntry* newer, ZelVector_ZelRoomSelectedEntry* diff,
                                      ZelAllocator* allocator)
{
    ZelVector_ZelRoomSelectedEntry moved, dropped;
    ZelVectorConstructDefault(&moved, allocator);
    ZelVectorConstructDefault(&dropped, allocator);
    ZelBool whole = ZelRoomMergeGenerations(older, newer, diff, &moved, &dropped) &&
                    ZelVectorInsertRange(diff, diff->end, moved.begin, moved.end) &&
                    ZelVectorInsertRange(diff, diff->end, dropped.begin, dropped.end);
    ZelVectorDestruct(&dropped);
    ZelVectorDestruct(&moved);
    return whole;
}

static void PrintGenerationDiffList(const ZelVector_ZelRoomSelectedEntry* diff)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_()))
        return;
    for (const ZelRoomSelectedEntry* e = diff->begin; e != diff->end; ++e)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Diff: %s (%d -> %d)", ZelRemoteParticipantGetIdCStr(&e->participant),
                e->oldPosition, e->newPosition);
}

// Must be entered with impl->lock held, and returns with it released on every path; callers must
// not unlock again.
void ZelRoomRecomputeSelected(ZelRoomImpl* impl)
{
    // One caller at a time runs the loop. Another thread, or the callback calling back into the
    // room, leaves a request and returns at once, so reports are delivered one after another and
    // in order. Its change may therefore be reported after its own call has returned.
    if (impl->recomputing)
    {
        impl->recomputeAgain = 1;
        ZelMutexUnlock(&impl->lock);
        return;
    }
    impl->recomputing = 1;
    do
    {
        // Cleared under the lock before impl->selected is read, so a request that arrives during
        // the callback sets it again and causes another pass.
        impl->recomputeAgain = 0;
        ZelVector_ZelRoomSelectedEntry next, diff;
        ZelVectorConstructDefault(&next, impl->allocator);
        ZelVectorConstructDefault(&diff, impl->allocator);
        ZelBool built = ZelRoomBuildGeneration(impl, &next);
        if (built && ZelVectorSize(&next) > 1)
            ZelRoomSortGenerationById(next.begin, 0, static_cast<int64_t>(ZelVectorSize(&next)) - 1);
        /* next holds the old generation after the swap */
        if (!built || !ZelRoomDiffGenerations(&impl->generation, &next, &diff, impl->allocator) ||
            !ZelVectorSwap(&impl->generation, &next))
        {
            /* Half a report would leave the application's layout wrong for good: the old
               generation stays, and the next pass reports the whole change. */
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Selected participants: out of memory, the change is reported later");
            ZelVectorClear(&diff);
        }
        else
            PrintGenerationDiffList(&diff);
        // Read while the lock is still held, because the size passed to the callback must belong
        // to the same generation as diff. diff itself is local and can be read without the lock.
        uint32_t size = static_cast<uint32_t>(ZelVectorSize(&impl->generation));
        ZelMutexUnlock(&impl->lock);
        if (ZelVectorSize(&diff) != 0)
        {
            ZelRoomUpcall_(impl, NULL, [&](ZelClientUser* u, const ZelRoom* room, void* data) {
                if (u->callbacks.SelectedParticipantsChanged != NULL)
                    u->callbacks.SelectedParticipantsChanged(u, room, diff.begin,
                                                             static_cast<uint32_t>(ZelVectorSize(&diff)), size, data);
            });
        }
        ZelVectorDestruct(&diff);
        ZelVectorDestruct(&next);
        // The lock must be held again before recomputeAgain is tested. Otherwise a request could
        // be set between the test and the clearing of recomputing, and nobody would serve it.
        ZelMutexLock(&impl->lock);
    } while (impl->recomputeAgain);
    impl->recomputing = 0;
    ZelMutexUnlock(&impl->lock);
}

// Replaces the whole selection, and ignores the list unless the room is entered. Ids that match no
// known participant are logged and skipped, so later ones move up.
void ZelRoomSelectedParticipantsChanged(ZelRoomImpl* impl, const ZelString* ids, uint32_t count)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Selected participants changed. List size = %zu", static_cast<size_t>(count));
    ZelMutexLock(&impl->lock);
    if (impl->enterState != ZEL_ROOMENTERSTATE_Entered)
    {
        ZelMutexUnlock(&impl->lock);
        return;
    }
    // impl->selected keeps the known participants in the given order, including the local one and
    // those beyond the video limit. The limit is applied when a generation is built, so it can
    // change later without a new list.
    ZelVectorClear(&impl->selected);
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelBool appended = ZEL_FALSE;
        ZelBool repeated = ZEL_FALSE;
        /* A participant named twice keeps its first place: twice in a generation it would fill two
           video slots and push out a selected participant who fits. */
        for (const ZelRoomSelectedEntry* e = impl->selected.begin; e != impl->selected.end; ++e)
            repeated = repeated || ZelStringEqual(ZelRemoteParticipantGetId(&e->participant), &ids[i]);
        ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapFind(&impl->participants, &ids[i]);
        if (!repeated && n != ZelHashMapEnd(&impl->participants))
        {
            ZelRoomSelectedEntry entry;
            if (ZelRemoteParticipantGetToken(&n->element.value, &entry.token) != NULL)
            {
                ZelSharedPtrConstructCopy(&entry.participant, &n->element.value);
                entry.newPosition = -1;
                entry.oldPosition = -1;
                appended = ZelVectorPushBack(&impl->selected, &entry);
                // Releases the local handles whether or not the append succeeded.
                ZelRoomSelectedEntryDestruct(&entry);
            }
        }
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Selected participant %zu: %s%s", static_cast<size_t>(i),
                ZelStringCStr(&ids[i]), appended || repeated ? "" : " (Not found)");
    }
    // Takes over the held lock and releases it, hence no unlock here.
    ZelRoomRecomputeSelected(impl);
}

// Applies the new limit to the selection already stored. With A, B and C selected and none of them
// local, raising the limit from 2 to 3 reports C (-1 -> 2); a limit of 0 drops everyone.
ZelBool ZelRoomSetMaxVideoSources(const ZelRoom* room, uint32_t count)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelMutexLock(&impl->lock);
    impl->maxVideoSources = count;
    ZelRoomRecomputeSelected(impl);
    return ZEL_TRUE;
}

ZelBool ZelRoomSetMaxAudioSources(const ZelRoom* room, uint32_t count)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelBool entered;
    {
        // The count and the enter state are handled under one hold of the lock, which ends with
        // this block so that the membership is called without it. Before the room is entered the
        // count is just stored and the call succeeds.
        ZelMutexHold hold(&impl->lock);
        impl->maxAudioSources = count;
        entered = impl->enterState == ZEL_ROOMENTERSTATE_Entered;
    }
    if (!entered)
        return ZEL_TRUE;
    return impl->membership->table->SetMaxAudioSources(impl->membership, count);
}
