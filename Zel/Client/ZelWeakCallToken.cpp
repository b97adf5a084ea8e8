/*
 * Ties a pair of callbacks to the life of a reference-counted record: construction runs enter, and
 * the deleter given to the shared handle runs leave before freeing the record. If building the
 * handle fails, the same deleter is called directly, so an enter that already ran still gets its
 * leave.
 */
#include "Zel/Client/ZelWeakCallToken.h"

#include <new>

static void ZelWeakCallTokenDestruct_(ZelWeakCallToken* token)
{
    ZelSharedPtr target;
    // The strong reference taken here keeps the target alive until leave returns; if the target is
    // already gone, the promotion gives NULL and leave is skipped.
    if (ZelSharedPtrConstructFromWeakPtr(&target, &token->target) != NULL)
    {
        if (target.object != NULL && token->leave != NULL)
            token->leave(target.object);
        ZelSharedPtrDestruct(&target);
    }
    ZelWeakPtrDestruct(&token->target);
}

static void ZelWeakCallTokenDelete_(void* object, ZelAllocator* allocator)
{
    ZelWeakCallToken* token = static_cast<ZelWeakCallToken*>(object);
    ZelWeakCallTokenDestruct_(token);
    ZelAllocatorDeallocate(allocator, token, sizeof(ZelWeakCallToken));
}

ZelSharedPtr* ZelWeakCallTokenConstruct(ZelSharedPtr* handle, const ZelWeakPtr* target, ZelWeakCallTokenFunc enter,
                                        ZelWeakCallTokenFunc leave, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelWeakCallToken));
    if (memory == NULL)
        return NULL;
    ZelWeakCallToken* token = new (memory) ZelWeakCallToken;
    ZelWeakPtrConstructCopy(&token->target, target);
    token->leave = leave;
    if (enter != NULL)
        enter(target->object);
    if (ZelSharedPtrConstruct(handle, token, ZelWeakCallTokenDelete_, allocator) == NULL)
    {
        ZelWeakCallTokenDelete_(token, allocator);
        return NULL;
    }
    return handle;
}

void* ZelWeakCallTokenGetTarget(const ZelSharedPtr* handle)
{
    const ZelWeakCallToken* token = static_cast<const ZelWeakCallToken*>(handle->object);
    return token != NULL ? token->target.object : NULL;
}
