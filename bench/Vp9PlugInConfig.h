#ifndef QUILO_BENCH_VP9PLUGINCONFIG_H
#define QUILO_BENCH_VP9PLUGINCONFIG_H

#include "Zel/Os/ZelAllocator.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"

#include <stdint.h>

/* A VP9 encoder configuration as the plug-in starts from it, for the given operating mode (its four levels),
   thread count and size. */
inline bool Vp9PlugInConfig(ZelSharedPtr* config, const uint32_t (&mode4)[4], int32_t threads, int32_t w, int32_t h)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    *config = ZelSharedPtr{};
    ZelSharedPtr mode = {};
    if (ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, mode4[0], mode4[1], mode4[2], mode4[3], a) == NULL)
        return false;
    const bool ok = ZelVp9EncoderConfigConstructWithOperatingMode(config, &mode, a) != NULL &&
                    ZelVp9EncoderConfigSetMaxThreads(config, threads) != NULL &&
                    ZelVp9EncoderConfigSetFrameDimensions(config, w, h) == 0;
    ZelSharedPtrDestruct(&mode);
    return ok;
}

#endif
