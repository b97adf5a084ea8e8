#ifndef ZEL_OS_PLATFORM_ZELOSVERSIONPLATFORM_H
#define ZEL_OS_PLATFORM_ZELOSVERSIONPLATFORM_H

#include "Zel/Os/ZelTypes.h"

/* The value of KEY in an os-release file, unquoted and unescaped; false when the file or the key is
   missing or the value does not fit. A NULL path reads the system's file. */
ZelBool ZelPlatformOsReleaseGet(const char* path, const char* key, char* value, size_t room);
/* Kernel name ("Linux") and release text; false when the kernel does not say. */
ZelBool ZelPlatformKernelGet(char* name, size_t nameRoom, char* release, size_t releaseRoom);

#endif
