#include "codecs/VP9/ZelVp9EncLayerFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "codecs/VP9/ZelVp9BlockCost.h"
#include "codecs/VP9/ZelVp9Decoder.h"
#include "codecs/VP9/ZelVp9EncInter.h"
#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9ProbContext.h"
#include "codecs/VP9/tests/ZelVp9EncoderTestSupport.h"
#include "codecs/VP9/tests/ZelVp9StreamMaker.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <math.h>
#include <random>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The caller's side of the buffer callbacks: a buffer of the given capacity per layer frame, and what came
   back. */
struct Output_
{
    uint32_t capacity = 1u << 20;
    ZelDataBuffer buffer = {};
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> frames; /* every one handed back */
    uint32_t gets = 0, puts = 0;
    bool failGet = false;
};

ZelDataBuffer* Get_(uint32_t, uint32_t* ignored, void* userData)
{
    Output_* o = static_cast<Output_*>(userData);
    ++o->gets;
    /* a callback may write there */
    EXPECT_NE(ignored, nullptr);
    if (o->failGet)
        return NULL;
    return ZelDataBufferConstruct(&o->buffer, o->capacity, ZelAllocatorGetDefault());
}

void Put_(uint32_t, ZelDataBuffer* buffer, void* userData)
{
    Output_* o = static_cast<Output_*>(userData);
    ++o->puts;
    o->bytes.assign(buffer->data, buffer->data + buffer->size);
    o->frames.push_back(o->bytes);
    ZelDataBufferDestruct(buffer);
}

/* A picture of the layer: smooth areas, a bright square moving one sample per frame and a noisy
   quarter. */
void Paint_(ZelPaddedImage* image, uint32_t width, uint32_t height, uint32_t frame)
{
    std::mt19937 random(7 + frame);
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const uint32_t shift = plane ? 1 : 0, w = width >> shift, h = height >> shift;
        uint8_t* origin = plane == 0 ? image->luma : plane == 1 ? image->u : image->v;
        const int32_t stride = plane ? image->chromaStride : image->lumaStride;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const uint32_t lx = x << shift, ly = y << shift;
                uint32_t v = 90 + plane * 25 + (lx + ly) / 6;
                /* a cut: other content from frame 6 on */
                if (frame >= 6)
                    v = 40 + plane * 30 + ((lx / 12 + ly / 10) % 3) * 50;
                if (lx >= 30 + frame && lx < 80 + frame && ly >= 20 && ly < 60)
                    v = 220;
                if (lx >= width / 2 && ly >= height / 2)
                    v += random() % 48;
                origin[ptrdiff_t(y) * stride + x] = uint8_t(v > 255 ? 255 : v);
            }
    }
}

std::vector<uint8_t> Superframe_(const std::vector<std::vector<uint8_t>>& frames);
size_t I420Bytes_(uint32_t width, uint32_t height);

/* An encoder of one or two spatial layers whose frames the test prepares as the frame driver would:
   source, reconstruction, picture type, header and references. Each layer is decoded by libvpx (decoding up
   to that layer of the superframe) and by our decoder. */
class ZelVp9EncLayerFrameTest : public ZelVp9EncoderModuleTest
{
protected:
    ZelSharedPtr cfg = {};
    ZelVp9Encoder encoder;
    bool constructed = false;
    uint32_t layers = 1;
    ZelPaddedImage sources[3] = {}, recons[3][2] = {};
    uint32_t next[3] = {};
    vpx_codec_ctx_t vpx[3] = {};
    ZelVp9DecCfg decCfg;
    ZelVp9Decoder decoder;

    void Start(uint32_t w, uint32_t h, int32_t threads, uint32_t numLayers = 1, uint32_t temporalMode = 1)
    {
        ASSERT_TRUE(ZelVp9TestEncoderConfig(&cfg, int32_t(w), int32_t(h), numLayers, temporalMode, threads,
                                            ZelAllocatorGetDefault()));
        Construct(numLayers, true);
    }

    /* The encoder over cfg, with its pictures and decoders; with fixedQ every layer codes at its start q. */
    void Construct(uint32_t numLayers, bool fixedQ)
    {
        layers = numLayers;
        ZelAllocator* a = ZelAllocatorGetDefault();
        ASSERT_NE(ZelVp9EncoderConstruct(&encoder, &cfg, a), nullptr);
        constructed = true;
        ZelLogInitialize();
        ASSERT_EQ(encoder.numSLyrs, layers);
        for (uint32_t l = 0; l < layers; ++l)
        {
            ZelVp9EncoderSLyr* s = encoder.sLyrs[l];
            ASSERT_NE(ZelPaddedImageConstruct(&sources[l], s->width, s->height, 96, 48, 0, 0, 0, &encoder.alignedAllocator),
                      nullptr);
            for (ZelPaddedImage& r : recons[l])
                ASSERT_NE(ZelPaddedImageConstruct(&r, s->width, s->height, 96, 48, 0, 0, 1, &encoder.alignedAllocator),
                          nullptr);
            if (fixedQ)
            {
                s->rc->base.method = 0;
                RateController(l)->method = 0;
            }
            ASSERT_EQ(vpx_codec_dec_init(&vpx[l], vpx_codec_vp9_dx(), NULL, 0), VPX_CODEC_OK);
            ASSERT_EQ(vpx_codec_control(&vpx[l], VP9_DECODE_SVC_SPATIAL_LAYER, int(l)), VPX_CODEC_OK);
        }
        ZelVp9EncoderRelinkSLyrs_(&encoder);
        ZelVp9DecCfgConstruct(&decCfg);
        ASSERT_NE(ZelVp9DecoderConstruct(&decoder, &decCfg, NULL, ZelAllocatorGetDefault()), nullptr);
    }

    /* What the client runs for a camera: the plug-in's starting configuration for complexity High, bit rate
       Med, scalability High (three spatial layers) and frame rate Med, degradation on, on the six threads the
       resource manager gives it on a machine of eight cores or more. */
    void StartClient(uint32_t w, uint32_t h, uint32_t kbps)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelSharedPtr mode = {};
        ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                                                       ZEL_OPMODE_HIGH, ZEL_OPMODE_MED, a));
        const bool built = ZelVp9EncoderConfigConstructWithOperatingMode(&cfg, &mode, a) != NULL;
        ZelSharedPtrDestruct(&mode);
        ASSERT_TRUE(built);
        ASSERT_NE(nullptr, ZelVp9EncoderConfigSetMaxThreads(&cfg, 6));
        ASSERT_EQ(0u, ZelVp9EncoderConfigSetFrameDimensions(&cfg, int32_t(w), int32_t(h)));
        /* so that every decoded picture has its reconstruction to be compared with; nothing predicts from
           the pictures this adds */
        ZelVp9EncoderConfigEdit(&cfg)->reconstructAllTemporalLayers = 1;
        Construct(3, false);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ZelVp9EncoderSetBitrate(&encoder, kbps), 0u);
        ASSERT_EQ(ZelVp9EncoderSetFrameRate(&encoder, 30), 0u);
    }

    /* Each layer's spending from frame `from` of a clip on, booked as its rate control is charged: the frame
       and the nominal packet overhead of each of its tile columns (of one for a repeated picture). */
    struct LayerRates
    {
        int64_t spent[3] = {}, budget[3] = {};
        /* coded frames, and of them those at the lowest and at the largest q */
        uint32_t coded[3] = {}, lowest[3] = {}, largest[3] = {};
        uint32_t skipped[3][3] = {}; /* by spatial and temporal layer */
        int32_t shallowestLevel = 3; /* of degradation */
    };
    void CodeClip(uint32_t w, uint32_t h, const std::vector<uint8_t>& clip, uint32_t from, LayerRates* r,
                  bool checkDecodes)
    {
        const uint32_t count = uint32_t(clip.size() / I420Bytes_(w, h));
        for (uint32_t index = 0; index < count; ++index)
        {
            SCOPED_TRACE("frame " + std::to_string(index));
            Output_ out;
            ASSERT_EQ(EncodeVideoFrame(w, h, index, &out, clip.data() + index * I420Bytes_(w, h)), 0u);
            if (checkDecodes && !out.frames.empty())
            {
                ASSERT_EQ(out.frames.size(), layers);
                CheckShownLayers(out);
                ASSERT_FALSE(HasFatalFailure());
            }
            if (index < from)
                continue;
            r->shallowestLevel = std::min(r->shallowestLevel, encoder.gd->temporalLevel);
            for (uint32_t l = 0; l < layers; ++l)
            {
                r->budget[l] +=
                    int64_t(encoder.layerKbps[l][0]) * 1000 * encoder.frameIntervalNs / 1000000000;
                if (out.frames.size() != layers)
                    continue;
                const ZelVp9EncoderSLyr* s = encoder.sLyrs[l];
                r->spent[l] +=
                    int64_t(out.frames[l].size()) * 8 +
                    (s->skipped ? s->packetOverheadBits : s->packetOverheadBits << s->log2TileCols);
                if (s->skipped)
                {
                    ++r->skipped[l][s->temporalLayer < 3 ? s->temporalLayer : 2];
                    continue;
                }
                ++r->coded[l];
                r->lowest[l] += s->rc->base.qp <= s->rc->base.qpMin;
                r->largest[l] += s->rc->base.qp >= s->rc->base.qpMax;
            }
        }
    }

    /* A 128 x 64 screen at 30 frames a second whose adaptive frame rate codes 5 a second while it stands
       still. */
    void StartScreen()
    {
        Start(128, 64, 1);
        ASSERT_FALSE(HasFatalFailure());
        ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(encoder.config);
        c->synthetic = 1;
        ZelVideoAdaptiveFrameRateConfigContentBody* afr = ZelVideoAdaptiveFrameRateConfigEdit(&c->adaptiveFrameRate);
        afr->enable = 1;
        afr->lowFps = 5;
        ZelVp9EncoderRelinkSLyrs_(&encoder);
        ASSERT_EQ(ZelVp9EncoderSetFrameRate(&encoder, 30), 0u);
    }

    /* Spatial layer d's configuration, edited in place: the encoder reads it every frame. */
    ZelVideoEncoderDependencyLayerConfigContentBody* Basic(uint32_t d)
    {
        ZelVp9EncoderDependencyLayerConfigContentBody* dl = ZelVp9EncoderDependencyLayerConfigEdit(
            &ZelVp9EncoderConfigEdit(encoder.config)->dependencyLayerConfigs.begin[d]);
        return ZelVideoEncoderDependencyLayerConfigEdit(&dl->basicDLyrCfg);
    }
    ZelVideoRateControllerContentBody* RateController(uint32_t d)
    {
        ZelVideoEncoderQualityLayerConfigContentBody* q =
            ZelVideoEncoderQualityLayerConfigEdit(&Basic(d)->qualityLayerConfigs.begin[0]);
        return ZelVideoRateControllerEdit(&q->rateController);
    }
    ZelVideoEncoderTemporalLayerConfigContentBody* TemporalLayer(uint32_t d, uint32_t t)
    {
        return ZelVideoEncoderTemporalLayerConfigEdit(&Basic(d)->temporalLayerConfigs.begin[t]);
    }

    void Stop()
    {
        if (!constructed)
            return;
        ZelVp9DecoderDestruct(&decoder);
        for (uint32_t l = 0; l < layers; ++l)
        {
            vpx_codec_destroy(&vpx[l]);
            ZelPaddedImageDestruct(&sources[l]);
            for (ZelPaddedImage& r : recons[l])
                ZelPaddedImageDestruct(&r);
        }
        ZelLogUninitialize();
        ZelVp9EncoderDestruct(&encoder);
        ZelSharedPtrDestruct(&cfg);
        constructed = false;
        next[0] = next[1] = next[2] = 0;
    }

    void TearDown() override
    {
        Stop();
        ZelVp9EncoderModuleTest::TearDown();
    }

    /* Prepares layer l's frame: q index, key or predicted, scene-change level, frame kind. */
    ZelVp9EncoderSLyr* Prepare(bool key, uint32_t q, uint32_t sceneLevel, uint32_t frameKind, uint32_t frame,
                               uint32_t l = 0)
    {
        ZelVp9EncoderSLyr* s = encoder.sLyrs[l];
        Paint_(&sources[l], s->width, s->height, frame);
        s->source = sources[l];
        s->recon = &recons[l][next[l]];
        s->recon->lumaPadded = 0;
        next[l] ^= 1;
        s->startQ = int32_t(q);
        s->rc->keyPicture = key;
        s->pictureType = key ? ZEL_VP9_ENC_KEY_PICTURE : 0;
        s->temporalLayer = 0;
        s->sceneChangeLevel = uint8_t(sceneLevel);
        s->frameKind = uint8_t(frameKind);
        s->costMethod = ZEL_VP9_COST_HALF;
        ZelVp9FrameHeader* h = &s->frameHeader.base;
        h->frameType = key && l == 0 ? 0 : 1;
        h->intra = key && l == 0;
        h->showFrame = 1;
        h->errorResilientMode = 1;
        h->resetFrameContext = 0;
        h->refreshFrameContext = 0;
        h->frameParallelDecodingMode = 1;
        h->frameContextIdx = 0;
        ZelVp9SetupPastIndependence(h);
        ZelVp9EncoderSetSLyrReferences_(s, 0);
        if (h->frameType != 0)
            EXPECT_EQ(ZelVp9RefSlotsGetActive(encoder.activeRefs, encoder.refSlots, h->refFrameIdx), 0);
        encoder.probabilities = ZelVp9DefaultProbContext;
        return s;
    }

    /* Both decoders rebuild the encoder's (deblocked) reconstruction of layer l from its frame (ours) and
       from the superframe up to it (libvpx). */
    void CheckDecodes(const std::vector<uint8_t>& superframe, const std::vector<uint8_t>& bytes, uint32_t l,
                      const ZelPaddedImage* recon)
    {
        const uint32_t width = encoder.sLyrs[l]->width, height = encoder.sLyrs[l]->height;
        ASSERT_EQ(vpx_codec_decode(&vpx[l], superframe.data(), unsigned(superframe.size()), NULL, 0), VPX_CODEC_OK)
            << vpx_codec_error_detail(&vpx[l]);
        vpx_codec_iter_t iter = NULL;
        const vpx_image_t* image = vpx_codec_get_frame(&vpx[l], &iter);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->d_w, width);
        ZelDataBuffer data = {};
        data.data = const_cast<uint8_t*>(bytes.data());
        data.size = uint32_t(bytes.size());
        uint32_t decoded = 0;
        ASSERT_EQ(ZelVp9DecoderDecode(&decoder, &data, 0, 0, l, 0, &decoded), 0u);
        const ZelPaddedImage* ours = ZelVp9DecoderGetCurrentPicture(&decoder, l);
        ASSERT_NE(ours, nullptr);
        for (uint32_t plane = 0; plane < 3; ++plane)
        {
            const uint32_t shift = plane ? 1 : 0;
            const int32_t stride = plane ? recon->chromaStride : recon->lumaStride;
            const int32_t oursStride = plane ? ours->chromaStride : ours->lumaStride;
            const uint8_t* mine = plane == 0 ? recon->luma : plane == 1 ? recon->u : recon->v;
            const uint8_t* theirs = plane == 0 ? ours->luma : plane == 1 ? ours->u : ours->v;
            for (uint32_t r = 0; r < height >> shift; ++r)
            {
                const uint8_t* row = mine + ptrdiff_t(r) * stride;
                /* sample by sample only where a row differs, which names the first sample */
                if (memcmp(image->planes[plane] + r * image->stride[plane], row, width >> shift) == 0 &&
                    memcmp(theirs + ptrdiff_t(r) * oursStride, row, width >> shift) == 0)
                    continue;
                for (uint32_t c = 0; c < width >> shift; ++c)
                {
                    ASSERT_EQ(image->planes[plane][r * image->stride[plane] + c], mine[ptrdiff_t(r) * stride + c])
                        << "libvpx " << plane << " " << r << " " << c;
                    ASSERT_EQ(theirs[ptrdiff_t(r) * oursStride + c], mine[ptrdiff_t(r) * stride + c])
                        << "ours " << plane << " " << r << " " << c;
                }
            }
        }
    }

    void CheckDecodes(const std::vector<uint8_t>& bytes, const ZelPaddedImage* recon)
    {
        CheckDecodes(bytes, bytes, 0, recon);
    }

    /* One I420 frame through the frame driver: the given planes (width × height, then both chroma planes of
       half the size rounded up) or, without them, a painted picture. */
    ZelVp9CodecResult EncodeVideoFrame(uint32_t width, uint32_t height, uint32_t index, Output_* out,
                                       const uint8_t* i420 = nullptr, const uint32_t* rateHints = nullptr,
                                       const uint32_t* requests = nullptr)
    {
        ZelVideoFrame frame;
        if (ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, NULL, 0, NULL,
                                   ZelAllocatorGetDefault()) == NULL)
            return ZEL_VP9_RESULT_NO_MEMORY;
        ZelPaddedImage view = {};
        view.luma = ZelVideoFrameGetPlaneData(&frame, 0);
        view.u = ZelVideoFrameGetPlaneData(&frame, 1);
        view.v = ZelVideoFrameGetPlaneData(&frame, 2);
        view.lumaStride = int32_t(ZelVideoFrameGetPlanePitch(&frame, 0));
        view.chromaStride = int32_t(ZelVideoFrameGetPlanePitch(&frame, 1));
        if (i420 == nullptr)
            Paint_(&view, width, height, index);
        for (uint32_t plane = 0; i420 != nullptr && plane < 3; ++plane)
        {
            const uint32_t w = plane ? (width + 1) / 2 : width, h = plane ? (height + 1) / 2 : height;
            uint8_t* to = plane == 0 ? view.luma : plane == 1 ? view.u : view.v;
            const int32_t stride = plane ? view.chromaStride : view.lumaStride;
            for (uint32_t r = 0; r < h; ++r, i420 += w)
                memcpy(to + ptrdiff_t(r) * stride, i420, w);
        }
        const uint32_t normal[3] = {}, hints[3] = {};
        const ZelVp9CodecResult r = ZelVp9EncoderEncodeFromVideoFrame(&encoder, requests != nullptr ? requests : normal,
                                                                      &frame, Get_, Put_, out,
                                                                      rateHints != nullptr ? rateHints : hints);
        ZelVideoFrameDestruct(&frame);
        return r;
    }

    /* Every layer of a frame decodes to what it shows: its reconstruction or, a layer over its target or
       above one that is, its last kept picture again. A top layer that degradation left out has no frame. */
    void CheckShownLayers(const Output_& out)
    {
        for (uint32_t l = 0; l < layers && l < out.frames.size(); ++l)
        {
            const ZelVp9EncoderSLyr* s = encoder.sLyrs[l];
            const ZelPaddedImage* shown =
                s->skipped ? encoder.refSlots[ZelVp9EncoderShownSlot_(&encoder, s)] : s->recon;
            CheckDecodes(Superframe_(out.frames), out.frames[l], l, shown);
            ASSERT_FALSE(HasFatalFailure()) << l;
        }
    }

    /* The plug-in's set-up of a camera: 2 spatial × 3 temporal layers, the medium operating mode, the
       FrameBased1 rate model, automatic degradation parameters down to the lowest temporal level given. */
    void StartCameraLike(uint32_t w, uint32_t h, uint32_t kbps, uint32_t lowestTemporalLevel,
                         uint32_t spatialLayers = 2)
    {
        Start(w, h, 1, spatialLayers, 3);
        ASSERT_FALSE(HasFatalFailure());
        ZelSharedPtr mode = {};
        /* three spatial layers are the high scalability's */
        ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(
                               &mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                               spatialLayers == 3 ? ZEL_OPMODE_HIGH : ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                               ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelVp9EncoderSetOperatingMode(&encoder, &mode));
        ZelSharedPtrDestruct(&mode);
        ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(encoder.config);
        ZelVideoGracefulDegradationConfigContentBody* gdc =
            ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation);
        ASSERT_TRUE(gdc->enable && gdc->automaticParameterControl);
        gdc->lowestTemporalLevel = lowestTemporalLevel;
        c->reconstructAllTemporalLayers = 1;
        /* the fixture fixes q; here the configured rate model chooses it */
        for (uint32_t l = 0; l < layers; ++l)
            RateController(l)->method = 2;
        ZelVp9EncoderRelinkSLyrs_(&encoder);
        ASSERT_EQ(ZelVp9EncoderSetBitrate(&encoder, kbps), 0u);
        ASSERT_EQ(ZelVp9EncoderSetFrameRate(&encoder, 30), 0u);
    }

    /* Fresh decoders, for a stream that starts again at another size. */
    void RestartDecoders()
    {
        ZelVp9DecoderDestruct(&decoder);
        ASSERT_NE(ZelVp9DecoderConstruct(&decoder, &decCfg, NULL, ZelAllocatorGetDefault()), nullptr);
        for (uint32_t l = 0; l < layers; ++l)
        {
            vpx_codec_destroy(&vpx[l]);
            ASSERT_EQ(vpx_codec_dec_init(&vpx[l], vpx_codec_vp9_dx(), NULL, 0), VPX_CODEC_OK);
            ASSERT_EQ(vpx_codec_control(&vpx[l], VP9_DECODE_SVC_SPATIAL_LAYER, int(l)), VPX_CODEC_OK);
        }
    }

    /* Mean absolute luma error of layer l's reconstruction against its source. */
    double Error(const ZelPaddedImage* recon, uint32_t l = 0) const
    {
        const ZelPaddedImage& source = sources[l];
        const uint32_t width = encoder.sLyrs[l]->width, height = encoder.sLyrs[l]->height;
        uint64_t sum = 0;
        for (uint32_t r = 0; r < height; ++r)
            for (uint32_t c = 0; c < width; ++c)
                sum += uint32_t(abs(int32_t(source.luma[ptrdiff_t(r) * source.lumaStride + c]) -
                                    recon->luma[ptrdiff_t(r) * recon->lumaStride + c]));
        return double(sum) / (width * height);
    }
};

/* Layer frames one after another, then the index that makes them one superframe (sizes in 4 bytes). */
std::vector<uint8_t> Superframe_(const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<uint8_t> out;
    const uint8_t marker = uint8_t(0xC0 | 3 << 3 | (frames.size() - 1));
    for (const std::vector<uint8_t>& f : frames)
        out.insert(out.end(), f.begin(), f.end());
    out.push_back(marker);
    for (const std::vector<uint8_t>& f : frames)
        for (uint32_t i = 0; i < 4; ++i)
            out.push_back(uint8_t(f.size() >> (8 * i)));
    out.push_back(marker);
    return out;
}

/* A key frame, then predicted frames (changed, unchanged on the base temporal layer, counted and not), in
   one and four tile columns: every frame decodes in libvpx and our decoder to the encoder's deblocked
   reconstruction, which stays near the source. */
TEST_F(ZelVp9EncLayerFrameTest, KeyThenPredictedFramesDecode)
{
    struct Case
    {
        uint32_t width, height;
        int32_t threads;
        uint32_t q, tiles;
    } cases[] = {{200, 136, 1, 60, 1}, {520, 96, 4, 120, 2}, {64, 64, 1, 1, 1}, {200, 120, 1, 200, 1}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " q " + std::to_string(k.q));
        Stop();
        Start(k.width, k.height, k.threads);
        ASSERT_FALSE(HasFatalFailure());
        struct Frame
        {
            bool key;
            uint32_t sceneLevel, frameKind;
        } frames[] = {{true, 1, 1}, {false, 1, 1}, {false, 0, 1}, {false, 2, 3}, {false, 1, 1}};
        uint32_t index = 0;
        for (const Frame& f : frames)
        {
            SCOPED_TRACE("frame " + std::to_string(index));
            ZelVp9EncoderSLyr* s = Prepare(f.key, k.q, f.sceneLevel, f.frameKind, index++);
            Output_ out;
            uint32_t bits = 0, overhead = 0;
            ASSERT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &out, 0, &bits, &overhead), 0u);
            ZelVp9EncoderLoopFilterSLyr_(&encoder, s);
            EXPECT_EQ(out.gets, 1u);
            EXPECT_EQ(out.puts, 1u);
            EXPECT_EQ(bits, 8 * out.bytes.size());
            EXPECT_EQ(s->frameHeader.base.baseQIdx, k.q);
            EXPECT_EQ(encoder.refSlots[0], s->recon);
            EXPECT_EQ(1u << s->log2TileCols, k.tiles);
            /* deblocked from q 60 up */
            EXPECT_EQ(s->frameHeader.base.loopFilterLevel > 0, k.q >= 60);
            CheckDecodes(out.bytes, s->recon);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_LT(Error(s->recon), k.q < 100 ? 4.0 : 8.0);
        }
    }
}

/* A coded frame saves its probabilities into the context it names only when it asks for the refresh. */
TEST_F(ZelVp9EncLayerFrameTest, FrameContextIsSavedOnlyOnRefresh)
{
    Start(64, 64, 1);
    ASSERT_FALSE(HasFatalFailure());
    ZelVp9ProbContext untouched;
    memset(&untouched, 0, sizeof(untouched));
    uint32_t index = 0;
    for (uint8_t refresh : {0, 1})
    {
        SCOPED_TRACE(int(refresh));
        ZelVp9EncoderSLyr* s = Prepare(index == 0, 40, 1, 1, index);
        ++index;
        s->frameHeader.base.refreshFrameContext = refresh;
        s->frameHeader.base.frameContextIdx = 2;
        encoder.savedProbabilities[2] = untouched;
        Output_ out;
        uint32_t bits = 0, overhead = 0;
        ASSERT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &out, 0, &bits, &overhead), 0u);
        const ZelVp9ProbContext& expected = refresh ? encoder.probabilities : untouched;
        EXPECT_EQ(memcmp(&encoder.savedProbabilities[2], &expected, sizeof(expected)), 0);
        EXPECT_EQ(memcmp(&encoder.savedProbabilities[0], &ZelVp9DefaultProbContext, sizeof(ZelVp9ProbContext)), 0);
    }
}

/* What fails hands back nothing: no buffer (5), a buffer too small (14, size 0, nothing written past it),
   and a layer that graceful degradation switched off is skipped without asking for a buffer, its bits
   those of the last coded frame. None of them moves the reference slots. */
TEST_F(ZelVp9EncLayerFrameTest, FailuresAndSkips)
{
    Start(256, 128, 1);
    ASSERT_FALSE(HasFatalFailure());
    uint32_t bits = 0, overhead = 0;
    ZelVp9EncoderSLyr* s = Prepare(true, 40, 1, 1, 0);
    Output_ none;
    none.failGet = true;
    EXPECT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &none, 0, &bits, &overhead),
              ZEL_VP9_RESULT_OUTPUT_CALLBACK_NO_MEMORY);
    EXPECT_EQ(none.puts, 0u);
    EXPECT_EQ(encoder.refSlots[0], nullptr);
    for (uint32_t capacity : {8u, 3000u})
    {
        SCOPED_TRACE(capacity);
        Output_ small;
        small.capacity = capacity;
        s = Prepare(true, 40, 1, 1, 0);
        EXPECT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &small, 0, &bits, &overhead),
                  ZEL_VP9_RESULT_BUFFER_TOO_SMALL);
        EXPECT_EQ(small.puts, 1u);
        EXPECT_TRUE(small.bytes.empty());
        EXPECT_EQ(encoder.refSlots[0], nullptr);
    }
    /* the frame driver starts every layer frame from its saved probabilities */
    s = Prepare(true, 40, 1, 1, 0);
    Output_ out;
    ASSERT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &out, 0, &bits, &overhead), 0u);
    ZelVp9EncoderLoopFilterSLyr_(&encoder, s);
    CheckDecodes(out.bytes, s->recon);
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t keyBits = bits;
    ZelPaddedImage* keyRecon = s->recon;

    ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation)->enable = 1;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    encoder.gd->temporalLayerOn[0][0] = 0;
    s = Prepare(false, 40, 1, 1, 1);
    Output_ skipped;
    bits = 1;
    EXPECT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &skipped, 0, &bits, &overhead), 0u);
    EXPECT_EQ(skipped.gets, 0u);
    EXPECT_EQ(bits, keyBits);
    EXPECT_EQ(encoder.refSlots[0], keyRecon);
}

/* Two spatial layers: a key picture (the upper layer predicted from the lower one at twice its size), then
   predicted pictures, each packed into a superframe; every layer decodes to the encoder's reconstruction. */
uint32_t OverheadOfPuts_(void* userData)
{
    return 1000 + static_cast<Output_*>(userData)->puts;
}

/* With a callback the layer's overhead is the callback's answer, asked with the encode's data once the
   picture is put. */
TEST_F(ZelVp9EncLayerFrameTest, OverheadIsAskedOfTheCallbackWithTheEncodesData)
{
    Start(320, 176, 4, 2);
    ASSERT_FALSE(HasFatalFailure());
    ZelVp9EncoderSetOverheadCallback(&encoder, OverheadOfPuts_);
    ZelVp9EncoderSLyr* s = Prepare(true, 50, 1, 1, 0, 0);
    Output_ out;
    uint32_t bits = 0, overhead = 0;
    ASSERT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &out, 0, &bits, &overhead), 0u);
    EXPECT_EQ(out.puts, 1u);
    EXPECT_EQ(overhead, 1001u);
    EXPECT_GT(bits, 0u);
}

TEST_F(ZelVp9EncLayerFrameTest, TwoSpatialLayersInSuperframes)
{
    Start(320, 176, 4, 2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(encoder.sLyrs[1]->lower, encoder.sLyrs[0]);
    for (uint32_t frame = 0; frame < 4; ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        std::vector<std::vector<uint8_t>> bytes;
        const ZelPaddedImage* reconOf[2] = {};
        for (uint32_t l = 0; l < 2; ++l)
        {
            ZelVp9EncoderSLyr* s = Prepare(frame == 0, 50 + 20 * l, frame == 2 ? 0 : 1, 1 + 2 * (frame == 3), frame, l);
            Output_ out;
            uint32_t bits = 0, overhead = 0;
            ASSERT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &out, l, &bits, &overhead), 0u);
            ZelVp9EncoderLoopFilterSLyr_(&encoder, s);
            EXPECT_EQ(encoder.refSlots[l], s->recon);
            EXPECT_LT(Error(s->recon, l), 6.0) << l;
            bytes.push_back(out.bytes);
            reconOf[l] = s->recon;
        }
        const std::vector<uint8_t> superframe = Superframe_(bytes);
        for (uint32_t l = 0; l < 2; ++l)
        {
            CheckDecodes(superframe, bytes[l], l, reconOf[l]);
            ASSERT_FALSE(HasFatalFailure()) << l;
        }
    }
}

/* A higher layer in BaseOnly intra coding follows the layer below: each block one level larger than the
   lower block under it (smaller only at the frame's edge or where its 8x8 searches split a 16x16), from the
   lower layer where that block is intra, else predicted from LAST; both layers decode to the reconstruction,
   also on a cut where the lower layer turns intra and at frame kind 3. */
TEST_F(ZelVp9EncLayerFrameTest, HigherLayerGuidedByTheLayerBelow)
{
    Start(320, 176, 1, 2);
    ASSERT_FALSE(HasFatalFailure());
    struct Frame
    {
        uint32_t index, frameKind;
    } frames[] = {{0, 1}, {1, 1}, {2, 3}, {6, 1}, {7, 1}};
    uint32_t followed = 0, larger = 0, lowerIntra = 0;
    for (const Frame& f : frames)
    {
        SCOPED_TRACE("frame " + std::to_string(f.index));
        std::vector<std::vector<uint8_t>> bytes;
        const ZelPaddedImage* reconOf[2] = {};
        for (uint32_t l = 0; l < 2; ++l)
        {
            ZelVp9EncoderSLyr* s = Prepare(f.index == 0, 60 + 20 * l, 1, f.frameKind, f.index, l);
            s->intraCodingMode = ZEL_INTRA_CODING_BASE_ONLY;
            Output_ out;
            uint32_t bits = 0, overhead = 0;
            ASSERT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &out, l, &bits, &overhead), 0u);
            ZelVp9EncoderLoopFilterSLyr_(&encoder, s);
            EXPECT_LT(Error(s->recon, l), 8.0) << l;
            bytes.push_back(out.bytes);
            reconOf[l] = s->recon;
        }
        const std::vector<uint8_t> superframe = Superframe_(bytes);
        for (uint32_t l = 0; l < 2; ++l)
        {
            CheckDecodes(superframe, bytes[l], l, reconOf[l]);
            ASSERT_FALSE(HasFatalFailure()) << l;
        }
        const ZelVp9EncoderSLyr* lower = encoder.sLyrs[0];
        const ZelVp9EncoderSLyr* upper = encoder.sLyrs[1];
        /* the key picture's partition too follows the lower layer's, its blocks predicted from it */
        for (uint32_t r = 0; r < upper->miRows; ++r)
            for (uint32_t c = 0; c < upper->miCols; ++c)
            {
                const size_t la = size_t(r / 2) * lower->miColsAligned + c / 2;
                const ZelVp9ModeInfo& lm = lower->modeInfo[la];
                const ZelVp9ModeInfo& um = upper->modeInfo[size_t(r) * upper->miColsAligned + c];
                const ZelVp9MvInfo& uv = upper->mvs[0][size_t(r) * upper->miColsAligned + c];
                const uint32_t expected = lm.blockLevel > 0 ? lm.blockLevel - 1u : 0u;
                ASSERT_GE(um.blockLevel, expected) << r << " " << c;
                followed += um.blockLevel == expected;
                larger += um.blockLevel > expected;
                if (lm.subModes[3] < ZEL_VP9_NEARESTMV)
                {
                    ++lowerIntra;
                    ASSERT_EQ(uv.refFrame[0], 2) << r << " " << c;
                }
                else
                    ASSERT_EQ(uv.refFrame[0], 1) << r << " " << c;
            }
    }
    EXPECT_GT(followed, 4 * larger);
    EXPECT_GT(lowerIntra, 0u);
}

/* The frame driver: video frames in, a superframe of the spatial layers out. The first frame is a key
   picture in every layer although none is asked for, the next ones are predicted in the temporal pattern
   of the layers in use (0 1 with two, 0 2 1 2 with three); each layer decodes to the encoder's
   reconstruction of it, and a second encoder given the same frames writes the same bytes. A frame that is
   not I420 is refused before anything changes. */
TEST_F(ZelVp9EncLayerFrameTest, FramesToSuperframes)
{
    struct Case
    {
        uint32_t width, height, layers;
        int32_t threads;
        uint32_t temporalMode;
        uint32_t pattern[4];
    } cases[] = {{200, 120, 1, 1, 1, {0, 0, 0, 0}},
                 {320, 176, 2, 4, 1, {0, 0, 0, 0}},
                 {200, 120, 1, 1, 2, {0, 1, 0, 1}},
                 {320, 176, 2, 4, 3, {0, 2, 1, 2}}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " layers " +
                     std::to_string(k.layers) + " temporal mode " + std::to_string(k.temporalMode));
        std::vector<std::vector<uint8_t>> runs[2];
        uint32_t moved = 0, intra = 0;
        for (uint32_t run = 0; run < 2; ++run)
        {
            Stop();
            Start(k.width, k.height, k.threads, k.layers, k.temporalMode);
            ASSERT_FALSE(HasFatalFailure());
            /* no frame may be dropped for the rate here */
            ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation)
                ->enable = 0;
            ZelVp9EncoderRelinkSLyrs_(&encoder);
            ZelVideoFrame nv12;
            ASSERT_NE(ZelVideoFrameConstruct(&nv12, ZelVideoFormatCode("NV12"), k.width, k.height, NULL, 0, NULL,
                                             ZelAllocatorGetDefault()),
                      nullptr);
            Output_ refused;
            EXPECT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&encoder, NULL, &nv12, Get_, Put_, &refused, NULL),
                      ZEL_VP9_RESULT_NOT_I420);
            EXPECT_EQ(refused.gets, 0u);
            EXPECT_EQ(encoder.reconfigured, 1);
            ZelVideoFrameDestruct(&nv12);
            for (uint32_t index = 0; index < 8; ++index)
            {
                SCOPED_TRACE("frame " + std::to_string(index));
                Output_ out;
                ASSERT_EQ(EncodeVideoFrame(k.width, k.height, index, &out), 0u);
                ASSERT_EQ(out.frames.size(), k.layers);
                for (uint32_t l = 0; l < k.layers; ++l)
                {
                    const ZelVp9EncoderSLyr* s = encoder.sLyrs[l];
                    /* the cut may be detected as a scene change and coded as a key picture */
                    const bool key = s->pictureType == ZEL_VP9_ENC_KEY_PICTURE;
                    EXPECT_EQ(key, index == 0 || (index == 6 && key)) << l;
                    EXPECT_EQ(s->frameHeader.base.frameType, key && l == 0 ? 0 : 1) << l;
                    EXPECT_EQ(s->temporalLayer, k.pattern[index % 4]) << l;
                    EXPECT_GE(s->frameHeader.base.baseQIdx, 1) << l;
                }
                /* the moving square is followed by vectors; after the cut the base layer turns to intra */
                for (uint32_t r = 0; index == 6 && r < encoder.sLyrs[0]->miRows; ++r)
                    for (uint32_t c = 0; c < encoder.sLyrs[0]->miCols; ++c)
                        intra += encoder.sLyrs[0]->mvs[0][r * encoder.sLyrs[0]->miColsAligned + c].refFrame[0] == 0;
                for (uint32_t l = 0; index > 0 && l < k.layers; ++l)
                {
                    const ZelVp9EncoderSLyr* s = encoder.sLyrs[l];
                    for (uint32_t r = 0; r < s->miRows; ++r)
                        for (uint32_t c = 0; c < s->miCols; ++c)
                            moved += s->mvs[0][r * s->miColsAligned + c].mv[3][0].x != 0;
                }
                const std::vector<uint8_t> superframe = k.layers == 1 ? out.frames[0] : Superframe_(out.frames);
                runs[run].push_back(superframe);
                for (uint32_t l = 0; l < k.layers; ++l)
                {
                    CheckDecodes(superframe, out.frames[l], l, encoder.sLyrs[l]->recon);
                    ASSERT_FALSE(HasFatalFailure()) << l;
                }
            }
        }
        EXPECT_TRUE(runs[0] == runs[1]);
        EXPECT_GT(moved, 0u);
        EXPECT_GT(intra, 0u);
    }
}

/* A new picture size given to a running encoder: the layers' pictures are rebuilt, so nothing of the
   old ones (reference slots, the analysis reference, the previous vectors) may be read again. The next
   frame is a key picture at the new size in every layer and the stream goes on decoding to the
   reconstruction; the rebuild also survives a change back. */
TEST_F(ZelVp9EncLayerFrameTest, NewSizeWhileRunning)
{
    Start(128, 64, 1, 2, 3);
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t sizes[][2] = {{128, 64}, {192, 96}, {128, 64}};
    uint32_t index = 0;
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        if (index > 0)
        {
            ZelSharedPtr next = {};
            ASSERT_TRUE(ZelVp9TestEncoderConfig(&next, int32_t(size[0]), int32_t(size[1]), layers, 3, 1,
                                                ZelAllocatorGetDefault()));
            EXPECT_EQ(ZelVp9EncoderSetEncoderConfig(&encoder, &next), ZEL_VP9_RESULT_OK);
            ZelSharedPtrDestruct(&next);
            RestartDecoders();
            ASSERT_FALSE(HasFatalFailure());
        }
        for (uint32_t frame = 0; frame < 3; ++frame, ++index)
        {
            SCOPED_TRACE("frame " + std::to_string(index));
            Output_ out;
            ASSERT_EQ(EncodeVideoFrame(size[0], size[1], index, &out), 0u);
            ASSERT_EQ(out.frames.size(), layers);
            for (uint32_t l = 0; l < layers; ++l)
            {
                EXPECT_EQ(encoder.sLyrs[l]->width, size[0] >> (layers - 1 - l));
                EXPECT_EQ(encoder.sLyrs[l]->pictureType == ZEL_VP9_ENC_KEY_PICTURE, frame == 0) << l;
                CheckDecodes(Superframe_(out.frames), out.frames[l], l, encoder.sLyrs[l]->recon);
                ASSERT_FALSE(HasFatalFailure()) << l;
            }
        }
    }
}

/* A clip of ffmpeg's test sources as I420 frames, one after another. */
std::vector<uint8_t> Clip_(const std::string& source, uint32_t width, uint32_t height, uint32_t frames)
{
    std::vector<uint8_t> raw;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    vp9test::ReadCommand("ffmpeg -nostdin -loglevel error -f lavfi -i " + source + "=size=" + size +
                             ":rate=30 -vf format=yuv420p" + (source == "testsrc2" ? ",noise=alls=16:allf=t" : "") +
                             " -frames:v " + std::to_string(frames) + " -f rawvideo -",
                         &raw);
    return raw;
}

size_t I420Bytes_(uint32_t width, uint32_t height)
{
    return size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
}

/* The visible planes of a picture in vpxdec's I420 layout, appended. */
void AppendI420_(std::vector<uint8_t>* out, const ZelPaddedImage* picture, uint32_t width, uint32_t height)
{
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const uint32_t w = plane ? (width + 1) / 2 : width, h = plane ? (height + 1) / 2 : height;
        const uint8_t* from = plane == 0 ? picture->luma : plane == 1 ? picture->u : picture->v;
        const int32_t stride = plane ? picture->chromaStride : picture->lumaStride;
        for (uint32_t r = 0; r < h; ++r)
            out->insert(out->end(), from + ptrdiff_t(r) * stride, from + ptrdiff_t(r) * stride + w);
    }
}

/* A temporary file holding the given bytes; removed with the record. */
struct TempFile_
{
    char path[32] = "/tmp/quilo-vp9enc-XXXXXX";
    bool ok = false;
    explicit TempFile_(const std::vector<uint8_t>& bytes)
    {
        const int fd = mkstemp(path);
        if (fd < 0)
            return;
        ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        close(fd);
    }
    ~TempFile_() { unlink(path); }
};

/* An IVF file of the given frames. */
std::vector<uint8_t> Ivf_(const std::vector<std::vector<uint8_t>>& frames, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> ivf = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '9', '0'};
    auto le = [&ivf](uint64_t v, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            ivf.push_back(uint8_t(v >> (8 * i)));
    };
    le(width, 2), le(height, 2), le(30, 4), le(1, 4), le(frames.size(), 4), le(0, 4);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        le(frames[i].size(), 4), le(i, 8);
        ivf.insert(ivf.end(), frames[i].begin(), frames[i].end());
    }
    return ivf;
}

/* The MD5 column of ffmpeg's framemd5 listing of a file read with the given input options. */
std::vector<std::string> FrameMd5s_(const std::string& input)
{
    std::vector<uint8_t> listing;
    std::vector<std::string> sums;
    if (!vp9test::ReadCommand("ffmpeg -nostdin -loglevel error -threads 1 " + input + " -f framemd5 -", &listing))
        return sums;
    std::string line;
    for (uint8_t c : listing)
    {
        if (c != '\n')
        {
            line += char(c);
            continue;
        }
        if (!line.empty() && line[0] != '#')
            sums.push_back(line.substr(line.rfind(',') + 1));
        line.clear();
    }
    return sums;
}

/* Test-source clips (camera-like with noise, screen-like; sizes that are no multiples of 8) with 1 to 3 spatial and 1
   to 3 temporal layers, 1 and 4 threads, every temporal layer reconstructed. The superframes in an IVF file
   decode in vpxdec, layer by layer, to the encoder's reconstruction of that layer; libvpx in process and our
   decoder agree on every layer frame; ffmpeg's frame MD5s of a single-layer stream are those of the
   reconstruction. */
TEST_F(ZelVp9EncLayerFrameTest, ClipsDecodeInOtherDecoders)
{
    struct Case
    {
        const char* source;
        uint32_t width, height, layers, temporalMode;
        int32_t threads;
        uint32_t fps;
    } cases[] = {{"testsrc2", 202, 118, 1, 1, 1, 30}, {"testsrc", 176, 96, 1, 3, 4, 15},
                 {"testsrc2", 320, 176, 2, 2, 4, 30}, {"testsrc", 330, 186, 3, 3, 1, 15},
                 {"testsrc2", 352, 200, 3, 3, 4, 15}};
    const uint32_t count = 6;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.source) + " " + std::to_string(k.width) + "x" + std::to_string(k.height) +
                     " layers " + std::to_string(k.layers) + " temporal mode " + std::to_string(k.temporalMode) +
                     " threads " + std::to_string(k.threads));
        const std::vector<uint8_t> clip = Clip_(k.source, k.width, k.height, count);
        ASSERT_EQ(clip.size(), count * I420Bytes_(k.width, k.height)) << "ffmpeg made no clip";
        Stop();
        Start(k.width, k.height, k.threads, k.layers, k.temporalMode);
        ASSERT_FALSE(HasFatalFailure());
        ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(encoder.config);
        ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
        c->reconstructAllTemporalLayers = 1;
        ZelVp9EncoderRelinkSLyrs_(&encoder);
        ASSERT_EQ(ZelVp9EncoderSetFrameRate(&encoder, k.fps), 0u);
        std::vector<std::vector<uint8_t>> superframes;
        std::vector<uint8_t> recons[3];
        std::vector<uint32_t> temporal;
        for (uint32_t index = 0; index < count; ++index)
        {
            SCOPED_TRACE("frame " + std::to_string(index));
            Output_ out;
            ASSERT_EQ(EncodeVideoFrame(k.width, k.height, index, &out,
                                       clip.data() + index * I420Bytes_(k.width, k.height)),
                      0u);
            ASSERT_EQ(out.frames.size(), k.layers);
            superframes.push_back(k.layers == 1 ? out.frames[0] : Superframe_(out.frames));
            temporal.push_back(encoder.sLyrs[0]->temporalLayer);
            for (uint32_t l = 0; l < k.layers; ++l)
            {
                const ZelVp9EncoderSLyr* s = encoder.sLyrs[l];
                AppendI420_(&recons[l], s->recon, s->width, s->height);
                CheckDecodes(superframes.back(), out.frames[l], l, s->recon);
                ASSERT_FALSE(HasFatalFailure()) << l;
            }
        }
        const std::vector<uint32_t> pattern = k.temporalMode == 1   ? std::vector<uint32_t>{0, 0, 0, 0, 0, 0}
                                              : k.temporalMode == 2 ? std::vector<uint32_t>{0, 1, 0, 1, 0, 1}
                                                                    : std::vector<uint32_t>{0, 2, 1, 2, 0, 2};
        EXPECT_EQ(temporal, pattern);
        const TempFile_ ivf(Ivf_(superframes, k.width, k.height));
        ASSERT_TRUE(ivf.ok);
        for (uint32_t l = 0; l < k.layers; ++l)
        {
            std::vector<uint8_t> decoded;
            EXPECT_TRUE(vp9test::ReadCommand("vpxdec --i420 --svc-decode-layer=" + std::to_string(l) + " -o - " +
                                                 ivf.path + " 2>/dev/null",
                                             &decoded))
                << l;
            EXPECT_TRUE(decoded == recons[l]) << "layer " << l << ": " << decoded.size() << " bytes from vpxdec, "
                                              << recons[l].size() << " reconstructed";
        }
        if (k.layers == 1)
        {
            const TempFile_ raw(recons[0]);
            const std::vector<std::string> coded = FrameMd5s_(std::string("-i ") + ivf.path);
            EXPECT_EQ(coded.size(), count);
            EXPECT_EQ(coded, FrameMd5s_("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(k.width) + "x" +
                                        std::to_string(k.height) + " -i " + raw.path));
        }
    }
}

/* Every temporal layer of spatial layer d in BaseOnly intra coding, so that the layer below guides it. */
void GuideLayer_(ZelSharedPtr* config, uint32_t d)
{
    ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(config);
    ZelVp9EncoderDependencyLayerConfigContentBody* l =
        ZelVp9EncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
    ZelVideoEncoderDependencyLayerConfigContentBody* b = ZelVideoEncoderDependencyLayerConfigEdit(&l->basicDLyrCfg);
    for (uint32_t k = 0; k < ZelVectorSize(&b->temporalLayerConfigs); ++k)
        ZelVideoEncoderTemporalLayerConfigEdit(&b->temporalLayerConfigs.begin[k])->intraCodingMode =
            ZEL_INTRA_CODING_BASE_ONLY;
}

/* 720p with four threads: four tile columns and four analysis shares (two tile columns in the pre-pass of a
   single layer), the upper of two layers guided by the lower; two encoders given the same frames write the
   same bytes, which decode to the reconstruction. */
TEST_F(ZelVp9EncLayerFrameTest, FourThreadsAt720p)
{
    const uint32_t width = 1280, height = 720, count = 3;
    const std::vector<uint8_t> clip = Clip_("testsrc2", width, height, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(width, height)) << "ffmpeg made no clip";
    for (const uint32_t numLayers : {2u, 1u})
    {
        std::vector<std::vector<uint8_t>> runs[2];
        for (uint32_t run = 0; run < 2; ++run)
        {
            Stop();
            Start(width, height, 4, numLayers, 3);
            ASSERT_FALSE(HasFatalFailure());
            ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation)
                ->enable = 0;
            if (numLayers == 2)
                GuideLayer_(encoder.config, 1);
            ZelVp9EncoderRelinkSLyrs_(&encoder);
            EXPECT_EQ(encoder.numThreads, 4u);
            EXPECT_EQ(encoder.sLyrs[numLayers - 1]->log2TileCols, 2u);
            if (numLayers == 1)
                EXPECT_EQ(encoder.prePassLyr->log2TileCols, 1u);
            for (uint32_t index = 0; index < count; ++index)
            {
                SCOPED_TRACE("layers " + std::to_string(numLayers) + " run " + std::to_string(run) + " frame " +
                             std::to_string(index));
                Output_ out;
                ASSERT_EQ(
                    EncodeVideoFrame(width, height, index, &out, clip.data() + index * I420Bytes_(width, height)),
                    0u);
                ASSERT_EQ(out.frames.size(), numLayers);
                /* an upper layer's key picture too is guided, by the lower layer's intra blocks */
                EXPECT_EQ(encoder.sLyrs[numLayers - 1]->guided, numLayers > 1 || index > 0);
                const std::vector<uint8_t> superframe = numLayers > 1 ? Superframe_(out.frames) : out.frames[0];
                runs[run].push_back(superframe);
                for (uint32_t l = 0; run == 0 && l < numLayers; ++l)
                {
                    CheckDecodes(superframe, out.frames[l], l, encoder.sLyrs[l]->recon);
                    ASSERT_FALSE(HasFatalFailure()) << l;
                }
            }
        }
        EXPECT_TRUE(runs[0] == runs[1]) << numLayers;
    }
}

/* Children move together when enough of the three others lie within four samples of the first: all three
   below q index 130, two up to 159, one from 160. */
TEST(ZelVp9EncInter, MotionAgreementByQIndex)
{
    const ZelVp9Mv near = {8, -8}, far = {40, 0};
    struct Case
    {
        uint32_t closeOnes, qIndex;
        bool agrees;
    } cases[] = {{3, 0, true},   {2, 129, false}, {2, 130, true},  {1, 159, false},
                 {1, 160, true}, {0, 255, false}, {3, 255, true}};
    for (const Case& k : cases)
    {
        ZelVp9Mv children[4] = {{0, 0}, far, far, far};
        for (uint32_t c = 1; c <= k.closeOnes; ++c)
            children[c] = near;
        EXPECT_EQ(ZelVp9EncMotionAgrees_(children, k.qIndex), k.agrees ? ZEL_TRUE : ZEL_FALSE)
            << k.closeOnes << " at q " << k.qIndex;
    }
    /* 31 eighths is within four samples, 32 is not */
    const ZelVp9Mv edge[4] = {{0, 0}, {31, -31}, {32, 0}, {0, 32}};
    EXPECT_EQ(ZelVp9EncMotionAgrees_(edge, 160), ZEL_TRUE);
    EXPECT_EQ(ZelVp9EncMotionAgrees_(edge, 140), ZEL_FALSE);
}

/* The 8x8 search and the merge over a reference that is the source moved by three samples right and two
   down, in the noisy quarter where only the true vector matches. */
TEST_F(ZelVp9EncLayerFrameTest, SearchAndMergeFindTheShift)
{
    Start(128, 128, 1);
    ASSERT_FALSE(HasFatalFailure());
    /* only the source is used: no references need to be in place */
    ZelVp9EncoderSLyr* s = Prepare(true, 60, 1, 1, 1);
    s->searchRangeX = s->searchRangeY = 16;
    ZelPaddedImage reference = {};
    ASSERT_NE(ZelPaddedImageConstruct(&reference, 128, 128, 96, 48, 0, 0, 0, &encoder.alignedAllocator), nullptr);
    const auto build = [&](int32_t dx, int32_t dy)
    {
        for (int32_t y = 0; y < 128; ++y)
            for (int32_t x = 0; x < 128; ++x)
                reference.luma[y * reference.lumaStride + x] =
                    s->source.luma[std::clamp(y - dy, 0, 127) * s->source.lumaStride + std::clamp(x - dx, 0, 127)];
        reference.lumaPadded = 0;
        ZelPaddedImagePadBorders(&reference);
    };
    ZelVp9EncTile tile = {};
    ZelVp9EncTileJob job = {};
    job.tile = &tile;
    const uint32_t lambda = 40;
    const ZelVp9Mv zero = {0, 0}, shift = {24, 16};

    /* without predictors the zero vector comes first and costs lambda on an unmoved reference */
    build(0, 0);
    ZelVp9EncBlockDecision record = {};
    ZelVp9EncSearch8x8_(s, &job, nullptr, nullptr, zero, 10, 10, lambda, &reference, &record);
    EXPECT_EQ(record.cost, lambda);
    EXPECT_EQ(record.bestMv.x, 0);
    EXPECT_EQ(record.bestMv.y, 0);

    build(3, 2);
    struct Case
    {
        const char* name;
        const ZelVp9Mv* above;
        ZelVp9Mv projected; /* quarter samples */
        uint32_t cost;
    } cases[] = {{"projected, after zero", nullptr, {12, 8}, 2 * lambda}, {"above", &shift, zero, lambda}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        record = {};
        ZelVp9EncSearch8x8_(s, &job, k.above, nullptr, k.projected, 10, 10, lambda, &reference, &record);
        EXPECT_EQ(record.bestMv.x, 24);
        EXPECT_EQ(record.bestMv.y, 16);
        EXPECT_EQ(record.cost, k.cost);
    }

    /* four children with the true vector make one 16x16 block when that beats the bar; at the bar, or
       with children that disagree, the first child's vector and depth stay */
    const ZelVp9Mv together[4] = {shift, shift, shift, shift};
    const ZelVp9Mv apart[4] = {shift, {-40, 0}, {0, 64}, {64, 64}};
    struct Merge
    {
        const ZelVp9Mv* children;
        uint32_t bar;
        bool merged;
    } merges[] = {{together, 1000, true}, {together, lambda, false}, {apart, 1000, false}};
    for (const Merge& m : merges)
    {
        record = {};
        record.depth = 3;
        record.cost = 500;
        record.bestMv = m.children[0];
        ZelVp9EncMergeEvaluate_(s, nullptr, nullptr, m.children, 8, 8, 4, lambda, &reference, m.bar, &record);
        EXPECT_EQ(record.depth, m.merged ? 2 : 3) << m.bar;
        EXPECT_EQ(record.cost, m.merged ? lambda : 500u) << m.bar;
        EXPECT_EQ(record.bestMv.x, 24);
        EXPECT_EQ(record.bestMv.y, 16);
    }
    ZelPaddedImageDestruct(&reference);
}

/* The pre-pass predicts a block from its vector rounded down to whole samples: on a noisy reference a
   fractional vector gives exactly the block moved by the rounded vector, never an interpolation. */
TEST_F(ZelVp9EncLayerFrameTest, AnalysisBlocksArePredictedFromWholeSamples)
{
    Start(128, 128, 1);
    ASSERT_FALSE(HasFatalFailure());
    ZelVp9EncoderSLyr* s = Prepare(true, 60, 1, 1, 1);
    ZelPaddedImage reference = {}, recon = {};
    ASSERT_NE(ZelPaddedImageConstruct(&reference, 128, 128, 96, 48, 0, 0, 0, &encoder.alignedAllocator), nullptr);
    ASSERT_NE(ZelPaddedImageConstruct(&recon, 128, 128, 96, 48, 0, 0, 0, &encoder.alignedAllocator), nullptr);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x)
        {
            seed = seed * 1103515245u + 12345u;
            reference.luma[y * reference.lumaStride + x] = uint8_t(seed >> 24);
        }
    reference.lumaPadded = 0;
    ZelPaddedImagePadBorders(&reference);
    ZelVp9EncTile tile = {};
    ZelVp9EncTileJob job = {};
    job.tile = &tile;
    struct Case
    {
        ZelVp9Mv vector; /* eighth samples */
        int32_t dx, dy;  /* whole samples */
    } cases[] = {{{12, 20}, 1, 2}, {{-3, -12}, -1, -2}, {{16, -8}, 2, -1}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.vector.x) + "," + std::to_string(k.vector.y));
        ZelVp9ModeInfo mi = {};
        mi.skip = 1; /* prediction only */
        mi.interpFilter = 3;
        ZelVp9MvInfo mv = {};
        mv.refFrame[0] = 1;
        mv.mv[0][0] = k.vector;
        const uint32_t column = 4, row = 6;
        ZelVp9EncPredictAnalysisBlock_(&job, 0, &mi, &mv, column, row, 4, 4, &reference, &s->source, &recon);
        EXPECT_EQ(mi.txSize, 1);
        uint32_t differing = 0;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
            {
                const int32_t px = int32_t(8 * column) + x, py = int32_t(8 * row) + y;
                differing += recon.luma[py * recon.lumaStride + px] !=
                             reference.luma[(py + k.dy) * reference.lumaStride + px + k.dx];
            }
        EXPECT_EQ(differing, 0u);
    }
    ZelPaddedImageDestruct(&recon);
    ZelPaddedImageDestruct(&reference);
}

/* A smooth picture panning half a sample per frame: the predicted frames carry quarter-sample vectors and
   blocks merged above 8x8, and still decode in libvpx and our decoder to the reconstruction. */
TEST_F(ZelVp9EncLayerFrameTest, HalfSamplePanMergesAndRefines)
{
    const uint32_t width = 192, height = 128;
    Start(width, height, 1);
    ASSERT_FALSE(HasFatalFailure());
    ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation)->enable = 0;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    std::vector<uint8_t> picture(I420Bytes_(width, height), 128);
    uint32_t fractional = 0, merged = 0;
    for (uint32_t index = 0; index < 4; ++index)
    {
        SCOPED_TRACE("frame " + std::to_string(index));
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                picture[y * width + x] = uint8_t(128 + 50 * sin((x + 0.5 * index) / 6.0) + 30 * cos(y / 9.0));
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(width, height, index, &out, picture.data()), 0u);
        const ZelVp9EncoderSLyr* s = encoder.sLyrs[0];
        CheckDecodes(out.frames[0], s->recon);
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t r = 0; index > 0 && r < s->miRows; ++r)
            for (uint32_t c = 0; c < s->miCols; ++c)
            {
                const ZelVp9MvInfo& m = s->mvs[0][r * s->miColsAligned + c];
                const ZelVp9ModeInfo& mi = s->modeInfo[r * s->miColsAligned + c];
                fractional += m.refFrame[0] > 0 && (m.mv[3][0].x % 8 != 0 || m.mv[3][0].y % 8 != 0);
                merged += m.refFrame[0] > 0 && mi.blockLevel < 3 && m.mv[3][0].x != 0;
            }
    }
    EXPECT_GT(fractional, 0u);
    EXPECT_GT(merged, 0u);
}

/* The base layer's largest q under automatic bounds, by how much of the room between the reference rate and
   the high estimate the target takes. */
TEST(ZelVp9EncFrameDriver, LargestQOfAutomaticBounds)
{
    struct Case
    {
        uint32_t target, nominal, high;
        bool highFrameRate;
        uint32_t largest;
    } cases[] = {
        {900, 1000, 2000, true, 240},  /* below the reference */
        {1000, 1000, 2000, true, 195}, /* p 0: every step */
        {1200, 1000, 2000, true, 192}, /* p 20: the steps down to 41 */
        {1400, 1000, 2000, true, 186}, /* p 40: 88 only */
        {1410, 1000, 2000, true, 185}, /* p 41: none */
        {1000, 1000, 1000, true, 225}, /* no room above the reference: the cap */
        {1200, 1300, 2000, false, 192}, /* the reference is 10/13 of the nominal rate */
        {1000, 1300, 900, false, 205},
        {49, 52, 100, false, 240},     /* the reference is at least 50 */
    };
    for (const Case& k : cases)
        EXPECT_EQ(ZelVp9EncoderLargestQ_(k.target, k.nominal, k.high, k.highFrameRate ? ZEL_TRUE : ZEL_FALSE),
                  k.largest)
            << k.target << " of " << k.nominal << ".." << k.high;
}

/* Per frame from the configuration: automatic q bounds on the base layer (copied by the layer above) with the
   degradation thresholds following its largest q, fixed bounds and the configured thresholds otherwise, the
   lowest temporal level every time; screen content switches degradation off. */
TEST_F(ZelVp9EncLayerFrameTest, FrameSettingsFromConfiguration)
{
    Start(128, 64, 1, 2, 1);
    ASSERT_FALSE(HasFatalFailure());
    const auto rateController = [&](uint32_t d) { return RateController(d); };
    ZelVideoGracefulDegradationConfigContentBody* gdc =
        ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation);
    gdc->frameRatePreference = ZEL_FRAME_RATE_PREFERENCE_DEFAULT;
    for (uint32_t d = 0; d < 2; ++d)
    {
        ZelVideoRateControllerContentBody* rc = rateController(d);
        rc->automaticMinMaxQpControl = 1;
        rc->qpMin = 10;
        rc->qpMax = 30;
        rc->codecMaxQp = 255;
    }
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    Output_ out;
    ASSERT_EQ(EncodeVideoFrame(128, 64, 0, &out), 0u);
    const ZelVp9EncoderSLyr* l0 = encoder.sLyrs[0];
    const int32_t largest =
        int32_t(ZelVp9EncoderLargestQ_(encoder.layerKbps[0][0], l0->nominalKbps, l0->highKbps, ZEL_FALSE));
    EXPECT_EQ(encoder.rcs[0]->base.qpMax, largest);
    EXPECT_EQ(encoder.rcs[0]->base.qpMin, 75);
    EXPECT_EQ(encoder.rcs[1]->base.qpMax, largest);
    EXPECT_EQ(encoder.rcs[1]->base.qpMin, 75);
    /* degrading from the largest q on (two above it in spatial layer 2), by two levels 35 above, raising 35 below */
    const auto expectThresholds = [&](const int32_t (&one)[3], const int32_t (&two)[3], const int32_t (&raise)[3])
    {
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(encoder.gd->dropOneLevelQp[k], one[k]) << k;
            EXPECT_EQ(encoder.gd->dropTwoLevelsQp[k], two[k]) << k;
            EXPECT_EQ(encoder.gd->raiseQp[k], raise[k]) << k;
        }
    };
    expectThresholds({largest, largest, largest + 2}, {largest + 35, largest + 35, largest + 37},
                     {largest - 35, largest - 35, largest - 35});
    /* below the nominal rate the largest q is 240, and the thresholds stop at their ceilings */
    ASSERT_EQ(ZelVp9EncoderSetBitrate(&encoder, 10), 0u);
    gdc = ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation);
    gdc->lowestTemporalLevel = 7;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    out = Output_{};
    ASSERT_EQ(EncodeVideoFrame(128, 64, 1, &out), 0u);
    ASSERT_EQ(encoder.rcs[0]->base.qpMax, 240);
    expectThresholds({240, 240, 242}, {250, 250, 250}, {205, 205, 205});
    EXPECT_EQ(encoder.gd->maxTemporalLevel, 3) << "no level past 3";

    /* without the automatic control the configured thresholds hold, clamped (a codec ceiling whose fivefold
       overflows bounds nothing) */
    rateController(0)->codecMaxQp = 0x80000000u;
    gdc = ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation);
    gdc->automaticParameterControl = 0;
    gdc->lowestTemporalLevel = 1;
    const uint32_t one[3] = {3, 195, 205}, two[3] = {260, 220, 230}, raise[3] = {30, 160, 250};
    for (uint32_t k = 0; k < 3; ++k)
    {
        gdc->tblDropOneLevelQpThreshold.begin[k] = one[k];
        gdc->tblDropTwoLevelsQpThreshold.begin[k] = two[k];
        gdc->tblQpLowerThreshold.begin[k] = raise[k];
    }
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    out = Output_{};
    ASSERT_EQ(EncodeVideoFrame(128, 64, 2, &out), 0u);
    expectThresholds({5, 195, 205}, {250, 220, 230}, {30, 160, 245});
    EXPECT_EQ(encoder.gd->maxTemporalLevel, 1);

    /* without the automatic control the configured bounds hold, scaled from the 0-51 range */
    rateController(0)->automaticMinMaxQpControl = 0;
    ZelVp9EncoderConfigEdit(encoder.config)->synthetic = 1;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    out = Output_{};
    ASSERT_EQ(EncodeVideoFrame(128, 64, 3, &out), 0u);
    EXPECT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(encoder.rcs[0]->base.qpMin, 50);
    EXPECT_EQ(encoder.rcs[0]->base.qpMax, 150);
    EXPECT_EQ(ZelVideoGracefulDegradationConfigView(&ZelVp9EncoderConfigView(encoder.config)->gracefulDegradation)->enable,
              0);
}

/* Whether degradation may drop an input frame is the state's switch: construction copies it from the
   configuration and every coded frame brings it up to date, so a configuration switched on directly takes
   effect from the frame after the one that reads it. */
TEST_F(ZelVp9EncLayerFrameTest, DegradationDropsFramesByTheStatesSwitch)
{
    Start(128, 64, 1, 1, 1);
    ASSERT_FALSE(HasFatalFailure());
    const auto setEnable = [&](uint8_t on)
    {
        ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation)
            ->enable = on;
        ZelVp9EncoderRelinkSLyrs_(&encoder);
    };
    /* the state's history and level ask for the next frame to be dropped */
    const auto askToDrop = [&]
    {
        encoder.gd->temporalLevel = 1;
        encoder.gd->previousTemporalLevel = 0;
    };
    EXPECT_EQ(encoder.gd->enable, ZelVideoGracefulDegradationConfigView(
                                      &ZelVp9EncoderConfigView(encoder.config)->gracefulDegradation)
                                      ->enable);
    setEnable(0);
    Output_ out;
    ASSERT_EQ(EncodeVideoFrame(128, 64, 0, &out), 0u);
    EXPECT_EQ(encoder.gd->enable, 0);

    setEnable(1);
    askToDrop();
    out = Output_{};
    ASSERT_EQ(EncodeVideoFrame(128, 64, 1, &out), 0u);
    EXPECT_FALSE(ZelVp9EncoderGetGdSkipped(&encoder)) << "the state was still switched off";
    EXPECT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(encoder.gd->enable, 1);

    askToDrop();
    out = Output_{};
    ASSERT_EQ(EncodeVideoFrame(128, 64, 2, &out), 0u);
    EXPECT_TRUE(ZelVp9EncoderGetGdSkipped(&encoder));
    EXPECT_EQ(out.gets, 0u);

    /* screen content switches degradation off, and a level left from the camera drops nothing */
    ZelVp9EncoderConfigEdit(encoder.config)->synthetic = 1;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    out = Output_{};
    ASSERT_EQ(EncodeVideoFrame(128, 64, 3, &out), 0u);
    EXPECT_EQ(encoder.gd->enable, 0);
    askToDrop();
    out = Output_{};
    ASSERT_EQ(EncodeVideoFrame(128, 64, 4, &out), 0u);
    EXPECT_FALSE(ZelVp9EncoderGetGdSkipped(&encoder));
    EXPECT_EQ(out.frames.size(), 1u);
}

/* A still screen at the adaptive frame rate's low rate (5 of 30 frames per second): the first frame is coded,
   the next ones return 0 without asking for a buffer until the low rate's period has passed. */
TEST_F(ZelVp9EncLayerFrameTest, StillScreenAtTheLowFrameRate)
{
    StartScreen();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> coded;
    for (uint32_t index = 0; index < 8; ++index)
    {
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(128, 64, 0, &out), 0u) << index;
        EXPECT_EQ(out.gets, out.frames.size()) << index;
        if (!out.frames.empty())
            coded.push_back(index);
    }
    EXPECT_EQ(coded, (std::vector<uint32_t>{0, 5}));
    /* the rate control treats the frame coded at the low rate as low-rate screen content */
    EXPECT_EQ(encoder.rcs[0]->lowRateScreen, 1u);
}

/* The filters of a screen frame follow the rate the adaptive frame rate runs at for that frame: on the frame
   where it switches to the full rate the spatial filter is back on. */
TEST_F(ZelVp9EncLayerFrameTest, ScreenFiltersFollowTheRateOfTheFrame)
{
    StartScreen();
    ASSERT_FALSE(HasFatalFailure());
    ZelVp9EncoderConfigEdit(encoder.config)->spatialFilter = 1;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    Output_ first;
    ASSERT_EQ(EncodeVideoFrame(128, 64, 0, &first), 0u);
    ASSERT_EQ(encoder.afr->highFrameRate, 0);
    EXPECT_EQ(encoder.rcs[0]->base.spatialFilterMode, 0) << "no filter at the low rate";
    encoder.afr->switchPending = 1;
    Output_ second;
    ASSERT_EQ(EncodeVideoFrame(128, 64, 1, &second), 0u);
    ASSERT_EQ(encoder.afr->highFrameRate, 1);
    EXPECT_EQ(second.frames.size(), 1u);
    EXPECT_EQ(encoder.rcs[0]->base.spatialFilterMode, 1) << "the full rate's frame is filtered";
}

/* Without reconstructAllTemporalLayers a picture nothing predicts from (TL1 of two temporal layers) is left
   undeblocked, while the decoders deblock it as its header says; the reference pictures stay exact, so the
   stream still decodes to them. */
TEST_F(ZelVp9EncLayerFrameTest, NonReferencePicturesLeftUndeblocked)
{
    const uint32_t width = 176, height = 96, count = 4;
    const std::vector<uint8_t> clip = Clip_("testsrc2", width, height, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(width, height)) << "ffmpeg made no clip";
    Start(width, height, 1, 1, 2);
    ASSERT_FALSE(HasFatalFailure());
    ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(encoder.config);
    ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
    c->reconstructAllTemporalLayers = 0;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    for (uint32_t index = 0; index < count; ++index)
    {
        SCOPED_TRACE("frame " + std::to_string(index));
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(width, height, index, &out, clip.data() + index * I420Bytes_(width, height)), 0u);
        const ZelVp9EncoderSLyr* s = encoder.sLyrs[0];
        ASSERT_EQ(s->temporalLayer, index % 2);
        ASSERT_GT(s->frameHeader.base.loopFilterLevel, 0);
        ASSERT_EQ(vpx_codec_decode(&vpx[0], out.frames[0].data(), unsigned(out.frames[0].size()), NULL, 0),
                  VPX_CODEC_OK);
        vpx_codec_iter_t iter = NULL;
        const vpx_image_t* image = vpx_codec_get_frame(&vpx[0], &iter);
        ASSERT_NE(image, nullptr);
        uint32_t differing = 0;
        for (uint32_t r = 0; r < height; ++r)
            for (uint32_t x = 0; x < width; ++x)
                differing += image->planes[0][r * image->stride[0] + x] != s->recon->luma[ptrdiff_t(r) * s->recon->lumaStride + x];
        if (s->isReference)
            EXPECT_EQ(differing, 0u);
        else
            EXPECT_GT(differing, 0u);
    }
}

/* The encoder's state is checked before the frame: an encoder that is not configured refuses any frame
   with 6, and only a configured one tells a frame of the wrong format by 27. */
TEST_F(ZelVp9EncLayerFrameTest, UnconfiguredEncoderRefusesBeforeTheFormatIsChecked)
{
    Start(128, 64, 1);
    ASSERT_FALSE(HasFatalFailure());
    ZelVideoFrame nv12;
    ASSERT_NE(ZelVideoFrameConstruct(&nv12, ZelVideoFormatCode("NV12"), 128, 64, NULL, 0, NULL,
                                     ZelAllocatorGetDefault()),
              nullptr);
    Output_ refused;
    encoder.configured = 0;
    EXPECT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&encoder, NULL, &nv12, Get_, Put_, &refused, NULL),
              ZEL_VP9_RESULT_INVALID_CODEC);
    encoder.configured = 1;
    EXPECT_EQ(ZelVp9EncoderEncodeFromVideoFrame(&encoder, NULL, &nv12, Get_, Put_, &refused, NULL),
              ZEL_VP9_RESULT_NOT_I420);
    EXPECT_EQ(refused.gets, 0u);
    ZelVideoFrameDestruct(&nv12);
}

/* The long-term average q that drives resolution requests and the spatial filter follows the base temporal
   layer only: a TL1 frame, coded at its own q, leaves it where the TL0 frame before it put it. */
TEST_F(ZelVp9EncLayerFrameTest, LongTermAverageFollowsTheBaseTemporalLayer)
{
    Start(128, 64, 1, 1, 2);
    ASSERT_FALSE(HasFatalFailure());
    ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(encoder.config);
    ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    uint32_t tl0Moves = 0;
    for (uint32_t index = 0; index < 6; ++index)
    {
        SCOPED_TRACE("frame " + std::to_string(index));
        const uint32_t before = encoder.rcs[0]->base.longTermAvgQp;
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(128, 64, index, &out), 0u);
        ASSERT_EQ(out.frames.size(), 1u);
        const uint32_t after = encoder.rcs[0]->base.longTermAvgQp;
        if (encoder.sLyrs[0]->temporalLayer != 0)
            EXPECT_EQ(after, before);
        else
            tl0Moves += after != before;
    }
    EXPECT_GT(tl0Moves, 0u) << "the TL0 frames are averaged";
}
/* A frame whose layer fails is returned at once: the degradation state does not average it, and the
   picture it was handed goes back, so that the next frame codes. */
TEST_F(ZelVp9EncLayerFrameTest, FailedFrameLeavesTheLongTermAverage)
{
    Start(128, 64, 1);
    ASSERT_FALSE(HasFatalFailure());
    /* every frame coded, so that each asks for its buffer */
    ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation)
        ->enable = 0;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    for (uint32_t index = 0; index < 4; ++index)
    {
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(128, 64, index, &out), 0u);
    }
    const uint32_t average = encoder.gd->longTermAvgQp;
    const uint32_t layerAverage = encoder.rcs[0]->base.longTermAvgQp;
    for (uint32_t index = 4; index < 8; ++index)
    {
        SCOPED_TRACE("frame " + std::to_string(index));
        Output_ none;
        none.failGet = true;
        EXPECT_EQ(EncodeVideoFrame(128, 64, index, &none), ZEL_VP9_RESULT_OUTPUT_CALLBACK_NO_MEMORY);
        EXPECT_EQ(encoder.gd->longTermAvgQp, average);
        EXPECT_EQ(encoder.rcs[0]->base.longTermAvgQp, layerAverage);
    }
    Output_ out;
    EXPECT_EQ(EncodeVideoFrame(128, 64, 8, &out), 0u);
    EXPECT_EQ(out.frames.size(), 1u);
}

/* New content in a predicted picture of the base layer is coded intra by the fast path: 4x4 sub-blocks or
   whole cells, merged up to 32x32 where one mode serves, chroma DC, in the intra segment, never one 64x64
   block; libvpx and our decoder rebuild the reconstruction. */
TEST_F(ZelVp9EncLayerFrameTest, NewContentCodedIntraByTheFastPath)
{
    for (const uint32_t q : {40u, 120u, 200u})
    {
        SCOPED_TRACE("q " + std::to_string(q));
        Stop();
        Start(200, 136, 1);
        ASSERT_FALSE(HasFatalFailure());
        uint32_t subBlocks = 0, whole = 0, merged = 0;
        for (const uint32_t index : {0u, 6u})
        {
            ZelVp9EncoderSLyr* s = Prepare(index == 0, q, 1, 1, index);
            /* flat new areas a larger intra block can take */
            for (uint32_t y = 64; y < 128; ++y)
                memset(sources[0].luma + ptrdiff_t(y) * sources[0].lumaStride, index == 0 ? 30 : 200, 64);
            Output_ out;
            uint32_t bits = 0, overhead = 0;
            ASSERT_EQ(ZelVp9EncoderEncodeLayerFrame_(&encoder, s, Get_, Put_, &out, 0, &bits, &overhead), 0u);
            ZelVp9EncoderLoopFilterSLyr_(&encoder, s);
            CheckDecodes(out.bytes, s->recon);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_LT(Error(s->recon), q < 100 ? 4.0 : 10.0);
            for (uint32_t r = 0; index > 0 && r < s->miRows; ++r)
                for (uint32_t c = 0; c < s->miCols; ++c)
                {
                    const ZelVp9ModeInfo& mi = s->modeInfo[r * s->miColsAligned + c];
                    if (s->mvs[0][r * s->miColsAligned + c].refFrame[0] != 0)
                        continue;
                    ASSERT_LT(mi.subModes[3], ZEL_VP9_NEARESTMV);
                    ASSERT_NE(mi.blockLevel, 0) << r << " " << c;
                    ASSERT_EQ(mi.uvMode, 0);
                    ASSERT_EQ(mi.segmentId, s->segmentIds[3]);
                    subBlocks += mi.partition == 3;
                    whole += mi.partition == 0 && mi.blockLevel == 3;
                    merged += mi.blockLevel < 3;
                }
        }
        EXPECT_GT(subBlocks + whole, 0u);
        if (q >= 120)
            EXPECT_GT(merged, 0u);
    }
}

/* With one spatial layer the half-size pre-pass decides each predicted picture first (its first reference
   the key picture's own source) and layer 0 is coded from its decisions: the pre-pass finds the clip's
   motion, layer 0's blocks are one level larger than the pre-pass blocks under them unless split, and
   the stream decodes to the reconstruction. */
TEST_F(ZelVp9EncLayerFrameTest, PrePassGuidesTheSingleLayer)
{
    const uint32_t width = 256, height = 128, count = 5;
    const std::vector<uint8_t> clip = Clip_("testsrc2", width, height, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(width, height)) << "ffmpeg made no clip";
    Start(width, height, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(encoder.prePassActive);
    ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation)->enable = 0;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    const ZelVp9EncoderSLyr* p = encoder.prePassLyr;
    uint32_t moving = 0, followed = 0, split = 0;
    for (uint32_t index = 0; index < count; ++index)
    {
        SCOPED_TRACE("frame " + std::to_string(index));
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(width, height, index, &out, clip.data() + index * I420Bytes_(width, height)), 0u);
        const ZelVp9EncoderSLyr* s = encoder.sLyrs[0];
        EXPECT_EQ(s->guided, index > 0);
        CheckDecodes(out.frames[0], s->recon);
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t r = 0; index > 0 && r < s->miRows; ++r)
            for (uint32_t c = 0; c < s->miCols; ++c)
            {
                const size_t pa = size_t(std::min(r / 2, p->miRows - 1)) * p->miColsAligned +
                                  std::min(c / 2, p->miCols - 1);
                const uint32_t expected = p->modeInfo[pa].blockLevel > 0 ? p->modeInfo[pa].blockLevel - 1u : 0u;
                const uint32_t level = s->modeInfo[size_t(r) * s->miColsAligned + c].blockLevel;
                ASSERT_GE(level, expected) << r << " " << c;
                followed += level == expected;
                split += level > expected;
                const ZelVp9MvInfo& m = p->mvs[0][pa];
                moving += m.refFrame[0] == 1 && (m.mv[0][0].x != 0 || m.mv[0][0].y != 0);
            }
    }
    EXPECT_GT(moving, 0u);
    EXPECT_GT(followed, 2 * split);
}

/* With reconstructAllTemporalLayers off, the top layer of a picture nothing predicts from is coded without
   its reconstruction: the pictures that are kept as references and their bytes are those of a run with it
   on and decode as reconstructed, and the unkept top-layer picture differs. */
TEST_F(ZelVp9EncLayerFrameTest, TopLayerOfNonReferencePicturesNotReconstructed)
{
    const uint32_t width = 256, height = 128, count = 4;
    const std::vector<uint8_t> clip = Clip_("testsrc2", width, height, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(width, height)) << "ffmpeg made no clip";
    std::vector<std::vector<uint8_t>> bytes[2], pictures[2];
    for (const uint32_t all : {1u, 0u})
    {
        SCOPED_TRACE(all ? "all reconstructed" : "references only");
        Stop();
        Start(width, height, 1, 2, 2);
        ASSERT_FALSE(HasFatalFailure());
        ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(encoder.config);
        ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
        c->reconstructAllTemporalLayers = uint8_t(all);
        ZelVp9EncoderRelinkSLyrs_(&encoder);
        for (uint32_t index = 0; index < count; ++index)
        {
            Output_ out;
            ASSERT_EQ(EncodeVideoFrame(width, height, index, &out, clip.data() + index * I420Bytes_(width, height)), 0u);
            const ZelVp9EncoderSLyr* top = encoder.sLyrs[1];
            ASSERT_EQ(top->isReference, index % 2 == 0);
            EXPECT_EQ(top->reconstructOff, !all && !top->isReference);
            EXPECT_FALSE(encoder.sLyrs[0]->reconstructOff);
            bytes[all].push_back(Superframe_(out.frames));
            std::vector<uint8_t> luma;
            for (uint32_t r = 0; r < top->height; ++r)
                luma.insert(luma.end(), top->recon->luma + ptrdiff_t(r) * top->recon->lumaStride,
                            top->recon->luma + ptrdiff_t(r) * top->recon->lumaStride + top->width);
            pictures[all].push_back(luma);
            /* the pictures nothing predicts from are left out of the decoding */
            for (uint32_t l = 0; top->isReference && l < 2; ++l)
            {
                CheckDecodes(bytes[all].back(), out.frames[l], l, encoder.sLyrs[l]->recon);
                ASSERT_FALSE(HasFatalFailure()) << l;
            }
        }
    }
    for (uint32_t index = 0; index < count; ++index)
    {
        /* the lower layer of such a picture is not deblocked either, so the top layer predicts otherwise */
        if (index % 2 == 0)
            EXPECT_EQ(bytes[0][index], bytes[1][index]) << index;
        EXPECT_EQ(pictures[0][index] == pictures[1][index], index % 2 == 0) << index;
    }
}

/* What the rate controller and the temporal layers configure reaches each layer's rate control every frame:
   the temporal-layer shares, their adaptation and its TL0 ceiling, the method, a new starting q, and the
   q offset of the frame's temporal layer; the analysis gives it the frame's SADs and scene level. */
TEST_F(ZelVp9EncLayerFrameTest, RateControllerSettingsReachEveryFrame)
{
    Start(128, 64, 1, 2, 2);
    ASSERT_FALSE(HasFatalFailure());
    ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(encoder.config);
    ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
    for (uint32_t d = 0; d < 2; ++d)
    {
        ZelVideoRateControllerContentBody* rc = RateController(d);
        rc->qpInit = 120;
        rc->qpMax = 200;
        rc->automaticMinMaxQpControl = 0;
        rc->atba = d == 1;
        rc->atbaMaxTl0Percentage = 70;
        const uint32_t shares[4] = {50, 50, 30, 20};
        for (uint32_t k = 0; k < 4; ++k)
            rc->bitAllocationRatioPercent.begin[k] = shares[k];
        TemporalLayer(d, 1)->qpDelta = 10 + int32_t(d);
    }
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    const auto q = [&](uint32_t d) { return encoder.sLyrs[d]->header.baseQIndex; };
    /* FixedQp: the key picture at the starting q, TL1 pictures above it by their layer's offset */
    const uint32_t expected[4][2] = {{120, 120}, {130, 131}, {120, 120}, {130, 131}};
    for (uint32_t n = 0; n < 4; ++n)
    {
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(128, 64, n, &out), 0u) << n;
        ASSERT_EQ(encoder.sLyrs[0]->temporalLayer, n % 2) << n;
        for (uint32_t d = 0; d < 2; ++d)
            EXPECT_EQ(q(d), expected[n][d]) << "frame " << n << " layer " << d;
    }
    for (uint32_t d = 0; d < 2; ++d)
    {
        const ZelRateControl& b = encoder.rcs[d]->base;
        EXPECT_EQ(b.configuredWeights[0], 524288) << d;
        EXPECT_EQ(b.configuredWeights[1], 524288) << d;
        EXPECT_EQ(b.configuredWeights[2], 314572) << d;
        EXPECT_EQ(b.configuredWeights[3], 209715) << d;
        EXPECT_EQ(b.maxTl0Weight, 734003) << d;
        EXPECT_EQ(b.atba, d == 1) << d;
        /* the moving square and the noise leave SADs */
        EXPECT_GT(encoder.rcs[d]->sadSum, 0u) << d;
        EXPECT_GT(encoder.rcs[d]->sadBlocks, 0u) << d;
        EXPECT_GE(encoder.rcs[d]->sceneLevel, 1u) << d;
    }
    /* a new starting q and the model's method take effect at the next frame */
    RateController(0)->qpInit = 150;
    RateController(1)->method = 2;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    Output_ out;
    ASSERT_EQ(EncodeVideoFrame(128, 64, 4, &out), 0u);
    EXPECT_EQ(encoder.sLyrs[0]->temporalLayer, 0u);
    EXPECT_EQ(q(0), 150);
    EXPECT_EQ(encoder.sLyrs[0]->startQ, 150);
    EXPECT_EQ(encoder.rcs[1]->base.method, 2);
}

/* Each layer's rate hint reaches its rate-control record, where 1 halves the budget of its base temporal
   layer frames. */
TEST_F(ZelVp9EncLayerFrameTest, RateHintsReachTheLayersRateControl)
{
    Start(128, 64, 1, 2, 1);
    ASSERT_FALSE(HasFatalFailure());
    for (const uint32_t hint : {1u, 0u})
    {
        const uint32_t hints[3] = {0, hint, 0};
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(128, 64, hint, &out, nullptr, hints), 0u);
        EXPECT_EQ(encoder.rcs[0]->base.halveBaseTarget, 0);
        EXPECT_EQ(encoder.rcs[1]->base.halveBaseTarget, int32_t(hint));
    }
}

/* After each superblock of a predicted picture the layer's vectors (zero for intra blocks) go to the 16x16
   records of the layer above, one per 8x8. */
TEST_F(ZelVp9EncLayerFrameTest, MotionProjectedToTheLayerAbove)
{
    Start(256, 128, 1, 2, 1);
    ASSERT_FALSE(HasFatalFailure());
    ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation)->enable = 0;
    ZelVp9EncoderRelinkSLyrs_(&encoder);
    /* the lower layer's own byte of each 16x16 goes up to the four records above it */
    for (uint32_t k = 0; k < encoder.sLyrs[0]->mbCount; ++k)
        encoder.sLyrs[0]->blockInfo[k].copied = uint8_t(7 * k + 1);
    uint32_t moving = 0;
    for (uint32_t index = 0; index < 3; ++index)
    {
        SCOPED_TRACE("frame " + std::to_string(index));
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(256, 128, index, &out), 0u);
        const ZelVp9EncoderSLyr* lower = encoder.sLyrs[0];
        const ZelVp9EncoderSLyr* upper = encoder.sLyrs[1];
        for (uint32_t r = 0; index > 0 && r < lower->miRows; ++r)
            for (uint32_t c = 0; c < lower->miCols; ++c)
            {
                const ZelVp9MvInfo& m = lower->mvs[0][r * lower->miColsAligned + c];
                const ZelVp9EncBlockInfo& bi = upper->blockInfo[r * upper->mbCols + c];
                const ZelVp9Mv v = m.refFrame[0] > 0 ? m.mv[0][0] : ZelVp9Mv{0, 0};
                ASSERT_EQ(bi.mv[0], v.x) << r << " " << c;
                ASSERT_EQ(bi.mv[1], v.y) << r << " " << c;
                ASSERT_EQ(bi.copied, uint8_t(7 * ((r / 2) * lower->mbCols + c / 2) + 1)) << r << " " << c;
                moving += v.x != 0;
            }
    }
    EXPECT_GT(moving, 0u);
}

/* A pan of (16, 8) samples a frame is (8, 4) in the lowest internal layer (the pre-pass layer of a single
   layer, else spatial layer 0): the analysis searches it on the quarter-size copies of that layer's source
   and of its earlier reconstruction, and the moving blocks carry the pan's vector in quarter samples. */
TEST_F(ZelVp9EncLayerFrameTest, AnalysisSearchFindsThePan)
{
    const uint32_t bw = 640, bh = 384, width = 384, height = 256, count = 4;
    std::vector<uint8_t> big;
    vp9test::ReadCommand("ffmpeg -nostdin -loglevel error -f lavfi -i mandelbrot=size=640x384:rate=30"
                         " -vf format=yuv420p -frames:v 1 -f rawvideo -",
                         &big);
    ASSERT_EQ(big.size(), I420Bytes_(bw, bh)) << "ffmpeg made no picture";
    std::vector<uint8_t> clip;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t x = 192 - 16 * k, y = 96 - 8 * k;
        for (uint32_t plane = 0; plane < 3; ++plane)
        {
            const uint32_t shift = plane ? 1 : 0, pw = bw >> shift;
            const size_t base = plane == 0 ? 0 : size_t(bw) * bh + (plane - 1) * size_t(bw / 2) * (bh / 2);
            for (uint32_t r = 0; r < height >> shift; ++r)
            {
                const uint8_t* from = &big[base + size_t((y >> shift) + r) * pw + (x >> shift)];
                clip.insert(clip.end(), from, from + (width >> shift));
            }
        }
    }
    const struct
    {
        uint32_t layers;
        int32_t threads;
    } cases[] = {{1, 1}, {1, 4}, {2, 1}, {2, 4}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.layers) + " layers, " + std::to_string(k.threads) + " threads");
        Stop();
        Start(width, height, k.threads, k.layers);
        ASSERT_FALSE(HasFatalFailure());
        ZelVideoGracefulDegradationConfigEdit(&ZelVp9EncoderConfigEdit(encoder.config)->gracefulDegradation)->enable =
            0;
        ZelVp9EncoderRelinkSLyrs_(&encoder);
        ASSERT_EQ(encoder.prePassActive != 0, k.layers == 1);
        const ZelVp9EncoderSLyr* l = encoder.prePassActive ? encoder.prePassLyr : encoder.sLyrs[0];
        for (uint32_t i = 0; i < l->temporalState.count; ++i)
            ASSERT_NE(l->temporalState.pictures[i]->next, nullptr);
        for (uint32_t index = 0; index < count; ++index)
        {
            Output_ out;
            ASSERT_EQ(EncodeVideoFrame(width, height, index, &out, clip.data() + index * I420Bytes_(width, height)),
                      0u);
        }
        /* the last grid rows are never searched, and the rows between carry their grid point's vector */
        uint32_t checked = 0, found = 0;
        for (uint32_t y = 1; y - y % 2 + 2 < l->mbRows; ++y)
            for (uint32_t x = 1; x + 1 < l->mbCols; ++x)
            {
                const ZelVp9EncBlockInfo& bi = l->blockInfo[y * l->mbCols + x];
                if ((bi.flags & 7) == 7)
                    continue;
                ++checked;
                found += bi.mv[0] == -32 && bi.mv[1] == -16;
            }
        EXPECT_GT(checked, 20u);
        /* the reference is a coded picture: a few flat blocks may match elsewhere */
        EXPECT_GE(found * 10, checked * 8) << found << " of " << checked;
    }
}

/* The input is brought to the coded size (multiples of 16): a frame whose planes have the room is used in
   place, the samples "lumaPadding" declares valid kept and the rest repeated from the last column and row;
   a frame without the room is copied, and the copy is always extended. */
TEST(ZelVp9EncPrepareInput, EdgesRepeatedUnlessDeclaredValid)
{
    ZelVp9Encoder e;
    memset(static_cast<void*>(&e), 0, sizeof(e));
    e.allocator = ZelAllocatorGetDefault();
    struct Case
    {
        bool room;
        int32_t padding; /* -1: no property */
        uint32_t repeated; /* luma columns and rows repeated */
    } cases[] = {{true, 2, 0}, {true, 0, 2}, {true, -1, 2}, {false, 2, 2}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.room) + " " + std::to_string(k.padding));
        ZelVideoFrame frame;
        const uint32_t made = k.room ? 1280 : 1278, madeH = k.room ? 720 : 718;
        ASSERT_NE(ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, made, madeH, NULL, 0, NULL,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t r = 0; r < (i ? madeH / 2 : madeH); ++r)
                for (uint32_t c = 0; c < (i ? made / 2 : made); ++c)
                    ZelVideoFrameGetPlaneData(&frame, i)[size_t(r) * ZelVideoFrameGetPlanePitch(&frame, i) + c] =
                        uint8_t(c < (i ? 639u : 1278u) && r < (i ? 359u : 718u) ? (r * 3 + c) & 0x7F : 200);
        if (k.room)
            ASSERT_TRUE(ZelVideoFrameCrop(&frame, 1278, 718, 0, 0));
        if (k.padding >= 0)
            ASSERT_TRUE(ZelPropertiesSetUintCStr(&ZelVideoFrameGetImpl(&frame)->media.properties, "lumaPadding",
                                                 uint32_t(k.padding), ZEL_TRUE));
        const ZelVideoFrame* use = ZelVp9EncoderPrepareInput_(&e, &frame);
        ASSERT_NE(use, nullptr);
        EXPECT_EQ(use == &frame, k.room);
        const uint8_t* y = ZelVideoFrameGetPlaneData(use, 0);
        const size_t pitch = ZelVideoFrameGetPlanePitch(use, 0);
        for (uint32_t r = 0; r < 720; ++r)
            for (uint32_t c = 1278; c < 1280; ++c)
                ASSERT_EQ(y[r * pitch + c], k.repeated ? y[std::min(r, 717u) * pitch + 1277] : 200) << r << " " << c;
        for (uint32_t c = 0; c < 1278; ++c)
            ASSERT_EQ(y[719 * pitch + c], k.repeated ? y[717 * pitch + c] : 200) << c;
        const uint8_t* u = ZelVideoFrameGetPlaneData(use, 1);
        const size_t chromaPitch = ZelVideoFrameGetPlanePitch(use, 1);
        EXPECT_EQ(u[359 * chromaPitch + 10], k.repeated ? u[358 * chromaPitch + 10] : 200);
        ZelVideoFrameDestruct(&frame);
    }
    if (e.inputFrameBuilt)
        ZelVideoFrameDestruct(&e.inputFrame);
}


/* Graceful degradation of a camera-like clip in the plug-in's set-up: 2 spatial × 3 temporal layers, the medium
   operating mode, the FrameBased1 rate model, automatic degradation parameters. At an ample rate nothing degrades,
   even while the receiver asks for key pictures frame after frame as the stream starts (their q is set by rule and
   says nothing of the rate). A starved rate drops input frames down to the configured lowest temporal level and no
   further: level 1 keeps every second frame in three temporal layers, level 2 every third in two, level 3 every
   fourth, level 0 none. Every coded frame decodes in libvpx and ours to the reconstruction. */
TEST_F(ZelVp9EncLayerFrameTest, DegradationFollowsTheRateDownToTheLowestLevel)
{
    const uint32_t w = 192, h = 112, count = 72, tail = 12;
    const std::vector<uint8_t> clip = Clip_("testsrc2", w, h, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(w, h)) << "ffmpeg made no clip";
    struct Case
    {
        const char* what;
        uint32_t kbps, lowest, keys;
        int32_t level;
        uint32_t coded; /* of the last frames */
        std::vector<uint32_t> temporal;
    } const cases[] = {
        {"ample rate, key pictures asked for", 300, 2, 8, 0, tail, {0, 1, 2}},
        {"starved, lowest level 0", 24, 0, 0, 0, tail, {0, 1, 2}},
        {"starved, lowest level 1", 24, 1, 0, 1, tail / 2, {0, 1, 2}},
        {"starved, lowest level 2 (the operating mode's)", 24, 2, 0, 2, tail / 3, {0, 1}},
        {"starved, lowest level 3", 24, 3, 0, 3, tail / 4, {0, 1}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Stop();
        StartCameraLike(w, h, k.kbps, k.lowest);
        ASSERT_FALSE(HasFatalFailure());
        int32_t deepest = 0;
        uint32_t coded = 0;
        std::vector<uint32_t> temporal;
        for (uint32_t index = 0; index < count; ++index)
        {
            SCOPED_TRACE("frame " + std::to_string(index));
            const uint32_t request = index < k.keys ? ZEL_VP9_ENC_KEY_PICTURE : 0, requests[3] = {request, request, 0};
            Output_ out;
            ASSERT_EQ(EncodeVideoFrame(w, h, index, &out, clip.data() + index * I420Bytes_(w, h), nullptr, requests),
                      0u);
            deepest = std::max(deepest, encoder.gd->temporalLevel);
            if (out.frames.empty())
                continue;
            ASSERT_EQ(out.frames.size(), layers);
            CheckShownLayers(out);
            ASSERT_FALSE(HasFatalFailure());
            if (index >= count - tail)
            {
                ++coded;
                if (std::find(temporal.begin(), temporal.end(), encoder.sLyrs[0]->temporalLayer) == temporal.end())
                    temporal.push_back(encoder.sLyrs[0]->temporalLayer);
            }
        }
        EXPECT_EQ(deepest, k.level) << "never past the lowest level";
        EXPECT_EQ(encoder.gd->temporalLevel, k.level);
        EXPECT_EQ(coded, k.coded);
        std::sort(temporal.begin(), temporal.end());
        EXPECT_EQ(temporal, k.temporal);
        EXPECT_TRUE(encoder.gd->temporalLayerOn[1][2]) << "the top layer keeps its third temporal layer";
    }
}

/* A top layer over its target at its largest q skips pictures until what it spent is back within its target:
   pictures nothing predicts from (the third temporal layer) as well, whose slot is let go after the frame.
   Coding those alone kept the layer over its target for ever, its first two temporal layers shown again and
   again. Those go first, the second temporal layer's next, the first's last, so that the frame rate falls
   evenly. A receiver shows a skipped picture's predecessor still, so the layer never skips more than a fifth
   of a second in a row, nor two first-temporal-layer pictures in a row (skipping those left it coding only
   pictures nothing predicts from, against one old reference that the receiver was shown between them), and
   a skip shows the newest picture the layer kept of its own temporal layer or below. On content that even so
   costs more than the target, what the layer owes beyond that fifth of a second goes to its rate model. Two
   spatial x three temporal layers, degradation kept at level 0: pictures of every temporal layer are skipped
   when starved, only those above the first when skipping them pays, new ones are still coded, every one
   decodes to what the layer shows, no run of skips is longer than six frames at 30 a second, each shows the
   newest kept picture of its temporal layer or below, and where the runs pay for what it codes, the top
   layer's bits after its key picture stay within its budget. */
TEST_F(ZelVp9EncLayerFrameTest, TopLayerOverItsTargetSkipsEveryTemporalLayer)
{
    const uint32_t w = 192, h = 112, count = 72;
    const std::vector<uint8_t> clip = Clip_("testsrc2", w, h, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(w, h)) << "ffmpeg made no clip";
    struct Case
    {
        uint32_t kbps;
        bool
            withinBudget; /* skipping pictures above the first temporal layer pays for what the layer codes */
    } const cases[] = {{24, false}, {160, true}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.kbps) + " kbit/s");
        Stop();
        StartCameraLike(w, h, k.kbps, 0);
        ASSERT_FALSE(HasFatalFailure());
        int64_t spent = 0, budget = 0, largest = 0;
        uint32_t skipped[3] = {}, coded = 0, run = 0, longestRun = 0, older = 0;
        uint32_t slotFrame[ZEL_VP9_REF_SLOTS] = {}; /* the input frame each of the top layer's slots holds */
        uint32_t newestKept[3] = {}; /* of the pictures of temporal layer t or below */
        for (uint32_t index = 0; index < count; ++index)
        {
            SCOPED_TRACE("frame " + std::to_string(index));
            Output_ out;
            ASSERT_EQ(EncodeVideoFrame(w, h, index, &out, clip.data() + index * I420Bytes_(w, h)), 0u);
            ASSERT_EQ(out.frames.size(), layers);
            CheckShownLayers(out);
            ASSERT_FALSE(HasFatalFailure());
            const ZelVp9EncoderSLyr* top = encoder.sLyrs[1];
            /* a skip shows the newest picture the layer kept of its temporal layer or below, never an older
               one */
            if (top->skipped)
                older += slotFrame[ZelVp9EncoderShownSlot_(&encoder, top)] != newestKept[top->temporalLayer];
            else if (top->isReference)
                for (uint32_t k = 0; k < ZEL_VP9_REF_SLOTS; ++k)
                    if ((top->frameHeader.base.refreshFrameFlags >> k & 1) != 0)
                    {
                        slotFrame[k] = index;
                        for (uint32_t t = top->temporalLayer; t < 3; ++t)
                            newestKept[t] = index;
                    }
            if (index == 0)
                continue;
            const int64_t bits = int64_t(out.frames[1].size()) * 8;
            spent += bits;
            budget += int64_t(encoder.layerKbps[1][0]) * 1000 * encoder.frameIntervalNs / 1000000000;
            run = top->skipped ? run + 1 : 0;
            longestRun = std::max(longestRun, run);
            if (top->skipped)
                ++skipped[top->temporalLayer];
            else
            {
                ++coded;
                largest = std::max(largest, bits);
            }
        }
        EXPECT_GT(skipped[2], 0u) << "pictures nothing predicts from are skipped too";
        EXPECT_GT(skipped[1], 0u);
        if (k.withinBudget)
        {
            EXPECT_GT(skipped[2], skipped[1]) << "pictures nothing predicts from go first";
            EXPECT_EQ(skipped[0], 0u) << "the first temporal layer's go last";
        }
        else
            EXPECT_GT(skipped[0], 0u);
        EXPECT_GT(coded, 0u) << "the layer still shows new pictures";
        EXPECT_LE(longestRun, 6u) << "a receiver would show one picture for longer than a fifth of a second";
        EXPECT_EQ(older, 0u) << "skips that showed an older picture than the layer's newest kept one";
        /* one frame's budget saved up, and the picture coded when the layer was last within its target */
        const int64_t perFrame = budget / (count - 1);
        if (k.withinBudget)
            EXPECT_LE(spent, budget + perFrame + largest) << "coded " << coded << ", largest " << largest;
    }
}

/* libvpx decoding spatial layer l of the superframes it is given. */
struct LayerDecoder_
{
    vpx_codec_ctx_t ctx = {};
    bool ready = false;
    explicit LayerDecoder_(uint32_t l)
    {
        ready = vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), NULL, 0) == VPX_CODEC_OK &&
                vpx_codec_control(&ctx, VP9_DECODE_SVC_SPATIAL_LAYER, int(l)) == VPX_CODEC_OK;
    }
    ~LayerDecoder_()
    {
        vpx_codec_destroy(&ctx);
    }
    LayerDecoder_(const LayerDecoder_&) = delete;
    LayerDecoder_& operator=(const LayerDecoder_&) = delete;
    const vpx_image_t* Decode(const std::vector<uint8_t>& superframe)
    {
        if (vpx_codec_decode(&ctx, superframe.data(), unsigned(superframe.size()), NULL, 0) != VPX_CODEC_OK)
            return NULL;
        vpx_codec_iter_t iter = NULL;
        return vpx_codec_get_frame(&ctx, &iter);
    }
};

bool SamePicture_(const vpx_image_t* a, const vpx_image_t* b)
{
    if (a == NULL || b == NULL || a->d_w != b->d_w || a->d_h != b->d_h)
        return false;
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const uint32_t shift = plane ? 1 : 0;
        for (uint32_t r = 0; r < (a->d_h + shift) >> shift; ++r)
            if (memcmp(a->planes[plane] + r * a->stride[plane], b->planes[plane] + r * b->stride[plane],
                       (a->d_w + shift) >> shift) != 0)
                return false;
    }
    return true;
}

/* A skipped picture is shown as one of its own temporal layer or below: a receiver given only the lower
   temporal layers (a server thinning them, or one that dropped the upper ones after a loss) has no other.
   Showing the newest kept picture whatever its temporal layer made a skipped first-temporal-layer picture
   show the second's. Two spatial x three temporal layers starved so that pictures of every temporal layer
   are skipped: in each spatial layer the sub-streams of the first and of the first two temporal layers
   decode, at their times, to the full stream's pictures. */
TEST_F(ZelVp9EncLayerFrameTest, SkippedPicturesShowTheirOwnTemporalLayerOrBelow)
{
    const uint32_t w = 192, h = 112, count = 72;
    const std::vector<uint8_t> clip = Clip_("testsrc2", w, h, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(w, h)) << "ffmpeg made no clip";
    StartCameraLike(w, h, 24, 0);
    ASSERT_FALSE(HasFatalFailure());
    /* per spatial layer: the full stream, then the sub-streams up to temporal layer 1 and 0 */
    LayerDecoder_ full[2] = {LayerDecoder_(0), LayerDecoder_(1)};
    LayerDecoder_ upTo1[2] = {LayerDecoder_(0), LayerDecoder_(1)}, upTo0[2] = {LayerDecoder_(0), LayerDecoder_(1)};
    uint32_t skipped[3] = {}, differ[2][2] = {};
    for (uint32_t index = 0; index < count; ++index)
    {
        SCOPED_TRACE("frame " + std::to_string(index));
        Output_ out;
        ASSERT_EQ(EncodeVideoFrame(w, h, index, &out, clip.data() + index * I420Bytes_(w, h)), 0u);
        if (out.frames.empty())
            continue;
        ASSERT_EQ(out.frames.size(), layers);
        CheckShownLayers(out);
        ASSERT_FALSE(HasFatalFailure());
        const uint32_t tl = encoder.sLyrs[0]->temporalLayer;
        const std::vector<uint8_t> superframe = Superframe_(out.frames);
        for (uint32_t l = 0; l < layers; ++l)
        {
            skipped[tl] += encoder.sLyrs[l]->skipped;
            ASSERT_TRUE(full[l].ready && upTo1[l].ready && upTo0[l].ready);
            const vpx_image_t* shown = full[l].Decode(superframe);
            ASSERT_NE(shown, nullptr) << l;
            if (tl <= 1)
                differ[l][1] += !SamePicture_(upTo1[l].Decode(superframe), shown);
            if (tl == 0)
                differ[l][0] += !SamePicture_(upTo0[l].Decode(superframe), shown);
        }
    }
    EXPECT_GT(skipped[0], 0u) << "first-temporal-layer pictures skipped";
    EXPECT_GT(skipped[1], 0u);
    for (uint32_t l = 0; l < layers; ++l)
        for (uint32_t t = 0; t < 2; ++t)
            EXPECT_EQ(differ[l][t], 0u) << "spatial layer " << l << ", temporal layers up to " << t;
}

/* A layer coded above one skipped over its target predicts from the pictures its own header names, within
   2:1 of its size. Three spatial x three temporal layers, the second layer over its target from the first
   third-temporal-layer picture after the second:
   - the top layer's second temporal layer off (degradation) from the key picture until the next picture of
     it: the top layer has no picture of that temporal layer to keep showing and must code it. The skip
     decision read the top layer's slot of the picture before, the second layer skipped, and the top layer
     coded with the second layer's references (a quarter-size one among them) while its header named its
     own;
   - the top layer outside the account (fixed q): it codes above the skipped layer whatever that owes, where
     the lower layer's slot of a third-temporal-layer picture is empty and of the others holds the lower
     layer's older picture.
   Every layer of every frame decodes in libvpx and our decoder to what the encoder shows. */
TEST_F(ZelVp9EncLayerFrameTest, LayersAboveASkippedOneDecode)
{
    const uint32_t w = 384, h = 224, count = 10, overFrom = 3, topBackAt = 6;
    const std::vector<uint8_t> clip = Clip_("testsrc2", w, h, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(w, h)) << "ffmpeg made no clip";
    struct Case
    {
        const char* what;
        bool topTl1Off, topFixedQ;
    } const cases[] = {
        {"top layer's second temporal layer off from the key picture", true, false},
        {"top layer outside the account", false, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Stop();
        StartCameraLike(w, h, 600, 2, 3);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(encoder.numSLyrs, 3u);
        if (k.topFixedQ)
            RateController(2)->method = 0;
        uint32_t codedAboveSkipped = 0;
        for (uint32_t index = 0; index < count; ++index)
        {
            SCOPED_TRACE("frame " + std::to_string(index));
            encoder.gd->temporalLayerOn[2][1] = !k.topTl1Off || index >= topBackAt;
            if (index == overFrom)
                encoder.rcs[1]->overrunBits = int64_t(1) << 40;
            Output_ out;
            ASSERT_EQ(EncodeVideoFrame(w, h, index, &out, clip.data() + index * I420Bytes_(w, h)), 0u);
            const bool topLeftOut =
                encoder.sLyrs[2]->temporalLayer == 1 && !encoder.gd->temporalLayerOn[2][1];
            ASSERT_EQ(out.frames.size(), topLeftOut ? 2u : 3u);
            CheckShownLayers(out);
            ASSERT_FALSE(HasFatalFailure());
            codedAboveSkipped += encoder.sLyrs[1]->skipped && !encoder.sLyrs[2]->skipped;
        }
        if (k.topFixedQ)
            EXPECT_GE(codedAboveSkipped, 2u) << "the top layer coded above the skipped layer";
    }
}

/* Three spatial layers (the high scalability), noisy moving content, the plug-in's set-up otherwise: over
   three seconds after the first second, each layer spends within 15% of its target, under it only where it
   coded at its lowest q. Spending is booked as the rate control is charged, the packet overhead with each
   frame: a layer that kept its target on the wire showed as 16% under it in its frames' bytes alone. Only
   the layers above the base kept an account of what they spent, and at 100 kbit/s the base, at its largest
   q with degradation at its lowest level, spent a third more than its target: it now skips, and the layers
   above it with it. The top layer is held where degradation still had a level to give (from 150 kbit/s
   here). */
TEST_F(ZelVp9EncLayerFrameTest, EveryLayerKeepsToItsTarget)
{
    const uint32_t w = 384, h = 224, count = 120, from = 30;
    const std::vector<uint8_t> clip = Clip_("testsrc2", w, h, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(w, h)) << "ffmpeg made no clip";
    struct Case
    {
        uint32_t kbps;
        uint32_t lastHeld; /* the highest layer held */
    } const cases[] = {{100, 1}, {150, 2}, {300, 2}, {600, 2}, {1200, 2}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.kbps) + " kbit/s");
        Stop();
        StartCameraLike(w, h, k.kbps, 2, 3);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(encoder.numSLyrs, 3u);
        LayerRates r;
        CodeClip(w, h, clip, from, &r, false);
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t l = 0; l <= k.lastHeld; ++l)
        {
            SCOPED_TRACE("layer " + std::to_string(l));
            const double ratio = double(r.spent[l]) / double(r.budget[l]);
            EXPECT_LE(ratio, 1.15);
            if (r.lowest[l] == 0)
                EXPECT_GE(ratio, 0.85);
        }
    }
}

/* The client's configuration (complexity High, degradation on, six threads), three spatial layers, noisy
   moving content: after the first second every layer spends within 15% of its target at a low and a middle
   rate, under it only where it coded at its lowest q, and every frame decodes to what each layer shows
   (three repeated pictures where the base skips). At 100 kbit/s the base, at its largest q with degradation
   at its lowest level, had no account and spent a third more than its target. There the top layer is at its
   limit: every frame it codes at its largest q, degradation at its lowest level, and it skips pictures of
   every temporal layer, as often as a receiver may be shown one picture (at a tenth of a second apart it
   skipped only those of its second temporal layer, as what it could owe stayed below the bar of its first
   temporal layer's); it spends half again its target. */
TEST_F(ZelVp9EncLayerFrameTest, TheClientsConfigurationKeepsEveryLayerToItsTarget)
{
    const uint32_t w = 384, h = 224, count = 120, from = 30;
    const std::vector<uint8_t> clip = Clip_("testsrc2", w, h, count);
    ASSERT_EQ(clip.size(), count * I420Bytes_(w, h)) << "ffmpeg made no clip";
    struct Case
    {
        uint32_t kbps;
        bool topAtItsLimit;
    } const cases[] = {{100, true}, {150, false}, {600, false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.kbps) + " kbit/s");
        Stop();
        StartClient(w, h, k.kbps);
        ASSERT_FALSE(HasFatalFailure());
        LayerRates r;
        CodeClip(w, h, clip, from, &r, true);
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t l = 0; l < 3; ++l)
        {
            SCOPED_TRACE("layer " + std::to_string(l));
            const double ratio = double(r.spent[l]) / double(r.budget[l]);
            if (l == 2 && k.topAtItsLimit)
            {
                EXPECT_EQ(r.largest[l], r.coded[l]);
                EXPECT_EQ(r.shallowestLevel, 2) << "degradation had a level to give";
                for (uint32_t t = 0; t < 2; ++t)
                    EXPECT_GT(r.skipped[l][t], 0u) << "temporal layer " << t;
                continue;
            }
            EXPECT_LE(ratio, 1.15);
            if (r.lowest[l] == 0)
                EXPECT_GE(ratio, 0.85);
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
