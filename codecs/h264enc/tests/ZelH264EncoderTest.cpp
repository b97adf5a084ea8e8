#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/tests/H264DecoderDriver.h"
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/ZelH264MotionSearch.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

bool Contains_(const std::vector<std::string>& messages, const std::string& text)
{
    for (const std::string& m : messages)
        if (m == text)
            return true;
    return false;
}

/* A picture that moves and has texture everywhere, from integers alone, so that every machine codes
   the same frames. */
void SyntheticFrame_(ZelVideoFrame* frame, uint32_t width, uint32_t height, uint32_t n)
{
    for (uint32_t i = 0; i < 3; ++i)
    {
        const uint32_t w = i == 0 ? width : width / 2, h = i == 0 ? height : height / 2;
        uint8_t* dst = ZelVideoFrameGetPlaneData(frame, i);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(frame, i);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                uint32_t v = (3 * (x + 2 * n) + 2 * (y + n) + 40 * i) & 255;
                const uint32_t bx = x - (i == 0 ? 8 + 3 * n : 4 + 3 * n / 2),
                               by = y - (i == 0 ? 16 + n : 8 + n / 2);
                if (bx < w / 4 && by < h / 4)
                    v = ((bx * by) ^ (5 * bx)) & 255;
                v += ((x * 73856093u ^ y * 19349663u ^ (n / 4) * 83492791u) >> 9) & 7;
                dst[size_t(y) * pitch + x] = uint8_t(v > 255 ? 255 : v);
            }
    }
}

struct Output_
{
    std::vector<uint8_t> bytes;
    static ZelDataBuffer* Get(uint32_t, uint32_t* size, void*)
    {
        ZelDataBuffer* b = new ZelDataBuffer;
        ZelDataBufferConstruct(b, 1 << 18, ZelAllocatorGetDefault());
        *size = 1 << 18;
        return b;
    }
    static void Put(uint32_t, ZelDataBuffer* b, void* user)
    {
        std::vector<uint8_t>& out = static_cast<Output_*>(user)->bytes;
        out.insert(out.end(), b->data, b->data + b->size);
        ZelDataBufferDestruct(b);
        delete b;
    }
};

struct Known_
{
    uint32_t width, height, structure;
    bool cabac, transform8x8;
    uint32_t frames, kbps;
    uint64_t hash; /* FNV-1a of the parameter sets and every unit in order */
};

/* One thread, no graceful degradation and a fixed first idr_pic_id: nothing but the input decides. */
uint64_t CodedHash_(const Known_& k)
{
    ZelSharedPtr config = {};
    if (ZelH264EncoderConfigConstructDefault(&config, ZelAllocatorGetDefault()) == NULL)
        return 0;
    ZelH264EncoderConfigSetLayerStructure(&config, k.structure);
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(&config);
    c->width = int32_t(k.width);
    c->height = int32_t(k.height);
    c->maxThreads = 1;
    c->annexB = 1;
    c->idrPicId1BitPrec = 1;
    ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
    ZelVideoEncoderDependencyLayerConfigContentBody* dl =
        ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[0]);
    ZelVideoEncoderQualityLayerConfigContentBody* ql =
        ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[0]);
    ql->entropyCodingMode = k.cabac ? ZEL_ENTROPY_CABAC : ZEL_ENTROPY_CAVLC;
    ql->transformSelection = k.transform8x8 ? ZEL_TRANSFORM_ADAPTIVE : ZEL_TRANSFORM_4X4_ONLY;
    ZelH264EncoderConfigSetProfiles(&config);
    ZelH264Encoder* e = new ZelH264Encoder;
    uint64_t hash = 0;
    if (ZelH264EncoderConstruct(e, &config, ZelAllocatorGetDefault()) == e)
    {
        ZelH264EncoderSetFrameRate(e, 30);
        ZelH264EncoderSetTargetBitrate(e, k.kbps);
        Output_ out;
        out.bytes.assign(e->spsBuf[0].data, e->spsBuf[0].data + e->spsBuf[0].size);
        for (uint32_t p = 0; p < e->numPpsOfLyr[0]; ++p)
            out.bytes.insert(out.bytes.end(), e->ppsBuf[0][p].data,
                             e->ppsBuf[0][p].data + e->ppsBuf[0][p].size);
        ZelVideoFrame frame;
        ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, k.width, k.height, NULL, 0, NULL,
                               ZelAllocatorGetDefault());
        for (uint32_t n = 0; n < k.frames; ++n)
        {
            SyntheticFrame_(&frame, k.width, k.height, n);
            int32_t requests[6] = {};
            const int32_t hints[6] = {};
            if (ZelH264EncoderEncodeFromVideoFrame(e, requests, &frame, Output_::Get, Output_::Put, &out,
                                                   hints) != 0)
                out.bytes.push_back(0xEE);
        }
        ZelVideoFrameDestruct(&frame);
        ZelH264EncoderDestruct(e);
        hash = 1469598103934665603ull;
        for (const uint8_t b : out.bytes)
            hash = (hash ^ b) * 1099511628211ull;
    }
    delete e;
    ZelSharedPtrDestruct(&config);
    return hash;
}
/* ---- life cycle ---- */

TEST_F(H264EncoderTest, ConstructionStartsReadyWithItsDefaults)
{
    H264EncoderTestConfig cfg;
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    EXPECT_TRUE(e->genBuffersReady && e->sqLyrsReady && e->threadsReady);
    EXPECT_EQ(1, e->forceIntra);
    EXPECT_EQ(2u, e->numSqLyrs);
    EXPECT_EQ(600u, e->targetBitrate);
    EXPECT_EQ(33333333, e->frameInterval);
    EXPECT_EQ(416u, e->packetOverheadBits[5][3]);
    EXPECT_EQ(200u, e->layerTargetRate[3]);
    EXPECT_EQ(2u, ZelH264EncoderGetActiveCodecVersion(e.get()));
    EXPECT_EQ(5u, ZelH264EncoderGetActiveCodecVersion(NULL));
    /* The encoder keeps its own copy: changing the caller's value changes nothing inside. */
    ZelH264EncoderConfigEdit(&cfg.handle)->width = 64;
    EXPECT_EQ(352, ZelH264EncoderConfigView(e->activeConfig)->width);
    /* The dependency layers got their sizes from the top down. */
    EXPECT_EQ(176u, ZelVideoEncoderDependencyLayerConfigView(
                        ZelH264EncoderConfigGetDependencyLayer(e->activeConfig, 0))
                        ->width);
    ZelH264EncoderDestruct(NULL);
}

/* Every allocation of construction refused in turn: each failure is logged and frees what was built. */
TEST_F(H264EncoderTest, AFailedConstructionLogsAndReleasesEverything)
{
    H264EncoderTestConfig cfg(
        [](ZelH264EncoderConfigContentBody* c)
        {
            c->width = 96;
            c->height = 64;
            c->maxThreads = 2;
        });
    int failures = 0;
    for (int n = 0;; ++n)
    {
        ZelTestAllocator counting;
        counting.FailAfter(n);
        ZelLogCapture log(ZelH264EncoderSettingsLogCategory(), {ZEL_LOGLEVEL_ERROR});
        H264TestEncoder e;
        if (e.Construct(&cfg.handle, counting.get()))
        {
            e.built = false;
            ZelH264EncoderDestruct(e.get());
            EXPECT_EQ(0u, counting.LiveCount());
            break;
        }
        ++failures;
        EXPECT_FALSE(log.Messages().empty()) << n;
        EXPECT_EQ(0u, counting.LiveCount()) << n;
        ASSERT_LT(n, 2000);
    }
    EXPECT_GT(failures, 20);
}

/* ---- applying configurations ---- */

struct Applied
{
    H264EncoderTestConfig cfg;
    H264TestEncoder e;
    ZelH264EncoderSqLyr* layers[2] = {};

    Applied()
    {
        EXPECT_TRUE(e.Construct(&cfg.handle));
        e->forceIntra = 0; /* as after the first coded frame */
        e->sqLyr[0]->frameNum = 7;
        layers[0] = e->sqLyr[0];
        layers[1] = e->sqLyr[1];
    }
    int32_t Apply(const std::function<void(ZelH264EncoderConfigContentBody*)>& change)
    {
        ZelSharedPtr next;
        cfg.CopyTo(&next, change);
        const int32_t result = ZelH264EncoderSetEncoderConfig(e.get(), &next);
        ZelSharedPtrDestruct(&next);
        return result;
    }
    bool LayersKept() { return e->sqLyr[0] == layers[0] && e->sqLyr[0]->frameNum == 7; }
};

TEST_F(H264EncoderTest, ThreadCountAloneRebuildsOnlyTheThreads)
{
    Applied a;
    ASSERT_EQ(0, a.Apply([](ZelH264EncoderConfigContentBody* c) { c->maxThreads = 2; }));
    EXPECT_EQ(2u, a.e->numThreads);
    EXPECT_TRUE(a.LayersKept());
    EXPECT_EQ(0, a.e->forceIntra);
}

TEST_F(H264EncoderTest, QpBoundAloneRebuildsNothingAndWarnsOfANarrowRange)
{
    Applied a;
    ZelLogCapture log(ZelH264EncoderSettingsLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_EQ(
        0,
        a.Apply([](ZelH264EncoderConfigContentBody* c)
                { ZelH264EncoderConfigSetRcQpBounds(&TestQualityLayer(c, 1)->rateController, 30, 25, 35); }));
    EXPECT_TRUE(a.LayersKept());
    EXPECT_EQ(0, a.e->forceIntra);
    EXPECT_EQ(35u,
              ZelVideoRateControllerView(&ZelVideoEncoderQualityLayerConfigView(
                                              ZelH264EncoderConfigGetQualityLayer(a.e->activeConfig, 1, 0))
                                              ->rateController)
                  ->qpMax);
    EXPECT_TRUE(Contains_(
        log.Messages(),
        "sLyr = 1 QLyr = 0, maxQP - minQP = 10 < 15; Graceful Degradation might not work properly."));
}

TEST_F(H264EncoderTest, EntropyChangeRebuildsEverythingAndForcesAnIdr)
{
    Applied a;
    ASSERT_EQ(0, a.Apply(
                     [](ZelH264EncoderConfigContentBody* c)
                     {
                         TestQualityLayer(c, 1)->entropyCodingMode = ZEL_ENTROPY_CABAC;
                         TestQualityLayer(c, 1)->profileIdc = 83;
                     }));
    EXPECT_FALSE(a.LayersKept());
    EXPECT_EQ(1, a.e->forceIntra);
    EXPECT_EQ(1, a.e->sqLyr[1]->pps->entropy_coding_mode_flag);
}

TEST_F(H264EncoderTest, RefusedConfigurationsKeepTheOldOne)
{
    Applied a;
    EXPECT_EQ(60, a.Apply([](ZelH264EncoderConfigContentBody* c) { c->activeCodecVersion = 6; }));
    EXPECT_EQ(32, a.Apply([](ZelH264EncoderConfigContentBody* c)
                          { TestQualityLayer(c, 0)->entropyCodingMode = ZEL_ENTROPY_CABAC; }));
    EXPECT_TRUE(a.LayersKept());
    EXPECT_EQ(2u, ZelH264EncoderConfigView(a.e->activeConfig)->activeCodecVersion);

    /* A full rebuild that fails: the old configuration is built again and 1 says so. */
    ZelLogCapture log(ZelH264EncoderSettingsLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    EXPECT_EQ(1, a.Apply(
                     [](ZelH264EncoderConfigContentBody* c)
                     {
                         c->width = 320;
                         c->numberOfTl0RefFrames = 16;
                     }));
    EXPECT_EQ(352, ZelH264EncoderConfigView(a.e->activeConfig)->width);
    EXPECT_TRUE(a.e->genBuffersReady && a.e->sqLyrsReady && a.e->threadsReady);
    const std::vector<std::string> expected = {
        "Encoder failed to construct SQ layers: Wrong number of TL0 reference frames",
        "Encoder failed to reconstruct with new config.",
        "Failed to successfully set the encoder with new cfg: Error #62",
        "Encoder reverted to previous config after failure to reconfig.",
    };
    EXPECT_EQ(expected, log.Messages());
}

/* Memory running out at every step of a change: the encoder either takes the new configuration, keeps
   the old one (1), or is left not ready and refuses frames until a configuration is applied. */
TEST_F(H264EncoderTest, AFailedRevertRefusesFramesUntilAGoodConfiguration)
{
    H264EncoderTestConfig cfg(
        [](ZelH264EncoderConfigContentBody* c)
        {
            c->width = 96;
            c->height = 64;
        });
    ZelSharedPtr next;
    cfg.CopyTo(&next, [](ZelH264EncoderConfigContentBody* c) { c->width = 128; });
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 128, 64, NULL, 0, NULL,
                                              ZelAllocatorGetDefault()));
    int notReady = 0;
    for (int n = 0;; ++n)
    {
        ZelTestAllocator counting;
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&cfg.handle, counting.get()));
        counting.FailAfter(n);
        const int32_t result = ZelH264EncoderSetEncoderConfig(e.get(), &next);
        counting.Heal();
        int32_t requests[6] = {};
        if (result == 0)
            break;
        if (result != 1)
        {
            ++notReady;
            EXPECT_EQ(
                6, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, NULL, NULL, NULL, requests));
            EXPECT_EQ(0, ZelH264EncoderSetEncoderConfig(e.get(), &cfg.handle)) << n;
        }
        EXPECT_EQ(0,
                  ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, NULL, NULL, NULL, requests))
            << n;
        ASSERT_LT(n, 2000);
    }
    EXPECT_GT(notReady, 0);
    ZelVideoFrameDestruct(&frame);
    ZelSharedPtrDestruct(&next);
}

TEST_F(H264EncoderTest, OperatingModeIsAppliedThroughACopy)
{
    H264EncoderTestConfig cfg;
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 2, 2, 2, 1, ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelH264EncoderSetOperatingMode(e.get(), &mode));
    EXPECT_EQ(3u, e->numSqLyrs);
    ZelSharedPtr out = {};
    ASSERT_EQ(0, ZelH264EncoderGetEncoderConfig(e.get(), &out));
    EXPECT_EQ(3, ZelH264EncoderConfigView(&out)->numDependencyLayers);
    ZelSharedPtrDestruct(&out);
    ZelSharedPtrDestruct(&mode);
}

/* The configuration is read and applied as one locked step; a read that fails leaves nothing to apply,
   so the lock must not stay taken: the next caller, on any thread, gets through. */
TEST_F(H264EncoderTest, AFailedLockedReadLeavesTheEncoderUnlocked)
{
    ZelTestAllocator memory; /* the configuration's copies come from the allocator of the one given */
    ZelSharedPtr config = {};
    ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&config, memory.get()));
    ASSERT_EQ(0, ZelH264EncoderConfigSetLayerStructure(&config, 5));
    {
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&config));
        ZelSharedPtr copy = {};
        memory.FailNow();
        EXPECT_EQ(ZEL_H264ENC_NO_MEMORY, ZelH264EncoderLockAndGetEncoderConfig(e.get(), &copy));
        memory.Heal();
        EXPECT_EQ(nullptr, copy.object);

        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        int32_t result = -1;
        std::thread other(
            [&]
            {
                ZelSharedPtr again = {};
                const int32_t r = ZelH264EncoderLockAndGetEncoderConfig(e.get(), &again);
                if (r == 0)
                    ZelH264EncoderSetEncoderConfigAndUnlock(e.get(), &again);
                ZelSharedPtrDestruct(&again);
                std::lock_guard<std::mutex> hold(lock);
                done = true;
                result = r;
                changed.notify_all();
            });
        bool passed;
        {
            std::unique_lock<std::mutex> hold(lock);
            passed = changed.wait_for(hold, std::chrono::seconds(60), [&] { return done; });
        }
        if (!passed)
            ZelH264EncoderUnlock(e.get()); /* the lock this thread kept: let the other one end */
        other.join();
        EXPECT_TRUE(passed) << "the next caller waited for the lock of the failed read";
        EXPECT_EQ(0, result);
    }
    ZelSharedPtrDestruct(&config);
}

TEST_F(H264EncoderTest, LayerRateControlParameterWaitsForTheFrameLock)
{
    H264EncoderTestConfig config;
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&config.handle));
    ZelH264EncoderLock(e.get());
    std::atomic<int32_t> result{-1};
    std::thread other([&] { result = ZelH264EncoderSetLayerRateControlParam(e.get(), 1, 50); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int32_t whileHeld = result;
    ZelH264EncoderUnlock(e.get());
    other.join();
    EXPECT_EQ(-1, whileHeld) << "the limit changed while another thread held the encoder";
    EXPECT_EQ(0, result);
    EXPECT_EQ(524288, e->rc[1]->maxTl0Weight);
}

/* A refused change leaves 1 behind; the next change that rebuilds nothing is still a success. */
TEST_F(H264EncoderTest, AChangeWithoutRebuildAfterARefusedOneSucceeds)
{
    Applied a;
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 2, 2, 2, 1, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelH264EncoderSetOperatingMode(a.e.get(), &mode));
    ZelSharedPtr current = {};
    ASSERT_EQ(0, ZelH264EncoderGetEncoderConfig(a.e.get(), &current));
    ZelSharedPtr next = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(&next, &current));
    ZelH264EncoderConfigEdit(&next)->maxThreads = 0;
    EXPECT_EQ(1, ZelH264EncoderSetEncoderConfig(a.e.get(), &next));

    EXPECT_TRUE(ZelH264EncoderSetOperatingMode(a.e.get(), &mode));
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(&next);
    c->maxThreads = ZelH264EncoderConfigView(&current)->maxThreads;
    ZelH264EncoderConfigSetRcQpBounds(&TestQualityLayer(c, 0)->rateController, 30, 20, 40);
    EXPECT_EQ(0, ZelH264EncoderSetEncoderConfig(a.e.get(), &next));
    EXPECT_EQ(0, a.e->lastError);
    ZelSharedPtrDestruct(&next);
    ZelSharedPtrDestruct(&current);
    ZelSharedPtrDestruct(&mode);
}

TEST_F(H264EncoderTest, GdSpatialLevelsAreCheckedBeforeTheyAreSet)
{
    H264EncoderTestConfig cfg;
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    /* Rebuilt layers: the top one may drop a temporal layer, the base none. */
    EXPECT_EQ(1, e->gd->lowestSpatialLevel[1]);
    EXPECT_EQ(0, e->gd->lowestSpatialLevel[0]);
    ZelLogCapture log(ZelH264EncoderStsLogCategory(), {ZEL_LOGLEVEL_WARNING});
    EXPECT_EQ(2, ZelH264EncoderSetGdHighestSpatialLevel_(e.get(), 1, 3));
    EXPECT_EQ(2, ZelH264EncoderSetGdLowestSpatialLevel_(e.get(), 2, 0));
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(0, ZelH264EncoderSetEfficientEnhancementLayerEncoding(e.get(), 1));
    EXPECT_EQ(1, e->gd->spatialLevel[1]);
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 1, 0}),
              std::vector<uint8_t>(e->gd->temporalLayerOn[1], e->gd->temporalLayerOn[1] + 4));
    EXPECT_EQ(1u, ZelH264EncoderConfigView(e->activeConfig)->efficientEnhancementLayerEncoding);
}

/* ---- layers ---- */

TEST_F(H264EncoderTest, TwoToOneLayersOf720pCropTheBase)
{
    H264EncoderTestConfig cfg(
        [](ZelH264EncoderConfigContentBody* c)
        {
            c->width = 1280;
            c->height = 720;
            c->activeCodecVersion = 3;
        });
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    const ZelH264EncoderSqLyr* top = e->sqLyr[1];
    const ZelH264EncoderSqLyr* base = e->sqLyr[0];
    EXPECT_EQ(80, top->widthMbs);
    EXPECT_EQ(45, top->heightMbs);
    EXPECT_EQ(40, base->widthMbs);
    EXPECT_EQ(23, base->heightMbs);
    EXPECT_EQ(640u, base->pixelWidth);
    EXPECT_EQ(360u, base->pixelHeight);
    EXPECT_EQ(40u * 22u, base->mbCountCropped);
    EXPECT_EQ(1, top->sps->extended_spatial_scalability_idc);
    EXPECT_EQ(-8, top->sps->seq_scaled_ref_layer_bottom_offset);
    EXPECT_EQ(0, top->sps->seq_scaled_ref_layer_right_offset);
    EXPECT_EQ(0, base->sps->extended_spatial_scalability_idc);
    EXPECT_EQ(2, top->interLayerDeblockingIdc);
    EXPECT_EQ(base, top->interLayerBase);
    EXPECT_EQ(0u, top->inputMode);
    EXPECT_EQ(1u, base->inputMode);
    EXPECT_EQ(255, base->refLayerDqId);
    EXPECT_EQ(0, top->refLayerDqId);
    EXPECT_EQ(16, top->dqId);
    /* Codec versions up to 2 round the top size so that the 2:1 step divides it. */
    H264EncoderTestConfig old(
        [](ZelH264EncoderConfigContentBody* c)
        {
            c->width = 1280;
            c->height = 720;
        });
    H264TestEncoder e2;
    ASSERT_TRUE(e2.Construct(&old.handle));
    EXPECT_EQ(46, e2->sqLyr[1]->heightMbs);
    EXPECT_EQ(23, e2->sqLyr[0]->heightMbs);
    EXPECT_EQ(40u * 23u, e2->sqLyr[0]->mbCountCropped);
}

TEST_F(H264EncoderTest, LayerLimitsAndReferenceCountsAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(ZelH264EncoderConfigContentBody*)> change;
        const char* message;
    };
    const Case cases[] = {
        {"16 TL0 references", [](ZelH264EncoderConfigContentBody* c) { c->numberOfTl0RefFrames = 16; },
         "Encoder failed to construct SQ layers: Wrong number of TL0 reference frames"},
        {"no TL0 reference", [](ZelH264EncoderConfigContentBody* c) { c->numberOfTl0RefFrames = 0; },
         "Encoder failed to construct SQ layers: Wrong number of TL0 reference frames"},
        {"three quality layers",
         [](ZelH264EncoderConfigContentBody* c)
         {
             auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[0]);
             ZelVectorPushBack(&dl->qualityLayerConfigs, &dl->qualityLayerConfigs.begin[0]);
             ZelVectorPushBack(&dl->qualityLayerConfigs, &dl->qualityLayerConfigs.begin[0]);
             dl->numQualityLayers = 3;
         },
         "Encoder failed to construct SQ layers: Invalid size"},
        {"four dependency layers",
         [](ZelH264EncoderConfigContentBody* c)
         {
             ZelVectorPushBack(&c->dependencyLayerConfigs, &c->dependencyLayerConfigs.begin[1]);
             ZelVectorPushBack(&c->dependencyLayerConfigs, &c->dependencyLayerConfigs.begin[1]);
             c->numDependencyLayers = 4;
         },
         "Encoder failed to construct SQ layers: Invalid size"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        H264EncoderTestConfig cfg(k.change);
        ZelTestAllocator counting;
        ZelLogCapture log(ZelH264EncoderSettingsLogCategory(), {ZEL_LOGLEVEL_ERROR});
        H264TestEncoder e;
        EXPECT_FALSE(e.Construct(&cfg.handle, counting.get()));
        EXPECT_TRUE(Contains_(log.Messages(), k.message));
        EXPECT_EQ(0u, counting.LiveCount());
    }
}

TEST_F(H264EncoderTest, IdrPictureIdStartsAtOneWhenAsked)
{
    H264EncoderTestConfig cfg([](ZelH264EncoderConfigContentBody* c) { c->idrPicId1BitPrec = 1; });
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    EXPECT_EQ(1, ZelH264EncoderGetSqLyrIdrPicId(e.get(), 0));
    EXPECT_EQ(1, ZelH264EncoderGetSqLyrIdrPicId(e.get(), 1));
}

TEST_F(H264EncoderTest, MacroblockWalkStepVisitsEveryMacroblock)
{
    const uint32_t cases[][3] = {{396, 50, 53}, {396, 0, 0}, {99, 50, 50}, {0, 50, 617}, {1, 616, 616}};
    for (const auto& k : cases)
        EXPECT_EQ(k[2], ZelH264EncoderMbWalkStep_(k[0], k[1])) << k[0] << " " << k[1];
}

/* Per frame of a single-layer stream, which macroblocks were coded intra; the walk on or off, and the
   new-block enhancer fed by the hierarchical search or not. */
struct IntraMap_
{
    std::vector<std::vector<bool>> intra;
    std::vector<std::vector<uint8_t>> qp;
    std::vector<uint8_t> bytes;
    /* After each frame: its temporal id, each macroblock's uncovered age and whether it is background. */
    std::vector<uint32_t> temporalId;
    std::vector<std::vector<int32_t>> bgAge;
    std::vector<std::vector<bool>> background;
    /* Each macroblock's counts of frames it stayed still: since it last moved, and since the last TL0 frame.
     */
    std::vector<std::vector<uint32_t>> stillShort, stillLong;
};

/* still: every frame is the first picture (stillFrames: the first ones only); intraAt: the frame coded as an
   IDR frame on request. */
IntraMap_ CodeIntraMap_(uint32_t frames, bool walk, bool hmeNewBlocks, bool still = false,
                        uint32_t intraAt = UINT32_MAX, uint32_t stillFrames = 0, int32_t temporalMode = -1)
{
    IntraMap_ map;
    const uint32_t width = 176, height = 144;
    H264EncoderTestConfig cfg(
        [&](ZelH264EncoderConfigContentBody* c)
        {
            c->width = int32_t(width);
            c->height = int32_t(height);
            c->maxThreads = 1;
            c->annexB = 1;
            ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
            ZelVideoEncoderQualityLayerConfigContentBody* ql = TestQualityLayer(c, 0);
            ZelVideoNewBlockQualityEnhancerContentBody* nb =
                ZelVideoNewBlockQualityEnhancerEdit(&ql->newBlockQualityEnhancer);
            if (nb != NULL)
                nb->useHmeBL = hmeNewBlocks ? 1 : 0;
            /* New blocks are marked in the long-term mode alone. */
            if (hmeNewBlocks)
                c->temporalMode = ZEL_TEMPORAL_MODE_4;
            if (temporalMode >= 0)
                c->temporalMode = uint32_t(temporalMode);
        },
        0);
    ZelH264EncoderConfigSetProfiles(&cfg.handle);
    H264TestEncoder e;
    EXPECT_TRUE(e.Construct(&cfg.handle));
    if (!e.built)
        return map;
    ZelH264EncoderSetFrameRate(e.get(), 30);
    ZelH264EncoderSetTargetBitrate(e.get(), 300);
    ZelH264EncoderSetMbWalk(e.get(), walk ? 1 : 0);
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, NULL, 0, NULL, ZelAllocatorGetDefault());
    for (uint32_t n = 0; n < frames; ++n)
    {
        SyntheticFrame_(&frame, width, height, still || n < stillFrames ? 0 : n);
        int32_t requests[6] = {};
        if (n == intraAt)
            requests[0] = 3;
        const int32_t hints[6] = {};
        Output_ out;
        EXPECT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, Output_::Get, Output_::Put, &out,
                                                        hints));
        map.bytes.insert(map.bytes.end(), out.bytes.begin(), out.bytes.end());
        const ZelH264EncoderSqLyr* l = e->sqLyr[0];
        map.intra.emplace_back();
        map.qp.emplace_back();
        map.bgAge.emplace_back();
        map.background.emplace_back();
        map.temporalId.push_back(l->temporalId);
        map.stillShort.emplace_back(l->stillShort, l->stillShort + l->mbCount);
        map.stillLong.emplace_back(l->stillLong, l->stillLong + l->mbCount);
        for (uint32_t i = 0; i < l->mbCount; ++i)
        {
            map.intra.back().push_back(l->mbCoding[i].typeCode < ZEL_H264_MB_P_INTER);
            map.qp.back().push_back(l->mbCoding[i].qp[0]);
            const ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(l->mbAnalysis, i);
            map.bgAge.back().push_back(a->bgAge);
            map.background.back().push_back((a->bgFlags & 7) == 7);
        }
    }
    ZelVideoFrameDestruct(&frame);
    return map;
}

/* With the walk on, every macroblock of a 99-macroblock picture (step 50) is coded intra at least once in
   the 51 inter frames after the first, at most two of them forced a frame; without it the moving picture
   leaves macroblocks that never are. */
TEST_F(H264EncoderTest, MacroblockWalkRefreshesEveryMacroblock)
{
    const uint32_t frames = 52;
    for (const bool walk : {false, true})
    {
        SCOPED_TRACE(walk ? "walk" : "no walk");
        const IntraMap_ map = CodeIntraMap_(frames, walk, false);
        ASSERT_EQ(frames, map.intra.size());
        uint32_t never = 0;
        for (size_t i = 0; i < map.intra[0].size(); ++i)
        {
            bool seen = false;
            for (uint32_t n = 1; n < frames; ++n)
                seen = seen || map.intra[n][i];
            never += !seen;
        }
        if (walk)
            EXPECT_EQ(0u, never);
        else
            EXPECT_LT(0u, never);
    }
}

/* On a still picture a macroblock counts every frame since the intra one, and separately those since its TL0
   frame; the picture moving resets both where it moved. */
TEST_F(H264EncoderTest, StillMacroblocksAreCountedUntilTheyMove)
{
    const uint32_t frames = 12, stillFrames = 9;
    const IntraMap_ map =
        CodeIntraMap_(frames, false, false, false, UINT32_MAX, stillFrames, ZEL_TEMPORAL_MODE_4);
    ASSERT_EQ(frames, map.stillShort.size());
    const size_t mbs = map.stillShort[0].size();
    std::vector<uint32_t> sinceTl0(frames);
    for (uint32_t n = 1; n < frames; ++n)
        sinceTl0[n] = map.temporalId[n] == 0 ? 0 : sinceTl0[n - 1] + 1;
    ASSERT_NE(0u, sinceTl0[1]); /* the upper temporal layers are there */
    uint32_t neverMoved = 0, moved = 0;
    for (size_t i = 0; i < mbs; ++i)
    {
        SCOPED_TRACE("mb " + std::to_string(i));
        /* The intra frame counts as a move. */
        EXPECT_EQ(0u, map.stillShort[0][i] + map.stillLong[0][i]);
        const bool still = map.stillShort[stillFrames - 1][i] == stillFrames - 1;
        neverMoved += still;
        for (uint32_t n = 1; n < frames; ++n)
        {
            if (still && n < stillFrames)
            {
                EXPECT_EQ(n, map.stillShort[n][i]) << "frame " << n;
                EXPECT_EQ(sinceTl0[n], map.stillLong[n][i]) << "frame " << n;
            }
            /* A move resets both counts, whatever the temporal layer. */
            if (map.stillShort[n][i] == 0)
            {
                EXPECT_EQ(0u, map.stillLong[n][i]) << "frame " << n;
                moved += n >= stillFrames && map.stillShort[n - 1][i] != 0;
            }
        }
    }
    EXPECT_LT(0u, neverMoved);
    EXPECT_LT(0u, moved); /* once the picture pans */
}

/* The new-block enhancer fed by the hierarchical search marks macroblocks before the frame is coded and
   gives them a lower QP than their frame's: without the pre-pass no mark is ever made. */
TEST_F(H264EncoderTest, HierarchicalNewBlocksGetTheirRelief)
{
    const IntraMap_ map = CodeIntraMap_(16, false, true);
    ASSERT_EQ(16u, map.qp.size());
    uint32_t relieved = 0;
    for (uint32_t n = 2; n < map.qp.size(); ++n)
    {
        const uint8_t frameQp = *std::max_element(map.qp[n].begin(), map.qp[n].end());
        for (size_t i = 0; i < map.qp[n].size(); ++i)
            relieved += !map.intra[n][i] && map.qp[n][i] < frameQp;
    }
    EXPECT_LT(0u, relieved);
}

/* A still picture turns into background whose uncovered age grows at every frame of temporal id 0;
   the macroblocks that the walk or an intra frame refresh there start again from no age, so that the
   rate control stops lowering their QP. */
TEST_F(H264EncoderTest, IntraAtTemporalIdZeroClearsTheUncoveredAge)
{
    const uint32_t frames = 41;
    const IntraMap_ map = CodeIntraMap_(frames, true, false, true, frames - 1);
    ASSERT_EQ(frames, map.intra.size());
    uint32_t aged = 0, refreshed = 0;
    for (uint32_t n = 0; n < frames; ++n)
    {
        if (map.temporalId[n] != 0)
            continue;
        for (size_t i = 0; i < map.intra[n].size(); ++i)
        {
            aged += !map.intra[n][i] && map.bgAge[n][i] != 0;
            refreshed += map.intra[n][i] && n > 0 && map.background[n][i];
            if (map.intra[n][i])
                EXPECT_EQ(0, map.bgAge[n][i]) << "frame " << n << " macroblock " << i;
        }
    }
    EXPECT_LT(0u, aged);
    EXPECT_LT(0u, refreshed);
}

/* The default two-layer encoder coding synthetic frames. */
struct DefaultLayers_
{
    H264EncoderTestConfig cfg;
    H264TestEncoder e;
    ZelVideoFrame frame = {};
    uint32_t width = 0, height = 0;

    DefaultLayers_()
    {
        EXPECT_TRUE(e.Construct(&cfg.handle));
        width = uint32_t(ZelH264EncoderConfigView(&cfg.handle)->width);
        height = uint32_t(ZelH264EncoderConfigView(&cfg.handle)->height);
        EXPECT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, NULL, 0, NULL,
                                                  ZelAllocatorGetDefault()));
    }
    ~DefaultLayers_() { ZelVideoFrameDestruct(&frame); }
    int32_t Code(uint32_t n)
    {
        SyntheticFrame_(&frame, width, height, n);
        int32_t requests[6] = {};
        const int32_t hints[6] = {};
        Output_ out;
        return ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, Output_::Get, Output_::Put, &out,
                                                  hints);
    }
};

/* A picture's margins are filled when a later picture of its layer may predict from them: a reference of a
   temporal id below 3 (the lists never take one of id 3), and, where constrained intra prediction is off,
   any picture an upper layer predicts from. */
TEST_F(H264EncoderTest, PicturesArePaddedWhereTheyArePredictedFrom)
{
    struct Case_
    {
        const char* name;
        uint32_t temporalMode, loopMode;
        bool allRef;
        bool sawUnpaddedReference, sawPaddedNonReference; /* what the case is there for */
    };
    const Case_ cases[] = {
        {"references of temporal id 3", ZEL_TEMPORAL_MODE_3, ZEL_DECODING_LOOP_OFF, true, true, false},
        {"a non-reference under a layer predicting from all of it", ZEL_TEMPORAL_MODE_2,
         ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, false, false, true},
        {"a non-reference under a layer of constrained intra prediction", ZEL_TEMPORAL_MODE_2,
         ZEL_DECODING_LOOP_OFF, false, false, false},
    };
    for (const Case_& k : cases)
    {
        SCOPED_TRACE(k.name);
        const uint32_t width = 176, height = 144;
        H264EncoderTestConfig cfg(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                c->width = int32_t(width);
                c->height = int32_t(height);
                c->maxThreads = 1;
                c->temporalMode = k.temporalMode;
                c->decodingLoopMode = k.loopMode;
                c->allRef = k.allRef;
                ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
            });
        ZelH264EncoderConfigSetProfiles(&cfg.handle);
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&cfg.handle));
        ASSERT_LT(1u, e->numSqLyrs);
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, NULL, 0, NULL,
                                                  ZelAllocatorGetDefault()));
        uint32_t unpaddedReferences = 0, paddedNonReferences = 0;
        for (uint32_t n = 0; n < 8; ++n)
        {
            SyntheticFrame_(&frame, width, height, n);
            int32_t requests[6] = {};
            const int32_t hints[6] = {};
            Output_ out;
            ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, Output_::Get,
                                                            Output_::Put, &out, hints));
            for (uint32_t t = 0; t < e->numSqLyrs; ++t)
            {
                const ZelH264EncoderSqLyr* l = e->sqLyr[t];
                const bool reference = l->nalRefIdc != 0;
                const bool wanted = (reference && l->temporalId != 3) ||
                                    (l->upperLyr != NULL && !l->pps->constrained_intra_pred_flag);
                EXPECT_EQ(wanted, l->curPic->lumaPadded != 0) << "frame " << n << ", layer " << t;
                unpaddedReferences += reference && !wanted;
                paddedNonReferences += !reference && wanted;
            }
        }
        EXPECT_EQ(k.sawUnpaddedReference, unpaddedReferences != 0);
        EXPECT_EQ(k.sawPaddedNonReference, paddedNonReferences != 0);
        ZelVideoFrameDestruct(&frame);
    }
}

/* The same in an enhancement layer that graceful degradation codes as inferred from its base. */
TEST_F(H264EncoderTest, InferredIntraBaseMacroblocksClearTheUncoveredAge)
{
    DefaultLayers_ d;
    ASSERT_TRUE(d.e.built);
    ASSERT_EQ(0, d.Code(0));
    ZelH264EncoderSqLyr* l = d.e->sqLyr[1];
    ASSERT_EQ(0, l->temporalId);
    for (uint32_t i = 0; i < l->mbCount; ++i)
        ZelH264EncoderMbAnalysisAt(l->mbAnalysis, i)->bgAge = 9;
    ZelH264EncoderSkipMbsSvc_(l, &l->sliceData[0], 0);
    uint32_t intraBase = 0;
    for (uint32_t i = 0; i < l->mbCount; ++i)
        if (l->mbCoding[i].typeCode == ZEL_H264_MB_I_BL)
        {
            ++intraBase;
            EXPECT_EQ(0, ZelH264EncoderMbAnalysisAt(l->mbAnalysis, i)->bgAge) << i;
        }
    EXPECT_EQ(l->mbCount, intraBase);
}

/* A layer coded as inferred takes every record from the lower layer as the real skipped-layer path
   prepares it: over intra, intra base with the P slice's intra type code 5 (I_NxN), which the next
   layer copies with the record; over inter, base mode with the lower motion and residual prediction.
   Each macroblock carries the slice QP, and no coded pattern. */
TEST_F(H264EncoderTest, InferredLayerRecordsFollowTheLowerLayer)
{
    DefaultLayers_ d;
    ASSERT_TRUE(d.e.built);
    ZelH264EncoderSqLyr* l = d.e->sqLyr[1];
    ASSERT_NE(nullptr, l->lowerLyr);
    uint32_t intraBase = 0, inter = 0;
    for (uint32_t n = 0; n < 2; ++n)
    {
        SCOPED_TRACE(n == 0 ? "intra frame" : "P frame");
        ASSERT_EQ(0, d.Code(n));
        ZelH264EncoderPrepareInterLayer_(l);
        std::vector<ZelH264MbData> inferred(l->mbCoding, l->mbCoding + l->mbCount);
        ZelH264EncoderSlice* s = &l->sliceData[0];
        const uint32_t firstMb = s->firstMb, lastMb = s->lastMb;
        s->firstMb = 0;
        s->lastMb = l->mbCount - 1;
        s->qpSum = s->codedMbs = 0;
        ZelH264EncoderSkipMbsSvc_(l, s, 0);
        const uint32_t qp = s->header.qp;
        EXPECT_EQ(l->mbCount, s->codedMbs);
        EXPECT_EQ(qp * l->mbCount, s->qpSum);
        for (uint32_t i = 0; i < l->mbCount; ++i)
        {
            const ZelH264MbData& mb = l->mbCoding[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(qp, mb.qp[0]);
            EXPECT_EQ(1, mb.base_mode_flag);
            EXPECT_EQ(0, mb.coded_block_pattern);
            if (inferred[i].typeCode <= ZEL_H264_MB_MAX_INTRA)
            {
                ++intraBase;
                EXPECT_EQ(ZEL_H264_MB_I_BL, mb.typeCode);
                EXPECT_EQ(5, mb.mb_type);
                EXPECT_EQ(0, mb.residual_prediction_flag);
                EXPECT_EQ(ZEL_H264_REF_INTRA, mb.ref_idx_l0[0]);
            }
            else
            {
                ++inter;
                EXPECT_EQ(inferred[i].typeCode, mb.typeCode);
                EXPECT_EQ(inferred[i].mb_type, mb.mb_type);
                EXPECT_EQ(1, mb.residual_prediction_flag);
                EXPECT_EQ(1, mb.motion_prediction_flag_l0[0] & mb.motion_prediction_flag_l0[3]);
                EXPECT_EQ(0, memcmp(inferred[i].mv, mb.mv, sizeof(mb.mv)));
            }
        }
        s->firstMb = firstMb;
        s->lastMb = lastMb;
    }
    EXPECT_LE(l->mbCount, intraBase);
    EXPECT_LT(0u, inter);
}

/* With hierarchical motion search (the default), an enhancement layer's inherited vectors are costed
   before its macroblocks are coded in every frame that is not intra, each cost the SAD at the vector. */
TEST_F(H264EncoderTest, InheritedVectorsAreCostedAheadOfTheLayer)
{
    DefaultLayers_ d;
    ASSERT_TRUE(d.e.built);
    const ZelH264EncoderSqLyr* l = d.e->sqLyr[1];
    for (uint32_t n = 0; n < 3; ++n)
    {
        ASSERT_EQ(0, d.Code(n));
        uint32_t costed = 0;
        for (uint32_t i = 0; i < l->mbCount; ++i)
            costed += l->givenCosts[i].valid;
        if (n == 0)
            EXPECT_EQ(0u, costed) << "intra";
        else
            EXPECT_LT(0u, costed) << n;
    }
}

TEST_F(H264EncoderTest, SliceHeaderDefaultsFollowTheLayer)
{
    H264EncoderTestConfig cfg;
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    ZelH264EncoderSlice s;
    memset(&s, 0xFF, sizeof(s));
    ZelH264EncoderSqLyrInitSliceHeader_(e->sqLyr[1], &s);
    EXPECT_EQ(0, s.header.num_ref_idx_l0_active_minus1);
    EXPECT_EQ(1, s.header.adaptive_base_mode_flag);
    EXPECT_EQ(0, s.header.default_base_mode_flag);
    EXPECT_EQ(1, s.header.default_motion_prediction_flag);
    EXPECT_EQ(15, s.header.scan_idx_end);
    ZelH264EncoderSqLyrInitSliceHeader_(e->sqLyr[0], &s);
    EXPECT_EQ(0, s.header.adaptive_base_mode_flag + s.header.default_motion_prediction_flag +
                     s.header.adaptive_residual_prediction_flag + s.header.default_residual_prediction_flag);
}

/* An I slice is coded with every intra mode searched: while a layer's I slices code, its temporal layer
   says Full; before and after, and in P frames, the configured mode holds. */
TEST_F(H264EncoderTest, ISlicesCodeWithFullIntraAndTheModeComesBack)
{
    ZEL_TEST_NEEDS_HOOKS();
    H264EncoderTestConfig cfg(
        [](ZelH264EncoderConfigContentBody* c)
        {
            ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
            for (uint32_t d = 0; d < ZelVectorSize(&c->dependencyLayerConfigs); ++d)
            {
                auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
                for (uint32_t t = 0; t < ZelVectorSize(&dl->temporalLayerConfigs); ++t)
                    ZelVideoEncoderTemporalLayerConfigEdit(&dl->temporalLayerConfigs.begin[t])->intraCodingMode =
                        ZEL_H264_INTRA_CODING_FAST;
            }
        });
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    const auto mode = [&](uint32_t l)
    { return ZelVideoEncoderTemporalLayerConfigView(e->sqLyr[l]->temporalConfig)->intraCodingMode; };
    /* per layer coded: the modes of every layer then, and whether that layer's slices are I slices */
    std::vector<std::vector<uint32_t>> modes;
    std::vector<bool> intra;
    uint32_t coding = 0;
    ZelTestHookScope hooks({{"h264enc.layer.costsReady",
                             [&]
                             {
                                 std::vector<uint32_t> now;
                                 for (uint32_t l = 0; l < e->numSqLyrs; ++l)
                                     now.push_back(mode(l));
                                 modes.push_back(now);
                                 intra.push_back(e->sqLyr[coding]->sliceData[0].header.slice_type == 2);
                                 coding = (coding + 1) % e->numSqLyrs;
                             },
                             true}});
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 352, 288, NULL, 0, NULL,
                                              ZelAllocatorGetDefault()));
    for (int i = 0; i < 3; ++i)
    {
        int32_t requests[6] = {};
        const int32_t hints[6] = {};
        ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, NULL, NULL, NULL, hints));
    }
    ZelVideoFrameDestruct(&frame);
    ASSERT_EQ(3 * e->numSqLyrs, modes.size());
    EXPECT_TRUE(intra[0]) << "the first frame is intra";
    EXPECT_FALSE(intra.back());
    for (size_t k = 0; k < modes.size(); ++k)
        for (uint32_t l = 0; l < e->numSqLyrs; ++l)
            EXPECT_EQ(l == k % e->numSqLyrs && intra[k] ? uint32_t(ZEL_H264_INTRA_CODING_FULL)
                                                        : uint32_t(ZEL_H264_INTRA_CODING_FAST),
                      modes[k][l])
                << "layer " << l << " while layer " << k % e->numSqLyrs << " of frame " << k / e->numSqLyrs
                << " codes";
    for (uint32_t l = 0; l < e->numSqLyrs; ++l)
        EXPECT_EQ(uint32_t(ZEL_H264_INTRA_CODING_FAST), mode(l)) << l;
}

/* ---- codec threads ---- */

TEST_F(H264EncoderTest, ThreadCountsFollowTheBaseLayer)
{
    struct Case
    {
        int32_t maxThreads, width, height, layers;
        uint32_t threads, firstRows, lastRows;
    };
    const Case cases[] = {
        {8, 1280, 720, 2, 8, 46, 38}, /* structure 2: one layer */
        {8, 64, 48, 2, 3, 8, 8},      /* 3 macroblock rows */
        {1, 352, 288, 2, 1, 144, 144},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.width);
        H264EncoderTestConfig cfg(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                c->maxThreads = k.maxThreads;
                c->width = k.width;
                c->height = k.height;
            },
            uint32_t(k.layers));
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&cfg.handle));
        ASSERT_EQ(k.threads, e->numThreads);
        EXPECT_EQ(k.firstRows, e->threadData[0].bandRows[0]);
        EXPECT_EQ(k.lastRows, e->threadData[k.threads - 1].bandRows[0]);
        EXPECT_EQ(e->sqLyr[0]->mbCount - 1, e->threadData[k.threads - 1].lastMb[0]);
        EXPECT_EQ(e->sqLyr[0]->mbCount - 1, e->sqLyr[0]->sliceData[k.threads - 1].lastMb);
        EXPECT_EQ(k.threads > 1, e->threadPool.name != NULL);
    }
    for (int32_t bad : {0, 17})
    {
        H264EncoderTestConfig cfg([&](ZelH264EncoderConfigContentBody* c) { c->maxThreads = bad; });
        ZelLogCapture log(ZelH264EncoderSettingsLogCategory(), {ZEL_LOGLEVEL_ERROR});
        H264TestEncoder e;
        EXPECT_FALSE(e.Construct(&cfg.handle));
        EXPECT_EQ(2, e->lastError);
        EXPECT_EQ("Num threads value not valid: " + std::to_string(bad) + ", max supported 16",
                  log.Messages().at(0));
    }
}

/* The slices carry the searches of the base layer's first temporal layer's method. */
TEST_F(H264EncoderTest, SliceRecordsCarryTheSearchesOfTheBaseMethod)
{
    struct Case
    {
        uint32_t method;
        void* integer;
        void* refine;
    };
    const Case cases[] = {
        {ZEL_ME_METHOD_HIERARCHICAL, reinterpret_cast<void*>(ZelH264MeDiamondSearch_),
         reinterpret_cast<void*>(ZelH264MeSubpelRefine_)},
        {ZEL_ME_METHOD_FAST, reinterpret_cast<void*>(ZelH264MeDiamondSearch_),
         reinterpret_cast<void*>(ZelH264MeSubpelRefine_)},
        {ZEL_ME_METHOD_FULL, reinterpret_cast<void*>(ZelH264MeFullSearch_),
         reinterpret_cast<void*>(ZelH264MeSubpelGrid_)},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.method);
        H264EncoderTestConfig cfg(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                c->maxThreads = 2;
                for (uint32_t d = 0; d < ZelVectorSize(&c->dependencyLayerConfigs); ++d)
                {
                    auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
                    for (uint32_t t = 0; t < ZelVectorSize(&dl->temporalLayerConfigs); ++t)
                        ZelVideoMeConfigEdit(
                            &ZelVideoEncoderTemporalLayerConfigEdit(&dl->temporalLayerConfigs.begin[t])->MeConfig)
                            ->method = k.method;
                }
            },
            2);
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&cfg.handle));
        for (uint32_t n = 0; n < e->numSqLyrs; ++n)
            for (uint32_t s = 0; s < e->sqLyr[n]->numSlices; ++s)
            {
                const ZelH264EncoderSlice& slice = e->sqLyr[n]->sliceData[s];
                EXPECT_EQ(k.integer, slice.meSearch[0]);
                EXPECT_EQ(k.refine, slice.meSearch[1]);
                EXPECT_EQ(reinterpret_cast<void*>(ZelH264MeReuseRefine_), slice.meSearch[2]);
            }
    }
}

/* The band work of every phase checks that all threads finished the phase before. */
struct PhaseWatch
{
    std::atomic<uint32_t> finished[ZEL_H264ENC_BARRIERS];
    std::atomic<uint32_t> early{0};
    uint32_t threads = 0;
};
PhaseWatch* gWatch_ = nullptr;

void WatchPhase_(ZelH264EncoderThreadData*, uint32_t phase)
{
    /* Phase 7 runs with no barrier after phase 6 only when the search is off; here all barriers run. */
    if (phase > 0 && gWatch_->finished[phase - 1].load() != gWatch_->threads)
        gWatch_->early.fetch_add(1);
    gWatch_->finished[phase].fetch_add(1);
}

TEST_F(H264EncoderTest, NoThreadLeavesABarrierEarly)
{
    for (int32_t threads : {1, 16})
    {
        H264EncoderTestConfig cfg(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                c->maxThreads = threads;
                c->width = 176;
                c->height = 576;
            },
            2);
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&cfg.handle));
        ASSERT_EQ(uint32_t(threads), e->numThreads);
        PhaseWatch watch;
        watch.threads = e->numThreads;
        gWatch_ = &watch;
        e->bandPhase = WatchPhase_;
        for (int frame = 0; frame < 20; ++frame)
        {
            for (auto& f : watch.finished)
                f.store(0);
            EXPECT_EQ(0, ZelH264EncoderPreAnalyze_(e.get(), NULL));
            for (auto& f : watch.finished)
                EXPECT_EQ(watch.threads, f.load());
        }
        EXPECT_EQ(0u, watch.early.load());
        gWatch_ = nullptr;
    }
}

/* Holds a pool thread until the test lets it go. */
struct PoolHold
{
    std::atomic<uint32_t> held{0};
    std::atomic<bool> go{false};
    static void Run(void* data)
    {
        PoolHold* h = static_cast<PoolHold*>(data);
        h->held.fetch_add(1);
        while (!h->go.load())
            std::this_thread::yield();
    }
};

/* Four codec threads over 176x576: 36 macroblock rows, nine to a band. */
void FourThreads_(ZelH264EncoderConfigContentBody* c)
{
    c->maxThreads = 4;
    c->width = 176;
    c->height = 576;
}

/* The bands do not wait for the pool's threads: with every one of them busy elsewhere, the calling
   thread runs all the bands through all the barriers, and the tasks that start late find no band. */
TEST_F(H264EncoderTest, PreAnalysisEndsWhileThePoolIsBusy)
{
    H264EncoderTestConfig cfg(FourThreads_, 2);
    /* Declared before the encoder, whose pool threads may still be reading it until they are joined. */
    PoolHold hold;
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    ASSERT_EQ(4u, e->numThreads);
    PhaseWatch watch;
    watch.threads = e->numThreads;
    gWatch_ = &watch;
    e->bandPhase = WatchPhase_;
    for (uint32_t k = 0; k + 1 < e->numThreads; ++k)
        ASSERT_TRUE(ZelThreadPoolExecuteBlocking(&e->threadPool, PoolHold::Run, &hold));
    while (hold.held.load() != e->numThreads - 1)
        std::this_thread::yield();
    for (int frame = 0; frame < 2; ++frame)
    {
        for (auto& f : watch.finished)
            f.store(0);
        EXPECT_EQ(0, ZelH264EncoderPreAnalyze_(e.get(), NULL));
        for (auto& f : watch.finished)
            EXPECT_EQ(watch.threads, f.load());
        /* The late tasks of the first frame are still queued when the second begins; it waits for them. */
        hold.go.store(true);
    }
    EXPECT_EQ(0u, watch.early.load());
    gWatch_ = nullptr;
}

/* A pool that refuses work (here: it has no threads left) leaves every band and slice to the calling
   thread, rather than a frame waiting for tasks that never start. */
TEST_F(H264EncoderTest, APoolThatRefusesWorkLeavesTheFrameToTheCaller)
{
    H264EncoderTestConfig cfg(FourThreads_, 2);
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    ASSERT_EQ(4u, e->numThreads);
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&e->threadPool, 0));
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 176, 576, NULL, 0, NULL,
                                              ZelAllocatorGetDefault()));
    Output_ out;
    for (uint32_t n = 0; n < 3; ++n)
    {
        SyntheticFrame_(&frame, 176, 576, n);
        int32_t requests[6] = {};
        const int32_t hints[6] = {};
        const size_t before = out.bytes.size();
        EXPECT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, Output_::Get, Output_::Put,
                                                        &out, hints))
            << n;
        EXPECT_LT(before, out.bytes.size()) << n;
    }
    ZelVideoFrameDestruct(&frame);
}

/* ---- frame entry and accessors ---- */

struct EntryFixture
{
    H264EncoderTestConfig cfg{[](ZelH264EncoderConfigContentBody* c)
                              {
                                  c->width = 96;
                                  c->height = 64;
                                  c->activeCodecVersion =
                                      3; /* no rounding: the top layer is 6x4 macroblocks */
                              },
                              8};
    H264TestEncoder e;
    ZelVideoFrame frame;
    EntryFixture(uint32_t format = ZEL_MEDIAFORMAT_I420, uint32_t width = 96, uint32_t height = 64)
    {
        EXPECT_TRUE(e.Construct(&cfg.handle));
        EXPECT_NE(nullptr, ZelVideoFrameConstruct(&frame, format, width, height, NULL, 0, NULL,
                                                  ZelAllocatorGetDefault()));
    }
    ~EntryFixture() { ZelVideoFrameDestruct(&frame); }
    int32_t Encode(int32_t requests[6])
    {
        const int32_t hints[6] = {};
        return ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, NULL, NULL, NULL, hints);
    }
};

/* A layer coded as skipped, one unit of macroblocks inferred from the layer below, adds their QPs to its
   rate control's sum as a coded layer does. */
TEST_F(H264EncoderTest, SkippedLayerAddsItsQpsToTheRateControl)
{
    EntryFixture f;
    ZelH264Encoder* e = f.e.get();
    ASSERT_LT(1u, e->numSqLyrs);
    int32_t requests[6] = {};
    const int32_t hints[6] = {};
    Output_ out;
    ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e, requests, &f.frame, Output_::Get, Output_::Put, &out,
                                                    hints));
    ZelH264EncoderSqLyr* top = e->sqLyr[e->numSqLyrs - 1];
    top->rc->mbQpSum = 0;
    ASSERT_EQ(0, ZelH264EncoderCodeSkippedLayer_(e, top, Output_::Get, Output_::Put, &out, e->numSqLyrs - 1,
                                                 ZEL_TRUE));
    EXPECT_EQ(int32_t(top->mbCount) * top->rc->qp, top->rc->mbQpSum);
}

TEST_F(H264EncoderTest, FramesAreCheckedBeforeTheyAreTaken)
{
    {
        EntryFixture f(ZelVideoFormatCode("NV12"));
        /* Another thread holds the lock: a refused format must not wait for it. */
        ZelH264EncoderLock(f.e.get());
        int32_t result = -1;
        std::thread other(
            [&]
            {
                int32_t requests[6] = {};
                result = f.Encode(requests);
            });
        other.join();
        ZelH264EncoderUnlock(f.e.get());
        EXPECT_EQ(63, result);
    }
    {
        EntryFixture f(ZEL_MEDIAFORMAT_I420, 96, 48);
        ZelLogCapture log(ZelH264EncoderStsLogCategory(), {ZEL_LOGLEVEL_WARNING});
        int32_t requests[6] = {};
        EXPECT_EQ(61, f.Encode(requests));
        EXPECT_EQ(std::vector<std::string>{"Encoder not configured to encode the input resolution (96 x 48), "
                                           "configured to encode 96 x 64"},
                  log.Messages());
    }
    EntryFixture f(ZEL_MEDIAFORMAT_I420, 128, 80);
    ASSERT_EQ(3u, f.e->numSqLyrs);
    int32_t requests[6] = {0, 3, 0};
    EXPECT_EQ(0, f.Encode(requests)); /* a larger frame is taken */
    EXPECT_EQ((std::vector<int32_t>{1, 3, 3}), std::vector<int32_t>(requests, requests + 3));
    EXPECT_EQ(1, f.e->partialIntra);
    int32_t all[6] = {3, 3, 3};
    EXPECT_EQ(0, f.Encode(all));
    EXPECT_EQ((std::vector<int32_t>{3, 3, 3}), std::vector<int32_t>(all, all + 3));
    EXPECT_EQ(0, f.e->partialIntra);
}

/* A partial intra frame restarts the temporal pattern as an IDR frame does; the frames after it are
   ordinary again: their TL0 frames come back and count as references, and degradation may skip them. */
TEST_F(H264EncoderTest, APartialIntraMarkLastsOneFrame)
{
    EntryFixture f;
    ZelH264Encoder* e = f.e.get();
    ASSERT_EQ(3u, e->numSqLyrs);
    struct Shape_
    {
        uint32_t frameType, temporalId, tl0Refs;
        bool operator==(const Shape_&) const = default;
    };
    const uint32_t period = 10, request = 12;
    std::vector<std::vector<Shape_>> shapes;
    for (uint32_t n = 0; n < request + period; ++n)
    {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        SyntheticFrame_(&f.frame, 96, 64, n);
        int32_t requests[6] = {};
        if (n == request)
            requests[1] = 3;
        ASSERT_EQ(0, f.Encode(requests));
        EXPECT_EQ(n == request ? 1 : 0, f.e->partialIntra);
        std::vector<Shape_> layers;
        for (uint32_t t = 0; t < e->numSqLyrs; ++t)
            layers.push_back(
                {e->sqLyr[t]->frameType, e->sqLyr[t]->temporalId, e->sqLyr[t]->availableTl0Refs});
        shapes.push_back(layers);
    }
    ASSERT_EQ(std::vector<uint32_t>({1, 3, 3}),
              std::vector<uint32_t>({shapes[request][0].frameType, shapes[request][1].frameType,
                                     shapes[request][2].frameType}));
    bool tl0Reference = false;
    for (uint32_t k = 1; k < period; ++k)
    {
        EXPECT_TRUE(shapes[k] == shapes[request + k]) << "frame " << k << " after the request";
        tl0Reference |= shapes[request + k][0].frameType == 1 && shapes[request + k][0].temporalId == 0;
    }
    EXPECT_TRUE(tl0Reference);

    /* Degradation asks to drop the next frame: after a partial intra frame it may. */
    int32_t partial[6] = {0, 3, 0};
    ASSERT_EQ(0, f.Encode(partial));
    int32_t none[6] = {};
    e->gd->temporalLevel = e->gd->previousTemporalLevel = 1;
    ZelGdPushHistory(e->gd, 1);
    ASSERT_EQ(0, f.Encode(none));
    EXPECT_EQ(1, e->gd->frameDropped);
}

/* Each layer keeps its neighbour map as the frame found it, beside a cleared one, before coding
   rewrites the map for the frame's slices. */
TEST_F(H264EncoderTest, LayersKeepTheNeighbourMapTheFrameFound)
{
    EntryFixture f;
    ASSERT_EQ(3u, f.e->numSqLyrs);
    for (uint32_t frame = 0; frame < 2; ++frame)
    {
        std::vector<std::vector<uint8_t>> before;
        for (uint32_t t = 0; t < f.e->numSqLyrs; ++t)
        {
            const ZelH264EncoderSqLyr* l = f.e->sqLyr[t];
            before.emplace_back(l->mbNeighbours, l->mbNeighbours + l->mbCount);
        }
        int32_t requests[6] = {};
        ASSERT_EQ(0, f.Encode(requests));
        for (uint32_t t = 0; t < f.e->numSqLyrs; ++t)
        {
            const ZelH264EncoderSqLyr* l = f.e->sqLyr[t];
            EXPECT_EQ(before[t], std::vector<uint8_t>(l->mbNeighboursSaved, l->mbNeighboursSaved + l->mbCount))
                << "frame " << frame << " layer " << t;
            EXPECT_EQ(std::vector<uint8_t>(l->mbCount, 0),
                      std::vector<uint8_t>(l->mbNeighboursCleared, l->mbNeighboursCleared + l->mbCount))
                << "frame " << frame << " layer " << t;
        }
    }
}

TEST_F(H264EncoderTest, RateAndIntervalSettersKeepTheirEdges)
{
    EntryFixture f;
    ZelH264Encoder* e = f.e.get();
    EXPECT_EQ(0, ZelH264EncoderSetFrameRate(e, 123));
    EXPECT_EQ(30u, e->frameRate);
    EXPECT_EQ(0, ZelH264EncoderSetFrameRate(e, 122));
    EXPECT_EQ(8196721, e->frameInterval);
    EXPECT_EQ(2, ZelH264EncoderSetFrameRate(e, 0));
    EXPECT_EQ(0, ZelH264EncoderSetFrameInterval(e, 8100000));
    EXPECT_EQ(8196721, e->frameInterval);
    EXPECT_EQ(0, ZelH264EncoderSetFrameInterval(e, 8100001));
    EXPECT_EQ(8100001, e->frameInterval);
    EXPECT_EQ(2, ZelH264EncoderSetFrameInterval(e, 0));
    EXPECT_EQ(2, ZelH264EncoderSetTargetBitrate(e, 0));
    EXPECT_EQ(7, ZelH264EncoderSetLayerTargetRate(e, 3, 0, 100));
    EXPECT_EQ(8, ZelH264EncoderSetLayerTargetRate(e, 2, 2, 100));
    EXPECT_EQ(0, ZelH264EncoderSetLayerTargetRate(e, 2, 1, 100));
    EXPECT_EQ(100u, e->layerTargetRate[5]);
    EXPECT_EQ(9, ZelH264EncoderSetPacketOverhead(e, 6, 0, 1));
    EXPECT_EQ(10, ZelH264EncoderSetPacketOverhead(e, 5, 4, 1));
    EXPECT_EQ(0u, ZelH264EncoderEstimateBitrate(640, 360, 0, 2));
    EXPECT_NE(0u, ZelH264EncoderEstimateBitrate(640, 360, 30, 2));
}

TEST_F(H264EncoderTest, BothGdCallbackEntryPointsHandTheCallbackToTheDegradation)
{
    using Register = int32_t (*)(ZelH264Encoder*, ZelGdResolutionCallback, void*);
    const ZelGdResolutionCallback callback = [](int32_t*, void*) {};
    for (const Register entry :
         {Register(ZelH264EncoderSetGdCallback), Register(ZelH264EncoderRegisterGdCallback)})
    {
        EntryFixture f;
        int tag = 0;
        EXPECT_EQ(0, entry(f.e.get(), callback, &tag));
        EXPECT_EQ(callback, f.e->gd->resolutionCallback);
        EXPECT_EQ(&tag, f.e->gd->resolutionUserData);
        EXPECT_EQ(ZEL_H264ENC_INVALID_CODEC, entry(nullptr, callback, &tag));
    }
}

TEST_F(H264EncoderTest, LayerAccessorsAnswerZeroForLayersNotBuilt)
{
    EntryFixture f;
    f.e->sqLyr[2]->qp = 33;
    f.e->sqLyr[2]->idrFlag = 1;
    EXPECT_EQ(33u, ZelH264EncoderGetSqLyrQp(f.e.get(), 2));
    EXPECT_EQ(1u, ZelH264EncoderGetSqLyrIsIdr(f.e.get(), 2));
    EXPECT_EQ(2u, ZelH264EncoderGetSqLyrDependencyId(f.e.get(), 2));
    for (uint32_t layer : {3u, 5u, 6u, 100u})
    {
        EXPECT_EQ(0u, ZelH264EncoderGetSqLyrQp(f.e.get(), layer));
        EXPECT_EQ(0u, ZelH264EncoderGetSqLyrDependencyId(f.e.get(), layer));
        EXPECT_EQ(0, ZelH264EncoderGetSqLyrIdrPicId(f.e.get(), layer));
    }
    EXPECT_EQ(0u, ZelH264EncoderGetSqLyrQp(NULL, 0));
    EXPECT_EQ(0u, ZelH264EncoderGetThreadLayerIndex(f.e.get(), 16));

    /* Before any layer exists the prefix unit has nothing to describe. */
    std::unique_ptr<ZelH264Encoder> empty(new ZelH264Encoder);
    memset(static_cast<void*>(empty.get()), 0, sizeof(ZelH264Encoder));
    ZelDataBuffer buffer;
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&buffer, 64, ZelAllocatorGetDefault()));
    EXPECT_EQ(6, ZelH264EncoderWritePrefixNal(empty.get(), &buffer));
    EXPECT_EQ(6, ZelH264EncoderWritePrefixNal(NULL, &buffer));
    EXPECT_EQ(0, ZelH264EncoderWritePrefixNal(f.e.get(), &buffer));
    EXPECT_EQ(4u, buffer.size);
    ZelDataBufferDestruct(&buffer);
}

/* ---- input preparation ---- */

TEST_F(H264EncoderTest, InputIsExtendedToTheAlignedSize)
{
    EntryFixture f(ZEL_MEDIAFORMAT_I420, 90, 60); /* top layer 96x64 */
    for (uint32_t i = 0; i < 3; ++i)
    {
        uint8_t* plane = ZelVideoFrameGetPlaneData(&f.frame, i);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(&f.frame, i);
        for (uint32_t y = 0; y < (i ? 30u : 60u); ++y)
            for (uint32_t x = 0; x < (i ? 45u : 90u); ++x)
                plane[y * pitch + x] = uint8_t(x + 3 * y + 50 * i);
    }
    ZelVideoFrame made;
    const ZelVideoFrame* use = NULL;
    ASSERT_EQ(0, ZelH264EncoderPrepareInput_(f.e.get(), &f.frame, &made, &use));
    ASSERT_EQ(&made, use); /* the caller's planes are too small */
    EXPECT_EQ(96u, ZelVideoFrameGetWidth(use));
    const uint8_t* y = ZelVideoFrameGetPlaneData(use, 0);
    const uint32_t pitch = ZelVideoFrameGetPlanePitch(use, 0);
    EXPECT_EQ(89 + 3 * 7, y[7 * pitch + 95]);   /* the last column repeated */
    EXPECT_EQ(10 + 3 * 59, y[63 * pitch + 10]); /* the last row repeated */
    EXPECT_EQ(uint8_t(89 + 3 * 59), y[63 * pitch + 95]);
    const uint8_t* v = ZelVideoFrameGetPlaneData(use, 2);
    EXPECT_EQ(100 + 44 + 3 * 29, v[31 * ZelVideoFrameGetPlanePitch(use, 2) + 47]);
    ZelVideoFrameDestruct(&made);

    /* A frame with the room is extended in place. */
    EntryFixture g(ZEL_MEDIAFORMAT_I420, 96, 64);
    ASSERT_EQ(0, ZelH264EncoderPrepareInput_(g.e.get(), &g.frame, &made, &use));
    EXPECT_EQ(&g.frame, use);
}

/* ---- movement alert ---- */

void CountAlert_(const ZelMovementAlertData*, void*) {}

TEST_F(H264EncoderTest, MovementAlertCountsIntraAndMovingMacroblocks)
{
    EntryFixture f; /* top layer 6x4 macroblocks */
    ZelH264Encoder* e = f.e.get();
    ZelH264EncoderSqLyr* top = e->sqLyr[e->numSqLyrs - 1];
    ASSERT_EQ(6, top->widthMbs);
    ZelMovementAlertConfig cfg = e->movementAlertConfig;
    cfg.enable = 1;
    cfg.regionX0 = 0;
    cfg.regionY0 = 0;
    cfg.regionX1 = 32; /* columns 0..2 */
    cfg.regionY1 = 16; /* rows 0..1 */
    cfg.referenceWidth = 96;
    cfg.referenceHeight = 64;
    cfg.motionThreshold = 1;
    cfg.movingPercent = 50;
    cfg.changedPercent = 40;
    ZelH264EncoderSetMovementAlertConfig(e, &cfg);
    for (uint32_t i = 0; i < top->mbCount; ++i)
        top->mbCoding[i].typeCode = 40;
    top->mbCoding[0].typeCode = 2;                        /* intra */
    top->mbCoding[1].mv[0] = ZelH264Mv{8, 0};             /* moving by 2 */
    top->mbCoding[6].mv[0] = ZelH264Mv{3, 3};             /* below a sample: still */
    top->mbCoding[7].mv[0] = ZelH264Mv{int16_t(-400), 4}; /* strong */
    e->frameRate = 30;
    e->gd->temporalModeCount = 1;

    /* No callback: nothing is counted. */
    ZelH264EncoderMovementAlert_(e, 0);
    EXPECT_EQ(0, e->movementAlert.alert);
    ZelH264EncoderSetMovementAlertCallback(e, CountAlert_, NULL);
    ZelH264EncoderMovementAlert_(e, 0);
    EXPECT_EQ(17u, e->movementAlert.count0); /* 1 of 6 */
    EXPECT_EQ(33u, e->movementAlert.count1);
    EXPECT_EQ(33u, e->movementAlert.count2);
    EXPECT_EQ(1, e->movementAlert.alert); /* 33 + 17 reaches 50 */
    ZelH264EncoderMovementAlert_(e, 0);
    EXPECT_EQ(2, e->movementAlert.alert);
    /* At a quarter of the rate the threshold grows; the small move no longer counts as strong. */
    e->gd->temporalModeCount = 4;
    e->frameRate = 3; /* a quarter is 0 and must not divide */
    ZelH264EncoderMovementAlert_(e, 0);
    EXPECT_EQ(17u, e->movementAlert.count2);
    EXPECT_EQ(3, e->movementAlert.alert);
    /* Too little movement clears the count. */
    top->mbCoding[0].typeCode = 40;
    top->mbCoding[7].mv[0] = ZelH264Mv{0, 0};
    ZelH264EncoderMovementAlert_(e, 0);
    EXPECT_EQ(0, e->movementAlert.alert);

    /* A region that starts right of the picture is empty: the count stays as it was. */
    const ZelMovementAlertConfig inside = cfg;
    cfg.regionX0 = 96;
    cfg.regionX1 = 200;
    ZelH264EncoderSetMovementAlertConfig(e, &cfg);
    e->movementAlert.alert = 2;
    ZelH264EncoderMovementAlert_(e, 0);
    EXPECT_EQ(2, e->movementAlert.alert);
    cfg = inside;

    cfg.referenceWidth = 0;
    ZelH264EncoderSetMovementAlertConfig(e, &cfg);
    ZelH264EncoderMovementAlert_(e, 0);
    EXPECT_EQ(0, e->movementAlert.alert);
}

/* ---- replay ---- */

/* Luma PSNR of two packed pictures. */
double Psnr_(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t lumaSize)
{
    double sum = 0;
    for (size_t i = 0; i < lumaSize; ++i)
        sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    return sum == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * double(lumaSize) / sum);
}

std::vector<uint8_t> Packed_(const ZelPaddedImage* p, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < 3; ++i)
    {
        const uint8_t* plane = i == 0 ? p->luma : i == 1 ? p->u : p->v;
        const int32_t stride = i == 0 ? p->lumaStride : p->chromaStride;
        const uint32_t w = i == 0 ? width : width / 2, h = i == 0 ? height : height / 2;
        for (uint32_t r = 0; r < h; ++r)
            out.insert(out.end(), plane + ptrdiff_t(r) * stride, plane + ptrdiff_t(r) * stride + w);
    }
    return out;
}

std::vector<uint8_t> Packed_(const ZelVideoFrame* f, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < 3; ++i)
    {
        const uint8_t* plane = ZelVideoFrameGetPlaneData(f, i);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(f, i);
        const uint32_t w = i == 0 ? width : width / 2, h = i == 0 ? height : height / 2;
        for (uint32_t r = 0; r < h; ++r)
            out.insert(out.end(), plane + size_t(r) * pitch, plane + size_t(r) * pitch + w);
    }
    return out;
}

/* In replay mode an intra request codes the frame as inter first, with no output, and then codes that
   inter frame's reconstruction as the intra frame that goes out: only the IDR picture is sent, it is
   closer to what the inter frame would have shown than to the source, and the stream stays decodable
   to the encoder's reconstructions across repeated requests. */
TEST_F(H264EncoderTest, ReplayCodesTheIntraFrameFromTheInterReconstruction)
{
    const uint32_t width = 176, height = 144, frames = 12;
    const auto requested = [](uint32_t n) { return n == 5 || n == 9 || n == 10; };
    struct Run_
    {
        std::vector<std::vector<uint8_t>> units;  /* per frame, Annex B */
        std::vector<std::vector<uint8_t>> recon;  /* per frame */
        std::vector<std::vector<uint8_t>> source; /* per frame */
    } runs[2];
    for (uint32_t replay = 0; replay < 2; ++replay) /* run 1 asks for the intra frames */
    {
        H264EncoderTestConfig cfg(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                c->width = int32_t(width);
                c->height = int32_t(height);
                c->maxThreads = 1;
                c->annexB = 1;
                c->quiloReplayMode = 1;
                ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
            },
            0);
        ZelH264EncoderConfigSetProfiles(&cfg.handle);
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&cfg.handle));
        ZelH264EncoderSetFrameRate(e.get(), 30);
        ZelH264EncoderSetTargetBitrate(e.get(), 300);
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, NULL, 0, NULL,
                                                  ZelAllocatorGetDefault()));
        Run_& run = runs[replay];
        for (uint32_t n = 0; n < frames; ++n)
        {
            SyntheticFrame_(&frame, width, height, n);
            run.source.push_back(Packed_(&frame, width, height));
            int32_t requests[6] = {};
            /* Without the requests each frame is coded as the inter frame a replay's first pass makes. */
            if (replay && requested(n))
                requests[0] = 3;
            const int32_t hints[6] = {};
            Output_ out;
            if (n == 0)
            {
                out.bytes.assign(e->spsBuf[0].data, e->spsBuf[0].data + e->spsBuf[0].size);
                for (uint32_t p = 0; p < e->numPpsOfLyr[0]; ++p)
                    out.bytes.insert(out.bytes.end(), e->ppsBuf[0][p].data,
                                     e->ppsBuf[0][p].data + e->ppsBuf[0][p].size);
            }
            ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, Output_::Get, Output_::Put,
                                                            &out, hints))
                << n;
            run.units.push_back(out.bytes);
            run.recon.push_back(Packed_(e->sqLyr[0]->curPic, width, height));
        }
        ZelVideoFrameDestruct(&frame);
    }
    const Run_& replayed = runs[1];
    for (uint32_t n = 0; n < frames; ++n)
    {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        std::vector<uint8_t> types;
        for (const h264test::NalUnit& u : h264test::SplitAnnexB(replayed.units[n]))
            if (u.type == 1 || u.type == 5)
                types.push_back(u.type);
        EXPECT_EQ(types, std::vector<uint8_t>(1, n == 0 || requested(n) ? 5 : 1));
    }
    /* Up to the first request both runs are the same; then the intra frame codes the inter picture. */
    const size_t luma = size_t(width) * height;
    EXPECT_TRUE(runs[0].recon[4] == replayed.recon[4]);
    EXPECT_GT(Psnr_(replayed.recon[5], runs[0].recon[5], luma), Psnr_(replayed.recon[5], replayed.source[5], luma) + 1);
    h264test::DecoderDriver driver(1, 1);
    ASSERT_TRUE(driver.ok);
    driver.keepPictures = true;
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& u : replayed.units)
        stream.insert(stream.end(), u.begin(), u.end());
    driver.DecodeUnits(h264test::SplitAnnexB(stream));
    EXPECT_TRUE(driver.results.empty());
    EXPECT_TRUE(driver.pictures == replayed.recon);
}

/* A one-layer synthetic stream of `frames` pictures in the given temporal mode: `request` gives each
   frame's type request, `check` looks at the encoder after it. The stream, parameter sets first, must
   decode without an error to the encoder's own pictures. */
static void EncodeOneLayerAndDecode_(uint32_t width, uint32_t height, uint32_t frames,
                                     const std::function<void(ZelH264EncoderConfigContentBody*)>& edit,
                                     const std::function<int32_t(uint32_t)>& request,
                                     const std::function<void(H264TestEncoder&)>& check)
{
    H264EncoderTestConfig cfg(
        [&](ZelH264EncoderConfigContentBody* c)
        {
            c->width = int32_t(width);
            c->height = int32_t(height);
            c->maxThreads = 1;
            c->annexB = 1;
            ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
            edit(c);
        },
        0);
    ZelH264EncoderConfigSetProfiles(&cfg.handle);
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, NULL, 0, NULL,
                                              ZelAllocatorGetDefault()));
    Output_ out;
    out.bytes.assign(e->spsBuf[0].data, e->spsBuf[0].data + e->spsBuf[0].size);
    for (uint32_t p = 0; p < e->numPpsOfLyr[0]; ++p)
        out.bytes.insert(out.bytes.end(), e->ppsBuf[0][p].data, e->ppsBuf[0][p].data + e->ppsBuf[0][p].size);
    std::vector<std::vector<uint8_t>> recon;
    for (uint32_t n = 0; n < frames; ++n)
    {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        SyntheticFrame_(&frame, width, height, n);
        int32_t requests[6] = {};
        requests[0] = request(n);
        const int32_t hints[6] = {};
        ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, Output_::Get, Output_::Put,
                                                        &out, hints));
        check(e);
        recon.push_back(Packed_(e->sqLyr[0]->curPic, width, height));
    }
    ZelVideoFrameDestruct(&frame);
    h264test::DecoderDriver driver(1, 1);
    ASSERT_TRUE(driver.ok);
    driver.keepPictures = true;
    driver.DecodeUnits(h264test::SplitAnnexB(out.bytes));
    EXPECT_TRUE(driver.results.empty()) << driver.results.size() << " errors, the first "
                                        << (driver.results.empty() ? 0 : driver.results[0]);
    EXPECT_TRUE(driver.pictures == recon);
}

/* A frame requested as type 2 gets a second reference list once two pictures are held; the P slices
   coded from it still decode to the encoder's own pictures. */
TEST_F(H264EncoderTest, TypeTwoFramesPrepareASecondList)
{
    const uint32_t from = 3;
    uint32_t n = 0;
    EncodeOneLayerAndDecode_(
        96, 64, 6,
        [](ZelH264EncoderConfigContentBody* c)
        {
            c->temporalMode = ZEL_TEMPORAL_MODE_IPPP;
            c->numberOfTl0RefFrames = 2;
        },
        [&](uint32_t frame) { return frame >= from ? 2 : 0; },
        [&](H264TestEncoder& e) { EXPECT_EQ(n++ >= from, e->sqLyr[0]->refManager->listSize[1] > 0); });
}

/* Mode "4" makes each TL0 picture a long-term reference beside the short-term pictures of the cycle
   before: unless those go, the stream holds more references than its sequence parameter set
   announces, which decoders answer by dropping one of their own choice. The picture moves enough for
   the pre-analysis to see cuts, which after six TL0 pictures turn a picture of the cycle into one. */
TEST_F(H264EncoderTest, TemporalModeFourHoldsNoMoreReferencesThanItsSequenceAnnounces)
{
    struct Case_
    {
        int32_t codecVersion;
        uint32_t tl0Refs;
    };
    for (const Case_& k : {Case_{2, 1}, Case_{2, 3}, Case_{2, 8}, Case_{5, 3}})
    {
        SCOPED_TRACE(testing::Message()
                     << "codec version " << k.codecVersion << ", " << k.tl0Refs << " TL0 references");
        ZelLogCapture log(ZelH264EncoderStsLogCategory(), {ZEL_LOGLEVEL_INFO});
        EncodeOneLayerAndDecode_(
            96, 64, 60,
            [&](ZelH264EncoderConfigContentBody* c)
            {
                c->temporalMode = ZEL_TEMPORAL_MODE_4;
                c->activeCodecVersion = k.codecVersion;
                c->numberOfTl0RefFrames = k.tl0Refs;
            },
            [](uint32_t) { return 0; },
            [](H264TestEncoder& e)
            {
                const ZelH264Dpb* dpb = e->sqLyr[0]->refManager;
                EXPECT_LE(dpb->shortTermCount + dpb->longTermCount, e->sqLyr[0]->sps->max_num_ref_frames)
                    << dpb->shortTermCount << " short-term and " << dpb->longTermCount << " long-term";
            });
        EXPECT_TRUE(Contains_(log.Messages(), "Convert TL1 to TL0 frame"));
    }
}

/* ---- output ---- */

/* The bytes of a few configurations, pinned: the coder is integer-only and every kernel form equals the
   portable one, so these hold on any machine and in any build. Work on speed must leave them; a change
   of decisions or rate control changes them on purpose, and updates them with its reason. */
TEST_F(H264EncoderTest, KnownInputsKeepTheirBytes)
{
    const Known_ cases[] = {{176, 144, 0, false, false, 16, 300, 0x7532ed2a15e883a3ull},
                            {176, 144, 0, true, true, 16, 300, 0xb97d41cf673cbb1eull},
                            {352, 288, 2, false, true, 12, 600, 0xcc9715ab3de4ab5dull},
                            {352, 288, 5, true, false, 8, 900, 0x3ecb853a9d8ead0full}};
    for (const Known_& k : cases)
        EXPECT_EQ(k.hash, CodedHash_(k))
            << k.width << "x" << k.height << ", structure " << k.structure
            << (k.cabac ? ", CABAC" : ", CAVLC") << (k.transform8x8 ? ", 8x8" : "");
}

} // namespace QUILO_UNITY_ID
} // namespace
