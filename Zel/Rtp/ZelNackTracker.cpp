/*
 * Keeps one state for each of the last N 16-bit sequence numbers in a ring and turns the missing
 * ones into RTCP generic NACK packets. An arriving packet or a NACK request beyond the newest
 * number moves the window forward, which wipes the slots that fall out before they are reused.
 * Wanted numbers become requested when the packets are built, and leave that state when they
 * arrive, are cleared or fall out. The `outstanding` and `received` counts mirror the slots, so
 * every slot write must adjust them. Nothing here takes a lock, so callers serialise their calls.
 */
#include "Zel/Rtp/ZelNackTracker.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/ZelRtp.h"

// A wider window cannot be ordered in serial arithmetic: its start would compare as after the latest
// number, so every number in it would count as too old or as a jump.
static const uint32_t kMaxWindow_ = 32768;

#define ZEL_NACK_DEBUG_(...)                                                                                 \
    ZelLogPrintf(4, ZelRtpNackGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

// The sign of the 16-bit difference decides, so the order survives the wrap: 65535 is before 2,
// since 65535 - 2 = 65533 reads as -3. Numbers exactly 32768 apart each count as before the other.
ZelBool ZelNackTrackerIsBefore(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) < 0;
}

uint32_t ZelNackTrackerGetSize(const ZelNackTracker* tracker)
{
    return (uint32_t)ZelVectorSize(&tracker->slots);
}

// The subtraction wraps on purpose: with latest 2 and a size of 5 the window is 65534 to 2.
uint16_t ZelNackTrackerGetWindowStart(const ZelNackTracker* tracker)
{
    return (uint16_t)(tracker->latest - ZelNackTrackerGetSize(tracker) + 1);
}

ZelBool ZelNackTrackerIsInWindow(const ZelNackTracker* tracker, uint16_t seq)
{
    return tracker->started && !ZelNackTrackerIsBefore(seq, ZelNackTrackerGetWindowStart(tracker)) &&
           !ZelNackTrackerIsBefore(tracker->latest, seq);
}

// Numbers ahead of `latest` pass, because they will move the window. With 100 slots and latest
// 1000, 901 and 1001 are accepted and 900 is refused.
ZelBool ZelNackTrackerIsNotTooOld(const ZelNackTracker* tracker, uint16_t seq)
{
    return !tracker->started || ZelNackTrackerIsBefore(tracker->latest, seq) ||
           ZelNackTrackerIsInWindow(tracker, seq);
}

/* By the extended number: indexed by the 16-bit number alone, a window that spans the wrap would give
   two of its numbers one slot whenever N does not divide 65536. */
uint32_t ZelNackTrackerGetIndex(const ZelNackTracker* tracker, uint16_t seq)
{
    // The signed distance from `latest` carries over to the extended number. With latest 2 at
    // extended 65538, sequence 65535 is 3 behind and becomes 65535, so 100 slots give indexes 38
    // and 35.
    uint64_t extended = tracker->extendedLatest + (int64_t)(int16_t)(uint16_t)(seq - tracker->latest);
    return (uint32_t)(extended % ZelNackTrackerGetSize(tracker));
}

ZelBool ZelNackTrackerIsNackState(uint32_t state)
{
    return state == ZEL_NACK_SLOT_WANTED || state == ZEL_NACK_SLOT_REQUESTED;
}

// The number must lie inside the window, or it lands on the slot of another number.
static uint32_t* Slot_(ZelNackTracker* tracker, uint16_t seq)
{
    return &tracker->slots.begin[ZelNackTrackerGetIndex(tracker, seq)];
}

static void ClearSlot_(ZelNackTracker* tracker, uint16_t seq)
{
    uint32_t* slot = Slot_(tracker, seq);
    if (ZelNackTrackerIsNackState(*slot))
        tracker->outstanding--;
    else if (*slot == ZEL_NACK_SLOT_RECEIVED)
        tracker->received--;
    *slot = ZEL_NACK_SLOT_UNKNOWN;
}

// Clears the slots between the old and the new start. It must run while `latest` still has its old
// value, because slot indexes are counted from it. With 4 slots and latest 10, moving to 12 clears
// 7 and 8, whose slots 11 and 12 then take over.
static void MoveWindowStart_(ZelNackTracker* tracker, uint16_t start)
{
    uint16_t current = ZelNackTrackerGetWindowStart(tracker);
    if (!tracker->started || !ZelNackTrackerIsBefore(current, start))
        return;
    // The jump leaves nothing of the old window, so everything restarts, the loss range and
    // `nacksSent` included.
    if (ZelNackTrackerIsBefore(tracker->latest, start))
    {
        ZelNackTrackerReset(tracker);
        return;
    }
    for (uint16_t seq = current; seq != start; ++seq)
        ClearSlot_(tracker, seq);
}

// Expects a number after `latest`, or a tracker that has not started.
void ZelNackTrackerAdvance(ZelNackTracker* tracker, uint16_t seq)
{
    MoveWindowStart_(tracker, (uint16_t)(seq - ZelNackTrackerGetSize(tracker) + 1));
    /* Far above any window, so that numbers behind `latest` never go below 0. */
    tracker->extendedLatest =
        tracker->started ? tracker->extendedLatest + (uint16_t)(seq - tracker->latest) : 65536u + seq;
    tracker->started = ZEL_TRUE;
    tracker->latest = seq;
}

// Does not touch the slots, so callers must have them all unknown already.
static void ClearCounts_(ZelNackTracker* tracker)
{
    tracker->outstanding = 0;
    tracker->received = 0;
    tracker->nacksSent = 0;
    tracker->earliest = 0;
    tracker->latest = 0;
    tracker->started = ZEL_FALSE;
    tracker->earliestValid = ZEL_FALSE;
    tracker->extendedLatest = 0;
}

ZelNackTracker* ZelNackTrackerConstruct(ZelNackTracker* tracker, uint32_t n, ZelAllocator* allocator)
{
    const uint32_t zero = ZEL_NACK_SLOT_UNKNOWN;
    // The size is the modulus for slot indexes, so 0 is refused before anything is allocated.
    if (n == 0 || n > kMaxWindow_ || ZelVectorConstructN(&tracker->slots, n, &zero, allocator) == NULL)
        return NULL;
    ClearCounts_(tracker);
    return tracker;
}

ZelNackTracker* ZelNackTrackerConstructCopy(ZelNackTracker* tracker, const ZelNackTracker* source)
{
    if (ZelVectorConstructCopy(&tracker->slots, &source->slots) == NULL)
        return NULL;
    // The struct assignment also overwrites `slots` with the source's vector, so the tracker's own
    // is saved first and put back. Otherwise both trackers would hold the same storage.
    ZelVector<uint32_t> slots = tracker->slots;
    *tracker = *source;
    tracker->slots = slots;
    return tracker;
}

ZelNackTracker* ZelNackTrackerAssign(ZelNackTracker* tracker, const ZelNackTracker* source)
{
    if (tracker == source)
        return tracker;
    if (ZelVectorAssign(&tracker->slots, &source->slots) == NULL)
        return NULL;
    // The slots were copied first, so a failure above leaves the counters as they were.
    ZelVector<uint32_t> slots = tracker->slots;
    *tracker = *source;
    tracker->slots = slots;
    return tracker;
}

void ZelNackTrackerDestruct(ZelNackTracker* tracker)
{
    ZelVectorDestruct(&tracker->slots);
}

void ZelNackTrackerReset(ZelNackTracker* tracker)
{
    for (uint32_t* slot = tracker->slots.begin; slot != tracker->slots.end; ++slot)
        *slot = ZEL_NACK_SLOT_UNKNOWN;
    ClearCounts_(tracker);
}

// Keeps the newest numbers that fit the new size and recounts them. On failure the tracker is
// unchanged.
ZelBool ZelNackTrackerResize(ZelNackTracker* tracker, uint32_t n)
{
    uint32_t old = ZelNackTrackerGetSize(tracker);
    if (n == old)
        return ZEL_TRUE;
    if (n == 0 || n > kMaxWindow_)
        return ZEL_FALSE;
    const uint32_t zero = ZEL_NACK_SLOT_UNKNOWN;
    if (!tracker->started)
    {
        if (!ZelVectorResize(&tracker->slots, n, &zero))
            return ZEL_FALSE;
        tracker->earliestValid = ZEL_FALSE;
        tracker->outstanding = 0;
        tracker->received = 0;
        return ZEL_TRUE;
    }
    ZelVector<uint32_t> slots;
    if (ZelVectorConstructN(&slots, n, &zero, tracker->slots.allocator) == NULL)
        return ZEL_FALSE;
    uint32_t kept = n < old ? n : old;
    uint32_t outstanding = 0, received = 0;
    ZelBool earliestValid = ZEL_FALSE;
    uint16_t seq = (uint16_t)(tracker->latest - kept + 1);
    for (uint32_t i = 0; i < kept; ++i, ++seq)
    {
        // The same extended number is read modulo the old size and written modulo the new one.
        // Going from 4 slots to 3, extended 65538 moves from index 2 to index 0.
        uint64_t extended = tracker->extendedLatest - (kept - 1 - i);
        uint32_t state = tracker->slots.begin[extended % old];
        slots.begin[extended % n] = state;
        if (ZelNackTrackerIsNackState(state))
            outstanding++;
        else if (state == ZEL_NACK_SLOT_RECEIVED)
        {
            received++;
            // The loss range now begins at the first received number that was kept.
            if (!earliestValid)
                tracker->earliest = seq;
            earliestValid = ZEL_TRUE;
        }
    }
    // After the swap `slots` holds the old ring, which the destruct frees.
    ZelVectorSwap(&tracker->slots, &slots);
    ZelVectorDestruct(&slots);
    tracker->outstanding = outstanding;
    tracker->received = received;
    tracker->earliestValid = earliestValid;
    return ZEL_TRUE;
}

// False means too old to track. A duplicate returns true and changes no count.
ZelBool ZelNackTrackerPacketReceived(ZelNackTracker* tracker, uint16_t seq)
{
    if (!ZelNackTrackerIsNotTooOld(tracker, seq))
    {
        ZEL_NACK_DEBUG_("Not tracking packet, s=%p, seq=%d: not in range (latest seen=%d)", (void*)tracker,
                        seq, tracker->latest);
        return ZEL_FALSE;
    }
    if (!tracker->earliestValid || ZelNackTrackerIsBefore(seq, tracker->earliest))
        tracker->earliest = seq;
    if (ZelNackTrackerIsInWindow(tracker, seq))
    {
        uint32_t* slot = Slot_(tracker, seq);
        if (*slot == ZEL_NACK_SLOT_RECEIVED)
            return ZEL_TRUE;
        if (*slot == ZEL_NACK_SLOT_UNKNOWN)
        {
            *slot = ZEL_NACK_SLOT_RECEIVED;
            tracker->received++;
            tracker->earliestValid = ZEL_TRUE;
            return ZEL_TRUE;
        }
    }
    else
        ZelNackTrackerAdvance(tracker, seq);
    uint16_t start = ZelNackTrackerGetWindowStart(tracker);
    // An `earliest` that has left the window would widen the loss span over slots no longer
    // counted in `received`. With 100 slots, earliest 1 and latest 150, it moves up to 51.
    if (ZelNackTrackerIsBefore(tracker->latest, tracker->earliest) ||
        ZelNackTrackerIsBefore(tracker->earliest, start))
        tracker->earliest = start;
    uint32_t* slot = Slot_(tracker, seq);
    if (ZelNackTrackerIsNackState(*slot))
        tracker->outstanding--;
    *slot = ZEL_NACK_SLOT_RECEIVED;
    tracker->received++;
    tracker->earliestValid = ZEL_TRUE;
    if (ZelLogIsEnabled(4, ZelRtpNackGetLogCategory()))
        ZEL_NACK_DEBUG_(
            "Missing or new packet received, s=%p, seq=%d, earliest=%d, latest=%d, received=%lu, needed=%lu",
            (void*)tracker, seq, tracker->earliest, tracker->latest, (unsigned long)tracker->received,
            (unsigned long)tracker->outstanding);
    return ZEL_TRUE;
}

// Only marks the number; AppendNackPackets sends the request. A number ahead of the window becomes
// the new `latest`, and one already received or asked for is left alone and returns true.
ZelBool ZelNackTrackerSendNack(ZelNackTracker* tracker, uint16_t seq)
{
    if (!ZelNackTrackerIsNotTooOld(tracker, seq))
    {
        ZEL_NACK_DEBUG_("Not sending NACK for packet, s=%p, seq=%d: not in range (latest seen=%d)",
                        (void*)tracker, seq, tracker->latest);
        return ZEL_FALSE;
    }
    if (ZelNackTrackerIsInWindow(tracker, seq))
    {
        uint32_t state = *Slot_(tracker, seq);
        if (state == ZEL_NACK_SLOT_RECEIVED)
        {
            ZEL_NACK_DEBUG_("Packet was already received, s=%p, seq=%d", (void*)tracker, seq);
            return ZEL_TRUE;
        }
        if (ZelNackTrackerIsNackState(state))
        {
            ZEL_NACK_DEBUG_("Packet was already being NACKed, s=%p, seq=%d", (void*)tracker, seq);
            return ZEL_TRUE;
        }
    }
    else
        ZelNackTrackerAdvance(tracker, seq);
    *Slot_(tracker, seq) = ZEL_NACK_SLOT_WANTED;
    tracker->outstanding++;
    return ZEL_TRUE;
}

ZelBool ZelNackTrackerIsNackPending(const ZelNackTracker* tracker, uint16_t seq)
{
    return ZelNackTrackerIsInWindow(tracker, seq) &&
           ZelNackTrackerIsNackState(tracker->slots.begin[ZelNackTrackerGetIndex(tracker, seq)]);
}

// Puts a wanted or requested slot back to unknown; a received slot stays received.
ZelBool ZelNackTrackerClearNack(ZelNackTracker* tracker, uint16_t seq)
{
    if (!tracker->started)
        return ZEL_TRUE;
    if (!ZelNackTrackerIsInWindow(tracker, seq))
    {
        ZEL_NACK_DEBUG_("Ignoring clear nack, s=%p, seq=%d: not in range (latest seen=%d)", (void*)tracker,
                        seq, tracker->latest);
        return ZEL_TRUE;
    }
    uint32_t* slot = Slot_(tracker, seq);
    if (ZelNackTrackerIsNackState(*slot))
    {
        *slot = ZEL_NACK_SLOT_UNKNOWN;
        tracker->outstanding--;
    }
    return ZEL_TRUE;
}

// Clears the half-open range from `first` to `end`, trimmed to the window. With the window 3 to
// 10, a call for 1 to 12 clears 3 to 9.
ZelBool ZelNackTrackerClearNacks(ZelNackTracker* tracker, uint16_t first, uint16_t end)
{
    if (!tracker->started)
        return ZEL_TRUE;
    uint16_t start = ZelNackTrackerGetWindowStart(tracker);
    if (ZelNackTrackerIsBefore((uint16_t)(end - 1), start))
        return ZEL_TRUE;
    if (ZelNackTrackerIsBefore(first, start))
        first = start;
    /* A range stops short of `latest`: the newest missing packet stays asked for until it is cleared
       by its own number. */
    if (ZelNackTrackerIsBefore(tracker->latest, end))
        end = tracker->latest;
    for (; ZelNackTrackerIsBefore(first, end); ++first)
        ZelNackTrackerClearNack(tracker, first);
    return ZEL_TRUE;
}

ZelBool ZelNackTrackerClearNacksBefore(ZelNackTracker* tracker, uint16_t end)
{
    return ZelNackTrackerClearNacks(tracker, ZelNackTrackerGetWindowStart(tracker), end);
}

static ZelBool CloseItem_(ZelRtcpSubpacket* nack, uint16_t pid, uint16_t blp,
                          ZelVector<ZelRtcpSubpacket>* feedback)
{
    if (!ZelRtcpRtpfbNackSetPid(&nack->rtpfb, pid) || !ZelRtcpRtpfbNackSetBlp(&nack->rtpfb, blp) ||
        !ZelVectorPushBack(feedback, nack))
        return ZEL_FALSE;
    if (ZelLogIsEnabled(4, ZelRtpNackGetLogCategory()))
        ZEL_NACK_DEBUG_("Inserted NACK feedback packet: sender %lu source %lu seq %d subsequent 0x%04x.",
                        (unsigned long)nack->rtpfb.senderSsrc, (unsigned long)nack->rtpfb.mediaSsrc, pid,
                        blp);
    return ZEL_TRUE;
}

ZelBool ZelNackTrackerAppendNackPackets(ZelNackTracker* tracker, uint32_t senderSsrc, uint32_t mediaSsrc,
                                        ZelVector<ZelRtcpSubpacket>* feedback)
{
    if (!tracker->started || tracker->outstanding == 0)
        return ZEL_TRUE;
    ZelRtcpSubpacket nack;
    if (ZelRtcpRtpfbNackConstructFull(&nack.rtpfb, senderSsrc, mediaSsrc, 0, 0) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE, open = ZEL_FALSE;
    uint16_t pid = 0, blp = 0;
    uint32_t seen = 0;
    uint16_t seq = ZelNackTrackerGetWindowStart(tracker);
    // Stops as soon as every outstanding slot was seen. Slots requested earlier are included, so a
    // number is asked for again on each call until it arrives, is cleared or leaves the window.
    for (uint32_t i = 0; ok && i < ZelNackTrackerGetSize(tracker) && seen < tracker->outstanding; ++i, ++seq)
    {
        uint32_t* slot = Slot_(tracker, seq);
        if (*slot == ZEL_NACK_SLOT_WANTED)
        {
            *slot = ZEL_NACK_SLOT_REQUESTED;
            tracker->nacksSent++;
        }
        if (*slot != ZEL_NACK_SLOT_REQUESTED)
            continue;
        seen++;
        // BLP bit n stands for PID + n + 1. With 100, 101, 105 and 117 wanted, PID 100 gets bits 0
        // and 4 (0x0011), and 117, being 17 away, opens a new item.
        uint16_t distance = (uint16_t)(seq - pid);
        if (open && distance >= 1 && distance <= 16)
        {
            blp |= (uint16_t)(1u << (distance - 1));
            continue;
        }
        if (open)
            ok = CloseItem_(&nack, pid, blp, feedback);
        open = ZEL_TRUE;
        pid = seq;
        blp = 0;
    }
    // The last item is still open when the scan ends.
    if (ok && open)
        ok = CloseItem_(&nack, pid, blp, feedback);
    ZelRtcpSubpacketDestruct(&nack);
    return ok;
}

uint32_t ZelNackTrackerGetLossFraction(const ZelNackTracker* tracker)
{
    if (!tracker->earliestValid)
        return 0;
    // With earliest 1, latest 100 and 75 received, 25 of 100 are missing, which gives 0x40000000.
    // The test below keeps the subtraction from going negative.
    uint64_t span = (uint64_t)(uint16_t)(tracker->latest - tracker->earliest) + 1;
    if (tracker->received >= span)
        return 0;
    uint64_t fraction = ((span - tracker->received) << 32) / span;
    return fraction > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)fraction;
}
