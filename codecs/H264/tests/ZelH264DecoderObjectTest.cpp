/* The decoder object, its layer buffers, its kernel table and the decoder module. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264DecoderModule.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

// Starts from the constructed defaults and overrides just these three fields. A test that needs
// another setting changes it on the returned copy.
ZelH264DecCfg Cfg(uint32_t threads, uint32_t layers, uint32_t loopMode)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.maxThreads = threads;
    cfg.maxSLyrs = layers;
    cfg.decLoopMode = loopMode;
    return cfg;
}

TEST(H264DecoderObject, ConstructionChecksTheConfigurationAndKeepsOneContext)
{
    // The accepted rows reach 16 threads and 6 layers, and the refused ones sit just outside at 0
    // and 17 threads and 0 and 7 layers. Loop mode 1 becomes 2 when there is a single layer but
    // stays 1 with three. expectedLoopMode is not read in the refused rows.
    struct Case
    {
        uint32_t threads, layers, loopMode;
        const char* log; /* NULL: constructed */
        uint32_t expectedLoopMode;
    } cases[] = {
        {16, 1, 1, NULL, 2},
        {16, 3, 1, NULL, 1},
        {1, 6, 0, NULL, 0},
        {0, 2, 1, "Decoder construct: invalid number of threads (0)", 0},
        {17, 2, 1, "Decoder construct: invalid number of threads (17)", 0},
        {4, 0, 1, "Decoder construct: invalid number of DQ layers (0)", 0},
        {4, 7, 1, "Decoder construct: invalid number of DQ layers (7)", 0},
        {4, 2, 3, NULL, 3}, /* copied as configured */
    };
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.threads << " " << k.layers << " " << k.loopMode);
        ZelTestAllocator counting;
        // The capture has to exist before the constructor runs, because a refusal is reported only
        // through the log and the null result.
        ZelLogCapture log(ZelH264DecoderGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        const ZelH264DecCfg cfg = Cfg(k.threads, k.layers, k.loopMode);
        ZelH264Decoder decoder;
        ZelH264Decoder* built = ZelH264DecoderConstruct(&decoder, &cfg, counting.get());
        if (k.log != NULL)
        {
            // A refusal gives null and exactly one message. The continue skips the destructor,
            // since no decoder was built.
            EXPECT_EQ(built, nullptr);
            const auto messages = log.Messages();
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], k.log);
            continue;
        }
        ASSERT_EQ(built, &decoder);
        EXPECT_EQ(decoder.decLoopMode, k.expectedLoopMode);
        EXPECT_EQ(decoder.numSLyrsToDecode, k.layers);
        EXPECT_NE(decoder.sliceCtx[0], nullptr);
        // Even when 16 threads are configured, construction fills slot 0 alone and leaves the
        // other slots null.
        for (uint32_t t = 1; t < 16; ++t)
            EXPECT_EQ(decoder.sliceCtx[t], nullptr);
        for (uint32_t i = 0; i < k.layers; ++i)
        {
            // The first index picks one of two parallel sets, the second the layer. Sibling links
            // cross from set 0 to set 1, while lower and upper stay inside a set and end in null.
            // With three layers, layers[1][0]->lower and layers[0][2]->upper are null.
            EXPECT_EQ(decoder.layers[0][i]->sibling, decoder.layers[1][i]);
            EXPECT_EQ(decoder.layers[1][i]->lower, i == 0 ? nullptr : decoder.layers[1][i - 1]);
            EXPECT_EQ(decoder.layers[0][i]->upper, i + 1 == k.layers ? nullptr : decoder.layers[0][i + 1]);
        }
        EXPECT_EQ(ZelH264DecoderGetCodecVersion(&decoder), 2u);
        // A refused version must leave the stored one untouched, so 2 is read again before 5 is
        // accepted.
        EXPECT_FALSE(ZelH264DecoderSetCodecVersion(&decoder, 6));
        EXPECT_EQ(ZelH264DecoderGetCodecVersion(&decoder), 2u);
        EXPECT_TRUE(ZelH264DecoderSetCodecVersion(&decoder, 5));
        EXPECT_EQ(ZelH264DecoderGetCodecVersion(&decoder), 5u);
        ZelH264DecoderDestruct(&decoder);
        EXPECT_TRUE(counting.LiveCount() == 0);
    }
    ZelH264DecoderModuleUninitialize();
}

/* Every allocation of construction refused in turn: each failure frees what was built. */
TEST(H264DecoderObject, AFailedConstructionReleasesEverything)
{
    ZelH264DecCfg cfg = Cfg(16, 3, 1);
    cfg.interpolationType = 1;
    for (size_t n = 0; n < 12; ++n)
    {
        ZelTestAllocator counting;
        counting.FailAfter(int(n));
        ZelH264Decoder decoder;
        ZelH264Decoder* built = ZelH264DecoderConstruct(&decoder, &cfg, counting.get());
        // When the allocation limit is not reached, construction succeeds and the decoder has to
        // be destroyed here. The zero count below then holds for both outcomes.
        if (built != NULL)
            ZelH264DecoderDestruct(&decoder);
        EXPECT_TRUE(counting.LiveCount() == 0) << n;
    }
}

/* Layer 0 and a quality layer stacked on it, each with a sibling: four records, one frame list. */
struct TwoQualityLayers
{
    ZelTestAllocator counting;
    ZelH264Decoder decoder;
    // The layer records keep pointers to these two sets, so the fixture must stay in place and
    // outlive the layers' use of them.
    ZelH264Sps sps;
    ZelH264Pps pps;
    // A constructor cannot return a failure, so each test asserts this flag before using the
    // decoder. It stays false on every early return.
    bool ok = false;

    TwoQualityLayers()
    {
        const ZelH264DecCfg cfg = Cfg(1, 2, 1);
        memset(&sps, 0, sizeof(sps));
        memset(&pps, 0, sizeof(pps));
        // The stored values are one less than the real size: 4 macroblocks wide and 3 map units
        // high.
        sps.pic_width_in_mbs_minus1 = 3;
        sps.pic_height_in_map_units_minus1 = 2;
        sps.max_num_ref_frames = 2;
        if (ZelH264DecoderConstruct(&decoder, &cfg, counting.get()) == NULL)
            return;
        // The order matters: layer 0 must have its frame list before layer 1 is built, because a
        // quality layer takes the list from the layer below. Within a layer the owner is built
        // before the sibling that borrows from it.
        for (uint32_t i = 0; i < 2; ++i)
        {
            ZelH264SLyrData* owner = decoder.layers[0][i];
            owner->syntax.activeSps = &sps;
            owner->syntax.activePps = &pps;
            owner->syntax.nal.quality_id = uint8_t(i);
            if (ZelH264SLyrDataConstruct_(owner, decoder.allocator) == NULL ||
                ZelH264SLyrDataConstructSibling_(decoder.layers[1][i], owner) == NULL)
                return;
        }
        ok = true;
    }
};

TEST(H264DecoderObject, QualityLayersShareOneFrameListReleasedOnce)
{
    TwoQualityLayers t;
    ASSERT_TRUE(t.ok);
    ZelH264Dpb* list = t.decoder.layers[0][0]->frameList;
    ASSERT_NE(list, nullptr);
    for (uint32_t set = 0; set < 2; ++set)
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_EQ(t.decoder.layers[set][i]->frameList, list);
    // owner is 1 on layers[0][1] although its frame list came from layer 0, so the flag alone does
    // not tell who releases the list.
    EXPECT_EQ(t.decoder.layers[1][1]->owner, 0);
    EXPECT_EQ(t.decoder.layers[0][1]->owner, 1);
    // This compares addresses, not limit values: the sibling points at the owner's table.
    EXPECT_EQ(t.decoder.layers[1][0]->mvLimitsX[0], t.decoder.layers[0][0]->mvLimitsX[0]);
    /* The test allocator fails the test on a second release. */
    ZelH264DecoderDestruct(&t.decoder);
    EXPECT_TRUE(t.counting.LiveCount() == 0);
}

TEST(H264LayerBuffers, AvailabilityOffsetsAndVectorLimits)
{
    // One byte per macroblock, row by row, with a bit for each neighbour inside the picture: 0x01
    // above left, 0x02 above right, 0x04 above, 0x08 left, 0x10 right, 0x20 below. In the 2x2
    // picture the last macroblock has left, above and above left, 0x08 + 0x04 + 0x01 = 0x0D. The
    // first has 0x10 + 0x20 = 0x30, as the diagonals below have no bit.
    struct Case
    {
        uint32_t w, h;
        std::vector<uint8_t> avail;
    } cases[] = {
        {1, 1, {0x00}},
        {2, 2, {0x30, 0x28, 0x16, 0x0D}},
        {3, 1, {0x10, 0x18, 0x08}},
        {1, 3, {0x20, 0x24, 0x04}},
    };
    for (const Case& k : cases)
    {
        std::vector<uint8_t> map(k.w * k.h);
        ZelMbAvailabilityMapInit_(map.data(), k.w, k.h);
        EXPECT_EQ(map, k.avail) << k.w << "x" << k.h;
    }
    // 176x144 is 11 by 9 macroblocks, so there is one entry per column and per row.
    int16_t minX[11], maxX[11], minY[9], maxY[9];
    int16_t* x[2] = {minX, maxX};
    int16_t* y[2] = {minY, maxY};
    ZelMvLimitsInit_(176, 144, x, y);
    // The limits are in quarter samples and reach 18 samples past the macroblock's distance to the
    // picture edge. Column 0 gives -18 * 4 = -72 and (160 + 18) * 4 = 712, and column 10 mirrors
    // them.
    EXPECT_EQ(minX[0], -72);
    EXPECT_EQ(maxX[0], 712);
    EXPECT_EQ(minX[10], -712);
    EXPECT_EQ(maxX[10], 72);
    EXPECT_EQ(maxY[8], 72);
    ZelH264MbData mbs[6];
    // A 48 wide picture has three macroblocks per row, so index 4 is column 1, row 1. The offsets
    // use the padded strides, 112 for luma and 56 for chroma, giving 1808 and 456.
    ZelMbSampleOffsetsInit_(48, 32, mbs, 48 + 64, 24 + 32);
    EXPECT_EQ(mbs[4].lumaOffset, 16 * 112 + 16);
    EXPECT_EQ(mbs[4].chromaOffset, 8 * 56 + 8);
}

TEST(H264LayerBuffers, RebuildingFreesFirstAndBadLayersAreRefused)
{
    ZelTestAllocator counting;
    ZelAlignedAllocator aligned;
    ZelAlignedAllocatorConstruct(&aligned, 16, counting.get());
    ZelH264Sps sps;
    memset(&sps, 0, sizeof(sps));
    sps.pic_width_in_mbs_minus1 = 10;
    sps.pic_height_in_map_units_minus1 = 8;
    sps.max_num_ref_frames = 1;
    ZelH264SLyrData layer, upper, quality, sibling;
    // Construction first frees what the record already holds, so a new record must start zeroed or
    // stray pointers would be released.
    memset(&layer, 0, sizeof(layer));
    memset(&upper, 0, sizeof(upper));
    memset(&quality, 0, sizeof(quality));
    memset(&sibling, 0, sizeof(sibling));
    layer.syntax.activeSps = &sps;
    layer.upper = &upper;
    ASSERT_NE(ZelH264SLyrDataConstruct_(&layer, &aligned), nullptr);
    EXPECT_NE(layer.residual, nullptr);
    EXPECT_EQ(layer.allocWidth, 176u);
    // With a zeroed SPS and no PPS the scaling lists are flat 16.
    EXPECT_EQ(layer.scaling8x8[1][63], 16);
    // A second build that did not free the first one's buffers would raise this count.
    const size_t once = counting.LiveCount();
    ASSERT_NE(ZelH264SLyrDataConstruct_(&layer, &aligned), nullptr);
    EXPECT_EQ(counting.LiveCount(), once);

    /* A sibling shares the frame list and limits; destroying it leaves them to the owner. */
    ASSERT_NE(ZelH264SLyrDataConstructSibling_(&sibling, &layer), nullptr);
    ZelH264SLyrDataDestruct_(&sibling);
    EXPECT_NE(layer.frameList, nullptr);
    EXPECT_EQ(layer.mvLimitsX[1][0], 712);

    /* A quality layer over a layer without a frame list. */
    ZelH264SLyrData bare;
    memset(&bare, 0, sizeof(bare));
    quality.syntax.activeSps = &sps;
    quality.syntax.nal.quality_id = 1;
    quality.lower = &bare;
    // This record is never destroyed, so the zero count at the end also shows that the refusal
    // left nothing allocated.
    EXPECT_EQ(ZelH264SLyrDataConstruct_(&quality, &aligned), nullptr);

    /* More macroblocks than the decoder takes: refused before anything is allocated. */
    ZelH264Sps huge = sps;
    huge.pic_width_in_mbs_minus1 = 999;
    huge.pic_height_in_map_units_minus1 = 400;
    ZelH264SLyrData big;
    memset(&big, 0, sizeof(big));
    big.syntax.activeSps = &huge;
    // A failed allocation would return null too. The unchanged counter is what shows that the size
    // check, on 1000 by 401, came first.
    const int allocations = counting.allocations;
    counting.FailNow();
    EXPECT_EQ(ZelH264SLyrDataConstruct_(&big, &aligned), nullptr);
    EXPECT_EQ(counting.allocations, allocations);
    counting.Heal();

    // The layer goes before the aligned allocator that its buffers came from.
    ZelH264SLyrDataDestruct_(&layer);
    ZelAlignedAllocatorDestruct(&aligned);
    EXPECT_TRUE(counting.LiveCount() == 0);
}

TEST(H264DecoderKernels, EveryFormEqualsThePortableForm)
{
    // The fixed seed makes a mismatch repeatable.
    std::mt19937 random(11);
    for (const auto& form : ZelH264AllForms(ZelMemSetResYCbCr_Forms))
    {
        // The planes are larger than the block being reset, which starts at row 1, column 1 (40 +
        // 1 and 24 + 1). Comparing whole planes also exposes a form that writes outside the area
        // the portable form touches.
        std::vector<int16_t> y(40 * 20), cb(24 * 10), cr(24 * 10);
        for (auto* plane : {&y, &cb, &cr})
            for (int16_t& v : *plane)
                v = int16_t(random());
        auto y2 = y, cb2 = cb, cr2 = cr;
        ZelMemSetResYCbCr_Forms.portable(y.data() + 41, cb.data() + 25, cr.data() + 25, 40, 24);
        form.second(y2.data() + 41, cb2.data() + 25, cr2.data() + 25, 40, 24);
        EXPECT_EQ(y, y2) << form.first;
        EXPECT_EQ(cb, cb2) << form.first;
        EXPECT_EQ(cr, cr2) << form.first;
    }
    for (const auto& form : ZelH264AllForms(ZelSliceResetBuf_Forms))
    {
        // Random bytes in the whole context reveal both a field that a form forgets to reset and
        // one it changes without need.
        std::vector<uint8_t> a(sizeof(ZelH264DecSliceCtx)), b;
        for (uint8_t& v : a)
            v = uint8_t(random());
        b = a;
        ZelSliceResetBuf_Forms.portable(reinterpret_cast<ZelH264DecSliceCtx*>(a.data()));
        form.second(reinterpret_cast<ZelH264DecSliceCtx*>(b.data()));
        EXPECT_EQ(a, b) << form.first;
    }
}

TEST(H264DecoderModule, StartsCountedAndAnswersTheCapabilities)
{
    EXPECT_EQ(ZelH264DecoderModuleGetEntryCount(), 6u);
    EXPECT_EQ(ZelH264GetAvcProfileIdc(), 66u);
    EXPECT_EQ(ZelH264GetSvcProfileIdc(), 83u);
    EXPECT_EQ(ZelH264GetLevelIdc(), 50u);
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    // Starts are counted: after two starts and one stop the module must still serve the queries
    // below. The stop at the end balances the remaining start.
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    ZelH264DecoderModuleUninitialize();
    {
        ZelLogCapture log(ZelH264DecoderGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        ZelH264DecoderOptimizedFunctionsJumpTablesGetInfo(ZelH264DecoderGetLogCategory());
        const auto messages = log.Messages();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], "*** ZelH264DecoderOptimizedFunctions:");
        const bool sse2 = (ZelH264MachineFeatures() & ZEL_VIDEO_KERNEL_SSE2) != 0;
        // The chosen form depends on the machine, but the bracketed list is the same everywhere.
        // This kernel lists both SSE2i and SSE2 and reports SSE2, while the next one has only
        // SSE2i to pick.
        EXPECT_EQ(messages[1], std::string("ZelMemSetResYCbCr_: ") + (sse2 ? "SSE2" : "C") +
                                   " (function pointer)  [C Neoni,Neon SSE2i,SSE2]");
        EXPECT_EQ(messages[2], std::string("ZelSliceResetBuf_: ") + (sse2 ? "SSE2i" : "C") +
                                   " (function pointer)  [C SSE2i]");
    }
    ZelH264DecoderModuleUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
