/*
 * Builds a shared token that runs enter when it is made and leave when its last handle goes. Both
 * find the listener through the weak pointer in the holder record. The token therefore keeps a
 * reference to the holder, and its delete function runs leave before giving that reference back.
 */
#include "Zel/Client/ZelListenerToken.h"

#include <new>

/* Runs the function with the listener while it lives. */
static void ZelListenerTokenCall_(const ZelSharedPtr* holder, ZelListenerTokenFunc func)
{
    const ZelListenerHolder* record = static_cast<const ZelListenerHolder*>(holder->object);
    if (func == NULL || record == NULL)
        return;
    // The strong reference taken here keeps the listener alive for the length of the call. A
    // listener already gone gives an empty pointer, and func is skipped.
    ZelSharedPtr listener;
    if (ZelSharedPtrConstructFromWeakPtr(&listener, &record->listener) == NULL)
        return;
    if (listener.object != NULL)
        func(listener.object);
    ZelSharedPtrDestruct(&listener);
}

static void ZelListenerTokenDelete_(void* object, ZelAllocator* allocator)
{
    ZelListenerToken* token = static_cast<ZelListenerToken*>(object);
    ZelListenerTokenCall_(&token->holder, token->leave);
    ZelSharedPtrDestruct(&token->holder);
    ZelAllocatorDeallocate(allocator, token, sizeof(ZelListenerToken));
}

ZelSharedPtr* ZelListenerTokenConstruct(ZelSharedPtr* handle, const ZelSharedPtr* holder, ZelListenerTokenFunc enter,
                                        ZelListenerTokenFunc leave, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelListenerToken));
    if (memory == NULL)
        return NULL;
    ZelListenerToken* token = new (memory) ZelListenerToken;
    ZelSharedPtrConstructCopy(&token->holder, holder);
    token->leave = leave;
    ZelListenerTokenCall_(&token->holder, enter);
    if (ZelSharedPtrConstruct(handle, token, ZelListenerTokenDelete_, allocator) == NULL)
    {
        ZelListenerTokenDelete_(token, allocator);
        return NULL;
    }
    return handle;
}

void* ZelListenerTokenGetHolder(const ZelSharedPtr* handle)
{
    const ZelListenerToken* token = static_cast<const ZelListenerToken*>(handle->object);
    return token != NULL ? token->holder.object : NULL;
}
