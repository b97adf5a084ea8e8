#ifndef QUILO_QUILOTYPES_H
#define QUILO_QUILOTYPES_H

/* The engine records that the public interface hands across: the engine's own headers include this
   one, so C callers and the engine share one definition of each layout. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero is true; every failing call returns 0. */
typedef int ZelBool;

typedef struct ZelAllocator ZelAllocator;
typedef void* (*ZelAllocatorAllocateFunc)(ZelAllocator* allocator, size_t bytes);
typedef void (*ZelAllocatorDeallocateFunc)(ZelAllocator* allocator, void* pointer, size_t bytes);

/* Every block goes back to the allocator it came from, with the size it was asked for. */
struct ZelAllocator
{
    ZelAllocatorAllocateFunc allocate;
    ZelAllocatorDeallocateFunc deallocate;
    uint32_t maxAllocationSize;
    void* userData;
};

/* A terminated byte string (UTF-8) bound to its allocator; data may be NULL for the empty text. */
typedef struct ZelString
{
    ZelAllocator* allocator;
    char* data;
    uint32_t size;
    uint32_t capacity;
} ZelString;

/* The counts of a handle: opaque to callers. */
typedef struct ZelSharedPtrRefCount ZelSharedPtrRefCount;
typedef void (*ZelSharedPtrDeleter)(void* object, ZelAllocator* allocator);

/* Every public object is one of these: copy it to keep the object, release it when done. */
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

/* A vector of strings, laid out as the engine's vectors are: [begin, end) in use. */
typedef struct ZelVector_ZelString
{
    ZelAllocator* allocator;
    ZelString* begin;
    ZelString* end;
    ZelString* capacityEnd;
} ZelVector_ZelString;

ZelAllocator* ZelAllocatorGetDefault(void);

/* A failed construct returns NULL and needs no destruct. */
ZelString* ZelStringConstructCStr(ZelString* s, const char* text, ZelAllocator* allocator);
void ZelStringDestruct(ZelString* s);

ZelSharedPtr* ZelSharedPtrConstructDefault(ZelSharedPtr* ptr);
ZelSharedPtr* ZelSharedPtrConstructCopy(ZelSharedPtr* ptr, const ZelSharedPtr* other);
/* NULL when the object is already gone. */
ZelSharedPtr* ZelSharedPtrConstructFromWeakPtr(ZelSharedPtr* ptr, const ZelWeakPtr* weak);
ZelSharedPtr* ZelSharedPtrAssign(ZelSharedPtr* ptr, const ZelSharedPtr* other);
void ZelSharedPtrDestruct(ZelSharedPtr* ptr);

ZelWeakPtr* ZelWeakPtrConstructDefault(ZelWeakPtr* weak);
ZelWeakPtr* ZelWeakPtrConstructFromSharedPtr(ZelWeakPtr* weak, const ZelSharedPtr* ptr);
ZelWeakPtr* ZelWeakPtrConstructCopy(ZelWeakPtr* weak, const ZelWeakPtr* other);
ZelWeakPtr* ZelWeakPtrAssign(ZelWeakPtr* weak, const ZelWeakPtr* other);
void ZelWeakPtrDestruct(ZelWeakPtr* weak);

#ifdef __cplusplus
}
#endif

#endif
