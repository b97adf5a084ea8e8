#include "Zel/Os/ZelPoolAllocator.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThread.h"

#include <atomic>
#include <new>
#include <stdio.h>
#include <string.h>

static const char kPoolTag_[] = "ZelPoolAllocator";
static const char* const kStatNames_[ZEL_POOL_STAT_COUNT] = {
    "Block allocated", "Block deallocated", "Page allocated", "Page deallocated", "Block allocation failed",
    "Page allocation failed", "Not Initialized", "Already Initialized", "Initialization Failed",
    "Invalid Construct Parameters", "Requested Page Is Too Large", "Null Pool Allocator Pointer",
    "Invalid Allocator Type", "Invalid Allocation Size", "Invalid user pointer", "Block is already deallocated",
    "Invalid free block counter", "Invalid page allocator"};

static std::atomic<uint64_t> gStats_[ZEL_POOL_STAT_COUNT];
static std::atomic<uint32_t> gBytesHeld_;
static std::atomic<int> gStarted_;
static std::atomic<int> gPoolCategory_{-1};

/* Pages keep their own geometry so that pages of an earlier size can still be checked and released. */
typedef struct PoolPage_
{
    PoolPage_* next;
    uint32_t freeCount;
    uint32_t stride;
    uint32_t blocksPerPage;
    uint32_t retired; /* belongs to the collector, never on the free list */
} PoolPage_;

/* Block header: the owning page with the in-use flag in its low bit (pages are 8-aligned), so that
   the header stays 8 bytes and bodies stay 8-aligned. */
typedef struct PoolBlock_
{
    uintptr_t pageAndFlag;
} PoolBlock_;

static_assert(sizeof(PoolBlock_) == 8, "block header");
static_assert(sizeof(PoolPage_) % 8 == 0, "bodies stay 8-aligned");

typedef struct PoolCollector_ PoolCollector_;

typedef struct PoolControl_
{
    char tag[20];
    PoolPage_* firstPage;
    PoolPage_* lastPage;
    uint32_t maxBlockSize;
    uint32_t stride;
    uint32_t blocksPerPage;
    ZelAllocator* pageAllocator;
    ZelAllocator* recordAllocator;
    PoolBlock_* firstFree;
    PoolBlock_* lastFree;
    PoolPage_* retiredPages; /* pages of an earlier size, released by the collector */
    PoolCollector_* collector;
    ZelMutex lock;
} PoolControl_;

struct PoolCollector_
{
    ZelThread thread;
    PoolControl_* control;
    ZelBinarySemaphore wake;
    std::atomic<int> stopping;
};

static void ZelPoolAllocatorStatAdd_(uint32_t index)
{
    gStats_[index].fetch_add(1, std::memory_order_relaxed);
    if (index >= ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED)
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, gPoolCategory_, __FILE__, __LINE__, "ZelPoolAllocatorStatAdd_", "%s",
                     kStatNames_[index]);
}

static void BytesRelease_(uint32_t bytes)
{
    uint32_t held = gBytesHeld_.load();
    while (!gBytesHeld_.compare_exchange_weak(held, held > bytes ? held - bytes : 0))
    {
    }
}

/* A free block's body holds the next free block's address. */
static inline PoolBlock_* Link_(PoolBlock_* block)
{
    uintptr_t next;
    memcpy(&next, reinterpret_cast<unsigned char*>(block + 1), sizeof next);
    return reinterpret_cast<PoolBlock_*>(next);
}

static inline void SetLink_(PoolBlock_* block, PoolBlock_* next)
{
    const uintptr_t raw = reinterpret_cast<uintptr_t>(next);
    memcpy(reinterpret_cast<unsigned char*>(block + 1), &raw, sizeof raw);
}

static inline PoolPage_* PageOf_(const PoolBlock_* block)
{
    return reinterpret_cast<PoolPage_*>(block->pageAndFlag & ~(uintptr_t)1);
}

static inline size_t PageBytes_(uint32_t stride, uint32_t blocksPerPage)
{
    return (size_t)stride * blocksPerPage + sizeof(PoolPage_);
}

static inline PoolBlock_* FirstBlock_(PoolPage_* page)
{
    return reinterpret_cast<PoolBlock_*>(page + 1);
}

/* Whether a block header lies on a block boundary of the page it names. Only the page's address is
   used: before a pointer is known to be a block's, the word in front of it is the caller's data, and
   reading through it could fault. The upper bound refuses a pointer past the page's last block whose
   header word names the page: taken back, it would join the free list and later be handed out over
   memory beyond the page. */
static inline ZelBool IsBlockOf_(const PoolPage_* page, const PoolBlock_* block, uint32_t stride,
                                 uint32_t blocksPerPage)
{
    if (!page)
        return ZEL_FALSE;
    uintptr_t first = reinterpret_cast<uintptr_t>(page + 1);
    uintptr_t at = reinterpret_cast<uintptr_t>(block);
    return at >= first && (at - first) % stride == 0 && (at - first) / stride < blocksPerPage;
}

/* Pages from before a reset keep their own geometry; a header word is trusted as one of them only
   once it is found on the retired list. Called under the lock. */
static ZelBool IsRetiredBlock_(PoolControl_* c, const PoolPage_* page, const PoolBlock_* block)
{
    ZelMutexAssertHeld(&c->lock);
    for (const PoolPage_* retired = c->retiredPages; retired; retired = retired->next)
        if (retired == page)
            return IsBlockOf_(page, block, page->stride, page->blocksPerPage);
    return ZEL_FALSE;
}

static void FreePage_(PoolControl_* c, PoolPage_* page)
{
    size_t bytes = PageBytes_(page->stride, page->blocksPerPage);
    ZelAllocatorDeallocate(c->pageAllocator, page, bytes);
    BytesRelease_((uint32_t)bytes);
    ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_PAGE_DEALLOCATED);
}

static PoolControl_* ZelPoolAllocatorGetControl_(ZelAllocator* allocator)
{
    if (!gStarted_.load())
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NOT_INITIALIZED);
        return NULL;
    }
    PoolControl_* c = allocator ? static_cast<PoolControl_*>(allocator->userData) : NULL;
    if (!c)
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NULL_POOL);
        return NULL;
    }
    if (!c->pageAllocator || !c->pageAllocator->allocate)
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_PAGE_ALLOCATOR);
        return NULL;
    }
    if (memcmp(c->tag, kPoolTag_, sizeof kPoolTag_) != 0)
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_ALLOCATOR_TYPE);
        return NULL;
    }
    return c;
}

/* Stride and page size for a block size, or the failing statistic. */
static uint32_t CheckGeometry_(ZelAllocator* pageAllocator, uint32_t blockSize, uint32_t blocksPerPage,
                               uint32_t* stride)
{
    *stride = ((blockSize + 7u) & ~7u) + (uint32_t)sizeof(PoolBlock_);
    if (blockSize > 0xFFFFFFFFu - 16u)
        return ZEL_POOL_STAT_PAGE_TOO_LARGE;
    uint64_t pageBytes = (uint64_t)blocksPerPage * *stride + sizeof(PoolPage_);
    if (pageBytes > 0xFFFFFFFFu || pageBytes > pageAllocator->maxAllocationSize)
        return ZEL_POOL_STAT_PAGE_TOO_LARGE;
    if (blockSize == 0 || blocksPerPage == 0)
        return ZEL_POOL_STAT_INVALID_CONSTRUCT_PARAMETERS;
    return ZEL_POOL_STAT_COUNT;
}

ZelAllocator* ZelPoolAllocatorConstruct(ZelAllocator* allocator, ZelAllocator* pageAllocator,
                                        ZelAllocator* recordAllocator, uint32_t blockSize, uint32_t blocksPerPage)
{
    if (!gStarted_.load())
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NOT_INITIALIZED);
        return NULL;
    }
    uint32_t stride;
    uint32_t failure = CheckGeometry_(pageAllocator, blockSize, blocksPerPage, &stride);
    if (failure != ZEL_POOL_STAT_COUNT)
    {
        ZelPoolAllocatorStatAdd_(failure);
        return NULL;
    }
    PoolControl_* c = ZelAllocatorNew_<PoolControl_>(recordAllocator);
    if (!c)
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INITIALIZATION_FAILED);
        return NULL;
    }
    new (c) PoolControl_();
    ZelMutexConstruct(&c->lock);
    memcpy(c->tag, kPoolTag_, sizeof kPoolTag_);
    c->maxBlockSize = blockSize < 4 ? 4 : blockSize;
    c->stride = stride;
    c->blocksPerPage = blocksPerPage;
    c->pageAllocator = pageAllocator;
    c->recordAllocator = recordAllocator;
    return ZelAllocatorConstruct(allocator, ZelPoolAllocatorAllocate_, ZelPoolAllocatorDeallocate_, c->maxBlockSize,
                                 c);
}

static ZelBool AddPage_(PoolControl_* c)
{
    size_t bytes = PageBytes_(c->stride, c->blocksPerPage);
    PoolPage_* page = static_cast<PoolPage_*>(ZelAllocatorAllocate(c->pageAllocator, bytes));
    if (!page)
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_PAGE_ALLOCATION_FAILED);
        return ZEL_FALSE;
    }
    gBytesHeld_.fetch_add((uint32_t)bytes);
    ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_PAGE_ALLOCATED);
    page->next = NULL;
    page->freeCount = c->blocksPerPage;
    page->stride = c->stride;
    page->blocksPerPage = c->blocksPerPage;
    page->retired = 0;
    if (c->lastPage)
        c->lastPage->next = page;
    else
        c->firstPage = page;
    c->lastPage = page;

    char* base = reinterpret_cast<char*>(FirstBlock_(page));
    PoolBlock_* first = reinterpret_cast<PoolBlock_*>(base);
    PoolBlock_* last = reinterpret_cast<PoolBlock_*>(base + (size_t)(c->blocksPerPage - 1) * c->stride);
    for (uint32_t i = 0; i < c->blocksPerPage; ++i)
    {
        PoolBlock_* block = reinterpret_cast<PoolBlock_*>(base + (size_t)i * c->stride);
        block->pageAndFlag = reinterpret_cast<uintptr_t>(page);
        SetLink_(block, block == last ? NULL : reinterpret_cast<PoolBlock_*>(base + (size_t)(i + 1) * c->stride));
    }
    if (c->lastFree)
        SetLink_(c->lastFree, first);
    else
        c->firstFree = first;
    c->lastFree = last;
    return ZEL_TRUE;
}

void* ZelPoolAllocatorAllocate_(ZelAllocator* allocator, size_t size)
{
    PoolControl_* c = static_cast<PoolControl_*>(allocator->userData);
    if (!c)
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NULL_POOL);
        return NULL;
    }
    if (size > c->maxBlockSize)
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_ALLOCATION_SIZE);
        return NULL;
    }
    ZelMutexLock(&c->lock);
    if (!c->firstFree && !AddPage_(c))
    {
        ZelMutexUnlock(&c->lock);
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED);
        return NULL;
    }
    PoolBlock_* block = c->firstFree;
    c->firstFree = Link_(block);
    if (!c->firstFree)
        c->lastFree = NULL;
    PoolPage_* page = PageOf_(block);
    ZelBool badCount = page->freeCount == 0;
    if (!badCount)
        --page->freeCount;
    block->pageAndFlag |= 1u;
    ZelMutexUnlock(&c->lock);
    if (badCount)
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_FREE_BLOCK_COUNTER);
    ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_BLOCK_ALLOCATED);
    return block + 1;
}

void ZelPoolAllocatorDeallocate_(ZelAllocator* allocator, void* body, size_t size)
{
    if (!body)
        return;
    PoolControl_* c = static_cast<PoolControl_*>(allocator->userData);
    if (!c)
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NULL_POOL);
        return;
    }
    if (size > c->maxBlockSize)
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_ALLOCATION_SIZE); /* the block still goes back */

    PoolBlock_* block = static_cast<PoolBlock_*>(body) - 1;
    PoolPage_* page = PageOf_(block);
    uint32_t failure = ZEL_POOL_STAT_COUNT;
    /* The flag is tested under the lock, so that two racing frees of one block cannot both pass; the
       pool's geometry is read there too, since a reset changes it under the lock. */
    ZelMutexLock(&c->lock);
    if (!IsBlockOf_(page, block, c->stride, c->blocksPerPage) && !IsRetiredBlock_(c, page, block))
        failure = ZEL_POOL_STAT_INVALID_USER_POINTER;
    else if (!(block->pageAndFlag & 1u))
        failure = ZEL_POOL_STAT_ALREADY_DEALLOCATED;
    else
    {
        SetLink_(block, NULL);
        block->pageAndFlag &= ~(uintptr_t)1;
        if (++page->freeCount > page->blocksPerPage)
            failure = ZEL_POOL_STAT_INVALID_FREE_BLOCK_COUNTER;
        if (!page->retired)
        {
            if (c->lastFree)
                SetLink_(c->lastFree, block);
            else
                c->firstFree = block;
            c->lastFree = block;
        }
    }
    ZelMutexUnlock(&c->lock);
    if (failure != ZEL_POOL_STAT_COUNT)
        ZelPoolAllocatorStatAdd_(failure);
    if (failure != ZEL_POOL_STAT_ALREADY_DEALLOCATED && failure != ZEL_POOL_STAT_INVALID_USER_POINTER)
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_BLOCK_DEALLOCATED);
}

/* Releases the old pages whose blocks have all come back; true when none is left. */
static ZelBool CollectRound_(PoolCollector_* collector)
{
    PoolControl_* c = collector->control;
    ZelMutexLock(&c->lock);
    PoolPage_** link = &c->retiredPages;
    while (*link)
    {
        PoolPage_* page = *link;
        if (page->freeCount == page->blocksPerPage)
        {
            *link = page->next;
            FreePage_(c, page);
        }
        else
            link = &page->next;
    }
    ZelBool done = c->retiredPages == NULL;
    ZelMutexUnlock(&c->lock);
    return done;
}

static uint32_t CollectorMain_(ZelThread*, void* data)
{
    PoolCollector_* collector = static_cast<PoolCollector_*>(data);
    while (!CollectRound_(collector) && !collector->stopping.load())
        ZelBinarySemaphoreWait(&collector->wake, 2000000000LL);
    return 0;
}

static void FreeCollector_(PoolControl_* c, PoolCollector_* collector)
{
    ZelThreadDestruct(&collector->thread);
    ZelBinarySemaphoreDestruct(&collector->wake);
    collector->~PoolCollector_();
    ZelAllocatorDeallocate(c->recordAllocator, collector, sizeof *collector);
}

static void EndCollector_(PoolControl_* c)
{
    PoolCollector_* collector = c->collector;
    if (!collector)
        return;
    collector->stopping.store(1);
    ZelBinarySemaphorePost(&collector->wake);
    ZelMutexAssertNotHeld(&c->lock);
    ZelThreadJoin(&collector->thread);
    FreeCollector_(c, collector);
    c->collector = NULL;
}

void ZelPoolAllocatorDestruct(ZelAllocator* allocator)
{
    PoolControl_* c = ZelPoolAllocatorGetControl_(allocator);
    if (!c)
        return;
    size_t inUse = 0;
    ZelMutexLock(&c->lock);
    for (PoolPage_* lists[2] = {c->firstPage, c->retiredPages}; PoolPage_* list : lists)
        while (list)
        {
            PoolPage_* next = list->next;
            inUse += list->blocksPerPage - list->freeCount;
            FreePage_(c, list);
            list = next;
        }
    c->firstPage = c->lastPage = c->retiredPages = NULL;
    c->firstFree = c->lastFree = NULL;
    ZelMutexUnlock(&c->lock);
    if (inUse != 0)
        ZelLogPrintf(ZEL_LOGLEVEL_WARNING, gPoolCategory_, __FILE__, __LINE__, "ZelPoolAllocatorDestruct",
                     "Pool allocator was destructed with %zu unreleased block%s of size %zu", inUse,
                     inUse == 1 ? "" : "s", (size_t)c->stride);
    /* The collector finds its list empty now and ends after the round it is in. */
    EndCollector_(c);
    ZelMutexDestruct(&c->lock);
    memset(c->tag, 0, sizeof c->tag);
    ZelAllocator* recordAllocator = c->recordAllocator;
    c->~PoolControl_();
    ZelAllocatorDeallocate(recordAllocator, c, sizeof *c);
    ZelAllocatorDestruct(allocator);
}

int32_t ZelPoolAllocatorReleaseFreePages(ZelAllocator* allocator)
{
    PoolControl_* c = ZelPoolAllocatorGetControl_(allocator);
    if (!c)
        return -1;
    int32_t released = 0;
    ZelMutexLock(&c->lock);
    PoolBlock_* previous = NULL;
    for (PoolBlock_* block = c->firstFree; block;)
    {
        PoolBlock_* next = Link_(block);
        PoolPage_* page = PageOf_(block);
        if (page->freeCount == page->blocksPerPage)
        {
            if (previous)
                SetLink_(previous, next);
            else
                c->firstFree = next;
            if (c->lastFree == block)
                c->lastFree = previous;
        }
        else
            previous = block;
        block = next;
    }
    PoolPage_* previousPage = NULL;
    for (PoolPage_* page = c->firstPage; page;)
    {
        PoolPage_* next = page->next;
        if (page->freeCount == page->blocksPerPage)
        {
            if (previousPage)
                previousPage->next = next;
            else
                c->firstPage = next;
            if (c->lastPage == page)
                c->lastPage = previousPage;
            FreePage_(c, page);
            ++released;
        }
        else
            previousPage = page;
        page = next;
    }
    ZelMutexUnlock(&c->lock);
    return released;
}

int32_t ZelPoolAllocatorGetNumPages(ZelAllocator* allocator)
{
    PoolControl_* c = ZelPoolAllocatorGetControl_(allocator);
    if (!c)
        return -1;
    int32_t n = 0;
    ZelMutexLock(&c->lock);
    for (PoolPage_* page = c->firstPage; page; page = page->next)
        ++n;
    ZelMutexUnlock(&c->lock);
    return n;
}

int32_t ZelPoolAllocatorGetNumFreePages(ZelAllocator* allocator)
{
    PoolControl_* c = ZelPoolAllocatorGetControl_(allocator);
    if (!c)
        return -1;
    int32_t n = 0;
    ZelMutexLock(&c->lock);
    for (PoolPage_* page = c->firstPage; page; page = page->next)
        n += page->freeCount == page->blocksPerPage;
    ZelMutexUnlock(&c->lock);
    return n;
}

int32_t ZelPoolAllocatorGetNumFreeBlocks(ZelAllocator* allocator)
{
    PoolControl_* c = ZelPoolAllocatorGetControl_(allocator);
    if (!c)
        return -1;
    int32_t n = 0;
    ZelMutexLock(&c->lock);
    for (PoolBlock_* block = c->firstFree; block; block = Link_(block))
        ++n;
    ZelMutexUnlock(&c->lock);
    return n;
}

ZelBool ZelPoolAllocatorReset(ZelAllocator* allocator, uint32_t blockSize, uint32_t blocksPerPage)
{
    PoolControl_* c = ZelPoolAllocatorGetControl_(allocator);
    if (!c)
        return ZEL_FALSE;
    uint32_t stride;
    uint32_t failure = CheckGeometry_(c->pageAllocator, blockSize, blocksPerPage, &stride);
    if (failure != ZEL_POOL_STAT_COUNT)
    {
        ZelPoolAllocatorStatAdd_(failure);
        return ZEL_FALSE;
    }
    PoolCollector_* collector = ZelAllocatorNew_<PoolCollector_>(c->recordAllocator);
    if (!collector)
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INITIALIZATION_FAILED);
        return ZEL_FALSE;
    }
    new (collector) PoolCollector_();
    collector->control = c;
    ZelBinarySemaphoreConstruct(&collector->wake);
    /* The thread is made before anything changes, so that a pool whose collector cannot be had stays
       as it was, its earlier collector included. */
    int32_t priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (!ZelThreadConstruct(&collector->thread, "PoolAllocGCThread", priority, 0, CollectorMain_, collector))
    {
        ZelBinarySemaphoreDestruct(&collector->wake);
        collector->~PoolCollector_();
        ZelAllocatorDeallocate(c->recordAllocator, collector, sizeof *collector);
        return ZEL_FALSE;
    }
    EndCollector_(c);

    ZelMutexLock(&c->lock);
    /* Started under the lock: its first round waits for the old pages to be retired below, and would
       otherwise find none and end. */
    if (!ZelThreadStart(&collector->thread))
    {
        ZelMutexUnlock(&c->lock);
        FreeCollector_(c, collector);
        return ZEL_FALSE;
    }
    /* The old pages leave the pool: their blocks never return to the new free list. */
    for (PoolPage_* page = c->firstPage; page; page = page->next)
        page->retired = 1;
    if (c->lastPage)
    {
        c->lastPage->next = c->retiredPages;
        c->retiredPages = c->firstPage;
    }
    c->firstPage = c->lastPage = NULL;
    c->firstFree = c->lastFree = NULL;
    c->stride = stride;
    c->maxBlockSize = blockSize < 4 ? 4 : blockSize;
    c->blocksPerPage = blocksPerPage;
    allocator->maxAllocationSize = c->maxBlockSize;
    ZelMutexUnlock(&c->lock);
    c->collector = collector;
    return ZEL_TRUE;
}

/* ---- module and statistics ---- */

ZelBool ZelPoolAllocatorInitialize(void)
{
    if (gStarted_.load())
    {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_ALREADY_INITIALIZED);
        return ZEL_FALSE;
    }
    gPoolCategory_ = ZelLogRegisterCategory("ZelPoolAllocator", "Memory allocation using memory pools");
    if (gPoolCategory_ < 0)
        return ZEL_FALSE;
    for (std::atomic<uint64_t>& s : gStats_)
        s.store(0);
    gStarted_.store(1);
    return ZEL_TRUE;
}

void ZelPoolAllocatorUninitialize(void)
{
    if (!gStarted_.exchange(0))
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NOT_INITIALIZED);
}

ZelBool ZelPoolAllocatorIsInitialized(void)
{
    return gStarted_.load() ? ZEL_TRUE : ZEL_FALSE;
}

uint64_t ZelPoolAllocatorGetStatistic(uint32_t index)
{
    return index < ZEL_POOL_STAT_COUNT ? gStats_[index].load() : 0;
}

const char* ZelPoolAllocatorGetStatisticName(uint32_t index)
{
    return index < ZEL_POOL_STAT_COUNT ? kStatNames_[index] : "";
}

uint32_t ZelPoolAllocatorGetPageUsage(uint32_t* pages, uint32_t* bytes)
{
    *pages = (uint32_t)(gStats_[ZEL_POOL_STAT_PAGE_ALLOCATED].load() - gStats_[ZEL_POOL_STAT_PAGE_DEALLOCATED].load());
    *bytes = gBytesHeld_.load();
    return *bytes;
}

static void Append_(char* text, size_t room, const char* piece)
{
    size_t used = strlen(text);
    if (used + 1 < room)
        snprintf(text + used, room - used, "%s", piece);
}

char* ZelPoolAllocatorFormatStatistics(char* text, size_t room)
{
    if (room == 0)
        return text;
    text[0] = '\0';
    char scratch[256];
    Append_(text, room, "\nZEL Pool Allocator statistics\n");
    Append_(text, room, "-------------------------------------------\n");
    for (uint32_t i = 0; i < ZEL_POOL_STAT_COUNT; i += 5)
    {
        snprintf(scratch, sizeof scratch, "%3u : ", i);
        Append_(text, room, scratch);
        for (uint32_t k = i; k < i + 5 && k < ZEL_POOL_STAT_COUNT; ++k)
        {
            snprintf(scratch, sizeof scratch, "%6u ", (uint32_t)gStats_[k].load());
            Append_(text, room, scratch);
        }
        Append_(text, room, "\n");
    }
    return text;
}

void ZelPoolAllocatorLogBuf_(const char* text)
{
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, gPoolCategory_, __FILE__, __LINE__, "ZelPoolAllocatorLogBuf_", "%s", text);
}

void ZelPoolAllocatorLogStatistics(void)
{
    char text[1024];
    ZelPoolAllocatorLogBuf_(ZelPoolAllocatorFormatStatistics(text, sizeof text));
}
