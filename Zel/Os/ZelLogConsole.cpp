#include "Zel/Os/ZelLogConsole.h"

#include "Zel/Os/Platform/ZelPlatformConsole.h"

#include <stdio.h>
#include <stdlib.h>

#define ZEL_ESC_ "\x1B"

/* A terminal cannot report its current colours, so only the foreground is changed and then
 * handed back to the terminal's own default; the background is never touched. */
static const char* ZelLogConsoleColor_(int32_t level)
{
    switch (level)
    {
    case ZEL_LOGLEVEL_FATAL:
    case ZEL_LOGLEVEL_ERROR:
        return ZEL_ESC_ "[91m";
    case ZEL_LOGLEVEL_WARNING:
        return ZEL_ESC_ "[95m";
    case ZEL_LOGLEVEL_INFO:
        return ZEL_ESC_ "[92m";
    case ZEL_LOGLEVEL_DEBUG:
        return ZEL_ESC_ "[94m";
    case ZEL_LOGLEVEL_SENT:
    case ZEL_LOGLEVEL_RECEIVED:
        return ZEL_ESC_ "[97m";
    default:
        return ZEL_ESC_ "[37m";
    }
}
static const char kColorRestore_[] = ZEL_ESC_ "[39m";

static const char* ZelLogConsoleAnsiColor_(int32_t level)
{
    switch (level)
    {
    case ZEL_LOGLEVEL_FATAL:
    case ZEL_LOGLEVEL_ERROR:
        return ZEL_ESC_ "[40;31;1m";
    case ZEL_LOGLEVEL_WARNING:
        return ZEL_ESC_ "[40;34;1m";
    case ZEL_LOGLEVEL_INFO:
        return ZEL_ESC_ "[40;32;1m";
    case ZEL_LOGLEVEL_DEBUG:
        return ZEL_ESC_ "[40;34m";
    case ZEL_LOGLEVEL_SENT:
    case ZEL_LOGLEVEL_RECEIVED:
        return ZEL_ESC_ "[40;37;1m";
    default:
        return ZEL_ESC_ "[40;37m";
    }
}
static const char kAnsiRestore_[] = ZEL_ESC_ "[0m";

static void ZelLogConsolePrint_(void* userData, const char* format, va_list args)
{
    vfprintf(static_cast<FILE*>(userData), format, args);
}

static void ZelLogConsoleCallback_(ZelLogListener* listener, const ZelLogRecord* record)
{
    ZelLogConsole* sink = static_cast<ZelLogConsole*>(listener->userData);
    const char* restore = NULL;
    if (sink->coloring)
    {
        if (ZelPlatformStderrIsConsole())
        {
            fputs(ZelLogConsoleColor_(record->level), stderr);
            restore = kColorRestore_;
        }
    }
    else if (sink->ansiColoring)
    {
        fputs(ZelLogConsoleAnsiColor_(record->level), stderr);
        restore = kAnsiRestore_;
    }
    ZelLogRecordFormat(record, listener->header, sink->columns, ZelLogConsolePrint_, stderr);
    if (restore)
        fputs(restore, stderr);
    fflush(stderr);
}

ZelLogConsole* ZelLogConsoleConstruct(ZelLogConsole* sink, ZelAllocator* allocator)
{
    if (!ZelLogListenerConstruct(&sink->listener, ZelLogConsoleCallback_, sink, allocator))
        return NULL;
    sink->columns = 0;
    sink->coloring = 0;
    sink->ansiColoring = 0;
    return sink;
}

void ZelLogConsoleDestruct(ZelLogConsole* sink)
{
    ZelLogListenerDestruct(&sink->listener);
}

ZelLogListener* ZelLogConsoleGetListener(ZelLogConsole* sink)
{
    return &sink->listener;
}

ZelLogConsole* ZelLogConsoleSetColumns(ZelLogConsole* sink, ZelBool columns)
{
    sink->columns = columns ? 1 : 0;
    return sink;
}

ZelLogConsole* ZelLogConsoleSetColoring(ZelLogConsole* sink, ZelBool coloring)
{
    sink->coloring = coloring ? 1 : 0;
    return sink;
}

ZelLogConsole* ZelLogConsoleSetAnsiColoring(ZelLogConsole* sink, ZelBool ansiColoring)
{
    sink->ansiColoring = ansiColoring ? 1 : 0;
    return sink;
}

ZelLogConsole* ZelLogConsoleSetMessageOnly(ZelLogConsole* sink, ZelBool messageOnly)
{
    sink->listener.header = messageOnly ? 0 : 1;
    return sink;
}

ZelBool ZelLogConsoleGetMessageOnly(ZelLogConsole* sink)
{
    return !sink->listener.header;
}

ZelBool ZelLogConsoleConfigureFromEnvironment(ZelLogConsole* sink)
{
    ZelLogConsoleSetColumns(sink, getenv("ZEL_LOG_COLUMNS") != NULL);
    if (getenv("ZEL_LOG_COLORING"))
        ZelLogConsoleSetColoring(sink, ZEL_TRUE);
    else if (getenv("ZEL_LOG_ANSICOLORING"))
        ZelLogConsoleSetAnsiColoring(sink, ZEL_TRUE);
    return ZelLogListenerApplyFilter(&sink->listener, "warning", ZEL_FALSE);
}
