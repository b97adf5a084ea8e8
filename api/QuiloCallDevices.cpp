/*
 * Keeps a call's lists of local devices and connects them with the peer in both directions.
 * Cameras, monitors, window shares and microphones are pushed into the call's remote renderer or
 * speaker, while local renderers and speakers are fed from the peer's sources. One table per
 * device kind tells the shared add and remove code which list to use, how to attach, and whether
 * to attach now. When the peer's sources change, the listed local sinks are updated under the
 * call's lock, then the endpoint is told. Video sink constraints go straight to the client call,
 * and the static source count has a lock of its own.
 */
#include "api/QuiloCall.h"

#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h" /* the local devices' remote-renderer entries */
#include "api/devices/QuiloDeviceObjects.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"

namespace
{

// A NULL call gives NULL, which the add and remove entries test for. The peer-source and
// constraint functions dereference the result at once, so they need a call that still has its
// record.
QuiloCallImpl* Impl_(const QuiloCall* call)
{
    return call != NULL ? static_cast<QuiloCallImpl*>(call->object) : NULL;
}

// Two handles match when they share the same object, so a caller may remove a device with a
// different handle from the one it added. The result points into the list's storage and holds only
// until the list is next changed.
ZelSharedPtr* Find_(ZelVector<ZelSharedPtr>* list, const ZelSharedPtr* device)
{
    for (ZelSharedPtr* d = list->begin; d != list->end; ++d)
        if (d->object == device->object)
            return d;
    return NULL;
}

/* Under the lock: whether devices reach the remote sinks now. Attaching while media is disabled
   would attach a device twice once media is enabled again. */
bool Sending_(const QuiloCallImpl* impl)
{
    // Entered with media disabled gives false: a camera added then is listed but not attached, and
    // one removed then is only dropped from the list.
    return impl->state == QUILO_CALL_Entered && impl->mediaEnabled;
}

/* What one kind of local device does in a call, under the call's lock. */
struct Kind_
{
    // A pointer to member, so one constant table serves every call: `impl->*kind.list` picks that
    // call's own list.
    ZelVector<ZelSharedPtr> QuiloCallImpl::*list;
    void (*attach)(QuiloCallImpl* impl, ZelSharedPtr* device, bool on);
    // Asked on adding and again on removing, so a device is detached only under the condition that
    // would have attached it. This holds as long as whoever changes the state or the media flag
    // also moves the listed devices through QuiloCallAttachLocalDevices_.
    bool (*attachNow)(const QuiloCallImpl* impl);
};

// Sink, Add and Remove are template arguments, so each instance has the plain signature that
// Kind_::attach stores.
template <ZelSharedPtr QuiloCallImpl::*Sink, auto Add, auto Remove>
void ToSink_(QuiloCallImpl* impl, ZelSharedPtr* device, bool on)
{
    ZelSharedPtr* sink = &(impl->*Sink);
    // The remote renderer and speaker exist only while the call is entered; without one there is
    // nothing to attach to or detach from.
    if (sink->object == NULL)
        return;
    if (on)
        Add(device, sink);
    else
        Remove(device, sink);
}

/* A local renderer or speaker shows or plays every remote camera or microphone of the peer. */
template <typename Vector, auto Get, auto Add, auto Remove>
void FromPeer_(QuiloCallImpl* impl, ZelSharedPtr* device, bool on)
{
    // Before the peer is known, the local sink is only listed. Sources that arrive later reach it
    // through Route_, which walks the same list.
    if (!impl->hasParticipant)
        return;
    ZelVector<ZelSharedPtr> remote;
    ZelVectorConstructDefault(&remote, impl->allocator);
    // The getter fills a vector of its own handle type, which is viewed here as one of plain
    // shared pointers; the cast depends on both having the same layout.
    Get(&impl->participant, reinterpret_cast<Vector*>(&remote));
    for (ZelSharedPtr* r = remote.begin; r != remote.end; ++r)
    {
        // The peer's source comes first and the local device second, the reverse of the sending
        // kinds. With two remote cameras, adding one renderer makes two Add calls, and removing it
        // makes two Remove calls.
        if (on)
            Add(r, device, {});
        else
            Remove(r, device);
    }
    // The vector was constructed by hand and is destructed by hand, so a return added between the
    // two would skip this.
    ZelVectorDestruct(&remote);
}

// Local speakers and renderers take in the peer's media, so neither the call state nor the media
// flag holds them back; FromPeer_ makes its own check for a participant.
bool Always_(const QuiloCallImpl*)
{
    return true;
}

const Kind_ kCameras_ = {&QuiloCallImpl::localCameras,
                         ToSink_<&QuiloCallImpl::remoteRenderer, QuiloLocalCameraAddToRemoteRenderer,
                                 QuiloLocalCameraRemoveFromRemoteRenderer>,
                         Sending_};
const Kind_ kMonitors_ = {&QuiloCallImpl::localMonitors,
                          ToSink_<&QuiloCallImpl::remoteRenderer, QuiloLocalMonitorAddToRemoteRenderer,
                                  QuiloLocalMonitorRemoveFromRemoteRenderer>,
                          Sending_};
const Kind_ kWindowShares_ = {&QuiloCallImpl::localWindowShares,
                              ToSink_<&QuiloCallImpl::remoteRenderer, QuiloLocalWindowShareAddToRemoteRenderer,
                                      QuiloLocalWindowShareRemoveFromRemoteRenderer>,
                              Sending_};
const Kind_ kMicrophones_ = {&QuiloCallImpl::localMicrophones,
                             ToSink_<&QuiloCallImpl::remoteSpeaker, QuiloLocalMicrophoneAddToRemoteSpeaker,
                                     QuiloLocalMicrophoneRemoveFromRemoteSpeaker>,
                             Sending_};
// From here the tables describe receiving kinds: the listed device is itself the sink, and the
// sources come from the participant.
const Kind_ kSpeakers_ = {&QuiloCallImpl::localSpeakers,
                          FromPeer_<ZelVector_QuiloRemoteMicrophone, QuiloParticipantGetRemoteMicrophones,
                                    QuiloRemoteMicrophoneAddToLocalSpeaker,
                                    QuiloRemoteMicrophoneRemoveFromLocalSpeaker>,
                          Always_};
const Kind_ kRenderers_ = {&QuiloCallImpl::localRenderers,
                           FromPeer_<ZelVector_QuiloRemoteCamera, QuiloParticipantGetRemoteCameras,
                                     QuiloRemoteCameraAddToLocalRenderer, QuiloRemoteCameraRemoveFromLocalRenderer>,
                           Always_};

void Add_(QuiloCall* call, ZelSharedPtr* device, const Kind_& kind)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL || device == NULL || device->object == NULL)
        return;
    // Held through the attach as well, so listing and attaching are one step to other holders of
    // the lock. A state change made under it cannot fall between them and leave the device
    // attached twice or not at all.
    ZelMutexHold hold(&impl->lock);
    ZelVector<ZelSharedPtr>* list = &(impl->*kind.list);
    /* A device listed twice would be sent, and taken back, twice. */
    if (Find_(list, device) != NULL || !ZelVectorPushBack(list, device))
        return;
    // Attaches the list's own element rather than the caller's handle. If the push failed, the
    // function has already returned, so no device is attached that Remove_ could not find.
    if (kind.attachNow(impl))
        kind.attach(impl, list->end - 1, true);
}

void Remove_(QuiloCall* call, ZelSharedPtr* device, const Kind_& kind)
{
    QuiloCallImpl* impl = Impl_(call);
    // An empty handle needs no test here: Add_ refuses to list one, so the search finds nothing.
    if (impl == NULL || device == NULL)
        return;
    ZelMutexHold hold(&impl->lock);
    ZelVector<ZelSharedPtr>* list = &(impl->*kind.list);
    ZelSharedPtr* found = Find_(list, device);
    if (found == NULL)
        return;
    // Detaching comes before the erase because `found` points at the list element itself, which
    // the erase invalidates.
    if (kind.attachNow(impl))
        kind.attach(impl, found, false);
    ZelVectorErase(list, found);
}

/* Holds the endpoint for a report, and the call's user with it. */
struct Endpoint_
{
    QuiloEndpoint handle;
    bool ok;
    // `ok` is false once the endpoint can no longer be locked; the destructor then has nothing to
    // release. Copying is deleted because each successful lock must be released exactly once.
    explicit Endpoint_(QuiloCallImpl* impl) { ok = QuiloEndpointLockForCallback_(&handle, &impl->endpoint) != NULL; }
    ~Endpoint_()
    {
        if (ok)
            QuiloEndpointReleaseFromCallback_(&handle);
    }
    Endpoint_(const Endpoint_&) = delete;
    Endpoint_& operator=(const Endpoint_&) = delete;
};

/* Under the lock, every local renderer or speaker of the list takes the peer's source, or lets it go. */
template <typename Apply>
void EachLocal_(QuiloCallImpl* impl, ZelVector<ZelSharedPtr> QuiloCallImpl::*list, Apply apply)
{
    // The lock stays held while `apply` runs on each element. `apply` must not add to or remove
    // from this list, since the loop walks raw pointers into it.
    ZelMutexHold hold(&impl->lock);
    for (ZelSharedPtr* d = (impl->*list).begin; d != (impl->*list).end; ++d)
        apply(d);
}

} // namespace

void QuiloCallAttachLocalDevices_(QuiloCallImpl* impl, ZelBool attach)
{
    ZelMutexHold hold(&impl->lock);
    // Only the state is tested, not the media flag, so this can serve a switch of that flag in
    // either direction. It keeps no record of what is attached: two calls with `attach` set would
    // attach each device twice.
    if (impl->state != QUILO_CALL_Entered)
        return;
    // Speakers and renderers are left out because their attachment does not depend on whether the
    // call is sending.
    for (const Kind_* kind : {&kCameras_, &kMonitors_, &kWindowShares_, &kMicrophones_})
    {
        ZelVector<ZelSharedPtr>* list = &(impl->*kind->list);
        for (ZelSharedPtr* d = list->begin; d != list->end; ++d)
            kind->attach(impl, d, attach != 0);
    }
}

// Defines four public entries for one device kind. The Advanced pair takes the call's lock and
// then calls the plain entry, which takes it again through Add_ or Remove_, so the lock must be
// one its holder can take again.
#define QUILO_CALL_DEVICE_ENTRIES_(Kind, Table)                                                                  \
    void QuiloCallAddLocal##Kind(QuiloCall* call, QuiloLocal##Kind* device)                                      \
    {                                                                                                            \
        Add_(call, device, Table);                                                                               \
    }                                                                                                            \
    void QuiloCallRemoveLocal##Kind(QuiloCall* call, QuiloLocal##Kind* device)                                   \
    {                                                                                                            \
        Remove_(call, device, Table);                                                                            \
    }                                                                                                            \
    void QuiloCallLocal##Kind##SelectAdvanced(QuiloCall* call, QuiloLocal##Kind* device)                         \
    {                                                                                                            \
        if (QuiloCallImpl* impl = Impl_(call))                                                                   \
        {                                                                                                        \
            ZelMutexHold hold(&impl->lock);                                                                      \
            QuiloCallAddLocal##Kind(call, device);                                                               \
        }                                                                                                        \
    }                                                                                                            \
    void QuiloCallLocal##Kind##UnselectAdvanced(QuiloCall* call, QuiloLocal##Kind* device)                       \
    {                                                                                                            \
        if (QuiloCallImpl* impl = Impl_(call))                                                                   \
        {                                                                                                        \
            ZelMutexHold hold(&impl->lock);                                                                      \
            QuiloCallRemoveLocal##Kind(call, device);                                                            \
        }                                                                                                        \
    }
// Yields, for example, QuiloCallAddLocalCamera, QuiloCallRemoveLocalCamera and the two
// QuiloCallLocalCamera Advanced entries, all working on localCameras.
QUILO_CALL_DEVICE_ENTRIES_(Camera, kCameras_)
QUILO_CALL_DEVICE_ENTRIES_(Microphone, kMicrophones_)
QUILO_CALL_DEVICE_ENTRIES_(WindowShare, kWindowShares_)
QUILO_CALL_DEVICE_ENTRIES_(Monitor, kMonitors_)
QUILO_CALL_DEVICE_ENTRIES_(Speaker, kSpeakers_)
QUILO_CALL_DEVICE_ENTRIES_(Renderer, kRenderers_)
#undef QUILO_CALL_DEVICE_ENTRIES_

/* ---- the peer's sources ---- */

/* Under the lock every local renderer or speaker of the list takes the source (or lets it go); then,
   outside it, the endpoint hears of it. Nothing once the endpoint is gone. */
template <typename Attach, typename Report>
static void Route_(QuiloCall* call, ZelVector<ZelSharedPtr> QuiloCallImpl::*locals, Attach attach, Report report)
{
    QuiloCallImpl* impl = Impl_(call);
    // Held until the function returns, so the endpoint and the call's user stay alive through both
    // the attaching and the report.
    Endpoint_ endpoint(impl);
    if (!endpoint.ok)
        return;
    // EachLocal_ drops its hold on the lock before returning. By the time the report runs, the
    // listed local devices have already taken or released the source.
    if (locals != NULL)
        EachLocal_(impl, locals, attach);
    report(&endpoint.handle, &impl->user);
}

// Stands in for updates, which pass a NULL list: the template needs some callable to deduce its
// type from, but this one is not run.
static void NoAttach_(ZelSharedPtr*) {}

/* The endpoint's report of one change of a peer source, with the call's own arguments. */
#define QUILO_CALL_REPORT_(Event, ...)                                                                           \
    [&](QuiloEndpoint* e, QuiloUser* u) { QuiloEndpointOnRemote##Event##_(e, device, u, call, NULL, participant, ##__VA_ARGS__); }

// The report macro picks up `call`, `device` and `participant` by name, so these parameters must
// keep their names here and in the functions below. It captures them by reference, which is fine
// because Route_ runs the report before returning.
void QuiloCallOnRemoteCameraAdded_(QuiloCall* call, QuiloRemoteCamera* device, QuiloParticipant* participant)
{
    Route_(call, &QuiloCallImpl::localRenderers,
           [device](ZelSharedPtr* r) { QuiloRemoteCameraAddToLocalRenderer(device, r, QUILO_REMOTECAMERAMODE_Dynamic); },
           QUILO_CALL_REPORT_(CameraAdded));
}

void QuiloCallOnRemoteCameraRemoved_(QuiloCall* call, QuiloRemoteCamera* device, QuiloParticipant* participant)
{
    Route_(call, &QuiloCallImpl::localRenderers,
           [device](ZelSharedPtr* r) { QuiloRemoteCameraRemoveFromLocalRenderer(device, r); },
           QUILO_CALL_REPORT_(CameraRemoved));
}

void QuiloCallOnRemoteCameraUpdated_(QuiloCall* call, QuiloRemoteCamera* device, QuiloParticipant* participant,
                                     QuiloDeviceState state)
{
    // A state change alters no attachment, so only the endpoint hears of it; `state` is appended
    // after the participant in the report's arguments.
    Route_(call, NULL, NoAttach_, QUILO_CALL_REPORT_(CameraUpdated, state));
}

void QuiloCallOnRemoteWindowShareAdded_(QuiloCall* call, QuiloRemoteWindowShare* device,
                                        QuiloParticipant* participant)
{
    Route_(call, &QuiloCallImpl::localRenderers,
           [device](ZelSharedPtr* r) { QuiloRemoteWindowShareAddToLocalRenderer(device, r); },
           QUILO_CALL_REPORT_(WindowShareAdded));
}

void QuiloCallOnRemoteWindowShareRemoved_(QuiloCall* call, QuiloRemoteWindowShare* device,
                                          QuiloParticipant* participant)
{
    Route_(call, &QuiloCallImpl::localRenderers,
           [device](ZelSharedPtr* r) { QuiloRemoteWindowShareRemoveFromLocalRenderer(device, r); },
           QUILO_CALL_REPORT_(WindowShareRemoved));
}

void QuiloCallOnRemoteWindowShareUpdated_(QuiloCall* call, QuiloRemoteWindowShare* device,
                                          QuiloParticipant* participant, QuiloDeviceState state)
{
    Route_(call, NULL, NoAttach_, QUILO_CALL_REPORT_(WindowShareUpdated, state));
}

void QuiloCallOnRemoteMicrophoneAdded_(QuiloCall* call, QuiloRemoteMicrophone* device,
                                       QuiloParticipant* participant)
{
    Route_(call, &QuiloCallImpl::localSpeakers,
           [device](ZelSharedPtr* s)
           { QuiloRemoteMicrophoneAddToLocalSpeaker(device, s, QUILO_REMOTEMICROPHONEMODE_Dynamic); },
           QUILO_CALL_REPORT_(MicrophoneAdded));
}

void QuiloCallOnRemoteMicrophoneRemoved_(QuiloCall* call, QuiloRemoteMicrophone* device,
                                         QuiloParticipant* participant)
{
    Route_(call, &QuiloCallImpl::localSpeakers,
           [device](ZelSharedPtr* s) { QuiloRemoteMicrophoneRemoveFromLocalSpeaker(device, s); },
           QUILO_CALL_REPORT_(MicrophoneRemoved));
}

void QuiloCallOnRemoteMicrophoneUpdated_(QuiloCall* call, QuiloRemoteMicrophone* device,
                                         QuiloParticipant* participant, QuiloDeviceState state)
{
    Route_(call, NULL, NoAttach_, QUILO_CALL_REPORT_(MicrophoneUpdated, state));
}
#undef QUILO_CALL_REPORT_

/* ---- resource hints ---- */

ZelBool QuiloCallUpdateVideoSinkConstraints_(QuiloCall* call, const ZelVideoSinkConstraints* constraints)
{
    ZelCallUpdateVideoSinkConstraints(&Impl_(call)->zelCall, constraints);
    /* Only a tiled layout processes sinks after it renders; the peer shown by a frame listener alone
       would never be asked for. Processing reports only what changed, so a tiled layout's own
       processing after this costs nothing. */
    ZelCallProcessVideoSinkConstraintsAfterRenderingUpdate(&Impl_(call)->zelCall);
    // The result of the processing step is dropped: success here means the constraints were handed
    // over, not that anything changed.
    return ZEL_TRUE;
}

ZelBool QuiloCallProcessVideoSinkConstraintsAfterRenderingUpdate_(QuiloCall* call)
{
    return ZelCallProcessVideoSinkConstraintsAfterRenderingUpdate(&Impl_(call)->zelCall);
}

ZelBool QuiloCallRemoveVideoSinkConstraints_(QuiloCall* call, const ZelVideoSinkTarget* sink)
{
    // Unlike an update, a removal runs no processing step of its own.
    ZelCallRemoveVideoSinkConstraints(&Impl_(call)->zelCall, sink);
    return ZEL_TRUE;
}

void QuiloCallUpdateStaticSourceCount_(QuiloCall* call, ZelBool increment)
{
    QuiloCallImpl* impl = Impl_(call);
    // A separate lock, so counting sources does not wait for device attachment done under the
    // call's main lock.
    ZelMutexHold hold(&impl->sourceCountLock);
    // The count is unsigned and stops at zero, since one more decrement would wrap it to
    // 4294967295. One increment followed by two decrements gives 1, 0, then 0 again with a
    // warning.
    if (increment)
        ++impl->staticSourceCount;
    else if (impl->staticSourceCount > 0)
        --impl->staticSourceCount;
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "Currently static source count is invalid");
}
