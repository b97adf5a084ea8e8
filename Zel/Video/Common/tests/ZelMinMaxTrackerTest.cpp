/*
 * Exercises a tracker that keeps signed extremes for a current and a previous window, a running
 * average and a count of held-back outliers. Each test feeds chosen times and values through
 * Tracker_ and then reads the tracker's fields directly. State carries over from sample to sample,
 * so the order of the Feed calls is part of each case.
 */
#include "Zel/Video/Common/ZelMinMaxTracker.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

const int64_t kWindow_ = 5000000000;

struct Tracker_
{
    ZelMinMaxTracker t;
    Tracker_() { ZelMinMaxTrackerConstruct(&t, kWindow_, ZelAllocatorGetDefault()); }
    void Feed(int64_t time, int64_t value) { EXPECT_TRUE(ZelMinMaxTrackerUpdate(&t, time, value)); }
};

TEST(ZelMinMaxTracker, FirstSampleSetsTheCurrentExtremesOnly)
{
    Tracker_ k;
    EXPECT_EQ(INT64_MIN, k.t.currentMax);
    EXPECT_EQ(INT64_MAX, k.t.currentMin);
    k.Feed(1000, 40);
    EXPECT_EQ(40, k.t.currentMax);
    EXPECT_EQ(40, k.t.currentMin);
    EXPECT_EQ(INT64_MIN, k.t.previousMax);
    EXPECT_EQ(INT64_MAX, k.t.previousMin);
    EXPECT_EQ(INT64_MAX, k.t.average) << "the second sample seeds the average";
    EXPECT_EQ(1000, k.t.windowStart);

    ZelMinMaxTracker copy;
    ZelMinMaxTrackerConstructCopy(&copy, &k.t);
    // The comparison is byte for byte, so the copy has to reproduce the whole struct, not just the
    // fields checked above.
    EXPECT_EQ(0, memcmp(&copy, &k.t, sizeof copy));
}

TEST(ZelMinMaxTracker, OutlierThresholdIsStrictlyAboveThreeTimesTheAverage)
{
    /* The sample enters the average before the test: a seed of +-87 brings it to +-100. */
    struct Case
    {
        int64_t seed;
        int64_t value;
        bool outlier;
    } cases[] = {{87, 300, false}, {87, 301, true}, {-87, -300, false}, {-87, -301, true}};
    for (const Case& c : cases)
    {
        Tracker_ k;
        k.Feed(0, c.seed);
        // The first sample leaves the average at INT64_MAX; this second one sets it to the seed.
        k.Feed(1, c.seed);
        // The new sample weighs 1/16: (15 x 87 + 300) / 16 truncates to 100, and so does the sum
        // with 301. 300 equals 3 x 100 and passes, while 301 is above it. The negative cases
        // mirror this by magnitude.
        k.Feed(2, c.value);
        EXPECT_EQ(c.seed > 0 ? 100 : -100, k.t.average) << c.value;
        EXPECT_EQ(c.outlier ? 1 : 0, k.t.outlierCount) << c.value;
        /* An outlier is held back; a plain sample becomes an extreme by its signed value. */
        EXPECT_EQ(c.outlier ? c.seed : std::max(c.seed, c.value), k.t.currentMax) << c.value;
        EXPECT_EQ(c.outlier ? c.seed : std::min(c.seed, c.value), k.t.currentMin) << c.value;
    }
}

TEST(ZelMinMaxTracker, ThreeOutliersAreHeldBackAndTheFourthEntersAsTheirAverage)
{
    Tracker_ k;
    k.Feed(0, 10);
    k.Feed(1, 10);
    for (int i = 0; i < 3; ++i)
        k.Feed(2 + i, 1000);
    EXPECT_EQ(10, k.t.currentMax);
    EXPECT_EQ(10, k.t.currentMin);
    EXPECT_EQ(3, k.t.outlierCount);
    EXPECT_EQ(1000, k.t.outlierAverage);
    /* average 10 -> 71 -> 129 -> 183 (3 x 183 = 549 < 1000): still an outlier. */
    EXPECT_EQ(183, k.t.average);
    // The average becomes (15 x 183 + 2000) / 16 = 296, and 3 x 296 = 888 is below 2000, so this
    // is a fourth outlier. The maximum then takes the outlier average, 1062, not the raw 2000.
    k.Feed(5, 2000);
    EXPECT_EQ(4, k.t.outlierCount);
    EXPECT_EQ(1000 + 1000 / 16, k.t.outlierAverage);
    EXPECT_EQ(1062, k.t.currentMax);
    EXPECT_EQ(10, k.t.currentMin);
}

TEST(ZelMinMaxTracker, RotatesAfterOneWindowAndRestartsAfterTwo)
{
    /* More than one and at most two windows: the sample lands in the previous window. */
    Tracker_ k;
    k.Feed(0, 50);
    k.Feed(1, 60);
    k.Feed(kWindow_ + 1, 40);
    EXPECT_EQ(60, k.t.previousMax);
    EXPECT_EQ(40, k.t.previousMin);
    // An emptied window holds INT64_MIN + 1, unlike the INT64_MIN of a newly constructed tracker.
    EXPECT_EQ(INT64_MIN + 1, k.t.currentMax);
    EXPECT_EQ(INT64_MAX, k.t.currentMin);
    EXPECT_EQ(kWindow_ + 1, k.t.windowStart);
    k.Feed(kWindow_ + 2, 45);
    EXPECT_EQ(45, k.t.currentMax);
    EXPECT_EQ(45, k.t.currentMin);

    /* Exactly one window is not yet a rotation. */
    Tracker_ edge;
    edge.Feed(0, 50);
    edge.Feed(kWindow_, 55);
    EXPECT_EQ(INT64_MIN, edge.t.previousMax);
    EXPECT_EQ(0, edge.t.windowStart);

    /* More than two windows: folded in, the window restarts, nothing rotates. */
    Tracker_ late;
    late.Feed(0, 50);
    late.Feed(2 * kWindow_ + 1, 70);
    EXPECT_EQ(70, late.t.currentMax);
    EXPECT_EQ(50, late.t.currentMin);
    EXPECT_EQ(INT64_MIN, late.t.previousMax);
    EXPECT_EQ(2 * kWindow_ + 1, late.t.windowStart);
}

TEST(ZelMinMaxTracker, OutlierRightAfterARotationLeavesTheEmptyWindowAlone)
{
    Tracker_ k;
    k.Feed(0, 10);
    k.Feed(1, 10);
    k.Feed(kWindow_ + 1, 10); /* rotation */
    // The average rises to (15 x 10 + 5000) / 16 = 321, and 5000 is above 3 x 321 = 963.
    k.Feed(kWindow_ + 2, 5000);
    EXPECT_EQ(1, k.t.outlierCount);
    EXPECT_EQ(INT64_MIN + 1, k.t.currentMax);
    EXPECT_EQ(INT64_MAX, k.t.currentMin);
    EXPECT_EQ(10, k.t.previousMax);
}

TEST(ZelMinMaxTracker, FarApartValuesDoNotOverflow)
{
    Tracker_ k;
    k.Feed(0, INT64_MIN);
    // One below INT64_MAX, because INT64_MAX itself is what the average holds before it is seeded.
    k.Feed(1, INT64_MAX - 1);
    k.Feed(2, INT64_MIN);
    k.Feed(3, INT64_MAX - 1);
    EXPECT_EQ(INT64_MIN, k.t.currentMin);
    EXPECT_EQ(INT64_MAX - 1, k.t.currentMax);
}

} // namespace QUILO_UNITY_ID
} // namespace
