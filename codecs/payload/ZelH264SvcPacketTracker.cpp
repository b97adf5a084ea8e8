/*
 * Places received SVC packets in the ring of the shared video packet tracker and works out which
 * layers bound their base temporal layer frames. A packet's slot follows from its signed distance
 * to the newest one; its PACSI fills the slot, then its DQ bounds come from the layer table or
 * from an earlier packet and are carried on to later ones. Known bounds show where frames start
 * and end, which lets the shared tracker dismiss gaps, move its last completed slot and, as the
 * last step, request what is still missing. The layer table and the exclusion lists lie beside the
 * ring and count only while marks in the base structure and its entries say so.
 */
#include "codecs/payload/ZelH264SvcPacketTracker.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG((level), ZelH264SvcPacketTrackerGetLogCategory(), __VA_ARGS__)

namespace
{

typedef ZelH264SvcPacketTracker Tracker_;

bool IsMissing_(const ZelVideoPacketTrackerEntry* e)
{
    return e->state == ZEL_VIDEO_PACKET_MISSING || e->state == ZEL_VIDEO_PACKET_TENTATIVE_MISSING;
}

// The table has to go first: the base reset clears layerTablePresent, and after that nothing would
// tell that a table still needs destructing.
void ZelH264SvcPacketTrackerReset_(Tracker_* tracker, ZelBool report, ZelBool keepLists, ZelBool final)
{
    (void)keepLists; /* an entry's list is only read while its has-list mark is set */
    if (tracker->base.layerTablePresent)
        ZelH264LayerParamTableDestruct(&tracker->layerTable);
    ZelVideoPacketTrackerReset(&tracker->base, report, final);
}

// Overwrites the slot but leaves its requested mark alone, so a pending request must be withdrawn
// beforehand, while the entry still holds the old state.
void ZelH264SvcPacketTrackerSetEntry_(Tracker_* tracker, uint32_t index, uint16_t sequenceNumber,
                                      const ZelH264Pacsi* pacsi, const ZelH264LayerIdList* excluded)
{
    ZelVideoPacketTrackerEntry* e = &tracker->base.entries[index];
    e->state = ZEL_VIDEO_PACKET_RECEIVED;
    e->sequenceNumber = sequenceNumber;
    e->deferredRequest = 0;
    e->pictureId = pacsi->IDRPICID;
    e->tl0PicIdx = pacsi->TL0PICIDX;
    e->start = pacsi->S;
    e->end = pacsi->E;
    e->temporalLayer = pacsi->header.temporal_id;
    e->dependencyId = pacsi->header.dependency_id;
    e->qualityId = pacsi->header.quality_id;
    // Packs both layers into one ordered number: dependency 2 with quality 1 gives 33. With
    // dependency up to 7 and quality up to 15 the result stays at or below 127, clear of the 255
    // that CalcDqBounds takes as an error.
    e->dq = (uint8_t)(pacsi->header.dependency_id * 16 + pacsi->header.quality_id);
    e->keyFrame = pacsi->header.idr_flag;
    // The slot may have served an older packet, so its bounds go back to unknown until they are
    // calculated, inherited or carried forward.
    e->lowerBound = ZEL_VIDEO_PACKET_UNKNOWN_BOUND;
    e->upperBound = ZEL_VIDEO_PACKET_UNKNOWN_BOUND;
    e->hasExclusionList = excluded != NULL;
    if (excluded != NULL)
        ZelH264LayerIdListCopy(&tracker->exclusionLists[index], excluded);
}

// Sets the entry's bounds to the first and last DQ of temporal layer 0, after leaving out the
// layers on the entry's exclusion list. A list of 0, 1, 16 gives bounds 0 and 16. On failure the
// entry's bounds stay as they were.
bool CalcDqBounds(Tracker_* tracker, uint32_t index)
{
    if (!tracker->base.layerTablePresent)
        return false;
    ZelVideoPacketTrackerEntry* e = &tracker->base.entries[index];
    ZelH264DqLists lists;
    if (!ZelH264LayerParamTableBuildDqLists(&tracker->layerTable,
                                            e->hasExclusionList ? &tracker->exclusionLists[index] : NULL, &lists))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing DQ table");
        return false;
    }
    // An empty list must be caught here, because count - 1 would wrap around below.
    const uint32_t count = ZelH264DqListsGetCount(&lists, 0);
    if (count == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Zero TL0 layers");
        return false;
    }
    const uint8_t start = ZelH264DqListsGetDq(&lists, 0, 0);
    const uint8_t end = ZelH264DqListsGetDq(&lists, 0, count - 1);
    if (start == 255 || end == 255)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error getting start/end TL0 dq (start = %d, end = %d)", (int)start, (int)end);
        return false;
    }
    e->lowerBound = start;
    e->upperBound = end;
    return true;
}

/* Carries a base-layer packet's bounds to the packets after it, checking the stream where nothing is
   missing: a loss explains any inconsistency after it. */
bool SetDqBoundsForward(Tracker_* tracker, uint32_t index)
{
    ZelVideoPacketTracker* t = &tracker->base;
    const ZelVideoPacketTrackerEntry* from = &t->entries[index];
    // These four follow the walk: they describe the last received packet passed, not the one it
    // began with.
    uint16_t idr = from->pictureId;
    uint8_t tl0 = from->tl0PicIdx;
    uint8_t startDq = from->lowerBound;
    uint8_t endDq = from->upperBound;
    // Once set it stays set: from the first loss on, a mismatch ends the walk quietly with true
    // instead of failing the stream.
    bool gap = false;
    const uint32_t count = ZelVideoPacketTrackerDistance(t, index, t->newest);
    for (uint32_t k = 1; k <= count; ++k)
    {
        const uint32_t i = ZelVideoPacketTrackerIndexAdd(t, index, (int32_t)k);
        ZelVideoPacketTrackerEntry* e = &t->entries[i];
        if (IsMissing_(e))
        {
            gap = true;
            continue;
        }
        // Slots dismissed as not needed are skipped without counting as a gap, so the strict
        // checks go on across them.
        if (e->state != ZEL_VIDEO_PACKET_RECEIVED)
            continue;
        bool first = false;
        // Within one picture id the tl0 index may stay or rise by one, and the rise must come with
        // a temporal layer 0 packet. The cast lets 255 be followed by 0.
        if (e->pictureId == idr)
        {
            if (e->tl0PicIdx != tl0)
            {
                if (e->tl0PicIdx != (uint8_t)(tl0 + 1))
                {
                    if (gap)
                        return true;
                    LOG_(ZEL_LOGLEVEL_DEBUG, "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                         (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)tl0);
                    return false;
                }
                if (e->temporalLayer != 0)
                {
                    if (gap)
                        return true;
                    LOG_(ZEL_LOGLEVEL_DEBUG,
                         "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d with no missing "
                         "packets.",
                         (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)tl0, (int)e->temporalLayer);
                    return false;
                }
                first = true;
            }
        }
        else
        {
            // A new picture id is accepted from a key frame packet alone.
            if (!e->keyFrame)
            {
                if (gap)
                    return true;
                LOG_(ZEL_LOGLEVEL_DEBUG,
                     "Non-Intra packet %d has idr pic id %d when previous idr pic id was %d with no missing packets.",
                     (int)e->sequenceNumber, (int)e->pictureId, (int)idr);
                return false;
            }
            first = true;
        }
        // Bounds that are already known are not overwritten; the walk ends here.
        if (e->lowerBound != ZEL_VIDEO_PACKET_UNKNOWN_BOUND)
            return true;
        tl0 = e->tl0PicIdx;
        // A packet with its own exclusion list may have other bounds than those carried so far.
        // They are calculated anew and become the ones carried from here on.
        if (e->hasExclusionList)
        {
            if (!CalcDqBounds(tracker, i))
                return false;
            idr = e->pictureId;
            startDq = e->lowerBound;
            endDq = e->upperBound;
            continue;
        }
        if (first)
        {
            if (!e->start)
            {
                if (gap)
                    return true;
                LOG_(ZEL_LOGLEVEL_DEBUG, "Packet %d is first with tl0 %d / idr %d, but is not start with no missing packets",
                     (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)e->pictureId);
                return false;
            }
            // The first packet of a base frame must belong to its lowest layer. If startDq is 0
            // and this packet has DQ 16, the packets of the lower layer are lost or the stream is
            // inconsistent.
            if (e->dq != startDq)
            {
                if (gap)
                    return true;
                LOG_(ZEL_LOGLEVEL_DEBUG,
                     "Packet %d is first with tl0 %d / idr %d, but its d/q layers %d/%d do not match startDq 0x%02x with "
                     "no missing packets",
                     (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)e->pictureId, (int)e->dependencyId,
                     (int)e->qualityId, (unsigned)startDq);
                return false;
            }
        }
        e->lowerBound = startDq;
        e->upperBound = endDq;
        // With its bounds filled in, this packet may now be recognised as the start or end of a
        // frame, which was impossible when it arrived. The gap next to it is therefore judged
        // again.
        if (e->temporalLayer == 0)
        {
            if (ZelVideoPacketTrackerIsFrameStart(t, i))
                ZelVideoPacketTrackerCheckCompleteBackward(t, i);
            if (ZelVideoPacketTrackerIsFrameEnd(t, i))
                ZelVideoPacketTrackerCheckCompleteForward(t, i);
        }
        idr = e->pictureId;
    }
    return true;
}

// Takes over the scalability information of a key frame packet and calculates that packet's bounds
// from it. The entry must be filled already, since its key frame mark and sequence number are read
// here.
bool InsertSsei(Tracker_* tracker, uint32_t index, const ZelH264LayerParamTable* ssei)
{
    ZelVideoPacketTracker* t = &tracker->base;
    const ZelVideoPacketTrackerEntry* e = &t->entries[index];
    if (!e->keyFrame)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Received packet %d has SSEI but is not Intra", (int)e->sequenceNumber);
        return false;
    }
    if (t->layerTablePresent)
    {
        // The signed 16-bit difference keeps the order across the wrap: after 65534, packet 2 is
        // newer by 4, while the reverse gives -4 and the present table stays.
        if (t->sseiSequenceKnown && (int16_t)(uint16_t)(e->sequenceNumber - t->lastSseiSequenceNumber) <= 0)
            return true;
        if (ZelH264LayerParamTableAssign(&tracker->layerTable, ssei) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Error assigning copy of ssei");
            return false;
        }
    }
    else if (ZelH264LayerParamTableConstructCopy(&tracker->layerTable, ssei) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing copy of ssei");
        return false;
    }
    // Marked present after the copy has succeeded, because a reset destructs the table whenever
    // this mark is set.
    t->layerTablePresent = 1;
    t->sseiSequenceKnown = 1;
    t->lastSseiSequenceNumber = e->sequenceNumber;
    return CalcDqBounds(tracker, index);
}

// Needs the entry's bounds: while they are unknown, even the first packet of a key frame does not
// count as a start.
bool IntraStart_(const ZelVideoPacketTracker* t, uint32_t index)
{
    return t->entries[index].keyFrame && ZelVideoPacketTrackerIsFrameStart(t, index);
}

// Starts an empty ring at slot 0; the caller must have reset or newly constructed the tracker.
// Index, newest and last completed are all 0, so the walks below cover no slot and a first packet
// requests nothing before it.
ZelBool First_(Tracker_* tracker, uint16_t sequenceNumber, const ZelH264Pacsi* pacsi,
               const ZelH264LayerParamTable* ssei, const ZelH264LayerIdList* excluded)
{
    ZelVideoPacketTracker* t = &tracker->base;
    t->started = 1;
    t->newest = 0;
    t->lastCompleted = 0;
    ZelH264SvcPacketTrackerSetEntry_(tracker, 0, sequenceNumber, pacsi, excluded);
    if (ssei != NULL && !InsertSsei(tracker, 0, ssei))
        return ZEL_FALSE;
    if (IntraStart_(t, 0))
    {
        t->completed = 1;
        ZelVideoPacketTrackerAbandonBefore(t, 0);
    }
    else
        ZelVideoPacketTrackerMarkTentativeBefore(t, 0);
    return ZEL_TRUE;
}

} // namespace

ZelH264SvcPacketTracker* ZelH264SvcPacketTrackerConstruct(ZelH264SvcPacketTracker* tracker, uint32_t capacity,
                                                          ZelVideoPacketTrackerNeededCallback needed,
                                                          ZelVideoPacketTrackerNotNeededCallback notNeeded,
                                                          void* context, ZelAllocator* allocator)
{
    memset(tracker, 0, sizeof *tracker);
    if (ZelVideoPacketTrackerConstruct(&tracker->base, capacity, needed, notNeeded, context, allocator) == NULL)
        return NULL;
    // The base has checked the capacity by now. The lists are left unset, as an entry's list is
    // read only under its hasExclusionList mark.
    tracker->exclusionLists = static_cast<ZelH264LayerIdList*>(
        ZelAllocatorAllocate(allocator, capacity * sizeof(ZelH264LayerIdList)));
    if (tracker->exclusionLists == NULL)
    {
        ZelVideoPacketTrackerDestruct(&tracker->base);
        return NULL;
    }
    ZelH264SvcPacketTrackerReset_(tracker, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE);
    return tracker;
}

void ZelH264SvcPacketTrackerDestruct(ZelH264SvcPacketTracker* tracker)
{
    // Reports outstanding requests as destructed while the ring still exists. The lists are freed
    // before the base as well, since their size and allocator are read from it.
    ZelH264SvcPacketTrackerReset_(tracker, ZEL_TRUE, ZEL_FALSE, ZEL_TRUE);
    if (tracker->exclusionLists != NULL)
        ZelAllocatorDeallocate(tracker->base.allocator, tracker->exclusionLists,
                               tracker->base.size * sizeof(ZelH264LayerIdList));
    tracker->exclusionLists = NULL;
    ZelVideoPacketTrackerDestruct(&tracker->base);
}

void ZelH264SvcPacketTrackerReset(ZelH264SvcPacketTracker* tracker, ZelBool report, ZelBool final)
{
    ZelH264SvcPacketTrackerReset_(tracker, report, ZEL_TRUE, final);
}

// Handles one arrival from slot lookup to requests. A packet already received or older than the
// ring gives true with duplicate set. An early false return skips the flush, so gaps opened by
// this packet stay deferred for a later call.
ZelBool ZelH264SvcPacketTrackerPacketReceived(ZelH264SvcPacketTracker* tracker, uint16_t sequenceNumber,
                                              const ZelH264Pacsi* pacsi, const ZelH264LayerParamTable* ssei,
                                              const ZelH264LayerIdList* excluded, ZelBool* duplicate)
{
    ZelVideoPacketTracker* t = &tracker->base;
    *duplicate = ZEL_FALSE;
    if (excluded != NULL && excluded->count > ZEL_H264_LAYER_ID_LIST_MAX)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Packet %d lists %d excluded layers, more than %d", (int)sequenceNumber,
             (int)excluded->count, ZEL_H264_LAYER_ID_LIST_MAX);
        return ZEL_FALSE;
    }
    if (!t->started)
        return First_(tracker, sequenceNumber, pacsi, ssei, excluded);
    // Signed 16-bit distance from the newest packet: with 65535 as newest, packet 2 is 3 ahead.
    const int32_t d = (int16_t)(uint16_t)(sequenceNumber - t->entries[t->newest].sequenceNumber);
    // The farthest distance that still has a slot of its own. In a ring of 8 it is 7; a distance
    // of 8 would land on the newest packet's slot again.
    const int32_t reach = (int32_t)t->size - 1;
    if (d < -reach)
    {
        *duplicate = ZEL_TRUE;
        return ZEL_TRUE;
    }
    // The jump leaves no overlap with the ring, so open requests are reported as purged and
    // tracking restarts at this packet.
    if (d > reach)
    {
        ZelH264SvcPacketTrackerReset_(tracker, ZEL_TRUE, ZEL_TRUE, ZEL_FALSE);
        return First_(tracker, sequenceNumber, pacsi, ssei, excluded);
    }
    const uint32_t index = ZelVideoPacketTrackerIndexAdd(t, t->newest, d);
    ZelVideoPacketTrackerEntry* e = &t->entries[index];
    // A late packet that had been dismissed is recorded with inherited bounds, but it neither
    // moves the last completed slot nor triggers requests.
    if (d < 0 && e->state == ZEL_VIDEO_PACKET_NOT_NEEDED)
    {
        ZelH264SvcPacketTrackerSetEntry_(tracker, index, sequenceNumber, pacsi, excluded);
        ZelVideoPacketTrackerInheritBounds(t, index);
        return ZEL_TRUE;
    }
    // The number is compared too, because a slot ahead of the newest can still hold a packet one
    // ring length older: in a ring of 8, packet 22 finds 14 there.
    if (e->state == ZEL_VIDEO_PACKET_RECEIVED && e->sequenceNumber == sequenceNumber)
    {
        *duplicate = ZEL_TRUE;
        return ZEL_TRUE;
    }
    // Both calls read the slot's old state and number, so they must precede the refill. Advancing
    // also marks the skipped slots as missing.
    if (d < 0)
        ZelVideoPacketTrackerReportNotNeeded(t, index, ZEL_VIDEO_PACKET_REASON_RECEIVED);
    else if (d > 0)
        ZelVideoPacketTrackerAdvance(t, index);
    ZelH264SvcPacketTrackerSetEntry_(tracker, index, sequenceNumber, pacsi, excluded);

    if (ssei != NULL)
    {
        if (!InsertSsei(tracker, index, ssei))
            return ZEL_FALSE;
    }
    else if (excluded == NULL || !t->layerTablePresent)
        ZelVideoPacketTrackerInheritBounds(t, index);
    else if (!CalcDqBounds(tracker, index))
        return ZEL_FALSE;
    if (e->temporalLayer == 0 && e->lowerBound != ZEL_VIDEO_PACKET_UNKNOWN_BOUND && !SetDqBoundsForward(tracker, index))
        return ZEL_FALSE;

    // Comes before the gap checks because it may move the last completed slot, where their
    // backward search ends.
    if (IntraStart_(t, index))
        ZelVideoPacketTrackerRecordIntraStart(t, index);
    ZelVideoPacketTrackerCheckCompleteBackward(t, index);
    ZelVideoPacketTrackerCheckCompleteForward(t, index);
    // The result is kept until after the flush, so that remaining gaps are requested even when it
    // is false.
    const ZelBool result = ZelVideoPacketTrackerUpdateLastCompleted(t, index);
    ZelVideoPacketTrackerFlushReports(t);
    return result;
}
