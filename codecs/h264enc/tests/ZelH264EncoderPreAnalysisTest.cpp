#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/h264enc/ZelH264EncoderPreAnalysis.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* ---- pure steps ---- */

TEST(H264PreAnalysisTest, HistogramThresholds)
{
    std::vector<ZelH264EncoderPaMb> mbs(200, ZelH264EncoderPaMb{});
    uint32_t histogram[120] = {};
    /* Every activity below 16 lands in bin 0: no peak, the threshold is the ceiling. */
    for (uint32_t i = 0; i < 200; ++i)
        mbs[i].activity = i % 16;
    EXPECT_EQ(320u, ZelH264EncoderPaBackgroundThreshold_(reinterpret_cast<uint8_t*>(mbs.data()), histogram,
                                                         20, 200));
    EXPECT_EQ(200u, histogram[0]);

    /* Peak bin 10 with 100, then 30, 25 and 10: the run stops at bin 13. */
    uint32_t fresh[120] = {};
    std::vector<ZelH264EncoderPaMb> peak;
    const struct
    {
        uint32_t activity, count;
    } bins[] = {{52, 100}, {56, 30}, {60, 25}, {64, 10}};
    for (const auto& b : bins)
        for (uint32_t k = 0; k < b.count; ++k)
            peak.push_back(ZelH264EncoderPaMb{0, 0, 0, 0, 0, b.activity, 0, 0});
    EXPECT_EQ(84u, ZelH264EncoderPaBackgroundThreshold_(reinterpret_cast<uint8_t*>(peak.data()), fresh, 20,
                                                        uint32_t(peak.size())));
    EXPECT_EQ(100u, fresh[10]);
    /* A peak above twice the count decays the whole histogram. */
    fresh[10] = 1000;
    ZelH264EncoderPaBackgroundThreshold_(reinterpret_cast<uint8_t*>(peak.data()), fresh, 20, 100);
    EXPECT_EQ((1000u + 100u) >> 2, fresh[10]);
}

/* A cropped lower layer is padded from its last column and row: the planes are handed over at the first
   sample past the picture, and no sample of the picture itself changes. */
TEST(H264PreAnalysisTest, EdgesRepeatTheLastColumnAndRowFromWherePaddingStarts)
{
    /* A 4 x 2 picture in 8 x 4 luma, its 2 x 1 chroma in 4 x 2 planes; 0 marks the padding. */
    uint8_t y[4][8] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    uint8_t u[2][4] = {{10, 11}}, v[2][4] = {{20, 21}};
    ZelH264EncoderExtendRight_(&y[0][4], &u[0][2], &v[0][2], 8, 4, 4, 1, 2);
    ZelH264EncoderExtendBottom_(&y[2][0], &u[1][0], &v[1][0], 8, 4, 4, 1, 6);
    const uint8_t luma[4][8] = {{1, 2, 3, 4, 4, 4}, {5, 6, 7, 8, 8, 8}, {5, 6, 7, 8, 8, 8}, {5, 6, 7, 8, 8, 8}};
    const uint8_t cb[2][4] = {{10, 11, 11}, {10, 11, 11}}, cr[2][4] = {{20, 21, 21}, {20, 21, 21}};
    EXPECT_EQ(0, memcmp(y, luma, sizeof y));
    EXPECT_EQ(0, memcmp(u, cb, sizeof u));
    EXPECT_EQ(0, memcmp(v, cr, sizeof v));
}

TEST(H264PreAnalysisTest, NeighbourCountsAndStateMachine)
{
    std::vector<ZelH264EncoderPaMb> mbs(9, ZelH264EncoderPaMb{});
    uint8_t* p = reinterpret_cast<uint8_t*>(mbs.data());
    /* 3x3, all quiet: the centre sees 8, a corner 4 + 3. */
    EXPECT_EQ(8u, ZelH264EncoderPaNeighbourActivityCount_(p, 4, 3, 1, 1, 1, 1, 10));
    EXPECT_EQ(7u, ZelH264EncoderPaNeighbourActivityCount_(p, 0, 3, 0, 1, 0, 1, 10));
    EXPECT_EQ(7u, ZelH264EncoderPaNeighbourActivityCount_(p, 1, 3, 0, 1, 1, 1, 10));
    mbs[1].activity = 50;
    EXPECT_EQ(7u, ZelH264EncoderPaNeighbourActivityCount_(p, 4, 3, 1, 1, 1, 1, 10));
    EXPECT_EQ(0u, ZelH264EncoderPaNeighbourBgCount_(p, 4, 3, 1, 1, 1, 1));
    mbs[0].flags = mbs[8].flags = 1;
    EXPECT_EQ(2u, ZelH264EncoderPaNeighbourBgCount_(p, 4, 3, 1, 1, 1, 1));
    mbs[0].flags = mbs[8].flags = 0;

    /* Quiet TL0 frames build evidence; after d of them the latch is set. */
    ZelH264EncoderPaMb& mb = mbs[4];
    mb = ZelH264EncoderPaMb{};
    mb.activity = 5;
    for (int i = 0; i < 6; ++i)
    {
        ZelH264EncoderPaUpdateMbState_(p, 8, 0, 4, 10, 6);
        EXPECT_EQ(0, mb.flags & 0x80) << i;
        EXPECT_EQ(60, mb.countdown);
    }
    ZelH264EncoderPaUpdateMbState_(p, 8, 0, 4, 10, 6);
    EXPECT_EQ(0x87, mb.flags & 0x87);
    EXPECT_EQ(0, mb.framesSinceBg);
    EXPECT_EQ(59, mb.countdown);
    /* A busy frame between TL0 frames drops bit 0 but keeps the latch. */
    mb.flags = 0x80; /* what the filter leaves of a busy macroblock */
    mb.activity = 40;
    ZelH264EncoderPaUpdateMbState_(p, 8, 1, 4, 10, 6);
    EXPECT_EQ(0x80, mb.flags & 0x87);
    EXPECT_EQ(60, mb.countdown);
    mb.activity = 15; /* below twice the threshold with the latch: background again */
    ZelH264EncoderPaUpdateMbState_(p, 8, 2, 4, 10, 6);
    EXPECT_EQ(0x87, mb.flags & 0x87);
    /* Busy at TL0 without enough quiet neighbours: evidence gone only without the latch. */
    ZelH264EncoderPaUpdateMbState_(p, 2, 0, 4, 10, 6);
    EXPECT_EQ(8, mb.bgCount);
    EXPECT_EQ(0, mb.flags & 1);
}

TEST(H264PreAnalysisTest, PreviousVectorsLandWhereTheirShiftSays)
{
    const uint32_t w = 5, h = 5;
    for (int16_t vx : {int16_t(-3), int16_t(-40)})
    {
        std::vector<uint8_t> records(w * h * ZEL_H264ENC_PA_RECORD_BYTES, 0);
        ZelH264EncoderMbAnalysisAt(records.data(), 12)->lastVector = ZelH264EncoderMv16{vx, 0};
        ZelH264EncoderDetectUncoveredRegions_(records.data(), w, h, 0, w * h - 1);
        const uint32_t target = vx == -3 ? 12 : 13;
        const ZelH264EncoderMbAnalysis* t = ZelH264EncoderMbAnalysisAt(records.data(), target);
        EXPECT_EQ(vx == -3 ? 1u : 2u, t->hitCount) << vx;
        EXPECT_EQ(2 * vx, t->hitVectors[0].x) << vx;
        EXPECT_EQ(0, t->uncovered);
        /* The macroblock it left is filled in by its hit neighbours. */
        EXPECT_EQ(0, ZelH264EncoderMbAnalysisAt(records.data(), 12)->uncovered);
    }
    /* Moving references and intra macroblocks land nowhere; an isolated hit is filtered away. */
    std::vector<uint8_t> records(w * h * ZEL_H264ENC_PA_RECORD_BYTES, 0);
    for (uint32_t i = 0; i < w * h; ++i)
        ZelH264EncoderMbAnalysisAt(records.data(), i)->lastIntra = i != 12;
    ZelH264EncoderDetectUncoveredRegions_(records.data(), w, h, 0, w * h - 1);
    EXPECT_EQ(0u, ZelH264EncoderMbAnalysisAt(records.data(), 12)->hitCount);
    EXPECT_EQ(1, ZelH264EncoderMbAnalysisAt(records.data(), 12)->uncovered);
}

/* The filling and thinning of the hit map against its rule read plainly, over random maps from sparse
   to dense, narrow pictures and bands that start and end inside a row, so that every edge of the
   row-wise walk is met. The vectors stay within a sample: each macroblock hits itself unless intra. */
TEST(H264PreAnalysisTest, UncoveredRegionsFollowTheirNeighbourCounts)
{
    uint32_t seed = 1;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const auto at = [](std::vector<uint8_t>& r, uint32_t i)
    { return ZelH264EncoderMbAnalysisAt(r.data(), i); };
    for (const auto& [w, h] : {std::pair{1u, 5u}, {2u, 4u}, {3u, 3u}, {9u, 6u}})
        for (uint32_t percent : {10u, 50u, 80u, 95u})
            for (int round = 0; round < 20; ++round)
            {
                const uint32_t count = w * h, first = round % 2 ? next() % count : 0;
                const uint32_t last = round % 4 > 1 ? first + next() % (count - first) : count - 1;
                std::vector<uint8_t> records(count * ZEL_H264ENC_PA_RECORD_BYTES, 0);
                for (uint32_t i = 0; i < count; ++i)
                {
                    at(records, i)->lastIntra = next() % 100 >= percent;
                    at(records, i)->lastVector = ZelH264EncoderMv16{int16_t(int32_t(next() & 7) - 3), 0};
                }
                std::vector<uint8_t> expected = records;
                for (uint32_t i = first; i <= last; ++i)
                {
                    at(expected, i)->hitCount = at(expected, i)->lastIntra ? 0 : 1;
                    at(expected, i)->uncovered = at(expected, i)->lastIntra ? 1 : 0;
                }
                for (uint32_t i = first; i <= last; ++i)
                {
                    const uint32_t x = i % w, y = i / w;
                    const ZelBool above = y > 0, below = y + 1 < h, left = x > 0, right = x + 1 < w;
                    const uint32_t n = ZelH264EncoderPaNeighbourUnhitCount_(expected.data(), i, w, above,
                                                                            below, left, right);
                    const auto unhit = [&](ZelBool exists, uint32_t k)
                    { return !exists || at(expected, k)->hitCount == 0; };
                    ZelH264EncoderMbAnalysis* a = at(expected, i);
                    if (a->hitCount == 0 && n == 0)
                        a->hitCount = 1, a->uncovered = 0;
                    else if (a->hitCount != 0 && (n > 5 || (unhit(above, i - w) && unhit(below, i + w) &&
                                                            unhit(left, i - 1) && unhit(right, i + 1))))
                        a->hitCount = 0, a->uncovered = 1;
                }
                ZelH264EncoderDetectUncoveredRegions_(records.data(), w, h, first, last);
                for (uint32_t i = 0; i < count; ++i)
                {
                    EXPECT_EQ(at(expected, i)->hitCount, at(records, i)->hitCount)
                        << w << " " << round << " " << i;
                    EXPECT_EQ(at(expected, i)->uncovered, at(records, i)->uncovered)
                        << w << " " << round << " " << i;
                }
            }
}

/* ---- through the encoder on generated video ---- */

/* A still colour-bar pattern with a white box jumping right by 56 samples a frame, so that the box never
   covers what it covered the frame before. Frame k has it at x = (k + 1) * 56, wrapped. */
std::string MovingBox_(uint32_t width, uint32_t height, uint32_t boxY)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return "smptebars=s=" + size +
           ":r=30[bg];color=c=white:s=48x48:r=30[box];[bg][box]overlay=x='mod(n*56\\," +
           std::to_string(width - 64) + ")':y=" + std::to_string(boxY);
}

void UseFastSearch_(ZelH264EncoderConfigContentBody* c)
{
    for (uint32_t d = 0; d < ZelVectorSize(&c->dependencyLayerConfigs); ++d)
    {
        auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
        for (uint32_t t = 0; t < ZelVectorSize(&dl->temporalLayerConfigs); ++t)
        {
            auto* tl = ZelVideoEncoderTemporalLayerConfigEdit(&dl->temporalLayerConfigs.begin[t]);
            ZelVideoMeConfigEdit(&tl->MeConfig)->method = ZEL_ME_METHOD_FAST;
        }
    }
    ZelTemporalFilterEdit(&c->temporalFilter)->on = 1;
}

struct VideoFixture
{
    H264EncoderTestConfig cfg;
    H264TestEncoder e;
    ZelVideoFrame frame{};
    VideoFixture(uint32_t width, uint32_t height, uint32_t structure, int32_t threads)
        : cfg(
              [&](ZelH264EncoderConfigContentBody* c)
              {
                  c->width = int32_t(width);
                  c->height = int32_t(height);
                  c->maxThreads = threads;
                  UseFastSearch_(c);
              },
              structure)
    {
        EXPECT_TRUE(e.Construct(&cfg.handle));
        EXPECT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, NULL, 0, NULL,
                                                  ZelAllocatorGetDefault()));
    }
    ~VideoFixture() { ZelVideoFrameDestruct(&frame); }
    int32_t Encode()
    {
        int32_t requests[6] = {};
        const int32_t hints[6] = {};
        return ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, NULL, NULL, NULL, hints);
    }
};

using H264EncoderPreAnalysisTest = H264EncoderTest;

TEST_F(H264EncoderPreAnalysisTest, StillAreaBecomesBackgroundAndTheMovingBoxDoesNot)
{
    for (const auto& size : {std::pair<uint32_t, uint32_t>{352, 288}, {1280, 720}})
    {
        const uint32_t width = size.first, height = size.second, boxY = 96;
        VideoFixture f(width, height, 0, 4);
        ASSERT_EQ(1u, f.e->numSqLyrs);
        H264TestSource source(MovingBox_(width, height, boxY), width, height, 16);
        /* Degradation may drop the last frames, and which it drops follows the bits, which follow the
           slice balance, which follows measured time: the records are those of the last coded frame. */
        uint32_t n = 0, lastCoded = 0;
        for (; n < 16 && source.Next(&f.frame); ++n)
        {
            ASSERT_EQ(0, f.Encode()) << n;
            if (!ZelH264EncoderGetGdFrameSkipped(f.e.get()))
                lastCoded = n;
        }
        ASSERT_EQ(16u, n);
        ASSERT_GT(lastCoded, 10u);
        const ZelH264EncoderSqLyr* top = f.e->sqLyr[0];
        ASSERT_GT(top->tl0FrameCount, 5u);
        const auto bgFlags = [&](uint32_t x, uint32_t y) {
            return ZelH264EncoderMbAnalysisAt(top->mbAnalysis, (y / 16) * top->widthMbs + x / 16)->bgFlags &
                   7;
        };
        /* The bars far from the box are background. */
        EXPECT_EQ(7, bgFlags(16, 16)) << width;
        EXPECT_EQ(7, bgFlags(width - 32, height - 32)) << width;
        /* Nor is the box of the last coded frame; the overlay counts the first frame as 1. */
        const uint32_t boxX = ((lastCoded + 1) * 56) % (width - 64);
        EXPECT_NE(7, bgFlags(boxX + 24, boxY + 24)) << width << " " << lastCoded;
        EXPECT_GT(f.e->paBackgroundCount, 0u);
        EXPECT_LT(f.e->paBackgroundCount, top->mbCount);
    }
}

TEST_F(H264EncoderPreAnalysisTest, ACutConvertsANonTl0Frame)
{
    /* One layer of two temporal levels: frame 13 is at position 1 after seven TL0 frames. */
    VideoFixture f(352, 288, 1, 2);
    H264TestSource still(MovingBox_(352, 288, 96), 352, 288, 13);
    ZelLogCapture log(ZelH264EncoderStsLogCategory(), {ZEL_LOGLEVEL_INFO});
    for (uint32_t n = 0; n < 13; ++n)
    {
        ASSERT_TRUE(still.Next(&f.frame));
        ASSERT_EQ(0, f.Encode()) << n;
    }
    EXPECT_FALSE(H264TestContains(log.Messages(), "Convert TL1 to TL0 frame"));
    H264TestSource cut("testsrc2=s=352x288:r=30,noise=alls=60:allf=t", 352, 288, 1);
    ASSERT_TRUE(cut.Next(&f.frame));
    ASSERT_EQ(0, f.Encode());
    EXPECT_TRUE(H264TestContains(log.Messages(), "Convert TL1 to TL0 frame"));
    const ZelH264EncoderSqLyr* base = f.e->sqLyr[0];
    EXPECT_EQ(0, base->temporalId);
    EXPECT_EQ(2, base->nalRefIdc);
    EXPECT_GE(base->sceneChangeState, 2);
}

TEST_F(H264EncoderPreAnalysisTest, FirstHalfSizeInputIsTheWholePictureDownscale)
{
    for (int32_t threads : {1, 2, 3, 8})
    {
        VideoFixture f(352, 288, 3, threads);
        ASSERT_EQ(2u, f.e->numSqLyrs);
        H264TestSource source("testsrc2=s=352x288:r=30", 352, 288, 2);
        for (int n = 0; n < 2; ++n)
        {
            ASSERT_TRUE(source.Next(&f.frame));
            ASSERT_EQ(0, f.Encode());
        }
        const ZelPaddedImage* top = f.e->sqLyr[1]->inputPic;
        const ZelPaddedImage* base = f.e->sqLyr[0]->inputPic;
        ASSERT_NE(top, base);
        std::vector<uint8_t> y(176 * 144), u(88 * 72), v(88 * 72);
        ZelLpfResizeBlk4To1_(top->luma, top->lumaStride, y.data(), 176, 176, 144, ZEL_FALSE, ZEL_FALSE);
        ZelLpfResizeBlk4To1_(top->u, top->chromaStride, u.data(), 88, 88, 72, ZEL_FALSE, ZEL_FALSE);
        ZelLpfResizeBlk4To1_(top->v, top->chromaStride, v.data(), 88, 88, 72, ZEL_FALSE, ZEL_FALSE);
        for (uint32_t r = 0; r < 144; ++r)
            ASSERT_EQ(0, memcmp(y.data() + r * 176, base->luma + ptrdiff_t(r) * base->lumaStride, 176))
                << threads << " row " << r;
        for (uint32_t r = 0; r < 72; ++r)
        {
            ASSERT_EQ(0, memcmp(u.data() + r * 88, base->u + ptrdiff_t(r) * base->chromaStride, 88))
                << threads;
            ASSERT_EQ(0, memcmp(v.data() + r * 88, base->v + ptrdiff_t(r) * base->chromaStride, 88))
                << threads;
        }
    }
}

/* Everything the pre-analysis leaves behind for the layers, for comparing runs. The per-layer records
   and the SAD total are left out: the layer coder writes into the records, and the SADs are taken
   against reconstructed references; both follow slice boundaries that move with the threads' timing. */
std::vector<uint8_t> Snapshot_(ZelH264Encoder* e)
{
    std::vector<uint8_t> out(e->paMb,
                             e->paMb + e->sqLyr[e->numSqLyrs - 1]->mbCount * sizeof(ZelH264EncoderPaMb));
    for (uint32_t n = 0; n < e->numSqLyrs; ++n)
    {
        const ZelH264EncoderSqLyr* l = e->sqLyr[n];
        const ZelPaddedImage* p = l->inputPic;
        for (uint32_t r = 0; r < l->pixelHeight; ++r)
            out.insert(out.end(), p->luma + ptrdiff_t(r) * p->lumaStride,
                       p->luma + ptrdiff_t(r) * p->lumaStride + l->pixelWidth);
    }
    out.push_back(uint8_t(e->paBackgroundCount));
    return out;
}

/* Eight and four threads over two layers, and two threads over three 2:1 layers whose base rows split
   between the threads' macroblock bands (11x9 macroblocks): the background map carried down from the
   top layer must not meet another thread's rows, nor the threads' clearing of the macroblock records
   another's (ThreadSanitizer shows it when they do). */
TEST_F(H264EncoderPreAnalysisTest, ThreadsGiveTheSameRecordsTwice)
{
    struct Case_
    {
        uint32_t width, height, structure;
        int32_t threads;
        int frames;
    };
    const Case_ cases[] = {{640, 360, 5, 8, 30}, {640, 360, 5, 4, 30}, {704, 576, 6, 2, 12}};
    for (const Case_& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << ", " << k.threads << " threads");
        /* Per frame: one growing buffer of megabytes would be copied again at each regrowth. */
        std::vector<std::vector<std::vector<uint8_t>>> runs;
        for (int run = 0; run < 2; ++run)
        {
            VideoFixture f(k.width, k.height, k.structure, k.threads);
            ASSERT_EQ(uint32_t(k.threads), f.e->numThreads);
            H264TestSource source(MovingBox_(k.width, k.height, 96), k.width, k.height, k.frames);
            std::vector<std::vector<uint8_t>> all;
            for (int n = 0; n < k.frames; ++n)
            {
                ASSERT_TRUE(source.Next(&f.frame));
                ASSERT_EQ(0, f.Encode()) << n;
                all.push_back(Snapshot_(f.e.get()));
            }
            runs.push_back(std::move(all));
        }
        EXPECT_TRUE(runs[0] == runs[1]);
    }
}

/* A band whose task the pool cannot take (its work item finds no memory) is analysed by the threads
   that did start, with the same results: waiting at the first barrier for a thread that never comes
   would hang the frame. */
TEST_F(H264EncoderPreAnalysisTest, ABandThePoolCannotTakeIsAnalysedAllTheSame)
{
    constexpr uint32_t kWidth = 640, kHeight = 360;
    std::vector<std::vector<uint8_t>> runs;
    for (bool failing : {false, true})
    {
        SCOPED_TRACE(failing ? "hand-off fails" : "hand-off works");
        ZelTestAllocator allocator;
        H264EncoderTestConfig cfg(
            [](ZelH264EncoderConfigContentBody* c)
            {
                c->width = int32_t(kWidth);
                c->height = int32_t(kHeight);
                c->maxThreads = 4;
                UseFastSearch_(c);
            });
        ZelVideoFrame frame{};
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, kWidth, kHeight, NULL, 0,
                                                  NULL, ZelAllocatorGetDefault()));
        {
            H264TestEncoder e;
            ASSERT_TRUE(e.Construct(&cfg.handle, allocator.get()));
            ASSERT_EQ(4u, e->numThreads);
            H264TestSource source(MovingBox_(kWidth, kHeight, 96), kWidth, kHeight, 3);
            int32_t requests[6] = {};
            const int32_t hints[6] = {};
            for (int n = 0; n < 2; ++n)
            {
                ASSERT_TRUE(source.Next(&frame));
                ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, NULL, NULL, NULL,
                                                                hints));
            }
            ASSERT_TRUE(source.Next(&frame));
            ZelVideoFrame made{};
            const ZelVideoFrame* use = NULL;
            ASSERT_EQ(0, ZelH264EncoderPrepareInput_(e.get(), &frame, &made, &use));
            if (failing)
                allocator.FailNow();
            const int32_t result = ZelH264EncoderPreAnalyze_(e.get(), use);
            allocator.Heal();
            if (use == &made)
                ZelVideoFrameDestruct(&made);
            ASSERT_EQ(0, result);
            runs.push_back(Snapshot_(e.get()));
        }
        ZelVideoFrameDestruct(&frame);
    }
    ASSERT_EQ(2u, runs.size());
    EXPECT_TRUE(runs[0] == runs[1]);
}

} // namespace QUILO_UNITY_ID
} // namespace
