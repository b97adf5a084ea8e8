/*
 * Checks the block-level coding functions of the VP9 encoder against pictures small enough to
 * predict by hand. A fixture object owns one superblock's images, coefficient store and mode
 * arrays, and wires the tile, job and layer structures to them. The tests paint the images with
 * deterministic patterns, call the inter or fast intra coder directly, then read back the
 * reconstruction, mode info and nonzero counts. Kernel tables are set up before a test body runs,
 * and images are painted before coding.
 */
#include "Zel/Os/ZelAllocator.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/VP9/ZelVp9BlockCost.h"
#include "codecs/VP9/ZelVp9EncIntra.h"
#include "codecs/VP9/ZelVp9EncLayerFrame.h"
#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9FramePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* One 64x64 superblock picture: source, reconstruction and LAST, with the stores of a tile job over it. */
struct Superblock_
{
    static constexpr uint32_t kSize = 64;
    ZelAlignedAllocator aligned = {};
    ZelPaddedImage source = {}, recon = {}, last = {};
    ZelVp9EncSbCoefs coefs = {};
    ZelVp9EncTile tile = {};
    ZelVp9EncTileJob job = {};
    ZelVp9EncoderSLyr layer = {};
    // Eight by eight entries, one for each 8x8 luma area, in raster order with a stride of 8. The
    // layer keeps raw pointers into this vector and the next, so neither may be resized after
    // construction.
    std::vector<ZelVp9ModeInfo> modeInfo = std::vector<ZelVp9ModeInfo>(64, ZelVp9ModeInfo{});
    std::vector<ZelVp9MvInfo> mvs = std::vector<ZelVp9MvInfo>(64, ZelVp9MvInfo{});
    bool ok = false;

    Superblock_()
    {
        ZelAlignedAllocatorConstruct(&aligned, 16, ZelAllocatorGetDefault());
        // The result goes into a flag because gtest's ASSERT macros cannot be used in a
        // constructor; the tests assert it before touching a plane.
        ok = ZelPaddedImageConstruct(&source, kSize, kSize, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN, 0, 0,
                                     0, &aligned) != NULL &&
             ZelPaddedImageConstruct(&recon, kSize, kSize, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN, 0, 0,
                                     0, &aligned) != NULL &&
             ZelPaddedImageConstruct(&last, kSize, kSize, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN, 0, 0, 0,
                                     &aligned) != NULL;
        tile.coefs = &coefs;
        tile.colEnd = 8;
        tile.rowEnd = 8;
        job.tile = &tile;
        layer.width = layer.height = kSize;
        layer.miCols = layer.miRows = layer.miColsAligned = 8;
        // Assigned after the images are constructed, since before that the source has no planes to
        // refer to.
        layer.source = source;
        layer.recon = &recon;
        layer.rdMult = ZelVp9EncRdMultInter;
        layer.costMethod = ZEL_VP9_COST_HALF;
        layer.segmentIds[3] = 3;
        layer.frameHeader.base.txMode = 2;
        layer.modeInfo = modeInfo.data();
        layer.mvs[0] = mvs.data();
    }
    // The images go before the allocator that supplied their memory.
    ~Superblock_()
    {
        ZelPaddedImageDestruct(&last);
        ZelPaddedImageDestruct(&recon);
        ZelPaddedImageDestruct(&source);
        ZelAlignedAllocatorDestruct(&aligned);
    }
    // A copy would keep pointers to the first object's members, and both destructors would then
    // release the same planes.
    Superblock_(const Superblock_&) = delete;
    Superblock_& operator=(const Superblock_&) = delete;

    // Calls fill with each plane's own coordinates: 0 to 63 for luma, 0 to 31 for the half-size
    // chroma planes.
    template <class Fill>
    static void Paint(ZelPaddedImage* image, Fill fill)
    {
        for (uint32_t plane = 0; plane < 3; ++plane)
        {
            const uint32_t size = plane ? kSize / 2 : kSize;
            uint8_t* origin = plane == 0 ? image->luma : plane == 1 ? image->u : image->v;
            const int32_t stride = plane ? image->chromaStride : image->lumaStride;
            for (uint32_t y = 0; y < size; ++y)
                for (uint32_t x = 0; x < size; ++x)
                    origin[ptrdiff_t(y) * stride + x] = fill(plane, x, y);
        }
        // The samples have just changed, so the flag is cleared before the borders are made again
        // from the new edges.
        image->lumaPadded = 0;
        ZelPaddedImagePadBorders(image);
    }
    uint8_t Luma(const ZelPaddedImage& image, int32_t x, int32_t y) const
    {
        return image.luma[ptrdiff_t(y) * image.lumaStride + x];
    }
};

/* The kernel tables the block coders run on. */
class ZelVp9EncBlockCoding : public ::testing::Test
{
  protected:
    // A fatal failure here makes gtest skip the test body.
    void SetUp() override { ASSERT_TRUE(ZelVp9EncoderInitialize()); }
    void TearDown() override { ZelVp9EncoderUninitialize(); }
};

// Hashes the sample position with wrapping 32-bit arithmetic and keeps the top byte, so the same
// position gives the same value on each run. A caller can therefore ask for a shifted copy of a
// picture by shifting the coordinates.
uint8_t Noise_(uint32_t plane, uint32_t x, uint32_t y)
{
    uint32_t h = (plane * 4096 + y * 64 + x) * 2654435761u;
    h ^= h >> 15;
    return uint8_t(h * 2246822519u >> 24);
}

/* An inter block is predicted into the reconstruction only when something will see it, and its residual
   is added back only when the picture is reconstructed; a skipped block codes nothing. */
TEST_F(ZelVp9EncBlockCoding, InterBlockSkipAndTheReconstructFlagDecideWhatReachesThePicture)
{
    struct Case
    {
        uint8_t skip, reconstruct;
        bool predicted;     /* luma is LAST moved by the vector */
        bool residualAdded; /* luma is the prediction corrected towards the source */
    } cases[] = {
        {1, 0, false, false},
        {1, 1, true, false},
        {0, 0, true, false},
        {0, 1, false, true},
    };
    // Position in units of 8 luma samples, so the block covers samples 16 to 31 both ways.
    const uint32_t column = 2, row = 2, size = 16;
    // Luma vectors count eighths of a sample: 16 / 8 = 2 and 8 / 8 = 1. At whole samples no
    // interpolation blurs luma, which lets the prediction be compared exactly with LAST.
    const ZelVp9Mv vector = {16, 8}; /* two samples right, one down */
    for (const Case& k : cases)
    {
        SCOPED_TRACE("skip " + std::to_string(k.skip) + ", reconstruct " + std::to_string(k.reconstruct));
        // Built anew for each case, so coefficients and reconstruction start without traces of the
        // previous one.
        Superblock_ sb;
        ASSERT_TRUE(sb.ok);
        Superblock_::Paint(&sb.last, Noise_);
        /* the source is LAST moved, with a ramp the prediction lacks */
        Superblock_::Paint(&sb.source, [](uint32_t plane, uint32_t x, uint32_t y)
                           { return uint8_t(std::min(255u, Noise_(plane, x + 2, y + 1) / 2 + 4 * x)); });
        // The value 7 marks samples the coder has not written.
        Superblock_::Paint(&sb.recon, [](uint32_t, uint32_t, uint32_t) { return uint8_t(7); });
        ZelVp9ModeInfo mi = {};
        mi.skip = k.skip;
        mi.qIndex = 60;
        mi.interpFilter = 0;
        memset(mi.subModes, ZEL_VP9_NEWMV, sizeof(mi.subModes));
        ZelVp9MvInfo mv = {};
        mv.refFrame[0] = 1;
        for (auto& quarter : mv.mv)
            quarter[0] = vector;
        // Reference frame 1 selects entry 0 of this array.
        ZelPaddedImage* references[3] = {&sb.last, NULL, NULL};
        ASSERT_EQ(0, ZelVp9EncInterCodeBlock_(&sb.layer.frameHeader, &sb.job, 2, &mi, &mv, column, row, 4, 4,
                                              8, 8, references, &sb.source, &sb.recon, 3, k.reconstruct));
        // The mode info started zeroed, so this transform size was written by the call, whereas
        // skip must come back as it went in.
        EXPECT_EQ(2, mi.txSize);
        EXPECT_EQ(k.skip, mi.skip);
        uint32_t untouched = 0, asPredicted = 0;
        uint64_t sadRecon = 0, sadPrediction = 0;
        for (int32_t y = 0; y < int32_t(size); ++y)
            for (int32_t x = 0; x < int32_t(size); ++x)
            {
                const int32_t px = int32_t(8 * column) + x, py = int32_t(8 * row) + y;
                const uint8_t r = sb.Luma(sb.recon, px, py), p = sb.Luma(sb.last, px + 2, py + 1),
                              s = sb.Luma(sb.source, px, py);
                untouched += r == 7;
                asPredicted += r == p;
                // Within the block the source is half the moved LAST sample plus 4 * x. A LAST
                // sample of 200 predicting x = 20 meets a source of 100 + 80 = 180, so there is a
                // residual to code.
                sadRecon += uint32_t(abs(r - s));
                sadPrediction += uint32_t(abs(p - s));
            }
        if (!k.predicted && !k.residualAdded)
            EXPECT_EQ(size * size, untouched);
        if (k.predicted)
            EXPECT_EQ(size * size, asPredicted);
        if (k.residualAdded)
        {
            // Some samples must differ from the bare prediction, and the total error must fall
            // below half. Exact equality with the source is not expected, as quantization loses
            // detail.
            EXPECT_LT(asPredicted, size * size);
            EXPECT_LT(sadRecon, sadPrediction / 2);
        }
        /* chroma goes the way of luma */
        const uint8_t u = sb.recon.u[ptrdiff_t(4 * row) * sb.recon.chromaStride + 4 * column];
        // One U sample, at the block's top left corner, stands for chroma. The vector lands half a
        // sample down there, so the test asks whether it was written, not for an exact value.
        EXPECT_EQ(k.predicted || k.residualAdded, u != 7);
        // Counts are indexed in 4x4 units, 16 to a row: row 2 and column 2 give 4 * 16 + 4 = 68.
        // An unskipped block must have coefficients here even when it is not reconstructed.
        const int16_t lumaNonzero =
            sb.coefs.values[ZEL_VP9_ENC_SB_Y_NZ + (8 * row / 4) * 16 + 8 * column / 4];
        EXPECT_EQ(!k.skip, lumaNonzero > 0);
    }
}

/* A block predicted from a reference the encoder does not have fails, and says so. */
TEST_F(ZelVp9EncBlockCoding, InterBlockFromAMissingReferenceIsReported)
{
    Superblock_ sb;
    ASSERT_TRUE(sb.ok);
    ZelVp9ModeInfo mi = {};
    mi.qIndex = 60;
    memset(mi.subModes, ZEL_VP9_ZEROMV, sizeof(mi.subModes));
    ZelVp9MvInfo mv = {};
    // Reference frame 2 selects entry 1, which is null, while LAST in entry 0 is present.
    mv.refFrame[0] = 2;
    ZelPaddedImage* references[3] = {&sb.last, NULL, NULL};
    EXPECT_EQ(ZEL_VP9_ERROR_MISSING_REFERENCE,
              ZelVp9EncInterCodeBlock_(&sb.layer.frameHeader, &sb.job, 0, &mi, &mv, 0, 0, 3, 3, 8, 8,
                                       references, &sb.source, &sb.recon, 3, 1));
}

/* The fast intra path over a whole superblock is its four 32x32 trees one after another: their costs add
   up and the superblock never becomes one 64x64 block, while flat content merges as far as 32x32. */
TEST_F(ZelVp9EncBlockCoding, FastIntraSuperblockIsFourTreesAndNeverOneBlock)
{
    struct Case
    {
        const char* name;
        uint8_t (*fill)(uint32_t, uint32_t, uint32_t);
        // False makes no claim that a quadrant splits; it just leaves the 32x32 check out.
        bool merged; /* every quadrant one 32x32 block */
    } cases[] = {
        {"flat", [](uint32_t, uint32_t, uint32_t) { return uint8_t(128); }, true},
        {"noise", Noise_, false},
        {"ramp", [](uint32_t plane, uint32_t x, uint32_t y) { return uint8_t(40 + plane * 30 + x + 2 * y); },
         false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // Separate superblocks keep the two runs from sharing reconstruction, coefficients or job
        // state.
        Superblock_ whole, quarters;
        ASSERT_TRUE(whole.ok && quarters.ok);
        for (Superblock_* sb : {&whole, &quarters})
        {
            Superblock_::Paint(&sb->source, k.fill);
            Superblock_::Paint(&sb->recon, [](uint32_t, uint32_t, uint32_t) { return uint8_t(0); });
        }
        // The size argument is a base-two logarithm: 6 for the 64x64 call, 5 for the 32x32 calls
        // below.
        const uint32_t cost =
            ZelVp9EncFastIntraTree_(&whole.layer, &whole.job, whole.modeInfo.data(), 0, 0, 6, 60);
        uint32_t sum = 0;
        // Quadrants run in raster order, since intra prediction draws on neighbours already
        // reconstructed. For q = 3 both offsets are 4, giving mode entry 4 * 8 + 4 = 36.
        for (uint32_t q = 0; q < 4; ++q)
        {
            const uint32_t column = 4 * (q & 1), row = 4 * (q >> 1);
            sum += ZelVp9EncFastIntraTree_(&quarters.layer, &quarters.job,
                                           &quarters.modeInfo[row * 8 + column], column, row, 5, 60);
        }
        // Exact equality also means the whole-superblock call adds no cost of its own for the
        // split.
        EXPECT_EQ(sum, cost);
        for (uint32_t q = 0; q < 4; ++q)
        {
            // The quadrant's first mode entry describes the block at its top left corner. Level 0
            // would be 64x64; level 1 with partition 0 is an undivided 32x32 block.
            const ZelVp9ModeInfo& first = whole.modeInfo[(4 * (q >> 1)) * 8 + 4 * (q & 1)];
            EXPECT_NE(0, first.blockLevel) << q;
            if (k.merged)
            {
                EXPECT_EQ(1, first.blockLevel) << q;
                EXPECT_EQ(0, first.partition) << q;
            }
        }
        // Gathered into one flag so that a mismatch reports a single failure instead of one per
        // sample.
        bool sameLuma = true;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
                sameLuma = sameLuma && whole.Luma(whole.recon, x, y) == quarters.Luma(quarters.recon, x, y);
        EXPECT_TRUE(sameLuma);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
