/*
 * Answers the version query with a constant and reads no state.
 */
#include "Zel/Client/Platform/ZelPlatformWindowsVersion.h"

uint32_t ZelPlatformGetWindowsVersion(void)
{
    return 0;
}
