#include "Zel/Video/Common/ZelRezeRecommendation.h"

#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

ZelRezeRecommendation* ZelRezeRecommendationConstruct(ZelRezeRecommendation* rec, ZelAllocator* allocator)
{
    rec->resolutionChange = 0;
    rec->frameRateChange = 0;
    rec->bitrateRangeChange = 0;
    rec->operatingModeChange = 0;
    rec->width = 0;
    rec->height = 0;
    rec->frameRate = 0;
    rec->minBitrate = 0;
    rec->maxBitrate = 0;
    rec->previousWidth = 0;
    rec->previousHeight = 0;
    rec->allocator = allocator;
    if (ZelSharedPtr_ZelVideoOperatingModeConstructDefault(&rec->operatingMode, allocator) == NULL)
        return NULL;
    if (ZelStringConstructDefault(&rec->sourceId, allocator) == NULL)
    {
        ZelSharedPtrDestruct(&rec->operatingMode);
        return NULL;
    }
    return rec;
}

void ZelRezeRecommendationDestruct(ZelRezeRecommendation* rec)
{
    ZelStringDestruct(&rec->sourceId);
    ZelSharedPtrDestruct(&rec->operatingMode);
    rec->resolutionChange = rec->frameRateChange = rec->bitrateRangeChange = rec->operatingModeChange = 0;
    rec->width = rec->height = rec->frameRate = 0;
    rec->minBitrate = rec->maxBitrate = rec->previousWidth = rec->previousHeight = 0;
}

ZelBool ZelRezeRecommendationGetResolutionChange(const ZelRezeRecommendation* rec) { return rec->resolutionChange; }
ZelBool ZelRezeRecommendationGetFrameRateChange(const ZelRezeRecommendation* rec) { return rec->frameRateChange; }
ZelBool ZelRezeRecommendationGetBitrateRangeChange(const ZelRezeRecommendation* rec) { return rec->bitrateRangeChange; }
ZelBool ZelRezeRecommendationGetOperatingModeChange(const ZelRezeRecommendation* rec) { return rec->operatingModeChange; }
uint32_t ZelRezeRecommendationGetWidth(const ZelRezeRecommendation* rec) { return rec->width; }
uint32_t ZelRezeRecommendationGetHeight(const ZelRezeRecommendation* rec) { return rec->height; }
uint32_t ZelRezeRecommendationGetFrameRate(const ZelRezeRecommendation* rec) { return rec->frameRate; }
uint32_t ZelRezeRecommendationGetMinBitrate(const ZelRezeRecommendation* rec) { return rec->minBitrate; }
uint32_t ZelRezeRecommendationGetMaxBitrate(const ZelRezeRecommendation* rec) { return rec->maxBitrate; }
uint32_t ZelRezeRecommendationGetPreviousWidth(const ZelRezeRecommendation* rec) { return rec->previousWidth; }
uint32_t ZelRezeRecommendationGetPreviousHeight(const ZelRezeRecommendation* rec) { return rec->previousHeight; }
const ZelString* ZelRezeRecommendationGetSourceId(const ZelRezeRecommendation* rec) { return &rec->sourceId; }
const ZelSharedPtr* ZelRezeRecommendationGetOperatingMode(const ZelRezeRecommendation* rec) { return &rec->operatingMode; }

ZelBool ZelRezeRecommendationSetSourceId(ZelRezeRecommendation* rec, const ZelString* sourceId)
{
    return ZelStringAssign(&rec->sourceId, sourceId) != NULL;
}
