#ifndef ZEL_OS_ZELUTILITYMODULE_H
#define ZEL_OS_ZELUTILITYMODULE_H

#include "Zel/Os/ZelTypes.h"

/* The version tag and stack-trace symbols; the first entry of every module table. */
ZelBool ZelUtilityModuleInitialize(void);
void ZelUtilityModuleUninitialize(void);

#endif
