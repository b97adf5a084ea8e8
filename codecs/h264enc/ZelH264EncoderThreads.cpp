/*
 * Splits each frame's work into bands and runs their pre-analysis on a thread pool together with
 * the calling thread. Construction picks a thread count, allocates slice records per layer and
 * buffers per thread, then starts the pool; destruction undoes this using the stored counts. For
 * each frame, ZelH264EncoderPreAnalyze_ resets the shared counters, records which phases end in a
 * barrier, queues tasks and joins in itself. Threads claim bands through bandNext and count them
 * off in barrierCount, while paTasks tells when the last queued task has let go of the encoder.
 */
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderPreAnalysis.h"
#include "codecs/h264enc/ZelH264MotionSearch.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"

#include <string.h>

#include <atomic>
#include <thread>

// Used for both allocating and freeing scratch, so the two sizes cannot drift apart.
static const uint32_t kScratchBytes_ = 1096;
static const uint32_t kQueueSize_ = 256;

// Also cleans up a half-finished construction: layers without slice data and null buffers are
// skipped. The caller passes how many thread records have been initialised, because the pointers
// in later ones may not be meaningful yet.
static void FreeThreadData_(ZelH264Encoder* encoder, uint32_t threads)
{
    ZelAllocator* a = encoder->allocator;
    for (uint32_t n = 0; n < ZEL_H264ENC_MAX_SQ_LAYERS; ++n)
    {
        ZelH264EncoderSqLyr* l = encoder->sqLyr[n];
        if (l == NULL || l->sliceData == NULL)
            continue;
        // The staging buffers hang off the slice array and must go first. numSlices also gives the
        // array's size for the deallocation, so it is cleared last.
        for (uint32_t k = 0; k < l->numSlices; ++k)
            if (l->sliceData[k].staging != NULL)
                ZelAllocatorDeallocate(a, l->sliceData[k].staging, l->sliceData[k].stagingBytes);
        ZelAllocatorDeallocate(a, l->sliceData, l->numSlices * sizeof(ZelH264EncoderSlice));
        l->sliceData = NULL;
        l->numSlices = 0;
    }
    for (uint32_t k = 0; k < threads && k < ZEL_H264ENC_MAX_THREADS; ++k)
    {
        ZelH264EncoderThreadData* t = &encoder->threadData[k];
        if (t->workRow != NULL)
            ZelAllocatorDeallocate(a, t->workRow, t->workRowBytes);
        if (t->scratch != NULL)
            ZelAllocatorDeallocate(a, t->scratch, kScratchBytes_);
        t->workRow = NULL;
        t->scratch = NULL;
    }
}

/* A pre-analysis task that woke after its frame's bands were all done still reads the schedule. */
static void AwaitPreAnalysisTasks_(ZelH264Encoder* encoder)
{
    // The acquire load pairs with the release decrement that ends ZelH264EncoderPreAnalyzeBand_,
    // so whatever a task did to the encoder is visible once zero is read.
    const std::atomic_ref<uint32_t> tasks(encoder->paTasks);
    while (tasks.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void ZelH264EncoderDestructMaxThreads_(ZelH264Encoder* encoder)
{
    // Set as the last step of construction, so a failed construction, which has already freed its
    // own data, makes this a no-op, as does a second call.
    if (!encoder->threadsReady)
        return;
    AwaitPreAnalysisTasks_(encoder);
    FreeThreadData_(encoder, encoder->numThreads);
    // With one thread no pool was constructed, so there is none to destruct.
    if (encoder->numThreads > 1)
        ZelThreadPoolDestruct(&encoder->threadPool);
    encoder->threadsReady = 0;
    ZelBitVectorClear(&encoder->threadAffinity);
}

static int32_t Failed_(ZelH264Encoder* encoder, uint32_t threads)
{
    FreeThreadData_(encoder, threads);
    ZelBitVectorClear(&encoder->threadAffinity);
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelH264EncoderSettingsLogCategory(),
            "Encoder failed to allocate/construct thread data.");
    return ZEL_H264ENC_NO_MEMORY;
}

/* Thread count and the base band in pairs of luma rows. */
static int32_t ChooseThreads_(ZelH264Encoder* encoder, uint32_t* threads, uint32_t* baseRows)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    const ZelH264EncoderSqLyr* base = encoder->sqLyr[0];
    if (c->maxThreads < 1 || c->maxThreads > ZEL_H264ENC_MAX_THREADS)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelH264EncoderSettingsLogCategory(),
                "Num threads value not valid: %u, max supported %u", unsigned(c->maxThreads),
                unsigned(ZEL_H264ENC_MAX_THREADS));
        return ZEL_H264ENC_INVALID_VALUE;
    }
    // Keeps at least one macroblock row of the base layer per thread, since slices are cut in
    // whole rows.
    uint32_t t = uint32_t(c->maxThreads);
    while (t > base->heightMbs && t > 1)
        --t;
    const uint32_t h = base->pixelHeight / 2;
    uint32_t rows = 0;
    for (;;)
    {
        rows = h / t;
        // Rounded up to even so that halving it for the quarter-size picture is exact. Rounding
        // can leave the last band empty, and then a thread is dropped: h = 99 with t = 11 gives 9,
        // rounded to 10, and 10 * 10 is not below 99; t = 10 gives 10 again, and 9 * 10 = 90
        // leaves 9 for the last band.
        rows += rows & 1;
        if ((t - 1) * rows < h || t == 1)
            break;
        --t;
    }
    *threads = t;
    *baseRows = rows;
    return 0;
}

int32_t ZelH264EncoderConstructMaxThreads_(ZelH264Encoder* encoder)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    uint32_t threads = 0, baseRows = 0;
    int32_t result = ChooseThreads_(encoder, &threads, &baseRows);
    if (result != 0)
        return result;
    uint32_t rows[ZEL_H264ENC_MAX_SQ_LAYERS] = {baseRows};
    for (uint32_t n = 1; n < encoder->numSqLyrs; ++n)
    {
        // Checked before anything is allocated, which is why the error return below needs no
        // cleanup.
        const uint32_t mode = encoder->sqLyr[n]->spatialMode;
        if (mode != ZEL_SPATIAL_MODE_ONE_TO_ONE && mode != ZEL_SPATIAL_MODE_ONE_TO_TWO)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelH264EncoderSettingsLogCategory(), "Invalid VideoSpatialMode.");
            return ZEL_H264ENC_INVALID_SIZE;
        }
        // Band heights follow the layer scaling, so a band covers the same part of the picture in
        // each layer: 10 in one layer becomes 20 in a layer of twice the size.
        rows[n] = mode == ZEL_SPATIAL_MODE_ONE_TO_TWO ? 2 * rows[n - 1] : rows[n - 1];
    }
    encoder->numThreads = threads;
    ZelAllocator* a = encoder->allocator;
    const ZelVideoMeConfigContentBody* me =
        ZelVideoMeConfigView(ZelH264EncoderConfigGetMeConfig(encoder->activeConfig, 0, 0));
    const ZelBool full = me != NULL && me->method == ZEL_ME_METHOD_FULL;
    // Copied bytewise into each slice's meSearch, so the order here has to match that field.
    // Without a motion estimation config the diamond search and the refining subpel search are
    // taken.
    void* const searches[3] = {
        full ? reinterpret_cast<void*>(ZelH264MeFullSearch_) : reinterpret_cast<void*>(ZelH264MeDiamondSearch_),
        full ? reinterpret_cast<void*>(ZelH264MeSubpelGrid_) : reinterpret_cast<void*>(ZelH264MeSubpelRefine_),
        reinterpret_cast<void*>(ZelH264MeReuseRefine_)};

    for (uint32_t n = 0; n < encoder->numSqLyrs; ++n)
    {
        ZelH264EncoderSqLyr* l = encoder->sqLyr[n];
        l->sliceData =
            static_cast<ZelH264EncoderSlice*>(ZelAllocatorAllocate(a, threads * sizeof(ZelH264EncoderSlice)));
        if (l->sliceData == NULL)
            return Failed_(encoder, 0);
        // Zeroing leaves each staging pointer null, which FreeThreadData_ relies on if a later
        // step fails.
        memset(l->sliceData, 0, threads * sizeof(ZelH264EncoderSlice));
        l->numSlices = threads;
        // Slices are whole macroblock rows and the last takes the remainder: 80x45 macroblocks on
        // 4 threads give 11 * 80 = 880 per slice, and the last runs from 2640 to 3599.
        const uint32_t m = (l->heightMbs / threads) * l->widthMbs;
        for (uint32_t k = 0; k < threads; ++k)
        {
            l->sliceData[k].firstMb = k * m;
            l->sliceData[k].lastMb = k + 1 == threads ? l->mbCount - 1 : k * m + m - 1;
            memcpy(l->sliceData[k].meSearch, searches, sizeof(searches));
        }
    }

    uint32_t topWidth, topHeight;
    ZelH264EncoderTopMbSize_(encoder, &topWidth, &topHeight);
    const ZelH264EncoderSqLyr* base = encoder->sqLyr[0];
    for (uint32_t k = 0; k < threads; ++k)
    {
        ZelH264EncoderThreadData* t = &encoder->threadData[k];
        // Must precede the allocations: on failure this record is passed to FreeThreadData_ too,
        // and its pointers have to be null or valid.
        memset(t, 0, sizeof(*t));
        t->index = k;
        t->encoder = encoder;
        t->isNotFirst = k > 0;
        t->isNotLast = k + 1 < threads;
        for (uint32_t n = 0; n < encoder->numSqLyrs; ++n)
        {
            const ZelH264EncoderSqLyr* l = encoder->sqLyr[n];
            // Unlike the slices, this split ignores row boundaries: 3600 macroblocks on 4 threads
            // are 900 each. RunBand_ clears records by these ranges, which together cover each
            // macroblock once.
            const uint32_t m = l->mbCount / threads;
            t->firstMb[n] = k * m;
            t->lastMb[n] = k + 1 == threads ? l->mbCount - 1 : k * m + m - 1;
            t->bandRows[n] = rows[n];
            t->bandFirstRow[n] = k * rows[n];
            // The last band ends at the aligned height, less the cropped rows for the newer codec
            // versions. With 1088 aligned rows, a crop offset of 4 and 4 bands of 136 pairs, it
            // starts at 408 and gets 1080 / 2 - 408 = 132.
            if (k + 1 == threads)
            {
                uint32_t height = l->alignedHeight;
                if (c->activeCodecVersion >= 3 && l->sps != NULL)
                    height -= 2u * l->sps->frame_crop_bottom_offset;
                t->bandRows[n] = height / 2 - t->bandFirstRow[n];
            }
        }
        t->quarterBandRows = rows[0] / 2;
        t->quarterBandFirstRow = k * t->quarterBandRows;
        if (k + 1 == threads)
            t->quarterBandRows = base->alignedHeight / 4 - t->quarterBandFirstRow;
        t->workRowBytes = topWidth * 4 + 384;
        t->workRow = static_cast<uint8_t*>(ZelAllocatorAllocate(a, t->workRowBytes));
        t->scratch =
            t->workRow != NULL ? static_cast<uint8_t*>(ZelAllocatorAllocate(a, kScratchBytes_)) : NULL;
        // Scratch stays null when the work row failed, so one test covers both allocations.
        if (t->scratch == NULL)
            return Failed_(encoder, k + 1);
    }

    if (c->presence & 1)
        for (uint32_t p = 0; p < 4; ++p)
            if ((c->threadAffinity >> p) & 1)
                ZelBitVectorSet(&encoder->threadAffinity, p);
    if (threads > 1)
    {
        const int32_t priority = c->synthetic ? ZelThreadGetMinPriority() : ZelThreadGetNormalPriority();
        // One worker fewer than the thread count, because the calling thread works on bands as
        // well.
        if (ZelThreadPoolConstruct(&encoder->threadPool, "Codec thread", priority, 0, threads - 1,
                                   kQueueSize_, a) == NULL)
            return Failed_(encoder, threads);
        if (!ZelBitVectorIsEmpty(&encoder->threadAffinity))
            ZelThreadPoolSetProcessorMask(&encoder->threadPool, &encoder->threadAffinity);
    }
    encoder->threadsReady = 1;
    return 0;
}

/* ---- barriers and the pre-analysis schedule ---- */

static void Arrive_(ZelH264Encoder* encoder, uint32_t phase)
{
    ZelMutexLock(&encoder->threadLock);
    /* Read before the first release: after the last barrier's releases the calling thread may already
       be preparing the next frame. */
    const uint32_t threads = encoder->numThreadsAtFrame;
    // The last arrival releases one permit per thread, its own included. Nothing here resets the
    // count, so it must be zero before a phase's first arrival.
    if (++encoder->barrierCount[phase] == threads)
        for (uint32_t i = 0; i < threads; ++i)
            ZelSemaphoreRelease_(&encoder->barrierSem[phase]);
    ZelMutexUnlock(&encoder->threadLock);
}

void ZelH264EncoderBarrier_(ZelH264Encoder* encoder, uint32_t phase)
{
    Arrive_(encoder, phase);
    ZelSemaphoreWait(&encoder->barrierSem[phase]);
}

/* One band's phases from `from` through the barrier phase `to`. */
static void RunBand_(ZelH264EncoderThreadData* t, uint32_t from, uint32_t to)
{
    ZelH264Encoder* e = t->encoder;
    /* The frame's records are cleared band by band, where the slices will write them, rather than by the
       calling thread alone; nothing reads them before barrier 0. */
    if (from == 0)
        for (uint32_t n = 0; n < e->numSqLyrs; ++n)
            ZelH264EncoderFillMacroblockOffsets_(e->sqLyr[n], t->firstMb[n], t->lastMb[n]);
    // Covers several phases in one go when those before `to` have no barrier of their own.
    for (uint32_t phase = from; phase <= to; ++phase)
        if (e->bandPhase != NULL)
            e->bandPhase(t, phase);
    /* Nothing after barrier 4 reads the quarter-size pictures before barrier 5: their band is made
       with the band's phase 4. */
    if (to == 4)
        ZelH264EncoderPaQuarterBand_(t);
}

/* Every band through each barrier in turn, on every thread that takes part: a band is taken by the
   thread that asks first, and each barrier waits for the bands, not for the threads. The calling
   thread collects the last phase. */
static void RunSchedule_(ZelH264Encoder* e, ZelBool caller)
{
    const uint32_t bands = e->paBands;
    uint32_t from = 0;
    for (uint32_t phase = 0; phase < ZEL_H264ENC_BARRIERS; ++phase)
    {
        if (((e->paBarriers >> phase) & 1) == 0)
            continue;
        std::atomic_ref<uint32_t> next(e->bandNext[phase]), done(e->barrierCount[phase]);
        // Relaxed order is enough for claiming, since only a unique index is needed; the data is
        // ordered through `done`. The counter runs past `bands`, as each thread leaves the loop on
        // a surplus index.
        for (uint32_t k = next.fetch_add(1, std::memory_order_relaxed); k < bands;
             k = next.fetch_add(1, std::memory_order_relaxed))
        {
            RunBand_(&e->threadData[k], from, phase);
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == bands)
                done.notify_all();
        }
        // Nothing follows the last phase for a pool task, so it may leave early; the caller has to
        // wait because it reads the bands' results next.
        if (phase + 1 < ZEL_H264ENC_BARRIERS || caller)
            for (uint32_t d = done.load(std::memory_order_acquire); d < bands;
                 d = done.load(std::memory_order_acquire))
                done.wait(d, std::memory_order_acquire);
        from = phase + 1;
    }
}

/* The task is handed the encoder rather than a thread's record, which the slice tasks set up while a
   late task may still be reading. */
void ZelH264EncoderPreAnalyzeBand_(void* data)
{
    ZelH264Encoder* e = static_cast<ZelH264Encoder*>(data);
    RunSchedule_(e, ZEL_FALSE);
    /* The last touch of the encoder: the next frame or the destruct may go on once it is seen. */
    std::atomic_ref<uint32_t>(e->paTasks).fetch_sub(1, std::memory_order_release);
}

int32_t ZelH264EncoderPreAnalyze_(ZelH264Encoder* encoder, const ZelVideoFrame* frame)
{
    // Must come before the counters are cleared, or a late task from the previous frame could
    // claim a band of this one.
    AwaitPreAnalysisTasks_(encoder);
    ZelH264EncoderPaPrepare_(encoder);
    memset(encoder->barrierCount, 0, sizeof(encoder->barrierCount));
    memset(encoder->bandNext, 0, sizeof(encoder->bandNext));
    encoder->paBackgroundCount = encoder->paSadSum = encoder->paMaxAsd = 0;
    encoder->numThreadsAtFrame = encoder->numThreads;
    const uint32_t threads = encoder->numThreads;
    const ZelH264EncoderSqLyr* base = encoder->sqLyr[0];
    const ZelBool notIdr = base->idrFlag == 0;
    const ZelBool hierarchical = notIdr && ZelH264EncoderPaHierarchical_(base);
    const ZelBool search = hierarchical && base->hmeBuilt && (base->hme.srX != 0 || base->hme.srY != 0);
    /* A phase whose condition fails for the frame runs on into the next one without a barrier. */
    const ZelBool barrier[ZEL_H264ENC_BARRIERS] = {1, notIdr, 1, 1, hierarchical, hierarchical, search, 1};
    // For an IDR frame phases 1, 4, 5 and 6 lose their barrier, so each band runs phase 0, then 1
    // to 2, then 3, then 4 to 7.
    encoder->paBarriers = 0;
    for (uint32_t phase = 0; phase < ZEL_H264ENC_BARRIERS; ++phase)
        encoder->paBarriers = uint8_t(encoder->paBarriers | (barrier[phase] ? 1u << phase : 0u));
    encoder->paBands = threads;
    for (uint32_t k = 0; k < threads; ++k)
    {
        ZelH264EncoderThreadData* t = &encoder->threadData[k];
        t->backgroundCount = t->maxAsd = t->sadSum = 0;
        t->frame = frame;
    }
    std::atomic_ref<uint32_t> tasks(encoder->paTasks);
    for (uint32_t k = 0; k + 1 < threads; ++k)
    {
        // Counted before queuing, as a quick task could otherwise decrement first and wrap the
        // count. A refused task is uncounted and costs only parallelism: the caller takes whatever
        // bands are left.
        tasks.fetch_add(1, std::memory_order_relaxed);
        if (!ZelThreadPoolExecuteBlocking(&encoder->threadPool, ZelH264EncoderPreAnalyzeBand_, encoder))
            tasks.fetch_sub(1, std::memory_order_relaxed);
    }
    RunSchedule_(encoder, ZEL_TRUE);
    // Tallies are kept per band, not per thread, so they can be merged without locking now that
    // the last phase is complete.
    for (uint32_t k = 0; k < threads; ++k)
    {
        const ZelH264EncoderThreadData* t = &encoder->threadData[k];
        encoder->paBackgroundCount += t->backgroundCount;
        encoder->paSadSum += t->sadSum;
        encoder->paMaxAsd = t->maxAsd > encoder->paMaxAsd ? t->maxAsd : encoder->paMaxAsd;
    }
    return ZelH264EncoderPaFinish_(encoder);
}
