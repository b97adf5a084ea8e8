/*
 * Tests two trackers of media frames: one counts distinct frames within the last second, the other
 * remembers frames by a pair of numbers until a clean-up drops them. Times are passed in by hand,
 * which lets seconds of ageing run at once and makes the exact limits testable. A test allocator
 * supplies the memory, so failed allocations can be provoked at chosen points.
 */
#include "Zel/Rtp/ZelMediaTools.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMs = 1000000;

/* Trackers live on the heap: a stack slot reused by a log capture's mutex would look to
   ThreadSanitizer like one lock taken in both orders. */

class ZelMediaToolsTest : public ::testing::Test
{
  protected:
    // The RTP module starts before the media tools and, in TearDown, stops after them.
    void SetUp() override
    {
        ASSERT_TRUE(ZelRtpInitialize());
        ASSERT_TRUE(ZelMediaToolsInitialize());
    }
    void TearDown() override
    {
        ZelMediaToolsUninitialize();
        ZelRtpUninitialize();
    }
};

TEST_F(ZelMediaToolsTest, FrameRateCountsDistinctFramesOfTheLastSecond)
{
    ZelTestAllocator allocator;
    std::unique_ptr<ZelFrameRateTracker> tBody(new ZelFrameRateTracker);
    ZelFrameRateTracker& t = *tBody;
    ASSERT_NE(ZelFrameRateTrackerConstruct(&t, allocator.get()), nullptr);
    // The same frame number twice counts as one frame, so the rate is 1 although two updates
    // succeeded.
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&t, 7, 0));
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&t, 7, 500 * kMs));
    EXPECT_EQ(ZelFrameRateTrackerGetRateWithTime(&t, 600 * kMs), 1u);

    // Adds 121 frames, 1 ms apart from 700 ms to 820 ms. With frame 7 that makes 122 distinct
    // frames, but the tracker holds 120, so the oldest two are gone and the rest start at 701 ms.
    for (uint32_t id = 100; id < 221; ++id)
        ASSERT_TRUE(ZelFrameRateTrackerUpdateWithTime(&t, id, 700 * kMs + (ZelTime)(id - 100) * kMs));
    EXPECT_EQ(t.count, 120u);
    EXPECT_EQ(ZelFrameRateTrackerGetRateWithTime(&t, 900 * kMs), 120u);

    /* Frames older than a second leave on the query. */
    EXPECT_EQ(ZelFrameRateTrackerGetRateWithTime(&t, 1700 * kMs + 50 * kMs + 1), 120u - 50u);

    std::unique_ptr<ZelFrameRateTracker> copyBody(new ZelFrameRateTracker);
    ZelFrameRateTracker& copy = *copyBody;
    // The copy has storage of its own: the query at 3 s empties the source, and the copy still
    // answers 70.
    ASSERT_NE(ZelFrameRateTrackerConstructCopy(&copy, &t), nullptr);
    EXPECT_EQ(ZelFrameRateTrackerGetRateWithTime(&t, 3 * 1000 * kMs), 0u);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(ZelFrameRateTrackerGetRateWithTime(&copy, 1700 * kMs + 50 * kMs + 1), 70u);
    ZelFrameRateTrackerDestruct(&copy);

    // Without its storage the tracker refuses updates and reports 0. Allocating brings it back,
    // and a second allocation returns false because the storage is already there.
    ZelFrameRateTrackerFree(&t);
    EXPECT_FALSE(ZelFrameRateTrackerUpdateWithTime(&t, 1, 0));
    EXPECT_EQ(ZelFrameRateTrackerGetRateWithTime(&t, 0), 0u);
    EXPECT_TRUE(ZelFrameRateTrackerAllocate(&t));
    EXPECT_FALSE(ZelFrameRateTrackerAllocate(&t));
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&t, 1, 0));
    ZelFrameRateTrackerDestruct(&t);

    allocator.FailNow();
    EXPECT_EQ(ZelFrameRateTrackerConstruct(&t, allocator.get()), nullptr);
}

TEST_F(ZelMediaToolsTest, FrameHistoryKeepsFramesAboutTwoAndAHalfSeconds)
{
    ZelTestAllocator allocator;
    std::unique_ptr<ZelFrameHistoryTracker> hBody(new ZelFrameHistoryTracker);
    ZelFrameHistoryTracker& h = *hBody;
    ASSERT_NE(ZelFrameHistoryTrackerConstruct(&h, allocator.get()), nullptr);
    const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t out[12] = {};
    const ZelTime start = 10000 * kMs;
    ASSERT_TRUE(ZelFrameHistoryTrackerAddFrame(&h, 5, 1, data, start));
    ASSERT_TRUE(ZelFrameHistoryTrackerAddFrame(&h, 5, 2, data, start));
    // Adding the same pair again replaces or keeps the entry rather than adding one, so the map
    // holds 2.
    ASSERT_TRUE(ZelFrameHistoryTrackerAddFrame(&h, 5, 2, data, start));
    EXPECT_EQ(ZelHashMapSize(&h.map), 2u);
    // At an age of exactly 2.5 s the frame is still found; this lookup also runs the clean-up that
    // the times further down count from.
    EXPECT_TRUE(ZelFrameHistoryTrackerHasFrame(&h, 5, 2, out, start + 2500 * kMs));
    EXPECT_EQ(memcmp(out, data, 12), 0);
    EXPECT_FALSE(ZelFrameHistoryTrackerHasFrame(&h, 5, 3, out, start));
    EXPECT_FALSE(ZelFrameHistoryTrackerHasFrame(&h, 6, 1, out, start));

    std::unique_ptr<ZelFrameHistoryTracker> copyBody(new ZelFrameHistoryTracker);
    ZelFrameHistoryTracker& copy = *copyBody;
    ASSERT_NE(ZelFrameHistoryTrackerConstructCopy(&copy, &h), nullptr);
    EXPECT_FALSE(ZelFrameHistoryTrackerMapAssign(&copy, &h));

    /* The last clean-up ran at 2.5 s: the next runs no sooner than 3.5 s. */
    ZelFrameHistoryValue value;
    // The frame is 3.4 s old and still found, because age is enforced by the clean-up and not by
    // the lookup itself. At 3.5 s the clean-up is due again and empties the map before the search.
    EXPECT_TRUE(ZelFrameHistoryTrackerFindFrame(&h, 5, 1, &value, start + 3400 * kMs));
    EXPECT_EQ(value.frameNumber, 1u);
    EXPECT_FALSE(ZelFrameHistoryTrackerFindFrame(&h, 5, 1, &value, start + 3500 * kMs));
    EXPECT_EQ(ZelHashMapSize(&h.map), 0u);
    EXPECT_TRUE(ZelFrameHistoryTrackerFindFrame(&copy, 5, 2, &value, start + 100 * kMs));

    // The target was just emptied, so the 2 entries counted next can only come from the copy.
    ASSERT_NE(ZelFrameHistoryTrackerAssign(&h, &copy), nullptr);
    EXPECT_EQ(ZelHashMapSize(&h.map), 2u);
    /* Assigned to itself, a tracker keeps what it holds. */
    ASSERT_NE(ZelFrameHistoryTrackerAssign(&h, &h), nullptr);
    EXPECT_EQ(ZelHashMapSize(&h.map), 2u);
    EXPECT_TRUE(ZelFrameHistoryTrackerFindFrame(&h, 5, 2, &value, start + 100 * kMs));
    ZelFrameHistoryTrackerDestruct(&copy);
    ZelFrameHistoryTrackerDestruct(&h);

    // Each round lets the allocations fail at a different point. A tracker is destructed only when
    // its construction succeeded.
    for (int fail = 0; fail < 4; ++fail)
    {
        allocator.FailAfter(fail);
        if (ZelFrameHistoryTrackerConstruct(&h, allocator.get()) != NULL)
        {
            // The result is left unchecked since either outcome is valid here; the tracker must
            // still be destructible after a failed add.
            ZelFrameHistoryTrackerAddFrame(&h, 1, 1, data, start);
            ZelFrameHistoryTrackerDestruct(&h);
        }
        allocator.Heal();
    }
}

/* A copy is a new tracker holding the same frames: its first lookup cleans up, whenever the
   source last did. */
TEST_F(ZelMediaToolsTest, ACopyCleansUpOnItsFirstLookup)
{
    ZelTestAllocator allocator;
    std::unique_ptr<ZelFrameHistoryTracker> hBody(new ZelFrameHistoryTracker);
    ZelFrameHistoryTracker& h = *hBody;
    ASSERT_NE(ZelFrameHistoryTrackerConstruct(&h, allocator.get()), nullptr);
    const uint8_t data[12] = {};
    uint8_t out[12];
    const ZelTime start = 10000 * kMs;
    ASSERT_TRUE(ZelFrameHistoryTrackerAddFrame(&h, 5, 1, data, start));
    // This lookup makes the source clean up at 2.4 s, when the frame is still young enough to
    // stay.
    ASSERT_TRUE(ZelFrameHistoryTrackerHasFrame(&h, 5, 1, out, start + 2400 * kMs));

    std::unique_ptr<ZelFrameHistoryTracker> copyBody(new ZelFrameHistoryTracker);
    ZelFrameHistoryTracker& copy = *copyBody;
    ASSERT_NE(ZelFrameHistoryTrackerConstructCopy(&copy, &h), nullptr);
    EXPECT_EQ(copy.lastCleanUpTime, 0);
    EXPECT_EQ(copy.oldestKeptTime, 0);

    ZelFrameHistoryValue value;
    // Only 200 ms have passed since the source's clean-up, so it skips the next one and finds the
    // 2.6 s old frame. The copy starts with a clean-up time of 0, cleans up at once and drops the
    // same frame.
    EXPECT_TRUE(ZelFrameHistoryTrackerFindFrame(&h, 5, 1, &value, start + 2600 * kMs));
    EXPECT_FALSE(ZelFrameHistoryTrackerFindFrame(&copy, 5, 1, &value, start + 2600 * kMs));
    EXPECT_EQ(ZelHashMapSize(&copy.map), 0u);

    ZelFrameHistoryTrackerDestruct(&copy);
    ZelFrameHistoryTrackerDestruct(&h);
}

} // namespace QUILO_UNITY_ID
} // namespace
