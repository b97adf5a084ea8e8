#ifndef ZEL_OS_ZELNAMEDCALLBACKREGISTRY_H
#define ZEL_OS_ZELNAMEDCALLBACKREGISTRY_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelString.h"

/* Results of the keyed registrations here and in the string set. */
#define ZEL_KEYED_OK 0      /* added, removed, or in place after a replace */
#define ZEL_KEYED_PRESENT 1 /* already there; nothing changed */
#define ZEL_KEYED_FAILED 2  /* absent, or the entry could not be made */

typedef ZelBool (*ZelNamedCallbackFunc)(const char* name, void* first, void* second, void* userData,
                                        void* context);

/* The name is kept again beside the key so that a handler can be listed without its node. */
typedef struct ZelNamedCallback
{
    ZelString name;
    void* userData;
    ZelNamedCallbackFunc callback; /* may be NULL: dispatch then succeeds without a call */
    ZelAllocator* allocator;
} ZelNamedCallback;

ZelNamedCallback* ZelNamedCallbackConstruct(ZelNamedCallback* value, const char* name, ZelNamedCallbackFunc callback,
                                            void* userData, ZelAllocator* allocator);
ZelNamedCallback* ZelNamedCallbackConstructCopy(ZelNamedCallback* value, const ZelNamedCallback* other);
ZelNamedCallback* ZelNamedCallbackAssign(ZelNamedCallback* value, const ZelNamedCallback* other);
ZelBool ZelNamedCallbackEqual(const ZelNamedCallback* a, const ZelNamedCallback* b);
void ZelNamedCallbackDestruct(ZelNamedCallback* value);

template <>
struct ZelElementTraits<ZelNamedCallback>
    : ZelRecordElementTraits<ZelNamedCallback, ZelNamedCallbackConstructCopy, ZelNamedCallbackAssign,
                             ZelNamedCallbackDestruct>
{
    static ZelBool Equal(const ZelNamedCallback* a, const ZelNamedCallback* b) { return ZelNamedCallbackEqual(a, b); }
};

typedef ZelHashMap<ZelString, ZelNamedCallback> ZelHashMap_ZelStringNamedCallback;
/* Takes no lock: the owner serialises every call, dispatch included. Must not move once built. */
typedef ZelHashMap_ZelStringNamedCallback ZelNamedCallbackRegistry;

ZelNamedCallbackRegistry* ZelNamedCallbackRegistryConstruct(ZelNamedCallbackRegistry* registry,
                                                            ZelAllocator* nodeAllocator,
                                                            ZelAllocator* bucketAllocator);
void ZelNamedCallbackRegistryDestruct(ZelNamedCallbackRegistry* registry);
int ZelNamedCallbackRegistryRegister(ZelNamedCallbackRegistry* registry, const char* name,
                                     ZelNamedCallbackFunc callback, void* userData);
int ZelNamedCallbackRegistryReplace(ZelNamedCallbackRegistry* registry, const char* name,
                                    ZelNamedCallbackFunc callback, void* userData);
int ZelNamedCallbackRegistryUnregister(ZelNamedCallbackRegistry* registry, const char* name);
/* False when the name is absent or the callback answers false; names match byte for byte. */
ZelBool ZelNamedCallbackRegistryDispatch(ZelNamedCallbackRegistry* registry, const char* name, void* first,
                                         void* second, void* context);
/* Appends copies of the names in the map's order; false when a copy cannot be stored. */
ZelBool ZelNamedCallbackRegistryGetNames(const ZelNamedCallbackRegistry* registry, ZelVector<ZelString>* names);

#endif
