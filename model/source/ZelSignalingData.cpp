#include "model/source/ZelSignalingData.h"

#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelTransport.h"

static int32_t gStartCount_ = 0;

static ZelBool StartOwn_(void)
{
    return ZEL_TRUE;
}

static void StopOwn_(void) {}

static const ZelModuleTableEntry kSignalingDataTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {StartOwn_, StopOwn_},
};

ZelBool ZelSignalingDataInitialize(void)
{
    return ZelModuleTableInitialize(kSignalingDataTable_, ZEL_ARRAY_SIZE(kSignalingDataTable_),
                                    &gStartCount_);
}

void ZelSignalingDataUninitialize(void)
{
    ZelModuleTableUninitialize(kSignalingDataTable_, ZEL_ARRAY_SIZE(kSignalingDataTable_), &gStartCount_);
}
