/*
 * Checks the parts that the video plug-ins share, by calling the encoder base and decoder base
 * functions directly and reading their fields afterwards. The encoder tests in the fixture run on
 * a scripted clock and put small pictures into the base's frame queue, so frame ages and intra
 * intervals are exact numbers and not the result of real waiting. The decoder tests build a VP8
 * decoder, take its lock, set the state that a stream would have left and pass in hand-made cache
 * entries. They judge a refusal by the return value, by what is left of the entry, by the logged
 * line and by the repairs that reached the sink. The plug-in module or codec must be initialized
 * before any plug-in is constructed, and plug-ins must be gone before the medium they were built
 * on is destructed.
 */
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include "Zel/Client/ZelResourceManagerReze.h"
#include "Zel/Client/tests/ZelResourceManagerFixture.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "model/source/ZelSource.h"
#include "model/tests/ZelModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

// Gives each test an encoder base without a codec: the ops table is all zero, so the tests drive
// the base's functions themselves and play the codec's part by writing fields such as
// pendingFrameType. The allocator is a member, so it outlives TearDown and sees what the base's
// destruct has returned.
struct VideoEncoderBase : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium;
    ZelMediaEncoderOps ops = {};
    ZelVideoEncoderPlugIn base;
    void SetUp() override
    {
        ASSERT_TRUE(ZelVideoPlugInModuleInitialize());
        // Set before the construct, so that times the base takes from the plug-in clock come from
        // the script. TearDown puts nullptr back, or the scripted clock would stay in force for
        // the tests that follow.
        ZelVideoPlugInSetClock(ScriptedNow);
        // A clock rate of 0 stands for a medium that names none; DefaultsFromTheMedium relies on
        // it.
        medium = VideoMedium(allocator.get(), 0);
        ASSERT_NE(nullptr, ZelVideoEncoderPlugInConstruct(&base, nullptr, &medium, nullptr, &ops, nullptr, 16,
                                                          allocator.get()));
    }
    void TearDown() override
    {
        // The base goes first, while its medium, the clock and the module are still there; the
        // rest is undone in the reverse order of SetUp.
        ZelVideoEncoderPlugInDestruct(&base);
        ZelSharedPtrDestruct(&medium);
        ZelVideoPlugInSetClock(nullptr);
        ZelVideoPlugInModuleUninitialize();
    }
    // Queues a 32x32 picture, with n choosing both its content and its timestamp. The local frame
    // is destructed whether or not the queue accepted it, so a refused frame leaks nothing. The
    // result says that the base dealt with the frame, not that it is now queued: a drained share
    // returns true with an empty queue.
    bool Send(uint32_t n)
    {
        ZelVideoFrame frame = I420(TestPicture(32, 32, n), 32, 32, n, allocator.get());
        const bool ok = ZelVideoEncoderPlugInSendFrameWithQueue_(&base, &frame, ZEL_TRUE);
        ZelVideoFrameDestruct(&frame);
        return ok;
    }
};

TEST_F(VideoEncoderBase, DefaultsFromTheMedium)
{
    EXPECT_EQ(90000u, base.clockRate) << "a medium without a clock rate";
    EXPECT_EQ(1200u, base.maxPacketSize);
    // 3 is the value pendingFrameType has while an intra frame is due and 0 the value once it has
    // been coded; the intra request test moves between the two.
    EXPECT_EQ(3, base.pendingFrameType);
    EXPECT_FALSE(ZelVideoEncoderPlugInAcceptsRetransmission(&base.head, 1)) << "an intra frame is pending";
}

TEST_F(VideoEncoderBase, TheBaseHoldsThePacketizersSliceJobsAndFreesWhatIsLeftInThem)
{
    // The count is the 16 passed to the construct in SetUp, and it bounds the deferred array
    // walked below.
    EXPECT_EQ(16u, base.sliceJobCount);
    EXPECT_EQ(0u, ZelVectorSize(&base.aggregation));
    EXPECT_EQ(0, base.frameType);
    for (uint32_t j = 0; j < base.sliceJobCount; ++j)
        EXPECT_EQ(nullptr, base.deferred[j]) << j;
    /* A unit held back when the plug-in goes: the base's destruct must return it and its vector. */
    ZelAllocator* a = allocator.get();
    // Everything placed in the base here comes from the allocator the base was constructed with,
    // because the base's destruct has to give it back.
    ZelDataBuffer* unit = static_cast<ZelDataBuffer*>(ZelAllocatorAllocate(a, sizeof(ZelDataBuffer)));
    ASSERT_NE(nullptr, unit);
    ASSERT_NE(nullptr, ZelDataBufferConstruct(unit, 64, a));
    base.deferred[3] =
        static_cast<ZelVideoEncoderDeferredNal*>(ZelAllocatorAllocate(a, sizeof(ZelVideoEncoderDeferredNal)));
    ASSERT_NE(nullptr, base.deferred[3]);
    // From here the unit belongs to the base, so the test doesn't destruct it. Slot 3 has empty
    // slots on both sides, which a destruct that stopped at the first empty slot would fail to
    // reach. deferredCount must agree with the entries written, here one.
    base.deferred[3][0] = {unit, 0, 1};
    base.deferredCount[3] = 1;
    ZelDataBuffer grouped;
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&grouped, 32, a));
    ASSERT_TRUE(ZelVectorPushBack(&base.aggregation, &grouped));
    // Only the local buffer ends here; the element in the aggregation vector is left for the
    // base's destruct.
    ZelDataBufferDestruct(&grouped);
    /* The allocator's own check at the end of the test finds anything the destruct left. */
}

TEST_F(VideoEncoderBase, TheThirdFrameIsDroppedAndSharedContentIsDrainedUnderCongestion)
{
    EXPECT_TRUE(Send(0));
    EXPECT_TRUE(Send(1));
    EXPECT_FALSE(Send(2)) << "the queue holds two frames";
    EXPECT_EQ(2u, ZelQueueGetSize(&base.frameQueue));

    // The queue is still full with frames 0 and 1, and the source is still of the interactive
    // type, so frame 3 is refused and nothing is removed.
    ZelVideoEncoderPlugInSetThresholdCrossed(&base.head, ZEL_TRUE);
    EXPECT_FALSE(Send(3)) << "interactive video is not drained";
    base.sourceType = 3;
    // With type 3 the same call empties the queue and drops frame 4 as well, yet reports true: the
    // size goes from 2 to 0, not to 1.
    EXPECT_TRUE(Send(4));
    EXPECT_EQ(0u, ZelQueueGetSize(&base.frameQueue));
    // Reset clears the congestion mark, so frame 5 goes into the queue the drain has emptied
    // although the source is still a share.
    ZelVideoEncoderPlugInReset(&base.head);
    EXPECT_FALSE(base.thresholdCrossed);
    EXPECT_TRUE(Send(5));
}

/* The host is the source the plug-in codes: a shared screen takes the shared-content rules, a camera or a
   host that names no source the camera's. The plug-ins name the source by its SSRC, as the receiver's and
   sender's own lines do, so that their lines can be told apart in a call. */
TEST(VideoPlugInSourceType, TheHostsSourceDecidesAndAShareTakesTheShareRules)
{
    ZelTestAllocator allocator;
    ASSERT_TRUE(ZelVp8PlugInsInitialize());
    ASSERT_TRUE(ZelH264SvcPlugInsInitialize());
    ZelSharedPtr medium = VideoMedium(allocator.get());
    ZelTestString id("source", allocator.get());
    ZelSource camera, share;
    ASSERT_NE(nullptr,
              ZelSourceConstruct(&camera, ZEL_SOURCETYPE_InteractiveVideo, id.get(), allocator.get()));
    ASSERT_NE(nullptr,
              ZelSourceConstruct(&share, ZEL_SOURCETYPE_NoninteractiveVideo, id.get(), allocator.get()));
    ZelSourceSetSsrc(&camera, 0x2468ACE0);
    ZelSourceSetSsrc(&share, 7);
    // One row per kind of host: none, which counts as type 2 with source id 0, a camera with type
    // 2, and a share with type 3. The two ids differ so that a line or field taken from the wrong
    // source shows up.
    const struct
    {
        const ZelSource* host;
        uint32_t type, ssrc;
    } cases[] = {{nullptr, 2, 0}, {&camera, 2, 0x2468ACE0}, {&share, 3, 7}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        // The constructs take the host as a plain void pointer, so the const of the table has to
        // be cast away.
        void* host = const_cast<ZelSource*>(c.host);
        ZelMediaEncoderOps ops = {};
        ZelVideoEncoderPlugIn base;
        ASSERT_NE(nullptr, ZelVideoEncoderPlugInConstruct(&base, host, &medium, nullptr, &ops, nullptr, 16,
                                                          allocator.get()));
        EXPECT_EQ(c.type, base.sourceType);
        EXPECT_EQ(c.ssrc, base.sourceId);
        /* Under congestion a share drops what is queued and the new frame; a camera keeps its queue. */
        for (uint32_t n = 0; n < 2; ++n)
        {
            ZelVideoFrame frame = I420(TestPicture(32, 32, n), 32, 32, n, allocator.get());
            EXPECT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(&base, &frame, ZEL_TRUE));
            ZelVideoFrameDestruct(&frame);
        }
        ZelVideoEncoderPlugInSetThresholdCrossed(&base.head, ZEL_TRUE);
        ZelVideoFrame frame = I420(TestPicture(32, 32, 2), 32, 32, 2, allocator.get());
        // For the share this third frame returns true and leaves 0 queued; for the other two hosts
        // it returns false and leaves the 2 frames from the loop.
        EXPECT_EQ(c.type == 3, (bool)ZelVideoEncoderPlugInSendFrameWithQueue_(&base, &frame, ZEL_TRUE));
        ZelVideoFrameDestruct(&frame);
        EXPECT_EQ(c.type == 3 ? 0u : 2u, ZelQueueGetSize(&base.frameQueue));
        ZelVideoEncoderPlugInDestruct(&base);

        const ZelMediaDecoderOps* decoderOps = ZelVp8DecoderPlugInGetOps();
        ZelMediaDecoder* decoder = decoderOps->Construct(host, &medium, nullptr, nullptr, allocator.get());
        ASSERT_NE(nullptr, decoder);
        // The cast holds only while ZelVideoDecoderPlugIn lies at the very start of the object
        // that Construct returns.
        EXPECT_EQ(c.type, reinterpret_cast<ZelVideoDecoderPlugIn*>(decoder)->sourceType);
        ZelMediaDecoderRelease(decoder);

        /* the H.264 decoder's line for a packet it discards */
        {
            // Declared before the decoder, so the capture is in place for all the decoder does and
            // is removed after it.
            ZelLogCapture log(ZelH264SvcDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
            Decoder h264(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), nullptr, host);
            ASSERT_NE(nullptr, h264.object);
            RtpPacket unknown;
            // A single zero byte is enough of a payload to reach the decoder's check of the packet
            // type, which refuses it.
            unknown.payload = std::string(1, '\0');
            h264.Decode(unknown);
            // The messages are read only after this, because the decoder may not have handled the
            // packet when Decode returns.
            ASSERT_TRUE(h264.Idle());
            // The id is printed in decimal: 0x2468ACE0 is looked for as "from source 610839776:".
            // The colon keeps id 7 from matching a longer number that begins with 7.
            const std::string named = "from source " + std::to_string(c.ssrc) + ":";
            const std::vector<std::string> lines = log.Messages();
            EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                                       [&](const std::string& line)
                                       {
                                           return line.find("unsupported SVC packet type") !=
                                                      std::string::npos &&
                                                  line.find(named) != std::string::npos;
                                       }))
                << testing::PrintToString(lines);
        }
    }
    // The sources go only after the loop, since the plug-ins built in it were given them as hosts.
    ZelSourceDestruct(&share);
    ZelSourceDestruct(&camera);
    ZelSharedPtrDestruct(&medium);
    ZelH264SvcPlugInsUninitialize();
    ZelVp8PlugInsUninitialize();
}

// Follows the smoothed age through a rise past the limit and back. The expected values fit (9 *
// old + new) / 10 with the fraction cut off: 30 gives 3, then 50 gives (27 + 50) / 10 = 7, then
// 11, then 14. Skipping needs both a smoothed age above 40 and a frame waiting in the queue.
TEST_F(VideoEncoderBase, SmoothedAgeDecidesSkipping)
{
    ZelVideoEncoderQueueItem item = {};
    struct Step
    {
        uint32_t ageMs, smoothed;
        bool skipped;
    };
    const Step steps[] = {{30, 3, false}, {50, 7, false}, {50, 11, false}, {50, 14, false}};
    for (const Step& s : steps)
    {
        // The item's time is 0, so the last argument alone sets the age; times are in nanoseconds,
        // hence the factor of a million per millisecond.
        EXPECT_EQ(s.skipped, (bool)ZelVideoEncoderPlugHasFrameAged_(&base, &item, 0, (ZelTime)s.ageMs * 1000000));
        EXPECT_EQ(s.smoothed, base.smoothedAge);
    }
    /* Late frames with one queued behind them. */
    ASSERT_TRUE(Send(0));
    // Ages of 100 ms start from the 14 left by the table, and the count begins at 0, so the fourth
    // late frame is the first one skipped. The limit of 20 rounds keeps the loop finite if no skip
    // ever comes.
    int firstSkip = -1;
    for (int i = 0; i < 20 && firstSkip < 0; ++i)
        if (ZelVideoEncoderPlugHasFrameAged_(&base, &item, 0, 100000000))
            firstSkip = i;
    EXPECT_GT(base.smoothedAge, 40u);
    EXPECT_EQ(3, firstSkip) << "14 -> 22 -> 29 -> 36 -> 42";
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(ZelVideoEncoderPlugHasFrameAged_(&base, &item, 0, 100000000));
    /* With none queued behind it the encoder has caught up: a frame on time is encoded, however
       high the smoothed age still is, and the age keeps falling. */
    ZelVideoEncoderPlugInDrainQueue(&base);
    // By the same formula the ten late frames have taken the age from 42 to 77. The on-time frame
    // then brings it to 69, which is lower but still above 40, so only the empty queue can explain
    // why it is not skipped.
    const uint32_t before = base.smoothedAge;
    EXPECT_FALSE(ZelVideoEncoderPlugHasFrameAged_(&base, &item, 0, 0));
    EXPECT_GT(base.smoothedAge, 40u);
    EXPECT_LT(base.smoothedAge, before);
    // Queuing one frame is the only change: the age falls again, to 62, and the same on-time frame
    // is now skipped.
    ASSERT_TRUE(Send(1));
    EXPECT_TRUE(ZelVideoEncoderPlugHasFrameAged_(&base, &item, 0, 0)) << "a frame waits behind it";
}

TEST_F(VideoEncoderBase, OneRequestedIntraFramePerSecondAndARequestWithinItIsHeld)
{
    ZelVideoEncoderPlugInProcessFir(&base.head);
    EXPECT_EQ(3, base.pendingFrameType) << "absorbed while pending";
    /* The codec encodes the intra frame. */
    ZelVideoEncoderPlugInServeHeldIntraRequest_(&base, Now());
    base.pendingFrameType = 0;
    const ZelTime intra = Now();
    // The tracker is told of the intra frame by hand, as no codec runs here. This entry is what
    // starts the second during which further requests are held.
    ZelRateTrackerUpdateWithTime(&base.intraFrameRate, 1, intra);
    Now() += 300000000;
    ZelVideoEncoderPlugInProcessFir(&base.head);
    EXPECT_EQ(0, base.pendingFrameType);
    // The second request comes 600 ms after the intra frame. Both it and the one at 300 ms are
    // held, and together they lead to one intra frame, not two.
    Now() += 300000000;
    ZelVideoEncoderPlugInProcessFir(&base.head);
    EXPECT_EQ(0, base.pendingFrameType);
    // Accepted now because no intra frame is pending, unlike right after the construct; a held
    // request doesn't count as a pending one.
    EXPECT_TRUE(ZelVideoEncoderPlugInAcceptsRetransmission(&base.head, 1));
    /* The frames within the second stay inter; the first after it serves the held request, once. */
    for (const ZelTime at : {intra + 700000000, intra + 999000000})
    {
        ZelVideoEncoderPlugInServeHeldIntraRequest_(&base, at);
        EXPECT_EQ(0, base.pendingFrameType) << at - intra;
    }
    // 1001 ms after the intra frame, just past the second; at 999 ms above the request was still
    // held.
    ZelVideoEncoderPlugInServeHeldIntraRequest_(&base, intra + 1001000000);
    EXPECT_EQ(3, base.pendingFrameType) << "the held request is served when the second is up";
    base.pendingFrameType = 0;
    ZelRateTrackerUpdateWithTime(&base.intraFrameRate, 1, intra + 1001000000);
    // 1099 ms after the second intra frame, so the interval no longer holds anything back. The
    // type stays 0 because no request is left, which shows that serving it cleared it.
    ZelVideoEncoderPlugInServeHeldIntraRequest_(&base, intra + 2100000000);
    EXPECT_EQ(0, base.pendingFrameType) << "served once";
    // The clock itself has to move here, since ProcessFir takes no time argument. With the second
    // over, the request takes effect at once and is not held.
    Now() = intra + 2100000000;
    ZelVideoEncoderPlugInProcessFir(&base.head);
    EXPECT_EQ(3, base.pendingFrameType);
}

/* What the pace's recommendations reached: the manager they were addressed to and the width. */
static std::vector<std::pair<ZelResourceManager*, uint32_t>> gRecommended_;
static void RezeCallback_(ZelResourceManager* manager, const ZelRezeRecommendation* recommendation)
{
    // The vector is static and outlives a test, so a test that counts its entries must clear it
    // first.
    gRecommended_.emplace_back(manager, recommendation->width);
}

/* The manager's input names its source: REZE's recommendations carry that id, so the manager applies them to
   that source's configuration; screen content is marked as such. */
TEST_F(VideoEncoderBase, RezeRecommendationReachesTheManagersSource)
{
    FakeOwner owner;
    ASSERT_TRUE(owner.constructed);
    int contexts[2];
    ASSERT_TRUE(owner.AddSource("camera", &contexts[0]));
    ASSERT_TRUE(owner.AddSource("screen", &contexts[1]));
    const uint32_t before = owner.m.currentState.videoSources.begin[0].width;
    // If the camera already were 320 wide, a recommendation applied to the wrong source would go
    // unnoticed below.
    ASSERT_NE(before, 320u);
    ZelReze* reze = &base.reze;
    ASSERT_NE(nullptr, ZelRezeConstruct(reze, nullptr, ZelRezeDefaultThreshShift_, nullptr, allocator.get()));
    // The flag must follow the object's real state, as the test constructs and destructs the REZE
    // member itself. It is cleared again at the end, before TearDown destructs the base.
    base.rezeConstructed = ZEL_TRUE;
    // Must come before the input is set, which is when REZE learns that the content is shared.
    base.sourceType = 3;
    ZelString id;
    ZelStringConstructCStr(&id, "screen", allocator.get());
    ZelVideoEncoderPlugInSetRezeInput(&base.head, &id, ZelResourceManagerProcessRezeCallback, &owner.m, nullptr,
                                      nullptr);
    // The id is destructed before any recommendation is made, so REZE can't depend on the caller's
    // string staying alive.
    ZelStringDestruct(&id);
    EXPECT_TRUE(reze->sharedContent);
    /* REZE recommends as it does after an encoded frame: its own record, through its callback */
    reze->recommendation.resolutionChange = 1;
    reze->recommendation.width = 320;
    reze->recommendation.height = 180;
    ASSERT_NE(nullptr, reze->callback);
    reze->callback(reze->callbackData, &reze->recommendation);
    // The sources stand in the order they were added: 0 is the camera, 1 the screen.
    const ZelVideoSourceConfiguration* c = owner.m.currentState.videoSources.begin;
    EXPECT_EQ(c[0].width, before) << "the camera is not the source recommended for";
    EXPECT_EQ(c[1].width, 320u);
    EXPECT_EQ(c[1].height, 180u);
    ZelRezeDestruct(reze);
    base.rezeConstructed = ZEL_FALSE;
}

TEST_F(VideoEncoderBase, OperatingPointsFromTheInputSet)
{
    ZelReze* reze = &base.reze;
    ASSERT_NE(nullptr, ZelRezeConstruct(reze, nullptr, ZelRezeDefaultThreshShift_, nullptr, allocator.get()));
    base.rezeConstructed = ZEL_TRUE;
    ZelVector<ZelVideoResolutionAndRate> inputs;
    ZelVectorConstructDefault(&inputs, allocator.get());
    // Two sizes and two rates, but only three of the four combinations. The small size comes first
    // in the input, so the table's order, largest size and highest rate first, can't just be the
    // input's order.
    const ZelVideoResolutionAndRate set[] = {{640, 360, 30}, {1280, 720, 30}, {1280, 720, 15}};
    for (const auto& in : set)
        ZelVectorPushBack(&inputs, &in);
    ZelResourceManager* manager = reinterpret_cast<ZelResourceManager*>(&inputs); /* only passed on */
    /* Without the manager's callback the input is only noted: the table stays as it was. */
    reze->pointStats[35] = 7;
    // The 7 in slot 35 is a marker: it survives this call, and the call with a callback below must
    // wipe it along with the rest of the statistics.
    ZelVideoEncoderPlugInConvertInputConfigSettoRezeOperatingPoints(reze, &inputs);
    EXPECT_TRUE(reze->configuredFromInput);
    EXPECT_FALSE(reze->tableReady);
    EXPECT_EQ(7u, reze->pointStats[35]);
    ZelVideoEncoderPlugInSetRezeInput(&base.head, nullptr, RezeCallback_, manager, nullptr, &inputs);
    EXPECT_TRUE(reze->tableReady);
    EXPECT_EQ(std::vector<uint32_t>(ZEL_REZE_POINT_STATS, 0u),
              std::vector<uint32_t>(std::begin(reze->pointStats), std::end(reze->pointStats)));
    ASSERT_EQ(2u, reze->numOperatingPoints);
    ASSERT_EQ(2u, reze->numFrameRatePoints);
    EXPECT_EQ(1280u, reze->operatingPoints[0].width);
    EXPECT_EQ(640u, reze->operatingPoints[1].width);
    EXPECT_EQ(30u, reze->operatingPoints[0].frameRate[0]);
    EXPECT_EQ(15u, reze->operatingPoints[0].frameRate[1]);
    // The first index is the size and the second the rate; configured is 1 only where the input
    // set holds that very pair.
    EXPECT_EQ(1u, reze->operatingPoints[0].configured[1]) << "1280x720 at 15";
    EXPECT_EQ(1u, reze->operatingPoints[1].configured[0]) << "640x360 at 30";
    EXPECT_EQ(0u, reze->operatingPoints[1].configured[1]) << "640x360 at 15 is not in the set";
    EXPECT_TRUE(reze->enabled);
    /* The pace calls back as it does from the encoder thread: its untyped callback reaches the
       manager's typed one with the manager (UBSan's function check fails a call made through the
       untyped pointer to the typed function). */
    gRecommended_.clear();
    ZelRezeRecommendation recommendation = {};
    recommendation.width = 640;
    ASSERT_NE(nullptr, reze->callback);
    reze->callback(reze->callbackData, &recommendation);
    ASSERT_EQ(1u, gRecommended_.size());
    EXPECT_EQ(manager, gRecommended_[0].first);
    EXPECT_EQ(640u, gRecommended_[0].second);
    ZelVectorDestruct(&inputs);
    ZelRezeDestruct(reze);
    base.rezeConstructed = ZEL_FALSE;
}

// Takes the budget of one layer through its whole range. The initial values act as a period of 132
// ms, an upper trigger of 45, a lower trigger of 30 and a highest level of 3.
TEST(VideoEncoderLayerBudget, BudgetsLevelsAndSkips)
{
    ZelVideoEncoderLayerBudget b;
    ZelVideoEncoderLayerBudgetInitialize(&b, 132, 45, 30, 3);
    ZelVideoEncoderLayerBudgetSetLayerRate(&b, 0, 300);
    // 300 kbit/s * 132 ms = 39600 bits, or 4950 bytes; with the period at 200 ms it is 60000 bits,
    // or 7500 bytes. A new period recomputes budgets already set.
    EXPECT_EQ(4950u, b.budget[0]) << "300 kbit/s over 132 ms";
    ZelVideoEncoderLayerBudgetSetPeriod(&b, 200);
    EXPECT_EQ(7500u, b.budget[0]);
    // Gives another layer a budget too. The steps below still measure layer 0 against its own 7500
    // bytes, as 125 % of that is 9375.
    ZelVideoEncoderLayerBudgetSetLayerRate(&b, 6, 100);
    struct Step
    {
        bool skip;
        uint32_t value, bytes, level;
    };
    // The steps build on each other, so their order matters. A rise needs a value of at least 45
    // and more than 9375 bytes: 9376 is enough. The step with skip set leaves the level alone
    // despite its 20000 bytes. A value of 31 changes nothing, and 30 lowers the level by one, from
    // 3 to 2.
    const Step steps[] = {
        {false, 45, 9375, 0},  /* exactly 125 %: no rise */
        {false, 45, 9376, 1},  {true, 45, 20000, 1}, {false, 50, 20000, 2}, {false, 50, 20000, 3},
        {false, 50, 20000, 3}, /* at the maximum */
        {false, 31, 20000, 3}, /* between the triggers */
        {false, 30, 0, 2},
    };
    for (const Step& s : steps)
    {
        ZelVideoEncoderLayerBudgetUpdate(&b, s.skip, 0, s.value, s.bytes);
        EXPECT_EQ(s.level, b.level) << s.value << " " << s.bytes;
    }
    EXPECT_TRUE(ZelVideoEncoderLayerBudgetTakeSkip(&b));
    EXPECT_TRUE(ZelVideoEncoderLayerBudgetTakeSkip(&b));
    EXPECT_FALSE(ZelVideoEncoderLayerBudgetTakeSkip(&b)) << "as many skips as the level";
}

TEST(VideoEncoderTables, ProtectionClassesAndPriorities)
{
    const uint32_t classes[3][4] = {{2, 1, 1, 0}, {2, 1, 0, 0}, {2, 0, 0, 0}};
    for (uint32_t s = 0; s < 3; ++s)
        for (uint32_t t = 0; t < 4; ++t)
            EXPECT_EQ(classes[s][t], ZelVideoEncoderPlugInGetProtectionClass(s, t)) << s << t;
    // Both calls lie just outside the table: a first index of 3 still gives a class, and a second
    // index of 4 gives 0.
    EXPECT_EQ(2u, ZelVideoEncoderPlugInGetProtectionClass(3, 0));
    EXPECT_EQ(0u, ZelVideoEncoderPlugInGetProtectionClass(0, 4));
    EXPECT_EQ(6, ZelVideoEncoderPlugInGetPriority(2, 1, 3));
    // This call and the next differ only in the second argument and give the same priority. In the
    // last two calls the third argument alone moves the result from 1 to 7.
    EXPECT_EQ(5, ZelVideoEncoderPlugInGetPriority(3, 1, 3));
    EXPECT_EQ(5, ZelVideoEncoderPlugInGetPriority(3, 0, 3));
    EXPECT_EQ(1, ZelVideoEncoderPlugInGetPriority(2, 5, 0));
    EXPECT_EQ(7, ZelVideoEncoderPlugInGetPriority(2, 5, 1));
}

TEST(VideoEncoderTables, InputFormatsPutTheConvertibleOnesFirst)
{
    ZelVector<ZelMediaFormat> formats;
    ZelVectorConstructDefault(&formats, ZelAllocatorGetDefault());
    // No encoder is passed, so the list has to be available before one exists.
    ASSERT_TRUE(ZelVideoEncoderPlugInGetInputFormats(nullptr, &formats));
    ASSERT_EQ(26u, ZelVectorSize(&formats));
    ZelMediaFormat mjpg, argb, i420;
    ZelMediaFormatConstructCStr(&mjpg, "MJPG");
    ZelMediaFormatConstructCStr(&argb, "ARGB");
    ZelMediaFormatConstructCStr(&i420, "I420");
    EXPECT_EQ(mjpg.code, formats.begin[0].code);
    // With 26 entries, 24 and 25 are the last two: ARGB and I420 close the list that MJPG opens.
    // Adding a format moves these positions.
    EXPECT_EQ(argb.code, formats.begin[24].code);
    EXPECT_EQ(i420.code, formats.begin[25].code);
    ZelVectorDestruct(&formats);
}

/* ---- decoder base ---- */

struct VideoDecoderBase : ::testing::Test
{
    ZelTestAllocator allocator;
    // The decoder base is tested through the VP8 decoder, so that codec has to be initialized
    // around each test.
    void SetUp() override { ASSERT_TRUE(ZelVp8PlugInsInitialize()); }
    void TearDown() override { ZelVp8PlugInsUninitialize(); }
};

TEST_F(VideoDecoderBase, AClockRateOtherThan90000GivesNoDecoder)
{
    // A rate of 0 is refused just like 48000, whereas the encoder base takes 0 to mean 90000.
    for (uint32_t rate : {48000u, 0u})
    {
        ZelSharedPtr medium = VideoMedium(allocator.get(), rate);
        EXPECT_EQ(nullptr, ZelVp8DecoderPlugInGetOps()->Construct(nullptr, &medium, nullptr, nullptr, allocator.get()));
        ZelSharedPtrDestruct(&medium);
    }
}

TEST_F(VideoDecoderBase, TemporalLayerAndIntraChecks)
{
    ZelSharedPtr medium = VideoMedium(allocator.get());
    {
        // The inner scope ends the decoder before the medium it was built on is destructed.
        Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
        ZelVideoDecoderPlugIn* b = d.Base();
        // Held while the test writes the decoder's fields and calls its checks, so the decoder's
        // own tasks can't change that state in between.
        ZelMutexLock(&b->lock);
        b->neededTemporalLayer = 1;
        struct Case
        {
            uint8_t tid;
            bool passes, kept;
        };
        // With layer 1 needed, a packet of layer 2 is refused and its entry emptied, while layers
        // 0 and 1 pass and keep their payload for decoding.
        const Case cases[] = {{2, false, false}, {0, true, true}, {1, true, true}};
        for (const Case& c : cases)
        {
            ZelVideoDecoderCacheEntry e = {};
            ZelDataBufferConstruct(&e.payload, 8, allocator.get());
            ZelDataBufferWriteBytes(&e.payload, "abcdefgh", 8);
            e.tid = c.tid;
            e.layerInfo = 1;
            e.valid = 1;
            EXPECT_EQ(c.passes, (bool)ZelVideoDecoderCheckTLayer(b, &e)) << (int)c.tid;
            EXPECT_EQ(c.kept, !ZelVideoDecoderEntryIsEmpty(&e)) << (int)c.tid;
            ZelVideoDecoderEmptyEntry(&e);
        }
        b->neededTemporalLayer = 0;
        {
            ZelVideoDecoderCacheEntry e = {};
            ZelDataBufferConstruct(&e.payload, 8, allocator.get());
            ZelDataBufferWriteBytes(&e.payload, "abcdefgh", 8);
            e.tid = 1;
            EXPECT_FALSE(ZelVideoDecoderCheckTLayer(b, &e));
            EXPECT_TRUE(ZelVideoDecoderEntryIsEmpty(&e)) << "discarded";
            e.tid = 0;
            // The refusal above emptied the entry, so its payload must be constructed anew before
            // the entry is used again.
            ZelDataBufferConstruct(&e.payload, 8, allocator.get());
            ZelDataBufferWriteBytes(&e.payload, "abcdefgh", 8);
            // This value refuses even layer 0, but the payload is kept for later use. The entry
            // therefore still owns its buffer, and the test has to empty it.
            b->neededTemporalLayer = ZEL_VIDEO_DECODER_NEED_INTRA;
            EXPECT_FALSE(ZelVideoDecoderCheckTLayer(b, &e));
            EXPECT_FALSE(ZelVideoDecoderEntryIsEmpty(&e)) << "a base-layer packet is preserved";
            ZelVideoDecoderEmptyEntry(&e);
        }
        /* An intra packet that is not the start of its frame. */
        ZelVideoDecoderCacheEntry e = {};
        e.intra = 1;
        e.seInfo = 1;
        e.start = 0;
        e.timestamp = 1234;
        // Only start differs between this call and the next, so it alone decides whether the intra
        // packet is let through.
        EXPECT_FALSE(ZelVideoDecoderCheckIntra(b, &e));
        e.start = 1;
        EXPECT_TRUE(ZelVideoDecoderCheckIntra(b, &e));
        ZelMutexUnlock(&b->lock);
    }
    ZelSharedPtrDestruct(&medium);
}

/* A packet above the level waited for asks for an intra frame only when it says so; one refused while an
   intra frame is needed always asks, and says so only when nothing else would start the stream. */
TEST_F(VideoDecoderBase, ATemporalLayerRefusalSaysWhenItAsksForAnIntraFrame)
{
    ZelSharedPtr medium = VideoMedium(allocator.get());
    struct Case
    {
        uint32_t needed;
        uint8_t tid, seInfo, decoded;
        const char* reason;
        size_t firs;
    };
    // In the first three rows the request goes out each time, but only the second row's line
    // mentions it: there seInfo and decoded are both 0, and setting either to 1 removes the words.
    // In the last two rows the words and the request come and go together.
    const Case cases[] = {
        {ZEL_VIDEO_DECODER_NEED_INTRA, 0, 1, 0, ": tLayer I is needed.  Preserving in buffer.", 1},
        {ZEL_VIDEO_DECODER_NEED_INTRA, 0, 0, 0,
         ": tLayer I is needed.  Preserving in buffer and requesting Intra.", 1},
        {ZEL_VIDEO_DECODER_NEED_INTRA, 0, 0, 1, ": tLayer I is needed.  Preserving in buffer.", 1},
        {1, 2, 1, 1, ": tLayer 1 is needed.  Discarding.", 0},
        {1, 2, 0, 0, ": tLayer 1 is needed.  Discarding and requesting Intra.", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
        ZelVideoDecoderPlugIn* b = d.Base();
        // Created after the decoder, so lines from its construction are not captured and the
        // single line expected below is the refusal's.
        ZelLogCapture log(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        ZelMutexLock(&b->lock);
        b->neededTemporalLayer = c.needed;
        b->somethingDecoded = c.decoded;
        ZelVideoDecoderCacheEntry e = {};
        ZelDataBufferConstruct(&e.payload, 8, allocator.get());
        ZelDataBufferWriteBytes(&e.payload, "abcdefgh", 8);
        e.sequenceNumber = 5;
        e.tid = c.tid;
        e.layerInfo = 1;
        e.seInfo = c.seInfo;
        e.valid = 1;
        EXPECT_FALSE(ZelVideoDecoderCheckTLayer(b, &e));
        ZelVideoDecoderEmptyEntry(&e);
        ZelMutexUnlock(&b->lock);
        const std::vector<std::string> lines = log.Messages();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(0u, lines[0].find("Not decoding L")) << lines[0];
        const std::string reason(c.reason);
        ASSERT_GE(lines[0].size(), reason.size());
        // Only the end of the line is compared, as the part before it describes the packet. The
        // reason begins at its colon, so the variants with and without the request can't match
        // each other.
        EXPECT_EQ(reason, lines[0].substr(lines[0].size() - reason.size())) << lines[0];
        // The sink is shared with the decoder, so its repairs are read under the sink's lock.
        // Requests of other kinds may be there too; only FIRs are counted.
        std::lock_guard<std::mutex> hold(d.sink.lock);
        size_t firs = 0;
        for (const auto& r : d.sink.repairs)
            firs += r.first == ZEL_VIDEO_DECODER_REPAIR_FIR ? 1 : 0;
        EXPECT_EQ(c.firs, firs);
    }
    ZelSharedPtrDestruct(&medium);
}

/* A packet refused while other decode tasks run says first whether it came late for its frame. */
TEST_F(VideoDecoderBase, ACurrentDecodeRefusalNamesALatePacketFirst)
{
    ZelSharedPtr medium = VideoMedium(allocator.get());
    {
        Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
        ZelVideoDecoderPlugIn* b = d.Base();
        ZelLogCapture log(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        ZelMutexLock(&b->lock);
        b->temporalLevels = 0;
        // The packet's timestamp of 1000 is older than both this and the 3000 of the running
        // frame.
        b->tl0Timestamp = 2000;
        b->taskTimestamp = 3000;
        ZelVideoDecoderCacheEntry e = {};
        e.sequenceNumber = 7;
        e.timestamp = 1000;
        e.layerInfo = 1;
        for (uint8_t tid : {0, 1})
        {
            e.tid = tid;
            // Starts as true so that the false expected afterwards must have been written by the
            // check. It is false even for the packet whose line says "late", so callers can't use
            // it in place of that wording.
            ZelBool late = ZEL_TRUE;
            EXPECT_FALSE(ZelVideoDecoderCheckCurrentDecode(b, &e, &late));
            EXPECT_FALSE(late);
        }
        ZelMutexUnlock(&b->lock);
        const std::vector<std::string> lines = log.Messages();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(0u, lines[0].find("Not decoding late L0 packet seq 7 ts 1000 length 0 from source "))
            << lines[0];
        // The count of active tasks is 0 and the packet is refused all the same, so a refusal
        // doesn't depend on a task being at work.
        EXPECT_NE(std::string::npos,
                  lines[0].find(": 0 current decode tasks active (0 total) of frame with ts 3000"));
        EXPECT_EQ(0u, lines[1].find("Not decoding L1 packet seq 7 ts 1000 length 0 from source "))
            << lines[1];
    }
    ZelSharedPtrDestruct(&medium);
}

/* Every spatial layer the scalability information names is described on the frame, also one that is
   not rendered now; only the rendered ones are precise and say whether they were concealed. */
TEST_F(VideoDecoderBase, AShownFrameDescribesEveryBaseLayerOfTheStream)
{
    ZelSharedPtr medium = VideoMedium(allocator.get());
    {
        Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
        ZelVideoDecoderPlugIn* b = d.Base();
        // With no callback the shown frame isn't delivered anywhere, and the test reads the
        // properties from its own frame.
        b->head.deliveryCallback = nullptr;
        const uint32_t widths[3] = {320, 640, 1280}, heights[3] = {180, 360, 720};
        b->tl0Layers = 3;
        for (uint32_t i = 0; i < 3; ++i)
        {
            b->tl0Width[i] = widths[i];
            b->tl0Height[i] = heights[i];
            b->tl0FrameRate[i] = 7.5 * (i + 1);
        }
        b->frameCompleted = 1;
        ZelVideoDecoderShownPicture shown = {};
        // One fewer than the three layers of the stream: layer 2 is known only from the stream's
        // description and gets no size or qp from the shown picture.
        shown.layers = 2;
        for (uint32_t i = 0; i < 2; ++i)
        {
            shown.width[i] = shown.codedWidth[i] = widths[i];
            shown.height[i] = shown.codedHeight[i] = heights[i];
            shown.qp[i] = int32_t(30 + i);
        }
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstructDefault(&frame, allocator.get()));
        ZelMutexLock(&b->lock);
        EXPECT_TRUE(
            ZelVideoDecoderDisplayVideoFrame(b, &frame, 9000, 2, 3, 0, 3, ZEL_FALSE, ZEL_TRUE, 30, &shown));
        ZelMutexUnlock(&b->lock);
        // Layers 0 and 1 carry the qp values 30 and 31 set above. Layer 2 still has its size and
        // its rate of 7.5 * 3 = 22.5, but is not precise, has no concealment state and reports a
        // qp of 0.
        const struct
        {
            bool precise, hasConcealed, concealed;
            uint32_t qp;
        } expected[3] = {{true, true, false, 30}, {true, true, true, 31}, {false, false, false, 0}};
        for (uint32_t i = 0; i < 3; ++i)
        {
            SCOPED_TRACE(i);
            size_t w = 0, h = 0;
            ZelBool precise = ZEL_TRUE;
            double fps = 0;
            // 99 is none of the expected values, so a qp that the call leaves unwritten is
            // noticed.
            uint32_t qp = 99;
            const bool described = ZelVideoFrameGetLayerProperties(&frame, i, &w, &h, &precise, &fps, &qp);
            EXPECT_TRUE(described);
            // A layer without a description is skipped, not asserted on: an ASSERT would return
            // from the test and leave the frame and the medium undestructed.
            if (!described)
                continue;
            EXPECT_EQ(widths[i], w);
            EXPECT_EQ(heights[i], h);
            EXPECT_EQ(expected[i].precise, (bool)precise);
            EXPECT_DOUBLE_EQ(7.5 * (i + 1), fps);
            EXPECT_EQ(expected[i].qp, qp);
            ZelBool concealed = ZEL_FALSE;
            EXPECT_EQ(expected[i].hasConcealed, (bool)ZelVideoFrameGetLayerConcealed(&frame, i, &concealed));
            EXPECT_EQ(expected[i].concealed, (bool)concealed);
        }
        ZelVideoFrameDestruct(&frame);
    }
    ZelSharedPtrDestruct(&medium);
}

} // namespace QUILO_UNITY_ID
} // namespace
