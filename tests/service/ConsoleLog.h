#ifndef TESTS_SERVICE_CONSOLELOG_H
#define TESTS_SERVICE_CONSOLELOG_H

/* The engine's log on stderr for the service's programs, when QUILO_TEST_LOG names a filter ("info",
   "debug", "info@ZelIce", ...): what a failed run needs to be understood. Off otherwise. */
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogConsole.h"

#include <stdio.h>
#include <stdlib.h>

namespace service
{

struct ConsoleLog
{
    ZelLogConsole console;
    bool added = false, built = false;

    void Start()
    {
        const char* filter = getenv("QUILO_TEST_LOG");
        if (filter == nullptr || *filter == '\0' ||
            !(built = ZelLogConsoleConstruct(&console, ZelAllocatorGetDefault()) != nullptr))
            return;
        ZelLogConsoleConfigureFromEnvironment(&console);
        if (!ZelLogListenerApplyFilter(ZelLogConsoleGetListener(&console), filter, ZEL_FALSE))
            fprintf(stderr, "QUILO_TEST_LOG: bad filter %s\n", filter);
        else
            added = ZelLogAddListener(ZelLogConsoleGetListener(&console));
    }

    void Stop()
    {
        if (added)
            ZelLogRemoveListener(ZelLogConsoleGetListener(&console));
        if (built)
            ZelLogConsoleDestruct(&console);
        added = built = false;
    }
};

} // namespace service

#endif
