#ifndef ZEL_OS_ZELCRASHHANDLER_H
#define ZEL_OS_ZELCRASHHANDLER_H

#include "Zel/Os/ZelTypes.h"

/* Receives the symbolized stack of the first crash, on the crashing thread. */
typedef void (*ZelCrashHandlerCallback)(const char* stackTrace);

/* Catches fatal signals for the life of the process; the handler that was installed before still
 * gets each of them afterwards. */
ZelBool ZelCrashHandlerInstall(ZelCrashHandlerCallback callback);
ZelBool ZelCrashHandlerInstallFilter(void);
/* Writes text to standard error without allocating or locking: what a callback may do safely. */
void ZelCrashHandlerWrite(const char* text);

#endif
