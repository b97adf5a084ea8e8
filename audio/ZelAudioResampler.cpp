#include "audio/ZelAudioResampler.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioInterpolator.h"
#include "audio/ZelAudioUtils.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioInterpolatorLogCategory, __VA_ARGS__)

static const uint32_t kMask_ = ZEL_AUDIO_INTERPOLATOR_HISTORY - 1;

static void Free_(ZelAudioResampler* r)
{
    const uint32_t n = r->numberOfPhases;
    if (r->ring != NULL)
        ZelAllocatorDeallocate(r->allocator, r->ring, ZEL_AUDIO_INTERPOLATOR_HISTORY * sizeof(float));
    if (r->leftCounts != NULL)
        ZelAllocatorDeallocate(r->allocator, r->leftCounts, n * sizeof(uint32_t));
    if (r->rightCounts != NULL)
        ZelAllocatorDeallocate(r->allocator, r->rightCounts, n * sizeof(uint32_t));
    if (r->rows != NULL)
        ZelAllocatorDeallocate(r->allocator, r->rows, (size_t)n * ZEL_AUDIO_INTERPOLATOR_MAX_TAPS * sizeof(float));
    r->ring = NULL;
    r->leftCounts = r->rightCounts = NULL;
    r->rows = NULL;
}

static ZelBool ZelAudioResamplerDetermineFilterLengths(ZelAudioResampler* r, uint32_t inputRate, uint32_t outputRate)
{
    const uint64_t gcd = ZelAudioInterpolatorGcd(inputRate, outputRate);
    const uint64_t phases = (uint64_t)outputRate / gcd;
    if (phases > ZEL_AUDIO_INTERPOLATOR_MAX_PHASES)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "least common multiple of input and output number of samples divided by the input number of samples "
             "can't exceed %u.",
             (uint32_t)phases);
        return ZEL_FALSE;
    }
    r->inputRate = inputRate;
    r->outputRate = outputRate;
    r->inputStep = inputRate / gcd;
    r->outputStep = outputRate / gcd;
    r->numberOfPhases = (uint32_t)phases;
    ZelAudioInterpolatorGetFilter(r->inputStep, r->outputStep, &r->scale, &r->halfLength, &r->tableStep);
    r->floatScale = (float)r->scale / 65536.0f;
    return ZEL_TRUE;
}

ZelAudioResampler* ZelAudioResamplerConstruct(ZelAudioResampler* resampler, uint32_t inputRate, uint32_t outputRate,
                                              uint32_t reserved, ZelAllocator* allocator)
{
    (void)reserved;
    ZelAudioResampler* r = resampler;
    memset(static_cast<void*>(r), 0, sizeof(*r));
    if (!ZelAudioInterpolatorInitTables_())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't initialize audio resampler.");
        return NULL;
    }
    if (inputRate == 0 || outputRate == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't initialize audio resampler.");
        return NULL;
    }
    if (!ZelAudioResamplerDetermineFilterLengths(r, inputRate, outputRate))
        return NULL;
    const uint64_t phases = r->numberOfPhases;
    r->allocator = allocator;
    r->ring = static_cast<float*>(ZelAllocatorAllocate(allocator, ZEL_AUDIO_INTERPOLATOR_HISTORY * sizeof(float)));
    r->leftCounts = static_cast<uint32_t*>(ZelAllocatorAllocate(allocator, phases * sizeof(uint32_t)));
    r->rightCounts = static_cast<uint32_t*>(ZelAllocatorAllocate(allocator, phases * sizeof(uint32_t)));
    r->rows = static_cast<float*>(
        ZelAllocatorAllocate(allocator, (size_t)phases * ZEL_AUDIO_INTERPOLATOR_MAX_TAPS * sizeof(float)));
    if (r->ring == NULL || r->leftCounts == NULL || r->rightCounts == NULL || r->rows == NULL)
    {
        Free_(r);
        return NULL;
    }
    uint64_t accumulator = r->outputStep;
    for (uint32_t p = 0; p < r->numberOfPhases; ++p)
    {
        while (accumulator > r->outputStep)
            accumulator -= r->outputStep;
        ZelAudioInterpolatorBuildFloatRow(ZelAudioInterpolatorGetOffset(accumulator, r->outputStep, r->tableStep),
                                          r->tableStep, r->rows + (size_t)p * ZEL_AUDIO_INTERPOLATOR_MAX_TAPS,
                                          &r->leftCounts[p], &r->rightCounts[p]);
        accumulator += r->inputStep;
    }
    ZelAudioResamplerReset(r);
    return r;
}

void ZelAudioResamplerDestruct(ZelAudioResampler* resampler)
{
    Free_(resampler);
}

void ZelAudioResamplerReset(ZelAudioResampler* resampler)
{
    ZelAudioResampler* r = resampler;
    r->accumulator = r->outputStep;
    r->writePosition = 0;
    memset(r->ring, 0, ZEL_AUDIO_INTERPOLATOR_HISTORY * sizeof(float));
    r->readPosition = (0u - r->halfLength) & kMask_;
    r->currentPhase = 0;
    r->ready = ZEL_TRUE;
}

ZelBool ZelAudioResamplerIsReady(const ZelAudioResampler* resampler)
{
    return resampler->ready;
}

ZelBool ZelAudioResamplerPushData(ZelAudioResampler* resampler, float sample, ZelBool* ready)
{
    ZelAudioResampler* r = resampler;
    if (r->ready)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "You need to pull data from the resampler before pushing.");
        return ZEL_FALSE;
    }
    if (r->accumulator <= r->outputStep)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "tracker can't be less then or equal to output rate when you're pulling, something went wrong.");
        return ZEL_FALSE;
    }
    r->ring[r->writePosition] = sample;
    if (r->inputStep != r->outputStep)
    {
        r->writePosition = (r->writePosition + 1) & kMask_;
        r->readPosition = (r->readPosition + 1) & kMask_;
    }
    r->accumulator -= r->outputStep;
    r->ready = r->accumulator <= r->outputStep;
    *ready = r->ready;
    return ZEL_TRUE;
}

ZelBool ZelAudioResamplerPullData(ZelAudioResampler* resampler, float* sample, ZelBool* ready)
{
    ZelAudioResampler* r = resampler;
    if (!r->ready)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "You need to push data to the resampler before pulling.");
        return ZEL_FALSE;
    }
    if (r->accumulator > r->outputStep)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "tracker can't be greater then output rate when you're pulling, something went wrong.");
        return ZEL_FALSE;
    }
    if (r->inputStep == r->outputStep)
        *sample = r->ring[r->writePosition];
    else
    {
        const uint32_t p = r->currentPhase;
        const float* row = r->rows + (size_t)p * ZEL_AUDIO_INTERPOLATOR_MAX_TAPS;
        const uint32_t taps = r->leftCounts[p] + r->rightCounts[p] - 1;
        const uint32_t start = (r->readPosition - (r->leftCounts[p] - 1)) & kMask_;
        const uint32_t firstRun =
            taps < ZEL_AUDIO_INTERPOLATOR_HISTORY - start ? taps : ZEL_AUDIO_INTERPOLATOR_HISTORY - start;
        float sum = 0.0f, rest = 0.0f;
        ZelAudioUtilsDotProductFloat(row, r->ring + start, &sum, firstRun);
        if (firstRun < taps)
        {
            ZelAudioUtilsDotProductFloat(row + firstRun, r->ring, &rest, taps - firstRun);
            sum += rest;
        }
        *sample = sum * r->floatScale;
        r->currentPhase = (p + 1) % r->numberOfPhases;
    }
    r->accumulator += r->inputStep;
    r->ready = r->accumulator <= r->outputStep;
    *ready = r->ready;
    return ZEL_TRUE;
}
