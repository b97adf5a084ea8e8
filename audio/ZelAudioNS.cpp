#include "audio/ZelAudioNS.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioUtils.h"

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
ZEL_AUDIO_UNCHECKED static ZelBool CorrelatorRun_(ZelAudioCrossCorrelator* c, const float* signal)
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

ZEL_AUDIO_UNCHECKED ZelBool ZelAudioPitchEstimatorEstimate(ZelAudioPitchEstimator* pitch, const float* samples, ZelBool voice,
                                       uint32_t count)
{
    if (count != pitch->advance)
    {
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
    float e = h, sum = 0.0f, minimum = 1.0f;
    uint32_t l = 0, m = 0;
    for (uint32_t j = 1; j <= maxLag; ++j)
    {
        e += pitch->squares[maxLag - j] - pitch->squares[n - j];
        float d = e + h - 2.0f * c[j - 1];
        sum += d;
        float normalised = sum > 0.0f ? d * (float)j / sum : 1.0f;
        if (j >= pitch->minimumLag && normalised < minimum)
        {
            minimum = normalised;
            l = j;
            if (m == 0 && normalised < 0.1f)
                m = j;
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

/* ---- shared background-noise rules ---- */

float ZelAudioNSTrackNoise(const ZelAudioNoiseRule* rule, float noise, float target, ZelBool settled, ZelBool speech)
{
    if (settled)
    {
        if (noise > target)
            noise = 0.95f * noise + (1.0f - 0.95f) * target;
        else if (!speech)
        {
            float rising = 0.98f * noise + (1.0f - 0.98f) * target;
            noise = rising < rule->riseLimit * noise ? rising : rule->riseLimit * noise;
        }
    }
    else if (noise > target || (rule->startUpAtEqual && noise >= target))
        noise = 0.5f * (noise + target);
    else if (!speech)
        noise = 0.9f * noise + (1.0f - 0.9f) * target;
    return noise > rule->floor ? noise : rule->floor;
}

static ZelBool Corrupt_(float v)
{
    return v < 0.0f || isnan(v);
}

void ZelAudioNSInterpolateGains(const uint32_t* centres, uint32_t bands, uint32_t first, uint32_t end,
                                const float* bandGains, float* binGains, ZelAudioNSCorruptGainFunc corrupt)
{
    const uint32_t last = bands - 1;
    for (uint32_t k = first; k < centres[0]; ++k)
        binGains[k] = bandGains[0];
    for (uint32_t b = 0; b < last; ++b)
    {
        uint32_t from = centres[b], to = centres[b + 1];
        for (uint32_t k = from; k < to; ++k)
        {
            float t = (float)(k - from) / (float)(to - from);
            float g = (1.0f - t) * bandGains[b] + t * bandGains[b + 1];
            if (corrupt != NULL && (Corrupt_(t) || Corrupt_(bandGains[b]) || Corrupt_(g)))
                corrupt(t, bandGains[b], g, ZEL_FALSE);
            binGains[k] = g;
        }
    }
    for (uint32_t k = centres[last]; k < end; ++k)
    {
        float g = bandGains[last];
        if (corrupt != NULL && Corrupt_(g))
            corrupt(0.0f, g, g, ZEL_TRUE);
        binGains[k] = g;
    }
}

/* ---- capture noise suppressor ---- */

#define NS_LOG_(level, ...) ZEL_LOG(level, gZelAudioProcessingLogCategory, __VA_ARGS__)

static const float kNsFloor_ = 1e-6f;
static const int32_t kNsStartFrames_ = 25;
static const ZelAudioNoiseRule kNsRule_ = {1.05f, kNsFloor_, ZEL_FALSE};
static const float kToInt16_ = 32768.0f;

static uint32_t NsBands_(uint32_t rate)
{
    switch (rate)
    {
    case 8000:
    case 11025:
        return 32;
    case 16000:
    case 22050:
    case 24000:
        return 48;
    case 32000:
    case 44100:
    case 48000:
        return 64;
    default:
        return 0;
    }
}

/* Band 0 is bins [2, 4); then 4 bins wide to 128, 8 to 256 and 16 to 512. */
static void NsBandTable_(ZelAudioNS* ns)
{
    for (uint32_t b = 0; b < ns->bands; ++b)
    {
        uint32_t start = b == 0 ? 2 : (b < 32 ? 4 * b : (b < 48 ? 128 + 8 * (b - 32) : 256 + 16 * (b - 48)));
        uint32_t end = b == 0 ? 4 : (b < 32 ? 4 * b + 4 : (b < 48 ? 136 + 8 * (b - 32) : 272 + 16 * (b - 48)));
        ns->bandStart[b] = start;
        ns->bandEnd[b] = end;
        ns->bandCentre[b] = (start + end) / 2;
    }
}

static uint32_t NsRandom_(uint32_t x)
{
    uint32_t bit = (x ^ (x >> 10) ^ (x >> 30) ^ (x >> 31)) & 1u;
    return (x >> 1) | (bit << 31);
}

/* Every array of the record with its length in elements, for building and releasing alike. */
struct NsArray_
{
    float** field;
    uint32_t count;
};

static uint32_t NsArrays_(ZelAudioNS* ns, NsArray_* out)
{
    uint32_t n = ns->fftLength, bins = ns->half + 1, r = ZEL_AUDIO_NS_POWER_RING;
    NsArray_ arrays[] = {
        {&ns->analysis, n},        {&ns->spectrum, n},        {&ns->power, bins},
        {&ns->powerRing, r * bins}, {&ns->smoothedRing, r * bins}, {&ns->comfortSpectrum, n},
        {&ns->comfortPower, bins}, {&ns->outputBuffer, n},    {&ns->window, ns->windowLength},
        {&ns->windowedFrame, n},   {&ns->overlapTail, ns->frame}, {&ns->inputCopy, ns->inputLength},
        {&ns->binNoise, bins},     {&ns->binGains, bins},
    };
    memcpy(out, arrays, sizeof(arrays));
    return (uint32_t)(sizeof(arrays) / sizeof(arrays[0]));
}

#define ZEL_AUDIO_NS_ARRAYS_ 14u

static void NsRelease_(ZelAudioNS* ns)
{
    NsArray_ arrays[ZEL_AUDIO_NS_ARRAYS_];
    uint32_t count = NsArrays_(ns, arrays);
    for (uint32_t i = 0; i < count; ++i)
        Release_(ns->allocator, arrays[i].field, arrays[i].count);
    Release_(ns->allocator, &ns->randomState, ns->windowLength);
    if (ns->rfft.allocator != NULL)
        ZelAudioRFFTDestruct(&ns->rfft);
    ns->rfft.allocator = NULL;
}

static void NsResetLocked_(ZelAudioNS* ns)
{
    NsArray_ arrays[ZEL_AUDIO_NS_ARRAYS_];
    uint32_t count = NsArrays_(ns, arrays);
    for (uint32_t i = 0; i < count; ++i)
        if (arrays[i].field != &ns->window)
            memset(*arrays[i].field, 0, (size_t)arrays[i].count * sizeof(float));
    memset(ns->voiceHistory, 0, sizeof(ns->voiceHistory));
    ns->randomState[0] = 3147;
    for (uint32_t i = 1; i < ns->windowLength; ++i)
        ns->randomState[i] = NsRandom_(ns->randomState[i - 1]);
    for (uint32_t b = 0; b < ZEL_AUDIO_NS_MAX_BANDS; ++b)
    {
        ns->bandPower[b] = ns->bandNoise[b] = 1e-6f;
        ns->bandGains[b] = 1.0f;
    }
    for (uint32_t k = 0; k <= ns->half; ++k)
        ns->binGains[k] = 1.0f;
    ns->level = 0.5f;
    ns->maximumAttenuation = 22.0f - 12.0f * ns->level;
    ns->tracking = -12.0f;
    ns->steepness = 6.0f;
    ns->minimumGain = powf(10.0f, -0.6f);
    ns->gainScale = powf(10.0f, -0.108f);
    ns->gainExponent = 0.48f;
    ns->frameCounter = 0;
    ns->ringCounter = 0;
    ns->first = 1;
}

ZelAudioNS* ZelAudioNSConstruct(ZelAudioNS* ns, uint32_t inputLength, uint32_t samplingRate, ZelAllocator* allocator)
{
    memset(static_cast<void*>(ns), 0, sizeof(*ns));
    ns->bands = NsBands_(samplingRate);
    if (ns->bands == 0)
        return NULL;
    ns->samplingRate = samplingRate;
    ns->frame = samplingRate / 100;
    /* Below one frame a call would write no output at all. */
    if (inputLength < ns->frame)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ns: %u samples per call, less than one frame of %u", inputLength, ns->frame);
        return NULL;
    }
    ns->inputLength = inputLength;
    ns->windowLength = 2 * ns->frame;
    ns->fftLength = NextPowerOfTwo_(ns->windowLength);
    ns->half = ns->fftLength / 2;
    ns->allocator = allocator;
    NsBandTable_(ns);
    if (ZelMutexConstruct(&ns->lock) == NULL)
    {
        return NULL;
    }
    ZelBool ok = ZelAudioRFFTConstruct(&ns->rfft, ns->fftLength, allocator) != NULL;
    if (ok)
        ZelAudioRFFTSetScaleForward(&ns->rfft, ZEL_TRUE);
    NsArray_ arrays[ZEL_AUDIO_NS_ARRAYS_];
    uint32_t count = NsArrays_(ns, arrays);
    static_assert(ZEL_AUDIO_NS_ARRAYS_ == 14u, "array table size");
    for (uint32_t i = 0; i < count && ok; ++i)
        ok = Acquire_(allocator, arrays[i].field, arrays[i].count);
    ok = ok && Acquire_(allocator, &ns->randomState, ns->windowLength);
    if (!ok)
    {
        NsRelease_(ns);
        ZelMutexDestruct(&ns->lock);
        memset(static_cast<void*>(ns), 0, sizeof(*ns));
        return NULL;
    }
    for (uint32_t n = 0; n < ns->windowLength; ++n)
        ns->window[n] = sinf((float)M_PI * ((float)n + 0.5f) / (float)ns->windowLength);
    NsResetLocked_(ns);
    return ns;
}

void ZelAudioNSDestruct(ZelAudioNS* ns)
{
    ZelMutexLock(&ns->lock);
    NsRelease_(ns);
    ZelMutexUnlock(&ns->lock);
    ZelMutexDestruct(&ns->lock);
    memset(static_cast<void*>(ns), 0, sizeof(*ns));
}

static void NsUpdateVoice_(ZelAudioNS* ns, int32_t flag)
{
    int32_t* v = ns->voiceHistory;
    memmove(v + 1, v, (ZEL_AUDIO_NS_VOICE_HISTORY - 1) * sizeof(int32_t));
    v[0] = flag;
    for (uint32_t i = 1; i + 1 < ZEL_AUDIO_NS_VOICE_HISTORY; ++i)
        if (v[i - 1] == 1 && v[i + 1] == 1 && v[i] == 0)
            v[i] = 1;
}

static void NsSmoothPower_(ZelAudioNS* ns)
{
    const uint32_t bins = ns->half + 1;
    ns->ringCounter += 1;
    uint32_t slot = (uint32_t)ns->ringCounter % ZEL_AUDIO_NS_POWER_RING;
    memcpy(ns->powerRing + (size_t)slot * bins, ns->power, bins * sizeof(float));
    float* smoothed = ns->smoothedRing + (size_t)slot * bins;
    if (ns->ringCounter <= (int32_t)ZEL_AUDIO_NS_POWER_RING)
    {
        memcpy(smoothed, ns->power, bins * sizeof(float));
        return;
    }
    float* mean = ns->comfortPower; /* scratch until the comfort noise is made */
    for (uint32_t k = 0; k < bins; ++k)
    {
        float sum = 0.0f;
        for (uint32_t r = 0; r < ZEL_AUDIO_NS_POWER_RING; ++r)
            sum += ns->powerRing[(size_t)r * bins + k];
        mean[k] = sum / (float)ZEL_AUDIO_NS_POWER_RING;
    }
    const uint32_t half = ns->half;
    smoothed[0] = mean[0];
    smoothed[half] = mean[half];
    smoothed[1] = (mean[0] + mean[1] + mean[2]) / 3.0f;
    for (uint32_t k = 2; k + 2 <= half; ++k)
        smoothed[k] = (mean[k - 2] + mean[k - 1] + mean[k] + mean[k + 1] + mean[k + 2]) / 5.0f;
    smoothed[half - 1] = (mean[half - 2] + mean[half - 1] + mean[half]) / 3.0f;
}

static float NsBinPower_(const float* packed, uint32_t k)
{
    return packed[2 * k - 1] * packed[2 * k - 1] + packed[2 * k] * packed[2 * k];
}

static void NsComfortNoise_(ZelAudioNS* ns)
{
    const uint32_t frame = ns->frame, length = ns->windowLength;
    memmove(ns->randomState, ns->randomState + frame, (length - frame) * sizeof(uint32_t));
    for (uint32_t n = length - frame; n < length; ++n)
        ns->randomState[n] = NsRandom_(ns->randomState[n - 1]);
    memset(ns->windowedFrame, 0, ns->fftLength * sizeof(float));
    for (uint32_t n = 0; n < length; ++n)
        ns->windowedFrame[n] = ((float)(ns->randomState[n] & 0xFFFFu) - 32768.0f) * ns->window[n];
    (void)ZelAudioRFFTForwardTransform(&ns->rfft, ns->windowedFrame, ns->fftLength, ns->comfortSpectrum);
    float comfortGains[ZEL_AUDIO_NS_MAX_BANDS];
    for (uint32_t b = 0; b < ns->bands; ++b)
    {
        float sum = 0.0f;
        for (uint32_t k = ns->bandStart[b]; k < ns->bandEnd[b]; ++k)
            sum += NsBinPower_(ns->comfortSpectrum, k);
        float width = (float)(ns->bandEnd[b] - ns->bandStart[b]);
        comfortGains[b] = sqrtf(ns->bandNoise[b] / (sum / width + 1e-6f)) * ns->minimumGain;
    }
    ZelAudioNSInterpolateGains(ns->bandCentre, ns->bands, ns->bandStart[0], ns->half, comfortGains, ns->binGains,
                               NULL);
    ns->binGains[0] = ns->binGains[1] = 0.0f;
    ns->comfortSpectrum[0] = 0.0f;
    ns->comfortSpectrum[ns->fftLength - 1] = 0.0f;
    for (uint32_t k = 1; k < ns->half; ++k)
    {
        ns->comfortSpectrum[2 * k - 1] *= ns->binGains[k];
        ns->comfortSpectrum[2 * k] *= ns->binGains[k];
    }
}

static void NsUpdateNoise_(ZelAudioNS* ns)
{
    ZelBool speech = ZEL_FALSE;
    for (int32_t v : ns->voiceHistory)
        speech = speech || v != 0;
    const float* t = ns->smoothedRing + (size_t)((uint32_t)ns->ringCounter % ZEL_AUDIO_NS_POWER_RING) * (ns->half + 1);
    ZelBool settled = ns->frameCounter >= kNsStartFrames_;
    for (uint32_t b = 0; b < ns->bands; ++b)
    {
        float sum = 0.0f;
        for (uint32_t k = ns->bandStart[b]; k < ns->bandEnd[b]; ++k)
        {
            ns->binNoise[k] = ZelAudioNSTrackNoise(&kNsRule_, ns->binNoise[k], t[k], settled, speech);
            sum += t[k];
        }
        float target = sum / (float)(ns->bandEnd[b] - ns->bandStart[b]);
        ns->bandNoise[b] = ZelAudioNSTrackNoise(&kNsRule_, ns->bandNoise[b], target, settled, speech);
    }
}

static void NsGains_(ZelAudioNS* ns)
{
    float level = ns->level;
    ns->maximumAttenuation = level >= 0.0f && level <= 1.0f ? 22.0f - 12.0f * level : 22.0f;
    float total = 0.0f;
    for (uint32_t b = 0; b < ns->bands; ++b)
    {
        float width = (float)(ns->bandEnd[b] - ns->bandStart[b]);
        float sum = 0.0f;
        for (uint32_t k = ns->bandStart[b]; k < ns->bandEnd[b]; ++k)
            sum += ns->power[k];
        float power = 0.55f * sum / width + 0.45f * ns->bandPower[b];
        ns->bandPower[b] = power > kNsFloor_ ? power : kNsFloor_;
        if (ns->first)
            ns->bandNoise[b] = ns->bandPower[b] > 16.0f ? ns->bandPower[b] : 16.0f;
        total += ns->bandNoise[b] * width;
    }
    ns->first = 0;
    float floorGain = sqrtf(1.0f / total);
    float lowest = ns->minimumGain > floorGain ? ns->minimumGain : floorGain;
    for (uint32_t b = 0; b < ns->bands; ++b)
    {
        float raised = ns->gainScale * powf(ns->bandPower[b] / ns->bandNoise[b], ns->gainExponent);
        float g = (raised > 1.0f ? raised : 1.0f) * lowest;
        ns->bandGains[b] = g < 1.0f ? g : 1.0f;
    }
    float s = 10.0f * log10f(total + 40.0f);
    float m = ns->maximumAttenuation;
    float x = s >= 40.0f ? m - 43.0f : (s >= 25.0f ? m - s : m - 23.0f);
    ns->tracking = 0.9f * ns->tracking + 0.1f * x;
    ns->minimumGain = powf(10.0f, ns->tracking / 20.0f);
    ns->gainScale = powf(10.0f, ns->steepness * ns->tracking / ((39.3333f - ns->steepness) * 20.0f));
    ns->gainExponent = -0.04f * ns->tracking;
    ZelAudioNSInterpolateGains(ns->bandCentre, ns->bands, ns->bandStart[0], ns->half, ns->bandGains, ns->binGains,
                               NULL);
    ns->binGains[0] = ns->binGains[1] = 0.0f;
    float* X = ns->spectrum;
    X[0] = 0.0f;
    X[ns->fftLength - 1] = 0.0f;
    float noiseSum = 0.0f, powerSum = 0.0f;
    for (uint32_t k = 1; k < ns->half; ++k)
    {
        noiseSum += ns->binNoise[k];
        powerSum += NsBinPower_(X, k);
        X[2 * k - 1] *= ns->binGains[k];
        X[2 * k] *= ns->binGains[k];
    }
    float ratio = noiseSum / (powerSum + 1e-6f);
    const float* N = ns->comfortSpectrum;
    for (uint32_t k = 1; k < ns->half; ++k)
    {
        float* re = &X[2 * k - 1];
        float* im = &X[2 * k];
        if (ratio >= 1.0f)
        {
            *re = N[2 * k - 1];
            *im = N[2 * k];
            continue;
        }
        float xx = NsBinPower_(X, k), nn = NsBinPower_(N, k);
        float a = nn > xx ? sqrtf(1.0f - xx / (nn + 1e-9f)) : 0.0f;
        a = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
        *re += a * N[2 * k - 1];
        *im += a * N[2 * k];
    }
    NsUpdateNoise_(ns);
    ns->frameCounter += 1;
}

/* One 10 ms frame of ns->inputCopy into out (int16 scale). */
static void NsFrame_(ZelAudioNS* ns, const float* in, float* out)
{
    const uint32_t frame = ns->frame, n = ns->fftLength;
    memmove(ns->analysis, ns->analysis + frame, frame * sizeof(float));
    memcpy(ns->analysis + frame, in, frame * sizeof(float));
    float peak = 0.0f;
    for (uint32_t i = 0; i < 2 * frame; ++i)
        peak = fabsf(ns->analysis[i]) > peak ? fabsf(ns->analysis[i]) : peak;
    memset(ns->windowedFrame, 0, n * sizeof(float));
    for (uint32_t i = 0; i < ns->windowLength; ++i)
        ns->windowedFrame[i] = ns->window[i] * ns->analysis[i];
    (void)ZelAudioRFFTForwardTransform(&ns->rfft, ns->windowedFrame, n, ns->spectrum);
    ns->power[0] = ns->spectrum[0] * ns->spectrum[0];
    for (uint32_t k = 1; k < ns->half; ++k)
        ns->power[k] = NsBinPower_(ns->spectrum, k);
    ns->power[ns->half] = ns->spectrum[n - 1] * ns->spectrum[n - 1];
    NsSmoothPower_(ns);
    NsComfortNoise_(ns);
    if (truncf(peak) >= 1.0f)
        NsGains_(ns);
    (void)ZelAudioRFFTInverseTransform(&ns->rfft, ns->spectrum, n, ns->outputBuffer);
    for (uint32_t i = 0; i < ns->windowLength; ++i)
        ns->outputBuffer[i] *= ns->window[i];
    for (uint32_t k = 0; k < frame; ++k)
        out[k] = ns->overlapTail[k] + ns->outputBuffer[k];
    memcpy(ns->overlapTail, ns->outputBuffer + frame, frame * sizeof(float));
}

static float NsLimit_(float v)
{
    return v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
}

/* Runs the call's whole frames through NsFrame_, leaving the results in inputCopy. */
static uint32_t NsProcessCopy_(ZelAudioNS* ns, const int32_t* voiceFlags)
{
    uint32_t frames = ns->inputLength / ns->frame;
    for (uint32_t i = 0; i < frames; ++i)
    {
        NsUpdateVoice_(ns, voiceFlags != NULL ? voiceFlags[i] : 0);
        float* frame = ns->inputCopy + (size_t)i * ns->frame;
        NsFrame_(ns, frame, frame);
    }
    return frames * ns->frame;
}

ZelBool ZelAudioNSProcessInt16(ZelAudioNS* ns, const int16_t* input, const int32_t* voiceFlags, int16_t* output)
{
    ZelMutexLock(&ns->lock);
    for (uint32_t i = 0; i < ns->inputLength; ++i)
        ns->inputCopy[i] = (float)input[i];
    uint32_t processed = NsProcessCopy_(ns, voiceFlags);
    for (uint32_t i = 0; i < processed; ++i)
        output[i] = (int16_t)NsLimit_(truncf(ns->inputCopy[i]));
    for (uint32_t i = processed; i < ns->inputLength; ++i)
        output[i] = input[i];
    ZelMutexUnlock(&ns->lock);
    return ZEL_TRUE;
}

ZelBool ZelAudioNSProcessFloat(ZelAudioNS* ns, const float* input, const int32_t* voiceFlags, float* output)
{
    ZelMutexLock(&ns->lock);
    for (uint32_t i = 0; i < ns->inputLength; ++i)
        ns->inputCopy[i] = input[i] * kToInt16_;
    uint32_t processed = NsProcessCopy_(ns, voiceFlags);
    for (uint32_t i = 0; i < processed; ++i)
        output[i] = NsLimit_(ns->inputCopy[i]) * (1.0f / kToInt16_);
    for (uint32_t i = processed; i < ns->inputLength; ++i)
        output[i] = input[i];
    ZelMutexUnlock(&ns->lock);
    return ZEL_TRUE;
}

void ZelAudioNSEnable(ZelAudioNS* ns)
{
    ZelMutexLock(&ns->lock);
    ns->enabled = 1;
    ZelMutexUnlock(&ns->lock);
}

void ZelAudioNSDisable(ZelAudioNS* ns)
{
    ZelMutexLock(&ns->lock);
    ns->enabled = 0;
    ZelMutexUnlock(&ns->lock);
}

ZelBool ZelAudioNSIsEnabled(ZelAudioNS* ns)
{
    if (ns == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&ns->lock);
    ZelBool enabled = ns->enabled ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&ns->lock);
    return enabled;
}

void ZelAudioNSReset(ZelAudioNS* ns)
{
    ZelMutexLock(&ns->lock);
    NsResetLocked_(ns);
    ZelMutexUnlock(&ns->lock);
}

void ZelAudioNSSetNsLevel(ZelAudioNS* ns, float level)
{
    ZelMutexLock(&ns->lock);
    if (level >= 0.0f && level <= 1.0f)
        ns->level = level;
    ZelMutexUnlock(&ns->lock);
    NS_LOG_(ZEL_LOGLEVEL_INFO, "ns level set to: %.2f", (double)level);
}

float ZelAudioNSGetNsLevel(ZelAudioNS* ns)
{
    if (ns == NULL)
        return 0.0f;
    ZelMutexLock(&ns->lock);
    float level = ns->level;
    ZelMutexUnlock(&ns->lock);
    return level;
}
