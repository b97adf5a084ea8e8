/*
 * Puts the vector operations for remote renderers and devices in one place, together with four
 * constructors that wrap a caller's record in a shared handle. The constructors differ in name
 * alone: each forwards its arguments to ZelSharedPtrConstruct and returns that call's result.
 */
#include "api/QuiloCVector.h"
#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "api/renderers/QuiloRendererInstances.h"

QUILO_C_VECTOR_OPS_(QuiloRemoteRenderer)
QUILO_C_VECTOR_OPS_(QuiloDevice)

/* Handles over a record the caller made, with its own deleter. */
ZelSharedPtr* ZelSharedPtr_QuiloRemoteRendererConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                                   ZelSharedPtrDeleter deleter,
                                                                   ZelAllocator* allocator)
{
    // The record arrives as a void pointer, so the compiler cannot check that it fits the handle's
    // type. The caller must pair this function with the right record and a deleter that can
    // release it.
    return ZelSharedPtrConstruct(handle, object, deleter, allocator);
}
ZelSharedPtr* ZelSharedPtr_QuiloRemoteRendererStreamConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                                         ZelSharedPtrDeleter deleter,
                                                                         ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, object, deleter, allocator);
}
ZelSharedPtr* ZelSharedPtr_QuiloDeviceConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                           ZelSharedPtrDeleter deleter, ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, object, deleter, allocator);
}
ZelSharedPtr* ZelSharedPtr_QuiloLocalRendererConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                                  ZelSharedPtrDeleter deleter,
                                                                  ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, object, deleter, allocator);
}
