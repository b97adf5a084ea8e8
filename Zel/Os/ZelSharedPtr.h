#ifndef ZEL_OS_ZELSHAREDPTR_H
#define ZEL_OS_ZELSHAREDPTR_H

#include "Zel/Os/ZelAllocator.h"

#include <atomic>

typedef struct ZelSharedPtrRefCount
{
    std::atomic<int32_t> useCount;
    std::atomic<int32_t> weakCount; /* weak pointers, plus one while the use count is above zero */
} ZelSharedPtrRefCount;

typedef void (*ZelSharedPtrDeleter)(void* object, ZelAllocator* allocator);

typedef struct ZelSharedPtr
{
    ZelSharedPtrRefCount* refCount;
    void* object;
    ZelAllocator* allocator;
    ZelSharedPtrDeleter deleter;
} ZelSharedPtr;

typedef struct ZelWeakPtr
{
    ZelSharedPtrRefCount* refCount;
    void* object;
    ZelAllocator* allocator;
    ZelSharedPtrDeleter deleter;
} ZelWeakPtr;

int32_t ZelSharedPtrRefCountDecUseCount(ZelSharedPtrRefCount* refCount);
int32_t ZelSharedPtrRefCountDecWeakCount(ZelSharedPtrRefCount* refCount);

ZelSharedPtr* ZelSharedPtrConstructDefault(ZelSharedPtr* ptr);
ZelSharedPtr* ZelSharedPtrConstruct(ZelSharedPtr* ptr, void* object, ZelSharedPtrDeleter deleter,
                                    ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtrConstructCopy(ZelSharedPtr* ptr, const ZelSharedPtr* other);
ZelSharedPtr* ZelSharedPtrConstructFromWeakPtr(ZelSharedPtr* ptr, const ZelWeakPtr* weak);
ZelSharedPtr* ZelSharedPtrAssign(ZelSharedPtr* ptr, const ZelSharedPtr* other);
void ZelSharedPtrDestruct(ZelSharedPtr* ptr);
/* Releases the reference and leaves the handle empty, ready for reuse. */
void ZelSharedPtrClear(ZelSharedPtr* ptr);
ZelBool ZelSharedPtrSwap(ZelSharedPtr* a, ZelSharedPtr* b);

ZelWeakPtr* ZelWeakPtrConstructDefault(ZelWeakPtr* weak);
ZelWeakPtr* ZelWeakPtrConstructFromSharedPtr(ZelWeakPtr* weak, const ZelSharedPtr* ptr);
ZelWeakPtr* ZelWeakPtrConstructCopy(ZelWeakPtr* weak, const ZelWeakPtr* other);
ZelWeakPtr* ZelWeakPtrAssign(ZelWeakPtr* weak, const ZelWeakPtr* other);
void ZelWeakPtrDestruct(ZelWeakPtr* weak);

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
