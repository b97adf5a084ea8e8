/*
 * Keeps a rate shaper and a set of per-layer rate trackers for audio, video and application media
 * behind one manager, addressed by kind number. Packets and queue queries pass a range check and
 * go to that kind's shaper, while measured amounts go to a layer tracker or, for an index out of
 * range, to a tracker shared by the whole manager. Source counts decide when a shaper starts and
 * stops, and adding, removing or resetting sources happens under the manager's lock. A separate
 * atomic flag, set on stop, makes the rate queries answer 0 or NULL. Construction must have
 * succeeded before any other call, and destruction comes last.
 */
#include "Zel/Rtp/ZelBandwidthManager.h"

#include "Zel/Os/ZelLog.h"

static const ZelTime kSecond_ = 1000000000;

// Builds one kind's shaper and then its layer trackers. On failure it undoes its own partial work,
// so the caller has to destruct just the entries that were completed before this one.
static ZelBool ZelBandwidthManagerEntryConstruct_(ZelBandwidthManagerEntry* entry, uint32_t kind,
                                                  ZelAllocator* allocator, ZelTimerManager* timerManager,
                                                  void* callbackData, ZelRateShaperSendCallback sendCallback,
                                                  ZelRateShaperDropCallback dropCallback,
                                                  const ZelRateShaperConfig* config)
{
    // Cleared first and set again as the last step, so an entry that failed halfway is skipped by
    // the destruct, flush, start and stop helpers.
    entry->built = ZEL_FALSE;
    if (kind >= ZEL_BANDWIDTH_KIND_COUNT)
        return ZEL_FALSE;
    // A capacity of 0 selects a default shaper that gets neither the callbacks nor the timer
    // manager. The entry still counts as built, so its trackers work and later calls for this kind
    // reach a constructed shaper.
    if (config->capacity == 0)
        ZelRateShaperConstructDefault(&entry->shaper);
    else
    {
        if (ZelRateShaperConstruct(&entry->shaper, config, timerManager, callbackData, sendCallback,
                                   dropCallback, allocator) == NULL)
            return ZEL_FALSE;
        ZelRateShaperSetName(&entry->shaper, "", kind);
    }
    for (uint32_t layer = 0; layer < ZEL_BANDWIDTH_LAYERS; ++layer)
        if (ZelRateTrackerConstruct(&entry->layers[layer], kSecond_, allocator) == NULL)
        {
            // Steps back over the trackers already built. If layer 3 fails, the loop destructs 2,
            // 1 and 0; testing before the decrement keeps the unsigned index from being used after
            // it wraps.
            while (layer-- > 0)
                ZelRateTrackerDestruct(&entry->layers[layer]);
            ZelRateShaperDestruct(&entry->shaper);
            return ZEL_FALSE;
        }
    entry->kind = kind;
    entry->sourceCount = 0;
    entry->built = ZEL_TRUE;
    return ZEL_TRUE;
}

// Does nothing on an entry that isn't built, and clears the flag at the end so that a second call
// is harmless.
static void ZelBandwidthManagerEntryDestruct_(ZelBandwidthManagerEntry* entry)
{
    if (!entry->built)
        return;
    for (ZelRateTracker& layer : entry->layers)
        ZelRateTrackerDestruct(&layer);
    ZelRateShaperDestruct(&entry->shaper);
    entry->built = ZEL_FALSE;
}

static void ZelBandwidthManagerEntryFlush_(ZelBandwidthManagerEntry* entry)
{
    if (entry->built)
        ZelRateShaperFlush(&entry->shaper);
}

static void ZelBandwidthManagerEntryStart_(ZelBandwidthManagerEntry* entry)
{
    if (entry->built)
        ZelRateShaperStart(&entry->shaper);
}

static void ZelBandwidthManagerEntryStop_(ZelBandwidthManagerEntry* entry)
{
    if (entry->built)
        ZelRateShaperStop(&entry->shaper);
}

// Builds the lock, the shared tracker and then the entries, returning NULL with everything unwound
// if a step fails. The manager's memory belongs to the caller and is not freed here.
ZelBandwidthManager* ZelBandwidthManagerConstruct(ZelBandwidthManager* manager, ZelAllocator* allocator,
                                                  ZelTimerManager* timerManager, void* callbackData,
                                                  ZelRateShaperSendCallback sendCallback,
                                                  ZelRateShaperDropCallback dropCallback,
                                                  const ZelRateShaperConfig configs[ZEL_BANDWIDTH_KIND_COUNT])
{
    if (ZelMutexConstruct(&manager->lock) == NULL)
        return NULL;
    if (ZelRateTrackerConstruct(&manager->tracker, kSecond_, allocator) == NULL)
    {
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    for (uint32_t kind = 0; kind < ZEL_BANDWIDTH_KIND_COUNT; ++kind)
        if (!ZelBandwidthManagerEntryConstruct_(&manager->entries[kind], kind, allocator, timerManager,
                                                callbackData, sendCallback, dropCallback, &configs[kind]))
        {
            ZelRateTrackerDestruct(&manager->tracker);
            // The failing entry has already cleaned up after itself, so unwinding starts one below
            // it: a failure at kind 2 destructs entries 1 and 0.
            while (kind-- > 0)
                ZelBandwidthManagerEntryDestruct_(&manager->entries[kind]);
            ZelMutexDestruct(&manager->lock);
            return NULL;
        }
    manager->value = 0;
    manager->stopped.store(false);
    return manager;
}

// Takes no lock, so other threads must have finished with the manager, and with shaper or tracker
// pointers obtained from it, before this runs.
void ZelBandwidthManagerDestruct(ZelBandwidthManager* manager)
{
    ZelRateTrackerDestruct(&manager->tracker);
    for (ZelBandwidthManagerEntry& entry : manager->entries)
        ZelBandwidthManagerEntryDestruct_(&entry);
    ZelMutexDestruct(&manager->lock);
}

// Flushes the shapers but leaves source counts as they are and does not call the shapers' stop
// function. Apart from construction nothing here clears the flag, so the rate queries stay off for
// the rest of the manager's life.
void ZelBandwidthManagerStop(ZelBandwidthManager* manager)
{
    // Set before the flush, so rate calls that begin while the shapers are being flushed already
    // answer 0.
    manager->stopped.store(true);
    for (ZelBandwidthManagerEntry& entry : manager->entries)
        ZelBandwidthManagerEntryFlush_(&entry);
}

void ZelBandwidthManagerIncrementCount(ZelBandwidthManager* manager, uint32_t kind, uint32_t number)
{
    if (kind >= ZEL_BANDWIDTH_KIND_COUNT)
        return;
    ZelBandwidthManagerEntry* entry = &manager->entries[kind];
    ZelMutexLock(&manager->lock);
    // The shaper is started on leaving 0 and not again for further sources: going from 0 to 2
    // starts it, going from 2 to 3 just raises the count. Test and addition share one lock hold,
    // so two threads adding the first sources can't both see 0.
    if (entry->sourceCount == 0)
        ZelBandwidthManagerEntryStart_(entry);
    entry->sourceCount += number;
    ZelMutexUnlock(&manager->lock);
}

// Lowers the count and stops the shaper when it reaches 0. Taking 1 from 3 leaves 2 with the
// shaper running; taking 2 more stops it.
void ZelBandwidthManagerDecrementCount(ZelBandwidthManager* manager, uint32_t kind, uint32_t number)
{
    if (kind >= ZEL_BANDWIDTH_KIND_COUNT)
        return;
    ZelBandwidthManagerEntry* entry = &manager->entries[kind];
    ZelMutexLock(&manager->lock);
    // Removing more than is counted is a mismatch, and so is removing anything, even 0, from an
    // empty count. With count 2 and number 3 the subtraction would wrap to 4294967295; instead the
    // mismatch is logged and the count becomes 0.
    ZelBool mismatch = entry->sourceCount < number || entry->sourceCount == 0;
    if (mismatch)
        ZelLogPrintf(2, ZelBandwidthManagerGetLogCategory(), __FILE__, __LINE__, __func__,
                     "Source count mismatch: count %u, num %u", entry->sourceCount, number);
    /* More than counted leaves 0 rather than wrapping around with the shaper still running. */
    entry->sourceCount = mismatch ? 0 : entry->sourceCount - number;
    if (entry->sourceCount == 0)
        ZelBandwidthManagerEntryStop_(entry);
    ZelMutexUnlock(&manager->lock);
}

// Drops all sources of a kind at once, whatever the count was. The stop call is made even if the
// count was already 0.
void ZelBandwidthManagerResetCount(ZelBandwidthManager* manager, uint32_t kind)
{
    if (kind >= ZEL_BANDWIDTH_KIND_COUNT)
        return;
    ZelMutexLock(&manager->lock);
    manager->entries[kind].sourceCount = 0;
    ZelBandwidthManagerEntryStop_(&manager->entries[kind]);
    ZelMutexUnlock(&manager->lock);
}

// Range check shared by the shaper wrappers below, which turn its NULL into 0, false or an empty
// name. It doesn't test the built flag, because a successfully constructed manager has all its
// entries built.
static ZelRateShaper* Shaper_(ZelBandwidthManager* manager, uint32_t kind)
{
    return kind < ZEL_BANDWIDTH_KIND_COUNT ? &manager->entries[kind].shaper : NULL;
}

// For a kind out of range the packet is not handed to any shaper and the result is false. The
// manager's lock is not taken on this path.
ZelBool ZelBandwidthManagerFeed(ZelBandwidthManager* manager, uint32_t kind, void* packet, uint32_t length,
                                uint32_t rtpTimestamp, uint16_t sequenceNumber, uint32_t queue,
                                uint32_t dropCategory, uint32_t sourceId)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL && ZelRateShaperFeed(shaper, packet, length, rtpTimestamp, sequenceNumber, queue,
                                               dropCategory, sourceId);
}

void ZelBandwidthManagerSetAvailableBandwidth(ZelBandwidthManager* manager, uint32_t kind,
                                              uint32_t bitsPerSecond)
{
    if (kind < ZEL_BANDWIDTH_KIND_COUNT && manager->entries[kind].built)
        ZelRateShaperSetAvailableBandwidth(&manager->entries[kind].shaper, bitsPerSecond);
}

uint32_t ZelBandwidthManagerGetAvailableBandwidth(ZelBandwidthManager* manager, uint32_t kind)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL ? ZelRateShaperGetAvailableBandwidth(shaper) : 0;
}

// With a kind out of range the result is 0 and neither output is written, so callers should set
// them beforehand if they read them regardless.
uint32_t ZelBandwidthManagerGetQueueFill(ZelBandwidthManager* manager, uint32_t kind, uint32_t queue,
                                         uint32_t* perMille, uint32_t* bytes)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL ? ZelRateShaperGetQueueFill(shaper, queue, perMille, bytes) : 0;
}

uint32_t ZelBandwidthManagerGetQueueDelay(ZelBandwidthManager* manager, uint32_t kind, uint32_t queue,
                                          uint32_t delayKind, uint32_t statistic, ZelTime now)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL ? ZelRateShaperGetQueueDelay(shaper, queue, delayKind, statistic, now) : 0;
}

// A false result caused by a bad kind leaves all four outputs unwritten.
ZelBool ZelBandwidthManagerGetQueueStats(ZelBandwidthManager* manager, uint32_t kind, uint32_t queue,
                                         uint32_t delayKind, uint32_t statistic, uint32_t* delay,
                                         uint32_t* packets, uint32_t* dropped, uint32_t* dropLevel)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL && ZelRateShaperGetQueueStats(shaper, queue, delayKind, statistic, delay, packets,
                                                        dropped, dropLevel);
}

// Applies to all queues of the kind's shaper, so the caller doesn't need to know which queue a
// source's packets were put in.
uint32_t ZelBandwidthManagerRemoveSourcePackets(ZelBandwidthManager* manager, uint32_t kind,
                                                uint32_t sourceId, uint32_t rtpTimestamp,
                                                uint16_t sequenceNumber)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL ? ZelRateShaperRemoveSourcePackets(shaper, ZEL_RATE_SHAPER_QUEUE_ALL, sourceId,
                                                             rtpTimestamp, sequenceNumber, 0)
                          : 0;
}

ZelBool ZelBandwidthManagerRegisterThreshold(ZelBandwidthManager* manager, uint32_t kind, uint32_t type,
                                             uint32_t value, ZelRateShaperThresholdCallback callback,
                                             void* data)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL && ZelRateShaperRegisterThreshold(shaper, type, value, callback, data);
}

ZelBool ZelBandwidthManagerResetThreshold(ZelBandwidthManager* manager, uint32_t kind, uint32_t type)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL && ZelRateShaperResetThreshold(shaper, type);
}

// The shaper is embedded in the manager: callers must not destruct it, and the pointer is no
// longer usable once the manager is destructed.
ZelRateShaper* ZelBandwidthManagerGetShaper(ZelBandwidthManager* manager, uint32_t kind)
{
    return Shaper_(manager, kind);
}

void ZelBandwidthManagerSetShaperName(ZelBandwidthManager* manager, const char* name, uint32_t kind)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    if (shaper != NULL)
        ZelRateShaperSetName(shaper, name, kind);
}

const char* ZelBandwidthManagerGetShaperName(ZelBandwidthManager* manager, uint32_t kind)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL ? ZelRateShaperGetName(shaper) : "";
}

ZelBool ZelBandwidthManagerIsShaperNamed(ZelBandwidthManager* manager, uint32_t kind)
{
    ZelRateShaper* shaper = Shaper_(manager, kind);
    return shaper != NULL && ZelRateShaperIsNamed(shaper);
}

// Performs no range check and ignores the stopped flag, so both indices must be in range: kind
// below 3 and layer below 6. The functions that accept any index go through Tracker_ instead.
ZelRateTracker* ZelBandwidthManagerGetLayerTracker(ZelBandwidthManager* manager, uint32_t kind,
                                                   uint32_t layer)
{
    return &manager->entries[kind].layers[layer];
}

// Picks the tracker for the rate functions. Kind 1 with layer 5 gives that layer's own tracker,
// while kind 3 or layer 6 gives the shared one. Layer amounts are not summed into the shared
// tracker; a caller wanting a total must also report it with an index out of range.
static ZelRateTracker* Tracker_(ZelBandwidthManager* manager, uint32_t kind, uint32_t layer)
{
    if (kind >= ZEL_BANDWIDTH_KIND_COUNT || layer >= ZEL_BANDWIDTH_LAYERS)
        return &manager->tracker;
    return ZelBandwidthManagerGetLayerTracker(manager, kind, layer);
}

// Records the amount in a single tracker and returns that tracker's answer. After a stop the
// amount is discarded, so a 0 can mean stopped as well as no rate.
uint32_t ZelBandwidthManagerUpdateRate(ZelBandwidthManager* manager, uint32_t kind, uint32_t layer,
                                       uint32_t amount, ZelTime time)
{
    return manager->stopped.load()
               ? 0
               : ZelRateTrackerUpdateWithTime(Tracker_(manager, kind, layer), amount, time);
}

uint32_t ZelBandwidthManagerGetRateWithTime(ZelBandwidthManager* manager, uint32_t kind, uint32_t layer,
                                            ZelTime time)
{
    return manager->stopped.load() ? 0 : ZelRateTrackerGetRateWithTime(Tracker_(manager, kind, layer), time);
}

uint32_t ZelBandwidthManagerGetMaxSampleWithTime(ZelBandwidthManager* manager, uint32_t kind, uint32_t layer,
                                                 ZelTime time)
{
    return manager->stopped.load() ? 0
                                   : ZelRateTrackerGetMaxSampleWithTime(Tracker_(manager, kind, layer), time);
}

// The stopped flag is checked just when the pointer is fetched. A pointer kept from before the
// stop still reaches the tracker directly, so callers that must respect the stop should fetch it
// anew.
ZelRateTracker* ZelBandwidthManagerGetRateTracker(ZelBandwidthManager* manager, uint32_t kind, uint32_t layer)
{
    return manager->stopped.load() ? NULL : Tracker_(manager, kind, layer);
}

uint64_t ZelBandwidthManagerGetValue(const ZelBandwidthManager* manager)
{
    return manager->value;
}

void ZelBandwidthManagerSetValue(ZelBandwidthManager* manager, uint64_t value)
{
    manager->value = value;
}

// Unlisted types, 1 among them, give the kind count, which the range checks elsewhere treat as out
// of range. The result can therefore be passed on without a separate test.
uint32_t ZelBandwidthManagerKindFromSourceType(uint32_t sourceType)
{
    switch (sourceType)
    {
    case 0:
        return ZEL_BANDWIDTH_KIND_AUDIO;
    case 2:
        return ZEL_BANDWIDTH_KIND_VIDEO;
    case 3:
        return ZEL_BANDWIDTH_KIND_APPLICATION;
    default:
        return ZEL_BANDWIDTH_KIND_COUNT;
    }
}

uint32_t ZelBandwidthManagerSourceTypeFromKind(uint32_t kind)
{
    // Indexed by kind, so the order must follow the kind constants and a new kind needs an entry
    // here. Video, kind 1, gives 2, which the function above maps back to 1; a kind out of range
    // gives 6, which maps back to the kind count.
    static const uint32_t kTypes[] = {0, 2, 3};
    return kind < ZEL_BANDWIDTH_KIND_COUNT ? kTypes[kind] : 6;
}
