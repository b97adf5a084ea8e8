#ifndef ZEL_OS_ZELSHAREDPTR_H
#define ZEL_OS_ZELSHAREDPTR_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelTestHook.h"

#include <atomic>
#include <new>

#include <stddef.h>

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
/* The head of a count block that holds its object too: the object starts kZelSharedPtrObjectOffset
   bytes after it, as aligned as the block itself for any record the engine builds. */
typedef struct ZelSharedPtrInPlaceHead
{
    ZelSharedPtrRefCount counts;
    ZelSharedPtrDestroyFunc destroy;
    const void* context;
} ZelSharedPtrInPlaceHead;

inline constexpr size_t kZelSharedPtrObjectOffset =
    (sizeof(ZelSharedPtrInPlaceHead) + alignof(max_align_t) - 1) / alignof(max_align_t) *
    alignof(max_align_t);

/* ZelSharedPtrObjectAllocate over a block of kZelSharedPtrObjectOffset + bytes (1 to UINT32_MAX -
   kZelSharedPtrObjectOffset) that the caller took from the allocator the handle will record: the
   object's storage. Inline, as are the two below, for callers that build many small records. */
inline void* ZelSharedPtrObjectStart(void* block, uint32_t bytes)
{
    ZelSharedPtrInPlaceHead* head = new (block) ZelSharedPtrInPlaceHead;
    head->counts.useCount.store(0, std::memory_order_relaxed);
    head->counts.weakCount.store(0, std::memory_order_relaxed);
    head->counts.objectBytes = bytes;
    head->destroy = NULL;
    head->context = NULL;
    return static_cast<char*>(block) + kZelSharedPtrObjectOffset;
}

inline ZelSharedPtr* ZelSharedPtrConstructInPlace(ZelSharedPtr* ptr, void* object,
                                                  ZelSharedPtrDestroyFunc destroy, const void* context,
                                                  ZelSharedPtrDeleter deleter, ZelAllocator* allocator)
{
    ZelSharedPtrInPlaceHead* head =
        reinterpret_cast<ZelSharedPtrInPlaceHead*>(static_cast<char*>(object) - kZelSharedPtrObjectOffset);
    head->destroy = destroy;
    head->context = context;
    head->counts.useCount.store(1, std::memory_order_relaxed);
    head->counts.weakCount.store(1, std::memory_order_relaxed);
    ptr->refCount = &head->counts;
    ptr->object = object;
    ptr->allocator = allocator;
    ptr->deleter = deleter;
    return ptr;
}

/* For a caller that releases trees of in-place objects itself, which saves the calls of a release
   through the destroy function at every record: when the handle is its object's only owner and the
   object lives in the block, takes the owner's reference (the use count goes to zero, so no weak lock
   succeeds from then on) and returns the block's head; NULL otherwise, with nothing changed, and the
   release then goes through ZelSharedPtrDestruct. After a head, the caller destructs the object as
   destroy would and gives the block up with ZelSharedPtrSoleInPlaceFree; the handle is not touched. */
inline ZelSharedPtrInPlaceHead* ZelSharedPtrSoleInPlace(const ZelSharedPtr* ptr)
{
    ZelSharedPtrRefCount* refCount = ptr->refCount;
    if (refCount == NULL || refCount->objectBytes == 0)
        return NULL;
    ZEL_TEST_HOOK("ZelSharedPtrSoleInPlace");
    /* One exchange decides, as a release's decrement does: between two loads of the counts a weak
       pointer can be locked and dropped. */
    int32_t one = 1;
    if (!refCount->useCount.compare_exchange_strong(one, 0, std::memory_order_acq_rel,
                                                    std::memory_order_relaxed))
        return NULL;
    return reinterpret_cast<ZelSharedPtrInPlaceHead*>(refCount);
}

/* The block goes now when no weak pointer holds it (the usual case, without an atomic decrement),
   else with the last weak pointer. */
inline void ZelSharedPtrSoleInPlaceFree(const ZelSharedPtr* ptr, ZelSharedPtrInPlaceHead* head)
{
    if (head->counts.weakCount.load(std::memory_order_acquire) != 1 &&
        head->counts.weakCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    const size_t bytes = kZelSharedPtrObjectOffset + head->counts.objectBytes;
    head->~ZelSharedPtrInPlaceHead();
    ZelAllocatorDeallocate(ptr->allocator, head, bytes);
}

/* Releases the reference and leaves the handle empty, ready for reuse. */
void ZelSharedPtrClear(ZelSharedPtr* ptr);
/* Releases the reference and empties the handle when another owner remains; false, with nothing
   changed, when the handle is empty or its object's only owner. One exchange decides, so a holder
   that lets go on another thread at the same moment cannot leave both believing the other last. */
ZelBool ZelSharedPtrReleaseUnlessLast(ZelSharedPtr* ptr);
/* The same where up to owners holders count as the last (holders known to keep each other alive):
   releases only while more than owners own the object. */
ZelBool ZelSharedPtrReleaseUnlessAtMost(ZelSharedPtr* ptr, int32_t owners);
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
