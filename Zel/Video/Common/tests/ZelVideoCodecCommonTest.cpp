/*
 * Checks the codec-side video helpers: bitrate estimates, scene change grading, movement alerts,
 * aspect ratios, filter strengths, and the macroblock, band and plane filter drivers. The
 * arithmetic helpers are pinned by tables of inputs with their expected results. The drivers run
 * on a synthetic pair of pictures held by Frames_, and most of their results are compared with
 * those of the block kernels called directly. The fixture starts the libraries before each test
 * and shuts down after it, so a test can run alone. Several buffers and results are primed with
 * marker values, so that one left unwritten, or written by mistake, shows up.
 */
#include "Zel/Video/Common/ZelVideoCodecCommon.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterBand.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterKernels.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelVideoCodecCommon : public ::testing::Test
{
  protected:
    // Both assertions are fatal: if a library fails to start, GoogleTest skips the test body but
    // still calls TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(ZelVideoCommonInitialize());
        ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    }
    void TearDown() override { ZelVideoCommonUninitialize(); }
};

TEST_F(ZelVideoCodecCommon, BitrateModelFollowsResolutionRateAndLayers)
{
    // A case holds the model's row and column, the picture size, the frame interval in
    // nanoseconds, the layers, a percentage and the expected rate.
    struct Case
    {
        uint32_t row, column, width, height;
        int64_t interval;
        uint32_t layers, percent, kbps;
    };
    // Integer division makes these intervals slightly short: 1000000000 / 15 is 66666666. The
    // expected rates must come out exact all the same.
    const int64_t fps30 = 33333333, fps15 = 1000000000 / 15, fps60 = 1000000000 / 60;
    // Most neighbouring cases change one input at a time. From 320 at 30 frames a second and two
    // layers, 15 frames give 224 and 60 give 480, so the rate grows more slowly than the frame
    // rate; one layer gives 278 and three give 368. An index without a model yields 0, which a
    // caller can tell from the floor of 50 or 110 that a valid model gives without a usable
    // interval.
    const Case cases[] = {
        {0, 0, 640, 480, fps30, 2, 0, 320},    {0, 0, 640, 480, fps15, 2, 0, 224},
        {0, 0, 640, 480, fps60, 2, 0, 480},    {0, 0, 640, 480, fps30, 1, 0, 278},
        {0, 0, 640, 480, fps30, 3, 0, 368},    {0, 1, 1280, 720, fps30, 2, 0, 2000},
        {3, 1, 1920, 1080, fps30, 2, 0, 4000}, {0, 0, 160, 120, fps15, 1, 0, 50},
        {2, 0, 352, 288, fps30, 2, 0, 230},    {0, 1, 1280, 720, fps30, 2, 50, 1000},
        {0, 0, 1280, 720, fps30, 2, 50, 1000}, /* percent applies to maxima */
        {0, 0, 640, 480, 0, 2, 0, 50},         {0, 1, 640, 480, -5, 2, 0, 110},  /* no interval: the floor */
        {4, 0, 640, 480, fps30, 2, 0, 0},      {0, 2, 640, 480, fps30, 2, 0, 0}, /* no such model */
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed text says which case failed,
    // since all cases share one source line.
    for (const Case& k : cases)
        EXPECT_EQ(k.kbps, ZelVideoCodecCommonEstimateBitrate(k.row, k.column, k.width, k.height, k.interval,
                                                             k.layers, k.percent))
            << k.row << "/" << k.column << " " << k.width << "x" << k.height << " every " << k.interval
            << " ns, " << k.layers << " layers, " << k.percent << " %";
}

TEST_F(ZelVideoCodecCommon, BitrateRangeMixesMinimumAndMaximum)
{
    uint32_t low, high, sixty, mix;
    // This call takes frames per second where the estimator takes an interval. Its low result of
    // 320 equals the estimator's for row 0, column 0 with two layers.
    ZelVideoCodecCommonEstimateBitrateRange(0, 640, 480, 30, &low, &high, &sixty, &mix);
    EXPECT_EQ(320u, low);
    EXPECT_EQ(950u, high);
    EXPECT_EQ(192u, sixty);
    // The terms are divided separately in integers: 320 / 8 is 40 and 6650 / 8 truncates to 831,
    // so mix is 871.
    EXPECT_EQ(320u / 8 + 950u * 7 / 8, mix);
    /* A frame rate of 0 gives the floors instead of dividing by zero. */
    ZelVideoCodecCommonEstimateBitrateRange(0, 640, 480, 0, &low, &high, &sixty, &mix);
    EXPECT_EQ(50u, low);
    EXPECT_EQ(110u, high);
}

TEST_F(ZelVideoCodecCommon, SceneChangeGrades)
{
    // The first two numbers are background blocks out of all blocks, the next two a SAD sum and
    // the number of blocks it covers.
    struct Case
    {
        uint32_t background, blocks, sad, sadBlocks;
        ZelBool weak;
        uint32_t grade;
    };
    // Both the mean SAD per block and the background share move the grade: a mean of 10000 with no
    // background gives 3, a mean of 3000 with 15 % background gives 2. At 50 % background and no
    // difference the weak flag decides between 2 and 1, but it raises nothing when the whole
    // picture is background.
    const Case cases[] = {{0, 100, 1000000, 100, ZEL_FALSE, 3}, {15, 100, 300000, 100, ZEL_FALSE, 2},
                          {50, 100, 0, 100, ZEL_TRUE, 2},       {50, 100, 0, 100, ZEL_FALSE, 1},
                          {100, 100, 0, 100, ZEL_TRUE, 0},      {9, 100, 100 << 13, 100, ZEL_FALSE, 2}};
    // The capture has to exist before the loop, because the messages are a side effect of grading.
    ZelLogCapture log(ZelVideoCodecCommonGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    for (const Case& k : cases)
        EXPECT_EQ(k.grade, ZelVideoSceneChangeDetection(k.background, k.blocks, k.sad, k.sadBlocks, k.weak))
            << k.background << "/" << k.blocks << " " << k.sad << "/" << k.sadBlocks;
    const std::vector<std::string> lines = log.Messages();
    // Four of the six cases have grade 2 or 3, and only those log. The assertion is fatal because
    // lines is indexed right after it.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("SCD - Strong Scene Change Detected numBkgPpBlks=0/100, sadSum=1000000/100", lines[0]);
    EXPECT_EQ("SCD - Normal Scene Change Detected numBkgPpBlks=15/100, sadSum=300000/100", lines[1]);
}

TEST_F(ZelVideoCodecCommon, MovementAlertConfigKeepsOnlyValidRegions)
{
    // config starts with indeterminate contents, so the default constructor has to set each field
    // that is read below.
    ZelMovementAlertConfig config;
    ASSERT_EQ(&config, ZelMovementAlertConfigConstructDefault(&config));
    EXPECT_EQ(0, config.enable);
    EXPECT_EQ(1, config.referenceWidth);
    EXPECT_EQ(50, config.motionThreshold);
    EXPECT_EQ(20, config.movingPercent);
    EXPECT_EQ(5, config.changedPercent);
    EXPECT_EQ(500, config.windowMs);
    // The coordinates run left, top, right, bottom, as regionX1 being 110 shows. The left and
    // right edges of empty are both 10, which makes its width zero.
    const ZelRectangle good = {10, 20, 110, 220}, empty = {10, 20, 10, 220}, negative = {-1, 0, 5, 5};
    EXPECT_TRUE(ZelMovementAlertConfigSetRegion(&config, &good, 640, 480));
    {
        /* A refused region leaves the configuration as it was, silently. */
        ZelLogCapture log(ZelVideoCodecCommonGetLogCategory(),
                          {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG});
        EXPECT_FALSE(ZelMovementAlertConfigSetRegion(&config, &empty, 640, 480));
        EXPECT_FALSE(ZelMovementAlertConfigSetRegion(&config, &negative, 640, 480));
        EXPECT_FALSE(ZelMovementAlertConfigSetRegion(&config, &good, 0, 480));
        EXPECT_TRUE(log.Messages().empty());
    }
    // These are still the values of the one accepted call. A refusal therefore has to be decided
    // before any field is written.
    EXPECT_EQ(110, config.regionX1);
    EXPECT_EQ(640, config.referenceWidth);
    ZelMovementAlertConfigSet(&config, ZEL_TRUE, 40, 30, 10, 1000);
    EXPECT_EQ(1, config.enable);
    EXPECT_EQ(1000, config.windowMs);
    ZelMovementAlertConfigDestruct(&config);
    EXPECT_EQ(0, config.regionX1);
}

/* A window of 100 ms is 3 frames: the alert rises after 3 moving frames and falls after 3 still
   ones; a still frame in between takes one back; a long gap counts its frames. */
TEST_F(ZelVideoCodecCommon, MovementAlertFollowsItsDebounceWindow)
{
    ZelMovementAlertConfig config;
    ZelMovementAlertConfigConstructDefault(&config);
    ZelMovementAlertConfigSet(&config, ZEL_TRUE, 50, 20, 5, 100);
    ZelMovementAlertData data;
    ZelMovementAlertDataClear(&data);
    // The clock runs at 90 kHz: 3000 ticks are 33.3 ms, one frame at 30 a second, and the 100 ms
    // window is 9000 ticks.
    uint32_t t = 90000;
    // Each call advances the clock and replaces the counters, measured against 200 blocks, so 60
    // moving blocks are 30 %. Both t and data carry over from call to call, which makes the order
    // of the calls below part of the test.
    auto frame = [&](uint32_t moving, uint32_t changed, uint32_t ticks)
    {
        data.count0 = 0;
        data.count1 = moving;
        data.count2 = changed;
        t += ticks;
        ZelMovementAlertUpdate(&data, &config, t, 200);
        return ZelMovementAlertDataGetAlert(&data);
    };
    EXPECT_EQ(0, frame(0, 0, 0));
    EXPECT_EQ(0, frame(60, 0, 3000)); /* 30 % moving */
    EXPECT_EQ(0, frame(60, 0, 3000));
    EXPECT_EQ(0, frame(0, 0, 3000)); /* still: moving count back to 1 */
    EXPECT_EQ(1u, data.movingFrames);
    EXPECT_EQ(0, frame(60, 0, 3000));
    EXPECT_EQ(30u, ZelMovementAlertDataGetMotion(&data));
    // movingFrames has gone 1, 2, 1, 2 and now reaches 3, the length of the window, which raises
    // the alert. No block moves in this frame, but 12 of 200 changed blocks lie above the 5 %
    // limit, so it counts like a moving one.
    EXPECT_EQ(1, frame(0, 12, 3000)); /* 6 % changed is not still */
    EXPECT_EQ(3u, data.movingFrames);
    // The count falls from 3 to 2, 1 and 0, so the alert outlasts two still frames and ends with
    // the third.
    EXPECT_EQ(1, frame(0, 0, 3000));
    EXPECT_EQ(1, frame(0, 0, 3000));
    EXPECT_EQ(0, frame(0, 0, 3000));
    EXPECT_EQ(0u, data.movingFrames);
    /* 9000 ticks are three frames at once. */
    EXPECT_EQ(1, frame(100, 0, 9000));
    /* No blocks: the alert clears. */
    t += 3000;
    ZelMovementAlertUpdate(&data, &config, t, 0);
    EXPECT_EQ(0, ZelMovementAlertDataGetAlert(&data));
    // The timestamp moves on even when there are no blocks.
    EXPECT_EQ(t, data.lastTimestamp);
}

TEST_F(ZelVideoCodecCommon, SampleAspectRatiosFollowTableE1)
{
    /* ITU-T H.264 Table E-1; 0 (unspecified) and the reserved 17 read as square. */
    const uint32_t table[18][2] = {{1, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                   {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                   {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1},   {1, 1}};
    for (uint32_t idc = 0; idc < 18; ++idc)
    {
        // Presetting 7 makes an entry that writes nothing fail, even where a square 1:1 is
        // expected.
        uint32_t w = 7, h = 7;
        ZelH264SampleAspectRatio(idc, &w, &h);
        EXPECT_EQ(table[idc][0], w) << idc;
        EXPECT_EQ(table[idc][1], h) << idc;
    }
    uint32_t w = 5, h = 9;
    // In the standard 255 is Extended_SAR, whose ratio is sent explicitly. The lookup leaves the
    // outputs alone, so the caller's own values survive.
    ZelH264SampleAspectRatio(255, &w, &h);
    EXPECT_EQ(5u, w);
    EXPECT_EQ(9u, h);
}

TEST_F(ZelVideoCodecCommon, FilterStrengthByLevelNoiseAndClass)
{
    struct Case
    {
        int16_t noise;
        uint32_t level, noiseClass;
        int32_t strength;
    };
    // Level 0 gives 0 even at noise 500, and negative noise is accepted. At level 1 and class 9
    // the result steps from 2 to 3 between noise 29 and 30, and both sides of that edge are
    // listed. The largest int16_t at level 3 gives 2733, so the limit of 10 seen in the
    // post-process test is not applied here.
    const Case cases[] = {{500, 0, 9, 0}, {0, 5, 0, 11},  {0, 1, 0, 2},  {0, 3, 0, 4},       {0, 3, 8, 4},
                          {0, 1, 8, 1},   {-40, 2, 8, 2}, {60, 2, 8, 4}, {120, 3, 0, 12},    {600, 1, 9, 12},
                          {29, 1, 9, 2},  {30, 1, 9, 3},  {5, 3, 9, 4},  {32767, 3, 9, 2733}};
    for (const Case& k : cases)
        EXPECT_EQ(k.strength, ZelVideoTemporalFilterStrength(k.noise, k.level, k.noiseClass))
            << k.noise << " at level " << k.level << ", class " << k.noiseClass;
}

/* A 64x48 frame of 4 x 3 macroblocks, two frames apart by a little noise, with a moving corner. */
struct Frames_
{
    static constexpr uint32_t kW = 64, kH = 48;
    // Rows of 64 luma and 32 chroma samples are followed by 16 and 8 unused ones, so code that
    // takes the width for the stride lands in the wrong place.
    static constexpr int32_t kLuma = 80, kChroma = 40; /* strides wider than the picture */
    std::vector<uint8_t> cur[3], prev[3], out[3], second;
    uint8_t scratch[256];
    ZelSharedPtr config, range;

    explicit Frames_(uint32_t slope)
    {
        // The fixed seed gives the same pictures on each run, as the standard defines the sequence
        // of std::mt19937.
        std::mt19937 rng(17);
        for (uint32_t p = 0; p < 3; ++p)
        {
            const size_t n = p == 0 ? kLuma * kH : kChroma * kH / 2;
            cur[p].resize(n);
            prev[p].resize(n);
            out[p].assign(n, 0xEE);
            for (size_t i = 0; i < n; ++i)
            {
                // Current samples lie in 60 to 179 and previous ones within 3 of them, 57 to 182.
                // That leaves room for the 60 added below: 179 + 60 = 239 still fits in a byte.
                cur[p][i] = static_cast<uint8_t>(60 + rng() % 120);
                prev[p][i] = static_cast<uint8_t>(cur[p][i] + rng() % 7 - 3);
            }
        }
        // Only the current luma of macroblock 3 is raised, and only after prev was derived from
        // it. Its samples end up 57 to 63 above the previous ones, well past the strong filter's
        // threshold of 20.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 48; x < 64; ++x)
                cur[0][y * kLuma + x] = static_cast<uint8_t>(cur[0][y * kLuma + x] + 60);
        second.assign(kLuma * kH, 0xDD);
        // The 20 near the end is the strong filter's threshold, on which the band and post-process
        // tests build their expectations.
        ZelSharedPtr_ZelTemporalFilterConstruct(&config, 1, 8, 2, 2, 1000, 64, 10, 10, 2, 2, 10, 2, 1024, 20,
                                                0, 0, ZelAllocatorGetDefault());
        // The numbers 16, slope, 16 and 235 must agree with those passed straight to the kernel in
        // the driver test, or the two results would differ.
        ZelSharedPtr_ZelDynamicRangeConstruct(&range, 16, slope, 16, 235, ZelAllocatorGetDefault());
    }
    ~Frames_()
    {
        ZelSharedPtr_ZelTemporalFilterDestruct(&config);
        ZelSharedPtr_ZelDynamicRangeDestruct(&range);
    }
    // The returned pointers look into the vectors and hold only while these keep their storage.
    ZelVideoFilterPlanes Current() const
    {
        return {cur[0].data(), cur[1].data(), cur[2].data(), kLuma, kChroma};
    }
    ZelVideoFilterPlanes Previous() const
    {
        return {prev[0].data(), prev[1].data(), prev[2].data(), kLuma, kChroma};
    }
    ZelVideoFilterOutput Output() { return {out[0].data(), out[1].data(), out[2].data(), kLuma, kChroma}; }
    // i / 4 is the macroblock's row and i % 4 its column. Macroblock 6 is row 1, column 2: its
    // luma starts at 16 * 80 + 2 * 16 = 1312 and its chroma at 8 * 40 + 2 * 8 = 336.
    static size_t Luma(uint32_t i) { return (i / 4) * 16 * kLuma + (i % 4) * 16; }
    static size_t Chroma(uint32_t i) { return (i / 4) * 8 * kChroma + (i % 4) * 8; }
};

TEST_F(ZelVideoCodecCommon, MacroblockDriverGivesTheKernelsResultsBlockByBlock)
{
    for (uint32_t slope : {0u, 109u})
    {
        Frames_ f(slope);
        // All eight bits of temporalFilter are set beforehand. The driver has to keep the top bit
        // and replace the other seven with the kernel's result.
        ZelVideoEncoderMacroblockInfo mbs[12] = {};
        for (ZelVideoEncoderMacroblockInfo& mb : mbs)
            mb.temporalFilter = 0x80 | 0x7F;
        const ZelVideoFilterPlanes cur = f.Current(), prev = f.Previous();
        const ZelVideoFilterOutput out = f.Output();
        uint32_t largest = 99;
        // The range 1 to 10 is inclusive and leaves out the first and the last of the twelve
        // macroblocks, so that a write outside it can be noticed.
        const uint32_t count = ZelVideoTemporalFilterMacroblocks(
            mbs, &f.config, &f.range, &cur, &prev, f.second.data(), Frames_::kLuma, f.scratch, &out, 1, 10, 4,
            4, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE, &largest, ZEL_TRUE);
        uint32_t wantCount = 0, wantLargest = 0;
        for (uint32_t i = 1; i <= 10; ++i)
        {
            uint8_t y[256], u[64], v[64], scratch[256];
            uint32_t difference = 0;
            // The kernel gets the same inputs as the driver but writes to packed blocks with
            // strides of 16 and 8. Hence the comparison row by row against the wider frame.
            const uint32_t result = ZelTFilterProcessYuv420Blk16x16_(
                &f.config, &f.cur[0][Frames_::Luma(i)], &f.cur[1][Frames_::Chroma(i)],
                &f.cur[2][Frames_::Chroma(i)], Frames_::kLuma, Frames_::kChroma, &f.prev[0][Frames_::Luma(i)],
                &f.prev[1][Frames_::Chroma(i)], &f.prev[2][Frames_::Chroma(i)], Frames_::kLuma,
                Frames_::kChroma, y, u, v, 16, 8, &difference, 16, 235, 16, static_cast<uint8_t>(slope),
                scratch);
            EXPECT_EQ(0x80u | result, mbs[i].temporalFilter) << i;
            EXPECT_EQ(difference, mbs[i].blockDifference) << i;
            for (uint32_t r = 0; r < 16; ++r)
                ASSERT_EQ(0, memcmp(y + 16 * r, &f.out[0][Frames_::Luma(i) + r * Frames_::kLuma], 16)) << i;
            for (uint32_t r = 0; r < 8; ++r)
                ASSERT_EQ(0, memcmp(v + 8 * r, &f.out[2][Frames_::Chroma(i) + r * Frames_::kChroma], 8)) << i;
            // The driver's return value counts the macroblocks whose three low result bits are all
            // set, not the ones it visited.
            wantCount += (result & 7) == 7 ? 1 : 0;
            wantLargest = std::max(wantLargest, difference);
        }
        EXPECT_EQ(wantCount, count);
        EXPECT_EQ(wantLargest, largest);
        EXPECT_EQ(largest, mbs[3].blockDifference) << "the moving corner is macroblock 3";
        // The bound is 5120. The corner's samples differ by at least 57 each, which adds up to
        // 14592 over 256 samples.
        EXPECT_GT(largest, 20u * 256);
        EXPECT_LT(count, 10u);
        EXPECT_EQ(0xFF, mbs[0].temporalFilter) << "outside the range nothing changes";
        /* An empty range visits nothing and reports no difference. */
        EXPECT_EQ(0u, ZelVideoTemporalFilterMacroblocks(
                          mbs, &f.config, &f.range, &cur, &prev, f.second.data(), Frames_::kLuma, f.scratch,
                          &out, 5, 4, 4, 4, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE, &largest, ZEL_TRUE));
        EXPECT_EQ(0u, largest);
        EXPECT_EQ(0xEE, f.out[0][Frames_::Luma(11)]);
    }
}

/* The band's strong filter takes the previous sample wherever it is within the threshold (20) of the
   current one, on marked macroblocks only; where the previous picture is the current one it has nothing
   to change, but a previous picture sharing only its luma with the current one still gives its chroma. */
TEST_F(ZelVideoCodecCommon, BandStrongFilterTakesThePreviousPictureWhereItDiffers)
{
    Frames_ f(0);
    ZelVideoPreAnalysisMb records[12] = {};
    records[1].mapFlags = records[3].mapFlags = 1;
    // The filter works in place on f.cur, so the originals are kept for the comparisons below.
    const std::vector<uint8_t> original[3] = {f.cur[0], f.cur[1], f.cur[2]};
    const ZelVideoFilterOutput current = {f.cur[0].data(), f.cur[1].data(), f.cur[2].data(), Frames_::kLuma,
                                          Frames_::kChroma};
    // The three calls build on each other: the first two must leave the luma alone, so that the
    // last one still starts from the original luma.
    const auto apply = [&](const ZelVideoFilterPlanes& previous)
    {
        ZelVideoTemporalFilterApplyBand(records, &f.config, &f.range, &current, &previous, NULL, f.scratch, 0,
                                        11, 4, 3, 4, ZEL_TRUE, 0, ZEL_TRUE);
    };
    const ZelVideoFilterPlanes same = {f.cur[0].data(), f.cur[1].data(), f.cur[2].data(), Frames_::kLuma,
                                       Frames_::kChroma};
    apply(same);
    for (uint32_t p = 0; p < 3; ++p)
        EXPECT_EQ(original[p], f.cur[p]) << p;
    const ZelVideoFilterPlanes lumaShared = {f.cur[0].data(), f.prev[1].data(), f.prev[2].data(),
                                             Frames_::kLuma, Frames_::kChroma};
    apply(lumaShared);
    EXPECT_EQ(original[0], f.cur[0]);
    for (uint32_t p = 1; p < 3; ++p)
        for (uint32_t i = 0; i < 12; ++i)
            for (uint32_t r = 0; r < 8; ++r)
                for (uint32_t x = 0; x < 8; ++x)
                {
                    const size_t k = Frames_::Chroma(i) + r * Frames_::kChroma + x;
                    // Previous chroma is within 3 of the current one, inside the threshold, so
                    // macroblocks 1 and 3 take it whole while the other ten keep their own.
                    ASSERT_EQ(i == 1 || i == 3 ? f.prev[p][k] : original[p][k], f.cur[p][k]) << p << " " << i;
                }
    const ZelVideoFilterPlanes previous = f.Previous();
    apply(previous);
    for (uint32_t i : {1u, 3u})
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t x = 0; x < 16; ++x)
            {
                const size_t k = Frames_::Luma(i) + r * Frames_::kLuma + x;
                // Both outcomes occur: in macroblock 1 the difference is at most 3 and each sample
                // is replaced, in the raised corner of macroblock 3 it is 57 to 63 and each sample
                // stays.
                const int d = int(original[0][k]) - int(f.prev[0][k]);
                ASSERT_EQ(d >= -20 && d <= 20 ? f.prev[0][k] : original[0][k], f.cur[0][k]) << i;
            }
    EXPECT_EQ(original[0][Frames_::Luma(0)], f.cur[0][Frames_::Luma(0)]);
}

TEST_F(ZelVideoCodecCommon, MacroblockDriverWithoutFilterMapsAndCopies)
{
    Frames_ f(109);
    ZelVideoEncoderMacroblockInfo mbs[12] = {};
    const ZelVideoFilterPlanes cur = f.Current(), prev = f.Previous();
    const ZelVideoFilterOutput out = f.Output();
    uint32_t largest = 99;
    EXPECT_EQ(0u, ZelVideoTemporalFilterMacroblocks(mbs, &f.config, &f.range, &cur, &prev, f.second.data(),
                                                    Frames_::kLuma, f.scratch, &out, 0, 11, 4, 4, ZEL_FALSE,
                                                    ZEL_TRUE, ZEL_FALSE, &largest, ZEL_TRUE));
    // With filtering off the caller's value stays as it was, whereas an empty range with filtering
    // on sets it to 0.
    EXPECT_EQ(99u, largest);
    for (uint32_t y = 0; y < Frames_::kH; ++y)
        for (uint32_t x = 0; x < Frames_::kW; ++x)
        {
            const size_t i = y * Frames_::kLuma + x;
            // Luma is scaled by 109 / 128, shifted by 16 and clamped to 16 to 235: a sample of 60
            // becomes 16 + 51 = 67 and one of 239 becomes 16 + 203 = 219.
            ASSERT_EQ(std::max(16u, std::min(235u, 16 + f.cur[0][i] * 109u / 128)), f.out[0][i]);
            ASSERT_EQ(f.out[0][i], f.second[i]);
        }
    // Chroma is copied as it is, without the mapping.
    for (uint32_t y = 0; y < Frames_::kH / 2; ++y)
        ASSERT_EQ(0,
                  memcmp(&f.cur[2][y * Frames_::kChroma], &f.out[2][y * Frames_::kChroma], Frames_::kW / 2))
            << y;
    /* A bad macroblock size is refused before anything is written. */
    std::vector<uint8_t> before = f.out[0];
    EXPECT_EQ(0u, ZelVideoTemporalFilterMacroblocks(mbs, &f.config, &f.range, &cur, &prev, f.second.data(),
                                                    Frames_::kLuma, f.scratch, &out, 0, 11, 4, 3, ZEL_TRUE,
                                                    ZEL_TRUE, ZEL_FALSE, &largest, ZEL_TRUE));
    EXPECT_EQ(before, f.out[0]);
}

TEST_F(ZelVideoCodecCommon, PostProcessFiltersStronglyThenSpatially)
{
    Frames_ f(0);
    ZelVideoEncoderMacroblockInfo mbs[12] = {};
    mbs[5].filterFlags = 1;
    mbs[6].noise = 32767; /* a strength far above 10, limited to 10 */
    // 9 << 4 leaves bit 0 clear, the bit that marks macroblock 5 for the strong filter, so
    // macroblock 6 only meets the spatial one.
    mbs[6].filterFlags = 9 << 4;
    const ZelVideoFilterPlanes cur = f.Current(), prev = f.Previous();
    const ZelVideoFilterOutput out = f.Output();
    // out[0] already has this size, so the copy needs no larger buffer; the pointers taken into
    // out just above depend on that.
    f.out[0] = f.cur[0];
    ZelVideoTemporalFilterPostProcess(mbs, &f.config, &f.range, &cur, &prev, f.second.data(), Frames_::kLuma,
                                      f.scratch, &out, 0, 11, 4, 3, 4, ZEL_TRUE, 3, ZEL_TRUE);
    /* Macroblock 5 took the previous frame's samples within the threshold of 20. */
    EXPECT_EQ(f.prev[0][Frames_::Luma(5)], f.out[0][Frames_::Luma(5)]);
    EXPECT_EQ(f.cur[0][Frames_::Luma(4)], f.out[0][Frames_::Luma(4)]);
    /* Macroblock 6 (row 1, column 2: every neighbour present) at strength 10. */
    std::vector<uint8_t> want(16 * 16);
    // The 5x5 filter reaches into the neighbours, and the left one, macroblock 5, was changed by
    // the strong filter. The expected block is therefore computed from out after the call, not
    // from cur.
    ZelLpf5x5VariableStrength_(&f.out[0][Frames_::Luma(6)], Frames_::kLuma, 16, 16, want.data(), 16,
                               f.scratch, ZEL_TRUE, ZEL_TRUE, ZEL_TRUE, ZEL_TRUE, 10);
    for (uint32_t r = 0; r < 16; ++r)
        ASSERT_EQ(0, memcmp(want.data() + 16 * r, &f.second[Frames_::Luma(6) + r * Frames_::kLuma], 16)) << r;
    /* Without the spatial switch, second's luma goes back into the output. */
    ZelVideoTemporalFilterPostProcess(mbs, &f.config, &f.range, &cur, &prev, f.second.data(), Frames_::kLuma,
                                      f.scratch, &out, 0, 11, 4, 3, 4, ZEL_FALSE, 3, ZEL_FALSE);
    for (uint32_t y = 0; y < Frames_::kH; ++y)
        ASSERT_EQ(0, memcmp(&f.second[y * Frames_::kLuma], &f.out[0][y * Frames_::kLuma], Frames_::kW)) << y;
}

TEST_F(ZelVideoCodecCommon, PlaneFilterWorksInWholeBlocks)
{
    std::vector<uint8_t> src(48 * 32), dst(48 * 32, 0), want(48 * 32, 0);
    std::mt19937 rng(2);
    for (uint8_t& s : src)
        s = static_cast<uint8_t>(rng());
    uint8_t scratch[256];
    // A width of 40 is not a multiple of 16 and is refused; 48 x 32 is three blocks by two. Level
    // 0 then turns the filter into a plain copy.
    EXPECT_FALSE(ZelVideoSpatialFilterPlane(src.data(), 48, dst.data(), 48, 2, scratch, 40, 32));
    EXPECT_TRUE(ZelVideoSpatialFilterPlane(src.data(), 48, dst.data(), 48, 0, scratch, 48, 32));
    EXPECT_EQ(src, dst);
    /* Level 2: strength (60 + 15) / 30 + 2 = 4. */
    EXPECT_TRUE(ZelVideoSpatialFilterPlane(src.data(), 48, dst.data(), 48, 2, scratch, 48, 32));
    // The right and lower neighbours are reported absent for each block, even inside the plane,
    // and the left and upper ones present from the second column and row on. The block at x = 16,
    // y = 0 thus has a left neighbour but no upper one.
    for (uint32_t y = 0; y < 32; y += 16)
        for (uint32_t x = 0; x < 48; x += 16)
            ZelLpf5x5VariableStrength_(&src[y * 48 + x], 48, 16, 16, &want[y * 48 + x], 48, scratch, x != 0,
                                       ZEL_FALSE, y != 0, ZEL_FALSE, 4);
    EXPECT_EQ(want, dst);
}

TEST_F(ZelVideoCodecCommon, ResolutionRecords)
{
    ZelVideoResolutionAndRate r;
    ASSERT_EQ(&r, ZelVideoResolutionAndRateConstruct(&r, 1280, 720, 30));
    EXPECT_EQ(720u, r.height);
    ASSERT_EQ(&r, ZelVideoResolutionAndRateConstructDefault(&r));
    EXPECT_EQ(0u, r.width);
    // A NULL record is answered with nullptr, while a successful call returns its own argument.
    EXPECT_EQ(nullptr, ZelVideoResolutionAndRateConstruct(NULL, 1, 2, 3));
    ZelVideoResolutionAndRateLimit l;
    ASSERT_EQ(&l, ZelVideoResolutionAndRateLimitConstruct(&l, 640, 360, 15));
    EXPECT_EQ(15u, l.frameRate);
    EXPECT_EQ(nullptr, ZelVideoResolutionAndRateLimitConstructDefault(NULL));
}

} // namespace QUILO_UNITY_ID
} // namespace
