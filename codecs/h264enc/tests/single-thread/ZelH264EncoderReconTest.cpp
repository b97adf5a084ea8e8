/* Macroblock searches, residual coding and reconstruction: near-lossless round trips at QP 0 that
   expose any misplaced block or DC, the intra searches against a brute-force scan, and the
   coefficient zeroing and cost rules. */
#include "codecs/h264enc/ZelH264EncoderRecon.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264IntraPrediction.h"
#include "codecs/H264/ZelH264TransformKernels.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Picture_
{
    static constexpr int32_t kStride = 40;
    std::vector<uint8_t> luma = std::vector<uint8_t>(kStride * 40), cb = std::vector<uint8_t>(kStride * 24),
                         cr = std::vector<uint8_t>(kStride * 24);
    ZelH264EncoderPlanes At(int32_t x, int32_t y)
    {
        return {luma.data() + y * kStride + x, cb.data() + y / 2 * kStride + x / 2,
                cr.data() + y / 2 * kStride + x / 2, kStride, kStride};
    }
    void Fill(std::mt19937& rng, uint32_t spread)
    {
        for (auto* plane : {&luma, &cb, &cr})
        {
            const uint32_t base = uint32_t(rng() % 256);
            for (uint8_t& v : *plane)
                v = uint8_t(std::min<uint32_t>(255u, base + uint32_t(rng() % (spread + 1))));
        }
    }
};

int32_t MaxDifference_(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t n)
{
    int32_t worst = 0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            worst = std::max(worst, abs(a[y * stride + x] - b[y * stride + x]));
    return worst;
}

TEST(ZelH264EncoderRecon, ResidualPathsReconstructTheSourceAtQp0)
{
    std::mt19937 rng(7);
    for (int t = 0; t < 40; ++t)
    {
        Picture_ source, rec;
        source.Fill(rng, 255);
        auto work = std::make_unique<ZelH264EncoderMbWork>();
        memset(work.get(), 0, sizeof(*work));
        uint8_t predLuma[256], predCb[64], predCr[64];
        for (uint8_t& v : predLuma)
            v = uint8_t(rng());
        for (uint32_t k = 0; k < 64; ++k)
            predCb[k] = uint8_t(rng()), predCr[k] = uint8_t(rng());
        int16_t coefLuma[256], coefCb[64], coefCr[64], sampLuma[256], sampCb[64], sampCr[64];
        const ZelH264EncoderResidualSet coef = {coefLuma, coefCb, coefCr, 16, 8};
        const ZelH264EncoderResidualSet samples = {sampLuma, sampCb, sampCr, 16, 8};
        const ZelH264EncoderPlanes src = source.At(16, 16), out = rec.At(16, 16);
        const bool transform8x8 = t % 2 != 0, intra = t % 3 == 0;
        const uint32_t cbp =
            ZelH264EncoderReconInter_(&src, &coef, &samples, &out, predLuma, predCb, predCr, work.get(), 0, 0,
                                      0, intra, transform8x8, ZEL_FALSE, ZEL_TRUE, 0, 0, 15);
        EXPECT_EQ(0x2Fu, cbp);
        EXPECT_LE(MaxDifference_(src.luma, out.luma, Picture_::kStride, 16), 1) << t;
        EXPECT_LE(MaxDifference_(src.cb, out.cb, Picture_::kStride, 8), 1) << t;
        EXPECT_LE(MaxDifference_(src.cr, out.cr, Picture_::kStride, 8), 1) << t;
        /* The reconstruction is the prediction plus the sample set, clipped. */
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                ASSERT_EQ(std::clamp(predLuma[16 * y + x] + sampLuma[16 * y + x], 0, 255),
                          out.luma[y * Picture_::kStride + x]);

        /* The intra paths: 16x16 and chroma against the same predictions, 4x4 and 8x8 block by block. */
        Picture_ intraRec;
        const ZelH264EncoderPlanes ir = intraRec.At(16, 16);
        memcpy(work->predLuma, predLuma, 256);
        memcpy(work->predCb, predCb, 64);
        memcpy(work->predCr, predCr, 64);
        EXPECT_EQ(15u, ZelH264EncoderReconIntra16x16_(src.luma, src.lumaStride, ir.luma, ir.lumaStride, 0,
                                                      work.get()));
        EXPECT_LE(MaxDifference_(src.luma, ir.luma, Picture_::kStride, 16), 1) << t;
        EXPECT_EQ(2u, ZelH264EncoderReconChroma_(src.cb, src.cr, src.chromaStride, ir.cb, ir.cr,
                                                 ir.chromaStride, 0, 0, ZEL_TRUE, work.get()));
        EXPECT_LE(MaxDifference_(src.cb, ir.cb, Picture_::kStride, 8), 1) << t;
        EXPECT_LE(MaxDifference_(src.cr, ir.cr, Picture_::kStride, 8), 1) << t;
        memset(intraRec.luma.data(), 0, intraRec.luma.size());
        for (uint32_t k = 0; k < (transform8x8 ? 4u : 16u); ++k)
        {
            const int32_t x = transform8x8 ? int32_t(8 * (k % 2)) : int32_t(ZelH264EncoderBlockX(k));
            const int32_t y = transform8x8 ? int32_t(8 * (k / 2)) : int32_t(ZelH264EncoderBlockY(k));
            const int32_t n = transform8x8 ? 8 : 4;
            uint8_t pred[64];
            for (int32_t r = 0; r < n; ++r)
                memcpy(pred + r * n, predLuma + (y + r) * 16 + x, size_t(n));
            const int32_t at = y * Picture_::kStride + x;
            if (transform8x8)
                ZelH264EncoderReconIntra8x8Block_(src.luma + at, src.lumaStride, pred, ir.luma + at,
                                                  ir.lumaStride, k, 0, work.get());
            else
                ZelH264EncoderReconIntra4x4Block_(src.luma + at, src.lumaStride, pred, ir.luma + at,
                                                  ir.lumaStride, k, 0, work.get());
        }
        EXPECT_LE(MaxDifference_(src.luma, ir.luma, Picture_::kStride, 16), 1) << t;
    }
}

/* Brute force with the stated rules: the most probable mode alone when 4 lambda covers its SAD, else
   the lowest of SAD (minus 4 lambda for that mode), the earlier mode on ties. */
/* The intra kernel's forms this machine runs, the portable one first. */
std::vector<std::pair<const char*, ZelH264Intra4x4PredSadKernel*>> Intra4x4Forms_()
{
    const auto& forms = ZelH264Intra4x4PredSad_Forms;
    std::vector<std::pair<const char*, ZelH264Intra4x4PredSadKernel*>> out = {{"C", forms.portable}};
    const uint32_t features = ZelKernelMachineFeatures();
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & features) == forms.variants[i].features)
            out.push_back({forms.variants[i].form, forms.variants[i].function});
    return out;
}

/* Puts a form in the slot for the scope. */
struct Intra4x4Slot_
{
    ZelH264Intra4x4PredSadKernel* saved = ZelH264Intra4x4PredSad_;
    explicit Intra4x4Slot_(ZelH264Intra4x4PredSadKernel* k) { ZelH264Intra4x4PredSad_ = k; }
    ~Intra4x4Slot_() { ZelH264Intra4x4PredSad_ = saved; }
};

TEST(ZelH264EncoderRecon, Intra4x4SearchMatchesABruteForceScan)
{
    static const uint32_t kNeeds[9] = {4, 8, 0, 4, 13, 13, 13, 4, 8};
    for (const auto& form : Intra4x4Forms_())
    {
        SCOPED_TRACE(form.first);
        const Intra4x4Slot_ slot(form.second);
        std::mt19937 rng(11);
        for (int t = 0; t < 3000; ++t)
        {
            Picture_ source, rec;
            /* Flat neighbourhoods make every prediction equal, so the tie rules decide. */
            rec.Fill(rng, t % 4 == 0 ? 0 : 255);
            source.Fill(rng, t % 5 == 0 ? 0 : 255);
            const uint32_t neighbours = rng() % 16, lambda = rng() % 4 == 0 ? 0 : rng() % 60;
            const uint32_t mpm = rng() % 9, allowed = rng() % 3 == 0 ? (rng() & 0x1ff) | 4 : 0x1ff;
            const uint8_t* s = source.luma.data() + 8 * Picture_::kStride + 8;
            const uint8_t* r = rec.luma.data() + 8 * Picture_::kStride + 8;
            uint32_t cost = 0, mode = 99;
            uint8_t pred[16];
            ASSERT_EQ(0, ZelH264EncoderIntra4x4Search_(s, Picture_::kStride, r, Picture_::kStride, neighbours,
                                                       lambda, &cost, &mode, pred, mpm, allowed));
            int64_t sads[9];
            uint8_t candidates[9][16];
            for (uint32_t m = 0; m < 9; ++m)
            {
                sads[m] = -1;
                if (((allowed >> m) & 1) == 0 || (neighbours & kNeeds[m]) != kNeeds[m])
                    continue;
                ZelIntraLuma4x4Predict_(r, Picture_::kStride, candidates[m],
                                        m | ZelIntraPredAvailFlags_(neighbours));
                sads[m] = 0;
                for (int32_t i = 0; i < 16; ++i)
                    sads[m] += abs(s[i / 4 * Picture_::kStride + i % 4] - candidates[m][i]);
            }
            uint32_t want;
            int64_t wantCost;
            if (sads[mpm] >= 0 && 4 * int64_t(lambda) >= sads[mpm])
                want = mpm, wantCost = sads[mpm];
            else
            {
                want = 9;
                int64_t best = 0;
                for (uint32_t m = 0; m < 9; ++m)
                    if (sads[m] >= 0)
                    {
                        const int64_t relative = sads[m] - (m == mpm ? 4 * int64_t(lambda) : 0);
                        if (want == 9 || relative < best)
                            want = m, best = relative;
                    }
                wantCost = 4 * int64_t(lambda) + best;
            }
            ASSERT_EQ(want, mode) << t;
            ASSERT_EQ(wantCost, int64_t(cost)) << t;
            ASSERT_EQ(0, memcmp(candidates[want], pred, 16)) << t;
        }
    }
}

TEST(ZelH264EncoderRecon, Intra16x16SearchOrderAndTies)
{
    Picture_ source, rec;
    std::mt19937 rng(3);
    rec.Fill(rng, 0); /* every prediction equal: the first candidate of the order stays */
    source.Fill(rng, 255);
    const uint8_t* s = source.luma.data() + 16 * Picture_::kStride + 16;
    const uint8_t* r = rec.luma.data() + 16 * Picture_::kStride + 16;
    const struct
    {
        uint32_t neighbours, allowed;
        ZelBool fixedDc;
        uint32_t mode;
    } kCases[] = {/* with a top neighbour vertical is always a candidate, whatever the mask */
                  {15, 15, ZEL_FALSE, 0}, {15, 14, ZEL_FALSE, 0}, {15, 4, ZEL_FALSE, 0},
                  {8, 15, ZEL_FALSE, 1},  {8, 13, ZEL_FALSE, 2},  {0, 15, ZEL_FALSE, 2},
                  {15, 15, ZEL_TRUE, 2}};
    for (const auto& c : kCases)
    {
        uint32_t cost, mode;
        uint8_t pred[256];
        ZelH264EncoderIntra16x16Search_(s, Picture_::kStride, r, Picture_::kStride, c.neighbours, &cost,
                                        &mode, pred, c.allowed, c.fixedDc);
        EXPECT_EQ(c.mode, mode) << c.neighbours << " " << c.allowed;
    }
    /* A strictly better later candidate wins: a vertical gradient in the source favours vertical,
       one across favours horizontal. */
    for (int32_t y = -1; y < 16; ++y)
        for (int32_t x = -1; x < 16; ++x)
            rec.luma[(16 + y) * Picture_::kStride + 16 + x] = uint8_t(x < 0 ? 10 * (y + 1) : 0);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            source.luma[(16 + y) * Picture_::kStride + 16 + x] = uint8_t(10 * (y + 1));
    uint32_t cost, mode;
    uint8_t pred[256];
    ZelH264EncoderIntra16x16Search_(s, Picture_::kStride, r, Picture_::kStride, 15, &cost, &mode, pred, 15,
                                    ZEL_FALSE);
    EXPECT_EQ(1u, mode);
    EXPECT_EQ(0u, cost);
    /* The mask keeps horizontal out where it would come first: plane, as exact here, wins instead. */
    ZelH264EncoderIntra16x16Search_(s, Picture_::kStride, r, Picture_::kStride, 15, &cost, &mode, pred, 13,
                                    ZEL_FALSE);
    EXPECT_EQ(3u, mode);
}

TEST(ZelH264EncoderRecon, CoefficientCostsAndZeroing)
{
    int16_t block[32] = {};
    /* Raster positions of scan positions 0, 1, 2 and 6 in a block of stride 8. */
    const struct
    {
        std::vector<std::pair<uint32_t, int16_t>> levels;
        uint32_t from, cost;
    } kCases[] = {{{}, 0, 0},        {{{0, 1}}, 0, 3},   {{{0, 1}, {1, -1}}, 0, 6}, {{{2, 1}}, 0, 2},
                  {{{6, -1}}, 0, 0}, {{{0, 2}}, 0, 255}, {{{0, 1}, {2, 1}}, 1, 2}};
    for (const auto& c : kCases)
    {
        memset(block, 0, sizeof(block));
        for (const auto& [scan, v] : c.levels)
        {
            static const uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
            block[kZigzag[scan] / 4 * 8 + kZigzag[scan] % 4] = v;
        }
        EXPECT_EQ(c.cost, ZelH264EncoderCoefCost4x4_(block, 8, c.from));
    }

    /* Inter residual of weak levels: a lone +-1 per 8x8 block costs 3 each, so the total (12) is
       above 5 and only the cheap blocks go; a single one (3) takes all luma with it. */
    auto work = std::make_unique<ZelH264EncoderMbWork>();
    auto run = [&](std::vector<uint32_t> ones, std::vector<uint32_t> strong)
    {
        memset(work.get(), 0, sizeof(*work));
        /* A flat 4x4 residual of 4 quantises to a lone DC level 1 at QP 28 (inter), one of 40 to 10. */
        for (uint32_t q : ones)
            for (uint32_t i = 0; i < 16; ++i)
                work->lumaLevels[64 * q + (i / 4) * 8 + i % 4] = 4;
        for (uint32_t q : strong)
            for (uint32_t i = 0; i < 16; ++i)
                work->lumaLevels[64 * q + (i / 4) * 8 + i % 4] = 40;
        return ZelH264EncoderTransQuantChroma_(work.get(), 28, 28, 28, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE, 0, 0,
                                               15);
    };
    EXPECT_EQ(0u, run({0}, {}));
    EXPECT_EQ(2u, run({0, 3}, {1}));
    EXPECT_EQ(0u, run({0, 1, 2, 3}, {}) & 15u);
    /* Chroma AC is zeroed only with the luma: a weak chroma level of a macroblock without coded luma
       stays. A step across Cb's first block gives lone AC levels; the smallest step that keeps one
       (without zeroing) is the case. */
    auto chroma = [&](int16_t step, bool withLuma, ZelBool zeroing)
    {
        memset(work.get(), 0, sizeof(*work));
        for (uint32_t i = 0; i < 16; ++i)
            work->chromaLevels[i] = int16_t(i % 4 < 2 ? step : -step);
        if (withLuma)
            for (uint32_t i = 0; i < 16; ++i)
                work->lumaLevels[(i / 4) * 8 + i % 4] = 40;
        ZelH264EncoderTransQuantChroma_(work.get(), 28, 28, 28, ZEL_FALSE, ZEL_FALSE, zeroing, 0, 0, 15);
        return work->chromaState;
    };
    int16_t weak = 1;
    while (weak < 64 && chroma(weak, false, ZEL_FALSE) != 2)
        ++weak;
    ASSERT_LT(weak, 64);
    EXPECT_EQ(2u, chroma(weak, false, ZEL_TRUE)) << "no coded luma: the chroma levels stay";
    EXPECT_NE(2u, chroma(weak, true, ZEL_TRUE)) << "with coded luma the weak chroma AC goes";
    /* Intra residual is never zeroed. */
    memset(work.get(), 0, sizeof(*work));
    for (uint32_t i = 0; i < 16; ++i)
        work->lumaLevels[(i / 4) * 8 + i % 4] = 4;
    EXPECT_EQ(
        1u, ZelH264EncoderTransQuantChroma_(work.get(), 28, 28, 28, ZEL_TRUE, ZEL_FALSE, ZEL_TRUE, 0, 0, 15) &
                15);
}

TEST(ZelH264EncoderRecon, RdCostCountsLevelsFromTheEndOfTheScan)
{
    auto work = std::make_unique<ZelH264EncoderMbWork>();
    memset(work.get(), 0, sizeof(*work));
    uint8_t src[256], rec[256];
    for (uint32_t k = 0; k < 256; ++k)
        src[k] = uint8_t(k), rec[k] = uint8_t(k + (k == 17 ? 3 : 0));
    work->lambda = 10;
    EXPECT_EQ(9u, ZelH264EncoderRdCost_(work.get(), ZEL_TRUE, 20, src, 16, rec, 16));
    /* Levels 2 at scan 0 and -1 at scan 5 of block 0: n 2, trailing zeros 58 + 3 * 64, S 3. */
    work->cbpLuma = 1;
    work->lumaLevels[0] = 2;
    work->lumaLevels[2] = -1; /* raster 2 is scan position 5 */
    EXPECT_EQ(9u + 10u * (((256 - 250 - 2) >> 3) + 8 + 3),
              ZelH264EncoderRdCost_(work.get(), ZEL_FALSE, 20, src, 16, rec, 16));
}

/* Blocks without levels and blocks with a DC alone skip the kernels; what they leave must be the
   kernels' own results, under each form of the inverse transform, up to DC values whose doubling
   leaves 16 bits. */
TEST(ZelH264EncoderRecon, SparseBlocksInverseTransformAsTheKernelsDo)
{
    enum Kind_ { kZero, kDcOnly, kOneAc, kDense };
    ZelH264InvTransKernel* const saved = ZelInvTrans4x4_;
    ZelH264InvTransKernel* const forms[] = {
        ZelInvTrans4x4_Forms.portable,
        ZelVideoKernelSelect(&ZelInvTrans4x4_Forms, ZelKernelMachineFeatures())};
    std::mt19937 rng(5);
    auto level = [&](int32_t bound) { return int16_t(int32_t(rng() % uint32_t(2 * bound + 1)) - bound); };
    auto fill = [&](int16_t* block, int32_t stride, Kind_ kind, int32_t dcBound)
    {
        for (uint32_t i = 0; i < 16; ++i)
            block[(i / 4) * stride + i % 4] = kind == kDense ? level(40) : 0;
        if (kind == kDcOnly || kind == kDense)
            block[0] = level(dcBound);
        if (kind == kOneAc)
            block[(1 + rng() % 3) * stride + rng() % 4] = int16_t(1 + rng() % 9);
    };
    for (ZelH264InvTransKernel* form : forms)
    {
        ZelInvTrans4x4_ = form;
        for (const uint32_t qp : {4u, 28u, 40u, 51u})
            for (uint32_t trial = 0; trial < 40; ++trial)
            {
                /* Luma levels of the four quadrants, 8 per row; a DC level of 800 at QP 51 dequantises
                   well past 16383. */
                alignas(16) int16_t levels[256];
                for (uint32_t k = 0; k < 16; ++k)
                    fill(levels + ZelH264EncoderLumaLevelOffset(k), 8, Kind_(rng() % 4), qp >= 40 ? 800 : 60);
                const uint32_t cbp = rng() % 16;
                alignas(16) int16_t coef[256], samples[256], wantCoef[256], wantSamples[256];
                memset(coef, 0x55, sizeof(coef));
                memset(samples, 0x55, sizeof(samples));
                ZelH264EncoderDequantInvLuma4x4_(cbp, qp, levels, 8, coef, 16, samples, 16);
                memset(wantCoef, 0, sizeof(wantCoef));
                memset(wantSamples, 0, sizeof(wantSamples));
                for (uint32_t k = 0; k < 16; ++k)
                    if ((cbp >> (k / 4)) & 1)
                    {
                        const uint32_t at = ZelH264EncoderBlockY(k) * 16 + ZelH264EncoderBlockX(k);
                        ZelDequant4x4_(levels + ZelH264EncoderLumaLevelOffset(k), 8, wantCoef + at, 16, qp);
                        ZelInvTrans4x4_(wantCoef + at, 16, wantSamples + at, 16);
                    }
                ASSERT_EQ(0, memcmp(wantCoef, coef, sizeof(coef))) << "qp " << qp << " trial " << trial;
                ASSERT_EQ(0, memcmp(wantSamples, samples, sizeof(samples))) << "qp " << qp << " trial " << trial;

                /* Chroma: AC levels 16 per block, the decoded DC beside them. */
                alignas(16) int16_t cb[64], cr[64], dc[8];
                for (uint32_t k = 0; k < 8; ++k)
                {
                    fill((k < 4 ? cb : cr) + 16 * (k % 4), 4, Kind_(rng() % 4), 60);
                    dc[k] = level(k % 2 == 0 ? 20000 : 2000);
                }
                alignas(16) int16_t cCoef[2][64], cSamples[2][64], wCoef[2][64], wSamples[2][64];
                ZelH264EncoderDequantInvChroma_(2, qp, qp, cb, cr, dc, dc + 4, cCoef[0], cCoef[1], 8, cSamples[0],
                                                cSamples[1], 8);
                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t k = 0; k < 4; ++k)
                    {
                        int16_t* block = wCoef[c] + (k / 2) * 32 + (k % 2) * 4;
                        ZelDequant4x4_((c == 0 ? cb : cr) + 16 * k, 4, block, 8, qp);
                        block[0] = dc[4 * c + k];
                        ZelInvTrans4x4_(block, 8, wSamples[c] + (k / 2) * 32 + (k % 2) * 4, 8);
                    }
                ASSERT_EQ(0, memcmp(wCoef, cCoef, sizeof(wCoef))) << "qp " << qp << " trial " << trial;
                ASSERT_EQ(0, memcmp(wSamples, cSamples, sizeof(wSamples))) << "qp " << qp << " trial " << trial;
            }
    }
    ZelInvTrans4x4_ = saved;
}

/* The 16x16 coding transforms and quantises the macroblock in one call and writes blocks without AC
   levels as their DC alone; levels, DC levels, pattern and samples must be those of the block-by-block
   kernels, under each form of the two it calls, for flat, textured and extreme residuals, up to DC
   values past what the flat shortcut takes. */
TEST(ZelH264EncoderRecon, Intra16x16CodingMatchesTheBlockKernels)
{
    ZelH264TransQuantLumaKernel* const savedLuma = ZelTransQuantLuma4x4;
    ZelH264DequantNoDcKernel* const savedInverse = ZelDequantInvTrans4x4NoDcDequant_;
    const uint32_t features = ZelKernelMachineFeatures();
    std::mt19937 rng(11);
    for (uint32_t form = 0; form < 2; ++form)
    {
        ZelTransQuantLuma4x4 = form == 0 ? ZelTransQuantLuma4x4Forms.portable
                                         : ZelVideoKernelSelect(&ZelTransQuantLuma4x4Forms, features);
        ZelDequantInvTrans4x4NoDcDequant_ =
            form == 0 ? ZelDequantInvTrans4x4NoDcDequant_Forms.portable
                      : ZelVideoKernelSelect(&ZelDequantInvTrans4x4NoDcDequant_Forms, features);
        for (const uint32_t qp : {0u, 12u, 28u, 40u, 51u})
            for (uint32_t trial = 0; trial < 24; ++trial)
            {
                /* Each block: the prediction offset by a constant (DC alone), by small or by full-range
                   noise; trial 0 is all +255 and trial 1 all -255. */
                alignas(16) uint8_t src[256];
                auto work = std::make_unique<ZelH264EncoderMbWork>();
                memset(work.get(), 0, sizeof(*work));
                for (uint32_t k = 0; k < 16; ++k)
                {
                    const uint32_t kind = trial < 2 ? 3 : rng() % 3;
                    const int32_t offset = int32_t(rng() % 61) - 30;
                    for (uint32_t i = 0; i < 16; ++i)
                    {
                        const uint32_t at =
                            (ZelH264EncoderBlockY(k) + i / 4) * 16 + ZelH264EncoderBlockX(k) + i % 4;
                        const int32_t p = trial < 2 ? (trial == 0 ? 0 : 255) : int32_t(rng() % 256);
                        const int32_t s = kind == 0   ? p + offset
                                          : kind == 1 ? p + offset + int32_t(rng() % 9) - 4
                                          : kind == 2 ? int32_t(rng() % 256)
                                                      : 255 - p;
                        work->predLuma[at] = uint8_t(p);
                        src[at] = uint8_t(std::clamp(s, 0, 255));
                    }
                }
                auto want = std::make_unique<ZelH264EncoderMbWork>();
                memcpy(want.get(), work.get(), sizeof(*work));
                alignas(16) uint8_t rec[256], wantRec[256];
                const uint32_t cbp = ZelH264EncoderReconIntra16x16_(src, 16, rec, 16, qp, work.get());

                ZelDiff16x16PitchDst8_(src, 16, want->predLuma, want->lumaLevels);
                alignas(16) int16_t dc[16], decoded[16], samples[256];
                bool ac = false;
                for (uint32_t k = 0; k < 16; ++k)
                {
                    int16_t* block = want->lumaLevels + ZelH264EncoderLumaLevelOffset(k);
                    ZelTrans4x4(block, 8, block, 8);
                    dc[ZelH264EncoderBlockY(k) + ZelH264EncoderBlockX(k) / 4] = block[0];
                    uint32_t count;
                    ZelQuant4x4(block, 8, block, 8, qp, 1, &count);
                    block[0] = 0;
                    ac = ac || (count & 0x1f) != ((count >> 7) & 1);
                }
                uint32_t count;
                ZelTransQuant4x4Dc(dc, 4, want->lumaDc, 4, qp, &count);
                ZelInvTransDequant4x4Dc_(want->lumaDc, 4, decoded, 4, qp);
                for (uint32_t k = 0; k < 16; ++k)
                {
                    const uint32_t x = ZelH264EncoderBlockX(k), y = ZelH264EncoderBlockY(k);
                    ZelDequantInvTrans4x4NoDcDequant_(want->lumaLevels + ZelH264EncoderLumaLevelOffset(k), 8,
                                                      samples + 16 * y + x, 16, qp, decoded[y + x / 4]);
                }
                ZelAdd16x16_(want->predLuma, 16, samples, 16, wantRec, 16);

                const std::string where = "form " + std::to_string(form) + " qp " + std::to_string(qp) +
                                          " trial " + std::to_string(trial);
                ASSERT_EQ(ac ? 15u : 0u, cbp) << where;
                ASSERT_EQ(0, memcmp(want->lumaLevels, work->lumaLevels, sizeof(work->lumaLevels))) << where;
                ASSERT_EQ(0, memcmp(want->lumaDc, work->lumaDc, sizeof(work->lumaDc))) << where;
                ASSERT_EQ(0, memcmp(wantRec, rec, sizeof(rec))) << where;
            }
    }
    ZelTransQuantLuma4x4 = savedLuma;
    ZelDequantInvTrans4x4NoDcDequant_ = savedInverse;
}

} // namespace QUILO_UNITY_ID
} // namespace
