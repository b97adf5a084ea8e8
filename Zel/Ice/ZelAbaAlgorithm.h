#ifndef ZEL_ICE_ZELABAALGORITHM_H
#define ZEL_ICE_ZELABAALGORITHM_H

#include "Zel/Os/ZelTypes.h"

/* One rate decision per call from the averaged delay difference: congested (lower), hold, or clear
   (probe up or recover toward the long-term bandwidth). Rates in bps, times in ns. */
typedef struct ZelAbaAlgorithm
{
    uint32_t sampleCount;
    ZelTime lastDecisionTime;
    uint8_t lastWasClear;
    ZelTime congestionThreshold; /* T1 */
    ZelTime clearThreshold;      /* T2 */
    ZelTime drainThreshold;      /* T3 */
    int64_t longTermBandwidth;
    uint32_t probePercent;
    uint32_t lastClearRate;
    uint32_t rateMark;
    uint8_t probing;
    ZelTime lastDelayDifference;
    ZelTime lastSampleTime;
} ZelAbaAlgorithm;

ZelAbaAlgorithm* ZelAbaAlgorithmConstruct(ZelAbaAlgorithm* algorithm);
/* Keeps the thresholds. */
void ZelAbaAlgorithmReset(ZelAbaAlgorithm* algorithm);
/* Level 0 (20, 10, 10 ms), 2 (80, 40, 80 ms), any other (50, 25, 50 ms). */
void ZelAbaAlgorithmSetThresholds(ZelAbaAlgorithm* algorithm, uint32_t level);

/* True when a decision was taken; only then is *newRate set. lossRate (a fraction of 2^32) is only
   logged; tag may be NULL ("sender" on the sender side). */
ZelBool ZelAbaAlgorithmCalculateBandwidth(ZelAbaAlgorithm* algorithm, uint32_t measured, uint32_t oldRate,
                                          const char* name, uint32_t* newRate, const char* tag, ZelTime now,
                                          uint32_t unused, ZelTime avgDD, ZelTime avgArrivalDiff, uint32_t lossRate);

int64_t ZelAbaAlgorithmGetLongTermBandwidth(const ZelAbaAlgorithm* algorithm);
uint32_t ZelAbaAlgorithmGetRateMark(const ZelAbaAlgorithm* algorithm);
uint32_t ZelAbaAlgorithmGetLastClearRate(const ZelAbaAlgorithm* algorithm);
ZelTime ZelAbaAlgorithmGetDelayDifference(const ZelAbaAlgorithm* algorithm);

#endif
