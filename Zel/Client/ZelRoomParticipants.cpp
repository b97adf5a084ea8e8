#include "Zel/Client/ZelRoom.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

template <typename Raise>
static void Upcall_(ZelRoomImpl* impl, Raise raise)
{
    ZelRoomUpcall_(impl, NULL, raise);
}

/* ---- token functions ---- */

static void DoParticipantAdded(const ZelSharedPtr* participant, void* listener)
{
    ZelRoomUpcall_(static_cast<ZelRoomImpl*>(listener), "ParticipantAdded",
                   [&](ZelClientUser* u, const ZelRoom* room, void* data) {
                       if (u->callbacks.ParticipantAdded != NULL)
                           u->callbacks.ParticipantAdded(u, room, participant, data);
                   });
}

static void DoParticipantRemoved(const ZelSharedPtr* participant, void* listener)
{
    ZelRoomUpcall_(static_cast<ZelRoomImpl*>(listener), "ParticipantRemoved",
                   [&](ZelClientUser* u, const ZelRoom* room, void* data) {
                       if (u->callbacks.ParticipantRemoved != NULL)
                           u->callbacks.ParticipantRemoved(u, room, participant, data);
                   });
}

static void DoRemoteMediaEnable(const ZelSharedPtr* participant, void* listener)
{
    ZelRoomUpcall_(static_cast<ZelRoomImpl*>(listener), "RemoteMediaEnable",
                   [&](ZelClientUser* u, const ZelRoom* room, void* data) {
                       if (u->callbacks.RemoteMediaEnable != NULL)
                           u->callbacks.RemoteMediaEnable(u, room, participant, data);
                   });
}

static void DoRemoteMediaDisable(const ZelSharedPtr* participant, void* listener)
{
    ZelRoomUpcall_(static_cast<ZelRoomImpl*>(listener), "RemoteMediaDisable",
                   [&](ZelClientUser* u, const ZelRoom* room, void* data) {
                       if (u->callbacks.RemoteMediaDisable != NULL)
                           u->callbacks.RemoteMediaDisable(u, room, participant, data);
                   });
    ZelRemoteParticipantResetMediaToken(participant);
}

static void DoSourceAdded(const ZelSharedPtr* source, void* listener)
{
    ZelRoomUpcall_(static_cast<ZelRoomImpl*>(listener), "RemoteSourceAdded",
                   [&](ZelClientUser* u, const ZelRoom* room, void* data) {
                       if (u->callbacks.RemoteSourceAdded != NULL)
                           u->callbacks.RemoteSourceAdded(u, room, ZelRemoteSourceGetParticipant(source), source, data);
                   });
}

static void DoSourceRemoved(const ZelSharedPtr* source, void* listener)
{
    ZelRoomUpcall_(static_cast<ZelRoomImpl*>(listener), "RemoteSourceRemoved",
                   [&](ZelClientUser* u, const ZelRoom* room, void* data) {
                       if (u->callbacks.RemoteSourceRemoved != NULL)
                           u->callbacks.RemoteSourceRemoved(u, room, ZelRemoteSourceGetParticipant(source), source, data);
                   });
}

/* ---- lookups ---- */

static ZelBool FindParticipantLocked_(ZelRoomImpl* impl, const ZelString* id, ZelRemoteParticipant* out)
{
    ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapFind(&impl->participants, id);
    if (n == ZelHashMapEnd(&impl->participants))
        return ZEL_FALSE;
    return ZelSharedPtrConstructCopy(out, &n->element.value) != NULL;
}

/* Whether a token just built still belongs: the participant is still this room's, the room still
   entered and, for media intervals, media still on. A leave, exit or media teardown that ran while
   the token was being built found nothing to release, so the builder releases it itself. */
static ZelBool StillCurrent_(ZelRoomImpl* impl, const ZelRemoteParticipant* participant,
                            const ZelSharedPtr* mediaInterval)
{
    ZelMutexHold hold(&impl->lock);
    if (impl->enterState != ZEL_ROOMENTERSTATE_Entered ||
        (mediaInterval != NULL && impl->mediaToken.object != mediaInterval->object))
        return ZEL_FALSE;
    ZelHashMapNode<ZelString, ZelRemoteParticipant>* n =
        ZelHashMapFind(&impl->participants, ZelRemoteParticipantGetId(participant));
    return n != ZelHashMapEnd(&impl->participants) && n->element.value.object == participant->object;
}

static ZelBool HoldsSource_(const ZelRemoteParticipant* participant, const ZelRemoteSource* source)
{
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    ZelRemoteParticipantGetSources(participant, &sources);
    ZelBool held = ZEL_FALSE;
    for (const ZelRemoteSource* s = sources.begin; s != sources.end; ++s)
        held = held || s->object == source->object;
    ZelVectorDestruct(&sources);
    return held;
}

static void ReleaseSourceTokens_(const ZelVector_ZelRemoteSource* sources)
{
    for (const ZelRemoteSource* s = sources->begin; s != sources->end; ++s)
        ZelRemoteSourceReleaseToken(s);
}

/* The sources leave the participant and the media session too: a source and its participant hold
   each other, and a source kept without a token could never be announced again. */
static void TakeSources_(const ZelRemoteParticipant* participant, ZelVector_ZelRemoteSource* out)
{
    ZelRemoteParticipantRemoveAllSources(const_cast<ZelRemoteParticipant*>(participant), out);
}

void ZelRoomRemoveParticipantSources(ZelRoomImpl* impl, const ZelRemoteParticipant* participant)
{
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, impl->allocator);
    TakeSources_(participant, &sources);
    ReleaseSourceTokens_(&sources);
    ZelVectorDestruct(&sources);
    ZelRemoteParticipantReleaseMediaToken(participant);
}

static ZelBool ZelRoomCopyParticipants(ZelRoomImpl* impl, ZelVector_ZelRemoteParticipant* out)
{
    ZelMutexHold hold(&impl->lock);
    for (ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapBegin(&impl->participants);
         n != ZelHashMapEnd(&impl->participants); n = n->next)
        if (!ZelVectorPushBack(out, &n->element.value))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

void ZelRoomRemoveAllParticipantSources(ZelRoomImpl* impl)
{
    ZelVector_ZelRemoteParticipant all;
    ZelVectorConstructDefault(&all, impl->allocator);
    ZelRoomCopyParticipants(impl, &all);
    for (ZelRemoteParticipant* p = all.begin; p != all.end; ++p)
        ZelRoomRemoveParticipantSources(impl, p);
    ZelVectorDestruct(&all);
}

/* ---- conference information ---- */

enum
{
    MODE_ADDED_ = 0,
    MODE_UPDATED_ = 1
};

static void KeepPendingLocked_(ZelRoomImpl* impl, const ZelParticipantInfo* info, int mode)
{
    ZelTreeNodeOf<ZelMapKind<ZelString, ZelParticipantInfo>>* n = ZelTreeFind(&impl->pendingInformation, &info->id);
    if (n != ZelTreeEnd(&impl->pendingInformation))
    {
        ZelParticipantInfo* kept = &n->element.value;
        if (mode == MODE_ADDED_)
            ZelParticipantInfoAssign(kept, info);
        else
        {
            ZelVectorAssign(&kept->sources, &info->sources);
            kept->recording = info->recording;
            kept->hidden = info->hidden;
            kept->selectable = info->selectable;
        }
        return;
    }
    if (ZelTreeSize(&impl->pendingInformation) >= ZEL_ROOM_MAX_PENDING_INFORMATION)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Too much conference information for unknown participants; %s dropped",
                ZelStringCStr(&info->id));
        return;
    }
    ZelKeyValue<ZelString, ZelParticipantInfo> entry;
    if (ZelStringConstructCopy(&entry.key, &info->id) == NULL)
        return;
    if (ZelParticipantInfoConstructCopy(&entry.value, info) != NULL)
    {
        ZelTreeInsert(&impl->pendingInformation, &entry);
        ZelParticipantInfoDestruct(&entry.value);
    }
    ZelStringDestruct(&entry.key);
}

/* The interval the source opens in must still be the participant's: a media teardown that ran
   meanwhile may already have been followed by a new interval. */
static void AnnounceSource_(ZelRoomImpl* impl, const ZelRemoteParticipant* participant, const ZelRemoteSource* source,
                            const ZelSharedPtr* participantToken, const ZelSharedPtr* participantMedia)
{
    ZelRemoteSourceCreateToken(source, participantToken, participantMedia, DoSourceAdded, DoSourceRemoved,
                               impl->allocator);
    ZelSharedPtr media;
    ZelBool sameInterval = ZelRemoteParticipantGetMediaToken(participant, &media) != NULL;
    if (sameInterval)
    {
        sameInterval = media.object == participantMedia->object;
        ZelSharedPtrDestruct(&media);
    }
    if (!sameInterval || !HoldsSource_(participant, source) || !StillCurrent_(impl, participant, NULL))
        ZelRemoteSourceReleaseToken(source);
}

static void ZelRoomImplUpdateSources(ZelRoomImpl* impl, const ZelParticipantInfo* info, int mode)
{
    ZelRemoteParticipant participant;
    {
        ZelMutexHold hold(&impl->lock);
        if (!FindParticipantLocked_(impl, &info->id, &participant))
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Received conference notification for unknown room participant %s",
                    ZelStringCStr(&info->id));
            KeepPendingLocked_(impl, info, mode);
            return;
        }
    }
    ZelSharedPtr participantToken;
    if (ZelRemoteParticipantGetToken(&participant, &participantToken) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Received conference notification for dead room participant %s",
                ZelStringCStr(&info->id));
        ZelSharedPtrDestruct(&participant);
        return;
    }
    /* Before its sources are announced: the member's own are never taken for received ones. */
    if (info->isLocal && !ZelRemoteParticipantIsLocal(&participant))
        ZelRemoteParticipantSetLocal_(&participant);
    ZelBool flagsChanged = ZEL_FALSE;
    if (mode == MODE_ADDED_)
    {
        ZelSharedPtr mediaToken;
        if (ZelRoomGetMediaToken(impl, &mediaToken) != NULL)
        {
            ZelRemoteParticipantCreateMediaToken(&participant, &participantToken, &mediaToken, DoRemoteMediaEnable,
                                                 DoRemoteMediaDisable, info->recording, info->hidden, info->selectable,
                                                 impl->allocator);
            if (!StillCurrent_(impl, &participant, &mediaToken))
                ZelRoomRemoveParticipantSources(impl, &participant);
            ZelSharedPtrDestruct(&mediaToken);
        }
    }
    else
        flagsChanged = ZelRemoteParticipantSetFlags(&participant, info->recording, info->hidden, info->selectable);
    ZelVector_ZelRemoteSource added, removed, updated;
    ZelVectorConstructDefault(&added, impl->allocator);
    ZelVectorConstructDefault(&removed, impl->allocator);
    ZelVectorConstructDefault(&updated, impl->allocator);
    ZelRemoteParticipantUpdateSources(&participant, &info->sources, &added, &removed, &updated);
    ReleaseSourceTokens_(&removed);
    if (!StillCurrent_(impl, &participant, NULL))
    {
        /* It left meanwhile: what was just added must not stay with it. */
        ZelRoomRemoveParticipantSources(impl, &participant);
        ZelVectorClear(&added);
        ZelVectorClear(&updated);
        flagsChanged = ZEL_FALSE;
    }
    if (flagsChanged || ZelVectorSize(&added) != 0 || ZelVectorSize(&updated) != 0)
    {
        ZelSharedPtr participantMedia;
        if (ZelRemoteParticipantGetMediaToken(&participant, &participantMedia) != NULL)
        {
            Upcall_(impl, [&](ZelClientUser* u, const ZelRoom* room, void* data) {
                if (flagsChanged && u->callbacks.ParticipantStateChanged != NULL)
                    u->callbacks.ParticipantStateChanged(u, room, &participant, data);
                for (ZelRemoteSource* s = added.begin; s != added.end; ++s)
                    AnnounceSource_(impl, &participant, s, &participantToken, &participantMedia);
                for (ZelRemoteSource* s = updated.begin; s != updated.end; ++s)
                {
                    ZelSharedPtr token;
                    if (ZelRemoteSourceGetToken(s, &token) == NULL)
                    {
                        /* Received while media was coming on (the connections up, the interval not yet
                           open), so kept unannounced; every later notification reports it as kept, and it
                           would otherwise never reach the user. */
                        AnnounceSource_(impl, &participant, s, &participantToken, &participantMedia);
                        continue;
                    }
                    if (u->callbacks.RemoteSourceUpdated != NULL)
                        u->callbacks.RemoteSourceUpdated(u, room, &participant, s, data);
                    ZelSharedPtrDestruct(&token);
                }
            });
            ZelSharedPtrDestruct(&participantMedia);
        }
        else
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Received conference notification for %s, not in conference",
                    ZelStringCStr(&info->id));
    }
    ZelVectorDestruct(&updated);
    ZelVectorDestruct(&removed);
    ZelVectorDestruct(&added);
    ZelSharedPtrDestruct(&participantToken);
    ZelSharedPtrDestruct(&participant);
}

static void ZelRoomImplClearSources(ZelRoomImpl* impl, const ZelString* id)
{
    ZelRemoteParticipant participant;
    {
        ZelMutexHold hold(&impl->lock);
        if (!FindParticipantLocked_(impl, id, &participant))
        {
            if (ZelTreeEraseKey(&impl->pendingInformation, id) != 0)
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Removing conference information for unknown room participant %s",
                        ZelStringCStr(id));
            return;
        }
    }
    /* Whatever was taken is released here: a leave running now finds the sources gone. */
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, impl->allocator);
    TakeSources_(&participant, &sources);
    ReleaseSourceTokens_(&sources);
    ZelVectorDestruct(&sources);
    ZelRemoteParticipantReleaseMediaToken(&participant);
    ZelSharedPtrDestruct(&participant);
}

void ZelRoomOnConferenceInformation(ZelRoomImpl* impl, const ZelVector_ZelParticipantInfo* added,
                                    const ZelVector_ZelParticipantInfo* updated, const ZelVector<ZelString>* removed)
{
    if (added != NULL)
        for (const ZelParticipantInfo* i = added->begin; i != added->end; ++i)
            ZelRoomImplUpdateSources(impl, i, MODE_ADDED_);
    if (updated != NULL)
        for (const ZelParticipantInfo* i = updated->begin; i != updated->end; ++i)
            ZelRoomImplUpdateSources(impl, i, MODE_UPDATED_);
    if (removed != NULL)
        for (const ZelString* id = removed->begin; id != removed->end; ++id)
            ZelRoomImplClearSources(impl, id);
}

/* ---- members ---- */

static void AddParticipant(ZelRoomImpl* impl, const ZelMembershipParticipant* member)
{
    const ZelString* name = ZelStringLength(&member->name) != 0 ? &member->name : &member->id;
    ZelRemoteParticipant participant;
    if (ZelRemoteParticipantConstruct(&participant, &member->id, name, member->hasUserId ? &member->userId : NULL,
                                      member->hasContact ? &member->contact : NULL, member->isLocal, NULL,
                                      &impl->remoteOwnerLink, impl->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not build room participant %s", ZelStringCStr(&member->id));
        return;
    }
    ZelBool isNew = ZEL_FALSE;
    ZelBool hasPending = ZEL_FALSE;
    ZelParticipantInfo pending;
    {
        ZelMutexHold hold(&impl->lock);
        ZelHashMapEntry<ZelString, ZelRemoteParticipant> entry;
        if (ZelStringConstructCopy(&entry.key, &member->id) != NULL)
        {
            if (ZelSharedPtrConstructCopy(&entry.value, &participant) != NULL)
            {
                isNew = ZelHashMapInsert(&impl->participants, &entry).second;
                ZelSharedPtrDestruct(&entry.value);
            }
            ZelStringDestruct(&entry.key);
        }
        if (isNew)
        {
            ZelTreeNodeOf<ZelMapKind<ZelString, ZelParticipantInfo>>* n =
                ZelTreeFind(&impl->pendingInformation, &member->id);
            if (n != ZelTreeEnd(&impl->pendingInformation))
            {
                hasPending = ZelParticipantInfoConstructCopy(&pending, &n->element.value) != NULL;
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Found conference information for new room participant %s",
                        ZelStringCStr(&member->id));
                ZelTreeErase(&impl->pendingInformation, n);
            }
        }
    }
    if (isNew)
    {
        ZelSharedPtr entered;
        if (ZelRoomGetEnteredToken(impl, &entered) != NULL)
        {
            /* Information kept from before the presence may be the one to know this is the local member. */
            if (hasPending && pending.isLocal)
                ZelRemoteParticipantSetLocal_(&participant);
            ZelRemoteParticipantCreateToken(&participant, &entered, DoParticipantAdded, DoParticipantRemoved,
                                            impl->allocator);
            ZelSharedPtrDestruct(&entered);
            if (!StillCurrent_(impl, &participant, NULL))
            {
                ZelRoomRemoveParticipantSources(impl, &participant);
                ZelRemoteParticipantReleaseToken(&participant);
            }
            else if (hasPending)
                ZelRoomImplUpdateSources(impl, &pending, MODE_ADDED_);
        }
    }
    if (hasPending)
        ZelParticipantInfoDestruct(&pending);
    ZelSharedPtrDestruct(&participant);
}

static void ZelRoomOnParticipantUpdated(ZelRoomImpl* impl, const ZelString* id)
{
    ZelRemoteParticipant participant;
    {
        ZelMutexHold hold(&impl->lock);
        if (!FindParticipantLocked_(impl, id, &participant))
            return;
    }
    ZelSharedPtr token;
    if (ZelRemoteParticipantGetToken(&participant, &token) != NULL)
    {
        Upcall_(impl, [&](ZelClientUser* u, const ZelRoom* room, void* data) {
            if (u->callbacks.ParticipantUpdated != NULL)
                u->callbacks.ParticipantUpdated(u, room, &participant, data);
        });
        ZelSharedPtrDestruct(&token);
    }
    ZelSharedPtrDestruct(&participant);
}

static void ZelRoomOnParticipantLeft(ZelRoomImpl* impl, const ZelString* id)
{
    ZelRemoteParticipant participant;
    {
        ZelMutexHold hold(&impl->lock);
        if (!FindParticipantLocked_(impl, id, &participant))
            return;
        ZelHashMapEraseKey(&impl->participants, id);
    }
    ZelRoomRemoveParticipantSources(impl, &participant);
    ZelRemoteParticipantReleaseToken(&participant);
    ZelSharedPtrDestruct(&participant);
}

void ZelRoomOnParticipants(ZelRoomImpl* impl, const ZelVector_ZelMembershipParticipant* joined,
                           const ZelVector_ZelMembershipParticipant* updated, const ZelVector_ZelMembershipParticipant* left)
{
    if (joined != NULL)
        for (const ZelMembershipParticipant* m = joined->begin; m != joined->end; ++m)
            AddParticipant(impl, m);
    if (updated != NULL)
        for (const ZelMembershipParticipant* m = updated->begin; m != updated->end; ++m)
            ZelRoomOnParticipantUpdated(impl, &m->id);
    if (left != NULL)
        for (const ZelMembershipParticipant* m = left->begin; m != left->end; ++m)
            ZelRoomOnParticipantLeft(impl, &m->id);
}

ZelBool ZelRoomGetParticipants(const ZelRoom* room, ZelVector_ZelRemoteParticipant* out)
{
    return ZelRoomCopyParticipants(ZelRoomGetImpl(room), out);
}

/* ---- local sources ---- */

static ZelBool ZelRoomFindLocalSource(ZelRoomImpl* impl, const ZelString* id, ZelLocalSource* out)
{
    ZelMutexHold hold(&impl->lock);
    return ZelLocalSourceFindById_(&impl->localSources, id, out);
}

void ZelRoomShowLocalSource(ZelRoomImpl* impl, const ZelString* sourceId, const ZelShowParameters* parameters)
{
    ZelLocalSource source;
    if (!ZelRoomFindLocalSource(impl, sourceId, &source))
        return;
    ZelLocalSourceShow_(&source, parameters);
    Upcall_(impl, [&](ZelClientUser* u, const ZelRoom* room, void* data) {
        if (u->callbacks.LocalSourceShowReceived != NULL)
            u->callbacks.LocalSourceShowReceived(u, room, &source, parameters, data);
    });
    ZelSharedPtrDestruct(&source);
}

void ZelRoomHideLocalSource(ZelRoomImpl* impl, const ZelString* sourceId)
{
    ZelLocalSource source;
    if (!ZelRoomFindLocalSource(impl, sourceId, &source))
        return;
    Upcall_(impl, [&](ZelClientUser* u, const ZelRoom* room, void* data) {
        if (u->callbacks.LocalSourceHideReceived != NULL)
            u->callbacks.LocalSourceHideReceived(u, room, &source, data);
    });
    ZelLocalSourceHide_(&source);
    ZelSharedPtrDestruct(&source);
}

void ZelRoomLocalSourceAdd(void* object, const ZelLocalSource* source)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(object);
    ZelMutexLock(&impl->lock);
    ZelVectorPushBack(&impl->localSources, source);
    ZelLocalSourceAddConstraints_(source, &impl->mediaSession);
    ZelRoomSendLocalDescription(impl);
}

static void Republish_(ZelRoomImpl* impl)
{
    ZelRoomSendLocalDescription(impl); /* leaves the lock */
}

void ZelRoomLocalSourceRemove(void* object, const ZelLocalSource* source)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(object);
    ZelLocalSource kept;
    ZelSharedPtrConstructDefault(&kept);
    ZelMutexLock(&impl->lock);
    for (ZelLocalSource* s = impl->localSources.begin; s != impl->localSources.end; ++s)
        if (s->object == source->object)
        {
            /* The last handle may be this one: it goes after the lock. */
            ZelSharedPtrSwap(&kept, s);
            ZelVectorErase(&impl->localSources, s);
            break;
        }
    ZelLocalSourceRemoveConstraints_(source, &impl->mediaSession);
    Republish_(impl);
    ZelSharedPtrDestruct(&kept);
}

void ZelRoomLocalSourceUpdate(void* object, const ZelLocalSource* source)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(object);
    ZelMutexLock(&impl->lock);
    ZelBool registered = ZEL_FALSE;
    for (ZelLocalSource* s = impl->localSources.begin; s != impl->localSources.end; ++s)
        registered = registered || s->object == source->object;
    if (registered)
        ZelLocalSourceUpdateConstraints_(source, &impl->mediaSession);
    Republish_(impl);
}

uint32_t ZelRoomLocalSourceSelectCodec(void* object, const ZelLocalSource* source,
                                       const ZelVector<ZelConnectionPayloadType>* entries)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(object);
    uint32_t count = static_cast<uint32_t>(ZelVectorSize(entries));
    ZelClientUserWith_(impl->clientUser, &impl->upcallGuard, [&](ZelClientUser* user) {
        if (user->callbacks.SelectSendCodec != NULL)
            count = user->callbacks.SelectSendCodec(user, source, entries, user->callbacks.userData);
    });
    return count;
}

ZelLocalSource* ZelRoomConstructLocalSource(const ZelRoom* room, ZelLocalSource* source, int32_t kind,
                                            const ZelLocalSourceConstraints* constraints, const char* name,
                                            void* value, ZelAllocator* allocator)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    return ZelLocalSourceConstruct(source, kind, constraints, name, value, &impl->mediaSession, &impl->localSourceHost,
                                   allocator);
}

ZelBool ZelRoomGetLocalSources(const ZelRoom* room, ZelVector_ZelLocalSource* out)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelMutexHold hold(&impl->lock);
    for (const ZelLocalSource* s = impl->localSources.begin; s != impl->localSources.end; ++s)
        if (!ZelVectorPushBack(out, s))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* ---- remote source host ---- */

static ZelRoomImpl* FromRemoteHost_(const ZelRemoteSourceHost* const* host)
{
    return reinterpret_cast<ZelRoomImpl*>(const_cast<char*>(reinterpret_cast<const char*>(host)) - offsetof(ZelRoomImpl, remoteSourceHost));
}

static ZelBool ZelRoomRemoteSourceShow(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source,
                                       const ZelSourceShowParameters* parameters)
{
    ZelRoomImpl* impl = FromRemoteHost_(host);
    ZelShowParameters shown;
    ZelViewParameters view;
    return impl->membership->table->SetSourceOn(
        impl->membership, ZelRemoteSourceGetId(source),
        ZelViewParametersConstructFromShowParameters(
            &view, ZelShowParametersConstructFromSourceShowParameters(&shown, parameters)));
}

static ZelBool ZelRoomRemoteSourceShowAuto(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source)
{
    ZelRoomImpl* impl = FromRemoteHost_(host);
    return impl->membership->table->SetSourceAuto(impl->membership, ZelRemoteSourceGetId(source));
}

static ZelBool ZelRoomRemoteSourceHide(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source)
{
    ZelRoomImpl* impl = FromRemoteHost_(host);
    return impl->membership->table->SetSourceOff(impl->membership, ZelRemoteSourceGetId(source));
}

static ZelBool ZelRoomRemoteSourceControlCamera(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source,
                                                const void* command)
{
    ZelRoomImpl* impl = FromRemoteHost_(host);
    ZelSource description;
    if (ZelRemoteSourceGetSource(source, &description) == NULL)
        return ZEL_FALSE;
    const ZelString* camera = &description.remoteControl.id;
    const ZelRemoteParticipant* participant = ZelRemoteSourceGetParticipant(source);
    ZelBool sent =
        ZelStringLength(camera) != 0 &&
        impl->membership->table->ControlCamera(impl->membership, ZelRemoteParticipantGetId(participant),
                                               camera, static_cast<const ZelSharedPtr*>(command));
    ZelSourceDestruct(&description);
    return sent;
}

static void SourceDestroyed_(const ZelRemoteSourceHost* const*, const ZelRemoteParticipant*, void*) {}

const ZelRemoteSourceHost ZelRoomRemoteSourceHost = {ZelRoomRemoteSourceShow, ZelRoomRemoteSourceShowAuto,
                                                     ZelRoomRemoteSourceHide, ZelRoomRemoteSourceControlCamera,
                                                     SourceDestroyed_};

/* ---- media-session callbacks and listeners ---- */

static const ZelRemoteSource* SourceOfIndex_(uintptr_t index)
{
    return reinterpret_cast<const ZelRemoteSource*>(index);
}

static void ProcessMediaFromSession(ZelClientMediaSession*, const ZelSource* description, uint32_t, void* userData,
                                    uintptr_t index, uint32_t payloadType, const ZelSharedPtr* frame)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(userData);
    const ZelRemoteSource* source = ZelRemoteSourceAnnouncedFromIndex(index);
    if (source == NULL)
        return;
    const char* kind = ZelMediaTypeGetName(ZelMediaFrameGetType(frame));
    const char* name = description != NULL ? ZelStringCStr(&description->name) : NULL;
    name = name != NULL ? name : "";
    /* The upcall runs only while the room can be locked, and so does its trace. */
    Upcall_(impl,
            [&](ZelClientUser* u, const ZelRoom* room, void* data)
            {
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                        "Enter MediaReceived callback for %s for source %s, pt %d", kind, name,
                        static_cast<int>(payloadType));
                if (u->callbacks.MediaReceived != NULL)
                    u->callbacks.MediaReceived(u, room, source, frame, data);
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                        "Leave MediaReceived callback for %s for source %s, pt %d", kind, name,
                        static_cast<int>(payloadType));
            });
}

static void ReceiverEvent_(ZelClientMediaSession*, uintptr_t index, void* userData)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(userData);
    ZelSharedPtr* handle = reinterpret_cast<ZelSharedPtr*>(index);
    if (handle == NULL)
        return;
    ZelSharedPtrDestruct(handle);
    ZelAllocatorDeallocate(impl->allocator, handle, sizeof(ZelSharedPtr));
}

/* Local sources register without a handle of their own: nothing to give back. */
static void SenderEvent_(ZelClientMediaSession*, uint32_t, void*) {}

static void ZelRoomOnLoudestSource(ZelClientMediaSession*, uint32_t, uintptr_t index, void* ownUserData)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(ownUserData);
    const ZelRemoteSource* source = SourceOfIndex_(index);
    if (source == NULL)
        return;
    Upcall_(impl, [&](ZelClientUser* u, const ZelRoom* room, void* data) {
        if (u->callbacks.LoudestParticipantChanged != NULL)
            u->callbacks.LoudestParticipantChanged(u, room, ZelRemoteSourceGetParticipant(source), data);
    });
}

static void SourceUpdated_(ZelClientMediaSession*, void* own, void* sourceContext,
                           const ZelVideoEncoderConfiguration* configuration, void* encoder)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(own);
    ZelRoom room;
    if (!ZelRoomLockSelf_(impl, &room))
        return;
    ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard, &impl->encoderConfiguration,
                            &impl->encoderConfigurationData,
                            [&](ZelRoomEncoderConfigurationCallback raise, void* data)
                            { raise(&room, data, sourceContext, configuration, encoder); });
    ZelClientReleaseSelf_(&room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

static void ResourceEventA_(ZelClientMediaSession*, void* own, const void* value)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(own);
    ZelRoom room;
    if (!ZelRoomLockSelf_(impl, &room))
        return;
    ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard, &impl->videoSinkConfigChanged,
                            &impl->videoSinkConfigChangedData,
                            [&](ZelRoomVideoSinkConfigChangedCallback raise, void* data)
                            { raise(&room, data, value); });
    ZelClientReleaseSelf_(&room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

static void ResourceEventB_(ZelClientMediaSession*, void* own, uint32_t value)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(own);
    ZelRoom room;
    if (!ZelRoomLockSelf_(impl, &room))
        return;
    ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard, &impl->videoSinkCountChanged,
                            &impl->videoSinkCountChangedData,
                            [&](ZelRoomVideoSinkCountChangedCallback raise, void* data)
                            { raise(&room, data, value); });
    ZelClientReleaseSelf_(&room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

static void ResourcesChanged_(ZelClientMediaSession*, void* own)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(own);
    ZelRoom room;
    if (!ZelRoomLockSelf_(impl, &room))
        return;
    ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard, &impl->videoSourcesReconfigure,
                            &impl->videoSourcesReconfigureData,
                            [&](ZelRoomVideoSourcesReconfigureCallback raise, void* data)
                            { raise(&room, data); });
    ZelClientReleaseSelf_(&room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

static void SourceShowReceived(ZelClientMediaSession*, const ZelSource* source,
                               const ZelSourceShowParameters* parameters, void* userData)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Show received for local source %s.", ZelStringCStr(&source->id));
    ZelShowParameters shown;
    ZelRoomShowLocalSource(static_cast<ZelRoomImpl*>(userData), &source->id,
                           ZelShowParametersConstructFromSourceShowParameters(&shown, parameters));
}

static void SourceHideReceived(ZelClientMediaSession*, const ZelSource* source, void* userData)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Hide received for local source %s.", ZelStringCStr(&source->id));
    ZelRoomHideLocalSource(static_cast<ZelRoomImpl*>(userData), &source->id);
}

void ZelRoomRegisterMediaSessionMediaCallbacks_(ZelRoomImpl* impl);

void ZelRoomRegisterMediaCallbacks_(ZelRoomImpl* impl)
{
    ZelClientMediaSession* s = &impl->mediaSession;
    ZelClientMediaSessionCallbacks* c = &s->ownerCallbacks;
    c->processMedia = ProcessMediaFromSession;
    c->receiverEvent = ReceiverEvent_;
    c->senderEvent = SenderEvent_;
    c->receiverNotice = ZelRoomOnLoudestSource;
    c->receiverNoticeUserData = impl;
    c->sourceUpdated = SourceUpdated_;
    c->sourceUpdatedUserData = impl;
    c->resourceEventA = ResourceEventA_;
    c->resourceEventAUserData = impl;
    c->resourceEventB = ResourceEventB_;
    c->resourceEventBUserData = impl;
    c->resourcesChanged = ResourcesChanged_;
    c->resourcesChangedUserData = impl;
    ZelRoomRegisterMediaSessionMediaCallbacks_(impl);
    ZelClientUserAddCodecListeners_(&impl->upcallGuard, s);
    ZelClientMediaSessionAddShowSourceListener(s, SourceShowReceived, impl);
    ZelClientMediaSessionAddHideSourceListener(s, SourceHideReceived, impl);
}
