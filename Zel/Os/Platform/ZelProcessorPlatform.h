#ifndef ZEL_OS_PLATFORM_ZELPROCESSORPLATFORM_H
#define ZEL_OS_PLATFORM_ZELPROCESSORPLATFORM_H

#include "Zel/Os/ZelTypes.h"

/* Idle and total processor time in 100 ns units, the total including the idle time. */
typedef struct ZelPlatformCpuTimes
{
    uint64_t idle;
    uint64_t total;
} ZelPlatformCpuTimes;

ZelBool ZelPlatformCpuidAvailable(void);
void ZelPlatformCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);
uint32_t ZelPlatformCpuidMaxLeaf(ZelBool extended);
/* Only valid when CPUID reports OSXSAVE. */
uint64_t ZelPlatformXgetbv(uint32_t index);

/* Logical processors online, 0 when unknown. */
uint32_t ZelPlatformGetLogicalProcessorCount(void);
/* Distinct (package, core) pairs of the processor listing; false when it does not say. */
ZelBool ZelPlatformGetPhysicalCoreCount(uint32_t* physical);
/* Nominal speed in MHz, 0 when unknown. */
uint32_t ZelPlatformGetProcessorSpeed(void);

ZelBool ZelPlatformGetSystemTimes(ZelPlatformCpuTimes* times);
/* Fills up to *count per-processor entries and sets *count to the number written. */
ZelBool ZelPlatformGetCoreTimes(ZelPlatformCpuTimes* times, uint32_t* count);

#endif
