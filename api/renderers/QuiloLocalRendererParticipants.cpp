/*
 * Keeps the tile owners of a conference layout in step with the participants whose streams they
 * show, and carries the layout's changes back to the room, streams and cameras. Participants are
 * kept in a map by key, one scene participant per key, shared by that key's streams and destroyed
 * when the last of them leaves. participantsLock guards the map and the retired list, roomLock the
 * weak reference to the dynamic room, and scene operations here run with participantsLock
 * released. Selections therefore hand over raw scene participants outside the lock, which is why
 * removals during a selection are deferred. Size and visibility changes take the other direction:
 * they become sink constraints, show or hide requests on the room, and updates on the
 * participants.
 */
#include "Zel/Client/ZelRoomRequests.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"
#include "api/include/quilo/QuiloParticipant.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "api/renderers/QuiloLocalRendererStream.h"

#include <new>

/* One tile owner of the layout and the streams that share it. */
struct QuiloLocalRendererParticipant
{
    // Owned by the record: whoever takes the record out of use destroys this through its own ops,
    // since FreeRecord_ leaves it alone.
    ZelConferenceSceneParticipant* sceneParticipant;
    // Weak pointers, so a record does not keep its streams alive.
    ZelVector<ZelWeakPtr> streams;
    // Adds not yet matched by removes, and the value that decides when the record dies. It is not
    // the size of the set: adding one stream twice gives 2 here and a single entry in streams.
    uint32_t streamCount;
    // Link in the implementation's retired list, written only when a remove finds a selection
    // running.
    QuiloLocalRendererParticipant* nextRetired;
};

/* The node of key, or NULL. */
template <typename V>
static ZelHashMapNode<ZelString, V>* Find_(ZelHashMap<ZelString, V>* map, const ZelString* key)
{
    // The callers hold participantsLock, and must keep holding it while they use the node, because
    // another thread's remove could erase it.
    ZelHashMapNode<ZelString, V>* node = ZelHashMapFind(map, key);
    return node != ZelHashMapEnd(map) ? node : NULL;
}

// Only the pointer type changes: the ops tables take the tiles' record as their first argument,
// and both casts hand them the same object.
static ZelConferenceTiles* Tiles_(ZelConferenceScene* scene)
{
    return reinterpret_cast<ZelConferenceTiles*>(scene);
}

static ZelConferenceTilesParticipant* Tiles_(ZelConferenceSceneParticipant* p)
{
    return reinterpret_cast<ZelConferenceTilesParticipant*>(p);
}

/* The set holds each stream once, told apart by its count block. */
static void AddMember_(QuiloLocalRendererParticipant* record, const ZelWeakPtr* stream)
{
    // Comparing count blocks finds the same stream even through a different weak pointer object,
    // and needs no strong reference.
    for (ZelWeakPtr* it = record->streams.begin; it != record->streams.end; ++it)
        if (it->refCount == stream->refCount)
            return;
    ZelVectorPushBack(&record->streams, stream);
}

static void RemoveMember_(QuiloLocalRendererParticipant* record, const ZelWeakPtr* stream)
{
    for (ZelWeakPtr* it = record->streams.begin; it != record->streams.end; ++it)
        if (it->refCount == stream->refCount)
        {
            ZelVectorErase(&record->streams, it);
            // The erase invalidates the iterator, and AddMember_ keeps at most one match, so the
            // search ends here.
            return;
        }
}

// Expects a record that no selection or map node can still reach. The vector is destructed by hand
// before the record's memory goes back to the allocator it came from, so that allocator must be
// the implementation's.
static void FreeRecord_(QuiloLocalRendererParticipant* record, ZelAllocator* allocator)
{
    ZelVectorDestruct(&record->streams);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererParticipantDestruct %p", static_cast<void*>(record));
    record->~QuiloLocalRendererParticipant();
    ZelAllocatorDeallocate(allocator, record, sizeof(*record));
}

// Finds or creates the key's scene participant in two steps: a lookup under the lock, then
// creation outside it and a second lookup before inserting. For a known key the name, recording
// and remote arguments are not applied; only the stream joins. Each successful call needs one
// QuiloLocalRendererRemoveParticipant with the same key. NULL means nothing was registered.
ZelConferenceSceneParticipant* QuiloLocalRendererAddParticipant(const QuiloLocalRenderer* renderer,
                                                                const ZelString* key, const char* name,
                                                                ZelBool recording, const ZelWeakPtr* stream,
                                                                ZelBool remote)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL || key == NULL || stream == NULL || impl->conferenceScene == NULL)
        return NULL;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererAddParticipant %s(%s)", name != NULL ? name : "",
                     ZelStringCStr(key));
    {
        // The block ends the hold before the scene is asked to create anything, so the key may be
        // added by another thread in between; the second lookup below covers that.
        ZelMutexHold hold(&impl->participantsLock);
        ZelHashMapNode<ZelString, QuiloLocalRendererParticipant*>* node = Find_(&impl->participants, key);
        if (node != NULL)
        {
            QuiloLocalRendererParticipant* record = node->element.value;
            AddMember_(record, stream);
            ++record->streamCount;
            return record->sceneParticipant;
        }
    }
    ZelConferenceScene* scene = impl->conferenceScene;
    ZelConferenceSceneParticipant* created = reinterpret_cast<ZelConferenceSceneParticipant*>(
        scene->ops->createParticipant(Tiles_(scene), name != NULL ? name : "", remote, impl->userData.load()));
    if (created == NULL)
        return NULL;
    created->ops->setIndicator(Tiles_(created), recording);
    void* memory = ZelAllocatorAllocate(impl->allocator, sizeof(QuiloLocalRendererParticipant));
    if (memory == NULL)
    {
        // Nothing has been published yet, so the scene participant would be left in the layout
        // without an owner if it were not destroyed here.
        created->ops->destroy(Tiles_(created));
        return NULL;
    }
    QuiloLocalRendererParticipant* record = new (memory) QuiloLocalRendererParticipant();
    record->sceneParticipant = created;
    // The record starts with its first stream already counted, so one remove is enough to bring it
    // to 0.
    record->streamCount = 1;
    ZelVectorConstructDefault(&record->streams, impl->allocator);
    ZelVectorPushBack(&record->streams, stream);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererParticipantConstruct %p", static_cast<void*>(record));
    ZelConferenceSceneParticipant* result = created;
    // Set when the record made here did not get into the map, either because another add came
    // first or because the insert failed. Both cases drop the new objects, but only the first
    // still has a scene participant to return.
    bool lost = false;
    {
        ZelMutexHold hold(&impl->participantsLock);
        ZelHashMapNode<ZelString, QuiloLocalRendererParticipant*>* node = Find_(&impl->participants, key);
        if (node != NULL)
        {
            /* Another add of the key won: this stream joins its record, so that its remove finds it. */
            AddMember_(node->element.value, stream);
            ++node->element.value->streamCount;
            result = node->element.value->sceneParticipant;
            lost = true;
        }
        else
        {
            ZelHashMapEntry<ZelString, QuiloLocalRendererParticipant*> entry = {*key, record};
            if (ZelHashMapInsert(&impl->participants, &entry).first == NULL)
            {
                result = NULL;
                lost = true;
            }
        }
    }
    // Runs after the lock is released. The new record and scene participant were never visible to
    // other threads, so they can go at once, without the retired list.
    if (lost)
    {
        FreeRecord_(record, impl->allocator);
        created->ops->destroy(Tiles_(created));
    }
    return result;
}

// Undoes one add. The count drops even when stream is NULL or not in the set, and the key's scene
// participant survives until the count reaches 0: with two adds, the first remove leaves it in the
// layout and the second takes it out. An unknown key is ignored.
void QuiloLocalRendererRemoveParticipant(const QuiloLocalRenderer* renderer, const ZelString* key,
                                         const ZelWeakPtr* stream)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL || key == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererRemoveParticipant %s", ZelStringCStr(key));
    ZelConferenceSceneParticipant* taken = NULL;
    QuiloLocalRendererParticipant* erased = NULL;
    {
        ZelMutexHold hold(&impl->participantsLock);
        ZelHashMapNode<ZelString, QuiloLocalRendererParticipant*>* node = Find_(&impl->participants, key);
        if (node == NULL)
            return;
        QuiloLocalRendererParticipant* record = node->element.value;
        // The count is unsigned, so going below 0 would wrap to a huge value and the record would
        // never be released.
        if (record->streamCount > 0)
            --record->streamCount;
        if (stream != NULL)
            RemoveMember_(record, stream);
        if (record->streamCount == 0)
        {
            // Erasing the node drops only the map's pointer; the record lives on its own. From
            // here an add of the same key builds a new record and scene participant, even while
            // this one waits in the retired list.
            ZelHashMapErase(&impl->participants, node);
            if (impl->selecting != 0)
            {
                /* A selection may be handing its scene participant over: the last one to end destroys it. */
                record->nextRetired = impl->retired;
                impl->retired = record;
            }
            else
            {
                // Carried out of the locked block so that the scene's destroy runs without
                // participantsLock.
                taken = record->sceneParticipant;
                erased = record;
            }
        }
    }
    if (erased != NULL)
        FreeRecord_(erased, impl->allocator);
    if (taken != NULL)
        taken->ops->destroy(Tiles_(taken));
}

/* Destroys the records retired while selections ran, once the last of them has ended. */
static void EndSelection_(QuiloLocalRendererImpl* impl)
{
    QuiloLocalRendererParticipant* retired = NULL;
    {
        ZelMutexHold hold(&impl->participantsLock);
        // With overlapping selections, say two, the first to end brings the count to 1 and leaves
        // the list alone; the second brings it to 0 and takes the whole list. The list is detached
        // under the lock, so one thread alone walks it.
        if (--impl->selecting == 0)
        {
            retired = impl->retired;
            impl->retired = NULL;
        }
    }
    while (retired != NULL)
    {
        // The link and the scene participant are read before FreeRecord_, which releases the
        // memory they are stored in.
        QuiloLocalRendererParticipant* next = retired->nextRetired;
        ZelConferenceSceneParticipant* taken = retired->sceneParticipant;
        FreeRecord_(retired, impl->allocator);
        if (taken != NULL)
            taken->ops->destroy(Tiles_(taken));
        retired = next;
    }
}

uint32_t QuiloLocalRendererGetParticipantStreamCount(const QuiloLocalRenderer* renderer, const ZelString* key)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL || key == NULL)
        return 0;
    ZelMutexHold hold(&impl->participantsLock);
    ZelHashMapNode<ZelString, QuiloLocalRendererParticipant*>* node = Find_(&impl->participants, key);
    return node != NULL ? node->element.value->streamCount : 0;
}

static const char* NameOf_(const QuiloParticipant* participant)
{
    const ZelString* name = QuiloParticipantGetName(participant);
    // The result goes to a %s in the log, which must not receive a null pointer.
    return name != NULL ? ZelStringCStr(name) : "";
}

// Applies a new selection in one of two ways. A virtual renderer turns the length of shown into a
// number of dynamic generations and passes the list to its host; otherwise the order of selected
// becomes the order of the layout's scene participants. A NULL list counts as empty.
void QuiloLocalRendererSelectedParticipantsChanged(QuiloLocalRenderer* renderer,
                                                   const ZelVector_QuiloParticipant* selected,
                                                   const ZelVector_QuiloParticipant* shown,
                                                   const ZelVector_QuiloRemoteCamera* cameras)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return;
    if (impl->isVirtual)
    {
        const uint32_t n = shown != NULL ? (uint32_t)(shown->end - shown->begin) : 0;
        uint32_t before;
        {
            // The old count is read and replaced in one hold, so two selections cannot both start
            // from the same value. The hold ends before the loops because each change takes
            // roomLock again in LockRoom_.
            ZelMutexHold hold(&impl->roomLock);
            before = impl->dynamicGenerationCount;
            impl->dynamicGenerationCount = n;
        }
        // At most one of the two loops runs. Going from 5 shown to 3 hides generations 3 and 4;
        // going from 3 to 5 shows 3 and 4. The size is 0x0 here, so a show takes the branch
        // without parameters, and a size can follow through
        // QuiloLocalRendererSetDynamicGenerationPosition.
        for (uint32_t g = n; g < before; ++g)
            QuiloLocalRendererImplProcessDynamicChange(impl, g, 0, 0, INT64_MAX, ZEL_FALSE);
        for (uint32_t g = before; g < n; ++g)
            QuiloLocalRendererImplProcessDynamicChange(impl, g, 0, 0, INT64_MAX, ZEL_TRUE);
        // The host is told on every selection, also when the count is unchanged, since the
        // participants or their order may differ.
        if (impl->hostCallbacks.selection != NULL)
            impl->hostCallbacks.selection(renderer, shown, cameras, impl->hostContext);
        return;
    }
    ZelConferenceScene* scene = impl->conferenceScene;
    if (scene == NULL)
        return;
    ZelVector<ZelConferenceTilesParticipant*> order;
    ZelVectorConstructDefault(&order, impl->allocator);
    {
        ZelMutexHold hold(&impl->participantsLock);
        // Counts the entries actually handed over, for the log. Skipped participants leave no gap:
        // if the second of three is not registered, the other two get 0 and 1.
        unsigned long position = 0;
        for (const QuiloParticipant* p = selected != NULL ? selected->begin : NULL;
             selected != NULL && p != selected->end; ++p)
        {
            const ZelString* id = QuiloParticipantGetId(p);
            ZelHashMapNode<ZelString, QuiloLocalRendererParticipant*>* node =
                id != NULL ? Find_(&impl->participants, id) : NULL;
            if (node == NULL)
                QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererSelectedParticipantsChanged Participant %s not registered",
                                 NameOf_(p));
            else if (node->element.value->sceneParticipant == NULL)
                QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO,
                                 "QuiloLocalRendererSelectedParticipantsChanged Participant %s not in conference scene",
                                 NameOf_(p));
            else
            {
                ZelConferenceTilesParticipant* entry = Tiles_(node->element.value->sceneParticipant);
                if (ZelVectorPushBack(&order, &entry))
                {
                    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererSelectedParticipantsChanged generation %lu: %s ",
                                     position, NameOf_(p));
                    ++position;
                }
            }
        }
        // Raised in the same hold that collected the pointers. If the lock were released in
        // between, a remove could destroy a scene participant already placed in order.
        ++impl->selecting;
    }
    // Called even with an empty order, so that clearing the selection reaches the layout too.
    scene->ops->setSelectedParticipants(Tiles_(scene), order.begin, (uint32_t)(order.end - order.begin));
    // Must follow the scene call, as it may destroy scene participants that order still points to.
    // Each raise of selecting needs exactly one such call.
    EndSelection_(impl);
    ZelVectorDestruct(&order);
}

void QuiloLocalRendererLoudestParticipantChanged(QuiloLocalRenderer* renderer, QuiloParticipant* participant,
                                                 QuiloRemoteCamera* camera)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    // Only a virtual renderer's host hears of the loudest participant here; for other renderers
    // the call does nothing.
    if (impl != NULL && impl->isVirtual && impl->hostCallbacks.loudest != NULL)
        impl->hostCallbacks.loudest(renderer, participant, camera, impl->hostContext);
}

/* The room's names for the operations above. */
void QuiloLocalRendererLoudestParticipantChanged_(QuiloLocalRenderer* renderer, QuiloParticipant* participant,
                                                  QuiloRemoteCamera* camera)
{
    QuiloLocalRendererLoudestParticipantChanged(renderer, participant, camera);
}

void QuiloLocalRendererBindRoom_(QuiloLocalRenderer* renderer, QuiloRoom* room)
{
    QuiloLocalRendererSetDynamicRoom(renderer, room);
}

void QuiloLocalRendererSetMaxVideoSources_(QuiloLocalRenderer* renderer, uint32_t count)
{
    QuiloLocalRendererSetMaxDynamicSources(renderer, count);
}

/* ---- the dynamic room ---- */

ZelBool QuiloLocalRendererSetDynamicRoom(QuiloLocalRenderer* renderer, QuiloRoom* room)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_TRUE;
    QuiloRoomWeakRef replaced;
    QuiloRoomWeakRefConstructDefault(&replaced);
    {
        ZelMutexHold hold(&impl->roomLock);
        // The old reference moves into replaced as it is, and the field is then constructed anew,
        // either as a copy of the room's weak reference or empty. A NULL room, a room without
        // implementation and a failed copy all leave the renderer unbound.
        replaced = impl->dynamicRoom;
        if (room == NULL || room->implementation == NULL ||
            QuiloRoomWeakRefConstructCopy(&impl->dynamicRoom, QuiloRoomGetWeakReference(room)) == NULL)
            QuiloRoomWeakRefConstructDefault(&impl->dynamicRoom);
    }
    // The old reference is released after the hold ends, so roomLock covers only the swap.
    QuiloRoomWeakRefDestruct(&replaced);
    return ZEL_TRUE;
}

/* A strong room from the weak one; false without one. */
static bool LockRoom_(QuiloLocalRendererImpl* impl, QuiloRoom* room)
{
    // The lock is needed only while the weak reference is read; the strong room then stays valid
    // after it is released. On true the caller must call QuiloRoomDestruct, on false it must not
    // touch the room.
    ZelMutexHold hold(&impl->roomLock);
    return impl->dynamicRoom.implementation != NULL && QuiloRoomConstructFromWeak(room, &impl->dynamicRoom) != NULL;
}

ZelBool QuiloLocalRendererSetMaxDynamicSources(QuiloLocalRenderer* renderer, uint32_t count)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    // The layout's quota is set before the room is looked up, so it takes effect even when the
    // call then returns false for want of a room.
    if (impl->conferenceScene != NULL)
        impl->conferenceScene->ops->setRemoteTileQuota(Tiles_(impl->conferenceScene), count);
    QuiloRoom room;
    if (!LockRoom_(impl, &room))
        return ZEL_FALSE;
    const ZelBool result = QuiloRoomSetMaxVideoSourcesFromDynamicLocalRenderer_(&room, count);
    QuiloRoomDestruct(&room);
    return result;
}

// Tells the dynamic room about one generation. A show with a size becomes sink constraints, a show
// with a zero width or height becomes a plain show request, and a hide removes the constraints and
// then sends a hide request. Without a room the change is logged and dropped.
void QuiloLocalRendererImplProcessDynamicChange(QuiloLocalRendererImpl* impl, uint32_t generation, uint32_t width,
                                                uint32_t height, int64_t frameInterval, ZelBool show)
{
    // The interval is in nanoseconds and the rate is only logged: 33333333 gives 30. Testing for 0
    // or less first avoids a division by zero, and INT64_MAX stands for no rate.
    const long long fps = frameInterval == INT64_MAX || frameInterval <= 0 ? 0 : 1000000000LL / frameInterval;
    QuiloRoom room;
    if (!LockRoom_(impl, &room))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG,
                         "SinkConfigChanged %s Cannot process slot changes dynamic room does not exist",
                         ZelStringCStr(&impl->name));
        return;
    }
    if (show && width != 0 && height != 0)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "SinkConfigChanged show dynamic generation %u: %ux%u@%u before resource manager",
                         generation, width, height, (unsigned)fps);
        ZelVideoSinkConstraints constraints;
        if (QuiloRoomMakeSlotSinkConstraints_(&constraints, width, height, frameInterval, NULL, generation,
                                              impl->allocator))
        {
            QuiloRoomUpdateVideoSinkConstraints_(&room, &constraints);
            // Destructed only on this branch, because a failed make leaves nothing to destruct.
            ZelVideoSinkConstraintsDestruct(&constraints);
        }
        else
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "SinkConfigChanged %s no constraints for dynamic generation %u",
                             ZelStringCStr(&impl->name), generation);
    }
    else if (show)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "SinkConfigChanged show dynamic generation %u without parameters",
                         generation);
        ZelRoomShowDynamicSink(QuiloRoomGetClientRoom_(&room), &generation, 0, 1, NULL, 1, 0);
    }
    else
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "SinkConfigChanged hide dynamic generation %u", generation);
        /* A slot id that could not be named would match none of the room's constraints: the room is
           told nothing rather than half of the change. */
        ZelVideoSinkTarget target;
        if (ZelVideoSinkTargetConstructSlot(&target, generation, impl->allocator) == NULL)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "SinkConfigChanged %s no slot id for dynamic generation %u",
                             ZelStringCStr(&impl->name), generation);
            // This early exit has to release the strong room itself, and it skips the hide request
            // and the generation statistics below.
            QuiloRoomDestruct(&room);
            return;
        }
        QuiloRoomRemoveVideoSinkConstraints_(&room, &target);
        ZelVideoSinkTargetDestruct(&target);
        ZelRoomShowDynamicSink(QuiloRoomGetClientRoom_(&room), &generation, 0, 0, NULL, 1, 0);
    }
    QuiloRoomUpdateGenerationStats_(&room, generation, show ? 1 : 0);
    QuiloRoomDestruct(&room);
}

// The position is ignored: only the size and the interval reach the room. The generation is always
// shown, so a size of 0 asks for a show without parameters and does not hide it.
ZelBool QuiloLocalRendererSetDynamicGenerationPosition(QuiloLocalRenderer* renderer, uint32_t generation, int32_t,
                                                       int32_t, uint32_t width, uint32_t height,
                                                       int64_t frameInterval)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    if (!impl->isVirtual)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                         "QuiloLocalRendererSetDynamicGenerationPosition %s unable to set position on a non-virtual renderer",
                         ZelStringCStr(&impl->name));
        return ZEL_FALSE;
    }
    QuiloLocalRendererImplProcessDynamicChange(impl, generation, width, height, frameInterval, ZEL_TRUE);
    return ZEL_TRUE;
}

/* ---- what the layout reports ---- */

static void SinkConfigChanged_(QuiloLocalRendererImpl* impl, const ZelConferenceTilesStreamChange* streams,
                               uint32_t streamCount, const ZelConferenceTilesSlotChange* slots, uint32_t slotCount)
{
    // The order matters: stream changes go first, then the slots, then one pass over the room's
    // constraints, and the participants last, so that the later steps see the whole batch applied.
    for (uint32_t i = 0; i < streamCount; ++i)
        QuiloLocalRendererImplProcessStreamChange(impl, reinterpret_cast<ZelConferenceSceneStream*>(streams[i].stream),
                                                  streams[i].mode, streams[i].hasSize, streams[i].width,
                                                  streams[i].height);
    for (uint32_t i = 0; i < slotCount; ++i)
    {
        // A size counts only for a shown slot. Shown at 640x360 passes 640, 360 and 33333333,
        // about 30 frames a second; shown without a size passes 0, 0 and INT64_MAX, which selects
        // the show without parameters; a slot not shown ends in the hide branch.
        const bool sized = slots[i].shown && slots[i].hasSize;
        QuiloLocalRendererImplProcessDynamicChange(impl, slots[i].slot, sized ? slots[i].width : 0,
                                                   sized ? slots[i].height : 0, sized ? 33333333 : INT64_MAX,
                                                   slots[i].shown);
    }
    QuiloRoom room;
    // Done once for the batch and only when slots changed, because it follows up on the
    // constraints that the loop above updated or removed.
    if (slotCount > 0 && LockRoom_(impl, &room))
    {
        QuiloRoomProcessVideoSinkConstraintsAfterRenderingUpdate_(&room);
        QuiloRoomDestruct(&room);
    }
    for (uint32_t i = 0; i < streamCount; ++i)
    {
        // The layout's stream leads to the renderer's stream through the handle it was created
        // with. Entries without a stream, an implementation or a participant are skipped.
        ZelConferenceSceneStream* s = reinterpret_cast<ZelConferenceSceneStream*>(streams[i].stream);
        QuiloLocalRendererStreamImpl* stream = s != NULL ? QuiloLocalRendererStreamGetImpl_(s->handle) : NULL;
        if (stream != NULL && stream->hasParticipant)
            QuiloParticipantProcessRenderingUpdate_(&stream->participant);
    }
}

void QuiloLocalRendererOnSinkConfigChanged_(ZelConferenceTiles*, const ZelConferenceTilesStreamChange* streams,
                                            uint32_t streamCount, const ZelConferenceTilesSlotChange* slots,
                                            uint32_t slotCount, const ZelConferenceTilesParticipantChange*, uint32_t,
                                            void* owner)
{
    QuiloLocalRendererImpl* impl = static_cast<QuiloLocalRendererImpl*>(owner);
    // The owner is the implementation record itself, not a renderer handle, and the layout can
    // report before that record is complete; such reports are dropped.
    if (impl != NULL && impl->constructed)
        SinkConfigChanged_(impl, streams, streamCount, slots, slotCount);
}

void QuiloLocalRendererSinkConfigChanged(QuiloLocalRenderer* renderer, const ZelConferenceTilesStreamChange* streams,
                                         uint32_t streamCount, const ZelConferenceTilesSlotChange* slots,
                                         uint32_t slotCount)
{
    if (QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer))
        SinkConfigChanged_(impl, streams, streamCount, slots, slotCount);
}

/* ---- camera control from the layout ---- */

static void PushCommand_(ZelVector_ZelFeccCommand* commands, ZelFeccCommand* command, bool built)
{
    // A command whose construction failed must be neither pushed nor destructed. One that was
    // built is destructed here in either case, which lets the caller reuse the same variable for
    // the next axis.
    if (!built)
        return;
    ZelVectorPushBack(commands, command);
    ZelFeccCommandDestruct(command);
}

// Turns one gesture on a tile into a batch of camera commands and hands it to that tile's stream
// in a single call. Gestures 0 and 1 start or change a movement, 2 stops it and 3 nudges. NULL
// values count as zero on every axis.
void ControlCamera(ZelConferenceTiles*, ZelConferenceTilesStream* tilesStream, uint32_t gesture, const double* values,
                   void* owner)
{
    QuiloLocalRendererImpl* impl = static_cast<QuiloLocalRendererImpl*>(owner);
    ZelConferenceSceneStream* stream = reinterpret_cast<ZelConferenceSceneStream*>(tilesStream);
    if (impl == NULL || stream == NULL)
        return;
    double axis[3] = {0, 0, 0};
    if (values != NULL)
        for (int i = 0; i < 3; ++i)
            axis[i] = values[i];
    /* The local preview is mirrored, so the pan a user sees is the camera's opposite. */
    if (!stream->remote)
        axis[0] = -axis[0];
    static const char* const kAxes[3] = {"pan", "tilt", "zoom"};
    ZelVector_ZelFeccCommand commands;
    ZelVectorConstructDefault(&commands, impl->allocator);
    ZelFeccCommand command;
    switch (gesture)
    {
    case 0:
    case 1:
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, QuiloClientGetLogCategory(),
                gesture == 0 ? "START (%f, %f, %f)" : "CHANGE (%f, %f, %f)", axis[0], axis[1], axis[2]);
        // All three axes are sent, zeros included, so an axis that has come back to 0 during a
        // change gets velocity 0 and does not keep its earlier one.
        for (int i = 0; i < 3; ++i)
        {
            ZelFeccGo go;
            ZelStringConstructCStr(&go.param, kAxes[i], impl->allocator);
            go.vel = axis[i];
            PushCommand_(&commands, &command, ZelFeccCommandConstructGo(&command, &go) != NULL);
            ZelStringDestruct(&go.param);
        }
        break;
    case 2:
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, QuiloClientGetLogCategory(), "STOP");
        // A stop carries no velocity and names every axis, whichever of them was moving.
        for (int i = 0; i < 3; ++i)
        {
            ZelFeccStop stop;
            ZelStringConstructCStr(&stop.param, kAxes[i], impl->allocator);
            PushCommand_(&commands, &command, ZelFeccCommandConstructStop(&command, &stop) != NULL);
            ZelStringDestruct(&stop.param);
        }
        break;
    case 3:
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, QuiloClientGetLogCategory(), "NUDGE (%f, %f, %f)", axis[0], axis[1],
                axis[2]);
        for (int i = 0; i < 3; ++i)
        {
            // A nudge has only a direction, so an axis at zero has nothing to send. On a remote
            // stream (0.3, 0, -2) gives pan 1 and zoom -1 and no tilt command: the size of the
            // value is dropped.
            if (axis[i] == 0)
                continue;
            ZelFeccNudge nudge;
            ZelStringConstructCStr(&nudge.param, kAxes[i], impl->allocator);
            nudge.nudges = axis[i] > 0 ? 1 : -1;
            PushCommand_(&commands, &command, ZelFeccCommandConstructNudge(&command, &nudge) != NULL);
            ZelStringDestruct(&nudge.param);
        }
        break;
    default: break;
    }
    // Reached for every gesture, so an unknown one, or a nudge with all axes at zero, passes an
    // empty batch.
    QuiloLocalRendererStreamControl_(stream, &commands);
    ZelVectorDestruct(&commands);
}
