/* Deblocking: the edge filters and internal strengths in every form, and the passes that derive
   strengths and thresholds, watched through recording kernels in the slots. */
#include "codecs/H264/ZelH264Deblock.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelH264SlicePreparation.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* p3..p0 | q0..q3 */
const uint8_t kLine_[8] = {58, 60, 62, 64, 72, 74, 76, 78};

/* One macroblock (luma 16, chroma 8) whose every line across the macroblock edge is kLine_ around it,
   flat beyond, with `before` samples of the neighbour in front. */
struct EdgeBlock_
{
    // The block is n x n samples, with `before` of the neighbour's in front: 4 for luma, whose
    // filter reads back to p3, and 2 for chroma, which reads only p1 and p0.
    uint32_t n, before;
    int32_t stride;
    bool vertical;
    std::vector<uint8_t> bytes;
    EdgeBlock_(bool luma, bool verticalIn) : n(luma ? 16 : 8), before(luma ? 4 : 2), vertical(verticalIn)
    {
        // The buffer is a square of stride x stride, so the same size holds the block whether the
        // neighbour's samples lie to its left or above it.
        stride = int32_t(n + before + 3);
        bytes.assign(size_t(stride) * (n + before + 3), 0);
        for (uint32_t along = 0; along < n; ++along)
            for (uint32_t k = 0; k < n + before; ++k)
            {
                // Chroma starts later in kLine_, at p1: with `before` 2, k = 0 gives i = 2, the
                // sample 62 at position -2. Position 0 is 72 in both planes. From i = 8 on the
                // last value, 78, is repeated, so the far side of the block is flat.
                const uint32_t i = k + (4 - before);
                At(along, int32_t(k) - int32_t(before)) = kLine_[i < 8 ? i : 7];
            }
    }
    /* across: position over the edge (negative before it). */
    uint8_t& At(uint32_t along, int32_t across)
    {
        // Across a vertical edge is x, across a horizontal one is y. Swapping the roles here lets
        // one expected line serve both directions. The margin is added on the across axis only, so
        // `along` must not be negative.
        const int32_t x = vertical ? across + int32_t(before) : int32_t(along);
        const int32_t y = vertical ? int32_t(along) : across + int32_t(before);
        return bytes[size_t(y * stride + x)];
    }
    // The kernels take the address of q0 on the first line, and reach the p samples at negative
    // offsets from it.
    uint8_t* Samples() { return &At(0, 0); }
};

// Returns a reference to the whole set of forms, so that a test can run each one and also single
// out the portable one as its yardstick.
const ZelVideoKernelForms<ZelH264DeblockFilterKernel>& Forms_(bool luma, bool vertical)
{
    return luma ? (vertical ? ZelDeblockFilterLumaVerticalEdge_Forms
                            : ZelDeblockFilterLumaHorizontalEdge_Forms)
                : (vertical ? ZelDeblockFilterChromaVerticalEdge_Forms
                            : ZelDeblockFilterChromaHorizontalEdge_Forms);
}

TEST(ZelH264DeblockFilters, OneLineOfEachPath)
{
    struct Case
    {
        bool luma;
        uint8_t bS, alpha, tC0;
        // p3..p0 then q0..q3 after filtering. The first two entries are not compared for chroma,
        // whose block has no such samples.
        uint8_t want[8];
    };
    // beta is 6 throughout. First case: tC is 4 and delta is ((72 - 64) * 4 + 62 - 74 + 4) >> 3 =
    // 3, so 64 and 72 become 67 and 69; p1 moves by (60 + 68 - 2 * 62) >> 1 = 2 to 64. Third case:
    // 8 is below (40 >> 2) + 2 = 12, so three samples a side change, p0 to (60 + 2 * 62 + 2 * 64 +
    // 2 * 72 + 74 + 4) >> 3 = 66.
    const Case cases[] = {
        /* tC = tC0 + 2, p1 and q1 move by at most tC0. */
        {true, 2, 20, 2, {58, 60, 64, 67, 69, 72, 76, 78}},
        /* |p0 - q0| = 8 is not below (20 >> 2) + 2: only p0 and q0 change. */
        {true, 4, 20, 0, {58, 60, 62, 66, 71, 74, 76, 78}},
        {true, 4, 40, 0, {58, 62, 65, 66, 70, 72, 74, 78}},
        {false, 2, 20, 2, {58, 60, 62, 67, 69, 74, 76, 78}},
        {false, 4, 20, 0, {58, 60, 62, 66, 71, 74, 76, 78}},
        /* alpha 0 filters nothing. */
        {true, 4, 0, 0, {58, 60, 62, 64, 72, 74, 76, 78}},
        {true, 2, 0, 2, {58, 60, 62, 64, 72, 74, 76, 78}},
        {false, 4, 0, 0, {58, 60, 62, 64, 72, 74, 76, 78}},
    };
    for (const Case& c : cases)
        for (bool vertical : {true, false})
            for (const auto& f : ZelH264AllForms(Forms_(c.luma, vertical)))
            {
                EdgeBlock_ block(c.luma, vertical);
                // Entry 0 is the threshold for the macroblock edge and entry 1 the one for the
                // edges inside. They are equal here, since only the macroblock edge has a
                // strength.
                const uint8_t alpha[2] = {c.alpha, c.alpha}, beta[2] = {6, 6};
                uint8_t bS[16] = {0}, tC0[16] = {0};
                // Strengths come four to an edge, one for each segment. Setting the first four
                // alone filters the macroblock edge and keeps the inner edges from changing the
                // samples that are compared.
                for (uint32_t s = 0; s < 4; ++s)
                {
                    bS[s] = c.bS;
                    tC0[s] = c.tC0;
                }
                f.second(block.Samples(), block.stride, alpha, beta, tC0, bS);
                // Chroma has two samples in front of the edge, so its comparison starts at -2,
                // which is want[2]. Each line along the edge must give the same result, which also
                // catches a form that treats some of its lines differently.
                const int32_t first = c.luma ? -4 : -2;
                for (uint32_t along = 0; along < block.n; ++along)
                    for (int32_t k = first; k < 4; ++k)
                        ASSERT_EQ(c.want[k + 4], block.At(along, k))
                            << f.first << (c.luma ? " luma" : " chroma")
                            << (vertical ? " vertical" : " horizontal") << " bS " << int(c.bS) << " alpha "
                            << int(c.alpha) << " line " << along << " at " << k;
            }
}

TEST(ZelH264DeblockFilters, StrengthsThatFilterNothing)
{
    // The seed goes into the trace, so a failure on random samples names the draw that caused it.
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    for (bool luma : {true, false})
        for (bool vertical : {true, false})
            for (const auto& f : ZelH264AllForms(Forms_(luma, vertical)))
                for (int t = 0; t < 20; ++t)
                {
                    const int32_t stride = 24;
                    std::vector<uint8_t> samples(stride * 24);
                    ZelH264DrawEdgeSamples(rng, samples.data(), stride, 24, 24);
                    const std::vector<uint8_t> before = samples;
                    // These are the top values of the threshold tables, as is the 25 for tC0
                    // below. Thresholds then hold back as little as they can, and it is left to
                    // the strengths to stop the filter.
                    const uint8_t alpha[2] = {255, 255}, beta[2] = {18, 18};
                    uint8_t tC0[16], bS[16] = {0};
                    memset(tC0, 25, sizeof(tC0));
                    /* Chroma has no edges at luma edges 1 and 3: their strengths are not read. */
                    if (!luma && t % 2 == 1)
                        for (uint32_t s = 0; s < 4; ++s)
                            bS[4 + s] = bS[12 + s] = 3;
                    // The block starts at row 4, column 4 of a 24 x 24 buffer, which leaves four
                    // samples on each side of a 16 x 16 luma block. The whole buffer is compared
                    // afterwards, so a write into the margins fails too.
                    f.second(samples.data() + 4 * stride + 4, stride, alpha, beta, tC0, bS);
                    ASSERT_EQ(before, samples) << f.first << (luma ? " luma" : " chroma")
                                               << (vertical ? " vertical" : " horizontal");
                }
}

/* Each edge sees the samples the previous one left: filtering edge 0, then edge 1 alone on the
   result, equals filtering both at once. */
TEST(ZelH264DeblockFilters, EdgesInOrderOfPosition)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    for (bool luma : {true, false})
        for (bool vertical : {true, false})
            for (const auto& f : ZelH264AllForms(Forms_(luma, vertical)))
                for (int t = 0; t < 40; ++t)
                {
                    const int32_t stride = 24;
                    std::vector<uint8_t> together(stride * 24);
                    ZelH264DrawEdgeSamples(rng, together.data(), stride, 24, 24);
                    std::vector<uint8_t> apart = together;
                    const uint8_t alpha[2] = {uint8_t(rng.Range(20, 255)), uint8_t(rng.Range(20, 255))};
                    const uint8_t beta[2] = {uint8_t(rng.Range(4, 18)), uint8_t(rng.Range(4, 18))};
                    uint8_t tC0[16], bS[16], first[16] = {0}, second[16] = {0};
                    for (uint8_t& v : tC0)
                        v = uint8_t(rng.Range(0, 25));
                    ZelH264DrawStrengths(rng, false, bS);
                    // The strengths are laid out by luma edges, four apart. The next chroma edge,
                    // 4 chroma samples in, lies at luma edge 2, so its strengths start at entry 8
                    // instead of 4.
                    const uint32_t next = luma ? 4 : 8;
                    memcpy(first, bS, 4);
                    memcpy(second + next, bS + next, 4);
                    // `second` is zero except for the one inner edge, so this copy clears the
                    // other inner edges from the joint call. Without it the joint call would
                    // filter edges that neither of the separate calls does.
                    memcpy(bS + 4, second + 4, 12);
                    uint8_t* origin = together.data() + 4 * stride + 4;
                    f.second(origin, stride, alpha, beta, tC0, bS);
                    // The same offset into the copy, so both buffers are filtered at the same
                    // place. The two calls must run in this order, because the inner edge reads
                    // samples the macroblock edge may have changed.
                    uint8_t* o2 = apart.data() + (origin - together.data());
                    f.second(o2, stride, alpha, beta, tC0, first);
                    f.second(o2, stride, alpha, beta, tC0, second);
                    ASSERT_EQ(together, apart) << f.first;
                }
}

/* A macroblock at the picture's left or top edge has no strength on that edge: every form leaves the
   samples beyond it unread, so a plane without margins is filtered in place (a read before the
   buffer is an error under the address sanitizer) and equals the portable form's result. */
TEST(ZelH264DeblockFilters, NothingReadAcrossAnEdgeWithoutStrength)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    for (bool luma : {true, false})
        for (bool vertical : {true, false})
            for (const auto& f : ZelH264AllForms(Forms_(luma, vertical)))
                for (int t = 0; t < 20; ++t)
                {
                    /* The block alone, its first sample the buffer's first. */
                    const int32_t n = luma ? 16 : 8;
                    // Exactly n x n bytes, with the stride equal to the width: a read before the
                    // first row, or left of the first sample, falls outside the allocation.
                    std::unique_ptr<uint8_t[]> exact(new uint8_t[size_t(n) * n]);
                    ZelH264DrawEdgeSamples(rng, exact.get(), n, n, n);
                    // The same block inside a buffer with a margin of at least four zeros on each
                    // side, where the portable form can read freely.
                    std::vector<uint8_t> wide(size_t(24) * 24, 0);
                    for (int32_t y = 0; y < n; ++y)
                        memcpy(wide.data() + (4 + y) * 24 + 4, exact.get() + y * n, size_t(n));
                    const uint8_t alpha[2] = {uint8_t(rng.Range(20, 255)), uint8_t(rng.Range(20, 255))};
                    const uint8_t beta[2] = {uint8_t(rng.Range(4, 18)), uint8_t(rng.Range(4, 18))};
                    uint8_t tC0[16], bS[16];
                    for (uint8_t& v : tC0)
                        v = uint8_t(rng.Range(0, 25));
                    ZelH264DrawStrengths(rng, false, bS);
                    // The drawn strengths may include the macroblock edge. Clearing it creates the
                    // condition under test, while the inner edges keep theirs and still change
                    // samples.
                    memset(bS, 0, 4);
                    f.second(exact.get(), n, alpha, beta, tC0, bS);
                    Forms_(luma, vertical).portable(wide.data() + 4 * 24 + 4, 24, alpha, beta, tC0, bS);
                    // The buffers have different strides, n and 24, so they are compared a row at
                    // a time.
                    for (int32_t y = 0; y < n; ++y)
                        ASSERT_EQ(0, memcmp(exact.get() + y * n, wide.data() + (4 + y) * 24 + 4, size_t(n)))
                            << f.first << (luma ? " luma" : " chroma") << (vertical ? " vertical" : " horizontal")
                            << " row " << y;
                }
}

TEST(ZelH264DeblockFilters, InternalStrengths)
{
    struct Case
    {
        // Everything else in the record is zero, so a strength other than 0 can come only from
        // these fields: the kind of macroblock, its partitioning, and what block 0 holds.
        uint8_t typeCode, mbType;
        bool spatialChange;
        uint8_t nonZero0; /* block 0: before the first segment of vertical edge 1, and nowhere else */
        ZelH264Mv mv0;
        // `want` is the strength of the first segment of edge 1, the one next to block 0;
        // `wantElsewhere` is that of the other eleven. 0xA5 stands for an entry that must keep its
        // fill value.
        uint8_t want, wantElsewhere;
    };
    // The vector limit is inclusive: 4 quarter samples apart gives 1, 3 apart gives 0. In the
    // third case the distance is 32768, one more than a signed 16-bit value can hold, so a form
    // that wraps or takes it for negative would miss the strength.
    const Case cases[] = {
        {31, 3, false, 0, {0, 4}, 1, 0},      /* P_8x8: a vector 4 apart from block 1's */
        {31, 3, false, 0, {-3, 3}, 0, 0},     /* 3 apart */
        {31, 3, false, 0, {-32768, 0}, 1, 0}, /* as far apart as 16 bits allow */
        {31, 0, false, 0, {40, 0}, 0, 0},     /* 16x16: no motion edges inside */
        {31, 0, false, 3, {0, 0}, 2, 0},      /* coefficients */
        {159, 1, false, 2, {0, 0}, 2, 0},
        {47, 0, false, 5, {9, 9}, 0, 0}, /* P_Skip */
        {0, 0, false, 0, {0, 0}, 3, 3},  /* intra */
        {3, 0, true, 0, {0, 0}, 3, 3},
        {15, 0, false, 0, {0, 0}, 3, 3}, /* I_BL */
        {15, 0, true, 1, {0, 0}, 1, 0},
        {79, 0, false, 1, {5, 5}, 0xA5, 0xA5}, /* B_Skip: nothing written */
        {20, 0, false, 0, {0, 0}, 0xA5, 0xA5}, /* past the intra codes below I_BL: nothing written */
        {14, 0, false, 0, {0, 0}, 3, 3},       /* the last of them */
    };
    for (const auto& f : ZelH264AllForms(ZelGetInternalEdgeBs_Forms))
        for (const Case& c : cases)
        {
            ZelH264MbData mb;
            memset(&mb, 0, sizeof(mb));
            mb.typeCode = c.typeCode;
            mb.mb_type = c.mbType;
            mb.nonZero[0] = c.nonZero0;
            mb.mv[0] = c.mv0;
            uint8_t out[12];
            // A fill that is no valid strength shows whether the kernel wrote an entry or left it
            // alone; zeros would hide the difference from a written 0.
            memset(out, 0xA5, sizeof(out));
            // The result is three inner edges of four strengths each, with edge 1 first: the
            // strength of edge e, segment s is out[(e - 1) * 4 + s].
            f.second(&mb, kZelH264EdgeBlocks[1], kZelH264EdgePartitions[1], kZelH264EdgePositions[1], 1,
                     c.spatialChange, out);
            EXPECT_EQ(c.want, out[0]) << f.first << " code " << int(c.typeCode);
            for (uint32_t k = 1; k < 12; ++k)
                EXPECT_EQ(c.wantElsewhere, out[k])
                    << f.first << " code " << int(c.typeCode) << " entry " << k;
        }
    /* Different pictures across the 8x8 boundary (edge 2 lies between partitions 0 and 1). */
    for (const auto& f : ZelH264AllForms(ZelGetInternalEdgeBs_Forms))
    {
        ZelH264MbData mb;
        memset(&mb, 0, sizeof(mb));
        mb.typeCode = 31;
        mb.mb_type = 3;
        // Partition 1, the upper right one, predicts from another picture than the other three. On
        // edge 2 the two upper segments lie between partitions 0 and 1 and get 1; the two lower
        // ones lie between partitions 2 and 3, which agree, and get 0.
        mb.refPicId[1] = 1;
        uint8_t out[12];
        f.second(&mb, kZelH264EdgeBlocks[1], kZelH264EdgePartitions[1], kZelH264EdgePositions[1], 1,
                 ZEL_FALSE, out);
        const uint8_t want[12] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(0, memcmp(want, out, 12)) << f.first;
    }
}

/* The passes, watched through the slots: each filter call's direction, strengths and thresholds. */
struct Call_
{
    char kind; /* 'L' luma, 'C' chroma */
    bool vertical;
    // The address tells the plane and the macroblock of a call, since the records carry no
    // macroblock number.
    uint8_t* samples;
    uint8_t alpha[2], beta[2], tC0[16], bS[16];
};

// Shared by all recorders, because the slots hold plain functions that have no argument for a
// context. It is emptied when a Recording_ is made, so a test must read it before it makes the
// next one.
std::vector<Call_> calls_;

// The slot's signature tells neither plane nor direction, so each slot gets its own instance with
// both built in. The recorders leave the samples alone; tests using them see decisions, not
// filtered pictures.
template <char kKind, bool kVertical>
void Record_(uint8_t* samples, int32_t, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tC0,
             const uint8_t* bS)
{
    Call_ c;
    c.kind = kKind;
    c.vertical = kVertical;
    c.samples = samples;
    memcpy(c.alpha, alpha, 2);
    memcpy(c.beta, beta, 2);
    memset(c.tC0, 0, 16);
    // Chroma has two edges of four tC0 values each, packed together, so just eight are copied and
    // the rest of the record stays 0. The strengths keep the luma layout of sixteen for both
    // planes.
    memcpy(c.tC0, tC0, kKind == 'L' ? 16 : 8);
    memcpy(c.bS, bS, 16);
    calls_.push_back(c);
}

/* Puts recorders in the filter slots and the previous kernels back afterwards. */
struct Recording_
{
    // The slots are global, so they must be put back even when an ASSERT leaves a test early,
    // which is why this happens in the destructor. The order here has to match the one used there.
    ZelH264DeblockFilterKernel* saved[4];
    Recording_()
        : saved{ZelDeblockFilterLumaVerticalEdge_, ZelDeblockFilterLumaHorizontalEdge_,
                ZelDeblockFilterChromaVerticalEdge_, ZelDeblockFilterChromaHorizontalEdge_}
    {
        calls_.clear();
        ZelDeblockFilterLumaVerticalEdge_ = Record_<'L', true>;
        ZelDeblockFilterLumaHorizontalEdge_ = Record_<'L', false>;
        ZelDeblockFilterChromaVerticalEdge_ = Record_<'C', true>;
        ZelDeblockFilterChromaHorizontalEdge_ = Record_<'C', false>;
    }
    ~Recording_()
    {
        ZelDeblockFilterLumaVerticalEdge_ = saved[0];
        ZelDeblockFilterLumaHorizontalEdge_ = saved[1];
        ZelDeblockFilterChromaVerticalEdge_ = saved[2];
        ZelDeblockFilterChromaHorizontalEdge_ = saved[3];
    }
};

/* A picture of w x h macroblocks with its records, all in one slice unless told. The planes have rows
   above and below them, as padded pictures do: the filters read across every edge they are given,
   the picture's own edges too (with strengths 0). */
struct Picture_
{
    // The image holds pointers into this object's own planes. A copied Picture_ would still point
    // at the planes of the one it was copied from, so make a new one instead of copying.
    uint32_t w, h;
    std::vector<uint8_t> y, u, v;
    ZelPaddedImage image;
    std::vector<ZelH264MbData> mbs;
    std::vector<uint8_t> availability;
    // Luma gets four spare rows above and four below, chroma two and two: as many as the filters
    // read across an edge. The planes start as zeros.
    Picture_(uint32_t wIn, uint32_t hIn, uint8_t typeCode, uint8_t qp)
        : w(wIn), h(hIn), y(16 * w * (16 * h + 8)), u(8 * w * (8 * h + 4)), v(8 * w * (8 * h + 4)),
          mbs(w * h), availability(w * h)
    {
        memset(&image, 0, sizeof(image));
        image.luma = y.data() + 4 * 16 * w;
        image.u = u.data() + 2 * 8 * w;
        image.v = v.data() + 2 * 8 * w;
        image.lumaStride = int32_t(16 * w);
        image.chromaStride = int32_t(8 * w);
        for (uint32_t a = 0; a < w * h; ++a)
        {
            ZelH264MbData& mb = mbs[a];
            memset(&mb, 0, sizeof(mb));
            mb.typeCode = typeCode;
            memset(mb.deblockQp, qp, 3);
            mb.decoded = 1;
            // Offsets are in samples from the picture's first one. With w = 2, macroblock 3 has
            // the luma offset 1 * 16 * 32 + 16 = 528.
            mb.lumaOffset = int32_t((a / w) * 16 * 16 * w + (a % w) * 16);
            mb.chromaOffset = int32_t((a / w) * 8 * 8 * w + (a % w) * 8);
            // Bit 8 says that the left neighbour may be used, bit 4 the upper one. In a 2 x 2
            // picture macroblock 0 has 0, macroblock 1 has 8, macroblock 2 has 4 and macroblock 3
            // has 12. Tests clear an entry to put a slice boundary there.
            availability[a] = uint8_t((a % w != 0 ? 8 : 0) | (a >= w ? 4 : 0));
        }
    }
    // The last macroblock is given inclusively, hence w * h - 1.
    void Range() { ZelDeblockMbRange_(&image, mbs.data(), availability.data(), w, 0, w * h - 1, ZEL_FALSE); }
};

// Builds a full set of sixteen strengths: those of the macroblock edge as listed, then `inside`
// for the three inner edges.
std::vector<uint8_t> Bs_(std::initializer_list<uint8_t> edge, uint8_t inside)
{
    std::vector<uint8_t> bS(edge);
    bS.resize(16, inside);
    return bS;
}

std::vector<uint8_t> BsOf_(const Call_& c)
{
    return std::vector<uint8_t>(c.bS, c.bS + 16);
}

TEST(ZelH264DeblockControl, SkippedNeighboursAndTheirVectors)
{
    for (int16_t dx : {0, 3, 4})
    {
        Recording_ recording;
        Picture_ pic(2, 1, ZEL_H264_MB_P_SKIP, 30);
        // Block 0 alone gets the vector, yet all four segments are expected to have a strength:
        // the vector of a skipped macroblock's first block counts for the whole of it.
        pic.mbs[1].mv[0].x = dx;
        pic.Range();
        if (dx < 4)
        {
            /* Nothing has a strength: no call at all. */
            EXPECT_TRUE(calls_.empty()) << dx;
            continue;
        }
        /* Luma, Cb and Cr of the vertical edges only. */
        ASSERT_EQ(3u, calls_.size());
        EXPECT_TRUE(calls_[0].vertical && calls_[1].vertical && calls_[2].vertical);
        EXPECT_EQ('L', calls_[0].kind);
        EXPECT_EQ(Bs_({1, 1, 1, 1}, 0), BsOf_(calls_[0]));
        EXPECT_EQ(pic.image.luma + 16, calls_[0].samples);
    }
}

/* The macroblock-edge strengths of random P neighbours of every shape and of intra ones, against the
   rule written out per segment: 4 beside intra, 2 where a side has coefficients, 1 where the vectors
   are 4 quarter samples apart or the pictures differ, else 0. */
TEST(ZelH264DeblockControl, MacroblockEdgeStrengthsOfMixedNeighbours)
{
    // Turns a 4x4 block's column and row into its number in decoding order, which indexes the
    // record's arrays. For example z(3, 1) = 0 + 4 + 2 + 1 = 7.
    auto z = [](uint32_t x, uint32_t y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + x % 2; };
    // A generator of its own with a fixed start, so the 300 trials are the same on every run and
    // platform.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (uint32_t trial = 0; trial < 300; ++trial)
    {
        Recording_ recording;
        Picture_ pic(2, 2, ZEL_H264_MB_P_INTER, 30);
        for (ZelH264MbData& mb : pic.mbs)
        {
            // Of the eight kinds 0 to 2 are P with a vector for each block, 3 and 4 are P 16x16, 5
            // and 6 are skipped, and 7 is intra. A uniform macroblock needs the same vector and
            // picture in all its entries, because the rule below reads the entry of the very block
            // at the edge.
            const uint32_t kind = next(8);
            const bool uniform = kind >= 3;
            mb.typeCode = kind == 7   ? ZEL_H264_MB_I_NXN_4X4
                          : kind >= 5 ? ZEL_H264_MB_P_SKIP
                                      : ZEL_H264_MB_P_INTER;
            mb.mb_type = kind >= 5 ? 9 : uniform ? 0 : 3;
            const ZelH264Mv shared = {int16_t(int32_t(next(11)) - 5), int16_t(int32_t(next(11)) - 5)};
            // Components run from -5 to 5, so two of them are up to 10 apart and fall on both
            // sides of the limit of 4.
            for (ZelH264Mv& v : mb.mv)
                v = uniform ? shared
                            : ZelH264Mv{int16_t(int32_t(next(11)) - 5), int16_t(int32_t(next(11)) - 5)};
            const uint8_t sharedRef = uint8_t(next(2));
            for (uint8_t& id : mb.refPicId)
                id = uniform ? sharedRef : uint8_t(next(2));
            // Skipped and intra macroblocks have no coefficients marked. The mark is 2 rather than
            // 1, so a pass that takes the stored value for a flag must accept anything but 0.
            for (uint8_t& coded : mb.nonZero)
                coded = kind < 5 && next(4) == 0 ? 2 : 0;
        }
        auto rule = [&](const ZelH264MbData& p, uint32_t pb, const ZelH264MbData& q, uint32_t qb) -> uint8_t
        {
            // The order of the tests is the rule: intra wins over coefficients, and coefficients
            // over vectors and pictures.
            if (p.typeCode <= ZEL_H264_MB_MAX_INTRA || q.typeCode <= ZEL_H264_MB_MAX_INTRA)
                return 4;
            if (p.nonZero[pb] != 0 || q.nonZero[qb] != 0)
                return 2;
            // The 8x8 partition of a block in decoding order, four blocks to each: block 13 gives
            // 2 + 1 = 3.
            auto part = [](uint32_t b) { return (b / 8) * 2 + (b / 4) % 2; };
            return abs(p.mv[pb].x - q.mv[qb].x) >= 4 || abs(p.mv[pb].y - q.mv[qb].y) >= 4 ||
                           p.refPicId[part(pb)] != q.refPicId[part(qb)]
                       ? 1
                       : 0;
        };
        pic.Range();
        for (uint32_t a = 1; a < 4; ++a)
            for (bool vertical : {true, false})
            {
                // Macroblocks in the left column have no left edge to check, and those in the top
                // row no upper one.
                if (vertical ? a % 2 == 0 : a < 2)
                    continue;
                const ZelH264MbData& q = pic.mbs[a];
                const ZelH264MbData& p = pic.mbs[vertical ? a - 1 : a - 2];
                std::vector<uint8_t> want(4);
                // Each segment pairs the blocks that touch: the right column of the left neighbour
                // with this macroblock's left column, or the bottom row of the upper one with its
                // top row.
                for (uint32_t s = 0; s < 4; ++s)
                    want[s] = vertical ? rule(p, z(3, s), q, z(0, s)) : rule(p, z(s, 3), q, z(s, 0));
                const Call_* call = NULL;
                for (const Call_& c : calls_)
                    if (c.kind == 'L' && c.vertical == vertical && c.samples == pic.image.luma + q.lumaOffset)
                        call = &c;
                // When no edge of a direction has a strength the pass makes no call, so a missing
                // call counts as four zeros.
                const std::vector<uint8_t> got =
                    call != NULL ? std::vector<uint8_t>(call->bS, call->bS + 4) : std::vector<uint8_t>(4, 0);
                EXPECT_EQ(want, got) << "trial " << trial << ", macroblock " << a
                                     << (vertical ? " vertical" : " horizontal");
            }
    }
}

TEST(ZelH264DeblockControl, IntraStrengthsThresholdsAndOrder)
{
    for (bool transform8x8 : {false, true})
    {
        Recording_ recording;
        Picture_ pic(2, 1, ZEL_H264_MB_I_NXN_4X4, 30);
        const uint8_t qp1[3] = {33, 29, 36};
        // Macroblock 1 gets a different QP for each of luma, Cb and Cr, while macroblock 0 keeps
        // 30 for all three. Edge and inner thresholds then differ, and mixing up planes or entries
        // shows.
        memcpy(pic.mbs[1].deblockQp, qp1, 3);
        pic.mbs[1].transform_size_8x8_flag = transform8x8;
        pic.Range();
        /* Each macroblock: luma, Cb and Cr for the vertical edges, then for the horizontal ones;
           macroblock 0 has no left or upper edge, macroblock 1 no upper edge. */
        ASSERT_EQ(12u, calls_.size());
        for (size_t i = 0; i < 12; ++i)
        {
            EXPECT_EQ(i % 3 == 0 ? 'L' : 'C', calls_[i].kind) << i;
            EXPECT_EQ(i % 6 < 3, calls_[i].vertical) << i;
        }
        std::vector<uint8_t> inside = Bs_({0, 0, 0, 0}, 3);
        // With the 8x8 transform edges 1 and 3 run through the middle of a transform block and
        // must have no strength.
        if (transform8x8)
            for (uint32_t s = 0; s < 4; ++s)
                inside[4 + s] = inside[12 + s] = 0;
        EXPECT_EQ(inside, BsOf_(calls_[9]));
        // Call 6 is the first of macroblock 1, its vertical luma edges. They have the inner
        // strengths of the horizontal ones, plus 4 on the edge it shares with intra macroblock 0.
        std::vector<uint8_t> edge = inside;
        memset(edge.data(), 4, 4);
        EXPECT_EQ(edge, BsOf_(calls_[6]));
        /* Luma: qPav (30 + 33 + 1) >> 1 = 32 on the edge, 33 inside. */
        const Call_& luma = calls_[6];
        EXPECT_EQ(32, luma.alpha[0]);
        EXPECT_EQ(36, luma.alpha[1]);
        EXPECT_EQ(9, luma.beta[0]);
        EXPECT_EQ(9, luma.beta[1]);
        // The strength 4 filter does not use tC0, so the entry is 0. Entry 8 belongs to edge 2,
        // which is filtered with either transform; strength 3 at index 33 gives 3.
        EXPECT_EQ(0, luma.tC0[0]);
        EXPECT_EQ(3, luma.tC0[8]);
        EXPECT_EQ(pic.image.luma + 16, luma.samples);
        /* Cb: (30 + 29 + 1) >> 1 = 30 and 29; Cr: 33 and 36. */
        EXPECT_EQ(25, calls_[7].alpha[0]);
        EXPECT_EQ(22, calls_[7].alpha[1]);
        // Entry 4 of a chroma call belongs to its second edge, whose strengths are at 8 to 11.
        // Index 29 with strength 3 gives 2; for Cr, index 36 gives 4.
        EXPECT_EQ(2, calls_[7].tC0[4]);
        EXPECT_EQ(pic.image.u + 8, calls_[7].samples);
        EXPECT_EQ(36, calls_[8].alpha[0]);
        EXPECT_EQ(50, calls_[8].alpha[1]);
        EXPECT_EQ(4, calls_[8].tC0[4]);
        EXPECT_EQ(pic.image.v + 8, calls_[8].samples);
        /* Marked: a second pass filters nothing again. */
        calls_.clear();
        pic.Range();
        EXPECT_TRUE(calls_.empty());
    }
    /* Offsets that push indexA below 16 give alpha 0. */
    Recording_ recording;
    Picture_ pic(1, 1, ZEL_H264_MB_I_16X16, 20);
    // The offsets are added to the QP as they are: indexA is 20 - 6 = 14 and indexB is 20 + 4 =
    // 24, which gives beta 4. Entry 1 is read because a lone macroblock has inner edges only. The
    // call is still made with alpha 0; the filter then changes nothing.
    pic.mbs[0].filterOffsetA = -6;
    pic.mbs[0].filterOffsetB = 4;
    pic.Range();
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(0, calls_[0].alpha[1]);
    EXPECT_EQ(4, calls_[0].beta[1]);
}

TEST(ZelH264DeblockControl, RealFiltersLeaveSamplesAloneBelowIndex16)
{
    Picture_ pic(2, 2, ZEL_H264_MB_I_NXN_4X4, 15);
    // Small steps within each macroblock and a step of 3 between the left and right ones: content
    // that the filters would smooth if the thresholds let them.
    for (size_t i = 0; i < pic.y.size(); ++i)
        pic.y[i] = uint8_t(i * 7 % 11 + ((i % 32) < 16 ? 100 : 103));
    const std::vector<uint8_t> before = pic.y;
    pic.Range();
    EXPECT_EQ(before, pic.y);
    for (ZelH264MbData& mb : pic.mbs)
    {
        // The first pass marked the macroblocks as done although no sample changed. Without
        // clearing the mark the second pass would skip them, and the higher QP would have no
        // effect.
        mb.deblocked = 0;
        memset(mb.deblockQp, 40, 3);
    }
    pic.Range();
    EXPECT_NE(before, pic.y);
}

/* Two intra macroblocks in different slices: flat 60 and flat 70, so only the edge between them can
   change. */
std::vector<uint8_t> SliceEdge_(uint8_t idc, bool secondPass, std::vector<ZelH264MbData>* records = NULL)
{
    Picture_ pic(2, 1, ZEL_H264_MB_I_16X16, 36);
    for (uint32_t row = 0; row < 16; ++row)
    {
        // Rows are 32 samples wide, two macroblocks. The step of 10 is below alpha 50 and beta 11
        // at QP 36, so the shared edge is filtered when it is allowed to be, while the edges
        // inside a flat macroblock cannot change.
        memset(pic.image.luma + row * 32, 60, 16);
        memset(pic.image.luma + row * 32 + 16, 70, 16);
    }
    for (ZelH264MbData& mb : pic.mbs)
        mb.disable_deblocking_filter_idc = idc;
    // No neighbour is available to macroblock 1 within its slice, which is how the records show
    // that a slice starts there.
    pic.availability[1] = 0;
    pic.Range();
    if (secondPass)
        ZelDeblockSliceBoundaries_(&pic.image, pic.mbs.data(), pic.availability.data(), 2, 2, ZEL_FALSE);
    // The records die with the picture, so the caller gets a copy that shows which macroblocks
    // were marked as deblocked.
    if (records != NULL)
        *records = pic.mbs;
    return pic.y;
}

// 0 filters across the slice boundary, 1 filters nothing and leaves the records unmarked, 2 stops
// at the boundary. 3 also leaves the boundary alone in the first pass, and the second pass then
// filters it to the same samples as 0 does at once.
TEST(ZelH264DeblockControl, SliceBoundariesByIdc)
{
    const std::vector<uint8_t> across = SliceEdge_(0, false);
    const std::vector<uint8_t> untouched = SliceEdge_(1, false);
    EXPECT_NE(across, untouched);
    std::vector<ZelH264MbData> records;
    SliceEdge_(1, false, &records);
    EXPECT_EQ(0, records[0].deblocked);
    EXPECT_EQ(0, records[1].deblocked);
    EXPECT_EQ(untouched, SliceEdge_(2, false));
    EXPECT_EQ(untouched, SliceEdge_(3, false));
    EXPECT_EQ(across, SliceEdge_(3, true));
}

TEST(ZelH264DeblockControl, SecondPassStrengths)
{
    Recording_ recording;
    Picture_ pic(1, 2, ZEL_H264_MB_P_INTER, 30);
    pic.availability[1] = 0;
    // Block 10 is z(0, 3), the lower left block, so only the first of the four segments gets 2.
    pic.mbs[0].nonZero[10] = 1; /* above the first segment of the boundary */
    for (ZelH264MbData& mb : pic.mbs)
        mb.mb_type = 0;
    // Run without the first pass, so the three calls, luma, Cb and Cr of the one horizontal
    // boundary, all come from the second pass.
    ZelDeblockSliceBoundaries_(&pic.image, pic.mbs.data(), pic.availability.data(), 1, 2, ZEL_FALSE);
    ASSERT_EQ(3u, calls_.size());
    EXPECT_FALSE(calls_[0].vertical);
    EXPECT_EQ(Bs_({2, 0, 0, 0}, 0), BsOf_(calls_[0]));
    EXPECT_EQ(pic.image.luma + 16 * 16, calls_[0].samples);
}

TEST(ZelH264DeblockControl, ReferenceLayerIntraPass)
{
    struct Case
    {
        uint8_t left, right;
        bool spatialChange;
        std::vector<uint8_t> wantVertical; /* the right macroblock's, empty when it is not filtered */
    };
    // Next to an inter macroblock the edge gets 0, not 4, while the inner edges of the intra one
    // are still filtered. In the last case, inter-layer intra after a change of resolution,
    // coefficients decide alone: block 0 gives 1 to the first segment of the edge and of edge 1,
    // and the rest get 0.
    const Case cases[] = {
        {0, 0, false, Bs_({4, 4, 4, 4}, 3)},
        {31, 0, false, Bs_({0, 0, 0, 0}, 3)}, /* towards an inter neighbour */
        {0, 31, false, {}},                   /* an inter macroblock is not filtered */
        {15, 15, false, Bs_({4, 4, 4, 4}, 3)},
        {15, 15, true, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Recording_ recording;
        Picture_ pic(2, 1, 0, 30);
        pic.mbs[0].typeCode = c.left;
        pic.mbs[1].typeCode = c.right;
        pic.mbs[1].nonZero[0] = 1; /* first segment of the edge and of internal edge 1 */
        ZelDeblockIntraMbRange_(&pic.image, pic.mbs.data(), pic.availability.data(), 2, 0, 1, c.spatialChange,
                                0, 0, 0);
        // Stays empty when the right macroblock had no call for its vertical luma edges, which is
        // what an empty `wantVertical` expects.
        std::vector<uint8_t> got;
        for (const Call_& call : calls_)
            if (call.kind == 'L' && call.vertical && call.samples == pic.image.luma + 16)
                got = BsOf_(call);
        EXPECT_EQ(c.wantVertical, got) << int(c.left) << " " << int(c.right) << " " << c.spatialChange;
    }
    Recording_ recording;
    Picture_ pic(2, 1, 0, 30);
    // The 1 is the deblocking idc: with filtering turned off not even intra macroblocks get a
    // call.
    ZelDeblockIntraMbRange_(&pic.image, pic.mbs.data(), pic.availability.data(), 2, 0, 1, ZEL_FALSE, 1, 0, 0);
    EXPECT_TRUE(calls_.empty());
}

/* The inter-layer offsets of a slice header count in pairs, as the layer's own do: twice each
   _div2 value reaches the thresholds. */
TEST(ZelH264DeblockControl, InterLayerOffsetsOfTheUpperSlice)
{
    // Returns alpha, beta and tC0 of the edge between the two macroblocks, or nothing when it was
    // not filtered. With `prepared` the values go in as slice header fields and pass through the
    // preparation of the base layer; otherwise they go straight to the intra pass, which takes
    // them as full offsets.
    auto firstLumaEdge = [](const Picture_& pic, uint8_t idc, int8_t offsetA, int8_t offsetB, bool prepared)
    {
        // Takes just the size from `pic`. Each run needs its own records, because a pass marks
        // them as deblocked and a second run on them would filter nothing.
        Picture_ copy(pic.w, pic.h, 0, 30);
        Recording_ recording;
        if (prepared)
        {
            std::unique_ptr<ZelH264SLyrData> base(new ZelH264SLyrData()), layer(new ZelH264SLyrData());
            // The layer borrows the picture's records, availability and planes, so `copy` has to
            // outlive `base`.
            base->mbs = copy.mbs.data();
            base->availCurrent = copy.availability.data();
            base->widthInMbs = uint16_t(copy.w);
            base->heightInMbs = uint16_t(copy.h);
            base->totalMbs = copy.w * copy.h;
            base->intraSamples = &copy.image;
            base->intraCopied = 1;
            layer->spatialRatio = ZEL_SVC_RATIO_2TO1;
            layer->syntax.disable_inter_layer_deblocking_filter_idc = idc;
            layer->syntax.inter_layer_slice_alpha_c0_offset_div2 = offsetA;
            layer->syntax.inter_layer_slice_beta_offset_div2 = offsetB;
            ZelPrepareBaseLayerPicture_(NULL, base.get(), layer.get(), 1, 1);
            // The preparation marks the layer as done. This holds for idc 1 as well, where no
            // filter was called.
            EXPECT_EQ(1, base->interLayerDeblocked);
        }
        else
            ZelDeblockIntraMbRange_(&copy.image, copy.mbs.data(), copy.availability.data(), copy.w, 0,
                                    copy.w * copy.h - 1, ZEL_FALSE, idc, offsetA, offsetB);
        for (const Call_& call : calls_)
            if (call.kind == 'L' && call.vertical && call.samples == copy.image.luma + 16)
                return std::vector<uint8_t>{call.alpha[0], call.beta[0], call.tC0[0]};
        return std::vector<uint8_t>{};
    };
    Picture_ pic(2, 1, 0, 30);
    struct Case
    {
        int8_t alphaDiv2, betaDiv2;
    };
    // With 3 and -2 the offsets are 6 and -4: from QP 30 alpha is read at 36 and beta at 26. With
    // -3 and 3 they are read at 24 and 36.
    for (const Case& c : {Case{3, -2}, Case{-3, 3}, Case{0, 0}})
    {
        const std::vector<uint8_t> want =
            firstLumaEdge(pic, 0, int8_t(2 * c.alphaDiv2), int8_t(2 * c.betaDiv2), false);
        ASSERT_EQ(3u, want.size());
        EXPECT_EQ(want, firstLumaEdge(pic, 0, c.alphaDiv2, c.betaDiv2, true))
            << int(c.alphaDiv2) << " " << int(c.betaDiv2);
        // Doubling once more must give other thresholds; otherwise the comparison above could not
        // tell a right offset from one that was doubled twice. Zero offsets are left out, as
        // doubling does not change them.
        if (c.alphaDiv2 != 0)
            EXPECT_NE(want, firstLumaEdge(pic, 0, int8_t(4 * c.alphaDiv2), int8_t(4 * c.betaDiv2), false));
    }
    // An idc of 1 in the slice header turns the filtering off, whatever the offsets are.
    EXPECT_TRUE(firstLumaEdge(pic, 1, 3, 3, true).empty());
}

TEST(ZelH264DeblockControl, BaseLayerIntraNextToInter)
{
    for (uint8_t coded : {0, 1})
    {
        Recording_ recording;
        Picture_ pic(2, 1, ZEL_H264_MB_P_INTER, 30);
        // Inter-layer intra does not count as intra when the resolution changes: beside an inter
        // macroblock it gets 2 for coefficients and otherwise 1, where an ordinary intra one would
        // get 4.
        pic.mbs[1].typeCode = ZEL_H264_MB_I_BL;
        pic.mbs[0].nonZero[5] = coded; /* the inter side's block next to the first segment */
        // The range is macroblock 1 alone, so the first call is its vertical luma edges and bS[0]
        // and bS[1] are the upper two segments of the shared edge. Block 5 touches only the first,
        // so the second stays at 1 in both runs.
        ZelDeblockMbRange_(&pic.image, pic.mbs.data(), pic.availability.data(), 2, 1, 1, ZEL_TRUE);
        ASSERT_FALSE(calls_.empty());
        EXPECT_EQ(coded ? 2 : 1, calls_[0].bS[0]);
        EXPECT_EQ(1, calls_[0].bS[1]);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
