/*
 * Tests the delay-based bandwidth estimation in two layers. The decision algorithm is called
 * directly with chosen delay values and times, and the complete estimator is driven through a
 * fixture that feeds it packets and feedback records. Time in the fixture is a variable that the
 * estimator reads through a replaced clock, so intervals come out exact and nothing sleeps.
 * Feedback the estimator wants to send arrives in a callback, which stores it with the current
 * fake time for the test to examine.
 */
#include "Zel/Ice/ZelAba.h"
#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelRtpExtensionHeader.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtcpAppFeedback.h"
#include "Zel/Rtp/ZelRtcpFeedback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Clock values are in nanoseconds. Send times, round trips and feedback timestamps are in
// microseconds, hence the divisions by 1000 below.
const int64_t kMs = 1000000;
const int64_t kSecond = 1000 * kMs;

bool Contains(const std::vector<std::string>& messages, const std::string& text)
{
    for (const std::string& m : messages)
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(ZelAbaAlgorithm, DecisionsFromTheAveragedDelayDifference)
{
    struct Case
    {
        const char* what;
        int64_t avgDDMs;
        int64_t arrivalMs;
        uint32_t measured;
        uint32_t oldRate;
        bool decided;
        uint32_t newRate;
    };
    // Congestion lowers the measured rate, not the old one: 25 percent off 1,000,000 is 750,000
    // although the old rate was 1,200,000. For 60,000 the same cut gives 45,000, which the floor
    // lifts to 50,000. A zero arrival difference makes 30 ms in 1 s, or 3 percent, raised to 5.
    // Probing adds 100,000 to 1,000,000 but 200,000 to 4,000,000,000, where ten percent would pass
    // the 32-bit limit of 4,294,967,295.
    const Case cases[] = {
        {"congestion, 33 % capped at 25 %", 30, 100, 1000000, 1200000, true, 750000},
        {"congestion, 2 % raised to 5 %", 25, 1000, 1000000, 1200000, true, 950000},
        {"congestion, floor of 50,000 bps", 30, 100, 60000, 60000, true, 50000},
        {"congestion, zero arrival difference read as 1 s", 30, 0, 1000000, 1000000, true, 950000},
        {"hold between T2 and T1", 15, 100, 1000000, 1000000, false, 0},
        {"hold at -T3", -10, 100, 1000000, 1000000, false, 0},
        {"clear just below T2: probing", 5, 100, 1000000, 1000000, true, 1100000},
        {"clear just above -T3", -9, 100, 1000000, 1000000, true, 1100000},
        {"probing stays within 32 bits", 0, 100, 4000000000u, 4000000000u, true, 4000200000u},
    };
    for (const Case& c : cases)
    {
        // A new algorithm for each case, since the spacing rule would otherwise let one decision
        // suppress the next.
        ZelAbaAlgorithm a;
        ZelAbaAlgorithmConstruct(&a);
        uint32_t rate = 0;
        ZelBool decided = ZelAbaAlgorithmCalculateBandwidth(&a, c.measured, c.oldRate, "n", &rate, NULL, 10 * kSecond,
                                                            0, c.avgDDMs * kMs, c.arrivalMs * kMs, 0);
        EXPECT_EQ(decided != 0, c.decided) << c.what;
        // For a hold the 0 in the table is only a filler, so the rate is not compared.
        if (c.decided)
        {
            EXPECT_EQ(rate, c.newRate) << c.what;
        }
    }
}

TEST(ZelAbaAlgorithm, DecisionSpacing)
{
    // One algorithm is kept through the whole test, because the spacing depends on the time and
    // kind of its previous decision.
    ZelAbaAlgorithm a;
    ZelAbaAlgorithmConstruct(&a);
    uint32_t rate = 0;
    int64_t t = 10 * kSecond;
    ASSERT_TRUE(ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, 1000000, "n", &rate, NULL, t, 0, 0, 100 * kMs, 0));
    /* A clear decision 400 ms after the last is refused, one after 600 ms is taken. */
    EXPECT_FALSE(ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, rate, "n", &rate, NULL, t + 400 * kMs, 0, 0,
                                                   100 * kMs, 0));
    EXPECT_TRUE(ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, rate, "n", &rate, NULL, t + 600 * kMs, 0, 0,
                                                  100 * kMs, 0));
    /* The first congestion after a clear decision is immediate, a second one waits 500 ms. */
    t += 610 * kMs;
    // Comes only 10 ms after the clear decision at 600 ms, so a spacing applied to both kinds
    // alike would refuse it.
    EXPECT_TRUE(ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, rate, "n", &rate, NULL, t, 0, 30 * kMs, 100 * kMs, 0));
    EXPECT_FALSE(ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, rate, "n", &rate, NULL, t + 100 * kMs, 0, 30 * kMs,
                                                   100 * kMs, 0));
    EXPECT_TRUE(ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, rate, "n", &rate, NULL, t + 501 * kMs, 0, 30 * kMs,
                                                  100 * kMs, 0));
    // The first congestion gives 750,000, which the following calls pass in as the old rate, and
    // the mark has followed it down.
    EXPECT_EQ(ZelAbaAlgorithmGetRateMark(&a), 750000u); /* lowered to the old rate of each congested sample */
    EXPECT_EQ(ZelAbaAlgorithmGetDelayDifference(&a), 30 * kMs);
}

TEST(ZelAbaAlgorithm, SenderTagLogsAtInfo)
{
    ZelLogInitialize();
    ASSERT_TRUE(ZelMediaConnectionLogInitialize());
    {
        // The inner block ends the capture before the log is uninitialized.
        ZelLogCapture capture(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_AbaAlgorithm), {3});
        ZelAbaAlgorithm a;
        ZelAbaAlgorithmConstruct(&a);
        uint32_t rate = 0;
        // The loss is a fraction of 2^32, so 0x80000000 has to appear in the message as 0.500000.
        ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, 1200000, "n", &rate, "sender", 10 * kSecond, 0, 30 * kMs,
                                          100 * kMs, 0x80000000u);
        EXPECT_TRUE(Contains(capture.Messages(),
                             "[n  sender]: Congestion : sample 1, avgDD 30 ms, measured BW 1000000 bps, old BW 1200000 "
                             "bps, loss rate 0.500000: new BW 750000 bps, bw lowered by 25 percent"));
    }
    ZelLogUninitialize();
}

// The arguments of one feedback callback and the fake time of its arrival. `at` is in nanoseconds
// while `echoed` is in microseconds, so comparing them needs a division by 1000.
struct Feedback
{
    int64_t at;
    uint32_t echoed;
    uint32_t zero;
    uint32_t measured;
    uint32_t loss;
    uint32_t receiveRate;
    int32_t dd;
    int32_t arrival;
    uint32_t mode;
};

// Holds one estimator, its fake clock and the sender's sequence counter. Tests move time by
// changing `now_`, and the feedback list grows until a test clears it.
class ZelAbaTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
    }
    static void TearDownTestSuite() { ZelLogUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(ZelAbaConstruct(&aba_, OnFeedback, "aba", this, allocator_.get()), nullptr);
        // Installed before the first packet, so that no interval mixes real time with fake time.
        ZelAbaSetClock(&aba_, Clock, this);
    }
    void TearDown() override { ZelAbaDestruct(&aba_); }

    static ZelTime Clock(void* context) { return static_cast<ZelAbaTest*>(context)->now_; }
    static void OnFeedback(void* context, uint32_t echoed, uint32_t zero, uint32_t measured, uint32_t loss,
                           uint32_t receiveRate, int32_t dd, int32_t arrival, uint32_t mode)
    {
        ZelAbaTest* self = static_cast<ZelAbaTest*>(context);
        self->feedback_.push_back({self->now_, echoed, zero, measured, loss, receiveRate, dd, arrival, mode});
    }

    /* A packet sent and received now, one session sequence step on. */
    void Packet(uint32_t rttUs, bool skipSeq = false)
    {
        // Leaves a hole of one: with `seq_` at 5, number 5 is never delivered and this packet
        // carries 6.
        if (skipSeq)
            seq_ += 1;
        // The send time equals the arrival time, so transit is constant and the expected delay
        // difference and jitter are 0.
        ZelRtpExtensionTfrc tfrc = {rttUs, (uint32_t)(now_ / 1000)};
        ZelRtpExtensionSessionSeq seq = {seq_++};
        ZelAbaRtpPacketReceived(&aba_, &tfrc, &seq, now_, 1000000, NULL, 0, 0);
    }
    /* Packets every 20 ms until the given time. */
    void RunUntil(int64_t end, uint32_t rttUs)
    {
        // The end is exclusive. From 10 s to 11 s the packets go at 10.00 to 10.98 s, and the one
        // at 11.00 s is sent by the next call.
        while (now_ < end)
        {
            Packet(rttUs);
            now_ += 20 * kMs;
        }
    }

    ZelTestAllocator allocator_;
    ZelAba aba_;
    int64_t now_ = 10 * kSecond;
    uint32_t seq_ = 1;
    std::vector<Feedback> feedback_;
};

TEST_F(ZelAbaTest, NoFeedbackDuringWarmUpThenOncePerCappedRoundTrip)
{
    // Covers the first second, in which the estimator stays silent. The packet at 11.00 s then
    // brings the first feedback.
    RunUntil(11 * kSecond, 2000000);
    EXPECT_TRUE(feedback_.empty());
    RunUntil(14 * kSecond, 2000000);
    ASSERT_GE(feedback_.size(), 5u);
    EXPECT_EQ(feedback_[0].at, 11 * kSecond);
    for (size_t i = 1; i < feedback_.size(); ++i)
    {
        int64_t gap = feedback_[i].at - feedback_[i - 1].at;
        // The 2 s round trip is capped at 500 ms and the interval must be exceeded, not just
        // reached. With packets every 20 ms the next feedback comes after 520 ms.
        EXPECT_GT(gap, 500 * kMs);
        EXPECT_LE(gap, 520 * kMs);
    }
    const Feedback& f = feedback_[0];
    EXPECT_EQ(f.echoed, (uint32_t)(f.at / 1000));
    EXPECT_EQ(f.zero, 0u);
    EXPECT_EQ(f.measured, 1000000u);
    EXPECT_EQ(f.loss, 0u);
    EXPECT_EQ(f.mode, 1u);
    EXPECT_EQ(f.dd, 0);
    EXPECT_EQ(ZelAbaGetReceiveRate(&aba_), feedback_.back().receiveRate);
}

TEST_F(ZelAbaTest, ShortRoundTripSetsTheInterval)
{
    RunUntil(12 * kSecond, 100000);
    ASSERT_GE(feedback_.size(), 2u);
    EXPECT_EQ(feedback_[1].at - feedback_[0].at, 120 * kMs); /* first 20 ms step beyond 100 ms */
}

TEST_F(ZelAbaTest, NewLossEventSendsFeedbackAtOnce)
{
    // Feedback went out at 11.00 s and the next regular one is not due before 11.52 s, so one seen
    // in the following 40 ms can only come from the loss.
    RunUntil(11 * kSecond + 100 * kMs, 2000000);
    size_t before = feedback_.size();
    ASSERT_EQ(before, 1u);
    Packet(2000000, true); /* one sequence number skipped */
    now_ += 20 * kMs;
    Packet(2000000);
    now_ += 20 * kMs;
    // Two packets beyond the gap are not enough, as the absent one might still arrive out of
    // order.
    EXPECT_EQ(feedback_.size(), before);
    Packet(2000000); /* third packet after the gap declares the loss */
    ASSERT_EQ(feedback_.size(), before + 1);
    EXPECT_GT(feedback_.back().loss, 0u);
    EXPECT_EQ(feedback_.back().echoed, (uint32_t)(now_ / 1000));
}

TEST_F(ZelAbaTest, ReceiveDisabledMeasuresJitterButSendsNothing)
{
    ZelAbaSetReceiveEnabled(&aba_, ZEL_FALSE);
    RunUntil(13 * kSecond, 100000);
    EXPECT_TRUE(feedback_.empty());
    // Packets arrive at their send time here, so 0 is the right jitter. A changing transit time is
    // tested separately below.
    EXPECT_EQ(aba_.jitter, 0u);
}

TEST_F(ZelAbaTest, JitterFollowsRfc3550)
{
    ZelRtpExtensionTfrc tfrc = {100000, 0};
    /* Transit alternates between 0 and 10 ms: J converges toward 10 ms. */
    for (int i = 0; i < 200; ++i)
    {
        tfrc.sendTime = (uint32_t)(i * 20000);
        // The transit time changes by 10 ms from packet to packet. J moves a sixteenth of the way
        // toward that each time, so after 200 packets it is very near 10,000 microseconds. No
        // sequence number is passed, which keeps loss out of this test.
        ZelAbaRtpPacketReceived(&aba_, &tfrc, NULL, (int64_t)i * 20 * kMs + (i % 2) * 10 * kMs, 1000000, NULL, 0, 0);
        now_ += 20 * kMs;
    }
    EXPECT_NEAR((double)ZelAbaGetJitter(&aba_), 10000.0, 100.0);
}

TEST_F(ZelAbaTest, FeedbackSetsRoundTripAndSendRate)
{
    struct Case
    {
        const char* what;
        uint32_t timestamp;
        uint32_t hold;
        uint32_t arrival;
        bool trust;
        uint32_t rtt;
        uint32_t sendRate;
    };
    const uint32_t nowUs = 50000000;
    // The round trip is now minus the echoed time minus the hold: 100,000 - 40,000 = 60,000
    // microseconds. An echo from the future must give 0 and not a wrapped huge value. A delay
    // difference of 30,000 over 100,000 cuts the measured 1,000,000 to 750,000, while a trusted
    // receiver's 123,456 is taken as it is.
    const Case cases[] = {
        {"congested report", nowUs - 100000, 40000, 100000, false, 60000, 750000},
        {"echoed time in the future", nowUs + 100000, 0, 100000, false, 0, 750000},
        {"zero arrival difference is ignored", nowUs - 100000, 40000, 0, false, 60000, 100000000},
        {"trusted receiver rate", nowUs - 100000, 40000, 100000, true, 60000, 123456},
    };
    for (const Case& c : cases)
    {
        // Clears what the previous case learned. Reset keeps settings, so the trust flag is set
        // again for each case.
        ZelAbaReset(&aba_);
        ZelAbaSetTrustReceiverRate(&aba_, c.trust ? ZEL_TRUE : ZEL_FALSE);
        now_ = (int64_t)nowUs * 1000;
        ZelRtcpPsfb record;
        ASSERT_NE(ZelRtcpPsfbAfbAbafbConstructFull(&record, 1, c.timestamp, c.hold, 1000000, 0, 123456, 30000,
                                                   c.arrival, allocator_.get()),
                  nullptr);
        EXPECT_TRUE(ZelAbaFeedbackReceived(&aba_, &record)) << c.what;
        EXPECT_EQ(ZelAbaGetRoundTripTime(&aba_), c.rtt) << c.what;
        EXPECT_EQ(ZelAbaGetSendRate(&aba_), c.sendRate) << c.what;
        EXPECT_EQ(aba_.peerDelayDifference, 30000) << c.what;
        ZelRtcpPsfbAfbDestruct(&record);
    }
    // With sending disabled the rate reads as unset, although the last case had left 123,456.
    ZelAbaSetSendEnabled(&aba_, ZEL_FALSE);
    EXPECT_EQ(ZelAbaGetSendRate(&aba_), ZEL_ABA_RATE_UNSET);
}

TEST_F(ZelAbaTest, OldFeedbackSetsTheBandwidthAndRoundTrip)
{
    now_ = 50 * kSecond;
    ZelRtcpRtpfb record;
    // Echoed 30,000 microseconds ago and held for 10,000, which leaves a round trip of 20,000. The
    // 640,000 in the record becomes the send rate directly.
    ASSERT_NE(ZelRtcpRtpfbOldAbafbConstructFull(&record, 1, 50000000 - 30000, 10000, 640000, 0, 0, allocator_.get()),
              nullptr);
    EXPECT_TRUE(ZelAbaOldFeedbackReceived(&aba_, &record));
    EXPECT_EQ(ZelAbaGetSendRate(&aba_), 640000u);
    EXPECT_EQ(ZelAbaGetRoundTripTime(&aba_), 20000u);
}

TEST_F(ZelAbaTest, SessionSendCounterWrapsAfter24Bits)
{
    EXPECT_EQ(ZelAbaNextSessionSequence_(&aba_), 1u);
    // Set directly to come near the end of the 24-bit range without some 16 million calls.
    aba_.sessionSendCounter = 0xFFFFFE;
    EXPECT_EQ(ZelAbaNextSessionSequence_(&aba_), 0xFFFFFFu);
    EXPECT_EQ(ZelAbaNextSessionSequence_(&aba_), 0u);
    EXPECT_EQ(ZelAbaNextSessionSequence_(&aba_), 1u);
}

TEST_F(ZelAbaTest, ResetReturnsToWarmUpAndKeepsTheSettings)
{
    ZelAbaSetFeedbackMode(&aba_, 7);
    ZelAbaSetThresholds(&aba_, 2, 2);
    RunUntil(12 * kSecond, 100000);
    ASSERT_FALSE(feedback_.empty());
    ZelAbaReset(&aba_);
    EXPECT_TRUE(aba_.warmUp);
    EXPECT_EQ(aba_.receiveRate, ZEL_ABA_RATE_UNSET);
    EXPECT_EQ(aba_.feedbackMode, 7u);
    // One call sets the thresholds, and the value must be found in both the algorithm and the
    // delay tracker after the reset.
    EXPECT_EQ(aba_.receiverAlgorithm.congestionThreshold, 80 * kMs);
    EXPECT_EQ(aba_.delayTracker.congestionThreshold, 80 * kMs);
    // Drops the feedback from before the reset, so that what follows shows the new warm-up alone.
    feedback_.clear();
    // Time stands at 12.00 s, so warm-up has to last until 13.00 s again. The second run passes
    // that point and must bring feedback in the mode set at the start.
    RunUntil(12 * kSecond + 900 * kMs, 100000);
    EXPECT_TRUE(feedback_.empty());
    RunUntil(13 * kSecond + 100 * kMs, 100000);
    ASSERT_FALSE(feedback_.empty());
    EXPECT_EQ(feedback_[0].mode, 7u);
}

TEST_F(ZelAbaTest, ConstructionFailureUnwinds)
{
    // Releases the fixture's estimator first, so that the live count below can reach 0 and shows
    // just what the failed constructions left.
    ZelAbaDestruct(&aba_);
    for (int n = 0; n < 3; ++n)
    {
        // Each pass moves the point of failure on. Should a construction succeed all the same,
        // `other` is destructed, so both outcomes must leave nothing allocated.
        allocator_.FailAfter(n);
        ZelAba other;
        if (ZelAbaConstruct(&other, OnFeedback, "other", this, allocator_.get()) != nullptr)
            ZelAbaDestruct(&other);
        allocator_.Heal();
    }
    EXPECT_EQ(allocator_.LiveCount(), 0u);
    // TearDown destructs `aba_` unconditionally, so it has to be constructed again.
    ASSERT_NE(ZelAbaConstruct(&aba_, OnFeedback, "aba", this, allocator_.get()), nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
