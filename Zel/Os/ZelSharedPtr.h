#ifndef ZEL_OS_ZELSHAREDPTR_H
#define ZEL_OS_ZELSHAREDPTR_H

#include "Zel/Os/ZelAllocator.h"

#include <atomic>

struct ZelSharedPtrRefCount
{
    std::atomic<int32_t> useCount;
    std::atomic<int32_t> weakCount; /* weak pointers, plus one while the use count is above zero */
    /* An object that lives in this block after the counts (ZelSharedPtrConstructInPlace): its size;
       0 when the object was allocated apart. */
    uint32_t objectBytes = 0;
};

int32_t ZelSharedPtrRefCountDecUseCount(ZelSharedPtrRefCount* refCount);
int32_t ZelSharedPtrRefCountDecWeakCount(ZelSharedPtrRefCount* refCount);

/* Copies, releases and weak locks are declared in ZelTypes.h. */
ZelSharedPtr* ZelSharedPtrConstruct(ZelSharedPtr* ptr, void* object, ZelSharedPtrDeleter deleter,
                                    ZelAllocator* allocator);
/* An object and its counts in one allocation, for a handle made from a fresh object: allocate the
   object's storage, build the object there, then construct the handle over it, which cannot fail.
   The last shared owner calls destroy(object, context) to destruct it; the storage goes with the
   count block once no weak pointer holds that either. The handle records deleter and allocator as
   the other constructor does, but never calls that deleter; so its object cannot be taken out of the
   handle by clearing the deleter, as the storage goes with the counts. */
typedef void (*ZelSharedPtrDestroyFunc)(void* object, const void* context);
/* Uninitialised storage of bytes, aligned as the allocator's blocks are; NULL when it cannot be had. */
void* ZelSharedPtrObjectAllocate(ZelAllocator* allocator, size_t bytes);
/* Gives back storage that never went behind a handle. */
void ZelSharedPtrObjectDeallocate(ZelAllocator* allocator, void* object);
ZelSharedPtr* ZelSharedPtrConstructInPlace(ZelSharedPtr* ptr, void* object, ZelSharedPtrDestroyFunc destroy,
                                           const void* context, ZelSharedPtrDeleter deleter, ZelAllocator* allocator);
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
