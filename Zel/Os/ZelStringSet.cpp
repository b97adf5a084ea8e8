/*
 * Keeps a set of names in a hash map, wrapping each C string in a temporary ZelString key that is
 * destroyed before the call returns.
 */
#include "Zel/Os/ZelStringSet.h"

typedef ZelHashMapEntry<ZelString, void*> Entry_;

ZelStringSet* ZelStringSetConstruct(ZelStringSet* set, ZelAllocator* nodeAllocator, ZelAllocator* bucketAllocator)
{
    return ZelHashMapConstruct(set, ZelStringHash, 0, bucketAllocator, nodeAllocator);
}

void ZelStringSetDestruct(ZelStringSet* set)
{
    ZelHashMapDestruct(set);
}

ZelBool ZelStringSetContains(const ZelStringSet* set, const char* name)
{
    ZelString key;
    // False also when the key cannot be built, so it does not prove the name absent.
    if (ZelStringConstructCStr(&key, name, set->nodes.allocator) == NULL)
        return ZEL_FALSE;
    ZelBool found = ZelHashMapFind(set, &key) != ZelHashMapEnd(set);
    ZelStringDestruct(&key);
    return found;
}

int ZelStringSetAdd(ZelStringSet* set, const char* name)
{
    Entry_ entry;
    if (ZelStringConstructCStr(&entry.key, name, set->nodes.allocator) == NULL)
        return ZEL_KEYED_FAILED;
    entry.value = NULL;
    auto inserted = ZelHashMapInsert(set, &entry);
    ZelStringDestruct(&entry.key);
    // Checked before second, which only tells a new name from one already there.
    if (inserted.first == NULL)
        return ZEL_KEYED_FAILED;
    return inserted.second ? ZEL_KEYED_OK : ZEL_KEYED_PRESENT;
}

int ZelStringSetRemove(ZelStringSet* set, const char* name)
{
    ZelString key;
    if (ZelStringConstructCStr(&key, name, set->nodes.allocator) == NULL)
        return ZEL_KEYED_FAILED;
    uint32_t removed = ZelHashMapEraseKey(set, &key);
    ZelStringDestruct(&key);
    // An absent name and a key that could not be built give the same code.
    return removed ? ZEL_KEYED_OK : ZEL_KEYED_FAILED;
}

int ZelStringSetReplace(ZelStringSet* set, const char* name)
{
    // The result is ignored because an absent name also reports failure, and it is added all the
    // same. If the add then fails, a removed name stays gone.
    ZelStringSetRemove(set, name);
    return ZelStringSetAdd(set, name) == ZEL_KEYED_OK ? ZEL_KEYED_OK : ZEL_KEYED_FAILED;
}
