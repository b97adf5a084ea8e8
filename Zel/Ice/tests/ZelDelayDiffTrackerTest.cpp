/*
 * Feeds made-up packets to the delay difference tracker and checks its averages, its stored
 * samples and the lines it logs. The fixture builds a fresh tracker for each test and turns
 * readable millisecond times into the units the tracker takes. A packet may be refused for time
 * spent in the receiver, for its source type or as head-of-line blocking (HOLB); otherwise it can
 * become a sample, and enough samples give a delay difference that feeds the averages. The HOLB
 * thresholds are shared by all trackers and copied on reset, so a test that changes them has to
 * put them back.
 */
#include "Zel/Ice/ZelDelayDiffTracker.h"
#include "Zel/Ice/ZelMediaConnectionLog.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtpHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Nanoseconds in a millisecond; the tracker's arrival times, round trips and averages are in
// nanoseconds.
const int64_t kMs = 1000000;

bool Contains(const std::vector<std::string>& messages, const std::string& text)
{
    for (const std::string& m : messages)
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}

class ZelDelayDiffTrackerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
    }
    static void TearDownTestSuite() { ZelLogUninitialize(); }

    void SetUp() override { ASSERT_NE(ZelDelayDiffTrackerConstruct(&tracker_, allocator_.get()), nullptr); }
    // Runs after each test, so a test that destructs tracker_ to start afresh must construct it
    // again before it ends.
    void TearDown() override { ZelDelayDiffTrackerDestruct(&tracker_); }

    /* Times in ms; arrival = send time + extra delay. */
    ZelBool Packet(int64_t sendMs, int64_t arrivalMs, uint32_t type = 0, int64_t rttMs = 100,
                   const ZelRtpHeader* header = nullptr)
    {
        // Send times go in as 32-bit microseconds and arrivals as nanoseconds, each from its own
        // base: 50 ms becomes 1050000 us sent and 5050 ms, in ns, arrived. The bases cancel out,
        // as only changes between packets count.
        return ZelDelayDiffTrackerCalculateDelayDiff(&tracker_, (uint32_t)(1000000 + sendMs * 1000), "s",
                                                     (5000 + arrivalMs) * kMs, header, type, rttMs * kMs);
    }

    int Category() { return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_DelayDiffTracker); }

    ZelTestAllocator allocator_;
    ZelDelayDiffTracker tracker_;
};

TEST_F(ZelDelayDiffTrackerTest, FifthSampleSpanningTwoHundredMillisecondsGivesTheFirstDifference)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(Packet(i * 50, i * 50)) << i;
    EXPECT_TRUE(Packet(200, 200 + 16));
    // A new value weighs one sixteenth. The last packet is 16 ms late and the average was 0, so
    // (15 * 0 + 16) / 16 = 1 ms.
    EXPECT_EQ(tracker_.avgDelayDifference, 1 * kMs);
    // The arrival average starts at 1000 ms, not 0. The window lasted 216 ms on arrival, which
    // gives (15000 + 216) / 16 = 951 ms.
    EXPECT_EQ(tracker_.avgArrivalDifference, (15 * 1000 * kMs + 216 * kMs) >> 4);

    /* Five samples 40 ms apart span only 160 ms: the sixth is the first. */
    ZelDelayDiffTrackerDestruct(&tracker_);
    ASSERT_NE(ZelDelayDiffTrackerConstruct(&tracker_, allocator_.get()), nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Packet(i * 40, i * 40)) << i;
    EXPECT_TRUE(Packet(200, 200));
}

TEST_F(ZelDelayDiffTrackerTest, SamplesKeepTheMinimumSpacing)
{
    // Packets come 5 ms apart. Every second one is too close to the last stored sample and is
    // skipped; a distance of 10 ms is enough.
    for (int i = 0; i <= 10; ++i)
        Packet(i * 5, i * 5);
    EXPECT_EQ(ZelDequeSize(&tracker_.samples), 6u); /* 0, 10, ..., 50 ms */
}

TEST_F(ZelDelayDiffTrackerTest, SampleRingStaysBoundedWhenSendTimesStall)
{
    // The send time stands still, so the samples never span any sending time, however many arrive.
    // Only a limit on their number can bound the ring here.
    for (int i = 0; i < 5000; ++i)
        Packet(0, i * 10);
    EXPECT_LE(ZelDequeSize(&tracker_.samples), (size_t)ZEL_DELAY_DIFF_MAX_SAMPLES);
}

/* Without memory the tracker answers null, or drops the sample, and says nothing. */
TEST_F(ZelDelayDiffTrackerTest, AnAllocationThatFailsIsAnsweredWithoutALine)
{
    ZelLogCapture capture(Category(), {1});
    // A separate allocator for the failed construction, so that tracker_ stays usable for the
    // second half. The other tracker is never constructed and so never destructed.
    ZelTestAllocator failing;
    failing.FailNow();
    ZelDelayDiffTracker other;
    EXPECT_EQ(nullptr, ZelDelayDiffTrackerConstruct(&other, failing.get()));
    /* A second of samples 20 ms apart would need more than the ring's first block. */
    allocator_.FailNow();
    for (int i = 0; i < 50; ++i)
        Packet(i * 20, i * 20);
    allocator_.Heal();
    EXPECT_LT(ZelDequeSize(&tracker_.samples), 50u);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(capture.Messages().empty()) << capture.Messages().front();
}

TEST_F(ZelDelayDiffTrackerTest, PacketHeldInTheReceiverIsRefused)
{
    ZelLogCapture capture(Category(), {3});
    ZelRtpHeader header;
    ASSERT_NE(ZelRtpHeaderConstruct(&header, allocator_.get()), nullptr);
    // Packet turns arrival 0 into 5000 ms, so this header time lies 60 ms before it, and the
    // tracker counts that gap as delay inside the receiver.
    header.time = (5000 + 0) * kMs - 60 * kMs;
    EXPECT_FALSE(Packet(0, 0, 0, 100, &header));
    EXPECT_TRUE(ZelDequeEmpty(&tracker_.samples));
    EXPECT_TRUE(Contains(capture.Messages(), "Packet discarded due to system delay of 60 ms"));
    ZelRtpHeaderDestruct(&header);
}

TEST_F(ZelDelayDiffTrackerTest, HolbTriggerIsTheRoundTripBetweenTheGlobalThresholdAnd400ms)
{
    struct Case
    {
        int64_t rttMs;
        int64_t ddMs;
        bool blocked;
        const char* threshold;
    };
    // The trigger is the round trip held between 200 and 400 ms: 300 stays 300, 600 becomes 400,
    // and 100 and the negative value become 200. Hence 350 ms blocks at a round trip of 300 but
    // not at 600.
    const Case cases[] = {
        {300, 250, false, nullptr}, {300, 350, true, "thresh = 300 ms"}, {600, 350, false, nullptr},
        {600, 450, true, "thresh = 400 ms"}, {100, 210, true, "thresh = 200 ms"}, {-1, 210, true, "thresh = 200 ms"},
    };
    for (const Case& c : cases)
    {
        ZelLogCapture capture(Category(), {4});
        ZelDelayDiffTrackerReset(&tracker_);
        Packet(0, 0, 0, c.rttMs);
        // Sent 20 ms after the first packet and arriving 20 + ddMs after it, so the delay
        // difference is exactly ddMs.
        Packet(20, 20 + c.ddMs, 0, c.rttMs);
        EXPECT_EQ(tracker_.discarded[0] != 0, c.blocked) << c.rttMs << " " << c.ddMs;
        if (c.threshold)
        {
            EXPECT_TRUE(Contains(capture.Messages(), c.threshold)) << c.rttMs;
        }
    }
}

TEST_F(ZelDelayDiffTrackerTest, BlockingEndsOnRecoveryOnRealCongestionOrAfterALongGap)
{
    struct Case
    {
        const char* what;
        std::vector<int64_t> ddAfterBlockMs;
        uint32_t discarded;
        const char* message;
    };
    // The packet that starts the blocking counts as the first discarded one. A packet with dd 10
    // is delayed and adds nothing to that count, but the second in a row ends the blocking. One
    // with dd -20 belongs to the burst and raises the count to 2; a following 0 means recovery.
    const Case cases[] = {
        {"two delayed packets", {10, 10}, 0, "recovering since this might be real congestion: # of discarded packets = 1"},
        {"burst then recovered", {-20, 0}, 0, "HOLB[src0] recovered: # of discarded packets = 2"},
        {"burst only", {-20}, 2, nullptr},
        {"one delayed packet", {10}, 1, "consecutiveDelayAfterBlocking = 1"},
    };
    for (const Case& c : cases)
    {
        ZelLogCapture capture(Category(), {4});
        ZelDelayDiffTrackerReset(&tracker_);
        int64_t send = 0, arrival = 0;
        Packet(send, arrival);
        send += 20;
        arrival += 20 + 300; /* dd 300 ms: potential HOLB */
        EXPECT_FALSE(Packet(send, arrival));
        EXPECT_TRUE(Contains(capture.Messages(), "potential HOLB[src0]: dd = 300 ms, thresh = 200 ms")) << c.what;
        for (int64_t dd : c.ddAfterBlockMs)
        {
            send += 30;
            // The arrival time accumulates, so each dd is relative to the packet before it and not
            // to the start.
            arrival += 30 + dd;
            Packet(send, arrival);
        }
        EXPECT_EQ(tracker_.discarded[0], c.discarded) << c.what;
        if (c.message)
        {
            EXPECT_TRUE(Contains(capture.Messages(), c.message)) << c.what;
        }
    }

    /* 1.5 s of silence clears the blocked state. */
    ZelDelayDiffTrackerReset(&tracker_);
    Packet(0, 0);
    Packet(20, 320);
    ASSERT_EQ(tracker_.discarded[0], 1u);
    // Arrives 1500 ms after the previous packet. Its delay difference of 1480 ms is far above the
    // trigger, yet the long gap ends the blocking instead of prolonging it.
    Packet(40, 1820);
    EXPECT_EQ(tracker_.discarded[0], 0u);
}

TEST_F(ZelDelayDiffTrackerTest, OnlyTheDominantSourceTypeIsSampled)
{
    /* Type 1 sends twice as often as type 0. */
    for (int i = 0; i < 20; ++i)
    {
        Packet(i * 20, i * 20, 1);
        if (i % 2 == 0)
        {
            // Type 0 is refused from the first round on, when each type has sent just one packet.
            EXPECT_FALSE(Packet(i * 20 + 1, i * 20 + 1, 0)) << i;
        }
    }
    EXPECT_EQ(ZelDelayDiffTrackerGetDominantType(&tracker_), 1u);
    EXPECT_GT(tracker_.sampleCount, 0u);
    EXPECT_FALSE(Packet(500, 500, 7)); /* no such type */
}

TEST_F(ZelDelayDiffTrackerTest, CappedAverageSelection)
{
    /* Level 0: cleared once a packet is taken in. */
    for (int i = 0; i <= 4; ++i)
        Packet(i * 50, i * 50);
    EXPECT_FALSE(tracker_.useCapped);

    /* Level 1: a clear capped average sets it; one above T1 (50 ms) for 200 ms clears it. */
    ZelDelayDiffTrackerDestruct(&tracker_);
    ASSERT_NE(ZelDelayDiffTrackerConstruct(&tracker_, allocator_.get()), nullptr);
    ZelDelayDiffTrackerSetThresholds(&tracker_, 1);
    // Shared by both loops so that the send times continue without a jump.
    int i = 0;
    for (; i <= 4; ++i)
        Packet(i * 50, i * 50);
    EXPECT_TRUE(tracker_.useCapped);
    int64_t extra = 0;
    for (; i < 60 && tracker_.useCapped; ++i)
    {
        // Each step is far below the 200 ms trigger, but over a span of 200 ms four steps add up
        // to 60 ms, more than T1. The bound of 60 packets ends the loop if the flag never clears.
        extra += 15; /* below the HOLB trigger per step, growing delay */
        Packet(i * 50, i * 50 + extra);
    }
    EXPECT_FALSE(tracker_.useCapped);
    EXPECT_GT(tracker_.avgCappedDelayDifference, 50 * kMs);
    EXPECT_NE(tracker_.congestionStart, 0);
}

TEST_F(ZelDelayDiffTrackerTest, DelayDifferenceBeyondOneSecondIsLoggedAndClamped)
{
    ZelLogCapture capture(Category(), {2});
    for (int i = 0; i <= 4; ++i)
        Packet(i * 50, i * 50);
    // The exact values below hold only if the average is still 0 here.
    ASSERT_EQ(tracker_.avgDelayDifference, 0);
    /* Arrives 1.5 s late after more than a second of silence, so HOLB detection lets it through. */
    EXPECT_TRUE(Packet(250, 250 + 1500));
    EXPECT_TRUE(Contains(capture.Messages(), "[s]: Delay difference is too large: dd = 1500000000 ns"));
    // The 1500 ms is limited to 1000 ms for the plain average and to 100 ms for the capped one,
    // and then weighted by a sixteenth: 62.5 ms and 6.25 ms.
    EXPECT_EQ(tracker_.avgDelayDifference, (1000 * kMs) >> 4);
    EXPECT_EQ(tracker_.avgCappedDelayDifference, (100 * kMs) >> 4);
}

TEST_F(ZelDelayDiffTrackerTest, ResetKeepsThresholdsAndRecopiesTheHolbThresholds)
{
    ZelDelayDiffTrackerSetThresholds(&tracker_, 2);
    // Takes no tracker: it changes the shared values, which reach this tracker at the reset below.
    ZelDelayDiffTrackerSetHolbThreshold(300 * kMs, 3 * kMs);
    ZelDelayDiffTrackerReset(&tracker_);
    // Puts back the 200 ms and 2 ms the other tests rely on. Coming after the reset, it also shows
    // that the tracker works from its own copy, which stays at 300 and 3.
    ZelDelayDiffTrackerSetHolbThreshold(200 * kMs, 2 * kMs);
    EXPECT_EQ(tracker_.congestionThreshold, 80 * kMs);
    EXPECT_EQ(tracker_.drainThreshold, 80 * kMs);
    EXPECT_EQ(tracker_.holbTrigger, 300 * kMs);
    EXPECT_EQ(tracker_.holbDelayed, 3 * kMs);
    EXPECT_EQ(tracker_.avgArrivalDifference, 1000 * kMs);
}

} // namespace QUILO_UNITY_ID
} // namespace
