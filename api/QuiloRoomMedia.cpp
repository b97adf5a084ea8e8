/*
 * Runs a room's media from acquiring a route, through enabling, to disabling or failure. Public
 * calls check and move the room state under stateLock and ask the client room; its replies come
 * back through the callbacks, which build transports, create or tear down the remote renderer and
 * speaker, and then call the application. Transports, connections and the stored route are guarded
 * by routeLock, so that enabling uses a route and connections that belong together. Without a
 * usable route, media is requested with none. Once media is enabled, a timer repeatedly posts a
 * statistics task to the endpoint.
 */
#include "render/ZelClientStatisticsDialog.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloTransport.h"
#include "api/QuiloUser.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "web/ZelCsQuiloProxyUdpTransport.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"

#include <string>

namespace
{

// Used for the first start, when media becomes enabled, and again when the timer callback re-arms
// the timer, so both must keep to this one value.
const ZelTime kStatisticsInterval_ = 10000000000LL;

// A NULL handle gives NULL, but several callers below dereference the result at once and so need a
// real room.
QuiloRoomImpl* Impl_(const QuiloRoom* room)
{
    return room != NULL ? room->implementation : NULL;
}

// The id is copied while stateLock is held, so the caller can log it after the lock is gone. Since
// this takes the lock itself, log before taking a hold on stateLock, as the functions below do.
std::string Id_(QuiloRoomImpl* impl)
{
    ZelMutexHold hold(&impl->stateLock);
    return std::string(ZelStringCStr(&impl->id), ZelStringLength(&impl->id));
}

// The format must take %p and then %s, in that order: the room's address and its id.
#define QUILO_ROOM_MEDIA_LOG_(format, impl) \
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, format, static_cast<void*>(impl), Id_(impl).c_str())

/* What every media handler holds while it runs: the room, its user and its endpoint. */
struct HandlerRefs_
{
    // Declared before user because the constructor reads room.impl to find the user; members are
    // initialized in declaration order, whatever the initializer list says. Destruction runs
    // backwards, so the room is let go last.
    QuiloRoomLocked_ room;
    QuiloUserLocked_ user;
    QuiloEndpoint endpoint{};
    bool haveUser = false;
    // Tells the destructor whether endpoint holds a reference that has to be released.
    bool haveEndpoint = false;
    // Stops at the first thing it cannot get: without a room, both flags stay false and the weak
    // endpoint is not touched. Handlers ask Complete() before they use any of the three.
    explicit HandlerRefs_(const ZelRoom* clientRoom)
        : room(clientRoom), user(room.impl != NULL ? &room.impl->user : NULL)
    {
        if (room.impl == NULL)
            return;
        haveUser = user.impl != NULL;
        haveEndpoint = ZelSharedPtrConstructFromWeakPtr(&endpoint, &room.impl->endpoint) != NULL;
    }
    bool Complete() const { return room.impl != NULL && haveUser && haveEndpoint; }
    // Releases the endpoint on every way out of a handler, which is why the handlers can simply
    // return early.
    ~HandlerRefs_()
    {
        if (haveEndpoint)
            ZelSharedPtrDestruct(&endpoint);
    }
};

/* Typed reads of the route's store; NULL when the key is absent or holds another type. */
ZelPropertyValue* Value_(ZelProperties* store, const char* key)
{
    return ZelPropertiesGetValueCStr(store, key);
}

const ZelString* String_(ZelProperties* store, const char* key)
{
    ZelPropertyValue* value = Value_(store, key);
    return value != NULL ? ZelPropertyValueGetString(value) : NULL;
}

const int32_t* Int_(ZelProperties* store, const char* key)
{
    ZelPropertyValue* value = Value_(store, key);
    return value != NULL ? ZelPropertyValueGetInt(value) : NULL;
}

/* A bool key, when present as a bool, sets the flag. */
void Flag_(ZelProperties* store, const char* key, ZelBool* flag)
{
    // An absent key, or one of another type, leaves the flag as the caller set it. With
    // WEBPROXY_ONTLS12 alone set to true, useTls stays ZEL_FALSE and tls12Only becomes ZEL_TRUE.
    ZelPropertyValue* value = Value_(store, key);
    const uint8_t* b = value != NULL ? ZelPropertyValueGetBool(value) : NULL;
    if (b != NULL)
        *flag = *b ? ZEL_TRUE : ZEL_FALSE;
}

/* More TURN servers than this in one route are left out: each one is a transport kept for the
   process's life. */
const size_t kMaxTurnServers_ = 16;

// Replaces the room's TURN list with the string values of the store. The property names serve only
// to walk the store; the URIs are the values.
void SetTurnServers_(QuiloRoomImpl* impl, QuiloTransport* transport, ZelProperties* turn)
{
    ZelVectorClear(&impl->turnServers);
    ZelVector<ZelString> names;
    ZelVectorConstructDefault(&names, impl->allocator);
    ZelPropertiesGetNames(turn, &names);
    for (const ZelString* name = names.begin; name != names.end; ++name)
    {
        ZelPropertyValue* value = ZelPropertiesGetValue(turn, name);
        const ZelString* uri = value != NULL ? ZelPropertyValueGetString(value) : NULL;
        // A value that is not a string is passed over and does not count toward the limit.
        if (uri == NULL)
            continue;
        // Tested before adding: sixteen URIs are kept, and a seventeenth string value logs the
        // warning and ends the loop.
        if (ZelVectorSize(&impl->turnServers) == kMaxTurnServers_)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomSetTurnServers_ %p more than %zu TURN servers",
                             static_cast<void*>(impl), kMaxTurnServers_);
            break;
        }
        // The transport is told of a server only once the list has taken it, so the two do not
        // disagree when the push fails.
        if (ZelVectorPushBack(&impl->turnServers, uri))
            QuiloTransportAddTurnTransport(transport, ZelStringCStr(uri));
    }
    ZelVectorDestruct(&names);
}

// Undoes what QuiloRoomOnMediaEnabledCallback set up. It takes stateLock itself, so callers must
// have released it, and it neither changes the room state nor calls the application.
void Teardown_(QuiloRoom* room, QuiloRoomImpl* impl, QuiloEndpoint* endpoint)
{
    QuiloRoomAttachLocalDevices_(room, ZEL_FALSE);
    QuiloRemoteRenderer renderer;
    QuiloRemoteSpeaker speaker;
    {
        // The handles are moved out: the locals take over the room's references and the fields are
        // reset without a release. From here on other threads find no sinks in the room, and the
        // calls below run without the lock.
        ZelMutexHold hold(&impl->stateLock);
        renderer = impl->remoteRenderer;
        speaker = impl->remoteSpeaker;
        ZelSharedPtrConstructDefault(&impl->remoteRenderer);
        ZelSharedPtrConstructDefault(&impl->remoteSpeaker);
    }
    // Both removals are announced before either sink is disabled, so listeners are told while the
    // sinks still work.
    if (renderer.object != NULL)
        QuiloEndpointOnRemoteRendererRemoved_(endpoint, &renderer, &impl->user, NULL, room);
    if (speaker.object != NULL)
        QuiloEndpointOnRemoteSpeakerRemoved_(endpoint, &speaker, &impl->user, NULL, room);
    if (renderer.object != NULL)
        QuiloRemoteRendererDisable(&renderer);
    if (speaker.object != NULL)
        QuiloRemoteSpeakerDisable(&speaker);
    // Ends the references taken over from the room. These calls run for empty handles too.
    ZelSharedPtrDestruct(&renderer);
    ZelSharedPtrDestruct(&speaker);
    {
        // With a renderer count of 0, the smaller of the two limits is 0, so the next call applies
        // zero video sources. The enabled callback has to raise the count again.
        ZelMutexHold hold(&impl->stateLock);
        impl->rendererMaxVideoSources = 0;
    }
    QuiloRoomApplyMaxVideoSources_(room);
    QuiloEndpointSetMediaGreenRoom(endpoint);
    // Ends the cycle that the enabled callback started; the timer can be started again when media
    // is next enabled.
    ZelTimerStop(&impl->statisticsTimer);
}

// Indexed by the fail reason, so the order must follow that enumeration. The handler brings the
// reason into range before it indexes.
const char* const kFailLines_[] = {
    "QuiloRoomOnMediaFailed QUILO_ROOMMEDIAFAILREASON_Cancelled %p %s",
    "QuiloRoomOnMediaFailed QUILO_ROOMMEDIAFAILREASON_NoConference %p %s",
    "QuiloRoomOnMediaFailed QUILO_ROOMMEDIAFAILREASON_SignalingConnectionLost - %p %s",
    "QuiloRoomOnMediaFailed QUILO_ROOMMEDIAFAILREASON_MediaConnectionLost - %p %s",
    "QuiloRoomOnMediaFailed QUILO_ROOMMEDIAFAILREASON_MiscLocalError %p %s",
    "QuiloRoomOnMediaFailed QUILO_ROOMMEDIAFAILREASON_MiscRemoteError %p %s",
};

// Indexed by the disable reason in the same way; a new reason needs its line at the matching place
// and a new upper bound in the handler.
const char* const kDisableLines_[] = {
    "QuiloRoomOnMediaDisabled QUILO_ROOMMEDIADISABLEREASON_Disabled %p %s",
    "QuiloRoomOnMediaDisabled QUILO_ROOMMEDIADISABLEREASON_SignalingConnectionLost %p %s",
    "QuiloRoomOnMediaDisabled QUILO_ROOMMEDIADISABLEREASON_MediaConnectionLost %p %s",
    "QuiloRoomOnMediaDisabled QUILO_ROOMMEDIADISABLEREASON_Booted %p %s",
    "QuiloRoomOnMediaDisabled QUILO_ROOMMEDIADISABLEREASON_SessionTerminated %p %s",
    "QuiloRoomOnMediaDisabled QUILO_ROOMMEDIADISABLEREASON_ServerShuttingDown %p %s",
    "QuiloRoomOnMediaDisabled QUILO_ROOMMEDIADISABLEREASON_ConferenceDestroyed %p %s",
    "QuiloRoomOnMediaDisabled QUILO_ROOMMEDIADISABLEREASON_MiscLocalError %p %s",
    "QuiloRoomOnMediaDisabled QUILO_ROOMMEDIADISABLEREASON_MiscRemoteError %p %s",
};

} // namespace

/* ---- record ---- */

ZelBool QuiloRoomMediaConstruct_(QuiloRoomImpl* impl, ZelTimerManager* timers)
{
    // The timer manager is tested first, so a refusal here leaves nothing constructed and nothing
    // to undo.
    if (timers == NULL || ZelMediaRouteConstructDefault(&impl->mediaRoute, impl->allocator) == NULL)
        return ZEL_FALSE;
    // The timer is given the room's weak reference, not the room, so a pending timer does not keep
    // the room alive.
    if (ZelTimerConstruct(&impl->statisticsTimer, QuiloRoomStatisticsTimerCallback_, &impl->self, timers) == NULL)
    {
        // The route is the one thing built so far, so it alone is taken back.
        ZelMediaRouteDestruct(&impl->mediaRoute);
        return ZEL_FALSE;
    }
    // The steps that can make construction fail are over, so nothing from here on needs undoing.
    ZelMutexConstruct(&impl->routeLock);
    impl->webProxyTransport = NULL;
    impl->proxyTransport = NULL;
    ZelVectorConstructDefault(&impl->connections, impl->allocator);
    ZelVectorConstructDefault(&impl->turnServers, impl->allocator);
    /* a system without the window still makes a room */
    impl->statisticsDialog = QuiloRoomStatisticsDialogCreate_(impl);
    return ZEL_TRUE;
}

void QuiloRoomMediaDestruct_(QuiloRoomImpl* impl)
{
    // The timer goes first, while the members its callback uses still exist.
    ZelTimerDestruct(&impl->statisticsTimer);
    if (impl->statisticsDialog != NULL)
        ZelClientStatisticsDialogDestroy(impl->statisticsDialog);
    impl->statisticsDialog = NULL;
    // The UDP proxy may run over the web proxy as its base transport, so it has to be destroyed
    // before the web proxy.
    if (impl->proxyTransport != NULL)
        QuiloTransportDestroyProxyUdpTransport(impl->proxyTransport, impl->allocator);
    if (impl->webProxyTransport != NULL)
        QuiloTransportDestroyWebProxyTransport(impl->webProxyTransport, impl->allocator);
    ZelVectorDestruct(&impl->turnServers);
    ZelVectorDestruct(&impl->connections);
    ZelMutexDestruct(&impl->routeLock);
    ZelMediaRouteDestruct(&impl->mediaRoute);
}

ZelTransport* QuiloRoomGetProxyTransport_(const QuiloRoom* room)
{
    // The room still owns the transport that is returned. The pointer is good until a later route
    // replaces it or the room's media is destructed.
    ZelMutexHold hold(&Impl_(room)->routeLock);
    return Impl_(room)->proxyTransport;
}

ZelTransport* QuiloRoomGetWebProxyTransport_(const QuiloRoom* room)
{
    ZelMutexHold hold(&Impl_(room)->routeLock);
    return Impl_(room)->webProxyTransport;
}

const ZelVector<ZelString>* QuiloRoomGetTurnServers_(const QuiloRoom* room)
{
    // This is the room's own vector, not a copy; a later route that carries a TURN store clears
    // and refills it.
    return &Impl_(room)->turnServers;
}

void QuiloRoomSetMediaFailedCallback_(QuiloRoom* room, QuiloRoomOnMediaFailed onMediaFailed)
{
    Impl_(room)->onMediaFailed.store(onMediaFailed);
}

/* ---- the route ---- */

void QuiloRoomBuildMediaRouteTransports_(QuiloRoomImpl* impl, QuiloEndpoint* endpoint, const ZelMediaRoute* route)
{
    // Transports are stacked: the TCP transport is the first base, a web proxy goes over it and
    // becomes the new base, and the UDP proxy goes over whatever base is current.
    QuiloTransport* transport = QuiloEndpointGetTransport(endpoint);
    ZelTransport* base = transport != NULL ? QuiloTransportGetTcpTransport(transport) : NULL;
    // Leaves before anything is changed, so the earlier transports and the earlier route stay in
    // use.
    if (base == NULL)
        return;
    ZelProperties* store = const_cast<ZelProperties*>(&route->properties);
    // Held to the end, so that QuiloRoomEnableMedia and the two transport getters see either the
    // old route's set or the new one, not a mixture.
    ZelMutexHold hold(&impl->routeLock);
    ZelBool useTls = ZEL_FALSE, tls12Only = ZEL_FALSE;
    /* The web proxy. Its authorization is a credential: it is handed on and never logged. */
    ZelTransport* oldWebProxy = NULL;
    bool replacedWebProxy = false;
    const ZelString* webAddress = String_(store, "WEBPROXY_ADDR");
    const int32_t* webPort = Int_(store, "WEBPROXY_PORT");
    const ZelString* webAuth = String_(store, "WEBPROXY_AUTH");
    // Address, port, authorization and at least one of the two TLS keys must be there. The TLS
    // test asks for presence only: a key of another type passes it and leaves its flag ZEL_FALSE.
    if (webAddress != NULL && webPort != NULL && webAuth != NULL &&
        (Value_(store, "WEBPROXY_ONTLS") != NULL || Value_(store, "WEBPROXY_ONTLS12") != NULL))
    {
        Flag_(store, "WEBPROXY_ONTLS", &useTls);
        Flag_(store, "WEBPROXY_ONTLS12", &tls12Only);
        // The old web proxy is kept for now, because the current UDP proxy may still run over it;
        // it is destroyed near the end, after that proxy has been dealt with.
        oldWebProxy = impl->webProxyTransport;
        replacedWebProxy = true;
        impl->webProxyTransport = QuiloTransportCreateWebProxyTransport(ZelStringCStr(webAddress), *webPort, webAuth,
                                                                        useTls, tls12Only, base, impl->allocator);
        // When creation fails, base becomes NULL and the proxy branch below is skipped. The UDP
        // proxy is thus not built straight over TCP, around the web proxy the route asked for.
        base = impl->webProxyTransport;
    }
    const ZelString* proxyAddress = String_(store, "PROXY_ADDR");
    const int32_t* proxyPort = Int_(store, "PROXY_PORT");
    if (base != NULL && proxyAddress != NULL && proxyPort != NULL &&
        (Value_(store, "PROXY_ONTLS") != NULL || Value_(store, "PROXY_ONTLS12") != NULL))
    {
        // The flags still hold the web proxy's answers. Without this reset, a route with
        // WEBPROXY_ONTLS true and only PROXY_ONTLS12 present would turn on useTls for the UDP
        // proxy as well.
        useTls = ZEL_FALSE;
        tls12Only = ZEL_FALSE;
        Flag_(store, "PROXY_ONTLS", &useTls);
        Flag_(store, "PROXY_ONTLS12", &tls12Only);
        if (impl->proxyTransport != NULL)
            QuiloTransportDestroyProxyUdpTransport(impl->proxyTransport, impl->allocator);
        impl->proxyTransport = QuiloTransportCreateProxyUdpTransport(transport, ZelStringCStr(proxyAddress), *proxyPort,
                                                                     useTls, tls12Only, base, impl->allocator);
    }
    else if (replacedWebProxy && oldWebProxy != NULL && impl->proxyTransport != NULL &&
             reinterpret_cast<ZelCsQuiloProxyUdpTransport*>(impl->proxyTransport)->tcpTransport == oldWebProxy)
    {
        /* A proxy left over the web proxy destroyed below would carry media into freed memory. */
        QuiloTransportDestroyProxyUdpTransport(impl->proxyTransport, impl->allocator);
        // Reached when the route replaces the web proxy but brings no complete proxy of its own,
        // or when the new web proxy could not be made. NULL keeps the getter and the destructor
        // away from the destroyed transport.
        impl->proxyTransport = NULL;
    }
    // A route without a "turn" store leaves the previous TURN list as it was.
    ZelPropertyValue* turn = Value_(store, "turn");
    ZelProperties* turnStore = turn != NULL ? ZelPropertyValueGetProperties(turn) : NULL;
    if (turnStore != NULL)
        SetTurnServers_(impl, transport, turnStore);
    /* A proxy over the old web proxy is gone by now, rebuilt or dropped. */
    if (replacedWebProxy && oldWebProxy != NULL)
        QuiloTransportDestroyWebProxyTransport(oldWebProxy, impl->allocator);
    // Keeps the route for QuiloRoomEnableMedia, which reads its confId and hands it to the client
    // room.
    ZelMediaRouteAssign(&impl->mediaRoute, route);
}

ZelBool QuiloRoomAcquireMediaRoute(QuiloRoom* room, QuiloRoomOnMediaRouteAcquired onMediaRouteAcquired)
{
    if (room == NULL || room->refCount == NULL)
        return ZEL_FALSE;
    QuiloRoomImpl* impl = Impl_(room);
    QUILO_ROOM_MEDIA_LOG_("QuiloRoomAcquireMediaRoute %p %s", impl);
    {
        ZelMutexHold hold(&impl->stateLock);
        int32_t state = impl->state.load();
        // A route being acquired, or already acquired, refuses a second request; any other state
        // lets it through.
        if (state == QUILO_ROOMSTATE_MediaRouteAcquiring || state == QUILO_ROOMSTATE_MediaRouteAcquired)
            return ZEL_FALSE;
        if (!ZelRoomAcquireMediaRoute(&impl->clientRoom))
            return ZEL_FALSE;
        // Stored once the client room has taken the request, so a refused call leaves the earlier
        // callback in place.
        impl->onMediaRouteAcquired.store(onMediaRouteAcquired);
    }
    QuiloRoomSetState_(room, QUILO_ROOMSTATE_MediaRouteAcquiring);
    return ZEL_TRUE;
}

void QuiloRoomOnMediaReflectorAcquiredCallback(ZelClientUser*, const ZelRoom* clientRoom,
                                               const ZelConferenceInfo* reflector, void*)
{
    /* The client layer hands the route it was given; a route without one is an empty route. */
    const ZelMediaRoute* given = reinterpret_cast<const ZelMediaRoute*>(reflector);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomOnMediaReflectorAcquired: reflector %s confId %s",
                     given != NULL ? ZelStringCStr(&given->reflector) : "",
                     given != NULL ? ZelStringCStr(&given->confId) : "");
    HandlerRefs_ refs(clientRoom);
    if (!refs.Complete())
        return;
    QuiloRoomImpl* impl = refs.room.impl;
    ZelMediaRoute empty;
    if (given == NULL)
    {
        // Stands in for a missing route, so the steps below run one way for both cases. Comparing
        // given with &empty later tells whether it must be destructed.
        if (ZelMediaRouteConstructDefault(&empty, impl->allocator) == NULL)
            return;
        given = &empty;
    }
    ZelVector<ZelConnection> connections;
    ZelVectorConstructDefault(&connections, impl->allocator);
    QuiloRoomBuildMediaRouteTransports_(impl, &refs.endpoint, given);
    // Runs outside routeLock, which the room's transport getters take for themselves.
    QuiloUserCreateRoomMediaConnections(&refs.user.handle, NULL, &refs.room.handle, &connections);
    {
        ZelMutexHold hold(&impl->routeLock);
        // After the swap the local vector holds the previous connections. They are destructed
        // further down, once the lock is free and the client room has been given the new ones.
        ZelVectorSwap(&impl->connections, &connections);
    }
    ZelRoomOnMediaReflectorAcquired(&impl->clientRoom, &impl->connections);
    ZelVectorDestruct(&connections);
    if (given == &empty)
        ZelMediaRouteDestruct(&empty);
    QuiloRoomOnMediaRouteAcquired onAcquired = impl->onMediaRouteAcquired.load();
    if (onAcquired != NULL)
        onAcquired(&refs.room.handle);
}

/* ---- enabling and disabling ---- */

namespace
{

/* The start of enabling and disabling: a live room with its endpoint, outside the two states of
   the step (busy, done), moved to busy. False when refused; before is the state to go back to. */
bool BeginMediaStep_(QuiloRoom* room, int32_t busy, int32_t done, int32_t* before)
{
    if (room == NULL || room->refCount == NULL)
        return false;
    QuiloRoomImpl* impl = Impl_(room);
    QuiloEndpoint endpoint;
    // The endpoint is locked just to learn whether it still lives, and is released at once; no
    // reference is kept for the rest of the step.
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, &impl->endpoint) == NULL)
        return false;
    ZelSharedPtrDestruct(&endpoint);
    ZelMutexHold hold(&impl->stateLock);
    *before = impl->state.load();
    // Enabling is refused while MediaEnabling or MediaEnabled, but disabling is accepted in
    // MediaEnabling, since its own two states are MediaDisabling and MediaDisabled.
    if (*before == busy || *before == done)
        return false;
    // Stored in the same hold as the test, so of two callers starting the same step at once just
    // one gets through.
    impl->state.store(busy);
    return true;
}

void RestoreState_(QuiloRoomImpl* impl, int32_t before)
{
    ZelMutexHold hold(&impl->stateLock);
    impl->state.store(before);
}

} // namespace

ZelBool QuiloRoomEnableMedia(QuiloRoom* room, QuiloRoomOnMediaEnabled onMediaEnabled,
                             QuiloRoomOnMediaFailed onMediaFailed, QuiloRoomOnMediaDisabled onMediaDisabled)
{
    int32_t before;
    if (!BeginMediaStep_(room, QUILO_ROOMSTATE_MediaEnabling, QUILO_ROOMSTATE_MediaEnabled, &before))
        return ZEL_FALSE;
    QuiloRoomImpl* impl = Impl_(room);
    QUILO_ROOM_MEDIA_LOG_("QuiloRoomEnableMedia %p %s", impl);
    // The three callbacks are in place before the client room is asked, because its replies read
    // them from here.
    impl->onMediaEnabled.store(onMediaEnabled);
    impl->onMediaFailed.store(onMediaFailed);
    impl->onMediaDisabled.store(onMediaDisabled);
    ZelBool enabled;
    {
        ZelMutexHold hold(&impl->routeLock);
        // Both are needed: connections without a confId, or a confId without connections, make the
        // room ask for media with no route at all.
        bool withRoute = ZelVectorSize(&impl->connections) != 0 && ZelStringLength(&impl->mediaRoute.confId) != 0;
        enabled = withRoute ? ZelRoomEnableMedia(&impl->clientRoom, &impl->mediaRoute, &impl->connections)
                            : ZelRoomEnableMedia(&impl->clientRoom, NULL, NULL);
    }
    // The client room refused, so no reply will move the state on; it goes back to what
    // BeginMediaStep_ found.
    if (!enabled)
        RestoreState_(impl, before);
    // ZEL_TRUE means the request was taken. Media is ready when onMediaEnabled is called.
    return enabled;
}

ZelBool QuiloRoomDisableMedia(QuiloRoom* room)
{
    int32_t before;
    if (!BeginMediaStep_(room, QUILO_ROOMSTATE_MediaDisabling, QUILO_ROOMSTATE_MediaDisabled, &before))
        return ZEL_FALSE;
    QuiloRoomImpl* impl = Impl_(room);
    QUILO_ROOM_MEDIA_LOG_("QuiloRoomDisableMedia %p %s", impl);
    if (!ZelRoomDisableMedia(&impl->clientRoom))
        RestoreState_(impl, before);
    // Local devices are detached now, without waiting for the reply; Teardown_ detaches them once
    // more when the disabled callback comes.
    QuiloRoomAttachLocalDevices_(room, ZEL_FALSE);
    return ZEL_TRUE;
}

void QuiloRoomOnMediaEnabledCallback(ZelClientUser*, const ZelRoom* clientRoom, void*)
{
    HandlerRefs_ refs(clientRoom);
    if (!refs.Complete())
        return;
    QuiloRoomImpl* impl = refs.room.impl;
    QuiloRoom* room = &refs.room.handle;
    uint32_t maxAudio;
    {
        // Copied under the lock and applied after it is released, so the setter does not run
        // inside the hold.
        ZelMutexHold hold(&impl->stateLock);
        maxAudio = impl->maxAudioSources;
    }
    QuiloRoomSetMaxAudioSources(room, maxAudio);
    /* The teardown's renderer count of none stood for the sinks it released; without a dynamic
       renderer to report a count again, the room takes back the one it was built with. */
    QuiloLocalRenderer dynamic;
    if (!QuiloRoomLockDynamicRenderer_(impl, &dynamic))
    {
        ZelMutexHold hold(&impl->stateLock);
        impl->rendererMaxVideoSources = kQuiloRoomMaxVideoSources_;
    }
    // Runs whether or not a renderer was locked, so the lock function has to leave a handle that
    // can be destructed in both cases.
    ZelSharedPtrDestruct(&dynamic);
    // Teardown_ left an applied limit of 0, so a restored renderer count gives a different value
    // here and is passed on.
    QuiloRoomApplyMaxVideoSources_(room);
    {
        ZelMutexHold hold(&impl->staticCountLock);
        impl->staticSourceCount = 0;
    }
    /* Without its sinks the room stays MediaEnabling; the application may still disable media. */
    QuiloRemoteRenderer renderer;
    if (QuiloRemoteRendererConstructInRoom(&renderer, room, impl->allocator) == NULL)
        return;
    QuiloRemoteSpeaker speaker;
    // The sinks go into the room as a pair. If the speaker fails, the renderer is released and the
    // room keeps neither.
    if (QuiloRemoteSpeakerConstructInRoom(&speaker, room, impl->allocator) == NULL)
    {
        ZelSharedPtrDestruct(&renderer);
        return;
    }
    {
        ZelMutexHold hold(&impl->stateLock);
        // The room takes its own references. The locals keep the sinks alive for the announcements
        // below, which run outside the lock.
        ZelSharedPtrAssign(&impl->remoteRenderer, &renderer);
        ZelSharedPtrAssign(&impl->remoteSpeaker, &speaker);
    }
    QuiloEndpointOnRemoteRendererAdded_(&refs.endpoint, &renderer, &refs.user.handle, NULL, room);
    QuiloEndpointOnRemoteSpeakerAdded_(&refs.endpoint, &speaker, &refs.user.handle, NULL, room);
    ZelSharedPtrDestruct(&renderer);
    ZelSharedPtrDestruct(&speaker);
    QuiloRoomAttachLocalDevices_(room, ZEL_TRUE);
    QuiloEndpointSetMediaLive(&refs.endpoint, room);
    {
        ZelMutexHold hold(&impl->stateLock);
        // Set after the sinks and devices are in place and before the application is called, so
        // onMediaEnabled finds the room in MediaEnabled.
        impl->state.store(QUILO_ROOMSTATE_MediaEnabled);
    }
    QuiloRoomOnMediaEnabled onEnabled = impl->onMediaEnabled.load();
    if (onEnabled != NULL)
        onEnabled(room);
    ZelTimerStart(&impl->statisticsTimer, kStatisticsInterval_);
}

void QuiloRoomOnMediaFailedCallback(ZelClientUser*, const ZelRoom* clientRoom, int32_t reason, void*)
{
    HandlerRefs_ refs(clientRoom);
    // Complete() is not asked here, as QuiloRoomMediaFailed_ locks the endpoint for itself.
    if (refs.room.impl == NULL || !refs.haveUser)
        return;
    // The reason indexes a table next, so a value outside the enumeration, such as -1, is reported
    // as MiscLocalError.
    if (reason < 0 || reason > QUILO_ROOMMEDIAFAILREASON_MiscRemoteError)
        reason = QUILO_ROOMMEDIAFAILREASON_MiscLocalError;
    QUILO_ROOM_MEDIA_LOG_(kFailLines_[reason], refs.room.impl);
    QuiloRoomMediaFailed_(&refs.room.handle, static_cast<QuiloRoomMediaFailReason>(reason));
}

void QuiloRoomMediaFailed_(QuiloRoom* room, QuiloRoomMediaFailReason reason)
{
    // Callers must pass a real room. When the endpoint is gone, neither the state nor the
    // application hears of the failure.
    QuiloRoomImpl* impl = Impl_(room);
    QuiloEndpoint endpoint;
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, &impl->endpoint) == NULL)
        return;
    {
        ZelMutexHold hold(&impl->stateLock);
        int32_t state = impl->state.load();
        // Only a room still on its way to media falls back to MediaDisabled. In any other state,
        // MediaEnabled included, the state is left alone but the application is still told.
        if (state == QUILO_ROOMSTATE_MediaRouteAcquiring || state == QUILO_ROOMSTATE_MediaRouteAcquired ||
            state == QUILO_ROOMSTATE_MediaEnabling)
        {
            QuiloEndpointSetMediaGreenRoom(&endpoint);
            impl->state.store(QUILO_ROOMSTATE_MediaDisabled);
        }
    }
    QuiloRoomOnMediaFailed onFailed = impl->onMediaFailed.load();
    if (onFailed != NULL)
        onFailed(room, reason);
    ZelSharedPtrDestruct(&endpoint);
}

void QuiloRoomOnMediaDisabledCallback(ZelClientUser*, const ZelRoom* clientRoom, int32_t reason, void*)
{
    HandlerRefs_ refs(clientRoom);
    if (!refs.Complete())
        return;
    QuiloRoomImpl* impl = refs.room.impl;
    if (reason < 0 || reason > QUILO_ROOMMEDIADISABLEREASON_MiscRemoteError)
        reason = QUILO_ROOMMEDIADISABLEREASON_MiscLocalError;
    QUILO_ROOM_MEDIA_LOG_(kDisableLines_[reason], impl);
    {
        ZelMutexHold hold(&impl->stateLock);
        int32_t state = impl->state.load();
        // The first report moves the state to MediaDisabled, so a repeated one ends here; the
        // sinks are torn down once and the application is called once.
        if (state != QUILO_ROOMSTATE_MediaDisabling && state != QUILO_ROOMSTATE_MediaEnabled)
            return;
        impl->state.store(QUILO_ROOMSTATE_MediaDisabled);
    }
    // Called after the hold above has ended, since Teardown_ takes stateLock.
    Teardown_(&refs.room.handle, impl, &refs.endpoint);
    QuiloRoomOnMediaDisabled onDisabled = impl->onMediaDisabled.load();
    if (onDisabled != NULL)
        onDisabled(&refs.room.handle, static_cast<QuiloRoomMediaDisableReason>(reason));
}

void QuiloRoomMediaTeardown_(QuiloRoom* room)
{
    // Tears down without touching the state or calling onMediaDisabled, which stay with the
    // caller.
    QuiloRoomImpl* impl = Impl_(room);
    QuiloEndpoint endpoint;
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, &impl->endpoint) == NULL)
        return;
    Teardown_(room, impl, &endpoint);
    ZelSharedPtrDestruct(&endpoint);
}

// Unlike Teardown_, this neither empties the handles nor tells the endpoint; it just disables the
// sinks the room still has.
void QuiloRoomReleaseRemoteMedia_(QuiloRoomImpl* impl)
{
    if (impl->remoteRenderer.object != NULL)
        QuiloRemoteRendererDisable(&impl->remoteRenderer);
    if (impl->remoteSpeaker.object != NULL)
        QuiloRemoteSpeakerDisable(&impl->remoteSpeaker);
}

/* ---- the room's devices and limits that media enabling applies ---- */

ZelBool QuiloRoomApplyMaxVideoSources_(QuiloRoom* room)
{
    QuiloRoomImpl* impl = Impl_(room);
    uint32_t n;
    {
        ZelMutexHold hold(&impl->stateLock);
        // The smaller limit wins: with maxRemoteSources 4 and a renderer count of 9, n is 4.
        n = impl->maxRemoteSources < impl->rendererMaxVideoSources ? impl->maxRemoteSources
                                                                   : impl->rendererMaxVideoSources;
        // An unchanged limit is not sent out again.
        if (n == impl->appliedMaxVideoSources)
            return ZEL_TRUE;
        // Recorded before it is handed out, so a nested call with the same limits returns early.
        impl->appliedMaxVideoSources = n;
    }
    /* A dynamic renderer lays out n tiles and reports its own count back; without one the client room
       takes n. */
    QuiloLocalRenderer renderer;
    if (QuiloRoomLockDynamicRenderer_(impl, &renderer))
        QuiloLocalRendererSetMaxVideoSources_(&renderer, n);
    else if (impl->clientRoom.object != NULL)
    {
        ZelRoomSetMaxVideoSources(&impl->clientRoom, n);
        ZelRoomSetMaxSinkCount(&impl->clientRoom, n);
    }
    else
    {
        /* Nothing took n: left unapplied, enabling media applies it once there is a client room. */
        ZelMutexHold hold(&impl->stateLock);
        // Forgets the value, so the early return does not hide it later: an n of 4 that nobody
        // took is compared with 0 next time and is applied.
        impl->appliedMaxVideoSources = 0;
    }
    ZelSharedPtrDestruct(&renderer);
    return ZEL_TRUE;
}

/* ---- statistics ---- */

void QuiloRoomStatisticsTimerCallback_(ZelTimer* timer, void* data)
{
    QuiloRoom room;
    // When the room is gone the callback returns without re-arming, which ends the cycle.
    if (QuiloRoomConstructFromWeak(&room, static_cast<const QuiloRoomWeakRef*>(data)) == NULL)
        return;
    QuiloRoomImpl* impl = Impl_(&room);
    ZelProperties arguments;
    if (ZelPropertiesConstruct(&arguments, impl->allocator) != NULL)
    {
        // The property value takes a plain shared pointer, so the room reference is first assigned
        // to one.
        ZelSharedPtr plain;
        ZelSharedPtrConstructDefault(&plain);
        ZelSharedPtrAssignFromQuiloRoom(&plain, &room);
        ZelPropertyValue pointer;
        if (ZelPropertyValueConstructSharedPtr(&pointer, &plain, ZEL_FALSE) != NULL)
        {
            QuiloEndpoint endpoint;
            // The endpoint is locked only after the argument was added, so its release belongs
            // inside this branch alone.
            if (ZelPropertiesAddValueCStr(&arguments, "pointer", &pointer) &&
                ZelSharedPtrConstructFromWeakPtr(&endpoint, &impl->endpoint) != NULL)
            {
                QuiloEndpointExecuteAsync(&endpoint, QuiloRoomStatisticsAsyncRun, &arguments, 1);
                ZelSharedPtrDestruct(&endpoint);
            }
            ZelPropertyValueDestruct(&pointer);
        }
        ZelSharedPtrDestruct(&plain);
        ZelPropertiesDestruct(&arguments);
    }
    // Re-armed even when no task could be posted, so a failure costs one round of statistics. It
    // comes before the room is released, because the timer is a member of the room.
    ZelTimerStart(timer, kStatisticsInterval_);
    QuiloRoomDestruct(&room);
}

ZelBool QuiloRoomGetRemoteRenderers(QuiloRoom* room, ZelVector_QuiloRemoteRenderer* renderers)
{
    QuiloRoomImpl* impl = room != NULL ? Impl_(room) : NULL;
    if (impl == NULL || renderers == NULL)
        return ZEL_FALSE;
    // Adds to what the vector already holds, without clearing it. ZEL_FALSE also means that the
    // room has no remote renderer now, or that the push failed.
    ZelMutexHold hold(&impl->stateLock);
    return impl->remoteRenderer.object != NULL &&
           ZelVectorPushBack(reinterpret_cast<ZelVector<ZelSharedPtr>*>(renderers), &impl->remoteRenderer);
}
