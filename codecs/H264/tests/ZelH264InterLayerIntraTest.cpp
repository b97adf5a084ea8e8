/* Inter-layer intra prediction: agreement with the per-sample form of the scalable extension at
   both ratios and every pair of chroma phases, construction of unusable samples, the 3:2 windows. */
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/H264/tests/H264AnnexGReference.h"
#include "codecs/H264/tests/H264InterLayerFixture.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A reference layer picture with margins and its records (all intra unless a test says otherwise). */
struct RefLayer : ZelH264TestRefPicture
{
    // Width and height are in macroblocks, so (rng, 4, 4) gives 64 x 64 luma and 32 x 32 chroma
    // samples.
    RefLayer(ZelKernelRandom& rng, uint32_t w, uint32_t h)
        : ZelH264TestRefPicture(w, h, [&rng] { return uint8_t(rng.Next()); })
    {
    }
    // These accessors read the live picture at each call, so the lambdas built on them below see
    // whatever a test or a predictor has written there since.
    uint8_t Y(int32_t x, int32_t yy) const { return picture.luma[yy * picture.lumaStride + x]; }
    uint8_t U(int32_t x, int32_t yy) const { return picture.u[yy * picture.chromaStride + x]; }
    uint8_t V(int32_t x, int32_t yy) const { return picture.v[yy * picture.chromaStride + x]; }
};

// Equality is a memcmp of the whole struct. That is exact because it holds byte arrays alone,
// which leave no padding, so a field of another type could break the comparison.
struct Prediction
{
    uint8_t y[16 * 16], cb[8 * 8], cr[8 * 8];
    bool operator==(const Prediction& o) const { return memcmp(this, &o, sizeof(*this)) == 0; }
};

// Fills s[0] for luma and s[1] for both chroma planes. The reference size comes in macroblocks and
// the enhancement size in luma samples: 4 macroblocks with enhW 96 gives 64 to 96 for luma and 32
// to 48 for chroma. The chroma phases go into s[1] alone; luma passes zeros in those places.
void Scalings(ZelSvcScaling* s, const RefLayer& ref, uint32_t enhW, uint32_t enhH,
              const ZelH264InterLayerGeometry& g)
{
    ZelSvcSetScaling_(&s[0], 16 * ref.widthInMbs, 16 * ref.heightInMbs, enhW, enhH, 0, 0, 0, 0, 0, 0, 30);
    ZelSvcSetScaling_(&s[1], 8 * ref.widthInMbs, 8 * ref.heightInMbs, enhW / 2, enhH / 2, 0, 0, g.phaseX,
                      g.phaseY, g.refPhaseX, g.refPhaseY, 30);
}

TEST(ZelH264InterLayerIntra, AgreesWithTheAnnexFormAtBothRatiosAndAllPhases)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    RefLayer ref(rng, 4, 4);
    std::unique_ptr<ZelSvcWorkArea> work(new ZelSvcWorkArea());
    ZelH264ForEachPhasePair(
        [&](const ZelH264InterLayerGeometry& g, uint32_t ratio)
        {
            // The reference is 64 samples wide, so the enhancement picture is 64 * 2 = 128 or 64 *
            // 3 / 2 = 96, that is 8 or 6 macroblocks a side.
            const uint32_t enhW = ratio == ZEL_SVC_RATIO_2TO1 ? 128 : 96;
            ZelSvcScaling s[2];
            Scalings(s, ref, enhW, enhW, g);
            // Both pictures are square and luma has no phase, so lx serves both luma axes. Chroma
            // needs two axes because the horizontal and vertical phases vary separately.
            const annexg::Axis lx{64, enhW, 0, 0}, cx{32, enhW / 2, g.phaseX, g.refPhaseX},
                cy{32, enhW / 2, g.phaseY, g.refPhaseY};
            auto Y = [&](int32_t x, int32_t y) { return int32_t(ref.Y(x, y)); };
            auto U = [&](int32_t x, int32_t y) { return int32_t(ref.U(x, y)); };
            auto V = [&](int32_t x, int32_t y) { return int32_t(ref.V(x, y)); };
            /* Macroblocks whose every neighbouring reference macroblock exists. */
            const uint32_t first = ratio == ZEL_SVC_RATIO_2TO1 ? 2 : 1,
                           last = ratio == ZEL_SVC_RATIO_2TO1 ? 5 : 4;
            // At 2:1 the range 2 to 5 halves to reference macroblocks 1 and 2, the inner ones of
            // the 4 x 4 layer, so no prediction here depends on how picture borders are handled.
            for (uint32_t my = first; my <= last; ++my)
                for (uint32_t mx = first; mx <= last; ++mx)
                {
                    Prediction got{}, general{};
                    if (ratio == ZEL_SVC_RATIO_2TO1)
                    {
                        ZelSvcIntraPredict2To1_(&g, &ref.source, mx, my, work.get(), ZEL_FALSE, got.y, got.cb,
                                                got.cr, 16, 8);
                        /* The general path gives the same where both apply. */
                        ZelSvcIntraPredict3To2_(&g, s, &ref.source, mx, my, work.get(), ZEL_FALSE, general.y,
                                                general.cb, general.cr, 16, 8, NULL);
                        // The comparison covers all three planes. It lets the sample checks below,
                        // which look at got alone, vouch for both paths at this ratio.
                        ASSERT_TRUE(got == general) << mx << "," << my;
                    }
                    else
                        ZelSvcIntraPredict3To2_(&g, s, &ref.source, mx, my, work.get(), ZEL_FALSE, got.y,
                                                got.cb, got.cr, 16, 8, NULL);
                    for (int32_t j = 0; j < 16; ++j)
                        for (int32_t i = 0; i < 16; ++i)
                            ASSERT_EQ(
                                annexg::IntraLuma(lx, lx, int32_t(16 * mx) + i, int32_t(16 * my) + j, Y),
                                got.y[16 * j + i])
                                << "luma " << mx << "," << my << " at " << i << "," << j;
                    for (int32_t j = 0; j < 8; ++j)
                        for (int32_t i = 0; i < 8; ++i)
                        {
                            // The reference form takes positions in the whole enhancement plane,
                            // while got holds a single macroblock, hence the offset by 8 * mx and
                            // 8 * my.
                            const int32_t x = int32_t(8 * mx) + i, y = int32_t(8 * my) + j;
                            ASSERT_EQ(annexg::IntraChroma(cx, cy, x, y, U), got.cb[8 * j + i])
                                << "cb " << mx << "," << my << " at " << i << "," << j;
                            ASSERT_EQ(annexg::IntraChroma(cx, cy, x, y, V), got.cr[8 * j + i])
                                << "cr " << mx << "," << my << " at " << i << "," << j;
                        }
                }
        });
}

TEST(ZelH264InterLayerIntra, TwoToOneConstructsUnusableNeighbours)
{
    ZelKernelRandom rng;
    RefLayer ref(rng, 4, 4);
    std::unique_ptr<ZelSvcWorkArea> work(new ZelSvcWorkArea());
    const ZelH264InterLayerGeometry g = ZelH264TestGeometry(ZEL_SVC_RATIO_2TO1, -1, 0, -1, 0);
    // Enhancement macroblock (2, 2) is the upper-left quadrant of reference macroblock (1, 1),
    // record 5. Every call predicts from the records and samples as they stand at that moment, so
    // the order of the edits below matters.
    auto predict = [&](ZelBool constrained)
    {
        Prediction p{};
        ZelSvcIntraPredict2To1_(&g, &ref.source, 2, 2, work.get(), constrained, p.y, p.cb, p.cr, 16, 8);
        return p;
    };
    const Prediction allUsable = predict(ZEL_FALSE);
    EXPECT_EQ(0, memcmp(allUsable.y, predict(ZEL_TRUE).y, 256)) << "one slice: nothing constructed";

    /* The left neighbour of quadrant (0, 0) of reference macroblock (1, 1) in another slice. */
    ref.mbs[4 + 0].sliceNum = 1;
    // Record 4 is column 0 of row 1, the left neighbour. A differing slice number matters under
    // the constrained flag alone: the unconstrained result has to stay as it was.
    const Prediction unconstrained = predict(ZEL_FALSE), constrained = predict(ZEL_TRUE);
    EXPECT_TRUE(unconstrained == allUsable);
    EXPECT_FALSE(constrained == allUsable);
    // The slice number is restored first, so that the inter type is the one remaining reason to
    // reject the neighbour.
    ref.mbs[4 + 0].sliceNum = 0;
    ref.mbs[4 + 0].typeCode = ZEL_H264_MB_P_INTER;
    EXPECT_TRUE(predict(ZEL_FALSE) == constrained) << "another slice counts as an inter neighbour";
    /* The construction reads nothing of the left neighbour: change it, and nothing moves. */
    for (int32_t yy = 0; yy < 16; ++yy)
        for (int32_t x = 0; x < 16; ++x)
            ref.picture.luma[(16 + yy) * ref.picture.lumaStride + x] ^= 0x5A;
    // XOR with a nonzero mask changes every byte whatever its random value, so the block is
    // certain to differ from what the earlier predictions saw.
    for (int32_t yy = 0; yy < 8; ++yy)
        for (int32_t x = 0; x < 8; ++x)
            ref.picture.u[(8 + yy) * ref.picture.chromaStride + x] ^= 0x5A;
    EXPECT_TRUE(predict(ZEL_FALSE) == constrained);

    /* With the corner unusable too, the left strip copies column 0: a picture constant along rows
       beside the quadrant predicts that constant near the left edge. */
    ref.mbs[0].typeCode = ZEL_H264_MB_P_INTER;
    // Record 4 is still inter from above. With records 0 and 8 the whole column to the left of
    // reference macroblock (1, 1) is now unusable, while record 1 above it stays usable.
    ref.mbs[8].typeCode = ZEL_H264_MB_P_INTER;
    // The constant starts at 14 because the window extends two samples above and to the left of
    // the macroblock at (16, 16). The rows above come from the usable upper neighbour, so they
    // must hold 77 as well.
    for (int32_t yy = 14; yy < 32; ++yy)
        for (int32_t x = 14; x < 32; ++x)
            ref.picture.luma[yy * ref.picture.lumaStride + x] = 77;
    const Prediction copied = predict(ZEL_FALSE);
    for (uint32_t k = 0; k < 256; ++k)
        ASSERT_EQ(77, copied.y[k]);
}

// One set of expectations serves all four quadrants: coordinates are mirrored so that the unusable
// neighbour is always on the left and the quadrant always touches the top-left corner of its
// macroblock.
TEST(ZelH264InterLayerIntra, TwoToOneStripsFromTheCornerInEveryQuadrant)
{
    // The [1, 2, 1] filter with rounding: F(10, 20, 40) = (10 + 40 + 40 + 2) >> 2 = 23.
    auto F = [](int32_t a, int32_t b, int32_t c) { return (a + 2 * b + c + 2) >> 2; };
    for (uint32_t q = 0; q < 4; ++q)
        for (bool otherUsable : {true, false})
            for (bool farUsable : {true, false})
            {
                SCOPED_TRACE(testing::Message()
                             << "quadrant " << q << " other " << otherUsable << " far " << farUsable);
                ZelKernelRandom rng;
                RefLayer ref(rng, 4, 4);
                std::unique_ptr<ZelSvcWorkArea> work(new ZelSvcWorkArea());
                const bool right = (q & 1) != 0, lower = (q & 2) != 0;
                // The macroblock moves with the quadrant, (1, 1) for q = 0 and (2, 2) for q = 3,
                // and its outer neighbours at mx + dx and my + dy stay inside the 4 x 4 layer.
                const int32_t mx = 1 + int32_t(right), my = 1 + int32_t(lower); /* reference macroblock */
                const int32_t dx = right ? 1 : -1, dy = lower ? 1 : -1;
                /* In the top-left quadrant's terms: the left neighbour unusable, the corner usable. */
                ref.mbs[size_t(4 * my + mx + dx)].typeCode = ZEL_H264_MB_P_INTER;
                // In mirrored terms "other" is the upper neighbour and "far" the lower-left one.
                // For q = 0 they are records 1 and 8, next to the left neighbour, record 4.
                if (!otherUsable)
                    ref.mbs[size_t(4 * (my + dy) + mx)].typeCode = ZEL_H264_MB_P_INTER;
                if (!farUsable)
                    ref.mbs[size_t(4 * (my - dy) + mx + dx)].typeCode = ZEL_H264_MB_P_INTER;
                const ZelH264InterLayerGeometry g = ZelH264TestGeometry(ZEL_SVC_RATIO_2TO1, 0, 0, 0, 0);
                Prediction p{};
                ZelSvcIntraPredict2To1_(&g, &ref.source, uint32_t(2 * mx) + (right ? 1 : 0),
                                        uint32_t(2 * my) + (lower ? 1 : 0), work.get(), ZEL_FALSE, p.y, p.cb,
                                        p.cr, 16, 8);
                /* s(x, y) of the picture and w(x, y) of the window, in the top-left quadrant's orientation.
                 */
                const int32_t ox = 16 * mx + (right ? 2 : -2), oy = 16 * my + (lower ? 2 : -2);
                // Mirroring maps x to 15 - x, so x = -1 in a right-hand quadrant is column 16, the
                // first one past the macroblock. The window starts at column 2 there, which puts x
                // = -2 (column 17) at window column 15.
                auto px = [&](int32_t x) { return 16 * mx + (right ? 15 - x : x); };
                auto py = [&](int32_t y) { return 16 * my + (lower ? 15 - y : y); };
                auto s = [&](int32_t x, int32_t y) { return int32_t(ref.Y(px(x), py(y))); };
                auto w = [&](int32_t x, int32_t y)
                { return int32_t(work->luma[16 * (py(y) - oy) + px(x) - ox]); };
                // The border samples the strip is filtered from, as one list: column 0 of the
                // macroblock for k >= 0, the sample above it at k = -1, then the corner's bottom
                // row going outwards at -2 and -3.
                auto e = [&](int32_t k)
                {
                    if (k == -3)
                        return s(-2, -1);
                    if (k == -2)
                        return s(-1, -1);
                    // Without the upper neighbour, the sample above column 0 is replaced by the
                    // rounded mean of the corner and s(0, 0): 100 and 50 give 151 >> 1 = 75.
                    if (k == -1 && !otherUsable)
                        return (s(-1, -1) + s(0, 0) + 1) >> 1;
                    return s(0, k);
                };
                // The filter is centred on e(y - 1), one row up, so rows 0 to 7 continue the
                // picture along the diagonal that runs down and to the left.
                for (int32_t y = 0; y < 8; ++y)
                    ASSERT_EQ(F(e(y - 2), e(y - 1), e(y)), w(-1, y)) << y;
                ASSERT_EQ(F(e(-3), e(-2), e(-1)), w(-2, 0));
                // One column further out on the same diagonal is one row further down, so the
                // second strip column repeats the first, shifted by a row.
                for (int32_t y = 1; y < 8; ++y)
                    ASSERT_EQ(w(-1, y - 1), w(-2, y));
                if (farUsable)
                {
                    // Rows 8 and 9 lie past the quadrant and lean the other way, towards the
                    // usable lower-left neighbour: the centre is now below, row 9 for (-1, 8), row
                    // 10 for (-1, 9) and (-2, 8), row 11 for (-2, 9).
                    EXPECT_EQ(F(s(0, 8), s(0, 9), s(0, 10)), w(-1, 8));
                    EXPECT_EQ(F(s(0, 9), s(0, 10), s(0, 11)), w(-1, 9));
                    EXPECT_EQ(w(-1, 9), w(-2, 8));
                    EXPECT_EQ(F(s(0, 10), s(0, 11), s(0, 12)), w(-2, 9));
                }
                else
                    for (int32_t y : {8, 9})
                    {
                        // With no usable macroblock on that side either, both strip columns copy
                        // column 0 of their own row, unfiltered.
                        EXPECT_EQ(s(0, y), w(-1, y));
                        EXPECT_EQ(s(0, y), w(-2, y));
                    }
                /* The upper strip: constructed from the corner too when its neighbour is gone, else
                   the picture's own samples. */
                if (otherUsable)
                    for (int32_t x = -2; x < 14; ++x)
                        ASSERT_EQ(s(x, -2), w(x, -2)) << x;
                else
                    EXPECT_EQ(F(s(-1, -1), (s(-1, -1) + s(0, 0) + 1) >> 1, s(0, 0)), w(0, -1));
            }
}

TEST(ZelH264InterLayerIntra, ThreeToTwoWindowsAndQuarters)
{
    ZelKernelRandom rng;
    RefLayer ref(rng, 6, 4);
    std::unique_ptr<ZelSvcWorkArea> work(new ZelSvcWorkArea());
    const ZelH264InterLayerGeometry g = ZelH264TestGeometry(ZEL_SVC_RATIO_3TO2, -1, 0, -1, 0);
    ZelSvcScaling s[2];
    Scalings(s, ref, 144, 96, g);
    Prediction p{};
    // Enhancement column 64 lies at (64 + 0.5) * 2 / 3 - 0.5 = 42.5 in the reference. The four-tap
    // filter starts one sample before 42, at 41 = 32 + 9. Row 32 lies at 21.17, so the window
    // starts at row 20 = 16 + 4.
    ZelSvcIntraPredict3To2_(&g, s, &ref.source, 4, 2, work.get(), ZEL_FALSE, p.y, p.cb, p.cr, 16, 8, NULL);
    /* Reference macroblock (2, 1): luma from column 9, row 4; chroma from column 5, row 2. */
    for (int32_t j = 0; j < 16; ++j)
        for (int32_t i = 0; i < 16; ++i)
            ASSERT_EQ(ref.Y(32 + 9 + i, 16 + 4 + j), work->luma[16 * j + i]);
    for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 8; ++i)
            ASSERT_EQ(ref.U(16 + 5 + i, 8 + 2 + j), work->cb[8 * j + i]);

    /* Every macroblock inter: nothing usable anywhere, so nothing is constructed. */
    for (ZelH264MbData& mb : ref.mbs)
        mb.typeCode = ZEL_H264_MB_P_INTER;
    // The 3:2 path writes constructed samples into the reference picture itself, as the checks
    // after this one show, so an unchanged copy is the proof that nothing was constructed.
    const std::vector<uint8_t> before = ref.y;
    ZelSvcIntraPredict3To2_(&g, s, &ref.source, 2, 2, work.get(), ZEL_FALSE, p.y, p.cb, p.cr, 16, 8, NULL);
    EXPECT_EQ(before, ref.y);

    /* Macroblock (2, 2) covers reference macroblock (1, 1) alone; its window reaches (2, 2), whose
       upper-left quarter has only its corner (1, 1) usable: filled with the corner sample. */
    ref.mbs[6 + 1].typeCode = ZEL_H264_MB_I_NXN_4X4;
    // Record 7 is macroblock (1, 1) of the layer six wide. The type of (2, 2) stays inter
    // throughout, so each further call constructs its quarter again from the neighbours usable by
    // then.
    ZelSvcIntraPredict3To2_(&g, s, &ref.source, 2, 2, work.get(), ZEL_FALSE, p.y, p.cb, p.cr, 16, 8, NULL);
    for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 8; ++i)
            ASSERT_EQ(ref.Y(31, 31), ref.Y(32 + i, 32 + j));
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i)
            ASSERT_EQ(ref.V(15, 15), ref.V(16 + i, 16 + j));
    /* With its upper neighbour usable as well, the adjacent row repeats... */
    ref.mbs[6 + 2].typeCode = ZEL_H264_MB_I_NXN_4X4;
    // The last row of the upper neighbour, directly above the quarter, becomes 0, 10, ... 70.
    // Distinct values per column show which border sample each result came from.
    for (int32_t i = 0; i < 8; ++i)
        ref.picture.luma[31 * ref.picture.lumaStride + 32 + i] = uint8_t(10 * i);
    ZelSvcIntraPredict3To2_(&g, s, &ref.source, 2, 2, work.get(), ZEL_FALSE, p.y, p.cb, p.cr, 16, 8, NULL);
    for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 8; ++i)
            ASSERT_EQ(10 * i, ref.Y(32 + i, 32 + j));
    /* ...and with the left one too, each sample filters the border where its diagonal meets it. */
    ref.mbs[12 + 1].typeCode = ZEL_H264_MB_I_NXN_4X4;
    ZelSvcIntraPredict3To2_(&g, s, &ref.source, 2, 2, work.get(), ZEL_FALSE, p.y, p.cb, p.cr, 16, 8, NULL);
    auto F = [](int32_t a, int32_t b, int32_t c) { return (a + 2 * b + c + 2) >> 2; };
    const int32_t corner = ref.Y(31, 31);
    EXPECT_EQ(F(0, corner, ref.Y(31, 32)), ref.Y(32, 32));
    // At offset (3, 1) the diagonal meets the upper row at column 3 - 1 - 1 = 1, value 10, so the
    // result is (0 + 20 + 20 + 2) >> 2 = 10. Offset (1, 6) below the main diagonal meets the left
    // column at row 4 in the same way.
    EXPECT_EQ(F(0, 10, 20), ref.Y(35, 33));
    EXPECT_EQ(F(corner, 0, 10), ref.Y(34, 33));
    EXPECT_EQ(F(ref.Y(31, 35), ref.Y(31, 36), ref.Y(31, 37)), ref.Y(33, 38));
}

TEST(ZelH264InterLayerIntra, FilterPhasesAndEqualSizeCopy)
{
    EXPECT_EQ(-3, kZelSvcLumaFilter[8][0]);
    EXPECT_EQ(19, kZelSvcLumaFilter[8][1]);
    EXPECT_EQ(19, kZelSvcLumaFilter[8][2]);
    // Weights that sum to 32 keep a constant picture constant. For row 8 the sum also fixes the
    // last weight: 32 + 3 - 19 - 19 = -3, which makes the row symmetric.
    for (const auto& row : kZelSvcLumaFilter)
        EXPECT_EQ(32, row[0] + row[1] + row[2] + row[3]);

    ZelKernelRandom rng;
    RefLayer ref(rng, 2, 2);
    Prediction p{};
    // Record 3 of the 2 x 2 layer is macroblock (1, 1), so the copy has to start at luma (16, 16)
    // and chroma (8, 8).
    ZelSvcIntraCopy_(&ref.picture, &ref.mbs[3], p.y, p.cb, p.cr, 16, 8);
    for (int32_t j = 0; j < 16; ++j)
        ASSERT_EQ(0, memcmp(&ref.picture.luma[(16 + j) * ref.picture.lumaStride + 16], p.y + 16 * j, 16));
    for (int32_t j = 0; j < 8; ++j)
        ASSERT_EQ(0, memcmp(&ref.picture.v[(8 + j) * ref.picture.chromaStride + 8], p.cr + 8 * j, 8));

    /* 3:2 chroma: steps 1, 0, 1 across at a horizontal phase sum of 0 and 1, 1, 0 everywhere else,
       whatever the weights of the phase. */
    struct ThreeTwo
    {
        // A step says how far the reference position moves on for the next output sample. Each
        // triple sums to 2, since three output samples span two reference samples.
        int32_t phaseX, phaseY, refPhaseX, refPhaseY;
        int32_t across[3], down[3];
    } threeTwo[] = {
        {0, 0, 0, 0, {1, 0, 1}, {1, 1, 0}},   /* h 0, v 0 */
        {-1, 0, -1, 1, {1, 1, 0}, {1, 1, 0}}, /* h -3 (weights 15, 9, 4), v 1 (9, 4, 15) */
        {-1, 1, 1, -1, {1, 1, 0}, {1, 1, 0}}, /* h -1 (1, 12, 7), v 3 (4, 14, 9) */
        {0, -1, 0, 1, {1, 0, 1}, {1, 1, 0}},  /* h 0, v -3 (7, 1, 12) */
        {0, 1, -1, 0, {1, 1, 0}, {1, 1, 0}},  /* h -1, v 4 (0, 11, 5) */
    };
    const int32_t kLumaSteps[3] = {1, 1, 0};
    for (const ThreeTwo& c : threeTwo)
    {
        ZelH264InterLayerGeometry t{};
        t.phaseX = c.phaseX;
        t.phaseY = c.phaseY;
        t.refPhaseX = c.refPhaseX;
        t.refPhaseY = c.refPhaseY;
        ZelSvcSetResamplePhases_(&t, 2);
        // The phases act through these two sums, where the enhancement phase counts double across
        // and fourfold down: {-1, 1, 1, -1} gives h = 1 - 2 = -1 and v = -1 + 4 = 3.
        SCOPED_TRACE(testing::Message() << "h " << c.refPhaseX + 2 * c.phaseX << " v " << c.refPhaseY + 4 * c.phaseY);
        for (uint32_t e = 0; e < 3; ++e)
        {
            EXPECT_EQ(c.across[e], t.chromaSteps[0][e]) << e;
            EXPECT_EQ(c.down[e], t.chromaSteps[1][e]) << e;
            EXPECT_EQ(kLumaSteps[e], t.lumaSteps[0][e]);
            EXPECT_EQ(kLumaSteps[e], t.lumaSteps[1][e]);
        }
    }

    /* A ratio the set-up does not know clears only the chroma start and reduction bytes. */
    ZelH264InterLayerGeometry g{};
    // Both fields start nonzero, so a field that is left alone can be told from one that is
    // cleared.
    g.lumaWeights[0][0] = 99;
    g.chromaStartColumn = 3;
    ZelSvcSetResamplePhases_(&g, 3);
    EXPECT_EQ(99, g.lumaWeights[0][0]);
    EXPECT_EQ(0, g.chromaStartColumn);
}

} // namespace QUILO_UNITY_ID
} // namespace
