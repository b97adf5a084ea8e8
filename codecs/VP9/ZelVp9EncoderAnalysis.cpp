/*
 * Analyses one input picture before it is coded, split into shares of 16x16 blocks that the pool
 * threads and the calling thread work through in lockstep. The frame function picks the history
 * pictures, points each layer's source at its planes, clears the shared totals and barrier counts,
 * starts one job per thread and waits for them. Each job finds background blocks, filters the
 * picture, marks static blocks, scales the picture down layer by layer, carries the static flags
 * down and searches vectors on the lowest layer. The frame function then uses the summed totals
 * for the frame-rate mode, scene-change handling and the next background threshold. Threads must
 * take the same branches, because a barrier opens only when all of them have arrived.
 */
#include "codecs/VP9/ZelVp9Encoder.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/VP9/ZelVp9BlockCost.h"
#include "codecs/VP9/ZelVp9CodecResult.h"
#include "codecs/VP9/ZelVp9EncMotionSearch.h"
#include "codecs/h264enc/ZelH264EncoderPreAnalysis.h"
#include "codecs/h264enc/ZelH264MotionSearch.h"

#include <string.h>

/* Semaphore 0 is the completion barrier shared with the tile and loop-filter phases; 1 to 7 separate
   the analysis phases, 8 the in-place temporal filter from the spatial filter, 9 the vector propagation
   from the final vectors. */
static const uint32_t kDone_ = 0;
static const uint32_t kSpatial_ = 8;
static const uint32_t kPropagated_ = 9;

// Static needs all three low bits: 0x07 and 0x0F count as static, 0x0E does not. Clearing any one
// of them is therefore enough to make a block non-static.
static ZelBool IsStatic_(uint8_t flags)
{
    return (flags & 7) == 7;
}

// Lengthens the run of each static block by one and resets the others to 0, so the flags must be
// final before the call. The range includes last, and the test against mbCount cuts a share that
// reaches past the layer.
static void UpdateStaticRuns_(ZelVp9EncoderSLyr* l, uint32_t first, uint32_t last)
{
    for (uint32_t b = first; b <= last && b < l->mbCount; ++b)
        l->blockInfo[b].staticRun = IsStatic_(l->blockInfo[b].flags) ? l->blockInfo[b].staticRun + 1 : 0;
}

/* The flags block (row, col) of layer l gets from the top layer: those of the block covering its
   top-left corner in the layer above, static only when every covering block is. Worked out from the top
   layer's records alone, so that threads never read what another is writing. */
static uint8_t CarriedFlags_(const ZelVp9EncoderSLyr* l, const ZelVp9EncoderSLyr* top, uint32_t row,
                             uint32_t col)
{
    // The recursion ends at the top layer. Following higher from l must lead to top, as nothing
    // else stops the climb.
    if (l == top)
        return l->blockInfo[row * l->mbCols + col].flags;
    // One block here covers a 2x2 group above. With 5 block rows above, row 2 gives r0 = 4, and
    // since row 5 does not exist r1 stays 4, so the last row is tested twice instead of reading
    // outside the layer.
    const ZelVp9EncoderSLyr* above = l->higher;
    /* an odd size above leaves the last row or column of blocks covered by fewer */
    const uint32_t r0 = 2 * row < above->mbRows ? 2 * row : above->mbRows - 1;
    const uint32_t c0 = 2 * col < above->mbCols ? 2 * col : above->mbCols - 1;
    const uint32_t r1 = r0 + 1 < above->mbRows ? r0 + 1 : r0;
    const uint32_t c1 = c0 + 1 < above->mbCols ? c0 + 1 : c0;
    // The bits above the low three come from the top-left block alone; the other covering blocks
    // only decide whether the static bits survive.
    const uint8_t flags = CarriedFlags_(above, top, r0, c0);
    const ZelBool allStatic = IsStatic_(flags) && IsStatic_(CarriedFlags_(above, top, r0, c1)) &&
                              IsStatic_(CarriedFlags_(above, top, r1, c0)) &&
                              IsStatic_(CarriedFlags_(above, top, r1, c1));
    // If the top-left block has 0x0F and another covering block is not static, the result is 0x08:
    // the static bits go and the rest stays.
    return allStatic ? flags : uint8_t(flags & ~7u);
}

void ZelVp9EncoderPropagateStaticFlags_(ZelVp9EncoderSLyr* top, uint32_t lowerCount, const uint32_t* firsts,
                                        const uint32_t* lasts, ZelBool allBackground)
{
    // Runs advance only on frames of temporal layer 0, so they count those frames and not every
    // picture.
    const ZelBool tl0 = top->temporalLayer == 0;
    if (tl0)
        UpdateStaticRuns_(top, firsts[0], lasts[0]);
    // A share that starts past the layer's end falls back to block 0, which keeps the read in
    // range. The value is used only when the whole picture is background.
    const uint8_t topFlags = top->blockInfo[firsts[0] < top->mbCount ? firsts[0] : 0].flags;
    ZelVp9EncoderSLyr* below = top->lower;
    for (uint32_t j = 1; j <= lowerCount && below != NULL; ++j, below = below->lower)
    {
        // Each thread writes only its own blocks of the lower layer, while the flags it reads
        // belong to the top layer, which must be complete in every share before this call.
        for (uint32_t b = firsts[j]; b <= lasts[j] && b < below->mbCount; ++b)
            below->blockInfo[b].flags =
                allBackground ? topFlags : CarriedFlags_(below, top, b / below->mbCols, b % below->mbCols);
        if (tl0)
            UpdateStaticRuns_(below, firsts[j], lasts[j]);
    }
}

/* ---- barriers ---- */

static void Arrive_(ZelVp9Encoder* e, uint32_t k)
{
    // Counts the caller in without making it wait. The last thread to arrive releases one permit
    // per thread. The count is not reset here but once per frame before the jobs start, so a
    // barrier can be used only once in a frame.
    ZelMutexLock(&e->threadLock);
    const ZelBool last = ++e->barrierCount[k] == e->numThreads;
    ZelMutexUnlock(&e->threadLock);
    if (last)
        for (uint32_t n = 0; n < e->numThreads; ++n)
            ZelSemaphoreRelease_(&e->barrier[k]);
}

// Waits until every thread has called this for k. A thread that skipped the call would leave the
// others waiting, so any condition around a barrier must have the same value in all threads.
static void Barrier_(ZelVp9Encoder* e, uint32_t k)
{
    Arrive_(e, k);
    ZelSemaphoreWait(&e->barrier[k]);
}

/* ---- helpers ---- */

struct AnalysisFrame_
{
    // Each job builds its own copy of this view at its start. The pointers lead to shared state;
    // key and tl0 are fixed for the whole job.
    ZelVp9Encoder* e;
    const ZelVp9EncoderConfigContentBody* c;
    ZelVp9EncoderSLyr* top;
    ZelVp9EncoderSLyr* layers[ZEL_VP9_ENC_INTERNAL_LAYERS]; /* lowest first */
    uint32_t numLayers;
    ZelBool key;
    ZelBool tl0;
};

static AnalysisFrame_ Frame_(ZelVp9Encoder* e)
{
    AnalysisFrame_ f = {};
    f.e = e;
    f.c = ZelVp9EncoderConfigView(e->config);
    f.top = e->sLyrs[e->numSLyrs - 1];
    // With the pre-pass active its layer becomes layers[0], and spatial layer 0 moves to index 1.
    // The jobs' firstBlock, lastBlock, rowOffset and rowShare arrays use this same numbering, with
    // the top layer at numLayers - 1.
    if (e->prePassActive && e->prePassLyr != NULL)
        f.layers[f.numLayers++] = e->prePassLyr;
    for (uint32_t i = 0; i < e->numSLyrs; ++i)
        f.layers[f.numLayers++] = e->sLyrs[i];
    f.key = e->sLyrs[0]->pictureType == ZEL_VP9_ENC_KEY_PICTURE;
    f.tl0 = f.top->temporalLayer == 0;
    return f;
}

static ZelVideoFilterOutput Output_(const ZelPaddedImage* p)
{
    return ZelVideoFilterOutput{p->luma, p->u, p->v, p->lumaStride, p->chromaStride};
}

static ZelVideoFilterPlanes Planes_(const ZelPaddedImage* p)
{
    return ZelVideoFilterPlanes{p->luma, p->u, p->v, p->lumaStride, p->chromaStride};
}

struct Position_
{
    ZelBool above, below, left, right;
};

static Position_ At_(uint32_t i, uint32_t w, uint32_t h)
{
    // In a picture 5 blocks wide and 3 high, block 9 is at x = 4, y = 1: it has neighbours above,
    // below and to the left, but none to the right.
    const uint32_t x = i % w, y = i / w;
    return Position_{y > 0, y + 1 < h, x > 0, x + 1 < w};
}

static uint32_t Threshold_(const ZelVp9EncoderConfigContentBody* c)
{
    const uint16_t* t = ZelTemporalFilterGetBackgroundDetectionLumaBlockThreshold(&c->temporalFilter);
    return t != NULL ? *t : 0;
}

static ZelBool TemporalFilterOn_(const ZelVp9Encoder* e, const ZelVp9EncoderConfigContentBody* c)
{
    // Both the configured switch and the encoder's own temporalFilterActive must be on.
    const uint8_t* on = ZelTemporalFilterGetOn(&c->temporalFilter);
    return on != NULL && *on && e->temporalFilterActive;
}

/* The motion-estimation settings of spatial layer 0 for the frame's temporal layer. */
static const ZelVideoMeConfigContentBody* MeConfig_(const ZelVp9EncoderSLyr* l0)
{
    const ZelVideoEncoderDependencyLayerConfigContentBody* b =
        ZelVideoEncoderDependencyLayerConfigView(l0->basicDLyrCfg);
    // Returns NULL without any temporal-layer settings, and the callers then leave out the
    // hierarchical search. A temporal layer beyond the configured ones uses the last entry.
    if (b == NULL || ZelVectorSize(&b->temporalLayerConfigs) == 0)
        return NULL;
    const size_t n = ZelVectorSize(&b->temporalLayerConfigs);
    const size_t t = l0->temporalLayer < n ? l0->temporalLayer : n - 1;
    const ZelVideoEncoderTemporalLayerConfigContentBody* tl =
        ZelVideoEncoderTemporalLayerConfigView(&b->temporalLayerConfigs.begin[t]);
    return tl != NULL ? ZelVideoMeConfigView(&tl->MeConfig) : NULL;
}

/* ---- background passes ---- */

static void BackgroundPass_(ZelVp9EncAnalysisJob* job, const AnalysisFrame_& f)
{
    // Works on the top layer's share and writes the block records that all later passes read. The
    // thread's largest value stays in the job until the end, but the background count is added to
    // the frame's total at once, because every thread needs that total right after barrier 1.
    ZelVp9Encoder* e = f.e;
    const uint32_t n = f.numLayers - 1;
    const ZelVideoFrame* in = job->frame;
    const ZelVideoFilterPlanes input = {
        ZelVideoFrameGetPlaneData(in, 0), ZelVideoFrameGetPlaneData(in, 1), ZelVideoFrameGetPlaneData(in, 2),
        int32_t(ZelVideoFrameGetPlanePitch(in, 0)), int32_t(ZelVideoFrameGetPlanePitch(in, 1))};
    const ZelVideoFilterPlanes previous = Planes_(&e->sourceHistory[job->historyRef]);
    const ZelVideoFilterOutput current = Output_(&e->sourceHistory[job->historyCur]);
    const ZelVideoFilterOutput filtered = Output_(&e->sourceHistory[2]);
    uint32_t largest = 0;
    const uint32_t count = ZelVideoTemporalFilterAnalyzeBand(
        e->mbAnalysis, &f.c->temporalFilter, &f.c->dynamicRange, &input, &previous, &filtered, job->scratch,
        &current, job->firstBlock[n], job->lastBlock[n], e->mbCols, 4, e->sourceHistoryValid[job->historyRef],
        f.top->rc->base.spatialFilterLevel, ZEL_FALSE, &largest, e->temporalFilterActive);
    job->backgroundBlocks = count;
    job->maxAsd = largest;
    ZelMutexLock(&e->threadLock);
    e->backgroundBlocks += count;
    ZelMutexUnlock(&e->threadLock);
}

static void NeighbourActivity_(ZelVp9EncAnalysisJob* job, const AnalysisFrame_& f)
{
    ZelVp9Encoder* e = f.e;
    const uint32_t n = f.numLayers - 1, w = e->mbCols, h = e->mbRows;
    uint8_t* records = reinterpret_cast<uint8_t*>(e->mbAnalysis);
    const uint32_t threshold = Threshold_(f.c);
    const ZelBool model = !f.top->lowFpsScreen;
    // A negative convergence setting counts as 0, since a plain conversion to unsigned would make
    // it huge.
    const uint32_t limit = uint32_t(f.c->bkgConvergeThresh > 0 ? f.c->bkgConvergeThresh : 0);
    for (uint32_t i = job->firstBlock[n]; i <= job->lastBlock[n]; ++i)
    {
        const Position_ a = At_(i, w, h);
        const uint32_t m = ZelH264EncoderPaNeighbourActivityCount_(records, i, w, a.above, a.below, a.left,
                                                                   a.right, threshold);
        ZelVideoPreAnalysisMb* mb = &e->mbAnalysis[i];
        if (f.tl0)
            mb->flags |= 8;
        // Taken before the state update below, so during the first TL0 frames after a key picture
        // or scene conversion the map keeps the flags as they were before that update.
        mb->mapFlags = mb->flags & 0x0F;
        if (model)
            ZelH264EncoderPaUpdateMbState_(records, m, f.top->temporalLayer, i, threshold, limit);
        // Once more than 6 TL0 frames have passed, the map takes the flags as the state update
        // left them.
        if (f.top->tl0SinceIntra > 6)
            mb->mapFlags = mb->flags & 0x0F;
    }
}

static void NeighbourBackground_(ZelVp9EncAnalysisJob* job, const AnalysisFrame_& f)
{
    ZelVp9Encoder* e = f.e;
    const uint32_t n = f.numLayers - 1, w = e->mbCols, h = e->mbRows;
    uint8_t* records = reinterpret_cast<uint8_t*>(e->mbAnalysis);
    for (uint32_t i = job->firstBlock[n]; i <= job->lastBlock[n]; ++i)
    {
        const Position_ a = At_(i, w, h);
        const uint32_t bg =
            ZelH264EncoderPaNeighbourBgCount_(records, i, w, a.above, a.below, a.left, a.right);
        ZelVideoPreAnalysisMb* mb = &e->mbAnalysis[i];
        // Clearing bit 0 is enough to end the static state: 0x0F becomes 0x0E. This is applied
        // only after more than 6 TL0 frames, to blocks whose neighbour count is below 6.
        if (f.top->tl0SinceIntra > 6 && bg < 6)
            mb->mapFlags &= 0xFE;
        // The layer gets the flags before the neighbour count is packed in above them. With flags
        // 0x0F and a count of 8 the layer stores 0x0F and the record 0x8F; the smoothing later
        // reads the record's low nibble.
        f.top->blockInfo[i].flags = mb->mapFlags;
        mb->mapFlags = uint8_t(mb->mapFlags | (bg << 4));
    }
}

/* Neighbours are read as they were before smoothing (the low nibble kept in the analysis record), so
   that the result does not depend on how the blocks are shared between threads. */
static void SmoothStaticFlags_(ZelVp9EncAnalysisJob* job, const AnalysisFrame_& f)
{
    ZelVp9Encoder* e = f.e;
    const uint32_t n = f.numLayers - 1, w = e->mbCols, h = e->mbRows;
    const auto wasStatic = [&](uint32_t k) { return IsStatic_(uint8_t(e->mbAnalysis[k].mapFlags & 0x0F)); };
    for (uint32_t i = job->firstBlock[n]; i <= job->lastBlock[n]; ++i)
    {
        const Position_ a = At_(i, w, h);
        uint8_t& flags = f.top->blockInfo[i].flags;
        // A static block loses its state when both vertical or both horizontal neighbours exist
        // and neither is static, so a block at the picture edge is not judged along the axis where
        // a neighbour is missing. A non-static block becomes static when all its existing
        // neighbours are, a missing one counting as static.
        if (wasStatic(i))
        {
            if ((a.above && a.below && !wasStatic(i - w) && !wasStatic(i + w)) ||
                (a.left && a.right && !wasStatic(i - 1) && !wasStatic(i + 1)))
                flags &= uint8_t(~7u);
        }
        else if ((!a.above || wasStatic(i - w)) && (!a.below || wasStatic(i + w)) &&
                 (!a.left || wasStatic(i - 1)) && (!a.right || wasStatic(i + 1)))
            flags |= 7;
        // On low-rate synthetic content a block with zero activity is static whatever the
        // neighbour tests above decided.
        if (f.top->lowFpsScreen && e->mbAnalysis[i].activity == 0)
            flags |= 7;
    }
}

/* ---- downscaling ---- */

/* Repeats the last column of rows [row0, row0 + rows) into the 16-aligned width. */
static void ReplicateRight_(uint8_t* plane, int32_t stride, uint32_t width, uint32_t alignedWidth,
                            uint32_t row0, uint32_t rows)
{
    // Nothing to do when the width is already aligned. The test for 0 also protects the read of
    // the last sample at width - 1.
    if (width == 0 || alignedWidth <= width)
        return;
    for (uint32_t r = row0; r < row0 + rows; ++r)
    {
        uint8_t* p = plane + ptrdiff_t(r) * stride;
        memset(p + width, p[width - 1], alignedWidth - width);
    }
}

static void ReplicateBottom_(uint8_t* plane, int32_t stride, uint32_t alignedWidth, uint32_t height,
                             uint32_t alignedHeight)
{
    // Copies the last picture row with its right padding, so that row must have been extended to
    // the right first. A height of 0 leaves the plane untouched.
    for (uint32_t r = height; height != 0 && r < alignedHeight; ++r)
        memcpy(plane + ptrdiff_t(r) * stride, plane + ptrdiff_t(height - 1) * stride, alignedWidth);
}

/* Downscales the job's rows of `from` 2:1 into `to`; rows in chroma rows of `to`. */
static void DownscaleRows_(const ZelPaddedImage* from, ZelVp9EncoderSLyr* to, uint32_t first, uint32_t rows,
                           ZelBool above, ZelBool below, ZelBool lastJob, ZelBool lumaOnly)
{
    // One chroma row of the target stands for two of its luma rows, and each target row for two
    // source rows. Hence first is scaled by 2 for target luma and source chroma, and by 4 for
    // source luma.
    ZelPaddedImage* d = &to->scaledSource;
    const uint32_t w = to->width, h = to->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint32_t aw = to->mbCols * 16, ah = to->mbRows * 16;
    /* the destination rows that hold picture samples */
    const uint32_t lumaRows = 2 * first >= h ? 0 : (2 * (first + rows) > h ? h - 2 * first : 2 * rows);
    // For a target 270 rows high, first = 128 and rows = 8 would reach luma row 272 and chroma row
    // 136. The share is cut to 14 luma rows and 7 chroma rows; the rows up to the aligned height
    // are filled by repetition.
    const uint32_t chromaRows = first >= ch ? 0 : (first + rows > ch ? ch - first : rows);
    if (lumaRows != 0)
    {
        ZelLpfResizeBlk4To1_(from->luma + ptrdiff_t(4 * first) * from->lumaStride, from->lumaStride,
                             d->luma + ptrdiff_t(2 * first) * d->lumaStride, d->lumaStride, w, lumaRows,
                             above, below);
        ReplicateRight_(d->luma, d->lumaStride, w, aw, 2 * first, lumaRows);
    }
    if (!lumaOnly && chromaRows != 0)
        for (int k = 0; k < 2; ++k)
        {
            const uint8_t* s = k == 0 ? from->u : from->v;
            uint8_t* t = k == 0 ? d->u : d->v;
            ZelLpfResizeBlk4To1_(s + ptrdiff_t(2 * first) * from->chromaStride, from->chromaStride,
                                 t + ptrdiff_t(first) * d->chromaStride, d->chromaStride, cw, chromaRows,
                                 above, below);
            ReplicateRight_(t, d->chromaStride, cw, aw / 2, first, chromaRows);
        }
    // Only the job with the picture's last rows fills the rows below the picture, so no two
    // threads write them.
    if (lastJob)
    {
        ReplicateBottom_(d->luma, d->lumaStride, aw, h, ah);
        if (!lumaOnly)
        {
            ReplicateBottom_(d->u, d->chromaStride, aw / 2, ch, ah / 2);
            ReplicateBottom_(d->v, d->chromaStride, aw / 2, ch, ah / 2);
        }
    }
}

static void Downscale_(ZelVp9EncAnalysisJob* job, const AnalysisFrame_& f)
{
    ZelVp9Encoder* e = f.e;
    // Goes from the top layer down, each layer being made from the one just above it. There is no
    // barrier between levels, so from the second level on a thread must keep to the rows it has
    // just written itself.
    const ZelBool lastJob = !job->notLast;
    /* Only the first level reads rows that no other thread writes at the same time. */
    ZelBool firstLevel = ZEL_TRUE;
    for (uint32_t li = f.numLayers - 1; li > 0; --li)
    {
        ZelVp9EncoderSLyr* to = f.layers[li - 1];
        const ZelVp9EncoderSLyr* from = f.layers[li];
        // The pre-pass layer gets luma only.
        const ZelBool prePass = to == e->prePassLyr;
        DownscaleRows_(&from->source, to, job->rowOffset[li - 1], job->rowShare[li - 1],
                       firstLevel && job->notFirst, firstLevel && job->notLast, lastJob, prePass);
        firstLevel = ZEL_FALSE;
    }
}

/* ---- hierarchical motion search ---- */

/* Builds the job's rows of a layer's quarter-size luma (a 4:1 reduction in both directions) over the
   16-aligned source; the reference's quarter picture also gets its margins. */
static void BuildQuarterRows_(const ZelPaddedImage* source, ZelPaddedImage* quarter, uint32_t mbCols,
                              uint32_t first, uint32_t rows, ZelBool pad, ZelBool firstJob, ZelBool lastJob)
{
    if (rows == 0)
        return;
    // Each 16x16 block becomes 4x4 samples here, so 120 block columns give a width of 480. The
    // source row is four times the quarter row.
    const uint32_t qw = 4 * mbCols;
    uint8_t* out = quarter->luma + ptrdiff_t(first) * quarter->lumaStride;
    ZelResizeBlk16To1_(source->luma + ptrdiff_t(4 * first) * source->lumaStride, source->lumaStride, out,
                       quarter->lumaStride, qw, rows);
    if (pad)
        ZelPaddedImagePadPlane(out, quarter->lumaStride, qw, rows, firstJob, lastJob, 32);
}

/* Quarter rows of the job: a quarter of its luma rows. */
static void QuarterRows_(const ZelVp9EncAnalysisJob* job, const ZelVp9EncoderSLyr* l, uint32_t* first,
                         uint32_t* rows)
{
    // Row offsets are in chroma rows, half the luma rows, so halving them again gives quarter
    // rows: offset 16 is luma row 32 and quarter row 8. The last job takes everything that remains
    // up to 4 rows per block row, so that rounding leaves no gap at the bottom.
    const uint32_t total = 4 * l->mbRows;
    const uint32_t f = job->rowOffset[0] / 2;
    const uint32_t n = job->notLast ? job->rowShare[0] / 2 : (total > f ? total - f : 0);
    *first = f < total ? f : total;
    *rows = *first + n > total ? total - *first : n;
}

static ZelVp9Mv HmeVector_(const ZelHme* hme, uint32_t j)
{
    // The low half holds x and the high half y, both signed, in samples of the quarter-size
    // picture. One such sample is 4 full-size samples or 16 quarter-sample units, so a stored 3
    // becomes 48, that is 12 samples.
    const uint32_t v = hme->vectors[j];
    return ZelVp9Mv{int16_t(16 * int16_t(v & 0xFFFF)), int16_t(16 * int16_t(v >> 16))};
}

static uint32_t Sad16At_(ZelVp9BlockCostFunc* cost, const ZelPaddedImage* src, const ZelPaddedImage* ref,
                         uint32_t x, uint32_t y, ZelVp9Mv v)
{
    // The division by 4 drops any fraction. Vectors passed here are multiples of 4, so they
    // address whole samples exactly.
    const uint8_t* s = src->luma + ptrdiff_t(y) * src->lumaStride + x;
    const uint8_t* r = ref->luma + ptrdiff_t(int32_t(y) + v.y / 4) * ref->lumaStride + int32_t(x) + v.x / 4;
    return cost(s, src->lumaStride, r, ref->lumaStride);
}

/* The final vector of every job block of L: zero for static blocks, else the coarse vector, refined
   at whole samples when asked. The predictor is a neighbour's coarse vector, which every thread has
   finished before barrier 7. */
static uint32_t FinalVectors_(ZelVp9EncAnalysisJob* job, ZelVp9EncoderSLyr* l, const ZelPaddedImage* ref,
                              ZelBool searched, ZelBool refine)
{
    ZelVp9BlockCostFunc* cost = ZelVp9BlockCostTable[l->costMethod & 3][4][4];
    const uint32_t w = l->hme != NULL ? l->hme->lambda : 0;
    uint32_t sum = 0;
    for (uint32_t j = job->firstBlock[0]; j <= job->lastBlock[0]; ++j)
    {
        ZelVp9EncBlockInfo* bi = &l->blockInfo[j];
        const uint32_t x = 16 * (j % l->mbCols), y = 16 * (j / l->mbCols);
        ZelVp9Mv v = {0, 0};
        if (!IsStatic_(bi->flags) && searched)
            v = HmeVector_(l->hme, j);
        // Static blocks are measured too, at the zero vector, so the returned sum covers the whole
        // share.
        uint32_t sad = Sad16At_(cost, &l->source, ref, x, y, v);
        if (!IsStatic_(bi->flags) && searched && refine)
        {
            /* The neighbour's coarse vector, not its final one: chained through the final vectors, a block
               whose true vector reaches past the left edge settles elsewhere and pulls every block after it
               in the row off a plain pan. It is also ready in every thread's share before this step. */
            const uint32_t col = j % l->mbCols;
            const ZelVp9Mv p = col != 0         ? HmeVector_(l->hme, j - 1)
                               : j >= l->mbCols ? HmeVector_(l->hme, j - l->mbCols)
                                                : ZelVp9Mv{0, 0};
            // The cost is the SAD plus lambda times the rate of coding the vector against the
            // predictor. A candidate must be strictly cheaper to win, so a tie keeps the earlier
            // vector.
            uint32_t best = sad + w * ZelVp9EncMvRate(v, p);
            // The steps are 2 samples and then 1 sample, in quarter-sample units. Each round tries
            // the 8 positions around a centre fixed at its start, so the result lies at most 3
            // samples from the coarse vector in each direction.
            for (int16_t step : {int16_t(8), int16_t(4)})
            {
                const ZelVp9Mv centre = v;
                for (int16_t dy = -1; dy <= 1; ++dy)
                    for (int16_t dx = -1; dx <= 1; ++dx)
                    {
                        if (dx == 0 && dy == 0)
                            continue;
                        const ZelVp9Mv c = {int16_t(centre.x + dx * step), int16_t(centre.y + dy * step)};
                        const uint32_t s = Sad16At_(cost, &l->source, ref, x, y, c);
                        const uint32_t total = s + w * ZelVp9EncMvRate(c, p);
                        if (total < best)
                        {
                            best = total;
                            v = c;
                            sad = s;
                        }
                    }
            }
        }
        bi->mv[0] = v.x;
        bi->mv[1] = v.y;
        bi->sad = sad;
        sum += sad;
    }
    return sum;
}

static void MotionSearch_(ZelVp9EncAnalysisJob* job, const AnalysisFrame_& f, ZelBool allBackground)
{
    ZelVp9Encoder* e = f.e;
    ZelVp9EncoderSLyr* l = f.layers[0];
    const ZelPaddedImage* ref = e->activeRefs[0];
    // The reference's quarter-size picture hangs on its next link, and that picture's lumaPadded
    // flag tells whether it was already built, so it can be reused when the same reference is
    // searched again.
    ZelPaddedImage* refQuarter = ref != NULL ? ref->next : NULL;
    const ZelBool searchable = !allBackground && l->hme != NULL && l->quarter != NULL && refQuarter != NULL &&
                               (l->hme->srX != 0 || l->hme->srY != 0);
    // Read before barrier 6, because thread 0 sets the flag after it. Read later, threads could
    // disagree on who still has to build rows.
    const ZelBool refBuilt = refQuarter != NULL && refQuarter->lumaPadded;
    uint32_t qFirst = 0, qRows = 0;
    QuarterRows_(job, l, &qFirst, &qRows);
    // This arrival only tells the others that this thread has read the flag; the matching wait
    // below does not mean their rows are built. Barrier 6 gives that guarantee.
    Arrive_(e, 5);
    if (searchable)
    {
        BuildQuarterRows_(&l->source, l->quarter, l->mbCols, qFirst, qRows, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE);
        if (!refBuilt)
            BuildQuarterRows_(ref, refQuarter, l->mbCols, qFirst, qRows, ZEL_TRUE, !job->notFirst,
                              !job->notLast);
    }
    ZelSemaphoreWait(&e->barrier[5]);
    // Marks the static blocks for the search. The marks of all shares are in place once barrier 6
    // opens.
    if (l->hme != NULL)
        for (uint32_t j = job->firstBlock[0]; j <= job->lastBlock[0] && j < l->hme->count; ++j)
            l->hme->bgMarks[j] = IsStatic_(l->blockInfo[j].flags) ? 1 : 0;
    // From here on all shares of both quarter pictures, with the reference's margins, are
    // complete, so the search may read beyond its own rows.
    Barrier_(e, 6);
    if (searchable && job->threadIndex == 0)
        refQuarter->lumaPadded = 1;
    // The vectors are cleared here and not left to the final step, since that step is not reached
    // when there is no reference.
    if (allBackground)
    {
        for (uint32_t j = job->firstBlock[0]; j <= job->lastBlock[0]; ++j)
            l->blockInfo[j].mv[0] = l->blockInfo[j].mv[1] = 0;
    }
    else if (searchable)
    {
        /* The propagation reads the grid vectors of the neighbouring shares, and the final vectors'
           predictors the propagated vectors of the share above. */
        ZelHmeSearch(l->hme, l->quarter, refQuarter, job->firstBlock[0], job->lastBlock[0],
                     ZelH264MeSkipThresholds);
        Barrier_(e, 7);
        ZelHmePropagate(l->hme, l->quarter, refQuarter, job->firstBlock[0], job->lastBlock[0], ZEL_FALSE);
        Barrier_(e, kPropagated_);
    }
    // Without a reference there is nothing to measure against, and the job adds nothing to the
    // frame's SAD.
    if (ref == NULL)
        return;
    const ZelVideoMeConfigContentBody* me = MeConfig_(e->sLyrs[0]);
    job->sadSum += FinalVectors_(job, l, ref, searchable, me != NULL && me->refineHme);
}

/* ---- the job ---- */

void ZelVp9EncoderAnalyseFrameJob_(void* data)
{
    // Runs on every thread with its own share. A key picture skips the static flags and the motion
    // search, but is still filtered and scaled down. The barriers between the steps mark where a
    // thread needs the finished results of the other shares.
    ZelVp9EncAnalysisJob* job = static_cast<ZelVp9EncAnalysisJob*>(data);
    ZelVp9Encoder* e = job->encoder;
    const AnalysisFrame_ f = Frame_(e);
    const uint32_t n = f.numLayers - 1;

    BackgroundPass_(job, f);
    Barrier_(e, 1);
    if (!f.key)
    {
        NeighbourActivity_(job, f);
        Barrier_(e, 2);
        NeighbourBackground_(job, f);
    }
    ZelMutexLock(&e->threadLock);
    // Barrier 1 has made the total final, so every thread gets the same answer here. That matters
    // because the answer decides whether the thread reaches the spatial filter's barrier.
    const ZelBool allBackground = e->backgroundBlocks == e->mbCount;
    ZelMutexUnlock(&e->threadLock);
    if (!allBackground)
    {
        const ZelVideoFilterPlanes previous = Planes_(&e->sourceHistory[job->historyRef]);
        const ZelVideoFilterOutput current = Output_(&e->sourceHistory[job->historyCur]);
        const ZelVideoFilterOutput filtered = Output_(&e->sourceHistory[2]);
        const int32_t level = f.top->rc->base.spatialFilterLevel;
        const ZelBool valid = e->sourceHistoryValid[job->historyRef];
        /* The spatial filter reads the neighbouring shares' edge rows, which their threads filter in
           place in time first: it waits for them. */
        ZelVideoTemporalFilterApplyBand(e->mbAnalysis, &f.c->temporalFilter, &f.c->dynamicRange, &current,
                                        &previous, &filtered, job->scratch, job->firstBlock[n],
                                        job->lastBlock[n], e->mbCols, e->mbRows, 4, valid, 0,
                                        e->temporalFilterActive);
        // Temporal and spatial filtering are two calls with a barrier between them. The first
        // passes level 0, the second turns the temporal part off, so nothing is filtered twice.
        if (level != 0)
        {
            Barrier_(e, kSpatial_);
            ZelVideoTemporalFilterApplyBand(e->mbAnalysis, &f.c->temporalFilter, &f.c->dynamicRange, &current,
                                            &previous, &filtered, job->scratch, job->firstBlock[n],
                                            job->lastBlock[n], e->mbCols, e->mbRows, 4, valid, level,
                                            ZEL_FALSE);
            /* the top layer codes the spatially filtered luma; nobody reads it before barrier 3 */
            if (job->threadIndex == 0)
            {
                e->inputPicture.luma = f.top->source.luma = e->sourceHistory[2].luma;
                e->inputPicture.lumaStride = f.top->source.lumaStride = e->sourceHistory[2].lumaStride;
            }
        }
    }
    // After this the filtered picture is complete and the top layer's source pointer is settled,
    // which the downscaling relies on.
    Barrier_(e, 3);
    if (!f.key && !allBackground)
        SmoothStaticFlags_(job, f);
    Downscale_(job, f);
    // The carrying of flags reads top-layer blocks of other shares, and the motion search needs
    // the lowest layer's whole source, so smoothing and downscaling must both be finished
    // everywhere.
    Barrier_(e, 4);
    if (!f.key)
    {
        // The job's arrays start with the lowest layer, while the function called below expects
        // the top layer first. With three layers, firsts[0] is firstBlock[2] and firsts[2] is
        // firstBlock[0].
        uint32_t firsts[ZEL_VP9_ENC_INTERNAL_LAYERS], lasts[ZEL_VP9_ENC_INTERNAL_LAYERS];
        for (uint32_t k = 0; k < f.numLayers; ++k)
        {
            firsts[k] = job->firstBlock[n - k];
            lasts[k] = job->lastBlock[n - k];
        }
        ZelVp9EncoderPropagateStaticFlags_(f.top, n, firsts, lasts, allBackground);
        /* The lowest layer counts its runs once more over what the carrying counted: on TL0 frames, and
           in temporal mode 3 on TL1 frames too. */
        ZelVp9EncoderSLyr* lowest = f.layers[0];
        // With a single layer, a block that stays static goes from a run of 4 to 6 on a TL0 frame,
        // and from 4 to 5 on a TL1 frame in temporal mode 3.
        if (lowest->temporalLayer == 0 || (lowest->temporalLayer == 1 && f.c->temporalMode == 3))
            UpdateStaticRuns_(lowest, job->firstBlock[0], job->lastBlock[0]);
        const ZelVideoMeConfigContentBody* me = MeConfig_(e->sLyrs[0]);
        if (me != NULL && me->method == ZEL_ME_METHOD_HIERARCHICAL)
            MotionSearch_(job, f, allBackground);
    }
    // The totals are merged under the same lock as the completion count, so they are complete when
    // the last job releases the waiting caller. The jobs themselves do not wait here.
    ZelMutexLock(&e->threadLock);
    e->frameSad += job->sadSum;
    e->maxAsd = job->maxAsd > e->maxAsd ? job->maxAsd : e->maxAsd;
    const ZelBool last = ++e->barrierCount[kDone_] == e->numThreads;
    ZelMutexUnlock(&e->threadLock);
    if (last)
        for (uint32_t k = 0; k < e->numThreads; ++k)
            ZelSemaphoreRelease_(&e->barrier[kDone_]);
}

/* ---- the frame ---- */

/* The pre-search prices vectors as the H.264 encoder does at the QP nearest the q (0 to 255) that layer 0
   last used at the frame's temporal layer. */
static void SetHmeLambda_(ZelVp9Encoder* e)
{
    // Must run before the jobs start, since they read the lambda while choosing vectors. The
    // pre-pass layer gets the same value, as it may be the one searched.
    ZelVp9EncoderSLyr* l0 = e->sLyrs[0];
    const ZelVideoMeConfigContentBody* me = MeConfig_(l0);
    if (l0->pictureType == ZEL_VP9_ENC_KEY_PICTURE || me == NULL || me->method != ZEL_ME_METHOD_HIERARCHICAL ||
        l0->rc == NULL)
        return;
    const uint32_t tl = l0->temporalLayer < 4 ? l0->temporalLayer : 3;
    const int32_t q = l0->rc->base.lastQp[tl];
    // Multiplying by 3276 and shifting by 14 divides by about 5. A q of 100 gives 103 * 3276 >> 14
    // = 20, and 255 gives 51. A negative q counts as 0.
    const uint32_t k = uint32_t(((q < 0 ? 0 : q > 255 ? 255 : q) + 3) * 3276) >> 14;
    const uint32_t qp = k < 51 ? k : 51;
    for (ZelVp9EncoderSLyr* l : {l0, e->prePassLyr})
        if (l != NULL && l->hme != NULL)
            ZelHmeSetLambda(l->hme, tl, qp, ZelH264MeLambdaTable[qp]);
}

static void AdaptBackgroundThreshold_(ZelVp9Encoder* e, ZelVp9EncoderConfigContentBody* c)
{
    // Builds a histogram of block activity and puts the threshold a little above the point where
    // its main peak has died away. The bins carry over from earlier frames, so the threshold moves
    // gradually.
    uint32_t* bins = e->analysisSummary;
    for (uint32_t i = 0; i < e->mbCount; ++i)
    {
        const uint32_t sad = e->mbAnalysis[i].activity;
        // Bin 0 takes values below 16; after that each bin is 4 wide, so 16 to 19 fall in bin 1
        // and 20 to 23 in bin 2. Larger values collect in the last bin.
        const uint32_t bin = sad < 16 ? 0 : sad / 4 - 3;
        bins[bin < ZEL_VP9_ENC_SAD_BINS ? bin : ZEL_VP9_ENC_SAD_BINS - 1] += 1;
    }
    // The search starts at bin 1, so the nearly unchanged blocks of bin 0 cannot form the peak.
    uint32_t peak = 0, k = 1;
    for (uint32_t b = 1; b < ZEL_VP9_ENC_SAD_BINS; ++b)
        if (bins[b] > peak)
        {
            peak = bins[b];
            k = b;
        }
    // With a peak of 1000 in bin 5, the first later bin holding fewer than 200 ends the search. If
    // that is bin 9, the threshold becomes 4 * 9 + 32 = 68. The result lies between 40 and 320.
    uint32_t j = k + 1;
    /* less than 20 % of the peak, compared without a division */
    while (j < ZEL_VP9_ENC_SAD_BINS - 1 && 5 * bins[j] >= peak)
        ++j;
    const uint32_t t = 4 * j + 32;
    ZelTemporalFilterSetBackgroundDetectionLumaBlockThreshold(&c->temporalFilter,
                                                              uint16_t(t < 320 ? t : 320));
    // Dividing all bins by 4 once the peak exceeds twice the block count keeps the histogram
    // bounded around its peak and lets older frames fade.
    if (peak > 2 * e->mbCount)
        for (uint32_t b = 0; b < ZEL_VP9_ENC_SAD_BINS; ++b)
            bins[b] /= 4;
}

/* With a spatial filter level on spatial layer 0 below the top, its luma is filtered once every
   thread's rows are down. */
static void FilterLayer0_(ZelVp9Encoder* e)
{
    // With a single spatial layer, layer 0 is the top layer, which the jobs have already filtered.
    // If the filter call reports failure, the source stays on the unfiltered scaled picture.
    ZelVp9EncoderSLyr* l0 = e->sLyrs[0];
    if (e->numSLyrs < 2 || l0->rc->base.spatialFilterLevel == 0)
        return;
    uint8_t scratch[1096];
    if (ZelVideoSpatialFilterPlane(l0->scaledSource.luma, l0->scaledSource.lumaStride,
                                   l0->filteredSource.luma, l0->filteredSource.lumaStride,
                                   uint32_t(l0->rc->base.spatialFilterLevel), scratch, 16 * l0->mbCols,
                                   16 * l0->mbRows))
    {
        l0->source.luma = l0->filteredSource.luma;
        l0->source.lumaStride = l0->filteredSource.lumaStride;
    }
}

int32_t ZelVp9EncoderAnalyseFrame_(ZelVp9Encoder* e, const ZelVideoFrame* frame)
{
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    ZelVp9EncoderSLyr* l0 = e->sLyrs[0];
    ZelVp9EncoderSLyr* top = e->sLyrs[e->numSLyrs - 1];
    // With the toggle at 0, phases 2 and 3 compare with picture 0 and write picture 1. Phase 0
    // does the same in temporal mode 2 and otherwise uses picture 1 for both. Any other phase uses
    // picture 0 for both.
    const uint32_t t = e->tl0Toggle & 1, phase = l0->temporalState.patternState;
    uint32_t ref = t, cur = t;
    if (phase == 2 || phase == 3)
        cur = t ^ 1;
    else if (phase == 0)
    {
        if (c->temporalMode == 2)
            cur = t ^ 1;
        else
            ref = cur = t ^ 1;
    }
    /* without the middle history picture both indices share picture 0 */
    if (!e->sourceHistoryBuilt[1])
        ref = cur = 0;
    // With the filter on, the picture to code is the history picture the jobs write; otherwise it
    // is the caller's frame itself.
    const ZelBool filterOn = TemporalFilterOn_(e, c);
    if (filterOn)
        ZelPaddedImageCopyPlanes(&e->inputPicture, &e->sourceHistory[cur]);
    else
        ZelPaddedImageSetPlanesFromFrame(&e->inputPicture, frame);
    ZelPaddedImageCopyPlanes(&top->source, &e->inputPicture);
    // Set again on every frame, because filtering layer 0 may have moved its luma to the filtered
    // picture on the frame before.
    for (uint32_t i = 0; i + 1 < e->numSLyrs; ++i)
        ZelPaddedImageCopyPlanes(&e->sLyrs[i]->source, &e->sLyrs[i]->scaledSource);
    if (e->prePassLyr != NULL)
        ZelPaddedImageCopyPlanes(&e->prePassLyr->source, &e->prePassLyr->scaledSource);
    // Records gathered against a history picture that is no longer valid must not influence this
    // frame.
    if (!e->sourceHistoryValid[ref])
        memset(e->mbAnalysis, 0, sizeof(ZelVideoPreAnalysisMb) * e->mbCount);
    // Has to happen before the first job is queued: with an old count the barriers would not open
    // at the right arrival.
    memset(e->barrierCount, 0, sizeof(e->barrierCount));
    e->frameSad = e->backgroundBlocks = e->maxAsd = 0;
    SetHmeLambda_(e);
    for (uint32_t k = 0; k < e->numThreads; ++k)
    {
        ZelVp9EncAnalysisJob* job = &e->analysisJobs[k];
        job->backgroundBlocks = job->maxAsd = job->sadSum = 0;
        job->frame = frame;
        job->historyRef = ref;
        job->historyCur = cur;
    }
    for (uint32_t k = 1; k < e->numThreads; ++k)
        ZelVp9EncoderRunJob_(e, ZelVp9EncoderAnalyseFrameJob_, &e->analysisJobs[k]);
    ZelVp9EncoderAnalyseFrameJob_(&e->analysisJobs[0]);
    // The last job releases one permit per thread but only this caller takes them. Taking all of
    // them leaves the semaphore empty for the next phase that shares it.
    for (uint32_t k = 0; k < e->numThreads; ++k)
        ZelSemaphoreWait(&e->barrier[kDone_]);
    FilterLayer0_(e);

    const ZelVideoAdaptiveFrameRateConfigContentBody* afr =
        ZelVideoAdaptiveFrameRateConfigView(&c->adaptiveFrameRate);
    // Comes before the scene-change step, which reads this state to tell whether the frame rate is
    // running low.
    if (c->synthetic && afr != NULL && afr->enable)
        ZelAfrUpdateFpsMode_(e->afr, e->backgroundBlocks, e->mbCount, e->frameSad, l0->mbCount,
                             e->frameIntervalNs, e->frameRate, e->maxAsd);
    if (c->sceneChangeHandling)
        ZelVp9EncoderProcessSceneChange(e);
    // The temporal layer is read after scene-change handling, so a frame just turned into TL0 is
    // included.
    if (top->temporalLayer == 0 && e->sourceHistoryValid[ref])
    {
        /* Writing the threshold may copy a shared configuration: the layers' links follow it. */
        ZelVp9EncoderConfigContentBody* edit = ZelVp9EncoderConfigEdit(e->config);
        if (edit != NULL)
        {
            AdaptBackgroundThreshold_(e, edit);
            ZelVp9EncoderRelinkSLyrs_(e);
        }
        // The edit may have replaced the configuration body, so the old pointer must not be used
        // after it.
        c = ZelVp9EncoderConfigView(e->config);
    }
    // History is dropped when neither the filter nor a background SAD allowance uses it. Otherwise
    // a frame whose layer 0 is kept as a reference makes both of its history pictures valid, and
    // any other frame leaves the marks as they were.
    const uint16_t* sadAllowed = ZelTemporalFilterGetSadAllowedForBackgroundY(&c->temporalFilter);
    if (!filterOn && (sadAllowed == NULL || *sadAllowed == 0))
        e->sourceHistoryValid[0] = e->sourceHistoryValid[1] = 0;
    else if (l0->isReference)
        e->sourceHistoryValid[cur] = e->sourceHistoryValid[ref] = 1;
    return 0;
}

/* ---- scene change ---- */

void ZelVp9EncoderSLyrForceIntra_(ZelVp9EncoderSLyr* l)
{
    // Only spatial layer 0 becomes a key frame in its header. The layers above belong to the same
    // key picture but keep the non-key frame type with intraOnly off.
    l->pictureType = ZEL_VP9_ENC_KEY_PICTURE;
    l->header.frameType = l->sIndex == 0 ? 0 : 1;
    l->header.intraOnly = l->sIndex == 0 ? 1 : 0;
    l->header.errorResilientMode = 1;
}

int32_t ZelVp9EncoderProcessSceneChange(ZelVp9Encoder* e)
{
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    ZelVp9EncoderSLyr* l0 = e->sLyrs[0];
    const ZelBool lowFpsScreen = c != NULL && c->synthetic && e->afr->highFrameRate == 0;
    uint32_t level =
        ZelVideoSceneChangeDetection(e->backgroundBlocks, e->mbCount, e->frameSad, l0->mbCount, lowFpsScreen);
    const ZelBool key = l0->pictureType == ZEL_VP9_ENC_KEY_PICTURE;
    // Changes the frame only at level 2 or 3, after more than 5 TL0 frames since the last key
    // picture or conversion. Level 3 makes it intra, while level 2 only lifts a higher temporal
    // layer to TL0 and leaves a TL0 frame as it is.
    if (level >= 2 && l0->tl0SinceIntra > 5 && !key)
    {
        // Kept from before the conversion, because the loop below sets the layer's own value to 0
        // while its condition still needs the old one.
        const uint32_t tl = l0->temporalLayer;
        if (level == 3)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelVp9EncoderStsLogCategory(), "Convert TL%u to intra frame", tl);
            for (uint32_t i = 0; i < e->numSLyrs; ++i)
            {
                e->sLyrs[i]->tl0SinceIntra = 0;
                ZelVp9EncoderSLyrForceIntra_(e->sLyrs[i]);
            }
            if (tl != 0)
                e->tl0Toggle ^= 1;
        }
        else if (tl > 0)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelVp9EncoderStsLogCategory(), "Convert TL%u to TL0 frame", tl);
            for (uint32_t i = 0; i < e->numSLyrs; ++i)
                e->sLyrs[i]->tl0SinceIntra = 0;
            // In phases 0, 2 and 3 with both history pictures built, this frame was stored
            // opposite the toggle. Flipping it makes that picture the one the toggle names for
            // later frames.
            e->tl0Toggle ^= 1;
        }
        // Turns the frame into a reference of temporal layer 0 in every spatial layer and marks
        // the reconstruction to match, so that both descriptions of the frame agree.
        for (uint32_t i = 0; (level == 3 || tl > 0) && i < e->numSLyrs; ++i)
        {
            ZelVp9EncoderSLyr* l = e->sLyrs[i];
            l->temporalLayer = 0;
            l->temporalState.patternState = 1;
            l->isReference = 1;
            if (l->recon != NULL)
            {
                l->recon->temporalClass = 0;
                l->recon->cyclePosition = 0;
                l->recon->isReference = 1;
            }
        }
    }
    // A key picture, requested or just made by the conversion above, reports at least level 1 even
    // when no change was detected.
    if (key || l0->pictureType == ZEL_VP9_ENC_KEY_PICTURE)
        level = level < 1 ? 1 : level;
    for (uint32_t i = 0; i < e->numSLyrs; ++i)
        e->sLyrs[i]->sceneChangeLevel = uint8_t(level);
    return 0;
}
