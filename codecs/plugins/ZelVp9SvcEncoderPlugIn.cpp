#include "codecs/plugins/ZelVp9SvcEncoderPlugIn.h"

#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "codecs/payload/ZelVp9Payload.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"

#include <new>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG((level), ZelVp9SvcEncoderPlugInGetLogCategory(), __VA_ARGS__)

#define MAX_LAYERS_ 8

typedef struct ZelVp9SvcEncoderPlugIn
{
    ZelVideoEncoderPlugIn base;
    const ZelVp9SvcEncoderCoreOps* coreOps;
    void* core;
    uint32_t configWidth, configHeight;
    uint32_t outputCapacity;
    ZelVp9PayloadDescriptor descriptor;
    ZelVp9PayloadDescriptor structure; /* the preset scalability structure */
    uint8_t protectLayer[3];
    /* frame state */
    int32_t frameType;
    uint32_t layerCount;
} ZelVp9SvcEncoderPlugIn;

static ZelVp9SvcEncoderPlugIn* Encoder_(ZelMediaEncoder* e)
{
    return reinterpret_cast<ZelVp9SvcEncoderPlugIn*>(e);
}

/* A picture group of 4 with temporal ids 0, 2, 1, 2, each picture referencing one P_DIFF back. */
static void PresetStructure_(ZelVp9PayloadDescriptor* s)
{
    memset(s, 0, sizeof *s);
    static const uint8_t kTid[4] = {0, 2, 1, 2}, kU[4] = {1, 0, 1, 0}, kDiff[4] = {4, 1, 2, 1};
    s->numGroupPictures = 4;
    for (uint32_t k = 0; k < 4; ++k)
    {
        s->groupTid[k] = kTid[k];
        s->groupU[k] = kU[k];
        s->groupNumRefs[k] = 1;
        s->groupRefDiffs[k][0] = kDiff[k];
    }
}

/* ---- packets ---- */

static void MaybeSendOrCachePacket_(ZelVp9SvcEncoderPlugIn* e, const ZelDataBuffer* packet,
                                    const ZelVp9SvcLayerPicture* p, bool intra, bool first, bool last)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelEncodedFrameInfo info = {};
    info.timestampIncrement = b->timestampIncrement;
    info.marker = last && p->spatialLayer + 1 >= e->layerCount;
    info.fecProtect = p->spatialLayer < 3 && p->temporalId == 0 && e->protectLayer[p->spatialLayer];
    info.fecGroupEnd = info.fecProtect && info.marker;
    info.captureTime = b->lastTimestamp;
    info.cachePacket = e->frameType != 0;
    info.keyFrame = intra;
    info.keyFrameStart = intra && first && p->spatialLayer == 0;
    info.protectionClass = ZelVideoEncoderPlugInGetProtectionClass(p->spatialLayer, p->temporalId);
    info.priority =
        info.keyFrameStart ? 0 : ZelVideoEncoderPlugInGetPriority(b->sourceType, p->spatialLayer, p->temporalId);
    const int32_t sent = ZelMediaEncoderHostDeliverFrame(&b->head, packet, &info, 0, b->resolutionChanged);
    b->resolutionChanged = ZEL_FALSE;
    b->timestampIncrement = 0;
    b->deliveredBytes += (uint32_t)(sent > 0 ? sent : (int32_t)packet->size);
    LOG_(ZEL_LOGLEVEL_INFO, "Send VP9 -- Layer:%i t:%i tl0: %i pid:%i Len:%li (%li) cache:%s clear:%s fec:%s",
         (int)p->spatialLayer, (int)p->temporalId, (int)e->descriptor.tl0PicIdx, (int)e->descriptor.pictureId,
         (long)sent, (long)packet->size, info.cachePacket ? "true" : "false", info.keyFrameStart ? "true" : "false",
         info.fecProtect ? "true" : "false");
    if (intra)
        LOG_(ZEL_LOGLEVEL_INFO, "I-packet sent.");
}

static void MaybeSendOrCacheNals_(ZelVp9SvcEncoderPlugIn* e, const ZelVp9SvcLayerPicture* p, bool intra)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelVp9PayloadDescriptor* d = &e->descriptor;
    const bool withStructure = intra && p->spatialLayer == 0;
    for (uint32_t at = 0; at < p->size || at == 0;)
    {
        d->b = at == 0;
        d->v = withStructure && at == 0;
        if (d->v)
        {
            d->numSpatialLayers = (uint8_t)e->layerCount;
            d->y = 1;
            for (uint32_t l = 0; l < MAX_LAYERS_; ++l)
            {
                uint32_t w = 0, h = 0;
                if (l < e->layerCount && l < 3)
                    e->coreOps->GetLayerSize(e->core, l, &w, &h);
                d->width[l] = (uint16_t)w;
                d->height[l] = (uint16_t)h;
            }
        }
        const uint32_t header = ZelVp9PayloadDescriptorGetWrittenLength(d);
        const uint32_t room = b->maxPacketSize > header ? b->maxPacketSize - header : 1;
        const uint32_t n = p->size - at < room ? p->size - at : room;
        d->e = at + n >= p->size;
        ZelDataBuffer packet = {};
        if (ZelDataBufferConstruct(&packet, header + n, b->allocator) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Running out of memory; cannot allocate output packet buffer");
            return;
        }
        ZelDataBufferSetSize(&packet, 0);
        ZelVp9PayloadDescriptorWrite(d, &packet);
        memcpy(packet.data + packet.size, p->data + at, n);
        ZelDataBufferSetSize(&packet, packet.size + n);
        MaybeSendOrCachePacket_(e, &packet, p, intra, at == 0, d->e);
        ZelDataBufferDestruct(&packet);
        at += n;
        if (n == 0)
            break;
    }
}

static void ProcessEncodedBuffer_(const ZelVp9SvcLayerPicture* p, void* userData)
{
    ZelVp9SvcEncoderPlugIn* e = static_cast<ZelVp9SvcEncoderPlugIn*>(userData);
    ZelVideoEncoderPlugIn* b = &e->base;
    const ZelTime start = ZelVideoPlugInNow();
    ZelMutexLock(&b->lock);
    b->nalBytes += p->size;
    if (p->spatialLayer == 0 && p->temporalId == 0)
        b->tl0PicIdx = (uint8_t)(b->tl0PicIdx + 1);
    ZelVp9PayloadDescriptor* d = &e->descriptor;
    d->i = 1;
    d->l = 1;
    d->f = 0;
    d->pictureId = (uint16_t)((p->pictureNumber + b->startPictureId) % 32768);
    d->maxPictureId = 32767;
    d->tid = (uint8_t)p->temporalId;
    d->u = p->temporalId != 2;
    d->sid = (uint8_t)p->spatialLayer;
    d->d = p->spatialLayer != 0;
    d->tl0PicIdx = b->tl0PicIdx;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Will be processing pic with PID = %d for tID = %d", (int)d->pictureId,
         (int)p->temporalId);
    ZelDataBuffer reader = {};
    bool headerRead = false;
    ZelVp9FrameHeaderInfo header = {};
    if (p->size != 0 && ZelDataBufferConstruct(&reader, p->size, b->allocator) != NULL)
    {
        ZelDataBufferSetSize(&reader, 0);
        ZelDataBufferWriteBytes(&reader, p->data, p->size);
        reader.bitPos = 0;
        headerRead = ZelVp9FrameHeaderInfoParseBits(&header, &reader) != NULL;
    }
    ZelDataBufferDestruct(&reader);
    if (!headerRead)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Cannot read VP9 header from the coded bitstream");
        ZelMutexUnlock(&b->lock);
        return;
    }
    const bool intra = e->frameType == 3 || header.frameType == 0;
    if (intra)
        e->frameType = 3;
    else if (p->temporalId == 0)
        e->frameType = 1;
    d->p = !intra;
    /* The structure's group follows the key picture; non-key pictures carry none. */
    d->numGroupPictures = intra && p->spatialLayer == 0 ? e->structure.numGroupPictures : 0;
    memcpy(d->groupTid, e->structure.groupTid, sizeof d->groupTid);
    memcpy(d->groupU, e->structure.groupU, sizeof d->groupU);
    memcpy(d->groupNumRefs, e->structure.groupNumRefs, sizeof d->groupNumRefs);
    memcpy(d->groupRefDiffs, e->structure.groupRefDiffs, sizeof d->groupRefDiffs);
    MaybeSendOrCacheNals_(e, p, intra);
    LOG_(ZEL_LOGLEVEL_INFO, "Processed encoded buffer in %lld", (long long)((ZelVideoPlugInNow() - start) / 1000));
    ZelMutexUnlock(&b->lock);
}

/* ---- encoding ---- */

static ZelBool ZelVp9SvcEncoderPlugInSetFrameDimensions(ZelVp9SvcEncoderPlugIn* e, uint32_t width, uint32_t height)
{
    ZelVideoEncoderPlugInDrainQueue(&e->base);
    const int32_t r = e->coreOps->SetResolution(e->core, width, height);
    if (r != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder resolution: %s (Err #%d)", "encoder error", (int)r);
        return ZEL_FALSE;
    }
    e->configWidth = width;
    e->configHeight = height;
    /* The new size starts with a key frame. */
    e->base.pendingFrameType = 3;
    return ZEL_TRUE;
}

static void EncodeSample_(ZelVp9SvcEncoderPlugIn* e, const ZelVideoFrame* frame, ZelTime timestamp,
                          ZelTime elapsedTime, ZelTime now)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelMutexLock(&b->lock);
    const uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    if (width != e->configWidth || height != e->configHeight)
    {
        const uint32_t oldWidth = e->configWidth, oldHeight = e->configHeight;
        if (!ZelVp9SvcEncoderPlugInSetFrameDimensions(e, width, height))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Failed to automagically change resolution to %u x %u", width, height);
            ZelMutexUnlock(&b->lock);
            return;
        }
        b->resolutionChanged = ZEL_TRUE;
        ZelRateTrackerReset(&b->inputFrameRate);
        b->lastRateMeasureTime = 0;
        LOG_(ZEL_LOGLEVEL_INFO, "Automagically changed resolution from %u x %u to %u x %u", oldWidth, oldHeight,
             width, height);
    }
    ZelVideoEncoderPlugInAdvanceTimestamp_(b, timestamp, elapsedTime, ZelVp9SvcEncoderPlugInGetLogCategory());
    ZelRateTrackerUpdateWithTime(&b->inputFrameRate, 1, now);
    uint32_t rate = 0;
    if (b->lastRateMeasureTime == 0)
    {
        rate = 30;
        if (b->rezeConstructed)
            ZelRezeEncodeParamsResetHisteresis(&b->reze);
    }
    else if (now - b->lastRateMeasureTime >= ZelRateTrackerGetWindow(&b->inputFrameRate))
        rate = ZelRateTrackerGetRateWithTime(&b->inputFrameRate, now);
    b->width = width;
    b->height = height;
    b->temporalLayers = 3;
    if (rate != 0)
    {
        b->frameInterval = 1000000000 / rate;
        e->coreOps->SetFrameRate(e->core, rate);
        if (b->rezeConstructed)
            ZelRezeSetFrameRate(&b->reze, rate);
        b->lastRateMeasureTime = now;
        LOG_(ZEL_LOGLEVEL_DEBUG, "Frame rate: %u fps", rate);
    }
    const int32_t frameType = b->pendingFrameType;
    b->pendingFrameType = 0;
    e->frameType = frameType == 3 ? 3 : 0;
    e->layerCount = e->coreOps->GetLayerCount(e->core);
    b->deliveredBytes = 0;
    b->nalBytes = 0;
    ZelMutexUnlock(&b->lock);

    const int32_t r = e->coreOps->Encode(e->core, frameType, frame, ProcessEncodedBuffer_, e);

    ZelMutexLock(&b->lock);
    if (r != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error encoding: %s (Err #%d)", "encoder error", (int)r);
        b->pendingFrameType = 3;
    }
    else
    {
        if (e->frameType == 3)
        {
            ZelRateTrackerUpdateWithTime(&b->intraFrameRate, 1, now);
            ++b->intraCount;
        }
        ZelVideoEncoderFrameStats stats;
        ZelVideoEncoderPlugInSetStats_(b, &stats, e->layerCount, 0, ZEL_FALSE, 0, now);
    }
    ZelMutexUnlock(&b->lock);
}

static uint32_t RunEncoder_(ZelThread*, void* data)
{
    ZelVp9SvcEncoderPlugIn* e = static_cast<ZelVp9SvcEncoderPlugIn*>(data);
    ZelVideoEncoderPlugIn* b = &e->base;
    for (;;)
    {
        void* popped = NULL;
        const ZelQueueStatus status = ZelQueuePop_(&b->frameQueue, &popped);
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
            break;
        if (popped == NULL)
            continue;
        ZelVideoEncoderQueueItem* item = static_cast<ZelVideoEncoderQueueItem*>(popped);
        if (status == ZEL_QUEUE_STATUS_OK)
        {
            const ZelTime start = ZelVideoPlugInNow();
            if (!ZelVideoEncoderPlugHasFrameAged_(b, item, start, start - item->pushTime))
                EncodeSample_(e, &item->frame, item->timestamp, item->elapsedTime, start);
            LOG_(ZEL_LOGLEVEL_DEBUG, "Encoded in %lld", (long long)((ZelVideoPlugInNow() - start) / 1000));
        }
        ZelVideoEncoderPlugInFreeQueueItem(b, item);
    }
    return 0;
}

/* ---- slots ---- */

static uint32_t RezeEstimate_(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t layers)
{
    return ZelVideoCodecCommonEstimateBitrate(3, 1, width, height, frameRate != 0 ? 1000000000 / frameRate : 0,
                                              layers, 0);
}

static void Destruct_(ZelMediaEncoder* encoder);

ZelMediaEncoder* ZelVp9SvcEncoderPlugInConstructWithCore(void* host, const ZelSharedPtr* media, void* owner,
                                                         void* context, ZelAllocator* allocator,
                                                         const ZelVp9SvcEncoderCoreOps* ops, void* core)
{
    if (ops == NULL)
        return NULL;
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelVp9SvcEncoderPlugIn));
    if (memory == NULL)
        return NULL;
    memset(memory, 0, sizeof(ZelVp9SvcEncoderPlugIn));
    ZelVp9SvcEncoderPlugIn* e = new (memory) ZelVp9SvcEncoderPlugIn;
    ZelVideoEncoderPlugIn* b = &e->base;
    if (ZelVideoEncoderPlugInConstruct(b, host, media, owner, ZelVp9SvcEncoderPlugInGetOps(), context, 1, allocator) ==
        NULL)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelVp9SvcEncoderPlugIn));
        return NULL;
    }
    e->coreOps = ops;
    e->core = core;
    e->configWidth = e->configHeight = 32;
    e->outputCapacity = b->sourceType == 3 ? 256000 : 128000;
    e->protectLayer[0] = 1;
    PresetStructure_(&e->structure);
    b->temporalLayers = 3;
    bool ok = ZelThreadConstruct(&b->thread, "VP9 encoder", ZelThreadGetNormalPriority(), 0, RunEncoder_, e) != NULL;
    b->threadConstructed = ok;
    if (ok)
    {
        ok = ZelRezeConstruct(&b->reze, RezeEstimate_, ZelRezeDefaultThreshShift_, NULL, allocator) != NULL;
        b->rezeConstructed = ok;
    }
    ok = ok && ZelThreadStart(&b->thread);
    if (!ok)
    {
        ZelQueueStop(&b->frameQueue);
        if (b->threadConstructed)
        {
            ZelThreadDestruct(&b->thread);
            b->threadConstructed = ZEL_FALSE;
        }
        Destruct_(&b->head);
        return NULL;
    }
    return &b->head;
}

static ZelMediaEncoder* Construct_(void*, const ZelSharedPtr*, void*, void*, ZelAllocator*)
{
    /* The VP9 encoder core has no frame driver yet: an instance could only drop frames. */
    LOG_(ZEL_LOGLEVEL_ERROR, "VP9 encoder core cannot code frames; no VP9 encoder plug-in instance");
    return NULL;
}

static void Destruct_(ZelMediaEncoder* encoder)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelAllocator* allocator = b->allocator;
    if (b->threadConstructed)
    {
        ZelVideoEncoderPlugInStop(&b->head);
        ZelThreadDestruct(&b->thread);
    }
    ZelQueueStop(&b->frameQueue);
    if (b->rezeConstructed)
        ZelRezeDestruct(&b->reze);
    ZelVideoEncoderPlugInDestruct(b);
    e->~ZelVp9SvcEncoderPlugIn();
    ZelAllocatorDeallocate(allocator, e, sizeof(ZelVp9SvcEncoderPlugIn));
}

void ZelVp9SvcEncoderPlugInSetSynchronous(ZelMediaEncoder* encoder, ZelBool on)
{
    Encoder_(encoder)->base.encodeSynchronously = on;
}

static ZelBool SendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* mediaFrame)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructFromMediaFrame(&frame, mediaFrame) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    if (!b->encodeSynchronously)
        ok = ZelVideoEncoderPlugInSendFrameWithQueue_(b, &frame, ZEL_TRUE);
    else
    {
        ZelVideoFrame i420;
        ok = ZelVideoFrameConstructI420(&i420, &frame) != NULL;
        if (ok)
        {
            EncodeSample_(e, &i420, ZelMediaFrameGetTimestamp(&frame), ZelMediaFrameGetElapsedTime(&frame),
                          ZelVideoPlugInNow());
            ZelVideoFrameDestruct(&i420);
        }
    }
    ZelVideoFrameDestruct(&frame);
    return ok;
}

static void SetTargetBitRate_(ZelMediaEncoder* encoder, uint32_t bitsPerSecond)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    const uint32_t k = bitsPerSecond / 1000;
    ZelMutexLock(&e->base.lock);
    e->coreOps->SetBitrate(e->core, k);
    if (e->base.rezeConstructed)
        ZelRezeSetTargetBitrate(&e->base.reze, k * 1000);
    LOG_(ZEL_LOGLEVEL_DEBUG, "Set rate at  %d", (int)k);
    ZelMutexUnlock(&e->base.lock);
}

static void SetGracefulDegradationLevel_(ZelMediaEncoder* encoder, uint32_t kind, uint32_t enable)
{
    ZelVp9SvcEncoderPlugIn* e = Encoder_(encoder);
    if (enable != 0 || kind != 0 || !e->base.rezeConstructed)
        return;
    ZelMutexLock(&e->base.lock);
    ZelRezeSetGdDisabled(&e->base.reze, ZEL_TRUE);
    ZelMutexUnlock(&e->base.lock);
}

static uint32_t GetNominalBitRate_(ZelMediaEncoder* encoder)
{
    return ZelVideoEncoderPlugInGetNominalBitRateOfRow(&Encoder_(encoder)->base, 3);
}

static uint32_t GetPreferredBitRate_(ZelMediaEncoder* encoder)
{
    return ZelVideoEncoderPlugInGetPreferredBitRateOfRow(&Encoder_(encoder)->base, 3);
}

static void GetBitRateRange_(ZelMediaEncoder*, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = 50000;
    *maximum = 100000000;
}

static void GetBitRateRangeForFormat_(ZelMediaEncoder*, const ZelMediaEncoderVideoFormat* format,
                                      uint32_t temporalLayers, ZelMediaEncoderBitRateRange* out)
{
    ZelVideoEncoderPlugInGetBitRateRangeForFormatOfRow(3, format, temporalLayers, out);
}

static int32_t GetEncodeCapacity_(ZelMediaEncoder*)
{
    return 2970;
}

static uint32_t GetPacketCacheSize_(ZelMediaEncoder*)
{
    return 1024;
}

static int32_t ReservedA_(ZelMediaEncoder*)
{
    return 0;
}

static void NoOp_(ZelMediaEncoder*) {}

static void ProcessReceiverReport_(ZelMediaEncoder*, uint32_t, const ZelRtcpReportBlock*) {}

static ZelBool UsesRtx_(const ZelSharedPtr*)
{
    return ZEL_TRUE;
}

static uint32_t GetCurrentQuality_(ZelMediaEncoder*)
{
    return 0;
}

static const ZelMediaEncoderOps kOps_ = {Construct_,
                                         Destruct_,
                                         SendFrame_,
                                         ZelVideoEncoderPlugInGetPreferredInputFormats,
                                         ZelVideoEncoderPlugInGetInputFormats,
                                         ZelVideoEncoderPlugInSetServerParams,
                                         ZelVideoEncoderPlugInSetRezeInput,
                                         SetGracefulDegradationLevel_,
                                         SetTargetBitRate_,
                                         ZelVideoEncoderPlugInGetFrameRate,
                                         GetNominalBitRate_,
                                         GetPreferredBitRate_,
                                         GetBitRateRange_,
                                         GetBitRateRangeForFormat_,
                                         GetEncodeCapacity_,
                                         GetPacketCacheSize_,
                                         ZelVideoEncoderPlugInAcceptsRetransmission,
                                         ZelVideoEncoderPlugInProcessFir,
                                         ProcessReceiverReport_,
                                         ZelVideoEncoderPlugInReset,
                                         ZelVideoEncoderPlugInStop,
                                         ZelVideoEncoderPlugInSetThresholdCrossed,
                                         ReservedA_,
                                         NoOp_,
                                         ZelVideoEncoderPlugInPause,
                                         ZelVideoEncoderPlugInResume,
                                         UsesRtx_,
                                         GetCurrentQuality_,
                                         NULL,
                                         NULL,
                                         NULL};

const ZelMediaEncoderOps* ZelVp9SvcEncoderPlugInGetOps(void)
{
    return &kOps_;
}
