#include "Zel/Os/ZelSharedPtr.h"

#include "Zel/Os/ZelAssert.h"

#include <stddef.h>

#include <new>

int32_t ZelSharedPtrRefCountDecUseCount(ZelSharedPtrRefCount* refCount)
{
    int32_t oldVal = refCount->useCount.fetch_sub(1, std::memory_order_acq_rel);
    [[maybe_unused]] int32_t newVal = oldVal - 1;
    ZEL_ASSERT(newVal >= 0);
    return oldVal;
}

int32_t ZelSharedPtrRefCountDecWeakCount(ZelSharedPtrRefCount* refCount)
{
    int32_t oldVal = refCount->weakCount.fetch_sub(1, std::memory_order_acq_rel);
    [[maybe_unused]] int32_t newVal = oldVal - 1;
    ZEL_ASSERT(newVal >= 0);
    return oldVal;
}

typedef ZelSharedPtrInPlaceHead InPlaceHead_;

static_assert(offsetof(InPlaceHead_, counts) == 0, "a count pointer is a pointer to the head");

static constexpr size_t kObjectOffset_ = kZelSharedPtrObjectOffset;

static InPlaceHead_* HeadOf_(void* object)
{
    return reinterpret_cast<InPlaceHead_*>(static_cast<char*>(object) - kObjectOffset_);
}

static size_t BlockBytes_(const ZelSharedPtrRefCount* refCount)
{
    return refCount->objectBytes ? kObjectOffset_ + refCount->objectBytes : sizeof(ZelSharedPtrRefCount);
}

static void FreeBlock_(ZelAllocator* allocator, ZelSharedPtrRefCount* refCount)
{
    size_t bytes = BlockBytes_(refCount);
    refCount->~ZelSharedPtrRefCount();
    ZelAllocatorDeallocate(allocator, refCount, bytes);
}

void* ZelSharedPtrObjectAllocate(ZelAllocator* allocator, size_t bytes)
{
    /* The size is kept in the counts, and 0 there means an object held apart. */
    if (bytes == 0 || bytes > UINT32_MAX - kObjectOffset_)
        return NULL;
    void* block = ZelAllocatorAllocate(allocator, kObjectOffset_ + bytes);
    if (block == NULL)
        return NULL;
    return ZelSharedPtrObjectStart(block, (uint32_t)bytes);
}

void ZelSharedPtrObjectDeallocate(ZelAllocator* allocator, void* object)
{
    if (object != NULL)
        FreeBlock_(allocator, &HeadOf_(object)->counts);
}

static void CopyFields_(ZelSharedPtr* ptr, const ZelSharedPtr* other)
{
    ptr->refCount = other->refCount;
    ptr->object = other->object;
    ptr->allocator = other->allocator;
    ptr->deleter = other->deleter;
}

ZelSharedPtr* ZelSharedPtrConstructDefault(ZelSharedPtr* ptr)
{
    if (ptr == NULL)
        return NULL;
    ptr->refCount = NULL;
    ptr->object = NULL;
    ptr->allocator = NULL;
    ptr->deleter = NULL;
    return ptr;
}

ZelSharedPtr* ZelSharedPtrConstruct(ZelSharedPtr* ptr, void* object, ZelSharedPtrDeleter deleter,
                                    ZelAllocator* allocator)
{
    /* With nowhere to keep the count the object stays the caller's, as on a failed allocation. */
    if (ptr == NULL)
        return NULL;
    void* block = ZelAllocatorAllocate(allocator, sizeof(ZelSharedPtrRefCount));
    if (!block)
    {
        /* The object stays the caller's; a stale block left here would be released again. */
        ptr->refCount = NULL;
        return NULL;
    }
    ZelSharedPtrRefCount* refCount = new (block) ZelSharedPtrRefCount;
    refCount->useCount.store(1, std::memory_order_relaxed);
    refCount->weakCount.store(1, std::memory_order_relaxed);
    ptr->refCount = refCount;
    ptr->object = object;
    ptr->allocator = allocator;
    ptr->deleter = deleter;
    return ptr;
}

ZelSharedPtr* ZelSharedPtrConstructCopy(ZelSharedPtr* ptr, const ZelSharedPtr* other)
{
    if (ptr == NULL)
        return NULL;
    if (other == NULL)
    {
        /* Left empty, so that the caller's destruct of it is harmless. */
        ZelSharedPtrConstructDefault(ptr);
        return NULL;
    }
    CopyFields_(ptr, other);
    if (ptr->refCount)
        ptr->refCount->useCount.fetch_add(1, std::memory_order_relaxed);
    return ptr;
}

/* The weak count's own release, after the use count reached zero: with no weak pointer left (the
   count is the owners' one) nothing else can reach the block, and the load pairs with the decrements
   of the weak pointers that went before, which saves an atomic decrement in most releases. */
static bool LastWeak_(ZelSharedPtrRefCount* refCount)
{
    return refCount->weakCount.load(std::memory_order_acquire) == 1 ||
           ZelSharedPtrRefCountDecWeakCount(refCount) == 1;
}

/* The deleter runs before the shared owners' weak count goes, so a concurrent lock already fails. */
static void Release_(ZelSharedPtr* ptr)
{
    if (ptr == NULL)
        return;
    ZelSharedPtrRefCount* refCount = ptr->refCount;
    if (!refCount)
        return;
    ZEL_TEST_HOOK("ZelSharedPtrRelease");
    /* Only the decrement decides the last owner: a weak pointer can be locked and dropped between any
       two loads of the counts. */
    if (ZelSharedPtrRefCountDecUseCount(refCount) != 1)
        return;
    if (refCount->objectBytes != 0)
    {
        /* The block's own object, whatever an aliasing handle points at. */
        InPlaceHead_* head = reinterpret_cast<InPlaceHead_*>(refCount);
        if (head->destroy)
            head->destroy(reinterpret_cast<char*>(head) + kObjectOffset_, head->context);
    }
    else if (ptr->deleter)
        ptr->deleter(ptr->object, ptr->allocator);
    if (LastWeak_(refCount))
        FreeBlock_(ptr->allocator, refCount);
}

ZelSharedPtr* ZelSharedPtrAssign(ZelSharedPtr* ptr, const ZelSharedPtr* other)
{
    if (ptr == NULL || other == NULL)
        return NULL;
    if (ptr->refCount == other->refCount)
    {
        ptr->object = other->object;
        ptr->allocator = other->allocator;
        ptr->deleter = other->deleter;
        return ptr;
    }
    Release_(ptr);
    CopyFields_(ptr, other);
    if (ptr->refCount)
        ptr->refCount->useCount.fetch_add(1, std::memory_order_relaxed);
    return ptr;
}

void ZelSharedPtrDestruct(ZelSharedPtr* ptr)
{
    Release_(ptr);
}

void ZelSharedPtrClear(ZelSharedPtr* ptr)
{
    if (ptr == NULL)
        return;
    Release_(ptr);
    ZelSharedPtrConstructDefault(ptr);
}

ZelBool ZelSharedPtrReleaseUnlessLast(ZelSharedPtr* ptr)
{
    return ZelSharedPtrReleaseUnlessAtMost(ptr, 1);
}

ZelBool ZelSharedPtrReleaseUnlessAtMost(ZelSharedPtr* ptr, int32_t owners)
{
    ZelSharedPtrRefCount* refCount = ptr ? ptr->refCount : NULL;
    if (refCount == NULL)
        return ZEL_FALSE;
    if (owners < 1)
        owners = 1;
    int32_t count = refCount->useCount.load(std::memory_order_relaxed);
    while (count > owners)
    {
        if (refCount->useCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                     std::memory_order_relaxed))
        {
            ZelSharedPtrConstructDefault(ptr);
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

ZelBool ZelSharedPtrSwap(ZelSharedPtr* a, ZelSharedPtr* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    ZelSharedPtr t = *a;
    *a = *b;
    *b = t;
    return ZEL_TRUE;
}

ZelSharedPtr* ZelSharedPtrConstructFromWeakPtr(ZelSharedPtr* ptr, const ZelWeakPtr* weak)
{
    if (ptr == NULL)
        return NULL;
    if (weak == NULL)
    {
        ZelSharedPtrConstructDefault(ptr);
        return NULL;
    }
    ptr->refCount = weak->refCount;
    ptr->object = weak->object;
    ptr->allocator = weak->allocator;
    ptr->deleter = weak->deleter;
    ZelSharedPtrRefCount* refCount = ptr->refCount;
    int32_t c = refCount ? refCount->useCount.load(std::memory_order_acquire) : 0;
    do
    {
        /* A use count that reached zero never rises again. The pointer is then empty: a caller that
           asks for its object must not be handed the freed one. */
        if (c <= 0)
        {
            ZelSharedPtrConstructDefault(ptr);
            return NULL;
        }
    } while (!refCount->useCount.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel));
    return ptr;
}

ZelWeakPtr* ZelWeakPtrConstructDefault(ZelWeakPtr* weak)
{
    if (weak == NULL)
        return NULL;
    weak->refCount = NULL;
    weak->object = NULL;
    weak->allocator = NULL;
    weak->deleter = NULL;
    return weak;
}

static ZelWeakPtr* WeakCopy_(ZelWeakPtr* weak, ZelSharedPtrRefCount* refCount, void* object,
                             ZelAllocator* allocator, ZelSharedPtrDeleter deleter)
{
    weak->refCount = refCount;
    weak->object = object;
    weak->allocator = allocator;
    weak->deleter = deleter;
    if (refCount)
        refCount->weakCount.fetch_add(1, std::memory_order_relaxed);
    return weak;
}

ZelWeakPtr* ZelWeakPtrConstructFromSharedPtr(ZelWeakPtr* weak, const ZelSharedPtr* ptr)
{
    if (weak == NULL)
        return NULL;
    if (ptr == NULL)
    {
        ZelWeakPtrConstructDefault(weak);
        return NULL;
    }
    return WeakCopy_(weak, ptr->refCount, ptr->object, ptr->allocator, ptr->deleter);
}

ZelWeakPtr* ZelWeakPtrConstructCopy(ZelWeakPtr* weak, const ZelWeakPtr* other)
{
    if (weak == NULL)
        return NULL;
    if (other == NULL)
    {
        ZelWeakPtrConstructDefault(weak);
        return NULL;
    }
    return WeakCopy_(weak, other->refCount, other->object, other->allocator, other->deleter);
}

ZelWeakPtr* ZelWeakPtrAssign(ZelWeakPtr* weak, const ZelWeakPtr* other)
{
    if (weak == NULL || other == NULL)
        return NULL;
    if (weak->refCount == other->refCount)
    {
        weak->object = other->object;
        weak->allocator = other->allocator;
        weak->deleter = other->deleter;
        return weak;
    }
    ZelWeakPtrDestruct(weak);
    return WeakCopy_(weak, other->refCount, other->object, other->allocator, other->deleter);
}

void ZelWeakPtrDestruct(ZelWeakPtr* weak)
{
    if (weak != NULL && weak->refCount && ZelSharedPtrRefCountDecWeakCount(weak->refCount) == 1)
        FreeBlock_(weak->allocator, weak->refCount);
}

ZelRefCounted* ZelRefCountedConstruct(ZelRefCounted* record, ZelRefCountedReleaseFunc release)
{
    record->count.store(1, std::memory_order_relaxed);
    record->release = release;
    return record;
}

void ZelRefCountedAcquire(ZelRefCounted* record)
{
    record->count.fetch_add(1, std::memory_order_relaxed);
}

void ZelRefCountedRelease(ZelRefCounted* record)
{
    if (record->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        record->release(record);
}
