#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/ZelLog.h"
#include "portal/ZelPortalMembership.h"
#include "portal/ZelPortalMembershipSearch.h"
#include "portal/ZelPortalSessionEntry.h"
#include "signaling/ZelSignaling.h"

#include <string.h>

typedef ZelPortalMembershipRoomMembership Room_;

enum
{
    MIC_ = 0,
    CAMERA_ = 2
};

static int Category_(void)
{
    return ZelSignalingGetLogCategory();
}

static Room_* Room_Of_(ZelSignalingMembership* handle)
{
    return static_cast<Room_*>(handle->owner);
}

static ZelPortalSession* Session_(Room_* r)
{
    return &r->owner->session;
}

/* ---- members ---- */

ZelPortalMembershipMember* ZelPortalMembershipMemberConstruct(ZelPortalMembershipMember* m, const char* id,
                                                              const char* name, const char* uri,
                                                              const char* participantId,
                                                              ZelAllocator* allocator)
{
    bool a = ZelStringConstructCStr(&m->id, id, allocator) != NULL;
    bool b = a && ZelStringConstructCStr(&m->name, name, allocator) != NULL;
    bool c = b && ZelStringConstructCStr(&m->uri, uri, allocator) != NULL;
    bool d = c && ZelStringConstructCStr(&m->participantId, participantId, allocator) != NULL;
    if (!d)
    {
        if (c)
            ZelStringDestruct(&m->uri);
        if (b)
            ZelStringDestruct(&m->name);
        if (a)
            ZelStringDestruct(&m->id);
        return NULL;
    }
    m->anonymous = ZEL_FALSE;
    m->audioMuted = ZEL_FALSE;
    m->videoMuted = ZEL_FALSE;
    ZelVectorConstructEmpty(&m->sources, allocator);
    return m;
}

ZelPortalMembershipMember* ZelPortalMembershipMemberConstructCopy(ZelPortalMembershipMember* m,
                                                                  const ZelPortalMembershipMember* source)
{
    bool a = ZelStringConstructCopy(&m->id, &source->id) != NULL;
    bool b = a && ZelStringConstructCopy(&m->name, &source->name) != NULL;
    bool c = b && ZelStringConstructCopy(&m->uri, &source->uri) != NULL;
    bool d = c && ZelStringConstructCopy(&m->participantId, &source->participantId) != NULL;
    bool e = d && ZelVectorConstructCopy(&m->sources, &source->sources) != NULL;
    if (!e)
    {
        if (d)
            ZelStringDestruct(&m->participantId);
        if (c)
            ZelStringDestruct(&m->uri);
        if (b)
            ZelStringDestruct(&m->name);
        if (a)
            ZelStringDestruct(&m->id);
        return NULL;
    }
    m->anonymous = source->anonymous;
    m->audioMuted = source->audioMuted;
    m->videoMuted = source->videoMuted;
    return m;
}

ZelPortalMembershipMember* ZelPortalMembershipMemberAssign(ZelPortalMembershipMember* m,
                                                           const ZelPortalMembershipMember* source)
{
    if (m == source)
        return m;
    if (ZelStringAssign(&m->id, &source->id) == NULL || ZelStringAssign(&m->name, &source->name) == NULL ||
        ZelStringAssign(&m->uri, &source->uri) == NULL ||
        ZelStringAssign(&m->participantId, &source->participantId) == NULL ||
        ZelVectorAssign(&m->sources, &source->sources) == NULL)
        return NULL;
    m->anonymous = source->anonymous;
    m->audioMuted = source->audioMuted;
    m->videoMuted = source->videoMuted;
    return m;
}

void ZelPortalMembershipMemberDestruct(ZelPortalMembershipMember* m)
{
    ZelVectorDestruct(&m->sources);
    ZelStringDestruct(&m->participantId);
    ZelStringDestruct(&m->uri);
    ZelStringDestruct(&m->name);
    ZelStringDestruct(&m->id);
}

typedef ZelHashMapNode<ZelString, ZelPortalMembershipMember> MemberNode_;

/* Under the room's lock; an existing member of that id stays as it is. */
static MemberNode_* InsertMember_(Room_* r, const ZelPortalMembershipMember* member)
{
    ZelHashMapEntry<ZelString, ZelPortalMembershipMember> entry;
    if (ZelStringConstructCopy(&entry.key, &member->id) == NULL)
        return NULL;
    if (ZelPortalMembershipMemberConstructCopy(&entry.value, member) == NULL)
    {
        ZelStringDestruct(&entry.key);
        return NULL;
    }
    MemberNode_* node = ZelHashMapInsert(&r->members, &entry).first;
    ZelPortalMembershipMemberDestruct(&entry.value);
    ZelStringDestruct(&entry.key);
    return node;
}

void dumpMembers(Room_* r)
{
    ZelMutexHold hold(&r->lock);
    for (MemberNode_* n = ZelHashMapBegin(&r->members); n != ZelHashMapEnd(&r->members); n = n->next)
    {
        const ZelPortalMembershipMember* m = &n->element.value;
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "room=[%s]: id=[%s], name=[%s], uri=[%s], participantId=[%s], anonymous=%s",
                ZelStringCStr(&r->roomEntity.displayName), ZelStringCStr(&m->id), ZelStringCStr(&m->name),
                ZelStringCStr(&m->uri), ZelStringCStr(&m->participantId), m->anonymous ? "True" : "False");
    }
}

/* "User_" + the signed-in user's entity id; false before the sign-in. */
static bool OwnUserId_(ZelPortalMembership* owner, ZelString* id)
{
    if (ZelStringConstructCStr(id, "User_", owner->allocator) == NULL)
        return false;
    ZelMutexLock(&owner->lock);
    bool signedIn = ZelStringLength(&owner->ownEntity.entityID) > 0 &&
                    ZelStringAppend(id, &owner->ownEntity.entityID) != NULL;
    ZelMutexUnlock(&owner->lock);
    if (!signedIn)
        ZelStringDestruct(id);
    return signedIn;
}

void ZelPortalMembershipAddOwnMember_(Room_* r)
{
    ZelPortalEntity own;
    if (ZelPortalEntityConstructDefault(&own, r->allocator) == NULL)
        return;
    ZelString id;
    if (ZelPortalMembershipSessionOwnEntity_(r->owner, &own) != NULL &&
        ZelStringConstructFormatted(&id, r->allocator, "User_%s", ZelStringCStr(&own.entityID)) != NULL)
    {
        ZelPortalMembershipMember member;
        if (ZelPortalMembershipMemberConstruct(&member, ZelStringCStr(&id), ZelStringCStr(&own.displayName),
                                               ZelStringCStr(&id), "", r->allocator) != NULL)
        {
            ZelMutexLock(&r->lock);
            bool absent = ZelHashMapFind(&r->members, &id) == ZelHashMapEnd(&r->members);
            bool added = absent && InsertMember_(r, &member) != NULL;
            ZelMutexUnlock(&r->lock);
            ZelPortalMembershipMemberDestruct(&member);
            if (added)
                dumpMembers(r);
        }
        ZelStringDestruct(&id);
    }
    ZelPortalEntityDestruct(&own);
}

/* ---- results ---- */

int32_t ZelPortalMembershipPropertiesResult_(int32_t result)
{
    switch (result)
    {
    case 200:
    case 1014:
        return ZEL_ROOMSETPROPERTIESRESULT_OK;
    case 1002:
    case 1004:
        return ZEL_ROOMSETPROPERTIESRESULT_MiscLocalError;
    case 1006:
    case 1007:
    case 1013:
    case 1016:
    case 1020:
    case 1021:
    case 1045:
        return ZEL_ROOMSETPROPERTIESRESULT_Unauthorized;
    default:
        return ZEL_ROOMSETPROPERTIESRESULT_MiscRemoteError;
    }
}

/* The same portal codes in the get request's own values. */
static int32_t GetResult_(int32_t result)
{
    switch (ZelPortalMembershipPropertiesResult_(result))
    {
    case ZEL_ROOMSETPROPERTIESRESULT_OK:
        return ZEL_ROOMGETPROPERTIESRESULT_OK;
    case ZEL_ROOMSETPROPERTIESRESULT_MiscLocalError:
        return ZEL_ROOMGETPROPERTIESRESULT_MiscLocalError;
    case ZEL_ROOMSETPROPERTIESRESULT_Unauthorized:
        return ZEL_ROOMGETPROPERTIESRESULT_Unauthorized;
    default:
        return ZEL_ROOMGETPROPERTIESRESULT_MiscRemoteError;
    }
}

/* A client callback from a portal answer: inside the stop guard, never under the lock. */
static void Answer_(Room_* r, ZelSignalingMembershipCallback callback, void* userData, int32_t code,
                    const ZelRoomProperties* properties)
{
    if (callback == NULL || !ZelStopGuardEnter(&r->stopGuard))
        return;
    ZelSignalingMembershipResult result = {code, {properties, NULL, NULL, NULL}};
    callback(ZelPortalMembershipRoomMembershipGetInterface(r), &result, userData);
    ZelStopGuardLeave(&r->stopGuard);
}

/* Takes the pending get request, so that it is answered once. */
static ZelSignalingMembershipCallback TakeGet_(Room_* r, void** userData)
{
    ZelMutexLock(&r->lock);
    ZelSignalingMembershipCallback callback = r->getPropertiesCallback;
    *userData = r->getPropertiesUserData;
    r->getPropertiesCallback = NULL;
    r->getPropertiesUserData = NULL;
    ZelMutexUnlock(&r->lock);
    return callback;
}

static void FailGet_(Room_* r, int32_t portalResult)
{
    void* userData;
    ZelSignalingMembershipCallback callback = TakeGet_(r, &userData);
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Room properties of %s not read: %d",
            ZelStringCStr(&r->roomId), portalResult);
    Answer_(r, callback, userData, GetResult_(portalResult), NULL);
}

static Room_* Find_(ZelPortalMembership* owner, const char* roomId)
{
    if (roomId == NULL)
        return NULL;
    ZelString key;
    if (ZelStringConstructCStr(&key, roomId, owner->allocator) == NULL)
        return NULL;
    Room_* r = ZelPortalMembershipFindRoomMembership_(owner, &key);
    ZelStringDestruct(&key);
    return r;
}

static Room_* FindByEntity_(ZelPortalMembership* owner, const ZelPortalEntity* entity)
{
    return entity != NULL ? ZelPortalMembershipFindRoomMembership_(owner, &entity->entityID) : NULL;
}

/* ---- owner test ---- */

static bool Owns_(Room_* r)
{
    /* Copied under the owner's lock first: the two locks are never held together. */
    ZelString own;
    ZelMutexLock(&r->owner->lock);
    bool copied = ZelStringConstructCopy(&own, &r->owner->ownEntity.entityID) != NULL;
    ZelMutexUnlock(&r->owner->lock);
    if (!copied)
        return false;
    ZelMutexLock(&r->lock);
    bool owns = ZelStringLength(&r->roomEntity.ownerID) > 0 && ZelStringEqual(&r->roomEntity.ownerID, &own);
    ZelMutexUnlock(&r->lock);
    ZelStringDestruct(&own);
    return owns;
}

/* ---- set properties ---- */

/* The command completions: each marks the members and answers the stored set request. */
static void Completed_(ZelPortalMembership* owner, const char* conferenceId, const char* participantId,
                       int media, ZelBool muted, int32_t result)
{
    Room_* r = Find_(owner, conferenceId);
    if (r == NULL)
        return;
    ZelMutexLock(&r->lock);
    for (MemberNode_* n = ZelHashMapBegin(&r->members); n != ZelHashMapEnd(&r->members); n = n->next)
    {
        ZelPortalMembershipMember* m = &n->element.value;
        if (participantId != NULL && strcmp(ZelStringCStr(&m->participantId), participantId) != 0)
            continue;
        (media == MIC_ ? m->audioMuted : m->videoMuted) = muted;
    }
    ZelSignalingMembershipCallback callback = r->setPropertiesCallback;
    void* userData = r->setPropertiesUserData;
    ZelMutexUnlock(&r->lock);
    Answer_(r, callback, userData, ZelPortalMembershipPropertiesResult_(result), NULL);
    ZelPortalMembershipRoomMembershipRelease(r);
}

#define ENTERED_(userData)                                                                                   \
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));                             \
    if (!in.entered)                                                                                         \
        return;

static void OnAllAudio_(ZelPortalSession*, const char* conferenceId, int32_t muteState, int32_t result,
                        void* userData)
{
    ENTERED_(userData)
    Completed_(in.membership, conferenceId, NULL, MIC_, muteState != 0, result);
}

static void OnAllVideo_(ZelPortalSession*, const char* conferenceId, int32_t muteState, int32_t result,
                        void* userData)
{
    ENTERED_(userData)
    Completed_(in.membership, conferenceId, NULL, CAMERA_, muteState != 0, result);
}

static void OnAudioMuted_(ZelPortalSession*, const char* conferenceId, const char* participantId,
                          int32_t result, void* userData)
{
    ENTERED_(userData)
    Completed_(in.membership, conferenceId, participantId != NULL ? participantId : "", MIC_, ZEL_TRUE,
               result);
}

static void OnAudioUnmuted_(ZelPortalSession*, const char* conferenceId, const char* participantId,
                            int32_t result, void* userData)
{
    ENTERED_(userData)
    Completed_(in.membership, conferenceId, participantId != NULL ? participantId : "", MIC_, ZEL_FALSE,
               result);
}

static void OnVideoStopped_(ZelPortalSession*, const char* conferenceId, const char* participantId,
                            int32_t result, void* userData)
{
    ENTERED_(userData)
    Completed_(in.membership, conferenceId, participantId != NULL ? participantId : "", CAMERA_, ZEL_TRUE,
               result);
}

static void OnVideoStarted_(ZelPortalSession*, const char* conferenceId, const char* participantId,
                            int32_t result, void* userData)
{
    ENTERED_(userData)
    Completed_(in.membership, conferenceId, participantId != NULL ? participantId : "", CAMERA_, ZEL_FALSE,
               result);
}

enum
{
    NONE_SENT_ = -1,
    ALL_UNMUTED_ = 0,
    ALL_MUTED_ = 1
};

/* Sends the default mode of one medium when it changed; what was sent. */
static int SendDefault_(Room_* r, const char* roomId, int media, int32_t current, int32_t wanted)
{
    if (wanted == current)
        return NONE_SENT_;
    int32_t mute;
    if (wanted == ZEL_SOURCECONTROLMODE_AlwaysOff)
        mute = 1;
    else if (wanted == ZEL_SOURCECONTROLMODE_AlwaysOn || wanted == ZEL_SOURCECONTROLMODE_Default)
        mute = 0;
    else
        return NONE_SENT_;
    if (media == MIC_)
        ZelPortalSessionMuteAudioServerAll(Session_(r), roomId, mute, OnAllAudio_);
    else
        ZelPortalSessionMuteVideoServerAll(Session_(r), roomId, mute, OnAllVideo_);
    return mute ? ALL_MUTED_ : ALL_UNMUTED_;
}

static void UsersWithMode_(const ZelRoomProfiles* profiles, int media, int32_t mode,
                           ZelVector<ZelString>* users)
{
    for (const ZelHashMapNode<ZelString, ZelRoomParticipantProfile>* n =
             ZelHashMapBegin(&profiles->participantProfiles);
         n != ZelHashMapEnd(&profiles->participantProfiles); n = n->next)
        if (n->element.value.profile.sourceModes.modes[media] == mode)
            ZelVectorPushBack(users, &n->element.key);
}

static void ZelPortalMembershipApplyParticipantModes_(Room_* r, const char* roomId,
                                                      const ZelVector<ZelString>* userIds, int media,
                                                      ZelBool mute, ZelBool conditional)
{
    for (const ZelString* id = userIds->begin; id != userIds->end; ++id)
    {
        ZelString participant;
        ZelMutexLock(&r->lock);
        MemberNode_* n = ZelHashMapFind(&r->members, id);
        bool send = n != ZelHashMapEnd(&r->members);
        if (send && conditional)
        {
            /* Each medium keeps its own mark: with the microphone's mark a camera change would
               overwrite it and a start video would go only to members whose audio is muted. */
            ZelBool& marked = media == MIC_ ? n->element.value.audioMuted : n->element.value.videoMuted;
            marked = mute || marked;
            send = marked;
        }
        send = send && ZelStringConstructCopy(&participant, &n->element.value.participantId) != NULL;
        ZelMutexUnlock(&r->lock);
        if (!send)
            continue;
        const char* pid = ZelStringCStr(&participant);
        if (media == MIC_ && mute)
            ZelPortalSessionMuteAudio(Session_(r), roomId, pid, OnAudioMuted_);
        else if (media == MIC_)
            ZelPortalSessionUnmuteAudio(Session_(r), roomId, pid, OnAudioUnmuted_);
        else if (media == CAMERA_ && mute)
            ZelPortalSessionStopVideo(Session_(r), roomId, pid, OnVideoStopped_);
        else if (media == CAMERA_)
            ZelPortalSessionStartVideo(Session_(r), roomId, pid, OnVideoStarted_);
        ZelStringDestruct(&participant);
    }
}

/* The participants of one medium after its default was (or was not) sent. */
static void SendParticipants_(Room_* r, const char* roomId, const ZelRoomProfiles* profiles, int media,
                              int sent)
{
    ZelVector<ZelString> on, off;
    ZelVectorConstructEmpty(&on, r->allocator);
    ZelVectorConstructEmpty(&off, r->allocator);
    UsersWithMode_(profiles, media, ZEL_SOURCECONTROLMODE_AlwaysOn, &on);
    UsersWithMode_(profiles, media, ZEL_SOURCECONTROLMODE_AlwaysOff, &off);
    if (sent == ALL_MUTED_)
        ZelPortalMembershipApplyParticipantModes_(r, roomId, &on, media, ZEL_FALSE, ZEL_FALSE);
    else if (sent == ALL_UNMUTED_)
        ZelPortalMembershipApplyParticipantModes_(r, roomId, &off, media, ZEL_TRUE, ZEL_FALSE);
    else
    {
        ZelPortalMembershipApplyParticipantModes_(r, roomId, &on, media, ZEL_FALSE, ZEL_TRUE);
        ZelPortalMembershipApplyParticipantModes_(r, roomId, &off, media, ZEL_TRUE, ZEL_TRUE);
    }
    ZelVectorDestruct(&off);
    ZelVectorDestruct(&on);
}

ZelBool ZelPortalMembershipRoomMembershipSetProperties(ZelSignalingMembership* handle,
                                                       const ZelRoomProperties* properties,
                                                       ZelSignalingMembershipCallback callback,
                                                       void* userData)
{
    Room_* r = Room_Of_(handle);
    ZelMutexLock(&r->lock);
    bool stopped = r->state == ZEL_PORTALROOM_Stopped;
    ZelMutexUnlock(&r->lock);
    if (stopped || properties == NULL)
        return ZEL_FALSE;
    ZelSignalingMembershipResult result = {ZEL_ROOMSETPROPERTIESRESULT_Unauthorized, {}};
    if (!Owns_(r))
    {
        if (callback != NULL)
            callback(handle, &result, userData);
        return ZEL_FALSE;
    }
    if (!ZelRoomPropertiesIsSet(properties, ZEL_ROOMPROPERTIES_PROFILES))
    {
        result.code = ZEL_ROOMSETPROPERTIESRESULT_OK;
        if (callback != NULL)
            callback(handle, &result, userData);
        return ZEL_TRUE;
    }
    ZelString roomId;
    ZelMutexLock(&r->lock);
    r->setPropertiesCallback = callback;
    r->setPropertiesUserData = userData;
    const ZelControlModes current = r->roomProperties.profiles.defaultProfile.sourceModes;
    bool copied = ZelStringConstructCopy(&roomId, &r->roomEntity.entityID) != NULL;
    ZelMutexUnlock(&r->lock);
    if (!copied)
        return ZEL_FALSE;
    const ZelControlModes& wanted = properties->profiles.defaultProfile.sourceModes;
    const char* id = ZelStringCStr(&roomId);
    int mic = SendDefault_(r, id, MIC_, current.modes[MIC_], wanted.modes[MIC_]);
    int camera = SendDefault_(r, id, CAMERA_, current.modes[CAMERA_], wanted.modes[CAMERA_]);
    SendParticipants_(r, id, &properties->profiles, MIC_, mic);
    SendParticipants_(r, id, &properties->profiles, CAMERA_, camera);
    ZelStringDestruct(&roomId);
    ZelMutexLock(&r->lock);
    ZelRoomPropertiesAssign(&r->roomProperties, properties);
    ZelMutexUnlock(&r->lock);
    return ZEL_TRUE;
}

/* ---- get properties ---- */

static void ZelPortalMembershipDeliverProperties_(Room_* r)
{
    ZelRoomProperties built;
    if (ZelRoomPropertiesConstruct(&built, r->allocator) == NULL)
        return;
    ZelRoomProfiles profiles;
    bool ok = ZelRoomProfilesConstruct(&profiles, r->allocator) != NULL;
    ZelMutexLock(&r->lock);
    if (r->getPropertiesCallback == NULL || !ok)
    {
        ZelMutexUnlock(&r->lock);
        if (ok)
            ZelRoomProfilesDestruct(&profiles);
        ZelRoomPropertiesDestruct(&built);
        return;
    }
    const ZelPortalEntity* e = &r->roomEntity;
    ZelString language, owner;
    ZelStringConstructCStr(&language, ZelPortalMembershipLanguageName_(e->language), r->allocator);
    ZelStringConstructCStr(&owner, "User_", r->allocator);
    ZelStringAppend(&owner, &e->ownerID);
    ZelRoomPropertiesSetName(&built, &e->displayName);
    ZelRoomPropertiesSetDescription(&built, &e->description);
    ZelRoomPropertiesSetLanguage(&built, &language);
    ZelRoomPropertiesSetMembersOnly(&built, ZEL_FALSE);
    ZelRoomPropertiesSetPublic(&built, e->isLocked);
    ZelRoomPropertiesSetPasswordProtected(&built, e->hasPIN);
    ZelRoomPropertiesSetMaxHistoryFetch(&built, 0);
    ZelRoomPropertiesSetType(&built, (ZelRoomType)3);
    ZelHashMapEntry<ZelString, ZelRoomClearance> ownerEntry = {owner, ZEL_ROOMCLEARANCE_OWNER};
    if (ZelHashMapInsert(&built.clearances, &ownerEntry).first != NULL)
        ZelBitVectorSet(&built.presentFields, ZEL_ROOMPROPERTIES_CLEARANCES);
    profiles.defaultProfile.sourceModes = r->roomProperties.profiles.defaultProfile.sourceModes;
    profiles.defaultProfile.chatMode = r->roomProperties.profiles.defaultProfile.chatMode;
    for (MemberNode_* n = ZelHashMapBegin(&r->members); n != ZelHashMapEnd(&r->members); n = n->next)
    {
        const ZelPortalMembershipMember* m = &n->element.value;
        if (!m->audioMuted && !m->videoMuted)
            continue;
        ZelHashMapEntry<ZelString, ZelRoomParticipantProfile> entry;
        entry.key = m->id;
        entry.value.userId = m->id;
        ZelControlModesConstructDefault(&entry.value.profile.sourceModes);
        entry.value.profile.sourceModes.modes[MIC_] =
            m->audioMuted ? ZEL_SOURCECONTROLMODE_AlwaysOff : ZEL_SOURCECONTROLMODE_Default;
        entry.value.profile.sourceModes.modes[CAMERA_] =
            m->videoMuted ? ZEL_SOURCECONTROLMODE_AlwaysOff : ZEL_SOURCECONTROLMODE_Default;
        entry.value.profile.chatMode = ZEL_CHATCONTROLMODE_Default;
        entry.value.profile.allocator = r->allocator;
        /* The entry only borrows the member's strings: the map stores copies. */
        ZelHashMapInsert(&profiles.participantProfiles, &entry);
    }
    ZelRoomPropertiesSetProfiles(&built, &profiles);
    ZelRoomPropertiesAssign(&r->roomProperties, &built);
    ZelSignalingMembershipCallback callback = r->getPropertiesCallback;
    void* userData = r->getPropertiesUserData;
    r->getPropertiesCallback = NULL;
    r->getPropertiesUserData = NULL;
    ZelMutexUnlock(&r->lock);
    Answer_(r, callback, userData, ZEL_ROOMGETPROPERTIESRESULT_OK, &built);
    ZelStringDestruct(&owner);
    ZelStringDestruct(&language);
    ZelRoomProfilesDestruct(&profiles);
    ZelRoomPropertiesDestruct(&built);
}

ZelBool ZelPortalMembershipRoomMembershipGetProperties(ZelSignalingMembership* handle,
                                                       ZelSignalingMembershipCallback callback,
                                                       void* userData)
{
    Room_* r = Room_Of_(handle);
    ZelPortalEntity entity;
    ZelMutexLock(&r->lock);
    bool stopped = r->state == ZEL_PORTALROOM_Stopped;
    if (!stopped)
    {
        r->getPropertiesCallback = callback;
        r->getPropertiesUserData = userData;
    }
    bool copied = !stopped && ZelPortalEntityConstructCopy(&entity, &r->roomEntity) != NULL;
    ZelMutexUnlock(&r->lock);
    if (!copied)
        return ZEL_FALSE;
    ZelBool posted = ZelPortalSessionGetEntity(Session_(r), &entity, ZelPortalMembershipOnRoomEntity_);
    ZelPortalEntityDestruct(&entity);
    return posted;
}

void ZelPortalMembershipOnRoomEntity_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                      int32_t result, void* userData)
{
    ENTERED_(userData)
    Room_* r = FindByEntity_(in.membership, entity);
    if (r == NULL)
        return;
    if (result != 200)
    {
        /* A failed lookup still answers the waiting client. */
        FailGet_(r, result);
        ZelPortalMembershipRoomMembershipRelease(r);
        return;
    }
    ZelMutexLock(&r->lock);
    ZelPortalEntityAssign(&r->roomEntity, entity);
    r->roomEntityValid = ZEL_TRUE;
    ZelMutexUnlock(&r->lock);
    if (Owns_(r))
    {
        if (!ZelPortalSessionGetLectureModeParticipants(session, entity, "", 0,
                                                        ZelPortalMembershipOnLectureParticipants_))
            FailGet_(r, 1011);
    }
    else
    {
        ZelPortalMembershipAddOwnMember_(r);
        ZelPortalMembershipDeliverProperties_(r);
    }
    ZelPortalMembershipRoomMembershipRelease(r);
}

void ZelPortalMembershipOnLectureParticipants_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                               const char*, uint32_t total, int32_t start,
                                               const ZelVector_ZelPortalEntity* entities, int32_t,
                                               void* userData)
{
    ENTERED_(userData)
    Room_* r = FindByEntity_(in.membership, entity);
    if (r == NULL)
        return;
    /* A failed page brings no participants: the properties still go out, without their marks. */
    const uint32_t count = entities != NULL ? (uint32_t)ZelVectorSize(entities) : 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const ZelPortalEntity* p = &entities->begin[i];
        ZelString id;
        bool guest = strcmp(ZelStringCStr(&p->entityID), "0") == 0;
        if (ZelStringConstructCStr(&id, guest ? "Guest_" : "User_", r->allocator) == NULL)
            continue;
        ZelStringAppend(&id, guest ? &p->participantID : &p->entityID);
        ZelPortalMembershipMember member;
        if (ZelPortalMembershipMemberConstruct(&member, ZelStringCStr(&id), ZelStringCStr(&p->displayName),
                                               "", ZelStringCStr(&p->participantID), r->allocator) != NULL)
        {
            member.audioMuted = !p->audio;
            member.videoMuted = !p->video;
            ZelMutexLock(&r->lock);
            InsertMember_(r, &member);
            ZelMutexUnlock(&r->lock);
            ZelPortalMembershipMemberDestruct(&member);
        }
        ZelStringDestruct(&id);
    }
    dumpMembers(r);
    const int32_t next = start + (int32_t)count;
    if (count > 0 && (uint32_t)next < total)
    {
        if (!ZelPortalSessionGetLectureModeParticipants(session, entity, "", next,
                                                        ZelPortalMembershipOnLectureParticipants_))
            FailGet_(r, 1011);
    }
    else
        ZelPortalMembershipDeliverProperties_(r);
    ZelPortalMembershipRoomMembershipRelease(r);
}

void ZelPortalMembershipOnModerationRefresh_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                             const char* query, uint32_t total, int32_t start,
                                             const ZelVector_ZelPortalEntity* entities, int32_t result,
                                             void* userData)
{
    ENTERED_(userData)
    Room_* r = FindByEntity_(in.membership, entity);
    if (r == NULL)
        return;
    const char* wanted = query != NULL ? query : "";
    const ZelPortalEntity* found = NULL;
    if (result == 200 && entities != NULL)
        for (const ZelPortalEntity* p = entities->begin; p != entities->end && found == NULL; ++p)
            if (strcmp(ZelStringCStr(&p->participantID), wanted) == 0)
                found = p;
    if (found != NULL)
    {
        ZelMutexLock(&r->lock);
        for (MemberNode_* n = ZelHashMapBegin(&r->members); n != ZelHashMapEnd(&r->members); n = n->next)
            if (strcmp(ZelStringCStr(&n->element.value.participantId), wanted) == 0)
            {
                n->element.value.audioMuted = !found->audio;
                n->element.value.videoMuted = !found->video;
                break;
            }
        ZelMutexUnlock(&r->lock);
    }
    else if (entities != NULL && ZelVectorSize(entities) > 0 &&
             (uint32_t)start + ZelVectorSize(entities) < total)
        ZelPortalSessionGetLectureModeParticipants(session, entity, "",
                                                   start + (int32_t)ZelVectorSize(entities),
                                                   ZelPortalMembershipOnLectureParticipants_);
    ZelPortalMembershipRoomMembershipRelease(r);
}

/* ---- the portal's own media control ---- */

void ZelPortalMembershipOnMediaControl_(ZelPortalSession* session, int32_t command, int32_t mediaType,
                                        void* userData)
{
    ENTERED_(userData)
    ZelPortalSessionRecord* s = session != NULL ? session->session : NULL;
    if (s == NULL)
        return;
    ZelString roomId;
    ZelMutexLock(&s->lock);
    bool copied = ZelStringConstructCopy(&roomId, &s->joinEntity.entityID) != NULL;
    ZelMutexUnlock(&s->lock);
    if (!copied)
        return;
    Room_* r = ZelPortalMembershipFindRoomMembership_(in.membership, &roomId);
    ZelStringDestruct(&roomId);
    if (r == NULL)
        return;
    const int media = mediaType == 1 ? MIC_ : CAMERA_;
    ZelString own;
    if ((command == 1 || command == 2) && OwnUserId_(in.membership, &own))
    {
        ZelMutexLock(&r->lock);
        ZelRoomProfiles* profiles = &r->roomProperties.profiles;
        const bool defaultOff =
            profiles->defaultProfile.sourceModes.modes[media] == ZEL_SOURCECONTROLMODE_AlwaysOff;
        if (command == 1 ? !defaultOff : defaultOff)
        {
            ZelHashMapEntry<ZelString, ZelRoomParticipantProfile> entry;
            entry.key = own;
            entry.value.userId = own;
            ZelControlModesConstructDefault(&entry.value.profile.sourceModes);
            entry.value.profile.chatMode = ZEL_CHATCONTROLMODE_Default;
            entry.value.profile.allocator = r->allocator;
            ZelHashMapNode<ZelString, ZelRoomParticipantProfile>* n =
                ZelHashMapInsert(&profiles->participantProfiles, &entry).first;
            if (n != NULL)
            {
                n->element.value.profile.sourceModes.modes[media] =
                    command == 1 ? ZEL_SOURCECONTROLMODE_AlwaysOff : ZEL_SOURCECONTROLMODE_AlwaysOn;
                ZelBitVectorSet(&r->roomProperties.presentFields, ZEL_ROOMPROPERTIES_PROFILES);
            }
        }
        ZelMutexUnlock(&r->lock);
        ZelStringDestruct(&own);
    }
    if (ZelStopGuardEnter(&r->stopGuard))
    {
        /* The listener hears a copy: the room's own may change under its lock meanwhile. */
        ZelRoomProperties properties;
        ZelMutexLock(&r->lock);
        ZelSignalingMembershipListener* listener = r->listener;
        bool copied = ZelRoomPropertiesConstructCopy(&properties, &r->roomProperties) != NULL;
        ZelMutexUnlock(&r->lock);
        if (listener != NULL && copied)
            listener->table->PropertiesChanged(listener, ZelPortalMembershipRoomMembershipGetInterface(r),
                                               &properties);
        if (copied)
            ZelRoomPropertiesDestruct(&properties);
        ZelStopGuardLeave(&r->stopGuard);
    }
    ZelPortalMembershipRoomMembershipRelease(r);
}
