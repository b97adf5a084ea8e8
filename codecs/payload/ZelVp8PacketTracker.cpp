#include "codecs/payload/ZelVp8PacketTracker.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"

static ZelLogCategoryCache gCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT(
    "ZelVp8PacketTracker", "State of received and non-received packets in a VP8 RTP stream");

#define LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategory_), __VA_ARGS__)

ZelBool ZelVp8PacketTrackerInitialize(void)
{
    return ZelLogCategoryCacheGet(&gCategory_) >= 0 && ZelVideoPacketTrackerInitialize();
}

int ZelVp8PacketTrackerGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategory_);
}

ZelVp8PacketTracker* ZelVp8PacketTrackerConstruct(ZelVp8PacketTracker* tracker, uint32_t size,
                                                  ZelVideoPacketTrackerNeededCallback needed,
                                                  ZelVideoPacketTrackerNotNeededCallback notNeeded, void* owner,
                                                  ZelAllocator* allocator)
{
    if (ZelVideoPacketTrackerConstruct(&tracker->base, size, needed, notNeeded, owner, allocator) == NULL)
        return NULL;
    return tracker;
}

void ZelVp8PacketTrackerDestruct(ZelVp8PacketTracker* tracker)
{
    ZelVideoPacketTrackerReset(&tracker->base, ZEL_TRUE, ZEL_TRUE);
    ZelVideoPacketTrackerDestruct(&tracker->base);
}

static void Store_(ZelVideoPacketTracker* t, uint32_t index, uint16_t sequenceNumber,
                   const ZelVp8PayloadDescriptor* d, ZelBool marker)
{
    ZelVideoPacketTrackerEntry* e = &t->entries[index];
    e->state = ZEL_VIDEO_PACKET_RECEIVED;
    e->sequenceNumber = sequenceNumber;
    e->deferredRequest = 0;
    e->requested = 0;
    e->pictureId = d->pictureId;
    e->tl0PicIdx = d->tl0PicIdx;
    e->start = d->startOfPartition && d->partitionIndex == 0;
    e->end = marker ? 1 : 0;
    e->temporalLayer = d->tid;
    /* One layer: every packet's frame is bounded by layer 0. */
    e->dq = 0;
    e->lowerBound = 0;
    e->upperBound = 0;
    e->keyFrame = e->start && d->inverseKeyFrame == 0;
}

static bool KeyStart_(const ZelVideoPacketTrackerEntry* e)
{
    return e->keyFrame && e->start && e->lowerBound != ZEL_VIDEO_PACKET_UNKNOWN_BOUND &&
           e->upperBound != ZEL_VIDEO_PACKET_UNKNOWN_BOUND;
}

/* A base-layer packet that arrived late must agree with the first later packet of its picture. */
static bool SetDqBoundsForward(ZelVideoPacketTracker* t, uint32_t index)
{
    const ZelVideoPacketTrackerEntry* p = &t->entries[index];
    const uint32_t count = ZelVideoPacketTrackerDistance(t, index, t->newest);
    bool sawMissing = false;
    for (uint32_t k = 1; k <= count; ++k)
    {
        const ZelVideoPacketTrackerEntry* e = &t->entries[ZelVideoPacketTrackerIndexAdd(t, index, (int32_t)k)];
        if (e->state == ZEL_VIDEO_PACKET_MISSING || e->state == ZEL_VIDEO_PACKET_TENTATIVE_MISSING)
            sawMissing = true;
        if (e->state != ZEL_VIDEO_PACKET_RECEIVED || e->pictureId != p->pictureId)
            continue;
        const bool next = e->tl0PicIdx == (uint8_t)(p->tl0PicIdx + 1);
        if (e->tl0PicIdx == p->tl0PicIdx || (next && e->temporalLayer == 0 && e->start) || sawMissing)
            return true;
        if (!next)
            LOG_(ZEL_LOGLEVEL_DEBUG, "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                 (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)p->tl0PicIdx);
        else if (e->temporalLayer != 0)
            LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d with no missing packets.",
                 (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)p->tl0PicIdx, (int)e->temporalLayer);
        else
            LOG_(ZEL_LOGLEVEL_DEBUG, "Packet %d is first with tl0 %d / idr %d, but is not start with no missing packets",
                 (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)e->pictureId);
        return false;
    }
    return true;
}

static void StoreFirst_(ZelVideoPacketTracker* t, uint16_t sequenceNumber, const ZelVp8PayloadDescriptor* d,
                        ZelBool marker)
{
    t->started = 1;
    t->newest = 0;
    t->lastCompleted = 0;
    Store_(t, 0, sequenceNumber, d, marker);
    if (KeyStart_(&t->entries[0]))
    {
        t->completed = 1;
        ZelVideoPacketTrackerAbandonBefore(t, 0);
    }
    else
        ZelVideoPacketTrackerMarkTentativeBefore(t, 0);
}

ZelBool ZelVp8PacketTrackerProcessPacket(ZelVp8PacketTracker* tracker, uint16_t sequenceNumber,
                                         const ZelVp8PayloadDescriptor* d, ZelBool marker, ZelBool* alreadyKnown)
{
    ZelVideoPacketTracker* t = &tracker->base;
    *alreadyKnown = ZEL_FALSE;
    if (!t->started)
    {
        StoreFirst_(t, sequenceNumber, d, marker);
        return ZEL_TRUE;
    }
    const int32_t distance = (int16_t)(uint16_t)(sequenceNumber - t->entries[t->newest].sequenceNumber);
    const int32_t reach = (int32_t)t->size - 1;
    if (distance < -reach)
    {
        *alreadyKnown = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (distance > reach)
    {
        ZelVideoPacketTrackerReset(t, ZEL_TRUE, ZEL_FALSE);
        StoreFirst_(t, sequenceNumber, d, marker);
        return ZEL_TRUE;
    }
    const uint32_t index = ZelVideoPacketTrackerIndexAdd(t, t->newest, distance);
    ZelVideoPacketTrackerEntry* e = &t->entries[index];
    if (distance <= 0)
    {
        if (e->state == ZEL_VIDEO_PACKET_NOT_NEEDED)
        {
            Store_(t, index, sequenceNumber, d, marker);
            return ZEL_TRUE;
        }
        if (e->state == ZEL_VIDEO_PACKET_RECEIVED)
        {
            *alreadyKnown = ZEL_TRUE;
            return ZEL_TRUE;
        }
        ZelVideoPacketTrackerReportNotNeeded(t, index, ZEL_VIDEO_PACKET_REASON_RECEIVED);
    }
    else
        ZelVideoPacketTrackerAdvance(t, index);
    Store_(t, index, sequenceNumber, d, marker);
    if (e->temporalLayer == 0 && !SetDqBoundsForward(t, index))
        return ZEL_FALSE;
    if (KeyStart_(e))
        ZelVideoPacketTrackerRecordIntraStart(t, index);
    ZelVideoPacketTrackerCheckCompleteBackward(t, index);
    ZelVideoPacketTrackerCheckCompleteForward(t, index);
    const ZelBool result = ZelVideoPacketTrackerUpdateLastCompleted(t, index);
    ZelVideoPacketTrackerFlushReports(t);
    return result;
}
