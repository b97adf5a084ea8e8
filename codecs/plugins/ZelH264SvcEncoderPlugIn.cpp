/*
 * Turns raw video frames into H.264 packets, as plain AVC or as layered SVC, by driving an encoder
 * core and packing the NAL units it hands back. A frame enters through SendFrame_, is queued for
 * the encoding thread or encoded on the caller's, and reaches EncodeSample, which fits the
 * configuration to it and runs the core. The core's slice jobs ask GetBuffer_ for empty units and
 * return filled ones to Deliver_Nal_, from which ProcessSlice groups them and SendPacket_ builds
 * what Deliver_ gives to the host. Setters change the core's configuration and copy back what it
 * accepted. The core's lock must be taken before the plug-in's.
 */
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "Zel/Video/Common/ZelVideoEncoderSettings.h"

#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Video/Common/ZelRezeDecision.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecoderModule.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderSei.h"
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"

#include <new>
#include <string.h>
#include <strings.h>

// The position is the key: LOG_ and the getters below index this table, 0 for the encoder, 1 for
// the decoder and 2 for the decoder's NACK messages. A new category goes at the end.
static ZelLogCategoryCache gCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelH264SvcEncoderPlugIn", "Plug-in for encoding H.264 SVC video"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelH264SvcDecoderPlugIn", "Plug-in for decoding H.264 SVC video"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelH264SvcDecoderPlugInNack",
                                "NACK messages send by the plug-in for decoding H.264 SVC video"),
};

#define LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[0]), __VA_ARGS__)

// Looks each category up once at start-up, so that one that cannot be registered (a negative id)
// is reported to the module table as a failed start instead of surfacing at the first log call.
static ZelBool RegisterCategories_(void)
{
    for (ZelLogCategoryCache& c : gCategories_)
        if (ZelLogCategoryCacheGet(&c) < 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// The base and OS modules stand before the codec modules, and the log categories come last.
// Registering categories leaves nothing to undo, hence the NULL in that row.
static const ZelModuleTableEntry kModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelH264EncoderModuleInitialize, ZelH264EncoderModuleUninitialize},
    /* The decoder plug-in's core has no other start-up. */
    {ZelH264DecoderModuleInitialize, ZelH264DecoderModuleUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelH264PayloadModuleInitialize, ZelH264PayloadModuleUninitialize},
    {ZelVideoPlugInModuleInitialize, ZelVideoPlugInModuleUninitialize},
    {RegisterCategories_, NULL},
};
// Both table calls below work on this one counter, so starts and stops must go on passing the same
// table and the same variable.
static int32_t gModuleCounter_ = 0;

ZelBool ZelH264SvcPlugInsInitialize(void)
{
    return ZelModuleTableInitialize(kModuleTable_, sizeof kModuleTable_ / sizeof kModuleTable_[0], &gModuleCounter_);
}

void ZelH264SvcPlugInsUninitialize(void)
{
    ZelModuleTableUninitialize(kModuleTable_, sizeof kModuleTable_ / sizeof kModuleTable_[0], &gModuleCounter_);
}

// A second name for the same start. As both pairs share one counter, a start through either can be
// matched by a stop through the other.
ZelBool ZelH264SvcPlugInModuleInitialize(void)
{
    return ZelH264SvcPlugInsInitialize();
}

void ZelH264SvcPlugInModuleUninitialize(void)
{
    ZelH264SvcPlugInsUninitialize();
}

int ZelH264SvcEncoderPlugInGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[0]);
}

int ZelH264SvcDecoderPlugInGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[1]);
}

int ZelH264SvcDecoderPlugInNackGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[2]);
}

#define MAX_JOBS_ ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS
// The size of the per-layer arrays here. ProcessSlice drops units of a layer at or above it, and
// the loops over the core's layers stop at it, so a core with more layers cannot index past the
// arrays.
#define MAX_LAYERS_ 6
#define MODE_AVC_ 2

// The base must stay the first member, and its head the first in it: Encoder_ casts a
// ZelMediaEncoder pointer straight to this type, and Construct_ returns the address of that head.
// The options last as long as the encoder. The frame copies of them are taken by EncodeSample
// before the core runs, and the callbacks read only those.
typedef struct ZelH264SvcEncoderPlugIn
{
    ZelVideoEncoderPlugIn base;
    ZelH264Encoder* core;
    // Set only when the core's constructor succeeded. Destruct_ merely frees the memory of a core
    // that was allocated but not built, and LockBoth_ leaves out its lock.
    ZelBool coreBuilt;
    // The packetizer reaches the codec through this table, with coreContext as the first argument.
    // Normally they are kCoreOps_ and core; ZelH264SvcEncoderPlugInSetCore exchanges the two
    // together.
    const ZelH264SvcEncoderCoreOps* coreOps;
    void* coreContext;
    // The configuration the core last reported, not the one last asked for. It is replaced under
    // the base's lock, so a reader either holds that lock or takes a counted reference through
    // HoldConfig_.
    ZelSharedPtr config;
    uint32_t mode; /* 2 AVC, 0 SVC */
    uint32_t bitRatePercentage; /* of the preferred rate's model; 0 unless set */
    ZelBool hysteresisReset;    /* a new configuration restarts REZE's hysteresis */
    ZelDataBuffer scalabilitySei;
    ZelDataBuffer userDataSei;
    /* packetizer options */
    uint8_t protectLayer[3];
    uint8_t aggregation;
    uint8_t sendUserDataSei;
    uint8_t sendSeisInAvc;
    // Layers whose units go out as they arrive, without waiting for the slice jobs before theirs.
    // Construct_ sets {0, 1, 1, 0, 0, 0}, that is layers 1 and 2.
    uint8_t sendAtOnce[MAX_LAYERS_];
    /* frame state */
    uint8_t frameAggregation;
    uint8_t frameSendAtOnce[MAX_LAYERS_];
    // 0 sends each NAL unit in a packet of its own, and other values let several share a STAP-A.
    // Only 1 also lets units wait for later ones.
    int32_t frameMode; /* packetization mode of the frame */
    // Taken from the last unit processed; the frame's statistics are reported under it.
    uint32_t frameTemporalId;
} ZelH264SvcEncoderPlugIn;

static ZelH264SvcEncoderPlugIn* Encoder_(ZelMediaEncoder* e)
{
    return reinterpret_cast<ZelH264SvcEncoderPlugIn*>(e);
}

/* ---- the codec behind the packetizer ---- */

static ZelH264Encoder* Core_(void* core)
{
    return static_cast<ZelH264Encoder*>(core);
}

static int32_t CoreEncode_(void* core, int32_t requests[6], const ZelVideoFrame* frame, ZelH264SvcCoreGetBuffer get,
                           ZelH264SvcCoreDeliver deliver, void* userData)
{
    const int32_t hints[6] = {};
    return ZelH264EncoderEncodeFromVideoFrame(Core_(core), requests, frame, get, deliver, userData, hints);
}

static uint32_t CoreLayerCount_(void* core)
{
    return Core_(core)->numSqLyrs;
}

// The number of jobs that must end before a layer is complete: the smaller of its slices and the
// frame's threads. Four slices on two threads give 2, four slices on eight threads give 4. A layer
// that is missing or out of range gives 1, and the result is never 0, so ProcessSlice can compare
// its count of finished jobs with it directly.
static uint32_t CoreSliceJobCount_(void* core, uint32_t layer)
{
    ZelH264Encoder* e = Core_(core);
    if (layer >= ZEL_H264ENC_MAX_SQ_LAYERS || e->sqLyr[layer] == NULL)
        return 1;
    const uint32_t n = e->sqLyr[layer]->numSlices < e->numThreadsAtFrame ? e->sqLyr[layer]->numSlices
                                                                           : e->numThreadsAtFrame;
    return n == 0 ? 1 : n;
}

static uint32_t CoreJobLayer_(void* core, uint32_t job)
{
    return ZelH264EncoderGetThreadLayerIndex(Core_(core), job);
}

static ZelBool CoreJobDone_(void* core, uint32_t job)
{
    /* The slice task marks itself complete once its last macroblock is in the unit it delivers. */
    ZelH264Encoder* e = Core_(core);
    return job < ZEL_H264ENC_MAX_THREADS && e->threadData[job].complete ? ZEL_TRUE : ZEL_FALSE;
}

static void CoreLayerInfo_(void* core, uint32_t layer, ZelH264SvcLayerInfo* info)
{
    ZelH264Encoder* e = Core_(core);
    info->temporalId = ZelH264EncoderGetSqLyrTemporalId(e, layer);
    info->dependencyId = ZelH264EncoderGetSqLyrDependencyId(e, layer);
    info->qualityId = ZelH264EncoderGetSqLyrQualityId(e, layer);
    // Intra means IDR here. The flag decides whether parameter sets and SEI units are sent and
    // whether packets count as key frame packets, so a picture that is not IDR gets none of this.
    info->intra = ZelH264EncoderGetSqLyrIsIdr(e, layer) ? ZEL_TRUE : ZEL_FALSE;
    info->tl0PicIdx = ZelH264EncoderGetSqLyrTl0DepRepIdx(e, layer);
    info->idrPicId = ZelH264EncoderGetSqLyrIdrPicId(e, layer);
    info->qp = ZelH264EncoderGetSqLyrQp(e, layer);
}

static int32_t CorePrefix_(void* core, ZelDataBuffer* out)
{
    return ZelH264EncoderWritePrefixNal(Core_(core), out);
}

// Lists the SPS first and then the PPSs that are not empty, at most max entries. With the 7 that
// callers pass, that is one SPS and up to six PPSs. Without an SPS the answer is 0, even if a PPS
// exists. The entries point into the core's own buffers, so they must be used before the core can
// change them.
static uint32_t CoreParameterSets_(void* core, uint32_t layer, const ZelDataBuffer** units, uint32_t max)
{
    ZelH264Encoder* e = Core_(core);
    if (layer >= e->numSqLyrs || max == 0 || e->spsBuf[layer].size == 0)
        return 0;
    uint32_t n = 0;
    units[n++] = &e->spsBuf[layer];
    for (uint32_t k = 0; k < e->numPpsOfLyr[layer] && n < max; ++k)
        if (e->ppsBuf[layer][k].size != 0)
            units[n++] = &e->ppsBuf[layer][k];
    return n;
}

static int32_t CoreSei_(void* core, uint32_t payloadType, ZelDataBuffer* out)
{
    return ZelH264EncoderWriteSeiNal(Core_(core), payloadType, out);
}

static int32_t CoreSetGdCallback_(void* core, void (*callback)(int32_t*, void*), void* userData)
{
    return ZelH264EncoderSetGdCallback(Core_(core), callback, userData);
}

// Filled by position, so the entries must keep the order of the fields of
// ZelH264SvcEncoderCoreOps.
static const ZelH264SvcEncoderCoreOps kCoreOps_ = {
    CoreEncode_,    CoreLayerCount_, CoreSliceJobCount_, CoreJobLayer_, CoreJobDone_,
    CoreLayerInfo_, CorePrefix_,     CoreParameterSets_, CoreSei_,      CoreSetGdCallback_};

/* ---- packetizer ---- */

static const char* SeiName_(uint32_t type)
{
    // Used for log text only. Callers pass just 24 or 5, the H.264 payload types of these two
    // messages.
    return type == 24 ? "Scalability" : "User Data Unregistered";
}

/* The SEI buffers are emptied per frame and filled from the core when first needed. */
static bool FetchSei_(ZelH264SvcEncoderPlugIn* e, uint32_t type, ZelDataBuffer* buffer, uint32_t capacity)
{
    // A size other than 0 means the unit was already fetched for this frame. EncodeSample sets
    // both sizes back to 0 before the core runs, which makes the next intra frame fetch anew.
    if (buffer->size != 0)
        return true;
    if (buffer->data == NULL && ZelDataBufferConstruct(buffer, capacity, e->base.allocator) == NULL)
        return false;
    ZelDataBufferSetSize(buffer, 0);
    const int32_t r = e->coreOps->WriteSei(e->coreContext, type, buffer);
    if (r != 0 || buffer->size == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error getting %s SEI: %s (Err #%d)", SeiName_(type),
             ZelH264CodecErrorToString((uint32_t)r), (int)r);
        // A failed write may have left bytes behind. At size 0 they are not taken for a fetched
        // unit, and a later call in the same frame tries again.
        ZelDataBufferSetSize(buffer, 0);
        return false;
    }
    return true;
}

/* The SEI units that follow an intra frame's parameter sets: the scalability information and, when
   asked for, the codec's user data; a fetch that fails leaves out its unit and the one after it. */
static uint32_t AddSeis(ZelH264SvcEncoderPlugIn* e, const ZelDataBuffer** seis)
{
    // Construct_ leaves sendSeisInAvc at 0, so by default an AVC stream carries neither unit.
    if (e->mode == MODE_AVC_ && !e->sendSeisInAvc)
        return 0;
    if (!FetchSei_(e, 24, &e->scalabilitySei, 1024))
        return 0;
    seis[0] = &e->scalabilitySei;
    if (!e->sendUserDataSei || !FetchSei_(e, 5, &e->userDataSei, 256))
        return 1;
    seis[1] = &e->userDataSei;
    return 2;
}

// Counts the bytes that parameter sets and SEI units take in the first packet of an intra frame,
// each with the 2-byte length that a STAP-A puts before it. An SPS of 20 bytes, a PPS of 6 and an
// SEI of 40 make 22 + 8 + 42 = 72. In mode 0 each unit has its own packet and takes no room from
// the slices. The units counted here must match those SendPacket_ adds, or the budgets in
// GetBuffer_ and ProcessSlice no longer hold.
static uint32_t GetIntraExtraPacketOverhead(ZelH264SvcEncoderPlugIn* e)
{
    if (e->frameMode == 0)
        return 0;
    uint32_t bytes = 0;
    const uint32_t layers = e->coreOps->GetLayerCount(e->coreContext);
    for (uint32_t l = 0; l < layers && l < MAX_LAYERS_; ++l)
    {
        const ZelDataBuffer* units[7];
        const uint32_t n = e->coreOps->GetParameterSets(e->coreContext, l, units, 7);
        for (uint32_t k = 0; k < n; ++k)
            bytes += units[k]->size + 2;
    }
    const ZelDataBuffer* seis[2];
    for (uint32_t k = 0, n = AddSeis(e, seis); k < n; ++k)
        bytes += seis[k]->size + 2;
    return bytes;
}

// Where a packet stands in its frame. ProcessSlice fills one for each unit and clears the two
// first flags if waiting units went out ahead of it. The marker ends the whole frame, so it is set
// only together with endOfLayer, on the top layer.
typedef struct PacketState_
{
    uint32_t layer;
    ZelH264SvcLayerInfo info;
    ZelBool firstOfLayer;
    ZelBool firstOfFrame;
    ZelBool endOfLayer;
    ZelBool marker;
} PacketState_;

// Describes one packet to the host and hands it over. The resolution change and the timestamp
// increment travel with the first packet delivered after they were set and are then cleared, so
// the other packets of a frame carry an increment of 0 and share its timestamp.
static void Deliver_(ZelH264SvcEncoderPlugIn* e, const ZelDataBuffer* packet, const PacketState_* s, bool marker,
                     bool endOfLayer, bool keyFrameStart, bool keyFrame)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelEncodedFrameInfo info = {};
    info.timestampIncrement = b->timestampIncrement;
    info.marker = marker ? 1 : 0;
    // Protection needs the layer's switch, which exists for layers 0 to 2, and a temporal layer of
    // 0 or 1. Construct_ switches on layer 0 alone. The group closes with the layer's last packet.
    info.fecProtect = s->layer < 3 && e->protectLayer[s->layer] && s->info.temporalId <= 1;
    info.fecGroupEnd = info.fecProtect && endOfLayer;
    info.captureTime = b->lastTimestamp;
    // ProcessSlice sets frameType to 3 for intra, 1 for temporal layer 0 and 0 above it, so only
    // SVC packets of the first two kinds are marked for the cache.
    info.cachePacket = e->mode != MODE_AVC_ && e->base.frameType != 0;
    info.keyFrame = keyFrame ? 1 : 0;
    info.keyFrameStart = keyFrameStart ? 1 : 0;
    info.protectionClass = ZelVideoEncoderPlugInGetProtectionClass(s->layer, s->info.temporalId);
    info.priority =
        keyFrameStart ? 0 : ZelVideoEncoderPlugInGetPriority(b->sourceType, s->layer, s->info.temporalId);
    const int32_t sent = ZelMediaEncoderHostDeliverFrame(&b->head, packet, &info, b->context, b->resolutionChanged);
    b->resolutionChanged = ZEL_FALSE;
    b->timestampIncrement = 0;
    /* a failed send reports below 0: nothing went out */
    b->deliveredBytes += (uint32_t)(sent > 0 ? sent : 0);
}

/* The units of one packet, in order: PACSI (SVC), parameter sets and SEIs (intra frame start), then
   the caller's. */
static void SendPacket_(ZelH264SvcEncoderPlugIn* e, const PacketState_* s, const ZelDataBuffer* pacsiSource,
                        const ZelVector<ZelDataBuffer>* units)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelVector<ZelDataBuffer> list;
    ZelVectorConstructDefault(&list, b->allocator);
    ZelDataBuffer pacsiUnit = {};
    if (e->mode != MODE_AVC_)
    {
        ZelH264Pacsi pacsi;
        ZelH264PacsiConstruct(&pacsi, b->allocator);
        // The PACSI copies its SVC header fields from the packet's first coded unit, a prefix NAL
        // unit or an enhancement slice. That header is 4 bytes long, one for the NAL unit and
        // three of extension; a shorter source leaves the constructed defaults. The type must be
        // set to 30 after parsing, as parsing brings in the source's own type.
        if (pacsiSource != NULL && pacsiSource->size >= 4)
            ZelH264SvcNalHeaderParse(&pacsi.header, pacsiSource);
        pacsi.header.nal_unit_type = 30;
        pacsi.X = 1;
        pacsi.Y = 1;
        pacsi.A = pacsi.C = s->info.intra ? 1 : 0;
        pacsi.P = 0;
        pacsi.S = s->firstOfLayer ? 1 : 0;
        pacsi.E = s->endOfLayer ? 1 : 0;
        // With Y set, these two travel in the unit. A receiver can tell from a gap in TL0PICIDX
        // that a picture of temporal layer 0 was lost.
        pacsi.TL0PICIDX = s->info.tl0PicIdx;
        pacsi.IDRPICID = s->info.idrPicId;
        // If writing fails, the packet still goes out, just without its PACSI.
        if (ZelH264PacsiWrite(&pacsi, &pacsiUnit, b->allocator))
            ZelVectorPushBack(&list, &pacsiUnit);
        ZelH264PacsiDestruct(&pacsi);
    }
    // A decoder cannot read slices before it has their parameter sets, so those of all layers go
    // ahead of the frame's first slice rather than each with its own layer.
    if (s->info.intra && s->firstOfFrame)
    {
        const uint32_t layers = e->coreOps->GetLayerCount(e->coreContext);
        for (uint32_t l = 0; l < layers && l < MAX_LAYERS_; ++l)
        {
            const ZelDataBuffer* sets[7];
            const uint32_t n = e->coreOps->GetParameterSets(e->coreContext, l, sets, 7);
            for (uint32_t k = 0; k < n; ++k)
                ZelVectorPushBack(&list, sets[k]);
        }
        const ZelDataBuffer* seis[2];
        for (uint32_t k = 0, n = AddSeis(e, seis); k < n; ++k)
            ZelVectorPushBack(&list, seis[k]);
    }
    for (const ZelDataBuffer* u = units->begin; u != units->end; ++u)
        if (u->size != 0)
            ZelVectorPushBack(&list, u);

    const size_t count = ZelVectorSize(&list);
    // Each unit becomes a packet, so the flags have to be spread over them. For SPS, PPS and
    // slice, the SPS alone opens the key frame and the slice alone can carry the marker and the
    // end of the layer. Whether a packet counts as key frame data is judged unit by unit, so that
    // units which are neither intra slices nor parameter sets are left out.
    if (e->frameMode == 0)
    {
        for (size_t k = 0; k < count; ++k)
        {
            const bool last = k + 1 == count;
            const bool keyFrame = s->info.intra && ZelH264RtpPacketContainsIntraOrParameterSet(&list.begin[k]);
            Deliver_(e, &list.begin[k], s, last && s->marker, last && s->endOfLayer,
                     k == 0 && s->info.intra && s->firstOfFrame, keyFrame);
        }
    }
    else if (count == 1)
        Deliver_(e, &list.begin[0], s, s->marker, s->endOfLayer, s->info.intra && s->firstOfFrame, s->info.intra);
    else if (count > 1)
    {
        // A STAP-A is built only for two or more units; a single one goes out as it is. If
        // building fails, the error is logged, none of these units is delivered, and the frame
        // goes on.
        ZelDataBuffer packet = {};
        if (ZelH264RtpPacketBuildStapA(&list, &packet, b->allocator))
            Deliver_(e, &packet, s, s->marker, s->endOfLayer, s->info.intra && s->firstOfFrame, s->info.intra);
        else
            LOG_(ZEL_LOGLEVEL_ERROR, "Error building STAP-A packet of %lu NAL units", (unsigned long)count);
        ZelDataBufferDestruct(&packet);
    }
    ZelVectorDestruct(&list);
    ZelDataBufferDestruct(&pacsiUnit);
}

// The list and its byte count must be emptied together, since ProcessSlice checks the count
// against the packet budget before it adds to the list.
static void ClearPending_(ZelH264SvcEncoderPlugIn* e)
{
    ZelVectorClear(&e->base.aggregation);
    e->base.aggregationBytes = 0;
}

// Decides whether a unit waits in the aggregation list or goes out now, and with which flags. The
// caller holds the plug-in's lock, calls in job order except for layers sent at once, and still
// owns the unit afterwards. lastOfJob marks the final unit of a slice job, which is the only kind
// that may wait.
static void ProcessSlice(ZelH264SvcEncoderPlugIn* e, const ZelDataBuffer* unit, uint32_t layer,
                         bool lastOfJob)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    if (layer >= MAX_LAYERS_)
        return;
    PacketState_ s = {};
    s.layer = layer;
    e->coreOps->GetLayerInfo(e->coreContext, layer, &s.info);
    // GetCurrentQuality_ reports from this value, so the quality follows temporal layer 0 and does
    // not move with the pictures above it.
    if (s.info.temporalId == 0)
        b->layerQp[layer] = (int32_t)s.info.qp;
    e->frameTemporalId = s.info.temporalId;
    // The flag is raised only when a packet has gone out. While units are merely gathered, the
    // next one still counts as the first of the layer.
    s.firstOfLayer = !e->base.firstPacketSent[layer];
    bool layerComplete = false;
    if (lastOfJob)
    {
        // A layer is complete when as many jobs have ended as it has slice jobs. With two jobs,
        // the last unit of the first makes 1 of 2, and the last unit of the second makes 2 of 2.
        ++e->base.finishedJobs[layer];
        layerComplete = e->base.finishedJobs[layer] >= e->coreOps->GetSliceJobCount(e->coreContext, layer);
    }
    const uint32_t layers = e->coreOps->GetLayerCount(e->coreContext);
    s.firstOfFrame = s.firstOfLayer && layer == 0;
    // Only the top layer can end the frame: with three layers, the completion of layer 2.
    const bool lastOfFrame = layerComplete && layer + 1 >= layers;
    e->base.frameType = s.info.intra ? 3 : s.info.temporalId == 0 ? 1 : 0;

    ZelDataBuffer prefix = {};
    // Base layer slices are plain AVC units with no place for layer ids, so in SVC a prefix NAL
    // unit ahead of each carries them. Layers with a dependency or quality id above 0 have the ids
    // in their own headers.
    const bool needPrefix = e->mode != MODE_AVC_ && s.info.dependencyId == 0 && s.info.qualityId == 0;
    if (needPrefix)
    {
        if (ZelDataBufferConstruct(&prefix, 64, b->allocator) != NULL)
        {
            ZelDataBufferSetSize(&prefix, 0);
            const int32_t r = e->coreOps->WritePrefix(e->coreContext, &prefix);
            if (r != 0)
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "Error getting prefix NAL unit: %s (Err #%d)",
                     ZelH264CodecErrorToString((uint32_t)r), (int)r);
                // An emptied prefix makes prefixBytes 0, so the slice is still sent, only without
                // its prefix.
                ZelDataBufferSetSize(&prefix, 0);
            }
        }
    }
    // The 2 is the length field in front of each unit of a STAP-A: a prefix of 8 bytes costs 10.
    const uint32_t prefixBytes = needPrefix && prefix.size != 0 ? prefix.size + 2 : 0;

    // For a layer sent at once only the last unit of a job takes part. For other layers a unit
    // from the middle of a job also enters the branch below, not to wait itself but to push out
    // the units that do.
    const bool aggregate =
        e->frameAggregation && e->frameMode == 1 && (lastOfJob || !e->frameSendAtOnce[layer]);
    if (aggregate)
    {
        uint32_t budget = b->maxPacketSize;
        // The packet that opens an intra frame also carries parameter sets and SEI units, so the
        // slices get what these leave over, or 0 if they leave nothing.
        if (s.info.intra && s.firstOfFrame)
        {
            const uint32_t extra = GetIntraExtraPacketOverhead(e);
            budget = extra < budget ? budget - extra : 0;
        }
        // Waiting units go out first when the new one does not end its job or does not fit, which
        // keeps the order of the slices. With a budget of 1200 and 700 bytes waiting, a last unit
        // of 600 makes 1302 and forces them out, while one of 400 makes 1102 and joins them.
        if (ZelVectorSize(&e->base.aggregation) != 0 &&
            !(lastOfJob && b->aggregationBytes + prefixBytes + unit->size + 2 <= budget))
        {
            // The waiting units cannot end the layer, as the current one still follows. They do
            // inherit its first flags, which are then cleared so that neither the parameter sets
            // nor the start of the layer is announced twice.
            PacketState_ g = s;
            g.endOfLayer = ZEL_FALSE;
            g.marker = ZEL_FALSE;
            SendPacket_(e, &g, &e->base.aggregation.begin[0], &e->base.aggregation);
            s.firstOfLayer = ZEL_FALSE;
            s.firstOfFrame = ZEL_FALSE;
            e->base.firstPacketSent[layer] = 1;
            ClearPending_(e);
        }
        // The end of a job that does not complete the layer waits to share a packet with units of
        // the next job. The unit that completes the layer falls through and takes all that is
        // waiting with it, so nothing waits past the end of a layer.
        if (lastOfJob && !layerComplete)
        {
            if (prefixBytes != 0)
            {
                ZelVectorPushBack(&e->base.aggregation, &prefix);
                b->aggregationBytes += prefixBytes;
            }
            ZelVectorPushBack(&e->base.aggregation, unit);
            b->aggregationBytes += unit->size + 2;
            ZelDataBufferDestruct(&prefix);
            return;
        }
    }
    ZelVector<ZelDataBuffer> units;
    ZelVectorConstructDefault(&units, b->allocator);
    // Only the end of a job takes the waiting units along. A unit from the middle of a job goes
    // out with at most its own prefix.
    if (lastOfJob)
        for (const ZelDataBuffer* u = e->base.aggregation.begin; u != e->base.aggregation.end; ++u)
            ZelVectorPushBack(&units, u);
    if (prefixBytes != 0)
        ZelVectorPushBack(&units, &prefix);
    ZelVectorPushBack(&units, unit);
    s.endOfLayer = layerComplete;
    s.marker = lastOfFrame;
    // A base layer slice has no SVC header to copy into the PACSI, so its prefix serves as the
    // source when there is one.
    SendPacket_(e, &s, prefixBytes != 0 ? &prefix : unit, &units);
    if (lastOfJob)
        ClearPending_(e);
    e->base.firstPacketSent[layer] = 1;
    ZelVectorDestruct(&units);
    ZelDataBufferDestruct(&prefix);
}

// The counterpart of GetBuffer_: the contents and the struct came from the plug-in's allocator and
// both go back to it.
static void FreeUnit_(ZelH264SvcEncoderPlugIn* e, ZelDataBuffer* unit)
{
    ZelDataBufferDestruct(unit);
    ZelAllocatorDeallocate(e->base.allocator, unit, sizeof *unit);
}

// Appends a unit that came before its job's turn by moving the list to an array one entry longer.
// The array always has exactly deferredCount entries, and the size given on freeing depends on
// that. The unit belongs to the list only if this returns true; on false nothing has changed and
// the caller still has it.
static bool Defer_(ZelH264SvcEncoderPlugIn* e, uint32_t job, ZelDataBuffer* unit, uint32_t layer, bool last)
{
    const uint32_t n = e->base.deferredCount[job];
    ZelVideoEncoderDeferredNal* grown = static_cast<ZelVideoEncoderDeferredNal*>(
        ZelAllocatorAllocate(e->base.allocator, sizeof(ZelVideoEncoderDeferredNal) * (n + 1)));
    if (grown == NULL)
        return false;
    if (n != 0)
        memcpy(grown, e->base.deferred[job], sizeof(ZelVideoEncoderDeferredNal) * n);
    if (e->base.deferred[job] != NULL)
        ZelAllocatorDeallocate(e->base.allocator, e->base.deferred[job],
                               sizeof(ZelVideoEncoderDeferredNal) * n);
    grown[n] = {unit, layer, (uint8_t)(last ? 1 : 0)};
    e->base.deferred[job] = grown;
    e->base.deferredCount[job] = n + 1;
    // Tells Deliver_Nal_, once the list is played out, whether it may move on to the next job or
    // has to wait for more units of this one.
    e->base.jobFinished[job] = last ? 1 : 0;
    return true;
}

static void DropDeferred_(ZelH264SvcEncoderPlugIn* e, uint32_t job)
{
    ZelVideoEncoderPlugInDropDeferred(&e->base, job);
}

// Receives each finished unit from the core and takes it over. Slice jobs run side by side, but
// their units must leave in job order, so currentJob names the job whose turn it is and units of
// later jobs are deferred. While job 0 is current, a unit of job 1 waits; the last unit of job 0
// releases it. Layers sent at once bypass this order.
static void Deliver_Nal_(uint32_t job, ZelDataBuffer* unit, void* userData)
{
    ZelH264SvcEncoderPlugIn* e = static_cast<ZelH264SvcEncoderPlugIn*>(userData);
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelMutexLock(&b->lock);
    if (unit == NULL || unit->size == 0 || job >= MAX_JOBS_)
    {
        if (unit != NULL)
            FreeUnit_(e, unit);
        ZelMutexUnlock(&b->lock);
        return;
    }
    // Counts the core's own bytes. PacketOverheadCallback_ sets them against the bytes delivered
    // to find what packetizing added.
    b->nalBytes += unit->size;
    const uint32_t layer = e->coreOps->GetJobLayer(e->coreContext, job);
    const bool last = e->coreOps->IsJobDone(e->coreContext, job);
    const bool atOnce = layer < MAX_LAYERS_ && e->frameSendAtOnce[layer];
    if (!atOnce && job > e->base.currentJob)
    {
        // If there is no memory to defer the unit, it falls through and is sent ahead of its turn
        // instead of being lost.
        if (Defer_(e, job, unit, layer, last))
        {
            ZelMutexUnlock(&b->lock);
            return;
        }
    }
    ProcessSlice(e, unit, layer, last);
    const uint32_t jobs = e->coreOps->GetSliceJobCount(e->coreContext, layer);
    if (!atOnce && jobs > 1 && last)
    {
        ++e->base.currentJob;
        // Plays out the jobs that were waiting. Suppose that of three jobs job 0 ends when job 1
        // is finished and job 2 is half done: the units of job 1 go out, then those of job 2 so
        // far, and the loop stops with job 2 current. Its remaining units then pass straight
        // through.
        while (e->base.currentJob < jobs)
        {
            const uint32_t j = e->base.currentJob;
            for (uint32_t k = 0; k < e->base.deferredCount[j]; ++k)
            {
                ProcessSlice(e, e->base.deferred[j][k].unit, e->base.deferred[j][k].layer,
                             e->base.deferred[j][k].lastOfJob);
            }
            const bool finished = e->base.jobFinished[j];
            DropDeferred_(e, j);
            if (!finished)
                break;
            ++e->base.currentJob;
        }
        // All jobs of this layer are out, and the jobs of the next layer are counted from 0 again.
        if (e->base.currentJob >= jobs)
            e->base.currentJob = 0;
    }
    FreeUnit_(e, unit);
    ZelMutexUnlock(&b->lock);
}

// Gives the core an empty unit and tells it in maxPayload how many bytes to aim for. The buffer
// holds twice the packet size, so it is larger than that limit. The unit comes back through
// Deliver_Nal_, which frees it. When memory runs out the result is NULL and maxPayload is not
// written.
static ZelDataBuffer* GetBuffer_(uint32_t job, uint32_t* maxPayload, void* userData)
{
    ZelH264SvcEncoderPlugIn* e = static_cast<ZelH264SvcEncoderPlugIn*>(userData);
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelMutexLock(&b->lock);
    ZelDataBuffer* unit = static_cast<ZelDataBuffer*>(ZelAllocatorAllocate(b->allocator, sizeof(ZelDataBuffer)));
    if (unit != NULL)
    {
        memset(unit, 0, sizeof *unit);
        if (ZelDataBufferConstruct(unit, 2 * b->maxPacketSize, b->allocator) == NULL)
        {
            ZelAllocatorDeallocate(b->allocator, unit, sizeof *unit);
            unit = NULL;
        }
        else
        {
            ZelDataBufferSetSize(unit, 0);
            uint32_t budget = b->maxPacketSize;
            const uint32_t layer = e->coreOps->GetJobLayer(e->coreContext, job);
            // Only the unit that opens the frame must leave room for parameter sets and SEI units.
            // That is the first one of job 0, or of any job if layer 0 is sent at once. With
            // packets of 1200 bytes and 72 extra, the core is told 1128.
            if (layer == 0 && !e->base.firstPacketSent[0] && (job == 0 || e->frameSendAtOnce[0]))
            {
                ZelH264SvcLayerInfo info = {};
                e->coreOps->GetLayerInfo(e->coreContext, 0, &info);
                if (info.intra)
                {
                    const uint32_t extra = GetIntraExtraPacketOverhead(e);
                    budget = extra < budget ? budget - extra : 0;
                }
            }
            *maxPayload = budget;
        }
    }
    ZelMutexUnlock(&b->lock);
    return unit;
}

/* ---- configuration ---- */

static uint32_t PacketOverheadBits_(ZelH264SvcEncoderPlugIn* e, uint32_t layer)
{
    // The core takes bits: 48 bytes give 384 for AVC, 65 give 520 for layer 0 of SVC, and 59 give
    // 472 for its other layers.
    return 8 * (e->mode == MODE_AVC_ ? 48u : layer == 0 ? 65u : 59u);
}

// Tells the core the nominal overhead of a packet for each layer and each of four temporal layers.
// The layer count is read from the core, so the caller keeps it locked. An error is logged and the
// remaining layers are still set.
static void ZelH264SvcEncoderPlugInUpdatePacketOverhead(ZelH264SvcEncoderPlugIn* e)
{
    for (uint32_t l = 0; l < e->core->numSqLyrs && l < MAX_LAYERS_; ++l)
        for (uint32_t t = 0; t < 4; ++t)
        {
            const int32_t r = ZelH264EncoderSetPacketOverhead(e->core, l, t, PacketOverheadBits_(e, l));
            if (r != 0)
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "Error setting nominal packet overhead for slyr %u, tlyr %u to %u: %s (Err #%d)", l, t,
                     PacketOverheadBits_(e, l), ZelH264CodecErrorToString((uint32_t)r), (int)r);
        }
}

static void GdCallback_(int32_t* signal, void* userData);

/* A new configuration may give the core a new degradation state, so each one registers again. */
static ZelBool RegisterGdCallback_(ZelH264SvcEncoderPlugIn* e)
{
    // A core put in by ZelH264SvcEncoderPlugInSetCore may have no such entry, which counts as
    // success.
    if (e->coreOps->SetGdCallback == NULL)
        return ZEL_TRUE;
    const int32_t r = e->coreOps->SetGdCallback(e->coreContext, GdCallback_, e);
    if (r == 0)
        return ZEL_TRUE;
    LOG_(ZEL_LOGLEVEL_ERROR, "Error Registering GD callback function: %s (Err #%d)",
         ZelH264CodecErrorToString((uint32_t)r), (int)r);
    return ZEL_FALSE;
}

// Passes size, frame rate, layers and operating mode on to REZE, and does nothing until that is
// constructed. The rate comes from the interval in nanoseconds, so 33333333 gives 30. Before the
// first frame the interval is 0 and 30 is assumed, which also avoids a division by zero.
static void TellReze_(ZelH264SvcEncoderPlugIn* e, const ZelSharedPtr* config, ZelBool reset)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(config);
    if (c == NULL || !e->base.rezeConstructed)
        return;
    /* The encoding thread sets the frame interval as frames come. */
    ZelMutexLock(&e->base.lock);
    const int64_t interval = e->base.frameInterval;
    ZelMutexUnlock(&e->base.lock);
    const uint32_t rate = interval > 0 ? (uint32_t)(1000000000 / interval) : 30;
    ZelRezeSetEncoderParams(&e->base.reze, (uint32_t)c->width, (uint32_t)c->height, rate, c->numDependencyLayers,
                            &c->currentOperatingMode, reset);
}

/* A counted reference to the plug-in's configuration, safe to read while a setter replaces it. */
static void HoldConfig_(ZelH264SvcEncoderPlugIn* e, ZelSharedPtr* held)
{
    ZelMutexLock(&e->base.lock);
    ZelSharedPtrAssign(held, &e->config);
    ZelMutexUnlock(&e->base.lock);
}

/* The configuration the core now holds becomes the plug-in's, which `applied` is left holding. The
   encoding thread reads the plug-in's under its lock, so it is replaced (and the old one freed) under
   it; the core is asked first, as the core's lock comes before the plug-in's. */
static void TakeApplied_(ZelH264SvcEncoderPlugIn* e, ZelSharedPtr* applied)
{
    // If the core cannot report its configuration, the plug-in's own stays in place and the caller
    // is given a reference to that, so `applied` is filled either way.
    if (ZelH264EncoderGetEncoderConfig(e->core, applied) != 0)
    {
        HoldConfig_(e, applied);
        return;
    }
    ZelMutexLock(&e->base.lock);
    ZelSharedPtrAssign(&e->config, applied);
    ZelMutexUnlock(&e->base.lock);
}

/* Sets the configuration on the core, which the caller holds locked when unlock is set. The core
   stays locked until its new layers have been read for their overheads and callback, as the encoding
   thread may rebuild them meanwhile (its lock is recursive). */
static ZelBool ApplyParams_(ZelH264SvcEncoderPlugIn* e, const ZelSharedPtr* config, bool unlock)
{
    // This takes a hold of its own even when the caller already has one, so the code up to the
    // unlock is the same in both cases.
    ZelH264EncoderLock(e->core);
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(config);
    int32_t r = 0;
    // AVC has a single dependency layer. A configuration with more is turned away before the core
    // sees it, so the current one stays in force.
    if (c != NULL && e->mode == MODE_AVC_ && c->numDependencyLayers > 1)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Error setting encoder configuration: specified %d dependency layers for encoder %p in AVC mode",
             (int)c->numDependencyLayers, (void*)e);
        r = ZEL_H264ENC_INVALID_CODEC;
    }
    else if ((r = ZelH264EncoderSetEncoderConfig(e->core, config)) != 0)
        LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)",
             ZelH264CodecErrorToString((uint32_t)r), (int)r);
    ZelSharedPtr applied = {};
    /* Refused with the old configuration rebuilt: its overheads and callback must be set again. */
    const bool rebuilt = r == 0 || r == ZEL_H264ENC_REVERTED;
    if (rebuilt)
    {
        TakeApplied_(e, &applied);
        ZelH264SvcEncoderPlugInUpdatePacketOverhead(e);
        RegisterGdCallback_(e);
    }
    ZelH264EncoderUnlock(e->core);
    // The caller's hold, taken when it read the configuration. It is given up on failure too, so a
    // caller that set `unlock` must not unlock again.
    if (unlock)
        ZelH264EncoderUnlock(e->core);
    if (rebuilt)
    {
        ZelMutexLock(&e->base.lock);
        const ZelBool reset = e->hysteresisReset;
        ZelMutexUnlock(&e->base.lock);
        // After a refusal that rebuilt the old configuration, this passes on the old values and
        // not the ones asked for, as `applied` was read back from the core.
        TellReze_(e, &applied, reset);
    }
    ZelSharedPtrDestruct(&applied);
    // After a rebuild of the old configuration the encoder is usable, but not with the values
    // asked for, so the caller still gets false.
    return r == 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelH264SvcEncoderPlugInSetParams(ZelMediaEncoder* encoder, const ZelSharedPtr* config)
{
    return ApplyParams_(Encoder_(encoder), config, false);
}

static ZelBool ZelH264SvcEncoderPlugInSetParamsAndUnlock(ZelH264SvcEncoderPlugIn* e, const ZelSharedPtr* config)
{
    return ApplyParams_(e, config, true);
}

static void GdCallback_(int32_t* signal, void* userData)
{
    ZelH264SvcEncoderPlugIn* e = static_cast<ZelH264SvcEncoderPlugIn*>(userData);
    ZelVideoEncoderPlugIn* b = &e->base;
    if (signal == NULL)
        return;
    ZelMutexLock(&b->lock);
    ZelVideoEncoderPlugInPassGdEvent_(b, *signal, NULL);
    ZelMutexUnlock(&b->lock);
}

// Reports the bits that packetizing has added since the last call and starts a new count. 10300
// bytes delivered for 10000 bytes of NAL units give 2400. If less was delivered than coded, as
// after a failed send, the result is 0, since the unsigned difference would wrap.
static uint32_t PacketOverheadCallback_(void* userData)
{
    ZelH264SvcEncoderPlugIn* e = static_cast<ZelH264SvcEncoderPlugIn*>(userData);
    ZelVideoEncoderPlugIn* b = &e->base;
    const uint32_t bits = b->deliveredBytes > b->nalBytes ? (b->deliveredBytes - b->nalBytes) * 8 : 0;
    b->deliveredBytes = 0;
    b->nalBytes = 0;
    return bits;
}

// On success the read leaves the core locked, so no other setter can come between reading the
// configuration and writing it back; setting it releases the lock. The result is true even if the
// core refuses the new count, which is only logged.
ZelBool ZelH264SvcEncoderPlugInSetMaxThreads(ZelMediaEncoder* encoder, uint32_t count)
{
    ZelH264SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelSharedPtr config = {};
    if (ZelH264EncoderLockAndGetEncoderConfig(e->core, &config) != 0)
        return ZEL_TRUE;
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(&config);
    if (c != NULL)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Set max threads to %u (from %u)", count, (unsigned)c->maxThreads);
        c->maxThreads = (int32_t)count;
    }
    ZelH264SvcEncoderPlugInSetParamsAndUnlock(e, &config);
    ZelSharedPtrDestruct(&config);
    return ZEL_TRUE;
}

ZelBool ZelH264SvcEncoderPlugInSetOperatingMode(ZelMediaEncoder* encoder, const ZelSharedPtr* operatingMode)
{
    ZelH264SvcEncoderPlugIn* e = Encoder_(encoder);
    const ZelVideoOperatingModeContentBody* m = ZelVideoOperatingModeView(operatingMode);
    ZelSharedPtr held = {};
    HoldConfig_(e, &held);
    const ZelH264EncoderConfigContentBody* current = ZelH264EncoderConfigView(&held);
    LOG_(ZEL_LOGLEVEL_INFO, "Set operating mode from %u layer(s) to (%u, %u, %u)",
         current != NULL ? (unsigned)current->numDependencyLayers : 0u, m != NULL ? (unsigned)m->scalability : 0u,
         m != NULL ? (unsigned)m->complexity : 0u, m != NULL ? (unsigned)m->bitrate : 0u);
    bool ok;
    // An AVC encoder works on a copy, because its layer structure has to be set back to 0 after
    // the mode is applied and before the core sees it. If one of the steps fails, the plug-in's
    // own configuration is untouched. An SVC core applies the mode itself.
    if (e->mode == MODE_AVC_)
    {
        ZelSharedPtr copy = {};
        ok = ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(&copy, &held) != NULL &&
             ZelH264EncoderConfigSetOperatingMode(&copy, operatingMode) &&
             ZelH264EncoderConfigSetLayerStructure(&copy, 0) == 0 && ZelH264EncoderSetEncoderConfig(e->core, &copy) == 0;
        ZelSharedPtrDestruct(&copy);
    }
    else
        ok = ZelH264EncoderSetOperatingMode(e->core, operatingMode);
    ZelSharedPtrDestruct(&held);
    if (!ok)
        return ZEL_FALSE;
    ZelSharedPtr applied = {};
    /* As a new configuration does: the encoding thread reads the callback under the core's lock. */
    ZelH264EncoderLock(e->core);
    TakeApplied_(e, &applied);
    const ZelBool registered = RegisterGdCallback_(e);
    ZelH264EncoderUnlock(e->core);
    // Unlike a new configuration, a new operating mode always keeps the hysteresis, whatever
    // hysteresisReset says.
    if (registered)
        TellReze_(e, &applied, ZEL_FALSE);
    ZelSharedPtrDestruct(&applied);
    return registered;
}

ZelBool ZelH264SvcEncoderPlugInSetMinBitrate(ZelMediaEncoder* encoder, uint32_t bitsPerSecond)
{
    ZelH264SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelSharedPtr config = {};
    if (ZelH264EncoderLockAndGetEncoderConfig(e->core, &config) != 0)
        return ZEL_TRUE;
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(&config);
    ZelVideoEncoderDependencyLayerConfigContentBody* base =
        c != NULL && ZelVectorSize(&c->dependencyLayerConfigs) > 0
            ? ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[0])
            : NULL;
    bool applied = false;
    // Both branches release the lock that reading the configuration took: the first while setting
    // it, the second directly when there is no base layer to change.
    if (base != NULL)
    {
        const uint8_t on = bitsPerSecond != 0;
        // Rounds to the nearest kbit/s: 64499 gives 64 and 64500 gives 65. A rate of 0 switches
        // the three flags below off and so removes the minimum.
        base->minBitrate = (bitsPerSecond + 500) / 1000;
        base->minBitrateEnable = on;
        base->minBitrateFromUpperLayers = on;
        base->minBitrateAboveTarget = on;
        applied = ZelH264SvcEncoderPlugInSetParamsAndUnlock(e, &config);
    }
    else
        ZelH264EncoderUnlock(e->core);
    if (!applied)
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed setting minBitrate of %d on encoder config base layer", (int)bitsPerSecond);
    ZelSharedPtrDestruct(&config);
    return ZEL_TRUE;
}

// A negative mode leaves the choice to EncodeSample, which takes 0 for AVC and 1 for SVC. The mode
// is read once at the start of a frame, so a change applies from the next one. An SVC encoder set
// to 0 logs an error for each frame and encodes none.
void ZelH264SvcEncoderPlugInSetPacketizationMode(ZelMediaEncoder* encoder, int32_t mode)
{
    ZelVideoEncoderPlugIn* b = &Encoder_(encoder)->base;
    ZelMutexLock(&b->lock);
    b->packetizationMode = mode;
    ZelMutexUnlock(&b->lock);
}

// When on, frames are encoded on the sender's thread before the send returns, instead of going
// through the queue.
void ZelH264SvcEncoderPlugInSetSynchronous(ZelMediaEncoder* encoder, ZelBool on)
{
    Encoder_(encoder)->base.encodeSynchronously = on;
}

void ZelH264SvcEncoderPlugInSetBitRatePercentage(ZelMediaEncoder* encoder, uint32_t percentage)
{
    ZelH264SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelMutexLock(&e->base.lock);
    e->bitRatePercentage = percentage;
    e->base.bitRatePercentage = percentage;
    ZelMutexUnlock(&e->base.lock);
}

void ZelH264SvcEncoderPlugInSetAgeThreshold(ZelMediaEncoder* encoder, uint32_t milliseconds)
{
    ZelVideoEncoderPlugIn* b = &Encoder_(encoder)->base;
    ZelMutexLock(&b->lock);
    b->ageThreshold = milliseconds;
    ZelMutexUnlock(&b->lock);
}

// Only stored here. The next configuration set through ApplyParams_ hands it to REZE.
void ZelH264SvcEncoderPlugInSetHysteresisReset(ZelMediaEncoder* encoder, ZelBool on)
{
    ZelH264SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelMutexLock(&e->base.lock);
    e->hysteresisReset = on;
    ZelMutexUnlock(&e->base.lock);
}

ZelBool ZelH264SvcEncoderPlugInGetParams(ZelMediaEncoder* encoder, ZelSharedPtr* config)
{
    return ZelH264EncoderGetEncoderConfig(Encoder_(encoder)->core, config) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

uint32_t ZelH264SvcEncoderPlugInGetActiveCodecVersion(ZelMediaEncoder* encoder)
{
    return ZelH264EncoderGetActiveCodecVersion(Encoder_(encoder)->core);
}

// Changes the codec behind the packetizer; NULL ops bring back the built-in one. Table and context
// change under one lock, as a table must not be called with the other's context. The callbacks of
// a running frame read them as well, so exchange them between frames. Configuration calls still go
// to the encoder's own core.
void ZelH264SvcEncoderPlugInSetCore(ZelMediaEncoder* encoder, const ZelH264SvcEncoderCoreOps* ops, void* core)
{
    ZelH264SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelMutexLock(&e->base.lock);
    e->coreOps = ops != NULL ? ops : &kCoreOps_;
    e->coreContext = ops != NULL ? core : e->core;
    ZelMutexUnlock(&e->base.lock);
}

/* ---- encoding ---- */

static ZelBool ZelH264SvcEncoderPlugInSetFrameDimensions(ZelH264SvcEncoderPlugIn* e, uint32_t width, uint32_t height,
                                                         uint32_t sarWidth, uint32_t sarHeight, bool* sizeFailed,
                                                         bool* aspectFailed)
{
    // The changes are made on a deep copy, so a size or ratio that is refused leaves the current
    // configuration as it was. The two out flags tell the caller which part failed. The caller
    // holds both locks.
    ZelSharedPtr copy = {};
    bool ok = ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(&copy, &e->config) != NULL;
    if (ok)
    {
        const int32_t r = ZelH264EncoderConfigSetResolution(&copy, (int32_t)width, (int32_t)height);
        if (r != 0)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Error setting encoder resolution: %s (Err #%d)",
                 ZelH264CodecErrorToString((uint32_t)r), (int)r);
            *sizeFailed = true;
            ok = false;
        }
    }
    if (ok && ZelH264EncoderConfigSetSar(&copy, (uint16_t)sarWidth, (uint16_t)sarHeight) != 0)
    {
        *aspectFailed = true;
        ok = false;
    }
    if (ok)
    {
        ZelVideoEncoderPlugInDrainQueue(&e->base);
        ok = ApplyParams_(e, &copy, false);
        if (!ok)
            *sizeFailed = true;
        else
            e->base.aggregationBytes = 0;
    }
    ZelSharedPtrDestruct(&copy);
    // Units gathered under the old configuration must not be packed with those of the new one, so
    // the list is emptied whether or not the change succeeded.
    ZelVectorClear(&e->base.aggregation);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

/* The core's lock comes before the plug-in's, as while the core encodes and calls back into the
   packetizer: a frame taking them the other way round could deadlock with a setter on another thread. */
static void LockBoth_(ZelH264SvcEncoderPlugIn* e)
{
    if (e->coreBuilt)
        ZelH264EncoderLock(e->core);
    ZelMutexLock(&e->base.lock);
}

static void UnlockBoth_(ZelH264SvcEncoderPlugIn* e)
{
    ZelMutexUnlock(&e->base.lock);
    if (e->coreBuilt)
        ZelH264EncoderUnlock(e->core);
}

// Takes one frame from the size check to the statistics, in three phases. With both locks held it
// fits the configuration to the frame and resets the frame state. It then runs the core without
// holding either, and finally takes both again to clean up and report. It runs on the encoding
// thread, or on the sender's when encoding is synchronous.
static void EncodeSample(ZelH264SvcEncoderPlugIn* e, const ZelVideoFrame* frame, uint32_t sarWidth,
                         uint32_t sarHeight, ZelTime timestamp, ZelTime elapsedTime, ZelTime now)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    LockBoth_(e);
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(&e->config);
    const uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    const uint32_t oldWidth = c != NULL ? (uint32_t)c->width : 0, oldHeight = c != NULL ? (uint32_t)c->height : 0;
    uint16_t oldSarW = 1, oldSarH = 1;
    ZelH264EncoderConfigGetSar(&e->config, &oldSarW, &oldSarH);
    // A ratio with a zero in it counts as square pixels. Without this it would differ from the
    // configured ratio and be taken for a change.
    if (sarWidth == 0 || sarHeight == 0)
        sarWidth = sarHeight = 1;
    const bool sizeChange = width != oldWidth || height != oldHeight;
    const bool aspectChange = sarWidth != oldSarW || sarHeight != oldSarH;
    if (sizeChange || aspectChange)
    {
        bool sizeFailed = false, aspectFailed = false;
        if (!ZelH264SvcEncoderPlugInSetFrameDimensions(e, width, height, sarWidth, sarHeight, &sizeFailed,
                                                       &aspectFailed))
        {
            if (sizeChange || sizeFailed)
                LOG_(ZEL_LOGLEVEL_ERROR, "Failed to automagically change resolution to %u x %u", width, height);
            if (aspectChange || aspectFailed)
                LOG_(ZEL_LOGLEVEL_ERROR, "Failed to automagically change pixel aspect ratio to %u:%u", sarWidth,
                     sarHeight);
            // The frame is given up before pendingFrameType is consumed, so an intra frame asked
            // for still comes with the next one.
            UnlockBoth_(e);
            return;
        }
        if (sizeChange)
        {
            // The next packet delivered carries this flag to the host. The rate measurement also
            // starts over: a lastRateMeasureTime of 0 makes the code below take the rate from the
            // core again.
            b->resolutionChanged = ZEL_TRUE;
            ZelRateTrackerReset(&b->inputFrameRate);
            b->lastRateMeasureTime = 0;
            LOG_(ZEL_LOGLEVEL_INFO, "Automagically changed resolution from %u x %u to %u x %u", oldWidth, oldHeight,
                 width, height);
        }
        if (aspectChange)
            LOG_(ZEL_LOGLEVEL_INFO, "Automagically changed pixel aspect ratio from %u:%u to %zu:%zu", (unsigned)oldSarW,
                 (unsigned)oldSarH, (size_t)sarWidth, (size_t)sarHeight);
    }

    ZelVideoEncoderPlugInAdvanceTimestamp_(b, timestamp, elapsedTime, ZelH264SvcEncoderPlugInGetLogCategory());

    ZelRateTrackerUpdateWithTime(&b->inputFrameRate, 1, now);
    uint32_t rate = 0;
    // The view has to be taken again, because a change of size has replaced the configuration and
    // the earlier pointer may refer to a freed one.
    c = ZelH264EncoderConfigView(&e->config);
    // Without an earlier measurement the core's own rate is used, or 30 if it has none, and the
    // hysteresis restarts. After that the rate is measured once per tracker window. In between it
    // stays 0, which means no update below. A rate of 30 gives an interval of 33333333 ns.
    if (b->lastRateMeasureTime == 0)
    {
        rate = e->core->frameRate != 0 ? e->core->frameRate : 30;
        if (b->rezeConstructed)
            ZelRezeEncodeParamsResetHisteresis(&b->reze);
    }
    else if (now - b->lastRateMeasureTime >= ZelRateTrackerGetWindow(&b->inputFrameRate))
        rate = ZelRateTrackerGetRateWithTime(&b->inputFrameRate, now);
    b->width = width;
    b->height = height;
    b->temporalLayers = c != NULL ? ZelH264EncoderConfigTemporalLayerCount(c->temporalMode) : 1;
    if (rate != 0)
    {
        b->frameInterval = 1000000000 / rate;
        ZelH264EncoderSetFrameRate(e->core, rate);
        if (b->rezeConstructed)
            ZelRezeSetFrameRate(&b->reze, rate);
        b->lastRateMeasureTime = now;
        LOG_(ZEL_LOGLEVEL_DEBUG, "Frame rate: %u fps (sourceId %d)", rate, (int)b->sourceId);
    }

    ZelVideoEncoderPlugInServeHeldIntraRequest_(b, now);
    // All six entries get the same request, which is then cleared so that it is served once. If
    // encoding fails, a new intra request takes its place.
    int32_t requests[6];
    for (int32_t& r : requests)
        r = b->pendingFrameType;
    b->pendingFrameType = 0;
    // The core calls back into the packetizer during Encode, so the counts, flags and options of
    // the frame must all be in place before the locks are released.
    memset(e->base.firstPacketSent, 0, sizeof e->base.firstPacketSent);
    memset(e->base.finishedJobs, 0, sizeof e->base.finishedJobs);
    e->frameAggregation = e->aggregation;
    memcpy(e->frameSendAtOnce, e->sendAtOnce, sizeof e->sendAtOnce);
    e->base.frameType = 0;
    e->base.currentJob = 0;
    b->deliveredBytes = 0;
    b->nalBytes = 0;
    ZelDataBufferSetSize(&e->scalabilitySei, 0);
    ZelDataBufferSetSize(&e->userDataSei, 0);
    e->frameMode = b->packetizationMode >= 0 ? b->packetizationMode : e->mode == MODE_AVC_ ? 0 : 1;
    if (e->frameMode == 0 && e->mode != MODE_AVC_)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Packetization mode 0 not supported for non-AVC streams");
        UnlockBoth_(e);
        return;
    }
    const ZelH264SvcEncoderCoreOps* ops = e->coreOps;
    void* core = e->coreContext;
    // The callbacks take the plug-in's lock, possibly from several slice jobs at once. If this
    // thread kept it while the core ran, those on other threads would be blocked.
    UnlockBoth_(e);

    const int32_t r = ops->Encode(core, requests, frame, GetBuffer_, Deliver_Nal_, e);

    LockBoth_(e);
    if (r != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error encoding: %s (Err #%d)", ZelH264CodecErrorToString((uint32_t)r),
             (int)r);
        for (uint32_t j = 0; j < MAX_JOBS_; ++j)
            DropDeferred_(e, j);
        ClearPending_(e);
        // Receivers may have only part of the failed frame, so the next one is requested as intra
        // (3) and does not depend on it. Units still deferred or waiting were dropped above, so
        // that they are not sent with that frame.
        b->pendingFrameType = 3;
        UnlockBoth_(e);
        return;
    }
    /* A layer that ended without its last unit must not leave units behind for the next frame. */
    for (uint32_t j = 0; j < MAX_JOBS_; ++j)
        DropDeferred_(e, j);
    if (e->base.frameType == 3)
        ZelVideoEncoderPlugInIntraFrameCoded_(b, now);
    const uint32_t layers = ops->GetLayerCount(core);
    ZelVideoEncoderFrameStats stats;
    ZelVideoEncoderPlugInSetStats_(b, &stats, layers, e->frameTemporalId, ZEL_FALSE, e->mode, now);
    if (b->statsCallback != NULL)
        b->statsCallback(b->statsContext, &stats);
    if (b->rezeConstructed && e->coreBuilt)
    {
        // Each dependency layer takes two entries in the core's table, so dependency layer 1 with
        // quality layer 0 reads entry 2. The core counts in kbit/s and REZE in bit/s: 500 becomes
        // 500000.
        uint32_t rates[ZEL_H264ENC_MAX_SQ_LAYERS];
        const uint32_t n = e->core->numSqLyrs < ZEL_H264ENC_MAX_SQ_LAYERS ? e->core->numSqLyrs : 0;
        /* The core keeps its targets by dependency and quality layer. */
        for (uint32_t l = 0; l < n; ++l)
            rates[l] =
                e->core
                    ->layerTargetRate[e->core->sqLyr[l]->dependencyId * 2u + e->core->sqLyr[l]->qualityId] *
                1000;
        ZelRezeUpdate(&b->reze, rates, n);
    }
    UnlockBoth_(e);
}

// Takes items off the queue until it is stopped and empty. An item that comes with a status other
// than OK is freed without being encoded, so a stop does not have to wait for the backlog.
static uint32_t RunEncoder(ZelThread*, void* data)
{
    ZelH264SvcEncoderPlugIn* e = static_cast<ZelH264SvcEncoderPlugIn*>(data);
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
            // The configuration is read under the lock because a setter may replace and free it
            // meanwhile. The lock is released before EncodeSample, which has to take the core's
            // lock first.
            ZelMutexLock(&b->lock);
            const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(&e->config);
            ZEL_TEST_HOOK("RunEncoder");
            // In mode 2 a frame is encoded however long it waited. In other modes, or without a
            // configuration, one that has aged since it was queued is skipped.
            const bool ageBased = c == NULL || c->ageBasedEncodingMode != 2;
            ZelMutexUnlock(&b->lock);
            if (!(ageBased && ZelVideoEncoderPlugHasFrameAged_(b, item, start, start - item->pushTime)))
                EncodeSample(e, &item->frame, item->pixelWidth, item->pixelHeight, item->timestamp,
                             item->elapsedTime, start);
            LOG_(ZEL_LOGLEVEL_DEBUG, "Encoded in %lld (sourceId=%d)",
                 (long long)((ZelVideoPlugInNow() - start) / 1000), (int)b->sourceId);
        }
        ZelVideoEncoderPlugInFreeQueueItem(b, item);
    }
    return 0;
}

/* ---- slots ---- */

static uint32_t RezeEstimate_(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t layers)
{
    // A frame rate is turned into an interval in nanoseconds, 25 into 40000000. A rate of 0 is
    // passed on as 0 instead of being divided by.
    return ZelVideoCodecCommonEstimateBitrate(0, 1, width, height, frameRate != 0 ? 1000000000 / frameRate : 0,
                                              layers, 0);
}

// The name is compared without regard to case. Any other name, or no media at all, is treated as
// SVC.
static bool IsAvc_(const ZelSharedPtr* media)
{
    const ZelMedia* m = ZelSharedPtr_ZelMediaGet(media);
    return m != NULL && strcasecmp(ZelStringCStr(&m->encodingName), "H264") == 0;
}

static void Destruct_(ZelMediaEncoder* encoder);

// Builds the encoder step by step, where `ok` lets a step run only if those before it succeeded.
// The memory is zeroed first so that Destruct_ can tell which parts exist. The thread is
// constructed early but started last, since it may use the core, REZE and the SEI buffers from its
// first moment. On failure the result is NULL and all that was built is released.
static ZelMediaEncoder* Construct_(void* host, const ZelSharedPtr* media, void* owner, void* context,
                                   ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelH264SvcEncoderPlugIn));
    if (memory == NULL)
        return NULL;
    memset(memory, 0, sizeof(ZelH264SvcEncoderPlugIn));
    ZelH264SvcEncoderPlugIn* e = new (memory) ZelH264SvcEncoderPlugIn;
    ZelVideoEncoderPlugIn* b = &e->base;
    if (ZelVideoEncoderPlugInConstruct(b, host, media, owner, ZelH264SvcEncoderPlugInGetOps(), context, MAX_JOBS_,
                                       allocator) == NULL)
    {
        // Destruct_ relies on a constructed base, so here only the memory is given back.
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelH264SvcEncoderPlugIn));
        return NULL;
    }
    e->mode = IsAvc_(media) ? MODE_AVC_ : 0;
    e->protectLayer[0] = 1;
    e->aggregation = 1;
    e->sendUserDataSei = 1;
    e->sendSeisInAvc = 0;
    const uint8_t atOnce[MAX_LAYERS_] = {0, 1, 1, 0, 0, 0};
    memcpy(e->sendAtOnce, atOnce, sizeof atOnce);
    e->coreOps = &kCoreOps_;
    bool ok = ZelThreadConstruct(&b->thread, "H.264 SVC encoder", ZelThreadGetNormalPriority(), 0, RunEncoder,
                                 e) != NULL;
    b->threadConstructed = ok;
    ok = ok && ZelH264EncoderConfigConstructDefault(&e->config, allocator) != NULL;
    if (ok)
    {
        if (e->mode == MODE_AVC_)
            ok = ZelH264EncoderConfigSetLayerStructure(&e->config, 0) == 0;
        ZelH264EncoderConfigContentBody* c = ok ? ZelH264EncoderConfigEdit(&e->config) : NULL;
        ok = c != NULL;
        if (ok)
        {
            // RTP packets carry NAL units without the start codes of the Annex B byte stream.
            c->annexB = 0;
            c->synthetic = b->sourceType == 3 ? 1 : 0;
        }
        // The core starts at 32 x 32. The first frame of another size looks like a change to
        // EncodeSample, which then sets the real size.
        ok = ok && ZelH264EncoderConfigSetResolution(&e->config, 32, 32) == 0;
        if (ok)
            ZelH264EncoderConfigSetProfiles(&e->config);
    }
    if (ok)
    {
        e->core = static_cast<ZelH264Encoder*>(ZelAllocatorAllocate(allocator, sizeof(ZelH264Encoder)));
        ok = e->core != NULL;
        if (ok)
        {
            memset(static_cast<void*>(e->core), 0, sizeof(ZelH264Encoder));
            e->coreBuilt = ZelH264EncoderConstruct(e->core, &e->config, allocator) != NULL;
            ok = e->coreBuilt;
        }
    }
    if (ok)
    {
        e->coreContext = e->core;
        ZelH264EncoderSetPacketOverheadCallback(e->core, PacketOverheadCallback_);
        b->bitRatePercentage = e->bitRatePercentage;
        ok = ZelRezeConstruct(&b->reze, RezeEstimate_, ZelRezeDefaultThreshShift_, NULL, allocator) != NULL;
        b->rezeConstructed = ok;
    }
    ok = ok && ZelDataBufferConstruct(&e->scalabilitySei, 1024, allocator) != NULL &&
         ZelDataBufferConstruct(&e->userDataSei, 256, allocator) != NULL;
    if (ok)
    {
        ZelDataBufferSetSize(&e->scalabilitySei, 0);
        ZelDataBufferSetSize(&e->userDataSei, 0);
        ok = RegisterGdCallback_(e) && ZelThreadStart(&b->thread);
    }
    if (!ok)
    {
        // The thread may never have started here, so it is destructed directly, without the stop
        // that Destruct_ would make. Clearing the flag keeps Destruct_ from doing it a second
        // time.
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

// The encoding thread is stopped and destructed before the things it uses are freed. The allocator
// is read first, as it is still needed for the encoder's own memory after the base that holds it
// is gone.
static void Destruct_(ZelMediaEncoder* encoder)
{
    ZelH264SvcEncoderPlugIn* e = Encoder_(encoder);
    ZelVideoEncoderPlugIn* b = &e->base;
    ZelAllocator* allocator = b->allocator;
    if (b->threadConstructed)
    {
        ZelVideoEncoderPlugInStop(&b->head);
        ZelThreadDestruct(&b->thread);
    }
    ZelQueueStop(&b->frameQueue);
    for (uint32_t j = 0; j < MAX_JOBS_; ++j)
        DropDeferred_(e, j);
    ZelDataBufferDestruct(&e->scalabilitySei);
    ZelDataBufferDestruct(&e->userDataSei);
    if (b->rezeConstructed)
        ZelRezeDestruct(&b->reze);
    if (e->core != NULL)
    {
        if (e->coreBuilt)
            ZelH264EncoderDestruct(e->core);
        ZelAllocatorDeallocate(allocator, e->core, sizeof(ZelH264Encoder));
    }
    ZelSharedPtrDestruct(&e->config);
    ZelVideoEncoderPlugInDestruct(b);
    e->~ZelH264SvcEncoderPlugIn();
    ZelAllocatorDeallocate(allocator, e, sizeof(ZelH264SvcEncoderPlugIn));
}

static ZelBool ZelH264SvcEncoderPlugInSendFrame(ZelH264SvcEncoderPlugIn* e, const ZelVideoFrame* frame, ZelBool tryPush)
{
    ZelVideoEncoderPlugIn* b = &e->base;
    if (!b->encodeSynchronously)
        return ZelVideoEncoderPlugInSendFrameWithQueue_(b, frame, tryPush);
    // The synchronous path converts the frame to I420 and encodes it before returning. It passes
    // by the queue and its age check, ignores tryPush and assumes square pixels.
    ZelVideoFrame i420;
    if (ZelVideoFrameConstructI420(&i420, frame) == NULL)
    {
        // Spells out the four-character format code for the log, lowest byte first: 0x30323449
        // reads "I420".
        char name[5];
        const uint32_t format = ZelVideoFrameGetFormat(frame);
        for (int i = 0; i < 4; ++i)
            name[i] = (char)(format >> (8 * i));
        name[4] = 0;
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to convert video frame with format: %s", name);
        return ZEL_FALSE;
    }
    EncodeSample(e, &i420, 1, 1, ZelMediaFrameGetTimestamp(frame), ZelMediaFrameGetElapsedTime(frame),
                 ZelVideoPlugInNow());
    ZelVideoFrameDestruct(&i420);
    return ZEL_TRUE;
}

static ZelBool SendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* mediaFrame)
{
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructFromMediaFrame(&frame, mediaFrame) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelH264SvcEncoderPlugInSendFrame(Encoder_(encoder), &frame, ZEL_TRUE);
    ZelVideoFrameDestruct(&frame);
    return ok;
}

// The core and REZE get the same whole number of kbit/s, so they work from one figure: 1234567
// gives the core 1234 and REZE 1234000. The core is called before the plug-in's lock is taken,
// which keeps to the lock order.
static void SetTargetBitRate_(ZelMediaEncoder* encoder, uint32_t bitsPerSecond)
{
    ZelH264SvcEncoderPlugIn* e = Encoder_(encoder);
    const uint32_t k = bitsPerSecond / 1000;
    ZelH264EncoderSetTargetBitrate(e->core, k);
    ZelMutexLock(&e->base.lock);
    if (e->base.rezeConstructed)
        ZelRezeSetTargetBitrate(&e->base.reze, k * 1000);
    ZelMutexUnlock(&e->base.lock);
}

static uint32_t GetNominalBitRate_(ZelMediaEncoder* encoder)
{
    return ZelVideoEncoderPlugInGetNominalBitRateOfRow(&Encoder_(encoder)->base, 0);
}

static uint32_t GetPreferredBitRate_(ZelMediaEncoder* encoder)
{
    return ZelVideoEncoderPlugInGetPreferredBitRateOfRow(&Encoder_(encoder)->base, 0);
}

static void GetBitRateRange_(ZelMediaEncoder*, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = 50000;
    *maximum = 100000000;
}

static void GetBitRateRangeForFormat_(ZelMediaEncoder* encoder, const ZelMediaEncoderVideoFormat* format,
                                      uint32_t temporalLayers, ZelMediaEncoderBitRateRange* out)
{
    ZelVideoEncoderPlugIn* base = &Encoder_(encoder)->base;
    // The percentage is copied out under the lock, as its setter may run on another thread; the
    // calculation then needs no lock.
    ZelMutexLock(&base->lock);
    const uint32_t percentage = base->bitRatePercentage;
    ZelMutexUnlock(&base->lock);
    ZelVideoEncoderPlugInGetBitRateRangeForFormatOfRow(0, format, temporalLayers, percentage, out);
}

static int32_t GetEncodeCapacity_(ZelMediaEncoder*)
{
    return 2970;
}

// An AVC stream needs no cache, because Deliver_ marks none of its packets for one. UsesRtx_ draws
// the same line between AVC and SVC.
static uint32_t GetPacketCacheSize_(ZelMediaEncoder* encoder)
{
    return Encoder_(encoder)->mode == MODE_AVC_ ? 0 : 1024;
}

static int32_t ReservedA_(ZelMediaEncoder*)
{
    return 5;
}

static void NoOp_(ZelMediaEncoder*) {}

static void ProcessReceiverReport_(ZelMediaEncoder*, uint32_t, const ZelRtcpReportBlock*) {}

static ZelBool UsesRtx_(const ZelSharedPtr* media)
{
    return IsAvc_(media) ? ZEL_FALSE : ZEL_TRUE;
}

static uint32_t GetCurrentQuality_(ZelMediaEncoder* encoder)
{
    ZelVideoEncoderPlugIn* b = &Encoder_(encoder)->base;
    ZelMutexLock(&b->lock);
    const uint32_t qp = b->layerQp[0] > 0 ? (uint32_t)b->layerQp[0] : 0;
    ZelMutexUnlock(&b->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "EncodeQP: %u", qp);
    /* No frame of temporal layer 0 yet: no quality to report. */
    return qp > 0 ? ZelVideoCodecQpToQuality((int32_t)qp) : 0;
}

// Filled by position, so the entries must keep the order of the fields of ZelMediaEncoderOps.
// Slots served by ZelVideoEncoderPlugIn functions take the shared behaviour; the last three are
// left empty.
static const ZelMediaEncoderOps kOps_ = {Construct_,
                                         Destruct_,
                                         SendFrame_,
                                         ZelVideoEncoderPlugInGetPreferredInputFormats,
                                         ZelVideoEncoderPlugInGetInputFormats,
                                         ZelVideoEncoderPlugInSetServerParams,
                                         ZelVideoEncoderPlugInSetRezeInput,
                                         ZelVideoEncoderPlugInSetGracefulDegradationLevel,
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

const ZelMediaEncoderOps* ZelH264SvcEncoderPlugInGetOps(void)
{
    return &kOps_;
}

/* The stream settings of both H.264 forms, for configurers that do not link this plug-in. */
static const ZelVideoEncoderSettings kSvcSettings_ = {"H264-SVC", ZelH264SvcEncoderPlugInSetOperatingMode,
                                                      ZelH264SvcEncoderPlugInSetMaxThreads,
                                                      ZelH264SvcEncoderPlugInSetMinBitrate};
static const ZelVideoEncoderSettings kAvcSettings_ = {"H264", ZelH264SvcEncoderPlugInSetOperatingMode,
                                                      ZelH264SvcEncoderPlugInSetMaxThreads,
                                                      ZelH264SvcEncoderPlugInSetMinBitrate};
// Registers both forms during static initialization; the variable exists only to make the calls
// happen. Because of the &&, the second form is registered only if the first one was.
[[maybe_unused]] static const bool kSettingsRegistered_ =
    ZelVideoEncoderSettingsRegister(&kSvcSettings_) && ZelVideoEncoderSettingsRegister(&kAvcSettings_);
