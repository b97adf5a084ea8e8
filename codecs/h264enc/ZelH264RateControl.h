#ifndef CODECS_H264ENC_ZELH264RATECONTROL_H
#define CODECS_H264ENC_ZELH264RATECONTROL_H

#include "Zel/Os/ZelTypes.h"

struct ZelGdState;
struct ZelH264EncoderSqLyr;
struct ZelH264Encoder;
struct ZelH264MbData;
struct ZelH264EncoderMbAnalysis;

/* One SQ layer's rate control. Fractions are Q20 (1.0 = 1048576); [4] arrays are indexed by the
   temporal id of the frame. The VP9 encoder keeps records of this layout under the neutral name. */
typedef struct ZelRateControl
{
    int32_t frameBits; /* bits of one allocation period */
    int32_t ctorArgFirst, ctorArgSecond;
    int32_t temporalMode;
    int32_t qp;
    int32_t unclippedQp;
    int32_t startQp;
    uint32_t frameCount; /* saturates at 8 */
    int32_t method;
    int32_t reserved;
    int32_t qpInit;
    uint32_t targetRate; /* bits/s */
    int32_t qpMax, qpMin;
    int64_t frameInterval; /* ns */
    int32_t ctorArgThird, ctorArgFourth, reservedSecond;
    int32_t targetBits[4];
    int32_t currentTargetB;
    uint32_t complexity;
    int32_t lastComplexity[4];
    int32_t auxA[4], auxB[4];
    int32_t lastBits[4];
    int32_t lastQp[4];
    int64_t qpResidue[4];
    int32_t bufferFullness;
    int32_t bufferSize;
    int32_t bufferFloor;
    int32_t mbQpSum;
    int32_t weights[4];
    int32_t configuredWeights[4];
    int32_t atbaState;
    uint8_t atba;
    int32_t maxTl0Weight;
    int32_t maxTopWeight;
    int32_t halveBaseTarget;
    uint32_t complexitySum;
    int32_t savedBaseComplexity, savedBaseBits, savedBaseQp;
    int32_t pendingFrames;
    int32_t pendingSkippedFrames;
    int32_t pendingBits;
    int64_t frameIntervalCopy;
    int32_t refreshCounter;
    int32_t refreshPeriod;
    int32_t spatialFilterMode;
    uint32_t longTermAvgQp;
    int32_t spatialFilterLevel;
    uint8_t minimalTopLayer;
    struct ZelRateControl* upperLayerRc;
    struct ZelRateControl* lowerLayerRc;
    uint8_t replayMode;
} ZelRateControl;
typedef ZelRateControl ZelH264RateControl;

ZelH264RateControl* ZelRCConstruct(ZelH264RateControl* rc, int32_t method, int32_t temporalMode,
                                   int32_t qpInit, int32_t startQp, int32_t argThird, int32_t argFourth,
                                   int32_t qpMin, int32_t qpMax, int32_t argFirst, int32_t argSecond);
void ZelRCSetMinimalTopLayer(ZelH264RateControl* rc, uint8_t on);

/* Shared with the VP9 encoder's rate control, which passes records of the same layout. */
int32_t ZelRCAllocateTemporalBits(ZelRateControl* rc, int32_t temporalModeCount, int32_t layerIndex,
                                  int32_t splitBase);
int32_t ZelRCAdjustBitAllocation(ZelRateControl* rc, int32_t temporalModeCount, int32_t layerIndex,
                                 int32_t splitBase);
int32_t ZelRCSetMaxTl0Percentage(ZelRateControl* rc, uint32_t percent);
int64_t ZelRCLog2Q20(int64_t value);
int64_t ZelRCSqrtQ20_(int64_t x);
/* Frames in the 211/39 s window of the long-term average; at least 1. */
uint64_t ZelRCFramesInWindow_(int64_t interval);
ZelBool ZelRCWeightsChanged_(ZelRateControl* rc);
/* The long-term averages of the layers not skipped (all of them for a dropped frame), each restarting
   at 50000 with reset; the largest average, or `keep` when no layer was taken. */
uint32_t ZelRCAverageLayers_(ZelRateControl* const* rcs, const ZelBool* skip, uint32_t count, uint64_t window,
                             ZelBool dropped, ZelBool reset, uint32_t keep);
/* Moves the spatial pre-filter level by the long-term average, up to limit, logging up or down (each
   with the average >> 10 and the new level); the average restarts after each move. */
void ZelRCStepFilterLevel_(ZelRateControl* rc, int32_t limit, int category, const char* up, const char* down);

/* The H.264 encoder's per-frame steps. */
int32_t ZelRCSetFrameParams_(ZelH264RateControl* rc, struct ZelH264EncoderSqLyr* layer,
                             int32_t temporalModeCount, const struct ZelGdState* gd, int32_t layerIndex,
                             int32_t temporalMode);
int32_t ZelRCFrameQp_(ZelH264RateControl* rc, struct ZelH264EncoderSqLyr* layer, int32_t temporalModeCount,
                      const struct ZelGdState* gd, int32_t layerIndex);
uint32_t ZelRCComplexity_(const struct ZelH264EncoderSqLyr* layer, int32_t layerIndex);
/* sliceFirstMb and sliceLastMb bound the neighbours the new-block test may read. */
int32_t ZelRCMbQp_(ZelH264RateControl* rc, struct ZelH264EncoderSqLyr* layer, uint32_t mbIndex,
                   const struct ZelH264MbData* mb, struct ZelH264EncoderMbAnalysis* mbPreAnalysis,
                   uint32_t sliceFirstMb, uint32_t sliceLastMb);
int32_t ZelRCUncoveredRegionQp_(ZelH264RateControl* rc, struct ZelH264EncoderSqLyr* layer,
                                struct ZelH264EncoderMbAnalysis* mbPreAnalysis);
int32_t ZelRCUpdate_(ZelH264RateControl* rc, struct ZelH264EncoderSqLyr* layer, int32_t layerIndex,
                     int32_t temporalMode, int32_t temporalModeCount, uint32_t frameBits, uint32_t extraBits,
                     uint32_t overheadBits);
/* The neighbours' records are those of the mask (4 top, 8 left, 16 right, 32 bottom); absent ones may be
   null. */
uint8_t ZelRCIsNewBlockMb_(const struct ZelH264MbData* mb, const struct ZelH264MbData* const neighbours[4],
                           uint32_t neighbourMask, uint32_t threshold, ZelBool uncovered);
uint8_t ZelH264EncoderIsNewBlockMb_(const struct ZelH264MbData* mb,
                                    const struct ZelH264MbData* const neighbours[4], uint32_t neighbourMask,
                                    uint32_t threshold, ZelBool uncovered);
/* Before a base layer's frame, with hierarchical vectors for the new-block test: marks from the
   pre-analysis vectors rather than from the last frame's coded ones. */
void ZelH264EncoderNewBlockPrePass_(struct ZelH264EncoderSqLyr* layer, int32_t temporalMode,
                                    ZelBool flatBackgroundCleanup);
/* After a base layer's TL0 frame: which inter macroblocks the next TL0 frame codes intra. */
void ZelH264EncoderMbWalkRefresh_(struct ZelH264EncoderSqLyr* layer);
int32_t ZelRCCalculateLongTermAvgQp(struct ZelH264Encoder* encoder);

#endif
