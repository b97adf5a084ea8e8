#include "codecs/h264enc/ZelH264EncoderMb.h"

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264MotionCompensation.h"

#include <algorithm>
#include <atomic>
#include <string.h>

namespace
{

/* What a decision reads besides the macroblock, gathered once from its layer, slice thread, record and
   pre-analysis. */
struct DecisionInput_
{
    uint32_t qp;
    uint32_t lambda;
    uint8_t earlySkip;
    uint8_t backgroundMe; /* a static macroblock not skipped early is searched as well */
    uint8_t try8x8;
    uint8_t try4x4;       /* quadrants may split below 8x8 */
    uint8_t isStatic;     /* pre-analysis flags & 7 == 7 */
    uint8_t forceRefresh; /* the macroblock must be coded intra or searched */
    uint8_t skipAllowed;
    uint32_t zeroSad;       /* pre-analysis SAD at the zero vector */
    const ZelH264Mv* given; /* the record's sixteen given vectors, or NULL */
    uint32_t neighbours;    /* availability flags of the macroblock */
    /* What the skip cost reads: the layer and slice thread coding the macroblock, and the reference
       list whose first picture P_Skip predicts from. */
    const ZelH264EncoderSqLyr* layer;
    const ZelH264EncoderSlice* slice;
    const ZelH264Dpb* refList;
    uint8_t try16x16;
    uint8_t nonSquare;      /* nonSquareBlockMode: 0 None, 1 BiggerThan8x8, 2 All */
    uint8_t lowerOwnMotion; /* a lower layer codes with motion of its own */
    uint8_t reuseRefine;    /* the reused vectors are refined below integer samples */
    uint8_t subpel;         /* accuracyMode is not IntPel */
    uint8_t unchanged;      /* out: the chosen vectors equal the given ones */
    /* List 0, whose first min(refCount, 6) pictures the fast decision searches; without a list only the
       context's reference is. */
    const ZelPaddedImage* const* refs;
    uint32_t refCount;
    int32_t lumaOffset;   /* of the macroblock in the references */
    uint8_t limitRefs;    /* the layer searches older references only for marked macroblocks */
    uint8_t refMark;      /* uncovered, or the left or upper macroblock chose an older reference */
    uint8_t p8x8Ref0;     /* P_8x8ref0 is codable (CAVLC) */
    uint8_t singleSubpel; /* the fast decision searches whole samples and refines only its winner */
    /* The SADs the walk over the inherited vectors took, where the layer has them (else NULL); the reuse
       takes them for the vectors and reference they hold. */
    const ZelH264EncoderGivenCost* givenCost;
    const ZelPaddedImage* givenRef; /* the context's reference */
};

/* Background, as the pre-analysis marks it. */
bool Static_(const ZelH264EncoderMbAnalysis* info)
{
    return (info->bgFlags & 7) == 7;
}

/* The settings both kinds of decision read, from the slice's motion configuration. */
DecisionInput_ CommonInput_(const ZelH264EncoderSqLyr* layer, const ZelH264EncoderSlice* slice,
                            const ZelH264MbData* mb, const ZelH264EncoderMbAnalysis* info, uint32_t lambda,
                            uint32_t neighbours)
{
    const ZelVideoMeConfigContentBody* me = slice->meConfig;
    DecisionInput_ in = {};
    in.qp = mb->qp[0];
    in.lambda = lambda;
    in.try8x8 = me == NULL || me->try8x8Me;
    in.try4x4 = me != NULL && me->try4x4Me;
    in.isStatic = Static_(info);
    in.forceRefresh = 0;
    in.skipAllowed = 1;
    in.zeroSad = info->zeroSad;
    in.neighbours = neighbours;
    in.layer = layer;
    in.slice = slice;
    in.lumaOffset = mb->lumaOffset;
    in.p8x8Ref0 = layer->pps != NULL && !layer->pps->entropy_coding_mode_flag;
    return in;
}

/* The fast decision's input: the layer's whole list 0 and the base layer's switches. */
DecisionInput_ FastInput_(const ZelH264EncoderSqLyr* layer, const ZelH264EncoderSlice* slice,
                          const ZelH264MbData* mb, const ZelH264EncoderMbAnalysis* info, uint32_t lambda,
                          uint32_t neighbours)
{
    const ZelVideoMeConfigContentBody* me = slice->meConfig;
    DecisionInput_ in = CommonInput_(layer, slice, mb, info, lambda, neighbours);
    in.earlySkip = me != NULL && me->earlySkip;
    in.backgroundMe = me != NULL && me->backgroundMe;
    in.singleSubpel = me == NULL || me->singleSubpelSearch;
    in.refList = layer->refManager;
    in.refs = layer->refManager != NULL ? layer->refManager->list[0] : NULL;
    in.refCount = layer->refManager != NULL ? layer->refManager->listSize[0] : 0;
    in.limitRefs = layer->uncoveredRegionOn;
    if (in.limitRefs)
    {
        /* A neighbour that found its match in an older picture makes one here likely too. */
        const ZelH264MbData* left = mb - 1;
        const ZelH264MbData* upper = mb - layer->widthMbs;
        in.refMark = uint8_t(info->uncovered != 0 ||
                             ((neighbours & ZEL_H264_AVAIL_LEFT) && left->typeCode > ZEL_H264_MB_MAX_INTRA &&
                              left->ref_idx_l0[0] != 0) ||
                             ((neighbours & ZEL_H264_AVAIL_TOP) && upper->typeCode > ZEL_H264_MB_MAX_INTRA &&
                              upper->ref_idx_l0[0] != 0));
    }
    return in;
}

/* The full decision's and the reuse's input: the motion the record holds, at the reference the context
   points at. */
DecisionInput_ GivenInput_(const ZelH264EncoderSqLyr* layer, const ZelH264EncoderSlice* slice,
                           const ZelH264MbData* mb, const ZelH264EncoderMbAnalysis* info, uint32_t lambda,
                           uint32_t neighbours)
{
    const ZelVideoMeConfigContentBody* me = slice->meConfig;
    DecisionInput_ in = CommonInput_(layer, slice, mb, info, lambda, neighbours);
    in.try16x16 = me != NULL && me->try16x16Me;
    in.nonSquare = me != NULL ? uint8_t(me->nonSquareBlockMode) : 0;
    in.subpel = me != NULL && me->accuracyMode != ZEL_H264_ME_INT_PEL;
    in.lowerOwnMotion = layer->lowerLyr != NULL;
    in.reuseRefine = 1;
    in.given = mb->mv;
    in.givenCost = layer->givenCosts != NULL ? &layer->givenCosts[mb - layer->mbCoding] : NULL;
    in.givenRef = ZelH264EncoderElReference_(layer, mb->ref_idx_l0[0]);
    in.refList = ZelH264EncoderElRefList_(layer);
    return in;
}

/* The context at the macroblock and at the reference the decision measures against. */
void PointContext_(ZelH264MeContext* ctx, const ZelH264EncoderSqLyr* layer, const ZelH264EncoderSlice* slice,
                   const ZelH264MbData* mb, const ZelPaddedImage* ref)
{
    const ZelPaddedImage* src = layer->inputPic;
    if (src != NULL && src->luma != NULL)
        ctx->mbSrc = src->luma + ptrdiff_t(16 * slice->work.mbY) * src->lumaStride + 16 * slice->work.mbX;
    if (ref != NULL && ref->luma != NULL)
        ctx->mbRef = ref->luma + mb->lumaOffset;
}

/* A decision that changed the given vectors says so in the record and the slice thread. */
void MarkChanged_(ZelH264EncoderSlice* slice, ZelH264MbData* mb, const DecisionInput_& in)
{
    if (in.unchanged)
        return;
    mb->base_mode_flag = 0;
    slice->vectorsChanged = 1;
}

uint32_t ZelH264MbSearch16x16Refs_(ZelH264MeContext* ctx, ZelH264NeighborCache* cache,
                                   const DecisionInput_* in, uint32_t numRefs, uint32_t lambda);
uint32_t ZelH264MbSearch8x8Refs_(ZelH264MeContext* ctx, ZelH264NeighborCache* cache, const DecisionInput_* in,
                                 uint32_t numRefs, uint32_t lambda);

inline ZelH264Mv Mv_(int32_t x, int32_t y)
{
    return ZelH264Mv{int16_t(x), int16_t(y)};
}

inline int32_t Clamp_(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : v > high ? high : v;
}

/* ZelH264MeClampMv_ inline, for the per-macroblock paths that clamp the whole macroblock's vector. */
inline ZelH264Mv ClampWhole_(const ZelH264MeRange* r, ZelH264Mv v)
{
    return Mv_(Clamp_(v.x, r->mvMinX, r->mvMaxX), Clamp_(v.y, r->mvMinY, r->mvMaxY));
}

/* A vector clamped to the legal range of a block whose origin lies (x, y) samples into the macroblock. */
ZelH264Mv ClampAt_(const ZelH264MeRange* r, ZelH264Mv v, int32_t x, int32_t y)
{
    return Mv_(Clamp_(v.x, r->mvMinX - 4 * x, r->mvMaxX - 4 * x), Clamp_(v.y, r->mvMinY - 4 * y, r->mvMaxY - 4 * y));
}

inline bool Same_(ZelH264Mv a, ZelH264Mv b)
{
    return a.x == b.x && a.y == b.y;
}

/* z-scan index of the 4x4 block at column bx, row by of the macroblock. */
inline uint32_t Z_(uint32_t bx, uint32_t by)
{
    return (by / 2) * 8 + (bx / 2) * 4 + (by % 2) * 2 + bx % 2;
}

/* Writes a vector (and its difference) over a rectangle of 4x4 blocks of the record and the cache. */
void Fill_(ZelH264MbData* mb, ZelH264NeighborCache* cache, uint32_t bx, uint32_t by, uint32_t w, uint32_t h,
           ZelH264Mv mv, ZelH264Mv mvd, uint8_t ref)
{
    if (w == 4 && h == 4)
    {
        /* The whole macroblock: every entry in order, which the compiler stores in wide stores. */
        for (uint32_t k = 0; k < 16; ++k)
            mb->mv[k] = mv, mb->mvd[k] = mvd;
        for (uint32_t y = 1; y < 5; ++y)
            for (uint32_t x = 1; x < 5; ++x)
                cache->mv[y][x] = mv, cache->mvd[y][x] = mvd;
        for (uint32_t y = 1; y < 3; ++y)
            for (uint32_t x = 1; x < 3; ++x)
                cache->refIdx[y][x] = ref, cache->refIdxAboveZero[y][x] = ref > 0;
        return;
    }
    for (uint32_t y = by; y < by + h; ++y)
        for (uint32_t x = bx; x < bx + w; ++x)
        {
            mb->mv[Z_(x, y)] = mv;
            mb->mvd[Z_(x, y)] = mvd;
            cache->mv[1 + y][1 + x] = mv;
            cache->mvd[1 + y][1 + x] = mvd;
        }
    /* A rectangle lies inside the macroblock: at most two 8x8 rows and columns (the bound is stated
       for the compiler, which cannot see it). */
    const uint32_t yEnd = std::min((by + h + 1) / 2, 2u), xEnd = std::min((bx + w + 1) / 2, 2u);
    for (uint32_t y = by / 2; y < yEnd; ++y)
        for (uint32_t x = bx / 2; x < xEnd; ++x)
        {
            cache->refIdx[1 + y][1 + x] = ref;
            cache->refIdxAboveZero[1 + y][1 + x] = ref > 0;
        }
}

/* The partitions of a type: rectangles in 4x4 blocks. */
struct Part_
{
    uint8_t bx, by, w, h;
};
constexpr Part_ kParts_[4][4] = {
    {{0, 0, 4, 4}},
    {{0, 0, 4, 2}, {0, 2, 4, 2}},
    {{0, 0, 2, 4}, {2, 0, 2, 4}},
    {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}},
};
constexpr uint32_t kPartCount_[4] = {1, 2, 2, 4};

/* The sub-partitions of a quadrant by sub_mb_type, relative to it; first is the z-index of the first
   4x4 block within the quadrant. */
struct SubPart_
{
    uint8_t bx, by, w, h, first;
};
constexpr SubPart_ kSubParts_[4][4] = {
    {{0, 0, 2, 2, 0}},
    {{0, 0, 2, 1, 0}, {0, 1, 2, 1, 2}},
    {{0, 0, 1, 2, 0}, {1, 0, 1, 2, 1}},
    {{0, 0, 1, 1, 0}, {1, 0, 1, 1, 1}, {0, 1, 1, 1, 2}, {1, 1, 1, 1, 3}},
};
constexpr uint32_t kSubCount_[4] = {1, 2, 2, 4};

/* A rectangle of the macroblock that one vector predicts, with that vector. */
struct Rect_
{
    uint8_t bx, by, w, h;
    uint8_t part; /* partition index as the predictor takes it */
    ZelH264Mv mv;
    uint8_t ref;
};


ZelH264Mv PartMv_(const ZelH264MeContext* ctx, uint32_t type, uint32_t p)
{
    switch (type)
    {
    case ZEL_H264_P_16X8:
        return ctx->mv16x8[p].mv;
    case ZEL_H264_P_8X16:
        return ctx->mv8x16[p].mv;
    case ZEL_H264_P_8X8:
        return ctx->mv8x8[p].mv;
    default:
        return ctx->mv16x16[0];
    }
}

/* The rectangles of a type, quadrants split by their sub-types (none: NULL); the vectors are the
   search's, or without a context the record's. */
uint32_t RectsSplit_(const ZelH264MeContext* ctx, const ZelH264MbData* mb, const uint8_t* subTypes,
                     uint32_t type, Rect_* out);

[[gnu::always_inline]] inline uint32_t Rects_(const ZelH264MeContext* ctx, const ZelH264MbData* mb,
                                              const uint8_t* subTypes, uint32_t type, Rect_* out)
{
    if (type == ZEL_H264_P_16X16)
    {
        /* The most common type, without the walk over the tables and inline in the callers. */
        Rect_ whole = {0, 0, 4, 4, 0, {}, 0};
        if (ctx == NULL)
            whole.mv = mb->mv[0], whole.ref = mb->ref_idx_l0[0];
        else
            whole.mv = ctx->mv16x16[0], whole.ref = ctx->refIdx[0][0];
        out[0] = whole;
        return 1;
    }
    return RectsSplit_(ctx, mb, subTypes, type, out);
}

/* Rects_ of the types that split the macroblock. */
uint32_t RectsSplit_(const ZelH264MeContext* ctx, const ZelH264MbData* mb, const uint8_t* subTypes,
                     uint32_t type, Rect_* out)
{
    uint32_t n = 0;
    for (uint32_t p = 0; p < kPartCount_[type]; ++p)
    {
        const Part_& r = kParts_[type][p];
        const uint32_t sub = type == ZEL_H264_P_8X8 && subTypes != NULL ? subTypes[p] & 3 : 0;
        for (uint32_t k = 0; k < kSubCount_[sub]; ++k)
        {
            const SubPart_& s = kSubParts_[sub][k];
            Rect_ rect = {uint8_t(r.bx + s.bx), uint8_t(r.by + s.by), sub == 0 ? r.w : s.w, sub == 0 ? r.h : s.h,
                          uint8_t(p), {}, 0};
            const uint32_t quadrant = (rect.by / 2) * 2 + rect.bx / 2;
            rect.ref = ctx == NULL ? mb->ref_idx_l0[quadrant] : ctx->refIdx[type][quadrant];
            rect.mv = ctx == NULL  ? mb->mv[Z_(rect.bx, rect.by)]
                      : sub == 0   ? PartMv_(ctx, type, p)
                                   : ctx->mvSub[4 * p + s.first].mv;
            out[n++] = rect;
        }
    }
    return n;
}

/* A searched quadrant's vector in the cache, for the predictors of the quadrants after it. */
void StoreQuadrant_(const ZelH264MeContext* ctx, ZelH264NeighborCache* cache, uint32_t q)
{
    /* Its four cells written out: the walk over the partition table cost more than the search's
       bookkeeping around it. */
    constexpr uint32_t kRow = sizeof(cache->mv[0]) / sizeof(cache->mv[0][0]);
    ZelH264Mv* cell = &cache->mv[1 + 2 * (q / 2)][1 + 2 * (q % 2)];
    const ZelH264Mv v = ctx->mv8x8[q].mv;
    cell[0] = cell[1] = cell[kRow] = cell[kRow + 1] = v;
    cache->refIdx[1 + q / 2][1 + q % 2] = ctx->refIdx[3][q];
}

/* Points the context's reference at picture r of the decision's list (a decision without a list keeps
   the context's one reference). */
void UseRef_(ZelH264MeContext* ctx, const DecisionInput_* in, uint32_t r)
{
    if (in->refs == NULL)
        return;
    ctx->mbRef = in->refs[r]->luma + in->lumaOffset;
    ctx->refStride = in->refs[r]->lumaStride;
}

/* The co-located luma sample of picture r and its stride, as UseRef_ would point the context. */
const uint8_t* RefAt_(const ZelH264MeContext* ctx, const DecisionInput_* in, uint32_t r, int32_t* stride)
{
    if (in->refs == NULL)
    {
        *stride = ctx->refStride;
        return ctx->mbRef;
    }
    *stride = in->refs[r]->lumaStride;
    return in->refs[r]->luma + in->lumaOffset;
}

/* λ × the ref_idx bits of r, which a list of one picture does not code. */
uint32_t RefCost_(const DecisionInput_* in, uint32_t r, uint32_t lambda)
{
    return in->refs != NULL && in->refCount >= 2 ? lambda * ZelH264MeRefIdxBits[r < 31 ? r : 30] : 0;
}

/* Four 8x8 results expressed as a larger partition where their vectors and references allow.
   Returns the type it chose and updates *cost. */
uint32_t ZelH264MbTryMerge16x8Or8x16_(ZelH264MeContext* ctx, uint32_t type, uint32_t* cost, uint32_t total8x8, uint32_t lambda,
                   bool forced)
{
    const ZelH264MePart* q = ctx->mv8x8;
    const uint8_t* r = ctx->refIdx[3];
    /* Quadrants merge only when they share their reference too. */
    const auto same = [&](uint32_t a, uint32_t b) { return Same_(q[a].mv, q[b].mv) && r[a] == r[b]; };
    if (same(0, 1) && same(0, 2) && same(0, 3))
    {
        const uint32_t c = total8x8 - 8 * lambda - q[1].mvBits - q[2].mvBits - q[3].mvBits;
        if (forced || c < *cost)
        {
            for (ZelH264Mv& v : ctx->mv16x16)
                v = q[0].mv;
            memset(ctx->refIdx[0], r[0], 4);
            *cost = c;
            return ZEL_H264_P_16X16;
        }
        return type;
    }
    if (same(0, 1) && same(2, 3))
    {
        const uint32_t c = total8x8 - 6 * lambda - q[1].mvBits - q[3].mvBits;
        if (forced || c < *cost)
        {
            ctx->mv16x8[0] = q[0];
            ctx->mv16x8[1] = q[2];
            const uint8_t refs[4] = {r[0], r[0], r[2], r[2]};
            memcpy(ctx->refIdx[1], refs, 4);
            *cost = c;
            return ZEL_H264_P_16X8;
        }
        return type;
    }
    if (same(0, 2) && same(1, 3))
    {
        const uint32_t c = total8x8 - 6 * lambda - q[2].mvBits - q[3].mvBits;
        if (forced || c < *cost)
        {
            ctx->mv8x16[0] = q[0];
            ctx->mv8x16[1] = q[1];
            const uint8_t refs[4] = {r[0], r[1], r[0], r[1]};
            memcpy(ctx->refIdx[2], refs, 4);
            *cost = c;
            return ZEL_H264_P_8X16;
        }
    }
    return type;
}

/* The full decision's merge: a larger partition only where it is strictly cheaper. */
uint32_t ZelH264MbMergeFrom8x8_(ZelH264MeContext* ctx, uint32_t type, uint32_t* cost, uint32_t total8x8,
                                uint32_t lambda)
{
    return ZelH264MbTryMerge16x8Or8x16_(ctx, type, cost, total8x8, lambda, false);
}

/* The four 4x4 blocks of quadrant q at the context's reference, each predicted from the blocks searched
   before it, whose vectors go to the cache. Returns 5λ (the 4x4 sub-type) plus the blocks' costs. */
uint32_t ZelH264MeSearch4x4Quad_(ZelH264MeContext* ctx, ZelH264NeighborCache* cache, uint32_t q, uint32_t lambda)
{
    const uint32_t qx = 2 * (q % 2), qy = 2 * (q / 2);
    const uint8_t ref = ctx->refIdx[3][q];
    uint32_t split = 5 * lambda;
    for (uint32_t s = 0; s < 4; ++s)
    {
        ZelH264Mv p;
        ZelH264MvPredict(cache->mv, cache->refIdx, ZEL_FALSE, ZEL_FALSE, ref, q, 4 * q + s, 0, &p);
        split += ZelH264MeSearch4x4_(ctx, q, s, p, lambda);
        cache->mv[1 + qy + s / 2][1 + qx + s % 2] = ctx->mvSub[4 * q + s].mv;
    }
    return split;
}

/* The sub-partition vectors of a quadrant into the cache, for the predictors of what follows. */
void StoreSubBlocks_(const ZelH264MeContext* ctx, ZelH264NeighborCache* cache, uint32_t q)
{
    const uint32_t qx = 2 * (q % 2), qy = 2 * (q / 2);
    for (uint32_t s = 0; s < 4; ++s)
        cache->mv[1 + qy + s / 2][1 + qx + s % 2] = ctx->mvSub[4 * q + s].mv;
}

/* The two halves of quadrant q as 8x4 (shape 1) or 4x8 (shape 2), the second predicted from the first;
   3λ plus their costs. Each half's result is kept in both of its 4x4 entries of parts. */
uint32_t SearchHalves_(ZelH264MeContext* ctx, ZelH264NeighborCache* cache, uint32_t q, uint32_t shape,
                       uint32_t lambda, ZelH264MePart parts[4])
{
    const uint32_t qx = 2 * (q % 2), qy = 2 * (q / 2);
    const uint8_t ref = ctx->refIdx[3][q];
    const ZelBool enabled = shape == 1 ? ctx->try8x4 : ctx->try4x8;
    uint32_t cost = 3 * lambda;
    for (uint32_t h = 0; h < 2; ++h)
    {
        /* z-scan within the quadrant: 8x4 halves start at blocks 0 and 2, 4x8 halves at 0 and 1. */
        const uint32_t first = shape == 1 ? 2 * h : h, other = shape == 1 ? first + 1 : first + 2;
        ZelH264Mv p;
        ZelH264MvPredict(cache->mv, cache->refIdx, ZEL_FALSE, ZEL_FALSE, ref, q, 4 * q + first,
                         shape == 1 ? 1 : 0, &p);
        cost += ZelH264MeSearchSubBlock_(ctx, q, shape, h, p, lambda, enabled, &parts[first]);
        parts[other] = parts[first];
        for (const uint32_t s : {first, other})
            cache->mv[1 + qy + s / 2][1 + qx + s % 2] = parts[first].mv;
    }
    return cost;
}

/* nonSquareBlockMode All: each quadrant costed as four 4x4 blocks, and, unless the P_8x8 total is the
   largest or the smallest of the three totals, as two 8x4 and two 4x8 halves; a strictly cheaper split
   replaces the quadrant. Returns whether 16x8 and 8x16 are tried next. */
bool SplitQuadrantsAll_(ZelH264MeContext* ctx, ZelH264NeighborCache* cache, const DecisionInput_* in,
                        uint32_t lambda, uint32_t cost16, uint32_t total, uint32_t* type, uint32_t* best,
                        uint8_t subTypes[4])
{
    ZelH264MePart chosen[4][4];
    uint32_t quadCost[4];
    uint8_t kinds[4] = {};
    uint32_t splitTotal = 5 * lambda;
    for (uint32_t q = 0; q < 4; ++q)
    {
        UseRef_(ctx, in, ctx->refIdx[3][q]);
        const uint32_t split = ZelH264MeSearch4x4Quad_(ctx, cache, q, lambda);
        splitTotal += split;
        quadCost[q] = ctx->mv8x8[q].cost;
        if (split < quadCost[q])
        {
            kinds[q] = 3;
            quadCost[q] = split;
            memcpy(chosen[q], &ctx->mvSub[4 * q], sizeof(chosen[q]));
        }
        /* The totals are compared before any replacement: later quadrants see the 8x8 vectors. */
        StoreQuadrant_(ctx, cache, q);
    }
    const uint32_t hi = cost16 > total ? (cost16 > splitTotal ? cost16 : splitTotal)
                                       : (total > splitTotal ? total : splitTotal);
    const uint32_t lo = cost16 < total ? (cost16 < splitTotal ? cost16 : splitTotal)
                                       : (total < splitTotal ? total : splitTotal);
    const bool extreme = total == hi || total == lo;
    if (!extreme)
        for (uint32_t q = 0; q < 4; ++q)
        {
            UseRef_(ctx, in, ctx->refIdx[3][q]);
            for (uint32_t shape = 1; shape <= 2; ++shape)
            {
                ZelH264MePart halves[4];
                const uint32_t c = SearchHalves_(ctx, cache, q, shape, lambda, halves);
                if (c < quadCost[q])
                {
                    kinds[q] = uint8_t(shape);
                    quadCost[q] = c;
                    memcpy(chosen[q], halves, sizeof(chosen[q]));
                }
                StoreQuadrant_(ctx, cache, q);
            }
        }
    UseRef_(ctx, in, 0);
    uint32_t splitBest = total;
    for (uint32_t q = 0; q < 4; ++q)
        if (kinds[q] != 0)
        {
            splitBest = splitBest - ctx->mv8x8[q].cost + quadCost[q];
            memcpy(&ctx->mvSub[4 * q], chosen[q], sizeof(chosen[q]));
            StoreSubBlocks_(ctx, cache, q);
        }
    if ((kinds[0] | kinds[1] | kinds[2] | kinds[3]) != 0 && splitBest < *best)
    {
        *type = ZEL_H264_P_8X8;
        *best = splitBest;
        memcpy(subTypes, kinds, 4);
    }
    return extreme || splitTotal == hi;
}

/* Each quadrant searched as four 4x4 blocks, merged into two 8x4 or 4x8 halves where their vectors
   allow; a split replaces the quadrant's 8x8 result when strictly cheaper. Returns the P_8x8 total;
   splitTotal, when given, receives 5λ plus every quadrant's split cost (its 8x8 cost where the four
   blocks agree). */
uint32_t ZelH264MbSearchSub8x8Refs_(ZelH264MeContext* ctx, ZelH264NeighborCache* cache,
                                    const DecisionInput_* in, uint32_t lambda, uint32_t total,
                                    uint8_t subTypes[4], uint32_t* splitTotal = NULL)
{
    if (splitTotal != NULL)
        *splitTotal = 5 * lambda;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint32_t qx = 2 * (q % 2), qy = 2 * (q / 2);
        /* Sub-partitions share their quadrant's reference. */
        UseRef_(ctx, in, ctx->refIdx[3][q]);
        uint32_t split = ZelH264MeSearch4x4Quad_(ctx, cache, q, lambda);
        const ZelH264MePart* b = &ctx->mvSub[4 * q];
        uint32_t kind = 3;
        if (Same_(b[0].mv, b[1].mv) && Same_(b[2].mv, b[3].mv))
        {
            kind = Same_(b[0].mv, b[2].mv) ? 0 : 1;
            split -= 2 * lambda + b[1].mvBits + b[3].mvBits;
        }
        else if (Same_(b[0].mv, b[2].mv) && Same_(b[1].mv, b[3].mv))
        {
            kind = 2;
            split -= 2 * lambda + b[2].mvBits + b[3].mvBits;
        }
        const uint32_t whole = ctx->mv8x8[q].cost;
        if (splitTotal != NULL)
            *splitTotal += kind != 0 ? split : whole;
        if (kind != 0 && split < whole)
        {
            subTypes[q] = uint8_t(kind);
            total = total - whole + split;
            continue;
        }
        for (uint32_t s = 0; s < 4; ++s)
            cache->mv[1 + qy + s / 2][1 + qx + s % 2] = ctx->mv8x8[q].mv;
    }
    return total;
}

/* Asks for the lines of the macroblocks ahead in the row, source and co-located reference, which the
   skip cost is the first to read. A line holds the rows of four macroblocks in luma and of eight in
   chroma: each macroblock asks, two lines ahead in luma and one in chroma, for its share of the rows,
   chosen by its place in the line. Past the row's end the lines asked for are margin or the next
   row, which costs nothing wrong. */
void PrefetchNextMb_(const ZelH264MeContext* ctx, const ZelH264EncoderSqLyr* layer,
                     const ZelH264EncoderSlice* slice, const ZelH264MbData* mb, const DecisionInput_* in)
{
    const uint32_t quarter = uint32_t(reinterpret_cast<uintptr_t>(ctx->mbSrc) >> 4) & 3;
    for (uint32_t r = 4 * quarter; r < 4 * quarter + 4; ++r)
    {
        __builtin_prefetch(ctx->mbSrc + 128 + ptrdiff_t(r) * ctx->srcStride);
        __builtin_prefetch(ctx->mbRef + 128 + ptrdiff_t(r) * ctx->refStride);
    }
    const ZelPaddedImage* src = layer->inputPic;
    const ZelPaddedImage* ref = in->refs != NULL && in->refCount != 0 ? in->refs[0] : NULL;
    if (src == NULL || src->u == NULL || ref == NULL || ref->u == NULL)
        return;
    const ptrdiff_t at = ptrdiff_t(8 * slice->work.mbY) * src->chromaStride + 8 * slice->work.mbX;
    const uint8_t* srcCb = src->u + at;
    const ptrdiff_t r = ptrdiff_t(reinterpret_cast<uintptr_t>(srcCb) >> 3) & 7;
    __builtin_prefetch(srcCb + 64 + r * src->chromaStride);
    __builtin_prefetch(src->v + at + 64 + r * src->chromaStride);
    __builtin_prefetch(ref->u + mb->chromaOffset + 64 + r * ref->chromaStride);
    __builtin_prefetch(ref->v + mb->chromaOffset + 64 + r * ref->chromaStride);
}

/* With single sub-sample search the searches stopped at whole samples: the winner alone, 16x16
   included, is refined here. */
uint32_t ZelH264MbFinalRefineFast_(ZelH264MeContext* ctx, const DecisionInput_* in, uint32_t type,
                                   uint8_t* subTypes, uint32_t lambda, uint32_t best);

/* The chosen type and sub-types into the record; the quadrants' reference indices follow with the
   vectors (ZelH264MbCommitVectors_). */
void ZelH264MbSetRefIds_(const ZelH264MeContext* ctx, ZelH264MbData* mb, const DecisionInput_* in,
                         uint32_t type, const uint8_t subTypes[4])
{
    /* The pictures the quadrants predict from, which deblocking compares; a decision without a list
       searched its reference 0 only. */
    const ZelH264Dpb* list = in->refList;
    if (list != NULL && list->listSize[0] != 0)
        for (uint32_t q = 0; q < 4; ++q)
        {
            const uint32_t r = in->refs != NULL && type <= ZEL_H264_P_8X8 ? ctx->refIdx[type][q] : 0;
            mb->refPicId[q] = uint8_t(list->list[0][r < list->listSize[0] ? r : 0]->pictureId);
        }
    mb->mb_type = uint8_t(type);
    memset(mb->sub_mb_type, 0, sizeof(mb->sub_mb_type));
    if (type != ZEL_H264_P_8X8)
        return;
    memcpy(mb->sub_mb_type, subTypes, sizeof(mb->sub_mb_type));
    /* CABAC has no code for P_8x8ref0. */
    const uint8_t* r = ctx->refIdx[3];
    if (in->p8x8Ref0 && (r[0] | r[1] | r[2] | r[3]) == 0)
        mb->mb_type = ZEL_H264_P_8X8REF0;
}

/* A skip takes reference 0 (set before the searches); without the 16x16 shape it cannot be coded, and
   goes out as 16x16 at the predictor instead. */
void ZelH264MbSetRefIdsFast_(ZelH264MeContext* ctx, ZelH264MbData* mb, const DecisionInput_* in,
                             uint32_t type, const uint8_t subTypes[4])
{
    if (type == ZEL_H264_P_SKIP_TYPE && !ctx->try16x16)
    {
        type = ZEL_H264_P_16X16;
        mb->typeCode = ZEL_H264_MB_P_INTER;
        for (ZelH264Mv& v : ctx->mv16x16)
            v = ctx->mvp16x16;
    }
    ZelH264MbSetRefIds_(ctx, mb, in, type, subTypes);
}

/* Early decision for a static macroblock: no search, unless background motion is searched too.
   True when the decision is made. */
bool ZelH264MbEarlySkip_(ZelH264MeContext* ctx, ZelH264MbData* mb, ZelH264NeighborCache* cache,
                         const DecisionInput_* in, ZelH264Mv skipMv, uint32_t threshold, uint32_t* cost)
{
    if (in->zeroSad < threshold && !in->forceRefresh && skipMv.x == 0 && skipMv.y == 0 && in->skipAllowed)
    {
        ZelMvPredict16x16_(cache->mv, cache->refIdx, 0, &ctx->mvp16x16);
        mb->typeCode = ZEL_H264_MB_P_SKIP;
        mb->mb_type = ZEL_H264_P_SKIP_TYPE;
        *cost = in->zeroSad;
        return true;
    }
    if (in->backgroundMe)
        return false;
    ZelH264Mv mvp;
    ZelMvPredict16x16_(cache->mv, cache->refIdx, 0, &mvp);
    ctx->mvp16x16 = mvp;
    for (ZelH264Mv& v : ctx->mv16x16)
        v = Mv_(0, 0);
    *cost = in->zeroSad + ZelH264MeMvDiffCost_(Mv_(0, 0), mvp, in->lambda);
    return true;
}

} // namespace

const uint16_t ZelH264IntraTryThresholds[3][52] = {
    {0},
    {307, 310, 313, 315,  318,  320,  321,  323,  325,  327,  329,  331,  333,  336,  340,  344, 349, 354,
     361, 369, 378, 388,  400,  414,  429,  447,  466,  489,  513,  541,  571,  605,  642,  682, 727, 775,
     828, 885, 947, 1014, 1086, 1164, 1248, 1338, 1434, 1536, 1646, 1763, 1888, 2020, 2160, 2309},
    {615,  621,  626,  631,  635,  639,  643,  646,  650,  654,  657,  662,  667,
     673,  679,  688,  697,  708,  722,  737,  755,  776,  800,  827,  858,  893,
     933,  977,  1027, 1082, 1142, 1210, 1284, 1365, 1454, 1550, 1656, 1770, 1894,
     2028, 2173, 2329, 2496, 2675, 2867, 3073, 3292, 3526, 3775, 4040, 4321, 4619},
};
const uint16_t ZelH264IntraForceThresholds[52] = {
    1232, 1270, 1310, 1350, 1392, 1435, 1480, 1526, 1573, 1622, 1673, 1725, 1778,
    1834, 1891, 1949, 2010, 2072, 2137, 2203, 2272, 2342, 2415, 2490, 2567, 2647,
    2729, 2814, 2902, 2992, 3085, 3181, 3279, 3381, 3486, 3595, 3706, 3822, 3940,
    4063, 4189, 4319, 4453, 4592, 4735, 4882, 5033, 5190, 5351, 5517, 5689, 5865};

namespace
{

int32_t DecideFast_(ZelH264MeContext* ctx, ZelH264MbData* mb, ZelH264NeighborCache* cache,
                    const DecisionInput_* in, uint32_t* cost)
{
    const uint32_t lambda = in->lambda;
    const uint32_t qpLuma = in->qp < 48 ? in->qp : 48;
    const uint32_t threshold = ZelH264MeSkipThresholds[qpLuma];
    ctx->skipPredRef[0] = NULL;
    ZelH264Mv skipMv, mvp;
    ZelH264MvPredictSkip(cache->mv, cache->refIdx, in->neighbours, &skipMv);
    ctx->skipMv = skipMv;
    memset(ctx->refIdx, 0, sizeof(ctx->refIdx));
    UseRef_(ctx, in, 0);
    mb->typeCode = ZEL_H264_MB_P_INTER;
    mb->mb_type = ZEL_H264_P_16X16;

    static const uint8_t kWhole[4] = {};
    if (in->isStatic && ZelH264MbEarlySkip_(ctx, mb, cache, in, skipMv, threshold, cost))
    {
        ZelH264MbSetRefIdsFast_(ctx, mb, in,
                                mb->typeCode == ZEL_H264_MB_P_SKIP ? (uint32_t)ZEL_H264_P_SKIP_TYPE
                                                                   : (uint32_t)mb->mb_type,
                                kWhole);
        return 0;
    }

    uint32_t chromaSad = 0;
    ctx->skipMv = skipMv;
    const uint32_t skipSad =
        ZelH264MeSkipCost_(ctx, in->layer, in->slice, mb, in->refList, ZEL_TRUE, &chromaSad);
    /* The search keeps the clamped vector it costed; the skip itself is the predicted one, which the
       prediction clamps as the decoder does. */
    ctx->skipMv = skipMv;
    const bool skipOn = in->skipAllowed;
    if (skipOn && in->earlySkip && skipSad < threshold &&
        chromaSad < ZelH264MeSkipThresholds[in->qp] / 4u + 1u && !in->forceRefresh)
    {
        mb->typeCode = ZEL_H264_MB_P_SKIP;
        mb->mb_type = ZEL_H264_P_SKIP_TYPE;
        *cost = skipSad;
        ZelMvPredict16x16_(cache->mv, cache->refIdx, 0, &ctx->mvp16x16);
        ZelH264MbSetRefIdsFast_(ctx, mb, in, ZEL_H264_P_SKIP_TYPE, kWhole);
        return 0;
    }
    /* The skips above need no predictor; the searches start from reference 0's. */
    ZelMvPredict16x16_(cache->mv, cache->refIdx, 0, &mvp);
    ctx->mvp16x16 = mvp;

    /* Older references only where the layer allows them for this macroblock. */
    uint32_t numRefs = in->refs == NULL || in->refCount == 0 ? 1 : in->refCount < 6 ? in->refCount : 6;
    const bool limited = in->limitRefs != 0;
    if (limited && !in->refMark && !in->forceRefresh)
        numRefs = 1;
    ctx->numRefs = int32_t(numRefs);

    ctx->singleSubpel = in->singleSubpel;
    uint32_t best = ZelH264MbSearch16x16Refs_(ctx, cache, in, numRefs, lambda) + lambda;
    /* The reference whose predictor the context now holds. */
    const uint8_t mvpRef = ctx->refIdx[0][0];
    uint32_t type = ZEL_H264_P_16X16;
    uint8_t subTypes[4] = {};
    if (best >= threshold && in->try8x8)
    {
        const uint32_t total = ZelH264MbSearch8x8Refs_(ctx, cache, in, numRefs, lambda);
        if (total < best)
        {
            type = ZEL_H264_P_8X8;
            best = total;
            type = ZelH264MbTryMerge16x8Or8x16_(ctx, type, &best, total, lambda, true);
            if (in->try4x4 && !(skipOn && skipSad < best))
            {
                /* Split quadrants keep P_8x8: a merge would drop their vectors. */
                uint8_t kinds[4] = {};
                const uint32_t split = ZelH264MbSearchSub8x8Refs_(ctx, cache, in, lambda, total, kinds);
                if ((kinds[0] | kinds[1] | kinds[2] | kinds[3]) != 0 && split < best)
                {
                    type = ZEL_H264_P_8X8;
                    best = split;
                    memcpy(subTypes, kinds, sizeof(subTypes));
                }
            }
        }
        else
            type = ZelH264MbTryMerge16x8Or8x16_(ctx, type, &best, total, lambda, false);
    }
    /* Even a skip well ahead of the whole-sample best may lose to the refined winner. */
    if (ctx->singleSubpel)
        best = ZelH264MbFinalRefineFast_(ctx, in, type, subTypes, lambda, best);
    ctx->singleSubpel = 0;
    UseRef_(ctx, in, 0);
    if (skipOn && skipSad < best)
    {
        type = ZEL_H264_P_16X16;
        for (ZelH264Mv& v : ctx->mv16x16)
            v = skipMv;
        memset(ctx->refIdx[0], 0, 4);
        best = skipSad + lambda + lambda * 2 * ZelH264MeMvBits_(0);
    }
    /* A whole macroblock is coded against the predictor left here: when the skip or a merge of the
       quadrants moved it to another picture, that picture's, as the decoder predicts it. The costs
       above keep the search's. */
    const uint8_t ref = ctx->refIdx[0][0];
    if (type == ZEL_H264_P_16X16 && ref != mvpRef)
    {
        if (ref == 0)
            ctx->mvp16x16 = mvp;
        else
            ZelMvPredict16x16_(cache->mv, cache->refIdx, ref, &ctx->mvp16x16);
    }
    ZelH264MbSetRefIdsFast_(ctx, mb, in, type, subTypes);
    *cost = best;
    return 0;
}

} // namespace

int32_t ZelH264MbInterDecideFast_(ZelH264MeContext* ctx, ZelH264EncoderSqLyr* layer,
                                  ZelH264EncoderSlice* slice, ZelH264MbData* mb,
                                  ZelH264EncoderMbAnalysis* info, uint32_t lambda, uint32_t neighbours,
                                  uint32_t* cost)
{
    DecisionInput_ in = FastInput_(layer, slice, mb, info, lambda, neighbours);
    /* The hierarchical pre-search left its vectors in the record; under the frame-based rate controls
       the pre-analysis checked them and the search starts from what it found. */
    const ZelVideoMeConfigContentBody* me = slice->meConfig;
    const bool hierarchical = me != NULL && me->method == ZEL_ME_METHOD_HIERARCHICAL;
    const bool frameBased =
        layer->rcMethod == ZEL_RC_METHOD_FRAME_BASED1 || layer->rcMethod == ZEL_RC_METHOD_FRAME_BASED2;
    ZelH264MePaStart paStart = {};
    ctx->paStart = NULL;
    if (hierarchical && frameBased && layer->dependencyId == 0 && layer->qualityId == 0)
    {
        paStart.zeroSad = info->zeroSad;
        paStart.vectorFound = info->vectorFound;
        paStart.vector = ZelH264Mv{info->paVector.x, info->paVector.y};
        paStart.vectorSad = info->paCost;
        if (layer->uncoveredRegionOn)
        {
            paStart.candidateCount = info->hitCount < 4 ? info->hitCount : 4;
            for (uint32_t k = 0; k < paStart.candidateCount; ++k)
                paStart.candidates[k] = ZelH264Mv{info->hitVectors[k].x, info->hitVectors[k].y};
        }
        ctx->paStart = &paStart;
    }
    else if (hierarchical)
        in.given = mb->mv;
    PrefetchNextMb_(ctx, layer, slice, mb, &in);
    const int32_t status = DecideFast_(ctx, mb, &slice->neighbours, &in, cost);
    ctx->paStart = NULL;
    return status;
}

namespace
{

uint32_t ZelH264MbSearch16x16Refs_(ZelH264MeContext* ctx, ZelH264NeighborCache* cache,
                                   const DecisionInput_* in, uint32_t numRefs, uint32_t lambda)
{
    const bool limited = in->limitRefs != 0;
    const ZelH264MePaStart* paStart = ctx->paStart;
    const int32_t iterations = ctx->diamondIterations;
    uint32_t best = ~0u;
    ZelH264Mv bestMv = {}, bestMvp = {}, firstMv = {};
    uint8_t bestRef = 0;
    for (uint32_t r = 0; r < numRefs; ++r)
    {
        ZelH264Mv mvp = ctx->mvp16x16;
        if (r > 0)
            ZelMvPredict16x16_(cache->mv, cache->refIdx, uint8_t(r), &mvp);
        /* The pre-analysis measured reference 0 only. */
        ctx->paStart = r == 0 ? paStart : NULL;
        if (r > 0)
            ZelH264MeAddCandidate_(ctx, firstMv, mvp);
        else if (in->given != NULL)
            for (uint32_t q = 0; q < 4; ++q)
                ZelH264MeAddCandidate_(ctx, in->given[4 * q], mvp);
        if (limited)
            ctx->diamondIterations = r == 0 ? ctx->diamondIterationsRef0 : ctx->diamondIterationsOtherRefs;
        int32_t stride;
        const uint8_t* ref = RefAt_(ctx, in, r, &stride);
        const uint32_t searched = ZelH264MeSearch16x16Ref_(ctx, ref, stride, mvp, lambda, in->isStatic);
        /* A reference not searched stays unpriced: the index bits would wrap its cost to a winner. */
        const uint32_t c = searched == ~0u ? searched : searched + RefCost_(in, r, lambda);
        if (r == 0)
            firstMv = ctx->mv16x16[0];
        if (c < best)
            best = c, bestMv = ctx->mv16x16[0], bestMvp = mvp, bestRef = uint8_t(r);
    }
    ctx->paStart = paStart;
    ctx->diamondIterations = iterations;
    for (ZelH264Mv& v : ctx->mv16x16)
        v = bestMv;
    ctx->mvp16x16 = bestMvp;
    ctx->cost16x16 = best;
    memset(ctx->refIdx[0], bestRef, 4);
    return best;
}

uint32_t ZelH264MbSearch8x8Refs_(ZelH264MeContext* ctx, ZelH264NeighborCache* cache, const DecisionInput_* in,
                                 uint32_t numRefs, uint32_t lambda)
{
    const bool limited = in->limitRefs != 0;
    const int32_t iterations = ctx->diamondIterations;
    if (limited)
        ctx->diamondIterations = (ctx->searchRangeX + ctx->searchRangeY + 1) / 2;
    /* A limiting layer gives each quadrant the one reference its 16x16 search chose. */
    const uint32_t first = limited ? ctx->refIdx[0][0] : 0, last = limited ? first + 1 : numRefs;
    uint32_t total = 9 * lambda;
    for (uint32_t q = 0; q < 4; ++q)
    {
        uint32_t best = ~0u;
        ZelH264MePart part = {};
        uint8_t ref = 0;
        for (uint32_t r = first; r < last; ++r)
        {
            /* Each quadrant's predictor sees the vectors of those searched before it. */
            ZelH264Mv p;
            ZelMvPredict8x8_(cache->mv, cache->refIdx, uint8_t(r), q, &p);
            int32_t stride;
            const uint8_t* picture = RefAt_(ctx, in, r, &stride);
            const uint32_t c = ZelH264MeSearch8x8Ref_(ctx, picture, stride, q, p, lambda) + RefCost_(in, r, lambda);
            if (c < best)
                best = c, part = ctx->mv8x8[q], ref = uint8_t(r);
        }
        ctx->mv8x8[q] = part;
        ctx->refIdx[3][q] = ref;
        StoreQuadrant_(ctx, cache, q);
        total += best;
    }
    ctx->diamondIterations = iterations;
    return total;
}

} // namespace

void ZelH264MbCommitVectors_(const ZelH264MeRange* range, ZelH264EncoderSlice* slice, ZelH264MbData* mb,
                             ZelBool clamped)
{
    ZelH264NeighborCache* cache = &slice->neighbours;
    ZelH264MeContext* ctx = &slice->me;
    if (mb->typeCode == ZEL_H264_MB_P_SKIP)
    {
        memset(mb->ref_idx_l0, 0, sizeof(mb->ref_idx_l0));
        Fill_(mb, cache, 0, 0, 4, 4, ctx->skipMv, Mv_(0, 0), 0);
        return;
    }
    const uint32_t type = mb->mb_type <= ZEL_H264_P_8X8 ? mb->mb_type : uint32_t(ZEL_H264_P_8X8);
    const uint8_t* known = mb->motion_prediction_flag_l0;
    /* Motion predicted from the lower layer keeps that layer's reference indices. */
    if ((known[0] | known[1] | known[2] | known[3]) == 0)
        for (uint32_t q = 0; q < 4; ++q)
            mb->ref_idx_l0[q] = ctx->refIdx[type][q];
    if (type == ZEL_H264_P_16X16)
    {
        /* The common whole macroblock without the rectangle walk. */
        const ZelH264Mv mv = clamped ? ctx->mv16x16[0] : ClampWhole_(range, ctx->mv16x16[0]);
        const uint8_t ref = mb->ref_idx_l0[0];
        ZelH264Mv mvp;
        /* A vector clamped here keeps the predictor the decision left, which is the written
           reference's (DecideFast_ makes sure of it). */
        if (known[0])
            mvp = mb->mv[0];
        else if (clamped)
            ZelMvPredict16x16_(cache->mv, cache->refIdx, ref, &mvp);
        else
            mvp = ctx->mvp16x16;
        Fill_(mb, cache, 0, 0, 4, 4, mv, Mv_(mv.x - mvp.x, mv.y - mvp.y), ref);
        return;
    }
    Rect_ rects[16];
    const uint32_t n = Rects_(ctx, mb, mb->sub_mb_type, type, rects);
    for (uint32_t k = 0; k < n; ++k)
    {
        const Rect_& r = rects[k];
        ZelH264Mv mv = r.mv;
        if (!clamped)
            mv = ClampAt_(range, mv, 4 * r.bx, 4 * r.by);
        const uint32_t q = (r.by / 2) * 2 + r.bx / 2;
        const uint8_t ref = mb->ref_idx_l0[q];
        ZelH264Mv mvp;
        /* A known predictor is the given vector, which the record still holds until this partition is
           written: the partitions do not overlap. */
        if (known[q])
            mvp = mb->mv[Z_(r.bx, r.by)];
        else if (type == ZEL_H264_P_16X16)
            ZelMvPredict16x16_(cache->mv, cache->refIdx, ref, &mvp);
        else
            ZelH264MvPredict(cache->mv, cache->refIdx, type == ZEL_H264_P_16X8, type == ZEL_H264_P_8X16, ref,
                             r.part, Z_(r.bx, r.by), r.w - 1u, &mvp);
        const ZelH264Mv mvd = Mv_(mv.x - mvp.x, mv.y - mvp.y);
        Fill_(mb, cache, r.bx, r.by, r.w, r.h, mv, mvd, ref);
        /* The first half as committed, clamped, for what reads the half back from the context. */
        if (k == 0 && (type == ZEL_H264_P_16X8 || type == ZEL_H264_P_8X16))
        {
            ZelH264MePart* half = type == ZEL_H264_P_16X8 ? &ctx->mv16x8[0] : &ctx->mv8x16[0];
            half->mv = mv;
            half->mvd = mvd;
        }
    }
}

namespace
{

/* The 16x16 luma prediction at a quarter-sample vector: interpolated at fractional positions, a block
   copy at whole ones. */
inline void ZelH264MeLumaCompensate_(const uint8_t* ref, int32_t refStride, uint8_t* dst, int32_t dstStride,
                                     ZelH264Mv v)
{
    ZelMcLuma_(ref, refStride, dst, dstStride, v.x, v.y, 16, 16);
}

} // namespace

void ZelH264MbInterPredict_(const ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                            const ZelH264MbData* mb, const ZelH264Dpb* refList, uint8_t* luma,
                            int32_t lumaStride, uint8_t* cb, uint8_t* cr, int32_t chromaStride, ZelBool final)
{
    /* Every prediction clamps its vectors and predicts a skip as a skip, final or not: a trial read
       outside the padded reference, or a skip predicted otherwise than the decoder does, is wrong. */
    (void)layer;
    (void)final;
    if (refList == NULL || refList->listSize[0] == 0)
        return;
    const ZelH264MeRange* range = &slice->me.range;
    const ZelPaddedImage* const* refs = refList->list[0];
    const uint32_t refCount = refList->listSize[0];
    const int32_t mx = int32_t(slice->work.mbX), my = int32_t(slice->work.mbY);
    /* A skipped macroblock predicts as the decoder infers it, whatever partition code it carries. */
    const uint32_t type = mb->typeCode == ZEL_H264_MB_P_SKIP ? uint32_t(ZEL_H264_P_16X16)
                          : mb->mb_type <= ZEL_H264_P_8X8    ? mb->mb_type
                                                             : uint32_t(ZEL_H264_P_8X8);
    if (type == ZEL_H264_P_16X16)
    {
        /* The common whole macroblock, at offset 0: straight calls instead of the loop, whose state
           the calls would keep spilling. */
        const uint32_t r = mb->ref_idx_l0[0];
        const ZelPaddedImage* ref = refs[mb->typeCode != ZEL_H264_MB_P_SKIP && r < refCount ? r : 0];
        const int32_t ls = ref->lumaStride, cs = ref->chromaStride;
        const ZelH264Mv v = ClampWhole_(range, mb->mv[0]);
        ZelH264MeLumaCompensate_(ref->luma + ptrdiff_t(16 * my) * ls + 16 * mx, ls, luma, lumaStride, v);
        const ptrdiff_t c = ptrdiff_t(8 * my) * cs + 8 * mx;
        ZelMcChroma_(ref->u + c, cs, cb, chromaStride, v.x, v.y, 8, 8);
        ZelMcChroma_(ref->v + c, cs, cr, chromaStride, v.x, v.y, 8, 8);
        return;
    }
    if (type == ZEL_H264_P_8X8 &&
        (mb->sub_mb_type[0] | mb->sub_mb_type[1] | mb->sub_mb_type[2] | mb->sub_mb_type[3]) != 0)
        slice->work.noSub8x8 = 0;
    Rect_ rects[16];
    const uint32_t n =
        Rects_(NULL, mb, mb->typeCode == ZEL_H264_MB_P_SKIP ? NULL : mb->sub_mb_type, type, rects);
    for (uint32_t k = 0; k < n; ++k)
    {
        const Rect_& r = rects[k];
        const ZelPaddedImage* ref = refs[mb->typeCode != ZEL_H264_MB_P_SKIP && r.ref < refCount ? r.ref : 0];
        const int32_t ls = ref->lumaStride, cs = ref->chromaStride;
        const int32_t px = 4 * r.bx, py = 4 * r.by;
        /* The decoder's clamp of each partition, so that no read leaves the padded reference and
           every vector predicts as the decoder's does. */
        const ZelH264Mv v = r.mv;
        const int16_t mvx = int16_t(Clamp_(v.x, range->mvMinX - 4 * px, range->mvMaxX - 4 * px));
        const int16_t mvy = int16_t(Clamp_(v.y, range->mvMinY - 4 * py, range->mvMaxY - 4 * py));
        ZelMcLuma_(ref->luma + ptrdiff_t(16 * my + py) * ls + 16 * mx + px, ls, luma + py * lumaStride + px,
                   lumaStride, mvx, mvy, 4u * r.w, 4u * r.h);
        const ptrdiff_t c = ptrdiff_t(8 * my + py / 2) * cs + 8 * mx + px / 2;
        const int32_t d = (py / 2) * chromaStride + px / 2;
        ZelMcChroma_(ref->u + c, cs, cb + d, chromaStride, mvx, mvy, 2u * r.w, 2u * r.h);
        ZelMcChroma_(ref->v + c, cs, cr + d, chromaStride, mvx, mvy, 2u * r.w, 2u * r.h);
    }
}

void ZelH264MbInterPredictKept_(const ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                                const ZelH264MbData* mb, const ZelH264Dpb* refList, uint8_t* luma,
                                int32_t lumaStride, uint8_t* cb, uint8_t* cr, int32_t chromaStride,
                                ZelBool final)
{
    const ZelH264MeContext* ctx = &slice->me;
    const bool skip = mb->typeCode == ZEL_H264_MB_P_SKIP;
    if (refList != NULL && refList->listSize[0] != 0 && ctx->skipPredRef[0] != NULL &&
        (skip || mb->mb_type == ZEL_H264_P_16X16))
    {
        /* The picture, origins and clamped vector ZelH264MbInterPredict_ would take. */
        const ZelPaddedImage* const* refs = refList->list[0];
        const ZelPaddedImage* ref =
            refs[!skip && mb->ref_idx_l0[0] < refList->listSize[0] ? mb->ref_idx_l0[0] : 0];
        const int32_t mx = int32_t(slice->work.mbX), my = int32_t(slice->work.mbY);
        const ptrdiff_t c = ptrdiff_t(8 * my) * ref->chromaStride + 8 * mx;
        const ZelH264Mv v = ClampWhole_(&ctx->range, mb->mv[0]);
        if (ctx->skipPredRef[0] == ref->luma + ptrdiff_t(16 * my) * ref->lumaStride + 16 * mx &&
            ctx->skipPredRef[1] == ref->u + c && ctx->skipPredRef[2] == ref->v + c &&
            Same_(ctx->skipPredMv, v))
        {
            ZelCopy16x16_(ctx->skipPredAt[0], ctx->skipPredStride[0], luma, lumaStride);
            ZelCopy8x8_(ctx->skipPredAt[1], ctx->skipPredStride[1], cb, chromaStride);
            ZelCopy8x8_(ctx->skipPredAt[2], ctx->skipPredStride[2], cr, chromaStride);
            return;
        }
    }
    ZelH264MbInterPredict_(layer, slice, mb, refList, luma, lumaStride, cb, cr, chromaStride, final);
}

namespace
{

/* The block of a partition in the context, the pixels its search and SAD read. */
void PointAt_(ZelH264MeContext* ctx, int32_t x, int32_t y)
{
    ctx->srcPixels = ctx->mbSrc + ptrdiff_t(y) * ctx->srcStride + x;
    ctx->refPixels = ctx->mbRef + ptrdiff_t(y) * ctx->refStride + x;
}

uint32_t Bits2_(ZelH264Mv v)
{
    return ZelH264MeMvBits_(v.x) + ZelH264MeMvBits_(v.y);
}

/* The rounded integer position of v that RoundedCost_ reads. */
ZelH264Mv RoundedAt_(const ZelH264MeRange* r, ZelH264Mv v)
{
    const ZelH264Mv c = ClampAt_(r, v, 0, 0);
    return ClampAt_(r, Mv_(4 * ((c.x + 2) >> 2), 4 * ((c.y + 2) >> 2)), 0, 0);
}

/* The cost of the rounded integer position of v priced as the sub-partition start prices it. */
uint32_t RoundedCost_(ZelH264MeContext* ctx, ZelH264Mv v, ZelH264Mv mvp, uint32_t lambda)
{
    const ZelH264Mv at = RoundedAt_(&ctx->range, v);
    PointAt_(ctx, 0, 0);
    return ZelH264MeSadAtMvScratch_(ctx, at.x, at.y, 16, 16) +
           lambda * (ZelH264MeMvBits_(mvp.x & 3) + ZelH264MeMvBits_(mvp.y & 3));
}

/* Whether the given vector's RoundedCost_ is below the predictor's. Both often round to one position,
   whose SAD then drops out of the comparison. */
bool GivenStartsCheaper_(ZelH264MeContext* ctx, ZelH264Mv given, ZelH264Mv mvp, uint32_t lambda)
{
    if (!Same_(RoundedAt_(&ctx->range, given), RoundedAt_(&ctx->range, mvp)))
        return RoundedCost_(ctx, given, given, lambda) < RoundedCost_(ctx, mvp, mvp, lambda);
    PointAt_(ctx, 0, 0);
    return lambda * (ZelH264MeMvBits_(given.x & 3) + ZelH264MeMvBits_(given.y & 3)) <
           lambda * (ZelH264MeMvBits_(mvp.x & 3) + ZelH264MeMvBits_(mvp.y & 3));
}

/* The search result that a rectangle of the chosen type reads its vector from (none for 16x16). */
ZelH264MePart* PartOf_(ZelH264MeContext* ctx, uint32_t type, const uint8_t* subTypes, const Rect_& r)
{
    switch (type)
    {
    case ZEL_H264_P_16X16:
        return NULL;
    case ZEL_H264_P_16X8:
        return &ctx->mv16x8[r.part];
    case ZEL_H264_P_8X16:
        return &ctx->mv8x16[r.part];
    default:
        if (subTypes[r.part] == 0)
            return &ctx->mv8x8[r.part];
        return &ctx->mvSub[4 * r.part + (r.by & 1) * 2 + (r.bx & 1)];
    }
}

/* A quadrant of four 4x4 vectors that refinement left pairwise equal takes the larger sub-type; its
   cost loses the dropped vectors' bits and the mode bits, and the halves share what remains. Returns
   what the merge saved. */
uint32_t MergeRefined4x4_(ZelH264MeContext* ctx, uint32_t q, uint8_t* subType, uint32_t lambda)
{
    ZelH264MePart* b = &ctx->mvSub[4 * q];
    const uint32_t sum = b[0].cost + b[1].cost + b[2].cost + b[3].cost;
    if (Same_(b[0].mv, b[1].mv) && Same_(b[2].mv, b[3].mv) && Same_(b[0].mv, b[2].mv))
    {
        const uint32_t saved = 5 * lambda + b[1].mvBits + b[2].mvBits + b[3].mvBits;
        ZelH264MePart whole = b[0];
        whole.cost = sum - (b[1].mvBits + b[2].mvBits + b[3].mvBits);
        whole.sad = whole.cost - whole.mvBits;
        ctx->mv8x8[q] = whole;
        *subType = 0;
        return saved;
    }
    uint32_t first, second, dropA, dropB, kind;
    if (Same_(b[0].mv, b[1].mv) && Same_(b[2].mv, b[3].mv))
        kind = 1, first = 0, second = 2, dropA = 1, dropB = 3;
    else if (Same_(b[0].mv, b[2].mv) && Same_(b[1].mv, b[3].mv))
        kind = 2, first = 0, second = 1, dropA = 2, dropB = 3;
    else
        return 0;
    const uint32_t dropped = b[dropA].mvBits + b[dropB].mvBits;
    const uint32_t left = sum - dropped;
    b[first].cost = left - left / 2;
    b[second].cost = left / 2;
    b[first].sad = b[first].cost > b[first].mvBits ? b[first].cost - b[first].mvBits : 0;
    b[second].sad = b[second].cost > b[second].mvBits ? b[second].cost - b[second].mvBits : 0;
    *subType = uint8_t(kind);
    return 2 * lambda + dropped;
}

/* One more sub-sample refinement of each partition of the chosen type at its reference, against its
   stored predictor, from the cost at its vector now; then the 4x4 quadrants' merges. Returns best
   lowered by what both saved. */
uint32_t RefineChosen_(ZelH264MeContext* ctx, const DecisionInput_* in, uint32_t type, uint8_t* subTypes,
                       uint32_t lambda, uint32_t best, bool whole)
{
    if (type == ZEL_H264_P_16X16 && !whole)
        return best;
    Rect_ rects[16];
    const uint32_t n = Rects_(ctx, NULL, type == ZEL_H264_P_8X8 ? subTypes : NULL, type, rects);
    for (uint32_t k = 0; k < n; ++k)
    {
        const Rect_& r = rects[k];
        ZelH264MePart* part = PartOf_(ctx, type, subTypes, r);
        const ZelH264Mv mvp = part != NULL ? part->mvp : ctx->mvp16x16;
        const int32_t x = 4 * r.bx, y = 4 * r.by;
        const uint32_t w = 4u * r.w, h = 4u * r.h;
        UseRef_(ctx, in, r.ref);
        PointAt_(ctx, x, y);
        const uint32_t bits = ZelH264MeMvDiffCost_(r.mv, mvp, lambda);
        const uint32_t start = ZelH264MeSadAtMvScratch_(ctx, r.mv.x, r.mv.y, w, h) + bits;
        if (start == 0)
            continue;
        ZelH264Mv mv = r.mv;
        const uint32_t c = ctx->refineSearch(ctx, r.mv, &mv, start, mvp.x, mvp.y, w, h, lambda);
        if (c >= start || !Same_(ClampAt_(&ctx->range, mv, x, y), mv))
            continue;
        best -= best > start - c ? start - c : best;
        if (part == NULL)
        {
            for (ZelH264Mv& v : ctx->mv16x16)
                v = mv;
            continue;
        }
        part->mv = mv;
        part->mvd = Mv_(mv.x - mvp.x, mv.y - mvp.y);
        part->mvBits = ZelH264MeMvDiffCost_(mv, mvp, lambda);
        part->sad = c - part->mvBits;
        part->cost = c;
    }
    UseRef_(ctx, in, 0);
    if (type == ZEL_H264_P_8X8)
        for (uint32_t q = 0; q < 4; ++q)
            if (subTypes[q] == 3)
            {
                const uint32_t saved = MergeRefined4x4_(ctx, q, &subTypes[q], lambda);
                best -= best > saved ? saved : best;
            }
    return best;
}

/* The full decision's last step: every partition but a searched 16x16, which its search refined at
   the same predictor; a 16x16 taken at its start without search is refined here. */
uint32_t ZelH264MbFinalRefine_(ZelH264MeContext* ctx, const DecisionInput_* in, uint32_t type,
                               uint8_t* subTypes, uint32_t lambda, uint32_t best)
{
    return RefineChosen_(ctx, in, type, subTypes, lambda, best, !in->lowerOwnMotion && !in->try16x16);
}

uint32_t ZelH264MbFinalRefineFast_(ZelH264MeContext* ctx, const DecisionInput_* in, uint32_t type,
                                   uint8_t* subTypes, uint32_t lambda, uint32_t best)
{
    return RefineChosen_(ctx, in, type, subTypes, lambda, best, true);
}

/* The given vectors, zero without any. */
void CopyGiven_(const DecisionInput_* in, ZelH264Mv given[16])
{
    if (in->given != NULL)
        memcpy(given, in->given, 16 * sizeof(ZelH264Mv));
    else
        memset(given, 0, 16 * sizeof(ZelH264Mv));
}

/* Whether the chosen vectors of the type are the given ones. */
bool EqualsGiven_(const ZelH264MeContext* ctx, const ZelH264MbData* mb, uint32_t type, const uint8_t* subTypes,
                  const ZelH264Mv* given)
{
    Rect_ rects[16];
    const uint32_t n = Rects_(ctx, mb, subTypes, type, rects);
    for (uint32_t k = 0; k < n; ++k)
        if (!Same_(rects[k].mv, given[Z_(rects[k].bx, rects[k].by)]))
            return false;
    return true;
}

int32_t DecideFull_(ZelH264MeContext* ctx, ZelH264MbData* mb, ZelH264NeighborCache* cache, DecisionInput_* in,
                    uint32_t* cost)
{
    const uint32_t lambda = in->lambda;
    ZelH264Mv given[16];
    CopyGiven_(in, given);
    const uint32_t previousType = mb->mb_type;
    const uint8_t previousCode = mb->typeCode;
    uint8_t previousSub[4];
    memcpy(previousSub, mb->sub_mb_type, sizeof(previousSub));
    ZelH264Mv mvp, skipMv;
    ZelMvPredict16x16_(cache->mv, cache->refIdx, 0, &mvp);
    ZelH264MvPredictSkip(cache->mv, cache->refIdx, in->neighbours, &skipMv);
    ctx->mvp16x16 = mvp;
    ctx->skipMv = skipMv;
    memset(ctx->refIdx, 0, sizeof(ctx->refIdx));
    const bool wholeGiven = previousCode == ZEL_H264_MB_P_SKIP || previousType == ZEL_H264_P_16X16 ||
                            previousType == ZEL_H264_P_SKIP_TYPE;
    uint32_t type = ZEL_H264_P_16X16;
    uint8_t subTypes[4] = {};
    uint32_t best;
    bool adopted = false;

    if (in->isStatic && wholeGiven)
    {
        /* No search: the zero vector. */
        for (ZelH264Mv& v : ctx->mv16x16)
            v = Mv_(0, 0);
        adopted = Bits2_(mvp) >= Bits2_(given[0]);
        if (adopted)
            ctx->mvp16x16 = mvp = given[0];
        best = in->zeroSad + ZelH264MeMvDiffCost_(Mv_(0, 0), mvp, lambda) + lambda;
    }
    else
    {
        uint32_t chromaSad = 0;
        ctx->skipMv = skipMv;
        const uint32_t skipSad =
            ZelH264MeSkipCost_(ctx, in->layer, in->slice, mb, in->refList, ZEL_TRUE, &chromaSad);
        ctx->skipMv = skipMv;
        const bool skipOn = in->skipAllowed;
        best = skipOn ? skipSad : ~0u;
        const uint32_t skipBest = best;

        /* The given vector predicts the partitions when it starts cheaper than the predictor. */
        ZelH264Mv start = mvp;
        if (previousCode > 30 && in->given != NULL && GivenStartsCheaper_(ctx, given[0], mvp, lambda))
        {
            start = ZelH264MeClampMv_(&ctx->range, given[0]);
            adopted = true;
        }
        uint32_t cost16;
        if (!in->lowerOwnMotion && !in->try16x16)
        {
            /* Whole samples, where the start was priced; only a search would move it off them. */
            const ZelH264Mv v = RoundedAt_(&ctx->range, start);
            PointAt_(ctx, 0, 0);
            for (ZelH264Mv& q : ctx->mv16x16)
                q = v;
            cost16 = ZelH264MeSadAtMvScratch_(ctx, v.x, v.y, 16, 16) + ZelH264MeMvDiffCost_(v, mvp, lambda) + lambda;
        }
        else
        {
            if (adopted)
                ZelH264MeAddCandidate_(ctx, start, start);
            const uint8_t try16 = ctx->try16x16;
            ctx->try16x16 = 1;
            cost16 = ZelH264MeSearch16x16_(ctx, adopted ? start : mvp, lambda, ZEL_FALSE) + lambda;
            ctx->try16x16 = try16;
        }
        if (cost16 < best)
            best = cost16, type = ZEL_H264_P_16X16;

        /* 16x8 and 8x16 follow only an 8x8 result that beat 16x16. */
        bool nonSquareNext = false;
        if (in->try8x8)
        {
            uint32_t total = 5 * lambda;
            for (uint32_t q = 0; q < 4; ++q)
            {
                ZelH264Mv p;
                if (adopted)
                    p = ZelH264MeClampMv_(&ctx->range, given[4 * q]);
                else
                {
                    ZelMvPredict8x8_(cache->mv, cache->refIdx, 0, q, &p);
                    ZelH264MeAddCandidate_(ctx, ctx->mv16x16[0], p);
                }
                total += ZelH264MeSearch8x8_(ctx, q, p, lambda) + lambda;
                StoreQuadrant_(ctx, cache, q);
            }
            if (cost16 < total)
                type = ZelH264MbMergeFrom8x8_(ctx, type, &best, total, lambda);
            else
            {
                if (total < best)
                    type = ZEL_H264_P_8X8, best = total;
                nonSquareNext = true;
                if (in->try4x4 && in->nonSquare == 2)
                {
                    nonSquareNext = SplitQuadrantsAll_(ctx, cache, in, lambda, cost16, total, &type, &best, subTypes);
                    if (!nonSquareNext)
                    {
                        const uint32_t merged = ZelH264MbMergeFrom8x8_(ctx, type, &best, total, lambda);
                        if (merged != type)
                            type = merged, memset(subTypes, 0, sizeof(subTypes));
                    }
                }
                else if (in->try4x4)
                {
                    uint8_t kinds[4] = {};
                    uint32_t splitTotal = 0;
                    const uint32_t mixed = ZelH264MbSearchSub8x8Refs_(ctx, cache, in, lambda, total, kinds, &splitTotal);
                    if ((kinds[0] | kinds[1] | kinds[2] | kinds[3]) != 0 && mixed < best)
                    {
                        type = ZEL_H264_P_8X8, best = mixed;
                        memcpy(subTypes, kinds, sizeof(subTypes));
                    }
                    /* The halves are searched only where the three totals leave them a chance; otherwise
                       the 8x8 vectors may still merge. */
                    const uint32_t hi = cost16 > mixed ? (cost16 > splitTotal ? cost16 : splitTotal)
                                                       : (mixed > splitTotal ? mixed : splitTotal);
                    const uint32_t lo = cost16 < mixed ? (cost16 < splitTotal ? cost16 : splitTotal)
                                                       : (mixed < splitTotal ? mixed : splitTotal);
                    nonSquareNext = mixed == hi || mixed == lo || splitTotal == hi;
                    if (!nonSquareNext)
                    {
                        const uint32_t merged = ZelH264MbMergeFrom8x8_(ctx, type, &best, total, lambda);
                        if (merged != type)
                            type = merged, memset(subTypes, 0, sizeof(subTypes));
                    }
                }
            }
        }
        if (in->nonSquare != 0 && nonSquareNext)
        {
            /* The directional predictors see the first half's vector. */
            for (uint32_t shape = 0; shape < 2; ++shape)
            {
                const bool is16x8 = shape == 0;
                uint32_t total = 3 * lambda;
                for (uint32_t k = 0; k < 2; ++k)
                {
                    const Part_& r = kParts_[is16x8 ? 1 : 2][k];
                    ZelH264Mv p;
                    if (adopted)
                        p = ZelH264MeClampMv_(&ctx->range, given[Z_(r.bx, r.by)]);
                    else
                        ZelH264MvPredict(cache->mv, cache->refIdx, is16x8, !is16x8, 0, k, Z_(r.bx, r.by),
                                         r.w - 1u, &p);
                    total += is16x8 ? ZelH264MeSearch16x8_(ctx, k, p, lambda) : ZelH264MeSearch8x16_(ctx, k, p, lambda);
                    const ZelH264Mv v = is16x8 ? ctx->mv16x8[k].mv : ctx->mv8x16[k].mv;
                    for (uint32_t y = r.by; y < r.by + r.h; ++y)
                        for (uint32_t x = r.bx; x < r.bx + r.w; ++x)
                            cache->mv[1 + y][1 + x] = v;
                }
                if (total < best)
                {
                    best = total;
                    type = is16x8 ? ZEL_H264_P_16X8 : ZEL_H264_P_8X16;
                    memset(subTypes, 0, sizeof(subTypes));
                }
            }
        }
        /* Where nothing beat the skip the winner is still the 16x16, at its own cost; refined, it may
           undercut the skip, and it keeps its vectors either way. */
        const uint32_t winner = skipOn && best == skipBest ? cost16 : best;
        const uint32_t refined = ZelH264MbFinalRefine_(ctx, in, type, subTypes, lambda, winner);
        if (refined < best)
            best = refined;
    }

    ZelH264MbSetRefIds_(ctx, mb, in, type, subTypes);
    if (!adopted)
    {
        mb->typeCode = ZEL_H264_MB_P_INTER;
        in->unchanged = 0;
        memset(mb->motion_prediction_flag_l0, 0, sizeof(mb->motion_prediction_flag_l0));
    }
    else
    {
        /* P_8x8ref0 has the partitions of P_8x8. */
        const uint32_t oldType = previousType == ZEL_H264_P_8X8REF0 ? uint32_t(ZEL_H264_P_8X8)
                                 : previousType > ZEL_H264_P_8X8    ? uint32_t(ZEL_H264_P_16X16)
                                                                    : previousType;
        in->unchanged = uint8_t(type == oldType &&
                                (type != ZEL_H264_P_8X8 || memcmp(subTypes, previousSub, 4) == 0) &&
                                EqualsGiven_(ctx, mb, type, subTypes, given));
        /* Adopted motion keeps the type code it came with: only the layer's own motion is 31, which a
           later reuse predicts anew. */
    }
    *cost = best;
    return 0;
}

} // namespace

int32_t ZelH264MbInterDecideFull_(ZelH264MeContext* ctx, ZelH264EncoderSqLyr* layer,
                                  ZelH264EncoderSlice* slice, ZelH264MbData* mb,
                                  ZelH264EncoderMbAnalysis* info, uint32_t lambda, uint32_t neighbours,
                                  uint32_t* cost)
{
    DecisionInput_ in = GivenInput_(layer, slice, mb, info, lambda, neighbours);
    /* For a quality layer, reference 0 of the lowest layer that codes its own pictures. */
    PointContext_(ctx, layer, slice, mb, ZelH264EncoderElReference_(layer, 0));
    const int32_t status = DecideFull_(ctx, mb, &slice->neighbours, &in, cost);
    MarkChanged_(slice, mb, in);
    return status;
}

namespace
{

/* The partition type of a record's given vectors, as the reuse costs them. */
uint32_t TypeOfGiven_(const ZelH264MbData* mb)
{
    const bool whole = mb->typeCode == ZEL_H264_MB_P_SKIP || mb->mb_type > ZEL_H264_P_8X8REF0 ||
                       mb->mb_type == ZEL_H264_P_16X16;
    return whole                               ? uint32_t(ZEL_H264_P_16X16)
           : mb->mb_type == ZEL_H264_P_8X8REF0 ? uint32_t(ZEL_H264_P_8X8)
                                               : mb->mb_type;
}

int32_t Reuse_(ZelH264MeContext* ctx, ZelH264MbData* mb, ZelH264NeighborCache* cache, DecisionInput_* in,
               uint32_t* cost)
{
    const uint32_t lambda = in->lambda;
    ZelH264Mv given[16];
    CopyGiven_(in, given);
    const uint32_t type = TypeOfGiven_(mb);
    const bool whole = type == ZEL_H264_P_16X16;
    ZelMvPredict16x16_(cache->mv, cache->refIdx, 0, &ctx->mvp16x16);
    ZelH264MvPredictSkip(cache->mv, cache->refIdx, in->neighbours, &ctx->skipMv);
    const bool refine = in->reuseRefine && in->subpel && !in->isStatic;
    bool unchanged = true;
    uint32_t total = 0;
    /* A whole-macroblock vector of the layer's own earlier decision (type code 31; inherited motion
       carries the from-base mark) is predicted anew from the neighbours of reference 0. */
    const bool repredict = whole && !in->isStatic && mb->typeCode == ZEL_H264_MB_P_INTER;
    Rect_ rects[16];
    const uint32_t n = Rects_(NULL, mb, type == ZEL_H264_P_8X8 ? mb->sub_mb_type : NULL, type, rects);
    for (uint32_t k = 0; k < n; ++k)
    {
        const Rect_& r = rects[k];
        const int32_t x = 4 * r.bx, y = 4 * r.by;
        const uint32_t w = 4u * r.w, h = 4u * r.h;
        ZelH264Mv v = given[Z_(r.bx, r.by)];
        if (whole && in->isStatic)
            v = Mv_(0, 0);
        else if (repredict)
            v = ctx->mvp16x16;
        v = ClampAt_(&ctx->range, v, x, y);
        PointAt_(ctx, x, y);
        /* The walk over the inherited vectors may have taken this SAD already. */
        const ZelH264EncoderGivenCost* g = in->givenCost;
        uint32_t c = g != NULL && g->valid && g->ref == in->givenRef && in->givenRef != NULL &&
                             g->type == type &&
                             (type != ZEL_H264_P_8X8 || memcmp(g->subTypes, mb->sub_mb_type, 4) == 0) &&
                             Same_(g->mv[k], v)
                         ? g->sad[k]
                         : ZelH264MeSadAtMvScratch_(ctx, v.x, v.y, w, h);
        if (refine)
        {
            ZelH264Mv refined = v;
            c = ctx->subpelSearch(ctx, &refined, c, w, h, lambda);
            refined = ClampAt_(&ctx->range, refined, x, y);
            if (!Same_(refined, v))
                v = refined, c = ZelH264MeSadAtMvScratch_(ctx, v.x, v.y, w, h);
        }
        if (repredict || !Same_(v, given[Z_(r.bx, r.by)]))
            unchanged = false;
        total += c;
        ZelH264MePart part = {v, ctx->mvp16x16, Mv_(v.x - ctx->mvp16x16.x, v.y - ctx->mvp16x16.y), c, c, 0};
        switch (type)
        {
        case ZEL_H264_P_16X16:
            for (ZelH264Mv& q : ctx->mv16x16)
                q = v;
            break;
        case ZEL_H264_P_16X8:
            ctx->mv16x8[r.part] = part;
            break;
        case ZEL_H264_P_8X16:
            ctx->mv8x16[r.part] = part;
            break;
        default:
            if (mb->sub_mb_type[r.part] == 0)
                ctx->mv8x8[r.part] = part;
            else
                ctx->mvSub[Z_(r.bx, r.by)] = part;
            break;
        }
    }
    mb->mb_type = uint8_t(type);
    if (type != ZEL_H264_P_8X8)
        memset(mb->sub_mb_type, 0, sizeof(mb->sub_mb_type));
    /* The type code is left as it came: it tells inherited motion from the layer's own. */
    memset(ctx->refIdx, 0, sizeof(ctx->refIdx));
    if (in->givenRef != NULL)
        memset(mb->refPicId, uint8_t(in->givenRef->pictureId), sizeof(mb->refPicId));
    in->unchanged = uint8_t(unchanged);
    *cost = total;
    return 0;
}

} // namespace

int32_t ZelH264MbInterReuse_(ZelH264MeContext* ctx, ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                             ZelH264MbData* mb, ZelH264EncoderMbAnalysis* info, uint32_t lambda,
                             uint32_t neighbours, uint32_t* cost)
{
    DecisionInput_ in = GivenInput_(layer, slice, mb, info, lambda, neighbours);
    /* The first quadrant's reference. */
    PointContext_(ctx, layer, slice, mb, in.givenRef);
    const int32_t status = Reuse_(ctx, mb, &slice->neighbours, &in, cost);
    MarkChanged_(slice, mb, in);
    return status;
}

int32_t ZelH264MbCostGivenVectors_(ZelH264MeContext* ctx, const ZelH264EncoderSqLyr* layer,
                                   const ZelH264Dpb* refList, uint32_t col, uint32_t row,
                                   const ZelH264MbData* mb, uint32_t* costs, uint32_t* total)
{
    *total = 0;
    const uint32_t r = mb->ref_idx_l0[0];
    if (refList == NULL || r >= refList->listSize[0])
        return 0;
    const ZelPaddedImage* ref = refList->list[0][r];
    const uint32_t type = TypeOfGiven_(mb);
    ZelH264MeRange range;
    ZelH264MeSetRange_(&range, layer, col, row);
    const ZelPaddedImage* in = layer->inputPic;
    const uint8_t* src = in->luma + ptrdiff_t(16 * row) * in->lumaStride + 16 * col;
    const uint8_t* at = ref->luma + mb->lumaOffset;
    Rect_ rects[16];
    const uint32_t n = Rects_(NULL, mb, type == ZEL_H264_P_8X8 ? mb->sub_mb_type : NULL, type, rects);
    for (uint32_t k = 0; k < n; ++k)
    {
        const int32_t x = 4 * rects[k].bx, y = 4 * rects[k].by;
        const ZelH264Mv v = ClampAt_(&range, rects[k].mv, x, y);
        costs[k] = ZelH264MeSadAtMv_(src + ptrdiff_t(y) * in->lumaStride + x, in->lumaStride,
                                     at + ptrdiff_t(y) * ref->lumaStride + x, ref->lumaStride, ctx->scratch,
                                     16, v.x, v.y, 4u * rects[k].w, 4u * rects[k].h);
        *total += costs[k];
    }
    return 0;
}

namespace
{

/* One macroblock of the walk: its SADs, with what they hold for. */
void CostOne_(ZelH264EncoderSlice* slice, const ZelH264EncoderSqLyr* layer, uint32_t addr)
{
    const ZelH264MbData* mb = &layer->mbCoding[addr];
    ZelH264EncoderGivenCost* g = &layer->givenCosts[addr];
    g->valid = 0;
    if (mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
        return;
    const ZelPaddedImage* ref = ZelH264EncoderElReference_(layer, mb->ref_idx_l0[0]);
    if (ref == NULL)
        return;
    const uint32_t col = addr % layer->widthMbs, row = addr / layer->widthMbs;
    ZelH264MbCostGivenVectors_(&slice->me, layer, ZelH264EncoderElRefList_(layer), col, row, mb, g->sad,
                               &g->total);
    g->type = uint8_t(TypeOfGiven_(mb));
    memcpy(g->subTypes, mb->sub_mb_type, sizeof(g->subTypes));
    ZelH264MeRange range;
    ZelH264MeSetRange_(&range, layer, col, row);
    Rect_ rects[16];
    const uint32_t n = Rects_(NULL, mb, g->type == ZEL_H264_P_8X8 ? mb->sub_mb_type : NULL, g->type, rects);
    for (uint32_t k = 0; k < n; ++k)
        g->mv[k] = ClampAt_(&range, rects[k].mv, 4 * rects[k].bx, 4 * rects[k].by);
    g->ref = ref;
    g->valid = 1;
}

} // namespace

void ZelH264MbCostInheritedVectors_(ZelH264EncoderSlice* slice, ZelH264EncoderSqLyr* layer, uint32_t first,
                                    uint32_t last)
{
    const ZelH264EncoderSqLyr* lower = layer->lowerLyr;
    if (lower == NULL || layer->givenCosts == NULL)
        return;
    const uint32_t progress = std::atomic_ref<uint32_t>(slice->walkProgress).load(std::memory_order_acquire);
    const bool dyadic = layer->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE;
    const uint32_t lw = lower->widthMbs, uw = layer->widthMbs, uh = layer->heightMbs;
    uint32_t i = slice->inheritedNext > first ? slice->inheritedNext : first;
    for (; i <= last && i < progress && i < lower->mbCount; ++i)
    {
        if (!dyadic)
        {
            if (i < layer->mbCount)
                CostOne_(slice, layer, i);
            continue;
        }
        /* The 2 x 2 macroblocks above lower macroblock i; a last odd column or row has fewer. */
        const uint32_t x = 2 * (i % lw), y = 2 * (i / lw);
        for (uint32_t dy = 0; dy < 2 && y + dy < uh; ++dy)
            for (uint32_t dx = 0; dx < 2 && x + dx < uw; ++dx)
                CostOne_(slice, layer, (y + dy) * uw + x + dx);
    }
    slice->inheritedNext = i;
}

uint8_t ZelH264MbMotionDiscontinuity_(const ZelH264MbData* mb, const ZelH264EncoderMbAnalysis* info,
                                      uint32_t widthMbs, uint32_t neighbours, uint32_t threshold)
{
    const ZelH264Mv* v = mb->mv;
    const auto differs = [threshold](ZelH264Mv a, ZelH264Mv b) {
        const int32_t dx = a.x - b.x, dy = a.y - b.y;
        return uint32_t((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy)) >= threshold;
    };
    /* Bit lo when the first pair differs, else bit hi when the second does. */
    const auto edge = [&](const ZelH264Mv* n, uint32_t a0, uint32_t b0, uint32_t a1, uint32_t b1, uint8_t lo,
                          uint8_t hi) -> uint8_t {
        return differs(v[a0], n[b0]) ? lo : differs(v[a1], n[b1]) ? hi : 0;
    };
    /* The pre-analysis records lie at a fixed stride. */
    const auto infoAt = [info](ptrdiff_t d)
    {
        return reinterpret_cast<const ZelH264EncoderMbAnalysis*>(reinterpret_cast<const uint8_t*>(info) +
                                                                 d * ptrdiff_t(ZEL_H264ENC_PA_RECORD_BYTES));
    };
    const ptrdiff_t w = ptrdiff_t(widthMbs);
    uint8_t mask = 0;
    if ((neighbours & ZEL_H264_AVAIL_LEFT) != 0)
    {
        const uint8_t leftMask = infoAt(-1)->discontinuity;
        mask |= (leftMask & 12) != 0 ? uint8_t((leftMask & 12) >> 2) : edge(mb[-1].mv, 0, 5, 8, 13, 1, 2);
    }
    if ((neighbours & ZEL_H264_MB_AVAIL_RIGHT) != 0)
        mask |= edge(mb[1].mv, 5, 0, 13, 8, 4, 8);
    if ((neighbours & ZEL_H264_AVAIL_TOP) != 0)
    {
        const uint8_t upperMask = infoAt(-w)->discontinuity;
        mask |=
            (upperMask & 192) != 0 ? uint8_t((upperMask & 192) >> 2) : edge(mb[-w].mv, 0, 10, 4, 14, 16, 32);
    }
    if ((neighbours & ZEL_H264_MB_AVAIL_BOTTOM) != 0)
        mask |= edge(mb[w].mv, 10, 0, 14, 4, 64, 128);
    return mask;
}

int32_t ZelH264MbInterDecide_(ZelH264MeContext* ctx, ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                              ZelH264MbData* mb, ZelH264EncoderMbAnalysis* info, uint32_t lambda,
                              uint32_t neighbours, uint32_t* cost)
{
    uint8_t mask = 0;
    if (mb->mb_type == ZEL_H264_P_16X16 || mb->typeCode == ZEL_H264_MB_P_SKIP)
    {
        /* A neighbour right or below past this slice is another thread's, which may be writing its
           vectors: it counts as absent, as the left and upper ones of another slice do. */
        const uint32_t addr = uint32_t(mb - layer->mbCoding), w = layer->widthMbs;
        const uint32_t end = std::min(layer->mbCount, slice->lastMb + 1);
        uint32_t around = neighbours & (ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP);
        if (addr % w + 1 < w && addr + 1 < end)
            around |= ZEL_H264_MB_AVAIL_RIGHT;
        if (addr + w < end)
            around |= ZEL_H264_MB_AVAIL_BOTTOM;
        mask = ZelH264MbMotionDiscontinuity_(mb, info, w, around, 10);
    }
    info->discontinuity = mask;
    const int32_t status =
        mask == 0 || Static_(info) || mb->ref_idx_l0[0] != 0
            ? ZelH264MbInterReuse_(ctx, layer, slice, mb, info, lambda, neighbours, cost)
            : ZelH264MbInterDecideFull_(ctx, layer, slice, mb, info, lambda, neighbours, cost);
    if (slice->extraCost)
        *cost += 4 * lambda;
    return status;
}

namespace
{

/* The 16x16 SAD of the layer's input macroblock at (col, row) at integer position (x, y) of ref. */
uint32_t PaSad_(const ZelH264EncoderSqLyr* layer, const ZelH264MeContext* ctx, uint32_t col, uint32_t row,
                int32_t x, int32_t y)
{
    const ZelPaddedImage* in = layer->inputPic;
    const int32_t mx = 16 * int32_t(col), my = 16 * int32_t(row);
    return ZelVideoMeBlockSad_(in->luma + ptrdiff_t(my) * in->lumaStride + mx, in->lumaStride,
                               ctx->refPixels + ptrdiff_t(my + y) * ctx->refStride + mx + x, ctx->refStride,
                               16, 16);
}

bool PaStatic_(const ZelH264EncoderMbAnalysis* a)
{
    return (a->bgFlags & 7) == 7;
}

/* λ × the bits of v against both neighbour vectors, halved. */
uint32_t PaNeighbourCost_(ZelH264Mv v, ZelH264Mv left, ZelH264Mv top, uint32_t lambda)
{
    const uint32_t bits = ZelH264MeMvBits_(top.x - v.x) + ZelH264MeMvBits_(top.y - v.y) +
                          ZelH264MeMvBits_(left.x - v.x) + ZelH264MeMvBits_(left.y - v.y);
    return lambda * bits / 2;
}

ZelH264Mv PaVector_(const ZelH264EncoderMbAnalysis* a)
{
    return a->vectorFound ? Mv_(a->paVector.x, a->paVector.y) : Mv_(0, 0);
}

} // namespace

uint32_t ZelH264PaCheckGivenVectors_(ZelH264EncoderSqLyr* layer, const ZelH264MeContext* ctx, uint32_t first,
                                     uint32_t last)
{
    uint32_t sum = 0;
    /* The position stepped with the address rather than divided out of it. */
    const uint32_t w = layer->widthMbs, end = last < layer->mbCount ? last + 1 : layer->mbCount;
    for (uint32_t i = first, col = first % w, row = first / w; i < end; ++row, col = 0)
        for (; col < w && i < end; ++col, ++i)
        {
            ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, i);
            uint32_t cost = a->zeroSad;
            a->vectorFound = 0;
            if (!PaStatic_(a))
            {
                ZelH264MeRange range;
                ZelH264MeSetRange_(&range, layer, col, row);
                const ZelH264Mv v = ZelH264MeClampMv_(&range, layer->mbCoding[i].mv[0]);
                /* Whole samples inside the legal range, so the read stays in the padded picture. */
                const int32_t x = Clamp_(v.x >> 2, range.posMinX, range.posMaxX - 16);
                const int32_t y = Clamp_(v.y >> 2, range.posMinY, range.posMaxY - 16);
                if (x != 0 || y != 0)
                {
                    const uint32_t sad = PaSad_(layer, ctx, col, row, x, y);
                    if (sad < cost)
                    {
                        a->vectorFound = 1;
                        a->paVector = ZelH264EncoderMv16{v.x, v.y};
                        a->paCost = uint16_t(sad);
                        cost = sad;
                    }
                }
            }
            sum += cost;
        }
    return sum;
}

uint32_t ZelH264PaRefineVectors_(ZelH264EncoderSqLyr* layer, const ZelH264MeContext* ctx, uint32_t first,
                                 uint32_t last)
{
    const uint32_t lambda = ZelH264MeLambdaTable[layer->qp < 52 ? layer->qp : 51];
    const uint32_t w = layer->widthMbs;
    uint32_t sum = 0;
    const uint32_t end = last < layer->mbCount ? last + 1 : layer->mbCount;
    for (uint32_t i = first, col = first % w, row = first / w; i < end; ++row, col = 0)
        for (; col < w && i < end; ++col, ++i)
        {
            ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, i);
            if (!a->vectorFound || PaStatic_(a))
            {
                sum += a->vectorFound ? a->paCost : a->zeroSad;
                continue;
            }
            const ZelH264Mv left =
                i > first ? PaVector_(ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, i - 1)) : Mv_(0, 0);
            /* Above the range lies another thread's band, which may be changing. */
            const ZelH264Mv top =
                i >= first + w ? PaVector_(ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, i - w)) : Mv_(0, 0);
            ZelH264MeRange range;
            ZelH264MeSetRange_(&range, layer, col, row);
            const ZelH264Mv v = Mv_(a->paVector.x, a->paVector.y);
            uint32_t best = a->paCost + PaNeighbourCost_(v, left, top, lambda), bestSad = a->paCost;
            ZelH264Mv winner = Mv_(v.x >> 2, v.y >> 2);
            const ZelH264Mv centre = winner;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                {
                    if (dx == 0 && dy == 0)
                        continue;
                    const int32_t x = Clamp_(centre.x + dx, range.posMinX, range.posMaxX - 16);
                    const int32_t y = Clamp_(centre.y + dy, range.posMinY, range.posMaxY - 16);
                    const uint32_t sad = PaSad_(layer, ctx, col, row, x, y);
                    const uint32_t c = sad + PaNeighbourCost_(Mv_(4 * x, 4 * y), left, top, lambda);
                    if (c < best)
                        best = c, bestSad = sad, winner = Mv_(x, y);
                }
            const ZelH264Mv chosen = Mv_(4 * winner.x, 4 * winner.y);
            if (!Same_(chosen, v))
            {
                a->paVector = ZelH264EncoderMv16{chosen.x, chosen.y};
                a->paCost = uint16_t(bestSad);
            }
            sum += a->paCost;
        }
    return sum;
}
