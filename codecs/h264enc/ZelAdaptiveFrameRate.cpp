#include "codecs/h264enc/ZelAdaptiveFrameRate.h"

void ZelAfrInit(ZelAfrState* afr)
{
    afr->currentFps = 30;
    afr->modeCounter = 0;
    afr->skipCounter = 0;
    afr->skipRatio = 0;
    afr->highFrameRate = 0;
    afr->switchPending = 0;
    afr->frameInterval = 33333333;
}

uint32_t ZelAfrGetCurrentFps(const ZelAfrState* afr)
{
    return afr->currentFps;
}
