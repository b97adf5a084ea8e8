#include "codecs/h264enc/ZelGracefulDegradation.h"

#include <string.h>

ZelGdState* ZelGdConstruct(ZelGdState* gd, uint32_t numSpatialLayers, const int32_t dropTwoLevelsQp[4],
                           const int32_t dropOneLevelQp[4], const int32_t raiseQp[4])
{
    if (numSpatialLayers < 1 || numSpatialLayers > ZEL_GD_MAX_SPATIAL_LAYERS)
        return NULL;
    memset(gd, 0, sizeof(*gd));
    gd->numSpatialLayers = numSpatialLayers;
    for (int i = 0; i < ZEL_GD_MAX_SPATIAL_LAYERS; ++i)
        gd->lowestSpatialLevel[i] = 1;
    gd->maxTemporalLevel = 3;
    memset(gd->temporalLayerOn, 1, sizeof(gd->temporalLayerOn));
    memset(gd->frameHistory, 1, sizeof(gd->frameHistory));
    gd->counter = 3;
    gd->temporalModeCount = 4;
    memcpy(gd->dropTwoLevelsQp, dropTwoLevelsQp, sizeof(gd->dropTwoLevelsQp));
    memcpy(gd->dropOneLevelQp, dropOneLevelQp, sizeof(gd->dropOneLevelQp));
    memcpy(gd->raiseQp, raiseQp, sizeof(gd->raiseQp));
    gd->longTermAvgQp = 50000;
    gd->maintainPending = 1;
    return gd;
}

void ZelGdDestruct(ZelGdState* gd)
{
    (void)gd;
}

void ZelGdClearCallback(ZelGdState* gd)
{
    gd->resolutionUserData = NULL;
    gd->resolutionCallback = NULL;
    gd->resolutionRequest = 0;
}

void ZelGdSetCallback(ZelGdState* gd, ZelGdResolutionCallback callback, void* userData)
{
    gd->resolutionCallback = callback;
    gd->resolutionUserData = userData;
}

/* Layers above the base code the temporal layers their level leaves. */
static void ApplySpatialLevel_(ZelGdState* gd, uint32_t i, int32_t level)
{
    gd->spatialLevel[i] = level;
    for (int32_t t = 0; t < 4; ++t)
        gd->temporalLayerOn[i][t] = i == 0 || t < 4 - level;
}

ZelBool ZelGdSetHighestSpatialLevel(ZelGdState* gd, uint32_t spatialIndex, int32_t level)
{
    if (spatialIndex >= gd->numSpatialLayers || level < 0 || level > 2)
        return ZEL_FALSE;
    if (gd->highestSpatialLevel[spatialIndex] != level)
        ApplySpatialLevel_(gd, spatialIndex, level);
    gd->highestSpatialLevel[spatialIndex] = level;
    return ZEL_TRUE;
}

ZelBool ZelGdSetLowestSpatialLevel(ZelGdState* gd, uint32_t spatialIndex, int32_t level)
{
    if (spatialIndex >= gd->numSpatialLayers || level < 0 || level > 2)
        return ZEL_FALSE;
    gd->lowestSpatialLevel[spatialIndex] = level;
    return ZEL_TRUE;
}

void ZelGdResetLayerFlags(ZelGdState* gd)
{
    memset(gd->temporalLayerOn, 1, sizeof(gd->temporalLayerOn));
}
