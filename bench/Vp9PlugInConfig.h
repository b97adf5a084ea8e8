#ifndef QUILO_BENCH_VP9PLUGINCONFIG_H
#define QUILO_BENCH_VP9PLUGINCONFIG_H

#include "Zel/Os/ZelAllocator.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"

#include <stdint.h>

/* A VP9 encoder configuration as the plug-in builds it: the given operating mode (its four levels),
   the standard filters, background refresh, degradation and frame-rate settings, temporal mode 3. */
inline bool Vp9PlugInConfig(ZelSharedPtr* config, const uint32_t (&mode4)[4], int32_t threads, int32_t w, int32_t h)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    *config = ZelSharedPtr{};
    ZelSharedPtr mode = {}, tf = {}, br = {}, dr = {}, gd = {}, afr = {};
    ZelVector<uint32_t> gdTables[3];
    for (auto& v : gdTables)
        ZelVectorConstructDefault(&v, a);
    ZelVector<ZelSharedPtr> layers;
    ZelVectorConstructDefault(&layers, a);
    const bool ok =
        ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, mode4[0], mode4[1], mode4[2], mode4[3], a) != NULL &&
        ZelTemporalFilterConstructStandard(&tf, a) != NULL &&
        ZelSharedPtr_ZelVideoBackgroundRefreshConstruct(&br, 1, 25, 1, a) != NULL &&
        ZelDynamicRangeConstructStandard(&dr, a) != NULL &&
        ZelSharedPtr_ZelVideoGracefulDegradationConfigConstruct(&gd, 1, 1, 3, &gdTables[0], &gdTables[1],
                                                                &gdTables[2], 0, a) != NULL &&
        ZelSharedPtr_ZelVideoAdaptiveFrameRateConfigConstruct(&afr, 1, 30, a) != NULL &&
        ZelSharedPtr_ZelVp9EncoderConfigConstruct(config, 0, &mode, 6, threads, w, h, 1, 1, 0, 1, 1, 0, 1, &tf, &br, 0,
                                                  4, 0, 0, 1, &dr, &gd, &afr, ZEL_TEMPORAL_MODE_3, 0, &layers,
                                                  a) != NULL &&
        ZelVp9EncoderConfigSetOperatingMode(config, &mode);
    for (auto& v : gdTables)
        ZelVectorDestruct(&v);
    ZelVectorDestruct(&layers);
    for (ZelSharedPtr* handle : {&mode, &tf, &br, &dr, &gd, &afr})
        if (handle->object != NULL)
            ZelSharedPtrDestruct(handle);
    return ok;
}

#endif
