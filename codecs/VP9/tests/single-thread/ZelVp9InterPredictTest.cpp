/*
 * Checks the VP9 inter predictor by building the same block in two ways and comparing the pixels.
 * Block_ bundles destination planes, header, motion data and request. A test points it at a padded
 * reference picture, sets vectors, runs ZelVp9BuildInterPredictors and compares the result with
 * reference samples, with direct kernel calls or with a second Block_ whose request should be
 * equivalent. The half-size test calls ZelVp9PredictInterLuma directly, and another test checks
 * only return codes. Every test first requires the kernels to have started and its test pictures
 * to be valid.
 */
#include "codecs/VP9/ZelVp9InterPredict.h"

#include "codecs/VP9/ZelVp9InterpolationKernels.h"
#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"
#include "codecs/VP9/tests/ZelVp9ToolTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Destination planes and the request for one block. */
struct Block_
{
    // Luma rows are 64 bytes apart and chroma rows 32, so the planes hold one block of up to 64x64
    // with chroma at half size in both directions.
    static constexpr int32_t kStride = 64;
    uint8_t y[64 * 64];
    uint8_t u[32 * 32];
    uint8_t v[32 * 32];
    uint8_t work[ZEL_VP9_WORK_BYTES];
    ZelVp9FrameHeader header = {};
    ZelVp9MvInfo mv = {};
    ZelPaddedImage* references[3] = {};
    ZelVp9InterPredParams params = {};

    // Builds a square, single-reference request at luma position (x, yPos). The params hold
    // pointers to this object's own planes, header, vectors and reference table, so a copied
    // Block_ would still point into the source object. Tests can change those members after
    // construction and the request sees the change.
    Block_(uint32_t frameWidth, uint32_t frameHeight, int32_t x, int32_t yPos, uint32_t size)
    {
        // Bytes outside the predicted block stay zero, which lets tests compare whole planes with
        // memcmp even when the block covers only part of them.
        memset(y, 0, sizeof(y));
        memset(u, 0, sizeof(u));
        memset(v, 0, sizeof(v));
        header.interpFilter = ZEL_VP9_FILTER_REGULAR;
        // Reference numbers are one-based: 1 selects references[0]. The second entry stays 0,
        // meaning no second prediction.
        mv.refFrame[0] = 1;
        params = {y,    u,          v,           kStride, 32,   size,
                  size, frameWidth, frameHeight, 0,       work, ZEL_VP9_WORK_STRIDE,
                  x,    yPos,       references,  &header, &mv,  NULL};
    }
    // Gives all four quarters the same vector for one prediction, 0 for the first and 1 for the
    // second, so the block moves as a whole.
    void SetMv(uint32_t which, ZelVp9Mv m)
    {
        for (auto& quarter : mv.mv)
            quarter[which] = m;
    }
};

const uint8_t* LumaAt_(const ZelPaddedImage& p, int32_t x, int32_t y)
{
    // The row offset is computed as ptrdiff_t, so a negative coordinate steps back into the margin
    // instead of wrapping.
    return p.luma + static_cast<ptrdiff_t>(y) * p.lumaStride + x;
}

// Compares w bytes in each of h rows, so the two strides may differ and whatever lies between the
// blocks is ignored.
bool SameBlock_(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, uint32_t w, uint32_t h)
{
    for (uint32_t r = 0; r < h; ++r)
        if (memcmp(a + static_cast<ptrdiff_t>(r) * as, b + static_cast<ptrdiff_t>(r) * bs, w) != 0)
            return false;
    return true;
}

TEST(ZelVp9InterPredict, SameSizeReferenceCases)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelVp9TestPicture reference(96, 80, 1);
    ASSERT_TRUE(reference.ok);
    reference.Pad();
    const ZelPaddedImage& r = reference.image;

    /* Zero vector: the reference block itself, in all planes. */
    {
        Block_ b(96, 80, 16, 24, 16);
        b.references[0] = &reference.image;
        ASSERT_EQ(0, ZelVp9BuildInterPredictors(b.params));
        EXPECT_TRUE(SameBlock_(b.y, 64, LumaAt_(r, 16, 24), r.lumaStride, 16, 16));
        EXPECT_TRUE(SameBlock_(b.u, 32, r.u + 12 * r.chromaStride + 8, r.chromaStride, 8, 8));
        EXPECT_TRUE(SameBlock_(b.v, 32, r.v + 12 * r.chromaStride + 8, r.chromaStride, 8, 8));
    }
    /* (-2, 0) eighths: phase 12 one sample left, no vertical filter; chroma phase 14. */
    {
        Block_ b(96, 80, 16, 24, 16);
        b.references[0] = &reference.image;
        b.SetMv(0, {-2, 0});
        ASSERT_EQ(0, ZelVp9BuildInterPredictors(b.params));
        uint8_t luma[16 * 16], chroma[8 * 8];
        // -2 eighths is -4 sixteenths, that is one whole sample left plus 12/16, so the source
        // column is 16 - 1 = 15. Chroma has half the resolution, so the same number counts
        // sixteenths there: -2 becomes one sample left plus 14/16, from column 8 - 1 = 7.
        ZelVp9InterpolateHorizontal(LumaAt_(r, 15, 24), r.lumaStride, luma, 16, 12, 16, 16,
                                    ZEL_VP9_FILTER_REGULAR);
        ZelVp9InterpolateHorizontal(r.u + 12 * r.chromaStride + 7, r.chromaStride, chroma, 8, 14, 8, 8,
                                    ZEL_VP9_FILTER_REGULAR);
        EXPECT_TRUE(SameBlock_(b.y, 64, luma, 16, 16, 16));
        EXPECT_TRUE(SameBlock_(b.u, 32, chroma, 8, 8, 8));
    }
    /* 100 samples left of a block at the left edge: predicted as from -168 eighths. */
    {
        Block_ far(96, 80, 0, 16, 16), clamped(96, 80, 0, 16, 16);
        far.references[0] = clamped.references[0] = &reference.image;
        // -800 eighths is 100 samples and -168 is 21. From column 0 a 16-wide block moved by 21
        // covers columns -21 to -6, wholly in the left margin, so both vectors should see only
        // repeated edge samples. The vertical part is the same in both.
        far.SetMv(0, {-800, 3});
        clamped.SetMv(0, {-168, 3});
        ASSERT_EQ(0, ZelVp9BuildInterPredictors(far.params));
        ASSERT_EQ(0, ZelVp9BuildInterPredictors(clamped.params));
        EXPECT_EQ(0, memcmp(far.y, clamped.y, sizeof(far.y)));
        EXPECT_EQ(0, memcmp(far.u, clamped.u, sizeof(far.u)));
    }
    /* Two identical references average to the single prediction. */
    {
        Block_ single(96, 80, 32, 16, 32), compound(96, 80, 32, 16, 32);
        single.references[0] = compound.references[0] = compound.references[2] = &reference.image;
        single.SetMv(0, {13, -7});
        compound.SetMv(0, {13, -7});
        compound.SetMv(1, {13, -7});
        // Reference number 3 selects references[2], which is why that slot is filled above.
        // Averaging two equal samples gives the sample back, so the result must match the single
        // prediction exactly.
        compound.mv.refFrame[1] = 3;
        ASSERT_EQ(0, ZelVp9BuildInterPredictors(single.params));
        ASSERT_EQ(0, ZelVp9BuildInterPredictors(compound.params));
        EXPECT_EQ(0, memcmp(single.y, compound.y, sizeof(single.y)));
        EXPECT_EQ(0, memcmp(single.v, compound.v, sizeof(single.v)));
    }
}

/* Four 4x4 quarters each with its own vector; chroma from their rounded average. */
TEST(ZelVp9InterPredict, SubBlocksUseTheirOwnVectors)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelVp9TestPicture reference(64, 64, 7);
    ASSERT_TRUE(reference.ok);
    reference.Pad();
    const ZelVp9Mv quarters[4] = {{3, -5}, {-9, 2}, {16, 7}, {-1, -1}};
    Block_ split(64, 64, 24, 16, 8);
    split.references[0] = &reference.image;
    // Selects prediction by quarters; with the default 0 the block is predicted as a whole. The
    // quarters are in raster order, so k & 1 is the column and k >> 1 the row.
    split.params.sub8x8Kind = 3;
    for (uint32_t k = 0; k < 4; ++k)
        split.mv.mv[k][0] = quarters[k];
    ASSERT_EQ(0, ZelVp9BuildInterPredictors(split.params));
    for (uint32_t k = 0; k < 4; ++k)
    {
        // Predicts a whole 8x8 block placed at the quarter's own position, for example (28, 20)
        // for k = 3. Only its top left 4x4 is compared with the split result.
        Block_ one(64, 64, 24 + 4 * (k & 1), 16 + 4 * (k >> 1), 8);
        one.references[0] = &reference.image;
        one.SetMv(0, quarters[k]);
        ASSERT_EQ(0, ZelVp9BuildInterPredictors(one.params));
        EXPECT_TRUE(SameBlock_(split.y + 4 * (k >> 1) * 64 + 4 * (k & 1), 64, one.y, 64, 4, 4)) << k;
    }
    /* (3 - 9 + 16 - 1 + 2) / 4 = 2 and (-5 + 2 + 7 - 1 + 2) / 4 = 1, in sixteenths of chroma. */
    Block_ chroma(64, 64, 24, 16, 8);
    chroma.references[0] = &reference.image;
    chroma.SetMv(0, {2, 1});
    ASSERT_EQ(0, ZelVp9BuildInterPredictors(chroma.params));
    EXPECT_TRUE(SameBlock_(split.u, 32, chroma.u, 32, 4, 4));
    EXPECT_TRUE(SameBlock_(split.v, 32, chroma.v, 32, 4, 4));
}

TEST(ZelVp9InterPredict, HalfSizeReferenceIsTheScaledPathWithStep8)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelVp9TestPicture half(48, 40, 2);
    ASSERT_TRUE(half.ok);
    half.Pad();
    const ZelPaddedImage& r = half.image;
    uint8_t work[ZEL_VP9_WORK_BYTES];
    uint8_t got[64 * 32];
    ZelVp9PredictInterLuma(&half.image, 16, 8, 32, 16, {0, 0}, 8192, ZEL_VP9_FILTER_SHARP, work,
                           ZEL_VP9_WORK_STRIDE, got);
    uint8_t rows[32 * 32], expected[32 * 16];
    // A step of 8 sixteenths advances half a reference sample per output, so block position (16,
    // 8) maps to (8, 4). The vertical filter has eight taps and needs three rows above and four
    // below, hence the start at row 4 - 3 and the 7 extra rows.
    ZelVp9ResizeBlockHorizontal(LumaAt_(r, 8, 4 - 3), r.lumaStride, rows, 32, 0, 8, 32, 16 + 7,
                                ZEL_VP9_FILTER_SHARP);
    // Skips the three lead-in rows so that filtering starts at the row made from reference row 4.
    ZelVp9ResizeBlockVertical(rows + 3 * 32, 32, expected, 32, 0, 8, 32, 16, ZEL_VP9_FILTER_SHARP);
    EXPECT_TRUE(SameBlock_(got, 64, expected, 32, 32, 16));
    /* Even outputs are reference samples. */
    EXPECT_EQ(LumaAt_(r, 8, 4)[0], got[0]);
    // Output (2, 2) lies 2 * 8 / 16 = 1 sample further in both directions, at reference (9, 5).
    EXPECT_EQ(LumaAt_(r, 9, 5)[0], got[2 * 64 + 2]);
}

TEST(ZelVp9InterPredict, ReferencesThatCannotServe)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelVp9TestPicture wide(3 * 64, 64, 3), tiny(3, 3, 4), fine(64, 64, 5);
    ASSERT_TRUE(wide.ok && tiny.ok && fine.ok);
    struct Case
    {
        ZelPaddedImage* reference;
        // Goes into refFrame[1]: 0 asks for a single prediction, while 2 selects references[1],
        // which Block_ leaves null.
        int8_t second;
        int32_t result;
    } cases[] = {
        {&wide.image, 0, 11}, /* three times as wide */
        {&tiny.image, 0, 11}, /* more than sixteen times smaller */
        {NULL, 0, 3},         /* missing */
        {&fine.image, 2, 3},  /* second reference missing */
        {&fine.image, 0, 0},
    };
    for (const Case& c : cases)
    {
        Block_ b(64, 64, 0, 0, 16);
        b.references[0] = c.reference;
        b.mv.refFrame[1] = c.second;
        EXPECT_EQ(c.result, ZelVp9BuildInterPredictors(b.params));
    }
}

/* A reference twice the frame's size reads up to twice the clamp distance beyond its edge, past its
   margins: those reads see the edge samples, as wider margins would. */
TEST(ZelVp9InterPredict, LargerReferencesReadReplicatedEdges)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelVp9TestPicture reference(128, 128, 6);
    ASSERT_TRUE(reference.ok);
    reference.Pad();
    ZelAlignedAllocator aligned;
    ZelAlignedAllocatorConstruct(&aligned, 16, ZelAllocatorGetDefault());
    ZelPaddedImage wide;
    ASSERT_NE(nullptr, ZelPaddedImageConstruct(&wide, 128, 128, 320, 160, 0, ZEL_FALSE, 0, &aligned));
    // Copies the same picture into an image with wider margins. The samples must be in place
    // before the borders are padded, since the margins repeat the picture's edges.
    for (uint32_t r = 0; r < 128; ++r)
        memcpy(wide.luma + r * wide.lumaStride, LumaAt_(reference.image, 0, r), 128);
    for (uint32_t r = 0; r < 64; ++r)
    {
        memcpy(wide.u + r * wide.chromaStride, reference.image.u + r * reference.image.chromaStride, 64);
        memcpy(wide.v + r * wide.chromaStride, reference.image.v + r * reference.image.chromaStride, 64);
    }
    ZelPaddedImagePadBorders(&wide);
    // 2000 eighths is 250 samples, far beyond the 64x64 frame, so these vectors push the block
    // past opposite corners and past the right edge alone.
    for (ZelVp9Mv mv : {ZelVp9Mv{2000, 2000}, ZelVp9Mv{-2000, -2000}, ZelVp9Mv{2000, -3}})
    {
        Block_ narrow(64, 64, 0, 0, 64), broad(64, 64, 0, 0, 64);
        narrow.references[0] = &reference.image;
        broad.references[0] = &wide;
        narrow.SetMv(0, mv);
        broad.SetMv(0, mv);
        ASSERT_EQ(0, ZelVp9BuildInterPredictors(narrow.params));
        ASSERT_EQ(0, ZelVp9BuildInterPredictors(broad.params));
        EXPECT_EQ(0, memcmp(narrow.y, broad.y, sizeof(narrow.y))) << mv.x << "," << mv.y;
        EXPECT_EQ(0, memcmp(narrow.u, broad.u, sizeof(narrow.u))) << mv.x << "," << mv.y;
    }
    // The image goes before the allocator it was constructed with.
    ZelPaddedImageDestruct(&wide);
    ZelAlignedAllocatorDestruct(&aligned);
}

} // namespace QUILO_UNITY_ID
} // namespace
