/*
 * Runs the client's side of one conference: it joins, leaves and closes through a control member
 * and turns that member's events into callbacks. Each roster, selection or state event is applied
 * under the state lock and recorded in a batch, which is then delivered with that lock released.
 * One thread at a time delivers, taking over batches that others queue meanwhile, so batch
 * callbacks keep the order of the changes. State moves from idle through creating, joining and
 * joined to ended, with leaving on the way out after a leave request. Requests to the server
 * borrow a counted reference to the member and call it without the state lock.
 */
#include "Zel/Client/ZelClientConference.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Client/ZelLocalParticipant.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"

#include <new>
#include <stddef.h>
#include <type_traits>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

// FromListener_ subtracts offsetof(controlInterface) from the listener's address, and offsetof is
// only dependable on a standard-layout type. A virtual function or a mix of public and private
// fields in the struct would stop the build here.
static_assert(std::is_standard_layout_v<ZelClientConference>, "the control interface is found by its offset");

/* ---- change records ---- */

ZelClientConferenceParticipantChange* ZelClientConferenceParticipantChangeConstructCopy(
    ZelClientConferenceParticipantChange* change, const ZelClientConferenceParticipantChange* other)
{
    // The target is raw storage. Each member is built in turn, and a failure jumps to the label
    // that destructs just the members already built, in reverse order, so a NULL return leaves
    // nothing for the caller to destruct.
    if (ZelSharedPtrConstructCopy(&change->participant, &other->participant) == NULL)
        return NULL;
    change->change = other->change;
    if (ZelVectorConstructCopy(&change->addedSources, &other->addedSources) == NULL)
        goto noAdded;
    if (ZelVectorConstructCopy(&change->removedSources, &other->removedSources) == NULL)
        goto noRemoved;
    if (ZelVectorConstructCopy(&change->updatedSources, &other->updatedSources) == NULL)
        goto noUpdated;
    return change;
noUpdated:
    ZelVectorDestruct(&change->removedSources);
noRemoved:
    ZelVectorDestruct(&change->addedSources);
noAdded:
    ZelSharedPtrDestruct(&change->participant);
    return NULL;
}

ZelClientConferenceParticipantChange* ZelClientConferenceParticipantChangeAssign(
    ZelClientConferenceParticipantChange* change, const ZelClientConferenceParticipantChange* other)
{
    // The target must already be constructed. The chain stops at the first failure, so after a
    // NULL return the members before it already hold the new values while the change kind is still
    // the old one; the record still has to be destructed.
    if (ZelSharedPtrAssign(&change->participant, &other->participant) == NULL ||
        ZelVectorAssign(&change->addedSources, &other->addedSources) == NULL ||
        ZelVectorAssign(&change->removedSources, &other->removedSources) == NULL ||
        ZelVectorAssign(&change->updatedSources, &other->updatedSources) == NULL)
        return NULL;
    change->change = other->change;
    return change;
}

void ZelClientConferenceParticipantChangeDestruct(ZelClientConferenceParticipantChange* change)
{
    ZelVectorDestruct(&change->updatedSources);
    ZelVectorDestruct(&change->removedSources);
    ZelVectorDestruct(&change->addedSources);
    ZelSharedPtrDestruct(&change->participant);
}

ZelClientConferenceSelectionChange* ZelClientConferenceSelectionChangeConstructCopy(
    ZelClientConferenceSelectionChange* change, const ZelClientConferenceSelectionChange* other)
{
    // The participant reference is the one part that can fail, so it goes first and the plain
    // positions need no unwinding.
    if (ZelSharedPtrConstructCopy(&change->participant, &other->participant) == NULL)
        return NULL;
    change->oldPosition = other->oldPosition;
    change->newPosition = other->newPosition;
    return change;
}

ZelClientConferenceSelectionChange* ZelClientConferenceSelectionChangeAssign(
    ZelClientConferenceSelectionChange* change, const ZelClientConferenceSelectionChange* other)
{
    if (ZelSharedPtrAssign(&change->participant, &other->participant) == NULL)
        return NULL;
    change->oldPosition = other->oldPosition;
    change->newPosition = other->newPosition;
    return change;
}

void ZelClientConferenceSelectionChangeDestruct(ZelClientConferenceSelectionChange* change)
{
    ZelSharedPtrDestruct(&change->participant);
}

/* ---- batches ---- */

static ZelClientConferenceBatch* BatchCreate_(ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelClientConferenceBatch));
    if (memory == NULL)
        return NULL;
    // Both vectors start empty and kind 0 means that no joined, left or ended callback follows the
    // changes. The caller owns the batch until it passes it to QueueOrDeliver_ or BatchDestroy_.
    ZelClientConferenceBatch* b = new (memory) ZelClientConferenceBatch;
    b->allocator = allocator;
    ZelVectorConstructDefault(&b->participantChanges, allocator);
    ZelVectorConstructDefault(&b->selectionChanges, allocator);
    b->selectedCount = 0;
    b->kind = 0;
    b->value = 0;
    return b;
}

static void BatchDestroy_(ZelClientConferenceBatch* b)
{
    // Null is accepted, so callers can pass on the result of a failed BatchCreate_.
    if (b == NULL)
        return;
    // Read before the destructor runs, because the batch's own memory goes back to this allocator
    // afterwards.
    ZelAllocator* allocator = b->allocator;
    ZelVectorDestruct(&b->selectionChanges);
    ZelVectorDestruct(&b->participantChanges);
    b->~ZelClientConferenceBatch();
    ZelAllocatorDeallocate(allocator, b, sizeof *b);
}

/* A change record; its source lists are filled by the caller through the returned pointer. */
static ZelClientConferenceParticipantChange* AddChange_(ZelClientConferenceBatch* b, const ZelRemoteParticipant* p,
                                                        int32_t change)
{
    // Built on the stack and copied into the batch. The three source lists are constructed empty
    // so that the copy has valid vectors to read, and they are destructed here whether or not the
    // push worked. The participant is not destructed, since this record never took a reference of
    // its own.
    ZelClientConferenceParticipantChange record;
    record.participant = *p; /* copied with a reference by the push */
    record.change = change;
    ZelVectorConstructDefault(&record.addedSources, b->allocator);
    ZelVectorConstructDefault(&record.removedSources, b->allocator);
    ZelVectorConstructDefault(&record.updatedSources, b->allocator);
    ZelBool pushed = ZelVectorPushBack(&b->participantChanges, &record);
    ZelVectorDestruct(&record.addedSources);
    ZelVectorDestruct(&record.removedSources);
    ZelVectorDestruct(&record.updatedSources);
    // The pointer leads into the vector's storage, so it must be filled before the next AddChange_
    // on the same batch, which may move the records. NULL means the push failed; callers then
    // still change the participant but record nothing.
    return pushed ? ZelVectorBack(&b->participantChanges) : NULL;
}

static void AddSelection_(ZelClientConferenceBatch* b, const ZelRemoteParticipant* p, int32_t oldPosition,
                          int32_t newPosition, ZelBool front)
{
    // The handle in this local is borrowed, like the one in AddChange_, so it is not destructed
    // here.
    ZelClientConferenceSelectionChange change = {*p, oldPosition, newPosition};
    // Moves and removals go to the front and new selections to the back, so a receiver that walks
    // the list sees positions given up before newcomers take them.
    if (front)
        ZelVectorInsert(&b->selectionChanges, b->selectionChanges.begin, &change);
    else
        ZelVectorPushBack(&b->selectionChanges, &change);
}

/* ---- construction ---- */

static ZelClientConference* FromListener_(ZelCmcpMemberListener* listener)
{
    // The listener pointer is really the address of the controlInterface field, so stepping back
    // by that field's offset gives the conference. It works just for pointers made by Listener_.
    return reinterpret_cast<ZelClientConference*>(reinterpret_cast<char*>(listener) -
                                                  offsetof(ZelClientConference, controlInterface));
}

static ZelCmcpMemberListener* Listener_(ZelClientConference* c)
{
    return reinterpret_cast<ZelCmcpMemberListener*>(&c->controlInterface);
}

ZelClientConference* ZelClientConferenceConstruct(ZelClientConference* c, const char* conferenceId, void* userData,
                                                  ZelLocalParticipant* owner, ZelAllocator* allocator)
{
    // The lock, id, map and delivery lock can each fail and are built first, with one label per
    // step for unwinding. What follows has no failure path here, so no label is needed after
    // noDelivery.
    new (c) ZelClientConference;
    if (ZelMutexConstruct(&c->stateLock) == NULL)
        goto noLock;
    if (ZelStringConstructCStr(&c->conferenceId, conferenceId != NULL ? conferenceId : "", allocator) == NULL)
        goto noId;
    if (ZelHashMap_ZelStringRemoteParticipantConstruct(&c->participants, 0, allocator, allocator) == NULL)
        goto noMap;
    if (ZelMutexConstruct(&c->deliveryLock) == NULL)
        goto noDelivery;
    // The listener interface is this one pointer to a table of functions; the member calls back
    // through it, and FromListener_ relies on its place in the struct.
    c->controlInterface = &ZelClientConferenceControlCallbacks;
    ZelVectorConstructDefault(&c->serverList, allocator);
    ZelVectorConstructDefault(&c->selectedList, allocator);
    ZelDequeConstruct(&c->pendingBatches, allocator);
    c->state = ZEL_CLIENT_CONFERENCE_IDLE;
    c->delivering = 0;
    c->closed = 0;
    // Mode 2 shows the local participant just when it is alone in the server's list; see
    // ZelClientConferenceUpdateUserSelectedList. With maxSelected at 0, nobody is selected until
    // ZelClientConferenceSetMaxSelected raises it.
    c->localInclusionMode = 2;
    c->maxSelected = 0;
    c->callbacks = ZelClientConferenceCallbacks{};
    c->userData = userData;
    c->owner = owner;
    c->allocator = allocator;
    c->controlSession = NULL;
    return c;
noDelivery:
    ZelHashMapDestruct(&c->participants);
noMap:
    ZelStringDestruct(&c->conferenceId);
noId:
    ZelMutexDestruct(&c->stateLock);
noLock:
    c->~ZelClientConference();
    return NULL;
}

void ZelClientConferenceDestruct(ZelClientConference* c)
{
    // Closing first ends the control member and bars further batch delivery, so the members below
    // are taken down after the callbacks that use them.
    ZelClientConferenceClose(c);
    ZelMutexDestruct(&c->deliveryLock);
    // Batches still queued are freed without being delivered. The queue is a ring, so the read
    // position wraps from end to begin; it is empty when read meets write.
    while (c->pendingBatches.read != c->pendingBatches.write)
    {
        BatchDestroy_(*c->pendingBatches.read);
        if (++c->pendingBatches.read == c->pendingBatches.end)
            c->pendingBatches.read = c->pendingBatches.begin;
    }
    ZelDequeDestruct(&c->pendingBatches);
    ZelVectorDestruct(&c->selectedList);
    ZelVectorDestruct(&c->serverList);
    ZelHashMapDestruct(&c->participants);
    ZelStringDestruct(&c->conferenceId);
    ZelMutexDestruct(&c->stateLock);
    c->~ZelClientConference();
}

void ZelClientConferenceSetCallbacks(ZelClientConference* c, const ZelClientConferenceCallbacks* callbacks)
{
    ZelMutexHold hold(&c->stateLock);
    // The table is copied by value, so the caller's struct need not outlive the call. Null entries
    // are allowed and are skipped at delivery.
    c->callbacks = *callbacks;
}

/* ---- delivery ---- */

static void RaiseSources_(ZelClientConference* c, const ZelClientConferenceParticipantChange* change)
{
    for (const ZelRemoteSource* s = change->addedSources.begin; s != change->addedSources.end; ++s)
    {
        // The owner hears of a source before the conference's own callback does. The number names
        // the kind of change: 0 added, 1 removed, 2 updated.
        ZelLocalParticipantRaiseSource_(c->owner, 0, &change->participant, s);
        if (c->callbacks.sourceAdded != NULL)
            c->callbacks.sourceAdded(c, change, s, c->userData);
    }
    for (const ZelRemoteSource* s = change->removedSources.begin; s != change->removedSources.end; ++s)
    {
        ZelLocalParticipantRaiseSource_(c->owner, 1, &change->participant, s);
        if (c->callbacks.sourceRemoved != NULL)
            c->callbacks.sourceRemoved(c, change, s, c->userData);
    }
    if (c->callbacks.sourceUpdated == NULL)
        return;
    for (const ZelRemoteSource* s = change->updatedSources.begin; s != change->updatedSources.end; ++s)
    {
        ZelLocalParticipantRaiseSource_(c->owner, 2, &change->participant, s);
        c->callbacks.sourceUpdated(c, change, s, c->userData);
    }
}

static void DeliverBatch_(ZelClientConference* c, const ZelClientConferenceBatch* b)
{
    // Selection changes go out before the participant records, so a participant who leaves is
    // reported as deselected while the receiver still knows it.
    size_t selections = ZelVectorSize(&b->selectionChanges);
    if (selections != 0)
    {
        // Plain copies of the handles without references of their own; they are valid just during
        // the callback, and a receiver that wants to keep one must take its own reference.
        ZelRemoteParticipant handles[ZEL_CLIENT_CONFERENCE_SELECTION_ARRAY];
        int32_t oldPositions[ZEL_CLIENT_CONFERENCE_SELECTION_ARRAY];
        int32_t newPositions[ZEL_CLIENT_CONFERENCE_SELECTION_ARRAY];
        uint32_t count = 0;
        /* The batch keeps the references while the arrays are read. */
        for (const ZelClientConferenceSelectionChange* s = b->selectionChanges.begin;
             s != b->selectionChanges.end && count < ZEL_CLIENT_CONFERENCE_SELECTION_ARRAY; ++s, ++count)
        {
            handles[count] = s->participant;
            oldPositions[count] = s->oldPosition;
            newPositions[count] = s->newPosition;
        }
        // The count is the number of changes in the arrays, while selectedCount is the size of the
        // whole selection afterwards. If A, B and C were selected and C alone is left at the
        // front, the callback gets 3 changes and a selected count of 1.
        if (c->callbacks.selectionChanged != NULL)
            c->callbacks.selectionChanged(c, handles, oldPositions, newPositions, count,
                                          static_cast<uint32_t>(b->selectedCount), c->userData);
    }
    for (const ZelClientConferenceParticipantChange* change = b->participantChanges.begin;
         change != b->participantChanges.end; ++change)
    {
        if (change->change == ZEL_CLIENT_CONFERENCE_ADDED)
        {
            // An added participant is announced before its sources, so that a source never arrives
            // for somebody the receiver has not met.
            ZelLocalParticipantRaiseParticipant_(c->owner, 0, &change->participant);
            if (c->callbacks.participantAdded != NULL)
                c->callbacks.participantAdded(c, change, c->userData);
            RaiseSources_(c, change);
            continue;
        }
        // For removals and updates the order is turned round: source changes come first, so a
        // removed participant's sources are gone before the participant itself goes.
        RaiseSources_(c, change);
        ZelLocalParticipantRaiseParticipant_(c->owner, change->change, &change->participant);
        void (*slot)(ZelClientConference*, const ZelClientConferenceParticipantChange*, void*) =
            change->change == ZEL_CLIENT_CONFERENCE_REMOVED ? c->callbacks.participantRemoved
                                                            : c->callbacks.participantUpdated;
        if (slot != NULL)
            slot(c, change, c->userData);
    }
    // The joined, left or ended event closes the batch, after the changes that came with it. A
    // batch of kind 0 ends without one.
    if (b->kind == 1 && c->callbacks.joined != NULL)
        c->callbacks.joined(c, b->value, c->userData);
    else if (b->kind == 2 && c->callbacks.left != NULL)
        c->callbacks.left(c, static_cast<uint8_t>(b->value), c->userData);
    else if (b->kind == 3 && c->callbacks.ended != NULL)
        c->callbacks.ended(c, b->value, c->userData);
}

static void DeliveryLoop_(ZelClientConference* c, ZelClientConferenceBatch* b)
{
    for (;;)
    {
        {
            // The closed flag is read and the batch delivered under one hold of this lock. Close
            // sets the flag under the same lock, so it cannot slip in between the test and the
            // callbacks.
            ZelMutexHold hold(&c->deliveryLock);
            if (!c->closed)
                DeliverBatch_(c, b);
        }
        BatchDestroy_(b);
        ZEL_TEST_HOOK("DeliveryLoop_");
        // The delivery lock is already released here, and this hold ends with each pass, so the
        // loop never owns both locks at once. Callbacks run without the state lock and may
        // therefore call functions that take it.
        ZelMutexHold hold(&c->stateLock);
        if (c->pendingBatches.read == c->pendingBatches.write)
        {
            // Cleared under the same hold that found the queue empty. A thread with a new batch
            // either queued it before this test or finds the flag clear and delivers by itself, so
            // no batch is left behind.
            c->delivering = 0;
            return;
        }
        b = *c->pendingBatches.read;
        if (++c->pendingBatches.read == c->pendingBatches.end)
            c->pendingBatches.read = c->pendingBatches.begin;
    }
}

/* Called with the state lock held through hold; leaves it released. The first thread delivers its
   own batch and every batch queued meanwhile, so callbacks run one at a time and in order. */
static void QueueOrDeliver_(ZelClientConference* c, ZelClientConferenceBatch* b, ZelMutexHold* hold)
{
    // A null batch means there is nothing to report, but the promise to release the lock still
    // holds.
    if (b == NULL)
    {
        hold->Release();
        return;
    }
    // Somebody is already delivering, perhaps this very thread from inside a callback. Queueing
    // instead of delivering keeps the order and avoids nested delivery: a callback that changes
    // the maximum gets its selection event after the current batch is done.
    if (c->delivering)
    {
        // The batch belongs to this function from the call on, so it is freed here when the queue
        // cannot take it.
        if (!ZelDequePushBack(&c->pendingBatches, &b))
            BatchDestroy_(b);
        hold->Release();
        return;
    }
    // Set before the lock is released, so that the next thread to get the lock queues its batch
    // behind this one.
    c->delivering = 1;
    hold->Release();
    DeliveryLoop_(c, b);
}

/* ---- participants and selection (under the state lock) ---- */

static int32_t PositionOf_(const ZelRemoteParticipant* p)
{
    // The generation stored on a participant is its index in selectedList, or the not-selected
    // value. The update below keeps the two in step.
    return ZelRemoteParticipantGetSelectedGeneration(p);
}

// Rebuilds the selection from the server's list and records the differences in the batch. It needs
// the state lock and a non-null batch. The participants' stored positions are compared with the
// new ones and then overwritten.
void ZelClientConferenceUpdateUserSelectedList(ZelClientConference* c, ZelClientConferenceBatch* b)
{
    ZelVector_ZelRemoteParticipant next;
    ZelVectorConstructDefault(&next, c->allocator);
    size_t serverCount = ZelVectorSize(&c->serverList);
    /* Signed: a negative maximum selects nobody. */
    for (const ZelRemoteParticipant* r = c->serverList.begin;
         r != c->serverList.end && static_cast<int64_t>(ZelVectorSize(&next)) < c->maxSelected; ++r)
    {
        // The local participant is kept in mode 0, or in mode 2 when the server lists nobody else.
        // One who is passed over uses up no place: with a maximum of 2 and a list of local, A, B
        // in mode 2, the result is A, B.
        if (ZelRemoteParticipantIsLocal(r) &&
            !(c->localInclusionMode == 0 || (c->localInclusionMode == 2 && serverCount == 1)))
            continue;
        ZelVectorPushBack(&next, r);
    }
    b->selectedCount = 0;
    // Marks the old positions whose holder is selected again, so that the second loop can tell who
    // dropped out without searching the new list.
    uint8_t seen[ZEL_CLIENT_CONFERENCE_MAX_SELECTED + 1] = {};
    int32_t g = 0;
    for (ZelRemoteParticipant* r = next.begin; r != next.end; ++r, ++g)
    {
        int32_t position = PositionOf_(r);
        if (position == ZEL_REMOTE_PARTICIPANT_NOT_SELECTED)
            AddSelection_(b, r, position, g, ZEL_FALSE);
        else
        {
            // Somebody who stays at the same index yields no record. Example: the old selection is
            // A, B, C and the new one C, D. C moves from 2 to 0 and goes in front, D is new at 1
            // and goes to the back; then A and B are put in front in turn, giving B, A, C, D.
            if (position != g)
                AddSelection_(b, r, position, g, ZEL_TRUE);
            if (position >= 0 && position < ZEL_CLIENT_CONFERENCE_MAX_SELECTED)
                seen[position] = 1;
        }
        // Written after the comparison, since the old position is what the records report.
        ZelRemoteParticipantSetSelectedGeneration(r, g);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "%s is selected. Generation = %d", ZelRemoteParticipantGetNameCStr(r),
                g);
        ++b->selectedCount;
    }
    int32_t q = 0;
    // The old list is still in place here, and its index q equals the position each entry had
    // before this update, which is what seen is indexed by.
    for (ZelRemoteParticipant* r = c->selectedList.begin; r != c->selectedList.end; ++r, ++q)
    {
        if (seen[q])
            continue;
        AddSelection_(b, r, q, ZEL_REMOTE_PARTICIPANT_NOT_SELECTED, ZEL_TRUE);
        ZelRemoteParticipantSetSelectedGeneration(r, ZEL_REMOTE_PARTICIPANT_NOT_SELECTED);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "%s is no longer selected.", ZelRemoteParticipantGetNameCStr(r));
    }
    // The new list becomes the current one, and destructing the swapped-out list drops the
    // references the old selection held. Participants already gone from the map stay alive until
    // this point through that list.
    ZelVectorSwap(&c->selectedList, &next);
    ZelVectorDestruct(&next);
}

/* A participant leaves the map's view: its sources go into a removed record; true when it was
   in the user-selected list. */
static ZelBool RemoveParticipant_(ZelClientConference* c, ZelClientConferenceBatch* b, ZelRemoteParticipant* p)
{
    // The record is made before the sources are taken away, and it is allowed to fail: the sources
    // are removed from the participant either way and are then simply not reported.
    ZelClientConferenceParticipantChange* change = AddChange_(b, p, ZEL_CLIENT_CONFERENCE_REMOVED);
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, c->allocator);
    ZelRemoteParticipantRemoveAllSources(p, &sources);
    // Swapping hands the list over without copying; the empty list that comes back is what gets
    // destructed below.
    if (change != NULL)
        ZelVectorSwap(&change->removedSources, &sources);
    ZelVectorDestruct(&sources);
    ZelBool selectionChanged = ZEL_FALSE;
    for (ZelRemoteParticipant* r = c->serverList.begin; r != c->serverList.end; ++r)
        if (r->object == p->object)
        {
            ZelVectorErase(&c->serverList, r);
            // Somebody beyond the maximum is on the server's list but not selected, and losing
            // them leaves the selection as it was, so the caller can skip the update. The
            // participant stays in selectedList until that update runs, and the caller takes it
            // out of the map.
            selectionChanged = PositionOf_(p) != ZEL_REMOTE_PARTICIPANT_NOT_SELECTED;
            break;
        }
    return selectionChanged;
}

static ZelClientConferenceBatch* RemoveEveryParticipant_(ZelClientConference* c)
{
    ZelClientConferenceBatch* b = BatchCreate_(c->allocator);
    if (b == NULL)
    {
        // Without memory for a batch nothing can be reported, but sending still has to stop.
        ZelClientMediaSessionDisableAllEncoders(&c->owner->mediaSession);
        return NULL;
    }
    // RemoveParticipant_ leaves the map alone, so walking it here is sound; the nodes go in one
    // step afterwards.
    for (ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapBegin(&c->participants);
         n != ZelHashMapEnd(&c->participants); n = n->next)
        RemoveParticipant_(c, b, &n->element.value);
    ZelHashMapClear(&c->participants);
    ZelVectorClear(&c->serverList);
    // With the server's list empty, the new selection is empty too, so everybody still in
    // selectedList gets a deselection record and has the stored position reset.
    ZelClientConferenceUpdateUserSelectedList(c, b);
    /* Before the batch goes out: the owner hears everybody removed with nothing left sending. The
       media session's locks come after the state lock, as the participants' sources already do. */
    ZelClientMediaSessionDisableAllEncoders(&c->owner->mediaSession);
    return b;
}

static void AddParticipant_(ZelClientConference* c, ZelClientConferenceBatch* b, const ZelParticipantInfo* info)
{
    ZelLocalParticipant* owner = c->owner;
    // A participant without a label is shown under its id.
    const ZelString* name = ZelStringLength(&info->label) != 0 ? &info->label : &info->id;
    ZelRemoteParticipant participant;
    // Building the participant also registers its sources with it, which is why the path for a
    // duplicate has to remove them again.
    if (ZelRemoteParticipantConstruct(&participant, &info->id, name, NULL, NULL, info->isLocal, &info->sources,
                                      &owner->remoteOwnerLink, c->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not build conference participant %s", ZelStringCStr(&info->id));
        return;
    }
    ZelRemoteParticipantSetFlags(&participant, info->recording, info->hidden, info->selectable);
    ZelHashMapEntry<ZelString, ZelRemoteParticipant> entry;
    ZelBool inserted = ZEL_FALSE;
    // If the key cannot be copied, inserted stays false and the new participant is undone in the
    // same way as a duplicate.
    if (ZelStringConstructCopy(&entry.key, &info->id) != NULL)
    {
        entry.value = participant; /* borrowed: the insertion copies it */
        inserted = ZelHashMapInsert(&c->participants, &entry).second;
        ZelStringDestruct(&entry.key);
    }
    if (inserted)
    {
        ZelClientConferenceParticipantChange* change = AddChange_(b, &participant, ZEL_CLIENT_CONFERENCE_ADDED);
        if (change != NULL)
            ZelRemoteParticipantGetSources(&participant, &change->addedSources);
    }
    else
    {
        /* A second entry of an id: its sources were registered for nothing. */
        ZelVector_ZelRemoteSource sources;
        ZelVectorConstructDefault(&sources, c->allocator);
        ZelRemoteParticipantRemoveAllSources(&participant, &sources);
        ZelVectorDestruct(&sources);
    }
    // Drops the reference from construction. The map and the change record hold their own, so an
    // inserted participant lives on and a rejected one loses its last local holder.
    ZelSharedPtrDestruct(&participant);
}

static void UpdateParticipant_(ZelClientConferenceBatch* b, ZelRemoteParticipant* p, const ZelParticipantInfo* info)
{
    // The record is added even when no source differs, because the flags may have changed, and
    // those are not compared.
    ZelClientConferenceParticipantChange* change = AddChange_(b, p, ZEL_CLIENT_CONFERENCE_UPDATED);
    ZelVector_ZelRemoteSource lists[3];
    for (ZelVector_ZelRemoteSource& l : lists)
        ZelVectorConstructDefault(&l, b->allocator);
    // The three lists receive, in this order, the added, removed and updated sources. They are
    // separate from the record so that the participant is updated even when no record could be
    // made.
    ZelRemoteParticipantUpdateSources(p, &info->sources, &lists[0], &lists[1], &lists[2]);
    if (change != NULL)
    {
        ZelVectorSwap(&change->addedSources, &lists[0]);
        ZelVectorSwap(&change->removedSources, &lists[1]);
        ZelVectorSwap(&change->updatedSources, &lists[2]);
    }
    for (ZelVector_ZelRemoteSource& l : lists)
        ZelVectorDestruct(&l);
    ZelRemoteParticipantSetFlags(p, info->recording, info->hidden, info->selectable);
}

/* ---- control events ---- */

/* The member's end events: in the one state each ends, state 5 and a batch of that kind (the
   server's end also removes everybody). */
static void EndWith_(ZelCmcpMemberListener* listener, int32_t from, int32_t to, int32_t kind, int32_t value)
{
    ZelClientConference* c = FromListener_(listener);
    ZelMutexHold hold(&c->stateLock);
    // An event that does not fit the current state is ignored. A join result that arrives after
    // Leave has been called finds the leaving state and changes nothing.
    if (c->state != from)
        return;
    c->state = to;
    ZelBool removeAll = kind == 3;
    ZelClientConferenceBatch* b = removeAll ? RemoveEveryParticipant_(c) : BatchCreate_(c->allocator);
    if (b != NULL)
    {
        // A failed allocation still changes the state above; just the notification is missing.
        b->kind = kind;
        b->value = value;
    }
    QueueOrDeliver_(c, b, &hold);
}

static void OnJoinResult_(ZelCmcpMemberListener* listener, ZelCmcpMember*, int32_t result)
{
    // A failed join is also reported through the joined callback, with its result. A result of 7
    // moves joining to ended and delivers kind 1 with the value 7; a result of 0 moves to joined.
    EndWith_(listener, ZEL_CLIENT_CONFERENCE_JOINING,
             result == 0 ? ZEL_CLIENT_CONFERENCE_JOINED : ZEL_CLIENT_CONFERENCE_ENDED, 1, result);
}

static void OnLeft_(ZelCmcpMemberListener* listener, ZelCmcpMember*, ZelBool clean)
{
    EndWith_(listener, ZEL_CLIENT_CONFERENCE_LEAVING, ZEL_CLIENT_CONFERENCE_ENDED, 2, clean ? 1 : 0);
}

static void OnRemoved_(ZelCmcpMemberListener* listener, ZelCmcpMember*, int32_t reason)
{
    EndWith_(listener, ZEL_CLIENT_CONFERENCE_JOINED, ZEL_CLIENT_CONFERENCE_ENDED, 3, reason);
}

static ZelRemoteParticipant* Find_(ZelClientConference* c, const ZelString* id)
{
    // The pointer leads into the map's node, so it is usable just while the state lock is held and
    // the entry is not erased.
    ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapFind(&c->participants, id);
    return n != ZelHashMapEnd(&c->participants) ? &n->element.value : NULL;
}

static void OnRoster_(ZelCmcpMemberListener* listener, ZelCmcpMember*, const ZelVector<ZelParticipantInfo>* roster)
{
    ZelClientConference* c = FromListener_(listener);
    ZelMutexHold hold(&c->stateLock);
    if (c->state != ZEL_CLIENT_CONFERENCE_JOINED)
        return;
    // Made before anything is altered: without a batch the roster is left as it was.
    ZelClientConferenceBatch* b = BatchCreate_(c->allocator);
    if (b == NULL)
        return;
    ZelHashMap_ZelStringRemoteParticipant old;
    ZelHashMap_ZelStringRemoteParticipantConstruct(&old, 0, c->allocator, c->allocator);
    // The roster is complete, so the current map is set aside and refilled. Entries found again
    // move back, and whoever remains in old at the end is no longer in the conference.
    ZelHashMapSwap(&old, &c->participants);
    ZelBool selectionChanged = ZEL_FALSE;
    for (const ZelParticipantInfo* info = roster->begin; info != roster->end; ++info)
    {
        ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapFind(&old, &info->id);
        if (n == ZelHashMapEnd(&old))
        {
            // Not in old can also mean that this id was handled earlier in the same roster. Such a
            // repeat is already in the new map and is skipped.
            if (Find_(c, &info->id) == NULL)
                AddParticipant_(c, b, info);
            continue;
        }
        UpdateParticipant_(b, &n->element.value, info);
        // Inserted into the new map before being erased from the old one, so the participant keeps
        // at least one holder and its identity, position and sources carry over.
        ZelHashMapInsert(&c->participants, &n->element);
        ZelHashMapErase(&old, n);
    }
    for (ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapBegin(&old); n != ZelHashMapEnd(&old);
         n = n->next)
        selectionChanged |= RemoveParticipant_(c, b, &n->element.value);
    ZelHashMapDestruct(&old);
    // Removals alone are checked. A newcomer has no place in the server's list until OnSelection_
    // puts it there, so it cannot alter the selection here.
    if (selectionChanged)
        ZelClientConferenceUpdateUserSelectedList(c, b);
    QueueOrDeliver_(c, b, &hold);
}

static void OnRosterChange_(ZelCmcpMemberListener* listener, ZelCmcpMember*,
                            const ZelVector<ZelParticipantInfo>* joined, const ZelVector<ZelParticipantInfo>* updated,
                            const ZelVector<ZelParticipantInfo>* left)
{
    ZelClientConference* c = FromListener_(listener);
    ZelMutexHold hold(&c->stateLock);
    if (c->state != ZEL_CLIENT_CONFERENCE_JOINED)
        return;
    ZelClientConferenceBatch* b = BatchCreate_(c->allocator);
    if (b == NULL)
        return;
    // Either of the three lists may be null. They are applied as joined, updated, left, so
    // somebody who appears both as joined and as left in one change is reported as added and then
    // removed, and is absent at the end.
    for (const ZelParticipantInfo* info = joined != NULL ? joined->begin : NULL; joined != NULL && info != joined->end;
         ++info)
        AddParticipant_(c, b, info);
    for (const ZelParticipantInfo* info = updated != NULL ? updated->begin : NULL;
         updated != NULL && info != updated->end; ++info)
    {
        ZelRemoteParticipant* p = Find_(c, &info->id);
        // An update for an unknown id is ignored; it does not add the participant.
        if (p != NULL)
            UpdateParticipant_(b, p, info);
    }
    ZelBool selectionChanged = ZEL_FALSE;
    for (const ZelParticipantInfo* info = left != NULL ? left->begin : NULL; left != NULL && info != left->end; ++info)
    {
        ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapFind(&c->participants, &info->id);
        if (n == ZelHashMapEnd(&c->participants))
            continue;
        // The record and the removal of sources work on the value inside the node, so erasing the
        // node has to come after them.
        selectionChanged |= RemoveParticipant_(c, b, &n->element.value);
        ZelHashMapErase(&c->participants, n);
    }
    if (selectionChanged)
        ZelClientConferenceUpdateUserSelectedList(c, b);
    QueueOrDeliver_(c, b, &hold);
}

static void OnSelection_(ZelCmcpMemberListener* listener, ZelCmcpMember*, const ZelString* ids, uint32_t count)
{
    ZelClientConference* c = FromListener_(listener);
    ZelMutexHold hold(&c->stateLock);
    if (c->state != ZEL_CLIENT_CONFERENCE_JOINED)
        return;
    ZelClientConferenceBatch* b = BatchCreate_(c->allocator);
    if (b == NULL)
        return;
    // The server sends the whole selection each time, so the list is built anew, in the server's
    // order, which then decides the positions.
    ZelVectorClear(&c->serverList);
    // This cap also keeps each position within the seen array of the selection update.
    uint32_t n = count < ZEL_CLIENT_CONFERENCE_MAX_SELECTED ? count : ZEL_CLIENT_CONFERENCE_MAX_SELECTED;
    for (uint32_t i = 0; i < n; ++i)
    {
        ZelRemoteParticipant* p = Find_(c, &ids[i]);
        // An id that is not on the roster is left out, and those behind it move up. If B is
        // unknown in A, B, C, the list becomes A, C.
        if (p != NULL)
            ZelVectorPushBack(&c->serverList, p);
    }
    ZelClientConferenceUpdateUserSelectedList(c, b);
    QueueOrDeliver_(c, b, &hold);
}

static void OnGenericData_(ZelCmcpMemberListener* listener, ZelCmcpMember*, const ZelString* source,
                           const ZelString* destination, const ZelString* protocol, const ZelString* content)
{
    ZelClientConference* c = FromListener_(listener);
    void (*event)(ZelClientConference*, const ZelString*, const ZelString*, const ZelString*, const ZelString*, void*);
    {
        ZelMutexHold hold(&c->stateLock);
        if (c->state != ZEL_CLIENT_CONFERENCE_JOINING && c->state != ZEL_CLIENT_CONFERENCE_JOINED)
            return;
        // The pointer is copied under the lock and called after its release, so the callback may
        // use the conference's functions. These messages do not pass through the batches, so they
        // have no fixed order against queued changes.
        event = c->callbacks.event;
    }
    if (event != NULL)
        event(c, source, destination, protocol, content, c->userData);
}

static void OnAlive_(ZelCmcpMemberListener*, ZelCmcpMember*) {}

// The entries are positional and must follow the order of the fields in ZelCmcpMemberListenerOps.
const ZelCmcpMemberListenerOps ZelClientConferenceControlCallbacks = {
    OnJoinResult_, OnLeft_, OnRemoved_, OnRoster_, OnRosterChange_, OnSelection_, NULL, NULL, OnGenericData_, OnAlive_};

/* ---- requests ---- */

static void Acquire_(ZelCmcpMember* member)
{
    ZelRefCountedAcquire(member->refCount);
}

static void Release_(ZelCmcpMember* member)
{
    ZelRefCountedRelease(member->refCount);
}

/* The member over the owner's user and session for this id, with its mode and media state set. */
static ZelCmcpMember* CreateControlSession_(ZelClientConference* c)
{
    ZelSignalingUser* user;
    ZelSignalingSession* session;
    ZelParticipantStateUpdate state;
    // On success the user and the session come with references that this function must give back,
    // which the two releases below do whether or not a member was made.
    if (!ZelLocalParticipantGetSignaling_(c->owner, &user, &session, &state))
        return NULL;
    ZelCmcpMember* member = static_cast<ZelCmcpMember*>(
        user->table->CreateCmcpServerDialog(user, session, NULL, NULL, ZelStringCStr(&c->conferenceId), NULL));
    if (member != NULL)
    {
        // Mode and media state are set before the member is returned, so they are in place when
        // join is called on it.
        member->ops->setGhostMode(member, 2);
        member->ops->update(member, &state);
    }
    ZelSignalingSessionRelease(session);
    ZelSignalingUserRelease(user);
    return member;
}

ZelBool ZelClientConferenceJoin(ZelClientConference* c)
{
    {
        ZelMutexHold hold(&c->stateLock);
        if (c->state != ZEL_CLIENT_CONFERENCE_IDLE)
            return ZEL_FALSE;
        // Claimed under the lock before the slow part, so a second Join fails at the test above. A
        // conference can be joined once: nothing returns it to idle.
        c->state = ZEL_CLIENT_CONFERENCE_CREATING;
    }
    ZelCmcpMember* member = CreateControlSession_(c);
    {
        ZelMutexHold hold(&c->stateLock);
        if (member == NULL)
        {
            c->state = ZEL_CLIENT_CONFERENCE_ENDED;
            return ZEL_FALSE;
        }
        // Close ran while the member was being made. It found no stored member to end, so the new
        // one is released here, unjoined, and after the lock is let go.
        if (c->state != ZEL_CLIENT_CONFERENCE_CREATING)
        {
            hold.Release();
            Release_(member);
            return ZEL_TRUE;
        }
        c->state = ZEL_CLIENT_CONFERENCE_JOINING;
        c->controlSession = member;
        Acquire_(member); /* ours while joining: Close may take the stored one */
    }
    // Called without the state lock, because the member's events take that lock themselves. The
    // state is already joining, so a result that arrives during this call is accepted.
    ZelBool ok = member->ops->join(member, Listener_(c));
    Release_(member);
    if (!ok)
    {
        // No joined callback follows here; the caller learns of the failure from the return value.
        // The stored member stays until Close takes it.
        ZelMutexHold hold(&c->stateLock);
        c->state = ZEL_CLIENT_CONFERENCE_ENDED;
    }
    return ok;
}

ZelBool ZelClientConferenceLeave(ZelClientConference* c)
{
    ZelCmcpMember* member;
    {
        ZelMutexHold hold(&c->stateLock);
        if (c->state != ZEL_CLIENT_CONFERENCE_JOINING && c->state != ZEL_CLIENT_CONFERENCE_JOINED)
            return ZEL_FALSE;
        // Set before the request goes out, since OnLeft_ accepts the answer just in this state.
        c->state = ZEL_CLIENT_CONFERENCE_LEAVING;
        member = c->controlSession;
        // In joining and joined a member is always stored: Join sets both together, and Close
        // clears it together with ending the state. The extra reference keeps it alive if Close
        // runs during the call below.
        Acquire_(member);
        // The participants are reported as removed right away, without waiting for the server's
        // answer. The call also releases the lock.
        QueueOrDeliver_(c, RemoveEveryParticipant_(c), &hold);
    }
    ZelBool ok = member->ops->leave(member);
    if (!ok)
    {
        // With no request under way there will be no answer, so the conference ends here and the
        // left callback is not raised.
        ZelMutexHold hold(&c->stateLock);
        c->state = ZEL_CLIENT_CONFERENCE_ENDED;
    }
    Release_(member);
    return ok;
}

void ZelClientConferenceClose(ZelClientConference* c)
{
    ZelCmcpMember* member;
    {
        ZelMutexHold hold(&c->stateLock);
        member = c->controlSession;
        // Taking the pointer out under the lock means that just one caller ends the member, and a
        // repeated Close finds null and skips that part. The stored reference passes to this
        // function.
        c->controlSession = NULL;
        if (c->state != ZEL_CLIENT_CONFERENCE_ENDED)
        {
            // Ended is set before the batch is delivered, so a callback that changes the selection
            // settings adds no further batches.
            c->state = ZEL_CLIENT_CONFERENCE_ENDED;
            QueueOrDeliver_(c, RemoveEveryParticipant_(c), &hold);
        }
    }
    if (member != NULL)
    {
        // Done without the state lock, which the member's events may need.
        member->ops->terminate(member);
        Release_(member);
    }
    // Waits for a batch that another thread is delivering. Once closed is set, the delivery loop
    // frees whatever is still queued without raising callbacks.
    ZelMutexHold hold(&c->deliveryLock);
    c->closed = 1;
}

void ZelClientConferenceSetMaxSelected(ZelClientConference* c, int32_t count)
{
    ZelMutexHold hold(&c->stateLock);
    // Stored in every state. When as many are selected already, the outcome would be the same and
    // no batch is made; otherwise the difference is worked out from the server's last list.
    c->maxSelected = count;
    /* An ended conference selects nothing more: batches an owner kept making there would keep the
       closing thread, which delivers what is queued, from ever getting out. */
    if (c->state == ZEL_CLIENT_CONFERENCE_ENDED ||
        static_cast<int64_t>(c->maxSelected) == static_cast<int64_t>(ZelVectorSize(&c->selectedList)))
        return;
    ZelClientConferenceBatch* b = BatchCreate_(c->allocator);
    if (b != NULL)
        ZelClientConferenceUpdateUserSelectedList(c, b);
    QueueOrDeliver_(c, b, &hold);
}

/* Runs f(member) on a counted member taken under the state lock; false without one. */
template <typename F>
static ZelBool WithMember_(ZelClientConference* c, F f)
{
    // The conference's state is not checked: a member is stored from Join until Close, and in
    // between the answer comes from the member itself.
    ZelCmcpMember* member;
    {
        ZelMutexHold hold(&c->stateLock);
        member = c->controlSession;
        if (member == NULL)
            return ZEL_FALSE;
        Acquire_(member);
    }
    // Called without the state lock, while the borrowed reference keeps the member alive even if
    // Close drops the stored one meanwhile.
    ZelBool result = f(member);
    Release_(member);
    return result;
}

void ZelClientConferenceSetSelectionMode(ZelClientConference* c, int32_t mode)
{
    // Allocated before the lock is taken. A failure costs just the local selection event; the mode
    // is still stored and sent to the member.
    ZelClientConferenceBatch* b = BatchCreate_(c->allocator);
    ZelCmcpMember* member;
    {
        ZelMutexHold hold(&c->stateLock);
        c->localInclusionMode = mode;
        if (b != NULL && c->state == ZEL_CLIENT_CONFERENCE_ENDED)
        {
            // The batch was made before the state was known, so an ended conference frees it
            // unused.
            BatchDestroy_(b);
            b = NULL;
        }
        if (b != NULL)
            ZelClientConferenceUpdateUserSelectedList(c, b);
        // The member is taken before QueueOrDeliver_, since that call releases the lock.
        member = c->controlSession;
        if (member != NULL)
            Acquire_(member);
        QueueOrDeliver_(c, b, &hold);
    }
    if (member == NULL)
        return;
    member->ops->setSelfView(member, mode);
    Release_(member);
}

ZelBool ZelClientConferenceSetOption(ZelClientConference* c, ZelBool value)
{
    return WithMember_(c, [&](ZelCmcpMember* m) { return m->ops->setDynamicView(m, value); });
}

ZelBool ZelClientConferenceSendSetting(ZelClientConference* c, uint32_t value)
{
    return WithMember_(c, [&](ZelCmcpMember* m) { return m->ops->selectLoudest(m, value); });
}

ZelBool ZelClientConferenceSendShowParameters(ZelClientConference* c, const uint32_t* order, const uint8_t* flags,
                                              uint8_t defaultFlag, const ZelShowParameters* parameters, uint32_t count,
                                              ZelBool force)
{
    return WithMember_(
        c, [&](ZelCmcpMember* m) { return m->ops->select(m, order, flags, defaultFlag, parameters, count, force); });
}

ZelBool ZelClientConferenceSelectParticipants(ZelClientConference* c, const ZelVector<ZelString>* added,
                                              const ZelVector<ZelString>* removed)
{
    return WithMember_(c, [&](ZelCmcpMember* m) { return m->ops->setVisibility(m, added, removed); });
}

ZelBool ZelClientConferenceShowSourceWithParameters(ZelClientConference* c, const ZelRemoteSource* source,
                                                    const ZelShowParameters* value)
{
    // The lambdas in these requests capture by reference, which is sound because WithMember_ runs
    // them before it returns.
    return WithMember_(c, [&](ZelCmcpMember* m) { return m->ops->show(m, ZelRemoteSourceGetId(source), value); });
}

ZelBool ZelClientConferenceShowSource(ZelClientConference* c, const ZelRemoteSource* source)
{
    return WithMember_(c, [&](ZelCmcpMember* m) { return m->ops->showAuto(m, ZelRemoteSourceGetId(source)); });
}

ZelBool ZelClientConferenceHideSource(ZelClientConference* c, const ZelRemoteSource* source)
{
    return WithMember_(c, [&](ZelCmcpMember* m) { return m->ops->showOff(m, ZelRemoteSourceGetId(source)); });
}

ZelBool ZelClientConferenceSendMessage(ZelClientConference* c, const ZelString* to, const char* protocol,
                                       const char* text)
{
    return WithMember_(c, [&](ZelCmcpMember* m) {
        // A null recipient is passed on as null rather than turned into a string.
        return m->ops->sendGenericData(m, NULL, to != NULL ? ZelStringCStr(to) : NULL, protocol, text);
    });
}

ZelBool ZelClientConferenceSetMediaState(ZelClientConference* c, const ZelParticipantStateUpdate* state)
{
    return WithMember_(c, [&](ZelCmcpMember* m) { return m->ops->update(m, state); });
}

ZelBool ZelClientConferenceGetParticipants(ZelClientConference* c, ZelVector_ZelRemoteParticipant* out)
{
    ZelMutexHold hold(&c->stateLock);
    // The participants are appended to what the caller already has: 2 entries in out and 5 in the
    // map reserve 7. An empty roster is a success and leaves the contents as they are.
    if (!ZelVectorReserve(out, ZelVectorSize(out) + ZelHashMapSize(&c->participants)))
        return ZEL_FALSE;
    for (const ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapBegin(&c->participants);
         n != ZelHashMapEnd(&c->participants); n = n->next)
        if (!ZelVectorPushBack(out, &n->element.value))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelRemoteParticipant* ZelClientConferenceFindParticipant(ZelClientConference* c, ZelRemoteParticipant* out,
                                                         const ZelString* id)
{
    ZelMutexHold hold(&c->stateLock);
    ZelRemoteParticipant* p = Find_(c, id);
    // out is raw storage and is constructed just when the id is found, with a reference of its
    // own, so the handle outlives the map entry. After NULL there is nothing to destruct.
    return p != NULL ? ZelSharedPtrConstructCopy(out, p) : NULL;
}

ZelCmcpMember* ZelClientConferenceGetControlSession(ZelClientConference* c)
{
    ZelMutexHold hold(&c->stateLock);
    // The caller gets its own reference and must release it. Null is returned before Join has
    // stored a member and after Close has taken it.
    if (c->controlSession != NULL)
        Acquire_(c->controlSession);
    return c->controlSession;
}
