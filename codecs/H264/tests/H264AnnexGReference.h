#ifndef CODECS_H264_TESTS_H264ANNEXGREFERENCE_H
#define CODECS_H264_TESTS_H264ANNEXGREFERENCE_H

/* A per-sample form of the scalable extension's resampling, written from its clauses for the
   tests: reference positions (G.6.3), intra sample upsampling with the 16-phase luma filter and
   bilinear chroma (G.8.6.2), and residual upsampling that stops at transform-block edges
   (G.8.6.3). It computes every output sample on its own, without windows, tables or kernels. */

#include <functional>
#include <stdint.h>

namespace annexg
{

/* Luma filter of the intra resampling, taps for positions xRef - 1 .. xRef + 2. */
constexpr int32_t kLumaFilter[16][4] = {
    {0, 32, 0, 0},    {-1, 32, 2, -1},  {-2, 31, 4, -1},  {-3, 30, 6, -1},
    {-3, 28, 8, -1},  {-4, 26, 11, -1}, {-4, 24, 14, -2}, {-3, 22, 16, -3},
    {-3, 19, 19, -3}, {-3, 16, 22, -3}, {-2, 14, 24, -4}, {-1, 11, 26, -4},
    {-1, 8, 28, -3},  {-1, 6, 30, -3},  {-1, 4, 31, -2},  {-1, 2, 32, -1}};

/* One direction of one component: sizes in samples of that component; phase and refPhase are the
   chroma phase syntax minus 1 (0 for luma). Level 30 or below: shift 16. */
struct Axis
{
    int64_t refSize, scaledSize;
    int32_t phase, refPhase;

    int32_t Ref16(int32_t x) const
    {
        const int32_t shift = 16;
        const int64_t scale = ((refSize << shift) + (scaledSize >> 1)) / scaledSize;
        const int64_t add = (((refSize * (2 + phase)) << (shift - 2)) + (scaledSize >> 1)) / scaledSize +
                            (int64_t(1) << (shift - 5));
        const int64_t delta = 4 * (2 + refPhase);
        return int32_t(((int64_t(x) * scale + add) >> (shift - 4)) - delta);
    }
};

inline uint8_t Clip1(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

/* ref(x, y) gives a reference sample at any position the filters reach. */
inline uint8_t IntraLuma(const Axis& ax, const Axis& ay, int32_t x, int32_t y,
                         const std::function<int32_t(int32_t, int32_t)>& ref)
{
    const int32_t x16 = ax.Ref16(x), y16 = ay.Ref16(y);
    const int32_t xr = x16 >> 4, yr = y16 >> 4;
    int64_t sum = 0;
    for (int32_t j = 0; j < 4; ++j)
    {
        int64_t row = 0;
        for (int32_t i = 0; i < 4; ++i)
            row += kLumaFilter[x16 & 15][i] * ref(xr - 1 + i, yr - 1 + j);
        sum += kLumaFilter[y16 & 15][j] * row;
    }
    return Clip1(int32_t((sum + 512) >> 10));
}

inline uint8_t IntraChroma(const Axis& ax, const Axis& ay, int32_t x, int32_t y,
                           const std::function<int32_t(int32_t, int32_t)>& ref)
{
    const int32_t x16 = ax.Ref16(x), y16 = ay.Ref16(y);
    const int32_t xr = x16 >> 4, yr = y16 >> 4, xp = x16 & 15, yp = y16 & 15;
    const int32_t top = (16 - xp) * ref(xr, yr) + xp * ref(xr + 1, yr);
    const int32_t bottom = (16 - xp) * ref(xr, yr + 1) + xp * ref(xr + 1, yr + 1);
    return uint8_t(((16 - yp) * top + yp * bottom + 128) >> 8);
}

/* Residual: positions clamped to the reference picture; a pair of samples from two transform
   blocks is not interpolated: the nearer one counts alone (phase 8 and above: the second). */
inline int32_t Residual(const Axis& ax, const Axis& ay, int32_t x, int32_t y,
                        const std::function<int32_t(int32_t, int32_t)>& ref,
                        const std::function<int32_t(int32_t, int32_t)>& block)
{
    const int32_t x16 = ax.Ref16(x), y16 = ay.Ref16(y);
    const int32_t xp = x16 & 15, yp = y16 & 15;
    auto clampX = [&](int32_t v) {
        return v < 0 ? 0 : v >= int32_t(ax.refSize) ? int32_t(ax.refSize) - 1 : v;
    };
    auto clampY = [&](int32_t v) {
        return v < 0 ? 0 : v >= int32_t(ay.refSize) ? int32_t(ay.refSize) - 1 : v;
    };
    const int32_t x0 = clampX(x16 >> 4), x1 = clampX((x16 >> 4) + 1);
    const int32_t y0 = clampY(y16 >> 4), y1 = clampY((y16 >> 4) + 1);
    auto horizontal = [&](int32_t yy)
    {
        if (block(x0, yy) == block(x1, yy))
            return (16 - xp) * ref(x0, yy) + xp * ref(x1, yy);
        return 16 * ref(xp > 7 ? x1 : x0, yy);
    };
    const int32_t xn = xp > 7 ? x1 : x0;
    if (block(xn, y0) == block(xn, y1))
        return ((16 - yp) * horizontal(y0) + yp * horizontal(y1) + 128) >> 8;
    return (horizontal(yp > 7 ? y1 : y0) + 8) >> 4;
}

} // namespace annexg

#endif
