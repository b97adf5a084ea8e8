/*
 * Feeds the loss event tracker chosen sequence numbers with made-up arrival times, so that each
 * expected interval, interpolated loss time and rate can be worked out by hand. Feed passes one
 * packet in and returns whether it declared a new loss event; the tests then read both the getters
 * and the tracker's own fields. The fixture constructs a tracker for each test, and tests that
 * need a second run reset it between runs. The last test checks the 24-bit sequence arithmetic
 * without a tracker.
 */
#include "Zel/Ice/ZelLossEventTracker.h"
#include "Zel/Ice/ZelMediaConnectionLog.h"

#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <math.h>

#include <set>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Arrival times are in nanoseconds but round trips are in microseconds: the default rttUs of
// 100000 is 100 ms, the same span as 100 * kMs.
const int64_t kMs = 1000000;

class ZelLossEventTrackerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
    }
    static void TearDownTestSuite() { ZelLogUninitialize(); }

    void SetUp() override { ZelLossEventTrackerConstruct(&tracker_); }
    void TearDown() override { ZelLossEventTrackerDestruct(&tracker_); }

    /* Arrival 10 ms per sequence step, so interpolated times are easy to state. */
    ZelBool Feed(uint32_t seq, uint32_t rttUs = 100000, int64_t arrival = -1)
    {
        // A negative arrival selects the default time, so an explicit 0 is still a usable arrival.
        // newLoss starts false, so a call that declares nothing reads as false.
        ZelBool newLoss = ZEL_FALSE;
        ZelLossEventTrackerUpdate(&tracker_, seq, rttUs, arrival >= 0 ? arrival : (int64_t)seq * 10 * kMs, &newLoss);
        return newLoss;
    }
    const ZelLossInterval& Current() { return tracker_.intervals[tracker_.currentInterval]; }

    ZelLossEventTracker tracker_;
};

TEST_F(ZelLossEventTrackerTest, SingleLossIsDeclaredAfterThreeLaterPacketsAtItsInterpolatedTime)
{
    // Packet 4 is missing. Packets 5 and 6 are two later arrivals, which is not enough to declare
    // it; 7 is the third and turns the gap into a loss.
    for (uint32_t seq : {1u, 2u, 3u, 5u, 6u})
        EXPECT_FALSE(Feed(seq)) << seq;
    EXPECT_EQ(tracker_.numIntervals, 1u);
    EXPECT_TRUE(Feed(7));
    ASSERT_EQ(tracker_.numIntervals, 2u);
    EXPECT_EQ(Current().startSeq, 4u);
    /* A quarter of the way from packet 3 (30 ms) to packet 7 (70 ms). */
    EXPECT_EQ(Current().startTime, 40 * kMs);
    EXPECT_EQ(Current().endSeq, 7u);
    // Index 0 is the newest, still open interval (4..7) and index 1 the one before it, which
    // covers 1..3.
    EXPECT_EQ(ZelLossEventTrackerGetIntervalLength(&tracker_, 1), 3u);
    /* One closed interval of 3 and an open one of 4: the larger, 4, gives p = 1/4. */
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&tracker_), 1u << 30);
}

TEST_F(ZelLossEventTrackerTest, ReorderedPacketFillsItsPlaceholder)
{
    for (uint32_t seq : {1u, 2u, 3u, 5u, 4u, 6u, 7u, 8u})
        EXPECT_FALSE(Feed(seq)) << seq;
    EXPECT_EQ(tracker_.numIntervals, 1u);
    // Once 4 has arrived nothing is outstanding: the window of recent packets drains and
    // beforeRecent moves up to the latest packet, 8.
    EXPECT_EQ(tracker_.numRecent, 0u);
    EXPECT_EQ(tracker_.beforeRecent.seq, 8u);
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&tracker_), 0u);
}

TEST_F(ZelLossEventTrackerTest, BurstWithinOneRoundTripIsOneLossEvent)
{
    Feed(10);
    // Packet 20 leaves 11..19 missing. 18 and 19 have fewer than three numbers after them, so
    // 11..17 are declared lost. Their times run from 110 to 170 ms, a spread of 60 ms inside the
    // 100 ms round trip, hence one event.
    EXPECT_TRUE(Feed(20));
    ASSERT_EQ(tracker_.numIntervals, 2u);
    EXPECT_EQ(Current().startSeq, 11u);
    EXPECT_EQ(Current().endSeq, 17u);
    EXPECT_EQ(Current().startTime, 110 * kMs);
    EXPECT_EQ(tracker_.numRecent, 3u); /* 18 and 19 wait as placeholders */
    EXPECT_FALSE(Feed(18));
    EXPECT_FALSE(Feed(19));
    EXPECT_EQ(tracker_.numRecent, 0u);
    EXPECT_EQ(Current().endSeq, 20u);

    /* With a 1 ms round trip each of the interpolated losses, 10 ms apart, is its own event. */
    ZelLossEventTrackerReset(&tracker_);
    Feed(10, 1000);
    EXPECT_TRUE(Feed(20, 1000));
    // The seven losses 11..17 open one interval each, on top of the first: 7 + 1 = 8.
    EXPECT_EQ(tracker_.numIntervals, 8u);
}

TEST_F(ZelLossEventTrackerTest, LongJumpEmptiesTheWindowOldestFirst)
{
    Feed(1, 1000000);
    Feed(3, 1000000); /* 2 waits */
    // Packet 1 came at 10 ms and 100 comes at 1000 ms, so the numbers between lie 10 ms apart.
    // Loss 97 falls at 970 ms, 950 ms after loss 2, still within the one-second round trip.
    EXPECT_TRUE(Feed(100, 1000000));
    ASSERT_EQ(tracker_.numIntervals, 2u);
    /* 2 is lost between 1 and 100, then 3 moves in order, then 4..97 join 2's event. */
    EXPECT_EQ(Current().startSeq, 2u);
    EXPECT_EQ(Current().startTime, 20 * kMs);
    EXPECT_EQ(Current().endSeq, 97u);
    EXPECT_EQ(tracker_.beforeRecent.seq, 3u);
    EXPECT_EQ(tracker_.numRecent, 3u);
    EXPECT_FALSE(Feed(98, 1000000));
    EXPECT_FALSE(Feed(99, 1000000));
    EXPECT_EQ(tracker_.numRecent, 0u);
    EXPECT_EQ(Current().endSeq, 100u);
}

TEST_F(ZelLossEventTrackerTest, LongRunOfSeparateEventsEndsInTheLastInterval)
{
    /* A zero round trip makes every interpolated loss its own event; past a bound the rest of the
       run joins the last one. */
    Feed(10, 0, 0);
    // The jump spreads a million numbers one second apart. The product 1000000 * 1000 is 10^9 and
    // still fits an int before kMs widens it.
    EXPECT_TRUE(Feed(10 + 1000000, 0, 1000000 * 1000 * kMs));
    EXPECT_EQ(tracker_.numIntervals, (uint32_t)ZEL_LOSS_EVENT_INTERVALS);
    EXPECT_EQ(Current().endSeq, 10u + 1000000u - 3u);
    // The last interval must begin early in the run, which shows that the splitting stopped there
    // instead of going through the whole million.
    EXPECT_LT(Current().startSeq, 10u + 10000u);
}

TEST_F(ZelLossEventTrackerTest, LossesMoreThanARoundTripApartAreSeparateEvents)
{
    int events = 0;
    for (uint32_t seq = 1; seq <= 20; ++seq)
        if (seq != 5 && seq != 15)
            events += Feed(seq, 10000) ? 1 : 0;
    // Losses 5 and 15 are interpolated at 50 and 150 ms, 100 ms apart against a round trip of 10
    // ms.
    EXPECT_EQ(events, 2);
    ASSERT_EQ(tracker_.numIntervals, 3u);
    EXPECT_EQ(ZelLossEventTrackerGetIntervalLength(&tracker_, 0), 6u);  /* 15..20 */
    EXPECT_EQ(ZelLossEventTrackerGetIntervalLength(&tracker_, 1), 10u); /* 5..14 */
    EXPECT_EQ(ZelLossEventTrackerGetIntervalLength(&tracker_, 2), 4u);  /* 1..4 */
    /* I0 = 6 + 10 = 16 beats I1 = 10 + 4 = 14: p = 2 / 16. */
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&tracker_), 1u << 29);
}

/* RFC 5348 section 5.4, in floating point, over the intervals the tracker holds. */
double RfcLossEventRate(const std::vector<uint32_t>& newestFirst)
{
    // Needs at least two lengths: n counts the intervals behind the open one, and with n = 0 the
    // division would be 0 / 0. i0 includes the open interval and i1 leaves it out, shifted by one.
    // Dividing by the larger means that a short open interval cannot raise the rate.
    static const double w[8] = {1, 1, 1, 1, 0.8, 0.6, 0.4, 0.2};
    size_t n = newestFirst.size() - 1;
    double i0 = 0, i1 = 0, wTot = 0;
    for (size_t i = 0; i < n && i < 8; ++i)
    {
        i0 += newestFirst[i] * w[i];
        i1 += newestFirst[i + 1] * w[i];
        wTot += w[i];
    }
    return wTot / (i0 > i1 ? i0 : i1);
}

TEST_F(ZelLossEventTrackerTest, RateFollowsTheWeightedAverageOfTheLastEightIntervals)
{
    struct Case
    {
        const char* what;
        std::set<uint32_t> lost;
        uint32_t last;
    };
    const Case cases[] = {
        {"open interval short: I1 wins", {10, 30, 35, 70}, 72},
        {"open interval long: I0 wins", {10, 30, 35}, 120},
        {"all eight weights", {5, 12, 30, 31 + 9, 60, 66, 90, 100, 131}, 140},
        {"older intervals leave the ring", {3, 8, 20, 25, 40, 44, 50, 61, 70, 80, 85, 99}, 120},
        {"every other packet lost", {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}, 21},
    };
    for (const Case& c : cases)
    {
        // One tracker serves all the cases, so leftover intervals would otherwise enter the next
        // average.
        ZelLossEventTrackerReset(&tracker_);
        for (uint32_t seq = 1; seq <= c.last; ++seq)
            if (!c.lost.count(seq))
                Feed(seq, 1000);
        std::vector<uint32_t> lengths;
        for (uint32_t k = 0; k < tracker_.numIntervals; ++k)
            lengths.push_back(ZelLossEventTrackerGetIntervalLength(&tracker_, k));
        double p = RfcLossEventRate(lengths);
        // A rate of 1.0 would be 2^32, which does not fit 32 bits, so the expectation stops at
        // 2^32 - 1. The tolerance of 1 below covers rounding.
        double expected = p >= 1.0 ? 4294967295.0 : floor(p * 4294967296.0);
        EXPECT_NEAR((double)ZelLossEventTrackerGetLossEventRate(&tracker_), expected, 1.0) << c.what;
    }
}

TEST_F(ZelLossEventTrackerTest, StaleAndDuplicatePacketsAreIgnoredWithAMessage)
{
    ZelLogCapture capture(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_TfrcLoss), {3});
    Feed(1);
    Feed(5); /* 2 lost, 3 and 4 wait */
    Feed(2); /* three behind the latest */
    Feed(1); /* at beforeRecent */
    Feed(0); /* before it */
    auto messages = capture.Messages();
    // One message for each of the three late packets; the feeds of 1 and 5 add none to the
    // capture.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0].find("ignoring out-of-order or duplicate packet 2: t->numRecent=3, t->beforeRecent.seq=1, "
                               "t->latestRecent.seq=5"),
              std::string::npos)
        << messages[0];
    EXPECT_EQ(tracker_.numRecent, 3u);
}

TEST_F(ZelLossEventTrackerTest, SequenceStatisticsFollowRfc3550Over24Bits)
{
    for (uint32_t seq : {0xFFFFFEu, 0xFFFFFFu, 0u, 1u})
        EXPECT_FALSE(Feed(seq, 100000, 0));
    EXPECT_EQ(tracker_.numIntervals, 1u);
    // Crossing from 0xFFFFFF to 0 adds one cycle of 2^24. Expected is then 2^24 + 1 - 0xFFFFFE + 1
    // = 4, the same as the number received.
    EXPECT_EQ(tracker_.cycles, 1ull << 24);
    EXPECT_EQ(ZelLossEventTrackerGetReceived(&tracker_), 4u);
    EXPECT_EQ(ZelLossEventTrackerGetExpected(&tracker_), 4u);

    /* A session that starts at 0 has made no wrap. */
    ZelLossEventTrackerReset(&tracker_);
    for (uint32_t seq : {0u, 1u, 3u})
        Feed(seq);
    EXPECT_EQ(tracker_.cycles, 0u);
    EXPECT_EQ(ZelLossEventTrackerGetReceived(&tracker_), 3u);
    EXPECT_EQ(ZelLossEventTrackerGetExpected(&tracker_), 4u);
}

TEST_F(ZelLossEventTrackerTest, LargeJumpIsLoggedAndRestartsTheStatisticsOnlyWhenConfirmed)
{
    ZelLogCapture capture(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_TfrcLoss), {2});
    Feed(100, 100000, 1 * kMs);
    Feed(0x800000, 100000, 2 * kMs);
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Session sequence number gap of"), std::string::npos);
    EXPECT_NE(messages[0].find("latest packet 8388608 received at time 0.002000000, previous packet 100 received at "
                               "time 0.001000000."),
              std::string::npos)
        << messages[0];
    // The jumping packet counts as received, but maxSeq stays at 100 until a packet that follows
    // it confirms the new position.
    EXPECT_EQ(ZelLossEventTrackerGetReceived(&tracker_), 2u);
    EXPECT_EQ(tracker_.maxSeq, 100u);

    Feed(0x800001, 100000, 3 * kMs);
    // 0x800001 directly follows the jump, so the statistics restart with it as the base and count
    // only this packet.
    EXPECT_EQ(tracker_.baseSeq, 0x800001u);
    EXPECT_EQ(ZelLossEventTrackerGetReceived(&tracker_), 1u);
    EXPECT_EQ(ZelLossEventTrackerGetExpected(&tracker_), 1u);
}

TEST(ZelSeq24, HelpersWrapAt24Bits)
{
    EXPECT_EQ(ZelSeq24Next(0xFFFFFF), 0u);
    EXPECT_EQ(ZelSeq24Previous(0), 0xFFFFFFu);
    EXPECT_TRUE(ZelSeq24Before(0xFFFFFF, 0));
    EXPECT_FALSE(ZelSeq24Before(0, 0xFFFFFF));
    // Distance counts forward through the wrap: 0xFFFFFF, 0, 1 makes 3. AbsDistance gives the same
    // 3 with the arguments swapped.
    EXPECT_EQ(ZelSeq24Distance(0xFFFFFE, 1), 3u);
    EXPECT_EQ(ZelSeq24AbsDistance(1, 0xFFFFFE), 3u);
}

} // namespace QUILO_UNITY_ID
} // namespace
