/*
 * Runs the start and stop of the VP9 common module from one dependency table and one start count,
 * which both public calls hand to the module-table helpers. The module's own step is the table's
 * last row: it asks for the log category, then has the kernel slots chosen for the current
 * processor.
 */
#include "codecs/VP9/ZelVp9CodecCommon.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

namespace
{

ZelLogCategoryCache category_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp9CodecCommon", "Vp9CodecCommon related log");
int32_t startCount_ = 0;

// The last row uses the log and processor modules, so their rows stand above it; NULL marks a row
// with no stop function.
const ZelModuleTableEntry kModules_[] = {
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelProcessorInitialize, ZelProcessorUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVideoCodecCommonInitialize, NULL},
    {ZelVp9CodecCommonInit_, NULL},
};

} // namespace

ZelBool ZelVp9CodecCommonInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

void ZelVp9CodecCommonUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

/* The kernels work without their log category, so a failed registration does not stop the start. */
ZelBool ZelVp9CodecCommonInit_(void)
{
    ZelVp9CodecCommonGetLogCategory();
    ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent());
    return ZEL_TRUE;
}

int ZelVp9CodecCommonGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&category_);
}
