#include "codecs/H264/ZelH264Deblock.h"

#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"

#include <stdlib.h>
#include <string.h>

namespace
{

constexpr uint8_t kAlpha_[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                 0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                                 15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                                 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta_[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 2,  2,
                                2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9, 10, 10,
                                11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
/* Per indexA, tC0 for bS 0 to 4 (0 where the filters take none). */
constexpr uint8_t kTc0_[52][5] = {
    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},   {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},   {0, 0, 0, 1, 0},   {0, 0, 0, 1, 0},   {0, 0, 0, 1, 0},
    {0, 0, 0, 1, 0},    {0, 0, 1, 1, 0},   {0, 0, 1, 1, 0},   {0, 1, 1, 1, 0},   {0, 1, 1, 1, 0},
    {0, 1, 1, 1, 0},    {0, 1, 1, 1, 0},   {0, 1, 1, 2, 0},   {0, 1, 1, 2, 0},   {0, 1, 1, 2, 0},
    {0, 1, 1, 2, 0},    {0, 1, 2, 3, 0},   {0, 1, 2, 3, 0},   {0, 2, 2, 3, 0},   {0, 2, 2, 4, 0},
    {0, 2, 3, 4, 0},    {0, 2, 3, 4, 0},   {0, 3, 3, 5, 0},   {0, 3, 4, 6, 0},   {0, 3, 4, 6, 0},
    {0, 4, 5, 7, 0},    {0, 4, 5, 8, 0},   {0, 4, 6, 9, 0},   {0, 5, 7, 10, 0},  {0, 6, 8, 11, 0},
    {0, 6, 8, 13, 0},   {0, 7, 10, 14, 0}, {0, 8, 11, 16, 0}, {0, 9, 12, 18, 0}, {0, 10, 13, 20, 0},
    {0, 11, 15, 23, 0}, {0, 13, 17, 25, 0}};
static_assert(kAlpha_[15] == 0 && kAlpha_[16] == 4 && kAlpha_[50] == 255, "alpha table");
static_assert(kBeta_[16] == 2 && kBeta_[51] == 18, "beta table");

/* The 4x4 blocks in edge order: z-scan numbers, 8x8 partitions and positions inside them; index 1
   for vertical edges (column by column), 0 for horizontal ones (row by row). */
constexpr uint8_t kBlocks_[2][16] = {{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
                                     {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15}};
constexpr uint8_t kPartitions_[2][16] = {{0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3},
                                         {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 3, 3, 1, 1, 3, 3}};
constexpr uint8_t kPositions_[2][16] = {{0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3},
                                        {0, 2, 0, 2, 1, 3, 1, 3, 0, 2, 0, 2, 1, 3, 1, 3}};

constexpr uint32_t kVertical_ = 1;

typedef uint8_t Bytes16_ __attribute__((vector_size(16)));
typedef uint32_t Words4_ __attribute__((vector_size(16)));

/* tC0 of 16 strengths at once, lanes 0..3 with the macroblock edge's indexA and the others with the
   internal edges': bS 0 and 4 take 0, as in the table, and the lookups of a byte each cost more than
   the whole filter step's set-up. */
struct Tc0Words_
{
    uint32_t of[52][3];
};

/* Per indexA, tC0 for bS 1 to 3 in every byte of a word. */
constexpr Tc0Words_ kTc0Words_ = []
{
    Tc0Words_ w = {};
    for (uint32_t i = 0; i < 52; ++i)
        for (uint32_t v = 1; v <= 3; ++v)
            w.of[i][v - 1] = kTc0_[i][v] * 0x01010101u;
    return w;
}();

Bytes16_ Tc0Of_(Bytes16_ bS, uint32_t edgeIndexA, uint32_t insideIndexA)
{
    Bytes16_ tC0 = {};
    const uint32_t* edge = kTc0Words_.of[edgeIndexA];
    const uint32_t* inside = kTc0Words_.of[insideIndexA];
    for (uint32_t v = 1; v <= 3; ++v)
    {
        const Words4_ row = {edge[v - 1], inside[v - 1], inside[v - 1], inside[v - 1]};
        tC0 |= Bytes16_(bS == uint8_t(v)) & Bytes16_(row);
    }
    return tC0;
}

constexpr int32_t Clip51_(int32_t x)
{
    return x < 0 ? 0 : x > 51 ? 51 : x;
}

/* A QP byte plus a filter offset as the slice header can give it lies within -128..382. */
constexpr int32_t kQpBias_ = 128;

struct Clipped_
{
    uint8_t of[512];
};

/* Clip51_ by the biased sum: a load where the thresholds of every plane and direction take four
   compares each. */
constexpr Clipped_ kClipped_ = []
{
    Clipped_ c = {};
    for (int32_t i = 0; i < 512; ++i)
        c.of[i] = uint8_t(Clip51_(i - kQpBias_));
    return c;
}();

bool IsIntra_(const ZelH264MbData* mb)
{
    return mb->typeCode <= ZEL_H264_MB_MAX_INTRA;
}

/* The kind tests below combine their compares without branches: the kinds of neighbours vary from
   one macroblock to the next, and a chain of tests would be mispredicted at every change. */
bool IsP_(const ZelH264MbData* mb)
{
    const uint8_t code = mb->typeCode;
    return bool(int((code | ZEL_H264_MB_FROM_BASE) == (ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE)) |
                int(code == ZEL_H264_MB_P_SKIP));
}

bool Is16x16_(const ZelH264MbData* mb)
{
    return bool(int(mb->typeCode == ZEL_H264_MB_P_SKIP) | int(mb->mb_type == 0));
}

bool VectorsDiffer_(ZelH264Mv a, ZelH264Mv b)
{
    /* A difference of -3..3 is 0..6 after adding 3; anything else wraps above 6. */
    return uint32_t(a.x - b.x + 3) > 6 || uint32_t(a.y - b.y + 3) > 6;
}

/* 0x01 in each byte of x that is not 0, else 0x00. */
uint32_t BytesSet_(uint32_t x)
{
    return ((((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) >> 7) & 0x01010101u;
}

/* The nonZero entries of the blocks along a macroblock edge in segment order, as the bytes of one word:
   the first row or column (the q side) or the last one (the p side). */
template <uint32_t kDirection, bool kLast>
uint32_t EdgeCoded_(const ZelH264MbData* mb)
{
    uint64_t lo, hi;
    memcpy(&lo, mb->nonZero, 8);
    memcpy(&hi, mb->nonZero + 8, 8);
    uint64_t word;
    if (kDirection == kVertical_)
        word = kLast ? ((lo >> 40) & 0xFF) | ((lo >> 48) & 0xFF00) | ((hi >> 24) & 0xFF0000) |
                           ((hi >> 32) & 0xFF000000)
                     : (lo & 0xFF) | ((lo >> 8) & 0xFF00) | ((hi & 0xFF) << 16) | ((hi << 8) & 0xFF000000);
    else
        word = kLast ? ((hi >> 16) & 0xFFFF) | ((hi >> 32) & 0xFFFF0000)
                     : (lo & 0xFFFF) | ((lo >> 16) & 0xFFFF0000);
    return uint32_t(word);
}

/* Strengths of the four segments of the macroblock edge between p (the neighbour) and q; one form per
   direction, so that the blocks along the edge are fixed offsets. */
template <uint32_t kDirection>
void MbEdgeStrengthsOf_(const ZelH264MbData* p, const ZelH264MbData* q, ZelBool spatialChange, uint8_t* bS)
{
    constexpr uint32_t direction = kDirection;
    const uint8_t* edge = kBlocks_[direction];
    const bool intra = bool(int(IsIntra_(p)) | int(IsIntra_(q)));
    /* The common pairs decided once for the whole edge: the per-segment rules below give the same
       values, as intra without I_BL rules is 4 throughout and two 16x16 P records have one motion
       test for every segment. */
    if (intra && !spatialChange)
    {
        memset(bS, 4, 4);
        return;
    }
    if (int(!intra) & int(IsP_(p)) & int(IsP_(q)) & int(Is16x16_(p)) & int(Is16x16_(q)))
    {
        const uint32_t moved =
            VectorsDiffer_(p->mv[0], q->mv[0]) || p->refPicId[0] != q->refPicId[0] ? 0x01010101u : 0;
        const uint32_t coded = BytesSet_(EdgeCoded_<direction, true>(p) | EdgeCoded_<direction, false>(q));
        /* 2 where either side is coded, else 1 where the motion differs. One store, which the
           whole-edge reads of the filter step take directly. */
        const uint32_t four = coded << 1 | (moved & ~coded);
        memcpy(bS, &four, 4);
        return;
    }
    /* The record kinds once, and the strengths gathered apart from bS, which may alias the records. */
    const bool pIntra = IsIntra_(p), qIntra = IsIntra_(q);
    if (!pIntra && !qIntra)
    {
        /* Inter pairs segment by segment as one word, without a branch on any segment's data: the
           segments' coded flags and motion tests differ from one edge to the next. */
        const uint32_t coded = BytesSet_(EdgeCoded_<direction, true>(p) | EdgeCoded_<direction, false>(q));
        uint32_t moved = 0;
        if (int(IsP_(p)) & int(IsP_(q)))
            for (uint32_t s = 0; s < 4; ++s)
            {
                const uint32_t qb = edge[s], pb = edge[12 + s];
                const ZelH264Mv a = p->mv[pb], b = q->mv[qb];
                const uint32_t differs = uint32_t(uint32_t(a.x - b.x + 3) > 6) |
                                         uint32_t(uint32_t(a.y - b.y + 3) > 6) |
                                         uint32_t(p->refPicId[kPartitions_[direction][12 + s]] !=
                                                  q->refPicId[kPartitions_[direction][s]]);
                moved |= differs << (8 * s);
            }
        const uint32_t four = coded << 1 | (moved & ~coded);
        memcpy(bS, &four, 4);
        return;
    }
    const bool pBl = p->typeCode == ZEL_H264_MB_I_BL, qBl = q->typeCode == ZEL_H264_MB_I_BL;
    uint8_t out[4];
    for (uint32_t s = 0; s < 4; ++s)
    {
        const uint32_t qb = edge[s], pb = edge[12 + s];
        const bool pCoded = p->nonZero[pb] != 0, qCoded = q->nonZero[qb] != 0;
        if (spatialChange && pBl && qBl)
            out[s] = pCoded || qCoded;
        else if (spatialChange && (pBl || qBl) && (!pIntra || !qIntra))
            out[s] = (pBl ? qCoded : pCoded) ? 2 : 1;
        else
            out[s] = 4;
    }
    memcpy(bS, out, 4);
}

void MbEdgeStrengths_(const ZelH264MbData* p, const ZelH264MbData* q, uint32_t direction,
                      ZelBool spatialChange, uint8_t* bS)
{
    if (direction == kVertical_)
        MbEdgeStrengthsOf_<kVertical_>(p, q, spatialChange, bS);
    else
        MbEdgeStrengthsOf_<0>(p, q, spatialChange, bS);
}

/* The internal strengths the kernel gives a P_Skip macroblock, or a 16x16 P one without coefficients:
   all 0, as the caller's array already holds. */
bool StillInside_(const ZelH264MbData* mb)
{
    if (mb->typeCode == ZEL_H264_MB_P_SKIP)
        return true;
    if (!IsP_(mb) || mb->mb_type != 0)
        return false;
    uint64_t coded[2];
    memcpy(coded, mb->nonZero, sizeof(coded));
    return (coded[0] | coded[1]) == 0;
}

void InternalStrengths_(const ZelH264MbData* mb, uint32_t direction, ZelBool spatialChange, uint8_t* bS)
{
    if (StillInside_(mb))
        return;
    ZelGetInternalEdgeBs_(mb, kBlocks_[direction], kPartitions_[direction], kPositions_[direction], direction,
                          spatialChange, bS + 4);
    if (mb->transform_size_8x8_flag)
    {
        memset(bS + 4, 0, 4);
        memset(bS + 12, 0, 4);
    }
}

const ZelH264MbData* Neighbour_(const ZelH264DeblockJob* job, uint32_t direction)
{
    if (direction == kVertical_)
        return job->filterLeft ? job->mb - 1 : NULL;
    return job->filterUpper ? job->mb - job->widthInMbs : NULL;
}

/* One form per direction, so that each kernel is called from a call site of its own: one site taking
   both directions' kernels in turn has its target mispredicted at every change. */
template <uint32_t kDirection>
void MbFilterOf_(uint8_t* luma, int32_t lumaStride, uint8_t* cb, uint8_t* cr, int32_t chromaStride,
                 const uint8_t* qp, const ZelH264MbData* neighbour, const uint8_t* bS, int8_t offsetA,
                 int8_t offsetB)
{
    /* Read in the pieces the strengths are written in (the macroblock edge, then 8 and 4 bytes of
       internal edges): a read spanning several fresh writes waits for all of them to land. */
    uint32_t edgeWord, lastWord;
    uint64_t middle;
    memcpy(&edgeWord, bS, 4);
    memcpy(&middle, bS + 4, 8);
    memcpy(&lastWord, bS + 12, 4);
    if ((edgeWord | middle | lastWord) == 0)
        return;
    constexpr bool vertical = kDirection == kVertical_;
    /* Index 0 of alpha, beta and the indexA pair for the macroblock edge, 1 for the internal edges. */
    uint8_t alpha[2], beta[2], indexA[2];
    auto thresholds = [&](uint32_t plane)
    {
        const int32_t own = qp[plane];
        const int32_t edge = neighbour != NULL ? (own + neighbour->deblockQp[plane] + 1) >> 1 : own;
        const int32_t qps[2] = {edge, own};
        for (uint32_t i = 0; i < 2; ++i)
        {
            indexA[i] = kClipped_.of[qps[i] + offsetA + kQpBias_];
            alpha[i] = kAlpha_[indexA[i]];
            beta[i] = kBeta_[kClipped_.of[qps[i] + offsetB + kQpBias_]];
        }
    };
    thresholds(0);
    Bytes16_ strengths;
    memcpy(&strengths, bS, 16);
    uint8_t tC0[16];
    {
        const Bytes16_ lanes = Tc0Of_(strengths, indexA[0], indexA[1]);
        memcpy(tC0, &lanes, 16);
    }
    if constexpr (vertical)
        ZelDeblockFilterLumaVerticalEdge_(luma, lumaStride, alpha, beta, tC0, bS);
    else
        ZelDeblockFilterLumaHorizontalEdge_(luma, lumaStride, alpha, beta, tC0, bS);
    uint32_t chromaWord;
    memcpy(&chromaWord, bS + 8, 4);
    if ((edgeWord | chromaWord) == 0)
        return;
    ZelH264DeblockFilterKernel* chroma =
        vertical ? ZelDeblockFilterChromaVerticalEdge_ : ZelDeblockFilterChromaHorizontalEdge_;
    uint8_t* planes[2] = {cb, cr};
    uint8_t chromaTc0[8];
    for (uint32_t plane = 1; plane <= 2; ++plane)
    {
        /* Cr takes Cb's thresholds where both planes have one QP, as without a second offset. */
        const bool sameAsCb = plane == 2 && qp[2] == qp[1] &&
                              (neighbour == NULL || neighbour->deblockQp[2] == neighbour->deblockQp[1]);
        if (!sameAsCb)
        {
            thresholds(plane);
            /* The macroblock edge and the middle internal one side by side. */
            const Words4_ pair = {edgeWord, chromaWord, 0, 0};
            const Bytes16_ lanes = Tc0Of_(Bytes16_(pair), indexA[0], indexA[1]);
            memcpy(chromaTc0, &lanes, 8);
        }
        chroma(planes[plane - 1], chromaStride, alpha, beta, chromaTc0, bS);
    }
}

template <uint32_t kDirection>
void Filter_(const ZelH264DeblockJob* job, const ZelH264MbData* neighbour, const uint8_t* bS)
{
    ZelPaddedImage* pic = job->picture;
    const ZelH264MbData* mb = job->mb;
    MbFilterOf_<kDirection>(pic->luma + mb->lumaOffset, pic->lumaStride, pic->u + mb->chromaOffset,
                            pic->v + mb->chromaOffset, pic->chromaStride, mb->deblockQp, neighbour, bS,
                            job->offsetA, job->offsetB);
}

/* Most edges of a still picture area have no strength: the filter step is not called for them. Read in
   the pieces the strengths are written in, as the filter step does. */
bool NothingToFilter_(const uint8_t* bS)
{
    uint32_t edgeWord, lastWord;
    uint64_t middle;
    memcpy(&edgeWord, bS, 4);
    memcpy(&middle, bS + 4, 8);
    memcpy(&lastWord, bS + 12, 4);
    return (edgeWord | middle | lastWord) == 0;
}

/* Both directions, vertical first; the edge rule gives the macroblock-edge strengths. */
template <uint32_t kDirection, typename EdgeRule>
void DeblockMbDirection_(const ZelH264DeblockJob* job, bool internal, EdgeRule edgeRule)
{
    uint8_t bS[16] = {0};
    const ZelH264MbData* neighbour = Neighbour_(job, kDirection);
    if (neighbour != NULL)
        edgeRule(neighbour, kDirection, bS);
    if (internal)
        InternalStrengths_(job->mb, kDirection, job->spatialChange, bS);
    if (!NothingToFilter_(bS))
        Filter_<kDirection>(job, neighbour, bS);
}

template <typename EdgeRule>
void DeblockMbWith_(const ZelH264DeblockJob* job, bool internal, EdgeRule edgeRule)
{
    DeblockMbDirection_<kVertical_>(job, internal, edgeRule);
    DeblockMbDirection_<0>(job, internal, edgeRule);
}

/* A P_Skip macroblock between 16x16 P neighbours, the bulk of a still picture area: no internal edges,
   and the macroblock edges by the 16x16 P rule, taken without the general rules' set-up. False leaves
   every other macroblock to them. */
__attribute__((always_inline)) inline bool SkippedMbDeblocked_(const ZelH264DeblockJob* job)
{
    const ZelH264MbData* q = job->mb;
    if (q->typeCode != ZEL_H264_MB_P_SKIP)
        return false;
    auto p16 = [](const ZelH264MbData* mb)
    { return mb->typeCode == ZEL_H264_MB_P_SKIP || (IsP_(mb) && mb->mb_type == 0); };
    const ZelH264MbData* left = Neighbour_(job, kVertical_);
    const ZelH264MbData* upper = Neighbour_(job, 0);
    if ((left != NULL && !p16(left)) || (upper != NULL && !p16(upper)))
        return false;
    auto edge = [q](const ZelH264MbData* p, uint32_t coded)
    {
        const uint32_t moved =
            VectorsDiffer_(p->mv[0], q->mv[0]) || p->refPicId[0] != q->refPicId[0] ? 0x01010101u : 0;
        const uint32_t set = BytesSet_(coded);
        return set << 1 | (moved & ~set);
    };
    const uint32_t vertical =
        left != NULL ? edge(left, EdgeCoded_<kVertical_, true>(left) | EdgeCoded_<kVertical_, false>(q)) : 0;
    const uint32_t horizontal =
        upper != NULL ? edge(upper, EdgeCoded_<0, true>(upper) | EdgeCoded_<0, false>(q)) : 0;
    if (vertical != 0)
    {
        uint8_t bS[16] = {0};
        memcpy(bS, &vertical, 4);
        Filter_<kVertical_>(job, left, bS);
    }
    if (horizontal != 0)
    {
        uint8_t bS[16] = {0};
        memcpy(bS, &horizontal, 4);
        Filter_<0>(job, upper, bS);
    }
    return true;
}

/* True where a P_Skip macroblock and the neighbours whose edges it filters are P_Skip ones of one
   vector and one reference without coefficients: by the 16x16 P rule none of its edges has a strength.
   The bulk of a still area, decided from a few words before a job is set up. */
__attribute__((always_inline)) inline bool StillAmongStill_(const ZelH264MbData* q, const ZelH264MbData* left,
                                                            const ZelH264MbData* upper)
{
    auto still = [](const ZelH264MbData* mb)
    {
        uint64_t coded[2];
        memcpy(coded, mb->nonZero, sizeof(coded));
        return mb->typeCode == ZEL_H264_MB_P_SKIP && (coded[0] | coded[1]) == 0;
    };
    auto same = [q, &still](const ZelH264MbData* p)
    {
        return p == NULL || (still(p) && memcmp(&p->mv[0], &q->mv[0], sizeof(ZelH264Mv)) == 0 &&
                             p->refPicId[0] == q->refPicId[0]);
    };
    return still(q) && same(left) && same(upper);
}

/* Column 0 and row 0 filter no edge towards the outside; idc 2 and 3 keep to the slice. */
ZelH264DeblockJob Job_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                       uint32_t widthInMbs, uint32_t address, uint32_t column, uint8_t idc, int8_t offsetA,
                       int8_t offsetB, ZelBool spatialChange)
{
    const bool withinSlice = idc == 2 || idc == 3;
    ZelH264DeblockJob job;
    job.picture = picture;
    job.mb = mbs + address;
    job.filterLeft = column != 0 && (!withinSlice || (availability[address] & 8) != 0);
    job.filterUpper = address >= widthInMbs && (!withinSlice || (availability[address] & 4) != 0);
    job.widthInMbs = widthInMbs;
    job.offsetA = offsetA;
    job.offsetB = offsetB;
    job.spatialChange = spatialChange;
    return job;
}

} // namespace

void ZelDeblockMbFilter_(uint32_t direction, uint8_t* luma, int32_t lumaStride, uint8_t* cb, uint8_t* cr,
                         int32_t chromaStride, const uint8_t* qp, const ZelH264MbData* neighbour,
                         const uint8_t* bS, int8_t offsetA, int8_t offsetB)
{
    if (direction == kVertical_)
        MbFilterOf_<kVertical_>(luma, lumaStride, cb, cr, chromaStride, qp, neighbour, bS, offsetA, offsetB);
    else
        MbFilterOf_<0>(luma, lumaStride, cb, cr, chromaStride, qp, neighbour, bS, offsetA, offsetB);
}

void ZelDeblockMb_(const ZelH264DeblockJob* job)
{
    if (SkippedMbDeblocked_(job))
        return;
    DeblockMbWith_(job, true,
                   [&](const ZelH264MbData* p, uint32_t direction, uint8_t* bS)
                   { MbEdgeStrengths_(p, job->mb, direction, job->spatialChange, bS); });
}

void ZelDeblockMbEdgesOnly_(const ZelH264DeblockJob* job)
{
    DeblockMbWith_(job, false,
                   [&](const ZelH264MbData* p, uint32_t direction, uint8_t* bS)
                   { MbEdgeStrengths_(p, job->mb, direction, job->spatialChange, bS); });
}

void ZelDeblockIntraMb_(const ZelH264DeblockJob* job)
{
    DeblockMbWith_(job, true,
                   [&](const ZelH264MbData* p, uint32_t direction, uint8_t* bS)
                   {
                       const bool bothBl =
                           p->typeCode == ZEL_H264_MB_I_BL && job->mb->typeCode == ZEL_H264_MB_I_BL;
                       if (!IsIntra_(p))
                           memset(bS, 0, 4);
                       else if (bothBl && job->spatialChange)
                           MbEdgeStrengths_(p, job->mb, direction, job->spatialChange, bS);
                       else
                           memset(bS, 4, 4);
                   });
}

namespace
{

template <bool kPrefetch>
void DeblockMbRange_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                     uint32_t widthInMbs, uint32_t first, uint32_t last, ZelBool spatialChange)
{
    /* The column runs beside the address: a division per macroblock costs more than its filtering
       when there is nothing to filter. */
    uint32_t column = first % widthInMbs;
    /* The planes apart from the record, which the byte stores below could otherwise alias. */
    uint8_t *const luma = picture->luma, *const u = picture->u, *const v = picture->v;
    const int32_t lumaStride = picture->lumaStride, chromaStride = picture->chromaStride;
    for (uint32_t address = first; address <= last;
         ++address, column = column + 1 == widthInMbs ? 0 : column + 1)
    {
        ZelH264MbData* mb = mbs + address;
        /* From the rows the macroblock's upper edge reads: a picture deblocked after it was coded is
           no longer in the cache. */
        if constexpr (kPrefetch)
            ZelVideoPrefetchMacroblocksAhead<1>(column, widthInMbs, luma + mb->lumaOffset, lumaStride,
                                                u + mb->chromaOffset, v + mb->chromaOffset, chromaStride,
                                                address < widthInMbs ? 0 : -4);
        if (mb->deblocked != 0 || mb->disable_deblocking_filter_idc == 1)
            continue;
        mb->deblocked = mb->decoded;
        const uint8_t idc = mb->disable_deblocking_filter_idc;
        const bool withinSlice = idc == 2 || idc == 3;
        const bool hasLeft = column != 0 && (!withinSlice || (availability[address] & 8) != 0);
        const bool hasUpper = address >= widthInMbs && (!withinSlice || (availability[address] & 4) != 0);
        if (StillAmongStill_(mb, hasLeft ? mb - 1 : NULL, hasUpper ? mb - widthInMbs : NULL))
            continue;
        const ZelH264DeblockJob job =
            Job_(picture, mbs, availability, widthInMbs, address, column, mb->disable_deblocking_filter_idc,
                 mb->filterOffsetA, mb->filterOffsetB, spatialChange);
        /* The still bulk has been passed over above: the skipped rule inlined here as well would cost
           every macroblock of the loop more in spilled registers than it saves the few it serves. */
        ZelDeblockMb_(&job);
    }
}

} // namespace

void ZelDeblockMbRange_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                        uint32_t widthInMbs, uint32_t first, uint32_t last, ZelBool spatialChange)
{
    DeblockMbRange_<true>(picture, mbs, availability, widthInMbs, first, last, spatialChange);
}

void ZelDeblockCachedMbRange_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                              uint32_t widthInMbs, uint32_t first, uint32_t last, ZelBool spatialChange)
{
    DeblockMbRange_<false>(picture, mbs, availability, widthInMbs, first, last, spatialChange);
}

void ZelDeblockSliceBoundaries_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                                uint32_t widthInMbs, uint32_t totalMbs, ZelBool spatialChange)
{
    for (uint32_t address = 0; address < totalMbs; ++address)
    {
        const ZelH264MbData* mb = mbs + address;
        ZelH264DeblockJob job = Job_(picture, mbs, availability, widthInMbs, address, address % widthInMbs, 0,
                                     mb->filterOffsetA, mb->filterOffsetB, spatialChange);
        job.filterLeft = job.filterLeft && (availability[address] & 8) == 0;
        job.filterUpper = job.filterUpper && (availability[address] & 4) == 0;
        ZelDeblockMbEdgesOnly_(&job);
    }
}

void ZelDeblockIntraMbRange_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                             uint32_t widthInMbs, uint32_t first, uint32_t last, ZelBool spatialChange,
                             uint8_t interLayerIdc, int8_t offsetA, int8_t offsetB)
{
    if (interLayerIdc == 1)
        return;
    for (uint32_t address = first; address <= last; ++address)
    {
        if (mbs[address].typeCode >= ZEL_H264_MB_P_INTER)
            continue;
        const ZelH264DeblockJob job =
            Job_(picture, mbs, availability, widthInMbs, address, address % widthInMbs, interLayerIdc,
                 offsetA, offsetB, spatialChange);
        ZelDeblockIntraMb_(&job);
    }
}
