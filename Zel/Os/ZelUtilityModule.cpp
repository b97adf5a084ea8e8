#include "Zel/Os/ZelUtilityModule.h"

#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelStackTrace.h"
#include "Zel/Os/ZelTransitionCurve.h"
#include "Zel/Os/ZelVersion.h"

static const ZelModuleTableEntry kUtilityTable_[] = {
    {ZelVersionInitialize, ZelVersionUninitialize},
    {ZelStackTraceInitialize, ZelStackTraceUninitialize},
    {ZelTransitionCurveInitialize, ZelTransitionCurveUninitialize},
};

static int32_t gUtilityCount_;

ZelBool ZelUtilityModuleInitialize(void)
{
    return ZelModuleTableInitialize(kUtilityTable_, ZEL_ARRAY_SIZE(kUtilityTable_), &gUtilityCount_);
}

void ZelUtilityModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kUtilityTable_, ZEL_ARRAY_SIZE(kUtilityTable_), &gUtilityCount_);
}
