#ifndef ZEL_OS_ZELUTILITYMODULE_H
#define ZEL_OS_ZELUTILITYMODULE_H

#include "Zel/Os/ZelTypes.h"

/* The version tag, stack-trace symbols and transition curves; the first entry of every module table. */
ZelBool ZelUtilityModuleInitialize(void);
void ZelUtilityModuleUninitialize(void);

/* The name the network and signaling layers start it under. */
inline ZelBool ZelBaseModuleInitialize(void)
{
    return ZelUtilityModuleInitialize();
}

inline void ZelBaseModuleUninitialize(void)
{
    ZelUtilityModuleUninitialize();
}

#endif
