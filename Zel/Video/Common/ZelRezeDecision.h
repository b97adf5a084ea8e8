#ifndef ZEL_VIDEO_COMMON_ZELREZEDECISION_H
#define ZEL_VIDEO_COMMON_ZELREZEDECISION_H

#include "Zel/Video/Common/ZelReze.h"

/* REZE's choice of operating point from the threshold states, its responses, and the update that
   hands recommendations to the encoder's callback. */

/* After every encoded frame; at most four layer bitrates (bps) are kept. */
void ZelRezeUpdate(ZelReze* pace, const uint32_t* layerBitrates, uint32_t count);
/* The caller holds the lock. */
void ZelRezeServerResponse(ZelReze* pace);
void ZelRezeMinBwResponse(ZelReze* pace);

/* Unlocked reads of the recommendation. */
ZelBool ZelRezeGetResolutionChange(const ZelReze* pace);
ZelBool ZelRezeGetOperatingModeChange(const ZelReze* pace);
uint32_t ZelRezeGetWidth(const ZelReze* pace);
uint32_t ZelRezeGetHeight(const ZelReze* pace);
uint32_t ZelRezeGetPreviousWidth(const ZelReze* pace);
uint32_t ZelRezeGetPreviousHeight(const ZelReze* pace);
/* Copies the recommended complexity, rate and scalability into `mode`, under the lock. */
void ZelRezeGetOperatingMode(ZelReze* pace, ZelSharedPtr* mode);

/* True when a point is allowed; the chosen indices, its low-bitrate flag, and whether the
   operating point differs from the current one. */
ZelBool ZelRezeFindAllowedSLsBasedOnEncoderParams_(ZelReze* pace, ZelBool preferFrameRate, ZelBool* changed,
                                                   uint32_t* opIdx, uint32_t* frIdx, ZelBool* lowBitrate);
/* True when the point is allowed; bandwidthLevel and targetLevel are in-out. */
ZelBool ZelRezeDecideSpatialLayers_(uint32_t bwMin, uint32_t pixelRateLevel, ZelBool state4, ZelBool state6,
                                    ZelBool state8, ZelBool state7, ZelBool state5, ZelBool lowBitrateModeAllowed,
                                    uint32_t* bandwidthLevel, uint32_t* targetLevel, ZelBool* lowBitrate,
                                    uint32_t* spatialLayers);
uint32_t ZelRezePixelRateLevel_(uint32_t prMin, uint32_t allow1SLThreshold, uint32_t force3SLThreshold,
                                uint32_t previousSpatialLayers, ZelBool state1);
uint32_t ZelRezeBandwidthLevel_(uint32_t bwMin, ZelBool state3, ZelBool state2);
/* Levels and decision of one frame-rate point; the spatial layers, 0 when refused. */
uint32_t ZelRezeEvaluatePoint_(ZelReze* pace, const ZelRezeOperatingPoint* point, uint32_t frIdx,
                               uint32_t previousSpatialLayers, ZelBool* lowBitrate);
uint32_t ZelRezeMinBitrate_(uint32_t bwMin, uint32_t threshLevel, uint32_t frameRate);
/* Rate and scalability only. */
ZelBool ZelRezeOperatingModesEqual_(const ZelSharedPtr* a, const ZelSharedPtr* b);
/* A default ZelVideoOperatingMode; NULL without memory. Kept here so that only this module
   compiles the configuration bindings. */
ZelSharedPtr* ZelRezeConstructDefaultMode_(ZelSharedPtr* mode, ZelAllocator* allocator);
void ZelRezeDefaultOperatingMode_(ZelSharedPtr* mode, uint32_t spatialLayers, ZelBool lowBitrate,
                                  const ZelSharedPtr* currentMode);

#endif
