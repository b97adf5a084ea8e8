/* Scalable streams from the encoder: the project's decoder rebuilds every layer exactly as the encoder
   reconstructed it, and ffmpeg and openh264 decode the base layer alone. openh264's decoder has no
   inter-layer prediction (it refuses base_mode_flag, and its own encoder writes every enhancement slice
   with no_inter_layer_pred_flag set), so it is given the base layer and its prefix units only. */
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/tests/H264DecoderDriver.h"
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/ZelH264EncoderSei.h"
#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace h264test;

struct SvcVariant_
{
    const char* name;
    uint32_t width, height;
    bool cabac;
    int32_t threads;
    uint32_t frames;
    uint32_t loopMode; /* the encoder's decoding-loop mode, which the decoders are given too */
    uint32_t dependencyLayers = 2;
    uint32_t qualityLayersOfTop = 1;
    uint32_t temporalMode = ZEL_TEMPORAL_MODE_IPPP;
    uint32_t idrAt = 0; /* a frame coded on an intra request, 0 for none */
    bool gd = true;
    bool transform8x8 = false;
    /* The checks compare every reconstruction, also of top pictures nothing predicts from. */
    bool reconstructAll = true;
    bool replay = false; /* intra requests coded as inter first, the reconstruction then as intra */
    bool baseRequestOnly = false; /* the intra request names the base layer alone */
    uint32_t qp = 0;              /* one QP for every frame of every layer, 0 for the rate control's */
    const char* graph = nullptr;  /* an ffmpeg lavfi graph instead of the moving test pattern */
    bool scalabilitySei = false;  /* the plug-in's scalability SEI after the parameter sets */
    uint32_t unitBytes = 1 << 18; /* the output buffers' size: small ones cut slices into several units */
};

/* Output buffers small enough to cut every layer's slices into several units. */
SvcVariant_ SmallUnits_(SvcVariant_ v)
{
    v.unitBytes = 600;
    return v;
}

/* Units in delivery order with the layer their thread was coding. */
struct SvcSink_
{
    ZelH264Encoder* encoder = nullptr;
    std::mutex lock;
    struct Unit_
    {
        uint32_t layer, thread, order;
        std::vector<uint8_t> bytes;
    };
    std::vector<Unit_> units;
    uint32_t order = 0;
    uint32_t unitBytes = 1 << 18;

    static ZelDataBuffer* Get(uint32_t, uint32_t* size, void* user)
    {
        const uint32_t bytes = static_cast<SvcSink_*>(user)->unitBytes;
        ZelDataBuffer* b = new ZelDataBuffer;
        ZelDataBufferConstruct(b, bytes, ZelAllocatorGetDefault());
        *size = bytes;
        return b;
    }
    static void Put(uint32_t thread, ZelDataBuffer* b, void* user)
    {
        SvcSink_* s = static_cast<SvcSink_*>(user);
        {
            std::lock_guard<std::mutex> hold(s->lock);
            if (b->size != 0)
                s->units.push_back({ZelH264EncoderGetThreadLayerIndex(s->encoder, thread), thread, s->order++,
                                    std::vector<uint8_t>(b->data, b->data + b->size)});
        }
        ZelDataBufferDestruct(b);
        delete b;
    }
    /* A layer's slices in macroblock order (thread k codes slice k), layers from the base up. */
    void AppendFrom(uint32_t layer, std::vector<uint8_t>* out)
    {
        std::vector<Unit_*> mine;
        for (Unit_& u : units)
            if (u.layer == layer)
                mine.push_back(&u);
        std::stable_sort(mine.begin(), mine.end(),
                         [](const Unit_* a, const Unit_* b) { return a->thread < b->thread; });
        for (const Unit_* u : mine)
            out->insert(out->end(), u->bytes.begin(), u->bytes.end());
    }
};

void AppendPicture_(const ZelH264EncoderSqLyr* l, std::vector<uint8_t>* out)
{
    const ZelPaddedImage* p = l->curPic;
    for (uint32_t i = 0; i < 3; ++i)
    {
        const uint8_t* plane = i == 0 ? p->luma : i == 1 ? p->u : p->v;
        const int32_t stride = i == 0 ? p->lumaStride : p->chromaStride;
        const uint32_t w = i == 0 ? l->pixelWidth : l->pixelWidth / 2,
                       h = i == 0 ? l->pixelHeight : l->pixelHeight / 2;
        for (uint32_t r = 0; r < h; ++r)
            out->insert(out->end(), plane + ptrdiff_t(r) * stride, plane + ptrdiff_t(r) * stride + w);
    }
}

class H264EncoderSvcStream : public H264EncoderTest
{
  protected:
    /* Enhancement macroblocks coded with motion of their own rather than the inherited motion. */
    uint32_t searchedMbs = 0;
    /* I_BL macroblocks of P pictures in layers that predict from a layer of their own size or a
       larger one's base, and those of them without the I_BL type code 5 of an EP slice. */
    uint32_t intraBaseMbs = 0, intraBaseMbsMisTyped = 0;
    /* I_BL macroblocks under a larger layer, and those whose residual samples that layer reads. */
    uint32_t intraBaseUnderLarger = 0, intraBaseResidualKept = 0;
    /* Inter macroblocks of the layer under a larger one that code their residual in 8x8 transforms. */
    uint32_t inter8x8UnderLarger = 0;
    /* Enhancement inter macroblocks with a partition below 8x8, and those of them coded in the 8x8
       transform, which their prediction's partitions rule out. */
    uint32_t sub8x8Mbs = 0, sub8x8With8x8 = 0;
    /* Enhancement macroblocks turned into P_Skip after their residual came to nothing: they keep the
       16x16 partition code they were coded with. */
    uint32_t residualSkips = 0;
    /* Enhancement macroblocks of P pictures that start a unit other than their slice's first, and those
       of them coded intra. */
    uint32_t unitStarts = 0, intraUnitStarts = 0;
    /* Per layer, the squared luma error of its reconstructions against the source, where the layer
       has the source's size. */
    std::vector<double> lumaError;

    /* Two dependency layers at 352x288 with the scalability information, as the plug-in sends them:
       the access units and, per layer, the reconstruction of every frame. */
    void EncodeTwoLayers(uint32_t frames, uint32_t loopMode, std::vector<std::vector<NalUnit>>* aus,
                         std::vector<std::vector<std::vector<uint8_t>>>* rec)
    {
        SvcVariant_ v = {"2:1", 352, 288, false, 1, frames, loopMode};
        v.scalabilitySei = true;
        std::vector<uint8_t> stream;
        Encode(v, &stream, rec);
        ASSERT_EQ(2u, rec->size());
        ASSERT_EQ(frames, (*rec)[1].size());
        *aus = GroupAccessUnits(SplitAnnexB(stream));
        ASSERT_EQ(frames, aus->size());
    }

    /* The stream (Annex B) and, per layer, the reconstruction of every frame. */
    void Encode(const SvcVariant_& v, std::vector<uint8_t>* stream,
                std::vector<std::vector<std::vector<uint8_t>>>* rec)
    {
        H264EncoderTestConfig cfg(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                c->width = int32_t(v.width);
                c->height = int32_t(v.height);
                c->maxThreads = v.threads;
                c->annexB = 1;
                c->decodingLoopMode = v.loopMode;
                c->temporalMode = v.temporalMode;
                c->reconstructAllTemporalLayers = v.reconstructAll ? 1 : 0;
                c->quiloReplayMode = v.replay ? 1 : 0;
                if (!v.gd)
                    ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
                for (uint32_t d = 0; d < c->numDependencyLayers; ++d)
                {
                    auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
                    if (d + 1 == c->numDependencyLayers)
                    {
                        /* Quality layers above the first start as copies of it. */
                        while (ZelVectorSize(&dl->qualityLayerConfigs) < v.qualityLayersOfTop)
                        {
                            ZelSharedPtr copy = {};
                            ASSERT_NE(nullptr,
                                      ZelSharedPtr_ZelVideoEncoderQualityLayerConfigConstructDeepCopy(
                                          &copy, &dl->qualityLayerConfigs.begin[0]));
                            ASSERT_TRUE(ZelVectorPushBack(&dl->qualityLayerConfigs, &copy));
                            ZelSharedPtrDestruct(&copy);
                        }
                        dl->numQualityLayers = v.qualityLayersOfTop;
                    }
                    for (uint32_t q = 0; q < dl->numQualityLayers; ++q)
                    {
                        auto* ql = TestQualityLayer(c, d, q);
                        ql->entropyCodingMode = v.cabac ? ZEL_ENTROPY_CABAC : ZEL_ENTROPY_CAVLC;
                        ql->transformSelection =
                            v.transform8x8 ? ZEL_TRANSFORM_ADAPTIVE : ZEL_TRANSFORM_4X4_ONLY;
                        if (v.qp != 0)
                            ASSERT_EQ(0, ZelH264EncoderConfigSetRcQpBounds(&ql->rateController, v.qp, v.qp, v.qp));
                    }
                }
            },
            3 * (v.dependencyLayers - 1));
        ZelH264EncoderConfigSetProfiles(&cfg.handle);
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&cfg.handle));
        for (uint32_t n = 0; n < e->numSqLyrs; ++n)
            e->sqLyr[n]->idrPicId = 0;
        rec->assign(e->numSqLyrs, {});
        lumaError.assign(e->numSqLyrs, 0);
        for (uint32_t n = 0; n < e->numSqLyrs; ++n)
        {
            const ZelDataBuffer& sps = e->spsBuf[n];
            stream->insert(stream->end(), sps.data, sps.data + sps.size);
        }
        for (uint32_t n = 0; n < e->numSqLyrs; ++n)
            for (uint32_t k = 0; k < e->numPpsOfLyr[n]; ++k)
            {
                const ZelDataBuffer& pps = e->ppsBuf[n][k];
                stream->insert(stream->end(), pps.data, pps.data + pps.size);
            }
        if (v.scalabilitySei)
        {
            ZelDataBuffer sei;
            ASSERT_NE(nullptr, ZelDataBufferConstruct(&sei, 4096, ZelAllocatorGetDefault()));
            ASSERT_EQ(0, ZelH264EncoderWriteSeiNal(e.get(), 24, &sei));
            stream->insert(stream->end(), sei.data, sei.data + sei.size);
            ZelDataBufferDestruct(&sei);
        }
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, v.width, v.height, NULL, 0,
                                                  NULL, ZelAllocatorGetDefault()));
        std::unique_ptr<H264TestSource> made(v.graph == nullptr
                                                 ? new H264TestSource(v.width, v.height, v.frames)
                                                 : new H264TestSource(v.graph, v.width, v.height, v.frames));
        H264TestSource& source = *made;
        ASSERT_NE(nullptr, source.clip);
        SvcSink_ sink;
        sink.encoder = e.get();
        sink.unitBytes = v.unitBytes;
        for (uint32_t n = 0; n < v.frames; ++n)
        {
            ASSERT_TRUE(source.Next(&frame));
            int32_t requests[6] = {};
            if (v.idrAt != 0 && n == v.idrAt)
                for (uint32_t k = 0; k < (v.baseRequestOnly ? 1u : 6u); ++k)
                    requests[k] = 3;
            const int32_t hints[6] = {};
            sink.units.clear();
            ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, SvcSink_::Get,
                                                            SvcSink_::Put, &sink, hints))
                << n;
            if (sink.units.empty())
                continue;
            ZelDataBuffer prefix;
            ASSERT_NE(nullptr, ZelDataBufferConstruct(&prefix, 64, ZelAllocatorGetDefault()));
            ASSERT_EQ(0, ZelH264EncoderWritePrefixNal(e.get(), &prefix));
            stream->insert(stream->end(), prefix.data, prefix.data + prefix.size);
            ZelDataBufferDestruct(&prefix);
            for (uint32_t l = 0; l < e->numSqLyrs; ++l)
            {
                const ZelH264EncoderSqLyr* layer = e->sqLyr[l];
                if (l > 0)
                    for (uint32_t i = 0; i < layer->mbCount; ++i)
                        searchedMbs +=
                            (layer->mbCoding[i].typeCode & ~ZEL_H264_MB_FROM_BASE) == ZEL_H264_MB_P_INTER &&
                            !layer->mbCoding[i].base_mode_flag;
                const bool spatialCoder = layer->dependencyId == 1 && layer->qualityId == 0 &&
                                          layer->upperLyr != NULL &&
                                          layer->upperLyr->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE;
                /* A layer skipped under degradation takes every macroblock as the lower layer gives it. */
                bool skippedLayer = true;
                for (uint32_t i = 0; i < layer->mbCount; ++i)
                    skippedLayer = skippedLayer && layer->mbCoding[i].coded_block_pattern == 0 &&
                                   layer->mbCoding[i].base_mode_flag;
                for (uint32_t i = 0; l > 0 && !skippedLayer && i < layer->mbCount; ++i)
                {
                    const ZelH264MbData& mb = layer->mbCoding[i];
                    if (v.threads == 1 && i > 0 && layer->sliceData[0].header.slice_type == 10 &&
                        mb.sliceNum != layer->mbCoding[i - 1].sliceNum)
                    {
                        ++unitStarts;
                        intraUnitStarts += mb.typeCode <= ZEL_H264_MB_MAX_INTRA;
                    }
                    inter8x8UnderLarger +=
                        spatialCoder && mb.typeCode > ZEL_H264_MB_MAX_INTRA && mb.transform_size_8x8_flag;
                    const bool sub8x8 =
                        mb.typeCode > ZEL_H264_MB_MAX_INTRA && mb.typeCode != ZEL_H264_MB_P_SKIP &&
                        mb.mb_type >= ZEL_H264_P_8X8 && mb.mb_type <= 4 &&
                        (mb.sub_mb_type[0] | mb.sub_mb_type[1] | mb.sub_mb_type[2] | mb.sub_mb_type[3]) != 0;
                    sub8x8Mbs += sub8x8;
                    sub8x8With8x8 += sub8x8 && mb.transform_size_8x8_flag;
                    residualSkips += mb.typeCode == ZEL_H264_MB_P_SKIP && mb.mb_type == ZEL_H264_P_16X16;
                    if (mb.typeCode != ZEL_H264_MB_I_BL)
                        continue;
                    if (!spatialCoder && layer->frameType != 3)
                    {
                        ++intraBaseMbs;
                        intraBaseMbsMisTyped += mb.mb_type != 5;
                    }
                    if (spatialCoder && (mb.coded_block_pattern & 15) != 0)
                    {
                        ++intraBaseUnderLarger;
                        const ZelPaddedImage* res = layer->residualPic;
                        const uint32_t x = i % layer->widthMbs, y = i / layer->widthMbs;
                        const int16_t* at = res->luma16 + ptrdiff_t(16 * y) * res->lumaStride + 16 * x;
                        bool any = false;
                        for (uint32_t r = 0; r < 16; ++r)
                            for (uint32_t c = 0; c < 16; ++c)
                                any = any || at[ptrdiff_t(r) * res->lumaStride + c] != 0;
                        intraBaseResidualKept += any;
                    }
                }
                const uint8_t* input = source.Current();
                if (layer->pixelWidth == v.width && layer->pixelHeight == v.height)
                    for (uint32_t y = 0; y < v.height; ++y)
                        for (uint32_t x = 0; x < v.width; ++x)
                        {
                            const double d =
                                double(layer->curPic->luma[ptrdiff_t(y) * layer->curPic->lumaStride + x]) -
                                input[size_t(y) * v.width + x];
                            lumaError[l] += d * d;
                        }
                sink.AppendFrom(l, stream);
                (*rec)[l].emplace_back();
                AppendPicture_(e->sqLyr[l], &(*rec)[l].back());
            }
        }
        ZelVideoFrameDestruct(&frame);
    }
};

/* openh264's pictures of an AVC stream fed unit by unit, then flushed: without frame reordering limits in
   the sequence parameter set it holds back the last picture of a High-profile stream until flushed. */
std::vector<std::vector<uint8_t>> OpenH264Pictures_(const std::vector<uint8_t>& avc)
{
    std::vector<std::vector<uint8_t>> pictures;
    ISVCDecoder* decoder = NULL;
    if (WelsCreateDecoder(&decoder) != 0 || decoder == NULL)
        return pictures;
    int quiet = WELS_LOG_QUIET;
    decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam p;
    memset(&p, 0, sizeof(p));
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    p.eEcActiveIdc = ERROR_CON_DISABLE;
    const auto take = [&](uint8_t* planes[3], const SBufferInfo& info)
    {
        if (info.iBufferStatus != 1)
            return false;
        const SSysMEMBuffer& m = info.UsrData.sSystemBuffer;
        std::vector<uint8_t> packed;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < (c ? m.iHeight / 2 : m.iHeight); ++y)
            {
                const uint8_t* row = planes[c] + size_t(y) * size_t(m.iStride[c ? 1 : 0]);
                packed.insert(packed.end(), row, row + (c ? m.iWidth / 2 : m.iWidth));
            }
        pictures.push_back(packed);
        return true;
    };
    if (decoder->Initialize(&p) == 0)
    {
        const std::vector<NalUnit> units = SplitAnnexB(avc);
        for (const NalUnit& u : units)
        {
            std::vector<uint8_t> unit = {0, 0, 0, 1};
            unit.insert(unit.end(), u.bytes.begin(), u.bytes.end());
            uint8_t* planes[3] = {NULL, NULL, NULL};
            SBufferInfo info;
            memset(&info, 0, sizeof(info));
            /* Our pictures count in decoding order (pic_order_cnt_type 2); openh264's display-order
               buffer for Main-profile streams has been seen to hand two of them out swapped. */
            decoder->DecodeFrameNoDelay(unit.data(), int(unit.size()), planes, &info);
            take(planes, info);
        }
        /* An empty unit ends the last access unit; flushing empties the picture buffer. */
        for (bool more = true, first = true; more; first = false)
        {
            uint8_t* planes[3] = {NULL, NULL, NULL};
            SBufferInfo info;
            memset(&info, 0, sizeof(info));
            if (first)
                decoder->DecodeFrame2(NULL, 0, planes, &info);
            else
                decoder->FlushFrame(planes, &info);
            more = take(planes, info) || first;
        }
        decoder->Uninitialize();
    }
    WelsDestroyDecoder(decoder);
    return pictures;
}

size_t FirstDifferent_(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b)
{
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k])
        ++k;
    return k;
}

TEST_F(H264EncoderSvcStream, DecodersRebuildEveryLayer)
{
    if (!H264TestHaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const SvcVariant_ variants[] = {
        {"2:1 CAVLC, single loop", 352, 288, false, 1, 30, ZEL_DECODING_LOOP_OFF},
        {"2:1 CAVLC", 352, 288, false, 1, 30, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH},
        {"2:1 CABAC, 2 threads", 352, 288, true, 2, 30, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH},
        {"2:1 CABAC, single loop", 352, 288, true, 1, 30, ZEL_DECODING_LOOP_OFF},
        {"three layers 2:1", 704, 576, false, 2, 10, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 3},
        {"three layers 2:1, CABAC", 704, 576, true, 1, 10, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 3},
        {"three layers 2:1, 8x8 transforms", 704, 576, false, 2, 10,
         ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 3, 1, ZEL_TEMPORAL_MODE_IPPP, 0, true, true},
        {"temporal mode 4, intra request", 352, 288, true, 2, 30, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH,
         2, 1, ZEL_TEMPORAL_MODE_4, 13},
        {"8x8 transforms", 352, 288, true, 1, 20, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 2, 1,
         ZEL_TEMPORAL_MODE_IPPP, 0, true, true},
        {"temporal mode 2, single loop", 352, 288, false, 1, 30, ZEL_DECODING_LOOP_OFF, 2, 1,
         ZEL_TEMPORAL_MODE_2},
        {"mismatch on non-TL0, temporal mode 3", 352, 288, false, 2, 30,
         ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0, 2, 1, ZEL_TEMPORAL_MODE_3},
        {"quality layer over the base", 176, 144, false, 1, 20, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 1,
         2},
        /* The quality layer inherits partitions below 8x8 where it may use the 8x8 transform. */
        {"quality layer over the base, 8x8 transforms", 176, 144, true, 1, 20,
         ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 1, 2, ZEL_TEMPORAL_MODE_IPPP, 0, true, true},
        {"replayed intra request", 352, 288, false, 2, 16, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 2, 1,
         ZEL_TEMPORAL_MODE_2, 7, true, false, true, true},
        {"replayed intra request of the base layer", 352, 288, false, 1, 12,
         ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 2, 1, ZEL_TEMPORAL_MODE_IPPP, 5, true, false, true, true,
         true},
        {"quality layer over 2:1, CABAC, temporal mode 2", 352, 288, true, 2, 20,
         ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 2, 2, ZEL_TEMPORAL_MODE_2},
        /* A unit after a slice's first starts with the macroblock the one before took back, which must
           take from the layer below again what it lost with it. */
        SmallUnits_({"quality layer over 2:1, small units", 352, 288, false, 1, 12,
                     ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 2, 2}),
        SmallUnits_({"2:1 CABAC, small units", 352, 288, true, 2, 12,
                     ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 2, 1}),
        /* At the top QPs a block's scaled levels and first transform pass reach past 16383, as
           conforming streams may: every decoder must still rebuild the encoder's pictures. */
        {"one layer at QP 51, cellular automaton", 64, 48, false, 1, 8,
         ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 1, 1, ZEL_TEMPORAL_MODE_IPPP, 0, false, false, true,
         false, false, 51, "cellauto=s=64x48:rate=30"},
        {"one layer at QP 51, game of life", 64, 48, false, 1, 8, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH,
         1, 1, ZEL_TEMPORAL_MODE_IPPP, 0, false, false, true, false, false, 51,
         "life=s=64x48:rate=30:mold=10"},
    };
    for (const SvcVariant_& v : variants)
    {
        if (H264TestSkipsOneThreadRun(v.threads))
            continue;
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> stream;
        std::vector<std::vector<std::vector<uint8_t>>> rec;
        searchedMbs = intraBaseMbs = intraBaseMbsMisTyped = intraBaseUnderLarger = intraBaseResidualKept =
            inter8x8UnderLarger = sub8x8Mbs = sub8x8With8x8 = residualSkips = unitStarts = intraUnitStarts =
                0;
        Encode(v, &stream, &rec);
        /* A macroblock that starts a later unit still predicts from the layer below. */
        if (v.unitBytes < (1u << 18) && v.threads == 1)
        {
            EXPECT_LT(0u, unitStarts);
            EXPECT_LT(intraUnitStarts, unitStarts);
        }
        EXPECT_EQ(0u, sub8x8With8x8) << "of " << sub8x8Mbs;
        if (v.dependencyLayers + v.qualityLayersOfTop > 2)
            EXPECT_LT(0u, residualSkips);
        /* Layers of another size search around the motion they inherit. */
        if (v.dependencyLayers > 1)
            EXPECT_LT(0u, searchedMbs);
        EXPECT_EQ(0u, intraBaseMbsMisTyped) << "of " << intraBaseMbs;
        /* A larger layer predicts from the residual samples of the intra-base macroblocks below too. */
        EXPECT_EQ(intraBaseUnderLarger, intraBaseResidualKept);
        if (v.dependencyLayers > 2)
            EXPECT_LT(0u, intraBaseUnderLarger);
        if (v.dependencyLayers > 2 && v.transform8x8)
            EXPECT_LT(0u, inter8x8UnderLarger);
        const uint32_t layers = v.dependencyLayers - 1 + v.qualityLayersOfTop;
        ASSERT_EQ(layers, rec.size());
        /* A quality layer refines the one below it. */
        if (v.qualityLayersOfTop > 1)
            EXPECT_LT(lumaError[layers - 1], lumaError[layers - 2]);
        ASSERT_LT(1u, rec.back().size());
        if (getenv("QUILO_KEEP_STREAMS") != NULL)
            WriteFile(std::string("/tmp/svc-") + (v.cabac ? "cabac" : "cavlc") + std::to_string(v.loopMode) +
                          ".h264",
                      stream);
        const std::vector<NalUnit> units = SplitAnnexB(stream);
        for (uint32_t n = 1; n <= layers; ++n)
        {
            SCOPED_TRACE(testing::Message() << "layers decoded " << n);
            DecoderDriver driver(n, v.loopMode, false, 1);
            ASSERT_TRUE(driver.ok);
            driver.keepPictures = true;
            driver.DecodeUnits(units);
            EXPECT_EQ(rec[n - 1].size(), driver.pictures.size());
            EXPECT_TRUE(driver.results.empty()) << driver.results.size() << " errors, the first "
                                                << (driver.results.empty() ? 0 : driver.results[0]);
            EXPECT_EQ(rec[n - 1].size(), FirstDifferent_(rec[n - 1], driver.pictures));
        }
        /* A quality layer over the base makes every TL0 picture a key picture, whose prefix units
           keep its base representation; openh264 then shows only the first picture, so it gets the
           plain AVC stream, as an AVC decoder sees it. */
        const bool keyPictures = v.dependencyLayers == 1 && v.qualityLayersOfTop > 1;
        std::vector<uint8_t> avc;
        for (const NalUnit& u : units)
            if (u.type != 15 && u.type != 20 && (u.type != 14 || !keyPictures))
            {
                avc.insert(avc.end(), {0, 0, 0, 1});
                avc.insert(avc.end(), u.bytes.begin(), u.bytes.end());
            }
        const std::vector<std::vector<uint8_t>> openh264 = OpenH264Pictures_(avc);
        EXPECT_EQ(rec[0].size(), openh264.size());
        EXPECT_EQ(rec[0].size(), FirstDifferent_(rec[0], openh264)) << "openh264, base layer";
        TempDir dir;
        const std::string file = dir.path + "/svc.h264";
        WriteFile(file, stream);
        /* Forced, since probing may take a short stream for another format. */
        const std::vector<std::string> base = ReferenceMd5s(file, "-f h264");
        ASSERT_EQ(rec[0].size(), base.size());
        for (size_t k = 0; k < base.size(); ++k)
        {
            uint8_t digest[16];
            AVMD5* md5 = av_md5_alloc();
            av_md5_init(md5);
            av_md5_update(md5, rec[0][k].data(), int(rec[0][k].size()));
            av_md5_final(md5, digest);
            av_free(md5);
            EXPECT_EQ(Md5Hex(digest), base[k]) << "frame " << k;
        }
    }
}

/* A quality layer over a spatial layer codes its refinement of the coefficients below in the transform
   sizes they were coded with, or the decoder cannot add them up. */
TEST_F(H264EncoderSvcStream, QualityLayerRefinesInTheLowerTransformSizes)
{
    for (const bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        const SvcVariant_ v = {"quality layer over 2:1, 8x8 transforms",
                               352,
                               288,
                               cabac,
                               1,
                               12,
                               ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH,
                               2,
                               2,
                               ZEL_TEMPORAL_MODE_IPPP,
                               0,
                               true,
                               true};
        std::vector<uint8_t> stream;
        std::vector<std::vector<std::vector<uint8_t>>> rec;
        Encode(v, &stream, &rec);
        ASSERT_EQ(3u, rec.size());
        /* The refinement is worth its bits: the quality layer is closer to the source. */
        EXPECT_LT(lumaError[2], lumaError[1]);
        const std::vector<NalUnit> units = SplitAnnexB(stream);
        DecoderDriver driver(3, v.loopMode, false, 1);
        ASSERT_TRUE(driver.ok);
        driver.keepPictures = true;
        driver.DecodeUnits(units);
        EXPECT_TRUE(driver.results.empty()) << driver.results.size() << " errors, the first "
                                            << (driver.results.empty() ? 0 : driver.results[0]);
        ASSERT_EQ(rec[2].size(), driver.pictures.size());
        EXPECT_EQ(rec[2].size(), FirstDifferent_(rec[2], driver.pictures));
    }
}

/* A top picture nothing predicts from is coded without its reconstruction unless every one is asked
   for: the stream stays the same, and so does every picture a decoder predicts from. */
TEST_F(H264EncoderSvcStream, TopPicturesNothingPredictsFromNeedNoReconstruction)
{
    SvcVariant_ v = {"temporal mode 2", 352, 288, false, 1, 8, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 2, 1,
                     ZEL_TEMPORAL_MODE_2};
    std::vector<uint8_t> all, some;
    std::vector<std::vector<std::vector<uint8_t>>> allRec, someRec;
    Encode(v, &all, &allRec);
    v.reconstructAll = false;
    Encode(v, &some, &someRec);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(all == some);
    ASSERT_EQ(2u, someRec.size());
    EXPECT_TRUE(someRec[0] == allRec[0]);
    /* Odd frames are the top layer's non-reference pictures. */
    for (size_t f = 0; f < someRec[1].size(); ++f)
        EXPECT_EQ(f % 2 == 0, someRec[1][f] == allRec[1][f]) << f;
}

/* A layer's current picture, packed I420. */
std::vector<uint8_t> LayerPicture_(const ZelH264SLyrData* layer)
{
    std::vector<uint8_t> packed;
    const ZelPaddedImage* p = layer->currentPicture;
    if (p == NULL)
        return packed;
    for (uint32_t i = 0; i < 3; ++i)
    {
        const uint8_t* plane = i == 0 ? p->luma : i == 1 ? p->u : p->v;
        const int32_t stride = i == 0 ? p->lumaStride : p->chromaStride;
        const uint32_t w = i == 0 ? layer->width : layer->width / 2, h = i == 0 ? layer->height : layer->height / 2;
        for (uint32_t r = 0; r < h; ++r)
            packed.insert(packed.end(), plane + ptrdiff_t(r) * stride, plane + ptrdiff_t(r) * stride + w);
    }
    return packed;
}

double LumaPsnr_(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t lumaSize)
{
    double sum = 0;
    for (size_t i = 0; i < lumaSize && i < a.size() && i < b.size(); ++i)
        sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    return sum == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * double(lumaSize) / sum);
}

/* A relay drops the top layer of five access units mid-stream; the decoder asked for it conceals it from
   the layer below. The base layer stays bit-exact throughout: a quality layer's concealed picture is one
   of its own, not the base representation later pictures predict from. Key pictures of a quality layer
   predict from base representations only, so its pictures after the gap are the encoder's again. */
TEST_F(H264EncoderSvcStream, DroppedTopLayerIsConcealed)
{
    struct Case
    {
        SvcVariant_ v;
        bool exactAfterGap;
        double minPsnr; /* of the concealed pictures against the encoder's, 0 for no bound */
    } cases[] = {
        {{"quality layer over the base", 176, 144, false, 1, 16, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 1,
          2},
         true,
         35},
        {{"2:1", 352, 288, false, 1, 16, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH}, false, 30},
    };
    const uint32_t firstDropped = 5, lastDropped = 9;
    for (const Case& c : cases)
    {
        const SvcVariant_& v = c.v;
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> stream;
        std::vector<std::vector<std::vector<uint8_t>>> rec;
        Encode(v, &stream, &rec);
        ASSERT_EQ(2u, rec.size());
        ASSERT_EQ(v.frames, rec[1].size());
        std::vector<std::vector<NalUnit>> aus = GroupAccessUnits(SplitAnnexB(stream));
        /* The parameter sets lead the first access unit. */
        ASSERT_EQ(v.frames, aus.size());
        for (uint32_t a = firstDropped; a <= lastDropped; ++a)
            aus[a].erase(std::remove_if(aus[a].begin(), aus[a].end(),
                                        [](const NalUnit& u) { return u.type == 20; }),
                         aus[a].end());
        DecoderDriver relayed(2, v.loopMode, false, 1);
        ASSERT_TRUE(relayed.ok);
        relayed.keepPictures = true;
        std::vector<std::vector<uint8_t>> base;
        for (const std::vector<NalUnit>& au : aus)
        {
            const uint32_t set = relayed.decoder.currentSet;
            relayed.DecodeAccessUnit(au);
            base.push_back(LayerPicture_(relayed.decoder.layers[set][0]));
        }
        EXPECT_TRUE(relayed.results.empty()) << relayed.results[0];
        ASSERT_EQ(v.frames, relayed.pictures.size());
        for (uint32_t a = 0; a < v.frames; ++a)
        {
            SCOPED_TRACE(testing::Message() << "access unit " << a);
            EXPECT_TRUE(base[a] == rec[0][a]) << "base layer";
            if (a < firstDropped || (a > lastDropped && c.exactAfterGap))
                EXPECT_TRUE(relayed.pictures[a] == rec[1][a]) << "top layer";
            if (a >= firstDropped && a <= lastDropped && c.minPsnr > 0)
                EXPECT_LT(c.minPsnr, LumaPsnr_(relayed.pictures[a], rec[1][a], size_t(v.width) * v.height));
        }
    }
}

/* While a TL0 access unit's base layer is complete, a layer-1 slice of another access unit comes: one of
   the access unit before (a late copy, which the plug-in lets through with multiple concealment) or of
   the one after (whose base layer has not come). It is refused as lacking its base layer and leaves the
   current access unit as it was: that one's own layer-1 slices still decode, and every picture is the
   encoder's. */
TEST_F(H264EncoderSvcStream, AnotherAccessUnitsRefusedSliceLeavesTheCurrentOne)
{
    const uint32_t current = 3, frames = current + 3, loopMode = ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH;
    std::vector<std::vector<NalUnit>> aus;
    std::vector<std::vector<std::vector<uint8_t>>> rec;
    ASSERT_NO_FATAL_FAILURE(EncodeTwoLayers(frames, loopMode, &aus, &rec));
    for (const int other : {-1, 1})
    {
        SCOPED_TRACE(other < 0 ? "the access unit before" : "the access unit after");
        const std::vector<NalUnit>& foreign = aus[current + other];
        const auto slice =
            std::find_if(foreign.begin(), foreign.end(), [](const NalUnit& u) { return u.type == 20; });
        ASSERT_NE(slice, foreign.end());
        DecoderDriver driver(2, loopMode, false, 1);
        ASSERT_TRUE(driver.ok);
        driver.keepPictures = true;
        for (uint32_t a = 0; a < frames; ++a)
        {
            for (const NalUnit& u : aus[a])
                if (u.type != 20)
                    driver.Decode(u.bytes.data(), u.bytes.size(), 1, 3000 * a);
            if (a == current)
            {
                EXPECT_EQ(uint32_t(ZEL_H264_ERR_MISSING_BASE_LAYER),
                          driver.Decode(slice->bytes.data(), slice->bytes.size(), 1, 3000 * (a + other)));
                driver.results.clear();
            }
            for (const NalUnit& u : aus[a])
                if (u.type == 20)
                    driver.Decode(u.bytes.data(), u.bytes.size(), 1, 3000 * a);
            const size_t before = driver.pictures.size();
            driver.Drain();
            ASSERT_EQ(before + 1, driver.pictures.size()) << a;
            EXPECT_TRUE(driver.shown.back()) << a;
        }
        for (uint32_t r : driver.results)
            ADD_FAILURE() << "result " << r;
        for (uint32_t a = 0; a < frames; ++a)
            EXPECT_TRUE(driver.pictures[a] == rec[1][a]) << "picture " << a;
    }
}

/* An access unit's base layer is lost and only its enhancement slices arrive, with the scalability
   information telling their layer: the layers counted complete then belong to the access unit before,
   whose base picture they must not predict from. They are refused as lacking their base layer, or
   decoded right; never shown wrong with no error. */
TEST_F(H264EncoderSvcStream, EnhancementSlicesWithoutTheirBaseLayerAreRefused)
{
    const uint32_t lost = 4;
    for (const uint32_t loopMode :
         {uint32_t(ZEL_DECODING_LOOP_OFF), uint32_t(ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH)})
    {
        SCOPED_TRACE(testing::Message() << "loop mode " << loopMode);
        std::vector<std::vector<NalUnit>> aus;
        std::vector<std::vector<std::vector<uint8_t>>> rec;
        ASSERT_NO_FATAL_FAILURE(EncodeTwoLayers(lost + 1, loopMode, &aus, &rec));
        std::vector<NalUnit>& au = aus[lost];
        au.erase(std::remove_if(au.begin(), au.end(), [](const NalUnit& u) { return u.type != 20; }),
                 au.end());
        ASSERT_FALSE(au.empty());
        DecoderDriver driver(2, loopMode, false, 1);
        ASSERT_TRUE(driver.ok);
        driver.keepPictures = true;
        for (uint32_t a = 0; a < lost; ++a)
            driver.DecodeAccessUnit(aus[a]);
        ASSERT_TRUE(driver.results.empty()) << driver.results[0];
        ASSERT_EQ(lost, driver.pictures.size());
        const uint32_t set = driver.decoder.currentSet;
        driver.DecodeAccessUnit(au);
        if (driver.results.empty())
        {
            /* Shown or only kept as a reference, it must be the encoder's picture. */
            EXPECT_TRUE(LayerPicture_(driver.decoder.layers[set][1]) == rec[1][lost])
                << "a wrong picture with no error";
            if (driver.pictures.size() > lost)
                EXPECT_TRUE(driver.pictures[lost] == rec[1][lost]) << "a wrong picture shown with no error";
        }
        else
        {
            EXPECT_EQ(std::vector<uint32_t>(au.size(), uint32_t(ZEL_H264_ERR_MISSING_BASE_LAYER)),
                      driver.results);
            EXPECT_TRUE(driver.pictures.size() == lost || !driver.shown.back()) << "a refused picture shown";
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
