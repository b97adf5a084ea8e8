/*
 * Carries the parts a video encoder plug-in shares: module and log set-up, construction and
 * teardown, the frame queue, intra-frame requests, bit-rate estimates and per-layer tables. A
 * frame enters through ZelVideoEncoderPlugInSendFrameWithQueue_, is converted to I420 and waits in
 * frameQueue. The helpers for frame age, timestamps, statistics and intra frames serve the
 * encoding side that follows. The plug-in's lock guards the state that control calls and encoding
 * share, such as pendingFrameType, thresholdCrossed and smoothedAge. Stop ends the queue and joins
 * the thread, and belongs before Destruct, which joins nothing.
 */
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterKernels.h"
#include "model/source/ZelSource.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

#include <atomic>
#include <new>
#include <string.h>

// Order matters: LOG_ uses entry 0, DROP_LOG_ entry 1 and the decoder getter entry 2, all by fixed
// index. Add new categories at the end.
static ZelLogCategoryCache gCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVideoEncoderPlugIn", "Plug-in for encoding video"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVideoEncoderPlugInFrameDrop",
                                "Monitoring frame dropped in the video encoder plug-in"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVideoDecoderPlugIn", "Plug-in for decoding video"),
};

#define LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[0]), __VA_ARGS__)
#define DROP_LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategories_[1]), __VA_ARGS__)

static const ZelModuleTableEntry kModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
};
// Handed to both the initialize and the uninitialize call of the module table, so the two must
// stay paired.
static int32_t gModuleCounter_ = 0;

ZelBool ZelVideoPlugInModuleInitialize(void)
{
    if (!ZelModuleTableInitialize(kModuleTable_, sizeof kModuleTable_ / sizeof kModuleTable_[0], &gModuleCounter_))
        return ZEL_FALSE;
    // Looks every category up at once, so that a failure shows here and not at the first log line.
    // A negative id means failure; the table initialized above is then undone, and a caller that
    // gets ZEL_FALSE has nothing to uninitialize.
    for (ZelLogCategoryCache& c : gCategories_)
        if (ZelLogCategoryCacheGet(&c) < 0)
        {
            ZelVideoPlugInModuleUninitialize();
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

void ZelVideoPlugInModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kModuleTable_, sizeof kModuleTable_ / sizeof kModuleTable_[0], &gModuleCounter_);
}

int ZelVideoEncoderPlugInGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[0]);
}

int ZelVideoEncoderPlugInFrameDropGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[1]);
}

int ZelVideoDecoderPlugInGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategories_[2]);
}

// Atomic because the clock can be replaced on one thread while another reads the time.
static std::atomic<ZelVideoPlugInClock> gClock_{NULL};

// Passing NULL puts the monotonic system clock back in use.
void ZelVideoPlugInSetClock(ZelVideoPlugInClock clock)
{
    gClock_.store(clock);
}

ZelTime ZelVideoPlugInNow(void)
{
    // Loaded once into a local, so the pointer tested is the one called even if
    // ZelVideoPlugInSetClock runs in between.
    ZelVideoPlugInClock clock = gClock_.load();
    return clock != NULL ? clock() : ZelTimeGetCurrentMonotonicTime();
}

// Yields 3 for a noninteractive video source and 2 for anything else, a null host included. The
// rest of the code treats 3 as shared content: such a source has its queue emptied under
// congestion.
uint32_t ZelVideoPlugInSourceTypeOfHost(const void* host)
{
    const ZelSource* source = static_cast<const ZelSource*>(host);
    return source != NULL && source->type == ZEL_SOURCETYPE_NoninteractiveVideo ? 3 : 2;
}

// Takes the first SSRC of the source; a null host or an empty SSRC list gives 0.
uint32_t ZelVideoPlugInSourceIdOfHost(const void* host)
{
    const ZelSource* source = static_cast<const ZelSource*>(host);
    return source != NULL && ZelVectorSize(&source->ssrcs) != 0 ? source->ssrcs.begin[0].ssrc : 0;
}

// Works only while head sits at offset zero of ZelVideoEncoderPlugIn, since the media layer's
// encoder pointer is reinterpreted as the whole object. Don't put a member before head.
static ZelVideoEncoderPlugIn* Base_(ZelMediaEncoder* encoder)
{
    return reinterpret_cast<ZelVideoEncoderPlugIn*>(encoder);
}

/* ---- life ---- */

enum
{
    // Construction stages in the order they are reached. Undo_ compares them with >=, so a new
    // stage must take its place in both the sequence here and the teardown there.
    BUILT_HEAD_ = 1,
    BUILT_QUEUE_,
    BUILT_LOCK_,
    BUILT_INPUT_RATE_,
    BUILT_ENCODED_RATE_,
    BUILT_INTRA_RATE_,
};

// Destroys what was built up to and including the given stage, newest first. With BUILT_LOCK_, for
// example, the three rate trackers are skipped, then the lock, the queue and the head go in that
// order.
static void Undo_(ZelVideoEncoderPlugIn* p, int built)
{
    if (built >= BUILT_INTRA_RATE_)
        ZelRateTrackerDestruct(&p->intraFrameRate);
    if (built >= BUILT_ENCODED_RATE_)
        ZelRateTrackerDestruct(&p->encodedFrameRate);
    if (built >= BUILT_INPUT_RATE_)
        ZelRateTrackerDestruct(&p->inputFrameRate);
    if (built >= BUILT_LOCK_)
        ZelMutexDestruct(&p->lock);
    if (built >= BUILT_QUEUE_)
        ZelQueueDestruct(&p->frameQueue);
    if (built >= BUILT_HEAD_)
        ZelMediaEncoderDestruct(&p->head);
}

// Builds the parts that can fail first, recording each in built, so that a failure unwinds exactly
// those and returns NULL. The memory of p itself stays with the caller. Plain fields are set only
// after the last step that can fail.
ZelVideoEncoderPlugIn* ZelVideoEncoderPlugInConstruct(ZelVideoEncoderPlugIn* p, void* host,
                                                      const ZelSharedPtr* media, void* owner,
                                                      const ZelMediaEncoderOps* ops, void* context,
                                                      uint32_t sliceVectorCount, ZelAllocator* allocator)
{
    int built = 0;
    if (ZelMediaEncoderConstruct(&p->head, media, ops, owner) == NULL)
        return NULL;
    built = BUILT_HEAD_;
    if (ZelQueueConstruct(&p->frameQueue, 2, allocator) == NULL)
        return Undo_(p, built), nullptr;
    built = BUILT_QUEUE_;
    if (ZelMutexConstruct(&p->lock) == NULL)
        return Undo_(p, built), nullptr;
    built = BUILT_LOCK_;
    if (ZelRateTrackerConstruct(&p->inputFrameRate, 1000000000, allocator) == NULL)
        return Undo_(p, built), nullptr;
    built = BUILT_INPUT_RATE_;
    if (ZelRateTrackerConstruct(&p->encodedFrameRate, 1000000000, allocator) == NULL)
        return Undo_(p, built), nullptr;
    built = BUILT_ENCODED_RATE_;
    if (ZelRateTrackerConstruct(&p->intraFrameRate, 1000000000, allocator) == NULL)
        return Undo_(p, built), nullptr;
    // Lets Stop skip the join as long as no thread has been started.
    p->threadConstructed = ZEL_FALSE;
    p->threadJoined = false;
    p->packetizationMode = -1;
    p->sourceType = ZelVideoPlugInSourceTypeOfHost(host);
    p->sourceId = ZelVideoPlugInSourceIdOfHost(host);
    p->protectBaseLayer = 1;
    for (int32_t& qp : p->layerQp)
        qp = 0;
    // The picture counters start from random values. The picture id joins two bytes, low one
    // first: 0x34 and 0x12 give 0x1234.
    uint8_t random[3] = {};
    ZelRandomGetBytes(random, sizeof random);
    p->startTl0PicIdx = random[0];
    p->startPictureId = (uint16_t)(random[1] | (random[2] << 8));
    p->tl0PicIdx = p->startTl0PicIdx;
    p->keyIdx = p->startPictureId;
    p->width = p->height = 0;
    p->frameInterval = 0;
    p->temporalLayers = 0;
    p->bitRatePercentage = 0;
    p->maxPacketSize = 1200;
    const ZelMedia* medium = media != NULL ? ZelSharedPtr_ZelMediaGet(media) : NULL;
    // Without a medium, or with one that states no clock rate, the 90000 Hz usual for RTP video
    // applies. ZelVideoEncoderPlugInAdvanceTimestamp_ multiplies by this rate, so zero would stop
    // its timestamps from following time.
    p->clockRate = medium != NULL && medium->clockRate != 0 ? medium->clockRate : 90000;
    p->startTime = ZelVideoPlugInNow();
    p->lastTimestamp = ZelTimeGetCurrentWallTime();
    // INT64_MAX marks that no sample has come yet; ZelVideoEncoderPlugInAdvanceTimestamp_ then
    // skips the comparison with a previous time.
    p->lastElapsedTime = INT64_MAX;
    p->timestampIncrement = 0;
    p->deliveredBytes = p->nalBytes = 0;
    // Type 3 is the pending request for an intra frame, so a new encoder starts with one
    // outstanding.
    p->pendingFrameType = 3;
    p->intraRequestHeld = ZEL_FALSE;
    memset(p->firstPacketSent, 0, sizeof p->firstPacketSent);
    memset(p->finishedJobs, 0, sizeof p->finishedJobs);
    // Clamped because the per-job arrays have ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS entries. The loop
    // below still clears every entry, not just sliceJobCount of them, because Destruct walks the
    // full range.
    p->sliceJobCount = sliceVectorCount < ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS ? sliceVectorCount
                                                                           : ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS;
    for (uint32_t j = 0; j < ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS; ++j)
    {
        p->deferred[j] = NULL;
        p->deferredCount[j] = 0;
        p->jobFinished[j] = 0;
    }
    p->currentJob = 0;
    // Comes after the last failure exit, which is why Undo_ knows nothing of this vector and
    // Destruct releases it separately.
    ZelVectorConstructDefault(&p->aggregation, allocator);
    p->aggregationBytes = 0;
    p->frameType = 0;
    p->context = context;
    p->allocator = allocator;
    p->thresholdCrossed = ZEL_FALSE;
    p->intraCount = 0;
    p->lastRateMeasureTime = 0;
    p->smoothedAge = 0;
    // The REZE object is not built here. Methods that use p->reze test this flag first.
    p->rezeConstructed = ZEL_FALSE;
    p->rezeCallback = NULL;
    p->rezeManager = NULL;
    // In milliseconds, the unit ZelVideoEncoderPlugHasFrameAged_ converts frame ages to.
    p->ageThreshold = 40;
    p->skipAgedFrames = ZEL_TRUE;
    p->resolutionChanged = ZEL_FALSE;
    p->encodeSynchronously = ZEL_FALSE;
    p->statsCallback = NULL;
    p->statsContext = NULL;
    return p;
}

// Frees the NAL units held back for one slice job and readies the slot for reuse. A job index out
// of range is ignored, and an empty slot just has its fields cleared again, so repeated calls do
// no harm.
void ZelVideoEncoderPlugInDropDeferred(ZelVideoEncoderPlugIn* p, uint32_t job)
{
    if (job >= ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS)
        return;
    for (uint32_t k = 0; k < p->deferredCount[job]; ++k)
    {
        ZelDataBufferDestruct(p->deferred[job][k].unit);
        ZelAllocatorDeallocate(p->allocator, p->deferred[job][k].unit, sizeof(ZelDataBuffer));
    }
    // The size handed back is computed from deferredCount, so that count has to match the length
    // the array was allocated with and may be zeroed only after this call.
    if (p->deferred[job] != NULL)
        ZelAllocatorDeallocate(p->allocator, p->deferred[job],
                               sizeof(ZelVideoEncoderDeferredNal) * p->deferredCount[job]);
    p->deferred[job] = NULL;
    p->deferredCount[job] = 0;
    p->jobFinished[job] = 0;
}

void ZelVideoEncoderPlugInDestruct(ZelVideoEncoderPlugIn* p)
{
    // Stopping comes before draining, so that no frame is queued behind the drain and left there.
    // The drain needs the queue and the allocator still alive, so Undo_ runs last.
    ZelQueueStop(&p->frameQueue);
    ZelVideoEncoderPlugInDrainQueue(p);
    for (uint32_t j = 0; j < ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS; ++j)
        ZelVideoEncoderPlugInDropDeferred(p, j);
    ZelVectorDestruct(&p->aggregation);
    Undo_(p, BUILT_INTRA_RATE_);
}

/* ---- the queue ---- */

void ZelVideoEncoderPlugInFreeQueueItem(ZelVideoEncoderPlugIn* p, ZelVideoEncoderQueueItem* item)
{
    // The frame was constructed explicitly inside the item, so it is destructed explicitly before
    // the item's own destructor and the release of its memory. Use this only on items whose frame
    // was built.
    ZelVideoFrameDestruct(&item->frame);
    item->~ZelVideoEncoderQueueItem();
    ZelAllocatorDeallocate(p->allocator, item, sizeof *item);
}

// Pops without waiting and frees each item until the queue has no more to give, then returns the
// status that ended the loop.
ZelQueueStatus ZelVideoEncoderPlugInDrainQueue(ZelVideoEncoderPlugIn* p)
{
    ZelQueueStatus status;
    void* item = NULL;
    // A stopped queue can still hand out items, so STOPPED is handled like OK and the item freed;
    // ending the loop there would leak the frames still queued.
    while ((status = ZelQueueTryPop_(&p->frameQueue, &item)) == ZEL_QUEUE_STATUS_OK ||
           status == ZEL_QUEUE_STATUS_STOPPED)
        ZelVideoEncoderPlugInFreeQueueItem(p, static_cast<ZelVideoEncoderQueueItem*>(item));
    return status;
}

static char* FormatName_(uint32_t format, char out[5])
{
    // Unpacks the four-character code from the low byte up: 0x30323449 becomes "I420". The fifth
    // byte ends the string.
    for (int i = 0; i < 4; ++i)
        out[i] = (char)(format >> (8 * i));
    out[4] = 0;
    return out;
}

// Converts the frame to I420 in a new queue item and pushes it, with tryPush choosing the push
// that gives up on a full queue. The caller keeps its frame. The queue owns the item once a push
// succeeds; on every failure the item is freed here. A frame dropped for congestion also returns
// ZEL_TRUE, so success doesn't prove that it was queued.
ZelBool ZelVideoEncoderPlugInSendFrameWithQueue_(ZelVideoEncoderPlugIn* p, const ZelVideoFrame* frame,
                                                 ZelBool tryPush)
{
    ZelMutexLock(&p->lock);
    // Both fields are read under the lock into a local, so that draining, which frees whole
    // frames, runs without holding it.
    const bool dropAll = p->sourceType == 3 && p->thresholdCrossed;
    ZelMutexUnlock(&p->lock);
    if (dropAll)
    {
        /* The shaper reports congestion for shared content: nothing queued is worth sending. */
        ZelVideoEncoderPlugInDrainQueue(p);
        return ZEL_TRUE;
    }
    void* memory = ZelAllocatorAllocate(p->allocator, sizeof(ZelVideoEncoderQueueItem));
    if (memory == NULL)
        return ZEL_FALSE;
    ZelVideoEncoderQueueItem* item = new (memory) ZelVideoEncoderQueueItem;
    if (ZelVideoFrameConstructI420(&item->frame, frame) == NULL)
    {
        char name[5];
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to convert video frame with format: %s",
             FormatName_(ZelVideoFrameGetFormat(frame), name));
        // The frame was never built, so ZelVideoEncoderPlugInFreeQueueItem would destruct a frame
        // that doesn't exist. Only the item itself is undone.
        item->~ZelVideoEncoderQueueItem();
        ZelAllocatorDeallocate(p->allocator, memory, sizeof *item);
        return ZEL_FALSE;
    }
    item->timestamp = ZelMediaFrameGetTimestamp(frame);
    item->elapsedTime = ZelMediaFrameGetElapsedTime(frame);
    // Taken from the plug-in's own clock, so any time compared with it must come from
    // ZelVideoPlugInNow too.
    item->pushTime = ZelVideoPlugInNow();
    size_t pixelWidth = 1, pixelHeight = 1;
    // A frame that states no pixel aspect ratio counts as having square pixels.
    if (!ZelVideoFrameGetPixelAspectRatio(frame, &pixelWidth, &pixelHeight))
        pixelWidth = pixelHeight = 1;
    item->pixelWidth = (uint32_t)pixelWidth;
    item->pixelHeight = (uint32_t)pixelHeight;
    if (tryPush)
    {
        if (!ZelQueueTryPush_(&p->frameQueue, item))
        {
            // A push refused because the queue was stopped is normal during shutdown, so only a
            // full queue is worth a warning.
            if (!ZelQueueIsStopped(&p->frameQueue))
                LOG_(ZEL_LOGLEVEL_WARNING, "Dropped Frame because sample queue is full");
            ZelVideoEncoderPlugInFreeQueueItem(p, item);
            return ZEL_FALSE;
        }
    }
    else if (!ZelQueuePush_(&p->frameQueue, item))
    {
        ZelVideoEncoderPlugInFreeQueueItem(p, item);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Decides whether to skip a frame because encoding lags behind. Frame ages, in milliseconds, feed
// a running mean that gives the new age a weight of one tenth, and the mean is compared with
// ageThreshold. Call it once per frame, as each call moves the mean.
ZelBool ZelVideoEncoderPlugHasFrameAged_(ZelVideoEncoderPlugIn* p, const ZelVideoEncoderQueueItem* item, ZelTime now,
                                         ZelTime frameAge)
{
    LOG_(ZEL_LOGLEVEL_DEBUG, "Aged based encoding: curTime: %lldns; pushTime: %lldns; frameAge: %lldns.",
         (long long)now, (long long)item->pushTime, (long long)frameAge);
    // A negative age, as from clocks that disagree, counts as zero and doesn't wrap to a huge
    // unsigned value.
    const uint32_t age = frameAge > 0 ? (uint32_t)(frameAge / 1000000) : 0;
    ZelMutexLock(&p->lock);
    // From a mean of 0, one frame aged 500 ms gives 50, above the threshold of 40. Two frames of
    // age 0 then bring it to 45 and, by integer division, to 40, which no longer counts as above.
    p->smoothedAge = (age + 9 * p->smoothedAge) / 10;
    /* Skipping lets the encoder catch up with the frames queued behind this one. With none queued it
       has caught up, and the smoothed age, which falls a tenth a frame, would go on skipping for ten
       frames or more after one late frame: a third of a second of a camera, but seconds of a shared
       screen at its few pictures a second, and the key frames asked for meanwhile. */
    const bool skip = p->smoothedAge > p->ageThreshold && ZelQueueGetSize(&p->frameQueue) != 0;
    const uint32_t sourceType = p->sourceType;
    ZelMutexUnlock(&p->lock);
    if (skip)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Source %u. Sample not encoded due to age-based encoding.", sourceType);
        DROP_LOG_(ZEL_LOGLEVEL_INFO, "Source %u. Sample not encoded due to age-based encoding.", sourceType);
    }
    return skip ? ZEL_TRUE : ZEL_FALSE;
}

// Fills the statistics of one frame and passes them to the callback if one is set. Only frames
// that were not dropped count toward encodedFrameRate. The callback runs on the calling thread
// once stats is complete.
void ZelVideoEncoderPlugInSetStats_(ZelVideoEncoderPlugIn* p, ZelVideoEncoderFrameStats* stats, uint32_t spatialLayers,
                                    uint32_t coreValue, ZelBool dropped, uint32_t configValue, ZelTime now)
{
    // Clears the fields this function doesn't set, so the callback sees zeros there and not
    // leftovers of an earlier frame.
    memset(stats, 0, sizeof *stats);
    for (uint32_t s = 0; s < 3; ++s)
        stats->qp[s] = (uint8_t)p->layerQp[s];
    stats->coreValue = coreValue;
    stats->droppedByGd[0] = dropped ? 1 : 0;
    stats->configValue = configValue;
    stats->spatialLayers = spatialLayers;
    if (dropped)
        DROP_LOG_(ZEL_LOGLEVEL_INFO, "Source %u. frame dropped in the encoder due to GD (Graceful Degradation)",
                  p->sourceType);
    else
        ZelRateTrackerUpdateWithTime(&p->encodedFrameRate, 1, now);
    if (p->statsCallback != NULL)
        p->statsCallback(p->statsContext, stats);
}

/* ---- REZE ---- */

void ZelVideoEncoderPlugInPassGdEvent_(ZelVideoEncoderPlugIn* p, int32_t signal, const uint64_t* layerBytes)
{
    /* The degradation's signal codes are REZE's event kinds; "maintain" (0) moves nothing. */
    if ((signal != 1 && signal != 2) || !p->rezeConstructed || !ZelRezeHasCallback(&p->reze))
        return;
    // One entry per layer. A negative quantizer is passed as 0, since the cast to unsigned would
    // make it enormous, and without layerBytes all byte counts are 0.
    uint64_t qp[ZEL_VIDEO_ENCODER_MAX_LAYERS];
    uint64_t bytes[ZEL_VIDEO_ENCODER_MAX_LAYERS] = {};
    for (uint32_t l = 0; l < ZEL_VIDEO_ENCODER_MAX_LAYERS; ++l)
    {
        qp[l] = p->layerQp[l] > 0 ? (uint64_t)p->layerQp[l] : 0;
        if (layerBytes != NULL)
            bytes[l] = layerBytes[l];
    }
    static_assert(ZEL_REZE_MAX_LAYERS <= ZEL_VIDEO_ENCODER_MAX_LAYERS, "REZE reads one value per layer it holds");
    ZelRezeSetGdParams(&p->reze, p->width, p->height, (uint32_t)signal, qp, bytes);
}

void ZelVideoEncoderPlugInConvertInputConfigSettoRezeOperatingPoints(ZelReze* pace,
                                                                     const ZelVector<ZelVideoResolutionAndRate>* inputs)
{
    // Builds REZE's table of operating points from a flat list of resolution and frame-rate
    // triples. It collects the distinct resolutions and rates, sorts both, then marks which
    // combinations the list really contains. The pace's lock is held throughout, so nobody who
    // takes it sees a half-built table.
    ZelMutexLock(&pace->lock);
    pace->configuredFromInput = 1;
    // Without a callback the table stays as it was, though configuredFromInput is already set.
    // ZelVideoEncoderPlugInSetRezeInput therefore installs the callback before it calls this
    // function.
    if (!ZelRezeHasCallback(pace))
    {
        ZelMutexUnlock(&pace->lock);
        return;
    }
    ZelRezeResolution resolutions[ZEL_REZE_MAX_OPERATING_POINTS];
    uint32_t rates[ZEL_REZE_MAX_FRAME_RATE_POINTS];
    uint32_t numResolutions = 0, numRates = 0;
    const size_t count = ZelVectorSize(inputs);
    for (size_t i = 0; i < count; ++i)
    {
        const ZelVideoResolutionAndRate* in = &inputs->begin[i];
        bool known = false;
        for (uint32_t r = 0; r < numResolutions && !known; ++r)
            known = resolutions[r].width == in->width && resolutions[r].height == in->height;
        // Distinct resolutions beyond the array's capacity are left out, and so are surplus frame
        // rates below; the first ones in the list win.
        if (!known && numResolutions < ZEL_REZE_MAX_OPERATING_POINTS)
            resolutions[numResolutions++] = {in->width, in->height};
        known = false;
        for (uint32_t r = 0; r < numRates && !known; ++r)
            known = rates[r] == in->frameRate;
        if (!known && numRates < ZEL_REZE_MAX_FRAME_RATE_POINTS)
            rates[numRates++] = in->frameRate;
    }
    /* Repeated selection, largest first: the first pair larger in both sizes than the kept one wins. */
    ZelRezeResolution orderedResolutions[ZEL_REZE_MAX_OPERATING_POINTS];
    for (uint32_t n = 0; n < numResolutions; ++n)
    {
        uint32_t kept = 0;
        ZelRezeResolution best = {0, 0};
        // With 1280x720, 640x360 and 1920x1080, the first pass keeps 1280x720, passes over 640x360
        // and ends on 1920x1080. A pair larger in one dimension only doesn't displace the kept
        // one: 1280x800 stays behind an earlier 1280x720.
        for (uint32_t r = 0; r < numResolutions - n; ++r)
            if (resolutions[r].width > best.width && resolutions[r].height > best.height)
            {
                best = resolutions[r];
                kept = r;
            }
        orderedResolutions[n] = resolutions[kept];
        // Closes the gap so that the remaining candidates stay contiguous for the next, shorter
        // pass. When the last one was taken, the length is zero.
        memmove(&resolutions[kept], &resolutions[kept + 1], (numResolutions - n - kept - 1) * sizeof resolutions[0]);
    }
    uint32_t orderedRates[ZEL_REZE_MAX_FRAME_RATE_POINTS];
    for (uint32_t n = 0; n < numRates; ++n)
    {
        uint32_t kept = 0;
        // Frame rates are a single number, so a plain search for the maximum sorts them from high
        // to low.
        for (uint32_t r = 1; r < numRates - n; ++r)
            if (rates[r] > rates[kept])
                kept = r;
        orderedRates[n] = rates[kept];
        memmove(&rates[kept], &rates[kept + 1], (numRates - n - kept - 1) * sizeof rates[0]);
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelVideoEncoderPlugInGetLogCategory(),
            "Resource Manager input parameters received: numResolutions, numFramerates = %d/%d", (int)numResolutions,
            (int)numRates);
    pace->numOperatingPoints = numResolutions;
    pace->numFrameRatePoints = numRates;
    for (uint32_t r = 0; r < numResolutions; ++r)
    {
        ZelRezeOperatingPoint* point = &pace->operatingPoints[r];
        memset(point, 0, sizeof *point);
        point->width = orderedResolutions[r].width;
        point->height = orderedResolutions[r].height;
        // Each resolution gets the full row of rates, but only the pairs found in the input are
        // configured. Given 1280x720 at 30 and 640x360 at 15, both points list 30 and 15, and each
        // has just one of them marked.
        for (uint32_t f = 0; f < numRates; ++f)
        {
            point->frameRate[f] = orderedRates[f];
            bool supported = false;
            for (size_t i = 0; i < count && !supported; ++i)
            {
                const ZelVideoResolutionAndRate* in = &inputs->begin[i];
                supported = in->width == point->width && in->height == point->height && in->frameRate == orderedRates[f];
            }
            point->configured[f] = supported ? 1 : 0;
            if (supported)
                ZelRezeConfigureOperatingPoint_(pace, point, pace->estimateBitrate, pace->threshShift,
                                                pace->threshLevelApplied, f);
        }
    }
    // The old statistics belong to the previous table's indices, so they are cleared before the
    // new table is declared ready.
    memset(pace->pointStats, 0, sizeof pace->pointStats);
    pace->tableReady = 1;
    ZelRezeResetThresholdStates(pace);
    ZelMutexUnlock(&pace->lock);
}

void ZelVideoEncoderPlugInSetServerParams(ZelMediaEncoder* encoder, const ZelShowParameters* parameters)
{
    ZelVideoEncoderPlugIn* p = Base_(encoder);
    // Defaults are filled into a copy, leaving the caller's parameters unchanged.
    ZelShowParameters copy = *parameters;
    ZelShowParametersSetDefaults(&copy);
    ZelMutexLock(&p->lock);
    if (p->rezeConstructed && p->reze.enabled)
        ZelRezeSetServerParams(&p->reze, {copy.minWindowSizeWidth, copy.minWindowSizeHeight},
                               {copy.windowSizeWidth, copy.windowSizeHeight}, copy.minFramesPerSec, copy.framesPerSec,
                               copy.minPixelRate, copy.pixelRate, copy.minBandwidth, copy.bandwidth);
    ZelMutexUnlock(&p->lock);
}

/* The pace calls back with untyped data; calling the manager's callback through that type would be
   a call through the wrong function type. */
static void ZelVideoEncoderPlugInRezeRecommended_(void* data, const ZelRezeRecommendation* recommendation)
{
    ZelVideoEncoderPlugIn* p = static_cast<ZelVideoEncoderPlugIn*>(data);
    // The callback is loaded once, so the pointer tested is the one called. Both loads are atomic
    // and take no lock; ZelVideoEncoderPlugInSetRezeInput stores the manager before the callback,
    // so a callback seen here has its manager in place.
    if (ZelMediaEncoderRezeCallback callback = p->rezeCallback.load())
        callback(p->rezeManager.load(), recommendation);
}

// Connects the resource manager to REZE and passes on its limits. Each argument may be null, which
// leaves that part unchanged, so a later call can bring new inputs alone. Nothing happens until
// REZE has been constructed.
void ZelVideoEncoderPlugInSetRezeInput(ZelMediaEncoder* encoder, const ZelString* source, ZelMediaEncoderRezeCallback callback,
                                       ZelResourceManager* callbackData, const ZelVideoResolutionAndRate* current,
                                       const ZelVector<ZelVideoResolutionAndRate>* inputs)
{
    ZelVideoEncoderPlugIn* p = Base_(encoder);
    ZelMutexLock(&p->lock);
    if (!p->rezeConstructed)
    {
        ZelMutexUnlock(&p->lock);
        return;
    }
    if (callbackData != NULL)
        p->rezeManager.store(callbackData);
    if (callback != NULL)
    {
        p->rezeCallback.store(callback);
        ZelRezeSetCallback(&p->reze, ZelVideoEncoderPlugInRezeRecommended_);
        ZelRezeSetCallbackData(&p->reze, p);
        ZelRezeSetEnabled(&p->reze, ZEL_TRUE);
        if (source != NULL)
            (void)ZelRezeSetSourceId(&p->reze, source);
        ZelRezeSetSingleFrameRatePoint(&p->reze, ZEL_FALSE);
        if (p->sourceType == 3)
            ZelRezeSetSharedContent(&p->reze, ZEL_TRUE);
    }
    // The plug-in's lock is held while this call takes the pace's lock. Code that needs both must
    // take them in the same order or risk a deadlock.
    if (inputs != NULL)
        ZelVideoEncoderPlugInConvertInputConfigSettoRezeOperatingPoints(&p->reze, inputs);
    // Comes after the inputs, so the current format is looked up against the table just built from
    // them.
    if (current != NULL)
        ZelGpaceSetMinOpIdxFromRmInput(&p->reze, current->width, current->height, current->frameRate);
    ZelMutexUnlock(&p->lock);
}

void ZelVideoEncoderPlugInSetGracefulDegradationLevel(ZelMediaEncoder* encoder, uint32_t kind, uint32_t enable)
{
    ZelVideoEncoderPlugIn* p = Base_(encoder);
    // Only kind 0 with enable 0 has an effect: it turns graceful degradation off. Other
    // combinations are ignored, so this call can't turn it on again.
    if (kind != 0 || enable != 0)
        return;
    ZelMutexLock(&p->lock);
    if (p->rezeConstructed)
        ZelRezeSetGdDisabled(&p->reze, ZEL_TRUE);
    ZelMutexUnlock(&p->lock);
}

/* ---- temporal filter ---- */

static void CopyPlaneArea_(const ZelVideoFrame* from, ZelVideoFrame* to, uint32_t plane, uint32_t x, uint32_t y,
                           uint32_t width, uint32_t height)
{
    // Copies a rectangle at the same position in both frames. Coordinates are in the plane's own
    // samples at one byte each, and each frame keeps its own pitch, so rows are copied one at a
    // time. An empty rectangle is normal when the size is a multiple of 16.
    if (width == 0 || height == 0)
        return;
    const uint8_t* s = ZelVideoFrameGetPlaneData(from, plane);
    uint8_t* d = ZelVideoFrameGetPlaneData(to, plane);
    const uint32_t sp = ZelVideoFrameGetPlanePitch(from, plane), dp = ZelVideoFrameGetPlanePitch(to, plane);
    for (uint32_t r = y; r < y + height; ++r)
        memcpy(d + (size_t)r * dp + x, s + (size_t)r * sp + x, width);
}

// Writes the source to output, filtered against reference in 16x16 luma blocks with 8x8 chroma, or
// copied plainly when copyOnly is set. If the filter is off in the config, output is not touched,
// so the caller must not expect a copy there.
void ZelVideoEncoderPlugInTemporalFilter(ZelVideoFrame* output, const ZelVideoFrame* reference,
                                         const ZelVideoFrame* source, const ZelSharedPtr* config, ZelBool copyOnly)
{
    const uint8_t* on = ZelTemporalFilterGetOn(config);
    if (on == NULL || !*on)
        return;
    const uint32_t width = ZelVideoFrameGetWidth(source), height = ZelVideoFrameGetHeight(source);
    if (copyOnly)
    {
        for (uint32_t plane = 0; plane < 3; ++plane)
            CopyPlaneArea_(source, output, plane, 0, 0, ZelVideoFrameGetPlaneWidth(source, plane),
                           ZelVideoFrameGetPlaneHeight(source, plane));
        return;
    }
    const uint32_t blocksX = width / 16, blocksY = height / 16;
    // The first index picks the image, 0 for source, 1 for reference and 2 for output; the second
    // picks the plane.
    int32_t pitch[3][3];
    const uint8_t* src[3];
    const uint8_t* ref[3];
    uint8_t* out[3];
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        src[plane] = ZelVideoFrameGetPlaneData(source, plane);
        ref[plane] = ZelVideoFrameGetPlaneData(reference, plane);
        out[plane] = ZelVideoFrameGetPlaneData(output, plane);
        pitch[0][plane] = (int32_t)ZelVideoFrameGetPlanePitch(source, plane);
        pitch[1][plane] = (int32_t)ZelVideoFrameGetPlanePitch(reference, plane);
        pitch[2][plane] = (int32_t)ZelVideoFrameGetPlanePitch(output, plane);
    }
    uint8_t scratch[256];
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
        {
            const size_t y0 = (size_t)by * 16, x0 = (size_t)bx * 16, cy = y0 / 2, cx = x0 / 2;
            uint32_t difference = 0;
            // For chroma the kernel receives only the pitch of plane 1, so in each image planes 1
            // and 2 must share one pitch.
            ZelTFilterProcessYuv420Blk16x16_(
                config, src[0] + y0 * pitch[0][0] + x0, src[1] + cy * pitch[0][1] + cx,
                src[2] + cy * pitch[0][2] + cx, pitch[0][0], pitch[0][1], ref[0] + y0 * pitch[1][0] + x0,
                ref[1] + cy * pitch[1][1] + cx, ref[2] + cy * pitch[1][2] + cx, pitch[1][0], pitch[1][1],
                out[0] + y0 * pitch[2][0] + x0, out[1] + cy * pitch[2][1] + cx,
                out[2] + cy * pitch[2][2] + cx, pitch[2][0], pitch[2][1], &difference, 0, 255, 0, 0, scratch);
        }
    /* The right columns and bottom rows outside whole blocks pass unfiltered. */
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const uint32_t shift = plane == 0 ? 0 : 1, block = 16 >> shift;
        const uint32_t pw = ZelVideoFrameGetPlaneWidth(source, plane), ph = ZelVideoFrameGetPlaneHeight(source, plane);
        // At a height of 1080 there are 67 block rows, covering 1072 luma and 536 chroma rows; the
        // last 8 and 4 are copied. The first copy takes the right strip down to doneY and the
        // second the full-width bottom, so the corner is copied once.
        const uint32_t doneX = blocksX * block, doneY = blocksY * block;
        CopyPlaneArea_(source, output, plane, doneX, 0, pw > doneX ? pw - doneX : 0, doneY < ph ? doneY : ph);
        CopyPlaneArea_(source, output, plane, 0, doneY, pw, ph > doneY ? ph - doneY : 0);
    }
}

/* ---- delivery tables ---- */

uint32_t ZelVideoEncoderPlugInGetProtectionClass(uint32_t spatial, uint32_t temporal)
{
    static const uint8_t kClass[3][4] = {{2, 1, 1, 0}, {2, 1, 0, 0}, {2, 0, 0, 0}};
    if (spatial < 3 && temporal < 4)
        return kClass[spatial][temporal];
    return temporal == 0 ? 2 : 0;
}

uint8_t ZelVideoEncoderPlugInGetPriority(uint32_t sourceType, uint32_t spatial, uint32_t temporal)
{
    // The tables differ only at temporal layer 3 of spatial layers 1 and 2, where source type 2
    // gets 6 and others 5. Outside the tables, temporal layer 0 keeps 1 and the rest get 7.
    static const uint8_t kInteractive[3][4] = {{1, 2, 3, 5}, {1, 3, 4, 6}, {1, 3, 4, 6}};
    static const uint8_t kOther[3][4] = {{1, 2, 3, 5}, {1, 3, 4, 5}, {1, 3, 4, 5}};
    if (spatial < 3 && temporal < 4)
        return sourceType == 2 ? kInteractive[spatial][temporal] : kOther[spatial][temporal];
    return temporal == 0 ? 1 : 7;
}

/* ---- layer byte budget ---- */

void ZelVideoEncoderLayerBudgetInitialize(ZelVideoEncoderLayerBudget* b, uint32_t period, uint32_t upper,
                                          uint32_t lower, uint32_t maxLevel)
{
    // Clears rates, budgets, level and skip count, so set the layer rates after this call, not
    // before.
    memset(b, 0, sizeof *b);
    b->period = period;
    b->upper = upper;
    b->lower = lower;
    b->maxLevel = maxLevel;
}

static void Recompute_(ZelVideoEncoderLayerBudget* b, uint32_t layer)
{
    // Turns kilobits per second into bytes per period, with the period in milliseconds: 800 kbps
    // is 100000 bytes a second, so a period of 500 gives 50000. The second product is 64 bits
    // wide, as it would soon overflow 32. Layers without a rate are passed over.
    if (b->rate[layer] != 0)
        b->budget[layer] = (uint32_t)((uint64_t)(b->rate[layer] * 1000 / 8) * b->period / 1000);
}

void ZelVideoEncoderLayerBudgetSetPeriod(ZelVideoEncoderLayerBudget* b, uint32_t period)
{
    // Every budget depends on the period, so all layers are recomputed.
    b->period = period;
    for (uint32_t layer = 0; layer < ZEL_VIDEO_ENCODER_MAX_LAYERS; ++layer)
        Recompute_(b, layer);
}

void ZelVideoEncoderLayerBudgetSetLayerRate(ZelVideoEncoderLayerBudget* b, uint32_t layer, uint32_t kbps)
{
    if (layer >= ZEL_VIDEO_ENCODER_MAX_LAYERS)
        return;
    b->rate[layer] = kbps;
    Recompute_(b, layer);
}

// Moves the one level shared by all layers by at most one step per call. It rises when value
// reaches upper and the layer also overshot its budget by more than a quarter; it falls when value
// is at or below lower. The level stays between 0 and maxLevel.
void ZelVideoEncoderLayerBudgetUpdate(ZelVideoEncoderLayerBudget* b, ZelBool skip, uint32_t layer, uint32_t value,
                                      uint32_t bytes)
{
    if (skip || layer >= ZEL_VIDEO_ENCODER_MAX_LAYERS)
        return;
    // With a budget of 10000 bytes, 12500 is still accepted and 12501 counts as over. The 64-bit
    // products keep large frames from wrapping.
    if (value >= b->upper && (uint64_t)bytes * 100 > (uint64_t)b->budget[layer] * 125)
    {
        if (b->level < b->maxLevel)
            ++b->level;
    }
    else if (value <= b->lower && b->level > 0)
        --b->level;
}

// Grants a skip as long as fewer have been taken than the current level: at level 2, with none
// taken, two calls return ZEL_TRUE and the third ZEL_FALSE.
ZelBool ZelVideoEncoderLayerBudgetTakeSkip(ZelVideoEncoderLayerBudget* b)
{
    if (b->skipCount >= b->level)
        return ZEL_FALSE;
    ++b->skipCount;
    return ZEL_TRUE;
}

/* ---- shared slots ---- */

static ZelBool Append_(ZelVector<ZelMediaFormat>* formats, const char* name)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, name);
    return ZelVectorPushBack(formats, &format);
}

ZelBool ZelVideoEncoderPlugInGetPreferredInputFormats(void*, ZelVector<ZelMediaFormat>* formats)
{
    return Append_(formats, "I420");
}

ZelBool ZelVideoEncoderPlugInGetInputFormats(void*, ZelVector<ZelMediaFormat>* formats)
{
    static const char* const kConvertible[] = {"MJPG", "dmb1", "JPEG", "I420", "YU12", "M420", "YUYV",
                                               "YUY2", "2vuy", "yuvs", "UYVY", "HDYC", "yuv2", "yuvu",
                                               "420f", "420v", "NV12", "NV21", "BYR1", "BYR2", "24BG",
                                               "raw ", "BGRA", "RGBA", "ARGB"};
    if (!Append_(formats, "I420"))
        return ZEL_FALSE;
    const size_t n = sizeof kConvertible / sizeof kConvertible[0];
    // Inserting at position i keeps the array's order and pushes the I420 appended above behind
    // all of these. begin is read afresh on each pass because an insertion may move the storage. A
    // failure leaves the entries added so far in the list.
    for (size_t i = 0; i < n; ++i)
    {
        ZelMediaFormat format;
        ZelMediaFormatConstructCStr(&format, kConvertible[i]);
        if (ZelVectorInsert(formats, formats->begin + i, &format) == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Splits a nanosecond time for the log lines below; the timestamp arithmetic doesn't use it.
static void SecondsAndNanoseconds_(ZelTime t, long long* s, long* ns)
{
    *s = (long long)(t / 1000000000);
    *ns = (long)(t % 1000000000);
}

// Returns how many RTP clock ticks to advance for this sample and adds them to timestampIncrement.
// The step is at least 1, also for the first sample and for a time that stands still or goes back,
// so two samples never share a timestamp.
uint32_t ZelVideoEncoderPlugInAdvanceTimestamp_(ZelVideoEncoderPlugIn* p, ZelTime timestamp, ZelTime elapsedTime,
                                                int logCategory)
{
    uint32_t increment = 1;
    long long cs = 0, ps = 0;
    long cns = 0, pns = 0;
    SecondsAndNanoseconds_(elapsedTime, &cs, &cns);
    if (p->lastElapsedTime != INT64_MAX)
    {
        SecondsAndNanoseconds_(p->lastElapsedTime, &ps, &pns);
        if (elapsedTime > p->lastElapsedTime)
        {
            // Adding half a second's worth of nanoseconds rounds to the nearest tick: 33333333 ns
            // at 90000 Hz gives 3000, where truncation would give 2999.
            const int64_t ticks = ((elapsedTime - p->lastElapsedTime) * (int64_t)p->clockRate + 500000000) / 1000000000;
            increment = ticks < 1 ? 1 : (uint32_t)ticks;
        }
        else
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, logCategory,
                    "Current sample time %lld.%09ld sec relative <= previous sample time %lld.%09ld sec relative", cs,
                    cns, ps, pns);
    }
    p->timestampIncrement += increment;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, logCategory,
            "Encoding sample: previous sample time %lld.%09ld sec relative, current sample time %lld.%09ld sec "
            "relative, rtp timestamp delta %lu (%lu)",
            ps, pns, cs, cns, (unsigned long)increment, (unsigned long)p->timestampIncrement);
    // Stored even when time went back, so the next step is measured from the new time and the
    // warning doesn't repeat for every sample after a single jump.
    p->lastElapsedTime = elapsedTime;
    p->lastTimestamp = timestamp;
    return increment;
}

// The estimator needs all four values, which are zero after construction. Until they are set, the
// callers return a fixed rate. Call this with the lock held, as they do.
static bool ModelInputs_(ZelVideoEncoderPlugIn* p)
{
    return p->width != 0 && p->height != 0 && p->frameInterval != 0 && p->temporalLayers != 0;
}

// Estimates with second argument 0 and no percentage, where the preferred rate below uses 1 and
// bitRatePercentage. The result is scaled by 1000, and 50000 stands in while the inputs are
// incomplete.
uint32_t ZelVideoEncoderPlugInGetNominalBitRateOfRow(ZelVideoEncoderPlugIn* p, uint32_t row)
{
    ZelMutexLock(&p->lock);
    const uint32_t rate = ModelInputs_(p) ? ZelVideoCodecCommonEstimateBitrate(row, 0, p->width, p->height,
                                                                                p->frameInterval, p->temporalLayers, 0) *
                                                1000
                                          : 50000;
    ZelMutexUnlock(&p->lock);
    return rate;
}

uint32_t ZelVideoEncoderPlugInGetPreferredBitRateOfRow(ZelVideoEncoderPlugIn* p, uint32_t row)
{
    ZelMutexLock(&p->lock);
    const uint32_t rate =
        ModelInputs_(p) ? ZelVideoCodecCommonEstimateBitrate(row, 1, p->width, p->height, p->frameInterval,
                                                             p->temporalLayers, p->bitRatePercentage) *
                              1000
                        : 110000;
    ZelMutexUnlock(&p->lock);
    return rate;
}

void ZelVideoEncoderPlugInGetBitRateRangeForFormatOfRow(uint32_t row,
                                                        const ZelMediaEncoderVideoFormat* format,
                                                        uint32_t temporalLayers, uint32_t percentage,
                                                        ZelMediaEncoderBitRateRange* out)
{
    // Converts the rate to a frame interval in nanoseconds, 30 per second giving 33333333; a rate
    // of 0 gives 0 and avoids the division. Unlike the two functions above, this one doesn't
    // multiply the estimates by 1000.
    const int64_t interval = format->framesPerSecond != 0 ? 1000000000 / format->framesPerSecond : 0;
    out->high = ZelVideoCodecCommonEstimateBitrate(row, 1, format->width, format->height, interval,
                                                   temporalLayers, percentage);
    out->low = ZelVideoCodecCommonEstimateBitrate(row, 0, format->width, format->height, interval,
                                                  temporalLayers, percentage);
}

uint32_t ZelVideoEncoderPlugInGetFrameRate(ZelMediaEncoder* encoder)
{
    return ZelRateTrackerGetRateWithTime(&Base_(encoder)->inputFrameRate, ZelVideoPlugInNow());
}

// Refuses while an intra frame is pending and accepts otherwise. The 16-bit argument plays no part
// in the decision.
ZelBool ZelVideoEncoderPlugInAcceptsRetransmission(ZelMediaEncoder* encoder, uint16_t)
{
    ZelVideoEncoderPlugIn* p = Base_(encoder);
    ZelMutexLock(&p->lock);
    const bool pending = p->pendingFrameType == 3;
    ZelMutexUnlock(&p->lock);
    return pending ? ZEL_FALSE : ZEL_TRUE;
}

// Turns a receiver's request into a pending intra frame, unless the intra rate is already nonzero.
// Then the request is held, and ZelVideoEncoderPlugInServeHeldIntraRequest_ raises it later. If an
// intra frame is pending already, the rate isn't consulted and the request merges with it.
void ZelVideoEncoderPlugInProcessFir(ZelMediaEncoder* encoder)
{
    ZelVideoEncoderPlugIn* p = Base_(encoder);
    ZelMutexLock(&p->lock);
    if (p->pendingFrameType != 3)
    {
        const uint32_t rate = ZelRateTrackerGetRateWithTime(&p->intraFrameRate, ZelVideoPlugInNow());
        if (rate != 0)
        {
            /* Dropped, it would leave a receiver that lost the last one frozen until it asks again. */
            LOG_(ZEL_LOGLEVEL_DEBUG, "Holding FIR: current I frame rate %lu is >= max rate %d",
                 (unsigned long)rate, 1);
            p->intraRequestHeld = ZEL_TRUE;
            ZelMutexUnlock(&p->lock);
            return;
        }
    }
    p->pendingFrameType = 3;
    p->intraRequestHeld = ZEL_FALSE;
    ZelMutexUnlock(&p->lock);
}

// Meant to be called regularly while encoding, or a held request would wait on. It takes no lock,
// while ProcessFir changes the same fields under p->lock, so the caller should hold it.
void ZelVideoEncoderPlugInServeHeldIntraRequest_(ZelVideoEncoderPlugIn* p, ZelTime now)
{
    if (!p->intraRequestHeld)
        return;
    // An intra frame requested by another route, such as Reset, will answer the held request too.
    if (p->pendingFrameType == 3)
        p->intraRequestHeld = ZEL_FALSE;
    else if (ZelRateTrackerGetRateWithTime(&p->intraFrameRate, now) == 0)
    {
        p->pendingFrameType = 3;
        p->intraRequestHeld = ZEL_FALSE;
    }
}

// Call it for each intra frame produced, with the lock held: the rate updated here is what makes
// ProcessFir hold further requests.
void ZelVideoEncoderPlugInIntraFrameCoded_(ZelVideoEncoderPlugIn* p, ZelTime now)
{
    ZelRateTrackerUpdateWithTime(&p->intraFrameRate, 1, now);
    ++p->intraCount;
    /* A held request is answered by any intra frame, one the codec coded by itself (a scene change)
       too: serving it still would send a second one for nothing. */
    p->intraRequestHeld = ZEL_FALSE;
}

void ZelVideoEncoderPlugInReset(ZelMediaEncoder* encoder)
{
    ZelVideoEncoderPlugIn* p = Base_(encoder);
    ZelMutexLock(&p->lock);
    // Asks for an intra frame without the rate check of ProcessFir. A held request needs no
    // clearing here, since ZelVideoEncoderPlugInServeHeldIntraRequest_ drops it when it finds type
    // 3 pending.
    p->pendingFrameType = 3;
    p->thresholdCrossed = ZEL_FALSE;
    p->lastRateMeasureTime = 0;
    ZelMutexUnlock(&p->lock);
}

void ZelVideoEncoderPlugInStop(ZelMediaEncoder* encoder)
{
    ZelVideoEncoderPlugIn* p = Base_(encoder);
    // The queue is stopped before the join, because a thread still waiting on it would keep the
    // join from returning.
    ZelQueueStop(&p->frameQueue);
    // The exchange lets just one caller join, as joining a thread twice is not allowed. A second
    // caller returns at once, possibly before the thread has ended.
    if (p->threadConstructed && !p->threadJoined.exchange(true))
        ZelThreadJoin(&p->thread);
}

// Records the shaper's congestion state. ZelVideoEncoderPlugInSendFrameWithQueue_ acts on it only
// for source type 3, and Reset clears it.
void ZelVideoEncoderPlugInSetThresholdCrossed(ZelMediaEncoder* encoder, ZelBool crossed)
{
    ZelVideoEncoderPlugIn* p = Base_(encoder);
    ZelMutexLock(&p->lock);
    p->thresholdCrossed = crossed;
    ZelMutexUnlock(&p->lock);
}

void ZelVideoEncoderPlugInPause(ZelMediaEncoder* encoder)
{
    ZelVideoEncoderPlugIn* p = Base_(encoder);
    ZelMutexLock(&p->lock);
    // Back to the value set at construction, so the next measurement doesn't take the time before
    // the pause as its start.
    p->lastRateMeasureTime = 0;
    ZelMutexUnlock(&p->lock);
}

void ZelVideoEncoderPlugInResume(ZelMediaEncoder* encoder)
{
    // Clears the measuring time again, in case it was set between pause and resume.
    ZelVideoEncoderPlugInPause(encoder);
}
