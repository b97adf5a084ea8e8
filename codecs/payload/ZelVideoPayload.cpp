#include "codecs/payload/ZelVideoPayload.h"

#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "codecs/payload/ZelVideoPacketTracker.h"

namespace
{

ZelLogCategoryCache category_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelVideoPayload", "Video payload formatting");

ZelBool RegisterCategory_(void)
{
    return ZelLogCategoryCacheGet(&category_) >= 0;
}

int32_t startCount_ = 0;

const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCategory_, NULL},
    {ZelVideoPacketTrackerInitialize, NULL},
};

} // namespace

ZelBool ZelVideoPayloadModuleInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

void ZelVideoPayloadModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

int ZelVideoPayloadGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&category_);
}
