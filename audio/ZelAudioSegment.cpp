#include "audio/ZelAudioSegment.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioSegmentLogCategory, __VA_ARGS__)

/* Every buffer with its length in elements and element size, so that one loop allocates, frees and copies. */
struct SegmentBuffer_
{
    void** pointer;
    uint32_t count;
    size_t size;
};

static uint32_t Buffers_(ZelAudioSegment* s, SegmentBuffer_* out)
{
    uint32_t n = 0;
    if (s->dual)
    {
        out[n++] = {(void**)&s->rawTimeData, s->fftLength, sizeof(float)};
        out[n++] = {(void**)&s->rawSpectrum, s->fftLength, sizeof(float)};
    }
    out[n++] = {(void**)&s->outputData, s->frameLength, sizeof(float)};
    out[n++] = {(void**)&s->timeData, s->fftLength, sizeof(float)};
    out[n++] = {(void**)&s->spectrum, s->fftLength, sizeof(float)};
    out[n++] = {(void**)&s->power, s->spectrumLength, sizeof(float)};
    out[n++] = {(void**)&s->savedPower, s->spectrumLength, sizeof(float)};
    out[n++] = {(void**)&s->noisePower, s->spectrumLength, sizeof(float)};
    out[n++] = {(void**)&s->noiseFloor, s->spectrumLength, sizeof(float)};
    out[n++] = {(void**)&s->binFlags, s->spectrumLength, sizeof(uint8_t)};
    out[n++] = {(void**)&s->binSumsA, s->numberOfBins, sizeof(float)};
    out[n++] = {(void**)&s->binSumsB, s->numberOfBins, sizeof(float)};
    return n;
}

enum
{
    kMaxBuffers_ = 12
};

ZelAudioSegment* ZelAudioSegmentConstruct(ZelAudioSegment* segment, uint32_t frameLength, uint32_t fftLength,
                                          uint32_t numberOfBins, uint32_t binLength, ZelBool dual,
                                          ZelAllocator* allocator)
{
    memset(static_cast<void*>(segment), 0, sizeof(*segment));
    const char* error = NULL;
    if (frameLength == 0)
        error = "Audio segment can't have zero framelength.";
    else if (fftLength < frameLength)
        error = "Audio segment fft length can't be smaller than framelength.";
    else if ((fftLength & (fftLength - 1)) != 0)
        error = "Audio segment fft length must be a power of 2.";
    else if ((uint64_t)numberOfBins * binLength > fftLength)
        error = "number of bins * bin length can't be greater than framelength fft.";
    if (error != NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", error);
        return NULL;
    }
    segment->frameLength = frameLength;
    segment->fftLength = fftLength;
    segment->spectrumLength = fftLength / 2 + 1;
    segment->numberOfBins = numberOfBins;
    segment->binLength = binLength;
    segment->dual = dual ? ZEL_TRUE : ZEL_FALSE;
    segment->allocator = allocator;
    SegmentBuffer_ buffers[kMaxBuffers_];
    uint32_t count = Buffers_(segment, buffers);
    for (uint32_t i = 0; i < count; ++i)
    {
        size_t bytes = (size_t)buffers[i].count * buffers[i].size;
        /* A zero-length scratch still gets a byte, so null always means failure. */
        *buffers[i].pointer = ZelAllocatorAllocate(allocator, bytes == 0 ? 1 : bytes);
        if (*buffers[i].pointer == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Can't allocate memory.");
            ZelAudioSegmentDestruct(segment);
            return NULL;
        }
        memset(*buffers[i].pointer, 0, bytes == 0 ? 1 : bytes);
    }
    return segment;
}

void ZelAudioSegmentDestruct(ZelAudioSegment* segment)
{
    SegmentBuffer_ buffers[kMaxBuffers_];
    uint32_t count = Buffers_(segment, buffers);
    for (uint32_t i = 0; i < count; ++i)
    {
        size_t bytes = (size_t)buffers[i].count * buffers[i].size;
        if (*buffers[i].pointer != NULL)
            ZelAllocatorDeallocate(segment->allocator, *buffers[i].pointer, bytes == 0 ? 1 : bytes);
    }
    memset(static_cast<void*>(segment), 0, sizeof(*segment));
}

ZelAudioSegment* ZelAudioSegmentAssign(ZelAudioSegment* segment, const ZelAudioSegment* other)
{
    if (segment->frameLength != other->frameLength || segment->fftLength != other->fftLength ||
        segment->spectrumLength != other->spectrumLength || segment->numberOfBins != other->numberOfBins ||
        segment->binLength != other->binLength || segment->dual != other->dual)
    {
        return NULL;
    }
    SegmentBuffer_ to[kMaxBuffers_], from[kMaxBuffers_];
    uint32_t count = Buffers_(segment, to);
    Buffers_(const_cast<ZelAudioSegment*>(other), from);
    for (uint32_t i = 0; i < count; ++i)
        memcpy(*to[i].pointer, *from[i].pointer, (size_t)to[i].count * to[i].size);
    segment->energy = other->energy;
    segment->voice = other->voice;
    segment->voiceAfterEchoCancellation = other->voiceAfterEchoCancellation;
    segment->voiceLevel = other->voiceLevel;
    segment->silent = other->silent;
    segment->clipped = other->clipped;
    segment->timeStamp = other->timeStamp;
    return segment;
}

ZelAudioSegment* ZelAudioSegmentConstructCopy(ZelAudioSegment* segment, const ZelAudioSegment* other)
{
    if (ZelAudioSegmentConstruct(segment, other->frameLength, other->fftLength, other->numberOfBins,
                                 other->binLength, other->dual, other->allocator) == NULL)
        return NULL;
    return ZelAudioSegmentAssign(segment, other);
}

ZelBool ZelAudioSegmentSetTimeDomainData(ZelAudioSegment* segment, const float* samples, uint32_t length)
{
    float* target = segment->dual ? segment->rawTimeData : segment->timeData;
    memset(target + segment->frameLength, 0, (size_t)(segment->fftLength - segment->frameLength) * sizeof(float));
    if (segment->silent && !segment->dual)
        return ZEL_TRUE;
    if (length != segment->frameLength)
    {
        return ZEL_FALSE;
    }
    memcpy(target, samples, (size_t)length * sizeof(float));
    return ZEL_TRUE;
}

ZelBool ZelAudioSegmentApplyWindow(ZelAudioSegment* segment, const ZelAudioProcessingWindow* window)
{
    if (segment->dual)
        memcpy(segment->timeData, segment->rawTimeData, (size_t)segment->fftLength * sizeof(float));
    if (segment->silent)
        return ZEL_TRUE;
    return ZelAudioProcessingWindowApplyWindowInPlace(window, segment->timeData, segment->frameLength);
}

ZelBool ZelAudioSegmentForwardTransform(ZelAudioSegment* segment, ZelAudioRFFT* fft)
{
    uint32_t n = segment->fftLength;
    if (segment->dual)
    {
        ZelBool raw = ZelAudioRFFTForwardTransform(fft, segment->rawTimeData, n, segment->rawSpectrum);
        ZelBool windowed = ZelAudioRFFTForwardTransform(fft, segment->timeData, n, segment->spectrum);
        return raw && windowed;
    }
    if (segment->silent)
    {
        memset(segment->spectrum, 0, (size_t)n * sizeof(float));
        return ZEL_TRUE;
    }
    return ZelAudioRFFTForwardTransform(fft, segment->timeData, n, segment->spectrum);
}

ZelBool ZelAudioSegmentInverseTransform(ZelAudioSegment* segment, ZelAudioRFFT* fft)
{
    uint32_t n = segment->fftLength;
    if (segment->silent)
    {
        memset(segment->timeData, 0, (size_t)n * sizeof(float));
        return ZEL_TRUE;
    }
    if (!ZelAudioRFFTInverseTransform(fft, segment->spectrum, n, segment->timeData))
        return ZEL_FALSE;
    memset(segment->timeData + segment->frameLength, 0, (size_t)(n - segment->frameLength) * sizeof(float));
    return ZEL_TRUE;
}

ZelBool ZelAudioSegmentCalculatePower(ZelAudioSegment* segment)
{
    if (segment->silent)
    {
        memset(segment->power, 0, (size_t)segment->spectrumLength * sizeof(float));
        return ZEL_TRUE;
    }
    const float* x = segment->spectrum;
    float* power = segment->power;
    uint32_t n = segment->fftLength;
    if (n == 1)
    {
        /* A one-point transform has no walk: its only bin is DC and Nyquist at once. */
        power[0] = x[0] * x[0];
        return ZEL_TRUE;
    }
    power[0] = x[0] * x[0];
    uint32_t k = 1, element = 1;
    for (; k < n / 2; ++k, element += 2)
        power[k] = x[element] * x[element] + x[element + 1] * x[element + 1];
    if (element != n - 1 || k != segment->spectrumLength - 1)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem calculating power.\n");
        return ZEL_FALSE;
    }
    power[k] = x[element] * x[element];
    return ZEL_TRUE;
}

ZelBool ZelAudioSegmentCalculateNoisePower(ZelAudioSegment* segment, ZelAudioBackgroundNoiseTracker* tracker)
{
    size_t bytes = (size_t)segment->spectrumLength * sizeof(float);
    if (segment->silent)
    {
        memset(segment->noiseFloor, 0, bytes);
        return ZEL_TRUE;
    }
    if (ZelAudioBackgroundNoiseTrackerInsertDataFloat32(tracker, segment->power, segment->spectrumLength) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't calculate noise power.\n");
        return ZEL_FALSE;
    }
    memcpy(segment->noisePower, ZelAudioBackgroundNoiseTrackerGetP(tracker), bytes);
    memcpy(segment->noiseFloor, ZelAudioBackgroundNoiseTrackerGets2n(tracker), bytes);
    return ZEL_TRUE;
}

ZelBool ZelAudioSegmentCalculateVad(ZelAudioSegment* segment, ZelAudioVadInternal* vad)
{
    if (segment->silent)
    {
        segment->voice = 0;
        segment->voiceLevel = 0.0f;
        return ZEL_TRUE;
    }
    ZelBool voice = ZEL_FALSE;
    float level = 0.0f;
    if (!ZelAudioVadInternalComputeVad(vad, segment->power, segment->noiseFloor, segment->fftLength, &voice, &level))
        return ZEL_FALSE;
    segment->voice = voice ? 1 : 0;
    segment->voiceLevel = level;
    return ZEL_TRUE;
}

ZelBool ZelAudioSegmentSetFrequencyDomainData(ZelAudioSegment* segment, const float* values, uint32_t length)
{
    if (length != segment->fftLength)
    {
        return ZEL_FALSE;
    }
    memcpy(segment->dual ? segment->rawSpectrum : segment->spectrum, values, (size_t)length * sizeof(float));
    return ZEL_TRUE;
}

float* ZelAudioSegmentGetTimeDomainData(ZelAudioSegment* segment)
{
    return segment->dual ? segment->rawTimeData : segment->timeData;
}

float* ZelAudioSegmentGetFrequencyDomainData(ZelAudioSegment* segment)
{
    return segment->dual ? segment->rawSpectrum : segment->spectrum;
}

float* ZelAudioSegmentGetPower(ZelAudioSegment* segment)
{
    return segment->power;
}

float* ZelAudioSegmentGetNoisePower(ZelAudioSegment* segment)
{
    return segment->noiseFloor;
}

uint8_t ZelAudioSegmentGetVad(const ZelAudioSegment* segment)
{
    return segment->voice;
}

float ZelAudioSegmentGetVadLevel(const ZelAudioSegment* segment)
{
    return segment->voiceLevel;
}

uint32_t ZelAudioSegmentGetFftLength(const ZelAudioSegment* segment)
{
    return segment->fftLength;
}

int64_t ZelAudioSegmentGetTimeStamp(const ZelAudioSegment* segment)
{
    return segment->timeStamp;
}
