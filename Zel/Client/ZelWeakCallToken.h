#ifndef ZEL_CLIENT_ZELWEAKCALLTOKEN_H
#define ZEL_CLIENT_ZELWEAKCALLTOKEN_H

#include "Zel/Os/ZelSharedPtr.h"

/* A one-shot notification: creating the token runs enter with the target at once; the release of
   its last reference runs leave, but only while the target still lives. The token keeps the target
   only weakly, so whoever drops the last reference closes the interval exactly once. */

typedef void (*ZelWeakCallTokenFunc)(void* target);

typedef struct ZelWeakCallToken
{
    ZelWeakPtr target;
    ZelWeakCallTokenFunc leave;
} ZelWeakCallToken;

/* The handle, or NULL: nothing runs when the record cannot be allocated; when the handle cannot be
   built after enter ran, leave runs at once under the same liveness rule. */
ZelSharedPtr* ZelWeakCallTokenConstruct(ZelSharedPtr* handle, const ZelWeakPtr* target, ZelWeakCallTokenFunc enter,
                                        ZelWeakCallTokenFunc leave, ZelAllocator* allocator);
/* The target object the token was made for (it may be gone). */
void* ZelWeakCallTokenGetTarget(const ZelSharedPtr* handle);

#endif
