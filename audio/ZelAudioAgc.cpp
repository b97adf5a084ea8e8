#include "audio/ZelAudioAgc.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <float.h>
#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioAgcLogCategory, __VA_ARGS__)

static const float kDefaultTarget_ = 0.09765625f;
static const float kMaximumGain_ = 8.0f;
static const float kPeakLimit_ = 0.9f;
static const uint32_t kWindowMs_[ZEL_AUDIO_AGC_WINDOWS] = {1000, 5000, 30000};
static const uint32_t kLevelWindowMs_ = 600000;

struct HighPass_
{
    uint32_t rate;
    float gain;
    float coefficients[6];
};

static const HighPass_ kHighPass_[] = {
    {16000, 0.9201f, {1, -2, 1, 1, -1.8837f, 0.8465f}},
    {24000, 0.9460f, {1, -2, 1, 1, -1.8890f, 0.8949f}},
    {32000, 0.9592f, {1, -2, 1, 1, -1.9167f, 0.9201f}},
    {48000, 0.9726f, {1, -2, 1, 1, -1.9445f, 0.9460f}},
};

ZelAudioAgc* ZelAudioAgcConstruct(ZelAudioAgc* agc, uint32_t samplingRate, uint32_t blockDuration,
                                  ZelAllocator* allocator)
{
    memset(static_cast<void*>(agc), 0, sizeof(*agc));
    const HighPass_* highPass = NULL;
    for (const HighPass_& h : kHighPass_)
        if (h.rate == samplingRate)
            highPass = &h;
    if (highPass == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "unsupported sampling rate: %u", samplingRate);
        return NULL;
    }
    if (blockDuration == 0 || blockDuration > kWindowMs_[0])
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "unsupported block duration: %u ms", blockDuration);
        return NULL;
    }
    agc->allocator = allocator;
    agc->samplingRate = samplingRate;
    agc->blockDuration = blockDuration;
    agc->targetLevel = kDefaultTarget_;
    agc->enabled = 1;
    agc->samplesPerBlock = samplingRate * blockDuration / 1000;
    uint32_t built = 0;
    agc->scratch = static_cast<float*>(ZelAllocatorAllocate(allocator, (size_t)agc->samplesPerBlock * sizeof(float)));
    if (agc->scratch == NULL)
        goto failed;
    for (; built < ZEL_AUDIO_AGC_WINDOWS; ++built)
        if (ZelAudioMovingWindowConstruct(&agc->energyStatistics[built], kWindowMs_[built] / blockDuration,
                                          allocator) == NULL)
            goto failed;
    if (ZelAudioMovingWindowConstruct(&agc->levelStatistics, kLevelWindowMs_ / blockDuration, allocator) == NULL)
        goto failed;
    if (ZelAudioBiquadCascadeConstruct(&agc->highPass, 1, 1, allocator) == NULL)
    {
        ZelAudioMovingWindowDestruct(&agc->levelStatistics);
        goto failed;
    }
    ZelAudioBiquadCascadeSetCoefficients(&agc->highPass, highPass->gain, highPass->coefficients);
    ZelAudioAgcReset(agc);
    return agc;
failed:
    while (built > 0)
        ZelAudioMovingWindowDestruct(&agc->energyStatistics[--built]);
    if (agc->scratch != NULL)
        ZelAllocatorDeallocate(allocator, agc->scratch, (size_t)agc->samplesPerBlock * sizeof(float));
    memset(static_cast<void*>(agc), 0, sizeof(*agc));
    return NULL;
}

void ZelAudioAgcDestruct(ZelAudioAgc* agc)
{
    ZelAudioBiquadCascadeDestruct(&agc->highPass);
    ZelAudioMovingWindowDestruct(&agc->levelStatistics);
    for (ZelAudioMovingWindow& window : agc->energyStatistics)
        ZelAudioMovingWindowDestruct(&window);
    if (agc->scratch != NULL)
        ZelAllocatorDeallocate(agc->allocator, agc->scratch, (size_t)agc->samplesPerBlock * sizeof(float));
    memset(static_cast<void*>(agc), 0, sizeof(*agc));
}

static void ResetStatistics_(ZelAudioAgc* agc)
{
    ZelAudioMovingWindowReset(&agc->levelStatistics);
    for (ZelAudioMovingWindow& window : agc->energyStatistics)
        ZelAudioMovingWindowReset(&window);
}

void ZelAudioAgcReset(ZelAudioAgc* agc)
{
    ResetStatistics_(agc);
    ZelAudioBiquadCascadeReset(&agc->highPass);
    agc->filterEnabled = 1;
    agc->gain = 1.0f;
}

void ZelAudioAgcSetEnabled(ZelAudioAgc* agc, ZelBool on)
{
    uint8_t value = on ? 1 : 0;
    if (value == agc->enabled)
        return;
    agc->enabled = value;
    if (value)
        ZelAudioAgcReset(agc);
}

void ZelAudioAgcGetEnabled(const ZelAudioAgc* agc, ZelBool* on)
{
    *on = agc->enabled ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelAudioAgcSetTargetLevel(ZelAudioAgc* agc, float value)
{
    if (!(value > 0.0f && value <= 1.0f))
        return ZEL_FALSE;
    agc->targetLevel = value;
    return ZEL_TRUE;
}

float ZelAudioAgcGetTargetLevel(const ZelAudioAgc* agc)
{
    return agc->targetLevel;
}

/* Returns false when the measuring filter blew up and was switched off. */
static ZelBool UpdateGain_(ZelAudioAgc* agc, float peak)
{
    uint32_t n = agc->samplesPerBlock;
    float peakPower = peak > 1.0f ? peak * peak : 1.0f;
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        sum += agc->scratch[i] * agc->scratch[i];
    float meanSquare = sum / (float)n;
    /* Written so that a filter already overflowed to inf or NaN in a pause is caught too. */
    if (!(meanSquare <= 2.0f * peakPower))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "fsos filter is blowing up, not using it.");
        ZelAudioBiquadCascadeReset(&agc->highPass);
        agc->filterEnabled = 0;
        return ZEL_FALSE;
    }
    float leaving;
    for (uint32_t i = 0; i < ZEL_AUDIO_AGC_WINDOWS; ++i)
    {
        ZelAudioMovingWindowInsert(&agc->energyStatistics[i], meanSquare, &leaving);
        agc->windowRms[i] = sqrtf(ZelAudioMovingWindowGetMean(&agc->energyStatistics[i]));
    }
    /* The longest window whose level still agrees with the shortest within 12 dB. */
    uint32_t chosen = 0;
    for (uint32_t i = ZEL_AUDIO_AGC_WINDOWS - 1; i > 0; --i)
        if (agc->windowRms[i] * 4.0f >= agc->windowRms[0] && agc->windowRms[i] * 0.25f <= agc->windowRms[0])
        {
            chosen = i;
            break;
        }
    float rms = agc->windowRms[chosen];
    float desired = rms > 0.0f ? agc->targetLevel / rms : FLT_MAX;
    float gain = fmaxf(agc->gain * 0.9f, fminf(agc->gain * 1.03f, desired));
    agc->gain = fminf(gain, kMaximumGain_);
    agc->noiseGainMultiplier = 0.0f;
    return ZEL_TRUE;
}

ZelBool ZelAudioAgcAdjustVolume(ZelAudioAgc* agc, float* samples, uint32_t count, ZelBool voice, float level)
{
    if (!agc->enabled)
        return ZEL_TRUE;
    uint32_t n = agc->samplesPerBlock;
    if (count != n)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input number of samples should be %u", n);
        return ZEL_FALSE;
    }
    memcpy(agc->scratch, samples, (size_t)n * sizeof(float));
    if (agc->filterEnabled)
        ZelAudioBiquadCascadeProcess(&agc->highPass, agc->scratch, n);
    float peak = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        peak = fmaxf(peak, fabsf(samples[i]));
    if (voice)
    {
        if (level > ZelAudioMovingWindowGetMaximum(&agc->levelStatistics))
            ResetStatistics_(agc);
        float leaving;
        ZelAudioMovingWindowInsert(&agc->levelStatistics, level, &leaving);
        if (level >= ZelAudioMovingWindowGetMean(&agc->levelStatistics))
            UpdateGain_(agc, peak);
    }
    else
    {
        if (agc->noiseGainMultiplier == 0.0f)
        {
            agc->noiseGainMultiplier =
                powf(1.0f / fmaxf(agc->gain, 1.0f), (float)agc->blockDuration / 1000.0f);
            LOG_(ZEL_LOGLEVEL_DEBUG, "noise gain multiplier is now: %.8f", (double)agc->noiseGainMultiplier);
        }
        if (agc->noiseGainMultiplier < 1.0f)
            agc->gain = fmaxf(agc->gain * agc->noiseGainMultiplier, 1.0f);
    }
    /* Silence has no peak to limit. */
    if (peak > 0.0f)
        agc->gain = fminf(agc->gain, kPeakLimit_ / peak);
    for (uint32_t i = 0; i < n; ++i)
        samples[i] *= agc->gain;
    return ZEL_TRUE;
}
