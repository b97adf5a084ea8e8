#include "audio/ZelAudioAecDelayEstimator.h"

#include <string.h>

static const int32_t kSlots_ = (int32_t)ZEL_AUDIO_AEC_DELAY_SLOTS;
static const int32_t kBins_ = (int32_t)ZEL_AUDIO_AEC_DELAY_BINS;
static const size_t kRingBytes_ = ZEL_AUDIO_AEC_DELAY_SLOTS * ZEL_AUDIO_AEC_DELAY_BINS * 2 * sizeof(float);
static const size_t kPsdBytes_ = ZEL_AUDIO_AEC_DELAY_SLOTS * ZEL_AUDIO_AEC_DELAY_BINS * sizeof(float);
static const float kSmoothing_ = 0.9f;
static const float kCoherent_ = 0.5f;
static const int32_t kNarrowCount_ = 24;
static const int32_t kMaximumCountLimit_ = 19;
static const int32_t kUpperMarginLimit_ = 10;
static const int32_t kLowerMarginLimit_ = 7;
static const int32_t kBlocksPerColumn_ = 12;

ZelAudioAecDelayEstimator* ZelAudioAecDelayEstimatorConstruct(ZelAudioAecDelayEstimator* est,
                                                              ZelAllocator* allocator)
{
    memset(static_cast<void*>(est), 0, sizeof(*est));
    est->allocator = allocator;
    est->farRing = static_cast<float*>(ZelAllocatorAllocate(allocator, kRingBytes_));
    est->farPsdRing = static_cast<float*>(ZelAllocatorAllocate(allocator, kPsdBytes_));
    est->crossSpectra = static_cast<float*>(ZelAllocatorAllocate(allocator, kRingBytes_));
    if (est->farRing == NULL || est->farPsdRing == NULL || est->crossSpectra == NULL)
    {
        ZelAudioAecDelayEstimatorDestruct(est);
        return NULL;
    }
    ZelAudioAecDelayEstimatorReset(est);
    return est;
}

void ZelAudioAecDelayEstimatorDestruct(ZelAudioAecDelayEstimator* est)
{
    if (est->farRing != NULL)
        ZelAllocatorDeallocate(est->allocator, est->farRing, kRingBytes_);
    if (est->farPsdRing != NULL)
        ZelAllocatorDeallocate(est->allocator, est->farPsdRing, kPsdBytes_);
    if (est->crossSpectra != NULL)
        ZelAllocatorDeallocate(est->allocator, est->crossSpectra, kRingBytes_);
    memset(static_cast<void*>(est), 0, sizeof(*est));
}

void ZelAudioAecDelayEstimatorReset(ZelAudioAecDelayEstimator* est)
{
    memset(est->farRing, 0, kRingBytes_);
    memset(est->farPsdRing, 0, kPsdBytes_);
    memset(est->crossSpectra, 0, kRingBytes_);
    memset(est->nearPsd, 0, sizeof(est->nearPsd));
    memset(est->coherence, 0, sizeof(est->coherence));
    memset(est->counts, 0, sizeof(est->counts));
    est->searchStart = 0;
    est->searchEnd = kSlots_;
    est->column = 0;
    est->blockCounter = 0;
    est->position = 0;
    est->delay = 13;
    est->countAtDelay = 0;
    est->skew = 0;
    est->step = 0;
    est->maximumCount = 1;
    est->upperMargin = 1;
    est->lowerMargin = 0;
}

void ZelAudioAecDelayEstimatorSetRange(ZelAudioAecDelayEstimator* est, int32_t start, int32_t end)
{
    if (start < 0 || start >= end || end > kSlots_)
        return;
    est->searchStart = start;
    est->searchEnd = end;
}

static int32_t Slot_(const ZelAudioAecDelayEstimator* est, int32_t k)
{
    return (est->position + k) % kSlots_;
}

/* Coherent bins between the near end and the far end k blocks ago; stored in the current column. */
static int32_t Count_(ZelAudioAecDelayEstimator* est, int32_t k)
{
    const float* cross = est->crossSpectra + (size_t)k * kBins_ * 2;
    const float* farPsd = est->farPsdRing + (size_t)Slot_(est, k) * kBins_;
    int32_t count = 0;
    for (uint32_t j = 0; j < ZEL_AUDIO_AEC_DELAY_BINS; ++j, cross += 2)
    {
        float re = cross[0];
        float im = cross[1];
        float coherence = (re * re + im * im) / (farPsd[j] * est->nearPsd[j] + 1e-10f);
        est->coherence[j] = coherence;
        if (coherence > kCoherent_)
            ++count;
    }
    est->counts[k][est->column] = count;
    return count;
}

static int32_t Move_(ZelAudioAecDelayEstimator* est, int32_t from, int32_t to)
{
    int32_t move = to - from;
    if (move == -1)
        est->step = est->step > -3 ? est->step - 1 : -3;
    else if (move == 1)
        est->step = est->step < 3 ? est->step + 1 : 3;
    else
        est->step = 0;
    if (est->step == -3 || est->step == 3)
    {
        est->skew += est->step > 0 ? 1 : -1;
        est->skew = est->skew < -4 ? -4 : (est->skew > 4 ? 4 : est->skew);
        est->step = 0;
    }
    int32_t end = est->searchEnd;
    if (est->skew < -1 && to < end / 3)
    {
        est->skew = -1;
        return end / 2;
    }
    if (est->skew > 1 && to > 2 * end / 3)
    {
        est->skew = 1;
        return -end / 2;
    }
    if (to > end - 5)
        return -end / 2;
    return to > 4 ? 0 : end / 2;
}

/* Moves the delay to the best candidate when its lead holds in every recent column. */
static int32_t Decide_(ZelAudioAecDelayEstimator* est, int32_t best, int32_t bestCount)
{
    int32_t u = est->delay;
    if (bestCount < est->maximumCount)
        return 0;
    est->maximumCount = bestCount > est->maximumCount ? bestCount : est->maximumCount;
    est->maximumCount = est->maximumCount < kMaximumCountLimit_ ? est->maximumCount : kMaximumCountLimit_;
    if (best == u)
        return 0;
    if (u < est->searchStart || u >= est->searchEnd)
    {
        est->delay = best;
        return 0;
    }
    int32_t highest = 0;
    int32_t lowest = 36;
    for (uint32_t i = 0; i < ZEL_AUDIO_AEC_DELAY_COLUMNS; ++i)
    {
        int32_t diff = est->counts[best][i] - est->counts[u][i];
        highest = diff > highest ? diff : highest;
        lowest = diff < lowest ? diff : lowest;
    }
    est->upperMargin = highest > est->upperMargin ? highest : est->upperMargin;
    est->upperMargin = est->upperMargin < kUpperMarginLimit_ ? est->upperMargin : kUpperMarginLimit_;
    est->lowerMargin = lowest > est->lowerMargin ? lowest : est->lowerMargin;
    est->lowerMargin = est->lowerMargin < kLowerMarginLimit_ ? est->lowerMargin : kLowerMarginLimit_;
    if (highest < est->upperMargin || lowest < est->lowerMargin)
        return 0;
    est->delay = best;
    return Move_(est, u, best);
}

int32_t ZelAudioAecDelayEstimatorInsert(ZelAudioAecDelayEstimator* est, const float* near, const float* far,
                                        uint32_t imaginaryOffset, ZelBool voiced)
{
    const int32_t c = est->position;
    float* farNow = est->farRing + (size_t)c * kBins_ * 2;
    float* farPsdNow = est->farPsdRing + (size_t)c * kBins_;
    const float* farPsdPrevious = est->farPsdRing + (size_t)Slot_(est, 1) * kBins_;
    for (int32_t j = 0; j < kBins_; ++j)
    {
        uint32_t bin = ZEL_AUDIO_AEC_DELAY_FIRST_BIN + (uint32_t)j;
        float fr = far[bin], fi = far[imaginaryOffset + bin];
        float nr = near[bin], ni = near[imaginaryOffset + bin];
        float farPower = fr * fr + fi * fi;
        float nearPower = nr * nr + ni * ni;
        farPsdNow[j] = kSmoothing_ * farPsdPrevious[j] + (1.0f - kSmoothing_) * (farPower > 0.1f ? farPower : 0.1f);
        est->nearPsd[j] = kSmoothing_ * est->nearPsd[j] + (1.0f - kSmoothing_) * (nearPower > 0.1f ? nearPower : 0.1f);
        farNow[2 * j] = fr;
        farNow[2 * j + 1] = fi;
    }
    /* Unsigned counters and pointers that walk the bins: under the sanitizers every signed index
       and every indexed access of this loop, run for 130 candidates every 4 ms, is checked. */
    const float* nearRe = near + ZEL_AUDIO_AEC_DELAY_FIRST_BIN;
    const float* nearIm = near + imaginaryOffset + ZEL_AUDIO_AEC_DELAY_FIRST_BIN;
    for (int32_t k = est->searchStart; k < est->searchEnd; ++k)
    {
        est->counts[k][est->column] = 0;
        const float* f = est->farRing + (size_t)Slot_(est, k) * kBins_ * 2;
        float* cross = est->crossSpectra + (size_t)k * kBins_ * 2;
        for (uint32_t j = 0; j < ZEL_AUDIO_AEC_DELAY_BINS; ++j, f += 2, cross += 2)
        {
            float nr = nearRe[j], ni = nearIm[j];
            /* F * conj(D) */
            float re = f[0] * nr + f[1] * ni;
            float im = f[1] * nr - f[0] * ni;
            cross[0] = kSmoothing_ * cross[0] + (1.0f - kSmoothing_) * re;
            cross[1] = kSmoothing_ * cross[1] + (1.0f - kSmoothing_) * im;
        }
    }
    int32_t result = 0;
    if (voiced)
    {
        int32_t u = est->delay;
        int32_t best = u;
        int32_t bestCount = Count_(est, u);
        int32_t from = est->searchStart;
        int32_t to = est->searchEnd;
        if (bestCount > kNarrowCount_)
        {
            from = u - 5 > 0 ? u - 5 : 0;
            to = u + 5 < kSlots_ - 1 ? u + 5 : kSlots_ - 1;
        }
        for (int32_t k = from; k < to; ++k)
        {
            if (k == u)
                continue;
            int32_t count = Count_(est, k);
            if (count > bestCount)
            {
                best = k;
                bestCount = count;
            }
        }
        result = Decide_(est, best, bestCount);
        if (est->delay >= est->searchStart && est->delay < est->searchEnd)
            est->countAtDelay = est->counts[est->delay][est->column];
    }
    if (++est->blockCounter >= kBlocksPerColumn_)
    {
        est->blockCounter = 0;
        est->column = (est->column + 1) % (int32_t)ZEL_AUDIO_AEC_DELAY_COLUMNS;
    }
    est->position = est->position == 0 ? kSlots_ - 1 : est->position - 1;
    return result;
}
