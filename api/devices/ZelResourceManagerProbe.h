#ifndef API_DEVICES_ZELRESOURCEMANAGERPROBE_H
#define API_DEVICES_ZELRESOURCEMANAGERPROBE_H

/* What a resource manager would grant one source, asked without a running manager. */

#include "Zel/Client/ZelResourceManagerConfig.h"
#include "Zel/Client/ZelVideoSourceConfiguration.h"

/* An empty operating point: empty source id, zero size and interval, no operating mode, one encoder
   thread. */
ZelVideoSourceConfiguration* ZelResourceManagerOperatingPointConstruct_(ZelVideoSourceConfiguration* point,
                                                                        ZelAllocator* allocator);
/* Fills point (constructed by the caller) with the operating point a manager with this configuration
   (defaults when NULL) would grant the source at cpuLevel (clamped to 0..100); granted says whether it
   granted one. False when the computation could not run. */
ZelBool ZelResourceManagerProbe(ZelVideoSourceConfiguration* point, const ZelVideoSourceConstraints* constraints,
                                const ZelResourceManagerConfig* configuration, int32_t cpuLevel, ZelBool* granted,
                                ZelAllocator* allocator);

#endif
