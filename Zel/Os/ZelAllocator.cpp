#include "Zel/Os/ZelAllocator.h"

#include "Zel/Os/ZelMemory.h"

#include <string.h>

static void* MallocAllocate_(ZelAllocator*, size_t bytes)
{
    return ZelMemoryAllocate(bytes);
}

static void MallocDeallocate_(ZelAllocator*, void* pointer, size_t)
{
    ZelMemoryDeallocate(pointer);
}

/* Filled statically as well, so that memory taken before the first start still works. */
static ZelAllocator gDefaultAllocator_ = {MallocAllocate_, MallocDeallocate_, 0xFFFFFFFFu, NULL};
static int gMallocAllocatorStartCount_;

ZelAllocator* ZelAllocatorConstruct(ZelAllocator* allocator, ZelAllocatorAllocateFunc allocate,
                                    ZelAllocatorDeallocateFunc deallocate, uint32_t maxAllocationSize,
                                    void* userData)
{
    allocator->allocate = allocate;
    allocator->deallocate = deallocate;
    allocator->maxAllocationSize = maxAllocationSize;
    allocator->userData = userData;
    return allocator;
}

void ZelAllocatorDestruct(ZelAllocator* allocator)
{
    memset(allocator, 0, sizeof(*allocator));
}

ZelAllocator* ZelAllocatorGetDefault(void)
{
    return &gDefaultAllocator_;
}

ZelAllocator* ZelMallocAllocatorGetDefault(void)
{
    return &gDefaultAllocator_;
}

ZelAllocator* ZelMallocAllocatorConstruct(ZelAllocator* allocator)
{
    return ZelAllocatorConstruct(allocator, MallocAllocate_, MallocDeallocate_, 0xFFFFFFFFu, NULL);
}

void ZelMallocAllocatorDestruct(ZelAllocator* allocator)
{
    ZelAllocatorDestruct(allocator);
}

ZelBool ZelMallocAllocatorInitialize(void)
{
    if (gMallocAllocatorStartCount_++ > 0)
        return ZEL_TRUE;
    if (!ZelMemoryInitialize())
    {
        gMallocAllocatorStartCount_ = 0;
        return ZEL_FALSE;
    }
    /* Filled already unless someone cleared it: a thread still returning blocks from the last run
       (a detached release ending) reads it meanwhile, so it is written only when it must be. */
    if (gDefaultAllocator_.allocate != MallocAllocate_ ||
        gDefaultAllocator_.deallocate != MallocDeallocate_ ||
        gDefaultAllocator_.maxAllocationSize != 0xFFFFFFFFu || gDefaultAllocator_.userData != NULL)
        ZelMallocAllocatorConstruct(&gDefaultAllocator_);
    return ZEL_TRUE;
}

void ZelMallocAllocatorUninitialize(void)
{
    if (gMallocAllocatorStartCount_ <= 0 || --gMallocAllocatorStartCount_ > 0)
        return;
    /* The record stays filled: blocks handed out while the module ran may still come back, and
       freeing one through a zeroed record would call a NULL deallocate. */
    ZelMemoryUninitialize();
}

/* The distance back to the raw block sits in the 4 bytes just below the returned pointer. */
static void* AlignedAllocate_(ZelAllocator* allocator, size_t bytes)
{
    ZelAlignedAllocator* self = reinterpret_cast<ZelAlignedAllocator*>(allocator);
    size_t alignment = self->alignment;
    uint8_t* raw = static_cast<uint8_t*>(ZelAllocatorAllocate(self->baseAllocator, bytes + alignment + 4));
    if (!raw)
        return NULL;
    uintptr_t q = ((reinterpret_cast<uintptr_t>(raw) + 4) & ~(uintptr_t)(alignment - 1)) + alignment;
    uint32_t distance = (uint32_t)(q - reinterpret_cast<uintptr_t>(raw));
    memcpy(reinterpret_cast<uint8_t*>(q) - 4, &distance, 4);
    return reinterpret_cast<void*>(q);
}

static void AlignedDeallocate_(ZelAllocator* allocator, void* pointer, size_t bytes)
{
    ZelAlignedAllocator* self = reinterpret_cast<ZelAlignedAllocator*>(allocator);
    if (!pointer)
        return;
    uint32_t distance;
    memcpy(&distance, static_cast<uint8_t*>(pointer) - 4, 4);
    ZelAllocatorDeallocate(self->baseAllocator, static_cast<uint8_t*>(pointer) - distance,
                           bytes + self->alignment + 4);
}

ZelAlignedAllocator* ZelAlignedAllocatorConstruct(ZelAlignedAllocator* allocator, uint8_t alignment,
                                                  ZelAllocator* baseAllocator)
{
    ZelAllocatorConstruct(&allocator->allocator, AlignedAllocate_, AlignedDeallocate_, 0xFFFFFFFFu, NULL);
    allocator->baseAllocator = baseAllocator;
    allocator->alignment = alignment ? alignment : 16;
    return allocator;
}

ZelAlignedAllocator* ZelAlignedAllocatorConstructCopy(ZelAlignedAllocator* allocator,
                                                      const ZelAlignedAllocator* other)
{
    allocator->allocator = other->allocator;
    allocator->baseAllocator = other->baseAllocator;
    allocator->alignment = other->alignment;
    return allocator;
}

void ZelAlignedAllocatorDestruct(ZelAlignedAllocator* allocator)
{
    allocator->baseAllocator = NULL;
}
