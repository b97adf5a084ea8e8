#ifndef ZEL_ICE_ZELRTPPACKETCACHE_H
#define ZEL_ICE_ZELRTPPACKETCACHE_H

#include "Zel/Ice/ZelMediaPayload.h"
#include "Zel/Rtp/ZelRtpHeader.h"

#define ZEL_RTPPACKETCACHE_MAX_SIZE 32767u

#define ZEL_RTPPACKETCACHE_STATE_EMPTY 0u
#define ZEL_RTPPACKETCACHE_STATE_TRACKED 1u /* header only */
#define ZEL_RTPPACKETCACHE_STATE_CACHED 2u  /* header and payload: can be resent */

typedef struct ZelRtpPacketCacheEntry
{
    uint32_t state;
    ZelRtpHeader header; /* its time is unset */
    ZelMediaPayload payload;
    ZelTime addedTime;      /* ZEL_TIME_INFINITE when unset */
    ZelTime retransmitTime; /* ZEL_TIME_INFINITE when never resent */
    uint8_t queued;
    uint8_t nacked;
    uint8_t start;
} ZelRtpPacketCacheEntry;

ZelRtpPacketCacheEntry* ZelRtpPacketCacheEntryConstruct(ZelRtpPacketCacheEntry* entry, ZelAllocator* allocator);
ZelRtpPacketCacheEntry* ZelRtpPacketCacheEntryConstructCopy(ZelRtpPacketCacheEntry* entry,
                                                            const ZelRtpPacketCacheEntry* other);
ZelRtpPacketCacheEntry* ZelRtpPacketCacheEntryAssign(ZelRtpPacketCacheEntry* entry, const ZelRtpPacketCacheEntry* other);
void ZelRtpPacketCacheEntryDestruct(ZelRtpPacketCacheEntry* entry);

template <>
struct ZelElementTraits<ZelRtpPacketCacheEntry>
    : ZelRecordElementTraits<ZelRtpPacketCacheEntry, ZelRtpPacketCacheEntryConstructCopy, ZelRtpPacketCacheEntryAssign,
                             ZelRtpPacketCacheEntryDestruct>
{
};

/* The packets a sender sent, in a ring addressed by sequence number, with a serial window
   [first, last] of valid numbers. No lock: the sender's lock covers it. */
typedef struct ZelRtpPacketCache
{
    ZelVector<ZelRtpPacketCacheEntry> entries;
    uint16_t first;
    uint16_t last;
    /* last counted without wrapping. Slots are taken modulo the size from this count, not from the
       16-bit number: 65536 is no multiple of most sizes, and across the wrap a new packet would push
       out one still inside the window. */
    uint64_t lastExtended;
    uint16_t streamStart; /* the newest packet added as a stream start; 0 before one */
    uint8_t valid;
    ZelAllocator* allocator;
} ZelRtpPacketCache;

/* The cache's module: its dependencies, then its log category. Counted. */
ZelBool ZelPacketCacheInitialize(void);
void ZelPacketCacheUninitialize(void);

ZelRtpPacketCache* ZelRtpPacketCacheConstruct(ZelRtpPacketCache* cache, uint32_t size, ZelAllocator* allocator);
void ZelRtpPacketCacheDestruct(ZelRtpPacketCache* cache);
uint32_t ZelRtpPacketCacheGetSize(const ZelRtpPacketCache* cache);
ZelBool ZelRtpPacketCacheSetSize(ZelRtpPacketCache* cache, uint32_t size);
/* payload may be NULL when copyPayload is false. */
ZelBool ZelRtpPacketCacheAddEntry(ZelRtpPacketCache* cache, const ZelRtpHeader* header, const ZelMediaPayload* payload,
                                  ZelBool copyPayload, ZelBool start);
ZelRtpPacketCacheEntry* ZelRtpPacketCacheGetEntry(ZelRtpPacketCache* cache, uint16_t seq);
ZelBool ZelRtpPacketCacheRemoveEntry(ZelRtpPacketCache* cache, uint16_t seq);
uint16_t ZelRtpPacketCacheGetFirstSeq(const ZelRtpPacketCache* cache);
/* Unlike first, not moved on as the window slides: a NACK older than it asks for a packet that
   an intra frame already made useless. */
uint16_t ZelRtpPacketCacheGetStreamStartSeq(const ZelRtpPacketCache* cache);
uint16_t ZelRtpPacketCacheGetLastSeq(const ZelRtpPacketCache* cache);
ZelBool ZelRtpPacketCacheIsInRange(const ZelRtpPacketCache* cache, uint16_t seq);
ZelBool ZelRtpPacketCacheAccepts(const ZelRtpPacketCache* cache, uint16_t seq);
void ZelRtpPacketCacheAdvanceFirstSeq(ZelRtpPacketCache* cache, uint16_t seq);

ZelTime ZelRtpPacketCacheGetAddedTime(ZelRtpPacketCache* cache, uint16_t seq);
ZelTime ZelRtpPacketCacheGetRetransmitTime(ZelRtpPacketCache* cache, uint16_t seq);
ZelBool ZelRtpPacketCacheSetRetransmitTime(ZelRtpPacketCache* cache, uint16_t seq, ZelTime time);
uint8_t ZelRtpPacketCacheGetNacked(ZelRtpPacketCache* cache, uint16_t seq);
ZelBool ZelRtpPacketCacheSetNacked(ZelRtpPacketCache* cache, uint16_t seq, uint8_t nacked);
uint8_t ZelRtpPacketCacheGetQueued(ZelRtpPacketCache* cache, uint16_t seq);
ZelBool ZelRtpPacketCacheSetQueued(ZelRtpPacketCache* cache, uint16_t seq, uint8_t queued);

#endif
