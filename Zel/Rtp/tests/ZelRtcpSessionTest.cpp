#include "Zel/Rtp/ZelRtcpSession.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTimerLoop.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "Zel/Rtp/ZelRtcpFeedback.h"
#include "Zel/Rtp/ZelRtp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kSecond = 1000000000;
const ZelTime kMs = 1000000;

/* The sessions' time: it moves only when a test moves it. It starts at the real time so that a
   report due "now" is due for the timer manager too. */
std::atomic<ZelTime> gNow{0};
ZelTime Clock()
{
    return gNow.load();
}

/* A session on the test clock and a timer manager nobody drives: the tests fire its timers by hand,
   so every run walks the same path whatever the machine's speed. */
class ZelRtcpSessionTest : public ::testing::Test
{
  protected:
    ZelMutex lock;
    ZelTimerManager timers;
    ZelRtcpSession session;
    bool built = false;
    std::vector<std::string> sent;

    void SetUp() override
    {
        ASSERT_TRUE(ZelRtpInitialize());
        gNow = ZelTimeGetCurrentMonotonicTime();
        ZelMutexConstruct(&lock);
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 8, 1, ZelAllocatorGetDefault()), nullptr);
    }
    void Build(uint64_t bandwidth, ZelBool reducedSize = ZEL_FALSE, uint32_t profile = 2,
               ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        ASSERT_NE(ZelRtcpSessionConstruct(&session, profile, 1, Send_, Subpacket_, Ssrc_, Ssrc_, &timers,
                                          5 * kSecond, reducedSize, bandwidth, this, &lock, allocator),
                  nullptr);
        ZelRtcpSessionSetClock(&session, Clock);
        built = true;
    }
    void TearDown() override
    {
        if (built)
            ZelRtcpSessionDestruct(&session);
        ZelTimerManagerDestruct(&timers);
        ZelMutexDestruct(&lock);
        ZelRtpUninitialize();
    }

    static void Send_(ZelRtcpSession* s, const ZelString* packet)
    {
        ZelRtcpSessionTest* self = (ZelRtcpSessionTest*)s->owner;
        self->sent.emplace_back(ZelStringCStr(packet), ZelStringLength(packet));
        self->sentUnlocked += !ZelMutexIsHeldByCurrentThread(&self->lock);
    }
    static void Subpacket_(ZelRtcpSession*, const ZelRtcpSubpacket*) {}
    static void Ssrc_(ZelRtcpSession* s, uint32_t ssrc)
    {
        ZelRtcpSessionTest* self = (ZelRtcpSessionTest*)s->owner;
        self->removed.push_back(ssrc);
        self->removedUnlocked += !ZelMutexIsHeldByCurrentThread(&self->lock);
    }
    int sentUnlocked = 0;
    std::vector<uint32_t> removed;
    int removedUnlocked = 0;

    /* One regular report: a postponed event only re-arms, so it takes a second one. */
    void FireRegular()
    {
        if (session.regularPostponed)
            session.regularTimer.callback(&session.regularTimer, session.regularTimer.data);
        session.regularTimer.callback(&session.regularTimer, session.regularTimer.data);
    }
    void FireFeedback() { session.feedbackTimer.callback(&session.feedbackTimer, session.feedbackTimer.data); }

    void AddLocal(uint32_t ssrc, bool sender, const char* cname)
    {
        if (cname != nullptr)
        {
            ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, ssrc, ZEL_RTCP_SDES_CNAME, cname));
        }
        if (sender)
            Rtp(ssrc, 1, true);
    }
    void Rtp(uint32_t ssrc, uint16_t seq, bool local)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
        header.ssrc = ssrc;
        header.sequenceNumber = seq;
        header.timestamp = seq * 160u;
        header.payloadType = 0;
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, 160, ZelAllocatorGetDefault());
        if (local)
            ZelRtcpSessionRtpSent(&session, &header, &payload, 160, ZelTimeGetCurrentWallTime(), 8000);
        else
            EXPECT_TRUE(ZelRtcpSessionRtpReceived(&session, &header, &payload, 8000));
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }

    /* Subpacket types of one sent datagram, with the SSRCs of reports and of SDES chunks. */
    struct Parsed
    {
        std::vector<uint32_t> types;
        std::vector<uint32_t> reportSsrcs;
        std::vector<size_t> blockCounts;
        std::vector<uint32_t> chunkSsrcs;
    };
    static Parsed Parse(const std::string& datagram)
    {
        Parsed p;
        ZelString buffer;
        ZelStringConstructCStrLen(&buffer, datagram.data(), (uint32_t)datagram.size(), ZelAllocatorGetDefault());
        ZelRtcpPacket packet;
        ZelRtcpPacketConstruct(&packet, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelRtcpPacketAssignFromBuffer(&packet, &buffer));
        for (const ZelRtcpSubpacket* s = packet.begin; s != packet.end; ++s)
        {
            p.types.push_back(s->packetType);
            if (s->packetType == ZEL_RTCP_SR)
            {
                p.reportSsrcs.push_back(s->sr.ssrc);
                p.blockCounts.push_back(ZelVectorSize(&s->sr.reportBlocks));
            }
            else if (s->packetType == ZEL_RTCP_RR)
            {
                p.reportSsrcs.push_back(s->rr.ssrc);
                p.blockCounts.push_back(ZelVectorSize(&s->rr.reportBlocks));
            }
            else if (s->packetType == ZEL_RTCP_SDES)
                for (const ZelRtcpSdesChunk* c = s->sdes.chunks.begin; c != s->sdes.chunks.end; ++c)
                    p.chunkSsrcs.push_back(c->ssrc);
        }
        ZelRtcpPacketDestruct(&packet);
        ZelStringDestruct(&buffer);
        return p;
    }
};

TEST_F(ZelRtcpSessionTest, SilentWithoutBandwidthAndFirstReportAtOnceWhenGivenSome)
{
    Build(0);
    AddLocal(0x1111, false, "me@host");
    EXPECT_FALSE(ZelRtcpSessionStartRtcp(&session));
    EXPECT_FALSE(session.running);
    EXPECT_EQ(ZelTimerManagerExecute(&timers, 0), ZEL_TIME_INFINITE);
    EXPECT_TRUE(sent.empty());

    EXPECT_TRUE(ZelRtcpSessionSetSessionBandwidth(&session, 25000));
    EXPECT_TRUE(session.running);
    /* Never sent before: due now, so the manager fires it on this very pass. */
    ZelTimerManagerExecute(&timers, 0);
    ASSERT_EQ(sent.size(), 1u);
    Parsed p = Parse(sent[0]);
    EXPECT_EQ(p.types, (std::vector<uint32_t>{ZEL_RTCP_RR, ZEL_RTCP_SDES}));
    EXPECT_EQ(p.chunkSsrcs, (std::vector<uint32_t>{0x1111}));
    EXPECT_EQ(session.avgRtcpSize, (sent[0].size() + 28) * 16);

    EXPECT_TRUE(ZelRtcpSessionSetSessionBandwidth(&session, 0));
    EXPECT_FALSE(session.running);
    EXPECT_EQ(session.avgRtcpSize, 0u);
    EXPECT_EQ(session.nextRegularTime, ZEL_TIME_INFINITE);
}

TEST_F(ZelRtcpSessionTest, RegularReportsStayWithinTheRandomizedBoundsOnTheFeedbackGrid)
{
    Build(25000);
    AddLocal(0x1111, true, "me@host");
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    ZelTime first = session.nextRegularTime;
    FireRegular();
    ZelTime interval = ZelRtcpSessionGetRtcpInterval(&session);
    ASSERT_GT(interval, 0);
    /* The regular report pushed the grid one randomized step on, then a regular interval follows. */
    ZelTime d = session.nextRegularTime - first;
    EXPECT_GE(d, 5 * kSecond / 2 + interval / 2);
    EXPECT_LT(d, 15 * kSecond / 2 + 3 * interval);

    for (int i = 0; i < 200; ++i)
    {
        ZelTime scheduled = session.nextRegularTime;
        FireRegular();
        interval = ZelRtcpSessionGetRtcpInterval(&session);
        d = session.nextRegularTime - scheduled;
        /* Only a report sent at or after its grid anchor pushes the next one a step further. */
        ASSERT_GE(d, 5 * kSecond / 2) << i;
        ASSERT_LT(d, 15 * kSecond / 2 + 3 * interval) << i;
        /* The anchor is the grid point just before the report: less than one randomized step. */
        ASSERT_LT(session.nextRegularTime - session.feedbackAnchorTime, 3 * interval / 2) << i;
        ASSERT_GT(session.nextRegularTime, session.feedbackAnchorTime) << i;
    }
    EXPECT_EQ(sent.size(), 201u);
}

/* A 1 ns interval halves to nothing: unless each grid step moves at least 1 ns, the report after it
   walks for ever with the lock held. Fired in a child process, whose alarm bounds that walk. */
using ZelRtcpSessionDeathTest = ZelRtcpSessionTest;
TEST_F(ZelRtcpSessionDeathTest, ANanosecondIntervalStillSchedulesTheNextReport)
{
    Build(25000);
    AddLocal(0x1111, false, "me@host");
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    FireRegular();
    ASSERT_EQ(sent.size(), 1u);
    uint64_t avgRtcpBits = (uint64_t)((session.avgRtcpSize + 8) >> 4) * 8;
    ASSERT_TRUE(ZelRtcpSessionSetSessionBandwidth(&session, avgRtcpBits * 1000000000ULL));
    ASSERT_EQ(ZelRtcpSessionGetRtcpInterval(&session), 1);
    gNow = session.nextRegularTime;
    EXPECT_EXIT(
        {
            alarm(10);
            FireRegular();
            /* The same compound again, so the interval stayed at 1 ns through the walks. */
            bool stayed = sent.size() == 2 && ZelRtcpSessionGetRtcpInterval(&session) == 1;
            _exit(!stayed ? 2 : session.nextRegularTime > gNow.load() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ZelRtcpSessionTest, FortyRemoteSendersFillAnSrAndTwoContinuationRrs)
{
    Build(25000);
    AddLocal(0x1111, true, "me@host");
    for (uint32_t i = 0; i < 40; ++i)
        Rtp(0x5000 + i, 10, false);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    FireRegular();
    ASSERT_EQ(sent.size(), 1u);
    Parsed p = Parse(sent[0]);
    EXPECT_EQ(p.types, (std::vector<uint32_t>{ZEL_RTCP_SR, ZEL_RTCP_RR, ZEL_RTCP_RR, ZEL_RTCP_SDES}));
    EXPECT_EQ(p.reportSsrcs, (std::vector<uint32_t>{0x1111, 0x1111, 0x1111}));
    EXPECT_EQ(p.blockCounts, (std::vector<size_t>{15, 15, 10}));

    /* Nothing arrived since: the next report carries no blocks. */
    sent.clear();
    FireRegular();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Parse(sent[0]).blockCounts, (std::vector<size_t>{0}));
}

TEST_F(ZelRtcpSessionTest, OtherLocalSendersReportAndCrowdsDescribeOnlySendersAndReceiver)
{
    Build(25000);
    AddLocal(1, false, "receiver@host");
    ASSERT_TRUE(ZelRtcpSessionSetLocalReceiver(&session, 1));
    for (uint32_t ssrc = 2; ssrc <= 70; ++ssrc)
        AddLocal(ssrc, ssrc == 20 || ssrc == 40 || ssrc == 60, "member@host");
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    FireRegular();
    ASSERT_EQ(sent.size(), 1u);
    Parsed p = Parse(sent[0]);
    EXPECT_EQ(p.types.front(), (uint32_t)ZEL_RTCP_RR);
    std::vector<uint32_t> reports(p.reportSsrcs.begin() + 1, p.reportSsrcs.end());
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<uint32_t>{20, 40, 60}));
    std::vector<uint32_t> chunks = p.chunkSsrcs;
    std::sort(chunks.begin(), chunks.end());
    EXPECT_EQ(chunks, (std::vector<uint32_t>{1, 20, 40, 60}));
}

/* Large compounds split into datagrams of at most 1272 bytes; a follow-on datagram carries the
   prefix its first subpacket needs unless reduced size is on. */
TEST_F(ZelRtcpSessionTest, LargeCompoundsSplitWithTheRightPrefix)
{
    const std::string longName(200, 'n');
    struct Case
    {
        ZelBool reducedSize;
        bool feedback; /* a feedback tail rather than a long SDES */
        std::vector<uint32_t> followOnStart;
    } cases[] = {
        {ZEL_FALSE, false, {ZEL_RTCP_RR, ZEL_RTCP_SDES}},
        {ZEL_FALSE, true, {ZEL_RTCP_RR, ZEL_RTCP_SDES, ZEL_RTCP_RTPFB}},
        {ZEL_TRUE, true, {ZEL_RTCP_RTPFB}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.feedback ? "feedback" : "sdes");
        Build(25000, c.reducedSize);
        sent.clear();
        AddLocal(1, false, "receiver@host");
        ASSERT_TRUE(ZelRtcpSessionSetLocalReceiver(&session, 1));
        if (!c.feedback)
            for (uint32_t ssrc = 2; ssrc < 12; ++ssrc)
            {
                AddLocal(ssrc, false, "member@host");
                ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, ssrc, 2, longName.c_str()));
            }
        ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
        if (c.feedback)
        {
            ZelRtcpSubpacket nack;
            ASSERT_NE(ZelRtcpRtpfbNackConstructFull(&nack.rtpfb, 1, 0x2222, 100, 0), nullptr);
            for (int i = 0; i < 120; ++i)
                ASSERT_TRUE(ZelRtcpSessionSendFeedbackPacket(&session, &nack));
            ZelRtcpSubpacketDestruct(&nack);
        }
        FireRegular();
        ASSERT_GE(sent.size(), 2u);
        uint32_t total = 0;
        for (const std::string& d : sent)
        {
            EXPECT_LE(d.size(), 1272u);
            total += (uint32_t)d.size() + 28;
        }
        EXPECT_EQ(session.avgRtcpSize, total * 16);
        std::vector<uint32_t> types = Parse(sent[1]).types;
        types.resize(std::min(types.size(), c.followOnStart.size()));
        EXPECT_EQ(types, c.followOnStart);
        EXPECT_EQ(ZelVectorSize(&session.pendingFeedback), 0u);
        ZelRtcpSessionDestruct(&session);
        built = false;
    }
}

/* A chunk that overflows the SDES being filled starts a new one after it is placed, even when there
   was nothing in it; a chunk too large for any datagram still goes, alone, and none is lost. */
TEST_F(ZelRtcpSessionTest, AnOverflowingSdesChunkStartsANewPacketAfterThePlacedOne)
{
    const std::string longText(250, 't');
    const struct
    {
        const char* name;
        bool smallNeighbour; /* a second member with a CNAME only */
    } cases[] = {{"alone", false}, {"with a neighbour", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Build(25000);
        sent.clear();
        AddLocal(1, false, "receiver@host");
        ASSERT_TRUE(ZelRtcpSessionSetLocalReceiver(&session, 1));
        for (uint32_t type = 2; type <= 7; ++type)
            ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 1, type, longText.c_str()));
        if (c.smallNeighbour)
            AddLocal(2, false, "neighbour@host");
        ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
        FireRegular();

        std::vector<size_t> chunkCounts;
        std::vector<uint32_t> chunkSsrcs;
        for (const ZelRtcpSubpacket* sub = session.packet.begin; sub != session.packet.end; ++sub)
            if (sub->packetType == ZEL_RTCP_SDES)
            {
                chunkCounts.push_back(ZelVectorSize(&sub->sdes.chunks));
                for (const ZelRtcpSdesChunk* k = sub->sdes.chunks.begin; k != sub->sdes.chunks.end; ++k)
                    chunkSsrcs.push_back(k->ssrc);
            }
        std::sort(chunkSsrcs.begin(), chunkSsrcs.end());
        EXPECT_EQ(chunkSsrcs, (c.smallNeighbour ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{1}));
        /* The neighbour's chunk comes before or after in table order: either way the large one is alone. */
        if (!c.smallNeighbour)
            EXPECT_EQ(chunkCounts, (std::vector<size_t>{0, 1}));
        else
            EXPECT_TRUE(chunkCounts == (std::vector<size_t>{0, 1, 1}) ||
                        chunkCounts == (std::vector<size_t>{1, 1}))
                << chunkCounts.size();
        /* Both datagrams parse: the empty SDES rides with the report, the large one follows it. */
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(Parse(sent[0]).types.front(), (uint32_t)ZEL_RTCP_RR);
        EXPECT_EQ(Parse(sent[1]).types, (std::vector<uint32_t>{ZEL_RTCP_RR, ZEL_RTCP_SDES}));
        ZelRtcpSessionDestruct(&session);
        built = false;
    }
}

TEST_F(ZelRtcpSessionTest, QueuedFeedbackGoesOutEarlyInAFeedbackCompound)
{
    Build(25000);
    AddLocal(1, false, "receiver@host");
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    FireRegular();
    sent.clear();

    ZelRtcpSubpacket pli;
    ASSERT_NE(ZelRtcpPsfbPliConstructFull(&pli.psfb, 1, 0x2222, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelRtcpSessionSendFeedbackPacket(&session, &pli));
    ZelRtcpSubpacketDestruct(&pli);
    /* Due before the next regular report, so the feedback timer carries it. */
    EXPECT_TRUE(ZelTimerIsActive(&session.feedbackTimer));
    EXPECT_LT(session.nextFeedbackTime, session.nextRegularTime);
    FireFeedback();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Parse(sent[0]).types, (std::vector<uint32_t>{ZEL_RTCP_RR, ZEL_RTCP_SDES, ZEL_RTCP_PSFB}));
    EXPECT_LE(session.nextFeedbackTime, session.nextRegularTime);

    /* Nothing left: the feedback timer does nothing. */
    sent.clear();
    FireFeedback();
    EXPECT_TRUE(sent.empty());
}

/* Reports, early feedback and BYEs leave while the session's lock is held, so one session's compounds
   go out in the order they were built; so are removed sources told. */
TEST_F(ZelRtcpSessionTest, CompoundsAreSentAndRemovalsToldUnderTheLock)
{
    Build(25000);
    AddLocal(1, false, "receiver@host");
    AddLocal(2, true, "sender@host");
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    FireRegular();
    ASSERT_EQ(sent.size(), 1u);

    ZelRtcpSubpacket pli;
    ASSERT_NE(ZelRtcpPsfbPliConstructFull(&pli.psfb, 1, 0x2222, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelRtcpSessionSendFeedbackPacket(&session, &pli));
    ZelRtcpSubpacketDestruct(&pli);
    FireFeedback();
    ASSERT_EQ(sent.size(), 2u);

    ASSERT_TRUE(ZelRtcpSessionRemoveLocalMember(&session, 2, "gone"));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Parse(sent[2]).types.back(), (uint32_t)ZEL_RTCP_BYE);
    EXPECT_EQ(removed, (std::vector<uint32_t>{2}));
    ASSERT_TRUE(ZelRtcpSessionRemoveAllLocalMembers(&session, "done"));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(Parse(sent[3]).types.back(), (uint32_t)ZEL_RTCP_BYE);

    EXPECT_EQ(sentUnlocked, 0);
    EXPECT_EQ(removedUnlocked, 0);
}

/* The feedback path's own lines: a queue past 100 warns before the queuing it is about, and a
   feedback compound that cannot be built says so among them. */
TEST_F(ZelRtcpSessionTest, FeedbackQueueWarningsAndBuildFailuresAreFeedbackLines)
{
    Build(25000);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    {
        ZelLogCapture feedback(ZelRtcpFeedbackGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_WARNING});
        ZelRtcpSubpacket pli;
        ASSERT_NE(ZelRtcpPsfbPliConstructFull(&pli.psfb, 1, 0x2222, ZelAllocatorGetDefault()), nullptr);
        for (int i = 0; i < 102; ++i)
            ASSERT_TRUE(ZelRtcpSessionSendFeedbackPacket(&session, &pli));
        ZelRtcpSubpacketDestruct(&pli);
        const std::vector<std::string> lines = feedback.Messages();
        /* One state line for each of the first 101, then the warning ahead of the 102nd's. */
        ASSERT_EQ(lines.size(), 103u);
        EXPECT_NE(lines[100].find("feedback timer"), std::string::npos) << lines[100];
        EXPECT_NE(lines[101].find(": 101 pending RTCP feedback packets.  RTCP feedback stuck?"), std::string::npos)
            << lines[101];
        EXPECT_NE(lines[102].find("101 pending feedback packets"), std::string::npos) << lines[102];
    }

    /* No local member to report from: the compound cannot be built. */
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, 0x3333));
    ZelLogCapture errors(ZelRtcpFeedbackGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    FireFeedback();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(errors.Messages(), (std::vector<std::string>{"Couldn't build RTCP packet"}));
}

#if ZEL_ASSERTS_ENABLED
/* Every stop waits for the timers, whose callbacks take the session lock: a caller holding that
   recursive lock once more than the stop releases is stopped before it deadlocks. */
TEST_F(ZelRtcpSessionTest, StoppingWithTheLockHeldTwiceAssertsInsteadOfDeadlocking)
{
    const struct
    {
        const char* name;
        ZelBool (*stop)(ZelRtcpSession*);
    } stops[] = {
        {"stop", ZelRtcpSessionStopRtcp},
        {"no bandwidth", [](ZelRtcpSession* s) { return ZelRtcpSessionSetSessionBandwidth(s, 0); }},
        {"last member leaves", [](ZelRtcpSession* s) { return ZelRtcpSessionRemoveAllLocalMembers(s, "bye"); }},
    };
    Build(25000);
    AddLocal(1, false, "receiver@host");
    for (const auto& c : stops)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
        EXPECT_DEATH(
            {
                ZelMutexLock(&lock);
                c.stop(&session);
            },
            "lock not held: s->lock");
    }
    /* Held once, by the stop itself: it goes through. */
    EXPECT_TRUE(ZelRtcpSessionStopRtcp(&session));
    EXPECT_FALSE(session.running);
}
#endif

TEST(ZelRtcpSessionConstruct, RefusesUnknownProfilesAndModes)
{
    ZelMutex lock;
    ZelMutexConstruct(&lock);
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 8, 1, ZelAllocatorGetDefault()), nullptr);
    ZelRtcpSession session;
    EXPECT_EQ(ZelRtcpSessionConstruct(&session, 3, 1, nullptr, nullptr, nullptr, nullptr, &timers, kSecond,
                                      ZEL_FALSE, 25000, nullptr, &lock, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(ZelRtcpSessionConstruct(&session, 2, 0, nullptr, nullptr, nullptr, nullptr, &timers, kSecond,
                                      ZEL_FALSE, 25000, nullptr, &lock, ZelAllocatorGetDefault()),
              nullptr);
    /* The basic profile ignores the interval and reduced size it is given. */
    ASSERT_NE(ZelRtcpSessionConstruct(&session, 1, 1, nullptr, nullptr, nullptr, nullptr, &timers, kSecond, ZEL_TRUE,
                                      25000, nullptr, &lock, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(session.regularInterval, 5 * kSecond);
    EXPECT_FALSE(session.reducedSize);
    ZelRtcpSessionDestruct(&session);
    ZelTimerManagerDestruct(&timers);
    ZelMutexDestruct(&lock);
}

/* The member of a source, looked up under the session lock; these tests read it on the one thread
   that drives both sessions. */
const ZelRtcpRemoteMember* FindRemote(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    return ZelRtcpSessionFindRemoteMember(s, ssrc);
}

/* Two sessions whose datagrams go straight to each other; their timers are fired by hand. */
class ZelRtcpSessionPairTest : public ::testing::Test
{
  protected:
    struct Peer
    {
        ZelRtcpSession session;
        Peer* other;
        std::vector<uint32_t> removed;
        std::vector<std::string> sent;
        int compounds = 0;
        std::vector<uint32_t> feedback; /* PSFB FIR and RTPFB NACK received, in order */
        std::vector<uint16_t> nackPids;
        std::vector<uint32_t> abandoned;
        std::vector<std::pair<uint32_t, uint32_t>> linkReports; /* own kind (30 for old ABA) and rate */
        std::vector<std::pair<uint32_t, uint32_t>> shows;       /* kind 3 or 4 and sequence number */
        std::vector<size_t> lirRequests;                         /* requests of each LIR received */
        std::vector<std::string> requests; /* FIR, NACK, SHOW and LIR received, in order */
    };
    /* One lock for both ends: a send, made under the sender's lock, hands the compound to the other end
       at once, and two locks would be taken in both orders. */
    ZelMutex lock;
    ZelTimerManager timers;
    Peer a, b;
    ZelLogListener listener;
    std::vector<std::string> warnings;

    static void Send_(ZelRtcpSession* s, const ZelString* packet)
    {
        Peer* peer = (Peer*)s->owner;
        peer->sent.emplace_back(ZelStringCStr(packet), ZelStringLength(packet));
        ZelRtcpSessionRtcpReceived(&peer->other->session, (const uint8_t*)ZelStringCStr(packet),
                                   ZelStringLength(packet), nullptr, nullptr);
    }
    static void PeerSubpacket_(ZelRtcpSession* s, const ZelRtcpSubpacket* sub)
    {
        Peer* peer = (Peer*)s->owner;
        if (sub->packetType == ZEL_RTCP_PSFB && sub->psfb.fmt == ZEL_RTCP_PSFB_FIR)
            peer->requests.push_back("FIR");
        else if (sub->packetType == ZEL_RTCP_RTPFB && sub->rtpfb.fmt == 1)
            peer->requests.push_back("NACK");
        else if (sub->packetType == ZEL_RTCP_PSFB && sub->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
                 sub->psfb.afb.kind == ZEL_RTCP_AFB_KIND_SHOW)
            peer->requests.push_back("SHOW");
        else if (sub->packetType == ZEL_RTCP_PSFB && sub->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
                 sub->psfb.afb.kind == ZEL_RTCP_AFB_KIND_LIR)
            peer->requests.push_back("LIR");
        if (sub->packetType == ZEL_RTCP_PSFB && sub->psfb.fmt == ZEL_RTCP_PSFB_FIR)
            peer->feedback.push_back(ZEL_RTCP_PSFB);
        if (sub->packetType == ZEL_RTCP_PSFB && sub->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
            (sub->psfb.afb.kind == ZEL_RTCP_AFB_KIND_SHOW || sub->psfb.afb.kind == ZEL_RTCP_AFB_KIND_SHOW_ACK))
            peer->shows.emplace_back(sub->psfb.afb.kind, sub->psfb.afb.kind == ZEL_RTCP_AFB_KIND_SHOW
                                                             ? sub->psfb.afb.show.sequenceNumber
                                                             : sub->psfb.afb.showAck.sequenceNumber);
        else if (sub->packetType == ZEL_RTCP_PSFB && sub->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
                 sub->psfb.afb.kind == ZEL_RTCP_AFB_KIND_LIR)
            peer->lirRequests.push_back(ZelVectorSize(&sub->psfb.afb.lir.requests));
        else if (sub->packetType == ZEL_RTCP_PSFB && sub->psfb.fmt == ZEL_RTCP_PSFB_AFB)
            peer->linkReports.emplace_back(sub->psfb.afb.kind, sub->psfb.afb.kind == ZEL_RTCP_AFB_KIND_ALBR
                                                                   ? sub->psfb.afb.albr.bitrate
                                                                   : sub->psfb.afb.abafb.rate);
        if (sub->packetType == ZEL_RTCP_RTPFB && sub->rtpfb.fmt == 30)
            peer->linkReports.emplace_back(30, sub->rtpfb.oldAbafb.rate);
        if (sub->packetType == ZEL_RTCP_RTPFB && sub->rtpfb.fmt == 1)
        {
            peer->feedback.push_back(ZEL_RTCP_RTPFB);
            peer->nackPids.push_back(sub->rtpfb.nack.pid);
        }
    }
    static void Abandoned_(ZelRtcpSession* s, uint32_t ssrc) { ((Peer*)s->owner)->abandoned.push_back(ssrc); }
    static void Compound_(ZelRtcpSession* s, const ZelRtcpPacket*, void*, void*) { ((Peer*)s->owner)->compounds++; }
    static void LocalRemoved_(ZelRtcpSession*, uint32_t) {}
    static void RemoteRemoved_(ZelRtcpSession* s, uint32_t ssrc) { ((Peer*)s->owner)->removed.push_back(ssrc); }
    static void Capture_(ZelLogListener* listener, const ZelLogRecord* record)
    {
        ((ZelRtcpSessionPairTest*)listener->userData)->warnings.push_back(record->message);
    }

    void SetUp() override
    {
        ASSERT_TRUE(ZelRtpInitialize());
        gNow = ZelTimeGetCurrentMonotonicTime();
        ZelMutexConstruct(&lock);
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 8, 1, ZelAllocatorGetDefault()), nullptr);
        for (Peer* p : {&a, &b})
        {
            ASSERT_NE(ZelRtcpSessionConstruct(&p->session, 2, 1, Send_, PeerSubpacket_, LocalRemoved_,
                                              RemoteRemoved_, &timers, 5 * kSecond, ZEL_FALSE, 25000, p,
                                              &lock, ZelAllocatorGetDefault()),
                      nullptr);
            ZelRtcpSessionSetClock(&p->session, Clock);
            p->session.compoundReceived = Compound_;
            p->session.feedbackAbandoned = Abandoned_;
        }
        a.other = &b;
        b.other = &a;
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&a.session, 0xA, ZEL_RTCP_SDES_CNAME, "a@host"));
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&b.session, 0xB, ZEL_RTCP_SDES_CNAME, "b@host"));
        ZelLogListenerConstruct(&listener, Capture_, this, ZelAllocatorGetDefault());
        ZelLogListenerSetLevelsForCategory(&listener, 1u << ZEL_LOGLEVEL_WARNING, ZelRtcpGetLogCategory());
        ZelLogAddListener(&listener);
    }
    void TearDown() override
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
        ZelRtcpSessionDestruct(&a.session);
        ZelRtcpSessionDestruct(&b.session);
        ZelTimerManagerDestruct(&timers);
        ZelMutexDestruct(&lock);
        ZelRtpUninitialize();
    }
    static void FireRegular(Peer* p)
    {
        ZelTimer* t = &p->session.regularTimer;
        if (p->session.regularPostponed)
            t->callback(t, t->data);
        t->callback(t, t->data);
    }
    static void Rtp(ZelRtcpSession* s, uint32_t ssrc, uint16_t seq, bool local)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
        header.ssrc = ssrc;
        header.sequenceNumber = seq;
        header.timestamp = seq * 160u;
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, 160, ZelAllocatorGetDefault());
        if (local)
            ZelRtcpSessionRtpSent(s, &header, &payload, 160, ZelTimeGetCurrentWallTime(), 8000);
        else
            ZelRtcpSessionRtpReceived(s, &header, &payload, 8000);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    static void FireFeedback(Peer* p)
    {
        ZelTimer* t = &p->session.feedbackTimer;
        t->callback(t, t->data);
    }
    void Start()
    {
        ASSERT_TRUE(ZelRtcpSessionStartRtcp(&a.session));
        ASSERT_TRUE(ZelRtcpSessionStartRtcp(&b.session));
    }
};

TEST_F(ZelRtcpSessionPairTest, ReportsCarryRoundTripAndCnameAndByeRemovesTheMember)
{
    Start();
    /* B has heard nothing: its RR has no block and makes no member at A, its SDES does. */
    FireRegular(&b);
    ASSERT_NE(FindRemote(&a.session, 0xB), nullptr);
    EXPECT_EQ(a.compounds, 1);
    ZelRtcpSessionRemoveRemoteMember(&a.session, 0xB);
    a.removed.clear();

    for (uint16_t seq = 1; seq <= 5; ++seq)
    {
        Rtp(&a.session, 0xA, seq, true);
        Rtp(&b.session, 0xA, seq, false);
    }
    FireRegular(&a); /* SR */
    const ZelRtcpRemoteMember* atB = FindRemote(&b.session, 0xA);
    ASSERT_NE(atB, nullptr);
    EXPECT_NE(atB->lastSrTime, ZEL_TIME_INFINITE);
    /* A delay since the SR below the field's 1/65536 s reads as "no echo": let the clock move on. */
    gNow += 2 * kMs;
    FireRegular(&b); /* RR echoing it */
    const ZelRtcpRemoteMember* atA = FindRemote(&a.session, 0xB);
    ASSERT_NE(atA, nullptr);
    EXPECT_NE(atA->rttEstimate, ZEL_TIME_INFINITE);
    EXPECT_GE(atA->rttEstimate, 0);

    ZelString cname;
    ZelStringConstructDefault(&cname, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelRtcpSessionGetRemoteMemberCname(&b.session, 0xA, &cname));
    EXPECT_STREQ(ZelStringCStr(&cname), "a@host");
    ZelStringDestruct(&cname);

    ASSERT_TRUE(ZelRtcpSessionRemoveLocalMember(&a.session, 0xA, "done"));
    EXPECT_EQ(FindRemote(&b.session, 0xA), nullptr);
    EXPECT_EQ(b.removed, (std::vector<uint32_t>{0xA}));
    /* The last local source left: A stops. */
    EXPECT_FALSE(a.session.running);
    EXPECT_EQ(ZelRtcpSessionGetNumLocalMembers(&a.session), 0u);
}

TEST_F(ZelRtcpSessionPairTest, AChangedCnameIsKeptAndLoggedEscaped)
{
    Start();
    FireRegular(&a);
    ZelRtcpSessionSetLocalMemberSdesItem(&a.session, 0xA, ZEL_RTCP_SDES_CNAME, "x\x1b[2Jy");
    FireRegular(&a);
    ZelString cname;
    ZelStringConstructDefault(&cname, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelRtcpSessionGetRemoteMemberCname(&b.session, 0xA, &cname));
    EXPECT_STREQ(ZelStringCStr(&cname), "x\x1b[2Jy");
    ZelStringDestruct(&cname);
    bool found = false;
    for (const std::string& w : warnings)
        if (w.find("changed CNAMEs (was a@host, now x\\x1b[2Jy) -- SSRC collision?") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
}

TEST_F(ZelRtcpSessionPairTest, RemoteMembersStopAtTheBoundWithOneWarning)
{
    Start();
    for (uint32_t i = 0; i < ZEL_RTCP_SESSION_MAX_REMOTE_MEMBERS; ++i)
        Rtp(&b.session, 0x10000 + i, 1, false);
    EXPECT_EQ(ZelHashMapSize(&b.session.remoteMembers), (uint32_t)ZEL_RTCP_SESSION_MAX_REMOTE_MEMBERS);
    warnings.clear();
    Rtp(&b.session, 0x20000, 1, false);
    FireRegular(&a); /* a new SSRC by SDES is refused too */
    EXPECT_EQ(ZelHashMapSize(&b.session.remoteMembers), (uint32_t)ZEL_RTCP_SESSION_MAX_REMOTE_MEMBERS);
    EXPECT_EQ(FindRemote(&b.session, 0xA), nullptr);
    size_t limitWarnings = 0;
    for (const std::string& w : warnings)
        limitWarnings += w.find("remote members, ignoring new sources") != std::string::npos;
    EXPECT_EQ(limitWarnings, 1u);
    /* Known sources still count. */
    Rtp(&b.session, 0x10000, 2, false);
    EXPECT_EQ(FindRemote(&b.session, 0x10000)->received, 2u);
}

TEST_F(ZelRtcpSessionPairTest, QueuedFeedbackIsBoundedAndKeptWhileStopped)
{
    /* Queued before RTCP runs, it arms the timer as it would on a running session; the event finds
       the session stopped and keeps it for the first compound after the start. */
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&a.session, 7000));
    ASSERT_TRUE(ZelTimerIsActive(&a.session.feedbackTimer));
    FireFeedback(&a);
    EXPECT_TRUE(a.sent.empty());
    EXPECT_EQ(ZelVectorSize(&a.session.pendingFeedback), 1u);
    Start();
    FireRegular(&a);
    EXPECT_EQ(b.linkReports, (std::vector<std::pair<uint32_t, uint32_t>>{{ZEL_RTCP_AFB_KIND_ALBR, 7000}}));
    const size_t afterStart = a.sent.size();
    FireFeedback(&a);
    EXPECT_EQ(a.sent.size(), afterStart);

    ZelRtcpSubpacket pli;
    ASSERT_NE(ZelRtcpPsfbPliConstructFull(&pli.psfb, 0xA, 0xB, ZelAllocatorGetDefault()), nullptr);
    int accepted = 0;
    for (int i = 0; i < 1000; ++i)
        accepted += ZelRtcpSessionSendFeedbackPacket(&a.session, &pli) ? 1 : 0;
    EXPECT_EQ(accepted, 256);
    ZelRtcpSubpacketDestruct(&pli);
    FireRegular(&a);
    EXPECT_EQ(ZelVectorSize(&a.session.pendingFeedback), 0u);
}

TEST_F(ZelRtcpSessionPairTest, FirRepeatsUntilClearedAndIsAbandonedForASilentSource)
{
    Start();
    Rtp(&a.session, 0xA, 1, true);
    Rtp(&b.session, 0xA, 1, false);
    FireRegular(&a);
    FireRegular(&b);
    ASSERT_TRUE(ZelRtcpSessionSendFir(&b.session, 0xA));
    EXPECT_TRUE(ZelTimerIsActive(&b.session.feedbackTimer));
    EXPECT_LT(b.session.nextFeedbackTime, b.session.nextRegularTime);
    FireFeedback(&b);
    FireFeedback(&b);
    EXPECT_EQ(a.feedback, (std::vector<uint32_t>{ZEL_RTCP_PSFB, ZEL_RTCP_PSFB}));
    /* The regular report carries it too while A keeps sending. */
    Rtp(&b.session, 0xA, 2, false);
    FireRegular(&b);
    EXPECT_EQ(a.feedback.size(), 3u);
    EXPECT_TRUE(b.abandoned.empty());

    ASSERT_TRUE(ZelRtcpSessionClearFir(&b.session, 0xA));
    EXPECT_FALSE(ZelRtcpSessionIsFirPending(&b.session, 0xA));
    Rtp(&b.session, 0xA, 3, false);
    FireRegular(&b);
    EXPECT_EQ(a.feedback.size(), 3u);

    /* A falls silent: one report interval later the request is given up, and the owner hears once. */
    ASSERT_TRUE(ZelRtcpSessionSendFir(&b.session, 0xA));
    FireRegular(&b);
    EXPECT_EQ(b.abandoned, (std::vector<uint32_t>{0xA}));
    EXPECT_FALSE(ZelRtcpSessionIsFirPending(&b.session, 0xA));
    EXPECT_EQ(b.session.firCount, 0u);
    FireRegular(&b);
    EXPECT_EQ(b.abandoned.size(), 1u);
}

TEST_F(ZelRtcpSessionPairTest, NacksNameTheMissingPacketsUntilTheyArrive)
{
    Start();
    FireRegular(&a);
    FireRegular(&b);
    Rtp(&b.session, 0xA, 100, false);
    ASSERT_TRUE(ZelRtcpSessionSetNackWindow(&b.session, 0xA, 64));
    for (uint16_t seq : {101, 102, 105})
        Rtp(&b.session, 0xA, seq, false);
    ZelRtcpSessionSendNack(&b.session, 0xA, 103);
    ZelRtcpSessionSendNack(&b.session, 0xA, 104);
    EXPECT_TRUE(ZelRtcpSessionIsNackPending(&b.session, 0xA, 103));
    EXPECT_EQ(b.session.nackMemberCount, 1u);
    /* The next packet of any source arms the early timer. */
    Rtp(&b.session, 0xA, 106, false);
    EXPECT_TRUE(ZelTimerIsActive(&b.session.feedbackTimer));
    FireFeedback(&b);
    EXPECT_EQ(a.nackPids, (std::vector<uint16_t>{103}));

    EXPECT_GE(ZelRtcpSessionGetNackCount(&b.session, 0xA), 1u);
    ASSERT_TRUE(ZelRtcpSessionClearNack(&b.session, 0xA, 103));
    EXPECT_EQ(b.session.nackMemberCount, 1u);
    ASSERT_TRUE(ZelRtcpSessionClearNacksBefore(&b.session, 0xA, 105));
    EXPECT_EQ(b.session.nackMemberCount, 0u);
    EXPECT_TRUE(ZelRtcpSessionClearNacks(&b.session, 0xA, 100, 110)); /* nothing left: still fine */
    a.nackPids.clear();
    Rtp(&b.session, 0xA, 107, false);
    FireRegular(&b);
    EXPECT_TRUE(a.nackPids.empty());
}

TEST_F(ZelRtcpSessionPairTest, ShowRepeatsUntilItsOwnSequenceIsAcknowledged)
{
    Start();
    FireRegular(&a);
    FireRegular(&b);
    ZelVector<ZelRtcpShowParameter> parameters;
    ZelVectorConstructDefault(&parameters, ZelAllocatorGetDefault());
    ZelRtcpShowParameter one = {1, 1};
    ASSERT_TRUE(ZelVectorPushBack(&parameters, &one));
    ASSERT_TRUE(ZelRtcpSessionSendShow(&b.session, 0xA, &parameters));
    ASSERT_TRUE(ZelRtcpSessionSendShow(&b.session, 0xA, &parameters)); /* a renewed request, a new number */
    ZelVectorDestruct(&parameters);
    uint32_t seq = FindRemote(&b.session, 0xA)->showSeq;
    FireFeedback(&b);
    EXPECT_EQ(a.shows, (std::vector<std::pair<uint32_t, uint32_t>>{{ZEL_RTCP_AFB_KIND_SHOW, seq}}));
    EXPECT_EQ(b.session.showCount, 1u);
    FireFeedback(&a);
    EXPECT_EQ(b.shows, (std::vector<std::pair<uint32_t, uint32_t>>{{ZEL_RTCP_AFB_KIND_SHOW_ACK, seq}}));
    EXPECT_EQ(b.session.showCount, 0u);
    a.shows.clear();
    Rtp(&b.session, 0xA, 1, false);
    FireRegular(&b);
    EXPECT_TRUE(a.shows.empty());
}

TEST_F(ZelRtcpSessionPairTest, LayerRequestsRepeatUntilClearedAndGiveWayToFir)
{
    Start();
    FireRegular(&a);
    FireRegular(&b);
    ZelString layer;
    ZelStringConstructCStr(&layer, "base", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRtcpSessionSendLir(&b.session, 0xA, 1, 96, &layer));
    ASSERT_TRUE(ZelRtcpSessionSendLir(&b.session, 0xA, 2, 97, &layer));
    FireFeedback(&b);
    FireFeedback(&b);
    EXPECT_EQ(a.lirRequests, (std::vector<size_t>{2, 2}));
    ASSERT_TRUE(ZelRtcpSessionClearLir(&b.session, 0xA, 1));
    EXPECT_FALSE(ZelRtcpSessionIsLirPending(&b.session, 0xA, 1));
    EXPECT_TRUE(ZelRtcpSessionIsLirPending(&b.session, 0xA, 2));
    FireFeedback(&b);
    EXPECT_EQ(a.lirRequests.back(), 1u);

    /* A FIR supersedes the layers, and no layer is asked for while it waits. */
    ASSERT_TRUE(ZelRtcpSessionSendFir(&b.session, 0xA));
    EXPECT_FALSE(ZelRtcpSessionIsLirPending(&b.session, 0xA, 2));
    EXPECT_EQ(b.session.lirCount, 0u);
    EXPECT_FALSE(ZelRtcpSessionSendLir(&b.session, 0xA, 3, 96, &layer));
    ZelStringDestruct(&layer);
}

/* Every kind outstanding at once: the compound carries them as FIR, NACK, SHOW, LIR, and the clears
   say what they stopped. */
TEST_F(ZelRtcpSessionPairTest, OutstandingRequestsGoOutInOneOrderAndTheirClearsAreLogged)
{
    ZelLogCapture nacks(ZelRtpNackGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    ZelLogCapture requests(ZelRtcpFeedbackGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    Start();
    FireRegular(&a);
    FireRegular(&b);
    Rtp(&b.session, 0xC, 100, false);
    ASSERT_TRUE(ZelRtcpSessionSetNackWindow(&b.session, 0xC, 64));
    Rtp(&b.session, 0xC, 102, false);
    ASSERT_TRUE(ZelRtcpSessionSendNack(&b.session, 0xC, 101));
    ZelString layer;
    ZelStringConstructCStr(&layer, "base", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRtcpSessionSendLir(&b.session, 0xE, 1, 96, &layer));
    ZelVector<ZelRtcpShowParameter> parameters;
    ZelVectorConstructDefault(&parameters, ZelAllocatorGetDefault());
    ZelRtcpShowParameter one = {1, 1};
    ASSERT_TRUE(ZelVectorPushBack(&parameters, &one));
    ASSERT_TRUE(ZelRtcpSessionSendShow(&b.session, 0xD, &parameters));
    ZelVectorDestruct(&parameters);
    ASSERT_TRUE(ZelRtcpSessionSendFir(&b.session, 0xA));
    FireFeedback(&b);
    EXPECT_EQ(a.requests, (std::vector<std::string>{"FIR", "NACK", "SHOW", "LIR"}));

    ASSERT_TRUE(ZelRtcpSessionClearNacks(&b.session, 0xC, 90, 95));
    ASSERT_TRUE(ZelRtcpSessionClearNacksBefore(&b.session, 0xC, 101));
    ASSERT_TRUE(ZelRtcpSessionClearNack(&b.session, 0xC, 101));
    ASSERT_TRUE(ZelRtcpSessionClearNack(&b.session, 0xC, 101));
    std::vector<std::string> nackLines;
    for (const std::string& line : nacks.Messages())
        if (line.rfind("Session ", 0) == 0)
            nackLines.push_back(line);
    const std::vector<std::string> nackTails = {
        "Sending NACKs for source 12 packet 101", "Clearing NACKs for source 12 packets [90-95)",
        "Clearing NACKs for source 12 packets before 101", "Clearing NACKs for source 12 packet 101",
        "No active NACKs for source 12"};
    ASSERT_EQ(nackLines.size(), nackTails.size());
    for (size_t i = 0; i < nackTails.size(); ++i)
        EXPECT_NE(nackLines[i].find(nackTails[i]), std::string::npos) << nackLines[i];

    ASSERT_TRUE(ZelRtcpSessionClearLir(&b.session, 0xE, 1));
    ASSERT_TRUE(ZelRtcpSessionClearLir(&b.session, 0xE, 1));
    ASSERT_TRUE(ZelRtcpSessionSendLir(&b.session, 0xE, 2, 96, &layer));
    ASSERT_TRUE(ZelRtcpSessionClearAllLir(&b.session, 0xE));
    ASSERT_TRUE(ZelRtcpSessionClearAllLir(&b.session, 0xE));
    ASSERT_TRUE(ZelRtcpSessionSendLir(&b.session, 0xE, 3, 96, &layer));
    ASSERT_TRUE(ZelRtcpSessionClearFir(&b.session, 0xE));
    ZelStringDestruct(&layer);
    std::vector<std::string> clears;
    for (const std::string& line : requests.Messages())
        if (line.find("Got ") != std::string::npos || line.find("Clearing") != std::string::npos)
            clears.push_back(line.substr(line.find(':') + 2));
    EXPECT_EQ(clears, (std::vector<std::string>{"Got Layer Intra, stopping LIR for source 14 layer 1",
                                                "Got Layer Intra, no LIR pending for source 14 layer 1",
                                                "Got All-Layer Intra, stopping all LIRs for source 14",
                                                "Got All-Layer Intra, no LIRs pending for source 14",
                                                "Clearing pending LIRs when clearing FIR for source 14",
                                                "Got Intra, no FIR pending for source 14"}));
}

TEST_F(ZelRtcpSessionPairTest, LinkReportsGoOutOnceAndTheLatestOfAKindWins)
{
    Start();
    FireRegular(&a);
    FireRegular(&b);
    ASSERT_TRUE(ZelRtcpSessionSendAbaFeedback(&b.session, 1, 0, 1000, 0, 900, -5, 7));
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&b.session, 5000));
    ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&b.session, 2, 10, 3000, 0, 800));
    ASSERT_TRUE(ZelRtcpSessionSendAbaFeedback(&b.session, 3, 20, 2000, 0, 900, -5, 7));
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&b.session, 6000));
    ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&b.session, 4, 10, 4000, 0, 800));
    FireFeedback(&b);
    EXPECT_EQ(a.linkReports, (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {ZEL_RTCP_AFB_KIND_ABAFB, 2000}, {ZEL_RTCP_AFB_KIND_ALBR, 6000}, {30, 3000}, {30, 4000}}));
    a.linkReports.clear();
    FireRegular(&b);
    FireFeedback(&b);
    EXPECT_TRUE(a.linkReports.empty());
}

struct LiveEnd_
{
    ZelMutex lock;
    ZelRtcpSession session;
    LiveEnd_* other;
    std::atomic<int> compounds{0};
};

void LiveSend_(ZelRtcpSession* s, const ZelString* packet)
{
    LiveEnd_* end = (LiveEnd_*)s->owner;
    ZelRtcpSessionRtcpReceived(&end->other->session, (const uint8_t*)ZelStringCStr(packet), ZelStringLength(packet),
                               nullptr, nullptr);
}
void LiveCompound_(ZelRtcpSession* s, const ZelRtcpPacket*, void*, void*)
{
    ((LiveEnd_*)s->owner)->compounds++;
}
void LiveSubpacket_(ZelRtcpSession*, const ZelRtcpSubpacket*) {}
void LiveSsrc_(ZelRtcpSession*, uint32_t) {}

/* Real timers on the real clock, on their own thread: each side keeps reporting to the other at a
   short interval, and stopping one while the other still sends to it is safe. */
TEST(ZelRtcpSessionLive, ReportsFlowOnTheTimerThreadUntilStopped)
{
    ZEL_TEST_NEEDS_HOOKS(); /* the stop is met by a report held at a test point */
    ASSERT_TRUE(ZelRtpInitialize());
    ZelTimerLoop loop;
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "RtcpLive", ZelThreadGetNormalPriority(), 1, ZelAllocatorGetDefault()),
              nullptr);
    /* Both ends on the first end's lock: each sends into the other under its own. */
    LiveEnd_ ends[2];
    for (int i = 0; i < 2; ++i)
    {
        ZelMutexConstruct(&ends[i].lock);
        ends[i].other = &ends[1 - i];
        ASSERT_NE(ZelRtcpSessionConstruct(&ends[i].session, 2, 1, LiveSend_, LiveSubpacket_, LiveSsrc_,
                                          LiveSsrc_, ZelTimerLoopGetTimerManager(&loop), 5 * kMs, ZEL_FALSE,
                                          250000, &ends[i], &ends[0].lock, ZelAllocatorGetDefault()),
                  nullptr);
        ends[i].session.compoundReceived = LiveCompound_;
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&ends[i].session, 0x100 + i, ZEL_RTCP_SDES_CNAME, "live"));
    }
    for (LiveEnd_& end : ends)
        ASSERT_TRUE(ZelRtcpSessionStartRtcp(&end.session));
    ZelTime limit = ZelTimeGetCurrentMonotonicTime() + 60 * kSecond;
    while ((ends[0].compounds < 5 || ends[1].compounds < 5) && ZelTimeGetCurrentMonotonicTime() < limit)
        std::this_thread::yield();
    EXPECT_GE(ends[0].compounds.load(), 5);
    EXPECT_GE(ends[1].compounds.load(), 5);
    {
        /* A report that restarted its timer before the stop is not waited for by it, and may still be
           on its way to the other end: hold one there while the ends go. */
        std::atomic<bool> held{false};
        ZelTestHookScope late("SendRegularRtcp",
                              [&]
                              {
                                  held = true;
                                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                              });
        const ZelTime heldLimit = ZelTimeGetCurrentMonotonicTime() + 60 * kSecond;
        while (!held.load() && ZelTimeGetCurrentMonotonicTime() < heldLimit)
            std::this_thread::yield();
        ASSERT_TRUE(held.load());
        EXPECT_TRUE(ZelRtcpSessionStopRtcp(&ends[0].session));
        EXPECT_TRUE(ZelRtcpSessionStopRtcp(&ends[1].session));
        /* Only once both timers are gone has every report returned: each end sends into the other. */
        for (LiveEnd_& end : ends)
        {
            ZelTimerDestruct(&end.session.regularTimer);
            ZelTimerDestruct(&end.session.feedbackTimer);
        }
        for (LiveEnd_& end : ends)
        {
            ZelRtcpSessionDestruct(&end.session);
            ZelMutexDestruct(&end.lock);
        }
    }
    ZelTimerLoopDestruct(&loop);
    ZelRtpUninitialize();
}

TEST(ZelRtcpSessionLocalCname, AChangedCnameWarnsWithItsBytesEscaped)
{
    ASSERT_TRUE(ZelRtpInitialize());
    ZelMutex lock;
    ZelMutexConstruct(&lock);
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 8, 1, ZelAllocatorGetDefault()), nullptr);
    ZelRtcpSession session;
    ASSERT_NE(ZelRtcpSessionConstruct(&session, 2, 1, nullptr, nullptr, nullptr, nullptr, &timers, kSecond, ZEL_FALSE,
                                      25000, nullptr, &lock, ZelAllocatorGetDefault()),
              nullptr);
    {
        ZelLogCapture warnings(ZelRtcpGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 7, ZEL_RTCP_SDES_CNAME, "first@host"));
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 7, ZEL_RTCP_SDES_CNAME, "first@host"));
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 7, 2, "a name"));
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 7, ZEL_RTCP_SDES_CNAME, "new\n@host"));
        ASSERT_EQ(warnings.Messages().size(), 1u);
        const std::string line = warnings.Messages()[0];
        EXPECT_NE(line.find("local source 7 changed CNAME (was first@host, now new"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    ZelRtcpSessionDestruct(&session);
    ZelTimerManagerDestruct(&timers);
    ZelMutexDestruct(&lock);
    ZelRtpUninitialize();
}

/* A CNAME change whose old name cannot be kept for the warning is refused: the item stays. */
TEST_F(ZelRtcpSessionTest, ACnameChangeThatCannotKeepTheOldNameIsRefused)
{
    ZelTestAllocator allocator;
    Build(0, ZEL_FALSE, 2, allocator.get());
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 0xA, ZEL_RTCP_SDES_CNAME, "a@host"));
    {
        ZelLogCapture errors(ZelRtcpGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        allocator.FailNow();
        EXPECT_FALSE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 0xA, ZEL_RTCP_SDES_CNAME, "b@host"));
        allocator.Heal();
        EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Couldn't construct ZelString for old Cname"});
    }
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRtcpSessionGetLocalMemberSdesItem(&session, 0xA, ZEL_RTCP_SDES_CNAME, &text));
    EXPECT_STREQ(ZelStringCStr(&text), "a@host");
    ZelStringDestruct(&text);
    ZelRtcpSessionDestruct(&session);
    built = false;
}

} // namespace QUILO_UNITY_ID
} // namespace
