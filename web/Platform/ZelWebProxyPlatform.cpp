#include "web/Platform/ZelWebProxyPlatform.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

ZelBool ZelWebProxyPlatformGetLocalName(char* name, size_t size)
{
    if (size == 0 || gethostname(name, size) != 0)
        return ZEL_FALSE;
    return memchr(name, 0, size) != NULL && name[0] != 0;
}

const char* ZelWebProxyPlatformGetEnvironment(const char* name)
{
    return getenv(name);
}
