#include "codecs/plugins/ZelVp8DecoderPlugIn.h"

#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "codecs/payload/ZelVp8PacketTracker.h"
#include "codecs/plugins/ZelAudioPlugIn.h"
#include "codecs/plugins/ZelSvcDecoderPipeline.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <new>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG((level), ZelVp8DecoderPlugInGetLogCategory(), __VA_ARGS__)
#define NACK_LOG_(level, ...) ZEL_LOG((level), ZelVp8DecoderPlugInNackGetLogCategory(), __VA_ARGS__)

static ZelVideoDecoderSettings gSettings_ = {150000000, 500000000, 1000000000, 1, 180000, 3, 0, 0};
const ZelVideoDecoderSettings* ZelVp8DecoderPlugInGetSettings(void)
{
    return &gSettings_;
}

void ZelVp8DecoderPlugInSetSettings(const ZelVideoDecoderSettings* settings)
{
    ZelVideoDecoderSettingsSet(&gSettings_, settings);
}

typedef struct ZelVp8DecoderPlugIn
{
    ZelVideoDecoderPlugIn base;
    vpx_codec_ctx_t codec;
    bool codecInitialized;
    ZelMutex codecLock; /* libvpx runs outside the decoder lock */
    ZelVp8PacketTracker tracker;
    bool trackerBuilt;
    uint8_t layerSync;
    uint8_t lastDecodedSet;
    uint16_t lastDecodedLast;
} ZelVp8DecoderPlugIn;

static ZelVp8DecoderPlugIn* Decoder_(ZelVideoDecoderPlugIn* d)
{
    return reinterpret_cast<ZelVp8DecoderPlugIn*>(d);
}

/* ---- tracker callbacks ---- */

static void PacketNeeded_(ZelVideoPacketTracker* tracker, uint16_t seq)
{
    ZelVideoDecoderTrackerPacketNeeded(static_cast<ZelVideoDecoderPlugIn*>(tracker->owner), "VP8",
                                       ZelVp8DecoderPlugInNackGetLogCategory(), seq);
}

static void PacketNotNeeded_(ZelVideoPacketTracker* tracker, uint16_t seq, uint32_t reason)
{
    ZelVideoDecoderTrackerPacketNotNeeded(static_cast<ZelVideoDecoderPlugIn*>(tracker->owner), "VP8",
                                          ZelVp8DecoderPlugInNackGetLogCategory(), seq, reason);
}

/* ---- steps ---- */

static bool ParseDescriptor_(const ZelDataBuffer* payload, ZelVp8PayloadDescriptor* descriptor)
{
    return ZelVp8PayloadDescriptorRead(descriptor, payload);
}

static ZelBool Classify_(ZelVideoDecoderPlugIn*, const ZelDataBuffer* payload, ZelBool marker,
                         ZelVideoDecoderCacheEntry* e)
{
    ZelVp8PayloadDescriptor d;
    if (!ParseDescriptor_(payload, &d))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Cannot parse the RPT payload descriptor.");
        return ZEL_FALSE;
    }
    const bool start = d.startOfPartition && d.partitionIndex == 0;
    e->intra = start && d.inverseKeyFrame == 0;
    e->tid = d.hasTid ? d.tid : 0;
    e->did = e->qid = e->enhancement = 0;
    e->kind = 0;
    e->layerInfo = d.hasTid;
    e->layerSync = d.layerSync;
    e->indexInfo = d.hasTl0PicIdx && d.hasKeyIdx;
    e->idrPicId = d.hasKeyIdx ? d.keyIdx : 65535;
    e->tl0PicIdx = e->indexInfo ? d.tl0PicIdx : 255;
    e->start = e->fragmentStart = start;
    e->end = e->fragmentEnd = marker ? 1 : 0;
    e->seInfo = 1;
    e->headerLength = d.length;
    return ZEL_TRUE;
}

static ZelBool IsIntraPacket_(ZelVideoDecoderPlugIn*, const ZelDataBuffer* payload)
{
    ZelVp8PayloadDescriptor d;
    return ParseDescriptor_(payload, &d) && d.startOfPartition && d.partitionIndex == 0 && d.inverseKeyFrame == 0;
}

static ZelBool CheckFragmentation_(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e, uint16_t* last,
                                   uint32_t* size)
{
    if (!e->start)
        return ZEL_FALSE;
    /* The unit is its packets' bytes after their own descriptors, however long those are. */
    uint32_t total = 0;
    for (uint16_t s = e->sequenceNumber;; ++s)
    {
        ZelVideoDecoderCacheEntry* f = ZelVideoDecoderGetEntry(d, s);
        const bool present = f->valid && f->sequenceNumber == s;
        if (!present)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
                 ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp, d->sourceId,
                 (int)e->sequenceNumber);
            return ZEL_FALSE;
        }
        if (s != e->sequenceNumber && (f->start || !ZelVideoDecoderFragmentMatch(d, e, f, ZEL_FALSE, "end")))
        {
            LOG_(ZEL_LOGLEVEL_INFO, "Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: %s.",
                 ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp, d->sourceId,
                 (int)e->sequenceNumber, e->tid == 0 ? "requesting Intra" : "ignoring");
            if (e->tid == 0)
                ZelVideoDecoderRequestIntra(d);
            return ZEL_FALSE;
        }
        total += f->payload.size > f->headerLength ? f->payload.size - f->headerLength : 0;
        if (f->marker)
        {
            *last = s;
            *size = total;
            return ZEL_TRUE;
        }
        if (s == d->latestSequenceNumber)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
                 ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp, d->sourceId,
                 (int)e->sequenceNumber);
            return ZEL_FALSE;
        }
    }
}

static ZelBool MayDispatch_(ZelVideoDecoderPlugIn* base, const ZelVideoDecoderCacheEntry* e)
{
    ZelVp8DecoderPlugIn* d = Decoder_(base);
    if (e->tid == 0 || e->layerSync || e->intra)
        return ZEL_TRUE;
    if (d->layerSync && d->lastDecodedSet && e->sequenceNumber == (uint16_t)(d->lastDecodedLast + 1))
        return ZEL_TRUE;
    /* A non-sync enhancement frame that does not follow the last decoded frame may reference a lost one. */
    d->layerSync = 0;
    return ZEL_FALSE;
}

static void Flush_(ZelVp8DecoderPlugIn* d)
{
    ZelMutexLock(&d->codecLock);
    vpx_codec_decode(&d->codec, NULL, 0, NULL, 0);
    vpx_codec_iter_t iter = NULL;
    while (vpx_codec_get_frame(&d->codec, &iter) != NULL)
    {
    }
    ZelMutexUnlock(&d->codecLock);
}

static void ResetCore_(ZelVideoDecoderPlugIn* base)
{
    Flush_(Decoder_(base));
}

static void UpdateLayerInfo(ZelVp8DecoderPlugIn* d)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    b->temporalLevels = 4;
    for (uint32_t t = 0; t < 4; ++t)
    {
        b->layerCount[t] = 1;
        b->layers[t][0] = {0, 0};
    }
    vpx_codec_stream_info_t info = {};
    info.sz = sizeof info;
    ZelMutexLock(&d->codecLock);
    const bool known = vpx_codec_get_stream_info(&d->codec, &info) == VPX_CODEC_OK;
    ZelMutexUnlock(&d->codecLock);
    b->tl0Layers = 1;
    b->tl0Width[0] = known ? info.w : 0;
    b->tl0Height[0] = known ? info.h : 0;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Layer info updated for source %u: %lu temporal layers.", b->sourceId, 4ul);
}

static void DisplayOrResetCurrentFrame(ZelVp8DecoderPlugIn* d)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    if (!b->frameInProgress)
        return;
    if (b->frameCompleted == 0)
    {
        Flush_(d);
        LOG_(ZEL_LOGLEVEL_DEBUG, "Discarding level %c frame from source %u with timestamp %lu: no complete layers.",
             b->frameIntra ? 'I' : (char)('0' + b->frameTemporalLevel), b->sourceId, (unsigned long)b->frameTimestamp);
    }
    else
    {
        vpx_codec_iter_t iter = NULL;
        for (;;)
        {
            ZelMutexLock(&d->codecLock);
            vpx_image_t* image = vpx_codec_get_frame(&d->codec, &iter);
            ZelMutexUnlock(&d->codecLock);
            if (image == NULL)
                break;
            ZelVideoFrame frame;
            if (ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, image->d_w, image->d_h, NULL, 0, NULL,
                                       b->allocator) == NULL)
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct I420 video frame object");
                continue;
            }
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstruct(&info, b->frameTimestamp, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
            ZelDecodedImageInfoSetQp(&info, 0, 30);
            int64_t rate = 0;
            if (ZelVideoDecoderDisplayCurrentFrame(b, &info, ZelVideoPlugInNow(), &rate))
            {
                for (uint32_t plane = 0; plane < 3; ++plane)
                {
                    const uint32_t rows = plane == 0 ? image->d_h : (image->d_h + 1) / 2;
                    const uint32_t columns = plane == 0 ? image->d_w : (image->d_w + 1) / 2;
                    uint8_t* out = ZelVideoFrameGetPlaneData(&frame, plane);
                    const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frame, plane);
                    for (uint32_t r = 0; r < rows; ++r)
                        memcpy(out + (size_t)r * pitch, image->planes[plane] + (size_t)r * image->stride[plane], columns);
                }
                b->tl0Width[0] = image->d_w;
                b->tl0Height[0] = image->d_h;
                ZelVideoDecoderDisplayVideoFrame(b, &frame, b->frameTimestamp, 1, 1, b->frameTemporalLevel, 0,
                                                 ZEL_FALSE, ZEL_FALSE, rate, NULL);
            }
            else
                ZelVideoDecoderCountNotDisplayed(b, ZEL_FALSE);
            ZelDecodedImageInfoDestruct(&info);
            ZelVideoFrameDestruct(&frame);
        }
    }
    b->frameInProgress = 0;
    b->frameCompleted = 0;
}

/* The unit's packets in order, their descriptors left out, into the assembly buffer; false when one
   is missing or the frame would overflow the unit's announced size. */
static bool AssembleFragments(ZelVideoDecoderPlugIn* b, const ZelSvcDecoderUnit* unit, uint8_t* assembly,
                              uint32_t capacity, uint32_t* length)
{
    *length = 0;
    bool whole = true;
    for (uint16_t s = unit->first; whole; ++s)
    {
        ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(b, s);
        whole = e->valid && e->sequenceNumber == s && e->payload.size >= e->headerLength;
        if (!whole)
            break;
        const uint32_t n = e->payload.size - e->headerLength;
        if (*length + n > capacity)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is >= %lu bytes: too big for "
                 "reassembly "
                 "buffer with size %lu.",
                 (int)unit->first, (int)unit->last, (unsigned long)unit->timestamp, b->sourceId,
                 (unsigned long)(*length + n), (unsigned long)capacity);
            whole = false;
            break;
        }
        memcpy(assembly + *length, e->payload.data + e->headerLength, n);
        *length += n;
        if (s == unit->last)
            break;
    }
    return whole;
}

/* A decoded frame: the decoder's progress and layer state follow it, and it is shown. */
static void HandleDecodeSuccess(ZelVp8DecoderPlugIn* d, const ZelSvcDecoderUnit* unit, uint32_t length,
                                char layer, bool newTl0Frame)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    LOG_(ZEL_LOGLEVEL_INFO,
         "Decode %c%c source %u length %lu RTP seq %u timestamp %lu succeeded: 1 layer complete.", 'L', layer,
         b->sourceId, (unsigned long)length, (unsigned)unit->first, (unsigned long)unit->timestamp);
    if (!b->lastProcessedSet || (int16_t)(uint16_t)(unit->last - b->lastProcessed) > 0)
    {
        b->lastProcessed = unit->last;
        b->lastProcessedSet = 1;
    }
    b->somethingDecoded = 1;
    b->activeLayers = b->targetLayers = 1;
    if (unit->intra)
        UpdateLayerInfo(d);
    if (!unit->late)
    {
        b->frameInProgress = 1;
        b->frameCompleted = 1;
        b->neededTemporalLayer = ZEL_VIDEO_DECODER_NEED_ANY;
    }
    if (unit->tid == 0)
    {
        if (unit->indexInfo)
        {
            b->tl0Index[0] = unit->tl0PicIdx;
            b->tl0IdrPicId[0] = unit->idrPicId;
            b->tl0Known[0] = 1;
        }
        else if (newTl0Frame)
            b->tl0Known[0] = 0;
        b->tl0Completed = 1;
    }
    if (unit->intra || unit->layerSync)
        d->layerSync = 1;
    d->lastDecodedSet = 1;
    d->lastDecodedLast = unit->last;
    if (!unit->late)
    {
        DisplayOrResetCurrentFrame(d);
        ZelSvcDecoderWakeupDispatcher(b);
    }
}

/* A failed frame: the needed level is lowered, or an intra frame requested. */
static void HandleDecodeFailure(ZelVp8DecoderPlugIn* d, const ZelSvcDecoderUnit* unit, uint32_t length,
                                char layer, vpx_codec_err_t status)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    LOG_(ZEL_LOGLEVEL_ERROR, "Decode %c%c source %u length %lu RTP seq %u ts %lu failed: (Err #%d).", 'L',
         layer, b->sourceId, (unsigned long)length, (unsigned)unit->first, (unsigned long)unit->timestamp,
         (int)status);
    ZelVideoDecoderNeedLowerLevel(b, unit->intra, unit->tid, unit->timestamp,
                                  ZelVp8DecoderPlugInGetLogCategory(), ZEL_FALSE);
}

static void DefragmentAndDecode_(ZelVideoDecoderPlugIn* base, const ZelSvcDecoderUnit* unit)
{
    ZelVp8DecoderPlugIn* d = Decoder_(base);
    ZelVideoDecoderPlugIn* b = base;
    const uint32_t capacity = unit->size;
    uint8_t* assembly =
        static_cast<uint8_t*>(ZelAllocatorAllocate(b->allocator, capacity > 0 ? capacity : 1));
    if (assembly == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct assembly buffer for VP8 RTP packet");
        return;
    }
    uint32_t length = 0;
    const bool whole = AssembleFragments(b, unit, assembly, capacity, &length);
    const char layer = unit->intra ? 'I' : (char)('0' + unit->tid);
    if (whole)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Decoding assembled %c%c frame unit (len %lu) in RTP packets %d - %d ts %lu from source %u.",
             'L', layer, (unsigned long)length, (int)unit->first, (int)unit->last, (unsigned long)unit->timestamp,
             b->sourceId);
        if (b->frameInProgress && !unit->late && unit->timestamp != b->frameTimestamp)
            DisplayOrResetCurrentFrame(d);
        if (!unit->late)
        {
            if (unit->timestamp != b->frameTimestamp)
                b->frameCompleted = 0;
            b->frameTimestamp = unit->timestamp;
            b->frameIntra = unit->intra;
            b->frameTemporalLevel = unit->tid;
        }
        const bool newTl0Frame = unit->tid == 0 && unit->timestamp != b->tl0Timestamp;
        if (unit->tid == 0)
        {
            if (newTl0Frame)
                b->tl0Completed = 0;
            b->tl0Timestamp = unit->timestamp;
        }
        ZelMutexUnlock(&b->lock);
        ZelMutexLock(&d->codecLock);
        const vpx_codec_err_t status = vpx_codec_decode(&d->codec, assembly, length, NULL, 0);
        ZelMutexUnlock(&d->codecLock);
        ZelMutexLock(&b->lock);
        if (status == VPX_CODEC_OK)
            HandleDecodeSuccess(d, unit, length, layer, newTl0Frame);
        else
            HandleDecodeFailure(d, unit, length, layer, status);
    }
    ZelAllocatorDeallocate(b->allocator, assembly, capacity > 0 ? capacity : 1);
    ZelVideoDecoderMarkPacketRangeDecoded(b, unit->first, unit->last);
}

static const ZelSvcDecoderSteps kSteps_ = {Classify_,
                                           3,
                                           ZEL_FALSE,
                                           IsIntraPacket_,
                                           CheckFragmentation_,
                                           MayDispatch_,
                                           DefragmentAndDecode_,
                                           ResetCore_,
                                           NULL,
                                           ZEL_FALSE,
                                           NULL,
                                           NULL,
                                           ZEL_FALSE,
                                           0,
                                           ZEL_FALSE,
                                           ZelVp8DecoderPlugInGetLogCategory,
                                           0};

/* ---- slots ---- */

static void Destruct_(ZelMediaDecoder* decoder);

static ZelMediaDecoder* Construct_(void* host, const ZelSharedPtr* media, void* receiver, void* context,
                                   ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelVp8DecoderPlugIn));
    if (memory == NULL)
        return NULL;
    memset(memory, 0, sizeof(ZelVp8DecoderPlugIn));
    ZelVp8DecoderPlugIn* d = new (memory) ZelVp8DecoderPlugIn;
    if (ZelVideoDecoderConstruct(&d->base, host, media, receiver, ZelVp8DecoderPlugInGetOps(), context, allocator) ==
        NULL)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelVp8DecoderPlugIn));
        return NULL;
    }
    d->base.settings = &gSettings_;
    d->base.steps = &kSteps_;
    bool ok = ZelMutexConstruct(&d->codecLock) != NULL;
    if (!ok)
    {
        ZelVideoDecoderDestruct(&d->base);
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelVp8DecoderPlugIn));
        return NULL;
    }
    d->codecInitialized = vpx_codec_dec_init(&d->codec, vpx_codec_vp8_dx(), NULL, 0) == VPX_CODEC_OK;
    d->trackerBuilt = d->codecInitialized && ZelVp8PacketTrackerConstruct(&d->tracker, 1024, PacketNeeded_,
                                                                          PacketNotNeeded_, &d->base, allocator) != NULL;
    d->layerSync = 0;
    if (!d->trackerBuilt)
    {
        Destruct_(&d->base.head);
        return NULL;
    }
    return &d->base.head;
}

static void Destruct_(ZelMediaDecoder* decoder)
{
    ZelVp8DecoderPlugIn* d = reinterpret_cast<ZelVp8DecoderPlugIn*>(decoder);
    ZelAllocator* allocator = d->base.allocator;
    if (d->trackerBuilt)
    {
        ZelMutexLock(&d->base.lock);
        ZelVp8PacketTrackerDestruct(&d->tracker);
        ZelMutexUnlock(&d->base.lock);
    }
    ZelVideoDecoderDestruct(&d->base);
    if (d->codecInitialized)
        vpx_codec_destroy(&d->codec);
    ZelMutexDestruct(&d->codecLock);
    d->~ZelVp8DecoderPlugIn();
    ZelAllocatorDeallocate(allocator, d, sizeof(ZelVp8DecoderPlugIn));
}

/* True when the tracker already had the packet. */
static bool ProcessPacketForTracker(ZelVp8DecoderPlugIn* d, const ZelRtpHeader* header, const uint8_t* bytes,
                                    uint32_t size)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    ZelVp8PayloadDescriptor descriptor;
    if (!ZelVp8PayloadDescriptorReadBytes(&descriptor, bytes, size))
    {
        NACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                  "Not tracking VP8 packet rtpSeq %d received for source %u: cannot parse the RPT payload descriptor.",
                  (int)header->sequenceNumber, b->sourceId);
        return false;
    }
    if (!(descriptor.hasTl0PicIdx && descriptor.hasTid && descriptor.hasKeyIdx))
    {
        NACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                  "Not tracking VP8 packet rtpSeq %d received for source %u: required running indecies are not set.",
                  (int)header->sequenceNumber, b->sourceId);
        return false;
    }
    NACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Tracking VP8 packet rtpSeq %d received for source %u: t %d, idr %d, tl0 %d%s%s",
              (int)header->sequenceNumber, b->sourceId, (int)descriptor.tid, (int)descriptor.keyIdx,
              (int)descriptor.tl0PicIdx, descriptor.startOfPartition ? ", S" : "", header->marker ? ", E" : "");
    ZelBool known = ZEL_FALSE;
    ZelMutexLock(&b->lock);
    const ZelBool consistent =
        ZelVp8PacketTrackerProcessPacket(&d->tracker, header->sequenceNumber, &descriptor, header->marker, &known);
    ZelMutexUnlock(&b->lock);
    if (!consistent)
    {
        NACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                  "Tracker reported inconsistency while tracking VP8 packet rtpSeq %d received for source %u.  "
                  "Requesting Intra.",
                  (int)header->sequenceNumber, b->sourceId);
        ZelVideoDecoderSendFir(b);
    }
    return known;
}

static ZelBool ZelVp8DecoderPlugInDecode(ZelMediaDecoder* decoder, const ZelRtpHeader* header,
                                         const ZelSharedPtr* frame)
{
    ZelVp8DecoderPlugIn* d = reinterpret_cast<ZelVp8DecoderPlugIn*>(decoder);
    const uint8_t* bytes = NULL;
    uint32_t size = 0;
    if (!ZelAudioPlugInGetPacket(frame, &bytes, &size))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Media payload missing packet payload");
        return ZEL_FALSE;
    }
    const bool retransmission = ProcessPacketForTracker(d, header, bytes, size);
    if (d->base.receiver != NULL)
        ZelMediaDecoderHostAddToCounter(decoder, 0, size);
    if (retransmission)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
             (unsigned)header->sequenceNumber, (unsigned long)header->timestamp, d->base.sourceId);
        return ZEL_TRUE;
    }
    /* A packet whose descriptor does not parse never becomes a task. */
    ZelVp8PayloadDescriptor descriptor;
    if (!d->base.settings->dropEveryPacket && !ZelVp8PayloadDescriptorReadBytes(&descriptor, bytes, size))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Cannot parse the RPT payload descriptor.");
        return ZEL_TRUE;
    }
    ZelSvcDecoderProcessPacket(&d->base, header, bytes, size);
    return ZEL_TRUE;
}

static int32_t ReservedA_(ZelMediaDecoder*)
{
    return 0;
}

static void ReservedB_(ZelMediaDecoder*) {}

static int32_t GetDecodeCapacity_(ZelMediaDecoder*)
{
    return 8910;
}

static uint32_t GetNackWindowSize_(ZelMediaDecoder*)
{
    return 1024;
}

static const ZelMediaDecoderOps kOps_ = {Construct_,         Destruct_,         ZelVp8DecoderPlugInDecode,
                                         ReservedA_,         ReservedB_,        GetDecodeCapacity_,
                                         GetNackWindowSize_};

const ZelMediaDecoderOps* ZelVp8DecoderPlugInGetOps(void)
{
    return &kOps_;
}
