#include "Zel/Os/ZelMemory.h"

#include <stdlib.h>

static ZelMemoryOutOfMemoryHandler gOutOfMemoryHandler_;
static int gMemoryStartCount_;

void* ZelMemoryAllocate(size_t bytes)
{
    for (;;)
    {
        void* block = malloc(bytes ? bytes : 1);
        if (block)
            return block;
        /* Read anew each time: a handler may replace or remove itself. */
        ZelMemoryOutOfMemoryHandler handler = gOutOfMemoryHandler_;
        if (!handler || !handler(bytes))
            return NULL;
    }
}

void ZelMemoryDeallocate(void* block)
{
    free(block);
}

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
    ++gMemoryStartCount_;
    return ZEL_TRUE;
}

void ZelMemoryUninitialize(void)
{
    if (gMemoryStartCount_ > 0)
        --gMemoryStartCount_;
}
