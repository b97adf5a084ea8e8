/*
 * Switches an encoder between a low frame rate for static pictures and the full input rate for
 * moving ones. ZelAfrUpdateFpsMode_ judges block statistics and requests a switch through
 * switchPending; the next ZelAfrGetSkipFrame_ carries it out and picks the frames to skip.
 */
#include "codecs/h264enc/ZelAdaptiveFrameRate.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"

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

ZelBool ZelAfrGetSkipFrame_(ZelAfrState* afr, int64_t inputFrameInterval, uint32_t lowFps)
{
    // Kept for ZelAfrUpdateFpsMode_, which needs the rate when it falls back to the low mode.
    afr->lowFps = lowFps;
    if (afr->switchPending)
    {
        afr->switchPending = 0;
        afr->highFrameRate ^= 1;
    }
    if (afr->highFrameRate)
        return ZEL_FALSE;
    const int64_t period = int64_t(lowFps) * inputFrameInterval;
    // Input rate over low rate, rounded down: 33333333 ns and lowFps 10 give 3, so two frames are
    // skipped and the third is coded.
    afr->skipRatio = period > 0 ? uint32_t(1000000000 / period) : 0;
    afr->skipCounter += 1;
    if (afr->skipCounter < afr->skipRatio)
        return ZEL_TRUE;
    if (afr->skipRatio != 0)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVideoCodecCommonGetLogCategory(),
                "AFR: skipped frames %u (inputFrameInterval=%lld, lowFps=%u, currFps=%u)", afr->skipRatio,
                (long long)inputFrameInterval, lowFps, afr->currentFps);
    afr->skipCounter = 0;
    return ZEL_FALSE;
}

void ZelAfrUpdateFpsMode_(ZelAfrState* afr, uint32_t numBkgPpBlks, uint32_t numBlks, uint32_t sadSum,
                          uint32_t sadDivisor, int64_t inputFrameInterval, uint32_t inputFps, uint32_t maxAsd)
{
    const int category = ZelVideoCodecCommonGetLogCategory();
    const uint32_t sadShown = sadDivisor != 0 ? sadSum / sadDivisor : sadSum;
    if (!afr->highFrameRate)
    {
        // Multiplying instead of dividing allows a sadDivisor of 0. Of 100 blocks, 74 background
        // blocks can count as motion, 75 cannot.
        const ZelBool moving = 4 * numBkgPpBlks < 3 * numBlks && sadSum > 256 * sadDivisor && maxAsd != 0;
        if (!moving)
        {
            afr->modeCounter = 0;
            return;
        }
        // Five moving frames in a row are needed; one that fails restarts the count.
        if (++afr->modeCounter < 5)
            return;
        afr->switchPending = 1;
        afr->modeCounter = 0;
        afr->currentFps = inputFrameInterval > 0 ? uint32_t(1000000000 / inputFrameInterval) : inputFps;
        afr->frameInterval = inputFrameInterval;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category,
                "AFR : Change from LFR to HFR: numBkgPpBlks=%u/%u, sadSum=%u, maxAsd=%u", numBkgPpBlks,
                numBlks, sadShown, maxAsd);
        return;
    }
    // Stricter than the way up: all blocks must be background, for ten frames in a row.
    const ZelBool still = numBkgPpBlks == numBlks && sadSum < 1024 * sadDivisor && maxAsd <= 256;
    if (!still)
    {
        afr->modeCounter = 0;
        return;
    }
    if (++afr->modeCounter < 10)
        return;
    afr->switchPending = 1;
    afr->modeCounter = 0;
    afr->currentFps = afr->lowFps;
    afr->frameInterval = afr->lowFps != 0 ? 1000000000 / int64_t(afr->lowFps) : inputFrameInterval;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category,
            "AFR : Change from HFR to LFR: numBkgPpBlks=%u/%u, sadSum=%u, maxAsd=%u\n", numBkgPpBlks, numBlks,
            sadShown, maxAsd);
}
