/*
 * Checks a noise estimator that holds the minimum of recent power in each bin over a sliding
 * window and scales it up by a bias factor. Each test builds a tracker on its own allocator, feeds
 * it spectra and compares the getters with expected numbers. Some tests also read the tracker's
 * own fields, so a change to its window split or bias terms shows up here too.
 */
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioBackgroundNoiseTracker.h"

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioBackgroundNoiseTrackerTest : public ZelAudioTest
{
};

TEST_F(ZelAudioBackgroundNoiseTrackerTest, WindowSplitsIntoSubwindows)
{
    struct Case
    {
        // The window in segments is the time over the hop, rounded up to d = u x v. 3 s at 4 ms is
        // 750 segments, which 20 subwindows cover with 38 each, giving 760; at 40 ms the 75
        // segments need 4 each, and 19 subwindows then suffice for 76.
        uint32_t seconds, hop, u, v, d;
        float biasD, biasV;
    } cases[] = {{3, 4, 20, 38, 760, 0.94f, 0.8f}, {3, 40, 19, 4, 76, 0.865f, 0.48f}, {1, 10, 20, 5, 100, 0.89f, 0.48f}};
    for (const Case& c : cases)
    {
        ZelTestAllocator allocator;
        ZelAudioBackgroundNoiseTracker tracker;
        ASSERT_NE(nullptr, ZelAudioBackgroundNoiseTrackerConstruct(&tracker, 16000, c.seconds, c.hop, 65,
                                                                   allocator.get()));
        EXPECT_EQ(c.u, tracker.subwindows) << c.hop;
        EXPECT_EQ(c.v, tracker.subwindowLength) << c.hop;
        EXPECT_EQ(c.d, tracker.windowLength) << c.hop;
        EXPECT_FLOAT_EQ(c.biasD, tracker.biasD) << c.hop;
        EXPECT_FLOAT_EQ(c.biasV, tracker.biasV) << c.hop;
        ZelAudioBackgroundNoiseTrackerDestruct(&tracker);
    }
}

TEST_F(ZelAudioBackgroundNoiseTrackerTest, ConstantSpectrumSettlesAtTheBiasCorrectedMinimum)
{
    ZelTestAllocator allocator;
    ZelAudioBackgroundNoiseTracker tracker;
    ASSERT_NE(nullptr, ZelAudioBackgroundNoiseTrackerConstruct(&tracker, 16000, 3, 4, 65, allocator.get()));
    std::vector<float> wrong(64, 1.0f);
    EXPECT_EQ(nullptr, ZelAudioBackgroundNoiseTrackerInsertDataFloat32(&tracker, wrong.data(), 64));

    std::vector<float> y(65);
    for (size_t k = 0; k < y.size(); ++k)
        y[k] = 100.0f + (float)k;
    // The insert writes into the array it is given, so it gets a copy and y keeps the input
    // unchanged.
    std::vector<float> power = y;
    ASSERT_NE(nullptr, ZelAudioBackgroundNoiseTrackerInsertDataFloat32(&tracker, power.data(), 65));
    for (size_t k = 0; k < y.size(); ++k)
    {
        EXPECT_EQ(power[k], y[k] + 1e-9f); /* the caller's array carries the offset */
        EXPECT_EQ(power[k], ZelAudioBackgroundNoiseTrackerGetP(&tracker)[k]);
        EXPECT_EQ(power[k], ZelAudioBackgroundNoiseTrackerGets2n(&tracker)[k]);
    }
    for (int update = 2; update <= 40; ++update)
    {
        power = y;
        ASSERT_NE(nullptr, ZelAudioBackgroundNoiseTrackerInsertDataFloat32(&tracker, power.data(), 65));
        for (size_t k = 0; k < y.size(); ++k)
            ASSERT_NEAR(y[k], ZelAudioBackgroundNoiseTrackerGetP(&tracker)[k], y[k] * 1e-5) << update;
        // The first update returned the input itself; from the third on the estimate must carry
        // the full correction, bc x bMinSub = 1.5665 x 2.193 = 3.435.
        if (update >= 3)
        {
            for (size_t k = 0; k < y.size(); ++k)
                ASSERT_NEAR(3.435f * y[k], ZelAudioBackgroundNoiseTrackerGets2n(&tracker)[k], 0.01f * y[k]) << update;
        }
    }
    for (size_t k = 0; k < y.size(); ++k)
        EXPECT_FLOAT_EQ(0.0714f, tracker.qInverse[k]);
    EXPECT_NEAR(1.5665f, tracker.bc, 1e-3);
    EXPECT_NEAR(2.193f, tracker.bMinSub[0], 1e-3);
    EXPECT_EQ((uint64_t)ZelAudioBackgroundNoiseTrackerGets2n(&tracker)[3],
              ZelAudioBackgroundNoiseTrackerGets2nUint64(&tracker)[3]);
    ZelAudioBackgroundNoiseTrackerDestruct(&tracker);
}

TEST_F(ZelAudioBackgroundNoiseTrackerTest, StepUpIsFollowedOnlyAfterTheWholeWindow)
{
    ZelTestAllocator allocator;
    ZelAudioBackgroundNoiseTracker tracker;
    ASSERT_NE(nullptr, ZelAudioBackgroundNoiseTrackerConstruct(&tracker, 16000, 3, 4, 8, allocator.get()));
    std::vector<uint64_t> power(8);
    // 800 updates exceed the 760 of the window, so nothing from the start is left in it when the
    // level rises.
    for (int i = 0; i < 800; ++i)
    {
        std::fill(power.begin(), power.end(), 1000);
        ASSERT_NE(nullptr, ZelAudioBackgroundNoiseTrackerInsertDataUint64(&tracker, power.data(), 8));
    }
    float before = ZelAudioBackgroundNoiseTrackerGets2n(&tracker)[0];
    EXPECT_NEAR(3.435f * 1001, before, 35);
    int followedAt = -1;
    for (int i = 0; i < 1000 && followedAt < 0; ++i)
    {
        std::fill(power.begin(), power.end(), 100000); /* 20 dB up */
        ASSERT_NE(nullptr, ZelAudioBackgroundNoiseTrackerInsertDataUint64(&tracker, power.data(), 8));
        // The corrected old level is about 3438 and the new one about 343500, so 300003 is passed
        // only once the old minimum is gone from the window.
        if (ZelAudioBackgroundNoiseTrackerGets2n(&tracker)[0] > 3.0f * 100001)
            followedAt = i;
    }
    /* About D = 760 segments of 4 ms: the whole store must forget the old minimum. */
    EXPECT_GE(followedAt, 720);
    // The 40 segments either side of 760 are little more than one subwindow of 38. A step that is
    // not followed at all leaves -1, which fails the lower bound.
    EXPECT_LE(followedAt, 800);
    ZelAudioBackgroundNoiseTrackerDestruct(&tracker);
}

TEST_F(ZelAudioBackgroundNoiseTrackerTest, AllocationFailureFreesEverything)
{
    for (int fail = 0; fail < 18; ++fail)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(fail);
        ZelAudioBackgroundNoiseTracker tracker;
        // No Destruct follows, so Construct itself must give back what it had obtained before the
        // failing allocation.
        EXPECT_EQ(nullptr, ZelAudioBackgroundNoiseTrackerConstruct(&tracker, 16000, 3, 4, 65, allocator.get()));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
