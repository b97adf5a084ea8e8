#include "codecs/VP9/ZelVp9EncRateControl_.h"

#include "codecs/VP9/ZelVp9Encoder.h"

#include "codecs/h264enc/ZelGracefulDegradation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelVp9EncRateControlTest, FrameQuantiserCases)
{
    ZelVp9RateControl rc;
    ZelVp9EncoderSLyr layer = {};
    /* method 0: starting q plus the temporal layer's delta, none on key pictures */
    ZelVp9RateControlConstruct(&rc, 0, 3, 120, 0);
    layer.startQ = 120;
    rc.qpDelta = 10;
    EXPECT_EQ(0, ZelRCGetFrameQpForVp9(&rc, &layer, 3, NULL, 0, 1));
    EXPECT_EQ(130, rc.base.qp);
    rc.keyPicture = 1;
    EXPECT_EQ(0, ZelRCGetFrameQpForVp9(&rc, &layer, 3, NULL, 0, 0));
    EXPECT_EQ(120, layer.currentQ);

    /* method 1 is not supported: q stays, the update does not count the frame */
    ZelVp9RateControlConstruct(&rc, 1, 3, 90, 0);
    EXPECT_EQ(26, ZelRCGetFrameQpForVp9(&rc, &layer, 3, NULL, 0, 0));
    EXPECT_EQ(90, rc.base.qp);
    EXPECT_EQ(26, ZelVp9RcUpdate(&rc, &layer, 0, 0, 1000, 1, 0));
    EXPECT_EQ(0u, rc.base.frameCount);

    /* the first frame takes the initial q whatever the model says */
    ZelVp9RateControlConstruct(&rc, 3, 3, 77, 0);
    rc.miCount = 2000;
    EXPECT_EQ(0, ZelRCGetFrameQpForVp9(&rc, &layer, 3, NULL, 0, 0));
    EXPECT_EQ(77, rc.base.qp);

    /* key picture in layer 0 under method 3: N = 500, A = 12,000 bits gives 160 */
    rc.base.frameCount = 3;
    rc.keyPicture = 1;
    rc.base.lastQp[0] = 100;
    rc.base.bufferFullness = 0;
    rc.base.targetRate = 48000; /* the recomputed buffer target is an eighth of it: 6000 bits */
    EXPECT_EQ(0, ZelRCGetFrameQpForVp9(&rc, &layer, 3, NULL, 0, 0));
    EXPECT_EQ(6000, rc.base.bufferSize);
    EXPECT_EQ(160, rc.base.qp);
    rc.base.lastQp[0] = 200; /* d + 10 wins when higher */
    EXPECT_EQ(0, ZelRCGetFrameQpForVp9(&rc, &layer, 3, NULL, 0, 0));
    EXPECT_EQ(210, rc.base.qp);
}

/* Five frames handled are enough: the sixth frame weighs its complexity against the last frame of its
   layer and sets the TL2 spread. */
TEST(ZelVp9EncRateControlTest, SadRatioAndTl2SpreadStartAfterFiveFrames)
{
    struct Outcome_
    {
        int32_t q;
        int32_t tl2Spread;
    };
    auto run = [](uint32_t frameCount, uint32_t sadPerBlock)
    {
        ZelVp9RateControl rc;
        ZelVp9EncoderSLyr layer = {};
        ZelVp9RateControlConstruct(&rc, 2, 3, 150, 0);
        rc.miCount = 1200;
        rc.base.targetRate = 300000;
        rc.base.frameInterval = 33333333;
        rc.base.frameCount = frameCount;
        rc.base.lastQp[0] = 60;
        rc.base.lastQp[2] = 150;
        rc.base.lastBits[2] = 4000;
        rc.base.lastComplexity[2] = 1000;
        rc.sadSum = sadPerBlock * 300;
        rc.sadBlocks = 300;
        ZelGdState gd = {};
        EXPECT_EQ(0, ZelRCGetFrameQpForVp9(&rc, &layer, 3, &gd, 0, 2));
        return Outcome_{rc.base.qp, rc.tl2Spread};
    };
    for (uint32_t frameCount : {4u, 5u, 6u})
    {
        const bool counted = frameCount >= 5;
        const Outcome_ same = run(frameCount, 1000), busier = run(frameCount, 3000);
        EXPECT_EQ(!counted, same.q == busier.q) << frameCount;
        EXPECT_EQ(counted ? 3 : 1, same.tl2Spread) << frameCount;
    }
}

/* A synthetic encoder whose bits fall with q: q must stay in its bounds and move by at most the
   limits of its temporal layer from one frame of that layer to the next. */
TEST(ZelVp9EncRateControlTest, ModelKeepsBoundsAndStepLimits)
{
    for (int32_t method : {2, 3})
    {
        ZelVp9RateControl rc;
        ZelVp9EncoderSLyr layer = {};
        ZelVp9RateControlConstruct(&rc, method, 3, 150, 0);
        rc.miCount = 1200;
        rc.base.targetRate = 300000;
        rc.base.frameInterval = 33333333;
        ZelGdState gd = {};
        static const uint32_t kPattern[4] = {0, 2, 1, 2};
        int32_t previous[3] = {-1, -1, -1};
        for (uint32_t frame = 0; frame < 300; ++frame)
        {
            const uint32_t tl = kPattern[frame % 4];
            rc.keyPicture = frame == 0;
            rc.sadSum = 300 * (1 + frame % 7) * 300;
            rc.sadBlocks = 300;
            const int32_t d = rc.base.lastQp[tl];
            ASSERT_EQ(0, ZelRCGetFrameQpForVp9(&rc, &layer, 3, &gd, 0, tl));
            const int32_t q = rc.base.qp;
            ASSERT_GE(q, rc.base.qpMin) << method << " " << frame;
            ASSERT_LE(q, rc.base.qpMax) << method << " " << frame;
            if (frame > 0 && previous[tl] >= 0)
            {
                /* the largest rise of any method, plus the buffer push */
                EXPECT_LE(q, d + 50 + 15 + 10) << method << " " << frame;
                EXPECT_GE(q, std::min(d - 25 - 5, int32_t(rc.base.qpMin))) << method << " " << frame;
            }
            previous[tl] = q;
            rc.base.mbQpSum = int32_t(uint32_t(q) * rc.miCount);
            const uint32_t bits = uint32_t(4000000.0 / (q + 1));
            ASSERT_EQ(0, ZelVp9RcUpdate(&rc, &layer, 0, 0, bits, 1, 0));
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
