#include "audio/ZelAudioAecCore.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioNS.h"
#include "audio/ZelAudioUtils.h"

#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioAecLogCategory, __VA_ARGS__)

static const uint32_t kStartThreshold_ = 5;
static const uint32_t kMaximumIterations_ = 4;
static const float kStepSize_ = 0.5f;
static const float kErrorThreshold_ = 1.5e-6f;
static const float kSmoothing_ = 0.93f;
static const uint32_t kSummaryFirst_ = 4;
static const uint32_t kSummaryLast_ = 28;
static const uint32_t kNoiseFrames_ = 50;
static const float kNoiseFloor_ = 0.1f;
static const float kFloorConstant_ = 4096.0f;
static const float kFirstNoise_ = 65536.0f;
static const float kEchoOnlyPower_ = 9000000.0f;

/* ---- far-end rings ---- */

static ZelBool RingConstruct_(ZelAudioAecRing* ring, uint32_t elementSize, ZelAllocator* allocator)
{
    ring->elementSize = elementSize;
    ring->capacity = ZEL_AUDIO_AEC_FAR_BLOCKS;
    ring->data = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, (size_t)elementSize * ring->capacity));
    return ring->data != NULL;
}

static void RingDestruct_(ZelAudioAecRing* ring, ZelAllocator* allocator)
{
    if (ring->data != NULL)
        ZelAllocatorDeallocate(allocator, ring->data, (size_t)ring->elementSize * ring->capacity);
    ring->data = NULL;
}

static void RingClear_(ZelAudioAecRing* ring)
{
    memset(ring->data, 0, (size_t)ring->elementSize * ring->capacity);
    ring->readPosition = ring->writePosition = ring->available = 0;
}

static uint32_t RingWrite_(ZelAudioAecRing* ring, const void* element)
{
    if (ring->available == ring->capacity)
        return 0;
    memcpy(ring->data + (size_t)ring->writePosition * ring->elementSize, element, ring->elementSize);
    ring->writePosition = (ring->writePosition + 1) % ring->capacity;
    ++ring->available;
    return 1;
}

static uint32_t RingRead_(ZelAudioAecRing* ring, void* element)
{
    if (ring->available == 0)
        return 0;
    memcpy(element, ring->data + (size_t)ring->readPosition * ring->elementSize, ring->elementSize);
    ring->readPosition = (ring->readPosition + 1) % ring->capacity;
    --ring->available;
    return 1;
}

/* Forward over held elements, backward over free ones; returns how far it moved. */
static int32_t RingMove_(ZelAudioAecRing* ring, int32_t n)
{
    int32_t limit = n >= 0 ? (int32_t)ring->available : (int32_t)(ring->capacity - ring->available);
    int32_t moved = n >= 0 ? (n < limit ? n : limit) : (-n < limit ? n : -limit);
    ring->readPosition = (uint32_t)(((int64_t)ring->readPosition + moved + ring->capacity) % ring->capacity);
    ring->available = (uint32_t)((int32_t)ring->available - moved);
    return moved;
}

/* ---- spectra ---- */

ZEL_AUDIO_UNCHECKED void ZelAudioAecPackedToSplit(const float* packed, uint32_t n, float scale, float* split)
{
    uint32_t half = n / 2;
    float* im = split + half + 1;
    split[0] = packed[0] * scale;
    im[0] = 0.0f;
    for (uint32_t k = 1; k < half; ++k)
    {
        split[k] = packed[2 * k - 1] * scale;
        im[k] = packed[2 * k] * scale;
    }
    split[half] = packed[n - 1] * scale;
    im[half] = 0.0f;
}

ZEL_AUDIO_UNCHECKED void ZelAudioAecSplitToPacked(const float* split, uint32_t n, float scale, float* packed)
{
    uint32_t half = n / 2;
    const float* im = split + half + 1;
    packed[0] = split[0] * scale;
    for (uint32_t k = 1; k < half; ++k)
    {
        packed[2 * k - 1] = split[k] * scale;
        packed[2 * k] = im[k] * scale;
    }
    packed[n - 1] = split[half] * scale;
}

static float* Allocate_(ZelAudioAecCore* core, size_t count, ZelBool* ok)
{
    float* p = static_cast<float*>(ZelAllocatorAllocate(core->allocator, count * sizeof(float)));
    if (p == NULL)
        *ok = ZEL_FALSE;
    return p;
}

static void Free_(ZelAudioAecCore* core, float** p, size_t count)
{
    if (*p != NULL)
        ZelAllocatorDeallocate(core->allocator, *p, count * sizeof(float));
    *p = NULL;
}

#define ZEL_AUDIO_AEC_ARRAYS_ 34u

/* Every float array of the record with its length, so that building, clearing and freeing agree. */
struct Array_
{
    float** field;
    size_t count;
};

static uint32_t Arrays_(ZelAudioAecCore* core, Array_* out)
{
    size_t n = core->length, s = core->split, b = core->bins, h = ZEL_AUDIO_AEC_HISTORY;
    size_t p = ZEL_AUDIO_AEC_PARTITIONS, r = ZEL_AUDIO_AEC_POWER_RING, f = ZEL_AUDIO_AEC_FAR_POWER_ROTATION;
    Array_ arrays[] = {
        {&core->farRawTime, h * n},
        {&core->farRawSpectrum, h * s},
        {&core->farSpectrum, h * s},
        {&core->readScratch, n},
        {&core->nearTime, n},
        {&core->nearRawSpectrum, s},
        {&core->nearSpectrum, s},
        {&core->weights[0], p * s},
        {&core->weights[1], p * s},
        {&core->error[0], n},
        {&core->error[1], n},
        {&core->output[0], n},
        {&core->output[1], n},
        {&core->echoEstimate, n},
        {&core->errorSpectrum, s},
        {&core->scratch, n},
        {&core->scratchSpectrum, s},
        {&core->farPower, b},
        {&core->sdd, b},
        {&core->see, b},
        {&core->sxx, b},
        {&core->sde, 2 * b},
        {&core->sdx, 2 * b},
        {&core->sex, 2 * b},
        {&core->cde, b},
        {&core->cex, b},
        {&core->cdx, b},
        {&core->gain, b},
        {&core->powerRing, r * b},
        {&core->smoothedRing, r * b},
        {&core->binNoise, b},
        {&core->binGains, b},
        {&core->packed, n},
        {&core->farPowerRotation, f * b},
    };
    uint32_t count = (uint32_t)(sizeof(arrays) / sizeof(arrays[0]));
    static_assert(sizeof(arrays) / sizeof(arrays[0]) == ZEL_AUDIO_AEC_ARRAYS_, "array table size");
    if (out != NULL)
        memcpy(out, arrays, sizeof(arrays));
    return count;
}

ZelAudioAecCore* ZelAudioAecCoreConstruct(ZelAudioAecCore* core, uint32_t reserved, uint32_t samplingRate,
                                          ZelAllocator* allocator)
{
    (void)reserved;
    memset(static_cast<void*>(core), 0, sizeof(*core));
    if (samplingRate != 16000 && samplingRate != 32000)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "aec core: unsupported sampling rate %u", samplingRate);
        return NULL;
    }
    core->allocator = allocator;
    core->samplingRate = samplingRate;
    core->block = samplingRate / 250;
    core->length = 2 * core->block;
    core->bins = core->block + 1;
    core->split = core->length + 2;
    core->bands = samplingRate == 16000 ? 32 : 48;
    if (ZelMutexConstruct(&core->lock) == NULL)
    {
        return NULL;
    }
    ZelBool ok = ZEL_TRUE;
    Array_ arrays[ZEL_AUDIO_AEC_ARRAYS_];
        uint32_t count = Arrays_(core, arrays);
    for (uint32_t i = 0; i < count && ok; ++i)
        *arrays[i].field = Allocate_(core, arrays[i].count, &ok);
    float* window = ok ? Allocate_(core, core->bins, &ok) : NULL;
    core->window = window;
    const uint32_t elementSizes[6] = {core->length * 4, core->split * 4, core->length * 4, core->split * 4, 4, 4};
    for (uint32_t i = 0; i < 6 && ok; ++i)
        ok = RingConstruct_(&core->farRings[i], elementSizes[i], allocator);
    ZelBool rfft = ok && ZelAudioRFFTConstruct(&core->rfft, core->length, allocator) != NULL;
    ZelBool estimator = rfft && ZelAudioAecDelayEstimatorConstruct(&core->estimator, allocator) != NULL;
    if (!estimator)
    {
        ZelAudioAecCoreDestruct(core);
        return NULL;
    }
    for (uint32_t i = 0; i <= core->block; ++i)
        window[i] = sinf((float)M_PI * (float)i / (2.0f * (float)core->block));
    ZelAudioAecCoreReset(core);
    return core;
}

void ZelAudioAecCoreDestruct(ZelAudioAecCore* core)
{
    Array_ arrays[ZEL_AUDIO_AEC_ARRAYS_];
    uint32_t count = Arrays_(core, arrays);
    for (uint32_t i = 0; i < count; ++i)
        Free_(core, arrays[i].field, arrays[i].count);
    float* window = const_cast<float*>(core->window);
    Free_(core, &window, core->bins);
    for (ZelAudioAecRing& ring : core->farRings)
        RingDestruct_(&ring, core->allocator);
    if (core->rfft.allocator != NULL)
        ZelAudioRFFTDestruct(&core->rfft);
    if (core->estimator.allocator != NULL)
        ZelAudioAecDelayEstimatorDestruct(&core->estimator);
    ZelMutexDestruct(&core->lock);
    memset(static_cast<void*>(core), 0, sizeof(*core));
}

void ZelAudioAecCoreReset(ZelAudioAecCore* core)
{
    ZelMutexLock(&core->lock);
    for (ZelAudioAecRing& ring : core->farRings)
        RingClear_(&ring);
    core->bufferedBlocks = 0;
    ZelMutexUnlock(&core->lock);
    Array_ arrays[ZEL_AUDIO_AEC_ARRAYS_];
    uint32_t count = Arrays_(core, arrays);
    for (uint32_t i = 0; i < count; ++i)
        memset(*arrays[i].field, 0, arrays[i].count * sizeof(float));
    memset(core->farVoice, 0, sizeof(core->farVoice));
    memset(core->farSerials, 0, sizeof(core->farSerials));
    memset(core->nearVoice, 0, sizeof(core->nearVoice));
    core->level = 1.0f / 3.0f;
    core->nsLevel = 0.5f;
    core->nearBlocks = 0;
    core->farSerial = 0;
    core->started = 0;
    core->delay = core->previousDelay = 0;
    core->skewResult = 0;
    core->historyPosition = 0;
    core->nearPower = 0.0f;
    core->wins[0] = core->wins[1] = 0;
    core->meanCde = core->oneMinusMeanCex = core->oneMinusMeanCdx = 0.0f;
    core->minimumTracker = 1.0f;
    core->minimumHits = 0;
    core->targetOverdrive = core->overdrive = 2.0f;
    core->ringCounter = 0;
    core->farPowerSlot = 0;
    core->noiseFrameCounter = 0;
    for (uint32_t b = 0; b < ZEL_AUDIO_AEC_MAX_BANDS; ++b)
    {
        core->bandPower[b] = core->bandNoise[b] = kNoiseFloor_;
        core->bandGains[b] = 1.0f;
    }
    core->first = 1;
    core->tracking = -12.0f;
    core->steepness = 6.0f;
    core->minimumGain = powf(10.0f, -0.6f);
    core->gainScale = powf(10.0f, -12.0f * 6.0f / ((39.3333f - 6.0f) * 20.0f));
    core->gainExponent = 0.48f;
    ZelAudioAecDelayEstimatorReset(&core->estimator);
}

/* ---- far-end block buffer ---- */

static void addFrameToFarendBuffer(ZelAudioAecCore* core, const void* const elements[6])
{
    if (core->farRings[0].available == core->farRings[0].capacity)
    {
        int32_t moved[6];
        for (uint32_t i = 0; i < 6; ++i)
            moved[i] = RingMove_(&core->farRings[i], 1);
        for (uint32_t i = 0; i < 6; ++i)
            if (moved[i] != 1)
                LOG_(ZEL_LOGLEVEL_WARNING, "plan to move 1 block, actually move %d block", moved[i]);
        core->bufferedBlocks -= (uint32_t)moved[0];
    }
    for (uint32_t i = 0; i < 6; ++i)
        (void)RingWrite_(&core->farRings[i], elements[i]);
    core->bufferedBlocks += 1;
}

void ZelAudioAecCoreInsertFarEnd(ZelAudioAecCore* core, const float* rawTime, const float* rawSpectrum,
                                 const float* time, const float* spectrum, int32_t voice, int32_t* correction)
{
    ZelMutexLock(&core->lock);
    if (*correction < 0 && voice == 0)
    {
        *correction = 0;
        ZelMutexUnlock(&core->lock);
        return;
    }
    int32_t serial = core->farSerial++;
    const void* elements[6] = {rawTime, rawSpectrum, time, spectrum, &voice, &serial};
    addFrameToFarendBuffer(core, elements);
    if (*correction > 0 && voice == 0)
    {
        serial = core->farSerial++;
        addFrameToFarendBuffer(core, elements);
        *correction = 0;
    }
    ZelMutexUnlock(&core->lock);
}

uint32_t ZelAudioAecCoreGetBufferedBlocks(ZelAudioAecCore* core)
{
    ZelMutexLock(&core->lock);
    uint32_t buffered = core->bufferedBlocks;
    ZelMutexUnlock(&core->lock);
    return buffered;
}

static void ReadBlock_(ZelAudioAecCore* core)
{
    ZelMutexLock(&core->lock);
    core->historyPosition =
        core->historyPosition == 0 ? (int32_t)ZEL_AUDIO_AEC_HISTORY - 1 : core->historyPosition - 1;
    if (core->bufferedBlocks == 0)
    {
        /* Nothing new has arrived: reuse the last far-end block rather than stall. */
        for (ZelAudioAecRing& ring : core->farRings)
            (void)RingMove_(&ring, -1);
        core->bufferedBlocks = core->farRings[0].available;
    }
    size_t slot = (size_t)core->historyPosition;
    void* targets[6] = {core->farRawTime + slot * core->length, core->farRawSpectrum + slot * core->split,
                        core->readScratch, core->farSpectrum + slot * core->split,
                        &core->farVoice[slot], &core->farSerials[slot]};
    uint32_t read = 0;
    for (uint32_t i = 0; i < 6; ++i)
        read = RingRead_(&core->farRings[i], targets[i]);
    core->bufferedBlocks -= read;
    ZelMutexUnlock(&core->lock);
}

/* ---- noise estimation and suppression ---- */

ZEL_AUDIO_UNCHECKED static uint32_t BandStart_(uint32_t b)
{
    return b == 0 ? 1 : (b < 32 ? 2 * b : 64 + 4 * (b - 32));
}

ZEL_AUDIO_UNCHECKED static uint32_t BandEnd_(uint32_t b)
{
    return b == 0 ? 2 : (b < 32 ? 2 * b + 2 : 64 + 4 * (b - 31));
}

ZEL_AUDIO_UNCHECKED static uint32_t Centre_(uint32_t b)
{
    return (BandStart_(b) + BandEnd_(b)) / 2;
}

ZEL_AUDIO_UNCHECKED static void EnterPower_(ZelAudioAecCore* core, const float* power)
{
    const uint32_t bins = core->bins;
    core->ringCounter += 1;
    uint32_t slot = core->ringCounter % ZEL_AUDIO_AEC_POWER_RING;
    memcpy(core->powerRing + (size_t)slot * bins, power, bins * sizeof(float));
    float* smoothed = core->smoothedRing + (size_t)slot * bins;
    if (core->ringCounter <= ZEL_AUDIO_AEC_POWER_RING)
    {
        memcpy(smoothed, power, bins * sizeof(float));
        return;
    }
    for (uint32_t k = 0; k < bins; ++k)
    {
        float sum = 0.0f;
        for (uint32_t r = 0; r < ZEL_AUDIO_AEC_POWER_RING; ++r)
            sum += core->powerRing[(size_t)r * bins + k];
        smoothed[k] = sum / (float)ZEL_AUDIO_AEC_POWER_RING;
    }
}

static const ZelAudioNoiseRule kBinRule_ = {1.02f, kNoiseFloor_, ZEL_FALSE};
static const ZelAudioNoiseRule kBandRule_ = {1.02f, kNoiseFloor_, ZEL_TRUE};

ZEL_AUDIO_UNCHECKED void ZelAudioAecCoreEstimateNoise(ZelAudioAecCore* core, const float* nearPower)
{
    EnterPower_(core, nearPower);
    ZelBool speech = ZEL_FALSE;
    for (int32_t v : core->nearVoice)
        speech = speech || v != 0;
    const float* t = core->smoothedRing + (size_t)(core->ringCounter % ZEL_AUDIO_AEC_POWER_RING) * core->bins;
    ZelBool settled = core->noiseFrameCounter >= kNoiseFrames_;
    for (uint32_t b = 0; b < core->bands; ++b)
    {
        float sum = 0.0f;
        for (uint32_t k = BandStart_(b); k < BandEnd_(b); ++k)
        {
            core->binNoise[k] = ZelAudioNSTrackNoise(&kBinRule_, core->binNoise[k], t[k], settled, speech);
            sum += t[k];
        }
        float bandT = sum / (float)(BandEnd_(b) - BandStart_(b));
        core->bandNoise[b] = ZelAudioNSTrackNoise(&kBandRule_, core->bandNoise[b], bandT, settled, speech);
    }
}

ZEL_AUDIO_UNCHECKED static void CorruptGain_(float weight, float bandGain, float result, ZelBool top)
{
    if (top)
        LOG_(ZEL_LOGLEVEL_WARNING, "one or more of band magnitude (%f) or interpolatedMag (%f) is corrupted.",
             (double)bandGain, (double)result);
    else
        LOG_(ZEL_LOGLEVEL_WARNING,
             "one or more of gain (%f), band magnitude (%f) or interpolated magnitude (%f) is corrupted.",
             (double)weight, (double)bandGain, (double)result);
}

ZEL_AUDIO_UNCHECKED void NsGainInterpolate(const ZelAudioAecCore* core, const float* bandGains,
                                           float* binGains)
{
    uint32_t centres[ZEL_AUDIO_AEC_MAX_BANDS];
    for (uint32_t b = 0; b < core->bands; ++b)
        centres[b] = Centre_(b);
    /* The last band's gain also covers the Nyquist bin, which no band holds. */
    ZelAudioNSInterpolateGains(centres, core->bands, BandStart_(0), core->bins, bandGains, binGains, CorruptGain_);
}

ZEL_AUDIO_UNCHECKED void ZelAudioAecCoreSuppressNoise(ZelAudioAecCore* core, float* spectrum)
{
    const uint32_t bins = core->bins;
    float* im = spectrum + bins;
    float level = core->nsLevel;
    float maximumAttenuation = level >= 0.0f && level <= 1.0f ? 28.0f - 12.0f * level : 22.0f;
    float total = 0.0f;
    for (uint32_t b = 0; b < core->bands; ++b)
    {
        uint32_t width = BandEnd_(b) - BandStart_(b);
        float sum = 0.0f;
        for (uint32_t k = BandStart_(b); k < BandEnd_(b); ++k)
            sum += spectrum[k] * spectrum[k] + im[k] * im[k];
        float power = 0.55f * sum / (float)width + 0.45f * core->bandPower[b];
        core->bandPower[b] = power > kNoiseFloor_ ? power : kNoiseFloor_;
        if (core->first)
            core->bandNoise[b] = core->bandPower[b] > kFirstNoise_ ? core->bandPower[b] : kFirstNoise_;
        total += core->bandNoise[b] * (float)width;
    }
    core->first = 0;
    float s = 10.0f * log10f(total + 40.0f) - 21.0f;
    float floorGain = sqrtf(kFloorConstant_ / total);
    float lowest = core->minimumGain > floorGain ? core->minimumGain : floorGain;
    for (uint32_t b = 0; b < core->bands; ++b)
    {
        float raised = core->gainScale * powf(core->bandPower[b] / core->bandNoise[b], core->gainExponent);
        float g = (raised > 1.0f ? raised : 1.0f) * lowest;
        core->bandGains[b] = g < 1.0f ? g : 1.0f;
    }
    float x = s >= 40.0f ? maximumAttenuation - 43.0f
                         : (s >= 25.0f ? maximumAttenuation - s : maximumAttenuation - 23.0f);
    x = x > -12.0f ? x : -12.0f;
    core->tracking = 0.9f * core->tracking + 0.1f * x;
    core->minimumGain = powf(10.0f, core->tracking / 20.0f);
    core->gainScale = powf(10.0f, core->steepness * core->tracking / ((39.3333f - core->steepness) * 20.0f));
    core->gainExponent = -0.04f * core->tracking;
    NsGainInterpolate(core, core->bandGains, core->binGains);
    core->binGains[0] = 0.0f;
    spectrum[0] = im[0] = 0.0f;
    for (uint32_t k = 1; k < bins; ++k)
    {
        spectrum[k] *= core->binGains[k];
        im[k] *= core->binGains[k];
    }
}

/* ---- near-end processing ---- */

static void TakeNearBlock_(ZelAudioAecCore* core, const float* nearRawTime, const float* nearRawSpectrum,
                           const float* nearSpectrum, int32_t voice)
{
    core->nearVoice[0] = voice;
    memcpy(core->nearTime + core->block, nearRawTime + core->block, core->block * sizeof(float));
    memcpy(core->nearRawSpectrum, nearRawSpectrum, core->split * sizeof(float));
    memcpy(core->nearSpectrum, nearSpectrum, core->split * sizeof(float));
}

static void ShiftBlocks_(ZelAudioAecCore* core)
{
    const size_t bytes = core->block * sizeof(float);
    float* buffers[] = {core->nearTime, core->error[0], core->error[1], core->echoEstimate};
    for (float* buffer : buffers)
        memmove(buffer, buffer + core->block, bytes);
    memmove(core->nearVoice + 1, core->nearVoice, (ZEL_AUDIO_AEC_NEAR_VOICE - 1) * sizeof(int32_t));
}

ZEL_AUDIO_UNCHECKED static void NearPower_(const ZelAudioAecCore* core, float* power)
{
    const float* im = core->nearSpectrum + core->bins;
    for (uint32_t k = 0; k < core->bins; ++k)
        power[k] = core->nearSpectrum[k] * core->nearSpectrum[k] + im[k] * im[k];
}

ZEL_AUDIO_UNCHECKED static const float* FarSlot_(const ZelAudioAecCore* core, const float* history, int32_t offset)
{
    return history + (size_t)((offset + core->historyPosition) % (int32_t)ZEL_AUDIO_AEC_HISTORY) * core->split;
}

/* Output of one filter for the new block; returns the error energy over it. */
ZEL_AUDIO_UNCHECKED static float Filter_(ZelAudioAecCore* core, uint32_t f)
{
    const uint32_t bins = core->bins, B = core->block;
    float* Y = core->scratchSpectrum;
    memset(Y, 0, core->split * sizeof(float));
    for (uint32_t p = 0; p < ZEL_AUDIO_AEC_PARTITIONS; ++p)
    {
        const float* X = FarSlot_(core, core->farRawSpectrum, (int32_t)p + core->delay);
        const float* W = core->weights[f] + (size_t)p * core->split;
        for (uint32_t k = 0; k < bins; ++k)
        {
            Y[k] += X[k] * W[k] - X[bins + k] * W[bins + k];
            Y[bins + k] += X[k] * W[bins + k] + X[bins + k] * W[k];
        }
    }
    ZelAudioAecSplitToPacked(Y, core->length, 1.0f, core->scratch);
    (void)ZelAudioRFFTInverseTransform(&core->rfft, core->scratch, core->length, core->output[f]);
    float energy = 0.0f;
    for (uint32_t n = B; n < core->length; ++n)
    {
        core->error[f][n] = core->nearTime[n] - core->output[f][n];
        energy += core->error[f][n] * core->error[f][n];
    }
    return energy;
}

ZEL_AUDIO_UNCHECKED static void Adapt_(ZelAudioAecCore* core, uint32_t f)
{
    const uint32_t bins = core->bins, B = core->block;
    memset(core->scratch, 0, B * sizeof(float));
    memcpy(core->scratch + B, core->error[f] + B, B * sizeof(float));
    float* packed = core->packed;
    (void)ZelAudioRFFTForwardTransform(&core->rfft, core->scratch, core->length, packed);
    float* E = core->scratchSpectrum;
    ZelAudioAecPackedToSplit(packed, core->length, 1.0f, E);
    const float limitFactor = f == 0 ? 1.0f : 50.0f;
    const float stepFactor = f == 0 ? 1.0f : 1.2f;
    for (uint32_t k = 0; k < bins; ++k)
    {
        float re = E[k] / (core->farPower[k] + 1e-10f);
        float im = E[bins + k] / (core->farPower[k] + 1e-10f);
        float a = sqrtf(core->cdx[k]);
        float limit = a * kErrorThreshold_ * limitFactor;
        float magnitude = sqrtf(re * re + im * im);
        if (magnitude > limit)
        {
            float scale = limit / (magnitude + 1e-10f);
            re *= scale;
            im *= scale;
        }
        E[k] = re * a * kStepSize_ * stepFactor;
        E[bins + k] = im * a * kStepSize_ * stepFactor;
    }
    for (uint32_t p = 0; p < ZEL_AUDIO_AEC_PARTITIONS; ++p)
    {
        const float* X = FarSlot_(core, core->farRawSpectrum, (int32_t)p + core->delay);
        float* W = core->weights[f] + (size_t)p * core->split;
        for (uint32_t k = 0; k < bins; ++k)
        {
            /* conj(X) * E */
            W[k] += X[k] * E[k] + X[bins + k] * E[bins + k];
            W[bins + k] += X[k] * E[bins + k] - X[bins + k] * E[k];
        }
        W[bins] = 0.0f;
        W[bins + B] = 0.0f;
    }
}

ZEL_AUDIO_UNCHECKED static void AdaptiveFilters_(ZelAudioAecCore* core, float nearEnergy)
{
    const uint32_t B = core->block;
    const size_t half = B * sizeof(float);
    memcpy(core->error[1], core->error[0], core->length * sizeof(float));
    float energy[2] = {0.0f, 0.0f};
    float previous[2] = {0.0f, 0.0f};
    ZelBool adapting[2] = {ZEL_TRUE, ZEL_TRUE};
    for (uint32_t pass = 0; pass < kMaximumIterations_; ++pass)
    {
        for (uint32_t f = 0; f < 2; ++f)
        {
            if (!adapting[f])
                continue;
            energy[f] = Filter_(core, f);
            float normalised = energy[f] / (nearEnergy + 0.1f);
            if (pass > 0 && previous[f] - normalised < 0.01f)
                adapting[f] = ZEL_FALSE;
            previous[f] = normalised;
        }
        if ((!adapting[0] && !adapting[1]) || core->oneMinusMeanCdx >= 0.95f)
            break;
        for (uint32_t f = 0; f < 2; ++f)
            if (adapting[f])
                Adapt_(core, f);
    }
    for (uint32_t f = 0; f < 2; ++f)
        if (energy[f] > 20.0f * nearEnergy)
            memset(core->weights[f], 0, ZEL_AUDIO_AEC_PARTITIONS * core->split * sizeof(float));
    float winning;
    if (energy[0] > energy[1])
    {
        memcpy(core->error[0] + B, core->error[1] + B, half);
        memcpy(core->echoEstimate + B, core->output[1] + B, half);
        core->wins[1] += 1;
        core->wins[0] = 0;
        winning = energy[1];
    }
    else
    {
        memcpy(core->echoEstimate + B, core->output[0] + B, half);
        core->wins[0] += 1;
        core->wins[1] = 0;
        winning = energy[0];
    }
    if (winning > 1.05f * nearEnergy)
        memcpy(core->error[0] + B, core->nearTime + B, half);
    const size_t weightBytes = ZEL_AUDIO_AEC_PARTITIONS * core->split * sizeof(float);
    if (core->wins[1] >= 6)
        memcpy(core->weights[0], core->weights[1], weightBytes);
    else if (core->wins[0] >= 6)
        memcpy(core->weights[1], core->weights[0], weightBytes);
    if (core->wins[0] >= 6 || core->wins[1] >= 6)
        core->wins[0] = core->wins[1] = 0;
}

ZEL_AUDIO_UNCHECKED static float Clamp01_(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

ZEL_AUDIO_UNCHECKED static void Smooth_(float* s, float re, float im)
{
    s[0] = kSmoothing_ * s[0] + (1.0f - kSmoothing_) * re;
    s[1] = kSmoothing_ * s[1] + (1.0f - kSmoothing_) * im;
}

ZEL_AUDIO_UNCHECKED static int32_t Suppress_(ZelAudioAecCore* core)
{
    const uint32_t bins = core->bins, B = core->block;
    for (uint32_t i = 0; i < B; ++i)
    {
        core->scratch[i] = core->error[0][i] * core->window[i];
        core->scratch[B + i] = core->error[0][B + i] * core->window[B - 1 - i];
    }
    float* packed = core->packed;
    (void)ZelAudioRFFTForwardTransform(&core->rfft, core->scratch, core->length, packed);
    float* E = core->errorSpectrum;
    ZelAudioAecPackedToSplit(packed, core->length, 1.0f, E);
    const float* X = FarSlot_(core, core->farSpectrum, core->delay + 1);
    const float* D = core->nearSpectrum;
    float sumCde = 0.0f, sumCdx = 0.0f, sumCex = 0.0f, nearSum = 0.0f;
    for (uint32_t k = 0; k < bins; ++k)
    {
        float dr = D[k], di = D[bins + k], er = E[k], ei = E[bins + k], xr = X[k], xi = X[bins + k];
        float dd = dr * dr + di * di, ee = er * er + ei * ei, xx = xr * xr + xi * xi;
        core->sdd[k] = kSmoothing_ * core->sdd[k] + (1.0f - kSmoothing_) * dd;
        core->see[k] = kSmoothing_ * core->see[k] + (1.0f - kSmoothing_) * ee;
        core->sxx[k] = kSmoothing_ * core->sxx[k] + (1.0f - kSmoothing_) * (xx > 15.0f ? xx : 15.0f);
        Smooth_(core->sde + 2 * k, dr * er + di * ei, di * er - dr * ei);
        Smooth_(core->sdx + 2 * k, dr * xr + di * xi, di * xr - dr * xi);
        Smooth_(core->sex + 2 * k, er * xr + ei * xi, ei * xr - er * xi);
        const float* sde = core->sde + 2 * k;
        const float* sdx = core->sdx + 2 * k;
        const float* sex = core->sex + 2 * k;
        core->cde[k] = Clamp01_((sde[0] * sde[0] + sde[1] * sde[1]) / (core->sdd[k] * core->see[k] + 1e-10f));
        core->cdx[k] = Clamp01_((sdx[0] * sdx[0] + sdx[1] * sdx[1]) / (core->sxx[k] * core->sdd[k] + 1e-10f));
        core->cex[k] = Clamp01_((sex[0] * sex[0] + sex[1] * sex[1]) / (core->sxx[k] * core->see[k] + 1e-10f));
        if (k >= kSummaryFirst_ && k <= kSummaryLast_)
        {
            sumCde += core->cde[k];
            sumCdx += core->cdx[k];
            sumCex += core->cex[k];
        }
        if (k >= 1)
            nearSum += dd;
    }
    const float summaryBins = (float)(kSummaryLast_ - kSummaryFirst_ + 1);
    core->oneMinusMeanCdx = 1.0f - sumCdx / summaryBins;
    core->meanCde = sumCde / summaryBins;
    core->oneMinusMeanCex = 1.0f - sumCex / summaryBins;
    float nearMean = nearSum / (float)bins;
    nearMean = nearMean > 10.0f ? nearMean : 10.0f;

    float c = core->oneMinusMeanCex < core->oneMinusMeanCdx ? core->oneMinusMeanCex : core->oneMinusMeanCdx;
    if (c < 0.6f && c < core->minimumTracker)
    {
        core->minimumTracker = c;
        if (++core->minimumHits % 2 == 0)
        {
            float fromCoherence = (-1.0f - 9.0f * core->level) / (logf(c + 1e-10f) + 1e-10f);
            float lowest = 1.0f + 3.0f * core->level;
            core->targetOverdrive = fromCoherence > lowest ? fromCoherence : lowest;
        }
    }
    core->minimumTracker = core->minimumTracker + 0.0008f < 1.0f ? core->minimumTracker + 0.0008f : 1.0f;
    if (core->targetOverdrive < core->overdrive)
        core->overdrive = 0.99f * core->overdrive + 0.01f * core->targetOverdrive;
    else
        core->overdrive = 0.9f * core->overdrive + 0.1f * core->targetOverdrive;

    float errorSum = 0.0f;
    for (uint32_t k = 0; k < bins; ++k)
    {
        float h = core->cde[k] < 1.0f - core->cdx[k] ? core->cde[k] : 1.0f - core->cdx[k];
        h = powf(h, (1.0f + (float)k / 64.0f) * core->overdrive);
        core->gain[k] = h;
        E[k] *= h;
        E[bins + k] *= h;
        if (k >= 1)
            errorSum += E[k] * E[k] + E[bins + k] * E[bins + k];
    }
    float errorMean = errorSum / (float)bins;
    errorMean = errorMean > 10.0f ? errorMean : 10.0f;
    if (nearMean > 10.0f && core->nearVoice[0] > 0 && 10.0f * log10f(errorMean / nearMean + 1e-8f) <= -15.0f)
    {
        if (core->nearPower >= kEchoOnlyPower_)
        {
            memset(E, 0, core->split * sizeof(float));
            memset(core->gain, 0, bins * sizeof(float));
            core->nearVoice[0] = -1;
        }
        return -1;
    }
    return 0;
}

static int32_t AecProcessBlock(ZelAudioAecCore* core, const float* nearRawTime, const float* nearRawSpectrum,
                               const float* nearSpectrum, int32_t voice, ZelBool silent)
{
    const uint32_t B = core->block;
    ReadBlock_(core);
    TakeNearBlock_(core, nearRawTime, nearRawSpectrum, nearSpectrum, voice);
    float total = 0.0f, nearEnergy = 0.0f;
    for (uint32_t n = 0; n < core->length; ++n)
    {
        float square = core->nearTime[n] * core->nearTime[n];
        total += square;
        if (n >= B)
            nearEnergy += square;
    }
    core->nearPower = total / (float)B;

    const float* farNow = core->farSpectrum + (size_t)core->historyPosition * core->split;
    int32_t skew =
        ZelAudioAecDelayEstimatorInsert(&core->estimator, core->nearSpectrum, farNow, core->bins, voice > 0);
    core->skewResult = skew;
    if (skew != 0)
        LOG_(ZEL_LOGLEVEL_INFO, "Aec delay detector says there's %i amount of clock skew, not compensating though",
             skew);
    core->delay = core->estimator.delay > 1 ? core->estimator.delay - 1 : 0;
    if (core->delay != core->previousDelay)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "aec delay changed to %i", core->delay);
        core->previousDelay = core->delay;
    }

    const float* X = FarSlot_(core, core->farRawSpectrum, core->delay);
    float* rotation = core->farPowerRotation + (size_t)core->farPowerSlot * core->bins;
    for (uint32_t k = 0; k < core->bins; ++k)
    {
        float xx = X[k] * X[k] + X[core->bins + k] * X[core->bins + k];
        core->farPower[k] = (float)ZEL_AUDIO_AEC_PARTITIONS * 0.1f * xx + 0.9f * core->farPower[k];
        rotation[k] = xx;
    }
    core->farPowerSlot = (core->farPowerSlot + 1) % ZEL_AUDIO_AEC_FAR_POWER_ROTATION;
    AdaptiveFilters_(core, nearEnergy);
    if (!silent)
    {
        NearPower_(core, core->scratch);
        ZelAudioAecCoreEstimateNoise(core, core->scratch);
        core->noiseFrameCounter += core->noiseFrameCounter < kNoiseFrames_ ? 1 : 0;
    }
    int32_t result = Suppress_(core);
    ShiftBlocks_(core);
    core->nearBlocks += 1;
    return result;
}

int32_t ZelAudioAecCoreProcess(ZelAudioAecCore* core, const float* nearRawTime, const float* nearRawSpectrum,
                               const float* nearSpectrum, int32_t voice, ZelBool silent)
{
    if (!core->started)
    {
        ZelMutexLock(&core->lock);
        if (core->bufferedBlocks >= kStartThreshold_)
        {
            int32_t extra = (int32_t)(core->bufferedBlocks - kStartThreshold_);
            for (ZelAudioAecRing& ring : core->farRings)
                (void)RingMove_(&ring, extra);
            core->bufferedBlocks = kStartThreshold_;
            core->started = 1;
        }
        ZelMutexUnlock(&core->lock);
        if (!core->started)
            return 0;
    }
    return AecProcessBlock(core, nearRawTime, nearRawSpectrum, nearSpectrum, voice, silent);
}

void ZelAudioAecCoreProcessNs(ZelAudioAecCore* core, const float* nearRawTime, const float* nearRawSpectrum,
                              const float* nearSpectrum, int32_t voice)
{
    TakeNearBlock_(core, nearRawTime, nearRawSpectrum, nearSpectrum, voice);
    memcpy(core->errorSpectrum, core->nearSpectrum, core->split * sizeof(float));
    ZelBool sound = ZEL_FALSE;
    for (uint32_t n = core->block; n < core->length && !sound; ++n)
        sound = core->nearTime[n] != 0.0f;
    if (sound)
    {
        NearPower_(core, core->scratch);
        ZelAudioAecCoreEstimateNoise(core, core->scratch);
        ZelAudioAecCoreSuppressNoise(core, core->errorSpectrum);
        core->noiseFrameCounter += core->noiseFrameCounter < kNoiseFrames_ ? 1 : 0;
    }
    ShiftBlocks_(core);
}
