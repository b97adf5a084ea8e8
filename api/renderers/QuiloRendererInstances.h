#ifndef API_RENDERERS_QUILORENDERERINSTANCES_H
#define API_RENDERERS_QUILORENDERERINSTANCES_H

/* The renderers' and generic devices' handles over a caller's record and deleter; the vectors of
   remote renderers and devices are declared with their public types. */

#include "Zel/Os/ZelSharedPtr.h"

ZelSharedPtr* ZelSharedPtr_QuiloRemoteRendererConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                                   ZelSharedPtrDeleter deleter,
                                                                   ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_QuiloRemoteRendererStreamConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                                         ZelSharedPtrDeleter deleter,
                                                                         ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_QuiloDeviceConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                           ZelSharedPtrDeleter deleter, ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_QuiloLocalRendererConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                                  ZelSharedPtrDeleter deleter,
                                                                  ZelAllocator* allocator);

#endif
