#ifndef ZEL_CLIENT_PLATFORM_ZELPLATFORMWINDOWSVERSION_H
#define ZEL_CLIENT_PLATFORM_ZELPLATFORMWINDOWSVERSION_H

#include "Zel/Os/ZelTypes.h"

/* The Windows version word: major version in the lowest byte, minor in the next. This system
   is never Windows, so the word is 0. */
uint32_t ZelPlatformGetWindowsVersion(void);

#endif
