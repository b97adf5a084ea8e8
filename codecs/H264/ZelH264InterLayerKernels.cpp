#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <emmintrin.h>
#include <string.h>

#define SSE2_ __attribute__((target("sse2")))

namespace
{

void InterMvC_(ZelH264Mv* dst, const ZelH264Mv* src)
{
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t k = 0; k < 4; ++k)
            dst[4 * i + k] = {int16_t(uint16_t(src[i].x) * 2u), int16_t(uint16_t(src[i].y) * 2u)};
}

/* Residual rows: the outer samples copied, the others 3:1 and 1:3 between neighbours. */
template <int N>
void ResidueEdgeRow_(const int16_t* s, int16_t* d)
{
    d[0] = s[0];
    d[2 * N - 1] = s[N - 1];
    for (int k = 0; k < N - 1; ++k)
    {
        d[2 * k + 1] = int16_t((12 * s[k] + 4 * s[k + 1] + 8) >> 4);
        d[2 * k + 2] = int16_t((4 * s[k] + 12 * s[k + 1] + 8) >> 4);
    }
}

template <int N>
void ResidueInnerRow_(const int16_t* near, const int16_t* far, int16_t* d)
{
    d[0] = int16_t((12 * near[0] + 4 * far[0] + 8) >> 4);
    d[2 * N - 1] = int16_t((12 * near[N - 1] + 4 * far[N - 1] + 8) >> 4);
    for (int k = 0; k < N - 1; ++k)
    {
        d[2 * k + 1] = int16_t((144 * near[k] + 48 * near[k + 1] + 48 * far[k] + 16 * far[k + 1] + 128) >> 8);
        d[2 * k + 2] = int16_t((144 * near[k + 1] + 48 * near[k] + 48 * far[k + 1] + 16 * far[k] + 128) >> 8);
    }
}

template <int N>
void ResidueC_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    ResidueEdgeRow_<N>(src, dst);
    ResidueEdgeRow_<N>(src + (N - 1) * ss, dst + (2 * N - 1) * ds);
    for (int m = 0; m < N - 1; ++m)
    {
        const int16_t* upper = src + m * ss;
        const int16_t* lower = upper + ss;
        ResidueInnerRow_<N>(upper, lower, dst + (2 * m + 1) * ds);
        ResidueInnerRow_<N>(lower, upper, dst + (2 * m + 2) * ds);
    }
}

/* The 4-tap filters of the two 2:1 luma phases. */
constexpr int32_t kLumaTaps_[2][4] = {{-1, 8, 28, -3}, {-3, 28, 8, -1}};

int32_t LumaTap_(const int32_t* taps, const uint8_t* p, ptrdiff_t step)
{
    return taps[0] * p[0] + taps[1] * p[step] + taps[2] * p[2 * step] + taps[3] * p[3 * step];
}

void ResampleChromaC_(const ZelH264ResampleParams* rp, int16_t* scratch, const uint8_t* window, uint8_t* dst,
                      int32_t ds)
{
    const int32_t columns = 6 - rp->chromaColumnReduction;
    const uint8_t* row = window + 8 * rp->chromaStartRow + rp->chromaStartColumn;
    for (int32_t y = 0; y < 8; ++y)
    {
        const int32_t w = rp->chromaRowWeight[y & 1];
        for (int32_t c = 0; c < columns; ++c)
            scratch[8 * y + c] = int16_t((16 - w) * row[c] + w * row[c + 8]);
        row += 8 * rp->chromaRowStep[y & 1];
    }
    for (int32_t y = 0; y < 8; ++y)
    {
        int32_t g = 0;
        for (int32_t x = 0; x < 8; ++x)
        {
            const int32_t w = rp->chromaColumnWeight[x & 1];
            const int32_t value = ((16 - w) * scratch[8 * y + g] + w * scratch[8 * y + g + 1] + 128) >> 8;
            dst[y * ds + x] = uint8_t(value > 255 ? 255 : value);
            g += rp->chromaColumnStep[x & 1];
        }
    }
}

void ResampleIntraC_(const ZelH264ResampleParams* rp, int16_t* scratch, const uint8_t* luma, const uint8_t* cb,
                     const uint8_t* cr, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t ls, int32_t cs)
{
    int32_t r = 0;
    for (int32_t y = 0; y < 16; ++y)
    {
        for (int32_t c = 0; c < 12; ++c)
            scratch[16 * y + c] = int16_t(LumaTap_(kLumaTaps_[y & 1], luma + 16 * r + c, 16));
        r += rp->lumaRowStep[y & 1];
    }
    for (int32_t y = 0; y < 16; ++y)
    {
        int32_t g = 0;
        for (int32_t x = 0; x < 16; ++x)
        {
            const int16_t* s = scratch + 16 * y + g;
            const int32_t* t = kLumaTaps_[x & 1];
            const int32_t sum = t[0] * s[0] + t[1] * s[1] + t[2] * s[2] + t[3] * s[3];
            const int32_t value = (sum + 512) >> 10;
            dstY[y * ls + x] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
            g += rp->lumaColumnStep[x & 1];
        }
    }
    ResampleChromaC_(rp, scratch + 256, cb, dstCb, cs);
    ResampleChromaC_(rp, scratch + 256 + 64, cr, dstCr, cs);
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_INTER_LAYER)
