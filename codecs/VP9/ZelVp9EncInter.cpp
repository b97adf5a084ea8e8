/*
 * Chooses motion vectors for square luma blocks and turns the choice into mode info, vectors and
 * coded residual. An 8x8 search tries a few whole-sample candidates, a merge step tests whether
 * four children can share one vector, and refinement compares real predictions, down to fractions
 * of a sample. These steps pass their result on in a ZelVp9EncBlockDecision, whose cost must be
 * set before refinement because a new vector has to beat it. The coding functions fill the mode
 * info and vectors first, then hand both to ZelVp9EncInterCodeBlock_. Columns and rows count 8x8
 * units, while vectors count eighths of a sample.
 */
#include "codecs/VP9/ZelVp9EncInter.h"

#include "codecs/VP9/ZelVp9BlockCost.h"
#include "codecs/VP9/ZelVp9EncIntra.h"
#include "codecs/VP9/ZelVp9EncMotionSearch.h"
#include "codecs/VP9/ZelVp9EncResidual.h"
#include "codecs/VP9/ZelVp9InterPredict.h"

#include <limits.h>
#include <string.h>

namespace
{

bool Same_(ZelVp9Mv a, ZelVp9Mv b)
{
    return a.x == b.x && a.y == b.y;
}

int16_t Clamp_(int32_t v, int32_t low, int32_t high)
{
    return int16_t(v < low ? low : v > high ? high : v);
}

/* A vector of a width x height block at sample (x, y) limited to 5 samples beyond a picture, rounded down
   to whole samples. */
ZelVp9Mv ClampWhole_(ZelVp9Mv v, int32_t x, int32_t y, int32_t width, int32_t height, const ZelPaddedImage* picture)
{
    const int32_t w = int32_t(picture->width), h = int32_t(picture->height);
    // The mask rounds towards minus infinity, so 13 becomes 8 and -13 becomes -16. Both limits are
    // multiples of 8, so rounding cannot leave the range: an 8 wide block at x 16 in a 64 wide
    // picture gets -232 to 424.
    return ZelVp9Mv{int16_t(Clamp_(v.x, -(x + width + 5) * 8, (w - x + 5) * 8) & ~7),
                    int16_t(Clamp_(v.y, -(y + height + 5) * 8, (h - y + 5) * 8) & ~7)};
}

ZelVp9Mv ClampCandidate_(ZelVp9Mv v, int32_t x, int32_t y, int32_t size, const ZelPaddedImage* reference)
{
    return ClampWhole_(v, x, y, size, size, reference);
}

const uint8_t* SourceAt_(const ZelVp9EncoderSLyr* s, uint32_t column, uint32_t row)
{
    // Unit (3, 2) is luma sample (24, 16).
    return s->source.luma + ptrdiff_t(8 * row) * s->source.lumaStride + 8 * column;
}

/* The whole-sample candidates in order, each costing its block cost + (its position + 1) x lambda; the
   winner's cost and vector. */
uint32_t BestCandidate_(const ZelVp9EncoderSLyr* s, const ZelVp9Mv* list, uint32_t count, uint32_t column,
                        uint32_t row, ZelVp9BlockCostFunc* cost, uint32_t lambda, const ZelPaddedImage* reference,
                        ZelVp9Mv* winner)
{
    // The lowest sum wins and a tie keeps the earlier entry. With lambda 10, a first candidate of
    // block cost 100 scores 110 and beats a second of block cost 95, which scores 115. An empty
    // list returns UINT32_MAX and leaves the winner unwritten.
    uint32_t best = UINT32_MAX;
    for (uint32_t j = 0; j < count; ++j)
    {
        // Dividing by 8 is exact because the listed vectors are whole samples. The address may lie
        // outside the picture, so the reference needs its padding filled.
        const uint8_t* at = reference->luma + ptrdiff_t(8 * int32_t(row) + list[j].y / 8) * reference->lumaStride +
                            8 * int32_t(column) + list[j].x / 8;
        const uint32_t c = cost(SourceAt_(s, column, row), s->source.lumaStride, at, reference->lumaStride) +
                           (j + 1) * lambda;
        if (c < best)
        {
            best = c;
            *winner = list[j];
        }
    }
    return best;
}

bool Listed_(const ZelVp9Mv* list, uint32_t count, ZelVp9Mv v)
{
    for (uint32_t j = 0; j < count; ++j)
        if (Same_(list[j], v))
            return true;
    return false;
}

} // namespace

// Counts how many of children 1 to 3 lie less than 4 samples (32 eighths) from child 0 on both
// axes; they are not compared with each other. If they differ from it by 30, 30 and 40 eighths in
// x and not in y, two are close, which is enough from qIndex 130 upwards but not at 129, where all
// three must be.
ZelBool ZelVp9EncMotionAgrees_(const ZelVp9Mv children[4], uint32_t qIndex)
{
    uint32_t close = 0;
    for (uint32_t k = 1; k < 4; ++k)
        close += abs(children[k].x - children[0].x) < 32 && abs(children[k].y - children[0].y) < 32;
    const uint32_t needed = qIndex < 130 ? 3 : qIndex < 160 ? 2 : 1;
    return close >= needed ? ZEL_TRUE : ZEL_FALSE;
}

// Builds a list of at most five different whole-sample vectors, takes the cheapest and lets a
// diamond search try to improve on it. The order of the list matters, because a later position
// costs one lambda more and entry 0 is also handed to the diamond search. It overwrites the
// record's cost and vector whatever they held before.
void ZelVp9EncSearch8x8_(ZelVp9EncoderSLyr* s, const ZelVp9EncTileJob* job, const ZelVp9Mv* above,
                         const ZelVp9Mv* left, ZelVp9Mv projected, uint32_t column, uint32_t row, uint32_t lambda,
                         const ZelPaddedImage* reference, ZelVp9EncBlockDecision* record)
{
    const int32_t x = int32_t(8 * column), y = int32_t(8 * row);
    ZelVp9Mv list[5];
    uint32_t count = 0;
    if (above != NULL)
        list[count++] = ClampCandidate_(*above, x, y, 8, reference);
    if (left != NULL)
    {
        const ZelVp9Mv v = ClampCandidate_(*left, x, y, 8, reference);
        if (count == 0 || !Same_(list[0], v))
            list[count++] = v;
    }
    const ZelVp9Mv zero = {0, 0};
    // Zero is listed even with no neighbours, so list[0] is valid from here on and a stationary
    // block is tested every time.
    if (!Listed_(list, count, zero))
        list[count++] = zero;
    const ZelVp9MvInfo* previous = job->tile->previousMvs;
    if (previous != NULL)
    {
        const ZelVp9MvInfo* p = &previous[row * s->miColsAligned + column];
        const ZelVp9Mv v = ClampCandidate_(p->mv[3][0], x, y, 8, reference);
        // A first reference of 0 marks an intra block, whose stored vector says nothing about
        // motion, so it is left out.
        if (p->refFrame[0] > 0 && !Listed_(list, count, v))
            list[count++] = v;
    }
    // Doubling comes before clamping and rounding: a projected (12, -6) becomes (24, -12) and is
    // listed as (24, -16).
    const ZelVp9Mv doubled = ClampCandidate_(ZelVp9Mv{int16_t(2 * projected.x), int16_t(2 * projected.y)}, x, y, 8,
                                             reference);
    if (!Listed_(list, count, doubled))
        list[count++] = doubled;
    ZelVp9BlockCostFunc* cost = ZelVp9BlockCostTable[s->costMethod & 3][3][3];
    ZelVp9Mv winner = zero;
    record->cost = BestCandidate_(s, list, count, column, row, cost, lambda, reference, &winner);
    record->bestMv = winner;
    // The search works on a copy, so the record keeps the winning candidate unless the search
    // returns a strictly lower cost.
    ZelVp9Mv v = winner;
    const uint32_t searched =
        ZelVp9EncDiamondSearch_(reference->luma, reference->lumaStride, SourceAt_(s, column, row), s->source.lumaStride,
                                reference->width, reference->height, 8, 8, x, y, s->searchRangeX, s->searchRangeY,
                                cost, lambda, list[0], &v, record->cost);
    if (searched < record->cost)
    {
        record->cost = searched;
        record->bestMv = v;
    }
}

// Tries one vector for a block of 1 << log2 samples made of four children. If their motion
// disagrees the record stays untouched. If the merged cost is below bar, depth drops by one, for
// example from 3 (8x8) to 2 (16x16), and cost and vector are replaced. Otherwise cost and depth
// stay and the vector becomes that of child 0.
void ZelVp9EncMergeEvaluate_(ZelVp9EncoderSLyr* s, const ZelVp9Mv* above, const ZelVp9Mv* left,
                             const ZelVp9Mv children[4], uint32_t column, uint32_t row, uint32_t log2,
                             uint32_t lambda, const ZelPaddedImage* reference, uint32_t bar,
                             ZelVp9EncBlockDecision* record)
{
    const uint32_t qIndex = s->frameHeader.base.baseQIdx;
    if (!ZelVp9EncMotionAgrees_(children, qIndex))
        return;
    const ZelVp9Mv zero = {0, 0};
    // This neighbour vector goes to the diamond search alone; it is not one of the candidates.
    const ZelVp9Mv predicted = above != NULL ? *above : left != NULL ? *left : zero;
    const int32_t x = int32_t(8 * column), y = int32_t(8 * row), size = 1 << log2;
    ZelVp9Mv first;
    ZelVp9ClampMv(children[0], x, y, size, size, int32_t(reference->width), int32_t(reference->height), &first);
    // Child 0 takes the first position and so the smallest lambda surcharge. It is rounded here
    // because BestCandidate_ can address whole samples only.
    ZelVp9Mv list[4] = {{int16_t(first.x & ~7), int16_t(first.y & ~7)}};
    uint32_t count = 1;
    for (uint32_t k = 1; k < 4; ++k)
    {
        const ZelVp9Mv v = ClampCandidate_(children[k], x, y, size, reference);
        if (!Listed_(list, count, v))
            list[count++] = v;
    }
    ZelVp9BlockCostFunc* cost = ZelVp9BlockCostTable[s->costMethod & 3][log2][log2];
    ZelVp9Mv v = list[0];
    uint32_t merged = BestCandidate_(s, list, count, column, row, cost, lambda, reference, &v);
    const uint32_t searched =
        ZelVp9EncDiamondSearch_(reference->luma, reference->lumaStride, SourceAt_(s, column, row), s->source.lumaStride,
                                reference->width, reference->height, uint32_t(size), uint32_t(size), x, y, 2, 2,
                                cost, lambda, predicted, &v, merged);
    merged = searched < merged ? searched : merged;
    if (merged < bar)
    {
        --record->depth;
        record->cost = merged;
        record->bestMv = v;
    }
    else
        record->bestMv = children[0];
}

// Improves the record's vector with costs measured on interpolated predictions. The nearest vector
// is charged one lambda and the near vector two, and each replaces the record only when strictly
// cheaper, so on a tie the earlier choice stays. The subpel search then starts from whichever
// vector won.
void ZelVp9EncMotionRefine_(ZelVp9EncoderSLyr* s, const ZelVp9EncTileJob* job, uint32_t column, uint32_t row,
                            uint32_t log2, uint32_t lambda, const ZelPaddedImage* reference, ZelVp9Mv nearest,
                            ZelVp9Mv nearMv, ZelVp9Mv predicted, ZelVp9EncBlockDecision* record)
{
    (void)job;
    const uint32_t size = 1u << log2;
    const int32_t x = int32_t(8 * column), y = int32_t(8 * row);
    ZelVp9BlockCostFunc* cost = ZelVp9BlockCostTable[s->costMethod & 3][log2][log2];
    alignas(16) uint8_t prediction[64 * 64];
    alignas(16) uint8_t work[ZEL_VP9_WORK_BYTES];
    // The prediction rows are 64 bytes apart whatever the block size, hence the fixed stride given
    // to the cost function. The buffer holds blocks up to log2 6.
    const auto costAt = [&](ZelVp9Mv v)
    {
        ZelVp9PredictInterLuma(reference, x, y, size, size, v, 16384, 3, work, ZEL_VP9_WORK_STRIDE, prediction);
        return cost(SourceAt_(s, column, row), s->source.lumaStride, prediction, 64);
    };
    const uint32_t atNearest = costAt(nearest) + lambda;
    if (atNearest < record->cost)
    {
        record->cost = atNearest;
        record->bestMv = nearest;
    }
    // An equal near vector would give the same prediction at a higher charge, so it could never
    // win.
    if (!Same_(nearMv, nearest))
    {
        const uint32_t atNear = costAt(nearMv) + 2 * lambda;
        if (atNear < record->cost)
        {
            record->cost = atNear;
            record->bestMv = nearMv;
        }
    }
    if (!s->subpelSearch)
        return;
    /* the half-sample rows above and below and a column either side of the block */
    alignas(16) uint8_t subpel[(64 + 1) * 72];
    ZelVp9Mv v = record->bestMv;
    const uint32_t refined =
        ZelVp9EncSubpelRefine_(reference->luma, reference->lumaStride, SourceAt_(s, column, row), s->source.lumaStride,
                               reference->width, reference->height, size, size, x, y, subpel, 72, work,
                               ZEL_VP9_WORK_STRIDE, 3, cost, lambda, predicted, &v, record->cost);
    // INT32_MAX counts as no result. The separate test is needed because record->cost is not
    // bounded by it and could be larger, in which case the comparison alone would accept the
    // value.
    if (refined != uint32_t(INT32_MAX) && refined < record->cost)
    {
        record->cost = refined;
        record->bestMv = v;
    }
}

uint32_t ZelVp9EncInterLayerCost_(ZelVp9EncoderSLyr* s, const ZelVp9EncTileJob* job, uint32_t column,
                                  uint32_t row, uint32_t log2, uint32_t rate, ZelPaddedImage* const* references)
{
    (void)job;
    // interLayerRefIndex is one-based: 1 selects references[0] and 0 means there is no such
    // reference. The large return value then loses any comparison for the lowest cost.
    if (s->interLayerRefIndex == 0 || references[s->interLayerRefIndex - 1] == NULL)
        return INT32_MAX;
    const uint32_t size = 1u << log2;
    alignas(16) uint8_t prediction[64 * 64];
    alignas(16) uint8_t work[ZEL_VP9_WORK_BYTES];
    // The zero vector and the frame's filter match what ZelVp9EncCodeInterLayerBlock_ stores, so
    // the cost describes the block that would be coded. Change both together.
    ZelVp9PredictInterLuma(references[s->interLayerRefIndex - 1], int32_t(8 * column), int32_t(8 * row), size, size,
                           ZelVp9Mv{0, 0}, 0x2000, s->frameHeader.base.interpFilter, work, ZEL_VP9_WORK_STRIDE,
                           prediction);
    return rate + ZelVp9BlockCostTable[s->costMethod & 3][log2][log2](SourceAt_(s, column, row), s->source.lumaStride,
                                                                     prediction, 64);
}

// Turns a finished decision into mode info and vectors, then codes the block. A VP9 decoder
// rebuilds nearest and near vectors from its own neighbours, so the two passed here must be the
// ones it will derive; otherwise the chosen mode would stand for a different vector.
int32_t ZelVp9EncCodeMotionBlock_(ZelVp9EncoderSLyr* s, const ZelVp9EncTileJob* job,
                                  const ZelVp9EncBlockDecision* record, ZelVp9ModeInfo* mi, ZelVp9MvInfo* mv,
                                  uint32_t column, uint32_t row, uint32_t log2, uint32_t qIndex,
                                  ZelPaddedImage* const* references, ZelVp9Mv nearest, ZelVp9Mv nearMv)
{
    mi->blockLevel = record->depth;
    mi->partition = 0;
    mi->qIndex = uint8_t(qIndex);
    mi->interpFilter = s->frameHeader.base.interpFilter;
    mi->skip = 0;
    mv->refFrame[0] = int8_t(s->temporalRefIndex);
    mv->refFrame[1] = 0;
    const ZelVp9Mv v = record->bestMv;
    // All four quarters get the vector because readers pick single ones: ZelVp9EncSearch8x8_ takes
    // quarter 3 of the previous frame's record, while ZelVp9EncPredictAnalysisBlock_ takes quarter
    // 0.
    for (auto& quarter : mv->mv)
    {
        quarter[0] = v;
        quarter[1] = ZelVp9Mv{0, 0};
    }
    // The first match wins, so a zero vector that equals nearest is coded as NEARESTMV and not as
    // ZEROMV. NEWMV, the mode that has to send a vector difference, is left for vectors matching
    // none of the three.
    const uint8_t mode = Same_(v, nearest)            ? ZEL_VP9_NEARESTMV
                         : Same_(v, nearMv)           ? ZEL_VP9_NEARMV
                         : Same_(v, ZelVp9Mv{0, 0}) ? ZEL_VP9_ZEROMV
                                                      : ZEL_VP9_NEWMV;
    memset(mi->subModes, mode, sizeof(mi->subModes));
    // Segment 0 of the list needs both a static block and a temporal layer above 0; a static block
    // in layer 0 takes the ordinary entry 1.
    mi->segmentId = record->isStatic && s->temporalLayer > 0 ? s->segmentIds[0] : s->segmentIds[1];
    return ZelVp9EncInterCodeBlock_(&s->frameHeader, job, s->temporalLayer, mi, mv, column, row, log2, log2,
                                    s->miCols, s->miRows, references, &s->source, s->recon, 3,
                                    s->reconstructOff ? 0 : 1);
}

// Codes a block from the inter-layer reference with a zero vector. Without such a reference it
// returns 0 and leaves mi and mv as they were.
int32_t ZelVp9EncCodeInterLayerBlock_(ZelVp9EncoderSLyr* s, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* mi,
                                      ZelVp9MvInfo* mv, uint32_t column, uint32_t row, uint32_t log2,
                                      uint32_t qIndex, ZelPaddedImage* const* references)
{
    if (s->interLayerRefIndex == 0)
        return 0;
    mi->segmentId = s->segmentIds[2];
    mi->partition = 0;
    // Level 0 is 64x64 (log2 6) and level 3 is 8x8 (log2 3).
    mi->blockLevel = uint8_t(6 - log2);
    mi->qIndex = uint8_t(qIndex);
    mi->skip = 0;
    mi->interpFilter = s->frameHeader.base.interpFilter;
    memset(mi->subModes, ZEL_VP9_ZEROMV, sizeof(mi->subModes));
    // Clearing zeroes the vectors and the second reference, so it has to come before the first
    // reference is set.
    memset(mv, 0, sizeof(*mv));
    mv->refFrame[0] = int8_t(s->interLayerRefIndex);
    return ZelVp9EncInterCodeBlock_(&s->frameHeader, job, s->temporalLayer, mi, mv, column, row, log2, log2,
                                    s->miCols, s->miRows, references, &s->source, s->recon, 3,
                                    s->reconstructOff ? 0 : 1);
}

// Writes the luma prediction into recon and, unless skip is set on entry, codes the residual in
// 8x8 blocks on top of it. The vector is first limited and rounded to whole samples, using recon's
// size. On return skip is set if it was set before or if no coefficient survived.
void ZelVp9EncPredictAnalysisBlock_(const ZelVp9EncTileJob* job, uint32_t temporalLayer, ZelVp9ModeInfo* mi,
                                    const ZelVp9MvInfo* mvInfo, uint32_t column, uint32_t row, uint32_t log2Width,
                                    uint32_t log2Height, const ZelPaddedImage* reference,
                                    const ZelPaddedImage* source, ZelPaddedImage* recon)
{
    (void)job;
    const uint32_t width = 1u << log2Width, height = 1u << log2Height;
    const int32_t x = int32_t(8 * column), y = int32_t(8 * row);
    const ZelVp9Mv clamped = ClampWhole_(mvInfo->mv[0][0], x, y, int32_t(width), int32_t(height), recon);
    alignas(16) uint8_t prediction[64 * 64];
    alignas(16) uint8_t work[ZEL_VP9_WORK_BYTES];
    ZelVp9PredictInterLuma(reference, x, y, width, height, clamped, 16384, mi->interpFilter, work, ZEL_VP9_WORK_STRIDE,
                           prediction);
    uint8_t* at = recon->luma + ptrdiff_t(y) * recon->lumaStride + x;
    // The prediction must be in recon before the residual step, which is given no other copy of
    // it. The full block is copied even where it crosses the picture edge, so recon needs padding
    // there.
    for (uint32_t r = 0; r < height; ++r)
        memcpy(at + ptrdiff_t(r) * recon->lumaStride, prediction + 64 * r, width);
    // Size 1 is the 8x8 transform, matching the steps of the loops below, and it is set for
    // skipped blocks too.
    mi->txSize = 1;
    if (mi->skip)
        return;
    uint32_t nonzero = 0;
    // Blocks that start outside the picture are passed over, while one that straddles the edge is
    // coded whole. For a 64 high block at y 1024 in a 1080 high picture, offsets 0 to 48 are coded
    // and 56 is not, giving seven rows.
    for (uint32_t by = 0; by < height && uint32_t(y) + by < recon->height; by += 8)
        for (uint32_t bx = 0; bx < width && uint32_t(x) + bx < recon->width; bx += 8)
        {
            alignas(16) int16_t residual[64], coefficients[64], dequantised[64];
            uint32_t count = 0;
            ZelVp9EncCodeDctResidual_(source->luma + ptrdiff_t(y + int32_t(by)) * source->lumaStride + x + bx,
                                      source->lumaStride, at + ptrdiff_t(by) * recon->lumaStride + bx,
                                      recon->lumaStride, residual, 8, coefficients, 8, dequantised, 8, 8, mi->qIndex,
                                      mi->qIndex, 1, 0, 0, temporalLayer, &count);
            nonzero += count;
        }
    mi->skip = nonzero == 0;
}
