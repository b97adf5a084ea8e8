/*
 * Builds and compares tagged byte items and keeps them in a hash map, one item per code. Item
 * constructors come down to two: one allocates a new block, the other shares an existing buffer's
 * block and also serves copying. The payload functions pass their work to the map, which copies
 * and destroys items through the element traits in the header, so a payload must be constructed
 * first and destructed last.
 */
#include "Zel/Ice/ZelMediaPayload.h"

#include <string.h>

// Reads exactly four characters and looks for no terminator, so code must point to at least four
// readable bytes. "#ENG" gives 0x474E4523.
uint32_t ZelMediaPayloadCodeFromString(const char* code)
{
    return ZEL_FOURCC(code[0], code[1], code[2], code[3]);
}

ZelMediaPayloadItem* ZelMediaPayloadItemConstruct(ZelMediaPayloadItem* item, uint32_t code, uint32_t size,
                                                  ZelAllocator* allocator)
{
    if (ZelDataBufferConstruct(&item->buffer, size, allocator) == NULL)
        return NULL;
    item->buffer.size = size;
    item->code = code;
    return item;
}

ZelMediaPayloadItem* ZelMediaPayloadItemConstructFromString(ZelMediaPayloadItem* item, const char* code,
                                                            uint32_t size, ZelAllocator* allocator)
{
    return ZelMediaPayloadItemConstruct(item, ZelMediaPayloadCodeFromString(code), size, allocator);
}

ZelMediaPayloadItem* ZelMediaPayloadItemConstructFromBytes(ZelMediaPayloadItem* item, uint32_t code,
                                                           const void* bytes, uint32_t size, ZelAllocator* allocator)
{
    if (ZelMediaPayloadItemConstruct(item, code, size, allocator) == NULL)
        return NULL;
    // With size 0 there is no block to copy into, and bytes may then be NULL.
    if (size != 0)
        memcpy(item->buffer.data, bytes, size);
    return item;
}

ZelMediaPayloadItem* ZelMediaPayloadItemConstructFromBuffer(ZelMediaPayloadItem* item, uint32_t code,
                                                            const ZelDataBuffer* buffer)
{
    ZelDataBufferConstructCopy(&item->buffer, buffer);
    item->code = code;
    return item;
}

ZelMediaPayloadItem* ZelMediaPayloadItemConstructCopy(ZelMediaPayloadItem* item, const ZelMediaPayloadItem* source)
{
    return ZelMediaPayloadItemConstructFromBuffer(item, source->code, &source->buffer);
}

ZelMediaPayloadItem* ZelMediaPayloadItemAssign(ZelMediaPayloadItem* item, const ZelMediaPayloadItem* source)
{
    ZelDataBufferAssign(&item->buffer, &source->buffer);
    item->code = source->code;
    return item;
}

void ZelMediaPayloadItemDestruct(ZelMediaPayloadItem* item)
{
    ZelDataBufferDestruct(&item->buffer);
}

ZelBool ZelMediaPayloadItemEqual(const ZelMediaPayloadItem* a, const ZelMediaPayloadItem* b)
{
    return a->code == b->code && ZelDataBufferEqual(&a->buffer, &b->buffer);
}

ZelBool ZelMediaPayloadItemLess(const ZelMediaPayloadItem* a, const ZelMediaPayloadItem* b)
{
    // Codes compare as numbers, so the last character weighs most: "#RXH" sorts before "#PKT"
    // because 'H' is below 'T'.
    if (a->code != b->code)
        return a->code < b->code;
    return ZelDataBufferLess(&a->buffer, &b->buffer);
}

uint32_t ZelMediaPayloadHashCode(const uint32_t* code)
{
    uint32_t c = *code;
    // The weights make the position of each character count. "#PKT" gives 35 + 2*80 + 3*75 + 4*84
    // = 756; the largest possible sum is 2550, so nothing overflows.
    return (c & 0xFF) + 2 * ((c >> 8) & 0xFF) + 3 * ((c >> 16) & 0xFF) + 4 * (c >> 24);
}

ZelMediaPayload* ZelMediaPayloadConstruct(ZelMediaPayload* payload, ZelAllocator* allocator)
{
    if (ZelHashMapConstruct(&payload->items, ZelMediaPayloadHashCode, 0, allocator, allocator) == NULL)
        return NULL;
    return payload;
}

ZelMediaPayload* ZelMediaPayloadConstructCopy(ZelMediaPayload* payload, const ZelMediaPayload* source)
{
    return ZelHashMapConstructCopy(&payload->items, &source->items) != NULL ? payload : NULL;
}

ZelMediaPayload* ZelMediaPayloadAssign(ZelMediaPayload* payload, const ZelMediaPayload* source)
{
    return ZelHashMapAssign(&payload->items, &source->items) != NULL ? payload : NULL;
}

ZelBool ZelMediaPayloadSwap(ZelMediaPayload* a, ZelMediaPayload* b)
{
    return ZelHashMapSwap(&a->items, &b->items);
}

void ZelMediaPayloadDestruct(ZelMediaPayload* payload)
{
    ZelHashMapDestruct(&payload->items);
}

void ZelMediaPayloadClear(ZelMediaPayload* payload)
{
    ZelHashMapClear(&payload->items);
}

ZelAllocator* ZelMediaPayloadGetAllocator(const ZelMediaPayload* payload)
{
    return payload->items.nodes.allocator;
}

ZelMediaPayloadItem* ZelMediaPayloadFind(ZelMediaPayload* payload, uint32_t code)
{
    if (payload == NULL)
        return NULL;
    ZelHashMapNode<uint32_t, ZelMediaPayloadItem>* n = ZelHashMapFind(&payload->items, &code);
    // The map reports a miss with its end node. A hit points into the map's own node, so it must
    // not be used once that item is removed.
    return n != ZelHashMapEnd(&payload->items) ? &n->element.value : NULL;
}

ZelBool ZelMediaPayloadAdd(ZelMediaPayload* payload, uint32_t code, const ZelMediaPayloadItem* item)
{
    // The entry borrows the item's block without a reference of its own, so it is not destructed
    // here. The key is the code argument; item->code is stored as it comes.
    ZelKeyValue<uint32_t, ZelMediaPayloadItem> entry = {code, *item};
    auto inserted = ZelHashMapInsert(&payload->items, &entry);
    // False means either that the code was already present or that the insert failed.
    return inserted.first != NULL && inserted.second;
}

ZelBool ZelMediaPayloadRemove(ZelMediaPayload* payload, uint32_t code)
{
    return ZelHashMapEraseKey(&payload->items, &code) > 0;
}

uint32_t ZelMediaPayloadCount(const ZelMediaPayload* payload, uint32_t code)
{
    return ZelHashMapCount(&payload->items, &code);
}
