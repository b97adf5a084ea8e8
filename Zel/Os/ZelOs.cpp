/*
 * Brings the core layer up and down from one ordered table, through the counted module table
 * functions. The first start runs the rows from the top, the last stop runs them from the bottom,
 * and calls in between only change the count.
 */
#include "Zel/Os/ZelOs.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelFile.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMemory.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelPoolAllocator.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelQueue.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/ZelUtilityModule.h"

/* Linux timers already have fine resolution: there is no system period to request. */
ZelBool ZelOsTimerPeriodBegin_(void)
{
    // Must answer true: a false here would fail the table and undo the whole start.
    return ZEL_TRUE;
}

void ZelOsTimerPeriodEnd_(void)
{
}

// Row order matters. The mutex and memory rows register log categories, so they come after the log
// row. If ZelMemoryInitialize fails, the calls are ZelOsTimerPeriodEnd_, ZelLogUninitialize,
// ZelRandomUninitialize and ZelUtilityModuleUninitialize; the NULL rows for mutex and time are
// passed over.
static const ZelModuleTableEntry kOsTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelRandomInitialize, ZelRandomUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsTimerPeriodBegin_, ZelOsTimerPeriodEnd_},
    {ZelTimeInitialize, NULL},
    {ZelMutexInitialize, NULL},
    {ZelMemoryInitialize, ZelMemoryUninitialize},
    {ZelMallocAllocatorInitialize, ZelMallocAllocatorUninitialize},
    {ZelProcessorInitialize, ZelProcessorUninitialize},
    {ZelThreadInitialize, ZelThreadUninitialize},
    {ZelPoolAllocatorInitialize, ZelPoolAllocatorUninitialize},
    {ZelTimerInitialize, NULL},
    {ZelQueueInitialize, NULL},
    {ZelFileInitialize, ZelFileUninitialize},
    {ZelMemoryTraceInitialize, ZelMemoryTraceUninitialize},
};

static int32_t gOsStartCount_;

ZelBool ZelOsInitialize(void)
{
    return ZelModuleTableInitialize(kOsTable_, ZEL_ARRAY_SIZE(kOsTable_), &gOsStartCount_);
}

void ZelOsUninitialize(void)
{
    ZelModuleTableUninitialize(kOsTable_, ZEL_ARRAY_SIZE(kOsTable_), &gOsStartCount_);
}
