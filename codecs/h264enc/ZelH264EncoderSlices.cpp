#include "codecs/h264enc/ZelH264EncoderMb.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264Cavlc.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264Deblock.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelH264IntraPrediction.h"
#include "codecs/H264/ZelH264MbCopy.h"
#include "codecs/H264/ZelH264ResidualPrediction.h"
#include "codecs/h264enc/ZelH264EncoderCavlc.h"
#include "codecs/h264enc/ZelH264EncoderHeaders.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{

/* Room beyond a NAL unit's budget for the macroblock that crosses it: the largest macroblock the
   writers can produce, with its emulation-prevention bytes, and the slice's closing bits. */
constexpr uint32_t kStagingMargin_ = 16384;
/* What the closing of a NAL unit may add after the budget test: a skip run, the trailing bits or the
   CABAC flush, and their emulation-prevention bytes. */
constexpr uint32_t kClosingBytes_ = 16;

struct Residual_
{
    alignas(16) int16_t luma[256];
    alignas(16) int16_t cb[64];
    alignas(16) int16_t cr[64];
};

/* The availability of a macroblock in column x in a NAL unit that starts at first. */
uint8_t Availability_(uint32_t addr, uint32_t x, uint32_t first, uint32_t widthMbs)
{
    /* The tests compare with the unit's first macroblock and the one a row below it: no difference
       that could wrap, and no branch. */
    const uint32_t below = first + widthMbs;
    return uint8_t((x > 0 && addr > first ? ZEL_H264_AVAIL_LEFT : 0) |
                   (addr >= below ? ZEL_H264_AVAIL_TOP : 0) |
                   (x + 1 < widthMbs && addr + 1 >= below ? ZEL_H264_AVAIL_TOP_RIGHT : 0) |
                   (x > 0 && addr > below ? ZEL_H264_AVAIL_TOP_LEFT : 0));
}

/* Neighbours that constrained intra prediction may not use: those coded inter. */
uint8_t IntraAvailability_(const ZelH264EncoderSqLyr* layer, uint32_t addr, uint8_t flags)
{
    if (!layer->pps->constrained_intra_pred_flag)
        return flags;
    const ZelH264MbData* mbs = layer->mbCoding;
    const uint32_t w = layer->widthMbs;
    if ((flags & ZEL_H264_AVAIL_LEFT) && mbs[addr - 1].typeCode > ZEL_H264_MB_MAX_INTRA)
        flags &= uint8_t(~ZEL_H264_AVAIL_LEFT);
    if ((flags & ZEL_H264_AVAIL_TOP) && mbs[addr - w].typeCode > ZEL_H264_MB_MAX_INTRA)
        flags &= uint8_t(~ZEL_H264_AVAIL_TOP);
    if ((flags & ZEL_H264_AVAIL_TOP_RIGHT) && mbs[addr - w + 1].typeCode > ZEL_H264_MB_MAX_INTRA)
        flags &= uint8_t(~ZEL_H264_AVAIL_TOP_RIGHT);
    if ((flags & ZEL_H264_AVAIL_TOP_LEFT) && mbs[addr - w - 1].typeCode > ZEL_H264_MB_MAX_INTRA)
        flags &= uint8_t(~ZEL_H264_AVAIL_TOP_LEFT);
    return flags;
}

uint8_t ModeCode_(uint32_t mode, uint32_t mostProbable)
{
    return uint8_t(mode == mostProbable ? 0x80 : mode < mostProbable ? mode : mode - 1);
}

const ZelVideoMeConfigContentBody* MeConfig_(const ZelH264EncoderSqLyr* layer)
{
    return ZelVideoMeConfigView(
        ZelH264EncoderConfigGetMeConfig(layer->config, layer->dependencyId, layer->temporalId));
}

/* Whether the layer's inherited vectors are costed ahead of its macroblocks in this frame. */
bool WalksInherited_(const ZelH264EncoderSqLyr* layer)
{
    const ZelVideoMeConfigContentBody* me = MeConfig_(layer);
    return layer->givenCosts != NULL && layer->lowerLyr != NULL && me != NULL &&
           me->method >= ZEL_ME_METHOD_HIERARCHICAL && layer->sliceData[0].header.slice_type != 12;
}

/* Whether the lower layer's slice threads take the layer's costs behind their own coding. A 2:1 layer
   over the whole lower picture reads only the co-located lower macroblock of each of its own and
   predicts from pictures of its own, which the lower layer's coding leaves alone; a quality layer
   may predict from the lower layer's pictures, which change when that layer is done. */
bool FollowsLower_(const ZelH264EncoderSqLyr* layer)
{
    const ZelH264InterLayerGeometry* g = &layer->interLayerTables;
    const ZelH264EncoderSqLyr* lower = layer->lowerLyr;
    return !layer->inheritedFollowOff && layer->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE &&
           g->cropLeft <= 0 && g->cropTop <= 0 && lower != NULL && layer->widthMbs <= 2 * lower->widthMbs &&
           layer->heightMbs <= 2 * lower->heightMbs && WalksInherited_(layer);
}

/* After a slice of the lower layer has coded lower macroblocks from..to-1: the upper layer's records
   above them are derived, the slice's progress is published, and the walk takes their costs, while
   the other slices are still coding. */
void FollowUnit_(ZelH264EncoderSqLyr* lower, ZelH264EncoderSlice* slice, uint32_t from, uint32_t to)
{
    ZelH264EncoderSqLyr* upper = lower->upperLyr;
    const ZelH264InterLayerGeometry* g = &upper->interLayerTables;
    const ZelSvcScaledRegion region = {g->cropLeft, g->cropTop, g->cropRight, g->cropBottom};
    const uint32_t lw = lower->widthMbs, uw = upper->widthMbs, uh = upper->heightMbs;
    for (uint32_t i = from; i < to; ++i)
    {
        const uint32_t x = 2 * (i % lw), y = 2 * (i / lw);
        for (uint32_t dy = 0; dy < 2 && y + dy < uh; ++dy)
            for (uint32_t dx = 0; dx < 2 && x + dx < uw; ++dx)
            {
                const uint32_t a = (y + dy) * uw + x + dx;
                ZelSvcInferMbRange_(ZEL_FALSE, &region, ZEL_SVC_RATIO_2TO1, ZEL_FALSE, upper->mbCoding,
                                    lower->mbCoding, uw, uh, lw, lower->heightMbs, a, a, ZEL_TRUE);
            }
    }
    std::atomic_ref<uint32_t>(slice->walkProgress).store(to, std::memory_order_release);
    ZEL_TEST_HOOK("h264enc.follow.unit");
    ZelH264MbCostInheritedVectors_(slice, upper, slice->firstMb, slice->lastMb);
}

const ZelVideoEncoderTemporalLayerConfigContentBody* TemporalConfig_(const ZelH264EncoderSqLyr* layer)
{
    return layer->temporalConfig != NULL ? ZelVideoEncoderTemporalLayerConfigView(layer->temporalConfig)
                                         : NULL;
}

/* Where the macroblock lies in the layer's source and reconstruction. */
struct MbPlanes_
{
    ZelH264EncoderPlanes src, rec;
};

MbPlanes_ Planes_(const ZelH264EncoderSqLyr* layer, const ZelH264MbData* mb, uint32_t x, uint32_t y)
{
    const ZelPaddedImage* in = layer->inputPic;
    const ZelPaddedImage* out = layer->curPic;
    MbPlanes_ p;
    p.src.luma = in->luma + mb->sourceOffset[0];
    p.src.cb = in->u + mb->sourceOffset[1];
    p.src.cr = in->v + mb->sourceOffset[1];
    p.src.lumaStride = in->lumaStride;
    p.src.chromaStride = in->chromaStride;
    p.rec.luma = out->luma + ptrdiff_t(16 * y) * out->lumaStride + 16 * x;
    p.rec.cb = out->u + ptrdiff_t(8 * y) * out->chromaStride + 8 * x;
    p.rec.cr = out->v + ptrdiff_t(8 * y) * out->chromaStride + 8 * x;
    p.rec.lumaStride = out->lumaStride;
    p.rec.chromaStride = out->chromaStride;
    return p;
}

/* The reconstruction's lines are cold when a macroblock first writes them: each macroblock asks for a
   quarter of the luma rows and of the chroma rows a line ahead of its own. */
void PrefetchReconstruction_(const MbPlanes_& p, uint32_t mbX)
{
    for (uint32_t k = 4 * (mbX & 3); k < 4 * (mbX & 3) + 4; ++k)
        __builtin_prefetch(p.rec.luma + ptrdiff_t(k) * p.rec.lumaStride + 64, 1);
    for (uint32_t k = 2 * (mbX & 3); k < 2 * (mbX & 3) + 2; ++k)
    {
        __builtin_prefetch(p.rec.cb + ptrdiff_t(k) * p.rec.chromaStride + 64, 1);
        __builtin_prefetch(p.rec.cr + ptrdiff_t(k) * p.rec.chromaStride + 64, 1);
    }
}

} // namespace

uint32_t ZelH264EncoderIntraTypeBits_(ZelBool againstInter, ZelBool nxn)
{
    if (!againstInter)
        return nxn ? 6 : 3;
    /* ue(v) lengths of the codes: 5 for 16x16, the NxN flag (1) plus 6 for NxN. */
    return nxn ? 7 : 5;
}

namespace
{

/* The 4x4 and 2x2 block availability maps of each of the 16 neighbour sets (the maps read only the
   four neighbour bits), built once by the shared rule rather than for every macroblock. */
struct AvailabilityMaps_
{
    uint8_t luma[16][16];
    uint8_t chroma[16][4];
    AvailabilityMaps_()
    {
        for (uint32_t f = 0; f < 16; ++f)
            ZelBlockAvailabilityMapsInit(luma[f], 4, chroma[f], 2, uint8_t(f));
    }
};

const AvailabilityMaps_& BlockMaps_()
{
    static const AvailabilityMaps_ maps;
    return maps;
}

/* Intra luma: 4x4 blocks coded in place, compared with the best 16x16 mode; the winner's levels
   and modes end in the work record and the record, its reconstruction in the picture. When 16x16
   wins, its prediction stays in the work record and its mode in intraPredModes[0], for
   IntraFinish_. The cost includes the winner's mb_type bits: a record that holds an inter candidate
   prices intra as a P slice codes it against that candidate. QP and lambda are the macroblock's, set
   before. */
/* A caller that rejects every luma cost above rejectAbove gets, once NxN can no longer come under it
   and neither does 16x16, a cost above it and no finished NxN pass. The bound is the caller's running
   total, which no record holds. */
void ZelH264EncoderIntraLumaDecision_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                                      ZelH264MbData* mb, uint8_t flags, const uint8_t* src, int32_t srcStride,
                                      uint8_t* rec, int32_t recStride, uint32_t* cost, bool* isNxN,
                                      uint32_t rejectAbove = 0xFFFFFFFFu)
{
    ZelH264EncoderMbWork* work = &slice->work;
    const uint32_t qp = mb->qp[0], lambda = work->lambda;
    const ZelBool againstInter = mb->typeCode > ZEL_H264_MB_MAX_INTRA ? ZEL_TRUE : ZEL_FALSE;
    uint32_t cost16, mode16;
    ZelH264EncoderIntra16x16Search_(src, srcStride, rec, recStride, flags, &cost16, &mode16, work->predLuma,
                                    15, ZEL_FALSE);
    cost16 += lambda * ZelH264EncoderIntraTypeBits_(againstInter, ZEL_FALSE);

    /* NxN: each block predicted from the reconstruction of those before it. */
    mb->typeCode = ZEL_H264_MB_I_NXN_4X4;
    const uint8_t* map = BlockMaps_().luma[flags & 15];
    uint32_t costNxN = lambda * ZelH264EncoderIntraTypeBits_(againstInter, ZEL_TRUE);
    work->cbpLuma = 0;
    /* Block costs are never negative, so once the sum reaches the 16x16 cost NxN has lost. What the
       pass leaves unwritten is the loser's: the 16x16 coding, or the coder that rejects intra,
       overwrites the levels and the reconstruction, and intraPredModes[1..15] are read only for NxN. */
    const bool rejected16 = cost16 > rejectAbove;
    for (uint32_t k = 0; k < 16 && costNxN < cost16 && (!rejected16 || costNxN <= rejectAbove); ++k)
    {
        const uint32_t x = ZelH264EncoderBlockX(k), y = ZelH264EncoderBlockY(k);
        const uint32_t mpm = ZelPredIntraNxNMode_(mb, k, layer->widthMbs, map[k], ZEL_FALSE);
        alignas(16) uint8_t pred[16];
        uint32_t blockCost, mode;
        ZelH264EncoderIntra4x4Search_(src + y * srcStride + x, srcStride, rec + y * recStride + x, recStride,
                                      map[k], lambda, &blockCost, &mode, pred, mpm, 0x1FF);
        costNxN += blockCost;
        mb->intraPredModes[k] = uint8_t(mode);
        work->intraModeCodes[k] = ModeCode_(mode, mpm);
        ZelH264EncoderReconIntra4x4Block_(src + y * srcStride + x, srcStride, pred, rec + y * recStride + x,
                                          recStride, k, qp, work);
    }
    *isNxN = costNxN < cost16;
    if (*isNxN)
    {
        *cost = costNxN;
        return;
    }
    /* The NxN pass writes neither the prediction buffer nor the samples the 16x16 modes read. */
    mb->intraPredModes[0] = uint8_t(mode16);
    *cost = cost16;
}

/* Intra chroma: the mode of both components over the macroblock's planes; its predictions stay in the
   work record. Returns the cost. */
uint32_t ZelH264EncoderIntraChromaDecision_(ZelH264EncoderSlice* slice, uint8_t flags, const MbPlanes_& p,
                                            uint32_t lambda, uint32_t* mode)
{
    return ZelH264EncoderIntraChromaSearch_(p.src.cb, p.src.cr, p.src.chromaStride, p.rec.cb, p.rec.cr,
                                            p.rec.chromaStride, flags, lambda, mode, &slice->work);
}

/* Codes an intra macroblock whose luma decision ZelH264EncoderIntraLumaDecision_ has just made; returns nothing, fills
   the record. chromaSearched: the chroma mode of a search already made, whose prediction the work
   still holds (the luma searches write neither it nor the chroma samples it read), or -1. */
void IntraFinish_(ZelH264EncoderSlice* slice, ZelH264MbData* mb, uint8_t flags, const MbPlanes_& p,
                  uint32_t qp, uint32_t lambda, bool nxn, bool pSlice, int32_t chromaSearched = -1)
{
    ZelH264EncoderMbWork* work = &slice->work;
    if (!nxn)
    {
        /* The 16x16 prediction and mode are ZelH264EncoderIntraLumaDecision_'s: a search again would find the same. */
        work->cbpLuma = uint8_t(ZelH264EncoderReconIntra16x16_(p.src.luma, p.src.lumaStride, p.rec.luma,
                                                               p.rec.lumaStride, qp, work));
        mb->typeCode = ZEL_H264_MB_I_16X16;
    }
    else
        mb->typeCode = ZEL_H264_MB_I_NXN_4X4;
    uint32_t chromaMode = uint32_t(chromaSearched);
    if (chromaSearched < 0)
        ZelH264EncoderIntraChromaDecision_(slice, flags, p, lambda, &chromaMode);
    work->chromaState =
        uint8_t(ZelH264EncoderReconChroma_(p.src.cb, p.src.cr, p.src.chromaStride, p.rec.cb, p.rec.cr,
                                           p.rec.chromaStride, mb->qp[1], mb->qp[2], ZEL_TRUE, work));
    mb->intra_chroma_pred_mode = uint8_t(chromaMode);
    mb->transform_size_8x8_flag = 0;
    mb->coded_block_pattern = uint8_t(16 * work->chromaState + (work->cbpLuma & 15));
    mb->mb_type =
        nxn ? 0 : uint8_t(1 + mb->intraPredModes[0] + 4 * work->chromaState + (work->cbpLuma ? 12 : 0));
    if (pSlice)
        mb->mb_type = uint8_t(mb->mb_type + 5);
    memset(mb->ref_idx_l0, ZEL_H264_REF_INTRA, sizeof(mb->ref_idx_l0));
    memset(mb->mv, 0, sizeof(mb->mv));
    memset(mb->mvd, 0, sizeof(mb->mvd));
}

/* The reference picture of a P slice: the first of list 0. */
const ZelPaddedImage* Reference_(const ZelH264EncoderSqLyr* layer)
{
    const ZelH264Dpb* dpb = layer->refManager;
    return dpb != NULL && dpb->listSize[0] != 0 ? dpb->list[0][0] : NULL;
}

/* The pictures of list 0, all of which the slice header makes active. */
uint32_t References_(const ZelH264Dpb* dpb, const ZelPaddedImage* const** list)
{
    *list = dpb != NULL ? dpb->list[0] : NULL;
    if (dpb == NULL)
        return 0;
    return dpb->listSize[0];
}

/* After the writer: what deblocking and the next macroblocks read of the record. */
void FinishRecord_(const ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, ZelH264MbData* mb,
                   bool enhancement = false)
{
    const ZelH264EncoderSqLyr* lower = layer->lowerLyr;
    const bool sameSize = enhancement && lower != NULL && layer->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_ONE &&
                          lower->widthMbs == layer->widthMbs && lower->heightMbs == layer->heightMbs;
    const ZelH264MbData* lowerMb = sameSize ? &lower->mbCoding[mb - layer->mbCoding] : NULL;
    /* Without luma levels of its own, a macroblock that builds on the one below has that one's transform
       size, as the decoder infers it: its edges and its neighbours' contexts follow from it. */
    if (lowerMb != NULL && (mb->coded_block_pattern & 15) == 0)
    {
        const uint8_t t = lowerMb->typeCode;
        const bool inter = mb->typeCode > ZEL_H264_MB_MAX_INTRA, lowerInter = t > ZEL_H264_MB_MAX_INTRA;
        const bool inferred =
            (mb->base_mode_flag &&
             (t == ZEL_H264_MB_I_BL || t == ZEL_H264_MB_I_NXN_4X4 || t == ZEL_H264_MB_I_NXN_8X8 ||
              (t == ZEL_H264_MB_I_PCM && mb->coded_block_pattern == 0))) ||
            (mb->residual_prediction_flag && inter && lowerInter);
        if (inferred && (inter || mb->typeCode == ZEL_H264_MB_I_NXN_4X4 || mb->typeCode == ZEL_H264_MB_I_BL))
            mb->transform_size_8x8_flag = lowerMb->transform_size_8x8_flag != 0;
    }
    /* Above the base layer an inter macroblock's edges follow its residual samples, which its coder
       has checked already. */
    if (enhancement && mb->typeCode > ZEL_H264_MB_MAX_INTRA)
        ;
    else if (mb->transform_size_8x8_flag)
        for (uint32_t b8 = 0; b8 < 4; ++b8)
        {
            const uint8_t* t = &mb->totalCoeff[4 * b8];
            memset(&mb->nonZero[4 * b8], 2 * ((t[0] | t[1] | t[2] | t[3]) != 0), 4);
        }
    else
        for (uint32_t k = 0; k < 16; ++k)
            mb->nonZero[k] = uint8_t(2 * (mb->totalCoeff[k] != 0));
    /* Over a layer of the same size, a macroblock without levels that builds on the one below takes
       its QPs, as the decoder infers them; the running QP of the slice stays. */
    if (lowerMb != NULL && mb->coded_block_pattern == 0 &&
        (mb->typeCode > ZEL_H264_MB_MAX_INTRA ? mb->residual_prediction_flag : mb->base_mode_flag))
        memcpy(mb->qp, lowerMb->qp, 3);
    /* One byte at a time, as the writer has just stored them: a wider load over separate stores waits
       until the store buffer drains, with the reconstruction's stores in it. */
    for (uint32_t c = 0; c < 3; ++c)
        mb->deblockQp[c] = static_cast<const volatile uint8_t*>(mb->qp)[c];
    mb->disable_deblocking_filter_idc = slice->deblockingIdc;
    mb->filterOffsetA = int8_t(2 * slice->alphaOffsetDiv2);
    mb->filterOffsetB = int8_t(2 * slice->betaOffsetDiv2);
    mb->decoded = 1;
    mb->deblocked = 0;
    /* Deblocking compares the pictures that partitions predict from, quadrant by quadrant. */
    const ZelPaddedImage* const* list;
    const uint32_t count = References_(layer->refManager, &list);
    /* Intra and skipped macroblocks, most of a picture, look up no quadrant's reference. */
    if (count == 0 || mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
        memset(mb->refPicId, 0xFF, sizeof(mb->refPicId));
    else if (mb->typeCode == ZEL_H264_MB_P_SKIP)
        memset(mb->refPicId, uint8_t(list[0]->pictureId), sizeof(mb->refPicId));
    else
        for (uint32_t q = 0; q < 4; ++q)
            mb->refPicId[q] = uint8_t(list[mb->ref_idx_l0[q] >= count ? 0 : mb->ref_idx_l0[q]]->pictureId);
}

/* The CABAC flush writes the stop bit and the alignment; one cabac_zero_word follows. A unit ending in
   two zero bytes would run into the next start code, so the 0x03 that the word carries inside a NAL
   unit is written too, outside the emulation scan that would double it. */
void CloseCabacSlice_(ZelH264EncoderSlice* slice, ZelBitstream* bs)
{
    ZelCabacEncodeFlush(&slice->cabac, bs);
    ZelPutSliceDataTrailingBits(bs, ZEL_TRUE);
    ZelBitstreamInsertEmulationPrevention(bs);
    ZelBitWriterPutBits(bs, 3, 8);
    bs->preventionMark = bs->bytePos;
    bs->zeroRun = 0;
}

/* A record taken back keeps only where it lies. */
void TakeBack_(ZelH264MbData* mb)
{
    const int32_t luma = mb->lumaOffset, chroma = mb->chromaOffset;
    const int32_t source0 = mb->sourceOffset[0], source1 = mb->sourceOffset[1];
    memset(mb, 0, sizeof(*mb));
    mb->lumaOffset = luma;
    mb->chromaOffset = chroma;
    mb->sourceOffset[0] = source0;
    mb->sourceOffset[1] = source1;
    mb->typeCode = ZEL_H264_MB_I_16X16;
    mb->mb_type = 1;
}

/* The work's position moved to macroblock addr. A division costs more cycles than its one instruction
   shows, and the loops step one macroblock at a time. */
[[gnu::always_inline]] inline void MoveTo_(ZelH264EncoderMbWork* work, uint32_t addr, uint32_t widthMbs)
{
    if (widthMbs != work->mbWidth || addr != work->mbAddr + 1)
    {
        work->mbX = addr % widthMbs;
        work->mbY = addr / widthMbs;
        work->mbWidth = widthMbs;
    }
    else if (++work->mbX == widthMbs)
    {
        work->mbX = 0;
        ++work->mbY;
    }
    work->mbAddr = addr;
}

/* Inline: the macroblock loops call it once a macroblock, and out of line it costs more than it does. */
[[gnu::always_inline]] inline void SetUpMb_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                                            uint32_t addr, bool cabac)
{
    MoveTo_(&slice->work, addr, layer->widthMbs);
    const uint8_t flags = Availability_(addr, slice->work.mbX, slice->partFirstMb, layer->widthMbs);
    layer->mbNeighbours[addr] = flags;
    ZelH264MbData* mb = &layer->mbCoding[addr];
    if (cabac)
        ZelMbNeighborsLoadCabac_(mb, flags, layer->widthMbs, &slice->neighbours);
    else
        ZelMbNeighborsLoad_(mb, flags, layer->widthMbs, &slice->neighbours);
}

/* The count is read under the lock: once released, the coder may start the next layer's tasks. */
void NotifyFinished_(ZelH264Encoder* encoder)
{
    uint32_t release = 0;
    {
        ZelMutexHold hold(&encoder->threadLock);
        if (++encoder->slicesFinished == encoder->slicesInUse)
            release = encoder->slicesInUse;
    }
    for (uint32_t k = 0; k < release; ++k)
        ZelSemaphoreRelease_(&encoder->sliceSem);
}

void StartTasks_(ZelH264Encoder* encoder, uint32_t count)
{
    ZelMutexHold hold(&encoder->threadLock);
    encoder->slicesInUse = count;
    encoder->slicesFinished = 0;
}

/* A slice task ready to start its slice. */
void PrepareTask_(ZelH264EncoderThreadData* t, ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer,
                  ZelH264EncoderSlice* slice, ZelH264EncoderGetBuffer getBuffer,
                  ZelH264EncoderDeliver putBuffer, void* userData, uint32_t layerIndex, ZelBool annexB)
{
    t->encoder = encoder;
    t->sliceLayer = layer;
    t->slice = slice;
    t->getBuffer = getBuffer;
    t->putBuffer = putBuffer;
    t->userData = userData;
    t->annexB = uint8_t(annexB);
    t->sqLayer = layerIndex;
    t->firstPart = t->complete = 1;
    slice->startTime = int64_t(ZelTimeGetCurrentMonotonicTime());
}

bool GrowStaging_(ZelAllocator* a, ZelH264EncoderSlice* slice, uint32_t capacity)
{
    const uint32_t need = capacity + kStagingMargin_;
    if (slice->staging != NULL && slice->stagingBytes >= need)
        return true;
    if (slice->staging != NULL)
        ZelAllocatorDeallocate(a, slice->staging, slice->stagingBytes);
    slice->staging = static_cast<uint8_t*>(ZelAllocatorAllocate(a, need));
    slice->stagingBytes = slice->staging != NULL ? need : 0;
    return slice->staging != NULL;
}

uint8_t DeblockOffset_(uint32_t qp)
{
    static const uint8_t kMid[15] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5};
    static const uint8_t kHigh[6] = {5, 4, 3, 2, 1, 0};
    return qp < 20 ? 0 : qp < 35 ? kMid[qp - 20] : qp < 46 ? 6 : kHigh[qp > 51 ? 5 : qp - 46];
}

/* Deblocking of a picture by several threads, a row of macroblocks at a time. A macroblock waits until
   the row above has filtered the one to its upper right: that one's left edge is the last filter of
   raster order to change the samples this one's upper edge reads and writes, so the picture equals the
   raster-order one. Rows are taken in order, so the row waited on is always in hand. Rows advance and
   wait in runs of macroblocks: filtering one takes about as long as handing a count between
   processors, so a hand-off per macroblock left the threads waiting on each other. */
constexpr uint32_t kWaveRows_ = 512;
constexpr uint32_t kWaveRun_ = 8;
constexpr uint32_t kWaveSpin_ = 2000; /* pauses, some tens of microseconds */

/* Each row's count on a cache line of its own: the rows being filtered store theirs after every run
   while the rows below poll it, and shared lines made every store stall the others. */
struct alignas(64) RowProgress_
{
    std::atomic<uint32_t> filtered; /* macroblocks done */
};

struct DeblockWave_
{
    ZelH264EncoderSqLyr* layer;
    ZelBool spatialChange;
    ZelSemaphore* finished;
    alignas(64) std::atomic<uint32_t> nextRow;
    RowProgress_ rows[kWaveRows_];
};

/* The row above is mostly a run ahead, a few microseconds: the wait spins that long before it yields,
   as a thread that yields on a busy machine may give its processor away for a whole time slice while
   every row below waits for its own. */
void AwaitRow_(const RowProgress_& above, uint32_t need)
{
    for (uint32_t spin = 0; above.filtered.load(std::memory_order_acquire) < need; ++spin)
    {
        if (spin < kWaveSpin_)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        else
            std::this_thread::yield();
    }
}

void DeblockRows_(DeblockWave_* wave)
{
    ZelH264EncoderSqLyr* layer = wave->layer;
    const uint32_t width = layer->widthMbs, rows = layer->mbCount / width;
    for (uint32_t r = wave->nextRow.fetch_add(1, std::memory_order_relaxed); r < rows;
         r = wave->nextRow.fetch_add(1, std::memory_order_relaxed))
        for (uint32_t x = 0; x < width; x += kWaveRun_)
        {
            const uint32_t end = x + kWaveRun_ < width ? x + kWaveRun_ : width;
            /* the upper-right neighbour of the run's last macroblock */
            const uint32_t need = end + 1 < width ? end + 1 : width;
            if (r > 0)
                AwaitRow_(wave->rows[r - 1], need);
            ZelDeblockMbRange_(layer->curPic, layer->mbCoding, layer->mbNeighbours, width, r * width + x,
                               r * width + end - 1, wave->spatialChange);
            wave->rows[r].filtered.store(end, std::memory_order_release);
        }
}

void DeblockRowsTask_(void* data)
{
    DeblockWave_* wave = static_cast<DeblockWave_*>(data);
    DeblockRows_(wave);
    ZelSemaphoreRelease_(wave->finished);
}

/* The whole picture in raster order's result, on the slice threads when there are several. */
void DeblockPicture_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer, uint32_t threads,
                     ZelBool spatialChange)
{
    const uint32_t rows = layer->mbCount / layer->widthMbs;
    if (threads < 2 || rows < 2 || rows > kWaveRows_ || rows * layer->widthMbs != layer->mbCount)
    {
        ZelDeblockMbRange_(layer->curPic, layer->mbCoding, layer->mbNeighbours, layer->widthMbs, 0,
                           layer->mbCount - 1, spatialChange);
        return;
    }
    DeblockWave_ wave{layer, spatialChange, &encoder->sliceSem, {0}, {}};
    uint32_t helpers = 0;
    for (uint32_t j = 1; j < threads && j < rows; ++j)
        if (ZelThreadPoolExecuteBlocking(&encoder->threadPool, DeblockRowsTask_, &wave))
            ++helpers;
    DeblockRows_(&wave);
    for (uint32_t j = 0; j < helpers; ++j)
        ZelSemaphoreWait(&encoder->sliceSem);
}

} // namespace

/* ---- macroblocks ---- */

namespace
{

/* Where the macroblock's residual lies in a layer's 16-bit residual picture. */
ZelH264EncoderResidualSet ResidualAt_(const ZelPaddedImage* pic, uint32_t addr, uint32_t widthMbs)
{
    const uint32_t x = addr % widthMbs, y = addr / widthMbs;
    ZelH264EncoderResidualSet r;
    r.luma = pic->luma16 + ptrdiff_t(16 * y) * pic->lumaStride + 16 * x;
    r.cb = pic->u16 + ptrdiff_t(8 * y) * pic->chromaStride + 8 * x;
    r.cr = pic->v16 + ptrdiff_t(8 * y) * pic->chromaStride + 8 * x;
    r.lumaStride = pic->lumaStride;
    r.chromaStride = pic->chromaStride;
    return r;
}

void ZeroResidual_(const ZelH264EncoderResidualSet& r)
{
    for (uint32_t row = 0; row < 16; ++row)
        memset(r.luma + ptrdiff_t(row) * r.lumaStride, 0, 16 * sizeof(int16_t));
    for (uint32_t row = 0; row < 8; ++row)
    {
        memset(r.cb + ptrdiff_t(row) * r.chromaStride, 0, 8 * sizeof(int16_t));
        memset(r.cr + ptrdiff_t(row) * r.chromaStride, 0, 8 * sizeof(int16_t));
    }
}

/* The residual sets of a macroblock: scratch, except the one the upper layer reads from this layer's
   residual picture (coefficients for an upper layer of the same size, samples for a larger one). */
struct ResidualSets_
{
    Residual_ coef, samples;
    ZelH264EncoderResidualSet coefSet, sampleSet;
};

void PointResidualSets_(const ZelH264EncoderSqLyr* layer, uint32_t addr, ResidualSets_* r)
{
    r->coefSet = {r->coef.luma, r->coef.cb, r->coef.cr, 16, 8};
    r->sampleSet = {r->samples.luma, r->samples.cb, r->samples.cr, 16, 8};
    if (layer->upperLyr == NULL || layer->residualPic == NULL)
        return;
    const ZelH264EncoderResidualSet kept = ResidualAt_(layer->residualPic, addr, layer->widthMbs);
    ZeroResidual_(kept);
    if (layer->upperLyr->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_ONE)
        r->coefSet = kept;
    else
        r->sampleSet = kept;
}

/* The macroblock's QP from the rate control, with its chroma QPs; the slice's sum grows by it. */
uint32_t MbQp_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t addr, ZelH264MbData* mb,
               ZelH264EncoderMbAnalysis* pa)
{
    const ZelH264Pps* pps = layer->pps;
    /* A record a line: the rate control's first read of each would otherwise wait for memory, as would
       an upper layer's new-block test reading the record below, last written a picture ago. */
    __builtin_prefetch(ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, addr + 2));
    /* The coding record too, which the macroblock's first stores would otherwise wait on. */
    for (size_t at = 0; at < sizeof(ZelH264MbData); at += 64)
        __builtin_prefetch(reinterpret_cast<const uint8_t*>(mb + 2) + at, 1);
    if (layer->lowerLyr != NULL)
        __builtin_prefetch(&layer->mbCoding[addr + layer->widthMbs + 2].typeCode);
    /* And the vectors of the record above, written a line of macroblocks ago: the new-block test and
       the motion prediction read them. */
    if (addr + 2 >= layer->widthMbs)
    {
        const uint8_t* above = reinterpret_cast<const uint8_t*>(&layer->mbCoding[addr + 2 - layer->widthMbs]);
        __builtin_prefetch(above);
        __builtin_prefetch(above + 64);
    }
    const int32_t rcQp = ZelRCMbQp_(layer->rc, layer, addr, mb, pa, slice->firstMb, slice->lastMb);
    const uint32_t qp = uint32_t(rcQp < 0 ? 0 : rcQp > 51 ? 51 : rcQp);
    mb->qp[0] = uint8_t(qp);
    mb->qp[1] = uint8_t(ZelH264EncoderChromaQp(qp, pps->chroma_qp_index_offset));
    mb->qp[2] = uint8_t(ZelH264EncoderChromaQp(qp, pps->second_chroma_qp_index_offset));
    slice->qpSum += qp;
    return qp;
}

/* What every coder leaves for the upper layer: the reconstruction of its intra macroblocks. */
void KeepForUpper_(ZelH264EncoderSqLyr* layer, const ZelH264MbData* mb)
{
    if (layer->upperLyr != NULL && layer->upsampledPic != NULL && mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
        ZelH264MbCopyToPicture(layer->curPic, layer->upsampledPic, mb);
}

int32_t EncodeMbBase_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t addr,
                      ZelBool forceIntra, ResidualSets_* sets, bool pointed);
bool BackgroundSkipEligible_(const ZelH264EncoderSqLyr* layer, const ZelH264EncoderMbAnalysis* a);

} // namespace

int32_t ZelH264EncodeMbBase_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t addr,
                             ZelBool forceIntra)
{
    /* The residual picture an upper layer reads is cleared for every macroblock; the scratch sets are
       pointed at only by a macroblock that codes a residual. */
    ResidualSets_ sets;
    const bool kept = layer->upperLyr != NULL && layer->residualPic != NULL;
    if (kept)
        PointResidualSets_(layer, addr, &sets);
    const int32_t status = EncodeMbBase_(layer, slice, addr, forceIntra, &sets, kept);
    KeepForUpper_(layer, &layer->mbCoding[addr]);
    return status;
}

namespace
{

int32_t EncodeMbBase_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t addr,
                      ZelBool forceIntra, ResidualSets_* sets, bool pointed)
{
    ZelH264MbData* mb = &layer->mbCoding[addr];
    ZelH264EncoderMbWork* work = &slice->work;
    ZelH264EncoderMbAnalysis* pa = ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, addr);
    const ZelH264Pps* pps = layer->pps;
    const uint32_t qp = MbQp_(layer, slice, addr, mb, pa);
    mb->transform_size_8x8_flag = 0;
    memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
    work->lambda = ZelH264MeLambdaTable[qp];
    work->noSub8x8 = 1;
    const uint32_t lambda = ZelH264MeLambdaTable[qp];
    const uint8_t flags = layer->mbNeighbours[addr];
    const uint8_t intraFlags = IntraAvailability_(layer, addr, flags);
    /* SetUpMb_ has moved the work's position here. */
    const uint32_t mbX = work->mbX, mbY = work->mbY;
    const MbPlanes_ p = Planes_(layer, mb, mbX, mbY);
    PrefetchReconstruction_(p, mbX);
    const uint8_t sliceType = slice->header.slice_type;
    const bool pSlice = sliceType == 0 || sliceType == 10;
    const ZelPaddedImage* ref = pSlice ? Reference_(layer) : NULL;

    if (!pSlice || ref == NULL || forceIntra)
    {
        bool nxn;
        uint32_t cost;
        /* No inter candidate: the last picture's type must not price the intra one. */
        mb->typeCode = ZEL_H264_MB_I_NXN_4X4;
        ZelH264EncoderIntraLumaDecision_(layer, slice, mb, intraFlags, p.src.luma, p.src.lumaStride,
                                         p.rec.luma, p.rec.lumaStride, &cost, &nxn);
        IntraFinish_(slice, mb, intraFlags, p, qp, lambda, nxn, pSlice);
        /* A refreshed block no longer needs the uncovered region's relief. */
        if (layer->temporalId == 0)
            pa->bgAge = 0;
        return 0;
    }

    /* Inter candidate. */
    ZelH264MeContext* ctx = &slice->me;
    ZelH264MeSetRange_(&ctx->range, layer, mbX, mbY);
    const int32_t refOffset = mb->lumaOffset;
    ctx->mbSrc = p.src.luma;
    ctx->mbRef = ref->luma + refOffset;
    const ZelVideoMeConfigContentBody* me = slice->meConfig;
    uint32_t jInter = 0;
    const int32_t status = ZelH264MbInterDecideFast_(ctx, layer, slice, mb, pa, lambda, flags, &jInter);
    work->noSub8x8 = mb->mb_type < ZEL_H264_P_8X8 ||
                     (mb->sub_mb_type[0] | mb->sub_mb_type[1] | mb->sub_mb_type[2] | mb->sub_mb_type[3]) == 0;
    ZelH264MbCommitVectors_(&ctx->range, slice, mb, ZEL_FALSE);
    /* Where the content came from, for the next detection of uncovered regions. */
    if (layer->temporalPosition == 1 || layer->temporalPosition == 2)
    {
        pa->lastVector = ZelH264EncoderMv16{mb->mv[0].x, mb->mv[0].y};
        pa->lastRefIdx = mb->ref_idx_l0[0];
        pa->lastIntra = 0;
    }
    /* Skip, and background where the layer may leave it uncoded: the prediction alone. */
    if (mb->typeCode == ZEL_H264_MB_P_SKIP || BackgroundSkipEligible_(layer, pa))
    {
        /* A forced skip takes the skip motion before it is predicted: the decoder rebuilds a P_Skip
           from that, not from the vector the decision found. */
        if (layer->forceSkip && mb->typeCode != ZEL_H264_MB_P_SKIP)
        {
            mb->typeCode = ZEL_H264_MB_P_SKIP;
            mb->mb_type = ZEL_H264_P_SKIP_TYPE;
            memset(mb->mvd, 0, sizeof(mb->mvd));
            ZelH264MbCommitVectors_(&ctx->range, slice, mb, ZEL_FALSE);
        }
        ZelH264MbInterPredictKept_(layer, slice, mb, layer->refManager, p.rec.luma, p.rec.lumaStride,
                                   p.rec.cb, p.rec.cr, p.rec.chromaStride, ZEL_FALSE);
        work->cbpLuma = 0;
        work->chromaState = 0;
        mb->coded_block_pattern = 0;
        if (mb->typeCode != ZEL_H264_MB_P_SKIP && mb->mb_type == ZEL_H264_P_16X16 && mb->ref_idx_l0[0] == 0 &&
            mb->mv[0].x == ctx->skipMv.x && mb->mv[0].y == ctx->skipMv.y)
        {
            mb->typeCode = ZEL_H264_MB_P_SKIP;
            mb->mb_type = ZEL_H264_P_SKIP_TYPE;
            memset(mb->mvd, 0, sizeof(mb->mvd));
        }
        return status;
    }
    /* Apart from the work's buffers, which the intra searches write: an inter win needs nothing
       taken back. */
    alignas(16) uint8_t predLuma[256], predCb[64], predCr[64];
    ZelH264MbInterPredictKept_(layer, slice, mb, layer->refManager, predLuma, 16, predCb, predCr, 8,
                               ZEL_TRUE);

    /* Intra is tried when the inter cost or the chroma error is large. */
    const uint32_t skipMode = slice->intraSkipMode;
    const uint32_t chromaSad = layer->forceSkip ? 0
                                                : ZelSad8x8_(p.src.cb, p.src.chromaStride, predCb, 8) +
                                                      ZelSad8x8_(p.src.cr, p.src.chromaStride, predCr, 8);
    const uint32_t t1 = ZelH264IntraTryThresholds[skipMode][qp];
    bool intra = false, nxn = false;
    uint32_t chromaMode = 0;
    if ((pa->bgFlags & 7) != 7 && (jInter > t1 || chromaSad > t1 / 2))
    {
        /* The NxN search codes into the reconstruction; an inter win codes over it again. Of the
           record the searches write only the type and the prediction modes. */
        const uint8_t savedType = mb->typeCode;
        uint8_t savedModes[sizeof(mb->intraPredModes)];
        memcpy(savedModes, mb->intraPredModes, sizeof(savedModes));
        /* Chroma first, as it reads none of what the luma search writes: unless it forces intra, its
           cost bounds the luma cost that can still win, and a luma search past the bound ends early. */
        const uint32_t chromaCost =
            ZelH264EncoderIntraChromaDecision_(slice, intraFlags, p, lambda, &chromaMode);
        const bool forced = jInter > ZelH264IntraForceThresholds[qp] || 4 * chromaCost < chromaSad;
        const uint32_t within = jInter + chromaSad; /* inter must be strictly cheaper */
        /* The record holds the inter candidate, against which the luma decision prices intra. */
        uint32_t lumaCost;
        if (forced)
        {
            ZelH264EncoderIntraLumaDecision_(layer, slice, mb, intraFlags, p.src.luma, p.src.lumaStride,
                                             p.rec.luma, p.rec.lumaStride, &lumaCost, &nxn);
            intra = true;
        }
        else if (chromaCost <= within)
        {
            ZelH264EncoderIntraLumaDecision_(layer, slice, mb, intraFlags, p.src.luma, p.src.lumaStride,
                                             p.rec.luma, p.rec.lumaStride, &lumaCost, &nxn,
                                             within - chromaCost);
            intra = lumaCost + chromaCost <= within;
        }
        if (!intra)
        {
            mb->typeCode = savedType;
            memcpy(mb->intraPredModes, savedModes, sizeof(savedModes));
        }
    }
    if (intra)
    {
        /* NxN keeps the levels and reconstruction of its search. */
        IntraFinish_(slice, mb, intraFlags, p, qp, lambda, nxn, true, int32_t(chromaMode));
        if (layer->temporalPosition == 1 || layer->temporalPosition == 2)
            pa->lastIntra = 1;
        if (layer->temporalId == 0)
            pa->bgAge = 0;
        return status;
    }

    /* Inter residual, with the transform the quality layer selects. */
    if (!pointed)
        PointResidualSets_(layer, addr, sets);
    const ZelH264EncoderResidualSet& coefSet = sets->coefSet;
    const ZelH264EncoderResidualSet& sampleSet = sets->sampleSet;
    const uint32_t selection = slice->transformSelection;
    /* Partitions below 8x8 forbid the 8x8 transform. */
    bool t8 = pps->transform_8x8_mode_flag && selection != ZEL_TRANSFORM_4X4_ONLY && work->noSub8x8;
    const ZelBool zeroing = me != NULL && me->coefficientZeroing;
    uint32_t bits = ZelH264EncoderReconInter_(&p.src, &coefSet, &sampleSet, &p.rec, predLuma, predCb, predCr,
                                              work, qp, mb->qp[1], mb->qp[2], ZEL_FALSE, t8, zeroing,
                                              ZEL_TRUE, layer->temporalId, 0, 15);
    if (t8 && selection == ZEL_TRANSFORM_RDO_BASED)
    {
        /* Coded both ways; the 8x8 transform stays only when strictly cheaper. */
        work->cbpLuma = uint8_t(bits & 15);
        const uint32_t cost8 =
            ZelH264EncoderRdCost_(work, ZEL_TRUE, qp, p.src.luma, p.src.lumaStride, p.rec.luma, p.rec.lumaStride);
        const uint32_t bits4 = ZelH264EncoderReconInter_(
            &p.src, &coefSet, &sampleSet, &p.rec, predLuma, predCb, predCr, work, qp, mb->qp[1], mb->qp[2],
            ZEL_FALSE, ZEL_FALSE, zeroing, ZEL_TRUE, layer->temporalId, 0, 15);
        work->cbpLuma = uint8_t(bits4 & 15);
        const uint32_t cost4 =
            ZelH264EncoderRdCost_(work, ZEL_FALSE, qp, p.src.luma, p.src.lumaStride, p.rec.luma, p.rec.lumaStride);
        if (cost8 < cost4)
            bits = ZelH264EncoderReconInter_(&p.src, &coefSet, &sampleSet, &p.rec, predLuma, predCb, predCr,
                                             work, qp, mb->qp[1], mb->qp[2], ZEL_FALSE, ZEL_TRUE, zeroing,
                                             ZEL_TRUE, layer->temporalId, 0, 15);
        else
            t8 = false, bits = bits4;
    }
    if (t8 && selection == ZEL_TRANSFORM_ADAPTIVE && (bits & 15) != 0)
    {
        uint32_t high = 0;
        for (uint32_t q = 0; q < 4; ++q)
            for (uint32_t pos = 18; pos < 64; ++pos)
            {
                const int16_t v = work->lumaLevels[64 * q + ZelH264Zigzag8x8[pos]];
                high += uint32_t(v < 0 ? -v : v);
            }
        if (high > 1)
        {
            t8 = false;
            bits = ZelH264EncoderReconInter_(&p.src, &coefSet, &sampleSet, &p.rec, predLuma, predCb, predCr,
                                             work, qp, mb->qp[1], mb->qp[2], ZEL_FALSE, ZEL_FALSE, zeroing,
                                             ZEL_TRUE, layer->temporalId, 0, 15);
        }
    }
    work->cbpLuma = uint8_t(bits & 15);
    work->chromaState = uint8_t(bits >> 4);
    mb->transform_size_8x8_flag = uint8_t(t8 && work->cbpLuma != 0);
    mb->coded_block_pattern = uint8_t(16 * work->chromaState + work->cbpLuma);
    /* A 16x16 vector of reference 0 equal to the skip vector with nothing coded is a skip. */
    if (mb->mb_type == ZEL_H264_P_16X16 && mb->ref_idx_l0[0] == 0 && mb->coded_block_pattern == 0 &&
        mb->mv[0].x == ctx->skipMv.x &&
        mb->mv[0].y == ctx->skipMv.y)
    {
        mb->typeCode = ZEL_H264_MB_P_SKIP;
        mb->mb_type = ZEL_H264_P_SKIP_TYPE;
        memset(mb->mvd, 0, sizeof(mb->mvd));
    }
    return status;
}

} // namespace

/* ---- enhancement-layer macroblocks ---- */

const uint16_t ZelH264IntraBaseThresholds[52] = {
    1229, 1241, 1252, 1261, 1270, 1278, 1285, 1292, 1299, 1307, 1314, 1323, 1333,
    1345, 1358, 1375, 1394, 1416, 1443, 1474, 1510, 1552, 1599, 1654, 1716, 1786,
    1865, 1954, 2053, 2163, 2284, 2419, 2567, 2729, 2907, 3100, 3311, 3540, 3788,
    4056, 4345, 4657, 4991, 5350, 5734, 6145, 6584, 7052, 7550, 8079, 8641, 9237};

ZelBool ZelH264EncoderUsesSingleLoop_(const ZelH264EncoderSqLyr* layer)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(layer->config);
    const uint32_t mode = c != NULL ? c->decodingLoopMode : ZEL_DECODING_LOOP_OFF;
    return !(mode == ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH ||
             (mode == ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0 && layer->temporalId == 0));
}

ZelBool ZelH264EncoderInterLayerIntraAllowed_(const ZelH264EncoderSqLyr* b, uint32_t frameType,
                                              uint32_t upperFrameType)
{
    if (b == NULL || frameType == 3 || upperFrameType != 3)
        return ZEL_FALSE;
    if (b->lirMode == 1)
        return ZEL_TRUE;
    return b->lirMode == 2 && !ZelH264EncoderUsesSingleLoop_(b) && b->pps != NULL &&
           !b->pps->constrained_intra_pred_flag;
}

void ZelH264EncoderIntraBasePredict_(const ZelH264EncoderSqLyr* b, const ZelH264EncoderSqLyr* u,
                                     ZelH264EncoderSlice* slice, uint32_t mbIndex)
{
    const ZelH264EncoderSqLyr* a = b->upperLyr;
    ZelH264EncoderMbWork* work = &slice->work;
    const uint32_t column = mbIndex % a->widthMbs, row = mbIndex / a->widthMbs;
    const bool oneToOne = a->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_ONE;
    const uint32_t colocated = oneToOne ? mbIndex : (row / 2) * b->widthMbs + column / 2;
    ZelPaddedImage* source = b->upsampledPic;
    if (ZelH264EncoderInterLayerIntraAllowed_(b, b->frameType, a->frameType) &&
        b->mbCoding[colocated].typeCode > ZEL_H264_MB_MAX_INTRA)
        source = b->curPic;
    if (oneToOne)
    {
        ZelH264IntraBaseCopy(source, &b->mbCoding[colocated], work->intraBaseLuma, work->intraBaseCb,
                             work->intraBaseCr, 16, 8);
        return;
    }
    ZelH264IntraBaseUpsample(&u->interLayerTables, source, b->mbCoding, b->widthMbs, b->heightMbs, column,
                             row, slice, a->constrainedIntraResampling > 0 ? ZEL_TRUE : ZEL_FALSE,
                             work->intraBaseLuma, work->intraBaseCb, work->intraBaseCr, 16, 8);
}

void ZelH264IntraBaseCopy(const ZelPaddedImage* picture, const ZelH264MbData* mb, uint8_t* luma, uint8_t* cb,
                          uint8_t* cr, int32_t lumaStride, int32_t chromaStride)
{
    ZelSvcIntraCopy_(picture, mb, luma, cb, cr, lumaStride, chromaStride);
}

void ZelH264IntraBaseUpsample(const ZelH264InterLayerGeometry* tables, ZelPaddedImage* picture,
                              const ZelH264MbData* mbs, uint32_t widthMbs, uint32_t heightMbs,
                              uint32_t column, uint32_t row, ZelH264EncoderSlice* slice, ZelBool constrained,
                              uint8_t* luma, uint8_t* cb, uint8_t* cr, int32_t lumaStride,
                              int32_t chromaStride)
{
    /* The resampling's scratch is per call, so the slice carries nothing for it. */
    (void)slice;
    const ZelSvcIntraSource src = {picture, mbs, widthMbs, heightMbs};
    ZelSvcWorkArea area;
    ZelSvcIntraPredict2To1_(tables, &src, column, row, &area, constrained, luma, cb, cr, lumaStride,
                            chromaStride);
}

void ZelH264MbCopyToPicture(const ZelPaddedImage* source, ZelPaddedImage* destination,
                            const ZelH264MbData* mb)
{
    ZelMbCopy_(source, destination, mb);
}

bool ZelH264ResidualUpsampleMb(const ZelH264EncoderSqLyr* b, uint32_t mbIndex, ZelH264EncoderMbWork* work)
{
    const ZelH264EncoderSqLyr* a = b->upperLyr;
    const ZelPaddedImage* res = b->residualPic;
    if (res == NULL)
        return false;
    const ZelH264InterLayerGeometry* g = &a->interLayerTables;
    const ZelSvcScaledRegion region = {g->cropLeft, g->cropTop, g->cropRight, g->cropBottom};
    ZelSvcResidualLayer ref = {};
    ref.planes[0] = res->luma16;
    ref.planes[1] = res->u16;
    ref.planes[2] = res->v16;
    ref.strides[0] = res->lumaStride;
    ref.strides[1] = ref.strides[2] = res->chromaStride;
    ref.width = b->alignedWidth;
    ref.height = b->alignedHeight;
    ref.mbs = b->mbCoding;
    ref.widthInMbs = b->widthMbs;
    ref.heightInMbs = b->heightMbs;
    ZelSvcWorkArea area;
    if (!ZelSvcResidualHasBase_(&region, &ref, g, mbIndex % a->widthMbs, mbIndex / a->widthMbs, &area))
        return false;
    memcpy(work->baseResidualLuma, area.residualLuma, sizeof(work->baseResidualLuma));
    memcpy(work->baseResidualCb, area.residualChroma[0], sizeof(work->baseResidualCb));
    memcpy(work->baseResidualCr, area.residualChroma[1], sizeof(work->baseResidualCr));
    return true;
}

namespace
{

uint32_t SadWithResidual_(const uint8_t* src, int32_t stride, const uint8_t* pred, const int16_t* residual)
{
    return ZelH264SadWithResidual_(src, stride, pred, residual);
}

bool BackgroundSkipEligible_(const ZelH264EncoderSqLyr* layer, const ZelH264EncoderMbAnalysis* a)
{
    if ((a->bgFlags & 7) != 7)
        return false;
    if (layer->temporalId != 0)
        return true;
    return uint32_t(a->bgAge) > 4 && layer->syntheticLowRate && !layer->uncoveredRegionSwitch &&
           int32_t(layer->qp) <= layer->rc->qpMin;
}

} // namespace

/* Takes the lower layer's dequantised coefficients of the macroblock off the work record's transformed
   residual, leaving the refinement this layer codes; the luma is in the transform size the lower layer
   used, which this layer keeps. Only the choice of levels depends on it: the reconstruction adds the
   lower coefficients back exactly. */
void ZelH264SubtractBaseCoefficients(const ZelH264EncoderResidualSet& lower, ZelH264EncoderMbWork* work,
                                     ZelBool transform8x8)
{
    const auto scaled = [](int32_t v, uint32_t i, uint32_t j)
    {
        const int32_t w = (i & 1) == 0 && (j & 1) == 0 ? 16 : (i & 1) != 0 && (j & 1) != 0 ? 25 : 20;
        return (v * w + 32) >> 6;
    };
    /* The 8x8 pair of transforms gains the product of its basis rows' squared norms, in 64ths: 8, 5
       and 289/32 for the rows whose index is a multiple of 4, 2 more than one, and odd. */
    const auto scaled8 = [](int32_t v, uint32_t i, uint32_t j)
    {
        const auto norm = [](uint32_t k) { return (k & 1) != 0 ? 289 : (k & 3) == 0 ? 256 : 160; };
        return int32_t((int64_t(v) * norm(i) * norm(j) + (int64_t(1) << 15)) >> 16);
    };
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            int16_t& c = work->lumaLevels[64 * ((y / 8) * 2 + x / 8) + (y % 8) * 8 + x % 8];
            const int32_t b = lower.luma[ptrdiff_t(y) * lower.lumaStride + x];
            c = int16_t(c - (transform8x8 ? scaled8(b, y & 7, x & 7) : scaled(b, y & 3, x & 3)));
        }
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k)
        {
            const int16_t* block =
                (c == 0 ? lower.cb : lower.cr) + ptrdiff_t(k / 2) * 4 * lower.chromaStride + (k % 2) * 4;
            int16_t* levels = work->chromaLevels + 64 * c + 16 * k;
            for (uint32_t i = 0; i < 4; ++i)
                for (uint32_t j = (i == 0 ? 1 : 0); j < 4; ++j)
                    levels[4 * i + j] = int16_t(levels[4 * i + j] -
                                                scaled(block[ptrdiff_t(i) * lower.chromaStride + j], i, j));
            /* The kept DC is the scaled level, twice the forward value. */
            work->chromaDc[4 * c + k] = int16_t(work->chromaDc[4 * c + k] - ((block[0] + 1) >> 1));
        }
}

namespace
{

/* The deblocking input of an enhancement inter macroblock: its residual samples, per 8x8 block with
   the 8x8 transform. */
void ResidualFlags_(ZelH264MbData* mb, const ZelH264EncoderResidualSet& samples, bool coded,
                    uint32_t codecVersion)
{
    if (!coded)
    {
        memset(mb->nonZero, 0, sizeof(mb->nonZero));
        return;
    }
    alignas(16) int16_t luma[256];
    for (uint32_t y = 0; y < 16; ++y)
        memcpy(luma + 16 * y, samples.luma + ptrdiff_t(y) * samples.lumaStride, 16 * sizeof(int16_t));
    ZelCheckZeroBlksInAnMbInt16_(luma, 16, mb->nonZero,
                                 mb->transform_size_8x8_flag && codecVersion > 2 ? ZEL_TRUE : ZEL_FALSE);
}

/* The motion decision of an enhancement macroblock over the motion it inherits; true when it changed
   that motion, which then is coded with base_mode_flag 0 and the inherited vectors as predictors.
   *skipPredicted tells whether a decision ran, which leaves the P_Skip vector in the context. */
bool SearchElMotion_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t addr, ZelH264MbData* mb,
                     ZelH264EncoderMbAnalysis* pa, const ZelPaddedImage* ref, uint32_t lambda,
                     bool spatialCoder, bool* skipPredicted)
{
    if (ref == NULL ||
        (mb->typeCode <= ZEL_H264_MB_MAX_INTRA && !(spatialCoder && mb->typeCode == ZEL_H264_MB_I_BL)))
        return false;
    ZelH264MeContext* ctx = &slice->me;
    const uint32_t neighbours = layer->mbNeighbours[addr];
    uint32_t cost = 0;
    /* The spatial layer over the base searches afresh; the layers above it keep the motion they inherit
       where it agrees with the neighbours' and search only where it breaks. */
    slice->vectorsChanged = 0;
    if (!spatialCoder)
        ZelH264MbInterDecide_(ctx, layer, slice, mb, pa, lambda, neighbours, &cost);
    else if (mb->ref_idx_l0[0] != 0)
        ZelH264MbInterReuse_(ctx, layer, slice, mb, pa, lambda, neighbours, &cost);
    else
        ZelH264MbInterDecideFull_(ctx, layer, slice, mb, pa, lambda, neighbours, &cost);
    *skipPredicted = true;
    memset(mb->motion_prediction_flag_l0, 1, sizeof(mb->motion_prediction_flag_l0));
    ZelH264MbCommitVectors_(&ctx->range, slice, mb, ZEL_TRUE);
    return slice->vectorsChanged != 0;
}

/* The inherited motion as the decision's choice, for the commit to take over unchanged. */
void InheritedToContext_(ZelH264MeContext* ctx, const ZelH264MbData* mb)
{
    const uint32_t type = mb->mb_type <= ZEL_H264_P_8X8 ? mb->mb_type : uint32_t(ZEL_H264_P_8X8);
    for (ZelH264Mv& v : ctx->mv16x16)
        v = mb->mv[0];
    for (uint32_t p = 0; p < 2; ++p)
    {
        ctx->mv16x8[p].mv = mb->mv[8 * p];
        ctx->mv8x16[p].mv = mb->mv[4 * p];
    }
    for (uint32_t q = 0; q < 4; ++q)
    {
        ctx->mv8x8[q].mv = mb->mv[4 * q];
        ctx->refIdx[type][q] = mb->ref_idx_l0[q];
    }
    for (uint32_t k = 0; k < 16; ++k)
        ctx->mvSub[k].mv = mb->mv[k];
}

/* Both enhancement coders; kSpatial selects the spatial layer's rules. */
template <bool kSpatial>
int32_t EncodeMbEl_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t addr, ZelBool forceIntra)
{
    ZelH264MbData* mb = &layer->mbCoding[addr];
    ZelH264EncoderMbWork* work = &slice->work;
    ZelH264EncoderMbAnalysis* pa = ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, addr);
    const ZelH264Pps* pps = layer->pps;
    ZelH264EncoderSqLyr* b = layer->interLayerBase != NULL ? layer->interLayerBase : layer->lowerLyr;
    const ZelVideoMeConfigContentBody* me = slice->meConfig;
    const uint32_t selection = slice->transformSelection;
    const bool t8Allowed = pps->transform_8x8_mode_flag && selection != ZEL_TRANSFORM_4X4_ONLY;
    const ZelBool zeroing = me != NULL && me->coefficientZeroing ? ZEL_TRUE : ZEL_FALSE;

    /* Prologue. */
    bool t8 = kSpatial ? false : t8Allowed;
    ResidualSets_ sets;
    PointResidualSets_(layer, addr, &sets);
    const bool sameSizeLower = layer->lowerLyr != NULL && layer->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_ONE &&
                               layer->lowerLyr->residualPic != NULL;
    const ZelH264EncoderResidualSet lowerSet =
        sameSizeLower ? ResidualAt_(layer->lowerLyr->residualPic, addr, layer->widthMbs) : sets.coefSet;
    const ZelBool ilIntra = ZelH264EncoderInterLayerIntraAllowed_(
        b, b->frameType, b->upperLyr != NULL ? b->upperLyr->frameType : 0);
    forceIntra = forceIntra || ilIntra ? ZEL_TRUE : ZEL_FALSE;
    const uint32_t qp = MbQp_(layer, slice, addr, mb, pa);
    const uint32_t lambda = ZelH264MeLambdaTable[qp];
    work->lambda = lambda;
    work->noSub8x8 = 1;
    memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
    mb->base_mode_flag = 1;
    mb->residual_prediction_flag = 0;
    memset(mb->motion_prediction_flag_l0, 1, sizeof(mb->motion_prediction_flag_l0));
    memset(mb->mvd, 0, sizeof(mb->mvd));
    if (ilIntra && mb->typeCode != ZEL_H264_MB_I_BL)
    {
        if (layer->lirMode == 1)
            mb->typeCode = ZEL_H264_MB_I_NXN_4X4, mb->mb_type = 0;
        else if (layer->lirMode == 2)
            mb->typeCode = ZEL_H264_MB_I_BL, mb->mb_type = 0;
    }
    const uint8_t sliceType = slice->header.slice_type;
    const bool ep = sliceType == 10;
    const MbPlanes_ p = Planes_(layer, mb, work->mbX, work->mbY);
    PrefetchReconstruction_(p, work->mbX);
    const uint8_t flags = layer->mbNeighbours[addr];
    const uint8_t intraFlags = IntraAvailability_(layer, addr, flags);
    const ZelH264Dpb* dpb = ZelH264EncoderElRefList_(layer);
    const ZelPaddedImage* ref = ep ? ZelH264EncoderElReference_(layer, mb->ref_idx_l0[0]) : NULL;

    /* The motion of an inter macroblock, committed, and the P_Skip vector beside it. */
    const auto settleMotion = [&]()
    {
        ZelH264MeContext* ctx = &slice->me;
        ZelH264MeSetRange_(&ctx->range, layer, work->mbX, work->mbY);
        /* A layer of another size searches around the motion the reference layer gives; a changed
           result is coded against that motion, which stays its predictor. */
        const bool sameSize = !kSpatial && layer->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_ONE;
        bool skipPredicted = false;
        if (sameSize)
        {
            InheritedToContext_(ctx, mb);
            ZelH264MbCommitVectors_(&ctx->range, slice, mb, ZEL_TRUE);
        }
        else if (me != NULL)
            SearchElMotion_(layer, slice, addr, mb, pa, ref, lambda, kSpatial, &skipPredicted);
        /* The decisions predict it from the neighbours the committed vectors leave as they were. */
        if (!skipPredicted)
            ZelH264MvPredictSkip(slice->neighbours.mv, slice->neighbours.refIdx, flags, &ctx->skipMv);
    };

    enum Path_
    {
        kIntra,
        kIntraBase,
        kInter
    } path = kInter;
    bool intraDecided = false, nxn = false;
    int32_t chromaSearched = -1;
    bool t8IntraBase = t8Allowed;
    if (mb->typeCode == ZEL_H264_MB_I_BL)
    {
        path = kIntraBase;
        const uint8_t entryMbType = mb->mb_type;
        /* The spatial layer's P slices decide and predict the motion of every macroblock, intra-base
           candidates too: the partitions that prediction leaves bound their 8x8 transform. */
        if (kSpatial && ep && !forceIntra && ref != NULL)
        {
            settleMotion();
            ZelH264MbInterPredict_(layer, slice, mb, dpb, work->predLuma, 16, work->predCb, work->predCr, 8,
                                   ZEL_TRUE);
            t8IntraBase = t8Allowed && work->noSub8x8;
            mb->typeCode = ZEL_H264_MB_I_BL;
            mb->mb_type = entryMbType;
            mb->base_mode_flag = 1;
        }
        /* A forced intra macroblock of the spatial layer stays intra-base whatever its cost. */
        if (kSpatial && ep && !forceIntra && layer->syntheticLowRate && (pa->bgFlags & 7) != 7)
        {
            ZelH264EncoderIntraBasePredict_(b, layer, slice, addr);
            const uint32_t sad =
                ZelVideoMeBlockSad_(p.src.luma, p.src.lumaStride, work->intraBaseLuma, 16, 16, 16);
            if (sad > ZelH264IntraBaseThresholds[qp])
                path = kIntra;
        }
        else if (!kSpatial && ep && layer->syntheticLowRate && (pa->bgFlags & 7) != 7)
        {
            ZelH264EncoderIntraBasePredict_(b, b->upperLyr, slice, addr);
            const uint32_t sad =
                ZelVideoMeBlockSad_(p.src.luma, p.src.lumaStride, work->intraBaseLuma, 16, 16, 16);
            if (sad != 0)
            {
                const uint32_t chroma =
                    ZelVideoMeBlockSad_(p.src.cb, p.src.chromaStride, work->intraBaseCb, 8, 8, 8) +
                    ZelVideoMeBlockSad_(p.src.cr, p.src.chromaStride, work->intraBaseCr, 8, 8, 8);
                ZelH264MbData saved = *mb;
                uint32_t jl;
                ZelH264EncoderIntraLumaDecision_(layer, slice, mb, intraFlags, p.src.luma, p.src.lumaStride,
                                                 p.rec.luma, p.rec.lumaStride, &jl, &nxn);
                uint32_t chromaMode;
                const uint32_t jc = ZelH264EncoderIntraChromaDecision_(slice, intraFlags, p, lambda, &chromaMode);
                if (jl + jc >= sad + chroma)
                    *mb = saved;
                else
                    path = kIntra, intraDecided = true, chromaSearched = int32_t(chromaMode);
            }
        }
    }
    else if (forceIntra || ref == NULL || mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
        path = kIntra;

    if (path == kIntra)
    {
        if (!intraDecided)
        {
            /* Intra is not weighed against the motion the record may have inferred. */
            uint32_t cost;
            mb->typeCode = ZEL_H264_MB_I_NXN_4X4;
            ZelH264EncoderIntraLumaDecision_(layer, slice, mb, intraFlags, p.src.luma, p.src.lumaStride,
                                             p.rec.luma, p.rec.lumaStride, &cost, &nxn);
        }
        IntraFinish_(slice, mb, intraFlags, p, qp, lambda, nxn, ep, chromaSearched);
        mb->base_mode_flag = 0;
    }
    else if (path == kIntraBase)
    {
        mb->typeCode = ZEL_H264_MB_I_BL;
        if (!kSpatial && ep)
            mb->mb_type = 5;
        const ZelH264EncoderSqLyr* lower = layer->lowerLyr;
        const ZelH264MbData* lowerMb = sameSizeLower ? &lower->mbCoding[addr] : NULL;
        const ZelH264EncoderSqLyr* lowerBase = lowerMb != NULL ? lower->interLayerBase : NULL;
        if (!kSpatial && lowerMb != NULL && lowerMb->typeCode == ZEL_H264_MB_I_BL && lowerBase != NULL &&
            lowerBase->upperLyr == lower)
        {
            /* Over an I_BL macroblock of the same size the decoder adds up both layers' coefficients
               and predicts as that macroblock did, from the layer below it; over ordinary intra it
               copies the lower reconstruction, which is the coefficient domain with zero lower
               coefficients. Transform sizes follow the lower macroblock, whose coefficients join. */
            const bool t8 = lowerMb->transform_size_8x8_flag != 0;
            ZelH264EncoderIntraBasePredict_(lowerBase, lower, slice, addr);
            memcpy(work->predLuma, work->intraBaseLuma, sizeof(work->predLuma));
            memcpy(work->predCb, work->intraBaseCb, sizeof(work->predCb));
            memcpy(work->predCr, work->intraBaseCr, sizeof(work->predCr));
            ZelH264EncoderInterResidual_(p.src.luma, p.src.cb, p.src.cr, p.src.lumaStride, p.src.chromaStride,
                                         work, ZEL_FALSE);
            ZelH264EncoderTransformMb_(work, t8 ? ZEL_TRUE : ZEL_FALSE);
            ZelH264SubtractBaseCoefficients(lowerSet, work, t8 ? ZEL_TRUE : ZEL_FALSE);
            ZelH264EncoderQuantizeMb_(work, qp, mb->qp[1], mb->qp[2], ZEL_TRUE, t8 ? ZEL_TRUE : ZEL_FALSE);
            if (t8 && !t8Allowed)
            {
                /* Without the 8x8 flag in this layer the lower coefficients alone are refined. */
                memset(work->lumaLevels, 0, sizeof(work->lumaLevels));
                work->cbpLuma = 0;
            }
            ZelH264EncoderReconInterEl_(&lowerSet, &sets.coefSet, &sets.sampleSet, &p.rec, work, qp,
                                        mb->qp[1], mb->qp[2], t8 ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
            mb->transform_size_8x8_flag = uint8_t(t8);
            memset(mb->ref_idx_l0, ZEL_H264_REF_INTRA, sizeof(mb->ref_idx_l0));
            memset(mb->mv, 0, sizeof(mb->mv));
        }
        else
        {
            ZelH264EncoderIntraBasePredict_(b, kSpatial ? layer : b->upperLyr, slice, addr);
            const uint32_t bits = ZelH264EncoderReconInter_(
                &p.src, &sets.coefSet, &sets.sampleSet, &p.rec, work->intraBaseLuma, work->intraBaseCb,
                work->intraBaseCr, work, qp, mb->qp[1], mb->qp[2], ZEL_TRUE,
                t8IntraBase ? ZEL_TRUE : ZEL_FALSE, zeroing, ZEL_TRUE, layer->temporalId, 0, 15);
            work->cbpLuma = uint8_t(bits & 15);
            work->chromaState = uint8_t(bits >> 4);
            /* Without luma levels the flag is not sent and a decoder takes it as 0; kept at 1 it would
               give CABAC's next macroblocks other contexts than the decoder's. */
            mb->transform_size_8x8_flag = uint8_t(t8IntraBase && work->cbpLuma != 0);
            memset(mb->ref_idx_l0, ZEL_H264_REF_INTRA, sizeof(mb->ref_idx_l0));
            memset(mb->mv, 0, sizeof(mb->mv));
        }
    }
    else
    {
        ZelH264MeContext* ctx = &slice->me;
        settleMotion();
        const bool skipVector = mb->mb_type == ZEL_H264_P_16X16 && mb->ref_idx_l0[0] == 0 &&
                                mb->mv[0].x == ctx->skipMv.x && mb->mv[0].y == ctx->skipMv.y;
        /* The spatial layer's decided skip has nothing to code either. */
        if (BackgroundSkipEligible_(layer, pa) || (kSpatial && mb->mb_type == ZEL_H264_P_SKIP_TYPE))
        {
            ZelH264MbInterPredict_(layer, slice, mb, dpb, p.rec.luma, p.rec.lumaStride, p.rec.cb, p.rec.cr,
                                   p.rec.chromaStride, ZEL_FALSE);
            work->cbpLuma = work->chromaState = 0;
            mb->transform_size_8x8_flag = 0;
            if (skipVector)
            {
                mb->typeCode = ZEL_H264_MB_P_SKIP;
                mb->mb_type = ZEL_H264_P_SKIP_TYPE;
            }
            ResidualFlags_(mb, sets.sampleSet, false, slice->codecVersion);
        }
        else
        {
            ZelH264MbInterPredict_(layer, slice, mb, dpb, work->predLuma, 16, work->predCb, work->predCr, 8,
                                   ZEL_TRUE);
            /* The prediction clears the all-8x8 mark for partitions below 8x8. */
            if (kSpatial)
                t8 = t8Allowed;
            if (!work->noSub8x8)
                t8 = false;
            bool r = false;
            const bool upperSameSize =
                b->upperLyr != NULL && b->upperLyr->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_ONE;
            if (!upperSameSize && ZelH264ResidualUpsampleMb(b, addr, work))
                r = ZelVideoMeBlockSad_(p.src.luma, p.src.lumaStride, work->predLuma, 16, 16, 16) >
                    SadWithResidual_(p.src.luma, p.src.lumaStride, work->predLuma, work->baseResidualLuma);
            /* At equal size the layer refines the coded coefficients of the inter macroblock below,
               which the decoder adds to its own before one inverse transform: in the lower transform
               size, which the decoder also infers where this layer codes no luma. */
            const ZelH264MbData* lowerMb =
                !kSpatial && sameSizeLower && !r ? &layer->lowerLyr->mbCoding[addr] : NULL;
            const uint8_t lowerType =
                lowerMb != NULL ? uint8_t(lowerMb->typeCode & ~ZEL_H264_MB_FROM_BASE) : 0;
            const bool k = lowerMb != NULL && lowerType > ZEL_H264_MB_MAX_INTRA &&
                           lowerType != ZEL_H264_MB_P_SKIP &&
                           (lowerMb->coded_block_pattern != 0 || lowerMb->residual_prediction_flag);
            if (k)
            {
                t8 = lowerMb->transform_size_8x8_flag != 0;
                const ZelBool t8k = t8 ? ZEL_TRUE : ZEL_FALSE;
                ZelH264EncoderInterResidual_(p.src.luma, p.src.cb, p.src.cr, p.src.lumaStride,
                                             p.src.chromaStride, work, r ? ZEL_TRUE : ZEL_FALSE);
                ZelH264EncoderTransformMb_(work, t8k);
                ZelH264SubtractBaseCoefficients(lowerSet, work, t8k);
                ZelH264EncoderQuantizeMb_(work, qp, mb->qp[1], mb->qp[2], ZEL_FALSE, t8k);
                if (t8 && !t8Allowed)
                {
                    /* Without the 8x8 flag in this layer the lower coefficients alone are refined. */
                    memset(work->lumaLevels, 0, sizeof(work->lumaLevels));
                    work->cbpLuma = 0;
                }
            }
            else if (r)
            {
                ZelH264EncoderInterResidual_(p.src.luma, p.src.cb, p.src.cr, p.src.lumaStride,
                                             p.src.chromaStride, work, ZEL_TRUE);
                ZelH264EncoderTransQuantChroma_(work, qp, mb->qp[1], mb->qp[2], ZEL_FALSE,
                                                t8 ? ZEL_TRUE : ZEL_FALSE, zeroing, layer->temporalId, 0, 15);
            }
            else /* the residual made and coded in one pass, reconstructed below */
                ZelH264EncoderReconInter_(&p.src, NULL, NULL, NULL, work->predLuma, work->predCb,
                                          work->predCr, work, qp, mb->qp[1], mb->qp[2], ZEL_FALSE,
                                          t8 ? ZEL_TRUE : ZEL_FALSE, zeroing, ZEL_FALSE, layer->temporalId, 0,
                                          15);
            if (work->cbpLuma == 0 && !k)
                t8 = false;
            mb->transform_size_8x8_flag = uint8_t(t8);
            mb->residual_prediction_flag = uint8_t(r || k);
            if (!r && !k && work->cbpLuma == 0 && work->chromaState == 0 && skipVector)
                mb->typeCode = ZEL_H264_MB_P_SKIP;
            if (layer->reconstruct)
            {
                ZelH264EncoderReconInterEl_(&lowerSet, &sets.coefSet, &sets.sampleSet, &p.rec, work, qp,
                                            mb->qp[1], mb->qp[2], t8 ? ZEL_TRUE : ZEL_FALSE,
                                            r ? ZEL_TRUE : ZEL_FALSE, k ? ZEL_TRUE : ZEL_FALSE);
                ResidualFlags_(mb, sets.sampleSet, r || k || work->cbpLuma != 0, slice->codecVersion);
            }
            else
                memset(mb->nonZero, 0, sizeof(mb->nonZero));
        }
    }

    /* Epilogue. */
    KeepForUpper_(layer, mb);
    mb->coded_block_pattern = uint8_t(16 * work->chromaState + (work->cbpLuma & 15));
    if (layer->temporalId == 0 && mb->typeCode <= ZEL_H264_MB_MAX_INTRA &&
        (kSpatial || (pa->bgFlags & 1) == 0))
        pa->bgAge = 0;
    return 0;
}

} // namespace

const ZelH264Dpb* ZelH264EncoderElRefList_(const ZelH264EncoderSqLyr* layer)
{
    if (layer->temporalId == 0 && layer->qualityId > 0)
        for (const ZelH264EncoderSqLyr* l = layer->lowerLyr; l != NULL; l = l->lowerLyr)
            if (l->qualityId == 0)
                return l->refManager;
    return layer->refManager;
}

const ZelPaddedImage* ZelH264EncoderElReference_(const ZelH264EncoderSqLyr* layer, uint32_t refIdx)
{
    const ZelH264Dpb* dpb = ZelH264EncoderElRefList_(layer);
    const uint32_t r = refIdx < 16 ? refIdx : 0;
    return dpb != NULL && r < dpb->listSize[0] ? dpb->list[0][r] : NULL;
}

int32_t ZelH264EncodeMbSpatialEl_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t mbIndex,
                                  ZelBool forceIntra)
{
    return EncodeMbEl_<true>(layer, slice, mbIndex, forceIntra);
}

int32_t ZelH264EncodeMbEl_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t mbIndex,
                           ZelBool forceIntra)
{
    return EncodeMbEl_<false>(layer, slice, mbIndex, forceIntra);
}

/* The loop of both writers: codes macroblocks from the unit's first one while the unit stays below the
   budget, and takes back the one that crossed it. */
template <bool kCabac>
static int32_t EncodeMbs_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint16_t* partFirstMb,
                          ZelBitstream* bs, uint32_t firstMb, uint32_t byteBudget, uint32_t* lastCoded)
{
    /* The unit starts where the slice's coded macroblocks end. */
    *partFirstMb = uint16_t(firstMb + slice->codedMbs);
    ZelH264EncoderMbWork* work = &slice->work;
    const uint8_t sliceType = slice->header.slice_type;
    if (kCabac)
    {
        while (bs->bitOffset != 0)
            ZelBitWriterPutBits(bs, 1, 1);
        ZelCabacInitContexts_(slice->contexts, sliceType, slice->header.qp, slice->header.cabac_init_idc);
        ZelCabacInit(&slice->cabac);
    }
    work->runningQp = slice->header.qp;
    slice->meConfig = MeConfig_(layer);
    const ZelVideoEncoderQualityLayerConfigContentBody* ql =
        layer->qualityConfig != NULL ? ZelVideoEncoderQualityLayerConfigView(layer->qualityConfig) : NULL;
    slice->transformSelection = uint8_t(ql != NULL ? ql->transformSelection : ZEL_TRANSFORM_4X4_ONLY);
    /* AllSingle 0, NonRSingle 1, AllDouble 2 index their own rows of the thresholds. */
    const ZelVideoEncoderTemporalLayerConfigContentBody* tl = TemporalConfig_(layer);
    slice->intraSkipMode = uint8_t(tl == NULL ? 1 : tl->intraSkipMode < 2 ? tl->intraSkipMode : 2);
    const uint32_t first = *partFirstMb;
    uint32_t addr = first, skipRun = 0;
    int32_t status = 0;
    bool over = false;
    /* The state before the macroblock being coded, to take it back. */
    ZelBitWriterMark save;
    ZelBitWriterMarkSet(&save, bs);
    ZelH264CabacEncoder saveCabac = slice->cabac;
    uint32_t saveRun = 0, saveQp = work->runningQp, lastBits = 0, extra = 0;
    while (addr <= slice->lastMb)
    {
        /* A macroblock that wrote nothing, a skip in CAVLC, leaves the mark where it is. */
        if (bs->bytePos != save.state.bytePos || bs->bitOffset != save.state.bitOffset)
            ZelBitWriterMarkSet(&save, bs);
        /* The CAVLC writer leaves the arithmetic coder alone. */
        if (kCabac)
            saveCabac = slice->cabac;
        saveRun = skipRun;
        saveQp = work->runningQp;
        if (kCabac && addr != first)
            ZelCabacEncodeTerminate(&slice->cabac, bs, 0);
        SetUpMb_(layer, slice, addr, kCabac);
        const bool walk = layer->mbWalkStep != 0 && layer->temporalId == 0 && layer->baseExtra != NULL;
        const ZelBool forceIntra = walk ? ZelBool(layer->baseExtra[addr] != 0) : ZEL_FALSE;
        const uint32_t qpBefore = slice->qpSum;
        int32_t r;
        if (layer->lowerLyr == NULL)
            r = ZelH264EncodeMbBase_(layer, slice, addr, forceIntra);
        else if (layer->dependencyId == 1 && layer->qualityId == 0 && layer->upperLyr != NULL &&
                 layer->upperLyr->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE)
            r = ZelH264EncodeMbSpatialEl_(layer, slice, addr, ZEL_FALSE);
        else
            r = ZelH264EncodeMbEl_(layer, slice, addr, ZEL_FALSE);
        if (r != 0)
            status = r;
        ZelH264MbData* mb = &layer->mbCoding[addr];
        uint32_t residual = 0;
        if (kCabac)
            lastBits = ZelPutMbDataCabac(layer, slice, addr, &residual);
        else
        {
            const AvailabilityMaps_& maps = BlockMaps_();
            const uint32_t f = layer->mbNeighbours[addr] & 15u;
            ZelBitstream unused;
            lastBits = ZelPutMbDataCavlc(layer, slice, maps.luma[f], maps.chroma[f], addr, &residual, &unused,
                                         &skipRun);
        }
        /* The pass has nothing to scan unless the macroblock wrote bytes. */
        if (bs->preventionMark != bs->bytePos)
            ZelBitstreamInsertEmulationPrevention(bs);
        FinishRecord_(layer, slice, mb, layer->lowerLyr != NULL);
        /* The arithmetic coder's outstanding bits are bytes the unit will hold. */
        const uint32_t used = kCabac ? bs->bytePos + slice->cabac.bitsOutstanding / 8 : bs->bytePos;
        if (used >= byteBudget)
        {
            /* Taken back: it starts the next NAL unit. */
            slice->qpSum = qpBefore;
            TakeBack_(mb);
            ZelBitWriterRewind(bs, &save);
            if (kCabac)
                slice->cabac = saveCabac;
            skipRun = saveRun;
            work->runningQp = uint8_t(saveQp);
            over = true;
            break;
        }
        extra += lastBits;
        ++addr;
    }
    const uint32_t kept = addr - first;
    if (kept == 0)
    {
        *lastCoded = first;
        return 5;
    }
    if (kCabac)
    {
        ZelCabacEncodeTerminate(&slice->cabac, bs, 1);
        CloseCabacSlice_(slice, bs);
    }
    else
    {
        if (skipRun != 0)
            ZelBitWriterPutUe(bs, uint16_t(skipRun));
        ZelPutSliceDataTrailingBits(bs, ZEL_FALSE);
        ZelBitstreamInsertEmulationPrevention(bs);
    }
    (void)over;
    slice->codedMbs += kept;
    slice->extraCount += extra;
    *lastCoded = first + kept - 1;
    return status;
}

int32_t ZelH264EncodeMbsCavlc_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint16_t* partFirstMb,
                               ZelBitstream* bitWriter, uint32_t firstMb, uint32_t byteBudget,
                               uint32_t* lastCoded)
{
    return EncodeMbs_<false>(layer, slice, partFirstMb, bitWriter, firstMb, byteBudget, lastCoded);
}

int32_t ZelH264EncodeMbsCabac_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint16_t* partFirstMb,
                               ZelBitstream* bitWriter, uint32_t firstMb, uint32_t byteBudget,
                               uint32_t* lastCoded)
{
    return EncodeMbs_<true>(layer, slice, partFirstMb, bitWriter, firstMb, byteBudget, lastCoded);
}

void ZelH264EncoderSkipMbsAvc_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t firstMb)
{
    const ZelPaddedImage* ref = Reference_(layer);
    const ZelH264Pps* pps = layer->pps;
    const uint32_t qp = slice->header.qp;
    for (uint32_t addr = firstMb; addr <= slice->lastMb; ++addr)
    {
        SetUpMb_(layer, slice, addr, false);
        ZelH264MbData* mb = &layer->mbCoding[addr];
        const uint32_t mbX = slice->work.mbX, mbY = slice->work.mbY;
        const MbPlanes_ p = Planes_(layer, mb, mbX, mbY);
        ZelH264MeContext* ctx = &slice->me;
        ZelH264MeSetRange_(&ctx->range, layer, mbX, mbY);
        ZelH264MvPredictSkip(slice->neighbours.mv, slice->neighbours.refIdx, layer->mbNeighbours[addr],
                             &ctx->skipMv);
        mb->typeCode = ZEL_H264_MB_P_SKIP;
        mb->mb_type = ZEL_H264_P_SKIP_TYPE;
        mb->coded_block_pattern = 0;
        memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
        mb->transform_size_8x8_flag = 0;
        ZelH264MbCommitVectors_(&ctx->range, slice, mb, ZEL_TRUE);
        if (ref != NULL)
            ZelH264MbInterPredict_(layer, slice, mb, layer->refManager, p.rec.luma, p.rec.lumaStride,
                                   p.rec.cb, p.rec.cr, p.rec.chromaStride, ZEL_FALSE);
        mb->qp[0] = uint8_t(qp);
        mb->qp[1] = uint8_t(ZelH264EncoderChromaQp(qp, pps->chroma_qp_index_offset));
        mb->qp[2] = uint8_t(ZelH264EncoderChromaQp(qp, pps->second_chroma_qp_index_offset));
        FinishRecord_(layer, slice, mb);
    }
    slice->codedMbs += slice->lastMb + 1 - firstMb;
}

void ZelH264EncoderSkipMbsSvc_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t firstMb)
{
    ZelH264EncoderSqLyr* b = layer->interLayerBase != NULL ? layer->interLayerBase : layer->lowerLyr;
    const ZelH264Pps* pps = layer->pps;
    const uint32_t qp = slice->header.qp;
    ZelH264EncoderMbWork* work = &slice->work;
    const ZelH264Dpb* dpb = layer->refManager;
    const bool dyadic = layer->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE;
    for (uint32_t addr = firstMb; addr <= slice->lastMb; ++addr)
    {
        SetUpMb_(layer, slice, addr, false);
        ZelH264MbData* mb = &layer->mbCoding[addr];
        const MbPlanes_ p = Planes_(layer, mb, work->mbX, work->mbY);
        ResidualSets_ sets;
        PointResidualSets_(layer, addr, &sets);
        mb->qp[0] = uint8_t(qp);
        mb->qp[1] = uint8_t(ZelH264EncoderChromaQp(qp, pps->chroma_qp_index_offset));
        mb->qp[2] = uint8_t(ZelH264EncoderChromaQp(qp, pps->second_chroma_qp_index_offset));
        mb->base_mode_flag = 1;
        mb->residual_prediction_flag = mb->typeCode > ZEL_H264_MB_I_BL;
        mb->coded_block_pattern = 0;
        mb->transform_size_8x8_flag = 0;
        memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
        memset(mb->nonZero, 0, sizeof(mb->nonZero));
        memset(mb->mvd, 0, sizeof(mb->mvd));
        memset(mb->motion_prediction_flag_l0, 1, sizeof(mb->motion_prediction_flag_l0));
        work->cbpLuma = work->chromaState = 0;
        if (mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
        {
            /* The type an upper layer of the same size copies with the record. */
            mb->typeCode = ZEL_H264_MB_I_BL;
            mb->mb_type = 5;
            ZelH264EncoderIntraBasePredict_(b, dyadic ? layer : b->upperLyr, slice, addr);
            ZelCopy16x16_(work->intraBaseLuma, 16, p.rec.luma, p.rec.lumaStride);
            ZelCopy8x8_(work->intraBaseCb, 8, p.rec.cb, p.rec.chromaStride);
            ZelCopy8x8_(work->intraBaseCr, 8, p.rec.cr, p.rec.chromaStride);
            memset(mb->ref_idx_l0, ZEL_H264_REF_INTRA, sizeof(mb->ref_idx_l0));
            if (layer->temporalId == 0)
                ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, addr)->bgAge = 0;
        }
        else
        {
            const uint32_t refIdx = mb->ref_idx_l0[0];
            const ZelPaddedImage* ref =
                dpb != NULL && refIdx < dpb->listSize[0] ? dpb->list[0][refIdx] : NULL;
            ZelH264MeContext* ctx = &slice->me;
            ZelH264MeSetRange_(&ctx->range, layer, work->mbX, work->mbY);
            if (ref != NULL)
                ZelH264MbInterPredict_(layer, slice, mb, dpb, work->predLuma, 16, work->predCb, work->predCr,
                                       8, ZEL_FALSE);
            /* The lower layer's residual is added, zero where it has none. */
            const bool predicted = dyadic && b->residualPic != NULL;
            if (!predicted || !ZelH264ResidualUpsampleMb(b, addr, work))
            {
                memset(work->baseResidualLuma, 0, sizeof(work->baseResidualLuma));
                memset(work->baseResidualCb, 0, sizeof(work->baseResidualCb));
                memset(work->baseResidualCr, 0, sizeof(work->baseResidualCr));
            }
            ZelAdd16x16_(work->predLuma, 16, work->baseResidualLuma, 16, p.rec.luma, p.rec.lumaStride);
            ZelAdd8x8_(work->predCb, 8, work->baseResidualCb, 8, p.rec.cb, p.rec.chromaStride);
            ZelAdd8x8_(work->predCr, 8, work->baseResidualCr, 8, p.rec.cr, p.rec.chromaStride);
            if (sets.sampleSet.luma != sets.samples.luma)
            {
                /* A larger upper layer reads this residual as the macroblock's own. */
                for (uint32_t y = 0; y < 16; ++y)
                    memcpy(sets.sampleSet.luma + ptrdiff_t(y) * sets.sampleSet.lumaStride,
                           work->baseResidualLuma + 16 * y, 16 * sizeof(int16_t));
                for (uint32_t y = 0; y < 8; ++y)
                {
                    memcpy(sets.sampleSet.cb + ptrdiff_t(y) * sets.sampleSet.chromaStride,
                           work->baseResidualCb + 8 * y, 8 * sizeof(int16_t));
                    memcpy(sets.sampleSet.cr + ptrdiff_t(y) * sets.sampleSet.chromaStride,
                           work->baseResidualCr + 8 * y, 8 * sizeof(int16_t));
                }
            }
            if (predicted)
                ZelCheckZeroBlksInAnMbInt16_(work->baseResidualLuma, 16, mb->nonZero, ZEL_FALSE);
        }
        KeepForUpper_(layer, mb);
        FinishRecord_(layer, slice, mb, true);
        slice->qpSum += qp;
    }
    slice->codedMbs += slice->lastMb + 1 - firstMb;
}

/* ---- NAL units and slices ---- */

namespace
{

/* Still: a whole-macroblock prediction, skipped or not, at the zero vector. */
void CountStill_(ZelH264EncoderSqLyr* layer, uint32_t from, uint32_t to)
{
    if (layer->stillShort == NULL || layer->stillLong == NULL)
        return;
    const bool tl0 = layer->temporalId == 0;
    for (uint32_t a = from; a < to && a < layer->mbCount; ++a)
    {
        const ZelH264MbData* mb = &layer->mbCoding[a];
        const bool still = mb->typeCode > ZEL_H264_MB_MAX_INTRA &&
                           (mb->mb_type == ZEL_H264_P_16X16 || mb->mb_type == ZEL_H264_P_SKIP_TYPE) &&
                           mb->mv[0].x == 0 && mb->mv[0].y == 0;
        layer->stillShort[a] = still ? layer->stillShort[a] + 1 : 0;
        layer->stillLong[a] = still && !tl0 ? layer->stillLong[a] + 1 : 0;
    }
}

} // namespace

int32_t ZelH264EncodeSlice_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                            uint32_t* lastMbCoded, uint32_t bufferSize, ZelBool annexB)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    ZelH264SliceFields* h = &slice->header;
    const uint32_t sliceQp = uint32_t(layer->rc->qp < 0 ? 0 : layer->rc->qp > 51 ? 51 : layer->rc->qp);
    h->qp = uint8_t(sliceQp);
    if (layer->deblockingOffset)
    {
        slice->alphaOffsetDiv2 = slice->betaOffsetDiv2 = int8_t(DeblockOffset_(sliceQp));
        if (c->quiloReplayMode)
            slice->betaOffsetDiv2 = layer->frameType == 3 ? -6 : int8_t(slice->betaOffsetDiv2 - 6);
    }
    else
        slice->alphaOffsetDiv2 = slice->betaOffsetDiv2 = 0;
    slice->codecVersion = uint8_t(c->activeCodecVersion);
    const bool enhancement = layer->dependencyId != 0 || layer->qualityId != 0;
    /* an inferred layer is filtered as the skipped base is: by its decoder's default */
    if ((!enhancement && slice->codeSkippedFrame) || slice->codeSkippedLayer)
        slice->deblockingIdc = 1;
    h->first_mb_in_slice = slice->partFirstMb;
    h->frame_num = layer->frameNum;
    /* Every picture the reference manager listed is active, so a macroblock may name any of them. */
    h->num_ref_idx_active_override_flag = 1;
    const uint32_t listed = layer->refManager != NULL ? layer->refManager->listSize[0] : 0;
    h->num_ref_idx_l0_active_minus1 = uint8_t(listed > 1 ? listed - 1 : 0);

    h->slice_alpha_c0_offset_div2 = slice->alphaOffsetDiv2;
    h->slice_beta_offset_div2 = slice->betaOffsetDiv2;
    /* The writer may send idc 0 for idc 2 in higher temporal layers; the macroblocks follow it. */
    h->disable_deblocking_filter_idc = slice->deblockingIdc;
    if (layer->temporalId > 1 && slice->deblockingIdc == 2 && (layer->deblockingMode & 0x80))
        slice->deblockingIdc = 0;
    h->cabac_init_idc = 0;

    ZelBitstream* bs = &slice->bs;
    if (enhancement && slice->codeSkippedLayer && layer->lowerLyr != NULL)
    {
        /* Every macroblock as the lower layer gives it, without slice data. */
        h->slice_skip_flag = 1;
        h->num_mbs_in_slice_minus1 = uint16_t(slice->lastMb - slice->partFirstMb);
        ZelPutSliceHeaderSvc(layer, slice, ZEL_FALSE);
        h->slice_skip_flag = 0;
        ZelH264EncoderSkipMbsSvc_(layer, slice, slice->partFirstMb);
        *lastMbCoded = slice->lastMb;
        ZelBitWriterPutTrailingBits(bs);
        ZelBitstreamInsertEmulationPrevention(bs);
        return 0;
    }
    if (!enhancement)
        ZelPutSliceHeaderAvc(layer, slice, ZEL_FALSE);
    else
        ZelPutSliceHeaderSvc(layer, slice, ZEL_FALSE);
    (void)annexB;
    const bool cabac = layer->pps->entropy_coding_mode_flag != 0;
    if (!enhancement && slice->codeSkippedFrame)
    {
        ZelH264EncoderSkipMbsAvc_(layer, slice, slice->partFirstMb);
        *lastMbCoded = slice->lastMb;
        if (cabac)
        {
            while (bs->bitOffset != 0)
                ZelBitWriterPutBits(bs, 1, 1);
            ZelCabacInitContexts_(slice->contexts, 0, sliceQp, h->cabac_init_idc);
            ZelCabacInit(&slice->cabac);
            for (uint32_t addr = slice->partFirstMb; addr <= slice->lastMb; ++addr)
            {
                SetUpMb_(layer, slice, addr, true);
                uint32_t residual;
                ZelPutMbDataCabac(layer, slice, addr, &residual);
                ZelCabacEncodeTerminate(&slice->cabac, bs, addr == slice->lastMb);
            }
            CloseCabacSlice_(slice, bs);
        }
        else
        {
            ZelBitWriterPutUe(bs, uint16_t(slice->lastMb + 1 - slice->partFirstMb));
            ZelPutSliceDataTrailingBits(bs, ZEL_FALSE);
            ZelBitstreamInsertEmulationPrevention(bs);
        }
        return 0;
    }
    const uint32_t budget = bufferSize > kClosingBytes_ ? bufferSize - kClosingBytes_ : 0;
    return cabac ? ZelH264EncodeMbsCabac_(layer, slice, &slice->partFirstMb, bs, slice->firstMb, budget,
                                          lastMbCoded)
                 : ZelH264EncodeMbsCavlc_(layer, slice, &slice->partFirstMb, bs, slice->firstMb, budget,
                                          lastMbCoded);
}

/* Each record of first..last is cleared before it takes over the lower one's. */
static void InferFromLower_(ZelH264EncoderSqLyr* layer, uint32_t first, uint32_t last)
{
    const ZelH264EncoderSqLyr* b = layer->lowerLyr;
    const ZelH264InterLayerGeometry* g = &layer->interLayerTables;
    const ZelSvcScaledRegion region = {g->cropLeft, g->cropTop, g->cropRight, g->cropBottom};
    const bool ei = layer->sliceData[0].header.slice_type == 12;
    const bool dyadic = layer->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE;
    ZelSvcInferMbRange_(ei ? ZEL_TRUE : ZEL_FALSE, &region, dyadic ? ZEL_SVC_RATIO_2TO1 : ZEL_SVC_RATIO_SAME,
                        ZEL_FALSE, layer->mbCoding, b->mbCoding, layer->widthMbs, layer->heightMbs,
                        b->widthMbs, b->heightMbs, first, last, ZEL_TRUE);
}

void ZelH264EncoderSliceThread_(void* task)
{
    ZelH264EncoderThreadData* t = static_cast<ZelH264EncoderThreadData*>(task);
    ZelH264Encoder* encoder = t->encoder;
    ZelH264EncoderSqLyr* layer = t->sliceLayer;
    ZelH264EncoderSlice* slice = t->slice;
    const uint8_t mode = layer->deblockingMode & 0x7F;
    while (slice->codedMbs <= slice->lastMb - slice->firstMb)
    {
        slice->partFirstMb = uint16_t(slice->firstMb + slice->codedMbs);
        slice->deblockingIdc = mode;
        /* Idc 2 stays with the slice's first unit; later ones below its first row filter across. */
        if (mode == 2 && slice->codedMbs != 0 &&
            slice->partFirstMb / layer->widthMbs > slice->firstMb / layer->widthMbs)
            slice->deblockingIdc = 0;
        /* The unit starts with the macroblock the last one took back, which lost what it had taken
           from the lower layer; the ones after it still hold theirs. */
        if (slice->codedMbs != 0 && layer->lowerLyr != NULL && !slice->codeSkippedLayer)
            InferFromLower_(layer, slice->partFirstMb, slice->partFirstMb);
        t->firstPart = slice->codedMbs == 0;
        /* Without a buffer callback the layer is coded for its reconstruction alone. */
        const bool output = t->getBuffer != NULL;
        uint32_t size = 0;
        ZelDataBuffer* buffer = output ? t->getBuffer(t->index, &size, t->userData) : NULL;
        if (buffer != NULL)
        {
            const uint32_t capacity = ZelDataBufferGetCapacity(buffer);
            if (size == 0 || size > capacity)
                size = capacity;
        }
        else if (!output)
            size = 512 * (slice->lastMb - slice->firstMb + 1) + 4096;
        if ((output && buffer == NULL) || !GrowStaging_(encoder->allocator, slice, size))
        {
            if (buffer != NULL && t->putBuffer != NULL)
            {
                ZelDataBufferSetSize(buffer, 0);
                t->putBuffer(t->index, buffer, t->userData);
            }
            break;
        }
        slice->bufferSize = size;
        ZelBitstreamConstruct(&slice->bs, slice->staging, slice->stagingBytes);
        /* No clearing: the writers mask off the unwritten part of the current byte and zero the bytes
           after each field, so the staging's old contents never reach the output. */
        if (t->annexB)
        {
            static const uint8_t kStartCode[4] = {0, 0, 0, 1};
            memcpy(slice->staging, kStartCode, sizeof(kStartCode));
            slice->bs.bytePos = 4;
            slice->bs.bitPos = 32;
        }
        slice->bs.preventionMark = slice->bs.bytePos;
        slice->bs.zeroRun = 0;
        uint32_t lastCoded = slice->partFirstMb;
        const int32_t r = ZelH264EncodeSlice_(encoder, layer, slice, &lastCoded, size, t->annexB);
        const uint32_t written = slice->bs.bytePos;
        if (r == 5 || written > size)
        {
            /* Not even one macroblock fits the buffer: the slice ends short. */
            if (buffer != NULL)
            {
                ZelDataBufferSetSize(buffer, 0);
                if (t->putBuffer != NULL)
                    t->putBuffer(t->index, buffer, t->userData);
            }
            break;
        }
        slice->bytes += written;
        t->complete = slice->codedMbs > slice->lastMb - slice->firstMb;
        if (buffer != NULL)
        {
            memcpy(buffer->data, slice->staging, written);
            ZelDataBufferSetSize(buffer, written);
            if (t->putBuffer != NULL)
                t->putBuffer(t->index, buffer, t->userData);
        }
        {
            /* units take their ids in the order they finish, as the receiver counts them */
            ZelMutexHold hold(&encoder->threadLock);
            const uint8_t id = layer->sliceIdCounter++;
            for (uint32_t a = slice->partFirstMb; a < slice->firstMb + slice->codedMbs; ++a)
                layer->mbCoding[a].sliceNum = id;
        }
        ZEL_TEST_HOOK("h264enc.slice.unitCoded");
        /* the unit's macroblocks are final: a unit that overflowed took its last one back */
        if (!slice->codeSkippedLayer && layer->upperLyr != NULL && layer->upperLyr->inheritedFollowed)
            FollowUnit_(layer, slice, slice->partFirstMb, slice->firstMb + slice->codedMbs);

    }
    if (layer->upperLyr == NULL && !slice->codeSkippedLayer)
        CountStill_(layer, slice->firstMb, slice->firstMb + slice->codedMbs);
    slice->elapsedTime = int64_t(ZelTimeGetCurrentMonotonicTime()) - slice->startTime;
    NotifyFinished_(encoder);
}

int32_t ZelH264EncoderCodeSkippedLayer_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer,
                                        ZelH264EncoderGetBuffer getBuffer, ZelH264EncoderDeliver putBuffer,
                                        void* userData, uint32_t layerIndex, ZelBool annexB)
{
    ZelH264EncoderSlice* slice = &layer->sliceData[0];
    ZelH264EncoderThreadData* t = &encoder->threadData[0];
    const uint32_t lastMb = slice->lastMb, firstMb = slice->firstMb;
    slice->firstMb = 0;
    slice->lastMb = layer->mbCount - 1;
    slice->codedMbs = slice->bytes = slice->qpSum = slice->extraCount = 0;
    slice->codeSkippedFrame = 1;
    slice->codeSkippedLayer = 1;
    PrepareTask_(t, encoder, layer, slice, getBuffer, putBuffer, userData, layerIndex, annexB);
    StartTasks_(encoder, 1);
    ZelH264EncoderSliceThread_(t);
    ZelSemaphoreWait(&encoder->sliceSem);
    const bool done = slice->codedMbs == layer->mbCount;
    layer->rc->mbQpSum += int32_t(slice->qpSum);
    slice->firstMb = firstMb;
    slice->lastMb = lastMb;
    slice->codeSkippedFrame = slice->codeSkippedLayer = 0;
    return done ? 0 : 5;
}

uint32_t ZelH264EncoderOverheadBits_(const ZelH264EncoderSqLyr* layer, const ZelH264RateControl* rc,
                                     uint32_t numSlices, uint32_t bufferSize, ZelBool tailSliceAggregationOn)
{
    (void)rc;
    if (bufferSize == 0)
        return 0;
    uint32_t bytes = 0;
    for (uint32_t k = 0; k < numSlices; ++k)
        bytes += layer->sliceData[k].bytes;
    const uint8_t packets = uint8_t(tailSliceAggregationOn ? bytes / bufferSize + 1 : numSlices);
    /* Both counts are 8-bit: a wrapped one must not charge the rate control four billion bits. */
    const int32_t units = int32_t(packets) + layer->sliceIdCounter - int32_t(numSlices);
    return units > 0 ? uint32_t(units) * layer->packetOverhead : 0;
}

void ZelH264EncoderBalanceSlices_(ZelH264EncoderSlice* s, uint32_t count, uint32_t widthMbs, uint32_t mbCount,
                                  uint32_t sliceThreads)
{
    static const uint32_t kPercent[9] = {100, 100, 60, 50, 40, 30, 20, 20, 20};
    if (count < 2)
        return;
    uint32_t m = s[1].elapsedTime <= s[0].elapsedTime ? 1 : 0, l = 1 - m;
    for (uint32_t j = 2; j < count; ++j)
    {
        if (s[j].elapsedTime < s[m].elapsedTime)
            m = j;
        else if (s[j].elapsedTime > s[l].elapsedTime)
            l = j;
    }
    const uint32_t h = widthMbs / 2;
    const uint32_t percent = kPercent[sliceThreads < 8 ? sliceThreads : 8];
    if (!(s[l].elapsedTime > s[m].elapsedTime && s[l].lastMb - s[l].firstMb > h &&
          s[m].lastMb - s[m].firstMb < percent * mbCount / 100))
        return;
    if (m < l)
    {
        s[m].lastMb += h;
        for (uint32_t j = m + 1; j < l; ++j)
            s[j].firstMb += h, s[j].lastMb += h;
        s[l].firstMb += h;
    }
    else
    {
        s[l].lastMb -= h;
        for (uint32_t j = l + 1; j < m; ++j)
            s[j].firstMb -= h, s[j].lastMb -= h;
        s[m].firstMb -= h;
    }
}

/* ---- the layer ---- */

void ZelH264EncoderPrepareInterLayer_(ZelH264EncoderSqLyr* layer, bool recordsInferred)
{
    ZelH264EncoderSqLyr* b = layer->lowerLyr;
    if (b == NULL)
        return;
    const bool dyadic = layer->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE;
    /* The lower layer's intra samples are filtered as a decoder filters them before upsampling. */
    if (dyadic && b->upsampledPic != NULL && layer->interLayerDeblockingIdc != 1)
        ZelDeblockIntraMbRange_(
            b->upsampledPic, b->mbCoding, b->mbNeighbours, b->widthMbs, 0, b->mbCount - 1,
            b->lowerLyr != NULL && b->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE ? ZEL_TRUE : ZEL_FALSE,
            layer->interLayerDeblockingIdc, int8_t(2 * layer->interLayerAlphaOffset),
            int8_t(2 * layer->interLayerBetaOffset)); /* the header carries them halved */
    if (recordsInferred)
        return;
    InferFromLower_(layer, 0, layer->mbCount - 1);
}

/* Deblocking once every unit is coded, in raster order, which is the units' decoding order: the filter
   kernels read a few samples beyond the macroblock they filter, which may be another slice thread's while
   it codes. Then the unit edges of idc 3, and the margins the next frame's vectors may reach into. A
   layer coded as skipped is filtered as the decoder filters it too. */
static void FinishPicture_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer, uint32_t inUse)
{
    const ZelBool spatialChange =
        layer->lowerLyr != NULL && layer->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE ? ZEL_TRUE : ZEL_FALSE;
    /* A top picture whose inter macroblocks were left unreconstructed is read by nothing (a first pass's
       is, by its replay): filtering it would only read samples never written. */
    const bool filter = layer->reconstruct || layer->firstPass;
    if (filter)
        DeblockPicture_(encoder, layer, inUse, spatialChange);
    for (uint32_t a = 0; filter && a < layer->mbCount; ++a)
    {
        ZelH264MbData* mb = &layer->mbCoding[a];
        if (mb->disable_deblocking_filter_idc == 3)
        {
            const uint8_t f = layer->mbNeighbours[a];
            const ZelH264DeblockJob job = {layer->curPic,
                                           mb,
                                           a % layer->widthMbs != 0 && (f & ZEL_H264_AVAIL_LEFT) == 0,
                                           a >= layer->widthMbs && (f & ZEL_H264_AVAIL_TOP) == 0,
                                           layer->widthMbs,
                                           mb->filterOffsetA,
                                           mb->filterOffsetB,
                                           spatialChange};
            if (job.filterLeft || job.filterUpper)
                ZelDeblockMbEdgesOnly_(&job);
        }
    }
    /* The margins serve what predicts from the picture: the next pictures of the layer, whose lists never
       hold one of temporal id 3, and an upper layer allowed to read any of it when intra prediction is
       not constrained. */
    const bool predicted =
        (layer->nalRefIdc != 0 && layer->temporalId != 3) ||
        (layer->upperLyr != NULL && layer->pps != NULL && !layer->pps->constrained_intra_pred_flag);
    if (predicted)
    {
        layer->curPic->lumaPadded = 0;
        ZelPaddedImagePadBorders(layer->curPic);
    }
}

int32_t ZelH264EncodeSLyr_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer, ZelGdState* gd,
                           ZelH264EncoderGetBuffer getBuffer, ZelH264EncoderDeliver putBuffer, void* userData,
                           uint32_t layerIndex, ZelBool annexB, uint32_t* numBits, uint32_t* overheadBits)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    const ZelVideoGracefulDegradationConfigContentBody* gdc =
        ZelVideoGracefulDegradationConfigView(&c->gracefulDegradation);
    ZelH264RateControl* rc = layer->rc;
    const uint32_t t = layer->temporalId;
    const bool gdOn = gdc != NULL && gdc->enable;
    const bool layerOff = gdOn && (gd->frameDropped || !gd->temporalLayerOn[layerIndex][t & 3]);
    *numBits = 0;
    *overheadBits = 0;
    rc->replayMode = c->quiloReplayMode;
    rc->targetRate = uint32_t(encoder->layerTargetRate[layer->dependencyId * 2 + layer->qualityId] * 1000u);
    const uint32_t tm = c->temporalMode;
    const ZelVideoBackgroundRefreshContentBody* br = ZelVideoBackgroundRefreshView(&c->backgroundRefresh);
    ZelH264EncoderNewBlockPrePass_(layer, int32_t(tm), br != NULL && br->flatBackgroundCleanup ? ZEL_TRUE : ZEL_FALSE);
    if (!layerOff)
        ZelRCSetFrameParams_(rc, layer, gd->temporalModeCount, gd, int32_t(layerIndex), int32_t(tm));
    layer->qp = uint32_t(rc->qp);
    rc->mbQpSum = 0;
    if (gdOn)
        ZelGdCalculateNextLevel_(gd, layerIndex, t, rc);

    for (uint32_t k = 0; k < layer->numSlices; ++k)
        ZelH264EncoderSqLyrInitSliceHeader_(layer, &layer->sliceData[k]);
    /* Every slice header sends the reference manager's list-0 commands. */
    const ZelH264RefPicListMod* mod = &layer->refListMod;
    layer->refSyntax.ref_pic_list_modification_flag_l0 = mod->ref_pic_list_modification_flag[0];
    for (uint32_t k = 0; k < ZEL_H264_MAX_MMCO; ++k)
    {
        layer->refSyntax.modification_of_pic_nums_idc[k] = mod->modification_of_pic_nums_idc[0][k];
        layer->refSyntax.abs_diff_pic_num_minus1[k] = mod->abs_diff_pic_num_minus1[0][k];
        layer->refSyntax.modification_long_term_pic_num[k] = mod->long_term_pic_num[0][k];
    }

    /* set again below once this layer's slices are about to code */
    if (layer->upperLyr != NULL)
        layer->upperLyr->inheritedFollowed = 0;
    ZelH264EncoderPrepareInterLayer_(layer, layer->inheritedFollowed != 0);
    /* Degradation decides on the base layer's QP, and an upper layer's model cannot go past its largest
       QP: on content too dear at that QP, the layer codes its pictures as inferred from the layer below
       until what it spent is back within its target. The receiver still decodes it at its size,
       and the picture stays a reference as a coded one would. */
    const uint8_t sliceType = layer->sliceData[0].header.slice_type;
    const bool intra = layer->frameType == 3 || sliceType == 2 || sliceType == 12;
    const bool accounted = gdOn && rc->method != ZEL_RC_METHOD_FIXED_QP && !layer->firstPass;
    /* a quality layer's inferred picture, or one over it, would take the lower layer's residual, which
       is not kept */
    const bool guarded =
        accounted && layerIndex > 0 && layer->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE &&
        (layer->upperLyr == NULL || layer->upperLyr->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE);
    if (guarded && !layerOff && !intra && layer->overrunBits > 0)
    {
        for (uint32_t k = 0; k < layer->numSlices; ++k)
            layer->sliceData[k].codedMbs = layer->sliceData[k].bytes = 0;
        const int32_t status = ZelH264EncoderCodeSkippedLayer_(encoder, layer, getBuffer, putBuffer, userData,
                                                               layerIndex, annexB);
        *numBits = 8 * layer->sliceData[0].bytes;
        *overheadBits = encoder->packetOverheadCallback != NULL
                            ? encoder->packetOverheadCallback(userData)
                            : ZelH264EncoderOverheadBits_(layer, rc, 1, layer->sliceData[0].bufferSize,
                                                          c->tailSliceAggregationOn);
        /* the bits were spent already, so no other layer is given them */
        layer->overrunBits += int64_t(*numBits) + *overheadBits;
        if (status == 0)
            FinishPicture_(encoder, layer, 1);
        return status;
    }
    if (gdOn && !gd->temporalLayerOn[layerIndex][t & 3])
    {
        for (uint32_t k = 0; k < layer->numSlices; ++k)
            layer->sliceData[k].codedMbs = layer->sliceData[k].bytes = 0;
        const int32_t status = ZelH264EncoderCodeSkippedLayer_(encoder, layer, getBuffer, putBuffer, userData,
                                                               layerIndex, annexB);
        *numBits = 8 * layer->sliceData[0].bytes;
        if (guarded)
            layer->overrunBits += *numBits;
        if (status == 0)
            FinishPicture_(encoder, layer, 1);
        if (rc->method == ZEL_RC_METHOD_FRAME_BASED2)
        {
            rc->pendingFrames += 1;
            rc->pendingSkippedFrames += 1;
            rc->pendingBits += int32_t(*numBits);
        }
        else
        {
            ZelRCAllocateTemporalBits(rc, gd->temporalModeCount, int32_t(layerIndex), 1);
            /* The picture's budget stays with this layer: spread over the layers below, it let the base
               layer code below its largest QP while over its own target, until it dropped frame after
               frame to pay for it, and every layer above lost its pictures with them. */
            ZelGdSkipLayerRebalance_(gd, &rc, 1, 0, t);
        }
        return status;
    }

    /* An I slice searches every intra mode, whatever its temporal layer's mode says for inter frames. The
       slot is the configuration's own: the encoder holds a deep copy, so nothing else sees the change. */
    ZelVideoEncoderTemporalLayerConfigContentBody* fullIntra =
        layer->sliceData[0].header.slice_type == 2 && layer->temporalConfig != NULL
            ? ZelVideoEncoderTemporalLayerConfigEdit(const_cast<ZelSharedPtr*>(layer->temporalConfig))
            : NULL;
    const uint32_t intraCodingMode = fullIntra != NULL ? fullIntra->intraCodingMode : 0;
    if (fullIntra != NULL)
        fullIntra->intraCodingMode = ZEL_H264_INTRA_CODING_FULL;

    /* Inherited vectors are costed before the macroblocks that reuse them: by the lower layer's slice
       threads as they coded it, or else here, over the complete lower layer. */
    if (layer->givenCosts != NULL && layer->lowerLyr != NULL && !layer->inheritedFollowed)
    {
        for (uint32_t i = 0; i < layer->mbCount; ++i)
            layer->givenCosts[i].valid = 0;
        ZelH264EncoderSlice* walker = &layer->sliceData[0];
        walker->inheritedNext = 0;
        walker->walkProgress = layer->lowerLyr->mbCount;
        if (WalksInherited_(layer))
            ZelH264MbCostInheritedVectors_(walker, layer, 0, layer->lowerLyr->mbCount - 1);
    }
    ZEL_TEST_HOOK("h264enc.layer.costsReady");
    layer->inheritedFollowed = 0;
    /* The upper layer's costs follow this layer's coding, slice by slice. */
    ZelH264EncoderSqLyr* upper = layer->upperLyr;
    if (upper != NULL && upper->lowerLyr == layer && FollowsLower_(upper))
    {
        for (uint32_t i = 0; i < upper->mbCount; ++i)
            upper->givenCosts[i].valid = 0;
        for (uint32_t k = 0; k < layer->numSlices; ++k)
            layer->sliceData[k].walkProgress = layer->sliceData[k].inheritedNext = 0;
        upper->inheritedFollowed = 1;
    }

    /* A first pass of replay is coded for its reconstruction alone. */
    const bool output = !layer->firstPass;
    if (!output)
        getBuffer = NULL, putBuffer = NULL;
    const uint32_t count =
        layer->numSlices < encoder->numThreadsAtFrame ? layer->numSlices : encoder->numThreadsAtFrame;
    const uint32_t inUse = count == 0 ? 1 : count;
    StartTasks_(encoder, inUse);
    const ZelH264EncoderConfigContentBody* cfg = c;
    for (uint32_t j = 0; j < inUse; ++j)
    {
        ZelH264EncoderSlice* s = &layer->sliceData[j];
        ZelH264EncoderThreadData* task = &encoder->threadData[j];
        s->codedMbs = s->bytes = s->qpSum = s->extraCount = 0;
        s->codeSkippedFrame = gdOn && gd->frameDropped;
        s->codeSkippedLayer = 0;
        s->spatialEnhancement = layer->dependencyId != 0 && layer->qualityId == 0;
        if (j + 1 == inUse)
            s->lastMb = layer->mbCount - 1;
        const ZelVideoMeConfigContentBody* me = MeConfig_(layer);
        ZelH264MeSetUpSlice_(layer, s);
        if (me != NULL)
            s->me.try8x8 = s->me.try8x8 && me->try8x8Me;
        PrepareTask_(task, encoder, layer, s, getBuffer, putBuffer, userData, layerIndex, annexB);
        /* A task the pool refuses runs here: the frame would otherwise wait for it forever. */
        if (j + 1 == inUse || !ZelThreadPoolExecuteBlocking(&encoder->threadPool, ZelH264EncoderSliceThread_, task))
            ZelH264EncoderSliceThread_(task);
    }
    (void)cfg;
    for (uint32_t j = 0; j < inUse; ++j)
        ZelSemaphoreWait(&encoder->sliceSem);
    if (fullIntra != NULL)
        fullIntra->intraCodingMode = intraCodingMode;

    for (uint32_t j = 0; j < inUse; ++j)
        if (layer->sliceData[j].codedMbs != layer->sliceData[j].lastMb - layer->sliceData[j].firstMb + 1)
            return 5;
    ZelH264EncoderBalanceSlices_(layer->sliceData, inUse, layer->widthMbs, layer->mbCount,
                                 encoder->numThreadsAtFrame);
    uint32_t bytes = 0, extra = 0;
    for (uint32_t j = 0; j < inUse; ++j)
    {
        rc->mbQpSum += int32_t(layer->sliceData[j].qpSum);
        bytes += layer->sliceData[j].bytes;
        extra += layer->sliceData[j].extraCount;
    }
    if (output)
    {
        *overheadBits = encoder->packetOverheadCallback != NULL
                            ? encoder->packetOverheadCallback(userData)
                            : ZelH264EncoderOverheadBits_(layer, rc, inUse, layer->sliceData[0].bufferSize,
                                                          c->tailSliceAggregationOn);
        *numBits = 8 * bytes;
        if (!layerOff)
            ZelRCUpdate_(rc, layer, int32_t(layerIndex), int32_t(tm), gd->temporalModeCount, *numBits, extra,
                         *overheadBits);
        /* an intra picture's cost is the rate model's to spread: skipping after it would leave the layer
           at the lower layer's quality for long */
        if (accounted && !intra)
            layer->overrunBits += int64_t(*numBits) + *overheadBits;
    }

    FinishPicture_(encoder, layer, inUse);
    ZelH264EncoderMbWalkRefresh_(layer);
    if (cfg->synthetic)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelH264EncoderStsLogCategory(),
                "Synthetic_%d: rate=%d, qp=%d, unclippedQp=%d, numBits=%d", int(layerIndex),
                int(encoder->layerTargetRate[layer->dependencyId * 2 + layer->qualityId]), int(rc->qp),
                int(rc->unclippedQp), int(*numBits));
    return 0;
}
