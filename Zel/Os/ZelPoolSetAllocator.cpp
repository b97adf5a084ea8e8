#include "Zel/Os/ZelPoolSetAllocator.h"

#include "Zel/Os/ZelPoolAllocator.h"
#include "Zel/Os/ZelTime.h"

#include <new>
#include <string.h>

ZelPoolSetEntry* ZelPoolSetEntryConstruct(ZelPoolSetEntry* entry)
{
    memset(entry, 0, sizeof *entry);
    return entry;
}

ZelPoolSetEntry* ZelPoolSetEntryConstructCopy(ZelPoolSetEntry* entry, const ZelPoolSetEntry* other)
{
    *entry = *other;
    return entry;
}

ZelPoolSetEntry* ZelPoolSetEntryAssign(ZelPoolSetEntry* entry, const ZelPoolSetEntry* other)
{
    *entry = *other;
    return entry;
}

void ZelPoolSetEntryDestruct(ZelPoolSetEntry*)
{
}

static ZelAllocator* NewPool_(ZelAllocator* backing, uint32_t blockSize, uint32_t blocksPerPage)
{
    ZelAllocator* pool = ZelAllocatorNew_<ZelAllocator>(backing);
    if (!pool)
        return NULL;
    if (!ZelPoolAllocatorConstruct(pool, backing, backing, blockSize, blocksPerPage))
    {
        ZelAllocatorDeallocate(backing, pool, sizeof *pool);
        return NULL;
    }
    return pool;
}

void ZelPoolSetEntryDestroyPool_(ZelPoolSetEntry* entry, ZelAllocator* backing)
{
    ZelPoolAllocatorDestruct(entry->pool);
    ZelAllocatorDeallocate(backing, entry->pool, sizeof *entry->pool);
    entry->pool = NULL;
}

ZelPoolSetEntry* ZelPoolSetFindEntry_(ZelPoolSet* set, uint32_t blockSize)
{
    for (ZelPoolSetEntry* e = set->entries.begin; e != set->entries.end; ++e)
        if (e->blockSize == blockSize)
            return e;
    return NULL;
}

/* Drops stale pools whose pages are all free; under the set's lock. */
static void Sweep_(ZelPoolSet* set)
{
    ZelMutexAssertHeld(&set->lock);
    for (ZelPoolSetEntry* e = set->entries.begin; e != set->entries.end;)
    {
        if (e->stale && ZelPoolAllocatorGetNumPages(e->pool) == ZelPoolAllocatorGetNumFreePages(e->pool))
        {
            ZelPoolSetEntryDestroyPool_(e, set->backing);
            e = ZelVectorErase(&set->entries, e);
        }
        else
            ++e;
    }
}

static void* SetAllocate_(ZelAllocator* allocator, size_t size)
{
    ZelPoolSet* set = static_cast<ZelPoolSet*>(allocator->userData);
    if (size > 0xFFFFFFFFu)
        return NULL;
    ZelMutexLock(&set->lock);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelPoolSetEntry* chosen = NULL;
    for (ZelPoolSetEntry* e = set->entries.begin; e != set->entries.end; ++e)
    {
        if (e->blockSize == size && !chosen)
        {
            e->lastUse = now;
            chosen = e;
        }
        else if (!e->stale && now - e->lastUse > ZEL_POOL_SET_STALE_AFTER)
            e->stale = 1;
    }
    if (!chosen)
    {
        ZelPoolSetEntry entry = {NewPool_(set->backing, (uint32_t)size, set->blocksPerPage), 0, (uint32_t)size, now};
        if (!entry.pool)
        {
            ZelMutexUnlock(&set->lock);
            return NULL;
        }
        if (!ZelVectorPushBack(&set->entries, &entry))
        {
            ZelPoolSetEntryDestroyPool_(&entry, set->backing);
            ZelMutexUnlock(&set->lock);
            return NULL;
        }
        chosen = set->entries.end - 1;
    }
    /* Taken while the set's lock holds, so that no sweep can drop the pool underneath. */
    void* block = ZelAllocatorAllocate(chosen->pool, size);
    ZelMutexUnlock(&set->lock);
    return block;
}

static void SetDeallocate_(ZelAllocator* allocator, void* block, size_t size)
{
    ZelPoolSet* set = static_cast<ZelPoolSet*>(allocator->userData);
    ZelMutexLock(&set->lock);
    ZelPoolSetEntry* entry = size <= 0xFFFFFFFFu ? ZelPoolSetFindEntry_(set, (uint32_t)size) : NULL;
    /* The entry may move once the lock is released; its pool record does not, and the block keeps its page
       busy so no sweep can drop the pool before the block is back. */
    ZelAllocator* pool = entry ? entry->pool : NULL;
    ZelMutexUnlock(&set->lock);
    if (!pool)
        return;
    ZelAllocatorDeallocate(pool, block, size);
    ZelMutexLock(&set->lock);
    Sweep_(set);
    ZelMutexUnlock(&set->lock);
}

ZelAllocator* ZelPoolSetAllocatorConstruct(ZelAllocator* allocator, ZelAllocator* backing, uint32_t firstBlockSize,
                                           uint32_t blocksPerPage)
{
    ZelPoolSetEntry entry = {NewPool_(backing, firstBlockSize, blocksPerPage), 0, firstBlockSize,
                             ZelTimeGetCurrentMonotonicTime()};
    if (!entry.pool)
        return NULL;
    ZelPoolSet* set = ZelAllocatorNew_<ZelPoolSet>(backing);
    if (!set)
    {
        ZelPoolSetEntryDestroyPool_(&entry, backing);
        return NULL;
    }
    new (set) ZelPoolSet();
    if (!ZelMutexConstruct(&set->lock))
    {
        ZelPoolSetEntryDestroyPool_(&entry, backing);
        set->~ZelPoolSet();
        ZelAllocatorDeallocate(backing, set, sizeof *set);
        return NULL;
    }
    ZelVectorConstructDefault(&set->entries, backing);
    set->backing = backing;
    set->blocksPerPage = blocksPerPage;
    if (!ZelVectorPushBack(&set->entries, &entry))
    {
        ZelPoolSetEntryDestroyPool_(&entry, backing);
        ZelMutexDestruct(&set->lock);
        set->~ZelPoolSet();
        ZelAllocatorDeallocate(backing, set, sizeof *set);
        return NULL;
    }
    return ZelAllocatorConstruct(allocator, SetAllocate_, SetDeallocate_, firstBlockSize, set);
}

void ZelPoolSetAllocatorDestruct(ZelAllocator* allocator)
{
    ZelPoolSet* set = static_cast<ZelPoolSet*>(allocator->userData);
    if (!set)
        return;
    while (set->entries.begin != set->entries.end)
    {
        ZelPoolSetEntryDestroyPool_(set->entries.begin, set->backing);
        ZelVectorErase(&set->entries, set->entries.begin);
    }
    ZelVectorDestruct(&set->entries);
    ZelMutexDestruct(&set->lock);
    ZelAllocator* backing = set->backing;
    set->~ZelPoolSet();
    ZelAllocatorDeallocate(backing, set, sizeof *set);
    ZelAllocatorDestruct(allocator);
}
