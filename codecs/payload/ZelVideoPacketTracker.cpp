/*
 * Keeps the state of recent packets of a video stream in a ring and tells its owner through two
 * callbacks which packets to request and which requests to drop. Sequence numbers are tied to
 * slots through the newest entry, and lastCompleted marks where the window of interest begins. For
 * a new packet the owner advances the ring, fills the entry and its bounds, records a key frame
 * start, checks the neighbouring gaps, updates lastCompleted and then flushes. Advancing merely
 * marks gaps for a later request, so those that the checks dismiss in between are not asked for.
 */
#include "codecs/payload/ZelVideoPacketTracker.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"

#include <string.h>

static ZelLogCategoryCache gCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT(
    "ZelVideoPacketTracker", "State of received and non-received packets in a video RTP stream");

#define LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&gCategory_), __VA_ARGS__)

ZelBool ZelVideoPacketTrackerInitialize(void)
{
    return ZelLogCategoryCacheGet(&gCategory_) >= 0;
}

int ZelVideoPacketTrackerGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategory_);
}

const char* ZelVideoPacketReasonToString(uint32_t reason)
{
    // The position in the array is the reason's value, so the order must match the constants.
    static const char* const kNames[] = {"unmentioned", "missing",          "tentative missing", "received",
                                         "not needed",  "purged",           "tentative purged",  "tracker destructed"};
    return reason < sizeof kNames / sizeof kNames[0] ? kNames[reason] : "unknown reason";
}

// The bounds need their own value because 0 is a real DQ, that of dependency 0 and quality 0.
static void ClearEntry_(ZelVideoPacketTrackerEntry* e)
{
    memset(e, 0, sizeof *e);
    e->lowerBound = ZEL_VIDEO_PACKET_UNKNOWN_BOUND;
    e->upperBound = ZEL_VIDEO_PACKET_UNKNOWN_BOUND;
}

static bool IsMissing_(const ZelVideoPacketTrackerEntry* e)
{
    return e->state == ZEL_VIDEO_PACKET_MISSING || e->state == ZEL_VIDEO_PACKET_TENTATIVE_MISSING;
}

ZelVideoPacketTracker* ZelVideoPacketTrackerConstruct(ZelVideoPacketTracker* tracker, uint32_t size,
                                                      ZelVideoPacketTrackerNeededCallback needed,
                                                      ZelVideoPacketTrackerNotNeededCallback notNeeded, void* owner,
                                                      ZelAllocator* allocator)
{
    memset(tracker, 0, sizeof *tracker);
    // Sequence distances are read as signed 16-bit numbers. With at most 32767 slots the farthest
    // one is 32766 away, which fits in both directions.
    if (size == 0 || size > 32767)
        return NULL;
    tracker->entries = static_cast<ZelVideoPacketTrackerEntry*>(
        ZelAllocatorAllocate(allocator, size * sizeof(ZelVideoPacketTrackerEntry)));
    if (tracker->entries == NULL)
        return NULL;
    tracker->size = size;
    tracker->neededCallback = needed;
    tracker->notNeededCallback = notNeeded;
    tracker->owner = owner;
    tracker->allocator = allocator;
    // Gives the newly allocated entries their first values. It must not report, since their
    // requested marks are not set yet.
    ZelVideoPacketTrackerReset(tracker, ZEL_FALSE, ZEL_FALSE);
    return tracker;
}

// Frees the ring without any callback; an owner that wants open requests reported has to reset
// with report first.
void ZelVideoPacketTrackerDestruct(ZelVideoPacketTracker* tracker)
{
    if (tracker->entries != NULL)
        ZelAllocatorDeallocate(tracker->allocator, tracker->entries,
                               tracker->size * sizeof(ZelVideoPacketTrackerEntry));
    tracker->entries = NULL;
}

// Withdraws a request at most once. The mark is cleared before the callback, so a nested call for
// the same entry does nothing.
void ZelVideoPacketTrackerReportNotNeeded(ZelVideoPacketTracker* tracker, uint32_t index, uint32_t reason)
{
    ZelVideoPacketTrackerEntry* e = &tracker->entries[index];
    if (!e->requested)
        return;
    e->requested = 0;
    if (tracker->notNeededCallback != NULL)
        tracker->notNeededCallback(tracker, e->sequenceNumber, reason);
}

void ZelVideoPacketTrackerReset(ZelVideoPacketTracker* tracker, ZelBool report, ZelBool destructed)
{
    for (uint32_t i = 0; i < tracker->size; ++i)
    {
        ZelVideoPacketTrackerEntry* e = &tracker->entries[i];
        // The reason depends on the entry's state, so the report has to come before the entry is
        // cleared. Reports follow slot order, which need not be sequence order.
        if (report && e->requested && IsMissing_(e))
            ZelVideoPacketTrackerReportNotNeeded(
                tracker, i,
                destructed ? ZEL_VIDEO_PACKET_REASON_DESTRUCTED
                           : (e->state == ZEL_VIDEO_PACKET_MISSING ? ZEL_VIDEO_PACKET_REASON_PURGED
                                                                   : ZEL_VIDEO_PACKET_REASON_TENTATIVE_PURGED));
        ClearEntry_(e);
    }
    tracker->completed = 0;
    tracker->started = 0;
    // Clears the mark alone. An owner that holds a layer table must destruct it before calling
    // this.
    tracker->layerTablePresent = 0;
    tracker->newest = 0;
    tracker->lastCompleted = 0;
    tracker->watchArmed = 0;
    tracker->watchActive = 0;
    tracker->watchedSequenceNumber = 0;
}

uint32_t ZelVideoPacketTrackerIndexAdd(const ZelVideoPacketTracker* tracker, uint32_t index, int32_t delta)
{
    const int64_t size = tracker->size;
    // The remainder of a negative number is negative in C++, hence the second step: index 1 with
    // delta -3 in a ring of 8 gives -2, then 6.
    return (uint32_t)((((int64_t)index + delta) % size + size) % size);
}

// Counts forward from the first slot to the second, across the ring's end: from 6 to 1 in a ring
// of 8 is 3. Equal slots give 0, so a full turn cannot be expressed.
uint32_t ZelVideoPacketTrackerDistance(const ZelVideoPacketTracker* tracker, uint32_t from, uint32_t index)
{
    return (index + tracker->size - from) % tracker->size;
}

// Derives the number from the newest entry, so it also works for slots that were never filled.
// With packet 10 in slot 2 of 8, slot 7 lies 3 behind and stands for packet 7.
uint16_t ZelVideoPacketTrackerGetSequenceNumber(const ZelVideoPacketTracker* tracker, uint32_t index)
{
    return (uint16_t)(tracker->entries[tracker->newest].sequenceNumber -
                      ZelVideoPacketTrackerDistance(tracker, index, tracker->newest));
}

// While no key frame start is recorded, lastCompleted serves as the earliest slot of the window
// instead.
uint32_t ZelVideoPacketTrackerGetWindowStart(const ZelVideoPacketTracker* tracker)
{
    return tracker->lastCompleted;
}

uint32_t ZelVideoPacketTrackerGetState(const ZelVideoPacketTracker* tracker, uint16_t sequenceNumber)
{
    if (!tracker->started)
        return ZEL_VIDEO_PACKET_UNMENTIONED;
    const int32_t d = (int16_t)(uint16_t)(sequenceNumber - tracker->entries[tracker->newest].sequenceNumber);
    // A ring of 8 covers distances from -7 to 0; anything newer or older has no slot.
    if (d > 0 || d <= -(int32_t)tracker->size)
        return ZEL_VIDEO_PACKET_UNMENTIONED;
    const ZelVideoPacketTrackerEntry* e =
        &tracker->entries[ZelVideoPacketTrackerIndexAdd(tracker, tracker->newest, d)];
    // A slot inside the ring may not have been given a number yet, so position alone does not
    // prove a match.
    return e->sequenceNumber == sequenceNumber ? e->state : (uint32_t)ZEL_VIDEO_PACKET_UNMENTIONED;
}

// Moves the newest position forward and turns the slots passed, the new one included, into missing
// entries. The caller must then fill the new one, as other functions count from its sequence
// number.
void ZelVideoPacketTrackerAdvance(ZelVideoPacketTracker* tracker, uint32_t newest)
{
    const uint32_t steps = ZelVideoPacketTrackerDistance(tracker, tracker->newest, newest);
    const uint16_t base = tracker->entries[tracker->newest].sequenceNumber;
    bool passedCompleted = false;
    for (uint32_t k = 1; k <= steps; ++k)
    {
        const uint32_t i = ZelVideoPacketTrackerIndexAdd(tracker, tracker->newest, (int32_t)k);
        ZelVideoPacketTrackerEntry* e = &tracker->entries[i];
        // The slot is about to be reused, so an open request for its old packet is dropped while
        // the old number and state are still there.
        if (e->requested)
            ZelVideoPacketTrackerReportNotNeeded(tracker, i,
                                                 e->state == ZEL_VIDEO_PACKET_TENTATIVE_MISSING
                                                     ? ZEL_VIDEO_PACKET_REASON_TENTATIVE_PURGED
                                                     : ZEL_VIDEO_PACKET_REASON_PURGED);
        passedCompleted = passedCompleted || i == tracker->lastCompleted;
        const uint16_t sequence = (uint16_t)(base + k);
        if (tracker->watchArmed && sequence == tracker->watchedSequenceNumber)
            tracker->watchArmed = 0;
        ClearEntry_(e);
        e->state = ZEL_VIDEO_PACKET_MISSING;
        e->sequenceNumber = sequence;
        // The request waits for the flush: the packet that opened the gap may itself prove it
        // harmless.
        e->deferredRequest = 1;
    }
    tracker->newest = newest;
    // The last completed slot was reused, so the window restarts at the oldest slot. In a ring of
    // 8, moving from 2 to 5 over a last completed slot 4 leaves it at 6 with nothing completed.
    if (passedCompleted)
    {
        tracker->completed = 0;
        tracker->lastCompleted = ZelVideoPacketTrackerIndexAdd(tracker, newest, 1);
    }
}

/* Calls visit(i) for index - 1, index - 2, ... down to and including stop. */
template <typename Visit>
static void WalkBack_(ZelVideoPacketTracker* tracker, uint32_t index, uint32_t stop, Visit visit)
{
    // If stop equals index the count is 0 and nothing is visited.
    const uint32_t count = ZelVideoPacketTrackerDistance(tracker, stop, index);
    for (uint32_t k = 1; k <= count; ++k)
        visit(ZelVideoPacketTrackerIndexAdd(tracker, index, -(int32_t)k));
}

// Used while no key frame start is known: gaps back to lastCompleted are requested at once, but
// marked as tentative because a key frame start found later can make them unnecessary.
void ZelVideoPacketTrackerMarkTentativeBefore(ZelVideoPacketTracker* tracker, uint32_t index)
{
    WalkBack_(tracker, index, tracker->lastCompleted,
              [&](uint32_t i)
              {
                  ZelVideoPacketTrackerEntry* e = &tracker->entries[i];
                  // Received and dismissed packets keep their state.
                  if (e->state != ZEL_VIDEO_PACKET_UNMENTIONED && !IsMissing_(e))
                      return;
                  e->state = ZEL_VIDEO_PACKET_TENTATIVE_MISSING;
                  e->sequenceNumber = ZelVideoPacketTrackerGetSequenceNumber(tracker, i);
                  e->deferredRequest = 0;
                  // An entry that is already requested is not announced again.
                  if (!e->requested)
                  {
                      e->requested = 1;
                      if (tracker->neededCallback != NULL)
                          tracker->neededCallback(tracker, e->sequenceNumber);
                  }
              });
}

// Once a key frame start is known, the gaps after it are truly needed. Just the state changes, as
// tentative entries were requested when they were marked.
void ZelVideoPacketTrackerConfirmMissingAfter(ZelVideoPacketTracker* tracker, uint32_t index)
{
    const uint32_t count = ZelVideoPacketTrackerDistance(tracker, index, tracker->newest);
    for (uint32_t k = 1; k <= count; ++k)
    {
        ZelVideoPacketTrackerEntry* e = &tracker->entries[ZelVideoPacketTrackerIndexAdd(tracker, index, (int32_t)k)];
        if (e->state == ZEL_VIDEO_PACKET_TENTATIVE_MISSING)
            e->state = ZEL_VIDEO_PACKET_MISSING;
    }
}

static void Abandon_(ZelVideoPacketTracker* tracker, uint32_t i)
{
    ZelVideoPacketTrackerEntry* e = &tracker->entries[i];
    if (e->state == ZEL_VIDEO_PACKET_RECEIVED || e->state == ZEL_VIDEO_PACKET_NOT_NEEDED)
        return;
    // Clearing the deferred mark keeps the flush from asking for the packet; the report then
    // withdraws a request that had already gone out.
    e->deferredRequest = 0;
    ZelVideoPacketTrackerReportNotNeeded(tracker, i, ZEL_VIDEO_PACKET_REASON_NOT_NEEDED);
    e->state = ZEL_VIDEO_PACKET_NOT_NEEDED;
}

void ZelVideoPacketTrackerAbandonBefore(ZelVideoPacketTracker* tracker, uint32_t index)
{
    // With a completed slot the walk ends there. Otherwise it covers the ring back to its oldest
    // slot, the one after the newest: slot 6 when the newest is 5 in a ring of 8.
    const uint32_t stop =
        tracker->completed ? tracker->lastCompleted : ZelVideoPacketTrackerIndexAdd(tracker, tracker->newest, 1);
    WalkBack_(tracker, index, stop,
              [&](uint32_t i)
              {
                  if (IsMissing_(&tracker->entries[i]))
                      Abandon_(tracker, i);
              });
}

// Dismisses the packets between two received ones when the layer marks prove that no base temporal
// layer packet is among them. Callers pass nearest received neighbours; with a distance below 2
// nothing lies between them.
void ZelVideoPacketTrackerAbandonBetween(ZelVideoPacketTracker* tracker, uint32_t first, uint32_t last)
{
    const ZelVideoPacketTrackerEntry* a = &tracker->entries[first];
    const ZelVideoPacketTrackerEntry* b = &tracker->entries[last];
    const uint32_t distance = ZelVideoPacketTrackerDistance(tracker, first, last);
    if (a->state != ZEL_VIDEO_PACKET_RECEIVED || b->state != ZEL_VIDEO_PACKET_RECEIVED || distance < 2 ||
        a->pictureId != b->pictureId)
        return;
    // If the earlier packet is in the base layer but does not end its frame, the gap may hold the
    // rest of that frame.
    if (a->temporalLayer == 0 &&
        !(a->end && a->upperBound != ZEL_VIDEO_PACKET_UNKNOWN_BOUND && a->upperBound == a->dq))
        return;
    if (b->temporalLayer == 0)
    {
        // The later base packet must open the very next base frame. Going from index 7 to 9 means
        // frame 8 is in the gap, while 255 to 0 is a normal step.
        if (!(b->start && b->lowerBound != ZEL_VIDEO_PACKET_UNKNOWN_BOUND && b->lowerBound == b->dq) ||
            b->tl0PicIdx != (uint8_t)(a->tl0PicIdx + 1))
            return;
    }
    else if (b->tl0PicIdx != a->tl0PicIdx)
        return;
    for (uint32_t k = 1; k < distance; ++k)
        Abandon_(tracker, ZelVideoPacketTrackerIndexAdd(tracker, first, (int32_t)k));
}

// Searches from the slot before index down to lastCompleted inclusive and returns the nearest
// match, or -1. A slot always fits the signed result because the ring has at most 32767.
int32_t ZelVideoPacketTrackerFindReceivedBackward(const ZelVideoPacketTracker* tracker, uint32_t index)
{
    const uint32_t count = ZelVideoPacketTrackerDistance(tracker, tracker->lastCompleted, index);
    for (uint32_t k = 1; k <= count; ++k)
    {
        const uint32_t i = ZelVideoPacketTrackerIndexAdd(tracker, index, -(int32_t)k);
        if (tracker->entries[i].state == ZEL_VIDEO_PACKET_RECEIVED)
            return (int32_t)i;
    }
    return -1;
}

int32_t ZelVideoPacketTrackerFindReceivedForward(const ZelVideoPacketTracker* tracker, uint32_t index)
{
    const uint32_t count = ZelVideoPacketTrackerDistance(tracker, index, tracker->newest);
    for (uint32_t k = 1; k <= count; ++k)
    {
        const uint32_t i = ZelVideoPacketTrackerIndexAdd(tracker, index, (int32_t)k);
        if (tracker->entries[i].state == ZEL_VIDEO_PACKET_RECEIVED)
            return (int32_t)i;
    }
    return -1;
}

// The nearest received neighbour is taken, so whatever lies in between has not been received.
void ZelVideoPacketTrackerCheckCompleteBackward(ZelVideoPacketTracker* tracker, uint32_t index)
{
    const int32_t before = ZelVideoPacketTrackerFindReceivedBackward(tracker, index);
    if (before >= 0)
        ZelVideoPacketTrackerAbandonBetween(tracker, (uint32_t)before, index);
}

void ZelVideoPacketTrackerCheckCompleteForward(ZelVideoPacketTracker* tracker, uint32_t index)
{
    const int32_t after = ZelVideoPacketTrackerFindReceivedForward(tracker, index);
    if (after >= 0)
        ZelVideoPacketTrackerAbandonBetween(tracker, index, (uint32_t)after);
}

// The start mark alone is not enough, since it can appear in more than one layer: with bounds 0
// and 16, a start mark at DQ 16 opens a layer but not the frame.
ZelBool ZelVideoPacketTrackerIsFrameStart(const ZelVideoPacketTracker* tracker, uint32_t index)
{
    const ZelVideoPacketTrackerEntry* e = &tracker->entries[index];
    return e->start && e->lowerBound != ZEL_VIDEO_PACKET_UNKNOWN_BOUND && e->lowerBound == e->dq;
}

// Mirrors the start test with the upper bound: with bounds 0 and 16, an end mark at DQ 0 still
// leaves DQ 16 to come.
ZelBool ZelVideoPacketTrackerIsFrameEnd(const ZelVideoPacketTracker* tracker, uint32_t index)
{
    const ZelVideoPacketTrackerEntry* e = &tracker->entries[index];
    return e->end && e->upperBound != ZEL_VIDEO_PACKET_UNKNOWN_BOUND && e->upperBound == e->dq;
}

// Copies the bounds of the nearest earlier received packet if both have the same picture id.
// Without a match the entry is left unchanged, which is not treated as an error.
void ZelVideoPacketTrackerInheritBounds(ZelVideoPacketTracker* tracker, uint32_t index)
{
    const int32_t before = ZelVideoPacketTrackerFindReceivedBackward(tracker, index);
    if (before < 0)
        return;
    const ZelVideoPacketTrackerEntry* p = &tracker->entries[before];
    ZelVideoPacketTrackerEntry* e = &tracker->entries[index];
    if (p->lowerBound == ZEL_VIDEO_PACKET_UNKNOWN_BOUND || p->upperBound == ZEL_VIDEO_PACKET_UNKNOWN_BOUND ||
        p->pictureId != e->pictureId)
        return;
    const bool sameIndex = p->tl0PicIdx == e->tl0PicIdx;
    // Bounds also carry over to the next base frame, but just through its first packet: a packet
    // from further inside does not show that the frame begins at the same DQ.
    const bool nextStart = e->tl0PicIdx == (uint8_t)(p->tl0PicIdx + 1) && e->temporalLayer == 0 && e->start &&
                           e->dq == p->lowerBound;
    if (sameIndex || nextStart)
    {
        e->lowerBound = p->lowerBound;
        e->upperBound = p->upperBound;
    }
}

void ZelVideoPacketTrackerRecordIntraStart(ZelVideoPacketTracker* t, uint32_t index)
{
    // Newer means between lastCompleted and the newest slot. In a ring of 8 with lastCompleted 6
    // and newest 2, slot 1 is 3 ahead and counts; slot 4 is 6 ahead, beyond the newest at 4, and
    // does not.
    const bool newer = !t->completed || (index != t->lastCompleted &&
                                         ZelVideoPacketTrackerDistance(t, t->lastCompleted, index) <=
                                             ZelVideoPacketTrackerDistance(t, t->lastCompleted, t->newest));
    if (!newer)
        return;
    const bool first = !t->completed;
    // Must run before the fields below change, because it takes the end of its walk from the old
    // completed state.
    ZelVideoPacketTrackerAbandonBefore(t, index);
    if (first)
        ZelVideoPacketTrackerConfirmMissingAfter(t, index);
    t->completed = 1;
    t->lastCompleted = index;
}

// Sends the requests put off by the advance, from lastCompleted to the newest slot. Both marks
// change before the callback, so a gap is asked for once.
void ZelVideoPacketTrackerFlushReports(ZelVideoPacketTracker* tracker)
{
    const uint32_t count = ZelVideoPacketTrackerDistance(tracker, tracker->lastCompleted, tracker->newest);
    for (uint32_t k = 0; k <= count; ++k)
    {
        ZelVideoPacketTrackerEntry* e =
            &tracker->entries[ZelVideoPacketTrackerIndexAdd(tracker, tracker->lastCompleted, (int32_t)k)];
        if (!e->deferredRequest || !IsMissing_(e))
            continue;
        e->deferredRequest = 0;
        e->requested = 1;
        if (tracker->neededCallback != NULL)
            tracker->neededCallback(tracker, e->sequenceNumber);
    }
}

// Moves lastCompleted as far as the received packets allow. False means that waiting for
// outstanding packets will not help: there is no gap left that could bring a key frame start, or a
// received packet has no bounds.
ZelBool ZelVideoPacketTrackerUpdateLastCompleted(ZelVideoPacketTracker* tracker, uint32_t index)
{
    if (!tracker->completed)
    {
        // A greater distance from the newest slot means this packet precedes the earliest one so
        // far.
        const uint32_t fromNewest = ZelVideoPacketTrackerDistance(tracker, index, tracker->newest);
        if (fromNewest > ZelVideoPacketTrackerDistance(tracker, tracker->lastCompleted, tracker->newest))
        {
            /* What lies between an early arrival and the packets after it was never passed over. A
               first packet asks for nothing before it: a receiver that joins a running stream would
               otherwise ask for the whole ring of packets it never needs, and its sender would resend
               them all at once; only the gap an earlier arrival opens is asked for, here. */
            const uint32_t earliest = tracker->lastCompleted;
            // Set before the marking, whose walk ends at lastCompleted. If packet 97 arrives when
            // 100 was the earliest, 99 and 98 are requested and 97 itself is passed over as
            // received.
            tracker->lastCompleted = index;
            ZelVideoPacketTrackerMarkTentativeBefore(tracker, earliest);
        }
        const uint32_t count = ZelVideoPacketTrackerDistance(tracker, tracker->lastCompleted, tracker->newest);
        for (uint32_t k = 0; k <= count; ++k)
            if (IsMissing_(&tracker->entries[ZelVideoPacketTrackerIndexAdd(tracker, tracker->lastCompleted,
                                                                           (int32_t)k)]))
                return ZEL_TRUE;
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "No space for missing or tentative-missing packet found before earliest received packet %d when no "
             "completed packets",
             (int)tracker->entries[tracker->lastCompleted].sequenceNumber);
        return ZEL_FALSE;
    }
    const uint32_t count = ZelVideoPacketTrackerDistance(tracker, tracker->lastCompleted, tracker->newest);
    // Kept apart because lastCompleted moves inside the loop while the steps count from the old
    // position.
    const uint32_t start = tracker->lastCompleted;
    for (uint32_t k = 1; k <= count; ++k)
    {
        const uint32_t i = ZelVideoPacketTrackerIndexAdd(tracker, start, (int32_t)k);
        const ZelVideoPacketTrackerEntry* e = &tracker->entries[i];
        // The first gap ends the advance; a dismissed slot does not. With 10 completed, 11
        // received, 12 not needed, 13 received and 14 missing, the result is 13.
        if (IsMissing_(e))
            break;
        if (e->state != ZEL_VIDEO_PACKET_RECEIVED)
            continue;
        /* Inside a VP9 superframe a packet knows only where it starts; that is bounds enough, or every
           packet but the last of a superframe would ask for an intra frame. */
        if (e->lowerBound == ZEL_VIDEO_PACKET_UNKNOWN_BOUND &&
            e->upperBound == ZEL_VIDEO_PACKET_UNKNOWN_BOUND)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "Received packet %d with no earlier missing packets does not have bounding DQ info",
                 (int)e->sequenceNumber);
            // lastCompleted stays at the last packet that had bounds, so a later call starts again
            // from there.
            return ZEL_FALSE;
        }
        tracker->lastCompleted = i;
    }
    return ZEL_TRUE;
}
