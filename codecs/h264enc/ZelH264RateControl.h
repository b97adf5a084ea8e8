#ifndef CODECS_H264ENC_ZELH264RATECONTROL_H
#define CODECS_H264ENC_ZELH264RATECONTROL_H

#include "Zel/Os/ZelTypes.h"

/* One SQ layer's rate control. Fractions are Q20 (1.0 = 1048576); [4] arrays are indexed by the
   temporal id of the frame. */
typedef struct ZelH264RateControl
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
    struct ZelH264RateControl* upperLayerRc;
    struct ZelH264RateControl* lowerLayerRc;
    uint8_t replayMode;
} ZelH264RateControl;

ZelH264RateControl* ZelRCConstruct(ZelH264RateControl* rc, int32_t method, int32_t temporalMode,
                                   int32_t qpInit, int32_t startQp, int32_t argThird, int32_t argFourth,
                                   int32_t qpMin, int32_t qpMax, int32_t argFirst, int32_t argSecond);
void ZelRCSetMinimalTopLayer(ZelH264RateControl* rc, uint8_t on);

#endif
