/*
 * Filters the two channels of an interleaved stereo buffer with a pair of impulse responses picked
 * by direction. The constructor turns the sample rate into a table index and fixes the frame size,
 * the position setter snaps the angles to the nearest table direction and loads both filters, and
 * the process call splits, filters and interleaves the samples again. No lock is taken here, so
 * the caller must keep position changes and processing from overlapping.
 */
#include "audio/ZelAudioSpatialTransformation.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioSpatialTables.h"

#include <float.h>
#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioUtilsLogCategory, __VA_ARGS__)

static const float kAzimuths_[16] = {-80, -65, -55, -45, -35, -25, -15, -5, 5, 15, 25, 35, 45, 55, 65, 80};
static const float kElevations_[7] = {-45, -22.5f, 0, 22.5f, 45, 67.5f, 90};
static const uint32_t kRates_[3] = {32000, 44100, 48000};
static const uint32_t kFilterLengths_[3] = {146, 200, 218};

/* The first of equally near angles wins. */
static uint32_t Nearest_(const float* angles, uint32_t count, float angle)
{
    // The strict comparison below keeps the lower index on a tie: azimuth 0 is 5 away from both -5
    // and 5 and yields index 7, which is -5.
    uint32_t best = 0;
    for (uint32_t i = 1; i < count; ++i)
        if (fabsf(angles[i] - angle) < fabsf(angles[best] - angle))
            best = i;
    return best;
}

static void FreeArrays_(ZelAudioSpatialTransformation* t)
{
    // The size is worked out again from halfFrame, so that field must not change while the arrays
    // exist.
    size_t bytes = (size_t)t->halfFrame * sizeof(float);
    if (t->leftSamples != NULL)
        ZelAllocatorDeallocate(t->allocator, t->leftSamples, bytes);
    if (t->rightSamples != NULL)
        ZelAllocatorDeallocate(t->allocator, t->rightSamples, bytes);
    t->leftSamples = NULL;
    t->rightSamples = NULL;
}

ZelAudioSpatialTransformation* ZelAudioSpatialTransformationConstruct(ZelAudioSpatialTransformation* t,
                                                                      uint32_t frameSamples, uint32_t sampleRate,
                                                                      ZelAllocator* allocator)
{
    // Zeroed pointers let FreeArrays_ run after only one of the two allocations succeeded.
    memset(static_cast<void*>(t), 0, sizeof(*t));
    uint32_t r = 0;
    while (r < 3 && kRates_[r] != sampleRate)
        ++r;
    if (r == 3)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Spatial audio: sampling rate %u is not supported.", sampleRate);
        return NULL;
    }
    t->allocator = allocator;
    // -100 is outside the accepted range, so the first valid request can't be mistaken for a
    // repeat.
    t->requestedAzimuth = -100.0f;
    t->requestedElevation = -100.0f;
    t->sampleRate = sampleRate;
    t->rateIndex = r;
    t->halfFrame = frameSamples / 2;
    // No table angle equals FLT_MAX, so the first position always gets as far as loading the
    // filters.
    t->azimuthInUse = FLT_MAX;
    t->elevationInUse = FLT_MAX;
    // A frame of 0 or 1 samples holds no complete stereo pair.
    if (t->halfFrame == 0)
        return NULL;
    size_t bytes = (size_t)t->halfFrame * sizeof(float);
    t->leftSamples = static_cast<float*>(ZelAllocatorAllocate(allocator, bytes));
    t->rightSamples = static_cast<float*>(ZelAllocatorAllocate(allocator, bytes));
    if (t->leftSamples == NULL || t->rightSamples == NULL)
    {
        FreeArrays_(t);
        return NULL;
    }
    if (ZelAudioFftFilterConstruct(&t->leftFilter, t->halfFrame, kFilterLengths_[r], allocator) == NULL)
    {
        FreeArrays_(t);
        return NULL;
    }
    if (ZelAudioFftFilterConstruct(&t->rightFilter, t->halfFrame, kFilterLengths_[r], allocator) == NULL)
    {
        ZelAudioFftFilterDestruct(&t->leftFilter);
        FreeArrays_(t);
        return NULL;
    }
    return t;
}

// Only for an object whose constructor succeeded; a failed constructor has already released what
// it took.
void ZelAudioSpatialTransformationDestruct(ZelAudioSpatialTransformation* t)
{
    FreeArrays_(t);
    ZelAudioFftFilterDestruct(&t->leftFilter);
    ZelAudioFftFilterDestruct(&t->rightFilter);
}

ZelBool ZelAudioSpatialTransformationSetPosition(ZelAudioSpatialTransformation* t, float azimuth, float elevation)
{
    // Written as a negated <= so that NaN, which fails every ordered comparison, is refused as
    // well.
    if (!(fabsf(azimuth) <= 90.0f) || !(fabsf(elevation) <= 90.0f))
        return ZEL_FALSE;
    if (azimuth == t->requestedAzimuth && elevation == t->requestedElevation)
        return ZEL_TRUE;
    t->requestedAzimuth = azimuth;
    t->requestedElevation = elevation;
    uint32_t a = Nearest_(kAzimuths_, 16, azimuth);
    uint32_t e = Nearest_(kElevations_, 7, elevation);
    // Different requests can share a table direction: azimuths 12 and 18 both snap to 15, and the
    // second needs no reload.
    if (kAzimuths_[a] == t->azimuthInUse && kElevations_[e] == t->elevationInUse)
        return ZEL_TRUE;
    // At 48000 Hz, azimuth 25 and elevation 0 give (10 + 16 * 2) * 7 + 2 = 296. The largest
    // indices give (15 + 32) * 7 + 6 = 335, the last entry.
    uint32_t entry = (a + 16 * t->rateIndex) * 7 + e;
    uint32_t length = kFilterLengths_[t->rateIndex];
    if (!ZelAudioFftFilterSetFilter(&t->leftFilter, ZelAudioSpatialTablesGetResponse(entry, ZEL_FALSE), length) ||
        !ZelAudioFftFilterSetFilter(&t->rightFilter, ZelAudioSpatialTablesGetResponse(entry, ZEL_TRUE), length))
    {
        return ZEL_FALSE;
    }
    t->azimuthInUse = kAzimuths_[a];
    t->elevationInUse = kElevations_[e];
    return ZEL_TRUE;
}

ZelBool ZelAudioSpatialTransformationProcess(ZelAudioSpatialTransformation* t, float* samples, uint32_t n)
{
    if (t->azimuthInUse == FLT_MAX)
        return ZEL_TRUE;
    if (n / 2 != t->halfFrame)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Spatial audio: %u samples given, %u expected.", n, 2 * t->halfFrame);
        return ZEL_FALSE;
    }
    for (uint32_t i = 0; i < t->halfFrame; ++i)
    {
        t->leftSamples[i] = samples[2 * i];
        t->rightSamples[i] = samples[2 * i + 1];
    }
    // The caller's buffer is written only after both filters succeed, so a failure here leaves it
    // as it was.
    if (!ZelAudioFftFilterProcess(&t->leftFilter, t->leftSamples, t->halfFrame) ||
        !ZelAudioFftFilterProcess(&t->rightFilter, t->rightSamples, t->halfFrame))
        return ZEL_FALSE;
    for (uint32_t i = 0; i < t->halfFrame; ++i)
    {
        samples[2 * i] = t->leftSamples[i];
        samples[2 * i + 1] = t->rightSamples[i];
    }
    return ZEL_TRUE;
}
