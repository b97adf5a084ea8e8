/*
 * Starts and stops what the video codec common schema depends on by running one table of start and
 * stop pairs through the shared module table functions. Both entry points pass the same table and
 * the same start counter, so starts and stops have to be balanced.
 */
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"

static ZelBool VideoCodecCommonLogInitialize_(void)
{
    return ZelLogRegisterCategory("ZelVideoCodecCommon", "Video codec common related log") >= 0 &&
           ZelLogRegisterCategory("ZelReze", "REZE related log") >= 0;
}

// The category entry follows the log entry because registering a category calls into the log.
static const ZelModuleTableEntry kVideoCodecCommonConfigTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {VideoCodecCommonLogInitialize_, NULL},
};

static int32_t gVideoCodecCommonConfigStarts_ = 0;

ZelBool ZelVideoCodecCommonConfigAutoInitialize(void)
{
    return ZelModuleTableInitialize(kVideoCodecCommonConfigTable_, ZEL_ARRAY_SIZE(kVideoCodecCommonConfigTable_),
                                    &gVideoCodecCommonConfigStarts_);
}

void ZelVideoCodecCommonConfigAutoUninitialize(void)
{
    ZelModuleTableUninitialize(kVideoCodecCommonConfigTable_, ZEL_ARRAY_SIZE(kVideoCodecCommonConfigTable_),
                               &gVideoCodecCommonConfigStarts_);
}
