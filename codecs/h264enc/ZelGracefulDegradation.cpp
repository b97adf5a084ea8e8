/*
 * Degrades an encoder's output in steps when the rate control is under pressure and restores it
 * when there is room. ZelGdCalculateNextLevel_ moves the spatial and temporal levels,
 * ZelGdGetSkipFrame_ turns the temporal level and the frame history into a skip decision, and the
 * buffer functions correct the rate controllers for frames or layers not coded. These decisions
 * read the newest history entries, so ZelGdPushHistory has to record dropped frames as well as
 * coded ones. Separately, a long-term QP average drives a callback that suggests a smaller or
 * larger input picture.
 */
#include "codecs/h264enc/ZelGracefulDegradation.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "codecs/h264enc/ZelH264RateControl.h"

#include <string.h>

// Returns NULL for a bad layer count before gd is touched. The memset leaves levels at 0, which is
// full quality, and the callback unset. The counter starts at 3, midway between its limits 0 and
// 6, and 50000 lies between the two resolution thresholds. The history starts as all coded, so
// entries not yet pushed do not look like drops.
ZelGdState* ZelGdConstruct(ZelGdState* gd, uint32_t numSpatialLayers, const int32_t dropTwoLevelsQp[4],
                           const int32_t dropOneLevelQp[4], const int32_t raiseQp[4])
{
    if (numSpatialLayers < 1 || numSpatialLayers > ZEL_GD_MAX_SPATIAL_LAYERS)
        return NULL;
    memset(gd, 0, sizeof(*gd));
    gd->numSpatialLayers = numSpatialLayers;
    for (int i = 0; i < ZEL_GD_MAX_SPATIAL_LAYERS; ++i)
        gd->lowestSpatialLevel[i] = 1;
    gd->maxTemporalLevel = 3;
    memset(gd->temporalLayerOn, 1, sizeof(gd->temporalLayerOn));
    memset(gd->frameHistory, 1, sizeof(gd->frameHistory));
    gd->counter = 3;
    gd->temporalModeCount = 4;
    memcpy(gd->dropTwoLevelsQp, dropTwoLevelsQp, sizeof(gd->dropTwoLevelsQp));
    memcpy(gd->dropOneLevelQp, dropOneLevelQp, sizeof(gd->dropOneLevelQp));
    memcpy(gd->raiseQp, raiseQp, sizeof(gd->raiseQp));
    gd->longTermAvgQp = 50000;
    gd->maintainPending = 1;
    return gd;
}

void ZelGdDestruct(ZelGdState* gd)
{
    (void)gd;
}

// Also forgets an outstanding request, so a callback set later starts from a neutral state.
void ZelGdClearCallback(ZelGdState* gd)
{
    gd->resolutionUserData = NULL;
    gd->resolutionCallback = NULL;
    gd->resolutionRequest = 0;
}

void ZelGdSetCallback(ZelGdState* gd, ZelGdResolutionCallback callback, void* userData)
{
    gd->resolutionCallback = callback;
    gd->resolutionUserData = userData;
}

/* Layers above the base code the temporal layers their level leaves. */
static void ApplySpatialLevel_(ZelGdState* gd, uint32_t i, int32_t level)
{
    gd->spatialLevel[i] = level;
    // A level removes that many of the four temporal layers from the top: level 2 keeps 0 and 1.
    // Spatial layer 0 keeps all four whatever its level, since the layers above build on it.
    for (int32_t t = 0; t < 4; ++t)
        gd->temporalLayerOn[i][t] = i == 0 || t < 4 - level;
}

// Highest means best quality, thus the smallest level. A changed bound takes effect at once and
// replaces the current level; repeating the same bound leaves a degraded layer where it is.
ZelBool ZelGdSetHighestSpatialLevel(ZelGdState* gd, uint32_t spatialIndex, int32_t level)
{
    if (spatialIndex >= gd->numSpatialLayers || level < 0 || level > 2)
        return ZEL_FALSE;
    if (gd->highestSpatialLevel[spatialIndex] != level)
        ApplySpatialLevel_(gd, spatialIndex, level);
    gd->highestSpatialLevel[spatialIndex] = level;
    return ZEL_TRUE;
}

// Sets the bound alone; the current level and layer flags follow at later level changes.
ZelBool ZelGdSetLowestSpatialLevel(ZelGdState* gd, uint32_t spatialIndex, int32_t level)
{
    if (spatialIndex >= gd->numSpatialLayers || level < 0 || level > 2)
        return ZEL_FALSE;
    gd->lowestSpatialLevel[spatialIndex] = level;
    return ZEL_TRUE;
}

// Turns the flags on without changing spatialLevel, so the next level applied to a layer above the
// base overwrites them.
void ZelGdResetLayerFlags(ZelGdState* gd)
{
    memset(gd->temporalLayerOn, 1, sizeof(gd->temporalLayerOn));
}

void ZelGdSetMaxTemporalLevel(ZelGdState* gd, int32_t level)
{
    gd->maxTemporalLevel = level;
    // Pulls the current level down at once, so it does not stay above the new limit.
    if (gd->temporalLevel > level)
        gd->temporalLevel = level;
}

static void SetClamped_(int32_t* table, uint32_t temporalId, int32_t value, int32_t low, int32_t high)
{
    // A temporalId outside the four entries is ignored.
    if (temporalId < 4)
        table[temporalId] = value < low ? low : value > high ? high : value;
}

void ZelGdSetDropOneLevelQp(ZelGdState* gd, uint32_t temporalId, int32_t value, int32_t low, int32_t high)
{
    SetClamped_(gd->dropOneLevelQp, temporalId, value, low, high);
}

void ZelGdSetDropTwoLevelsQp(ZelGdState* gd, uint32_t temporalId, int32_t value, int32_t low, int32_t high)
{
    SetClamped_(gd->dropTwoLevelsQp, temporalId, value, low, high);
}

void ZelGdSetRaiseQp(ZelGdState* gd, uint32_t temporalId, int32_t value, int32_t low, int32_t high)
{
    SetClamped_(gd->raiseQp, temporalId, value, low, high);
}

/* ---- frame history ---- */

static uint32_t HistoryEntries_(const ZelGdState* gd)
{
    // The ring holds at least one entry, which is why 1 is added: newest 2 and oldest 0 make 3.
    // Adding the size first keeps the unsigned subtraction from wrapping.
    return (gd->historyNewest + ZEL_GD_HISTORY - gd->historyOldest) % ZEL_GD_HISTORY + 1;
}

void ZelGdPushHistory(ZelGdState* gd, uint8_t coded)
{
    gd->historyNewest = (gd->historyNewest + 1) % ZEL_GD_HISTORY;
    // On a full ring the newest index has caught up with the oldest, so the oldest entry is given
    // up before its slot is overwritten.
    if (gd->historyNewest == gd->historyOldest)
        gd->historyOldest = (gd->historyOldest + 1) % ZEL_GD_HISTORY;
    gd->frameHistory[gd->historyNewest] = coded;
}

// k counts back from the newest entry, which is k = 0.
uint8_t ZelGdHistoryAt(const ZelGdState* gd, uint32_t k)
{
    return gd->frameHistory[(gd->historyNewest + ZEL_GD_HISTORY - k % ZEL_GD_HISTORY) % ZEL_GD_HISTORY];
}

/* ---- levels ---- */

static void Decrease_(ZelGdState* gd)
{
    const uint32_t s = gd->numSpatialLayers;
    if (s >= 2)
    {
        const uint32_t i = s - 1;
        const int32_t level = gd->spatialLevel[i], lowest = gd->lowestSpatialLevel[i];
        if (level != lowest)
        {
            ApplySpatialLevel_(gd, i, level >= lowest ? lowest : level == 0 ? 1 : 2);
            return;
        }
    }
    if (gd->temporalLevel == gd->maxTemporalLevel)
        return;
    gd->temporalLevel =
        gd->temporalLevel >= gd->maxTemporalLevel ? gd->maxTemporalLevel : gd->temporalLevel + 1;
    for (uint32_t i = 1; i < s; ++i)
        ApplySpatialLevel_(gd, i, gd->highestSpatialLevel[i]);
}

static void Increase_(ZelGdState* gd)
{
    const uint32_t s = gd->numSpatialLayers;
    // The reverse of Decrease_: the first upper layer below its best level gains one step and ends
    // the call. When none is left, the temporal level falls by one and the upper layers start
    // again from their lowest level, so 0/1 becomes 1/0 and not 0/0.
    for (uint32_t i = 1; i < s; ++i)
    {
        const int32_t level = gd->spatialLevel[i], highest = gd->highestSpatialLevel[i];
        if (level != highest)
        {
            ApplySpatialLevel_(gd, i, level <= highest ? highest : level == 2 ? 1 : 0);
            return;
        }
    }
    if (gd->temporalLevel == gd->minTemporalLevel)
        return;
    gd->temporalLevel = gd->temporalLevel <= gd->minTemporalLevel ? gd->minTemporalLevel
                        : gd->temporalLevel == 3                  ? 2
                        : gd->temporalLevel == 2                  ? 1
                                                                  : 0;
    for (uint32_t i = 1; i < s; ++i)
        ApplySpatialLevel_(gd, i, gd->lowestSpatialLevel[i]);
}

// Returns 2 when a decrease was asked for, 1 for an increase and 0 otherwise. The result tells the
// direction, not that a level moved: at a limit the levels stay as they are. Method 3 returns 0
// even when it changes a level.
int32_t ZelGdCalculateNextLevel_(ZelGdState* gd, uint32_t spatialIndex, uint32_t temporalId,
                                 const ZelRateControl* rc)
{
    if (rc->method == 3)
    {
        /* FrameBased2 follows its buffer at every call. */
        gd->previousTemporalLevel = gd->temporalLevel;
        // Twice the buffer size is the target, with one frame's bits as dead band on both sides.
        // Size 1000 and 100 bits decrease above 2100, increase below 1900 and hold in between.
        const int64_t f = rc->bufferFullness, x = rc->bufferSize, bits = rc->frameBits;
        if (f > bits + 2 * x)
            Decrease_(gd);
        else if (f < 2 * x - bits)
            Increase_(gd);
        return 0;
    }
    // Only the base spatial layer decides, and only after a coded frame. Returning early during
    // drops also keeps previousTemporalLevel, which ZelGdGetSkipFrame_ needs to finish the pattern
    // of a level change.
    if (ZelGdHistoryAt(gd, 0) != 1 || spatialIndex != 0)
        return 0;
    gd->previousTemporalLevel = gd->temporalLevel;
    const uint32_t s = gd->numSpatialLayers != 0 ? gd->numSpatialLayers : 1;
    const int32_t top = gd->spatialLevel[s - 1];
    const uint32_t q = uint32_t(rc->unclippedQp), t = temporalId & 3;
    int32_t result = 0;
    if (q > uint32_t(gd->dropTwoLevelsQp[t]) || q > uint32_t(gd->dropOneLevelQp[t]))
    {
        // Frames of all temporal layers move the counter, but a level changes on temporal layer 0
        // alone, so the counter can run past its limit until then. From 3, three frames over the
        // lower threshold or two over the upper one are enough. A QP between the raise and drop
        // thresholds leaves the counter as it is.
        gd->counter -= q > uint32_t(gd->dropTwoLevelsQp[t]) ? 2 : 1;
        if (gd->counter <= 0 && t == 0)
        {
            Decrease_(gd);
            result = 2;
            gd->counter = 3;
        }
    }
    else if (q < uint32_t(gd->raiseQp[t]))
    {
        gd->counter += 1;
        if (gd->counter >= 6 && t == 0)
        {
            Increase_(gd);
            result = 1;
            gd->counter = 3;
        }
    }
    const int category = ZelVideoCodecCommonGetLogCategory();
    if (gd->temporalLevel != gd->previousTemporalLevel || gd->spatialLevel[s - 1] != top)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "GD - %s level = %u/%u(Spatial/Temporal)",
                result == 2 ? "decreasing" : "increasing", unsigned(gd->spatialLevel[s - 1]),
                unsigned(gd->temporalLevel));
    if (gd->temporalLevel == gd->maxTemporalLevel)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "*********Dropping the max. number of frames**********");
    return result;
}

// Level n codes one frame in n + 1, by skipping while any of the last n frames was coded; level 1
// therefore alternates. When the level has just fallen by one, the longer look back of the
// previous level still applies, so its drop cycle is completed first.
ZelBool ZelGdGetSkipFrame_(const ZelGdState* gd)
{
    const int32_t cur = gd->temporalLevel, prev = gd->previousTemporalLevel;
    const ZelBool h0 = ZelGdHistoryAt(gd, 0) == 1, h1 = ZelGdHistoryAt(gd, 1) == 1,
                  h2 = ZelGdHistoryAt(gd, 2) == 1;
    switch (cur)
    {
    case 0:
        return prev == 2 ? h0 || h1 : prev == 1 ? h0 : ZEL_FALSE;
    case 1:
        return prev == 2 ? h0 || h1 : h0;
    case 2:
        return prev == 3 ? h0 || h1 || h2 : h0 || h1;
    case 3:
        return h0 || h1 || h2;
    default:
        return ZEL_FALSE;
    }
}

static int32_t Floor_(int32_t bufferFloor)
{
    // One percent above the floor, so 5000 gives 5050.
    return bufferFloor + bufferFloor / 100;
}

void ZelGdDropBookkeeping_(const ZelGdState* gd, ZelRateControl* const* rcArray, uint32_t count,
                           const uint32_t* ratesKbps, int64_t frameInterval)
{
    const int32_t cur = gd->temporalLevel, prev = gd->previousTemporalLevel;
    // Here the flags mean dropped, the opposite of those in ZelGdGetSkipFrame_.
    const ZelBool h1 = ZelGdHistoryAt(gd, 1) == 0, h2 = ZelGdHistoryAt(gd, 2) == 0;
    // Matches a rise of the level, where drops begin that the old level would not have made.
    // Coming from level 1 or 2, the older history entries must show that level's own drops first.
    const ZelBool transition = (cur == 1 && prev == 0) || (cur == 2 && prev == 0) ||
                               (cur == 2 && prev == 1 && h1) || (cur == 3 && prev == 0) ||
                               (cur == 3 && prev == 1 && h1) || (cur == 3 && prev == 2 && h1 && h2);
    if (!transition)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelRateControl* rc = rcArray[i];
        if (rc == NULL)
            continue;
        // Drains what the channel carries in one frame interval: 1000 kbit/s over 33333333 ns is
        // 33333 bits. The 64-bit product avoids overflow, and the result is held at the raised
        // floor.
        const int64_t f = rc->bufferFullness - int64_t(ratesKbps[i]) * 1000 * frameInterval / 1000000000;
        const int32_t floor = Floor_(rc->bufferFloor);
        rc->bufferFullness = f < floor ? floor : int32_t(f);
    }
}

int32_t ZelGdSkipLayerRebalance_(const ZelGdState* gd, ZelRateControl* const* rcArray, uint32_t count,
                                 uint32_t layerIndex, uint32_t temporalId)
{
    (void)gd;
    const ZelRateControl* rc = layerIndex < count ? rcArray[layerIndex] : NULL;
    if (rc == NULL || rc->minimalTopLayer || count == 0)
        return 0;
    // The skipped layer's target bits are shared evenly over all controllers, its own included:
    // 30000 bits over 3 layers take 10000 from each buffer. The floor of the skipped layer serves
    // for all of them.
    const int32_t share = int32_t(uint32_t(rc->targetBits[temporalId & 3]) / count);
    const int32_t floor = Floor_(rc->bufferFloor);
    for (uint32_t i = 0; i < count; ++i)
        if (rcArray[i] != NULL)
        {
            const int64_t f = int64_t(rcArray[i]->bufferFullness) - share;
            rcArray[i]->bufferFullness = f < floor ? floor : int32_t(f);
        }
    return 0;
}

int32_t ZelGdRebalanceBuffers_(const ZelGdState* gd, ZelRateControl* const* rcArray, uint32_t count,
                               uint32_t layerIndex, uint32_t temporalId)
{
    return ZelGdSkipLayerRebalance_(gd, rcArray, count, layerIndex, temporalId);
}

int64_t ZelGdScaleInterval(const ZelGdState* gd, int64_t interval)
{
    if (gd->temporalLevel < 1 || gd->temporalLevel > 3)
        return interval;
    // Level 2 codes one frame in three, so 33333333 ns becomes 99999999 ns; the result is capped
    // at one second.
    const int64_t scaled = interval * (gd->temporalLevel + 1);
    return scaled < 1000000000 ? scaled : 1000000000;
}

uint32_t ZelGdFrameRateDivisor(const ZelGdState* gd)
{
    // The smaller of the two levels counts while a change is under way, so going from 1 to 2 still
    // divides by 2.
    const int32_t level =
        gd->temporalLevel < gd->previousTemporalLevel ? gd->temporalLevel : gd->previousTemporalLevel;
    return level >= 1 && level <= 3 ? uint32_t(level + 1) : 1;
}

uint32_t ZelGdCodedFramesPerSecond(const ZelGdState* gd, int64_t interval)
{
    if (interval <= 0)
        return 0;
    // Frames in one second, rounded to nearest: 33333333 ns gives 30. With fewer entries than that
    // in the history, the full rate is returned without looking for drops.
    const uint64_t n = (uint64_t(1000000000) + uint64_t(interval) / 2) / uint64_t(interval);
    if (n == 0 || HistoryEntries_(gd) < n)
        return uint32_t(n);
    uint32_t dropped = 0;
    // The window has n entries and leaves out the two newest.
    for (uint64_t k = 2; k <= n + 1; ++k)
        dropped += ZelGdHistoryAt(gd, uint32_t(k)) == 0;
    return uint32_t(n) - dropped;
}

static void Signal_(ZelGdState* gd, const char* message)
{
    if (gd->resolutionCallback != NULL)
    {
        // The callback receives the address of the field inside gd, so the signal and the picture
        // size must be stored before this call.
        gd->resolutionCallback(&gd->resolutionSignal, gd->resolutionUserData);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVideoCodecCommonGetLogCategory(), "%s", message);
    }
}

void ZelGdResolutionChangeUpdate_(ZelGdState* gd, int32_t width, int32_t height)
{
    const uint32_t a = gd->longTermAvgQp;
    // Above 77272 a smaller picture is asked for, below 22727 a larger one.
    if (a > 77272 || a < 22727)
    {
        const int32_t request = a > 77272 ? 1 : 2;
        if (gd->resolutionRequest == request)
            return;
        gd->signalWidth = width;
        gd->signalHeight = height;
        gd->resolutionRequest = gd->resolutionSignal = request;
        Signal_(gd, request == 1 ? "GD - Signalling for downsample of the input image"
                                 : "GD - Signalling for upsample of the input image");
        // Back to neutral: without the new average the next call would signal again, and
        // resetAverage tells the next averaging to start afresh. This happens with or without a
        // callback.
        gd->resolutionSignal = 0;
        gd->longTermAvgQp = 50000;
        gd->resolutionRequest = 0;
        gd->resetAverage = 1;
        return;
    }
    // Inside the normal range the current size is confirmed once. maintainPending stays set until
    // a callback exists to receive it.
    if (gd->resolutionRequest == 0 && !gd->maintainPending)
        return;
    gd->signalWidth = width;
    gd->signalHeight = height;
    gd->resolutionRequest = gd->resolutionSignal = 0;
    if (gd->resolutionCallback != NULL)
    {
        Signal_(gd, "GD - Signalling for maintaining of the current input image size");
        gd->maintainPending = 0;
    }
}

/* ---- the VP9 encoder's long-term average ---- */

void ZelGdCalculateLongTermAvgQp_(ZelGdState* gd, ZelRateControl* const* rcArray, uint32_t count,
                                  ZelBool skipFlag, int64_t frameInterval, ZelBool applyTop,
                                  ZelBool applyBase)
{
    if (count == 0)
        return;
    /* Very long intervals would make the window empty; the average divides by it. */
    const uint64_t w = frameInterval > 0 ? (uint64_t(211000000000) / uint64_t(frameInterval) + 38) / 39 : 1;
    ZelBool skip[ZEL_GD_MAX_SPATIAL_LAYERS * 2];
    for (uint32_t i = 0; i < count && i < ZEL_GD_MAX_SPATIAL_LAYERS * 2; ++i)
        skip[i] = skipFlag;
    const uint32_t n = count < ZEL_GD_MAX_SPATIAL_LAYERS * 2 ? count : ZEL_GD_MAX_SPATIAL_LAYERS * 2;
    gd->longTermAvgQp =
        ZelRCAverageLayers_(rcArray, skip, n, w, gd->frameDropped, gd->resetAverage, gd->longTermAvgQp);
    // The reset request holds for one averaging only.
    gd->resetAverage = 0;
    ZelRateControl* top = rcArray[count - 1];
    // Mode 0 turns the filter off, mode 1 steps its level with the average, and the other modes
    // fix it at 2 or 3.
    if (applyTop && top != NULL)
        switch (top->spatialFilterMode)
        {
        case 0:
            top->spatialFilterLevel = 0;
            break;
        case 1:
            ZelRCStepFilterLevel_(
                top, 4, ZelVideoCodecCommonGetLogCategory(),
                "Long-term average QP = %d, increasing spatial filtering filtering level %d",
                "Long-term average QP = %d, decreasing spatial filtering filtering level %d");
            break;
        case 2:
            top->spatialFilterLevel = 2;
            break;
        default:
            top->spatialFilterLevel = 3;
            break;
        }
    // The base layer depends on the top layer's mode, not its own, and is stepped for the fixed
    // modes too.
    if (applyBase && top != NULL && top->spatialFilterMode >= 1 && rcArray[0] != NULL)
        ZelRCStepFilterLevel_(
            rcArray[0], 3, ZelVideoCodecCommonGetLogCategory(),
            "Long-term average QP = %d, increasing spatial filtering filtering level %d for BL",
            "Long-term average QP = %d, decreasing spatial filtering filtering level %d for BL");
}
