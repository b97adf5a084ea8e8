#include "Zel/Os/Platform/ZelPlatformLogFile.h"

#include <stdio.h>

ZelBool ZelPlatformLogFileRename(const char* from, const char* to)
{
    return rename(from, to) == 0;
}
