#include "Zel/Client/tests/ZelSenderFixture.h"

#include "Zel/Os/tests/ZelLogCapture.h"

#include <functional>
#include <thread>
#include <utility>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace senderfixture;

std::atomic<int> g_pauses{0};
std::atomic<int> g_resumes{0};

/* The test video encoder, counting pauses and resumes. */
const ZelMediaEncoderOps* CountingVideoOps()
{
    static ZelMediaEncoderOps ops = []
    {
        ZelMediaEncoderOps o = testcodec::kVideoEncoderOps;
        o.Pause = [](ZelMediaEncoder*) { ++g_pauses; };
        o.Resume = [](ZelMediaEncoder*) { ++g_resumes; };
        o.Construct = [](void*, const ZelSharedPtr* media, void* owner, void* context, ZelAllocator* allocator)
        { return testcodec::EncoderConstruct_(&ops, media, owner, context, allocator); };
        return o;
    }();
    return &ops;
}

std::atomic<ZelTime> g_now{0};
ZelTime FakeNow()
{
    return g_now.load();
}

/* Senders that are enabled with an active encoder, without a peer: no tick runs, so every split and
   reallocation here is the test's own. */
class BitRateTest : public SenderTest
{
protected:
    std::vector<ZelSource> sources;

    void SetUp() override
    {
        SenderTest::SetUp();
        ZelCodecTableSetEncoder(&table, "VP8", CountingVideoOps(), &config);
        g_pauses = 0;
        g_resumes = 0;
        ZelClientMediaSessionSetSnapshotClock_(FakeNow);
    }
    void TearDown() override
    {
        ZelClientMediaSessionSetSnapshotClock_(nullptr);
        for (ZelSource& source : sources)
        {
            ZelClientMediaSessionUnregisterLocalSource(&s, &source);
            ZelSourceDestruct(&source);
        }
        SenderTest::TearDown();
    }
    /* type 0 on the audio connection, 2 and 3 on the video one. */
    ZelClientSender* Add(int32_t type, const char* id, uint32_t ssrc, uint32_t maxEncode = 4294967295u,
                         ZelClientMediaSession* session = nullptr)
    {
        ZelClientMediaSession* target = session != nullptr ? session : &s;
        sources.push_back(MakeSource(type, id, ssrc, 0, false));
        const ZelSource* source = &sources.back();
        uint32_t status = 99;
        ZelClientSender* sender = ZelClientMediaSessionRegisterLocalSource(target, source, 0, &status);
        EXPECT_EQ(status, 0u);
        if (sender == nullptr)
            return nullptr;
        uint32_t number = 0;
        ZelSharedPtr format = type == 0 ? FormatNamed(1, "L16", &number) : FormatNamed(2, "VP8", &number);
        EXPECT_TRUE(ZelClientMediaSessionSelectCodec(target, source, &format, number));
        ZelSharedPtrDestruct(&format);
        if (maxEncode != 4294967295u)
            ZelClientMediaSessionSetMaxEncodeBitRateSource(target, source, maxEncode);
        ZelClientMediaSessionEnableEncoder(target, source, nullptr);
        sender->encoderActive = 1;
        return sender;
    }
    uint32_t ShaperRate(uint32_t delayClass)
    {
        return ZelBandwidthManagerGetAvailableBandwidth(&s.bandwidthManager, delayClass);
    }
    ZelBandwidthReallocationSnapshot Newest()
    {
        ZelMutexHold hold(&s.lock);
        return s.snapshots[(s.snapshotIndex + ZEL_BANDWIDTH_SNAPSHOT_COUNT - 1) % ZEL_BANDWIDTH_SNAPSHOT_COUNT];
    }
};

TEST_F(BitRateTest, ATargetIsSplitByMaximumsWithPauseAndResume)
{
    /* Sources are kept in a vector: reserve so that the senders' sources stay where they are. */
    sources.reserve(4);
    ZelClientSender* a = Add(2, "a", 10, 1000000);
    ZelClientSender* b = Add(2, "b", 20, 500000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    struct Step
    {
        const char* what;
        uint32_t minimum, target;
        uint32_t allocA, allocB;
        bool pausedA, pausedB;
        int pauses, resumes; /* since the start */
    } steps[] = {
        /* 66 % and 33 %; the 9,000 lost to the division stays unallocated */
        {"split", 50000, 900000, 594000, 297000, false, false, 0, 0},
        /* below the minima nothing is borrowed; a's share goes to the reserve, which fills b up */
        {"short", 400000, 600000, 0, 500000, true, false, 1, 0},
        {"resumed", 50000, 900000, 594000, 297000, false, false, 1, 1},
        /* 299,970 is within 99 of the minimum: raised, not paused */
        {"rounding", 300000, 454500, 300000, 0, false, true, 2, 1},
        {"zero", 50000, 0, 0, 0, true, true, 3, 1},
        /* products of 4,000,000,000 leave 32 bits */
        {"large", 50000, 4000000000u, 2640000000u, 1320000000u, false, false, 3, 3},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (std::string(step.what) == "large")
        {
            ZelClientMediaSessionSetMaxEncodeBitRateSource(&s, &sources[0], 4000000000u);
            ZelClientMediaSessionSetMaxEncodeBitRateSource(&s, &sources[1], 2000000000u);
        }
        config.minBitRate = step.minimum;
        config.maxBitRate = 4000000000u;
        /* Without a current allocation the utilisation is 100 %: the split follows the maximums. */
        a->currentAllocation = 0;
        b->currentAllocation = 0;
        ZelClientMediaSessionSetTargetEncodeBitRate(&s, 1, step.target);
        EXPECT_EQ(s.targetBitRates[1], step.target);
        EXPECT_EQ(a->currentAllocation.load(), step.allocA);
        EXPECT_EQ(b->currentAllocation.load(), step.allocB);
        EXPECT_EQ(a->paused.load() != 0, step.pausedA);
        EXPECT_EQ(b->paused.load() != 0, step.pausedB);
        EXPECT_EQ(g_pauses.load(), step.pauses);
        EXPECT_EQ(g_resumes.load(), step.resumes);
    }
    /* The encoder's target is the allocation within its range. */
    config.maxBitRate = 1000000;
    ZelClientMediaSessionSetTargetEncodeBitRate(&s, 1, 4000000000u);
    EXPECT_EQ(config.targetBitRate.load(), 1000000u);
}

/* A plug-in's range query may run while another source is unregistered. */
std::function<void(ZelMediaEncoder*)> g_onRange;
const ZelMediaEncoderOps* RangeHookOps()
{
    static ZelMediaEncoderOps ops = []
    {
        ZelMediaEncoderOps o = *CountingVideoOps();
        o.GetBitRateRange = [](ZelMediaEncoder* e, uint32_t* minimum, uint32_t* maximum)
        {
            testcodec::GetBitRateRange_(e, minimum, maximum);
            if (g_onRange)
                std::exchange(g_onRange, nullptr)(e);
        };
        o.Construct = [](void*, const ZelSharedPtr* media, void* owner, void* context, ZelAllocator* allocator)
        { return testcodec::EncoderConstruct_(&ops, media, owner, context, allocator); };
        return o;
    }();
    return &ops;
}

TEST_F(BitRateTest, ASourceUnregisteredDuringTheSplitEndsIt)
{
    ZelCodecTableSetEncoder(&table, "VP8", RangeHookOps(), &config);
    sources.reserve(2);
    ZelClientSender* a = Add(2, "a", 10, 1000000);
    ZelClientSender* b = Add(2, "b", 20, 500000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ZelClientMediaSessionSetTargetEncodeBitRate(&s, 1, 900000);
    ASSERT_EQ(a->currentAllocation.load(), 594000u);
    ASSERT_EQ(b->currentAllocation.load(), 297000u);

    ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_BitRate), {ZEL_LOGLEVEL_ERROR});
    /* The first range read is one sender's; the other's source goes before its own turn. */
    ZelClientSender* kept = nullptr;
    g_onRange = [&](ZelMediaEncoder* e)
    {
        kept = e == a->encoder ? a : b;
        ZelClientMediaSessionUnregisterLocalSource(&s, kept == a ? &sources[1] : &sources[0]);
        /* Whatever the unregistration reallocated, the split under way must not overwrite it. */
        kept->currentAllocation = 12345;
    };
    ZelClientMediaSessionSetTargetEncodeBitRate(&s, 1, 600000);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->currentAllocation.load(), 12345u) << "nothing is allocated after the mismatch";
    std::vector<std::string> messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Source pointer mismatch (0x", 0), 0u) << messages[0];
    /* The next call splits what remains. */
    ZelClientMediaSessionSetTargetEncodeBitRate(&s, 1, 600000);
    EXPECT_EQ(kept->currentAllocation.load(), kept == a ? 600000u : 500000u);
}

/* An active sender that has lost its encoder counts -1 in the preferred sum, not 2^32 - 1: a sum
   that large would hide every low send measurement while that sender stays. */
TEST_F(BitRateTest, ASenderWithoutAnEncoderCountsMinusOneInThePreferredSum)
{
    ASSERT_NE(Add(2, "cam", 40), nullptr);
    const int64_t alone = ZelClientMediaSessionSumPreferredBitRate(&s, 2);
    EXPECT_GT(alone, 0);
    ZelClientSender* second = Add(2, "cam2", 41);
    ASSERT_NE(second, nullptr);
    ZelClientSenderClearEncoder(second);
    ASSERT_EQ(second->encoderActive, 1);
    EXPECT_EQ(ZelClientMediaSessionSumPreferredBitRate(&s, 2), alone - 1);
}

TEST_F(BitRateTest, AudioBelowItsMinimumKeepsRunning)
{
    ZelClientSender* audio = Add(0, "mic", 30);
    ASSERT_NE(audio, nullptr);
    ZelClientMediaSessionSetTargetEncodeBitRate(&s, 0, 10000);
    EXPECT_EQ(audio->currentAllocation.load(), 0u);
    EXPECT_EQ(audio->paused.load(), 0);
}

TEST_F(BitRateTest, ReallocationSplitsTheClassesAndSetsShapersTargetsAndRtcpShares)
{
    /* Nothing enabled: nothing changes, nothing is stored. */
    g_now = 10000000000;
    uint32_t before = ShaperRate(1);
    ZelClientMediaSessionReallocateBandwidth(&s);
    EXPECT_EQ(ShaperRate(1), before);
    EXPECT_EQ(s.snapshotIndex, 0u);

    sources.reserve(2);
    config.minBitRate = 300000;
    ZelClientSender* camera = Add(2, "camera", 10, 1000000);
    ZelClientSender* content = Add(3, "content", 20);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(content, nullptr);
    ZelClientMediaSessionSetMaxSendBandwidth(&s, 1000000);
    EXPECT_EQ(s.maxSendBandwidth, 1000000u);
    /* The remembered non-interactive delay makes the prospect non-zero: factor 100, a 60/40 split. */
    s.reallocationMemory = 1000;
    g_now += 1000000000;
    uint32_t stored = s.snapshotIndex;
    ZelClientMediaSessionReallocateBandwidth(&s);
    EXPECT_EQ(s.snapshotIndex, (stored + 1) % ZEL_BANDWIDTH_SNAPSHOT_COUNT);
    EXPECT_EQ(s.reallocationMemory, 500u);
    EXPECT_EQ(ShaperRate(1), 600000u);
    EXPECT_EQ(ShaperRate(2), 400000u);
    EXPECT_EQ(camera->currentAllocation.load(), 600000u);
    /* Capped at its preferred 64,000, then raised to the class minimum. */
    EXPECT_EQ(content->currentAllocation.load(), 300000u);
    ZelBandwidthReallocationSnapshot n = Newest();
    EXPECT_EQ(n.alloc[1], 600u);
    EXPECT_EQ(n.alloc[2], 400u);
    EXPECT_EQ(n.tar[1], 600u);
    EXPECT_EQ(n.tar[2], 300u);
    EXPECT_EQ(n.max[1], 1000u);
    EXPECT_EQ(n.sources[1], 1u);
    EXPECT_EQ(n.sources[2], 1u);
    EXPECT_EQ(n.prosp, 500u);
    EXPECT_EQ(n.totalAlloc, 1000u);
    EXPECT_EQ(n.maxBw, 1000u);
    EXPECT_EQ(n.availBw, 4294967u); /* not valid: the total is the lesser of the other two */
    /* Without traffic every connection's RTCP share is the floor. */
    for (ZelClientMediaConnectionEntry* e = s.connections.begin; e != s.connections.end; ++e)
    {
        ZelRtcpSession* rtcp = &e->connection.impl->session.rtcp;
        ZelMutexHold hold(rtcp->lock);
        EXPECT_EQ(rtcp->bandwidth, 10000u);
    }
}

/* The oldest packet of the non-interactive media queue is the delay its target follows: one held
   for three seconds leaves that class no target at all. */
TEST_F(BitRateTest, AnOldPacketInTheNonInteractiveMediaQueueTakesThatClassesTarget)
{
    g_now = 50000000000;
    sources.reserve(2);
    config.minBitRate = 300000;
    ASSERT_NE(Add(2, "camera", 10, 1000000), nullptr);
    ASSERT_NE(Add(3, "content", 20), nullptr);
    ZelClientMediaSessionSetMaxSendBandwidth(&s, 1000000);
    ZelRateShaper* shaper = ZelBandwidthManagerGetShaper(&s.bandwidthManager, 2);
    ASSERT_NE(shaper, nullptr);
    /* Nothing leaves the queue before the reallocation reads it. */
    ZelRateShaperSetAvailableBandwidth(shaper, 0);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    header.ssrc = 20;
    header.sequenceNumber = 1;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 100, ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&payload, 100);
    ZelShapedRtpPacket* packet = ZelMediaConnectionQueuedPacketConstruct(
        nullptr, &header, nullptr, &payload, nullptr, nullptr, 20, 0, 1, ZEL_FALSE, ZEL_FALSE, nullptr, 1,
        ZelAllocatorGetDefault());
    ASSERT_NE(packet, nullptr);
    ASSERT_TRUE(ZelRateShaperFeed(shaper, packet, 112, 0, 1, ZEL_RATE_SHAPER_QUEUE_NORMAL, 0, 20));
    {
        /* Fed three seconds ago, as far as the queue can tell. */
        ZelRateShaperQueue* queue = &shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL];
        ZelMutexHold hold(&queue->lock);
        ASSERT_NE(queue->head, nullptr);
        queue->head->feedTime -= 3000000000LL;
        queue->headTime = queue->head->feedTime;
    }
    g_now += 1000000000;
    ZelClientMediaSessionReallocateBandwidth(&s);
    ZelBandwidthReallocationSnapshot n = Newest();
    EXPECT_GE(n.nonintDelay, 2900u);
    EXPECT_EQ(n.tar[2], 0u);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
}

TEST_F(BitRateTest, TheInteractiveFrameRateSetsTheShapersDelayTarget)
{
    config.minBitRate = 300000;
    ZelClientSender* camera = Add(2, "camera", 10, 1000000);
    ASSERT_NE(camera, nullptr);
    ZelClientMediaSessionSetMaxSendBandwidth(&s, 1000000);
    ZelRateShaper* shaper = ZelBandwidthManagerGetShaper(&s.bandwidthManager, 1);
    ASSERT_NE(shaper, nullptr);
    struct Step
    {
        uint32_t fps, delayTarget;
    } steps[] = {
        {0, 0},   /* no rate: nothing is passed on */
        {1, 0},   /* below 2 fps: none either */
        {30, 99}, /* 3 x 33 */
        {4, 250}, /* 3 x 250 is capped */
        {60, 48},
    };
    uint32_t frameId = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.fps);
        ZelFrameRateTrackerFree(&camera->sentFrames);
        ASSERT_TRUE(ZelFrameRateTrackerAllocate(&camera->sentFrames));
        /* Stamped ahead of the clock so that no frame leaves the one-second window while the test runs. */
        ZelTime ahead = ZelTimeGetCurrentMonotonicTime() + 5000000000LL;
        for (uint32_t i = 0; i < step.fps; ++i)
            ASSERT_TRUE(ZelFrameRateTrackerUpdateWithTime(&camera->sentFrames, ++frameId,
                                                          ahead + (ZelTime)i * 1000000000LL / step.fps));
        ZelClientMediaSessionReallocateBandwidth(&s);
        if (step.delayTarget != 0)
            EXPECT_EQ(ZelRateShaperGetDelayTarget(shaper), step.delayTarget);
        else
            EXPECT_EQ(ZelRateShaperGetDelayTarget(shaper), 0u); /* still none: the first steps come first */
    }
}

/* The description's bandwidth and the application's limit arrive on other threads while the timer
   thread reallocates: the reallocation sees either value whole, and the lesser limit wins. */
TEST_F(BitRateTest, LimitsSetWhileAnotherThreadReallocates)
{
    config.minBitRate = 100000;
    ZelClientSender* camera = Add(2, "camera", 10, 1000000);
    ASSERT_NE(camera, nullptr);
    ZelClientMediaSessionSetMaxSendBandwidth(&s, 1000000);
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        while (!stop.load())
            ZelClientMediaSessionReallocateBandwidth(&s);
    });
    for (uint32_t i = 0; i < 200; ++i)
    {
        ZelClientMediaSessionSetRemoteBandwidth(&s, i % 2 ? 300000 : 600000);
        ZelClientMediaSessionSetMaxSendBandwidth(&s, i % 2 ? 900000 : 1000000);
    }
    stop = true;
    timer.join();
    ZelClientMediaSessionSetRemoteBandwidth(&s, 250000);
    EXPECT_EQ(ZelClientMediaSessionGetRemoteBandwidth(&s), 250000u);
    ZelClientMediaSessionReallocateBandwidth(&s);
    EXPECT_LE(camera->currentAllocation.load(), 250000u);
    EXPECT_GT(camera->currentAllocation.load(), 0u);
}

TEST_F(BitRateTest, OneSnapshotAPeriodAcrossSessions)
{
    ASSERT_NE(Add(0, "mic", 30), nullptr);
    SessionOwner otherOwner;
    ZelClientMediaSession other;
    ASSERT_TRUE(Build(&other, &otherOwner, false, &table));
    ConnectionList local;
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&other, &local.v));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&other));
    ASSERT_TRUE(otherOwner.Wait([&] { return otherOwner.mediaStarted == 1; }));
    sources.reserve(2);
    ASSERT_NE(Add(0, "other mic", 40, 4294967295u, &other), nullptr);

    struct Step
    {
        ZelTime at;
        ZelClientMediaSession* session;
        uint32_t ownStored, otherStored; /* snapshots stored so far */
    } steps[] = {
        {20000000000, &s, 1, 0},
        {20200000000, &other, 1, 0}, /* 200 ms after the other session's */
        {20600000000, &other, 1, 1},
        {20500000000, &s, 1, 1},     /* the clock went back */
        {21100000000, &s, 2, 1},
    };
    ZelClientMediaSessionSetSnapshotClock_(FakeNow);
    uint32_t ownBase = s.snapshotIndex, otherBase = other.snapshotIndex;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.at);
        g_now = step.at;
        ZelClientMediaSessionReallocateBandwidth(step.session);
        EXPECT_EQ(s.snapshotIndex, ownBase + step.ownStored);
        EXPECT_EQ(other.snapshotIndex, otherBase + step.otherStored);
    }
    ZelClientMediaSessionUnregisterLocalSource(&other, &sources.back());
    ZelSourceDestruct(&sources.back());
    sources.pop_back();
    Finish(&other);
}

TEST_F(BitRateTest, PausingLogsTheRingFromTheSlotAfterTheIndex)
{
    ZelClientSender* camera = Add(2, "camera", 10);
    ASSERT_NE(camera, nullptr);
    {
        ZelMutexHold hold(&s.lock);
        for (uint32_t i = 0; i < ZEL_BANDWIDTH_SNAPSHOT_COUNT; ++i)
            s.snapshots[i].quality = i;
        s.snapshotIndex = 3;
    }
    config.minBitRate = 500000;
    ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_BitRateDebug), {ZEL_LOGLEVEL_WARNING});
    ZelClientMediaSessionSetTargetEncodeBitRate(&s, 1, 100000);
    EXPECT_TRUE(camera->paused.load());
    std::vector<std::string> messages = log.Messages();
    std::vector<uint32_t> order;
    for (const std::string& m : messages)
    {
        size_t at = m.find("quality ");
        if (at != std::string::npos)
            order.push_back((uint32_t)std::stoul(m.substr(at + 8)));
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 0, 1, 2, 3}));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0],
              "Pausing encoder for source: camera because there aren't enough bits. need: 500000, avail: 0, total bitrate: 100000");
}

TEST(BitRateText, SnapshotTextAndResponseCurve)
{
    uint32_t values[28];
    for (uint32_t i = 0; i < 28; ++i)
        values[i] = i + 1;
    ZelBandwidthReallocationSnapshot snapshot;
    ZelBandwidthReallocationSnapshotConstruct(&snapshot, values);
    ZelString text;
    ZelStringConstructCStr(&text, "", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelClientMediaSessionFormatSnapshot_(&snapshot, &text));
    EXPECT_STREQ(ZelStringCStr(&text),
                 "\nAudio       : tx-br     1, alloc     4, enc-br     7 (tar    10, max    13), sources 16"
                 "\nIntVideo    : tx-br     2, alloc     5, enc-br     8 (tar    11, max    14), sources 17, delay   19"
                 "\nNonintVideo : tx-br     3, alloc     6, enc-br     9 (tar    12, max    15), sources 18, delay   20 (prosp   21), quality 22"
                 "\nTotal       : tx-br    23, alloc    24, enc-br    25, maxBw    26, remoteBw    27, availBw     28");
    ZelStringDestruct(&text);

    struct Point
    {
        uint32_t delay, percent;
    } points[] = {{0, 5},    {19, 5},    {20, 10},   {50, 20},   {100, 22},  {300, 30},
                  {550, 55}, {750, 67},  {1000, 100}, {5000, 100}, {4294967295u, 100}};
    for (const Point& p : points)
        EXPECT_EQ(ZelBandwidthReallocationCurve_(p.delay), p.percent) << p.delay;
}

TEST_F(BitRateTest, AdviceAndAnUnknownAvailableBandwidth)
{
    ZelString advice;
    ZelStringConstructCStr(&advice, "", ZelAllocatorGetDefault());
    ZelClientMediaSessionSetMaxSendBandwidth(&s, 1000000);
    ZelClientMediaSessionGetBandwidthAdvice(&s, &advice);
    EXPECT_STREQ(ZelStringCStr(&advice), " Good uplink channel: Increase your Tx Bandwidth to 1100.");
    EXPECT_TRUE(ZelClientMediaSessionSetAvailableBandwidthIfUnknown(&s, 500000));
    EXPECT_FALSE(ZelClientMediaSessionSetAvailableBandwidthIfUnknown(&s, 700000));
    ZelClientMediaSessionGetBandwidthAdvice(&s, &advice);
    EXPECT_STREQ(ZelStringCStr(&advice), " Your available bandwidth is 500.");
    ZelStringDestruct(&advice);
    ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_BitRate), {ZEL_LOGLEVEL_WARNING});
    ZelClientMediaSessionSetAbaThreshold(&s, 7);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Invalid ABA algorithm DDT level 7"});
}

/* Both estimator instances take the level as given; only the delay tracker is held to 0, 1 or 2. */
TEST_F(BitRateTest, AbaThresholdLevelsReachTheEstimatorsAndTheDelayTracker)
{
    const ZelTime ms = 1000000;
    struct Case
    {
        uint32_t level;
        ZelTime algorithms, tracker; /* congestion thresholds */
    } cases[] = {{0, 20 * ms, 20 * ms}, {1, 50 * ms, 50 * ms}, {2, 80 * ms, 80 * ms}, {7, 50 * ms, 20 * ms}};
    for (const Case& c : cases)
    {
        ZelClientMediaSessionSetAbaThreshold(&s, c.level);
        EXPECT_EQ(s.aba.receiverAlgorithm.congestionThreshold, c.algorithms) << c.level;
        EXPECT_EQ(s.aba.senderAlgorithm.congestionThreshold, c.algorithms) << c.level;
        EXPECT_EQ(s.aba.delayTracker.congestionThreshold, c.tracker) << c.level;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
