#ifndef ZEL_VIDEO_COMMON_ZELVIDEOCODECCOMMON_H
#define ZEL_VIDEO_COMMON_ZELVIDEOCODECCOMMON_H

#include "Zel/Video/Common/ZelVideoResolutionAndRate.h"
#include "Zel/Os/ZelRectangle.h"
#include "Zel/Os/ZelTypes.h"

/* Helpers shared by the video encoders, decoders and REZE: the bitrate model, scene-change
   detection, the movement alert, the H.264 sample aspect ratios, the frame drivers of the temporal
   and spatial filters, and resolution records. */

typedef struct ZelSharedPtr ZelSharedPtr;

/* Registers "ZelVideoCodecCommon" and "ZelReze"; true. */
ZelBool ZelVideoCodecCommonInitialize(void);
int ZelVideoCodecCommonGetLogCategory(void);
int ZelRezeGetLogCategory(void);

/* Bitrate model. row: 0 H.264, 1 unused, 2 VP8, 3 VP9; column: 0 minimum, 1 maximum. Returns kbps;
   a non-positive interval gives the column's floor, an unknown row or column 0. */
uint32_t ZelVideoCodecCommonEstimateBitrate(uint32_t row, uint32_t column, uint32_t width, uint32_t height,
                                            int64_t frameIntervalNs, uint32_t temporalLayers,
                                            uint32_t percent);
/* Minimum and maximum at two layers, 60 % of the minimum, and a 1:7 mix of the two (kbps); a frame
   rate of 0 gives the floors. */
void ZelVideoCodecCommonEstimateBitrateRange(uint32_t row, uint32_t width, uint32_t height,
                                             uint32_t frameRate, uint32_t* minOut, uint32_t* maxOut,
                                             uint32_t* lowOut, uint32_t* mixOut);

/* 3 strong, 2 normal scene change, 1 some moving blocks, 0 all background. */
uint32_t ZelVideoSceneChangeDetection(uint32_t numBackgroundBlocks, uint32_t numBlocks, uint32_t sadSum,
                                      uint32_t numSadBlocks, ZelBool allowWeak);

typedef struct ZelMovementAlertConfig
{
    uint8_t enable;
    int32_t regionX0, regionY0, regionX1, regionY1;
    int32_t referenceWidth, referenceHeight;
    int32_t motionThreshold;
    int32_t movingPercent;
    int32_t changedPercent;
    int32_t windowMs;
} ZelMovementAlertConfig;

typedef struct ZelMovementAlertData
{
    uint8_t alert;
    uint32_t count0, count1, count2; /* block counts from the codec; percentages after an update */
    uint32_t movingFrames, stillFrames;
    uint32_t lastTimestamp; /* 90 kHz */
} ZelMovementAlertData;

ZelMovementAlertConfig* ZelMovementAlertConfigConstructDefault(ZelMovementAlertConfig* config);
void ZelMovementAlertConfigDestruct(ZelMovementAlertConfig* config);
void ZelMovementAlertConfigReset(ZelMovementAlertConfig* config);
/* Refused (false, nothing changed) unless 0 <= left < right, 0 <= top < bottom and both reference
   dimensions are nonzero. */
ZelBool ZelMovementAlertConfigSetRegion(ZelMovementAlertConfig* config, const ZelRectangle* region,
                                        int32_t referenceWidth, int32_t referenceHeight);
void ZelMovementAlertConfigSet(ZelMovementAlertConfig* config, ZelBool enable, int32_t motionThreshold,
                               int32_t movingPercent, int32_t changedPercent, int32_t windowMs);
void ZelMovementAlertDataClear(ZelMovementAlertData* data);
void ZelMovementAlertDataDestruct(ZelMovementAlertData* data);
uint8_t ZelMovementAlertDataGetAlert(const ZelMovementAlertData* data);
uint32_t ZelMovementAlertDataGetMotion(const ZelMovementAlertData* data);
/* Once per decoded frame, after the codec has filled the counts; timestamp in 90 kHz ticks. */
void ZelMovementAlertUpdate(ZelMovementAlertData* data, const ZelMovementAlertConfig* config,
                            uint32_t timestamp, uint32_t totalBlocks);

/* Table E-1 of H.264 for aspect_ratio_idc; 255 (extended) leaves the outputs as they are. */
void ZelH264SampleAspectRatio(uint32_t aspectRatioIdc, uint32_t* widthOut, uint32_t* heightOut);
/* The decoder's name for the same mapping. */
void ZelAspectRatioIdcToSar(uint32_t aspectRatioIdc, uint32_t* widthOut, uint32_t* heightOut);

/* The encoders' record of one macroblock. Only the members the filter drivers touch are here, in
   their order; the encoders add theirs around them. */
typedef struct ZelVideoEncoderMacroblockInfo
{
    uint8_t temporalFilter; /* low 7 bits: the temporal filter's result; bit 7 is the encoder's */
    uint8_t filterFlags;    /* bit 0: strong filter requested; bits 4-7: noise class */
    int16_t noise;
    uint32_t blockDifference;
} ZelVideoEncoderMacroblockInfo;

/* A frame's planes as the drivers see them: Y, U, V and their luma and chroma strides. */
typedef struct ZelVideoFilterPlanes
{
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int32_t lumaStride;
    int32_t chromaStride;
} ZelVideoFilterPlanes;

typedef struct ZelVideoFilterOutput
{
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t lumaStride;
    int32_t chromaStride;
} ZelVideoFilterOutput;

/* Strength of the 5x5 low-pass filter for a noise measure at a level (0-3) and noise class. */
int32_t ZelVideoTemporalFilterStrength(int16_t noise, uint32_t level, uint32_t noiseClass);
/* The configuration's strong-filter threshold, or NULL for an empty handle. */
const uint16_t* ZelTemporalFilterGetStrongThreshold(const ZelSharedPtr* config);

/* Macroblocks first..last (inclusive, raster order) of a frame. With filter set, runs the temporal
   filter (or its detection-only form) into out, stores each result in its record, writes the largest
   block difference to maxDifference and returns the count of background macroblocks; otherwise
   applies the dynamic range to luma (and copies it to second with copy set) and copies chroma,
   returning 0. config is a ZelTemporalFilter, range a ZelDynamicRange. */
uint32_t ZelVideoTemporalFilterMacroblocks(
    ZelVideoEncoderMacroblockInfo* macroblocks, const ZelSharedPtr* config, const ZelSharedPtr* range,
    const ZelVideoFilterPlanes* current, const ZelVideoFilterPlanes* previous, uint8_t* secondY,
    int32_t secondStride, uint8_t* scratch, const ZelVideoFilterOutput* out, uint32_t first, uint32_t last,
    uint32_t macroblocksPerRow, uint32_t log2MacroblockSize, ZelBool filter, ZelBool copy,
    ZelBool backgroundOnly, uint32_t* maxDifference, ZelBool encoderFilter);
/* The strong filter on requested macroblocks, then the spatial low-pass of out's luma into second
   (or, without spatial, second's luma back into out). */
void ZelVideoTemporalFilterPostProcess(ZelVideoEncoderMacroblockInfo* macroblocks, const ZelSharedPtr* config,
                                       const ZelSharedPtr* range, const ZelVideoFilterPlanes* current,
                                       const ZelVideoFilterPlanes* previous, uint8_t* secondY,
                                       int32_t secondStride, uint8_t* scratch,
                                       const ZelVideoFilterOutput* out, uint32_t first, uint32_t last,
                                       uint32_t macroblocksPerRow, uint32_t macroblockRows,
                                       uint32_t log2MacroblockSize, ZelBool spatial, uint32_t level,
                                       ZelBool strong);
/* Low-pass of a whole plane in 16x16 blocks; false (nothing written) unless width and height are
   multiples of 16. */
ZelBool ZelVideoSpatialFilterPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                   uint32_t level, uint8_t* scratch, uint32_t width, uint32_t height);

typedef struct ZelVideoResolutionAndRateLimit
{
    uint32_t width, height, frameRate;
} ZelVideoResolutionAndRateLimit;

ZelVideoResolutionAndRate* ZelVideoResolutionAndRateConstruct(ZelVideoResolutionAndRate* record,
                                                              uint32_t width, uint32_t height,
                                                              uint32_t frameRate);
ZelVideoResolutionAndRate* ZelVideoResolutionAndRateConstructDefault(ZelVideoResolutionAndRate* record);
void ZelVideoResolutionAndRateDestruct(ZelVideoResolutionAndRate* record);
ZelVideoResolutionAndRateLimit*
ZelVideoResolutionAndRateLimitConstruct(ZelVideoResolutionAndRateLimit* record, uint32_t width,
                                        uint32_t height, uint32_t frameRate);
ZelVideoResolutionAndRateLimit*
ZelVideoResolutionAndRateLimitConstructDefault(ZelVideoResolutionAndRateLimit* record);
void ZelVideoResolutionAndRateLimitDestruct(ZelVideoResolutionAndRateLimit* record);

/* Asks for the cache lines of the macroblock four on in a row (64 bytes on in luma, rows firstRow to 15)
   and, every eighth macroblock, of the one eight on in chroma (rows firstRow / 2 to 7): filters that walk
   a row of macroblocks read more rows than the processor foresees, and wait for them otherwise. x is the
   macroblock's column, the planes point at it; Write: the lines will be written. */
template <int Write>
inline void ZelVideoPrefetchMacroblocksAhead(uint32_t x, uint32_t widthMbs, const uint8_t* y, int32_t yStride,
                                             const uint8_t* u, const uint8_t* v, int32_t cStride,
                                             int32_t firstRow = 0)
{
    if (x % 4 != 0 || x + 4 >= widthMbs)
        return;
    for (int32_t r = firstRow; r < 16; ++r)
        __builtin_prefetch(y + 64 + ptrdiff_t(r) * yStride, Write);
    if (x % 8 != 0 || x + 8 >= widthMbs)
        return;
    for (int32_t r = firstRow / 2; r < 8; ++r)
    {
        __builtin_prefetch(u + 64 + ptrdiff_t(r) * cStride, Write);
        __builtin_prefetch(v + 64 + ptrdiff_t(r) * cStride, Write);
    }
}

#endif
