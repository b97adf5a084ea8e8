/*
 * Checks a detector that finds by how many segments the capture signal lags the playback signal.
 * Each insert turns the bins of both signals into patterns of active bins, compares the capture
 * pattern with the stored playback patterns and adds the similarity to one score for each
 * candidate delay; the delay then moves to a better candidate under rules that depend on its
 * distance. Some tests feed a simulated echo, others preset the scores and counters to reach one
 * rule directly. Drift, meaning capture without playback, is tested last.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioEchoDelayDetector.h"

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioEchoDelayDetectorTest : public ZelAudioTest
{
};

/* Bins whose bit is set in pattern are far above their noise (active for capture and playback). */
struct Bins
{
    std::vector<float> power, noise;
    // Bit i stands for bin i, with a power of 100 against a noise of 1 when set and power equal to
    // noise when clear. Example: pattern 5 raises bins 0 and 2. The shift needs i below 32, and
    // the tests use 8 bins.
    Bins(uint32_t bins, uint32_t pattern) : power(bins, 1.0f), noise(bins, 1.0f)
    {
        for (uint32_t i = 0; i < bins; ++i)
            if (pattern & (1u << i))
                power[i] = 100.0f;
    }
};

TEST_F(ZelAudioEchoDelayDetectorTest, AccumulatorSkipsDcAndChecksLength)
{
    ZelTestAllocator allocator;
    ZelAudioPowerAccumulator acc;
    // Starts at bin 1 and builds 3 sums of 2 bins each, 1 + 2, 3 + 4 and 5 + 6, so the input must
    // hold 7 values. The 1000 in bin 0 would spoil the first sum if DC were counted.
    ASSERT_NE(nullptr, ZelAudioPowerAccumulatorConstruct(&acc, 1, 3, 2, allocator.get()));
    const float power[] = {1000, 1, 2, 3, 4, 5, 6};
    const float* bins = ZelAudioPowerAccumulatorCalculateBins(&acc, power, 7);
    ASSERT_NE(nullptr, bins);
    EXPECT_FLOAT_EQ(3, bins[0]);
    EXPECT_FLOAT_EQ(7, bins[1]);
    EXPECT_FLOAT_EQ(11, bins[2]);
    {
        ZelLogCapture log(gZelAudioEchoDelayDetectorLogCategory, {ZEL_LOGLEVEL_ERROR});
        /* Six bins after DC would read one past the end. */
        EXPECT_EQ(nullptr, ZelAudioPowerAccumulatorCalculateBins(&acc, power, 6));
        ASSERT_EQ(1u, log.Messages().size());
        EXPECT_EQ("input power array not sufficiently long enough.\n", log.Messages()[0]);
    }
    ZelAudioPowerAccumulatorDestruct(&acc);
}

TEST_F(ZelAudioEchoDelayDetectorTest, ConstructionRefusesMoreThan32BinsAndFailedMemory)
{
    ZelTestAllocator allocator;
    ZelAudioEchoDelayDetector edd;
    {
        ZelLogCapture log(gZelAudioEchoDelayDetectorLogCategory, {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(nullptr, ZelAudioEchoDelayDetectorConstruct(&edd, 100, 10, 33, allocator.get()));
        ASSERT_EQ(1u, log.Messages().size());
        EXPECT_EQ("max num bins can be 32.\n", log.Messages()[0]);
    }
    ASSERT_NE(nullptr, ZelAudioEchoDelayDetectorConstruct(&edd, 100, 10, 32, allocator.get()));
    ZelAudioEchoDelayDetectorDestruct(&edd);
    // Each round lets a different allocation fail. Destruct is not called after a failed
    // construction.
    for (int fail = 0; fail < 6; ++fail)
    {
        ZelTestAllocator failing;
        failing.FailAfter(fail);
        EXPECT_EQ(nullptr, ZelAudioEchoDelayDetectorConstruct(&edd, 100, 10, 8, failing.get())) << fail;
    }
}

TEST_F(ZelAudioEchoDelayDetectorTest, AfterResetEveryCandidateTiesAndDelayZeroWins)
{
    ZelTestAllocator allocator;
    ZelAudioEchoDelayDetector edd;
    ASSERT_NE(nullptr, ZelAudioEchoDelayDetectorConstruct(&edd, 50, 10, 8, allocator.get()));
    // A delay other than 0, so that the test notices if Reset and the insert after it do not bring
    // it back to 0.
    edd.delay = 7;
    ASSERT_TRUE(ZelAudioEchoDelayDetectorReset(&edd));
    Bins all(8, 0xFF);
    // All 8 bins agree for each candidate, which is worth 16 per bin and gives 128 everywhere.
    // With no candidate better than another the smallest delay must be reported.
    ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(&edd, all.power.data(), all.noise.data(), all.power.data(),
                                                    all.noise.data(), 8));
    /* Candidate 0 is the new all-active playback pattern, the others the all-set reset patterns. */
    for (uint32_t c = 0; c < 10; ++c)
        EXPECT_FLOAT_EQ(16.0f * 8, edd.scores[c]) << c;
    EXPECT_EQ(0u, ZelAudioEchoDelayDetectorGetDelay(&edd));
    {
        ZelLogCapture log(gZelAudioEchoDelayDetectorLogCategory, {ZEL_LOGLEVEL_WARNING});
        // Null playback arrays are allowed, as the drift test shows; it is the 7 bins against the
        // 8 from construction that make this call fail.
        EXPECT_FALSE(ZelAudioEchoDelayDetectorInsertBins(&edd, all.power.data(), all.noise.data(), nullptr, nullptr, 7));
        ASSERT_EQ(1u, log.Messages().size());
        EXPECT_EQ("wrong number of input bins.\n", log.Messages()[0]);
    }
    ZelAudioEchoDelayDetectorDestruct(&edd);
}

/* A pseudo-random playback pattern stream and the capture that hears it `delay` segments later. */
struct EchoStream
{
    // A fixed start value makes the stream, and so the delays found, the same in each run.
    uint32_t state = 12345;
    std::vector<uint32_t> played;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        // Takes bits 8 to 15, since the lowest bits of such a generator repeat after very few
        // steps.
        return (state >> 8) & 0xFF;
    }
    // played is kept across calls, so a second call with another delay goes on with the same
    // stream and only the echo moves. The delay found after each segment is appended to delays.
    void Feed(ZelAudioEchoDelayDetector* edd, uint32_t delay, int segments, std::vector<uint32_t>* delays)
    {
        for (int i = 0; i < segments; ++i)
        {
            played.push_back(Next() | 1u); /* never silent */
            // The newest pattern is at size - 1, so a delay of 30 first hears played[0] when 31
            // patterns exist; until then the capture is silent.
            uint32_t heard = played.size() > delay ? played[played.size() - 1 - delay] : 0;
            Bins p(8, played.back()), c(8, heard);
            ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(edd, c.power.data(), c.noise.data(), p.power.data(),
                                                            p.noise.data(), 8));
            delays->push_back(ZelAudioEchoDelayDetectorGetDelay(edd));
        }
    }
};

TEST_F(ZelAudioEchoDelayDetectorTest, FindsTheDelayAndMovesAtMostThreeBetweenGlobalJumps)
{
    ZelTestAllocator allocator;
    ZelAudioEchoDelayDetector edd;
    ASSERT_NE(nullptr, ZelAudioEchoDelayDetectorConstruct(&edd, 400, 60, 8, allocator.get()));
    EchoStream stream;
    std::vector<uint32_t> delays;
    stream.Feed(&edd, 30, 600, &delays);
    EXPECT_EQ(30u, delays.back());
    /* The echo moves by 10: a neighbour-only search can not follow, so the 20 % global rule has to. */
    stream.Feed(&edd, 40, 1200, &delays);
    EXPECT_EQ(40u, delays.back());
    uint32_t jumps = 0;
    for (size_t i = 1; i < delays.size(); ++i)
    {
        // The smaller value is taken from the larger because both are unsigned and a negative
        // difference would wrap to a huge step.
        uint32_t step = delays[i] > delays[i - 1] ? delays[i] - delays[i - 1] : delays[i - 1] - delays[i];
        if (step > 3)
            ++jumps;
    }
    // The start needs one jump from 0 towards 30 and the move of the echo one towards 40; the
    // limit leaves room for one more.
    EXPECT_LE(jumps, 3u) << "moves of more than 3 only by global jumps";
    ZelAudioEchoDelayDetectorDestruct(&edd);
}

// Candidates up to 3 away from the current delay win with any higher score, while those further
// off must beat it by 20 %. The scores are preset so that a single insert decides each case.
TEST_F(ZelAudioEchoDelayDetectorTest, TwentyPercentRuleAndLocalTracking)
{
    ZelTestAllocator allocator;
    ZelAudioEchoDelayDetector edd;
    ASSERT_NE(nullptr, ZelAudioEchoDelayDetectorConstruct(&edd, 100, 30, 8, allocator.get()));
    Bins all(8, 0xFF);
    /* Settle: activity at its peak and past the start. */
    edd.starting = 0;
    edd.delay = 10;
    struct Case
    {
        uint32_t candidate;
        float score; /* the current delay scores 1000; both include the newest similarity */
        // Against 1000 at delay 10, candidate 20 needs more than 1200, so 1190 stays and 1210
        // jumps. 12 and 7 are 2 and 3 away and win with 1001; 14 is 4 away, and 1150 is not
        // enough.
        uint32_t expected;
    } cases[] = {{20, 1190.0f, 10}, {20, 1210.0f, 20}, {12, 1001.0f, 12}, {7, 1001.0f, 7}, {14, 1150.0f, 10}};
    for (const Case& c : cases)
    {
        // Clears what the case before left behind; the start phase and the delay are then set
        // again, as the rules under test apply to a settled detector.
        ASSERT_TRUE(ZelAudioEchoDelayDetectorReset(&edd));
        edd.starting = 0;
        edd.delay = 10;
        /* Only the newest similarity is added to the preset scores: all candidates alike. */
        for (uint32_t k = 0; k < 30; ++k)
            edd.scores[k] = 0.0f;
        /* The call adds 16 x 8 to every candidate. */
        edd.scores[10] = 1000.0f - 128.0f;
        // 128 less than wanted, because the insert adds that much before the delay is chosen: 872
        // becomes 1000 and 1062 becomes 1190.
        edd.scores[c.candidate] = c.score - 128.0f;
        ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(&edd, all.power.data(), all.noise.data(), all.power.data(),
                                                        all.noise.data(), 8));
        EXPECT_EQ(c.expected, ZelAudioEchoDelayDetectorGetDelay(&edd)) << c.candidate << " " << c.score;
    }
    /* Below the activity peak a global jump waits even for a far better candidate. */
    ASSERT_TRUE(ZelAudioEchoDelayDetectorReset(&edd));
    edd.starting = 0;
    edd.delay = 10;
    // Far above the activity a freshly reset detector can have after one insert, so the detector
    // counts as being below its peak.
    edd.activityPeak = 100.0f;
    edd.scores[10] = 1000.0f;
    // 25 is 15 away from the current delay, so only a global jump could reach it.
    edd.scores[25] = 5000.0f;
    ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(&edd, all.power.data(), all.noise.data(), all.power.data(),
                                                    all.noise.data(), 8));
    EXPECT_EQ(10u, ZelAudioEchoDelayDetectorGetDelay(&edd));
    ZelAudioEchoDelayDetectorDestruct(&edd);
}

// A drift run begins with the first insert that has no playback and ends with the next one that
// has it. Run lengths add up in totalDrift, and too large a total resets the scores but keeps the
// delay, so that the detector need not search from 0 again.
TEST_F(ZelAudioEchoDelayDetectorTest, DriftRunsAreLoggedAndALargeDriftSoftResets)
{
    ZelTestAllocator allocator;
    ZelAudioEchoDelayDetector edd;
    ASSERT_NE(nullptr, ZelAudioEchoDelayDetectorConstruct(&edd, 50, 10, 8, allocator.get()));
    Bins all(8, 0xFF);
    ZelLogCapture vpLog(gZelAudioVoiceProcessingLogCategory, {ZEL_LOGLEVEL_WARNING});
    ZelLogCapture log(gZelAudioEchoDelayDetectorLogCategory, {ZEL_LOGLEVEL_WARNING});
    // Inserts capture alone the given number of times, then once with playback, which ends the run
    // and makes the detector log and add its length.
    auto run = [&](int without) {
        for (int i = 0; i < without; ++i)
            ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(&edd, all.power.data(), all.noise.data(), nullptr,
                                                            nullptr, 8));
        ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(&edd, all.power.data(), all.noise.data(), all.power.data(),
                                                        all.noise.data(), 8));
    };
    run(5);
    EXPECT_EQ((std::vector<std::string>{"drift started.", "drift length 5 frames ended."}), vpLog.Messages());
    EXPECT_EQ(5u, edd.totalDrift);
    EXPECT_TRUE(log.Messages().empty());
    // Delay and peak get values of their own here, so that a soft reset can be told from a full
    // one, which would lose the delay.
    edd.delay = 4;
    edd.activityPeak = 50.0f;
    run(4); /* 9 in total: above 8 */
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("reset detector for large drifting.", log.Messages()[0]);
    // The total starts again from 0, so the next reset needs a new build-up of drift.
    EXPECT_EQ(0u, edd.totalDrift);
    EXPECT_EQ(4u, ZelAudioEchoDelayDetectorGetDelay(&edd));
    EXPECT_NEAR(10.0f * 0.9999f, edd.activityPeak, 1e-4f); /* a fifth of 50, then one decay */
    ZelAudioEchoDelayDetectorDestruct(&edd);
}

} // namespace QUILO_UNITY_ID
} // namespace
