#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"
#include "api/QuiloTransport.h"
#include "api/QuiloUser.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "model/room/ZelRoomClearances.h"
#include "model/source/ZelFeccCommand.h"

#include <new>
#include <string>

static const char* const kStateNames_[] = {
    "QUILO_ROOMSTATE_Creating",           "QUILO_ROOMSTATE_Created",
    "QUILO_ROOMSTATE_Entering",           "QUILO_ROOMSTATE_Entered",
    "QUILO_ROOMSTATE_MediaRouteAcquiring", "QUILO_ROOMSTATE_MediaRouteAcquired",
    "QUILO_ROOMSTATE_MediaEnabling",      "QUILO_ROOMSTATE_MediaEnabled",
    "QUILO_ROOMSTATE_MediaDisabling",     "QUILO_ROOMSTATE_MediaDisabled",
    "QUILO_ROOMSTATE_Exiting",            "QUILO_ROOMSTATE_Exited"};

/* Client enter-failed reasons 0 to 8, in order. */
static const struct
{
    QuiloRoomEnterResult result;
    const char* line;
} kEnterFailed_[] = {
    {QUILO_ROOMENTERRESULT_Cancelled, "QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_Cancelled %p %s"},
    {QUILO_ROOMENTERRESULT_NoResponse, "QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_NoResponse %p %s"},
    {QUILO_ROOMENTERRESULT_InvalidPassword,
     "QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_InvalidPassword %p %s"},
    {QUILO_ROOMENTERRESULT_UnknownRoom, "QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_UnknownRoom %p %s"},
    {QUILO_ROOMENTERRESULT_RoomFull, "QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_RoomFull %p %s"},
    {QUILO_ROOMENTERRESULT_NotMember, "QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_NotMember %p %s"},
    {QUILO_ROOMENTERRESULT_Banned, "QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_Banned %p %s"},
    {QUILO_ROOMENTERRESULT_MiscLocalError,
     "QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_MiscLocalEroor %p %s"},
    {QUILO_ROOMENTERRESULT_MiscRemoteError,
     "QuiloRoomOnEnterFailedCallback QUILO_ROOMENTERRESULT_MiscRemoteError %p %s"},
};

/* Client exit reasons 0 to 6, in order. */
static const struct
{
    QuiloRoomExitReason reason;
    const char* line;
} kExited_[] = {
    {QUILO_ROOMEXITREASON_Left, "QuiloRoomOnExitedCallback QUILO_ROOMEXITREASON_Left %p %s"},
    {QUILO_ROOMEXITREASON_NoResponse, "QuiloRoomOnExitedCallback QUILO_ROOMEXITREASON_NoResponse %p %s"},
    {QUILO_ROOMEXITREASON_ProtocolViolation, "QuiloRoomOnExitedCallback QUILO_ROOMEXITREASON_ProtocolViolation %p %s"},
    {QUILO_ROOMEXITREASON_Booted, "QuiloRoomOnExitedCallback QUILO_ROOMEXITREASON_Booted %p %s"},
    {QUILO_ROOMEXITREASON_ShuttingDown, "QuiloRoomOnExitedCallback QUILO_ROOMEXITREASON_ShuttingDown %p %s"},
    {QUILO_ROOMEXITREASON_MiscLocalError, "QuiloRoomOnExitedCallback QUILO_ROOMEXITREASON_MiscLocalError %p %s"},
    {QUILO_ROOMEXITREASON_MiscRemoteError, "QuiloRoomOnExitedCallback QUILO_ROOMEXITREASON_MiscRemoteError %p %s"},
};

static QuiloRoomImpl* Impl_(const QuiloRoom* room)
{
    return room != NULL ? room->implementation : NULL;
}

/* The id cache as text; copied under the state lock because the cache may be filled meanwhile. */
static std::string Id_(QuiloRoomImpl* impl)
{
    ZelMutexHold hold(&impl->stateLock);
    return std::string(ZelStringCStr(&impl->id), ZelStringLength(&impl->id));
}

#define QUILO_ROOM_LOG_(level, format, impl) \
    QUILO_CLIENT_LOG((level), format, static_cast<void*>(impl), Id_(impl).c_str())

static void FillIdCache_(QuiloRoomImpl* impl)
{
    ZelMutexHold hold(&impl->stateLock);
    if (ZelStringLength(&impl->id) != 0 || impl->clientRoom.refCount == NULL)
        return;
    const ZelString* clientId = ZelRoomGetId(&impl->clientRoom);
    if (clientId != NULL && ZelStringLength(clientId) != 0)
        ZelStringAssign(&impl->id, clientId);
}

static ZelBool SetState_(QuiloRoomImpl* impl, int32_t state)
{
    QuiloEndpoint endpoint;
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, &impl->endpoint) == NULL)
        return ZEL_FALSE;
    QuiloUserLocked_ user(&impl->user);
    {
        ZelMutexHold hold(&impl->stateLock);
        impl->state.store(state);
    }
    if (state >= 0 && state <= QUILO_ROOMSTATE_Exited)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSetState %s %p %s", kStateNames_[state],
                         static_cast<void*>(impl), Id_(impl).c_str());
    ZelSharedPtrDestruct(&endpoint);
    return ZEL_TRUE;
}

ZelBool QuiloRoomSetState_(QuiloRoom* room, QuiloRoomState state)
{
    return SetState_(Impl_(room), state);
}

QuiloRoomState QuiloRoomGetState_(const QuiloRoom* room)
{
    return static_cast<QuiloRoomState>(Impl_(room)->state.load());
}

ZelBool QuiloRoomSetType_(QuiloRoom* room, QuiloRoomType type)
{
    if (room->refCount == NULL)
        return ZEL_FALSE;
    Impl_(room)->type = type;
    return ZEL_TRUE;
}

ZelBool QuiloRoomSetUserIds_(QuiloRoom* room, const ZelVector<ZelString>* userIds)
{
    if (room->refCount == NULL)
        return ZEL_FALSE;
    return ZelVectorAssign(&Impl_(room)->userIds, userIds) != NULL;
}

const ZelString* QuiloRoomGetRequestId_(const QuiloRoom* room)
{
    return &Impl_(room)->requestId;
}

const ZelRoom* QuiloRoomGetClientRoom_(const QuiloRoom* room)
{
    return &Impl_(room)->clientRoom;
}

const ZelWeakPtr* QuiloRoomGetEndpointWeakRef_(const QuiloRoom* room)
{
    return &Impl_(room)->endpoint;
}

const ZelWeakPtr* QuiloRoomGetUserWeakRef_(const QuiloRoom* room)
{
    return QuiloUserGetWeakRef_(&Impl_(room)->user);
}

/* ---- construction ---- */

/* The stages of the common construction, in order; unwinding runs them backwards. */
enum
{
    kBuiltSelf_ = 1,
    kBuiltReferences_,
    kBuiltGuards_,
    kBuiltClientRoom_,
    kBuiltVectors_,
    kBuiltLocks_,
    kBuiltDeviceLists_,
    kBuiltAll_
};

static ZelCallbackGuard* Guards_(QuiloRoomImpl* impl, int i)
{
    ZelCallbackGuard* guards[] = {&impl->participantGuard, &impl->roomPropertiesGuard, &impl->subjectGuard,
                                  &impl->messageGuard, &impl->resourceManagerGuard};
    return guards[i];
}

static ZelVector<ZelSharedPtr>* Vectors_(QuiloRoomImpl* impl, int i)
{
    ZelVector<ZelSharedPtr>* vectors[] = {&impl->selectedParticipants, &impl->previousDynamicParticipants,
                                          &impl->dynamicCameras};
    return vectors[i];
}

static ZelVector<ZelSharedPtr>* DeviceLists_(QuiloRoomImpl* impl, int i)
{
    ZelVector<ZelSharedPtr>* lists[] = {&impl->cameras,   &impl->microphones,  &impl->speakers,
                                        &impl->renderers, &impl->windowShares, &impl->monitors};
    return lists[i];
}

static void Unbuild_(QuiloRoomImpl* impl, int built)
{
    if (built >= kBuiltAll_)
        ZelMutexDestruct(&impl->dynamicSelectionLock);
    if (built >= kBuiltDeviceLists_)
        for (int i = 5; i >= 0; --i)
            ZelVectorDestruct(DeviceLists_(impl, i));
    if (built >= kBuiltLocks_)
    {
        ZelHashMapDestruct(&impl->participants);
        ZelMutexDestruct(&impl->staticCountLock);
        ZelMutexDestruct(&impl->stateLock);
        ZelMutexDestruct(&impl->participantsLock);
    }
    if (built >= kBuiltVectors_)
    {
        ZelVectorDestruct(&impl->generationStats);
        for (int i = 2; i >= 0; --i)
            ZelVectorDestruct(Vectors_(impl, i));
    }
    if (built >= kBuiltClientRoom_)
    {
        ZelWeakPtrDestruct(&impl->dynamicRenderer);
        ZelStringDestruct(&impl->id);
        ZelSharedPtrDestruct(&impl->clientRoom);
    }
    if (built >= kBuiltGuards_)
        for (int i = 4; i >= 0; --i)
            ZelCallbackGuardDestruct(Guards_(impl, i));
    if (built >= kBuiltReferences_)
    {
        ZelWeakPtrDestruct(&impl->endpoint);
        QuiloUserReleaseHeld_(&impl->user);
    }
    if (built >= kBuiltSelf_)
        QuiloRoomWeakRefDestruct(&impl->self);
}

static void FillClientUserSlots_(ZelClientUser* clientUser)
{
    ZelClientUserCallbacks callbacks;
    {
        ZelMutexHold hold(&clientUser->lock);
        callbacks = clientUser->callbacks;
    }
    callbacks.RemoteCameraControl = QuiloRoomRemoteCameraControlCallback;
    callbacks.RoomEntered = QuiloRoomOnEnteredCallback;
    callbacks.RoomEnterFailed = QuiloRoomOnEnterFailedCallback;
    callbacks.RoomExited = QuiloRoomOnExitedCallback;
    callbacks.RoomWatchdogExpired = QuiloRoomOnWatchdogExpiredCallback;
    callbacks.MediaReflectorAcquired = QuiloRoomOnMediaReflectorAcquiredCallback;
    callbacks.MediaEnabled = QuiloRoomOnMediaEnabledCallback;
    callbacks.MediaEnableFailed = QuiloRoomOnMediaFailedCallback;
    callbacks.MediaDisabled = QuiloRoomOnMediaDisabledCallback;
    ZelClientUserSetCallbacks(clientUser, &callbacks);
}

void QuiloRoomInstallSlots_(ZelClientUserCallbacks* callbacks)
{
    callbacks->SelectedParticipantsChanged = QuiloRoomSelectedParticipantChangedCallback;
    callbacks->ParticipantAdded = QuiloRoomAddParticipantCallback;
    callbacks->ParticipantUpdated = QuiloRoomUpdateParticipantCallback;
    callbacks->ParticipantRemoved = QuiloRoomRemoveParticipantCallback;
    callbacks->LoudestParticipantChanged = QuiloRoomLoudestParticipantChangedCallback;
    callbacks->RemoteSourceAdded = QuiloRoomRemoteSourceAddedCallback;
    callbacks->RemoteSourceUpdated = QuiloRoomRemoteSourceUpdatedCallback;
    callbacks->RemoteSourceRemoved = QuiloRoomRemoteSourceRemovedCallback;
    callbacks->MediaReceived = QuiloRoomMediaReceivedCallback;
    callbacks->SubjectChanged = QuiloRoomSubjectChangedCallback;
    callbacks->MessageReceived = QuiloRoomReceiveMessageCallback;
    callbacks->MessageAcknowledged = QuiloRoomMessageReadCallback_;
    callbacks->MessageTypingIndication = QuiloRoomMessageTypingIndicationCallback_;
}

QuiloRoomImpl* QuiloRoomImplConstructCommon_(QuiloRoomImpl* impl, QuiloRoom* room, QuiloUser* user,
                                             const ZelRoom* clientRoom, ZelAllocator* allocator)
{
    int built = 0;
    auto fail = [&]() -> QuiloRoomImpl*
    {
        Unbuild_(impl, built);
        return NULL;
    };
    if (QuiloRoomWeakRefConstructFromRoom(&impl->self, room) == NULL)
        return fail();
    built = kBuiltSelf_;
    impl->allocator = allocator;
    impl->userData.store(NULL);
    if (ZelSharedPtrConstructCopy(&impl->user, user) == NULL)
        return fail();
    if (ZelWeakPtrConstructFromSharedPtr(&impl->endpoint, QuiloUserGetEndpoint(user)) == NULL)
    {
        ZelSharedPtrDestruct(&impl->user);
        return fail();
    }
    built = kBuiltReferences_;
    for (int i = 0; i < 5; ++i)
        if (ZelCallbackGuardConstruct(Guards_(impl, i), allocator) == NULL)
        {
            while (--i >= 0)
                ZelCallbackGuardDestruct(Guards_(impl, i));
            return fail();
        }
    built = kBuiltGuards_;
    if (ZelSharedPtrConstructCopy(&impl->clientRoom, clientRoom) == NULL)
        return fail();
    if (ZelStringConstructDefault(&impl->id, allocator) == NULL)
    {
        ZelSharedPtrDestruct(&impl->clientRoom);
        return fail();
    }
    ZelWeakPtrConstructDefault(&impl->dynamicRenderer);
    built = kBuiltClientRoom_;
    ZelRoomSetUserData(&impl->clientRoom, &impl->self);
    ZelRoomSetVideoSinkCountChangedCallback(&impl->clientRoom, QuiloRoomVideoSinkCountChangedCallback, NULL);
    ZelRoomSetMembershipMode(&impl->clientRoom, 1);
    ZelRoomSetVideoSinkConfigChangedCallback(&impl->clientRoom, QuiloRoomVideoSinkConfigChangedCallback, NULL);
    ZelRoomSetEncoderConfigurationCallback(&impl->clientRoom, QuiloRoomEncoderConfigurationCallback_, NULL);
    ZelRoomSetVideoSourcesReconfigureCallback(&impl->clientRoom, QuiloRoomVideoSourcesReconfigureCallback_,
                                              &impl->endpoint);
    ZelRoomSetSetFavoriteResultCallback(&impl->clientRoom, QuiloRoomSetFavoriteResultCallback_);
    ZelRoomSetDeleteResultCallback(&impl->clientRoom, QuiloRoomDeleteResultCallback);
    ZelRoomSetPropertiesChangedCallback(&impl->clientRoom, QuiloRoomPropertiesChangedCallback_);
    for (int i = 0; i < 3; ++i)
        ZelVectorConstructEmpty(Vectors_(impl, i), allocator);
    ZelVectorConstructEmpty(&impl->generationStats, allocator);
    built = kBuiltVectors_;
    FillClientUserSlots_(QuiloUserGetClientUser_(user));
    ZelMutexConstruct(&impl->participantsLock);
    ZelMutexConstruct(&impl->stateLock);
    ZelMutexConstruct(&impl->staticCountLock);
    if (ZelHashMapConstruct(&impl->participants, ZelStringHash, 0, allocator, allocator) == NULL)
    {
        ZelMutexDestruct(&impl->staticCountLock);
        ZelMutexDestruct(&impl->stateLock);
        ZelMutexDestruct(&impl->participantsLock);
        ZelRoomSetUserData(&impl->clientRoom, NULL);
        return fail();
    }
    built = kBuiltLocks_;
    impl->state.store(QUILO_ROOMSTATE_Exited);
    impl->maxAudioSources = 3;
    impl->rendererMaxVideoSources = kQuiloRoomMaxVideoSources_;
    impl->maxRemoteSources = kQuiloRoomMaxVideoSources_;
    impl->appliedMaxVideoSources = 0;
    impl->staticSourceCount = 0;
    for (int i = 0; i < 6; ++i)
        ZelVectorConstructEmpty(DeviceLists_(impl, i), allocator);
    built = kBuiltDeviceLists_;
    ZelMutexConstruct(&impl->dynamicSelectionLock);
    built = kBuiltAll_;
    if (!QuiloRoomMediaConstruct_(impl, QuiloTransportGetTimerManager(QuiloEndpointGetTransport(QuiloUserGetEndpoint(user)))))
    {
        ZelRoomSetUserData(&impl->clientRoom, NULL);
        return fail();
    }
    impl->constructed = 1;
    SetState_(impl, QUILO_ROOMSTATE_Creating);
    return impl;
}

/* The steps every public constructor shares: storage, handle, then the variant's construction. */
template <typename Variant>
static QuiloRoom* ConstructRoom_(QuiloRoom* room, ZelAllocator* allocator, Variant variant)
{
    QuiloRoomImpl* impl = ZelAllocatorNew_<QuiloRoomImpl>(allocator);
    if (impl == NULL)
    {
        *room = QuiloRoom();
        return NULL;
    }
    new (impl) QuiloRoomImpl();
    impl->constructed = 0;
    if (QuiloRoomConstructFromImpl_(room, impl, allocator) == NULL)
    {
        QuiloRoomImplDestruct(impl);
        impl->~QuiloRoomImpl();
        ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloRoomImpl));
        return NULL;
    }
    if (variant(impl) == NULL)
    {
        QuiloRoomDestruct(room);
        return NULL;
    }
    return room;
}

static ZelBool CopyRequestId_(QuiloRoomImpl* impl, const ZelString* requestId, ZelAllocator* allocator)
{
    return (requestId != NULL ? ZelStringConstructCopy(&impl->requestId, requestId)
                              : ZelStringConstructDefault(&impl->requestId, allocator)) != NULL;
}

/* Type, user ids and request id are the variant's own: the common construction never sees them. */
static ZelBool BuildVariantFields_(QuiloRoomImpl* impl, QuiloRoomType type, const ZelString* requestId,
                                   ZelAllocator* allocator)
{
    impl->type = type;
    ZelVectorConstructEmpty(&impl->userIds, allocator);
    if (!CopyRequestId_(impl, requestId, allocator))
    {
        ZelVectorDestruct(&impl->userIds);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void UnbuildVariantFields_(QuiloRoomImpl* impl)
{
    ZelStringDestruct(&impl->requestId);
    ZelVectorDestruct(&impl->userIds);
}

/* Builds the client room with make(), then the common part; the log line names the variant. */
template <typename Make>
static QuiloRoomImpl* ConstructVariant_(QuiloRoomImpl* impl, QuiloRoom* room, QuiloUser* user, const char* roomId,
                                        const char* line, ZelAllocator* allocator, Make make)
{
    ZelRoom clientRoom;
    if (make(&clientRoom) == NULL)
    {
        UnbuildVariantFields_(impl);
        return NULL;
    }
    QuiloRoomImpl* made = QuiloRoomImplConstructCommon_(impl, room, user, &clientRoom, allocator);
    ZelSharedPtrDestruct(&clientRoom);
    if (made == NULL)
    {
        UnbuildVariantFields_(impl);
        return NULL;
    }
    if (roomId != NULL && ZelStringAssignCStr(&impl->id, roomId) == NULL)
        return NULL; /* constructed: the caller's release destroys it */
    QUILO_ROOM_LOG_(ZEL_LOGLEVEL_INFO, line, impl);
    return impl;
}

static ZelClientUser* ClientUser_(QuiloUser* user)
{
    return QuiloUserGetClientUser_(user);
}

QuiloRoomImpl* QuiloRoomImplConstructFromIdAfterSharedPtr(QuiloRoomImpl* impl, QuiloRoom* room, QuiloUser* user,
                                                          const char* roomId, const ZelString* requestId,
                                                          ZelAllocator* allocator)
{
    if (roomId == NULL || !BuildVariantFields_(impl, QUILO_ROOMTYPE_Unknown, requestId, allocator))
        return NULL;
    return ConstructVariant_(
        impl, room, user, roomId, "QuiloRoomConstructFromId %p %s", allocator,
        [&](ZelRoom* clientRoom) -> ZelRoom*
        {
            ZelRoomProperties properties;
            if (ZelRoomPropertiesConstruct(&properties, allocator) == NULL)
                return NULL;
            ZelRoom* made = NULL;
            if (ZelRoomPropertiesSetAllowVisitors(&properties, ZEL_TRUE))
                made = ZelRoomConstructFromId(clientRoom, ClientUser_(user), roomId, &properties, NULL, ZEL_TRUE,
                                              ZelClientUserGetResourceManagerConfig(ClientUser_(user)), NULL,
                                              allocator);
            ZelRoomPropertiesDestruct(&properties);
            return made;
        });
}

QuiloRoomImpl* QuiloRoomImplConstructExistingAfterSharedPtr(QuiloRoomImpl* impl, QuiloRoom* room, QuiloUser* user,
                                                            const char* roomId, const ZelString* requestId,
                                                            ZelAllocator* allocator)
{
    if (roomId == NULL || !BuildVariantFields_(impl, QUILO_ROOMTYPE_Unknown, requestId, allocator))
        return NULL;
    return ConstructVariant_(impl, room, user, roomId, "QuiloRoomConstructFromId %p %s", allocator,
                             [&](ZelRoom* clientRoom)
                             {
                                 return ZelRoomConstructExisting(
                                     clientRoom, ClientUser_(user), roomId, ZEL_TRUE,
                                     ZelClientUserGetResourceManagerConfig(ClientUser_(user)), NULL, allocator);
                             });
}

QuiloRoomImpl* QuiloRoomImplConstructTopicAfterSharedPtr(QuiloRoomImpl* impl, QuiloRoom* room, QuiloUser* user,
                                                         const char* name, const char* description,
                                                         const ZelString* requestId, ZelAllocator* allocator)
{
    if (!BuildVariantFields_(impl, QUILO_ROOMTYPE_Topic, requestId, allocator))
        return NULL;
    return ConstructVariant_(
        impl, room, user, NULL, "QuiloRoomConstruct %p %s", allocator,
        [&](ZelRoom* clientRoom) -> ZelRoom*
        {
            ZelRoomProperties properties;
            if (ZelRoomPropertiesConstruct(&properties, allocator) == NULL)
                return NULL;
            ZelString nameText, descriptionText;
            ZelBool named = ZelStringConstructCStr(&nameText, name != NULL ? name : "", allocator) != NULL;
            ZelBool described =
                named && ZelStringConstructCStr(&descriptionText, description != NULL ? description : "", allocator);
            ZelBool ok = described && ZelRoomPropertiesSetName(&properties, &nameText) &&
                 ZelRoomPropertiesSetDescription(&properties, &descriptionText) &&
                 ZelRoomPropertiesSetPublic(&properties, ZEL_TRUE) &&
                 ZelRoomPropertiesSetType(&properties, ZEL_ROOMTYPE_TOPIC);
            ZelRoom* made = ok ? ZelRoomConstructFromId(clientRoom, ClientUser_(user), NULL, &properties, NULL,
                                                        ZEL_TRUE,
                                                        ZelClientUserGetResourceManagerConfig(ClientUser_(user)),
                                                        NULL, allocator)
                               : NULL;
            if (described)
                ZelStringDestruct(&descriptionText);
            if (named)
                ZelStringDestruct(&nameText);
            ZelRoomPropertiesDestruct(&properties);
            return made;
        });
}

QuiloRoomImpl* QuiloRoomImplConstructConversationAfterSharedPtr(QuiloRoomImpl* impl, QuiloRoom* room,
                                                                QuiloUser* user, const ZelVector<ZelString>* userIds,
                                                                const ZelString* requestId, ZelAllocator* allocator)
{
    if (!BuildVariantFields_(impl, QUILO_ROOMTYPE_Conversation, requestId, allocator))
        return NULL;
    /* An id whose copy fails is left out of the room's own list only. */
    for (const ZelString* id = userIds->begin; id != userIds->end; ++id)
        ZelVectorPushBack(&impl->userIds, id);
    return ConstructVariant_(
        impl, room, user, NULL, "QuiloRoomConstructConversation %p %s", allocator,
        [&](ZelRoom* clientRoom) -> ZelRoom*
        {
            ZelRoomProperties properties;
            if (ZelRoomPropertiesConstruct(&properties, allocator) == NULL)
                return NULL;
            ZelBool ok = ZelRoomPropertiesSetPublic(&properties, ZEL_FALSE) &&
                         ZelRoomPropertiesSetType(&properties, ZEL_ROOMTYPE_CONVERSATION) &&
                         ZelRoomPropertiesSetMembersOnly(&properties, ZEL_TRUE) &&
                         ZelRoomPropertiesSetAllowVisitors(&properties, ZEL_FALSE);
            for (const ZelString* id = userIds->begin; ok && id != userIds->end; ++id)
            {
                ZelRoomPropertiesSetClearance(&properties, id, ZEL_ROOMCLEARANCE_OWNER);
                /* A member left out would be a conversation without that member. */
                ok = ZelRoomPropertiesGetClearance(&properties, id) == ZEL_ROOMCLEARANCE_OWNER;
            }
            ZelRoom* made = ok ? ZelRoomConstructFromId(clientRoom, ClientUser_(user), NULL, &properties, NULL,
                                                        ZEL_TRUE,
                                                        ZelClientUserGetResourceManagerConfig(ClientUser_(user)),
                                                        NULL, allocator)
                               : NULL;
            ZelRoomPropertiesDestruct(&properties);
            return made;
        });
}

QuiloRoom* QuiloRoomConstructFromId(QuiloRoom* room, QuiloUser* user, const char* roomId, const ZelString* requestId,
                                    ZelAllocator* allocator)
{
    return ConstructRoom_(room, allocator,
                          [&](QuiloRoomImpl* impl) {
                              return QuiloRoomImplConstructFromIdAfterSharedPtr(impl, room, user, roomId, requestId,
                                                                                allocator);
                          });
}

QuiloRoom* QuiloRoomConstructExisting(QuiloRoom* room, QuiloUser* user, const char* roomId,
                                      const ZelString* requestId, ZelAllocator* allocator)
{
    return ConstructRoom_(room, allocator,
                          [&](QuiloRoomImpl* impl) {
                              return QuiloRoomImplConstructExistingAfterSharedPtr(impl, room, user, roomId,
                                                                                  requestId, allocator);
                          });
}

QuiloRoom* QuiloRoomConstructTopic(QuiloRoom* room, QuiloUser* user, const char* name, const char* description,
                                   const ZelString* requestId, ZelAllocator* allocator)
{
    return ConstructRoom_(room, allocator,
                          [&](QuiloRoomImpl* impl) {
                              return QuiloRoomImplConstructTopicAfterSharedPtr(impl, room, user, name, description,
                                                                               requestId, allocator);
                          });
}

QuiloRoom* QuiloRoomConstructConversation(QuiloRoom* room, QuiloUser* user, const ZelVector<ZelString>* userIds,
                                          const ZelString* requestId, ZelAllocator* allocator)
{
    return ConstructRoom_(room, allocator,
                          [&](QuiloRoomImpl* impl) {
                              return QuiloRoomImplConstructConversationAfterSharedPtr(impl, room, user, userIds,
                                                                                      requestId, allocator);
                          });
}

QuiloRoom* QuiloRoomConstructFromInvite(QuiloRoom* room, const ZelRoom* clientRoom, QuiloUser* user,
                                        ZelAllocator* allocator)
{
    return ConstructRoom_(room, allocator,
                          [&](QuiloRoomImpl* impl) -> QuiloRoomImpl*
                          {
                              if (!BuildVariantFields_(impl, QUILO_ROOMTYPE_Unknown, NULL, allocator))
                                  return NULL;
                              if (QuiloRoomImplConstructCommon_(impl, room, user, clientRoom, allocator) == NULL)
                              {
                                  UnbuildVariantFields_(impl);
                                  return NULL;
                              }
                              return impl;
                          });
}

/* ---- operations ---- */

ZelBool QuiloRoomEnter(QuiloRoom* room, QuiloRoomOnEntered onEntered, QuiloRoomOnExited onExited)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_ROOM_LOG_(ZEL_LOGLEVEL_INFO, "QuiloRoomEnter %p %s", impl);
    int32_t before;
    {
        ZelMutexHold hold(&impl->stateLock);
        before = impl->state.load();
        if (before == QUILO_ROOMSTATE_Entering || before == QUILO_ROOMSTATE_Entered)
            return ZEL_FALSE;
        impl->onEntered.store(onEntered);
        impl->onExited.store(onExited);
        SetState_(impl, QUILO_ROOMSTATE_Entering);
    }
    if (!ZelRoomEnter(&impl->clientRoom))
    {
        /* Nothing will report this enter: put the room back so that a later Enter is taken. */
        QUILO_ROOM_LOG_(ZEL_LOGLEVEL_WARNING, "QuiloRoomEnter refused by the client room %p %s", impl);
        ZelMutexHold hold(&impl->stateLock);
        if (impl->state.load() == QUILO_ROOMSTATE_Entering)
            SetState_(impl, before);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool QuiloRoomAcceptIncoming(QuiloRoom* room, QuiloRoomOnEntered onEntered, QuiloRoomOnExited onExited)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_ROOM_LOG_(ZEL_LOGLEVEL_INFO, "QuiloRoomAcceptIncoming %p %s", impl);
    impl->onEntered.store(onEntered);
    impl->onExited.store(onExited);
    FillIdCache_(impl);
    QuiloUserAddRoom_(&impl->user, room, &impl->id);
    SetState_(impl, QUILO_ROOMSTATE_Entering);
    return ZelRoomEnter(&impl->clientRoom);
}

ZelBool QuiloRoomRejectIncoming(QuiloRoom* room)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_ROOM_LOG_(ZEL_LOGLEVEL_INFO, "QuiloRoomRejectIncoming %p %s", impl);
    SetState_(impl, QUILO_ROOMSTATE_Exited);
    return ZelRoomRejectIncoming(&impl->clientRoom);
}

ZelBool QuiloRoomLeave(QuiloRoom* room)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_ROOM_LOG_(ZEL_LOGLEVEL_INFO, "QuiloRoomLeave %p %s", impl);
    {
        ZelMutexHold hold(&impl->stateLock);
        int32_t state = impl->state.load();
        if (state == QUILO_ROOMSTATE_Exiting || state == QUILO_ROOMSTATE_Exited)
            return ZEL_FALSE;
        SetState_(impl, QUILO_ROOMSTATE_Exiting);
    }
    ZelRoomLeave(&impl->clientRoom);
    return ZEL_TRUE;
}

/* ---- client room handlers ---- */

void QuiloRoomRemoteCameraControlCallback(ZelClientUser*, const ZelSharedPtr* command, void* userData)
{
    if (userData == NULL || command == NULL || command->object == NULL)
        return;
    QuiloUserLocked_ user(userData);
    if (user.impl == NULL)
        return;
    QuiloEndpointProcessRemoteFecc_(QuiloUserGetEndpoint(&user.handle),
                                    static_cast<const ZelFeccCommand*>(command->object));
}

void QuiloRoomOnEnteredCallback(ZelClientUser*, const ZelRoom* clientRoom, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    if (locked.impl == NULL)
        return;
    QUILO_ROOM_LOG_(ZEL_LOGLEVEL_INFO, "QuiloRoomOnEnteredCallback %p %s", locked.impl);
    SetState_(locked.impl, QUILO_ROOMSTATE_Entered);
    QuiloRoomOnEntered onEntered = locked.impl->onEntered.load();
    if (onEntered != NULL)
        onEntered(&locked.handle, QUILO_ROOMENTERRESULT_OK);
}

void QuiloRoomOnEnterFailedCallback(ZelClientUser*, const ZelRoom* clientRoom, int32_t reason, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    if (locked.impl == NULL)
        return;
    QuiloRoomImpl* impl = locked.impl;
    QuiloRoomEnterResult result = QUILO_ROOMENTERRESULT_MiscLocalError;
    if (reason >= 0 && reason < static_cast<int32_t>(sizeof kEnterFailed_ / sizeof kEnterFailed_[0]))
    {
        result = kEnterFailed_[reason].result;
        QUILO_ROOM_LOG_(ZEL_LOGLEVEL_INFO, kEnterFailed_[reason].line, impl);
    }
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomOnEnterFailedCallback unknown reason %d %p", reason,
                         static_cast<void*>(impl));
    QuiloRoomOnEntered onEntered = impl->onEntered.load();
    if (onEntered != NULL)
        onEntered(&locked.handle, result);
}

void QuiloRoomOnExitedCallback(ZelClientUser*, const ZelRoom* clientRoom, int32_t reason, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    if (locked.impl == NULL)
        return;
    QuiloRoomImpl* impl = locked.impl;
    QuiloRoomExitReason exitReason = QUILO_ROOMEXITREASON_MiscLocalError;
    if (reason >= 0 && reason < static_cast<int32_t>(sizeof kExited_ / sizeof kExited_[0]))
    {
        exitReason = kExited_[reason].reason;
        QUILO_ROOM_LOG_(ZEL_LOGLEVEL_INFO, kExited_[reason].line, impl);
    }
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomOnExitedCallback unknown reason %d %p", reason,
                         static_cast<void*>(impl));
    SetState_(impl, QUILO_ROOMSTATE_Exited);
    QuiloRoomOnExited onExited = impl->onExited.load();
    if (onExited != NULL)
        onExited(&locked.handle, exitReason);
}

void QuiloRoomOnWatchdogExpiredCallback(ZelClientUser*, const ZelRoom* clientRoom, int32_t status, void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    if (locked.impl == NULL)
        return;
    QuiloRoomImpl* impl = locked.impl;
    QuiloUserLocked_ user(&impl->user);
    QuiloEndpoint endpoint;
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, &impl->endpoint) == NULL)
        return;
    QuiloRoomMediaDisableReason reason = QUILO_ROOMMEDIADISABLEREASON_MiscLocalError;
    if (status == 0)
    {
        reason = QUILO_ROOMMEDIADISABLEREASON_SignalingConnectionLost;
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloRoomOnWatchdogExpiredCallback %p Status %s",
                         static_cast<void*>(impl), "QUILO_ROOMMEDIADISABLEREASON_SignalingConnectionLost");
    }
    else if (status == 1)
    {
        reason = QUILO_ROOMMEDIADISABLEREASON_MediaConnectionLost;
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloRoomOnWatchdogExpiredCallback %p Status %s",
                         static_cast<void*>(impl), "QUILO_ROOMMEDIADISABLEREASON_MediaConnectionLost");
    }
    ZelBool disabled = ZEL_FALSE;
    {
        ZelMutexHold hold(&impl->stateLock);
        if (impl->state.load() == QUILO_ROOMSTATE_MediaEnabled)
        {
            impl->state.store(QUILO_ROOMSTATE_MediaDisabled);
            disabled = ZEL_TRUE;
        }
    }
    if (disabled)
    {
        if (!ZelRoomDisableMedia(&impl->clientRoom))
        {
            ZelMutexHold hold(&impl->stateLock);
            impl->state.store(QUILO_ROOMSTATE_MediaEnabled);
        }
        else
        {
            QuiloRoomMediaTeardown_(&locked.handle);
            QuiloRoomOnMediaDisabled onMediaDisabled = impl->onMediaDisabled.load();
            if (onMediaDisabled != NULL)
                onMediaDisabled(&locked.handle, reason);
        }
    }
    ZelSharedPtrDestruct(&endpoint);
}

/* ---- termination and destruction ---- */

void QuiloRoomTerminate_(QuiloRoomImpl* impl)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomTerminate");
    ZelRoomTerminate(&impl->clientRoom);
    FillIdCache_(impl);
    QuiloUserRemoveRoom_(&impl->user, impl, &impl->id);
}

void QuiloRoomTerminate(QuiloRoom* room)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl != NULL)
        QuiloRoomTerminate_(impl);
}

void QuiloRoomImplDestruct(QuiloRoomImpl* impl)
{
    if (!impl->constructed)
        return;
    const ZelString* clientId = ZelRoomGetId(&impl->clientRoom);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomDestruct %p %s", static_cast<void*>(impl),
                     clientId != NULL && ZelStringLength(clientId) != 0 ? ZelStringCStr(clientId) : "NONE");
    QuiloRoomTerminate_(impl);
    for (ZelHashMapNode<ZelString, QuiloParticipant>* n = ZelHashMapBegin(&impl->participants);
         n != ZelHashMapEnd(&impl->participants); n = n->next)
    {
        QuiloParticipantDisableRemoteSources_(&n->element.value);
        /* Their audio-level threads hold them until stopped: a room gone is a participant gone. */
        QuiloParticipantStopMedia_(&n->element.value);
    }
    /* A device the application keeps would otherwise stay in the remote renderer's streams, whose
       local sources name this room's media session after the room is gone. */
    QuiloRoomAttachLocalDevicesOf_(impl, ZEL_FALSE);
    {
        ZelMutexHold hold(&impl->stateLock);
        if (impl->state.load() == QUILO_ROOMSTATE_MediaEnabled)
            QuiloRoomReleaseRemoteMedia_(impl);
    }
    ZelSharedPtrDestruct(&impl->remoteRenderer);
    ZelSharedPtrDestruct(&impl->remoteSpeaker);
    ZelRoomSetUserData(&impl->clientRoom, NULL);
    /* The client room may outlive this record: its later events must not reach the endpoint reference
       released below. */
    ZelRoomSetVideoSourcesReconfigureCallback(&impl->clientRoom, NULL, NULL);
    QuiloRoomMediaDestruct_(impl);
    UnbuildVariantFields_(impl);
    Unbuild_(impl, kBuiltAll_);
    impl->constructed = 0;
}
