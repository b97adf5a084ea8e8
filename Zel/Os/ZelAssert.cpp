/*
 * Reports a failed assertion through one process-wide handler, or to standard error when none is
 * set, then ends the process.
 */
#include "Zel/Os/ZelAssert.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>

static std::atomic<ZelAssertHandler> gHandler{NULL};

void ZelAssertSetHandler(ZelAssertHandler handler)
{
    gHandler.store(handler, std::memory_order_release);
}

void ZelAssertFail(const char* expression, const char* function, const char* file, int line)
{
    ZelAssertHandler handler = gHandler.load(std::memory_order_acquire);
    if (handler)
        handler(expression, function, file, line);
    else if (function && function[0])
        fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression, function, file, line);
    else
        fprintf(stderr, "Assertion failed: (%s), file %s, line %d.\n", expression, file, line);
    fflush(stderr);
    // A handler that returns still ends up here, so ZelAssertFail keeps its noreturn promise.
    abort();
}
