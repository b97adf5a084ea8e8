/*
 * Computes one line of the VP9 forward transforms (DCT, ADST and the lossless Walsh-Hadamard) on
 * whatever value type the arithmetic class O supplies. Transform picks the routine from a type and
 * a length at compile time. The DCTs nest: a longer one folds its input into sums, which go
 * through the next shorter DCT for the even coefficients, and differences, which it rotates itself
 * for the odd ones. The small functions at the end hold the scaling and rounding that a
 * two-dimensional kernel applies before, between and after its passes. Nothing here keeps state
 * between calls.
 */
#ifndef CODECS_VP9_ZELVP9FWDTRANSFORMBUTTERFLIES_H
#define CODECS_VP9_ZELVP9FWDTRANSFORMBUTTERFLIES_H

#include "codecs/VP9/ZelVp9EncoderOptimizedFunctions.h"
#include "codecs/VP9/ZelVp9InvTransformButterflies.h"

/* The one-dimensional forward transforms over the same arithmetic O as the inverse ones, shared by
   the portable forms (32-bit scalars), the SSE2 forms (eight 16- or 32-bit lanes) and the tests.
   Every rotation is one sum of products rounded once; butterflies are exact additions. */

/* Parameter and argument lists of the forward kernels' signatures, for defining forms by row. */
#define ZEL_VP9_PARAMS_ZelVp9FwdKernel (const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
// The names must stay in the order of the matching parameter list, since a forwarding call passes
// them by position.
#define ZEL_VP9_ARGS_ZelVp9FwdKernel (in, inStride, out, outStride)
#define ZEL_VP9_PARAMS_ZelVp9QuantKernel                                                                     \
    (const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride, int32_t dcIndex, int32_t acIndex, \
     uint32_t* count)
#define ZEL_VP9_ARGS_ZelVp9QuantKernel (in, inStride, out, outStride, dcIndex, acIndex, count)
// Transform-and-quantise kernels take exactly the quantise kernels' list, so an edit to that list
// changes both families.
#define ZEL_VP9_PARAMS_ZelVp9FwdQuantKernel ZEL_VP9_PARAMS_ZelVp9QuantKernel
#define ZEL_VP9_ARGS_ZelVp9FwdQuantKernel ZEL_VP9_ARGS_ZelVp9QuantKernel
#define ZEL_VP9_PARAMS_ZelVp9DiffFwdQuantKernel                                                              \
    (const uint8_t* source, int32_t sourceStride, const uint8_t* prediction, int32_t predictionStride,       \
     int16_t* out, int32_t outStride, int32_t dcIndex, int32_t acIndex, uint32_t* count)
#define ZEL_VP9_ARGS_ZelVp9DiffFwdQuantKernel                                                                \
    (source, sourceStride, prediction, predictionStride, out, outStride, dcIndex, acIndex, count)

namespace ZelVp9FwdButterflies
{

using ZelVp9Butterflies::kCos;
using ZelVp9Butterflies::kSin1;
using ZelVp9Butterflies::kSin2;
using ZelVp9Butterflies::kSin3;
using ZelVp9Butterflies::kSin4;
using ZelVp9Butterflies::Rot;

template <typename O>
inline void Fdct4(const typename O::V* x, typename O::V* y)
{
    using V = typename O::V;
    // Sums of mirrored inputs feed outputs 0 and 2, differences feed 1 and 3. For four inputs of
    // 10, s0 and s1 are 20 while s2 and s3 are 0, so y[2] is 20 * kCos[16] - 20 * kCos[16] = 0 and
    // only y[0] remains.
    const V s0 = O::Add(x[0], x[3]), s1 = O::Add(x[1], x[2]), s2 = O::Sub(x[1], x[2]),
            s3 = O::Sub(x[0], x[3]);
    y[0] = Rot<O>(s0, s1, kCos[16], kCos[16]);
    y[2] = Rot<O>(s0, s1, kCos[16], -kCos[16]);
    y[1] = Rot<O>(s2, s3, kCos[24], kCos[8]);
    y[3] = Rot<O>(s3, s2, kCos[24], -kCos[8]);
}

// x and y must be separate arrays: y[0] is stored while x is still needed for the other three
// outputs.
template <typename O>
inline void Fadst4(const typename O::V* x, typename O::V* y)
{
    /* The four-term sums are formed whole before their one rounding. */
    y[0] = O::Round(O::WAdd(O::Mul(x[0], x[1], kSin1, kSin2), O::Mul(x[2], x[3], kSin3, kSin4)));
    // This is kSin3 * (x0 + x1 - x3). x[2] has no part in it, and the zero factor only fills the
    // second half of the pair that Mul takes.
    y[1] = O::Round(O::WAdd(O::Mul(x[0], x[1], kSin3, kSin3), O::Mul(x[3], x[3], -kSin3, 0)));
    y[2] = O::Round(O::WAdd(O::Mul(x[0], x[1], kSin4, -kSin1), O::Mul(x[2], x[3], -kSin3, kSin2)));
    y[3] = O::Round(O::WAdd(O::Mul(x[0], x[1], kSin2, -kSin4), O::Mul(x[2], x[3], kSin3, -kSin1)));
}

template <typename O>
inline void Fdct8(const typename O::V* x, typename O::V* y)
{
    using V = typename O::V;
    V s[8];
    for (int k = 0; k < 4; ++k)
    {
        s[k] = O::Add(x[k], x[7 - k]);
        s[7 - k] = O::Sub(x[k], x[7 - k]);
    }
    // The even half is Fdct4 written out on the sums s[0] to s[3], its outputs 0, 2, 1 and 3
    // landing at 0, 4, 2 and 6.
    const V e0 = O::Add(s[0], s[3]), e1 = O::Add(s[1], s[2]), e2 = O::Sub(s[1], s[2]),
            e3 = O::Sub(s[0], s[3]);
    y[0] = Rot<O>(e0, e1, kCos[16], kCos[16]);
    y[4] = Rot<O>(e0, e1, kCos[16], -kCos[16]);
    y[2] = Rot<O>(e2, e3, kCos[24], kCos[8]);
    y[6] = Rot<O>(e3, e2, kCos[24], -kCos[8]);
    // In the odd half only the middle differences s[5] and s[6] are rotated first; s[4] and s[7]
    // join them unrotated in the additions. The last four rotations then give outputs in pairs
    // whose indices add up to 8.
    const V u = Rot<O>(s[6], s[5], kCos[16], -kCos[16]), v = Rot<O>(s[6], s[5], kCos[16], kCos[16]);
    const V a = O::Add(s[4], u), b = O::Sub(s[4], u), c = O::Sub(s[7], v), d = O::Add(s[7], v);
    y[1] = Rot<O>(a, d, kCos[28], kCos[4]);
    y[7] = Rot<O>(d, a, kCos[28], -kCos[4]);
    y[5] = Rot<O>(b, c, kCos[12], kCos[20]);
    y[3] = Rot<O>(c, b, kCos[12], -kCos[20]);
}

template <typename O>
inline void Fdct16(const typename O::V* x, typename O::V* y)
{
    using V = typename O::V;
    V sums[8], even[8], d[8];
    for (int k = 0; k < 8; ++k)
    {
        sums[k] = O::Add(x[k], x[15 - k]);
        // Differences are stored from the middle outwards: d[0] is x[7] - x[8] and d[7] is x[0] -
        // x[15]. The index patterns of the later stages depend on this order.
        d[k] = O::Sub(x[7 - k], x[8 + k]);
    }
    Fdct8<O>(sums, even);
    for (int k = 0; k < 8; ++k)
        y[2 * k] = even[k];
    const V a2 = Rot<O>(d[5], d[2], kCos[16], -kCos[16]), a3 = Rot<O>(d[4], d[3], kCos[16], -kCos[16]);
    const V a4 = Rot<O>(d[4], d[3], kCos[16], kCos[16]), a5 = Rot<O>(d[5], d[2], kCos[16], kCos[16]);
    const V b0 = O::Add(d[0], a3), b1 = O::Add(d[1], a2), b2 = O::Sub(d[1], a2), b3 = O::Sub(d[0], a3);
    const V b4 = O::Sub(d[7], a4), b5 = O::Sub(d[6], a5), b6 = O::Add(d[6], a5), b7 = O::Add(d[7], a4);
    const V c1 = Rot<O>(b6, b1, kCos[24], -kCos[8]), c6 = Rot<O>(b1, b6, kCos[24], kCos[8]);
    const V c2 = Rot<O>(b2, b5, kCos[24], kCos[8]), c5 = Rot<O>(b2, b5, kCos[8], -kCos[24]);
    const V e0 = O::Add(b0, c1), e1 = O::Sub(b0, c1), e2 = O::Add(b3, c2), e3 = O::Sub(b3, c2);
    const V e4 = O::Sub(b4, c5), e5 = O::Add(b4, c5), e6 = O::Sub(b7, c6), e7 = O::Add(b7, c6);
    // Each pair of e values yields two outputs whose indices add up to 16; the second rotation
    // takes the pair swapped, with its second factor negated.
    y[1] = Rot<O>(e0, e7, kCos[30], kCos[2]);
    y[15] = Rot<O>(e7, e0, kCos[30], -kCos[2]);
    y[9] = Rot<O>(e1, e6, kCos[14], kCos[18]);
    y[7] = Rot<O>(e6, e1, kCos[14], -kCos[18]);
    y[5] = Rot<O>(e2, e5, kCos[22], kCos[10]);
    y[11] = Rot<O>(e5, e2, kCos[22], -kCos[10]);
    y[13] = Rot<O>(e3, e4, kCos[6], kCos[26]);
    y[3] = Rot<O>(e4, e3, kCos[6], -kCos[26]);
}

/* The odd half mirrors the inverse 32-point network stage by stage in reverse order (its 2 x 2 steps
   are symmetric, so each is its own transpose); slot 31 - i holds x_i - x_(31-i). */
template <typename O>
inline void Fdct32(const typename O::V* x, typename O::V* y)
{
    using V = typename O::V;
    // Only entries 16 to 31 of s and t are ever set, so no stage may read below 16.
    V sums[16], even[16], s[32], t[32];
    for (int k = 0; k < 16; ++k)
    {
        sums[k] = O::Add(x[k], x[31 - k]);
        s[31 - k] = O::Sub(x[k], x[31 - k]);
    }
    Fdct16<O>(sums, even);
    for (int k = 0; k < 16; ++k)
        y[2 * k] = even[k];
    const int c16 = kCos[16];
    for (int k = 16; k < 32; ++k)
        t[k] = s[k];
    // Slot k rotates with its mirror 47 - k (20 with 27, 23 with 24). The results go to t because
    // both rotations need both old values in s, and the copy made just before carries the slots
    // that are not rotated.
    for (int k = 20; k < 24; ++k)
    {
        t[k] = Rot<O>(s[47 - k], s[k], c16, -c16);
        t[47 - k] = Rot<O>(s[k], s[47 - k], c16, c16);
    }
    for (int k = 0; k < 4; ++k)
    {
        s[16 + k] = O::Add(t[16 + k], t[23 - k]);
        s[23 - k] = O::Sub(t[16 + k], t[23 - k]);
        s[24 + k] = O::Sub(t[31 - k], t[24 + k]);
        s[31 - k] = O::Add(t[24 + k], t[31 - k]);
    }
    for (int k = 16; k < 32; ++k)
        t[k] = s[k];
    // Slots 18 and 19 rotate with 29 and 28, then 20 and 21 with 27 and 26 by other factors; the
    // remaining eight pass through as copied.
    for (int k : {18, 19})
    {
        t[k] = Rot<O>(s[k], s[47 - k], -kCos[8], kCos[24]);
        t[47 - k] = Rot<O>(s[k], s[47 - k], kCos[24], kCos[8]);
    }
    for (int k : {20, 21})
    {
        t[k] = Rot<O>(s[k], s[47 - k], -kCos[24], -kCos[8]);
        t[47 - k] = Rot<O>(s[k], s[47 - k], -kCos[8], kCos[24]);
    }
    // Sums land on the lower two slots of k to k + 3 but on the upper two of k + 4 to k + 7. That
    // keeps the 47 - k mirror intact for the next rotations.
    for (int k = 16; k < 32; k += 8)
    {
        s[k] = O::Add(t[k], t[k + 3]);
        s[k + 3] = O::Sub(t[k], t[k + 3]);
        s[k + 1] = O::Add(t[k + 1], t[k + 2]);
        s[k + 2] = O::Sub(t[k + 1], t[k + 2]);
        s[k + 4] = O::Sub(t[k + 7], t[k + 4]);
        s[k + 7] = O::Add(t[k + 4], t[k + 7]);
        s[k + 5] = O::Sub(t[k + 6], t[k + 5]);
        s[k + 6] = O::Add(t[k + 5], t[k + 6]);
    }
    for (int k = 16; k < 32; ++k)
        t[k] = s[k];
    t[17] = Rot<O>(s[17], s[30], -kCos[4], kCos[28]);
    t[30] = Rot<O>(s[17], s[30], kCos[28], kCos[4]);
    t[18] = Rot<O>(s[18], s[29], -kCos[28], -kCos[4]);
    t[29] = Rot<O>(s[18], s[29], -kCos[4], kCos[28]);
    t[21] = Rot<O>(s[21], s[26], -kCos[20], kCos[12]);
    t[26] = Rot<O>(s[21], s[26], kCos[12], kCos[20]);
    t[22] = Rot<O>(s[22], s[25], -kCos[12], -kCos[20]);
    t[25] = Rot<O>(s[22], s[25], -kCos[20], kCos[12]);
    for (int k = 16; k < 32; k += 4)
    {
        s[k] = O::Add(t[k], t[k + 1]);
        s[k + 1] = O::Sub(t[k], t[k + 1]);
        s[k + 2] = O::Sub(t[k + 3], t[k + 2]);
        s[k + 3] = O::Add(t[k + 2], t[k + 3]);
    }
    // Row k names the two outputs fed by s[16 + k] and s[31 - k], then the two kCos indices. Row 1
    // takes s[17] and s[30]: y[17] uses kCos[15] and kCos[17], and y[15] uses the same with inputs
    // swapped and the second factor negated. The rows cover each odd output once.
    static constexpr int kPairs[8][4] = {{1, 31, 31, 1}, {17, 15, 15, 17}, {9, 23, 23, 9},   {25, 7, 7, 25},
                                         {5, 27, 27, 5}, {21, 11, 11, 21}, {13, 19, 19, 13}, {29, 3, 3, 29}};
    for (int k = 0; k < 8; ++k)
    {
        const int* p = kPairs[k];
        y[p[0]] = Rot<O>(s[16 + k], s[31 - k], kCos[p[2]], kCos[p[3]]);
        y[p[1]] = Rot<O>(s[31 - k], s[16 + k], kCos[p[2]], -kCos[p[3]]);
    }
}

/* The 8- and 16-point ADSTs of VP9 are their own transposes: the forward flow is the inverse one. */
template <typename O>
inline void Fadst8(const typename O::V* in, typename O::V* out)
{
    // An edit to the inverse routine therefore changes the forward direction too.
    ZelVp9Butterflies::Iadst8<O>(in, out);
}

template <typename O>
inline void Fadst16(const typename O::V* in, typename O::V* out)
{
    ZelVp9Butterflies::Iadst16<O>(in, out);
}

/* The lossless transform, in 16-bit arithmetic throughout. */
template <typename O>
inline void Fwht4(const typename O::V* x, typename O::V* y)
{
    using V = typename O::V;
    // Inputs 4, 3, 2, 1 give a = 7, d = -1, e = 4, b = 1, c = 2 and outputs 5, 2, 0, 1. The bit
    // lost in the halving does no harm: a = y0 + y1 and d = y2 - y3 can be recovered exactly, so
    // an inverse can form the same e and from it every input.
    const V a = O::Add(x[0], x[1]), d = O::Sub(x[3], x[2]);
    const V e = O::Shr(O::Sub(a, d), 1);
    const V b = O::Sub(e, x[1]), c = O::Sub(e, x[2]);
    y[0] = O::Sub(a, c);
    y[1] = c;
    y[2] = O::Add(d, b);
    y[3] = b;
}

template <typename O, int Type, int N>
inline void Transform(const typename O::V* in, typename O::V* out)
{
    // The untaken branches are not instantiated, so O needs only the operations of the chosen
    // transform. An ADST length other than 4 or 8 reaches the 16-point routine, so N must be 4, 8
    // or 16 there.
    if constexpr (Type == ZEL_VP9_TX_WHT)
        Fwht4<O>(in, out);
    else if constexpr (Type == ZEL_VP9_TX_ADST && N == 4)
        Fadst4<O>(in, out);
    else if constexpr (Type == ZEL_VP9_TX_ADST && N == 8)
        Fadst8<O>(in, out);
    else if constexpr (Type == ZEL_VP9_TX_ADST)
        Fadst16<O>(in, out);
    else if constexpr (N == 4)
        Fdct4<O>(in, out);
    else if constexpr (N == 8)
        Fdct8<O>(in, out);
    else if constexpr (N == 16)
        Fdct16<O>(in, out);
    else
        Fdct32<O>(in, out);
}

/* The scaling steps of the two-dimensional kernels, on values as the portable forms hold them. */
constexpr int16_t ScaleInput(int16_t x, int n)
{
    // The factor gives the integer passes extra bits to round in. An 8-bit residual stays well
    // inside 16 bits: 255 becomes 4080 for n = 4 and 1020 otherwise.
    return static_cast<int16_t>(x * (n == 4 ? 16 : 4));
}
/* Between the 16 x 16 passes: the DCT rounds halves up, the ADST kinds away from zero. */
constexpr int16_t BetweenPasses16(int16_t t, bool dctOnly)
{
    // A quarter of t, where the two variants differ only at negative halves: t = 2 gives 0 in
    // both, while t = -2 gives -1 for dctOnly and 0 otherwise.
    return static_cast<int16_t>((t + 1 + (!dctOnly && t < 0 ? 1 : 0)) >> 2);
}
constexpr int32_t BetweenPasses32(int32_t t)
{
    // Halves move away from zero here: 2 gives 4 >> 2 = 1 and -2 gives -1 >> 2 = -1.
    return (t + 1 + (t > 0 ? 1 : 0)) >> 2;
}
constexpr int16_t Output4(int16_t v)
{
    // Halves go down: 2 gives 0, 3 gives 1 and -2 gives -1.
    return static_cast<int16_t>((v + 1) >> 2);
}
constexpr int16_t Output8(int16_t v)
{
    // Division truncates toward zero, so -3 gives -1 where a right shift would give -2.
    return static_cast<int16_t>(v / 2);
}
constexpr int16_t Output32(int32_t v)
{
    // Halves move toward zero, the opposite of BetweenPasses32: both 2 and -2 give 0, while 3
    // gives 1 and -3 gives -1.
    return static_cast<int16_t>((v + 1 + (v < 0 ? 1 : 0)) >> 2);
}

} // namespace ZelVp9FwdButterflies

#endif
