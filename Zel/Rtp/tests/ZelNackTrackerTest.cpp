/*
 * Drives a NACK tracker call by call and checks which RTP sequence numbers it asks for again, what
 * state its slots hold and how its counters move. Tracker owns an instance for the length of a
 * scope, Nacks has it write its requests as RTCP feedback and returns the (PID, BLP) pairs, and
 * Expand turns those pairs back into plain numbers. Nacks changes the tracker, since wanted
 * numbers become requested ones, so its place among the other calls matters. The first tests use
 * fixed numbers around window edges and the 16-bit wrap; the last compares random traffic with a
 * map.
 */
#include "Zel/Rtp/ZelNackTracker.h"
#include "Zel/Os/ZelRand48.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/ZelRtp.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Tracker
{
    ZelNackTracker t;
    explicit Tracker(uint32_t n, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        // ASSERT macros cannot be used in a constructor, so a failed construction is recorded here
        // and the test body still runs.
        EXPECT_NE(ZelNackTrackerConstruct(&t, n, allocator), nullptr);
    }
    ~Tracker() { ZelNackTrackerDestruct(&t); }
    // Reads the slot without asking whether seq is in the window, so callers must pass a number
    // the window covers.
    uint32_t State(uint16_t seq) { return t.slots.begin[ZelNackTrackerGetIndex(&t, seq)]; }
};

/* The (PID, BLP) of every NACK message the tracker adds now. */
std::vector<std::pair<uint16_t, uint16_t>> Nacks(ZelNackTracker* t)
{
    ZelVector<ZelRtcpSubpacket> feedback;
    ZelVectorConstructDefault(&feedback, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelNackTrackerAppendNackPackets(t, 0x1111, 0x2222, &feedback));
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (ZelRtcpSubpacket* s = feedback.begin; s != feedback.end; ++s)
    {
        EXPECT_EQ(s->packetType, (uint32_t)ZEL_RTCP_RTPFB);
        EXPECT_EQ(s->rtpfb.fmt, (uint32_t)ZEL_RTCP_RTPFB_NACK);
        EXPECT_EQ(s->rtpfb.senderSsrc, 0x1111u);
        EXPECT_EQ(s->rtpfb.mediaSsrc, 0x2222u);
        out.push_back({s->rtpfb.nack.pid, s->rtpfb.nack.blp});
    }
    // The pairs were copied into out above, so the packets can go before the result is returned.
    ZelVectorDestruct(&feedback);
    return out;
}

/* The numbers the messages ask for, in message order. */
std::vector<uint16_t> Expand(const std::vector<std::pair<uint16_t, uint16_t>>& nacks)
{
    // Bit i of the BLP stands for pid + i + 1, with the cast wrapping at 65536. For {65534,
    // 0x0012}, bits 1 and 4 are set, which gives 65534, 0 and 3.
    std::vector<uint16_t> out;
    for (auto [pid, blp] : nacks)
    {
        out.push_back(pid);
        for (int bit = 0; bit < 16; ++bit)
            if (blp & (1u << bit))
                out.push_back((uint16_t)(pid + bit + 1));
    }
    return out;
}

class ZelNackTrackerTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelRtpInitialize()); }
    void TearDown() override { ZelRtpUninitialize(); }
};

TEST_F(ZelNackTrackerTest, WindowBoundsAndTooOldNumbers)
{
    ZelLogCapture log(ZelRtpNackGetLogCategory(), {4});
    Tracker k(100);
    // With 100 slots and 1000 as the latest number, the window is 901 to 1000. 900 is the first
    // number refused and 901 the oldest one accepted.
    EXPECT_TRUE(ZelNackTrackerPacketReceived(&k.t, 1000));
    EXPECT_FALSE(ZelNackTrackerPacketReceived(&k.t, 900));
    EXPECT_FALSE(ZelNackTrackerSendNack(&k.t, 900));
    EXPECT_TRUE(ZelNackTrackerPacketReceived(&k.t, 901));
    // The refused 900 must not be counted: only 1000 and 901 are.
    EXPECT_EQ(k.t.received, 2u);
    bool logged = false;
    for (const std::string& m : log.Messages())
        logged |= m.find("Not tracking packet") != std::string::npos &&
                  m.find("seq=900") != std::string::npos && m.find("latest seen=1000") != std::string::npos;
    EXPECT_TRUE(logged);

    /* A duplicate counts once. */
    EXPECT_TRUE(ZelNackTrackerPacketReceived(&k.t, 901));
    EXPECT_EQ(k.t.received, 2u);
}

TEST_F(ZelNackTrackerTest, MessagesGroupWantedNumbersIntoPidAndBlp)
{
    struct Case
    {
        std::vector<uint16_t> wanted;
        std::vector<std::pair<uint16_t, uint16_t>> messages;
    };
    // One message reaches 16 numbers past its PID. 26 is 16 after 10 and still fits as bit 15
    // (0x8000), while 27 is 17 after 10 and has to open a second message.
    const Case cases[] = {
        {{1002, 1003}, {{1002, 0x0001}}},
        {{10, 12, 27}, {{10, 0x0002}, {27, 0}}},
        {{10, 26}, {{10, 0x8000}}},
        {{65534, 0, 3}, {{65534, 0x0012}}},
        {{5}, {{5, 0}}},
    };
    for (const Case& c : cases)
    {
        Tracker k(100);
        // The arrivals on either side put the wanted numbers inside the window and behind the
        // latest one. For {10, 12, 27} they are 9 and 29; 11 and 28 stay unknown and must not show
        // up in a message.
        ASSERT_TRUE(ZelNackTrackerPacketReceived(&k.t, (uint16_t)(c.wanted.front() - 1)));
        ASSERT_TRUE(ZelNackTrackerPacketReceived(&k.t, (uint16_t)(c.wanted.back() + 2)));
        for (uint16_t seq : c.wanted)
            ASSERT_TRUE(ZelNackTrackerSendNack(&k.t, seq));
        EXPECT_EQ(Nacks(&k.t), c.messages) << c.wanted.front();
        /* Still wanted: asked again in the next compound, now in state 3. */
        EXPECT_EQ(Nacks(&k.t), c.messages);
        for (uint16_t seq : c.wanted)
            EXPECT_EQ(k.State(seq), (uint32_t)ZEL_NACK_SLOT_REQUESTED);
        // Counts numbers, not messages or repeats: {10, 12, 27} has gone out twice in two messages
        // each time, and the count is still 3.
        EXPECT_EQ(k.t.nacksSent, c.wanted.size());
        /* Arrival and clearing both end the requests. */
        ZelNackTrackerPacketReceived(&k.t, c.wanted.front());
        // This also clears the number that has just arrived. It must not be taken off the
        // outstanding count a second time, or the count would not end at 0.
        for (uint16_t seq : c.wanted)
            ZelNackTrackerClearNack(&k.t, seq);
        EXPECT_TRUE(Nacks(&k.t).empty());
        EXPECT_EQ(k.t.outstanding, 0u);
    }
}

TEST_F(ZelNackTrackerTest, GapsAfterANewNumberAreUnknownNotWanted)
{
    Tracker k(100);
    ZelNackTrackerPacketReceived(&k.t, 1000);
    // The jump by itself requests nothing; a missing number is asked for once
    // ZelNackTrackerSendNack names it.
    ZelNackTrackerPacketReceived(&k.t, 1005);
    for (uint16_t seq = 1001; seq <= 1004; ++seq)
    {
        EXPECT_EQ(k.State(seq), (uint32_t)ZEL_NACK_SLOT_UNKNOWN);
        EXPECT_FALSE(ZelNackTrackerIsNackPending(&k.t, seq));
    }
    EXPECT_TRUE(Nacks(&k.t).empty());
}

TEST_F(ZelNackTrackerTest, WrapMovesTheWindowAndAJumpOfNResets)
{
    Tracker k(100);
    ZelNackTrackerPacketReceived(&k.t, 65535);
    ZelNackTrackerSendNack(&k.t, 65534);
    ZelNackTrackerPacketReceived(&k.t, 3);
    // The window started at 65535 - 99 = 65436. Going from 65535 to 3 is four steps forward, so it
    // now starts at 65440 and still holds the request for 65534.
    EXPECT_EQ(ZelNackTrackerGetWindowStart(&k.t), (uint16_t)(65535 - 99 + 4));
    EXPECT_TRUE(ZelNackTrackerIsInWindow(&k.t, 65534));
    EXPECT_TRUE(ZelNackTrackerIsNackPending(&k.t, 65534));

    // A step of exactly 100 starts the new window at 4, just past the old latest number 3. No old
    // slot survives, so the request is gone and only 103 counts as received.
    ZelNackTrackerPacketReceived(&k.t, 3 + 100);
    EXPECT_EQ(k.t.outstanding, 0u);
    EXPECT_EQ(k.t.received, 1u);
    EXPECT_EQ(k.t.latest, 103);
    EXPECT_FALSE(ZelNackTrackerIsInWindow(&k.t, 3));
}

TEST_F(ZelNackTrackerTest, RangeClearsStopShortOfLatest)
{
    Tracker k(100);
    ZelNackTrackerPacketReceived(&k.t, 50);
    for (uint16_t seq = 51; seq <= 60; ++seq)
        ZelNackTrackerSendNack(&k.t, seq);
    /* The NACKs moved `latest` to 60, a wanted number: a range that ends past it leaves it asked for. */
    ZelNackTrackerClearNacks(&k.t, 57, 70);
    // The end of the range is exclusive and the latest number is spared, so 57, 58 and 59 are
    // cleared.
    for (uint16_t seq = 51; seq <= 60; ++seq)
        EXPECT_EQ(ZelNackTrackerIsNackPending(&k.t, seq), seq < 57 || seq == 60) << seq;
    ZelNackTrackerClearNacksBefore(&k.t, 53);
    EXPECT_EQ(Expand(Nacks(&k.t)), (std::vector<uint16_t>{53, 54, 55, 56, 60}));
    EXPECT_EQ(k.t.outstanding, 5u);
    /* Only its own number clears it. */
    ZelNackTrackerClearNack(&k.t, 60);
    EXPECT_FALSE(ZelNackTrackerIsNackPending(&k.t, 60));
    /* [1000, 1004) with 1003 the latest wanted number: 1003 stays. */
    Tracker w(100);
    ZelNackTrackerPacketReceived(&w.t, 999);
    for (uint16_t seq = 1000; seq <= 1003; ++seq)
        ZelNackTrackerSendNack(&w.t, seq);
    ZelNackTrackerClearNacks(&w.t, 1000, 1004);
    EXPECT_EQ(Expand(Nacks(&w.t)), (std::vector<uint16_t>{1003}));
    EXPECT_EQ(w.t.outstanding, 1u);
    /* Across the wrap the same: `latest` is 1. */
    Tracker x(100);
    ZelNackTrackerPacketReceived(&x.t, 65533);
    // The loop compares with != because the counter wraps: it visits 65534, 65535, 0 and 1, where
    // a < test would end at once.
    for (uint16_t seq = 65534; seq != 2; ++seq)
        ZelNackTrackerSendNack(&x.t, seq);
    // Takes away 65535 and 0. 65534 lies before the range, and 1 is the latest number.
    ZelNackTrackerClearNacks(&x.t, 65535, 2);
    EXPECT_EQ(Expand(Nacks(&x.t)), (std::vector<uint16_t>{65534, 1}));
}

TEST_F(ZelNackTrackerTest, LossFractionCoversTheSpanAcrossAWrap)
{
    Tracker k(100);
    // Nothing received means no span to divide by, and the result is 0.
    EXPECT_EQ(ZelNackTrackerGetLossFraction(&k.t), 0u);
    /* 65530 to 9: 16 numbers, 4 of them missing. */
    for (uint16_t seq = 65530; seq != 10; ++seq)
        if (seq != 65534 && seq != 0 && seq != 2 && seq != 5)
            ZelNackTrackerPacketReceived(&k.t, seq);
    // The fraction is scaled to 2^32: 4 / 16 gives 0x40000000. The span begins at the first number
    // received, not at the window start, or the unused part of the 100 slots would count as loss.
    EXPECT_EQ(ZelNackTrackerGetLossFraction(&k.t), 0x40000000u);
}

TEST_F(ZelNackTrackerTest, ResizeKeepsTheNewestStates)
{
    Tracker k(100);
    for (uint16_t seq = 0; seq < 100; seq += 2)
        ZelNackTrackerPacketReceived(&k.t, seq);
    ZelNackTrackerSendNack(&k.t, 95);
    ZelNackTrackerSendNack(&k.t, 97);
    // The latest number is 98, so ten slots keep 89 to 98. Of the even numbers received, 90, 92,
    // 94, 96 and 98 remain, which gives the count of 5 and the earliest number 90.
    ASSERT_TRUE(ZelNackTrackerResize(&k.t, 10));
    EXPECT_EQ(ZelNackTrackerGetSize(&k.t), 10u);
    EXPECT_EQ(k.t.outstanding, 2u);
    EXPECT_EQ(k.t.received, 5u);
    EXPECT_EQ(k.t.earliest, 90);
    EXPECT_EQ(Expand(Nacks(&k.t)), (std::vector<uint16_t>{95, 97}));
    ASSERT_TRUE(ZelNackTrackerResize(&k.t, 300));
    EXPECT_EQ(Expand(Nacks(&k.t)), (std::vector<uint16_t>{95, 97}));
    // With 300 slots the window reaches back past 0 again, but the state of 0 was lost when the
    // ring shrank, so it comes back as unknown.
    EXPECT_TRUE(ZelNackTrackerIsInWindow(&k.t, 0));
    EXPECT_EQ(k.State(0), (uint32_t)ZEL_NACK_SLOT_UNKNOWN);

    // Declared before the tracker that uses it, so that it is destroyed after it.
    ZelTestAllocator failing;
    Tracker small(4, failing.get());
    ZelNackTrackerPacketReceived(&small.t, 7);
    failing.FailNow();
    // A resize that gets no memory must leave the old ring in use, with its size and states
    // unchanged.
    EXPECT_FALSE(ZelNackTrackerResize(&small.t, 8));
    // Allocation works again from here, so the sizes refused below are refused for their value.
    failing.Heal();
    EXPECT_EQ(ZelNackTrackerGetSize(&small.t), 4u);
    EXPECT_EQ(small.State(7), (uint32_t)ZEL_NACK_SLOT_RECEIVED);

    EXPECT_FALSE(ZelNackTrackerResize(&small.t, 0));
    // Never successfully constructed, so it is not destructed either.
    ZelNackTracker none;
    EXPECT_EQ(ZelNackTrackerConstruct(&none, 0, ZelAllocatorGetDefault()), nullptr);

    // Half the sequence space is the widest window whose start still comes before the latest number.
    EXPECT_EQ(ZelNackTrackerConstruct(&none, 32769, ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelNackTrackerResize(&small.t, 32769));
    EXPECT_EQ(ZelNackTrackerGetSize(&small.t), 4u);
    Tracker half(32768);
    ZelNackTrackerPacketReceived(&half.t, 20000);
    // The latest number is now 52767, and 52767 - 32767 = 20000 is the window start: the two ends
    // are as far apart as the widest window allows.
    ZelNackTrackerPacketReceived(&half.t, 20000 + 32767);
    EXPECT_EQ(ZelNackTrackerGetWindowStart(&half.t), 20000);
    EXPECT_TRUE(ZelNackTrackerIsInWindow(&half.t, 20000));
    EXPECT_EQ(half.State(20000), (uint32_t)ZEL_NACK_SLOT_RECEIVED);
    EXPECT_FALSE(ZelNackTrackerIsInWindow(&half.t, 19999));
}

TEST_F(ZelNackTrackerTest, CopiesOwnTheirRing)
{
    Tracker k(16);
    ZelNackTrackerPacketReceived(&k.t, 1);
    ZelNackTrackerSendNack(&k.t, 3);
    ZelNackTracker copy;
    ASSERT_NE(ZelNackTrackerConstructCopy(&copy, &k.t), nullptr);
    ZelNackTrackerClearNack(&k.t, 3);
    EXPECT_TRUE(ZelNackTrackerIsNackPending(&copy, 3));
    // Assigning replaces the state of a copy that is already constructed; it now has the cleared
    // request too.
    ASSERT_NE(ZelNackTrackerAssign(&copy, &k.t), nullptr);
    EXPECT_FALSE(ZelNackTrackerIsNackPending(&copy, 3));
    // The copy is not held by a Tracker, so it has to be destructed by hand.
    ZelNackTrackerDestruct(&copy);
}

/* The wanted set by extended sequence number, against random traffic around the window. */
TEST_F(ZelNackTrackerTest, AgreesWithAModelOfTheWantedSet)
{
    for (uint32_t n : {1u, 7u, 64u, 300u})
    {
        Tracker k(n);
        ZelRand48 rng;
        // A fixed seed for each window size makes a failure repeat at the same step.
        ZelRand48Construct(&rng, 1234 + n, 0);
        // 1 is received, 2 wanted and 3 requested. A 0 can appear when operator[] looks up an
        // absent number; it means unknown too and is counted nowhere.
        std::map<int64_t, uint32_t> model; /* extended number → state; absent = unknown */
        bool started = false;
        int64_t latest = 65000; /* wraps within the run */
        for (int step = 0; step < 20000; ++step)
        {
            uint32_t r = ZelRand48Next(&rng);
            int64_t span = (int64_t)n + 8;
            // Lands on both sides of the window. For n = 7 the span is 15, so ext runs from latest
            // - 14 to latest + 15. About one time in 16 the 40 applies instead, giving latest + 25
            // to latest + 54, a jump that empties the window.
            int64_t ext = latest + (int64_t)(r % (uint32_t)(2 * span)) - span + (r >> 28 == 0 ? 40 : 1);
            uint16_t seq = (uint16_t)ext;
            int op = (int)((r >> 8) % 4);
            // Judged against the window as it was before this step, since advance may move latest.
            bool tooOld = started && ext < latest - (int64_t)n + 1;
            auto advance = [&](int64_t to)
            {
                if (!started || to > latest)
                {
                    int64_t start = to - (int64_t)n + 1;
                    if (started && start > latest)
                        model.clear();
                    // Numbers that fall out of the window are forgotten, whatever their state.
                    model.erase(model.begin(), model.lower_bound(start));
                    started = true;
                    latest = to;
                }
            };
            if (op == 0)
            {
                ASSERT_EQ(ZelNackTrackerPacketReceived(&k.t, seq), !tooOld);
                if (!tooOld)
                {
                    advance(ext);
                    // An arrival overrides a wanted or requested state.
                    model[ext] = 1;
                }
            }
            else if (op == 1)
            {
                ASSERT_EQ(ZelNackTrackerSendNack(&k.t, seq), !tooOld);
                if (!tooOld)
                {
                    advance(ext);
                    // A request changes an unknown number only: a received one stays received, and
                    // a requested one does not go back to wanted.
                    if (model[ext] == 0)
                        model[ext] = 2;
                }
            }
            else if (op == 2)
            {
                // Called for numbers outside the window as well, which must change nothing and
                // must not move the latest number.
                ZelNackTrackerClearNack(&k.t, seq);
                if (started && !tooOld && ext <= latest && model[ext] >= 2)
                    model.erase(ext);
            }
            else
            {
                std::vector<uint16_t> wanted;
                // The map is ordered by extended number, so 65535 comes before 65536 (sent as 0).
                // That is the message order expected across the wrap.
                for (auto& [e, state] : model)
                    if (state >= 2)
                    {
                        wanted.push_back((uint16_t)e);
                        state = 3;
                    }
                ASSERT_EQ(Expand(Nacks(&k.t)), wanted) << "n " << n << " step " << step;
            }
            // Recounted after each step, so that a counter that drifts is caught at the step that
            // caused it.
            uint32_t outstanding = 0, received = 0;
            for (auto& [e, state] : model)
            {
                outstanding += state >= 2;
                received += state == 1;
            }
            ASSERT_EQ(k.t.outstanding, outstanding) << "n " << n << " step " << step;
            ASSERT_EQ(k.t.received, received) << "n " << n << " step " << step;
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
