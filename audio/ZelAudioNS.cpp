#include "audio/ZelAudioNS.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <float.h>
#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioNoiseSuppressionLogCategory, __VA_ARGS__)

template <typename T>
static ZelBool Acquire_(ZelAllocator* allocator, T** values, uint32_t n)
{
    *values = static_cast<T*>(ZelAllocatorAllocate(allocator, (size_t)n * sizeof(T)));
    if (*values == NULL)
        return ZEL_FALSE;
    memset(*values, 0, (size_t)n * sizeof(T));
    return ZEL_TRUE;
}

template <typename T>
static void Release_(ZelAllocator* allocator, T** values, uint32_t n)
{
    if (*values != NULL)
        ZelAllocatorDeallocate(allocator, *values, (size_t)n * sizeof(T));
    *values = NULL;
}

static uint32_t NextPowerOfTwo_(uint32_t n)
{
    uint32_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

static void CorrelatorDestruct_(ZelAudioCrossCorrelator* c)
{
    ZelAllocator* a = c->allocator;
    Release_(a, &c->signal, c->fftLength);
    Release_(a, &c->work, c->fftLength);
    Release_(a, &c->signalSpectrum, c->fftLength);
    Release_(a, &c->frameSpectrum, c->fftLength);
    Release_(a, &c->output, c->lags);
    if (c->rfft.length != 0)
        ZelAudioRFFTDestruct(&c->rfft);
    memset(static_cast<void*>(c), 0, sizeof(*c));
}

static ZelBool CorrelatorConstruct_(ZelAudioCrossCorrelator* c, uint32_t lags, uint32_t frame, ZelAllocator* a)
{
    memset(static_cast<void*>(c), 0, sizeof(*c));
    c->allocator = a;
    c->lags = lags;
    c->frame = frame;
    c->total = lags + frame;
    c->fftLength = NextPowerOfTwo_(c->total);
    if (ZelAudioRFFTConstruct(&c->rfft, c->fftLength, a) == NULL || !Acquire_(a, &c->signal, c->fftLength) ||
        !Acquire_(a, &c->work, c->fftLength) || !Acquire_(a, &c->signalSpectrum, c->fftLength) ||
        !Acquire_(a, &c->frameSpectrum, c->fftLength) || !Acquire_(a, &c->output, lags))
    {
        CorrelatorDestruct_(c);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* signal holds lags + frame samples, the newest frame last. */
static ZelBool CorrelatorRun_(ZelAudioCrossCorrelator* c, const float* signal)
{
    uint32_t l = c->fftLength;
    memset(c->signal, 0, (size_t)l * sizeof(float));
    memcpy(c->signal, signal, (size_t)c->total * sizeof(float));
    memset(c->work, 0, (size_t)l * sizeof(float));
    memcpy(c->work + c->lags, signal + c->lags, (size_t)c->frame * sizeof(float));
    if (!ZelAudioRFFTForwardTransform(&c->rfft, c->signal, l, c->signalSpectrum) ||
        !ZelAudioRFFTForwardTransform(&c->rfft, c->work, l, c->frameSpectrum))
        return ZEL_FALSE;
    /* Frame spectrum times the conjugate of the signal's: the correlation at non-negative lags. */
    float* g = c->frameSpectrum;
    const float* s = c->signalSpectrum;
    g[0] *= s[0];
    if (l > 1)
        g[l - 1] *= s[l - 1];
    for (uint32_t k = 1; 2 * k < l; ++k)
    {
        float gr = g[2 * k - 1], gi = g[2 * k];
        float sr = s[2 * k - 1], si = s[2 * k];
        g[2 * k - 1] = gr * sr + gi * si;
        g[2 * k] = gi * sr - gr * si;
    }
    if (!ZelAudioRFFTInverseTransform(&c->rfft, g, l, c->work))
        return ZEL_FALSE;
    memcpy(c->output, c->work + 1, (size_t)c->lags * sizeof(float));
    return ZEL_TRUE;
}

ZelAudioPitchEstimator* ZelAudioPitchEstimatorConstruct(ZelAudioPitchEstimator* pitch, uint32_t samplingRate,
                                                        uint32_t lowHz, uint32_t highHz, uint32_t frame,
                                                        uint32_t advance, ZelAllocator* allocator)
{
    memset(static_cast<void*>(pitch), 0, sizeof(*pitch));
    uint32_t maximumLag = lowHz == 0 ? 0 : samplingRate / lowHz;
    uint32_t minimumLag = highHz == 0 ? 0 : samplingRate / highHz;
    if (advance == 0 || frame % advance != 0 || frame == 0 || maximumLag == 0 || minimumLag == 0 ||
        minimumLag > maximumLag)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "pitch estimator can't work with frame %u, advance %u and lags %u to %u.", frame,
             advance, minimumLag, maximumLag);
        return NULL;
    }
    pitch->allocator = allocator;
    pitch->maximumLag = maximumLag;
    pitch->minimumLag = minimumLag;
    pitch->frame = frame;
    pitch->advance = advance;
    pitch->bufferLength = frame + maximumLag;
    pitch->samplingRate = samplingRate;
    if (!Acquire_(allocator, &pitch->signal, pitch->bufferLength) ||
        !Acquire_(allocator, &pitch->squares, pitch->bufferLength) ||
        !CorrelatorConstruct_(&pitch->correlator, maximumLag, frame, allocator))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "pitch estimator can't allocate memory.");
        ZelAudioPitchEstimatorDestruct(pitch);
        return NULL;
    }
    ZelAudioPitchEstimatorReset(pitch);
    return pitch;
}

void ZelAudioPitchEstimatorDestruct(ZelAudioPitchEstimator* pitch)
{
    Release_(pitch->allocator, &pitch->signal, pitch->bufferLength);
    Release_(pitch->allocator, &pitch->squares, pitch->bufferLength);
    if (pitch->correlator.fftLength != 0)
        CorrelatorDestruct_(&pitch->correlator);
    memset(static_cast<void*>(pitch), 0, sizeof(*pitch));
}

void ZelAudioPitchEstimatorReset(ZelAudioPitchEstimator* pitch)
{
    memset(pitch->signal, 0, (size_t)pitch->bufferLength * sizeof(float));
    memset(pitch->squares, 0, (size_t)pitch->bufferLength * sizeof(float));
    ZelAudioCrossCorrelator* c = &pitch->correlator;
    memset(c->signal, 0, (size_t)c->fftLength * sizeof(float));
    memset(c->work, 0, (size_t)c->fftLength * sizeof(float));
    memset(c->output, 0, (size_t)c->lags * sizeof(float));
    pitch->periodic = 0;
    pitch->minimumMeasure = 1.0f;
    pitch->pitchAtMinimum = pitch->pitchAtFirstDip = 0.0f;
}

ZelBool ZelAudioPitchEstimatorEstimate(ZelAudioPitchEstimator* pitch, const float* samples, ZelBool voice,
                                       uint32_t count)
{
    if (count != pitch->advance)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "pitch estimator takes %u samples, not %u.", pitch->advance, count);
        return ZEL_FALSE;
    }
    uint32_t n = pitch->bufferLength, a = pitch->advance;
    memmove(pitch->signal, pitch->signal + a, (size_t)(n - a) * sizeof(float));
    memmove(pitch->squares, pitch->squares + a, (size_t)(n - a) * sizeof(float));
    for (uint32_t i = 0; i < a; ++i)
    {
        pitch->signal[n - a + i] = samples[i];
        pitch->squares[n - a + i] = samples[i] * samples[i];
    }
    if (!voice)
        return ZEL_TRUE;
    if (!CorrelatorRun_(&pitch->correlator, pitch->signal))
        return ZEL_FALSE;
    const float* c = pitch->correlator.output;
    uint32_t maxLag = pitch->maximumLag;
    float h = 0.0f;
    for (uint32_t i = maxLag; i < n; ++i)
        h += pitch->squares[i];
    float e = h, sum = 0.0f, minimum = 1.0f, dip = 0.0f;
    uint32_t l = 0, m = 0;
    ZelBool inDip = ZEL_FALSE;
    for (uint32_t j = 1; j <= maxLag; ++j)
    {
        e += pitch->squares[maxLag - j] - pitch->squares[n - j];
        float d = e + h - 2.0f * c[j - 1];
        sum += d;
        float normalised = sum > 0.0f ? d * (float)j / sum : 1.0f;
        /* The first dip under 0.1 is followed to its bottom: its first sample lies well before the period. */
        if (inDip && normalised < dip)
        {
            m = j;
            dip = normalised;
        }
        else
            inDip = ZEL_FALSE;
        if (j >= pitch->minimumLag && normalised < minimum)
        {
            minimum = normalised;
            l = j;
            if (m == 0 && normalised < 0.1f)
            {
                m = j;
                dip = normalised;
                inDip = ZEL_TRUE;
            }
        }
    }
    if (m == 0)
        m = l;
    pitch->minimumMeasure = minimum;
    pitch->periodic = minimum < 0.2f;
    /* Without any dip there is no pitch to report. */
    pitch->pitchAtMinimum = l == 0 ? 0.0f : (float)pitch->samplingRate / (float)l;
    pitch->pitchAtFirstDip = m == 0 ? 0.0f : (float)pitch->samplingRate / (float)m;
    return ZEL_TRUE;
}

ZelBool ZelAudioPitchEstimatorIsPeriodic(const ZelAudioPitchEstimator* pitch)
{
    return pitch->periodic ? ZEL_TRUE : ZEL_FALSE;
}

float ZelAudioPitchEstimatorGetMinimumMeasure(const ZelAudioPitchEstimator* pitch)
{
    return pitch->minimumMeasure;
}

/* An older energy stays in the run while the newer one is within -3 .. +6 dB of it. */
static ZelBool LevelRun_(float older, float newer)
{
    float step = newer - older;
    return step >= -3.0f && step <= 6.0f;
}

ZelAudioNonStationaryNoiseDetector* ZelAudioNonStationaryNoiseDetectorConstruct(
    ZelAudioNonStationaryNoiseDetector* nsnd, uint32_t spanMs, uint32_t samplingRate, uint32_t frameMs,
    uint32_t advanceMs, uint32_t lowHz, uint32_t highHz, ZelAllocator* allocator)
{
    memset(static_cast<void*>(nsnd), 0, sizeof(*nsnd));
    if (advanceMs == 0 || frameMs % advanceMs != 0 || frameMs == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "framelength should be an integer multiple of advance.");
        return NULL;
    }
    ZelAllocator* a = allocator;
    nsnd->allocator = a;
    nsnd->samplingRate = samplingRate;
    nsnd->frame = samplingRate * frameMs / 1000;
    nsnd->advance = samplingRate * advanceMs / 1000;
    nsnd->fftLength = NextPowerOfTwo_(nsnd->frame);
    nsnd->firstBin = (uint32_t)((uint64_t)lowHz * nsnd->fftLength / samplingRate);
    nsnd->lastBin = (uint32_t)((uint64_t)highHz * nsnd->fftLength / samplingRate);
    if (nsnd->lastBin > nsnd->fftLength / 2 + 1)
        nsnd->lastBin = nsnd->fftLength / 2 + 1;
    nsnd->historyLength = spanMs / advanceMs + 1;
    nsnd->pitchedWindowLength = 3000 / advanceMs;
    nsnd->speechRichThreshold = nsnd->pitchedWindowLength / 15;
    nsnd->listLimit = 250 / advanceMs;
    nsnd->listSizeForHold = nsnd->advance == 0 ? 0 : samplingRate / (nsnd->advance * 10);
    nsnd->holdAfterPeriodic = nsnd->advance == 0 ? 0 : samplingRate / (nsnd->advance * 4);
    uint32_t h = nsnd->historyLength;
    ZelBool ok = nsnd->advance != 0 && nsnd->pitchedWindowLength != 0 && 20 / advanceMs != 0 &&
                 Acquire_(a, &nsnd->energyHistory, h) && Acquire_(a, &nsnd->periodicityHistory, h) &&
                 Acquire_(a, &nsnd->voiceHistory, h) && Acquire_(a, &nsnd->pitchedWindow, nsnd->pitchedWindowLength) &&
                 Acquire_(a, &nsnd->frameBuffer, nsnd->fftLength) && Acquire_(a, &nsnd->spectrum, nsnd->fftLength);
    ok = ok && ZelAudioTurningPointDetectorConstruct(&nsnd->extrema, h, 20.0f, a) != NULL;
    ok = ok && ZelAudioSortedListConstruct(&nsnd->smallest, 20 / advanceMs, ZEL_FALSE, a) != NULL;
    ok = ok && ZelAudioPitchEstimatorConstruct(&nsnd->pitch, samplingRate, 80, 500, nsnd->frame, nsnd->advance, a);
    ok = ok && ZelAudioRFFTConstruct(&nsnd->rfft, nsnd->fftLength, a) != NULL;
    ok = ok && ZelAudioExtremeQueueConstruct(&nsnd->runCounter, h, LevelRun_, a) != NULL;
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "non-stationary noise detector can't be built.");
        ZelAudioNonStationaryNoiseDetectorDestruct(nsnd);
        return NULL;
    }
    ZelAudioNonStationaryNoiseDetectorReset(nsnd);
    nsnd->enabled = 1;
    return nsnd;
}

void ZelAudioNonStationaryNoiseDetectorDestruct(ZelAudioNonStationaryNoiseDetector* nsnd)
{
    ZelAllocator* a = nsnd->allocator;
    uint32_t h = nsnd->historyLength;
    Release_(a, &nsnd->energyHistory, h);
    Release_(a, &nsnd->periodicityHistory, h);
    Release_(a, &nsnd->voiceHistory, h);
    Release_(a, &nsnd->pitchedWindow, nsnd->pitchedWindowLength);
    Release_(a, &nsnd->frameBuffer, nsnd->fftLength);
    Release_(a, &nsnd->spectrum, nsnd->fftLength);
    if (nsnd->extrema.history != NULL)
        ZelAudioTurningPointDetectorDestruct(&nsnd->extrema);
    if (nsnd->smallest.values != NULL)
        ZelAudioSortedListDestruct(&nsnd->smallest);
    if (nsnd->pitch.signal != NULL)
        ZelAudioPitchEstimatorDestruct(&nsnd->pitch);
    if (nsnd->rfft.length != 0)
        ZelAudioRFFTDestruct(&nsnd->rfft);
    if (nsnd->runCounter.values != NULL)
        ZelAudioExtremeQueueDestruct(&nsnd->runCounter);
    memset(static_cast<void*>(nsnd), 0, sizeof(*nsnd));
}

void ZelAudioNonStationaryNoiseDetectorReset(ZelAudioNonStationaryNoiseDetector* nsnd)
{
    uint32_t h = nsnd->historyLength;
    nsnd->position = 0;
    nsnd->segmentCounter = 0;
    nsnd->first = 1;
    nsnd->previousPeriodicity = nsnd->decisionPeriodicity = 1.0f;
    nsnd->framesSinceExtremum = 0;
    nsnd->decision = 0;
    nsnd->hold = 0;
    nsnd->listCount = 0;
    nsnd->consecutiveVoiced = 0;
    nsnd->threshold = 0.2f;
    nsnd->runLimit = 4;
    nsnd->speechRich = 1;
    nsnd->speechRichThreshold = nsnd->pitchedWindowLength / 15;
    memset(nsnd->frameBuffer, 0, (size_t)nsnd->fftLength * sizeof(float));
    ZelAudioTurningPointDetectorReset(&nsnd->extrema);
    ZelAudioSortedListReset(&nsnd->smallest);
    memset(nsnd->energyHistory, 0, (size_t)h * sizeof(float));
    memset(nsnd->periodicityHistory, 0, (size_t)h * sizeof(float));
    memset(nsnd->voiceHistory, 0, h);
    memset(nsnd->pitchedWindow, 0, (size_t)nsnd->pitchedWindowLength * sizeof(int32_t));
    nsnd->pitchedSum = 0;
    nsnd->pitchedPosition = 0;
    nsnd->pitchedFilled = 0;
    for (float& peak : nsnd->energyPeaks)
        peak = -FLT_MAX;
    nsnd->energyPeakIndex = 0;
}

void ZelAudioNonStationaryNoiseDetectorEnable(ZelAudioNonStationaryNoiseDetector* nsnd)
{
    if (nsnd->enabled)
        return;
    nsnd->enabled = 1;
    ZelAudioNonStationaryNoiseDetectorReset(nsnd);
}

void ZelAudioNonStationaryNoiseDetectorDisable(ZelAudioNonStationaryNoiseDetector* nsnd)
{
    nsnd->enabled = 0;
}

ZelBool ZelAudioNonStationaryNoiseDetectorIsEnabled(const ZelAudioNonStationaryNoiseDetector* nsnd)
{
    return nsnd->enabled ? ZEL_TRUE : ZEL_FALSE;
}

static void ClearList_(ZelAudioNonStationaryNoiseDetector* nsnd)
{
    ZelAudioSortedListReset(&nsnd->smallest);
}

void ZelAudioNonStationaryNoiseDetectorInsertData(ZelAudioNonStationaryNoiseDetector* nsnd, float energy,
                                                  float periodicity, ZelBool voice, uint32_t reserved, ZelBool* out)
{
    (void)reserved;
    uint32_t h = nsnd->historyLength;
    float f = periodicity;
    if (nsnd->first)
        nsnd->first = 0;
    else
        ++nsnd->segmentCounter;
    nsnd->energyHistory[nsnd->position] = energy;
    nsnd->periodicityHistory[nsnd->position] = f;
    nsnd->voiceHistory[nsnd->position] = voice ? 1 : 0;
    nsnd->consecutiveVoiced = voice ? nsnd->consecutiveVoiced + 1 : 0;

    nsnd->energyPeaks[nsnd->energyPeakIndex] = energy;
    nsnd->energyPeakIndex = (nsnd->energyPeakIndex + 1) % 3;
    float peak = fmaxf(nsnd->energyPeaks[0], fmaxf(nsnd->energyPeaks[1], nsnd->energyPeaks[2]));
    uint32_t run = ZelAudioExtremeQueueInsert(&nsnd->runCounter, peak);
    if (!voice)
        run = 0;

    ZelBool found = ZEL_FALSE, isPeak = ZEL_FALSE;
    uint32_t distance = 0;
    ZelAudioTurningPointDetectorInsert(&nsnd->extrema, energy, &found, &isPeak, &distance);
    if (found && !isPeak)
    {
        nsnd->framesSinceExtremum = 0;
        nsnd->consecutiveVoiced = 0;
        nsnd->listCount = 0;
        nsnd->previousPeriodicity = nsnd->decisionPeriodicity = 1.0f;
        ClearList_(nsnd);
        /* Replay the voiced segments since the trough; the current one follows below. */
        if (distance > h - 1)
            distance = h - 1;
        for (uint32_t back = distance; back > 0; --back)
        {
            uint32_t index = (nsnd->position + h - back) % h;
            if (!nsnd->voiceHistory[index])
                continue;
            nsnd->previousPeriodicity = nsnd->periodicityHistory[index];
            ZelAudioSortedListInsert(&nsnd->smallest, nsnd->periodicityHistory[index]);
            ++nsnd->listCount;
            ++nsnd->consecutiveVoiced;
        }
    }
    else
        ++nsnd->framesSinceExtremum;

    if (voice)
    {
        if (++nsnd->listCount > nsnd->listLimit)
        {
            ClearList_(nsnd);
            nsnd->listCount = 1;
        }
        ZelAudioSortedListInsert(&nsnd->smallest, f);
    }
    if (nsnd->listCount > 0)
    {
        uint32_t count = nsnd->listCount < nsnd->smallest.length ? nsnd->listCount : nsnd->smallest.length;
        float sum = 0.0f;
        for (uint32_t i = 0; i < count; ++i)
            sum += nsnd->smallest.values[i];
        float m5 = sum / (float)count;
        float u = nsnd->speechRich && nsnd->previousPeriodicity > f && nsnd->decisionPeriodicity > f ? f : m5;
        nsnd->decisionPeriodicity = u;
        nsnd->previousPeriodicity = f;
        if (u <= nsnd->threshold)
        {
            nsnd->decision = 0;
            if (nsnd->listCount > nsnd->listSizeForHold)
                nsnd->hold = nsnd->holdAfterPeriodic;
        }
        else if (run < nsnd->runLimit)
            nsnd->decision = 1;
        else
        {
            nsnd->decision = 0;
            nsnd->hold = 4;
        }
    }
    if (nsnd->framesSinceExtremum >= h - 1)
    {
        *out = ZEL_FALSE;
        ZelAudioNonStationaryNoiseDetectorReset(nsnd);
        LOG_(ZEL_LOGLEVEL_INFO, "NonStationary Noise Detector: too many frames since last extrema.");
        return;
    }
    nsnd->position = (nsnd->position + 1) % h;
    if (f < 0.1f)
        nsnd->decision = 0;
    *out = nsnd->decision ? ZEL_TRUE : ZEL_FALSE;
    if (nsnd->decision && nsnd->hold > 0)
    {
        *out = ZEL_FALSE;
        --nsnd->hold;
    }
}

/* Pitch, periodicity and the pitched window, then the decision. */
static ZelBool Analyse_(ZelAudioNonStationaryNoiseDetector* nsnd, const float* newest, float energy, ZelBool voice,
                        uint32_t reserved, ZelBool* out)
{
    if (!ZelAudioPitchEstimatorEstimate(&nsnd->pitch, newest, voice, nsnd->advance))
        return ZEL_FALSE;
    float f = voice ? nsnd->pitch.minimumMeasure : 1.1f;
    if (voice)
    {
        float hz = nsnd->pitch.pitchAtFirstDip;
        int32_t pitched = hz > 80.0f && hz < 500.0f && f < 0.2f;
        nsnd->pitchedSum += pitched - nsnd->pitchedWindow[nsnd->pitchedPosition];
        nsnd->pitchedWindow[nsnd->pitchedPosition] = pitched;
        if (++nsnd->pitchedPosition == nsnd->pitchedWindowLength)
        {
            nsnd->pitchedPosition = 0;
            nsnd->pitchedFilled = 1;
        }
        if (nsnd->pitchedFilled)
        {
            nsnd->speechRich = nsnd->pitchedSum > (int32_t)nsnd->speechRichThreshold;
            nsnd->threshold = nsnd->speechRich ? 0.2f : 0.1f;
            nsnd->runLimit = nsnd->speechRich ? 4 : 64;
        }
    }
    ZelAudioNonStationaryNoiseDetectorInsertData(nsnd, energy, f, voice, reserved, out);
    return ZEL_TRUE;
}

static float Energy_(ZelAudioNonStationaryNoiseDetector* nsnd, float sum)
{
    float e = sum > 0.0f ? 10.0f * log10f(sum) : nsnd->lastEnergy;
    nsnd->lastEnergy = e;
    return e;
}

static const float* AppendFrame_(ZelAudioNonStationaryNoiseDetector* nsnd, const float* samples)
{
    uint32_t f = nsnd->frame, a = nsnd->advance;
    memmove(nsnd->frameBuffer, nsnd->frameBuffer + a, (size_t)(f - a) * sizeof(float));
    memcpy(nsnd->frameBuffer + f - a, samples, (size_t)a * sizeof(float));
    return nsnd->frameBuffer + f - a;
}

ZelBool ZelAudioNonStationaryNoiseDetectorInsertSegment(ZelAudioNonStationaryNoiseDetector* nsnd,
                                                        const ZelAudioSegment* segment, ZelBool* out)
{
    *out = ZEL_FALSE;
    if (!nsnd->enabled)
        return ZEL_TRUE;
    if (segment->frameLength != nsnd->frame)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "segment of %u samples, the detector's frame is %u.", segment->frameLength,
             nsnd->frame);
        return ZEL_FALSE;
    }
    const float* newest = AppendFrame_(nsnd, segment->outputData);
    float sum = 0.0f;
    uint32_t last = nsnd->lastBin < segment->spectrumLength ? nsnd->lastBin : segment->spectrumLength;
    for (uint32_t k = nsnd->firstBin; k < last; ++k)
        sum += segment->savedPower[k];
    float energy = Energy_(nsnd, sum);
    return Analyse_(nsnd, newest, energy, segment->voiceAfterEchoCancellation != 0, 0, out);
}

ZelBool ZelAudioNonStationaryNoiseDetectorInsertSamples(ZelAudioNonStationaryNoiseDetector* nsnd,
                                                        const float* samples, uint32_t count, ZelBool voice,
                                                        uint32_t reserved, ZelBool* out)
{
    *out = ZEL_FALSE;
    if (!nsnd->enabled)
        return ZEL_TRUE;
    if (count != nsnd->advance)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "non-stationary noise detector takes %u samples, not %u.", nsnd->advance, count);
        return ZEL_FALSE;
    }
    const float* newest = AppendFrame_(nsnd, samples);
    uint32_t l = nsnd->fftLength;
    /* The frame buffer's tail beyond the frame stays zero: it is the padded transform input. */
    if (!ZelAudioRFFTForwardTransform(&nsnd->rfft, nsnd->frameBuffer, l, nsnd->spectrum))
        return ZEL_FALSE;
    float sum = 0.0f;
    for (uint32_t k = nsnd->firstBin; k < nsnd->lastBin; ++k)
    {
        if (k == 0)
            sum += nsnd->spectrum[0] * nsnd->spectrum[0];
        else if (k == l / 2)
            sum += nsnd->spectrum[l - 1] * nsnd->spectrum[l - 1];
        else
            sum += nsnd->spectrum[2 * k - 1] * nsnd->spectrum[2 * k - 1] + nsnd->spectrum[2 * k] * nsnd->spectrum[2 * k];
    }
    float energy = Energy_(nsnd, sum);
    return Analyse_(nsnd, newest, energy, voice, reserved, out);
}
