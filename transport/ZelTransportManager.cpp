#include "transport/ZelTransportManager.h"

#include "Zel/Os/ZelLog.h"

#include <atomic>
#include <string.h>

static std::atomic<int> category_{-1};
static ZelTransportManager defaultManager_;

/* A key over the caller's text for lookups, which only read it. */
static const ZelString* KeyView_(ZelString* key, const char* text, ZelAllocator* allocator)
{
    key->allocator = allocator;
    key->data = (char*)text;
    key->size = (uint32_t)strlen(text);
    key->capacity = key->size;
    return key;
}

ZelTransportManager* ZelTransportManagerConstruct(ZelTransportManager* manager, ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&manager->lock) == NULL)
        return NULL;
    manager->allocator = allocator;
    if (ZelHashMapConstruct(&manager->transports, ZelStringHash, 0, allocator, allocator) == NULL)
    {
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    return manager;
}

void ZelTransportManagerDestruct(ZelTransportManager* manager)
{
    ZelHashMapDestruct(&manager->transports);
    ZelMutexDestruct(&manager->lock);
}

ZelBool ZelTransportManagerRegisterTransport(ZelTransportManager* manager, ZelTransport* transport)
{
    const char* type = ZelTransportGetAddressType(transport);
    ZelHashMapEntry<ZelString, ZelTransport*> entry;
    if (ZelStringConstructCStr(&entry.key, type, manager->allocator) == NULL)
        return ZEL_FALSE;
    entry.value = transport;
    ZelMutexLock(&manager->lock);
    ZelPair<ZelHashMapNode<ZelString, ZelTransport*>*, ZelBool> inserted =
        ZelHashMapInsert(&manager->transports, &entry);
    ZelMutexUnlock(&manager->lock);
    ZelStringDestruct(&entry.key);
    if (inserted.first == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category_, "Could not register transport %s", type);
        return ZEL_FALSE;
    }
    if (!inserted.second)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category_, "Transport %s already registered.", type);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelTransportManagerUnregisterTransport(ZelTransportManager* manager, ZelTransport* transport)
{
    const char* type = ZelTransportGetAddressType(transport);
    ZelString key;
    ZelMutexLock(&manager->lock);
    ZelHashMapNode<ZelString, ZelTransport*>* node =
        ZelHashMapFind(&manager->transports, KeyView_(&key, type, manager->allocator));
    int outcome = 0;
    if (node == ZelHashMapEnd(&manager->transports))
        outcome = 1;
    else if (node->element.value != transport)
        outcome = 2;
    else
        ZelHashMapErase(&manager->transports, node);
    ZelMutexUnlock(&manager->lock);
    if (outcome == 1)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category_, "Unregister failed: type %s not registered", type);
    else if (outcome == 2)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category_,
                "Unregister failed: Not the transport registered for type %s", type);
}

ZelTransport* ZelTransportManagerGetTransport(ZelTransportManager* manager, const char* addressType)
{
    ZelString key;
    ZelTransport* transport = NULL;
    ZelMutexLock(&manager->lock);
    ZelHashMapNode<ZelString, ZelTransport*>* node =
        ZelHashMapFind(&manager->transports, KeyView_(&key, addressType, manager->allocator));
    if (node != ZelHashMapEnd(&manager->transports))
        transport = node->element.value;
    ZelMutexUnlock(&manager->lock);
    if (transport == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category_, "No transport registered for type %s", addressType);
    return transport;
}

ZelTransportManager* ZelTransportManagerGetDefault(void)
{
    return &defaultManager_;
}

ZelBool ZelTransportManagerInitialize(void)
{
    category_ = ZelLogRegisterCategory("ZelTransportManager", "The manager of transport plug-ins.");
    if (category_ < 0)
        return ZEL_FALSE;
    return ZelTransportManagerConstruct(&defaultManager_, ZelAllocatorGetDefault()) != NULL;
}

void ZelTransportManagerUninitialize(void)
{
    ZelTransportManagerDestruct(&defaultManager_);
}

int ZelTransportManagerGetLogCategory(void)
{
    return category_;
}
