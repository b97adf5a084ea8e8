/*
 * Exercises the bandwidth manager through its public calls and, in places, its fields: source
 * counting, rate tracking by layer, and the routing of packets to a shaper for each kind. The
 * fixture builds a fresh manager on a real timer loop for each test and gives it two callbacks
 * that raise one shared counter. Rate tests pass explicit times, so their results do not depend on
 * how fast the test runs.
 */
#include "Zel/Rtp/ZelBandwidthManager.h"
#include "Zel/Os/ZelTimerLoop.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Rtp/ZelRtp.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMs = 1000000;

// Both callbacks add to the same counter, so it tells how many packets came back from the manager,
// not whether they were sent or dropped. It is atomic so that a callback on the timer loop's
// thread can count while the test reads.
ZelBool Send_(void* data, void*, uint32_t, uint32_t)
{
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
    return ZEL_TRUE;
}

void Drop_(void* data, void*)
{
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
}

// The members depend on each other in order: the manager takes its timers from the loop, so it is
// constructed after the loop and destructed before it.
class ZelBandwidthManagerTest : public ::testing::Test
{
  protected:
    ZelTimerLoop loop;
    ZelBandwidthManager manager;
    std::atomic<int> handled{0};

    void SetUp() override
    {
        ASSERT_TRUE(ZelRtpInitialize());
        ASSERT_NE(ZelTimerLoopConstruct(&loop, "BwmTest", ZelThreadGetNormalPriority(), 1,
                                        ZelAllocatorGetDefault()),
                  nullptr);
        /* The media session's settings: audio not shaped. */
        ZelRateShaperConfig configs[ZEL_BANDWIDTH_KIND_COUNT] = {
            {0, {0, 0, 0, 0, 0, 0, 0, 0}, ZEL_FALSE, 0, 0, ZEL_FALSE, nullptr},
            {2000, {0xFFFFFFFFu, 0xFFFFFFFFu, 200, 150, 120, 100, 80, 60}, ZEL_FALSE, 2, 2000, ZEL_TRUE, nullptr},
            {4000,
             {0xFFFFFFFFu, 0xFFFFFFFFu, 2500, 2000, 1800, 1600, 1200, 800},
             ZEL_TRUE,
             2,
             10000,
             ZEL_TRUE,
             nullptr},
        };
        ASSERT_NE(ZelBandwidthManagerConstruct(&manager, ZelAllocatorGetDefault(),
                                               ZelTimerLoopGetTimerManager(&loop), &handled, Send_, Drop_,
                                               configs),
                  nullptr);
    }
    void TearDown() override
    {
        ZelBandwidthManagerDestruct(&manager);
        ZelTimerLoopDestruct(&loop);
        ZelRtpUninitialize();
    }
    ZelRateShaper* Video() { return ZelBandwidthManagerGetShaper(&manager, ZEL_BANDWIDTH_KIND_VIDEO); }
};

TEST_F(ZelBandwidthManagerTest, SourceCountsStartAndStopTheShaper)
{
    // The video count goes 2, 3, 1, 0, and only the last step stops the shaper. Feeding is refused
    // after that stop.
    ZelBandwidthManagerIncrementCount(&manager, ZEL_BANDWIDTH_KIND_VIDEO, 2);
    EXPECT_TRUE(ZelRateShaperIsRunning(Video()));
    /* A start would reset the drop level: a second increment does not start again. */
    Video()->dropLevel.store(5);
    ZelBandwidthManagerIncrementCount(&manager, ZEL_BANDWIDTH_KIND_VIDEO, 1);
    EXPECT_EQ(Video()->dropLevel.load(), 5u);
    ZelBandwidthManagerDecrementCount(&manager, ZEL_BANDWIDTH_KIND_VIDEO, 2);
    EXPECT_TRUE(ZelRateShaperIsRunning(Video()));
    ZelBandwidthManagerDecrementCount(&manager, ZEL_BANDWIDTH_KIND_VIDEO, 1);
    EXPECT_FALSE(ZelRateShaperIsRunning(Video()));
    EXPECT_FALSE(ZelBandwidthManagerFeed(&manager, ZEL_BANDWIDTH_KIND_VIDEO, (void*)1, 100, 1, 1, 1, 0, 1));

    // A reset drops the count to zero in one call, whatever it was, and stops the shaper like the
    // last decrement does.
    ZelBandwidthManagerIncrementCount(&manager, ZEL_BANDWIDTH_KIND_APPLICATION, 1);
    ZelBandwidthManagerResetCount(&manager, ZEL_BANDWIDTH_KIND_APPLICATION);
    EXPECT_FALSE(
        ZelRateShaperIsRunning(ZelBandwidthManagerGetShaper(&manager, ZEL_BANDWIDTH_KIND_APPLICATION)));
}

TEST_F(ZelBandwidthManagerTest, CountMismatchesAreReported)
{
    // The capture collects messages for the whole test, so the second mismatch is expected as
    // entry 1 of two.
    ZelLogCapture log(ZelBandwidthManagerGetLogCategory(), {2});
    ZelBandwidthManagerDecrementCount(&manager, ZEL_BANDWIDTH_KIND_VIDEO, 1);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "Source count mismatch: count 0, num 1");
    EXPECT_FALSE(ZelRateShaperIsRunning(Video())) << "a count left at 0 stops the shaper all the same";

    /* More than counted: 0 and stopped, never a wrapped count that keeps the shaper running. */
    ZelBandwidthManagerIncrementCount(&manager, ZEL_BANDWIDTH_KIND_VIDEO, 1);
    // In 32 unsigned bits 1 - 3 would be 4294967294, which would look like a great many sources;
    // the checks below expect the count to be clamped to 0.
    ZelBandwidthManagerDecrementCount(&manager, ZEL_BANDWIDTH_KIND_VIDEO, 3);
    ASSERT_EQ(log.Messages().size(), 2u);
    EXPECT_EQ(log.Messages()[1], "Source count mismatch: count 1, num 3");
    EXPECT_EQ(manager.entries[ZEL_BANDWIDTH_KIND_VIDEO].sourceCount, 0u);
    EXPECT_FALSE(ZelRateShaperIsRunning(Video()));
}

TEST_F(ZelBandwidthManagerTest, RatesPerLayerAndTheManagersOwnTracker)
{
    const ZelTime t = 5000 * kMs;
    // The pair (1, 2) has a tracker of its own and reads 800. The pairs (1, 6) and (3, 0) fall
    // into the tracker that (2, 6) reads, hence 300 + 200 = 500. A lookup for (7, 7) yields the
    // manager's own tracker.
    ZelBandwidthManagerUpdateRate(&manager, 1, 2, 800, t);
    ZelBandwidthManagerUpdateRate(&manager, 1, 6, 300, t);
    ZelBandwidthManagerUpdateRate(&manager, 3, 0, 200, t);
    EXPECT_EQ(ZelBandwidthManagerGetRateWithTime(&manager, 1, 2, t), 800u);
    EXPECT_EQ(ZelBandwidthManagerGetRateWithTime(&manager, 2, 6, t), 500u);
    EXPECT_EQ(ZelRateTrackerGetTotal(ZelBandwidthManagerGetLayerTracker(&manager, 1, 2)), 800u);
    EXPECT_EQ(ZelBandwidthManagerGetRateTracker(&manager, 7, 7), &manager.tracker);
    // A smaller sample 100 ms later must not replace the maximum, which stays at 800.
    ZelBandwidthManagerUpdateRate(&manager, 1, 2, 100, t + 100 * kMs);
    EXPECT_EQ(ZelBandwidthManagerGetMaxSampleWithTime(&manager, 1, 2, t + 100 * kMs), 800u);

    // After a stop, updates and queries answer 0 and the tracker lookup gives nullptr, so a caller
    // has to check that pointer.
    ZelBandwidthManagerStop(&manager);
    EXPECT_EQ(ZelBandwidthManagerUpdateRate(&manager, 1, 2, 800, t), 0u);
    EXPECT_EQ(ZelBandwidthManagerGetRateWithTime(&manager, 1, 2, t), 0u);
    EXPECT_EQ(ZelBandwidthManagerGetMaxSampleWithTime(&manager, 1, 2, t), 0u);
    EXPECT_EQ(ZelBandwidthManagerGetRateTracker(&manager, 1, 2), nullptr);
}

TEST_F(ZelBandwidthManagerTest, KindsShapersAndNames)
{
    // Audio has an entry that is built, yet feeding it returns false because its settings do not
    // shape it. Kind 3 lies past the last entry and is refused too.
    EXPECT_TRUE(manager.entries[ZEL_BANDWIDTH_KIND_AUDIO].built);
    EXPECT_FALSE(ZelBandwidthManagerFeed(&manager, ZEL_BANDWIDTH_KIND_AUDIO, (void*)1, 100, 1, 1, 1, 0, 1));
    EXPECT_FALSE(ZelBandwidthManagerFeed(&manager, 3, (void*)1, 100, 1, 1, 1, 0, 1));
    EXPECT_STREQ(ZelBandwidthManagerGetShaperName(&manager, ZEL_BANDWIDTH_KIND_VIDEO), "[L]");
    EXPECT_STREQ(ZelBandwidthManagerGetShaperName(&manager, ZEL_BANDWIDTH_KIND_APPLICATION), "[H]");
    ZelBandwidthManagerSetShaperName(&manager, "share", ZEL_BANDWIDTH_KIND_APPLICATION);
    EXPECT_STREQ(ZelBandwidthManagerGetShaperName(&manager, ZEL_BANDWIDTH_KIND_APPLICATION), "[H] share : ");
    EXPECT_TRUE(ZelBandwidthManagerIsShaperNamed(&manager, ZEL_BANDWIDTH_KIND_APPLICATION));

    ZelBandwidthManagerSetAvailableBandwidth(&manager, ZEL_BANDWIDTH_KIND_VIDEO, 0);
    EXPECT_EQ(ZelBandwidthManagerGetAvailableBandwidth(&manager, ZEL_BANDWIDTH_KIND_VIDEO), 0u);
    // No source has been counted here and the feed is still accepted; the refusal in the first
    // test follows a stop. The last argument, 9, is the number by which the packet is removed
    // again.
    ASSERT_TRUE(ZelBandwidthManagerFeed(&manager, ZEL_BANDWIDTH_KIND_VIDEO, (void*)1, 100, 1, 1, 1, 3, 9));
    EXPECT_EQ(ZelBandwidthManagerRemoveSourcePackets(&manager, ZEL_BANDWIDTH_KIND_VIDEO, 9, 0, 0), 1u);
    ZelBandwidthManagerStop(&manager);
    // One packet was fed and removed, so exactly one callback is due; a 2 would mean that the stop
    // reported it again.
    EXPECT_EQ(handled.load(), 1);

    // The two mappings agree for kinds 0, 1 and 2: kind 1 gives source type 2, which gives kind 1
    // again. Source types 1 and 4 both give kind 3, so that direction loses information, and kind
    // 3 maps to 6.
    const uint32_t kinds[][2] = {{0, 0}, {1, 3}, {2, 1}, {3, 2}, {4, 3}};
    for (const auto& k : kinds)
        EXPECT_EQ(ZelBandwidthManagerKindFromSourceType(k[0]), k[1]);
    const uint32_t types[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 6}};
    for (const auto& k : types)
        EXPECT_EQ(ZelBandwidthManagerSourceTypeFromKind(k[0]), k[1]);
    // The value needs 33 bits, so storage cut to 32 bits would return 0x23456789 and fail.
    ZelBandwidthManagerSetValue(&manager, 0x123456789ull);
    EXPECT_EQ(ZelBandwidthManagerGetValue(&manager), 0x123456789ull);
}

} // namespace QUILO_UNITY_ID
} // namespace
