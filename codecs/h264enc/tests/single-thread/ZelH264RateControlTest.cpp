#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "codecs/h264enc/ZelAdaptiveFrameRate.h"
#include "codecs/h264enc/ZelGracefulDegradation.h"
#include "codecs/h264enc/ZelH264EncoderPreAnalysis.h"
#include "codecs/h264enc/ZelH264RateControl.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

int32_t RoundedQ20(int64_t a, int64_t b)
{
    return int32_t((a * b + 524288) >> 20);
}

const int32_t kRaise_[4] = {30, 30, 30, 30};
const int32_t kDropOne_[4] = {44, 44, 46, 48};
const int32_t kDropTwo_[4] = {37, 37, 39, 40};

/* A layer of 396 macroblocks (CIF) with its analysis records and one rate control. */
struct RcFixture
{
    ZelH264RateControl rc{};
    ZelH264EncoderSqLyr layer{};
    ZelGdState gd{};
    std::vector<uint8_t> analysis;
    std::vector<ZelH264MbData> mbs;

    explicit RcFixture(int32_t method, int32_t temporalMode = 1, int32_t qpInit = 30, uint32_t mbCount = 396)
    {
        ZelRCConstruct(&rc, method, temporalMode, qpInit, qpInit, 0, 51, 15, 37, 0, 0);
        ZelGdConstruct(&gd, 1, kDropTwo_, kDropOne_, kRaise_);
        analysis.assign(size_t(mbCount) * ZEL_H264ENC_PA_RECORD_BYTES, 0);
        mbs.assign(mbCount, ZelH264MbData{});
        layer.mbAnalysis = analysis.data();
        layer.mbCoding = mbs.data();
        layer.mbCount = mbCount;
        layer.widthMbs = 22;
        layer.rc = &rc;
        layer.newBlockUseHmeBL = 1;
        rc.targetRate = 300000;
        rc.frameInterval = rc.frameIntervalCopy = 33333333;
        rc.qpMin = 10;
        rc.qpMax = 51;
        ZelRCAllocateTemporalBits(&rc, temporalMode, 0, 0);
        SetComplexity(500);
    }
    void SetComplexity(uint32_t perMb)
    {
        for (uint32_t i = 0; i < layer.mbCount; ++i)
            ZelH264EncoderMbAnalysisAt(analysis.data(), i)->cost[0] = perMb;
    }
    /* One frame: its QP, then the update with the given bits and every macroblock at the frame QP. */
    int32_t Frame(uint32_t temporalId, uint32_t bits, uint32_t frameType = 0)
    {
        layer.temporalId = uint8_t(temporalId);
        layer.frameType = frameType;
        EXPECT_EQ(0, ZelRCSetFrameParams_(&rc, &layer, gd.temporalModeCount, &gd, 0, rc.temporalMode));
        const int32_t qp = rc.qp;
        rc.mbQpSum = qp * int32_t(layer.mbCount);
        EXPECT_EQ(0, ZelRCUpdate_(&rc, &layer, 0, rc.temporalMode, gd.temporalModeCount, bits, 1, 0));
        return qp;
    }
};

/* ---- fixed point ---- */

TEST(H264RateControlTest, Log2AndSquareRootStayCloseToDoubles)
{
    EXPECT_EQ(20 * 1048576LL, ZelRCLog2Q20(1048576));
    /* The quantiser model rounds its steps on these exact values: 19 table steps, each value in Q20. */
    EXPECT_EQ(1661945, ZelRCLog2Q20(3));
    EXPECT_EQ(21584889, ZelRCLog2Q20(1572864));
    EXPECT_EQ(28185111, ZelRCLog2Q20(123456789));
    EXPECT_EQ(1, ZelRCLog2Q20(0));
    EXPECT_EQ(1, ZelRCLog2Q20(-5));
    EXPECT_EQ(0, ZelRCLog2Q20(1));
    EXPECT_EQ(0, ZelRCSqrtQ20_(0));
    EXPECT_EQ(0, ZelRCSqrtQ20_(-1048576));
    EXPECT_EQ(1048576, ZelRCSqrtQ20_(1048576));
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i)
    {
        const int64_t v = int64_t(random() % (int64_t(1) << (1 + random() % 40))) + 1;
        EXPECT_NEAR(log2(double(v)) * 1048576.0, double(ZelRCLog2Q20(v)), 32.0) << v;
        const int64_t q = int64_t(random() % (int64_t(1) << 31)) + 1;
        EXPECT_NEAR(sqrt(double(q) / 1048576.0) * 1048576.0, double(ZelRCSqrtQ20_(q)), 4.0) << q;
    }
    /* The long-term window never becomes empty. */
    EXPECT_EQ(163u, ZelRCFramesInWindow_(33333333));
    EXPECT_EQ(1u, ZelRCFramesInWindow_(6000000000LL));
    EXPECT_EQ(1u, ZelRCFramesInWindow_(0));
}

/* ---- allocation ---- */

TEST(H264RateControlTest, TemporalAllocationSplitsThePeriodByTheWeights)
{
    ZelH264RateControl rc;
    ZelRCConstruct(&rc, 1, 3, 30, 30, 0, 51, 15, 37, 0, 0);
    rc.targetRate = 300000;
    rc.frameInterval = 33333333;
    EXPECT_EQ(0, ZelRCAllocateTemporalBits(&rc, 3, 0, 0));
    EXPECT_EQ(39999, rc.frameBits);
    EXPECT_EQ(23999, rc.targetBits[0]); /* 0.6 */
    EXPECT_EQ(8000, rc.targetBits[1]);  /* 0.2 */
    EXPECT_EQ(4000, rc.targetBits[2]);  /* 0.1 */
    EXPECT_EQ(4000, rc.targetBits[3]);  /* 0.1 */
    EXPECT_EQ(15000, rc.bufferSize);
    EXPECT_EQ(-15000, rc.bufferFloor);
    EXPECT_EQ(23999, rc.lastBits[0]); /* while no frame was counted */

    /* Two temporal layers: the ids above them get no budget, whatever an earlier mode left there. */
    EXPECT_EQ(0, ZelRCAllocateTemporalBits(&rc, 2, 0, 0));
    EXPECT_EQ(19999, rc.frameBits);
    EXPECT_EQ(RoundedQ20(19999, 629146 + 104858), rc.targetBits[0]);
    EXPECT_EQ(RoundedQ20(19999, 209715 + 104858), rc.targetBits[1]);
    EXPECT_EQ(0, rc.targetBits[2]);
    EXPECT_EQ(0, rc.targetBits[3]);
    rc.targetBits[2] = rc.targetBits[3] = 4000;
    EXPECT_EQ(0, ZelRCAllocateTemporalBits(&rc, 2, 0, 1));
    EXPECT_EQ(rc.targetBits[0], rc.targetBits[1]);
    EXPECT_EQ(RoundedQ20(19999, 209715 + 104858), rc.targetBits[2]);
    EXPECT_EQ(0, rc.targetBits[3]);

    /* The top spatial layer's top temporal layer gets a fixed 144 bits. */
    rc.minimalTopLayer = 1;
    EXPECT_EQ(0, ZelRCAllocateTemporalBits(&rc, 4, 0, 0));
    EXPECT_EQ(144, rc.targetBits[3]);
    EXPECT_EQ(rc.frameBits, 39999 - 288);
    EXPECT_EQ(rc.frameBits - 144, rc.targetBits[0] + rc.targetBits[2]);
    EXPECT_EQ(RoundedQ20(39999 - 288, 629146), rc.targetBits[1]);

    const int32_t before = rc.targetBits[0];
    EXPECT_EQ(2, ZelRCAllocateTemporalBits(&rc, 7, 0, 0));
    EXPECT_EQ(before, rc.targetBits[0]);

    EXPECT_EQ(3, ZelRCSetMaxTl0Percentage(&rc, 81));
    EXPECT_EQ(629146, rc.maxTl0Weight);
    EXPECT_EQ(0, ZelRCSetMaxTl0Percentage(&rc, 70));
    EXPECT_EQ(int32_t((70u << 20) / 100), rc.maxTl0Weight);
}

TEST(H264RateControlTest, WeightAdjustmentFollowsTheAllocationState)
{
    ZelH264RateControl rc;
    ZelRCConstruct(&rc, 1, 3, 30, 30, 0, 51, 15, 37, 0, 0);
    rc.atbaState = 2; /* raise the base, limited by maxTl0Weight 0.6 */
    rc.weights[0] = rc.weights[1] = 600000;
    EXPECT_EQ(1, ZelRCAdjustBitAllocation(&rc, 3, 0, 1));
    EXPECT_EQ(629146, rc.weights[0]);
    EXPECT_EQ(1, rc.atbaState);
    rc.atbaState = 3; /* lower it by 0.05 */
    ZelRCAdjustBitAllocation(&rc, 3, 0, 1);
    EXPECT_EQ(629146 - 52428, rc.weights[0]);
    rc.atbaState = 4;
    ZelRCAdjustBitAllocation(&rc, 3, 0, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(262144, rc.weights[i]);
    rc.atbaState = 0;
    ZelRCAdjustBitAllocation(&rc, 3, 0, 1);
    EXPECT_EQ(629146, rc.weights[0]);
    EXPECT_EQ(104858, rc.weights[3]);
}

/* ---- frame QP ---- */

TEST(H264RateControlTest, FirstFrameTakesQpInitThenFourFramesIgnoreComplexity)
{
    RcFixture low(1);
    low.layer.lowNominalRate = 400; /* 300 kbps is a low rate */
    EXPECT_EQ(34, low.Frame(0, 10000));

    RcFixture f(1);
    f.layer.lowNominalRate = 100;
    const int32_t budget = f.rc.targetBits[0];
    EXPECT_EQ(30, f.Frame(0, uint32_t(budget)));
    /* A complexity ten times higher changes nothing while the ratio is held at 1.0. */
    f.SetComplexity(5000);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(30, f.Frame(0, uint32_t(budget)));
    /* From the fifth frame the ratio counts (clamped to 3.3: +6 log2 3.3 ~ +10). */
    f.SetComplexity(50000);
    EXPECT_GT(f.Frame(0, uint32_t(budget)), 35);
}

TEST(H264RateControlTest, SteadyInputKeepsTheQpAndRandomBitsKeepTheBufferInRange)
{
    RcFixture f(1);
    const int32_t budget = f.rc.targetBits[0];
    f.Frame(0, uint32_t(budget));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(30, f.Frame(0, uint32_t(budget))) << i;

    std::mt19937 random(11);
    for (int method : {1, 2})
    {
        RcFixture r(method);
        const int64_t x = r.rc.bufferSize;
        for (int i = 0; i < 400; ++i)
        {
            r.SetComplexity(100 + random() % 3000);
            r.Frame(0, random() % (5u * uint32_t(budget)));
            ASSERT_LE(r.rc.bufferFullness, 2 * x);
            ASSERT_GE(r.rc.bufferFullness, -x - x / 100);
            ASSERT_GE(r.rc.qp, r.rc.qpMin);
            ASSERT_LE(r.rc.qp, r.rc.qpMax);
        }
    }
}

TEST(H264RateControlTest, FrameBased2IntraTableAndDrain)
{
    RcFixture f(3);
    f.rc.targetRate = 48000; /* bufferSize 6000, B2 12000 */
    ZelRCAllocateTemporalBits(&f.rc, 1, 0, 0);
    ASSERT_EQ(6000, f.rc.bufferSize);
    f.Frame(0, 1000);
    f.rc.lastQp[0] = 26;
    EXPECT_EQ(32, f.Frame(0, 1000, 3));
    f.rc.lastQp[0] = 40;
    EXPECT_EQ(42, f.Frame(0, 1000, 3));
    f.rc.lastQp[0] = 50;
    EXPECT_EQ(51, f.Frame(0, 1000, 3));

    /* Coded bits wait until the next base frame, which drains the time passed. */
    RcFixture d(3);
    d.Frame(0, 20000);
    EXPECT_EQ(1, d.rc.pendingFrames);
    EXPECT_EQ(20000, d.rc.pendingBits);
    d.layer.temporalId = 0;
    d.layer.frameType = 0;
    ZelRCSetFrameParams_(&d.rc, &d.layer, 1, &d.gd, 0, 1);
    EXPECT_EQ(0, d.rc.pendingFrames);
    EXPECT_EQ(20000 - 9999, d.rc.bufferFullness);
}

TEST(H264RateControlTest, HalvedBaseTargetPlansHalfAndChargesTwice)
{
    RcFixture f(1);
    f.rc.halveBaseTarget = 1;
    const int32_t budget = f.rc.targetBits[0];
    f.Frame(0, uint32_t(budget));
    f.layer.temporalId = 0;
    ZelRCSetFrameParams_(&f.rc, &f.layer, 1, &f.gd, 0, 1);
    const int32_t before = f.rc.bufferFullness;
    /* Budget halved, then the buffer correction of 0.6 of it. */
    EXPECT_LE(f.rc.currentTargetB, budget / 2);
    f.rc.mbQpSum = f.rc.qp * 396;
    ZelRCUpdate_(&f.rc, &f.layer, 0, 1, 1, 1000, 1, 0);
    EXPECT_EQ(before + 1000 - budget + 1000, f.rc.bufferFullness);
}

TEST(H264RateControlTest, MethodAboveThreeIsRefused)
{
    RcFixture f(1);
    f.rc.method = 4;
    EXPECT_EQ(40, ZelRCSetFrameParams_(&f.rc, &f.layer, 1, &f.gd, 0, 1));
    EXPECT_EQ(40, ZelRCUpdate_(&f.rc, &f.layer, 0, 1, 1, 100, 0, 0));
}

/* ---- macroblock QP ---- */

ZelH264MbData InterMb_(int16_t x, int16_t y)
{
    ZelH264MbData mb{};
    mb.typeCode = 40;
    for (ZelH264Mv& v : mb.mv)
        v = ZelH264Mv{x, y};
    return mb;
}

TEST(H264RateControlTest, NewBlockTests)
{
    const ZelH264MbData still = InterMb_(0, 0), moving = InterMb_(40, 0), intra{};
    /* A still block beside a moving neighbour and a still one is new. */
    const ZelH264MbData* n[4] = {&moving, &still, NULL, NULL};
    EXPECT_EQ(1, ZelRCIsNewBlockMb_(&still, n, 4 | 8, 16, ZEL_FALSE));
    EXPECT_EQ(0, ZelRCIsNewBlockMb_(&still, n, 4 | 8, 41, ZEL_FALSE));
    EXPECT_EQ(0, ZelRCIsNewBlockMb_(&intra, n, 4 | 8, 16, ZEL_FALSE));
    /* The neighbour mask hides the top. */
    EXPECT_EQ(0, ZelRCIsNewBlockMb_(&still, n, 8, 16, ZEL_FALSE));
    /* The B0 form does not ask for inter macroblocks. */
    const ZelH264MbData intraMoving = []
    {
        ZelH264MbData m = InterMb_(40, 0);
        m.typeCode = 1;
        return m;
    }();
    const ZelH264MbData* n2[4] = {&intraMoving, &still, NULL, NULL};
    EXPECT_EQ(1, ZelH264EncoderIsNewBlockMb_(&intraMoving, n2, 4 | 8, 16, ZEL_FALSE));
    EXPECT_EQ(0, ZelRCIsNewBlockMb_(&still, n2, 4, 16, ZEL_FALSE));

    /* Uncovered form: an internal split, or neighbours moving apart on both sides. */
    ZelH264MbData self = InterMb_(0, 0);
    const ZelH264MbData toLeft = InterMb_(40, 0), toRight = InterMb_(-40, 0), calm = InterMb_(0, 0);
    const ZelH264MbData* n3[4] = {NULL, &toLeft, &toRight, NULL};
    EXPECT_EQ(1, ZelRCIsNewBlockMb_(&self, n3, 8 | 16, 8, ZEL_TRUE));
    const ZelH264MbData* n4[4] = {NULL, &toLeft, &calm, NULL};
    EXPECT_EQ(0, ZelRCIsNewBlockMb_(&self, n4, 8 | 16, 8, ZEL_TRUE));
    self.mv[1].x = 20;
    EXPECT_EQ(1, ZelRCIsNewBlockMb_(&self, n4, 8 | 16, 8, ZEL_TRUE));
    /* Moving from the top without a bottom neighbour is not new. */
    const ZelH264MbData down = InterMb_(0, 40);
    self = InterMb_(0, 0);
    const ZelH264MbData* n5[4] = {&down, NULL, NULL, NULL};
    EXPECT_EQ(0, ZelRCIsNewBlockMb_(&self, n5, 4, 8, ZEL_TRUE));
}

TEST(H264RateControlTest, MacroblockQpTakesTheLowerOfTheReliefs)
{
    RcFixture f(1);
    f.Frame(0, 5000);
    f.rc.qp = 40;
    f.rc.qpMax = 45;
    f.rc.temporalMode = 0;
    f.rc.bufferFullness = -100000; /* no decay of the age */
    f.rc.currentTargetB = 1000;
    f.layer.uncoveredRegionSwitch = 1;
    f.layer.uncoveredEnable = 1;
    f.layer.uncoveredQpStep = 1;
    f.layer.uncoveredMinQp = 20;
    struct Case
    {
        int32_t age, qpStep, qp, ageAfter;
    } cases[] = {
        {0, 1, 40, 0},     /* no age: the frame QP */
        {14, 1, 38, 14},   /* level 7: 45 - 7 */
        {-14, 1, 38, -14}, /* the sign is kept */
        {220, 1, 40, 220}, /* the level would fall below minQp */
        {1, 1, 40, 9},     /* limited by the frame QP; the age jumps to that level's first age */
        {14, 0, 40, 0},    /* qpStep 0 clears the age */
    };
    for (const Case& c : cases)
    {
        ZelH264EncoderMbAnalysis* pa = ZelH264EncoderMbAnalysisAt(f.analysis.data(), 0);
        pa->bgAge = c.age;
        f.layer.uncoveredQpStep = c.qpStep;
        EXPECT_EQ(c.qp, ZelRCMbQp_(&f.rc, &f.layer, 0, &f.mbs[0], pa, 0, f.layer.mbCount - 1))
            << c.age << " " << c.qpStep;
        EXPECT_EQ(c.ageAfter, pa->bgAge) << c.age;
    }
    /* With the age decaying (QP near the top) the age falls by one first. */
    ZelH264EncoderMbAnalysis* pa = ZelH264EncoderMbAnalysisAt(f.analysis.data(), 1);
    pa->bgAge = 14;
    f.layer.uncoveredQpStep = 1;
    f.rc.qp = 44;
    f.rc.refreshCounter = 0;
    EXPECT_EQ(
        39, ZelRCMbQp_(&f.rc, &f.layer, 1, &f.mbs[1], pa, 0, f.layer.mbCount - 1)); /* level of age 13 is 6 */
    EXPECT_EQ(13, pa->bgAge);

    /* The new-block relief of a base layer comes from the marks of the last update. */
    f.layer.uncoveredRegionSwitch = 0;
    f.layer.newBlockEnable = 1;
    f.layer.newBlockQpDelta = 100;
    f.layer.framesSinceIdr = 3;
    f.layer.temporalId = 0;
    f.rc.qp = 30;
    ZelH264EncoderMbAnalysisAt(f.analysis.data(), 2)->newBlockMark = 1;
    EXPECT_EQ(26, ZelRCMbQp_(&f.rc, &f.layer, 2, &f.mbs[2], ZelH264EncoderMbAnalysisAt(f.analysis.data(), 2),
                             0, f.layer.mbCount - 1));
    f.layer.newBlockQpDelta = 6;
    EXPECT_EQ(24, ZelRCMbQp_(&f.rc, &f.layer, 2, &f.mbs[2], ZelH264EncoderMbAnalysisAt(f.analysis.data(), 2),
                             0, f.layer.mbCount - 1));
    EXPECT_EQ(30, ZelRCMbQp_(&f.rc, &f.layer, 3, &f.mbs[3], ZelH264EncoderMbAnalysisAt(f.analysis.data(), 3),
                             0, f.layer.mbCount - 1));
}

/* An enhancement layer marks an inter macroblock whose neighbour moves far while another stands still,
   but only neighbours inside the slice thread's band count: the rows beyond it belong to a thread that
   may be coding them. */
TEST(H264RateControlTest, NewBlockMarksOfEnhancementLayersStayInsideTheSlice)
{
    RcFixture f(1);
    f.Frame(0, 5000);
    f.rc.qp = 30;
    f.rc.temporalMode = 0;
    ZelH264EncoderSqLyr lower{};
    f.layer.lowerLyr = &lower;
    f.layer.uncoveredRegionSwitch = 0;
    f.layer.newBlockEnable = 1;
    f.layer.newBlockQpDelta = 100;
    f.layer.newBlockThresh = 16;
    const uint32_t w = f.layer.widthMbs, i = 2 * w + 5;
    f.mbs[i] = InterMb_(0, 0);
    f.mbs[i - 1] = InterMb_(0, 0);  /* still, to the left */
    f.mbs[i + w] = InterMb_(40, 0); /* far, below */
    ZelH264EncoderMbAnalysis* pa = ZelH264EncoderMbAnalysisAt(f.analysis.data(), i);
    EXPECT_EQ(26, ZelRCMbQp_(&f.rc, &f.layer, i, &f.mbs[i], pa, 0, f.layer.mbCount - 1));
    EXPECT_EQ(1, pa->newBlockMark);
    EXPECT_EQ(30,
              ZelRCMbQp_(&f.rc, &f.layer, i, &f.mbs[i], pa, 0, i + w - 1)); /* the row below is not ours */
    EXPECT_EQ(0, pa->newBlockMark);
}

/* With the uncovered mode on, an enhancement layer marks by the uncovered form: a macroblock whose
   own blocks split apart is new though no neighbour moves. */
TEST(H264RateControlTest, EnhancementLayersMarkByTheUncoveredFormWhenItIsOn)
{
    RcFixture f(1);
    f.Frame(0, 5000);
    f.rc.qp = 30;
    f.rc.temporalMode = 0;
    ZelH264EncoderSqLyr lower{};
    f.layer.lowerLyr = &lower;
    f.layer.uncoveredRegionSwitch = 0;
    f.layer.newBlockEnable = 1;
    f.layer.newBlockQpDelta = 100;
    f.layer.newBlockThresh = 8;
    const uint32_t w = f.layer.widthMbs, i = 2 * w + 5;
    for (uint32_t j : {i - w, i - 1, i + 1, i + w})
        f.mbs[j] = InterMb_(0, 0);
    f.mbs[i] = InterMb_(0, 0);
    f.mbs[i].mv[1].x = 20;
    ZelH264EncoderMbAnalysis* pa = ZelH264EncoderMbAnalysisAt(f.analysis.data(), i);
    struct Case
    {
        uint8_t uncovered;
        int32_t qp;
    } cases[] = {{0, 30}, {1, 26}};
    for (const Case& c : cases)
    {
        f.layer.uncoveredRegionOn = c.uncovered;
        EXPECT_EQ(c.qp, ZelRCMbQp_(&f.rc, &f.layer, i, &f.mbs[i], pa, 0, f.layer.mbCount - 1))
            << int(c.uncovered);
        EXPECT_EQ(c.qp != 30, pa->newBlockMark != 0) << int(c.uncovered);
    }
}

/* The new-block test as first written: every pair of an inter neighbour, no shortcut. */
uint8_t NewBlockReference_(const ZelH264MbData* mb, const ZelH264MbData* const n[4], uint32_t threshold)
{
    static constexpr int kPairs[4][2][2] = {
        {{0, 10}, {4, 14}}, {{0, 5}, {8, 13}}, {{5, 0}, {13, 8}}, {{10, 0}, {14, 4}}};
    if (mb->typeCode <= 30)
        return 0;
    bool still = false, far = false;
    for (int k = 0; k < 4; ++k)
        if (n[k] != NULL && n[k]->typeCode > 30)
            for (int p = 0; p < 2; ++p)
            {
                const ZelH264Mv a = mb->mv[kPairs[k][p][0]], b = n[k]->mv[kPairs[k][p][1]];
                still = still || (b.x == 0 && b.y == 0);
                far = far || uint32_t(abs(a.x - b.x) + abs(a.y - b.y)) >= threshold;
            }
    return still && far ? 1 : 0;
}

/* Random fields of intra and inter macroblocks, many vectors zero: the test on given neighbours
   matches the first form, and the marks that both layer paths leave match the test on the neighbours
   inside the band (the slice thread's for an enhancement layer, the layer for a base layer). */
TEST(H264RateControlTest, NewBlockMarksMatchTheTestOnRandomFields)
{
    RcFixture f(1);
    f.Frame(0, 5000);
    ZelH264EncoderSqLyr lower{};
    f.layer.uncoveredRegionSwitch = 0;
    f.layer.uncoveredRegionOn = 0;
    f.layer.newBlockEnable = 1;
    f.layer.newBlockQpDelta = 100;
    f.layer.newBlockUseHmeBL = 0;
    f.layer.framesSinceIdr = 3;
    const uint32_t w = f.layer.widthMbs, count = f.layer.mbCount, h = count / w;
    std::mt19937 rng(7);
    const auto neighbours = [&](uint32_t i, uint32_t first, uint32_t last, const ZelH264MbData* n[4])
    {
        const uint32_t x = i % w, y = i / w;
        n[0] = y > 0 && i - w >= first ? &f.mbs[i - w] : NULL;
        n[1] = x > 0 && i - 1 >= first ? &f.mbs[i - 1] : NULL;
        n[2] = x + 1 < w && i + 1 <= last ? &f.mbs[i + 1] : NULL;
        n[3] = y + 1 < h && i + w <= last ? &f.mbs[i + w] : NULL;
    };
    for (int round = 0; round < 24; ++round)
    {
        for (ZelH264MbData& mb : f.mbs)
        {
            static constexpr uint8_t kTypes[3] = {5, 31, 40};
            mb.typeCode = kTypes[rng() % 3];
            for (ZelH264Mv& v : mb.mv)
                v = rng() % 5 < 2 ? ZelH264Mv{0, 0}
                                  : ZelH264Mv{int16_t(int(rng() % 121) - 60), int16_t(int(rng() % 121) - 60)};
        }
        static constexpr uint32_t kThresholds[4] = {0, 1, 16, 41};
        const uint32_t threshold = kThresholds[round % 4];
        f.layer.newBlockThresh = threshold;
        for (uint32_t i = 0; i < count; ++i)
        {
            const ZelH264MbData* n[4];
            neighbours(i, 0, count - 1, n);
            const ZelH264MbData* any[4] = {n[0] != NULL ? n[0] : &f.mbs[0], n[1], n[2], n[3]};
            const uint32_t mask = (n[0] != NULL ? 4 : 0) | (n[1] != NULL ? 8 : 0) | (n[2] != NULL ? 16 : 0) |
                                  (n[3] != NULL ? 32 : 0);
            ASSERT_EQ(NewBlockReference_(&f.mbs[i], n, threshold),
                      ZelRCIsNewBlockMb_(&f.mbs[i], any, mask, threshold, ZEL_FALSE))
                << round << " " << i;
        }

        /* Enhancement layer: the mark of each macroblock as it is coded, in a band of whole rows. */
        f.layer.lowerLyr = &lower;
        f.layer.frameType = 0;
        f.rc.temporalMode = 0;
        const uint32_t first = w * (rng() % 4), last = count - 1 - w * (rng() % 4);
        for (uint32_t i = first; i <= last; ++i)
        {
            ZelH264EncoderMbAnalysis* pa = ZelH264EncoderMbAnalysisAt(f.analysis.data(), i);
            ZelRCMbQp_(&f.rc, &f.layer, i, &f.mbs[i], pa, first, last);
            const ZelH264MbData* n[4];
            neighbours(i, first, last, n);
            ASSERT_EQ(NewBlockReference_(&f.mbs[i], n, threshold), pa->newBlockMark) << round << " " << i;
        }

        /* Base layer: the marks of the whole layer that the update leaves for the next frame. */
        f.layer.lowerLyr = NULL;
        const int32_t method = f.rc.method;
        f.rc.method = 0;
        ZelRCUpdate_(&f.rc, &f.layer, 0, 0, 1, 1000, 1, 0);
        f.rc.method = method;
        for (uint32_t i = 0; i < count; ++i)
        {
            const ZelH264MbData* n[4];
            neighbours(i, 0, count - 1, n);
            ASSERT_EQ(NewBlockReference_(&f.mbs[i], n, threshold),
                      ZelH264EncoderMbAnalysisAt(f.analysis.data(), i)->newBlockMark)
                << round << " " << i;
        }
    }
}

/* ---- graceful degradation ---- */

struct GdFixture
{
    ZelGdState gd{};
    ZelH264RateControl rc{};
    explicit GdFixture(uint32_t layers)
    {
        ZelGdConstruct(&gd, layers, kDropTwo_, kDropOne_, kRaise_);
        ZelRCConstruct(&rc, 1, 1, 30, 30, 0, 51, 15, 37, 0, 0);
        for (uint32_t i = 0; i < layers; ++i)
        {
            ZelGdSetLowestSpatialLevel(&gd, i, i == 0 ? 0 : 2);
            ZelGdSetHighestSpatialLevel(&gd, i, 0);
        }
    }
    int32_t Base(int32_t qp)
    {
        rc.unclippedQp = qp;
        return ZelGdCalculateNextLevel_(&gd, 0, 0, &rc);
    }
    void CheckInvariant()
    {
        for (uint32_t i = 0; i < gd.numSpatialLayers; ++i)
            for (int t = 0; t < 4; ++t)
                ASSERT_EQ(i == 0 || t < 4 - gd.spatialLevel[i], gd.temporalLayerOn[i][t] != 0) << i << t;
    }
};

TEST(H264GdTest, HysteresisDropsOnTheSecondHighFrame)
{
    GdFixture f(1);
    EXPECT_EQ(0, f.Base(45)); /* above drop-two: counter 3 -> 1 */
    EXPECT_EQ(1, f.gd.counter);
    EXPECT_EQ(2, f.Base(45));
    EXPECT_EQ(1, f.gd.temporalLevel);
    EXPECT_EQ(3, f.gd.counter);
    /* Other temporal ids move the counter only. */
    f.rc.unclippedQp = 45;
    EXPECT_EQ(0, ZelGdCalculateNextLevel_(&f.gd, 0, 1, &f.rc));
    EXPECT_EQ(0, ZelGdCalculateNextLevel_(&f.gd, 0, 1, &f.rc));
    EXPECT_EQ(1, f.gd.temporalLevel);
    /* Six low frames raise again. */
    f.gd.counter = 3;
    int32_t result = 0;
    for (int i = 0; i < 3; ++i)
        result = f.Base(20);
    EXPECT_EQ(1, result);
    EXPECT_EQ(0, f.gd.temporalLevel);
    /* Only spatial index 0 after a coded frame decides. */
    EXPECT_EQ(0, ZelGdCalculateNextLevel_(&f.gd, 1, 0, &f.rc));
}

TEST(H264GdTest, StepsKeepTheLayerFlagsInvariant)
{
    /* One spatial layer: straight to the temporal level. */
    GdFixture one(1);
    one.gd.counter = 1;
    one.Base(45);
    EXPECT_EQ(1, one.gd.temporalLevel);

    GdFixture f(3);
    /* Top spatial level, layer-1 level and temporal level after each decrease: the top layer steps to its
       lowest level first, then the temporal level rises and the layers return to their highest. */
    const int32_t decreases[][3] = {{1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 0, 2},
                                    {1, 0, 2}, {2, 0, 2}, {0, 0, 3}, {1, 0, 3}, {2, 0, 3}, {2, 0, 3}};
    const auto run = [&](const int32_t(&e)[3], int32_t counter, int32_t qp)
    {
        f.gd.counter = counter;
        f.Base(qp);
        EXPECT_EQ(e[0], f.gd.spatialLevel[2]);
        EXPECT_EQ(e[1], f.gd.spatialLevel[1]);
        EXPECT_EQ(e[2], f.gd.temporalLevel);
        f.CheckInvariant();
    };
    for (const auto& e : decreases)
        run(e, 1, 45);
    /* Increases: the first layer above its highest level steps down; then the temporal level falls and
       the layers go to their lowest. */
    const int32_t increases[][3] = {{1, 0, 3}, {0, 0, 3}, {2, 2, 2}, {2, 1, 2}};
    for (const auto& e : increases)
        run(e, 5, 20);
}

TEST(H264GdTest, SkipTableAndBookkeeping)
{
    struct Case
    {
        int32_t cur, prev;
        uint8_t h0, h1, h2;
        bool skip;
    } cases[] = {
        {0, 0, 1, 1, 1, false}, {0, 2, 0, 1, 0, true},  {0, 2, 0, 0, 1, false}, {0, 1, 1, 0, 0, true},
        {0, 1, 0, 1, 1, false}, {1, 0, 1, 0, 0, true},  {1, 0, 0, 1, 1, false}, {1, 2, 0, 1, 0, true},
        {2, 0, 0, 1, 0, true},  {2, 0, 0, 0, 1, false}, {2, 3, 0, 0, 1, true},  {3, 0, 0, 0, 1, true},
        {3, 3, 0, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        GdFixture f(1);
        ZelGdPushHistory(&f.gd, c.h2);
        ZelGdPushHistory(&f.gd, c.h1);
        ZelGdPushHistory(&f.gd, c.h0);
        f.gd.temporalLevel = c.cur;
        f.gd.previousTemporalLevel = c.prev;
        EXPECT_EQ(c.skip, ZelGdGetSkipFrame_(&f.gd) != 0)
            << c.cur << c.prev << int(c.h0) << int(c.h1) << int(c.h2);
    }

    /* Bookkeeping drains one frame of each layer's rate at a transition only, down to the floor. */
    GdFixture f(2);
    ZelH264RateControl a = f.rc, b = f.rc;
    a.bufferFullness = 10000;
    a.bufferFloor = -100000;
    b.bufferFullness = 0;
    b.bufferFloor = -1000;
    ZelH264RateControl* rcs[2] = {&a, &b};
    const uint32_t rates[2] = {300, 600};
    f.gd.temporalLevel = 1;
    f.gd.previousTemporalLevel = 1;
    ZelGdDropBookkeeping_(&f.gd, rcs, 2, rates, 33333333);
    EXPECT_EQ(10000, a.bufferFullness);
    f.gd.previousTemporalLevel = 0;
    ZelGdDropBookkeeping_(&f.gd, rcs, 2, rates, 33333333);
    EXPECT_EQ(10000 - 9999, a.bufferFullness);
    EXPECT_EQ(-1010, b.bufferFullness);
    f.gd.temporalLevel = 3;
    f.gd.previousTemporalLevel = 2;
    ZelGdPushHistory(&f.gd, 0);
    ZelGdPushHistory(&f.gd, 0);
    ZelGdPushHistory(&f.gd, 1);
    ZelGdDropBookkeeping_(&f.gd, rcs, 2, rates, 33333333);
    EXPECT_EQ(1 - 9999, a.bufferFullness);

    /* A switched-off temporal layer's budget is spread over all layers. */
    a.bufferFullness = b.bufferFullness = 0;
    a.targetBits[1] = 3000;
    EXPECT_EQ(0, ZelGdSkipLayerRebalance_(&f.gd, rcs, 2, 0, 1));
    EXPECT_EQ(-1500, a.bufferFullness);
    EXPECT_EQ(-1500, b.bufferFullness);
    a.minimalTopLayer = 1;
    ZelGdSkipLayerRebalance_(&f.gd, rcs, 2, 0, 1);
    EXPECT_EQ(-1500, a.bufferFullness);
}

TEST(H264GdTest, IntervalsDivisorsAndCodedFrames)
{
    GdFixture f(1);
    EXPECT_EQ(300000000, ZelGdScaleInterval(&f.gd, 300000000));
    f.gd.temporalLevel = 3;
    EXPECT_EQ(1000000000, ZelGdScaleInterval(&f.gd, 300000000));
    f.gd.temporalLevel = 1;
    EXPECT_EQ(600000000, ZelGdScaleInterval(&f.gd, 300000000));
    f.gd.previousTemporalLevel = 2;
    EXPECT_EQ(2u, ZelGdFrameRateDivisor(&f.gd));
    f.gd.temporalLevel = 0;
    EXPECT_EQ(1u, ZelGdFrameRateDivisor(&f.gd));

    /* Fewer entries than a second: the full rate. */
    EXPECT_EQ(10u, ZelGdCodedFramesPerSecond(&f.gd, 100000000));
    for (int i = 0; i < 20; ++i)
        ZelGdPushHistory(&f.gd, i % 2);
    /* The newest two are not counted; 5 of the 10 before are drops. */
    EXPECT_EQ(5u, ZelGdCodedFramesPerSecond(&f.gd, 100000000));
    EXPECT_EQ(0u, ZelGdCodedFramesPerSecond(&f.gd, 3000000000LL));

    ZelGdSetMaxTemporalLevel(&f.gd, 3);
    f.gd.temporalLevel = 3;
    ZelGdSetMaxTemporalLevel(&f.gd, 1);
    EXPECT_EQ(1, f.gd.temporalLevel);
    ZelGdSetDropOneLevelQp(&f.gd, 2, 70, 1, 50);
    ZelGdSetRaiseQp(&f.gd, 1, 0, 1, 49);
    EXPECT_EQ(50, f.gd.dropOneLevelQp[2]);
    EXPECT_EQ(1, f.gd.raiseQp[1]);
}

void Signal_(int32_t* signal, void* data)
{
    static_cast<std::vector<int32_t>*>(data)->push_back(*signal);
}

TEST(H264GdTest, ResolutionSignalsAndDebugLines)
{
    ASSERT_TRUE(ZelLogInitialize());
    {
        ZelLogCapture log(ZelVideoCodecCommonGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        GdFixture f(1);
        std::vector<int32_t> signals;
        ZelGdSetCallback(&f.gd, Signal_, &signals);
        /* The owed "maintain" signal first; then the boundaries keep the size. */
        ZelGdResolutionChangeUpdate_(&f.gd, 640, 360);
        for (uint32_t a : {77272u, 22727u})
        {
            f.gd.longTermAvgQp = a;
            ZelGdResolutionChangeUpdate_(&f.gd, 640, 360);
        }
        EXPECT_EQ(std::vector<int32_t>({0}), signals);
        f.gd.longTermAvgQp = 77273;
        ZelGdResolutionChangeUpdate_(&f.gd, 640, 360);
        f.gd.longTermAvgQp = 22726;
        ZelGdResolutionChangeUpdate_(&f.gd, 320, 180);
        EXPECT_EQ(std::vector<int32_t>({0, 1, 2}), signals);
        EXPECT_EQ(50000u, f.gd.longTermAvgQp);
        EXPECT_EQ(1, f.gd.resetAverage);
        EXPECT_EQ(320, f.gd.signalWidth);

        f.gd.counter = 1;
        f.rc.unclippedQp = 45;
        f.gd.maxTemporalLevel = 1;
        ZelGdCalculateNextLevel_(&f.gd, 0, 0, &f.rc);
        const std::vector<std::string> m = log.Messages();
        EXPECT_TRUE(H264TestContains(m, "GD - Signalling for maintaining of the current input image size"));
        EXPECT_TRUE(H264TestContains(m, "GD - Signalling for downsample of the input image"));
        EXPECT_TRUE(H264TestContains(m, "GD - Signalling for upsample of the input image"));
        EXPECT_TRUE(H264TestContains(m, "GD - decreasing level = 0/1(Spatial/Temporal)"));
        EXPECT_TRUE(H264TestContains(m, "*********Dropping the max. number of frames**********"));
    }
    ZelLogUninitialize();
}

/* ---- adaptive frame rate ---- */

TEST(H264AfrTest, ModesSwitchAfterFiveMovingAndTenStaticFrames)
{
    ZelAfrState afr;
    ZelAfrInit(&afr);
    const int64_t interval = 33333333;
    /* Low-frame-rate mode: two of three frames skipped at 10 of 30 fps. */
    std::vector<bool> skips;
    for (int i = 0; i < 6; ++i)
        skips.push_back(ZelAfrGetSkipFrame_(&afr, interval, 10));
    EXPECT_EQ(std::vector<bool>({true, true, false, true, true, false}), skips);
    /* lowFps 0 skips nothing. */
    EXPECT_FALSE(ZelAfrGetSkipFrame_(&afr, interval, 0));

    const auto moving = [&] { ZelAfrUpdateFpsMode_(&afr, 10, 100, 300 * 100, 100, interval, 30, 500); };
    const auto still = [&] { ZelAfrUpdateFpsMode_(&afr, 100, 100, 10, 100, interval, 30, 256); };
    for (int i = 0; i < 4; ++i)
        moving();
    ZelAfrUpdateFpsMode_(&afr, 10, 100, 300 * 100, 100, interval, 30, 0); /* maxAsd 0 never moves */
    for (int i = 0; i < 4; ++i)
        moving();
    EXPECT_EQ(0u, afr.switchPending);
    moving();
    EXPECT_EQ(1u, afr.switchPending);
    EXPECT_EQ(30u, afr.currentFps);
    EXPECT_FALSE(ZelAfrGetSkipFrame_(&afr, interval, 10));
    EXPECT_EQ(1u, afr.highFrameRate);

    for (int i = 0; i < 9; ++i)
        still();
    moving(); /* restarts the count */
    for (int i = 0; i < 9; ++i)
        still();
    EXPECT_EQ(0u, afr.switchPending);
    still();
    EXPECT_EQ(1u, afr.switchPending);
    EXPECT_EQ(10u, afr.currentFps);
    EXPECT_EQ(100000000, afr.frameInterval);
    EXPECT_TRUE(ZelAfrGetSkipFrame_(&afr, interval, 10));
    EXPECT_EQ(0u, afr.highFrameRate);
}

} // namespace QUILO_UNITY_ID
} // namespace
