#include "Zel/Client/ZelCodecTable.h"

ZelCodecTable* ZelCodecTableConstruct(ZelCodecTable* table, ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&table->lock) == NULL)
        return NULL;
    ZelTreeConstruct(&table->map, allocator);
    table->allocator = allocator;
    return table;
}

void ZelCodecTableDestruct(ZelCodecTable* table)
{
    ZelTreeDestruct(&table->map);
    ZelMutexDestruct(&table->lock);
}

/* The entry of the key, made with both halves empty when new; NULL when it cannot be stored. */
static ZelCodecTableEntry* ZelCodecTableFindOrInsert_(ZelCodecTable* table, const ZelString* key)
{
    ZelKeyValue<ZelString, ZelCodecTableEntry> element;
    element.key = *key; /* borrowed: the insert copies it into a new node */
    element.value = ZelCodecTableEntry{NULL, NULL, NULL, NULL};
    ZelMutexAssertHeld(&table->lock);
    auto inserted = ZelTreeInsert(&table->map, &element);
    if (inserted.first == ZelTreeEnd(&table->map))
        return NULL;
    return &inserted.first->element.value;
}

/* The key is built before the lock is taken, so that registration allocates outside it. */
void ZelCodecTableSetEncoder(ZelCodecTable* table, const char* name, const ZelMediaEncoderOps* ops, void* context)
{
    ZelString key;
    if (name == NULL || ZelStringConstructCStr(&key, name, table->allocator) == NULL)
        return;
    {
        ZelMutexHold hold(&table->lock);
        ZelCodecTableEntry* entry = ZelCodecTableFindOrInsert_(table, &key);
        if (entry != NULL)
        {
            entry->encoderOps = ops;
            entry->encoderContext = context;
        }
    }
    ZelStringDestruct(&key);
}

void ZelCodecTableSetDecoder(ZelCodecTable* table, const char* name, const ZelMediaDecoderOps* ops, void* context)
{
    ZelString key;
    if (name == NULL || ZelStringConstructCStr(&key, name, table->allocator) == NULL)
        return;
    {
        ZelMutexHold hold(&table->lock);
        ZelCodecTableEntry* entry = ZelCodecTableFindOrInsert_(table, &key);
        if (entry != NULL)
        {
            entry->decoderOps = ops;
            entry->decoderContext = context;
        }
    }
    ZelStringDestruct(&key);
}

/* A copy of the entry of the name; false when absent. */
static ZelBool ZelCodecTableLookup_(ZelCodecTable* table, const ZelString* name, ZelCodecTableEntry* out)
{
    ZelMutexHold hold(&table->lock);
    auto node = ZelTreeFind(&table->map, name);
    if (node == ZelTreeEnd(&table->map))
        return ZEL_FALSE;
    *out = node->element.value;
    return ZEL_TRUE;
}

const ZelMediaEncoderOps* ZelCodecTableGetEncoder(ZelCodecTable* table, const ZelString* name, void** context)
{
    ZelCodecTableEntry entry;
    if (!ZelCodecTableLookup_(table, name, &entry))
        return NULL;
    *context = entry.encoderContext;
    return entry.encoderOps;
}

const ZelMediaDecoderOps* ZelCodecTableGetDecoder(ZelCodecTable* table, const ZelString* name, void** context)
{
    ZelCodecTableEntry entry;
    if (!ZelCodecTableLookup_(table, name, &entry))
        return NULL;
    *context = entry.decoderContext;
    return entry.decoderOps;
}

const ZelMediaEncoderOps* ZelCodecTableGetEncoderByCStr(ZelCodecTable* table, const char* name, void** context)
{
    ZelString key;
    if (name == NULL || ZelStringConstructCStr(&key, name, table->allocator) == NULL)
        return NULL;
    const ZelMediaEncoderOps* ops = ZelCodecTableGetEncoder(table, &key, context);
    ZelStringDestruct(&key);
    return ops;
}

const ZelMediaDecoderOps* ZelCodecTableGetDecoderByCStr(ZelCodecTable* table, const char* name, void** context)
{
    ZelString key;
    if (name == NULL || ZelStringConstructCStr(&key, name, table->allocator) == NULL)
        return NULL;
    const ZelMediaDecoderOps* ops = ZelCodecTableGetDecoder(table, &key, context);
    ZelStringDestruct(&key);
    return ops;
}
