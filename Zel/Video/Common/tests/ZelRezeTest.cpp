#include "Zel/Video/Common/ZelReze.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Video/Common/tests/ZelRezeFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const uint8_t kInitial_[9] = {1, 0, 1, 1, 0, 1, 1, 1, 1};

TEST(ZelReze, ConstructsDisabledWithThreeOperatingPointsInTheirInitialStates)
{
    ZelRezeFixture f;
    EXPECT_FALSE(f.pace->enabled);
    EXPECT_EQ(3u, f.pace->numOperatingPoints);
    EXPECT_EQ(2u, f.pace->numFrameRatePoints);
    EXPECT_EQ(0xFFFFFFFFu, f.pace->targetBitrate);
    EXPECT_EQ(2u, f.pace->currentNumSpatialLayers);
    EXPECT_EQ(1u, f.pace->threshLevel);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t m = 0; m < 2; ++m)
            EXPECT_EQ(0, memcmp(kInitial_, f.Op(i).state[m], 9)) << i << "/" << m;
    EXPECT_EQ(0, f.Op(3).state[0][0]) << "points out of use are left alone";
    EXPECT_EQ(ZelRezeDefaultThreshShift_, f.pace->threshShift);
    EXPECT_FALSE(ZelRezeHasCallback(f.pace));

    /* Enabling starts from the initial states again. */
    f.Op(1).state[1][4] = 1;
    ZelRezeSetEnabled(f.pace, ZEL_TRUE);
    EXPECT_EQ(0, f.Op(1).state[1][4]);
    f.Op(1).state[1][4] = 1;
    ZelRezeSetEnabled(f.pace, ZEL_TRUE);
    EXPECT_EQ(1, f.Op(1).state[1][4]) << "only on the change";
}

TEST(ZelReze, ConstructionFailsCleanlyAtEveryAllocation)
{
    std::unique_ptr<ZelReze> pace(new ZelReze);
    for (int n = 0;; ++n)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(n);
        if (ZelRezeConstruct(pace.get(), ZelRezeTestEstimate, NULL, NULL, allocator.get()) != NULL)
        {
            ZelRezeDestruct(pace.get());
            EXPECT_GT(n, 0);
            break;
        }
        EXPECT_EQ(0u, allocator.LiveCount()) << "after " << n;
        ASSERT_LT(n, 100);
    }
}

TEST(ZelReze, TypeNamesAndDefaultShift)
{
    EXPECT_STREQ("PrMinToAllow1SL", ZelRezeThresholdTypeName(0));
    EXPECT_STREQ("TargetbitrateMinInBpsToAllow3SL", ZelRezeThresholdTypeName(8));
    EXPECT_STREQ("error", ZelRezeThresholdTypeName(9));
    /* Type 1 is the pixel rate over 8, 4 or 16 by level. */
    EXPECT_EQ(1000u / 8, ZelRezeDefaultThreshShift_(1000, 1, 2));
    EXPECT_EQ(1000u / 4, ZelRezeDefaultThreshShift_(1000, 2, 2));
    EXPECT_EQ(1000u / 16, ZelRezeDefaultThreshShift_(1000, 3, 2));
}

uint32_t Estimate50_(uint32_t width, uint32_t, uint32_t, uint32_t)
{
    return width >= 64 ? 50 : 3;
}

TEST(ZelReze, ThresholdsOfAPointWithTheirFloorsAndLayerLimits)
{
    ZelRezeFixture f(Estimate50_);
    ZelLogCapture log(ZelRezeGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    f.SinglePoint(64, 48, 10);
    const uint32_t* t = f.Op(0).threshold[0];
    const uint32_t p = 64 * 48 * 10;
    EXPECT_EQ(p / 2, t[0]);
    EXPECT_EQ(p / 8, t[1]);
    EXPECT_EQ(50000u, t[2]);
    EXPECT_EQ(3000u, t[3]) << "the half-size estimate has no floor";
    EXPECT_EQ(3000u, t[4]);
    EXPECT_EQ(50000u, t[5]);
    EXPECT_EQ(50000u, t[6]);
    EXPECT_EQ(50000u, t[7]);
    EXPECT_EQ(60000u, t[8]);

    std::vector<std::string> lines = log.Messages();
    ASSERT_GE(lines.size(), 9u);
    const char* order[] = {"PrMinToForce3SL",
                           "PrMinToAllow1SL",
                           "TargetBitrateMaxInBpsForResolutionChange",
                           "TargetBitrateMaxInBpsForLowBitrateMode",
                           "TargetbitrateMinInBpsToAllow2SL",
                           "TargetbitrateMinInBpsToAllow3SL",
                           "BwMinToForceAtLeast2SL",
                           "BwMinToForce3SL",
                           "BwMinToAllowLowBitrateMode"};
    size_t first = lines.size() - 9;
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NE(std::string::npos, lines[first + i].find(std::string("histIdx[") + order[i] + "]")) << lines[first + i];
    EXPECT_EQ("ThreshLevel being updated for op[64x48]@10 fps histIdx[PrMinToForce3SL], 0 -> 3840", lines[first]);

    struct Case
    {
        uint32_t width, height, layers;
    } cases[] = {{319, 240, 1}, {320, 240, 2}, {639, 480, 2}, {640, 480, 3}};
    ZelMutexHold locked(&f.pace->lock);
    for (const Case& c : cases)
    {
        f.Op(0).width = c.width;
        f.Op(0).height = c.height;
        ASSERT_TRUE(ZelRezeConfigureOperatingPoint_(f.pace, &f.Op(0), Estimate50_, ZelRezeDefaultThreshShift_, 1, 0));
        EXPECT_EQ(c.layers, f.Op(0).maxSpatialLayers[0]) << c.width << "x" << c.height;
    }
    EXPECT_FALSE(ZelRezeConfigureOperatingPoint_(f.pace, &f.Op(0), Estimate50_, ZelRezeDefaultThreshShift_, 1, 60));
}

TEST(ZelReze, ThreshLevelRecomputesThePixelRateShift)
{
    ZelRezeFixture f;
    f.SinglePoint(640, 480, 30);
    const uint32_t p = 640 * 480 * 30;
    EXPECT_EQ(p >> 3, f.Op(0).threshold[0][1]);
    ZelRezeSetThreshLevel(f.pace, 2);
    EXPECT_EQ(p >> 2, f.Op(0).threshold[0][1]);
    EXPECT_EQ(2u, f.pace->threshLevelApplied);
    ZelRezeSetThreshLevel(f.pace, 3);
    EXPECT_EQ(p >> 4, f.Op(0).threshold[0][1]);
}

TEST(ZelReze, CountsAreClampedToTheTable)
{
    ZelRezeFixture f;
    ZelLogCapture log(ZelRezeGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_DEBUG});
    EXPECT_FALSE(ZelRezeSetMaxNumberOfOperatingPoints(f.pace, 101));
    EXPECT_EQ(100u, f.pace->numOperatingPoints);
    EXPECT_TRUE(ZelRezeSetMaxNumberOfOperatingPoints(f.pace, 100));
    ZelRezeSetMaxNumberOfFrameRatePoints(f.pace, 61);
    EXPECT_EQ(60u, ZelRezeGetMaxNumberOfFrameRatePoints(f.pace));
    ZelRezeSetMaxNumberOfFrameRatePoints(f.pace, 60);
    std::vector<std::string> lines = log.Messages();
    ASSERT_EQ(2u, lines.size()) << "an unchanged count logs nothing";
    EXPECT_EQ("max number of operating points (101) is exceeding the max supported number fo 100; setting the max "
              "number of operating points to = 100",
              lines[0]);
    EXPECT_EQ("maxNumberOfFrameRatePoints being updated from 2 to 60 fps", lines[1]);

    ZelRezeSetSingleOperatingPoint(f.pace, ZEL_TRUE);
    EXPECT_EQ(1u, f.pace->numOperatingPoints);
    ZelRezeSetSingleOperatingPoint(f.pace, ZEL_FALSE);
    EXPECT_EQ(100u, f.pace->numOperatingPoints);
}

/* A bandwidth fed at 1 s, raised above the threshold at `aboveFrom` and evaluated at `at`. */
struct HysteresisCase
{
    int64_t aboveFrom; /* s after the start */
    int64_t at;        /* s after the start */
    uint8_t before;
    uint8_t after;
};

TEST(ZelReze, HysteresisCountsTheTimeAboveAThresholdInTwentySecondWindows)
{
    const HysteresisCase cases[] = {
        {1, 20, 0, 1},  /* 19 s above */
        {5, 20, 0, 0},  /* 15 s: kept */
        {5, 20, 1, 1},
        {10, 20, 1, 0}, /* 10 s: cleared */
        {1, 25, 0, 1},  /* 24 s counted, less the 5 s past the window */
        {6, 25, 0, 0},  /* 19 s less 5 s */
    };
    for (const HysteresisCase& c : cases)
    {
        ZelRezeFixture f;
        f.SinglePoint(640, 480, 30);
        f.Op(0).threshold[0][2] = 100;
        f.Op(0).state[0][2] = c.before;
        const ZelTime start = f.now;
        auto feed = [&](uint32_t from, uint32_t to, int64_t second) {
            return ZelRezeEncoderParamsUpdateWithHisteresis(f.pace, from, to, 0, 1, 1, 2, 2, 0, ZEL_TRUE,
                                                            start + second * kRezeSecond);
        };
        EXPECT_FALSE(feed(0, 50, 0)) << "the first feed starts the clocks";
        EXPECT_EQ(start, f.pace->lastEvalTime[2]);
        EXPECT_FALSE(feed(50, 200, c.aboveFrom));
        bool changed = feed(200, 50, c.at);
        EXPECT_EQ(c.after, f.Op(0).state[0][2]) << c.aboveFrom << ".." << c.at;
        EXPECT_EQ(c.before != c.after, changed) << c.aboveFrom << ".." << c.at;
        EXPECT_EQ(0, f.Op(0).overTime[0][2]);
        EXPECT_EQ(start + c.at * kRezeSecond, f.pace->lastEvalTime[2]);
    }
}

TEST(ZelReze, RepeatsWithinTheWindowAreSilentAndLaterOnesEvaluateEveryPoint)
{
    ZelRezeFixture f;
    ZelRezeSetEnabled(f.pace, ZEL_TRUE);
    ZelRezeSetMaxInputParams(f.pace, 640, 480, 30); /* no callback: the table stays empty */
    EXPECT_EQ(0u, f.Op(1).width);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t m = 0; m < 2; ++m)
        {
            f.Op(i).frameRate[m] = 30 / (m + 1);
            f.Op(i).threshold[m][2] = 1000 * (i + 1);
            f.Op(i).state[m][2] = 0;
        }
    ZelRezeSetServerParams(f.pace, {0, 0}, {0, 0}, 0, 0, 0, 0, 500000, 0);
    EXPECT_EQ(500000u, f.pace->bandwidth);
    const ZelTime fed = f.pace->lastSetTime[2];
    f.Advance(10 * kRezeSecond);
    EXPECT_FALSE(ZelRezeEncoderParamsUpdateBWmin(f.pace, 500000));
    EXPECT_EQ(fed, f.pace->lastSetTime[2]) << "a repeat within 20 s does nothing";
    f.Advance(10 * kRezeSecond + 1);
    EXPECT_TRUE(ZelRezeEncoderParamsUpdateBWmin(f.pace, 500000));
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t m = 0; m < 2; ++m)
            EXPECT_EQ(1, f.Op(i).state[m][2]) << i << "/" << m;
    EXPECT_EQ(f.now.load(), f.pace->lastEvalTime[2]);
    EXPECT_EQ(f.now.load(), f.pace->lastEvalTime[3]);
}

TEST(ZelReze, TheLowBitrateStateWatchesTheBandwidthAgainstTheTarget)
{
    ZelRezeFixture f;
    f.SinglePoint(640, 480, 30);
    ZelRezeSetEnabled(f.pace, ZEL_TRUE);
    ZelRezeSetTargetBitrate(f.pace, 200000);
    /* Types 2 and 3 stay clear, far above 300 kbps; type 4 is only fed when they change nothing. */
    f.Op(0).threshold[0][2] = f.Op(0).threshold[0][3] = 10000000;
    f.Op(0).state[0][2] = f.Op(0).state[0][3] = 0;
    ZelRezeSetServerParams(f.pace, {0, 0}, {0, 0}, 0, 0, 0, 0, 300000, 0);
    EXPECT_EQ(0, f.Op(0).state[0][4]);
    f.Advance(20 * kRezeSecond + 1);
    EXPECT_TRUE(ZelRezeEncoderParamsUpdateBWmin(f.pace, 300000));
    EXPECT_EQ(1, f.Op(0).state[0][4]) << "300 kbps stayed above the 200 kbps target";

    /* A change of type 2 or 3 leaves type 4 unfed. */
    f.Op(0).state[0][4] = 0;
    f.Op(0).state[0][2] = 1;
    f.Advance(20 * kRezeSecond + 1);
    EXPECT_TRUE(ZelRezeEncoderParamsUpdateBWmin(f.pace, 300000));
    EXPECT_EQ(0, f.Op(0).state[0][2]);
    EXPECT_EQ(0, f.Op(0).state[0][4]);
}

TEST(ZelReze, ServerLimitsAreTakenOnceAndBwMaxStandsInForBwMin)
{
    ZelRezeFixture f;
    ZelRezeSetEnabled(f.pace, ZEL_TRUE);
    ZelLogCapture log(ZelRezeGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG});
    ZelRezeSetServerParams(f.pace, {320, 0xFFFFFFFFu}, {1280, 720}, 5, 30, 2000000, 0xFFFFFFFFu, 300000, 0);
    EXPECT_FALSE(f.pace->resMinSet) << "both dimensions must be given";
    EXPECT_TRUE(f.pace->resMaxSet);
    EXPECT_TRUE(f.pace->prMinSet);
    EXPECT_FALSE(f.pace->prMaxSet);
    EXPECT_EQ(2000000u, f.pace->prMin);
    EXPECT_EQ(300000u, f.pace->bwMin);
    EXPECT_TRUE(f.pace->bwMinChanged);
    size_t logged = log.Messages().size();
    EXPECT_NE(std::string::npos, log.Messages()[0].find("PRmin = 2000000 BWmin = 300000\nREZE PARAM:\nRESmin = "
                                                        "320x4294967295  RESmax = 1280x720\nFRmin = 5  FRmax = 30\n"));
    ZelRezeSetServerParams(f.pace, {320, 0xFFFFFFFFu}, {1280, 720}, 5, 30, 2000000, 0xFFFFFFFFu, 300000, 0);
    EXPECT_EQ(logged, log.Messages().size()) << "the same limits again change and log nothing";

    ZelRezeFixture g;
    ZelRezeSetEnabled(g.pace, ZEL_TRUE);
    ZelRezeSetServerParams(g.pace, {0, 0}, {0, 0}, 0, 0, 0, 0, 0, 800000);
    EXPECT_EQ(800000u, g.pace->bwMin);
    EXPECT_EQ(800000u, g.pace->bandwidth);
    EXPECT_TRUE(g.pace->bwMinChanged);
    EXPECT_FALSE(g.pace->bwMinSet);
    EXPECT_TRUE(g.pace->bwMaxSet);

    /* Disabled, the minimum pixel rate is not taken. */
    ZelRezeFixture off;
    ZelRezeSetServerParams(off.pace, {0, 0}, {0, 0}, 0, 0, 7, 0, 0, 0);
    EXPECT_EQ(0u, off.pace->prMin);
    EXPECT_TRUE(off.pace->serverParamsReceived);
}

/* Records what the callback saw. */
struct Seen_
{
    std::vector<ZelRezeRecommendation> recommendations; /* flat copies: the handles are not kept */
    static void Callback(void* data, const ZelRezeRecommendation* rec)
    {
        static_cast<Seen_*>(data)->recommendations.push_back(*rec);
    }
};

TEST(ZelReze, MaximumInputBuildsTheTableAndRecommendsIt)
{
    ZelRezeFixture f;
    Seen_ seen;
    ZelRezeSetCallback(f.pace, Seen_::Callback);
    ZelRezeSetCallbackData(f.pace, &seen);
    ZelRezeSetMaxNumberOfOperatingPoints(f.pace, 5);
    ZelRezeSetMaxNumberOfFrameRatePoints(f.pace, 5);
    ZelRezeSetMaxInputParams(f.pace, 1280, 720, 30);
    ASSERT_EQ(1u, seen.recommendations.size());
    EXPECT_TRUE(seen.recommendations[0].resolutionChange);
    EXPECT_TRUE(seen.recommendations[0].frameRateChange);
    EXPECT_EQ(1280u, seen.recommendations[0].width);
    EXPECT_FALSE(f.pace->recommendation.resolutionChange) << "lowered after the callback";

    const uint32_t sizes[5][2] = {{1280, 720}, {960, 540}, {640, 360}, {480, 270}, {360, 202}};
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(sizes[i][0], f.Op(i).width) << i;
        EXPECT_EQ(sizes[i][1], f.Op(i).height) << i;
        const uint32_t rates[5] = {30, 15, 5, 1, 0};
        for (uint32_t m = 0; m < 5; ++m)
            EXPECT_EQ(rates[m], f.Op(i).frameRate[m]);
        EXPECT_EQ(1u, f.Op(i).configured[0]);
        EXPECT_EQ(0, memcmp(kInitial_, f.Op(i).state[3], 9));
    }
    EXPECT_EQ(ZelRezeTestEstimate(960, 540, 15, 1) * 1000, f.Op(1).threshold[1][6]);

    /* Started and unchanged: nothing to recommend. */
    ZelRezeSetStarted(f.pace, ZEL_TRUE);
    ZelRezeSetMaxInputParams(f.pace, 1280, 720, 30);
    EXPECT_EQ(1u, seen.recommendations.size());
}

TEST(ZelReze, AnUnknownEncoderResolutionTakesTheClosestPointOnceStarted)
{
    ZelRezeFixture f;
    Seen_ seen;
    ZelRezeSetCallback(f.pace, Seen_::Callback);
    ZelRezeSetCallbackData(f.pace, &seen);
    ZelRezeSetEnabled(f.pace, ZEL_TRUE);
    ZelRezeSetMaxInputParams(f.pace, 1280, 720, 30);
    f.pace->configuredFromInput = 1;

    EXPECT_FALSE(ZelRezeSetEncoderParams(f.pace, 960, 540, 15, 2, NULL, ZEL_FALSE));
    EXPECT_EQ(1u, f.pace->currentOpIdx);
    EXPECT_EQ(1u, f.pace->currentFrIdx);
    EXPECT_FALSE(ZelRezeSetEncoderParams(f.pace, 1000, 600, 7, 1, NULL, ZEL_FALSE));
    EXPECT_EQ(2u, f.pace->currentOpIdx) << "not started: the last operating point";
    EXPECT_EQ(2u, f.pace->currentFrIdx) << "no such rate: the count of points";

    ZelLogCapture log(ZelRezeGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ZelRezeSetStarted(f.pace, ZEL_TRUE);
    EXPECT_TRUE(ZelRezeSetEncoderParams(f.pace, 1000, 600, 7, 1, NULL, ZEL_FALSE));
    EXPECT_EQ(1u, f.pace->currentOpIdx);
    ASSERT_EQ(2u, log.Messages().size());
    EXPECT_EQ("ZelRezeSetEncoderParmas: Current resolution/frame rate matches closest to the configuration. "
              "Resolution=960x540 @0fps(opIdx=1), input resolultion/framerate = 1000x600 @7fps, num SLs = 1",
              log.Messages()[1]);
    EXPECT_TRUE(ZelRezeSetEncoderParams(f.pace, 100, 60, 7, 1, NULL, ZEL_FALSE));
    EXPECT_EQ(0u, f.pace->currentOpIdx) << "nothing small enough";
}

TEST(ZelReze, DegradationAndTheResourceManagerBoundTheLowestOperatingPoint)
{
    ZelRezeFixture f;
    Seen_ seen;
    ZelRezeSetCallback(f.pace, Seen_::Callback);
    ZelRezeSetCallbackData(f.pace, &seen);
    ZelRezeSetMaxNumberOfFrameRatePoints(f.pace, 4);
    ZelRezeSetMaxInputParams(f.pace, 1280, 720, 30);
    ZelRezeSetEnabled(f.pace, ZEL_TRUE);

    const uint64_t a[4] = {0x100000007ull, 8, 9, 10};
    const uint64_t b[4] = {1, 2, 3, 4};
    ZelRezeSetGdParams(f.pace, 640, 360, 1, a, b);
    EXPECT_EQ(1u, f.pace->minOpIdx);
    EXPECT_EQ(7u, f.pace->gdValuesA[0]);
    EXPECT_EQ(8u, f.pace->gdValuesA[1]);
    EXPECT_EQ(0u, f.pace->gdValuesA[2]) << "two current layers";
    EXPECT_EQ(640u, f.pace->recommendation.previousWidth);
    f.pace->currentOpIdx = 2;
    ZelRezeSetGdParams(f.pace, 640, 360, 1, a, b);
    EXPECT_EQ(1u, f.pace->minOpIdx) << "already the last point";

    ZelGpaceSetMinOpIdxFromRmInput(f.pace, 960, 540, 5);
    EXPECT_EQ(1u, f.pace->minRmOpIdx);
    EXPECT_EQ(2u, f.pace->minFrIdx);
    EXPECT_EQ(1u, f.pace->minOpIdx);
    ZelGpaceSetMinOpIdxFromRmInput(f.pace, 123, 45, 29);
    EXPECT_EQ(3u, f.pace->minRmOpIdx) << "none: the count of points";
    EXPECT_EQ(4u, f.pace->minFrIdx);
    EXPECT_EQ(3u, f.pace->minOpIdx) << "degradation stood at the manager's point, so it follows";
    ZelGpaceSetMinOpIdxFromRmInput(f.pace, 1280, 720, 30);
    EXPECT_EQ(0u, f.pace->minOpIdx);

    f.pace->minOpIdx = 2;
    ZelRezeSetGdParams(f.pace, 640, 360, 2, a, b);
    EXPECT_EQ(1u, f.pace->minOpIdx);
    ZelRezeSetGdParams(f.pace, 640, 360, 2, a, b);
    ZelRezeSetGdParams(f.pace, 640, 360, 2, a, b);
    EXPECT_EQ(0u, f.pace->minOpIdx) << "not below the manager's point";

    ZelRezeSetGdDisabled(f.pace, ZEL_TRUE);
    ZelRezeSetGdParams(f.pace, 1, 1, 1, a, b);
    EXPECT_EQ(0u, f.pace->minOpIdx);
    EXPECT_EQ(640u, f.pace->recommendation.previousWidth);
}

TEST(ZelReze, TargetBitrateFeedsItsThresholdsOnlyWhenStartedOrNonZero)
{
    ZelRezeFixture f;
    f.SinglePoint(640, 480, 30);
    ZelRezeSetEnabled(f.pace, ZEL_TRUE);
    EXPECT_FALSE(ZelRezeSetTargetBitrate(f.pace, 0));
    EXPECT_EQ(0xFFFFFFFFu, f.pace->targetBitrate);
    ZelRezeSetTargetBitrate(f.pace, 400000);
    EXPECT_EQ(400000u, f.pace->targetBitrate);
    EXPECT_EQ(f.now.load(), f.pace->lastEvalTime[5]);
    EXPECT_EQ(f.now.load(), f.pace->lastEvalTime[8]);

    /* Low above the type-6 threshold for 20 s, then dropped: the state stays set. */
    const uint32_t t6 = f.Op(0).threshold[0][6];
    f.Op(0).state[0][6] = 0;
    ZelRezeSetTargetBitrate(f.pace, t6 + 1);
    f.Advance(20 * kRezeSecond);
    EXPECT_TRUE(ZelRezeSetTargetBitrate(f.pace, 1));
    EXPECT_EQ(1, f.Op(0).state[0][6]);
}

} // namespace QUILO_UNITY_ID
} // namespace
