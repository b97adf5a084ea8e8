/*
 * Binds a reference-counted room handle to one signaling membership and one media session, and
 * turns the membership's listener calls into user callbacks. The constructors meet in one that
 * builds the impl in stages and then stores a weak reference to itself, through which callbacks
 * later obtain a live room. A signaling enter result moves the state from Idle through Entering to
 * Entered; a leave, a signaled exit and a terminate all arrive at ZelRoomExit, which sets Exited.
 * RoomEntered and RoomExited hang on the life of a token: building it raises the first, dropping
 * its last reference raises the second. The impl's lock guards the state, the tokens and the
 * participant map, and is let go before user code runs.
 */
#include "Zel/Client/ZelRoom.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelWeakCallToken.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "model/session/ZelSessionDescription.h"

#include <new>
#include <stddef.h>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

// The value does not fit in 32 bits, hence the LL suffix. The session and the membership watchdog
// are both built with it.
#define ZEL_ROOM_WATCHDOG_TIMEOUT_ 30000000000LL

// Takes no reference: the caller's handle must be filled, and must stay held for as long as the
// returned pointer is used.
ZelRoomImpl* ZelRoomGetImpl(const ZelRoom* room)
{
    return static_cast<ZelRoomImpl*>(room->object);
}

// Steps back from the embedded membershipListener field to the impl around it. With the field at
// offset 16, a listener at 0x1010 gives an impl at 0x1000. This holds only for pointers made by
// AsListener_; any other listener would yield a wild address.
ZelRoomImpl* ZelRoomFromListener_(ZelSignalingMembershipListener* listener)
{
    return reinterpret_cast<ZelRoomImpl*>(reinterpret_cast<char*>(listener) - offsetof(ZelRoomImpl, membershipListener));
}

// The membershipListener field holds a pointer to the function table, so the field's own address
// serves as the listener object. ZelRoomFromListener_ is the inverse.
static ZelSignalingMembershipListener* AsListener_(ZelRoomImpl* impl)
{
    return reinterpret_cast<ZelSignalingMembershipListener*>(&impl->membershipListener);
}

// On true, out is a strong handle that keeps the impl alive and has to be given back through
// ZelClientReleaseSelf_. On false the callers simply return, with nothing to release.
ZelBool ZelRoomLockSelf_(ZelRoomImpl* impl, ZelRoom* out)
{
    return ZelClientLockSelf_(&impl->self, out);
}

// Works from the weak self reference, so callers need not hold a room handle. Most callers hand in
// lambdas that capture their locals by reference, which relies on raise having run by the time
// this returns.
void ZelRoomUpcallWith_(ZelRoomImpl* impl, const char* name, ZelRoomUpcallFunc_ raise, void* context)
{
    ZelClientUserUpcallWith_(impl->clientUser, &impl->upcallGuard, &impl->self, name, raise, context);
}

/* ---- mappings ---- */

ZelRoomCreateResult ZelRoomCreateResultFromSignaling(int32_t code)
{
    // The listed codes carry the same numbers as the enum and are cast straight across. 4 is not
    // among them: 5 stays 5, while 4, 6 or -1 become MiscRemoteError.
    switch (code)
    {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
        return static_cast<ZelRoomCreateResult>(code);
    default:
        return ZEL_ROOMCREATERESULT_MiscRemoteError;
    }
}

ZelRoomEnterResult ZelRoomEnterResultFromSignaling(int32_t code)
{
    // 0 has no case because OnEnterResult_ treats it as success and never asks for its mapping. 3
    // and 10 fold into one result, and unlisted codes such as 9 count as a local error.
    switch (code)
    {
    case 1:
        return ZEL_ROOMENTERRESULT_Cancelled;
    case 2:
        return ZEL_ROOMENTERRESULT_NoResponse;
    case 3:
    case 10:
        return ZEL_ROOMENTERRESULT_MiscRemoteError;
    case 4:
        return ZEL_ROOMENTERRESULT_InvalidPassword;
    case 5:
        return ZEL_ROOMENTERRESULT_UnknownRoom;
    case 6:
        return ZEL_ROOMENTERRESULT_RoomFull;
    case 7:
        return ZEL_ROOMENTERRESULT_NotMember;
    case 8:
        return ZEL_ROOMENTERRESULT_Banned;
    default:
        return ZEL_ROOMENTERRESULT_MiscLocalError;
    }
}

ZelRoomExitReason ZelRoomExitReasonFromSignaling(int32_t code)
{
    // 0 is an ordinary reason here, not a success code. 3 has no case and ends as MiscLocalError
    // together with unknown values.
    switch (code)
    {
    case 0:
        return ZEL_ROOMEXITREASON_NoResponse;
    case 1:
        return ZEL_ROOMEXITREASON_ProtocolViolation;
    case 2:
        return ZEL_ROOMEXITREASON_Booted;
    case 4:
        return ZEL_ROOMEXITREASON_MiscRemoteError;
    default:
        return ZEL_ROOMEXITREASON_MiscLocalError;
    }
}

ZelRoomDeleteResult ZelRoomDeleteResultFromSignaling(int32_t code)
{
    // The code is signed, so the lower bound matters: 3 is cast, while -1 and 4 both give
    // MiscError.
    return code >= 0 && code <= 3 ? static_cast<ZelRoomDeleteResult>(code) : ZEL_ROOMDELETERESULT_MiscError;
}

ZelRoomSetPropertiesResult ZelRoomSetPropertiesResultFromSignaling(int32_t code)
{
    // The accepted range has a hole: 5 and 7 are cast, 6 becomes MiscLocalError. FavoriteResult_
    // uses this mapping as well.
    return (code >= 0 && code <= 5) || code == 7 ? static_cast<ZelRoomSetPropertiesResult>(code)
                                                 : ZEL_ROOMSETPROPERTIESRESULT_MiscLocalError;
}

ZelRoomMediaFailReason ZelRoomMediaFailReasonFromSignaling(int32_t code)
{
    // 2 has no case of its own and falls to MiscLocalError with the unknown codes.
    switch (code)
    {
    case 0:
        return ZEL_ROOMMEDIAFAILREASON_Cancelled;
    case 1:
        return ZEL_ROOMMEDIAFAILREASON_NoConference;
    case 3:
        return ZEL_ROOMMEDIAFAILREASON_MiscRemoteError;
    default:
        return ZEL_ROOMMEDIAFAILREASON_MiscLocalError;
    }
}

ZelRoomMediaDisableReason ZelRoomMediaDisableReasonFromSignaling(int32_t code)
{
    // 6 has no case and ends as MiscLocalError. 3 is also the number ZelRoomTerminate hands to
    // ZelRoomOnMediaDisabled.
    switch (code)
    {
    case 0:
        return ZEL_ROOMMEDIADISABLEREASON_Disabled;
    case 1:
        return ZEL_ROOMMEDIADISABLEREASON_SignalingConnectionLost;
    case 2:
        return ZEL_ROOMMEDIADISABLEREASON_Booted;
    case 3:
        return ZEL_ROOMMEDIADISABLEREASON_SessionTerminated;
    case 4:
        return ZEL_ROOMMEDIADISABLEREASON_ServerShuttingDown;
    case 5:
        return ZEL_ROOMMEDIADISABLEREASON_ConferenceDestroyed;
    case 7:
        return ZEL_ROOMMEDIADISABLEREASON_MiscRemoteError;
    default:
        return ZEL_ROOMMEDIADISABLEREASON_MiscLocalError;
    }
}

/* ---- watchdogs and media activity ---- */

static void RaiseWatchdog_(ZelRoomImpl* impl, int32_t which)
{
    // The user gets which unchanged: 1 from the session watchdog, 0 from the membership watchdog.
    // Expiry is only reported; enterState stays as it is and the room is not exited from here.
    ZelRoomUpcall_(impl, NULL, [&](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.RoomWatchdogExpired != NULL)
            user->callbacks.RoomWatchdogExpired(user, room, which, data);
    });
}

// data is the impl as a raw pointer, given when the watchdog was built. It holds no reference,
// which is why ZelRoomImplDestruct stops both watchdogs before the impl goes.
static void ZelRoomSessionWatchdogExpired(ZelWatchdog*, void* data)
{
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Session expired");
    RaiseWatchdog_(static_cast<ZelRoomImpl*>(data), 1);
}

static void ZelRoomMembershipWatchdogExpired(ZelWatchdog*, void* data)
{
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Membership expired");
    RaiseWatchdog_(static_cast<ZelRoomImpl*>(data), 0);
}

// Only the session watchdog is handed on, next to the two activity stamps. Arriving media
// therefore cannot stand in for the membership's own signs of life, which come through
// MembershipAlive_.
void ZelRoomOnMediaActivity(ZelRoomImpl* impl, const ZelTime* time)
{
    ZelClientOnMediaActivity_(&impl->lock, &impl->lastMediaActivity, &impl->lastWatchdogKick, &impl->sessionWatchdog,
                              time);
}

// Installed as ownerCallbacks.rtpValue late in construction. Terminating and destroying the room
// both set that slot to NULL before they stop the watchdog this path can reach.
static void OnRtpValue_(ZelClientMediaSession*, const void* value, void* userData)
{
    /* The record carries its time first. */
    ZelRoomOnMediaActivity(static_cast<ZelRoomImpl*>(userData), static_cast<const ZelTime*>(value));
}

/* ---- tokens ---- */

ZelSharedPtr* ZelRoomGetEnteredToken(ZelRoomImpl* impl, ZelSharedPtr* out)
{
    // Test and copy share one hold, so ZelRoomExit cannot take the token away between them. The
    // copy delays RoomExited, which is raised when the last reference goes, so callers should drop
    // it soon. On NULL, out was never constructed and must not be destructed.
    ZelMutexHold hold(&impl->lock);
    /* An exiting room hands out no more: its exit step is releasing what holds the token. */
    if (impl->enteredToken.object == NULL || impl->enterState != ZEL_ROOMENTERSTATE_Entered)
        return NULL;
    return ZelSharedPtrConstructCopy(out, &impl->enteredToken);
}

// Unlike the entered token, this one has no state test: its presence alone decides. The caller
// destructs the copy, and only when the result is not NULL.
ZelSharedPtr* ZelRoomGetMediaToken(ZelRoomImpl* impl, ZelSharedPtr* out)
{
    ZelMutexHold hold(&impl->lock);
    if (impl->mediaToken.object == NULL)
        return NULL;
    return ZelSharedPtrConstructCopy(out, &impl->mediaToken);
}

// Runs while OnEnterResult_ builds the entered token, so the user hears RoomEntered while the
// state is still Entering. It must be reached without impl->lock held, since a callback that asks
// for the enter state takes that lock. The resource manager starts only after the callback has
// returned.
static void DoConnect(void* target)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(target);
    ZelRoomUpcall_(impl, "RoomEntered", [](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.RoomEntered != NULL)
            user->callbacks.RoomEntered(user, room, data);
    });
    ZelClientMediaSessionStartResourceManager(&impl->mediaSession);
}

// Runs when the last reference to the entered token goes, which may be on the thread of an event
// callback that held a copy past the exit.
static void DoDisconnect(void* target)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(target);
    ZelRoomExitReason reason;
    {
        ZelMutexHold hold(&impl->lock);
        // Copied out under the lock and captured by value, so that the upcall runs with the lock
        // free.
        reason = impl->exitReason;
    }
    ZelRoomUpcall_(impl, "RoomExited", [reason](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.RoomExited != NULL)
            user->callbacks.RoomExited(user, room, reason, data);
    });
    ZelClientMediaSessionStopResourceManager(&impl->mediaSession);
}

/* ---- construction and destruction ---- */

static void Delete_(void* object, ZelAllocator* allocator);

// Stages of construction, in the order they are reached. Undo_ compares them with >=, so a new
// stage must sit at its true place in the sequence, with its teardown at the mirrored place in
// Undo_.
enum
{
    BUILT_LOCK_ = 1,
    BUILT_CONTAINERS_,
    BUILT_SESSION_,
    BUILT_SOURCES_,
    BUILT_PROPERTIES_,
    BUILT_SESSION_WATCHDOG_,
    BUILT_ALL_
};

// Tears down in reverse order whatever the given stage covers. With BUILT_SOURCES_, which is 4,
// the watchdogs and the properties (5 to 7) are skipped, and the sources, session, containers and
// locks are destructed in that order.
static void Undo_(ZelRoomImpl* impl, int built)
{
    if (built >= BUILT_ALL_)
        ZelWatchdogDestruct(&impl->membershipWatchdog);
    if (built >= BUILT_SESSION_WATCHDOG_)
        ZelWatchdogDestruct(&impl->sessionWatchdog);
    if (built >= BUILT_PROPERTIES_)
        ZelMediaRouteDestruct(&impl->mediaProperties);
    if (built >= BUILT_SOURCES_)
    {
        ZelVectorDestruct(&impl->pendingLocalAddresses);
        ZelVectorDestruct(&impl->localSources);
    }
    if (built >= BUILT_SESSION_)
    {
        /* Participant and source handles may outlive this owner. */
        ZelRemoteOwnerLinkDetach(&impl->remoteOwnerLink);
        ZelSharedPtrDestruct(&impl->remoteOwnerLink);
        // The link was built with this session's address, so it is detached before the session is
        // destructed; handles that still share the link then no longer lead to it.
        ZelClientMediaSessionDestruct(&impl->mediaSession);
    }
    if (built >= BUILT_CONTAINERS_)
    {
        ZelVectorDestruct(&impl->generation);
        ZelVectorDestruct(&impl->selected);
        ZelTreeDestruct(&impl->pendingInformation);
        ZelHashMapDestruct(&impl->participants);
    }
    if (built >= BUILT_LOCK_)
    {
        ZelCallbackGuardDestruct(&impl->callbackGuard);
        ZelMutexDestruct(&impl->callbackLock);
        ZelMutexDestruct(&impl->lock);
    }
}

static ZelLocalSourceHost MakeLocalSourceHost_(ZelRoomImpl* impl);

// Returns NULL after undoing its own work, while the storage stays the caller's to free. built is
// raised only once all members of a stage exist, so a failure never makes Undo_ destruct something
// unbuilt. Members that Undo_ does not know about are set after the last step that can fail, or
// start out as plain defaults.
static ZelRoomImpl* ZelRoomImplConstruct(ZelRoomImpl* impl, ZelClientUser* user, ZelSignalingMembership* membership,
                                         ZelBool resourceFlag, const ZelResourceManagerConfig* resourceConfig,
                                         const ZelResourceManagerConstraints* record, ZelAllocator* allocator)
{
    int built = 0;
    impl->membershipListener = &ZelRoomMembershipListener;
    // The host keeps a pointer to impl, and the listener is an address inside it, so the impl has
    // to be built in place and must not be moved or copied afterwards.
    impl->localSourceHost = MakeLocalSourceHost_(impl);
    impl->remoteSourceHost = &ZelRoomRemoteSourceHost;
    ZelWeakPtrConstructDefault(&impl->self);
    if (ZelMutexConstruct(&impl->lock) == NULL)
        return NULL;
    ZelMutexConstruct(&impl->callbackLock);
    if (ZelCallbackGuardConstruct(&impl->callbackGuard, allocator) == NULL)
    {
        // BUILT_LOCK_ stands for both mutexes and the guard together. With the guard missing that
        // stage is not reached, so the mutexes are taken down by hand.
        ZelMutexDestruct(&impl->callbackLock);
        ZelMutexDestruct(&impl->lock);
        return NULL;
    }
    built = BUILT_LOCK_;
    if (ZelHashMap_ZelStringRemoteParticipantConstruct(&impl->participants, 0, allocator, allocator) == NULL)
        goto fail;
    ZelTreeConstruct(&impl->pendingInformation, allocator);
    ZelVectorConstructDefault(&impl->selected, allocator);
    ZelVectorConstructDefault(&impl->generation, allocator);
    built = BUILT_CONTAINERS_;
    impl->maxVideoSources = 0;
    impl->recomputing = 0;
    impl->recomputeAgain = 0;
    if (ZelClientUserCreateMediaSession(user, &impl->mediaSession, resourceFlag, resourceConfig, record, impl) == NULL)
        goto fail;
    // Given its default value before the stage is raised, because Undo_ detaches and destructs the
    // link from BUILT_SESSION_ on, also when building the real link fails in the next step.
    ZelSharedPtrConstructDefault(&impl->remoteOwnerLink);
    built = BUILT_SESSION_;
    if (ZelRemoteOwnerLinkConstruct(&impl->remoteOwnerLink, &impl->mediaSession, &impl->remoteSourceHost, allocator) ==
        NULL)
        goto fail;
    impl->mediaState = ZEL_ROOMMEDIASTATE_Idle;
    impl->routeState = 0;
    impl->connectionState = 0;
    ZelVectorConstructDefault(&impl->localSources, allocator);
    impl->descriptionsAsked = 0;
    ZelVectorConstructDefault(&impl->pendingLocalAddresses, allocator);
    built = BUILT_SOURCES_;
    impl->addressMode = -1;
    // Serves as the previous number for the first ZelClientMediaSessionNewLocalSsrc call, not as
    // the start of a count.
    impl->nextLocalSourceNumber = 1;
    impl->maxAudioSources = 0;
    impl->enterState = ZEL_ROOMENTERSTATE_Idle;
    ZelSharedPtrConstructDefault(&impl->enteredToken);
    impl->exitReason = ZEL_ROOMEXITREASON_Left;
    impl->mediaNotificationState = ZEL_ROOMMEDIANOTIFICATIONSTATE_None;
    ZelSharedPtrConstructDefault(&impl->mediaToken);
    impl->mediaDisableReason = ZEL_ROOMMEDIADISABLEREASON_Disabled;
    if (ZelMediaRouteConstructDefault(&impl->mediaProperties, allocator) == NULL)
        goto fail;
    impl->hasMediaProperties = 0;
    built = BUILT_PROPERTIES_;
    if (ZelWatchdogConstruct(&impl->sessionWatchdog, ZEL_ROOM_WATCHDOG_TIMEOUT_, ZelRoomSessionWatchdogExpired, impl,
                             user->timerManager) == NULL)
        goto fail;
    built = BUILT_SESSION_WATCHDOG_;
    if (ZelWatchdogConstruct(&impl->membershipWatchdog, ZEL_ROOM_WATCHDOG_TIMEOUT_, ZelRoomMembershipWatchdogExpired,
                             impl, user->timerManager) == NULL)
        goto fail;
    built = BUILT_ALL_;
    // Without ICE the session watchdog is disabled rather than left unbuilt, so the code that
    // restarts, stops or destructs it still has a valid object to work on.
    if (!impl->mediaSession.useIce)
    {
        ZelWatchdogDisable(&impl->sessionWatchdog);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Watchdog disabled on room since ICE is not enabled");
    }
    impl->clientUser = user;
    // The room keeps its own reference to the user's guard and drops it as the last step of
    // ZelRoomImplDestruct.
    ZelSharedPtrConstructCopy(&impl->upcallGuard, &user->upcallGuard);
    impl->lastWatchdogKick.store(0);
    impl->lastMediaActivity.store(0);
    impl->encoderConfiguration = NULL;
    impl->encoderConfigurationData = NULL;
    impl->videoSinkConfigChanged = NULL;
    impl->videoSinkConfigChangedData = NULL;
    impl->videoSinkCountChanged = NULL;
    impl->videoSinkCountChangedData = NULL;
    impl->videoSourcesReconfigure = NULL;
    impl->videoSourcesReconfigureData = NULL;
    impl->setFavoriteResult = NULL;
    impl->deleteResult = NULL;
    impl->propertiesChanged = NULL;
    impl->membership = membership;
    impl->allocator = allocator;
    impl->userData = NULL;
    // Set only now because the callback reaches the lock, both activity stamps and the session
    // watchdog, all of which must be ready first.
    impl->mediaSession.ownerCallbacks.rtpValue = OnRtpValue_;
    ZelRoomRegisterMediaCallbacks_(impl);
    ZelClientMediaSessionSetResourceOption(&impl->mediaSession, ZEL_FALSE);
    // Taken after the last step that can fail, so a failed construction leaves the caller's
    // reference count as it was. ZelRoomImplDestruct gives this reference back.
    ZelSignalingMembershipAcquire(membership);
    return impl;
fail:
    Undo_(impl, built);
    return NULL;
}

// Reached through Delete_, either when the last room handle goes or when the handle itself could
// not be built. It expects a fully constructed impl; a partly built one is Undo_'s business.
static void ZelRoomImplDestruct(ZelRoomImpl* impl)
{
    /* A participant holds its sources and its token, and they hold it: part them, or a room let go
       while entered (no exit, no terminate) leaves them all behind. Their leave functions find no
       room to raise anything on. */
    for (ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapBegin(&impl->participants);
         n != ZelHashMapEnd(&impl->participants); n = n->next)
    {
        ZelRoomRemoveParticipantSources(impl, &n->element.value);
        ZelRemoteParticipantReleaseToken(&n->element.value);
    }
    // The listener is part of the impl, so the membership is stopped while the fields its
    // functions use are still intact.
    impl->membership->table->Stop(impl->membership);
    // An atomic store, since the media session may be reading the slot on another thread. New RTP
    // reports then find no callback, and the Stop that follows deals with those already running.
    __atomic_store_n(&impl->mediaSession.ownerCallbacks.rtpValue, NULL, __ATOMIC_RELEASE);
    /* The media session's callbacks still running withdraw the route through the membership, of
       which the room may hold the last reference: they end before it goes. */
    ZelClientMediaSessionStop(&impl->mediaSession);
    ZelSignalingMembershipRelease(impl->membership);
    ZelWatchdogStop(&impl->membershipWatchdog);
    ZelWatchdogStop(&impl->sessionWatchdog);
    // A room dropped while still entered loses its tokens here. The entered token reaches the room
    // through the weak self reference, and with no strong handle left there is no room to raise
    // RoomExited on.
    ZelSharedPtrDestruct(&impl->mediaToken);
    ZelSharedPtrDestruct(&impl->enteredToken);
    // A finished impl is taken apart by the same list as a failed one, so a new member needs its
    // teardown in one place only.
    Undo_(impl, BUILT_ALL_);
    ZelWeakPtrDestruct(&impl->self);
    // Not part of Undo_, because a construction that failed never got as far as copying this
    // guard.
    ZelSharedPtrDestruct(&impl->upcallGuard);
}

// Undoes the allocation and placement new of ZelRoomConstructFromMembership step by step: members
// first, then the C++ destructor, then the storage. allocator must be the one the impl was
// allocated from, with the same size.
static void Delete_(void* object, ZelAllocator* allocator)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(object);
    ZelRoomImplDestruct(impl);
    impl->~ZelRoomImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelRoomImpl));
}

/* The handle owns the impl: its deleter destroys it and gives the storage back. */
static ZelRoom* ZelRoomHandleConstruct(ZelRoom* room, ZelRoomImpl* impl, ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(room, impl, Delete_, allocator);
}

// The membership stays the caller's: the impl acquires a reference of its own on success, and the
// NULL returns leave the count as it was. No listener is attached here, so a caller that wants
// events before entering has to attach one itself.
ZelRoom* ZelRoomConstructFromMembership(ZelRoom* room, ZelClientUser* user, ZelSignalingMembership* membership,
                                        ZelBool resourceFlag, const ZelResourceManagerConfig* resourceConfig,
                                        const ZelResourceManagerConstraints* record, ZelAllocator* allocator)
{
    if (membership == NULL)
        return NULL;
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelRoomImpl));
    if (memory == NULL)
        return NULL;
    ZelRoomImpl* impl = new (memory) ZelRoomImpl;
    if (ZelRoomImplConstruct(impl, user, membership, resourceFlag, resourceConfig, record, allocator) == NULL)
    {
        // The members were already undone, so only the empty C++ object and its storage remain to
        // be given back.
        impl->~ZelRoomImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRoomImpl));
        return NULL;
    }
    if (ZelRoomHandleConstruct(room, impl, allocator) == NULL)
    {
        // Here the impl is complete, so the full teardown runs, including the release of its
        // membership reference.
        Delete_(impl, allocator);
        return NULL;
    }
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, room);
    // A weak reference can only be made from an existing handle, so self stays empty until this
    // point and ZelRoomLockSelf_ has nothing to lock. Listener calls should start only after it.
    ZelWeakPtrAssign(&impl->self, &weak);
    ZelWeakPtrDestruct(&weak);
    return room;
}

ZelRoom* ZelRoomConstructFromId(ZelRoom* room, ZelClientUser* user, const char* roomId,
                                const ZelRoomProperties* properties, const char* creationValue, ZelBool resourceFlag,
                                const ZelResourceManagerConfig* resourceConfig, const ZelResourceManagerConstraints* record,
                                ZelAllocator* allocator)
{
    ZelSignalingMembership* membership = ZelClientUserCreateMembership(user, roomId, properties, creationValue);
    if (membership == NULL)
        return NULL;
    ZelRoom* made = ZelRoomConstructFromMembership(room, user, membership, resourceFlag, resourceConfig, record,
                                                   allocator);
    // Attached at once rather than on entering, so that results such as RoomCreated_ can reach the
    // room before ZelRoomEnter is called. It comes after construction because the listener is the
    // impl's own field.
    if (made != NULL)
        membership->table->Attach(membership, AsListener_(ZelRoomGetImpl(made)));
    // Drops the reference from creating the membership on both paths; after success the room lives
    // on its own one.
    ZelSignalingMembershipRelease(membership);
    return made;
}

// Differs from ZelRoomConstructFromId in that no listener is attached: for an invited room the
// membership first gets it in ZelRoomEnter.
ZelRoom* ZelRoomConstructExisting(ZelRoom* room, ZelClientUser* user, const char* roomData, ZelBool resourceFlag,
                                  const ZelResourceManagerConfig* resourceConfig,
                                  const ZelResourceManagerConstraints* record, ZelAllocator* allocator)
{
    ZelSignalingMembership* membership = ZelClientUserCreateMembershipFromInvite(user, roomData);
    if (membership == NULL)
        return NULL;
    ZelRoom* made = ZelRoomConstructFromMembership(room, user, membership, resourceFlag, resourceConfig, record,
                                                   allocator);
    ZelSignalingMembershipRelease(membership);
    return made;
}

/* ---- public operations ---- */

ZelBool ZelRoomEnter(const ZelRoom* room)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    // enterState is not touched here. It changes in OnEnterResult_, once the membership reports
    // back through RoomEntered_.
    return impl->membership->table->Enter(impl->membership, AsListener_(impl));
}

// Changes no room state itself; the exit follows when the membership calls RoomLeft_.
ZelBool ZelRoomLeave(const ZelRoom* room)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    return impl->membership->table->Leave(impl->membership);
}

// Ends the room from the local side without waiting for a signaling answer. The RTP callback goes
// first, then the watchdogs, so that teardown is not reported as an expiry. Media is closed before
// the exit, and the membership and the media session are stopped last.
void ZelRoomTerminate(const ZelRoom* room)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    __atomic_store_n(&impl->mediaSession.ownerCallbacks.rtpValue, NULL, __ATOMIC_RELEASE);
    ZelWatchdogStop(&impl->membershipWatchdog);
    ZelWatchdogStop(&impl->sessionWatchdog);
    ZelRoomOnMediaDisabled(impl, 3);
    // On an entered room this raises RoomExited with Left before the session is stopped, unless a
    // running event callback still holds a token copy. If the room has already exited, the earlier
    // reason is kept.
    ZelRoomExit(impl, ZEL_ROOMEXITREASON_Left);
    impl->membership->table->Stop(impl->membership);
    // DoDisconnect stops the resource manager too, but it does not run for a room that never
    // entered, so the stop is repeated here.
    ZelClientMediaSessionStopResourceManager(&impl->mediaSession);
    ZelClientMediaSessionStop(&impl->mediaSession);
}

const ZelString* ZelRoomGetId(const ZelRoom* room)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    // The pointer comes straight from the membership, with no copy made here, so the room should
    // be held while it is in use.
    return impl->membership->table->GetId(impl->membership);
}

// Stored without the lock, so use from several threads needs the caller's own ordering. Destroying
// the room leaves the pointed-to data alone.
void ZelRoomSetUserData(const ZelRoom* room, void* userData)
{
    ZelRoomGetImpl(room)->userData = userData;
}

void* ZelRoomGetUserData(const ZelRoom* room)
{
    return ZelRoomGetImpl(room)->userData;
}

// A snapshot: the state may have moved on by the time the caller looks at it, so it should not
// decide whether an event may be raised. WhileEntered_ uses the token for that.
ZelRoomEnterState ZelRoomGetEnterState(const ZelRoom* room)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelMutexHold hold(&impl->lock);
    return impl->enterState;
}

ZelRoomMediaState ZelRoomGetMediaState(const ZelRoom* room)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelMutexHold hold(&impl->lock);
    return impl->mediaState;
}

// Points into the impl and carries no reference, so it is good only while a room handle is held.
ZelClientMediaSession* ZelRoomGetMediaSession(const ZelRoom* room)
{
    return &ZelRoomGetImpl(room)->mediaSession;
}

/* ---- enter and exit ---- */

static void OnEnterResult_(ZelRoomImpl* impl, int32_t code)
{
    // A failure leaves enterState alone, so a room that was Idle can still be entered by a later
    // result of 0.
    if (code != 0)
    {
        ZelRoomUpcall_(impl, NULL, [&](ZelClientUser* user, const ZelRoom* room, void* data) {
            if (user->callbacks.RoomEnterFailed != NULL)
                user->callbacks.RoomEnterFailed(user, room, ZelRoomEnterResultFromSignaling(code), data);
        });
        return;
    }
    {
        ZelMutexHold hold(&impl->lock);
        // Claims the entry. A repeated success, or one that arrives after an exit, finds a state
        // other than Idle and stops here, so RoomEntered is not raised twice.
        if (impl->enterState != ZEL_ROOMENTERSTATE_Idle)
            return;
        impl->enterState = ZEL_ROOMENTERSTATE_Entering;
    }
    ZelRoom room;
    // The handle keeps the impl alive through the user callbacks below, in which the user may let
    // go of the last handle of their own.
    if (!ZelRoomLockSelf_(impl, &room))
        return;
    ZelSharedPtr token;
    // Building the token runs DoConnect and with it RoomEntered, so no lock is held. Until the
    // token is stored below, WhileEntered_ finds none and events are dropped.
    ZelBool built = ZelWeakCallTokenConstruct(&token, &impl->self, DoConnect,
                                              DoDisconnect, impl->allocator) != NULL;
    ZelSharedPtr late;
    ZelSharedPtrConstructDefault(&late);
    uint32_t maxAudio;
    {
        ZelMutexHold hold(&impl->lock);
        if (built)
        {
            // If the user terminates inside RoomEntered, ZelRoomExit sees Entering, sets Exited
            // and returns without a token to drop. The state test then fails here and the token
            // goes to late, whose destruction raises the RoomExited that is still owed.
            if (impl->enterState == ZEL_ROOMENTERSTATE_Entering)
                ZelSharedPtrSwap(&impl->enteredToken, &token);
            else
                ZelSharedPtrSwap(&late, &token);
        }
        if (impl->enterState == ZEL_ROOMENTERSTATE_Entering)
        {
            impl->enterState = ZEL_ROOMENTERSTATE_Entered;
            // Started inside the hold that sets Entered. An exit can see Entered only afterwards,
            // so its stop follows this start and no watchdog is left running on an exited room.
            ZelWatchdogStart(&impl->membershipWatchdog);
        }
        maxAudio = impl->maxAudioSources;
    }
    if (built)
        ZelSharedPtrDestruct(&token);
    /* An exit came in while RoomEntered ran: its closing follows at once. */
    ZelSharedPtrDestruct(&late);
    // The limit may have been set before the room was entered, so it is passed on now. It was read
    // under the lock, but the membership is called outside it.
    impl->membership->table->SetMaxAudioSources(impl->membership, maxAudio);
    // This can be the last handle, so impl must not be used after the call.
    ZelClientReleaseSelf_(&room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

// Common end of all exits, harmless to repeat: Exited is set each time, but only the call that
// finds Entered goes on to close participants and drop the token.
void ZelRoomExit(ZelRoomImpl* impl, ZelRoomExitReason reason)
{
    ZelRoomEnterState old;
    ZelHashMap_ZelStringRemoteParticipant moved;
    ZelHashMap_ZelStringRemoteParticipantConstruct(&moved, 0, impl->allocator, impl->allocator);
    {
        ZelMutexHold hold(&impl->lock);
        old = impl->enterState;
        // The first reason wins. If signaling reports Booted and the user then terminates with
        // Left, RoomExited still says Booted.
        if (old != ZEL_ROOMENTERSTATE_Exited)
            impl->exitReason = reason;
        impl->enterState = ZEL_ROOMENTERSTATE_Exited;
    }
    // An Idle room never raised RoomEntered, so it owes no RoomExited. An Entering one is closed
    // by OnEnterResult_ through its late token, and an Exited one is already dealt with.
    if (old != ZEL_ROOMENTERSTATE_Entered)
    {
        ZelHashMapDestruct(&moved);
        return;
    }
    ZelWatchdogStop(&impl->sessionWatchdog);
    ZelWatchdogStop(&impl->membershipWatchdog);
    // Locked by hand rather than with ZelMutexHold, because ZelRoomRecomputeSelected releases the
    // lock itself and a scoped hold would release it a second time.
    ZelMutexLock(&impl->lock);
    // The participants move to a private map, so they can be closed without the lock, and lookups
    // such as CopyParticipant_ already find the room empty meanwhile.
    ZelHashMapSwap(&moved, &impl->participants);
    ZelVectorClear(&impl->selected);
    ZelRoomRecomputeSelected(impl); /* leaves the lock */
    for (ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapBegin(&moved); n != ZelHashMapEnd(&moved);
         n = n->next)
    {
        // Sources go before the participant's token, as in ZelRoomImplDestruct, and all
        // participants are done before the room's own token is dropped.
        ZelRoomRemoveParticipantSources(impl, &n->element.value);
        ZelRemoteParticipantReleaseToken(&n->element.value);
    }
    ZelHashMapDestruct(&moved);
    ZelSharedPtr token;
    ZelSharedPtrConstructDefault(&token);
    {
        ZelMutexHold hold(&impl->lock);
        // The token is taken out under the lock but destructed after it is free: DoDisconnect
        // locks impl->lock to read exitReason and would otherwise meet a lock its own thread
        // holds.
        ZelSharedPtrSwap(&token, &impl->enteredToken);
    }
    ZelSharedPtrDestruct(&token);
}

/* ---- the membership's listener table ---- */

static void RoomCreated_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t result)
{
    // Raised without asking for the entered token, since the answer to a creation normally comes
    // before the room is entered.
    ZelRoomUpcall_(ZelRoomFromListener_(l), NULL, [&](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.RoomCreated != NULL)
            user->callbacks.RoomCreated(user, room, ZelRoomCreateResultFromSignaling(result), data);
    });
}

static void RoomEntered_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t result)
{
    OnEnterResult_(ZelRoomFromListener_(l), result);
}

static void RoomLeft_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t)
{
    // The result code is ignored: whatever its value, the room exits with Left.
    ZelRoomExit(ZelRoomFromListener_(l), ZEL_ROOMEXITREASON_Left);
}

static void RoomExitedWithReason_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t reason)
{
    ZelRoomExit(ZelRoomFromListener_(l), ZelRoomExitReasonFromSignaling(reason));
}

static void ParticipantsChanged_(ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                 const ZelSignalingParticipants_* added, const ZelSignalingParticipants_* updated,
                                 const ZelSignalingParticipants_* removed)
{
    ZelRoomOnParticipants(ZelRoomFromListener_(l), added, updated, removed);
}

// Raises an event only while the room is entered, and drops it silently otherwise. The token copy
// is held throughout the upcall, so RoomExited cannot overtake an event that is being delivered;
// if the room exits meanwhile, it follows when the copy is destructed.
template <typename Raise>
static void WhileEntered_(ZelRoomImpl* impl, Raise raise)
{
    ZelSharedPtr token;
    if (ZelRoomGetEnteredToken(impl, &token) == NULL)
        return;
    ZelRoomUpcall_(impl, NULL, raise);
    ZelSharedPtrDestruct(&token);
}

/* A copy of the participant of that id, or false when the room has none. */
static ZelBool CopyParticipant_(ZelRoomImpl* impl, const ZelString* participantId, ZelRemoteParticipant* out)
{
    ZelMutexHold hold(&impl->lock);
    ZelHashMapNode<ZelString, ZelRemoteParticipant>* n = ZelHashMapFind(&impl->participants, participantId);
    // Copied while the lock is held, so the participant stays usable even if it is removed from
    // the map right after. On false, out is not constructed.
    return n != ZelHashMapEnd(&impl->participants) &&
           ZelSharedPtrConstructCopy(out, &n->element.value) != NULL;
}

// A NULL id or an id the room does not know is ignored.
void ZelRoomOnParticipantClearance(ZelRoomImpl* impl, const ZelString* participantId, int32_t clearance)
{
    if (participantId == NULL)
        return;
    ZelRemoteParticipant found;
    if (!CopyParticipant_(impl, participantId, &found))
        return;
    ZelSharedPtr token;
    // The participant's own token plays the part here that the room's token plays in
    // WhileEntered_: without one nothing is raised, and holding it keeps the participant's leave
    // from being closed during the callback.
    if (ZelRemoteParticipantGetToken(&found, &token) != NULL)
    {
        ZelRoomUpcall_(impl, NULL, [&](ZelClientUser* user, const ZelRoom* room, void* data) {
            if (user->callbacks.ParticipantClearanceChanged != NULL)
                user->callbacks.ParticipantClearanceChanged(user, room, &found, clearance, data);
        });
        ZelSharedPtrDestruct(&token);
    }
    ZelSharedPtrDestruct(&found);
}

static void ParticipantClearanceChanged_(ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                         const ZelString* participantId, int32_t clearance)
{
    ZelRoomOnParticipantClearance(ZelRoomFromListener_(l), participantId, clearance);
}

static void SubjectChanged_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, const char* subject)
{
    WhileEntered_(ZelRoomFromListener_(l), [&](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.SubjectChanged != NULL)
            user->callbacks.SubjectChanged(user, room, subject, data);
    });
}

static void MessageReceived_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelChatMessage* message,
                             ZelBool live, ZelBool* proceed)
{
    // proceed goes through untouched. If the room is not entered or no callback is set, nothing
    // writes to it and the membership finds the value it put there.
    WhileEntered_(ZelRoomFromListener_(l), [&](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.MessageReceived != NULL)
            user->callbacks.MessageReceived(user, room, message, live, proceed, data);
    });
}

static void MessageAcknowledged_(ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                 const ZelMembershipParticipant* participant, uint64_t messageId)
{
    WhileEntered_(ZelRoomFromListener_(l), [&](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.MessageAcknowledged != NULL)
            user->callbacks.MessageAcknowledged(user, room, participant, messageId, data);
    });
}

static void ChatStateChanged_(ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                              const ZelMembershipParticipant* participant, int32_t state)
{
    WhileEntered_(ZelRoomFromListener_(l), [&](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.MessageTypingIndication != NULL)
            user->callbacks.MessageTypingIndication(user, room, participant, state, data);
    });
}

static void SelectedParticipantsChanged_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, const void* list,
                                         uint32_t count)
{
    // list arrives as an untyped pointer and is read as an array of count ZelString values, so the
    // membership has to pass exactly that.
    ZelRoomSelectedParticipantsChanged(ZelRoomFromListener_(l), static_cast<const ZelString*>(list), count);
}

static void MembershipAlive_(ZelSignalingMembershipListener* l, ZelSignalingMembership*)
{
    // Feeds the membership watchdog only; the session watchdog has its own signal in
    // SessionAlive_.
    ZelWatchdogRestart(&ZelRoomFromListener_(l)->membershipWatchdog);
}

static void LocalDescriptionRequested_(ZelSignalingMembershipListener* l, ZelSignalingMembership* m)
{
    ZelRoomUpdateLocalCapabilities_(ZelRoomFromListener_(l), m);
}

static void RemoteDescriptionReceived_(ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                       const ZelSessionDescription* description)
{
    ZelRoomOnRemoteDescription_(ZelRoomFromListener_(l), description);
}

static void MediaRouteAcquired_(ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                const ZelConferenceInfo* conference)
{
    ZelRoomOnMediaRouteAcquired_(ZelRoomFromListener_(l), conference);
}

static void MediaEnabled_(ZelSignalingMembershipListener* l, ZelSignalingMembership*)
{
    ZelRoomOnMediaEnabled_(ZelRoomFromListener_(l));
}

static void MediaEnableFailed_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t reason)
{
    ZelRoomMediaEnableFailed(ZelRoomFromListener_(l), reason);
}

static void MediaDisabled_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t reason)
{
    ZelRoomOnMediaDisabled(ZelRoomFromListener_(l), reason);
}

static void SourcesChanged_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, const void* added,
                            const void* updated, const void* removed)
{
    // The untyped lists differ in kind: added and updated carry participant records, while removed
    // carries bare ids. The casts cannot check this, so both sides have to agree on it.
    ZelRoomOnConferenceInformation(ZelRoomFromListener_(l), static_cast<const ZelVector_ZelParticipantInfo*>(added),
                                   static_cast<const ZelVector_ZelParticipantInfo*>(updated),
                                   static_cast<const ZelVector<ZelString>*>(removed));
}

static void ShowLocalSource_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelString* sourceId,
                             const ZelViewParameters* parameters)
{
    // Lives on this stack frame, so the converted parameters are good only until the call returns.
    ZelShowParameters show;
    ZelRoomShowLocalSource(ZelRoomFromListener_(l), sourceId,
                           ZelShowParametersConstructFromViewParameters(&show, parameters));
}

static void HideLocalSource_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelString* sourceId)
{
    ZelRoomHideLocalSource(ZelRoomFromListener_(l), sourceId);
}

// Does nothing, but the listener table is filled by position and needs an entry in this slot.
static void SessionNotify_(ZelSignalingMembershipListener*, ZelSignalingMembership*, int32_t, int32_t, const char*) {}

static void SessionAlive_(ZelSignalingMembershipListener* l, ZelSignalingMembership*)
{
    ZelWatchdogRestart(&ZelRoomFromListener_(l)->sessionWatchdog);
}

static int64_t GetSessionTimeout_(ZelSignalingMembershipListener* l, ZelSignalingMembership*)
{
    // Asks the watchdog rather than repeating the constant, so the membership gets the value the
    // watchdog really holds.
    return ZelWatchdogGetTimeout(&ZelRoomFromListener_(l)->sessionWatchdog);
}

static void FavoriteResult_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, ZelBool flag,
                            int32_t result)
{
    ZelRoomImpl* impl = ZelRoomFromListener_(l);
    ZelRoom room;
    if (!ZelRoomLockSelf_(impl, &room))
        return;
    // This callback, like the delete and properties ones below, sits in the room rather than in
    // the user's callback table and has no user data slot, hence the NULL and the unused pointer
    // argument. It gets &room directly, so the strong handle taken above must last until the call
    // is over.
    ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard, &impl->setFavoriteResult,
                            static_cast<void* const*>(NULL),
                            [&](ZelRoomSetFavoriteResultCallback raise, void*)
                            { raise(&room, flag, ZelRoomSetPropertiesResultFromSignaling(result)); });
    ZelClientReleaseSelf_(&room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

static void RoomDeleted_(ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t result)
{
    ZelRoomImpl* impl = ZelRoomFromListener_(l);
    ZelRoom room;
    if (!ZelRoomLockSelf_(impl, &room))
        return;
    ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard, &impl->deleteResult,
                            static_cast<void* const*>(NULL),
                            [&](ZelRoomDeleteResultCallback raise, void*)
                            { raise(&room, ZelRoomDeleteResultFromSignaling(result)); });
    ZelClientReleaseSelf_(&room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

static void PropertiesChanged_(ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                               const ZelRoomProperties* properties)
{
    ZelRoomImpl* impl = ZelRoomFromListener_(l);
    ZelRoom room;
    // properties is tested first, so a NULL returns before a handle is locked that would then need
    // releasing.
    if (properties == NULL || !ZelRoomLockSelf_(impl, &room))
        return;
    ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard, &impl->propertiesChanged,
                            static_cast<void* const*>(NULL),
                            [&](ZelRoomPropertiesChangedCallback raise, void*) { raise(&room, properties); });
    ZelClientReleaseSelf_(&room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

// Filled by position, so the order must match the table's declaration. The compiler will not catch
// a swap of neighbors with equal signatures, such as RoomEntered_ and RoomLeft_ or
// MembershipAlive_ and LocalDescriptionRequested_.
const ZelSignalingMembershipListenerTable ZelRoomMembershipListener = {RoomCreated_,
                                                                       RoomEntered_,
                                                                       RoomLeft_,
                                                                       RoomExitedWithReason_,
                                                                       ParticipantsChanged_,
                                                                       ParticipantClearanceChanged_,
                                                                       SubjectChanged_,
                                                                       MessageReceived_,
                                                                       MessageAcknowledged_,
                                                                       ChatStateChanged_,
                                                                       SelectedParticipantsChanged_,
                                                                       MembershipAlive_,
                                                                       LocalDescriptionRequested_,
                                                                       RemoteDescriptionReceived_,
                                                                       MediaRouteAcquired_,
                                                                       MediaEnabled_,
                                                                       MediaEnableFailed_,
                                                                       MediaDisabled_,
                                                                       SourcesChanged_,
                                                                       ShowLocalSource_,
                                                                       HideLocalSource_,
                                                                       SessionNotify_,
                                                                       SessionAlive_,
                                                                       GetSessionTimeout_,
                                                                       FavoriteResult_,
                                                                       RoomDeleted_,
                                                                       PropertiesChanged_};

/* ---- local source host ---- */

/* The number is the source's SSRC, so it is random rather than counted from 1: counted, every member
   numbered its sources alike, SSRCs collided and feedback about one member's source reached the
   others. nextLocalSourceNumber keeps the last one handed out, which a source enabling asks for
   twice before it registers either. */
static uint32_t ZelRoomLocalSourceNextNumber(void* object, const ZelLocalSource*)
{
    // object is the impl that MakeLocalSourceHost_ stored as the host's last member.
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(object);
    uint32_t previous;
    {
        ZelMutexHold hold(&impl->lock);
        previous = impl->nextLocalSourceNumber;
    }
    /* Outside the lock: the session takes its own source locks. */
    uint32_t number = ZelClientMediaSessionNewLocalSsrc(&impl->mediaSession, previous);
    ZelMutexHold hold(&impl->lock);
    impl->nextLocalSourceNumber = number;
    return number;
}

// Declared here so that MakeLocalSourceHost_ can put their addresses into the host.
void ZelRoomLocalSourceAdd(void* object, const ZelLocalSource* source);
void ZelRoomLocalSourceRemove(void* object, const ZelLocalSource* source);
void ZelRoomLocalSourceUpdate(void* object, const ZelLocalSource* source);
uint32_t ZelRoomLocalSourceSelectCodec(void* object, const ZelLocalSource* source,
                                       const ZelVector<ZelConnectionPayloadType>* entries);

// Only takes addresses and stores impl without reading from it, so it can be called first thing in
// construction, before any member is built. The entries are positional, and impl comes back to
// each function as its object argument.
static ZelLocalSourceHost MakeLocalSourceHost_(ZelRoomImpl* impl)
{
    ZelLocalSourceHost host = {ZelRoomLocalSourceNextNumber, ZelRoomLocalSourceAdd, ZelRoomLocalSourceRemove,
                               ZelRoomLocalSourceUpdate, ZelRoomLocalSourceSelectCodec, impl};
    return host;
}
