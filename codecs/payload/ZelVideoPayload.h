#ifndef CODECS_PAYLOAD_ZELVIDEOPAYLOAD_H
#define CODECS_PAYLOAD_ZELVIDEOPAYLOAD_H

#include "Zel/Os/ZelTypes.h"

/* The video payload module: the core services it needs, its own log category and the generic packet
   tracker's. Reference-counted: every start is paired with a stop. */
ZelBool ZelVideoPayloadModuleInitialize(void);
void ZelVideoPayloadModuleUninitialize(void);
int ZelVideoPayloadGetLogCategory(void);

#endif
