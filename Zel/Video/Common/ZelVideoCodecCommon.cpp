/*
 * Estimates encoder bitrates, grades scene changes, tracks a movement alert over time and runs
 * pixel kernels over ranges of 16x16 macroblocks. Filtering goes in two passes: the first compares
 * or blends the current picture with the previous one and stores a result and a difference per
 * macroblock, the second applies a strong filter to flagged blocks and then smooths luma by a
 * per-block strength. The flags and noise values read by the second pass are not written by the
 * first, so the caller must have them in the records before it. Faulty arguments end a call early
 * with 0, false or no output. Only the two log category caches outlive a call; everything else
 * lives in the caller's records and planes.
 */
#include "Zel/Video/Common/ZelVideoCodecCommon.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterBand.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterKernels.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"
#include "Zel/Os/ZelLogCategoryCache.h"

#include <stddef.h>

namespace
{

ZelLogCategoryCache codecCommonCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVideoCodecCommon", "Video codec common related log");
ZelLogCategoryCache rezeCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelReze", "REZE related log");

/* Floors and rate points in bps, by row; [0] minimum, [1] maximum. */
constexpr uint32_t kFloors_[2][4] = {{50000, 25000, 50000, 50000}, {110000, 55000, 110000, 110000}};
// Indexed by column, row and rate point, the last matching kMacroblockRates_. For example column
// 0, row 0 at 36000 macroblocks per second gives 320000 bps. The values of a row must rise from
// point to point, as Interpolate_ subtracts neighbours in unsigned arithmetic.
constexpr uint32_t kRatePoints_[2][4][6] = {{{50000, 100000, 200000, 320000, 1000000, 1900000},
                                             {25000, 50000, 100000, 160000, 500000, 950000},
                                             {58000, 115000, 230000, 368000, 1180000, 2280000},
                                             {50000, 100000, 200000, 320000, 1000000, 1900000}},
                                            {{230000, 500000, 670000, 950000, 2000000, 4000000},
                                             {230000, 400000, 500000, 650000, 1500000, 3000000},
                                             {230000, 500000, 670000, 950000, 2000000, 4000000},
                                             {230000, 500000, 670000, 950000, 2000000, 4000000}}};
/* Macroblocks per second at the rate points. */
constexpr uint32_t kMacroblockRates_[6] = {2250, 9000, 11880, 36000, 108000, 243000};

/* Each quotient is taken before its product, as the model's tables were fitted that way. */
uint32_t Interpolate_(const uint32_t* r, uint32_t x)
{
    // Below the first point the line runs down towards zero. With r[0] = 50000 and x = 1125 the
    // slope is 50000 / 2250 = 22 and the result 50000 - 22 * 1125 = 25250. The slope is rounded
    // down, so the subtraction cannot pass below zero even at x = 0.
    if (x <= kMacroblockRates_[0])
        return r[0] - (r[0] / kMacroblockRates_[0]) * (kMacroblockRates_[0] - x);
    // The first point at or above x ends the search, and the value is measured down from that
    // upper point. For 100000 at 9000 and 200000 at 11880, x = 10440 gives a slope of 34 and
    // 200000 - 34 * 1440 = 151040. The truncated slope makes the curve exact at the upper point
    // but leaves a small step just above the lower one.
    for (uint32_t i = 1; i < 6; ++i)
        if (x <= kMacroblockRates_[i])
            return r[i] - ((r[i] - r[i - 1]) / (kMacroblockRates_[i] - kMacroblockRates_[i - 1])) *
                              (kMacroblockRates_[i] - x);
    // Past the last point the line goes on with the slope from the origin to that point: with r[5]
    // = 1900000 and x = 972000, 7 * 729000 is added, giving 7003000.
    return r[5] + (r[5] / kMacroblockRates_[5]) * (x - kMacroblockRates_[5]);
}

constexpr int64_t kSecondNs_ = 1000000000;

/* The 16x16 luma block and 8x8 chroma blocks of macroblock i. */
struct BlockOffsets_
{
    // Offsets in bytes from the start of each plane. The second picture has luma only, so the
    // chroma array has one entry fewer.
    ptrdiff_t luma[4];   /* current, previous, second, output */
    ptrdiff_t chroma[3]; /* current, previous, output */
    uint32_t row, column;
};

// Turns a macroblock index in raster order into plane offsets. With 40 per row, index 45 is row 1,
// column 5; a luma stride of 640 gives 16 * 640 + 80 = 10320 and a chroma stride of 320 gives 8 *
// 320 + 40 = 2600. perRow must not be 0, which DriverArgumentsValid_ checks for the callers.
BlockOffsets_ Offsets_(uint32_t i, uint32_t perRow, const ZelVideoFilterPlanes* current,
                       const ZelVideoFilterPlanes* previous, int32_t secondStride,
                       const ZelVideoFilterOutput* out)
{
    BlockOffsets_ o;
    o.row = i / perRow;
    o.column = i % perRow;
    const int32_t lumaStrides[4] = {current->lumaStride, previous->lumaStride, secondStride, out->lumaStride};
    const int32_t chromaStrides[3] = {current->chromaStride, previous->chromaStride, out->chromaStride};
    // The row is cast before it meets the stride, so the product is signed and of pointer width.
    // In unsigned 32-bit arithmetic a negative stride would wrap.
    for (uint32_t k = 0; k < 4; ++k)
        o.luma[k] =
            static_cast<ptrdiff_t>(o.row) * 16 * lumaStrides[k] + 16 * static_cast<ptrdiff_t>(o.column);
    for (uint32_t k = 0; k < 3; ++k)
        o.chroma[k] =
            static_cast<ptrdiff_t>(o.row) * 8 * chromaStrides[k] + 8 * static_cast<ptrdiff_t>(o.column);
    return o;
}

/* The dynamic range's four values as the kernels take them: minY, maxY, offsetY, slope. */
ZelBool ReadRange_(const ZelSharedPtr* range, uint8_t values[4])
{
    // Each getter gives a pointer that may be NULL, so all four are tested before use. On failure
    // some of the output may already be written, and callers must not use it.
    const uint32_t* v[4] = {ZelDynamicRangeGetMinY(range), ZelDynamicRangeGetMaxY(range),
                            ZelDynamicRangeGetOffsetY(range), ZelDynamicRangeGetBase128SlopeY(range)};
    for (uint32_t i = 0; i < 4; ++i)
    {
        if (v[i] == NULL)
            return ZEL_FALSE;
        // The kernels take bytes, so the configured values must fit in eight bits. The fourth, the
        // slope, also steers the drivers: 0 there means that luma is not remapped.
        values[i] = static_cast<uint8_t>(*v[i]);
    }
    return ZEL_TRUE;
}

/* first..last inclusive, empty when last < first, also up to the largest index. */
struct MacroblockRange_
{
    uint32_t first, last;
    struct Iterator
    {
        // Counted in 64 bits so that one past the largest 32-bit index is still a distinct end
        // value; a 32-bit counter would wrap to 0 there.
        uint64_t i;
        uint32_t operator*() const { return static_cast<uint32_t>(i); }
        Iterator& operator++()
        {
            ++i;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return i != other.i; }
    };
    Iterator begin() const { return {first}; }
    // A range of 5..4 ends where it begins and runs no step, while 0..0 ends at 1 and visits one
    // macroblock.
    Iterator end() const { return {first <= last ? static_cast<uint64_t>(last) + 1 : first}; }
};

/* Checks what every driver needs; logs the first fault. */
ZelBool DriverArgumentsValid_(const char* function, const ZelVideoEncoderMacroblockInfo* macroblocks,
                              uint32_t perRow, uint32_t log2Size)
{
    // The offsets and kernels are fixed to 16x16 luma and 8x8 chroma, hence the single accepted
    // size, log2 of 16. perRow is refused at 0 because Offsets_ divides by it. The caller passes
    // its own name, so the log line points to the driver and not to this helper.
    const char* fault = NULL;
    if (macroblocks == NULL)
        fault = "no macroblock records";
    else if (perRow == 0)
        fault = "no macroblocks per row";
    else if (log2Size != 4)
        fault = "a macroblock size other than 16";
    if (fault == NULL)
        return ZEL_TRUE;
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, ZelVideoCodecCommonGetLogCategory(), __FILE__, __LINE__, function, "%s",
                 fault);
    return ZEL_FALSE;
}

/* Larger strengths turn the 5x5 kernel's centre weight negative. */
int32_t LowPassStrength_(int32_t strength)
{
    // Noise 120 at level 3 gives a strength of (120 + 6) / 12 + 2 = 12, which is cut to 10 here.
    // Levels from 5 up start at 11 and end at 10 too.
    return strength > 10 ? 10 : strength;
}

} // namespace

// Asks for both categories once and drops the ids; a failure to get one is not reported, as the
// result is true in every case.
ZelBool ZelVideoCodecCommonInitialize(void)
{
    ZelVideoCodecCommonGetLogCategory();
    ZelRezeGetLogCategory();
    return ZEL_TRUE;
}

int ZelVideoCodecCommonGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&codecCommonCategory_);
}

int ZelRezeGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&rezeCategory_);
}

// Gives kbps. The table value for the picture size at 30 fps is corrected in turn for frame rate,
// temporal layers and percentage, and only then held to the floor, so no correction can take the
// result below it.
uint32_t ZelVideoCodecCommonEstimateBitrate(uint32_t row, uint32_t column, uint32_t width, uint32_t height,
                                            int64_t frameIntervalNs, uint32_t temporalLayers,
                                            uint32_t percent)
{
    // The lowest floor is 25 kbps, so a result of 0 tells the caller that the row or column was
    // out of range.
    if (row > 3 || column > 1)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVideoCodecCommonGetLogCategory(),
                "no bitrate model for row %u column %u", row, column);
        return 0;
    }
    const uint32_t floor = kFloors_[column][row];
    // Without a usable interval the floor is the answer. The test also keeps the divisions by the
    // interval below from dividing by zero.
    if (frameIntervalNs <= 0)
        return floor / 1000;
    // Rounded to the nearest whole rate, so that an interval of 33333333 ns counts as exactly 30
    // fps and takes neither frame rate correction.
    const int64_t fps = (frameIntervalNs / 2 + kSecondNs_) / frameIntervalNs;
    // Macroblocks per second as if at 30 fps, whatever the real rate; the shift by 8 divides by
    // the 256 pixels of a macroblock. 1280x720 gives 108000, which is a rate point of the table.
    // The 64-bit product avoids overflow for large pictures.
    const uint32_t x = static_cast<uint32_t>((static_cast<uint64_t>(width) * height * 30) >> 8);
    int64_t m = Interpolate_(kRatePoints_[column][row], x);
    // Both corrections leave the rate almost unchanged near 30 fps and grow more slowly than the
    // frame rate. At 60 fps, m = 1000000 becomes 2 * (1000000 - 15 * 16666) = 1500020, about one
    // and a half times. At 15 fps the second form takes away 15/50 of m, leaving about 700000.
    if (fps > 30)
        m = 2 * (m - 15 * (m * frameIntervalNs / kSecondNs_));
    else if (fps < 30)
        m = m + (m * kSecondNs_ / frameIntervalNs - 30 * m) / 50;
    // The table stands for two temporal layers. Three or more add 15 percent and one or none takes
    // off 13 percent, each rounded by the 50: 1000000 becomes 1150000 or 870000.
    if (temporalLayers > 2)
        m += (15 * m + 50) / 100;
    else if (temporalLayers < 2)
        m -= (13 * m + 50) / 100;
    // Scales only the maximum column; a percentage of 0 means unscaled, not a rate of zero.
    if (percent != 0 && column == 1)
        m = (m * percent + 50) / 100;
    return static_cast<uint32_t>((m < floor ? floor : m) / 1000);
}

void ZelVideoCodecCommonEstimateBitrateRange(uint32_t row, uint32_t width, uint32_t height,
                                             uint32_t frameRate, uint32_t* minOut, uint32_t* maxOut,
                                             uint32_t* lowOut, uint32_t* mixOut)
{
    // A frame rate of 0 is passed on as interval 0, for which the estimate falls back to its
    // floor.
    const int64_t interval = frameRate == 0 ? 0 : kSecondNs_ / frameRate;
    // Two layers and 100 percent leave the estimate uncorrected. For row 0 at 1280x720 and 30 fps,
    // low is 1000 and high 2000 kbps, so lowOut becomes 600 and mixOut 125 + 1750 = 1875. An
    // invalid row logs an error for each estimate and sets all four outputs to 0.
    const uint32_t low = ZelVideoCodecCommonEstimateBitrate(row, 0, width, height, interval, 2, 100);
    const uint32_t high = ZelVideoCodecCommonEstimateBitrate(row, 1, width, height, interval, 2, 100);
    *minOut = low;
    *maxOut = high;
    *lowOut = low * 60 / 100;
    *mixOut = low / 8 + high * 7 / 8;
}

// Grades from 3, a strong change, through 2, a normal one, and 1, some blocks not background, to
// 0, all background. The strictest test comes first, since a strong change would also meet the
// normal conditions.
uint32_t ZelVideoSceneChangeDetection(uint32_t numBackgroundBlocks, uint32_t numBlocks, uint32_t sadSum,
                                      uint32_t numSadBlocks, ZelBool allowWeak)
{
    const int category = ZelVideoCodecCommonGetLogCategory();
    // Strong needs fewer than a tenth of the blocks as background and a mean SAD above 8192 per
    // counted block. Of 100 blocks, 9 in the background pass and 10 do not. Multiplying instead of
    // dividing keeps a count of zero from being a divisor.
    if (10 * numBackgroundBlocks < numBlocks && sadSum > numSadBlocks << 13)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category,
                "SCD - Strong Scene Change Detected numBkgPpBlks=%u/%u, sadSum=%u/%u", numBackgroundBlocks,
                numBlocks, sadSum, numSadBlocks);
        return 3;
    }
    // Normal needs under a fifth as background and a mean SAD above 2048. With allowWeak, under
    // four fifths is enough whatever the SAD: of 100 blocks, 79 in the background pass and 80 do
    // not.
    if ((5 * numBackgroundBlocks < numBlocks && sadSum > numSadBlocks << 11) ||
        (allowWeak && 5 * numBackgroundBlocks < 4 * numBlocks))
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category,
                "SCD - Normal Scene Change Detected numBkgPpBlks=%u/%u, sadSum=%u/%u", numBackgroundBlocks,
                numBlocks, sadSum, numSadBlocks);
        return 2;
    }
    return numBackgroundBlocks != numBlocks ? 1 : 0;
}

ZelMovementAlertConfig* ZelMovementAlertConfigConstructDefault(ZelMovementAlertConfig* config)
{
    // NULL is handed back unchanged, so the result of a failed allocation can be passed straight
    // in.
    if (config != NULL)
        ZelMovementAlertConfigReset(config);
    return config;
}

// The configuration owns no memory, so destruction only puts the defaults back; the pointer must
// not be NULL.
void ZelMovementAlertConfigDestruct(ZelMovementAlertConfig* config)
{
    ZelMovementAlertConfigReset(config);
}

// The defaults are given by position, so they depend on the order of the fields in the struct:
// moving a field there means moving its value here.
void ZelMovementAlertConfigReset(ZelMovementAlertConfig* config)
{
    *config = ZelMovementAlertConfig{0, 0, 0, 0, 0, 1, 1, 50, 20, 5, 500};
}

ZelBool ZelMovementAlertConfigSetRegion(ZelMovementAlertConfig* config, const ZelRectangle* region,
                                        int32_t referenceWidth, int32_t referenceHeight)
{
    // All checks come before the first write, so a refused region leaves the earlier one in force.
    // A rectangle without area, such as left 10 and right 10, is refused.
    if (region->left < 0 || region->top < 0 || region->left >= region->right ||
        region->top >= region->bottom || referenceWidth == 0 || referenceHeight == 0)
        return ZEL_FALSE;
    config->regionX0 = region->left;
    config->regionY0 = region->top;
    config->regionX1 = region->right;
    config->regionY1 = region->bottom;
    config->referenceWidth = referenceWidth;
    config->referenceHeight = referenceHeight;
    return ZEL_TRUE;
}

// Changes the switch and the thresholds only; the region and its reference size stay as
// ZelMovementAlertConfigSetRegion left them.
void ZelMovementAlertConfigSet(ZelMovementAlertConfig* config, ZelBool enable, int32_t motionThreshold,
                               int32_t movingPercent, int32_t changedPercent, int32_t windowMs)
{
    config->enable = enable ? 1 : 0;
    config->motionThreshold = motionThreshold;
    config->movingPercent = movingPercent;
    config->changedPercent = changedPercent;
    config->windowMs = windowMs;
}

void ZelMovementAlertDataClear(ZelMovementAlertData* data)
{
    *data = ZelMovementAlertData{0, 0, 0, 0, 0, 0, 0};
}

void ZelMovementAlertDataDestruct(ZelMovementAlertData*) {}

uint8_t ZelMovementAlertDataGetAlert(const ZelMovementAlertData* data)
{
    return data->alert;
}

uint32_t ZelMovementAlertDataGetMotion(const ZelMovementAlertData* data)
{
    // After ZelMovementAlertUpdate the counts are percentages of the picture, so the sum is one
    // too; before it they are still block counts.
    return data->count0 + data->count1;
}

// Turns the alert on or off only after movement or stillness has built up over a whole window, so
// single frames do not make it flicker. The three counts must hold block counts on entry and are
// replaced by percentages, so they have to be filled anew before each call; otherwise percentages
// would be scaled again.
void ZelMovementAlertUpdate(ZelMovementAlertData* data, const ZelMovementAlertConfig* config,
                            uint32_t timestamp, uint32_t totalBlocks)
{
    // Without blocks there is no percentage to form. The alert goes off and the time moves on,
    // while the counts and both frame counters keep their values.
    if (totalBlocks == 0)
    {
        data->alert = 0;
        data->lastTimestamp = timestamp;
        return;
    }
    const uint32_t windowMs = static_cast<uint32_t>(config->windowMs);
    // The window in frames of about 33 ms: 500 ms gives 15, and a short window still gives 1 so
    // that one frame can decide.
    const uint32_t window = windowMs > 33 ? windowMs / 33 : 1;
    /* Frames elapsed at 30 fps (3000 ticks), rounded, at least 1. */
    const uint32_t step =
        timestamp < data->lastTimestamp + 1500 ? 1 : (timestamp - data->lastTimestamp + 1500) / 3000;
    // Each count becomes a percentage rounded to nearest: 30 of 120 blocks gives (3000 + 60) / 120
    // = 25.
    uint32_t* counts[3] = {&data->count0, &data->count1, &data->count2};
    for (uint32_t* c : counts)
        *c = (*c * 100 + totalBlocks / 2) / totalBlocks;
    uint32_t* grows = &data->movingFrames;
    uint32_t* shrinks = &data->stillFrames;
    // Still means that both sums are below their limits; count0 belongs to both. With limits of 20
    // and 5, counts of 3, 10 and 1 are still, as 13 < 20 and 4 < 5, while a third count of 2 makes
    // the frame moving.
    const ZelBool still = data->count0 + data->count1 < static_cast<uint32_t>(config->movingPercent) &&
                          data->count0 + data->count2 < static_cast<uint32_t>(config->changedPercent);
    if (still)
    {
        grows = &data->stillFrames;
        shrinks = &data->movingFrames;
    }
    *grows += step;
    // The growing counter stops at the window, and reaching it settles the alert and empties the
    // other counter, so a later change of state has to build up from 0. Until then the alert keeps
    // its value and the other counter shrinks by the same step, stopping at 0, so a brief
    // interruption delays a change but does not restart it.
    if (*grows >= window)
    {
        *grows = window;
        data->alert = still ? 0 : 1;
        *shrinks = 0;
    }
    else
        *shrinks -= step < *shrinks ? step : *shrinks;
    data->lastTimestamp = timestamp;
}

void ZelH264SampleAspectRatio(uint32_t aspectRatioIdc, uint32_t* widthOut, uint32_t* heightOut)
{
    // The sample aspect ratios of the H.264 aspect_ratio_idc values 0 to 16; index 0, unspecified,
    // is taken as square.
    static constexpr uint16_t kSar[17][2] = {{1, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                             {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                             {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
    // 255 is Extended_SAR, where the stream carries the ratio itself. The outputs are left alone,
    // so the caller must already have set them.
    if (aspectRatioIdc == 255)
        return;
    // The reserved values 17 to 254 fall back to entry 0, square samples.
    const uint32_t i = aspectRatioIdc < 17 ? aspectRatioIdc : 0;
    *widthOut = kSar[i][0];
    *heightOut = kSar[i][1];
}

void ZelAspectRatioIdcToSar(uint32_t aspectRatioIdc, uint32_t* widthOut, uint32_t* heightOut)
{
    ZelH264SampleAspectRatio(aspectRatioIdc, widthOut, heightOut);
}

// Turns a block's noise into a low-pass strength. The drivers filter from 2 upwards and copy the
// block below that.
int32_t ZelVideoTemporalFilterStrength(int16_t noise, uint32_t level, uint32_t noiseClass)
{
    // From level 4 up the noise no longer counts: level 4 gives 10.
    if (level > 3)
        return static_cast<int32_t>(level) + 6;
    if (level == 0)
        return 0;
    // Indexed by level. Entry 0 is never used as a divisor, since level 0 has already returned.
    static constexpr int32_t kDivisor[4] = {0, 60, 30, 12};
    static constexpr int32_t kLeast[4] = {0, 1, 2, 4};
    const int32_t k = kDivisor[level];
    // Rounded division by the level's divisor, plus 2. Noise 60 gives 3 at level 1, 4 at level 2
    // and 7 at level 3; noise of 0 or less gives 0 before the minimum is applied.
    const int32_t r = noise <= 0 ? 0 : (noise + k / 2) / k + 2;
    // Blocks of a class below 7 are lifted to a strength that does filter. At class 7 or more only
    // the level's minimum holds, so a block without noise at level 1 gets 1 and is copied.
    if (noiseClass < 7 && r <= 2)
        return level == 3 ? 4 : 2;
    return r > kLeast[level] ? r : kLeast[level];
}

const uint16_t* ZelTemporalFilterGetStrongThreshold(const ZelSharedPtr* config)
{
    return ZelTemporalFilterGetStrongBackgroundTemporalFilterThreshold(config);
}

// First pass over the macroblocks first to last, both included. Returns how many are background
// and puts the largest block difference into maxDifference. Without filter it only prepares the
// output picture, returns 0 and leaves the records alone.
uint32_t ZelVideoTemporalFilterMacroblocks(
    ZelVideoEncoderMacroblockInfo* macroblocks, const ZelSharedPtr* config, const ZelSharedPtr* range,
    const ZelVideoFilterPlanes* current, const ZelVideoFilterPlanes* previous, uint8_t* secondY,
    int32_t secondStride, uint8_t* scratch, const ZelVideoFilterOutput* out, uint32_t first, uint32_t last,
    uint32_t macroblocksPerRow, uint32_t log2MacroblockSize, ZelBool filter, ZelBool copy,
    ZelBool backgroundOnly, uint32_t* maxDifference, ZelBool encoderFilter)
{
    static const char* const kFunction = "ZelVideoTemporalFilterMacroblocks";
    uint8_t r[4];
    const uint8_t* on = ZelTemporalFilterGetOn(config);
    if (!DriverArgumentsValid_(kFunction, macroblocks, macroblocksPerRow, log2MacroblockSize))
        return 0;
    // on may be NULL until this test, so it is read only further down.
    if (on == NULL || !ReadRange_(range, r))
    {
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, ZelVideoCodecCommonGetLogCategory(), __FILE__, __LINE__, kFunction,
                     "%s", "an empty filter or dynamic-range configuration");
        return 0;
    }
    uint32_t background = 0, largest = 0;
    // Blending needs the configuration, the encoder's switch and a call that is not for background
    // only. In every other case the detection kernel runs, which takes the same arguments and
    // still fills the results and differences.
    ZelTFilterKernel* kernel = *on && encoderFilter && !backgroundOnly
                                   ? ZelTFilterProcessYuv420Blk16x16_
                                   : ZelTFilterProcessYuv420Blk16x16BkgDetectionOnly_;
    for (uint32_t i : MacroblockRange_{first, last})
    {
        const BlockOffsets_ o = Offsets_(i, macroblocksPerRow, current, previous, secondStride, out);
        ZelVideoEncoderMacroblockInfo* mb = &macroblocks[i];
        if (filter)
        {
            const uint32_t result = kernel(
                config, current->y + o.luma[0], current->u + o.chroma[0], current->v + o.chroma[0],
                current->lumaStride, current->chromaStride, previous->y + o.luma[1],
                previous->u + o.chroma[1], previous->v + o.chroma[1], previous->lumaStride,
                previous->chromaStride, out->y + o.luma[3], out->u + o.chroma[2], out->v + o.chroma[2],
                out->lumaStride, out->chromaStride, &mb->blockDifference, r[0], r[1], r[2], r[3], scratch);
            // The top bit belongs to someone else and is kept; the kernel's result replaces the
            // lower seven. A stored 0x80 with a result of 0x07 becomes 0x87.
            mb->temporalFilter = static_cast<uint8_t>((mb->temporalFilter & 0x80u) | (result & 0x7Fu));
            // A block counts as background only when all three lowest result bits are set.
            background += (result & 7u) == 7u ? 1 : 0;
            largest = mb->blockDifference > largest ? mb->blockDifference : largest;
            continue;
        }
        ZelAdjustDynamicRange16x16_(current->y + o.luma[0], current->lumaStride, out->y + o.luma[3],
                                    out->lumaStride, r[0], r[1], r[2], r[3]);
        // The second picture receives the luma after range mapping, so this copy has to follow the
        // mapping into the output.
        if (copy)
            ZelCopy16x16_(out->y + o.luma[3], out->lumaStride, secondY + o.luma[2], secondStride);
        ZelCopy8x8_(current->u + o.chroma[0], current->chromaStride, out->u + o.chroma[2], out->chromaStride);
        ZelCopy8x8_(current->v + o.chroma[0], current->chromaStride, out->v + o.chroma[2], out->chromaStride);
    }
    // maxDifference is not written on this path or after a fault, so it holds a value only when
    // filtering ran.
    if (!filter)
        return 0;
    *maxDifference = largest;
    return background;
}

// Second pass: the strong filter for flagged blocks, then smoothing from the output luma into the
// second picture. It returns without touching a picture when an argument or configuration is
// faulty.
void ZelVideoTemporalFilterPostProcess(ZelVideoEncoderMacroblockInfo* macroblocks, const ZelSharedPtr* config,
                                       const ZelSharedPtr* range, const ZelVideoFilterPlanes* current,
                                       const ZelVideoFilterPlanes* previous, uint8_t* secondY,
                                       int32_t secondStride, uint8_t* scratch,
                                       const ZelVideoFilterOutput* out, uint32_t first, uint32_t last,
                                       uint32_t macroblocksPerRow, uint32_t macroblockRows,
                                       uint32_t log2MacroblockSize, ZelBool spatial, uint32_t level,
                                       ZelBool strong)
{
    static const char* const kFunction = "ZelVideoTemporalFilterPostProcess";
    if (!DriverArgumentsValid_(kFunction, macroblocks, macroblocksPerRow, log2MacroblockSize))
        return;
    const uint8_t* on = ZelTemporalFilterGetOn(config);
    const uint16_t* threshold = ZelTemporalFilterGetStrongThreshold(config);
    uint8_t r[4];
    if (on == NULL || threshold == NULL || !ReadRange_(range, r))
    {
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, ZelVideoCodecCommonGetLogCategory(), __FILE__, __LINE__, kFunction,
                     "%s", "an empty filter or dynamic-range configuration");
        return;
    }
    // The strong filter takes no range values, so it runs only while luma is not remapped. It
    // covers the whole range before any smoothing starts, because the 5x5 low-pass reaches into
    // neighbouring blocks and must find them finished.
    if (*on && strong && spatial && r[3] == 0)
        for (uint32_t i : MacroblockRange_{first, last})
        {
            if ((macroblocks[i].filterFlags & 1u) == 0)
                continue;
            const BlockOffsets_ o = Offsets_(i, macroblocksPerRow, current, previous, secondStride, out);
            ZelTFilterProcessYuv420Blk16x16StrongFilter_(
                *threshold, current->y + o.luma[0], current->u + o.chroma[0], current->v + o.chroma[0],
                current->lumaStride, current->chromaStride, previous->y + o.luma[1],
                previous->u + o.chroma[1], previous->v + o.chroma[1], previous->lumaStride,
                previous->chromaStride, out->y + o.luma[3], out->u + o.chroma[2], out->v + o.chroma[2],
                out->lumaStride, out->chromaStride, 1);
        }
    // At level 0 the second picture is not written at all.
    if (level == 0)
        return;
    for (uint32_t i : MacroblockRange_{first, last})
    {
        const BlockOffsets_ o = Offsets_(i, macroblocksPerRow, current, previous, secondStride, out);
        uint8_t* outY = out->y + o.luma[3];
        uint8_t* second = secondY + o.luma[2];
        // Without spatial filtering the copy goes the other way, from the second picture back into
        // the output.
        if (!spatial)
        {
            ZelCopy16x16_(second, secondStride, outY, out->lumaStride);
            continue;
        }
        const ZelVideoEncoderMacroblockInfo* mb = &macroblocks[i];
        // filterFlags carries two things: bit 0 asks for the strong filter above, and the upper
        // four bits are the noise class.
        const int32_t strength = ZelVideoTemporalFilterStrength(mb->noise, level, mb->filterFlags >> 4);
        // Strengths of 0 and 1 mean a plain copy. The four conditions tell the low-pass which
        // neighbours exist: left, right, above and below. They are judged against the picture and
        // not against first and last, so the rows around the range must hold valid samples too.
        if (strength < 2)
            ZelCopy16x16_(outY, out->lumaStride, second, secondStride);
        else
            ZelLpf5x5VariableStrength_(outY, out->lumaStride, 16, 16, second, secondStride, scratch,
                                       o.column != 0, o.column + 1 != macroblocksPerRow, o.row != 0,
                                       o.row + 1 != macroblockRows, LowPassStrength_(strength));
    }
}

ZelBool ZelVideoSpatialFilterPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                   uint32_t level, uint8_t* scratch, uint32_t width, uint32_t height)
{
    // The loops handle whole blocks only, so other sizes are refused before anything is written. A
    // plane of size 0 passes and writes nothing.
    if (width % 16 != 0 || height % 16 != 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVideoCodecCommonGetLogCategory(),
                "plane of %ux%u is not in 16x16 blocks", width, height);
        return ZEL_FALSE;
    }
    // No records exist here, so one strength serves the whole plane, from a fixed noise of 60 and
    // class 0: levels 1, 2 and 3 give 3, 4 and 7, and level 0 gives 0, a plain copy.
    const int32_t strength = ZelVideoTemporalFilterStrength(60, level, 0);
    for (uint32_t y = 0; y < height; y += 16)
        for (uint32_t x = 0; x < width; x += 16)
        {
            const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride + x;
            uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride + x;
            // The right and lower neighbours are reported as absent for every block, while the
            // other two callers of this low-pass report them wherever they exist.
            if (strength < 2)
                ZelCopy16x16_(s, srcStride, d, dstStride);
            else
                ZelLpf5x5VariableStrength_(s, srcStride, 16, 16, d, dstStride, scratch, x != 0, ZEL_FALSE,
                                           y != 0, ZEL_FALSE, LowPassStrength_(strength));
        }
    return ZEL_TRUE;
}

namespace
{

// Serves both record types, which must be aggregates with width, height and frame rate in this
// order. NULL passes through unchanged.
template <typename Record>
Record* ResolutionConstruct_(Record* record, uint32_t width, uint32_t height, uint32_t frameRate)
{
    if (record != NULL)
        *record = Record{width, height, frameRate};
    return record;
}

} // namespace

ZelVideoResolutionAndRate* ZelVideoResolutionAndRateConstruct(ZelVideoResolutionAndRate* record,
                                                              uint32_t width, uint32_t height,
                                                              uint32_t frameRate)
{
    return ResolutionConstruct_(record, width, height, frameRate);
}

ZelVideoResolutionAndRate* ZelVideoResolutionAndRateConstructDefault(ZelVideoResolutionAndRate* record)
{
    return ResolutionConstruct_(record, 0, 0, 0);
}

void ZelVideoResolutionAndRateDestruct(ZelVideoResolutionAndRate*) {}

ZelVideoResolutionAndRateLimit*
ZelVideoResolutionAndRateLimitConstruct(ZelVideoResolutionAndRateLimit* record, uint32_t width,
                                        uint32_t height, uint32_t frameRate)
{
    return ResolutionConstruct_(record, width, height, frameRate);
}

ZelVideoResolutionAndRateLimit*
ZelVideoResolutionAndRateLimitConstructDefault(ZelVideoResolutionAndRateLimit* record)
{
    return ResolutionConstruct_(record, 0, 0, 0);
}

void ZelVideoResolutionAndRateLimitDestruct(ZelVideoResolutionAndRateLimit*) {}

/* ---- the encoders' pre-analysis bands ---- */

namespace
{

struct BandOffsets_
{
    ptrdiff_t lumaIn, chromaIn, lumaOut, chromaOut, lumaPrev, chromaPrev;
};

// A template because the second band pass hands in its output picture as the input. The widening
// to ptrdiff_t comes before the products, so they are signed and wide; widthMbs must not be 0.
template <typename In, typename Out>
BandOffsets_ BandAt_(uint32_t i, uint32_t widthMbs, const In* in, const ZelVideoFilterPlanes* prev,
                     const Out* out)
{
    const ptrdiff_t x = i % widthMbs, y = i / widthMbs;
    return BandOffsets_{16 * y * in->lumaStride + 16 * x,   8 * y * in->chromaStride + 8 * x,
                        16 * y * out->lumaStride + 16 * x,  8 * y * out->chromaStride + 8 * x,
                        16 * y * prev->lumaStride + 16 * x, 8 * y * prev->chromaStride + 8 * x};
}

} // namespace

// Gives the same strengths as ZelVideoTemporalFilterStrength for levels from 1 up: c = 100 at
// level 2 gives 115 / 30 + 2 = 5. Level 0 differs, as the last branch would turn it into 6, so
// callers must stop at level 0 themselves, as ZelVideoTemporalFilterApplyBand does.
int32_t ZelVideoTemporalFilterBandStrength(int32_t c, int32_t level, uint32_t n)
{
    int32_t s = 0;
    if (c > 0)
        s = level == 3   ? (c + 6) / 12 + 2
            : level == 2 ? (c + 15) / 30 + 2
            : level == 1 ? (c + 30) / 60 + 2
                         : 0;
    // Raises weak results of classes below 7, so that levels 1 to 3 filter such blocks at 2 or
    // more.
    if (n < 7 && s <= 2)
        s = level == 3 ? 4 : level == 1 || level == 2 ? 2 : s;
    if (level == 1 || level == 2)
        s = s > level ? s : level;
    else if (level == 3)
        s = s > 4 ? s : 4;
    else
        s = level + 6;
    return s;
}

// First pass for a band: compares or blends the input with the previous picture, writes activity
// and flags into the records and returns the number of background blocks. The previous picture
// must have valid samples only when previousValid is set.
uint32_t ZelVideoTemporalFilterAnalyzeBand(ZelVideoPreAnalysisMb* records, const ZelSharedPtr* filterConfig,
                                           const ZelSharedPtr* rangeConfig, const ZelVideoFilterPlanes* input,
                                           const ZelVideoFilterPlanes* previous,
                                           const ZelVideoFilterOutput* filtered, uint8_t* workRow,
                                           const ZelVideoFilterOutput* current, uint32_t firstMb,
                                           uint32_t lastMb, uint32_t widthMbs, uint32_t log2MbSize,
                                           ZelBool previousValid, int32_t spatialLevel, ZelBool detectionOnly,
                                           uint32_t* maxActivity, ZelBool temporalFilterOn)
{
    (void)filtered;
    (void)log2MbSize;
    (void)spatialLevel;
    uint8_t r[4];
    const uint8_t* on = ZelTemporalFilterGetOn(filterConfig);
    *maxActivity = 0;
    // maxActivity is already 0 at this point, so an empty configuration or band gives a defined
    // result of no background and no activity.
    if (on == NULL || !ReadRange_(rangeConfig, r) || widthMbs == 0 || lastMb < firstMb)
        return 0;
    const bool blending = *on && temporalFilterOn && !detectionOnly;
    ZelTFilterKernel* kernel =
        blending ? ZelTFilterProcessYuv420Blk16x16_ : ZelTFilterProcessYuv420Blk16x16BkgDetectionOnly_;
    uint32_t background = 0, largest = 0;
    /* Blending without a luma mapping takes whole rows of macroblocks at a time. */
    if (previousValid && r[3] == 0 && blending)
    {
        // One entry per macroblock of a run, which is why a run is capped at 64.
        uint32_t diffs[64], results[64];
        for (uint32_t i = firstMb; i <= lastMb;)
        {
            const uint32_t x = i % widthMbs;
            // A run ends at the end of the row, of the band or after 64 blocks, whichever comes
            // first. The offsets are taken for its first block only, so it must not cross into the
            // next row. With 80 per row and a band of 10 to 200, the runs are 64 from 10, 6 from
            // 74, then 64 from 80.
            uint32_t n = widthMbs - x < lastMb - i + 1 ? widthMbs - x : lastMb - i + 1;
            n = n < 64 ? n : 64;
            const BandOffsets_ o = BandAt_(i, widthMbs, input, previous, current);
            ZelTFilterProcessYuv420MbRow_(
                filterConfig, input->y + o.lumaIn, input->u + o.chromaIn, input->v + o.chromaIn,
                input->lumaStride, input->chromaStride, previous->y + o.lumaPrev, previous->u + o.chromaPrev,
                previous->v + o.chromaPrev, previous->lumaStride, previous->chromaStride,
                current->y + o.lumaOut, current->u + o.chromaOut, current->v + o.chromaOut,
                current->lumaStride, current->chromaStride, n, diffs, results);
            // Unpacks the run into the records just as the single-block loop below does, so both
            // paths leave the same kind of data behind.
            for (uint32_t k = 0; k < n; ++k)
            {
                ZelVideoPreAnalysisMb* mb = &records[i + k];
                mb->activity = diffs[k];
                mb->flags = static_cast<uint8_t>((mb->flags & 0x80u) | (results[k] & 0x7Fu));
                background += (results[k] & 7u) == 7u;
                largest = mb->activity > largest ? mb->activity : largest;
            }
            i += n;
        }
        *maxActivity = largest;
        return background;
    }
    for (uint32_t i = firstMb; i <= lastMb; ++i)
    {
        const BandOffsets_ o = BandAt_(i, widthMbs, input, previous, current);
        // With no previous picture there is nothing to compare. The block is mapped and copied
        // into the current picture, its record stays as it was, and both the count and the largest
        // activity end at 0.
        if (!previousValid)
        {
            ZelAdjustDynamicRange16x16_(input->y + o.lumaIn, input->lumaStride, current->y + o.lumaOut,
                                        current->lumaStride, r[0], r[1], r[2], r[3]);
            ZelCopy8x8_(input->u + o.chromaIn, input->chromaStride, current->u + o.chromaOut,
                        current->chromaStride);
            ZelCopy8x8_(input->v + o.chromaIn, input->chromaStride, current->v + o.chromaOut,
                        current->chromaStride);
            continue;
        }
        const uint32_t x = i % widthMbs;
        // The template argument is 0 for pictures that are read and 1 for the one that is written.
        ZelVideoPrefetchMacroblocksAhead<0>(x, widthMbs, input->y + o.lumaIn, input->lumaStride,
                                            input->u + o.chromaIn, input->v + o.chromaIn, input->chromaStride);
        ZelVideoPrefetchMacroblocksAhead<0>(x, widthMbs, previous->y + o.lumaPrev, previous->lumaStride,
                                            previous->u + o.chromaPrev, previous->v + o.chromaPrev,
                                            previous->chromaStride);
        ZelVideoPrefetchMacroblocksAhead<1>(x, widthMbs, current->y + o.lumaOut, current->lumaStride,
                                            current->u + o.chromaOut, current->v + o.chromaOut,
                                            current->chromaStride);
        ZelVideoPreAnalysisMb* mb = &records[i];
        const uint32_t result = kernel(
            filterConfig, input->y + o.lumaIn, input->u + o.chromaIn, input->v + o.chromaIn,
            input->lumaStride, input->chromaStride, previous->y + o.lumaPrev, previous->u + o.chromaPrev,
            previous->v + o.chromaPrev, previous->lumaStride, previous->chromaStride, current->y + o.lumaOut,
            current->u + o.chromaOut, current->v + o.chromaOut, current->lumaStride, current->chromaStride,
            &mb->activity, r[0], r[1], r[2], r[3], workRow);
        // As in the row path, the top flag bit is kept and only the lower seven are replaced.
        mb->flags = static_cast<uint8_t>((mb->flags & 0x80u) | (result & 0x7Fu));
        background += (result & 7u) == 7u;
        largest = mb->activity > largest ? mb->activity : largest;
    }
    *maxActivity = largest;
    return background;
}

// Second pass for a band: the strong filter works in place on the current picture, then the luma
// is smoothed into the filtered picture. Chroma is not written to the filtered picture.
void ZelVideoTemporalFilterApplyBand(ZelVideoPreAnalysisMb* records, const ZelSharedPtr* filterConfig,
                                     const ZelSharedPtr* rangeConfig, const ZelVideoFilterOutput* current,
                                     const ZelVideoFilterPlanes* previous,
                                     const ZelVideoFilterOutput* filtered, uint8_t* workRow, uint32_t firstMb,
                                     uint32_t lastMb, uint32_t widthMbs, uint32_t heightMbs,
                                     uint32_t log2MbSize, ZelBool previousValid, int32_t spatialLevel,
                                     ZelBool temporalFilterOn)
{
    (void)log2MbSize;
    uint8_t r[4];
    const uint8_t* on = ZelTemporalFilterGetOn(filterConfig);
    const uint16_t* threshold = ZelTemporalFilterGetStrongThreshold(filterConfig);
    if (on == NULL || threshold == NULL || !ReadRange_(rangeConfig, r) || widthMbs == 0 || lastMb < firstMb)
        return;
    /* Where the band keeps one picture, the previous is the current: the strong filter would choose
       between a sample and itself and leave every sample as it is. */
    const bool onePicture = current->y == previous->y && current->u == previous->u &&
                            current->v == previous->v && current->lumaStride == previous->lumaStride &&
                            current->chromaStride == previous->chromaStride;
    if (*on && temporalFilterOn && previousValid && r[3] == 0 && !onePicture)
        for (uint32_t i = firstMb; i <= lastMb; ++i)
        {
            // The current picture is both input and output, so its input and output offsets are
            // equal.
            const BandOffsets_ o = BandAt_(i, widthMbs, current, previous, current);
            const uint32_t x = i % widthMbs;
            ZelVideoPrefetchMacroblocksAhead<1>(x, widthMbs, current->y + o.lumaOut, current->lumaStride,
                                                current->u + o.chromaOut, current->v + o.chromaOut,
                                                current->chromaStride);
            ZelVideoPrefetchMacroblocksAhead<0>(x, widthMbs, previous->y + o.lumaPrev, previous->lumaStride,
                                                previous->u + o.chromaPrev, previous->v + o.chromaPrev,
                                                previous->chromaStride);
            // Tested after the prefetches, so that the blocks ahead are fetched even when this one
            // is skipped.
            if ((records[i].mapFlags & 1u) == 0)
                continue;
            ZelTFilterProcessYuv420Blk16x16StrongFilter_(
                *threshold, current->y + o.lumaOut, current->u + o.chromaOut, current->v + o.chromaOut,
                current->lumaStride, current->chromaStride, previous->y + o.lumaPrev,
                previous->u + o.chromaPrev, previous->v + o.chromaPrev, previous->lumaStride,
                previous->chromaStride, current->y + o.lumaOut, current->u + o.chromaOut,
                current->v + o.chromaOut, current->lumaStride, current->chromaStride, 7);
        }
    // At level 0 the filtered picture stays unwritten. The return also keeps level 0 away from the
    // strength function, which would give 6 for it.
    if (spatialLevel == 0)
        return;
    // A separate loop, so that the in-place filter has finished the whole band before the low-pass
    // reads across block borders.
    for (uint32_t i = firstMb; i <= lastMb; ++i)
    {
        const uint32_t x = i % widthMbs, y = i / widthMbs;
        const uint8_t* s = current->y + ptrdiff_t(16 * y) * current->lumaStride + 16 * x;
        uint8_t* d = filtered->y + ptrdiff_t(16 * y) * filtered->lumaStride + 16 * x;
        // Without a valid previous picture the record is not consulted and strength 0 leads to a
        // plain copy. Otherwise countdown serves as the noise value and the upper four bits of
        // mapFlags as the class.
        const int32_t strength = previousValid
                                     ? ZelVideoTemporalFilterBandStrength(records[i].countdown, spatialLevel,
                                                                          records[i].mapFlags >> 4)
                                     : 0;
        // The neighbour conditions use the picture's width and height, not the band's limits. At
        // the lower edge of a band the low-pass may therefore read the rows of the next one, which
        // must already hold picture data.
        if (strength < 2)
            ZelCopy16x16_(s, current->lumaStride, d, filtered->lumaStride);
        else
            ZelLpf5x5VariableStrength_(s, current->lumaStride, 16, 16, d, filtered->lumaStride, workRow,
                                       x != 0, x + 1 < widthMbs, y != 0, y + 1 < heightMbs,
                                       LowPassStrength_(strength));
    }
}
