#include "Zel/Video/Common/ZelVideoBuffer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

static const int64_t kTrackerWindow_ = 5000000000;
static const int64_t kMs_ = 1000000;
static const int64_t kSecond_ = 1000000000;

ZelVideoBufferStats* ZelVideoBufferStatsConstruct(ZelVideoBufferStats* stats, ZelAllocator* allocator)
{
    if (ZelStringConstructDefault(&stats->name, allocator) == NULL)
        return NULL;
    stats->currentDelay = 0;
    stats->frameRate = 0;
    stats->reserved0 = stats->reserved1 = 0;
    stats->underruns = stats->overruns = 0;
    return stats;
}

static void ZelVideoBufferStatsCopyNumbers_(ZelVideoBufferStats* stats, const ZelVideoBufferStats* other)
{
    stats->currentDelay = other->currentDelay;
    stats->frameRate = other->frameRate;
    stats->reserved0 = other->reserved0;
    stats->reserved1 = other->reserved1;
    stats->underruns = other->underruns;
    stats->overruns = other->overruns;
}

ZelVideoBufferStats* ZelVideoBufferStatsConstructCopy(ZelVideoBufferStats* stats, const ZelVideoBufferStats* other)
{
    if (ZelStringConstructCopy(&stats->name, &other->name) == NULL)
        return NULL;
    ZelVideoBufferStatsCopyNumbers_(stats, other);
    return stats;
}

ZelVideoBufferStats* ZelVideoBufferStatsAssign(ZelVideoBufferStats* stats, const ZelVideoBufferStats* other)
{
    if (stats == other)
        return stats;
    if (ZelStringAssign(&stats->name, &other->name) == NULL)
        return NULL;
    ZelVideoBufferStatsCopyNumbers_(stats, other);
    return stats;
}

void ZelVideoBufferStatsDestruct(ZelVideoBufferStats* stats)
{
    ZelStringDestruct(&stats->name);
}

ZelBool ZelVideoBufferStatsEqual(const ZelVideoBufferStats* a, const ZelVideoBufferStats* b)
{
    return ZelStringEqual(&a->name, &b->name) && a->currentDelay == b->currentDelay &&
           a->frameRate == b->frameRate && a->reserved0 == b->reserved0 && a->reserved1 == b->reserved1 &&
           a->underruns == b->underruns && a->overruns == b->overruns;
}

static ZelTime ZelVideoBufferSystemClock_(void*)
{
    return ZelTimeGetCurrentMonotonicTime();
}

static void ZelVideoBufferSystemSleep_(void*, ZelTime duration)
{
    ZelThreadSleep(duration);
}

/* Settings, times, names, statistics and trackers: everything but the lock and the queue. */
static ZelBool ZelVideoBufferCopyState_(ZelVideoBuffer* buffer, const ZelVideoBuffer* other)
{
    if (ZelStringAssign(&buffer->name, &other->name) == NULL ||
        ZelVideoBufferStatsAssign(&buffer->stats, &other->stats) == NULL)
        return ZEL_FALSE;
    buffer->bufferedDuration = other->bufferedDuration;
    buffer->minimumDelay = other->minimumDelay;
    buffer->maximumDelay = other->maximumDelay;
    buffer->waiting = other->waiting;
    buffer->lastOutMediaTime = other->lastOutMediaTime;
    buffer->lastAddTime = other->lastAddTime;
    buffer->lastOutTime = other->lastOutTime;
    buffer->lastGetTime = other->lastGetTime;
    buffer->framesAdded = other->framesAdded;
    buffer->framesOut = other->framesOut;
    ZelMinMaxTrackerAssign(&buffer->intervalTracker, &other->intervalTracker);
    ZelMinMaxTrackerAssign(&buffer->outputDelayTracker, &other->outputDelayTracker);
    buffer->clock = other->clock;
    buffer->sleep = other->sleep;
    buffer->clockContext = other->clockContext;
    return ZEL_TRUE;
}

ZelVideoBuffer* ZelVideoBufferConstruct(ZelVideoBuffer* buffer, ZelAllocator* allocator)
{
    buffer->allocator = allocator;
    if (ZelMutexConstruct(&buffer->lock) == NULL)
        return NULL;
    if (ZelStringConstructDefault(&buffer->name, allocator) == NULL)
    {
        ZelMutexDestruct(&buffer->lock);
        return NULL;
    }
    if (ZelVideoBufferStatsConstruct(&buffer->stats, allocator) == NULL)
    {
        ZelStringDestruct(&buffer->name);
        ZelMutexDestruct(&buffer->lock);
        return NULL;
    }
    buffer->bufferedDuration = 0;
    buffer->minimumDelay = 0;
    buffer->maximumDelay = 70 * kMs_;
    buffer->waiting = 1;
    buffer->lastOutMediaTime = 0;
    buffer->lastAddTime = 0;
    buffer->lastOutTime = 0;
    buffer->lastGetTime = 0;
    buffer->framesAdded = 0;
    buffer->framesOut = 0;
    ZelDequeConstruct(&buffer->queue, allocator);
    ZelMinMaxTrackerConstruct(&buffer->intervalTracker, kTrackerWindow_, allocator);
    ZelMinMaxTrackerConstruct(&buffer->outputDelayTracker, kTrackerWindow_, allocator);
    buffer->clock = ZelVideoBufferSystemClock_;
    buffer->sleep = ZelVideoBufferSystemSleep_;
    buffer->clockContext = NULL;
    return buffer;
}

ZelVideoBuffer* ZelVideoBufferConstructCopy(ZelVideoBuffer* buffer, ZelVideoBuffer* other)
{
    if (ZelVideoBufferConstruct(buffer, other->allocator) == NULL)
        return NULL;
    ZelMutexLock(&other->lock);
    ZelBool copied = ZelVideoBufferCopyState_(buffer, other);
    ZelMutexUnlock(&other->lock);
    if (!copied)
    {
        ZelVideoBufferDestruct(buffer);
        return NULL;
    }
    /* It holds none of the other's frames. */
    buffer->bufferedDuration = 0;
    return buffer;
}

ZelVideoBuffer* ZelVideoBufferAssign(ZelVideoBuffer* buffer, ZelVideoBuffer* other)
{
    if (buffer == other)
        return buffer;
    ZelVideoBuffer snapshot;
    if (ZelVideoBufferConstructCopy(&snapshot, other) == NULL)
        return NULL;
    ZelMutexLock(&buffer->lock);
    int64_t keptDuration = buffer->bufferedDuration;
    ZelBool copied = ZelVideoBufferCopyState_(buffer, &snapshot);
    buffer->bufferedDuration = keptDuration;
    ZelMutexUnlock(&buffer->lock);
    ZelVideoBufferDestruct(&snapshot);
    return copied ? buffer : NULL;
}

static void ZelVideoBufferReleaseAll_(ZelVideoBuffer* buffer)
{
    ZelDeque<ZelVideoBufferEntry>* queue = &buffer->queue;
    while (!ZelDequeEmpty(queue))
    {
        ZelVideoFrameDestruct(&queue->read->frame);
        if (++queue->read == queue->end)
            queue->read = queue->begin;
    }
    buffer->bufferedDuration = 0;
}

void ZelVideoBufferDestruct(ZelVideoBuffer* buffer)
{
    ZelVideoBufferReleaseAll_(buffer);
    ZelDequeDestruct(&buffer->queue);
    ZelVideoBufferStatsDestruct(&buffer->stats);
    ZelStringDestruct(&buffer->name);
    ZelMutexDestruct(&buffer->lock);
}

void ZelVideoBufferSetClock(ZelVideoBuffer* buffer, ZelVideoBufferClock clock, ZelVideoBufferSleep sleep,
                            void* context)
{
    buffer->clock = clock;
    buffer->sleep = sleep;
    buffer->clockContext = context;
}

ZelBool ZelVideoBufferSetName(ZelVideoBuffer* buffer, const char* text)
{
    ZelString clear;
    if (ZelStringConstructCStr(&clear, text != NULL ? text : "", buffer->allocator) == NULL)
        return ZEL_FALSE;
    ZelString safe;
    ZelStringConstructDefault(&safe, buffer->allocator);
    ZelBool done = ZelLogObscureString(&clear, &safe) != NULL;
    ZelStringDestruct(&clear);
    if (done)
    {
        ZelMutexLock(&buffer->lock);
        done = ZelStringAssign(&buffer->name, &safe) != NULL && ZelStringAssign(&buffer->stats.name, &safe) != NULL;
        ZelMutexUnlock(&buffer->lock);
    }
    ZelStringDestruct(&safe);
    return done;
}

const char* ZelVideoBufferGetName(const ZelVideoBuffer* buffer)
{
    return ZelStringCStr(&buffer->name);
}

ZelBool ZelVideoBufferSetDelays(ZelVideoBuffer* buffer, int64_t minimumDelay, int64_t maximumDelay)
{
    ZelMutexLock(&buffer->lock);
    buffer->minimumDelay = minimumDelay;
    buffer->maximumDelay = maximumDelay;
    ZelMutexUnlock(&buffer->lock);
    return ZEL_TRUE;
}

static uint32_t ZelVideoBufferCount_(const ZelVideoBuffer* buffer)
{
    return (uint32_t)ZelDequeSize(&buffer->queue);
}

static const ZelVideoBufferEntry* ZelVideoBufferNewest_(const ZelVideoBuffer* buffer)
{
    const ZelDeque<ZelVideoBufferEntry>* queue = &buffer->queue;
    return (queue->write == queue->begin ? queue->end : queue->write) - 1;
}

/* Differences of media and clock times wrap instead of overflowing on a frame without a time. */
static int64_t ZelVideoBufferDiff_(int64_t a, int64_t b)
{
    return (int64_t)((uint64_t)a - (uint64_t)b);
}

static void ZelVideoBufferRecompute_(ZelVideoBuffer* buffer)
{
    if (ZelVideoBufferCount_(buffer) < 2)
    {
        buffer->bufferedDuration = 0;
        return;
    }
    buffer->bufferedDuration = ZelVideoBufferDiff_(ZelMediaFrameGetElapsedTime(&ZelVideoBufferNewest_(buffer)->frame),
                                                   ZelMediaFrameGetElapsedTime(&buffer->queue.read->frame));
}

static void ZelVideoBufferDropOldest_(ZelVideoBuffer* buffer)
{
    ZelDeque<ZelVideoBufferEntry>* queue = &buffer->queue;
    ZelVideoFrameDestruct(&queue->read->frame);
    if (++queue->read == queue->end)
        queue->read = queue->begin;
}

ZelBool ZelVideoBufferAddFrame(ZelVideoBuffer* buffer, const ZelVideoFrame* frame)
{
    ZelTime t = ZelMediaFrameGetElapsedTime(frame);
    ZelTime now = buffer->clock(buffer->clockContext);
    ZelMutexLock(&buffer->lock);
    if (!ZelDequeEmpty(&buffer->queue))
    {
        ZelTime newest = ZelMediaFrameGetElapsedTime(&ZelVideoBufferNewest_(buffer)->frame);
        if (newest > t)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelVideoBufferGetLogCategory(),
                    "Added frame for (%s) has time %lld.%09ld earlier then the last frame time %lld.%09ld in the "
                    "buffer. Clearing buffer.",
                    ZelStringCStr(&buffer->name), (long long)(t / kSecond_), (long)(t % kSecond_),
                    (long long)(newest / kSecond_), (long)(newest % kSecond_));
            ZelVideoBufferReleaseAll_(buffer);
        }
    }
    buffer->framesAdded += 1;
    buffer->lastAddTime = now;
    ZelVideoBufferEntry entry;
    ZelVideoFrameConstructCopy(&entry.frame, frame);
    entry.number = buffer->framesAdded;
    if (!ZelDequePushBack(&buffer->queue, &entry))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVideoBufferGetLogCategory(), "Frame %u for (%s) cannot be queued: out of memory",
                entry.number, ZelStringCStr(&buffer->name));
        ZelVideoFrameDestruct(&entry.frame);
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    while (ZelVideoBufferCount_(buffer) > ZEL_VIDEO_BUFFER_MAX_FRAMES)
    {
        buffer->stats.overruns += 1;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelVideoBufferGetLogCategory(),
                "Dropping frame for (%s) due to maximum buffer size limit of %d frames. Size %dms. %d Overruns.",
                ZelStringCStr(&buffer->name), ZEL_VIDEO_BUFFER_MAX_FRAMES, (int)(buffer->bufferedDuration / kMs_),
                (int)buffer->stats.overruns);
        ZelVideoBufferDropOldest_(buffer);
    }
    ZelVideoBufferRecompute_(buffer);
    ZelMutexUnlock(&buffer->lock);
    return ZEL_TRUE;
}

uint32_t ZelVideoBufferResize(ZelVideoBuffer* buffer)
{
    uint32_t dropped = 0;
    ZelMutexLock(&buffer->lock);
    while (buffer->bufferedDuration > buffer->maximumDelay && !ZelDequeEmpty(&buffer->queue))
    {
        buffer->stats.overruns += 1;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelVideoBufferGetLogCategory(),
                "Dropping frame %d for (%s) due to maximum delay limit of %dms. Size %dms. Overruns %d.",
                (int)buffer->queue.read->number, ZelStringCStr(&buffer->name), (int)(buffer->maximumDelay / kMs_),
                (int)(buffer->bufferedDuration / kMs_), (int)buffer->stats.overruns);
        ZelVideoBufferDropOldest_(buffer);
        ZelVideoBufferRecompute_(buffer);
        ++dropped;
    }
    ZelMutexUnlock(&buffer->lock);
    return dropped;
}

void ZelVideoBufferClear(ZelVideoBuffer* buffer)
{
    ZelMutexLock(&buffer->lock);
    ZelVideoBufferReleaseAll_(buffer);
    ZelMutexUnlock(&buffer->lock);
}

int64_t ZelVideoBufferGetDuration(ZelVideoBuffer* buffer)
{
    ZelMutexLock(&buffer->lock);
    ZelVideoBufferRecompute_(buffer);
    int64_t duration = buffer->bufferedDuration;
    ZelMutexUnlock(&buffer->lock);
    return duration;
}

int64_t ZelVideoBufferGetDurationMs(ZelVideoBuffer* buffer)
{
    return ZelVideoBufferGetDuration(buffer) / kMs_;
}

static int64_t ZelVideoBufferLargest_(const ZelMinMaxTracker* tracker)
{
    return tracker->currentMax > tracker->previousMax ? tracker->currentMax : tracker->previousMax;
}

static int64_t ZelVideoBufferSmallest_(const ZelMinMaxTracker* tracker)
{
    return tracker->currentMin < tracker->previousMin ? tracker->currentMin : tracker->previousMin;
}

/* What a request that passed the delay check decides about the head; the caller holds the lock. */
typedef struct ZelVideoBufferHead_
{
    int64_t largestOut; /* M */
    int64_t dFrame;
    int64_t early;
    uint32_t number;
    uint32_t queued;
} ZelVideoBufferHead_;

static void ZelVideoBufferInspectHead_(ZelVideoBuffer* buffer, ZelTime now, int64_t dOut, ZelVideoBufferHead_* head)
{
    ZelMutexAssertHeld(&buffer->lock);
    ZelMinMaxTrackerUpdate(&buffer->outputDelayTracker, now, dOut);
    head->largestOut = ZelVideoBufferLargest_(&buffer->outputDelayTracker);
    ZelVideoBufferResize(buffer);
    const ZelVideoBufferEntry* entry = buffer->queue.read;
    head->dFrame = ZelVideoBufferDiff_(ZelMediaFrameGetElapsedTime(&entry->frame), buffer->lastOutMediaTime);
    head->early = ZelVideoBufferDiff_(head->dFrame, dOut);
    head->number = entry->number;
    head->queued = ZelVideoBufferCount_(buffer);
}

static void ZelVideoBufferGiveHead_(ZelVideoBuffer* buffer, ZelTime now, ZelVideoFrame* frame)
{
    ZelMutexAssertHeld(&buffer->lock);
    ZelVideoBufferEntry* entry = buffer->queue.read;
    buffer->lastOutMediaTime = ZelMediaFrameGetElapsedTime(&entry->frame);
    buffer->lastOutTime = now;
    ZelVideoFrameAssign(frame, &entry->frame);
    ZelVideoBufferDropOldest_(buffer);
    ZelVideoBufferRecompute_(buffer);
    buffer->framesOut += 1;
}

ZelBool ZelVideoBufferGetFrame(ZelVideoBuffer* buffer, ZelVideoFrame* frame)
{
    ZelTime now = buffer->clock(buffer->clockContext);
    ZelMutexLock(&buffer->lock);
    int64_t dOut = ZelVideoBufferDiff_(now, buffer->lastOutTime);
    buffer->lastGetTime = now;
    if (ZelDequeEmpty(&buffer->queue))
    {
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    if (buffer->minimumDelay != 0)
    {
        int64_t inOut = ZelVideoBufferDiff_(now, buffer->lastAddTime);
        if (buffer->minimumDelay <= INT64_MAX / 3 && inOut > 3 * buffer->minimumDelay)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVideoBufferGetLogCategory(),
                    "In/Out delay %dms exceeds minDelay %dms by 3x for (%s) with queue size of %d and totalDelay of "
                    "%dms. Assuming stream stopped transmitting.",
                    (int)(inOut / kMs_), (int)(buffer->minimumDelay / kMs_), ZelStringCStr(&buffer->name),
                    (int)ZelVideoBufferCount_(buffer), (int)(buffer->bufferedDuration / kMs_));
        }
        else if (buffer->bufferedDuration < buffer->minimumDelay)
        {
            buffer->stats.underruns += 1;
            buffer->waiting = 1;
            ZelMutexUnlock(&buffer->lock);
            return ZEL_FALSE;
        }
    }
    buffer->waiting = 0;
    ZelVideoBufferHead_ head;
    ZelVideoBufferInspectHead_(buffer, now, dOut, &head);
    if (head.early <= head.largestOut || head.early < 0 || head.early <= 10 * kMs_ || dOut >= kSecond_ ||
        head.dFrame >= kSecond_)
    {
        ZelMinMaxTrackerUpdate(&buffer->intervalTracker, now, head.dFrame);
        ZelVideoBufferGiveHead_(buffer, now, frame);
        int64_t interval = ZelVideoBufferSmallest_(&buffer->intervalTracker);
        /* Frames that ran backwards in media time give no rate. */
        buffer->stats.frameRate = interval > 0 ? kSecond_ / interval : 0;
        ZelMutexUnlock(&buffer->lock);
        return ZEL_TRUE;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelVideoBufferGetLogCategory(),
            "Frame %d is %dms early for (%s). Queue size: %d Delay: %dms Fps: %d", (int)head.number,
            (int)(head.early / kMs_), ZelStringCStr(&buffer->name), (int)head.queued,
            (int)(buffer->bufferedDuration / kMs_), (int)buffer->stats.frameRate);
    ZelMutexUnlock(&buffer->lock);
    return ZEL_FALSE;
}

ZelBool ZelVideoBufferGetFrameBlocking(ZelVideoBuffer* buffer, ZelVideoFrame* frame)
{
    ZelTime now = buffer->clock(buffer->clockContext);
    ZelMutexLock(&buffer->lock);
    buffer->lastGetTime = now;
    if (ZelDequeEmpty(&buffer->queue))
    {
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    if (buffer->bufferedDuration < buffer->minimumDelay)
    {
        buffer->stats.underruns += 1;
        buffer->waiting = 1;
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    buffer->waiting = 0;
    int64_t dOut = ZelVideoBufferDiff_(now, buffer->lastOutTime);
    ZelVideoBufferHead_ head;
    ZelVideoBufferInspectHead_(buffer, now, dOut, &head);
    ZelVideoBufferGiveHead_(buffer, now, frame);
    ZelVideoBufferSleep sleep = buffer->sleep;
    void* context = buffer->clockContext;
    int64_t pause = 0;
    if (head.early > 10 * kMs_ && head.early < head.largestOut && dOut < kSecond_ && head.dFrame < kSecond_)
    {
        pause = head.early - 5 * kMs_;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelVideoBufferGetLogCategory(),
                "Frame %d is %dms early for (%s), sleep. Queue size is %d. Delay is %dms.", (int)head.number,
                (int)(pause / kMs_), ZelStringCStr(&buffer->name), (int)head.queued,
                (int)(buffer->bufferedDuration / kMs_));
    }
    ZelMutexUnlock(&buffer->lock);
    if (pause > 0)
        sleep(context, pause);
    return ZEL_TRUE;
}

ZelBool ZelVideoBufferGetStats(ZelVideoBuffer* buffer, ZelVideoBufferStats* stats)
{
    ZelTime now = buffer->clock(buffer->clockContext);
    ZelMutexLock(&buffer->lock);
    ZelTime latest = buffer->lastAddTime > buffer->lastOutTime ? buffer->lastAddTime : buffer->lastOutTime;
    int64_t idle = ZelVideoBufferDiff_(now, latest);
    if (idle < 0)
        idle = 0;
    buffer->stats.currentDelay = idle > 1000 * kMs_ ? buffer->bufferedDuration : buffer->bufferedDuration + idle;
    ZelBool copied = ZelVideoBufferStatsAssign(stats, &buffer->stats) != NULL;
    ZelMutexUnlock(&buffer->lock);
    return copied;
}
