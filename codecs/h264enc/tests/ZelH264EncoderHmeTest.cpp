/* The hierarchical pre-search inside the encoder: on a picture that pans by a known vector, the
   pre-search finds the pan on the reduced pictures, the macroblocks code it, and the stream costs
   less than without the pre-search while a reference decoder still outputs the reconstruction. */
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

constexpr uint32_t kWidth_ = 352, kHeight_ = 288, kFrames_ = 10;
constexpr int32_t kPanX_ = 12, kPanY_ = 8; /* samples per frame; the picture's content moves up-left */

/* A scene larger than the picture: broad shapes the reduced pictures keep, and fine ripples that give
   a search at full size many false minima. */
struct Scene_
{
    uint32_t width, height;
    std::vector<uint8_t> luma;

    Scene_() : width(kWidth_ + kPanX_ * kFrames_ + 64), height(kHeight_ + kPanY_ * kFrames_ + 64)
    {
        luma.resize(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                const double broad = 70.0 * sin(x / 9.0 + 0.7 * sin(y / 13.0)) * cos(y / 11.0 - 0.5 * cos(x / 17.0));
                const double fine = 25.0 * sin(x * 1.9 + y * 0.4) * sin(y * 1.7 - x * 0.3);
                const double v = 128.0 + broad + fine;
                luma[size_t(y) * width + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    }

    /* Frame n: the window at (n * pan), chroma flat. */
    void Fill(ZelVideoFrame* frame, uint32_t n) const
    {
        const uint32_t ox = 8 + n * kPanX_, oy = 8 + n * kPanY_;
        uint8_t* y = ZelVideoFrameGetPlaneData(frame, 0);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(frame, 0);
        for (uint32_t r = 0; r < kHeight_; ++r)
            memcpy(y + size_t(r) * pitch, &luma[size_t(oy + r) * width + ox], kWidth_);
        for (uint32_t i = 1; i < 3; ++i)
        {
            uint8_t* c = ZelVideoFrameGetPlaneData(frame, i);
            const uint32_t cp = ZelVideoFrameGetPlanePitch(frame, i);
            for (uint32_t r = 0; r < kHeight_ / 2; ++r)
                memset(c + size_t(r) * cp, 128, kWidth_ / 2);
        }
    }
};

struct PanSink_
{
    std::vector<uint8_t> pending[ZEL_H264ENC_MAX_THREADS];

    static ZelDataBuffer* Get(uint32_t, uint32_t* size, void*)
    {
        ZelDataBuffer* b = new ZelDataBuffer;
        ZelDataBufferConstruct(b, 1 << 20, ZelAllocatorGetDefault());
        *size = 1 << 20;
        return b;
    }
    static void Put(uint32_t thread, ZelDataBuffer* b, void* user)
    {
        PanSink_* s = static_cast<PanSink_*>(user);
        s->pending[thread].insert(s->pending[thread].end(), b->data, b->data + b->size);
        ZelDataBufferDestruct(b);
        delete b;
    }
};

/* What one run of the pan gives. */
struct PanRun_
{
    std::vector<uint8_t> stream, rec;
    std::vector<size_t> frameBytes;
    uint32_t panMbs = 0, interiorMbs = 0; /* over the P frames' inner macroblocks */
    uint32_t gridFound = 0, gridSearched = 0;
    uint32_t vectorsFound = 0; /* macroblocks whose checked pre-analysis vector beat the zero vector */
    /* Over the P frames: macroblocks whose zero-vector SAD, and quarter-size samples whose value, is not
       what the source and the previous reconstruction give, whatever the bands. */
    uint32_t zeroSadsWrong = 0, quartersWrong = 0;
};

/* The pre-analysis's own results for frame n against the source it coded and the reconstruction of the
   frame before, taken from the start of rec's last picture. */
void CheckPreAnalysis_(const ZelH264EncoderSqLyr* base, const uint8_t* rec, PanRun_* run)
{
    const ZelPaddedImage* in = base->inputPic;
    for (uint32_t i = 0; i < base->mbCount; ++i)
    {
        const uint32_t x = 16 * (i % base->widthMbs), y = 16 * (i / base->widthMbs);
        uint32_t sad = 0;
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t c = 0; c < 16; ++c)
                sad += uint32_t(abs(int32_t(in->luma[ptrdiff_t(y + r) * in->lumaStride + x + c]) -
                                    int32_t(rec[size_t(y + r) * kWidth_ + x + c])));
        run->zeroSadsWrong += ZelH264EncoderMbAnalysisAt(base->mbAnalysis, i)->zeroSad != sad;
    }
    const ZelPaddedImage* q = base->quarterPic;
    static constexpr int32_t kTaps[4] = {1, 3, 3, 1};
    for (uint32_t y = 0; y < kHeight_ / 4; ++y)
        for (uint32_t x = 0; x < kWidth_ / 4; ++x)
        {
            int32_t sum = 32;
            for (uint32_t a = 0; a < 4; ++a)
                for (uint32_t b = 0; b < 4; ++b)
                    sum += kTaps[a] * kTaps[b] * in->luma[ptrdiff_t(4 * y + a) * in->lumaStride + 4 * x + b];
            run->quartersWrong += q->luma[ptrdiff_t(y) * q->lumaStride + x] != uint8_t(sum >> 6);
        }
}

void Encode_(bool preSearch, int32_t threads, PanRun_* run, uint32_t rcMethod = 0)
{
    H264EncoderTestConfig cfg(
        [&](ZelH264EncoderConfigContentBody* c)
        {
            c->width = int32_t(kWidth_);
            c->height = int32_t(kHeight_);
            c->maxThreads = threads;
            c->annexB = 1;
            c->temporalMode = ZEL_TEMPORAL_MODE_IPPP;
            ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
            auto* ql = TestQualityLayer(c, 0);
            ql->entropyCodingMode = ZEL_ENTROPY_CAVLC;
            ql->transformSelection = ZEL_TRANSFORM_4X4_ONLY;
            ASSERT_EQ(0, ZelH264EncoderConfigSetRcQpBounds(&ql->rateController, 30, 30, 30));
            if (rcMethod != 0)
                ZelVideoRateControllerEdit(&ql->rateController)->method = rcMethod;
        },
        0);
    ZelH264EncoderConfigSetProfiles(&cfg.handle);
    if (!preSearch)
        for (uint32_t t = 0; t < 4; ++t)
        {
            const ZelSharedPtr* h = ZelH264EncoderConfigGetHierarchicalMeConfig(&cfg.handle, 0, t);
            if (h != NULL)
            {
                ZelVideoHierarchicalMeConfigContentBody* b =
                    ZelVideoHierarchicalMeConfigEdit(const_cast<ZelSharedPtr*>(h));
                ASSERT_NE(nullptr, b);
                b->srX = b->srY = 0;
            }
        }
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    for (uint32_t n = 0; n < e->numSqLyrs; ++n)
        e->sqLyr[n]->idrPicId = 0;
    ASSERT_EQ(1u, e->numSqLyrs);
    const ZelH264EncoderSqLyr* base = e->sqLyr[0];
    ASSERT_TRUE(base->hmeBuilt);
    const ZelDataBuffer& sps = e->spsBuf[0];
    run->stream.insert(run->stream.end(), sps.data, sps.data + sps.size);
    for (uint32_t k = 0; k < e->numPpsOfLyr[0]; ++k)
        run->stream.insert(run->stream.end(), e->ppsBuf[0][k].data, e->ppsBuf[0][k].data + e->ppsBuf[0][k].size);

    Scene_ scene;
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, kWidth_, kHeight_, NULL, 0, NULL,
                                              ZelAllocatorGetDefault()));
    PanSink_ sink;
    for (uint32_t n = 0; n < kFrames_; ++n)
    {
        scene.Fill(&frame, n);
        int32_t requests[6] = {};
        const int32_t hints[6] = {};
        ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, PanSink_::Get, PanSink_::Put,
                                                        &sink, hints));
        const size_t before = run->stream.size();
        for (auto& p : sink.pending)
        {
            run->stream.insert(run->stream.end(), p.begin(), p.end());
            p.clear();
        }
        run->frameBytes.push_back(run->stream.size() - before);
        if (n > 0)
            CheckPreAnalysis_(base, &run->rec[(n - 1) * size_t(kWidth_) * kHeight_ * 3 / 2], run);
        const ZelPaddedImage* p = base->curPic;
        for (uint32_t i = 0; i < 3; ++i)
        {
            const uint8_t* plane = i == 0 ? p->luma : i == 1 ? p->u : p->v;
            const int32_t stride = i == 0 ? p->lumaStride : p->chromaStride;
            const uint32_t w = i == 0 ? kWidth_ : kWidth_ / 2, h = i == 0 ? kHeight_ : kHeight_ / 2;
            for (uint32_t r = 0; r < h; ++r)
                run->rec.insert(run->rec.end(), plane + ptrdiff_t(r) * stride, plane + ptrdiff_t(r) * stride + w);
        }
        if (n == 0)
            continue;
        /* The content at a block came from pan samples further right and down in the reference. */
        for (uint32_t i = 0; i < base->mbCount; ++i)
            run->vectorsFound += ZelH264EncoderMbAnalysisAt(base->mbAnalysis, i)->vectorFound;
        for (uint32_t r = 1; r + 1 < base->heightMbs; ++r)
            for (uint32_t c = 1; c + 2 < base->widthMbs; ++c)
            {
                const ZelH264MbData& mb = base->mbCoding[r * base->widthMbs + c];
                ++run->interiorMbs;
                run->panMbs += mb.typeCode > ZEL_H264_MB_MAX_INTRA && mb.mv[0].x == 4 * kPanX_ &&
                               mb.mv[0].y == 4 * kPanY_;
            }
        const ZelHme& hme = base->hme;
        for (uint32_t j = 0; j < hme.count; ++j)
        {
            const uint32_t x = j % hme.widthMbs, y = j / hme.widthMbs;
            if (!hme.gridMap[j] || y + 2 >= hme.heightMbs || x + 2 >= hme.widthMbs)
                continue;
            ++run->gridSearched;
            run->gridFound += hme.vectors[j] == (uint32_t(kPanX_ / 4) | uint32_t(kPanY_ / 4) << 16);
        }
    }
    ZelVideoFrameDestruct(&frame);
}


TEST_F(H264EncoderTest, PreSearchFollowsAPanAndSavesBits)
{
    PanRun_ with, without;
    Encode_(true, 1, &with);
    Encode_(false, 1, &without);
    ASSERT_FALSE(HasFatalFailure());

    /* Every reduced grid block that can see the pan finds it exactly. */
    EXPECT_GT(with.gridSearched, 0u);
    EXPECT_EQ(with.gridSearched, with.gridFound);
    EXPECT_EQ(0u, without.gridFound);
    EXPECT_GT(with.panMbs * 10, with.interiorMbs * 9) << with.panMbs << " of " << with.interiorMbs;
    EXPECT_GT(with.panMbs, without.panMbs);
    EXPECT_EQ(0u, with.zeroSadsWrong);
    EXPECT_EQ(0u, with.quartersWrong);
    size_t bitsWith = 0, bitsWithout = 0;
    for (uint32_t n = 1; n < kFrames_; ++n)
    {
        bitsWith += with.frameBytes[n];
        bitsWithout += without.frameBytes[n];
    }
    EXPECT_LT(bitsWith * 10, bitsWithout * 9) << bitsWith << " against " << bitsWithout;
    /* The intra frame does not depend on the pre-search. */
    EXPECT_EQ(with.frameBytes[0], without.frameBytes[0]);

    /* Bands of several threads find the same pan. */
    PanRun_ four;
    Encode_(true, 4, &four);
    EXPECT_EQ(four.gridSearched, four.gridFound);
    EXPECT_EQ(0u, four.zeroSadsWrong);
    EXPECT_EQ(0u, four.quartersWrong);

    /* Under a frame-based rate control the pre-analysis checks the vectors and the search starts from
       them; the pan is found as well, at a comparable rate. */
    PanRun_ frameBased;
    Encode_(true, 2, &frameBased, ZEL_RC_METHOD_FRAME_BASED1);
    EXPECT_GT(frameBased.vectorsFound * 10, frameBased.interiorMbs * 9);
    EXPECT_GT(frameBased.panMbs * 10, frameBased.interiorMbs * 9)
        << frameBased.panMbs << " of " << frameBased.interiorMbs;
    EXPECT_EQ(0u, frameBased.zeroSadsWrong);
    EXPECT_EQ(0u, frameBased.quartersWrong);

    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    char dir[] = "/tmp/quilo-hme-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    for (const PanRun_* run : {&with, &four, &frameBased})
    {
        const std::string h264 = std::string(dir) + "/s.h264";
        std::ofstream(h264, std::ios::binary)
            .write(reinterpret_cast<const char*>(run->stream.data()), std::streamsize(run->stream.size()));
        std::string decoded;
        ASSERT_EQ(0, H264TestRun("ffmpeg -nostdin -hide_banner -v error -f h264 -i " + h264 + " -f framemd5 - 2>/dev/null",
                          &decoded));
        const std::vector<std::string> a = H264TestFrameDigests(decoded),
                                       b = H264TestRawFrameDigests(run->rec, kWidth_, kHeight_);
        EXPECT_EQ(size_t(kFrames_), a.size());
        EXPECT_EQ(b, a);
    }
    std::string ignored;
    H264TestRun(std::string("rm -rf ") + dir, &ignored);
}

} // namespace QUILO_UNITY_ID
} // namespace
