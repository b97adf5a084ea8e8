#ifndef ZEL_OS_ZELLOGCONSOLE_H
#define ZEL_OS_ZELLOGCONSOLE_H

#include "Zel/Os/ZelLog.h"

/* Prints records to standard error. The listener comes first so the sink and its listener
 * share one address. */
typedef struct ZelLogConsole
{
    ZelLogListener listener;
    uint8_t columns; /* single-line text instead of the multi-part one */
    uint8_t coloring; /* terminal colours by level, only when standard error is a terminal */
    uint8_t ansiColoring; /* fixed escape sequences around every record; used when coloring is off */
} ZelLogConsole;

ZelLogConsole* ZelLogConsoleConstruct(ZelLogConsole* sink, ZelAllocator* allocator);
void ZelLogConsoleDestruct(ZelLogConsole* sink);
ZelLogListener* ZelLogConsoleGetListener(ZelLogConsole* sink);
ZelLogConsole* ZelLogConsoleSetColumns(ZelLogConsole* sink, ZelBool columns);
ZelLogConsole* ZelLogConsoleSetColoring(ZelLogConsole* sink, ZelBool coloring);
ZelLogConsole* ZelLogConsoleSetAnsiColoring(ZelLogConsole* sink, ZelBool ansiColoring);
ZelLogConsole* ZelLogConsoleSetMessageOnly(ZelLogConsole* sink, ZelBool messageOnly);
ZelBool ZelLogConsoleGetMessageOnly(ZelLogConsole* sink);

/* The endpoint's console set-up: columns when ZEL_LOG_COLUMNS exists, coloring when
 * ZEL_LOG_COLORING exists, else ANSI coloring when ZEL_LOG_ANSICOLORING exists (values are
 * ignored), then the filter "warning". The caller adds the listener. */
ZelBool ZelLogConsoleConfigureFromEnvironment(ZelLogConsole* sink);

#endif
