/*
 * Keeps received packets in a ring indexed by sequence number, judges which of them may be decoded
 * now, and passes decoded pictures on for display. The checks compare a cache entry with shared
 * bookkeeping on the latest TL0 frame, the frame in progress and the active layers. A refusal
 * leaves the entry for a later attempt or discards its payload, and some refusals also ask for an
 * intra frame. Repair requests all leave through one function, which serves either the receiver or
 * a listener. Apart from the destructor and the pool setter, the functions here do not take the
 * decoder lock, so ordering them against running tasks is up to the caller.
 */
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"

#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "codecs/payload/ZelVideoPacketTracker.h"
#include "codecs/plugins/ZelSvcDecoderPipeline.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"

#include <stdio.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG((level), ZelVideoDecoderPlugInGetLogCategory(), __VA_ARGS__)

// Compares sequence numbers across the 16-bit wrap: 2 is newer than 65534, because the difference
// is 4. Equal numbers, and numbers exactly 32768 apart, are not newer in either direction.
static bool Newer_(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) > 0;
}

// The same wrap-aware comparison for 32-bit RTP timestamps; equal timestamps give false, which
// callers rely on to tell "not older" from "newer".
static bool TsNewer_(uint32_t a, uint32_t b)
{
    return (int32_t)(a - b) > 0;
}

char ZelVideoDecoderLayerLetter(const ZelVideoDecoderCacheEntry* e)
{
    if (!e->layerInfo)
        return '*';
    switch (e->did)
    {
    case 0:
        return 'L';
    case 1:
        return 'S';
    case 2:
        return 'T';
    case 255:
        return '*';
    default:
        // Carries on the alphabet after T: did 3 gives 82 + 3 = 85, which is 'U'.
        return (char)(82 + e->did);
    }
}

char ZelVideoDecoderLevelChar(const ZelVideoDecoderCacheEntry* e)
{
    // Intra wins over the temporal level, and the modulo keeps the result to one digit, so tid 12
    // prints as '2'.
    return e->intra ? 'I' : (char)('0' + (e->tid % 10));
}

// Empty speaks of the payload only. An entry can be valid and empty at once, which is how a packet
// that was decoded or discarded stays on record.
ZelBool ZelVideoDecoderEntryIsEmpty(const ZelVideoDecoderCacheEntry* e)
{
    return e->payload.block == NULL || e->payload.size == 0;
}

// Releases the payload and leaves the header fields, valid and dispatched as they were. Callers
// that want the slot free must clear those flags themselves, and callers may still read tid, did
// or the timestamp afterwards.
void ZelVideoDecoderEmptyEntry(ZelVideoDecoderCacheEntry* e)
{
    ZelDataBufferDestruct(&e->payload);
    e->payload = {};
}

// Sequence numbers a multiple of the cache size apart share a slot, and nothing here tells them
// apart. Callers must compare the entry's sequenceNumber before they trust its contents.
ZelVideoDecoderCacheEntry* ZelVideoDecoderGetEntry(ZelVideoDecoderPlugIn* d, uint16_t sequenceNumber)
{
    return &d->cache[sequenceNumber % ZEL_VIDEO_DECODER_CACHE_SIZE];
}

// Forgets all stream history, for construction and for reset alike. Task counts, pools, listeners
// and the recorder are not touched, so a reset does not lose track of work that is still queued.
static void ClearState_(ZelVideoDecoderPlugIn* d)
{
    // The fill values here are not compared by the TL0 check until tl0Known[0] is set, so a real
    // index of 255 cannot match by accident.
    memset(d->tl0Index, 255, sizeof d->tl0Index);
    memset(d->tl0IdrPicId, 0xFF, sizeof d->tl0IdrPicId);
    memset(d->tl0Known, 0, sizeof d->tl0Known);
    memset(d->layerCount, 0, sizeof d->layerCount);
    d->temporalLevels = 0;
    d->activeLayers = d->targetLayers = 0;
    d->tl0Layers = 0;
    d->frameInProgress = 0;
    d->frameTimestamp = d->frameCompleted = d->frameCompletedAtCheck = 0;
    d->frameIntra = 0;
    d->frameTemporalLevel = 0;
    d->tl0Timestamp = d->tl0Completed = 0;
    d->lastProcessedSet = d->heldBackSet = d->intraStartSet = 0;
    d->somethingDecoded = 0;
    d->intraAskedSet = 0;
    d->cacheInitialized = 0;
    // From here ZelVideoDecoderCheckTLayer lets intra packets through and refuses the others until
    // the needed level is changed.
    d->neededTemporalLayer = ZEL_VIDEO_DECODER_NEED_INTRA;
    d->tooFastCount = 0;
}

// Builds the decoder in the caller's storage and returns NULL on failure, with whatever had been
// built torn down again. A missing medium counts as clock rate 0 and is refused like every rate
// but 90000. The settings pointer is not set here, yet the checks and the display decision read
// through it, so it must be in place before they run.
ZelVideoDecoderPlugIn* ZelVideoDecoderConstruct(ZelVideoDecoderPlugIn* d, void* host,
                                                const ZelSharedPtr* media, void* receiver,
                                                const ZelMediaDecoderOps* ops, void* context,
                                                ZelAllocator* allocator)
{
    const ZelMedia* medium = media != NULL ? ZelSharedPtr_ZelMediaGet(media) : NULL;
    const uint32_t clockRate = medium != NULL ? medium->clockRate : 0;
    if (clockRate != 90000)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unsupported clock rate %u for video decoder; should be 90000", clockRate);
        return NULL;
    }
    d->cache = static_cast<ZelVideoDecoderCacheEntry*>(
        ZelAllocatorAllocate(allocator, ZEL_VIDEO_DECODER_CACHE_SIZE * sizeof(ZelVideoDecoderCacheEntry)));
    if (d->cache == NULL)
        return NULL;
    // Zeroed entries read as empty and not valid, which the lookups and the purge code need before
    // the first packet arrives.
    memset(d->cache, 0, ZEL_VIDEO_DECODER_CACHE_SIZE * sizeof(ZelVideoDecoderCacheEntry));
    if (ZelMutexConstruct(&d->lock) == NULL)
    {
        ZelAllocatorDeallocate(allocator, d->cache, ZEL_VIDEO_DECODER_CACHE_SIZE * sizeof(ZelVideoDecoderCacheEntry));
        return NULL;
    }
    // Each step is tried only if the one before it succeeded, so the flags record exactly what
    // exists. If the thread pool fails, for example, tracker and semaphore are true and pool is
    // false, and the branch below destroys just those two, then the lock and the cache.
    bool semaphore = ZelSemaphoreConstruct(&d->semaphore, 0) != NULL;
    bool tracker = semaphore && ZelClockRateTrackerConstruct(&d->clockRateTracker, 8, allocator) != NULL;
    char name[48];
    snprintf(name, sizeof name, "Video decoder (source %u)", ZelVideoPlugInSourceIdOfHost(host));
    bool pool = tracker && ZelThreadPoolConstruct(&d->dispatcher, name, ZelThreadGetNormalPriority(), 0, 0, 256,
                                                  allocator) != NULL;
    bool head = pool && ZelMediaDecoderConstruct(&d->head, media, ops, receiver) != NULL;
    if (!head)
    {
        if (pool)
            ZelThreadPoolDestruct(&d->dispatcher);
        if (tracker)
            ZelClockRateTrackerDestruct(&d->clockRateTracker);
        if (semaphore)
            ZelSemaphoreDestruct(&d->semaphore);
        ZelMutexDestruct(&d->lock);
        ZelAllocatorDeallocate(allocator, d->cache, ZEL_VIDEO_DECODER_CACHE_SIZE * sizeof(ZelVideoDecoderCacheEntry));
        return NULL;
    }
    d->maxSpatialLayers = 6;
    d->sourceType = ZelVideoPlugInSourceTypeOfHost(host);
    d->sourceId = ZelVideoPlugInSourceIdOfHost(host);
    d->context = context;
    d->allocator = allocator;
    d->receiver = receiver;
    d->clockRate = clockRate;
    d->pool = NULL;
    d->externalPool = NULL;
    d->queuedTasks = d->queuedIntraTasks = 0;
    d->receivedFirst = d->receivedLast = NULL;
    memset(d->receiving, 0, sizeof d->receiving);
    memset(d->refused, 0, sizeof d->refused);
    d->wakeupMissed = d->passAfterDecode = 0;
    d->runningTasks = d->frameTasks = 0;
    d->idrStart = 0;
    d->waitingForTasks = 0;
    d->recordWriter = NULL;
    d->recordContext = NULL;
    d->repairListener = NULL;
    d->repairContext = NULL;
    ClearState_(d);
    return d;
}

// Blocks until queued and running tasks are done, then tears down. It must not be called by a task
// of this decoder, since that task would be waiting for itself.
void ZelVideoDecoderDestruct(ZelVideoDecoderPlugIn* d)
{
    ZelMutexLock(&d->lock);
    // Set under the same lock that guards the reading of the counts, so a task that finishes later
    // finds the flag. The semaphore is waited on only if work was outstanding; with no task left,
    // nobody would release it.
    d->waitingForTasks = 1;
    const bool wait = d->queuedTasks != 0 || d->runningTasks != 0;
    ZelMutexUnlock(&d->lock);
    if (wait)
    {
        ZelSemaphoreWait(&d->semaphore);
        /* The task that released it still holds the lock until it is done with the decoder. */
        ZelMutexLock(&d->lock);
        ZelMutexUnlock(&d->lock);
    }
    // The pool goes first because its thread may touch the cache, the tracker and the lock, which
    // are destroyed below.
    ZelThreadPoolDestruct(&d->dispatcher);
    // The entries own their payload buffers, so these must be released before the array that holds
    // them.
    for (uint32_t i = 0; i < ZEL_VIDEO_DECODER_CACHE_SIZE; ++i)
        ZelVideoDecoderEmptyEntry(&d->cache[i]);
    ZelAllocatorDeallocate(d->allocator, d->cache, ZEL_VIDEO_DECODER_CACHE_SIZE * sizeof(ZelVideoDecoderCacheEntry));
    ZelClockRateTrackerDestruct(&d->clockRateTracker);
    ZelSemaphoreDestruct(&d->semaphore);
    ZelMutexDestruct(&d->lock);
    ZelMediaDecoderDestruct(&d->head);
}

void ZelVideoDecoderTrackerPacketNeeded(ZelVideoDecoderPlugIn* d, const char* codec, int logCategory, uint16_t seq)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, logCategory, "%s tracker indicated RTP packet %u needed for source %u", codec,
            (unsigned)seq, d->sourceId);
    ZelVideoDecoderSendNack(d, seq);
}

// Three outcomes: a received packet is only logged, a purged one has its NACK cleared and a FIR
// sent, and with other reasons only the NACK is cleared. The FIR goes out directly rather than
// through ZelVideoDecoderRequestIntra, so queued intra tasks do not hold it back.
void ZelVideoDecoderTrackerPacketNotNeeded(ZelVideoDecoderPlugIn* d, const char* codec, int logCategory, uint16_t seq,
                                           uint32_t reason)
{
    const bool purged = reason == ZEL_VIDEO_PACKET_REASON_PURGED;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, logCategory, "%s tracker indicated RTP packet %u not needed for source %u: %s.%s", codec,
            (unsigned)seq, d->sourceId, ZelVideoPacketReasonToString(reason), purged ? "  Requesting Intra." : "");
    if (reason != ZEL_VIDEO_PACKET_REASON_RECEIVED)
        ZelVideoDecoderClearNack(d, seq);
    if (purged)
        ZelVideoDecoderSendFir(d);
}

void ZelVideoDecoderSettingsSet(ZelVideoDecoderSettings* settings, const ZelVideoDecoderSettings* value)
{
    static ZelMutex lock;
    // The initialiser of a static local runs once even if two threads arrive together, so the
    // mutex is built before the first lock. That one mutex serves every settings object written
    // through this function.
    static const bool built = ZelMutexConstruct(&lock) != NULL;
    (void)built;
    ZelMutexLock(&lock);
    *settings = *value;
    ZelMutexUnlock(&lock);
}

// Returns the stream to its starting state while the decoder itself lives on. Unlike
// ClearCacheBefore it also empties dispatched entries, so no decode task may still be reading a
// payload when this is called.
void ZelVideoDecoderReset(ZelVideoDecoderPlugIn* d)
{
    for (uint32_t i = 0; i < ZEL_VIDEO_DECODER_CACHE_SIZE; ++i)
    {
        ZelVideoDecoderEmptyEntry(&d->cache[i]);
        d->cache[i].valid = 0;
        d->cache[i].dispatched = 0;
    }
    ClearState_(d);
    ZelClockRateTrackerClear(&d->clockRateTracker);
    LOG_(ZEL_LOGLEVEL_INFO, "Reset video decoder for source %u.", d->sourceId);
}

/* ---- requests ---- */

void ZelVideoDecoderSetRepairListener(ZelVideoDecoderPlugIn* d, ZelVideoDecoderRepairListener listener, void* context)
{
    // The listener is consulted only when the decoder was constructed without a receiver; see
    // Repair_.
    d->repairListener = listener;
    d->repairContext = context;
}

// The pool stays the caller's: the destructor destroys the decoder's own dispatcher and never this
// one. The lock keeps the change from falling in the middle of a task's work under that lock.
void ZelVideoDecoderSetThreadPool(ZelVideoDecoderPlugIn* d, ZelThreadPool* pool)
{
    ZelMutexLock(&d->lock);
    d->externalPool = pool;
    ZelMutexUnlock(&d->lock);
}

// Single exit for repair requests. A receiver takes precedence over the listener, and with neither
// the request is dropped without a trace. The default case is the clearing of a NACK, so a new
// repair kind needs its own case or it would clear one by mistake.
static void Repair_(ZelVideoDecoderPlugIn* d, uint32_t repair, uint16_t sequenceNumber)
{
    if (d->receiver != NULL)
    {
        switch (repair)
        {
        case ZEL_VIDEO_DECODER_REPAIR_FIR:
            ZelMediaDecoderHostSendFir(&d->head);
            break;
        case ZEL_VIDEO_DECODER_REPAIR_CLEAR_FIR:
            ZelMediaDecoderHostClearFir(&d->head);
            break;
        case ZEL_VIDEO_DECODER_REPAIR_NACK:
            ZelMediaDecoderHostSendNack(&d->head, sequenceNumber);
            break;
        case ZEL_VIDEO_DECODER_REPAIR_NOT_DISPLAYED:
            // For this kind the sequence number parameter carries the interpolated flag as 1 or 0,
            // as ZelVideoDecoderCountNotDisplayed passes it. A listener receives the same
            // encoding.
            ZelMediaDecoderHostCountDecodedFrame(&d->head, sequenceNumber != 0 ? ZEL_TRUE : ZEL_FALSE);
            break;
        default:
            ZelMediaDecoderHostClearNack(&d->head, sequenceNumber);
            break;
        }
    }
    else if (d->repairListener != NULL)
        d->repairListener(d->repairContext, repair, sequenceNumber);
}

void ZelVideoDecoderSendFir(ZelVideoDecoderPlugIn* d)
{
    Repair_(d, ZEL_VIDEO_DECODER_REPAIR_FIR, 0);
}

void ZelVideoDecoderClearFir(ZelVideoDecoderPlugIn* d)
{
    Repair_(d, ZEL_VIDEO_DECODER_REPAIR_CLEAR_FIR, 0);
}

void ZelVideoDecoderSendNack(ZelVideoDecoderPlugIn* d, uint16_t sequenceNumber)
{
    Repair_(d, ZEL_VIDEO_DECODER_REPAIR_NACK, sequenceNumber);
}

void ZelVideoDecoderClearNack(ZelVideoDecoderPlugIn* d, uint16_t sequenceNumber)
{
    Repair_(d, ZEL_VIDEO_DECODER_REPAIR_CLEAR_NACK, sequenceNumber);
}

void ZelVideoDecoderCountNotDisplayed(ZelVideoDecoderPlugIn* d, ZelBool interpolated)
{
    Repair_(d, ZEL_VIDEO_DECODER_REPAIR_NOT_DISPLAYED, interpolated ? 1 : 0);
}

void ZelVideoDecoderRequestIntra(ZelVideoDecoderPlugIn* d)
{
    // While an intra task is queued the frame being asked for may already be here, so no further
    // FIR is sent.
    if (d->queuedIntraTasks == 0)
        ZelVideoDecoderSendFir(d);
}

// Answers true once for a run of calls with the same timestamp, and remembers the timestamp as it
// does so. Only the latest is kept: asking for 1000, 2000 and 1000 again gives true three times.
// The separate flag lets timestamp 0 count as a real one.
ZelBool ZelVideoDecoderFirstIntraRequestOfFrame(ZelVideoDecoderPlugIn* d, uint32_t timestamp)
{
    if (d->intraAskedSet && d->intraAskedTimestamp == timestamp)
        return ZEL_FALSE;
    d->intraAskedSet = 1;
    d->intraAskedTimestamp = timestamp;
    return ZEL_TRUE;
}

// Lowers what the decoder will accept after a frame was lost. Losing a level 2 frame sets the
// needed level to 1, so ZelVideoDecoderCheckTLayer then admits tid 0 and 1. Losing an intra or
// level 0 frame leaves nothing lower to resume from, so an intra frame is needed.
void ZelVideoDecoderNeedLowerLevel(ZelVideoDecoderPlugIn* d, ZelBool intra, uint32_t temporalLevel,
                                   uint32_t timestamp, int logCategory, ZelBool oncePerFrame)
{
    if (!intra && temporalLevel > 0)
    {
        d->neededTemporalLayer = temporalLevel - 1u;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, logCategory, "Marking source %u as needing a temporal level %d frame.",
                d->sourceId, (int)(temporalLevel - 1));
        return;
    }
    // Set before the once-per-frame test, so the need is recorded even when the request itself is
    // held back as a repeat.
    d->neededTemporalLayer = ZEL_VIDEO_DECODER_NEED_INTRA;
    if (oncePerFrame && !ZelVideoDecoderFirstIntraRequestOfFrame(d, timestamp))
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, logCategory, "Source %u needs an I; this frame asked for one already.",
                d->sourceId);
        return;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, logCategory, "Requesting Intra and marking source %u as needing an I.",
            d->sourceId);
    ZelVideoDecoderRequestIntra(d);
}

/* ---- layers ---- */

int32_t ZelVideoDecoderGetLayerIndex(ZelVideoDecoderPlugIn* d, uint32_t level, uint8_t did, uint8_t qid)
{
    // The first bound protects the arrays, the second limits the search to levels the stream has
    // announced. After a reset temporalLevels is 0, so every lookup gives -1.
    if (level >= ZEL_VIDEO_DECODER_TEMPORAL_LEVELS || level >= d->temporalLevels)
        return -1;
    // The position in this list is the spatial layer number the checks compare with completed and
    // active counts, so the list must run from the base layer upwards. The index is not capped by
    // maxSpatialLayers; callers must do that.
    for (uint32_t i = 0; i < d->layerCount[level]; ++i)
        if (d->layers[level][i].did == did && d->layers[level][i].qid == qid)
            return (int32_t)i;
    return -1;
}

int32_t ZelVideoDecoderGetLayerCount(ZelVideoDecoderPlugIn* d, uint32_t level)
{
    if (level >= ZEL_VIDEO_DECODER_TEMPORAL_LEVELS || level >= d->temporalLevels)
        return -1;
    // Caps the count at what the decoder supports: 8 announced layers with a maximum of 6 give 6.
    // An unknown level gives -1, not 0.
    return (int32_t)(d->layerCount[level] < d->maxSpatialLayers ? d->layerCount[level] : d->maxSpatialLayers);
}

/* ---- cache ---- */

void ZelVideoDecoderCheckAndPurgeCacheEntry(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e, uint16_t seq)
{
    // Clears a slot that still holds another lap's data. An entry without payload is left as it
    // is, flags included, and so is a valid one that already carries this very number.
    if (ZelVideoDecoderEntryIsEmpty(e))
        return;
    if (!e->valid)
        LOG_(ZEL_LOGLEVEL_ERROR, "Invalid cache entry has data! (current RTP seq %d for source %u)", (int)seq,
             d->sourceId);
    else if (e->sequenceNumber != seq)
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "Cache entry has not been purged after cache cycled: source %u, old %c%c packet with RTP seq %d, "
             "current RTP seq %d",
             d->sourceId, ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber,
             (int)seq);
    else
        return;
    ZelVideoDecoderEmptyEntry(e);
    e->valid = 0;
    e->dispatched = 0;
}

void ClearCacheBefore(ZelVideoDecoderPlugIn* d, uint16_t seq)
{
    // The oldest number that can still share the ring with the latest one. The range cleared is
    // half open, so seq itself stays.
    const uint16_t oldest = (uint16_t)(d->latestSequenceNumber - (ZEL_VIDEO_DECODER_CACHE_SIZE - 1));
    // Also guards the loop below, which ends only on equality: with seq just behind oldest it
    // would run through nearly the whole 16-bit number space.
    if (!Newer_(seq, oldest))
        return;
    LOG_(ZEL_LOGLEVEL_DEBUG, "source %u: purging cache entries in range [%d, %d).", d->sourceId, (int)oldest, (int)seq);
    for (uint16_t s = oldest; s != seq; ++s)
    {
        ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(d, s);
        /* A dispatched entry's payload is still being read by its decode task. */
        if (e->valid && e->sequenceNumber == s && !e->dispatched)
        {
            ZelVideoDecoderEmptyEntry(e);
            e->valid = 0;
        }
    }
}

// Frees the payload but leaves valid set, so the slot still shows that this number came. When the
// packet starts a level 0 intra frame, whatever lies before that frame is no longer needed and is
// purged as well.
void ZelVideoDecoderMarkPacketDecoded(ZelVideoDecoderPlugIn* d, uint16_t seq)
{
    ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(d, seq);
    // The slot has since gone to another packet, whose payload must not be freed in this one's
    // name.
    if (e->sequenceNumber != seq)
        return;
    const bool intraStart = e->valid && e->intra && e->start && e->tid == 0;
    const uint32_t timestamp = e->timestamp;
    ZelVideoDecoderEmptyEntry(e);
    e->dispatched = 0;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Marked %c%c (rtp seq %d) decoded for source %u", ZelVideoDecoderLayerLetter(e),
         ZelVideoDecoderLevelChar(e), (int)seq, d->sourceId);
    if (!intraStart)
        return;
    /* Every slice of the base layer starts with S: a slice of this intra frame that came late, behind a
       later one, is not before the frame and must stay for its own decode. */
    uint16_t from = seq;
    uint16_t k = seq;
    // Walks back at most one lap to find the lowest cached number with this timestamp. Gaps are
    // skipped, and the first entry of another frame ends the walk. With 100 just decoded, 99
    // missing, 98 of the same frame and 97 of an earlier one, from becomes 98 and the purge stops
    // short of it.
    for (uint32_t n = 1; n < ZEL_VIDEO_DECODER_CACHE_SIZE; ++n)
    {
        --k;
        const ZelVideoDecoderCacheEntry* f = ZelVideoDecoderGetEntry(d, k);
        if (!f->valid || f->sequenceNumber != k)
            continue;
        if (f->timestamp != timestamp)
            break;
        from = k;
    }
    ClearCacheBefore(d, from);
}

void ZelVideoDecoderMarkPacketRangeDecoded(ZelVideoDecoderPlugIn* d, uint16_t first, uint16_t last)
{
    // The end test comes after the work, so last is included and the range may cross the wrap:
    // 65534 to 1 marks 65534, 65535, 0 and 1. last must not lie behind first, or the loop would go
    // round the whole number space.
    for (uint16_t s = first;; ++s)
    {
        ZelVideoDecoderMarkPacketDecoded(d, s);
        if (s == last)
            break;
    }
}

ZelBool ZelVideoDecoderFragmentMatch(ZelVideoDecoderPlugIn* d, const ZelVideoDecoderCacheEntry* first,
                                     const ZelVideoDecoderCacheEntry* other, ZelBool compareIntra,
                                     const char* direction)
{
    // The layer ids are compared only if both packets carry them, and the intra flag only if the
    // codec asks, so missing information never counts as a mismatch.
    const bool match = other->timestamp == first->timestamp && (!compareIntra || other->intra == first->intra) &&
                       (!(first->layerInfo && other->layerInfo) ||
                        (other->tid == first->tid && other->did == first->did && other->qid == first->qid));
    if (!match)
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "Found %c%c packet seq=%d ts=%lu not matching %c%c packet seq=%d ts=%lu from source %u when searching "
             "for fragmentation unit %s.",
             ZelVideoDecoderLayerLetter(other), ZelVideoDecoderLevelChar(other), (int)other->sequenceNumber,
             (unsigned long)other->timestamp, ZelVideoDecoderLayerLetter(first), ZelVideoDecoderLevelChar(first),
             (int)first->sequenceNumber, (unsigned long)first->timestamp, d->sourceId, direction);
        return ZEL_FALSE;
    }
    // A packet of the right unit whose payload is already gone cannot be joined with the others,
    // so it ends the search just as a mismatch does.
    if (ZelVideoDecoderEntryIsEmpty(other))
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Found %c%c packet seq=%d ts=%lu from source %u with no cached data when searching for fragmentation "
             "unit %s for seq=%d.",
             ZelVideoDecoderLayerLetter(other), ZelVideoDecoderLevelChar(other), (int)other->sequenceNumber,
             (unsigned long)other->timestamp, d->sourceId, direction, (int)first->sequenceNumber);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- checks ---- */

#define REFUSE_(d, e, level, format, ...)                                                                              \
    LOG_((level), "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: " format,                        \
         ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)(e)->sequenceNumber,                        \
         (unsigned long)(e)->timestamp, (unsigned long)(e)->payload.size, (d)->sourceId, ##__VA_ARGS__)

// Uses the TL0 index to refuse packets whose reference frame was lost or is unfinished. It judges
// only non-intra packets of the base spatial layer that carry index information, and passes
// whatever it has no basis to judge. An equal index belongs to the current TL0 frame, the next
// index with tid 0 starts a new one, and the rest is refused, including a higher temporal level
// that already carries the next index.
ZelBool ZelVideoDecoderCheckTl0Index(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e, ZelBool lenient)
{
    if (e->intra || !e->indexInfo || !e->layerInfo || ZelVideoDecoderGetLayerIndex(d, 0, e->did, e->qid) != 0)
        return ZEL_TRUE;
    if (d->targetLayers < 1)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "Not checking TL0 index of %c%c packet seq %d ts %lu length %lu from source %u: packet is SLyr %d (%c) "
             "when only %d target layers (%d active layers).",
             ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber,
             (unsigned long)e->timestamp, (unsigned long)e->payload.size, d->sourceId, 0,
             ZelVideoDecoderLayerLetter(e), (int)d->targetLayers, (int)d->activeLayers);
        return ZEL_TRUE;
    }
    if (!d->tl0Known[0])
        return ZEL_TRUE;
    // A different IDR id means the packet builds on another intra frame than the one decoded, so
    // its TL0 index cannot be compared with ours.
    if (e->idrPicId != d->tl0IdrPicId[0])
    {
        REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "packet has IDR Pic Id %d when latest %c IDR Pic Id index is %d.",
                (int)e->idrPicId, 'L', (int)d->tl0IdrPicId[0]);
        return ZEL_FALSE;
    }
    if (e->tl0PicIdx == d->tl0Index[0])
    {
        if (e->tid > 0)
        {
            // With 3 target layers and 1 completed, the lenient mode lets the packet through and
            // the strict mode refuses it.
            const uint32_t needed = lenient ? 1 : d->targetLayers;
            if (d->tl0Completed < needed)
            {
                REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "previous TL0 frame (index %d) has not completed its base layer.",
                        (int)d->tl0Index[0]);
                return ZEL_FALSE;
            }
            return ZEL_TRUE;
        }
        // The same index with another timestamp is a different TL0 frame. An intra frame is
        // requested, but the packet still passes this check.
        if (e->timestamp != d->tl0Timestamp)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Packet TL0 index %d == current TL0 index, but current TL0 frame timestamp is %lu.  Requesting "
                 "Intra.",
                 (int)e->tl0PicIdx, (unsigned long)d->tl0Timestamp);
            ZelVideoDecoderRequestIntra(d);
        }
        return ZEL_TRUE;
    }
    // The cast keeps the successor within 8 bits, so index 0 follows 255; without it the sum would
    // be 256 and never match.
    if (e->tl0PicIdx == (uint8_t)(d->tl0Index[0] + 1) && e->tid == 0)
    {
        // Without multiple concealment the previous TL0 frame must have completed every target
        // layer. With it, a completed base layer is enough, provided all target layers are active.
        if (!d->settings->multipleConcealment)
        {
            if (d->tl0Completed < d->targetLayers)
            {
                REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG,
                        "previous TL0 frame (index %d) has completed only %d layers (of target %d).",
                        (int)d->tl0Index[0], (int)d->tl0Completed, (int)d->targetLayers);
                return ZEL_FALSE;
            }
        }
        else if (d->tl0Completed < 1)
        {
            REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG,
                    "previous TL0 frame (index %d) has not completed its base layer (multiple concealment is "
                    "enabled).",
                    (int)d->tl0Index[0]);
            return ZEL_FALSE;
        }
        else if (d->activeLayers < d->targetLayers)
        {
            REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG,
                    "only %d layers active (of %d target) (multiple concealment is enabled).", (int)d->activeLayers,
                    (int)d->targetLayers);
            return ZEL_FALSE;
        }
        // At the 90000 clock rate enforced in the constructor these are 120 seconds and 5 seconds.
        // The index repeats after 256 TL0 frames, so a long gap may hide a full cycle; that is
        // only warned about. The distance is unsigned, so an older timestamp shows up as a huge
        // one and warns too.
        const uint32_t threshold = d->sourceType == 3 ? 10800000u : 450000u;
        const uint32_t distance = e->timestamp - d->tl0Timestamp;
        if (distance > threshold)
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "TL0 sequence cycle?  Previous TL0 frame (index %d) for source %u is %lu samples older (%lu vs. %lu) "
                 "than %c%c packet %d (index %d), threshold for %s is %lu samples",
                 (int)d->tl0Index[0], d->sourceId, (unsigned long)distance, (unsigned long)d->tl0Timestamp,
                 (unsigned long)e->timestamp, ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e),
                 (int)e->sequenceNumber, (int)e->tl0PicIdx, d->sourceType == 3 ? "application" : "video",
                 (unsigned long)threshold);
        return ZEL_TRUE;
    }
    REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "packet has TL0 index %d when latest %c TL0 index is %d.", (int)e->tl0PicIdx,
            'L', (int)d->tl0Index[0]);
    return ZEL_FALSE;
}

// Drops the payload for good but keeps the entry valid, with discarded telling it apart from one
// that was emptied by decoding.
static void DiscardEntry_(ZelVideoDecoderCacheEntry* e)
{
    ZelVideoDecoderEmptyEntry(e);
    e->discarded = 1;
}

// Refuses packets that waited too long, but only non-intra ones above temporal level 0. Level 0
// and intra packets, and packets without layer information, pass at whatever age.
ZelBool ZelVideoDecoderCheckPacketAge(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e, ZelTime now)
{
    if (e->intra || !e->layerInfo || e->tid == 0)
        return ZEL_TRUE;
    const bool currentFrame = e->timestamp == d->frameTimestamp && d->frameInProgress;
    // Once a layer of this frame is complete, the rest is still taken however old it is.
    if (currentFrame && d->frameCompleted > 0)
        return ZEL_TRUE;
    const ZelTime age = now - e->receiveTime;
    if (age <= d->settings->maxPacketAge)
        return ZEL_TRUE;
    REFUSE_(d, e, ZEL_LOGLEVEL_INFO, "too long since received (%ld ms).", (long)(age / 1000000));
    // A packet of the frame in progress is refused but keeps its payload; others are dropped. Ages
    // are in nanoseconds, hence the division by 1000000 above for the log.
    if (!currentFrame)
        DiscardEntry_(e);
    return ZEL_FALSE;
}

// Holds packets back until the needed temporal level arrives. With level 1 needed, tid 0 and 1
// pass and tid 2 is discarded; when an intra frame is needed, tid does not matter and only the
// intra flag counts.
ZelBool ZelVideoDecoderCheckTLayer(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e)
{
    const uint32_t needed = d->neededTemporalLayer;
    if (needed == ZEL_VIDEO_DECODER_NEED_ANY)
        return ZEL_TRUE;
    if (needed == ZEL_VIDEO_DECODER_NEED_INTRA ? e->intra : e->tid <= needed)
        return ZEL_TRUE;
    // A refused level 0 packet keeps its payload, so it can be examined again after the state has
    // moved on.
    const bool preserve = e->tid == 0;
    const bool sayIntra = !e->seInfo && !d->somethingDecoded && !e->intra;
    /* A frame of a needed temporal level comes by itself, the next TL0 frame at the latest: only an
       intra frame is worth asking for. */
    const bool askIntra = needed == ZEL_VIDEO_DECODER_NEED_INTRA || sayIntra;
    REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "tLayer %c is needed.  %s%s.",
            needed == ZEL_VIDEO_DECODER_NEED_INTRA ? 'I' : (char)('0' + needed),
            preserve ? "Preserving in buffer" : "Discarding", sayIntra ? " and requesting Intra" : "");
    if (!preserve)
        DiscardEntry_(e);
    if (askIntra)
        ZelVideoDecoderRequestIntra(d);
    return ZEL_FALSE;
}

// Decides whether the packet's spatial layer is the next one its frame can take. late is set when
// the packet belongs to an earlier TL0 frame rather than to the frame now being decoded.
ZelBool ZelVideoDecoderCheckDqLayer(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e, ZelBool* late)
{
    *late = ZEL_FALSE;
    // Decoding can begin only with an intra packet, and where layers are known only with the base
    // layer, since an enhancement layer has nothing to build on yet.
    if (!d->somethingDecoded)
    {
        if (!e->intra || (e->enhancement && e->layerInfo))
        {
            REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "not LI when nothing decoded.");
            return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }
    // No layer structure is known, so timestamps alone decide; a packet of the current frame's own
    // timestamp passes.
    if (d->temporalLevels == 0)
    {
        if (TsNewer_(d->frameTimestamp, e->timestamp))
        {
            REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "currently decoding frame with ts %lu.", (unsigned long)d->frameTimestamp);
            return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }
    const int32_t index = ZelVideoDecoderGetLayerIndex(d, e->tid, e->did, e->qid);
    // The cast keeps the comparison signed. Against an unsigned maximum, the -1 of an unknown
    // layer would turn into a huge number and be refused here instead of by the cases below.
    if (index >= (int32_t)d->maxSpatialLayers)
    {
        REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "S layer is %d when decoder configured to support only %u layers",
                (int)index, d->maxSpatialLayers);
        return ZEL_FALSE;
    }
    // Equal timestamps count as not older. A stale packet may describe a layer structure that has
    // since been replaced, so it must not trigger an intra request.
    const bool notOlderThanTl0 = !TsNewer_(d->tl0Timestamp, e->timestamp);
    if (!e->intra)
    {
        if (index < 0)
        {
            const bool ask = e->tid == 0 && notOlderThanTl0;
            REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "d=%d q=%d is not a known S Layer for TL %d.%s", (int)e->did,
                    (int)e->qid, (int)e->tid, ask ? "  Requesting Intra." : "");
            if (ask)
                ZelVideoDecoderRequestIntra(d);
            return ZEL_FALSE;
        }
        if (index >= (int32_t)d->activeLayers)
        {
            // Layers between active and target are refused quietly; only one beyond the target
            // asks for an intra frame. With 1 active and 3 targeted, layer 2 makes no request,
            // while layer 3 does if it is level 0 and not older than the TL0 frame.
            const bool ask = e->tid == 0 && notOlderThanTl0 && index >= (int32_t)d->targetLayers;
            REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "S layer %d is not active (%d layers active, %d layers target).%s",
                    (int)index, (int)d->activeLayers, (int)d->targetLayers, ask ? "  Requesting Intra." : "");
            if (ask)
                ZelVideoDecoderRequestIntra(d);
            return ZEL_FALSE;
        }
    }
    if (e->timestamp == d->frameTimestamp && d->frameInProgress)
    {
        // Layers of a frame are taken strictly in order: with 1 layer completed only index 1 fits,
        // whether it is the first or a later packet of that layer.
        if (index == (int32_t)d->frameCompleted)
            return ZEL_TRUE;
        REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "currently decoding layer %d (%c).", (int)d->frameCompleted,
                ZelVideoDecoderLayerLetter(e));
        return ZEL_FALSE;
    }
    // The TL0 frame is no longer in progress but may still gain its next layer, which is then
    // decoded as late.
    if (e->tid == 0 && e->timestamp == d->tl0Timestamp && d->somethingDecoded)
    {
        if (!e->intra && index >= (int32_t)d->activeLayers)
        {
            REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "layer %c (%d) is not active (%d layers active, %d layers target).",
                    ZelVideoDecoderLayerLetter(e), (int)index, (int)d->activeLayers, (int)d->targetLayers);
            return ZEL_FALSE;
        }
        if (index == (int32_t)d->tl0Completed)
        {
            *late = ZEL_TRUE;
            return ZEL_TRUE;
        }
        REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "currently decoding %c0.", ZelVideoDecoderLayerLetter(e));
        return ZEL_FALSE;
    }
    // With multiple concealment, enhancement layers of TL0 frames older than the latest are still
    // worth decoding.
    if (d->settings->multipleConcealment && e->tid == 0 && index > 0 && TsNewer_(d->tl0Timestamp, e->timestamp))
    {
        *late = ZEL_TRUE;
        return ZEL_TRUE;
    }
    // A new frame must open with its base layer. A level 0 packet need only be newer than the last
    // TL0 frame: with that at 3000 and the current frame at 9000, a level 0 packet at 6000 still
    // passes.
    if (index == 0 && (TsNewer_(e->timestamp, d->frameTimestamp) ||
                       (e->tid == 0 && TsNewer_(e->timestamp, d->tl0Timestamp))))
        return ZEL_TRUE;
    REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "currently decoding frame with ts %lu.", (unsigned long)d->frameTimestamp);
    return ZEL_FALSE;
}

// An intra frame has to be entered at its first packet. A later one passes only if its timestamp
// is that of the TL0 frame already being decoded. Packets without the seInfo mark cannot be judged
// this way and pass.
ZelBool ZelVideoDecoderCheckIntra(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e)
{
    if (!e->intra || !e->seInfo || e->start)
        return ZEL_TRUE;
    if (e->timestamp == d->tl0Timestamp && d->somethingDecoded)
        return ZEL_TRUE;
    REFUSE_(d, e, ZEL_LOGLEVEL_DEBUG, "packet is not first packet of Intra frame.");
    return ZEL_FALSE;
}

// Decides whether a unit may join the decode tasks already at work. It must be of the same frame
// and layer, and neither an IDR start in progress nor a unit marked alone may be joined. The task
// counts serve only the log line; the running state is not tested here.
ZelBool ZelVideoDecoderCheckCurrentDecode(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* e, ZelBool* late)
{
    *late = ZEL_FALSE;
    if (e->timestamp == d->taskTimestamp && e->did == d->taskDid && e->qid == d->taskQid && !d->idrStart &&
        !e->alone)
        return ZEL_TRUE;
    const int32_t index = ZelVideoDecoderGetLayerIndex(d, 0, e->did, e->qid);
    // Late means, with known layers, a packet for a layer the TL0 frame has already completed, and
    // without them a packet older than the TL0 frame.
    const bool isLate = e->tid == 0 && ((d->temporalLevels != 0 && e->timestamp == d->tl0Timestamp && index >= 0 &&
                                         index < (int32_t)d->tl0Completed) ||
                                        (d->temporalLevels == 0 && TsNewer_(d->tl0Timestamp, e->timestamp)));
    if (isLate && d->settings->multipleConcealment)
    {
        *late = ZEL_TRUE;
        return ZEL_TRUE;
    }
    // Keeps the lowest number held back, wrap included: with 105 stored, a refused 103 replaces it
    // and a refused 107 does not.
    if (isLate && (!d->heldBackSet || Newer_(d->heldBack, e->sequenceNumber)))
    {
        d->heldBackSet = 1;
        d->heldBack = e->sequenceNumber;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "Not decoding %s%c%c packet seq %d ts %lu length %lu from source %u: %lu current decode tasks "
         "active (%lu "
         "total) of frame with ts %lu d=%u q=%u%s.",
         isLate ? "late " : "", ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e),
         (int)e->sequenceNumber, (unsigned long)e->timestamp, (unsigned long)e->payload.size, d->sourceId,
         (unsigned long)d->frameTasks, (unsigned long)d->runningTasks, (unsigned long)d->taskTimestamp,
         (unsigned)d->taskDid, (unsigned)d->taskQid, d->idrStart ? " (IDR start)" : "");
    return ZEL_FALSE;
}

/* ---- display ---- */

static void TimeParts_(ZelTime t, long long* s, long* ns)
{
    *s = (long long)(t / 1000000000);
    *ns = (long)(t % 1000000000);
}

// Decides whether a decoded picture is shown. displayRate is written only once the display flag,
// concealment and lag tests are passed, so a caller must not read it after a refusal; -1 stands
// for an interpolated picture, which has no measured rate.
ZelBool ZelVideoDecoderDisplayCurrentFrame(ZelVideoDecoderPlugIn* d, const ZelDecodedImageInfo* info, ZelTime now,
                                           int64_t* displayRate)
{
    long long s;
    long ns;
    TimeParts_(now, &s, &ns);
    const char* interpolated = info->interpolated ? "interpolated " : "";
    const char level = d->frameIntra ? 'I' : (char)('0' + d->frameTemporalLevel % 10);
#define NOT_SHOWN_(format, ...)                                                                                        \
    LOG_(ZEL_LOGLEVEL_DEBUG,                                                                                           \
         "Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: " format,   \
         interpolated, level, d->sourceId, (unsigned long)info->timestamp, s, ns, ##__VA_ARGS__)
    if (!info->display)
    {
        NOT_SHOWN_("decoded image info has display == false");
        return ZEL_FALSE;
    }
    // Source type 3 is logged as application content; it is shown only when every target layer is
    // complete.
    if (d->sourceType == 3 && d->frameCompleted < d->targetLayers)
    {
        NOT_SHOWN_("application frame has concealment (frame has completed %d layers of %d)", (int)d->frameCompleted,
                   (int)d->targetLayers);
        return ZEL_FALSE;
    }
    const ZelTime lag = d->sourceType == 2 ? d->settings->maxDisplayLagInteractive : d->settings->maxDisplayLagOther;
    // INT64_MAX switches the lag limit off. The timestamp test comes first because the unsigned
    // subtraction below would turn a picture newer than the latest packet into a huge lag.
    if (lag != INT64_MAX && TsNewer_(d->latestTimestamp, info->timestamp))
    {
        const uint64_t behind = (uint32_t)(d->latestTimestamp - info->timestamp);
        // Turns nanoseconds into RTP samples: 200 ms at 90000 gives 200000000 * 90000 / 1000000000
        // = 18000. Dividing first would round limits below a second down to 0.
        const uint64_t threshold = (uint64_t)lag * d->clockRate / 1000000000;
        if (behind > threshold)
        {
            long long ls;
            long lns;
            TimeParts_(lag, &ls, &lns);
            NOT_SHOWN_("frame is %lu samples older than latest received (%lu vs. %lu), threshold for %s is %lld.%09ld "
                       "s (%lu samples at %lu samples per sec ).",
                       (unsigned long)behind, (unsigned long)info->timestamp, (unsigned long)d->latestTimestamp,
                       d->sourceType == 2 ? "video" : "application", ls, lns, (unsigned long)threshold,
                       (unsigned long)d->clockRate);
            return ZEL_FALSE;
        }
    }
    // Interpolated pictures leave before the tracker, so they neither add a rate sample nor change
    // tooFastCount.
    if (info->interpolated)
    {
        *displayRate = -1;
        return ZEL_TRUE;
    }
    // The rate is read before this picture is added as a sample. The sample is added even if the
    // picture is then refused, so the tracker keeps following the stream.
    const uint32_t rate = ZelClockRateTrackerGetRate(&d->clockRateTracker, info->timestamp, now);
    *displayRate = rate;
    ZelClockRateTrackerAddSample(&d->clockRateTracker, info->timestamp, now);
    if (d->settings->clockRateCheck)
    {
        // Counts consecutive fast pictures, and a single one at or below the limit starts over.
        // With a cutoff of 3, the first two are still shown and the third and later ones are
        // refused until the rate falls.
        if (rate > d->settings->clockRateLimit)
            ++d->tooFastCount;
        else
            d->tooFastCount = 0;
        if (d->tooFastCount >= d->settings->clockRateCutoff)
        {
            NOT_SHOWN_("measured clock rate (currently %lu) has been more than %lu for %lu frames (cutoff is %lu).",
                       (unsigned long)rate, (unsigned long)d->settings->clockRateLimit,
                       (unsigned long)d->tooFastCount, (unsigned long)d->settings->clockRateCutoff);
            return ZEL_FALSE;
        }
    }
#undef NOT_SHOWN_
    return ZEL_TRUE;
}

// Fills in the frame's times, shape and layer details, then hands it over. shown may be NULL, in
// which case the layer sizes come from the stored scalability information alone.
ZelBool ZelVideoDecoderDisplayVideoFrame(ZelVideoDecoderPlugIn* d, ZelVideoFrame* frame, uint32_t timestamp,
                                         uint32_t activeLayers, uint32_t maxLayers, uint32_t temporalLayer,
                                         int32_t quality, ZelBool interpolated, ZelBool concealed,
                                         int64_t displayRate, const ZelVideoDecoderShownPicture* shown)
{
    ZelTime elapsed, presentation;
    // Without a receiver there is no clock mapping, so the timestamp itself is converted: 90000
    // becomes 1000000000 ns, one second.
    if (d->receiver != NULL)
    {
        elapsed = ZelMediaDecoderHostGetElapsedTime(&d->head, timestamp);
        presentation = ZelMediaDecoderHostTimestampToTime(&d->head, timestamp);
    }
    else
        elapsed = presentation = (ZelTime)timestamp * 1000000000 / d->clockRate;
    ZelMediaFrameSetElapsedTimeAndTimestamp(frame, elapsed, presentation);
    // Both parts of the pixel aspect ratio must be known, otherwise square pixels (1:1) are
    // assumed.
    const ZelBool aspect = shown != NULL && shown->pixelWidth != 0 && shown->pixelHeight != 0;
    ZelVideoFrameSetProperties(frame, aspect ? shown->pixelWidth : 1, aspect ? shown->pixelHeight : 1, 0,
                               ZEL_FALSE, quality, interpolated);
    const ZelMedia* medium = ZelSharedPtr_ZelMediaGet(&d->head.media);
    if (medium != NULL)
        ZelMediaFrameSetCodecMimeType(frame, &medium->encodingName);
    ZelVideoFrameSetLayerInfo(frame, activeLayers, maxLayers, temporalLayer);
    ZelVideoFrameSetConcealed(frame, concealed);
    /* A layer not rendered now is still described from the scalability information, only not as precise. */
    for (uint32_t i = 0; i < d->tl0Layers; ++i)
    {
        const bool active = i < activeLayers;
        uint32_t width = d->tl0Width[i], height = d->tl0Height[i];
        int32_t qp = 0;
        // The index test against ZEL_VIDEO_DECODER_SHOWN_LAYERS stops reads past the arrays in
        // shown, and a zero size means the decoder reported nothing for that layer.
        const ZelBool known = active && shown != NULL && i < shown->layers &&
                              i < ZEL_VIDEO_DECODER_SHOWN_LAYERS && shown->codedWidth[i] != 0 &&
                              shown->codedHeight[i] != 0;
        if (known)
        {
            // A width of 0 means there was no announced size to compare with. A disagreement is
            // only logged; the values the decoder reported are used.
            if (width != 0 && (shown->codedWidth[i] != width || shown->codedHeight[i] != height))
                LOG_(ZEL_LOGLEVEL_WARNING,
                     "Decoder reported source %u layer %d has resolution %d x %d, but SS info reports "
                     "resolution "
                     "%d x %d",
                     d->sourceId, (int)i, (int)shown->codedWidth[i], (int)shown->codedHeight[i], (int)width,
                     (int)height);
            width = shown->width[i];
            height = shown->height[i];
            qp = shown->qp[i];
        }
        // Whether the layer's values count as known depends on the source: with shown, the decoder
        // must have reported the layer; without it, an active layer with an announced width is
        // enough.
        ZelVideoFrameSetLayerProperties(frame, i, width, height, shown != NULL ? known : active && width != 0,
                                        d->tl0FrameRate[i], qp);
        // Rendered layers beyond the completed ones are concealed: with 1 completed and 3
        // rendered, layers 1 and 2 are marked.
        if (active)
            ZelVideoFrameSetLayerConcealed(frame, i, i >= d->frameCompleted);
    }
    // With neither a receiver nor a delivery callback the frame goes nowhere, and that still
    // counts as delivered.
    ZelBool delivered = ZEL_TRUE;
    if (d->receiver != NULL || d->head.deliveryCallback != NULL)
        delivered = ZelMediaDecoderHostDeliverFrame(&d->head, frame, d->context);
    long long s;
    long ns;
    TimeParts_(ZelVideoPlugInNow(), &s, &ns);
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "Displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: %d layers "
         "decoded, %d rendered; current display clock rate %lu.",
         interpolated ? "interpolated " : "", d->frameIntra ? 'I' : (char)('0' + temporalLayer % 10), d->sourceId,
         (unsigned long)timestamp, s, ns, (int)d->frameCompleted, (int)activeLayers,
         (unsigned long)(displayRate < 0 ? 0 : displayRate));
    return delivered;
}

ZelBool ZelVideoDecoderIsRecording(const ZelVideoDecoderPlugIn* d)
{
    return d->recordWriter != NULL;
}

// Sends one event as a single block, the event number cut to 8 bits followed by the fields: 4
// field bytes make a write of 5. If the block cannot be allocated the event is dropped without
// notice. The block is freed right after the call, so the writer must copy what it wants to keep.
void ZelVideoDecoderRecord(ZelVideoDecoderPlugIn* d, uint32_t event, const uint8_t* fields, uint32_t size)
{
    if (d->recordWriter == NULL)
        return;
    /* one call per event, so that a sink never sees an event cut in two */
    uint8_t* bytes = static_cast<uint8_t*>(ZelAllocatorAllocate(d->allocator, size + 1));
    if (bytes == NULL)
        return;
    bytes[0] = (uint8_t)event;
    // With no fields the pointer may be NULL, which memcpy must not be given even for a size of 0.
    if (size != 0)
        memcpy(bytes + 1, fields, size);
    d->recordWriter(d->recordContext, bytes, size + 1);
    ZelAllocatorDeallocate(d->allocator, bytes, size + 1);
}
