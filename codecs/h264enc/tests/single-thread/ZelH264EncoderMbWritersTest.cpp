/* Both macroblock writers against the decoder's parsers: random slices of every macroblock kind read
   back equal, the skip runs and flags, the QP of macroblocks without residual, the mb_qp_delta wrap,
   and the CABAC bit estimates against the written length. */
#include "codecs/h264enc/tests/H264EncoderMbHarness.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using h264enctest::MbHarness;
using h264enctest::SliceSetup;

struct Case_
{
    const char* name;
    bool cabac;
    uint32_t sliceType;
    bool t8;
    uint32_t refs;
    uint32_t scanStart, scanEnd;
    uint32_t initIdc;
};

constexpr Case_ kCases_[] = {
    {"CAVLC I", false, 2, false, 0, 0, 15, 0},
    {"CAVLC I 8x8", false, 2, true, 0, 0, 15, 0},
    {"CAVLC P", false, 0, false, 0, 0, 15, 0},
    {"CAVLC P 8x8, 3 refs", false, 0, true, 2, 0, 15, 0},
    {"CAVLC P 2 refs, scan 0..9", false, 0, false, 1, 0, 9, 0},
    {"CAVLC P 8x8, scan 3..12", false, 0, true, 0, 3, 12, 0},
    {"CABAC I", true, 2, false, 0, 0, 15, 0},
    {"CABAC I 8x8", true, 2, true, 0, 0, 15, 0},
    {"CABAC P", true, 0, false, 0, 0, 15, 0},
    {"CABAC P 8x8, 4 refs, idc 1", true, 0, true, 3, 0, 15, 1},
    {"CABAC P 8x8, idc 2, scan 0..5", true, 0, true, 1, 0, 5, 2},
    {"CABAC P scan 2..15", true, 0, false, 0, 2, 15, 0},
    {"CAVLC EI", false, 12, true, 0, 0, 15, 0},
    {"CAVLC EP 2 refs", false, 10, true, 1, 0, 15, 0},
    {"CAVLC EP scan 0..7 (predicted cbp)", false, 10, false, 0, 0, 7, 0},
    {"CAVLC EI scan 4..15 (predicted cbp)", false, 12, true, 0, 4, 15, 0},
    {"CABAC EI", true, 12, true, 0, 0, 15, 0},
    {"CABAC EP 3 refs", true, 10, true, 2, 0, 15, 1},
    {"CABAC EP scan 1..9", true, 10, false, 1, 1, 9, 0},
};

TEST(ZelH264EncoderMbWriters, RandomSlicesReadBack)
{
    std::mt19937 rng(116);
    for (const Case_& c : kCases_)
        for (uint32_t trial = 0; trial < 25; ++trial)
        {
            SCOPED_TRACE(testing::Message() << c.name << " trial " << trial);
            SliceSetup s;
            s.cabac = c.cabac;
            s.sliceType = c.sliceType;
            s.transform8x8 = c.t8;
            s.numRefMinus1 = c.refs;
            s.scanStart = c.scanStart;
            s.scanEnd = c.scanEnd;
            s.cabacInitIdc = c.initIdc;
            s.sliceQp = 10 + rng() % 35;
            s.chromaQpOffset = int32_t(rng() % 7) - 3;
            MbHarness h(s);
            std::vector<uint32_t> kinds;
            for (uint32_t a = 0; a < MbHarness::kMbs; ++a)
            {
                /* 0 P_Skip, 1 I_NxN, 2 I_16x16, 3 inter, 4 the reference layer's mode */
                static const uint32_t kKinds[4][5] = {
                    {0, 1, 2, 3, 3}, {1, 2, 1, 2, 1}, {0, 1, 2, 3, 4}, {1, 2, 4, 4, 1}};
                kinds.push_back(kKinds[c.sliceType / 10 * 2 + (c.sliceType % 10 == 2)][rng() % 5]);
            }
            h.Write(rng, kinds);
            h.ReadBack(uint32_t(kinds.size()));
            if (HasFailure())
                return;
        }
}

/* Skipped macroblocks take the running QP and cost one each in CAVLC; a run ends the slice or precedes
   the next coded macroblock, and CABAC slices of skips alone still end with their terminating bin. */
TEST(ZelH264EncoderMbWriters, SkipRunsAndFlags)
{
    for (const bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        SliceSetup s;
        s.cabac = cabac;
        s.sliceType = 0;
        std::mt19937 rng(3);
        {
            MbHarness h(s);
            std::vector<uint32_t> kinds(MbHarness::kMbs, 0);
            h.Write(rng, kinds);
            for (uint32_t a = 0; a < MbHarness::kMbs; ++a)
            {
                EXPECT_EQ(cabac ? 0u : 1u, h.estimates[a]);
                EXPECT_EQ(26, h.mbs[a].qp[0]);
            }
            h.ReadBack(MbHarness::kMbs);
            if (!cabac)
                /* ue(20) and the stop bit, aligned. */
                EXPECT_EQ(16u, h.slicebits);
        }
        {
            MbHarness h(s);
            std::vector<uint32_t> kinds = {0, 0, 3, 3, 0, 2, 0, 0, 0, 1, 0};
            h.Write(rng, kinds);
            h.ReadBack(uint32_t(kinds.size()));
        }
    }
}

/* A macroblock without residual sends no mb_qp_delta and takes the running QP (the QP of the last one
   that sent it); differences beyond -26..25 wrap by 52. */
TEST(ZelH264EncoderMbWriters, QpRules)
{
    for (const bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        SliceSetup s;
        s.cabac = cabac;
        s.sliceType = 0;
        s.sliceQp = 10;
        std::mt19937 rng(9);
        MbHarness h(s);
        h.Write(rng, {3, 3, 3, 3});
        h.ReadBack(4);
        uint32_t running = 10;
        for (uint32_t a = 0; a < 4; ++a)
        {
            const ZelH264MbData& mb = h.mbs[a];
            if (mb.coded_block_pattern == 0)
                EXPECT_EQ(running, mb.qp[0]);
            running = mb.qp[0];
        }

        struct Wrap
        {
            uint32_t from, to;
            int32_t delta;
        };
        for (const Wrap w : {Wrap{10, 37, -25}, Wrap{10, 36, -26}, Wrap{36, 10, -26}, Wrap{0, 51, -1},
                             Wrap{51, 0, 1}, Wrap{20, 45, 25}})
        {
            SCOPED_TRACE(testing::Message() << w.from << " to " << w.to);
            SliceSetup one = s;
            one.sliceQp = w.from;
            MbHarness g(one);
            std::mt19937 r(1);
            g.Generate(r, 0, 2);
            g.mbs[0].qp[0] = uint8_t(w.to);
            uint32_t residual;
            ZelBitstream save;
            uint32_t run = 0;
            if (cabac)
            {
                ZelCabacInitContexts_(g.slice->contexts, 0, int32_t(w.from), 0);
                ZelCabacInit(&g.slice->cabac);
                ZelMbNeighborsLoadCabac_(&g.mbs[0], 0, MbHarness::kWidth, &g.slice->neighbours);
                ZelPutMbDataCabac(g.layer.get(), g.slice.get(), 0, &residual);
            }
            else
            {
                uint8_t luma[16] = {}, chroma[4] = {};
                ZelPutMbDataCavlc(g.layer.get(), g.slice.get(), luma, chroma, 0, &residual, &save, &run);
            }
            EXPECT_EQ(w.delta, g.mbs[0].mb_qp_delta);
            EXPECT_EQ(w.to, g.slice->work.runningQp);
        }
    }
}

/* The estimate of each macroblock is what its bins added to the code; their sum falls short of the
   slice's length by the terminating bins and the flush only. */
TEST(ZelH264EncoderMbWriters, CabacEstimatesMatchTheLength)
{
    std::mt19937 rng(77);
    for (uint32_t trial = 0; trial < 40; ++trial)
    {
        SliceSetup s;
        s.cabac = true;
        s.sliceType = trial % 2 ? 2 : 0;
        s.transform8x8 = trial % 3 == 0;
        MbHarness h(s);
        std::vector<uint32_t> kinds;
        for (uint32_t a = 0; a < MbHarness::kMbs; ++a)
            kinds.push_back(s.sliceType == 2 ? 1 + rng() % 2 : 1 + rng() % 3);
        h.Write(rng, kinds);
        uint32_t sum = 0;
        for (const uint32_t e : h.estimates)
            sum += e;
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << " estimate " << sum << " written " << h.slicebits);
        /* The flush adds the code register's last bits and the alignment to the byte (at most 17); P
           slices one skip flag a macroblock, well under a bit each here. */
        EXPECT_LE(sum, h.slicebits + 1);
        EXPECT_LE(h.slicebits, sum + 17 + (s.sliceType == 0 ? MbHarness::kMbs : 0));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
