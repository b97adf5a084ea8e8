/*
 * Starts and stops two module units, the VP9 common code and the decoder, by handing a table of
 * start and stop functions plus a start counter to the shared module-table functions. The decoder
 * table lists the common unit's own entry points, so starting the decoder goes through the common
 * table and its counter as well. The cached log category behind the common getter also lives here.
 */
#include "codecs/VP9/ZelVp9DecoderModule.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9CodecResult.h"

namespace
{

ZelLogCategoryCache commonCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp9Common", "Vp9 high-level syntax related log");

/* The common code logs without its category when the log cannot register it. */
ZelBool RegisterCommonCategory_(void)
{
    // The result is dropped and success reported regardless, so a category that cannot be
    // registered does not keep the unit from starting.
    ZelVp9CommonGetLogCategory();
    return ZEL_TRUE;
}

// Each table has a counter of its own; the start and stop calls of a unit must pass the same pair.
int32_t commonStarts_ = 0;
const ZelModuleTableEntry kCommonModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCommonCategory_, NULL},
};

int32_t decoderStarts_ = 0;
const ZelModuleTableEntry kDecoderModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVp9CommonInitialize, ZelVp9CommonUninitialize},
    {ZelVp9CodecCommonInitialize, ZelVp9CodecCommonUninitialize},
    {ZelVp9DecoderRegisterLogCategory_, NULL},
};

} // namespace

ZelBool ZelVp9CommonInitialize(void)
{
    return ZelModuleTableInitialize(kCommonModules_, ZEL_ARRAY_SIZE(kCommonModules_), &commonStarts_);
}

void ZelVp9CommonUninitialize(void)
{
    ZelModuleTableUninitialize(kCommonModules_, ZEL_ARRAY_SIZE(kCommonModules_), &commonStarts_);
}

int ZelVp9CommonGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&commonCategory_);
}

ZelBool ZelVp9DecoderModuleInitialize(void)
{
    return ZelModuleTableInitialize(kDecoderModules_, ZEL_ARRAY_SIZE(kDecoderModules_), &decoderStarts_);
}

void ZelVp9DecoderModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kDecoderModules_, ZEL_ARRAY_SIZE(kDecoderModules_), &decoderStarts_);
}
