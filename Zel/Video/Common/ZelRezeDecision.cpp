/*
 * Chooses the resolution, frame rate and spatial layer count an encoder should run at, and reports
 * changes through a callback. ZelRezeUpdate drives it under the object's lock: once the response
 * period has passed, it feeds the stored limits and target bitrate through the threshold
 * hysteresis, and ZelRezeServerResponse then scans the operating-point table from the largest
 * resolution down. The outcome collects in the shared recommendation, whose change flags stay
 * raised until a callback has received them. Between full evaluations only the minimum bitrate is
 * recomputed, when a new bandwidth minimum asks for it.
 */
#include "Zel/Video/Common/ZelRezeDecision.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

// Least distance between two full evaluations, in the clock's units. The test is a strict
// greater-than, so a call exactly one period later still waits.
static const ZelTime kResponsePeriod_ = 5000000000;

enum
{
    ZEL_REZE_LEVEL_LOW_ = 0,
    ZEL_REZE_LEVEL_MED_ = 1,
    ZEL_REZE_LEVEL_HIGH_ = 2
};

/* Spatial layers by pixel-rate level, target level and bandwidth level; 0 refuses the point. */
static const uint8_t kSpatialLayers_[3][3][3] = {
    {{1, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {0, 0, 0}, {3, 3, 3}},
};

#define ZEL_REZE_LOG_(level, ...) ZEL_LOG((level), ZelRezeGetLogCategory(), __VA_ARGS__)

// The operating mode's getters return a pointer that may be NULL for an unset level. Unset reads
// as 0, the same number as the low level, so the two compare equal.
static uint32_t ZelRezeLevel_(const uint32_t* level)
{
    return level != NULL ? *level : 0;
}

static uint32_t ZelRezeOpCount_(const ZelReze* pace)
{
    return pace->numOperatingPoints < ZEL_REZE_MAX_OPERATING_POINTS ? pace->numOperatingPoints
                                                                    : ZEL_REZE_MAX_OPERATING_POINTS;
}

// An index past the array falls back to entry 0. The bound is the array's capacity, not the number
// of points in use.
static const ZelRezeOperatingPoint* ZelRezeCurrentPoint_(const ZelReze* pace)
{
    uint32_t i = pace->currentOpIdx < ZEL_REZE_MAX_OPERATING_POINTS ? pace->currentOpIdx : 0;
    return &pace->operatingPoints[i];
}

// Returns 0 to 2; a higher level demands more layers. With allow1SLThreshold 900 and
// force3SLThreshold 300, a prMin of 200 gives 2, 600 gives 1 and 1000 gives 0.
uint32_t ZelRezePixelRateLevel_(uint32_t prMin, uint32_t allow1SLThreshold, uint32_t force3SLThreshold,
                                uint32_t previousSpatialLayers, ZelBool state1)
{
    // Zero means no pixel-rate limit. Without this test it would fall below the thresholds and
    // force three layers.
    if (prMin == 0)
        return 0;
    if (prMin < force3SLThreshold)
        return 2;
    // Hysteresis: after a point with three layers, level 2 holds until state 1 is set, even though
    // prMin is no longer below the threshold. In the example above, 600 then gives 2 instead of 1.
    if (previousSpatialLayers == 3 && !state1)
        return 2;
    return prMin < allow1SLThreshold ? 1 : 0;
}

// Both states say that the bandwidth minimum stayed above a threshold, and state3 is tested first.
// State 3 clear gives 2, state 3 set with state 2 clear gives 1, both set give 0. No bandwidth
// minimum gives 0 whatever the states are.
uint32_t ZelRezeBandwidthLevel_(uint32_t bwMin, ZelBool state3, ZelBool state2)
{
    if (bwMin == 0)
        return 0;
    if (!state3)
        return 2;
    return !state2 ? 1 : 0;
}

// The number in each state's name is its threshold type. bandwidthLevel is read as well as
// written, and lowBitrate is only ever set to true, so the caller must initialise both. A false
// result goes with 0 layers and means the point is refused.
ZelBool ZelRezeDecideSpatialLayers_(uint32_t bwMin, uint32_t pixelRateLevel, ZelBool state4, ZelBool state6,
                                    ZelBool state8, ZelBool state7, ZelBool state5, ZelBool lowBitrateModeAllowed,
                                    uint32_t* bandwidthLevel, uint32_t* targetLevel, ZelBool* lowBitrate,
                                    uint32_t* spatialLayers)
{
    // A target that is not above threshold 6 accepts the point at once, bypassing state 5 and the
    // layer table. A pixel-rate demand gives two layers; without one, a bandwidth minimum with
    // state 4 clear also gives two, and everything else gives one.
    if (lowBitrateModeAllowed && !state6)
    {
        *lowBitrate = ZEL_TRUE;
        *spatialLayers = pixelRateLevel != 0 ? 2 : bwMin == 0 ? 1 : !state4 ? 2 : 1;
        return ZEL_TRUE;
    }
    // Reached with state 6 clear only when low-bitrate mode is not allowed. If neither limit
    // demands more layers, both levels drop to 0, which selects the single-layer entry of the
    // table.
    if (pixelRateLevel == 0 && (bwMin == 0 || state4) && !state6)
    {
        *targetLevel = 0;
        *bandwidthLevel = 0;
        *lowBitrate = ZEL_TRUE;
    }
    else
    {
        *targetLevel = state8 ? 2 : state7 ? 1 : 0;
    }
    // State 5 clear refuses the point regardless of the levels. The range tests keep the table
    // index within its 3 x 3 x 3 entries.
    if (!state5 || pixelRateLevel > 2 || *targetLevel > 2 || *bandwidthLevel > 2)
    {
        *spatialLayers = 0;
        return ZEL_FALSE;
    }
    *spatialLayers = kSpatialLayers_[pixelRateLevel][*targetLevel][*bandwidthLevel];
    // For example, pixel-rate, target and bandwidth levels 1, 1, 1 give two layers, while 1, 1, 2
    // hits a 0 and refuses the point.
    return *spatialLayers != 0;
}

// Gathers the thresholds and states of one frame-rate point, indexed by threshold type, and
// returns its layer count, or 0 when refused. The point is not modified; storing the result is
// left to the scan.
uint32_t ZelRezeEvaluatePoint_(ZelReze* pace, const ZelRezeOperatingPoint* point, uint32_t frIdx,
                               uint32_t previousSpatialLayers, ZelBool* lowBitrate)
{
    const uint8_t* s = point->state[frIdx];
    uint32_t pixelRateLevel = ZelRezePixelRateLevel_(pace->prMin, point->threshold[frIdx][0],
                                                     point->threshold[frIdx][1], previousSpatialLayers, s[1]);
    uint32_t bandwidthLevel = ZelRezeBandwidthLevel_(pace->bwMin, s[3], s[2]);
    uint32_t targetLevel = 1;
    uint32_t layers = 0;
    ZelBool allowed = ZelRezeDecideSpatialLayers_(pace->bwMin, pixelRateLevel, s[4], s[6], s[8], s[7], s[5],
                                                  pace->lowBitrateModeAllowed, &bandwidthLevel, &targetLevel,
                                                  lowBitrate, &layers);
    return allowed ? layers : 0;
}

/* Empties the layer results of a point the scan does not try. */
static void ZelRezeClearPoint_(ZelRezeOperatingPoint* point)
{
    for (uint32_t m = 0; m < ZEL_REZE_MAX_FRAME_RATE_POINTS && point->frameRate[m] != 0; ++m)
        point->spatialLayers[m] = 0;
}

/* The last frame-rate point with a rate, 0 when there is none. */
static uint32_t ZelRezeLastRatedPoint_(const ZelRezeOperatingPoint* point)
{
    uint32_t last = 0;
    for (uint32_t m = 0; m < ZEL_REZE_MAX_FRAME_RATE_POINTS && point->frameRate[m] != 0; ++m)
        last = m;
    return last;
}

// A candidate found by the scan. It keeps its own copy of the low-bitrate flag because the scan's
// flag can change at later points.
typedef struct ZelRezePick_
{
    ZelBool found;
    uint32_t op;
    uint32_t fr;
    ZelBool lowBitrate;
} ZelRezePick_;

// Walks the table from the largest resolution down and remembers two candidates: the first allowed
// point, and the one with the highest frame rate. The outputs are filled even when it returns
// false, in which case they hold a fallback. It also rewrites the layer results of the points it
// passes, which ZelRezeServerResponse reads afterwards. The caller holds the lock.
ZelBool ZelRezeFindAllowedSLsBasedOnEncoderParams_(ZelReze* pace, ZelBool preferFrameRate, ZelBool* changed,
                                                   uint32_t* opIdx, uint32_t* frIdx, ZelBool* lowBitrate)
{
    uint32_t n = ZelRezeOpCount_(pace);
    // With a single point there is nothing lower to move to, so the resource manager's floor is
    // dropped.
    if (pace->singleOperatingPoint || n == 1)
        pace->minRmOpIdx = 0;
    if (n == 0)
    {
        *opIdx = 0;
        *frIdx = 0;
        *lowBitrate = ZEL_FALSE;
        *changed = pace->currentOpIdx != 0;
        return ZEL_FALSE;
    }
    // The degradation floor is capped so that the last point is still tried, but the resource
    // manager's floor may exclude every point. With four points, a minOpIdx of 9 starts at 3,
    // while a minRmOpIdx of 9 starts at 4 and the scan below does not run. The empty table has
    // already returned, so n - 1 cannot wrap.
    uint32_t start = pace->minOpIdx < n - 1 ? pace->minOpIdx : n - 1;
    if (pace->minRmOpIdx > start)
        start = pace->minRmOpIdx < n ? pace->minRmOpIdx : n;
    // Clears results of earlier evaluations, so that an excluded point does not still look
    // allowed.
    for (uint32_t i = 0; i < start; ++i)
    {
        ZelRezeOperatingPoint* point = &pace->operatingPoints[i];
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG,
                      i < pace->minRmOpIdx
                          ? "not trying operating point[%u] framerate [%u] of resolution %u x %u due to Resource "
                            "Manager Operating Point"
                          : "not trying operating point[%u] framerate [%u] of resolution %u x %u due to spatial GD",
                      i, point->frameRate[0], point->width, point->height);
        ZelRezeClearPoint_(point);
    }

    ZelBool low = ZEL_FALSE;
    ZelRezePick_ first = {ZEL_FALSE, 0, 0, ZEL_FALSE};
    ZelRezePick_ best = first;
    // Carried from one point to the next, also across resolutions, for the three-layer hysteresis.
    // It is the scan's previous result, not the encoder's current layer count.
    uint32_t previousLayers = 0;
    uint32_t lastFr = 0;
    for (uint32_t i = start; i < n; ++i)
    {
        ZelRezeOperatingPoint* point = &pace->operatingPoints[i];
        uint32_t from = 0;
        uint32_t end = ZEL_REZE_MAX_FRAME_RATE_POINTS;
        // Here the scan is limited to the frame rates the resource manager allows, or to just one
        // of them. Otherwise it runs from the first rate to the terminating 0.
        if (pace->configuredFromInput)
        {
            from = pace->minFrIdx;
            end = pace->singleFrameRatePoint ? from + 1 : pace->numFrameRatePoints;
            if (end > ZEL_REZE_MAX_FRAME_RATE_POINTS)
                end = ZEL_REZE_MAX_FRAME_RATE_POINTS;
        }
        if (from >= end || ZelRezeFrameRateAt_(point, from) == 0)
        {
            /* Skipped: its fallback is the point before the first candidate, or point 0 itself. */
            lastFr = from == 0 ? 0 : (from <= ZEL_REZE_MAX_FRAME_RATE_POINTS ? from : ZEL_REZE_MAX_FRAME_RATE_POINTS) - 1;
            continue;
        }
        for (uint32_t m = from; m < end; ++m)
        {
            uint32_t layers = ZelRezeEvaluatePoint_(pace, point, m, previousLayers, &low);
            point->spatialLayers[m] = layers;
            previousLayers = layers;
            lastFr = m;
            if (layers != 0)
            {
                // The comparison below is strict, so on equal frame rates the earlier, larger
                // resolution stays. If 1280x720 at 30 is allowed first, 640x360 at 30 does not
                // replace it as best, but 640x360 at 60 does.
                ZelRezePick_ pick = {ZEL_TRUE, i, m, low};
                if (!first.found)
                    first = best = pick;
                else if (point->frameRate[m] > pace->operatingPoints[best.op].frameRate[best.fr])
                    best = pick;
            }
            // The capacity is tested first, because a completely full list has no terminating 0
            // and the next read would leave the array.
            if (m + 1 >= ZEL_REZE_MAX_FRAME_RATE_POINTS || point->frameRate[m + 1] == 0)
                break;
        }
    }

    if (first.found)
    {
        const ZelRezePick_* chosen = preferFrameRate ? &best : &first;
        *opIdx = chosen->op;
        *frIdx = chosen->fr;
        *lowBitrate = chosen->lowBitrate;
    }
    else
    {
        /* Best effort: the last operating point. */
        *opIdx = n - 1;
        *frIdx = start == n ? ZelRezeLastRatedPoint_(&pace->operatingPoints[n - 1]) : lastFr;
        *lowBitrate = low;
    }
    *changed = *opIdx != pace->currentOpIdx;
    // The changed output covers the operating-point index only; a different frame rate at the same
    // resolution is left for the caller to detect.
    return first.found;
}

// Scales the bandwidth minimum up by a headroom that shrinks as the level rises: divided by 0.8 at
// level 0, by 0.9 at level 1, unchanged at level 2. For a bwMin of 900000 at 30 fps this gives
// 1125000, 1000000 and 900000.
uint32_t ZelRezeMinBitrate_(uint32_t bwMin, uint32_t threshLevel, uint32_t frameRate)
{
    // Rates below 20 move one level up and so get a lower minimum: 900000 at level 0 and 15 fps
    // gives 1000000 instead of 1125000. A rate of 0 is not treated as a low one.
    if (frameRate != 0 && frameRate < 20)
    {
        if (threshLevel == 0)
            threshLevel = 1;
        else if (threshLevel == 1)
            threshLevel = 2;
    }
    /* 64-bit, so that a bandwidth above 42.9 Mbps does not wrap to a tiny minimum. */
    uint64_t m;
    // The added 40 and 30 make the division round up once the remainder reaches 50.
    if (threshLevel == 1)
        m = ((uint64_t)bwMin * 100 + 40) / 90;
    else if (threshLevel == 2)
        m = bwMin;
    else
        m = ((uint64_t)bwMin * 100 + 30) / 80;
    // The floor also applies when bwMin is 0.
    if (m < 50000)
        m = 50000;
    // Saturates instead of truncating: 4000000000 at level 0 scales to 5000000000 and returns
    // 4294967295.
    return m > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)m;
}

// Complexity and frame rate are left out of the comparison; ZelRezeDefaultOperatingMode_ takes
// both over from the current mode, so they carry no recommendation.
ZelBool ZelRezeOperatingModesEqual_(const ZelSharedPtr* a, const ZelSharedPtr* b)
{
    return ZelRezeLevel_(ZelVideoOperatingModeGetBitrate(a)) == ZelRezeLevel_(ZelVideoOperatingModeGetBitrate(b)) &&
           ZelRezeLevel_(ZelVideoOperatingModeGetScalability(a)) ==
               ZelRezeLevel_(ZelVideoOperatingModeGetScalability(b));
}

// Has the signature of ZelRezeOperatingModeFn. Any layer count other than 1 and 3 is handled like
// 2. With two layers, low bitrate pairs the low rate with high scalability, and the normal case
// pairs the high rate with medium scalability.
void ZelRezeDefaultOperatingMode_(ZelSharedPtr* mode, uint32_t spatialLayers, ZelBool lowBitrate,
                                  const ZelSharedPtr* currentMode)
{
    // Both levels are read before the first setter runs, so they survive even if mode and
    // currentMode refer to the same object.
    uint32_t complexity = ZelRezeLevel_(ZelVideoOperatingModeGetComplexity(currentMode));
    uint32_t framerate = ZelRezeLevel_(ZelVideoOperatingModeGetFramerate(currentMode));
    uint32_t rate;
    uint32_t scalability;
    if (spatialLayers == 1)
    {
        rate = lowBitrate ? ZEL_REZE_LEVEL_LOW_ : ZEL_REZE_LEVEL_MED_;
        scalability = ZEL_REZE_LEVEL_LOW_;
    }
    else if (spatialLayers == 3)
    {
        rate = lowBitrate ? ZEL_REZE_LEVEL_LOW_ : ZEL_REZE_LEVEL_HIGH_;
        scalability = ZEL_REZE_LEVEL_HIGH_;
    }
    else
    {
        rate = lowBitrate ? ZEL_REZE_LEVEL_LOW_ : ZEL_REZE_LEVEL_HIGH_;
        scalability = lowBitrate ? ZEL_REZE_LEVEL_HIGH_ : ZEL_REZE_LEVEL_MED_;
    }
    ZelVideoOperatingModeSetComplexity(mode, complexity);
    ZelVideoOperatingModeSetBitrate(mode, rate);
    ZelVideoOperatingModeSetScalability(mode, scalability);
    ZelVideoOperatingModeSetFramerate(mode, framerate);
}

ZelSharedPtr* ZelRezeConstructDefaultMode_(ZelSharedPtr* mode, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelVideoOperatingModeConstructDefault(mode, allocator);
}

static ZelBool ZelRezeReady_(const ZelReze* pace)
{
    if (!pace->serverParamsReceived)
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG, "Not processing REZE; REZE info has not yet been received from the server");
    if (!pace->encoderParamsSet)
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG,
                      "Not processing REZE; REZE input parameters have not yet been set from the application");
    return pace->serverParamsReceived && pace->encoderParamsSet;
}

// Runs a full evaluation and records it in the recommendation without calling the callback. When
// an input is missing it returns before touching anything, the response time included, so the next
// ZelRezeUpdate tries again. currentOpIdx is not advanced here: the chosen point remains a
// recommendation.
void ZelRezeServerResponse(ZelReze* pace)
{
    ZelMutexAssertHeld(&pace->lock);
    if (!ZelRezeReady_(pace))
        return;
    ZelRezeRecommendation* rec = &pace->recommendation;
    const char* sourceId = ZelStringCStr(&rec->sourceId);
    ZelBool changed = ZEL_FALSE;
    uint32_t opIdx = 0;
    uint32_t frIdx = 0;
    ZelBool low = ZEL_FALSE;
    // Threshold level 2 prefers the highest frame rate; the other levels prefer the largest
    // resolution.
    ZelBool allowed =
        ZelRezeFindAllowedSLsBasedOnEncoderParams_(pace, pace->threshLevel == 2, &changed, &opIdx, &frIdx, &low);
    pace->lastServerResponseTime = ZelRezeNow_(pace);

    uint32_t m = ZelRezeMinBitrate_(pace->bwMin, pace->threshLevel, pace->currentFrameRate);
    // A new minimum is announced only if the server gave a bandwidth limit and the value differs
    // from the one last recorded.
    if (m != rec->minBitrate && (pace->bwMinSet || pace->bwMaxSet))
    {
        rec->minBitrate = m;
        rec->bitrateRangeChange = 1;
    }
    else
    {
        rec->bitrateRangeChange = 0;
    }

    const ZelRezeOperatingPoint* current = ZelRezeCurrentPoint_(pace);
    ZelRezeOperatingPoint* chosen = &pace->operatingPoints[opIdx];
    rec->previousWidth = current->width;
    rec->previousHeight = current->height;
    rec->frameRate = chosen->frameRate[frIdx];
    if (!pace->configuredFromInput)
    {
        // Subtracts the smaller from the larger, since the unsigned difference would otherwise
        // wrap.
        uint32_t difference = rec->frameRate > pace->currentFrameRate ? rec->frameRate - pace->currentFrameRate
                                                                      : pace->currentFrameRate - rec->frameRate;
        // Small deviations of the encoder's rate are tolerated: going from 30 to 26 is no change,
        // from 30 to 25 is one.
        rec->frameRateChange = difference > 4;
    }
    else if (rec->frameRate != ZelRezeFrameRateAt_(current, pace->currentFrIdx))
    {
        // In this case the rates are compared exactly, table entry against table entry, so a
        // difference of 1 counts.
        rec->frameRateChange = 1;
    }
    rec->width = chosen->width;
    rec->height = chosen->height;
    if (!allowed)
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO,
                      "No suitable mode has been found that satisfies all conditions decision is made to use the "
                      "best-effort mode (sourceId %s)",
                      sourceId);
    // A different index is not enough; the size must differ too before a resolution change is
    // announced.
    if (changed && (rec->width != rec->previousWidth || rec->height != rec->previousHeight))
    {
        rec->resolutionChange = 1;
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO,
                      "Resolution change required from %dx%d @%dfps -> %dx%d @%dfps (opIdx=%d/%d, minIdx=%d/%d) "
                      "(sourceId %s)",
                      (int)rec->previousWidth, (int)rec->previousHeight, (int)pace->currentFrameRate, (int)rec->width,
                      (int)rec->height, (int)rec->frameRate, (int)opIdx, (int)frIdx, (int)pace->minOpIdx,
                      (int)pace->minRmOpIdx, sourceId);
    }
    uint32_t layers = chosen->spatialLayers[frIdx];
    // A best-effort point may have been refused with 0 layers. It then takes its maximum, which is
    // also stored so that the table agrees with the recommendation.
    if (layers == 0)
    {
        layers = chosen->maxSpatialLayers[frIdx];
        chosen->spatialLayers[frIdx] = layers;
    }
    pace->operatingModeFn(&rec->operatingMode, layers, low, &pace->currentMode);
    // The layer count needs its own test because different counts can yield equal modes: in low
    // bitrate, the default function maps two and three layers alike to low rate and high
    // scalability.
    if (layers != pace->currentNumSpatialLayers || !ZelRezeOperatingModesEqual_(&rec->operatingMode, &pace->currentMode))
    {
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "Operating mode change recommended to %d%d%d (sourceId %s)",
                      (int)ZelRezeLevel_(ZelVideoOperatingModeGetComplexity(&rec->operatingMode)),
                      (int)ZelRezeLevel_(ZelVideoOperatingModeGetBitrate(&rec->operatingMode)),
                      (int)ZelRezeLevel_(ZelVideoOperatingModeGetScalability(&rec->operatingMode)), sourceId);
        rec->operatingModeChange = 1;
    }
    ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "%d (sourceId %s)", (int)pace->targetBitrate, sourceId);
}

// The short answer between full evaluations: it touches only the minimum bitrate and its flag. The
// response time stays as it is, so the next full evaluation is not delayed.
void ZelRezeMinBwResponse(ZelReze* pace)
{
    ZelMutexAssertHeld(&pace->lock);
    if (!ZelRezeReady_(pace))
        return;
    ZelRezeRecommendation* rec = &pace->recommendation;
    uint32_t m = ZelRezeMinBitrate_(pace->bwMin, pace->threshLevel, pace->currentFrameRate);
    if (m != rec->minBitrate && (pace->bwMinSet || pace->bwMaxSet))
    {
        rec->minBitrate = m;
        rec->bitrateRangeChange = 1;
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "%d (sourceId %s) minBw=%d, minBandwidth=%d, (fps=%d)", (int)pace->targetBitrate,
                      ZelStringCStr(&rec->sourceId), (int)m, (int)pace->bwMin, (int)pace->currentFrameRate);
    }
    else
    {
        rec->bitrateRangeChange = 0;
    }
}

// Entry point for periodic calls with the encoder's layer bitrates. Counts above four are cut, and
// with a NULL array the stored bitrates stay while the count is still taken over. While disabled,
// the call stores nothing.
void ZelRezeUpdate(ZelReze* pace, const uint32_t* layerBitrates, uint32_t count)
{
    ZelMutexLock(&pace->lock);
    if (!pace->enabled)
    {
        ZelMutexUnlock(&pace->lock);
        return;
    }
    if (count > ZEL_REZE_MAX_LAYERS)
        count = ZEL_REZE_MAX_LAYERS;
    for (uint32_t l = 0; l < count && layerBitrates != NULL; ++l)
        pace->layerBitrates[l] = layerBitrates[l];
    // The three updates replay the stored inputs so that the threshold states are current; they
    // must precede the evaluation, which reads those states.
    if (ZelRezeNow_(pace) - pace->lastServerResponseTime > kResponsePeriod_)
    {
        ZelRezeEncoderParamsUpdateMinPixelRate(pace, pace->prMin);
        ZelRezeEncoderParamsUpdateBWmin(pace, pace->bwMin);
        ZelRezeEncoderParamsUpdateTargetBitrate(pace, pace->targetBitrate);
        ZelRezeServerResponse(pace);
    }
    else if (pace->bwMinChanged)
    {
        ZelRezeMinBwResponse(pace);
        pace->bwMinChanged = 0;
    }
    pace->numLayerBitrates = count;

    ZelRezeRecommendation* rec = &pace->recommendation;
    // The flag may have been raised in an earlier call without a callback, and the current point
    // may have moved since, so the previous size is read again.
    if (rec->resolutionChange)
    {
        const ZelRezeOperatingPoint* current = ZelRezeCurrentPoint_(pace);
        rec->previousWidth = current->width;
        rec->previousHeight = current->height;
    }
    if (!rec->resolutionChange && !rec->frameRateChange && !rec->bitrateRangeChange && !rec->operatingModeChange)
    {
        ZelMutexUnlock(&pace->lock);
        return;
    }
    // Without a callback, the resolution and operating-mode flags stay raised and are delivered
    // once one is set.
    if (pace->callback != NULL)
    {
        // The callback gets the live recommendation with its flags still raised, which tells it
        // what changed; they are cleared only after it returns. The lock is recursive, so the
        // callback may call ZelRezeGetOperatingMode, but it must not wait for another thread that
        // needs this lock.
        pace->callback(pace->callbackData, rec);
        if (rec->resolutionChange)
        {
            rec->resolutionChange = 0;
            ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "\nREZE UPDATE: Resolution change to %u x %u recommended.", rec->width,
                          rec->height);
        }
        if (rec->frameRateChange)
        {
            rec->frameRateChange = 0;
            ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "\nREZE UPDATE: Frame rate change to %u recommended.", rec->frameRate);
        }
        if (rec->operatingModeChange)
        {
            rec->operatingModeChange = 0;
            ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "\nREZE UPDATE: operating mode change to %u%u%u recommended.",
                          ZelRezeLevel_(ZelVideoOperatingModeGetComplexity(&rec->operatingMode)),
                          ZelRezeLevel_(ZelVideoOperatingModeGetBitrate(&rec->operatingMode)),
                          ZelRezeLevel_(ZelVideoOperatingModeGetScalability(&rec->operatingMode)));
        }
        if (rec->bitrateRangeChange)
        {
            // A maximum of 0 stands for no upper limit and is logged as the largest 32-bit value.
            ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO,
                          "\nREZE UPDATE: bitrate range has changed to be between %u bps and %u bps.\nInput minBw = "
                          "%u bps, maxBw = %u",
                          rec->minBitrate, rec->maxBitrate != 0 ? rec->maxBitrate : 4294967295u, pace->bwMin,
                          pace->bwMax);
            rec->bitrateRangeChange = 0;
        }
    }
    ZelMutexUnlock(&pace->lock);
}

// Does not take the lock. With a callback set, the flag is already cleared by the time
// ZelRezeUpdate returns, so it is useful inside the callback or when polling without one.
ZelBool ZelRezeGetResolutionChange(const ZelReze* pace)
{
    return pace->recommendation.resolutionChange;
}

ZelBool ZelRezeGetOperatingModeChange(const ZelReze* pace)
{
    return pace->recommendation.operatingModeChange;
}

// Holds the size chosen by the last evaluation, even when that was no change.
uint32_t ZelRezeGetWidth(const ZelReze* pace)
{
    return pace->recommendation.width;
}

uint32_t ZelRezeGetHeight(const ZelReze* pace)
{
    return pace->recommendation.height;
}

uint32_t ZelRezeGetPreviousWidth(const ZelReze* pace)
{
    return pace->recommendation.previousWidth;
}

uint32_t ZelRezeGetPreviousHeight(const ZelReze* pace)
{
    return pace->recommendation.previousHeight;
}

// Copies the three levels under the lock, so they come from one evaluation. The mode's frame-rate
// level is not written, and unset levels arrive as 0.
void ZelRezeGetOperatingMode(ZelReze* pace, ZelSharedPtr* mode)
{
    ZelMutexLock(&pace->lock);
    const ZelSharedPtr* recommended = &pace->recommendation.operatingMode;
    ZelVideoOperatingModeSetComplexity(mode, ZelRezeLevel_(ZelVideoOperatingModeGetComplexity(recommended)));
    ZelVideoOperatingModeSetBitrate(mode, ZelRezeLevel_(ZelVideoOperatingModeGetBitrate(recommended)));
    ZelVideoOperatingModeSetScalability(mode, ZelRezeLevel_(ZelVideoOperatingModeGetScalability(recommended)));
    ZelMutexUnlock(&pace->lock);
}
