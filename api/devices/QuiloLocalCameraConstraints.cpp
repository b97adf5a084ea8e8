#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRectangle.h"
#include "api/devices/QuiloLocalCameraImpl.h"
#include "api/devices/QuiloRendererStreams.h"

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

ZelBool QuiloLocalCameraSetResourceConstraints(QuiloLocalCameraImpl* impl, const ZelVideoSourceConstraints* constraints)
{
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraSetResourceConstraints %s maxWidth: %d maxHeight: %d",
         QuiloDeviceObjectName(&impl->device), (int)ZelVideoSourceConstraintsGetMaxWidth(constraints),
         (int)ZelVideoSourceConstraintsGetMaxHeight(constraints));
    ZelMutexLock(&impl->device.streamLock);
    if (ZelVideoSourceConstraintsAssign(&impl->constraints, constraints) == NULL)
    {
        ZelMutexUnlock(&impl->device.streamLock);
        return ZEL_FALSE;
    }
    const ZelBool hasRemote = !ZelListEmpty(&impl->device.remoteRendererStreams);
    const ZelBool hasLocal = !ZelListEmpty(&impl->device.localRendererStreams);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->device.remoteRendererStreams);
         n != ZelListEnd(&impl->device.remoteRendererStreams); n = n->next)
        QuiloRemoteRendererStreamSetConstraints(&n->element, &impl->constraints);
    ZelMutexUnlock(&impl->device.streamLock);
    if (!hasRemote && hasLocal)
        QuiloDeviceObjectScheduleReconfigure(&impl->device, 1);
    return ZEL_TRUE;
}

/* The application's setters all start from the camera's record; the levels member is defaulted so
   that the resource manager reads a trade-off it can use. */
static ZelBool CopyConstraints_(QuiloLocalCameraImpl* impl, ZelVideoSourceConstraints* copy)
{
    ZelMutexLock(&impl->device.streamLock);
    const ZelBool copied = ZelVideoSourceConstraintsConstructCopy(copy, &impl->constraints) != NULL;
    ZelMutexUnlock(&impl->device.streamLock);
    if (copied && copy->tradeoffLevels[0] == 0)
        copy->tradeoffLevels[0] = 5;
    return copied;
}

static void SetBounds_(ZelVideoSourceConstraints* c, uint32_t minWidth, uint32_t minHeight, uint32_t maxWidth,
                       uint32_t maxHeight, int64_t maxFrameInterval, int64_t minFrameInterval,
                       uint32_t aspectRatioWidth, uint32_t aspectRatioHeight, uint32_t temporalSpatialTradeOff)
{
    ZelLayeredLimitSet<uint32_t>(&c->presence, ZEL_VIDEOSOURCE_BIT_MinWidth, c->minWidth, 0, minWidth);
    ZelLayeredLimitSet<uint32_t>(&c->presence, ZEL_VIDEOSOURCE_BIT_MinHeight, c->minHeight, 0, minHeight);
    ZelLayeredLimitSet<uint32_t>(&c->presence, ZEL_VIDEOSOURCE_BIT_MaxWidth, c->maxWidth, 0, maxWidth);
    ZelLayeredLimitSet<uint32_t>(&c->presence, ZEL_VIDEOSOURCE_BIT_MaxHeight, c->maxHeight, 0, maxHeight);
    ZelLayeredLimitSet<int64_t>(&c->presence, ZEL_VIDEOSOURCE_BIT_MaxFrameInterval, c->maxFrameInterval, 0,
                                maxFrameInterval);
    ZelLayeredLimitSet<int64_t>(&c->presence, ZEL_VIDEOSOURCE_BIT_MinFrameInterval, c->minFrameInterval, 0,
                                minFrameInterval);
    c->aspectHeight[0] = aspectRatioHeight;
    ZelLayeredLimitSet<uint32_t>(&c->presence, ZEL_VIDEOSOURCE_BIT_Aspect, c->aspectWidth, 0, aspectRatioWidth);
    ZelLayeredLimitSet<uint32_t>(&c->presence, ZEL_VIDEOSOURCE_BIT_Tradeoff, c->tradeoff, 0, temporalSpatialTradeOff);
}

/* One range per public capability, of its size, with one interval range per public range; an empty
   list leaves the record's capabilities as they were. */
static ZelBool SetCapabilities_(ZelVideoSourceConstraints* c, const ZelVector_QuiloVideoCapability* capabilities,
                                ZelAllocator* allocator)
{
    if (capabilities == NULL || capabilities->begin == capabilities->end)
        return ZEL_TRUE;
    ZelVector<ZelVideoCapabilityRange> converted;
    ZelVectorConstructDefault(&converted, allocator);
    ZelBool ok = ZEL_TRUE;
    for (const QuiloVideoCapability* capability = capabilities->begin; ok && capability != capabilities->end;
         ++capability)
    {
        ZelVector<ZelTimeRange> intervals;
        ZelVectorConstructDefault(&intervals, allocator);
        for (const QuiloVideoCapabilityRange* r = capability->ranges.begin; ok && r != capability->ranges.end; ++r)
        {
            const ZelTimeRange interval = {r->range.begin, r->range.end};
            ok = ZelVectorPushBack(&intervals, &interval);
        }
        ZelVideoCapabilityRange range;
        if (ok && (ok = ZelVideoCapabilityRangeConstruct(&range, capability->width, capability->height,
                                                         &intervals) != NULL))
        {
            ok = ZelVectorPushBack(&converted, &range);
            ZelVideoCapabilityRangeDestruct(&range);
        }
        ZelVectorDestruct(&intervals);
    }
    ok = ok && ZelVectorAssign(&c->capabilityRanges, &converted) != NULL;
    ZelVectorDestruct(&converted);
    if (ok)
        ZelBitVectorSet(&c->presence, ZEL_VIDEOSOURCE_BIT_CapabilityRanges);
    return ok;
}

static ZelBool PublishCopy_(QuiloLocalCameraImpl* impl, ZelVideoSourceConstraints* copy, ZelBool built)
{
    const ZelBool ok = built && QuiloLocalCameraSetResourceConstraints(impl, copy);
    ZelVideoSourceConstraintsDestruct(copy);
    return ok;
}

ZelBool QuiloLocalCameraSetBoundsConstraint(QuiloLocalCamera* camera, uint32_t minWidth, uint32_t minHeight,
                                            uint32_t maxWidth, uint32_t maxHeight, int64_t maxFrameInterval,
                                            int64_t minFrameInterval, uint32_t aspectRatioWidth,
                                            uint32_t aspectRatioHeight, uint32_t temporalSpatialTradeOff)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    ZelVideoSourceConstraints copy;
    if (impl == NULL || !impl->device.constructed || !CopyConstraints_(impl, &copy))
        return ZEL_FALSE;
    SetBounds_(&copy, minWidth, minHeight, maxWidth, maxHeight, maxFrameInterval, minFrameInterval, aspectRatioWidth,
               aspectRatioHeight, temporalSpatialTradeOff);
    return PublishCopy_(impl, &copy, ZEL_TRUE);
}

ZelBool QuiloLocalCameraSetConstraints(QuiloLocalCamera* camera, uint32_t minWidth, uint32_t minHeight,
                                       uint32_t maxWidth, uint32_t maxHeight, uint32_t maxFrameInterval,
                                       uint32_t minFrameInterval, uint32_t aspectRatioWidth, uint32_t aspectRatioHeight,
                                       uint32_t temporalSpatialTradeOff,
                                       const ZelVector_QuiloVideoCapability* capabilities)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    ZelVideoSourceConstraints copy;
    if (impl == NULL || !impl->device.constructed || !CopyConstraints_(impl, &copy))
        return ZEL_FALSE;
    SetBounds_(&copy, minWidth, minHeight, maxWidth, maxHeight, maxFrameInterval, minFrameInterval, aspectRatioWidth,
               aspectRatioHeight, temporalSpatialTradeOff);
    return PublishCopy_(impl, &copy, SetCapabilities_(&copy, capabilities, impl->device.allocator));
}

ZelBool QuiloLocalCameraSetCapabilitiesConstraint(QuiloLocalCamera* camera,
                                                  const ZelVector_QuiloVideoCapability* capabilities,
                                                  uint32_t temporalSpatialTradeOff)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    ZelVideoSourceConstraints copy;
    if (impl == NULL || !impl->device.constructed || !CopyConstraints_(impl, &copy))
        return ZEL_FALSE;
    ZelLayeredLimitSet<uint32_t>(&copy.presence, ZEL_VIDEOSOURCE_BIT_Tradeoff, copy.tradeoff, 0,
                                 temporalSpatialTradeOff);
    return PublishCopy_(impl, &copy, SetCapabilities_(&copy, capabilities, impl->device.allocator));
}

/* Appends one rung of the ladder; a rung that cannot be built is skipped. */
static void AddRung_(ZelVector<ZelVideoCapabilityRange>* ladder, uint32_t width, uint32_t height, int64_t interval,
                     ZelAllocator* allocator)
{
    ZelVector<ZelTimeRange> intervals;
    ZelVectorConstructDefault(&intervals, allocator);
    const ZelTimeRange range = {interval, interval};
    ZelVideoCapabilityRange rung;
    if (ZelVectorPushBack(&intervals, &range) &&
        ZelVideoCapabilityRangeConstruct(&rung, width, height, &intervals) != NULL)
    {
        ZelVectorPushBack(ladder, &rung);
        ZelVideoCapabilityRangeDestruct(&rung);
    }
    ZelVectorDestruct(&intervals);
}

ZelBool QuiloLocalCameraBuildLadder_(ZelVideoSourceConstraints* constraints, uint32_t width, uint32_t height,
                                     int32_t aspectWidth, int32_t aspectHeight, int64_t interval,
                                     ZelAllocator* allocator)
{
    ZelRectangle rectangle = {0, 0, (int32_t)width, (int32_t)height};
    if (aspectWidth > 0 && aspectHeight > 0)
        ZelRectangleFitAspectRatio(&rectangle, (uint32_t)aspectWidth, (uint32_t)aspectHeight, ZEL_TRUE);
    const uint32_t maxWidth = (uint32_t)(rectangle.right - rectangle.left) & ~1u;
    const uint32_t maxHeight = (uint32_t)(rectangle.bottom - rectangle.top) & ~1u;
    ZelVector<ZelVideoCapabilityRange> ladder;
    ZelVectorConstructDefault(&ladder, allocator);
    const uint32_t aw = aspectWidth > 0 ? (uint32_t)aspectWidth : 16, ah = aspectHeight > 0 ? (uint32_t)aspectHeight : 9;
    const uint32_t first = height < 181 ? 90 : 180;
    for (uint32_t rung = first; rung <= maxHeight; rung += rung < 360 ? 90 : 180)
    {
        const uint32_t rungWidth = aw * rung / ah;
        if (rung == first)
            for (int64_t multiple = 1; multiple <= 4; ++multiple)
                AddRung_(&ladder, rungWidth, rung, interval * multiple, allocator);
        else
            AddRung_(&ladder, rungWidth, rung, interval, allocator);
    }
    const ZelBool ok = ZelVectorAssign(&constraints->capabilityRanges, &ladder) != NULL;
    ZelVectorDestruct(&ladder);
    if (!ok)
        return ZEL_FALSE;
    ZelBitVectorSet(&constraints->presence, ZEL_VIDEOSOURCE_BIT_CapabilityRanges);
    ZelLayeredLimitSet<uint32_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MaxWidth, constraints->maxWidth, 0, maxWidth);
    ZelLayeredLimitSet<uint32_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MinWidth, constraints->minWidth, 0, 0);
    ZelLayeredLimitSet<uint32_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MaxHeight, constraints->maxHeight, 0,
                                 maxHeight);
    ZelLayeredLimitSet<uint32_t>(&constraints->presence, ZEL_VIDEOSOURCE_BIT_MinHeight, constraints->minHeight, 0, 0);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraPublishLadder_(QuiloLocalCameraImpl* impl, uint32_t width, uint32_t height,
                                       int32_t aspectWidth, int32_t aspectHeight, int64_t interval,
                                       ZelAllocator* allocator)
{
    ZelVideoSourceConstraints copy;
    ZelMutexLock(&impl->device.streamLock);
    const ZelBool copied = ZelVideoSourceConstraintsConstructCopy(&copy, &impl->constraints) != NULL;
    ZelMutexUnlock(&impl->device.streamLock);
    if (!copied)
        return ZEL_FALSE;
    const ZelBool ok =
        QuiloLocalCameraBuildLadder_(&copy, width, height, aspectWidth, aspectHeight, interval, allocator) &&
        QuiloLocalCameraSetResourceConstraints(impl, &copy);
    ZelVideoSourceConstraintsDestruct(&copy);
    return ok;
}

ZelBool QuiloLocalCameraPublishCaptureLadder_(QuiloLocalCameraImpl* impl)
{
    /* The normalization reads the aspect on the workers' threads. */
    ZelMutexLock(&impl->normalizeLock);
    const int32_t aspectWidth = impl->aspectWidth, aspectHeight = impl->aspectHeight;
    ZelMutexUnlock(&impl->normalizeLock);
    return QuiloLocalCameraPublishLadder_(impl, impl->captureWidth, impl->captureHeight, aspectWidth, aspectHeight,
                                          impl->captureFrameInterval, impl->device.allocator);
}

ZelBool QuiloLocalCameraSetAspectRatioConstraint(QuiloLocalCamera* camera, uint32_t width, uint32_t height)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    if (impl == NULL || !impl->device.constructed)
        return ZEL_FALSE;
    ZelMutexLock(&impl->normalizeLock);
    impl->aspectWidth = (int32_t)width;
    impl->aspectHeight = (int32_t)height;
    ZelMutexUnlock(&impl->normalizeLock);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraSetAspectRatioConstraint %s %dx%d", QuiloDeviceObjectName(&impl->device),
         (int)width, (int)height);
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool ok = QuiloLocalCameraPublishCaptureLadder_(impl);
    ZelMutexUnlock(&impl->device.stateLock);
    return ok;
}

ZelBool QuiloLocalCameraSetMaxBitRate(QuiloLocalCamera* camera, int32_t bitRate)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    if (impl == NULL || !impl->device.constructed)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.streamLock);
    impl->maxBitRate = bitRate;
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->device.remoteRendererStreams);
         n != ZelListEnd(&impl->device.remoteRendererStreams); n = n->next)
        QuiloRemoteRendererStreamSetMaxBitRate(&n->element, bitRate);
    ZelMutexUnlock(&impl->device.streamLock);
    return ZEL_TRUE;
}

/* Stored inverted: High as 2, Low as 0. */
static uint32_t StoredTradeOff_(QuiloLocalCameraTradeOffProfile profile)
{
    return profile == QUILO_LOCALCAMERATRADEOFFPROFILE_High  ? 2
           : profile == QUILO_LOCALCAMERATRADEOFFPROFILE_Low ? 0
                                                             : 1;
}

static QuiloLocalCameraTradeOffProfile PublicTradeOff_(const ZelBitVector* presence, uint32_t bit, uint32_t value)
{
    if (!ZelLayeredLimitIsPresent(presence, bit))
        return QUILO_LOCALCAMERATRADEOFFPROFILE_Medium;
    return value == 2   ? QUILO_LOCALCAMERATRADEOFFPROFILE_High
           : value == 0 ? QUILO_LOCALCAMERATRADEOFFPROFILE_Low
                        : QUILO_LOCALCAMERATRADEOFFPROFILE_Medium;
}

static ZelBool SetTradeOff_(QuiloLocalCamera* camera, uint32_t bit, QuiloLocalCameraTradeOffProfile profile)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    if (impl == NULL || !impl->device.constructed)
        return ZEL_FALSE;
    ZelVideoSourceConstraints copy;
    if (!CopyConstraints_(impl, &copy))
        return ZEL_FALSE;
    ZelBitVectorSet(&copy.presence, bit);
    if (bit == ZEL_VIDEOSOURCE_BIT_FirstContentHint)
        copy.firstContentHint = StoredTradeOff_(profile);
    else
        copy.secondContentHint = StoredTradeOff_(profile);
    return PublishCopy_(impl, &copy, ZEL_TRUE);
}

ZelBool QuiloLocalCameraSetFramerateTradeOffProfile(QuiloLocalCamera* camera, QuiloLocalCameraTradeOffProfile profile)
{
    const ZelBool ok = SetTradeOff_(camera, ZEL_VIDEOSOURCE_BIT_FirstContentHint, profile);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraSetFramerateTradeOffProfile, %d", (int)profile);
    return ok;
}

ZelBool QuiloLocalCameraSetResolutionTradeOffProfile(QuiloLocalCamera* camera, QuiloLocalCameraTradeOffProfile profile)
{
    const ZelBool ok = SetTradeOff_(camera, ZEL_VIDEOSOURCE_BIT_SecondContentHint, profile);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraSetResolutionTradeOffProfile, %d", (int)profile);
    return ok;
}

static QuiloLocalCameraTradeOffProfile GetTradeOff_(const QuiloLocalCamera* camera, uint32_t bit)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    if (impl == NULL || !impl->device.constructed)
        return QUILO_LOCALCAMERATRADEOFFPROFILE_Medium;
    ZelMutexLock(&impl->device.streamLock);
    const uint32_t value = bit == ZEL_VIDEOSOURCE_BIT_FirstContentHint ? impl->constraints.firstContentHint
                                                                       : impl->constraints.secondContentHint;
    const QuiloLocalCameraTradeOffProfile profile = PublicTradeOff_(&impl->constraints.presence, bit, value);
    ZelMutexUnlock(&impl->device.streamLock);
    return profile;
}

QuiloLocalCameraTradeOffProfile QuiloLocalCameraGetFramerateTradeOffProfile(const QuiloLocalCamera* camera)
{
    return GetTradeOff_(camera, ZEL_VIDEOSOURCE_BIT_FirstContentHint);
}

QuiloLocalCameraTradeOffProfile QuiloLocalCameraGetResolutionTradeOffProfile(const QuiloLocalCamera* camera)
{
    return GetTradeOff_(camera, ZEL_VIDEOSOURCE_BIT_SecondContentHint);
}
