#ifndef CODECS_H264ENC_ZELGRACEFULDEGRADATION_H
#define CODECS_H264ENC_ZELGRACEFULDEGRADATION_H

#include "Zel/Os/ZelTypes.h"

struct ZelRateControl;

#define ZEL_GD_MAX_SPATIAL_LAYERS 6
#define ZEL_GD_HISTORY 96

typedef void (*ZelGdResolutionCallback)(int32_t* signal, void* userData);

/* Graceful degradation of one encoder: temporal layers dropped per spatial layer (its spatial
   level) and input frames dropped for the whole stream (the temporal level). */
typedef struct ZelGdState
{
    uint32_t numSpatialLayers;
    int32_t spatialLevel[ZEL_GD_MAX_SPATIAL_LAYERS];
    int32_t lowestSpatialLevel[ZEL_GD_MAX_SPATIAL_LAYERS];  /* the highest spatialLevel allowed */
    int32_t highestSpatialLevel[ZEL_GD_MAX_SPATIAL_LAYERS]; /* the lowest spatialLevel allowed */
    int32_t temporalLevel;
    int32_t maxTemporalLevel;
    int32_t minTemporalLevel;
    int32_t previousTemporalLevel;
    uint8_t temporalLayerOn[ZEL_GD_MAX_SPATIAL_LAYERS][4];
    uint8_t frameHistory[ZEL_GD_HISTORY];
    uint32_t historyOldest, historyNewest;
    uint8_t frameDropped;
    int32_t counter;
    int32_t temporalModeCount;
    int32_t dropOneLevelQp[4];
    int32_t dropTwoLevelsQp[4];
    int32_t raiseQp[4];
    int32_t reserved;
    int32_t resolutionRequest;
    uint32_t longTermAvgQp;
    int32_t resolutionSignal;
    int32_t signalWidth, signalHeight;
    int32_t resetAverage;
    void* resolutionUserData;
    ZelGdResolutionCallback resolutionCallback;
    uint8_t maintainPending;
    uint8_t lowFrameRateTopLayer;
    uint8_t efficientEnhancement; /* the encoder's efficient-enhancement flag */
    /* Whether the state may drop input frames: the VP9 encoder's copy of its configuration's switch. */
    uint8_t enable;
} ZelGdState;

ZelGdState* ZelGdConstruct(ZelGdState* gd, uint32_t numSpatialLayers, const int32_t dropTwoLevelsQp[4],
                           const int32_t dropOneLevelQp[4], const int32_t raiseQp[4]);
void ZelGdDestruct(ZelGdState* gd);
void ZelGdClearCallback(ZelGdState* gd);
void ZelGdSetCallback(ZelGdState* gd, ZelGdResolutionCallback callback, void* userData);
/* Both answer false for a spatial layer outside the record or a level outside 0..2. */
ZelBool ZelGdSetHighestSpatialLevel(ZelGdState* gd, uint32_t spatialIndex, int32_t level);
ZelBool ZelGdSetLowestSpatialLevel(ZelGdState* gd, uint32_t spatialIndex, int32_t level);
void ZelGdResetLayerFlags(ZelGdState* gd);
void ZelGdSetMaxTemporalLevel(ZelGdState* gd, int32_t level);
void ZelGdSetDropOneLevelQp(ZelGdState* gd, uint32_t temporalId, int32_t value, int32_t low, int32_t high);
void ZelGdSetDropTwoLevelsQp(ZelGdState* gd, uint32_t temporalId, int32_t value, int32_t low, int32_t high);
void ZelGdSetRaiseQp(ZelGdState* gd, uint32_t temporalId, int32_t value, int32_t low, int32_t high);

/* The frame history: 1 for a coded input frame, 0 for one GD dropped. */
void ZelGdPushHistory(ZelGdState* gd, uint8_t coded);
/* Entry k frames before the newest. */
uint8_t ZelGdHistoryAt(const ZelGdState* gd, uint32_t k);

/* 0 no change, 1 more frames, 2 fewer frames. The rate-control record may be a VP9 one of the same
   layout. */
int32_t ZelGdCalculateNextLevel_(ZelGdState* gd, uint32_t spatialIndex, uint32_t temporalId,
                                 const struct ZelRateControl* rc);
ZelBool ZelGdGetSkipFrame_(const ZelGdState* gd);
/* ratesKbps holds one rate per record of rcArray. */
void ZelGdDropBookkeeping_(const ZelGdState* gd, struct ZelRateControl* const* rcArray, uint32_t count,
                           const uint32_t* ratesKbps, int64_t frameInterval);
int32_t ZelGdSkipLayerRebalance_(const ZelGdState* gd, struct ZelRateControl* const* rcArray, uint32_t count,
                                 uint32_t layerIndex, uint32_t temporalId);
/* The VP9 encoder's name for the same rebalance. */
int32_t ZelGdRebalanceBuffers_(const ZelGdState* gd, struct ZelRateControl* const* rcArray, uint32_t count,
                               uint32_t layerIndex, uint32_t temporalId);
int64_t ZelGdScaleInterval(const ZelGdState* gd, int64_t interval);
uint32_t ZelGdFrameRateDivisor(const ZelGdState* gd);
uint32_t ZelGdCodedFramesPerSecond(const ZelGdState* gd, int64_t interval);
void ZelGdResolutionChangeUpdate_(ZelGdState* gd, int32_t width, int32_t height);
void ZelGdCalculateLongTermAvgQp_(ZelGdState* gd, struct ZelRateControl* const* rcArray, uint32_t count,
                                  ZelBool skipFlag, int64_t frameInterval, ZelBool applyTop,
                                  ZelBool applyBase);

#endif
