/*
 * Starts and stops the modules the TLS transport depends on, through one table and one start
 * count, and holds the log category that the other TLS sources log under.
 */
#include "web/ZelCsTls.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelTransport.h"
#include "web/ZelCsUtils.h"

#include <atomic>

static int32_t startCount_ = 0;
// Atomic, so that a thread that logs may read it while another thread starts the module.
static std::atomic<int> category_{-1};

static const ZelModuleTableEntry moduleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
};

ZelBool ZelCsTlsInitialize(void)
{
    if (!ZelModuleTableInitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_))
        return ZEL_FALSE;
    category_ = ZelLogRegisterCategory("ZelCsTls", "TLS Transport");
    return ZEL_TRUE;
}

void ZelCsTlsUninitialize(void)
{
    ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

int ZelCsTlsGetLogCategory(void)
{
    return category_;
}
