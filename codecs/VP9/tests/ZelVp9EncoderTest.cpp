#include "codecs/VP9/ZelVp9Encoder.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/VP9/tests/ZelVp9EncoderTestSupport.h"
#include "codecs/VP9/tests/ZelVp9ToolTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using ZelVp9EncoderTest = ZelVp9EncoderModuleTest;

struct Config_
{
    ZelSharedPtr cfg = {};
    bool ok;
    Config_(int32_t w, int32_t h, uint32_t layers, uint32_t temporalMode = 3, int32_t threads = 1)
        : ok(ZelVp9TestEncoderConfig(&cfg, w, h, layers, temporalMode, threads, ZelAllocatorGetDefault()))
    {
    }
    ~Config_() { ZelSharedPtrDestruct(&cfg); }
    ZelVp9EncoderConfigContentBody* Edit() { return ZelVp9EncoderConfigEdit(&cfg); }
};

TEST_F(ZelVp9EncoderTest, ConstructionRefusesBadConfigurations)
{
    struct Case
    {
        uint32_t layers, temporalMode, numLayersField, qualityLayers;
        int32_t threads;
        ZelVp9CodecResult expected;
    };
    const Case cases[] = {
        {1, 0, 1, 1, 1, ZEL_VP9_RESULT_UNSUPPORTED_TEMPORAL_MODE},
        {1, 4, 1, 1, 1, ZEL_VP9_RESULT_UNSUPPORTED_TEMPORAL_MODE},
        {1, 3, 0, 1, 1, ZEL_VP9_RESULT_INVALID_LAYER},
        {3, 3, 4, 1, 1, ZEL_VP9_RESULT_INVALID_LAYER},
        {2, 3, 2, 2, 1, ZEL_VP9_RESULT_INVALID_QUALITY_LAYER},
        {1, 3, 1, 1, 17, ZEL_VP9_RESULT_NO_MEMORY},
        {1, 3, 1, 1, 0, ZEL_VP9_RESULT_NO_MEMORY},
    };
    for (const Case& c : cases)
    {
        Config_ config(64, 64, c.layers, c.temporalMode, c.threads);
        ASSERT_TRUE(config.ok);
        ZelVp9EncoderConfigContentBody* body = config.Edit();
        body->numDependencyLayers = uint16_t(c.numLayersField);
        if (c.qualityLayers != 1)
        {
            ZelVp9EncoderDependencyLayerConfigContentBody* l =
                ZelVp9EncoderDependencyLayerConfigEdit(&body->dependencyLayerConfigs.begin[1]);
            ZelVideoEncoderDependencyLayerConfigEdit(&l->basicDLyrCfg)->numQualityLayers = uint16_t(c.qualityLayers);
        }
        ZelVp9RefusingAllocator allocator;
        ZelVp9Encoder encoder;
        EXPECT_EQ(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, &allocator.allocator));
        EXPECT_EQ(c.expected, encoder.lastResult) << c.temporalMode << " " << c.numLayersField << " " << c.threads;
        EXPECT_EQ(0, allocator.outstanding.load());
    }
}

TEST_F(ZelVp9EncoderTest, LayersThreadsAndTiles)
{
    struct Case
    {
        int32_t w, h;
        uint32_t layers;
        int32_t threads;
        uint32_t numThreads, tileCols;
        bool prePass;
    };
    const Case cases[] = {
        {32, 32, 1, 1, 1, 1, true},
        {32, 32, 1, 4, 1, 1, true},
        {640, 360, 2, 4, 4, 2, false},
        {1280, 720, 3, 16, 16, 4, false},
    };
    for (const Case& c : cases)
    {
        Config_ config(c.w, c.h, c.layers, 3, c.threads);
        ASSERT_TRUE(config.ok);
        ZelVp9Encoder encoder;
        ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
        EXPECT_EQ(c.layers, encoder.numSLyrs);
        EXPECT_EQ(c.numThreads, encoder.numThreads) << c.w;
        EXPECT_EQ(c.numThreads > 1 || c.tileCols > 1, encoder.threadPool != NULL);
        const ZelVp9EncoderSLyr* top = encoder.sLyrs[c.layers - 1];
        EXPECT_EQ(uint32_t(c.w), top->width);
        EXPECT_EQ(c.tileCols, 1u << top->log2TileCols);
        EXPECT_EQ(uint32_t(c.w) >> (c.layers - 1), encoder.sLyrs[0]->width);
        EXPECT_EQ(c.prePass, encoder.prePassLyr != NULL);
        if (c.prePass)
        {
            EXPECT_EQ(uint32_t(c.w / 2), encoder.prePassLyr->width);
            EXPECT_EQ(1u, encoder.prePassActive);
            EXPECT_NE(nullptr, encoder.prePassLyr->hme);
        }
        /* the analysis shares cover every block of every internal layer, in order */
        const ZelVp9EncoderSLyr* lowest = c.prePass ? encoder.prePassLyr : encoder.sLyrs[0];
        EXPECT_EQ(0u, encoder.analysisJobs[0].firstBlock[0]);
        EXPECT_EQ(lowest->mbCount - 1, encoder.analysisJobs[encoder.numThreads - 1].lastBlock[0]);
        for (uint32_t k = 1; k < encoder.numThreads; ++k)
            EXPECT_EQ(encoder.analysisJobs[k - 1].lastBlock[0] + 1, encoder.analysisJobs[k].firstBlock[0]);
        EXPECT_EQ(1, encoder.reconfigured);
        EXPECT_EQ(1, encoder.configured);
        ZelVp9EncoderDestruct(&encoder);
    }
}

TEST_F(ZelVp9EncoderTest, ConstructionCopiesTheDegradationSwitch)
{
    for (uint8_t enable : {0, 1})
    {
        Config_ config(64, 64, 1);
        ASSERT_TRUE(config.ok);
        ZelVideoGracefulDegradationConfigEdit(&config.Edit()->gracefulDegradation)->enable = enable;
        ZelVp9Encoder encoder;
        ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
        EXPECT_EQ(enable, encoder.gd->enable);
        ZelVp9EncoderDestruct(&encoder);
    }
}

TEST_F(ZelVp9EncoderTest, ReconfigurationRebuildsWhatChanged)
{
    Config_ config(320, 240, 2, 3, 1);
    ASSERT_TRUE(config.ok);
    ZelVp9Encoder encoder;
    ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
    ZelVp9EncoderSLyr* layer0 = encoder.sLyrs[0];

    /* same configuration: keep, 0 */
    encoder.reconfigured = 0;
    EXPECT_EQ(0u, ZelVp9EncoderSetEncoderConfig(&encoder, &config.cfg));
    EXPECT_EQ(0, encoder.reconfigured);

    /* threads only: layers kept */
    config.Edit()->maxThreads = 4;
    EXPECT_EQ(0u, ZelVp9EncoderSetEncoderConfig(&encoder, &config.cfg));
    EXPECT_EQ(layer0, encoder.sLyrs[0]);
    EXPECT_GT(encoder.numThreads, 1u);

    /* size: rebuilt, forces intra */
    encoder.reconfigured = 0;
    config.Edit()->width = 640;
    config.Edit()->height = 480;
    EXPECT_EQ(0u, ZelVp9EncoderSetEncoderConfig(&encoder, &config.cfg));
    EXPECT_EQ(640u, encoder.sLyrs[1]->width);
    EXPECT_EQ(1, encoder.reconfigured);

    /* temporal mode 4 is accepted on reconfiguration as three layers */
    config.Edit()->temporalMode = 4;
    EXPECT_EQ(0u, ZelVp9EncoderSetEncoderConfig(&encoder, &config.cfg));
    EXPECT_EQ(3u, encoder.numTLyrs);

    /* a failing rebuild reverts to the previous configuration with 1 */
    config.Edit()->maxThreads = 17;
    EXPECT_EQ(1u, ZelVp9EncoderSetEncoderConfig(&encoder, &config.cfg));
    EXPECT_EQ(1, encoder.configured);
    EXPECT_EQ(4, ZelVp9EncoderConfigView(encoder.config)->maxThreads);
    /* and a keep afterwards reports success, not the stale 1 */
    EXPECT_EQ(0u, ZelVp9EncoderSetEncoderConfig(&encoder, encoder.config));
    /* an unconfigured encoder is rebuilt by any configuration, even an unchanged one */
    encoder.configured = 0;
    encoder.reconfigured = 0;
    EXPECT_EQ(0u, ZelVp9EncoderSetEncoderConfig(&encoder, encoder.config));
    EXPECT_EQ(1, encoder.configured);
    EXPECT_EQ(1, encoder.reconfigured);
    ZelVp9EncoderDestruct(&encoder);
}

TEST_F(ZelVp9EncoderTest, RefusedAllocationsLeaveNothingAndRevert)
{
    Config_ config(96, 64, 1, 3, 2);
    Config_ bigger(128, 96, 2, 3, 2);
    ASSERT_TRUE(config.ok && bigger.ok);
    uint64_t needed = 0;
    {
        ZelVp9RefusingAllocator counting;
        ZelVp9Encoder encoder;
        ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, &counting.allocator));
        needed = counting.requests;
        ZelVp9EncoderDestruct(&encoder);
        EXPECT_EQ(0, counting.outstanding.load());
    }
    for (uint64_t n = 1; n <= needed; ++n)
    {
        ZelVp9RefusingAllocator allocator(n);
        ZelVp9Encoder encoder;
        ASSERT_EQ(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, &allocator.allocator)) << n;
        ASSERT_EQ(0, allocator.outstanding.load()) << n;
    }
    for (uint64_t n = 1;; ++n)
    {
        ZelVp9RefusingAllocator allocator;
        ZelVp9Encoder encoder;
        ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, &allocator.allocator));
        allocator.RefuseFromNow(n);
        const ZelVp9CodecResult r = ZelVp9EncoderSetEncoderConfig(&encoder, &bigger.cfg);
        const bool refused = allocator.requests >= n;
        ZelVp9EncoderDestruct(&encoder);
        EXPECT_EQ(0, allocator.outstanding.load()) << n;
        if (!refused)
        {
            EXPECT_EQ(0u, r);
            break;
        }
        EXPECT_EQ(1u, r) << n;
        EXPECT_EQ(96u, encoder.mbCols * 16u) << n;
    }
}

TEST_F(ZelVp9EncoderTest, SmallOperations)
{
    Config_ config(64, 64, 1);
    ASSERT_TRUE(config.ok);
    ZelVp9Encoder encoder;
    ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
    EXPECT_EQ(600u, encoder.targetKbps);
    EXPECT_EQ(416u, encoder.packetOverheadBits[2][2]);
    EXPECT_EQ(2u, ZelVp9EncoderSetFrameInterval(&encoder, 0));
    EXPECT_EQ(2u, ZelVp9EncoderSetFrameInterval(&encoder, -5));
    EXPECT_EQ(0u, ZelVp9EncoderSetFrameInterval(&encoder, 66666666));
    EXPECT_EQ(15u, encoder.frameRate);
    EXPECT_EQ(0u, ZelVp9EncoderSetFrameRate(&encoder, 123));
    EXPECT_EQ(15u, encoder.frameRate);
    EXPECT_EQ(0u, ZelVp9EncoderSetFrameRate(&encoder, 30));
    EXPECT_EQ(33333333, encoder.frameIntervalNs);
    EXPECT_EQ(2u, ZelVp9EncoderSetFrameRate(&encoder, 0));
    EXPECT_EQ(8u, ZelVp9EncoderSetPacketOverhead(&encoder, 3, 0, 440));
    EXPECT_EQ(9u, ZelVp9EncoderSetPacketOverhead(&encoder, 0, 3, 440));
    EXPECT_EQ(0u, ZelVp9EncoderSetPacketOverhead(&encoder, 2, 2, 440));
    EXPECT_EQ(7u, ZelVp9EncoderSetLayerBitrate(&encoder, 0, 1, 100));
    EXPECT_EQ(2u, ZelVp9EncoderSetLayerBitrate(&encoder, 0, 0, 0));
    EXPECT_EQ(2u, ZelVp9EncoderSetBitrate(&encoder, 0));

    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                                   ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                                   ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelVp9EncoderSetOperatingMode(&encoder, &mode));
    EXPECT_EQ(2u, encoder.numSLyrs);
    ZelSharedPtrDestruct(&mode);
    ZelVp9EncoderDestruct(&encoder);
}

/* The rate setters wait while a frame holds the encoder, whose rates it reads in several places. */
TEST_F(ZelVp9EncoderTest, RateSettersWaitForTheFrame)
{
    Config_ config(64, 64, 1);
    ASSERT_TRUE(config.ok);
    ZelVp9Encoder encoder;
    ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
    using Setter = std::function<void()>;
    const Setter setters[] = {
        [&] { ZelVp9EncoderSetBitrate(&encoder, 900); },
        [&] { ZelVp9EncoderSetFrameRate(&encoder, 15); },
        [&] { ZelVp9EncoderSetFrameInterval(&encoder, 50000000); },
        [&] { ZelVp9EncoderSetLayerBitrate(&encoder, 0, 0, 321); },
    };
    for (size_t k = 0; k < sizeof(setters) / sizeof(setters[0]); ++k)
    {
        SCOPED_TRACE(k);
        ZelVp9EncoderLock(&encoder);
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread setter(
            [&]
            {
                setters[k]();
                done.set_value();
            });
        /* a setter that ignores the lock returns at once; one that waits never returns while it is held */
        EXPECT_EQ(std::future_status::timeout, finished.wait_for(std::chrono::milliseconds(200)));
        ZelVp9EncoderUnlock(&encoder);
        setter.join();
    }
    EXPECT_EQ(900u, encoder.targetKbps);
    EXPECT_EQ(20u, encoder.frameRate);
    EXPECT_EQ(321u, encoder.layerKbps[0][0]);
    ZelVp9EncoderDestruct(&encoder);
}

/* Jobs run on the pool when it has threads and on the caller otherwise; both reach the barrier. */
TEST_F(ZelVp9EncoderTest, JobsAlwaysRun)
{
    for (int32_t threads : {1, 4})
    {
        Config_ config(320, 240, 1, 3, threads);
        ASSERT_TRUE(config.ok);
        ZelVp9Encoder encoder;
        ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
        struct Work
        {
            ZelVp9Encoder* e;
            std::atomic<int>* count;
        };
        std::atomic<int> count{0};
        Work work{&encoder, &count};
        const int jobs = 8;
        for (int k = 0; k < jobs; ++k)
            ZelVp9EncoderRunJob_(
                &encoder,
                [](void* p) {
                    Work* w = static_cast<Work*>(p);
                    ++*w->count;
                    ZelSemaphoreRelease_(&w->e->barrier[7]);
                },
                &work);
        for (int k = 0; k < jobs; ++k)
            ZelSemaphoreWait(&encoder.barrier[7]);
        EXPECT_EQ(jobs, count.load());
        ZelVp9EncoderDestruct(&encoder);
    }
}

/* A top layer of 5x3 blocks over one of 3x2 (odd sizes: the last column and row are covered by fewer
   blocks above). */
TEST_F(ZelVp9EncoderTest, StaticFlagsCarryDown)
{
    Config_ config(80, 48, 2, 3, 1);
    ASSERT_TRUE(config.ok);
    ZelVp9Encoder encoder;
    ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
    ZelVp9EncoderSLyr* top = encoder.sLyrs[1];
    ZelVp9EncoderSLyr* low = encoder.sLyrs[0];
    ASSERT_EQ(5u, top->mbCols);
    ASSERT_EQ(3u, top->mbRows);
    ASSERT_EQ(3u, low->mbCols);
    ASSERT_EQ(2u, low->mbRows);
    /* static everywhere but block (0, 1) of the top layer */
    for (uint32_t b = 0; b < top->mbCount; ++b)
        top->blockInfo[b].flags = b == 1 ? 0x08 : 0x0F;
    const uint32_t firsts[2] = {0, 0}, lasts[2] = {top->mbCount - 1, low->mbCount - 1};
    top->temporalLayer = 0;
    ZelVp9EncoderPropagateStaticFlags_(top, 1, firsts, lasts, ZEL_FALSE);
    /* the first low block is covered by the non-static one; the others (including the last column and
       row, covered by 2x1, 1x2 and 1x1 blocks) stay static */
    const uint8_t expected[6] = {0x08, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
    for (uint32_t b = 0; b < 6; ++b)
    {
        EXPECT_EQ(expected[b], low->blockInfo[b].flags) << b;
        EXPECT_EQ(expected[b] == 0x0F ? 1u : 0u, low->blockInfo[b].staticRun) << b;
    }
    EXPECT_EQ(0u, top->blockInfo[1].staticRun);
    EXPECT_EQ(1u, top->blockInfo[0].staticRun);

    /* above TL0 the runs stand still; all background copies the first top block */
    top->temporalLayer = 1;
    ZelVp9EncoderPropagateStaticFlags_(top, 1, firsts, lasts, ZEL_TRUE);
    for (uint32_t b = 0; b < 6; ++b)
        EXPECT_EQ(0x0F, low->blockInfo[b].flags) << b;
    EXPECT_EQ(1u, low->blockInfo[5].staticRun);
    ZelVp9EncoderDestruct(&encoder);
}

TEST_F(ZelVp9EncoderTest, LayerRatesFromTheConfiguration)
{
    Config_ config(320, 240, 3, 3, 1);
    ASSERT_TRUE(config.ok);
    ZelVp9Encoder encoder;
    ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
    ZelSharedPtr mine = {};
    ASSERT_EQ(0u, ZelVp9EncoderGetEncoderConfig(&encoder, &mine));
    ASSERT_EQ(0u, ZelVp9EncoderSetBitrate(&encoder, 700));
    ASSERT_EQ(0u, ZelVp9EncoderCalculateBitrate_(&encoder));
    EXPECT_EQ(100u, encoder.layerKbps[0][0]);
    EXPECT_EQ(200u, encoder.layerKbps[1][0]);
    EXPECT_EQ(400u, encoder.layerKbps[2][0]);
    /* the unset ratios are written into the encoder's configuration only */
    EXPECT_EQ(200u, ZelVideoRateControllerView(encoder.sLyrs[2]->rateController)->bitRateRatio);
    EXPECT_EQ(0u, ZelVideoRateControllerView(ZelVp9EncoderConfigGetRateController(&mine, 2))->bitRateRatio);
    EXPECT_EQ(0u, ZelVideoRateControllerView(ZelVp9EncoderConfigGetRateController(&config.cfg, 2))->bitRateRatio);
    ZelSharedPtrDestruct(&mine);
    ZelVp9EncoderDestruct(&encoder);
}

ZelVideoRateControllerContentBody* RateController_(Config_& config, uint32_t d)
{
    ZelVp9EncoderDependencyLayerConfigContentBody* layer =
        ZelVp9EncoderDependencyLayerConfigEdit(&config.Edit()->dependencyLayerConfigs.begin[d]);
    ZelVideoEncoderDependencyLayerConfigContentBody* basic =
        ZelVideoEncoderDependencyLayerConfigEdit(&layer->basicDLyrCfg);
    ZelVideoEncoderQualityLayerConfigContentBody* quality =
        ZelVideoEncoderQualityLayerConfigEdit(&basic->qualityLayerConfigs.begin[0]);
    return ZelVideoRateControllerEdit(&quality->rateController);
}

TEST_F(ZelVp9EncoderTest, LayerRatesFollowRatiosAndLimits)
{
    struct Case
    {
        uint32_t ratio[3], limit[3], total;
        uint32_t expected[3];
        uint8_t limited[3];
    };
    /* Small layers keep the nominal rates low, so only the configured limits bind. */
    const Case cases[] = {
        {{100, 200, 200}, {0, 0, 0}, 700, {100, 200, 400}, {0, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}, 700, {100, 200, 400}, {0, 0, 0}},
        /* layer 1 capped below layers 0 and 1 together: both scale to the cap, layer 2 takes the rest */
        {{100, 200, 200}, {0, 150, 0}, 700, {50, 100, 550}, {0, 1, 0}},
    };
    for (const Case& c : cases)
    {
        Config_ config(64, 64, 3);
        ASSERT_TRUE(config.ok);
        for (uint32_t i = 0; i < 3; ++i)
        {
            RateController_(config, i)->bitRateRatio = c.ratio[i];
            RateController_(config, i)->maxTargetLayerRate = c.limit[i];
        }
        ZelVp9Encoder encoder;
        ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
        ASSERT_EQ(0u, ZelVp9EncoderSetBitrate(&encoder, c.total));
        ASSERT_EQ(0u, ZelVp9EncoderCalculateBitrate_(&encoder));
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(c.expected[i], encoder.layerKbps[i][0]) << " layer " << i;
            EXPECT_EQ(c.limited[i], encoder.sLyrs[i]->rateLimited) << " layer " << i;
        }
        ZelVp9EncoderDestruct(&encoder);
    }
}

void Capture_(ZelLogListener* listener, const ZelLogRecord* record)
{
    static_cast<std::vector<std::string>*>(listener->userData)->push_back(record->message);
}

/* Every reconfiguration that does not end in the new configuration says so once with its code: a revert
   (1) as much as a failure; a success says nothing. */
TEST_F(ZelVp9EncoderTest, AnUnsuccessfulReconfigurationSaysSo)
{
    ASSERT_TRUE(ZelLogInitialize());
    std::vector<std::string> lines;
    ZelLogListener listener;
    ZelLogListenerConstruct(&listener, Capture_, &lines, ZelAllocatorGetDefault());
    ZelLogListenerSetLevelsForCategory(&listener, 1u << ZEL_LOGLEVEL_ERROR,
                                       ZelVp9EncoderSettingsLogCategory());
    ZelLogAddListener(&listener);
    Config_ config(320, 240, 1, 3, 1);
    ASSERT_TRUE(config.ok);
    ZelVp9Encoder encoder;
    ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
    const auto said = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    config.Edit()->maxThreads = 2;
    EXPECT_EQ(0u, ZelVp9EncoderSetEncoderConfig(&encoder, &config.cfg));
    EXPECT_EQ(0, said("Failed to successfully set the encoder: Error #0"));
    config.Edit()->maxThreads = 17;
    EXPECT_EQ(1u, ZelVp9EncoderSetEncoderConfig(&encoder, &config.cfg));
    EXPECT_EQ(1, said("Failed to successfully set the encoder: Error #1"));
    ZelVp9EncoderDestruct(&encoder);
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);
    ZelLogUninitialize();
}

TEST_F(ZelVp9EncoderTest, LimitBelowNominalIsRaisedToNominal)
{
    ASSERT_TRUE(ZelLogInitialize());
    std::vector<std::string> lines;
    ZelLogListener listener;
    ZelLogListenerConstruct(&listener, Capture_, &lines, ZelAllocatorGetDefault());
    ZelLogListenerSetLevelsForCategory(&listener, 1u << ZEL_LOGLEVEL_INFO, ZelVp9EncoderStsLogCategory());
    ZelLogAddListener(&listener);
    Config_ config(1280, 720, 1);
    ASSERT_TRUE(config.ok);
    RateController_(config, 0)->maxTargetLayerRate = 1;
    ZelVp9Encoder encoder;
    ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
    ASSERT_EQ(0u, ZelVp9EncoderSetBitrate(&encoder, 100000));
    ASSERT_EQ(0u, ZelVp9EncoderCalculateBitrate_(&encoder));
    const ZelVp9EncoderSLyr* layer = encoder.sLyrs[0];
    ASSERT_GT(layer->nominalKbps, 1u);
    EXPECT_EQ(layer->nominalKbps, encoder.layerKbps[0][0]);
    EXPECT_EQ(1, layer->rateLimited);
    const std::string expected =
        "Target layer (sLyr 0) rate being limited to a bitrate value (1kbps) lower than the "
        "nominal rate (" +
        std::to_string(layer->nominalKbps) + "kbps), limit being increased to the nominal rate";
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), expected));
    ZelVp9EncoderDestruct(&encoder);

    /* a limit above the layer's share limits nothing and says nothing */
    lines.clear();
    RateController_(config, 0)->maxTargetLayerRate = 200000;
    ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
    ASSERT_EQ(0u, ZelVp9EncoderSetBitrate(&encoder, 100000));
    ASSERT_EQ(0u, ZelVp9EncoderCalculateBitrate_(&encoder));
    EXPECT_EQ(100000u, encoder.layerKbps[0][0]);
    EXPECT_EQ(0, encoder.sLyrs[0]->rateLimited);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l)
                             { return l.find("Target layer") != std::string::npos; }));
    ZelVp9EncoderDestruct(&encoder);
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);
    ZelLogUninitialize();
}

/* The base layer's minimum over the split above (100, 200 and 400 of 700 kbit/s): the layers above
   share what it leaves, in their proportions, and it holds beyond the whole target. */
TEST_F(ZelVp9EncoderTest, TheBaseLayerMinimumHoldsInTheLayerRates)
{
    struct Case
    {
        const char* what;
        uint32_t minimum;
        uint8_t enable;
        uint32_t rates[3];
    } const cases[] = {
        {"off", 300, 0, {100, 200, 400}},
        {"below the share", 80, 1, {100, 200, 400}},
        {"from the layers above", 250, 1, {250, 150, 300}},
        {"beyond the target", 900, 1, {900, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Config_ config(320, 240, 3, 3, 1);
        ASSERT_TRUE(config.ok);
        ZelVp9EncoderDependencyLayerConfigContentBody* layer =
            ZelVp9EncoderDependencyLayerConfigEdit(&config.Edit()->dependencyLayerConfigs.begin[0]);
        ZelVideoEncoderDependencyLayerConfigContentBody* base =
            ZelVideoEncoderDependencyLayerConfigEdit(&layer->basicDLyrCfg);
        base->minBitrate = c.minimum;
        base->minBitrateEnable = c.enable;
        ZelVp9Encoder encoder;
        ASSERT_NE(nullptr, ZelVp9EncoderConstruct(&encoder, &config.cfg, NULL));
        ASSERT_EQ(0u, ZelVp9EncoderSetBitrate(&encoder, 700));
        ASSERT_EQ(0u, ZelVp9EncoderCalculateBitrate_(&encoder));
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(c.rates[i], encoder.layerKbps[i][0]) << i;
        ZelVp9EncoderDestruct(&encoder);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
