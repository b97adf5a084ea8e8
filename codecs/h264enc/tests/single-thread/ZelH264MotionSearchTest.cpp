/* Motion search: the cost tables against the bitstream writer, exact recovery of every quarter-sample
   shift, the full search against a brute-force minimum, and the diamond, tie and candidate rules. */
#include "Zel/Os/ZelBitstream.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264NeighborCache.h"
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/ZelH264EncoderPreAnalysis.h"
#include "codecs/h264enc/ZelH264MotionSearch.h"
#include "codecs/H264/ZelH264CodecCommon.h"

#include <gtest/gtest.h>

#include <math.h>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A padded luma picture: 48 samples of margin around 64 x 64, enough for a ±16 search of a block
   anywhere in the middle plus the interpolation taps. */
struct Picture_
{
    static constexpr int32_t kPad = 48, kSize = 64, kStride = kSize + 2 * kPad;
    std::vector<uint8_t> samples = std::vector<uint8_t>(size_t(kStride) * kStride);
    uint8_t* At(int32_t x, int32_t y) { return samples.data() + ptrdiff_t(y + kPad) * kStride + x + kPad; }
};

/* Blurred noise: texture that interpolates smoothly, for the exhaustive search. */
void FillTexture_(Picture_* p, uint32_t seed)
{
    std::vector<uint8_t> noise(p->samples.size());
    for (uint8_t& s : noise)
        s = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    const int32_t st = Picture_::kStride;
    for (int32_t y = 1; y + 1 < st; ++y)
        for (int32_t x = 1; x + 1 < st; ++x)
        {
            int32_t sum = 0;
            for (int32_t j = -1; j <= 1; ++j)
                for (int32_t i = -1; i <= 1; ++i)
                    sum += noise[size_t((y + j) * st + x + i)];
            p->samples[size_t(y * st + x)] = uint8_t(sum / 9);
        }
}

/* One broad bump: a single basin that a descent finds from anywhere in ±16. */
void FillBump_(Picture_* p)
{
    const int32_t st = Picture_::kStride;
    for (int32_t y = 0; y < st; ++y)
        for (int32_t x = 0; x < st; ++x)
        {
            const double dx = x - st / 2.0, dy = y - st / 2.0;
            p->samples[size_t(y * st + x)] = uint8_t(30 + 200 * exp(-(dx * dx + dy * dy) / 1500.0));
        }
}

ZelH264MeRange WideRange_()
{
    return ZelH264MeRange{-4 * 24, 4 * 24, -4 * 24, 4 * 24, -24, 24 + 16, -24, 24 + 16};
}

/* A layer whose configuration carries the search settings, with an input picture and one reference
   of the given luma strides, and the slice thread whose context the set-up prepares. */
struct MeLayer_
{
    ZelSharedPtr config = {};
    ZelPaddedImage input = {}, reference = {};
    std::unique_ptr<ZelH264Dpb> dpb = std::make_unique<ZelH264Dpb>();
    std::unique_ptr<ZelH264EncoderSqLyr> layer = std::make_unique<ZelH264EncoderSqLyr>();
    std::unique_ptr<ZelH264EncoderSlice> slice = std::make_unique<ZelH264EncoderSlice>();

    MeLayer_(uint32_t method, uint32_t accuracy, int32_t rangeX, int32_t rangeY, int32_t srcStride,
             int32_t refStride)
    {
        EXPECT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&config, ZelAllocatorGetDefault()));
        ZelVideoMeConfigContentBody* me =
            ZelVideoMeConfigEdit(const_cast<ZelSharedPtr*>(ZelH264EncoderConfigGetMeConfig(&config, 0, 0)));
        me->method = method;
        me->accuracyMode = accuracy;
        me->searchRangeX = uint32_t(rangeX);
        me->searchRangeY = uint32_t(rangeY);
        input.lumaStride = srcStride;
        reference.lumaStride = refStride;
        dpb->list[0][0] = &reference;
        dpb->listSize[0] = 1;
        layer->config = &config;
        layer->inputPic = &input;
        layer->curPic = &reference;
        layer->refManager = dpb.get();
    }
    ~MeLayer_() { ZelSharedPtrDestruct(&config); }
};

void SetUp_(ZelH264MeContext* ctx, uint32_t method, uint32_t accuracy, int32_t range, int32_t srcStride = 16)
{
    MeLayer_ l(method, accuracy, range, range, srcStride, Picture_::kStride);
    ZelH264MeSetUpSlice_(l.layer.get(), l.slice.get());
    ZelH264MeSetUpSlice_(l.layer.get(), l.slice.get()); /* the second slice has sub-sample steps */
    *ctx = l.slice->me;
    ctx->range = WideRange_();
}

/* What a decision reads besides its motion context and macroblock: a layer whose input chroma is
   chroma[0] and whose list 0 holds one reference of chroma chroma[1] (stride 16) and, unless a test
   lists pictures of its own, of the context's luma; the layer's pre-analysis records; the slice thread,
   whose motion configuration carries the settings. QP 26, λ 4, the macroblock alone at (0, 0) unless a
   test places it in a row of records. */
struct Decision_
{
    ZelPaddedImage input = {}, reference = {};
    std::unique_ptr<ZelH264Dpb> dpb = std::make_unique<ZelH264Dpb>();
    std::unique_ptr<ZelH264EncoderSqLyr> layer = std::make_unique<ZelH264EncoderSqLyr>();
    std::unique_ptr<ZelH264EncoderSqLyr> lower = std::make_unique<ZelH264EncoderSqLyr>();
    std::unique_ptr<ZelH264EncoderSlice> slice = std::make_unique<ZelH264EncoderSlice>();
    ZelVideoMeConfigContentBody me = {};
    ZelH264Pps pps = {};
    std::vector<uint8_t> analysis = std::vector<uint8_t>(ZEL_H264ENC_PA_RECORD_BYTES);
    ZelH264MbData* mbs = nullptr;
    uint32_t qp = 26, lambda = 4;
    bool listed = false;

    explicit Decision_(const uint8_t (*chroma)[16 * 16])
    {
        input.u = input.v = const_cast<uint8_t*>(chroma[0]);
        reference.u = reference.v = const_cast<uint8_t*>(chroma[1]);
        input.chromaStride = reference.chromaStride = 16;
        dpb->list[0][0] = &reference;
        dpb->listSize[0] = 1;
        layer->inputPic = &input;
        layer->refManager = dpb.get();
        layer->widthMbs = layer->heightMbs = layer->mbCount = 1;
        slice->meConfig = &me;
    }
    /* The pictures of list 0, which must carry chroma for the skip cost. */
    void List(const ZelPaddedImage* const* pictures, uint32_t count)
    {
        for (uint32_t k = 0; k < count; ++k)
            dpb->list[0][k] = const_cast<ZelPaddedImage*>(pictures[k]);
        dpb->listSize[0] = count;
        listed = true;
    }
    /* The macroblocks as rows of width, the decision's among them. */
    void Place(ZelH264MbData* records, uint32_t width, uint32_t count)
    {
        mbs = records;
        layer->widthMbs = width;
        layer->heightMbs = count / width;
        layer->mbCount = count;
        slice->lastMb = count - 1;
        analysis.assign(size_t(count) * ZEL_H264ENC_PA_RECORD_BYTES, 0);
    }
    ZelH264EncoderMbAnalysis* Info(uint32_t i = 0) { return ZelH264EncoderMbAnalysisAt(analysis.data(), i); }
    void SetStatic(bool on)
    {
        for (uint32_t i = 0; i < layer->mbCount; ++i)
            Info(i)->bgFlags = on ? 7 : 0;
    }
    void SetLowerOwnMotion() { layer->lowerLyr = lower.get(); }

    /* One decision over mb with cache as its neighbours, which it leaves in cache. */
    template <typename Decide>
    int32_t Run(Decide decide, ZelH264MeContext* ctx, ZelH264MbData* mb, ZelH264NeighborCache* cache,
                uint32_t* cost, uint32_t neighbours = 0)
    {
        if (!listed)
        {
            reference.luma = const_cast<uint8_t*>(ctx->mbRef) - mb->lumaOffset;
            reference.lumaStride = ctx->refStride;
        }
        input.luma = const_cast<uint8_t*>(ctx->mbSrc);
        input.lumaStride = ctx->srcStride;
        layer->mbCoding = mbs != nullptr ? mbs : mb;
        mb->qp[0] = uint8_t(qp);
        slice->neighbours = *cache;
        slice->vectorsChanged = 0;
        const int32_t status = decide(ctx, layer.get(), slice.get(), mb, Info(uint32_t(mb - layer->mbCoding)),
                                      lambda, neighbours, cost);
        *cache = slice->neighbours;
        return status;
    }
    bool Unchanged() const { return slice->vectorsChanged == 0; }
};

/* The current block: the reference predicted at mv, at the block's place. */
void Predict_(Picture_* ref, int32_t bx, int32_t by, ZelH264Mv mv, uint8_t* out)
{
    const uint8_t* at = ref->At(bx + (mv.x >> 2), by + (mv.y >> 2));
    if (((mv.x | mv.y) & 3) == 0)
        for (int32_t y = 0; y < 16; ++y)
            memcpy(out + 16 * y, at + ptrdiff_t(y) * Picture_::kStride, 16);
    else
        ZelInterpolateLuma_(at, Picture_::kStride, out, 16, uint32_t(mv.x & 3), uint32_t(mv.y & 3), 16, 16);
}

/* The slice set-up reads the layer's configuration and pictures: strategies by method, the window, the
   sub-sample steps only once a previous slice had a window, and the two strides. */
TEST(H264MotionSearch, SliceSetUpReadsTheLayer)
{
    struct Case_
    {
        const char* name;
        uint32_t method, accuracy;
        int32_t rangeX, rangeY;
        bool fullSearch;
        int32_t halfPel, quarterPel, iterations;
    };
    const Case_ cases[] = {
        {"full, quarter", ZEL_H264_ME_FULL, ZEL_H264_ME_QTR_PEL, 8, 4, true, 1, 1, 6},
        {"fast, half", ZEL_H264_ME_FAST, ZEL_H264_ME_HAL_PEL, 16, 16, false, 1, 0, 16},
        {"hierarchical, integer", ZEL_H264_ME_HIERARCHICAL, ZEL_H264_ME_INT_PEL, 3, 0, false, 0, 0, 2},
    };
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeLayer_ l(c.method, c.accuracy, c.rangeX, c.rangeY, 40, 72);
        ZelH264MeContext& ctx = l.slice->me;
        ZelH264MeSetUpSlice_(l.layer.get(), l.slice.get());
        EXPECT_EQ(0, ctx.halfPelOn + ctx.quarterPelOn) << "the first slice has no previous window";
        ctx.try4x4 = 0;
        ZelH264MeSetUpSlice_(l.layer.get(), l.slice.get());
        EXPECT_EQ(c.fullSearch ? &ZelH264MeFullSearch_ : &ZelH264MeDiamondSearch_, ctx.integerSearch);
        EXPECT_EQ(c.fullSearch ? &ZelH264MeSubpelGrid_ : &ZelH264MeSubpelRefine_, ctx.refineSearch);
        EXPECT_EQ(&ZelH264MeReuseRefine_, ctx.subpelSearch);
        EXPECT_EQ(1, ctx.try4x4);
        EXPECT_EQ(c.rangeX, ctx.searchRangeX);
        EXPECT_EQ(c.rangeY, ctx.searchRangeY);
        EXPECT_EQ(c.halfPel, ctx.halfPelOn);
        EXPECT_EQ(c.quarterPel, ctx.quarterPelOn);
        EXPECT_EQ(c.iterations, ctx.diamondIterations);
        EXPECT_EQ(c.iterations, ctx.diamondIterationsRef0);
        EXPECT_EQ(2, ctx.diamondIterationsOtherRefs);
        EXPECT_EQ(40, ctx.srcStride);
        EXPECT_EQ(72, ctx.refStride);
    }
}

TEST(H264MotionSearch, TablesMatchTheWriterCodeLengths)
{
    std::vector<uint8_t> buffer(64);
    ZelBitstream bs;
    for (int32_t v = -1535; v <= 1535; ++v)
    {
        ZelBitstreamConstruct(&bs, buffer.data(), uint32_t(buffer.size()));
        ASSERT_EQ(ZelBitWriterPutSe(&bs, int16_t(v)), ZelH264MeMvBits_(v)) << v;
    }
    EXPECT_EQ(ZelH264MeMvBits_(1535), 23u);
    EXPECT_EQ(ZelH264MeMvBits_(40000), ZelH264MeMvBits_(1535));
    EXPECT_EQ(ZelH264MeMvBits_(-40000), ZelH264MeMvBits_(-1535));
    for (uint32_t r = 0; r < 31; ++r)
    {
        ZelBitstreamConstruct(&bs, buffer.data(), uint32_t(buffer.size()));
        EXPECT_EQ(ZelBitWriterPutUe32(&bs, r), ZelH264MeRefIdxBits[r]) << r;
    }
    EXPECT_EQ(ZelH264MeMvCost_(2, -1, 7), 7u * (5 + 3));
    EXPECT_EQ(ZelH264MeLambdaTable[17], 1u);
    EXPECT_EQ(ZelH264MeLambdaTable[30], 7u);
    EXPECT_EQ(ZelH264MeLambdaTable[51], 58u);
    EXPECT_EQ(ZelH264MeSkipThresholds[48], 2876u);
}

TEST(H264MotionSearch, BlockSadCoversEverySize)
{
    Picture_ a, b;
    FillTexture_(&a, 1);
    FillTexture_(&b, 2);
    static const uint32_t kSizes[][2] = {{4, 4}, {4, 8}, {8, 4}, {8, 8}, {8, 16}, {16, 8}, {16, 16}, {16, 32},
                                         {32, 16}, {32, 32}, {32, 64}, {64, 32}, {64, 64}, {4, 1}, {12, 5}};
    for (const auto& s : kSizes)
    {
        uint32_t expected = 0;
        for (uint32_t y = 0; y < s[1]; ++y)
            for (uint32_t x = 0; x < s[0]; ++x)
                expected += uint32_t(abs(a.At(int32_t(x), int32_t(y))[0] - b.At(int32_t(x), int32_t(y))[0]));
        EXPECT_EQ(ZelVideoMeBlockSad_(a.At(0, 0), Picture_::kStride, b.At(0, 0), Picture_::kStride, s[0], s[1]),
                  expected)
            << s[0] << "x" << s[1];
    }
}

/* Every quarter-sample shift on both axes at once and on each axis alone comes back exactly: in ±16
   samples from the exhaustive search, in ±4 from the diamond. */
TEST(H264MotionSearch, EveryQuarterShiftIsFoundByFullAndFast)
{
    for (uint32_t method : {uint32_t(ZEL_H264_ME_FULL), uint32_t(ZEL_H264_ME_FAST)})
    {
        Picture_ ref;
        if (method == ZEL_H264_ME_FULL)
            FillTexture_(&ref, 7);
        else
            FillBump_(&ref);
        ZelH264MeContext ctx;
        SetUp_(&ctx, method, ZEL_H264_ME_QTR_PEL, 16);
        ASSERT_EQ(ctx.halfPelOn, 1);
        ASSERT_EQ(ctx.quarterPelOn, 1);
        alignas(16) uint8_t cur[256];
        /* The diamond's reach depends on its path; within ±4 samples it is never the limit. */
        const int32_t reach = method == ZEL_H264_ME_FULL ? 64 : 16;
        for (int32_t q = -reach; q <= reach; ++q)
            for (const ZelH264Mv truth : {ZelH264Mv{int16_t(q), int16_t(-q / 2)}, ZelH264Mv{int16_t(q), 0},
                                          ZelH264Mv{0, int16_t(q)}})
            {
                Predict_(&ref, 24, 24, truth, cur);
                ctx.mbSrc = cur;
                ctx.mbRef = ref.At(24, 24);
                ZelH264MeSearch16x16_(&ctx, ZelH264Mv{0, 0}, 1, ZEL_FALSE);
                EXPECT_EQ(ctx.mv16x16[0].x, truth.x) << method << " " << truth.x << "," << truth.y;
                EXPECT_EQ(ctx.mv16x16[0].y, truth.y) << method << " " << truth.x << "," << truth.y;
                EXPECT_EQ(ctx.cost16x16, ZelH264MeMvCost_(truth.x, truth.y, 1));
            }
    }
}

/* The exhaustive search gives the first minimum of its window in x-outer, y-inner order. */
TEST(H264MotionSearch, FullSearchEqualsBruteForce)
{
    Picture_ ref, cur;
    FillTexture_(&ref, 11);
    FillTexture_(&cur, 12);
    ZelH264MeContext ctx;
    SetUp_(&ctx, ZEL_H264_ME_FULL, ZEL_H264_ME_INT_PEL, 8, Picture_::kStride);
    ctx.srcPixels = cur.At(20, 20);
    ctx.refPixels = ref.At(20, 20);
    static const struct
    {
        ZelH264Mv start, mvp;
        uint32_t lambda;
        int32_t xMin, xMax, yMin, yMax;
    } kCases[] = {{{0, 0}, {0, 0}, 4, -8, 8, -8, 8}, {{3, -2}, {13, -7}, 20, -5, 8, -8, 2}, {{-4, 4}, {0, 0}, 0, -2, 0, 0, 6}};
    for (const auto& c : kCases)
    {
        uint32_t bestCost = UINT32_MAX;
        ZelH264Mv best{};
        for (int32_t dx = c.xMin; dx <= c.xMax; ++dx)
            for (int32_t dy = c.yMin; dy <= c.yMax; ++dy)
            {
                const int32_t x = c.start.x + dx, y = c.start.y + dy;
                const uint32_t cost =
                    ZelSadWxH_(cur.At(20, 20), Picture_::kStride, ref.At(20 + x, 20 + y), Picture_::kStride, 16, 16) +
                    ZelH264MeMvCost_(4 * x - c.mvp.x, 4 * y - c.mvp.y, c.lambda);
                if (cost < bestCost)
                    bestCost = cost, best = ZelH264Mv{int16_t(x), int16_t(y)};
            }
        ZelH264Mv out;
        uint32_t sad = 0, bits = 0;
        const uint32_t cost = ZelH264MeFullSearch_(&ctx, c.mvp, &out, 16, 16, c.lambda, c.start, UINT32_MAX - 1, c.xMin,
                                                   c.xMax, c.yMin, c.yMax, &sad, &bits);
        EXPECT_EQ(cost, bestCost);
        EXPECT_EQ(sad + bits, cost);
        EXPECT_EQ(out.x, best.x);
        EXPECT_EQ(out.y, best.y);
    }
}

TEST(H264MotionSearch, DiamondIterationsAndTies)
{
    Picture_ ref;
    FillBump_(&ref);
    alignas(16) uint8_t cur[256];
    Predict_(&ref, 24, 24, ZelH264Mv{4 * 9, 0}, cur);
    ZelH264MeContext ctx;
    SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_INT_PEL, 16);
    ctx.srcPixels = cur;
    ctx.refPixels = ref.At(24, 24);
    const ZelH264Mv zero{0, 0};
    const uint32_t startSad = ZelVideoMeBlockSad_(cur, 16, ref.At(24, 24), Picture_::kStride, 16, 16);
    auto run = [&](int32_t iterations, uint32_t startCost, ZelH264Mv* out) {
        ctx.diamondIterations = iterations;
        uint32_t sad = startSad, bits = 0;
        return ZelH264MeDiamondSearch_(&ctx, zero, out, 16, 16, 0, zero, startCost, 0, 0, 0, 0, &sad, &bits);
    };
    ZelH264Mv out;
    EXPECT_EQ(run(0, startSad, &out), startSad);
    EXPECT_EQ(out.x, 0);
    /* One iteration: a large step of 2 and a small step of 1 at most. */
    run(1, startSad, &out);
    EXPECT_EQ(out.x, 3);
    EXPECT_EQ(out.y, 0);
    run(16, startSad, &out);
    EXPECT_EQ(out.x, 9);
    EXPECT_EQ(out.y, 0);
    /* A start nothing beats stays, cost and all: equal costs never replace. */
    EXPECT_EQ(run(16, 0, &out), 0u);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0);

    /* A flat reference: every point costs the same, so the zero start wins the start selection. */
    Picture_ flat;
    memset(flat.samples.data(), 90, flat.samples.size());
    ctx.refPixels = flat.At(24, 24);
    ctx.candidateCount = 0;
    ZelH264MeAddCandidate_(&ctx, ZelH264Mv{12, 8}, ZelH264Mv{0, 0});
    ZelH264Mv start;
    uint32_t sad, bits;
    ZelH264MeSelectStart_(&ctx, ZelH264Mv{0, 0}, 16, 16, 0, &start, &sad, &bits);
    EXPECT_EQ(start.x, 0);
    EXPECT_EQ(start.y, 0);
}

TEST(H264MotionSearch, CandidateListKeepsDistinctUsefulVectors)
{
    ZelH264MeContext ctx;
    SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16);
    const ZelH264Mv mvp{6, -6};
    static const ZelH264Mv kAdded[] = {{0, 0}, {6, -6}, {9, 4}, {8, 5}, {11, 7}, {-1, -1}, {4000, 0}, {2000, 0}};
    for (ZelH264Mv v : kAdded)
        ZelH264MeAddCandidate_(&ctx, v, mvp);
    /* (9,4), (8,5) and (11,7) share the integer (2,1); the two far ones clamp to the same 24. */
    ASSERT_EQ(ctx.candidateCount, 3);
    EXPECT_EQ(ctx.candidates[0].x, 2);
    EXPECT_EQ(ctx.candidates[0].y, 1);
    EXPECT_EQ(ctx.candidates[1].x, -1);
    EXPECT_EQ(ctx.candidates[1].y, -1);
    EXPECT_EQ(ctx.candidates[2].x, 24);
    EXPECT_EQ(ctx.candidates[2].y, 0);
}

TEST(H264MotionSearch, RefinementsWithoutSubSampleStepsKeepTheirInput)
{
    Picture_ ref, cur;
    FillTexture_(&ref, 3);
    FillTexture_(&cur, 4);
    for (uint32_t method : {uint32_t(ZEL_H264_ME_FULL), uint32_t(ZEL_H264_ME_FAST)})
    {
        ZelH264MeContext ctx;
        SetUp_(&ctx, method, ZEL_H264_ME_INT_PEL, 16, Picture_::kStride);
        ctx.srcPixels = cur.At(8, 8);
        ctx.refPixels = ref.At(8, 8);
        ZelH264Mv out;
        EXPECT_EQ(ctx.refineSearch(&ctx, ZelH264Mv{8, -4}, &out, 1234, 0, 0, 16, 16, 4), 1234u);
        EXPECT_EQ(out.x, 8);
        EXPECT_EQ(out.y, -4);
    }
}

/* The sub-sample refinements from starts at every quarter-sample phase, for each block size, with the
   legal range cutting through the steps: each reports the cost of the vector it returns, SAD by direct
   interpolation, and the grid gives the first minimum of its two 3x3 rings by such SADs. */
TEST(H264MotionSearch, RefinementsCostTheirVectorsByDirectInterpolation)
{
    Picture_ ref, cur;
    FillTexture_(&ref, 11);
    FillTexture_(&cur, 12);
    static const uint32_t kSizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    alignas(16) uint8_t scratch[256];
    const ZelH264MeRange range{-4 * 24, 4 * 3 + 2, -4 * 24, 4 * 24, -24, 24 + 16, -24, 24 + 16};
    for (uint32_t method : {uint32_t(ZEL_H264_ME_FULL), uint32_t(ZEL_H264_ME_FAST)})
        for (const auto& size : kSizes)
            for (int32_t phase = 0; phase < 16; ++phase)
            {
                ZelH264MeContext ctx;
                SetUp_(&ctx, method, ZEL_H264_ME_QTR_PEL, 16, Picture_::kStride);
                ctx.range = range;
                ctx.srcPixels = cur.At(8, 8);
                ctx.refPixels = ref.At(8, 8);
                const uint32_t w = size[0], h = size[1], lambda = 2;
                const ZelH264Mv mvp{5, -3}, start{int16_t(4 * 3 - 4 + phase % 4), int16_t(-8 + phase / 4)};
                auto cost = [&](ZelH264Mv v) {
                    return ZelH264MeSadAtMv_(cur.At(8, 8), Picture_::kStride, ref.At(8, 8), Picture_::kStride,
                                             scratch, 16, v.x, v.y, w, h) +
                           ZelH264MeMvCost_(v.x - mvp.x, v.y - mvp.y, lambda);
                };
                ZelH264Mv out;
                const uint32_t c = ctx.refineSearch(&ctx, start, &out, cost(start), mvp.x, mvp.y, w, h, lambda);
                const std::string at = std::to_string(method) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                       " phase " + std::to_string(phase);
                EXPECT_EQ(c, cost(out)) << at;
                EXPECT_LE(out.x, range.mvMaxX) << at;
                if (method != ZEL_H264_ME_FULL)
                    continue;
                ZelH264Mv best = start;
                uint32_t bestCost = cost(start);
                for (int32_t step : {2, 1})
                {
                    const ZelH264Mv c0 = best;
                    for (int32_t i = -1; i <= 1; ++i)
                        for (int32_t j = -1; j <= 1; ++j)
                        {
                            const ZelH264Mv v = ZelH264MeClampMv_(
                                &range, ZelH264Mv{int16_t(c0.x + i * step), int16_t(c0.y + j * step)});
                            if (cost(v) < bestCost)
                                best = v, bestCost = cost(v);
                        }
                }
                EXPECT_EQ(out.x, best.x) << at;
                EXPECT_EQ(out.y, best.y) << at;
                EXPECT_EQ(c, bestCost) << at;
            }
}

/* The fast refinement of blocks at their places in a macroblock, from whole-sample starts whose steps
   are all legal, and from starts beside the legal range's edges: the vector and cost are those of the
   two diamond steps (the axial points, then the diagonals beside the axial winner, the first minimum
   kept) costed by direct interpolation. */
TEST(H264MotionSearch, FastRefinementTakesTheDiamondStepsOfDirectInterpolation)
{
    Picture_ ref, cur;
    FillTexture_(&ref, 21);
    FillTexture_(&cur, 22);
    static const int32_t kAxial[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    static const int32_t kDiagonals[4][2][2] = {
        {{-1, 1}, {-1, -1}}, {{1, 1}, {1, -1}}, {{-1, -1}, {1, -1}}, {{-1, 1}, {1, 1}}};
    static const uint32_t kBlocks[][4] = {
        {16, 16, 0, 0}, {16, 8, 0, 8}, {8, 16, 8, 0}, {8, 8, 0, 8}, {8, 8, 8, 0}};
    alignas(16) uint8_t scratch[256];
    uint32_t trials = 0, up = 0, down = 0;
    for (const auto& b : kBlocks)
        for (int32_t t = 0; t < 60; ++t)
        {
            ZelH264MeContext ctx;
            SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16, Picture_::kStride);
            const uint32_t w = b[0], h = b[1];
            ctx.mbSrc = cur.At(16, 16);
            ctx.mbRef = ref.At(16, 16);
            ctx.srcPixels = cur.At(16 + int32_t(b[2]), 16 + int32_t(b[3]));
            ctx.refPixels = ref.At(16 + int32_t(b[2]), 16 + int32_t(b[3]));
            /* Every third start one whole sample inside the range's edges, where the steps are clamped. */
            const ZelH264Mv start{int16_t(4 * (t % 9 - 4)), int16_t(4 * (t / 9 % 7 - 3))};
            if (t % 3 == 2)
                ctx.range.mvMaxX = start.x + 4, ctx.range.mvMinY = start.y - 4;
            const ZelH264Mv mvp{int16_t(t % 5 - 2), int16_t(3 - t % 7)};
            const uint32_t lambda = 1 + uint32_t(t % 3);
            auto cost = [&](ZelH264Mv v)
            {
                return ZelH264MeSadAtMv_(ctx.srcPixels, Picture_::kStride, ctx.refPixels, Picture_::kStride,
                                         scratch, 16, v.x, v.y, w, h) +
                       ZelH264MeMvCost_(v.x - mvp.x, v.y - mvp.y, lambda);
            };
            ZelH264Mv best = start;
            uint32_t bestCost = cost(start);
            for (int32_t step : {2, 1})
            {
                const ZelH264Mv c = best;
                const auto point = [&](int32_t i, int32_t j) {
                    return ZelH264MeClampMv_(&ctx.range,
                                             ZelH264Mv{int16_t(c.x + i * step), int16_t(c.y + j * step)});
                };
                int32_t winner = -1;
                for (int32_t k = 0; k < 4; ++k)
                {
                    const ZelH264Mv v = point(kAxial[k][0], kAxial[k][1]);
                    if (cost(v) < bestCost)
                        best = v, bestCost = cost(v), winner = k;
                }
                for (int32_t d = 0; winner >= 0 && d < 2; ++d)
                {
                    const ZelH264Mv v = point(kDiagonals[winner][d][0], kDiagonals[winner][d][1]);
                    if (cost(v) < bestCost)
                        best = v, bestCost = cost(v);
                }
                if (step == 2 && t % 3 != 2)
                    up += best.y<start.y, down += best.y> start.y;
            }
            ZelH264Mv out;
            const uint32_t c = ctx.refineSearch(&ctx, start, &out, cost(start), mvp.x, mvp.y, w, h, lambda);
            const std::string at = std::to_string(w) + "x" + std::to_string(h) + " at " +
                                   std::to_string(b[2]) + "," + std::to_string(b[3]) + ", trial " +
                                   std::to_string(t);
            EXPECT_EQ(best.x, out.x) << at;
            EXPECT_EQ(best.y, out.y) << at;
            EXPECT_EQ(bestCost, c) << at;
            trials += best.x != start.x || best.y != start.y;
        }
    /* The texture moves most starts: the steps were taken, not priced out. */
    EXPECT_GT(trials, 150u);
    /* Half steps off the start's row either way, after which the quarter points read the rows above or
       below the block. */
    EXPECT_GT(up, 0u);
    EXPECT_GT(down, 0u);
}

/* Vectors far outside the legal range are clamped before any read, so a search near the margin
   reads nothing outside the padded picture (the sanitizer would say). */
TEST(H264MotionSearch, PositionsStayInsideTheLegalRange)
{
    Picture_ ref, cur;
    FillTexture_(&ref, 5);
    FillTexture_(&cur, 6);
    ZelH264MeContext ctx;
    SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 64, Picture_::kStride);
    ctx.range = ZelH264MeRange{-4 * 8, 4 * 8, -4 * 8, 4 * 8, -8, 24, -8, 24};
    ctx.mbSrc = cur.At(0, 0);
    ctx.mbRef = ref.At(-32, -32);
    ZelH264MeAddCandidate_(&ctx, ZelH264Mv{-4000, -4000}, ZelH264Mv{0, 0});
    ZelH264MeSearch16x16_(&ctx, ZelH264Mv{-3000, 3000}, 1, ZEL_FALSE);
    EXPECT_GE(ctx.mv16x16[0].x, -32);
    EXPECT_LE(ctx.mv16x16[0].x, 32);
    EXPECT_GE(ctx.mv16x16[0].y, -32);
    EXPECT_LE(ctx.mv16x16[0].y, 32);
}

/* With the 16x16 shape off, a static macroblock is priced at the zero vector and any other has no cost
   (all ones), at the first reference and at another alike. */
TEST(H264MotionSearch, Unsearched16x16IsPricedOnlyWhenStatic)
{
    Picture_ ref, cur;
    FillTexture_(&ref, 7);
    FillTexture_(&cur, 8);
    const ZelH264Mv mvp{6, -2};
    for (const bool otherRef : {false, true})
        for (const bool isStatic : {false, true})
        {
            SCOPED_TRACE(std::string(otherRef ? "other reference" : "first reference") +
                         (isStatic ? ", static" : ", moving"));
            ZelH264MeContext ctx;
            SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16, Picture_::kStride);
            ctx.mbSrc = cur.At(16, 16);
            ctx.mbRef = ref.At(16, 16);
            ctx.try16x16 = 0;
            const uint32_t cost =
                otherRef ? ZelH264MeSearch16x16Ref_(&ctx, ref.At(16, 16), Picture_::kStride, mvp, 4, isStatic)
                         : ZelH264MeSearch16x16_(&ctx, mvp, 4, isStatic);
            const uint32_t zero = ZelVideoMeBlockSad_(cur.At(16, 16), Picture_::kStride, ref.At(16, 16),
                                                      Picture_::kStride, 16, 16) +
                                  ZelH264MeMvCost_(mvp.x, mvp.y, 4);
            EXPECT_EQ(isStatic ? zero : ~0u, cost);
            EXPECT_EQ(cost, ctx.cost16x16);
            EXPECT_EQ(0, ctx.mv16x16[0].x);
            EXPECT_EQ(0, ctx.mv16x16[0].y);
        }
}

/* The pre-analysis start of the 16x16 search weighs the uncovered-region landing vectors beside the zero
   vector: the true one wins, zero is not tried twice, one beyond the legal range is clamped first. */
TEST(H264MotionSearch, PreAnalysisStartTriesTheLandingVectors)
{
    struct Case_
    {
        const char* name;
        ZelH264Mv truth; /* where the block came from */
        uint32_t count;
        ZelH264Mv candidates[2];
        ZelH264Mv start; /* whole samples */
    };
    const Case_ cases[] = {
        {"none", {12, -8}, 0, {}, {0, 0}},
        {"zero only", {12, -8}, 1, {{0, 0}}, {0, 0}},
        {"zero, then the truth", {12, -8}, 2, {{0, 0}, {12, -8}}, {3, -2}},
        {"beyond the range, clamped onto the truth", {96, -8}, 1, {{4000, -8}}, {24, -2}},
    };
    Picture_ ref;
    FillTexture_(&ref, 31);
    alignas(16) uint8_t cur[256];
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        Predict_(&ref, 24, 24, c.truth, cur);
        ZelH264MeContext ctx;
        SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16);
        ctx.srcPixels = ctx.mbSrc = cur;
        ctx.refPixels = ctx.mbRef = ref.At(24, 24);
        ZelH264MePaStart pa = {};
        pa.zeroSad = ZelVideoMeBlockSad_(cur, 16, ref.At(24, 24), Picture_::kStride, 16, 16);
        pa.candidateCount = c.count;
        memcpy(pa.candidates, c.candidates, sizeof(pa.candidates));
        ctx.paStart = &pa;
        ZelH264Mv start{};
        uint32_t sad = 0, bits = 0;
        ZelH264MeSelectStart16x16_(&ctx, ZelH264Mv{0, 0}, 4, &start, &sad, &bits);
        EXPECT_EQ(c.start.x, start.x);
        EXPECT_EQ(c.start.y, start.y);
        if (c.start.x != 0)
            EXPECT_EQ(0u, sad);
    }
}

/* A full-search context over the macroblock cur against ref's block at (24, 24), and a record with no
   neighbours. */
void FullDecisionAt_(ZelH264MeContext* ctx, const uint8_t* cur, Picture_* ref, ZelH264MbData* mb,
                     ZelH264NeighborCache* cache)
{
    SetUp_(ctx, ZEL_H264_ME_FULL, ZEL_H264_ME_QTR_PEL, 16);
    ctx->mbSrc = cur;
    ctx->mbRef = ref->At(24, 24);
    *mb = ZelH264MbData{};
    ZelMbNeighborsLoad_(mb, 0, 1, cache);
}

/* The full decision over a macroblock whose halves move apart, and over one that moves whole. */
constexpr uint32_t kTypeOfTheHalves_ = ~0u;
struct DecisionCase_
{
    const char* name;
    ZelH264Mv left, right; /* truth of the left and right 8x16 halves */
    uint8_t try8x8, nonSquare;
    bool givenIsTruth;
    uint32_t type;
    bool unchanged;
    uint32_t qp = 26;
    uint32_t previousType = kTypeOfTheHalves_; /* the record's partition type before the decision */
};

TEST(H264MbDecision, FullDecisionFindsThePartitionsAndKeepsGivenMotion)
{
    const ZelH264Mv a{8, -4}, b{-12, 8};
    const DecisionCase_ cases[] = {
        {"whole, given elsewhere", a, a, 1, 2, false, ZEL_H264_P_16X16, false},
        {"whole, given is truth", a, a, 1, 2, true, ZEL_H264_P_16X16, true},
        {"halves, 8x16 searched", a, b, 1, 2, false, ZEL_H264_P_8X16, false},
        {"halves, given is truth", a, b, 1, 2, true, ZEL_H264_P_8X16, true},
        {"halves, no non-square", a, b, 1, 0, false, ZEL_H264_P_8X8, false},
        {"halves, no 8x8", a, b, 0, 2, false, ZEL_H264_P_16X16, false},
        /* The partitions are searched however cheap the whole macroblock already is. */
        {"halves, at the largest QP", a, b, 1, 2, false, ZEL_H264_P_8X16, false, 51},
        /* P_8x8ref0 is P_8x8 with its indices left out: the same partitions. */
        {"quadrants, given is truth, coded P_8x8ref0 before", a, b, 1, 0, true, ZEL_H264_P_8X8, true, 26,
         ZEL_H264_P_8X8REF0},
    };
    Picture_ ref;
    FillTexture_(&ref, 11);
    alignas(16) uint8_t left[256], right[256], cur[256];
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    for (const DecisionCase_& c : cases)
    {
        SCOPED_TRACE(c.name);
        Predict_(&ref, 24, 24, c.left, left);
        Predict_(&ref, 24, 24, c.right, right);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                cur[16 * y + x] = x < 8 ? left[16 * y + x] : right[16 * y + x];
        ZelH264MeContext ctx;
        ZelH264MbData mb;
        ZelH264NeighborCache cache;
        FullDecisionAt_(&ctx, cur, &ref, &mb, &cache);
        ZelH264Mv given[16];
        /* z-scan: quadrants 0 and 2 are the left half. */
        for (uint32_t k = 0; k < 16; ++k)
            given[k] = !c.givenIsTruth ? ZelH264Mv{0, 0} : ((k / 4) % 2 == 0 ? c.left : c.right);
        /* Inherited motion, as the layer's coder hands it over. */
        const uint8_t inherited = ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE;
        mb.typeCode = inherited;
        mb.mb_type = uint8_t(c.previousType != kTypeOfTheHalves_ ? uint32_t(c.previousType)
                             : c.left.x == c.right.x             ? uint32_t(ZEL_H264_P_16X16)
                                                                 : uint32_t(ZEL_H264_P_8X16));
        mb.base_mode_flag = 1;
        memcpy(mb.mv, given, sizeof(given));
        Decision_ d(chroma);
        d.me.try8x8Me = c.try8x8;
        d.me.try16x16Me = 1;
        d.me.nonSquareBlockMode = c.nonSquare;
        d.SetLowerOwnMotion();
        d.qp = c.qp;
        uint32_t cost = 0;
        ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFull_, &ctx, &mb, &cache, &cost));
        EXPECT_EQ(c.type, mb.mb_type);
        EXPECT_EQ(c.unchanged, d.Unchanged());
        EXPECT_EQ(c.unchanged, mb.base_mode_flag == 1);
        /* Adopting the given motion keeps its type code; a decision of its own is 31. */
        EXPECT_EQ(c.givenIsTruth ? inherited : uint8_t(ZEL_H264_MB_P_INTER), mb.typeCode);
        if (c.type == ZEL_H264_P_16X16 && c.left.x == c.right.x)
        {
            EXPECT_EQ(c.left.x, ctx.mv16x16[0].x);
            EXPECT_EQ(c.left.y, ctx.mv16x16[0].y);
        }
        if (c.type == ZEL_H264_P_8X16)
            for (uint32_t k = 0; k < 2; ++k)
            {
                EXPECT_EQ((k == 0 ? c.left : c.right).x, ctx.mv8x16[k].mv.x) << k;
                EXPECT_EQ((k == 0 ? c.left : c.right).y, ctx.mv8x16[k].mv.y) << k;
                EXPECT_EQ(0u, ctx.mv8x16[k].sad) << k;
            }
        if (c.type == ZEL_H264_P_8X8)
            for (uint32_t q = 0; q < 4; ++q)
            {
                EXPECT_EQ((q % 2 == 0 ? c.left : c.right).x, ctx.mv8x8[q].mv.x) << q;
                EXPECT_EQ((q % 2 == 0 ? c.left : c.right).y, ctx.mv8x8[q].mv.y) << q;
            }

        /* Reusing the true motion costs nothing but keeps it, refined or not, where it is inherited;
           a whole-macroblock vector of the layer's own decision is predicted anew instead. */
        if (c.givenIsTruth)
        {
            d.me.accuracyMode = ZEL_H264_ME_QTR_PEL;
            const bool whole = c.left.x == c.right.x;
            mb.mb_type = whole ? ZEL_H264_P_16X16 : ZEL_H264_P_8X16;
            memset(mb.sub_mb_type, 0, sizeof(mb.sub_mb_type));
            memcpy(mb.mv, given, sizeof(given));
            mb.typeCode = ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE;
            ASSERT_EQ(0, d.Run(ZelH264MbInterReuse_, &ctx, &mb, &cache, &cost));
            EXPECT_EQ(0u, cost);
            EXPECT_TRUE(d.Unchanged());
            EXPECT_EQ(inherited, mb.typeCode);
            mb.mb_type = whole ? ZEL_H264_P_16X16 : ZEL_H264_P_8X16;
            mb.typeCode = ZEL_H264_MB_P_INTER;
            d.me.accuracyMode = ZEL_H264_ME_INT_PEL;
            ASSERT_EQ(0, d.Run(ZelH264MbInterReuse_, &ctx, &mb, &cache, &cost));
            EXPECT_EQ(!whole, d.Unchanged());
            if (whole)
            {
                EXPECT_EQ(ctx.mvp16x16.x, ctx.mv16x16[0].x);
                EXPECT_EQ(ctx.mvp16x16.y, ctx.mv16x16[0].y);
            }
        }
    }
}

/* The fast decision over several pictures of list 0: each block takes the picture it came from (its
   index and the picture's id), a limiting layer looks past the first picture only for a marked
   macroblock, and P_8x8 all over the first picture becomes P_8x8ref0 wherever that can be coded. */
TEST(H264MbDecision, FastDecisionChoosesAmongReferences)
{
    constexpr uint32_t kAny = 99;
    struct Case_
    {
        const char* name;
        uint32_t listed;
        uint8_t pictureTop, pictureBottom; /* where each half comes from; one picture, one vector */
        bool quadrants;                    /* instead, four vectors into the first picture */
        uint8_t limit, mark, p8x8Ref0;
        uint32_t type;
        uint8_t refs[4];
    };
    const Case_ cases[] = {
        {"whole, second picture", 2, 1, 1, false, 0, 0, 1, ZEL_H264_P_16X16, {1, 1, 1, 1}},
        {"whole, second picture, limited", 2, 1, 1, false, 1, 0, 1, kAny, {0, 0, 0, 0}},
        {"whole, second picture, limited and marked", 2, 1, 1, false, 1, 1, 1, ZEL_H264_P_16X16, {1, 1, 1, 1}},
        {"halves, third and first", 3, 2, 0, false, 0, 0, 1, ZEL_H264_P_16X8, {2, 2, 0, 0}},
        {"quadrants, CAVLC", 2, 0, 0, true, 0, 0, 1, ZEL_H264_P_8X8REF0, {0, 0, 0, 0}},
        {"quadrants, CABAC", 2, 0, 0, true, 0, 0, 0, ZEL_H264_P_8X8, {0, 0, 0, 0}},
        {"quadrants, one picture", 1, 0, 0, true, 0, 0, 1, ZEL_H264_P_8X8REF0, {0, 0, 0, 0}},
    };
    const ZelH264Mv top{8, -4}, bottom{-4, 8};
    const ZelH264Mv quadrant[4] = {{4, 0}, {-4, 4}, {0, -8}, {8, 4}};
    Picture_ pictures[3];
    ZelPaddedImage images[3] = {};
    for (uint32_t k = 0; k < 3; ++k)
    {
        FillTexture_(&pictures[k], 21 + k);
        images[k].luma = pictures[k].At(0, 0);
        images[k].lumaStride = Picture_::kStride;
    }
    const ZelPaddedImage* list[3] = {&images[0], &images[1], &images[2]};
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    for (uint32_t k = 0; k < 3; ++k)
    {
        images[k].u = images[k].v = chroma[1], images[k].chromaStride = 16;
        images[k].pictureId = uint8_t(10 + k);
    }

    /* Codes the macroblock cur over the first listed pictures; the cost comes back. */
    const auto decide = [&](const uint8_t* cur, uint32_t listed, const Case_* c, ZelH264MbData* mb,
                            ZelH264MeContext* ctx) {
        SetUp_(ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16);
        ctx->mbSrc = cur;
        ctx->mbRef = pictures[0].At(24, 24);
        *mb = ZelH264MbData{};
        ZelH264NeighborCache cache;
        ZelMbNeighborsLoad_(mb, 0, 1, &cache);
        Decision_ d(chroma);
        d.me.try8x8Me = 1;
        d.List(list, listed);
        mb->lumaOffset = 24 * Picture_::kStride + 24;
        d.layer->pps = &d.pps;
        if (c != nullptr)
        {
            d.layer->uncoveredRegionOn = c->limit;
            d.Info()->uncovered = c->mark;
            d.pps.entropy_coding_mode_flag = !c->p8x8Ref0;
        }
        uint32_t cost = 0;
        EXPECT_EQ(0, d.Run(ZelH264MbInterDecideFast_, ctx, mb, &cache, &cost));
        ZelH264EncoderSlice slice = {};
        slice.me = *ctx;
        slice.neighbours = cache;
        ZelH264MeRange range = WideRange_();
        ZelH264MbCommitVectors_(&range, &slice, mb, ZEL_FALSE);
        return cost;
    };

    alignas(16) uint8_t block[256], cur[256];
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.quadrants)
            for (uint32_t q = 0; q < 4; ++q)
            {
                Predict_(&pictures[0], 24, 24, quadrant[q], block);
                for (uint32_t y = 8 * (q / 2); y < 8 * (q / 2) + 8; ++y)
                    memcpy(cur + 16 * y + 8 * (q % 2), block + 16 * y + 8 * (q % 2), 8);
            }
        else
            for (uint32_t half = 0; half < 2; ++half)
            {
                /* One picture gives the whole block one vector. */
                const bool whole = c.pictureTop == c.pictureBottom;
                Predict_(&pictures[half == 0 ? c.pictureTop : c.pictureBottom], 24, 24,
                         half == 0 || whole ? top : bottom, block);
                memcpy(cur + 128 * half, block + 128 * half, 128);
            }
        ZelH264MbData mb;
        ZelH264MeContext ctx;
        decide(cur, c.listed, &c, &mb, &ctx);
        if (c.type != kAny)
            EXPECT_EQ(c.type, mb.mb_type);
        for (uint32_t q = 0; q < 4; ++q)
        {
            EXPECT_EQ(c.refs[q], mb.ref_idx_l0[q]) << "quadrant " << q;
            EXPECT_EQ(10 + c.refs[q], mb.refPicId[q]) << "quadrant " << q;
        }
        const auto same = [](ZelH264Mv a, ZelH264Mv b) { return a.x == b.x && a.y == b.y; };
        if (c.type == ZEL_H264_P_16X16)
            EXPECT_TRUE(same(top, mb.mv[0]));
        if (c.type == ZEL_H264_P_16X8)
            EXPECT_TRUE(same(bottom, mb.mv[8]));
        if (c.quadrants)
            for (uint32_t q = 0; q < 4; ++q)
                EXPECT_TRUE(same(quadrant[q], mb.mv[4 * q])) << "quadrant " << q;
    }

    /* The same match in the first picture costs λ × ue(0) more only when the list has a choice. */
    Predict_(&pictures[0], 24, 24, top, cur);
    ZelH264MbData mb;
    ZelH264MeContext ctx;
    const uint32_t alone = decide(cur, 1, nullptr, &mb, &ctx);
    EXPECT_EQ(0, mb.ref_idx_l0[0]);
    EXPECT_EQ(alone + 4 * ZelH264MeRefIdxBits[0], decide(cur, 2, nullptr, &mb, &ctx));
}

/* The macroblock's prediction from what the skip cost kept equals the one made afresh, for the records
   that can take it (P_Skip, 16x16 at the kept vector, a vector the range clamps to it) and those that
   cannot (another vector, another picture, four quadrants, no chroma kept). */
TEST(H264MbDecision, KeptSkipPredictionEqualsAFreshOne)
{
    struct Case_
    {
        const char* name;
        bool skip;
        uint8_t type, ref;
        ZelH264Mv mv, skipMv; /* the record's, and the one the skip cost was given */
        bool chroma;
    };
    const ZelH264Mv kept{5, -3};
    const Case_ cases[] = {
        {"P_Skip", true, ZEL_H264_P_16X16, 0, kept, kept, true},
        {"16x16 at the kept vector", false, ZEL_H264_P_16X16, 0, kept, kept, true},
        {"both clamped to one vector", false, ZEL_H264_P_16X16, 0, {5, -290}, {5, -300}, true},
        {"P_Skip at whole samples", true, ZEL_H264_P_16X16, 0, {8, -4}, {8, -4}, true},
        {"16x16 at another vector", false, ZEL_H264_P_16X16, 0, {6, -3}, kept, true},
        {"16x16 in the second picture", false, ZEL_H264_P_16X16, 1, kept, kept, true},
        {"P_8x8 at the kept vector", false, ZEL_H264_P_8X8, 0, kept, kept, true},
        {"P_Skip without chroma kept", true, ZEL_H264_P_16X16, 0, kept, kept, false},
    };
    Picture_ luma[2], chroma[2][2], cur;
    ZelPaddedImage images[2] = {};
    for (uint32_t k = 0; k < 2; ++k)
    {
        FillTexture_(&luma[k], 31 + k);
        FillTexture_(&chroma[k][0], 33 + k);
        FillTexture_(&chroma[k][1], 35 + k);
        images[k].luma = luma[k].At(0, 0);
        images[k].u = chroma[k][0].At(0, 0);
        images[k].v = chroma[k][1].At(0, 0);
        images[k].lumaStride = images[k].chromaStride = Picture_::kStride;
    }
    FillTexture_(&cur, 37);
    auto dpb = std::make_unique<ZelH264Dpb>();
    dpb->list[0][0] = &images[0];
    dpb->list[0][1] = &images[1];
    dpb->listSize[0] = 2;
    auto slice = std::make_unique<ZelH264EncoderSlice>();
    slice->work.mbX = 1;
    slice->work.mbY = 1;
    /* The skip cost reads the current chroma from the layer's input at the slice's macroblock and the
       reference chroma at the macroblock's offset. */
    ZelPaddedImage input = {};
    input.u = input.v = cur.At(0, 0);
    input.chromaStride = Picture_::kStride;
    auto layer = std::make_unique<ZelH264EncoderSqLyr>();
    layer->inputPic = &input;
    ZelH264MbData skipMb = {};
    skipMb.chromaOffset = 8 * Picture_::kStride + 8;
    ZelH264MeRange range = WideRange_();
    range.mvMinY = -4 * 4 + 1;
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264MeContext ctx;
        SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16, Picture_::kStride);
        ctx.range = range;
        ctx.mbSrc = cur.At(16, 16);
        ctx.mbRef = luma[0].At(16, 16);
        uint32_t chromaSad = 0;
        ctx.skipMv = c.skipMv;
        ZelH264MeSkipCost_(&ctx, layer.get(), slice.get(), &skipMb, dpb.get(),
                           c.chroma ? ZEL_TRUE : ZEL_FALSE, &chromaSad);
        ZelH264MbData mb = {};
        mb.typeCode = c.skip ? ZEL_H264_MB_P_SKIP : ZEL_H264_MB_P_INTER;
        mb.mb_type = c.skip ? uint32_t(ZEL_H264_P_SKIP_TYPE) : c.type;
        memset(mb.ref_idx_l0, c.ref, sizeof mb.ref_idx_l0);
        for (ZelH264Mv& v : mb.mv)
            v = c.mv;
        alignas(16) uint8_t fresh[3][256], fromKept[3][256];
        memset(fresh, 1, sizeof fresh);
        memset(fromKept, 2, sizeof fromKept);
        slice->me = ctx;
        ZelH264MbInterPredict_(NULL, slice.get(), &mb, dpb.get(), fresh[0], 16, fresh[1], fresh[2], 16,
                               ZEL_TRUE);
        ZelH264MbInterPredictKept_(NULL, slice.get(), &mb, dpb.get(), fromKept[0], 16, fromKept[1],
                                   fromKept[2], 16, ZEL_TRUE);
        for (uint32_t plane = 0; plane < 3; ++plane)
            for (uint32_t y = 0; y < (plane == 0 ? 16u : 8u); ++y)
                EXPECT_EQ(0, memcmp(fresh[plane] + 16 * y, fromKept[plane] + 16 * y, plane == 0 ? 16 : 8))
                    << "plane " << plane << " row " << y;
    }
    /* Every prediction, final or not, clamps its vectors: none reads outside the padded reference. */
    for (const uint8_t type : {uint8_t(ZEL_H264_P_16X16), uint8_t(ZEL_H264_P_8X8)})
    {
        ZelH264MbData far = {}, near = {};
        far.typeCode = near.typeCode = ZEL_H264_MB_P_INTER;
        far.mb_type = near.mb_type = type;
        for (ZelH264Mv& v : far.mv)
            v = ZelH264Mv{5, -2000};
        for (ZelH264Mv& v : near.mv)
            v = ZelH264Mv{5, int16_t(range.mvMinY)};
        alignas(16) uint8_t a[3][256], b[3][256];
        ZelH264MbInterPredict_(NULL, slice.get(), &far, dpb.get(), a[0], 16, a[1], a[2], 16, ZEL_FALSE);
        ZelH264MbInterPredict_(NULL, slice.get(), &near, dpb.get(), b[0], 16, b[1], b[2], 16, ZEL_FALSE);
        for (uint32_t y = 0; y < 8; ++y) /* the upper quadrants, whose range is the macroblock's */
            EXPECT_EQ(0, memcmp(a[0] + 16 * y, b[0] + 16 * y, 16)) << int(type) << " row " << y;
    }
    /* A macroblock split below 8x8 clears the all-8x8 mark, whether the prediction is final or not. */
    for (const uint8_t split : {0, 1})
        for (const ZelBool final : {ZEL_FALSE, ZEL_TRUE})
        {
            ZelH264MbData mb = {};
            mb.typeCode = ZEL_H264_MB_P_INTER;
            mb.mb_type = ZEL_H264_P_8X8;
            mb.sub_mb_type[2] = split;
            alignas(16) uint8_t out[3][256];
            slice->work.noSub8x8 = 1;
            ZelH264MbInterPredict_(NULL, slice.get(), &mb, dpb.get(), out[0], 16, out[1], out[2], 16, final);
            EXPECT_EQ(split ? 0 : 1, slice->work.noSub8x8) << int(split) << " " << int(final);
        }
    /* A skipped record predicts as the decoder infers a skip, whatever partition code and reference
       indices it still carries: one 16x16 block from the first picture at its vector. */
    {
        ZelH264MbData skip = {}, whole = {};
        skip.typeCode = ZEL_H264_MB_P_SKIP;
        skip.mb_type = ZEL_H264_P_16X8;
        memset(skip.ref_idx_l0, 1, sizeof skip.ref_idx_l0);
        whole.typeCode = ZEL_H264_MB_P_INTER;
        whole.mb_type = ZEL_H264_P_16X16;
        for (uint32_t k = 0; k < 16; ++k)
        {
            skip.mv[k] = k < 8 ? kept : ZelH264Mv{-7, 9};
            whole.mv[k] = kept;
        }
        alignas(16) uint8_t a[3][256], b[3][256];
        memset(a, 1, sizeof a);
        memset(b, 2, sizeof b);
        ZelH264MbInterPredict_(NULL, slice.get(), &skip, dpb.get(), a[0], 16, a[1], a[2], 16, ZEL_TRUE);
        ZelH264MbInterPredict_(NULL, slice.get(), &whole, dpb.get(), b[0], 16, b[1], b[2], 16, ZEL_TRUE);
        for (uint32_t plane = 0; plane < 3; ++plane)
            for (uint32_t y = 0; y < (plane == 0 ? 16u : 8u); ++y)
                EXPECT_EQ(0, memcmp(a[plane] + 16 * y, b[plane] + 16 * y, plane == 0 ? 16 : 8))
                    << "skip plane " << plane << " row " << y;
    }
}

/* A static macroblock that the early decision cannot skip keeps the zero vector unsearched, unless
   background motion is searched: then the fast decision finds the block's true motion. The pre-analysis
   flags alone mark it static, at every temporal level. */
TEST(H264MbDecision, StaticMacroblockIsSearchedWithBackgroundMe)
{
    struct Case_
    {
        const char* name;
        uint8_t backgroundMe;
        uint8_t temporalId;
        bool searched;
    };
    const Case_ cases[] = {
        {"background search off", 0, 1, false},
        {"background search off, lowest level", 0, 0, false},
        {"background search on", 1, 1, true},
    };
    const ZelH264Mv motion{12, -8};
    Picture_ ref;
    FillTexture_(&ref, 61);
    alignas(16) uint8_t cur[256];
    Predict_(&ref, 24, 24, motion, cur);
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264MeContext ctx;
        SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16);
        ctx.mbSrc = cur;
        ctx.mbRef = ref.At(24, 24);
        ZelH264MbData mb = {};
        ZelH264NeighborCache cache;
        ZelMbNeighborsLoad_(&mb, 0, 1, &cache);
        Decision_ d(chroma);
        d.me.try8x8Me = 1;
        d.SetStatic(true);
        d.layer->temporalId = c.temporalId;
        d.me.backgroundMe = c.backgroundMe;
        /* Far above every skip threshold: the early decision cannot skip. */
        const uint32_t zeroSad = d.Info()->zeroSad = 60000;
        uint32_t cost = 0;
        ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFast_, &ctx, &mb, &cache, &cost));
        EXPECT_EQ(ZEL_H264_MB_P_INTER, mb.typeCode);
        EXPECT_EQ(ZEL_H264_P_16X16, mb.mb_type);
        const ZelH264Mv expected = c.searched ? motion : ZelH264Mv{0, 0};
        EXPECT_EQ(expected.x, ctx.mv16x16[0].x);
        EXPECT_EQ(expected.y, ctx.mv16x16[0].y);
        if (c.searched)
            EXPECT_LT(cost, zeroSad);
        else
            EXPECT_GE(cost, zeroSad);
    }
}

/* Both skips of the fast decision (the static macroblock's early one and the cheap skip cost) end as a
   skip with reference 0, unless the slice's context leaves out the 16x16 shape: then the macroblock is coded
   16x16 at its predictor. */
TEST(H264MbDecision, FastSkipsNeedThe16x16Shape)
{
    Picture_ ref;
    FillTexture_(&ref, 17);
    alignas(16) uint8_t cur[256];
    Predict_(&ref, 24, 24, ZelH264Mv{0, 0}, cur);
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    const ZelH264Mv left{20, -12};
    for (const bool early : {true, false})
        for (const uint8_t try16x16 : {1, 0})
        {
            SCOPED_TRACE(std::string(early ? "early" : "skip cost") +
                         (try16x16 ? ", 16x16 on" : ", 16x16 off"));
            ZelH264MeContext ctx;
            SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16);
            ctx.mbSrc = cur;
            ctx.mbRef = ref.At(24, 24);
            ctx.try16x16 = try16x16;
            ZelH264MbData mb = {};
            ZelH264NeighborCache cache;
            ZelMbNeighborsLoad_(&mb, 0, 1, &cache);
            /* A left neighbour moving elsewhere gives the predictor a value; the skip vector stays zero
               without an upper one. */
            for (uint32_t y = 0; y < 4; ++y)
                cache.mv[1 + y][0] = left;
            cache.refIdx[1][0] = cache.refIdx[2][0] = 0;
            Decision_ d(chroma);
            d.SetStatic(early);
            d.me.earlySkip = !early;
            uint32_t cost = ~0u;
            ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFast_, &ctx, &mb, &cache, &cost));
            EXPECT_EQ(0u, cost);
            if (try16x16)
            {
                EXPECT_EQ(ZEL_H264_MB_P_SKIP, mb.typeCode);
                EXPECT_EQ(ZEL_H264_P_SKIP_TYPE, mb.mb_type);
                continue;
            }
            EXPECT_EQ(ZEL_H264_MB_P_INTER, mb.typeCode);
            EXPECT_EQ(ZEL_H264_P_16X16, mb.mb_type);
            ZelH264Mv mvp;
            ZelMvPredict16x16_(cache.mv, cache.refIdx, 0, &mvp);
            EXPECT_EQ(left.x, mvp.x);
            for (uint32_t q = 0; q < 4; ++q)
            {
                EXPECT_EQ(mvp.x, ctx.mv16x16[q].x);
                EXPECT_EQ(mvp.y, ctx.mv16x16[q].y);
            }
        }
}

/* With sub-8x8 searches on, the full decision searches the halves only where the three totals leave
   them a chance: four quadrants of whole 8x8 motion keep 16x16 dearest, P_8x8 in the middle and the
   split total (without the quadrants' λ) cheapest, so the halves are not searched. */
TEST(H264MbDecision, FullDecisionSkipsTheHalvesBetweenTheTotals)
{
    const ZelH264Mv quadrant[4] = {{4, 0}, {-4, 4}, {0, -8}, {8, 4}};
    Picture_ ref;
    FillTexture_(&ref, 41);
    alignas(16) uint8_t block[256], cur[256];
    for (uint32_t q = 0; q < 4; ++q)
    {
        Predict_(&ref, 24, 24, quadrant[q], block);
        for (uint32_t y = 8 * (q / 2); y < 8 * (q / 2) + 8; ++y)
            memcpy(cur + 16 * y + 8 * (q % 2), block + 16 * y + 8 * (q % 2), 8);
    }
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    for (uint8_t split = 0; split < 2; ++split)
    {
        SCOPED_TRACE(split ? "sub-8x8 on" : "sub-8x8 off");
        ZelH264MeContext ctx;
        SetUp_(&ctx, ZEL_H264_ME_FULL, ZEL_H264_ME_QTR_PEL, 16);
        ctx.mbSrc = cur;
        ctx.mbRef = ref.At(24, 24);
        constexpr uint32_t kUntouched = 12345;
        ctx.mv16x8[0].cost = kUntouched;
        ZelH264MbData mb = {};
        ZelH264NeighborCache cache;
        ZelMbNeighborsLoad_(&mb, 0, 1, &cache);
        mb.typeCode = ZEL_H264_MB_P_INTER;
        Decision_ d(chroma);
        d.me.try8x8Me = 1;
        d.me.try4x4Me = split;
        d.me.try16x16Me = 1;
        d.me.nonSquareBlockMode = 1;
        d.SetLowerOwnMotion();
        uint32_t cost = 0;
        ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFull_, &ctx, &mb, &cache, &cost));
        EXPECT_EQ(ZEL_H264_P_8X8, mb.mb_type);
        for (uint32_t q = 0; q < 4; ++q)
        {
            EXPECT_EQ(0, mb.sub_mb_type[q]) << q;
            EXPECT_EQ(quadrant[q].x, ctx.mv8x8[q].mv.x) << q;
            EXPECT_EQ(quadrant[q].y, ctx.mv8x8[q].mv.y) << q;
        }
        EXPECT_EQ(split != 0, ctx.mv16x8[0].cost == kUntouched);
    }
}

/* nonSquareBlockMode All: a quadrant whose upper and lower (or left and right) halves move apart is
   coded with 8x4 (or 4x8) halves that carry the true vectors. The three totals are compared before the
   quadrants are replaced: P_8x8 lies between the whole macroblock and the 4x4 split, which is not the
   largest, so 16x8 and 8x16 are not searched. */
TEST(H264MbDecision, FullDecisionSplitsQuadrantsIntoTheirHalves)
{
    struct Case_
    {
        const char* name;
        uint8_t shape; /* 1 8x4, 2 4x8 */
        bool cavlc;    /* which codes P_8x8ref0 */
    };
    /* A vector per half of each quadrant, all different, so that no larger partition fits. */
    const ZelH264Mv truth[4][2] = {{{4, 0}, {-8, 4}}, {{0, -8}, {12, 4}}, {{-4, 8}, {8, -12}}, {{16, 0}, {-12, -4}}};
    Picture_ ref;
    FillTexture_(&ref, 57);
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    for (const Case_& c : {Case_{"8x4, CABAC", 1, false}, Case_{"4x8, CAVLC", 2, true}})
    {
        SCOPED_TRACE(c.name);
        alignas(16) uint8_t block[256], cur[256];
        for (uint32_t q = 0; q < 4; ++q)
            for (uint32_t h = 0; h < 2; ++h)
            {
                Predict_(&ref, 24, 24, truth[q][h], block);
                const uint32_t x0 = 8 * (q % 2) + (c.shape == 2 ? 4 * h : 0);
                const uint32_t y0 = 8 * (q / 2) + (c.shape == 1 ? 4 * h : 0);
                const uint32_t w = c.shape == 1 ? 8 : 4, hgt = c.shape == 1 ? 4 : 8;
                for (uint32_t y = y0; y < y0 + hgt; ++y)
                    memcpy(cur + 16 * y + x0, block + 16 * y + x0, w);
            }
        ZelH264MeContext ctx;
        ZelH264MbData mb;
        ZelH264NeighborCache cache;
        FullDecisionAt_(&ctx, cur, &ref, &mb, &cache);
        constexpr uint32_t kUntouched = 12345;
        ctx.mv16x8[0].cost = ctx.mv8x16[0].cost = kUntouched;
        mb.typeCode = ZEL_H264_MB_P_INTER;
        Decision_ d(chroma);
        d.me.try8x8Me = 1;
        d.me.try4x4Me = 1;
        d.me.try16x16Me = 1;
        d.me.nonSquareBlockMode = 2;
        d.SetLowerOwnMotion();
        d.layer->pps = &d.pps;
        d.pps.entropy_coding_mode_flag = !c.cavlc;
        uint32_t cost = 0;
        ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFull_, &ctx, &mb, &cache, &cost));
        ASSERT_EQ(c.cavlc ? ZEL_H264_P_8X8REF0 : ZEL_H264_P_8X8, mb.mb_type);
        EXPECT_EQ(kUntouched, ctx.mv16x8[0].cost);
        EXPECT_EQ(kUntouched, ctx.mv8x16[0].cost);
        for (uint32_t q = 0; q < 4; ++q)
        {
            EXPECT_EQ(c.shape, mb.sub_mb_type[q]) << q;
            for (uint32_t h = 0; h < 2; ++h)
            {
                /* z-scan within the quadrant: 8x4 halves start at blocks 0 and 2, 4x8 halves at 0 and 1. */
                const ZelH264MePart& part = ctx.mvSub[4 * q + (c.shape == 1 ? 2 * h : h)];
                EXPECT_EQ(truth[q][h].x, part.mv.x) << q << " " << h;
                EXPECT_EQ(truth[q][h].y, part.mv.y) << q << " " << h;
                EXPECT_EQ(0u, part.sad) << q << " " << h;
            }
        }
    }
}

/* Each bit of the mask marks an edge pair whose vectors differ by ten quarter samples or more. */
TEST(H264MbDecision, DiscontinuityMaskMarksEachEdge)
{
    constexpr uint32_t kAround =
        ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP | ZEL_H264_MB_AVAIL_RIGHT | ZEL_H264_MB_AVAIL_BOTTOM;
    struct Case_
    {
        const char* name;
        uint32_t neighbour; /* index in the 3x3 grid */
        uint32_t block;     /* its block that differs */
        int16_t dx, dy;
        uint8_t leftMask, upperMask;
        uint8_t mask;
    };
    const Case_ cases[] = {
        {"all equal", 3, 5, 0, 0, 0, 0, 0},
        {"left, upper pair", 3, 5, 10, 0, 0, 0, 1},
        {"left, below the threshold", 3, 5, 5, 4, 0, 0, 0},
        {"left, lower pair only", 3, 13, -4, 6, 0, 0, 2},
        {"right, upper pair", 5, 0, 0, -10, 0, 0, 4},
        {"right, lower pair only", 5, 8, 10, 0, 0, 0, 8},
        {"top, left pair", 1, 10, 10, 0, 0, 0, 16},
        {"top, right pair only", 1, 14, 0, 10, 0, 0, 32},
        {"bottom, left pair", 7, 0, 10, 0, 0, 0, 64},
        {"bottom, right pair only", 7, 4, 10, 0, 0, 0, 128},
        {"left from its mask", 3, 5, 0, 0, 8, 0, 2},
        {"top from its mask", 1, 10, 0, 0, 0, 64, 16},
    };
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264MbData mbs[9] = {};
        for (ZelH264MbData& m : mbs)
            for (ZelH264Mv& v : m.mv)
                v = ZelH264Mv{12, -8};
        mbs[c.neighbour].mv[c.block].x = int16_t(mbs[c.neighbour].mv[c.block].x + c.dx);
        mbs[c.neighbour].mv[c.block].y = int16_t(mbs[c.neighbour].mv[c.block].y + c.dy);
        std::vector<uint8_t> info(9 * ZEL_H264ENC_PA_RECORD_BYTES);
        ZelH264EncoderMbAnalysisAt(info.data(), 3)->discontinuity = c.leftMask;
        ZelH264EncoderMbAnalysisAt(info.data(), 1)->discontinuity = c.upperMask;
        EXPECT_EQ(c.mask, ZelH264MbMotionDiscontinuity_(&mbs[4], ZelH264EncoderMbAnalysisAt(info.data(), 4),
                                                        3, kAround, 10));
    }
    /* A neighbour that is absent (beyond the slice or the picture) is not compared. */
    std::vector<uint8_t> info(9 * ZEL_H264ENC_PA_RECORD_BYTES);
    for (const uint32_t n : {1u, 3u, 5u, 7u})
    {
        ZelH264MbData mbs[9] = {};
        mbs[n].mv[0] = mbs[n].mv[5] = mbs[n].mv[10] = ZelH264Mv{40, 0};
        const uint32_t bit = n == 1   ? uint32_t(ZEL_H264_AVAIL_TOP)
                             : n == 3 ? uint32_t(ZEL_H264_AVAIL_LEFT)
                             : n == 5 ? uint32_t(ZEL_H264_MB_AVAIL_RIGHT)
                                      : uint32_t(ZEL_H264_MB_AVAIL_BOTTOM);
        EXPECT_EQ(0, ZelH264MbMotionDiscontinuity_(&mbs[4], ZelH264EncoderMbAnalysisAt(info.data(), 4), 3,
                                                   kAround & ~bit, 10))
            << n;
    }
}

/* The pre-analysis passes over a 2x2-macroblock picture that moves by whole samples. */
TEST(H264MbDecision, PreAnalysisChecksAndRefinesGivenVectors)
{
    struct Case_
    {
        const char* name;
        ZelH264Mv given; /* of every macroblock, quarter samples */
        bool isStatic;   /* macroblock 3 is static */
        bool found;
        ZelH264Mv refined;
    };
    const ZelH264Mv truth{3, -2}; /* whole samples */
    const Case_ cases[] = {
        {"given is the motion", {12, -8}, false, true, {12, -8}},
        {"given one sample off", {16, -8}, false, true, {12, -8}},
        /* The check measured it at its whole sample: the refinement keeps that sample. */
        {"given a quarter sample off", {13, -7}, false, true, {12, -8}},
        {"given zero", {0, 0}, false, false, {0, 0}},
        {"static keeps its zero-vector SAD", {12, -8}, true, true, {12, -8}},
    };
    Picture_ ref, input;
    FillTexture_(&ref, 5);
    for (int32_t y = -16; y < 48; ++y)
        for (int32_t x = -16; x < 48; ++x)
            *input.At(x, y) = *ref.At(x + truth.x, y + truth.y);
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto layer = std::make_unique<ZelH264EncoderSqLyr>();
        ZelPaddedImage in = {};
        in.luma = input.At(0, 0);
        in.lumaStride = Picture_::kStride;
        ZelH264MeContext refCtx = {};
        refCtx.refPixels = ref.At(0, 0);
        refCtx.refStride = Picture_::kStride;
        std::vector<uint8_t> analysis(4 * ZEL_H264ENC_PA_RECORD_BYTES);
        std::vector<ZelH264MbData> mbs(4);
        int16_t lowX[2] = {-96, -96}, highX[2] = {96, 96}, lowY[2] = {-96, -96}, highY[2] = {96, 96};
        layer->widthMbs = layer->heightMbs = 2;
        layer->mbCount = 4;
        layer->qp = 20;
        layer->inputPic = &in;
        layer->mbAnalysis = analysis.data();
        layer->mbCoding = mbs.data();
        layer->mvLimitsX[0] = lowX, layer->mvLimitsX[1] = highX;
        layer->mvLimitsY[0] = lowY, layer->mvLimitsY[1] = highY;
        uint32_t zeroSum = 0;
        for (uint32_t i = 0; i < 4; ++i)
        {
            mbs[i].mv[0] = c.given;
            ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, i);
            const int32_t x = 16 * int32_t(i % 2), y = 16 * int32_t(i / 2);
            a->zeroSad = ZelVideoMeBlockSad_(input.At(x, y), Picture_::kStride, ref.At(x, y), Picture_::kStride, 16, 16);
            a->bgFlags = c.isStatic && i == 3 ? 7 : 0;
            zeroSum += a->zeroSad;
        }
        const uint32_t checked = ZelH264PaCheckGivenVectors_(layer.get(), &refCtx, 0, 3);
        const uint32_t refined = ZelH264PaRefineVectors_(layer.get(), &refCtx, 0, 3);
        uint32_t expect = 0;
        for (uint32_t i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            const ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, i);
            const bool keeps = c.isStatic && i == 3;
            EXPECT_EQ(c.found && !keeps, a->vectorFound != 0);
            if (a->vectorFound)
            {
                EXPECT_EQ(c.refined.x, a->paVector.x);
                EXPECT_EQ(c.refined.y, a->paVector.y);
                EXPECT_EQ(0u, a->paCost);
            }
            expect += a->vectorFound ? a->paCost : a->zeroSad;
        }
        EXPECT_EQ(expect, refined);
        EXPECT_LE(refined, checked);
        EXPECT_LE(checked, zeroSum);
        if (!c.found)
            EXPECT_EQ(zeroSum, checked);
    }
}

/* On flat pictures every position costs the same SAD, so the neighbours' vectors alone move the
   refined macroblock 3. Macroblocks 0 to 2 are static and keep (1, 0) samples. Over the whole picture
   its left and upper neighbours pull it to (1, 0); when its band starts at macroblock 2, the row
   above belongs to another band and counts as zero, and the pull of the left one alone is a tie. */
TEST(H264MbDecision, PreAnalysisRefinementWeighsTheNeighboursOfItsBand)
{
    struct Case_
    {
        const char* name;
        uint32_t first;
        ZelH264Mv refined;
    };
    const Case_ cases[] = {
        {"whole picture", 0, {4, 0}},
        {"band from the second row", 2, {0, 0}},
    };
    Picture_ flat;
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto layer = std::make_unique<ZelH264EncoderSqLyr>();
        ZelPaddedImage in = {};
        in.luma = flat.At(0, 0);
        in.lumaStride = Picture_::kStride;
        ZelH264MeContext refCtx = {};
        refCtx.refPixels = flat.At(0, 0);
        refCtx.refStride = Picture_::kStride;
        std::vector<uint8_t> analysis(4 * ZEL_H264ENC_PA_RECORD_BYTES);
        int16_t lowX[2] = {-96, -96}, highX[2] = {96, 96}, lowY[2] = {-96, -96}, highY[2] = {96, 96};
        layer->widthMbs = layer->heightMbs = 2;
        layer->mbCount = 4;
        layer->qp = 20;
        layer->inputPic = &in;
        layer->mbAnalysis = analysis.data();
        layer->mvLimitsX[0] = lowX, layer->mvLimitsX[1] = highX;
        layer->mvLimitsY[0] = lowY, layer->mvLimitsY[1] = highY;
        for (uint32_t i = 0; i < 4; ++i)
        {
            ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, i);
            a->vectorFound = 1;
            a->bgFlags = i < 3 ? 7 : 0;
            a->paVector = i < 3 ? ZelH264EncoderMv16{4, 0} : ZelH264EncoderMv16{0, 0};
        }
        EXPECT_EQ(0u, ZelH264PaRefineVectors_(layer.get(), &refCtx, c.first, 3));
        const ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, 3);
        EXPECT_EQ(c.refined.x, a->paVector.x);
        EXPECT_EQ(c.refined.y, a->paVector.y);
        EXPECT_EQ(1, a->vectorFound);
    }
}

/* Single sub-sample search: the fast decision's searches stop at whole samples and only the winner is
   refined, after which a quadrant's 4x4 blocks whose vectors became pairwise equal merge. Quadrant 0's
   upper half moves by a half sample, which its two 4x4 blocks round to different whole samples. */
TEST(H264MbDecision, SingleSubpelSearchRefinesTheWinnerAndMergesItsBlocks)
{
    struct Case_
    {
        const char* name;
        bool subSample; /* the slice's half- and quarter-sample steps */
        uint8_t subType0; /* quadrant 0 */
    };
    const Case_ cases[] = {
        {"whole samples: the upper blocks differ", false, 3},
        {"single search: refined blocks merge", true, 1},
    };
    const ZelH264Mv quadrant[4] = {{6, 0}, {-5, 3}, {3, 7}, {-2, -6}};
    const ZelH264Mv lower{-8, 4}; /* quadrant 0's lower half */
    Picture_ ref;
    FillTexture_(&ref, 53);
    alignas(16) uint8_t block[256], cur[256];
    for (uint32_t q = 0; q < 4; ++q)
    {
        Predict_(&ref, 24, 24, quadrant[q], block);
        for (uint32_t y = 8 * (q / 2); y < 8 * (q / 2) + 8; ++y)
            memcpy(cur + 16 * y + 8 * (q % 2), block + 16 * y + 8 * (q % 2), 8);
    }
    Predict_(&ref, 24, 24, lower, block);
    for (uint32_t y = 4; y < 8; ++y)
        memcpy(cur + 16 * y, block + 16 * y, 8);
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    const auto same = [](ZelH264Mv a, ZelH264Mv b) { return a.x == b.x && a.y == b.y; };
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264MeContext ctx;
        SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16);
        if (!c.subSample)
            ctx.halfPelOn = ctx.quarterPelOn = 0;
        ctx.mbSrc = cur;
        ctx.mbRef = ref.At(24, 24);
        ZelH264MbData mb = {};
        ZelH264NeighborCache cache;
        ZelMbNeighborsLoad_(&mb, 0, 1, &cache);
        Decision_ d(chroma);
        d.me.try8x8Me = 1;
        d.me.try4x4Me = 1;
        d.me.singleSubpelSearch = 1;
        uint32_t cost = 0;
        ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFast_, &ctx, &mb, &cache, &cost));
        EXPECT_EQ(0, ctx.singleSubpel);
        ZelH264EncoderSlice slice = {};
        slice.me = ctx;
        slice.neighbours = cache;
        ZelH264MeRange range = WideRange_();
        ZelH264MbCommitVectors_(&range, &slice, &mb, ZEL_FALSE);
        ASSERT_EQ(ZEL_H264_P_8X8, mb.mb_type);
        EXPECT_EQ(c.subType0, mb.sub_mb_type[0]);
        if (!c.subSample)
        {
            EXPECT_FALSE(same(mb.mv[0], mb.mv[1]));
            continue;
        }
        EXPECT_TRUE(same(quadrant[0], mb.mv[0]) && same(quadrant[0], mb.mv[1]));
        EXPECT_TRUE(same(lower, mb.mv[2]) && same(lower, mb.mv[3]));
        for (uint32_t q = 1; q < 4; ++q)
            EXPECT_TRUE(same(quadrant[q], mb.mv[4 * q])) << "quadrant " << q;
        /* The losing 16x16 search stayed at whole samples. */
        EXPECT_EQ(0, (ctx.mv16x16[0].x | ctx.mv16x16[0].y) & 3);
    }
}

/* A half's vector beyond the picture is clamped to the range of the half's own position, 8 samples
   into the macroblock for the second half, before its difference is taken. */
TEST(H264MbDecision, CommittedHalvesAreClampedWhereTheyLie)
{
    struct Case_
    {
        const char* name;
        uint8_t type;
        ZelH264Mv first, second;
        ZelH264Mv wantFirst, wantSecond; /* the range reaches 96 quarter samples each way */
    };
    const Case_ cases[] = {
        {"16x8, lower half down", ZEL_H264_P_16X8, {0, -200}, {0, 200}, {0, -96}, {0, 64}},
        {"8x16, right half right", ZEL_H264_P_8X16, {-200, 0}, {200, 0}, {-96, 0}, {64, 0}},
    };
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264EncoderSlice slice = {};
        ZelH264MbData mb = {};
        mb.typeCode = ZEL_H264_MB_P_INTER;
        mb.mb_type = c.type;
        ZelMbNeighborsLoad_(&mb, 0, 1, &slice.neighbours);
        ZelH264MePart* halves = c.type == ZEL_H264_P_16X8 ? slice.me.mv16x8 : slice.me.mv8x16;
        halves[0].mv = c.first;
        halves[1].mv = c.second;
        const ZelH264MeRange range = WideRange_();
        ZelH264MbCommitVectors_(&range, &slice, &mb, ZEL_FALSE);
        const uint32_t second = c.type == ZEL_H264_P_16X8 ? 8 : 4; /* its first 4x4 block */
        EXPECT_EQ(c.wantFirst.x, mb.mv[0].x);
        EXPECT_EQ(c.wantFirst.y, mb.mv[0].y);
        EXPECT_EQ(c.wantSecond.x, mb.mv[second].x);
        EXPECT_EQ(c.wantSecond.y, mb.mv[second].y);
        /* The second half's only neighbour is the first half: the difference is from its vector. */
        EXPECT_EQ(c.wantSecond.x - c.wantFirst.x, mb.mvd[second].x);
        EXPECT_EQ(c.wantSecond.y - c.wantFirst.y, mb.mvd[second].y);
        /* The context's first half is the committed one: clamped, with its difference. */
        EXPECT_EQ(c.wantFirst.x, halves[0].mv.x);
        EXPECT_EQ(c.wantFirst.y, halves[0].mv.y);
        EXPECT_EQ(mb.mvd[0].x, halves[0].mvd.x);
        EXPECT_EQ(mb.mvd[0].y, halves[0].mvd.y);
    }
}

/* The skip beats a 16x16 search that preferred the second picture, so the macroblock is coded 16x16 into
   the first picture at the skip vector, which lies beyond the range and is clamped. The left neighbour
   alone points into the first picture and the upper ones into the second, so the two pictures'
   predictors differ: the difference written must be against the first picture's, as the decoder
   predicts it. */
TEST(H264MbDecision, ClampedWholeVectorIsCodedAgainstItsReferencesPredictor)
{
    const ZelH264Mv left{4 * 24 + 40, 0}, upper{-8, 4};
    const ZelH264Mv clamped{4 * 24, 0}; /* WideRange_ reaches 24 samples */
    Picture_ pictures[2];
    FillTexture_(&pictures[0], 31);
    FillTexture_(&pictures[1], 32);
    alignas(16) uint8_t cur[256];
    Predict_(&pictures[0], 24, 24, clamped, cur);
    /* Sixteen samples off by one (QP 26, λ 4): the first picture's SAD of 16 plus 3λ loses to the second
       picture's exact match at 5λ, yet the skip's 16 beats that match plus the 16x16 type's λ. */
    for (uint32_t x = 0; x < 16; ++x)
        cur[x] = uint8_t(cur[x] < 128 ? cur[x] + 1 : cur[x] - 1);
    /* The second picture holds the block at its own predictor, the median of the three neighbours. */
    for (int32_t y = 0; y < 16; ++y)
        memcpy(pictures[1].At(24 - 2, 24 + 1 + y), cur + 16 * y, 16);
    ZelPaddedImage images[2] = {};
    for (uint32_t k = 0; k < 2; ++k)
    {
        images[k].luma = pictures[k].At(0, 0);
        images[k].lumaStride = Picture_::kStride;
    }
    const ZelPaddedImage* list[2] = {&images[0], &images[1]};
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    for (ZelPaddedImage& image : images)
        image.u = image.v = chroma[1], image.chromaStride = 16;

    /* Rows of three: the current macroblock at 4, its left (3), upper (1) and upper-right (2) ones. */
    ZelH264MbData mbs[6] = {};
    const uint32_t flags = ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP | ZEL_H264_AVAIL_TOP_RIGHT;
    for (const uint32_t n : {1u, 2u, 3u})
    {
        mbs[n].typeCode = ZEL_H264_MB_P_INTER;
        mbs[n].mb_type = ZEL_H264_P_16X16;
        memset(mbs[n].ref_idx_l0, n == 3 ? 0 : 1, sizeof(mbs[n].ref_idx_l0));
        for (ZelH264Mv& v : mbs[n].mv)
            v = n == 3 ? left : upper;
    }
    ZelH264MbData& mb = mbs[4];
    ZelH264EncoderSlice slice = {};
    ZelMbNeighborsLoad_(&mb, flags, 3, &slice.neighbours);
    ZelH264Mv decoders;
    ZelMvPredict16x16_(slice.neighbours.mv, slice.neighbours.refIdx, 0, &decoders);

    ZelH264MeContext& ctx = slice.me;
    SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16);
    ctx.mbSrc = cur;
    ctx.mbRef = pictures[0].At(24, 24);
    Decision_ d(chroma);
    d.me.try8x8Me = 1;
    d.List(list, 2);
    d.Place(mbs, 3, 6);
    mb.lumaOffset = 24 * Picture_::kStride + 24;
    uint32_t cost = 0;
    ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFast_, &ctx, &mb, &slice.neighbours, &cost, flags));
    ASSERT_EQ(ZEL_H264_MB_P_INTER, mb.typeCode);
    ASSERT_EQ(ZEL_H264_P_16X16, mb.mb_type);

    /* What makes the case: the search preferred the second picture, whose predictor is not the first's;
       the decision leaves the first's, the one the skip vector is coded into. */
    ZelH264Mv second;
    ZelMvPredict16x16_(slice.neighbours.mv, slice.neighbours.refIdx, 1, &second);
    ASSERT_EQ(upper.x, second.x);
    ASSERT_EQ(upper.y, second.y);
    ASSERT_LT(ctx.cost16x16, 16 + 3 * d.lambda);
    EXPECT_EQ(decoders.x, ctx.mvp16x16.x);
    EXPECT_EQ(decoders.y, ctx.mvp16x16.y);

    const ZelH264MeRange range = WideRange_();
    ZelH264MbCommitVectors_(&range, &slice, &mb, ZEL_FALSE);
    EXPECT_EQ(0, mb.ref_idx_l0[0]);
    EXPECT_EQ(clamped.x, mb.mv[0].x);
    EXPECT_EQ(clamped.y, mb.mv[0].y);
    EXPECT_EQ(left.x, decoders.x);
    EXPECT_EQ(left.y, decoders.y);
    for (uint32_t k = 0; k < 16; ++k)
    {
        EXPECT_EQ(clamped.x - decoders.x, mb.mvd[k].x) << k;
        EXPECT_EQ(clamped.y - decoders.y, mb.mvd[k].y) << k;
    }
}

/* A quadrant the record marks as predicted from the lower layer codes its vector against the given
   vector the record holds and keeps the record's reference index; unmarked, the H.264 predictor (zero
   without neighbours) and the decision's reference apply. */
TEST(H264MbDecision, MarkedPartitionsTakeTheGivenVectorAsPredictor)
{
    const ZelH264Mv given{8, -4}, chosen[2] = {{12, -4}, {-20, 16}};
    for (const uint8_t marked : {0, 1})
        for (const uint8_t type : {uint8_t(ZEL_H264_P_16X16), uint8_t(ZEL_H264_P_16X8)})
        {
            SCOPED_TRACE(std::string(marked ? "marked " : "unmarked ") +
                         (type == ZEL_H264_P_16X8 ? "16x8" : "16x16"));
            ZelH264EncoderSlice slice = {};
            ZelH264MbData mb = {};
            mb.typeCode = ZEL_H264_MB_P_INTER;
            mb.mb_type = type;
            for (ZelH264Mv& v : mb.mv)
                v = given;
            memset(mb.motion_prediction_flag_l0, marked, sizeof(mb.motion_prediction_flag_l0));
            ZelMbNeighborsLoad_(&mb, 0, 1, &slice.neighbours);
            slice.me.mv16x16[0] = chosen[0];
            slice.me.mv16x8[0].mv = chosen[0];
            slice.me.mv16x8[1].mv = chosen[1];
            /* the reference index that each case must not take */
            memset(slice.me.refIdx, marked ? 1 : 0, sizeof(slice.me.refIdx));
            memset(mb.ref_idx_l0, marked ? 0 : 2, sizeof(mb.ref_idx_l0));
            const ZelH264MeRange range = WideRange_();
            ZelH264MbCommitVectors_(&range, &slice, &mb, ZEL_FALSE);
            EXPECT_EQ(0, mb.ref_idx_l0[0]);
            EXPECT_EQ(0, mb.ref_idx_l0[2]);
            EXPECT_EQ(chosen[0].x, mb.mv[0].x);
            const ZelH264Mv first = marked ? given : ZelH264Mv{0, 0};
            EXPECT_EQ(chosen[0].x - first.x, mb.mvd[0].x);
            EXPECT_EQ(chosen[0].y - first.y, mb.mvd[0].y);
            if (type == ZEL_H264_P_16X8)
            {
                /* unmarked, the lower half predicts from the upper half's vector */
                const ZelH264Mv second = marked ? given : chosen[0];
                EXPECT_EQ(chosen[1].x, mb.mv[8].x);
                EXPECT_EQ(chosen[1].x - second.x, mb.mvd[8].x);
                EXPECT_EQ(chosen[1].y - second.y, mb.mvd[8].y);
            }
        }
}

/* The neighbours all moved by a quarter sample less than the macroblock's half-sample motion: the skip
   at their vector beats every whole-sample position by far, yet the refined winner beats the skip. */
TEST(H264MbDecision, SingleSubpelSearchRefinesTheWinnerEvenBehindTheSkip)
{
    const ZelH264Mv truth{6, 0}, neighbour{5, 0};
    Picture_ ref;
    FillTexture_(&ref, 71);
    alignas(16) uint8_t cur[256];
    Predict_(&ref, 24, 24, truth, cur);
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    /* Two rows of three; the macroblock is the middle one of the second row. */
    ZelH264MbData mbs[6] = {};
    for (ZelH264MbData& n : mbs)
    {
        n.typeCode = ZEL_H264_MB_P_INTER;
        for (ZelH264Mv& v : n.mv)
            v = neighbour;
    }
    ZelH264MbData& mb = mbs[4];
    mb = ZelH264MbData{};
    const uint32_t flags =
        ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP | ZEL_H264_AVAIL_TOP_RIGHT | ZEL_H264_AVAIL_TOP_LEFT;
    ZelH264NeighborCache cache;
    ZelMbNeighborsLoad_(&mb, flags, 3, &cache);
    ZelH264MeContext ctx;
    SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16);
    ctx.mbSrc = cur;
    ctx.mbRef = ref.At(24, 24);
    Decision_ d(chroma);
    d.me.singleSubpelSearch = 1;
    d.Place(mbs, 3, 6);
    uint32_t cost = 0;
    ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFast_, &ctx, &mb, &cache, &cost, flags));
    EXPECT_EQ(neighbour.x, ctx.skipMv.x);
    EXPECT_EQ(neighbour.y, ctx.skipMv.y);
    /* The premise: the skip leads the whole-sample positions around the truth by more than an eighth. */
    const uint32_t skipSad = ZelH264MeSadAtMvScratch_(&ctx, neighbour.x, neighbour.y, 16, 16);
    for (const int16_t x : {4, 8})
        EXPECT_LT(skipSad + skipSad / 8, ZelH264MeSadAtMvScratch_(&ctx, x, 0, 16, 16)) << x;
    EXPECT_EQ(ZEL_H264_P_16X16, mb.mb_type);
    EXPECT_EQ(truth.x, ctx.mv16x16[0].x);
    EXPECT_EQ(truth.y, ctx.mv16x16[0].y);
    EXPECT_LT(cost, skipSad);
}

/* The full decision refines its winner once however cheap the skip is, and keeps the winner's partition
   and vectors: a 16x16 taken unsearched at the predictor moves to the sub-sample truth and undercuts the
   skip, or, where the skip stays cheapest, keeps its refined vector at the skip's cost. */
/* Two rows of three inter macroblocks moved by v; the macroblock is the cleared middle one of the
   second row. */
static ZelH264MbData& MovedNeighbours_(ZelH264MbData (&mbs)[6], ZelH264Mv v)
{
    for (ZelH264MbData& n : mbs)
    {
        n = ZelH264MbData{};
        n.typeCode = ZEL_H264_MB_P_INTER;
        for (ZelH264Mv& m : n.mv)
            m = v;
    }
    mbs[4] = ZelH264MbData{};
    return mbs[4];
}

TEST(H264MbDecision, FullDecisionRefinesTheWinnerEvenBehindTheSkip)
{
    struct Case_
    {
        const char* name;
        ZelH264Mv truth, neighbour;
        uint32_t flags; /* which neighbours are there */
        ZelH264Mv skipMv;
        bool undercuts; /* the refined winner ends below the skip */
    };
    const uint32_t all =
        ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP | ZEL_H264_AVAIL_TOP_RIGHT | ZEL_H264_AVAIL_TOP_LEFT;
    const Case_ cases[] = {
        /* The predictor is the skip vector, whose cost lacks the 16x16 mode bits. */
        {"predictor at the skip, refined onto the truth", {6, 0}, {5, 0}, all, {5, 0}, true},
        /* Without the upper row the skip is the zero vector, near the truth; the predictor, the left
           neighbour's vector, lies far off. */
        {"skip near the truth, predictor far off", {1, 0}, {10, 6}, ZEL_H264_AVAIL_LEFT, {0, 0}, false},
    };
    Picture_ ref;
    FillBump_(&ref);
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        alignas(16) uint8_t cur[256];
        Predict_(&ref, 24, 24, c.truth, cur);
        /* Two rows of three; the macroblock is the middle one of the second row. */
        ZelH264MbData mbs[6];
        ZelH264MbData& mb = MovedNeighbours_(mbs, c.neighbour);
        ZelH264NeighborCache cache;
        ZelMbNeighborsLoad_(&mb, c.flags, 3, &cache);
        ZelH264MeContext ctx;
        SetUp_(&ctx, ZEL_H264_ME_FULL, ZEL_H264_ME_QTR_PEL, 16);
        ctx.mbSrc = cur;
        ctx.mbRef = ref.At(24, 24);
        Decision_ d(chroma);
        d.me.try8x8Me = 0;
        d.me.try16x16Me = 0; /* and no lower layer of its own motion: the 16x16 is not searched */
        d.Place(mbs, 3, 6);
        uint32_t cost = 0;
        ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFull_, &ctx, &mb, &cache, &cost, c.flags));
        ASSERT_EQ(c.skipMv.x, ctx.skipMv.x);
        ASSERT_EQ(c.skipMv.y, ctx.skipMv.y);
        const uint32_t skipSad = ZelH264MeSadAtMvScratch_(&ctx, c.skipMv.x, c.skipMv.y, 16, 16);
        /* The premise: the skip undercuts the unrefined 16x16 at the predictor. */
        ASSERT_LT(skipSad, ZelH264MeSadAtMvScratch_(&ctx, c.neighbour.x, c.neighbour.y, 16, 16) + d.lambda);
        EXPECT_EQ(ZEL_H264_P_16X16, mb.mb_type);
        const ZelH264Mv mv = ctx.mv16x16[0];
        EXPECT_FALSE(mv.x == c.neighbour.x && mv.y == c.neighbour.y) << "not refined";
        EXPECT_FALSE(mv.x == c.skipMv.x && mv.y == c.skipMv.y) << "turned into the skip";
        if (c.undercuts)
        {
            EXPECT_EQ(c.truth.x, mv.x);
            EXPECT_EQ(c.truth.y, mv.y);
            EXPECT_LT(cost, skipSad);
        }
        else
        {
            /* Moved toward the truth, at most one half and one quarter sample per component. */
            EXPECT_LT(abs(mv.x - c.truth.x) + abs(mv.y - c.truth.y),
                      abs(c.neighbour.x - c.truth.x) + abs(c.neighbour.y - c.truth.y));
            EXPECT_EQ(skipSad, cost);
        }
    }
}

/* A 16x16 the full decision does not search starts at the predictor rounded to whole samples, where an
   integer-sample layer's block lies, not at the sub-sample predictor itself. */
TEST(H264MbDecision, Unsearched16x16StartsAtTheRoundedPredictor)
{
    struct Case_
    {
        const char* name;
        ZelH264Mv predictor, rounded;
    };
    const Case_ cases[] = {
        {"a quarter right, a quarter up", {5, -1}, {4, 0}},
        {"halves round upwards", {-6, 6}, {-4, 8}},
    };
    const uint32_t all =
        ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP | ZEL_H264_AVAIL_TOP_RIGHT | ZEL_H264_AVAIL_TOP_LEFT;
    Picture_ ref;
    FillBump_(&ref);
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        alignas(16) uint8_t cur[256];
        Predict_(&ref, 24, 24, c.rounded, cur);
        /* Every neighbour moved by the predictor, so that the median is it. */
        ZelH264MbData mbs[6];
        ZelH264MbData& mb = MovedNeighbours_(mbs, c.predictor);
        ZelH264NeighborCache cache;
        ZelMbNeighborsLoad_(&mb, all, 3, &cache);
        ZelH264MeContext ctx;
        SetUp_(&ctx, ZEL_H264_ME_FULL, ZEL_H264_ME_INT_PEL, 16);
        ctx.mbSrc = cur;
        ctx.mbRef = ref.At(24, 24);
        Decision_ d(chroma);
        d.me.try8x8Me = 0;
        d.me.try16x16Me = 0;
        d.Place(mbs, 3, 6);
        uint32_t cost = 0;
        ASSERT_EQ(0, d.Run(ZelH264MbInterDecideFull_, &ctx, &mb, &cache, &cost, all));
        EXPECT_EQ(c.rounded.x, ctx.mv16x16[0].x);
        EXPECT_EQ(c.rounded.y, ctx.mv16x16[0].y);
    }
}

/* The dispatcher charges 4λ more when the slice thread asks it to, whichever way it decides: the reuse
   where the given vectors agree with the neighbours', the full decision where the left neighbour's
   break with them, whose mask it keeps in the pre-analysis record. A neighbour past the slice is not
   compared. */
TEST(H264MbDecision, DispatcherAddsTheExtraCost)
{
    struct Case_
    {
        const char* name;
        ZelH264Mv left, right; /* the neighbours' vectors */
        uint32_t lastMb;
        uint8_t mask;
    };
    const ZelH264Mv a{8, -4}, far{-20, 0};
    const Case_ cases[] = {
        {"reuse", a, a, 2, 0},
        {"full decision, left edge", ZelH264Mv{8 + 10, -4}, a, 2, 1},
        {"full decision, right edge", a, far, 2, 4},
        {"right neighbour past the slice", a, far, 1, 0},
    };
    Picture_ ref;
    FillTexture_(&ref, 11);
    alignas(16) uint8_t cur[256];
    Predict_(&ref, 24, 24, a, cur);
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t costs[2] = {};
        for (const uint8_t extra : {0, 1})
        {
            ZelH264MeContext ctx;
            ZelH264MbData mbs[3] = {};
            ZelH264MbData& mb = mbs[1];
            ZelH264NeighborCache cache;
            FullDecisionAt_(&ctx, cur, &ref, &mb, &cache);
            for (ZelH264Mv& v : mbs[0].mv)
                v = c.left;
            for (ZelH264Mv& v : mbs[2].mv)
                v = c.right;
            for (ZelH264Mv& v : mb.mv)
                v = a;
            mbs[0].typeCode = ZEL_H264_MB_P_INTER;
            ZelMbNeighborsLoad_(&mb, ZEL_H264_AVAIL_LEFT, 3, &cache);
            mb.typeCode = ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE;
            mb.mb_type = ZEL_H264_P_16X16;
            Decision_ d(chroma);
            d.me.try8x8Me = 1;
            d.me.try16x16Me = 1;
            d.me.nonSquareBlockMode = 2;
            d.SetLowerOwnMotion();
            d.Place(mbs, 3, 3);
            d.slice->lastMb = c.lastMb;
            d.slice->extraCost = extra;
            ASSERT_EQ(0, d.Run(ZelH264MbInterDecide_, &ctx, &mb, &cache, &costs[extra], ZEL_H264_AVAIL_LEFT));
            EXPECT_EQ(c.mask, d.Info(1)->discontinuity);
        }
        EXPECT_EQ(costs[0] + 4 * 4, costs[1]);
    }
}

/* A layer over a lower one of half its size (or the same size), both of whole macroblocks of one
   picture of texture, with wide vector limits, for the walk over the inherited vectors. */
struct InheritedLayers_
{
    Picture_ source, reference;
    ZelPaddedImage input = {}, refImage = {};
    std::unique_ptr<ZelH264Dpb> dpb = std::make_unique<ZelH264Dpb>();
    ZelH264EncoderSqLyr lower = {}, upper = {};
    std::vector<ZelH264MbData> mbs;
    std::vector<ZelH264EncoderGivenCost> costs;
    std::vector<int16_t> limits[4];

    InheritedLayers_(uint32_t lowerW, uint32_t lowerH, uint32_t upperW, uint32_t upperH, bool dyadic)
    {
        FillTexture_(&source, 5);
        FillTexture_(&reference, 6);
        input.luma = source.At(0, 0);
        input.lumaStride = Picture_::kStride;
        refImage.luma = reference.At(0, 0);
        refImage.lumaStride = Picture_::kStride;
        *dpb = ZelH264Dpb{};
        dpb->list[0][0] = &refImage;
        dpb->listSize[0] = 1;
        lower.widthMbs = uint16_t(lowerW);
        lower.heightMbs = uint16_t(lowerH);
        lower.mbCount = lowerW * lowerH;
        upper.widthMbs = uint16_t(upperW);
        upper.heightMbs = uint16_t(upperH);
        upper.mbCount = upperW * upperH;
        upper.lowerLyr = &lower;
        upper.spatialMode = dyadic ? ZEL_SPATIAL_MODE_ONE_TO_TWO : ZEL_SPATIAL_MODE_ONE_TO_ONE;
        upper.inputPic = &input;
        upper.refManager = dpb.get();
        mbs.resize(upper.mbCount);
        costs.resize(upper.mbCount);
        upper.mbCoding = mbs.data();
        upper.givenCosts = costs.data();
        limits[0].assign(upperW, -4 * 20);
        limits[1].assign(upperW, 4 * 20);
        limits[2].assign(upperH, -4 * 20);
        limits[3].assign(upperH, 4 * 20);
        upper.mvLimitsX[0] = limits[0].data();
        upper.mvLimitsX[1] = limits[1].data();
        upper.mvLimitsY[0] = limits[2].data();
        upper.mvLimitsY[1] = limits[3].data();
        for (uint32_t i = 0; i < upper.mbCount; ++i)
        {
            ZelH264MbData& mb = mbs[i];
            mb.typeCode = ZEL_H264_MB_P_INTER;
            mb.mb_type = ZEL_H264_P_16X16;
            mb.lumaOffset = int32_t(16 * (i / upperW) * Picture_::kStride + 16 * (i % upperW));
            for (ZelH264Mv& v : mb.mv)
                v = ZelH264Mv{int16_t(int32_t(i % 5) - 2), int16_t(int32_t(i % 3) * 3 - 3)};
        }
    }
    std::vector<uint32_t> Costed() const
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < upper.mbCount; ++i)
            if (costs[i].valid)
                out.push_back(i);
        return out;
    }
};

/* The walk costs only the macroblocks above what the lower layer has coded, in order, and goes on from
   there: 2 x 2 of them for each lower macroblock of a half-size layer (fewer in a last odd column or
   row), one for one of a same-size layer. */
TEST(H264MbDecision, InheritedVectorWalkFollowsTheLowerProgress)
{
    struct Case_
    {
        const char* name;
        uint32_t lowerW, lowerH, upperW, upperH;
        bool dyadic;
        uint32_t progress; /* after the first call */
        std::vector<uint32_t> first;
    };
    const Case_ cases[] = {
        {"half size, odd width", 2, 2, 3, 4, true, 2, {0, 1, 2, 3, 4, 5}},
        {"same size", 3, 2, 3, 2, false, 4, {0, 1, 2, 3}},
    };
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(c.name);
        InheritedLayers_ l(c.lowerW, c.lowerH, c.upperW, c.upperH, c.dyadic);
        ZelH264EncoderSlice slice = {};
        slice.walkProgress = 0;
        ZelH264MbCostInheritedVectors_(&slice, &l.upper, 0, l.lower.mbCount - 1);
        EXPECT_TRUE(l.Costed().empty()) << "nothing coded below";
        EXPECT_EQ(0u, slice.inheritedNext);
        slice.walkProgress = c.progress;
        ZelH264MbCostInheritedVectors_(&slice, &l.upper, 0, l.lower.mbCount - 1);
        EXPECT_EQ(c.first, l.Costed());
        EXPECT_EQ(c.progress, slice.inheritedNext);
        /* A macroblock costed once is not costed again: its record is left as the first call made it. */
        l.costs[0].total = 7;
        slice.walkProgress = l.lower.mbCount;
        ZelH264MbCostInheritedVectors_(&slice, &l.upper, 0, l.lower.mbCount - 1);
        EXPECT_EQ(l.upper.mbCount, l.Costed().size());
        EXPECT_EQ(7u, l.costs[0].total);
        /* Each cost is the SAD at the macroblock's vector. */
        for (uint32_t i = 1; i < l.upper.mbCount; ++i)
        {
            alignas(16) uint8_t predicted[256];
            const uint32_t x = 16 * (i % c.upperW), y = 16 * (i / c.upperW);
            Predict_(&l.reference, int32_t(x), int32_t(y), l.mbs[i].mv[0], predicted);
            EXPECT_EQ(ZelVideoMeBlockSad_(l.source.At(int32_t(x), int32_t(y)), Picture_::kStride, predicted,
                                          16, 16, 16),
                      l.costs[i].total)
                << i;
        }
    }
}

/* The given vectors' SADs by partition, each vector clamped to the range of its position, at the picture
   of the list that the first quadrant's reference index names; an intra macroblock is not costed. */
TEST(H264MbDecision, GivenVectorsAreCostedByPartition)
{
    InheritedLayers_ l(1, 1, 2, 2, true);
    ZelH264MbData& mb = l.mbs[0];
    mb.mb_type = ZEL_H264_P_16X8;
    const ZelH264Mv top{6, -2}, far{4 * 60, 4};
    for (uint32_t k = 0; k < 16; ++k)
        mb.mv[k] = k < 8 ? top : far;
    /* The first quadrant's reference index picks the picture of the list. */
    Picture_ second;
    FillTexture_(&second, 7);
    ZelPaddedImage secondImage = {};
    secondImage.luma = second.At(0, 0);
    secondImage.lumaStride = Picture_::kStride;
    l.dpb->list[0][1] = &secondImage;
    l.dpb->listSize[0] = 2;
    for (const uint8_t refIdx : {1, 0, 2})
    {
        SCOPED_TRACE(refIdx);
        memset(mb.ref_idx_l0, refIdx, sizeof(mb.ref_idx_l0));
        ZelH264MeContext ctx;
        SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16);
        uint32_t costs[16] = {}, total = 99;
        ASSERT_EQ(0, ZelH264MbCostGivenVectors_(&ctx, &l.upper, l.dpb.get(), 0, 0, &mb, costs, &total));
        if (refIdx == 2)
        {
            EXPECT_EQ(0u, total) << "an index past the list";
            continue;
        }
        Picture_& picture = refIdx == 0 ? l.reference : second;
        alignas(16) uint8_t predicted[256];
        Predict_(&picture, 0, 0, top, predicted);
        const uint32_t upper =
            ZelVideoMeBlockSad_(l.source.At(0, 0), Picture_::kStride, predicted, 16, 16, 8);
        /* The lower half's vector is clamped to x = 20 samples at most. */
        Predict_(&picture, 0, 0, ZelH264Mv{4 * 20, 4}, predicted);
        const uint32_t lower =
            ZelVideoMeBlockSad_(l.source.At(0, 8), Picture_::kStride, predicted + 16 * 8, 16, 16, 8);
        EXPECT_EQ(upper, costs[0]);
        EXPECT_EQ(lower, costs[1]);
        EXPECT_EQ(upper + lower, total);
    }

    memset(mb.ref_idx_l0, 0, sizeof(mb.ref_idx_l0));
    l.mbs[1].typeCode = ZEL_H264_MB_I_16X16;
    ZelH264EncoderSlice slice = {};
    slice.walkProgress = 1;
    ZelH264MbCostInheritedVectors_(&slice, &l.upper, 0, 0);
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 3}), l.Costed());
}

/* The reuse takes the walk's SADs for the vectors and reference they hold, and measures the others. */
TEST(H264MbDecision, ReuseTakesTheWalksCosts)
{
    InheritedLayers_ l(1, 1, 1, 1, false);
    ZelH264MbData& mb = l.mbs[0];
    ZelH264Mv given[16];
    memcpy(given, mb.mv, sizeof(given));
    ZelH264EncoderGivenCost g = {};
    g.mv[0] = given[0];
    g.sad[0] = g.total = 12345;
    g.ref = &l.refImage;
    g.type = ZEL_H264_P_16X16;
    g.valid = 1;
    alignas(16) uint8_t chroma[2][16 * 16] = {};
    const auto reuse = [&](const ZelPaddedImage* contextRef)
    {
        /* Inherited motion, which the reuse keeps rather than predicts anew. */
        mb.typeCode = ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE;
        ZelH264MeContext ctx;
        SetUp_(&ctx, ZEL_H264_ME_FAST, ZEL_H264_ME_QTR_PEL, 16, Picture_::kStride);
        ctx.mbSrc = l.source.At(0, 0);
        ctx.mbRef = l.reference.At(0, 0);
        ZelH264NeighborCache cache;
        ZelMbNeighborsLoad_(&mb, 0, 1, &cache);
        Decision_ d(chroma);
        const ZelPaddedImage* list[1] = {contextRef};
        d.List(list, 1);
        d.layer->givenCosts = &g;
        uint32_t cost = 0;
        EXPECT_EQ(0, d.Run(ZelH264MbInterReuse_, &ctx, &mb, &cache, &cost));
        return cost;
    };
    EXPECT_EQ(12345u, reuse(&l.refImage));
    alignas(16) uint8_t predicted[256];
    Predict_(&l.reference, 0, 0, given[0], predicted);
    const uint32_t sad = ZelVideoMeBlockSad_(l.source.At(0, 0), Picture_::kStride, predicted, 16, 16, 16);
    /* The same samples in another picture. */
    const ZelPaddedImage other = l.refImage;
    EXPECT_EQ(sad, reuse(&other)) << "another reference";
    g.mv[0].x += 4;
    EXPECT_EQ(sad, reuse(&l.refImage)) << "another vector";
}

} // namespace QUILO_UNITY_ID
} // namespace
