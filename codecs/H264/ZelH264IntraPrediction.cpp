#include "codecs/H264/ZelH264IntraPrediction.h"

#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264CodecError.h"

#include <string.h>

namespace
{

constexpr uint32_t kLeft_ = 16, kUp_ = 32, kUpRight_ = 64;

/* The samples a directional mode reads: corner, upper row (2N, the second half possibly
   substituted) and left column. */
template <int N>
struct Edges_
{
    int32_t corner;
    int32_t top[2 * N];
    int32_t left[N];
    int32_t T(int32_t x) const { return x < 0 ? corner : top[x]; }
    int32_t L(int32_t y) const { return y < 0 ? corner : left[y]; }
};

int32_t Avg2_(int32_t a, int32_t b)
{
    return (a + b + 1) >> 1;
}

int32_t Avg3_(int32_t a, int32_t b, int32_t c)
{
    return (a + 2 * b + c + 2) >> 2;
}

/* Vertical-right at (x, y) with `along` as the upper row and `across` as the left column. */
int32_t RightDown_(int32_t x, int32_t y, const int32_t* along, const int32_t* across, int32_t corner)
{
    auto a = [&](int32_t i) { return i < 0 ? corner : along[i]; };
    auto b = [&](int32_t i) { return i < 0 ? corner : across[i]; };
    const int32_t z = 2 * x - y, k = x - (y >> 1);
    return z >= 0 && !(z & 1) ? Avg2_(a(k - 1), a(k))
           : z > 0            ? Avg3_(a(k - 2), a(k - 1), a(k))
           : z == -1          ? Avg3_(b(0), corner, a(0))
                              : Avg3_(b(y - 2 * x - 1), b(y - 2 * x - 2), b(y - 2 * x - 3));
}

/* Modes 3 to 8 of Intra_8x8. The mode is a template argument so that each instance keeps one
   equation instead of a choice per sample. */
template <int N, uint32_t mode>
void Directional_(const Edges_<N>& e, uint8_t* dst, int32_t ds)
{
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x)
        {
            int32_t v;
            switch (mode)
            {
            case 3: /* diagonal down-left */
                v = x == N - 1 && y == N - 1 ? (e.T(2 * N - 2) + 3 * e.T(2 * N - 1) + 2) >> 2
                                             : Avg3_(e.T(x + y), e.T(x + y + 1), e.T(x + y + 2));
                break;
            case 4: /* diagonal down-right */
                v = x > y   ? Avg3_(e.T(x - y - 2), e.T(x - y - 1), e.T(x - y))
                    : x < y ? Avg3_(e.L(y - x - 2), e.L(y - x - 1), e.L(y - x))
                            : Avg3_(e.T(0), e.corner, e.L(0));
                break;
            case 5: /* vertical-right */
                v = RightDown_(x, y, e.top, e.left, e.corner);
                break;
            case 6: /* horizontal-down: vertical-right mirrored about the diagonal */
                v = RightDown_(y, x, e.left, e.top, e.corner);
                break;
            case 7: /* vertical-left */
            {
                const int32_t k = x + (y >> 1);
                v = !(y & 1) ? Avg2_(e.T(k), e.T(k + 1)) : Avg3_(e.T(k), e.T(k + 1), e.T(k + 2));
                break;
            }
            default: /* horizontal-up */
            {
                const int32_t z = x + 2 * y, k = y + (x >> 1);
                v = z > 2 * N - 3    ? e.L(N - 1)
                    : z == 2 * N - 3 ? (e.L(N - 2) + 3 * e.L(N - 1) + 2) >> 2
                    : !(z & 1)       ? Avg2_(e.L(k), e.L(k + 1))
                                     : Avg3_(e.L(k), e.L(k + 1), e.L(k + 2));
                break;
            }
            }
            dst[y * ds + x] = uint8_t(v);
        }
}

template <int N>
void ReplicateRows_(const uint8_t* row, uint8_t* dst, int32_t ds)
{
    for (int32_t y = 0; y < N; ++y)
        memcpy(dst + y * ds, row, N);
}

template <int N>
void ReplicateLeft_(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t ds)
{
    for (int32_t y = 0; y < N; ++y)
        memset(dst + y * ds, src[y * stride - 1], N);
}

/* Vertical and horizontal modes of an N x N block into a buffer of stride N. */
template <int N>
int32_t Vertical_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t)
{
    ReplicateRows_<N>(src - stride, dst, N);
    return ZEL_H264_OK;
}

template <int N>
int32_t Horizontal_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t)
{
    ReplicateLeft_<N>(src, stride, dst, N);
    return ZEL_H264_OK;
}

int32_t SumUp_(const uint8_t* src, int32_t stride, int32_t x0, int32_t n)
{
    int32_t sum = 0;
    for (int32_t x = x0; x < x0 + n; ++x)
        sum += src[x - stride];
    return sum;
}

int32_t SumLeft_(const uint8_t* src, int32_t stride, int32_t y0, int32_t n)
{
    int32_t sum = 0;
    for (int32_t y = y0; y < y0 + n; ++y)
        sum += src[y * stride - 1];
    return sum;
}

/* DC of an n x n block from n upper and n left samples; the upper-right bit does not matter. */
int32_t Dc_(const uint8_t* src, int32_t stride, uint32_t modeWord, int32_t n, int32_t log2n)
{
    switch (modeWord & (kLeft_ | kUp_))
    {
    case kLeft_ | kUp_:
        return (SumUp_(src, stride, 0, n) + SumLeft_(src, stride, 0, n) + n) >> (log2n + 1);
    case kLeft_:
        return (SumLeft_(src, stride, 0, n) + n / 2) >> log2n;
    case kUp_:
        return (SumUp_(src, stride, 0, n) + n / 2) >> log2n;
    default:
        return 128;
    }
}

int32_t Luma4x4Dc_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord)
{
    ZelMemSet4x4_(dst, 4, Dc_(src, stride, modeWord, 4, 2));
    return ZEL_H264_OK;
}

/* The Intra_4x4 directional modes written out, each mode's few filtered edge values placed by shifted
   copies, rather than the shared equations evaluated per sample. Only the samples the mode uses are
   read: the others may lie in a slice that another thread is still reconstructing. */
inline void Row4_(uint8_t* dst, int32_t a, int32_t b, int32_t c, int32_t d)
{
    dst[0] = uint8_t(a);
    dst[1] = uint8_t(b);
    dst[2] = uint8_t(c);
    dst[3] = uint8_t(d);
}

/* p[x, -1] for x = 0..7, the upper-right four replaced by p[3, -1] when they are missing. */
inline void Top8_(const uint8_t* src, int32_t stride, uint32_t modeWord, int32_t* t)
{
    const uint8_t* up = src - stride;
    for (int32_t x = 0; x < 4; ++x)
        t[x] = up[x];
    for (int32_t x = 4; x < 8; ++x)
        t[x] = (modeWord & kUpRight_) ? up[x] : up[3];
}

int32_t Luma4x4DiagonalDownLeft_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord)
{
    int32_t t[8], d[7];
    Top8_(src, stride, modeWord, t);
    for (int32_t i = 0; i < 6; ++i)
        d[i] = Avg3_(t[i], t[i + 1], t[i + 2]);
    d[6] = (t[6] + 3 * t[7] + 2) >> 2;
    for (int32_t y = 0; y < 4; ++y)
        Row4_(dst + 4 * y, d[y], d[y + 1], d[y + 2], d[y + 3]);
    return ZEL_H264_OK;
}

int32_t Luma4x4DiagonalDownRight_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t)
{
    /* The edge from the bottom of the left column through the corner to the end of the upper row. */
    const uint8_t* up = src - stride;
    const int32_t e[9] = {src[3 * stride - 1],
                          src[2 * stride - 1],
                          src[stride - 1],
                          src[-1],
                          up[-1],
                          up[0],
                          up[1],
                          up[2],
                          up[3]};
    int32_t f[7];
    for (int32_t i = 0; i < 7; ++i)
        f[i] = Avg3_(e[i], e[i + 1], e[i + 2]);
    for (int32_t y = 0; y < 4; ++y)
        Row4_(dst + 4 * y, f[3 - y], f[4 - y], f[5 - y], f[6 - y]);
    return ZEL_H264_OK;
}

/* Vertical-right (mode 5); horizontal-down (mode 6) is the same with the two sides exchanged and
   the block transposed. */
void RightDown4x4_(const int32_t* along, const int32_t* across, int32_t corner, int32_t out[16])
{
    const int32_t a0 = along[0], a1 = along[1], a2 = along[2], a3 = along[3];
    const int32_t b0 = across[0], b1 = across[1], b2 = across[2];
    const int32_t h0 = Avg2_(corner, a0), h1 = Avg2_(a0, a1), h2 = Avg2_(a1, a2), h3 = Avg2_(a2, a3);
    const int32_t q0 = Avg3_(b0, corner, a0), q1 = Avg3_(corner, a0, a1), q2 = Avg3_(a0, a1, a2),
                  q3 = Avg3_(a1, a2, a3);
    const int32_t r = Avg3_(corner, b0, b1), s = Avg3_(b0, b1, b2);
    const int32_t v[16] = {h0, h1, h2, h3, q0, q1, q2, q3, r, h0, h1, h2, s, q0, q1, q2};
    memcpy(out, v, sizeof(v));
}

int32_t Luma4x4VerticalRight_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t)
{
    const uint8_t* up = src - stride;
    const int32_t top[4] = {up[0], up[1], up[2], up[3]};
    const int32_t left[3] = {src[-1], src[stride - 1], src[2 * stride - 1]};
    int32_t v[16];
    RightDown4x4_(top, left, up[-1], v);
    for (int32_t i = 0; i < 16; ++i)
        dst[i] = uint8_t(v[i]);
    return ZEL_H264_OK;
}

int32_t Luma4x4HorizontalDown_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t)
{
    const uint8_t* up = src - stride;
    const int32_t top[3] = {up[0], up[1], up[2]};
    const int32_t left[4] = {src[-1], src[stride - 1], src[2 * stride - 1], src[3 * stride - 1]};
    int32_t v[16];
    RightDown4x4_(left, top, up[-1], v);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            dst[4 * y + x] = uint8_t(v[4 * x + y]);
    return ZEL_H264_OK;
}

int32_t Luma4x4VerticalLeft_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord)
{
    int32_t t[8], h[5], q[5];
    Top8_(src, stride, modeWord, t);
    for (int32_t i = 0; i < 5; ++i)
    {
        h[i] = Avg2_(t[i], t[i + 1]);
        q[i] = Avg3_(t[i], t[i + 1], t[i + 2]);
    }
    Row4_(dst, h[0], h[1], h[2], h[3]);
    Row4_(dst + 4, q[0], q[1], q[2], q[3]);
    Row4_(dst + 8, h[1], h[2], h[3], h[4]);
    Row4_(dst + 12, q[1], q[2], q[3], q[4]);
    return ZEL_H264_OK;
}

int32_t Luma4x4HorizontalUp_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t)
{
    const int32_t l0 = src[-1], l1 = src[stride - 1], l2 = src[2 * stride - 1], l3 = src[3 * stride - 1];
    const int32_t h0 = Avg2_(l0, l1), h1 = Avg2_(l1, l2), h2 = Avg2_(l2, l3);
    const int32_t q0 = Avg3_(l0, l1, l2), q1 = Avg3_(l1, l2, l3), end = (l2 + 3 * l3 + 2) >> 2;
    Row4_(dst, h0, q0, h1, q1);
    Row4_(dst + 4, h1, q1, h2, end);
    Row4_(dst + 8, h2, end, l3, l3);
    Row4_(dst + 12, l3, l3, l3, l3);
    return ZEL_H264_OK;
}

int32_t Luma16x16Dc_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord)
{
    ZelMemSet16x16_(dst, 16, Dc_(src, stride, modeWord, 16, 4));
    return ZEL_H264_OK;
}

int32_t Luma16x16Plane_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t)
{
    ZelIntraLuma16x16Compensate_Mode3PLANE_(src, stride, dst, 16);
    return ZEL_H264_OK;
}

/* Each 4x4 quarter has its own DC; a quarter on the diagonal uses both sides, the others prefer
   the side they touch. */
int32_t ChromaDc_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord)
{
    const uint32_t sides = modeWord & (kLeft_ | kUp_);
    /* Only the available sides are read: the others may belong to a slice decoded meanwhile. Each
       half of a side is summed once for the two quarters beside it. */
    int32_t up[2] = {0, 0}, left[2] = {0, 0};
    for (int32_t h = 0; h < 2; ++h)
    {
        if (sides & kUp_)
            up[h] = SumUp_(src, stride, 4 * h, 4);
        if (sides & kLeft_)
            left[h] = SumLeft_(src, stride, 4 * h, 4);
    }
    for (int32_t qy = 0; qy < 2; ++qy)
    {
        uint8_t row[8];
        for (int32_t qx = 0; qx < 2; ++qx)
        {
            int32_t dc = 128;
            if (sides == (kLeft_ | kUp_))
                dc = qx == qy ? (up[qx] + left[qy] + 4) >> 3 : qx ? (up[qx] + 2) >> 2 : (left[qy] + 2) >> 2;
            else if (sides == kLeft_)
                dc = (left[qy] + 2) >> 2;
            else if (sides == kUp_)
                dc = (up[qx] + 2) >> 2;
            memset(row + 4 * qx, dc, 4);
        }
        for (int32_t y = 0; y < 4; ++y)
            memcpy(dst + (4 * qy + y) * 8, row, 8);
    }
    return ZEL_H264_OK;
}

int32_t ChromaPlane_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t)
{
    ZelIntraChroma8x8Compensate_Mode3PLANE_(src, stride, dst, 8);
    return ZEL_H264_OK;
}

/* The reference samples of Intra_8x8 after the [1, 2, 1] filter, each side only when the mode
   uses it. */
Edges_<8> Filter8x8_(const uint8_t* src, int32_t stride, uint32_t flags, bool up, bool left, bool corner)
{
    Edges_<8> e = {};
    const bool hasCorner = flags & 1;
    /* read only when there: it may lie in a slice that another thread is still reconstructing */
    const int32_t c = hasCorner ? src[-stride - 1] : 0;
    if (up)
    {
        /* The row above, its right half repeating the last sample where the neighbour is missing. */
        uint8_t p[16];
        memcpy(p, src - stride, 8);
        if (flags & 2)
            memcpy(p + 8, src - stride + 8, 8);
        else
            memset(p + 8, src[7 - stride], 8);
        e.top[0] = hasCorner ? Avg3_(c, p[0], p[1]) : (3 * p[0] + p[1] + 2) >> 2;
        for (int32_t x = 1; x < 15; ++x)
            e.top[x] = Avg3_(p[x - 1], p[x], p[x + 1]);
        e.top[15] = (p[14] + 3 * p[15] + 2) >> 2;
    }
    if (left)
    {
        int32_t p[8];
        for (int32_t y = 0; y < 8; ++y)
            p[y] = src[y * stride - 1];
        e.left[0] = hasCorner ? Avg3_(c, p[0], p[1]) : (3 * p[0] + p[1] + 2) >> 2;
        for (int32_t y = 1; y < 7; ++y)
            e.left[y] = Avg3_(p[y - 1], p[y], p[y + 1]);
        e.left[7] = (p[6] + 3 * p[7] + 2) >> 2;
    }
    if (corner)
        e.corner = Avg3_(src[-1], c, src[-stride]);
    return e;
}

} // namespace

ZelH264IntraPredictFunction* const ZelIntraPredictFunctions[ZEL_H264_INTRA_FUNCTION_COUNT] = {
    Vertical_<16>,
    Horizontal_<16>,
    Luma16x16Dc_,
    Luma16x16Plane_,
    Vertical_<4>,
    Horizontal_<4>,
    Luma4x4Dc_,
    Luma4x4DiagonalDownLeft_,
    Luma4x4DiagonalDownRight_,
    Luma4x4VerticalRight_,
    Luma4x4HorizontalDown_,
    Luma4x4VerticalLeft_,
    Luma4x4HorizontalUp_,
    ChromaDc_,
    Horizontal_<8>,
    Vertical_<8>,
    ChromaPlane_,
};

uint32_t ZelIntraPredAvailFlags_(uint32_t flags)
{
    return ((flags & 8) << 1) | ((flags & 4) << 3) | ((flags & 2) << 5);
}

int32_t ZelIntraLuma4x4Predict_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord)
{
    const uint32_t mode = modeWord & 15;
    if (mode > 8)
        return ZEL_H264_ERR_UNSUPPORTED_PREDICTION;
    return ZelIntraPredictFunctions[ZEL_H264_INTRA_4X4_FIRST + mode](src, stride, dst, modeWord);
}

int32_t ZelIntraLuma16x16Predict_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord)
{
    const uint32_t mode = modeWord & 15;
    if (mode > 3)
        return ZEL_H264_ERR_UNSUPPORTED_PREDICTION;
    return ZelIntraPredictFunctions[ZEL_H264_INTRA_16X16_FIRST + mode](src, stride, dst, modeWord);
}

int32_t ZelIntraChroma8x8Predict_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord)
{
    return ZelIntraPredictFunctions[ZEL_H264_INTRA_CHROMA_FIRST + (modeWord & 3)](src, stride, dst, modeWord);
}

int32_t ZelIntraLuma8x8Predict_(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dstStride,
                                uint32_t flags, uint32_t mode)
{
    if (mode > 8)
        return ZEL_H264_ERR_UNSUPPORTED_PREDICTION;
    const bool up =
        mode == 0 || mode == 3 || mode == 7 || (mode == 2 && (flags & 4)) || (mode >= 4 && mode <= 6);
    const bool left = mode == 1 || mode == 8 || (mode == 2 && (flags & 8)) || (mode >= 4 && mode <= 6);
    const Edges_<8> e = Filter8x8_(src, stride, flags, up, left, mode >= 4 && mode <= 6);
    uint8_t row[8];
    switch (mode)
    {
    case 0:
        for (int32_t x = 0; x < 8; ++x)
            row[x] = uint8_t(e.top[x]);
        for (int32_t y = 0; y < 8; ++y)
            memcpy(dst + y * dstStride, row, 8);
        break;
    case 1:
        for (int32_t y = 0; y < 8; ++y)
            memset(dst + y * dstStride, e.left[y], 8);
        break;
    case 2:
    {
        int32_t sum = 0, dc = 128;
        for (int32_t k = 0; k < 8; ++k)
            sum += (up ? e.top[k] : 0) + (left ? e.left[k] : 0);
        if (up && left)
            dc = (sum + 8) >> 4;
        else if (up || left)
            dc = (sum + 4) >> 3;
        for (int32_t y = 0; y < 8; ++y)
            memset(dst + y * dstStride, dc, 8);
        break;
    }
    case 3:
        Directional_<8, 3>(e, dst, dstStride);
        break;
    case 4:
        Directional_<8, 4>(e, dst, dstStride);
        break;
    case 5:
        Directional_<8, 5>(e, dst, dstStride);
        break;
    case 6:
        Directional_<8, 6>(e, dst, dstStride);
        break;
    case 7:
        Directional_<8, 7>(e, dst, dstStride);
        break;
    default:
        Directional_<8, 8>(e, dst, dstStride);
        break;
    }
    return ZEL_H264_OK;
}

uint32_t ZelMaskIntraNeighboursAt_(const ZelH264MbData* mb, const uint32_t distances[4], uint32_t flags)
{
    static const uint32_t kBits[4] = {8, 4, 2, 1};
    for (int i = 0; i < 4; ++i)
        if ((flags & kBits[i]) && (mb - distances[i])->typeCode > 14)
            flags &= ~kBits[i];
    return flags;
}

uint32_t ZelMaskIntraNeighbours_(const ZelH264MbData* mb, uint32_t widthInMbs, uint32_t flags)
{
    const uint32_t distances[4] = {1, widthInMbs, widthInMbs - 1, widthInMbs + 1};
    return ZelMaskIntraNeighboursAt_(mb, distances, flags);
}

namespace
{

/* The mode of the neighbour's block that touches the current one: a 4x4 block (z-scan) of an
   Intra_4x4 macroblock, its 8x8 block in an Intra_8x8 one; 2 (DC) for any other type. An 8x8 block
   next to an Intra_4x4 macroblock takes the 4x4 block at index 1 (left) or 2 (above) within. */
uint32_t NeighbourMode_(const ZelH264MbData* n, uint32_t x4, uint32_t y4, bool left, bool is8x8)
{
    const uint32_t block4 = (y4 >> 1) * 8 + (x4 >> 1) * 4 + (y4 & 1) * 2 + (x4 & 1);
    if (n->typeCode == ZEL_H264_MB_I_NXN_4X4)
        return n->intraPredModes[is8x8 ? (block4 & ~3u) + (left ? 1 : 2) : block4] & 15;
    if (n->typeCode == ZEL_H264_MB_I_NXN_8X8)
        return n->intraPredModes[block4 >> 2] & 15;
    return 2;
}

} // namespace

uint32_t ZelPredIntraNxNMode_(const ZelH264MbData* mb, uint32_t block, uint32_t widthInMbs, uint32_t flags,
                              ZelBool is8x8)
{
    if (!(flags & 8) || !(flags & 4))
        return 2;
    /* The block's top-left 4x4 position in the macroblock. */
    const uint32_t b = is8x8 ? (block & 3) * 4 : block & 15;
    const uint32_t x = (b & 1) + ((b >> 2) & 1) * 2, y = ((b >> 1) & 1) + (b >> 3) * 2;
    const uint32_t modeA =
        x > 0 ? NeighbourMode_(mb, x - 1, y, true, is8x8) : NeighbourMode_(mb - 1, 3, y, true, is8x8);
    const uint32_t modeB = y > 0 ? NeighbourMode_(mb, x, y - 1, false, is8x8)
                                 : NeighbourMode_(mb - widthInMbs, x, 3, false, is8x8);
    return modeA < modeB ? modeA : modeB;
}
