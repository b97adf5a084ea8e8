/*
 * Smooths the samples on both sides of a block edge in plain C, one line at a time. The entry
 * points cut the thresholds to bytes and walk along the edge; for each position Line_ reads the
 * samples across it, leaves lines with too much activity alone, and picks the narrow, 8-wide or
 * 16-wide filter by how flat the line is. Filtering is in place, so a filter reads all its inputs
 * before it writes.
 */
#include "codecs/VP9/ZelVp9DeblockKernels.h"

#include <stddef.h>
#include <stdlib.h>

namespace
{

struct Thresholds_
{
    // limit bounds the step between neighbours on one side, blimit the activity across the edge,
    // and thresh the step above which p1 and q1 are left unchanged.
    int limit, blimit, thresh;
};

Thresholds_ LowBytes_(uint32_t limit, uint32_t blimit, uint32_t thresh)
{
    return {static_cast<int>(limit & 255), static_cast<int>(blimit & 255), static_cast<int>(thresh & 255)};
}

int Clamp8_(int x)
{
    return x < -128 ? -128 : (x > 127 ? 127 : x);
}

/* The narrow filter: p1, p0, q0, q1 of one line. */
void Filter4_(uint8_t* s, ptrdiff_t step, int thresh)
{
    const int p1 = s[-2 * step], p0 = s[-step], q0 = s[0], q1 = s[step];
    // With a step above thresh beside the edge, p1 and q1 feed the correction of p0 and q0 but are
    // not changed themselves.
    const bool hev = abs(p1 - p0) > thresh || abs(q1 - q0) > thresh;
    const int ps1 = p1 - 128, ps0 = p0 - 128, qs0 = q0 - 128, qs1 = q1 - 128;
    int f = hev ? Clamp8_(ps1 - qs1) : 0;
    f = Clamp8_(f + 3 * (qs0 - ps0));
    // The two roundings differ: f = 4 gives f1 = 1 but f2 = 0, so only q0 moves. For 100 100 | 108
    // 108 without hev, f = 24, f1 = f2 = 3 and r = 2, which gives 102 103 | 105 106.
    const int f1 = Clamp8_(f + 4) >> 3, f2 = Clamp8_(f + 3) >> 3;
    s[0] = static_cast<uint8_t>(Clamp8_(qs0 - f1) + 128);
    s[-step] = static_cast<uint8_t>(Clamp8_(ps0 + f2) + 128);
    if (!hev)
    {
        const int r = (f1 + 1) >> 1;
        s[step] = static_cast<uint8_t>(Clamp8_(qs1 - r) + 128);
        s[-2 * step] = static_cast<uint8_t>(Clamp8_(ps1 + r) + 128);
    }
}

void ZelVp9DeblockHorizontalEdgeFilter4_C(uint8_t* s, int32_t stride, int thresh)
{
    Filter4_(s, stride, thresh);
}

void ZelVp9DeblockVerticalEdgeFilter4_C(uint8_t* s, int thresh)
{
    Filter4_(s, 1, thresh);
}

/* The wide filter over n samples x[0 .. n-1] (n = 8 or 16): output k, 1 <= k <= n - 2, is the sum of
   the samples at k - n/2 + 1 .. k + n/2 - 1 (indices clamped to the line) plus x[k], rounded by n.
   Each next sum comes from the one before by what enters and leaves the window. */
template <int N>
void Wide_(const int* x, int* out)
{
    constexpr int half = N / 2 - 1, shift = N == 8 ? 3 : 4;
    auto at = [x](int i) { return x[i < 0 ? 0 : (i > N - 1 ? N - 1 : i)]; };
    // Rounding term plus the extra x[k] for k = 1. With N = 8, four samples of 10 followed by four
    // of 18 become 10 11 12 13 | 15 16 17 18; the two end samples are inputs only.
    int sum = N / 2 + x[1];
    for (int i = 1 - half; i <= 1 + half; ++i)
        sum += at(i);
    for (int k = 1; k <= N - 2; ++k)
    {
        out[k] = sum >> shift;
        sum += at(k + half + 1) - at(k - half) + x[k + 1] - x[k];
    }
}

/* One line across the edge: the mask, then the narrow, 8-wide or 16-wide filter. */
template <bool Vertical>
void Line_(uint8_t* s, ptrdiff_t step, int32_t filterSize, Thresholds_ t)
{
    // x[7 - d] is p_d and x[8 + d] is q_d. The outer four on each side stay unset until the
    // 16-wide filter is considered.
    int x[16];
    for (int i = 0; i < 8; ++i)
        x[4 + i] = s[(i - 4) * step];
    const int p3 = x[4], p2 = x[5], p1 = x[6], p0 = x[7], q0 = x[8], q1 = x[9], q2 = x[10], q3 = x[11];
    if (abs(p3 - p2) > t.limit || abs(p2 - p1) > t.limit || abs(p1 - p0) > t.limit ||
        abs(q1 - q0) > t.limit || abs(q2 - q1) > t.limit || abs(q3 - q2) > t.limit ||
        2 * abs(p0 - q0) + abs(p1 - q1) / 2 > t.blimit)
        return;
    const bool flat = abs(p1 - p0) <= 1 && abs(p2 - p0) <= 1 && abs(p3 - p0) <= 1 && abs(q1 - q0) <= 1 &&
                      abs(q2 - q0) <= 1 && abs(q3 - q0) <= 1;
    if (filterSize == 1 || !flat)
    {
        if (Vertical)
            ZelVp9DeblockVerticalEdgeFilter4_C(s, t.thresh);
        else
            ZelVp9DeblockHorizontalEdgeFilter4_C(s, static_cast<int32_t>(step), t.thresh);
        return;
    }
    int out[16];
    // Eight samples a side must be readable only from here on: for the 16-wide size, on a line
    // already found flat.
    if (filterSize != 2)
    {
        for (int i = 0; i < 4; ++i)
        {
            x[i] = s[(i - 8) * step];
            x[12 + i] = s[(i + 4) * step];
        }
        bool flat2 = true;
        for (int i = 0; i < 4; ++i)
            flat2 = flat2 && abs(x[i] - p0) <= 1 && abs(x[12 + i] - q0) <= 1;
        if (flat2)
        {
            Wide_<16>(x, out);
            // k = 1 is p6 and k = 14 is q6; p7 and q7 are read but not written.
            for (int k = 1; k <= 14; ++k)
                s[(k - 8) * step] = static_cast<uint8_t>(out[k]);
            return;
        }
    }
    // Also reached by the 16-wide size when the outer samples are not flat. Starting at x + 4
    // makes p3 index 0, so k = 1 to 6 writes p2 to q2.
    Wide_<8>(x + 4, out);
    for (int k = 1; k <= 6; ++k)
        s[(k - 4) * step] = static_cast<uint8_t>(out[k]);
}

void ZelVp9DeblockHorizontalEdgeColumn_C(uint8_t* s, int32_t stride, int32_t filterSize, Thresholds_ t)
{
    Line_<false>(s, stride, filterSize, t);
}

void ZelVp9DeblockVerticalEdgeRow_C(uint8_t* s, int32_t filterSize, Thresholds_ t)
{
    Line_<true>(s, 1, filterSize, t);
}

} // namespace

void ZelVp9DeblockHorizontalEdge_C(uint32_t count, uint8_t* pixels, int32_t stride, int32_t filterSize,
                                   uint32_t limitA, uint32_t blimitA, uint32_t threshA, uint32_t limitB,
                                   uint32_t blimitB, uint32_t threshB)
{
    const Thresholds_ a = LowBytes_(limitA, blimitA, threshA), b = LowBytes_(limitB, blimitB, threshB);
    // Set B applies only to positions 8 to 15 of a 16-position edge; a count of 12 uses set A
    // throughout.
    for (uint32_t i = 0; i < count; ++i)
        ZelVp9DeblockHorizontalEdgeColumn_C(pixels + i, stride, filterSize, count == 16 && i >= 8 ? b : a);
}

void ZelVp9DeblockVerticalEdge_C(uint32_t count, uint8_t* pixels, int32_t stride, int32_t filterSize,
                                 uint32_t limitA, uint32_t blimitA, uint32_t threshA, uint32_t limitB,
                                 uint32_t blimitB, uint32_t threshB)
{
    const Thresholds_ a = LowBytes_(limitA, blimitA, threshA), b = LowBytes_(limitB, blimitB, threshB);
    // The cast keeps the product signed; unsigned arithmetic would wrap for a negative stride.
    for (uint32_t i = 0; i < count; ++i)
        ZelVp9DeblockVerticalEdgeRow_C(pixels + static_cast<ptrdiff_t>(i) * stride, filterSize,
                                       count == 16 && i >= 8 ? b : a);
}

void ZelVp9DeblockHorizontalEdgeDual8_C(int32_t filterSize, uint8_t* first, uint8_t* second, int32_t stride,
                                        uint32_t limit, uint32_t blimit, uint32_t thresh)
{
    const Thresholds_ t = LowBytes_(limit, blimit, thresh);
    for (int i = 0; i < 8; ++i)
    {
        ZelVp9DeblockHorizontalEdgeColumn_C(first + i, stride, filterSize, t);
        ZelVp9DeblockHorizontalEdgeColumn_C(second + i, stride, filterSize, t);
    }
}

void ZelVp9DeblockVerticalEdgeDual8_C(int32_t filterSize, uint8_t* first, uint8_t* second, int32_t stride,
                                      uint32_t limit, uint32_t blimit, uint32_t thresh)
{
    const Thresholds_ t = LowBytes_(limit, blimit, thresh);
    for (int i = 0; i < 8; ++i)
    {
        ZelVp9DeblockVerticalEdgeRow_C(first + static_cast<ptrdiff_t>(i) * stride, filterSize, t);
        ZelVp9DeblockVerticalEdgeRow_C(second + static_cast<ptrdiff_t>(i) * stride, filterSize, t);
    }
}

ZEL_VP9_KERNEL_DEFINE_FORMS_V(ZEL_VP9_KERNELS_DEBLOCK)
