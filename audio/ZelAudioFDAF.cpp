/*
 * Computes a gain per frequency bin that suppresses the echo of the playback signal in the capture
 * signal. Each segment with playback that is not silent updates smoothed cross and reference
 * powers, whose ratio gives the echo path, then marks the capture bins that stand out from the
 * noise floor, and last turns the estimated echo into gains. That order matters, because the gain
 * step reads the path and the capture magnitudes left by the adaptation. Only magnitudes are used,
 * not phase.
 */
#include "audio/ZelAudioFDAF.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioFDAFLogCategory, __VA_ARGS__)

// Scales the echo path up, so that three times the measured ratio is subtracted.
static const float kEchoPathScale_ = 3.0f;
static const float kMaskNoiseFactor_ = 2.0f;

enum
{
    kFloatArrays_ = 8
};

// Allocation and release walk this one list. A further float array needs an entry here and a
// higher kFloatArrays_, since a count without an entry would leave a null pointer that both loops
// dereference.
static void FloatArrays_(ZelAudioFDAF* f, float** (&arrays)[kFloatArrays_])
{
    float** all[kFloatArrays_] = {&f->crossPower,       &f->instantCrossPower, &f->referencePower,
                                  &f->instantReferencePower, &f->echoPath, &f->captureMagnitude,
                                  &f->echoMagnitude,    &f->gain};
    memcpy(arrays, all, sizeof(all));
}

// Pointers are set to null after release, so destructing a filter whose construction failed frees
// nothing twice.
static void Release_(ZelAudioFDAF* f)
{
    float** arrays[kFloatArrays_];
    FloatArrays_(f, arrays);
    const uint32_t n = kFloatArrays_;
    for (uint32_t i = 0; i < n; ++i)
        if (*arrays[i] != NULL)
        {
            ZelAllocatorDeallocate(f->allocator, *arrays[i], f->spectrumLength * sizeof(float));
            *arrays[i] = NULL;
        }
    if (f->mask != NULL)
        ZelAllocatorDeallocate(f->allocator, f->mask, f->spectrumLength);
    f->mask = NULL;
}

static ZelBool ZelAudioFDAFAllocateMemory(ZelAudioFDAF* f)
{
    float** arrays[kFloatArrays_];
    FloatArrays_(f, arrays);
    const uint32_t n = kFloatArrays_;
    ZelBool ok = ZEL_TRUE;
    for (uint32_t i = 0; i < n && ok; ++i)
    {
        *arrays[i] = static_cast<float*>(ZelAllocatorAllocate(f->allocator, f->spectrumLength * sizeof(float)));
        ok = *arrays[i] != NULL;
        if (ok)
            memset(*arrays[i], 0, f->spectrumLength * sizeof(float));
    }
    if (ok)
    {
        // The mask is not cleared here because each adapted segment fills it before the gains read
        // it.
        f->mask = static_cast<uint8_t*>(ZelAllocatorAllocate(f->allocator, f->spectrumLength));
        ok = f->mask != NULL;
    }
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem with memory allocation.\n");
        Release_(f);
    }
    return ok;
}

static void Fill_(float* values, uint32_t n, float value)
{
    for (uint32_t k = 0; k < n; ++k)
        values[k] = value;
}

ZelAudioFDAF* ZelAudioFDAFConstruct(ZelAudioFDAF* fdaf, uint32_t fftLength, float b, float c, ZelAllocator* allocator)
{
    memset(static_cast<void*>(fdaf), 0, sizeof(*fdaf));
    // Written as a negated comparison so that a NaN product is rejected too.
    if (fftLength < 2 || !(b * c > 0.0f))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "fft length %u or smoothing 1 / (%g * %g) out of range.\n", fftLength, (double)b,
             (double)c);
        return NULL;
    }
    fdaf->fftLength = fftLength;
    // The bins from DC to Nyquist inclusive: an FFT of 256 gives 129.
    fdaf->spectrumLength = fftLength / 2 + 1;
    // The weight of the newest segment in the averages: b = 10 and c = 5 give 0.02, so the history
    // keeps 98 percent.
    fdaf->smoothing = 1.0f / (b * c);
    fdaf->allocator = allocator;
    if (!ZelAudioFDAFAllocateMemory(fdaf))
        return NULL;
    // Until the first segment is applied, the gain passes the signal unchanged. Reset doesn't
    // touch it, so it has to be set here.
    Fill_(fdaf->gain, fdaf->spectrumLength, 1.0f);
    ZelAudioFDAFReset(fdaf);
    return fdaf;
}

void ZelAudioFDAFDestruct(ZelAudioFDAF* fdaf)
{
    Release_(fdaf);
    memset(static_cast<void*>(fdaf), 0, sizeof(*fdaf));
}

void ZelAudioFDAFReset(ZelAudioFDAF* fdaf)
{
    // Adaptation recomputes the path from the two powers before it is next used, so the zeroed
    // powers are what makes the filter forget.
    Fill_(fdaf->echoPath, fdaf->spectrumLength, 1.0f);
    Fill_(fdaf->crossPower, fdaf->spectrumLength, 0.0f);
    Fill_(fdaf->referencePower, fdaf->spectrumLength, 0.0f);
    fdaf->referenceSilent = 0;
}

/* A filter whose construction failed keeps its length but has no estimates to adapt. */
static ZelBool Adapt_(ZelAudioFDAF* f, const float* capturePower, const float* playbackPower)
{
    if (f->crossPower == NULL || f->referencePower == NULL || f->echoPath == NULL || f->captureMagnitude == NULL)
        return ZEL_FALSE;
    const float lambda = f->smoothing;
    for (uint32_t k = 0; k < f->spectrumLength; ++k)
    {
        /* |D conj(X)| = |D| |X|, for the real DC and Nyquist terms too. */
        f->captureMagnitude[k] = sqrtf(capturePower[k]);
        f->instantCrossPower[k] = f->captureMagnitude[k] * sqrtf(playbackPower[k]);
        f->instantReferencePower[k] = playbackPower[k];
        // Both averages must use the same weight, so that it cancels in the ratio. For the first
        // segment after a reset the path is therefore 3 |D| / |X|.
        f->crossPower[k] = (1.0f - lambda) * f->crossPower[k] + lambda * f->instantCrossPower[k];
        f->referencePower[k] = (1.0f - lambda) * f->referencePower[k] + lambda * f->instantReferencePower[k];
        /* A bin the reference never reached carries no echo. */
        f->echoPath[k] = f->referencePower[k] > 0.0f ? kEchoPathScale_ * f->crossPower[k] / f->referencePower[k] : 0.0f;
    }
    return ZEL_TRUE;
}

static ZelBool Apply_(ZelAudioFDAF* f, const float* playbackPower)
{
    if (f->gain == NULL || f->mask == NULL || f->echoMagnitude == NULL)
        return ZEL_FALSE;
    for (uint32_t k = 0; k < f->spectrumLength; ++k)
    {
        // Unmarked bins pass unchanged and skip the division. A marked bin has power above twice
        // its noise floor, so its magnitude isn't zero as long as the floor isn't negative.
        f->gain[k] = 1.0f;
        if (!f->mask[k])
            continue;
        f->echoMagnitude[k] = f->echoPath[k] * sqrtf(playbackPower[k]);
        // A capture magnitude of 8 with an estimated echo of 3 gives (8 - 3) / 8 = 0.625; an
        // estimate of 8 or more gives 0.
        float g = (f->captureMagnitude[k] - f->echoMagnitude[k]) / f->captureMagnitude[k];
        f->gain[k] = g > 0.0f ? g : 0.0f;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioFDAFInsertSegment(ZelAudioFDAF* fdaf, const ZelAudioSegment* capture, const ZelAudioSegment* playback,
                                  uint32_t fftLength)
{
    if (fftLength != fdaf->fftLength)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "framelength of capSigAfter and ZelAudioFDAF don't match.\n");
        return ZEL_FALSE;
    }
    if (capture->fftLength != fdaf->fftLength)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "framelength of ZelAudioFDAF and capAs don't match.\n");
        return ZEL_FALSE;
    }
    if (playback->fftLength != fdaf->fftLength)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "framelength of ZelAudioFDAF and pbAs don't match.\n");
        return ZEL_FALSE;
    }
    // Silence has nothing to teach the filter, so the averages and the echo path survive a pause
    // in playback. The gains also keep their last values, and referenceSilent marks this state.
    if (playback->silent)
    {
        fdaf->referenceSilent = 1;
        return ZEL_TRUE;
    }
    fdaf->referenceSilent = 0;
    if (fdaf->mask != NULL)
        memset(fdaf->mask, 1, fdaf->spectrumLength);
    if (!Adapt_(fdaf, capture->power, playback->power))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem adapting filter.\n");
        return ZEL_FALSE;
    }
    /* Bins near the noise floor carry no usable echo estimate. */
    if (fdaf->mask != NULL)
        for (uint32_t k = 0; k < fdaf->spectrumLength; ++k)
            fdaf->mask[k] = capture->power[k] > kMaskNoiseFactor_ * capture->noiseFloor[k];
    if (!Apply_(fdaf, playback->power))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem applying filter.\n");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

const float* ZelAudioFDAFGetGain(const ZelAudioFDAF* fdaf)
{
    // Points to the filter's own array of spectrumLength values, which the next adapted segment
    // overwrites and the destructor frees; null if allocation failed.
    return fdaf->gain;
}
