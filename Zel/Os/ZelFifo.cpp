/*
 * Writes the debug record of a queue operation, building its function name from element type and
 * verb only when the level is enabled.
 */
#include "Zel/Os/ZelFifo.h"

#include "Zel/Os/ZelLog.h"

#include <stdarg.h>
#include <stdio.h>

void ZelFifoLog_(const char* typeName, const char* verb, const char* file, int line, const char* format, ...)
{
    int category = ZelFifoGetLogCategory_();
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, category))
        return;
    char function[96];
    // Longer names are cut to 95 characters.
    snprintf(function, sizeof(function), "ZelFifo_%s%s", typeName, verb);
    va_list args;
    va_start(args, format);
    ZelLogVPrintf(ZEL_LOGLEVEL_DEBUG, category, file, line, function, format, args);
    va_end(args);
}
