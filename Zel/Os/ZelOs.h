#ifndef ZEL_OS_ZELOS_H
#define ZEL_OS_ZELOS_H

#include "Zel/Os/ZelTypes.h"

/* The whole core layer, started in dependency order and stopped in reverse; counted. */
ZelBool ZelOsInitialize(void);
void ZelOsUninitialize(void);

/* The name the network and signaling layers start it under. */
inline ZelBool ZelOsModuleInitialize(void)
{
    return ZelOsInitialize();
}

inline void ZelOsModuleUninitialize(void)
{
    ZelOsUninitialize();
}

ZelBool ZelOsTimerPeriodBegin_(void);
void ZelOsTimerPeriodEnd_(void);

#endif
