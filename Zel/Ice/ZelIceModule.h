#ifndef ZEL_ICE_ZELICEMODULE_H
#define ZEL_ICE_ZELICEMODULE_H

#include "Zel/Os/ZelTypes.h"

/* The ICE module's start and stop and its log category live apart from the ICE code, so that RTP,
   which the ICE code links, can start the module too. */

/* The "ZelIce" log category, registered on first use. */
int ZelIceGetLogCategory(void);

ZelBool ZelIceModuleInitialize(void);
void ZelIceModuleUninitialize(void);

#endif
