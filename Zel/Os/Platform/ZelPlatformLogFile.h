#ifndef ZEL_OS_PLATFORM_ZELPLATFORMLOGFILE_H
#define ZEL_OS_PLATFORM_ZELPLATFORMLOGFILE_H

#include "Zel/Os/ZelTypes.h"

/* Renames within one directory, replacing the target, without logging: rolling log files
 * over meets missing files as a matter of course. */
ZelBool ZelPlatformLogFileRename(const char* from, const char* to);

#endif
