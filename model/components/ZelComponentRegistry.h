#ifndef MODEL_COMPONENTS_ZELCOMPONENTREGISTRY_H
#define MODEL_COMPONENTS_ZELCOMPONENTREGISTRY_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelStringPair.h"

/* The head of every component record: the registry never looks past it. */
typedef struct ZelComponentDescription
{
    ZelString address;
    ZelVector<ZelString> features;
} ZelComponentDescription;

ZelComponentDescription* ZelComponentDescriptionConstruct(ZelComponentDescription* description,
                                                          const ZelString* address,
                                                          const ZelVector<ZelString>* features);
void ZelComponentDescriptionDestruct(ZelComponentDescription* description);
ZelSharedPtr* ZelComponentDescriptionCreate(ZelSharedPtr* handle, const ZelString* address,
                                            const ZelVector<ZelString>* features, ZelAllocator* allocator);
void ZelComponentDescriptionDelete(void* description, ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelComponentDescriptionConstruct(ZelSharedPtr* handle,
                                                            ZelComponentDescription* description,
                                                            ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelComponentDescriptionConstructWithDeleter(ZelSharedPtr* handle, void* object,
                                                                       ZelSharedPtrDeleter deleter,
                                                                       ZelAllocator* allocator);
const ZelString* ZelComponentDescriptionGetAddress(const ZelSharedPtr* handle);
const ZelVector<ZelString>* ZelComponentDescriptionGetFeatures(const ZelSharedPtr* handle);
/* Feature order counts. */
ZelBool ZelComponentDescriptionEqual(const ZelSharedPtr* first, const ZelSharedPtr* second);

typedef struct ZelComponentRegistryListener ZelComponentRegistryListener;

/* The owner's listener table may go on past these three slots. */
typedef struct ZelComponentRegistryListenerTable
{
    void (*componentChanged)(ZelComponentRegistryListener* listener, const ZelSharedPtr* component);
    void (*componentRemoved)(ZelComponentRegistryListener* listener, const ZelString* address);
    void (*connectivityChanged)(ZelComponentRegistryListener* listener, const ZelSharedPtr* component,
                                ZelBool unavailable);
} ZelComponentRegistryListenerTable;

struct ZelComponentRegistryListener
{
    const ZelComponentRegistryListenerTable* table;
};

typedef ZelHashMap<ZelString, ZelSharedPtr> ZelHashMap_ZelStringSharedPtr;
typedef ZelVector<ZelStringPair> ZelVector_ZelStringPair;

typedef struct ZelComponentRegistry
{
    const void* operations; /* kept for the owner */
    void* owner;
    ZelVector_ZelStringPair identities; /* {category, type} */
    ZelVector<ZelString> features;
    ZelHashMap_ZelStringSharedPtr components;
    ZelComponentRegistryListener* listener;
    ZelMutex tableLock;    /* identities, features, components; never held during an event */
    ZelMutex listenerLock; /* orders listener replacements */
    ZelCallbackGuard guard;
    ZelAllocator* allocator;
} ZelComponentRegistry;

ZelComponentRegistry* ZelComponentRegistryConstruct(ZelComponentRegistry* registry, void* owner,
                                                    const void* operations, ZelAllocator* allocator);
/* Waits for running event calls first. */
void ZelComponentRegistryDestruct(ZelComponentRegistry* registry);
/* Announces a new or changed component; false, with nothing stored or announced, without memory. */
ZelBool ZelComponentRegistryUpdateComponent(ZelComponentRegistry* registry, const ZelSharedPtr* component);
ZelBool ZelComponentRegistryRemoveComponent(ZelComponentRegistry* registry, const ZelString* address);
/* The caller releases the copy. */
ZelSharedPtr* ZelComponentRegistryFindComponent(ZelComponentRegistry* registry, const ZelString* address,
                                                ZelSharedPtr* handle);
void ZelComponentRegistryNotifyConnectivity(ZelComponentRegistry* registry, const ZelString* address,
                                            ZelBool unavailable);
/* Waits for event calls on other threads; a listener may replace itself from inside its call. */
ZelBool ZelComponentRegistrySetListener(ZelComponentRegistry* registry,
                                        ZelComponentRegistryListener* listener);
void ZelComponentRegistrySetLocalInfo(ZelComponentRegistry* registry,
                                      const ZelVector_ZelStringPair* identities,
                                      const ZelVector<ZelString>* features);
void ZelComponentRegistryGetLocalInfo(ZelComponentRegistry* registry, ZelVector_ZelStringPair* identities,
                                      ZelVector<ZelString>* features);

#endif
