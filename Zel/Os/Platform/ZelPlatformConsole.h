#ifndef ZEL_OS_PLATFORM_ZELPLATFORMCONSOLE_H
#define ZEL_OS_PLATFORM_ZELPLATFORMCONSOLE_H

#include "Zel/Os/ZelTypes.h"

/* True when standard error is a terminal with a window, the only place where console
 * colours mean anything. */
ZelBool ZelPlatformStderrIsConsole(void);

#endif
