#ifndef ZEL_ICE_ZELMEDIAPAYLOAD_H
#define ZEL_ICE_ZELMEDIAPAYLOAD_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelHashMap.h"

/* The per-packet bag of typed data that travels with an RTP packet: its payload bytes, the
   extension block it was sent with, and one item per own header extension received with it.
   Items are keyed by four-character codes; copies share their bytes. */

/* Four ASCII characters, the first in the least significant byte: "#PKT" is 0x544B5023. */
#define ZEL_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

#define ZEL_MEDIAPAYLOAD_PACKET ZEL_FOURCC('#', 'P', 'K', 'T')
#define ZEL_MEDIAPAYLOAD_EXTENSION_BLOCK ZEL_FOURCC('#', 'R', 'X', 'H')
#define ZEL_MEDIAPAYLOAD_TFRC ZEL_FOURCC('#', 'T', 'F', 'R')
#define ZEL_MEDIAPAYLOAD_SESSION_SEQ ZEL_FOURCC('#', 'S', 'S', 'Q')
#define ZEL_MEDIAPAYLOAD_ENERGY ZEL_FOURCC('#', 'E', 'N', 'G')
#define ZEL_MEDIAPAYLOAD_SEL_SOURCE_IDENTIFIER ZEL_FOURCC('#', 'S', 'S', 'I')
#define ZEL_MEDIAPAYLOAD_SEL_SOURCE_GENERATION ZEL_FOURCC('#', 'S', 'S', 'G')

/* The bytes are buffer.data[0 .. buffer.size); the block may be absent for an empty item. */
typedef struct ZelMediaPayloadItem
{
    uint32_t code;
    ZelDataBuffer buffer;
} ZelMediaPayloadItem;

/* A block of that capacity, size as requested (contents unspecified); size 0 gives no block. */
ZelMediaPayloadItem* ZelMediaPayloadItemConstruct(ZelMediaPayloadItem* item, uint32_t code, uint32_t size,
                                                  ZelAllocator* allocator);
ZelMediaPayloadItem* ZelMediaPayloadItemConstructFromString(ZelMediaPayloadItem* item, const char* code,
                                                            uint32_t size, ZelAllocator* allocator);
ZelMediaPayloadItem* ZelMediaPayloadItemConstructFromBytes(ZelMediaPayloadItem* item, uint32_t code,
                                                           const void* bytes, uint32_t size, ZelAllocator* allocator);
/* Shares the buffer's block. */
ZelMediaPayloadItem* ZelMediaPayloadItemConstructFromBuffer(ZelMediaPayloadItem* item, uint32_t code,
                                                            const ZelDataBuffer* buffer);
ZelMediaPayloadItem* ZelMediaPayloadItemConstructCopy(ZelMediaPayloadItem* item, const ZelMediaPayloadItem* source);
ZelMediaPayloadItem* ZelMediaPayloadItemAssign(ZelMediaPayloadItem* item, const ZelMediaPayloadItem* source);
void ZelMediaPayloadItemDestruct(ZelMediaPayloadItem* item);
ZelBool ZelMediaPayloadItemEqual(const ZelMediaPayloadItem* a, const ZelMediaPayloadItem* b);
ZelBool ZelMediaPayloadItemLess(const ZelMediaPayloadItem* a, const ZelMediaPayloadItem* b);
uint32_t ZelMediaPayloadCodeFromString(const char* code);

template <>
struct ZelElementTraits<ZelMediaPayloadItem>
    : ZelRecordElementTraits<ZelMediaPayloadItem, ZelMediaPayloadItemConstructCopy, ZelMediaPayloadItemAssign,
                             ZelMediaPayloadItemDestruct>
{
    static ZelBool Equal(const ZelMediaPayloadItem* a, const ZelMediaPayloadItem* b)
    {
        return ZelMediaPayloadItemEqual(a, b);
    }
    static ZelBool Less(const ZelMediaPayloadItem* a, const ZelMediaPayloadItem* b)
    {
        return ZelMediaPayloadItemLess(a, b);
    }
};

/* Must not move once built (the node list's sentinel lives in the record). */
typedef struct ZelMediaPayload
{
    ZelHashMap<uint32_t, ZelMediaPayloadItem> items;
} ZelMediaPayload;

/* b0 + 2 b1 + 3 b2 + 4 b3 over the code's bytes, first character first. */
uint32_t ZelMediaPayloadHashCode(const uint32_t* code);

ZelMediaPayload* ZelMediaPayloadConstruct(ZelMediaPayload* payload, ZelAllocator* allocator);
ZelMediaPayload* ZelMediaPayloadConstructCopy(ZelMediaPayload* payload, const ZelMediaPayload* source);
ZelMediaPayload* ZelMediaPayloadAssign(ZelMediaPayload* payload, const ZelMediaPayload* source);
/* Only between payloads of the same allocators. */
ZelBool ZelMediaPayloadSwap(ZelMediaPayload* a, ZelMediaPayload* b);
void ZelMediaPayloadDestruct(ZelMediaPayload* payload);
void ZelMediaPayloadClear(ZelMediaPayload* payload);
ZelAllocator* ZelMediaPayloadGetAllocator(const ZelMediaPayload* payload);

/* NULL for an absent code or a NULL payload. */
ZelMediaPayloadItem* ZelMediaPayloadFind(ZelMediaPayload* payload, uint32_t code);
/* Stores a copy (sharing the bytes) when the code is absent; the first item of a code stays. */
ZelBool ZelMediaPayloadAdd(ZelMediaPayload* payload, uint32_t code, const ZelMediaPayloadItem* item);
ZelBool ZelMediaPayloadRemove(ZelMediaPayload* payload, uint32_t code);
uint32_t ZelMediaPayloadCount(const ZelMediaPayload* payload, uint32_t code);

template <>
struct ZelElementTraits<ZelMediaPayload>
    : ZelRecordElementTraits<ZelMediaPayload, ZelMediaPayloadConstructCopy, ZelMediaPayloadAssign,
                             ZelMediaPayloadDestruct>
{
};

#endif
