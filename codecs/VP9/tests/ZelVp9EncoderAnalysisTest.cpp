#include "codecs/VP9/ZelVp9Encoder.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/VP9/ZelVp9EncTreeCosts.h"
#include "codecs/VP9/ZelVp9ProbContext.h"
#include "codecs/VP9/ZelVp9Tables.h"
#include "codecs/VP9/tests/ZelVp9EncoderTestSupport.h"
#include "tests/support/E2eSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using ZelVp9EncoderAnalysisTest = ZelVp9EncoderModuleTest;

/* I420 pictures of one size, read from an ffmpeg lavfi graph; each graph runs once a program, as several
   cases read the same pictures. */
std::vector<std::vector<uint8_t>> Lavfi_(const std::string& graph, uint32_t w, uint32_t h, uint32_t frames)
{
    const std::string command = "ffmpeg -nostdin -v error -filter_complex \"" + graph + "\" -frames:v " +
                                std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo - 2>/dev/null";
    const std::string& made = e2e::CommandOutputOnce(command);
    const size_t size = size_t(w) * h * 3 / 2;
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; out.size() < frames && at + size <= made.size(); at += size)
        out.emplace_back(made.begin() + at, made.begin() + at + size);
    return out;
}

/* Crops a w x h window at (x, y) out of a larger I420 picture (even x and y). */
std::vector<uint8_t> Crop_(const std::vector<uint8_t>& big, uint32_t bw, uint32_t bh, uint32_t x, uint32_t y,
                           uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    for (uint32_t r = 0; r < h; ++r)
        memcpy(&out[size_t(r) * w], &big[size_t(y + r) * bw + x], w);
    for (uint32_t p = 0; p < 2; ++p)
    {
        const uint8_t* src = big.data() + size_t(bw) * bh + size_t(p) * (bw / 2) * (bh / 2);
        uint8_t* dst = out.data() + size_t(w) * h + size_t(p) * (w / 2) * (h / 2);
        for (uint32_t r = 0; r < h / 2; ++r)
            memcpy(dst + size_t(r) * (w / 2), src + size_t(y / 2 + r) * (bw / 2) + x / 2, w / 2);
    }
    return out;
}

/* Plays the frame driver around the analysis: per-frame layer fields, and the lowest internal layer's
   reconstruction (its source, copied) as the next frame's analysis reference. */
struct Driver_
{
    ZelSharedPtr cfg = {};
    ZelVp9Encoder e{};
    bool ok = false;
    ZelPaddedImage ref = {};
    bool refValid = false;
    uint32_t frames = 0;
    /* the top layer's source may be the frame itself: it lives until the next one */
    ZelVideoFrame frame = {};
    bool haveFrame = false;

    Driver_(uint32_t w, uint32_t h, uint32_t layers, int32_t threads, bool refine = false,
            uint32_t temporalMode = 1)
    {
        if (!ZelVp9TestEncoderConfig(&cfg, int32_t(w), int32_t(h), layers, temporalMode, threads,
                                     ZelAllocatorGetDefault()))
            return;
        if (refine)
            SetRefine_();
        if (ZelVp9EncoderConstruct(&e, &cfg, NULL) == NULL)
            return;
        ZelVp9EncoderSLyr* l = Lowest();
        ok = ZelPaddedImageConstruct(&ref, l->width, l->height, 96, 48, 0, 0, 0, &e.alignedAllocator) != NULL;
        if (ok)
            ref.next =
                ZelPaddedImageCreateQuarterSize(l->mbCols * 16, l->mbRows * 16, 96, 48, &e.alignedAllocator);
        ok = ok && ref.next != NULL;
        e.temporalFilterActive = 1;
    }
    ~Driver_()
    {
        if (ref.next != NULL)
            ZelPaddedImageDelete(ref.next);
        ref.next = NULL;
        if (ref.allocator != NULL)
            ZelPaddedImageDestruct(&ref);
        ZelVp9EncoderDestruct(&e);
        ZelSharedPtrDestruct(&cfg);
        if (haveFrame)
            ZelVideoFrameDestruct(&frame);
    }
    void SetRefine_()
    {
        ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(&cfg);
        ZelVp9EncoderDependencyLayerConfigContentBody* dl =
            ZelVp9EncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[0]);
        ZelVideoEncoderDependencyLayerConfigContentBody* b =
            ZelVideoEncoderDependencyLayerConfigEdit(&dl->basicDLyrCfg);
        for (size_t t = 0; t < ZelVectorSize(&b->temporalLayerConfigs); ++t)
        {
            ZelVideoEncoderTemporalLayerConfigContentBody* tl =
                ZelVideoEncoderTemporalLayerConfigEdit(&b->temporalLayerConfigs.begin[t]);
            ZelVideoMeConfigEdit(&tl->MeConfig)->refineHme = 1;
        }
    }
    ZelVp9EncoderSLyr* Lowest() { return e.prePassActive ? e.prePassLyr : e.sLyrs[0]; }
    ZelVp9EncoderSLyr* Layer(uint32_t internal)
    {
        return e.prePassActive ? (internal == 0 ? e.prePassLyr : e.sLyrs[internal - 1]) : e.sLyrs[internal];
    }
    uint32_t Internal() { return e.numSLyrs + (e.prePassActive ? 1 : 0); }

    /* Analyses one frame of temporal layer tl (the first is a key picture); false when it cannot. */
    bool Run(std::vector<uint8_t>& raw, bool key = false, uint32_t tl = 0)
    {
        const ZelVp9EncoderSLyr* top = e.sLyrs[e.numSLyrs - 1];
        if (haveFrame)
            ZelVideoFrameDestruct(&frame);
        haveFrame = false;
        if (ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, top->mbCols * 16, top->mbRows * 16,
                                   raw.data(), raw.size(), NULL, ZelAllocatorGetDefault()) == NULL)
            return false;
        haveFrame = true;
        key = key || frames == 0;
        for (uint32_t i = 0; i < Internal(); ++i)
        {
            ZelVp9EncoderSLyr* l = Layer(i);
            l->pictureType = key ? ZEL_VP9_ENC_KEY_PICTURE : 0;
            l->temporalLayer = key ? 0 : tl;
            l->temporalState.patternState = 1;
            l->tl0SinceIntra = key ? 0 : l->tl0SinceIntra + (l->temporalLayer == 0 ? 1 : 0);
            l->isReference = 1;
            l->costMethod = 0;
        }
        e.activeRefs[0] = key || !refValid ? NULL : &ref;
        const int32_t r = ZelVp9EncoderAnalyseFrame_(&e, &frame);
        /* the lowest layer's reconstruction is its source */
        const ZelVp9EncoderSLyr* l = Lowest();
        for (uint32_t y = 0; y < l->height; ++y)
            memcpy(ref.luma + ptrdiff_t(y) * ref.lumaStride,
                   l->source.luma + ptrdiff_t(y) * l->source.lumaStride, l->width);
        ZelPaddedImagePadBorders(&ref);
        ref.next->lumaPadded = 0;
        refValid = true;
        ++frames;
        return r == 0;
    }
};

/* The records a frame leaves behind. */
struct Records_
{
    std::vector<std::vector<uint8_t>> flags;
    std::vector<std::vector<uint32_t>> runs;
    std::vector<std::vector<int32_t>> mvs;
    std::vector<uint8_t> analysis;
    uint32_t frameSad, backgroundBlocks, maxAsd;
    bool operator==(const Records_& o) const
    {
        return flags == o.flags && runs == o.runs && mvs == o.mvs && analysis == o.analysis &&
               frameSad == o.frameSad && backgroundBlocks == o.backgroundBlocks && maxAsd == o.maxAsd;
    }
};

Records_ Take_(Driver_& d, bool withVectors)
{
    Records_ r;
    for (uint32_t i = 0; i < d.Internal(); ++i)
    {
        const ZelVp9EncoderSLyr* l = d.Layer(i);
        std::vector<uint8_t> f;
        std::vector<uint32_t> runs;
        std::vector<int32_t> mv;
        for (uint32_t b = 0; b < l->mbCount; ++b)
        {
            f.push_back(l->blockInfo[b].flags);
            runs.push_back(l->blockInfo[b].staticRun);
            if (withVectors)
            {
                mv.push_back(l->blockInfo[b].mv[0]);
                mv.push_back(l->blockInfo[b].mv[1]);
                mv.push_back(int32_t(l->blockInfo[b].sad));
            }
        }
        r.flags.push_back(f);
        r.runs.push_back(runs);
        r.mvs.push_back(mv);
    }
    const uint8_t* a = reinterpret_cast<const uint8_t*>(d.e.mbAnalysis);
    r.analysis.assign(a, a + sizeof(ZelVideoPreAnalysisMb) * d.e.mbCount);
    r.frameSad = withVectors ? d.e.frameSad : 0;
    r.backgroundBlocks = d.e.backgroundBlocks;
    r.maxAsd = d.e.maxAsd;
    return r;
}

std::string Size_(uint32_t w, uint32_t h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

TEST_F(ZelVp9EncoderAnalysisTest, LowerSourcesAreOneDownscalingPass)
{
    /* 176 x 144 gives layers of 88 x 72 and 44 x 36, neither a multiple of 16 */
    auto clip = Lavfi_("testsrc2=s=176x144:r=30", 176, 144, 1);
    ASSERT_EQ(1u, clip.size());
    for (uint32_t layers = 1; layers <= 3; ++layers)
    {
        Driver_ d(176, 144, layers, 1);
        ASSERT_TRUE(d.ok);
        d.e.temporalFilterActive = 0;
        ASSERT_TRUE(d.Run(clip[0]));
        for (uint32_t i = d.Internal() - 1; i > 0; --i)
        {
            const ZelVp9EncoderSLyr* above = d.Layer(i);
            const ZelVp9EncoderSLyr* l = d.Layer(i - 1);
            const bool lumaOnly = l == d.e.prePassLyr;
            const uint32_t aw = 16 * l->mbCols, ah = 16 * l->mbRows;
            for (uint32_t p = 0; p < (lumaOnly ? 1u : 3u); ++p)
            {
                const uint32_t w = p == 0 ? l->width : (l->width + 1) / 2,
                               h = p == 0 ? l->height : (l->height + 1) / 2;
                const uint32_t pw = p == 0 ? aw : aw / 2, ph = p == 0 ? ah : ah / 2;
                const uint8_t* src = p == 0 ? above->source.luma : p == 1 ? above->source.u : above->source.v;
                const int32_t ss = p == 0 ? above->source.lumaStride : above->source.chromaStride;
                std::vector<uint8_t> want(size_t(pw) * ph);
                ZelLpfResizeBlk4To1_(src, ss, want.data(), int32_t(pw), w, h, ZEL_FALSE, ZEL_FALSE);
                for (uint32_t y = 0; y < ph; ++y)
                    for (uint32_t x = 0; x < pw; ++x)
                        want[size_t(y) * pw + x] = want[size_t(y < h ? y : h - 1) * pw + (x < w ? x : w - 1)];
                const uint8_t* got = p == 0   ? l->scaledSource.luma
                                     : p == 1 ? l->scaledSource.u
                                              : l->scaledSource.v;
                const int32_t gs = p == 0 ? l->scaledSource.lumaStride : l->scaledSource.chromaStride;
                for (uint32_t y = 0; y < ph; ++y)
                    ASSERT_EQ(0, memcmp(&want[size_t(y) * pw], got + ptrdiff_t(y) * gs, pw))
                        << layers << " layers, internal " << i - 1 << " plane " << p << " row " << y;
            }
        }
    }
}

TEST_F(ZelVp9EncoderAnalysisTest, StillPictureIsAllBackground)
{
    for (uint32_t layers = 1; layers <= 3; ++layers)
    {
        auto clip = Lavfi_("testsrc2=s=256x192:r=30", 256, 192, 1);
        ASSERT_EQ(1u, clip.size());
        Driver_ d(256, 192, layers, 4);
        ASSERT_TRUE(d.ok);
        for (uint32_t k = 0; k < 11; ++k)
            ASSERT_TRUE(d.Run(clip[0]));
        /* the last frame runs no coarse search: its vectors stay as they were */
        ZelHme* hme = d.Lowest()->hme;
        ASSERT_NE(nullptr, hme);
        for (uint32_t j = 0; j < hme->count; ++j)
            hme->vectors[j] = 0x00050003u;
        ASSERT_TRUE(d.Run(clip[0]));
        for (uint32_t j = 0; j < hme->count; ++j)
            EXPECT_EQ(0x00050003u, hme->vectors[j]) << layers << " block " << j;
        EXPECT_EQ(d.e.mbCount, d.e.backgroundBlocks) << layers;
        EXPECT_EQ(0u, d.e.frameSad) << layers;
        EXPECT_EQ(0u, d.e.sLyrs[0]->sceneChangeLevel);
        const ZelVp9EncoderSLyr* l = d.Lowest();
        for (uint32_t b = 0; b < l->mbCount; ++b)
        {
            EXPECT_EQ(0, l->blockInfo[b].mv[0]) << layers << " block " << b;
            EXPECT_EQ(0, l->blockInfo[b].mv[1]) << layers << " block " << b;
        }
        /* and the blocks are static down to the lowest layer */
        for (uint32_t b = 0; b < l->mbCount; ++b)
            EXPECT_EQ(7, l->blockInfo[b].flags & 7) << layers << " block " << b;
    }
}

/* On a still picture every block stays static: a TL0 frame lengthens each layer's runs by one and the
   lowest internal layer's by one more; a TL1 frame lengthens only the lowest layer's, and only in
   temporal mode 3. */
TEST_F(ZelVp9EncoderAnalysisTest, StaticRunsGrowByLayerAndTemporalLayer)
{
    auto clip = Lavfi_("testsrc2=s=256x192:r=30", 256, 192, 1);
    ASSERT_EQ(1u, clip.size());
    for (uint32_t layers = 1; layers <= 3; ++layers)
        for (uint32_t mode : {2u, 3u})
        {
            const std::string at = std::to_string(layers) + " layers, temporal mode " + std::to_string(mode);
            Driver_ d(256, 192, layers, 2, false, mode);
            ASSERT_TRUE(d.ok) << at;
            for (uint32_t k = 0; k < 12; ++k)
                ASSERT_TRUE(d.Run(clip[0])) << at;
            const std::vector<std::vector<uint32_t>> before = Take_(d, false).runs;
            ASSERT_TRUE(d.Run(clip[0], false, 0)) << at;
            const std::vector<std::vector<uint32_t>> afterTl0 = Take_(d, false).runs;
            ASSERT_TRUE(d.Run(clip[0], false, 1)) << at;
            const std::vector<std::vector<uint32_t>> afterTl1 = Take_(d, false).runs;
            for (uint32_t i = 0; i < d.Internal(); ++i)
            {
                const ZelVp9EncoderSLyr* l = d.Layer(i);
                const uint32_t tl0Step = i == 0 ? 2 : 1, tl1Step = i == 0 && mode == 3 ? 1 : 0;
                for (uint32_t b = 0; b < l->mbCount; ++b)
                {
                    ASSERT_EQ(7, l->blockInfo[b].flags & 7) << at << ", internal " << i << " block " << b;
                    EXPECT_LT(0u, before[i][b]) << at << ", internal " << i << " block " << b;
                    EXPECT_EQ(before[i][b] + tl0Step, afterTl0[i][b])
                        << at << ", internal " << i << " block " << b;
                    EXPECT_EQ(afterTl0[i][b] + tl1Step, afterTl1[i][b])
                        << at << ", internal " << i << " block " << b;
                }
            }
        }
}

/* Runs a key picture, TL0 frames of one clip, and from frame `cut` on frames of a different one;
   returns the first frame index converted to a key picture, or 0. */
uint32_t ConvertedAt_(uint32_t cut, uint32_t layers)
{
    /* the same moving pattern, dark and then bright: every block changes by far more than a motion
       search can explain */
    auto a = Lavfi_("testsrc2=s=128x96:r=30,lutyuv=y=val/8", 128, 96, 10);
    auto b = Lavfi_("testsrc2=s=128x96:r=30,lutyuv=y=255-val/8", 128, 96, 10);
    if (a.size() != 10 || b.size() != 10)
        return 99;
    Driver_ d(128, 96, layers, 2);
    if (!d.ok)
        return 99;
    for (uint32_t k = 0; k < 10; ++k)
    {
        const bool ok = d.Run(k < cut ? a[k] : b[k]);
        if (!ok)
            return 98;
        if (k > 0 && d.e.sLyrs[0]->pictureType == ZEL_VP9_ENC_KEY_PICTURE)
        {
            for (uint32_t i = 0; i < d.e.numSLyrs; ++i)
                if (d.e.sLyrs[i]->pictureType != ZEL_VP9_ENC_KEY_PICTURE ||
                    d.e.sLyrs[i]->tl0SinceIntra != 0 || d.e.sLyrs[i]->sceneChangeLevel != 3)
                    return 97;
            return k;
        }
    }
    return 0;
}

TEST_F(ZelVp9EncoderAnalysisTest, HardCutConvertsFromTheSixthTl0Frame)
{
    for (uint32_t layers = 1; layers <= 3; layers += 2)
    {
        /* frame 5 is the fifth TL0 frame after the key picture */
        EXPECT_EQ(0u, ConvertedAt_(5, layers)) << layers;
        EXPECT_EQ(6u, ConvertedAt_(6, layers)) << layers;
        EXPECT_EQ(8u, ConvertedAt_(8, layers)) << layers;
    }
}

TEST_F(ZelVp9EncoderAnalysisTest, SceneChangeLevelsAndConversions)
{
    struct Case
    {
        uint32_t tl, since;
        bool key;
        uint32_t background, sad;
        uint32_t level;
        bool keyAfter;
        uint32_t tlAfter, sinceAfter, toggle;
    };
    const uint32_t strong = 16 * 8192 + 1, normal = 16 * 2048 + 1;
    const Case cases[] = {
        {0, 5, false, 0, strong, 3, false, 0, 5, 0}, /* too soon after the key picture */
        {0, 6, false, 0, strong, 3, true, 0, 0, 0},  /* a TL0 frame becomes a key picture */
        {1, 6, false, 0, strong, 3, true, 0, 0, 1},  /* so does a TL1 frame, and the history flips */
        {2, 6, false, 1, normal, 2, false, 0, 0, 1}, /* a normal change makes a TL2 frame TL0 */
        {0, 6, false, 1, normal, 2, false, 0, 6, 0}, /* which a TL0 frame already is */
        {1, 6, false, 4, strong, 1, false, 1, 6, 0}, /* a quarter background: some change */
        {1, 6, true, 16, 0, 1, true, 1, 6, 0},       /* a key picture has at least level 1 */
        {1, 6, false, 16, 0, 0, false, 1, 6, 0},
    };
    Driver_ d(64, 64, 2, 1);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(16u, d.e.mbCount);
    for (const Case& c : cases)
    {
        d.e.tl0Toggle = 0;
        d.e.backgroundBlocks = c.background;
        d.e.frameSad = c.sad;
        d.e.sLyrs[0]->mbCount = 16; /* the base blocks the SAD is measured against */
        for (uint32_t i = 0; i < d.e.numSLyrs; ++i)
        {
            ZelVp9EncoderSLyr* l = d.e.sLyrs[i];
            l->temporalLayer = c.tl;
            l->tl0SinceIntra = c.since;
            l->pictureType = c.key ? ZEL_VP9_ENC_KEY_PICTURE : 0;
            l->temporalState.patternState = 2;
        }
        EXPECT_EQ(0, ZelVp9EncoderProcessSceneChange(&d.e));
        for (uint32_t i = 0; i < d.e.numSLyrs; ++i)
        {
            const ZelVp9EncoderSLyr* l = d.e.sLyrs[i];
            EXPECT_EQ(c.level, l->sceneChangeLevel) << c.tl << " " << c.sad << " layer " << i;
            EXPECT_EQ(c.keyAfter, l->pictureType == ZEL_VP9_ENC_KEY_PICTURE) << c.tl << " " << c.sad;
            EXPECT_EQ(c.tlAfter, l->temporalLayer) << c.tl << " " << c.sad;
            EXPECT_EQ(c.sinceAfter, l->tl0SinceIntra) << c.tl << " " << c.sad;
            const bool converted = c.keyAfter != c.key || c.tlAfter != c.tl;
            EXPECT_EQ(converted ? 1u : 2u, l->temporalState.patternState) << c.tl << " " << c.sad;
        }
        EXPECT_EQ(c.toggle, d.e.tl0Toggle) << c.tl << " " << c.sad;
    }
}

TEST_F(ZelVp9EncoderAnalysisTest, PanGivesItsVectorOnMovingBlocks)
{
    /* a picture panned by (8, 4) samples a frame in the lowest layer, (2, 1) in its quarter picture */
    const uint32_t bw = 512, bh = 320, w = 256, h = 192;
    auto big = Lavfi_("mandelbrot=s=" + Size_(bw, bh) + ":r=30", bw, bh, 1);
    ASSERT_EQ(1u, big.size());
    for (const bool refine : {false, true})
        for (uint32_t layers = 2; layers <= 3; ++layers)
        {
            Driver_ d(w, h, layers, 4, refine);
            ASSERT_TRUE(d.ok);
            d.e.temporalFilterActive = 0;
            const uint32_t stepX = 8u << (layers - 1), stepY = 4u << (layers - 1);
            for (uint32_t k = 0; k < 4; ++k)
            {
                std::vector<uint8_t> f = Crop_(big[0], bw, bh, 128 - stepX * k, 64 - stepY * k, w, h);
                ASSERT_TRUE(d.Run(f));
            }
            const ZelVp9EncoderSLyr* l = d.Lowest();
            /* the content moves right and down: the reference lies up and left */
            const int16_t wantX = -4 * 8, wantY = -4 * 4;
            /* the grid points of the last two rows are never searched, and the rows between carry
               their grid point's vector */
            uint32_t checked = 0;
            for (uint32_t y = 1; y - y % 2 + 2 < l->mbRows; ++y)
                for (uint32_t x = 1; x + 1 < l->mbCols; ++x)
                {
                    const ZelVp9EncBlockInfo& bi = l->blockInfo[y * l->mbCols + x];
                    if ((bi.flags & 7) == 7)
                        continue;
                    EXPECT_EQ(wantX, bi.mv[0])
                        << layers << " refine " << refine << " block " << x << "," << y;
                    EXPECT_EQ(wantY, bi.mv[1])
                        << layers << " refine " << refine << " block " << x << "," << y;
                    ++checked;
                }
            EXPECT_GT(checked, 0u);
        }
}

TEST_F(ZelVp9EncoderAnalysisTest, ThreadCountsAgreeAndRunsRepeat)
{
    /* a pan, then a cut: motion, background and a conversion */
    const uint32_t bw = 384, bh = 256, w = 256, h = 192;
    auto big = Lavfi_("mandelbrot=s=" + Size_(bw, bh) + ":r=30", bw, bh, 1);
    auto other = Lavfi_("testsrc2=s=" + Size_(w, h) + ":r=30", w, h, 12);
    ASSERT_EQ(1u, big.size());
    ASSERT_EQ(12u, other.size());
    for (uint32_t run = 0; run < 4; ++run)
    {
        /* the last run also filters the top layer and layer 0 in space */
        const uint32_t layers = run < 3 ? run + 1 : 2;
        const int32_t spatial = run < 3 ? 0 : 2;
        Driver_ one(w, h, layers, 1, true), four(w, h, layers, 4, true), again(w, h, layers, 4, true);
        ASSERT_TRUE(one.ok && four.ok && again.ok);
        for (Driver_* d : {&one, &four, &again})
            for (uint32_t i = 0; i < layers; ++i)
                d->e.sLyrs[i]->rc->base.spatialFilterLevel = spatial;
        ASSERT_EQ(1u, one.e.numThreads);
        ASSERT_EQ(4u, four.e.numThreads);
        for (uint32_t k = 0; k < 12; ++k)
        {
            std::vector<uint8_t> f = k < 4   ? Crop_(big[0], bw, bh, 8 * k, 4 * k, w, h)
                                     : k < 7 ? Crop_(big[0], bw, bh, 32, 16, w, h)
                                             : other[k];
            std::vector<uint8_t> g = f, g2 = f;
            ASSERT_TRUE(one.Run(f));
            ASSERT_TRUE(four.Run(g));
            ASSERT_TRUE(again.Run(g2));
            /* The pre-search predicts a grid block's vector only from neighbours of its own share, so the
               vectors follow the shares; with three layers the lowest is also made from the middle one,
               whose rows the threads share without reading across. The same shares give the same
               vectors. */
            EXPECT_TRUE(Take_(one, false) == Take_(four, false)) << layers << " layers, frame " << k << " run " << run;
            EXPECT_TRUE(Take_(four, true) == Take_(again, true))
                << layers << " layers, frame " << k << " run " << run;
            EXPECT_EQ(one.e.sLyrs[0]->pictureType, four.e.sLyrs[0]->pictureType);
            EXPECT_EQ(one.e.sLyrs[0]->sceneChangeLevel, four.e.sLyrs[0]->sceneChangeLevel);
        }
    }
}

/* The pre-search prices vectors at the H.264 QP nearest layer 0's last q of the temporal layer. */
TEST_F(ZelVp9EncoderAnalysisTest, PreSearchLambdaFollowsLayer0Q)
{
    const uint32_t w = 256, h = 192;
    auto frames = Lavfi_("testsrc2=s=" + Size_(w, h) + ":r=30", w, h, 2);
    ASSERT_EQ(2u, frames.size());
    const struct
    {
        int32_t q;
        uint32_t qp, lambda;
    } cases[] = {{0, 0, 1}, {92, 18, 2}, {160, 32, 8}, {200, 40, 20}, {255, 51, 58}, {300, 51, 58}};
    for (const auto& c : cases)
    {
        Driver_ d(w, h, 1, 1);
        ASSERT_TRUE(d.ok);
        ASSERT_NE(nullptr, d.e.sLyrs[0]->hme);
        ASSERT_TRUE(d.Run(frames[0]));
        for (int32_t& q : d.e.sLyrs[0]->rc->base.lastQp)
            q = c.q;
        ASSERT_TRUE(d.Run(frames[1]));
        EXPECT_EQ(c.qp, d.e.sLyrs[0]->hme->qp) << c.q;
        EXPECT_EQ(c.lambda, d.e.sLyrs[0]->hme->lambda) << c.q;
    }
}

TEST_F(ZelVp9EncoderAnalysisTest, KeyFrameModeCosts)
{
    const uint16_t* cost = ZelVp9ProbCostTable();
    EXPECT_EQ(4096, cost[0]);
    EXPECT_EQ(512, cost[128]);
    EXPECT_EQ(1024, cost[64]);
    EXPECT_EQ(3, cost[255]);
    ZelSharedPtr cfg = {};
    ASSERT_TRUE(ZelVp9TestEncoderConfig(&cfg, 64, 64, 1, 3, 1, ZelAllocatorGetDefault()));
    ZelVp9Encoder e;
    ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&e, &cfg, NULL));
    ZelSharedPtrDestruct(&cfg);
    for (uint32_t a = 0; a < 10; ++a)
        for (uint32_t l = 0; l < 10; ++l)
        {
            /* DC is the first leaf; the ten leaves' probabilities add up to one */
            EXPECT_EQ(cost[ZelVp9KfYModeProbs[a][l][0]], e.kfModeCosts[a][l][0]);
            double sum = 0;
            for (uint32_t m = 0; m < 10; ++m)
                sum += exp2(-double(e.kfModeCosts[a][l][m]) / 512);
            EXPECT_NEAR(1.0, sum, 0.02) << a << "," << l;
        }
    /* the per-superblock and per-8x8 work records follow the top layer */
    const ZelVp9EncoderSLyr* top = e.sLyrs[0];
    EXPECT_EQ(top->sbCols * top->sbRows, e.sbWorkCount);
    EXPECT_NE(nullptr, e.sbWork);
    EXPECT_NE(nullptr, e.miWork);
    EXPECT_EQ(int32_t(top->miColsAligned), top->loopFilter.wordsPerRow);
    ZelVp9EncoderDestruct(&e);
}

} // namespace QUILO_UNITY_ID
} // namespace
