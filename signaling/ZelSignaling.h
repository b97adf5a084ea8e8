#ifndef SIGNALING_ZELSIGNALING_H
#define SIGNALING_ZELSIGNALING_H

#include "Zel/Os/ZelTypes.h"

#include <stddef.h>

typedef struct ZelModuleTableEntry ZelModuleTableEntry;

/* The signaling module: the XML and web modules it runs on, then its own log categories.
   Counted; the last stop takes them down. */
ZelBool ZelSignalingInitialize(void);
void ZelSignalingUninitialize(void);

/* "ZelSignaling", "ZelProtocolStackStats", "ZelProtocolStackRtt" and "ZelProtocolStackObjects",
   each registered once; always true. */
ZelBool ZelProtocolStackRegisterLogCategories(void);

/* The protocol-stack module: core utilities, OS services, transports and XML, then the same four
   categories. Counted; starts and stops must not overlap. */
ZelBool ZelProtocolStackInitialize(void);
void ZelProtocolStackUninitialize(void);
const ZelModuleTableEntry* ZelProtocolStackGetModuleTable(size_t* count);
/* Starts not yet matched by a stop. */
int32_t ZelProtocolStackGetStartCount(void);

/* Category numbers; -1 before the first start. */
int ZelSignalingGetLogCategory(void);
int ZelProtocolStackGetStatsLogCategory(void);
int ZelProtocolStackGetRttLogCategory(void);
int ZelProtocolStackGetObjectsLogCategory(void);

#endif
