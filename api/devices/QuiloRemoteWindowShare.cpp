#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/devices/QuiloRemoteCameraStreams.h"

#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Os/ZelLog.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/renderers/QuiloLocalRenderer.h"

#include <limits.h>

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static QuiloRemoteWindowShareImpl* Share_(const QuiloRemoteWindowShare* share)
{
    QuiloRemoteWindowShareImpl* impl =
        share != NULL ? static_cast<QuiloRemoteWindowShareImpl*>(share->object) : NULL;
    return impl != NULL && impl->constructed ? impl : NULL;
}

static const char* CStr_(const ZelString* text)
{
    return text != NULL && ZelStringCStr(text) != NULL ? ZelStringCStr(text) : "";
}

static const char* FullName_(const QuiloRemoteWindowShareImpl* impl)
{
    return CStr_(&impl->fullName);
}



static void QuiloRemoteWindowShareImplConstructAfterSharedPtr(QuiloRemoteWindowShareImpl* impl,
                                                              const QuiloRemoteWindowShare* handle,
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
    ZelRemoteSourceConstructName(remoteSource, &impl->name, allocator);
    const ZelRemoteParticipant* owner = ZelRemoteSourceGetParticipant(remoteSource);
    ZelStringConstructFormatted(
        &impl->fullName, allocator, "%s (%s)",
        owner != NULL && owner->object != NULL ? ZelRemoteParticipantGetNameCStr(owner) : "",
        CStr_(&impl->name));
    ZelStringConstructCopy(&impl->id, ZelRemoteSourceGetId(remoteSource));
    impl->userData = NULL;
    QuiloRemoteVideoResetShow_(impl);
    impl->showState = QUILO_REMOTECAMERASHOWSTATE_Off;
    impl->frameCallback = NULL;
    impl->enabled = ZEL_TRUE;
    ZelSharedPtrConstructCopy(&impl->remoteSource, remoteSource);
    ZelMutexConstruct(&impl->stateLock);
    ZelMutexConstruct(&impl->streamsLock);
    ZelListConstructDefault(&impl->streams, allocator);
    impl->constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteWindowShareConstruct %s", FullName_(impl));
}

void QuiloRemoteWindowShareImplDestruct(QuiloRemoteWindowShareImpl* impl)
{
    if (!impl->constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteWindowShareDestruct %s", FullName_(impl));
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

static void Release_(QuiloRemoteWindowShareImpl* impl)
{
    QuiloRemoteWindowShareImplDestruct(impl);
}

QuiloRemoteWindowShare* QuiloRemoteWindowShareConstruct(QuiloRemoteWindowShare* share,
                                                        const ZelRemoteSource* remoteSource,
                                                        const QuiloParticipant* participant, ZelAllocator* allocator)
{
    if (remoteSource == NULL || remoteSource->object == NULL)
        return NULL;
    QuiloRemoteWindowShareImpl* impl = QuiloDeviceObjectNew<QuiloRemoteWindowShareImpl, Release_>(share, allocator);
    if (impl == NULL)
        return NULL;
    QuiloRemoteWindowShareImplConstructAfterSharedPtr(impl, share, remoteSource, participant, allocator);
    return share;
}

void QuiloRemoteWindowShareDestruct(QuiloRemoteWindowShare* share)
{
    if (share != NULL)
        ZelSharedPtrClear(share); /* a later call on the handle finds no object */
}

const ZelString* QuiloRemoteWindowShareGetName(const QuiloRemoteWindowShare* share)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    return impl != NULL ? &impl->name : NULL;
}

const ZelString* QuiloRemoteWindowShareGetId(const QuiloRemoteWindowShare* share)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    return impl != NULL ? &impl->id : NULL;
}

const ZelString* QuiloRemoteWindowShareGetFullName(const QuiloRemoteWindowShare* share)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    return impl != NULL ? &impl->fullName : NULL;
}

const QuiloParticipant* QuiloRemoteWindowShareGetParticipant(const QuiloRemoteWindowShare* share)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    return impl != NULL ? &impl->participant : NULL;
}

const QuiloParticipant* QuiloRemoteWindowShareGetParticipant_(const QuiloRemoteWindowShare* share)
{
    return QuiloRemoteWindowShareGetParticipant(share);
}

void QuiloRemoteWindowShareSetUserData(QuiloRemoteWindowShare* share, void* userData)
{
    if (QuiloRemoteWindowShareImpl* impl = Share_(share))
        impl->userData = userData;
}

void* QuiloRemoteWindowShareGetUserData(const QuiloRemoteWindowShare* share)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    return impl != NULL ? impl->userData : NULL;
}

void QuiloRemoteWindowShareSetFrameCallback(QuiloRemoteWindowShare* share, QuiloRemoteWindowShareFrameCallback callback)
{
    if (QuiloRemoteWindowShareImpl* impl = Share_(share))
        impl->frameCallback = callback;
}

QuiloRemoteCameraShowState QuiloRemoteWindowShareGetShowState(const QuiloRemoteWindowShare* share)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    if (impl == NULL)
        return QUILO_REMOTECAMERASHOWSTATE_Off;
    ZelMutexLock(&impl->stateLock);
    const QuiloRemoteCameraShowState state = impl->showState;
    ZelMutexUnlock(&impl->stateLock);
    return state;
}

QuiloRemoteWindowShare* QuiloRemoteWindowShareFromDevice(QuiloRemoteWindowShare* share, const QuiloDevice* device,
                                                         ZelAllocator*)
{
    if (device == NULL || device->object == NULL || QuiloDeviceGetType(device) != 8)
        return NULL;
    return ZelSharedPtrConstructCopy(share, QuiloDeviceGetDerived(device));
}

uint64_t QuiloRemoteWindowShareAddToLocalRenderer(QuiloRemoteWindowShare* share, QuiloLocalRenderer* renderer)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    if (impl == NULL || renderer == NULL)
        return 0;
    QuiloDevice device;
    const ZelBool haveDevice = QuiloDeviceConstructFromRemoteWindowShare(&device, share, impl->allocator) != NULL;
    const uint64_t id = QuiloRemoteVideoAddToLocalRenderer_(impl, "QuiloRemoteWindowShareAddToLocalRenderer",
                                                            haveDevice ? &device : NULL, renderer, 1,
                                                            QuiloRemoteWindowShareStreamChangeCallback,
                                                            [](QuiloLocalRendererStream*) {});
    if (haveDevice)
        ZelSharedPtrDestruct(&device);
    return id;
}

ZelBool QuiloRemoteWindowShareRemoveFromLocalRenderer(QuiloRemoteWindowShare* share, QuiloLocalRenderer* renderer)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    if (impl == NULL)
        return ZEL_FALSE;
    if (QuiloRemoteVideoRemoveFromLocalRenderer_(impl, "QuiloRemoteWindowShareRemoveFromLocalRenderer", "<", renderer))
        QuiloRemoteWindowShareHide_(impl);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteWindowShareSetPositionInLocalRenderer(QuiloRemoteWindowShare* share,
                                                         QuiloLocalRenderer* localRenderer, int32_t x, int32_t y,
                                                         uint32_t width, uint32_t height, int64_t frameInterval)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    return impl != NULL &&
           QuiloRemoteVideoSetPositionInLocalRenderer_(impl, "QuiloRemoteWindowShareSetPositionInLocalRenderer",
                                                       localRenderer, x, y, width, height, frameInterval);
}

void QuiloRemoteWindowShareStreamChangeCallback(QuiloLocalRendererStream* stream, void* data)
{
    QuiloRemoteWindowShareImpl* impl = static_cast<QuiloRemoteWindowShareImpl*>(data);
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
            if (width != 0 && height != 0 && interval != 0)
            {
                LOG_(ZEL_LOGLEVEL_DEBUG,
                     "SinkConfigChanged show static %s %s widthMax: %zu heightMax: %zu fpsMax: %lld", FullName_(impl),
                     streamName, (size_t)width, (size_t)height, (long long)(1000000000LL / interval));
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
        LOG_(ZEL_LOGLEVEL_DEBUG, "SinkConfigChanged hide static %s %s show dynamic", FullName_(impl), streamName);
        ZelRemoteSourceShowAuto(&change.source);
    }
    else
    {
        if (oldState == QUILO_REMOTECAMERASHOWSTATE_Off)
            return;
        if (oldState == QUILO_REMOTECAMERASHOWSTATE_On)
            QuiloParticipantUpdateStaticSourceCount(&impl->participant, ZEL_FALSE);
        ZelRemoteSourceHide(&change.source);
        LOG_(ZEL_LOGLEVEL_DEBUG, "SinkConfigChanged hide static %s %s hide dynamic", FullName_(impl), streamName);
    }
    QuiloParticipantRemoveVideoSinkConstraints(&impl->participant, ZelRemoteSourceGetIdCStr(&change.source));
}

ZelBool QuiloRemoteWindowShareHide_(QuiloRemoteWindowShareImpl* impl)
{
    ZelMutexLock(&impl->stateLock);
    if (impl->enabled && impl->showState != QUILO_REMOTECAMERASHOWSTATE_Off)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteWindowShareHide %s", FullName_(impl));
        impl->showState = QUILO_REMOTECAMERASHOWSTATE_Off;
        QuiloParticipantUpdateStaticSourceCount(&impl->participant, ZEL_FALSE);
        ZelRemoteSourceHide(&impl->remoteSource);
    }
    ZelMutexUnlock(&impl->stateLock);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteWindowShareDisable(QuiloRemoteWindowShare* share)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    if (!impl->enabled)
    {
        ZelMutexUnlock(&impl->stateLock);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteWindowShareDisable %s", FullName_(impl));
    const QuiloRemoteCameraShowState state = impl->showState;
    impl->showState = QUILO_REMOTECAMERASHOWSTATE_Off;
    impl->enabled = ZEL_FALSE;
    ZelRemoteSource source = impl->remoteSource;
    impl->remoteSource = ZelRemoteSource{};
    ZelMutexUnlock(&impl->stateLock);
    if (state != QUILO_REMOTECAMERASHOWSTATE_Off)
    {
        QuiloParticipantUpdateStaticSourceCount(&impl->participant, ZEL_FALSE);
        ZelRemoteSourceHide(&source);
    }
    ZelSharedPtrDestruct(&source);
    return ZEL_TRUE;
}

ZelBool QuiloRemoteWindowShareDisableIfRemoteSource(QuiloRemoteWindowShare* share, const ZelRemoteSource* remoteSource)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    if (impl == NULL || remoteSource == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    ZelBool result = ZEL_FALSE;
    if (impl->enabled && impl->remoteSource.object == remoteSource->object)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloRemoteWindowShareDisableIfRemoteSource %s", FullName_(impl));
        result = QuiloRemoteWindowShareDisable(share);
    }
    ZelMutexUnlock(&impl->stateLock);
    return result;
}

ZelBool QuiloRemoteWindowShareMediaReceived(QuiloRemoteWindowShare* share, const ZelSharedPtr* frame)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    if (impl == NULL || frame == NULL)
        return ZEL_FALSE;
    if (QuiloRemoteWindowShareFrameCallback callback = impl->frameCallback)
        callback(share, frame);
    ZelList<ZelSharedPtr> streams;
    ZelListConstructDefault(&streams, impl->allocator);
    ZelMutexLock(&impl->streamsLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
        ZelListPushBack(&streams, &n->element);
    ZelMutexUnlock(&impl->streamsLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&streams); n != ZelListEnd(&streams); n = n->next)
        QuiloLocalRendererStreamDeliverFrame(&n->element, frame);
    ZelListClear(&streams);
    return ZEL_TRUE;
}

void QuiloRemoteWindowShareSetShowParameters(QuiloRemoteWindowShare* share, uint32_t width, uint32_t height,
                                             uint32_t frameRate, uint64_t pixelRate)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    if (impl == NULL)
        return;
    ZelMutexLock(&impl->stateLock);
    impl->showWidth = width;
    impl->showHeight = height;
    impl->showFrameRate = frameRate;
    impl->showPixelRate = pixelRate;
    ZelMutexUnlock(&impl->stateLock);
}

ZelBool QuiloRemoteWindowShareGetStats(const QuiloRemoteWindowShare* share, QuiloRemoteWindowShareStats* stats)
{
    QuiloRemoteWindowShareImpl* impl = Share_(share);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->stateLock);
    if (!impl->enabled)
    {
        ZelMutexUnlock(&impl->stateLock);
        return ZEL_FALSE;
    }
    QuiloRemoteVideoSourceStatsFromSource_(&impl->remoteSource, stats);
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
    ZelMutexLock(&impl->streamsLock);
    QuiloRemoteVideoAppendStreamStats_(&impl->streams, stats->localRendererStreams.allocator,
                                       &stats->localRendererStreams);
    ZelMutexUnlock(&impl->streamsLock);
    return ZEL_TRUE;
}
