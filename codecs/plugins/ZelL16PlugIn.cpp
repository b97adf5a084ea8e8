#include "codecs/plugins/ZelL16PlugIn.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"

static ZelLogCategoryCache gCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelL16PlugIn", "Plug-in for L16 audio");
static ZelLogCategoryCache gEncoderCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelL16EncoderPlugIn", "Plug-in for L16 audio encoder");
static ZelLogCategoryCache gDecoderCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelL16DecoderPlugIn", "Plug-in for L16 audio decoder");

static ZelBool RegisterLogCategories_(void)
{
    return ZelLogCategoryCacheGet(&gCategory_) >= 0 && ZelLogCategoryCacheGet(&gEncoderCategory_) >= 0 &&
           ZelLogCategoryCacheGet(&gDecoderCategory_) >= 0;
}

static int32_t gModuleCount_ = 0;

static const ZelModuleTableEntry kModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {RegisterLogCategories_, NULL},
};

ZelBool ZelL16PlugInInitialize(void)
{
    return ZelModuleTableInitialize(kModuleTable_, sizeof(kModuleTable_) / sizeof(kModuleTable_[0]), &gModuleCount_);
}

void ZelL16PlugInUninitialize(void)
{
    ZelModuleTableUninitialize(kModuleTable_, sizeof(kModuleTable_) / sizeof(kModuleTable_[0]), &gModuleCount_);
}
