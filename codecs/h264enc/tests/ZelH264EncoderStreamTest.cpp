/* Whole AVC streams from the encoder: a reference decoder decodes them without complaint and outputs
   exactly the encoder's reconstruction. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Variant_
{
    uint32_t width, height;
    bool cabac, transform8x8;
    int32_t threads;
    uint32_t bufferBytes;
    uint32_t temporalMode = ZEL_TEMPORAL_MODE_IPPP;
    uint32_t idrAt = 0; /* a frame coded on an intra request, 0 for none */
    uint32_t deblocking = 1;
    uint32_t kbps = 0;                        /* 0 keeps the configured rate */
    uint32_t kbpsAfter = 0, rateChangeAt = 0; /* a new rate from that frame on */
    bool gd = true;
    uint32_t qpMax = 0; /* 0 keeps the configured bound */
    uint32_t qp = 0;    /* above 0: every picture at this QP */
    bool split4x4 = false; /* the base layer's search splits quadrants below 8x8 */
    uint32_t tl0Refs = 1;  /* numberOfTl0RefFrames */
    std::string graph = {}; /* an ffmpeg lavfi graph instead of the moving test pattern */
    bool rdo = false;       /* the 8x8 transform chosen by rate-distortion cost */
    bool qpDeblocking = true; /* the quality layer's deblockingOffset */
    bool forceSkip = false;   /* every layer's force-skip flag */
};

/* What the callbacks collect: every unit in order of delivery, per thread. */
struct Sink_
{
    std::mutex lock;
    std::vector<ZelDataBuffer> buffers;
    std::vector<std::vector<uint8_t>> units[ZEL_H264ENC_MAX_THREADS];
    uint32_t bufferBytes = 0;
    bool failGet = false;
    uint32_t oversize = 0;
    std::vector<bool> starts; /* per unit appended: it starts its slice */
    ZelH264Encoder* encoder = nullptr;
    std::vector<uint8_t> done[ZEL_H264ENC_MAX_THREADS]; /* per unit: the encoder said its band was done */
    uint32_t bandsEnded = 0, doneTooEarly = 0;

    static ZelDataBuffer* Get(uint32_t thread, uint32_t* size, void* user)
    {
        Sink_* s = static_cast<Sink_*>(user);
        if (s->failGet && thread == 0)
            return NULL;
        std::lock_guard<std::mutex> hold(s->lock);
        ZelDataBuffer* b = new ZelDataBuffer;
        ZelDataBufferConstruct(b, s->bufferBytes, ZelAllocatorGetDefault());
        *size = s->bufferBytes;
        return b;
    }
    static void Put(uint32_t thread, ZelDataBuffer* b, void* user)
    {
        Sink_* s = static_cast<Sink_*>(user);
        {
            std::lock_guard<std::mutex> hold(s->lock);
            if (b->size > s->bufferBytes)
                ++s->oversize;
            if (b->size != 0)
            {
                s->units[thread].emplace_back(b->data, b->data + b->size);
                if (s->encoder != nullptr)
                    s->done[thread].push_back(ZelH264EncoderGetThreadLayerDone(s->encoder, thread));
            }
        }
        ZelDataBufferDestruct(b);
        delete b;
    }
    /* Slices of one layer in macroblock order: thread k codes slice k. False when the frame gave no
       unit (skipped). */
    bool AppendTo(std::vector<uint8_t>* out)
    {
        const size_t before = out->size();
        for (auto& d : done)
        {
            for (size_t k = 0; k < d.size(); ++k)
                k + 1 == d.size() ? bandsEnded += d[k] : doneTooEarly += d[k];
            d.clear();
        }
        for (auto& u : units)
        {
            for (size_t k = 0; k < u.size(); ++k)
            {
                out->insert(out->end(), u[k].begin(), u[k].end());
                starts.push_back(k == 0);
            }
            u.clear();
        }
        return out->size() != before;
    }
};


class H264EncoderStream : public H264EncoderTest
{
  protected:
    std::string dir_;
    uint32_t index_ = 0;
    void SetUp() override
    {
        H264EncoderTest::SetUp();
        char dir[] = "/tmp/quilo-stream-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (getenv("QUILO_KEEP_STREAMS") == NULL)
            std::filesystem::remove_all(dir_, ignored);
        H264EncoderTest::TearDown();
    }

    /* Codes frames of a test pattern; the stream and the reconstruction (I420) come back. */
    uint32_t coded_ = 0;
    uint32_t unitIdsWrong_ = 0; /* frames whose macroblock slice ids do not follow the units delivered */
    uint32_t splitMbs_ = 0; /* coded macroblocks with a quadrant split below 8x8 */
    uint32_t olderRefMbs_ = 0; /* coded inter macroblocks predicting from a picture other than the first */
    uint32_t ref0Mbs_ = 0;     /* coded P_8x8ref0 macroblocks */
    uint32_t interLumaMbs_ = 0, inter8x8Mbs_ = 0; /* inter macroblocks with luma levels; of them with 8x8 */
    uint32_t backgroundMbs_ = 0, backgroundCoded_ = 0; /* above temporal id 0; of them intra or with levels */
    uint32_t backgroundNotSkipped_ = 0;                /* of them not P_Skip */
    uint32_t origins_ = 0, originsWrong_ = 0; /* macroblocks at positions 1 and 2 and their kept origins */
    std::vector<size_t> frameBytes_; /* per input frame, 0 when it gave nothing */
    int32_t failedQpSum_ = -1; /* the base layer's macroblock QP sum after a frame that failed */

    void Encode(const Variant_& v, uint32_t frames, std::vector<uint8_t>* stream, std::vector<uint8_t>* rec,
                Sink_* sink, int32_t* lastResult = nullptr)
    {
        coded_ = 0;
        frameBytes_.clear();
        H264EncoderTestConfig cfg(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                c->width = int32_t(v.width);
                c->height = int32_t(v.height);
                c->maxThreads = v.threads;
                c->annexB = 1;
                c->temporalMode = v.temporalMode;
                c->deblocking = v.deblocking;
                c->numberOfTl0RefFrames = v.tl0Refs;
                if (v.qpMax != 0)
                    ASSERT_EQ(0, ZelH264EncoderConfigSetRcQpBounds(&TestQualityLayer(c, 0)->rateController,
                                                                   40, 15, v.qpMax));
                if (v.qp != 0)
                    ASSERT_EQ(0, ZelH264EncoderConfigSetRcQpBounds(&TestQualityLayer(c, 0)->rateController,
                                                                   v.qp, v.qp, v.qp));
                if (!v.gd)
                    ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
                auto* ql = TestQualityLayer(c, 0);
                ql->deblockingOffset = v.qpDeblocking;
                ql->entropyCodingMode = v.cabac ? ZEL_ENTROPY_CABAC : ZEL_ENTROPY_CAVLC;
                ql->transformSelection = v.rdo             ? ZEL_TRANSFORM_RDO_BASED
                                         : v.transform8x8 ? ZEL_TRANSFORM_ADAPTIVE
                                                          : ZEL_TRANSFORM_4X4_ONLY;
            },
            0);
        ZelH264EncoderConfigSetProfiles(&cfg.handle);
        for (uint32_t t = 0; t < 4 && v.split4x4; ++t)
        {
            const ZelSharedPtr* me = ZelH264EncoderConfigGetMeConfig(&cfg.handle, 0, t);
            ASSERT_NE(nullptr, me);
            ZelVideoMeConfigEdit(const_cast<ZelSharedPtr*>(me))->try4x4Me = 1;
        }
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&cfg.handle));
        unitIdsWrong_ = 0;
        splitMbs_ = olderRefMbs_ = ref0Mbs_ = origins_ = originsWrong_ = interLumaMbs_ = inter8x8Mbs_ = 0;
        backgroundMbs_ = backgroundCoded_ = backgroundNotSkipped_ = 0;
        /* The first idr_pic_id is drawn at random; runs compare with one of their own. */
        for (uint32_t n = 0; n < e->numSqLyrs; ++n)
        {
            e->sqLyr[n]->idrPicId = 0;
            e->sqLyr[n]->forceSkip = v.forceSkip;
        }
        if (v.kbps != 0)
        {
            ASSERT_EQ(ZEL_H264ENC_OK, ZelH264EncoderSetFrameRate(e.get(), 30));
            ASSERT_EQ(ZEL_H264ENC_OK, ZelH264EncoderSetTargetBitrate(e.get(), v.kbps));
        }
        const ZelDataBuffer& sps = e->spsBuf[0];
        stream->insert(stream->end(), sps.data, sps.data + sps.size);
        for (uint32_t k = 0; k < e->numPpsOfLyr[0]; ++k)
        {
            const ZelDataBuffer& pps = e->ppsBuf[0][k];
            stream->insert(stream->end(), pps.data, pps.data + pps.size);
        }
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, v.width, v.height, NULL, 0,
                                                  NULL, ZelAllocatorGetDefault()));
        std::unique_ptr<H264TestSource> made(v.graph.empty() ? new H264TestSource(v.width, v.height, frames)
                                                             : new H264TestSource(v.graph, v.width, v.height, frames));
        H264TestSource& source = *made;
        ASSERT_NE(nullptr, source.clip);
        sink->bufferBytes = v.bufferBytes;
        sink->encoder = e.get();
        for (uint32_t n = 0; n < frames; ++n)
        {
            ASSERT_TRUE(source.Next(&frame));
            int32_t requests[6] = {};
            if (v.idrAt != 0 && n == v.idrAt)
                requests[0] = 3;
            if (v.rateChangeAt != 0 && n == v.rateChangeAt)
                ASSERT_EQ(ZEL_H264ENC_OK, ZelH264EncoderSetTargetBitrate(e.get(), v.kbpsAfter));
            const int32_t hints[6] = {};
            const int32_t result = ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, Sink_::Get,
                                                                      Sink_::Put, sink, hints);
            if (lastResult != nullptr)
            {
                *lastResult = result;
                if (result != 0)
                    failedQpSum_ = e->sqLyr[0]->rc->mbQpSum;
                break;
            }
            ASSERT_EQ(0, result) << n;
            const size_t before = stream->size();
            size_t units = 0;
            for (const auto& u : sink->units)
                units += u.size();
            const bool delivered = sink->AppendTo(stream);
            {
                /* each unit's macroblocks carry an id of their own, one more for every unit */
                const ZelH264EncoderSqLyr* base = e->sqLyr[0];
                uint32_t runs = 1;
                for (uint32_t i = 1; i < base->mbCount; ++i)
                    runs += base->mbCoding[i].sliceNum != base->mbCoding[i - 1].sliceNum;
                if (delivered && (runs != units || base->sliceIdCounter != units))
                    ++unitIdsWrong_;
            }
            frameBytes_.push_back(stream->size() - before);
            if (!delivered)
                continue;
            ++coded_;
            for (uint32_t i = 0; i < e->sqLyr[0]->mbCount; ++i)
            {
                const ZelH264MbData& mb = e->sqLyr[0]->mbCoding[i];
                const bool inter = mb.typeCode > ZEL_H264_MB_MAX_INTRA && mb.typeCode != ZEL_H264_MB_P_SKIP;
                splitMbs_ +=
                    inter && (mb.mb_type == ZEL_H264_P_8X8 || mb.mb_type == ZEL_H264_P_8X8REF0) &&
                    (mb.sub_mb_type[0] | mb.sub_mb_type[1] | mb.sub_mb_type[2] | mb.sub_mb_type[3]) != 0;
                olderRefMbs_ += inter && (mb.ref_idx_l0[0] | mb.ref_idx_l0[1] | mb.ref_idx_l0[2] | mb.ref_idx_l0[3]) != 0;
                ref0Mbs_ += inter && mb.mb_type == ZEL_H264_P_8X8REF0;
                interLumaMbs_ += inter && (mb.coded_block_pattern & 15) != 0;
                inter8x8Mbs_ += inter && mb.transform_size_8x8_flag;
                if (e->sqLyr[0]->temporalId != 0 &&
                    (ZelH264EncoderMbAnalysisAt(e->sqLyr[0]->mbAnalysis, i)->bgFlags & 7) == 7)
                {
                    ++backgroundMbs_;
                    backgroundCoded_ += mb.typeCode <= ZEL_H264_MB_MAX_INTRA || mb.coded_block_pattern != 0;
                    backgroundNotSkipped_ += mb.typeCode != ZEL_H264_MB_P_SKIP;
                }
                /* The uncovered-region detection reads where each macroblock of these pictures came from. */
                const ZelH264EncoderSqLyr* l = e->sqLyr[0];
                if (l->frameType != 3 && (l->temporalPosition == 1 || l->temporalPosition == 2))
                {
                    const ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(l->mbAnalysis, i);
                    ++origins_;
                    if (mb.typeCode > ZEL_H264_MB_MAX_INTRA)
                        originsWrong_ += a->lastIntra != 0 || a->lastVector.x != mb.mv[0].x ||
                                         a->lastVector.y != mb.mv[0].y || a->lastRefIdx != mb.ref_idx_l0[0];
                    else
                        originsWrong_ += a->lastIntra != 1;
                }
            }
            const ZelPaddedImage* p = e->sqLyr[0]->curPic;
            for (uint32_t i = 0; i < 3; ++i)
            {
                const uint8_t* plane = i == 0 ? p->luma : i == 1 ? p->u : p->v;
                const int32_t stride = i == 0 ? p->lumaStride : p->chromaStride;
                const uint32_t w = i == 0 ? v.width : v.width / 2, h = i == 0 ? v.height : v.height / 2;
                for (uint32_t r = 0; r < h; ++r)
                    rec->insert(rec->end(), plane + ptrdiff_t(r) * stride, plane + ptrdiff_t(r) * stride + w);
            }
        }
        ZelVideoFrameDestruct(&frame);
    }

    void Check(const Variant_& v, const std::vector<uint8_t>& stream, const std::vector<uint8_t>& rec,
               uint32_t frames)
    {
        const std::string h264 = dir_ + "/s" + std::to_string(index_) + ".h264";
        ++index_;
        std::ofstream(h264, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        /* One ffmpeg run decodes the stream and, beside, traces every header of it; an error of either
           lands in the same log. */
        std::string decoded;
        ASSERT_EQ(0, H264TestRun("ffmpeg -nostdin -hide_banner -v error -i " + h264 +
                                     " -map 0:v -f framemd5 - -map 0:v -c copy -bsf:v trace_headers -f null - 2>" +
                                     dir_ + "/e",
                                 &decoded));
        std::ifstream log(dir_ + "/e");
        const std::string errors((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_EQ("", errors);
        const std::vector<std::string> a = H264TestFrameDigests(decoded),
                                       b = H264TestRawFrameDigests(rec, v.width, v.height);
        EXPECT_EQ(frames, a.size());
        EXPECT_EQ(b, a);
    }
};

TEST_F(H264EncoderStream, ReferenceDecoderOutputsTheReconstruction)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const Variant_ variants[] = {
        {176, 144, false, false, 1, 65536},
        {176, 144, true, false, 1, 65536},
        {352, 288, false, true, 2, 65536},
        {352, 288, true, true, 4, 65536},
        {200, 120, false, false, 2, 65536},
        {200, 120, true, true, 1, 65536},
        {176, 144, false, false, 2, 1200},
        {176, 144, true, true, 1, 1200},
        {176, 144, false, true, 1, 65536, ZEL_TEMPORAL_MODE_2, 0},
        {200, 120, true, false, 2, 65536, ZEL_TEMPORAL_MODE_3, 0},
        {352, 288, true, true, 4, 65536, ZEL_TEMPORAL_MODE_4, 0},
        {176, 144, true, false, 1, 65536, ZEL_TEMPORAL_MODE_4, 17},
        {176, 144, false, true, 2, 65536, ZEL_TEMPORAL_MODE_IPPP, 9},
    };
    for (const Variant_& v : variants)
    {
        if (H264TestSkipsOneThreadRun(v.threads))
            continue;
        SCOPED_TRACE(testing::Message()
                     << v.width << "x" << v.height << (v.cabac ? " CABAC" : " CAVLC")
                     << (v.transform8x8 ? " 8x8" : " 4x4") << " threads " << v.threads << " buffer "
                     << v.bufferBytes << " temporal mode " << v.temporalMode << " intra at " << v.idrAt);
        std::vector<uint8_t> stream, rec;
        Sink_ sink;
        Encode(v, 30, &stream, &rec, &sink);
        EXPECT_EQ(0u, sink.oversize);
        Check(v, stream, rec, coded_);
    }

    /* The rate-distortion choice of the transform keeps each where it is cheaper: both occur. */
    for (const bool cabac : {false, true})
    {
        if (H264TestSkipsOneThreadRun(1))
            break;
        SCOPED_TRACE(cabac ? "RD-chosen transform, CABAC" : "RD-chosen transform, CAVLC");
        Variant_ v = {352, 288, cabac, true, 1, 65536};
        v.rdo = true;
        std::vector<uint8_t> stream, rec;
        Sink_ sink;
        Encode(v, 30, &stream, &rec, &sink);
        EXPECT_LT(0u, inter8x8Mbs_);
        EXPECT_LT(inter8x8Mbs_, interLumaMbs_);
        Check(v, stream, rec, coded_);
    }
}

/* In every form of the 8x8 transform kernels, and at QPs across the whole range, ffmpeg decodes the
   reconstruction of a picture of sharp 8x8 patterns, which the inter macroblocks code with the 8x8
   transform. */
TEST_F(H264EncoderStream, EveryKernelFormGivesWhatFfmpegDecodesAtEveryQp)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    if (H264TestSkipsOneThreadRun(1))
        GTEST_SKIP();
    struct Restore_
    {
        ZelH264DequantKernel* const dequant = ZelDequant8x8_;
        ZelH264InvTransKernel* const transform = ZelInvTrans8x8_;
        ~Restore_()
        {
            ZelDequant8x8_ = dequant;
            ZelInvTrans8x8_ = transform;
        }
    } restore;
    for (const auto& [name, form] : ZelH264AllForms(ZelDequant8x8_Forms))
    {
        SCOPED_TRACE(name);
        ZelDequant8x8_ = form;
        for (const auto& [other, function] : ZelH264AllForms(ZelInvTrans8x8_Forms))
            if (other == name)
                ZelInvTrans8x8_ = function;
        uint32_t inter8x8 = 0;
        for (uint32_t qp = 3; qp <= 51; qp += 6)
        {
            SCOPED_TRACE(testing::Message() << "QP " << qp);
            Variant_ v{64, 64, qp % 12 == 3, true, 1, 1 << 20};
            v.gd = false;
            v.qp = qp;
            v.graph = "nullsrc=s=64x64:rate=30,geq=lum='255*eq(lt(mod(X+2\\,8)\\,4)\\,lt(mod(Y+2\\,8)\\,4))':"
                      "cb=128:cr=128";
            std::vector<uint8_t> stream, rec;
            Sink_ sink;
            Encode(v, 3, &stream, &rec, &sink);
            ASSERT_FALSE(HasFatalFailure());
            inter8x8 += inter8x8Mbs_;
            Check(v, stream, rec, coded_);
        }
        EXPECT_LT(0u, inter8x8);
    }
}

/* A textured square that jumps between two places every four frames over a still picture: each TL0
   picture (every fourth in temporal mode "4") finds the square, and the background it uncovers, in the
   TL0 picture two back, not in the last one. */
TEST_F(H264EncoderStream, OlderReferencesPredictWhatTheLastOneHides)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string graph =
        "testsrc2=size=176x144:rate=30,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/30/TB[bg];"
        "mandelbrot=size=48x48:rate=30,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/30/TB[fg];"
        "[bg][fg]overlay=x='if(mod(floor(n/4),2),16,112)':y=48";
    struct Case_
    {
        bool cabac, transform8x8, split;
        int32_t threads;
        uint32_t bufferBytes;
    };
    const Case_ cases[] = {
        {false, false, false, 1, 65536},
        {true, true, false, 2, 65536},
        {false, true, true, 1, 1200},
        {true, false, true, 2, 1200},
    };
    constexpr uint32_t kFrames = 40;
    for (const Case_& k : cases)
    {
        if (H264TestSkipsOneThreadRun(k.threads))
            continue;
        SCOPED_TRACE(testing::Message() << (k.cabac ? "CABAC" : "CAVLC") << (k.transform8x8 ? " 8x8" : " 4x4")
                                        << (k.split ? " sub-8x8" : "") << " threads " << k.threads << " buffer "
                                        << k.bufferBytes);
        size_t tl0Bytes[2] = {};
        for (uint32_t refs = 1; refs <= 3; refs += 2)
        {
            Variant_ v = {176, 144, k.cabac, k.transform8x8, k.threads, k.bufferBytes, ZEL_TEMPORAL_MODE_4};
            v.gd = false;
            v.split4x4 = k.split;
            v.tl0Refs = refs;
            v.graph = graph;
            std::vector<uint8_t> stream, rec;
            Sink_ sink;
            Encode(v, kFrames, &stream, &rec, &sink);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(kFrames, frameBytes_.size());
            for (uint32_t n = 4; n < kFrames; n += 4)
                tl0Bytes[refs / 2] += frameBytes_[n];
            EXPECT_LT(0u, origins_);
            EXPECT_EQ(0u, originsWrong_);
            /* The still background above temporal id 0 is predicted and nothing more. */
            EXPECT_LT(0u, backgroundMbs_);
            EXPECT_EQ(0u, backgroundCoded_);
            if (refs == 1)
                EXPECT_EQ(0u, olderRefMbs_);
            else
                EXPECT_LT(8u * (kFrames / 4 - 2), olderRefMbs_);
            EXPECT_EQ(0u, sink.oversize);
            Check(v, stream, rec, coded_);
        }
        /* Each TL0 picture but the second is a near copy of an older one: at least a quarter less. */
        EXPECT_LT(4 * tl0Bytes[1], 3 * tl0Bytes[0]) << tl0Bytes[1] << " bytes against " << tl0Bytes[0];
    }
}

/* With the force-skip flag the still background above temporal id 0 is all P_Skip, rebuilt from the
   skip motion as the decoder rebuilds it, whatever vector the search found for it. Still macroblocks
   take a zero skip vector from a still left neighbour, so the still area sits below a moving band and
   right of a moving column: its corner macroblock predicts a moving skip vector, and its search finds
   the zero vector. */
TEST_F(H264EncoderStream, ForcedSkipLeavesTheBackgroundPSkipAndDecodes)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string graph =
        "testsrc2=size=176x144:rate=30,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/30/TB[bg];"
        "testsrc=size=352x48:rate=30,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/30/TB,"
        "crop=176:48:'4*n':0[top];"
        "testsrc=size=48x288:rate=30,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/30/TB,"
        "crop=48:144:0:'4*n'[left];[bg][top]overlay=x=0:y=0[a];[a][left]overlay=x=0:y=0";
    for (const bool cabac : {false, true})
    {
        const int32_t threads = cabac ? 2 : 1;
        if (H264TestSkipsOneThreadRun(threads))
            continue;
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        uint32_t notSkipped[2] = {};
        for (const bool forceSkip : {false, true})
        {
            Variant_ v = {176, 144, cabac, true, threads, 65536, ZEL_TEMPORAL_MODE_4};
            v.gd = false;
            v.tl0Refs = 3;
            v.graph = graph;
            v.forceSkip = forceSkip;
            std::vector<uint8_t> stream, rec;
            Sink_ sink;
            Encode(v, 24, &stream, &rec, &sink);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_LT(0u, backgroundMbs_);
            notSkipped[forceSkip] = backgroundNotSkipped_;
            Check(v, stream, rec, coded_);
        }
        /* Without the flag some background keeps the vector the search found. */
        EXPECT_LT(0u, notSkipped[0]);
        EXPECT_EQ(0u, notSkipped[1]);
    }
}

TEST_F(H264EncoderStream, OneThreadGivesTheSameBytesEveryRun)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const Variant_ v{176, 144, true, true, 1, 65536};
    std::vector<uint8_t> a, b, ra, rb;
    Sink_ s1, s2;
    Encode(v, 10, &a, &ra, &s1);
    Encode(v, 10, &b, &rb, &s2);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(ra == rb);
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    EXPECT_EQ(a.size(), at) << a.size() << " " << b.size();
}

/* Quadrants split into 8x4, 4x8 and 4x4 blocks decode as the encoder reconstructed them, with either
   entropy coder and with the 8x8 transform allowed elsewhere. */
TEST_F(H264EncoderStream, SubMacroblockPartitionsDecode)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    Variant_ variants[] = {{176, 144, false, false, 1, 65536}, {352, 288, true, true, 2, 65536},
                           {200, 120, true, false, 1, 1200}};
    for (Variant_& v : variants)
    {
        SCOPED_TRACE(testing::Message() << v.width << "x" << v.height << (v.cabac ? " CABAC" : " CAVLC"));
        v.split4x4 = true;
        v.qpMax = 28; /* fine quantisation makes small partitions pay */
        std::vector<uint8_t> stream, rec;
        Sink_ sink;
        Encode(v, 12, &stream, &rec, &sink);
        EXPECT_GT(splitMbs_, 0u);
        Check(v, stream, rec, coded_);
    }
}

/* The NAL units of an Annex B stream, start codes removed. */
std::vector<std::vector<uint8_t>> Units_(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> units;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
            starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        /* a four-byte start code leaves its first zero behind */
        if (k + 1 < starts.size() && end > starts[k] && stream[end - 1] == 0)
            --end;
        units.emplace_back(stream.begin() + ptrdiff_t(starts[k]), stream.begin() + ptrdiff_t(end));
    }
    return units;
}

/* A CABAC slice ends with one cabac_zero_word, carried as 00 00 03; no unit ends in a zero byte. */
TEST_F(H264EncoderStream, CabacSlicesEndWithAZeroWord)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    for (const Variant_& v : {Variant_{176, 144, true, false, 2, 65536}, Variant_{176, 144, true, true, 1, 1200},
                              Variant_{176, 144, false, false, 1, 1200}})
    {
        std::vector<uint8_t> stream, rec;
        Sink_ sink;
        Encode(v, 4, &stream, &rec, &sink);
        uint32_t slices = 0;
        for (const std::vector<uint8_t>& u : Units_(stream))
        {
            ASSERT_GE(u.size(), 2u);
            EXPECT_NE(0, u.back());
            const uint32_t type = u[0] & 31;
            if (type != 1 && type != 5)
                continue;
            ++slices;
            const bool zeroWord = u.size() >= 4 && u[u.size() - 3] == 0 && u[u.size() - 2] == 0 && u.back() == 3;
            EXPECT_EQ(v.cabac, zeroWord) << "unit of " << u.size() << " bytes";
        }
        EXPECT_GT(slices, 4u);
        Check(v, stream, rec, coded_);
    }
}

TEST_F(H264EncoderStream, MissingBufferFailsTheLayer)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const Variant_ v{176, 144, false, false, 2, 65536};
    std::vector<uint8_t> stream, rec;
    Sink_ sink;
    sink.failGet = true;
    int32_t result = 0;
    Encode(v, 1, &stream, &rec, &sink, &result);
    EXPECT_EQ(5, result);
    /* The other slice still finished and delivered its unit, but the failed layer leaves the rate
       control as it was. */
    EXPECT_EQ(1u, sink.units[1].size());
    EXPECT_EQ(0, failedQpSum_);
}

/* Small buffers cut each slice into several units: each fits its buffer, only a slice's first unit
   keeps idc 2 and the later ones filter across their upper edge; the first frame says it is intra. */
TEST_F(H264EncoderStream, UnitsOfASliceFitTheirBuffers)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    /* The rate of this size makes frames of a few hundred bytes: 300-byte buffers split them. */
    Variant_ v{176, 144, false, false, 2, 300};
    v.deblocking = 2;
    std::vector<uint8_t> stream, rec;
    Sink_ sink;
    ZelLogCapture log(ZelH264EncoderStsLogCategory(), {ZEL_LOGLEVEL_INFO});
    Encode(v, 3, &stream, &rec, &sink);
    EXPECT_TRUE(H264TestContains(log.Messages(), "Encoding I FRAME with 1 spatial layers, (176 x 144)"));
    EXPECT_EQ(0u, sink.oversize);
    /* only each band's last unit is reported as ending it: two bands a frame */
    EXPECT_EQ(0u, sink.doneTooEarly);
    EXPECT_EQ(2 * coded_, sink.bandsEnded);
    Check(v, stream, rec, coded_);
    const std::string h264 = dir_ + "/s" + std::to_string(index_ - 1) + ".h264";
    std::string trace;
    ASSERT_EQ(0, H264TestRun("ffmpeg -nostdin -v verbose -i " + h264 +
                          " -c copy -bsf:v trace_headers -f null - 2>&1 | grep -E "
                          "'first_mb_in_slice|disable_deblocking_filter_idc' | awk '{print $NF}'",
                      &trace));
    /* Pairs of first macroblock and idc, in stream order: thread 0's units, then thread 1's. */
    std::vector<uint32_t> values;
    for (size_t at = 0; at < trace.size();)
    {
        const size_t end = trace.find('\n', at);
        values.push_back(uint32_t(atoi(trace.c_str() + at)));
        at = end == std::string::npos ? trace.size() : end + 1;
    }
    ASSERT_EQ(0u, values.size() % 2);
    ASSERT_EQ(sink.starts.size(), values.size() / 2);
    const uint32_t widthMbs = 11;
    uint32_t units = 0, firsts = 0, sliceStart = 0;
    for (size_t k = 0; k < values.size(); k += 2)
    {
        const uint32_t first = values[k], idc = values[k + 1];
        ++units;
        if (sink.starts[k / 2])
        {
            sliceStart = first;
            ++firsts;
            EXPECT_EQ(2u, idc) << first;
        }
        else if (first / widthMbs > sliceStart / widthMbs)
            EXPECT_EQ(0u, idc) << first;
    }
    EXPECT_GT(units, firsts);
    EXPECT_EQ(0u, unitIdsWrong_);
}

/* Over a window past the start, the delivered rate lands near the target: with graceful degradation
   off and the QP free to rise, by the QP alone, also after the target moves; with the default
   configuration (QP capped at 37), by degradation dropping frames. */
/* Slice by slice, the deblocking offsets ffmpeg reads against the slice QP: with the quality layer's
   deblockingOffset both offsets_div2 follow the QP table, without it both are 0. Rates far apart and
   QP bounds of 15 and 51 reach every part of the table. */
TEST_F(H264EncoderStream, DeblockingOffsetsFollowTheSliceQp)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    static const int kTable[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2,
                                   3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 4, 3, 2, 1, 0};
    struct Case_
    {
        bool qpDeblocking;
        uint32_t kbps;
    };
    const Case_ cases[] = {{true, 8}, {true, 60}, {true, 3000}, {false, 60}};
    bool seen[52] = {};
    for (const Case_& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.kbps) + " kbps, offsets " + (k.qpDeblocking ? "on" : "off"));
        Variant_ v{176, 144, false, false, 1, 1 << 20};
        v.gd = false;
        v.qpMax = 51;
        v.kbps = k.kbps;
        v.qpDeblocking = k.qpDeblocking;
        Sink_ sink;
        std::vector<uint8_t> stream, rec;
        Encode(v, 20, &stream, &rec, &sink);
        const std::string h264 = dir_ + "/d" + std::to_string(index_++) + ".h264";
        std::ofstream(h264, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        std::string trace;
        ASSERT_EQ(0, H264TestRun("ffmpeg -nostdin -hide_banner -v info -i " + h264 +
                                     " -c copy -bsf:v trace_headers -f null - 2>&1",
                                 &trace));
        const auto valueOf = [](const std::string& line) { return atoi(line.c_str() + line.rfind('=') + 1); };
        int initQp = 26, qp = -1, alpha = 0, slices = 0;
        size_t at = 0;
        while (at < trace.size())
        {
            size_t end = trace.find('\n', at);
            end = end == std::string::npos ? trace.size() : end;
            const std::string line = trace.substr(at, end - at);
            at = end + 1;
            if (line.find(" pic_init_qp_minus26 ") != std::string::npos)
                initQp = 26 + valueOf(line);
            else if (line.find(" slice_qp_delta ") != std::string::npos)
                qp = initQp + valueOf(line);
            else if (line.find(" slice_alpha_c0_offset_div2 ") != std::string::npos)
                alpha = valueOf(line);
            else if (line.find(" slice_beta_offset_div2 ") != std::string::npos)
            {
                ASSERT_TRUE(qp >= 0 && qp < 52) << line;
                const int expected = k.qpDeblocking ? kTable[qp] : 0;
                EXPECT_EQ(expected, alpha) << "QP " << qp;
                EXPECT_EQ(expected, valueOf(line)) << "QP " << qp;
                seen[qp] = true;
                ++slices;
            }
        }
        EXPECT_EQ(20, slices);
    }
    /* Below 20, the rising steps, the plateau and the falling end. */
    for (const auto& range : {std::make_pair(15, 19), std::make_pair(20, 34), std::make_pair(35, 45),
                              std::make_pair(46, 51)})
        EXPECT_TRUE(std::any_of(seen + range.first, seen + range.second + 1, [](bool b) { return b; }))
            << "no slice QP in " << range.first << ".." << range.second;
}

TEST_F(H264EncoderStream, DeliveredRateFollowsTheTarget)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    struct Case_
    {
        const char* name;
        bool gd;
        uint32_t qpMax, kbps, kbpsAfter, changeAt, frames;
    };
    const Case_ cases[] = {{"QP alone, 200 then 600 kbps", false, 51, 200, 600, 45, 90},
                           {"degradation, 300 kbps", true, 0, 300, 0, 0, 90}};
    for (const Case_& k : cases)
    {
        SCOPED_TRACE(k.name);
        Variant_ v{352, 288, false, false, 1, 1 << 20};
        v.gd = k.gd;
        v.qpMax = k.qpMax;
        v.kbps = k.kbps;
        v.kbpsAfter = k.kbpsAfter;
        v.rateChangeAt = k.changeAt;
        Sink_ sink;
        std::vector<uint8_t> stream, rec;
        Encode(v, k.frames, &stream, &rec, &sink);
        ASSERT_EQ(k.frames, frameBytes_.size());
        const auto kbpsOver = [&](uint32_t from, uint32_t to)
        {
            size_t bytes = 0;
            for (uint32_t n = from; n < to; ++n)
                bytes += frameBytes_[n];
            return double(bytes) * 8 * 30 / (to - from) / 1000;
        };
        /* The first frames settle the model (and the second rate's); the windows leave them out. */
        const uint32_t end = k.changeAt != 0 ? k.changeAt : k.frames;
        EXPECT_NEAR(k.kbps, kbpsOver(10, end), 0.2 * k.kbps);
        if (k.changeAt != 0)
            EXPECT_NEAR(k.kbpsAfter, kbpsOver(k.changeAt + 10, k.frames), 0.2 * k.kbpsAfter);
        const auto coded =
            size_t(std::count_if(frameBytes_.begin(), frameBytes_.end(), [](size_t b) { return b != 0; }));
        if (!k.gd)
            EXPECT_EQ(k.frames, coded);
    }
}

/* The transport overhead charged to the rate control: one per-unit overhead for every unit the layer's
   slices coded, or with tail aggregation the packets the bytes fill plus the units beyond one a slice. */
TEST(H264EncoderTransportOverhead, CountsTheLayersUnits)
{
    struct Case
    {
        uint32_t bytes0, bytes1, slices, bufferSize, units;
        bool tail;
        uint32_t expect;
    };
    const Case cases[] = {
        {900, 700, 2, 0, 2, false, 0},          /* no buffer yet */
        {900, 700, 2, 1200, 2, false, 2 * 416}, /* one unit a slice */
        {2500, 0, 1, 1200, 3, false, 3 * 416},  /* a slice cut into three */
        {2500, 500, 2, 1200, 4, true, 5 * 416}, /* 3000 / 1200 + 1 packets and two more units */
        {600, 0, 1, 1200, 1, true, 1 * 416},
        /* 1200 x 299 bytes: 300 packets, counted in 8 bits as 44, and 45 units past one a slice */
        {1200 * 299, 0, 1, 1200, 46, true, (44 + 45) * 416},
        {100, 100, 2, 1200, 0, true, 0}, /* fewer units than slices: nothing, not a wrapped count */
    };
    for (const Case& c : cases)
    {
        ZelH264EncoderSlice slices[2] = {};
        slices[0].bytes = c.bytes0;
        slices[1].bytes = c.bytes1;
        auto layer = std::make_unique<ZelH264EncoderSqLyr>();
        layer->sliceData = slices;
        layer->sliceIdCounter = uint8_t(c.units);
        layer->packetOverhead = 416;
        EXPECT_EQ(c.expect, ZelH264EncoderOverheadBits_(layer.get(), NULL, c.slices, c.bufferSize,
                                                        c.tail ? ZEL_TRUE : ZEL_FALSE))
            << c.bytes0 << " + " << c.bytes1 << " bytes, " << c.units << " units";
    }
}

TEST(H264EncoderSliceBalance, MovesHalfARowOnlyWhenAllowed)
{
    struct Case
    {
        int64_t e0, e1;
        uint32_t first1;
        uint32_t expectLast0;
    };
    /* 10 macroblocks a row, 100 in all: h = 5; P for 2 threads is 60%. */
    const Case cases[] = {
        {10, 20, 50, 54}, /* slice 1 slower: 5 macroblocks move to slice 0 */
        {20, 10, 50, 44}, /* slice 0 slower: they move the other way */
        {10, 10, 50, 49}, /* equal: nothing moves */
        {10, 20, 96, 95}, /* the slower slice holds h or fewer: it keeps them */
        {10, 20, 61, 60}, /* the faster already holds 60%: it gets no more */
    };
    for (const Case& c : cases)
    {
        ZelH264EncoderSlice s[2] = {};
        s[0].firstMb = 0;
        s[0].lastMb = c.first1 - 1;
        s[1].firstMb = c.first1;
        s[1].lastMb = 99;
        s[0].elapsedTime = c.e0;
        s[1].elapsedTime = c.e1;
        ZelH264EncoderBalanceSlices_(s, 2, 10, 100, 2);
        EXPECT_EQ(c.expectLast0, s[0].lastMb) << c.e0 << " " << c.e1 << " " << c.first1;
        EXPECT_EQ(s[0].lastMb + 1, s[1].firstMb);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
