/*
 * Divides the bandwidth a session may send with among three delay classes and turns the shares
 * into encoder targets. ZelClientMediaSessionReallocateBandwidth takes the smallest of the local,
 * remote and estimated limits, serves class 0 first and splits the rest between classes 1 and 2 by
 * queue delay. Shares go to the bandwidth manager and targets to
 * ZelClientMediaSessionSetTargetEncodeBitRate, where Distribute_ divides a target among senders; a
 * snapshot is recorded last. reallocationLock serialises whole runs, localSourcesLock guards the
 * sender table, and the session lock guards connections and the snapshot ring.
 */
#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Os/ZelLog.h"

#include <atomic>

/* Bandwidth reallocation: how much of the usable send bandwidth each delay class gets, the encode
   target of each class, and its split among the class's senders. Rates are bit/s and are computed in
   64 bits: products such as util × maxBr leave 32 bits at rates a session reaches. */

static const uint32_t kNone_ = 4294967295u;
// ZelTime counts nanoseconds, so this is half a second.
static const ZelTime kSnapshotPeriod_ = 500000000;

static int Category_(ZelClientLogCategory which)
{
    return ZelClientGetLogCategory(which);
}

// Saturates instead of truncating: 4294967296 becomes 4294967295, where a plain cast would give 0,
// which the callers read as no bandwidth at all.
static uint32_t Clamp32_(uint64_t value)
{
    return value > kNone_ ? kNone_ : (uint32_t)value;
}

// Divides before narrowing and drops the remainder, so 1999 bit/s shows as 1.
static uint32_t Kbps_(uint64_t value)
{
    return (uint32_t)(value / 1000);
}

/* ---- snapshots ---- */

ZelBandwidthReallocationSnapshot* ZelBandwidthReallocationSnapshotConstruct(ZelBandwidthReallocationSnapshot* snapshot,
                                                                            const uint32_t values[28])
{
    // Copies the words in the struct's declaration order. The formatter below reads six arrays of
    // three and ten single fields, 28 words together, so a field added to the struct also needs a
    // longer array here.
    memcpy(snapshot, values, sizeof *snapshot);
    return snapshot;
}

ZelBandwidthReallocationSnapshot* ZelBandwidthReallocationSnapshotConstructCopy(
    ZelBandwidthReallocationSnapshot* snapshot, const ZelBandwidthReallocationSnapshot* other)
{
    *snapshot = *other;
    return snapshot;
}

void ZelBandwidthReallocationSnapshotDestruct(ZelBandwidthReallocationSnapshot*) {}

// Appends to out without clearing it and returns false when the append fails. The rates are
// printed as stored, already in kbit/s.
ZelBool ZelClientMediaSessionFormatSnapshot_(const ZelBandwidthReallocationSnapshot* p, ZelString* out)
{
    return ZelStringAppendFormatted(
               out,
               "\nAudio       : tx-br %5u, alloc %5u, enc-br %5u (tar %5u, max %5u), sources %u"
               "\nIntVideo    : tx-br %5u, alloc %5u, enc-br %5u (tar %5u, max %5u), sources %u, delay %4u"
               "\nNonintVideo : tx-br %5u, alloc %5u, enc-br %5u (tar %5u, max %5u), sources %u, delay %4u (prosp %4u), quality %u"
               "\nTotal       : tx-br %5u, alloc %5u, enc-br %5u, maxBw %5u, remoteBw %5u, availBw %6u",
               p->txBr[0], p->alloc[0], p->encBr[0], p->tar[0], p->max[0], p->sources[0], p->txBr[1], p->alloc[1],
               p->encBr[1], p->tar[1], p->max[1], p->sources[1], p->intDelay, p->txBr[2], p->alloc[2], p->encBr[2],
               p->tar[2], p->max[2], p->sources[2], p->nonintDelay, p->prosp, p->quality, p->totalTxBr,
               p->totalAlloc, p->totalEncBr, p->maxBw, p->remoteBw, p->availBw) != NULL;
}

static void LogSnapshot_(const ZelBandwidthReallocationSnapshot* snapshot, int32_t level, ZelClientLogCategory category)
{
    // The text is built before the log macro is reached; if the string cannot be constructed, the
    // snapshot is silently not logged.
    ZelString text;
    if (ZelStringConstructCStr(&text, "", ZelAllocatorGetDefault()) == NULL)
        return;
    if (ZelClientMediaSessionFormatSnapshot_(snapshot, &text))
        ZEL_LOG(level, Category_(category), "%s", ZelStringCStr(&text));
    ZelStringDestruct(&text);
}

void ZelClientMediaSessionBandwidthReallocationSnapshotLog(const ZelBandwidthReallocationSnapshot* snapshot)
{
    LogSnapshot_(snapshot, ZEL_LOGLEVEL_WARNING, ZEL_CLIENT_LOG_BitRateDebug);
}

/* Under the session lock: from the slot after snapshotIndex round to snapshotIndex itself, the order
   the bit-rate debug log has always had. */
static void LogSnapshotRing_(ZelClientMediaSession* s)
{
    // snapshotIndex is the slot written next, so in a full ring it holds the oldest snapshot. With
    // 8 slots and index 3 the order is 4, 5, 6, 7, 0, 1, 2, 3: the oldest comes last, right after
    // the newest.
    for (uint32_t i = 1; i <= ZEL_BANDWIDTH_SNAPSHOT_COUNT; ++i)
        ZelClientMediaSessionBandwidthReallocationSnapshotLog(
            &s->snapshots[(s->snapshotIndex + i) % ZEL_BANDWIDTH_SNAPSHOT_COUNT]);
}

/* One time of the last snapshot for the whole process, so that many sessions together log no more
   than one a period. */
static std::atomic<ZelTime> gLastSnapshotTime_{ZEL_TIME_INFINITE};
static std::atomic<ZelTime (*)(void)> gSnapshotClock_{ZelTimeGetCurrentMonotonicTime};

// Null restores the monotonic clock. The last time is forgotten as well, because ClaimSnapshot_
// refuses while now lies before it, and a time taken from the previous clock could be far ahead of
// the new one.
void ZelClientMediaSessionSetSnapshotClock_(ZelTime (*clock)(void))
{
    gSnapshotClock_.store(clock != NULL ? clock : ZelTimeGetCurrentMonotonicTime);
    gLastSnapshotTime_.store(ZEL_TIME_INFINITE);
}

/* True when this caller may store a snapshot now. */
static ZelBool ClaimSnapshot_(ZelTime now)
{
    ZelTime last = gLastSnapshotTime_.load();
    for (;;)
    {
        // With the last snapshot at 1.0 s, a caller at 1.4 s is refused and one at 1.5 s may go
        // on. A caller can also be behind last when another thread claimed with a later time; that
        // is tested first, so the difference is not taken backwards.
        if (last != ZEL_TIME_INFINITE && (now < last || now - last < kSnapshotPeriod_))
            return ZEL_FALSE;
        // A failed exchange reloads last, and the period is tested again against the winner's
        // time. Of two threads racing for the same period one therefore gets the claim. The weak
        // form may also fail without a rival, which the loop absorbs.
        if (gLastSnapshotTime_.compare_exchange_weak(last, now))
            return ZEL_TRUE;
    }
}

/* ---- the response curve ---- */

uint32_t ZelBandwidthReallocationCurve_(uint32_t delay)
{
    // Pairs of delay, in units of 10 ms, and percentage, joined by straight lines. Both columns
    // must rise, since the interpolation is unsigned. A delay of 150 ms gives 15, which lies
    // between 5 and 30, so the result is 20 + 10 * 10 / 25 = 24.
    static const uint32_t kPoints[][2] = {{1, 5},   {2, 10},  {5, 20},  {30, 30},
                                          {50, 50}, {60, 60}, {90, 75}, {100, 100}};
    uint64_t b = (uint64_t)delay * 100 / 1000;
    // Delays below 20 ms end here; a value of 0 would lie left of the first point and make m - x0
    // wrap.
    if (b < 2)
        return 5;
    // Delays of 1000 ms and more share the last point, so the curve levels off at 100.
    uint64_t m = b < 100 ? b : 100;
    for (size_t i = 1; i < sizeof kPoints / sizeof kPoints[0]; ++i)
    {
        uint64_t x0 = kPoints[i - 1][0], y0 = kPoints[i - 1][1], x1 = kPoints[i][0], y1 = kPoints[i][1];
        if (x1 >= m)
            return (uint32_t)(y0 + (m - x0) * (y1 - y0) / (x1 - x0));
    }
    return 100;
}

/* ---- per-session settings ---- */

void ZelClientMediaSessionSetMaxSendBandwidth(ZelClientMediaSession* s, uint32_t bitRate)
{
    {
        /* The timer thread's reallocation reads it under this lock. */
        ZelMutexHold serial(&s->reallocationLock);
        // Setting the same value again costs nothing: it neither reallocates nor logs.
        if (s->maxSendBandwidth == bitRate)
            return;
        s->maxSendBandwidth = bitRate;
    }
    // The hold has ended by now; the reallocation takes reallocationLock itself and reads the new
    // limit under it.
    ZelClientMediaSessionReallocateBandwidth(s);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(ZEL_CLIENT_LOG_Bw), "max TX bandwidth %u set", (unsigned)bitRate);
}

void ZelClientMediaSessionSetAbaThreshold(ZelClientMediaSession* s, uint32_t level)
{
    uint32_t trackerLevel = level;
    if (level > 2)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(ZEL_CLIENT_LOG_BitRate), "Invalid ABA algorithm DDT level %u",
                (unsigned)level);
        // Just the tracker's level falls back to 0. A level of 5 is passed on as 5 and 0, a level
        // of 2 as 2 and 2.
        trackerLevel = 0;
    }
    ZelAbaSetThresholds(&s->aba, level, trackerLevel);
}

void ZelClientMediaSessionGetBandwidthAdvice(ZelClientMediaSession* s, ZelString* out)
{
    uint32_t available = ZelClientMediaSessionGetAvailableBandwidth(s);
    ZelStringClear(out);
    if (available < s->maxSendBandwidth)
        ZelStringAppendFormatted(out, " Your available bandwidth is %u.", (unsigned)(available / 1000));
    else
        ZelStringAppendFormatted(out, " Good uplink channel: Increase your Tx Bandwidth to %u.",
                                 (unsigned)((uint64_t)s->maxSendBandwidth * 110 / 100000));
}

ZelBool ZelClientMediaSessionSetAvailableBandwidthIfUnknown(ZelClientMediaSession* s, uint32_t bitRate)
{
    // The test and the writes share one hold, so a rate that came from feedback is not
    // overwritten. Setting haveFeedback also makes a second call return false.
    ZelMutexHold hold(&s->aba.lock);
    if (s->aba.haveFeedback)
        return ZEL_FALSE;
    s->aba.sendRate = bitRate;
    s->aba.haveFeedback = 1;
    return ZEL_TRUE;
}

/* ---- sums over the senders ---- */

/* Counted references to the senders of a class, enabled ones only when asked. */
static void ClassSenders_(ZelClientMediaSession* s, uint32_t delayClass, ZelBool enabledOnly,
                          ZelVector<ZelClientSender*>* out)
{
    // The vector is constructed here, even when it stays empty, so each call must be paired with
    // ReleaseAll_, which drops the references and destructs the vector.
    ZelVectorConstructDefault(out, s->allocator);
    ZelMutexHold hold(&s->localSourcesLock);
    for (auto* n = ZelHashMapBegin(&s->localSources); n != ZelHashMapEnd(&s->localSources); n = n->next)
    {
        ZelClientSender* sender = n->element.value;
        /* Not ZelMutexHold: GCC takes its null test for a null sender and warns of the flag read. */
        ZelMutexLock(&sender->lock);
        const ZelBool match = sender->shaperClass == delayClass && (!enabledOnly || sender->enabled);
        ZelMutexUnlock(&sender->lock);
        // The reference is taken only once the pointer is stored, and while localSourcesLock still
        // keeps the sender in the table. A sender that cannot be stored for lack of memory is left
        // out, without a reference to leak.
        if (match && ZelVectorPushBack(out, &sender))
            ZelClientSenderRetain(sender);
    }
}

static void ReleaseAll_(ZelVector<ZelClientSender*>* senders)
{
    for (ZelClientSender** p = senders->begin; p != senders->end; ++p)
        ZelClientSenderRelease(*p);
    ZelVectorDestruct(senders);
}

/* The encoder's range; 0 and 0 without an encoder. */
static void Range_(ZelClientSender* sender, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = *maximum = 0;
    // The encoder comes with a counted reference, which must be released after use.
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    if (encoder == NULL)
        return;
    encoder->ops->GetBitRateRange(encoder, minimum, maximum);
    ZelMediaEncoderRelease(encoder);
}

// Adds to the values passed in, so callers start both at 0. Disabled senders count too, unlike in
// ZelClientMediaSessionSumMaxBitRate_.
void ZelClientMediaSessionSumEncoderRange_(ZelClientMediaSession* s, uint32_t delayClass, uint32_t* minimum,
                                           uint32_t* maximum)
{
    ZelVector<ZelClientSender*> senders;
    ClassSenders_(s, delayClass, ZEL_FALSE, &senders);
    uint64_t low = *minimum, high = *maximum;
    for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
    {
        uint32_t a, b;
        Range_(*p, &a, &b);
        low += a;
        high += b;
    }
    ReleaseAll_(&senders);
    *minimum = Clamp32_(low);
    *maximum = Clamp32_(high);
}

uint32_t ZelClientMediaSessionSumMaxBitRate_(ZelClientMediaSession* s, uint32_t delayClass)
{
    ZelVector<ZelClientSender*> senders;
    ClassSenders_(s, delayClass, ZEL_TRUE, &senders);
    // The sum is kept in 64 bits and saturated at the end, so many large limits cannot wrap to a
    // small one.
    uint64_t sum = 0;
    for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
        sum += ZelClientMediaSessionGetSenderMaxBitRate_(*p);
    ReleaseAll_(&senders);
    return Clamp32_(sum);
}

/* ---- the split of one class's target ---- */

typedef struct AllocationEntry_
{
    // Borrowed: the reference belongs to the vector in
    // ZelClientMediaSessionSetTargetEncodeBitRate, which outlives the entries.
    ZelClientSender* sender;
    const ZelSource* source; /* the sender's, as registered when the entry was built */
    // The sender's own limit, which caps its allocation; the encoder's range is kept apart from
    // it.
    uint32_t maxBr;
    uint32_t maximum;
    uint32_t minimum;
    uint32_t actBr;
    // What the previous run allocated, the yardstick for util.
    uint32_t targBr;
    // The share being worked out, in bit/s; it changes from pass to pass and reaches the sender in
    // the last one.
    uint64_t alloc;
    // Percentage of targBr really sent; above 100 when the sender overshoots.
    uint64_t util;
} AllocationEntry_;

static const char* Id_(ZelClientSender* sender)
{
    return ZelStringCStr(&sender->source.id);
}

static const char* Name_(ZelClientSender* sender)
{
    return ZelStringCStr(&sender->source.name);
}

static void Resume_(ZelClientSender* sender)
{
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(ZEL_CLIENT_LOG_BitRateDebug), "Encoding resumed for source: %s",
            Id_(sender));
    // The flag is cleared even when the sender has no encoder at the moment.
    sender->paused = 0;
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    if (encoder != NULL)
    {
        encoder->ops->Resume(encoder);
        ZelMediaEncoderRelease(encoder);
    }
}

/* Bounded to the encoder's range as it is now: the plug-in may have changed it meanwhile. */
static void SetEncoderTarget_(ZelClientSender* sender, uint64_t alloc)
{
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    if (encoder == NULL)
        return;
    uint32_t minimum = 0, maximum = 0;
    encoder->ops->GetBitRateRange(encoder, &minimum, &maximum);
    uint64_t target = alloc < minimum ? minimum : alloc;
    // The maximum is applied last, so it wins over a larger minimum, and the result fits the
    // 32-bit cast below.
    target = target > maximum ? maximum : target;
    encoder->ops->SetTargetBitRate(encoder, (uint32_t)target);
    ZelMediaEncoderRelease(encoder);
}

/* The passes run without localSourcesLock: a source unregistered (or registered anew) meanwhile
   has another sender or none, and its share would go to a sender that no longer sends for it. */
static ZelBool SourceStillMatches_(ZelClientMediaSession* s, const AllocationEntry_* e)
{
    const ZelSource* current = NULL;
    {
        ZelMutexHold hold(&s->localSourcesLock);
        // Reading the id through the entry is valid without the table, because the source lies
        // inside a sender whose reference is held.
        auto* node = ZelHashMapFind(&s->localSources, &e->source->id);
        if (node != ZelHashMapEnd(&s->localSources))
            current = &node->element.value->source;
    }
    // Only addresses are compared and printed after the unlock; current is not dereferenced, as
    // its sender may be gone by then.
    if (current == e->source)
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(ZEL_CLIENT_LOG_BitRate), "Source pointer mismatch (%p, %p)",
            (const void*)e->source, (const void*)current);
    return ZEL_FALSE;
}

// Works in passes: measure the senders, give shares by use, cap them and raise them to minimums,
// recover what the raising cost, then hand out the reserve and apply. Take 1000000 bit/s, limits
// of 600000 and 400000 and use of 100 and 50 percent. The weights 600000 and 200000 give ratios of
// 75 and 25, so 750000 and 250000. The first is capped at 600000, which leaves a reserve of
// 150000, and the second takes it and ends at 400000.
static void Distribute_(ZelClientMediaSession* s, uint32_t delayClass, uint32_t bitRate,
                        AllocationEntry_* entries, size_t count)
{
    const int debug = Category_(ZEL_CLIENT_LOG_BitRateDebug);
    uint64_t sumMax = 0, sumMin = 0, weighted = 0;
    for (size_t i = 0; i < count; ++i)
    {
        AllocationEntry_* e = &entries[i];
        ZelClientSender* sender = e->sender;
        // One mismatch gives up the whole split. Nothing has been written to a sender in this
        // pass, so all of them keep their earlier allocation.
        if (!SourceStillMatches_(s, e))
            return;
        Range_(sender, &e->minimum, &e->maximum);
        e->maxBr = ZelClientMediaSessionGetSenderMaxBitRate_(sender);
        if (e->maxBr == 0)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(ZEL_CLIENT_LOG_BitRate), "Max bit rate is 0 for sender %s [%s]",
                    Id_(sender), Name_(sender));
        e->actBr = ZelClientSenderGetSendBitRate(sender);
        e->targBr = sender->currentAllocation;
        // A sender without an active encoder or an earlier target counts as fully used: it is
        // weighed by its limit alone, and the division by 0 is avoided.
        e->util = sender->encoderActive && e->targBr > 0 ? (uint64_t)e->actBr * 100 / e->targBr : 100;
        sumMax += e->maxBr;
        sumMin += e->minimum;
        weighted += e->util * e->maxBr / 100;
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, debug, "ROUND-1 : sender %s [%s] maxBr %u, actBr %u, targBr %u, util %u%%",
                Id_(sender), Name_(sender), Kbps_(e->maxBr), Kbps_(e->actBr), Kbps_(e->targBr), Clamp32_(e->util));
    }
    // Leaves the allocations as they are, and keeps the fallback ratio below from dividing by 0.
    if (sumMax == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(ZEL_CLIENT_LOG_BitRate), "Sum max bit rate is 0 for delay tolerance %u",
                (unsigned)delayClass);
        return;
    }
    uint64_t reserve = 0, borrowed = 0;
    for (size_t i = 0; i < count; ++i)
    {
        AllocationEntry_* e = &entries[i];
        // Weighted is 0 when no sender used anything; the limits alone then decide. Ratios are
        // whole percentages rounded down, so three equal senders get 33 each and 1 percent stays
        // undistributed.
        uint64_t ratio = weighted > 0 ? e->util * e->maxBr / weighted : (uint64_t)e->maxBr * 100 / sumMax;
        e->alloc = (uint64_t)bitRate * ratio / 100;
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, debug,
                "ROUND-2(1) : source %s [%s] ratio %u%%, alloc %u, min %u, reserve %u, sumBorrowed %u",
                Id_(e->sender), Name_(e->sender), Clamp32_(ratio), Kbps_(e->alloc), Kbps_(e->minimum), Kbps_(reserve),
                Kbps_(borrowed));
        if (e->maxBr < e->alloc)
        {
            reserve += e->alloc - e->maxBr;
            e->alloc = e->maxBr;
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, debug, "ROUND-2(2) : source %s [%s] alloc %u, reserve %u", Id_(e->sender),
                    Name_(e->sender), Kbps_(e->alloc), Kbps_(reserve));
        }
        else if (e->alloc < e->minimum && bitRate >= sumMin)
        {
            // Minimums are topped up only when the bit rate covers the sum of them. The top-up is
            // a debt, which the next pass collects from senders above their minimum.
            borrowed += e->minimum - e->alloc;
            e->alloc = e->minimum;
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, debug, "ROUND-2(3) : source %s [%s] alloc %u, borrowed %u", Id_(e->sender),
                    Name_(e->sender), Kbps_(e->alloc), Kbps_(borrowed));
        }
    }
    for (size_t i = 0; i < count; ++i)
    {
        AllocationEntry_* e = &entries[i];
        if (!(e->minimum < e->alloc && borrowed > 0))
            continue;
        // Senders pay in order, each no further than down to its minimum. For a debt of 250000, a
        // sender with 300000 and a minimum of 100000 pays 200000, and the remaining 50000 falls to
        // the next one.
        if (borrowed < e->alloc - e->minimum)
        {
            e->alloc -= borrowed;
            borrowed = 0;
        }
        else
        {
            borrowed -= e->alloc - e->minimum;
            e->alloc = e->minimum;
        }
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, debug, "ROUND-2(4) : source %s [%s] alloc %u, borrowed %u", Id_(e->sender),
                Name_(e->sender), Kbps_(e->alloc), Kbps_(borrowed));
    }
    for (size_t i = 0; i < count; ++i)
    {
        AllocationEntry_* e = &entries[i];
        ZelClientSender* sender = e->sender;
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, debug, "ROUND-3(1) : source %s [%s] alloc %u, reserve %u, borrowed %u",
                Id_(sender), Name_(sender), Kbps_(e->alloc), Kbps_(reserve), Kbps_(borrowed));
        if (e->alloc < e->maxBr && reserve > 0)
        {
            // Earlier senders are served first, each up to its limit, until the reserve is used
            // up.
            uint64_t give = e->maxBr - e->alloc < reserve ? e->maxBr - e->alloc : reserve;
            e->alloc += give;
            reserve -= give;
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, debug, "ROUND-3(2) : source %s [%s] alloc %u, reserve %u, sumBorrowed %u",
                    Id_(sender), Name_(sender), Kbps_(e->alloc), Kbps_(reserve), Kbps_(borrowed));
        }
        /* Rounding lost in the ratios must not pause an encoder. */
        if (e->alloc < e->minimum && e->minimum - e->alloc < 100)
            e->alloc = e->minimum;
        // A share below the minimum is useless to the encoder, so it returns to the pool for a
        // later sender. With 300000 bit/s, two senders at 150000 and minimums of 200000, the first
        // drops to 0; the second receives the freed 150000 through the reserve and ends at 300000,
        // if its limit allows.
        if (e->alloc < e->minimum)
        {
            reserve += e->alloc;
            if (reserve < e->minimum)
                e->alloc = 0;
            else
            {
                e->alloc = e->minimum;
                reserve -= e->minimum;
            }
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, debug, "ROUND-3(3) : source %s [%s] alloc %u, reserve %u", Id_(sender),
                    Name_(sender), Kbps_(e->alloc), Kbps_(reserve));
        }
        if (e->alloc < e->minimum && !sender->paused)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, debug,
                    "Pausing encoder for source: %s because there aren't enough bits. need: %u, avail: %u, total bitrate: %u",
                    Id_(sender), (unsigned)e->minimum, Clamp32_(e->alloc), (unsigned)bitRate);
            {
                // The ring is written under the session lock, so it is read under it too; the hold
                // ends before the encoder is paused.
                ZelMutexHold hold(&s->lock);
                LogSnapshotRing_(s);
            }
            ZelClientMediaSessionPauseEncoder_(sender);
        }
        else if (sender->paused)
            Resume_(sender);
        // The next run measures the sender's use against this value.
        sender->currentAllocation = Clamp32_(e->alloc);
        // Zero is not passed on, because SetEncoderTarget_ would raise it to the encoder's
        // minimum.
        if (e->alloc > 0)
            SetEncoderTarget_(sender, e->alloc);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(ZEL_CLIENT_LOG_BitRate),
                "Bit rate set to %4u kbps (out of %4u) on source %s [%s]", Kbps_(e->alloc), Kbps_(bitRate),
                Id_(sender), Name_(sender));
    }
}

void ZelClientMediaSessionSetTargetEncodeBitRate(ZelClientMediaSession* s, uint32_t delayClass, uint32_t bitRate)
{
    // The class indexes arrays of three; a larger one is ignored.
    if (delayClass >= 3)
        return;
    ZelVector<ZelClientSender*> senders;
    {
        // The target is stored and the senders are collected under one hold, so the table cannot
        // change in between. ClassSenders_ locks the same mutex again, which therefore must allow
        // a thread to take it twice.
        ZelMutexHold hold(&s->localSourcesLock);
        s->targetBitRates[delayClass] = bitRate;
        ClassSenders_(s, delayClass, ZEL_TRUE, &senders);
    }
    size_t count = ZelVectorSize(&senders);
    // Zero bypasses the split: there is nothing to divide, and no minimum may lift a sender again.
    // The cleared allocation makes the next split treat these senders as fully used.
    if (bitRate == 0)
    {
        for (ZelClientSender** p = senders.begin; p != senders.end; ++p)
        {
            (*p)->currentAllocation = 0;
            if (!(*p)->paused)
                ZelClientMediaSessionPauseEncoder_(*p);
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(ZEL_CLIENT_LOG_BitRate),
                    "Bit rate set to 0 (out of %u kbps) on source %s [%s]", 0u, Id_(*p), Name_(*p));
        }
    }
    else if (count != 0)
    {
        AllocationEntry_* entries =
            static_cast<AllocationEntry_*>(ZelAllocatorAllocate(s->allocator, count * sizeof(AllocationEntry_)));
        // Without memory for the entries the senders keep their previous allocation, although the
        // class target has already been stored.
        if (entries != NULL)
        {
            memset(entries, 0, count * sizeof(AllocationEntry_));
            for (size_t i = 0; i < count; ++i)
            {
                entries[i].sender = senders.begin[i];
                entries[i].source = &senders.begin[i]->source;
            }
            Distribute_(s, delayClass, bitRate, entries, count);
            ZelAllocatorDeallocate(s->allocator, entries, count * sizeof(AllocationEntry_));
        }
    }
    ReleaseAll_(&senders);
}

/* ---- the reallocation ---- */

/* The delay of a class's media queue (queue 1, where the sender puts every packet) in ms: option 0
   the queueing delay, 1 the age of the oldest packet. */
static uint32_t Delay_(ZelClientMediaSession* s, uint32_t delayClass, uint32_t option, ZelTime now)
{
    return ZelBandwidthManagerGetQueueDelay(&s->bandwidthManager, delayClass, 1, option, 0, now);
}

/* Under the session lock: each connection's RTCP share follows its traffic, never below a floor. */
static void UpdateRtcpBandwidth_(ZelClientMediaSession* s, ZelTime now)
{
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
    {
        ZelMediaConnectionImpl* impl = e->connection.impl;
        // Takes 5 percent of the receive rate, but at most 20 percent of the send rate when
        // something is sent. Receiving 2000000 and sending 300000 gives 100000 against 60000, so
        // 60000. A connection that sends nothing keeps the receive share.
        uint32_t r = ZelRateTrackerGetRateWithTime(&impl->receiveRate, now) / 20;
        uint32_t sent = ZelRateTrackerGetRateWithTime(&impl->sendRate, now);
        if (sent > 0 && sent / 5 < r)
            r = sent / 5;
        ZelRtcpSessionSetSessionBandwidth(&impl->session.rtcp, r > 10000 ? r : 10000);
    }
}

void ZelClientMediaSessionReallocateBandwidth(ZelClientMediaSession* s)
{
    ZelMutexHold serial(&s->reallocationLock);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    uint32_t n[3];
    uint64_t maxSum[3], target[3], alloc[3] = {0, 0, 0};
    for (uint32_t i = 0; i < 3; ++i)
    {
        n[i] = ZelClientMediaSessionCountEnabledSenders(s, i);
        maxSum[i] = ZelClientMediaSessionSumMaxBitRate_(s, i);
        // The default for classes the code below does not adjust: class 0 keeps the sum of its
        // limits as target, even when its share is smaller, and a class without enabled senders
        // normally has 0.
        target[i] = maxSum[i];
    }
    uint32_t maxSend = s->maxSendBandwidth, remote = s->remoteBandwidth;
    uint32_t available = ZelClientMediaSessionGetAvailableBandwidth(s);
    uint64_t total = maxSend < remote ? maxSend : remote;
    total = available < total ? available : total;
    // Returns before the shapers or encoders are touched, so the previous settings stay in force
    // and no snapshot is recorded.
    if (total == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(ZEL_CLIENT_LOG_Bw),
                "No bandwidth is available for reallocation: max %u, remote %u, avail %u", (unsigned)maxSend,
                (unsigned)remote, (unsigned)available);
        return;
    }
    uint64_t rem = total;
    if (n[0] > 0)
    {
        uint32_t aMin = 0, aMax = 0;
        ZelClientMediaSessionSumEncoderRange_(s, 0, &aMin, &aMax);
        // Class 0 gets its full range or just its minimum, nothing in between. With a range of
        // 6000 to 64000 and a total of 50000 it gets 6000, and 44000 remain.
        uint64_t a = total >= aMax ? aMax : aMin;
        alloc[0] = a < maxSum[0] ? a : maxSum[0];
        // The minimum may exceed the total, and the unsigned difference would wrap.
        rem = total > alloc[0] ? total - alloc[0] : 0;
    }
    else if (n[1] == 0 && n[2] == 0)
        return;
    uint32_t vMin = 0, vMax = 0;
    ZelClientMediaSessionSumEncoderRange_(s, 1, &vMin, &vMax);
    uint32_t quality = ZelClientMediaSessionMaxEncoderQuality(s, 3);
    uint32_t prosp = 0;
    // A class alone takes the whole remainder; the delay-based split is needed only when classes 1
    // and 2 both have senders.
    if (n[1] > 0 && n[2] == 0)
        alloc[1] = rem;
    else if (n[1] == 0 && n[2] > 0)
        alloc[2] = rem;
    else if (n[1] > 0 && n[2] > 0)
    {
        if (rem < vMin)
        {
            // The remainder does not even cover the minimum of class 1, so the split is a fixed 80
            // to 20: 100000 becomes 80000 and 20000.
            alloc[2] = rem / 5;
            alloc[1] = 4 * rem / 5;
        }
        else
        {
            // Class 1 is left at least this 60 percent; the delay of class 2 decides how much of
            // the other 40 it gives up.
            uint64_t base = rem * 60 / 100;
            prosp = Delay_(s, 2, 0, now);
            // An empty queue counts as half the remembered delay, so the share of class 2 fades
            // over several runs, as 400, 200, 100, instead of collapsing at once.
            if (prosp == 0)
                prosp = (uint32_t)((uint64_t)s->reallocationMemory * 50 / 100);
            uint64_t factor = prosp == 0 ? 0 : prosp == kNone_ || quality < 3 ? 100 : ZelBandwidthReallocationCurve_(prosp);
            s->reallocationMemory = prosp;
            // With a remainder of 1000000 and a delay of 400 ms the curve gives 40, so class 1
            // keeps 1000000 - 400000 * 40 / 100 = 840000 and class 2 gets 160000.
            alloc[1] = rem - (rem - base) * factor / 100;
            // With a factor of 0 class 1 takes everything; class 2 still gets 1000 bit/s, so its
            // share is not 0.
            alloc[2] = alloc[1] >= rem ? 1000 : rem - alloc[1];
        }
    }
    uint32_t delay = 0;
    if (n[1] > 0)
    {
        uint64_t t;
        if (maxSum[1] > vMin)
        {
            uint32_t fps = ZelClientMediaSessionGetClassFrameRate(s, 1);
            // Three frame intervals in ms, at most 250: 30 frames per second give 3 * 33 = 99, and
            // 10 give 300, cut to 250. Outside 2 to 99 there is no target, and the shaper keeps
            // the one it has.
            uint32_t delayTarget = fps >= 2 && fps <= 99 ? 3 * (1000 / fps) : 0;
            delayTarget = delayTarget > 250 ? 250 : delayTarget;
            ZelRateShaper* shaper = ZelBandwidthManagerGetShaper(&s->bandwidthManager, 1);
            if (delayTarget != 0 && shaper != NULL)
                ZelRateShaperSetDelayTarget(shaper, delayTarget);
            delay = Delay_(s, 1, 0, now);
            if (delay > delayTarget)
            {
                // Beyond the delay target the rate falls in proportion and reaches 0 at six times
                // the target. For a target of 99 ms and a delay of 297 ms the ratio is 50, so half
                // the share is left. Without a target, 250 ms stands in and avoids a division by
                // 0.
                uint64_t d = delayTarget != 0 ? 6 * (uint64_t)delayTarget : 250;
                uint64_t ratio = (uint64_t)delay * 100 / d;
                ratio = ratio > 100 ? 100 : ratio;
                t = (100 - ratio) * alloc[1] / 100;
                t = t < maxSum[1] ? t : maxSum[1];
            }
            else
                t = maxSum[1];
        }
        else
            t = maxSum[1];
        t = t < alloc[1] ? t : alloc[1];
        // With a short queue the encoders get their minimum even when the share is smaller. With a
        // longer one the target may stay below it, down to 0, which pauses the class.
        if (t < vMin && delay < 50)
            t = vMin;
        target[1] = t;
        /* Headroom the interactive class cannot use goes to the shared content. */
        if (n[2] > 0 && t > 0 && delay < 50 && alloc[1] > t * 110 / 100)
        {
            // Class 1 keeps a margin of 10 percent over its target. A remainder of 1000000 with a
            // target of 500000 gives 550000 to class 1 and 450000 to class 2.
            alloc[1] = t * 110 / 100;
            alloc[2] = rem - alloc[1];
        }
    }
    uint32_t delay2 = 0;
    if (n[2] > 0)
    {
        // The age of the oldest packet steers the encoders of class 2, while the split above used
        // the queueing delay.
        delay2 = Delay_(s, 2, 1, now);
        uint32_t nMin = 0, nMax = 0;
        ZelClientMediaSessionSumEncoderRange_(s, 2, &nMin, &nMax);
        uint64_t t = quality == 1 ? rem * 40 / 100 : alloc[2];
        t = t < maxSum[2] ? t : maxSum[2];
        // The curve is at 100 for such delays, so the target becomes 0 and the encoders of class 2
        // are paused.
        if (delay2 > 1000)
            t = (100 - ZelBandwidthReallocationCurve_(delay2)) * t / 100;
        // Between 500 and 1000 ms a target below the minimum is left as it is, so that the queue
        // is not fed beyond its share.
        if (t < nMin && delay2 < 500)
            t = nMin;
        target[2] = t;
    }
    for (uint32_t i = 0; i < 3; ++i)
    {
        ZelBandwidthManagerSetAvailableBandwidth(&s->bandwidthManager, i, Clamp32_(alloc[i]));
        ZelClientMediaSessionSetTargetEncodeBitRate(s, i, Clamp32_(target[i]));
    }
    {
        // Taken only now, since Distribute_ may itself take the session lock to log the ring.
        ZelMutexHold hold(&s->lock);
        UpdateRtcpBandwidth_(s, now);
    }
    ZelBandwidthReallocationSnapshot snapshot;
    memset(&snapshot, 0, sizeof snapshot);
    for (uint32_t i = 0; i < 3; ++i)
    {
        snapshot.alloc[i] = Kbps_(alloc[i]);
        snapshot.tar[i] = Kbps_(target[i]);
        snapshot.max[i] = Kbps_(maxSum[i]);
        snapshot.sources[i] = n[i];
        snapshot.totalAlloc += snapshot.alloc[i];
    }
    snapshot.intDelay = delay;
    snapshot.nonintDelay = delay2;
    snapshot.prosp = prosp;
    snapshot.quality = quality;
    snapshot.totalTxBr = Kbps_(ZelClientMediaSessionGetTotalSendRate(s));
    snapshot.maxBw = Kbps_(maxSend);
    snapshot.remoteBw = Kbps_(remote);
    snapshot.availBw = Kbps_(available);
    // Logged on each completed run. The send and encode rates per class are still 0 here; they are
    // filled in only for a snapshot that is kept.
    LogSnapshot_(&snapshot, ZEL_LOGLEVEL_DEBUG, ZEL_CLIENT_LOG_Bw);
    ZelTime snapshotTime = gSnapshotClock_.load()();
    if (!ClaimSnapshot_(snapshotTime))
        return;
    for (uint32_t i = 0; i < 3; ++i)
        if (n[i] > 0)
        {
            snapshot.txBr[i] = Kbps_(ZelBandwidthManagerGetRateWithTime(&s->bandwidthManager, i, 1, now));
            snapshot.encBr[i] = Kbps_(ZelBandwidthManagerGetRateWithTime(&s->bandwidthManager, i, 5, now));
            snapshot.totalEncBr += snapshot.encBr[i];
        }
    // Guards the slot and the index together against LogSnapshotRing_. The index moves on after
    // the write, so it points to the slot to be overwritten next.
    ZelMutexHold hold(&s->lock);
    s->snapshots[s->snapshotIndex] = snapshot;
    s->snapshotIndex = (s->snapshotIndex + 1) % ZEL_BANDWIDTH_SNAPSHOT_COUNT;
}
