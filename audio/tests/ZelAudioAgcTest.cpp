/*
 * Runs the automatic gain control on blocks of a synthetic 440 Hz tone and checks how its gain
 * moves and what level comes out. The gain state carries over from block to block, so the tests
 * feed hundreds of blocks and then look at the last output or the gain itself. Further cases cover
 * refused arguments, the peak limit, the return to unity in unvoiced stretches and the loss of the
 * filter used for measuring.
 */
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioAgc.h"

#include <math.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioAgcTest : public ZelAudioTest
{
protected:
    ZelTestAllocator allocator;
    ZelAudioAgc agc;
    // Runs on across blocks, so consecutive tones join without a phase jump that would add false
    // peaks.
    uint64_t n = 0;
    void SetUp() override
    {
        ZelAudioTest::SetUp();
        // 16 kHz and 4 ms make 64 samples per block, the length Tone produces.
        ASSERT_NE(nullptr, ZelAudioAgcConstruct(&agc, 16000, 4, allocator.get()));
    }
    void TearDown() override
    {
        ZelAudioAgcDestruct(&agc);
        ZelAudioTest::TearDown();
    }
    std::vector<float> Tone(float amplitude)
    {
        std::vector<float> block(64);
        for (float& s : block)
            s = amplitude * sinf(2.0f * 3.14159265f * 440.0f * (float)n++ / 16000.0f);
        return block;
    }
    // For whole periods this is the amplitude divided by the square root of 2; a 64-sample block
    // holds about 1.76 periods, so single blocks deviate a little.
    static float Rms(const std::vector<float>& block)
    {
        double sum = 0;
        for (float s : block)
            sum += (double)s * s;
        return (float)sqrt(sum / block.size());
    }
};

TEST_F(ZelAudioAgcTest, RefusesBadRatesBlocksAndTargets)
{
    ZelAudioAgc other;
    EXPECT_EQ(nullptr, ZelAudioAgcConstruct(&other, 44100, 4, allocator.get()));
    for (uint32_t rate : {24000u, 32000u, 48000u})
    {
        ASSERT_NE(nullptr, ZelAudioAgcConstruct(&other, rate, 4, allocator.get()));
        // 96, 128 and 192 samples for the three rates.
        EXPECT_EQ(rate * 4 / 1000, other.samplesPerBlock);
        ZelAudioAgcDestruct(&other);
    }
    // All seven rounds must fail. If Construct ever needs fewer allocations, the last rounds would
    // succeed and this bound has to follow.
    for (int fail = 0; fail < 7; ++fail)
    {
        ZelTestAllocator failing;
        failing.FailAfter(fail);
        EXPECT_EQ(nullptr, ZelAudioAgcConstruct(&other, 16000, 4, failing.get()));
    }

    std::vector<float> block(63, 0.5f);
    // One sample short: the call fails and leaves the block as it was.
    EXPECT_FALSE(ZelAudioAgcAdjustVolume(&agc, block.data(), 63, ZEL_TRUE, 20.0f));
    EXPECT_EQ(std::vector<float>(63, 0.5f), block);
    // The target must be above 0 and at most 1. A refused value leaves the default in place.
    for (float target : {1.5f, 0.0f, -0.1f})
        EXPECT_FALSE(ZelAudioAgcSetTargetLevel(&agc, target));
    EXPECT_FLOAT_EQ(0.09765625f, ZelAudioAgcGetTargetLevel(&agc));
    EXPECT_TRUE(ZelAudioAgcSetTargetLevel(&agc, 1.0f));

    ZelAudioAgcSetEnabled(&agc, ZEL_FALSE);
    std::vector<float> quiet = Tone(0.01f), copy = quiet;
    // Disabled is not an error: the call succeeds and passes the samples through.
    ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, quiet.data(), 64, ZEL_TRUE, 20.0f));
    EXPECT_EQ(copy, quiet);
}

TEST_F(ZelAudioAgcTest, GainMovesInBoundedStepsAndHonoursTheCapAndThePeak)
{
    /* -40 dBFS: the target needs more than the cap allows. */
    float previous = 1.0f;
    for (int i = 0; i < 400; ++i)
    {
        std::vector<float> block = Tone(0.01f);
        ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, block.data(), 64, ZEL_TRUE, 20.0f));
        ASSERT_LE(agc.gain, 8.0f);
        // The gain may rise by at most 3% and fall by at most 10% per block. Climbing from 1 to
        // the cap of 8 takes at least 71 blocks, so 400 are plenty.
        ASSERT_LE(agc.gain, previous * 1.03f + 1e-6f) << i;
        ASSERT_GE(agc.gain, previous * 0.9f - 1e-6f) << i;
        previous = agc.gain;
    }
    EXPECT_FLOAT_EQ(8.0f, agc.gain);

    /* A loud block is limited to 0.9 at once. */
    std::vector<float> loud = Tone(0.5f);
    loud[0] = 0.5f; /* the exact peak */
    // The limiter may exceed the 10% step: 8 * 0.9 = 7.2 would still give a peak of 3.6, while 0.9
    // / 0.5 = 1.8 is the largest gain that fits.
    ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, loud.data(), 64, ZEL_TRUE, 20.0f));
    for (float s : loud)
        ASSERT_LE(fabsf(s), 0.9f + 1e-6f);
    EXPECT_LE(agc.gain, 1.8f + 1e-6f);

    std::vector<float> zeros(64, 0.0f);
    // With a peak of zero there is nothing to scale; the output must stay exactly zero.
    ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, zeros.data(), 64, ZEL_FALSE, 0.0f));
    EXPECT_EQ(std::vector<float>(64, 0.0f), zeros);
}

TEST_F(ZelAudioAgcTest, VoicedToneReachesTheTargetAndPausesReturnToUnity)
{
    struct Case
    {
        float amplitude;
        float expectedRms;
    } cases[] = {{0.4472f, 0.09765625f} /* -10 dBFS RMS */, {0.01414f, 0.08f} /* -40 dBFS: 8 x input */};
    // The quiet case has to come last, because the pause after the loop starts from its high gain.
    for (const Case& c : cases)
    {
        ZelAudioAgcReset(&agc);
        std::vector<float> block;
        for (int i = 0; i < 1500; ++i)
        {
            block = Tone(c.amplitude);
            ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, block.data(), 64, ZEL_TRUE, 20.0f));
            for (float s : block)
                ASSERT_LE(fabsf(s), 0.9f + 1e-6f);
        }
        // The loud tone has to be turned down to about 0.31 of its level; the quiet one would need
        // a gain of 9.8 and stops at 8.
        EXPECT_NEAR(0.0, 20.0 * log10(Rms(block) / c.expectedRms), 3.0) << c.amplitude;
    }
    ASSERT_GT(agc.gain, 4.0f);
    // About one second without voice.
    for (int i = 0; i < 251; ++i)
    {
        std::vector<float> block = Tone(0.01414f);
        ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, block.data(), 64, ZEL_FALSE, 0.0f));
    }
    EXPECT_NEAR(1.0f, agc.gain, 1e-3);
}

TEST_F(ZelAudioAgcTest, UnstableMeasuringFilterIsSwitchedOffForGood)
{
    // With 1, -2.5, 1.5 as the denominator the poles lie at 1 and 1.5. A state growing 1.5 times
    // per sample passes the float range after roughly 220 samples, so 20 blocks leave ample room.
    const float unstable[] = {1, 0, 0, 1, -2.5f, 1.5f};
    ZelAudioBiquadCascadeSetCoefficients(&agc.highPass, 1.0f, unstable);
    for (int i = 0; i < 20 && agc.filterEnabled; ++i)
    {
        std::vector<float> block = Tone(0.5f);
        ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, block.data(), 64, ZEL_TRUE, 20.0f));
    }
    EXPECT_EQ(0, agc.filterEnabled);
    float gain = agc.gain;
    std::vector<float> block = Tone(0.5f);
    ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, block.data(), 64, ZEL_TRUE, 20.0f));
    // Further blocks do not bring the filter back; only switching the gain control off and on
    // does.
    EXPECT_EQ(0, agc.filterEnabled);
    EXPECT_LT(agc.gain, gain); /* the unfiltered tone is above the target: the gain falls */
    ZelAudioAgcSetEnabled(&agc, ZEL_FALSE);
    ZelAudioAgcSetEnabled(&agc, ZEL_TRUE);
    EXPECT_EQ(1, agc.filterEnabled);
}

TEST_F(ZelAudioAgcTest, FilterOverflowedInAPauseIsCaughtAtTheFirstVoicedBlock)
{
    /* The 16 kHz measuring filter has a pole outside the unit circle: a second of unvoiced input
       drives its state past the float range before any voiced block measures it. */
    for (int i = 0; i < 250; ++i)
    {
        std::vector<float> block = Tone(0.01f);
        ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, block.data(), 64, ZEL_FALSE, 0.0f));
    }
    std::vector<float> block;
    for (int i = 0; i < 1500; ++i)
    {
        block = Tone(0.4472f);
        ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, block.data(), 64, ZEL_TRUE, 20.0f));
    }
    EXPECT_EQ(0, agc.filterEnabled);
    // A single infinite or NaN entry in the level window would spoil each average that includes
    // it, so the broken reading must not end up there.
    EXPECT_TRUE(isfinite(agc.windowRms[0]));
    EXPECT_NEAR(0.0, 20.0 * log10(Rms(block) / 0.09765625f), 3.0);
}

} // namespace QUILO_UNITY_ID
} // namespace
