#ifndef ZEL_OS_ZELPOOLALLOCATOR_H
#define ZEL_OS_ZELPOOLALLOCATOR_H

#include "Zel/Os/ZelAllocator.h"

/* Indices of the statistics shared by all pools; from ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED on,
   every count is also logged. */
enum
{
    ZEL_POOL_STAT_BLOCK_ALLOCATED = 0,
    ZEL_POOL_STAT_BLOCK_DEALLOCATED = 1,
    ZEL_POOL_STAT_PAGE_ALLOCATED = 2,
    ZEL_POOL_STAT_PAGE_DEALLOCATED = 3,
    ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED = 4,
    ZEL_POOL_STAT_PAGE_ALLOCATION_FAILED = 5,
    ZEL_POOL_STAT_NOT_INITIALIZED = 6,
    ZEL_POOL_STAT_ALREADY_INITIALIZED = 7,
    ZEL_POOL_STAT_INITIALIZATION_FAILED = 8,
    ZEL_POOL_STAT_INVALID_CONSTRUCT_PARAMETERS = 9,
    ZEL_POOL_STAT_PAGE_TOO_LARGE = 10,
    ZEL_POOL_STAT_NULL_POOL = 11,
    ZEL_POOL_STAT_INVALID_ALLOCATOR_TYPE = 12,
    ZEL_POOL_STAT_INVALID_ALLOCATION_SIZE = 13,
    ZEL_POOL_STAT_INVALID_USER_POINTER = 14,
    ZEL_POOL_STAT_ALREADY_DEALLOCATED = 15,
    ZEL_POOL_STAT_INVALID_FREE_BLOCK_COUNTER = 16,
    ZEL_POOL_STAT_INVALID_PAGE_ALLOCATOR = 17,
    ZEL_POOL_STAT_COUNT = 18
};

ZelBool ZelPoolAllocatorInitialize(void);
void ZelPoolAllocatorUninitialize(void);
ZelBool ZelPoolAllocatorIsInitialized(void);

/* Blocks of one size from pages of blocksPerPage blocks taken from pageAllocator; the pool's own
   record comes from recordAllocator. */
ZelAllocator* ZelPoolAllocatorConstruct(ZelAllocator* allocator, ZelAllocator* pageAllocator,
                                        ZelAllocator* recordAllocator, uint32_t blockSize, uint32_t blocksPerPage);
void ZelPoolAllocatorDestruct(ZelAllocator* allocator);
void* ZelPoolAllocatorAllocate_(ZelAllocator* allocator, size_t size);
void ZelPoolAllocatorDeallocate_(ZelAllocator* allocator, void* body, size_t size);

int32_t ZelPoolAllocatorReleaseFreePages(ZelAllocator* allocator);
int32_t ZelPoolAllocatorGetNumPages(ZelAllocator* allocator);
int32_t ZelPoolAllocatorGetNumFreePages(ZelAllocator* allocator);
int32_t ZelPoolAllocatorGetNumFreeBlocks(ZelAllocator* allocator);
/* New block size and page size for later allocations; the old pages go to a collector thread that
   gives them back once all their blocks are free. */
ZelBool ZelPoolAllocatorReset(ZelAllocator* allocator, uint32_t blockSize, uint32_t blocksPerPage);

/* Pages and bytes held in pages over all pools; returns the bytes. */
uint32_t ZelPoolAllocatorGetPageUsage(uint32_t* pages, uint32_t* bytes);
uint64_t ZelPoolAllocatorGetStatistic(uint32_t index);
const char* ZelPoolAllocatorGetStatisticName(uint32_t index);
void ZelPoolAllocatorLogStatistics(void);
/* The statistics table as ZelPoolAllocatorLogStatistics logs it; returns text. */
char* ZelPoolAllocatorFormatStatistics(char* text, size_t room);
void ZelPoolAllocatorLogBuf_(const char* text);

#endif
