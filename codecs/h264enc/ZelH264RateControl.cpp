#include "codecs/h264enc/ZelH264RateControl.h"

#include <string.h>

/* Q20 weights 0.6, 0.2, 0.1 and the buffer fractions 0.05 and 0.125. */
static const int32_t kQ20Weights_[4] = {629146, 629146, 209715, 104858};
static const int64_t kQ20Buffer_ = 52428;
static const int64_t kQ20BufferFb2_ = 131072;

static int32_t RoundQ20_(int64_t a, int64_t b)
{
    return int32_t((a * b + 524288) >> 20);
}

ZelH264RateControl* ZelRCConstruct(ZelH264RateControl* rc, int32_t method, int32_t temporalMode,
                                   int32_t qpInit, int32_t startQp, int32_t argThird, int32_t argFourth,
                                   int32_t qpMin, int32_t qpMax, int32_t argFirst, int32_t argSecond)
{
    memset(rc, 0, sizeof(*rc));
    rc->ctorArgFirst = argFirst;
    rc->ctorArgSecond = argSecond;
    rc->ctorArgThird = argThird;
    rc->ctorArgFourth = argFourth;
    rc->method = method;
    rc->temporalMode = temporalMode;
    rc->qpInit = qpInit;
    rc->qp = rc->unclippedQp = rc->startQp = startQp;
    rc->qpMin = qpMin;
    rc->qpMax = qpMax;
    rc->targetRate = 100;
    rc->frameInterval = rc->frameIntervalCopy = 66666666;
    rc->complexity = 750;
    for (int t = 0; t < 4; ++t)
    {
        rc->lastComplexity[t] = 250;
        rc->auxA[t] = 6000;
        rc->auxB[t] = 15000;
        rc->lastQp[t] = qpInit;
        rc->weights[t] = rc->configuredWeights[t] = kQ20Weights_[t];
    }
    rc->maxTl0Weight = kQ20Weights_[0];
    rc->maxTopWeight = kQ20Weights_[3];
    rc->refreshPeriod = 37;
    rc->longTermAvgQp = 50000;

    /* The first allocation, before any weight adjustment. */
    const int64_t k = temporalMode == 2 ? 2 : temporalMode == 3 || temporalMode == 4 ? 4 : 1;
    const int64_t f = int64_t(rc->targetRate) * k * rc->frameInterval / 1000000000;
    rc->frameBits = int32_t(f);
    switch (temporalMode)
    {
    case 2:
        rc->targetBits[0] = rc->targetBits[1] = rc->frameBits;
        break;
    case 3:
        rc->targetBits[0] = RoundQ20_(f, kQ20Weights_[0]);
        rc->targetBits[1] = RoundQ20_(f, kQ20Weights_[2]);
        rc->targetBits[2] = RoundQ20_(f, kQ20Weights_[3]);
        break;
    case 4:
        rc->targetBits[0] = rc->targetBits[1] = RoundQ20_(f, kQ20Weights_[0]);
        rc->targetBits[2] = RoundQ20_(f, kQ20Weights_[2]);
        rc->targetBits[3] = RoundQ20_(f, kQ20Weights_[3]);
        break;
    default:
        rc->targetBits[0] = rc->frameBits;
        break;
    }
    for (int t = 0; t < 4; ++t)
        rc->lastBits[t] = rc->targetBits[t];
    rc->currentTargetB = rc->targetBits[0] != 0 ? rc->targetBits[0] : 1;
    rc->bufferSize = RoundQ20_(rc->targetRate, method == 3 ? kQ20BufferFb2_ : kQ20Buffer_);
    rc->bufferFloor = -rc->bufferSize;
    rc->savedBaseComplexity = 250;
    rc->savedBaseBits = rc->targetBits[0];
    rc->savedBaseQp = qpInit;
    return rc;
}

void ZelRCSetMinimalTopLayer(ZelH264RateControl* rc, uint8_t on)
{
    rc->minimalTopLayer = on;
}
