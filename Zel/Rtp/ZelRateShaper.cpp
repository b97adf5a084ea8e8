/*
 * Paces outgoing packets to an available bandwidth through one ring per priority. Feed measures
 * the backlog, refuses, thins or queues the packet, and starts the timer if it is idle. Each timer
 * run releases packets from the highest non-empty ring until the bytes sent have used up the
 * elapsed time, then arms the timer for the moment the next packet is due. Feed and release share
 * a drop level that decides which categories still pass: feeding raises it and releasing lowers
 * it. Calls that can touch queues enter through a guard, so that a destruct made inside a callback
 * is completed when the last call leaves.
 */
#include "Zel/Rtp/ZelRateShaper.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Rtp/ZelMediaTools.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Indexed by the `which` argument of the logging helpers, so the entries must stay in the order of
// those constants.
static ZelLogCategoryCache gShaperCategories_[ZEL_RATE_SHAPER_LOG_COUNT] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaper", "Tx bit rate shaper"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaperSend", "Packets sent by bit rate shaper"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaperDrop", "Packets dropped by bit rate shaper"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaperClean", "Packets cleaned from rate shaper queue"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaperFeed", "Packets fed to the rate shaper"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaperTimer", "Rate Shaper timer"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaperWatch", "Rate Shaper watch for bandwidth change"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaperSeqNum", "Sequence number tracking"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaperThresh", "Thresholds registered by user"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateShaperDelayStats", "Delay statistics"),
};

// An index outside the table gives -1 instead of reading past it.
int ZelRateShaperGetLogCategory(uint32_t which)
{
    return which < ZEL_RATE_SHAPER_LOG_COUNT ? ZelLogCategoryCacheGet(&gShaperCategories_[which]) : -1;
}

static const ZelTime kMs_ = 1000000;
static const ZelTime kSecond_ = 1000000000;
// How long the normal queue's delay must stay on one side before the drop level moves by one step.
static const ZelTime kLevelStep_ = 250 * kMs_;
/* A wake-up later than this is a timer delay, not the timer's usual skew. */
static const ZelTime kTimerDelay_ = 50 * kMs_;

/* Process-wide settings and delay statistics; the lock guards the name filter and the histograms. */
static ZelMutex gLock_;
// Set after `gLock_` is built and cleared before it is destructed, so that GlobalLock_ leaves an
// unbuilt mutex alone.
static std::atomic<bool> gLockReady_{false};
static char gFilterName_[64];
// The filter starts wide open: type 3, source -1 and queue 3 each match everything.
static std::atomic<uint32_t> gFilterType_{3};
static std::atomic<int32_t> gFilterSource_{-1};
static std::atomic<uint32_t> gFilterQueue_{3};
static std::atomic<uint32_t> gStatusIntervalMs_{500};
static std::atomic<uint32_t> gMinTimerDistanceMs_{5};
static std::atomic<uint32_t> gTimerDelayWarningMs_{1000};
// A maximum of 0 switches the jitter off.
static std::atomic<uint32_t> gJitterMinMs_{0};
static std::atomic<uint32_t> gJitterMaxMs_{0};
static std::atomic<bool> gDelayStatsOn_{false};
static std::atomic<uint32_t> gDelayStatsIntervalMs_{10000};
// Guarded by `gLock_`, like the histograms. After start-up it is 0, so the first check that finds
// statistics enabled prints at once.
static ZelTime gDelayStatsNextPrint_;
static ZelRateShaperDelayStats gDelayStats_;
// Kept by the module table calls; Uninitialize reads it to tell the last stop from an inner one.
static int32_t gShaperStartCount_ = 0;

static void Finish_(ZelRateShaper* shaper);

namespace
{
// Passes no mutex until start-up has built it, so settings can be read and written before the
// module is initialized.
struct GlobalLock_ : ZelMutexHold
{
    GlobalLock_() : ZelMutexHold(gLockReady_.load() ? &gLock_ : NULL) {}
};

/* A call into the shaper, refused once it is destructed. A destruct from inside the call, or from
   a callback under it, is finished when the last such call leaves. */
struct Use_
{
    // Must outlive every use of the shaper in the calling function, because its destructor may run
    // Finish_, after which the owner may free the record.
    ZelRateShaper* shaper;
    bool admitted;
    // `constructed` is tested first, since the guard exists only in a constructed shaper.
    explicit Use_(ZelRateShaper* s)
        : shaper(s), admitted(shaper->constructed.load() && ZelCallbackGuardEnter(&shaper->guard))
    {
    }
    ~Use_()
    {
        // A true result marks the last call to leave a retired shaper, so the teardown falls to
        // this thread. A call that was not admitted must not exit the guard.
        if (admitted && ZelCallbackGuardExit(&shaper->guard))
            Finish_(shaper);
    }
};
} // namespace

// Every time that is compared or scheduled has to come from this clock. Mixing in another one
// would give meaningless ages and expiries.
static ZelTime Now_(const ZelRateShaper* shaper)
{
    return shaper->config.clock != NULL ? shaper->config.clock() : ZelTimeGetCurrentMonotonicTime();
}

/* Destructed from a callback: the call under way stops as soon as it can. */
static ZelBool Retired_(ZelRateShaper* shaper)
{
    return ZelCallbackGuardIsDisabled(&shaper->guard);
}

static void ZelRateShaperLog_(ZelRateShaper* shaper, int32_t level, uint32_t which, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A shaper without a name logs regardless of the filter. For a named one the type must match, and
// the filter text may occur anywhere in the name. Takes `gLock_`, so a log call must not be made
// while holding it.
static ZelBool FilterMatches_(const ZelRateShaper* shaper)
{
    if (!shaper->named)
        return ZEL_TRUE;
    uint32_t type = gFilterType_.load();
    if (type != 3 && type != shaper->type)
        return ZEL_FALSE;
    GlobalLock_ hold;
    return gFilterName_[0] == '\0' || strcmp(gFilterName_, "*") == 0 ||
           strstr(shaper->name, gFilterName_) != NULL;
}

static ZelBool PacketFilterMatches_(int64_t sourceId, uint32_t queue)
{
    // The wildcard works from both sides: a filter of -1 or 3 matches every packet, and a packet
    // that carries -1 or 3 matches every filter.
    int32_t source = gFilterSource_.load();
    uint32_t filterQueue = gFilterQueue_.load();
    return (source == -1 || sourceId == -1 || sourceId == source) &&
           (filterQueue == 3 || queue == 3 || queue == filterQueue);
}

// Tested before any text is formatted, so a disabled line costs no formatting.
static ZelBool Wants_(ZelRateShaper* shaper, int32_t level, uint32_t which)
{
    return level >= 1 && level <= 4 && ZelLogIsEnabled(level, ZelRateShaperGetLogCategory(which)) &&
           FilterMatches_(shaper);
}

static void ZelRateShaperLog_(ZelRateShaper* shaper, int32_t level, uint32_t which, const char* format, ...)
{
    if (!Wants_(shaper, level, which))
        return;
    // Longer lines are cut at 511 characters.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ZelLogPrint(level, ZelRateShaperGetLogCategory(which), __FILE__, __LINE__, "ZelRateShaperLog_", text);
}

/* Per-packet lines also pass the source and queue filter. */
#define ZEL_SHAPER_PACKET_LOG_(shaper, level, which, sourceId, queue, ...)                                   \
    do                                                                                                       \
    {                                                                                                        \
        if (PacketFilterMatches_((sourceId), (queue)))                                                       \
            ZelRateShaperLog_((shaper), (level), (which), __VA_ARGS__);                                      \
    } while (0)

// Each bucket after the first covers one power of two: 4 to 7 ms is bucket 1, and 100 ms has log2
// 6, so it is bucket 5, which starts at 64 ms. The last bucket takes everything longer. The early
// return also keeps 0 away from __builtin_clz, which is undefined for it.
uint32_t ZelRateShaperGetHistogramBucket(uint32_t delayMs)
{
    if (delayMs < 4)
        return 0;
    uint32_t log2 = 31 - (uint32_t)__builtin_clz(delayMs);
    return log2 - 1 > ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS - 1 ? ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS - 1
                                                            : log2 - 1;
}

static void HistogramAdd_(ZelRateShaperHistogram* histogram, ZelTime delay)
{
    if (!gDelayStatsOn_.load())
        return;
    // A timer can fire early, so a negative delay counts as 0. Very long ones saturate at 32 bits.
    uint32_t ms = delay <= 0 ? 0 : delay / kMs_ > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)(delay / kMs_);
    GlobalLock_ hold;
    histogram->buckets[ZelRateShaperGetHistogramBucket(ms)]++;
    histogram->total++;
    if (ms > histogram->maximum)
        histogram->maximum = ms;
}

// The histograms and the print deadline belong to the process, so whichever shaper gets here first
// after the deadline prints the delays of all of them, under its own prefix.
static void PrintDelayStats_(ZelRateShaper* shaper, ZelTime now)
{
    uint32_t interval = gDelayStatsIntervalMs_.load();
    if (!gDelayStatsOn_.load() || interval == 0 ||
        !ZelLogIsEnabled(4, ZelRateShaperGetLogCategory(ZEL_RATE_SHAPER_LOG_DELAY_STATS)))
        return;
    char text[1024];
    {
        GlobalLock_ hold;
        if (now < gDelayStatsNextPrint_)
            return;
        int n =
            snprintf(text, sizeof(text), "\n    range  \t  %s\t  %s\t  %s\n", "txQueue", "tmrSkew", "sendCb");
        ZelRateShaperHistogram* h[3] = {&gDelayStats_.txQueue, &gDelayStats_.timerSkew,
                                        &gDelayStats_.sendCallback};
        // snprintf returns the length it wanted, so `n` can pass the end of the buffer. The test
        // stops the loop before the remaining size would wrap around.
        for (uint32_t b = 0; b < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS && n > 0 && (size_t)n < sizeof(text); ++b)
        {
            uint32_t share[3];
            // Share in hundredths of a percent: 25 of 200 samples give 1250, printed as 12.50%. An
            // empty histogram would divide by zero.
            for (int i = 0; i < 3; ++i)
                share[i] = h[i]->total ? (uint32_t)(h[i]->buckets[b] * 10000 / h[i]->total) : 0;
            n += snprintf(text + n, sizeof(text) - (size_t)n,
                          "%5u+ ms:\t %3u.%02u%%\t %3u.%02u%%\t %3u.%02u%%\n", b == 0 ? 0u : 4u << (b - 1),
                          share[0] / 100, share[0] % 100, share[1] / 100, share[1] % 100, share[2] / 100,
                          share[2] % 100);
        }
        // Cleared so that each table covers the time since the one before.
        memset(&gDelayStats_, 0, sizeof(gDelayStats_));
        gDelayStatsNextPrint_ = now + (ZelTime)interval * kMs_;
    }
    // Outside the block above, because the log's name filter takes `gLock_` again.
    ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_DELAY_STATS, "%s", text);
}

/* Queue primitives; every one takes the ring's lock. */

static uint32_t RingSize_(const ZelRateShaperQueue* q)
{
    // One slot stays unused, so that equal positions mean empty and cannot also mean full.
    return q->capacity + 1;
}

static uint32_t CountLocked_(const ZelRateShaperQueue* q)
{
    ZelMutexAssertHeld(&q->lock);
    // Adding the ring size first keeps the unsigned difference from going negative: with 5 slots,
    // read 3 and write 1, (1 + 5 - 3) % 5 is 3 packets. Erased entries count until they are
    // popped.
    return (q->writePosition + RingSize_(q) - q->readPosition) % RingSize_(q);
}

static uint32_t Count_(ZelRateShaperQueue* q)
{
    // A queue without a ring has no mutex either, so this test has to come before the lock.
    if (q->ring == NULL)
        return 0;
    ZelMutexHold hold(&q->lock);
    return CountLocked_(q);
}

// Locks one queue at a time, so a feed may slip in behind it. StopRun_ therefore asks again under
// the timer lock.
static ZelBool NothingQueued_(ZelRateShaper* shaper)
{
    for (ZelRateShaperQueue& q : shaper->queues)
        if (Count_(&q) != 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// A copy of what a listener needs, made under the queue's lock so that the callback can run
// without it.
typedef struct ThresholdNotice_
{
    uint32_t type;
    uint32_t value;
    ZelBool before;
    ZelBool after;
    ZelBool changeOnly;
    ZelRateShaperThresholdCallback callback;
    void* data;
} ThresholdNotice_;

/* Records the thresholds whose state changes, for Notify_ to tell; true when there is one. */
static ZelBool EvaluateThresholds_(ZelRateShaper* shaper, ZelRateShaperQueue* q)
{
    ZelMutexAssertHeld(&q->lock);
    ZelBool changed = ZEL_FALSE;
    // The order follows the threshold type, which indexes it: bytes, frames, then fill in percent.
    uint32_t current[ZEL_RATE_SHAPER_THRESHOLD_COUNT] = {q->bytes, q->frames,
                                                         CountLocked_(q) * 100 / q->capacity};
    for (uint32_t i = 0; i < ZEL_RATE_SHAPER_THRESHOLD_COUNT; ++i)
    {
        ZelRateShaperThreshold* t = &shaper->thresholds[i];
        if (t->callback == NULL)
            continue;
        // Reaching the value already counts as crossed. Only a flip of the state is recorded, so a
        // queue that stays above a threshold does not repeat the notice.
        ZelBool crossed = t->value <= current[i];
        if (crossed != t->crossed)
        {
            t->crossed = crossed;
            shaper->noticesPending |= 1u << i;
            changed = ZEL_TRUE;
        }
    }
    return changed;
}

/* Listeners hear a threshold's state as it is when they are told, one call at a time. The changes are
   recorded under the queue's lock but told after it, by whichever thread pushed or popped: told as
   recorded, two threads' notices could arrive in the other order and leave a listener with a state
   the queue has left, such as a share's encoder told of a full queue that had meanwhile drained,
   which then drops every picture while nothing in the queue is left to tell it otherwise. The thread
   that finds another telling leaves the changes it recorded to it. */
static void Notify_(ZelRateShaper* shaper)
{
    ZelRateShaperQueue* normal = &shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL];
    ZelMutexLock(&normal->lock);
    // Also true when a listener's callback feeds the shaper. That call returns here, and the outer
    // loop delivers what it recorded, which keeps callbacks from nesting.
    if (shaper->noticesDelivering)
    {
        ZelMutexUnlock(&normal->lock);
        return;
    }
    shaper->noticesDelivering = ZEL_TRUE;
    while (shaper->noticesPending != 0)
    {
        ThresholdNotice_ due[ZEL_RATE_SHAPER_THRESHOLD_COUNT];
        uint32_t count = 0;
        for (uint32_t i = 0; i < ZEL_RATE_SHAPER_THRESHOLD_COUNT; ++i)
        {
            ZelRateShaperThreshold* t = &shaper->thresholds[i];
            const ZelBool forced = (shaper->noticesForced >> i) & 1u;
            // A state that flipped and flipped back before its delivery equals what the listener
            // last heard, so nothing is told, unless the notice is forced.
            if (!((shaper->noticesPending >> i) & 1u) || t->callback == NULL || (!forced && t->crossed == t->notified))
                continue;
            due[count++] = {i, t->value, t->notified, t->crossed, !forced, t->callback, t->data};
            t->notified = t->crossed;
        }
        // Cleared before the lock is released. Changes recorded while the callbacks run set new
        // bits, and the loop picks those up on its next turn.
        shaper->noticesPending = shaper->noticesForced = 0;
        ZelMutexUnlock(&normal->lock);
        for (uint32_t i = 0; i < count; ++i)
        {
            const ThresholdNotice_* t = &due[i];
            ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_THRESH,
                              "%s Threshold notified: type %u, value %u, crossed %u -> %u, changeOnly %u",
                              shaper->prefix, t->type, t->value, (unsigned)t->before, (unsigned)t->after,
                              (unsigned)t->changeOnly);
            // Runs with no queue lock held, so the listener may call the shaper.
            t->callback(t->data, t->type, shaper->type, t->after);
        }
        ZelMutexLock(&normal->lock);
    }
    shaper->noticesDelivering = ZEL_FALSE;
    ZelMutexUnlock(&normal->lock);
}

// Appends a copy of the entry, or returns false when the ring is at capacity; the packet then
// still belongs to whoever offered it.
static ZelBool Push_(ZelRateShaper* shaper, ZelRateShaperQueue* q, const ZelRateShaperEntry* entry)
{
    ZelBool tell = ZEL_FALSE;
    ZelBool misordered = ZEL_FALSE;
    uint16_t previous = 0;
    ZelMutexHold hold(&q->lock);
    if (CountLocked_(q) >= q->capacity)
        return ZEL_FALSE;
    // The source id indexes a fixed array, so larger ids are not tracked. A misordered number is
    // only logged, and the packet is queued all the same.
    if (q->index == ZEL_RATE_SHAPER_QUEUE_NORMAL && entry->sourceId < ZEL_RATE_SHAPER_SOURCES)
    {
        previous = shaper->lastFedSequence[entry->sourceId];
        misordered = entry->sequenceNumber != (uint16_t)(previous + 1) &&
                     !(entry->sequenceNumber == 0 && previous == 0xFFFF);
        shaper->lastFedSequence[entry->sourceId] = entry->sequenceNumber;
    }
    // Counts runs of equal timestamps against the previous entry, not distinct values: timestamps
    // 10, 10, 20 are two frames, but 10, 20, 10 are three.
    if (q->last == NULL || q->last->rtpTimestamp != entry->rtpTimestamp)
        q->frames++;
    // The pointer can be kept in `head` and `last`, since the ring does not move while the queue
    // exists.
    ZelRateShaperEntry* slot = &q->ring[q->writePosition];
    *slot = *entry;
    q->writePosition = (q->writePosition + 1) % RingSize_(q);
    q->bytes += entry->length;
    if (q->head == NULL)
    {
        q->head = slot;
        // The age delay is measured from this, the feed time of the oldest entry. 0 stands for an
        // empty queue.
        q->headTime = entry->feedTime;
    }
    q->last = slot;
    if (q->index == ZEL_RATE_SHAPER_QUEUE_NORMAL)
        tell = EvaluateThresholds_(shaper, q);
    // Notify_ takes this lock itself and runs callbacks, so it has to be released first.
    hold.Release();
    if (misordered)
        ZEL_SHAPER_PACKET_LOG_(shaper, 4, ZEL_RATE_SHAPER_LOG_SEQ_NUM, entry->sourceId, 1,
                               "%s Sequence number misordered for src %u: prev %u, this %u", shaper->prefix,
                               entry->sourceId, previous, entry->sequenceNumber);
    if (tell)
        Notify_(shaper);
    return ZEL_TRUE;
}

// Takes out the oldest entry, erased or not. False means that the queue was empty.
static ZelBool Pop_(ZelRateShaper* shaper, ZelRateShaperQueue* q, ZelRateShaperEntry* out)
{
    ZelBool tell = ZEL_FALSE;
    ZelMutexHold hold(&q->lock);
    if (CountLocked_(q) == 0)
        return ZEL_FALSE;
    *out = q->ring[q->readPosition];
    q->readPosition = (q->readPosition + 1) % RingSize_(q);
    // An erased entry has length 0 by now, so its bytes are not subtracted a second time.
    q->bytes -= out->length;
    if (CountLocked_(q) > 0)
    {
        q->head = &q->ring[q->readPosition];
        q->headTime = q->head->feedTime;
        // The frame has left completely once the next entry carries another timestamp.
        if (q->head->rtpTimestamp != out->rtpTimestamp && q->frames > 0)
            q->frames--;
        if (q->index == ZEL_RATE_SHAPER_QUEUE_NORMAL)
            tell = EvaluateThresholds_(shaper, q);
    }
    else
    {
        // Both pointers refer to ring slots that are about to be reused, and Push_ takes a null
        // `head` as the sign to set the head time again.
        q->head = NULL;
        q->last = NULL;
        q->headTime = 0;
        q->frames = 0;
        /* An empty queue tells every listener, whatever it was told before. */
        if (q->index == ZEL_RATE_SHAPER_QUEUE_NORMAL)
            for (uint32_t i = 0; i < ZEL_RATE_SHAPER_THRESHOLD_COUNT; ++i)
            {
                ZelRateShaperThreshold* t = &shaper->thresholds[i];
                if (t->callback == NULL)
                    continue;
                t->crossed = ZEL_FALSE;
                shaper->noticesPending |= 1u << i;
                // Makes Notify_ tell the listener even if it last heard the same state.
                shaper->noticesForced |= 1u << i;
                tell = ZEL_TRUE;
            }
    }
    hold.Release();
    if (tell)
        Notify_(shaper);
    return ZEL_TRUE;
}

// What the value passed to EraseWhere_ is compared with: a sequence number, a source, or the
// lowest drop category to erase.
enum EraseRule_
{
    ERASE_SEQUENCE_,
    ERASE_SOURCE_,
    ERASE_CATEGORY_,
};

static const char* const kEraseRuleNames_[] = {"seqNum", "srcId", "dropCategory"};

// Marks matching entries instead of moving the others. They keep their slot until
// ZelRateShaperRelease_ pops them and hands the packet to the drop callback. The queue's bytes
// fall at once, its packet count does not. Returns how many were newly marked.
static uint32_t EraseWhere_(ZelRateShaper* shaper, ZelRateShaperQueue* q, EraseRule_ rule, uint32_t value)
{
    uint32_t erased = 0;
    ZelMutexLock(&q->lock);
    for (uint32_t i = q->readPosition; i != q->writePosition; i = (i + 1) % RingSize_(q))
    {
        ZelRateShaperEntry* e = &q->ring[i];
        ZelBool match = rule == ERASE_SEQUENCE_ ? e->sequenceNumber == value
                        : rule == ERASE_SOURCE_ ? e->sourceId == value
                                                : e->dropCategory >= value;
        if (e->erased || !match)
            continue;
        e->erased = ZEL_TRUE;
        q->bytes -= e->length;
        // Pop_ subtracts the length again and a release reports it as bytes sent, so it must be 0
        // from here on.
        e->length = 0;
        erased++;
        // The name filter takes `gLock_` under the queue's lock. Code that holds `gLock_` must
        // therefore not take a queue lock.
        ZEL_SHAPER_PACKET_LOG_(shaper, 4, ZEL_RATE_SHAPER_LOG_CLEAN, e->sourceId, q->index,
                               "%s Packet erased from queue %u. Reason %s, srcId %u, seq# %u, category %u",
                               shaper->prefix, q->index, kEraseRuleNames_[rule], e->sourceId,
                               e->sequenceNumber, e->dropCategory);
    }
    ZelMutexUnlock(&q->lock);
    return erased;
}

// Milliseconds since the oldest entry was fed, and 0 for an empty queue or a clock reading that is
// not later.
static uint32_t AgeDelay_(ZelRateShaperQueue* q, ZelTime now)
{
    if (q->ring == NULL)
        return 0;
    ZelTime head;
    {
        ZelMutexHold hold(&q->lock);
        head = q->headTime;
    }
    if (head == 0 || now <= head)
        return 0;
    ZelTime ms = (now - head) / kMs_;
    return ms > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)ms;
}

static uint32_t Bytes_(ZelRateShaperQueue* q)
{
    if (q->ring == NULL)
        return 0;
    ZelMutexHold hold(&q->lock);
    return q->bytes;
}

// Time until the queue would be sent at the available bandwidth. Higher queues leave first, so
// their bytes count too. 125000 bytes at 1000000 bit/s take 1000 ms.
static uint32_t QueueDelay_(ZelRateShaper* shaper, uint32_t queue)
{
    uint64_t held = 0;
    for (uint32_t i = queue; i < ZEL_RATE_SHAPER_QUEUE_COUNT; ++i)
        held += Bytes_(&shaper->queues[i]);
    // Tested before the empty case, so without bandwidth even an empty queue reports the maximum.
    uint32_t bandwidth = shaper->availableBandwidth.load();
    if (bandwidth == 0)
        return 0xFFFFFFFFu;
    if (held == 0)
        return 0;
    uint64_t delay = held * 8 * 1000 / bandwidth;
    return delay > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)delay;
}

/* A key frame behind its owner's delay target leaves at up to this many times the available
   bandwidth: behind an estimate that follows what its sender sends, it would otherwise wait for
   many frames' time, and every frame after it as long, while a link's buffer takes a burst of this
   size. Other backlogs keep to the bandwidth: on a narrow link they are the link's own. */
static const uint64_t kKeyFrameBurst_ = 2;

/* The rate to release at: the available bandwidth, or faster while the normal queue's head is of
   the last key frame fed and what is queued would leave later than the delay target after the
   oldest of it came. */
static uint32_t PaceRate_(ZelRateShaper* shaper, uint32_t available, ZelTime now)
{
    // A target of 0 turns the faster rate off.
    uint32_t target = shaper->delayTarget.load();
    if (target == 0 || available == 0 || !shaper->keyFrameFed.load())
        return available;
    ZelRateShaperQueue* normal = &shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL];
    ZelBool keyFrame;
    {
        ZelMutexHold hold(&normal->lock);
        keyFrame = normal->head != NULL && normal->head->rtpTimestamp == shaper->keyFrameTimestamp.load();
    }
    if (!keyFrame)
        return available;
    uint32_t age = 0;
    // The oldest packet may wait in a lower queue, so the age is the largest of all queues.
    for (ZelRateShaperQueue& q : shaper->queues)
    {
        uint32_t a = AgeDelay_(&q, now);
        age = a > age ? a : age;
    }
    // The lowest queue's delay covers everything held. With a target of 100 ms, an age of 40 and a
    // backlog of 80 give 120, so the faster rate applies; an age of 20 would just stay within it.
    if ((uint64_t)age + QueueDelay_(shaper, ZEL_RATE_SHAPER_QUEUE_LOW) <= target)
        return available;
    uint64_t rate = available * kKeyFrameBurst_;
    return rate > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)rate;
}

// Counts slots in percent, not bytes, and includes erased entries.
static uint32_t Fill_(ZelRateShaperQueue* q)
{
    return q->capacity ? Count_(q) * 100 / q->capacity : 0;
}

static uint32_t Frames_(ZelRateShaperQueue* q)
{
    ZelMutexHold hold(&q->lock);
    return q->frames;
}

static void UpdateQueueStatistics_(ZelRateShaper* shaper, ZelRateShaperQueue* q, ZelTime now)
{
    if (!shaper->config.statistics)
        return;
    // Both helpers take the queue's lock themselves, so they are called before it is taken here.
    uint32_t queueDelay = QueueDelay_(shaper, q->index);
    uint32_t ageDelay = AgeDelay_(q, now);
    ZelMutexLock(&q->lock);
    uint32_t packets = CountLocked_(q), frames = q->frames;
    if (queueDelay > q->maxQueueDelay)
        q->maxQueueDelay = queueDelay;
    if (ageDelay > q->maxAgeDelay)
        q->maxAgeDelay = ageDelay;
    if (packets > q->maxPackets)
        q->maxPackets = packets;
    if (frames > q->maxFrames)
        q->maxFrames = frames;
    ZelMutexUnlock(&q->lock);
    // The samples feed the windowed average and maximum. The `max` fields above last until the
    // next start.
    ZelRateTrackerUpdateWithTime(&q->statistics[ZEL_RATE_SHAPER_STAT_QUEUE_DELAY], queueDelay, now);
    ZelRateTrackerUpdateWithTime(&q->statistics[ZEL_RATE_SHAPER_STAT_AGE_DELAY], ageDelay, now);
    ZelRateTrackerUpdateWithTime(&q->statistics[ZEL_RATE_SHAPER_STAT_PACKETS], packets, now);
    ZelRateTrackerUpdateWithTime(&q->statistics[ZEL_RATE_SHAPER_STAT_FRAMES], frames, now);
}

// The shaper holds a bare pointer to each packet. This callback is how a packet that was accepted
// but not sent gets back to its owner.
static void DropPacket_(ZelRateShaper* shaper, void* packet)
{
    if (shaper->dropCallback == NULL)
    {
        ZelRateShaperLog_(shaper, 1, ZEL_RATE_SHAPER_LOG, "Drop callback not defined");
        return;
    }
    shaper->dropCallback(shaper->callbackData, packet);
}

/* Every packet of the queue to the drop callback; the count of those removed. Each packet is taken
   out under the queue's lock and handed over without it, so that the callback may call the shaper. */
static uint32_t FlushQueue_(ZelRateShaper* shaper, ZelRateShaperQueue* q)
{
    if (q->ring == NULL)
        return 0;
    uint32_t removed = 0;
    ZelRateShaperEntry entry;
    // Takes one entry at a time until the queue is empty, and entries already marked as erased are
    // handed over as well.
    while (Pop_(shaper, q, &entry))
    {
        DropPacket_(shaper, entry.packet);
        removed++;
    }
    shaper->dropped.fetch_add(removed);
    ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG, "%s Queue %u has been flushed, %u packets removed",
                      shaper->prefix, q->index, removed);
    return removed;
}

static void FlushAll_(ZelRateShaper* shaper)
{
    for (ZelRateShaperQueue& q : shaper->queues)
        FlushQueue_(shaper, &q);
}

// Arms the timer for an absolute time on the shaper's clock. The timer lock must be held, as it
// also guards `scheduledExpiry`.
static void ZelRateShaperScheduleTimer_(ZelRateShaper* shaper, ZelTime time, ZelTime now)
{
    ZelMutexAssertHeld(&shaper->timerLock);
    uint32_t jitterMax = gJitterMaxMs_.load(), jitterMin = gJitterMinMs_.load();
    // Adds a random delay within the configured bounds: with 5 and 15, r = 0 adds 5 ms and the
    // largest r adds 15 ms. If no random bytes are available, the time stays as it was.
    if (jitterMax != 0 && jitterMin <= jitterMax)
    {
        uint32_t r = 0;
        if (ZelRandomGetBytes(&r, sizeof(r)))
            time += ((ZelTime)(jitterMax - jitterMin) * r / 0xFFFFFFFFu + jitterMin) * kMs_;
    }
    // Beyond 100 ms the timer is still armed as asked; only a warning is logged.
    ZelTime ahead = time - now;
    if (ahead > 100 * kMs_)
        ZelRateShaperLog_(shaper, 2, ZEL_RATE_SHAPER_LOG_TIMER,
                          "%s Timer scheduled beyond maximum: %lld.%09ld (%u.%03u ms)", shaper->prefix,
                          (long long)(time / kSecond_), (long)(time % kSecond_), (unsigned)(ahead / kMs_),
                          (unsigned)(ahead % kMs_ / 1000));
    ZelTimerStartAbsolute(&shaper->timer, time, NULL);
    // Stored with the jitter included, so the skew measured at wake-up shows only what the timer
    // itself was late.
    shaper->scheduledExpiry = time;
    ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_TIMER, "%s Timer scheduled: %lld.%09ld (%u.%03u ms)",
                      shaper->prefix, (long long)(time / kSecond_), (long)(time % kSecond_),
                      (unsigned)(ahead / kMs_), (unsigned)(ahead % kMs_ / 1000));
}

// Fires at once for the first packet after an idle spell. While `timerRunning` is set a run is
// armed or under way, and arming again here would cut its pacing delay short.
static void StartTimer_(ZelRateShaper* shaper, ZelTime now)
{
    ZelMutexHold hold(&shaper->timerLock);
    if (!shaper->timerRunning)
    {
        shaper->timerRunning = ZEL_TRUE;
        ZelRateShaperScheduleTimer_(shaper, now, now);
        ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_TIMER, "%s Timer started", shaper->prefix);
    }
}

static uint32_t Kbps_(uint32_t bitsPerSecond)
{
    return bitsPerSecond / 1000;
}

// Decides on one packet and queues it. True means that the shaper has taken it and will pass it to
// the send or drop callback. On false the caller still owns it, as the drop callback is not called
// for a refused packet.
ZelBool ZelRateShaperFeed(ZelRateShaper* shaper, void* packet, uint32_t length, uint32_t rtpTimestamp,
                          uint16_t sequenceNumber, uint32_t queue, uint32_t dropCategory, uint32_t sourceId)
{
    Use_ use(shaper);
    if (!use.admitted || queue >= ZEL_RATE_SHAPER_QUEUE_COUNT)
        return ZEL_FALSE;
    ZelRateShaperQueue* q = &shaper->queues[queue];
    ZelTime now = Now_(shaper);
    // The figures are taken once, before the packet is added, so the decisions below and their log
    // lines agree with each other.
    uint32_t packets = Count_(q);
    uint32_t pDelay = QueueDelay_(shaper, queue);
    // The age is that of the normal queue whichever queue is fed: the other queues are judged by
    // how far the normal one is behind.
    uint32_t aDelay = AgeDelay_(&shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL], now);
    uint32_t fill = Fill_(q);
    uint32_t threshold =
        dropCategory < ZEL_RATE_SHAPER_CATEGORIES ? shaper->dropThresholds[dropCategory].load() : 0;
    if (shaper->stopped.load())
    {
        ZEL_SHAPER_PACKET_LOG_(shaper, 3, ZEL_RATE_SHAPER_LOG_FEED, sourceId, queue,
                               "%s Failed to feed packet: seq# %4u, srcId %3u (Rate Shaper is stopped)",
                               shaper->prefix, sequenceNumber, sourceId);
        return ZEL_FALSE;
    }
    // Counted before the drop decision, so the receive rate includes packets that are refused
    // further down.
    uint32_t rx = ZelRateTrackerUpdateWithTimeAndGetRate(&shaper->rxTracker, length * 8, now);
    uint32_t tx = ZelRateTrackerGetRateWithTime(&shaper->txTracker, now);
    uint32_t txInst = ZelRateTrackerGetRateWithTime(&shaper->txInstantTracker, now);
    uint32_t bandwidth = shaper->availableBandwidth.load();

    ZelMutexLock(&shaper->levelLock);
    if (dropCategory < ZEL_RATE_SHAPER_CATEGORIES)
    {
        shaper->categoryFeedTime[dropCategory] = now;
        shaper->categoryFedRecently[dropCategory] = ZEL_TRUE;
        // A packet of category 0 or 1 retires the categories that were not fed for more than a
        // second. Release then skips those when it looks for the category to drop first.
        if (dropCategory <= 1)
            for (uint32_t c = 0; c < ZEL_RATE_SHAPER_CATEGORIES; ++c)
                if (shaper->categoryFeedTime[c] != 0 && now - shaper->categoryFeedTime[c] > kSecond_)
                    shaper->categoryFedRecently[c] = ZEL_FALSE;
    }
    uint32_t level = shaper->dropLevel.load();
    ZelBool raised = ZEL_FALSE;
    // Packets of category `level` and above are dropped, so 8 lets all categories pass. The test
    // for less than 8 also keeps the index below inside the thresholds.
    if (queue == ZEL_RATE_SHAPER_QUEUE_NORMAL && dropCategory >= 2 && level < 8)
    {
        if (aDelay < shaper->dropThresholds[level].load())
        {
            // The first calm packet starts the wait, and a later one ends it after more than 250
            // ms. At level 5, an age that stays below threshold 5 for that long raises the level
            // to 6, and category 5 passes again.
            if (shaper->raiseStartTime == 0)
            {
                shaper->raiseStartTime = now;
                shaper->lowerStartTime = 0;
            }
            else if (now - shaper->raiseStartTime > kLevelStep_)
            {
                shaper->dropLevel.store(++level);
                shaper->raiseStartTime = 0;
                shaper->lowerStartTime = 0;
                raised = ZEL_TRUE;
            }
        }
        else
            shaper->raiseStartTime = 0;
    }
    ZelMutexUnlock(&shaper->levelLock);
    if (raised)
        ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_DROP, "%s Drop level set to %u", shaper->prefix,
                          level);

    // Refused only here, after the arrival was counted. The accesses above check the range
    // themselves.
    if (dropCategory >= ZEL_RATE_SHAPER_CATEGORIES)
    {
        ZelRateShaperLog_(shaper, 1, ZEL_RATE_SHAPER_LOG_FEED, "%s Invalid drop category %u", shaper->prefix,
                          dropCategory);
        return ZEL_FALSE;
    }

    // `drop` refuses the packet. `fullTest` refuses it only when the ring is full. `thin` admits
    // it but may erase expendable packets that are already queued.
    ZelBool drop = ZEL_FALSE, fullTest = ZEL_FALSE, thin = ZEL_FALSE;
    if (!shaper->config.dropByDelay)
    {
        // Without dropping by delay the low queue is only tested for room, and the other queues
        // may be thinned.
        fullTest = queue == ZEL_RATE_SHAPER_QUEUE_LOW;
        thin = !fullTest;
    }
    else if (queue == ZEL_RATE_SHAPER_QUEUE_NORMAL)
    {
        drop = dropCategory >= level;
        thin = !drop;
    }
    else if (queue == ZEL_RATE_SHAPER_QUEUE_LOW)
    {
        // Low priority passes only while its category is admitted, the normal queue's age is
        // within the category's threshold, and either the backlog is short or the link has room.
        // With 600 ms of backlog at 1000000 bit/s, a send rate of 940000 still passes, since it is
        // below 95%.
        fullTest = dropCategory < level && aDelay <= threshold &&
                   (pDelay < 501 || (uint64_t)tx * 100 <= (uint64_t)bandwidth * 95);
        drop = !fullTest;
    }
    else
        thin = ZEL_TRUE;

    ZelBool result = ZEL_FALSE;
    if (drop)
        ZEL_SHAPER_PACKET_LOG_(
            shaper, 4, ZEL_RATE_SHAPER_LOG_DROP, sourceId, queue,
            "%s Drop (feed): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, p-delay "
            "%4u, a-delay %4u, thresh %u, avBw %4u, rxBr %u, txBr %4u",
            shaper->prefix, length, sequenceNumber, sourceId, dropCategory, queue, level, pDelay, aDelay,
            threshold, Kbps_(bandwidth), Kbps_(rx), Kbps_(tx));
    else if (fullTest && packets >= q->capacity)
    {
        drop = ZEL_TRUE;
        ZEL_SHAPER_PACKET_LOG_(
            shaper, 4, ZEL_RATE_SHAPER_LOG_DROP, sourceId, queue,
            "%s Drop due (BufferIsFull): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel "
            "%u, p-delay %4u, a-delay %4u, thresh %u, avBw %4u, rxBr %u, txBr %4u",
            shaper->prefix, length, sequenceNumber, sourceId, dropCategory, queue, level, pDelay, aDelay,
            threshold, Kbps_(bandwidth), Kbps_(rx), Kbps_(tx));
    }
    else if (thin && ((aDelay > shaper->dropThresholds[2].load() && pDelay > shaper->config.thinningDelay) ||
                      fill > 80))
    {
        // Erases the queued packets of category 2 and up when both delays are too long or the ring
        // is more than 80% full. The packet being fed is still added afterwards, whatever its
        // category.
        uint32_t erased = EraseWhere_(shaper, q, ERASE_CATEGORY_, 2);
        if (erased > 0)
            ZelRateShaperLog_(
                shaper, 4, ZEL_RATE_SHAPER_LOG_CLEAN,
                "%s Queue %u thinned, %u packets removed. p-delay %u -> %u, a-delay %u -> %u  BR: av %4u, "
                "rx %4u, tx "
                "%4u, txInst %4u",
                shaper->prefix, queue, erased, pDelay, QueueDelay_(shaper, queue), aDelay,
                AgeDelay_(&shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL], now), Kbps_(bandwidth), Kbps_(rx),
                Kbps_(tx), Kbps_(txInst));
    }
    if (!drop)
    {
        ZelRateShaperEntry entry = {packet, length,    rtpTimestamp, (uint8_t)dropCategory,
                                    now,    ZEL_FALSE, sourceId,     sequenceNumber};
        // Can still fail when another thread filled the ring after the count above, or for a queue
        // that was not tested for room.
        result = Push_(shaper, q, &entry);
        if (result && queue == ZEL_RATE_SHAPER_QUEUE_NORMAL && dropCategory == 0)
        {
            // Category 0 on the normal queue marks a key frame. The timestamp is stored before the
            // flag, because PaceRate_ tests the flag first and would otherwise compare with a
            // stale value.
            shaper->keyFrameTimestamp.store(rtpTimestamp);
            shaper->keyFrameFed.store(true);
        }
        if (!result)
            ZEL_SHAPER_PACKET_LOG_(
                shaper, 4, ZEL_RATE_SHAPER_LOG_DROP, sourceId, queue,
                "%s Drop (overflow): len %4u, seq# %u, srcId %u, prio %u (p-delay %4u, a-delay %4u) "
                "avBw %4u, rxBr %4u, txBr %4u",
                shaper->prefix, length, sequenceNumber, sourceId, queue, pDelay, aDelay, Kbps_(bandwidth),
                Kbps_(rx), Kbps_(tx));
        else
            ZEL_SHAPER_PACKET_LOG_(
                shaper, 4, ZEL_RATE_SHAPER_LOG_FEED, sourceId, queue,
                "%s Feed: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %4u, p-delay "
                "%4u, a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                shaper->prefix, length, sequenceNumber, sourceId, dropCategory, queue, packets + 1, pDelay,
                aDelay, Kbps_(bandwidth), Kbps_(rx), Kbps_(tx), Kbps_(txInst));
    }
    UpdateQueueStatistics_(shaper, q, now);
    // Has to follow the push. Either StopRun_ sees the new packet under the timer lock and goes
    // on, or it has cleared `timerRunning` before and the timer is started here. It also runs for
    // a packet that was dropped.
    StartTimer_(shaper, now);
    return result;
}

/* One packet of the queue: the bytes sent, 0 when dropped or not sent. */
static uint32_t ZelRateShaperRelease_(ZelRateShaper* shaper, ZelRateShaperQueue* q, ZelTime now)
{
    ZelRateShaperEntry e;
    // The caller saw the queue non-empty without holding its lock, so a flush on another thread
    // may have emptied it since.
    if (!Pop_(shaper, q, &e))
    {
        ZelRateShaperLog_(shaper, 1, ZEL_RATE_SHAPER_LOG, "%s Falied to pop from %u queue", shaper->prefix,
                          q->index);
        return 0;
    }
    // Returning 0 charges nothing to the pacing budget, so the run goes straight on to the next
    // packet.
    if (e.erased)
    {
        if (q->index == ZEL_RATE_SHAPER_QUEUE_NORMAL)
            shaper->dropped.fetch_add(1);
        DropPacket_(shaper, e.packet);
        return 0;
    }
    ZelRateShaperQueue* normal = &shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL];
    // Read after the pop, so it is the age of the next packet, or 0 if this was the last.
    uint32_t aDelay = AgeDelay_(normal, now);
    uint32_t level = shaper->dropLevel.load();
    // Marked when the level excludes its category, or when an expendable packet's own threshold is
    // exceeded while enough frames are queued. Categories 0 and 1 are not marked by delay.
    ZelBool marked =
        e.dropCategory >= level || (e.dropCategory >= 2 && Frames_(q) >= shaper->config.minimumFrames &&
                                    aDelay > shaper->dropThresholds[e.dropCategory].load());
    // The highest category that the level admits, moved down past categories not fed lately, so
    // that dropping starts with one that is really in use. At level 8 with only 0, 2 and 3 in use,
    // it goes from 7 to 3.
    uint32_t top = level - 1;
    ZelMutexLock(&shaper->levelLock);
    while (top > 2 && !shaper->categoryFedRecently[top])
        top--;
    ZelMutexUnlock(&shaper->levelLock);
    // In the normal queue a marked packet is spared while a higher category is in use, because
    // that one should go first. Other queues drop every marked packet.
    ZelBool drop = marked && (e.dropCategory >= top || q->index != ZEL_RATE_SHAPER_QUEUE_NORMAL);
    uint32_t bandwidth = shaper->availableBandwidth.load();
    uint32_t result = 0;
    if (!drop)
    {
        // Runs with no lock held. The packet has left the queue by now, so the callback may feed,
        // flush or destruct the shaper.
        ZelBool sent = shaper->sendCallback(shaper->callbackData, e.packet, q->index, e.rtpTimestamp);
        // The caller's Use_ keeps the record alive for this test, even when the callback
        // destructed the shaper.
        if (Retired_(shaper))
            return 0;
        // A send that returns false keeps the packet: it is neither queued again nor given to the
        // drop callback, and it uses none of the budget.
        if (!sent)
            return 0;
        // `now` is the start of the timer run, so the time spent on earlier packets of the same
        // run is not included.
        ZelTime waited = now - e.feedTime;
        HistogramAdd_(&gDelayStats_.txQueue, waited);
        uint32_t tx = ZelRateTrackerUpdateWithTimeAndGetRate(&shaper->txTracker, e.length * 8, now);
        uint32_t txInst =
            ZelRateTrackerUpdateWithTimeAndGetRate(&shaper->txInstantTracker, e.length * 8, now);
        // Watch mode counts its revised deadline from here.
        shaper->lastSendTime = now;
        if (e.sourceId < ZEL_RATE_SHAPER_SOURCES)
        {
            uint16_t higher = shaper->lastSentSequence[e.sourceId];
            // A low-priority packet is compared with the newest number sent from the higher
            // queues. A large lag is only reported, since the packet has already gone out.
            if (q->index == ZEL_RATE_SHAPER_QUEUE_LOW)
            {
                if (e.sequenceNumber < 0xFBFF && higher > e.sequenceNumber + 1024)
                    ZEL_SHAPER_PACKET_LOG_(
                        shaper, 4, ZEL_RATE_SHAPER_LOG_SEQ_NUM, e.sourceId, q->index,
                        "%s The low-priority packet's sequence number is more than %u behind (ssrc "
                        "%u, low-prio sn %u, norm-prio sn %u)",
                        shaper->prefix, 1024u, e.sourceId, e.sequenceNumber, higher);
            }
            else
                shaper->lastSentSequence[e.sourceId] = e.sequenceNumber;
        }
        ZEL_SHAPER_PACKET_LOG_(
            shaper, 4, ZEL_RATE_SHAPER_LOG_SEND, e.sourceId, q->index,
            "%s Send: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %u, p-delay %u, "
            "a-delay %u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
            shaper->prefix, e.length, e.sequenceNumber, e.sourceId, e.dropCategory, q->index, Count_(q),
            QueueDelay_(shaper, q->index), (uint32_t)(waited / kMs_), Kbps_(bandwidth),
            Kbps_(ZelRateTrackerGetRateWithTime(&shaper->rxTracker, now)), Kbps_(tx), Kbps_(txInst));
        result = e.length;
    }
    else
    {
        if (q->index == ZEL_RATE_SHAPER_QUEUE_NORMAL)
            shaper->dropped.fetch_add(1);
        DropPacket_(shaper, e.packet);
        if (Retired_(shaper))
            return 0;
        ZEL_SHAPER_PACKET_LOG_(
            shaper, 4, ZEL_RATE_SHAPER_LOG_DROP, e.sourceId, q->index,
            "%s Drop (release): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, "
            "p-delay %4u, a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
            shaper->prefix, e.length, e.sequenceNumber, e.sourceId, e.dropCategory, q->index, level,
            QueueDelay_(shaper, q->index), aDelay, Kbps_(bandwidth),
            Kbps_(ZelRateTrackerGetRateWithTime(&shaper->rxTracker, now)),
            Kbps_(ZelRateTrackerGetRateWithTime(&shaper->txTracker, now)),
            Kbps_(ZelRateTrackerGetRateWithTime(&shaper->txInstantTracker, now)));
    }
    // Only the category next in line steers the level. One such packet that is sent ends the wait,
    // while drops that go on for more than 250 ms lower the level by one step. It stops at 2, so
    // categories 0 and 1 are never excluded by the level.
    if (q->index == ZEL_RATE_SHAPER_QUEUE_NORMAL && e.dropCategory == top)
    {
        ZelBool lowered = ZEL_FALSE;
        ZelMutexLock(&shaper->levelLock);
        if (!drop)
            shaper->lowerStartTime = 0;
        else if (shaper->lowerStartTime == 0)
        {
            // Starting one wait cancels the other, so raising and lowering cannot both run down at
            // the same time.
            shaper->lowerStartTime = now;
            shaper->raiseStartTime = 0;
        }
        else if (now - shaper->lowerStartTime > kLevelStep_ && shaper->dropLevel.load() > 2)
        {
            // fetch_sub returns the old value, hence the extra 1 to get the new level.
            level = shaper->dropLevel.fetch_sub(1) - 1;
            shaper->lowerStartTime = 0;
            shaper->raiseStartTime = 0;
            lowered = ZEL_TRUE;
        }
        ZelMutexUnlock(&shaper->levelLock);
        if (lowered)
        {
            // Packets of the newly excluded category may already be queued. They are marked now,
            // after the level lock is released, and reach the drop callback as they are popped.
            uint32_t erased = EraseWhere_(shaper, normal, ERASE_CATEGORY_, level);
            ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_DROP,
                              "%s Drop level set to %u, %u packets erased from queue %u", shaper->prefix,
                              level, erased, q->index);
        }
    }
    UpdateQueueStatistics_(shaper, q, now);
    return result;
}

// Called from the timer run only, so the last status time and the largest burst need no lock.
static void ZelRateShaperLogStatus_(ZelRateShaper* shaper, ZelTime now)
{
    uint32_t interval = gStatusIntervalMs_.load();
    if (now - shaper->lastStatusTime < (ZelTime)interval * kMs_)
        return;
    shaper->lastStatusTime = now;
    ZelRateShaperQueue* normal = &shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL];
    uint32_t aDelay = AgeDelay_(normal, now);
    uint32_t av = Kbps_(shaper->availableBandwidth.load());
    uint32_t rx = Kbps_(ZelRateTrackerGetRateWithTime(&shaper->rxTracker, now));
    uint32_t tx = Kbps_(ZelRateTrackerGetRateWithTime(&shaper->txTracker, now));
    ZelRateShaperLog_(
        shaper, 4, ZEL_RATE_SHAPER_LOG,
        "%s  NORM packets %3u, p-delay %4u, a-delay %4u\t BR: av %4u, rx %4u, tx %4u  dropLevel %u  burst %u",
        shaper->prefix, Count_(normal), QueueDelay_(shaper, ZEL_RATE_SHAPER_QUEUE_NORMAL), aDelay, av, rx, tx,
        shaper->dropLevel.load(), shaper->largestBurst);
    // The flag limits the warning to one line when the delay reaches 500 ms and one when it falls
    // below again.
    if (aDelay >= 500 && !shaper->congestionReported.load())
    {
        ZelRateShaperLog_(shaper, 2, ZEL_RATE_SHAPER_LOG,
                          "%s  Congestion: delay %u ms, BR: av %4u, rx %4u, tx %4u", shaper->prefix, aDelay,
                          av, rx, tx);
        shaper->congestionReported.store(true);
    }
    else if (aDelay < 500 && shaper->congestionReported.load())
    {
        ZelRateShaperLog_(shaper, 2, ZEL_RATE_SHAPER_LOG,
                          "%s  Congestion cleared: delay %u ms, BR: av %4u, rx %4u, tx %4u", shaper->prefix,
                          aDelay, av, rx, tx);
        shaper->congestionReported.store(false);
    }
    // Started again here, so the next line shows the largest run since this one.
    shaper->largestBurst = 0;
    static const char* const kNames[] = {"LOW ", "NORM", "HIGH"};
    for (uint32_t i : {ZEL_RATE_SHAPER_QUEUE_HIGH, ZEL_RATE_SHAPER_QUEUE_LOW})
    {
        ZelRateShaperQueue* q = &shaper->queues[i];
        uint32_t count = Count_(q);
        if (count > 0)
            ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG, "%s  %s packets %3u, p-delay %4u, a-delay %4u",
                              shaper->prefix, kNames[i], count, QueueDelay_(shaper, i), AgeDelay_(q, now));
    }
}

// Strict priority: a lower queue waits as long as a higher one holds anything. The index is signed
// so that it can step below the lowest queue and end the loop.
static ZelRateShaperQueue* HighestNonEmpty_(ZelRateShaper* shaper)
{
    for (int i = ZEL_RATE_SHAPER_QUEUE_HIGH; i >= ZEL_RATE_SHAPER_QUEUE_LOW; --i)
        if (Count_(&shaper->queues[i]) > 0)
            return &shaper->queues[i];
    return NULL;
}

/* Ends a run that leaves nothing scheduled. A feed that came in after the queues looked empty saw
   the timer still running and did not start it, and a run whose releases were all drops ends with
   packets queued (nothing sent keeps the next send at now); stopping the timer regardless would
   strand them until the next feed, for ever after a stream's last one. So the queues are looked at
   again under the timer lock, which a feed's start takes too. */
static void StopRun_(ZelRateShaper* shaper, ZelTime now)
{
    // 0 marks an idle spell, after which the next run starts its budget afresh.
    shaper->estimatedWakeUp = 0;
    ZEL_TEST_HOOK("StopRun_");
    ZelMutexLock(&shaper->timerLock);
    // The queue locks are taken inside the timer lock, so code that holds a queue lock must not
    // take the timer lock. A stopped shaper does not go on even with packets queued.
    ZelBool more = !shaper->stopped.load() && !NothingQueued_(shaper);
    if (more)
        ZelRateShaperScheduleTimer_(shaper, now + (ZelTime)gMinTimerDistanceMs_.load() * kMs_, now);
    else
        shaper->timerRunning = ZEL_FALSE;
    ZelMutexUnlock(&shaper->timerLock);
    if (!more)
        ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_TIMER, "%s Timer not reset: no more packets to send",
                          shaper->prefix);
}

// One run of the pacer: handle stops and flushes, send what the elapsed time pays for, and arm the
// timer for the next packet. The wake-up estimate, the bytes of the run and the watch flag are
// used on this path without a lock, which relies on runs of one shaper not overlapping.
static void ZelRateShaperTimerCallback_(ZelTimer* timer, void* data)
{
    (void)timer;
    ZelRateShaper* shaper = (ZelRateShaper*)data;
    Use_ use(shaper);
    if (!use.admitted)
        return;
    // Fixed for the whole run. The budget below is measured against it, so time spent in callbacks
    // does not pay for more packets within the same run.
    ZelTime now = Now_(shaper);

    if (NothingQueued_(shaper))
        return StopRun_(shaper, now);
    // ZelRateShaperStop only sets the flag. The packets it left behind go to the drop callback
    // here.
    if (shaper->stopped.load())
    {
        FlushAll_(shaper);
        return StopRun_(shaper, now);
    }
    // The exchange reads and clears in one step, so a request made while the flush is running is
    // kept for the next run.
    for (ZelRateShaperQueue& q : shaper->queues)
        if (q.flushRequested.exchange(false))
            FlushQueue_(shaper, &q);
    if (NothingQueued_(shaper))
        return StopRun_(shaper, now);

    ZelRateShaperLogStatus_(shaper, now);

    uint32_t bandwidth = shaper->availableBandwidth.load();
    if (shaper->watchMode)
    {
        uint32_t rate = PaceRate_(shaper, bandwidth, now);
        // The deadline is worked out again from the last send. 12500 bytes at 100000 bit/s are due
        // after 1 s, but if the bandwidth rises to 1000000 they are due after 100 ms. Without
        // bandwidth the deadline keeps moving ahead, which also avoids a division by zero.
        ZelTime revised = bandwidth == 0 ? now + 10 * kMs_
                                         : shaper->lastSendTime + (ZelTime)((uint64_t)shaper->runBytes * 8 *
                                                                            (uint64_t)kSecond_ / rate);
        // Looks again after 10 ms at the latest, so a change of bandwidth takes effect that soon.
        ZelTime sched = revised < now + 10 * kMs_ ? revised : now + 10 * kMs_;
        if (now <= revised)
        {
            shaper->estimatedWakeUp = sched;
            ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_WATCH,
                              "%s WATCH CONT: rev %lld.%09ld, sched %lld.%09ld, avBw %u", shaper->prefix,
                              (long long)(revised / kSecond_), (long)(revised % kSecond_),
                              (long long)(sched / kSecond_), (long)(sched % kSecond_), bandwidth);
            ZelMutexLock(&shaper->timerLock);
            // Nothing is released in this run, and `runBytes` is kept for the next look.
            ZelRateShaperScheduleTimer_(shaper, sched, now);
            ZelMutexUnlock(&shaper->timerLock);
            return;
        }
        shaper->watchMode = ZEL_FALSE;
        ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_WATCH,
                          "%s WATCH OFF :  rev %lld.%09ld, sched %lld.%09ld, avBw %u", shaper->prefix,
                          (long long)(revised / kSecond_), (long)(revised % kSecond_),
                          (long long)(sched / kSecond_), (long)(sched % kSecond_), bandwidth);
    }

    ZelMutexLock(&shaper->timerLock);
    // Written under this lock whenever the timer is armed.
    ZelTime expiry = shaper->scheduledExpiry;
    ZelMutexUnlock(&shaper->timerLock);
    // Negative when the timer fired early, and 0 when nothing was scheduled yet.
    ZelTime skew = expiry != 0 ? now - expiry : 0;
    HistogramAdd_(&gDelayStats_.timerSkew, skew);
    ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_TIMER,
                      "%s Timer wake-up: estimated %lld.%09ld, now %lld.%09ld, delay %d.%03d ms",
                      shaper->prefix, (long long)(shaper->estimatedWakeUp / kSecond_),
                      (long)(shaper->estimatedWakeUp % kSecond_), (long long)(now / kSecond_),
                      (long)(now % kSecond_), (int)(skew / kMs_), (int)(skew % kMs_ / 1000));
    // Beyond the configured limit the delay is logged as a warning, otherwise as a debug line.
    if (skew > kTimerDelay_)
        ZelRateShaperLog_(
            shaper, skew > (ZelTime)gTimerDelayWarningMs_.load() * kMs_ ? 2 : 4, ZEL_RATE_SHAPER_LOG_TIMER,
            "%s Timer delay: scheduled %lld.%09ld, now %lld.%09ld, delay %d.%03d ms", shaper->prefix,
            (long long)(expiry / kSecond_), (long)(expiry % kSecond_), (long long)(now / kSecond_),
            (long)(now % kSecond_), (int)(skew / kMs_), (int)(skew % kMs_ / 1000));

    /* After an idle spell the budget starts now: counted from 0 it would let everything queued out
       at once, unpaced. */
    if (shaper->estimatedWakeUp == 0)
        shaper->estimatedWakeUp = now;
    /* Nor does a stalled timer pay its whole debt back at once: that burst would leave above the
       rate the link was estimated to take, and the link's queue would drop what does not fit; a
       starved thread would make one with every stall. */
    else if (now - shaper->estimatedWakeUp > kTimerDelay_)
        shaper->estimatedWakeUp = now - kTimerDelay_;
    // Not earlier in the run, because the watch test above still needs the bytes of the previous
    // one.
    shaper->runBytes = 0;
    ZelTime next = now;
    for (;;)
    {
        ZelRateShaperQueue* q = HighestNonEmpty_(shaper);
        if (q == NULL)
            break;
        if (shaper->stopped.load())
        {
            FlushAll_(shaper);
            break;
        }
        // Read again for every packet, since a callback or another thread may have changed it.
        bandwidth = shaper->availableBandwidth.load();
        if (bandwidth == 0)
        {
            next = now + 10 * kMs_;
            break;
        }
        // Has to be worked out before the release, which pops the very packet whose frame decides
        // the rate.
        uint32_t rate = PaceRate_(shaper, bandwidth, now);
        ZelTime started = Now_(shaper);
        uint32_t length = ZelRateShaperRelease_(shaper, q, now);
        // Returns without arming the timer. The destructor of `use` finishes the teardown if this
        // was the last call inside.
        if (Retired_(shaper))
            return;
        ZelTime finished = Now_(shaper);
        if (finished - started > 20 * kMs_)
            ZelRateShaperLog_(shaper, 2, ZEL_RATE_SHAPER_LOG, "%s Sending a packet took %u msec",
                              shaper->prefix, (unsigned)((finished - started) / kMs_));
        if (length > 0)
        {
            HistogramAdd_(&gDelayStats_.sendCallback, finished - started);
            PrintDelayStats_(shaper, finished);
        }
        // Slow callbacks would otherwise keep the timer's thread busy for as long as there is
        // something to send.
        if (finished - now > 250 * kMs_)
        {
            ZelRateShaperLog_(shaper, 2, ZEL_RATE_SHAPER_LOG,
                              "%s Callback has been executing for %u msec, breaking out", shaper->prefix,
                              (unsigned)((finished - now) / kMs_));
            next = now + 10 * kMs_;
            break;
        }
        shaper->runBytes += length;
        // The time at which the bytes sent so far are paid for. At 1000000 bit/s a packet of 1250
        // bytes costs 10 ms, so a run that begins 25 ms behind sends three of them before `next`
        // reaches `now`. A dropped packet adds 0 bytes, and the loop goes on.
        next =
            shaper->estimatedWakeUp + (ZelTime)((uint64_t)shaper->runBytes * 8 * (uint64_t)kSecond_ / rate);
        if (next >= now)
            break;
    }
    if (shaper->runBytes > shaper->largestBurst)
        shaper->largestBurst = shaper->runBytes;
    // The queues ran empty with budget left, or nothing was sent. StopRun_ checks whether anything
    // is queued after all.
    if (next <= now)
        return StopRun_(shaper, now);
    // A wait this long is split into short looks, so that a rise in bandwidth shortens it. 1500
    // bytes at 64000 bit/s take 187.5 ms and start the watch.
    if (next - now > 100 * kMs_)
    {
        ZelTime sleep = next - now;
        ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_WATCH, "%s WATCH ON  : sleep %u.%02u, avBw %u",
                          shaper->prefix, (unsigned)(sleep / kSecond_),
                          (unsigned)(sleep % kSecond_ / (10 * kMs_)), bandwidth);
        shaper->watchMode = ZEL_TRUE;
        next = now + 10 * kMs_;
    }
    // Times are in nanoseconds, so the estimate moves 50 microseconds earlier. The test keeps it
    // above zero.
    if (next > 50000)
        next -= 50000;
    ZelTime previous = shaper->estimatedWakeUp;
    shaper->estimatedWakeUp = next;
    ZelTime minimum = now + (ZelTime)gMinTimerDistanceMs_.load() * kMs_;
    // The timer waits at least the minimum distance, but `estimatedWakeUp` keeps the earlier time.
    // If the next packet is due in 2 ms and the minimum is 5, the next run starts with 3 ms of
    // budget to catch up, and the average rate is kept.
    expiry = next > minimum ? next : minimum;
    ZelTime fromPrevious = next - previous, fromNow = next - now;
    ZelRateShaperLog_(
        shaper, 4, ZEL_RATE_SHAPER_LOG_TIMER,
        "%s Timer: sent %u, est %lld.%09ld (%u.%02u ms from previous, %u.%02u ms from now), expiry "
        "%lld.%09ld",
        shaper->prefix, shaper->runBytes, (long long)(next / kSecond_), (long)(next % kSecond_),
        (unsigned)(fromPrevious / kMs_), (unsigned)(fromPrevious % kMs_ / 10000), (unsigned)(fromNow / kMs_),
        (unsigned)(fromNow % kMs_ / 10000), (long long)(expiry / kSecond_), (long)(expiry % kSecond_));
    ZelMutexLock(&shaper->timerLock);
    ZelRateShaperScheduleTimer_(shaper, expiry, now);
    ZelMutexUnlock(&shaper->timerLock);
}

// On failure it releases what it took and leaves `ring` null, which is how the other helpers
// recognise a queue that was not built.
static ZelRateShaperQueue* QueueConstruct_(ZelRateShaperQueue* q, uint32_t index, uint32_t capacity,
                                           ZelBool statistics, ZelAllocator* allocator)
{
    q->index = index;
    q->capacity = capacity;
    q->allocator = allocator;
    q->readPosition = q->writePosition = 0;
    q->bytes = q->frames = 0;
    q->maxAgeDelay = q->maxQueueDelay = q->maxPackets = q->maxFrames = 0;
    q->flushRequested.store(false);
    q->head = q->last = NULL;
    q->headTime = 0;
    // One more than the capacity, for the slot that RingSize_ leaves unused.
    q->ring =
        (ZelRateShaperEntry*)ZelAllocatorAllocate(allocator, sizeof(ZelRateShaperEntry) * (capacity + 1));
    if (q->ring == NULL)
        return NULL;
    if (ZelMutexConstruct(&q->lock) == NULL)
    {
        ZelAllocatorDeallocate(allocator, q->ring, sizeof(ZelRateShaperEntry) * (capacity + 1));
        q->ring = NULL;
        return NULL;
    }
    if (statistics)
        for (ZelRateTracker& t : q->statistics)
            ZelRateTrackerConstruct(&t, kSecond_, allocator);
    return q;
}

// `statistics` must be what the queue was constructed with, since it decides whether there are
// trackers to destruct. A second call finds no ring and does nothing.
static void QueueDestruct_(ZelRateShaperQueue* q, ZelBool statistics)
{
    if (q->ring == NULL)
        return;
    if (statistics)
        for (ZelRateTracker& t : q->statistics)
            ZelRateTrackerDestruct(&t);
    ZelMutexDestruct(&q->lock);
    ZelAllocatorDeallocate(q->allocator, q->ring, sizeof(ZelRateShaperEntry) * (q->capacity + 1));
    q->ring = NULL;
}

// Puts every field into a state in which calls are refused: not constructed, stopped, and queues
// without rings. The mutexes, the timer and the guard are not touched, so this must not run on a
// live shaper.
static void ClearRecord_(ZelRateShaper* shaper)
{
    for (ZelRateShaperQueue& q : shaper->queues)
    {
        q.ring = NULL;
        q.capacity = 0;
        q.flushRequested.store(false);
    }
    shaper->sendCallback = NULL;
    shaper->dropCallback = NULL;
    shaper->callbackData = NULL;
    shaper->lastSendTime = 0;
    shaper->timerRunning = ZEL_FALSE;
    // 100 Mbit/s until the owner sets an estimate.
    shaper->availableBandwidth.store(100000000);
    shaper->delayTarget.store(0);
    shaper->keyFrameTimestamp.store(0);
    shaper->keyFrameFed.store(false);
    shaper->dropped.store(0);
    memset(&shaper->config, 0, sizeof(shaper->config));
    for (auto& t : shaper->dropThresholds)
        t.store(0);
    shaper->stopped.store(true);
    shaper->estimatedWakeUp = shaper->scheduledExpiry = shaper->lastStatusTime = 0;
    shaper->watchMode = ZEL_FALSE;
    shaper->constructed.store(false);
    shaper->largestBurst = shaper->runBytes = 0;
    // 8 is one above the highest category, so nothing is dropped by level.
    shaper->dropLevel.store(8);
    shaper->lowerStartTime = shaper->raiseStartTime = 0;
    memset(shaper->categoryFeedTime, 0, sizeof(shaper->categoryFeedTime));
    memset(shaper->categoryFedRecently, 0, sizeof(shaper->categoryFedRecently));
    shaper->named = ZEL_FALSE;
    shaper->prefix[0] = '\0';
    shaper->type = 3;
    ZelCStrCopy(shaper->typeLabel, "invalid", sizeof(shaper->typeLabel));
    shaper->name[0] = '\0';
    memset(shaper->lastFedSequence, 0, sizeof(shaper->lastFedSequence));
    memset(shaper->lastSentSequence, 0, sizeof(shaper->lastSentSequence));
    memset(shaper->thresholds, 0, sizeof(shaper->thresholds));
    shaper->noticesPending = shaper->noticesForced = 0;
    shaper->noticesDelivering = ZEL_FALSE;
    memset(shaper->thresholdPercentages, 0, sizeof(shaper->thresholdPercentages));
    shaper->allocator = NULL;
    shaper->congestionReported.store(false);
}

// Gives a record that refuses feeds and may be passed to Destruct, which returns at once.
ZelRateShaper* ZelRateShaperConstructDefault(ZelRateShaper* shaper)
{
    ClearRecord_(shaper);
    return shaper;
}

// Returns null when something could not be built, after taking down what was. The configuration is
// copied, so the caller's may go away.
ZelRateShaper* ZelRateShaperConstruct(ZelRateShaper* shaper, const ZelRateShaperConfig* config,
                                      ZelTimerManager* timerManager, void* callbackData,
                                      ZelRateShaperSendCallback sendCallback,
                                      ZelRateShaperDropCallback dropCallback, ZelAllocator* allocator)
{
    ClearRecord_(shaper);
    // A capacity of 0 is not an error: the record is returned, but it stays unconstructed and
    // refuses every packet.
    if (config->capacity == 0)
        return shaper;
    shaper->sendCallback = sendCallback;
    shaper->dropCallback = dropCallback;
    shaper->callbackData = callbackData;
    shaper->allocator = allocator;
    shaper->config = *config;
    // Each threshold is also kept as a rounded percentage of the one for category 7, so that all
    // can be scaled later from one value. With 600 for category 7, a threshold of 400 becomes
    // (40000 + 300) / 600 = 67.
    uint64_t t7 = config->dropThresholds[7];
    for (uint32_t c = 0; c < ZEL_RATE_SHAPER_CATEGORIES; ++c)
    {
        shaper->dropThresholds[c].store(config->dropThresholds[c]);
        /* Without a category-7 threshold there is nothing to scale by. */
        uint64_t percentage = t7 != 0 ? (100 * (uint64_t)config->dropThresholds[c] + t7 / 2) / t7 : 0;
        shaper->thresholdPercentages[c] = percentage > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)percentage;
    }
    uint32_t built = 0;
    for (; built < ZEL_RATE_SHAPER_QUEUE_COUNT; ++built)
        if (QueueConstruct_(&shaper->queues[built], built, config->capacity, config->statistics, allocator) ==
            NULL)
            break;
    if (built < ZEL_RATE_SHAPER_QUEUE_COUNT)
    {
        // Takes down only the queues that were completed, the last one first. The one that failed
        // has cleaned up after itself.
        while (built-- > 0)
            QueueDestruct_(&shaper->queues[built], config->statistics);
        return NULL;
    }
    // The three windows are 2 s for what is fed, 1 s for the send rate, and 60 ms for the
    // short-term send rate shown in the logs.
    ZelRateTrackerConstruct(&shaper->rxTracker, 2 * kSecond_, allocator);
    ZelRateTrackerConstruct(&shaper->txTracker, kSecond_, allocator);
    ZelRateTrackerConstruct(&shaper->txInstantTracker, 60 * kMs_, allocator);
    // Counts the parts built so far, because the chain stops at the first failure. If the level
    // lock fails, the count is 2, and the code below destructs the timer lock and the timer but
    // not the level lock or the guard.
    int step = 0;
    if (ZelTimerConstruct(&shaper->timer, ZelRateShaperTimerCallback_, shaper, timerManager) != NULL &&
        ++step && ZelMutexConstruct(&shaper->timerLock) != NULL && ++step &&
        ZelMutexConstruct(&shaper->levelLock) != NULL && ++step &&
        ZelCallbackGuardConstruct(&shaper->guard, allocator) != NULL)
        ++step;
    if (step < 4)
    {
        if (step > 2)
            ZelMutexDestruct(&shaper->levelLock);
        if (step > 1)
            ZelMutexDestruct(&shaper->timerLock);
        if (step > 0)
            ZelTimerDestruct(&shaper->timer);
        ZelRateTrackerDestruct(&shaper->rxTracker);
        ZelRateTrackerDestruct(&shaper->txTracker);
        ZelRateTrackerDestruct(&shaper->txInstantTracker);
        for (ZelRateShaperQueue& q : shaper->queues)
            QueueDestruct_(&q, config->statistics);
        ZelRateShaperLog_(shaper, 1, ZEL_RATE_SHAPER_LOG, "%s Rate Shaper construction failed",
                          shaper->prefix);
        return NULL;
    }
    shaper->stopped.store(false);
    // Set last, since this is what lets calls in.
    shaper->constructed.store(true);
    for (uint32_t type = 0; type < ZEL_RATE_SHAPER_THRESHOLD_COUNT; ++type)
        ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_THRESH,
                          "%s Threshold reset: type %u, value %u, crossed %u", shaper->prefix, type, 0u, 0u);
    return shaper;
}

/* Undoes Construct once no call is inside; the record may then be freed. */
static void Finish_(ZelRateShaper* shaper)
{
    /* The timer's callback and the drop callbacks take these. */
    ZelMutexAssertNotHeld(&shaper->timerLock);
    ZelMutexAssertNotHeld(&shaper->levelLock);
    shaper->stopped.store(true);
    // Taken down first, because its callback uses the queues, trackers and locks that go next.
    ZelTimerDestruct(&shaper->timer);
    // Needs the queues and their locks, so it comes before their destruct. Every packet still held
    // goes back through the drop callback.
    FlushAll_(shaper);
    for (ZelRateShaperQueue& q : shaper->queues)
        QueueDestruct_(&q, shaper->config.statistics);
    ZelRateTrackerDestruct(&shaper->rxTracker);
    ZelRateTrackerDestruct(&shaper->txTracker);
    ZelRateTrackerDestruct(&shaper->txInstantTracker);
    shaper->constructed.store(false);
    ZelMutexDestruct(&shaper->levelLock);
    ZelMutexDestruct(&shaper->timerLock);
    // Comes after everything the admitted calls were using.
    ZelCallbackGuardDestruct(&shaper->guard);
}

// A repeated destruct, or one of a record that was never fully built, returns at once.
void ZelRateShaperDestruct(ZelRateShaper* shaper)
{
    if (!shaper->constructed.load())
        return;
    // The retire below can wait for a timer run that takes both of these locks, so a caller
    // holding either would wait for ever.
    ZelMutexAssertNotHeld(&shaper->timerLock);
    ZelMutexAssertNotHeld(&shaper->levelLock);
    shaper->stopped.store(true);
    /* From another thread this waits for the calls inside; from a callback the call that runs it
       finishes the destroy when it returns. */
    if (ZelCallbackGuardRetire(&shaper->guard))
        Finish_(shaper);
}

// Makes the shaper accept packets again, with fresh counters and all categories admitted. The
// timer is not started here; the next feed does that. Packets still queued stay.
void ZelRateShaperStart(ZelRateShaper* shaper)
{
    Use_ use(shaper);
    if (!use.admitted)
        return;
    shaper->dropped.store(0);
    ZelMutexLock(&shaper->levelLock);
    shaper->dropLevel.store(8);
    shaper->lowerStartTime = shaper->raiseStartTime = 0;
    memset(shaper->categoryFeedTime, 0, sizeof(shaper->categoryFeedTime));
    memset(shaper->categoryFedRecently, 0, sizeof(shaper->categoryFedRecently));
    ZelMutexUnlock(&shaper->levelLock);
    for (ZelRateShaperQueue& q : shaper->queues)
    {
        ZelMutexLock(&q.lock);
        q.maxAgeDelay = q.maxQueueDelay = q.maxPackets = q.maxFrames = 0;
        ZelMutexUnlock(&q.lock);
    }
    // Comes last, so packets are accepted only after the level and the maxima are reset.
    shaper->stopped.store(false);
}

// Only sets flags, so it returns without waiting. What is queued goes to the drop callback in the
// next timer run.
void ZelRateShaperStop(ZelRateShaper* shaper)
{
    if (!ZelRateShaperIsRunning(shaper))
        return;
    shaper->stopped.store(true);
    shaper->dropped.store(0);
    shaper->congestionReported.store(false);
}

ZelBool ZelRateShaperIsRunning(const ZelRateShaper* shaper)
{
    return shaper->constructed.load() && !shaper->stopped.load();
}

// Empties the queues at once, on the caller's thread. The shaper is left stopped, so it needs a
// start before it accepts packets again.
void ZelRateShaperFlush(ZelRateShaper* shaper)
{
    Use_ use(shaper);
    if (!use.admitted)
        return;
    shaper->stopped.store(true);
    ZelMutexAssertNotHeld(&shaper->timerLock);
    // A cancelled run does not get to StopRun_, so the flag is cleared here. Left set, it would
    // make the next feed believe that the timer is running.
    if (ZelTimerStop(&shaper->timer))
    {
        ZelMutexLock(&shaper->timerLock);
        shaper->timerRunning = ZEL_FALSE;
        ZelMutexUnlock(&shaper->timerLock);
    }
    FlushAll_(shaper);
}

// Only leaves a request, which the next timer run that finds something queued carries out. Unlike
// ZelRateShaperFlush it does not stop the shaper, and the other queues keep their packets.
void ZelRateShaperRequestFlush(ZelRateShaper* shaper, uint32_t queue)
{
    if (queue < ZEL_RATE_SHAPER_QUEUE_COUNT)
        shaper->queues[queue].flushRequested.store(true);
}

// Takes effect with the next packet released, or within about 10 ms when the timer is watching a
// long wait. 0 holds everything back.
void ZelRateShaperSetAvailableBandwidth(ZelRateShaper* shaper, uint32_t bitsPerSecond)
{
    shaper->availableBandwidth.store(bitsPerSecond);
}

uint32_t ZelRateShaperGetAvailableBandwidth(const ZelRateShaper* shaper)
{
    return shaper->availableBandwidth.load();
}

// In milliseconds; 0 keeps key frames at the available bandwidth like all other packets.
void ZelRateShaperSetDelayTarget(ZelRateShaper* shaper, uint32_t ms)
{
    shaper->delayTarget.store(ms);
}

uint32_t ZelRateShaperGetDelayTarget(const ZelRateShaper* shaper)
{
    return shaper->delayTarget.load();
}

uint32_t ZelRateShaperGetDropThreshold(const ZelRateShaper* shaper, uint32_t category)
{
    return category < ZEL_RATE_SHAPER_CATEGORIES ? shaper->dropThresholds[category].load() : 0;
}

// Sets the thresholds from category 2 up to their original share of a new category 7 value: a
// share of 67 and a new value of 300 give 201. Categories 0 and 1 keep theirs. Without a category
// 7 threshold in the configuration there are no shares, so nothing changes.
void ZelRateShaperScaleDropThresholds(ZelRateShaper* shaper, uint32_t threshold7)
{
    if (shaper->config.dropThresholds[7] == 0)
        return;
    for (uint32_t c = 2; c < ZEL_RATE_SHAPER_CATEGORIES; ++c)
    {
        uint64_t scaled = (uint64_t)threshold7 * shaper->thresholdPercentages[c] / 100;
        shaper->dropThresholds[c].store(scaled > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)scaled);
    }
}

// Admits all categories again and restarts both waits, so the level must be brought down anew step
// by step.
void ZelRateShaperResetDropLevel(ZelRateShaper* shaper)
{
    Use_ use(shaper);
    if (!use.admitted)
        return;
    ZelMutexLock(&shaper->levelLock);
    shaper->dropLevel.store(8);
    shaper->lowerStartTime = shaper->raiseStartTime = 0;
    ZelMutexUnlock(&shaper->levelLock);
}

// Serial order across the wrap: 65530 is before 5, since the difference reads as -11.
static ZelBool IsBefore_(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) < 0;
}

// Marks the queued packets of one source whose category is above `dropCategory`, in one queue or
// in all, and returns the number marked. Like EraseWhere_, it leaves the entries in place for the
// release to drop.
uint32_t ZelRateShaperRemoveSourcePackets(ZelRateShaper* shaper, uint32_t queue, uint32_t sourceId,
                                          uint32_t rtpTimestamp, uint16_t sequenceNumber,
                                          uint32_t dropCategory)
{
    Use_ use(shaper);
    if (!use.admitted || shaper->stopped.load())
        return 0;
    uint32_t total = 0;
    for (uint32_t i = 0; i < ZEL_RATE_SHAPER_QUEUE_COUNT; ++i)
    {
        if (queue != ZEL_RATE_SHAPER_QUEUE_ALL && queue != i)
            continue;
        ZelRateShaperQueue* q = &shaper->queues[i];
        // Read before the lock is taken, since both helpers take it themselves.
        uint32_t sizeBefore = Count_(q), delayBefore = QueueDelay_(shaper, i), removed = 0;
        ZelMutexLock(&q->lock);
        for (uint32_t p = q->readPosition; p != q->writePosition; p = (p + 1) % RingSize_(q))
        {
            ZelRateShaperEntry* e = &q->ring[p];
            if (e->erased || e->sourceId != sourceId || e->dropCategory <= dropCategory)
                continue;
            // A timestamp other than 0 protects that frame and everything from `sequenceNumber`
            // on. With timestamp 9000 and sequence 500, packet 498 of an older frame is erased and
            // 501 is kept. With 0 nothing is protected.
            if (rtpTimestamp != 0 &&
                (e->rtpTimestamp == rtpTimestamp || !IsBefore_(e->sequenceNumber, sequenceNumber)))
                continue;
            e->erased = ZEL_TRUE;
            q->bytes -= e->length;
            e->length = 0;
            removed++;
            ZEL_SHAPER_PACKET_LOG_(
                shaper, 4, ZEL_RATE_SHAPER_LOG_CLEAN, e->sourceId, i,
                "%s Packet erased from queue %u. Reason SOURCE, srcId %u, seq# %u, category %u",
                shaper->prefix, i, e->sourceId, e->sequenceNumber, e->dropCategory);
        }
        ZelMutexUnlock(&q->lock);
        ZelRateShaperLog_(
            shaper, 4, ZEL_RATE_SHAPER_LOG_CLEAN,
            "%s %u packets (src %u) removed from queue %u. Protected: rtpTs %u, dropCat %u, seqNum %u. "
            "Size: %u -> "
            "%u, p-delay: %u -> %u",
            shaper->prefix, removed, sourceId, i, rtpTimestamp, dropCategory, sequenceNumber, sizeBefore,
            Count_(q), delayBefore, QueueDelay_(shaper, i));
        total += removed;
    }
    return total;
}

// Compares the number alone, so packets of different sources that share it are all marked.
uint32_t ZelRateShaperRemoveSequence(ZelRateShaper* shaper, uint32_t queue, uint16_t sequenceNumber)
{
    Use_ use(shaper);
    if (!use.admitted || queue >= ZEL_RATE_SHAPER_QUEUE_COUNT)
        return 0;
    ZelRateShaperQueue* q = &shaper->queues[queue];
    uint32_t bytesBefore = Bytes_(q), sizeBefore = Count_(q), delayBefore = QueueDelay_(shaper, queue);
    uint32_t removed = EraseWhere_(shaper, q, ERASE_SEQUENCE_, sequenceNumber);
    ZelRateShaperLog_(
        shaper, 4, ZEL_RATE_SHAPER_LOG_CLEAN,
        "%s: %u duplicated seq# %u removed from queue %u. Removed size: %u. Size: %u --> %u, p-delay: "
        "%u --> %u",
        shaper->prefix, removed, sequenceNumber, queue, bytesBefore - Bytes_(q), sizeBefore, Count_(q),
        delayBefore, QueueDelay_(shaper, queue));
    return removed;
}

// Erased packets count until they are popped.
uint32_t ZelRateShaperGetQueueLength(ZelRateShaper* shaper, uint32_t queue)
{
    Use_ use(shaper);
    return use.admitted && queue < ZEL_RATE_SHAPER_QUEUE_COUNT ? Count_(&shaper->queues[queue]) : 0;
}

// Returns the fill in percent and optionally per mille: 30 packets in a capacity of 40 give 75 and
// 750. When the call is refused it returns 0 and leaves both outputs untouched, so the caller
// should set them beforehand.
uint32_t ZelRateShaperGetQueueFill(ZelRateShaper* shaper, uint32_t queue, uint32_t* perMille, uint32_t* bytes)
{
    Use_ use(shaper);
    if (!use.admitted || shaper->stopped.load() || queue >= ZEL_RATE_SHAPER_QUEUE_COUNT)
        return 0;
    ZelRateShaperQueue* q = &shaper->queues[queue];
    ZelMutexLock(&q->lock);
    uint32_t packets = CountLocked_(q), held = q->bytes;
    ZelMutexUnlock(&q->lock);
    if (perMille != NULL)
        *perMille = packets * 1000 / q->capacity;
    if (bytes != NULL)
        *bytes = held;
    return packets * 100 / q->capacity;
}

// The present value is added first, so the average and the maximum take it into account. 1 is the
// average and 2 the maximum over the tracker's one-second window, 3 the maximum since the last
// start; anything else gives the present value.
static uint32_t Statistic_(ZelRateShaperQueue* q, uint32_t tracker, uint32_t statistic, uint32_t current,
                           uint32_t maximumEver, ZelTime now)
{
    ZelRateTrackerUpdateWithTime(&q->statistics[tracker], current, now);
    if (statistic == 1)
        return ZelRateTrackerGetAverageSampleWithTime(&q->statistics[tracker], now);
    if (statistic == 2)
        return ZelRateTrackerGetMaxSampleWithTime(&q->statistics[tracker], now);
    if (statistic == 3)
        return maximumEver;
    return current;
}

// Kind 0 is the time needed to send the backlog, any other kind the age of the oldest packet.
// `now` is compared with feed times, so it must come from the shaper's clock.
uint32_t ZelRateShaperGetQueueDelay(ZelRateShaper* shaper, uint32_t queue, uint32_t kind, uint32_t statistic,
                                    ZelTime now)
{
    Use_ use(shaper);
    if (!use.admitted || shaper->stopped.load() || queue >= ZEL_RATE_SHAPER_QUEUE_COUNT)
        return 0;
    ZelRateShaperQueue* q = &shaper->queues[queue];
    if (Count_(q) == 0)
        return 0;
    uint32_t value = kind == 0 ? QueueDelay_(shaper, queue) : AgeDelay_(q, now);
    // Without statistics the trackers were not constructed, so the present value is returned
    // whatever was asked for.
    if (!shaper->config.statistics)
        return value;
    ZelMutexLock(&q->lock);
    uint32_t ever = kind == 0 ? q->maxQueueDelay : q->maxAgeDelay;
    ZelMutexUnlock(&q->lock);
    return Statistic_(q, kind == 0 ? ZEL_RATE_SHAPER_STAT_QUEUE_DELAY : ZEL_RATE_SHAPER_STAT_AGE_DELAY,
                      statistic, value, ever, now);
}

ZelBool ZelRateShaperGetQueueStats(ZelRateShaper* shaper, uint32_t queue, uint32_t kind, uint32_t statistic,
                                   uint32_t* delay, uint32_t* packets, uint32_t* dropped, uint32_t* dropLevel)
{
    // Written even when the call returns false. The other outputs are written only on success.
    if (dropped != NULL)
        *dropped = shaper->dropped.load();
    Use_ use(shaper);
    if (!use.admitted || shaper->stopped.load() || queue >= ZEL_RATE_SHAPER_QUEUE_COUNT ||
        !shaper->config.statistics)
        return ZEL_FALSE;
    ZelRateShaperQueue* q = &shaper->queues[queue];
    ZelTime now = Now_(shaper);
    ZelMutexLock(&q->lock);
    // Copied together under one lock, so that the count, the frames and the maxima belong to the
    // same moment.
    uint32_t count = CountLocked_(q), frames = q->frames;
    uint32_t ever = kind == 0 ? q->maxQueueDelay : q->maxAgeDelay;
    uint32_t maxPackets = q->maxPackets, maxFrames = q->maxFrames;
    ZelMutexUnlock(&q->lock);
    // Without bandwidth there is no sending time to report. An empty queue has no delay either.
    if (count == 0 || (kind == 0 && shaper->availableBandwidth.load() == 0))
        return ZEL_FALSE;
    uint32_t value = kind == 0 ? QueueDelay_(shaper, queue) : AgeDelay_(q, now);
    if (delay != NULL)
        *delay = Statistic_(q, kind == 0 ? ZEL_RATE_SHAPER_STAT_QUEUE_DELAY : ZEL_RATE_SHAPER_STAT_AGE_DELAY,
                            statistic, value, ever, now);
    // Called for the samples they add; the results are not needed.
    Statistic_(q, ZEL_RATE_SHAPER_STAT_FRAMES, statistic, frames, maxFrames, now);
    Statistic_(q, ZEL_RATE_SHAPER_STAT_PACKETS, statistic, count, maxPackets, now);
    if (packets != NULL)
        *packets = count;
    if (dropLevel != NULL)
        *dropLevel = shaper->dropLevel.load();
    return ZEL_TRUE;
}

// Replaces an earlier registration of the same type. Both the crossed and the told state start as
// false, so a queue that is already past the value is reported at the next push or pop that
// evaluates it, not by this call.
ZelBool ZelRateShaperRegisterThreshold(ZelRateShaper* shaper, uint32_t type, uint32_t value,
                                       ZelRateShaperThresholdCallback callback, void* data)
{
    Use_ use(shaper);
    if (!use.admitted || type >= ZEL_RATE_SHAPER_THRESHOLD_COUNT)
        return ZEL_FALSE;
    ZelRateShaperQueue* normal = &shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL];
    // The lock of the normal queue guards the thresholds, because they are evaluated while it is
    // held.
    ZelMutexLock(&normal->lock);
    shaper->thresholds[type] = {type, value, ZEL_FALSE, callback, data, ZEL_FALSE};
    ZelMutexUnlock(&normal->lock);
    ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_THRESH, "%s Threshold registered: type %u, value %u",
                      shaper->prefix, type, value);
    return ZEL_TRUE;
}

// A null callback marks an unused threshold. Notify_ works from copies, so a delivery already
// under way still uses the old callback and data.
ZelBool ZelRateShaperResetThreshold(ZelRateShaper* shaper, uint32_t type)
{
    Use_ use(shaper);
    if (!use.admitted || type > ZEL_RATE_SHAPER_THRESHOLD_ALL)
        return ZEL_FALSE;
    ZelRateShaperQueue* normal = &shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL];
    for (uint32_t i = 0; i < ZEL_RATE_SHAPER_THRESHOLD_COUNT; ++i)
    {
        if (type != ZEL_RATE_SHAPER_THRESHOLD_ALL && type != i)
            continue;
        ZelMutexLock(&normal->lock);
        ZelRateShaperThreshold old = shaper->thresholds[i];
        shaper->thresholds[i] = {i, 0, ZEL_FALSE, NULL, NULL, ZEL_FALSE};
        ZelMutexUnlock(&normal->lock);
        ZelRateShaperLog_(shaper, 4, ZEL_RATE_SHAPER_LOG_THRESH,
                          "%s Threshold reset: type %u, value %u, crossed %u", shaper->prefix, i, old.value,
                          (unsigned)old.crossed);
    }
    return ZEL_TRUE;
}

// Compares with the value passed in, not with a registered one, so it works without a registration
// and tells no listener.
ZelBool ZelRateShaperIsThresholdReached(ZelRateShaper* shaper, uint32_t type, uint32_t value)
{
    Use_ use(shaper);
    if (!use.admitted || type >= ZEL_RATE_SHAPER_THRESHOLD_COUNT)
        return ZEL_FALSE;
    ZelRateShaperQueue* normal = &shaper->queues[ZEL_RATE_SHAPER_QUEUE_NORMAL];
    ZelMutexLock(&normal->lock);
    uint32_t current[ZEL_RATE_SHAPER_THRESHOLD_COUNT] = {normal->bytes, normal->frames,
                                                         CountLocked_(normal) * 100 / normal->capacity};
    ZelMutexUnlock(&normal->lock);
    return value <= current[type];
}

// Builds the log prefix from the type label and the name. An empty or null name sets only the
// label and leaves `named` as it was, so a shaper not named before still logs past the filter.
void ZelRateShaperSetName(ZelRateShaper* shaper, const char* name, uint32_t type)
{
    if (!shaper->constructed.load())
        return;
    shaper->type = type;
    ZelCStrCopy(shaper->typeLabel,
                type == 1   ? "[L]"
                : type == 2 ? "[H]"
                            : "[Unsupported]",
                sizeof(shaper->typeLabel));
    ZelCStrCopy(shaper->prefix, shaper->typeLabel, sizeof(shaper->prefix));
    if (name != NULL && name[0] != '\0')
    {
        ZelCStrCopy(shaper->name, name, sizeof(shaper->name));
        snprintf(shaper->prefix, sizeof(shaper->prefix), "%s %s : ", shaper->typeLabel, shaper->name);
        shaper->named = ZEL_TRUE;
    }
}

// Returns the whole log prefix, label included. The text lives in the record and changes with the
// next SetName.
const char* ZelRateShaperGetName(const ZelRateShaper* shaper)
{
    return shaper->prefix;
}

ZelBool ZelRateShaperIsNamed(const ZelRateShaper* shaper)
{
    return shaper->named;
}

// A null name becomes an empty filter, which matches every name. An interval of 0 keeps the
// present one, while the other values are always replaced.
void ZelRateShaperSetLogFilter(const char* name, uint32_t type, int32_t sourceId, uint32_t queue,
                               uint32_t statusIntervalMs)
{
    {
        GlobalLock_ hold;
        ZelCStrCopy(gFilterName_, name != NULL ? name : "", sizeof(gFilterName_));
    }
    gFilterType_.store(type);
    gFilterSource_.store(sourceId);
    gFilterQueue_.store(queue);
    if (statusIntervalMs != 0)
        gStatusIntervalMs_.store(statusIntervalMs);
}

// Each output may be null when it is not wanted.
void ZelRateShaperGetLogFilter(char* name, size_t nameSize, uint32_t* type, int32_t* sourceId,
                               uint32_t* queue, uint32_t* statusIntervalMs)
{
    if (name != NULL)
    {
        GlobalLock_ hold;
        ZelCStrCopy(name, gFilterName_, nameSize);
    }
    if (type != NULL)
        *type = gFilterType_.load();
    if (sourceId != NULL)
        *sourceId = gFilterSource_.load();
    if (queue != NULL)
        *queue = gFilterQueue_.load();
    if (statusIntervalMs != NULL)
        *statusIntervalMs = gStatusIntervalMs_.load();
}

// Applies to all shapers from the next time a timer is armed. A larger value means fewer wake-ups
// with more packets each; the average rate is kept because the estimate is not delayed with the
// timer.
void ZelRateShaperSetMinTimerDistance(uint32_t ms)
{
    gMinTimerDistanceMs_.store(ms);
}

void ZelRateShaperSetTimerDelayWarning(uint32_t ms)
{
    gTimerDelayWarningMs_.store(ms);
}

uint32_t ZelRateShaperGetTimerDelayWarning(void)
{
    return gTimerDelayWarningMs_.load();
}

// Refuses a minimum above the maximum, and anything over 255 ms. The two values are stored one
// after the other, so the scheduler checks their order again when it reads them.
ZelBool ZelRateShaperSetTimerJitter(uint32_t minimumMs, uint32_t maximumMs)
{
    if (minimumMs > maximumMs || maximumMs > 255)
        return ZEL_FALSE;
    gJitterMinMs_.store(minimumMs);
    gJitterMaxMs_.store(maximumMs);
    return ZEL_TRUE;
}

// Switches collecting and printing. What was collected so far stays until a reset, a printed table
// or the next initialization.
void ZelRateShaperEnableDelayStats(ZelBool enable)
{
    gDelayStatsOn_.store(enable != ZEL_FALSE);
}

// 0 stops the printing only; the histograms go on filling.
void ZelRateShaperSetDelayStatsInterval(uint32_t ms)
{
    gDelayStatsIntervalMs_.store(ms);
}

void ZelRateShaperResetDelayStats(void)
{
    GlobalLock_ hold;
    memset(&gDelayStats_, 0, sizeof(gDelayStats_));
}

// While statistics are off it returns false and leaves `stats` as it was. The copy is made under
// the lock, so its three histograms fit together.
ZelBool ZelRateShaperGetDelayStats(ZelRateShaperDelayStats* stats)
{
    if (!gDelayStatsOn_.load())
        return ZEL_FALSE;
    GlobalLock_ hold;
    *stats = gDelayStats_;
    return ZEL_TRUE;
}

// In milliseconds, since the histograms were last cleared; a printed table clears them too.
uint32_t ZelRateShaperGetMaxTimerSkew(void)
{
    if (!gDelayStatsOn_.load())
        return 0;
    GlobalLock_ hold;
    return gDelayStats_.timerSkew.maximum;
}

uint32_t ZelRateShaperGetMaxTxQueueDelay(void)
{
    if (!gDelayStatsOn_.load())
        return 0;
    GlobalLock_ hold;
    return gDelayStats_.txQueue.maximum;
}

static const ZelModuleTableEntry kShaperModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelMediaToolsInitialize, ZelMediaToolsUninitialize},
    {ZelRateTrackerInitialize, ZelRateTrackerUninitialize},
};

// Can be called more than once, and each successful call needs its own uninitialize.
ZelBool ZelRateShaperInitialize(void)
{
    for (ZelLogCategoryCache& category : gShaperCategories_)
        if (ZelLogCategoryCacheGet(&category) < 0)
            return ZEL_FALSE;
    // An inner start finds the lock built and keeps it, since shapers may be using it.
    if (!gLockReady_.load())
    {
        if (ZelMutexConstruct(&gLock_) == NULL)
            return ZEL_FALSE;
        gLockReady_.store(true);
    }
    {
        // Inner starts also clear the statistics, but leave the log filter and the other settings
        // alone.
        GlobalLock_ hold;
        memset(&gDelayStats_, 0, sizeof(gDelayStats_));
        gDelayStatsNextPrint_ = 0;
    }
    return ZelModuleTableInitialize(kShaperModuleTable_, ZEL_ARRAY_SIZE(kShaperModuleTable_),
                                    &gShaperStartCount_);
}

void ZelRateShaperUninitialize(void)
{
    // Must come first, because it brings the count down that the test below looks at.
    ZelModuleTableUninitialize(kShaperModuleTable_, ZEL_ARRAY_SIZE(kShaperModuleTable_), &gShaperStartCount_);
    /* Only the last stop deletes the lock: an outer start's shapers still take it. */
    if (gShaperStartCount_ == 0 && gLockReady_.load())
    {
        // Cleared before the destruct, so that later settings calls and log lines go without the
        // lock.
        gLockReady_.store(false);
        ZelMutexDestruct(&gLock_);
    }
}
