#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>
#include <tmmintrin.h>

#define SSE2_ __attribute__((target("sse2")))
#define SSSE3_ __attribute__((target("ssse3")))

namespace
{

uint8_t Clip1_(int32_t x)
{
    return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
}

int32_t Clip3_(int32_t low, int32_t high, int32_t x)
{
    return x < low ? low : x > high ? high : x;
}

/* One line across a luma edge; step walks across it, p[-step] is p0. */
void FilterLumaLine_(uint8_t* q, ptrdiff_t step, int32_t alpha, int32_t beta, int32_t tC0, uint32_t bS)
{
    const int32_t p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step], p3 = q[-4 * step];
    const int32_t q0 = q[0], q1 = q[step], q2 = q[2 * step], q3 = q[3 * step];
    if (abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta)
        return;
    const bool ap = abs(p2 - p0) < beta, aq = abs(q2 - q0) < beta;
    if (bS < 4)
    {
        const int32_t tC = tC0 + ap + aq;
        const int32_t delta = Clip3_(-tC, tC, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        q[-step] = Clip1_(p0 + delta);
        q[0] = Clip1_(q0 - delta);
        if (ap)
            q[-2 * step] = uint8_t(p1 + Clip3_(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
        if (aq)
            q[step] = uint8_t(q1 + Clip3_(-tC0, tC0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
        return;
    }
    const bool strong = abs(p0 - q0) < (alpha >> 2) + 2;
    if (ap && strong)
    {
        q[-step] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * step] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * step] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    }
    else
        q[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    if (aq && strong)
    {
        q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[step] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * step] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    }
    else
        q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
}

void FilterChromaLine_(uint8_t* q, ptrdiff_t step, int32_t alpha, int32_t beta, int32_t tC0, uint32_t bS)
{
    const int32_t p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
    if (abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta)
        return;
    if (bS < 4)
    {
        const int32_t tC = tC0 + 1;
        const int32_t delta = Clip3_(-tC, tC, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        q[-step] = Clip1_(p0 + delta);
        q[0] = Clip1_(q0 - delta);
        return;
    }
    q[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
}

/* across: step over the edge; along: step from line to line. Edges in increasing position, each
   complete before the next. */
void FilterLuma_(uint8_t* samples, ptrdiff_t across, ptrdiff_t along, const uint8_t* alpha, const uint8_t* beta,
                 const uint8_t* tC0, const uint8_t* bS)
{
    for (uint32_t e = 0; e < 4; ++e)
    {
        const uint32_t i = e == 0 ? 0 : 1;
        for (uint32_t line = 0; line < 16; ++line)
        {
            const uint32_t k = 4 * e + line / 4;
            if (bS[k] != 0)
                FilterLumaLine_(samples + 4 * e * across + line * along, across, alpha[i], beta[i], tC0[k], bS[k]);
        }
    }
}

void FilterChroma_(uint8_t* samples, ptrdiff_t across, ptrdiff_t along, const uint8_t* alpha, const uint8_t* beta,
                   const uint8_t* tC0, const uint8_t* bS)
{
    for (uint32_t e = 0; e < 2; ++e)
        for (uint32_t line = 0; line < 8; ++line)
        {
            const uint32_t strength = bS[8 * e + line / 2];
            if (strength != 0)
                FilterChromaLine_(samples + 4 * e * across + line * along, across, alpha[e], beta[e],
                                  tC0[4 * e + line / 2], strength);
        }
}

void FilterLumaVerticalC_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                          const uint8_t* bS)
{
    FilterLuma_(s, 1, stride, a, b, t, bS);
}

void FilterLumaHorizontalC_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                            const uint8_t* bS)
{
    FilterLuma_(s, stride, 1, a, b, t, bS);
}

void FilterChromaVerticalC_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                            const uint8_t* bS)
{
    FilterChroma_(s, 1, stride, a, b, t, bS);
}

void FilterChromaHorizontalC_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                              const uint8_t* bS)
{
    FilterChroma_(s, stride, 1, a, b, t, bS);
}

bool MotionDiffers_(const ZelH264MbData* mb, uint32_t a, uint32_t b, uint32_t partA, uint32_t partB)
{
    return abs(mb->mv[a].x - mb->mv[b].x) >= 4 || abs(mb->mv[a].y - mb->mv[b].y) >= 4 ||
           mb->refPicId[partA] != mb->refPicId[partB];
}

void InternalEdgeBsC_(const ZelH264MbData* mb, const uint8_t* blocks, const uint8_t* partitions, const uint8_t*,
                      uint32_t, ZelBool spatialChange, uint8_t* out)
{
    const uint8_t code = mb->typeCode;
    for (uint32_t k = 0; k < 12; ++k)
    {
        const uint32_t a = blocks[k], b = blocks[k + 4];
        const bool coded = mb->nonZero[a] != 0 || mb->nonZero[b] != 0;
        if (code == ZEL_H264_MB_I_BL)
            out[k] = spatialChange ? coded : 3;
        else if (code <= ZEL_H264_MB_MAX_INTRA)
            out[k] = 3;
        else if (code == ZEL_H264_MB_P_SKIP)
            out[k] = 0;
        else if (code == ZEL_H264_MB_P_INTER || code == (ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE))
            out[k] = coded ? 2 : mb->mb_type == 0 ? 0 : MotionDiffers_(mb, a, b, partitions[k], partitions[k + 4]);
    }
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_DEBLOCK)
