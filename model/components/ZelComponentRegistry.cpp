#include "model/components/ZelComponentRegistry.h"

ZelComponentDescription* ZelComponentDescriptionConstruct(ZelComponentDescription* description,
                                                          const ZelString* address,
                                                          const ZelVector<ZelString>* features)
{
    if (ZelStringConstructCopy(&description->address, address) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&description->features, features) == NULL)
    {
        ZelStringDestruct(&description->address);
        return NULL;
    }
    return description;
}

void ZelComponentDescriptionDestruct(ZelComponentDescription* description)
{
    ZelStringDestruct(&description->address);
    ZelVectorDestruct(&description->features);
}

void ZelComponentDescriptionDelete(void* description, ZelAllocator* allocator)
{
    ZelComponentDescriptionDestruct(static_cast<ZelComponentDescription*>(description));
    allocator->deallocate(allocator, description, sizeof(ZelComponentDescription));
}

ZelSharedPtr* ZelSharedPtr_ZelComponentDescriptionConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                                       ZelSharedPtrDeleter deleter,
                                                                       ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, object, deleter, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelComponentDescriptionConstruct(ZelSharedPtr* handle,
                                                            ZelComponentDescription* description,
                                                            ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, description, ZelComponentDescriptionDelete, allocator);
}

ZelSharedPtr* ZelComponentDescriptionCreate(ZelSharedPtr* handle, const ZelString* address,
                                            const ZelVector<ZelString>* features, ZelAllocator* allocator)
{
    void* block = ZelAllocatorAllocate(allocator, sizeof(ZelComponentDescription));
    if (block == NULL)
        return NULL;
    ZelComponentDescription* description = static_cast<ZelComponentDescription*>(block);
    if (ZelComponentDescriptionConstruct(description, address, features) == NULL)
    {
        allocator->deallocate(allocator, block, sizeof(ZelComponentDescription));
        return NULL;
    }
    if (ZelSharedPtr_ZelComponentDescriptionConstruct(handle, description, allocator) == NULL)
    {
        ZelComponentDescriptionDelete(description, allocator);
        return NULL;
    }
    return handle;
}

static const ZelComponentDescription* Description_(const ZelSharedPtr* handle)
{
    return static_cast<const ZelComponentDescription*>(handle->object);
}

const ZelString* ZelComponentDescriptionGetAddress(const ZelSharedPtr* handle)
{
    return &Description_(handle)->address;
}

const ZelVector<ZelString>* ZelComponentDescriptionGetFeatures(const ZelSharedPtr* handle)
{
    return &Description_(handle)->features;
}

ZelBool ZelComponentDescriptionEqual(const ZelSharedPtr* first, const ZelSharedPtr* second)
{
    return ZelStringEqual(&Description_(first)->address, &Description_(second)->address) &&
           ZelVectorEqual(&Description_(first)->features, &Description_(second)->features);
}

ZelComponentRegistry* ZelComponentRegistryConstruct(ZelComponentRegistry* registry, void* owner,
                                                    const void* operations, ZelAllocator* allocator)
{
    registry->operations = operations;
    registry->owner = owner;
    registry->listener = NULL;
    registry->allocator = allocator;
    if (ZelMutexConstruct(&registry->tableLock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&registry->listenerLock) == NULL)
    {
        ZelMutexDestruct(&registry->tableLock);
        return NULL;
    }
    ZelVectorConstructEmpty(&registry->identities, allocator);
    ZelVectorConstructEmpty(&registry->features, allocator);
    if (ZelHashMapConstruct(&registry->components, ZelStringHash, 0, allocator, allocator) == NULL)
    {
        ZelMutexDestruct(&registry->listenerLock);
        ZelMutexDestruct(&registry->tableLock);
        return NULL;
    }
    if (ZelCallbackGuardConstruct(&registry->guard, allocator) == NULL)
    {
        ZelHashMapDestruct(&registry->components);
        ZelMutexDestruct(&registry->listenerLock);
        ZelMutexDestruct(&registry->tableLock);
        return NULL;
    }
    return registry;
}

void ZelComponentRegistryDestruct(ZelComponentRegistry* registry)
{
    ZelMutexAssertNotHeld(&registry->tableLock);
    ZelMutexAssertNotHeld(&registry->listenerLock);
    ZelCallbackGuardDisable(&registry->guard);
    ZelCallbackGuardDestruct(&registry->guard);
    ZelHashMapDestruct(&registry->components);
    ZelVectorDestruct(&registry->features);
    ZelVectorDestruct(&registry->identities);
    ZelMutexDestruct(&registry->listenerLock);
    ZelMutexDestruct(&registry->tableLock);
}

/* The guard keeps the listener from being swapped out or destroyed while it runs. */
template <typename Call>
static void Raise_(ZelComponentRegistry* registry, Call call)
{
    if (!ZelCallbackGuardEnter(&registry->guard))
        return;
    if (registry->listener != NULL)
        call(registry->listener);
    ZelCallbackGuardLeave(&registry->guard);
}

ZelBool ZelComponentRegistryUpdateComponent(ZelComponentRegistry* registry, const ZelSharedPtr* component)
{
    ZelKeyValue<ZelString, ZelSharedPtr> entry;
    if (ZelStringConstructCopy(&entry.key, ZelComponentDescriptionGetAddress(component)) == NULL)
        return ZEL_FALSE;
    ZelSharedPtrConstructCopy(&entry.value, component);
    bool announce = false;
    bool stored = true;
    ZelMutexLock(&registry->tableLock);
    ZelPair<ZelHashMapNode<ZelString, ZelSharedPtr>*, ZelBool> r =
        ZelHashMapInsert(&registry->components, &entry);
    if (r.first == NULL)
        stored = false;
    else if (r.second)
        announce = true;
    else if (!ZelComponentDescriptionEqual(&r.first->element.value, component))
    {
        ZelSharedPtrAssign(&r.first->element.value, component);
        announce = true;
    }
    ZelMutexUnlock(&registry->tableLock);
    if (announce)
        Raise_(registry,
               [component](ZelComponentRegistryListener* l) { l->table->componentChanged(l, component); });
    ZelSharedPtrDestruct(&entry.value);
    ZelStringDestruct(&entry.key);
    return stored ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelComponentRegistryRemoveComponent(ZelComponentRegistry* registry, const ZelString* address)
{
    ZelMutexLock(&registry->tableLock);
    uint32_t erased = ZelHashMapEraseKey(&registry->components, address);
    ZelMutexUnlock(&registry->tableLock);
    if (erased == 0)
        return ZEL_FALSE;
    Raise_(registry, [address](ZelComponentRegistryListener* l) { l->table->componentRemoved(l, address); });
    return ZEL_TRUE;
}

ZelSharedPtr* ZelComponentRegistryFindComponent(ZelComponentRegistry* registry, const ZelString* address,
                                                ZelSharedPtr* handle)
{
    ZelSharedPtr* found = NULL;
    ZelMutexLock(&registry->tableLock);
    ZelHashMapNode<ZelString, ZelSharedPtr>* n = ZelHashMapFind(&registry->components, address);
    if (n != ZelHashMapEnd(&registry->components))
        found = ZelSharedPtrConstructCopy(handle, &n->element.value);
    ZelMutexUnlock(&registry->tableLock);
    return found;
}

void ZelComponentRegistryNotifyConnectivity(ZelComponentRegistry* registry, const ZelString* address,
                                            ZelBool unavailable)
{
    ZelSharedPtr component;
    if (ZelComponentRegistryFindComponent(registry, address, &component) == NULL)
        return;
    Raise_(registry, [&component, unavailable](ZelComponentRegistryListener* l)
           { l->table->connectivityChanged(l, &component, unavailable); });
    ZelSharedPtrDestruct(&component);
}

ZelBool ZelComponentRegistrySetListener(ZelComponentRegistry* registry,
                                        ZelComponentRegistryListener* listener)
{
    ZelMutexLock(&registry->listenerLock);
    /* The listener lock stays held on purpose: events never take it. */
    ZelMutexAssertNotHeld(&registry->tableLock);
    ZelCallbackGuardDisable(&registry->guard);
    registry->listener = listener;
    ZelMutexUnlock(&registry->listenerLock);
    ZelCallbackGuardEnable(&registry->guard);
    return ZEL_TRUE;
}

void ZelComponentRegistrySetLocalInfo(ZelComponentRegistry* registry,
                                      const ZelVector_ZelStringPair* identities,
                                      const ZelVector<ZelString>* features)
{
    ZelMutexLock(&registry->tableLock);
    if (identities != NULL)
        ZelVectorAssign(&registry->identities, identities);
    else
        ZelVectorClear(&registry->identities);
    if (features != NULL)
        ZelVectorAssign(&registry->features, features);
    else
        ZelVectorClear(&registry->features);
    ZelMutexUnlock(&registry->tableLock);
}

void ZelComponentRegistryGetLocalInfo(ZelComponentRegistry* registry, ZelVector_ZelStringPair* identities,
                                      ZelVector<ZelString>* features)
{
    ZelMutexLock(&registry->tableLock);
    ZelVectorAssign(identities, &registry->identities);
    ZelVectorAssign(features, &registry->features);
    ZelMutexUnlock(&registry->tableLock);
}
