#ifndef ZEL_CLIENT_ZELLISTENERTOKEN_H
#define ZEL_CLIENT_ZELLISTENERTOKEN_H

#include "Zel/Os/ZelSharedPtr.h"

/* A one-shot notification through a listener holder: any record whose first member is a ZelWeakPtr
   to the listener (a room or a call). Enter and leave each run only while the listener lives; the
   token keeps the holder itself alive. */

typedef struct ZelListenerHolder
{
    ZelWeakPtr listener;
} ZelListenerHolder;

typedef void (*ZelListenerTokenFunc)(void* listener);

typedef struct ZelListenerToken
{
    ZelSharedPtr holder;
    ZelListenerTokenFunc leave;
} ZelListenerToken;

/* The handle, or NULL: nothing runs when the record cannot be allocated; when the handle cannot be
   built after enter ran, leave runs at once under the same liveness rule. */
ZelSharedPtr* ZelListenerTokenConstruct(ZelSharedPtr* handle, const ZelSharedPtr* holder, ZelListenerTokenFunc enter,
                                        ZelListenerTokenFunc leave, ZelAllocator* allocator);
/* The holder record of the token. */
void* ZelListenerTokenGetHolder(const ZelSharedPtr* handle);

#endif
