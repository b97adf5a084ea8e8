#include "api/devices/ZelResourceManagerProbe.h"

#include "Zel/Client/ZelResourceManagerOperations.h"
#include "api/QuiloVideoSourceInfo.h"

ZelVideoSourceConfiguration* ZelResourceManagerOperatingPointConstruct_(ZelVideoSourceConfiguration* point,
                                                                        ZelAllocator* allocator)
{
    return QuiloVideoEncodeInfoConstructDefault(point, allocator);
}

ZelBool ZelResourceManagerProbe(ZelVideoSourceConfiguration* point, const ZelVideoSourceConstraints* constraints,
                                const ZelResourceManagerConfig* configuration, int32_t cpuLevel, ZelBool* granted,
                                ZelAllocator* allocator)
{
    const int32_t level = cpuLevel < 0 ? 0 : cpuLevel > 100 ? 100 : cpuLevel;
    ZelVideoSourceConfiguration result;
    if (ZelResourceManagerOperatingPointConstruct_(&result, allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelResourceManagerComputeIdealVideoSourceConfiguration(&result, constraints, configuration,
                                                                            (float)level, NULL, allocator);
    if (granted != NULL)
        *granted = ok && result.height != 0;
    const ZelBool assigned = ok && ZelVideoSourceConfigurationAssign(point, &result) != NULL;
    ZelVideoSourceConfigurationDestruct(&result);
    return assigned;
}
