/*
 * Checks how ZelVp9AdaptProbs blends saved probabilities with a frame's symbol counts, and which
 * groups of probabilities the frame header lets it touch. The saved and current contexts start
 * with different fill bytes, so a result shows whether it came from the saved slot, from an
 * untouched current context or from the counts. The first test varies counts and frame type on one
 * coefficient node, the second varies the header flags.
 */
#include "codecs/VP9/ZelVp9ProbContext.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

struct Contexts_
{
    ZelVp9ProbContext saved;
    ZelVp9ProbContext current;
    ZelVp9SymbolCounts counts;
    ZelVp9FrameHeader header = {};
    Contexts_()
    {
        // Probabilities are single bytes, so memset sets them all: a result of 128 points to the
        // saved slot, 200 to a current value left alone.
        memset(&saved, 128, sizeof(saved));
        memset(&current, 200, sizeof(current));
        memset(&counts, 0, sizeof(counts));
        header.refreshFrameContext = 1;
    }
};

TEST(ZelVp9ProbContext, MergeCases)
{
    // The expected value is (128 x (256 - factor) + p x factor + 128) >> 8. 24 zeros give (128 x
    // 144 + 255 x 112 + 128) >> 8 = 184, while 12 zeros halve the factor to 56 and give 156.
    // Counts above 24 add nothing, and with intra set the factor stays 112 even when lastFrameType
    // is 0.
    struct Case
    {
        const char* name;
        uint8_t intra, lastFrameType;
        uint32_t zeros, ones;
        uint8_t expected;
    } cases[] = {
        {"no counts keep the saved probability", 1, 0, 0, 0, 128},
        {"24 zeros: p 255, factor 112", 1, 0, 24, 0, 184},
        {"after a key frame: factor 128", 0, 0, 24, 0, 192},
        {"saturated count", 1, 0, 240, 0, 184},
        {"even split", 1, 0, 12, 12, 128},
        {"half the saturation", 1, 1, 12, 0, 156},
    };
    for (const Case& c : cases)
    {
        Contexts_ x;
        x.header.intra = c.intra;
        /* Node 1 of a coefficient context: ZERO against ONE and above. */
        x.counts.coefModel[1][0][1][2][3][0] = c.zeros;
        x.counts.coefModel[1][0][1][2][3][1] = c.ones;
        ZelVp9AdaptProbs(&x.saved, &x.current, &x.counts, &x.header, c.lastFrameType);
        EXPECT_EQ(c.expected, x.current.coef[1][0][1][2][3][1]) << c.name;
        EXPECT_EQ(c.expected, x.saved.coef[1][0][1][2][3][1]) << c.name << ": saved as well";
    }
}

TEST(ZelVp9ProbContext, WhatEachFrameAdapts)
{
    {
        Contexts_ x;
        x.header.refreshFrameContext = 0;
        x.counts.skip[0][0] = 50;
        const Contexts_ before;
        ZelVp9AdaptProbs(&x.saved, &x.current, &x.counts, &x.header, 0);
        EXPECT_EQ(0, memcmp(&before.saved, &x.saved, sizeof(x.saved))) << "no refresh: nothing changes";
        EXPECT_EQ(0, memcmp(&before.current, &x.current, sizeof(x.current)));
    }
    {
        Contexts_ x;
        x.header.errorResilientMode = 1;
        x.counts.coefModel[0][0][0][0][0][0] = 50;
        ZelVp9AdaptProbs(&x.saved, &x.current, &x.counts, &x.header, 0);
        EXPECT_EQ(200, x.current.coef[0][0][0][0][0][1]) << "saved without adaptation";
        EXPECT_EQ(0, memcmp(&x.saved, &x.current, sizeof(x.saved)));
    }
    {
        Contexts_ x;
        x.header.intra = 1;
        x.counts.skip[1][0] = 50;
        // Node 2 sees 20 against 20 and stays at 128; node 1 sees no zeros against 40 larger
        // tokens, so it has to move.
        x.counts.coefModel[3][1][0][5][5][1] = 20;
        x.counts.coefModel[3][1][0][5][5][2] = 20;
        ZelVp9AdaptProbs(&x.saved, &x.current, &x.counts, &x.header, 0);
        EXPECT_EQ(200, x.current.skip[1]) << "an intra frame adapts no modes";
        EXPECT_EQ(0, memcmp(ZelVp9DefaultPartitionProbs, x.saved.partition, sizeof(x.saved.partition)));
        EXPECT_EQ(128, x.current.coef[3][1][0][5][5][2]) << "ONE against TWO, evenly";
        EXPECT_NE(128, x.current.coef[3][1][0][5][5][1]);
        /* Band 0 has three contexts only. */
        x.counts.coefModel[0][0][0][0][4][0] = 50;
        // Back to the marker value, so that 200 below proves the count for the unused context was
        // ignored.
        memset(&x.current, 200, sizeof(x.current));
        ZelVp9AdaptProbs(&x.saved, &x.current, &x.counts, &x.header, 0);
        EXPECT_EQ(200, x.current.coef[0][0][0][0][4][1]);
    }
    {
        Contexts_ x;
        x.counts.skip[1][0] = 20;
        x.counts.interMode[2][2] = 20; /* ZEROMV: the tree's first leaf */
        x.counts.mvHp[0][1] = 20;
        x.counts.tx8x8[0][0] = 20;
        x.counts.interpFilter[0][0] = 20;
        ZelVp9AdaptProbs(&x.saved, &x.current, &x.counts, &x.header, 1);
        EXPECT_EQ(192, x.current.skip[1]) << "(128 x 128 + 128 x 255 + 128) >> 8";
        EXPECT_EQ(192, x.current.interMode[2][0]);
        EXPECT_EQ(128, x.current.interMode[2][1]) << "no counts below the first node";
        EXPECT_EQ(200, x.current.mvHp[0]) << "high precision not allowed";
        EXPECT_EQ(200, x.current.tx8x8[0][0]) << "transform size not selected";
        EXPECT_EQ(200, x.current.interpFilter[0][0]) << "filter not switchable";
        EXPECT_EQ(128, x.current.mvJoint[0]) << "adapted from the saved slot";
        x.header.allowHighPrecisionMv = 1;
        x.header.txMode = ZEL_VP9_TX_MODE_SELECT;
        x.header.interpFilter = ZEL_VP9_FILTER_SWITCHABLE;
        // The first call stored its result in saved as well, so the slot returns to 128 before the
        // formula is applied again: mvHp becomes (128 x 128 + 1 x 128 + 128) >> 8 = 65.
        memset(&x.saved, 128, sizeof(x.saved));
        ZelVp9AdaptProbs(&x.saved, &x.current, &x.counts, &x.header, 1);
        EXPECT_EQ(65, x.current.mvHp[0]) << "all ones: p clipped to 1";
        EXPECT_EQ(192, x.current.tx8x8[0][0]);
        EXPECT_EQ(192, x.current.interpFilter[0][0]);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
