#ifndef ZEL_OS_ZELSHAREDPTR_H
#define ZEL_OS_ZELSHAREDPTR_H

#include "Zel/Os/ZelAllocator.h"

#include <atomic>

struct ZelSharedPtrRefCount
{
    std::atomic<int32_t> useCount;
    std::atomic<int32_t> weakCount; /* weak pointers, plus one while the use count is above zero */
};

int32_t ZelSharedPtrRefCountDecUseCount(ZelSharedPtrRefCount* refCount);
int32_t ZelSharedPtrRefCountDecWeakCount(ZelSharedPtrRefCount* refCount);

/* Copies, releases and weak locks are declared in ZelTypes.h. */
ZelSharedPtr* ZelSharedPtrConstruct(ZelSharedPtr* ptr, void* object, ZelSharedPtrDeleter deleter,
                                    ZelAllocator* allocator);
/* Releases the reference and leaves the handle empty, ready for reuse. */
void ZelSharedPtrClear(ZelSharedPtr* ptr);
ZelBool ZelSharedPtrSwap(ZelSharedPtr* a, ZelSharedPtr* b);

/* Intrusive count of objects handed out through function tables. */
typedef struct ZelRefCounted ZelRefCounted;
typedef void (*ZelRefCountedReleaseFunc)(ZelRefCounted* record);
struct ZelRefCounted
{
    std::atomic<int32_t> count;
    ZelRefCountedReleaseFunc release;
};

ZelRefCounted* ZelRefCountedConstruct(ZelRefCounted* record, ZelRefCountedReleaseFunc release);
void ZelRefCountedAcquire(ZelRefCounted* record);
void ZelRefCountedRelease(ZelRefCounted* record);

#endif
