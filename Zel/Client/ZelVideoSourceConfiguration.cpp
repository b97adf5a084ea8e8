/*
 * Chooses, for each local video source, the capture size, frame interval, encoder threads and
 * bitrate that suit its share of the encode pixel rate. The total is split by source weight; a
 * source's capabilities then pass through filters, and the survivors are scored, partly against an
 * ideal point worked out for that allocation. Sources the manager reports as other than
 * interactive video skip the score and take the first usable capability at an interval fitted to
 * the allocation. Frame rates are mostly held in hundredths, so budgets compared with them are
 * scaled by 100.
 */
#include "Zel/Client/ZelVideoSourceConfiguration.h"

#include "Zel/Client/ZelResourceManager.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelSourceType.h"
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

#include <cstdlib>

enum
{
    ZEL_LEVEL_LOW_ = 0,
    ZEL_LEVEL_MED_ = 1,
    ZEL_LEVEL_HIGH_ = 2
};

static void ZelVideoSourceConfigurationCopyValues_(ZelVideoSourceConfiguration* config,
                                                   const ZelVideoSourceConfiguration* other)
{
    config->width = other->width;
    config->height = other->height;
    config->frameInterval = other->frameInterval;
    config->encoderThreads = other->encoderThreads;
    config->maxBitrate = other->maxBitrate;
    config->minBitrate = other->minBitrate;
    config->valid = other->valid;
    config->sourceContext = other->sourceContext;
}

ZelVideoSourceConfiguration* ZelVideoSourceConfigurationConstructCopy(ZelVideoSourceConfiguration* config,
                                                                      const ZelVideoSourceConfiguration* other)
{
    if (ZelStringConstructCopy(&config->sourceId, &other->sourceId) == NULL)
        return NULL;
    if (ZelSharedPtrConstructCopy(&config->operatingMode, &other->operatingMode) == NULL)
    {
        ZelStringDestruct(&config->sourceId);
        return NULL;
    }
    ZelVideoSourceConfigurationCopyValues_(config, other);
    return config;
}

ZelVideoSourceConfiguration* ZelVideoSourceConfigurationAssign(ZelVideoSourceConfiguration* config,
                                                               const ZelVideoSourceConfiguration* other)
{
    if (config == other)
        return config;
    if (ZelStringAssign(&config->sourceId, &other->sourceId) == NULL ||
        ZelSharedPtrAssign(&config->operatingMode, &other->operatingMode) == NULL)
        return NULL;
    ZelVideoSourceConfigurationCopyValues_(config, other);
    return config;
}

void ZelVideoSourceConfigurationDestruct(ZelVideoSourceConfiguration* config)
{
    ZelSharedPtrDestruct(&config->operatingMode);
    ZelStringDestruct(&config->sourceId);
}

static int ZelRmLog_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
}

// Clamping keeps an overflowing cost looking expensive; a wrapped product could pass for a small
// one and fit the budget.
static uint64_t ZelSaturatingMultiply_(uint64_t a, uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

/* Hundredths of a frame per second; 0 for an interval that has no rate. */
static uint64_t ZelHundredthsRate_(int64_t interval)
{
    // 33,333,333 ns gives 3000 and 16,666,667 ns gives 5999, since the division truncates.
    // Intervals above 100 seconds also give 0.
    return interval <= 0 ? 0 : 100000000000ull / (uint64_t)interval;
}

static uint64_t ZelFramesPerSecond_(int64_t interval)
{
    return interval <= 0 ? 0 : 1000000000ull / (uint64_t)interval;
}

/* ceil(numerator / denominator) in unsigned 32-bit arithmetic; a zero range gives 100 when the
   value sits at its bottom and 0 otherwise. */
static uint32_t ZelPercentOfRange_(uint32_t offset, uint32_t range, ZelBool atBottom)
{
    if (range == 0)
        return atBottom ? 100 : 0;
    // For an offset of 180 in a range of 540, 18000 / 540 is 33 with a remainder, so the result is
    // 34. The product wraps once offset passes 42,949,672.
    uint32_t scaled = offset * 100u;
    return scaled / range + (scaled % range != 0 ? 1 : 0);
}

static uint64_t ZelWidthForHeight_(uint64_t height, const ZelResourceManagerVideoConfig* video)
{
    // The width is rounded down: at 16:9 a height of 720 gives 1280 and 721 gives 1281. An aspect
    // height of 0 gives width 0 and so a cost of 0.
    return video->aspectHeight == 0 ? 0 : video->aspectWidth * height / video->aspectHeight;
}

/* A tradeoff's pull on the ideal point: how many steps towards rate or size. */
typedef struct ZelTradeoff_
{
    uint32_t steps;
    uint32_t halfLevels;
    ZelBool favourFrameRate;
} ZelTradeoff_;

// Tradeoff values lie around a centre of 16: below it frame rate is favoured, otherwise size. The
// distance from the centre is divided by the width of one level and rounded up to whole steps, at
// most halfLevels of them.
static ZelTradeoff_ ZelComputeTradeoff_(const ZelVideoSourceConstraints* source)
{
    // Without a tradeoff there are no steps and size is favoured, which also decides the order of
    // the score later.
    ZelTradeoff_ result = {0, 1, ZEL_FALSE};
    uint32_t levels = ZelVideoSourceConstraintsGetTradeoffLevels(source);
    /* Without levels the tradeoff cannot be evaluated: it counts as none. */
    if (!ZelLayeredLimitIsPresent(&source->presence, ZEL_VIDEOSOURCE_BIT_Tradeoff) || levels == 0)
        return result;
    uint32_t tradeoff = ZelVideoSourceConstraintsGetTemporalSpatialTradeoff(source);
    result.halfLevels = levels / 2;
    result.favourFrameRate = tradeoff < 16;
    uint32_t f = 32 / levels;
    uint32_t g = tradeoff > 16 ? tradeoff - 16 : 16 - tradeoff;
    // An odd level count has a neutral middle level, so half a level is taken off the distance and
    // the rest of the scale is divided among the other levels. With 5 levels and tradeoff 4, g
    // goes from 12 to 9, f becomes 29 / 4 = 7, and 9 / 7 rounds up to 2 steps.
    if (levels % 2 == 1)
    {
        g = g > f / 2 ? g - f / 2 : 0;
        f = levels > 1 ? (32 - f / 2) / (levels - 1) : 0;
    }
    // f is 0 for a single level or when the levels outnumber the scale's units; any distance left
    // then counts as the full number of steps.
    uint32_t steps = f == 0 ? (g == 0 ? 0 : result.halfLevels) : (g + f - 1) / f;
    result.steps = steps < result.halfLevels ? steps : result.halfLevels;
    return result;
}

typedef struct ZelIdealPoint_
{
    uint32_t width;
    uint32_t height;
    int64_t frameInterval;
    uint32_t heightPercent;
    uint32_t ratePercent;
} ZelIdealPoint_;

// Follows a straight line from the lowest rate at minHeight to the highest rate at top and takes
// the furthest point whose cost fits the allocation; the tradeoff then shifts that point.
// minRateInterval is the longer interval, so r is the low end and e the high end. top must not be
// below minHeight, as the subtractions are unsigned.
static ZelIdealPoint_ ZelResourceManagerComputeIdealOperatingPoint_(uint64_t allocation, int64_t minRateInterval,
                                                                    int64_t maxRateInterval, uint32_t minHeight,
                                                                    uint32_t top, ZelBool favourFrameRate,
                                                                    uint32_t steps, uint32_t halfLevels,
                                                                    const ZelResourceManagerConfig* config)
{
    const ZelResourceManagerVideoConfig* video = &config->video;
    uint64_t r = ZelHundredthsRate_(minRateInterval);
    uint64_t e = ZelHundredthsRate_(maxRateInterval);
    uint64_t budget = ZelSaturatingMultiply_(allocation, 100);
    /* The pixel rate grows with the rate walked, so the last point that fits is found by halving
       rather than by a walk as long as the rate range. */
    auto heightAt = [&](uint64_t candidate) {
        // With r = 500, e = 3000, minHeight 180 and top 720, candidate 1750 is 50 percent of the
        // way and gives height 450. Equal ends would divide by zero, so they count as 100 percent.
        uint64_t p = e == r ? 100 : ((candidate - r) * 100 + (e - r) - 1) / (e - r);
        return (uint32_t)(minHeight + (uint64_t)(top - minHeight) * p / 100);
    };
    auto fits = [&](uint64_t candidate) {
        uint32_t h = heightAt(candidate);
        return ZelSaturatingMultiply_(ZelSaturatingMultiply_(ZelWidthForHeight_(h, video), h), candidate) <= budget;
    };
    uint64_t a = r;
    uint32_t height = minHeight;
    // If even the lowest point is too costly, the search is skipped and the starting point stays
    // at the lowest rate and minHeight.
    if (e >= r && fits(r))
    {
        uint64_t low = r, high = e; /* fits(low) holds */
        while (low < high)
        {
            // Rounding up is what ends the loop: with low 500 and high 501 the middle is 501, so
            // either branch closes the gap, where 500 could leave low unchanged forever.
            uint64_t middle = low + (high - low + 1) / 2;
            if (fits(middle))
                low = middle;
            else
                high = middle - 1;
        }
        a = low;
        height = heightAt(low);
    }
    // A heightStep of 0 would keep the walks below from moving, so it turns the shift off.
    if (steps > 0 && halfLevels > 0 && video->heightStep > 0)
    {
        if (favourFrameRate)
        {
            // Raises the rate by a part of the room left up to e: a = 1500, e = 3000 and 1 step of
            // 2 add 750. The height then comes down until the cost is under budget; if no height
            // manages that, rate and height both stay.
            uint64_t t = (e > a ? e - a : 0) * steps / halfLevels;
            // g is signed so that stepping past a minHeight near 0 goes negative and ends the loop
            // instead of wrapping.
            for (int64_t g = height; g >= (int64_t)minHeight; g -= video->heightStep)
            {
                uint64_t rate = ZelSaturatingMultiply_(ZelWidthForHeight_((uint64_t)g, video) * (uint64_t)g, a + t);
                if (rate < budget)
                {
                    height = (uint32_t)g;
                    a += t;
                    break;
                }
            }
        }
        else
        {
            // The reverse: the rate gives up a part of its lead over r, and the height grows while
            // the cost at the reduced rate still fits. a changes only once a height has fitted.
            uint64_t t = (a - r) * steps / halfLevels;
            uint64_t reduced = a - t;
            for (uint64_t g = height; g <= top; g += video->heightStep)
            {
                if (ZelSaturatingMultiply_(ZelWidthForHeight_(g, video) * g, reduced) > budget)
                    break;
                height = (uint32_t)g;
                a = reduced;
            }
        }
    }
    ZelIdealPoint_ ideal;
    ideal.width = (uint32_t)ZelWidthForHeight_(height, video);
    ideal.height = height;
    ideal.frameInterval = (int64_t)(100000000000ull / (a == 0 ? 1 : a));
    ideal.heightPercent = ZelPercentOfRange_(height - minHeight, top - minHeight, height == minHeight);
    uint64_t idealRate = ZelHundredthsRate_(ideal.frameInterval);
    ideal.ratePercent = ZelPercentOfRange_((uint32_t)(idealRate - r), (uint32_t)(e - r), idealRate == r);
    return ideal;
}

uint32_t ZelResourceManagerComputeNumEncoderThreads_(uint32_t width, uint32_t height,
                                                           const ZelProcessor* processor)
{
    uint32_t cores = processor == NULL ? 1 : processor->numLogicalCores;
    // 80 percent of the cores, truncated, then capped at 2 on ARM and by picture area. With 8
    // cores elsewhere that is 6; 1280x720 allows 6, 640x360 only 3, and 1920x1080 still falls
    // below the step to 8.
    uint32_t usable = (uint32_t)(cores * 0.8);
    uint32_t cap = processor != NULL && processor->architecture == ZEL_PROCESSOR_ARCHITECTURE_ARM ? 2 : cores;
    uint32_t m = usable < cap ? usable : cap;
    uint64_t area = (uint64_t)width * height;
    uint32_t limit = area >= 2138400 ? 8 : area >= 921600 ? 6 : area >= 230400 ? 3 : 1;
    return m < limit ? m : limit;
}

/* Weights outside 1 to 10 count as the neutral 5. */
static uint32_t ZelSourceWeight_(const ZelVideoSourceConstraints* source)
{
    uint32_t preference = ZelVideoSourceConstraintsGetPreference(source);
    return preference == 0 || preference > 10 ? 5 : preference;
}

// Only the exact pairs 4:3 and 1:1 are recognised; any other pair, even 8:6, falls to the 16:9
// list. The result points into the store.
const ZelVector<ZelVideoCapability>* ZelResourceManagerConstraintsGetDefaultCapabilities(const ZelResourceManagerConstraints* store,
                                                                    const ZelVideoSourceConstraints* source)
{
    uint32_t w = ZelVideoSourceConstraintsGetAspectWidth(source);
    uint32_t h = ZelVideoSourceConstraintsGetAspectHeight(source);
    if (w == 4 && h == 3)
        return &store->defaultCapabilities4x3;
    if (w == 1 && h == 1)
        return &store->defaultCapabilities1x1;
    return &store->defaultCapabilities16x9;
}

typedef struct ZelVideoLimitCheck_
{
    ZelBool (*has)(const ZelVideoSourceConstraints*);
    uint32_t (*get)(const ZelVideoSourceConstraints*);
    uint64_t value;
    uint64_t scale;
    ZelBool isMinimum;
    const char* message;
} ZelVideoLimitCheck_;

typedef struct ZelCandidate_
{
    // Points into the list being scanned, so it is valid only while that list lives.
    const ZelVideoCapability* capability;
    int64_t score[5];
} ZelCandidate_;

// Entries are compared from the front and the first difference decides; a full tie is no win, so
// the earlier capability stays.
static ZelBool ZelScoreBeats_(const int64_t* score, const int64_t* best)
{
    for (int i = 0; i < 5; ++i)
        if (score[i] != best[i])
            return score[i] > best[i];
    return ZEL_FALSE;
}

/* Everything the filters and the score of one source need. */
typedef struct ZelSelection_
{
    const ZelVideoSourceConstraints* source;
    const ZelResourceManagerVideoConfig* video;
    uint64_t allocation;
    uint32_t top;
    uint64_t minRate; /* hundredths at minFrameRate */
    ZelTradeoff_ tradeoff;
    ZelIdealPoint_ ideal;
    // The first capability with a usable rate, interval and crop; the size, pixel-rate and
    // allocation checks come later and do not affect it.
    const ZelVideoCapability* firstValid;
    ZelCandidate_ best;
} ZelSelection_;

/* Runs the filters on one capability and scores a survivor into s->best. */
static void ZelConsiderCapability_(ZelSelection_* s, const ZelVideoCapability* c)
{
    const ZelVideoSourceConstraints* source = s->source;
    const ZelResourceManagerVideoConfig* video = s->video;
    int category = ZelRmLog_();
    uint64_t rate = ZelHundredthsRate_(c->frameInterval);
    uint32_t w = c->width, h = c->height;
    if (rate == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Invalid frame rate: %u. Ignoring.", (unsigned)rate);
        return;
    }
    if (ZelVideoSourceConstraintsHasMaxFrameInterval(source) &&
        c->frameInterval > ZelVideoSourceConstraintsGetMaxFrameInterval(source))
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Frame rate (%u) < Min frame rate(%u). Ignoring.",
                (unsigned)ZelFramesPerSecond_(c->frameInterval),
                (unsigned)ZelFramesPerSecond_(ZelVideoSourceConstraintsGetMaxFrameInterval(source)));
        return;
    }
    if (ZelVideoSourceConstraintsHasMinFrameInterval(source) &&
        c->frameInterval < ZelVideoSourceConstraintsGetMinFrameInterval(source))
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Frame rate (%u) > Max frame rate(%u). Ignoring.",
                (unsigned)ZelFramesPerSecond_(c->frameInterval),
                (unsigned)ZelFramesPerSecond_(ZelVideoSourceConstraintsGetMinFrameInterval(source)));
        return;
    }
    uint64_t cw = w, ch = h;
    uint64_t aw = ZelVideoSourceConstraintsGetAspectWidth(source);
    uint64_t ah = ZelVideoSourceConstraintsGetAspectHeight(source);
    // Comparing aw * h with ah * w tells, without fractions, which side to trim, and the trimmed
    // side is rounded down to an even number. For 4:3, 1280x720 becomes 960x720; for 16:9, 640x480
    // becomes 640x360.
    if (ZelVideoSourceConstraintsHasAspect(source))
    {
        /* aH = 0 (0:0, or aW:0 on a zero height) would divide by zero here: crop to nothing. */
        if (aw * h <= ah * w)
            cw = ah != 0 ? (aw * h / ah) & ~(uint64_t)1 : 0;
        else
            ch = (ah * w / aw) & ~(uint64_t)1;
    }
    // Past this test w, h and the cropped area are all non-zero, which the divisions below depend
    // on.
    if (cw == 0 || ch == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Resolution: %ux%u not supported. Ignoring.", w, h);
        return;
    }
    uint64_t area = cw * ch;
    uint64_t areaPercent = area * 100 / ((uint64_t)w * h);
    if (s->firstValid == NULL)
        s->firstValid = c;
    uint64_t pixelRate = rate * area;
    /* The pixel-rate limits in hundredths, then the size limits on the cropped size. */
    const ZelVideoLimitCheck_ checks[] = {
        {ZelVideoSourceConstraintsHasMinPixelRate, ZelVideoSourceConstraintsGetMinPixelRate, pixelRate, 100, ZEL_TRUE,
         "Pixel rate (%u) < Min pixel rate (%u). Ignoring."},
        {ZelVideoSourceConstraintsHasMaxPixelRate, ZelVideoSourceConstraintsGetMaxPixelRate, pixelRate, 100, ZEL_FALSE,
         "Pixel rate (%u) > Max pixel rate (%u). Ignoring."},
        {ZelVideoSourceConstraintsHasMinWidth, ZelVideoSourceConstraintsGetMinWidth, cw, 1, ZEL_TRUE,
         "Width (%u) < Min width (%u). Ignoring."},
        {ZelVideoSourceConstraintsHasMaxWidth, ZelVideoSourceConstraintsGetMaxWidth, cw, 1, ZEL_FALSE,
         "Width (%u) > Max width (%u). Ignoring."},
        {ZelVideoSourceConstraintsHasMinHeight, ZelVideoSourceConstraintsGetMinHeight, ch, 1, ZEL_TRUE,
         "Height (%u) < Min height (%u). Ignoring."},
        {ZelVideoSourceConstraintsHasMaxHeight, ZelVideoSourceConstraintsGetMaxHeight, ch, 1, ZEL_FALSE,
         "Height (%u) > Max height(%u). Ignoring."},
    };
    for (const ZelVideoLimitCheck_& check : checks)
    {
        if (!check.has(source))
            continue;
        // pixelRate is in hundredths, so its limits are multiplied by 100; sizes use 1. A value
        // equal to its limit passes.
        uint64_t limit = (uint64_t)check.get(source) * check.scale;
        if (check.isMinimum ? check.value < limit : check.value > limit)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, check.message, (unsigned)(check.value / check.scale),
                    check.get(source));
            return;
        }
    }
    // The highest rate, in hundredths, that the allocation pays for at the cropped size:
    // 27,648,000 at 1280x720 gives 3000, so a 60 fps capability is dropped and a 30 fps one stays.
    // A result beyond 32 bits is treated as no limit.
    uint64_t affordable = ZelSaturatingMultiply_(s->allocation, 100) / area;
    if (affordable <= 0xFFFFFFFFull)
    {
        if (affordable == 0)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category,
                    "Invalid max possible frame rate %llu for resolution %ux%u. Ignoring.",
                    (unsigned long long)affordable, w, h);
            return;
        }
        if (affordable < rate)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category,
                    "Max possible frame rate (%llu) < sampling rate (%u) for resolution %ux%u. Ignoring.",
                    (unsigned long long)(affordable / 100), (unsigned)(rate / 100), w, h);
            return;
        }
    }
    uint32_t minHeight = video->minHeight;
    uint32_t heightPercent = ZelPercentOfRange_((uint32_t)ch - minHeight, s->top - minHeight, ch == minHeight);
    uint32_t rateRange = (video->maxFrameRate - video->minFrameRate) * 100u;
    uint32_t ratePercent = ZelPercentOfRange_((uint32_t)(rate - s->minRate), rateRange, rate == s->minRate);
    int64_t closeness = 200 - std::abs((int64_t)s->ideal.heightPercent - (int64_t)heightPercent) -
                        std::abs((int64_t)s->ideal.ratePercent - (int64_t)ratePercent);
    int64_t primary = s->tradeoff.favourFrameRate ? (int64_t)rate : (int64_t)area;
    int64_t secondary = s->tradeoff.favourFrameRate ? (int64_t)area : (int64_t)rate;
    // Keeping at least 65 percent of the picture outranks everything: cropping 1280x720 to 4:3
    // keeps 75 percent, to 1:1 only 56. Closeness counts only when crop class, rate and area all
    // tie.
    ZelCandidate_ candidate = {c, {areaPercent >= 65 ? 1 : 0, primary, secondary, closeness, (int64_t)areaPercent}};
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Score for capability(%ux%u @ %u.%u)= {%d, %d, %d, %d, %d}", w, h,
            (unsigned)(rate / 100), (unsigned)(rate % 100), (int)candidate.score[0], (int)candidate.score[1],
            (int)candidate.score[2], (int)candidate.score[3], (int)candidate.score[4]);
    if (s->best.capability == NULL || ZelScoreBeats_(candidate.score, s->best.score))
        s->best = candidate;
}

static ZelBool ZelAppendConfiguration_(ZelVector<ZelVideoSourceConfiguration>* out,
                                       const ZelVideoSourceConstraints* source, uint32_t width, uint32_t height,
                                       int64_t interval, const ZelSharedPtr* mode, uint32_t threads,
                                       uint32_t maxBitrate, ZelBool valid)
{
    ZelVideoSourceConfiguration config;
    config.sourceId = source->sourceId;
    config.operatingMode = *mode;
    config.width = width;
    config.height = height;
    config.frameInterval = interval;
    config.encoderThreads = threads;
    config.maxBitrate = maxBitrate;
    config.minBitrate = 0;
    config.valid = valid;
    config.sourceContext = source->sourceContext;
    /* The copy the vector makes owns its id and handle; the borrowed ones stay with the caller. */
    return ZelVectorPushBack(out, &config);
}

static ZelBool ZelSelectForSource_(ZelResourceManager* manager, const ZelResourceManagerConstraints* store,
                                   const ZelResourceManagerConfig* config, const ZelVideoSourceConstraints* source,
                                   uint64_t allocation, ZelVector<ZelVideoSourceConfiguration>* out)
{
    const ZelResourceManagerVideoConfig* video = &config->video;
    int category = ZelRmLog_();
    ZelVector<ZelVideoCapability> working;
    ZelVectorConstructDefault(&working, store->allocator);
    if (ZelBitVectorIsSet(&source->presence, ZEL_VIDEOSOURCE_BIT_CapabilityRanges))
        ZelVideoSourceConstraintsGetCapabilities(source, video->frameRateStepNumerator, video->frameRateStepDenominator,
                                                 &working);
    else
        ZelVectorAssign(&working, ZelResourceManagerConstraintsGetDefaultCapabilities(store, source));

    // The zeroed record matters: NULL in firstValid and best.capability is how the filters know
    // nothing has been found.
    ZelSelection_ s = {};
    s.source = source;
    s.video = video;
    s.allocation = allocation;
    s.tradeoff = ZelComputeTradeoff_(source);
    int64_t minRateInterval = video->minFrameRate == 0 ? INT64_MAX : 1000000000 / video->minFrameRate;
    int64_t maxRateInterval = video->maxFrameRate == 0 ? INT64_MAX : 1000000000 / video->maxFrameRate;
    s.minRate = ZelHundredthsRate_(minRateInterval);
    s.top = video->maxHeight;
    // Finds the tallest picture the allocation can pay for at the minimum frame rate. At 16:9, 5
    // fps and an allocation of 4,608,000, that is 720. If no height fits, top stays at maxHeight;
    // the h != 0 test stops the unsigned counter from wrapping.
    for (uint32_t h = video->maxHeight; h >= video->minHeight && h != 0; --h)
    {
        uint64_t need = ZelSaturatingMultiply_(ZelWidthForHeight_(h, video) * h, video->minFrameRate);
        if (need <= allocation)
        {
            s.top = h;
            break;
        }
    }
    s.ideal = ZelResourceManagerComputeIdealOperatingPoint_(allocation, minRateInterval, maxRateInterval,
                                                            video->minHeight, s.top, s.tradeoff.favourFrameRate,
                                                            s.tradeoff.steps, s.tradeoff.halfLevels, config);
    for (const ZelVideoCapability* c = working.begin; c != working.end; ++c)
        ZelConsiderCapability_(&s, c);

    ZelBool firstValidRoad =
        manager != NULL && ZelResourceManagerGetSourceType(manager, &source->sourceId) != ZEL_SOURCETYPE_InteractiveVideo;
    ZelVideoCapability chosen = {0, 0, INT64_MAX};
    ZelBool found = ZEL_FALSE;
    if (firstValidRoad && s.firstValid != NULL && allocation != 0)
    {
        chosen = *s.firstValid;
        // The capability's own interval is replaced by the one at which its full size uses up the
        // allocation: 1920x1080 with 20,736,000 gives 100,000,000 ns. The two tests after it only
        // lengthen the interval, to respect the fastest rates of the source and the configuration.
        uint64_t interval = ZelSaturatingMultiply_(ZelSaturatingMultiply_(chosen.width, chosen.height), 1000000000) /
                            allocation;
        chosen.frameInterval = interval > INT64_MAX ? INT64_MAX : (int64_t)interval;
        if (ZelVideoSourceConstraintsHasMinFrameInterval(source) &&
            chosen.frameInterval < ZelVideoSourceConstraintsGetMinFrameInterval(source))
            chosen.frameInterval = ZelVideoSourceConstraintsGetMinFrameInterval(source);
        if (chosen.frameInterval <= maxRateInterval)
            chosen.frameInterval = maxRateInterval;
        found = ZEL_TRUE;
    }
    else if (!firstValidRoad && s.best.capability != NULL)
    {
        // Copied by value, since the candidate points into working, which is destructed just
        // below.
        chosen = *s.best.capability;
        found = ZEL_TRUE;
    }
    ZelVectorDestruct(&working);

    ZelSharedPtr mode;
    if (!found)
    {
        // Nothing qualified: the entry appended is marked invalid, with size 0 and the longest
        // interval, and the caller is told false.
        if (ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_LEVEL_LOW_, ZEL_LEVEL_LOW_, ZEL_LEVEL_LOW_,
                                                        ZEL_LEVEL_MED_, store->allocator) != NULL)
        {
            ZelAppendConfiguration_(out, source, 0, 0, INT64_MAX, &mode, 1, 0, ZEL_FALSE);
            ZelSharedPtrDestruct(&mode);
        }
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Video source Id %s does not have valid capability",
                ZelStringCStr(&source->sourceId));
        return ZEL_FALSE;
    }

    uint32_t threads = ZelResourceManagerComputeNumEncoderThreads_(chosen.width, chosen.height, store->processor);
    // Whole frames per second times pixels, divided by the factor: 1280x720 at 33,333,333 ns with
    // a factor of 20 gives 27,648,000 / 20 = 1,382,400.
    uint64_t bitrate = video->bitratePixelRateFactor == 0
                           ? 0
                           : ZelHundredthsRate_(chosen.frameInterval) / 100 * chosen.width * chosen.height /
                                 video->bitratePixelRateFactor;
    uint32_t maxBitrate = bitrate > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)bitrate;
    ZelBool built;
    if (ZelBitVectorIsSet(&source->presence, ZEL_VIDEOSOURCE_BIT_OperatingMode))
    {
        built = ZelSharedPtrConstructCopy(&mode, &source->operatingMode) != NULL;
    }
    else
    {
        ZelBool isArm = store->processor != NULL && store->processor->architecture == ZEL_PROCESSOR_ARCHITECTURE_ARM;
        // On the scored road both sides must exceed the limit: 1920x1080 and 3840x1080 keep high
        // complexity, 2560x1440 drops to low. On the other road only the processor matters.
        ZelBool lowComplexity = firstValidRoad ? isArm : chosen.width > 1920 && chosen.height > 1080;
        uint32_t complexity = lowComplexity ? ZEL_LEVEL_LOW_ : ZEL_LEVEL_HIGH_;
        uint32_t framerate = ZEL_LEVEL_MED_;
        // Both hints must be present as well as equal to 2; they then override the complexity
        // chosen above.
        if (ZelBitVectorIsSet(&source->presence, ZEL_VIDEOSOURCE_BIT_FirstContentHint) &&
            ZelBitVectorIsSet(&source->presence, ZEL_VIDEOSOURCE_BIT_SecondContentHint) &&
            source->firstContentHint == 2 && source->secondContentHint == 2)
        {
            complexity = ZEL_LEVEL_LOW_;
            framerate = ZEL_LEVEL_HIGH_;
        }
        built = ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, complexity, ZEL_LEVEL_MED_,
                                                            store->scalability ? ZEL_LEVEL_LOW_ : ZEL_LEVEL_HIGH_,
                                                            framerate, store->allocator) != NULL;
    }
    if (built)
    {
        ZelAppendConfiguration_(out, source, chosen.width, chosen.height, chosen.frameInterval, &mode, threads,
                                maxBitrate, ZEL_TRUE);
        // The appended entry has its own reference, so the local one is dropped here.
        ZelSharedPtrDestruct(&mode);
    }
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category,
            "Selected config for video source Id %s: Resolution: %ux%u @ %u. Num enc threads: %u",
            ZelStringCStr(&source->sourceId), chosen.width, chosen.height,
            (unsigned)ZelFramesPerSecond_(chosen.frameInterval), threads);
    return ZEL_TRUE;
}

ZelBool ZelResourceManagerProcessVideoSourceConstraints(ZelResourceManager* manager,
                                                        const ZelResourceManagerConstraints* store,
                                                        const ZelResourceManagerConfig* config,
                                                        uint64_t encodePixelRate,
                                                        ZelVector<ZelVideoSourceConfiguration>* out)
{
    /* 64-bit: the weights of many sources must not wrap the sum. */
    uint64_t weightSum = 0;
    // Each weight is between 1 and 10, so with at least one source neither weight nor weightSum
    // can be 0 in the divisions below; with no sources the function returns true.
    for (const ZelVideoSourceConstraints* s = store->videoSources.begin; s != store->videoSources.end; ++s)
        weightSum += ZelSourceWeight_(s);
    ZelBool result = ZEL_TRUE;
    for (const ZelVideoSourceConstraints* s = store->videoSources.begin; s != store->videoSources.end; ++s)
    {
        uint64_t weight = ZelSourceWeight_(s);
        // Weights 5 and 10 split 90,000,000 into 30,000,000 and 60,000,000. Multiplying first
        // keeps precision; when the product would overflow, the division goes first and its
        // remainder is lost.
        uint64_t allocation = encodePixelRate <= UINT64_MAX / weight ? weight * encodePixelRate / weightSum
                                                                       : encodePixelRate / weightSum * weight;
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelRmLog_(), "Pixel rate allocation for source %s: %llu",
                ZelStringCStr(&s->sourceId), (unsigned long long)allocation);
        // One failure does not stop the loop: the remaining sources still get their selection, and
        // the share of the failed one is not handed on.
        if (!ZelSelectForSource_(manager, store, config, s, allocation, out))
            result = ZEL_FALSE;
    }
    return result;
}
