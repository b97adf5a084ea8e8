#include "codecs/plugins/ZelSvcDecoderPipeline.h"

#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"

#include <new>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG((level), Category_(d), __VA_ARGS__)

/* The pipeline's lines belong to the plug-in that runs it, when it names its category. */
static int Category_(const ZelVideoDecoderPlugIn* d)
{
    return d->steps->logCategory != NULL ? d->steps->logCategory() : ZelVideoDecoderPlugInGetLogCategory();
}

typedef struct ReceiveTask_
{
    struct ReceiveTask_* next; /* the packet received after it */
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint8_t marker;
    uint8_t intra;
    ZelDataBuffer payload;
    ZelTime receiveTime;
} ReceiveTask_;

typedef struct DecodeTask_
{
    ZelVideoDecoderPlugIn* decoder;
    ZelSvcDecoderUnit unit;
} DecodeTask_;

static bool Newer_(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) > 0;
}

static bool TsNewer_(uint32_t a, uint32_t b)
{
    return (int32_t)(a - b) > 0;
}

/* Under the lock: the destructor waits for the last task to end. */
static void TaskEnded_(ZelVideoDecoderPlugIn* d)
{
    if (d->waitingForTasks && d->queuedTasks == 0 && d->runningTasks == 0)
        ZelSemaphoreRelease_(&d->semaphore);
}

static void FreeReceiveTask_(ReceiveTask_* task, ZelAllocator* allocator)
{
    ZelDataBufferDestruct(&task->payload);
    ZelAllocatorDeallocate(allocator, task, sizeof *task);
}

/* ---- cache ---- */

static bool UpdateCachePosition(ZelVideoDecoderPlugIn* d, uint16_t seq, uint32_t ts, bool intra)
{
    if (!d->cacheInitialized)
    {
        d->cacheInitialized = 1;
        d->latestSequenceNumber = seq;
        d->latestTimestamp = ts;
        return true;
    }
    const int32_t jump = (int32_t)(ts - d->latestTimestamp);
    if (jump > 5400000 || jump < -5400000)
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "Huge timestamp jump for source %u: RTP seq %d has timestamp %lu, latest received timestamp is %lu.  "
             "Resetting decoder%s.",
             d->sourceId, (int)seq, (unsigned long)ts, (unsigned long)d->latestTimestamp,
             intra ? "" : " and requesting Intra");
        d->steps->ResetCore(d);
        ZelVideoDecoderReset(d);
        if (!intra)
            ZelVideoDecoderRequestIntra(d);
        d->cacheInitialized = 1;
        d->latestSequenceNumber = seq;
        d->latestTimestamp = ts;
        return true;
    }
    const uint16_t behind = (uint16_t)(d->latestSequenceNumber - seq);
    if (!Newer_(seq, d->latestSequenceNumber) && behind >= ZEL_VIDEO_DECODER_CACHE_SIZE)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Discarding RTP packet seq=%d ts=%lu from source %u: sequence number is too old for receive cache "
             "(latest seq=%d, cache size=%lu).",
             (int)seq, (unsigned long)ts, d->sourceId, (int)d->latestSequenceNumber,
             (unsigned long)ZEL_VIDEO_DECODER_CACHE_SIZE);
        return false;
    }
    if (Newer_(seq, d->latestSequenceNumber))
    {
        const uint16_t ahead = (uint16_t)(seq - d->latestSequenceNumber);
        const uint32_t span = ahead > ZEL_VIDEO_DECODER_CACHE_SIZE ? ZEL_VIDEO_DECODER_CACHE_SIZE : ahead;
        for (uint32_t k = 1; k < span; ++k)
        {
            ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(d, (uint16_t)(seq - k));
            if (e->dispatched)
                continue;
            ZelVideoDecoderEmptyEntry(e);
            e->valid = 0;
        }
        d->latestSequenceNumber = seq;
    }
    if (TsNewer_(ts, d->latestTimestamp))
        d->latestTimestamp = ts;
    return true;
}

void ZelSvcDecoderCheckDecodedImage(const ZelVideoDecoderPlugIn* d, int category, const ZelDecodedImageInfo* info,
                                    uint32_t decoded, uint32_t rendered)
{
    if (ZelDecodedImageInfoGetInterpolated(info))
        return;
    const unsigned long timestamp = (unsigned long)ZelDecodedImageInfoGetTimestamp(info);
    if (timestamp != (unsigned long)d->frameTimestamp)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "Decoded image timestamp %lu != frame timestamp %lu for frame from source %u",
                timestamp, (unsigned long)d->frameTimestamp, d->sourceId);
    const bool concealed = ZelDecodedImageInfoGetConcealed(info);
    if (concealed != (rendered != decoded))
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category,
                "Decoded image concealment flag %s does not match frames complete (%d layers decoded, %d rendered) for "
                "frame with timestamp %lu from source %u",
                concealed ? "TRUE" : "FALSE", (int)decoded, (int)rendered, (unsigned long)d->frameTimestamp, d->sourceId);
}

static void DiscardedBase_(ZelVideoDecoderPlugIn* d, uint16_t seq)
{
    LOG_(ZEL_LOGLEVEL_INFO, "Discarded %c0 packet %d from source %u due to validation failure: requesting %s.", 'L',
         (int)seq, d->sourceId, d->steps->capitalIntra ? "Intra" : "intra");
    ZelVideoDecoderRequestIntra(d);
}

static void Refused_(ZelVideoDecoderPlugIn* d, uint16_t seq)
{
    d->refused[seq % ZEL_VIDEO_DECODER_RECEIVING] = 0x10000u | seq;
}

ZelBool ZelSvcDecoderWasRefused(ZelVideoDecoderPlugIn* d, uint16_t seq)
{
    return d->refused[seq % ZEL_VIDEO_DECODER_RECEIVING] == (0x10000u | seq) ? ZEL_TRUE : ZEL_FALSE;
}

static ZelVideoDecoderCacheEntry* ValidateAndCache(ZelVideoDecoderPlugIn* d, ReceiveTask_* task)
{
    ZelVideoDecoderCacheEntry fields = {};
    /* The refusal lines name the packet. */
    fields.sequenceNumber = task->sequenceNumber;
    fields.timestamp = task->timestamp;
    /* a packet that names no layer counts as the base layer's */
    const auto base = [&fields] { return fields.tid == 0 && fields.did == 0; };
    if (!d->steps->Classify(d, &task->payload, task->marker, &fields))
    {
        Refused_(d, task->sequenceNumber);
        /* an empty packet, or one standing in for a unit not sent, has nothing of a layer to lose */
        const bool empty =
            task->payload.size == 0 || (d->steps->emptyKind != 0 && fields.kind == d->steps->emptyKind);
        if (base() && !empty)
            DiscardedBase_(d, task->sequenceNumber);
        return NULL;
    }
    if (!fields.layerInfo)
        LOG_(ZEL_LOGLEVEL_INFO, "RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.",
             (int)task->sequenceNumber, (unsigned long)task->timestamp, d->sourceId);
    if (fields.intra && fields.tid > 0)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Discarding RTP packet seq=%d ts=%lu from source %u: %s packet temporal level %d != 0",
             (int)task->sequenceNumber, (unsigned long)task->timestamp, d->sourceId,
             d->steps->capitalIntra ? "Intra" : "intra", (int)fields.tid);
        Refused_(d, task->sequenceNumber);
        DiscardedBase_(d, task->sequenceNumber);
        return NULL;
    }
    if (fields.tid > d->steps->maxTemporalId)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d too big (max %d)",
             (int)task->sequenceNumber, (unsigned long)task->timestamp, d->sourceId, (int)fields.tid,
             (int)d->steps->maxTemporalId);
        Refused_(d, task->sequenceNumber);
        return NULL;
    }
    ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(d, task->sequenceNumber);
    if (e->valid && e->sequenceNumber == task->sequenceNumber)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Received retransmission of RTP seq %d from source %u; ignoring.",
             (int)task->sequenceNumber, d->sourceId);
        return NULL;
    }
    ZelVideoDecoderCheckAndPurgeCacheEntry(d, e, task->sequenceNumber);
    if (!UpdateCachePosition(d, task->sequenceNumber, task->timestamp, fields.intra && fields.start))
    {
        if (base())
            DiscardedBase_(d, task->sequenceNumber);
        return NULL;
    }
    if (e->dispatched)
        return NULL; /* a decode task still reads this slot */
    ZelVideoDecoderEmptyEntry(e);
    *e = fields;
    e->payload = {};
    ZelDataBufferConstructCopy(&e->payload, &task->payload);
    e->receiveTime = task->receiveTime;
    e->timestamp = task->timestamp;
    e->sequenceNumber = task->sequenceNumber;
    e->marker = task->marker;
    e->valid = 1;
    e->dispatched = 0;
    if (d->steps->Cached != NULL && !d->steps->Cached(d, e))
    {
        ZelVideoDecoderEmptyEntry(e);
        e->valid = 0;
        Refused_(d, task->sequenceNumber);
        if (base())
            DiscardedBase_(d, task->sequenceNumber);
        return NULL;
    }
    if (ZelSvcDecoderWasRefused(d, e->sequenceNumber))
        d->refused[e->sequenceNumber % ZEL_VIDEO_DECODER_RECEIVING] = 0;
    /* The base layer's start: a higher layer's later start would send a pass past the base packets. */
    if (e->intra && e->start && e->did == 0 && e->qid == 0 &&
        (!d->intraStartSet || Newer_(e->sequenceNumber, d->intraStart)))
    {
        d->intraStartSet = 1;
        d->intraStart = e->sequenceNumber;
    }
    char index[32] = "";
    if (e->indexInfo)
        snprintf(index, sizeof index, "idr=%u tl0=%u ", (unsigned)e->idrPicId, (unsigned)e->tl0PicIdx);
    const char* marks = e->start && e->end ? "(S, E) " : e->start ? "(S) " : e->end ? "(E) " : "";
    if (d->steps->fragmentKind != 0)
    {
        const bool fragment = e->kind == d->steps->fragmentKind;
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "Received %c%c RTP packet seq=%d %s%sts=%lu length=%lu from source %u: %s%s.",
             ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber, marks, index,
             (unsigned long)e->timestamp, (unsigned long)e->payload.size, d->sourceId,
             fragment && e->fragmentStart ? " (start)" : "", fragment && e->fragmentEnd ? " (end)" : "");
    }
    else if (!d->steps->ownReceptionLine)
        LOG_(ZEL_LOGLEVEL_DEBUG, "Received %c%c RTP packet seq=%d %s%sts=%lu length=%lu from source %u.",
             ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber, marks, index,
             (unsigned long)e->timestamp, (unsigned long)e->payload.size, d->sourceId);
    return e;
}

enum FirstFragment_
{
    FOUND_,
    GAP_,
    ERROR_,
};

static FirstFragment_ FindFirstFragment(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* entry,
                                        uint16_t* start)
{
    for (uint16_t s = entry->sequenceNumber;; --s)
    {
        if ((uint16_t)(d->latestSequenceNumber - s) >= ZEL_VIDEO_DECODER_CACHE_SIZE)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Packet seq=%d from source %u is too old for receive cache (latest seq=%d, cache size=%lu) when "
                 "searching for fragementation unit start before seq=%d.",
                 (int)s, d->sourceId, (int)d->latestSequenceNumber, (unsigned long)ZEL_VIDEO_DECODER_CACHE_SIZE,
                 (int)entry->sequenceNumber);
            return ERROR_;
        }
        ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(d, s);
        if (!e->valid || e->sequenceNumber != s || (s != entry->sequenceNumber && ZelVideoDecoderEntryIsEmpty(e)))
            return GAP_;
        if (s != entry->sequenceNumber && !ZelVideoDecoderFragmentMatch(d, entry, e, d->steps->compareIntra, "start"))
            return ERROR_;
        if (e->start)
        {
            *start = s;
            return FOUND_;
        }
    }
}

/* ---- decode tasks ---- */

static void RunDecode_(ZelVideoDecoderPlugIn* d, const ZelSvcDecoderUnit* unit)
{
    ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(d, unit->first);
    if (e->valid && e->sequenceNumber == unit->first && !d->waitingForTasks)
        d->steps->DefragmentAndDecode(d, unit);
    for (uint16_t s = unit->first;; ++s)
    {
        ZelVideoDecoderCacheEntry* f = ZelVideoDecoderGetEntry(d, s);
        if (f->sequenceNumber == s)
            f->dispatched = 0;
        if (s == unit->last)
            break;
    }
    --d->runningTasks;
    if (d->frameTasks > 0)
        --d->frameTasks;
    if (d->runningTasks == 0)
        d->frameTasks = 0;
    d->idrStart = 0;
    TaskEnded_(d);
}

static void ProcessCachedPackets(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* entry, uint16_t start);

/* A wake-up that found the pool full runs here instead, in a loop rather than down the stack. */
static void RunMissedWakeups_(ZelVideoDecoderPlugIn* d)
{
    while (d->wakeupMissed && !d->waitingForTasks)
    {
        d->wakeupMissed = 0;
        ProcessCachedPackets(d, NULL, 0);
    }
}

static void RunDecodeTask_(void* data)
{
    DecodeTask_* task = static_cast<DecodeTask_*>(data);
    ZelVideoDecoderPlugIn* d = task->decoder;
    ZelMutexLock(&d->lock);
    RunDecode_(d, &task->unit);
    /* A pass stopped by the running decodes goes on once they end: the packet it stopped at can be older
       than every unit they decoded, and no newer packet may come to start another pass. */
    if (d->passAfterDecode && d->runningTasks == 0)
    {
        d->passAfterDecode = 0;
        d->wakeupMissed = 1;
    }
    RunMissedWakeups_(d);
    ZelAllocatorDeallocate(d->allocator, task, sizeof *task);
    ZelMutexUnlock(&d->lock);
}

static void DispatchToDecoder(ZelVideoDecoderPlugIn* d, const ZelSvcDecoderUnit* unit)
{
    for (uint16_t s = unit->first;; ++s)
    {
        ZelVideoDecoderGetEntry(d, s)->dispatched = 1;
        if (s == unit->last)
            break;
    }
    if (d->runningTasks == 0 || d->frameTasks == 0)
    {
        /* Ids 0: only base-layer units join a running decode. Slices of the layer that completes a frame
           decode one at a time, as each one's count of complete layers goes into the frame's. */
        d->taskTimestamp = unit->timestamp;
        d->taskDid = d->taskQid = ZelVideoDecoderGetEntry(d, unit->first)->alone ? 0xFF : 0;
    }
    ++d->runningTasks;
    if (!(unit->late && d->settings->multipleConcealment))
        ++d->frameTasks;
    d->idrStart = unit->idrStart;
    ZelThreadPool* pool = d->pool;
    if (pool != NULL && ZelThreadPoolGetNumThreads(pool) > 0)
    {
        void* memory = ZelAllocatorAllocate(d->allocator, sizeof(DecodeTask_));
        if (memory != NULL)
        {
            DecodeTask_* task = new (memory) DecodeTask_{d, *unit};
            LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Dispatching %c%c packet RTP seq %d ts %lu from source %u to decoder thread (%lu already pending).",
                 'L', unit->intra ? 'I' : (char)('0' + unit->tid), (int)unit->first, (unsigned long)unit->timestamp,
                 d->sourceId, (unsigned long)(d->runningTasks - 1));
            if (ZelThreadPoolExecute(pool, RunDecodeTask_, task))
                return;
            ZelAllocatorDeallocate(d->allocator, memory, sizeof(DecodeTask_));
        }
        LOG_(ZEL_LOGLEVEL_WARNING,
             "Unable to dispatch %c%c packet RTP seq %d ts %lu from source %u to decoder thread pool -- executing "
             "synchronously.",
             'L', unit->intra ? 'I' : (char)('0' + unit->tid), (int)unit->first, (unsigned long)unit->timestamp,
             d->sourceId);
    }
    RunDecode_(d, unit);
}

/* ---- the pass over the cache ---- */

/* A predicted packet of the TL0 frame the layers of the frames above it refer to. */
static bool IsTl0FramePacket_(const ZelVideoDecoderPlugIn* d, const ZelVideoDecoderCacheEntry* e)
{
    return e->valid && !e->intra && e->layerInfo && e->tid == 0 && e->timestamp == d->tl0Timestamp;
}

/* Packets can come out of order: before anything is decoded, the first intra frame waits while an intra
   packet that may be the one before it (its parameter sets, or an earlier slice) is still queued. That
   task's own pass goes on from here. */
static bool AwaitPredecessor_(ZelVideoDecoderPlugIn* d, const ZelVideoDecoderCacheEntry* e)
{
    if (d->somethingDecoded || !e->intra || !e->start || d->queuedIntraTasks == 0)
        return false;
    const uint16_t prev = (uint16_t)(e->sequenceNumber - 1);
    const ZelVideoDecoderCacheEntry* p = ZelVideoDecoderGetEntry(d, prev);
    if (p->valid && p->sequenceNumber == prev)
        return false;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Holding back intra packet seq %d from source %u: seq %d may still be queued.",
         (int)e->sequenceNumber, d->sourceId, (int)prev);
    if (!d->heldBackSet || Newer_(d->heldBack, e->sequenceNumber))
    {
        d->heldBackSet = 1;
        d->heldBack = e->sequenceNumber;
    }
    return true;
}

/* A refused base-level picture while no intra frame has completed a layer has nothing to predict from,
   now or later (an intra frame whose packets came back after its slices failed never completes): only
   an intra frame helps, and the request it keeps withdrawing may be gone. */
static void RequestIntraWithoutReference_(ZelVideoDecoderPlugIn* d, const ZelVideoDecoderCacheEntry* e)
{
    if (e->intra || e->tid != 0 || d->activeLayers != 0 ||
        !ZelVideoDecoderFirstIntraRequestOfFrame(d, e->timestamp))
        return;
    LOG_(ZEL_LOGLEVEL_INFO,
         "No decoded picture for %c%c packet seq %d ts %lu from source %u to refer to: requesting Intra.",
         ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (int)e->sequenceNumber,
         (unsigned long)e->timestamp, d->sourceId);
    ZelVideoDecoderRequestIntra(d);
}

/* True: go on with the next number. */
static bool ProcessCachedPacket(ZelVideoDecoderPlugIn* d, uint16_t seq, ZelTime now, bool* missing)
{
    ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(d, seq);
    if ((!e->valid || e->sequenceNumber != seq) && d->steps->InOrder != NULL && d->steps->InOrder(d))
    {
        *missing = true;
        return false;
    }
    if (!e->valid || e->sequenceNumber != seq || e->dispatched || ZelVideoDecoderEntryIsEmpty(e))
        return true;
    uint16_t last = seq;
    uint32_t size = 0;
    if (!d->steps->CheckFragmentation(d, e, &last, &size))
        return true;
    ZelBool late = ZEL_FALSE;
    if (d->runningTasks > 0)
    {
        if (!ZelVideoDecoderCheckCurrentDecode(d, e, &late))
        {
            d->passAfterDecode = 1;
            /* The pass after the decode starts from the last packet it dispatched: a slice of the TL0 frame
               that came back behind it is taken up there again, or the next TL0 frame never passes. */
            if (IsTl0FramePacket_(d, e) && (!d->heldBackSet || Newer_(d->heldBack, seq)))
            {
                d->heldBackSet = 1;
                d->heldBack = seq;
            }
            return false;
        }
    }
    else
    {
        if (!ZelVideoDecoderCheckTl0Index(d, e, d->steps->strictTl0 ? ZEL_FALSE : ZEL_TRUE))
        {
            RequestIntraWithoutReference_(d, e);
            return e->tid > 0;
        }
        if (!ZelVideoDecoderCheckPacketAge(d, e, now) || !ZelVideoDecoderCheckTLayer(d, e))
            return true;
        if ((d->steps->MayDispatch != NULL && !d->steps->MayDispatch(d, e)) ||
            !ZelVideoDecoderCheckDqLayer(d, e, &late))
        {
            RequestIntraWithoutReference_(d, e);
            return true;
        }
        if (!ZelVideoDecoderCheckIntra(d, e))
            return false;
        if (AwaitPredecessor_(d, e))
            return false;
        if (d->steps->BeforeDispatch != NULL)
        {
            const ZelSvcDecoderVerdict verdict = d->steps->BeforeDispatch(d, e);
            if (verdict != ZEL_SVC_DECODER_DISPATCH)
                return verdict == ZEL_SVC_DECODER_SKIP;
        }
    }
    d->intraStartSet = 0;
    ZelSvcDecoderUnit unit = {};
    unit.first = seq;
    unit.last = last;
    unit.size = size;
    unit.timestamp = e->timestamp;
    unit.late = late ? 1 : 0;
    unit.intra = e->intra;
    unit.idrStart = e->intra && e->layerInfo && e->start && e->did == 0 && e->qid == 0;
    unit.tid = e->tid;
    unit.layerSync = e->layerSync;
    unit.indexInfo = e->indexInfo;
    unit.tl0PicIdx = e->tl0PicIdx;
    unit.idrPicId = e->idrPicId;
    DispatchToDecoder(d, &unit);
    return true;
}

/* The first cached, undispatched start of an intra frame after seq. */
static bool NextIntraStart_(ZelVideoDecoderPlugIn* d, uint16_t seq, uint16_t* found)
{
    for (uint16_t s = (uint16_t)(seq + 1); !Newer_(s, d->latestSequenceNumber); ++s)
    {
        const ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(d, s);
        if (e->valid && e->sequenceNumber == s && e->intra && e->start && !e->dispatched &&
            !ZelVideoDecoderEntryIsEmpty(e) && (!e->layerInfo || (e->did == 0 && e->qid == 0)))
        {
            *found = s;
            return true;
        }
    }
    return false;
}

/* A slice of the frame in progress can arrive after later slices of its layer were decoded (reordered,
   or retransmitted): the pass goes back to the oldest such slice, or the layer would never complete. */
static uint16_t OldestPendingOfFrame_(ZelVideoDecoderPlugIn* d, uint16_t s)
{
    uint16_t oldest = s;
    uint16_t k = s;
    for (uint32_t n = 1; n < ZEL_VIDEO_DECODER_CACHE_SIZE; ++n)
    {
        --k;
        const ZelVideoDecoderCacheEntry* e = ZelVideoDecoderGetEntry(d, k);
        if (!e->valid || e->sequenceNumber != k)
            continue;
        if (e->timestamp != d->frameTimestamp)
            break;
        if (!e->dispatched && !ZelVideoDecoderEntryIsEmpty(e))
            oldest = k;
    }
    return oldest;
}

static void ProcessCachedPackets(ZelVideoDecoderPlugIn* d, ZelVideoDecoderCacheEntry* entry, uint16_t start)
{
    const bool received = entry != NULL;
    if (!received && !d->somethingDecoded)
        return;
    if (!d->cacheInitialized)
        return;
    uint16_t s = start;
    if (d->lastProcessedSet)
    {
        /* A pass from a later packet starts at the first unprocessed one too: a whole frame that waited
           for a running decode would otherwise be passed over for good. */
        s = (uint16_t)(d->lastProcessed + 1);
        if (d->frameInProgress)
            s = OldestPendingOfFrame_(d, s);
    }
    else if (!received)
        return;
    if (d->heldBackSet && Newer_(s, d->heldBack))
        s = d->heldBack;
    if (d->intraStartSet && Newer_(s, d->intraStart))
        s = d->intraStart;
    /* A level-0 packet of the TL0 frame that comes back after the pass went past it (a retransmission
       arriving between decodes) is late just as one held back by a running decode: the spatial-layer
       check takes it when it is the layer the TL0 frame lacks, without which the next TL0 frame never
       passes. An intra frame's packets have their own start above. */
    if (received && IsTl0FramePacket_(d, entry) && Newer_(s, entry->sequenceNumber))
        s = entry->sequenceNumber;
    if (Newer_(s, d->latestSequenceNumber))
        return;
    if ((uint16_t)(d->latestSequenceNumber - s) >= ZEL_VIDEO_DECODER_CACHE_SIZE)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "StartSeq - MaxSeq range is greater than cache size (start=%d, max=%d, size=%lu) for source %u.  "
             "Requesting Intra and marking decoder as needing an I.",
             (int)s, (int)d->latestSequenceNumber, (unsigned long)ZEL_VIDEO_DECODER_CACHE_SIZE, d->sourceId);
        ZelVideoDecoderRequestIntra(d);
        d->neededTemporalLayer = ZEL_VIDEO_DECODER_NEED_INTRA;
        s = (uint16_t)(d->latestSequenceNumber - (ZEL_VIDEO_DECODER_CACHE_SIZE - 1));
    }
    if (received)
        LOG_(ZEL_LOGLEVEL_DEBUG, "Received RTP packet seq %d from source %u; processing packets from %d to %d.",
             (int)entry->sequenceNumber, d->sourceId, (int)s, (int)d->latestSequenceNumber);
    else
        LOG_(ZEL_LOGLEVEL_DEBUG, "Received decoder wakeup signal for source %u; processing packets from %d to %d.",
             d->sourceId, (int)s, (int)d->latestSequenceNumber);
    d->heldBackSet = 0;
    const ZelTime now = ZelVideoPlugInNow();
    for (;; ++s)
    {
        bool missing = false;
        if (!ProcessCachedPacket(d, s, now, &missing))
        {
            /* A busy decoder also stops the pass; only a hole is worth an intra frame. */
            const uint16_t behind = (uint16_t)(d->latestSequenceNumber - s);
            if (missing && behind >= 5)
            {
                LOG_(ZEL_LOGLEVEL_INFO, "Seq %d failed/missing, more than %d from latest seq %d for AVC source %u.  "
                     "Requesting Intra.", (int)s, 4, (int)d->latestSequenceNumber, d->sourceId);
                ZelVideoDecoderRequestIntra(d);
            }
            /* A newer intra frame decodes without what blocks the pass here: go on from its start. */
            uint16_t intra = s;
            const bool awaiting = d->heldBackSet && d->heldBack == s;
            if (d->runningTasks == 0 && !awaiting && NextIntraStart_(d, s, &intra))
            {
                LOG_(ZEL_LOGLEVEL_DEBUG, "Pass for source %u stopped at seq %d; going on from intra frame start %d.",
                     d->sourceId, (int)s, (int)intra);
                s = (uint16_t)(intra - 1);
                continue;
            }
            break;
        }
        if (s == d->latestSequenceNumber)
            break;
    }
}

/* A newer packet of the same slot (64 numbers on) took the slot over: it stays its own. */
static void Received_(ZelVideoDecoderPlugIn* d, uint16_t seq)
{
    uint32_t* slot = &d->receiving[seq % ZEL_VIDEO_DECODER_RECEIVING];
    if (*slot == (0x10000u | seq))
        *slot = 0;
}

ZelBool ZelSvcDecoderAwaitQueued(ZelVideoDecoderPlugIn* d, const ZelVideoDecoderCacheEntry* e, uint16_t seq)
{
    if (d->receiving[seq % ZEL_VIDEO_DECODER_RECEIVING] != (0x10000u | seq))
        return ZEL_FALSE;
    if (!d->heldBackSet || Newer_(d->heldBack, e->sequenceNumber))
    {
        d->heldBackSet = 1;
        d->heldBack = e->sequenceNumber;
    }
    return ZEL_TRUE;
}

/* Under the lock. */
static void Enqueue_(ZelVideoDecoderPlugIn* d, ReceiveTask_* task)
{
    task->next = NULL;
    if (d->receivedLast != NULL)
        static_cast<ReceiveTask_*>(d->receivedLast)->next = task;
    else
        d->receivedFirst = task;
    d->receivedLast = task;
}

/* Under the lock, for a packet whose turn was refused: takes it back, or the newest packet when a turn of
   another caller's took it already, so that as many packets wait as turns are queued. */
static ReceiveTask_* Unqueue_(ZelVideoDecoderPlugIn* d, ReceiveTask_* task)
{
    ReceiveTask_* before = NULL;
    ReceiveTask_* t = static_cast<ReceiveTask_*>(d->receivedFirst);
    while (t != NULL && t != task && t->next != NULL)
    {
        before = t;
        t = t->next;
    }
    if (t == NULL)
        return NULL;
    if (before != NULL)
        before->next = t->next;
    else
        d->receivedFirst = t->next;
    if (d->receivedLast == t)
        d->receivedLast = before;
    return t;
}

/* A worker's turn for a received packet. Two workers of a shared pool can hold turns of one stream at
   once, and either may take the lock first: the turn takes the oldest packet waiting, whichever it was
   queued for, so that a stream's packets reach its decoder in the order they came. */
static void ProcessReceivedPacket(void* data)
{
    ZEL_TEST_HOOK("ProcessReceivedPacket");
    ZelVideoDecoderPlugIn* d = static_cast<ZelVideoDecoderPlugIn*>(data);
    ZelMutexLock(&d->lock);
    ReceiveTask_* task = static_cast<ReceiveTask_*>(d->receivedFirst);
    if (task != NULL)
    {
        d->receivedFirst = task->next;
        if (d->receivedFirst == NULL)
            d->receivedLast = NULL;
        if (task->intra && d->queuedIntraTasks > 0)
            --d->queuedIntraTasks;
    }
    if (task != NULL && !d->waitingForTasks)
    {
        ZelVideoDecoderCacheEntry* e = ValidateAndCache(d, task);
        uint16_t start = 0;
        const FirstFragment_ found = e != NULL ? FindFirstFragment(d, e, &start) : GAP_;
        if (e != NULL && found == FOUND_)
            ProcessCachedPackets(d, e, start);
        else
        {
            if (e != NULL && found == GAP_)
                LOG_(ZEL_LOGLEVEL_DEBUG,
                     "Did not find first fragment of %c%c slice ts=%lu from source %u before seq %d; preserving.",
                     ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp,
                     d->sourceId, (int)e->sequenceNumber);
            else if (e != NULL)
            {
                LOG_(ZEL_LOGLEVEL_INFO,
                     "Error searching for first fragment of %c%c slice ts=%lu from source %u before seq %d; %s.",
                     ZelVideoDecoderLayerLetter(e), ZelVideoDecoderLevelChar(e), (unsigned long)e->timestamp,
                     d->sourceId, (int)e->sequenceNumber, e->tid == 0 ? "requesting Intra" : "ignoring");
                if (e->tid == 0)
                    ZelVideoDecoderRequestIntra(d);
            }
            ProcessCachedPackets(d, NULL, 0);
        }
    }
    RunMissedWakeups_(d);
    if (task != NULL)
        Received_(d, task->sequenceNumber);
    --d->queuedTasks;
    ZelAllocator* allocator = d->allocator;
    TaskEnded_(d);
    ZelMutexUnlock(&d->lock);
    /* The decoder may be gone from here on. */
    if (task != NULL)
        FreeReceiveTask_(task, allocator);
}

static void ProcessWakeup_(void* data)
{
    ZelVideoDecoderPlugIn* d = static_cast<ZelVideoDecoderPlugIn*>(data);
    ZelMutexLock(&d->lock);
    ProcessCachedPackets(d, NULL, 0);
    RunMissedWakeups_(d);
    --d->queuedTasks;
    TaskEnded_(d);
    ZelMutexUnlock(&d->lock);
}

/* Under the lock. */
static ZelThreadPool* ChoosePool_(ZelVideoDecoderPlugIn* d)
{
    if (d->pool != NULL)
        return d->pool;
    ZelThreadPool* pool = d->externalPool;
    if (pool == NULL && d->receiver != NULL)
        pool = static_cast<ZelThreadPool*>(ZelMediaDecoderHostGetThreadPool(&d->head));
    if (pool != NULL)
    {
        if (ZelThreadPoolGetNumThreads(&d->dispatcher) > 0 && !ZelThreadPoolSetNumThreads(&d->dispatcher, 0))
            LOG_(ZEL_LOGLEVEL_ERROR, "Error disabling plug-in-local dispatcher thread pool");
    }
    else if (ZelThreadPoolSetNumThreads(&d->dispatcher, 1))
        pool = &d->dispatcher;
    d->pool = pool;
    return pool;
}

ZelBool ZelSvcDecoderProcessPacket(ZelVideoDecoderPlugIn* d, const ZelRtpHeader* header, const uint8_t* bytes,
                                   uint32_t size)
{
    if (d->settings->dropEveryPacket)
        return ZEL_TRUE;
    void* memory = ZelAllocatorAllocate(d->allocator, sizeof(ReceiveTask_));
    if (memory == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error allocating received packet info");
        return ZEL_FALSE;
    }
    ReceiveTask_* task = new (memory) ReceiveTask_{};
    task->sequenceNumber = header->sequenceNumber;
    task->timestamp = header->timestamp;
    task->marker = header->marker ? 1 : 0;
    task->receiveTime = ZelVideoPlugInNow();
    if (ZelDataBufferConstruct(&task->payload, size, d->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error copying media payload");
        ZelAllocatorDeallocate(d->allocator, memory, sizeof(ReceiveTask_));
        return ZEL_FALSE;
    }
    if (size > 0)
        ZelDataBufferWriteBytes(&task->payload, bytes, size);
    task->payload.bitPos = 0;
    task->intra = d->steps->IsIntraPacket(d, &task->payload) ? 1 : 0;
    ZelMutexLock(&d->lock);
    ZelThreadPool* pool = ChoosePool_(d);
    ++d->queuedTasks;
    /* An intra frame that failed and asked for another does not answer its own request. */
    const bool withdraw = task->intra && !(d->intraAskedSet && d->intraAskedTimestamp == task->timestamp);
    if (task->intra)
        ++d->queuedIntraTasks;
    d->receiving[task->sequenceNumber % ZEL_VIDEO_DECODER_RECEIVING] = 0x10000u | task->sequenceNumber;
    Enqueue_(d, task);
    ZelMutexUnlock(&d->lock);
    /* Outside the lock, as the receiver takes its own; the queued intra task keeps decodes from asking
       again in between. */
    if (withdraw)
        ZelVideoDecoderClearFir(d);
    if (pool == NULL || !ZelThreadPoolExecuteBlocking(pool, ProcessReceivedPacket, d))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error dispatching received packet info to thread pool");
        ZelMutexLock(&d->lock);
        ReceiveTask_* left = Unqueue_(d, task);
        if (left != NULL)
        {
            Received_(d, left->sequenceNumber);
            if (left->intra && d->queuedIntraTasks > 0)
                --d->queuedIntraTasks;
        }
        --d->queuedTasks;
        TaskEnded_(d);
        ZelMutexUnlock(&d->lock);
        if (left != NULL)
            FreeReceiveTask_(left, d->allocator);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelSvcDecoderWakeupDispatcher(ZelVideoDecoderPlugIn* d)
{
    if (d->waitingForTasks || d->pool == NULL)
        return;
    ++d->queuedTasks;
    if (!ZelThreadPoolExecute(d->pool, ProcessWakeup_, d))
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Error executing wakeup action in thread pool: queue full?");
        --d->queuedTasks;
        d->wakeupMissed = 1;
    }
}
