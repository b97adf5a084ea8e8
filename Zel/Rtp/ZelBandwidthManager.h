/*
 * Declares the per-kind shaping and rate measurement of a media session. The manager embeds its
 * entries, and they embed their shapers and trackers, so pointers handed out point into the
 * manager and last no longer than it does. Construct comes first and must return non-NULL; the
 * source counts then start and stop the shapers, and destruct ends it all. Kinds out of range are
 * tolerated by the functions taking one, except the direct layer tracker getter.
 */
#ifndef ZEL_RTP_ZELBANDWIDTHMANAGER_H
#define ZEL_RTP_ZELBANDWIDTHMANAGER_H

#include "Zel/Rtp/ZelRateShaper.h"

/* Media kinds. */
enum
{
    /* The values index the manager's entries, the configuration array and the source type table,
       so they must stay consecutive from 0. */
    ZEL_BANDWIDTH_KIND_AUDIO = 0,
    ZEL_BANDWIDTH_KIND_VIDEO = 1,
    ZEL_BANDWIDTH_KIND_APPLICATION = 2,
    /* Serves both as the array size and as the answer for a source type that has no kind. */
    ZEL_BANDWIDTH_KIND_COUNT = 3,
};

/* Valid layer numbers run from 0 to 5; from 6 on, the rate functions fall back to the manager's
   shared tracker. */
#define ZEL_BANDWIDTH_LAYERS 6

/* State of one media kind, embedded in the manager and built and torn down along with it. */
typedef struct ZelBandwidthManagerEntry
{
    ZelRateShaper shaper;
    /* One-second trackers, updated independently of the shaper: feeding a packet does not record
       anything here, so the caller reports amounts itself. */
    ZelRateTracker layers[ZEL_BANDWIDTH_LAYERS];
    uint32_t kind;
    /* True just between complete construction and destruction; the start, stop and flush helpers
       do nothing without it. */
    ZelBool built;
    uint32_t sourceCount; /* the shaper runs while this is above 0 */
} ZelBandwidthManagerEntry;

/* Transmit shaping and rate measurement of one media session, one entry per media kind. */
typedef struct ZelBandwidthManager
{
    ZelBandwidthManagerEntry entries[ZEL_BANDWIDTH_KIND_COUNT];
    /* Stored and returned without interpretation, starting at 0. It is read and written without
       the lock, so threads sharing it need their own ordering. */
    uint64_t value;         /* the owner's */
    ZelRateTracker tracker; /* for out-of-range kinds and layers */
    /* Atomic because the rate functions read it without the lock. It gates those functions and not
       the shaper calls. */
    std::atomic<bool> stopped;
    /* Guards the source counts together with the shaper starts and stops they cause, so count and
       running state change as one step. */
    ZelMutex lock;
} ZelBandwidthManager;

/* `configs` holds one shaper configuration per kind. */
ZelBandwidthManager*
ZelBandwidthManagerConstruct(ZelBandwidthManager* manager, ZelAllocator* allocator,
                             ZelTimerManager* timerManager, void* callbackData,
                             ZelRateShaperSendCallback sendCallback, ZelRateShaperDropCallback dropCallback,
                             const ZelRateShaperConfig configs[ZEL_BANDWIDTH_KIND_COUNT]);
void ZelBandwidthManagerDestruct(ZelBandwidthManager* manager);
/* Not a replacement for destruct: shapers, trackers and lock all stay constructed afterwards. */
void ZelBandwidthManagerStop(ZelBandwidthManager* manager);
void ZelBandwidthManagerIncrementCount(ZelBandwidthManager* manager, uint32_t kind, uint32_t number);
/* Should be matched with earlier increments of the same kind; a surplus is logged and leaves the
   count at 0. */
void ZelBandwidthManagerDecrementCount(ZelBandwidthManager* manager, uint32_t kind, uint32_t number);
void ZelBandwidthManagerResetCount(ZelBandwidthManager* manager, uint32_t kind);
ZelBool ZelBandwidthManagerFeed(ZelBandwidthManager* manager, uint32_t kind, void* packet, uint32_t length,
                                uint32_t rtpTimestamp, uint16_t sequenceNumber, uint32_t queue,
                                uint32_t dropCategory, uint32_t sourceId);
void ZelBandwidthManagerSetAvailableBandwidth(ZelBandwidthManager* manager, uint32_t kind,
                                              uint32_t bitsPerSecond);
uint32_t ZelBandwidthManagerGetAvailableBandwidth(ZelBandwidthManager* manager, uint32_t kind);
uint32_t ZelBandwidthManagerGetQueueFill(ZelBandwidthManager* manager, uint32_t kind, uint32_t queue,
                                         uint32_t* perMille, uint32_t* bytes);
uint32_t ZelBandwidthManagerGetQueueDelay(ZelBandwidthManager* manager, uint32_t kind, uint32_t queue,
                                          uint32_t delayKind, uint32_t statistic, ZelTime now);
ZelBool ZelBandwidthManagerGetQueueStats(ZelBandwidthManager* manager, uint32_t kind, uint32_t queue,
                                         uint32_t delayKind, uint32_t statistic, uint32_t* delay,
                                         uint32_t* packets, uint32_t* dropped, uint32_t* dropLevel);
uint32_t ZelBandwidthManagerRemoveSourcePackets(ZelBandwidthManager* manager, uint32_t kind,
                                                uint32_t sourceId, uint32_t rtpTimestamp,
                                                uint16_t sequenceNumber);
ZelBool ZelBandwidthManagerRegisterThreshold(ZelBandwidthManager* manager, uint32_t kind, uint32_t type,
                                             uint32_t value, ZelRateShaperThresholdCallback callback,
                                             void* data);
ZelBool ZelBandwidthManagerResetThreshold(ZelBandwidthManager* manager, uint32_t kind, uint32_t type);
/* Returns NULL for a kind out of range. */
ZelRateShaper* ZelBandwidthManagerGetShaper(ZelBandwidthManager* manager, uint32_t kind);
void ZelBandwidthManagerSetShaperName(ZelBandwidthManager* manager, const char* name, uint32_t kind);
const char* ZelBandwidthManagerGetShaperName(ZelBandwidthManager* manager, uint32_t kind);
ZelBool ZelBandwidthManagerIsShaperNamed(ZelBandwidthManager* manager, uint32_t kind);
/* Out-of-range kinds and layers use the manager's own tracker; all answer 0 (or NULL) once stopped. */
uint32_t ZelBandwidthManagerUpdateRate(ZelBandwidthManager* manager, uint32_t kind, uint32_t layer,
                                       uint32_t amount, ZelTime time);
uint32_t ZelBandwidthManagerGetRateWithTime(ZelBandwidthManager* manager, uint32_t kind, uint32_t layer,
                                            ZelTime time);
uint32_t ZelBandwidthManagerGetMaxSampleWithTime(ZelBandwidthManager* manager, uint32_t kind, uint32_t layer,
                                                 ZelTime time);
ZelRateTracker* ZelBandwidthManagerGetRateTracker(ZelBandwidthManager* manager, uint32_t kind,
                                                  uint32_t layer);
/* Both indices must be in range, and the tracker is returned even after a stop. */
ZelRateTracker* ZelBandwidthManagerGetLayerTracker(ZelBandwidthManager* manager, uint32_t kind,
                                                   uint32_t layer);
uint64_t ZelBandwidthManagerGetValue(const ZelBandwidthManager* manager);
void ZelBandwidthManagerSetValue(ZelBandwidthManager* manager, uint64_t value);
/* Source media types 0 audio, 2 video, 3 application; 3 and 6 mean none. */
uint32_t ZelBandwidthManagerKindFromSourceType(uint32_t sourceType);
uint32_t ZelBandwidthManagerSourceTypeFromKind(uint32_t kind);

#endif
