#ifndef ZEL_VIDEO_COMMON_ZELVIDEOBUFFER_H
#define ZEL_VIDEO_COMMON_ZELVIDEOBUFFER_H

#include "Zel/Os/ZelDeque.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Video/Common/ZelMinMaxTracker.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

/* Playout buffer of one rendered stream: frames are added by the decoding thread and taken by the
   rendering thread, paced by their media time ("elapsedTime") against the monotonic clock. */

typedef struct ZelVideoBufferStats
{
    ZelString name;
    int64_t currentDelay; /* ns */
    int64_t frameRate;    /* frames per second */
    uint32_t reserved0;   /* kept at 0 */
    uint32_t reserved1;   /* kept at 0 */
    uint32_t underruns;
    uint32_t overruns;
} ZelVideoBufferStats;

ZelVideoBufferStats* ZelVideoBufferStatsConstruct(ZelVideoBufferStats* stats, ZelAllocator* allocator);
ZelVideoBufferStats* ZelVideoBufferStatsConstructCopy(ZelVideoBufferStats* stats, const ZelVideoBufferStats* other);
ZelVideoBufferStats* ZelVideoBufferStatsAssign(ZelVideoBufferStats* stats, const ZelVideoBufferStats* other);
void ZelVideoBufferStatsDestruct(ZelVideoBufferStats* stats);
ZelBool ZelVideoBufferStatsEqual(const ZelVideoBufferStats* a, const ZelVideoBufferStats* b);

typedef struct ZelVideoBufferEntry
{
    ZelVideoFrame frame; /* the queue's own reference */
    uint32_t number;     /* 1 for the first frame added */
} ZelVideoBufferEntry;

typedef ZelTime (*ZelVideoBufferClock)(void* context);
typedef void (*ZelVideoBufferSleep)(void* context, ZelTime duration);

#define ZEL_VIDEO_BUFFER_MAX_FRAMES 16

typedef struct ZelVideoBuffer
{
    ZelMutex lock;
    ZelAllocator* allocator;
    int64_t bufferedDuration; /* newest minus oldest media time of the queue */
    int64_t minimumDelay;
    int64_t maximumDelay;
    uint8_t waiting;
    int64_t lastOutMediaTime;
    ZelTime lastAddTime;
    ZelTime lastOutTime;
    ZelTime lastGetTime;
    ZelString name;
    uint32_t framesAdded;
    uint32_t framesOut;
    ZelVideoBufferStats stats;
    ZelDeque<ZelVideoBufferEntry> queue;
    ZelMinMaxTracker intervalTracker;    /* media time between frames given out */
    ZelMinMaxTracker outputDelayTracker; /* wall time between requests that passed the delay check */
    /* The monotonic clock and the sleep of the blocking request; tests replace them. */
    ZelVideoBufferClock clock;
    ZelVideoBufferSleep sleep;
    void* clockContext;
} ZelVideoBuffer;

ZelVideoBuffer* ZelVideoBufferConstruct(ZelVideoBuffer* buffer, ZelAllocator* allocator);
/* Settings, times, names, statistics and trackers; the new buffer holds no frames. */
ZelVideoBuffer* ZelVideoBufferConstructCopy(ZelVideoBuffer* buffer, ZelVideoBuffer* other);
/* The same into an existing buffer, which keeps its frames; NULL when a name cannot be copied. */
ZelVideoBuffer* ZelVideoBufferAssign(ZelVideoBuffer* buffer, ZelVideoBuffer* other);
void ZelVideoBufferDestruct(ZelVideoBuffer* buffer);
/* Set before the buffer is shared between threads. */
void ZelVideoBufferSetClock(ZelVideoBuffer* buffer, ZelVideoBufferClock clock, ZelVideoBufferSleep sleep,
                            void* context);

/* The log-safe form of the text names the buffer in its log lines and statistics. */
ZelBool ZelVideoBufferSetName(ZelVideoBuffer* buffer, const char* text);
const char* ZelVideoBufferGetName(const ZelVideoBuffer* buffer);
ZelBool ZelVideoBufferSetDelays(ZelVideoBuffer* buffer, int64_t minimumDelay, int64_t maximumDelay);

/* False only when the queue cannot grow; the frame is then not kept. */
ZelBool ZelVideoBufferAddFrame(ZelVideoBuffer* buffer, const ZelVideoFrame* frame);
/* True when a frame was given out into `frame`. */
ZelBool ZelVideoBufferGetFrame(ZelVideoBuffer* buffer, ZelVideoFrame* frame);
/* Gives the head out when enough is buffered, then sleeps, unlocked, until it is nearly due. */
ZelBool ZelVideoBufferGetFrameBlocking(ZelVideoBuffer* buffer, ZelVideoFrame* frame);
/* Drops the oldest frames while the queue spans more than the maximum delay; the number dropped. */
uint32_t ZelVideoBufferResize(ZelVideoBuffer* buffer);
void ZelVideoBufferClear(ZelVideoBuffer* buffer);
int64_t ZelVideoBufferGetDuration(ZelVideoBuffer* buffer);
int64_t ZelVideoBufferGetDurationMs(ZelVideoBuffer* buffer);
/* Updates the current delay and copies the statistics out under the lock, as the feeding thread
   rewrites the record and its name while a reader would hold it; false when the name cannot be
   copied. */
ZelBool ZelVideoBufferGetStats(ZelVideoBuffer* buffer, ZelVideoBufferStats* stats);

#endif
