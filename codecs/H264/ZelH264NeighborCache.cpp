/*
 * Collects what the macroblocks to the left (A), above (B), above right (C) and above left (D)
 * lend to the current one, and predicts motion vectors from it. The loaders fill small grids whose
 * row 0 and column 0 hold the neighbours and whose inner cells belong to the current macroblock;
 * the predictors then read the vector and reference grids. The CAVLC loader fills those two alone,
 * while the CABAC loader adds vector differences, coded-block flags and context increments in two
 * steps that must run in order. P_Skip prediction also has a form that reads the neighbours'
 * records directly, and the per-macroblock availability flags are updated here when a slice
 * starts.
 */
#include "codecs/H264/ZelH264NeighborCache.h"

#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

// Lets a single function use SSE2 intrinsics whatever target the rest is built for.
#define SSE2_ __attribute__((target("sse2")))

// Stops the build when the cleared part changes size, for instance through padding between the
// grids.
static_assert(ZEL_H264_NEIGHBOR_CACHE_CLEARED_BYTES == 295, "the cleared grids are packed");

namespace
{

void SliceNeighborInitC_(ZelH264NeighborCache* cache)
{
    // The cleared grids lie at the start of the structure, so one run of bytes covers them; what
    // follows them is left alone.
    memset(cache, 0, ZEL_H264_NEIGHBOR_CACHE_CLEARED_BYTES);
}

/* Whole 16-byte stores; the last one overlaps its predecessor so that no byte past the grids is
   touched. */
SSE2_ void SliceNeighborInitSse2i_(ZelH264NeighborCache* cache)
{
    constexpr size_t kBytes = ZEL_H264_NEIGHBOR_CACHE_CLEARED_BYTES;
    uint8_t* p = reinterpret_cast<uint8_t*>(cache);
    const __m128i zero = _mm_setzero_si128();
    // For 295 bytes this makes 18 stores, up to byte 287; the final one covers bytes 279 to 294.
    for (size_t at = 0; at + 16 <= kBytes; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + kBytes - 16), zero);
}

bool IsInter_(const ZelH264MbData* n)
{
    // Relies on the order of the type codes: the intra ones come first, up to
    // ZEL_H264_MB_MAX_INTRA.
    return n->typeCode > ZEL_H264_MB_MAX_INTRA;
}

bool IsSkip_(const ZelH264MbData* n)
{
    return n->typeCode == ZEL_H264_MB_P_SKIP || n->typeCode == ZEL_H264_MB_B_SKIP;
}

/* Partition part of neighbour n for the CABAC grids: its reference index (or intra), the one that
   counts for ref_idx contexts in *aboveZero, and the vectors and differences of its blocks first and
   second (when secondMv is given) where it has a reference. */
inline uint8_t LoadPartCabac_(const ZelH264MbData* n, uint32_t part, uint32_t first, uint32_t second,
                              ZelH264Mv* firstMv, ZelH264Mv* secondMv, ZelH264Mv* firstMvd,
                              ZelH264Mv* secondMvd, uint8_t* aboveZero)
{
    // An intra neighbour leaves *aboveZero at the caller's initial value, and its vectors and
    // differences at the zeros of the cleared grid.
    if (!IsInter_(n))
        return ZEL_H264_REF_INTRA;
    // An index that was inferred counts as 0 for the ref_idx contexts: with index 2 and
    // base_mode_flag set, 2 is returned for vector prediction while *aboveZero becomes 0.
    const uint8_t ref = n->ref_idx_l0[part];
    *aboveZero = n->base_mode_flag || n->motion_prediction_flag_l0[part] ? 0 : ref;
    // Values from 64 up are not reference indices, so no vector goes with them and the grid keeps
    // its zeros.
    if (ref < 64)
    {
        *firstMv = n->mv[first];
        if (secondMv != NULL)
            *secondMv = n->mv[second];
        /* A skipped neighbour sent no difference. */
        if (!IsSkip_(n))
        {
            *firstMvd = n->mvd[first];
            if (secondMv != NULL)
                *secondMvd = n->mvd[second];
        }
    }
    return ref;
}

/* Written out per neighbour, as the CAVLC loader is: this runs for every CABAC macroblock. */
void LoadMotion_(const ZelH264MbData* mb, uint32_t flags, uint32_t width, ZelH264NeighborCache* c)
{
    // In both vector grids, row 0 holds D in column 0, B in columns 1 to 4 and C in column 5; rows
    // 1 to 4 of column 0 hold A.
    ZelH264Mv(*mv)[6] = c->mv;
    ZelH264Mv(*mvd)[6] = c->mvd;
    constexpr uint8_t kNone = ZEL_H264_REF_UNAVAILABLE;
    // Each name joins the neighbour's letter with the number of its 8x8 partition; the z names
    // hold the values for the ref_idx contexts. All start as unavailable, so a missing neighbour
    // needs no further step.
    uint8_t a1 = kNone, a3 = kNone, b2 = kNone, b3 = kNone, c2 = kNone, d3 = kNone;
    uint8_t a1z = kNone, a3z = kNone, b2z = kNone, b3z = kNone, c2z = kNone, d3z = kNone;
    if (flags & ZEL_H264_AVAIL_LEFT)
    {
        // The right column of the left macroblock touches the current one: blocks 5, 7, 13 and 15
        // from top to bottom, in partitions 1 and 3.
        const ZelH264MbData* n = mb - 1;
        a1 = LoadPartCabac_(n, 1, 5, 7, &mv[1][0], &mv[2][0], &mvd[1][0], &mvd[2][0], &a1z);
        a3 = LoadPartCabac_(n, 3, 13, 15, &mv[3][0], &mv[4][0], &mvd[3][0], &mvd[4][0], &a3z);
    }
    if (flags & ZEL_H264_AVAIL_TOP)
    {
        // From above it is the bottom row, blocks 10, 11, 14 and 15 from left to right, in
        // partitions 2 and 3.
        const ZelH264MbData* n = mb - width;
        b2 = LoadPartCabac_(n, 2, 10, 11, &mv[0][1], &mv[0][2], &mvd[0][1], &mvd[0][2], &b2z);
        b3 = LoadPartCabac_(n, 3, 14, 15, &mv[0][3], &mv[0][4], &mvd[0][3], &mvd[0][4], &b3z);
    }
    // Of the corner neighbours a single block touches: lower left (10) for C, lower right (15) for
    // D.
    if (flags & ZEL_H264_AVAIL_TOP_RIGHT)
        c2 = LoadPartCabac_(mb - width + 1, 2, 10, 0, &mv[0][5], NULL, &mvd[0][5], NULL, &c2z);
    if (flags & ZEL_H264_AVAIL_TOP_LEFT)
        d3 = LoadPartCabac_(mb - width - 1, 3, 15, 0, &mv[0][0], NULL, &mvd[0][0], NULL, &d3z);
    /* The current partitions keep the 0 of the cleared grid; column 3 is never available. */
    c->refIdx[0][0] = d3;
    c->refIdx[0][1] = b2;
    c->refIdx[0][2] = b3;
    c->refIdx[0][3] = c2;
    c->refIdx[1][0] = a1;
    c->refIdx[2][0] = a3;
    c->refIdx[1][3] = c->refIdx[2][3] = kNone;
    c->refIdxAboveZero[0][0] = d3z;
    c->refIdxAboveZero[0][1] = b2z;
    c->refIdxAboveZero[0][2] = b3z;
    c->refIdxAboveZero[0][3] = c2z;
    c->refIdxAboveZero[1][0] = a1z;
    c->refIdxAboveZero[2][0] = a3z;
    c->refIdxAboveZero[1][3] = c->refIdxAboveZero[2][3] = kNone;
}

/* Coded-block flags of neighbour blocks (luma 0..15, Cb AC 16..19, Cr AC 20..23) into the grids, each
   neighbour written out: an I_PCM neighbour lends 1 for every block, a skipped one (whose flags its
   record does not hold) the 0 of the cleared grid. */
inline uint8_t Cbf_(const ZelH264MbData* n, bool pcm, uint32_t block)
{
    return pcm ? 1 : n->coded_block_flag[block];
}

// Writes nothing for a missing or skipped neighbour, so the grids must have been cleared
// beforehand.
void LoadCodedBlockFlags_(const ZelH264MbData* mb, uint32_t flags, uint32_t width, ZelH264NeighborCache* c)
{
    if ((flags & ZEL_H264_AVAIL_LEFT) && !IsSkip_(mb - 1))
    {
        // The touching blocks are the right column again. Chroma has 2x2 blocks per plane, so its
        // right column is the plane's first number plus 1 and plus 3: 17 and 19 for Cb, 21 and 23
        // for Cr.
        const ZelH264MbData* a = mb - 1;
        const bool pcm = a->typeCode == ZEL_H264_MB_I_PCM;
        c->cbfLuma[1][0] = Cbf_(a, pcm, 5);
        c->cbfLuma[2][0] = Cbf_(a, pcm, 7);
        c->cbfLuma[3][0] = Cbf_(a, pcm, 13);
        c->cbfLuma[4][0] = Cbf_(a, pcm, 15);
        c->cbfCb[1][0] = Cbf_(a, pcm, 17);
        c->cbfCb[2][0] = Cbf_(a, pcm, 19);
        c->cbfCr[1][0] = Cbf_(a, pcm, 21);
        c->cbfCr[2][0] = Cbf_(a, pcm, 23);
    }
    if ((flags & ZEL_H264_AVAIL_TOP) && !IsSkip_(mb - width))
    {
        // The bottom row: the last two of a chroma plane's four blocks, 18 and 19 or 22 and 23.
        const ZelH264MbData* b = mb - width;
        const bool pcm = b->typeCode == ZEL_H264_MB_I_PCM;
        c->cbfLuma[0][1] = Cbf_(b, pcm, 10);
        c->cbfLuma[0][2] = Cbf_(b, pcm, 11);
        c->cbfLuma[0][3] = Cbf_(b, pcm, 14);
        c->cbfLuma[0][4] = Cbf_(b, pcm, 15);
        c->cbfCb[0][1] = Cbf_(b, pcm, 18);
        c->cbfCb[0][2] = Cbf_(b, pcm, 19);
        c->cbfCr[0][1] = Cbf_(b, pcm, 22);
        c->cbfCr[0][2] = Cbf_(b, pcm, 23);
    }
    if ((flags & ZEL_H264_AVAIL_TOP_LEFT) && !IsSkip_(mb - width - 1))
    {
        const ZelH264MbData* d = mb - width - 1;
        const bool pcm = d->typeCode == ZEL_H264_MB_I_PCM;
        c->cbfLuma[0][0] = Cbf_(d, pcm, 15);
        c->cbfCb[0][0] = Cbf_(d, pcm, 19);
        c->cbfCr[0][0] = Cbf_(d, pcm, 23);
    }
}

/* The condition terms of A (weight 1) and B (weight 2 where a context adds them that way). */
void LoadConditionTerms_(const ZelH264MbData* mb, uint32_t flags, uint32_t width, ZelH264NeighborCache* c)
{
    // A missing neighbour becomes NULL and adds 0 to every term below.
    const ZelH264MbData* a = flags & ZEL_H264_AVAIL_LEFT ? mb - 1 : NULL;
    const ZelH264MbData* b = flags & ZEL_H264_AVAIL_TOP ? mb - width : NULL;
    c->mbSkipCtxIdxInc = uint8_t((a && !IsSkip_(a)) + (b && !IsSkip_(b)));
    c->mbTypeICtxIdxInc =
        uint8_t((a && a->typeCode >= ZEL_H264_MB_I_16X16) + (b && b->typeCode >= ZEL_H264_MB_I_16X16));

    // I_PCM is handled apart from the coded block pattern: its chroma counts as coded and its luma
    // as having no empty quadrant.
    const bool aPcm = a && a->typeCode == ZEL_H264_MB_I_PCM, bPcm = b && b->typeCode == ZEL_H264_MB_I_PCM;
    const uint32_t cbpA = a ? a->coded_block_pattern : 0, cbpB = b ? b->coded_block_pattern : 0;
    const bool aLuma = a && !aPcm, bLuma = b && !bPcm;
    // A term is 1 where the touching quadrant has no coded luma: quadrants 1 and 3 of A, 2 and 3
    // of B. With a pattern of 13 (binary 1101) in A, bit 1 is clear and gives 1, bit 3 is set and
    // gives 0.
    c->cbpLumaCondA[0] = uint8_t(aLuma && !(cbpA & 2));
    c->cbpLumaCondA[1] = uint8_t(aLuma && !(cbpA & 8));
    c->cbpLumaCondB[0] = uint8_t(bLuma && !(cbpB & 4));
    c->cbpLumaCondB[1] = uint8_t(bLuma && !(cbpB & 8));
    // The bits from 4 up hold the chroma part: 0 for none, 2 where AC is coded as well. With 2 in
    // A and 1 in B, the first bin gets 1 + 2 = 3 and the second 1 + 0 + 4 = 5.
    const uint32_t chromaA = cbpA >> 4, chromaB = cbpB >> 4;
    c->cbpChromaBin0 = uint8_t((aPcm || (a && chromaA != 0)) + 2 * (bPcm || (b && chromaB != 0)));
    c->cbpChromaBin1 = uint8_t((aPcm || (a && chromaA == 2)) + 2 * (bPcm || (b && chromaB == 2)) + 4);

    // Type codes above I_16X16, inter ones among them, count as 0, so a stale
    // intra_chroma_pred_mode in their records does no harm.
    auto chromaMode = [](const ZelH264MbData* n)
    { return n && n->typeCode <= ZEL_H264_MB_I_16X16 && n->intra_chroma_pred_mode != 0; };
    c->intraChromaPredModeCtxIdxInc = uint8_t(chromaMode(a) + chromaMode(b));
    // Flags 24 to 26 follow the 24 block flags of the record. The skip test keeps the flags of a
    // skipped neighbour from being read; each increment lies between 0 and 3.
    for (uint32_t k = 0; k < 3; ++k)
    {
        auto dc = [k](const ZelH264MbData* n, bool pcm)
        { return pcm || (n && !IsSkip_(n) && n->coded_block_flag[24 + k]); };
        c->cbfDcCtxIdxInc[k] = uint8_t(dc(a, aPcm) + 2 * dc(b, bPcm));
    }
    /* A neighbour that is missing counts as one that took its mode from the base layer. */
    c->baseModeCtxIdxInc = uint8_t((a && !a->base_mode_flag) + (b && !b->base_mode_flag));
}

int16_t Median_(int16_t a, int16_t b, int16_t c)
{
    // Sorts a and b, then clamps c between them: for 5, -2 and 9 the bounds are -2 and 5, and the
    // median is 5.
    const int16_t lo = a < b ? a : b, hi = a < b ? b : a;
    return c < lo ? lo : c > hi ? hi : c;
}

// Column and row of a 4x4 block by its z-scan number: block 6 lies in column 2 of row 1.
constexpr uint8_t kBlockX_[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kBlockY_[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

/* The reference index that covers a motion-vector grid position. */
uint8_t RefAt_(const uint8_t (*refIdx)[4], uint32_t row, uint32_t col)
{
    // References are stored per 8x8 partition, so vector rows 1 and 2 share reference row 1, and
    // rows 3 and 4 share row 2. Row 0 maps to itself, and column 5 to column 3.
    return refIdx[(row + 1) / 2][(col + 1) / 2];
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_NEIGHBOR)

namespace
{

/* The reference index of partition part of neighbour n, or intra; its blocks' vectors go to the grid
   where it has one. */
inline uint8_t LoadPart_(const ZelH264MbData* n, uint32_t part, uint32_t first, uint32_t second,
                         ZelH264Mv* firstOut, ZelH264Mv* secondOut)
{
    // Vectors are written for a real reference index alone; in the other cases the grid keeps the
    // zeros its caller stored.
    if (!IsInter_(n))
        return ZEL_H264_REF_INTRA;
    const uint8_t ref = n->ref_idx_l0[part];
    if (ref < 64)
    {
        *firstOut = n->mv[first];
        if (secondOut != NULL)
            *secondOut = n->mv[second];
    }
    return ref;
}

} // namespace

/* The CAVLC loader written out per neighbour, its reference rows stored whole: the decoder and the
   encoder call it for every macroblock. */
void ZelMbNeighborsLoad_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs,
                         ZelH264NeighborCache* cache)
{
    // Clears the vectors alone. The reference grid is overwritten in full below, and the CABAC
    // grids keep whatever they held.
    memset(cache->mv, 0, sizeof(cache->mv));
    ZelH264Mv(*mv)[6] = cache->mv;
    uint8_t a1 = ZEL_H264_REF_UNAVAILABLE, a3 = ZEL_H264_REF_UNAVAILABLE, b2 = ZEL_H264_REF_UNAVAILABLE,
            b3 = ZEL_H264_REF_UNAVAILABLE, c2 = ZEL_H264_REF_UNAVAILABLE, d3 = ZEL_H264_REF_UNAVAILABLE;
    if (flags & ZEL_H264_AVAIL_LEFT)
    {
        const ZelH264MbData* n = mb - 1;
        a1 = LoadPart_(n, 1, 5, 7, &mv[1][0], &mv[2][0]);
        a3 = LoadPart_(n, 3, 13, 15, &mv[3][0], &mv[4][0]);
    }
    if (flags & ZEL_H264_AVAIL_TOP)
    {
        const ZelH264MbData* n = mb - widthInMbs;
        b2 = LoadPart_(n, 2, 10, 11, &mv[0][1], &mv[0][2]);
        b3 = LoadPart_(n, 3, 14, 15, &mv[0][3], &mv[0][4]);
    }
    if (flags & ZEL_H264_AVAIL_TOP_RIGHT)
        c2 = LoadPart_(mb - widthInMbs + 1, 2, 10, 0, &mv[0][5], NULL);
    if (flags & ZEL_H264_AVAIL_TOP_LEFT)
        d3 = LoadPart_(mb - widthInMbs - 1, 3, 15, 0, &mv[0][0], NULL);
    /* Rows of four bytes, lowest address first; the current partitions read 0 and column 3 is never
       available. */
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "column 0 is the low byte of a row");
    // Row 1, for example, becomes a1, 0, 0, unavailable. The shifts put column 0 into the lowest
    // byte, so one copy of 12 bytes fills the 3x4 grid.
    const uint32_t rows[3] = {uint32_t(d3) | uint32_t(b2) << 8 | uint32_t(b3) << 16 | uint32_t(c2) << 24,
                              uint32_t(a1) | uint32_t(ZEL_H264_REF_UNAVAILABLE) << 24,
                              uint32_t(a3) | uint32_t(ZEL_H264_REF_UNAVAILABLE) << 24};
    memcpy(cache->refIdx, rows, sizeof(rows));
}

void ZelMbNeighborsLoadCabac_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs,
                              ZelH264NeighborCache* cache)
{
    // The motion step clears the grids that the coded step relies on, so the two cannot change
    // places.
    ZelMbNeighborsLoadCabacMotion_(mb, flags, widthInMbs, cache);
    ZelMbNeighborsLoadCabacCoded_(mb, flags, widthInMbs, cache);
}

void ZelMbNeighborsLoadCabacMotion_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs,
                                    ZelH264NeighborCache* cache)
{
    ZelSliceNeighborInit_(cache);
    LoadMotion_(mb, flags, widthInMbs, cache);
    const ZelH264MbData* a = flags & ZEL_H264_AVAIL_LEFT ? mb - 1 : NULL;
    const ZelH264MbData* b = flags & ZEL_H264_AVAIL_TOP ? mb - widthInMbs : NULL;
    // LoadConditionTerms_ works out the same value again; having it here makes the skip context
    // ready after the motion step alone.
    cache->mbSkipCtxIdxInc = uint8_t((a && !IsSkip_(a)) + (b && !IsSkip_(b)));
}

// Does not clear anything: run without the motion step before it, it would leave flags of an
// earlier macroblock where a neighbour is missing or skipped.
void ZelMbNeighborsLoadCabacCoded_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs,
                                   ZelH264NeighborCache* cache)
{
    LoadCodedBlockFlags_(mb, flags, widthInMbs, cache);
    LoadConditionTerms_(mb, flags, widthInMbs, cache);
}

namespace
{

/* Inline so that a caller's constant partition shape folds its block lookups and edge tests away. */
[[gnu::always_inline]] inline void MvPredictAt_(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4],
                                                ZelBool is16x8, ZelBool is8x16, uint8_t ref,
                                                uint32_t partition, uint32_t firstBlock, uint32_t widthMinus1,
                                                ZelH264Mv* out)
{
    // The grids have one extra row and column in front, so block (x, y) itself sits at [y + 1][x +
    // 1], A at [y + 1][x] and B at [y][x + 1].
    const uint32_t x = kBlockX_[firstBlock & 15], y = kBlockY_[firstBlock & 15];
    const ZelH264Mv mvA = mv[y + 1][x], mvB = mv[y][x + 1];
    const uint8_t refA = RefAt_(refIdx, y + 1, x), refB = RefAt_(refIdx, y, x + 1);
    // C lies one column past the partition's right edge in the row above. For an 8x8 partition at
    // block 4, x is 2 and widthMinus1 is 1, so C is row 0, column 5: the upper-right macroblock.
    // Where C cannot be used, the column falls back to x, which is D.
    uint32_t cRow = y, cCol = x + widthMinus1 + 2;
    /* The upper-right of blocks 3 and 11 lies in a partition decoded later. */
    if (cCol > 5 || RefAt_(refIdx, cRow, cCol) == ZEL_H264_REF_UNAVAILABLE ||
        (cCol == 3 && (cRow == 1 || cRow == 3)))
        cCol = x;
    const ZelH264Mv mvC = mv[cRow][cCol];
    const uint8_t refC = RefAt_(refIdx, cRow, cCol);

    // The two halves of a divided macroblock prefer one neighbour: B for the upper and A for the
    // lower half, A for the left and C for the right. If its reference differs, the general rule
    // below decides.
    if (is16x8)
    {
        if (partition == 0 && refB == ref)
            return (void)(*out = mvB);
        if (partition != 0 && refA == ref)
            return (void)(*out = mvA);
    }
    else if (is8x16)
    {
        if (partition == 0 && refA == ref)
            return (void)(*out = mvA);
        if (partition != 0 && refC == ref)
            return (void)(*out = mvC);
    }
    const uint32_t matches = (refA == ref) + (refB == ref) + (refC == ref);
    // One neighbour with the same reference decides alone. With two or three, the median runs over
    // all three vectors, including the one whose reference differs; a neighbour without a
    // reference takes part as zero. When nothing but A is available, its vector is taken
    // unchanged.
    if (matches == 1)
        *out = refA == ref ? mvA : refB == ref ? mvB : mvC;
    else if (matches == 0 && refB == ZEL_H264_REF_UNAVAILABLE && refC == ZEL_H264_REF_UNAVAILABLE &&
             refA != ZEL_H264_REF_UNAVAILABLE)
        *out = mvA;
    else
        *out = {Median_(mvA.x, mvB.x, mvC.x), Median_(mvA.y, mvB.y, mvC.y)};
}

} // namespace

// A, B and C may lie inside the current macroblock, so the caller has to store the vectors and
// references of earlier partitions in the grids before it predicts a later one. Quadrant 3, for
// example, reads A at mv[3][2] and B at mv[2][3].
void ZelMvPredict_(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], ZelBool is16x8, ZelBool is8x16,
                   uint8_t ref, uint32_t partition, uint32_t firstBlock, uint32_t widthMinus1, ZelH264Mv* out)
{
    MvPredictAt_(mv, refIdx, is16x8, is8x16, ref, partition, firstBlock, widthMinus1, out);
}

void ZelMvPredict16x16_(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], uint8_t ref, ZelH264Mv* out)
{
    // The whole macroblock starts at block 0 and is four blocks wide, so C comes from the
    // upper-right macroblock or, without one, D from the upper-left.
    MvPredictAt_(mv, refIdx, ZEL_FALSE, ZEL_FALSE, ref, 0, 0, 3, out);
}

void ZelMvPredict8x8_(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], uint8_t ref, uint32_t q,
                      ZelH264Mv* out)
{
    // The first block is 4 * q, but it is spelled out per case so that each inlined copy gets
    // constants.
    switch (q & 3)
    {
    case 0:
        return MvPredictAt_(mv, refIdx, ZEL_FALSE, ZEL_FALSE, ref, 0, 0, 1, out);
    case 1:
        return MvPredictAt_(mv, refIdx, ZEL_FALSE, ZEL_FALSE, ref, 1, 4, 1, out);
    case 2:
        return MvPredictAt_(mv, refIdx, ZEL_FALSE, ZEL_FALSE, ref, 2, 8, 1, out);
    default:
        return MvPredictAt_(mv, refIdx, ZEL_FALSE, ZEL_FALSE, ref, 3, 12, 1, out);
    }
}

void ZelMvPredictPSkip_(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], uint32_t flags, ZelH264Mv* out)
{
    const ZelH264Mv zero = {0, 0};
    // P_Skip gets a zero vector if A or B is missing, or if either points to reference 0 with a
    // zero vector. Otherwise it is the 16x16 prediction for reference 0.
    const bool both = (flags & ZEL_H264_AVAIL_LEFT) && (flags & ZEL_H264_AVAIL_TOP);
    if (!both || (refIdx[1][0] == 0 && ZelMvEqual_(mv[1][0], zero)) ||
        (refIdx[0][1] == 0 && ZelMvEqual_(mv[0][1], zero)))
        *out = zero;
    else
        ZelMvPredict16x16_(mv, refIdx, 0, out);
}

void ZelH264MvPredict(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], ZelBool is16x8, ZelBool is8x16,
                      uint8_t ref, uint32_t partition, uint32_t firstBlock, uint32_t widthMinus1,
                      ZelH264Mv* out)
{
    ZelMvPredict_(mv, refIdx, is16x8, is8x16, ref, partition, firstBlock, widthMinus1, out);
}

void ZelH264MvPredictSkip(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], uint32_t flags,
                          ZelH264Mv* out)
{
    ZelMvPredictPSkip_(mv, refIdx, flags, out);
}

void ZelMbAvailMarkSliceStart_(uint8_t* avail, uint8_t* sliceStart, uint32_t firstMb, uint32_t widthInMbs,
                               uint32_t totalMbs)
{
    // A start outside the picture changes nothing, and a width of 0 returns before the modulo
    // below.
    if (firstMb >= totalMbs || widthInMbs == 0)
        return;
    const uint32_t s = firstMb;
    // The first macroblock of a slice has no earlier one in its slice, so its low four bits go;
    // the upper four are kept.
    avail[s] &= 0xF0;
    sliceStart[s] = 1;
    constexpr uint8_t kUpper = ZEL_H264_AVAIL_TOP | ZEL_H264_AVAIL_TOP_RIGHT | ZEL_H264_AVAIL_TOP_LEFT;
    // For the rest of one row's length the macroblocks above belong to an earlier slice. With a
    // width of 10 and a start at 23, this covers 24 to 32, as 33 is the first with the start right
    // above it. Another slice start or the end of the picture stops the run.
    uint32_t k = 1;
    for (; k < widthInMbs && s + k < totalMbs && !sliceStart[s + k]; ++k)
        avail[s + k] &= uint8_t(~kUpper);
    // The run was cut short, so the macroblocks corrected below are not reached by this slice or
    // do not exist.
    if (k < widthInMbs)
        return;
    /* A full row: below the start, the upper-right neighbour is the start itself. */
    if (s % widthInMbs != 0)
        avail[s + widthInMbs - 1] |= ZEL_H264_AVAIL_TOP_RIGHT;
    // In the example, 33 has 22 as its upper-left neighbour, which is still in the earlier slice.
    // The flag set just above belongs to 32, whose upper right is 23; it has to come after the
    // loop, which clears it.
    if (s + widthInMbs < totalMbs && !sliceStart[s + widthInMbs])
        avail[s + widthInMbs] &= uint8_t(~ZEL_H264_AVAIL_TOP_LEFT);
}

void ZelMvCopy16_(ZelH264Mv* dst, const ZelH264Mv* src)
{
    // One vector for each 4x4 block of a macroblock; the two arrays must not overlap.
    memcpy(dst, src, 16 * sizeof(ZelH264Mv));
}

ZelBool ZelMvEqual_(ZelH264Mv a, ZelH264Mv b)
{
    return a.x == b.x && a.y == b.y;
}

uint32_t ZelMvDistance_(ZelH264Mv a, ZelH264Mv b)
{
    // The differences are taken as int, so vectors at opposite ends of the 16-bit range do not
    // overflow: the sum is at most 131070.
    return uint32_t(abs(a.x - b.x) + abs(a.y - b.y));
}

// Applies the rule of ZelMvPredictPSkip_ without filling a cache, and stops reading neighbours as
// soon as the answer is known to be zero.
void ZelMvPredictPSkipFromMbs_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs, ZelH264Mv* out)
{
    // The result is zero from the start, so each early return below leaves the right answer.
    const ZelH264Mv zero = {0, 0};
    *out = zero;
    if (!(flags & ZEL_H264_AVAIL_LEFT) || !(flags & ZEL_H264_AVAIL_TOP))
        return;
    /* What the cache would hold for one neighbour block: its partition's reference (or intra), and its
       vector where that reference is one. */
    auto part = [](const ZelH264MbData* n, uint32_t partition, uint32_t block, ZelH264Mv* mv)
    {
        *mv = {0, 0};
        if (!IsInter_(n))
            return uint8_t(ZEL_H264_REF_INTRA);
        const uint8_t ref = n->ref_idx_l0[partition];
        if (ref < 64)
            *mv = n->mv[block];
        return ref;
    };
    ZelH264Mv mvA, mvB, mvC;
    // Partition 1 and block 5 are the cell that the grids hold at row 1, column 0: the top of the
    // left neighbour's right column.
    const uint8_t refA = part(mb - 1, 1, 5, &mvA);
    if (refA == 0 && ZelMvEqual_(mvA, zero))
        return;
    const uint8_t refB = part(mb - widthInMbs, 2, 10, &mvB);
    if (refB == 0 && ZelMvEqual_(mvB, zero))
        return;
    mvC = zero;
    uint8_t refC = ZEL_H264_REF_UNAVAILABLE;
    if (flags & ZEL_H264_AVAIL_TOP_RIGHT)
        refC = part(mb - widthInMbs + 1, 2, 10, &mvC);
    // D replaces C only when C is missing. An intra C counts as present, with a zero vector and no
    // matching reference.
    if (refC == ZEL_H264_REF_UNAVAILABLE)
    {
        mvC = zero;
        if (flags & ZEL_H264_AVAIL_TOP_LEFT)
            refC = part(mb - widthInMbs - 1, 3, 15, &mvC);
    }
    // The choice of MvPredictAt_ with reference 0 as the target: if A alone uses reference 0, its
    // vector is the result; with two or three matches it is the median per component.
    const uint32_t matches = (refA == 0) + (refB == 0) + (refC == 0);
    if (matches == 1)
        *out = refA == 0 ? mvA : refB == 0 ? mvB : mvC;
    else if (matches == 0 && refB == ZEL_H264_REF_UNAVAILABLE && refC == ZEL_H264_REF_UNAVAILABLE &&
             refA != ZEL_H264_REF_UNAVAILABLE)
        *out = mvA;
    else
        *out = {Median_(mvA.x, mvB.x, mvC.x), Median_(mvA.y, mvB.y, mvC.y)};
}
