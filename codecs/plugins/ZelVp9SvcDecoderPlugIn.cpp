#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"

#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/VP9/ZelVp9Decoder.h"
#include "codecs/VP9/ZelVp9DecoderModule.h"
#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/payload/ZelVp9PacketTracker.h"
#include "codecs/payload/ZelVp9Payload.h"
#include "codecs/plugins/ZelAudioPlugIn.h"
#include "codecs/plugins/ZelSvcDecoderPipeline.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"

#include <new>
#include <numeric>
#include <string.h>

static ZelLogCategoryCache gCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp9SvcEncoderPlugIn", "Plug-in for encoding VP9 video"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp9SvcDecoderPlugIn", "Plug-in for decoding VP9 video"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp9SvcDecoderPlugInNack", "NACK messages send by the plug-in for decoding VP9 video"),
};

#define LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[1]), __VA_ARGS__)
#define NACK_LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[2]), __VA_ARGS__)

static ZelBool RegisterCategories_(void)
{
    for (ZelLogCategoryCache& c : gCategories_)
        if (ZelLogCategoryCacheGet(&c) < 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static const ZelModuleTableEntry kModuleTable_[] = {
    {ZelVideoPlugInModuleInitialize, ZelVideoPlugInModuleUninitialize},
    {ZelVp9PayloadInitialize, ZelVp9PayloadUninitialize},
    {ZelVp9DecoderModuleInitialize, ZelVp9DecoderModuleUninitialize},
    {ZelVp9EncoderInitialize, ZelVp9EncoderUninitialize},
    {RegisterCategories_, NULL},
};
static int32_t gModuleCounter_ = 0;

ZelBool ZelVp9SvcPlugInsInitialize(void)
{
    return ZelModuleTableInitialize(kModuleTable_, sizeof kModuleTable_ / sizeof kModuleTable_[0], &gModuleCounter_);
}

void ZelVp9SvcPlugInsUninitialize(void)
{
    ZelModuleTableUninitialize(kModuleTable_, sizeof kModuleTable_ / sizeof kModuleTable_[0], &gModuleCounter_);
}

int ZelVp9SvcEncoderPlugInGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[0]);
}

int ZelVp9SvcDecoderPlugInGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[1]);
}

int ZelVp9SvcDecoderPlugInNackGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[2]);
}

static ZelVideoDecoderSettings gSettings_ = {150000000, 500000000, 1000000000, 1, 180000, 3, 0, 0};
const ZelVideoDecoderSettings* ZelVp9SvcDecoderPlugInGetSettings(void)
{
    return &gSettings_;
}

void ZelVp9SvcDecoderPlugInSetSettings(const ZelVideoDecoderSettings* settings)
{
    ZelVideoDecoderSettingsSet(&gSettings_, settings);
}

#define SS_RING_ 64
#define SPATIAL_ 8
#define PID_BITS_ 512
#define NO_SS_ 0xFF

typedef struct PositionInfo_
{
    uint16_t pictureId; /* 65535 absent */
    uint16_t modulus;
    uint8_t numRefDiffs;
    uint8_t refDiffs[ZEL_VP9_PD_MAX_REF_DIFFS];
    uint8_t flexible;
    uint8_t ss; /* ring index, NO_SS_ for none */
} PositionInfo_;

typedef struct ZelVp9SvcDecoderPlugIn
{
    ZelVideoDecoderPlugIn base;
    ZelVp9Decoder* core;
    bool coreBuilt;
    ZelVp9DecCfg config;
    ZelVp9PacketTracker tracker;
    bool trackerBuilt;
    /* scalability structures waiting to be applied, oldest at ssHead */
    ZelVp9PayloadDescriptor ss[SS_RING_];
    uint32_t ssHead;
    uint32_t ssCount;
    ZelVp9PayloadDescriptor activeSs;
    bool ssActive;
    uint16_t groupStart; /* picture id of the active group's index 0 */
    PositionInfo_ positions[ZEL_VIDEO_DECODER_CACHE_SIZE];
    /* decoded picture ids per spatial layer, over ids extended past their wraps */
    uint8_t decoded[SPATIAL_][PID_BITS_ / 8];
    int64_t newest[SPATIAL_];
    bool anyDecoded[SPATIAL_];
    /* The TL0 frame the frames above refer to is an intra frame, and its layer with the marker (the last
       one forwarded) was decoded. */
    bool tl0Intra;
    bool tl0Ended;
} ZelVp9SvcDecoderPlugIn;

static ZelVp9SvcDecoderPlugIn* Decoder_(ZelVideoDecoderPlugIn* d)
{
    return reinterpret_cast<ZelVp9SvcDecoderPlugIn*>(d);
}

static bool ParseDescriptor_(const uint8_t* bytes, uint32_t size, ZelVp9PayloadDescriptor* descriptor)
{
    ZelDataBuffer reader = {};
    reader.data = const_cast<uint8_t*>(bytes);
    reader.size = size;
    memset(descriptor, 0, sizeof *descriptor);
    return ZelVp9PayloadDescriptorParseBits(descriptor, &reader) != NULL;
}

/* ---- decoded picture ids ---- */

static uint32_t Window_(uint16_t modulus)
{
    return modulus <= 128 ? 128 : 256;
}

/* The id extended to a count that goes on past its wraps, near the layer's newest. */
static int64_t Extend_(ZelVp9SvcDecoderPlugIn* d, uint32_t layer, uint16_t pid, uint16_t modulus)
{
    if (!d->anyDecoded[layer])
        return pid;
    const int64_t newest = d->newest[layer];
    const int64_t base = newest - (newest % modulus + modulus) % modulus;
    int64_t e = base + pid;
    if (e - newest > modulus / 2)
        e -= modulus;
    else if (newest - e > modulus / 2)
        e += modulus;
    return e;
}

static bool IsDecoded_(ZelVp9SvcDecoderPlugIn* d, uint32_t layer, int64_t ext, uint16_t modulus)
{
    if (!d->anyDecoded[layer] || ext > d->newest[layer] || d->newest[layer] - ext > Window_(modulus))
        return false;
    const uint32_t bit = (uint32_t)(((ext % PID_BITS_) + PID_BITS_) % PID_BITS_);
    return (d->decoded[layer][bit / 8] >> (bit % 8)) & 1;
}

static void MarkDecoded_(ZelVp9SvcDecoderPlugIn* d, uint32_t layer, uint16_t pid, uint16_t modulus, bool intra)
{
    const int64_t ext = Extend_(d, layer, pid, modulus);
    if (intra)
    {
        memset(d->decoded[layer], 0, sizeof d->decoded[layer]);
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "Successfully decoded intra pic for %d spatial layer; resetting decoded PIDs except for current one - %d.",
             (int)layer, (int)pid);
    }
    else
        LOG_(ZEL_LOGLEVEL_DEBUG, "Successfully decoded pic for %d spatial layer; setting decoded PID - %d.", (int)layer,
             (int)pid);
    if (!d->anyDecoded[layer] || ext > d->newest[layer] || intra)
    {
        /* Ids that fall out of the window lose their marks. */
        const int64_t from = d->anyDecoded[layer] && !intra ? d->newest[layer] + 1 : ext;
        for (int64_t k = from; k <= ext; ++k)
        {
            const int64_t gone = k - Window_(modulus) - 1;
            const uint32_t bit = (uint32_t)(((gone % PID_BITS_) + PID_BITS_) % PID_BITS_);
            d->decoded[layer][bit / 8] &= (uint8_t)~(1u << (bit % 8));
        }
        d->newest[layer] = ext;
        d->anyDecoded[layer] = true;
    }
    const uint32_t bit = (uint32_t)(((ext % PID_BITS_) + PID_BITS_) % PID_BITS_);
    d->decoded[layer][bit / 8] |= (uint8_t)(1u << (bit % 8));
}

/* ---- tracker ---- */

static void PacketNeeded_(ZelVideoPacketTracker* tracker, uint16_t seq)
{
    ZelVideoDecoderTrackerPacketNeeded(static_cast<ZelVideoDecoderPlugIn*>(tracker->owner), "VP9",
                                       ZelVp9SvcDecoderPlugInNackGetLogCategory(), seq);
}

static void PacketNotNeeded_(ZelVideoPacketTracker* tracker, uint16_t seq, uint32_t reason)
{
    ZelVideoDecoderTrackerPacketNotNeeded(static_cast<ZelVideoDecoderPlugIn*>(tracker->owner), "VP9",
                                          ZelVp9SvcDecoderPlugInNackGetLogCategory(), seq, reason);
}

/* ---- steps ---- */

static ZelBool Classify_(ZelVideoDecoderPlugIn* b, const ZelDataBuffer* payload, ZelBool marker,
                         ZelVideoDecoderCacheEntry* e)
{
    ZelVp9PayloadDescriptor desc;
    if (!ParseDescriptor_(payload->data, payload->size, &desc))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "The packet seems to be NOT valid; parsing failed");
        return ZEL_FALSE;
    }
    (void)b;
    e->intra = desc.P ? 0 : 1;
    e->indexInfo = e->layerInfo = desc.L;
    e->tid = desc.L ? desc.TID : 0;
    e->did = desc.L ? desc.SID : 0;
    e->qid = 0;
    e->enhancement = desc.D;
    e->tl0PicIdx = desc.L ? desc.TL0PICIDX : 255;
    e->idrPicId = 0;
    e->seInfo = 1;
    e->start = e->fragmentStart = desc.B;
    e->end = e->fragmentEnd = desc.E;
    e->marker = marker ? 1 : 0;
    e->headerLength = desc.descriptorLength;
    e->kind = 0;
    return ZEL_TRUE;
}

static ZelBool Cached_(ZelVideoDecoderPlugIn* b, ZelVideoDecoderCacheEntry* e)
{
    ZelVp9SvcDecoderPlugIn* d = Decoder_(b);
    ZelVp9PayloadDescriptor desc;
    if (!ParseDescriptor_(e->payload.data, e->payload.size, &desc))
        return ZEL_FALSE;
    PositionInfo_* p = &d->positions[e->sequenceNumber % ZEL_VIDEO_DECODER_CACHE_SIZE];
    p->ss = NO_SS_;
    p->pictureId = desc.I ? desc.pictureId : 65535;
    p->modulus = (uint16_t)(desc.pictureIdMask + 1);
    p->flexible = desc.F;
    if (desc.pDiffCount > ZEL_VP9_PD_MAX_REF_DIFFS)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Invalid bitstream, number of ref pics specified is too large (%d) - for RTP packet seq=%d ts=%lu from "
             "source %u",
             (int)desc.pDiffCount, (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId);
        return ZEL_FALSE;
    }
    p->numRefDiffs = desc.pDiffCount;
    memcpy(p->refDiffs, desc.pDiff, sizeof p->refDiffs);
    if (desc.V)
    {
        if (e->tid != 0)
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "Invalid bitstream, SS data present when tLevel != 0. Ignoring the SS data for RTP packet seq=%d "
                 "ts=%lu from source %u",
                 (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId);
        else if (d->ssCount >= SS_RING_)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Too many outstanding SS data! RTP packet seq=%d ts=%lu from source %u: more than %d SS "
                 "data in "
                 "the queue",
                 (int)e->sequenceNumber, (unsigned long)e->timestamp, b->sourceId, SS_RING_);
            return ZEL_FALSE;
        }
        else
        {
            const uint32_t at = (d->ssHead + d->ssCount) % SS_RING_;
            d->ss[at] = desc;
            ++d->ssCount;
            p->ss = (uint8_t)at;
        }
    }
    char index[32] = "";
    if (e->indexInfo)
        snprintf(index, sizeof index, "tl0=%u ", (unsigned)e->tl0PicIdx);
    LOG_(ZEL_LOGLEVEL_DEBUG, "Received %c%c RTP packet seq=%d %s %sts=%lu length=%lu from source %u.",
         ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber,
         e->start && e->end ? "(S, E)" : e->start ? "(S)" : e->end ? "(E)" : "", index, (unsigned long)e->timestamp,
         (unsigned long)e->payload.size, b->sourceId);
    return ZEL_TRUE;
}

static ZelBool IsIntraPacket_(ZelVideoDecoderPlugIn*, const ZelDataBuffer* payload)
{
    ZelVp9PayloadDescriptor desc;
    return ParseDescriptor_(payload->data, payload->size, &desc) && desc.B && !desc.P && (!desc.L || desc.SID == 0);
}

static ZelBool CheckFragmentation_(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e, uint16_t* last,
                                   uint32_t* size)
{
    if (!e->fragmentStart)
        return ZEL_FALSE;
    uint32_t total = 0;
    for (uint16_t s = e->sequenceNumber;; ++s)
    {
        ZelVideoDecoderCacheEntry* f = ZelVideoDecoderGetEntry(d, s);
        const bool present = f->valid && f->sequenceNumber == s && !ZelVideoDecoderEntryIsEmpty(f);
        if (present && s != e->sequenceNumber && (f->fragmentStart || !ZelVideoDecoderFragmentMatch(d, e, f, ZEL_FALSE, "end")))
        {
            LOG_(ZEL_LOGLEVEL_INFO, "Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: %s.",
                 ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp, d->sourceId,
                 (int)e->sequenceNumber, e->tid == 0 ? "requesting Intra" : "ignoring");
            if (e->tid == 0)
                ZelVideoDecoderRequestIntra(d);
            return ZEL_FALSE;
        }
        if (!present)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
                 ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp, d->sourceId,
                 (int)e->sequenceNumber);
            return ZEL_FALSE;
        }
        total += f->payload.size > f->headerLength ? f->payload.size - f->headerLength : 0;
        if (f->fragmentEnd)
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

static void UpdateLayerInfo(ZelVp9SvcDecoderPlugIn* d)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    const ZelVp9PayloadDescriptor* ss = &d->activeSs;
    const uint32_t layers = ss->N_S == 0 ? 1 : ss->N_S;
    b->temporalLevels = ZEL_VIDEO_DECODER_TEMPORAL_LEVELS;
    for (uint32_t t = 0; t < ZEL_VIDEO_DECODER_TEMPORAL_LEVELS; ++t)
    {
        b->layerCount[t] = layers;
        for (uint32_t s = 0; s < layers; ++s)
            b->layers[t][s] = {(uint8_t)s, 0};
    }
    b->tl0Layers = layers;
    for (uint32_t s = 0; s < layers && s < ZEL_VP9_PD_MAX_SPATIAL_LAYERS; ++s)
    {
        b->tl0Width[s] = ss->Y ? ss->width[s] : 0;
        b->tl0Height[s] = ss->Y ? ss->height[s] : 0;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG, "Layer info updated for source %u: %lu temporal layers, %lu total S layers for TL0.",
         b->sourceId, (unsigned long)ZEL_VIDEO_DECODER_TEMPORAL_LEVELS, (unsigned long)layers);
}

static ZelSvcDecoderVerdict BeforeDispatch_(ZelVideoDecoderPlugIn* b, ZelVideoDecoderCacheEntry* e)
{
    ZelVp9SvcDecoderPlugIn* d = Decoder_(b);
    PositionInfo_* p = &d->positions[e->sequenceNumber % ZEL_VIDEO_DECODER_CACHE_SIZE];
    if (p->ss != NO_SS_)
    {
        /* Structures queued before this one are superseded by it. */
        while (d->ssCount > 0)
        {
            const uint32_t at = d->ssHead;
            d->ssHead = (d->ssHead + 1) % SS_RING_;
            --d->ssCount;
            if (at == p->ss)
                break;
        }
        d->activeSs = d->ss[p->ss];
        d->ssActive = true;
        p->ss = NO_SS_;
        UpdateLayerInfo(d);
    }
    if (e->intra && p->pictureId != 65535 && e->did == 0)
        d->groupStart = p->pictureId;
    if (!e->intra && p->pictureId != 65535)
    {
        const uint32_t layer = e->did < SPATIAL_ ? e->did : SPATIAL_ - 1;
        uint8_t count = 0;
        uint8_t diffs[ZEL_VP9_PD_MAX_REF_DIFFS] = {};
        if (p->flexible)
        {
            count = p->numRefDiffs;
            memcpy(diffs, p->refDiffs, sizeof diffs);
        }
        else if (d->ssActive && d->activeSs.N_G != 0)
        {
            const uint32_t size = d->activeSs.N_G;
            const uint32_t index = (uint32_t)((p->pictureId - d->groupStart + p->modulus) % p->modulus) % size;
            if (index == 0)
                d->groupStart = p->pictureId;
            count = d->activeSs.pgR[index];
            memcpy(diffs, d->activeSs.pgPDiff[index], sizeof diffs);
        }
        const int64_t ext = Extend_(d, layer, p->pictureId, p->modulus);
        for (uint8_t k = 0; k < count && k < ZEL_VP9_PD_MAX_REF_DIFFS; ++k)
        {
            const int64_t ref = ext - diffs[k];
            if (IsDecoded_(d, layer, ref, p->modulus))
                continue;
            const int32_t refPid = (int32_t)(((ref % p->modulus) + p->modulus) % p->modulus);
            LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Not decoding %c%c packet RTP seq %d ts %lu from source %u -- the required ref pic with PID = %d "
                 "(PIDDIFF = %d) is not decoded (in %s mode).",
                 ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber,
                 (unsigned long)e->timestamp, b->sourceId, (int)refPid, (int)diffs[k],
                 p->flexible ? "flexible" : "non-flexible");
            if (e->tid > 0)
            {
                ZelVideoDecoderEmptyEntry(e);
                return ZEL_SVC_DECODER_SKIP;
            }
            /* Nothing of this layer decodes until an intra frame: later passes skip to it. */
            b->neededTemporalLayer = ZEL_VIDEO_DECODER_NEED_INTRA;
            ZelVideoDecoderRequestIntra(b);
            return ZEL_SVC_DECODER_STOP;
        }
    }
    b->intraStartSet = 0;
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "Now dispatching to decoder %c%c packet RTP seq %d ts %lu from source %u -- gof IDX = %d, tl = %d, idr = %d",
         ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber,
         (unsigned long)e->timestamp, b->sourceId, (int)p->pictureId, (int)e->tid, (int)e->intra);
    return ZEL_SVC_DECODER_DISPATCH;
}

static void ResetCore_(ZelVideoDecoderPlugIn* b)
{
    ZelVp9SvcDecoderPlugIn* d = Decoder_(b);
    ZelVp9DecoderFrameReset(d->core);
    memset(d->decoded, 0, sizeof d->decoded);
    memset(d->anyDecoded, 0, sizeof d->anyDecoded);
    d->tl0Intra = false;
    d->tl0Ended = false;
}

/* The strict TL0 check holds the frames above a TL0 frame until it has the target layers, but the target
   is learnt at a TL0 frame's marker, which an intra frame that misses an upper-layer packet has not
   reached (the first has no target yet, one that brings a layer back a smaller one). Decoded over it,
   the frames above would show it short and leave its missing layers inactive: their packets, when they
   come back, would be refused and the next TL0 frame would ask for an intra frame. So the frames above
   an intra frame wait for its marker, or for as many layers as are decoded when the stream has more. */
static ZelBool MayDispatch_(ZelVideoDecoderPlugIn* b, const ZelVideoDecoderCacheEntry* e)
{
    ZelVp9SvcDecoderPlugIn* d = Decoder_(b);
    const int32_t decodable = ZelVideoDecoderGetLayerCount(b, 0);
    if (!d->tl0Intra || d->tl0Ended || e->intra || e->tid == 0 || (int32_t)(e->timestamp - b->tl0Timestamp) <= 0 ||
        (decodable > 0 && b->tl0Completed >= (uint32_t)decodable))
        return ZEL_TRUE;
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "Not decoding %c%c packet seq %d ts %lu from source %u: intra frame ts %lu has completed %d layers, not "
         "yet its last.",
         ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber,
         (unsigned long)e->timestamp, b->sourceId, (unsigned long)b->tl0Timestamp, (int)b->tl0Completed);
    return ZEL_FALSE;
}

/* The layers' sizes and q indices as the core decoded them; the top layer's render size against its frame
   size is the pixel aspect ratio. */
static void ShownPicture_(ZelVp9SvcDecoderPlugIn* d, const ZelDecodedImageInfo* info, uint32_t active,
                          ZelVideoDecoderShownPicture* shown)
{
    memset(shown, 0, sizeof *shown);
    shown->layers = active < ZEL_VIDEO_DECODER_SHOWN_LAYERS ? active : ZEL_VIDEO_DECODER_SHOWN_LAYERS;
    for (uint32_t i = 0; i < shown->layers; ++i)
    {
        shown->width[i] = shown->codedWidth[i] = ZelVp9DecoderGetSLyrWidth(d->core, i);
        shown->height[i] = shown->codedHeight[i] = ZelVp9DecoderGetSLyrHeight(d->core, i);
        shown->qp[i] = ZelDecodedImageInfoGetQp(info, i);
    }
    const uint32_t top = active - 1;
    const uint64_t w = ZelVp9DecoderGetSLyrWidth(d->core, top), h = ZelVp9DecoderGetSLyrHeight(d->core, top);
    const uint64_t rw = ZelVp9DecoderGetSLyrDisplayWidth(d->core, top);
    const uint64_t rh = ZelVp9DecoderGetSLyrDisplayHeight(d->core, top);
    if (w == 0 || h == 0 || rw == 0 || rh == 0)
        return;
    /* 16-bit sizes: the products fit, and so do they reduced */
    const uint32_t pw = uint32_t(rw * h), ph = uint32_t(w * rh), g = std::gcd(pw, ph);
    shown->pixelWidth = pw / g;
    shown->pixelHeight = ph / g;
}

static void DisplayOrResetCurrentFrame(ZelVp9SvcDecoderPlugIn* d)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    if (!b->frameInProgress)
        return;
    if (b->frameCompleted == 0)
    {
        ZelVp9DecoderFrameReset(d->core);
        LOG_(ZEL_LOGLEVEL_DEBUG, "Discarding level %c frame from source %u with timestamp %lu: no complete layers.",
             b->frameIntra ? 'I' : (char)('0' + b->frameTemporalLevel), b->sourceId, (unsigned long)b->frameTimestamp);
    }
    else
    {
        const uint32_t active = b->activeLayers != 0 ? b->activeLayers : b->frameCompleted;
        const uint32_t top = (active < b->maxSpatialLayers ? active : b->maxSpatialLayers) - 1;
        for (;;)
        {
            ZelVideoFrame frame;
            ZelVideoFrameConstructDefault(&frame, b->allocator);
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstructDefault(&info);
            uint8_t more = 0;
            const ZelVp9CodecResult r = ZelVp9DecoderGetVideoFrame(d->core, top, &frame, &info, &more);
            if (r != 0)
            {
                LOG_(ZEL_LOGLEVEL_INFO,
                     "Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp %lu: %s "
                     "(Err #%d)",
                     (int)top, (int)b->frameTemporalLevel, b->frameIntra ? " (I)" : "", b->sourceId,
                     (unsigned long)b->frameTimestamp, ZelVp9CodecErrorToString(r), (int)r);
                ZelDecodedImageInfoDestruct(&info);
                ZelVideoFrameDestruct(&frame);
                break;
            }
            const bool interpolated = ZelDecodedImageInfoGetInterpolated(&info);
            const bool concealed = active > b->frameCompleted;
            ZelSvcDecoderCheckDecodedImage(b, ZelLogCategoryCacheGet(&gCategories_[1]), &info, b->frameCompleted, active);
            int64_t rate = 0;
            if (ZelVideoDecoderDisplayCurrentFrame(b, &info, ZelVideoPlugInNow(), &rate))
            {
                ZelVideoDecoderShownPicture shown;
                ShownPicture_(d, &info, active, &shown);
                /* the q index on the quantiser scale the quality steps are given in */
                const int32_t q = ZelDecodedImageInfoGetQp(&info, top);
                ZelVideoDecoderDisplayVideoFrame(
                    b, &frame, ZelDecodedImageInfoGetTimestamp(&info), active,
                    b->tl0Layers != 0 ? b->tl0Layers : active, b->frameTemporalLevel,
                    int32_t(ZelVideoCodecQpToQuality(((q + 3) * 3276) >> 14)),
                    interpolated ? ZEL_TRUE : ZEL_FALSE, concealed ? ZEL_TRUE : ZEL_FALSE, rate, &shown);
            }
            else
                ZelVideoDecoderCountNotDisplayed(b, interpolated ? ZEL_TRUE : ZEL_FALSE);
            ZelDecodedImageInfoDestruct(&info);
            ZelVideoFrameDestruct(&frame);
            if (!more)
                break;
        }
    }
    b->frameInProgress = 0;
    b->frameCompleted = 0;
}

/* A decoded layer frame: the decoder's progress and layer state follow it, and a frame that ends
   is shown. */
static void HandleDecodeSuccess(ZelVp9SvcDecoderPlugIn* d, const ZelSvcDecoderUnit* unit,
                                const ZelDataBuffer* assembly, uint8_t sid, bool marker,
                                const PositionInfo_& position, uint32_t decoded, char layer, char level)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    LOG_(ZEL_LOGLEVEL_INFO,
         "Decode %c%c source %u length %lu RTP seq %u timestamp %lu succeeded: layer %d complete.", layer,
         level, b->sourceId, (unsigned long)assembly->size, (unsigned)unit->first,
         (unsigned long)unit->timestamp, (int)sid);
    if (!b->lastProcessedSet || (int16_t)(uint16_t)(unit->last - b->lastProcessed) > 0)
    {
        b->lastProcessed = unit->last;
        b->lastProcessedSet = 1;
    }
    b->somethingDecoded = 1;
    if (unit->tid == 0 && marker)
        d->tl0Ended = true;
    if (position.pictureId != 65535)
        MarkDecoded_(d, sid < SPATIAL_ ? sid : SPATIAL_ - 1, position.pictureId, position.modulus,
                     unit->intra);
    bool stale = unit->late ? b->tl0Completed > decoded : decoded < b->frameCompleted;
    if (stale)
        LOG_(ZEL_LOGLEVEL_DEBUG, "Skipping state update following decoding for %s frame of source %u.",
             unit->late ? "late" : "current", b->sourceId);
    else
    {
        if (!unit->late)
        {
            b->frameCompleted = decoded;
            b->frameInProgress = 1;
            b->neededTemporalLayer = ZEL_VIDEO_DECODER_NEED_ANY;
        }
        if (unit->tid == 0)
        {
            b->tl0Completed = decoded;
            if (unit->indexInfo && sid < ZEL_VIDEO_DECODER_MAX_SPATIAL)
            {
                b->tl0Index[sid] = unit->tl0PicIdx;
                b->tl0IdrPicId[sid] = unit->idrPicId;
                b->tl0Known[sid] = 1;
            }
        }
        if (unit->intra && decoded > b->activeLayers)
            b->activeLayers = (uint8_t)decoded;
        if (marker && !unit->late)
        {
            if (unit->tid == 0 || b->activeLayers == 0)
                b->activeLayers = b->targetLayers = (uint8_t)b->frameCompleted;
            DisplayOrResetCurrentFrame(d);
            ZelSvcDecoderWakeupDispatcher(b);
        }
    }
}

/* A failed layer frame: the needed level is lowered, or an intra frame requested. */
static void HandleDecodeFailure(ZelVp9SvcDecoderPlugIn* d, const ZelSvcDecoderUnit* unit, uint32_t length,
                                ZelVp9CodecResult r, char layer, char level)
{
    ZelVideoDecoderPlugIn* b = &d->base;
    LOG_(ZEL_LOGLEVEL_ERROR, "Decode %c%c source %u length %lu RTP seq %u ts %lu failed: %s (Err #%d).",
         layer, level, b->sourceId, (unsigned long)length, (unsigned)unit->first,
         (unsigned long)unit->timestamp, ZelVp9CodecErrorToString(r), (int)r);
    ZelVideoDecoderNeedLowerLevel(b, unit->intra, unit->tid, unit->timestamp,
                                  ZelLogCategoryCacheGet(&gCategories_[1]), ZEL_FALSE);
}

static void DefragmentAndDecode_(ZelVideoDecoderPlugIn* b, const ZelSvcDecoderUnit* unit)
{
    ZelVp9SvcDecoderPlugIn* d = Decoder_(b);
    ZelVideoDecoderCacheEntry* first = ZelVideoDecoderGetEntry(b, unit->first);
    const uint8_t sid = first->did;
    const PositionInfo_ position = d->positions[unit->first % ZEL_VIDEO_DECODER_CACHE_SIZE];
    ZelDataBuffer assembly = {};
    if (ZelDataBufferConstruct(&assembly, unit->size > 0 ? unit->size : 1, b->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct assembly buffer for VP9 RTP packet");
        ZelVideoDecoderMarkPacketRangeDecoded(b, unit->first, unit->last);
        return;
    }
    ZelDataBufferSetSize(&assembly, 0);
    bool whole = true;
    bool marker = false;
    for (uint16_t s = unit->first;; ++s)
    {
        ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(b, s);
        whole = e->valid && e->sequenceNumber == s && e->payload.size >= e->headerLength;
        if (!whole)
            break;
        const uint32_t n = e->payload.size - e->headerLength;
        if (assembly.size + n > unit->size)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is >= %lu bytes: too big for reassembly "
                 "buffer with size %lu.",
                 (int)unit->first, (int)unit->last, (unsigned long)unit->timestamp, b->sourceId,
                 (unsigned long)(assembly.size + n), (unsigned long)unit->size);
            whole = false;
            break;
        }
        memcpy(assembly.data + assembly.size, e->payload.data + e->headerLength, n);
        ZelDataBufferSetSize(&assembly, assembly.size + n);
        marker = e->marker;
        if (s == unit->last)
            break;
    }
    const char layer = 'S';
    const char level = unit->intra ? 'I' : (char)('0' + unit->tid);
    if (whole)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Decoding assembled %c%c frame unit (len %lu) in RTP packets %d - %d ts %lu from source %u.",
             layer, level, (unsigned long)assembly.size, (int)unit->first, (int)unit->last,
             (unsigned long)unit->timestamp, b->sourceId);
        if (b->frameInProgress && !unit->late && unit->timestamp != b->frameTimestamp)
            DisplayOrResetCurrentFrame(d);
        if (!unit->late)
        {
            if (unit->timestamp != b->frameTimestamp)
                b->frameCompleted = 0;
            b->frameTimestamp = unit->timestamp;
            if (sid == 0)
                b->frameIntra = unit->intra;
            b->frameTemporalLevel = unit->tid;
        }
        if (unit->tid == 0)
        {
            if (unit->timestamp != b->tl0Timestamp)
            {
                b->tl0Completed = 0;
                d->tl0Ended = false;
            }
            b->tl0Timestamp = unit->timestamp;
            if (sid == 0)
                d->tl0Intra = unit->intra != 0;
        }
        uint32_t decoded = 0;
        ZelMutexUnlock(&b->lock);
        const ZelVp9CodecResult r = ZelVp9DecoderDecode(d->core, &assembly, unit->timestamp, unit->tid, sid, 0, &decoded);
        ZelMutexLock(&b->lock);
        if (r == 0)
            HandleDecodeSuccess(d, unit, &assembly, sid, marker, position, decoded, layer, level);
        else
            HandleDecodeFailure(d, unit, assembly.size, r, layer, level);
    }
    ZelDataBufferDestruct(&assembly);
    ZelVideoDecoderMarkPacketRangeDecoded(b, unit->first, unit->last);
    /* Packets that waited for this unit get their pass even when no newer packet comes to start one. */
    if (!unit->late && (int16_t)(uint16_t)(b->latestSequenceNumber - unit->last) > 0)
        ZelSvcDecoderWakeupDispatcher(b);
}

static const ZelSvcDecoderSteps kSteps_ = {
    Classify_,  7,    ZEL_FALSE, IsIntraPacket_, CheckFragmentation_, MayDispatch_, DefragmentAndDecode_,
    ResetCore_, NULL, ZEL_TRUE,  Cached_,        BeforeDispatch_,     ZEL_FALSE,    0,
    ZEL_TRUE,   NULL, 0};

/* ---- slots ---- */

static void Destruct_(ZelMediaDecoder* decoder);

static ZelMediaDecoder* Construct_(void* host, const ZelSharedPtr* media, void* receiver, void* context,
                                   ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelVp9SvcDecoderPlugIn));
    if (memory == NULL)
        return NULL;
    memset(memory, 0, sizeof(ZelVp9SvcDecoderPlugIn));
    ZelVp9SvcDecoderPlugIn* d = new (memory) ZelVp9SvcDecoderPlugIn;
    if (ZelVideoDecoderConstruct(&d->base, host, media, receiver, ZelVp9SvcDecoderPlugInGetOps(), context,
                                 allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelVp9SvcDecoderPlugIn));
        return NULL;
    }
    ZelVideoDecoderPlugIn* b = &d->base;
    b->settings = &gSettings_;
    b->steps = &kSteps_;
    b->temporalLevels = ZEL_VIDEO_DECODER_TEMPORAL_LEVELS;
    for (uint32_t t = 0; t < ZEL_VIDEO_DECODER_TEMPORAL_LEVELS; ++t)
    {
        b->layerCount[t] = SPATIAL_;
        for (uint32_t s = 0; s < SPATIAL_; ++s)
            b->layers[t][s] = {(uint8_t)s, 0};
    }
    b->tl0Layers = SPATIAL_;
    ZelVp9DecCfgConstruct(&d->config);
    ZelVp9DecCfgSetMaxSLyrs(&d->config, b->maxSpatialLayers < SPATIAL_ ? b->maxSpatialLayers : SPATIAL_);
    ZelVp9DecCfgSetMaxThreads(&d->config, 16);
    void* pool = receiver != NULL ? ZelMediaDecoderHostGetThreadPool(&b->head) : NULL;
    d->core = static_cast<ZelVp9Decoder*>(ZelAllocatorAllocate(allocator, sizeof(ZelVp9Decoder)));
    if (d->core != NULL)
    {
        memset(static_cast<void*>(d->core), 0, sizeof(ZelVp9Decoder));
        d->coreBuilt = ZelVp9DecoderConstruct(d->core, &d->config, static_cast<ZelThreadPool*>(pool), allocator) != NULL;
    }
    d->trackerBuilt = d->coreBuilt && ZelVp9PacketTrackerConstruct(&d->tracker, 1024, PacketNeeded_,
                                                                    PacketNotNeeded_, b, allocator) != NULL;
    if (!d->trackerBuilt)
    {
        Destruct_(&b->head);
        return NULL;
    }
    for (PositionInfo_& p : d->positions)
        p.ss = NO_SS_;
    return &b->head;
}

static void Destruct_(ZelMediaDecoder* decoder)
{
    ZelVp9SvcDecoderPlugIn* d = reinterpret_cast<ZelVp9SvcDecoderPlugIn*>(decoder);
    ZelAllocator* allocator = d->base.allocator;
    if (d->trackerBuilt)
    {
        ZelMutexLock(&d->base.lock);
        ZelVp9PacketTrackerDestruct(&d->tracker);
        ZelMutexUnlock(&d->base.lock);
    }
    ZelVideoDecoderDestruct(&d->base);
    if (d->core != NULL)
    {
        if (d->coreBuilt)
            ZelVp9DecoderDestruct(d->core);
        ZelAllocatorDeallocate(allocator, d->core, sizeof(ZelVp9Decoder));
    }
    ZelVp9DecCfgDestruct(&d->config);
    d->~ZelVp9SvcDecoderPlugIn();
    ZelAllocatorDeallocate(allocator, d, sizeof(ZelVp9SvcDecoderPlugIn));
}

static ZelBool ZelVp9SvcDecoderPlugInDecode(ZelMediaDecoder* decoder, const ZelRtpHeader* header,
                                            const ZelSharedPtr* frame)
{
    ZelVp9SvcDecoderPlugIn* d = reinterpret_cast<ZelVp9SvcDecoderPlugIn*>(decoder);
    ZelVideoDecoderPlugIn* b = &d->base;
    const uint8_t* bytes = NULL;
    uint32_t size = 0;
    if (!ZelAudioPlugInGetPacket(frame, &bytes, &size))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Media payload missing packet payload");
        return ZEL_FALSE;
    }
    /* The bit reader reads a few bytes ahead: it needs a buffer of its own kind behind the bytes. */
    ZelDataBuffer copy = {};
    if (ZelDataBufferConstruct(&copy, size, b->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error copying media payload");
        return ZEL_FALSE;
    }
    ZelDataBufferSetSize(&copy, 0);
    if (size != 0)
        ZelDataBufferWriteBytes(&copy, bytes, size);
    ZelVp9PayloadDescriptor desc;
    const bool parsed = ParseDescriptor_(copy.data, copy.size, &desc);
    ZelDataBufferDestruct(&copy);
    if (!parsed)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "The packet seems to be NOT valid; parsing failed");
        return ZEL_FALSE;
    }
    bool known = false;
    if (!desc.L || (desc.F && !desc.I))
        NACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                  "Not tracking VP9 packet rtpSeq %d received for source %u: required running indices are not set.",
                  (int)header->sequenceNumber, b->sourceId);
    else
    {
        NACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Tracking VP9 packet rtpSeq %d received for source %u: t %d, d %d, pid %d, tl0 %d%s%s%s",
                  (int)header->sequenceNumber, b->sourceId, (int)desc.TID, (int)desc.SID, (int)desc.pictureId,
                  (int)desc.TL0PICIDX, desc.B ? ", frame S" : "", desc.E ? ", frame E" : "",
                  header->marker ? ", pic E" : "");
        ZelBool duplicate = ZEL_FALSE;
        ZelMutexLock(&b->lock);
        const ZelBool consistent =
            ZelVp9PacketTrackerPacketReceived(&d->tracker, header->sequenceNumber, header->marker, &desc, &duplicate);
        ZelMutexUnlock(&b->lock);
        known = duplicate;
        if (!consistent)
        {
            NACK_LOG_(ZEL_LOGLEVEL_INFO,
                      "Tracker reported inconsistency while tracking VP9 packet rtpSeq %d received for source %u.  "
                      "Requesting Intra.",
                      (int)header->sequenceNumber, b->sourceId);
            ZelVideoDecoderSendFir(b);
        }
    }
    if (b->receiver != NULL)
        ZelMediaDecoderHostAddToCounter(decoder, desc.L && desc.SID < 3 ? desc.SID : 0, size);
    if (known)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
             (unsigned)header->sequenceNumber, (unsigned long)header->timestamp, b->sourceId);
        return ZEL_TRUE;
    }
    return ZelSvcDecoderProcessPacket(b, header, bytes, size);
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

static const ZelMediaDecoderOps kOps_ = {Construct_,  Destruct_,          ZelVp9SvcDecoderPlugInDecode,
                                         ReservedA_,  ReservedB_,         GetDecodeCapacity_,
                                         GetNackWindowSize_};

const ZelMediaDecoderOps* ZelVp9SvcDecoderPlugInGetOps(void)
{
    return &kOps_;
}
