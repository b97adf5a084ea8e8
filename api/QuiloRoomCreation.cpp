#include "api/QuiloClientLog.h"
#include "api/QuiloCVector.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTime.h"
#include "model/room/ZelRoomClearances.h"

#include <limits.h>
#include <string.h>

#include <mutex>
#include <new>

/* One creation waiting for the conference service or for its conversation search. */
struct QuiloUserProvisionalRoomInfo
{
    ZelWeakPtr user;
    ZelString roomId; /* empty while unknown */
    ZelString createToken;
    QuiloUserOnRoomCreated onRoomCreated;
    ZelVector<ZelString> members;
    uint8_t hasMembers;
    int64_t earliestCreationTime;
    ZelString chosenId; /* the conversation search's pick so far */
    ZelAllocator* allocator;
};

namespace
{

QuiloUserImpl* Impl_(const QuiloUser* user)
{
    return user != NULL ? static_cast<QuiloUserImpl*>(user->object) : NULL;
}

QuiloUserProvisionalRoomInfo* NewInfo_(QuiloUserImpl* impl, const char* roomId, const ZelString* token,
                                       QuiloUserOnRoomCreated onRoomCreated, const ZelVector<ZelString>* members)
{
    void* memory = ZelAllocatorAllocate(impl->allocator, sizeof(QuiloUserProvisionalRoomInfo));
    if (memory == NULL)
        return NULL;
    QuiloUserProvisionalRoomInfo* info = new (memory) QuiloUserProvisionalRoomInfo;
    info->allocator = impl->allocator;
    ZelVectorConstructDefault(&info->members, impl->allocator);
    bool ok = ZelStringConstructCStr(&info->roomId, roomId != NULL ? roomId : "", impl->allocator) != NULL;
    if (ok && ZelStringConstructCopy(&info->createToken, token) == NULL)
    {
        ZelStringDestruct(&info->roomId);
        ok = false;
    }
    if (ok && ZelStringConstructDefault(&info->chosenId, impl->allocator) == NULL)
    {
        ZelStringDestruct(&info->createToken);
        ZelStringDestruct(&info->roomId);
        ok = false;
    }
    if (ok && members != NULL && ZelVectorAssign(&info->members, members) == NULL)
    {
        ZelStringDestruct(&info->chosenId);
        ZelStringDestruct(&info->createToken);
        ZelStringDestruct(&info->roomId);
        ok = false;
    }
    if (!ok)
    {
        ZelVectorDestruct(&info->members);
        info->~QuiloUserProvisionalRoomInfo();
        ZelAllocatorDeallocate(impl->allocator, memory, sizeof(QuiloUserProvisionalRoomInfo));
        return NULL;
    }
    ZelWeakPtrConstructCopy(&info->user, &impl->self);
    info->onRoomCreated = onRoomCreated;
    info->hasMembers = members != NULL;
    info->earliestCreationTime = INT64_MAX;
    return info;
}

void FreeInfo_(QuiloUserProvisionalRoomInfo* info)
{
    ZelAllocator* allocator = info->allocator;
    ZelWeakPtrDestruct(&info->user);
    ZelStringDestruct(&info->chosenId);
    ZelStringDestruct(&info->createToken);
    ZelStringDestruct(&info->roomId);
    ZelVectorDestruct(&info->members);
    info->~QuiloUserProvisionalRoomInfo();
    ZelAllocatorDeallocate(allocator, info, sizeof(QuiloUserProvisionalRoomInfo));
}

/* The given token, or a new one when it is NULL or empty. */
bool TakeToken_(const char* given, ZelString* token, ZelAllocator* allocator)
{
    if (ZelStringConstructDefault(token, allocator) == NULL)
        return false;
    if (given != NULL && given[0] != '\0')
    {
        if (ZelStringAssignCStr(token, given) != NULL)
            return true;
    }
    else if (QuiloUserMakeCreateToken_(token))
        return true;
    ZelStringDestruct(token);
    return false;
}

/* Under the service lock, after the map has changed (a room it let go of is gone by then). */
void StorePendingCreations_(QuiloUserImpl* impl)
{
    std::lock_guard<std::mutex> hold(impl->pendingLock);
    impl->pendingCreations.store((uint32_t)ZelHashMapSize(&impl->createTokenMap));
}

/* Puts (token -> room) into the create-token map; the warning line names the caller's step. */
bool RegisterCreation_(QuiloUserImpl* impl, const ZelString* token, const QuiloRoom* room, const char* duplicateLine,
                       int32_t duplicateLevel)
{
    ZelHashMapEntry<ZelString, QuiloRoom> entry;
    entry.key = *token; /* shallow: the map copies both */
    entry.value = *room;
    ZelMutexHold hold(&impl->serviceLock);
    ZelPair<ZelHashMapNode<ZelString, QuiloRoom>*, ZelBool> inserted = ZelHashMapInsert(&impl->createTokenMap, &entry);
    if (inserted.first == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to construct pending room pair");
        return false;
    }
    if (!inserted.second)
    {
        QUILO_CLIENT_LOG(duplicateLevel, duplicateLine, static_cast<void*>(impl), ZelStringCStr(token));
        return false;
    }
    StorePendingCreations_(impl);
    return true;
}

void ForgetCreation_(QuiloUserImpl* impl, const ZelString* token)
{
    ZelMutexHold hold(&impl->serviceLock);
    ZelHashMapNode<ZelString, QuiloRoom>* node = ZelHashMapFind(&impl->createTokenMap, token);
    if (node != ZelHashMapEnd(&impl->createTokenMap))
        ZelHashMapErase(&impl->createTokenMap, node);
    StorePendingCreations_(impl);
}

/* What the client core would report for a room that already exists. */
void CompleteNow_(QuiloUserImpl* impl, const QuiloRoom* room)
{
    QuiloUserRoomCreatedCallback(&impl->clientUser, QuiloRoomGetClientRoom_(room), 0, &impl->self);
}

void Report_(QuiloUser* user, QuiloUserOnRoomCreated onRoomCreated, QuiloUserRoomCreateResult result,
             const ZelString* token)
{
    if (onRoomCreated != NULL)
        onRoomCreated(user, NULL, result, token);
}

QuiloRoomType RoomTypeFrom_(const ZelRoomProperties* properties, ZelVector<ZelString>* owners)
{
    if (properties == NULL)
        return QUILO_ROOMTYPE_Unknown;
    switch (properties->type)
    {
    case ZEL_ROOMTYPE_CONVERSATION:
        ZelRoomPropertiesGetUsersByClearance(properties, ZEL_ROOMCLEARANCE_OWNER, owners);
        return QUILO_ROOMTYPE_Conversation;
    case ZEL_ROOMTYPE_TOPIC:
        return QUILO_ROOMTYPE_Topic;
    case ZEL_ROOMTYPE_SCHEDULED:
        return QUILO_ROOMTYPE_Scheduled;
    default:
        return QUILO_ROOMTYPE_Unknown;
    }
}

/* The properties of a room asked for by id: its type, then the completion. */
void RoomPropertiesResult_(const ZelRoom* clientRoom, const ZelRoomProperties* properties,
                           ZelRoomGetPropertiesResult result, void* data)
{
    QuiloUserLocked_ locked(data);
    if (locked.impl == NULL)
        return;
    QuiloRoom room;
    const QuiloRoomWeakRef* weak = static_cast<const QuiloRoomWeakRef*>(ZelRoomGetUserData(clientRoom));
    if (weak == NULL || QuiloRoomConstructFromWeak(&room, weak) == NULL)
        return;
    ZelString token;
    if (ZelStringConstructCopy(&token, QuiloRoomGetRequestId_(&room)) != NULL)
    {
        if (result != 0 || properties == NULL)
        {
            ForgetCreation_(locked.impl, &token);
            Report_(&locked.handle, locked.impl->onRoomCreated.load(), QUILO_USERROOMCREATERESULT_MiscLocalError,
                    &token);
        }
        else
        {
            ZelVector<ZelString> owners;
            ZelVectorConstructDefault(&owners, locked.impl->allocator);
            QuiloRoomType type = RoomTypeFrom_(properties, &owners);
            QuiloRoomSetType_(&room, type);
            if (type == QUILO_ROOMTYPE_Conversation)
                QuiloRoomSetUserIds_(&room, &owners);
            ZelVectorDestruct(&owners);
            CompleteNow_(locked.impl, &room);
        }
        ZelStringDestruct(&token);
    }
    QuiloRoomDestruct(&room);
}

const QuiloUserRoomCreateResult kClientResults_[] = {
    QUILO_USERROOMCREATERESULT_OK,           QUILO_USERROOMCREATERESULT_NoResponse,
    QUILO_USERROOMCREATERESULT_Unauthorized, QUILO_USERROOMCREATERESULT_MiscLocalError,
    QUILO_USERROOMCREATERESULT_MiscRemoteError, QUILO_USERROOMCREATERESULT_DuplicateName};

} // namespace

ZelBool QuiloUserMakeCreateToken_(ZelString* token)
{
    uint8_t bytes[15];
    char text[24];
    if (!ZelRandomGetBytes(bytes, sizeof bytes))
        return ZEL_FALSE;
    size_t length = ZelBase64Encode(bytes, sizeof bytes, text, ZEL_FALSE);
    text[length] = '\0';
    return ZelStringAssignCStr(token, text) != NULL;
}

ZelBool QuiloUserRoomsConstruct_(QuiloUserImpl* impl)
{
    ZelVectorConstructDefault(&impl->pendingRooms, impl->allocator);
    impl->pendingCreations.store(0);
    if (ZelHashMapConstruct(&impl->createTokenMap, ZelStringHash, 0, impl->allocator, impl->allocator) == NULL)
        return ZEL_FALSE;
    if (ZelHashMapConstruct(&impl->roomMap, ZelStringHash, 0, impl->allocator, impl->allocator) == NULL)
    {
        ZelHashMapDestruct(&impl->createTokenMap);
        return ZEL_FALSE;
    }
    ZelMutexConstruct(&impl->objectsLock);
    impl->onRoomCreated = NULL;
    return ZEL_TRUE;
}

void QuiloUserRoomsDestruct_(QuiloUserImpl* impl)
{
    for (QuiloUserProvisionalRoomInfo** info = impl->pendingRooms.begin; info != impl->pendingRooms.end; ++info)
        FreeInfo_(*info);
    ZelVectorDestruct(&impl->pendingRooms);
    ZelHashMapDestruct(&impl->createTokenMap);
    ZelHashMapDestruct(&impl->roomMap);
    ZelMutexDestruct(&impl->objectsLock);
}

void QuiloUserReleaseHeld_(ZelSharedPtr* user)
{
    /* Every pending room holds its user, and the user holds it until its creation completes: once
       nothing else holds the user, they would keep each other forever. A hold besides goes only
       while another is still there, decided in one exchange under pendingLock, so that of holds
       letting go together exactly one finds itself the last. */
    if (user->object == NULL)
    {
        ZelSharedPtrDestruct(user);
        return;
    }
    QuiloUserImpl* impl = static_cast<QuiloUserImpl*>(user->object);
    ZelHashMap_QuiloRoom orphans;
    bool built = false;
    {
        ZelMutexHold hold(&impl->serviceLock);
        const size_t pending = ZelHashMapSize(&impl->createTokenMap);
        {
            std::lock_guard<std::mutex> deciding(impl->pendingLock);
            if (ZelSharedPtrReleaseUnlessAtMost(user, (int32_t)(pending + 1)))
                return;
        }
        /* This hold and one per pending room: nobody else can still complete them. */
        built = pending != 0 &&
                ZelHashMapConstruct(&orphans, ZelStringHash, 0, impl->allocator, impl->allocator) != NULL;
        if (built)
        {
            ZelHashMapSwap(&orphans, &impl->createTokenMap);
            StorePendingCreations_(impl);
        }
    }
    /* The rooms go first: their user goes with the last of them or with this hold, off every lock. */
    if (built)
        ZelHashMapDestruct(&orphans);
    ZelSharedPtrDestruct(user);
}

ZelBool QuiloUserCreateRoomWithId(QuiloUser* user, const char* id, const char* createToken,
                                  QuiloUserOnRoomCreated onRoomCreated)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserCreateRoomWithId %p", static_cast<void*>(impl));
    if (impl == NULL)
        return ZEL_FALSE;
    if (impl->state.load() != QUILO_USERSTATE_LoggedIn)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloUserCreateRoomWithId %p not logged in", static_cast<void*>(impl));
        return ZEL_FALSE;
    }
    ZelString token;
    if (!TakeToken_(createToken, &token, impl->allocator))
        return ZEL_FALSE;
    const char* roomId = id != NULL ? id : "";
    impl->onRoomCreated = onRoomCreated;
    ZelMutexLock(&impl->serviceLock);
    if (!impl->servicesReady.load())
    {
        QuiloUserProvisionalRoomInfo* info = NewInfo_(impl, roomId, &token, onRoomCreated, NULL);
        ZelBool kept = ZEL_FALSE;
        if (info == NULL)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to construct provisional room info");
        else if (!(kept = ZelVectorPushBack(&impl->pendingRooms, &info)))
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to add provisional room info to the list");
            FreeInfo_(info);
        }
        ZelMutexUnlock(&impl->serviceLock);
        ZelStringDestruct(&token);
        return kept;
    }
    const bool existing = strchr(roomId, '@') != NULL;
    QuiloRoom room;
    QuiloRoom* built = existing ? QuiloRoomConstructExisting(&room, user, roomId, &token, impl->allocator)
                                : QuiloRoomConstructFromId(&room, user, roomId, &token, impl->allocator);
    bool ok = built != NULL;
    if (!ok)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to create room from uri %s", roomId);
    else
        ok = RegisterCreation_(impl, &token, &room, "QuiloUserGetRoom %p Failed to add room to pending creation map %s",
                               ZEL_LOGLEVEL_ERROR);
    ZelMutexUnlock(&impl->serviceLock);
    if (ok && existing)
        CompleteNow_(impl, &room);
    if (built != NULL)
        QuiloRoomDestruct(&room);
    ZelStringDestruct(&token);
    return ok;
}

void QuiloUserReplayPendingRooms_(QuiloUser* user, QuiloUserImpl* impl, const ZelString* conferenceService)
{
    ZelVector<QuiloUserProvisionalRoomInfo*> pending;
    ZelVectorConstructDefault(&pending, impl->allocator);
    {
        ZelMutexHold hold(&impl->serviceLock);
        ZelVectorSwap(&pending, &impl->pendingRooms);
    }
    for (QuiloUserProvisionalRoomInfo** it = pending.begin; it != pending.end; ++it)
    {
        QuiloUserProvisionalRoomInfo* info = *it;
        ZelString id;
        bool built = ZelStringConstructCopy(&id, &info->roomId) != NULL;
        if (built && strchr(ZelStringCStr(&id), '@') == NULL)
            built = (ZelStringLength(&id) != 0 || ZelStringAssignCStr(&id, "default") != NULL) &&
                    ZelStringAppendChar(&id, '@') != NULL && ZelStringAppend(&id, conferenceService) != NULL;
        /* A request the application was told is under way must end with a report. */
        if (!built || !QuiloUserCreateRoomWithId(user, ZelStringCStr(&id), ZelStringCStr(&info->createToken),
                                                 info->onRoomCreated))
            Report_(user, info->onRoomCreated, QUILO_USERROOMCREATERESULT_MiscLocalError, &info->createToken);
        if (built)
            ZelStringDestruct(&id);
        FreeInfo_(info);
    }
    ZelVectorDestruct(&pending);
}

ZelBool QuiloUserCreateRoomFromId(QuiloUser* user, const char* id, ZelString* createToken)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserGetRoom %p", static_cast<void*>(impl));
    if (impl == NULL)
        return ZEL_FALSE;
    if (id == NULL || createToken == NULL)
        return ZEL_FALSE;
    if (ZelStringLength(createToken) == 0 && !QuiloUserMakeCreateToken_(createToken))
        return ZEL_FALSE;
    QuiloRoom room;
    if (QuiloRoomConstructExisting(&room, user, id, createToken, impl->allocator) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to create room from uri");
        return ZEL_FALSE;
    }
    const bool registered = RegisterCreation_(
        impl, createToken, &room, "QuiloUserGetRoom %p Failed to add room to pending creation map %s",
        ZEL_LOGLEVEL_WARNING);
    ZelBool sent = registered && ZelRoomGetRoomProperties(QuiloRoomGetClientRoom_(&room),
                                                          RoomPropertiesResult_, &impl->self);
    /* A refused token belongs to the creation already under way with it: only our own entry goes. */
    if (registered && !sent)
        ForgetCreation_(impl, createToken);
    QuiloRoomDestruct(&room);
    return sent;
}

ZelBool QuiloUserCreateTopicRoom(QuiloUser* user, const char* name, const char* description, ZelString* createToken,
                                 QuiloUserOnRoomCreated onRoomCreated)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserCreateTopicRoom %p", static_cast<void*>(impl));
    if (impl == NULL)
        return ZEL_FALSE;
    if (createToken == NULL || (ZelStringLength(createToken) == 0 && !QuiloUserMakeCreateToken_(createToken)))
        return ZEL_FALSE;
    impl->onRoomCreated = onRoomCreated;
    QuiloRoom room;
    if (QuiloRoomConstructTopic(&room, user, name, description, createToken, impl->allocator) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to create schedule room");
        return ZEL_FALSE;
    }
    ZelBool ok = QuiloRoomGetState_(&room) == QUILO_ROOMSTATE_Created ||
                 RegisterCreation_(impl, createToken, &room,
                                   "QuiloUserCreateTopicRoom %p Failed to add room to pending creation map %s",
                                   ZEL_LOGLEVEL_WARNING);
    QuiloRoomDestruct(&room);
    return ok;
}

ZelBool QuiloUserGetConversationRoom(QuiloUser* user, const ZelVector_ZelString* userIds, const char* createToken,
                                     QuiloUserOnRoomCreated onRoomCreated)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserGetConversationRoom %p", static_cast<void*>(impl));
    if (impl == NULL)
        return ZEL_FALSE;
    if (userIds == NULL)
        return ZEL_FALSE;
    /* Refused before anything starts: the callback of the requests under way stays. */
    if (!QuiloUserHasRoomSearchService_(impl))
        return ZEL_FALSE;
    ZelVector<ZelString> members;
    ZelVectorConstructDefault(&members, impl->allocator);
    ZelString self;
    {
        ZelMutexHold hold(&impl->serviceLock);
        if (ZelStringConstructCopy(&self, &impl->id) == NULL)
            return ZEL_FALSE;
    }
    /* The own id goes last, once. */
    bool ok = ZelVectorAssign(&members, QuiloStringVector(userIds)) != NULL;
    for (ZelString* s = members.begin; ok && s != members.end; ++s)
        if (ZelStringEqual(s, &self))
        {
            ZelVectorErase(&members, s);
            break;
        }
    ok = ok && ZelVectorPushBack(&members, &self);
    ZelStringDestruct(&self);
    ZelString token;
    QuiloUserProvisionalRoomInfo* info = NULL;
    if (ok && ZelStringConstructCStr(&token, createToken != NULL ? createToken : "", impl->allocator) != NULL)
    {
        info = NewInfo_(impl, NULL, &token, onRoomCreated, &members);
        ZelStringDestruct(&token);
    }
    ZelBool sent = ZEL_FALSE;
    if (info != NULL)
    {
        impl->onRoomCreated = onRoomCreated;
        sent = QuiloUserSendConversationQuery_(impl, &members, info);
        if (!sent)
            FreeInfo_(info);
    }
    ZelVectorDestruct(&members);
    return sent;
}

namespace
{

void PickRecord_(const ZelString* id, const ZelString* isPublic, int64_t creationTime, void* context)
{
    QuiloUserProvisionalRoomInfo* info = static_cast<QuiloUserProvisionalRoomInfo*>(context);
    if (id == NULL || isPublic == NULL || !ZelStringEqualCStr(isPublic, "0") ||
        creationTime >= info->earliestCreationTime)
        return;
    if (ZelStringAssign(&info->chosenId, id) != NULL)
        info->earliestCreationTime = creationTime;
}

/* Step 5 of the conversation search: the room chosen, or a new one. False when nothing was built
   or registered. */
bool BuildConversationRoom_(QuiloUser* user, QuiloUserImpl* impl, QuiloUserProvisionalRoomInfo* info)
{
    QuiloRoom room;
    if (ZelStringLength(&info->chosenId) != 0)
    {
        if (QuiloRoomConstructExisting(&room, user, ZelStringCStr(&info->chosenId), &info->createToken,
                                       impl->allocator) == NULL)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to create room from id");
            return false;
        }
        QuiloRoomSetType_(&room, QUILO_ROOMTYPE_Conversation);
        QuiloRoomSetUserIds_(&room, &info->members);
        bool ok = RegisterCreation_(impl, &info->createToken, &room,
                                    "QuiloUserRoomConstructQueryCallback %p Failed to add room to pending creation "
                                    "map %s",
                                    ZEL_LOGLEVEL_WARNING);
        if (ok)
            CompleteNow_(impl, &room);
        QuiloRoomDestruct(&room);
        return ok;
    }
    if (QuiloRoomConstructConversation(&room, user, &info->members, &info->createToken, impl->allocator) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Failed to create Conversation room");
        return false;
    }
    bool ok = QuiloRoomGetState_(&room) == QUILO_ROOMSTATE_Created ||
              RegisterCreation_(impl, &info->createToken, &room,
                                "QuiloUserRoomConstructQueryCallback %p Failed to add room to pending creation map %s",
                                ZEL_LOGLEVEL_WARNING);
    QuiloRoomDestruct(&room);
    return ok;
}

} // namespace

void QuiloUserRoomConstructQueryCallback(const ZelSearchRequest*, const ZelSearchResult* result, void* data)
{
    QuiloUserProvisionalRoomInfo* info = static_cast<QuiloUserProvisionalRoomInfo*>(data);
    QuiloUserLocked_ locked(&info->user);
    if (locked.impl == NULL)
        return FreeInfo_(info);
    QuiloUserImpl* impl = locked.impl;
    QuiloUserOnRoomCreated onRoomCreated = impl->onRoomCreated.load();
    QuiloUserRoomCreateResult failure = QUILO_USERROOMCREATERESULT_OK;
    if (result == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloUserRoomConstructQueryCallback %p No Search Results",
                         static_cast<void*>(impl));
        failure = QUILO_USERROOMCREATERESULT_MiscLocalError;
    }
    else
    {
        static const char* const kNames[] = {"QUILO_USERROOMCREATERESULT_OK", "QUILO_USERROOMCREATERESULT_NotFound",
                                             "QUILO_USERROOMCREATERESULT_MiscLocalError",
                                             "QUILO_USERROOMCREATERESULT_MiscRemoteError",
                                             "QUILO_USERROOMCREATERESULT_NoResponse"};
        static const QuiloUserRoomCreateResult kFailures[] = {
            QUILO_USERROOMCREATERESULT_OK, QUILO_USERROOMCREATERESULT_OK, QUILO_USERROOMCREATERESULT_MiscLocalError,
            QUILO_USERROOMCREATERESULT_MiscRemoteError, QUILO_USERROOMCREATERESULT_NoResponse};
        int32_t status = result->status;
        if (status == 0)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloUserRoomConstructQueryCallback %p Status %s Total %zu",
                             static_cast<void*>(impl), kNames[0], static_cast<size_t>(result->total));
        else if (status >= 1 && status <= 4)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloUserRoomConstructQueryCallback %p Status %s",
                             static_cast<void*>(impl), kNames[status]);
        failure = status >= 0 && status <= 4 ? kFailures[status] : QUILO_USERROOMCREATERESULT_MiscLocalError;
    }
    if (failure != QUILO_USERROOMCREATERESULT_OK)
    {
        Report_(&locked.handle, onRoomCreated, failure, &info->createToken);
        return FreeInfo_(info);
    }
    info->earliestCreationTime = static_cast<int64_t>(ZelTimeGetCurrentWallTime());
    QuiloUserEachConversationRecord_(result, PickRecord_, info);
    bool tokened = ZelStringLength(&info->createToken) != 0 || QuiloUserMakeCreateToken_(&info->createToken);
    if (!tokened || !BuildConversationRoom_(&locked.handle, impl, info))
        Report_(&locked.handle, onRoomCreated, QUILO_USERROOMCREATERESULT_MiscLocalError, &info->createToken);
    FreeInfo_(info);
}

void QuiloUserRoomCreatedCallback(ZelClientUser*, const ZelRoom* clientRoom, int32_t result, void* userData)
{
    QuiloUserLocked_ locked(userData);
    if (locked.impl == NULL || clientRoom == NULL)
        return;
    QuiloUserImpl* impl = locked.impl;
    const ZelString* clientId = ZelRoomGetId(clientRoom);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserRoomCreatedCallback %p %s", static_cast<void*>(impl),
                     clientId != NULL ? ZelStringCStr(clientId) : "");
    QuiloRoom room;
    const QuiloRoomWeakRef* weak = static_cast<const QuiloRoomWeakRef*>(ZelRoomGetUserData(clientRoom));
    if (weak == NULL || QuiloRoomConstructFromWeak(&room, weak) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloUserRoomCreatedCallback on User %p  - Invalid QuiloRoom Handle %p",
                         static_cast<void*>(impl), static_cast<const void*>(weak));
        return;
    }
    if (result == 0)
    {
        QuiloRoomSetState_(&room, QUILO_ROOMSTATE_Created);
        ZelString id;
        if (ZelStringConstructCStr(&id, clientId != NULL ? ZelStringCStr(clientId) : ZelStringCStr(QuiloRoomGetId(&room)),
                                   impl->allocator) != NULL)
        {
            QuiloUserAddRoom_(&locked.handle, &room, &id);
            ZelStringDestruct(&id);
        }
    }
    ZelString token;
    if (ZelStringConstructCopy(&token, QuiloRoomGetRequestId_(&room)) != NULL)
    {
        ForgetCreation_(impl, &token);
        QuiloUserOnRoomCreated onRoomCreated = impl->onRoomCreated.load();
        if (onRoomCreated != NULL && result >= 0 && result <= 5)
            onRoomCreated(&locked.handle, result == 0 ? &room : NULL, kClientResults_[result], &token);
        ZelStringDestruct(&token);
    }
    QuiloRoomDestruct(&room);
}

void QuiloUserAddRoom_(QuiloUser* user, QuiloRoom* room, const ZelString* roomId)
{
    QuiloUserImpl* impl = Impl_(user);
    {
        ZelHashMapEntry<ZelString, QuiloRoomWeakRef> entry;
        entry.key = *roomId;
        entry.value = *QuiloRoomGetWeakReference(room);
        ZelMutexHold hold(&impl->objectsLock);
        ZelPair<ZelHashMapNode<ZelString, QuiloRoomWeakRef>*, ZelBool> inserted =
            ZelHashMapInsert(&impl->roomMap, &entry);
        if (inserted.first != NULL && !inserted.second)
            QuiloRoomWeakRefAssign(&inserted.first->element.value, QuiloRoomGetWeakReference(room));
    }
    ZelWeakPtr weak;
    ZelSharedPtr plain;
    ZelSharedPtrConstructDefault(&plain);
    ZelSharedPtrAssignFromQuiloRoom(&plain, room);
    if (ZelWeakPtrConstructFromSharedPtr(&weak, &plain) != NULL)
    {
        QuiloEndpointOnRoomAdded(&impl->endpoint, &weak);
        ZelWeakPtrDestruct(&weak);
    }
    ZelSharedPtrDestruct(&plain);
}

void QuiloUserRemoveRoom_(QuiloUser* user, const QuiloRoomImpl* room, const ZelString* roomId)
{
    if (user == NULL || user->object == NULL)
        return;
    QuiloUserImpl* impl = Impl_(user);
    ZelMutexHold hold(&impl->objectsLock);
    ZelHashMapNode<ZelString, QuiloRoomWeakRef>* node = ZelHashMapFind(&impl->roomMap, roomId);
    if (node != ZelHashMapEnd(&impl->roomMap) && node->element.value.implementation == room)
        ZelHashMapErase(&impl->roomMap, node);
}

ZelBool QuiloUserGetRooms_(QuiloUser* user, ZelVector_QuiloRoom* rooms)
{
    QuiloUserImpl* impl = Impl_(user);
    ZelMutexHold hold(&impl->objectsLock);
    for (ZelHashMapNode<ZelString, QuiloRoomWeakRef>* n = ZelHashMapBegin(&impl->roomMap);
         n != ZelHashMapEnd(&impl->roomMap); n = n->next)
    {
        QuiloRoom room;
        if (QuiloRoomConstructFromWeak(&room, &n->element.value) == NULL)
            continue;
        ZelVectorPushBack(rooms, &room);
        QuiloRoomDestruct(&room);
    }
    return ZEL_TRUE;
}

void QuiloUserInviteToRoomCallback(ZelClientUser*, const ZelRoom* clientRoom, const ZelRoomProperties* properties,
                                   const ZelContact* inviter, const char* text, void* userData)
{
    QuiloUserLocked_ locked(userData);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL || clientRoom == NULL)
        return;
    QuiloRoom room;
    if (QuiloRoomConstructFromInvite(&room, clientRoom, &locked.handle, impl->allocator) == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserInviteToRoomCallback %p", static_cast<void*>(impl));
    ZelVector<ZelString> owners;
    ZelVectorConstructDefault(&owners, impl->allocator);
    QuiloRoomType type = RoomTypeFrom_(properties, &owners);
    QuiloRoomSetType_(&room, type);
    if (type == QUILO_ROOMTYPE_Conversation)
        QuiloRoomSetUserIds_(&room, &owners);
    ZelVectorDestruct(&owners);
    if (ZelCallbackGuardEnter(&impl->roomGuard))
    {
        if (impl->onRoomCreatedByInvite != NULL)
        {
            QuiloContact contact;
            bool built =
                inviter != NULL && QuiloContactConstructFromZelContact(&contact, inviter, impl->allocator) != NULL;
            impl->onRoomCreatedByInvite(&locked.handle, &room, built ? &contact : NULL, text != NULL ? text : "");
            if (built)
                QuiloContactDestruct(&contact);
        }
        ZelCallbackGuardLeave(&impl->roomGuard);
    }
    /* The user keeps no reference: a room nobody took goes here. */
    QuiloRoomDestruct(&room);
}
