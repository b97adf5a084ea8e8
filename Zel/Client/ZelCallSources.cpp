#include "Zel/Client/ZelCall.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "Zel/Os/ZelLog.h"
#include "model/session/ZelSessionDescription.h"

#include <stddef.h>
#include <string.h>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

/* ---- local sources ---- */

ZelBool ZelCallCopyLocalSources_(ZelCallImpl* impl, ZelVector_ZelLocalSource* out)
{
    ZelMutexHold hold(&impl->lock);
    for (const ZelLocalSource* s = impl->localSources.begin; s != impl->localSources.end; ++s)
        if (!ZelVectorPushBack(out, s))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelCallGetLocalSources(const ZelCall* call, ZelVector_ZelLocalSource* out)
{
    return ZelCallCopyLocalSources_(ZelCallGetImpl(call), out);
}

ZelLocalSource* ZelCallConstructLocalSource(const ZelCall* call, ZelLocalSource* source, int32_t kind,
                                            const ZelLocalSourceConstraints* constraints, const char* name,
                                            void* value, ZelAllocator* allocator)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    return ZelLocalSourceConstruct(source, kind, constraints, name, value, &impl->mediaSession, &impl->localSourceHost,
                                   allocator);
}

static ZelBool SendLocalDescriptionOnce_(ZelCallImpl* impl)
{
    ZelSessionDescription description;
    if (ZelSessionDescriptionConstruct(&description, impl->allocator) == NULL)
        return ZEL_FALSE;
    ZelVector_ZelLocalSource sources;
    ZelVectorConstructDefault(&sources, impl->allocator);
    ZelBool ok = ZelCallCopyLocalSources_(impl, &sources);
    for (ZelLocalSource* s = sources.begin; ok && s != sources.end; ++s)
        ok = ZelLocalSourceAppendDescription(s, &description.sources);
    ZelVectorDestruct(&sources);
    if (ok)
    {
        description.hasSources = ZelVectorSize(&description.sources) != 0;
        ZelClientMediaSessionGetConnections(&impl->mediaSession, &description.connections);
        description.hasConnections = ZelVectorSize(&description.connections) != 0;
        description.bandwidth = static_cast<int32_t>(ZelClientMediaSessionGetSessionBandwidth(&impl->mediaSession));
        description.isFocus = 0;
        description.showOnRequest = 1;
        impl->session->table->SetLocalCapabilities(impl->session, &description);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not build the local description");
    ZelSessionDescriptionDestruct(&description);
    return ok;
}

/* Sent on every change, whatever the state: the session decides what reaches the far end. */
void ZelCallSendLocalDescription_(ZelCallImpl* impl)
{
    ZelLocalSourceSendLatestDescription_(&impl->lock, &impl->descriptionsAsked,
                                         [impl] { return SendLocalDescriptionOnce_(impl); });
}

static void RaiseShown_(ZelCallImpl* impl, const ZelLocalSource* source, const ZelShowParameters* parameters)
{
    ZelCallUpcall_(impl, NULL, [&](ZelClientUser* u, const ZelCall* call, void* data) {
        if (u->callbacks.LocalSourceShown != NULL)
            u->callbacks.LocalSourceShown(u, call, source, parameters, data);
    });
}

static ZelBool FindLocalSource_(ZelCallImpl* impl, const ZelString* id, ZelLocalSource* out)
{
    ZelMutexHold hold(&impl->lock);
    return ZelLocalSourceFindById_(&impl->localSources, id, out);
}

void ZelCallShowLocalSource_(ZelCallImpl* impl, const ZelString* sourceId, const ZelShowParameters* parameters)
{
    ZelLocalSource source;
    if (!FindLocalSource_(impl, sourceId, &source))
        return;
    ZelLocalSourceShow_(&source, parameters);
    RaiseShown_(impl, &source, parameters);
    ZelSharedPtrDestruct(&source);
}

void ZelCallHideLocalSource_(ZelCallImpl* impl, const ZelString* sourceId)
{
    ZelLocalSource source;
    if (!FindLocalSource_(impl, sourceId, &source))
        return;
    ZelCallUpcall_(impl, NULL, [&](ZelClientUser* u, const ZelCall* call, void* data) {
        if (u->callbacks.LocalSourceHidden != NULL)
            u->callbacks.LocalSourceHidden(u, call, &source, data);
    });
    ZelLocalSourceHide_(&source);
    ZelSharedPtrDestruct(&source);
}

void ZelCallShowAllLocalSources_(ZelCallImpl* impl)
{
    ZelVector_ZelLocalSource sources;
    ZelVectorConstructDefault(&sources, impl->allocator);
    ZelCallCopyLocalSources_(impl, &sources);
    for (ZelLocalSource* s = sources.begin; s != sources.end; ++s)
    {
        RaiseShown_(impl, s, NULL);
        ZelClientMediaSessionEnableEncoder(&impl->mediaSession, ZelLocalSourceGetSource(s), NULL);
    }
    ZelVectorDestruct(&sources);
}

/* ---- local source host ---- */

/* The number is the source's SSRC, so it is random rather than counted from 1: counted, every member
   numbered its sources alike, SSRCs collided and feedback about one member's source reached the
   others. nextLocalSourceNumber keeps the last one handed out. */
static uint32_t NextNumber_(void* object, const ZelLocalSource*)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(object);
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

static void LocalSourceAdd_(void* object, const ZelLocalSource* source)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(object);
    uint8_t autoShow;
    {
        ZelMutexHold hold(&impl->lock);
        ZelVectorPushBack(&impl->localSources, source);
        autoShow = impl->autoShow;
    }
    ZelLocalSourceAddConstraints_(source, &impl->mediaSession);
    ZelCallSendLocalDescription_(impl);
    if (autoShow)
        RaiseShown_(impl, source, NULL);
}

static void LocalSourceRemove_(void* object, const ZelLocalSource* source)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(object);
    ZelLocalSource kept;
    ZelSharedPtrConstructDefault(&kept);
    {
        ZelMutexHold hold(&impl->lock);
        for (ZelLocalSource* s = impl->localSources.begin; s != impl->localSources.end; ++s)
            if (s->object == source->object)
            {
                /* The last handle may be this one: it goes after the lock. */
                ZelSharedPtrSwap(&kept, s);
                ZelVectorErase(&impl->localSources, s);
                break;
            }
    }
    ZelLocalSourceRemoveConstraints_(source, &impl->mediaSession);
    ZelCallSendLocalDescription_(impl);
    ZelSharedPtrDestruct(&kept);
}

static void LocalSourceUpdate_(void* object, const ZelLocalSource* source)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(object);
    ZelBool registered = ZEL_FALSE;
    {
        ZelMutexHold hold(&impl->lock);
        for (ZelLocalSource* s = impl->localSources.begin; s != impl->localSources.end; ++s)
            registered = registered || s->object == source->object;
    }
    if (registered)
        ZelLocalSourceUpdateConstraints_(source, &impl->mediaSession);
    ZelCallSendLocalDescription_(impl);
}

static uint32_t SelectCodec_(void* object, const ZelLocalSource* source,
                             const ZelVector<ZelConnectionPayloadType>* entries)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(object);
    uint32_t count = static_cast<uint32_t>(ZelVectorSize(entries));
    ZelClientUserWith_(impl->clientUser, &impl->upcallGuard, [&](ZelClientUser* user) {
        if (user->callbacks.SelectSendCodec != NULL)
            count = user->callbacks.SelectSendCodec(user, source, entries, user->callbacks.userData);
    });
    return count;
}

ZelLocalSourceHost ZelCallMakeLocalSourceHost_(ZelCallImpl* impl)
{
    ZelLocalSourceHost host = {NextNumber_, LocalSourceAdd_, LocalSourceRemove_, LocalSourceUpdate_, SelectCodec_,
                               impl};
    return host;
}

/* ---- the peer and its sources ---- */

void DoPeerAdded(const ZelSharedPtr* peer, void* listener)
{
    ZelCallUpcall_(static_cast<ZelCallImpl*>(listener), "PeerCreated",
                   [&](ZelClientUser* u, const ZelCall* call, void* data) {
                       if (u->callbacks.PeerCreated != NULL)
                           u->callbacks.PeerCreated(u, call, peer, data);
                   });
}

void DoPeerRemoved(const ZelSharedPtr* peer, void* listener)
{
    ZelCallUpcall_(static_cast<ZelCallImpl*>(listener), "PeerDestroyed",
                   [&](ZelClientUser* u, const ZelCall* call, void* data) {
                       if (u->callbacks.PeerDestroyed != NULL)
                           u->callbacks.PeerDestroyed(u, call, peer, data);
                   });
}

static void DoSourceAdded(const ZelSharedPtr* source, void* listener)
{
    ZelCallUpcall_(static_cast<ZelCallImpl*>(listener), "PeerSourceAdded",
                   [&](ZelClientUser* u, const ZelCall* call, void* data) {
                       if (u->callbacks.PeerSourceAdded != NULL)
                           u->callbacks.PeerSourceAdded(u, call, ZelRemoteSourceGetParticipant(source), source, data);
                   });
}

static void DoSourceRemoved(const ZelSharedPtr* source, void* listener)
{
    ZelCallUpcall_(static_cast<ZelCallImpl*>(listener), "PeerSourceRemoved",
                   [&](ZelClientUser* u, const ZelCall* call, void* data) {
                       if (u->callbacks.PeerSourceRemoved != NULL)
                           u->callbacks.PeerSourceRemoved(u, call, ZelRemoteSourceGetParticipant(source), source,
                                                          data);
                   });
}

void ZelCallAnnouncePeerSources_(ZelCallImpl* impl, const ZelRemoteParticipant* peer,
                                 const ZelVector_ZelRemoteSource* sources)
{
    ZelSharedPtr token;
    if (ZelRemoteParticipantGetToken(peer, &token) == NULL)
        return;
    for (const ZelRemoteSource* s = sources->begin; s != sources->end; ++s)
        ZelRemoteSourceCreateToken(s, &token, NULL, DoSourceAdded, DoSourceRemoved, impl->allocator);
    ZelSharedPtrDestruct(&token);
}

void UpdatePeerSources(ZelCallImpl* impl, const ZelRemoteParticipant* peer,
                       const ZelVector<ZelSource>* sources)
{
    ZelVector<ZelSource> none;
    ZelVectorConstructDefault(&none, impl->allocator);
    ZelVector_ZelRemoteSource added, removed, updated;
    ZelVectorConstructDefault(&added, impl->allocator);
    ZelVectorConstructDefault(&removed, impl->allocator);
    ZelVectorConstructDefault(&updated, impl->allocator);
    ZelRemoteParticipantUpdateSources(const_cast<ZelRemoteParticipant*>(peer), sources != NULL ? sources : &none,
                                      &added, &removed, &updated);
    ZelSharedPtr token;
    if (ZelRemoteParticipantGetToken(peer, &token) != NULL)
    {
        ZelCallAnnouncePeerSources_(impl, peer, &added);
        for (const ZelRemoteSource* s = removed.begin; s != removed.end; ++s)
            ZelRemoteSourceReleaseToken(s);
        for (const ZelRemoteSource* s = updated.begin; s != updated.end; ++s)
        {
            ZelSharedPtr sourceToken;
            if (ZelRemoteSourceGetToken(s, &sourceToken) == NULL)
                continue;
            ZelCallUpcall_(impl, "PeerSourceUpdated", [&](ZelClientUser* u, const ZelCall* call, void* data) {
                if (u->callbacks.PeerSourceUpdated != NULL)
                    u->callbacks.PeerSourceUpdated(u, call, peer, s, data);
            });
            ZelSharedPtrDestruct(&sourceToken);
        }
        ZelSharedPtrDestruct(&token);
    }
    else
        for (const ZelRemoteSource* s = removed.begin; s != removed.end; ++s)
            ZelRemoteSourceReleaseToken(s);
    ZelVectorDestruct(&updated);
    ZelVectorDestruct(&removed);
    ZelVectorDestruct(&added);
    ZelVectorDestruct(&none);
}

/* ---- remote source host ---- */

static ZelCallImpl* FromRemoteHost_(const ZelRemoteSourceHost* const* host)
{
    return reinterpret_cast<ZelCallImpl*>(const_cast<char*>(reinterpret_cast<const char*>(host)) -
                                          offsetof(ZelCallImpl, remoteSourceHost));
}

static ZelBool RemoteShow_(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source,
                           const ZelSourceShowParameters* parameters)
{
    ZelCallImpl* impl = FromRemoteHost_(host);
    if (impl->session == NULL)
        return ZEL_FALSE;
    ZelShowParameters shown;
    ZelViewParameters view;
    return impl->session->table->Show(
        impl->session, ZelRemoteSourceGetId(source),
        ZelViewParametersConstructFromShowParameters(
            &view, ZelShowParametersConstructFromSourceShowParameters(&shown, parameters)));
}

static ZelBool RemoteShowAuto_(const ZelRemoteSourceHost* const*, const ZelRemoteSource*)
{
    return ZEL_FALSE;
}

static ZelBool RemoteHide_(const ZelRemoteSourceHost* const* host, const ZelRemoteSource* source)
{
    ZelCallImpl* impl = FromRemoteHost_(host);
    if (impl->session == NULL)
        return ZEL_FALSE;
    return impl->session->table->Hide(impl->session, ZelRemoteSourceGetId(source));
}

static ZelBool RemoteControlCamera_(const ZelRemoteSourceHost* const*, const ZelRemoteSource*, const void*)
{
    return ZEL_FALSE;
}

static void RemoteSourceDestroyed_(const ZelRemoteSourceHost* const*, const ZelRemoteParticipant*, void*) {}

const ZelRemoteSourceHost ZelCallRemoteSourceHost = {RemoteShow_, RemoteShowAuto_, RemoteHide_, RemoteControlCamera_,
                                                     RemoteSourceDestroyed_};

/* ---- media-session callbacks ---- */

static void ProcessMedia_(ZelClientMediaSession*, const ZelSource*, uint32_t, void* userData, uintptr_t index,
                          uint32_t, const ZelSharedPtr* frame)
{
    const ZelRemoteSource* source = ZelRemoteSourceAnnouncedFromIndex(index);
    if (source == NULL)
        return;
    ZelCallUpcall_(static_cast<ZelCallImpl*>(userData), "PeerMediaReceived",
                   [&](ZelClientUser* u, const ZelCall* call, void* data) {
                       if (u->callbacks.PeerMediaReceived != NULL)
                           u->callbacks.PeerMediaReceived(u, call, source, frame, data);
                   });
}

static void ReceiverEvent_(ZelClientMediaSession*, uintptr_t index, void* userData)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(userData);
    ZelSharedPtr* handle = reinterpret_cast<ZelSharedPtr*>(index);
    if (handle == NULL)
        return;
    ZelSharedPtrDestruct(handle);
    ZelAllocatorDeallocate(impl->allocator, handle, sizeof(ZelSharedPtr));
}

/* Local sources register without a handle of their own: nothing to give back. */
static void SenderEvent_(ZelClientMediaSession*, uint32_t, void*) {}

/* Runs raise(call handle) while the call lives. */
template <typename Raise>
static void WithCall_(void* own, Raise raise)
{
    ZelCallImpl* impl = static_cast<ZelCallImpl*>(own);
    ZelCall call;
    if (!ZelClientLockSelf_(&impl->self, &call))
        return;
    raise(impl, &call);
    ZelClientReleaseSelf_(&call, &impl->upcallGuard, impl->mediaSession.timerManager, impl->allocator);
}

static void SourceUpdated_(ZelClientMediaSession*, void* own, void* sourceContext,
                           const ZelVideoEncoderConfiguration* configuration, void* encoder)
{
    WithCall_(own,
              [&](ZelCallImpl* impl, const ZelCall* call)
              {
                  ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard,
                                          &impl->encoderConfiguration, &impl->encoderConfigurationData,
                                          [&](ZelCallEncoderConfigurationCallback raise, void* data)
                                          { raise(call, data, sourceContext, configuration, encoder); });
              });
}

static void ResourceEventA_(ZelClientMediaSession*, void* own, const void* value)
{
    WithCall_(own,
              [&](ZelCallImpl* impl, const ZelCall* call)
              {
                  ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard,
                                          &impl->videoSinkConfigChanged, &impl->videoSinkConfigChangedData,
                                          [&](ZelCallVideoSinkConfigChangedCallback raise, void* data)
                                          { raise(call, data, value); });
              });
}

static void ResourceEventB_(ZelClientMediaSession*, void* own, uint32_t value)
{
    WithCall_(own,
              [&](ZelCallImpl* impl, const ZelCall* call)
              {
                  ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard,
                                          &impl->videoSinkCountChanged, &impl->videoSinkCountChangedData,
                                          [&](ZelCallVideoSinkCountChangedCallback raise, void* data)
                                          { raise(call, data, value); });
              });
}

static void ResourcesChanged_(ZelClientMediaSession*, void* own)
{
    WithCall_(own,
              [&](ZelCallImpl* impl, const ZelCall* call)
              {
                  ZelClientRaiseCallback_(&impl->callbackLock, &impl->callbackGuard,
                                          &impl->videoSourcesReconfigure, &impl->videoSourcesReconfigureData,
                                          [&](ZelCallVideoSourcesReconfigureCallback raise, void* data)
                                          { raise(call, data); });
              });
}

static void SourceShowReceived_(ZelClientMediaSession*, const ZelSource* source,
                                const ZelSourceShowParameters* parameters, void* userData)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Show received for local source %s.", ZelStringCStr(&source->id));
    ZelShowParameters shown;
    ZelCallShowLocalSource_(static_cast<ZelCallImpl*>(userData), &source->id,
                            ZelShowParametersConstructFromSourceShowParameters(&shown, parameters));
}

static void SourceHideReceived_(ZelClientMediaSession*, const ZelSource* source, void* userData)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Hide received for local source: %s", ZelStringCStr(&source->id));
    ZelCallHideLocalSource_(static_cast<ZelCallImpl*>(userData), &source->id);
}

void ZelCallRegisterMediaCallbacks_(ZelCallImpl* impl)
{
    ZelClientMediaSession* s = &impl->mediaSession;
    ZelClientMediaSessionCallbacks* c = &s->ownerCallbacks;
    c->processMedia = ProcessMedia_;
    c->receiverEvent = ReceiverEvent_;
    c->senderEvent = SenderEvent_;
    c->sourceUpdated = SourceUpdated_;
    c->sourceUpdatedUserData = impl;
    c->resourceEventA = ResourceEventA_;
    c->resourceEventAUserData = impl;
    c->resourceEventB = ResourceEventB_;
    c->resourceEventBUserData = impl;
    c->resourcesChanged = ResourcesChanged_;
    c->resourcesChangedUserData = impl;
    ZelClientUserAddCodecListeners_(&impl->upcallGuard, s);
    ZelClientMediaSessionAddShowSourceListener(s, SourceShowReceived_, impl);
    ZelClientMediaSessionAddHideSourceListener(s, SourceHideReceived_, impl);
}

/* ---- settings, connections and forwarders ---- */

void ZelCallSetEncoderConfigurationCallback(const ZelCall* call, ZelCallEncoderConfigurationCallback callback,
                                            void* data)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&]
                          {
                              impl->encoderConfiguration = callback;
                              impl->encoderConfigurationData = data;
                          });
}

void ZelCallSetVideoSourcesReconfigureCallback(const ZelCall* call, ZelCallVideoSourcesReconfigureCallback callback,
                                               void* data)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&]
                          {
                              impl->videoSourcesReconfigure = callback;
                              impl->videoSourcesReconfigureData = data;
                          });
}

void ZelCallSetVideoSinkConfigChangedCallback(const ZelCall* call, ZelCallVideoSinkConfigChangedCallback callback,
                                              void* data)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&]
                          {
                              impl->videoSinkConfigChanged = callback;
                              impl->videoSinkConfigChangedData = data;
                          });
}

void ZelCallSetVideoSinkCountChangedCallback(const ZelCall* call, ZelCallVideoSinkCountChangedCallback callback,
                                             void* data)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelClientSetCallback_(&impl->callbackLock, &impl->callbackGuard,
                          [&]
                          {
                              impl->videoSinkCountChanged = callback;
                              impl->videoSinkCountChangedData = data;
                          });
}

static ZelClientMediaSession* Session_(const ZelCall* call)
{
    return &ZelCallGetImpl(call)->mediaSession;
}

ZEL_MEDIA_SESSION_QUERIES_DEFINE_(ZelCall, Session_)

ZelBool ZelCallSetConnections(const ZelCall* call, const ZelVector<ZelConnection>* connections)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelVector<ZelConnection> prepared;
    if (ZelVectorConstructCopy(&prepared, connections) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    ok = ZelClientUserWith_(impl->clientUser, &impl->upcallGuard, [&](ZelClientUser* user) {
        for (ZelConnection* c = prepared.begin; ok && c != prepared.end; ++c)
            ok = ZelClientUserPrepareConnection(user, c);
    }) && ok;
    if (ok)
    {
        ZelMutexHold hold(&impl->lock);
        ZelVectorSwap(&impl->connections, &prepared);
    }
    ZelVectorDestruct(&prepared);
    return ok;
}

ZelBool ZelCallGetConnections(const ZelCall* call, ZelVector<ZelConnection>* out)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelMutexHold hold(&impl->lock);
    return ZelVectorAssign(out, &impl->connections) != NULL;
}

ZelBool ZelCallGetRemoteConnections(const ZelCall* call, ZelVector<ZelConnection>* out)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelSessionDescription remote;
    ZelSessionDescriptionConstruct(&remote, impl->allocator);
    ZelBool ok = impl->session->table->GetRemoteDescription(impl->session, &remote) && remote.hasConnections &&
                 ZelVectorAssign(out, &remote.connections) != NULL;
    ZelSessionDescriptionDestruct(&remote);
    return ok;
}

ZelBool ZelCallApplyConnections(const ZelCall* call)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
    ZelMutexHold hold(&impl->lock);
    /* Once only: an early answer may have started the media already. */
    if (impl->connectionsApplied != 0)
        return impl->connectionsApplied == 1 ? ZEL_TRUE : ZEL_FALSE;
    ZelBool ok = ZelClientMediaSessionSetConnections(&impl->mediaSession, &impl->connections);
    if (ok)
    {
        ZelClientMediaSessionUpdateLocalReceiveMedia(&impl->mediaSession);
        ok = ZelClientMediaSessionStartMedia(&impl->mediaSession);
    }
    ZelVectorClear(&impl->connections);
    impl->connectionsApplied = ok ? 1 : 2;
    return ok;
}

ZelBool ZelCallSetLocalTransportAddresses(const ZelCall* call, const ZelVector<ZelTransportAddress>* addresses)
{
    ZelCallImpl* impl = ZelCallGetImpl(call);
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
    ZelBool result = ZEL_FALSE;
    ZelBool now = ZEL_FALSE;
    {
        ZelMutexHold hold(&impl->lock);
        if (impl->addressMode == -1)
            result = ZelVectorAssign(&impl->pendingLocalAddresses, addresses) != NULL;
        else
            now = impl->addressMode != 0;
    }
    if (now)
        result = ZelClientMediaSessionSetLocalTransportAddresses(&impl->mediaSession, addresses);
    ZelVectorDestruct(&built);
    return result;
}
