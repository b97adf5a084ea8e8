/*
 * Starts and stops the modules the H.264 decoder is built on, by handing one table of start and
 * stop functions and one shared start count to the common module-table code.
 */
#include "codecs/H264/ZelH264DecoderModule.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264Decoder.h"

namespace
{

int32_t startCount_ = 0;

// The decoder's own entry comes last, after the common modules, and has NULL for its stop function
// because it has no stop step.
const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelH264CodecCommonModuleInitialize, ZelH264CodecCommonModuleUninitialize},
    {ZelH264DecoderInitialize, NULL},
};

} // namespace

ZelBool ZelH264DecoderModuleInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

void ZelH264DecoderModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

uint32_t ZelH264DecoderModuleGetEntryCount(void)
{
    // Fixed at compile time, so the answer does not depend on whether the module has been started.
    return ZEL_ARRAY_SIZE(kModules_);
}
