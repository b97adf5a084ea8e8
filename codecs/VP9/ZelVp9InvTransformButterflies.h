/*
 * Computes the inverse DCT, ADST and Walsh-Hadamard transforms of one row or column in fixed point
 * with 14 fraction bits. Transform picks the network from its template arguments. Each larger DCT
 * feeds its even-numbered inputs to the DCT of half the size, rotates the odd-numbered ones
 * through its own stages and joins the halves in Merge. The networks read all inputs into locals
 * before writing an output, so in and out may be the same array. Where a Round falls decides the
 * low bits of the result, so stages can't be fused or reordered freely.
 */
#ifndef CODECS_VP9_ZELVP9INVTRANSFORMBUTTERFLIES_H
#define CODECS_VP9_ZELVP9INVTRANSFORMBUTTERFLIES_H

#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

#include <initializer_list>

/* The one-dimensional inverse transforms as butterfly networks over an arithmetic O, shared by the
   portable forms (scalars), the SIMD forms (eight lanes) and the tests (a 64-bit evaluation that
   checks every stage value). O supplies a value type V, a wide type W for sums of products, and
     Mul(a, b, c1, c2) = a c1 + b c2 (W),  WAdd, WSub (W),  Round(w) = (w + 8192) >> 14 (V),
     Add, Sub, Shr(v, k) (V).
   A product of a sum with one constant, (a + b) c, is Mul(a, b, c, c), so the sum is never a stage
   value; only Round, Add and Sub produce stage values. */

/* Parameter and argument lists of the inverse kernels' signatures, for defining forms by row. */
#define ZEL_VP9_PARAMS_ZelVp9InvQuantKernel                                                                  \
    (const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride, int32_t dcIndex, int32_t acIndex)
// The form-defining macro pastes the kernel type's name after ZEL_VP9_PARAMS_ and ZEL_VP9_ARGS_,
// so both suffixes must equal that name exactly. Each argument list repeats the parameter names of
// its partner in the same order.
#define ZEL_VP9_ARGS_ZelVp9InvQuantKernel (in, inStride, out, outStride, dcIndex, acIndex)
#define ZEL_VP9_PARAMS_ZelVp9InvResidualKernel                                                               \
    (const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
#define ZEL_VP9_ARGS_ZelVp9InvResidualKernel (in, inStride, out, outStride)
#define ZEL_VP9_PARAMS_ZelVp9InvAddKernel                                                                    \
    (const int16_t* in, int32_t inStride, uint8_t* dst, int32_t dstStride)
#define ZEL_VP9_ARGS_ZelVp9InvAddKernel (in, inStride, dst, dstStride)
#define ZEL_VP9_PARAMS_ZelVp9InvQuantAddKernel                                                               \
    (const int16_t* in, int32_t inStride, uint8_t* dst, int32_t dstStride, int32_t dcIndex, int32_t acIndex)
#define ZEL_VP9_ARGS_ZelVp9InvQuantAddKernel (in, inStride, dst, dstStride, dcIndex, acIndex)

/* Defines a named form of every inverse row as a call of Impl<kind, size, row, column>(arguments). */
#define ZEL_VP9_DEFINE_INVERSE_FORM_(name, Kernel, Impl, kind, n, row, col)                                  \
    void name ZEL_VP9_PARAMS_##Kernel                                                                        \
    {                                                                                                        \
        Impl<kind, n, row, col> ZEL_VP9_ARGS_##Kernel;                                                       \
    }

namespace ZelVp9Butterflies
{

/* round(16384 cos(k pi / 64)) for k = 0 to 32. */
constexpr int16_t kCos[33] = {16384, 16364, 16305, 16207, 16069, 15893, 15679, 15426, 15137, 14811, 14449,
                              14053, 13623, 13160, 12665, 12140, 11585, 11003, 10394, 9760,  9102,  8423,
                              7723,  7005,  6270,  5520,  4756,  3981,  3196,  2404,  1606,  804,   0};
// kSin1 + kSin2 equals kSin4 (5283 + 9929 = 15212). Iadst4 relies on this for its last output, so
// these constants can't be changed one at a time.
constexpr int16_t kSin1 = 5283, kSin2 = 9929, kSin3 = 13377, kSin4 = 15212;

// One output of a plane rotation, rounded once. The two table indices of a rotation add up to 32,
// because kCos[32 - k] is the sine belonging to kCos[k]: kCos[4] = 16069 goes with kCos[28] =
// 3196.
template <typename O>
inline typename O::V Rot(typename O::V a, typename O::V b, int c1, int c2)
{
    return O::Round(O::Mul(a, b, c1, c2));
}

/* out[i] = even[i] + odd[N-1-i], out[N-1-i] = even[i] - odd[N-1-i]. */
template <typename O, int N>
inline void Merge(const typename O::V* even, const typename O::V* odd, typename O::V* out)
{
    // odd is indexed by its place in the full transform, so only entries N/2 to N-1 are read and
    // callers leave the lower half unset. For N = 8, odd[7] goes into out[0] and out[7], and
    // odd[4] into out[3] and out[4].
    for (int i = 0; i < N / 2; ++i)
    {
        out[i] = O::Add(even[i], odd[N - 1 - i]);
        out[N - 1 - i] = O::Sub(even[i], odd[N - 1 - i]);
    }
}

// The base of the DCT recursion. With in = {100, 0, 0, 0}, s0 and s1 are both (1158500 + 8192) >>
// 14 = 71 and s2 and s3 are 0, so all four outputs are 71.
template <typename O>
inline void Idct4(const typename O::V* in, typename O::V* out)
{
    using V = typename O::V;
    const V s0 = Rot<O>(in[0], in[2], kCos[16], kCos[16]);
    const V s1 = Rot<O>(in[0], in[2], kCos[16], -kCos[16]);
    const V s2 = Rot<O>(in[1], in[3], kCos[24], -kCos[8]);
    const V s3 = Rot<O>(in[1], in[3], kCos[8], kCos[24]);
    out[0] = O::Add(s0, s3);
    out[1] = O::Add(s1, s2);
    out[2] = O::Sub(s1, s2);
    out[3] = O::Sub(s0, s3);
}

template <typename O>
inline void Idct8(const typename O::V* in, typename O::V* out)
{
    using V = typename O::V;
    V even[4], e[4], o[8];
    for (int i = 0; i < 4; ++i)
        even[i] = in[2 * i];
    Idct4<O>(even, e);
    // Each odd input i is rotated with input 8 - i: 1 with 7, and 5 with 3. The results take the
    // slots 4 to 7 that Merge expects.
    const V a4 = Rot<O>(in[1], in[7], kCos[28], -kCos[4]), a7 = Rot<O>(in[1], in[7], kCos[4], kCos[28]);
    const V a5 = Rot<O>(in[5], in[3], kCos[12], -kCos[20]), a6 = Rot<O>(in[5], in[3], kCos[20], kCos[12]);
    // These differences are stage values in their own right, formed before the multiplication.
    // Each then enters both o[5] and o[6], which are (b6 - b5) and (b5 + b6) scaled by kCos[16].
    const V b5 = O::Sub(a4, a5), b6 = O::Sub(a7, a6);
    o[4] = O::Add(a4, a5);
    o[5] = Rot<O>(b5, b6, -kCos[16], kCos[16]);
    o[6] = Rot<O>(b5, b6, kCos[16], kCos[16]);
    o[7] = O::Add(a6, a7);
    Merge<O, 8>(e, o, out);
}

// The even inputs pass through Idct8 and the eight odd ones through four stages of their own, in
// slots 8 to 15. Slots that add up to 23 are rotated together: 9 with 14, 10 with 13, 11 with 12.
template <typename O>
inline void Idct16(const typename O::V* in, typename O::V* out)
{
    using V = typename O::V;
    V even[8], e[8], o[16];
    for (int i = 0; i < 8; ++i)
        even[i] = in[2 * i];
    Idct8<O>(even, e);
    const V a8 = Rot<O>(in[1], in[15], kCos[30], -kCos[2]), a15 = Rot<O>(in[1], in[15], kCos[2], kCos[30]);
    const V a9 = Rot<O>(in[9], in[7], kCos[14], -kCos[18]), a14 = Rot<O>(in[9], in[7], kCos[18], kCos[14]);
    const V a10 = Rot<O>(in[5], in[11], kCos[22], -kCos[10]), a13 = Rot<O>(in[5], in[11], kCos[10], kCos[22]);
    const V a11 = Rot<O>(in[13], in[3], kCos[6], -kCos[26]), a12 = Rot<O>(in[13], in[3], kCos[26], kCos[6]);
    // The second pair of each group subtracts the other way round: b9 is a8 - a9 but b10 is a11 -
    // a10. The signs of the constants in c9 to c14 depend on these directions, so neither can be
    // flipped alone.
    const V b8 = O::Add(a8, a9), b9 = O::Sub(a8, a9), b10 = O::Sub(a11, a10), b11 = O::Add(a10, a11);
    const V b12 = O::Add(a12, a13), b13 = O::Sub(a12, a13), b14 = O::Sub(a15, a14), b15 = O::Add(a14, a15);
    const V c9 = Rot<O>(b9, b14, -kCos[8], kCos[24]), c14 = Rot<O>(b9, b14, kCos[24], kCos[8]);
    const V c10 = Rot<O>(b10, b13, -kCos[24], -kCos[8]), c13 = Rot<O>(b10, b13, -kCos[8], kCos[24]);
    const V d10 = O::Sub(c9, c10), d11 = O::Sub(b8, b11), d12 = O::Sub(b15, b12), d13 = O::Sub(c14, c13);
    o[8] = O::Add(b8, b11);
    o[9] = O::Add(c9, c10);
    o[10] = Rot<O>(d10, d13, -kCos[16], kCos[16]);
    o[13] = Rot<O>(d10, d13, kCos[16], kCos[16]);
    o[11] = Rot<O>(d11, d12, -kCos[16], kCos[16]);
    o[12] = Rot<O>(d11, d12, kCos[16], kCos[16]);
    o[14] = O::Add(c13, c14);
    o[15] = O::Add(b12, b15);
    Merge<O, 16>(e, o, out);
}

// The odd half works in slots 16 to 31, where partners in a rotation add up to 47, such as 17 with
// 30. The letters a, b, c, d and f are successive stages, with c used for two of them.
template <typename O>
inline void Idct32(const typename O::V* in, typename O::V* out)
{
    using V = typename O::V;
    V even[16], e[16], a[32], b[32], c[32], d[32], f[32], o[32];
    for (int i = 0; i < 16; ++i)
        even[i] = in[2 * i];
    Idct16<O>(even, e);
    /* Inputs of each first-stage pair and its angles: a[16 + k] and a[31 - k]. */
    static constexpr int kPairs[8][4] = {{1, 31, 31, 1}, {17, 15, 15, 17}, {9, 23, 23, 9},   {25, 7, 7, 25},
                                         {5, 27, 27, 5}, {21, 11, 11, 21}, {13, 19, 19, 13}, {29, 3, 3, 29}};
    for (int k = 0; k < 8; ++k)
    {
        // For k = 0 this rotates in[1] and in[31]: a[16] = in[1] kCos[31] - in[31] kCos[1], and
        // a[31] = in[1] kCos[1] + in[31] kCos[31]. Swapping a row's last two entries would break
        // the pairing.
        const V x = in[kPairs[k][0]], y = in[kPairs[k][1]];
        a[16 + k] = Rot<O>(x, y, kCos[kPairs[k][2]], -kCos[kPairs[k][3]]);
        a[31 - k] = Rot<O>(x, y, kCos[kPairs[k][3]], kCos[kPairs[k][2]]);
    }
    // Groups of four with mirrored differences: slot 17 gets a[16] - a[17], while slot 18 gets
    // a[19] - a[18].
    for (int k = 16; k < 32; k += 4)
    {
        b[k] = O::Add(a[k], a[k + 1]);
        b[k + 1] = O::Sub(a[k], a[k + 1]);
        b[k + 2] = O::Sub(a[k + 3], a[k + 2]);
        b[k + 3] = O::Add(a[k + 2], a[k + 3]);
    }
    // The outer slots of each group pass through unchanged; the inner ones are rotated by the
    // eight lines that follow.
    for (int k : {16, 19, 20, 23, 24, 27, 28, 31})
        c[k] = b[k];
    c[17] = Rot<O>(b[17], b[30], -kCos[4], kCos[28]);
    c[30] = Rot<O>(b[17], b[30], kCos[28], kCos[4]);
    c[18] = Rot<O>(b[18], b[29], -kCos[28], -kCos[4]);
    c[29] = Rot<O>(b[18], b[29], -kCos[4], kCos[28]);
    c[21] = Rot<O>(b[21], b[26], -kCos[20], kCos[12]);
    c[26] = Rot<O>(b[21], b[26], kCos[12], kCos[20]);
    c[22] = Rot<O>(b[22], b[25], -kCos[12], -kCos[20]);
    c[25] = Rot<O>(b[22], b[25], -kCos[20], kCos[12]);
    // Each group of eight folds its two halves inward, the upper one with its subtractions
    // reversed: d[19] = c[16] - c[19], but d[20] = c[23] - c[20].
    for (int k = 16; k < 32; k += 8)
    {
        d[k] = O::Add(c[k], c[k + 3]);
        d[k + 1] = O::Add(c[k + 1], c[k + 2]);
        d[k + 2] = O::Sub(c[k + 1], c[k + 2]);
        d[k + 3] = O::Sub(c[k], c[k + 3]);
        d[k + 4] = O::Sub(c[k + 7], c[k + 4]);
        d[k + 5] = O::Sub(c[k + 6], c[k + 5]);
        d[k + 6] = O::Add(c[k + 5], c[k + 6]);
        d[k + 7] = O::Add(c[k + 4], c[k + 7]);
    }
    // c is reused for the next stage. That works because d is complete by now, and this loop and
    // the rotations below together rewrite all of slots 16 to 31.
    for (int k : {16, 17, 22, 23, 24, 25, 30, 31})
        c[k] = d[k];
    c[18] = Rot<O>(d[18], d[29], -kCos[8], kCos[24]);
    c[29] = Rot<O>(d[18], d[29], kCos[24], kCos[8]);
    c[19] = Rot<O>(d[19], d[28], -kCos[8], kCos[24]);
    c[28] = Rot<O>(d[19], d[28], kCos[24], kCos[8]);
    c[20] = Rot<O>(d[20], d[27], -kCos[24], -kCos[8]);
    c[27] = Rot<O>(d[20], d[27], -kCos[8], kCos[24]);
    c[21] = Rot<O>(d[21], d[26], -kCos[24], -kCos[8]);
    c[26] = Rot<O>(d[21], d[26], -kCos[8], kCos[24]);
    // The last fold spans eight slots: slot 16 meets 23 and slot 24 meets 31.
    for (int k = 0; k < 4; ++k)
    {
        f[16 + k] = O::Add(c[16 + k], c[23 - k]);
        f[23 - k] = O::Sub(c[16 + k], c[23 - k]);
        f[24 + k] = O::Sub(c[31 - k], c[24 + k]);
        f[31 - k] = O::Add(c[24 + k], c[31 - k]);
    }
    for (int k = 16; k < 20; ++k)
    {
        o[k] = f[k];
        o[k + 12] = f[k + 12];
    }
    // Only the middle slots 20 to 27 need the final kCos[16] rotation. One pass fills two mirrored
    // slots, k = 20 giving o[20] and o[27].
    for (int k = 20; k < 24; ++k)
    {
        o[k] = Rot<O>(f[k], f[47 - k], -kCos[16], kCos[16]);
        o[47 - k] = Rot<O>(f[k], f[47 - k], kCos[16], kCos[16]);
    }
    Merge<O, 32>(e, o, out);
}

// With 16-bit values the four products of a sum still fit in 32 bits: the largest weights add up
// to 43801, and 43801 * 32768 is about 1.44e9. Each output is rounded only once, after all its
// products are added.
template <typename O>
inline void Iadst4(const typename O::V* in, typename O::V* out)
{
    using V = typename O::V;
    const V x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
    /* s0 + s2, s1 + s2, s3 and s0 + s1 - s2 of the standard, each one rounded sum of products. */
    out[0] = O::Round(O::WAdd(O::Mul(x0, x1, kSin1, kSin3), O::Mul(x2, x3, kSin4, kSin2)));
    out[1] = O::Round(O::WAdd(O::Mul(x0, x1, kSin2, kSin3), O::Mul(x2, x3, -kSin1, -kSin4)));
    // This is (x0 - x2 + x3) kSin3, spread over products so that the bracket never becomes a stage
    // value. The weight 0 just fills the second half of the last Mul.
    out[2] = O::Round(O::WAdd(O::Mul(x0, x2, kSin3, -kSin3), O::Mul(x3, x3, kSin3, 0)));
    // The weights are already folded: kSin1 + kSin2 = kSin4 for x0, kSin4 - kSin1 = kSin2 for x2
    // and kSin2 - kSin4 = -kSin1 for x3.
    out[3] = O::Round(O::WAdd(O::Mul(x0, x1, kSin4, -kSin3), O::Mul(x2, x3, kSin2, -kSin1)));
}

/* A pair of rotations whose sum and difference are rounded: (R(p + q), R(p - q)). */
template <typename O>
inline void RotPair(typename O::V a, typename O::V b, int ca1, int ca2, typename O::V c, typename O::V d,
                    int cc1, int cc2, typename O::V* sum, typename O::V* difference)
{
    // p and q stay wide until they are combined. Rounding them apart would differ: p = q = 8192
    // gives Round(16384) = 1, but 1 + 1 = 2 from separate roundings.
    const typename O::W p = O::Mul(a, b, ca1, ca2), q = O::Mul(c, d, cc1, cc2);
    *sum = O::Round(O::WAdd(p, q));
    *difference = O::Round(O::WSub(p, q));
}

// O must also supply Zero() for this. Going through Sub makes the negated value a stage value like
// any other difference.
template <typename O>
inline typename O::V Neg(typename O::V v)
{
    return O::Sub(O::Zero(), v);
}

template <typename O>
inline void Iadst8(const typename O::V* in, typename O::V* out)
{
    using V = typename O::V;
    // Inputs are taken alternately from the odd positions and the even ones, so that x0 with x1,
    // x2 with x3 and so on are the pairs to rotate.
    const V x0 = in[7], x1 = in[0], x2 = in[5], x3 = in[2], x4 = in[3], x5 = in[4], x6 = in[1], x7 = in[6];
    V a[8], b[8];
    // The sums go to a[0] to a[3] and the differences to a[4] to a[7]. The first half then needs
    // plain additions only, the second another rotation by kCos[8] and kCos[24].
    RotPair<O>(x0, x1, kCos[2], kCos[30], x4, x5, kCos[18], kCos[14], &a[0], &a[4]);
    RotPair<O>(x0, x1, kCos[30], -kCos[2], x4, x5, kCos[14], -kCos[18], &a[1], &a[5]);
    RotPair<O>(x2, x3, kCos[10], kCos[22], x6, x7, kCos[26], kCos[6], &a[2], &a[6]);
    RotPair<O>(x2, x3, kCos[22], -kCos[10], x6, x7, kCos[6], -kCos[26], &a[3], &a[7]);
    b[0] = O::Add(a[0], a[2]);
    b[1] = O::Add(a[1], a[3]);
    b[2] = O::Sub(a[0], a[2]);
    b[3] = O::Sub(a[1], a[3]);
    RotPair<O>(a[4], a[5], kCos[8], kCos[24], a[6], a[7], -kCos[24], kCos[8], &b[4], &b[6]);
    RotPair<O>(a[4], a[5], kCos[24], -kCos[8], a[6], a[7], kCos[8], kCos[24], &b[5], &b[7]);
    out[0] = b[0];
    out[1] = Neg<O>(b[4]);
    out[2] = Rot<O>(b[6], b[7], kCos[16], kCos[16]);
    // The sign changes after rounding, which is not the same as negating the constants. If b[2] +
    // b[3] is 8192, the scaled value is 5792.5: this way gives -5793, negated constants give
    // -5792.
    out[3] = Neg<O>(Rot<O>(b[2], b[3], kCos[16], kCos[16]));
    out[4] = Rot<O>(b[2], b[3], kCos[16], -kCos[16]);
    out[5] = Neg<O>(Rot<O>(b[6], b[7], kCos[16], -kCos[16]));
    out[6] = b[5];
    out[7] = Neg<O>(b[1]);
}

template <typename O>
inline void Iadst16(const typename O::V* in, typename O::V* out)
{
    using V = typename O::V;
    // Even slots take the odd inputs downwards from 15, odd slots the even inputs upwards from 0.
    static constexpr int kOrder[16] = {15, 0, 13, 2, 11, 4, 9, 6, 7, 8, 5, 10, 3, 12, 1, 14};
    static constexpr int kAngles[8][2] = {{1, 31},  {5, 27},  {9, 23}, {13, 19},
                                          {17, 15}, {21, 11}, {25, 7}, {29, 3}};
    V x[16], y[16], u[16], e[16];
    for (int i = 0; i < 16; ++i)
        x[i] = in[kOrder[i]];
    for (int k = 0; k < 4; ++k)
    {
        // Row k + 4 holds the angles of the inputs eight slots further on. For k = 0, x[0] and
        // x[1] use angles 1 and 31, x[8] and x[9] use 17 and 15, giving y[0], y[1] and their
        // differences y[8], y[9].
        const int p = kAngles[k][0], q = kAngles[k][1], r = kAngles[k + 4][0], t = kAngles[k + 4][1];
        RotPair<O>(x[2 * k], x[2 * k + 1], kCos[p], kCos[q], x[2 * k + 8], x[2 * k + 9], kCos[r], kCos[t],
                   &y[2 * k], &y[2 * k + 8]);
        RotPair<O>(x[2 * k], x[2 * k + 1], kCos[q], -kCos[p], x[2 * k + 8], x[2 * k + 9], kCos[t], -kCos[r],
                   &y[2 * k + 1], &y[2 * k + 9]);
    }
    // The sums y[0] to y[7] take a plain butterfly, while the differences y[8] to y[15] are
    // rotated by the four calls below.
    for (int k = 0; k < 4; ++k)
    {
        u[k] = O::Add(y[k], y[k + 4]);
        u[k + 4] = O::Sub(y[k], y[k + 4]);
    }
    RotPair<O>(y[8], y[9], kCos[4], kCos[28], y[12], y[13], -kCos[28], kCos[4], &u[8], &u[12]);
    RotPair<O>(y[8], y[9], kCos[28], -kCos[4], y[12], y[13], kCos[4], kCos[28], &u[9], &u[13]);
    RotPair<O>(y[10], y[11], kCos[20], kCos[12], y[14], y[15], -kCos[12], kCos[20], &u[10], &u[14]);
    RotPair<O>(y[10], y[11], kCos[12], -kCos[20], y[14], y[15], kCos[20], kCos[12], &u[11], &u[15]);
    // Both halves now have the same shape, so one body serves slots 0 to 7 and 8 to 15.
    for (int j : {0, 8})
    {
        e[j] = O::Add(u[j], u[j + 2]);
        e[j + 1] = O::Add(u[j + 1], u[j + 3]);
        e[j + 2] = O::Sub(u[j], u[j + 2]);
        e[j + 3] = O::Sub(u[j + 1], u[j + 3]);
        RotPair<O>(u[j + 4], u[j + 5], kCos[8], kCos[24], u[j + 6], u[j + 7], -kCos[24], kCos[8], &e[j + 4],
                   &e[j + 6]);
        RotPair<O>(u[j + 4], u[j + 5], kCos[24], -kCos[8], u[j + 6], u[j + 7], kCos[8], kCos[24], &e[j + 5],
                   &e[j + 7]);
    }
    const int c16 = kCos[16];
    out[0] = e[0];
    out[1] = Neg<O>(e[8]);
    out[2] = e[12];
    out[3] = Neg<O>(e[4]);
    out[4] = Rot<O>(e[6], e[7], c16, c16);
    // Here the minus signs sit in the constants, before the rounding, unlike Iadst8, which negates
    // the rounded value. The two forms differ on ties, so they are not interchangeable.
    out[5] = Rot<O>(e[14], e[15], -c16, -c16);
    out[6] = Rot<O>(e[10], e[11], c16, c16);
    out[7] = Rot<O>(e[2], e[3], -c16, -c16);
    out[8] = Rot<O>(e[2], e[3], c16, -c16);
    out[9] = Rot<O>(e[10], e[11], -c16, c16);
    out[10] = Rot<O>(e[14], e[15], c16, -c16);
    out[11] = Rot<O>(e[6], e[7], -c16, c16);
    out[12] = e[5];
    out[13] = Neg<O>(e[13]);
    out[14] = e[9];
    out[15] = Neg<O>(e[1]);
}

/* The lossless transform; the row pass first drops the two low bits of every input. */
template <typename O>
inline void Iwht4(const typename O::V* in, typename O::V* out, int shift)
{
    using V = typename O::V;
    // The second input goes to c and the fourth to b. Shr has to keep the sign, as both inputs and
    // differences can be negative.
    V a = O::Shr(in[0], shift), c = O::Shr(in[1], shift), d = O::Shr(in[2], shift), b = O::Shr(in[3], shift);
    a = O::Add(a, c);
    d = O::Sub(d, b);
    // The steps overwrite their operands, so their order is fixed: a and d below use the new b and
    // c. With in[0] = 16, the rest 0 and shift 2, a is 4 and e is 2, and all four outputs become
    // 2.
    const V e = O::Shr(O::Sub(a, d), 1);
    b = O::Sub(e, b);
    c = O::Sub(e, c);
    a = O::Sub(a, b);
    d = O::Add(d, c);
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

/* The transform of one type and size; pass 0 is the row pass. */
template <typename O, int Type, int N>
inline void Transform(const typename O::V* in, typename O::V* out, int pass)
{
    // Only the lossless transform looks at pass. The ADST branch without a size test is the
    // 16-point one and the last branch the 32-point DCT, so ADST is meant for N up to 16 and
    // another size needs its own branch.
    if constexpr (Type == ZEL_VP9_TX_WHT)
        Iwht4<O>(in, out, pass == 0 ? 2 : 0);
    else if constexpr (Type == ZEL_VP9_TX_ADST && N == 4)
        Iadst4<O>(in, out);
    else if constexpr (Type == ZEL_VP9_TX_ADST && N == 8)
        Iadst8<O>(in, out);
    else if constexpr (Type == ZEL_VP9_TX_ADST)
        Iadst16<O>(in, out);
    else if constexpr (N == 4)
        Idct4<O>(in, out);
    else if constexpr (N == 8)
        Idct8<O>(in, out);
    else if constexpr (N == 16)
        Idct16<O>(in, out);
    else
        Idct32<O>(in, out);
}

/* The shift of the final rounding; the lossless transform has none. */
constexpr int FinalShift(int type, int n)
{
    // Two DCT passes gain a factor n / 2 over an orthonormal transform, so the shift grows with n
    // from 4 to 16. Size 32 keeps 6, which leaves its result at twice the relative scale.
    return type == ZEL_VP9_TX_WHT ? 0 : (n == 4 ? 4 : (n == 8 ? 5 : 6));
}

} // namespace ZelVp9Butterflies

#endif
