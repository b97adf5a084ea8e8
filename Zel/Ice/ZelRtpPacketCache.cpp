/*
 * Keeps recent RTP packets, or only their bookkeeping, in a ring of entries addressed by sequence
 * number. The numbers from first to last form the window; ZelRtpPacketCacheAddEntry moves it
 * forward, and the lookups go through Find_, which checks the window, the slot and the number
 * stored there. Slots are chosen from a 64-bit extended number, so that the 16-bit wrap does not
 * disturb the ring. While valid is 0 the window has no meaning, and the next added packet defines
 * it. Nothing here locks the cache.
 */
#include "Zel/Ice/ZelRtpPacketCache.h"

#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Rtp/ZelRtp.h"

#include <atomic>

// Holds -1 until registration. Relaxed access is enough, since no other data is published through
// this value.
static std::atomic<int> gCategory_{-1};

static ZelBool ZelPacketCacheRegisterCategory_(void)
{
    int number = ZelLogRegisterCategory("ZelPacketCache", "Packet caching and tracking");
    gCategory_.store(number, std::memory_order_relaxed);
    return number != -1;
}

// Initialize and Uninitialize pass this same variable to the module table functions, so it must be
// shared by both.
static int32_t gModuleStarts_ = 0;

static const ZelModuleTableEntry kModuleTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelRtpInitialize, ZelRtpUninitialize},
    {ZelMediaConnectionInitialize, ZelMediaConnectionUninitialize},
    {ZelPacketCacheRegisterCategory_, NULL},
};

ZelBool ZelPacketCacheInitialize(void)
{
    return ZelModuleTableInitialize(kModuleTable_, ZEL_ARRAY_SIZE(kModuleTable_), &gModuleStarts_);
}

void ZelPacketCacheUninitialize(void)
{
    ZelModuleTableUninitialize(kModuleTable_, ZEL_ARRAY_SIZE(kModuleTable_), &gModuleStarts_);
}

static int Category_(void)
{
    return gCategory_.load(std::memory_order_relaxed);
}

/* ---- entries ---- */

static void EntryResetFields_(ZelRtpPacketCacheEntry* entry)
{
    // The infinite time stands for "not set". The header's own time is not touched here, so
    // callers set it themselves.
    entry->state = ZEL_RTPPACKETCACHE_STATE_EMPTY;
    entry->addedTime = ZEL_TIME_INFINITE;
    entry->retransmitTime = ZEL_TIME_INFINITE;
    entry->queued = 0;
    entry->nacked = 0;
    entry->start = 0;
}

ZelRtpPacketCacheEntry* ZelRtpPacketCacheEntryConstruct(ZelRtpPacketCacheEntry* entry, ZelAllocator* allocator)
{
    if (ZelRtpHeaderConstruct(&entry->header, allocator) == NULL)
        return NULL;
    // If the second part fails, the first is undone, so a NULL result leaves nothing for the
    // caller to destruct.
    if (ZelMediaPayloadConstruct(&entry->payload, allocator) == NULL)
    {
        ZelRtpHeaderDestruct(&entry->header);
        return NULL;
    }
    entry->header.time = ZEL_TIME_INFINITE;
    EntryResetFields_(entry);
    return entry;
}

static void EntryCopyFields_(ZelRtpPacketCacheEntry* entry, const ZelRtpPacketCacheEntry* other)
{
    entry->state = other->state;
    entry->addedTime = other->addedTime;
    entry->retransmitTime = other->retransmitTime;
    entry->queued = other->queued;
    entry->nacked = other->nacked;
    entry->start = other->start;
}

ZelRtpPacketCacheEntry* ZelRtpPacketCacheEntryConstructCopy(ZelRtpPacketCacheEntry* entry,
                                                            const ZelRtpPacketCacheEntry* other)
{
    if (ZelRtpHeaderConstructCopy(&entry->header, &other->header) == NULL)
        return NULL;
    if (ZelMediaPayloadConstructCopy(&entry->payload, &other->payload) == NULL)
    {
        ZelRtpHeaderDestruct(&entry->header);
        return NULL;
    }
    EntryCopyFields_(entry, other);
    return entry;
}

ZelRtpPacketCacheEntry* ZelRtpPacketCacheEntryAssign(ZelRtpPacketCacheEntry* entry, const ZelRtpPacketCacheEntry* other)
{
    // On NULL the payload may already be replaced while the state and times are still the old
    // ones, so the target must then be emptied or discarded.
    if (ZelMediaPayloadAssign(&entry->payload, &other->payload) == NULL ||
        ZelRtpHeaderAssign(&entry->header, &other->header) == NULL)
        return NULL;
    EntryCopyFields_(entry, other);
    return entry;
}

void ZelRtpPacketCacheEntryDestruct(ZelRtpPacketCacheEntry* entry)
{
    ZelMediaPayloadDestruct(&entry->payload);
    ZelRtpHeaderDestruct(&entry->header);
}

/* Empties an entry in place; its storage stays for the next packet. */
static void EntryEmpty_(ZelRtpPacketCacheEntry* entry)
{
    ZelMediaPayloadClear(&entry->payload);
    // The sequence number stays in the header, so an emptied entry is recognised by its state
    // alone.
    entry->header.time = ZEL_TIME_INFINITE;
    EntryResetFields_(entry);
}

/* ---- serial arithmetic ---- */

static ZelBool After_(uint16_t a, uint16_t b)
{
    // The signed 16-bit difference handles the wrap: 2 comes after 65535 because 2 - 65535 is 3
    // modulo 65536. At a distance of exactly 32768, each number is before the other and neither is
    // after.
    return (int16_t)(uint16_t)(a - b) > 0;
}

static ZelBool Before_(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) < 0;
}

/* ---- the cache ---- */

/* Far from both ends, so that counting back never underflows. */
static const uint64_t kExtendedStart_ = 1ull << 32;

static uint32_t Size_(const ZelRtpPacketCache* cache)
{
    return (uint32_t)ZelVectorSize(&cache->entries);
}

// A size that is too large is reduced with a warning, not refused, so callers must go on with the
// returned value.
static uint32_t Limit_(ZelRtpPacketCache* cache, uint32_t size)
{
    if (size <= ZEL_RTPPACKETCACHE_MAX_SIZE)
        return size;
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Requested packet cache size %lu too big, setting to %d for packet cache %p",
            (unsigned long)size, (int)ZEL_RTPPACKETCACHE_MAX_SIZE, (void*)cache);
    return ZEL_RTPPACKETCACHE_MAX_SIZE;
}

static ZelBool MakeEntries_(ZelVector<ZelRtpPacketCacheEntry>* entries, uint32_t size, ZelAllocator* allocator)
{
    // One empty entry serves as the pattern for all slots and is destructed whether or not the
    // copies succeeded.
    ZelRtpPacketCacheEntry empty;
    if (ZelRtpPacketCacheEntryConstruct(&empty, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVectorConstructN(entries, size, &empty, allocator) != NULL;
    ZelRtpPacketCacheEntryDestruct(&empty);
    return ok;
}

ZelRtpPacketCache* ZelRtpPacketCacheConstruct(ZelRtpPacketCache* cache, uint32_t size, ZelAllocator* allocator)
{
    size = Limit_(cache, size);
    if (!MakeEntries_(&cache->entries, size, allocator))
        return NULL;
    // These zeros are placeholders: while valid is 0, InWindow_ rejects every number and Extend_
    // replaces them.
    cache->first = 0;
    cache->last = 0;
    cache->lastExtended = kExtendedStart_;
    cache->streamStart = 0;
    cache->valid = 0;
    cache->allocator = allocator;
    return cache;
}

void ZelRtpPacketCacheDestruct(ZelRtpPacketCache* cache)
{
    ZelVectorDestruct(&cache->entries);
}

uint32_t ZelRtpPacketCacheGetSize(const ZelRtpPacketCache* cache)
{
    return Size_(cache);
}

uint16_t ZelRtpPacketCacheGetFirstSeq(const ZelRtpPacketCache* cache)
{
    return cache->first;
}

uint16_t ZelRtpPacketCacheGetStreamStartSeq(const ZelRtpPacketCache* cache)
{
    return cache->streamStart;
}

uint16_t ZelRtpPacketCacheGetLastSeq(const ZelRtpPacketCache* cache)
{
    return cache->last;
}

static ZelBool InWindow_(const ZelRtpPacketCache* cache, uint16_t seq)
{
    // Both distances are taken modulo 65536, so a window across the wrap works. With first 65530
    // and last 5, 65535 is 6 behind last and 5 past first and is inside; 6 is 65535 behind last
    // and is outside.
    return cache->valid && (uint16_t)(cache->last - seq) < 0x8000 && (uint16_t)(seq - cache->first) < 0x8000;
}

ZelBool ZelRtpPacketCacheIsInRange(const ZelRtpPacketCache* cache, uint16_t seq)
{
    return InWindow_(cache, seq);
}

ZelBool ZelRtpPacketCacheAccepts(const ZelRtpPacketCache* cache, uint16_t seq)
{
    // The exact opposite of the refusal in ZelRtpPacketCacheAddEntry for a packet that is no
    // stream start. A start packet may be added even when this is false, because it resets the
    // cache.
    return Size_(cache) > 0 && (!cache->valid || After_(seq, cache->last) || !Before_(seq, cache->first));
}

void ZelRtpPacketCacheAdvanceFirstSeq(ZelRtpPacketCache* cache, uint16_t seq)
{
    // In a valid cache first only moves forward. Entries that fall behind it are not emptied, but
    // Find_ no longer returns them.
    if (!cache->valid || Before_(cache->first, seq))
        cache->first = seq;
}

/* Only for numbers within 32767 of last. */
static uint32_t Index_(const ZelRtpPacketCache* cache, uint16_t seq)
{
    // The signed distance from last is applied to the extended number: with last 5 and seq 65533
    // it is -8. Taking the 16-bit number modulo the size would break at the wrap: for size 100,
    // 65535 gives slot 35 but its successor 0 gives slot 0.
    uint64_t extended = cache->lastExtended + (int64_t)(int16_t)(uint16_t)(seq - cache->last);
    return (uint32_t)(extended % Size_(cache));
}

static ZelRtpPacketCacheEntry* Find_(const ZelRtpPacketCache* cache, uint16_t seq)
{
    // The size check must come first, because Index_ divides by the size; the window check keeps
    // seq within the range Index_ can handle.
    if (Size_(cache) == 0 || !InWindow_(cache, seq))
        return NULL;
    ZelRtpPacketCacheEntry* entry = cache->entries.begin + Index_(cache, seq);
    // A slot may still hold an older packet that maps to the same place, for instance when the
    // number asked for was lost, so the stored number must match.
    if (entry->state == ZEL_RTPPACKETCACHE_STATE_EMPTY || entry->header.sequenceNumber != seq)
        return NULL;
    return entry;
}

ZelRtpPacketCacheEntry* ZelRtpPacketCacheGetEntry(ZelRtpPacketCache* cache, uint16_t seq)
{
    return Find_(cache, seq);
}

ZelBool ZelRtpPacketCacheRemoveEntry(ZelRtpPacketCache* cache, uint16_t seq)
{
    ZelRtpPacketCacheEntry* entry = Find_(cache, seq);
    if (entry != NULL)
        EntryEmpty_(entry);
    // True even when there was no such entry: afterwards the number is absent in either case.
    return ZEL_TRUE;
}

static void Reset_(ZelRtpPacketCache* cache)
{
    for (ZelRtpPacketCacheEntry* e = cache->entries.begin; e != cache->entries.end; ++e)
        EntryEmpty_(e);
    // Clearing valid is enough to drop the window; Extend_ then sets first, last and lastExtended
    // from the next packet.
    cache->valid = 0;
}

static void Extend_(ZelRtpPacketCache* cache, uint16_t seq)
{
    // A late packet inside the window fills its slot without moving the window.
    if (cache->valid && !After_(seq, cache->last))
        return;
    // The window covers at most as many numbers as there are slots: with size 4 and seq 10, first
    // becomes 7. It is not moved back if first is already further on, as after a stream start.
    uint16_t first = (uint16_t)(seq - Size_(cache) + 1);
    if (!cache->valid || Before_(cache->first, first))
        cache->first = first;
    // The low 16 bits of lastExtended stay equal to last, both for the first packet and for each
    // step forward.
    cache->lastExtended = cache->valid ? cache->lastExtended + (uint16_t)(seq - cache->last) : kExtendedStart_ + seq;
    cache->last = seq;
    cache->valid = 1;
}

ZelBool ZelRtpPacketCacheAddEntry(ZelRtpPacketCache* cache, const ZelRtpHeader* header, const ZelMediaPayload* payload,
                                  ZelBool copyPayload, ZelBool start)
{
    uint16_t s = header->sequenceNumber;
    uint32_t size = Size_(cache);
    if (size == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Not adding entry, c=%p, seq=%d: cacheSize == %lu", (void*)cache, s,
                (unsigned long)size);
        return ZEL_FALSE;
    }
    // Too old for the window and not newer than last. An ordinary packet is refused, whereas a
    // stream start is taken as a jump in numbering and restarts the cache.
    if (cache->valid && !After_(s, cache->last) && Before_(s, cache->first))
    {
        if (!start)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Not adding entry, c=%p, seq=%d: not in range from seq=%d to seq=%d",
                    (void*)cache, s, cache->first, cache->last);
            return ZEL_FALSE;
        }
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Resetting cache: start entry c=%p, seq=%d not in range from seq=%d to seq=%d", (void*)cache, s,
                cache->first, cache->last);
        Reset_(cache);
    }
    // After a reset this finds nothing, as the window is no longer valid, and the packet is added
    // as the first one.
    ZelRtpPacketCacheEntry* entry = Find_(cache, s);
    if (entry != NULL)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Updating repeated entry, c=%p, seq=%d", (void*)cache, s);
    else
    {
        // The window must move before the slot is computed, because Index_ counts from last and a
        // new packet may be far ahead of the old one.
        Extend_(cache, s);
        entry = cache->entries.begin + Index_(cache, s);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Adding entry, c=%p, seq=%d", (void*)cache, s);
    }
    if (start)
    {
        /* A stream start makes every older packet useless for retransmission. */
        if (Before_(cache->first, s))
            cache->first = s;
        cache->streamStart = s;
        entry->start = 1;
    }
    else
        entry->start = 0;
    if (ZelRtpHeaderAssign(&entry->header, header) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error adding RTP Header to cache entry, c=%p, seq=%d", (void*)cache, s);
        // The entry may be half replaced, so it is emptied to keep Find_ from returning it. The
        // window has already moved and stays where it is.
        EntryEmpty_(entry);
        return ZEL_FALSE;
    }
    if (copyPayload && payload != NULL)
    {
        if (ZelMediaPayloadAssign(&entry->payload, payload) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error adding entry, c=%p, seq=%d", (void*)cache, s);
            EntryEmpty_(entry);
            return ZEL_FALSE;
        }
        entry->state = ZEL_RTPPACKETCACHE_STATE_CACHED;
    }
    else
    {
        ZelMediaPayloadClear(&entry->payload);
        // Without a payload the entry still records the number, header and times, and an earlier
        // payload of this slot is cleared.
        entry->state = ZEL_RTPPACKETCACHE_STATE_TRACKED;
    }
    entry->addedTime = ZelTimeGetCurrentMonotonicTime();
    // A repeated packet starts over as well: its earlier retransmit time, queued and nacked values
    // are lost.
    entry->retransmitTime = ZEL_TIME_INFINITE;
    entry->queued = 0;
    entry->nacked = 0;
    // The header assignment above brought in the packet's own time, so the unset value is restored
    // here.
    entry->header.time = ZEL_TIME_INFINITE;
    return ZEL_TRUE;
}

ZelBool ZelRtpPacketCacheSetSize(ZelRtpPacketCache* cache, uint32_t size)
{
    uint32_t old = Size_(cache);
    if (size == old)
        return ZEL_TRUE;
    size = Limit_(cache, size);
    // The limit may have reduced the request to the current size, so the comparison is repeated.
    if (size == old)
        return ZEL_TRUE;
    // Without slots there can be no window; clearing valid also leads to the plain resize below.
    if (size == 0)
        cache->valid = 0;
    if (cache->valid)
    {
        // The slot depends on the size, so entries have to move: extended number 2^32 + 10 is in
        // slot 2 of 4 but in slot 1 of 5. Building a second ring leaves the old one intact if
        // memory runs out.
        ZelVector<ZelRtpPacketCacheEntry> fresh;
        if (!MakeEntries_(&fresh, size, cache->allocator))
            return ZEL_FALSE;
        // Counting back from last keeps the newest packets when the cache shrinks; gaps are simply
        // left empty.
        uint32_t keep = old < size ? old : size;
        for (uint32_t i = 0; i < keep; ++i)
        {
            uint16_t s = (uint16_t)(cache->last - i);
            const ZelRtpPacketCacheEntry* entry = Find_(cache, s);
            uint64_t extended = cache->lastExtended - i;
            // The same formula as in Index_, but with the new size, so lookups find the entries
            // after the swap; lastExtended itself does not change.
            if (entry != NULL && ZelRtpPacketCacheEntryAssign(fresh.begin + extended % size, entry) == NULL)
            {
                ZelVectorDestruct(&fresh);
                return ZEL_FALSE;
            }
        }
        ZelVectorSwap(&fresh, &cache->entries);
        ZelVectorDestruct(&fresh);
        return ZEL_TRUE;
    }
    // With no valid window there are no positions to preserve, so the ring is resized in place and
    // filled up with empty entries.
    ZelRtpPacketCacheEntry empty;
    if (ZelRtpPacketCacheEntryConstruct(&empty, cache->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVectorResize(&cache->entries, size, &empty);
    ZelRtpPacketCacheEntryDestruct(&empty);
    return ok;
}

/* Runs change on the entry of seq; false when there is none. */
template <typename Change>
static ZelBool Update_(ZelRtpPacketCache* cache, uint16_t seq, Change change)
{
    ZelRtpPacketCacheEntry* entry = Find_(cache, seq);
    if (entry == NULL)
        return ZEL_FALSE;
    change(entry);
    return ZEL_TRUE;
}

ZelTime ZelRtpPacketCacheGetAddedTime(ZelRtpPacketCache* cache, uint16_t seq)
{
    const ZelRtpPacketCacheEntry* entry = Find_(cache, seq);
    // The infinite time is also what a missing entry gives; ZelRtpPacketCacheGetEntry tells the
    // two cases apart.
    return entry ? entry->addedTime : ZEL_TIME_INFINITE;
}

ZelTime ZelRtpPacketCacheGetRetransmitTime(ZelRtpPacketCache* cache, uint16_t seq)
{
    const ZelRtpPacketCacheEntry* entry = Find_(cache, seq);
    return entry ? entry->retransmitTime : ZEL_TIME_INFINITE;
}

ZelBool ZelRtpPacketCacheSetRetransmitTime(ZelRtpPacketCache* cache, uint16_t seq, ZelTime time)
{
    return Update_(cache, seq, [time](ZelRtpPacketCacheEntry* e) { e->retransmitTime = time; });
}

uint8_t ZelRtpPacketCacheGetNacked(ZelRtpPacketCache* cache, uint16_t seq)
{
    const ZelRtpPacketCacheEntry* entry = Find_(cache, seq);
    // Zero can mean either a missing entry or a stored zero, and the same holds for the queued
    // value.
    return entry ? entry->nacked : 0;
}

ZelBool ZelRtpPacketCacheSetNacked(ZelRtpPacketCache* cache, uint16_t seq, uint8_t nacked)
{
    return Update_(cache, seq, [nacked](ZelRtpPacketCacheEntry* e) { e->nacked = nacked; });
}

uint8_t ZelRtpPacketCacheGetQueued(ZelRtpPacketCache* cache, uint16_t seq)
{
    const ZelRtpPacketCacheEntry* entry = Find_(cache, seq);
    return entry ? entry->queued : 0;
}

ZelBool ZelRtpPacketCacheSetQueued(ZelRtpPacketCache* cache, uint16_t seq, uint8_t queued)
{
    return Update_(cache, seq, [queued](ZelRtpPacketCacheEntry* e) { e->queued = queued; });
}
