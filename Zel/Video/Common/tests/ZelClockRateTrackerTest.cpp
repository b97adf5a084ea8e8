/*
 * Feeds pairs of RTP timestamp and monotonic time to a ZelClockRateTracker and checks the rate it
 * reports in ticks per second. A query compares its own pair with each stored sample, leaves out
 * samples taken at the same time, and averages the remaining rates; the queried pair itself is not
 * stored. The Tracker_ fixture joins a tracker to a test allocator, so the tests can also see when
 * the sample ring is allocated and make its growth fail. Time and timestamp differences are chosen
 * so that the expected rates can be worked out by hand.
 */
#include "Zel/Video/Common/ZelClockRateTracker.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRateTracker.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

// ZelTime counts nanoseconds.
const ZelTime kSecond_ = 1000000000;

// The destructor body runs before the members go, so the tracker can still give its ring back to
// the allocator.
struct Tracker_
{
    ZelTestAllocator allocator;
    ZelClockRateTracker t;
    explicit Tracker_(uint32_t max = 8) { ZelClockRateTrackerConstruct(&t, max, allocator.get()); }
    ~Tracker_() { ZelClockRateTrackerDestruct(&t); }
    // Expects success, so a test of a failing add has to call ZelClockRateTrackerAddSample
    // directly.
    void Add(uint32_t timestamp, ZelTime time) { EXPECT_TRUE(ZelClockRateTrackerAddSample(&t, timestamp, time)); }
};

TEST(ZelClockRateTracker, MeasuresTicksPerSecondAgainstTheStoredSamples)
{
    Tracker_ k;
    EXPECT_EQ(0u, ZelClockRateTrackerGetRate(&k.t, 90000, kSecond_));
    EXPECT_EQ(0u, k.allocator.LiveCount()) << "nothing allocated before the first sample";

    k.Add(0, 0);
    EXPECT_EQ(90000u, ZelClockRateTrackerGetRate(&k.t, 90000, kSecond_));
    // The first allocation is 32 slots, although this tracker keeps at most 8 samples.
    EXPECT_EQ(32 * sizeof(ZelClockRateSample), k.allocator.lastRequest);
    k.Add(45000, kSecond_ / 2);
    EXPECT_EQ(90000u, ZelClockRateTrackerGetRate(&k.t, 90000, kSecond_));
    /* The plain mean of 135000 and 180000. */
    EXPECT_EQ(157500u, ZelClockRateTrackerGetRate(&k.t, 135000, kSecond_));

    ZelClockRateTrackerClear(&k.t);
    EXPECT_EQ(0u, ZelClockRateTrackerGetRate(&k.t, 90000, kSecond_));
    EXPECT_EQ(1u, k.allocator.LiveCount()) << "clearing keeps the ring";
}

TEST(ZelClockRateTracker, TimestampsWrapAndMayGoBackwards)
{
    Tracker_ k;
    // This is 2^32 - 45000, so 45000 one second later is 90000 ticks on, modulo 2^32.
    k.Add(0xFFFFFFFFu - 44999, 0);
    EXPECT_EQ(90000u, ZelClockRateTrackerGetRate(&k.t, 45000, kSecond_));

    Tracker_ back;
    back.Add(90000, 0);
    EXPECT_EQ((uint32_t)-90000, ZelClockRateTrackerGetRate(&back.t, 0, kSecond_));
    /* The per-sample rates are summed as 32-bit patterns and divided unsigned. */
    back.Add(90000, kSecond_);
    // The samples give -90000 / 2 s = -45000 and -90000 / 1 s = -90000. Their sum is 4294832296 as
    // a 32-bit pattern, and half of that is 2147416148, not the bit pattern of -67500.
    EXPECT_EQ(((uint32_t)-45000 + (uint32_t)-90000) / 2, ZelClockRateTrackerGetRate(&back.t, 0, 2 * kSecond_));
}

TEST(ZelClockRateTracker, KeepsOnlyTheLastMaximumSamples)
{
    Tracker_ k;
    /* The first sample runs at a wrong rate; once eight more arrive it is gone. */
    k.Add(0, 0);
    for (uint32_t i = 1; i <= 8; ++i)
        k.Add(1000000 + i * 90000, i * kSecond_);
    EXPECT_EQ(8u, (uint32_t)ZelDequeSize(&k.t.samples));
    // Each remaining sample gives 90000. The first one would have given 1810000 / 9 = 201111 and
    // pulled the mean up.
    EXPECT_EQ(90000u, ZelClockRateTrackerGetRate(&k.t, 1000000 + 9 * 90000, 9 * kSecond_));

    Tracker_ one(1);
    one.Add(0, 0);
    one.Add(90000, kSecond_);
    // Both samples lie on the same 90000 line, so only the size shows that the second replaced the
    // first.
    EXPECT_EQ(1u, (uint32_t)ZelDequeSize(&one.t.samples));
    EXPECT_EQ(90000u, ZelClockRateTrackerGetRate(&one.t, 180000, 2 * kSecond_));
}

TEST(ZelClockRateTracker, SamplesAtTheSameTimeAreLeftOutAndWarnOnlyWhenTimestampsDiffer)
{
    ZelLogInitialize(); /* the category is registered with a running log */
    ZelLogCapture log(ZelRateTrackerGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    Tracker_ k;
    k.Add(0, 0);
    k.Add(90000, kSecond_);
    // The stored sample at one second equals the query and is skipped silently; the rate comes
    // from the sample at zero alone.
    EXPECT_EQ(90000u, ZelClockRateTrackerGetRate(&k.t, 90000, kSecond_));
    EXPECT_TRUE(log.Messages().empty());
    // Now the skipped sample has another timestamp at the same time, which warns; the sample at
    // zero gives 180000.
    EXPECT_EQ(180000u, ZelClockRateTrackerGetRate(&k.t, 180000, kSecond_));
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("Clock rate tracker previous sample 90000 and current sample 180000 are both at monotonic time "
              "1.000000000 -- time resolution problem?",
              log.Messages()[0]);
    EXPECT_EQ("ZelClockRateTrackerGetRate", log.Functions()[0]);

    Tracker_ only;
    only.Add(7, 5);
    // With its only sample left out, the tracker has nothing to average and returns 0. The
    // timestamps agree, so the warning count stays at one.
    EXPECT_EQ(0u, ZelClockRateTrackerGetRate(&only.t, 7, 5));
    EXPECT_EQ(1u, log.Messages().size());
    ZelLogUninitialize();
}

TEST(ZelClockRateTracker, AFailedGrowthStoresNothing)
{
    // A maximum of 100 keeps old samples from being dropped before the 32-slot ring has to grow.
    Tracker_ k(100);
    k.allocator.FailNow();
    EXPECT_FALSE(ZelClockRateTrackerAddSample(&k.t, 1, 1));
    EXPECT_EQ(0u, (uint32_t)ZelDequeSize(&k.t.samples));
    k.allocator.Heal();
    for (uint32_t i = 0; i < 31; ++i)
        k.Add(i, i);
    k.allocator.FailNow();
    EXPECT_FALSE(ZelClockRateTrackerAddSample(&k.t, 99, 99)) << "the 32-slot ring holds 31";
    EXPECT_EQ(31u, (uint32_t)ZelDequeSize(&k.t.samples));
    k.allocator.Heal();
    // The sample refused above goes in once memory is back, so a failed growth leaves the tracker
    // usable.
    k.Add(99, 99);
    EXPECT_EQ(32u, (uint32_t)ZelDequeSize(&k.t.samples));
}

} // namespace QUILO_UNITY_ID
} // namespace
