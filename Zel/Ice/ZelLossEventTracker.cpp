/*
 * Turns received sequence numbers into a loss event rate and into received and expected counts.
 * Each packet enters through ZelLossEventTrackerUpdate, which feeds the counts first and then a
 * window of the newest three numbers, where a gap may still be filled by a late packet. A number
 * that drops out of the window goes to Promote_ if it arrived and to DeclareLostRun_ if not; the
 * latter groups losses within one round-trip time into one event and opens an interval per event.
 * The rate is computed on demand from the ring of interval lengths.
 */
#include "Zel/Ice/ZelLossEventTracker.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

#define SEQ_MASK_ 0xFFFFFFu
#define LARGE_GAP_ 65535u
#define MAX_RUN_EVENTS_ 4096u

/* RFC 5348 weights, times ten, newest closed interval first. */
static const uint32_t kWeights_[ZEL_LOSS_EVENT_INTERVALS - 1] = {10, 10, 10, 10, 8, 6, 4, 2};

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_TfrcLoss);
}

uint32_t ZelSeq24Next(uint32_t s)
{
    return (s + 1) & SEQ_MASK_;
}

uint32_t ZelSeq24Previous(uint32_t s)
{
    return (s - 1) & SEQ_MASK_;
}

// True when a lies 1 to 2^23 steps behind b, read from bit 23 of the difference, so the order
// survives the wrap: 0xFFFFFF is before 0. A number is not before itself.
ZelBool ZelSeq24Before(uint32_t a, uint32_t b)
{
    return ((a - b) & 0x800000u) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

uint32_t ZelSeq24Distance(uint32_t a, uint32_t b)
{
    return (b - a) & SEQ_MASK_;
}

uint32_t ZelSeq24AbsDistance(uint32_t a, uint32_t b)
{
    uint32_t forward = ZelSeq24Distance(a, b);
    uint32_t backward = ZelSeq24Distance(b, a);
    return forward < backward ? forward : backward;
}

ZelLossEventTracker* ZelLossEventTrackerConstruct(ZelLossEventTracker* tracker)
{
    memset(tracker, 0, sizeof(*tracker));
    ZelLossEventTrackerReset(tracker);
    return tracker;
}

void ZelLossEventTrackerDestruct(ZelLossEventTracker*)
{
}

// The arrays keep their old contents; with haveBeforeRecent and received at 0, the next packet
// starts interval 0 and the counts afresh.
void ZelLossEventTrackerReset(ZelLossEventTracker* tracker)
{
    tracker->numRecent = 0;
    tracker->latestIndex = 0;
    tracker->haveBeforeRecent = 0;
    tracker->numIntervals = 0;
    tracker->currentInterval = 0;
    tracker->maxSeq = 0;
    tracker->cycles = 0;
    tracker->baseSeq = 0;
    tracker->received = 0;
    // 2^24 + 1 equals no 24-bit number, so no packet can pass for the confirmation of a jump.
    tracker->badSeq = SEQ_MASK_ + 2;
}

/* RFC 3550 A.1 without probation, over 2^24. The first packet takes maxSeq = seq (the RFC's
   init_seq), so a session starting at 0 does not count a wrap it never made. */
static void InitSequence_(ZelLossEventTracker* t, uint32_t seq)
{
    t->baseSeq = seq;
    t->badSeq = SEQ_MASK_ + 2;
    t->cycles = 0;
    t->received = 0;
    t->maxSeq = seq;
}

// Sorts a number by its distance ahead of maxSeq, modulo 2^24. Below 3000 it is progress, or a
// duplicate at 0; the last 99 distances mean a late packet, which only adds to received; whatever
// lies between is a jump.
static void UpdateSequence_(ZelLossEventTracker* t, uint32_t seq)
{
    if (t->received == 0)
    {
        InitSequence_(t, seq);
        t->received = 1;
        return;
    }
    uint32_t delta = (seq - t->maxSeq) & SEQ_MASK_;
    if (delta < 3000)
    {
        // A smaller number that is still a little ahead has wrapped: from 0xFFFFFE to 1 the
        // distance is 3, and cycles grows by 2^24.
        if (seq < t->maxSeq)
            t->cycles += (uint64_t)SEQ_MASK_ + 1;
        t->maxSeq = seq;
    }
    else if (delta <= SEQ_MASK_ + 1 - 100)
    {
        // A single stray number must not restart the counts, so a jump is believed only once its
        // successor arrives. With maxSeq 10, packet 5000 just sets badSeq to 5001; packet 5001
        // then becomes the new base and received restarts at 1.
        if (seq != t->badSeq)
        {
            t->badSeq = ZelSeq24Next(seq);
            t->received += 1;
            return;
        }
        InitSequence_(t, seq);
    }
    t->received += 1;
}

static ZelLossInterval* Current_(ZelLossEventTracker* t)
{
    return &t->intervals[t->currentInterval];
}

// Estimates when a lost packet would have arrived, on a straight line between the last packet
// promoted and the one that revealed the loss. With number 10 at time 1000 and number 14 at 1400,
// number 12 is placed at 1000 + 2 * 400 / 4 = 1200.
static ZelTime LossTime_(const ZelLossEventTracker* t, uint32_t s, const ZelLossEventPacket* after)
{
    const ZelLossEventPacket* before = &t->beforeRecent;
    int64_t span = (int64_t)ZelSeq24Distance(before->seq, after->seq);
    int64_t offset = (int64_t)ZelSeq24Distance(before->seq, s);
    /* Offset and span stay below 2^24, so only a wide time difference needs dividing first. */
    int64_t difference = (int64_t)((uint64_t)after->arrival - (uint64_t)before->arrival);
    if (span == 0)
        return before->arrival;
    if (difference > INT64_MAX / (1 << 24) || difference < -(INT64_MAX / (1 << 24)))
        return (int64_t)((uint64_t)before->arrival + (uint64_t)(difference / span * offset));
    return (int64_t)((uint64_t)before->arrival + (uint64_t)(offset * difference / span));
}

// Interval 0 was opened by the first packet and not by a loss, so nothing can join an event until
// a second interval exists. The factor 1000 turns microseconds into nanoseconds, and a loss
// exactly one round-trip time after the event's start still joins it.
static ZelBool InCurrentEvent_(ZelLossEventTracker* t, ZelTime lossTime)
{
    const ZelLossInterval* current = Current_(t);
    return t->numIntervals > 1 &&
           (int64_t)((uint64_t)current->startTime + (uint64_t)t->lossEventRtt * 1000u) >= lossTime;
}

/* Declares count consecutive packets from first lost, between beforeRecent and after. Loss times
   are monotonic along the run, so the part that joins the current event is found by bisection:
   a restart's jump of millions of numbers stays cheap. Only a few intervals are kept, so past
   MAX_RUN_EVENTS_ new events in one run the rest joins the last one: otherwise a peer's jump with a
   zero round-trip time would hold the receive path under its lock for millions of steps. */
static void DeclareLostRun_(ZelLossEventTracker* t, uint32_t first, uint32_t count, const ZelLossEventPacket* after,
                            ZelBool* newLossEvent)
{
    // Example: number 0 arrived at 0 ms, number 13 arrives at 13 ms with a round-trip time of 5
    // ms, and 1 to 10 are lost. 1 opens an event, 2 to 6 join it, 7 opens the next at 7 ms, and 8
    // to 10 join that one.
    uint32_t s = first;
    uint32_t events = 0;
    while (count > 0)
    {
        if (events >= MAX_RUN_EVENTS_)
        {
            Current_(t)->endSeq = (s + count - 1) & SEQ_MASK_;
            return;
        }
        ZelTime lossTime = LossTime_(t, s, after);
        if (InCurrentEvent_(t, lossTime))
        {
            // The loss at offset low is known to belong to the event, and every offset above high
            // not to. The middle is rounded up so that setting low to it makes progress when only
            // two offsets remain.
            uint32_t low = 0, high = count - 1;
            while (low < high)
            {
                uint32_t middle = low + (high - low + 1) / 2;
                if (InCurrentEvent_(t, LossTime_(t, (s + middle) & SEQ_MASK_, after)))
                    low = middle;
                else
                    high = middle - 1;
            }
            s = (s + low) & SEQ_MASK_;
            Current_(t)->endSeq = s;
            s = ZelSeq24Next(s);
            count -= low + 1;
            continue;
        }
        // The ring overwrites its oldest interval once all nine are in use. The interval left
        // behind keeps its endSeq and is closed from here on.
        t->currentInterval = (t->currentInterval + 1) % ZEL_LOSS_EVENT_INTERVALS;
        if (t->numIntervals < ZEL_LOSS_EVENT_INTERVALS)
            t->numIntervals += 1;
        ZelLossInterval* current = Current_(t);
        current->startSeq = s;
        current->endSeq = s;
        current->startTime = lossTime;
        // The event keeps the round-trip time of the packet that revealed it, so later losses are
        // measured against that span even when newer packets report another.
        t->lossEventRtt = after->rtt;
        *newLossEvent = ZEL_TRUE;
        events += 1;
        s = ZelSeq24Next(s);
        count -= 1;
    }
}

// Valid only for numbers at most two behind the newest record; a greater distance would name a
// slot that holds another number. The newest record must be in place before the call.
static uint32_t SlotOf_(const ZelLossEventTracker* t, uint32_t seq)
{
    uint32_t back = ZelSeq24Distance(seq, t->recent[t->latestIndex].seq);
    return (t->latestIndex + ZEL_LOSS_EVENT_RECENT - back) % ZEL_LOSS_EVENT_RECENT;
}

// Moves the lower edge of the window to a packet that did arrive. The current interval grows to
// include it, and later loss times are interpolated from it.
static void Promote_(ZelLossEventTracker* t, const ZelLossEventPacket* packet)
{
    t->beforeRecent = *packet;
    Current_(t)->endSeq = packet->seq;
}

static void LogGap_(const ZelLossEventTracker* t, const ZelLossEventPacket* packet, const ZelLossEventPacket* newest)
{
    ZEL_LOG(2, Category_(),
            "Session sequence number gap of %lu (> 65535) seen in loss event tracker %p: latest packet %lu received at "
            "time %lld.%09ld, previous packet %lu received at time %lld.%09ld.",
            (unsigned long)ZelSeq24AbsDistance(newest->seq, packet->seq), (const void*)t, (unsigned long)packet->seq,
            (long long)(packet->arrival / 1000000000), (long)(packet->arrival % 1000000000),
            (unsigned long)newest->seq, (long long)(newest->arrival / 1000000000),
            (long)(newest->arrival % 1000000000));
}

// Handles one packet; newLossEvent is cleared at the start of every call and set when at least one
// event opens. After the first packet, beforeRecent is the last one promoted, and a window that is
// not empty begins with a gap and ends with a received packet.
void ZelLossEventTrackerUpdate(ZelLossEventTracker* t, uint32_t seq, uint32_t rtt, ZelTime arrival,
                               ZelBool* newLossEvent)
{
    seq &= SEQ_MASK_;
    ZelLossEventPacket packet = {seq, arrival, rtt, 1};
    const ZelLossEventPacket* latest = t->numRecent > 0 ? &t->recent[t->latestIndex] : NULL;
    ZEL_LOG(4, Category_(),
            "t=%p: packet %lu received, rtt=%u.  t->numRecent=%lu, t->numIntervals=%lu, t->beforeRecent.seq=%lu, "
            "t->latestRecent.seq=%lu",
            (const void*)t, (unsigned long)seq, rtt, (unsigned long)t->numRecent, (unsigned long)t->numIntervals,
            (unsigned long)(t->haveBeforeRecent ? t->beforeRecent.seq : 0), (unsigned long)(latest ? latest->seq : 0));
    *newLossEvent = ZEL_FALSE;

    if (!t->haveBeforeRecent)
    {
        t->beforeRecent = packet;
        t->haveBeforeRecent = 1;
        t->numIntervals = 1;
        t->currentInterval = 0;
        t->intervals[0].startSeq = seq;
        t->intervals[0].endSeq = seq;
        t->intervals[0].startTime = arrival;
        t->lossEventRtt = rtt;
        UpdateSequence_(t, seq);
        return;
    }
    // Counting comes before the filter below, so duplicates and packets too late for the window
    // still add to received.
    UpdateSequence_(t, seq);

    const ZelLossEventPacket* newest = latest ? latest : &t->beforeRecent;
    // A wide gap is only logged; the packet then takes the same path as any other. A jump
    // backwards is logged too, although it is ignored afterwards.
    if (ZelSeq24AbsDistance(seq, newest->seq) > LARGE_GAP_)
        LogGap_(t, &packet, newest);

    // Numbers up to beforeRecent are settled, and so are those three or more behind the newest:
    // they have left the window, and a loss once declared is not taken back.
    if (seq == t->beforeRecent.seq || ZelSeq24Before(seq, t->beforeRecent.seq) ||
        (latest != NULL && ZelSeq24Before(seq, latest->seq) && ZelSeq24Distance(seq, latest->seq) >= 3))
    {
        ZEL_LOG(3, Category_(),
                "t=%p: ignoring out-of-order or duplicate packet %lu: t->numRecent=%lu, t->beforeRecent.seq=%lu, "
                "t->latestRecent.seq=%lu",
                (const void*)t, (unsigned long)seq, (unsigned long)t->numRecent, (unsigned long)t->beforeRecent.seq,
                (unsigned long)(latest ? latest->seq : 0));
        return;
    }

    if (latest == NULL)
    {
        if (seq == ZelSeq24Next(t->beforeRecent.seq))
        {
            Promote_(t, &packet);
            return;
        }
        uint32_t gap = ZelSeq24Distance(t->beforeRecent.seq, seq);
        t->recent[t->latestIndex] = packet;
        // After number 10, packet 12 leaves a window of 11 and 12 with nothing lost yet. Packet 14
        // would leave 12, 13 and 14, so 11 is declared lost at once.
        t->numRecent = gap < ZEL_LOSS_EVENT_RECENT ? gap : ZEL_LOSS_EVENT_RECENT;
        if (gap > ZEL_LOSS_EVENT_RECENT)
            DeclareLostRun_(t, ZelSeq24Next(t->beforeRecent.seq), gap - ZEL_LOSS_EVENT_RECENT, &packet, newLossEvent);
        for (uint32_t back = 1; back < ZEL_LOSS_EVENT_RECENT && back < gap; ++back)
        {
            uint32_t s = (seq - back) & SEQ_MASK_;
            ZelLossEventPacket* slot = &t->recent[SlotOf_(t, s)];
            memset(slot, 0, sizeof(*slot));
            slot->seq = s;
        }
        return;
    }

    if (!ZelSeq24Before(seq, latest->seq) && seq != latest->seq)
    {
        uint32_t steps = ZelSeq24Distance(latest->seq, seq);
        if (steps > ZEL_LOSS_EVENT_RECENT)
        {
            /* Every record now in the window leaves it, oldest first, then all but the newest
               three numbers are lost: the same as stepping one number at a time. */
            for (uint32_t i = t->numRecent; i > 0; --i)
            {
                ZelLossEventPacket* old = &t->recent[(t->latestIndex + ZEL_LOSS_EVENT_RECENT + 1 - i) % ZEL_LOSS_EVENT_RECENT];
                if (old->valid)
                    Promote_(t, old);
                else
                    DeclareLostRun_(t, old->seq, 1, &packet, newLossEvent);
            }
            // The newest record was received and has just been promoted, so the run is timed from
            // it. Its number must be read before the new packet is stored, which may reuse the
            // same slot. From 12 to 20, 13 to 17 are lost and 18 to 20 form the window.
            DeclareLostRun_(t, ZelSeq24Next(latest->seq), steps - ZEL_LOSS_EVENT_RECENT, &packet, newLossEvent);
            t->latestIndex = (t->latestIndex + steps) % ZEL_LOSS_EVENT_RECENT;
            t->numRecent = ZEL_LOSS_EVENT_RECENT;
            t->recent[t->latestIndex] = packet;
            for (uint32_t back = 1; back < ZEL_LOSS_EVENT_RECENT; ++back)
            {
                ZelLossEventPacket* slot = &t->recent[(t->latestIndex + ZEL_LOSS_EVENT_RECENT - back) % ZEL_LOSS_EVENT_RECENT];
                memset(slot, 0, sizeof(*slot));
                slot->seq = (seq - back) & SEQ_MASK_;
            }
        }
        else
            for (uint32_t s = ZelSeq24Next(latest->seq);; s = ZelSeq24Next(s))
            {
                t->latestIndex = (t->latestIndex + 1) % ZEL_LOSS_EVENT_RECENT;
                ZelLossEventPacket* slot = &t->recent[t->latestIndex];
                // A full window settles its oldest number before the slot is reused. With 10
                // promoted, 11 missing and 12 received, packet 14 first adds 13 as a gap, then
                // pushes out 11, which is declared lost.
                if (t->numRecent == ZEL_LOSS_EVENT_RECENT)
                {
                    if (slot->valid)
                        Promote_(t, slot);
                    else
                        DeclareLostRun_(t, slot->seq, 1, &packet, newLossEvent);
                }
                else
                    t->numRecent += 1;
                if (s == seq)
                {
                    *slot = packet;
                    break;
                }
                memset(slot, 0, sizeof(*slot));
                slot->seq = s;
            }
    }
    else
    {
        ZelLossEventPacket* slot = &t->recent[SlotOf_(t, seq)];
        // A late packet fills its gap before the gap counts as a loss. A duplicate finds the slot
        // valid and leaves the first arrival's time alone.
        if (!slot->valid)
            *slot = packet;
    }

    // Received numbers at the old end have nothing left to wait for, so they are promoted up to
    // the first gap. Once every gap is filled, the window is empty again.
    while (t->numRecent > 0)
    {
        uint32_t oldest = (t->latestIndex + ZEL_LOSS_EVENT_RECENT + 1 - t->numRecent) % ZEL_LOSS_EVENT_RECENT;
        if (!t->recent[oldest].valid)
            break;
        Promote_(t, &t->recent[oldest]);
        t->numRecent -= 1;
    }
}

// The ring is walked backwards from the current interval, with both ends counted, so a single
// number has length 1. Only k below numIntervals names an interval opened since the last reset.
static uint32_t Length_(const ZelLossEventTracker* t, uint32_t k)
{
    const ZelLossInterval* interval =
        &t->intervals[(t->currentInterval + ZEL_LOSS_EVENT_INTERVALS - k % ZEL_LOSS_EVENT_INTERVALS) %
                      ZEL_LOSS_EVENT_INTERVALS];
    return ((interval->endSeq - interval->startSeq) & SEQ_MASK_) + 1;
}

uint32_t ZelLossEventTrackerGetIntervalLength(const ZelLossEventTracker* tracker, uint32_t k)
{
    return Length_(tracker, k);
}

// The inverse of the weighted mean interval length. With a closed interval of 100 and an open one
// of 50, i1 is 1000, i0 is 500 and w is 10, so the result is 10 * 2^32 / 1000 = 42949672, one loss
// event in 100 packets.
uint32_t ZelLossEventTrackerGetLossEventRate(const ZelLossEventTracker* t)
{
    if (t->numIntervals < 2)
        return 0;
    uint32_t n = t->numIntervals - 1;
    uint64_t i0 = 0, i1 = 0, w = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        i1 += (uint64_t)kWeights_[i] * Length_(t, i + 1);
        i0 += (uint64_t)kWeights_[i] * Length_(t, i);
        w += kWeights_[i];
    }
    // i1 covers the closed intervals alone, i0 drops the oldest and takes in the open one. The
    // larger sum wins, so the open interval counts only once it is long enough to lower the rate.
    uint64_t i = i0 > i1 ? i0 : i1;
    // A mean length of 1 would give 2^32, which does not fit the result. No length is below 1, so
    // i is never smaller than w.
    if (i == w)
        return 0xFFFFFFFFu;
    return (uint32_t)((w << 32) / i);
}

uint64_t ZelLossEventTrackerGetReceived(const ZelLossEventTracker* tracker)
{
    return tracker->received;
}

// Covers the span from the base to the highest number, wraps included: base 0xFFFFFE and maxSeq 1
// after one wrap give 4. A believed jump restarts the span.
uint64_t ZelLossEventTrackerGetExpected(const ZelLossEventTracker* tracker)
{
    if (tracker->received == 0)
        return 0;
    return tracker->cycles + tracker->maxSeq - tracker->baseSeq + 1;
}
