#include "Zel/Client/ZelRoom.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelListenerToken.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "Zel/Os/ZelLog.h"
#include "model/session/ZelSessionDescription.h"

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

static ZelBool IsSending_(ZelRoomMediaState state)
{
    return state == ZEL_ROOMMEDIASTATE_Enabling || state == ZEL_ROOMMEDIASTATE_Enabled;
}

/* ---- the local description ---- */

static ZelBool ZelRoomCollectLocalSources(ZelRoomImpl* impl, ZelVector_ZelLocalSource* out)
{
    ZelMutexHold hold(&impl->lock);
    return ZelVectorAssign(out, &impl->localSources) != NULL;
}

ZelBool ZelRoomLocalDescriptionBuild(ZelRoomImpl* impl, ZelSessionDescription* out)
{
    if (ZelSessionDescriptionConstruct(out, impl->allocator) == NULL)
        return ZEL_FALSE;
    ZelVector_ZelLocalSource sources;
    ZelVectorConstructDefault(&sources, impl->allocator);
    ZelBool ok = ZelRoomCollectLocalSources(impl, &sources);
    for (ZelLocalSource* s = sources.begin; ok && s != sources.end; ++s)
        ok = ZelLocalSourceAppendDescription(s, &out->sources);
    ZelVectorDestruct(&sources);
    if (!ok)
    {
        ZelSessionDescriptionDestruct(out);
        return ZEL_FALSE;
    }
    out->hasSources = ZelVectorSize(&out->sources) != 0;
    ZelClientMediaSessionGetConnections(&impl->mediaSession, &out->connections);
    out->hasConnections = ZelVectorSize(&out->connections) != 0;
    out->bandwidth = static_cast<int32_t>(ZelClientMediaSessionGetSessionBandwidth(&impl->mediaSession));
    out->isFocus = 0;
    out->showOnRequest = 1;
    return ZEL_TRUE;
}

void ZelRoomUpdateLocalCapabilities_(ZelRoomImpl* impl, ZelSignalingMembership* membership)
{
    ZelLocalSourceSendLatestDescription_(
        &impl->lock, &impl->descriptionsAsked,
        [impl, membership]
        {
            ZelSessionDescription description;
            if (!ZelRoomLocalDescriptionBuild(impl, &description))
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not build the local description");
                return ZEL_FALSE;
            }
            membership->table->UpdateLocalCapabilities(membership, &description);
            ZelSessionDescriptionDestruct(&description);
            return ZEL_TRUE;
        });
}

static void SendDescription_(ZelRoomImpl* impl)
{
    ZelRoomUpdateLocalCapabilities_(impl, impl->membership);
}

/* Entered with the room lock held; leaves it. */
static ZelBool ZelRoomSendMediaEnable(ZelRoomImpl* impl)
{
    ZelMediaRoute copy;
    const ZelMediaRoute* properties = NULL;
    ZelBool copied = ZEL_FALSE;
    if (impl->hasMediaProperties)
    {
        copied = ZelMediaRouteConstructCopy(&copy, &impl->mediaProperties) != NULL;
        properties = copied ? &copy : NULL;
    }
    const uint64_t asked = impl->descriptionsAsked;
    ZelMutexUnlock(&impl->lock);
    ZelSessionDescription description;
    ZelBool sent = ZEL_FALSE;
    if (ZelRoomLocalDescriptionBuild(impl, &description))
    {
        sent = impl->membership->table->EnableMedia(impl->membership, &description, const_cast<ZelMediaRoute*>(properties));
        ZelSessionDescriptionDestruct(&description);
    }
    if (copied)
        ZelMediaRouteDestruct(&copy);
    /* A source added while the offer was being made went to no session yet. */
    ZelBool changed;
    {
        ZelMutexHold hold(&impl->lock);
        changed = impl->descriptionsAsked != asked;
    }
    if (sent && changed)
        SendDescription_(impl);
    return sent;
}

/* Entered with the room lock held; leaves it. */
void ZelRoomSendLocalDescription(ZelRoomImpl* impl)
{
    ZelBool send = IsSending_(impl->mediaState);
    ZelMutexUnlock(&impl->lock);
    if (send)
        SendDescription_(impl);
}

/* ---- route and connections ---- */

static ZelBool ZelRoomStartMediaRoute(ZelRoomImpl* impl)
{
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, impl->allocator);
    ZelLocation location;
    const ZelLocation* given = NULL;
    ZelBool ok = ZelClientUserWith_(impl->clientUser, &impl->upcallGuard, [&](ZelClientUser* user) {
        ZelClientUserGetNetworkInterfaces(user, &interfaces);
        given = ZelClientUserGetLocation(user, &location);
    });
    ok = ok && impl->membership->table->AcquireMediaRoute(
                   impl->membership, reinterpret_cast<const ZelNetworkInterfaces*>(&interfaces), given);
    ZelVectorDestruct(&interfaces);
    return ok;
}

static ZelBool ZelRoomConnectMediaReflector(ZelRoomImpl* impl, const ZelVector<ZelConnection>* connections)
{
    ZelClientMediaSession* session = &impl->mediaSession;
    if (session->useIce && session->iceSession.object != NULL)
        ZelIceMultimediaSessionSetOfferer(&session->iceSession, ZEL_TRUE);
    if (connections == NULL)
    {
        ZelBool applied = ZEL_FALSE;
        ZelClientUserWith_(impl->clientUser, &impl->upcallGuard,
                           [&](ZelClientUser* user) { applied = ZelClientUserApplyMediaConnections(user, session); });
        return applied;
    }
    if (!ZelClientMediaSessionSetConnections(session, connections))
        return ZEL_FALSE;
    ZelClientMediaSessionUpdateLocalReceiveMedia(session);
    return ZelClientMediaSessionStartMedia(session);
}

ZelBool ZelRoomAcquireMediaRoute(const ZelRoom* room)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    {
        ZelMutexHold hold(&impl->lock);
        if (impl->mediaState != ZEL_ROOMMEDIASTATE_Idle || impl->routeState != 0)
            return ZEL_FALSE;
        impl->routeState = 1;
    }
    return ZelRoomStartMediaRoute(impl);
}

ZelBool ZelRoomOnMediaReflectorAcquired(const ZelRoom* room, const ZelVector<ZelConnection>* connections)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    {
        ZelMutexHold hold(&impl->lock);
        if (impl->mediaState != ZEL_ROOMMEDIASTATE_Idle || impl->connectionState != 0)
            return ZEL_FALSE;
        impl->connectionState = 1;
    }
    return ZelRoomConnectMediaReflector(impl, connections);
}

ZelBool ZelRoomEnableMedia(const ZelRoom* room, const ZelMediaRoute* properties,
                           const ZelVector<ZelConnection>* connections)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelMutexLock(&impl->lock);
    if (impl->mediaState == ZEL_ROOMMEDIASTATE_Ready)
    {
        impl->mediaState = ZEL_ROOMMEDIASTATE_Enabling;
        ZelMutexUnlock(&impl->lock);
        ZelSessionDescription description;
        if (!ZelRoomLocalDescriptionBuild(impl, &description))
        {
            /* Nothing was asked of the membership: a later enable may try again. */
            ZelMutexHold hold(&impl->lock);
            if (impl->mediaState == ZEL_ROOMMEDIASTATE_Enabling)
                impl->mediaState = ZEL_ROOMMEDIASTATE_Ready;
            return ZEL_FALSE;
        }
        ZelBool sent =
            impl->membership->table->EnableMedia(impl->membership, &description, const_cast<ZelMediaRoute*>(properties));
        ZelSessionDescriptionDestruct(&description);
        return sent;
    }
    if (impl->mediaState != ZEL_ROOMMEDIASTATE_Idle)
    {
        ZelMutexUnlock(&impl->lock);
        return ZEL_FALSE;
    }
    ZelBool startRoute = impl->routeState == 0;
    if (startRoute)
        impl->routeState = 1;
    ZelBool connect = impl->connectionState == 0;
    if (connect)
        impl->connectionState = 1;
    impl->hasMediaProperties =
        properties != NULL && ZelMediaRouteAssign(&impl->mediaProperties, properties) != NULL ? 1 : 0;
    impl->mediaState = ZEL_ROOMMEDIASTATE_Pending;
    ZelMutexUnlock(&impl->lock);
    if (startRoute)
        ZelRoomStartMediaRoute(impl);
    if (connect)
        ZelRoomConnectMediaReflector(impl, connections);
    return ZEL_TRUE;
}

ZelBool ZelRoomDisableMedia(const ZelRoom* room)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    {
        ZelMutexHold hold(&impl->lock);
        switch (impl->mediaState)
        {
        case ZEL_ROOMMEDIASTATE_Idle:
        case ZEL_ROOMMEDIASTATE_Disabling:
        case ZEL_ROOMMEDIASTATE_Failing:
        case ZEL_ROOMMEDIASTATE_TearingDown:
            return ZEL_FALSE;
        default:
            impl->mediaState = ZEL_ROOMMEDIASTATE_Disabling;
        }
    }
    impl->membership->table->DisableMedia(impl->membership);
    return ZEL_TRUE;
}

/* ---- events ---- */

void ZelRoomOnMediaRouteAcquired_(ZelRoomImpl* impl, const ZelConferenceInfo* reflector)
{
    ZelMutexLock(&impl->lock);
    if (impl->routeState != 1)
    {
        ZelMutexUnlock(&impl->lock);
        return;
    }
    ZelBool wasIdle = impl->mediaState == ZEL_ROOMMEDIASTATE_Idle;
    impl->routeState = 2;
    if (impl->connectionState == 2)
    {
        if (impl->mediaState == ZEL_ROOMMEDIASTATE_Pending)
        {
            impl->mediaState = ZEL_ROOMMEDIASTATE_Enabling;
            ZelRoomSendMediaEnable(impl);
            return;
        }
        impl->mediaState = ZEL_ROOMMEDIASTATE_Ready;
    }
    ZelMutexUnlock(&impl->lock);
    if (!wasIdle)
        return;
    ZelRoomUpcall_(impl, NULL, [&](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.MediaReflectorAcquired != NULL)
            user->callbacks.MediaReflectorAcquired(user, room, reflector, data);
    });
}

static void OnMediaStarted_(ZelClientMediaSession*, void* userData)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(userData);
    ZelMutexLock(&impl->lock);
    if (impl->connectionState == 1)
    {
        impl->connectionState = 2;
        if (impl->routeState == 2)
        {
            if (impl->mediaState == ZEL_ROOMMEDIASTATE_Pending)
            {
                impl->mediaState = ZEL_ROOMMEDIASTATE_Enabling;
                ZelRoomSendMediaEnable(impl);
                return;
            }
            impl->mediaState = ZEL_ROOMMEDIASTATE_Ready;
        }
    }
    ZelRoomSendLocalDescription(impl);
}

/* A connection that could not start (a relay-only one whose relay was refused) never carries media:
   enabling fails as when the connection is lost, instead of reporting media enabled over nothing. */
static void OnMediaStartFailed_(ZelClientMediaSession* session, void* userData)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(userData);
    ZelBool routed;
    {
        ZelMutexHold hold(&impl->lock);
        ZelRoomMediaState state = impl->mediaState;
        /* A restart of connections already up is the connectivity checks' to judge. */
        if (impl->connectionState != 1 ||
            (state != ZEL_ROOMMEDIASTATE_Pending && state != ZEL_ROOMMEDIASTATE_Idle))
        {
            hold.Release();
            OnMediaStarted_(session, userData);
            return;
        }
        impl->mediaState = ZEL_ROOMMEDIASTATE_Failing;
        routed = impl->routeState != 0;
    }
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Media start-up failed: a media connection has no candidate");
    /* The membership drops its route and answers with event 16; without a route nobody would. */
    if (routed)
        impl->membership->table->DisableMedia(impl->membership);
    ZelBool unanswered;
    {
        ZelMutexHold hold(&impl->lock);
        unanswered = impl->mediaState == ZEL_ROOMMEDIASTATE_Failing;
    }
    if (unanswered)
        ZelRoomMediaEnableFailed(impl, 0);
}

static void OnConnectivityComplete_(ZelClientMediaSession*, ZelBool result, void* userData)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(userData);
    if (result)
        return;
    {
        ZelMutexHold hold(&impl->lock);
        if (!IsSending_(impl->mediaState))
            return;
        impl->mediaState = ZEL_ROOMMEDIASTATE_Failing;
    }
    impl->membership->table->DisableMedia(impl->membership);
}

/* The description's ICE-restart byte says whether address updates go on. */
static void ZelRoomSetAddressMode(ZelRoomImpl* impl, uint8_t mode)
{
    ZelClientSetAddressMode_(&impl->lock, &impl->addressMode, &impl->pendingLocalAddresses, &impl->mediaSession, mode);
}

void ZelRoomOnRemoteDescription_(ZelRoomImpl* impl, const ZelSessionDescription* description)
{
    if (description == NULL)
        return;
    if (description->hasConnections && ZelVectorSize(&description->connections) != 0)
    {
        ZelClientMediaSessionConnect(&impl->mediaSession, &description->connections, 0);
        ZelVector_ZelLocalSource sources;
        ZelVectorConstructDefault(&sources, impl->allocator);
        if (ZelRoomCollectLocalSources(impl, &sources))
            for (ZelLocalSource* s = sources.begin; s != sources.end; ++s)
                ZelLocalSourceApplyNegotiatedMedia(s, &description->connections);
        ZelVectorDestruct(&sources);
    }
    ZelRoomSetAddressMode(impl, description->iceRestartSupported);
}

static void DoMediaEnabled(void* listener)
{
    ZelRoomUpcall_(static_cast<ZelRoomImpl*>(listener), "MediaEnabled",
                   [](ZelClientUser* user, const ZelRoom* room, void* data) {
                       if (user->callbacks.MediaEnabled != NULL)
                           user->callbacks.MediaEnabled(user, room, data);
                   });
}

static void DoMediaDisabled(void* listener)
{
    ZelRoomImpl* impl = static_cast<ZelRoomImpl*>(listener);
    ZelRoomMediaDisableReason reason;
    {
        ZelMutexHold hold(&impl->lock);
        reason = impl->mediaDisableReason;
    }
    ZelRoomUpcall_(impl, "MediaDisabled", [reason](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.MediaDisabled != NULL)
            user->callbacks.MediaDisabled(user, room, reason, data);
    });
    /* Only now may the next interval open: MediaEnabled never comes before this MediaDisabled. */
    ZelMutexHold hold(&impl->lock);
    if (impl->mediaNotificationState == ZEL_ROOMMEDIANOTIFICATIONSTATE_Releasing)
        impl->mediaNotificationState = ZEL_ROOMMEDIANOTIFICATIONSTATE_None;
}

/* Runs under the room lock: the membership answers slot 17 without calling back into the room. */
static void ZelRoomCheckRemoteTechnology(ZelRoomImpl* impl)
{
    ZelVector<ZelSessionProperty> properties;
    ZelVectorConstructDefault(&properties, impl->allocator);
    if (impl->membership->table->GetRemoteSessionProperties(impl->membership, &properties))
    {
        ZelBool same = ZelVector_ZelSessionPropertyContainsCStr(&properties, "QuiloTechnology", "2.0");
        ZelClientMediaSessionSetRemoteTechnology(&impl->mediaSession, same);
    }
    ZelVectorDestruct(&properties);
}

void ZelRoomOnMediaEnabled_(ZelRoomImpl* impl)
{
    ZelSharedPtr entered;
    {
        ZelMutexHold hold(&impl->lock);
        if (impl->mediaNotificationState != ZEL_ROOMMEDIANOTIFICATIONSTATE_None ||
            impl->enterState != ZEL_ROOMENTERSTATE_Entered || impl->enteredToken.object == NULL)
            return;
        impl->mediaNotificationState = ZEL_ROOMMEDIANOTIFICATIONSTATE_Creating;
        ZelSharedPtrConstructCopy(&entered, &impl->enteredToken);
        impl->mediaState = ZEL_ROOMMEDIASTATE_Enabled;
    }
    ZelSharedPtr token;
    if (ZelListenerTokenConstruct(&token, &entered, DoMediaEnabled, DoMediaDisabled, impl->allocator) != NULL)
    {
        ZelMutexHold hold(&impl->lock);
        ZelSharedPtrSwap(&impl->mediaToken, &token);
    }
    else
        ZelSharedPtrConstructDefault(&token);
    ZelSharedPtrDestruct(&token);
    ZelWatchdogStart(&impl->sessionWatchdog);
    {
        ZelMutexHold hold(&impl->lock);
        if (impl->mediaNotificationState == ZEL_ROOMMEDIANOTIFICATIONSTATE_Creating)
            impl->mediaNotificationState = ZEL_ROOMMEDIANOTIFICATIONSTATE_Created;
        ZelRoomCheckRemoteTechnology(impl);
    }
    ZelSharedPtrDestruct(&entered);
}

void ZelRoomMediaEnableFailed(ZelRoomImpl* impl, int32_t code)
{
    ZelRoomMediaFailReason reason;
    {
        ZelMutexHold hold(&impl->lock);
        ZelRoomMediaState state = impl->mediaState;
        ZelBool acts = state == ZEL_ROOMMEDIASTATE_Pending || state == ZEL_ROOMMEDIASTATE_Ready ||
                       state == ZEL_ROOMMEDIASTATE_Enabling || state == ZEL_ROOMMEDIASTATE_Failing ||
                       (state == ZEL_ROOMMEDIASTATE_Idle && (impl->routeState != 0 || impl->connectionState != 0));
        if (!acts)
            return;
        impl->routeState = 0;
        impl->connectionState = 0;
        reason = state == ZEL_ROOMMEDIASTATE_Failing ? ZEL_ROOMMEDIAFAILREASON_MediaConnectionLost
                                                     : ZelRoomMediaFailReasonFromSignaling(code);
        impl->mediaState = ZEL_ROOMMEDIASTATE_TearingDown;
    }
    ZelClientMediaSessionDisconnect(&impl->mediaSession);
    ZelClientMediaSessionRemoveAllConnections(&impl->mediaSession);
    {
        ZelMutexHold hold(&impl->lock);
        impl->mediaState = ZEL_ROOMMEDIASTATE_Idle;
    }
    ZelRoomUpcall_(impl, "MediaEnableFailed", [reason](ZelClientUser* user, const ZelRoom* room, void* data) {
        if (user->callbacks.MediaEnableFailed != NULL)
            user->callbacks.MediaEnableFailed(user, room, reason, data);
    });
}

void ZelRoomOnMediaDisabled(ZelRoomImpl* impl, int32_t code)
{
    ZelRoom room;
    if (!ZelRoomLockSelf_(impl, &room))
        return;
    ZelBool acts;
    /* Taken out at once, so that intervals being built from here on see media gone and undo
       themselves; released where the interval ends. */
    ZelSharedPtr token;
    ZelSharedPtrConstructDefault(&token);
    {
        ZelMutexHold hold(&impl->lock);
        acts = impl->mediaNotificationState == ZEL_ROOMMEDIANOTIFICATIONSTATE_Created;
        if (acts)
        {
            ZelSharedPtrSwap(&token, &impl->mediaToken);
            impl->mediaDisableReason = impl->mediaState == ZEL_ROOMMEDIASTATE_Failing
                                           ? ZEL_ROOMMEDIADISABLEREASON_MediaConnectionLost
                                           : ZelRoomMediaDisableReasonFromSignaling(code);
            impl->mediaNotificationState = ZEL_ROOMMEDIANOTIFICATIONSTATE_Releasing;
            impl->mediaState = ZEL_ROOMMEDIASTATE_TearingDown;
            impl->routeState = 0;
            impl->connectionState = 0;
            ZelVectorClear(&impl->pendingLocalAddresses);
            impl->addressMode = -1;
        }
    }
    if (acts)
    {
        ZelRoomRemoveAllParticipantSources(impl);
        ZelClientMediaSessionDisconnect(&impl->mediaSession);
        ZelClientMediaSessionRemoveAllConnections(&impl->mediaSession);
        ZelClientMediaSessionDisableAllEncoders(&impl->mediaSession);
        ZelClientMediaSessionUnregisterAllRemoteSources(&impl->mediaSession);
        ZelWatchdogStop(&impl->sessionWatchdog);
        {
            ZelMutexHold hold(&impl->lock);
            impl->mediaState = ZEL_ROOMMEDIASTATE_Idle;
        }
    }
    /* MediaDisabled runs here unless a token being built still holds the interval. */
    ZelBool opened = token.object != NULL;
    ZelSharedPtrDestruct(&token);
    /* An interval whose token could not be built has no MediaDisabled to close it: without this
       every later media-enabled event would find it still releasing. */
    if (acts && !opened)
    {
        ZelMutexHold hold(&impl->lock);
        if (impl->mediaNotificationState == ZEL_ROOMMEDIANOTIFICATIONSTATE_Releasing)
            impl->mediaNotificationState = ZEL_ROOMMEDIANOTIFICATIONSTATE_None;
    }
    ZelClientReleaseSelf_(&room, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

ZelBool ZelRoomSetLocalTransportAddresses(const ZelRoom* room, const ZelVector<ZelTransportAddress>* addresses)
{
    ZelRoomImpl* impl = ZelRoomGetImpl(room);
    ZelVector<ZelTransportAddress> built;
    ZelVectorConstructDefault(&built, impl->allocator);
    if (addresses == NULL)
    {
        ZelBool ok = ZEL_FALSE;
        ZelClientUserWith_(impl->clientUser, &impl->upcallGuard,
                           [&](ZelClientUser* user) { ok = ZelClientUserBuildLocalAddresses(user, &built); });
        if (!ok)
        {
            ZelVectorDestruct(&built);
            return ZEL_FALSE;
        }
        addresses = &built;
    }
    ZelBool result;
    ZelBool now = ZEL_FALSE;
    {
        ZelMutexHold hold(&impl->lock);
        if (impl->addressMode == 0)
            result = ZEL_FALSE;
        else if (impl->mediaState != ZEL_ROOMMEDIASTATE_Idle && impl->addressMode == -1)
            result = ZelVectorAssign(&impl->pendingLocalAddresses, addresses) != NULL;
        else
        {
            result = ZEL_FALSE;
            now = ZEL_TRUE;
        }
    }
    if (now)
        result = ZelClientMediaSessionSetLocalTransportAddresses(&impl->mediaSession, addresses);
    ZelVectorDestruct(&built);
    return result;
}

void ZelRoomRegisterMediaSessionMediaCallbacks_(ZelRoomImpl* impl)
{
    impl->mediaSession.ownerCallbacks.mediaStarted = OnMediaStarted_;
    impl->mediaSession.ownerCallbacks.mediaStartFailed = OnMediaStartFailed_;
    impl->mediaSession.ownerCallbacks.connectivityComplete = OnConnectivityComplete_;
}
