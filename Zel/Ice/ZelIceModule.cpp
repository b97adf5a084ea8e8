/*
 * Starts and stops the modules that ICE builds on and registers the ICE log category. Both public
 * functions hand the same table and the same counter to the module table code, so they must keep
 * naming the same pair. The category registration comes last and has nothing to undo, hence its
 * NULL.
 */
#include "Zel/Ice/ZelIceModule.h"

#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTransport.h"

static ZelLogCategoryCache gIceCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelIce", "Interactive Connectivity Establishment (ICE)");

int ZelIceGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gIceCategory_);
}

static int32_t gIceModuleCount_ = 0;

// A negative category means the registration failed, and the module's start then fails with it.
static ZelBool RegisterLogCategory_(void)
{
    return ZelIceGetLogCategory() >= 0;
}

static const ZelModuleTableEntry kIceModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelStunModuleInitialize, ZelStunModuleUninitialize},
    {RegisterLogCategory_, NULL},
};

ZelBool ZelIceModuleInitialize(void)
{
    return ZelModuleTableInitialize(kIceModuleTable_, ZEL_ARRAY_SIZE(kIceModuleTable_), &gIceModuleCount_);
}

void ZelIceModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kIceModuleTable_, ZEL_ARRAY_SIZE(kIceModuleTable_), &gIceModuleCount_);
}
