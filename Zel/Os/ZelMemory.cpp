/*
 * Allocates and frees through malloc and free, with a replaceable handler that can ask for a retry
 * when memory runs out. A failure that is not retried is logged under a category registered by the
 * first counted start. That start also holds a start of the log, given back by the last stop.
 */
#include "Zel/Os/ZelMemory.h"

#include "Zel/Os/ZelLog.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>

static ZelMemoryOutOfMemoryHandler gOutOfMemoryHandler_;
static int gMemoryStartCount_;
static std::atomic<int> gMemoryCategory_{-1};

void* ZelMemoryAllocate(size_t bytes)
{
    for (;;)
    {
        // malloc(0) may return NULL, so one byte is asked for instead and NULL means failure only.
        void* block = malloc(bytes ? bytes : 1);
        if (block)
            return block;
        /* Read anew each time: a handler may replace or remove itself. */
        ZelMemoryOutOfMemoryHandler handler = gOutOfMemoryHandler_;
        // Nothing limits the retries: a handler that keeps answering true without freeing memory
        // loops here forever.
        if (!handler || !handler(bytes))
            break;
    }
    ZelLogPrintf(ZEL_LOGLEVEL_WARNING, gMemoryCategory_, __FILE__, __LINE__, "ZelMemoryAllocate",
                 "Allocation of %lu bytes failed", (unsigned long)bytes);
    return NULL;
}

void ZelMemoryDeallocate(void* block)
{
    free(block);
}

// Fails with a plain NULL: no handler call, no retry and no log line.
void* ZelMemoryAllocateNoHandler(size_t bytes)
{
    return malloc(bytes ? bytes : 1);
}

void ZelMemorySetOutOfMemoryHandler(ZelMemoryOutOfMemoryHandler handler)
{
    gOutOfMemoryHandler_ = handler;
}

ZelBool ZelMemoryInitialize(void)
{
    if (gMemoryStartCount_ == 0)
    {
        if (!ZelLogInitialize())
            return ZEL_FALSE;
        gMemoryCategory_ = ZelLogRegisterCategory("ZelMemory", "Memory allocation and deallocation");
        if (gMemoryCategory_ < 0)
        {
            // Gives back the log start made just above. The count is still 0, so a later call
            // tries the whole start again.
            ZelLogUninitialize();
            return ZEL_FALSE;
        }
    }
    ++gMemoryStartCount_;
    return ZEL_TRUE;
}

void ZelMemoryUninitialize(void)
{
    if (gMemoryStartCount_ == 0)
        return;
    if (--gMemoryStartCount_ == 0)
        ZelLogUninitialize();
}

ZelBool ZelMemoryTraceInitialize(void)
{
    return ZEL_TRUE;
}

void ZelMemoryTraceUninitialize(void)
{
}

void ZelMemoryTracePrintStacks(void)
{
    fputs("Please rebuild with ZEL_MEMORY_TraceStack flag turned on.\n", stdout);
}
