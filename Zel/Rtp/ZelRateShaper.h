#ifndef ZEL_RTP_ZELRATESHAPER_H
#define ZEL_RTP_ZELRATESHAPER_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Rtp/ZelRateTracker.h"

#include <atomic>

/* Queues, highest released first. */
enum
{
    ZEL_RATE_SHAPER_QUEUE_LOW = 0,
    ZEL_RATE_SHAPER_QUEUE_NORMAL = 1,
    ZEL_RATE_SHAPER_QUEUE_HIGH = 2,
    ZEL_RATE_SHAPER_QUEUE_COUNT = 3,
    ZEL_RATE_SHAPER_QUEUE_ALL = 3,
};

#define ZEL_RATE_SHAPER_CATEGORIES 8 /* drop categories; higher is less important */
#define ZEL_RATE_SHAPER_SOURCES 1024 /* source ids below this are checked for sequence order */

/* Threshold types: bytes, frames or fill percent of the normal queue. */
enum
{
    ZEL_RATE_SHAPER_THRESHOLD_BYTES = 0,
    ZEL_RATE_SHAPER_THRESHOLD_FRAMES = 1,
    ZEL_RATE_SHAPER_THRESHOLD_FILL = 2,
    ZEL_RATE_SHAPER_THRESHOLD_COUNT = 3,
    ZEL_RATE_SHAPER_THRESHOLD_ALL = 3,
};

typedef ZelBool (*ZelRateShaperSendCallback)(void* data, void* packet, uint32_t queue, uint32_t rtpTimestamp);
typedef void (*ZelRateShaperDropCallback)(void* data, void* packet);
typedef void (*ZelRateShaperThresholdCallback)(void* data, uint32_t type, uint32_t shaperType,
                                               ZelBool crossed);

/* Monotonic ns. */
typedef ZelTime (*ZelRateShaperClock)(void);

typedef struct ZelRateShaperConfig
{
    uint32_t capacity;                                   /* packets per queue; 0: not shaped */
    uint32_t dropThresholds[ZEL_RATE_SHAPER_CATEGORIES]; /* age in ms above which a category drops */
    ZelBool dropByDelay;
    uint32_t minimumFrames;
    uint32_t thinningDelay; /* ms */
    ZelBool statistics;
    ZelRateShaperClock clock; /* null: the monotonic clock; the timer manager must share its timebase */
} ZelRateShaperConfig;

typedef struct ZelRateShaperEntry
{
    void* packet;
    uint32_t length;
    uint32_t rtpTimestamp;
    uint8_t dropCategory;
    ZelTime feedTime;
    ZelBool erased;
    uint32_t sourceId;
    uint16_t sequenceNumber;
} ZelRateShaperEntry;

/* Statistics trackers of a queue. */
enum
{
    ZEL_RATE_SHAPER_STAT_QUEUE_DELAY = 0,
    ZEL_RATE_SHAPER_STAT_AGE_DELAY = 1,
    ZEL_RATE_SHAPER_STAT_FRAMES = 2,
    ZEL_RATE_SHAPER_STAT_PACKETS = 3,
};

typedef struct ZelRateShaperQueue
{
    ZelRateShaperEntry* ring; /* capacity + 1 entries */
    uint32_t readPosition;
    uint32_t writePosition;
    ZelMutex lock;
    ZelAllocator* allocator;
    uint32_t bytes;
    uint32_t capacity;
    ZelRateTracker statistics[4];
    uint32_t frames; /* distinct RTP timestamps */
    uint32_t index;
    uint32_t maxAgeDelay;
    uint32_t maxQueueDelay;
    uint32_t maxPackets;
    uint32_t maxFrames;
    std::atomic<bool> flushRequested;
    ZelRateShaperEntry* head;
    ZelRateShaperEntry* last;
    ZelTime headTime; /* 0 when empty */
} ZelRateShaperQueue;

typedef struct ZelRateShaperThreshold
{
    uint32_t type;
    uint32_t value;
    ZelBool crossed;
    ZelRateShaperThresholdCallback callback;
    void* data;
    ZelBool notified; /* the state its listener was last told */
} ZelRateShaperThreshold;

/* Paces the packets of one media kind to the available bandwidth from a timer. Feeding, statistics
   and settings may come from any thread until Destruct is called. Destruct from another thread waits
   for the calls inside; from a callback it returns at once and the shaper call running that callback
   finishes it, so the record must stay until that call returns. */
typedef struct ZelRateShaper
{
    ZelRateShaperQueue queues[ZEL_RATE_SHAPER_QUEUE_COUNT];
    ZelRateShaperSendCallback sendCallback;
    ZelRateShaperDropCallback dropCallback;
    void* callbackData;
    ZelTimer timer;
    ZelTime lastSendTime;
    ZelMutex timerLock;
    ZelBool timerRunning;
    std::atomic<uint32_t> availableBandwidth; /* bits per second */
    std::atomic<uint32_t> delayTarget;        /* ms the owner aims the queue delay at; 0 none */
    std::atomic<uint32_t> keyFrameTimestamp;  /* RTP timestamp of the last key frame fed (its category 0 start) */
    std::atomic<bool> keyFrameFed;
    std::atomic<uint32_t> dropped;
    ZelRateShaperConfig config;
    std::atomic<uint32_t> dropThresholds[ZEL_RATE_SHAPER_CATEGORIES]; /* the config's, scaled at run time */
    std::atomic<bool> stopped;
    ZelTime estimatedWakeUp;
    ZelTime scheduledExpiry;
    ZelBool watchMode;
    ZelTime lastStatusTime;
    ZelRateTracker txInstantTracker; /* sent bits, 60 ms */
    ZelRateTracker txTracker;        /* sent bits, 1 s */
    ZelRateTracker rxTracker;        /* fed bits, 2 s */
    std::atomic<bool> constructed;
    uint32_t largestBurst;
    uint32_t runBytes;
    ZelMutex levelLock;              /* the drop level, its two start times and the per-category feed times */
    std::atomic<uint32_t> dropLevel; /* 2 to 8: categories at or above it are dropped */
    ZelTime lowerStartTime;
    ZelTime raiseStartTime;
    ZelTime categoryFeedTime[ZEL_RATE_SHAPER_CATEGORIES];
    ZelBool categoryFedRecently[ZEL_RATE_SHAPER_CATEGORIES];
    ZelBool named;
    char prefix[128];
    uint32_t type; /* 1 "[L]", 2 "[H]" */
    char typeLabel[16];
    char name[64];
    uint16_t lastFedSequence[ZEL_RATE_SHAPER_SOURCES];
    uint16_t lastSentSequence[ZEL_RATE_SHAPER_SOURCES];
    ZelRateShaperThreshold thresholds[ZEL_RATE_SHAPER_THRESHOLD_COUNT];
    /* Under the normal queue's lock: the thresholds whose listeners are to hear their state (forced:
       whatever they were told before), and whether a thread is telling them. */
    uint32_t noticesPending;
    uint32_t noticesForced;
    ZelBool noticesDelivering;
    uint32_t thresholdPercentages[ZEL_RATE_SHAPER_CATEGORIES];
    ZelAllocator* allocator;
    std::atomic<bool> congestionReported;
    ZelCallbackGuard guard; /* calls and the timer's callback inside */
} ZelRateShaper;

ZelRateShaper* ZelRateShaperConstruct(ZelRateShaper* shaper, const ZelRateShaperConfig* config,
                                      ZelTimerManager* timerManager, void* callbackData,
                                      ZelRateShaperSendCallback sendCallback,
                                      ZelRateShaperDropCallback dropCallback, ZelAllocator* allocator);
ZelRateShaper* ZelRateShaperConstructDefault(ZelRateShaper* shaper);
void ZelRateShaperDestruct(ZelRateShaper* shaper);
void ZelRateShaperStart(ZelRateShaper* shaper);
void ZelRateShaperStop(ZelRateShaper* shaper);
ZelBool ZelRateShaperIsRunning(const ZelRateShaper* shaper);
/* True: queued, the shaper owns the packet. False: the caller keeps it. */
ZelBool ZelRateShaperFeed(ZelRateShaper* shaper, void* packet, uint32_t length, uint32_t rtpTimestamp,
                          uint16_t sequenceNumber, uint32_t queue, uint32_t dropCategory, uint32_t sourceId);
void ZelRateShaperFlush(ZelRateShaper* shaper);
void ZelRateShaperRequestFlush(ZelRateShaper* shaper, uint32_t queue);
void ZelRateShaperSetAvailableBandwidth(ZelRateShaper* shaper, uint32_t bitsPerSecond);
uint32_t ZelRateShaperGetAvailableBandwidth(const ZelRateShaper* shaper);
void ZelRateShaperSetDelayTarget(ZelRateShaper* shaper, uint32_t ms);
uint32_t ZelRateShaperGetDelayTarget(const ZelRateShaper* shaper);
uint32_t ZelRateShaperGetDropThreshold(const ZelRateShaper* shaper, uint32_t category);
void ZelRateShaperScaleDropThresholds(ZelRateShaper* shaper, uint32_t threshold7);
void ZelRateShaperResetDropLevel(ZelRateShaper* shaper);
uint32_t ZelRateShaperRemoveSourcePackets(ZelRateShaper* shaper, uint32_t queue, uint32_t sourceId,
                                          uint32_t rtpTimestamp, uint16_t sequenceNumber,
                                          uint32_t dropCategory);
uint32_t ZelRateShaperRemoveSequence(ZelRateShaper* shaper, uint32_t queue, uint16_t sequenceNumber);
uint32_t ZelRateShaperGetQueueLength(ZelRateShaper* shaper, uint32_t queue);
uint32_t ZelRateShaperGetQueueFill(ZelRateShaper* shaper, uint32_t queue, uint32_t* perMille,
                                   uint32_t* bytes);
/* kind 0 queue delay, 1 age delay; statistic 1 average, 2 maximum, 3 maximum ever, else current. */
uint32_t ZelRateShaperGetQueueDelay(ZelRateShaper* shaper, uint32_t queue, uint32_t kind, uint32_t statistic,
                                    ZelTime now);
ZelBool ZelRateShaperGetQueueStats(ZelRateShaper* shaper, uint32_t queue, uint32_t kind, uint32_t statistic,
                                   uint32_t* delay, uint32_t* packets, uint32_t* dropped,
                                   uint32_t* dropLevel);
ZelBool ZelRateShaperRegisterThreshold(ZelRateShaper* shaper, uint32_t type, uint32_t value,
                                       ZelRateShaperThresholdCallback callback, void* data);
ZelBool ZelRateShaperResetThreshold(ZelRateShaper* shaper, uint32_t type);
ZelBool ZelRateShaperIsThresholdReached(ZelRateShaper* shaper, uint32_t type, uint32_t value);
void ZelRateShaperSetName(ZelRateShaper* shaper, const char* name, uint32_t type);
const char* ZelRateShaperGetName(const ZelRateShaper* shaper);
ZelBool ZelRateShaperIsNamed(const ZelRateShaper* shaper);

/* Process-wide settings. A source id of -1 and a queue of 3 match any; an interval of 0 keeps the
   current one. */
void ZelRateShaperSetLogFilter(const char* name, uint32_t type, int32_t sourceId, uint32_t queue,
                               uint32_t statusIntervalMs);
void ZelRateShaperGetLogFilter(char* name, size_t nameSize, uint32_t* type, int32_t* sourceId,
                               uint32_t* queue, uint32_t* statusIntervalMs);
void ZelRateShaperSetMinTimerDistance(uint32_t ms);
void ZelRateShaperSetTimerDelayWarning(uint32_t ms);
uint32_t ZelRateShaperGetTimerDelayWarning(void);
/* The maximum is at most 255 ms. */
ZelBool ZelRateShaperSetTimerJitter(uint32_t minimumMs, uint32_t maximumMs);

#define ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS 12

typedef struct ZelRateShaperHistogram
{
    uint64_t buckets[ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS]; /* from 0, 4, 8, 16 ... 4096 ms */
    uint64_t total;
    uint32_t maximum; /* ms */
} ZelRateShaperHistogram;

typedef struct ZelRateShaperDelayStats
{
    ZelRateShaperHistogram txQueue; /* time sent packets spent queued */
    ZelRateShaperHistogram timerSkew;
    ZelRateShaperHistogram sendCallback;
} ZelRateShaperDelayStats;

void ZelRateShaperEnableDelayStats(ZelBool enable);
void ZelRateShaperSetDelayStatsInterval(uint32_t ms);
void ZelRateShaperResetDelayStats(void);
ZelBool ZelRateShaperGetDelayStats(ZelRateShaperDelayStats* stats);
uint32_t ZelRateShaperGetMaxTimerSkew(void);
uint32_t ZelRateShaperGetMaxTxQueueDelay(void);
uint32_t ZelRateShaperGetHistogramBucket(uint32_t delayMs);

ZelBool ZelRateShaperInitialize(void);
void ZelRateShaperUninitialize(void);

/* The shaper's log categories, in this order. */
enum
{
    ZEL_RATE_SHAPER_LOG = 0,
    ZEL_RATE_SHAPER_LOG_SEND,
    ZEL_RATE_SHAPER_LOG_DROP,
    ZEL_RATE_SHAPER_LOG_CLEAN,
    ZEL_RATE_SHAPER_LOG_FEED,
    ZEL_RATE_SHAPER_LOG_TIMER,
    ZEL_RATE_SHAPER_LOG_WATCH,
    ZEL_RATE_SHAPER_LOG_SEQ_NUM,
    ZEL_RATE_SHAPER_LOG_THRESH,
    ZEL_RATE_SHAPER_LOG_DELAY_STATS,
    ZEL_RATE_SHAPER_LOG_COUNT,
};
int ZelRateShaperGetLogCategory(uint32_t which);

#endif
