#include "audio/ZelAudioBackgroundNoiseTracker.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <float.h>
#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioBgnTrackerLogCategory, __VA_ARGS__)

static const uint32_t kBiasWindows_[] = {1, 2, 5, 8, 10, 15, 20, 30, 40, 60, 80, 120, 140, 160, 180, 220, 260, 300};
static const float kBiasValues_[] = {0.0f,  0.26f, 0.48f, 0.58f, 0.61f, 0.668f, 0.705f, 0.762f, 0.8f,
                                     0.841f, 0.865f, 0.89f, 0.9f,  0.91f, 0.92f,  0.93f,  0.935f, 0.94f};

static float Bias_(uint32_t d)
{
    for (size_t i = 0; i < sizeof(kBiasWindows_) / sizeof(kBiasWindows_[0]); ++i)
        if (kBiasWindows_[i] >= d)
            return kBiasValues_[i];
    return 0.94f;
}

ZelAudioBackgroundNoiseTracker* ZelAudioBackgroundNoiseTrackerConstruct(ZelAudioBackgroundNoiseTracker* tracker,
                                                                        uint32_t samplingRate, uint32_t windowSeconds,
                                                                        uint32_t hopMs, uint32_t bins,
                                                                        ZelAllocator* allocator)
{
    memset(static_cast<void*>(tracker), 0, sizeof(*tracker));
    tracker->samplingRate = samplingRate;
    tracker->windowSeconds = windowSeconds;
    tracker->hopMs = hopMs;
    tracker->bins = bins;
    tracker->allocator = allocator;
    if (hopMs == 0 || bins == 0 || windowSeconds == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "background noise object can't work with window %u s, hop %u ms and %u bins.",
             windowSeconds, hopMs, bins);
        memset(static_cast<void*>(tracker), 0, sizeof(*tracker));
        return NULL;
    }
    double frames = windowSeconds * 1000.0;
    tracker->subwindows = 20;
    double subwindow = frames / (hopMs * 20.0);
    tracker->subwindowLength = (uint32_t)floor(subwindow + 0.5);
    /* Short subwindows are judged before rounding: 3.75 frames already makes 4 and fewer subwindows. */
    if (subwindow < 4.0)
    {
        tracker->subwindowLength = 4;
        double u = ceil(frames / (hopMs * 4.0) - 0.5);
        tracker->subwindows = u < 1.0 ? 1u : (uint32_t)u;
    }
    tracker->windowLength = tracker->subwindows * tracker->subwindowLength;
    tracker->storeSize = tracker->subwindows * bins;
    if (!ZelAudioBackgroundNoiseTrackerAllocateMemory(tracker))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "background noise object can't allocate the memory it needs.");
        ZelAudioBackgroundNoiseTrackerDestruct(tracker);
        return NULL;
    }
    ZelAudioBackgroundNoiseTrackerInitialize(tracker);
    return tracker;
}

template <typename T>
static void Release_(ZelAllocator* allocator, T** values, uint32_t n)
{
    if (*values != NULL)
        ZelAllocatorDeallocate(allocator, *values, (size_t)n * sizeof(T));
    *values = NULL;
}

template <typename T>
static ZelBool Acquire_(ZelAllocator* allocator, T** values, uint32_t n)
{
    *values = static_cast<T*>(ZelAllocatorAllocate(allocator, (size_t)n * sizeof(T)));
    if (*values == NULL)
        return ZEL_FALSE;
    memset(*values, 0, (size_t)n * sizeof(T));
    return ZEL_TRUE;
}


ZelBool ZelAudioBackgroundNoiseTrackerAllocateMemory(ZelAudioBackgroundNoiseTracker* tracker)
{
    ZelAllocator* a = tracker->allocator;
    uint32_t n = tracker->bins;
    float** floats[] = {&tracker->y,         &tracker->p,      &tracker->s2n,    &tracker->pBar,
                        &tracker->pBar2,     &tracker->actMin, &tracker->actMinSub, &tracker->pMinU,
                        &tracker->alpha,     &tracker->bMin,   &tracker->bMinSub, &tracker->qInverse};
    ZelBool ok = ZEL_TRUE;
    for (float** f : floats)
        ok = ok && Acquire_(a, f, n);
    ok = ok && Acquire_(a, &tracker->kMod, n) && Acquire_(a, &tracker->minFlag, n) && Acquire_(a, &tracker->mask, n);
    ok = ok && Acquire_(a, &tracker->store, tracker->storeSize);
    ok = ok && Acquire_(a, &tracker->pUint64, n) && Acquire_(a, &tracker->s2nUint64, n);
    if (!ok)
        LOG_(ZEL_LOGLEVEL_ERROR, "can't allocate memory.");
    return ok;
}

void ZelAudioBackgroundNoiseTrackerDestruct(ZelAudioBackgroundNoiseTracker* tracker)
{
    ZelAllocator* a = tracker->allocator;
    uint32_t n = tracker->bins;
    float** floats[] = {&tracker->y,         &tracker->p,      &tracker->s2n,    &tracker->pBar,
                        &tracker->pBar2,     &tracker->actMin, &tracker->actMinSub, &tracker->pMinU,
                        &tracker->alpha,     &tracker->bMin,   &tracker->bMinSub, &tracker->qInverse};
    for (float** f : floats)
        Release_(a, f, n);
    Release_(a, &tracker->kMod, n);
    Release_(a, &tracker->minFlag, n);
    Release_(a, &tracker->mask, n);
    Release_(a, &tracker->store, tracker->storeSize);
    Release_(a, &tracker->pUint64, n);
    Release_(a, &tracker->s2nUint64, n);
    memset(static_cast<void*>(tracker), 0, sizeof(*tracker));
}

static void Fill_(float* values, uint32_t n, float value)
{
    for (uint32_t i = 0; i < n; ++i)
        values[i] = value;
}

void ZelAudioBackgroundNoiseTrackerInitialize(ZelAudioBackgroundNoiseTracker* tracker)
{
    uint32_t n = tracker->bins;
    tracker->frameCount = 0;
    tracker->biasD = Bias_(tracker->windowLength);
    tracker->biasV = Bias_(tracker->subwindowLength);
    tracker->alphaC = 1.0f;
    tracker->biasTermD = (float)(tracker->windowLength - 1) * 2.0f * (1.0f - tracker->biasD);
    tracker->biasTermV = (float)(tracker->subwindowLength - 1) * 2.0f * (1.0f - tracker->biasV);
    tracker->twoBiasD = -2.0f * tracker->biasD;
    tracker->twoBiasV = -2.0f * tracker->biasV;
    tracker->floorExponent = (float)tracker->hopMs / 64.0f;
    Fill_(tracker->pBar, n, 0.0f);
    Fill_(tracker->pBar2, n, 0.0f);
    Fill_(tracker->pMinU, n, 0.0f);
    memset(tracker->kMod, 0, n);
    memset(tracker->minFlag, 0, n);
    Fill_(tracker->actMin, n, FLT_MAX);
    Fill_(tracker->actMinSub, n, FLT_MAX);
    Fill_(tracker->store, tracker->storeSize, FLT_MAX);
    tracker->rowIndex = 0;
    tracker->subwindowCounter = tracker->subwindowLength;
}

static void EndSubwindow_(ZelAudioBackgroundNoiseTracker* t)
{
    uint32_t n = t->bins;
    float* row = t->store + t->rowIndex;
    for (uint32_t k = 0; k < n; ++k)
    {
        if (t->kMod[k])
            t->minFlag[k] = 0;
        row[k] = t->actMin[k];
    }
    /* Rows not yet written hold the largest float and so never win. */
    for (uint32_t k = 0; k < n; ++k)
    {
        float m = t->store[k];
        for (uint32_t u = 1; u < t->subwindows; ++u)
            m = fminf(m, t->store[(size_t)u * n + k]);
        t->pMinU[k] = m;
    }
    float q = t->meanQInverse;
    t->noiseSlopeLimit = q < 0.03f ? 8.0f : q < 0.05f ? 4.0f : q < 0.06f ? 2.0f : 1.0f;
    for (uint32_t k = 0; k < n; ++k)
    {
        t->mask[k] = t->minFlag[k] && t->actMinSub[k] < t->noiseSlopeLimit * t->pMinU[k] &&
                     t->actMinSub[k] > t->pMinU[k];
        if (t->mask[k])
            row[k] = t->actMinSub[k];
    }
    memset(t->minFlag, 0, n);
    t->rowIndex += n;
    if (t->rowIndex >= t->storeSize)
        t->rowIndex = 0;
    t->subwindowCounter = 1;
    Fill_(t->actMin, n, FLT_MAX);
    Fill_(t->actMinSub, n, FLT_MAX);
}

static void Update_(ZelAudioBackgroundNoiseTracker* t)
{
    uint32_t n = t->bins;
    if (t->frameCount == 0)
    {
        for (uint32_t k = 0; k < n; ++k)
        {
            t->s2n[k] = t->p[k] = t->pBar[k] = t->y[k];
            t->pBar2[k] = t->y[k] * t->y[k];
        }
        t->frameCount = 1;
        return;
    }
    ++t->frameCount;
    float sumY = 0.0f, sumP = 0.0f, sumS2n = 0.0f;
    for (uint32_t k = 0; k < n; ++k)
    {
        sumY += t->y[k];
        sumP += t->p[k];
        sumS2n += t->s2n[k];
    }
    t->sumY = sumY;
    t->sumP = sumP;
    t->sumS2n = sumS2n;
    t->ratio = sumP / sumS2n;
    float r = sumP / sumY - 1.0f;
    float alphaCTilde = 1.0f / (1.0f + r * r);
    t->alphaC = 0.7f * t->alphaC + 0.3f * fmaxf(alphaCTilde, 0.7f);
    float alphaMin = fminf(0.3f, powf(t->ratio, t->floorExponent));
    float sumQ = 0.0f;
    for (uint32_t k = 0; k < n; ++k)
    {
        float e = t->p[k] / t->s2n[k] - 1.0f;
        float alpha = fmaxf(0.96f * t->alphaC / (1.0f + e * e), alphaMin);
        t->alpha[k] = alpha;
        float p = alpha * t->p[k] + (1.0f - alpha) * t->y[k];
        t->p[k] = p;
        float beta = fminf(alpha * alpha, 0.8f);
        t->pBar[k] = beta * t->pBar[k] + (1.0f - beta) * p;
        t->pBar2[k] = beta * t->pBar2[k] + (1.0f - beta) * p * p;
        float var = t->pBar2[k] - t->pBar[k] * t->pBar[k];
        float q = var / (2.0f * t->s2n[k] * t->s2n[k]);
        /* The upper limit sits below the lower one, so every bin ends at the lower one. */
        q = fminf(q, 0.05f);
        q = fmaxf(q, 0.0714f);
        t->qInverse[k] = q;
        sumQ += q;
    }
    t->meanQInverse = sumQ / (float)n;
    t->bc = 1.0f + 2.12f * sqrtf(t->meanQInverse);
    for (uint32_t k = 0; k < n; ++k)
    {
        float inverse = 1.0f / t->qInverse[k];
        t->bMin[k] = 1.0f + t->biasTermD / (inverse + t->twoBiasD);
        t->bMinSub[k] = 1.0f + t->biasTermV / (inverse + t->twoBiasV);
        float candidate = t->p[k] * t->bMin[k] * t->bc;
        t->kMod[k] = candidate < t->actMin[k];
        if (t->kMod[k])
        {
            t->actMin[k] = candidate;
            t->actMinSub[k] = t->p[k] * t->bMinSub[k] * t->bc;
        }
    }
    if (t->subwindowCounter == t->subwindowLength)
    {
        EndSubwindow_(t);
        return;
    }
    for (uint32_t k = 0; k < n; ++k)
    {
        if (t->subwindowCounter > 1 && t->kMod[k])
            t->minFlag[k] = 1;
        t->s2n[k] = fminf(t->actMinSub[k], t->pMinU[k]);
        t->pMinU[k] = t->s2n[k];
    }
    ++t->subwindowCounter;
}

ZelAudioBackgroundNoiseTracker* ZelAudioBackgroundNoiseTrackerInsertDataFloat32(
    ZelAudioBackgroundNoiseTracker* tracker, float* power, uint32_t n)
{
    if (n != tracker->bins)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input length is not correct.");
        return NULL;
    }
    for (uint32_t k = 0; k < n; ++k)
    {
        power[k] += 1e-9f;
        tracker->y[k] = power[k];
    }
    Update_(tracker);
    return tracker;
}

ZelAudioBackgroundNoiseTracker* ZelAudioBackgroundNoiseTrackerInsertDataUint64(
    ZelAudioBackgroundNoiseTracker* tracker, uint64_t* power, uint32_t n)
{
    if (n != tracker->bins)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input length is not correct.");
        return NULL;
    }
    for (uint32_t k = 0; k < n; ++k)
    {
        power[k] += 1;
        tracker->y[k] = (float)power[k];
    }
    Update_(tracker);
    return tracker;
}

const float* ZelAudioBackgroundNoiseTrackerGetP(const ZelAudioBackgroundNoiseTracker* tracker)
{
    return tracker->p;
}

const float* ZelAudioBackgroundNoiseTrackerGets2n(const ZelAudioBackgroundNoiseTracker* tracker)
{
    return tracker->s2n;
}

static const uint64_t* ToUint64_(const float* in, uint64_t* out, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k)
        out[k] = in[k] <= 0.0f ? 0 : in[k] >= 1.8446744e19f ? UINT64_MAX : (uint64_t)in[k];
    return out;
}

const uint64_t* ZelAudioBackgroundNoiseTrackerGetPUint64(ZelAudioBackgroundNoiseTracker* tracker)
{
    return ToUint64_(tracker->p, tracker->pUint64, tracker->bins);
}

const uint64_t* ZelAudioBackgroundNoiseTrackerGets2nUint64(ZelAudioBackgroundNoiseTracker* tracker)
{
    return ToUint64_(tracker->s2n, tracker->s2nUint64, tracker->bins);
}
