#include "Zel/Video/Common/ZelReze.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Video/Common/ZelRezeDecision.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"

#include <string.h>

static const ZelTime kWindow_ = 20000000000;   /* hysteresis window */
static const ZelTime kOverLimit_ = 18000000000; /* above this long sets a state */
static const ZelTime kUnderLimit_ = 10000000000; /* this long or less clears it */
static const uint8_t kInitialStates_[ZEL_REZE_THRESHOLD_TYPES] = {1, 0, 1, 1, 0, 1, 1, 1, 1};

#define ZEL_REZE_LOG_(level, ...) ZEL_LOG((level), ZelRezeGetLogCategory(), __VA_ARGS__)

static ZelBool ZelRezeGiven_(uint32_t value)
{
    return value != 0 && value != 0xFFFFFFFFu;
}

static ZelTime ZelRezeSystemClock_(void*)
{
    return ZelTimeGetCurrentMonotonicTime();
}

ZelTime ZelRezeNow_(const ZelReze* pace)
{
    return pace->clock(pace->clockContext);
}

uint32_t ZelRezeFrameRateAt_(const ZelRezeOperatingPoint* point, uint32_t frIdx)
{
    return frIdx < ZEL_REZE_MAX_FRAME_RATE_POINTS ? point->frameRate[frIdx] : 0;
}

static uint32_t ZelRezeOps_(const ZelReze* pace)
{
    return pace->numOperatingPoints < ZEL_REZE_MAX_OPERATING_POINTS ? pace->numOperatingPoints
                                                                    : ZEL_REZE_MAX_OPERATING_POINTS;
}

static uint32_t ZelRezeFrs_(const ZelReze* pace)
{
    return pace->numFrameRatePoints < ZEL_REZE_MAX_FRAME_RATE_POINTS ? pace->numFrameRatePoints
                                                                     : ZEL_REZE_MAX_FRAME_RATE_POINTS;
}

const char* ZelRezeThresholdTypeName(uint32_t type)
{
    static const char* const kNames[ZEL_REZE_THRESHOLD_TYPES] = {"PrMinToAllow1SL",
                                                                 "PrMinToForce3SL",
                                                                 "BwMinToForceAtLeast2SL",
                                                                 "BwMinToForce3SL",
                                                                 "BwMinToAllowLowBitrateMode",
                                                                 "TargetBitrateMaxInBpsForResolutionChange",
                                                                 "TargetBitrateMaxInBpsForLowBitrateMode",
                                                                 "TargetbitrateMinInBpsToAllow2SL",
                                                                 "TargetbitrateMinInBpsToAllow3SL"};
    return type < ZEL_REZE_THRESHOLD_TYPES ? kNames[type] : "error";
}

uint32_t ZelRezeDefaultThreshShift_(uint32_t value, uint32_t threshLevel, uint32_t level)
{
    uint32_t shift = threshLevel == 1 ? 2 * level - 1 : threshLevel == 2 ? 2 * level - 2 : 2 * level;
    return shift < 32 ? value >> shift : 0;
}

ZelReze* ZelRezeConstruct(ZelReze* pace, ZelRezeEstimateBitrateFn estimateBitrate, ZelRezeThreshShiftFn threshShift,
                          ZelRezeOperatingModeFn operatingModeFn, ZelAllocator* allocator)
{
    pace->resMinWidth = pace->resMinHeight = pace->resMaxWidth = pace->resMaxHeight = 0;
    pace->resMinSet = pace->resMaxSet = 0;
    pace->frMin = pace->frMax = pace->prMin = pace->prMax = pace->bwMin = pace->bwMax = 0;
    pace->frMinSet = pace->frMaxSet = pace->prMinSet = pace->prMaxSet = pace->bwMinSet = pace->bwMaxSet = 0;
    pace->serverParamsReceived = pace->bwMinChanged = 0;
    memset(pace->operatingPoints, 0, sizeof pace->operatingPoints);
    pace->numOperatingPoints = 3;
    pace->numFrameRatePoints = 2;
    memset(pace->lastEvalTime, 0, sizeof pace->lastEvalTime);
    memset(pace->lastSetTime, 0, sizeof pace->lastSetTime);
    pace->currentOpIdx = pace->currentFrIdx = pace->currentFrameRate = 0;
    pace->currentNumSpatialLayers = 2;
    pace->encoderWidth = pace->encoderHeight = 0;
    pace->encoderParamsSet = 0;
    pace->targetBitrate = 0xFFFFFFFFu;
    pace->bandwidth = 0;
    pace->threshLevel = pace->threshLevelApplied = 1;
    pace->minOpIdx = pace->minRmOpIdx = pace->minFrIdx = 0;
    pace->maxInputWidth = pace->maxInputHeight = pace->maxInputFrameRate = 0;
    pace->gdType = 0;
    memset(pace->gdValuesA, 0, sizeof pace->gdValuesA);
    memset(pace->gdValuesB, 0, sizeof pace->gdValuesB);
    pace->gdReceived = 0;
    for (uint32_t& rate : pace->layerBitrates)
        rate = 0xFFFFFFFFu;
    pace->numLayerBitrates = 1;
    pace->lastServerResponseTime = 0;
    memset(pace->pointStats, 0, sizeof pace->pointStats);
    pace->tableReady = 0;
    pace->enabled = pace->started = pace->configuredFromInput = pace->singleFrameRatePoint = 0;
    pace->singleOperatingPoint = pace->gdDisabled = pace->lowBitrateModeAllowed = 0;
    pace->estimateBitrate = estimateBitrate;
    pace->threshShift = threshShift != NULL ? threshShift : ZelRezeDefaultThreshShift_;
    pace->operatingModeFn = operatingModeFn != NULL ? operatingModeFn : ZelRezeDefaultOperatingMode_;
    pace->callback = NULL;
    pace->callbackData = NULL;
    pace->allocator = allocator;
    pace->clock = ZelRezeSystemClock_;
    pace->clockContext = NULL;

    if (ZelRezeConstructDefaultMode_(&pace->currentMode, allocator) == NULL)
        return NULL;
    if (ZelRezeRecommendationConstruct(&pace->recommendation, allocator) == NULL)
    {
        ZelSharedPtrDestruct(&pace->currentMode);
        return NULL;
    }
    if (ZelMutexConstruct(&pace->lock) == NULL)
    {
        ZelRezeRecommendationDestruct(&pace->recommendation);
        ZelSharedPtrDestruct(&pace->currentMode);
        return NULL;
    }
    ZelRezeResetThresholdStates(pace);
    return pace;
}

void ZelRezeDestruct(ZelReze* pace)
{
    ZelMutexLock(&pace->lock);
    pace->enabled = 0;
    ZelMutexUnlock(&pace->lock);
    ZelSharedPtrDestruct(&pace->currentMode);
    ZelRezeRecommendationDestruct(&pace->recommendation);
    ZelMutexDestruct(&pace->lock);
}

void ZelRezeSetClock(ZelReze* pace, ZelRezeClock clock, void* context)
{
    pace->clock = clock;
    pace->clockContext = context;
}

void ZelRezeSetCallback(ZelReze* pace, ZelRezeCallbackFn fn)
{
    ZelMutexLock(&pace->lock);
    pace->callback = fn;
    ZelMutexUnlock(&pace->lock);
}

void ZelRezeSetCallbackData(ZelReze* pace, void* data)
{
    ZelMutexLock(&pace->lock);
    pace->callbackData = data;
    ZelMutexUnlock(&pace->lock);
}

ZelBool ZelRezeHasCallback(const ZelReze* pace)
{
    return pace->callback != NULL;
}

void* ZelRezeGetCallbackData(const ZelReze* pace)
{
    return pace->callbackData;
}

void ZelRezeSetEnabled(ZelReze* pace, ZelBool on)
{
    ZelMutexLock(&pace->lock);
    if (!pace->enabled && on)
        ZelRezeResetThresholdStates(pace);
    pace->enabled = on ? 1 : 0;
    ZelMutexUnlock(&pace->lock);
}

void ZelRezeSetThreshLevel(ZelReze* pace, uint32_t level)
{
    ZelMutexLock(&pace->lock);
    pace->threshLevel = level;
    if (level != pace->threshLevelApplied)
        ZelRezeEncoderParamsUpdateThreshLevel(pace, level);
    ZelMutexUnlock(&pace->lock);
}

void ZelRezeSetSingleOperatingPoint(ZelReze* pace, ZelBool on)
{
    ZelMutexLock(&pace->lock);
    if ((pace->singleOperatingPoint != 0) != (on != 0))
    {
        pace->singleOperatingPoint = on ? 1 : 0;
        ZelRezeSetMaxNumberOfOperatingPoints(pace, on ? 1 : ZEL_REZE_MAX_OPERATING_POINTS);
    }
    ZelMutexUnlock(&pace->lock);
}

ZelBool ZelRezeGetSingleOperatingPoint(const ZelReze* pace)
{
    return pace->singleOperatingPoint;
}

#define ZEL_REZE_FLAG_SETTER_(Name, field)              \
    void Name(ZelReze* pace, ZelBool on)                \
    {                                                   \
        ZelMutexLock(&pace->lock);                      \
        pace->field = on ? 1 : 0;                       \
        ZelMutexUnlock(&pace->lock);                    \
    }
ZEL_REZE_FLAG_SETTER_(ZelRezeSetSingleFrameRatePoint, singleFrameRatePoint)
ZEL_REZE_FLAG_SETTER_(ZelRezeSetGdDisabled, gdDisabled)
ZEL_REZE_FLAG_SETTER_(ZelRezeSetLowBitrateModeAllowed, lowBitrateModeAllowed)
ZEL_REZE_FLAG_SETTER_(ZelRezeSetStarted, started)
ZEL_REZE_FLAG_SETTER_(ZelRezeSetSharedContent, sharedContent)

ZelBool ZelRezeSetSourceId(ZelReze* pace, const ZelString* sourceId)
{
    /* the recommendation carries it to the resource manager, which applies it only to that source */
    ZelMutexLock(&pace->lock);
    const ZelBool ok = ZelRezeRecommendationSetSourceId(&pace->recommendation, sourceId);
    ZelMutexUnlock(&pace->lock);
    return ok;
}

ZelBool ZelRezeIsStarted(const ZelReze* pace)
{
    return pace->started;
}

void ZelRezeSetFrameRate(ZelReze* pace, uint32_t fps)
{
    ZelMutexLock(&pace->lock);
    pace->currentFrameRate = fps;
    ZelMutexUnlock(&pace->lock);
}

ZelBool ZelRezeSetMaxNumberOfOperatingPoints(ZelReze* pace, uint32_t n)
{
    /* Locked: the resource manager's thread calls it while the encoder's thread updates. */
    ZelMutexLock(&pace->lock);
    ZelBool fits = n <= ZEL_REZE_MAX_OPERATING_POINTS;
    if (!fits)
    {
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_WARNING,
                      "max number of operating points (%u) is exceeding the max supported number fo %d; setting "
                      "the max number of operating points to = %u",
                      n, (int)ZEL_REZE_MAX_OPERATING_POINTS, ZEL_REZE_MAX_OPERATING_POINTS);
        n = ZEL_REZE_MAX_OPERATING_POINTS;
    }
    pace->numOperatingPoints = n;
    ZelMutexUnlock(&pace->lock);
    return fits;
}

void ZelRezeSetMaxNumberOfFrameRatePoints(ZelReze* pace, uint32_t n)
{
    ZelMutexLock(&pace->lock);
    if (n != pace->numFrameRatePoints)
    {
        if (n > ZEL_REZE_MAX_FRAME_RATE_POINTS)
            n = ZEL_REZE_MAX_FRAME_RATE_POINTS;
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG, "maxNumberOfFrameRatePoints being updated from %u to %u fps",
                      pace->numFrameRatePoints, n);
        pace->numFrameRatePoints = n;
    }
    ZelMutexUnlock(&pace->lock);
}

uint32_t ZelRezeGetMaxNumberOfFrameRatePoints(const ZelReze* pace)
{
    return pace->numFrameRatePoints;
}

static void ZelRezeSetThreshold_(ZelRezeOperatingPoint* point, uint32_t frIdx, uint32_t type, uint32_t value)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelRezeGetLogCategory(),
            "ThreshLevel being updated for op[%ux%u]@%u fps histIdx[%s], %u -> %u", point->width, point->height,
            point->frameRate[frIdx], ZelRezeThresholdTypeName(type), point->threshold[frIdx][type], value);
    point->threshold[frIdx][type] = value;
    point->overTime[frIdx][type] = 0;
}

static uint32_t ZelRezeFloor_(uint32_t value)
{
    return value < 50000 ? 50000 : value;
}

ZelBool ZelRezeConfigureOperatingPoint_(ZelReze* pace, ZelRezeOperatingPoint* point,
                                        ZelRezeEstimateBitrateFn estimateBitrate, ZelRezeThreshShiftFn threshShift,
                                        uint32_t threshLevel, uint32_t frIdx)
{
    ZelMutexAssertHeld(&pace->lock);
    (void)pace;
    if (frIdx >= ZEL_REZE_MAX_FRAME_RATE_POINTS)
        return ZEL_FALSE;
    if (estimateBitrate == NULL)
        return ZEL_TRUE;
    uint32_t w = point->width;
    uint32_t h = point->height;
    uint32_t f = point->frameRate[frIdx];
    uint32_t p = w * h * f;
    uint32_t estimate = estimateBitrate(w, h, f, 1);
    uint32_t half = estimateBitrate(w >> 1, h >> 1, f, 1) * 1000;
    uint32_t type7 = ZelRezeFloor_(estimate * 900);
    ZelRezeSetThreshold_(point, frIdx, 1, threshShift(p, threshLevel, 2));
    ZelRezeSetThreshold_(point, frIdx, 0, p >> 1);
    ZelRezeSetThreshold_(point, frIdx, 5, ZelRezeFloor_(estimate * 600));
    ZelRezeSetThreshold_(point, frIdx, 6, ZelRezeFloor_(estimate * 1000));
    ZelRezeSetThreshold_(point, frIdx, 7, type7);
    ZelRezeSetThreshold_(point, frIdx, 8, (type7 * 120 + 50) / 100);
    ZelRezeSetThreshold_(point, frIdx, 2, ZelRezeFloor_(estimate * 1000));
    ZelRezeSetThreshold_(point, frIdx, 3, half);
    ZelRezeSetThreshold_(point, frIdx, 4, half);
    point->spatialLayers[frIdx] = 0;
    uint64_t pixels = (uint64_t)w * h;
    point->maxSpatialLayers[frIdx] = pixels < 76800 ? 1 : pixels < 307200 ? 2 : 3;
    return ZEL_TRUE;
}

ZelBool ZelRezeConfigureOperatingPoints_(ZelReze* pace, ZelRezeOperatingPoint* point)
{
    ZelMutexAssertHeld(&pace->lock);
    for (uint32_t m = 0; m < ZEL_REZE_MAX_FRAME_RATE_POINTS && point->frameRate[m] != 0; ++m)
        if (!ZelRezeConfigureOperatingPoint_(pace, point, pace->estimateBitrate, pace->threshShift,
                                             pace->threshLevelApplied, m))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

void ZelRezeEncoderParamsUpdateThreshLevel(ZelReze* pace, uint32_t level)
{
    ZelMutexLock(&pace->lock);
    if (level != pace->threshLevelApplied)
    {
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG, "ThreshLevel being updated %u -> %u", pace->threshLevelApplied, level);
        pace->threshLevelApplied = level;
        for (uint32_t i = 0; i < ZelRezeOps_(pace); ++i)
            ZelRezeConfigureOperatingPoints_(pace, &pace->operatingPoints[i]);
    }
    ZelMutexUnlock(&pace->lock);
}

void ZelRezeEncodeParamsResetHisteresis(ZelReze* pace)
{
    ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "REZE histeresis being reset");
    memset(pace->lastEvalTime, 0, sizeof pace->lastEvalTime);
    for (uint32_t i = 0; i < ZelRezeOps_(pace); ++i)
        for (uint32_t m = 0; m < ZelRezeFrs_(pace); ++m)
            for (uint32_t t = 0; t < ZEL_REZE_THRESHOLD_TYPES; ++t)
                pace->operatingPoints[i].overTime[m][t] = 0;
}

void ZelRezeResetThresholdStates(ZelReze* pace)
{
    ZelRezeEncodeParamsResetHisteresis(pace);
    for (uint32_t i = 0; i < ZelRezeOps_(pace); ++i)
        for (uint32_t m = 0; m < ZelRezeFrs_(pace); ++m)
            memcpy(pace->operatingPoints[i].state[m], kInitialStates_, sizeof kInitialStates_);
}

ZelBool ZelRezeEncoderParamsUpdateWithHisteresis(ZelReze* pace, uint32_t oldValue, uint32_t newValue,
                                                 uint32_t firstOp, uint32_t endOp, uint32_t numFrameRatePoints,
                                                 uint32_t firstType, uint32_t lastType, uint32_t fixedThreshold,
                                                 ZelBool takeLock, ZelTime now)
{
    if (lastType >= ZEL_REZE_THRESHOLD_TYPES || firstType > lastType)
        return ZEL_FALSE;
    if (endOp > ZEL_REZE_MAX_OPERATING_POINTS)
        endOp = ZEL_REZE_MAX_OPERATING_POINTS;
    if (numFrameRatePoints > ZEL_REZE_MAX_FRAME_RATE_POINTS)
        numFrameRatePoints = ZEL_REZE_MAX_FRAME_RATE_POINTS;
    if (takeLock)
        ZelMutexLock(&pace->lock);
    ZelBool changed = ZEL_FALSE;
    if (newValue == oldValue && now - pace->lastEvalTime[firstType] <= kWindow_)
    {
        if (takeLock)
            ZelMutexUnlock(&pace->lock);
        return ZEL_FALSE;
    }
    ZelBool evaluated = ZEL_FALSE;
    for (uint32_t t = firstType; t <= lastType; ++t)
    {
        if (pace->lastEvalTime[t] == 0)
        {
            evaluated = ZEL_TRUE;
            continue;
        }
        ZelTime elapsed = now - pace->lastEvalTime[t];
        for (uint32_t i = firstOp; i < endOp; ++i)
        {
            ZelRezeOperatingPoint* point = &pace->operatingPoints[i];
            for (uint32_t m = 0; m < numFrameRatePoints; ++m)
            {
                uint32_t threshold = fixedThreshold != 0 ? fixedThreshold : point->threshold[m][t];
                /* What this call added past the window's end comes off again; a point the value was
                   not above gained nothing to take off. */
                ZelTime overrun = 0;
                if (oldValue > threshold)
                {
                    point->overTime[m][t] += now - pace->lastSetTime[t];
                    overrun = elapsed - kWindow_;
                }
                if (elapsed < kWindow_)
                    continue;
                point->overTime[m][t] -= overrun;
                if (point->overTime[m][t] > kOverLimit_)
                {
                    ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG, "thresh op[%u]@%u fps histIdx[%s], over %u", i,
                                  point->frameRate[m], ZelRezeThresholdTypeName(t), point->threshold[m][t]);
                    if (point->state[m][t] == 0)
                        changed = ZEL_TRUE;
                    point->state[m][t] = 1;
                }
                else if (point->overTime[m][t] <= kUnderLimit_)
                {
                    ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG, "thresh op[%u]@%u fps histIdx[%s], under %u", i,
                                  point->frameRate[m], ZelRezeThresholdTypeName(t), point->threshold[m][t]);
                    if (point->state[m][t] == 1)
                        changed = ZEL_TRUE;
                    point->state[m][t] = 0;
                }
                evaluated = ZEL_TRUE;
                point->overTime[m][t] = 0;
            }
        }
    }
    for (uint32_t t = firstType; t <= lastType; ++t)
    {
        pace->lastSetTime[t] = now;
        if (evaluated)
            pace->lastEvalTime[t] = now;
    }
    if (takeLock)
        ZelMutexUnlock(&pace->lock);
    return changed;
}

ZelBool ZelRezeEncoderParamsUpdateMinPixelRate(ZelReze* pace, uint32_t prMin)
{
    if (!pace->enabled || !pace->prMinSet)
        return ZEL_FALSE;
    ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG, "minPixelRate update %u -> %u", pace->prMin, prMin);
    ZelBool changed = ZelRezeEncoderParamsUpdateWithHisteresis(
        pace, pace->prMin, prMin, 0, pace->numOperatingPoints, pace->numFrameRatePoints,
        ZEL_REZE_PR_MIN_TO_ALLOW_1SL, ZEL_REZE_PR_MIN_TO_FORCE_3SL, 0, ZEL_FALSE, ZelRezeNow_(pace));
    pace->prMin = prMin;
    return changed;
}

ZelBool ZelRezeEncoderParamsUpdateBWmin(ZelReze* pace, uint32_t bandwidth)
{
    if (!pace->enabled || !(pace->bwMinSet || pace->bwMaxSet))
        return ZEL_FALSE;
    ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG, "BWmin update %u -> %u", pace->bandwidth, bandwidth);
    ZelTime now = ZelRezeNow_(pace);
    ZelBool changed = ZelRezeEncoderParamsUpdateWithHisteresis(
        pace, pace->bandwidth, bandwidth, 0, pace->numOperatingPoints, pace->numFrameRatePoints,
        ZEL_REZE_BW_MIN_TO_FORCE_AT_LEAST_2SL, ZEL_REZE_BW_MIN_TO_FORCE_3SL, 0, ZEL_TRUE, now);
    if (!changed)
        changed = ZelRezeEncoderParamsUpdateWithHisteresis(
            pace, pace->bandwidth, bandwidth, 0, pace->numOperatingPoints, pace->numFrameRatePoints,
            ZEL_REZE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE, ZEL_REZE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE,
            pace->targetBitrate, ZEL_TRUE, now);
    pace->bandwidth = bandwidth;
    return changed;
}

ZelBool ZelRezeEncoderParamsUpdateTargetBitrate(ZelReze* pace, uint32_t bps)
{
    /* Locked from the start: the early tests read what the encoder's thread writes. */
    ZelMutexLock(&pace->lock);
    ZelTime now = ZelRezeNow_(pace);
    if (!pace->enabled ||
        (bps == pace->targetBitrate && now - pace->lastEvalTime[ZEL_REZE_TARGET_MAX_FOR_LOW_BITRATE_MODE] <= kWindow_))
    {
        ZelMutexUnlock(&pace->lock);
        return ZEL_FALSE;
    }
    ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG, "targetBitrate update %u -> %u", pace->targetBitrate, bps);
    uint32_t value = bps;
    if (value == 0)
        value = pace->targetBitrate;
    if (value == 0 && pace->currentOpIdx < ZEL_REZE_MAX_OPERATING_POINTS)
        value = pace->operatingPoints[pace->currentOpIdx].threshold[0][ZEL_REZE_TARGET_MIN_TO_ALLOW_3SL];
    ZelBool changed = ZelRezeEncoderParamsUpdateWithHisteresis(
        pace, pace->targetBitrate, value, 0, pace->numOperatingPoints, pace->numFrameRatePoints,
        ZEL_REZE_TARGET_MAX_FOR_RESOLUTION_CHANGE, ZEL_REZE_TARGET_MIN_TO_ALLOW_3SL, 0, ZEL_FALSE, now);
    if (!changed)
        changed = ZelRezeEncoderParamsUpdateWithHisteresis(
            pace, pace->bandwidth, 0, 0, pace->numOperatingPoints, pace->numFrameRatePoints,
            ZEL_REZE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE, ZEL_REZE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE,
            pace->targetBitrate, ZEL_FALSE, now);
    pace->targetBitrate = bps;
    ZelMutexUnlock(&pace->lock);
    return changed;
}

ZelBool ZelRezeSetTargetBitrate(ZelReze* pace, uint32_t bps)
{
    if (pace->started || bps != 0)
        return ZelRezeEncoderParamsUpdateTargetBitrate(pace, bps);
    return ZEL_FALSE;
}

void ZelRezeSetServerParams(ZelReze* pace, ZelRezeResolution resMin, ZelRezeResolution resMax, uint32_t frMin,
                            uint32_t frMax, uint32_t prMin, uint32_t prMax, uint32_t bwMin, uint32_t bwMax)
{
    ZelMutexLock(&pace->lock);
    if (pace->serverParamsReceived && resMin.width == pace->resMinWidth && resMin.height == pace->resMinHeight &&
        resMax.width == pace->resMaxWidth && resMax.height == pace->resMaxHeight && frMin == pace->frMin &&
        frMax == pace->frMax && prMin == pace->prMin && prMax == pace->prMax && bwMin == pace->bwMin &&
        bwMax == pace->bwMax)
    {
        ZelMutexUnlock(&pace->lock);
        return;
    }
    ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO,
                  "PRmin = %u BWmin = %u\nREZE PARAM:\nRESmin = %ux%u  RESmax = %ux%u\nFRmin = %u  FRmax = %u\n"
                  "PRmax = %u\nBWmax = %u\n",
                  prMin, bwMin, resMin.width, resMin.height, resMax.width, resMax.height, frMin, frMax, prMax, bwMax);
    pace->resMinSet = ZelRezeGiven_(resMin.width) && ZelRezeGiven_(resMin.height);
    pace->resMaxSet = ZelRezeGiven_(resMax.width) && ZelRezeGiven_(resMax.height);
    pace->frMinSet = ZelRezeGiven_(frMin);
    pace->frMaxSet = ZelRezeGiven_(frMax);
    pace->prMinSet = ZelRezeGiven_(prMin);
    pace->prMaxSet = ZelRezeGiven_(prMax);
    pace->bwMinSet = ZelRezeGiven_(bwMin);
    pace->bwMaxSet = ZelRezeGiven_(bwMax);
    ZelRezeEncoderParamsUpdateMinPixelRate(pace, pace->prMinSet ? prMin : 0xFFFFFFFFu);
    pace->resMinWidth = resMin.width;
    pace->resMinHeight = resMin.height;
    pace->resMaxWidth = resMax.width;
    pace->resMaxHeight = resMax.height;
    pace->frMin = frMin;
    pace->frMax = frMax;
    pace->prMax = prMax;
    if (pace->bwMinSet)
    {
        if (bwMin != pace->bwMin)
        {
            pace->bwMin = bwMin;
            pace->bwMinChanged = 1;
            ZelRezeEncoderParamsUpdateBWmin(pace, bwMin);
        }
    }
    else if (pace->bwMaxSet && bwMax != pace->bwMax)
    {
        pace->bwMin = bwMax;
        pace->bwMinChanged = 1;
        ZelRezeEncoderParamsUpdateBWmin(pace, bwMax);
    }
    pace->bwMax = bwMax;
    pace->serverParamsReceived = 1;
    ZelMutexUnlock(&pace->lock);
}

ZelBool ZelRezeSetEncoderParams(ZelReze* pace, uint32_t width, uint32_t height, uint32_t frameRate,
                                uint32_t numSpatialLayers, const ZelSharedPtr* mode, ZelBool resetHisteresis)
{
    ZelMutexLock(&pace->lock);
    pace->currentFrameRate = frameRate;
    pace->encoderWidth = width;
    pace->encoderHeight = height;
    pace->encoderParamsSet = 1;
    if (mode != NULL)
        ZelSharedPtrAssign(&pace->currentMode, mode);
    if (!pace->enabled)
    {
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO,
                      "ZelRezeSetEncoderParmas: %dx%d @%d fps, resetHisteresis=%d, opIdx=%d, frIdx=%d", (int)width,
                      (int)height, (int)frameRate, (int)resetHisteresis, (int)pace->currentOpIdx,
                      (int)pace->currentFrIdx);
        ZelMutexUnlock(&pace->lock);
        return ZEL_FALSE;
    }
    uint32_t ops = ZelRezeOps_(pace);
    ZelBool matched = ZEL_FALSE;
    for (uint32_t i = 0; i < ops && !matched; ++i)
        if (pace->operatingPoints[i].width == width && pace->operatingPoints[i].height == height)
        {
            pace->currentOpIdx = i;
            matched = ZEL_TRUE;
        }
    if (!matched)
        pace->currentOpIdx = ops != 0 ? ops - 1 : 0;
    if (pace->configuredFromInput)
    {
        uint32_t frs = ZelRezeFrs_(pace);
        pace->currentFrIdx = pace->numFrameRatePoints;
        for (uint32_t m = 0; m < frs; ++m)
            if (pace->operatingPoints[0].frameRate[m] == frameRate)
            {
                pace->currentFrIdx = m;
                break;
            }
    }
    pace->currentNumSpatialLayers = numSpatialLayers;
    if (resetHisteresis)
        ZelRezeEncodeParamsResetHisteresis(pace);
    if (!matched && pace->started)
    {
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "resolution not in the list of supported resolutions. resolution = %dx%d",
                      (int)width, (int)height);
        uint64_t pixels = (uint64_t)width * height;
        pace->currentOpIdx = 0;
        for (uint32_t i = 0; i < ops; ++i)
            if ((uint64_t)pace->operatingPoints[i].width * pace->operatingPoints[i].height <= pixels)
            {
                pace->currentOpIdx = i;
                break;
            }
        const ZelRezeOperatingPoint* chosen = &pace->operatingPoints[pace->currentOpIdx];
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO,
                      "ZelRezeSetEncoderParmas: Current resolution/frame rate matches closest to the configuration. "
                      "Resolution=%dx%d @%dfps(opIdx=%d), input resolultion/framerate = %dx%d @%dfps, num SLs = %d",
                      (int)chosen->width, (int)chosen->height, (int)ZelRezeFrameRateAt_(chosen, pace->currentFrIdx),
                      (int)pace->currentOpIdx, (int)width, (int)height, (int)frameRate, (int)numSpatialLayers);
        ZelMutexUnlock(&pace->lock);
        return ZEL_TRUE;
    }
    ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "ZelRezeSetEncoderParmas: %dx%d @%d fps, resetHisteresis=%d, opIdx=%d, frIdx=%d",
                  (int)width, (int)height, (int)frameRate, (int)resetHisteresis, (int)pace->currentOpIdx,
                  (int)pace->currentFrIdx);
    ZelMutexUnlock(&pace->lock);
    return ZEL_FALSE;
}

/* The table from the largest input down: three quarter steps, then three quarters of the point
   before; each point's rates divide the previous by 1, 2, 3, ... rounded (30: 30, 15, 5, 1). */
static void ZelRezeRebuildTable_(ZelReze* pace, uint32_t width, uint32_t height, uint32_t frameRate)
{
    ZEL_REZE_LOG_(ZEL_LOGLEVEL_DEBUG, "Max input parameters are being set: widthxheightxfps = %d/%d/%d", (int)width,
                  (int)height, (int)frameRate);
    uint32_t ops = ZelRezeOps_(pace);
    uint32_t frs = ZelRezeFrs_(pace);
    for (uint32_t i = 0; i < ops; ++i)
    {
        ZelRezeOperatingPoint* point = &pace->operatingPoints[i];
        uint32_t w, h;
        if (i < 3)
        {
            w = (uint32_t)(((uint64_t)(4 - i) * width) >> 2);
            h = (uint32_t)(((uint64_t)(4 - i) * height) >> 2);
        }
        else
        {
            const ZelRezeOperatingPoint* previous = point - 1;
            w = previous->width;
            h = previous->height;
            if (w != 0 && h != 0)
            {
                w = (uint32_t)(((uint64_t)w * 3) >> 2);
                h = (uint32_t)(((uint64_t)h * 3) >> 2);
            }
        }
        point->width = w & ~1u;
        point->height = h & ~1u;
        uint32_t rate = frameRate;
        for (uint32_t m = 0; m < frs; ++m)
        {
            point->configured[m] = 1;
            rate = (rate + (m + 1) / 2) / (m + 1);
            point->frameRate[m] = rate;
            ZelRezeConfigureOperatingPoint_(pace, point, pace->estimateBitrate, pace->threshShift, pace->threshLevel,
                                            m);
        }
    }
    memset(pace->lastEvalTime, 0, sizeof pace->lastEvalTime);
    memset(pace->lastSetTime, 0, sizeof pace->lastSetTime);
    ZelRezeResetThresholdStates(pace);
}

void ZelRezeSetMaxInputParams(ZelReze* pace, uint32_t width, uint32_t height, uint32_t frameRate)
{
    ZelMutexLock(&pace->lock);
    ZelRezeRecommendation* rec = &pace->recommendation;
    pace->maxInputWidth = width;
    pace->maxInputHeight = height;
    pace->maxInputFrameRate = frameRate;
    ZelRezeOperatingPoint* first = &pace->operatingPoints[0];
    if (width != first->width || height != first->height)
    {
        rec->resolutionChange = 1;
        rec->width = width;
        rec->height = height;
        pace->minOpIdx = 0;
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "Due to max input change, Resolution change required from %dx%d -> %dx%d (%s) ",
                      (int)first->width, (int)first->height, (int)width, (int)height, ZelStringCStr(&rec->sourceId));
    }
    if (frameRate != first->frameRate[0])
    {
        rec->frameRateChange = 1;
        rec->frameRate = frameRate;
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "Due to max input change, FrameRate change required from @%dfps -> @%dfps (%s)",
                      (int)pace->currentFrameRate, (int)frameRate, ZelStringCStr(&rec->sourceId));
    }
    if ((pace->started && !rec->resolutionChange && !rec->frameRateChange) || pace->callback == NULL)
    {
        ZelMutexUnlock(&pace->lock);
        return;
    }
    pace->callback(pace->callbackData, rec);
    if (rec->resolutionChange)
    {
        rec->resolutionChange = 0;
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "\nREZE UPDATE: Resolution change to %u x %u recommended due to change in max "
                      "input (%s).", rec->width, rec->height, ZelStringCStr(&rec->sourceId));
    }
    if (rec->frameRateChange)
    {
        rec->frameRateChange = 0;
        ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "\nREZE UPDATE: Frame rate change to %u recommended due to change in max "
                      "input. (%s)", rec->frameRate, ZelStringCStr(&rec->sourceId));
    }
    first->width = width;
    first->height = height;
    if (pace->estimateBitrate != NULL)
        ZelRezeRebuildTable_(pace, width, height, frameRate);
    ZelMutexUnlock(&pace->lock);
}

void ZelRezeSetGdParams(ZelReze* pace, uint32_t width, uint32_t height, uint32_t type, const uint64_t* valuesA,
                        const uint64_t* valuesB)
{
    if (pace->gdDisabled)
        return;
    ZelMutexLock(&pace->lock);
    pace->recommendation.previousWidth = width;
    pace->recommendation.previousHeight = height;
    pace->gdType = type;
    /* One value per current layer, as far as the record holds them. */
    uint32_t layers = pace->currentNumSpatialLayers < ZEL_REZE_MAX_LAYERS ? pace->currentNumSpatialLayers
                                                                          : ZEL_REZE_MAX_LAYERS;
    for (uint32_t l = 0; l < layers; ++l)
    {
        pace->gdValuesA[l] = valuesA != NULL ? (uint32_t)valuesA[l] : 0;
        pace->gdValuesB[l] = valuesB != NULL ? (uint32_t)valuesB[l] : 0;
    }
    pace->gdReceived = 1;
    if (type == 1)
    {
        if (pace->numOperatingPoints != 0 && pace->currentOpIdx < pace->numOperatingPoints - 1)
        {
            pace->minOpIdx = pace->currentOpIdx + 1;
            ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "GD (Downsample)- increasing the minOpIdx to %u", pace->minOpIdx);
        }
    }
    else if (type == 2)
    {
        if (pace->minOpIdx > pace->minRmOpIdx)
        {
            pace->minOpIdx -= 1;
            ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO, "GD (Upsample)- decreasing the minOpIdx to %u", pace->minOpIdx);
        }
    }
    ZelMutexUnlock(&pace->lock);
}

void ZelGpaceSetMinOpIdxFromRmInput(ZelReze* pace, uint32_t width, uint32_t height, uint32_t frameRate)
{
    /* Locked: this runs on the resource manager's thread while the encoder's thread updates. */
    ZelMutexLock(&pace->lock);
    if (!pace->enabled)
    {
        ZelMutexUnlock(&pace->lock);
        return;
    }
    ZelBool following = pace->minOpIdx == pace->minRmOpIdx;
    uint32_t ops = ZelRezeOps_(pace);
    pace->minRmOpIdx = pace->numOperatingPoints;
    for (uint32_t i = 0; i < ops; ++i)
        if (pace->operatingPoints[i].width == width && pace->operatingPoints[i].height == height)
        {
            pace->minRmOpIdx = i;
            break;
        }
    if (following)
        pace->minOpIdx = pace->minRmOpIdx;
    uint32_t frs = ZelRezeFrs_(pace);
    pace->minFrIdx = pace->numFrameRatePoints;
    for (uint32_t m = 0; m < frs; ++m)
        if (pace->operatingPoints[0].frameRate[m] == frameRate)
        {
            pace->minFrIdx = m;
            break;
        }
    ZEL_REZE_LOG_(ZEL_LOGLEVEL_INFO,
                  "Resource Manager operating point received=(%ux%u@%u): setting minRmOpIdx to %u (minOpIdx=%u), "
                  "minFrIdx to %u",
                  width, height, frameRate, pace->minRmOpIdx, pace->minOpIdx, pace->minFrIdx);
    ZelMutexUnlock(&pace->lock);
}
