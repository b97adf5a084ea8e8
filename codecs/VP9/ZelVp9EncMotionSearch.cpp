/*
 * Finds a block's motion vector in two stages that share one cost, block cost plus lambda times
 * vector rate. The diamond search walks whole samples from a start vector, then tries the four
 * direct neighbours; the refinement starts from a whole-sample vector and tries half, then quarter
 * samples. Each stage takes the cost at its start vector and returns the lowered one, so the cost
 * function, lambda and predicted vector must be the same for both, or the comparisons mean
 * nothing. Neither keeps state between calls.
 */
#include "codecs/VP9/ZelVp9EncMotionSearch.h"

#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"
#include "codecs/VP9/ZelVp9InterPredict.h"

#include <limits.h>
#include <stdlib.h>

// The order is shared with kDisabledByLastMove_: bit k there stands for point k here, and entry 8,
// no move, disables nothing. Reordering one table without the other would skip points that were
// not yet examined.
const ZelVp9Mv ZelVp9EncDiamondPattern[9] = {{-16, 0}, {16, 0}, {0, -16}, {0, 16}, {-8, -8},
                                             {8, -8},  {-8, 8}, {8, 8},   {0, 0}};

/* Points already examined around the previous centre, by the move that left it. */
static const uint8_t kDisabledByLastMove_[9] = {
    (1 << 1) | (1 << 5) | (1 << 7),                       /* left */
    (1 << 0) | (1 << 4) | (1 << 6),                       /* right */
    (1 << 3) | (1 << 6) | (1 << 7),                       /* up */
    (1 << 2) | (1 << 4) | (1 << 5),                       /* down */
    (1 << 1) | (1 << 3) | (1 << 5) | (1 << 6) | (1 << 7), /* up-left */
    (1 << 0) | (1 << 3) | (1 << 4) | (1 << 6) | (1 << 7), /* up-right */
    (1 << 1) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 7), /* down-left */
    (1 << 0) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 6), /* down-right */
    0,
};

// The shift makes differences below 4 eighths as cheap as none, at the minimum of 3. A vector (16,
// -8) against (0, 0) gives (24 >> 2) + 3 = 9.
uint32_t ZelVp9EncMvRate(ZelVp9Mv v, ZelVp9Mv p)
{
    /* the city-block distance, here where the searches can inline it: they ask for it at every point */
    return (uint32_t(abs(v.x - p.x) + abs(v.y - p.y)) >> 2) + 3;
}

namespace
{
// The fixed inputs of one diamond search, so that a candidate is passed as a vector alone.
struct Search_
{
    const uint8_t* reference;
    int32_t referenceStride;
    const uint8_t* source;
    int32_t sourceStride;
    int32_t referenceWidth, referenceHeight;
    int32_t blockWidth, blockHeight;
    int32_t blockX, blockY;
    ZelVp9BlockCostFunc* cost;
    uint32_t lambda;
    ZelVp9Mv predicted;

    /* At least one column and one row of the block overlap the reference. */
    bool Allowed(int32_t px, int32_t py) const
    {
        // A 16-wide block over a 640-wide reference may start at columns -15 to 639. It then reads
        // up to 15 samples beyond either side, so the padding must be at least the block size less
        // one.
        return px >= 1 - blockWidth && px <= referenceWidth - 1 && py >= 1 - blockHeight &&
               py <= referenceHeight - 1;
    }
    uint32_t Total(uint32_t blockCost, ZelVp9Mv v) const
    {
        return blockCost + lambda * ZelVp9EncMvRate(v, predicted);
    }
    uint32_t FullSampleCost(ZelVp9Mv v) const
    {
        // The shift drops any fraction, while the rate still counts it; the two agree because the
        // search keeps its vectors at multiples of 8.
        const int32_t px = blockX + (v.x >> 3), py = blockY + (v.y >> 3);
        return Total(
            cost(source, sourceStride, reference + ptrdiff_t(py) * referenceStride + px, referenceStride), v);
    }
};

ZelVp9Mv Add_(ZelVp9Mv a, ZelVp9Mv b)
{
    return ZelVp9Mv{int16_t(a.x + b.x), int16_t(a.y + b.y)};
}
} // namespace

// Moves the centre to the cheapest diamond point until none improves it or the move limit is
// reached. bestCost stays the cost at the current centre between rounds, so a move strictly lowers
// the cost and the walk cannot circle.
uint32_t ZelVp9EncDiamondSearch_(const uint8_t* reference, int32_t referenceStride, const uint8_t* source,
                                 int32_t sourceStride, uint32_t referenceWidth, uint32_t referenceHeight,
                                 uint32_t blockWidth, uint32_t blockHeight, int32_t blockX, int32_t blockY,
                                 int16_t rangeX, int16_t rangeY, ZelVp9BlockCostFunc* cost, uint32_t lambda,
                                 ZelVp9Mv predicted, ZelVp9Mv* vector, uint32_t bestCost)
{
    const Search_ s = {reference,
                       referenceStride,
                       source,
                       sourceStride,
                       int32_t(referenceWidth),
                       int32_t(referenceHeight),
                       int32_t(blockWidth),
                       int32_t(blockHeight),
                       blockX,
                       blockY,
                       cost,
                       lambda,
                       predicted};
    // Bounds the number of moves, not the distance: ranges of 16 and 16 allow 34 >> 2 = 8 moves.
    // With both at 0 the diamond is skipped and just the cross below runs.
    const int32_t limit = (int32_t(rangeX) + int32_t(rangeY) + 2) >> 2;
    uint32_t lastMove = 8;
    ZelVp9Mv v = *vector;
    for (int32_t iteration = 0; iteration < limit; ++iteration)
    {
        const int32_t px = blockX + (v.x >> 3), py = blockY + (v.y >> 3);
        uint32_t best = 8;
        for (uint32_t k = 0; k < 8; ++k)
        {
            const ZelVp9Mv o = ZelVp9EncDiamondPattern[k];
            // Offsets are multiples of 8, so dividing by 8 is exact for negative ones too, and the
            // bounds are tested before the cost reads any sample.
            if ((kDisabledByLastMove_[lastMove] >> k) & 1 || !s.Allowed(px + o.x / 8, py + o.y / 8))
                continue;
            const uint32_t c = s.FullSampleCost(Add_(v, o));
            if (c < bestCost)
            {
                bestCost = c;
                best = k;
            }
        }
        if (best == 8)
            break;
        v = Add_(v, ZelVp9EncDiamondPattern[best]);
        lastMove = best;
    }
    static const ZelVp9Mv kCross[4] = {{-8, 0}, {8, 0}, {0, -8}, {0, 8}};
    // The diamond's axis points lie two samples away, so the direct neighbours are still untested.
    // They are measured from this fixed centre; using v would shift the later ones after a hit.
    const ZelVp9Mv centre = v;
    const int32_t px = blockX + (centre.x >> 3), py = blockY + (centre.y >> 3);
    for (const ZelVp9Mv& o : kCross)
    {
        if (!s.Allowed(px + o.x / 8, py + o.y / 8))
            continue;
        const uint32_t c = s.FullSampleCost(Add_(centre, o));
        if (c < bestCost)
        {
            bestCost = c;
            v = Add_(centre, o);
        }
    }
    *vector = v;
    return bestCost;
}

// Goes across first, then down the winning column, and repeats that order for quarter samples. Of
// two opposite candidates the first that improves is taken and the other is not tried, which saves
// block costs.
uint32_t ZelVp9EncSubpelRefine_(const uint8_t* reference, int32_t referenceStride, const uint8_t* source,
                                int32_t sourceStride, uint32_t referenceWidth, uint32_t referenceHeight,
                                uint32_t blockWidth, uint32_t blockHeight, int32_t blockX, int32_t blockY,
                                uint8_t* prediction, int32_t predictionStride, uint8_t* intermediate,
                                int32_t intermediateStride, uint32_t filterKind, ZelVp9BlockCostFunc* cost,
                                uint32_t lambda, ZelVp9Mv predicted, ZelVp9Mv* vector, uint32_t bestCost)
{
    const int32_t w = int32_t(blockWidth), h = int32_t(blockHeight);
    // Clears the fraction, rounding towards minus infinity: -4 becomes -8. bestCost has to belong
    // to this whole-sample vector.
    const ZelVp9Mv v = {int16_t(vector->x & ~7), int16_t(vector->y & ~7)};
    const int32_t px = blockX + (v.x >> 3), py = blockY + (v.y >> 3);
    if (px < -4 - w || px > int32_t(referenceWidth) + 3 || py < -4 - h || py > int32_t(referenceHeight) + 3)
        return INT32_MAX;
    const auto total = [&](const uint8_t* block, int32_t stride, ZelVp9Mv at)
    { return cost(source, sourceStride, block, stride) + lambda * ZelVp9EncMvRate(at, predicted); };
    const uint8_t* at = reference + ptrdiff_t(py) * referenceStride + px;
    ZelVp9Mv best = v;

    /* half samples across: columns x - 1/2 .. x + w - 1/2 over rows y - 4 .. y + h + 3 */
    ZelVp9InterpolateHorizontal_(at - 4 * ptrdiff_t(referenceStride) - 1, referenceStride, intermediate,
                                 intermediateStride, 8, blockWidth + 1, blockHeight + 8, filterKind);
    // Four rows above the block were interpolated too, because the 8-tap vertical filter needs
    // them. One plane serves both sides: column 0 holds x - 1/2 and column 1 holds x + 1/2.
    const uint8_t* row4 = intermediate + 4 * ptrdiff_t(intermediateStride);
    const uint8_t* column = at; /* the rows the vertical half samples are taken from */
    int32_t columnStride = referenceStride;
    for (int32_t side = 0; side < 2; ++side)
    {
        const ZelVp9Mv c = {int16_t(v.x + (side == 0 ? -4 : 4)), v.y};
        const uint32_t t = total(row4 + side, intermediateStride, c);
        if (t < bestCost)
        {
            bestCost = t;
            best = c;
            // From here the vertical filter runs on the interpolated columns, so its results are
            // diagonal half-sample positions.
            column = row4 + side;
            columnStride = intermediateStride;
            break;
        }
    }
    /* half samples down the winning column: rows y - 1/2 .. y + h - 1/2 */
    ZelVp9InterpolateVertical_(column - columnStride, columnStride, prediction, predictionStride, 8,
                               blockWidth, blockHeight + 1, filterKind);
    const int16_t x = best.x;
    for (int32_t side = 0; side < 2; ++side)
    {
        const ZelVp9Mv c = {x, int16_t(v.y + (side == 0 ? -4 : 4))};
        // Row 0 of prediction is y - 1/2 and row 1 is y + 1/2, so one filtered plane of h + 1 rows
        // covers both.
        const uint32_t t = total(prediction + side * ptrdiff_t(predictionStride), predictionStride, c);
        if (t < bestCost)
        {
            bestCost = t;
            best = c;
            break;
        }
    }

    /* quarter samples through the inter predictor, at unit scale */
    ZelPaddedImage view = {};
    view.luma = const_cast<uint8_t*>(reference);
    view.lumaStride = referenceStride;
    view.width = referenceWidth;
    view.height = referenceHeight;
    // The fixed stride of 64 is what limits the block size to 64 x 64.
    uint8_t quarter[64 * 64];
    // Hands intermediate over as work space, so the half-sample planes in it must be finished with
    // before the first call.
    const auto quarterCost = [&](ZelVp9Mv c)
    {
        ZelVp9PredictInterLuma(&view, blockX, blockY, blockWidth, blockHeight, c, 16384, filterKind,
                               intermediate, intermediateStride, quarter);
        return total(quarter, 64, c);
    };
    for (int32_t axis = 0; axis < 2; ++axis)
    {
        // The vertical pass starts from the horizontal winner. A component at 20 after the half
        // step can end at 18, 20 or 22.
        const ZelVp9Mv centre = best;
        for (int32_t side = 0; side < 2; ++side)
        {
            const int16_t d = side == 0 ? -2 : 2;
            const ZelVp9Mv c = axis == 0 ? ZelVp9Mv{int16_t(centre.x + d), centre.y}
                                         : ZelVp9Mv{centre.x, int16_t(centre.y + d)};
            const uint32_t t = quarterCost(c);
            if (t < bestCost)
            {
                bestCost = t;
                best = c;
                break;
            }
        }
    }
    *vector = best;
    return bestCost;
}
