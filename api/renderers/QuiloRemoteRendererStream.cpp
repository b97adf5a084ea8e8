#include "api/renderers/QuiloRemoteRenderer.h"

#include "Zel/Client/ZelRoom.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelStringPair.h"
#include "Zel/Client/ZelCall.h"
#include "api/QuiloCall.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloRoom.h"
#include "api/devices/QuiloRendererStreams.h"

#include <new>

static const int64_t kUnlimitedInterval_ = INT64_MAX;

QuiloRemoteRendererStreamImpl* QuiloRemoteRendererStreamGetImpl_(const QuiloRemoteRendererStream* stream)
{
    return stream != NULL ? static_cast<QuiloRemoteRendererStreamImpl*>(stream->object) : NULL;
}

static void QuiloRemoteRendererStreamDelete_(void* object, ZelAllocator* allocator)
{
    QuiloRemoteRendererStreamImpl* impl = static_cast<QuiloRemoteRendererStreamImpl*>(object);
    QuiloRemoteRendererStreamImplDestruct(impl);
    impl->~QuiloRemoteRendererStreamImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloRemoteRendererStreamImpl));
}

QuiloRemoteRendererStream* QuiloRemoteRendererStreamConstruct(QuiloRemoteRendererStream* stream,
                                                              QuiloRemoteRenderer* renderer, const ZelString* name,
                                                              uint32_t sourceType,
                                                              const ZelVideoSourceConstraints* constraints,
                                                              ZelAllocator* allocator)
{
    if (QuiloRemoteRendererGetImpl_(renderer) == NULL || name == NULL)
        return NULL;
    void* memory = ZelAllocatorAllocate(allocator, sizeof(QuiloRemoteRendererStreamImpl));
    if (memory == NULL)
        return NULL;
    QuiloRemoteRendererStreamImpl* impl = new (memory) QuiloRemoteRendererStreamImpl();
    impl->constructed = 0;
    if (ZelSharedPtrConstruct(stream, impl, QuiloRemoteRendererStreamDelete_, allocator) == NULL)
    {
        impl->~QuiloRemoteRendererStreamImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(QuiloRemoteRendererStreamImpl));
        return NULL;
    }
    if (QuiloRemoteRendererStreamImplConstructAfterSharedPtr(impl, stream, renderer, name, sourceType, constraints,
                                                             allocator) == NULL)
    {
        ZelSharedPtrClear(stream);
        return NULL;
    }
    return stream;
}

/* The devices hand over video constraints; the local source keeps them as a record of video kind. */
static bool VideoConstraintsRecord_(ZelLocalSourceConstraints* record,
                                    const ZelVideoSourceConstraints* constraints)
{
    record->kind = 0;
    return ZelVideoSourceConstraintsConstructCopy(&record->video, constraints) != NULL;
}

/* The local source in the conference's client layer: the call's, else the room's. A conference that is
   gone leaves the stream without one, which then has nothing to share or send; false only when the
   conference is there and its source cannot be built. */
static bool QuiloRemoteRendererStreamCreateSource_(QuiloRemoteRendererStreamImpl* impl,
                                                   const QuiloRemoteRendererImpl* renderer,
                                                   int32_t sourceType,
                                                   const ZelLocalSourceConstraints* constraints,
                                                   ZelAllocator* allocator)
{
    ZelSharedPtrConstructDefault(&impl->source);
    QuiloCall call;
    if (ZelSharedPtrConstructFromWeakPtr(&call, &renderer->call) != NULL)
    {
        const ZelCall* clientCall = call.object != NULL ? QuiloCallGetZelCall(&call) : NULL;
        bool built = clientCall == NULL ||
                     ZelCallConstructLocalSource(clientCall, &impl->source, sourceType, constraints,
                                                 ZelStringCStr(&impl->name), &impl->self, allocator) != NULL;
        ZelSharedPtrDestruct(&call);
        return built;
    }
    QuiloRoom room;
    if (QuiloRoomConstructFromWeak(&room, &renderer->room) == NULL)
        return true;
    bool built =
        ZelRoomConstructLocalSource(QuiloRoomGetClientRoom_(&room), &impl->source, sourceType, constraints,
                                    ZelStringCStr(&impl->name), &impl->self, allocator) != NULL;
    QuiloRoomDestruct(&room);
    return built;
}

static bool HasSource_(const QuiloRemoteRendererStreamImpl* impl)
{
    return impl->source.object != NULL;
}

QuiloRemoteRendererStreamImpl* QuiloRemoteRendererStreamImplConstructAfterSharedPtr(
    QuiloRemoteRendererStreamImpl* impl, QuiloRemoteRendererStream* stream, QuiloRemoteRenderer* renderer,
    const ZelString* name, uint32_t sourceType, const ZelVideoSourceConstraints* constraints,
    ZelAllocator* allocator)
{
    ZelWeakPtrConstructFromSharedPtr(&impl->self, stream);
    impl->allocator = allocator;
    impl->userData.store(NULL);
    if (ZelStringConstructCopy(&impl->name, name) == NULL)
    {
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    if (ZelEncoderConfigurationConstruct(&impl->configuration, allocator) == NULL)
    {
        ZelStringDestruct(&impl->name);
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    ZelMutexConstruct(&impl->configurationLock);
    ZelSharedPtrConstructCopy(&impl->renderer, renderer);
    ZelLocalSourceConstraints record;
    const bool given = constraints != NULL;
    bool built = !given || VideoConstraintsRecord_(&record, constraints);
    if (built)
    {
        built = QuiloRemoteRendererStreamCreateSource_(impl, QuiloRemoteRendererGetImpl_(renderer),
                                                       static_cast<int32_t>(sourceType),
                                                       given ? &record : NULL, allocator);
        if (given)
            ZelVideoSourceConstraintsDestruct(&record.video);
    }
    if (!built)
    {
        ZelSharedPtrDestruct(&impl->renderer);
        ZelMutexDestruct(&impl->configurationLock);
        ZelVideoEncoderConfigurationDestruct(&impl->configuration);
        ZelStringDestruct(&impl->name);
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    impl->sourceType = sourceType;
    impl->width.store(0);
    impl->height.store(0);
    impl->frameInterval.store(kUnlimitedInterval_);
    impl->lastWidth = 0;
    impl->lastHeight = 0;
    impl->lastFrameTime = kUnlimitedInterval_;
    impl->framesDropped = 0;
    impl->frameSink = ZelLocalSourceEncodeFrame;
    impl->configurationReceived = false;
    impl->shared = false;
    impl->constructed = 1;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRemoteRendererStreamConstruct %s", ZelStringCStr(&impl->name));
    return impl;
}

void QuiloRemoteRendererStreamImplDestruct(QuiloRemoteRendererStreamImpl* impl)
{
    if (!impl->constructed)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRemoteRendererStreamDestruct %s", ZelStringCStr(&impl->name));
    /* Still shared only when its renderer was disabled first. A shared source holds itself until it is
       unshared, so it would outlive the stream for good, still registered: unshare it now. */
    if (impl->shared && HasSource_(impl))
        ZelLocalSourceDisable(&impl->source);
    ZelSharedPtrDestruct(&impl->source);
    ZelSharedPtrDestruct(&impl->renderer);
    ZelMutexDestruct(&impl->configurationLock);
    ZelVideoEncoderConfigurationDestruct(&impl->configuration);
    ZelStringDestruct(&impl->name);
    ZelWeakPtrDestruct(&impl->self);
    impl->constructed = 0;
}

void QuiloRemoteRendererStreamDestruct(QuiloRemoteRendererStream* stream)
{
    if (stream != NULL)
        ZelSharedPtrClear(stream); /* a later call on the handle finds no object */
}

ZelBool QuiloRemoteRendererStreamEnable(QuiloRemoteRendererStream* stream)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    QuiloRemoteRendererImpl* renderer = QuiloRemoteRendererGetImpl_(&impl->renderer);
    ZelMutexHold hold(&renderer->lock);
    if (!impl->shared && renderer->enabled && HasSource_(impl) && ZelLocalSourceEnable(&impl->source) == 0)
        impl->shared = true;
    return impl->shared ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool QuiloRemoteRendererStreamDisable(QuiloRemoteRendererStream* stream)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    QuiloRemoteRendererImpl* renderer = QuiloRemoteRendererGetImpl_(&impl->renderer);
    ZelMutexHold hold(&renderer->lock);
    if (impl->shared && renderer->enabled)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Calling ZelLocalSourceUnshare %s", ZelStringCStr(&impl->name));
        ZelLocalSourceDisable(&impl->source);
        impl->shared = false;
    }
    return impl->shared ? ZEL_FALSE : ZEL_TRUE;
}

ZelBool QuiloRemoteRendererStreamSetMaxBitRate(QuiloRemoteRendererStream* stream, int32_t bitRate)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRemoteRendererStreamSetMaxBitRate: %u", static_cast<unsigned>(bitRate));
    if (HasSource_(impl))
        ZelLocalSourceSetMaxEncodeBitRate(&impl->source, static_cast<uint32_t>(bitRate));
    return ZEL_TRUE;
}

ZelBool QuiloRemoteRendererStreamSetResourceConstraints(QuiloRemoteRendererStream* stream,
                                                        ZelLocalSourceConstraints* constraints)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl == NULL || constraints == NULL)
        return ZEL_FALSE;
    ZelSourceConstraintsSetOwner(constraints, &impl->self);
    if (HasSource_(impl))
    {
        ZelLocalSourceSetConstraints(&impl->source, constraints);
        ZelLocalSourceUpdate(&impl->source);
    }
    return ZEL_TRUE;
}

void ZelSourceConstraintsSetOwner(ZelLocalSourceConstraints* constraints, const ZelWeakPtr* owner)
{
    if (constraints->kind == 0)
        constraints->video.sourceContext = const_cast<ZelWeakPtr*>(owner);
    else if (constraints->kind == 1)
        constraints->other.sourceContext = const_cast<ZelWeakPtr*>(owner);
}

/* The offer goes out as the source's control, named by the camera's id: a far end steers a source
   only when its control is named. */
ZelBool QuiloRemoteRendererStreamPublishCameraControl(QuiloRemoteRendererStream* stream, const ZelString* controlId)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl == NULL || controlId == NULL || !HasSource_(impl))
        return ZEL_FALSE;
    ZelRemoteControl control;
    if (ZelRemoteControlConstruct(&control, controlId, impl->allocator) == NULL)
        return ZEL_FALSE;
    bool built = true;
    for (const char* axis : {"pan", "tilt", "zoom"})
        built = built && ZelRemoteControlAddModeCStr(&control, axis, "nudge");
    built = built && ZelLocalSourceSetControl(&impl->source, &control);
    if (built)
        ZelLocalSourceUpdate(&impl->source);
    ZelRemoteControlDestruct(&control);
    return built ? ZEL_TRUE : ZEL_FALSE;
}

const ZelString* QuiloRemoteRendererStreamGetName(const QuiloRemoteRendererStream* stream)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    return impl != NULL ? &impl->name : NULL;
}

ZelBool QuiloRemoteRendererStreamIsForRenderer(const QuiloRemoteRendererStream* stream,
                                               const QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    return impl != NULL && renderer != NULL && renderer->object != NULL && impl->renderer.object == renderer->object
               ? ZEL_TRUE
               : ZEL_FALSE;
}

uint32_t QuiloRemoteRendererStreamGetWidth(const QuiloRemoteRendererStream* stream)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    return impl != NULL ? impl->width.load() : 0;
}

uint32_t QuiloRemoteRendererStreamGetHeight(const QuiloRemoteRendererStream* stream)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    return impl != NULL ? impl->height.load() : 0;
}

int64_t QuiloRemoteRendererStreamGetFrameInterval(const QuiloRemoteRendererStream* stream)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    return impl != NULL ? impl->frameInterval.load() : kUnlimitedInterval_;
}

void QuiloRemoteRendererStreamSetWidth(QuiloRemoteRendererStream* stream, uint32_t width)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl != NULL)
        impl->width.store(width);
}

void QuiloRemoteRendererStreamSetHeight(QuiloRemoteRendererStream* stream, uint32_t height)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl != NULL)
        impl->height.store(height);
}

void QuiloRemoteRendererStreamSetFrameInterval(QuiloRemoteRendererStream* stream, int64_t frameInterval)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl != NULL)
        impl->frameInterval.store(frameInterval);
}

void QuiloRemoteRendererStreamSetUserData(QuiloRemoteRendererStream* stream, void* userData)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl != NULL)
        impl->userData.store(userData);
}

void* QuiloRemoteRendererStreamGetUserData(const QuiloRemoteRendererStream* stream)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    return impl != NULL ? impl->userData.load() : NULL;
}

const ZelWeakPtr* QuiloRemoteRendererStreamGetWeak(const QuiloRemoteRendererStream* stream)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    return impl != NULL ? &impl->self : NULL;
}

uint32_t QuiloRemoteRendererStreamGetSourceSsrc(const QuiloRemoteRendererStream* stream)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    return impl != NULL && HasSource_(impl) ? ZelLocalSourceGetFirstNumber(&impl->source) : 0;
}

ZelBool QuiloRemoteRendererStreamGetStats(const QuiloRemoteRendererStream* stream,
                                          QuiloRemoteRendererStreamStats* stats)
{
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(stream);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    ZelSharedPtr media;
    if (HasSource_(impl) &&
        ZelSharedPtr_ZelMediaConstruct(&media, ZEL_MEDIA_TYPE_Video, "", impl->allocator) != NULL)
    {
        if (ZelLocalSourceGetMedia(&impl->source, &media))
            ZelStringAssign(&stats->codecName, &ZelSharedPtr_ZelMediaGet(&media)->encodingName);
        ZelSharedPtrDestruct(&media);
    }
    ZelClientSenderStats sent;
    if (HasSource_(impl) && ZelLocalSourceGetStats(&impl->source, &sent))
    {
        stats->fpsInput = sent.inputFramesPerSecond;
        stats->fpsSent = sent.sentFramesPerSecond;
        stats->codecIFrames = sent.intraStartsSent;
        stats->codecFir = sent.firsAccepted;
        stats->codecNacks = sent.nacksReceived;
        stats->sendNetworkRtt = (static_cast<uint64_t>(sent.roundTripTimeHigh) << 32) | sent.roundTripTimeLow;
        stats->sendNetworkBitRate = sent.bitsPerSecond;
    }
    ZelLogObscureString(&impl->name, &stats->name);
    stats->width = impl->width.load();
    stats->height = impl->height.load();
    /* An unlimited or zero interval gives no rate. */
    int64_t interval = impl->frameInterval.load();
    stats->fps = interval > 0 && interval != kUnlimitedInterval_ ? static_cast<uint32_t>(1000000000LL / interval) : 0;
    stats->lastWidth = impl->lastWidth.load();
    stats->lastHeight = impl->lastHeight.load();
    stats->framesDropped = impl->framesDropped.load();
    return ZEL_TRUE;
}

/* ---- the devices' names for the operations above ---- */

ZelBool QuiloRemoteRendererStreamSetConstraints(QuiloRemoteRendererStream* stream,
                                                const ZelVideoSourceConstraints* constraints)
{
    if (QuiloRemoteRendererStreamGetImpl_(stream) == NULL || constraints == NULL)
        return ZEL_FALSE;
    ZelLocalSourceConstraints record;
    if (!VideoConstraintsRecord_(&record, constraints))
        return ZEL_FALSE;
    const ZelBool result = QuiloRemoteRendererStreamSetResourceConstraints(stream, &record);
    ZelVideoSourceConstraintsDestruct(&record.video);
    return result;
}

ZelBool QuiloRemoteRendererStreamSetRemoteControl(QuiloRemoteRendererStream* stream, const ZelString* controlId)
{
    return QuiloRemoteRendererStreamPublishCameraControl(stream, controlId);
}

/* The allowed interval is what the encoder asked for; none asked yet reads 0. */
int64_t QuiloRemoteRendererStreamGetEncodeFrameInterval(const QuiloRemoteRendererStream* stream)
{
    const int64_t interval = QuiloRemoteRendererStreamGetFrameInterval(stream);
    return interval == kUnlimitedInterval_ ? 0 : interval;
}
