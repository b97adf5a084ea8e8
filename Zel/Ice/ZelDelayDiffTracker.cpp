/*
 * Measures how much later packets arrive than their send times predict, as a sign of a growing
 * queue on the path. Each packet passes a chain of gates: a per-type check for head-of-line
 * blocking, a vote for the busiest source type, then spacing and age filters on a sliding window
 * of samples. A packet that passes is compared with the oldest sample in the window, and the
 * result feeds running averages with a weight of one sixteenth. Sustained congestion switches the
 * tracker from the capped average to the plain one. Trackers share nothing but the two atomic
 * blocking thresholds.
 */
#include "Zel/Ice/ZelDelayDiffTracker.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRtpHeader.h"

#include <atomic>
#include <string.h>

// Arrival times, thresholds and averages are in nanoseconds; send times are 32-bit microsecond
// counts.
#define MS_ 1000000LL
#define SECOND_ 1000000000LL
/* Differences of outside times saturate here (years), so the averages cannot overflow. */
#define TIME_LIMIT_ (1LL << 58)
// MostRecentOther_ returns this when no other type has an arrival yet.
#define NO_TYPE_ 3u

// Read only by ResetState_, so a new value reaches an existing tracker at its next reset, not at
// once.
static std::atomic<int64_t> holbTrigger_(200 * MS_);
static std::atomic<int64_t> holbRecovery_(2 * MS_);

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_DelayDiffTracker);
}

// Subtracts as unsigned because signed overflow is undefined, then limits the result to 2^58
// either way. An average step adds up to sixteen such values, 2^62, which still fits in 64 bits.
static int64_t Sub_(int64_t a, int64_t b)
{
    int64_t d = (int64_t)((uint64_t)a - (uint64_t)b);
    /* The wrapped difference has the wrong sign exactly when the true one overflows. */
    if ((a >= b) != (d >= 0))
        d = a >= b ? TIME_LIMIT_ : -TIME_LIMIT_;
    return d > TIME_LIMIT_ ? TIME_LIMIT_ : (d < -TIME_LIMIT_ ? -TIME_LIMIT_ : d);
}

static int64_t Clamp_(int64_t v, int64_t low, int64_t high)
{
    return v < low ? low : (v > high ? high : v);
}

// The difference is taken modulo 2^32 and read as signed, so a counter wrap does no harm: later 10
// and earlier 4294967290 give 16 us, or 16000 ns. This holds while the two times are less than
// 2^31 us, about 35 minutes, apart.
static int64_t SendDiffNs_(uint32_t later, uint32_t earlier)
{
    return (int64_t)(int32_t)(later - earlier) * 1000;
}

void ZelDelayDiffTrackerSetHolbThreshold(ZelTime trigger, ZelTime recovery)
{
    holbTrigger_.store(trigger, std::memory_order_relaxed);
    holbRecovery_.store(recovery, std::memory_order_relaxed);
    ZEL_LOG(3, Category_(), "HOLB trigger threshold = %d and recovery threshold = %d", (int)trigger, (int)recovery);
}

// Sets the averages and the blocking and activity state. The caps are left to the callers, which
// choose different ones.
static void ResetState_(ZelDelayDiffTracker* t)
{
    t->firstArrival = 0;
    t->avgDelayDifference = 0;
    t->useCapped = 1;
    t->avgCappedDelayDifference = 0;
    t->congestionStart = 0;
    t->sampleCount = 0;
    t->avgArrivalDifference = SECOND_;
    memset(t->lastSend, 0, sizeof(t->lastSend));
    memset(t->lastArrival, 0, sizeof(t->lastArrival));
    memset(t->discarded, 0, sizeof(t->discarded));
    memset(t->delayedAfterBlocking, 0, sizeof(t->delayedAfterBlocking));
    memset(t->recovery, 0, sizeof(t->recovery));
    memset(t->holbStartSend, 0, sizeof(t->holbStartSend));
    memset(t->holbStartArrival, 0, sizeof(t->holbStartArrival));
    t->holbTrigger = holbTrigger_.load(std::memory_order_relaxed);
    t->holbDelayed = holbRecovery_.load(std::memory_order_relaxed);
    // Negative because packets released from a blockage arrive closer together than they were
    // sent.
    t->holbBurst = -5 * MS_;
    t->maxDelayedAfterBlocking = 1;
    memset(t->activity, 0, sizeof(t->activity));
    t->avgTypeSendDifference = 0;
}

ZelDelayDiffTracker* ZelDelayDiffTrackerConstruct(ZelDelayDiffTracker* t, ZelAllocator* allocator)
{
    memset(t, 0, sizeof(*t));
    ZelDequeConstruct(&t->samples, allocator);
    if (!ZelDequeReserve(&t->samples, 32))
        return NULL;
    // In microseconds of send time (one second), unlike the nanosecond fields around it.
    t->referenceWindow = 1000000;
    t->minSpacing = 10 * MS_;
    t->congestionPersistence = 200 * MS_;
    ZelDelayDiffTrackerSetThresholds(t, 0);
    ResetState_(t);
    t->capHigh = 100 * MS_;
    t->capLow = -100 * MS_;
    return t;
}

void ZelDelayDiffTrackerDestruct(ZelDelayDiffTracker* t)
{
    ZelDequeDestruct(&t->samples);
}

// The caps become as wide as the one-second clamp on each delay difference, so while they stay so
// the capped average follows the plain one exactly.
void ZelDelayDiffTrackerReset(ZelDelayDiffTracker* t)
{
    ResetState_(t);
    t->capHigh = SECOND_;
    t->capLow = -SECOND_;
}

void ZelDelayThresholdsForLevel(uint32_t level, ZelTime* congestion, ZelTime* clear, ZelTime* drain)
{
    static const int64_t kLevels_[3][3] = {{20, 10, 10}, {50, 25, 50}, {80, 40, 80}};
    // Level 0 takes the first row, 2 the last, and any other value the middle one: level 7 gives
    // 50, 25 and 50 ms.
    const int64_t* row = kLevels_[level == 0 ? 0 : (level == 2 ? 2 : 1)];
    *congestion = row[0] * MS_;
    *clear = row[1] * MS_;
    *drain = row[2] * MS_;
}

void ZelDelayDiffTrackerSetThresholds(ZelDelayDiffTracker* t, uint32_t level)
{
    ZelDelayThresholdsForLevel(level, &t->congestionThreshold, &t->clearThreshold, &t->drainThreshold);
}

static void ClearHolb_(ZelDelayDiffTracker* t, uint32_t type)
{
    t->discarded[type] = 0;
    t->delayedAfterBlocking[type] = 0;
    t->recovery[type] = 0;
    t->holbStartArrival[type] = 0;
    t->holbStartSend[type] = 0;
}

// An arrival of zero means the type has not been seen. On equal arrivals the lower index wins.
static uint32_t MostRecentOther_(const ZelDelayDiffTracker* t, uint32_t type)
{
    uint32_t best = NO_TYPE_;
    for (uint32_t other = 0; other < ZEL_DELAY_DIFF_SOURCE_TYPES; ++other)
        if (other != type && t->lastArrival[other] != 0 &&
            (best == NO_TYPE_ || t->lastArrival[other] > t->lastArrival[best]))
            best = other;
    return best;
}

// Serves the log only: no packet is accepted or held because of it. It averages how far type 1
// send times lie from the latest type 0 packet, new values weighing a quarter. With an average of
// -400 ms, a difference of -1200 ms gives -600 ms, which is logged at an rtt of 300 ms because the
// limit is then -500 ms.
static void CheckCrossType_(ZelDelayDiffTracker* t, const char* name, ZelTime a, uint32_t s, ZelTime rtt)
{
    if (t->lastSend[1] == 0 || MostRecentOther_(t, 1) != 0)
        return;
    ZelTime crossArrival = Sub_(a, t->lastArrival[0]);
    if (crossArrival >= SECOND_)
        return;
    int64_t typeSendDiff = SendDiffNs_(s, t->lastSend[0]);
    int64_t newAvg = (3 * t->avgTypeSendDifference + typeSendDiff) >> 2;
    if (typeSendDiff < t->avgTypeSendDifference && newAvg < -Clamp_(rtt, 500 * MS_, SECOND_))
        ZEL_LOG(3, Category_(),
                "[%s]: out of order delay between source types increasing. rtt = %d ms for type %d vs. type %d: "
                "avgTsDiff = %d ms, \tconsecutivePacketArrivalDiff = %d, dd = %d ms",
                name, (int)(rtt / MS_), 1, 0, (int)(newAvg / MS_), (int)(crossArrival / MS_),
                (int)((crossArrival - typeSendDiff) / MS_));
    t->avgTypeSendDifference = newAvg;
}

/* Non-zero while the type's packets are held out as head-of-line blocked. */
static uint32_t ZelDelayDiffTrackerDetectHOLB_(ZelDelayDiffTracker* t, const char* name, uint32_t type,
                                               ZelTime a, uint32_t s, ZelTime rtt)
{
    if (type == 1)
        CheckCrossType_(t, name, a, s, rtt);
    // Zero stands for "no packet yet", so the first packet only sets the baseline for the next.
    if (t->lastSend[type] == 0)
    {
        t->lastArrival[type] = a;
        t->lastSend[type] = s;
        return t->discarded[type];
    }
    ZelTime gap = Sub_(a, t->lastArrival[type]);
    // After more than a second of silence the old baseline says nothing about blocking, so any
    // hold ends and this packet is let through.
    if (gap > SECOND_)
    {
        ClearHolb_(t, type);
        t->lastArrival[type] = a;
        t->lastSend[type] = s;
        return 0;
    }
    int64_t tsd = SendDiffNs_(s, t->lastSend[type]);
    // Extra arrival spacing over send spacing. Packets sent 20 ms apart that arrive 250 ms apart
    // give 230 ms.
    int64_t dd = gap - tsd;
    // Returns without moving the baseline, which stays on the newest packet in order.
    if (tsd < 0 || gap < 0)
    {
        ZEL_LOG(3, Category_(),
                "[%s]: out of order packets??? for type %u: tsDiff = %d, consecutivePacketArrivalDiff = %lld, dd = %lld "
                "ms",
                name, type, (int)(tsd / MS_), (long long)(gap / MS_), (long long)(dd / MS_));
        return 0;
    }
    ZelTime trigger = t->holbTrigger;
    // A known rtt can only raise the trigger, and to 400 ms at most: with a base of 200 ms, an rtt
    // of 50 gives 200, 300 gives 300 and 900 gives 400. A negative rtt leaves the base.
    if (rtt >= 0)
    {
        ZelTime bounded = rtt < 400 * MS_ ? rtt : 400 * MS_;
        if (bounded > trigger)
            trigger = bounded;
    }
    if (t->discarded[type] == 0)
    {
        if (dd > trigger)
        {
            // The late packet is itself the first one held; the count doubles as the flag that a
            // hold is on.
            t->holbStartArrival[type] = a;
            t->holbStartSend[type] = s;
            t->discarded[type] = 1;
            t->delayedAfterBlocking[type] = 0;
            t->recovery[type] = 0;
            ZEL_LOG(4, Category_(), "[%s]: potential HOLB[src%d]: dd = %lld ms, thresh = %u ms", name, (int)type,
                    (long long)(dd / MS_), (unsigned)(trigger / MS_));
        }
    }
    else if (dd > t->holbDelayed)
    {
        t->delayedAfterBlocking[type] += 1;
        t->recovery[type] = 0;
        ZEL_LOG(4, Category_(),
                "[%s]: HOLB[src%d]: consecutiveDelayAfterBlocking = %d, # of discarded packets = %d, dd = %lld ms",
                name, (int)type, (int)t->delayedAfterBlocking[type], (int)t->discarded[type], (long long)(dd / MS_));
        // A blockage is followed by a burst, while a growing queue keeps adding delay. With a
        // limit of 1, the second delayed packet without a burst between ends the hold, so real
        // congestion reaches the averages.
        if (t->delayedAfterBlocking[type] > t->maxDelayedAfterBlocking)
        {
            ZEL_LOG(4, Category_(),
                    "[%s]: HOLB[src%d] recovering since this might be real congestion: # of discarded packets = %d",
                    name, (int)type, (int)t->discarded[type]);
            t->delayedAfterBlocking[type] = 0;
            t->discarded[type] = 0;
        }
    }
    else if (dd < t->holbBurst)
    {
        // The backlog is still draining: packets sent 20 ms apart but arriving 1 ms apart give -19
        // ms. They stay held, since their delay reflects the blockage.
        t->discarded[type] += 1;
        t->delayedAfterBlocking[type] = 0;
        t->recovery[type] = 0;
    }
    else
    {
        // Spacing is back to normal, between the burst and delayed limits, so the hold ends and
        // this packet already counts.
        ZEL_LOG(4, Category_(), "[%s]: HOLB[src%d] recovered: # of discarded packets = %d", name, (int)type,
                (int)t->discarded[type]);
        t->discarded[type] = 0;
        t->delayedAfterBlocking[type] = 0;
        t->recovery[type] = 0;
    }
    // Held packets move the baseline too, so each difference compares neighbouring packets.
    t->lastArrival[type] = a;
    t->lastSend[type] = s;
    return t->discarded[type];
}

// Moves a type's ring of counters forward to the given bucket, never back. The total stays equal
// to the sum of the counts, and the index mask needs a power of two as ring size.
static void Advance_(ZelDelayDiffActivity* w, int64_t bucket)
{
    if (!w->started)
    {
        w->started = 1;
        w->lastBucket = bucket;
        return;
    }
    if (bucket <= w->lastBucket)
        return;
    // A jump of a whole ring or more leaves nothing valid, so everything is cleared at once and
    // the loop stays bounded.
    if (bucket - w->lastBucket >= ZEL_DELAY_DIFF_BUCKETS)
    {
        memset(w->counts, 0, sizeof(w->counts));
        w->total = 0;
    }
    else
        for (int64_t b = w->lastBucket + 1; b <= bucket; ++b)
        {
            w->total -= w->counts[b & (ZEL_DELAY_DIFF_BUCKETS - 1)];
            w->counts[b & (ZEL_DELAY_DIFF_BUCKETS - 1)] = 0;
        }
    w->lastBucket = bucket;
}

// Ties go to the lower type: totals of 3, 5 and 5 give type 1, and no activity at all gives 0.
static uint32_t Dominant_(const ZelDelayDiffTracker* t)
{
    uint32_t t0 = t->activity[0].total, t1 = t->activity[1].total, t2 = t->activity[2].total;
    if (t2 > t0 && t2 > t1)
        return 2;
    return t1 > t0 ? 1 : 0;
}

static void RecordActivity_(ZelDelayDiffTracker* t, uint32_t type, ZelTime arrival)
{
    // One bucket spans 2^24 ns, about 16.8 ms.
    int64_t bucket = arrival >> 24;
    int64_t newest = bucket;
    for (uint32_t i = 0; i < ZEL_DELAY_DIFF_SOURCE_TYPES; ++i)
        if (t->activity[i].started && t->activity[i].lastBucket > newest)
            newest = t->activity[i].lastBucket;
    // All types move to the same newest bucket, so a type that went silent loses its old counts
    // and the totals cover the same period.
    for (uint32_t i = 0; i < ZEL_DELAY_DIFF_SOURCE_TYPES; ++i)
        Advance_(&t->activity[i], newest);
    // A late arrival is counted in its own bucket if the ring still covers it; otherwise its slot
    // now belongs to a newer time.
    if (newest - bucket < ZEL_DELAY_DIFF_BUCKETS)
    {
        t->activity[type].counts[bucket & (ZEL_DELAY_DIFF_BUCKETS - 1)] += 1;
        t->activity[type].total += 1;
    }
}

static const ZelDelayDiffSample* Oldest_(const ZelDelayDiffTracker* t)
{
    return t->samples.read;
}

// The window must not be empty. The samples lie in a ring, so the read position wraps at the end
// of the storage.
static void DropOldest_(ZelDelayDiffTracker* t)
{
    if (++t->samples.read == t->samples.end)
        t->samples.read = t->samples.begin;
}

// True only when the sample was stored and the window can support a measurement: five samples or
// more, spanning at least 200 ms of arrival time.
static ZelBool ZelDelayDiffTrackerAddPacket_(ZelDelayDiffTracker* t, uint32_t sendTime, ZelTime arrival,
                                             const ZelRtpHeader* packet)
{
    if (packet != NULL && packet->time != ZEL_TIME_INFINITE && Sub_(arrival, packet->time) > 50 * MS_)
    {
        ZEL_LOG(3, Category_(), "Packet discarded due to system delay of %d ms",
                (int)(Sub_(arrival, packet->time) / MS_));
        return ZEL_FALSE;
    }
    ZelDelayDiffSample sample = {arrival, sendTime};
    if (ZelDequeEmpty(&t->samples))
    {
        if (!ZelDequePushBack(&t->samples, &sample))
            return ZEL_FALSE;
        t->reference = sample;
        t->last = sample;
        return ZEL_FALSE;
    }
    if (arrival < t->last.arrival)
    {
        ZEL_LOG(3, Category_(), "packet being discarded. OOO packet");
        return ZEL_FALSE;
    }
    // Thins out bursts by comparing with the last stored sample: of arrivals at 0, 4, 8 and 12 ms,
    // only 0 and 12 are kept.
    if (Sub_(arrival, t->last.arrival) < t->minSpacing)
        return ZEL_FALSE;
    /* Send times that stop advancing would keep every sample in the window: bound it. */
    if (ZelDequeSize(&t->samples) >= ZEL_DELAY_DIFF_MAX_SAMPLES)
        DropOldest_(t);
    if (!ZelDequePushBack(&t->samples, &sample))
        return ZEL_FALSE;
    t->last = sample;
    // Unsigned subtraction survives a counter wrap. With send times 0, 400000 and 1200000 us the
    // first is dropped, being over a second old, and 400000 becomes the reference. The new sample
    // itself always stays.
    while (ZelDequeSize(&t->samples) >= 2 && sendTime - Oldest_(t)->sendTime > t->referenceWindow)
        DropOldest_(t);
    if (ZelDequeSize(&t->samples) >= 2)
        t->reference = *Oldest_(t);
    if (ZelDequeSize(&t->samples) < 5 || Sub_(t->last.arrival, t->reference.arrival) < 200 * MS_)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

// True only when the averages were updated. The order of the gates matters: blocking detection
// compares consecutive packets, so it must run before the filters that skip some.
ZelBool ZelDelayDiffTrackerCalculateDelayDiff(ZelDelayDiffTracker* t, uint32_t sendTime, const char* name,
                                              ZelTime arrival, const ZelRtpHeader* packet, uint32_t sourceType,
                                              ZelTime rtt)
{
    if (name == NULL)
        name = "";
    // Keeps moving until the first measurement is counted, so it ends up as the arrival of the
    // packet that gave it.
    if (t->sampleCount == 0)
        t->firstArrival = arrival;
    // Must come before any per-type array is indexed.
    if (sourceType >= ZEL_DELAY_DIFF_SOURCE_TYPES)
        return ZEL_FALSE;
    if (ZelDelayDiffTrackerDetectHOLB_(t, name, sourceType, arrival, sendTime, rtt) != 0)
        return ZEL_FALSE;
    // Recorded before the vote so that the packet counts for its own type; held packets never get
    // a vote.
    RecordActivity_(t, sourceType, arrival);
    if (Dominant_(t) != sourceType)
        return ZEL_FALSE;
    if (!ZelDelayDiffTrackerAddPacket_(t, sendTime, arrival, packet))
        return ZEL_FALSE;

    int64_t tsDiff = SendDiffNs_(sendTime, t->reference.sendTime);
    int64_t arrivalDiff = Sub_(arrival, t->reference.arrival);
    // Delay gained since the reference: sent 500 ms after it but arriving 530 ms after it gives 30
    // ms.
    int64_t dd = arrivalDiff - tsDiff;
    if (dd > SECOND_)
        ZEL_LOG(2, Category_(),
                "[%s]: Delay difference is too large: dd = %lld ns: tsDiff = %lld ns (%u us - %u us); arrivalDiff = %lld "
                "ns (%lld ns - %lld ns)",
                name, (long long)dd, (long long)tsDiff, sendTime, t->reference.sendTime, (long long)arrivalDiff,
                (long long)arrival, (long long)t->reference.arrival);
    dd = Clamp_(dd, -SECOND_, SECOND_);

    int64_t capped = Clamp_(dd, t->capLow, t->capHigh);
    t->sampleCount += 1;
    // From zero, a difference of 160 ms with a cap of 100 ms moves this average to 6.25 ms and the
    // plain one to 10 ms, so a single spike weighs less here.
    t->avgCappedDelayDifference = (15 * t->avgCappedDelayDifference + capped) >> 4;
    t->avgDelayDifference = (15 * t->avgDelayDifference + dd) >> 4;
    t->avgArrivalDifference = (15 * t->avgArrivalDifference + arrivalDiff) >> 4;

    // Only level 0 sets 20 ms; it uses the plain average from the first measurement, without
    // waiting for congestion to persist.
    if (t->congestionThreshold == 20 * MS_)
    {
        t->useCapped = 0;
        return ZEL_TRUE;
    }
    // The capped average must still be above the threshold 200 ms after it first rose over it
    // before the plain one is chosen. Between the two thresholds nothing changes: at level 1, 40
    // ms neither starts nor clears congestion.
    if (t->avgCappedDelayDifference > t->congestionThreshold)
    {
        if (t->congestionStart == 0)
            t->congestionStart = arrival;
        else if (Sub_(arrival, t->congestionStart) >= t->congestionPersistence)
            t->useCapped = 0;
    }
    if (t->avgCappedDelayDifference < t->clearThreshold)
    {
        t->congestionStart = 0;
        t->useCapped = 1;
    }
    return ZEL_TRUE;
}

ZelTime ZelDelayDiffTrackerGetAvgDelayDifference(const ZelDelayDiffTracker* t)
{
    return t->avgDelayDifference;
}

ZelTime ZelDelayDiffTrackerGetAvgCappedDelayDifference(const ZelDelayDiffTracker* t)
{
    return t->avgCappedDelayDifference;
}

// Stays true after a reset until a measurement at level 0 or lasting congestion turns it off.
ZelBool ZelDelayDiffTrackerGetUseCapped(const ZelDelayDiffTracker* t)
{
    return t->useCapped ? ZEL_TRUE : ZEL_FALSE;
}

// Starts at one second, not zero, and moves towards the arrival span between the reference and the
// newest sample.
ZelTime ZelDelayDiffTrackerGetAvgArrivalDifference(const ZelDelayDiffTracker* t)
{
    return t->avgArrivalDifference;
}

uint32_t ZelDelayDiffTrackerGetDominantType(const ZelDelayDiffTracker* t)
{
    return Dominant_(t);
}
