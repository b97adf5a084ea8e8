/*
 * Turns a CPU score and bit-rate limits into pixel-rate budgets, and the budgets into source and
 * sink configurations. Score times factor gives a capacity, the CPU weights split it into shares,
 * and the bit-rate limits cap the result. ZelResourceManagerProcessConstraints runs the sub-solves
 * in a fixed order, because the sink step reads a decode rate stored just before it, and copies
 * the requested parts into the update. The ideal solve needs no manager and applies no bit-rate
 * cap. The number of sinks is smoothed across calls through tile samples kept in the manager under
 * managerLock.
 */
#include "Zel/Client/ZelResourceManagerSolver.h"

#include "Zel/Client/ZelResourceManagerCpuScore.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelVideoDecodeConstraints.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProcessor.h"

// Pixel rate per point of CPU score, used where the media session's factor is 0. The ideal solve
// has no session to ask and always takes the encode value.
#define ZEL_RM_DEFAULT_ENCODE_FACTOR 2970u
#define ZEL_RM_DEFAULT_DECODE_FACTOR 8910u

/* The CPU distribution shared by weight among the four kinds of work. */
typedef struct ZelShares_
{
    // Shares are percentages of the capacity. Video keeps its fraction; audio is cut to whole
    // percents for the integer arithmetic that uses it.
    float videoEncode;
    float videoDecode;
    uint32_t audioEncode;
    uint32_t audioDecode;
} ZelShares_;

// Gives each weight its part of the distribution. With weights 3, 3, 1 and 1 and a distribution of
// 70, a weight of 3 yields 3 x 100 / 8 x 70 / 100 = 26.25 and a weight of 1 yields 8.75, which an
// audio share stores as 8.
static ZelShares_ ZelComputeShares_(const ZelResourceManagerConstraints* store)
{
    uint32_t w[4];
    ZelResourceManagerConstraintsGetCpuWeights(store, w);
    float distribution = ZelResourceManagerConstraintsGetCpuDistribution(store);
    // The first weight is widened before the additions, so large 32-bit weights cannot wrap the
    // sum.
    float sum = (float)((uint64_t)w[0] + w[1] + w[2] + w[3]);
    ZelShares_ shares = {0.0f, 0.0f, 0, 0};
    // With all weights at 0 the shares stay 0, which leads to CPU budgets of 0 instead of a
    // division by zero.
    if (sum == 0.0f)
        return shares;
    auto share = [&](uint32_t weight) { return (float)weight * 100.0f / sum * distribution / 100.0f; };
    shares.videoEncode = share(w[ZEL_RM_CPU_WEIGHT_VideoEncode]);
    shares.videoDecode = share(w[ZEL_RM_CPU_WEIGHT_VideoDecode]);
    shares.audioEncode = (uint32_t)share(w[ZEL_RM_CPU_WEIGHT_AudioEncode]);
    shares.audioDecode = (uint32_t)share(w[ZEL_RM_CPU_WEIGHT_AudioDecode]);
    return shares;
}

static uint32_t ZelStoreCpuScore_(const ZelResourceManagerConstraints* store)
{
    // A processor named in the store takes precedence over the one this code runs on.
    return ZelResourceManagerGetCpuScore(store->processor != NULL ? store->processor : ZelProcessorGetCurrent());
}

/* Score x factor x N / M, all 64-bit. Score x factor wraps 32 bits once the score passes 482,000
   for decoding (1,446,000 for encoding): a 32-thread Core i of model 25 at 3 GHz scores 1,512,000,
   and the wrapped product would give it a twentieth of its encode budget. */
static uint64_t ZelCapacity_(uint32_t score, uint32_t factor, const ZelResourceManagerConfig* config)
{
    // A denominator of 0 is read as 1. The division comes last so that a ratio below one survives:
    // 1,000 x 2,970 x 3 / 4 gives 2,227,500, while 3 / 4 on its own is 0 in integers.
    uint32_t m = config->cpu.capacityDenominator == 0 ? 1 : config->cpu.capacityDenominator;
    return (uint64_t)score * factor * config->cpu.capacityNumerator / m;
}

static uint64_t ZelScaleByShare_(uint64_t base, float share)
{
    // The share is in percent: 297,000,000 at a share of 30 gives 89,100,000. A float holds about
    // seven significant digits, so large budgets are approximate.
    float value = (float)base / 100.0f * share;
    // As a float the limit rounds to 2 to the power of 64. Casting a value that large to uint64_t
    // is undefined, so it becomes UINT64_MAX instead.
    return value >= 18446744073709551615.0f ? UINT64_MAX : (uint64_t)value;
}

/* The budgets of one solve; the caps are bit-rate limits turned into pixel rates. */
typedef struct ZelBudgets_
{
    // Encode capacity before the video share is taken from it.
    uint64_t encodeBase;
    // Feeds only the debug line of ZelResourceManagerProcessConstraints.
    uint64_t scoreTimesEncodeFactor;
    uint64_t encodePixelRate; /* uncapped */
    uint64_t encodeCap;
    uint64_t decodePixelRate; /* uncapped */
    uint64_t decodeCap;
    // Unlike the video rates, the two audio rates are stored with their bit-rate caps already
    // applied.
    uint64_t audioEncodeRate;
    uint64_t audioDecodeRate;
    uint32_t encodeFactor;
    ZelShares_ shares;
} ZelBudgets_;

/* The media session's factors, asked without taking the manager lock (the solve's callers copy the
   store and leave it). The session may drop the last reference of a sender unregistered meanwhile;
   one whose encoder was cleared during a codec change still has it, and stops it there. A video
   plug-in's Stop waits for its encoding thread, whose REZE callback waits for managerLock: held
   here, neither thread would go on. */
static void ZelReadFactors_(ZelResourceManager* manager, uint32_t* encodeFactor, uint32_t* decodeFactor)
{
    *encodeFactor = ZelResourceManagerGetCpuEncodeFactor(manager);
    *decodeFactor = ZelResourceManagerGetCpuDecodeFactor(manager);
}

// Video rates and caps are returned side by side because the callers use them differently: the
// solve takes the smaller of each pair, while ZelResourceManagerGetPixelRateLimit_ returns one or
// the other.
static ZelBudgets_ ZelComputeBudgets_(const ZelResourceManagerConstraints* store,
                                      const ZelResourceManagerConfig* config, uint32_t encodeFactor,
                                      uint32_t decodeFactor)
{
    ZelBudgets_ b;
    b.shares = ZelComputeShares_(store);
    b.encodeFactor = encodeFactor != 0 ? encodeFactor : ZEL_RM_DEFAULT_ENCODE_FACTOR;
    decodeFactor = decodeFactor != 0 ? decodeFactor : ZEL_RM_DEFAULT_DECODE_FACTOR;
    uint32_t score = ZelStoreCpuScore_(store);
    b.encodeBase = ZelCapacity_(score, b.encodeFactor, config);
    b.scoreTimesEncodeFactor = (uint64_t)score * b.encodeFactor;
    b.encodePixelRate = ZelScaleByShare_(b.encodeBase, b.shares.videoEncode);
    b.decodePixelRate = ZelScaleByShare_(ZelCapacity_(score, decodeFactor, config), b.shares.videoDecode);
    /* 64-bit products: a 32-bit one wraps above 252 Mbit/s and caps the rate far too low. */
    uint64_t factor = config->video.bitratePixelRateFactor;
    b.encodeCap = factor * ZelResourceManagerConstraintsGetMaxVideoSendBitrate(store);
    b.decodeCap = factor * ZelResourceManagerConstraintsGetMaxVideoReceiveBitrate(store);
    uint64_t audioFactor = config->video.audioBitrateRateFactor;
    // Audio is computed in integers, with the division by 100 before the share: score 200,000,
    // factor 5 and share 8 give 10,000 x 8 = 80,000. A share below one percent has been cut to 0
    // and leaves no audio rate.
    uint64_t audioEncode = (uint64_t)score * config->video.audioEncodeRateFactor / 100 * b.shares.audioEncode;
    uint64_t audioDecode = (uint64_t)score * config->video.audioDecodeRateFactor / 100 * b.shares.audioDecode;
    uint64_t audioEncodeCap = audioFactor * ZelResourceManagerConstraintsGetMaxAudioSendBitrate(store);
    uint64_t audioDecodeCap = audioFactor * ZelResourceManagerConstraintsGetMaxAudioReceiveBitrate(store);
    b.audioEncodeRate = audioEncode < audioEncodeCap ? audioEncode : audioEncodeCap;
    b.audioDecodeRate = audioDecode < audioDecodeCap ? audioDecode : audioDecodeCap;
    return b;
}

static uint64_t ZelMin_(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

/* Keeps the uncapped decode pixel rate in the store's own constraint, for the distribution. */
static void ZelStoreDecodePixelRate_(ZelResourceManagerConstraints* store, uint64_t decodePixelRate)
{
    // Overwrites the entry this store added earlier, so repeated solves on one store keep a single
    // decode rate instead of collecting outdated ones.
    ZelSharedPtr* own = ZelConstraintListFindOwned(&store->constraints, ZEL_CONSTRAINT_DECODE_PIXEL_RATE, store);
    if (own != NULL)
    {
        ZelConstraintGet(own)->value.u64 = decodePixelRate;
        return;
    }
    ZelConstraintValue value;
    value.u64 = decodePixelRate;
    ZelConstraintListAppendNew(&store->constraints, ZEL_CONSTRAINT_DECODE_PIXEL_RATE, store, value);
}

ZelBool ZelResourceManagerProcessVideoSinkConstraints_(ZelResourceManager* manager,
                                                      const ZelResourceManagerConstraints* store,
                                                      const ZelResourceManagerConfig*,
                                                      ZelVector<ZelVideoSinkConfiguration>* out)
{
    // Having no sinks is a success and leaves out untouched.
    if (ZelVectorSize(&store->videoSinks) == 0)
        return ZEL_TRUE;
    ZelSharedPtr handle;
    // The manager may be NULL, in which case the store's allocator is used.
    if (ZelVideoDecodeConstraintsCreate(&handle, manager != NULL ? manager->allocator : store->allocator) == NULL)
        return ZEL_FALSE;
    // The rate has to be in the store before this runs. Without it the distribution still goes
    // ahead, but with the sinks' own constraints alone.
    const ZelSharedPtr* own = ZelConstraintListFindOwned(&store->constraints, ZEL_CONSTRAINT_DECODE_PIXEL_RATE, store);
    if (own != NULL)
        ZelVideoDecodeConstraintsAppendConstraint(&handle, own);
    for (const ZelVideoSinkConstraints* sink = store->videoSinks.begin; sink != store->videoSinks.end; ++sink)
        ZelVideoDecodeConstraintsAppendSink(&handle, sink);
    ZelBool ok = ZelVideoDecodeConstraintsDistributePixelRate(&handle, out);
    ZelSharedPtrDestruct(&handle);
    return ok;
}

// Keeps the number of sinks from following every sample. Samples go into a ring; the count is
// recomputed only when the ring index stands at 0, and the calls in between return the current
// count. A maximum of 0 fails and leaves count unwritten.
ZelBool ZelResourceManagerProcessNumVideoSinks(ZelResourceManager* manager, const ZelResourceManagerConstraints* store,
                                               const ZelResourceManagerConfig* config, uint64_t decodePixelRate,
                                               uint32_t* count)
{
    uint32_t maximum = ZelResourceManagerConstraintsGetMaxVideoSinkCount(store);
    if (maximum == 0)
        return ZEL_FALSE;
    // A sink rate of 0 sets no limit of its own, so the maximum is used. Otherwise 100,000,000
    // over 10,000,000 gives 10, cut to 9 under a maximum of 9, and a budget too small for one sink
    // still gives 1. The clamp works on the 64-bit quotient, before the narrowing cast could wrap
    // it.
    uint64_t sample64 = config->video.sinkPixelRate == 0 ? maximum : decodePixelRate / config->video.sinkPixelRate;
    uint32_t sample = sample64 < 1 ? 1 : sample64 > maximum ? maximum : (uint32_t)sample64;
    int updates = ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates);
    int category = ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);

    ZelMutexLock(&manager->managerLock);
    uint32_t result;
    // The first sample fills every slot, so later averages are not pulled towards older contents,
    // and it becomes the count at once without smoothing.
    if (manager->tileFirstTime)
    {
        manager->tileFirstTime = ZEL_FALSE;
        for (uint32_t& slot : manager->tileSamples)
            slot = sample;
        manager->tileRawAverage = sample;
        result = sample;
    }
    else
    {
        uint32_t i = manager->tileSampleIndex % ZEL_RM_TILE_SAMPLE_COUNT;
        uint32_t old = manager->currentState.numVideoSinks;
        manager->tileSamples[i] = sample;
        if (i != 0)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Tile sample: %d", (int)sample);
            manager->tileSampleIndex = (manager->tileSampleIndex + 1) % ZEL_RM_TILE_SAMPLE_COUNT;
            result = old;
        }
        else
        {
            uint64_t sum = 0;
            for (uint32_t slot : manager->tileSamples)
            {
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Tile sample averged: %d", (int)slot);
                sum += slot;
            }
            uint64_t raw = sum / ZEL_RM_TILE_SAMPLE_COUNT;
            uint64_t next = old;
            // Falls by half the gap but rises by a quarter of it. From 9 with an average of 4 the
            // count becomes (9 + 4) / 2 = 6; from 4 with an average of 9 it becomes (9 + 12 + 3) /
            // 4 = 6. The added 3 rounds up: from 4 with an average of 5 it reaches 5, where plain
            // division would stay at 4 for good.
            if (raw < old)
                next = ((uint64_t)old + raw) / 2 > 1 ? ((uint64_t)old + raw) / 2 : 1;
            else if (raw > old)
                next = (raw + 3 * (uint64_t)old + 3) / 4;
            /* An unknown current count (all ones) must not leave the count above the maximum. */
            result = next > maximum ? maximum : (uint32_t)next;
            manager->tileRawAverage = (uint32_t)raw;
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Tile change update, raw: %d, old: %d, new: %d", (int)raw, (int)old,
                    (int)result);
            // Leaves slot 0, so the next recomputation waits until the index has wrapped.
            ++manager->tileSampleIndex;
        }
    }
    ZelMutexUnlock(&manager->managerLock);
    *count = result;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, updates,
            "Calculated %u video sinks: decode pixel rate %llu, rate / sink %llu, max sinks %u", result,
            (unsigned long long)decodePixelRate, (unsigned long long)config->video.sinkPixelRate, maximum);
    return ZEL_TRUE;
}

// Runs every sub-solve on each call; the request decides which results reach the update and which
// failures count. A failed sink distribution, for example, does not fail a request for encode
// alone. Audio sources and the audio decode rate are delivered whatever was requested. The store
// is changed too, as it receives the decode rate.
ZelBool ZelResourceManagerProcessConstraints(ZelResourceManager* manager, ZelResourceManagerConstraints* store,
                                             const ZelBitVector* request, ZelResourceUpdate* update)
{
    const ZelResourceManagerConfig* config = &manager->configuration;
    int category = ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
    int updates = ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates);
    ZelBool encode = ZelBitVectorIsSet(request, ZEL_RM_SUBPROBLEM_Encode);
    ZelBool decode = ZelBitVectorIsSet(request, ZEL_RM_SUBPROBLEM_Decode);
    ZelBool sinkCount = ZelBitVectorIsSet(request, ZEL_RM_SUBPROBLEM_NumVideoSinks);

    uint32_t encodeFactor, decodeFactor;
    ZelReadFactors_(manager, &encodeFactor, &decodeFactor);
    ZelBudgets_ b = ZelComputeBudgets_(store, config, encodeFactor, decodeFactor);
    uint32_t m = config->cpu.capacityDenominator == 0 ? 1 : config->cpu.capacityDenominator;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category,
            "Video Encoding Rate: %llu, user defined cpu mult: %f, cpu encode pps factor: %d, cpu distribution: %f",
            (unsigned long long)b.scoreTimesEncodeFactor,
            (double)config->cpu.capacityNumerator / m, (int)b.encodeFactor, (double)b.shares.videoEncode);
    // The tighter limit wins: a CPU rate of 89,100,000 under a cap of 60,000,000 leaves
    // 60,000,000.
    uint64_t encodePixelRate = ZelMin_(b.encodePixelRate, b.encodeCap);
    uint64_t decodePixelRate = ZelMin_(b.decodePixelRate, b.decodeCap);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, updates, "Enc Pixel Rate: %llu (%llu, %llu); Dec Pixel Rate: %llu (%u, %u, %u)",
            (unsigned long long)encodePixelRate, (unsigned long long)b.encodePixelRate,
            (unsigned long long)b.encodeCap, (unsigned long long)decodePixelRate, encode, decode, sinkCount);

    ZelVector<ZelVideoSourceConfiguration> videoConfigs;
    ZelVector<ZelAudioSourceConfiguration> audioConfigs;
    ZelVector<ZelVideoSinkConfiguration> sinkConfigs;
    ZelVectorConstructDefault(&videoConfigs, manager->allocator);
    ZelVectorConstructDefault(&audioConfigs, manager->allocator);
    ZelVectorConstructDefault(&sinkConfigs, manager->allocator);
    ZelBool videoOk = ZelResourceManagerProcessVideoSourceConstraints(manager, store, config, encodePixelRate,
                                                                      &videoConfigs);
    ZelResourceManagerProcessAudioSourceConstraints(store, config, b.audioEncodeRate, &audioConfigs);
    // Must precede the sink step, which looks this rate up in the store. The uncapped rate goes in
    // here, while the sink count and the update get the capped one.
    ZelStoreDecodePixelRate_(store, b.decodePixelRate);
    ZelBool sinksOk = ZelResourceManagerProcessVideoSinkConstraints_(manager, store, config, &sinkConfigs);

    ZelBool result = ZEL_TRUE;
    update->audioDecodeRate = b.audioDecodeRate;
    if (ZelVectorAssign(&update->audioSources, &audioConfigs) == NULL)
        result = ZEL_FALSE;
    if (decode)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category,
                "Resource Manager subproblem type decode, likely updating sink configuration and number of sinks.");
        // The assignment stands first in the condition, so the sink configurations reach the
        // update even when the distribution failed and the result turns false. The encode branch
        // works the same way.
        if (ZelVectorAssign(&update->videoSinks, &sinkConfigs) == NULL || !sinksOk)
            result = ZEL_FALSE;
        update->decodePixelRate = decodePixelRate;
    }
    if (encode)
    {
        if (ZelVectorAssign(&update->videoSources, &videoConfigs) == NULL || !videoOk)
            result = ZEL_FALSE;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category,
                "Resource Manager subproblem type encode, likely updating source configuration.");
    }
    if (sinkCount)
    {
        uint32_t count;
        /* A maximum of no sinks (a renderer showing no tiles, and every call's media teardown) is
           answered with 0 rather than refused: refused, every normal call would end with an ERROR
           and a failed set, and while it held, the periodic tick, which asks for the count with
           its CPU step, would fail that whole solve, so the encoders' new budgets would be dropped
           and their sources told they have none. The tiling starts over from its first sample
           once sinks are allowed again. */
        if (ZelBitVectorIsSet(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount) &&
            ZelResourceManagerConstraintsGetMaxVideoSinkCount(store) == 0)
        {
            // Reached only for a maximum that is present and 0. One that reads 0 without its
            // presence bit goes to ZelResourceManagerProcessNumVideoSinks, which refuses it.
            ZelMutexLock(&manager->managerLock);
            manager->tileFirstTime = ZEL_TRUE;
            ZelMutexUnlock(&manager->managerLock);
            update->numVideoSinks = 0;
        }
        else if (ZelResourceManagerProcessNumVideoSinks(manager, store, config, decodePixelRate, &count))
            update->numVideoSinks = count;
        else
            result = ZEL_FALSE;
    }
    ZelVectorDestruct(&sinkConfigs);
    ZelVectorDestruct(&audioConfigs);
    ZelVectorDestruct(&videoConfigs);
    return result;
}

// Needs only a store; a NULL config is replaced by the defaults. The rate comes from the processor
// alone, so the store's bit-rate limits do not lower it here.
ZelBool ZelResourceManagerProcessConstraintsIdeal(const ZelResourceManagerConstraints* store,
                                                  const ZelResourceManagerConfig* config,
                                                  ZelVector<ZelVideoSourceConfiguration>* out,
                                                  uint64_t* encodePixelRate)
{
    ZelShares_ shares = ZelComputeShares_(store);
    ZelResourceManagerConfig copy;
    if (config != NULL)
        ZelResourceManagerConfigConstructCopy(&copy, config);
    else
        ZelResourceManagerConfigConstructDefault(&copy);
    float capacity = (float)ZelCapacity_(ZelStoreCpuScore_(store), ZEL_RM_DEFAULT_ENCODE_FACTOR, &copy);
    // The share is cut to a whole percent here, unlike in the full solve: 26.25 becomes 26, so a
    // capacity of 297,000,000 gives 77,220,000 rather than 77,962,500.
    float value = capacity / 100.0f * (float)(uint32_t)shares.videoEncode;
    uint64_t rate = value >= 18446744073709551615.0f ? UINT64_MAX : (uint64_t)value;
    *encodePixelRate = rate;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates),
            "Encode Pixel Rate: %llu", (unsigned long long)rate);
    ZelVector<ZelVideoSourceConfiguration> configs;
    ZelVectorConstructDefault(&configs, store->allocator);
    ZelBool result = ZelResourceManagerProcessVideoSourceConstraints(NULL, store, &copy, rate, &configs);
    // The configurations are handed out before the result is returned, so out is replaced even
    // when the solve reports failure.
    ZelVectorAssign(out, &configs);
    ZelVectorDestruct(&configs);
    return result;
}

// Answers with one limit, not the smaller of two: cpu selects the processor's rate, otherwise the
// rate derived from the bit-rate limit, and encode selects the direction. A 0 can also mean that
// the constraints could not be copied.
uint64_t ZelResourceManagerGetPixelRateLimit_(ZelResourceManager* manager, ZelBool encode, ZelBool cpu)
{
    // Constraints and configuration are copied under one lock so that they belong to the same
    // moment. The lock is released before the session is asked for its factors, as ZelReadFactors_
    // requires.
    ZelMutexLock(&manager->managerLock);
    ZelResourceManagerConstraints store;
    ZelBool copied = ZelResourceManagerConstraintsConstructCopy(&store, &manager->constraints) != NULL;
    ZelResourceManagerConfig config = manager->configuration;
    ZelMutexUnlock(&manager->managerLock);
    uint32_t encodeFactor, decodeFactor;
    ZelReadFactors_(manager, &encodeFactor, &decodeFactor);
    if (!copied)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main),
                "Out of memory copying the constraints for the pixel rate limit");
        return 0;
    }
    ZelBudgets_ b = ZelComputeBudgets_(&store, &config, encodeFactor, decodeFactor);
    // The budgets are plain numbers that do not refer to the store, so the copy can go before they
    // are read.
    ZelResourceManagerConstraintsDestruct(&store);
    if (cpu)
        return encode ? b.encodePixelRate : b.decodePixelRate;
    return encode ? b.encodeCap : b.decodeCap;
}
