#include "Zel/Os/ZelTestHook.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"
#include "Zel/Client/ZelResourceUpdate.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "api/ZelVideoSinkConstraintsBuilder.h"
#include "api/devices/QuiloRemoteCameraImpl.h"
#include "schemas/Protocol/ZelShowParameters.h"

#include <atomic>
#include <string>

namespace
{

QuiloRoomImpl* Impl_(const QuiloRoom* room)
{
    return room != NULL ? room->implementation : NULL;
}

std::string Id_(QuiloRoomImpl* impl)
{
    ZelMutexHold hold(&impl->stateLock);
    return std::string(ZelStringCStr(&impl->id), ZelStringLength(&impl->id));
}

bool MediaEnabled_(QuiloRoomImpl* impl)
{
    return impl->state.load() == QUILO_ROOMSTATE_MediaEnabled;
}

ZelSharedPtr* Find_(ZelVector<ZelSharedPtr>* list, const ZelSharedPtr* device)
{
    for (ZelSharedPtr* d = list->begin; d != list->end; ++d)
        if (d->object == device->object)
            return d;
    return NULL;
}

/* Under the state lock: what the remote sink of that kind does with a device. */
struct Kind_
{
    ZelVector<ZelSharedPtr> QuiloRoomImpl::*list;
    void (*attach)(QuiloRoomImpl* impl, ZelSharedPtr* device, bool on);
};

/* Sending a device to the room's remote sink of its kind, or taking it away; nothing without the sink. */
template <ZelSharedPtr QuiloRoomImpl::*Sink, auto Add, auto Remove>
void Attach_(QuiloRoomImpl* impl, ZelSharedPtr* device, bool on)
{
    ZelSharedPtr* sink = &(impl->*Sink);
    if (sink->object == NULL)
        return;
    if (on)
        Add(device, sink);
    else
        Remove(device, sink);
}

const Kind_ kCameras_ = {&QuiloRoomImpl::cameras,
                         Attach_<&QuiloRoomImpl::remoteRenderer, QuiloLocalCameraAddToRemoteRenderer,
                                 QuiloLocalCameraRemoveFromRemoteRenderer>};
const Kind_ kWindowShares_ = {&QuiloRoomImpl::windowShares,
                              Attach_<&QuiloRoomImpl::remoteRenderer, QuiloLocalWindowShareAddToRemoteRenderer,
                                      QuiloLocalWindowShareRemoveFromRemoteRenderer>};
const Kind_ kMonitors_ = {&QuiloRoomImpl::monitors,
                          Attach_<&QuiloRoomImpl::remoteRenderer, QuiloLocalMonitorAddToRemoteRenderer,
                                  QuiloLocalMonitorRemoveFromRemoteRenderer>};
const Kind_ kMicrophones_ = {&QuiloRoomImpl::microphones,
                             Attach_<&QuiloRoomImpl::remoteSpeaker, QuiloLocalMicrophoneAddToRemoteSpeaker,
                                     QuiloLocalMicrophoneRemoveFromRemoteSpeaker>};

/* Under the state lock. */
void RemoveAll_(QuiloRoomImpl* impl, const Kind_& kind)
{
    ZelVector<ZelSharedPtr>* list = &(impl->*kind.list);
    if (MediaEnabled_(impl))
        for (ZelSharedPtr* d = list->begin; d != list->end; ++d)
            kind.attach(impl, d, false);
    ZelVectorClear(list);
}

void AddSent_(QuiloRoom* room, ZelSharedPtr* device, ZelBool removeOthers, const Kind_& kind)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || device == NULL || device->object == NULL)
        return;
    ZelMutexHold hold(&impl->stateLock);
    if (removeOthers)
        RemoveAll_(impl, kind);
    ZelVector<ZelSharedPtr>* list = &(impl->*kind.list);
    if (Find_(list, device) != NULL || !ZelVectorPushBack(list, device))
        return;
    if (MediaEnabled_(impl))
        kind.attach(impl, device, true);
}

void RemoveSent_(QuiloRoom* room, ZelSharedPtr* device, const Kind_& kind)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || device == NULL)
        return;
    ZelMutexHold hold(&impl->stateLock);
    ZelVector<ZelSharedPtr>* list = &(impl->*kind.list);
    ZelSharedPtr* found = Find_(list, device);
    if (found == NULL)
        return;
    if (MediaEnabled_(impl))
        kind.attach(impl, found, false);
    ZelVectorErase(list, found);
}

/* Every remote camera or microphone of every participant, collected under the participants lock. */
template <typename Vector>
void CollectRemote_(QuiloRoomImpl* impl, ZelBool (*get)(const QuiloParticipant*, Vector*),
                    ZelVector<ZelSharedPtr>* out)
{
    ZelMutexHold hold(&impl->participantsLock);
    for (ZelHashMapNode<ZelString, QuiloParticipant>* n = ZelHashMapBegin(&impl->participants);
         n != ZelHashMapEnd(&impl->participants); n = n->next)
        get(&n->element.value, reinterpret_cast<Vector*>(out));
}

void Copy_(QuiloRoomImpl* impl, ZelVector<ZelSharedPtr> QuiloRoomImpl::*list, void* out)
{
    if (impl == NULL || out == NULL)
        return;
    ZelMutexHold hold(&impl->stateLock);
    ZelVector<ZelSharedPtr>* target = static_cast<ZelVector<ZelSharedPtr>*>(out);
    for (ZelSharedPtr* d = (impl->*list).begin; d != (impl->*list).end; ++d)
        ZelVectorPushBack(target, d);
}

/* Holds the endpoint for a remote-device report. */
struct Endpoint_
{
    QuiloEndpoint endpoint;
    bool ok;
    explicit Endpoint_(QuiloRoomImpl* impl)
    {
        ok = ZelSharedPtrConstructFromWeakPtr(&endpoint, &impl->endpoint) != NULL && endpoint.object != NULL;
        if (!ok)
            ZelSharedPtrConstructDefault(&endpoint);
    }
    ~Endpoint_() { ZelSharedPtrDestruct(&endpoint); }
    Endpoint_(const Endpoint_&) = delete;
    Endpoint_& operator=(const Endpoint_&) = delete;
};

/* The sink count callback sets it on the client room's thread while the application reads it. Read
   without the state lock: a renderer's layout thread asks for it while a leave, holding that lock,
   waits for the layout thread to finish delivering. */
uint32_t MaxRemoteSources_(QuiloRoomImpl* impl)
{
    return std::atomic_ref<uint32_t>(impl->maxRemoteSources).load(std::memory_order_relaxed);
}

uint32_t DynamicLimit_(QuiloRoomImpl* impl)
{
    uint32_t statics;
    {
        ZelMutexHold hold(&impl->staticCountLock);
        statics = impl->staticSourceCount;
    }
    const uint32_t max = MaxRemoteSources_(impl);
    return max > statics ? max - statics : 0;
}

} // namespace

bool QuiloRoomLockDynamicRenderer_(QuiloRoomImpl* impl, QuiloLocalRenderer* renderer)
{
    ZelMutexHold hold(&impl->dynamicSelectionLock);
    if (ZelSharedPtrConstructFromWeakPtr(renderer, &impl->dynamicRenderer) != NULL && renderer->object != NULL)
        return true;
    ZelSharedPtrConstructDefault(renderer);
    return false;
}

/* Media enabling sends every listed device to the room's new sinks; its teardown takes them away. */
void QuiloRoomAttachLocalDevices_(QuiloRoom* room, ZelBool attach)
{
    QuiloRoomAttachLocalDevicesOf_(Impl_(room), attach);
}

void QuiloRoomAttachLocalDevicesOf_(QuiloRoomImpl* impl, ZelBool attach)
{
    ZelMutexHold hold(&impl->stateLock);
    for (const Kind_* kind : {&kCameras_, &kMonitors_, &kWindowShares_, &kMicrophones_})
    {
        ZelVector<ZelSharedPtr>* list = &(impl->*kind->list);
        for (ZelSharedPtr* d = list->begin; d != list->end; ++d)
            kind->attach(impl, d, attach);
    }
}

/* ---- local devices ---- */

void QuiloRoomAddLocalCamera(QuiloRoom* room, QuiloLocalCamera* camera, ZelBool removeOthers)
{
    AddSent_(room, camera, removeOthers, kCameras_);
}

void QuiloRoomAddLocalWindowShare(QuiloRoom* room, QuiloLocalWindowShare* share, ZelBool removeOthers)
{
    AddSent_(room, share, removeOthers, kWindowShares_);
}

void QuiloRoomAddLocalMonitor(QuiloRoom* room, QuiloLocalMonitor* monitor, ZelBool removeOthers)
{
    AddSent_(room, monitor, removeOthers, kMonitors_);
}

void QuiloRoomAddLocalMicrophone(QuiloRoom* room, QuiloLocalMicrophone* microphone, ZelBool removeOthers,
                                 ZelBool isAES)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || microphone == NULL || microphone->object == NULL)
        return;
    /* The microphone reaches the remote speaker after the state lock is released; the sink is a
       copy taken under it, so a teardown meanwhile cannot free it. */
    ZelSharedPtr sink;
    ZelSharedPtrConstructDefault(&sink);
    {
        ZelMutexHold hold(&impl->stateLock);
        if (removeOthers)
            RemoveAll_(impl, kMicrophones_);
        if (Find_(&impl->microphones, microphone) != NULL || !ZelVectorPushBack(&impl->microphones, microphone))
            return;
        if (isAES)
            for (ZelSharedPtr* s = impl->speakers.begin; s != impl->speakers.end; ++s)
                QuiloLocalMicrophonePairWithSpeaker_(microphone, s, ZEL_TRUE);
        if (MediaEnabled_(impl) && impl->remoteSpeaker.object != NULL)
            ZelSharedPtrAssign(&sink, &impl->remoteSpeaker);
    }
    if (sink.object != NULL)
        QuiloLocalMicrophoneAddToRemoteSpeaker(microphone, &sink);
    ZelSharedPtrDestruct(&sink);
}

void QuiloRoomAddLocalSpeaker(QuiloRoom* room, QuiloLocalSpeaker* speaker, ZelBool removeOthers, ZelBool isAES)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || speaker == NULL || speaker->object == NULL)
        return;
    ZelVector<ZelSharedPtr> remote;
    ZelVectorConstructDefault(&remote, impl->allocator);
    CollectRemote_(impl, QuiloParticipantGetRemoteMicrophones, &remote);
    bool added = false;
    {
        ZelMutexHold hold(&impl->stateLock);
        if (removeOthers)
        {
            for (ZelSharedPtr* s = impl->speakers.begin; s != impl->speakers.end; ++s)
                for (ZelSharedPtr* m = remote.begin; m != remote.end; ++m)
                    QuiloRemoteMicrophoneRemoveFromLocalSpeaker(m, s);
            ZelVectorClear(&impl->speakers);
        }
        if (Find_(&impl->speakers, speaker) == NULL && ZelVectorPushBack(&impl->speakers, speaker))
        {
            added = true;
            if (isAES)
                for (ZelSharedPtr* m = impl->microphones.begin; m != impl->microphones.end; ++m)
                    QuiloLocalMicrophonePairWithSpeaker_(m, speaker, ZEL_TRUE);
        }
    }
    if (added)
        for (ZelSharedPtr* m = remote.begin; m != remote.end; ++m)
            QuiloRemoteMicrophoneAddToLocalSpeaker(m, speaker, QUILO_REMOTEMICROPHONEMODE_Dynamic);
    ZelVectorDestruct(&remote);
}

void QuiloRoomAddLocalRenderer(QuiloRoom* room, QuiloLocalRenderer* renderer, ZelBool removeOthers)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || renderer == NULL || renderer->object == NULL)
        return;
    ZelVector<ZelSharedPtr> remote;
    ZelVectorConstructDefault(&remote, impl->allocator);
    CollectRemote_(impl, QuiloParticipantGetRemoteCameras, &remote);
    bool added = false;
    {
        ZelMutexHold hold(&impl->stateLock);
        if (removeOthers)
        {
            for (ZelSharedPtr* r = impl->renderers.begin; r != impl->renderers.end; ++r)
                for (ZelSharedPtr* c = remote.begin; c != remote.end; ++c)
                    QuiloRemoteCameraRemoveFromLocalRenderer(c, r);
            ZelVectorClear(&impl->renderers);
        }
        added = Find_(&impl->renderers, renderer) == NULL && ZelVectorPushBack(&impl->renderers, renderer);
    }
    /* Window shares reach a renderer only when they appear. */
    if (added)
        for (ZelSharedPtr* c = remote.begin; c != remote.end; ++c)
            QuiloRemoteCameraAddToLocalRenderer(c, renderer, QUILO_REMOTECAMERAMODE_Dynamic);
    ZelVectorDestruct(&remote);
}

void QuiloRoomRemoveLocalCamera(QuiloRoom* room, QuiloLocalCamera* camera)
{
    RemoveSent_(room, camera, kCameras_);
}

void QuiloRoomRemoveLocalWindowShare(QuiloRoom* room, QuiloLocalWindowShare* share)
{
    RemoveSent_(room, share, kWindowShares_);
}

void QuiloRoomRemoveLocalMonitor(QuiloRoom* room, QuiloLocalMonitor* monitor)
{
    RemoveSent_(room, monitor, kMonitors_);
}

void QuiloRoomRemoveLocalMicrophone(QuiloRoom* room, QuiloLocalMicrophone* microphone)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || microphone == NULL)
        return;
    RemoveSent_(room, microphone, kMicrophones_);
    ZelMutexHold hold(&impl->stateLock);
    for (ZelSharedPtr* s = impl->speakers.begin; s != impl->speakers.end; ++s)
        QuiloLocalMicrophonePairWithSpeaker_(microphone, s, ZEL_FALSE);
}

void QuiloRoomRemoveLocalSpeaker(QuiloRoom* room, QuiloLocalSpeaker* speaker)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || speaker == NULL)
        return;
    ZelVector<ZelSharedPtr> remote;
    ZelVectorConstructDefault(&remote, impl->allocator);
    CollectRemote_(impl, QuiloParticipantGetRemoteMicrophones, &remote);
    {
        ZelMutexHold hold(&impl->stateLock);
        if (ZelSharedPtr* found = Find_(&impl->speakers, speaker))
        {
            for (ZelSharedPtr* m = remote.begin; m != remote.end; ++m)
                QuiloRemoteMicrophoneRemoveFromLocalSpeaker(m, found);
            ZelVectorErase(&impl->speakers, found);
        }
        for (ZelSharedPtr* m = impl->microphones.begin; m != impl->microphones.end; ++m)
            QuiloLocalMicrophonePairWithSpeaker_(m, speaker, ZEL_FALSE);
    }
    ZelVectorDestruct(&remote);
}

void QuiloRoomRemoveLocalRenderer(QuiloRoom* room, QuiloLocalRenderer* renderer)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL || renderer == NULL)
        return;
    ZelVector<ZelSharedPtr> remote;
    ZelVectorConstructDefault(&remote, impl->allocator);
    CollectRemote_(impl, QuiloParticipantGetRemoteCameras, &remote);
    {
        ZelMutexHold hold(&impl->stateLock);
        if (ZelSharedPtr* found = Find_(&impl->renderers, renderer))
        {
            for (ZelSharedPtr* c = remote.begin; c != remote.end; ++c)
                QuiloRemoteCameraRemoveFromLocalRenderer(c, found);
            ZelVectorErase(&impl->renderers, found);
        }
    }
    ZelVectorDestruct(&remote);
}

void QuiloRoomGetSelectedLocalCameras(QuiloRoom* room, ZelVector_QuiloLocalCamera* cameras)
{
    Copy_(Impl_(room), &QuiloRoomImpl::cameras, cameras);
}

void QuiloRoomGetSelectedLocalMicrophones(QuiloRoom* room, ZelVector_QuiloLocalMicrophone* microphones)
{
    Copy_(Impl_(room), &QuiloRoomImpl::microphones, microphones);
}

void QuiloRoomGetSelectedLocalSpeakers(QuiloRoom* room, ZelVector_QuiloLocalSpeaker* speakers)
{
    Copy_(Impl_(room), &QuiloRoomImpl::speakers, speakers);
}

void QuiloRoomGetSelectedLocalRenderers(QuiloRoom* room, ZelVector_QuiloLocalRenderer* renderers)
{
    Copy_(Impl_(room), &QuiloRoomImpl::renderers, renderers);
}

void QuiloRoomGetSelectedLocalWindowShares(QuiloRoom* room, ZelVector_QuiloLocalWindowShare* shares)
{
    Copy_(Impl_(room), &QuiloRoomImpl::windowShares, shares);
}

void QuiloRoomGetSelectedLocalMonitors(QuiloRoom* room, ZelVector_QuiloLocalMonitor* monitors)
{
    Copy_(Impl_(room), &QuiloRoomImpl::monitors, monitors);
}

/* The endpoint's advanced selection. */
#define QUILO_ROOM_ENDPOINT_ENTRY_(Kind, Call)                                                               \
    void QuiloRoomEndpointAddLocal##Kind##_(QuiloRoom* room, QuiloLocal##Kind* device)                       \
    {                                                                                                        \
        QuiloRoomImpl* impl = Impl_(room);                                                                   \
        if (impl == NULL)                                                                                    \
            return;                                                                                          \
        ZelMutexHold hold(&impl->stateLock);                                                                 \
        Call;                                                                                                \
    }                                                                                                        \
    void QuiloRoomEndpointRemoveLocal##Kind##_(QuiloRoom* room, QuiloLocal##Kind* device)                    \
    {                                                                                                        \
        QuiloRoomImpl* impl = Impl_(room);                                                                   \
        if (impl == NULL)                                                                                    \
            return;                                                                                          \
        ZelMutexHold hold(&impl->stateLock);                                                                 \
        QuiloRoomRemoveLocal##Kind(room, device);                                                            \
    }
QUILO_ROOM_ENDPOINT_ENTRY_(Camera, QuiloRoomAddLocalCamera(room, device, ZEL_FALSE))
QUILO_ROOM_ENDPOINT_ENTRY_(Microphone, QuiloRoomAddLocalMicrophone(room, device, ZEL_FALSE, ZEL_TRUE))
QUILO_ROOM_ENDPOINT_ENTRY_(Speaker, QuiloRoomAddLocalSpeaker(room, device, ZEL_FALSE, ZEL_TRUE))
QUILO_ROOM_ENDPOINT_ENTRY_(Renderer, QuiloRoomAddLocalRenderer(room, device, ZEL_FALSE))
QUILO_ROOM_ENDPOINT_ENTRY_(WindowShare, QuiloRoomAddLocalWindowShare(room, device, ZEL_FALSE))
QUILO_ROOM_ENDPOINT_ENTRY_(Monitor, QuiloRoomAddLocalMonitor(room, device, ZEL_FALSE))
#undef QUILO_ROOM_ENDPOINT_ENTRY_

/* ---- limits and the dynamic renderer ---- */

ZelBool QuiloRoomSetMaxAudioSources(QuiloRoom* room, uint32_t count)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSetMaxAudioSources %p %s to %d", static_cast<void*>(impl),
                     Id_(impl).c_str(), static_cast<int>(count));
    {
        ZelMutexHold hold(&impl->stateLock);
        impl->maxAudioSources = count;
    }
    /* A room not yet created or joined has no client room: it keeps the count for then. */
    if (impl->clientRoom.object == NULL)
        return ZEL_FALSE;
    return ZelRoomSetMaxAudioSources(&impl->clientRoom, count);
}

ZelBool QuiloRoomSetMaxVideoSources(QuiloRoom* room, uint32_t count)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    {
        ZelMutexHold hold(&impl->stateLock);
        std::atomic_ref<uint32_t>(impl->maxRemoteSources).store(count, std::memory_order_relaxed);
    }
    return QuiloRoomApplyMaxVideoSources_(room);
}

ZelBool QuiloRoomSetDynamicLocalRenderer(QuiloRoom* room, QuiloLocalRenderer* renderer)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    if (renderer == NULL || renderer->object == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSetDynamicLocalRenderer %p %s to NULL",
                         static_cast<void*>(impl), Id_(impl).c_str());
        ZelMutexHold hold(&impl->dynamicSelectionLock);
        ZelWeakPtrDestruct(&impl->dynamicRenderer);
        ZelWeakPtrConstructDefault(&impl->dynamicRenderer);
        return ZEL_TRUE;
    }
    const ZelString* name = QuiloLocalRendererGetName(renderer);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSetDynamicLocalRenderer %p %s to %s", static_cast<void*>(impl),
                     Id_(impl).c_str(), name != NULL ? ZelStringCStr(name) : "");
    {
        ZelMutexHold hold(&impl->dynamicSelectionLock);
        ZelWeakPtrDestruct(&impl->dynamicRenderer);
        ZelWeakPtrConstructFromSharedPtr(&impl->dynamicRenderer, renderer);
    }
    QuiloLocalRendererBindRoom_(renderer, room);
    uint32_t count;
    {
        ZelMutexHold hold(&impl->stateLock);
        count = impl->rendererMaxVideoSources;
    }
    QuiloLocalRendererSetMaxVideoSources_(renderer, count);
    return ZEL_TRUE;
}

ZelBool QuiloRoomSetDynamicGenerationPosition(QuiloRoom* room, uint32_t generation, int32_t x, int32_t y,
                                              uint32_t width, uint32_t height, int64_t frameInterval)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    uint32_t statics;
    {
        ZelMutexHold hold(&impl->staticCountLock);
        statics = impl->staticSourceCount;
    }
    const int64_t limit = static_cast<int64_t>(MaxRemoteSources_(impl)) - statics;
    if (static_cast<int64_t>(generation) >= limit)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                         "QuiloRoomSetDynamicGenerationPosition %p %s Generation is beyond the current limit of %d. "
                         "Viewing %d static sources.",
                         static_cast<void*>(impl), Id_(impl).c_str(), static_cast<int>(limit),
                         static_cast<int>(statics));
        return ZEL_FALSE;
    }
    QuiloLocalRenderer renderer;
    if (!QuiloRoomLockDynamicRenderer_(impl, &renderer))
        return ZEL_FALSE;
    QuiloLocalRendererSetDynamicGenerationPosition(&renderer, generation, x, y, width, height, frameInterval);
    ZelSharedPtrDestruct(&renderer);
    return ZEL_TRUE;
}

ZelBool QuiloRoomSetMaxVideoSourcesFromDynamicLocalRenderer_(QuiloRoom* room, uint32_t count)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSetMaxVideoSourcesFromDynamicLocalRenderer_ %p %s to %d",
                     static_cast<void*>(impl), Id_(impl).c_str(), static_cast<int>(count));
    {
        ZelMutexHold hold(&impl->stateLock);
        impl->rendererMaxVideoSources = count;
    }
    if (impl->clientRoom.object == NULL)
        return ZEL_TRUE;
    ZelRoomSetMaxVideoSources(&impl->clientRoom, count);
    ZelRoomSetMaxSinkCount(&impl->clientRoom, count);
    return ZEL_TRUE;
}

void QuiloRoomUpdateStaticSourceCount_(QuiloRoom* room, ZelBool increment)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return;
    ZelMutexHold hold(&impl->staticCountLock);
    if (increment)
        ++impl->staticSourceCount;
    else if (impl->staticSourceCount > 0)
        --impl->staticSourceCount;
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "Currently static source count is invalid");
}

ZelBool QuiloRoomUpdateGenerationStats_(QuiloRoom* room, size_t index, uint8_t enabled)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->dynamicSelectionLock);
    if (index >= ZelVectorSize(&impl->generationStats))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomUpdateGenerationStats unable to find generation %zu", index);
        return ZEL_TRUE;
    }
    impl->generationStats.begin[index].enabled = enabled;
    return ZEL_TRUE;
}

/* ---- dynamic selection ---- */

void QuiloRoomUpdateDynamicParticipants_(QuiloRoom* room, ZelBool forced)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return;
    ZelVector<ZelSharedPtr> selected, participants, cameras;
    ZelVectorConstructDefault(&selected, impl->allocator);
    ZelVectorConstructDefault(&participants, impl->allocator);
    ZelVectorConstructDefault(&cameras, impl->allocator);
    {
        ZelMutexHold hold(&impl->dynamicSelectionLock);
        ZelVectorAssign(&selected, &impl->selectedParticipants);
    }
    const uint32_t limit = DynamicLimit_(impl);
    for (size_t j = 0; j < ZelVectorSize(&selected) && j < limit; ++j)
    {
        ZelVector<ZelSharedPtr> own;
        ZelVectorConstructDefault(&own, impl->allocator);
        QuiloParticipantGetRemoteCameras(&selected.begin[j], reinterpret_cast<ZelVector_QuiloRemoteCamera*>(&own));
        for (ZelSharedPtr* c = own.begin; c != own.end; ++c)
            if (QuiloRemoteCameraGetShowState(c) == QUILO_REMOTECAMERASHOWSTATE_Auto)
            {
                if (ZelVectorPushBack(&cameras, c) && !ZelVectorPushBack(&participants, &selected.begin[j]))
                    ZelVectorPopBack(&cameras);
                break;
            }
        ZelVectorDestruct(&own);
    }
    bool changed;
    {
        ZelMutexHold hold(&impl->dynamicSelectionLock);
        ZelVectorClear(&impl->generationStats);
        for (size_t i = 0; i < ZelVectorSize(&participants); ++i)
        {
            QuiloParticipantGenerationStats entry;
            QuiloParticipantGenerationStatsConstruct(&entry, impl->allocator);
            if (const ZelString* s = QuiloParticipantGetName(&participants.begin[i]))
                ZelStringAssign(&entry.name, s);
            if (const ZelString* s = QuiloParticipantGetId(&participants.begin[i]))
                ZelStringAssign(&entry.id, s);
            if (const ZelString* s = QuiloRemoteCameraGetName(&cameras.begin[i]))
                ZelStringAssign(&entry.cameraName, s);
            if (const ZelString* s = QuiloRemoteCameraGetId(&cameras.begin[i]))
                ZelStringAssign(&entry.cameraId, s);
            ZelVectorPushBack(&impl->generationStats, &entry);
            QuiloParticipantGenerationStatsDestruct(&entry);
        }
        changed = ZelVectorSize(&participants) != ZelVectorSize(&impl->previousDynamicParticipants);
        for (size_t i = 0; !changed && i < ZelVectorSize(&participants); ++i)
            changed = participants.begin[i].object != impl->previousDynamicParticipants.begin[i].object;
        ZelVectorAssign(&impl->previousDynamicParticipants, &participants);
        ZelVectorAssign(&impl->dynamicCameras, &cameras);
    }
    if (forced || changed)
    {
        if (ZelCallbackGuardEnter(&impl->participantGuard))
        {
            if (impl->onDynamicChanged)
                impl->onDynamicChanged(room, reinterpret_cast<ZelVector_QuiloParticipant*>(&participants),
                                       reinterpret_cast<ZelVector_QuiloRemoteCamera*>(&cameras));
            ZelCallbackGuardLeave(&impl->participantGuard);
        }
        QuiloLocalRenderer renderer;
        if (QuiloRoomLockDynamicRenderer_(impl, &renderer))
        {
            QuiloLocalRendererSelectedParticipantsChanged(
                &renderer, reinterpret_cast<ZelVector_QuiloParticipant*>(&selected),
                reinterpret_cast<ZelVector_QuiloParticipant*>(&participants),
                reinterpret_cast<ZelVector_QuiloRemoteCamera*>(&cameras));
            ZelSharedPtrDestruct(&renderer);
        }
    }
    ZelVectorDestruct(&cameras);
    ZelVectorDestruct(&participants);
    ZelVectorDestruct(&selected);
}

void QuiloRoomSelectedParticipantChangedCallback(ZelClientUser*, const ZelRoom* clientRoom,
                                                 const ZelRoomSelectedEntry* entries, uint32_t count, uint32_t size,
                                                 void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSelectedParticipantChangeCallback %p %s ",
                     static_cast<void*>(impl), Id_(impl).c_str());
    {
        ZelMutexHold hold(&impl->dynamicSelectionLock);
        while (ZelVectorSize(&impl->selectedParticipants) > size)
            ZelVectorPopBack(&impl->selectedParticipants);
        for (uint32_t i = 0; i < count; ++i)
        {
            const int32_t index = entries[i].newPosition;
            if (index < 0)
                continue;
            QuiloParticipant participant;
            ZelBool linked = ZEL_FALSE;
            if (!QuiloParticipantConstructFromRemote_(&participant, &entries[i].participant, &linked))
            {
                if (!linked)
                    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                                     "QuiloRoomSelectedParticipantChangeCallback DUPLICATE %s > %s",
                                     ZelStringCStr(&impl->id),
                                     ZelRemoteParticipantGetNameCStr(&entries[i].participant));
                ZelSharedPtrDestruct(&participant);
                break;
            }
            /* The client room keeps every index below size; one that is not is ignored. */
            if (static_cast<uint32_t>(index) < size)
            {
                if (ZelVectorSize(&impl->selectedParticipants) < size)
                    ZelVectorResize(&impl->selectedParticipants, size, &participant);
                if (static_cast<size_t>(index) < ZelVectorSize(&impl->selectedParticipants))
                    ZelSharedPtrAssign(&impl->selectedParticipants.begin[index], &participant);
            }
            ZelSharedPtrDestruct(&participant);
        }
    }
    QuiloRoomUpdateDynamicParticipants_(&locked.handle, ZEL_TRUE);
}

/* ---- remote devices of participants ---- */

static void QuiloRoomCameraLeft_(QuiloRoom* room, QuiloRoomImpl* impl, QuiloRemoteCamera* camera);

#define QUILO_ROOM_REMOTE_SERVICES_(Kind, ShowEach, HideEach, EndpointAdded, EndpointRemoved,                \
                                    EndpointUpdated, Added, Removed)                                         \
    void QuiloRoomRemote##Kind##Added_(QuiloRoom* room, QuiloRemote##Kind* device,                           \
                                       QuiloParticipant* participant)                                        \
    {                                                                                                        \
        QuiloRoomImpl* impl = Impl_(room);                                                                   \
        if (impl == NULL)                                                                                    \
            return;                                                                                          \
        Endpoint_ endpoint(impl);                                                                            \
        if (!endpoint.ok)                                                                                    \
            return;                                                                                          \
        {                                                                                                    \
            ZelMutexHold hold(&impl->stateLock);                                                             \
            ShowEach;                                                                                        \
        }                                                                                                    \
        EndpointAdded(&endpoint.endpoint, device, &impl->user, NULL, room, participant);                     \
        Added;                                                                                               \
    }                                                                                                        \
    void QuiloRoomRemote##Kind##Removed_(QuiloRoom* room, QuiloRemote##Kind* device,                         \
                                         QuiloParticipant* participant)                                      \
    {                                                                                                        \
        QuiloRoomImpl* impl = Impl_(room);                                                                   \
        if (impl == NULL)                                                                                    \
            return;                                                                                          \
        Endpoint_ endpoint(impl);                                                                            \
        if (!endpoint.ok)                                                                                    \
            return;                                                                                          \
        {                                                                                                    \
            ZelMutexHold hold(&impl->stateLock);                                                             \
            HideEach;                                                                                        \
        }                                                                                                    \
        EndpointRemoved(&endpoint.endpoint, device, &impl->user, NULL, room, participant);                   \
        Removed;                                                                                             \
    }                                                                                                        \
    ZelBool QuiloRoomRemote##Kind##Updated_(QuiloRoom* room, QuiloRemote##Kind* device,                      \
                                            QuiloParticipant* participant, QuiloDeviceState state)           \
    {                                                                                                        \
        QuiloRoomImpl* impl = Impl_(room);                                                                   \
        if (impl == NULL)                                                                                    \
            return ZEL_FALSE;                                                                                \
        Endpoint_ endpoint(impl);                                                                            \
        if (!endpoint.ok)                                                                                    \
            return ZEL_FALSE;                                                                                \
        EndpointUpdated(&endpoint.endpoint, device, &impl->user, NULL, room, participant, state);            \
        return ZEL_TRUE;                                                                                     \
    }

QUILO_ROOM_REMOTE_SERVICES_(Camera,
                            for (ZelSharedPtr* r = impl->renderers.begin; r != impl->renderers.end; ++r)
                                QuiloRemoteCameraAddToLocalRenderer(device, r,
                                                                    QUILO_REMOTECAMERAMODE_Dynamic),
                            for (ZelSharedPtr* r = impl->renderers.begin; r != impl->renderers.end; ++r)
                                QuiloRemoteCameraRemoveFromLocalRenderer(device, r),
                            QuiloEndpointOnRemoteCameraAdded_, QuiloEndpointOnRemoteCameraRemoved_,
                            QuiloEndpointOnRemoteCameraUpdated_,
                            QuiloRoomUpdateDynamicParticipants_(room, ZEL_FALSE),
                            QuiloRoomCameraLeft_(room, impl, device))
QUILO_ROOM_REMOTE_SERVICES_(WindowShare,
                            for (ZelSharedPtr* r = impl->renderers.begin; r != impl->renderers.end; ++r)
                                QuiloRemoteWindowShareAddToLocalRenderer(device, r),
                            for (ZelSharedPtr* r = impl->renderers.begin; r != impl->renderers.end; ++r)
                                QuiloRemoteWindowShareRemoveFromLocalRenderer(device, r),
                            QuiloEndpointOnRemoteWindowShareAdded_, QuiloEndpointOnRemoteWindowShareRemoved_,
                            QuiloEndpointOnRemoteWindowShareUpdated_, (void)0, (void)0)
QUILO_ROOM_REMOTE_SERVICES_(Microphone,
                            for (ZelSharedPtr* s = impl->speakers.begin; s != impl->speakers.end; ++s)
                                QuiloRemoteMicrophoneAddToLocalSpeaker(device, s,
                                                                       QUILO_REMOTEMICROPHONEMODE_Dynamic),
                            for (ZelSharedPtr* s = impl->speakers.begin; s != impl->speakers.end; ++s)
                                QuiloRemoteMicrophoneRemoveFromLocalSpeaker(device, s),
                            QuiloEndpointOnRemoteMicrophoneAdded_, QuiloEndpointOnRemoteMicrophoneRemoved_,
                            QuiloEndpointOnRemoteMicrophoneUpdated_, (void)0, (void)0)
#undef QUILO_ROOM_REMOTE_SERVICES_

/* The participant still lists a departing camera, so the update keeps it: it leaves the dynamic
   cameras by its id. Only a departure does this; an arriving camera may be the one just chosen. */
static void QuiloRoomCameraLeft_(QuiloRoom* room, QuiloRoomImpl* impl, QuiloRemoteCamera* camera)
{
    QuiloRoomUpdateDynamicParticipants_(room, ZEL_FALSE);
    const ZelString* id = QuiloRemoteCameraGetId(camera);
    if (id == NULL)
        return;
    ZelMutexHold hold(&impl->dynamicSelectionLock);
    for (ZelSharedPtr* c = impl->dynamicCameras.begin; c != impl->dynamicCameras.end; ++c)
    {
        const ZelString* other = QuiloRemoteCameraGetId(c);
        if (other != NULL && ZelStringEqual(other, id))
        {
            ZelVectorErase(&impl->dynamicCameras, c);
            break;
        }
    }
}

/* ---- video sinks ---- */

ZelBool QuiloRoomUpdateVideoSinkConstraints_(QuiloRoom* room, const ZelVideoSinkConstraints* constraints)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelRoomUpdateVideoSinkConstraints(&impl->clientRoom, constraints);
    return ZEL_TRUE;
}

ZelBool QuiloRoomProcessVideoSinkConstraints_(QuiloRoom* room)
{
    QuiloRoomImpl* impl = Impl_(room);
    return impl != NULL && ZelRoomProcessVideoSinkConstraintsAfterRenderingUpdate(&impl->clientRoom);
}

ZelBool QuiloRoomProcessVideoSinkConstraintsAfterRenderingUpdate_(QuiloRoom* room)
{
    return QuiloRoomProcessVideoSinkConstraints_(room);
}

ZelBool QuiloRoomMakeSlotSinkConstraints_(ZelVideoSinkConstraints* constraints, uint32_t width, uint32_t height,
                                          int64_t frameInterval, void* source, uint32_t generation,
                                          ZelAllocator* allocator)
{
    return ZelVideoSinkConstraintsBuildForSlot(constraints, width, height, frameInterval, source, generation,
                                               allocator);
}

ZelBool QuiloRoomRemoveVideoSinkConstraints_(QuiloRoom* room, const ZelVideoSinkTarget* sink)
{
    QuiloRoomImpl* impl = Impl_(room);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelRoomRemoveVideoSinkConstraints(&impl->clientRoom, sink);
    return ZEL_TRUE;
}

void QuiloRoomVideoSinkCountChangedCallback(const ZelRoom* clientRoom, void*, uint32_t count)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Sink count changed, now %u", count);
    /* No sinks at all is the resource manager's answer to the limit of none that media going away
       applies, not a maximum of the room's: kept, the next enabling would stay at none. */
    if (count != 0)
    {
        ZelMutexHold hold(&impl->stateLock);
        std::atomic_ref<uint32_t>(impl->maxRemoteSources).store(count, std::memory_order_relaxed);
    }
    QuiloRoomApplyMaxVideoSources_(&locked.handle);
    if (ZelCallbackGuardEnter(&impl->resourceManagerGuard))
    {
        if (impl->onMaxRemoteSourcesChanged)
            impl->onMaxRemoteSourcesChanged(&locked.handle, count);
        ZelCallbackGuardLeave(&impl->resourceManagerGuard);
    }
}

/* The remote source a static sink configuration names, among the participants' sources. */
static bool FindSource_(QuiloRoomImpl* impl, const ZelString* id, ZelRemoteSource* out)
{
    bool found = false;
    ZelMutexHold hold(&impl->participantsLock);
    for (ZelHashMapNode<ZelString, QuiloParticipant>* n = ZelHashMapBegin(&impl->participants);
         !found && n != ZelHashMapEnd(&impl->participants); n = n->next)
    {
        const ZelRemoteParticipant* remote = QuiloParticipantGetRemoteParticipant(&n->element.value);
        ZelVector_ZelRemoteSource sources;
        ZelVectorConstructDefault(&sources, impl->allocator);
        if (remote != NULL && ZelRemoteParticipantGetSources(remote, &sources))
            for (ZelRemoteSource* s = sources.begin; !found && s != sources.end; ++s)
                if (ZelStringEqual(ZelRemoteSourceGetId(s), id))
                    found = ZelSharedPtrConstructCopy(out, s) != NULL;
        ZelVectorDestruct(&sources);
    }
    return found;
}


ZelBool QuiloVideoSinkShowParameters_(const ZelVideoSinkConfiguration* configuration, ZelSourceShowParameters* show)
{
    /* A zero interval has no frame rate: such a configuration is refused. */
    if (configuration == NULL || configuration->frameInterval <= 0)
        return ZEL_FALSE;
    *show = ZelSourceShowParameters{};
    show->presence = ZEL_SHOWPARAMETERS_WINDOWSIZE | ZEL_SHOWPARAMETERS_FRAMESPERSEC;
    show->windowSizeWidth = configuration->width;
    show->windowSizeHeight = configuration->height;
    show->framesPerSec = static_cast<uint32_t>(1000000000LL / configuration->frameInterval);
    if (configuration->pixelRate < 0xFFFFFFFFull)
    {
        show->presence |= ZEL_SHOWPARAMETERS_PIXELRATE;
        show->pixelRate = static_cast<uint32_t>(configuration->pixelRate);
    }
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                         "SinkConfigChanged Show pixel rate %llu not representable as unsigned int, not sending",
                         static_cast<unsigned long long>(configuration->pixelRate));
    if (configuration->bitrate != ~0ull)
    {
        if (configuration->bitrate < 0xFFFFFFFFull)
        {
            show->presence |= ZEL_SHOWPARAMETERS_BANDWIDTH;
            show->bandwidth = static_cast<uint32_t>(configuration->bitrate);
        }
        else
            QUILO_CLIENT_LOG(
                ZEL_LOGLEVEL_WARNING,
                "QuiloRoomVideoSinkConfigChanged Show bitrate %llu not representable as unsigned int, not sending",
                static_cast<unsigned long long>(configuration->bitrate));
    }
    return ZEL_TRUE;
}

void QuiloShowStaticVideoSink_(const ZelRemoteSource* source, const ZelSourceShowParameters* show,
                               const ZelVideoSinkConfiguration* configuration)
{
    ZelRemoteSourceShow(source, show);
    ZelSharedPtr held;
    QuiloParticipantCopySourceDevice_(source, &held);
    ZelSharedPtr* device = held.object != NULL ? &held : NULL;
    /* The window between taking the device and telling it, where a removal may free the source. */
    ZEL_TEST_HOOK("QuiloShowStaticVideoSink_");
    const char* fullName = "";
    const int32_t type = ZelRemoteSourceGetType(source);
    if (device != NULL && type == ZEL_SOURCETYPE_InteractiveVideo)
    {
        QuiloRemoteCameraSetShowParameters(device, show->windowSizeWidth, show->windowSizeHeight, show->framesPerSec,
                                           configuration->pixelRate);
        if (const ZelString* s = QuiloRemoteCameraGetFullName(device))
            fullName = ZelStringCStr(s);
    }
    else if (device != NULL && type == ZEL_SOURCETYPE_NoninteractiveVideo)
    {
        QuiloRemoteWindowShareSetShowParameters(device, show->windowSizeWidth, show->windowSizeHeight,
                                                show->framesPerSec, configuration->pixelRate);
        if (const ZelString* s = QuiloRemoteWindowShareGetFullName(device))
            fullName = ZelStringCStr(s);
    }
    const ZelRemoteParticipant* owner = ZelRemoteSourceGetParticipant(source);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "SinkConfigChanged show static %s %s %ux%u@%u;pps=%llu after resource manager",
                     fullName, owner != NULL ? ZelRemoteParticipantGetNameCStr(owner) : "", show->windowSizeWidth,
                     show->windowSizeHeight, show->framesPerSec,
                     static_cast<unsigned long long>(configuration->pixelRate));
    ZelSharedPtrDestruct(&held);
}

void QuiloRoomVideoSinkConfigChangedCallback(const ZelRoom* clientRoom, void*, const void* value)
{
    const ZelVideoSinkConfiguration* configuration = static_cast<const ZelVideoSinkConfiguration*>(value);
    ZelSourceShowParameters show;
    if (!QuiloVideoSinkShowParameters_(configuration, &show))
        return;
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    if (configuration->kind == 1)
    {
        ZelRemoteSource source;
        if (!FindSource_(impl, &configuration->sinkId, &source))
            return;
        QuiloShowStaticVideoSink_(&source, &show, configuration);
        ZelSharedPtrDestruct(&source);
        return;
    }
    if (configuration->kind != 2)
        return;
    const size_t index = configuration->slot;
    const uint32_t generations[1] = {configuration->slot};
    ZelShowParameters shown;
    ZelRoomShowDynamicGenerations(&impl->clientRoom, generations, 0, 1,
                                  ZelShowParametersConstructFromSourceShowParameters(&shown, &show), 1, 0);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO,
                     "SinkConfigChanged show dynamic generation %zu: %ux%u@%u;pps=%llu after resource manager", index,
                     show.windowSizeWidth, show.windowSizeHeight, show.framesPerSec,
                     static_cast<unsigned long long>(configuration->pixelRate));
}

/* ---- the client room's encoder and video-source events ---- */

void QuiloRoomEncoderConfigurationCallback_(const ZelRoom*, void*, void* sourceContext,
                                            const ZelVideoEncoderConfiguration* configuration, void* encoder)
{
    /* the source's context is the weak reference of the remote renderer stream that feeds it */
    const ZelWeakPtr* owner = static_cast<const ZelWeakPtr*>(sourceContext);
    QuiloRemoteRendererStream stream;
    if (owner == NULL || ZelSharedPtrConstructFromWeakPtr(&stream, owner) == NULL)
        return;
    if (stream.object != NULL)
        QuiloRemoteRendererStreamUpdateEncoderConfiguration(&stream, configuration, encoder);
    ZelSharedPtrDestruct(&stream);
}

void QuiloRoomVideoSourcesReconfigureCallback_(const ZelRoom*, void* data)
{
    QuiloEndpointReconfigureLocalVideoSourcesOf_(static_cast<const ZelWeakPtr*>(data));
}
