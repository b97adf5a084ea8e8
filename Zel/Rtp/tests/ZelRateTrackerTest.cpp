#include "Zel/Rtp/ZelRateTracker.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMs = 1000000;
const ZelTime kSecond = 1000 * kMs;

/* Each on the heap: a stack slot reused by a log capture's mutex would look to ThreadSanitizer like
   one lock taken in both orders. */
struct TrackerBody
{
    ZelRateTracker t;
    explicit TrackerBody(ZelTime window, ZelAllocator* allocator)
    {
        ZelRateTrackerConstruct(&t, window, allocator);
    }
    ~TrackerBody() { ZelRateTrackerDestruct(&t); }
};

struct Tracker
{
    std::unique_ptr<TrackerBody> body;
    ZelRateTracker& t;
    explicit Tracker(ZelTime window = kSecond, ZelAllocator* allocator = ZelAllocatorGetDefault())
        : body(new TrackerBody(window, allocator)), t(body->t)
    {
    }
};

class ZelRateTrackerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelRateTrackerInitialize());
    }
    void TearDown() override
    {
        ZelRateTrackerUninitialize();
        ZelLogUninitialize();
    }
};

TEST_F(ZelRateTrackerTest, UntouchedTrackerAnswersZero)
{
    Tracker k;
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&k.t, kSecond), 0u);
    EXPECT_EQ(ZelRateTrackerGetSpanRate(&k.t), 0u);
    EXPECT_EQ(ZelRateTrackerGetAverageSampleWithTime(&k.t, 0), 0u);
    EXPECT_EQ(ZelRateTrackerGetMaxSampleWithTime(&k.t, 0), 0u);
    EXPECT_EQ(ZelRateTrackerGetMinSampleWithTime(&k.t, 0), 0u);
    EXPECT_EQ(k.t.history, nullptr);
    ZelRateTrackerReset(&k.t);
    EXPECT_EQ(ZelRateTrackerGetWindow(&k.t), kSecond);
}

TEST_F(ZelRateTrackerTest, WorkedExampleOfOneSecond)
{
    Tracker k;
    for (ZelTime ms = 0; ms <= 990; ms += 10)
        ZelRateTrackerUpdateWithTime(&k.t, 1000, ms * kMs);
    EXPECT_EQ(k.t.liveSlots.load(), 34u);
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&k.t, 990 * kMs), 100000u);
    EXPECT_EQ(ZelRateTrackerGetAverageSampleWithTime(&k.t, 990 * kMs), 1000u);
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&k.t, kSecond + 1), 97000u);
    EXPECT_EQ(k.t.liveSlots.load(), 33u);
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&k.t, 1990 * kMs + 1), 0u);
    EXPECT_EQ(k.t.liveSlots.load(), 0u);
    EXPECT_EQ(ZelRateTrackerGetTotal(&k.t), 0u);

    /* Updates that ask for the rate get it at their own time. */
    EXPECT_EQ(ZelRateTrackerUpdateWithTimeAndGetRate(&k.t, 500, 5 * kSecond), 500u);
    EXPECT_EQ(ZelRateTrackerUpdateWithTimeAndGetRate(&k.t, 0, 5 * kSecond), 500u);
}

TEST_F(ZelRateTrackerTest, FiftyFirstSlotEvictsTheOldest)
{
    /* A 10 s window has slots of 200 ms; samples 201 ms apart each open a slot. */
    Tracker k(10 * kSecond);
    for (uint32_t i = 0; i < 50; ++i)
        ZelRateTrackerUpdateWithTime(&k.t, i + 1, (ZelTime)i * 201 * kMs);
    EXPECT_EQ(k.t.liveSlots.load(), 50u);
    EXPECT_EQ(ZelRateTrackerGetTotal(&k.t), 50u * 51 / 2);
    ZelRateTrackerUpdateWithTime(&k.t, 100, 50 * 201 * kMs);
    EXPECT_EQ(k.t.liveSlots.load(), 50u);
    EXPECT_EQ(ZelRateTrackerGetTotal(&k.t), 50u * 51 / 2 - 1 + 100);
    EXPECT_EQ(k.t.totalSamples, 50u);
}

TEST_F(ZelRateTrackerTest, BackwardsTimeIsLoggedAndStillCounted)
{
    ZelLogCapture log(ZelRateTrackerGetLogCategory(), {3});
    Tracker k;
    ZelRateTrackerUpdateWithTime(&k.t, 10, 100 * kMs);
    ZelRateTrackerUpdateWithTime(&k.t, 10, 90 * kMs);
    EXPECT_TRUE(log.Messages().empty());
    ZelRateTrackerUpdateWithTime(&k.t, 10, 65 * kMs);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "Time has gone backwards by 25.000 ms");
    EXPECT_EQ(ZelRateTrackerGetTotal(&k.t), 30u);

    ZelRateTrackerUpdateWithTime(&k.t, 0, 100 * kMs);
    EXPECT_EQ(ZelRateTrackerGetTotal(&k.t), 30u);
    EXPECT_EQ(k.t.totalSamples, 3u);
}

TEST_F(ZelRateTrackerTest, ExtremesLeaveOutTheCurrentSlot)
{
    Tracker k;
    ZelRateTrackerUpdateWithTime(&k.t, 40, 0);
    ZelRateTrackerUpdateWithTime(&k.t, 10, 5 * kMs);
    EXPECT_EQ(ZelRateTrackerGetMaxSampleWithTime(&k.t, 5 * kMs), 0u);
    EXPECT_EQ(ZelRateTrackerGetMinSampleWithTime(&k.t, 5 * kMs), 0xFFFFFFFFu);
    ZelRateTrackerUpdateWithTime(&k.t, 25, 30 * kMs);
    ZelRateTrackerUpdateWithTime(&k.t, 99, 60 * kMs);
    EXPECT_EQ(ZelRateTrackerGetMaxSampleWithTime(&k.t, 60 * kMs), 40u);
    EXPECT_EQ(ZelRateTrackerGetMinSampleWithTime(&k.t, 60 * kMs), 10u);
    EXPECT_EQ(ZelRateTrackerGetAverageSampleWithTime(&k.t, 60 * kMs), 174u / 4);

    std::unique_ptr<ZelRateTracker> copy(new ZelRateTracker);
    ASSERT_NE(ZelRateTrackerConstructCopy(copy.get(), &k.t), nullptr);
    ZelRateTrackerReset(&k.t);
    EXPECT_EQ(ZelRateTrackerGetMaxSampleWithTime(&k.t, 60 * kMs), 0u);
    EXPECT_EQ(ZelRateTrackerGetMaxSampleWithTime(copy.get(), 60 * kMs), 40u);
    ZelRateTrackerDestruct(copy.get());
}

TEST_F(ZelRateTrackerTest, HistoryComesAndGoes)
{
    ZelLogCapture log(ZelRateTrackerGetLogCategory(), {2});
    ZelTestAllocator allocator;
    Tracker k(kSecond, allocator.get());
    allocator.FailNow();
    EXPECT_EQ(ZelRateTrackerUpdateWithTimeAndGetRate(&k.t, 10, 0), 0u);
    EXPECT_FALSE(k.t.constructed.load());
    allocator.Heal();
    EXPECT_EQ(ZelRateTrackerUpdateWithTimeAndGetRate(&k.t, 10, 0), 10u);

    ZelRateTrackerFree(&k.t, ZEL_FALSE);
    EXPECT_EQ(allocator.LiveCount(), 0u);
    {
        /* Without a history there is nothing to copy, so nothing is built. */
        ZelRateTracker copy;
        ASSERT_NE(ZelRateTrackerConstructCopy(&copy, &k.t), nullptr);
        EXPECT_FALSE(copy.constructed.load());
        EXPECT_EQ(allocator.LiveCount(), 0u);
        ZelRateTrackerDestruct(&copy);
    }
    EXPECT_EQ(ZelRateTrackerUpdateWithTime(&k.t, 10, 0), 0u);
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&k.t, 0), 0u);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "Failed to update Rate Tracker: buffer is not allocated");
    ASSERT_TRUE(ZelRateTrackerAllocate(&k.t));
    EXPECT_FALSE(ZelRateTrackerAllocate(&k.t));
    EXPECT_EQ(log.Messages().back(), "Double memory allocation attempt");
    EXPECT_EQ(ZelRateTrackerUpdateWithTimeAndGetRate(&k.t, 7, 0), 7u);
}

/* First updates race to build the history: none may be lost. */
TEST_F(ZelRateTrackerTest, ConcurrentUpdatesAllCount)
{
    for (int round = 0; round < 20; ++round)
    {
        Tracker k(1000 * kSecond);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back(
                [&]
                {
                    ready++;
                    while (ready.load() < 4)
                    {
                    }
                    for (int n = 0; n < 100; ++n)
                    {
                        ZelRateTrackerUpdateWithTime(&k.t, 1, n * kMs);
                        ZelRateTrackerGetRateWithTime(&k.t, n * kMs);
                    }
                });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(ZelRateTrackerGetTotal(&k.t), 400u);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
