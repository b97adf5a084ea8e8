#ifndef ZEL_OS_ZELALLOCATOR_H
#define ZEL_OS_ZELALLOCATOR_H

#include "Zel/Os/ZelTypes.h"

typedef struct ZelAlignedAllocator
{
    ZelAllocator allocator; /* first: a pointer to the record is a pointer to an allocator */
    ZelAllocator* baseAllocator;
    uint8_t alignment;
} ZelAlignedAllocator;

ZelAllocator* ZelAllocatorConstruct(ZelAllocator* allocator, ZelAllocatorAllocateFunc allocate,
                                    ZelAllocatorDeallocateFunc deallocate, uint32_t maxAllocationSize,
                                    void* userData);
void ZelAllocatorDestruct(ZelAllocator* allocator);

/* A request above the allocator's maximum size fails without calling allocate. Records built with a
   NULL allocator fail at their first allocation instead of crashing, and have nothing to free. */
inline void* ZelAllocatorAllocate(ZelAllocator* allocator, size_t bytes)
{
    if (allocator == NULL || bytes > allocator->maxAllocationSize)
        return NULL;
    return allocator->allocate(allocator, bytes);
}

inline void ZelAllocatorDeallocate(ZelAllocator* allocator, void* pointer, size_t bytes)
{
    if (allocator != NULL)
        allocator->deallocate(allocator, pointer, bytes);
}

ZelAllocator* ZelMallocAllocatorGetDefault(void);
ZelAllocator* ZelMallocAllocatorConstruct(ZelAllocator* allocator);
void ZelMallocAllocatorDestruct(ZelAllocator* allocator);
ZelBool ZelMallocAllocatorInitialize(void);
void ZelMallocAllocatorUninitialize(void);

ZelAlignedAllocator* ZelAlignedAllocatorConstruct(ZelAlignedAllocator* allocator, uint8_t alignment,
                                                  ZelAllocator* baseAllocator);
ZelAlignedAllocator* ZelAlignedAllocatorConstructCopy(ZelAlignedAllocator* allocator,
                                                      const ZelAlignedAllocator* other);
void ZelAlignedAllocatorDestruct(ZelAlignedAllocator* allocator);

/* Convenience for typed records: allocate and free exactly sizeof(T). */
template <typename T>
inline T* ZelAllocatorNew_(ZelAllocator* allocator)
{
    return static_cast<T*>(ZelAllocatorAllocate(allocator, sizeof(T)));
}

#endif
