#ifndef SIGNALING_ZELSIGNALING_H
#define SIGNALING_ZELSIGNALING_H

#include "Zel/Os/ZelTypes.h"

/* The signaling module: the XML and web modules it runs on, then its own log categories.
   Counted; the last stop takes them down. */
ZelBool ZelSignalingInitialize(void);
void ZelSignalingUninitialize(void);

/* "ZelSignaling", "ZelProtocolStackStats", "ZelProtocolStackRtt" and "ZelProtocolStackObjects",
   each registered once; always true. */
ZelBool ZelProtocolStackRegisterLogCategories(void);

/* Category numbers; -1 before the first start. */
int ZelSignalingGetLogCategory(void);
int ZelProtocolStackGetStatsLogCategory(void);
int ZelProtocolStackGetRttLogCategory(void);
int ZelProtocolStackGetObjectsLogCategory(void);

#endif
