#ifndef ZEL_VIDEO_COMMON_ZELREZERECOMMENDATION_H
#define ZEL_VIDEO_COMMON_ZELREZERECOMMENDATION_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

/* What an encoder's REZE recommends; handed to its callback by address. */
typedef struct ZelRezeRecommendation
{
    uint8_t resolutionChange;
    uint8_t frameRateChange;
    uint8_t bitrateRangeChange;
    uint8_t operatingModeChange;
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
    ZelSharedPtr operatingMode; /* ZelVideoOperatingMode */
    uint32_t minBitrate;
    uint32_t maxBitrate;
    uint32_t previousWidth;
    uint32_t previousHeight;
    ZelString sourceId;
    ZelAllocator* allocator;
} ZelRezeRecommendation;

ZelRezeRecommendation* ZelRezeRecommendationConstruct(ZelRezeRecommendation* rec, ZelAllocator* allocator);
void ZelRezeRecommendationDestruct(ZelRezeRecommendation* rec);

ZelBool ZelRezeRecommendationGetResolutionChange(const ZelRezeRecommendation* rec);
ZelBool ZelRezeRecommendationGetFrameRateChange(const ZelRezeRecommendation* rec);
ZelBool ZelRezeRecommendationGetBitrateRangeChange(const ZelRezeRecommendation* rec);
ZelBool ZelRezeRecommendationGetOperatingModeChange(const ZelRezeRecommendation* rec);
uint32_t ZelRezeRecommendationGetWidth(const ZelRezeRecommendation* rec);
uint32_t ZelRezeRecommendationGetHeight(const ZelRezeRecommendation* rec);
uint32_t ZelRezeRecommendationGetFrameRate(const ZelRezeRecommendation* rec);
uint32_t ZelRezeRecommendationGetMinBitrate(const ZelRezeRecommendation* rec);
uint32_t ZelRezeRecommendationGetMaxBitrate(const ZelRezeRecommendation* rec);
uint32_t ZelRezeRecommendationGetPreviousWidth(const ZelRezeRecommendation* rec);
uint32_t ZelRezeRecommendationGetPreviousHeight(const ZelRezeRecommendation* rec);
const ZelString* ZelRezeRecommendationGetSourceId(const ZelRezeRecommendation* rec);
const ZelSharedPtr* ZelRezeRecommendationGetOperatingMode(const ZelRezeRecommendation* rec);
ZelBool ZelRezeRecommendationSetSourceId(ZelRezeRecommendation* rec, const ZelString* sourceId);

#endif
