/*
 * Chooses intra modes for VP9 blocks and codes intra and inter blocks into the current
 * superblock's coefficient store. Transform blocks mostly go through one path: place the block,
 * predict it in the reconstruction, code the residual, store the nonzero count. Since each
 * prediction reads reconstructed neighbours, blocks must be coded in raster or quadrant order, and
 * a retried block simply overwrites its earlier reconstruction, coefficients and count. Key
 * pictures decide a block's mode and then code luma and chroma together. The fast path codes luma
 * bottom-up while it is still merging blocks, so its chroma pass must run afterwards, once the
 * partition is final.
 */
#include "codecs/VP9/ZelVp9EncIntra.h"

#include "codecs/VP9/ZelVp9BlockCost.h"
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"
#include "codecs/VP9/ZelVp9EncResidual.h"
#include "codecs/VP9/ZelVp9InterPredict.h"
#include "codecs/VP9/ZelVp9IntraPredict.h"

#include <algorithm>
#include <limits.h>
#include <string.h>

// Indexed by mode number and counted in whole bits, so the fast decisions multiply by lambda
// directly, without the shift by 9 that the table rates need.
const uint8_t ZelVp9EncIntraModeBits[10] = {1, 3, 5, 5, 6, 6, 7, 7, 6, 2};

namespace
{

/* A mode of a neighbour's quarter: DC where missing or inter. */
uint32_t ContextMode_(const ZelVp9ModeInfo* n, uint32_t quarter)
{
    // Quarters run in raster order: 0 and 1 on top, 2 and 3 below. Callers ask for the quarter
    // that touches their block, so an above neighbour is read at 2 or 3 and a left one at 1 or 3.
    return n == NULL || n->subModes[quarter] >= ZEL_VP9_NEARESTMV ? 0u : n->subModes[quarter];
}

// Adding a plane's delta can leave the range of quantiser indices: 250 with a delta of 10 gives
// 255, and 3 with a delta of -5 gives 0.
int32_t QIndex_(int32_t q)
{
    return std::clamp(q, 0, 255);
}

/* Where a plane's transform block sits: the picture sample, the store of the tile's current superblock
   at the same place, and the neighbours the decoder will see. */
struct TxPlace_
{
    uint32_t x, y;        /* samples of the plane */
    // Both store coordinates are relative to the superblock's corner, so they stay below 64 for
    // luma and below 32 for chroma.
    uint32_t gx, gy;      /* within the superblock's store of the plane */
    // The two edges differ because VP9 cuts left prediction at a tile's column boundary but lets
    // blocks read the row above wherever the picture has one.
    bool above, left;     /* picture's first row, tile's first column */
    uint32_t aboveCount;  /* samples above, from the block's left edge up to the 8-aligned width */
    uint32_t leftCount;
};

// Turns a plane position into store coordinates and edge lengths. The position must lie in the
// tile's current superblock, because the unsigned subtractions wrap for anything before it.
// Columns, rows and the tile start are in cells of 8 luma samples, which the shift halves for
// chroma.
TxPlace_ Place_(const ZelVp9EncTile* t, uint32_t plane, uint32_t x, uint32_t y, uint32_t pictureColumns,
                uint32_t pictureRows)
{
    const uint32_t shift = plane ? 1 : 0;
    TxPlace_ p;
    p.x = x;
    p.y = y;
    // In a chroma plane with sbCol 2, the superblock starts at (64 x 2) >> 1 = 64, so x = 72 lands
    // at 8 in the store.
    p.gx = x - ((64u * t->sbCol) >> shift);
    p.gy = y - ((64u * t->sbRow) >> shift);
    p.above = y > 0;
    p.left = x > ((8u * t->colStart) >> shift);
    // With 10 picture columns the luma plane counts 80 samples, so a block at x = 72 has 8 above
    // it and one at x = 76 has 4. Zero means there is no row above.
    p.aboveCount = p.above ? ((8 * pictureColumns) >> shift) - x : 0;
    p.leftCount = p.left ? ((8 * pictureRows) >> shift) - y : 0;
    return p;
}

// The three planes share one array per superblock: luma first, then U and V at fixed offsets. Rows
// are 64 values apart in luma and 32 in chroma.
int16_t* PlaneStore_(const ZelVp9EncTile* t, uint32_t plane)
{
    int16_t* store = t->coefs[t->sbIndex].values;
    return store + (plane == 0 ? 0 : plane == 1 ? ZEL_VP9_ENC_SB_U : ZEL_VP9_ENC_SB_V);
}

void StoreNonzero_(const ZelVp9EncTile* t, uint32_t plane, const TxPlace_& p, uint32_t count)
{
    int16_t* store = t->coefs[t->sbIndex].values;
    const uint32_t nz = plane == 0 ? ZEL_VP9_ENC_SB_Y_NZ : plane == 1 ? ZEL_VP9_ENC_SB_U_NZ : ZEL_VP9_ENC_SB_V_NZ;
    // The count goes only to the cell of the transform block's top-left 4x4, whatever the
    // transform size. Luma has 16 such cells a row and chroma 8: luma position (8, 4) gives 1 x 16
    // + 2 = 18. The largest count, 1024 for a 32x32 block, fits the 16-bit value.
    store[nz + (p.gy / 4) * (plane ? 8 : 16) + p.gx / 4] = int16_t(count);
}

/* Predicts one transform block of a plane in place (with the decoder's edge rules; an inter block holds
   its prediction already) and codes its residual; returns its nonzero count. */
uint32_t CodeTx_(const ZelVp9EncTile* t, uint32_t plane, const TxPlace_& p, uint32_t log2Size, uint32_t mode,
                 bool aboveRight, const ZelPaddedImage* source, ZelPaddedImage* reconstruction,
                 int32_t acIndex, int32_t dcIndex, bool predictOnly, bool reconstruct = true,
                 const uint8_t* predicted = NULL)
{
    // The mode alone tells whether prediction is still due, so an inter block must already have
    // its motion-compensated samples in the reconstruction when it gets here.
    const bool inter = mode >= ZEL_VP9_NEARESTMV;
    const int32_t stride = plane ? reconstruction->chromaStride : reconstruction->lumaStride;
    const int32_t sourceStride = plane ? source->chromaStride : source->lumaStride;
    uint8_t* planeStart = plane == 0 ? reconstruction->luma : plane == 1 ? reconstruction->u : reconstruction->v;
    const uint8_t* sourceStart = plane == 0 ? source->luma : plane == 1 ? source->u : source->v;
    uint8_t* block = planeStart + ptrdiff_t(p.y) * stride + p.x;
    const uint8_t* src = sourceStart + ptrdiff_t(p.y) * sourceStride + p.x;
    const uint32_t size = 1u << log2Size;
    // A caller that already holds the right prediction passes it as packed rows of the block's
    // size, which saves predicting again. It takes precedence over the mode.
    if (predicted != NULL)
        for (uint32_t r = 0; r < size; ++r)
            memcpy(block + ptrdiff_t(r) * stride, predicted + r * size, size);
    else if (!inter)
        ZelVp9PredictIntraBlock(block, stride, block, stride, log2Size, p.aboveCount, p.leftCount,
                                aboveRight ? ZEL_TRUE : ZEL_FALSE, mode);
    const int32_t gridStride = plane ? 32 : 64;
    int16_t* coefficients = PlaneStore_(t, plane) + ptrdiff_t(p.gy) * gridStride + p.gx;
    uint32_t nonzero = 0;
    // A block that is only predicted still has its coefficients zeroed and a count of 0 stored, so
    // that values from an earlier attempt at the same place do not remain.
    if (predictOnly)
        ZelCoefBlockClear(coefficients, gridStride, size, size);
    else
    {
        int16_t residual[32 * 32], dequantised[32 * 32];
        // Intra luma hands its mode on because VP9 ties the transform type of such blocks to the
        // prediction direction; chroma and inter blocks take the DCT path.
        if (plane == 0 && !inter)
            ZelVp9EncCodeLumaResidual_(src, sourceStride, block, stride, residual, 32, coefficients, gridStride,
                                       dequantised, 32, size, acIndex, dcIndex, reconstruct, uint8_t(mode), &nonzero);
        else
            ZelVp9EncCodeDctResidual_(src, sourceStride, block, stride, residual, 32, coefficients, gridStride,
                                      dequantised, 32, size, acIndex, dcIndex, reconstruct, 0, 0, 0, &nonzero);
    }
    StoreNonzero_(t, plane, p, nonzero);
    return nonzero;
}

/* U and V of a block with the mode info's chroma mode; returns the sum of their nonzero counts. */
uint32_t CodeChroma_(const ZelVp9EncFrameHeader* header, const ZelVp9EncTile* t, const ZelVp9ModeInfo* mi,
                     uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height, uint32_t log2Tx,
                     uint32_t pictureColumns, uint32_t pictureRows, const ZelPaddedImage* source,
                     ZelPaddedImage* reconstruction, bool predictOnly, bool reconstruct = true)
{
    const ZelVp9FrameHeader* h = &header->base;
    // Chroma is half as wide and high, so its transform is capped one step below the block's
    // smaller side: a 32x32 block with 32x32 luma transforms gets 16x16 ones, while a 64x64 block
    // keeps 32x32.
    const uint32_t log2Chroma = std::min(log2Tx, std::min(log2Width, log2Height) - 1);
    const uint32_t width = 1u << (log2Width - 1), height = 1u << (log2Height - 1), step = 1u << log2Chroma;
    const int32_t ac = QIndex_(mi->qIndex + h->deltaQUvAc), dc = QIndex_(mi->qIndex + h->deltaQUvDc);
    uint32_t nonzero = 0;
    // Cells are 4 chroma samples wide. Transform blocks that start beyond the picture are left
    // out, while one that starts inside and reaches over the edge is coded whole. For an inter
    // block the inter mode is passed instead of uvMode, which keeps the motion prediction from
    // being overwritten.
    for (uint32_t plane = 1; plane < 3; ++plane)
        for (uint32_t y = 0; y < height && 4 * row + y < 4 * pictureRows; y += step)
            for (uint32_t x = 0; x < width && 4 * column + x < 4 * pictureColumns; x += step)
                nonzero += CodeTx_(t, plane, Place_(t, plane, 4 * column + x, 4 * row + y, pictureColumns, pictureRows),
                                   log2Chroma, mi->subModes[3] >= ZEL_VP9_NEARESTMV ? mi->subModes[3] : mi->uvMode,
                                   false, source, reconstruction, ac, dc, predictOnly, reconstruct);
    return nonzero;
}

} // namespace

// A 4x4 sub-block compares all ten modes by SAD and then predicts only the winner. A larger block
// predicts DC, V and H in turn into prediction and costs each one. When prediction is the
// reconstruction itself, the trials overwrite the block but leave the neighbouring edges they read
// intact.
uint8_t ZelVp9EncIntraModeSearch_(const ZelVp9EncoderSLyr* sLyr, const ZelVp9ModeInfo* mi, uint32_t subBlock,
                                  uint32_t log2Width, uint32_t log2Height, const uint8_t* source,
                                  int32_t sourceStride, const uint8_t* reconstruction,
                                  int32_t reconstructionStride, uint8_t* prediction, int32_t predictionStride,
                                  ZelBool aboveAvailable, ZelBool leftAvailable, ZelBool aboveRight,
                                  uint32_t qIndex, uint32_t* outCost, uint8_t* outMode)
{
    const uint32_t lambda = sLyr->rdMult[qIndex & 255];
    const ptrdiff_t stride = sLyr->miColsAligned;
    // The flat cost table is read as [above mode][left mode][mode], the contexts VP9 uses for key
    // picture modes.
    const uint32_t(*rates)[10][10] = reinterpret_cast<const uint32_t(*)[10][10]>(sLyr->kfModeCosts);
    const ZelVp9ModeInfo* above = aboveAvailable ? mi - stride : NULL;
    const ZelVp9ModeInfo* left = leftAvailable ? mi - 1 : NULL;
    ZelVp9BlockCostFunc* blockCost = ZelVp9BlockCostTable[sLyr->costMethod & 3][log2Width][log2Height];
    // If no candidate comes in below this, mode 0 is returned with this value as its cost.
    uint32_t cost = INT32_MAX;
    uint8_t mode = 0;
    if (log2Width == 2 && log2Height == 2)
    {
        // Contexts come from inside the cell where possible: sub-block 3 uses the modes of 1
        // (above) and 2 (left), while sub-block 0 uses the above neighbour's quarter 2 and the
        // left neighbour's quarter 1. The caller must therefore store each chosen mode in subModes
        // before searching the next sub-block.
        const uint32_t j = subBlock & 3;
        /* within the cell, the sub-blocks decided before this one */
        const uint32_t a = j < 2 ? ContextMode_(above, j + 2) : mi->subModes[j - 2];
        const uint32_t l = (j & 1) == 0 ? ContextMode_(left, j + 1) : mi->subModes[j - 1];
        // The lower and right sub-blocks have neighbours within the cell itself, even at the
        // picture's or tile's edge.
        const bool hasAbove = aboveAvailable || j >= 2, hasLeft = leftAvailable || (j & 1) != 0;
        uint32_t sads[10];
        ZelVp9IntraGetMultiPredSad4x4_(sads, source, sourceStride,
                                       hasAbove ? reconstruction - reconstructionStride : NULL,
                                       aboveRight ? 1 : 0, hasLeft ? reconstruction - 1 : NULL, reconstructionStride);
        for (uint8_t m = 0; m < 10; ++m)
        {
            // Rates are in 1/512 bit and are cut to whole bits before lambda is applied: 1536
            // counts as 3 bits, and so does 2000.
            const uint32_t c = lambda * (rates[a][l][m] >> 9) + sads[m];
            if (c < cost)
            {
                cost = c;
                mode = m;
            }
        }
        // The SADs only rank the modes. The winner is predicted here so that the cost handed back
        // uses the layer's own cost method, and so that the caller can code the residual straight
        // away.
        ZelVp9PredictIntraBlockInPlace(prediction, predictionStride, reconstruction, reconstructionStride, 2,
                                       hasAbove ? ZEL_TRUE : ZEL_FALSE, hasLeft ? ZEL_TRUE : ZEL_FALSE,
                                       aboveRight, mode);
        *outCost = blockCost(source, sourceStride, prediction, predictionStride) + lambda * (rates[a][l][mode] >> 9);
        *outMode = mode;
        return 1;
    }
    // A whole block takes its contexts at its top-left corner: the bottom-left quarter of the cell
    // above and the top-right quarter of the cell at the left.
    const uint32_t a = ContextMode_(above, 2), l = ContextMode_(left, 1);
    for (uint8_t m : {uint8_t(0), uint8_t(1), uint8_t(2)})
    {
        ZelVp9PredictIntraBlockInPlace(prediction, predictionStride, reconstruction, reconstructionStride,
                                       log2Width, aboveAvailable, leftAvailable, ZEL_FALSE, m);
        const uint32_t c = blockCost(source, sourceStride, prediction, predictionStride) + lambda * (rates[a][l][m] >> 9);
        // On a tie the earlier mode stays, so DC wins over V, and V over H.
        if (c < cost)
        {
            cost = c;
            mode = m;
        }
    }
    *outCost = cost;
    *outMode = mode;
    // The buffer now holds the H prediction, the last one tried, whichever mode won; the caller
    // has to predict again before coding.
    return 0;
}

// Predicts and codes the block one transform block at a time, each from the reconstruction of
// those before it. Partition, subModes, uvMode, qIndex and skip must be set on entry, since each
// of them steers the result.
void ZelVp9EncIntraCodeBlock_(const ZelVp9EncFrameHeader* header, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* mi,
                              uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height,
                              uint32_t pictureColumns, uint32_t pictureRows, const ZelPaddedImage* source,
                              ZelPaddedImage* reconstruction, uint32_t flags)
{
    const ZelVp9FrameHeader* h = &header->base;
    const ZelVp9EncTile* t = job->tile;
    const bool split = mi->partition == 3;
    // Modes 0 to 3 allow transforms up to 4x4, 8x8, 16x16 and 32x32; a higher value is held at
    // 32x32. With mode 3 a 16x16 block gets min(4, 4, 5) = 4, stored as txSize 2.
    const uint32_t largest = std::min<uint32_t>(h->txMode, 3);
    const uint32_t log2Tx = split ? 2 : std::min({log2Width, log2Height, largest + 2});
    mi->txSize = uint8_t(log2Tx - 2);
    // Read before skip is rewritten at the end; a block that entered with skip set also leaves
    // with it set.
    const bool predictOnly = mi->skip != 0;
    uint32_t nonzero = 0;
    if (flags & 1)
    {
        const int32_t ac = QIndex_(mi->qIndex), dc = QIndex_(mi->qIndex + h->deltaQYDc);
        const uint32_t width = 1u << log2Width, height = 1u << log2Height, step = 1u << log2Tx;
        for (uint32_t y = 0; y < height && 8 * row + y < 8 * pictureRows; y += step)
            for (uint32_t x = 0; x < width && 8 * column + x < 8 * pictureColumns; x += step)
            {
                // In a split cell the transform block at (4, 4) gives 2 | 1 = 3, its own
                // sub-block's mode. Other blocks read entry 3, so their mode has to be there.
                const uint32_t quarter = split ? ((y & 4) >> 1) | ((x & 4) >> 2) : 3;
                /* only 4x4 blocks read above-right, and only short of their block's last column */
                const bool aboveRight = log2Tx == 2 && x + 4 < std::max(width, 8u) && 8 * row + y > 0;
                nonzero += CodeTx_(t, 0, Place_(t, 0, 8 * column + x, 8 * row + y, pictureColumns, pictureRows), log2Tx,
                                   mi->subModes[quarter], aboveRight, source, reconstruction, ac, dc, predictOnly);
            }
    }
    // Blocks narrower than 8 are rounded up, because an 8x8 cell carries one 4x4 block in each
    // chroma plane.
    if (flags & 2)
        nonzero += CodeChroma_(header, t, mi, column, row, std::max(log2Width, 3u), std::max(log2Height, 3u), log2Tx,
                               pictureColumns, pictureRows, source, reconstruction, predictOnly);
    // When only luma was asked for, the flag speaks for luma alone until the chroma pass combines
    // it with its own result.
    mi->skip = predictOnly || nonzero == 0;
}

void ZelVp9EncIntraCodeKeyBlock_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* mi,
                                 uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height)
{
    const ZelVp9EncTile* t = job->tile;
    const ZelPaddedImage* source = &sLyr->source;
    ZelPaddedImage* recon = sLyr->recon;
    const ZelBool above = row > 0 ? ZEL_TRUE : ZEL_FALSE, left = column > t->colStart ? ZEL_TRUE : ZEL_FALSE;
    const uint32_t x = 8 * column, y = 8 * row;
    const uint8_t* src = source->luma + ptrdiff_t(y) * source->lumaStride + x;
    uint8_t* rec = recon->luma + ptrdiff_t(y) * recon->lumaStride + x;
    mi->uvMode = 0;
    // Must be cleared before coding, or a stale flag would make the coding step predict only and
    // drop the residual.
    mi->skip = 0;
    uint32_t cost;
    uint8_t mode;
    if (mi->partition != 3)
    {
        // The reconstruction serves as the search's scratch area. That does no harm, because the
        // coding call below predicts the winning mode again.
        ZelVp9EncIntraModeSearch_(sLyr, mi, 0, log2Width, log2Height, src, source->lumaStride, rec,
                                  recon->lumaStride, rec, recon->lumaStride, above, left, ZEL_FALSE,
                                  mi->qIndex, &cost, &mode);
        // Each quarter gets the mode, since later neighbours read different quarters as their
        // context.
        memset(mi->subModes, mode, sizeof(mi->subModes));
        ZelVp9EncIntraCodeBlock_(&sLyr->frameHeader, job, mi, column, row, log2Width, log2Height, sLyr->miCols,
                                 sLyr->miRows, source, recon, 3);
        return;
    }
    /* four 4x4 blocks, each searched on the reconstruction of those before it */
    mi->txSize = 0;
    const int32_t ac = QIndex_(mi->qIndex), dc = QIndex_(mi->qIndex + sLyr->frameHeader.base.deltaQYDc);
    uint32_t nonzero = 0;
    for (uint32_t j = 0; j < 4; ++j)
    {
        const uint32_t dx = 4 * (j & 1), dy = 4 * (j >> 1);
        const TxPlace_ p = Place_(t, 0, x + dx, y + dy, sLyr->miCols, sLyr->miRows);
        const uint8_t* subSource = src + ptrdiff_t(dy) * source->lumaStride + dx;
        uint8_t* subRecon = rec + ptrdiff_t(dy) * recon->lumaStride + dx;
        // Only the left sub-blocks can read above-right: for sub-block 2 those samples belong to
        // sub-block 1, which is already reconstructed. For sub-block 3 they lie in the next cell,
        // which is not coded yet.
        const bool aboveRight = (j & 1) == 0 && y + dy > 0;
        ZelVp9EncIntraModeSearch_(sLyr, mi, j, 2, 2, subSource, source->lumaStride, subRecon,
                                  recon->lumaStride, subRecon, recon->lumaStride, above, left,
                                  aboveRight ? ZEL_TRUE : ZEL_FALSE, mi->qIndex, &cost, &mode);
        // Stored at once, as the next sub-block's search takes its context from here.
        mi->subModes[j] = mode;
        int16_t* coefficients = PlaneStore_(t, 0) + ptrdiff_t(p.gy) * 64 + p.gx;
        int16_t residual[16], dequantised[16];
        uint32_t count = 0;
        // Works directly on the prediction the 4x4 search left in the reconstruction, and
        // reconstructs in place so that the next sub-block predicts from decoded samples.
        ZelVp9EncCodeLumaResidual_(subSource, source->lumaStride, subRecon, recon->lumaStride, residual, 4,
                                   coefficients, 64, dequantised, 4, 4, ac, dc, 1, mode, &count);
        StoreNonzero_(t, 0, p, count);
        nonzero += count;
    }
    nonzero += CodeChroma_(&sLyr->frameHeader, t, mi, column, row, 3, 3, 2, sLyr->miCols, sLyr->miRows, source, recon,
                           false);
    mi->skip = nonzero == 0;
}

// Expects skip and txSize as the luma pass left them. An incoming skip does not suppress the
// chroma residual here: it only says that luma had no coefficients.
void ZelVp9EncIntraCodeChroma_(const ZelVp9EncFrameHeader* header, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* mi,
                               uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height,
                               const ZelPaddedImage* source, ZelPaddedImage* reconstruction, uint32_t pictureColumns,
                               uint32_t pictureRows)
{
    mi->uvMode = 0;
    const uint32_t nonzero =
        CodeChroma_(header, job->tile, mi, column, row, std::max(log2Width, 3u), std::max(log2Height, 3u),
                    mi->txSize + 2u, pictureColumns, pictureRows, source, reconstruction, false);
    mi->skip = mi->skip && nonzero == 0;
}

namespace
{

// Saturates instead of wrapping, because a wrapped sum would look like a very cheap block and win
// comparisons.
uint32_t AddCost_(uint32_t a, uint32_t b)
{
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

bool InsidePicture_(const ZelVp9EncoderSLyr* s, uint32_t column, uint32_t row, uint32_t cells)
{
    return column + cells <= s->miCols && row + cells <= s->miRows;
}

} // namespace

// Codes the cell as four 4x4 blocks first, then tests whether one 8x8 prediction is cheaper and,
// if so, codes over them. The cost returned is that of the predictions plus mode rate, not of the
// coded result.
uint32_t ZelVp9EncFastIntra8x8_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* mi,
                                uint32_t column, uint32_t row, uint32_t qIndex)
{
    const ZelVp9EncTile* t = job->tile;
    const ZelPaddedImage* source = &sLyr->source;
    ZelPaddedImage* recon = sLyr->recon;
    const uint32_t lambda = sLyr->rdMult[qIndex & 255];
    mi->segmentId = sLyr->segmentIds[3];
    mi->qIndex = uint8_t(qIndex);
    mi->blockLevel = 3;
    mi->partition = 3;
    mi->txSize = 0;
    mi->interpFilter = 3;
    mi->uvMode = 0;
    mi->skip = 0;
    // The split starts with a surcharge of two bits that the single 8x8 prediction does not carry,
    // so near ties go to the unsplit cell.
    uint32_t cost = 2 * lambda;
    const int32_t ac = QIndex_(int32_t(qIndex)), dc = QIndex_(int32_t(qIndex) + sLyr->frameHeader.base.deltaQYDc);
    const uint32_t x = 8 * column, y = 8 * row;
    const bool above = row > 0, left = column > t->colStart;
    uint32_t nonzero = 0;
    for (uint32_t j = 0; j < 4; ++j)
    {
        const uint32_t dx = 4 * (j & 1), dy = 4 * (j >> 1);
        const bool hasAbove = above || dy > 0, hasLeft = left || dx > 0;
        const bool aboveRight = dx == 0 && y + dy > 0;
        const uint8_t* src = source->luma + ptrdiff_t(y + dy) * source->lumaStride + x + dx;
        const uint8_t* rec = recon->luma + ptrdiff_t(y + dy) * recon->lumaStride + x + dx;
        uint32_t sads[10];
        // Holds all ten candidate predictions, 16 bytes each in mode order, so that the winner can
        // be coded without predicting it again.
        alignas(16) uint8_t predictions[10 * 16];
        ZelVp9IntraGetMultiPredWithSad4x4_(predictions, sads, src, source->lumaStride,
                                           hasAbove ? rec - recon->lumaStride : NULL, aboveRight ? 1 : 0,
                                           hasLeft ? rec - 1 : NULL, recon->lumaStride);
        uint8_t mode = 0;
        uint32_t best = UINT32_MAX;
        for (uint8_t m = 0; m < 10; ++m)
        {
            const uint32_t c = sads[m] + lambda * ZelVp9EncIntraModeBits[m];
            if (c < best)
            {
                best = c;
                mode = m;
            }
        }
        mi->subModes[j] = mode;
        /* the search's prediction is the decoder's where the edges reach as far as the modes read: up to
           eight samples above, four at the left */
        const TxPlace_ p = Place_(t, 0, x + dx, y + dy, sLyr->miCols, sLyr->miRows);
        // In a picture 80 samples wide, the sub-block at x = 76 has only 4 samples above, so its
        // prediction is made afresh with the true edge length. A count of 0 means the edge is
        // absent, which the search was already told.
        const bool edgesWhole =
            (p.aboveCount == 0 || p.aboveCount >= 8) && (p.leftCount == 0 || p.leftCount >= 4);
        nonzero += CodeTx_(t, 0, p, 2, mode, aboveRight, source, recon, ac, dc, false, true,
                           edgesWhole ? predictions + 16 * mode : NULL);
        cost = AddCost_(cost, best);
    }
    /* one prediction for the whole cell, from a mode its sub-blocks chose */
    const uint8_t* src = source->luma + ptrdiff_t(y) * source->lumaStride + x;
    // The four sub-blocks have changed the samples inside the cell, but the 8x8 prediction reads
    // only the edges around it, and the scratch buffer keeps their reconstruction intact in case
    // the split wins.
    const uint8_t* rec = recon->luma + ptrdiff_t(y) * recon->lumaStride + x;
    ZelVp9BlockCostFunc* blockCost = ZelVp9BlockCostTable[sLyr->costMethod & 3][3][3];
    alignas(16) uint8_t scratch[8 * 8];
    int32_t winner = -1;
    for (uint32_t j = 0; j < 4; ++j)
    {
        const uint8_t m = mi->subModes[j];
        bool seen = false;
        // Repeated modes are tested once: 0, 2, 0, 1 leads to three predictions.
        for (uint32_t k = 0; k < j; ++k)
            seen = seen || mi->subModes[k] == m;
        if (seen)
            continue;
        ZelVp9PredictIntraBlockInPlace(scratch, 8, rec, recon->lumaStride, 3, above ? ZEL_TRUE : ZEL_FALSE,
                                       left ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE, m);
        const uint32_t c = AddCost_(blockCost(src, source->lumaStride, scratch, 8), lambda * ZelVp9EncIntraModeBits[m]);
        if (c < cost)
        {
            cost = c;
            winner = m;
        }
    }
    // Nothing beat the split, so the reconstruction, coefficients and counts of the four
    // sub-blocks already stand as the result.
    if (winner < 0)
    {
        mi->skip = nonzero == 0;
        return cost;
    }
    /* coded with the decoder's own edge rules, which the cost's in-place prediction may not follow */
    memset(mi->subModes, winner, sizeof(mi->subModes));
    // Must change before the coding call, which would otherwise still treat the cell as four 4x4
    // blocks. Only luma is coded, as a larger block may yet replace this one.
    mi->partition = 0;
    ZelVp9EncIntraCodeBlock_(&sLyr->frameHeader, job, mi, column, row, 3, 3, sLyr->miCols, sLyr->miRows, source, recon,
                             1);
    return cost;
}

// Tries the modes of the four quadrants on the whole block and recodes its luma when one costs
// less than bound, the quadrants' sum. The quadrants must have been decided and coded first, and
// log2 may be at most 5 because of the scratch buffer.
uint32_t ZelVp9EncFastIntraMerge_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* mi,
                                  uint32_t column, uint32_t row, uint32_t log2, uint32_t bound)
{
    const ZelVp9EncTile* t = job->tile;
    const ZelPaddedImage* source = &sLyr->source;
    ZelPaddedImage* recon = sLyr->recon;
    const uint32_t lambda = sLyr->rdMult[mi->qIndex];
    const int32_t stride = int32_t(sLyr->miColsAligned);
    // Half the block in 8x8 cells: 1 for a 16x16 block, 2 for a 32x32 one.
    const uint32_t half = 1u << (log2 - 4);
    const ZelVp9ModeInfo* quadrants[4] = {mi, mi + half, mi + ptrdiff_t(half) * stride,
                                          mi + ptrdiff_t(half) * stride + half};
    const uint32_t x = 8 * column, y = 8 * row;
    const uint8_t* src = source->luma + ptrdiff_t(y) * source->lumaStride + x;
    const uint8_t* rec = recon->luma + ptrdiff_t(y) * recon->lumaStride + x;
    ZelVp9BlockCostFunc* blockCost = ZelVp9BlockCostTable[sLyr->costMethod & 3][log2][log2];
    alignas(16) uint8_t scratch[32 * 32];
    int32_t winner = -1;
    uint8_t tried[4];
    uint32_t triedCount = 0;
    for (const ZelVp9ModeInfo* q : quadrants)
    {
        // A merged quadrant has the same mode in all entries; one whose first cell is split offers
        // only the last sub-block's mode.
        const uint8_t m = q->subModes[3];
        if (m >= ZEL_VP9_NEARESTMV || std::find(tried, tried + triedCount, m) != tried + triedCount)
            continue;
        tried[triedCount++] = m;
        ZelVp9PredictIntraBlockInPlace(scratch, 32, rec, recon->lumaStride, log2,
                                       row > 0 ? ZEL_TRUE : ZEL_FALSE,
                                       column > t->colStart ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE, m);
        const uint32_t c = AddCost_(blockCost(src, source->lumaStride, scratch, 32), lambda * ZelVp9EncIntraModeBits[m]);
        if (c < bound)
        {
            bound = c;
            winner = m;
        }
    }
    // No candidate was cheaper, so the quadrants stay as coded and their sum goes back up
    // unchanged.
    if (winner < 0)
        return bound;
    // Levels count down from 64x64, so 16x16 is 2 and 32x32 is 1. Only the top-left cell is
    // updated here; the other cells keep their old quadrant data until the chroma pass spreads
    // this record over them.
    mi->blockLevel = uint8_t(6 - log2);
    mi->partition = 0;
    // The top-left cell may carry skip from its own coding, which would make the larger block
    // predict only.
    mi->skip = 0;
    memset(mi->subModes, winner, sizeof(mi->subModes));
    ZelVp9EncIntraCodeBlock_(&sLyr->frameHeader, job, mi, column, row, log2, log2, sLyr->miCols, sLyr->miRows, source,
                             recon, 1);
    return bound;
}

// Recurses to the 8x8 cells and merges on the way back, so a 32x32 merge is weighed against 16x16
// blocks that may themselves be merged.
uint32_t ZelVp9EncFastIntraTree_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* mi,
                                 uint32_t column, uint32_t row, uint32_t log2, uint32_t qIndex)
{
    if (log2 <= 3)
        return ZelVp9EncFastIntra8x8_(sLyr, job, mi, column, row, qIndex);
    const int32_t stride = int32_t(sLyr->miColsAligned);
    const uint32_t half = 1u << (log2 - 4);
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint32_t c = column + half * (k & 1), r = row + half * (k >> 1);
        // Quadrants that start outside the picture are not visited and add nothing to the sum.
        if (c < sLyr->miCols && r < sLyr->miRows)
            sum = AddCost_(sum,
                           ZelVp9EncFastIntraTree_(sLyr, job, mi + ptrdiff_t(r - row) * stride + (c - column),
                                                   c, r, log2 - 1, qIndex));
    }
    /* no 64x64 intra block, and no block reaching past the picture */
    if (log2 == 6 || !InsidePicture_(sLyr, column, row, 2 * half))
        return sum;
    return ZelVp9EncFastIntraMerge_(sLyr, job, mi, column, row, log2, sum);
}

void ZelVp9EncFastIntraChromaTree_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* mi,
                                   uint32_t column, uint32_t row, uint32_t log2)
{
    if (column >= sLyr->miCols || row >= sLyr->miRows)
        return;
    const int32_t stride = int32_t(sLyr->miColsAligned);
    // The top-left cell's level tells whether a block of this size was formed: level 1 stops the
    // descent at log2 5. The fast path sets no level 0, so its 64x64 areas are split further.
    if (log2 <= 3 || mi->blockLevel == 6 - log2)
    {
        ZelVp9EncIntraCodeChroma_(&sLyr->frameHeader, job, mi, column, row, log2, log2, &sLyr->source, sLyr->recon,
                                  sLyr->miCols, sLyr->miRows);
        ZelVp9MvInfo* mv = &sLyr->mvs[0][ptrdiff_t(row) * stride + column];
        memset(mv, 0, sizeof(*mv));
        // Done after chroma, so that the copies carry the final skip flag and overwrite what the
        // cells held from before merging.
        ZelVp9FillModeInfo(mi, stride, log2, log2);
        ZelVp9CopyModeInfo(mv, stride, log2, log2);
        return;
    }
    const uint32_t half = 1u << (log2 - 4);
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint32_t c = column + half * (k & 1), r = row + half * (k >> 1);
        ZelVp9EncFastIntraChromaTree_(sLyr, job, mi + ptrdiff_t(r - row) * stride + (c - column), c, r, log2 - 1);
    }
}

// Predicts all planes of the whole block first, then codes the residual of the planes in flags.
// subModes[3] must hold the inter mode, since the transform step would otherwise run an intra
// prediction over the result.
int32_t ZelVp9EncInterCodeBlock_(const ZelVp9EncFrameHeader* header, const ZelVp9EncTileJob* job,
                                 uint32_t dropThreshold, ZelVp9ModeInfo* mi, const ZelVp9MvInfo* mvInfo,
                                 uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height,
                                 uint32_t pictureColumns, uint32_t pictureRows,
                                 ZelPaddedImage* const* references, const ZelPaddedImage* source,
                                 ZelPaddedImage* reconstruction, uint32_t flags, uint8_t reconstruct)
{
    /* Small transform blocks are kept whatever the threshold: dropping them above temporal layer 0 left
       those layers short of their rate, which the rate model does not win back. */
    (void)dropThreshold;
    const ZelVp9FrameHeader* h = &header->base;
    const uint32_t width = 1u << log2Width, height = 1u << log2Height;
    const uint32_t log2Tx = std::min({log2Width, log2Height, std::min<uint32_t>(h->txMode, 3) + 2});
    mi->txSize = uint8_t(log2Tx - 2);
    // The transform size is already set at this point. The stored coefficients and counts are left
    // untouched, and skip stays set.
    if (mi->skip && !reconstruct)
        return 0;
    alignas(16) uint8_t work[ZEL_VP9_WORK_BYTES];
    const ZelVp9InterPredParams params = {
        reconstruction->luma + ptrdiff_t(8 * row) * reconstruction->lumaStride + 8 * column,
        reconstruction->u + ptrdiff_t(4 * row) * reconstruction->chromaStride + 4 * column,
        reconstruction->v + ptrdiff_t(4 * row) * reconstruction->chromaStride + 4 * column,
        reconstruction->lumaStride,
        reconstruction->chromaStride,
        width,
        height,
        reconstruction->width,
        reconstruction->height,
        0,
        work,
        ZEL_VP9_WORK_STRIDE,
        int32_t(8 * column),
        int32_t(8 * row),
        references,
        h,
        mvInfo,
        mi};
    const int32_t result = ZelVp9PredictInterBlock(params);
    // On an error the function returns before any residual is coded, so skip and the coefficient
    // store keep their earlier contents.
    if (result != 0)
        return result;
    const ZelVp9EncTile* t = job->tile;
    const bool predictOnly = mi->skip != 0;
    const int32_t ac = QIndex_(mi->qIndex), dc = QIndex_(mi->qIndex + h->deltaQYDc);
    uint32_t nonzero = 0;
    if (flags & 1)
        for (uint32_t y = 0; y < height && 8 * row + y < 8 * pictureRows; y += 1u << log2Tx)
            for (uint32_t x = 0; x < width && 8 * column + x < 8 * pictureColumns; x += 1u << log2Tx)
                nonzero += CodeTx_(
                    t, 0, Place_(t, 0, 8 * column + x, 8 * row + y, pictureColumns, pictureRows), log2Tx,
                    mi->subModes[3], false, source, reconstruction, ac, dc, predictOnly, reconstruct);
    if (flags & 2)
        nonzero += CodeChroma_(header, t, mi, column, row, log2Width, log2Height, log2Tx, pictureColumns,
                               pictureRows, source, reconstruction, predictOnly, reconstruct);
    // Only the planes in flags are counted, so a luma-only call can set skip without chroma having
    // been looked at.
    mi->skip = predictOnly || nonzero == 0;
    return 0;
}
