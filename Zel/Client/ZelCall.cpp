/*
 * Runs one call between this client and a single peer on top of a signaling session and a media
 * session. Requests such as initiate, accept and hang up go to the session's function table, and
 * the session reports back through the listener table at the end. The state moves from Idle
 * through Connecting to Connected, and to Ended from any of them, under the call's lock. The
 * connect token and the peer are handed over under that same lock, and dropping the token's last
 * reference raises CallEnded. User callbacks go through the client user's guarded upcall path.
 */
#include "Zel/Client/ZelCall.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelWeakCallToken.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "model/session/ZelSessionDescription.h"

#include <new>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

// Half a minute in nanoseconds: 30 * 1,000,000,000.
#define ZEL_CALL_WATCHDOG_TIMEOUT_ 30000000000LL

ZelCallImpl* ZelCallGetImpl(const ZelCall* call)
{
    return static_cast<ZelCallImpl*>(call->object);
}

// Casts the listener straight back to the call, which works only while sessionListener is the
// first member of ZelCallImpl. AsListener_ makes the opposite cast from that member's address.
static ZelCallImpl* FromListener_(ZelSignalingSessionListener* listener)
{
    return reinterpret_cast<ZelCallImpl*>(listener);
}

static ZelSignalingSessionListener* AsListener_(ZelCallImpl* impl)
{
    return reinterpret_cast<ZelSignalingSessionListener*>(&impl->sessionListener);
}

void ZelCallUpcallWith_(ZelCallImpl* impl, const char* name, ZelCallUpcallFunc_ raise, void* context)
{
    ZelClientUserUpcallWith_(impl->clientUser, &impl->upcallGuard, &impl->self, name, raise, context);
}

// Several codes can share a reason: 5 and 6 both mean rejected. A code without a case, such as 2
// or 8, becomes MiscError.
ZelCallEndReason ZelCallEndReasonFromSignaling(int32_t code)
{
    switch (code)
    {
    case 0:
        return ZEL_CALLENDREASON_ConnectionFailed;
    case 1:
        return ZEL_CALLENDREASON_ConnectionLost;
    case 4:
        return ZEL_CALLENDREASON_ParticipantBusy;
    case 5:
    case 6:
        return ZEL_CALLENDREASON_ParticipantRejected;
    case 7:
        return ZEL_CALLENDREASON_ParticipantEnded;
    case 11:
        return ZEL_CALLENDREASON_Ended;
    default:
        return ZEL_CALLENDREASON_MiscError;
    }
}

/* ---- watchdog ---- */

static void ZelCallWatchdogExpired(ZelWatchdog*, void* data)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(data);
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Session expired");
    // Expiry is only reported. The call's state stays as it is, so ending the call is up to
    // whoever receives the callback.
    ZelCallUpcall_(impl, NULL, [](ZelClientUser* u, const ZelCall* call, void* userData) {
        if (u->callbacks.CallWatchdogExpired != NULL)
            u->callbacks.CallWatchdogExpired(u, call, 1, userData);
    });
}

// Hands the shared helper this call's lock, activity times and watchdog, so that arriving media
// counts as a sign of life.
void ZelCallOnMediaActivity(ZelCallImpl* impl, const ZelTime* time)
{
    ZelClientOnMediaActivity_(&impl->lock, &impl->lastMediaActivity, &impl->lastWatchdogKick, &impl->watchdog, time);
}

static void OnRtpValue_(ZelClientMediaSession*, const void* value, void* userData)
{
    ZelCallOnMediaActivity(static_cast<ZelCallImpl*>(userData), static_cast<const ZelTime*>(value));
}

/* ---- token functions ---- */

static void DoConnect(void* target)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Enter CallAnswered callback");
    // Used for outbound calls only, so CallAnswered tells the user that the other side picked up.
    ZelCallUpcall_(static_cast<ZelCallImpl*>(target), NULL, [](ZelClientUser* u, const ZelCall* call, void* data) {
        if (u->callbacks.CallAnswered != NULL)
            u->callbacks.CallAnswered(u, call, data);
    });
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Leave CallAnswered callback");
}

// The inbound counterpart of DoConnect. It raises no CallAnswered, since this side did the
// answering.
static void DoConnectInbound(void*)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Starting Resource Controller for inbound call.");
}

// Reached when the connect token goes, or directly from ZelCallEnd for a call that was still Idle
// and had no token.
static void DoDisconnect(void* target)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(target);
    ZelCallEndReason reason;
    {
        // The reason is copied out so that the lock is free during the callback; a user who calls
        // ZelCallGetEndReason or ZelCallGetState from CallEnded would otherwise wait on it.
        ZelMutexHold hold(&impl->lock);
        reason = impl->endReason;
    }
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Enter CallEnded callback");
    ZelCallUpcall_(impl, NULL, [reason](ZelClientUser* u, const ZelCall* call, void* data) {
        if (u->callbacks.CallEnded != NULL)
            u->callbacks.CallEnded(u, call, reason, data);
    });
    // Stopped after the callback, so the resource manager is not yet stopped by this step while
    // the user handles CallEnded.
    ZelClientMediaSessionStopResourceManager(&impl->mediaSession);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Leave CallEnded callback");
}

/* ---- construction and destruction ---- */

enum
{
    // Construction stages in the order they are reached. Each one includes those before it, which
    // is why Undo_ compares with >=.
    BUILT_LOCK_ = 1,
    BUILT_SESSION_ = 2,
    BUILT_LISTS_ = 3,
    BUILT_ALL_ = 4
};

// Takes down the given stage and every earlier one, latest first. It serves both a failed
// construction and the normal destructor, so a member added to a stage needs its destruct here.
static void Undo_(ZelCallImpl* impl, int built)
{
    if (built >= BUILT_ALL_)
        ZelWatchdogDestruct(&impl->watchdog);
    if (built >= BUILT_LISTS_)
    {
        ZelVectorDestruct(&impl->pendingLocalAddresses);
        ZelVectorDestruct(&impl->localSources);
        ZelVectorDestruct(&impl->connections);
    }
    if (built >= BUILT_SESSION_)
    {
        /* Participant and source handles may outlive this owner. */
        ZelRemoteOwnerLinkDetach(&impl->remoteOwnerLink);
        ZelSharedPtrDestruct(&impl->remoteOwnerLink);
        ZelClientMediaSessionDestruct(&impl->mediaSession);
    }
    if (built >= BUILT_LOCK_)
    {
        ZelCallbackGuardDestruct(&impl->callbackGuard);
        ZelMutexDestruct(&impl->callbackLock);
        ZelCallbackGuardDestruct(&impl->sessionGuard);
        ZelMutexDestruct(&impl->lock);
    }
}

// Builds the call in stages and returns NULL with the finished stages undone if one fails. The
// built variable must be raised only after everything Undo_ touches for that stage has been
// constructed.
static ZelCallImpl* ZelCallImplConstruct(ZelCallImpl* impl, ZelClientUser* user, ZelSignalingSession* session,
                                         ZelBool flag, const ZelResourceManagerConfig* resourceConfig,
                                         const ZelResourceManagerConstraints* record, ZelAllocator* allocator)
{
    int built = 0;
    impl->sessionListener = &ZelCallSessionListener;
    impl->localSourceHost = ZelCallMakeLocalSourceHost_(impl);
    impl->remoteSourceHost = &ZelCallRemoteSourceHost;
    // Stays empty until ZelCallConstructFromSession has a shared pointer to take it from.
    ZelWeakPtrConstructDefault(&impl->self);
    if (ZelMutexConstruct(&impl->lock) == NULL)
        return NULL;
    // The locks and guards form one stage, so a failure between them is undone by hand; Undo_
    // would also destruct those not yet built.
    if (ZelCallbackGuardConstruct(&impl->sessionGuard, allocator) == NULL)
    {
        ZelMutexDestruct(&impl->lock);
        return NULL;
    }
    ZelMutexConstruct(&impl->callbackLock);
    if (ZelCallbackGuardConstruct(&impl->callbackGuard, allocator) == NULL)
    {
        ZelMutexDestruct(&impl->callbackLock);
        ZelCallbackGuardDestruct(&impl->sessionGuard);
        ZelMutexDestruct(&impl->lock);
        return NULL;
    }
    built = BUILT_LOCK_;
    if (ZelClientUserCreateMediaSession(user, &impl->mediaSession, flag, resourceConfig, record, impl) ==
        NULL)
        goto fail;
    // Made an empty pointer before the stage is raised, because Undo_ destructs the link even if
    // the construction just below fails.
    ZelSharedPtrConstructDefault(&impl->remoteOwnerLink);
    built = BUILT_SESSION_;
    if (ZelRemoteOwnerLinkConstruct(&impl->remoteOwnerLink, &impl->mediaSession, &impl->remoteSourceHost, allocator) ==
        NULL)
        goto fail;
    ZelVectorConstructDefault(&impl->connections, allocator);
    ZelVectorConstructDefault(&impl->localSources, allocator);
    impl->descriptionsAsked = 0;
    ZelVectorConstructDefault(&impl->pendingLocalAddresses, allocator);
    built = BUILT_LISTS_;
    impl->addressMode = -1;
    impl->nextLocalSourceNumber = 1;
    impl->autoShow = 0;
    impl->connectionsApplied = 0;
    impl->callState = ZEL_CALLSTATE_Idle;
    ZelSharedPtrConstructDefault(&impl->connectToken);
    // Also what ZelCallGetEndReason answers while the call has not ended.
    impl->endReason = ZEL_CALLENDREASON_Ended;
    ZelSharedPtrConstructDefault(&impl->peer);
    if (ZelWatchdogConstruct(&impl->watchdog, ZEL_CALL_WATCHDOG_TIMEOUT_, ZelCallWatchdogExpired, impl,
                             user->timerManager) == NULL)
        goto fail;
    built = BUILT_ALL_;
    // The watchdog is constructed even without ICE, because Connect_, ZelCallEnd and the
    // destructor use it without checking useIce.
    if (!impl->mediaSession.useIce)
    {
        ZelWatchdogDisable(&impl->watchdog);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Watchdog disabled on call since ICE is not enabled");
    }
    impl->clientUser = user;
    ZelSharedPtrConstructCopy(&impl->upcallGuard, &user->upcallGuard);
    impl->lastWatchdogKick.store(0);
    impl->lastMediaActivity.store(0);
    impl->encoderConfiguration = NULL;
    impl->encoderConfigurationData = NULL;
    impl->videoSourcesReconfigure = NULL;
    impl->videoSourcesReconfigureData = NULL;
    impl->videoSinkConfigChanged = NULL;
    impl->videoSinkConfigChangedData = NULL;
    impl->videoSinkCountChanged = NULL;
    impl->videoSinkCountChangedData = NULL;
    impl->session = session;
    impl->allocator = allocator;
    impl->userData = NULL;
    // Set only now because the handler uses the watchdog and the activity times initialised above.
    impl->mediaSession.ownerCallbacks.rtpValue = OnRtpValue_;
    ZelCallRegisterMediaCallbacks_(impl);
    ZelClientMediaSessionSetResourceOption(&impl->mediaSession, ZEL_TRUE);
    // The call's own reference, released in ZelCallImplDestruct. It is taken after the last step
    // that can fail, so Undo_ has no session to release.
    ZelSignalingSessionAcquire(session);
    return impl;
fail:
    Undo_(impl, built);
    return NULL;
}

// Silences the sources of callbacks first, then stops the media, and only then frees what those
// callbacks use. A call that never went through ZelCallEnd may still hold its peer, which is let
// go here.
static void ZelCallImplDestruct(ZelCallImpl* impl)
{
    /* The session may be reporting on its own thread right now: that report finishes before the
       media session stops, and any later one finds the call gone. */
    ZelCallbackGuardDisable(&impl->sessionGuard);
    {
        // Set under the lock so that other readers see the call as over before its session is
        // stopped.
        ZelMutexHold hold(&impl->lock);
        impl->callState = ZEL_CALLSTATE_Ended;
    }
    impl->session->table->Stop(impl->session);
    ZelSignalingSessionRelease(impl->session);
    // Cleared atomically, as media may still be arriving until the media session is stopped by the
    // next statement.
    __atomic_store_n(&impl->mediaSession.ownerCallbacks.rtpValue, NULL, __ATOMIC_RELEASE);
    ZelClientMediaSessionStop(&impl->mediaSession);
    ZelWatchdogStop(&impl->watchdog);
    /* A peer kept by a call that never ended: its sources and it hold each other. */
    if (impl->peer.object != NULL)
    {
        // The tokens of the sources go before the peer's own, the same order Connect_ uses for a
        // call that ended while connecting.
        ZelVector_ZelRemoteSource sources;
        ZelVectorConstructDefault(&sources, impl->allocator);
        ZelRemoteParticipantRemoveAllSources(&impl->peer, &sources);
        for (const ZelRemoteSource* s = sources.begin; s != sources.end; ++s)
            ZelRemoteSourceReleaseToken(s);
        ZelVectorDestruct(&sources);
        ZelRemoteParticipantReleaseToken(&impl->peer);
    }
    ZelSharedPtrDestruct(&impl->peer);
    ZelSharedPtrDestruct(&impl->connectToken);
    // The weak self pointer and the upcall guard belong to no stage, so they are destructed
    // separately after this.
    Undo_(impl, BUILT_ALL_);
    ZelWeakPtrDestruct(&impl->self);
    ZelSharedPtrDestruct(&impl->upcallGuard);
}

// Deleter of the shared pointer. The size given back must match the one allocated in
// ZelCallConstructFromSession.
static void Delete_(void* object, ZelAllocator* allocator)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(object);
    ZelCallImplDestruct(impl);
    impl->~ZelCallImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelCallImpl));
}

// Allocates the call, constructs it and wraps it in the caller's shared pointer. The session
// reference stays the caller's, as the call acquires its own. NULL means that no call was made and
// the memory has been given back.
ZelCall* ZelCallConstructFromSession(ZelCall* call, ZelClientUser* user, ZelSignalingSession* session,
                                     ZelBool flag, const ZelResourceManagerConfig* resourceConfig,
                                     const ZelResourceManagerConstraints* record, ZelAllocator* allocator)
{
    if (session == NULL)
        return NULL;
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelCallImpl));
    if (memory == NULL)
        return NULL;
    ZelCallImpl* impl = new (memory) ZelCallImpl;
    if (ZelCallImplConstruct(impl, user, session, flag, resourceConfig, record, allocator) == NULL)
    {
        impl->~ZelCallImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelCallImpl));
        return NULL;
    }
    if (ZelSharedPtrConstruct(call, impl, Delete_, allocator) == NULL)
    {
        // The call is complete at this point, so it needs the whole destructor, which also stops
        // the session and releases the call's reference to it.
        Delete_(impl, allocator);
        return NULL;
    }
    // The weak self pointer can only be taken once the shared pointer exists. Session reports lock
    // it to keep the call alive while they run.
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, call);
    ZelWeakPtrAssign(&impl->self, &weak);
    ZelWeakPtrDestruct(&weak);
    return call;
}

/* Builds the call around the session and starts its media; the session reference is the caller's
   and is dropped here. */
static ZelCall* AroundSession_(ZelCall* call, ZelClientUser* user, ZelSignalingSession* session, ZelBool flag,
                               const ZelResourceManagerConfig* resourceConfig,
                               const ZelResourceManagerConstraints* record, ZelAllocator* allocator)
{
    // Also covers the two constructors below when their session was not created or not found.
    if (session == NULL)
        return NULL;
    ZelCall* made = ZelCallConstructFromSession(call, user, session, flag, resourceConfig, record, allocator);
    // Dropped whether or not the call was made; a call that was made holds its own reference.
    ZelSignalingSessionRelease(session);
    if (made == NULL)
        return NULL;
    if (!ZelClientUserApplyMediaConnections(user, &ZelCallGetImpl(call)->mediaSession))
    {
        // Destroys the only reference, so a NULL return leaves no call behind.
        ZelSharedPtrDestruct(call);
        return NULL;
    }
    return call;
}

// Places a new call to the callee by creating a session for it. ZelCallConstructExisting differs
// only in looking up a session by its id.
ZelCall* ZelCallConstruct(ZelCall* call, ZelClientUser* user, const char* calleeId, const void*, ZelBool flag,
                          const ZelResourceManagerConfig* resourceConfig,
                          const ZelResourceManagerConstraints* record, ZelAllocator* allocator)
{
    return AroundSession_(call, user, ZelClientUserCreateSession(user, calleeId), flag, resourceConfig,
                          record, allocator);
}

ZelCall* ZelCallConstructExisting(ZelCall* call, ZelClientUser* user, const ZelString* sessionId, const void*,
                                  ZelBool flag, const ZelResourceManagerConfig* resourceConfig,
                                  const ZelResourceManagerConstraints* record, ZelAllocator* allocator)
{
    return AroundSession_(call, user, ZelClientUserFindSession(user, sessionId), flag, resourceConfig, record,
                          allocator);
}

/* ---- requests ---- */

static void SetRemoteIce_(ZelCallImpl* impl, ZelBool offerer)
{
    ZelClientMediaSession* s = &impl->mediaSession;
    // Without ICE there is no role to set. The side that initiates is the offerer and the side
    // that accepts is not.
    if (s->useIce && s->iceSession.object != NULL)
        ZelIceMultimediaSessionSetOfferer(&s->iceSession, offerer);
}

// Prepares the local description and the ICE role before the session starts. A true result only
// means that the session took the request: the state stays Idle until the session reports
// acceptance and SessionAccepted_ connects the call.
ZelBool ZelCallInitiate(const ZelCall* call)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelCallSendLocalDescription_(impl);
    SetRemoteIce_(impl, ZEL_TRUE);
    return impl->session->table->Initiate(impl->session, AsListener_(impl));
}

// Declared ahead because ZelCallAccept connects directly instead of waiting for a report.
static ZelBool Connect_(ZelCallImpl* impl, ZelBool inbound);

/* An incoming call is offered before its media starts: an answer given meanwhile starts it first,
   or the peer would learn no connections to send to. */
ZelBool ZelCallStartOfferedMedia(const ZelCall* call)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelBool pending;
    {
        // The lock covers only the test and is released before the connections are applied.
        // Nothing to start counts as success.
        ZelMutexHold hold(&impl->lock);
        pending = impl->connectionsApplied == 0 && ZelVectorSize(&impl->connections) != 0;
    }
    return pending ? ZelCallApplyConnections(call) : ZEL_TRUE;
}

// Starts any waiting media, installs the listener and sends the description before accepting, so
// that reports following the acceptance find the call ready. It then connects on the caller's own
// thread. If the session refuses, the call stays Idle.
ZelBool ZelCallAccept(const ZelCall* call)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelCallStartOfferedMedia(call);
    impl->session->table->SetListener(impl->session, AsListener_(impl));
    ZelCallSendLocalDescription_(impl);
    SetRemoteIce_(impl, ZEL_FALSE);
    if (!impl->session->table->Accept(impl->session))
        return ZEL_FALSE;
    return Connect_(impl, ZEL_TRUE);
}

// Only asks the session to terminate. The state and the end reason change when the session reports
// back and ZelCallEnd runs, so the call may still read as Connected right after this returns.
ZelBool ZelCallHangUp(const ZelCall* call)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    return impl->session->table->Terminate(impl->session);
}

ZelBool ZelCallReject(const ZelCall* call)
{
    return ZelCallHangUp(call);
}

const ZelContact* ZelCallGetId(const ZelCall* call)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    return impl->session->table->GetContact(impl->session);
}

void ZelCallSetUserData(const ZelCall* call, void* userData)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelMutexHold hold(&impl->lock);
    impl->userData = userData;
}

void* ZelCallGetUserData(const ZelCall* call)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelMutexHold hold(&impl->lock);
    return impl->userData;
}

// A snapshot: the state can change as soon as the lock is released.
ZelCallState ZelCallGetState(const ZelCall* call)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelMutexHold hold(&impl->lock);
    return impl->callState;
}

ZelCallEndReason ZelCallGetEndReason(const ZelCall* call)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelMutexHold hold(&impl->lock);
    return impl->endReason;
}

ZelClientMediaSession* ZelCallGetMediaSession(const ZelCall* call)
{
    return &ZelCallGetImpl(call)->mediaSession;
}

// Gives the caller its own reference, to be destructed by the caller. The check and the copy share
// one lock hold, so ZelCallEnd cannot swap the peer away between them. On NULL, out may not have
// been constructed.
ZelRemoteParticipant* ZelCallGetPeer(const ZelCall* call, ZelRemoteParticipant* out)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelMutexHold hold(&impl->lock);
    // A connected call can lack a peer, as Connect_ carries on when the participant could not be
    // made.
    if (impl->callState != ZEL_CALLSTATE_Connected || impl->peer.object == NULL)
        return NULL;
    return ZelSharedPtrConstructCopy(out, &impl->peer);
}

/* ---- connect and end ---- */

/* The remote description's media, given to the media session and every local source. */
static void ApplyRemoteConnections_(ZelCallImpl* impl, const ZelSessionDescription* description)
{
    // A description without connections leaves the current media as it is.
    if (!description->hasConnections || ZelVectorSize(&description->connections) == 0)
        return;
    ZelClientMediaSessionConnect(&impl->mediaSession, &description->connections, 0);
    ZelVector_ZelLocalSource sources;
    ZelVectorConstructDefault(&sources, impl->allocator);
    // Works on a copy of the list, so sources added or removed meanwhile do not disturb the loop.
    ZelCallCopyLocalSources_(impl, &sources);
    for (ZelLocalSource* s = sources.begin; s != sources.end; ++s)
        ZelLocalSourceApplyNegotiatedMedia(s, &description->connections);
    ZelVectorDestruct(&sources);
}

// Claims the call by moving it from Idle to Connecting, builds the token and the peer without
// holding the lock, then commits both only if the call is still Connecting. A repeated or
// competing connect fails at the claim and returns false, so a call connects at most once.
static ZelBool Connect_(ZelCallImpl* impl, ZelBool inbound)
{
    ZelSignalingSession* session = impl->session;
    ZelString name, peerId;
    ZelSessionDescription remote;
    ZelStringConstructDefault(&name, impl->allocator);
    ZelStringConstructDefault(&peerId, impl->allocator);
    ZelSessionDescriptionConstruct(&remote, impl->allocator);
    // All three must succeed; the first failure skips the rest and the call stays Idle.
    ZelBool ok = session->table->GetRemoteName(session, &name) && session->table->GetPeer(session, &peerId) &&
                 session->table->GetRemoteDescription(session, &remote);
    const ZelContact* contact = ok ? session->table->GetContact(session) : NULL;
    if (ok)
    {
        // Test and change happen in one lock hold, so of two threads connecting at once only one
        // gets through.
        ZelMutexHold hold(&impl->lock);
        ok = impl->callState == ZEL_CALLSTATE_Idle;
        if (ok)
            impl->callState = ZEL_CALLSTATE_Connecting;
    }
    if (!ok)
    {
        ZelSessionDescriptionDestruct(&remote);
        ZelStringDestruct(&peerId);
        ZelStringDestruct(&name);
        return ZEL_FALSE;
    }

    /* Only this thread writes the token and the peer while Connecting; an end meanwhile leaves
       them to step 5 below. */
    ZelSharedPtr token;
    // Starts empty so that the test of token.object below shows whether a token was made.
    ZelSharedPtrConstructDefault(&token);
    ZelWeakCallTokenConstruct(&token, &impl->self, inbound ? DoConnectInbound : DoConnect, DoDisconnect,
                              impl->allocator);
    ZelRemoteParticipant peer;
    ZelBool hasPeer =
        ZelRemoteParticipantConstruct(&peer, &peerId, &name, NULL, contact, ZEL_FALSE,
                                      remote.hasSources ? &remote.sources : NULL, &impl->remoteOwnerLink,
                                      impl->allocator) != NULL;
    // The peer's token is built on the call's token, so without the latter the peer is not
    // announced.
    if (hasPeer && token.object != NULL)
    {
        ZelRemoteParticipantCreateToken(&peer, &token, DoPeerAdded, DoPeerRemoved, impl->allocator);
        ZelVector_ZelRemoteSource sources;
        ZelVectorConstructDefault(&sources, impl->allocator);
        ZelRemoteParticipantGetSources(&peer, &sources);
        ZelCallAnnouncePeerSources_(impl, &peer, &sources);
        ZelVectorDestruct(&sources);
    }
    /* A call ended while it connected stays ended: starting its media and its watchdog would bring
       back a call nobody has, and the watchdog would report it expired half a minute later. The
       connect, and so the accept, answers false: there is no call to have connected. */
    ZelBool connected;
    {
        // Decides who cleans up. If ZelCallEnd comes first, it finds Connecting, takes nothing,
        // and the peer and token are released below. If this block comes first, ZelCallEnd finds
        // Connected and takes both from the call.
        ZelMutexHold hold(&impl->lock);
        connected = impl->callState == ZEL_CALLSTATE_Connecting;
        if (connected)
        {
            impl->callState = ZEL_CALLSTATE_Connected;
            // After the swap the local token holds the call's former empty pointer, so the
            // destruct below drops nothing. In a call that ended meanwhile it still holds the real
            // token and lets it go.
            ZelSharedPtrSwap(&impl->connectToken, &token);
            if (hasPeer)
                ZelSharedPtrSwap(&impl->peer, &peer);
        }
    }
    if (!connected && hasPeer)
    {
        /* Ended while connecting: the peer's sources, the peer, then the call close here. */
        ZelVector_ZelRemoteSource sources;
        ZelVectorConstructDefault(&sources, impl->allocator);
        ZelRemoteParticipantRemoveAllSources(&peer, &sources);
        for (const ZelRemoteSource* s = sources.begin; s != sources.end; ++s)
            ZelRemoteSourceReleaseToken(s);
        ZelVectorDestruct(&sources);
        ZelRemoteParticipantReleaseToken(&peer);
    }
    if (hasPeer)
        ZelSharedPtrDestruct(&peer);
    ZelSharedPtrDestruct(&token);
    if (connected)
    {
        // Media starts only once the state, the token and the peer are in place, so an end from
        // here on finds everything it must release.
        ZelClientMediaSessionSetSessionBandwidth(&impl->mediaSession, static_cast<uint32_t>(remote.bandwidth));
        ApplyRemoteConnections_(impl, &remote);
        // The inverse of the remote flag: showOnRequest set gives 0 and local sources wait to be
        // asked for; clear gives 1 and they are all shown now.
        uint8_t autoShow = remote.showOnRequest ? 0 : 1;
        {
            ZelMutexHold hold(&impl->lock);
            impl->autoShow = autoShow;
        }
        if (autoShow)
            ZelCallShowAllLocalSources_(impl);
        ZelWatchdogStart(&impl->watchdog);
    }
    ZelSessionDescriptionDestruct(&remote);
    ZelStringDestruct(&peerId);
    ZelStringDestruct(&name);
    return connected;
}

// Can be called repeatedly: the first reason is kept, and a later call finds Ended, takes nothing
// and only stops the watchdog again. What remains to be done depends on the state the call was in.
void ZelCallEnd(ZelCallImpl* impl, ZelCallEndReason reason)
{
    ZelCallState old;
    ZelRemoteParticipant peer;
    ZelSharedPtr token;
    ZelSharedPtrConstructDefault(&peer);
    ZelSharedPtrConstructDefault(&token);
    {
        ZelMutexHold hold(&impl->lock);
        old = impl->callState;
        // The reason must be stored before the token is dropped, because DoDisconnect reads it for
        // CallEnded.
        if (old != ZEL_CALLSTATE_Ended)
            impl->endReason = reason;
        impl->callState = ZEL_CALLSTATE_Ended;
        if (old == ZEL_CALLSTATE_Connected)
        {
            // Moved into locals under the lock and released after it, so the callbacks this sets
            // off do not run with the lock held.
            ZelSharedPtrSwap(&peer, &impl->peer);
            ZelSharedPtrSwap(&token, &impl->connectToken);
        }
    }
    ZelWatchdogStop(&impl->watchdog);
    switch (old)
    {
    // No token exists yet, so no release would raise CallEnded and it is raised directly.
    case ZEL_CALLSTATE_Idle:
        DoDisconnect(impl);
        break;
    case ZEL_CALLSTATE_Connected:
        // Encoding stops before the peer's sources and the peer itself are taken away.
        ZelClientMediaSessionDisableAllEncoders(&impl->mediaSession);
        if (peer.object != NULL)
        {
            UpdatePeerSources(impl, &peer, NULL);
            ZelRemoteParticipantReleaseToken(&peer);
        }
        break;
    // For Connecting, Connect_ notices the end at its second check and releases its own token and
    // peer. For Ended there is nothing left to do.
    default:
        break;
    }
    /* The last holder of the call's token raises CallEnded. */
    ZelSharedPtrDestruct(&peer);
    ZelSharedPtrDestruct(&token);
}

/* ---- description updates ---- */

/* As the room does: the description's ICE-restart byte says whether address updates go on. */
static void ZelCallSetAddressMode(ZelCallImpl* impl, uint8_t mode)
{
    ZelClientSetAddressMode_(&impl->lock, &impl->addressMode, &impl->pendingLocalAddresses, &impl->mediaSession, mode);
}

// Applies the remote side's current description: bandwidth, connections, sources, then the address
// mode. It serves both remote updates and plain description reports.
static void OnDescriptionChanged_(ZelCallImpl* impl)
{
    ZelSessionDescription remote;
    ZelSessionDescriptionConstruct(&remote, impl->allocator);
    // The mode used when the remote description cannot be read; the address mode is set in either
    // case.
    uint8_t mode = 1;
    if (impl->session->table->GetRemoteDescription(impl->session, &remote))
    {
        ZelClientMediaSessionSetRemoteBandwidth(&impl->mediaSession, static_cast<uint32_t>(remote.bandwidth));
        ApplyRemoteConnections_(impl, &remote);
        if (remote.hasSources)
        {
            ZelRemoteParticipant peer;
            ZelBool connected = ZEL_FALSE;
            {
                ZelMutexHold hold(&impl->lock);
                // The copy comes last in the chain, so peer is constructed only when connected
                // ends up true, and only then is it destructed. Holding a reference lets the
                // update run without the lock.
                connected = impl->callState == ZEL_CALLSTATE_Connected && impl->peer.object != NULL &&
                            ZelSharedPtrConstructCopy(&peer, &impl->peer) != NULL;
            }
            if (connected)
            {
                UpdatePeerSources(impl, &peer, &remote.sources);
                ZelSharedPtrDestruct(&peer);
            }
        }
        mode = remote.iceRestartSupported;
    }
    ZelCallSetAddressMode(impl, mode);
    ZelSessionDescriptionDestruct(&remote);
}

/* ---- session listener ---- */

/* Every report of the session runs inside the call's session guard, holding the call: a report may
   let go of the call's last other holder (its end releases the peer's token), and the call then
   goes on the timer thread, as the session is still reporting. */
template <typename Run>
static void FromSession_(ZelSignalingSessionListener* l, Run run)
{
    ZelCallImpl* impl = FromListener_(l);
    // Fails once ZelCallImplDestruct has disabled the guard, and the report is dropped.
    if (!ZelCallbackGuardEnter(&impl->sessionGuard))
        return;
    ZelSharedPtr self;
    // Fails when the last shared holder is already gone. The report is then skipped, but the guard
    // must still be left.
    const ZelBool alive = ZelClientLockSelf_(&impl->self, &self);
    if (alive)
        run(impl);
    // Left before the call is released: destroying the call disables this guard and waits for
    // running reports, so a report still inside would be waited for. The self reference keeps impl
    // valid for the lines after this.
    ZelCallbackGuardLeave(&impl->sessionGuard);
    if (alive)
        ZelClientReleaseSelf_(&self, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

// Completes an outbound call; an inbound one connects in ZelCallAccept.
static void SessionAccepted_(ZelSignalingSessionListener* l, ZelSignalingSession*)
{
    FromSession_(l, [](ZelCallImpl* impl) { Connect_(impl, ZEL_FALSE); });
}

static void SessionTerminated_(ZelSignalingSessionListener* l, ZelSignalingSession*, int32_t reason)
{
    FromSession_(l, [reason](ZelCallImpl* impl) { ZelCallEnd(impl, ZelCallEndReasonFromSignaling(reason)); });
}

// If a termination was reported first, its more precise reason is kept, as ZelCallEnd stores only
// the first one.
static void SessionStopped_(ZelSignalingSessionListener* l, ZelSignalingSession*)
{
    FromSession_(l, [](ZelCallImpl* impl) { ZelCallEnd(impl, ZEL_CALLENDREASON_Ended); });
}

// The remote description is applied before the local one is sent, and the update is answered last.
// Without an offer no answer is given.
static void RemoteUpdated_(ZelSignalingSessionListener* l, ZelSignalingSession* session, ZelBool offer)
{
    FromSession_(l, [session, offer](ZelCallImpl* impl) {
        OnDescriptionChanged_(impl);
        if (offer)
        {
            ZelCallSendLocalDescription_(impl);
            session->table->AnswerUpdate(session, ZEL_TRUE);
        }
    });
}

static void SessionDescription_(ZelSignalingSessionListener* l, ZelSignalingSession*, ZelBool)
{
    FromSession_(l, [](ZelCallImpl* impl) { OnDescriptionChanged_(impl); });
}

static void ShowSourceRequested_(ZelSignalingSessionListener* l, ZelSignalingSession*, const ZelString* sourceId,
                                 const ZelViewParameters* parameters)
{
    // Lives in this frame while the lambda may point into it, which holds because FromSession_
    // runs the lambda before returning.
    ZelShowParameters show;
    const ZelShowParameters* wanted = ZelShowParametersConstructFromViewParameters(&show, parameters);
    FromSession_(l,
                 [sourceId, wanted](ZelCallImpl* impl) { ZelCallShowLocalSource_(impl, sourceId, wanted); });
}

static void HideSourceRequested_(ZelSignalingSessionListener* l, ZelSignalingSession*, const ZelString* sourceId)
{
    FromSession_(l, [sourceId](ZelCallImpl* impl) { ZelCallHideLocalSource_(impl, sourceId); });
}

/* A call registers no message names: nothing takes a message. */
static ZelBool SessionNotify_(ZelSignalingSessionListener*, ZelSignalingSession*, int32_t, int32_t,
                              const char*, const char*)
{
    return ZEL_FALSE;
}

// Signaling traffic keeps the call alive too, alongside arriving media.
static void SessionAlive_(ZelSignalingSessionListener* l, ZelSignalingSession*)
{
    FromSession_(l, [](ZelCallImpl* impl) { ZelWatchdogRestart(&impl->watchdog); });
}

static int64_t GetSessionTimeout_(ZelSignalingSessionListener* l, ZelSignalingSession*)
{
    // The answer if the call is already going away, since the lambda does not run then.
    int64_t timeout = 0;
    FromSession_(l, [&timeout](ZelCallImpl* impl) { timeout = ZelWatchdogGetTimeout(&impl->watchdog); });
    return timeout;
}

// Filled by position, so the order must follow the fields of the table type. The compiler would
// not notice a swap of SessionAccepted_, SessionStopped_ and SessionAlive_, which share a
// signature, nor of RemoteUpdated_ and SessionDescription_.
const ZelSignalingSessionListenerTable ZelCallSessionListener = {
    SessionAccepted_,     SessionTerminated_,   SessionStopped_, RemoteUpdated_, SessionDescription_,
    ShowSourceRequested_, HideSourceRequested_, SessionNotify_,  SessionAlive_,  GetSessionTimeout_};
