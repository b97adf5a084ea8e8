#ifndef ZEL_OS_ZELMEMORY_H
#define ZEL_OS_ZELMEMORY_H

#include "Zel/Os/ZelTypes.h"

/* Called with the failed request; true asks for one more try. */
typedef ZelBool (*ZelMemoryOutOfMemoryHandler)(size_t bytes);

void* ZelMemoryAllocate(size_t bytes);
void ZelMemoryDeallocate(void* block);
void* ZelMemoryAllocateNoHandler(size_t bytes);
void ZelMemorySetOutOfMemoryHandler(ZelMemoryOutOfMemoryHandler handler);
ZelBool ZelMemoryInitialize(void);
void ZelMemoryUninitialize(void);

/* Allocation tracing is not built in: the pair starts nothing, the printer says how to get it. */
ZelBool ZelMemoryTraceInitialize(void);
void ZelMemoryTraceUninitialize(void);
void ZelMemoryTracePrintStacks(void);

#endif
