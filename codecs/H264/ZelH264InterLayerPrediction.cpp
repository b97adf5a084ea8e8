/*
 * Carries macroblock data of an H.264 reference layer up into a spatial enhancement layer: types,
 * reference indices and motion vectors on one side, resampled intra samples on the other.
 * ZelSvcInferMbRange_ walks enhancement addresses and hands each to the inference routine of its
 * size ratio (equal, 2:1 or 3:2). For samples, ZelSvcSetResamplePhases_ and ZelSvcSetScaling_ must
 * run first, since the 2:1 predictor reads the geometry and the 3:2 predictor the scaling. Both
 * predictors fill unusable neighbours before filtering: 2:1 in a window of the work area, 3:2 in
 * the reference picture itself, where per-quarter states let concurrent callers share the result.
 */
#include "codecs/H264/ZelH264InterLayerPrediction.h"

#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <atomic>
#include <string.h>

namespace
{

// Intra codes sit at the low end of typeCode, so one comparison is enough; a code added for
// another intra type must stay at or below ZEL_H264_MB_MAX_INTRA.
bool IsIntra_(uint8_t typeCode)
{
    return typeCode <= ZEL_H264_MB_MAX_INTRA;
}

/* Only list 0 P macroblocks carry motion into the layer above. */
bool IsPType_(uint8_t typeCode)
{
    // The comparisons are exact. The form with ZEL_H264_MB_FROM_BASE is listed so that a
    // macroblock inferred here can in turn serve as the reference of a further layer.
    return typeCode == ZEL_H264_MB_P_INTER || typeCode == (ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE) ||
           typeCode == ZEL_H264_MB_P_SKIP;
}

// The inherited flag counts as well as coded coefficients, so residual passes through a middle
// layer that codes none itself.
uint8_t HasResidual_(const ZelH264MbData* ref)
{
    return ref->coded_block_pattern != 0 || ref->residual_prediction_flag != 0;
}

// Doubles in unsigned arithmetic, so an out-of-range vector wraps modulo 65536 rather than
// overflowing: -3 gives -6, while 20000 gives -25536.
ZelH264Mv Doubled_(ZelH264Mv v)
{
    return {int16_t(uint16_t(v.x) * 2u), int16_t(uint16_t(v.y) * 2u)};
}

// Puts a record into a known intra default but keeps its four sample offsets, which nothing here
// would recompute. ZelSvcIntraCopy_ relies on two of them to find a macroblock's samples.
void ResetRecord_(ZelH264MbData* mb)
{
    const int32_t source0 = mb->sourceOffset[0], source1 = mb->sourceOffset[1];
    const int32_t lumaOffset = mb->lumaOffset, chromaOffset = mb->chromaOffset;
    /* Of a size known here, which the compiler clears in a few stores rather than a kernel's loop. */
    memset(mb, 0, sizeof(*mb));
    mb->sourceOffset[0] = source0;
    mb->sourceOffset[1] = source1;
    mb->lumaOffset = lumaOffset;
    mb->chromaOffset = chromaOffset;
    mb->typeCode = ZEL_H264_MB_I_16X16;
    mb->mb_type = 1;
}

constexpr uint8_t kInferredP_ = ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE;
constexpr uint8_t kInferredB_ = 63 | ZEL_H264_MB_FROM_BASE;
/* A 3:2 source without motion (intra, not P, or beyond the picture). */
constexpr uint8_t kNoMotion_ = 255;

// Maps a 4x4 block's column and row, each 0..3, to its place in the z-scan order in which mv is
// stored. Column 3, row 1 gives 4 + 2 + 1 = 7, the last block of the upper right quadrant. In this
// order the four blocks of quadrant q are the consecutive entries from 4 * q.
uint32_t ZIndex_(uint32_t column, uint32_t row)
{
    return 8 * (row >> 1) + 4 * (column >> 1) + 2 * (row & 1) + (column & 1);
}

/* Block column (row) of the first reference macroblock whose 4x4 block holds the point
   (4 b + 1.5) x 2 / 3 for the enhancement block b of a macroblock of this phase; 0..7. */
uint32_t SourceBlock_(uint32_t phase, uint32_t block)
{
    // Integer form of the formula above. Blocks 0 to 3 give 0, 0, 1, 2 in phase 0; 2, 3, 4, 4 in
    // phase 1; and 1, 2, 2, 3 in phase 2. Only phase 1 reaches the second macroblock (4 and up),
    // and the two blocks of a quadrant side never lie in different macroblocks. The subtraction
    // accounts for phase 2 starting at the second macroblock of its pair.
    const uint32_t b = 4 * phase + block;
    return (8 * b + 3) / 3 / 4 - 4 * (2 * phase / 3);
}

// Two vectors are close when their component differences add up to at most one unit, so (4, 0) and
// (5, 0) are, but (4, 0) and (5, 1) are not.
bool Close_(ZelH264Mv a, ZelH264Mv b)
{
    return abs(a.x - b.x) + abs(a.y - b.y) <= 1;
}

ZelH264Mv Average2_(ZelH264Mv a, ZelH264Mv b)
{
    return {int16_t((a.x + b.x + 1) >> 1), int16_t((a.y + b.y + 1) >> 1)};
}

/* Blocks in z-scan order of the quadrant; returns the sub-partition type. */
uint8_t Merge_(ZelH264Mv* v)
{
    // All six pairs are tested because closeness does not carry over: x values 0, 1, 2 are close
    // step by step, yet 0 and 2 are not.
    bool all = true;
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t k = i + 1; k < 4; ++k)
            all = all && Close_(v[i], v[k]);
    if (all)
    {
        // Mean of the four, with 2 added before the shift for rounding. All four entries are
        // overwritten, so later code may take any block as the quadrant's vector.
        const ZelH264Mv m = {int16_t((v[0].x + v[1].x + v[2].x + v[3].x + 2) >> 2),
                             int16_t((v[0].y + v[1].y + v[2].y + v[3].y + 2) >> 2)};
        v[0] = v[1] = v[2] = v[3] = m;
        return 0;
    }
    // Upper pair and lower pair, returned as type 1. For x values 4, 5, 9, 9 with equal y the full
    // merge fails, but both rows pass and become 5, 5, 9, 9. Rows are tried before columns, so
    // they win when both would fit.
    if (Close_(v[0], v[1]) && Close_(v[2], v[3]))
    {
        v[0] = v[1] = Average2_(v[0], v[1]);
        v[2] = v[3] = Average2_(v[2], v[3]);
        return 1;
    }
    // Left pair and right pair, returned as type 2. If this fails too, the vectors stay untouched
    // and 3 is returned, one vector for each 4x4 block.
    if (Close_(v[0], v[2]) && Close_(v[1], v[3]))
    {
        v[0] = v[2] = Average2_(v[0], v[2]);
        v[1] = v[3] = Average2_(v[1], v[3]);
        return 2;
    }
    return 3;
}

bool SameMv_(ZelH264Mv a, ZelH264Mv b)
{
    return a.x == b.x && a.y == b.y;
}

} // namespace

// Equal sizes map one macroblock to one, so motion is copied unscaled. The type starts as
// ZEL_H264_MB_I_BL and is replaced for inter references, or for intra ones whose own prediction
// may be repeated. An intra type above ZEL_H264_MB_I_PCM keeps ZEL_H264_MB_I_BL even with
// intraCopy set.
void ZelSvcInferMbSameSize_(const ZelH264MbData* ref, ZelH264MbData* enh, ZelBool intraCopy)
{
    enh->typeCode = ZEL_H264_MB_I_BL;
    enh->mb_type = ref->mb_type;
    memcpy(enh->ref_idx_l0, ref->ref_idx_l0, sizeof(enh->ref_idx_l0));
    memcpy(enh->mv, ref->mv, sizeof(enh->mv));
    if (!IsIntra_(ref->typeCode))
    {
        enh->typeCode = IsPType_(ref->typeCode) ? kInferredP_ : kInferredB_;
        // Skipped macroblocks are given an explicit mb_type, 0 for P and 3 for B, instead of
        // whatever their record holds.
        enh->mb_type = ref->typeCode == ZEL_H264_MB_P_SKIP   ? 0
                       : ref->typeCode == ZEL_H264_MB_B_SKIP ? 3
                                                             : ref->mb_type;
        memcpy(enh->sub_mb_type, ref->sub_mb_type, sizeof(enh->sub_mb_type));
    }
    else if (intraCopy && ref->typeCode <= ZEL_H264_MB_I_PCM)
    {
        enh->typeCode = uint8_t(ref->typeCode + 4);
        memcpy(enh->intraPredModes, ref->intraPredModes, sizeof(enh->intraPredModes));
        enh->intra_chroma_pred_mode = ref->intra_chroma_pred_mode;
    }
    enh->residual_prediction_flag = HasResidual_(ref);
}

// Spreads one 8x8 quadrant of the reference over a whole enhancement macroblock. Returns ZEL_FALSE
// only for a P macroblock whose sub-partition type is out of range; in that case enh has not been
// written.
ZelBool ZelSvcInferMb2To1_(const ZelH264MbData* ref, ZelH264MbData* enh, uint32_t quadrant, uint32_t)
{
    quadrant &= 3;
    const uint8_t type = ref->typeCode;
    if (IsIntra_(type))
    {
        enh->typeCode = ZEL_H264_MB_I_BL;
        enh->mb_type = 0;
        // Takes the quadrant's first block in z-scan order for all sixteen vectors.
        const ZelH264Mv v = Doubled_(ref->mv[4 * quadrant]);
        for (ZelH264Mv& mv : enh->mv)
            mv = v;
        memset(enh->ref_idx_l0, ref->ref_idx_l0[quadrant], sizeof(enh->ref_idx_l0));
    }
    else if (IsPType_(type))
    {
        // Doubling turns each sub-partition shape into the macroblock shape of the same number: an
        // 8x4 split (1) becomes 16x8 (1), and 4x4 (3) becomes 8x8 (3). With the larger partitions
        // a quadrant holds a single vector, hence shape 0, one 16x16 block.
        uint8_t shape = 0;
        if (type != ZEL_H264_MB_P_SKIP && (ref->mb_type == 3 || ref->mb_type == 4))
        {
            const uint8_t sub = ref->sub_mb_type[quadrant];
            if (sub > 3)
                return ZEL_FALSE;
            shape = sub;
        }
        enh->typeCode = kInferredP_;
        enh->mb_type = shape;
        // No finer split is needed: a 4x4 reference block already covers a full 8x8 quadrant after
        // doubling.
        memset(enh->sub_mb_type, 0, sizeof(enh->sub_mb_type));
        memset(enh->ref_idx_l0, ref->ref_idx_l0[quadrant], sizeof(enh->ref_idx_l0));
        ZelInterMvFromBl1To2_(enh->mv, &ref->mv[4 * quadrant]);
    }
    else
        enh->mb_type = 0;
    enh->residual_prediction_flag = HasResidual_(ref);
    return ZEL_TRUE;
}

// Builds an enhancement macroblock from up to four reference ones, passed as a 2x2 group in raster
// order with NULL for those beyond the picture. It first fetches a source for each 4x4 block, then
// settles one reference index and split per quadrant, then lets quadrants without motion borrow,
// and last picks the macroblock partition. phaseCase is the column phase plus three times the row
// phase, 0..8.
void ZelSvcInferMb3To2_(const ZelH264MbData* const* refs, ZelH264MbData* enh, uint32_t phaseCase)
{
    const uint32_t px = phaseCase % 3, py = phaseCase / 3;
    uint32_t columns[4], rows[4];
    for (uint32_t b = 0; b < 4; ++b)
    {
        columns[b] = SourceBlock_(px, b);
        rows[b] = SourceBlock_(py, b);
    }
    /* Sources of the sixteen blocks, raster order, vectors already scaled. */
    uint8_t index[16];
    ZelH264Mv vector[16];
    uint8_t residual = 0;
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i)
        {
            const uint32_t cx = columns[i], cy = rows[j];
            const ZelH264MbData* ref = refs[(cx >> 2) + 2 * (cy >> 2)];
            // Set before the tests below, so a block whose source is missing or carries no list 0
            // motion keeps the marker. At 255 it is larger than a usable index, which lets the
            // minimum taken later prefer real motion.
            index[4 * j + i] = kNoMotion_;
            vector[4 * j + i] = {0, 0};
            if (ref == NULL)
                continue;
            // Collected before the motion test, so intra and B sources contribute their residual
            // as well.
            residual |= HasResidual_(ref);
            if (!IsPType_(ref->typeCode))
                continue;
            const uint32_t bx = cx & 3, by = cy & 3;
            index[4 * j + i] = ref->ref_idx_l0[2 * (by >> 1) + (bx >> 1)];
            const ZelH264Mv v = ref->mv[ZIndex_(bx, by)];
            // Scales by 1.5 and rounds halves upwards: 5 gives 16 >> 1 = 8, and -5 gives -14 >> 1
            // = -7.
            vector[4 * j + i] = {int16_t((3 * v.x + 1) >> 1), int16_t((3 * v.y + 1) >> 1)};
        }

    uint8_t quadIndex[4], sub[4];
    ZelH264Mv quad[4][4]; /* quadrant, block in z-scan order */
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint32_t i0 = 2 * (q & 1), j0 = 2 * (q >> 1);
        const uint32_t at[4] = {4 * j0 + i0, 4 * j0 + i0 + 1, 4 * (j0 + 1) + i0, 4 * (j0 + 1) + i0 + 1};
        // Tells whether the quadrant's two columns, or rows, come from different reference blocks.
        // Where they do not, the vectors on that axis are already equal.
        const bool splitX = columns[i0] != columns[i0 + 1], splitY = rows[j0] != rows[j0 + 1];
        ZelH264Mv* v = quad[q];
        uint8_t idx[4];
        for (uint32_t b = 0; b < 4; ++b)
        {
            v[b] = vector[at[b]];
            idx[b] = index[at[b]];
        }
        // A quadrant can hold just one reference index, and the smallest among its four blocks is
        // chosen.
        uint8_t least = idx[0];
        for (uint32_t b = 1; b < 4; ++b)
            least = idx[b] < least ? idx[b] : least;
        if (splitX && splitY)
        {
            /* Blocks of another index borrow from a neighbour of the least index. */
            const ZelH264Mv original[4] = {v[0], v[1], v[2], v[3]};
            // Neighbours are tried horizontally, then vertically, then diagonally. Reading from
            // the saved vectors keeps a borrowed vector from being passed on to a third block.
            for (uint32_t b = 0; b < 4; ++b)
                if (idx[b] != least)
                    for (uint32_t n : {b ^ 1u, b ^ 2u, b ^ 3u})
                        if (idx[n] == least)
                        {
                            v[b] = original[n];
                            break;
                        }
        }
        else if ((splitX || splitY) && idx[0] != idx[3])
        {
            // With one axis split there are only two sources, and blocks 0 and 3 lie on opposite
            // sides of either split. The side with the least index supplies the whole quadrant.
            const uint32_t from = idx[0] == least ? 0 : 3;
            v[0] = v[1] = v[2] = v[3] = v[from];
        }
        quadIndex[q] = least;
        sub[q] = least == kNoMotion_ ? 0 : Merge_(v);
    }

    /* A quadrant over intra reference data borrows the motion of another quadrant. */
    const uint8_t original[4] = {quadIndex[0], quadIndex[1], quadIndex[2], quadIndex[3]};
    // Borrowing looks at the indices saved above, not at quadIndex, so a quadrant filled in this
    // loop never becomes the source for the next one.
    uint32_t intraCount = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        enh->intraQuadrant[q] = 0;
        if (original[q] != kNoMotion_)
            continue;
        ++intraCount;
        enh->intraQuadrant[q] = 1;
        const uint32_t col = q & 1, row = q >> 1;
        const uint32_t h = q ^ 1u, v = q ^ 2u, d = q ^ 3u;
        // The horizontal neighbour comes first. Its column nearest to this quadrant is extended
        // sideways: quadrant 0 takes blocks 0 and 2 of quadrant 1, one for each row, which makes
        // split type 1.
        if (original[h] != kNoMotion_)
        {
            quad[q][0] = quad[q][1] = quad[h][col];
            quad[q][2] = quad[q][3] = quad[h][2 + col];
            quadIndex[q] = original[h];
            sub[q] = 1;
        }
        else if (original[v] != kNoMotion_)
        {
            // Same idea vertically: the nearest row of the neighbour is extended, one vector for
            // each column. Quadrant 2 takes blocks 2 and 3 of quadrant 0.
            quad[q][0] = quad[q][2] = quad[v][2 * row];
            quad[q][1] = quad[q][3] = quad[v][2 * row + 1];
            quadIndex[q] = original[v];
            sub[q] = 2;
        }
        else if (original[d] != kNoMotion_)
        {
            // Only the block touching the shared corner is used: quadrant 3 takes block 3 of
            // quadrant 0.
            quad[q][0] = quad[q][1] = quad[q][2] = quad[q][3] = quad[d][2 * row + col];
            quadIndex[q] = original[d];
            sub[q] = 0;
        }
    }

    enh->residual_prediction_flag = residual;
    // No quadrant had motion to lend, so the macroblock is predicted from the base layer's
    // samples, and its motion fields are set to fixed values rather than left stale.
    if (intraCount == 4)
    {
        enh->typeCode = ZEL_H264_MB_I_BL;
        enh->mb_type = 0;
        memset(enh->ref_idx_l0, 128, sizeof(enh->ref_idx_l0));
        memset(enh->mv, 0, sizeof(enh->mv));
        memset(enh->sub_mb_type, 0, sizeof(enh->sub_mb_type));
        return;
    }
    enh->typeCode = kInferredP_;
    for (uint32_t q = 0; q < 4; ++q)
    {
        enh->ref_idx_l0[q] = quadIndex[q];
        enh->sub_mb_type[q] = sub[q];
        memcpy(&enh->mv[4 * q], quad[q], sizeof(quad[q]));
    }
    // A split quadrant forces 8x8 partitions (3). Otherwise each quadrant has one vector, so
    // comparing block 0 is enough: when 0 matches 1 and 2 matches 3, the result is 16x8 (1); when
    // both directions match, it is 16x16 (0).
    const bool split = sub[0] != 0 || sub[1] != 0 || sub[2] != 0 || sub[3] != 0;
    auto same = [&](uint32_t a, uint32_t b)
    { return quadIndex[a] == quadIndex[b] && SameMv_(quad[a][0], quad[b][0]); };
    const bool rowsEqual = same(0, 1) && same(2, 3), columnsEqual = same(0, 2) && same(1, 3);
    enh->mb_type = split ? 3 : rowsEqual && columnsEqual ? 0 : rowsEqual ? 1 : columnsEqual ? 2 : 3;
}

// Infers the enhancement macroblocks firstMb to lastMb, both included and cut off at the picture's
// end. Returns 0 or an error code; on a bitstream error the records before the failing one stay
// written.
uint32_t ZelSvcInferMbRange_(ZelBool eiSlice, const ZelSvcScaledRegion* region, uint32_t ratioType,
                             ZelBool intraCopy, ZelH264MbData* enh, const ZelH264MbData* ref,
                             uint32_t enhWidth, uint32_t enhHeight, uint32_t refWidth, uint32_t refHeight,
                             uint32_t firstMb, uint32_t lastMb, ZelBool reset)
{
    if (ratioType > ZEL_SVC_RATIO_3TO2)
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    // Negative region offsets count as zero, so the region is held within the enhancement picture.
    const int32_t left = region->left > 0 ? region->left : 0, top = region->top > 0 ? region->top : 0;
    const int32_t right = int32_t(enhWidth) - (region->right > 0 ? region->right : 0);
    const int32_t bottom = int32_t(enhHeight) - (region->bottom > 0 ? region->bottom : 0);
    const uint32_t total = enhWidth * enhHeight;
    for (uint32_t a = firstMb; a <= lastMb && a < total; ++a)
    {
        ZelH264MbData* mb = &enh[a];
        // Done ahead of the region test, so macroblocks outside the scaled region get the intra
        // default too.
        if (reset)
            ResetRecord_(mb);
        const int32_t x = int32_t(a % enhWidth), y = int32_t(a / enhWidth);
        if (x < left || x >= right || y < top || y >= bottom)
            continue;
        const uint32_t rx = uint32_t(x - left), ry = uint32_t(y - top);
        if (ratioType == ZEL_SVC_RATIO_SAME)
        {
            if (rx >= refWidth || ry >= refHeight)
                continue;
            ZelSvcInferMbSameSize_(&ref[ry * refWidth + rx], mb, intraCopy);
        }
        else if (ratioType == ZEL_SVC_RATIO_2TO1)
        {
            if (rx / 2 >= refWidth || ry / 2 >= refHeight)
                continue;
            // Halving gives the reference macroblock and the low bits the quadrant: rx 5, ry 2
            // selects column 2, row 1 and quadrant 1.
            if (!ZelSvcInferMb2To1_(&ref[(ry / 2) * refWidth + rx / 2], mb, (rx & 1) + 2 * (ry & 1), 0))
                return ZEL_H264_ERR_INVALID_BITSTREAM;
            // EI slices hold intra macroblocks only, so an inferred inter type turns into
            // ZEL_H264_MB_I_BL. The motion written by the inference stays in the record.
            if (eiSlice && !IsIntra_(mb->typeCode))
            {
                mb->typeCode = ZEL_H264_MB_I_BL;
                mb->mb_type = 0;
            }
        }
        else
        {
            // Three enhancement macroblocks span two reference ones. For rx 4 the group starts at
            // column 8 / 3 = 2 with phase 1; for rx 5 it starts at column 3 with phase 2.
            const uint32_t x0 = 2 * rx / 3, y0 = 2 * ry / 3;
            const ZelH264MbData* around[4];
            for (uint32_t k = 0; k < 4; ++k)
            {
                const uint32_t cx = x0 + (k & 1), cy = y0 + (k >> 1);
                around[k] = cx < refWidth && cy < refHeight ? &ref[cy * refWidth + cx] : NULL;
            }
            ZelSvcInferMb3To2_(around, mb, rx % 3 + 3 * (ry % 3));
        }
    }
    return 0;
}

// The 2:1 inference driven from the reference side: each record from firstRef to lastRef, both
// included, writes its quadrants' enhancement records. No two reference macroblocks write the same
// record. There is no region offset, and enh must hold two rows for every reference row visited.
uint32_t ZelSvcInferMbRange2To1Split_(uint32_t ratioType, ZelBool oddWidth, const ZelH264MbData* ref,
                                      ZelH264MbData* enh, uint32_t refWidth, uint32_t firstRef,
                                      uint32_t lastRef, ZelBool eiSlice)
{
    if (ratioType != ZEL_SVC_RATIO_2TO1)
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    // With an odd enhancement width the last reference column has only its left quadrants: 23
    // reference columns give 45, and column 45 is skipped below.
    const uint32_t enhWidth = 2 * refWidth - (oddWidth ? 1 : 0);
    for (uint32_t a = firstRef; a <= lastRef; ++a)
    {
        const uint32_t rx = a % refWidth, ry = a / refWidth;
        for (uint32_t q = 0; q < 4; ++q)
        {
            const uint32_t ex = 2 * rx + (q & 1), ey = 2 * ry + (q >> 1);
            if (ex >= enhWidth)
                continue;
            ZelH264MbData* mb = &enh[ey * enhWidth + ex];
            if (!ZelSvcInferMb2To1_(&ref[a], mb, q, 0))
                return ZEL_H264_ERR_INVALID_BITSTREAM;
            if (eiSlice && !IsIntra_(mb->typeCode))
            {
                mb->typeCode = ZEL_H264_MB_I_BL;
                mb->mb_type = 0;
            }
        }
    }
    return 0;
}

/* ---- Resampling set-up ---- */

const int8_t kZelSvcLumaFilter[16][4] = {
    {0, 32, 0, 0},    {-1, 32, 2, -1},  {-2, 31, 4, -1},  {-3, 30, 6, -1},
    {-3, 28, 8, -1},  {-4, 26, 11, -1}, {-4, 24, 14, -2}, {-3, 22, 16, -3},
    {-3, 19, 19, -3}, {-3, 16, 22, -3}, {-2, 14, 24, -4}, {-1, 11, 26, -4},
    {-1, 8, 28, -3},  {-1, 6, 30, -3},  {-1, 4, 31, -2},  {-1, 2, 32, -1}};

namespace
{

void SetThree_(int32_t* out, int32_t a, int32_t b, int32_t c)
{
    out[0] = a;
    out[1] = b;
    out[2] = c;
}

// Smallest n with 2 to the n not below v: 960 gives 10, while 0 and 1 give 0.
int32_t CeilLog2_(uint32_t v)
{
    int32_t n = 0;
    while ((1u << n) < v)
        ++n;
    return n;
}

} // namespace

// Fills weights and steps by ratio and chroma phases; index 0 is for columns and 1 for rows.
// Weights are the sixteenth-sample fractions of successive outputs. At 2:1 with zero phases,
// ZelSvcRefPosition16_ yields -4 and 4, whose low four bits are the 12 and 4 used here; at 3:2 it
// yields -3, 8, 19, hence 13, 8, 3.
void ZelSvcSetResamplePhases_(ZelH264InterLayerGeometry* g, uint32_t ratioType)
{
    g->chromaStartColumn = g->chromaColumnReduction = g->chromaStartRow = g->chromaRowReduction = 0;
    // Packs both phases of an axis into one key. With horizontal phases of 0 or -1 each pair has
    // its own value: refPhaseX -1 with phaseX 0 gives -1, the reverse gives -2, and both at -1
    // give -3.
    const int32_t h = g->refPhaseX + 2 * g->phaseX, v = g->refPhaseY + 4 * g->phaseY;
    if (ratioType == ZEL_SVC_RATIO_2TO1)
    {
        g->phaseCount[0] = g->phaseCount[1] = 2;
        for (uint32_t d = 0; d < 2; ++d)
        {
            SetThree_(g->lumaWeights[d], 12, 4, 0);
            SetThree_(g->lumaSteps[d], 1, 0, 0);
            SetThree_(g->chromaSteps[d], 1, 0, 0);
        }
        SetThree_(g->threeTwoTaps, 0, 0, 0);
        int32_t* wh = g->chromaWeights[0];
        if (h == -3)
            SetThree_(wh, 14, 6, 0);
        else if (h == -2)
            SetThree_(wh, 10, 2, 0);
        else if (h == -1)
        {
            // The first output falls exactly on a reference sample and the second half a sample
            // later, so the advance comes after the second output rather than the first, and the
            // start moves on by one.
            SetThree_(wh, 0, 8, 0);
            SetThree_(g->chromaSteps[0], 0, 1, 0);
            g->chromaStartColumn = 1;
        }
        else
            SetThree_(wh, 12, 4, 0);
        int32_t* wv = g->chromaWeights[1];
        if (v == 4 || v == -5)
            SetThree_(wv, 14, 6, 0);
        else if (v == 5 || v == 6 || v == -4)
            SetThree_(wv, 10, 2, 0);
        else if (v == 1 || v == 2)
        {
            SetThree_(wv, 8, 0, 0);
            g->chromaRowReduction = 1;
        }
        else if (v == 3 || v == -1)
        {
            SetThree_(wv, v == 3 ? 2 : 0, v == 3 ? 10 : 8, 0);
            SetThree_(g->chromaSteps[1], 0, 1, 0);
            g->chromaStartRow = 1;
        }
        else if (v == -3 || v == -2)
        {
            SetThree_(wv, 6, 14, 0);
            SetThree_(g->chromaSteps[1], 0, 1, 0);
            g->chromaRowReduction = 1;
        }
        else
            SetThree_(wv, 12, 4, 0);
        return;
    }
    // For other ratios nothing but the start and reduction fields has been written.
    if (ratioType != ZEL_SVC_RATIO_3TO2)
        return;
    g->phaseCount[0] = g->phaseCount[1] = 3;
    SetThree_(g->threeTwoTaps, 0, 5, 11);
    for (uint32_t d = 0; d < 2; ++d)
        SetThree_(g->lumaWeights[d], 13, 8, 3);
    int32_t* wh = g->chromaWeights[0];
    switch (h)
    {
    case -3:
        SetThree_(wh, 15, 9, 4);
        break;
    case -2:
        SetThree_(wh, 11, 5, 0);
        break;
    case -1:
        SetThree_(wh, 1, 12, 7);
        break;
    default:
        SetThree_(wh, 13, 8, 3);
        break;
    }
    int32_t* wv = g->chromaWeights[1];
    switch (v)
    {
    case 1:
    case 2:
        SetThree_(wv, 9, 4, 15);
        break;
    case 3:
        SetThree_(wv, 4, 14, 9);
        break;
    case 4:
        SetThree_(wv, 0, 11, 5);
        break;
    case 5:
    case 6:
        SetThree_(wv, 12, 7, 1);
        break;
    case -5:
        SetThree_(wv, 15, 9, 4);
        break;
    case -4:
        SetThree_(wv, 11, 5, 0);
        break;
    case -3:
    case -2:
        SetThree_(wv, 7, 1, 12);
        break;
    case -1:
        SetThree_(wv, 1, 12, 7);
        break;
    default:
        SetThree_(wv, 13, 8, 3);
        break;
    }
    for (uint32_t d = 0; d < 2; ++d)
    {
        SetThree_(g->lumaSteps[d], 1, 1, 0);
        SetThree_(g->chromaSteps[d], 1, 1, 0);
    }
    if (h == 0)
        SetThree_(g->chromaSteps[0], 1, 0, 1);
}

// Flattens the geometry into the parameters of the 2:1 kernel. Just the first two of each three
// entries are used, as the pattern repeats after two outputs, so the geometry must have been set
// up for the 2:1 ratio.
void ZelSvcDyadicParams_(const ZelH264InterLayerGeometry* g, ZelH264ResampleParams* p)
{
    for (uint32_t k = 0; k < 2; ++k)
    {
        p->lumaColumnStep[k] = g->lumaSteps[0][k];
        p->lumaRowStep[k] = g->lumaSteps[1][k];
        p->chromaColumnWeight[k] = g->chromaWeights[0][k];
        p->chromaRowWeight[k] = g->chromaWeights[1][k];
        p->chromaColumnStep[k] = g->chromaSteps[0][k];
        p->chromaRowStep[k] = g->chromaSteps[1][k];
    }
    p->chromaStartColumn = g->chromaStartColumn;
    p->chromaColumnReduction = g->chromaColumnReduction;
    p->chromaStartRow = g->chromaStartRow;
}

// Prepares the fixed-point mapping from enhancement to reference positions, one set for each axis.
// A scaled size of zero is taken as 1 to avoid dividing by zero.
void ZelSvcSetScaling_(ZelSvcScaling* s, uint32_t refWidth, uint32_t refHeight, uint32_t scaledWidth,
                       uint32_t scaledHeight, int32_t offsetX, int32_t offsetY, int32_t phaseX,
                       int32_t phaseY, int32_t refPhaseX, int32_t refPhaseY, uint32_t levelIdc)
{
    const uint32_t ref[2] = {refWidth, refHeight}, scaled[2] = {scaledWidth, scaledHeight};
    const int32_t phase[2] = {phaseX, phaseY}, refPhase[2] = {refPhaseX, refPhaseY};
    s->offset[0] = offsetX;
    s->offset[1] = offsetY;
    for (uint32_t d = 0; d < 2; ++d)
    {
        const int64_t r = ref[d], w = scaled[d] > 0 ? scaled[d] : 1;
        // Above level 30 the precision grows as the reference gets smaller, keeping the shifted
        // size within 31 bits or just at that bound. A width of 960 gives shift 21, and scaled to
        // 1920 a factor of 1048576, which is one half.
        const int32_t shift = levelIdc <= 30 ? 16 : 31 - CeilLog2_(ref[d]);
        s->shift[d] = shift;
        s->scale[d] = ((r << shift) + (w >> 1)) / w;
        s->add[d] = (((r * (2 + phase[d])) << (shift - 2)) + (w >> 1)) / w + (int64_t(1) << (shift - 5));
        s->delta[d] = 4 * (2 + refPhase[d]);
        s->refSize[d] = int32_t(ref[d]);
    }
}

// Returns the reference position in sixteenths of a sample, negative left of or above the picture.
// For 2:1 with zero phases, zero offset and shift 16, position 1 gives (32768 + 18432) >> 12 = 12,
// less 8 is 4, a quarter sample. The product is taken in 64 bits.
int32_t ZelSvcRefPosition16_(const ZelSvcScaling* s, uint32_t d, int32_t position)
{
    return int32_t(((int64_t(position - s->offset[d]) * s->scale[d] + s->add[d]) >> (s->shift[d] - 4)) -
                   s->delta[d]);
}

/* ---- Intra prediction ---- */

namespace
{

// Smoothing with weights 1, 2, 1, rounded: 10, 20, 40 gives 92 >> 2 = 23.
uint8_t F_(int32_t a, int32_t b, int32_t c)
{
    return uint8_t((a + 2 * b + c + 2) >> 2);
}

/* A window seen from the top-left quadrant's side: (0, 0) is the quadrant's outer corner sample in
   the reference macroblock, x and y point inwards; transposed, x and y exchange. */
struct Window_
{
    uint8_t* samples;
    int32_t stride;
    int32_t origin; /* window index of (0, 0) */
    int32_t stepX;
    int32_t stepY;

    // Negative coordinates reach the neighbours' samples outside the quadrant, at most 2 for luma
    // and 1 for chroma.
    uint8_t& At(int32_t x, int32_t y) const { return samples[origin + x * stepX + y * stepY]; }
    // Lets the code written for the side strip handle the upper strip as well.
    Window_ Transposed() const { return {samples, stride, origin, stepY, stepX}; }
};

Window_ MakeWindow_(uint8_t* samples, int32_t size, bool right, bool lower)
{
    /* The window starts `margin` samples outside the quadrant's outer corner. */
    const int32_t margin = size == 16 ? 2 : 1;
    // A left quadrant's corner is at window column 2, a right one's at 13 for luma; chroma uses 1
    // and 6. This must match the copy offsets in ZelSvcIntraPredict2To1_.
    const int32_t x0 = right ? size - 1 - margin : margin, y0 = lower ? size - 1 - margin : margin;
    return {samples, size, y0 * size + x0, right ? -1 : 1, lower ? -size : size};
}

/* The far end of the strip of columns -1 and -2 (luma rows 8 and 9, chroma row 4). */
void FarEnd_(const Window_& w, bool luma, bool farUsable)
{
    if (!luma)
    {
        w.At(-1, 4) = farUsable ? F_(w.At(0, 4), w.At(0, 5), w.At(0, 6)) : w.At(0, 4);
        return;
    }
    if (!farUsable)
    {
        for (int32_t y : {8, 9})
            w.At(-1, y) = w.At(-2, y) = w.At(0, y);
        return;
    }
    // Extends column 0 diagonally: samples at equal distance along the 45 degree line share a
    // value, which is why rows 9 of column -1 and 8 of column -2 are both b.
    const uint8_t a = F_(w.At(0, 8), w.At(0, 9), w.At(0, 10)), b = F_(w.At(0, 9), w.At(0, 10), w.At(0, 11)),
                  c = F_(w.At(0, 10), w.At(0, 11), w.At(0, 12));
    w.At(-1, 8) = a;
    w.At(-1, 9) = w.At(-2, 8) = b;
    w.At(-2, 9) = c;
}

/* Columns -1 and -2 from the corner and column 0, when the corner neighbour is usable and the
   strip's own neighbour is not; without the other strip's neighbour the sample beside the corner
   is stood in for by an average. */
void FromCorner_(const Window_& w, bool luma, bool otherUsable, bool farUsable)
{
    const int32_t n = luma ? 8 : 4;
    /* e(k) at e[k + 3]. Every one read is written first; zeroed only because GCC cannot tie the bounds of
       the loop that reads to those of the loop that writes. */
    int32_t e[12] = {};
    e[0] = luma ? w.At(-2, -1) : 0;
    e[1] = w.At(-1, -1);
    e[2] = otherUsable ? w.At(0, -1) : (w.At(-1, -1) + w.At(0, 0) + 1) >> 1;
    for (int32_t k = 0; k < n; ++k)
        e[k + 3] = w.At(0, k);
    uint8_t first[8];
    // Each sample of column -1 is the smoothed edge one row further up, and column -2 below
    // repeats it shifted by another row, so the edge runs diagonally away from the corner.
    for (int32_t y = 0; y < n; ++y)
        first[y] = F_(e[y + 1], e[y + 2], e[y + 3]);
    for (int32_t y = 0; y < n; ++y)
        w.At(-1, y) = first[y];
    if (luma)
    {
        w.At(-2, 0) = F_(e[0], e[1], e[2]);
        for (int32_t y = 1; y < n; ++y)
            w.At(-2, y) = first[y - 1];
    }
    FarEnd_(w, luma, farUsable);
}

/* Columns -1 and -2 copy column 0 from row `from` on. */
void CopyColumn_(const Window_& w, bool luma, int32_t from, bool farUsable)
{
    const int32_t n = luma ? 8 : 4;
    // Starting at a negative row also fills the corner samples, from column 0 above the quadrant.
    // Those must be valid by then.
    for (int32_t y = luma ? from : (from < 0 ? -1 : 0); y < n; ++y)
    {
        w.At(-1, y) = w.At(0, y);
        if (luma)
            w.At(-2, y) = w.At(0, y);
    }
    FarEnd_(w, luma, farUsable);
}

/* Neighbours of the quadrant, in the top-left quadrant's roles. */
struct QuadrantNeighbours_
{
    bool side;     /* left */
    bool upper;    /* upper */
    bool corner;   /* upper-left */
    bool sideFar;  /* lower-left: beyond the left strip */
    bool upperFar; /* upper-right: beyond the upper strip */
};

// Fills only the strips and corner whose macroblocks are unusable; usable neighbours stay as
// copied. The transposed view applies the same steps to the upper strip.
void Construct_(const Window_& w, bool luma, const QuadrantNeighbours_& n)
{
    const Window_ t = w.Transposed();
    if (n.corner)
    {
        if (!n.side)
            FromCorner_(w, luma, n.upper, n.sideFar);
        if (!n.upper)
            FromCorner_(t, luma, n.side, n.upperFar);
        return;
    }
    if (n.side && n.upper)
    {
        // Both strips are real and just the corner is missing, so it is smoothed across from one
        // strip to the other.
        const uint8_t c = F_(w.At(-1, 0), w.At(0, 0), w.At(0, -1));
        if (luma)
        {
            const uint8_t a = F_(w.At(0, -2), w.At(0, -1), w.At(0, 0)),
                          b = F_(w.At(-2, 0), w.At(-1, 0), w.At(0, 0));
            w.At(-1, -2) = a;
            w.At(-2, -1) = b;
            w.At(-2, -2) = c;
        }
        w.At(-1, -1) = c;
        return;
    }
    if (!n.side && n.upper)
        CopyColumn_(w, luma, -2, n.sideFar);
    else if (n.side && !n.upper)
        CopyColumn_(t, luma, -2, n.upperFar);
    else
    {
        // The order matters: the side strip is filled first, and the upper copy, starting at -2,
        // then carries its top samples into the corner. The other way round, the corner would be
        // taken from unusable samples.
        CopyColumn_(w, luma, 0, n.sideFar);
        CopyColumn_(t, luma, -2, n.upperFar);
    }
}

// Gives NULL outside the picture, which callers treat as unusable.
const ZelH264MbData* MbAt_(const ZelSvcIntraSource* s, int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= int32_t(s->widthInMbs) || y >= int32_t(s->heightInMbs))
        return NULL;
    return &s->mbs[uint32_t(y) * s->widthInMbs + uint32_t(x)];
}

} // namespace

// Predicts one enhancement macroblock from a quadrant of its reference macroblock. Samples go
// through the work area, so the reference picture is not modified, and nothing is written when the
// reference macroblock lies outside the picture.
void ZelSvcIntraPredict2To1_(const ZelH264InterLayerGeometry* geometry, const ZelSvcIntraSource* source,
                             uint32_t x, uint32_t y, ZelSvcWorkArea* work, ZelBool constrained, uint8_t* dstY,
                             uint8_t* dstCb, uint8_t* dstCr, int32_t lumaStride, int32_t chromaStride)
{
    const int32_t mx = int32_t(x / 2), my = int32_t(y / 2);
    const bool right = (x & 1) != 0, lower = (y & 1) != 0;
    const ZelH264MbData* self = MbAt_(source, mx, my);
    if (self == NULL)
        return;
    const ZelPaddedImage* pic = source->picture;
    const int32_t dx = right ? 1 : -1, dy = lower ? 1 : -1;
    auto usable = [&](int32_t ox, int32_t oy)
    {
        const ZelH264MbData* m = MbAt_(source, mx + ox, my + oy);
        // Intra codes lie below ZEL_H264_MB_P_INTER. Under constrained prediction a neighbour must
        // also belong to the slice of the reference macroblock.
        return m != NULL && m->typeCode < ZEL_H264_MB_P_INTER &&
               (!constrained || m->sliceNum == self->sliceNum);
    };
    const QuadrantNeighbours_ n = {usable(dx, 0), usable(0, dy), usable(dx, dy), usable(dx, -dy),
                                   usable(-dx, dy)};

    // The window is shifted by the margin towards the quadrant's outer side, so at the picture's
    // edge it reads 2 luma or 1 chroma samples of padding.
    const int32_t lx = 16 * mx + (right ? 2 : -2), ly = 16 * my + (lower ? 2 : -2);
    ZelCopy16x16_(pic->luma + ly * pic->lumaStride + lx, pic->lumaStride, work->luma, 16);
    const int32_t cx = 8 * mx + (right ? 1 : -1), cy = 8 * my + (lower ? 1 : -1);
    ZelCopy8x8_(pic->u + cy * pic->chromaStride + cx, pic->chromaStride, work->cb, 8);
    ZelCopy8x8_(pic->v + cy * pic->chromaStride + cx, pic->chromaStride, work->cr, 8);

    Construct_(MakeWindow_(work->luma, 16, right, lower), true, n);
    Construct_(MakeWindow_(work->cb, 8, right, lower), false, n);
    Construct_(MakeWindow_(work->cr, 8, right, lower), false, n);

    /* The kernel starts 2 (chroma 1) samples above and left of the quadrant. */
    ZelH264ResampleParams params;
    ZelSvcDyadicParams_(geometry, &params);
    // A right quadrant fills window columns 6 to 13, so the kernel starts at column 4; a left one
    // fills 2 to 9 and starts at 0.
    const int32_t lumaAt = (lower ? 4 : 0) * 16 + (right ? 4 : 0),
                  chromaAt = (lower ? 2 : 0) * 8 + (right ? 2 : 0);
    ZelResampleIntraPixels1To2Interpolate_(&params, work->scratch, work->luma + lumaAt, work->cb + chromaAt,
                                           work->cr + chromaAt, dstY, dstCb, dstCr, lumaStride, chromaStride);
}

namespace
{

/* One plane of the 3:2 construction: a quarter of n x n samples at its outer corner (cx, cy),
   pointing inwards by (dx, dy). */
struct Plane_
{
    uint8_t* origin;
    int32_t stride;
};

// Fills a quarter from the neighbours at its outer corner. With both sides usable it predicts
// diagonally, with one it repeats that side's samples, with the corner alone it is flat, and with
// none the samples stay unchanged. n may be at most 8, the size of the edge arrays.
void ConstructQuarter_(const Plane_& p, int32_t n, int32_t cx, int32_t cy, int32_t dx, int32_t dy,
                       bool vertical, bool horizontal, bool corner)
{
    auto at = [&](int32_t x, int32_t y) -> uint8_t& { return p.origin[y * p.stride + x]; };
    /* row[m] and column[m], m = 0..n; index 0 the corner sample. Only usable neighbours are read:
       another slice may be constructing an unusable one at the same time. */
    int32_t row[9] = {0}, column[9] = {0};
    if (corner)
        row[0] = column[0] = at(cx - dx, cy - dy);
    for (int32_t m = 1; m <= n; ++m)
    {
        if (vertical)
            row[m] = at(cx + dx * (m - 1), cy - dy);
        if (horizontal)
            column[m] = at(cx - dx, cy + dy * (m - 1));
    }
    if (vertical && horizontal)
    {
        // A missing corner is stood in for by the mean of the two samples next to it.
        if (!corner)
            row[0] = column[0] = (row[1] + column[1] + 1) >> 1;
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i)
            {
                const int32_t k = i - j;
                at(cx + dx * i, cy + dy * j) = k > 0   ? F_(row[k - 1], row[k], row[k + 1])
                                               : k < 0 ? F_(column[-k - 1], column[-k], column[-k + 1])
                                                       : F_(row[1], row[0], column[1]);
            }
    }
    else if (vertical || horizontal || corner)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i)
                at(cx + dx * i, cy + dy * j) = uint8_t(vertical     ? row[i + 1]
                                                       : horizontal ? column[j + 1]
                                                                    : row[0]);
}

// Half-open ranges, so ranges that merely touch do not overlap: 0..7 and 8..15 give false.
bool Overlaps_(int32_t a0, int32_t aSize, int32_t b0, int32_t bSize)
{
    return a0 < b0 + bSize && b0 < a0 + aSize;
}

/* The 3:2 luma filter of one direction's reference position. */
int32_t Tap4_(const int8_t* f, const int32_t* v)
{
    return f[0] * v[0] + f[1] * v[1] + f[2] * v[2] + f[3] * v[3];
}

} // namespace

// Runs fn once for each state byte among concurrent callers, and returns only when its work is
// finished. The byte goes from 0 (not started) to 1 (running) to 2 (done), so it must be zero
// before the first call for new data. Without a state fn simply runs.
void ZelSvcOnceShared_(uint8_t* state, void (*fn)(void*), void* arg)
{
    if (state == NULL)
    {
        fn(arg);
        return;
    }
    std::atomic_ref<uint8_t> s(*state);
    uint8_t seen = 0;
    if (s.compare_exchange_strong(seen, 1, std::memory_order_acq_rel, std::memory_order_acquire))
    {
        fn(arg);
        // The release store pairs with the acquire loads of the others, so whoever sees 2 also
        // sees the samples fn wrote.
        s.store(2, std::memory_order_release);
        s.notify_all();
        return;
    }
    // A failed exchange has left the current value in seen, so a finished job skips the loop.
    // Otherwise the wait sleeps while the byte still equals seen, and the reload checks what it
    // became.
    while (seen != 2)
    {
        s.wait(seen, std::memory_order_acquire);
        seen = s.load(std::memory_order_acquire);
    }
}

// Four quarters for each macroblock, over a grid widened by the whole macroblocks that fit in the
// padding. 20 by 15 macroblocks with 32 samples of padding give 4 * 24 * 19 = 1824. The index
// computed in ZelSvcIntraPredict3To2_ relies on the same layout.
uint64_t ZelSvcQuarterStateCount_(uint32_t widthInMbs, uint32_t heightInMbs, uint32_t lumaPadding)
{
    const uint64_t margin = lumaPadding / 16;
    return 4 * (widthInMbs + 2 * margin) * (heightInMbs + 2 * margin);
}

void ZelSvcIntraPredict3To2_(const ZelH264InterLayerGeometry*, const ZelSvcScaling* scaling,
                             const ZelSvcIntraSource* source, uint32_t x, uint32_t y, ZelSvcWorkArea* work,
                             ZelBool, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t lumaStride,
                             int32_t chromaStride, uint8_t* quarterStates)
{
    ZelPaddedImage* pic = source->picture;
    const int32_t x0 = int32_t(2 * x / 3), y0 = int32_t(2 * y / 3);
    const uint32_t px = x % 3, py = y % 3;

    /* Reference positions of the outputs, and the windows that hold their taps. */
    int32_t lumaX[16], lumaY[16], chromaX[8], chromaY[8];
    for (int32_t k = 0; k < 16; ++k)
    {
        lumaX[k] = ZelSvcRefPosition16_(&scaling[0], 0, 16 * int32_t(x) + k);
        lumaY[k] = ZelSvcRefPosition16_(&scaling[0], 1, 16 * int32_t(y) + k);
    }
    for (int32_t k = 0; k < 8; ++k)
    {
        chromaX[k] = ZelSvcRefPosition16_(&scaling[1], 0, 8 * int32_t(x) + k);
        chromaY[k] = ZelSvcRefPosition16_(&scaling[1], 1, 8 * int32_t(y) + k);
    }
    // The luma window begins one sample before the first integer position, because the four-tap
    // filter reaches back by one; chroma is bilinear and needs no such lead. The arithmetic shift
    // rounds negative positions down.
    const int32_t wx = (lumaX[0] >> 4) - 1, wy = (lumaY[0] >> 4) - 1;
    const int32_t wcx = chromaX[0] >> 4, wcy = chromaY[0] >> 4;

    /* Reference macroblocks that the macroblock covers (only intra ones count for I_BL). */
    bool covered[2][2] = {{false, false}, {false, false}};
    for (uint32_t b = 0; b < 4; ++b)
        for (uint32_t c = 0; c < 4; ++c)
        {
            const uint32_t ox = SourceBlock_(px, b) >> 2, oy = SourceBlock_(py, c) >> 2;
            const ZelH264MbData* m = MbAt_(source, x0 + int32_t(ox), y0 + int32_t(oy));
            covered[oy][ox] = covered[oy][ox] || (m != NULL && IsIntra_(m->typeCode));
        }
    auto isCovered = [&](int32_t mx, int32_t my)
    {
        const int32_t ox = mx - x0, oy = my - y0;
        return ox >= 0 && ox < 2 && oy >= 0 && oy < 2 && covered[oy][ox];
    };
    auto usable = [&](int32_t mx, int32_t my)
    {
        // Beyond the picture this ends up false, so the part of the window lying in the margins is
        // constructed there.
        if (isCovered(mx, my))
            return true;
        const ZelH264MbData* m = MbAt_(source, mx, my);
        return m != NULL && (m->typeCode & 0x7F) != ZEL_H264_MB_P_INTER;
    };

    const Plane_ planes[3] = {
        {pic->luma, pic->lumaStride}, {pic->u, pic->chromaStride}, {pic->v, pic->chromaStride}};
    const int32_t lumaPad = pic->lumaPadding, chromaPad = pic->chromaPadding;
    const int32_t margin = lumaPad / 16, gridWidth = int32_t(source->widthInMbs) + 2 * margin;
    for (int32_t my = wy >> 4; my <= (wy + 15) >> 4; ++my)
        for (int32_t mx = wx >> 4; mx <= (wx + 15) >> 4; ++mx)
        {
            if (usable(mx, my))
                continue;
            /* Beyond the picture only as far as its margins reach. */
            if (16 * mx < -lumaPad || 16 * my < -lumaPad || 16 * mx + 16 > int32_t(pic->width) + lumaPad ||
                16 * my + 16 > int32_t(pic->height) + lumaPad || 8 * mx < -chromaPad || 8 * my < -chromaPad ||
                8 * mx + 8 > int32_t(pic->width / 2) + chromaPad ||
                8 * my + 8 > int32_t(pic->height / 2) + chromaPad)
                continue;
            // Only quarters reached by the luma or the chroma window are built, and they are
            // written into the reference picture, which must therefore be writable.
            for (int32_t q = 0; q < 4; ++q)
            {
                const int32_t qx = q & 1, qy = q >> 1;
                if (!(Overlaps_(16 * mx + 8 * qx, 8, wx, 16) && Overlaps_(16 * my + 8 * qy, 8, wy, 16)) &&
                    !(Overlaps_(8 * mx + 4 * qx, 4, wcx, 8) && Overlaps_(8 * my + 4 * qy, 4, wcy, 8)))
                    continue;
                /* Usability depends on the records alone, so every macroblock that reaches the quarter
                   would construct the same samples: the first does, with both planes, and the others
                   on other slices wait for it. */
                struct Job_
                {
                    const Plane_* planes;
                    int32_t mx, my, qx, qy;
                    bool vertical, horizontal, corner;
                } job = {planes, mx, my, qx, qy, false, false, false};
                // dx and dy point into the macroblock, so subtracting them leads to the neighbours
                // on this quarter's outer side.
                const int32_t dx = qx ? -1 : 1, dy = qy ? -1 : 1;
                job.vertical = usable(mx, my - dy);
                job.horizontal = usable(mx - dx, my);
                job.corner = usable(mx - dx, my - dy);
                uint8_t* state = NULL;
                if (quarterStates != NULL && mx + margin >= 0 && mx + margin < gridWidth && my + margin >= 0 &&
                    my + margin < int32_t(source->heightInMbs) + 2 * margin)
                    state = &quarterStates[4 * ((my + margin) * gridWidth + mx + margin) + q];
                // The job may live on this stack frame, since the call returns only after the work
                // is done. It has to finish before the windows are copied below.
                ZelSvcOnceShared_(
                    state,
                    [](void* arg)
                    {
                        const Job_& j = *static_cast<const Job_*>(arg);
                        const int32_t ddx = j.qx ? -1 : 1, ddy = j.qy ? -1 : 1;
                        ConstructQuarter_(j.planes[0], 8, 16 * j.mx + 15 * j.qx, 16 * j.my + 15 * j.qy, ddx, ddy,
                                          j.vertical, j.horizontal, j.corner);
                        for (uint32_t c = 1; c < 3; ++c)
                            ConstructQuarter_(j.planes[c], 4, 8 * j.mx + 7 * j.qx, 8 * j.my + 7 * j.qy, ddx,
                                              ddy, j.vertical, j.horizontal, j.corner);
                    },
                    &job);
            }
        }

    ZelCopy16x16_(pic->luma + wy * pic->lumaStride + wx, pic->lumaStride, work->luma, 16);
    ZelCopy8x8_(pic->u + wcy * pic->chromaStride + wcx, pic->chromaStride, work->cb, 8);
    ZelCopy8x8_(pic->v + wcy * pic->chromaStride + wcx, pic->chromaStride, work->cr, 8);

    /* Luma: the four-tap filter vertically into 16-bit values, then horizontally. */
    int16_t* column = work->filtered;
    for (int32_t j = 0; j < 16; ++j)
    {
        const int32_t r = (lumaY[j] >> 4) - 1 - wy;
        const int8_t* f = kZelSvcLumaFilter[lumaY[j] & 15];
        for (int32_t c = 0; c < 16; ++c)
        {
            const int32_t v[4] = {work->luma[16 * r + c], work->luma[16 * (r + 1) + c],
                                  work->luma[16 * (r + 2) + c], work->luma[16 * (r + 3) + c]};
            // Stays within 16 bits: the positive taps of a row sum to at most 38 and the negative
            // ones to -6, so values run from -1530 to 9690.
            column[16 * j + c] = int16_t(Tap4_(f, v));
        }
    }
    for (int32_t j = 0; j < 16; ++j)
        for (int32_t i = 0; i < 16; ++i)
        {
            const int32_t c = (lumaX[i] >> 4) - 1 - wx;
            const int16_t* s = column + 16 * j + c;
            const int32_t v[4] = {s[0], s[1], s[2], s[3]};
            // Removes the gain of 32 * 32 with rounding. The clamp is needed because negative taps
            // can overshoot at sharp edges.
            const int32_t value = (Tap4_(kZelSvcLumaFilter[lumaX[i] & 15], v) + 512) >> 10;
            dstY[j * lumaStride + i] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    /* Chroma: bilinear, horizontally into 16-bit values, then vertically. */
    const uint8_t* windows[2] = {work->cb, work->cr};
    uint8_t* outs[2] = {dstCb, dstCr};
    for (uint32_t p = 0; p < 2; ++p)
    {
        const uint8_t* w = windows[p];
        // Placed behind the 256 luma values, so the scratch buffer must hold at least 320 entries.
        int16_t* rows = work->filtered + 256;
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t i = 0; i < 8; ++i)
            {
                const int32_t c = (chromaX[i] >> 4) - wcx, phase = chromaX[i] & 15;
                // At the window's last column the sample stands in for its own right neighbour
                // instead of being read from the next row.
                const int32_t right = c + 1 < 8 ? w[8 * r + c + 1] : w[8 * r + c];
                rows[8 * r + i] = int16_t((16 - phase) * w[8 * r + c] + phase * right);
            }
        for (int32_t j = 0; j < 8; ++j)
        {
            const int32_t r = (chromaY[j] >> 4) - wcy, phase = chromaY[j] & 15;
            const int32_t below = r + 1 < 8 ? r + 1 : r;
            for (int32_t i = 0; i < 8; ++i)
                outs[p][j * chromaStride + i] =
                    uint8_t(((16 - phase) * rows[8 * r + i] + phase * rows[8 * below + i] + 128) >> 8);
        }
    }
}

// Intra prediction for layers of equal size: the reference macroblock's samples are taken over
// unfiltered, located through the offsets in its record.
void ZelSvcIntraCopy_(const ZelPaddedImage* picture, const ZelH264MbData* ref, uint8_t* dstY, uint8_t* dstCb,
                      uint8_t* dstCr, int32_t lumaStride, int32_t chromaStride)
{
    ZelCopy16x16_(picture->luma + ref->lumaOffset, picture->lumaStride, dstY, lumaStride);
    ZelCopy8x8_(picture->u + ref->chromaOffset, picture->chromaStride, dstCb, chromaStride);
    ZelCopy8x8_(picture->v + ref->chromaOffset, picture->chromaStride, dstCr, chromaStride);
}
