/*
 * Fills the shared packet window from VP9 payload descriptors and leaves completeness and
 * retransmission reports to the ZelVideoPacketTracker functions. A packet is placed by its signed
 * sequence distance from the newest entry; the first packet, or one too far ahead, starts the
 * window through First_. Otherwise the entry is written first, because the steps after it work on
 * that entry, and pending reports are flushed at the end. The module functions for the VP9 payload
 * code are here too and share one start count.
 */
#include "codecs/payload/ZelVp9PacketTracker.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "codecs/payload/ZelVideoPayload.h"

namespace
{

ZelLogCategoryCache category_ = ZEL_LOG_CATEGORY_CACHE_INIT(
    "ZelVp9PacketTracker", "State of received and non-received packets in a VP9 RTP stream");

#define LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&category_), __VA_ARGS__)

ZelLogCategoryCache payloadCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp9Payload", "VP9 Payload Formatting");

// Turns the category number into the yes-or-no answer the module table takes; a negative number
// counts as failure.
ZelBool RegisterPayloadCategory_(void)
{
    return ZelLogCategoryCacheGet(&payloadCategory_) >= 0;
}

ZelBool RegisterCategory_(void)
{
    return ZelLogCategoryCacheGet(&category_) >= 0;
}

int32_t startCount_ = 0;

const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoPayloadModuleInitialize, ZelVideoPayloadModuleUninitialize},
    {RegisterPayloadCategory_, NULL},
    {RegisterCategory_, NULL},
};

bool IsMissing_(const ZelVideoPacketTrackerEntry* e)
{
    return e->state == ZEL_VIDEO_PACKET_MISSING || e->state == ZEL_VIDEO_PACKET_TENTATIVE_MISSING;
}

// Overwrites the slot, request flags included, so a caller that has to withdraw a request does so
// before this call. There is no quality layer: qualityId is 0 and dq is the spatial layer alone.
void ZelVp9PacketTrackerSetEntry_(ZelVideoPacketTracker* t, uint32_t index, uint16_t sequenceNumber,
                                  const ZelVp9PayloadDescriptor* d, ZelBool marker)
{
    ZelVideoPacketTrackerEntry* e = &t->entries[index];
    e->state = ZEL_VIDEO_PACKET_RECEIVED;
    e->sequenceNumber = sequenceNumber;
    e->deferredRequest = 0;
    e->requested = 0;
    e->pictureId = 0;
    // Stays 0 in flexible mode or without layer indices, because the parser clears the descriptor
    // first; such packets compare as equal in SetDqBoundsForward.
    e->tl0PicIdx = d->TL0PICIDX;
    e->start = d->B;
    e->end = d->E;
    e->temporalLayer = d->TID;
    e->dependencyId = d->SID;
    e->qualityId = 0;
    e->dq = d->SID;
    e->keyFrame = !d->P;
    /* A superframe starts at a layer that needs no lower one and ends with the marker. */
    e->lowerBound = d->B && !d->D ? d->SID : 0;
    // With SID 2, E and the marker the bound is 2; without the marker a higher spatial layer may
    // still follow, so it stays unknown.
    e->upperBound = d->E && marker ? d->SID : ZEL_VIDEO_PACKET_UNKNOWN_BOUND;
    e->hasExclusionList = 0;
}

/* Checks the base temporal layer indices after a base layer packet where nothing is missing. */
bool SetDqBoundsForward(ZelVideoPacketTracker* t, uint32_t index)
{
    // Walks from this packet to the newest one and writes no entry. A break in the indices is an
    // error only if no missing packet was passed on the way, since a lost packet could explain it;
    // that is why the mismatch branches return gap.
    uint8_t tl0 = t->entries[index].tl0PicIdx;
    bool gap = false;
    const uint32_t count = ZelVideoPacketTrackerDistance(t, index, t->newest);
    for (uint32_t k = 1; k <= count; ++k)
    {
        const uint32_t i = ZelVideoPacketTrackerIndexAdd(t, index, (int32_t)k);
        const ZelVideoPacketTrackerEntry* e = &t->entries[i];
        if (IsMissing_(e))
        {
            gap = true;
            continue;
        }
        if (e->state != ZEL_VIDEO_PACKET_RECEIVED)
            continue;
        if (e->tl0PicIdx != tl0)
        {
            // The cast lets the index wrap: 255 may be followed by 0.
            if (e->tl0PicIdx != (uint8_t)(tl0 + 1))
            {
                if (!gap)
                    LOG_(ZEL_LOGLEVEL_DEBUG, "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                         (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)tl0);
                return gap;
            }
            // A new index has to begin with a base temporal layer packet; seeing it first on a
            // higher layer means that packet was lost.
            if (e->temporalLayer != 0)
            {
                if (!gap)
                    LOG_(ZEL_LOGLEVEL_DEBUG,
                         "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d with no missing "
                         "packets.",
                         (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)tl0, (int)e->temporalLayer);
                return gap;
            }
            if (!ZelVideoPacketTrackerIsFrameStart(t, i))
            {
                if (!gap)
                    LOG_(ZEL_LOGLEVEL_DEBUG, "Packet %d is first with tl0 %d, but is not start with no missing packets",
                         (int)e->sequenceNumber, (int)e->tl0PicIdx);
                return gap;
            }
        }
        tl0 = e->tl0PicIdx;
    }
    return true;
}

// Expects a freshly reset window, as the constructor and the far-jump path leave it, because
// completed is set here but not cleared.
ZelBool First_(ZelVideoPacketTracker* t, uint16_t sequenceNumber, const ZelVp9PayloadDescriptor* d, ZelBool marker)
{
    t->started = 1;
    t->newest = 0;
    t->lastCompleted = 0;
    ZelVp9PacketTrackerSetEntry_(t, 0, sequenceNumber, d, marker);
    // A packet that is predicted or lies inside a frame may need earlier ones, so those become
    // tentatively missing. With P 0 and B 1 the stream can start here and earlier packets are
    // given up.
    if (d->P || !d->B)
        ZelVideoPacketTrackerMarkTentativeBefore(t, 0);
    else
    {
        t->completed = 1;
        ZelVideoPacketTrackerAbandonBefore(t, 0);
    }
    return ZEL_TRUE;
}

} // namespace

ZelBool ZelVp9PayloadInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

void ZelVp9PayloadUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

int ZelVp9PayloadGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&payloadCategory_);
}

int ZelVp9PacketTrackerGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&category_);
}

ZelVp9PacketTracker* ZelVp9PacketTrackerConstruct(ZelVp9PacketTracker* tracker, uint32_t capacity,
                                                  ZelVideoPacketTrackerNeededCallback needed,
                                                  ZelVideoPacketTrackerNotNeededCallback notNeeded, void* context,
                                                  ZelAllocator* allocator)
{
    if (ZelVideoPacketTrackerConstruct(&tracker->base, capacity, needed, notNeeded, context, allocator) == NULL)
        return NULL;
    ZelVideoPacketTrackerReset(&tracker->base, ZEL_FALSE, ZEL_FALSE);
    return tracker;
}

void ZelVp9PacketTrackerDestruct(ZelVp9PacketTracker* tracker)
{
    // The reset comes first, while the entries still exist, so that open requests can be reported.
    ZelVideoPacketTrackerReset(&tracker->base, ZEL_TRUE, ZEL_TRUE);
    ZelVideoPacketTrackerDestruct(&tracker->base);
}

void ZelVp9PacketTrackerReset(ZelVp9PacketTracker* tracker, ZelBool report, ZelBool final)
{
    ZelVideoPacketTrackerReset(&tracker->base, report, final);
}

ZelBool ZelVp9PacketTrackerPacketReceived(ZelVp9PacketTracker* tracker, uint16_t sequenceNumber, ZelBool marker,
                                          const ZelVp9PayloadDescriptor* descriptor, ZelBool* duplicate)
{
    ZelVideoPacketTracker* t = &tracker->base;
    *duplicate = ZEL_FALSE;
    if (!t->started)
        return First_(t, sequenceNumber, descriptor, marker);
    // The 16-bit difference survives wraparound: with newest 65535, number 2 gives 3 and number
    // 65533 gives -2.
    const int32_t d = (int16_t)(uint16_t)(sequenceNumber - t->entries[t->newest].sequenceNumber);
    const int32_t reach = (int32_t)t->size - 1;
    // Older than the window: no slot is left to compare with, so the packet is passed off as a
    // duplicate and changes nothing.
    if (d < -reach)
    {
        *duplicate = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (d > reach)
    {
        // With 16 slots a distance of 16 no longer fits, so the window is emptied and begun again
        // with this packet.
        ZelVideoPacketTrackerReset(t, ZEL_TRUE, ZEL_FALSE);
        return First_(t, sequenceNumber, descriptor, marker);
    }
    const uint32_t index = ZelVideoPacketTrackerIndexAdd(t, t->newest, d);
    ZelVideoPacketTrackerEntry* e = &t->entries[index];
    // A late arrival at an abandoned position is only recorded; a second copy of it then counts as
    // a duplicate.
    if (d < 0 && e->state == ZEL_VIDEO_PACKET_NOT_NEEDED)
    {
        ZelVp9PacketTrackerSetEntry_(t, index, sequenceNumber, descriptor, marker);
        return ZEL_TRUE;
    }
    // The state alone does not prove a duplicate, as slots are reused: with 16 slots and newest
    // 100, number 103 lands on the slot that held 87.
    if (e->state == ZEL_VIDEO_PACKET_RECEIVED && e->sequenceNumber == sequenceNumber)
    {
        *duplicate = ZEL_TRUE;
        return ZEL_TRUE;
    }
    // Both calls need the slot's old state, so they come before SetEntry_ replaces it.
    if (d < 0)
        ZelVideoPacketTrackerReportNotNeeded(t, index, ZEL_VIDEO_PACKET_REASON_RECEIVED);
    else if (d > 0)
        ZelVideoPacketTrackerAdvance(t, index);
    ZelVp9PacketTrackerSetEntry_(t, index, sequenceNumber, descriptor, marker);
    if (e->temporalLayer == 0 && !SetDqBoundsForward(t, index))
        return ZEL_FALSE;

    if (e->keyFrame && ZelVideoPacketTrackerIsFrameStart(t, index))
        ZelVideoPacketTrackerRecordIntraStart(t, index);
    /* Without layer indices in non-flexible mode nothing tells frames of the base layer apart. */
    if (!descriptor->F && descriptor->L)
    {
        ZelVideoPacketTrackerCheckCompleteBackward(t, index);
        ZelVideoPacketTrackerCheckCompleteForward(t, index);
    }
    // The result is held back so that pending reports go out even when it is false.
    const ZelBool result = ZelVideoPacketTrackerUpdateLastCompleted(t, index);
    ZelVideoPacketTrackerFlushReports(t);
    return result;
}
