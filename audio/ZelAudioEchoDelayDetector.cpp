/*
 * Estimates how many segments the playback signal takes to return in the capture signal. Each
 * inserted pair of spectra is reduced to one bit per bin, set where power stands out from noise,
 * and stored in two rings that advance together. A running score per candidate delay sums how well
 * capture patterns matched playback patterns that many segments older. The delay moves only while
 * playback is active enough, by a jump to the best score or a small step nearby. Missing playback
 * counts as drift; enough of it empties the histories but keeps the delay. A separate accumulator
 * sums neighbouring power bins into wide ones.
 */
#include "audio/ZelAudioEchoDelayDetector.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <bit>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioEchoDelayDetectorLogCategory, __VA_ARGS__)
/* The drift messages belong to the voice processing that feeds the detector. */
#define VP_LOG_(level, ...) ZEL_LOG(level, gZelAudioVoiceProcessingLogCategory, __VA_ARGS__)

// A pattern is one 32-bit word with a bit per bin, which sets this limit.
static const uint32_t kMaxBins_ = 32;
static const uint32_t kDecayBits_ = 0x3F7FFFEFu;
static const float kPeakDecay_ = 0.9999f;
// Compared with the number of playback bits set over the whole window. With 32 bins it takes at
// least 32 fully set patterns (1024 bits) to pass it, so fewer bins need a longer stretch of
// active playback.
static const float kStartingPeak_ = 1000.0f;
static const uint32_t kLargeDrift_ = 8;
static const uint32_t kLocalReach_ = 3;

ZelAudioPowerAccumulator* ZelAudioPowerAccumulatorConstruct(ZelAudioPowerAccumulator* acc, uint32_t reserved,
                                                            uint32_t numberOfBins, uint32_t binLength,
                                                            ZelAllocator* allocator)
{
    (void)reserved;
    memset(static_cast<void*>(acc), 0, sizeof(*acc));
    acc->numberOfBins = numberOfBins;
    acc->binLength = binLength;
    acc->firstInputBin = 1;
    acc->allocator = allocator;
    // At least one float is requested even for zero bins, so that a null result means failure; the
    // destructor has to repeat the same size.
    acc->bins = static_cast<float*>(ZelAllocatorAllocate(allocator, (numberOfBins ? numberOfBins : 1) * sizeof(float)));
    if (acc->bins == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem with memory allocation.\n");
        return NULL;
    }
    memset(acc->bins, 0, (numberOfBins ? numberOfBins : 1) * sizeof(float));
    return acc;
}

void ZelAudioPowerAccumulatorDestruct(ZelAudioPowerAccumulator* acc)
{
    if (acc->bins != NULL)
        ZelAllocatorDeallocate(acc->allocator, acc->bins, (acc->numberOfBins ? acc->numberOfBins : 1) * sizeof(float));
    memset(static_cast<void*>(acc), 0, sizeof(*acc));
}

const float* ZelAudioPowerAccumulatorCalculateBins(ZelAudioPowerAccumulator* acc, const float* power, uint32_t length)
{
    /* The first input bin is skipped, so it has to be counted too. */
    if ((uint64_t)acc->numberOfBins * acc->binLength + acc->firstInputBin > length)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input power array not sufficiently long enough.\n");
        return NULL;
    }
    const float* in = power + acc->firstInputBin;
    for (uint32_t i = 0; i < acc->numberOfBins; ++i)
    {
        float sum = 0.0f;
        for (uint32_t j = 0; j < acc->binLength; ++j)
            sum += in[i * acc->binLength + j];
        acc->bins[i] = sum;
    }
    return acc->bins;
}

static size_t SimilarityBytes_(const ZelAudioEchoDelayDetector* edd)
{
    // Allocation, clearing and release all take the size from here. The cast comes first so that
    // the product is formed in size_t.
    return (size_t)edd->candidates * edd->historyLength * sizeof(float);
}

// Also cleans up after a construction that stopped halfway: the constructor zeroes the struct
// first, so whatever was not reached is still null and is skipped. The lengths must still hold
// their construction values, because the deallocations need the sizes.
static void Release_(ZelAudioEchoDelayDetector* edd)
{
    ZelAllocator* a = edd->allocator;
    if (edd->capturePatterns != NULL)
        ZelAllocatorDeallocate(a, edd->capturePatterns, edd->historyLength * sizeof(uint32_t));
    if (edd->playbackPatterns != NULL)
        ZelAllocatorDeallocate(a, edd->playbackPatterns, edd->playbackHistoryLength * sizeof(uint32_t));
    if (edd->scores != NULL)
        ZelAllocatorDeallocate(a, edd->scores, edd->candidates * sizeof(float));
    if (edd->similarity != NULL)
        ZelAllocatorDeallocate(a, edd->similarity, SimilarityBytes_(edd));
    if (edd->captureActivity.values != NULL)
        ZelAudioMovingWindowDestruct(&edd->captureActivity);
    if (edd->playbackActivity.values != NULL)
        ZelAudioMovingWindowDestruct(&edd->playbackActivity);
    edd->capturePatterns = NULL;
    edd->playbackPatterns = NULL;
    edd->scores = NULL;
    edd->similarity = NULL;
}

ZelAudioEchoDelayDetector* ZelAudioEchoDelayDetectorConstruct(ZelAudioEchoDelayDetector* edd, uint32_t historyLength,
                                                              uint32_t candidates, uint32_t numberOfBins,
                                                              ZelAllocator* allocator)
{
    memset(static_cast<void*>(edd), 0, sizeof(*edd));
    if (numberOfBins > kMaxBins_)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "max num bins can be 32.\n");
        return NULL;
    }
    if (historyLength == 0 || candidates == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "history of %u segments and %u candidates: both must be positive.\n", historyLength,
             candidates);
        return NULL;
    }
    edd->historyLength = historyLength;
    // Must be at least the number of candidates, since scoring looks up to candidates - 1 segments
    // back in this ring.
    edd->playbackHistoryLength = historyLength + candidates;
    edd->candidates = candidates;
    edd->numberOfBins = numberOfBins;
    edd->allocator = allocator;
    // The bits are reinterpreted as a float just below 1, so currentScore fades very slowly from
    // segment to segment.
    edd->decay = std::bit_cast<float>(kDecayBits_);
    edd->capturePatterns = static_cast<uint32_t*>(ZelAllocatorAllocate(allocator, historyLength * sizeof(uint32_t)));
    edd->playbackPatterns =
        static_cast<uint32_t*>(ZelAllocatorAllocate(allocator, edd->playbackHistoryLength * sizeof(uint32_t)));
    edd->scores = static_cast<float*>(ZelAllocatorAllocate(allocator, candidates * sizeof(float)));
    edd->similarity = static_cast<float*>(ZelAllocatorAllocate(allocator, SimilarityBytes_(edd)));
    // The chain stops at the first failure, which leaves the remaining windows zeroed for Release_
    // to skip.
    ZelBool built = edd->capturePatterns != NULL && edd->playbackPatterns != NULL && edd->scores != NULL &&
                    edd->similarity != NULL &&
                    ZelAudioMovingWindowConstruct(&edd->captureActivity, historyLength, allocator) != NULL &&
                    ZelAudioMovingWindowConstruct(&edd->playbackActivity, edd->playbackHistoryLength, allocator) != NULL;
    if (!built)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problems allocating memory.\n");
        LOG_(ZEL_LOGLEVEL_ERROR, "can't allocate memory for time delay detector.\n");
        Release_(edd);
        return NULL;
    }
    if (!ZelAudioEchoDelayDetectorReset(edd))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "can't reset time delay detector.\n");
        Release_(edd);
        return NULL;
    }
    return edd;
}

void ZelAudioEchoDelayDetectorDestruct(ZelAudioEchoDelayDetector* edd)
{
    Release_(edd);
    memset(static_cast<void*>(edd), 0, sizeof(*edd));
}

ZelBool ZelAudioEchoDelayDetectorReset(ZelAudioEchoDelayDetector* edd)
{
    memset(edd->capturePatterns, 0, edd->historyLength * sizeof(uint32_t));
    /* All bits set: before any playback every candidate scores alike, and the first, delay 0, wins. */
    memset(edd->playbackPatterns, 0xFF, edd->playbackHistoryLength * sizeof(uint32_t));
    edd->capturePosition = 0;
    edd->playbackPosition = 0;
    ZelAudioMovingWindowReset(&edd->captureActivity);
    ZelAudioMovingWindowReset(&edd->playbackActivity);
    // Scores and similarity have to be cleared together: each score is the running sum of its
    // similarity row, and clearing only one would leave a lasting offset.
    memset(edd->scores, 0, edd->candidates * sizeof(float));
    memset(edd->similarity, 0, SimilarityBytes_(edd));
    edd->column = 0;
    edd->captureActivitySum = 0;
    edd->playbackActivitySum = 0;
    edd->previousPlaybackActivitySum = 0;
    edd->activityPeak = 0.0f;
    edd->currentScore = 0.0f;
    edd->bestScore = 0.0f;
    edd->delay = 0;
    edd->capturePresent = 0;
    edd->playbackPresent = 0;
    edd->drifting = 0;
    edd->driftLength = 0;
    edd->totalDrift = 0;
    edd->starting = 1;
    return ZEL_TRUE;
}

ZelBool ZelAudioEchoDelayDetectorSoftReset(ZelAudioEchoDelayDetector* edd)
{
    // These values are saved first because the full reset clears them. The reset also sets
    // starting again, so until the activity peak passes its starting limit a new best delay is
    // accepted without the usual margin.
    uint32_t delay = edd->delay;
    float peak = edd->activityPeak;
    float current = edd->currentScore;
    float best = edd->bestScore;
    if (!ZelAudioEchoDelayDetectorReset(edd))
        return ZEL_FALSE;
    edd->delay = delay;
    edd->activityPeak = 0.2f * peak;
    edd->currentScore = 0.2f * current;
    edd->bestScore = 0.2f * best;
    return ZEL_TRUE;
}

static uint32_t Pattern_(const float* power, const float* noise, uint32_t bins, float factor)
{
    uint32_t pattern = 0;
    // The comparison is strict, so a bin with no power and no noise stays clear. With factor 4 and
    // noise 2, a power of 8 leaves the bit clear and 9 sets it.
    for (uint32_t i = 0; i < bins; ++i)
        if (power[i] > factor * noise[i])
            pattern |= 1u << i;
    return pattern;
}

static void UpdateScores_(ZelAudioEchoDelayDetector* edd)
{
    // Inverting the patterns below also sets the bits above numberOfBins, and the mask removes
    // them. All 32 bins are handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = edd->numberOfBins == kMaxBins_ ? 0xFFFFFFFFu : (1u << edd->numberOfBins) - 1u;
    const uint32_t capture = edd->capturePatterns[edd->capturePosition];
    const uint32_t length = edd->playbackHistoryLength;
    for (uint32_t c = 0; c < edd->candidates; ++c)
    {
        // Adding length before subtracting keeps the unsigned index from wrapping: at position 2
        // of 10, candidate 5 reads entry 7.
        uint32_t playback = edd->playbackPatterns[(edd->playbackPosition + length - c) % length];
        // A bin active in both patterns counts 16, one quiet in both counts 1, and one active in
        // only one counts nothing. With 4 bins, capture 0110 and playback 0100 give 16 * 1 + 2 =
        // 18.
        float similarity = (float)(16 * std::popcount(capture & playback) + std::popcount(~capture & ~playback & mask));
        // The slot still holds the similarity from historyLength segments ago. Replacing it in the
        // score keeps the row sum current without adding up the row again.
        float* slot = &edd->similarity[(size_t)c * edd->historyLength + edd->column];
        edd->scores[c] += similarity - *slot;
        *slot = similarity;
    }
    edd->column = (edd->column + 1) % edd->historyLength;
}

// Both ends are inclusive and first must not exceed last. On a tie the smallest index, the
// shortest delay, wins.
static void FirstMaximum_(const float* scores, uint32_t first, uint32_t last, float* best, uint32_t* index)
{
    *best = scores[first];
    *index = first;
    for (uint32_t c = first + 1; c <= last; ++c)
        if (scores[c] > *best)
        {
            *best = scores[c];
            *index = c;
        }
}

ZelBool ZelAudioEchoDelayDetectorInsertBins(ZelAudioEchoDelayDetector* edd, const float* capturePower,
                                            const float* captureNoise, const float* playbackPower,
                                            const float* playbackNoise, uint32_t numberOfBins)
{
    // Checked before anything is stored, so a rejected call leaves rings, scores and delay as they
    // were.
    if (numberOfBins != edd->numberOfBins)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "wrong number of input bins.\n");
        return ZEL_FALSE;
    }
    edd->capturePresent = 1;
    edd->playbackPresent = playbackPower != NULL && playbackNoise != NULL;
    // Playback has to stand out four times as far from its noise as capture does. A missing
    // playback segment enters as an empty pattern, so both rings still advance in step and a
    // distance of c entries remains c segments.
    uint32_t capture = Pattern_(capturePower, captureNoise, numberOfBins, 4.0f);
    uint32_t playback = edd->playbackPresent ? Pattern_(playbackPower, playbackNoise, numberOfBins, 16.0f) : 0;

    edd->capturePosition = (edd->capturePosition + 1) % edd->historyLength;
    edd->capturePatterns[edd->capturePosition] = capture;
    edd->playbackPosition = (edd->playbackPosition + 1) % edd->playbackHistoryLength;
    edd->playbackPatterns[edd->playbackPosition] = playback;
    float leaving;
    ZelAudioMovingWindowInsert(&edd->captureActivity, (float)std::popcount(capture), &leaving);
    ZelAudioMovingWindowInsert(&edd->playbackActivity, (float)std::popcount(playback), &leaving);
    edd->previousPlaybackActivitySum = edd->playbackActivitySum;
    edd->captureActivitySum = (int32_t)ZelAudioMovingWindowGetSum(&edd->captureActivity);
    edd->playbackActivitySum = (int32_t)ZelAudioMovingWindowGetSum(&edd->playbackActivity);

    UpdateScores_(edd);

    // The scores already include this segment, but without playback the delay is left alone and
    // only the drift is counted.
    if (!edd->playbackPresent)
    {
        edd->driftLength += 1;
        if (!edd->drifting)
        {
            VP_LOG_(ZEL_LOGLEVEL_WARNING, "drift started.");
            edd->drifting = 1;
        }
        return ZEL_TRUE;
    }
    if (edd->drifting)
    {
        VP_LOG_(ZEL_LOGLEVEL_WARNING, "drift length %u frames ended.", edd->driftLength);
        // Gaps add up across separate drifts: one of 5 segments and a later one of 4 make 9, which
        // exceeds the limit of 8. The reset then starts the total at zero again.
        edd->totalDrift += edd->driftLength;
        edd->drifting = 0;
        edd->driftLength = 0;
        if (edd->totalDrift > kLargeDrift_)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "reset detector for large drifting.");
            /* The old alignment no longer holds, but the delay it found is the best guess until a new one shows. */
            ZelAudioEchoDelayDetectorSoftReset(edd);
        }
    }

    edd->currentScore *= edd->decay;
    // After a soft reset just above, this sum is 0, so the activity test below fails and the kept
    // delay survives this call.
    float a = (float)edd->playbackActivitySum;
    if (a > edd->activityPeak)
        edd->activityPeak = a;
    // Decaying after the raise leaves the peak slightly below a sum that has just matched it. A
    // steady sum of 1000 faces a peak of 999.9 and still passes the later test against the peak,
    // while 990 after a peak of 1000 does not.
    edd->activityPeak *= kPeakDecay_;
    if (edd->starting && edd->activityPeak > kStartingPeak_)
        edd->starting = 0;
    // With weak playback the scores come mostly from bins quiet on both sides, which say little
    // about the delay, so it is held.
    if (a > 0.5f * edd->activityPeak)
    {
        float best;
        uint32_t index;
        FirstMaximum_(edd->scores, 0, edd->candidates - 1, &best, &index);
        // A jump to any candidate needs playback activity at its peak and, once starting is over,
        // a clear lead: against a current score of 1000 the best must exceed 1200.
        if ((edd->starting || best > 1.2f * edd->scores[edd->delay]) && a >= edd->activityPeak)
        {
            edd->delay = index;
            edd->currentScore = best;
            edd->bestScore = best;
            return ZEL_TRUE;
        }
        // Otherwise the delay may move by up to 3 segments, and any higher score is enough. The
        // range is clamped to valid candidates: with 100 candidates, delay 2 searches 0 to 5 and
        // delay 98 searches 95 to 99.
        uint32_t first = edd->delay > kLocalReach_ ? edd->delay - kLocalReach_ : 0;
        uint32_t last = edd->delay + kLocalReach_ < edd->candidates ? edd->delay + kLocalReach_ : edd->candidates - 1;
        FirstMaximum_(edd->scores, first, last, &best, &index);
        if (best > edd->scores[edd->delay])
        {
            edd->delay = index;
            edd->currentScore = best;
        }
    }
    return ZEL_TRUE;
}

uint32_t ZelAudioEchoDelayDetectorGetDelay(const ZelAudioEchoDelayDetector* edd)
{
    // In segments and below the number of candidates; 0 after a full reset.
    return edd->delay;
}
