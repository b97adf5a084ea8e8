#include "audio/ZelAudioVadInternal.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioVadInternalLogCategory, __VA_ARGS__)

static const float kInitialFloor_ = 3.0f;
static const uint32_t kExtraRows_ = 10;

const uint32_t kZelAudioVadSpeechBands[12][2] = {{71, 230},    {231, 430},   {431, 660},   {661, 940},
                                                 {941, 1280},  {1281, 1690}, {1691, 2180}, {2181, 2770},
                                              {2771, 3500}, {3501, 4360}, {4361, 5400}, {5401, 6660}};
const uint32_t kZelAudioVadWideBand[1][2] = {{500, 8000}};

ZelAudioVadInternal* ZelAudioVadInternalConstruct(ZelAudioVadInternal* vad, uint32_t samplingRate,
                                                  uint32_t fftLength, uint32_t history, ZelAllocator* allocator)
{
    memset(static_cast<void*>(vad), 0, sizeof(*vad));
    vad->samplingRate = samplingRate;
    vad->fftLength = fftLength;
    vad->history = history;
    vad->allocator = allocator;
    vad->threshold = 6.0f;
    vad->floor = kInitialFloor_;
    vad->clampedFloor = kInitialFloor_;
    return vad;
}

static void ReleaseBands_(ZelAudioVadInternal* vad)
{
    ZelAllocator* a = vad->allocator;
    uint32_t b = vad->bandCount;
    if (vad->bands != NULL)
        ZelAllocatorDeallocate(a, vad->bands, (size_t)b * sizeof(ZelAudioVadBand));
    float** arrays[] = {&vad->powerHistory, &vad->noiseHistory};
    for (float** array : arrays)
        if (*array != NULL)
            ZelAllocatorDeallocate(a, *array, (size_t)vad->historyLength * sizeof(float));
    float** scratch[] = {&vad->bandMaximum, &vad->bandRatio};
    for (float** array : scratch)
        if (*array != NULL)
            ZelAllocatorDeallocate(a, *array, (size_t)b * sizeof(float));
    vad->bands = NULL;
    vad->powerHistory = vad->noiseHistory = vad->bandMaximum = vad->bandRatio = NULL;
    vad->bandCount = 0;
    vad->historyLength = 0;
}

void ZelAudioVadInternalDestruct(ZelAudioVadInternal* vad)
{
    ReleaseBands_(vad);
    memset(static_cast<void*>(vad), 0, sizeof(*vad));
}

void ZelAudioVadInternalReset(ZelAudioVadInternal* vad)
{
    if (vad->historyLength != 0)
    {
        memset(vad->powerHistory, 0, (size_t)vad->historyLength * sizeof(float));
        memset(vad->noiseHistory, 0, (size_t)vad->historyLength * sizeof(float));
    }
    vad->writePosition = 0;
    vad->readPosition = 0;
    vad->measure = 0.0f;
    vad->floor = kInitialFloor_;
    vad->clampedFloor = kInitialFloor_;
}

static void* Zeroed_(ZelAllocator* allocator, size_t bytes)
{
    void* p = ZelAllocatorAllocate(allocator, bytes);
    if (p != NULL)
        memset(p, 0, bytes);
    return p;
}

ZelBool ZelAudioVadInternalSetBandInfo(ZelAudioVadInternal* vad, const uint32_t (*ranges)[2], uint32_t bandCount)
{
    ReleaseBands_(vad);
    if (bandCount == 0 || vad->samplingRate == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "no bands at sampling rate %u.", vad->samplingRate);
        return ZEL_FALSE;
    }
    ZelAllocator* a = vad->allocator;
    uint32_t length = bandCount * (vad->history + kExtraRows_);
    vad->bands = static_cast<ZelAudioVadBand*>(Zeroed_(a, (size_t)bandCount * sizeof(ZelAudioVadBand)));
    vad->powerHistory = static_cast<float*>(Zeroed_(a, (size_t)length * sizeof(float)));
    vad->noiseHistory = static_cast<float*>(Zeroed_(a, (size_t)length * sizeof(float)));
    vad->bandMaximum = static_cast<float*>(Zeroed_(a, (size_t)bandCount * sizeof(float)));
    vad->bandRatio = static_cast<float*>(Zeroed_(a, (size_t)bandCount * sizeof(float)));
    vad->bandCount = bandCount;
    vad->historyLength = length;
    if (!vad->bands || !vad->powerHistory || !vad->noiseHistory || !vad->bandMaximum || !vad->bandRatio)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't allocate necessary memory for vad.\n");
        ReleaseBands_(vad);
        return ZEL_FALSE;
    }
    uint32_t spectrumBins = vad->fftLength / 2 + 1;
    for (uint32_t b = 0; b < bandCount; ++b)
    {
        if (ranges[b][0] >= ranges[b][1])
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "illegal order in frequency ranges");
            ReleaseBands_(vad);
            return ZEL_FALSE;
        }
        uint32_t low = ranges[b][0], high = ranges[b][1];
        uint32_t first = (uint32_t)((uint64_t)low * vad->fftLength / vad->samplingRate);
        uint32_t last = (uint32_t)((uint64_t)high * vad->fftLength / vad->samplingRate);
        uint32_t count = last > first ? last - first : 1;
        /* A band past the spectrum would read beyond the caller's arrays. */
        if ((uint64_t)first + count > spectrumBins)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "band %u to %u Hz lies outside the spectrum.", low,
                 high);
            ReleaseBands_(vad);
            return ZEL_FALSE;
        }
        vad->bands[b].firstBin = first;
        vad->bands[b].binCount = count;
    }
    ZelAudioVadInternalReset(vad);
    return ZEL_TRUE;
}

static float BandMean_(const float* values, const ZelAudioVadBand* band)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < band->binCount; ++i)
        sum += values[band->firstBin + i];
    return sum / (float)band->binCount;
}

ZelBool ZelAudioVadInternalComputeVad(ZelAudioVadInternal* vad, const float* power, const float* noise,
                                      uint32_t length, ZelBool* voice, float* level)
{
    if (length != vad->fftLength)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "wrong length in compute vad.");
        return ZEL_FALSE;
    }
    if (vad->bandCount == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "frequency ranges haven't been set.");
        return ZEL_FALSE;
    }
    uint32_t bands = vad->bandCount;
    for (uint32_t b = 0; b < bands; ++b)
    {
        vad->powerHistory[vad->writePosition + b] = BandMean_(power, &vad->bands[b]);
        vad->noiseHistory[vad->writePosition + b] = BandMean_(noise, &vad->bands[b]);
    }
    vad->writePosition += bands;
    if (vad->writePosition >= vad->historyLength)
        vad->writePosition = 0;

    uint32_t rows = vad->history + kExtraRows_;
    uint32_t w = vad->writePosition / bands, r = vad->readPosition / bands;
    uint32_t start = (r + rows - (vad->history % rows) + 1) % rows;
    uint32_t end = (w + rows - 1) % rows;
    uint32_t count = vad->history == 0 ? 0 : (end + rows - start) % rows + 1;
    memset(vad->bandMaximum, 0, (size_t)bands * sizeof(float));
    for (uint32_t i = 0; i < count; ++i)
    {
        const float* row = vad->powerHistory + (size_t)((start + i) % rows) * bands;
        for (uint32_t b = 0; b < bands; ++b)
            vad->bandMaximum[b] = fmaxf(vad->bandMaximum[b], row[b]);
    }
    const float* noiseRow = vad->noiseHistory + vad->readPosition;
    float sum = 0.0f;
    for (uint32_t b = 0; b < bands; ++b)
    {
        vad->bandRatio[b] = vad->bandMaximum[b] / noiseRow[b];
        sum += vad->bandRatio[b];
    }
    vad->measure = 10.0f * log10f(sum / (float)bands);
    if (vad->measure < 7.0f)
    {
        vad->floor = 0.05f * vad->measure + 0.95f * vad->floor;
        vad->clampedFloor = fminf(fmaxf(vad->floor, 0.0f), 4.0f);
    }
    vad->readPosition += bands;
    if (vad->readPosition >= vad->historyLength)
        vad->readPosition = 0;
    *level = vad->measure - vad->clampedFloor;
    *voice = *level > vad->threshold;
    return ZEL_TRUE;
}

void ZelAudioVadInternalSetThreshold(ZelAudioVadInternal* vad, float value)
{
    vad->threshold = value;
}

void ZelAudioVadInternalGetThreshold(const ZelAudioVadInternal* vad, float* value)
{
    *value = vad->threshold;
}

ZelBool ZelAudioVadInternalReadParameter(ZelAudioVadInternal* vad, FILE* file)
{
    /* Bounded: a long token in the file must not overrun the buffer. */
    char name[64];
    if (fscanf(file, "%63s", name) != 1)
    {
        return ZEL_FALSE;
    }
    if (strcmp(name, "vad_thold") != 0)
        return ZEL_FALSE;
    float value;
    if (fscanf(file, "%f", &value) != 1)
    {
        return ZEL_FALSE;
    }
    vad->threshold = value;
    return ZEL_TRUE;
}

ZelBool ZelAudioVadInternalWriteParameter(const ZelAudioVadInternal* vad, FILE* file)
{
    if (fprintf(file, "vad_thold\t%f\n", vad->threshold) < 0)
    {
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
