#ifndef MODEL_SOURCE_ZELSIGNALINGDATA_H
#define MODEL_SOURCE_ZELSIGNALINGDATA_H

#include "Zel/Os/ZelTypes.h"

/* The data model's start-up pair, for the start-up tables of the modules that use it: starts
   the core services and the transport module on the first start, counts later ones, and stops
   them on the last stop. */
ZelBool ZelSignalingDataInitialize(void);
void ZelSignalingDataUninitialize(void);

#endif
