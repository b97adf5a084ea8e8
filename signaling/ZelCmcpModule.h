#ifndef SIGNALING_ZELCMCPMODULE_H
#define SIGNALING_ZELCMCPMODULE_H

#include "Zel/Os/ZelModuleTable.h"

/* Conference control: the core, the CMCP tables, the data model and the protocol stack, then the
   server member's and server subscriber's log categories. Counted; the last stop takes them down. */
ZelBool ZelCmcpInitialize(void);
void ZelCmcpUninitialize(void);

/* The six (initialise, uninitialise) pairs, for checking what the module starts. */
const ZelModuleTableEntry* ZelCmcpGetModuleTable(size_t* count);

/* Category numbers; -1 before the first start. They stay the same across a restart while the log
   stays up. */
int ZelCmcpServerMemberGetLogCategory(void);
int ZelCmcpServerSubscriberGetLogCategory(void);

#endif
