#include "codecs/VP9/ZelVp9BlockInfo.h"

#include "codecs/VP9/tests/ZelVp9ToolTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelVp9BlockInfo, ClampMvKeepsBlocksWithinFiveSamplesOfTheFrame)
{
    struct Case
    {
        ZelVp9Mv in;
        int32_t x, y, w, h;
        ZelVp9Mv out;
    } cases[] = {
        {{-800, 0}, 0, 0, 16, 16, {-168, 0}}, /* 100 samples left: ends 5 samples left of the edge */
        {{0, -800}, 0, 0, 16, 16, {0, -168}},
        {{800, 800}, 48, 32, 16, 16, {168, 360}}, /* 64x72 frame: (64 - 48) * 8 + 40, (72 - 32) * 8 + 40 */
        {{-3, 7}, 16, 16, 8, 8, {-3, 7}},         /* inside: untouched */
        {{-1000, 0}, 8, 0, 8, 8, {-168, 0}},      /* -(8 + 8) * 8 - 40 */
    };
    for (const Case& c : cases)
    {
        ZelVp9Mv out;
        ZelVp9ClampMv(c.in, c.x, c.y, c.w, c.h, 64, 72, &out);
        EXPECT_EQ(c.out.x, out.x) << c.in.x << " at " << c.x;
        EXPECT_EQ(c.out.y, out.y) << c.in.y << " at " << c.y;
    }
}

TEST(ZelVp9BlockInfo, TileLimitsBySuperblockColumns)
{
    struct Case
    {
        uint32_t columns, minimum, maximum;
    } cases[] = {{1, 0, 0}, {7, 0, 0}, {8, 0, 1}, {20, 0, 2}, {64, 0, 4}, {65, 1, 4}, {130, 2, 5}};
    for (const Case& c : cases)
    {
        uint32_t low = 99, high = 99;
        ZelVp9GetTileLog2Limits(&low, &high, c.columns);
        EXPECT_EQ(c.minimum, low) << c.columns;
        EXPECT_EQ(c.maximum, high) << c.columns;
    }
}

TEST(ZelVp9BlockInfo, RecordsSpreadOverTheBlockOnly)
{
    /* Every block shape, each row width taking a copy of its own. */
    constexpr int32_t kStride = 10;
    for (uint32_t log2Width = 3; log2Width <= 6; ++log2Width)
        for (uint32_t log2Height = 3; log2Height <= 6; ++log2Height)
        {
            ZelVp9ModeInfo modes[10 * kStride] = {};
            ZelVp9MvInfo mvs[10 * kStride] = {};
            ZelVp9ModeInfo* first = &modes[kStride + 1];
            first->segmentId = 5;
            first->subModes[3] = ZEL_VP9_NEWMV;
            mvs[kStride + 1].refFrame[0] = 2;
            mvs[kStride + 1].mv[3][0] = {7, -9};
            mvs[kStride + 1].mv[0][1] = {-3, 4};
            ZelVp9CopyBlockAndModeInfo(first, &mvs[kStride + 1], kStride, log2Width, log2Height);
            const int32_t columns = 1 << (log2Width - 3), rows = 1 << (log2Height - 3);
            for (int32_t r = 0; r < 10; ++r)
                for (int32_t c = 0; c < kStride; ++c)
                {
                    const bool inside = r >= 1 && r < 1 + rows && c >= 1 && c < 1 + columns;
                    const ZelVp9MvInfo& mv = mvs[r * kStride + c];
                    EXPECT_EQ(inside ? 5 : 0, modes[r * kStride + c].segmentId)
                        << log2Width << "x" << log2Height << " " << r << "," << c;
                    EXPECT_EQ(inside ? ZEL_VP9_NEWMV : 0, modes[r * kStride + c].subModes[3]);
                    EXPECT_EQ(inside ? 2 : 0, mv.refFrame[0]) << log2Width << "x" << log2Height;
                    EXPECT_EQ(inside ? -9 : 0, mv.mv[3][0].y) << r << "," << c;
                    EXPECT_EQ(inside ? 4 : 0, mv.mv[0][1].y) << r << "," << c;
                }
        }
    /* 8x8 blocks have nothing to spread. */
    ZelVp9ModeInfo single[4] = {};
    single[0].segmentId = 3;
    ZelVp9CopyBlockInfo(single, 2, 3, 3);
    EXPECT_EQ(0, single[1].segmentId);
    EXPECT_EQ(0, single[2].segmentId);
}

TEST(ZelVp9BlockInfo, PastIndependenceAndLastFrame)
{
    ZelVp9FrameHeader header;
    memset(&header, 0x55, sizeof(header));
    ZelVp9SetupPastIndependence(&header);
    EXPECT_EQ(0, header.segmentationAbsOrDeltaUpdate);
    for (uint32_t s = 0; s < 8; ++s)
        for (uint32_t f = 0; f < 4; ++f)
        {
            EXPECT_EQ(0, header.featureEnabled[s][f]);
            EXPECT_EQ(0, header.featureData[s][f]);
        }
    EXPECT_EQ(1, header.loopFilterRefDeltas[0]);
    EXPECT_EQ(0, header.loopFilterRefDeltas[1]);
    EXPECT_EQ(-1, header.loopFilterRefDeltas[2]);
    EXPECT_EQ(-1, header.loopFilterRefDeltas[3]);
    EXPECT_EQ(0, header.loopFilterModeDeltas[0]);
    EXPECT_EQ(0, header.loopFilterModeDeltas[1]);
    EXPECT_EQ(1, header.loopFilterDeltaEnabled);
    EXPECT_EQ(0, header.refFrameSignBias[1] | header.refFrameSignBias[2] | header.refFrameSignBias[3]);
    EXPECT_EQ(1, header.independent);
    EXPECT_EQ(0x55, header.loopFilterLevel); /* the rest stays */

    header.frameType = 1;
    header.intra = 1;
    header.showFrame = 0;
    ZelVp9LastFrameInfo last;
    ZelVp9SaveLastFrameInfo(&last, &header, 320, 180);
    EXPECT_EQ(1, last.frameType);
    EXPECT_EQ(0, last.showFrame);
    EXPECT_EQ(1, last.intraOnly);
    EXPECT_EQ(320u, last.width);
    EXPECT_EQ(180u, last.height);

    ZelVp9SymbolCounts counts;
    memset(&counts, 1, sizeof(counts));
    ZelVp9ClearCounts(&counts);
    EXPECT_EQ(0u, counts.coefModel[0][0][0][0][0][0]);
    EXPECT_EQ(0u, counts.mvHp[1][1]);
}

/* A decided block lands where prediction reads it: the block's mode in the last quarter, its vectors in every
   quarter (the neighbours' search reads the last), and an intra block with no references. */
TEST(ZelVp9BlockInfo, DecisionsWriteTheUnitRecords)
{
    ZelVp9BlockDecision inter = {{7, 9}, {1, 0}, 13, {}, 0, 0, {1, 3}, {{{-5, 6}, {2, -1}}}};
    ZelVp9BlockDecision quarters = inter;
    quarters.belowEight = 1;
    quarters.mode = 10;
    const uint8_t quarterModes[4] = {10, 12, 13, 11};
    memcpy(quarters.subModes, quarterModes, 4);
    for (uint32_t k = 0; k < 4; ++k)
        quarters.mv[k][0] = {static_cast<int16_t>(k), static_cast<int16_t>(-int(k))};
    ZelVp9BlockDecision intra = {{1, 2}, {0, 1}, 4, {4, 4, 4, 4}, 9, 0, {2, 0}, {}};
    struct Case
    {
        const ZelVp9BlockDecision* decision;
        uint8_t modes[4];
        int8_t refFrame[2];
        int16_t lastX; /* the vector the neighbours' search finds */
    } cases[] = {
        {&inter, {13, 13, 13, 13}, {1, 3}, -5},
        {&quarters, {10, 12, 13, 11}, {1, 3}, 3},
        {&intra, {4, 4, 4, 4}, {0, 0}, 0},
    };
    for (const Case& c : cases)
    {
        ZelVp9ModeInfo block = {};
        ZelVp9MvInfo mv = {};
        ZelVp9BlockSide side = {};
        ZelVp9SetBlockDecision(&block, &mv, &side, c.decision);
        EXPECT_EQ(0, memcmp(c.modes, block.subModes, 4)) << (int)c.decision->mode;
        EXPECT_EQ(c.refFrame[0], mv.refFrame[0]);
        EXPECT_EQ(c.refFrame[1], mv.refFrame[1]);
        EXPECT_EQ(c.lastX, mv.mv[3][0].x);
        EXPECT_EQ(c.decision->words[1], side.words[1]);
        EXPECT_EQ(c.decision->flags[1], side.flags[1]);
    }
    ZelVp9ModeInfo block = {};
    ZelVp9MvInfo mv = {};
    ZelVp9BlockSide side = {};
    ZelVp9SetBlockDecision(&block, &mv, &side, &intra);
    EXPECT_EQ(9, block.uvMode);
    ZelVp9SetBlockDecision(&block, &mv, &side, &inter);
    EXPECT_EQ(2, mv.mv[2][1].x) << "every quarter holds the block's vectors";
}

TEST(ZelVp9BlockInfo, SegmentIdsCopyUnitByUnit)
{
    ZelVp9ModeInfo modes[3 * 4] = {};
    for (uint32_t i = 0; i < 12; ++i)
        modes[i].segmentId = static_cast<uint8_t>(i % 8);
    uint8_t map[2 * 5];
    memset(map, 0xEE, sizeof(map));
    ZelVp9CopySegmentIds(map, 5, modes, 4, 3, 2);
    const uint8_t expected[10] = {0, 1, 2, 0xEE, 0xEE, 4, 5, 6, 0xEE, 0xEE};
    EXPECT_EQ(0, memcmp(expected, map, sizeof(map)));
}

TEST(ZelVp9ThreadScratch, EveryRefusedRequestLeavesNothingBehind)
{
    for (ZelBool encoder : {ZEL_FALSE, ZEL_TRUE})
    {
        ZelVp9RefusingAllocator counting;
        ZelVp9ThreadScratch scratch;
        ASSERT_EQ(&scratch, ZelVp9ThreadScratchConstruct(&scratch, encoder, 4096, &counting.allocator));
        const uint64_t needed = counting.requests;
        EXPECT_EQ(encoder ? 17u : 12u, needed);
        EXPECT_EQ(ZEL_VP9_WORK_STRIDE, scratch.workStride);
        EXPECT_EQ(4096u, scratch.bitstream.size);
        memset(scratch.workBuffer, 1, ZEL_VP9_WORK_BYTES);
        memset(scratch.lumaCoefficients, 1, 64 * 64 * sizeof(int16_t));
        if (encoder)
            memset(scratch.encBuffer13056, 1, 13056);
        scratch.leftPartitionContext[7] = 9;
        scratch.leftNonzeroContext[2][15] = 9;
        ZelVp9ThreadScratchClearLeft(&scratch);
        EXPECT_EQ(0, scratch.leftPartitionContext[7]);
        EXPECT_EQ(0, scratch.leftNonzeroContext[2][15]);
        ZelVp9ThreadScratchDestruct(&scratch);
        EXPECT_EQ(0, counting.outstanding);
        EXPECT_EQ(0, counting.outstandingBytes);
        for (uint64_t n = 1; n <= needed; ++n)
        {
            ZelVp9RefusingAllocator refusing(n);
            EXPECT_EQ(NULL, ZelVp9ThreadScratchConstruct(&scratch, encoder, 4096, &refusing.allocator)) << n;
            EXPECT_EQ(0, refusing.outstanding) << n;
        }
    }
    /* No bitstream buffer: a reader over nothing. */
    ZelVp9RefusingAllocator counting;
    ZelVp9ThreadScratch scratch;
    ASSERT_EQ(&scratch, ZelVp9ThreadScratchConstruct(&scratch, ZEL_FALSE, 0, &counting.allocator));
    EXPECT_EQ(NULL, scratch.bitstreamBuffer);
    EXPECT_EQ(11u, counting.requests);
    ZelVp9ThreadScratchDestruct(&scratch);
    EXPECT_EQ(0, counting.outstanding);
}

} // namespace QUILO_UNITY_ID
} // namespace
