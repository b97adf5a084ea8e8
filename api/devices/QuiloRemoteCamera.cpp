#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/devices/QuiloRemoteCameraStreams.h"

#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/renderers/QuiloLocalRenderer.h"

#include <limits.h>
#include <string.h>

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static QuiloRemoteCameraImpl* Camera_(const QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = camera != NULL ? static_cast<QuiloRemoteCameraImpl*>(camera->object) : NULL;
    return impl != NULL && impl->constructed ? impl : NULL;
}

static const char* CStr_(const ZelString* text)
{
    return text != NULL && ZelStringCStr(text) != NULL ? ZelStringCStr(text) : "";
}

static const char* FullName_(const QuiloRemoteCameraImpl* impl)
{
    return CStr_(&impl->fullName);
}

/* The size, interval and show fields back at their starting values; under stateLock. */




static ZelBool QuiloRemoteCameraImplConstructAfterSharedPtr(QuiloRemoteCameraImpl* impl, const QuiloRemoteCamera* handle,
                                                            const ZelRemoteSource* remoteSource,
                                                            const QuiloParticipant* participant,
                                                            ZelAllocator* allocator)
{
    impl->allocator = allocator;
    ZelWeakPtrConstructFromSharedPtr(&impl->self, handle);
    if (participant != NULL)
        ZelSharedPtrConstructCopy(&impl->participant, participant);
    else
        ZelSharedPtrConstructDefault(&impl->participant);
    /* Without a copy of the description the device goes unnamed. */
    ZelSource description;
    const bool described = ZelRemoteSourceGetSource(remoteSource, &description) != NULL;
    if (described)
        ZelStringConstructCopy(&impl->name, &description.name);
    else
        ZelStringConstructDefault(&impl->name, allocator);
    const ZelRemoteParticipant* owner = ZelRemoteSourceGetParticipant(remoteSource);
    ZelStringConstructFormatted(
        &impl->fullName, allocator, "%s (%s)",
        owner != NULL && owner->object != NULL ? ZelRemoteParticipantGetNameCStr(owner) : "",
        CStr_(&impl->name));
    ZelStringConstructCopy(&impl->id, ZelRemoteSourceGetId(remoteSource));
    impl->userData = NULL;
    impl->position = QUILO_REMOTECAMERAPOSITION_Unknown;
    for (const ZelStringPair* p = described ? description.properties.begin : NULL;
         described && p != description.properties.end; ++p)
    {
        if (strcmp(CStr_(&p->first), "QuiloCameraPosition") != 0)
            continue;
        const char* value = CStr_(&p->second);
        impl->position = strcmp(value, "QUILO_CAMERAPOSITION_Front") == 0  ? QUILO_REMOTECAMERAPOSITION_Front
                         : strcmp(value, "QUILO_CAMERAPOSITION_Back") == 0 ? QUILO_REMOTECAMERAPOSITION_Back
                                                                           : QUILO_REMOTECAMERAPOSITION_Unknown;
    }
    if (described)
        ZelSourceDestruct(&description);
    QuiloRemoteVideoResetShow_(impl);
    impl->showState = QUILO_REMOTECAMERASHOWSTATE_Auto;
    impl->frameCallback = NULL;
    impl->enabled = ZEL_TRUE;
    ZelSharedPtrConstructCopy(&impl->remoteSource, remoteSource);
    impl->controllable = false;
    impl->showCameraControl = false;
    ZelMutexConstruct(&impl->stateLock);
    ZelMutexConstruct(&impl->streamsLock);
    ZelListConstructDefault(&impl->streams, allocator);
    impl->constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteCameraConstruct %s", FullName_(impl));
    return ZEL_TRUE;
}

void QuiloRemoteCameraImplDestruct(QuiloRemoteCameraImpl* impl)
{
    if (!impl->constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteCameraDestruct %s", FullName_(impl));
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
        QuiloLocalRendererStreamStop(&n->element);
    ZelListClear(&impl->streams);
    ZelMutexDestruct(&impl->streamsLock);
    ZelMutexDestruct(&impl->stateLock);
    if (impl->enabled)
        ZelSharedPtrDestruct(&impl->remoteSource);
    impl->frameCallback = NULL;
    impl->userData = NULL;
    ZelStringDestruct(&impl->id);
    ZelStringDestruct(&impl->name);
    ZelStringDestruct(&impl->fullName);
    ZelSharedPtrDestruct(&impl->participant);
    ZelWeakPtrDestruct(&impl->self);
    impl->constructed = 0;
}

static void Release_(QuiloRemoteCameraImpl* impl)
{
    QuiloRemoteCameraImplDestruct(impl);
}

QuiloRemoteCamera* QuiloRemoteCameraConstruct(QuiloRemoteCamera* camera, const ZelRemoteSource* remoteSource,
                                              const QuiloParticipant* participant, ZelAllocator* allocator)
{
    if (remoteSource == NULL || remoteSource->object == NULL)
        return NULL;
    QuiloRemoteCameraImpl* impl = QuiloDeviceObjectNew<QuiloRemoteCameraImpl, Release_>(camera, allocator);
    if (impl == NULL)
        return NULL;
    QuiloRemoteCameraImplConstructAfterSharedPtr(impl, camera, remoteSource, participant, allocator);
    return camera;
}

void QuiloRemoteCameraDestruct(QuiloRemoteCamera* camera)
{
    if (camera != NULL)
        ZelSharedPtrClear(camera); /* a later call on the handle finds no object */
}

/* ---- getters ---- */

const ZelString* QuiloRemoteCameraGetName(const QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    return impl != NULL ? &impl->name : NULL;
}

const ZelString* QuiloRemoteCameraGetId(const QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    return impl != NULL ? &impl->id : NULL;
}

const ZelString* QuiloRemoteCameraGetFullName(const QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    return impl != NULL ? &impl->fullName : NULL;
}

QuiloRemoteCameraPosition QuiloRemoteCameraGetPosition(const QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    return impl != NULL ? impl->position : QUILO_REMOTECAMERAPOSITION_Unknown;
}

ZelBool QuiloRemoteCameraIsControllable(const QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    return impl != NULL && impl->controllable;
}

const QuiloParticipant* QuiloRemoteCameraGetParticipant(const QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    return impl != NULL ? &impl->participant : NULL;
}

const QuiloParticipant* QuiloRemoteCameraGetParticipant_(const QuiloRemoteCamera* camera)
{
    return QuiloRemoteCameraGetParticipant(camera);
}

void QuiloRemoteCameraSetUserData(QuiloRemoteCamera* camera, void* userData)
{
    if (QuiloRemoteCameraImpl* impl = Camera_(camera))
        impl->userData = userData;
}

void* QuiloRemoteCameraGetUserData(const QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    return impl != NULL ? impl->userData : NULL;
}

QuiloRemoteCameraShowState QuiloRemoteCameraGetShowState(const QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL)
        return QUILO_REMOTECAMERASHOWSTATE_Off;
    ZelMutexLock(&impl->stateLock);
    const QuiloRemoteCameraShowState state = impl->showState;
    ZelMutexUnlock(&impl->stateLock);
    return state;
}

void QuiloRemoteCameraSetFrameCallback(QuiloRemoteCamera* camera, QuiloRemoteCameraFrameCallback callback)
{
    if (QuiloRemoteCameraImpl* impl = Camera_(camera))
        impl->frameCallback = callback;
}

QuiloRemoteCamera* QuiloRemoteCameraFromDevice(QuiloRemoteCamera* camera, const QuiloDevice* device, ZelAllocator*)
{
    if (device == NULL || device->object == NULL || QuiloDeviceGetType(device) != 6)
        return NULL;
    return ZelSharedPtrConstructCopy(camera, QuiloDeviceGetDerived(device));
}

/* ---- renderers ---- */

uint64_t QuiloRemoteCameraAddToLocalRenderer(QuiloRemoteCamera* camera, QuiloLocalRenderer* localRenderer,
                                             QuiloRemoteCameraMode mode)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL || localRenderer == NULL)
        return 0;
    QuiloDevice device;
    const ZelBool haveDevice = QuiloDeviceConstructFromRemoteCamera(&device, camera, impl->allocator) != NULL;
    const uint64_t id = QuiloRemoteVideoAddToLocalRenderer_(
        impl, "QuiloRemoteCameraAddToLocalRenderer", haveDevice ? &device : NULL, localRenderer,
        mode == QUILO_REMOTECAMERAMODE_Static ? 1 : 2, QuiloRemoteCameraLocalRendererStreamChangeCallback,
        [impl](QuiloLocalRendererStream* stream)
        {
            if (impl->controllable && impl->showCameraControl)
                QuiloLocalRendererStreamShowCameraControl(stream, ZEL_TRUE, QuiloRemoteCameraControlCamera_, impl);
        });
    if (haveDevice)
        ZelSharedPtrDestruct(&device);
    return id;
}

ZelBool QuiloRemoteCameraRemoveFromLocalRenderer(QuiloRemoteCamera* camera, QuiloLocalRenderer* renderer)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    if (QuiloRemoteVideoRemoveFromLocalRenderer_(impl, "QuiloRemoteCameraRemoveFromLocalRenderer", ">", renderer))
        QuiloRemoteCameraHide_(impl);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteCameraSetPositionInLocalRenderer(QuiloRemoteCamera* camera, QuiloLocalRenderer* localRenderer,
                                                    int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                    int64_t frameInterval)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    return impl != NULL && QuiloRemoteVideoSetPositionInLocalRenderer_(impl, "QuiloRemoteCameraSetPositionInLocalRenderer",
                                                                       localRenderer, x, y, width, height,
                                                                       frameInterval);
}

uint64_t QuiloRemoteCameraGetLocalRenderingStreamId(const QuiloRemoteCamera* camera, uint32_t index)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL)
        return 0;
    uint64_t id = 0;
    ZelMutexLock(&impl->streamsLock);
    uint32_t i = 0;
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams);
         n = n->next, ++i)
        if (i == index)
        {
            id = QuiloLocalRendererStreamGetRenderingId(&n->element);
            break;
        }
    ZelMutexUnlock(&impl->streamsLock);
    return id;
}

void QuiloRemoteCameraLocalRendererStreamChangeCallback(QuiloLocalRendererStream* stream, void* data)
{
    QuiloRemoteCameraImpl* impl = static_cast<QuiloRemoteCameraImpl*>(data);
    QuiloRemoteVideoChange change;
    if (!QuiloRemoteVideoWalkStreams_(impl, &change))
        return;
    const QuiloRemoteCameraShowState oldState = change.oldState;
    const uint32_t width = change.width, height = change.height;
    const int64_t interval = change.interval;

    const char* streamName = stream != NULL ? CStr_(QuiloLocalRendererStreamGetName(stream)) : "";
    QuiloParticipantUpdateDynamicSources(&impl->participant);
    if (change.anyStatic)
    {
        if (width != change.oldWidth || height != change.oldHeight)
        {
            if (width != 0 && height != 0)
            {
                const long long fpsMax = interval != 0 ? 1000000000LL / interval : 999;
                LOG_(ZEL_LOGLEVEL_INFO,
                     "SinkConfigChanged show static %s %s widthMax: %zu heightMax: %zu fpsMax: %lld before resource manager",
                     FullName_(impl), streamName, (size_t)width, (size_t)height, fpsMax);
                QuiloParticipantUpdateVideoSinkConstraints(&impl->participant, width, height, interval,
                                                           &change.source);
            }
            else
            {
                ZelRemoteSourceShowWithParameters(&change.source, NULL);
                LOG_(ZEL_LOGLEVEL_DEBUG, "SinkConfigChanged show static %s %s without parameters", FullName_(impl),
                     streamName);
            }
        }
        if (oldState != QUILO_REMOTECAMERASHOWSTATE_On)
            QuiloParticipantUpdateStaticSourceCount(&impl->participant, ZEL_TRUE);
        return;
    }
    if (change.anyDynamic)
    {
        if (oldState == QUILO_REMOTECAMERASHOWSTATE_Auto)
            return;
        if (oldState == QUILO_REMOTECAMERASHOWSTATE_On)
            QuiloParticipantUpdateStaticSourceCount(&impl->participant, ZEL_FALSE);
        LOG_(ZEL_LOGLEVEL_DEBUG, "SinkConfigChanged hide static %s %s and show auto", FullName_(impl), streamName);
        ZelRemoteSourceShowAuto(&change.source);
    }
    else
    {
        if (oldState == QUILO_REMOTECAMERASHOWSTATE_Off)
            return;
        if (oldState == QUILO_REMOTECAMERASHOWSTATE_On)
            QuiloParticipantUpdateStaticSourceCount(&impl->participant, ZEL_FALSE);
        LOG_(ZEL_LOGLEVEL_DEBUG, "SinkConfigChanged hide static %s %s hide dynamic", FullName_(impl), streamName);
        ZelRemoteSourceHide(&change.source);
    }
    QuiloParticipantRemoveVideoSinkConstraints(&impl->participant, ZelRemoteSourceGetIdCStr(&change.source));
}

ZelBool QuiloRemoteCameraMediaReceived(QuiloRemoteCamera* camera, const ZelSharedPtr* frame)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL || frame == NULL)
        return ZEL_FALSE;
    if (QuiloRemoteCameraFrameCallback callback = impl->frameCallback)
        callback(camera, frame);
    ZelList<ZelSharedPtr> streams;
    QuiloRemoteVideoCopyStreams_(impl, &streams);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&streams); n != ZelListEnd(&streams); n = n->next)
        QuiloLocalRendererStreamDeliverFrame(&n->element, frame);
    ZelListClear(&streams);
    return ZEL_TRUE;
}

/* ---- camera control ---- */

ZelBool QuiloRemoteCameraControlPTZ(QuiloRemoteCamera* camera, int32_t pan, int32_t tilt, int32_t zoom)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    if (!impl->enabled || !impl->controllable)
    {
        ZelMutexUnlock(&impl->stateLock);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteCameraSendPTZ %s pan: %d tilt: %d zoom: %d", FullName_(impl), pan, tilt, zoom);
    ZelVector_ZelFeccCommand commands;
    ZelVectorConstructDefault(&commands, impl->allocator);
    const struct
    {
        const char* name;
        int32_t value;
    } nudges[] = {{"pan", pan}, {"tilt", tilt}, {"zoom", zoom}};
    for (const auto& nudge : nudges)
    {
        if (nudge.value == 0)
            continue;
        ZelFeccNudge record;
        ZelFeccCommand command;
        if (ZelFeccNudgeConstructCStr(&record, nudge.name, nudge.value, impl->allocator) == NULL)
            continue;
        if (ZelFeccCommandConstructNudge(&command, &record) != NULL)
        {
            ZelVectorPushBack(&commands, &command);
            ZelFeccCommandDestruct(&command);
        }
        ZelFeccNudgeDestruct(&record);
    }
    if (commands.begin != commands.end)
        ZelRemoteSourceControlCamera(&impl->remoteSource, &commands);
    ZelVectorDestruct(&commands);
    ZelMutexUnlock(&impl->stateLock);
    return ZEL_TRUE;
}

void QuiloRemoteCameraControlCamera_(const QuiloLocalRendererStream*, void* data, const ZelVector_ZelFeccCommand* commands)
{
    QuiloRemoteCameraImpl* impl = static_cast<QuiloRemoteCameraImpl*>(data);
    if (commands != NULL && commands->begin != commands->end)
        ZelRemoteSourceControlCamera(&impl->remoteSource, commands);
}

ZelBool QuiloRemoteCameraShowCameraControl(QuiloRemoteCamera* camera, ZelBool on)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    impl->showCameraControl = on != ZEL_FALSE;
    if (!impl->controllable)
        return ZEL_FALSE;
    ZelMutexLock(&impl->streamsLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
        QuiloLocalRendererStreamShowCameraControl(&n->element, on, QuiloRemoteCameraControlCamera_, impl);
    ZelMutexUnlock(&impl->streamsLock);
    return ZEL_TRUE;
}

void QuiloRemoteCameraSetControllable(QuiloRemoteCamera* camera, ZelBool controllable)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL || impl->controllable == (controllable != ZEL_FALSE))
        return;
    impl->controllable = controllable != ZEL_FALSE;
    if (!impl->showCameraControl)
        return;
    ZelList<ZelSharedPtr> streams;
    QuiloRemoteVideoCopyStreams_(impl, &streams);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&streams); n != ZelListEnd(&streams); n = n->next)
        QuiloLocalRendererStreamShowCameraControl(&n->element, controllable, QuiloRemoteCameraControlCamera_, impl);
    ZelListClear(&streams);
}

/* ---- hide and disable ---- */

/* The static count, the hide and the constraints of a camera that leaves the conference's view. */
static void Unshow_(QuiloRemoteCameraImpl* impl, const ZelRemoteSource* source)
{
    QuiloParticipantUpdateStaticSourceCount(&impl->participant, ZEL_FALSE);
    ZelRemoteSourceHide(source);
    QuiloParticipantRemoveVideoSinkConstraints(&impl->participant, ZelRemoteSourceGetIdCStr(source));
}

ZelBool QuiloRemoteCameraHide_(QuiloRemoteCameraImpl* impl)
{
    ZelMutexLock(&impl->stateLock);
    if (impl->enabled && impl->showState != QUILO_REMOTECAMERASHOWSTATE_Off)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteCameraHide %s", FullName_(impl));
        impl->showState = QUILO_REMOTECAMERASHOWSTATE_Off;
        Unshow_(impl, &impl->remoteSource);
    }
    ZelMutexUnlock(&impl->stateLock);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteCameraDisable(QuiloRemoteCamera* camera)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    const QuiloRemoteCameraShowState state = impl->showState;
    if (!impl->enabled)
    {
        ZelMutexUnlock(&impl->stateLock);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteCameraDisable %s", FullName_(impl));
    impl->showState = QUILO_REMOTECAMERASHOWSTATE_Off;
    impl->enabled = ZEL_FALSE;
    ZelRemoteSource source = impl->remoteSource;
    impl->remoteSource = ZelRemoteSource{};
    ZelMutexUnlock(&impl->stateLock);
    if (state != QUILO_REMOTECAMERASHOWSTATE_Off)
        Unshow_(impl, &source);
    ZelSharedPtrDestruct(&source);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteCameraDisableIfRemoteSource(QuiloRemoteCamera* camera, const ZelRemoteSource* remoteSource)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL || remoteSource == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    ZelBool result = ZEL_FALSE;
    if (impl->enabled && impl->remoteSource.object == remoteSource->object)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteCameraDisableIfRemoteSource %s", FullName_(impl));
        result = QuiloRemoteCameraDisable(camera);
    }
    ZelMutexUnlock(&impl->stateLock);
    return result;
}

/* ---- delays, energy, show parameters, statistics ---- */

ZelBool QuiloRemoteCameraSetStreamDelay(QuiloRemoteCamera* camera, int64_t minimum, int64_t maximum)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_DEBUG, "QuiloRemoteCameraSetStreamDelay %s min:%dms max:%dms", FullName_(impl),
         (int)(minimum > 0 ? minimum / 1000000 : 0), (int)(maximum > 0 ? maximum / 1000000 : 0));
    ZelList<ZelSharedPtr> streams;
    QuiloRemoteVideoCopyStreams_(impl, &streams);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&streams); n != ZelListEnd(&streams); n = n->next)
        QuiloLocalRendererStreamSetDelay(&n->element, minimum, maximum);
    ZelListClear(&streams);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteCameraSetAudioEnergy(QuiloRemoteCamera* camera, uint32_t energy)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelList<ZelSharedPtr> streams;
    QuiloRemoteVideoCopyStreams_(impl, &streams);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&streams); n != ZelListEnd(&streams); n = n->next)
        QuiloLocalRendererStreamSetAudioEnergy(&n->element, energy);
    ZelListClear(&streams);
    return ZEL_TRUE;
}

void QuiloRemoteCameraSetShowParameters(QuiloRemoteCamera* camera, uint32_t width, uint32_t height,
                                        uint32_t frameRate, uint64_t pixelRate)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL)
        return;
    ZelMutexLock(&impl->stateLock);
    impl->showWidth = width;
    impl->showHeight = height;
    impl->showFrameRate = frameRate;
    impl->showPixelRate = pixelRate;
    ZelMutexUnlock(&impl->stateLock);
}

void QuiloRemoteVideoSourceStatsFromReceiver_(const ZelClientReceiverStats* receive,
                                              QuiloRemoteVideoSourceStats* stats)
{
    stats->width = receive->width;
    stats->height = receive->height;
    stats->fpsDecoderInput = receive->inputFrameRate;
    stats->fpsDecoded = receive->decodedFrameRate;
    stats->fpsRendered = receive->deliveredFrameRate;
    stats->codecFir = receive->firsSent;
    stats->codecNacks = receive->nacksSent;
    stats->receiveNetworkPacketsLost = receive->packetsLost;
    stats->receiveNetworkPacketsConcealed = receive->packetsConcealed;
    stats->receiveNetworkPacketsReordered =
        receive->nacksTransmitted < receive->newNacks ? receive->newNacks - receive->nacksTransmitted : 0;
    stats->receiveNetworkBitRate = receive->bitRate;
    stats->receiveNetworkRecoveredWithFec = receive->packetsRecovered;
}

/* Shared with the window share: the source's receive figures into the record. */
void QuiloRemoteVideoSourceStatsFromSource_(const ZelRemoteSource* source, QuiloRemoteVideoSourceStats* stats)
{
    ZelSharedPtr media;
    ZelSharedPtrConstructDefault(&media);
    if (ZelRemoteSourceGetMedia(source, &media) && media.object != NULL)
        ZelStringAssign(&stats->codecName, &ZelSharedPtr_ZelMediaGet(&media)->encodingName);
    ZelSharedPtrDestruct(&media);
    ZelClientReceiverStats receive;
    if (ZelRemoteSourceGetStats(source, &receive))
        QuiloRemoteVideoSourceStatsFromReceiver_(&receive, stats);
}

void QuiloRemoteVideoAppendStreamStats_(const ZelList<ZelSharedPtr>* streams, ZelAllocator* allocator,
                                        ZelVector_QuiloLocalRendererStreamStats* out)
{
    for (const ZelListNode<ZelSharedPtr>* n = ZelListBegin(streams); n != ZelListEnd(streams); n = n->next)
    {
        QuiloLocalRendererStreamStats entry;
        QuiloLocalRendererStreamStatsConstruct(&entry, allocator);
        if (QuiloLocalRendererStreamGetStats(&n->element, &entry))
            ZelVector_QuiloLocalRendererStreamStatsPushBack(out, &entry);
        QuiloLocalRendererStreamStatsDestruct(&entry);
    }
}

uint32_t QuiloRemoteVideoMaxStreamFrameRate_(int64_t interval)
{
    if (interval == INT64_MAX)
        return 0;
    return interval != 0 ? (uint32_t)(1000000000LL / interval) : 999;
}

ZelBool QuiloRemoteCameraGetStats(const QuiloRemoteCamera* camera, QuiloRemoteCameraStats* stats)
{
    QuiloRemoteCameraImpl* impl = Camera_(camera);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    if (!impl->enabled)
    {
        ZelMutexUnlock(&impl->stateLock);
        return ZEL_FALSE;
    }
    QuiloRemoteVideoSourceStatsFromSource_(&impl->remoteSource, stats);
    ZelStringAssignCStr(&stats->showState, impl->showState == QUILO_REMOTECAMERASHOWSTATE_Off  ? "off"
                                           : impl->showState == QUILO_REMOTECAMERASHOWSTATE_On ? "on"
                                                                                               : "auto");
    ZelStringAssign(&stats->name, &impl->name);
    ZelStringAssign(&stats->id, &impl->id);
    stats->maxStreamWidth = impl->maxStreamWidth;
    stats->maxStreamHeight = impl->maxStreamHeight;
    stats->maxStreamFrameRate = QuiloRemoteVideoMaxStreamFrameRate_(impl->minFrameInterval);
    stats->showWidth = impl->showWidth;
    stats->showHeight = impl->showHeight;
    stats->showFrameRate = impl->showFrameRate;
    stats->showPixelRate = impl->showPixelRate;
    ZelMutexUnlock(&impl->stateLock);
    ZelList<ZelSharedPtr> streams;
    QuiloRemoteVideoCopyStreams_(impl, &streams);
    QuiloRemoteVideoAppendStreamStats_(&streams, stats->localRendererStreams.allocator,
                                       &stats->localRendererStreams);
    ZelListClear(&streams);
    return ZEL_TRUE;
}
