#ifndef ZEL_VIDEO_COMMON_ZELREZE_H
#define ZEL_VIDEO_COMMON_ZELREZE_H

#include "Zel/Video/Common/ZelRezeRecommendation.h"
#include "Zel/Os/ZelMutex.h"

/* REZE: adapts an encoder's operating point (resolution, frame rate, spatial layers) to the
   server's limits, the target bitrate, graceful degradation and the resource manager. This module
   holds the object, the operating-point table with its threshold hysteresis, and the inputs;
   ZelRezeDecision.h chooses the point and delivers the recommendations. */

#define ZEL_REZE_POINT_STATS 36u
#define ZEL_REZE_MAX_OPERATING_POINTS 100u
#define ZEL_REZE_MAX_FRAME_RATE_POINTS 60u
#define ZEL_REZE_THRESHOLD_TYPES 9u
#define ZEL_REZE_MAX_LAYERS 4u

/* Threshold types, by what they watch. */
enum
{
    ZEL_REZE_PR_MIN_TO_ALLOW_1SL = 0,
    ZEL_REZE_PR_MIN_TO_FORCE_3SL = 1,
    ZEL_REZE_BW_MIN_TO_FORCE_AT_LEAST_2SL = 2,
    ZEL_REZE_BW_MIN_TO_FORCE_3SL = 3,
    ZEL_REZE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE = 4,
    ZEL_REZE_TARGET_MAX_FOR_RESOLUTION_CHANGE = 5,
    ZEL_REZE_TARGET_MAX_FOR_LOW_BITRATE_MODE = 6,
    ZEL_REZE_TARGET_MIN_TO_ALLOW_2SL = 7,
    ZEL_REZE_TARGET_MIN_TO_ALLOW_3SL = 8
};

/* kbps for one point; REZE computes no thresholds without it. */
typedef uint32_t (*ZelRezeEstimateBitrateFn)(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t layers);
typedef uint32_t (*ZelRezeThreshShiftFn)(uint32_t value, uint32_t threshLevel, uint32_t level);
/* Fills `mode` (a ZelVideoOperatingMode) for the recommended layers. */
typedef void (*ZelRezeOperatingModeFn)(ZelSharedPtr* mode, uint32_t spatialLayers, ZelBool lowBitrate,
                                       const ZelSharedPtr* currentMode);
/* Called with REZE's lock held. */
typedef void (*ZelRezeCallbackFn)(void* callbackData, const ZelRezeRecommendation* recommendation);
typedef ZelTime (*ZelRezeClock)(void* context);

/* One resolution with its frame-rate points, highest rate first; the first 0 ends the list. */
typedef struct ZelRezeOperatingPoint
{
    uint32_t width;
    uint32_t height;
    uint32_t frameRate[ZEL_REZE_MAX_FRAME_RATE_POINTS];
    uint32_t spatialLayers[ZEL_REZE_MAX_FRAME_RATE_POINTS]; /* 0: the last evaluation refused the point */
    uint32_t maxSpatialLayers[ZEL_REZE_MAX_FRAME_RATE_POINTS];
    uint32_t configured[ZEL_REZE_MAX_FRAME_RATE_POINTS];
    uint32_t threshold[ZEL_REZE_MAX_FRAME_RATE_POINTS][ZEL_REZE_THRESHOLD_TYPES];
    uint8_t state[ZEL_REZE_MAX_FRAME_RATE_POINTS][ZEL_REZE_THRESHOLD_TYPES]; /* 1: stayed above */
    int64_t overTime[ZEL_REZE_MAX_FRAME_RATE_POINTS][ZEL_REZE_THRESHOLD_TYPES]; /* ns above, this window */
} ZelRezeOperatingPoint;

typedef struct ZelRezeResolution
{
    uint32_t width;
    uint32_t height;
} ZelRezeResolution;

typedef struct ZelReze
{
    /* Server limits; a limit is given when neither 0 nor 0xFFFFFFFF. */
    uint32_t resMinWidth, resMinHeight;
    uint8_t resMinSet;
    uint32_t resMaxWidth, resMaxHeight;
    uint8_t resMaxSet;
    uint32_t frMin;
    uint8_t frMinSet;
    uint32_t frMax;
    uint8_t frMaxSet;
    uint32_t prMin;
    uint8_t prMinSet;
    uint32_t prMax;
    uint8_t prMaxSet;
    uint32_t bwMin;
    uint8_t bwMinSet;
    uint32_t bwMax;
    uint8_t bwMaxSet;
    uint8_t serverParamsReceived;
    uint8_t bwMinChanged; /* a minimum-bandwidth response is due */

    ZelRezeOperatingPoint operatingPoints[ZEL_REZE_MAX_OPERATING_POINTS]; /* largest resolution first */
    uint32_t numOperatingPoints;
    uint32_t numFrameRatePoints;
    ZelTime lastEvalTime[ZEL_REZE_THRESHOLD_TYPES]; /* 0: never */
    ZelTime lastSetTime[ZEL_REZE_THRESHOLD_TYPES];

    uint32_t currentOpIdx;
    uint32_t currentFrIdx;
    uint32_t currentFrameRate;
    uint32_t currentNumSpatialLayers;
    uint32_t encoderWidth;
    uint32_t encoderHeight;
    ZelSharedPtr currentMode; /* ZelVideoOperatingMode */
    uint8_t encoderParamsSet;
    uint32_t targetBitrate;
    uint32_t bandwidth; /* the minimum bandwidth last fed to the hysteresis */
    uint32_t threshLevel;
    uint32_t threshLevelApplied;
    uint32_t minOpIdx;   /* lowest operating point graceful degradation allows */
    uint32_t minRmOpIdx; /* lowest the resource manager allows */
    uint32_t minFrIdx;   /* lowest frame-rate point the resource manager allows */
    uint32_t maxInputWidth, maxInputHeight, maxInputFrameRate;
    uint32_t gdType;
    uint32_t gdValuesA[ZEL_REZE_MAX_LAYERS];
    uint32_t gdValuesB[ZEL_REZE_MAX_LAYERS];
    uint8_t gdReceived;
    uint32_t layerBitrates[ZEL_REZE_MAX_LAYERS];
    uint32_t numLayerBitrates;
    ZelTime lastServerResponseTime;

    /* Per-point statistics of the resource manager's input; the table built from that input
       clears them and is then ready. */
    uint32_t pointStats[ZEL_REZE_POINT_STATS];
    uint8_t tableReady;

    uint8_t enabled;
    uint8_t started;
    uint8_t configuredFromInput;
    uint8_t singleFrameRatePoint;
    uint8_t singleOperatingPoint;
    uint8_t gdDisabled;
    uint8_t lowBitrateModeAllowed;
    uint8_t sharedContent;

    ZelRezeEstimateBitrateFn estimateBitrate;
    ZelRezeThreshShiftFn threshShift;
    ZelRezeOperatingModeFn operatingModeFn;
    ZelRezeCallbackFn callback;
    void* callbackData;

    ZelRezeRecommendation recommendation;
    ZelMutex lock; /* recursive */
    ZelAllocator* allocator;
    /* The monotonic clock; tests replace it. */
    ZelRezeClock clock;
    void* clockContext;
} ZelReze;

/* NULL, with what was built released, when a handle cannot be made. */
ZelReze* ZelRezeConstruct(ZelReze* pace, ZelRezeEstimateBitrateFn estimateBitrate, ZelRezeThreshShiftFn threshShift,
                          ZelRezeOperatingModeFn operatingModeFn, ZelAllocator* allocator);
void ZelRezeDestruct(ZelReze* pace);
/* Set before the object is shared between threads. */
void ZelRezeSetClock(ZelReze* pace, ZelRezeClock clock, void* context);

void ZelRezeSetCallback(ZelReze* pace, ZelRezeCallbackFn fn);
void ZelRezeSetCallbackData(ZelReze* pace, void* data);
ZelBool ZelRezeHasCallback(const ZelReze* pace);
void* ZelRezeGetCallbackData(const ZelReze* pace);
void ZelRezeSetEnabled(ZelReze* pace, ZelBool on);
void ZelRezeSetThreshLevel(ZelReze* pace, uint32_t level);
void ZelRezeSetSingleOperatingPoint(ZelReze* pace, ZelBool on);
ZelBool ZelRezeGetSingleOperatingPoint(const ZelReze* pace);
void ZelRezeSetSingleFrameRatePoint(ZelReze* pace, ZelBool on);
void ZelRezeSetGdDisabled(ZelReze* pace, ZelBool on);
void ZelRezeSetLowBitrateModeAllowed(ZelReze* pace, ZelBool on);
void ZelRezeSetStarted(ZelReze* pace, ZelBool on);
void ZelRezeSetSharedContent(ZelReze* pace, ZelBool on);
/* A copy of the source's identifier, which every recommendation carries; false when it cannot be copied. */
ZelBool ZelRezeSetSourceId(ZelReze* pace, const ZelString* sourceId);
ZelBool ZelRezeIsStarted(const ZelReze* pace);
void ZelRezeSetFrameRate(ZelReze* pace, uint32_t fps);
/* False, with 100 stored, above 100. */
ZelBool ZelRezeSetMaxNumberOfOperatingPoints(ZelReze* pace, uint32_t n);
/* Clamped to 60. */
void ZelRezeSetMaxNumberOfFrameRatePoints(ZelReze* pace, uint32_t n);
uint32_t ZelRezeGetMaxNumberOfFrameRatePoints(const ZelReze* pace);

void ZelRezeSetServerParams(ZelReze* pace, ZelRezeResolution resMin, ZelRezeResolution resMax, uint32_t frMin,
                            uint32_t frMax, uint32_t prMin, uint32_t prMax, uint32_t bwMin, uint32_t bwMax);
/* True when the resolution was not in the table and the closest point was taken. `mode` may be NULL. */
ZelBool ZelRezeSetEncoderParams(ZelReze* pace, uint32_t width, uint32_t height, uint32_t frameRate,
                                uint32_t numSpatialLayers, const ZelSharedPtr* mode, ZelBool resetHisteresis);
void ZelRezeSetMaxInputParams(ZelReze* pace, uint32_t width, uint32_t height, uint32_t frameRate);
/* type 1 downsample, 2 upsample; one value per current spatial layer (at most four are kept). */
void ZelRezeSetGdParams(ZelReze* pace, uint32_t width, uint32_t height, uint32_t type, const uint64_t* valuesA,
                        const uint64_t* valuesB);
/* The resource manager's operating point; runs on the manager's thread. */
void ZelGpaceSetMinOpIdxFromRmInput(ZelReze* pace, uint32_t width, uint32_t height, uint32_t frameRate);
ZelBool ZelRezeSetTargetBitrate(ZelReze* pace, uint32_t bps);

/* The caller holds the lock. False for frIdx 60 and above. */
ZelBool ZelRezeConfigureOperatingPoint_(ZelReze* pace, ZelRezeOperatingPoint* point,
                                        ZelRezeEstimateBitrateFn estimateBitrate, ZelRezeThreshShiftFn threshShift,
                                        uint32_t threshLevel, uint32_t frIdx);
ZelBool ZelRezeConfigureOperatingPoints_(ZelReze* pace, ZelRezeOperatingPoint* point);
void ZelRezeEncoderParamsUpdateThreshLevel(ZelReze* pace, uint32_t level);
void ZelRezeEncodeParamsResetHisteresis(ZelReze* pace);
void ZelRezeResetThresholdStates(ZelReze* pace);
/* True when a state changed. */
ZelBool ZelRezeEncoderParamsUpdateWithHisteresis(ZelReze* pace, uint32_t oldValue, uint32_t newValue,
                                                 uint32_t firstOp, uint32_t endOp, uint32_t numFrameRatePoints,
                                                 uint32_t firstType, uint32_t lastType, uint32_t fixedThreshold,
                                                 ZelBool takeLock, ZelTime now);
ZelBool ZelRezeEncoderParamsUpdateMinPixelRate(ZelReze* pace, uint32_t prMin);
ZelBool ZelRezeEncoderParamsUpdateBWmin(ZelReze* pace, uint32_t bandwidth);
ZelBool ZelRezeEncoderParamsUpdateTargetBitrate(ZelReze* pace, uint32_t bps);
const char* ZelRezeThresholdTypeName(uint32_t type);
uint32_t ZelRezeDefaultThreshShift_(uint32_t value, uint32_t threshLevel, uint32_t level);

/* Now, on the object's clock. */
ZelTime ZelRezeNow_(const ZelReze* pace);
/* A frame rate of the table; 0 for an index past the table ("none"). */
uint32_t ZelRezeFrameRateAt_(const ZelRezeOperatingPoint* point, uint32_t frIdx);

#endif
