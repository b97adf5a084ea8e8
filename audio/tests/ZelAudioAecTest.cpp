/*
 * Exercises the echo canceller wrapper with whole audio segments: switches and levels, block
 * counting, drift correction and use from several threads. Far-end segments go in through one call
 * and near-end segments are processed in place through another, while the tests read the wrapper's
 * counters and the block buffer of the core inside it. With both cancelling and noise suppression
 * off the two calls leave no trace, so a test that needs either one has to enable it first.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioAec.h"

#include <math.h>
#include <random>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioAecTest : public ZelAudioTest
{
protected:
    ZelTestAllocator allocator;
    ZelAudioAec aec;
    ZelAudioRFFT fft;
    // One channel and 128 samples each, of which 64 are new per block. Near-end processing
    // rewrites the spectrum of near, so repeated calls work on their own earlier output.
    ZelAudioSegment far, near;
    std::mt19937 random{5};
    void SetUp() override
    {
        ZelAudioTest::SetUp();
        ASSERT_NE(nullptr, ZelAudioAecConstruct(&aec, 16000, 1, 16000, 1, allocator.get()));
        ASSERT_NE(nullptr, ZelAudioRFFTConstruct(&fft, 128, allocator.get()));
        ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&far, 128, 128, 1, 1, ZEL_TRUE, allocator.get()));
        ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&near, 128, 128, 1, 1, ZEL_TRUE, allocator.get()));
    }
    void TearDown() override
    {
        // Reverse order of construction, with everything released before the base class tears
        // down.
        ZelAudioSegmentDestruct(&near);
        ZelAudioSegmentDestruct(&far);
        ZelAudioRFFTDestruct(&fft);
        ZelAudioAecDestruct(&aec);
        ZelAudioTest::TearDown();
    }
    // Builds a complete segment: raw samples, the same samples under a sine window, the flags and
    // the spectrum. The transform comes last because it needs the time data. The silent flag is
    // set only for an amplitude of exactly 0.
    void Fill(ZelAudioSegment* segment, float amplitude, uint8_t voice)
    {
        std::normal_distribution<float> normal(0.0f, amplitude);
        for (uint32_t i = 0; i < 128; ++i)
        {
            segment->rawTimeData[i] = normal(random);
            segment->timeData[i] = segment->rawTimeData[i] * sinf((float)M_PI * ((float)i + 0.5f) / 128.0f);
        }
        segment->voice = voice;
        segment->silent = amplitude == 0.0f;
        ASSERT_TRUE(ZelAudioSegmentForwardTransform(segment, &fft));
    }
};

TEST_F(ZelAudioAecTest, RefusesRatesWithoutTables)
{
    ZelAudioAec other;
    for (uint32_t rate : {8000u, 44100u, 48000u})
    {
        ZelLogCapture log(gZelAudioAecLogCategory, {ZEL_LOGLEVEL_ERROR});
        // Construction has to fail with exactly one error line; the wrapper must not add a second
        // message to the one that reports the rate.
        EXPECT_EQ(nullptr, ZelAudioAecConstruct(&other, rate, 1, rate, 1, allocator.get())) << rate;
        ASSERT_EQ(1u, log.Messages().size());
        EXPECT_NE(std::string::npos, log.Messages()[0].find("unsupported sampling rate")) << rate;
    }
    // Two channels at 32 kHz must be accepted as well, not only the mono 16 kHz setup of the
    // fixture.
    ASSERT_NE(nullptr, ZelAudioAecConstruct(&other, 32000, 2, 32000, 2, allocator.get()));
    ZelAudioAecDestruct(&other);
    // Lets one later allocation fail each round until construction succeeds, covering each point
    // at which it can break off. Only the successful object is destructed.
    for (int fail = 0; fail < 60; ++fail)
    {
        ZelTestAllocator failing;
        failing.FailAfter(fail);
        if (ZelAudioAecConstruct(&other, 16000, 1, 16000, 1, failing.get()) != nullptr)
        {
            ZelAudioAecDestruct(&other);
            break;
        }
    }
}

TEST_F(ZelAudioAecTest, LevelsAndSwitches)
{
    // The queries accept a null canceller and answer with fixed values. They differ: the noise
    // suppression level gives 0, the other two levels give -1.
    EXPECT_FALSE(ZelAudioAecIsEnabled(nullptr));
    EXPECT_FALSE(ZelAudioAecIsNsEnabled(nullptr));
    EXPECT_EQ(-1.0f, ZelAudioAecGetLevel(nullptr));
    EXPECT_EQ(0.0f, ZelAudioAecGetNsLevel(nullptr));
    EXPECT_EQ(-1.0f, ZelAudioAecGetCoreLevel(nullptr));
    EXPECT_FALSE(ZelAudioAecIsEnabled(&aec));
    EXPECT_FLOAT_EQ(1.0f / 3.0f, ZelAudioAecGetLevel(&aec));
    EXPECT_FLOAT_EQ(0.5f, ZelAudioAecGetNsLevel(&aec));

    ZelLogCapture log(gZelAudioAecLogCategory, {ZEL_LOGLEVEL_INFO});
    struct Case
    {
        // The rows depend on their order: the second and third expect the 0.75 set by the first,
        // since values outside 0 to 1 are ignored without a log line. The noise suppression level
        // accepts 1.2, and the core level accepts 7 but logs nothing.
        void (*set)(ZelAudioAec*, float);
        float (*get)(ZelAudioAec*);
        float value, expected;
        const char* message;
    } cases[] = {
        {ZelAudioAecSetLevel, ZelAudioAecGetLevel, 0.75f, 0.75f, "aec level set to: 0.75"},
        {ZelAudioAecSetLevel, ZelAudioAecGetLevel, 1.2f, 0.75f, nullptr},
        {ZelAudioAecSetLevel, ZelAudioAecGetLevel, -0.1f, 0.75f, nullptr},
        {ZelAudioAecSetNsLevel, ZelAudioAecGetNsLevel, 1.2f, 1.2f, "aec ns level set to: 1.20"},
        {ZelAudioAecSetCoreLevel, ZelAudioAecGetCoreLevel, 7.0f, 7.0f, nullptr},
    };
    for (const Case& c : cases)
    {
        // Counted anew for each row, so the check covers only the lines that this one setter
        // wrote.
        size_t before = log.Messages().size();
        c.set(&aec, c.value);
        EXPECT_FLOAT_EQ(c.expected, c.get(&aec)) << c.value;
        std::vector<std::string> lines = log.Messages();
        EXPECT_EQ(before + (c.message ? 1 : 0), lines.size()) << c.value;
        if (c.message != nullptr && lines.size() == before + 1)
        {
            EXPECT_EQ(c.message, lines.back());
        }
    }
    /* A reset keeps the chosen level in force in the core. */
    ZelAudioAecEnableNs(&aec);
    // The last row left the core at 7. After the reset it must be back at 0.75, the level kept by
    // the wrapper, and noise suppression must still be on.
    ZelAudioAecReset(&aec);
    EXPECT_FLOAT_EQ(0.75f, ZelAudioAecGetLevel(&aec));
    EXPECT_FLOAT_EQ(0.75f, ZelAudioAecGetCoreLevel(&aec));
    EXPECT_TRUE(ZelAudioAecIsNsEnabled(&aec));
}

TEST_F(ZelAudioAecTest, DisabledPassesUnlessNoiseSuppressionIsOn)
{
    Fill(&far, 0.1f, 1);
    Fill(&near, 0.1f, 1);
    // Compared for exact equality later: a disabled canceller may not touch the spectrum at all,
    // not even by rounding.
    std::vector<float> original(near.spectrum, near.spectrum + 128);
    for (int i = 0; i < 10; ++i)
    {
        ZelAudioAecInsertFarEnd(&aec, &far);
        ZelAudioAecProcessNearEnd(&aec, &near);
    }
    EXPECT_EQ(0u, aec.farBlocks);
    EXPECT_EQ(0u, aec.nearBlocks);
    EXPECT_EQ(0u, ZelAudioAecCoreGetBufferedBlocks(&aec.core));
    EXPECT_EQ(original, std::vector<float>(near.spectrum, near.spectrum + 128));

    ZelAudioAecEnableNs(&aec);
    // Cancelling is still off here; noise suppression alone is enough for the near end to be
    // processed and counted. The first spectrum value must come out as exactly 0.
    ZelAudioAecProcessNearEnd(&aec, &near);
    EXPECT_EQ(1u, aec.nearBlocks);
    EXPECT_EQ(64u, aec.nearSamples);
    EXPECT_NE(original, std::vector<float>(near.spectrum, near.spectrum + 128));
    EXPECT_EQ(0.0f, near.spectrum[0]);

    /* A segment of the wrong shape is refused with one line, not read past its end. */
    ZelAudioSegment small;
    ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&small, 64, 64, 1, 1, ZEL_TRUE, allocator.get()));
    ZelLogCapture log(gZelAudioAecLogCategory, {ZEL_LOGLEVEL_ERROR});
    // The refusal comes before any counting, so nearBlocks stays at 1, and the next well-formed
    // segment is processed as usual.
    EXPECT_FALSE(ZelAudioAecProcessNearEnd(&aec, &small));
    EXPECT_EQ(1u, log.Messages().size());
    EXPECT_EQ(1u, aec.nearBlocks);
    EXPECT_TRUE(ZelAudioAecProcessNearEnd(&aec, &near));
    EXPECT_EQ(2u, aec.nearBlocks);
    ZelAudioSegmentDestruct(&small);
}

TEST_F(ZelAudioAecTest, EnabledCountsAndBuffersFarEnd)
{
    ZelAudioAecEnable(&aec);
    Fill(&far, 0.1f, 1);
    // All 260 blocks are counted although the core keeps only 250: the counters describe what
    // arrived, not what is still buffered.
    for (int i = 0; i < 260; ++i)
        ZelAudioAecInsertFarEnd(&aec, &far);
    EXPECT_EQ(260u, aec.farBlocks);
    EXPECT_EQ(260u * 64, aec.farSamples);
    EXPECT_EQ(260u, aec.farBlocksSinceNear);
    EXPECT_EQ(250u, ZelAudioAecCoreGetBufferedBlocks(&aec.core));
    Fill(&near, 0.1f, 1);
    // The first near-end block starts the core: of the 250 buffered blocks the oldest 245 are
    // dropped to get down to five, then one is read, which leaves four. The 260 pending far blocks
    // move into the running count, against one near block.
    ZelAudioAecProcessNearEnd(&aec, &near);
    EXPECT_EQ(0u, aec.farBlocksSinceNear);
    EXPECT_EQ(260, aec.farCounts.sum);
    EXPECT_EQ(1, aec.nearCounts.sum);
    EXPECT_EQ(4u, ZelAudioAecCoreGetBufferedBlocks(&aec.core));
}

/* Far end arriving twice as fast: no correction in the first 5000 near-end blocks, then a drop
   while the delay estimator sees skew, and none without skew. */
TEST_F(ZelAudioAecTest, DriftCorrectionWaitsForTwentySeconds)
{
    // Both segments are silent and unvoiced, so the drift logic is driven by the block counts and
    // the skew set by hand.
    ZelAudioAecEnable(&aec);
    Fill(&far, 0.0f, 0);
    Fill(&near, 0.0f, 0);
    for (uint32_t block = 1; block <= 5003; ++block)
    {
        ZelAudioAecInsertFarEnd(&aec, &far);
        ZelAudioAecInsertFarEnd(&aec, &far);
        // Overwrites the estimator's skew before each near-end block. It is 1 up to block 5002 and
        // 0 at block 5003, to show that the surplus of far blocks alone does not trigger a
        // correction.
        aec.core.estimator.skew = block == 5003 ? 0 : 1;
        ZelAudioAecProcessNearEnd(&aec, &near);
        // 5000 blocks of 4 ms are the twenty seconds. Blocks 5001 and 5002 must each request a
        // drop, written as -1; block 5003 must request none although the far end still runs twice
        // as fast.
        if (block <= 5000)
            ASSERT_EQ(0, aec.correction) << block;
        else if (block < 5003)
            ASSERT_EQ(-1, aec.correction) << block;
        else
            ASSERT_EQ(0, aec.correction);
    }
    // Negative stands for a far end that is too fast, the same sign as the correction that drops a
    // block.
    EXPECT_LT(aec.driftRatio, 0.0f);
    EXPECT_EQ(-1, aec.driftSign);
}

/* Far-end inserts, near-end processing and control calls from three threads. */
TEST_F(ZelAudioAecTest, ThreeThreads)
{
    ZelAudioAecEnable(&aec);
    // The render thread gets a segment of its own and near stays with the main thread, so the
    // canceller is the only audio object the threads share.
    ZelAudioSegment far2;
    ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&far2, 128, 128, 1, 1, ZEL_TRUE, allocator.get()));
    Fill(&far2, 0.1f, 1);
    Fill(&near, 0.1f, 1);
    std::atomic<int> done{0};
    std::thread render([&] {
        for (int i = 0; i < 400; ++i)
            ZelAudioAecInsertFarEnd(&aec, &far2);
        done++;
    });
    std::thread control([&] {
        for (int i = 0; i < 200; ++i)
        {
            // Cycles through 0.0 to 0.9, all inside the accepted range, so each call really
            // changes the level while the other threads are processing.
            ZelAudioAecSetLevel(&aec, (float)(i % 10) / 10.0f);
            ZelAudioAecSetNsLevel(&aec, 0.5f);
            if (i % 2)
                ZelAudioAecEnableNs(&aec);
            else
                ZelAudioAecDisableNs(&aec);
            // Resets at i = 0, 50, 100 and 150, in the middle of inserts and near-end blocks.
            if (i % 50 == 0)
                ZelAudioAecReset(&aec);
            (void)ZelAudioAecIsEnabled(&aec);
        }
        done++;
    });
    for (int i = 0; i < 400; ++i)
        ZelAudioAecProcessNearEnd(&aec, &near);
    // Both threads must have ended before the fixture is read and before far2, which the render
    // thread uses, is destructed.
    render.join();
    control.join();
    EXPECT_EQ(2, done.load());
    // How the calls interleave depends on scheduling, so only the capacity of the buffer can be
    // checked, not an exact fill level.
    EXPECT_LE(ZelAudioAecCoreGetBufferedBlocks(&aec.core), 250u);
    ZelAudioSegmentDestruct(&far2);
}

} // namespace QUILO_UNITY_ID
} // namespace
