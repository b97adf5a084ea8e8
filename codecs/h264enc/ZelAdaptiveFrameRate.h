#ifndef CODECS_H264ENC_ZELADAPTIVEFRAMERATE_H
#define CODECS_H264ENC_ZELADAPTIVEFRAMERATE_H

#include "Zel/Os/ZelTypes.h"

/* Adaptive frame rate: a low coded rate while the picture is static. */
typedef struct ZelAfrState
{
    uint32_t lowFps;
    uint32_t currentFps;
    uint32_t modeCounter;
    uint32_t skipCounter;
    uint32_t skipRatio;
    uint32_t highFrameRate; /* 0: low-frame-rate mode, frames are skipped */
    uint8_t switchPending;
    int64_t frameInterval; /* ns */
} ZelAfrState;

/* lowFps is left as it is: the first skip decision sets it. */
void ZelAfrInit(ZelAfrState* afr);
uint32_t ZelAfrGetCurrentFps(const ZelAfrState* afr);
/* True when this input frame is skipped for the low frame rate; lowFps 0 skips nothing. */
ZelBool ZelAfrGetSkipFrame_(ZelAfrState* afr, int64_t inputFrameInterval, uint32_t lowFps);
void ZelAfrUpdateFpsMode_(ZelAfrState* afr, uint32_t numBkgPpBlks, uint32_t numBlks, uint32_t sadSum,
                          uint32_t sadDivisor, int64_t inputFrameInterval, uint32_t inputFps,
                          uint32_t maxAsd);

#endif
