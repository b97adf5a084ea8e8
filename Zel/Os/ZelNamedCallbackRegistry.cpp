/*
 * Keeps callbacks in a hash map under their names, and calls one by name with the caller's
 * arguments. Register, unregister and dispatch each build a temporary string key from the C text,
 * using the map's node allocator, and destroy it before they return. Replace is an unregister
 * followed by a register. Failures to build a string come back as the failed or false result, so
 * callers cannot tell them from an absent name when unregistering or dispatching.
 */
#include "Zel/Os/ZelNamedCallbackRegistry.h"

typedef ZelHashMapEntry<ZelString, ZelNamedCallback> Entry_;

ZelNamedCallback* ZelNamedCallbackConstruct(ZelNamedCallback* value, const char* name, ZelNamedCallbackFunc callback,
                                            void* userData, ZelAllocator* allocator)
{
    // The name is the only step that can fail, so it goes first: on NULL there is nothing for the
    // caller to destruct.
    if (ZelStringConstructCStr(&value->name, name, allocator) == NULL)
        return NULL;
    value->userData = userData;
    value->callback = callback;
    value->allocator = allocator;
    return value;
}

ZelNamedCallback* ZelNamedCallbackConstructCopy(ZelNamedCallback* value, const ZelNamedCallback* other)
{
    if (ZelStringConstructCopy(&value->name, &other->name) == NULL)
        return NULL;
    value->userData = other->userData;
    value->callback = other->callback;
    value->allocator = other->allocator;
    return value;
}

ZelNamedCallback* ZelNamedCallbackAssign(ZelNamedCallback* value, const ZelNamedCallback* other)
{
    // A failed name assignment returns before the other fields are touched, so the old callback
    // and user data stay paired.
    if (ZelStringAssign(&value->name, &other->name) == NULL)
        return NULL;
    value->userData = other->userData;
    value->callback = other->callback;
    value->allocator = other->allocator;
    return value;
}

// The allocator is left out: two values with the same name, callback and user data are equal
// wherever their memory comes from.
ZelBool ZelNamedCallbackEqual(const ZelNamedCallback* a, const ZelNamedCallback* b)
{
    return ZelStringEqual(&a->name, &b->name) && a->callback == b->callback && a->userData == b->userData;
}

void ZelNamedCallbackDestruct(ZelNamedCallback* value)
{
    ZelStringDestruct(&value->name);
}

ZelNamedCallbackRegistry* ZelNamedCallbackRegistryConstruct(ZelNamedCallbackRegistry* registry,
                                                            ZelAllocator* nodeAllocator, ZelAllocator* bucketAllocator)
{
    // The map takes the bucket allocator before the node allocator, the reverse of this function's
    // parameters. Both have the same type, so the compiler would not notice a swap.
    return ZelHashMapConstruct(registry, ZelStringHash, 0, bucketAllocator, nodeAllocator);
}

void ZelNamedCallbackRegistryDestruct(ZelNamedCallbackRegistry* registry)
{
    ZelHashMapDestruct(registry);
}

int ZelNamedCallbackRegistryRegister(ZelNamedCallbackRegistry* registry, const char* name,
                                     ZelNamedCallbackFunc callback, void* userData)
{
    ZelAllocator* allocator = registry->nodes.allocator;
    Entry_ entry;
    if (ZelStringConstructCStr(&entry.key, name, allocator) == NULL)
        return ZEL_KEYED_FAILED;
    if (ZelNamedCallbackConstruct(&entry.value, name, callback, userData, allocator) == NULL)
    {
        // Only the key exists at this point, so it is destroyed alone; the entry's full Destruct
        // would also touch the value that was never built.
        ZelStringDestruct(&entry.key);
        return ZEL_KEYED_FAILED;
    }
    auto inserted = ZelHashMapInsert(registry, &entry);
    // The local entry is destroyed on every outcome, before the result is examined, so no return
    // below has strings left to release.
    ZelElementTraits<Entry_>::Destruct(&entry);
    // A NULL first means the entry could not be stored and has to be tested before second, which
    // only tells a new name from one already there. Registering "a" twice gives ZEL_KEYED_OK, then
    // ZEL_KEYED_PRESENT with the first callback still in place.
    if (inserted.first == NULL)
        return ZEL_KEYED_FAILED;
    return inserted.second ? ZEL_KEYED_OK : ZEL_KEYED_PRESENT;
}

int ZelNamedCallbackRegistryUnregister(ZelNamedCallbackRegistry* registry, const char* name)
{
    ZelString key;
    if (ZelStringConstructCStr(&key, name, registry->nodes.allocator) == NULL)
        return ZEL_KEYED_FAILED;
    uint32_t removed = ZelHashMapEraseKey(registry, &key);
    ZelStringDestruct(&key);
    return removed ? ZEL_KEYED_OK : ZEL_KEYED_FAILED;
}

int ZelNamedCallbackRegistryReplace(ZelNamedCallbackRegistry* registry, const char* name,
                                    ZelNamedCallbackFunc callback, void* userData)
{
    // The result is ignored because replacing an absent name simply adds it. The removal comes
    // first, so if the register then fails the name has no callback at all. The name is read again
    // afterwards and must not point into the stored entry.
    ZelNamedCallbackRegistryUnregister(registry, name);
    return ZelNamedCallbackRegistryRegister(registry, name, callback, userData) == ZEL_KEYED_OK ? ZEL_KEYED_OK
                                                                                                : ZEL_KEYED_FAILED;
}

ZelBool ZelNamedCallbackRegistryDispatch(ZelNamedCallbackRegistry* registry, const char* name, void* first,
                                         void* second, void* context)
{
    ZelString key;
    if (ZelStringConstructCStr(&key, name, registry->nodes.allocator) == NULL)
        return ZEL_FALSE;
    auto node = ZelHashMapFind(registry, &key);
    // The node belongs to the map, not to the key, so the key can go before the result is tested
    // and one call covers both exits.
    ZelStringDestruct(&key);
    if (node == ZelHashMapEnd(registry))
        return ZEL_FALSE;
    /* Copied out: the callback may change the registry under us. */
    ZelNamedCallbackFunc callback = node->element.value.callback;
    void* userData = node->element.value.userData;
    if (callback == NULL)
        return ZEL_TRUE;
    // The callback gets the caller's name pointer, not the stored key, and any nonzero answer is
    // turned into ZEL_TRUE.
    return callback(name, first, second, userData, context) ? ZEL_TRUE : ZEL_FALSE;
}

/* Answers false at the first name that cannot be stored: answering true there would pass off a
 * list with names missing as the whole list. */
ZelBool ZelNamedCallbackRegistryGetNames(const ZelNamedCallbackRegistry* registry, ZelVector<ZelString>* names)
{
    // Names appended before a failure stay in the vector, and names it held on entry are kept; the
    // caller clears it if needed.
    for (auto n = ZelHashMapBegin(registry); n != ZelHashMapEnd(registry); n = n->next)
        if (!ZelVectorAppend(names, &n->element.value.name, ZEL_FALSE))
            return ZEL_FALSE;
    return ZEL_TRUE;
}
