#ifndef ZEL_OS_ZELPOOLSETALLOCATOR_H
#define ZEL_OS_ZELPOOLSETALLOCATOR_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelVector.h"

/* A pool that has not served its size for this long is dropped once its pages are all free. */
#define ZEL_POOL_SET_STALE_AFTER 600000000000LL

typedef struct ZelPoolSetEntry
{
    ZelAllocator* pool; /* a pool allocator record taken from the backing allocator */
    uint8_t stale;
    uint32_t blockSize;
    ZelTime lastUse; /* monotonic */
} ZelPoolSetEntry;

typedef struct ZelPoolSet
{
    ZelMutex lock;
    ZelVector<ZelPoolSetEntry> entries;
    ZelAllocator* backing;
    uint32_t blocksPerPage;
} ZelPoolSet;

ZelPoolSetEntry* ZelPoolSetEntryConstruct(ZelPoolSetEntry* entry);
ZelPoolSetEntry* ZelPoolSetEntryConstructCopy(ZelPoolSetEntry* entry, const ZelPoolSetEntry* other);
ZelPoolSetEntry* ZelPoolSetEntryAssign(ZelPoolSetEntry* entry, const ZelPoolSetEntry* other);
void ZelPoolSetEntryDestruct(ZelPoolSetEntry* entry);

/* One pool per distinct request size, all with blocksPerPage blocks a page, all taken from backing.
   The record's maximum size is the first block size: larger requests are refused before the set. */
ZelAllocator* ZelPoolSetAllocatorConstruct(ZelAllocator* allocator, ZelAllocator* backing, uint32_t firstBlockSize,
                                           uint32_t blocksPerPage);
void ZelPoolSetAllocatorDestruct(ZelAllocator* allocator);

ZelPoolSetEntry* ZelPoolSetFindEntry_(ZelPoolSet* set, uint32_t blockSize);
void ZelPoolSetEntryDestroyPool_(ZelPoolSetEntry* entry, ZelAllocator* backing);

#endif
