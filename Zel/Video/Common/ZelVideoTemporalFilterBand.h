#ifndef ZEL_VIDEO_COMMON_ZELVIDEOTEMPORALFILTERBAND_H
#define ZEL_VIDEO_COMMON_ZELVIDEOTEMPORALFILTERBAND_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"

/* The encoders' pre-analysis state of one macroblock; the H.264 and VP9 encoders keep arrays of it. */
typedef struct ZelVideoPreAnalysisMb
{
    uint8_t flags;    /* bits 0-2 background class of Y, Cb, Cr; bit 3 TL0 position; bit 7 latch */
    uint8_t mapFlags; /* low nibble the flags handed to the layers, high nibble background neighbours */
    uint16_t bgCount;
    uint16_t framesSinceBg;
    int16_t countdown; /* drives the spatial filter strength */
    uint32_t activity; /* 16x16 luma SAD against the previous frame */
    uint32_t staticInPeriod;
    uint32_t staticRun;
} ZelVideoPreAnalysisMb;

/* Macroblocks first..last of a band. With a valid previous copy, filters (or only classifies) each
   macroblock of input into current, stores its class bits and activity and returns the count of
   background macroblocks with the largest activity in maxActivity; otherwise copies the band into
   current (dynamic range applied) and returns 0. workRow is 256 bytes of scratch. */
uint32_t ZelVideoTemporalFilterAnalyzeBand(ZelVideoPreAnalysisMb* records, const ZelSharedPtr* filterConfig,
                                           const ZelSharedPtr* rangeConfig, const ZelVideoFilterPlanes* input,
                                           const ZelVideoFilterPlanes* previous,
                                           const ZelVideoFilterOutput* filtered, uint8_t* workRow,
                                           const ZelVideoFilterOutput* current, uint32_t firstMb,
                                           uint32_t lastMb, uint32_t widthMbs, uint32_t log2MbSize,
                                           ZelBool previousValid, int32_t spatialLevel, ZelBool detectionOnly,
                                           uint32_t* maxActivity, ZelBool temporalFilterOn);
/* The strong temporal filter on macroblocks whose mapFlags bit 0 is set (in place in current), then for
   a non-zero level the spatially filtered luma of current into filtered. */
void ZelVideoTemporalFilterApplyBand(ZelVideoPreAnalysisMb* records, const ZelSharedPtr* filterConfig,
                                     const ZelSharedPtr* rangeConfig, const ZelVideoFilterOutput* current,
                                     const ZelVideoFilterPlanes* previous,
                                     const ZelVideoFilterOutput* filtered, uint8_t* workRow, uint32_t firstMb,
                                     uint32_t lastMb, uint32_t widthMbs, uint32_t heightMbs,
                                     uint32_t log2MbSize, ZelBool previousValid, int32_t spatialLevel,
                                     ZelBool temporalFilterOn);
/* The 5x5 low-pass strength of one macroblock. */
int32_t ZelVideoTemporalFilterBandStrength(int32_t countdown, int32_t level, uint32_t backgroundNeighbours);

#endif
