#include "audio/ZelAudioAec.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioAecLogCategory, __VA_ARGS__)

static const float kDefaultLevel_ = 1.0f / 3.0f;
static const float kToInt16_ = 32768.0f;
static const float kFromInt16_ = 1.0f / 32768.0f;
static const uint32_t kDriftStart_ = 4999;
static const uint32_t kDriftSettled_ = 9999;

static ZelBool RingConstruct_(ZelAudioAecCountRing* ring, ZelAllocator* allocator)
{
    ring->values = static_cast<int32_t*>(ZelAllocatorAllocate(allocator, ZEL_AUDIO_AEC_DRIFT_RING * sizeof(int32_t)));
    return ring->values != NULL;
}

static void RingDestruct_(ZelAudioAecCountRing* ring, ZelAllocator* allocator)
{
    if (ring->values != NULL)
        ZelAllocatorDeallocate(allocator, ring->values, ZEL_AUDIO_AEC_DRIFT_RING * sizeof(int32_t));
    ring->values = NULL;
}

static void RingClear_(ZelAudioAecCountRing* ring)
{
    memset(ring->values, 0, ZEL_AUDIO_AEC_DRIFT_RING * sizeof(int32_t));
    ring->position = 0;
    ring->sum = 0;
}

static void RingPut_(ZelAudioAecCountRing* ring, int32_t value)
{
    ring->sum += value - ring->values[ring->position];
    ring->values[ring->position] = value;
    ring->position = (ring->position + 1) % ZEL_AUDIO_AEC_DRIFT_RING;
}

static size_t ConversionFloats_(const ZelAudioAecCore* core)
{
    return 2 * (size_t)core->length + 2 * (size_t)core->split;
}

ZelAudioAec* ZelAudioAecConstruct(ZelAudioAec* aec, uint32_t firstRate, uint32_t firstChannels,
                                  uint32_t samplingRate, uint32_t secondChannels, ZelAllocator* allocator)
{
    (void)firstRate;
    (void)firstChannels;
    (void)secondChannels;
    memset(static_cast<void*>(aec), 0, sizeof(*aec));
    /* The core's window and band tables exist for these block lengths only. */
    if (samplingRate != 16000 && samplingRate != 32000)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "aec: unsupported sampling rate %u (16000 or 32000 Hz)", samplingRate);
        return NULL;
    }
    if (ZelMutexConstruct(&aec->lock) == NULL)
    {
        return NULL;
    }
    aec->allocator = allocator;
    aec->samplingRate = samplingRate;
    aec->level = kDefaultLevel_;
    if (ZelAudioAecCoreConstruct(&aec->core, samplingRate, samplingRate, allocator) == NULL)
    {
        ZelMutexDestruct(&aec->lock);
        memset(static_cast<void*>(aec), 0, sizeof(*aec));
        return NULL;
    }
    aec->conversion =
        static_cast<float*>(ZelAllocatorAllocate(allocator, ConversionFloats_(&aec->core) * sizeof(float)));
    if (aec->conversion == NULL || !RingConstruct_(&aec->farCounts, allocator) ||
        !RingConstruct_(&aec->nearCounts, allocator))
    {
        ZelAudioAecDestruct(aec);
        return NULL;
    }
    ZelAudioAecReset(aec);
    return aec;
}

void ZelAudioAecDestruct(ZelAudioAec* aec)
{
    ZelMutexLock(&aec->lock);
    RingDestruct_(&aec->farCounts, aec->allocator);
    RingDestruct_(&aec->nearCounts, aec->allocator);
    if (aec->conversion != NULL)
        ZelAllocatorDeallocate(aec->allocator, aec->conversion, ConversionFloats_(&aec->core) * sizeof(float));
    ZelAudioAecCoreDestruct(&aec->core);
    ZelMutexUnlock(&aec->lock);
    ZelMutexDestruct(&aec->lock);
    memset(static_cast<void*>(aec), 0, sizeof(*aec));
}

void ZelAudioAecReset(ZelAudioAec* aec)
{
    ZelMutexLock(&aec->lock);
    aec->farBlocks = aec->farSamples = aec->nearBlocks = aec->nearSamples = aec->farBlocksSinceNear = 0;
    for (int32_t& v : aec->farVoice)
        v = 1;
    RingClear_(&aec->farCounts);
    RingClear_(&aec->nearCounts);
    aec->driftRatio = 0.0f;
    aec->driftPeriod = aec->driftSign = aec->driftPeriodInUse = aec->driftAccumulator = aec->correction = 0;
    uint8_t nsEnabled = aec->core.nsEnabled;
    ZelAudioAecCoreReset(&aec->core);
    /* The level the caller chose outlives a reset, in the core as in the wrapper. */
    aec->core.level = aec->level;
    aec->core.nsEnabled = nsEnabled;
    ZelMutexUnlock(&aec->lock);
}

#define ZEL_AUDIO_AEC_LOCKED_(aec, statement) \
    do                                        \
    {                                         \
        ZelMutexLock(&(aec)->lock);           \
        statement;                            \
        ZelMutexUnlock(&(aec)->lock);         \
    } while (0)

void ZelAudioAecEnable(ZelAudioAec* aec)
{
    ZEL_AUDIO_AEC_LOCKED_(aec, aec->enabled = 1);
}

void ZelAudioAecDisable(ZelAudioAec* aec)
{
    ZEL_AUDIO_AEC_LOCKED_(aec, aec->enabled = 0);
}

ZelBool ZelAudioAecIsEnabled(ZelAudioAec* aec)
{
    if (aec == NULL)
        return ZEL_FALSE;
    ZelBool enabled;
    ZEL_AUDIO_AEC_LOCKED_(aec, enabled = aec->enabled ? ZEL_TRUE : ZEL_FALSE);
    return enabled;
}

void ZelAudioAecEnableNs(ZelAudioAec* aec)
{
    ZEL_AUDIO_AEC_LOCKED_(aec, aec->core.nsEnabled = 1);
}

void ZelAudioAecDisableNs(ZelAudioAec* aec)
{
    ZEL_AUDIO_AEC_LOCKED_(aec, aec->core.nsEnabled = 0);
}

ZelBool ZelAudioAecIsNsEnabled(ZelAudioAec* aec)
{
    if (aec == NULL)
        return ZEL_FALSE;
    ZelBool enabled;
    ZEL_AUDIO_AEC_LOCKED_(aec, enabled = aec->core.nsEnabled ? ZEL_TRUE : ZEL_FALSE);
    return enabled;
}

void ZelAudioAecSetLevel(ZelAudioAec* aec, float level)
{
    if (!(level >= 0.0f && level <= 1.0f))
        return;
    ZEL_AUDIO_AEC_LOCKED_(aec, aec->level = aec->core.level = level);
    LOG_(ZEL_LOGLEVEL_INFO, "aec level set to: %.2f", (double)level);
}

float ZelAudioAecGetLevel(ZelAudioAec* aec)
{
    if (aec == NULL)
        return -1.0f;
    float level;
    ZEL_AUDIO_AEC_LOCKED_(aec, level = aec->level);
    return level;
}

void ZelAudioAecSetNsLevel(ZelAudioAec* aec, float level)
{
    ZEL_AUDIO_AEC_LOCKED_(aec, aec->core.nsLevel = level);
    LOG_(ZEL_LOGLEVEL_INFO, "aec ns level set to: %.2f", (double)level);
}

float ZelAudioAecGetNsLevel(ZelAudioAec* aec)
{
    if (aec == NULL)
        return 0.0f;
    float level;
    ZEL_AUDIO_AEC_LOCKED_(aec, level = aec->core.nsLevel);
    return level;
}

void ZelAudioAecSetCoreLevel(ZelAudioAec* aec, float value)
{
    ZEL_AUDIO_AEC_LOCKED_(aec, aec->core.level = value);
}

float ZelAudioAecGetCoreLevel(ZelAudioAec* aec)
{
    if (aec == NULL)
        return -1.0f;
    float level;
    ZEL_AUDIO_AEC_LOCKED_(aec, level = aec->core.level);
    return level;
}

/* The four int16-scale arrays of a dual segment, spectra in the split layout. */
static ZelBool Convert_(ZelAudioAec* aec, const ZelAudioSegment* segment, float** rawTime, float** time,
                        float** rawSpectrum, float** spectrum)
{
    const uint32_t n = aec->core.length;
    if (!segment->dual || segment->frameLength != n || segment->fftLength != n)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "aec: segment of %u samples, dual %u; expected a dual segment of %u",
             segment->frameLength, (unsigned)segment->dual, n);
        return ZEL_FALSE;
    }
    *rawTime = aec->conversion;
    *time = *rawTime + n;
    *rawSpectrum = *time + n;
    *spectrum = *rawSpectrum + aec->core.split;
    for (uint32_t i = 0; i < n; ++i)
    {
        (*rawTime)[i] = segment->rawTimeData[i] * kToInt16_;
        (*time)[i] = segment->timeData[i] * kToInt16_;
    }
    ZelAudioAecPackedToSplit(segment->rawSpectrum, n, kToInt16_, *rawSpectrum);
    ZelAudioAecPackedToSplit(segment->spectrum, n, kToInt16_, *spectrum);
    return ZEL_TRUE;
}

ZelBool ZelAudioAecInsertFarEnd(ZelAudioAec* aec, const ZelAudioSegment* segment)
{
    ZelMutexLock(&aec->lock);
    float *rawTime, *time, *rawSpectrum, *spectrum;
    ZelBool ok = ZEL_TRUE;
    if (aec->enabled && !(ok = Convert_(aec, segment, &rawTime, &time, &rawSpectrum, &spectrum)))
        ;
    else if (aec->enabled)
    {
        memmove(aec->farVoice + 1, aec->farVoice, (ZEL_AUDIO_AEC_FAR_VOICE - 1) * sizeof(int32_t));
        aec->farVoice[0] = segment->voice;
        aec->farBlocksSinceNear += 1;
        int32_t correction = aec->correction;
        ZelAudioAecCoreInsertFarEnd(&aec->core, rawTime, rawSpectrum, time, spectrum, segment->voice, &correction);
        aec->farSamples += segment->frameLength / 2;
        aec->farBlocks += 1;
        aec->correction = correction;
    }
    ZelMutexUnlock(&aec->lock);
    return ok;
}

/* Compares far-end and near-end block rates over the last 2500 near-end blocks; when the delay
   estimator sees the delay creeping, one far-end block per drift period is dropped or doubled. */
static void UpdateDrift_(ZelAudioAec* aec, int32_t farSinceNear)
{
    RingPut_(&aec->farCounts, farSinceNear);
    RingPut_(&aec->nearCounts, 1);
    if (aec->nearBlocks > kDriftStart_)
    {
        float c = aec->nearBlocks > kDriftSettled_ ? 0.9996f : 0.998f;
        float nearSum = (float)aec->nearCounts.sum;
        float ratio = (nearSum - (float)aec->farCounts.sum) / nearSum * (1.0f - c) + aec->driftRatio * c;
        if (fabsf(ratio) < 1e-8f)
            ratio = ratio < 0.0f ? -1e-8f : 1e-8f;
        aec->driftRatio = ratio;
        float inverse = 1.0f / ratio;
        float period = fabsf(truncf(inverse));
        aec->driftPeriod = period > 2147483520.0f ? 2147483520 : (int32_t)period;
        aec->driftSign = inverse > 0.0f ? 1 : -1;
    }
    int64_t change = (int64_t)aec->driftPeriod - aec->driftPeriodInUse;
    if (change > (int64_t)ZEL_AUDIO_AEC_DRIFT_RING || change < -(int64_t)ZEL_AUDIO_AEC_DRIFT_RING)
        aec->driftPeriodInUse = aec->driftPeriod;
    aec->driftAccumulator += 1;
    if (aec->core.estimator.skew != 0)
    {
        if (aec->driftAccumulator >= aec->driftPeriodInUse && aec->nearBlocks > kDriftStart_)
        {
            aec->driftAccumulator = 0;
            aec->correction = aec->driftSign;
        }
    }
    else
        aec->correction = 0;
}

ZelBool ZelAudioAecProcessNearEnd(ZelAudioAec* aec, ZelAudioSegment* segment)
{
    ZelMutexLock(&aec->lock);
    float *rawTime, *time, *rawSpectrum, *spectrum;
    ZelBool working = aec->enabled || aec->core.nsEnabled;
    ZelBool ok = ZEL_TRUE;
    if (working && !(ok = Convert_(aec, segment, &rawTime, &time, &rawSpectrum, &spectrum)))
        ;
    else if (working)
    {
        const uint32_t n = aec->core.length;
        aec->nearSamples += segment->frameLength / 2;
        if (aec->enabled)
        {
            UpdateDrift_(aec, (int32_t)aec->farBlocksSinceNear);
            aec->farBlocksSinceNear = 0;
            int32_t result = ZelAudioAecCoreProcess(&aec->core, rawTime, rawSpectrum, spectrum, segment->voice,
                                                    segment->silent ? ZEL_TRUE : ZEL_FALSE);
            if (aec->core.started)
                ZelAudioAecSplitToPacked(aec->core.errorSpectrum, n, kFromInt16_, segment->spectrum);
            if (segment->voice && result == -1)
                segment->voice = 0;
        }
        else
        {
            ZelAudioAecCoreProcessNs(&aec->core, rawTime, rawSpectrum, spectrum, segment->voice);
            ZelAudioAecSplitToPacked(aec->core.errorSpectrum, n, kFromInt16_, segment->spectrum);
        }
        aec->nearBlocks += 1;
    }
    ZelMutexUnlock(&aec->lock);
    return ok;
}
