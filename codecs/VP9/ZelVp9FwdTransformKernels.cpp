/*
 * Provides the portable scalar encoder kernels that turn a residual, or a source and its
 * prediction, into transform coefficients or quantised levels. A block goes through the columns, a
 * size-dependent rounding step and the rows, and then, where asked, through a quantiser that
 * replaces division by a multiplication and a shift. The quantiser reads a table of multipliers,
 * shifts and rounding offsets that is built once at program start and constant afterwards.
 * Template parameters choose size and transform kinds, and the kernel list at the end turns its
 * rows into named functions.
 */
#include "codecs/VP9/ZelVp9FwdTransformKernels.h"

#include "codecs/VP9/ZelVp9FwdTransformButterflies.h"
#include "codecs/VP9/ZelVp9InvTransformKernels.h"

namespace
{

namespace F = ZelVp9FwdButterflies;

/* Scalar arithmetic of the portable forms: every stage value in 32 bits (wrapping). */
struct FwdOps32_
{
    using V = int32_t;
    using W = uint32_t;
    static V Zero() { return 0; }
    // Unsigned products make overflow wrap instead of being undefined. As addition modulo 2^32
    // ignores order, a sum that fits at the end is right even if a partial sum did not fit.
    static W Mul(V a, V b, int c1, int c2)
    {
        return static_cast<uint32_t>(a) * static_cast<uint32_t>(c1) +
               static_cast<uint32_t>(b) * static_cast<uint32_t>(c2);
    }
    static W WAdd(W a, W b) { return a + b; }
    static W WSub(W a, W b) { return a - b; }
    // Adds half of 2^14 before the shift, so halves go up: 24576 (1.5) gives 2 and -24576 gives
    // -1. The cast must come before the shift to keep the sign.
    static V Round(W w) { return static_cast<int32_t>(w + 8192u) >> 14; }
    static V Add(V a, V b) { return static_cast<V>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
    static V Sub(V a, V b) { return static_cast<V>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
    static V Shr(V v, int k) { return v >> k; }
};

/* The lossless transform wraps in 16 bits, as its SIMD form does. */
struct FwdOps16_
{
    using V = int16_t;
    // Operands widen to int and the cast cuts the result back, so 32767 + 1 becomes -32768. With
    // no Mul or Round, this class can serve only Fwht4 among the transforms.
    static V Add(V a, V b) { return static_cast<V>(a + b); }
    static V Sub(V a, V b) { return static_cast<V>(a - b); }
    static V Shr(V v, int k) { return static_cast<V>(v >> k); }
};

template <int Type, int N>
void Line_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
{
    if constexpr (Type == ZEL_VP9_TX_WHT)
    {
        int16_t x[4], y[4];
        for (int i = 0; i < 4; ++i)
            x[i] = in[i * inStride];
        F::Fwht4<FwdOps16_>(x, y);
        for (int i = 0; i < 4; ++i)
            out[i * outStride] = y[i];
    }
    else
    {
        // The whole line is copied in before any output is stored, so a caller may transform in
        // place.
        int32_t x[N], y[N];
        for (int i = 0; i < N; ++i)
            x[i] = in[i * inStride];
        F::Transform<FwdOps32_, Type, N>(x, y);
        // Only the low 16 bits are kept, so a result is exact only if it has come back into that
        // range.
        for (int i = 0; i < N; ++i)
            out[i * outStride] = static_cast<int16_t>(y[i]);
    }
}

/* Columns of the scaled residual into a 16-bit block, the between-pass step, then the rows. */
template <int N, int Col, int Row>
void Fwd2d_(const int16_t* residual, int32_t residualStride, int16_t* out, int32_t outStride)
{
    // Input factor, between-pass step and output step together give the 4, 8 and 16 sizes the same
    // overall gain. A flat 4 x 4 DCT residual of 1 is scaled to 16, leaves the columns as 46, 45,
    // 45, 45 in the top row, becomes 128 in the row pass and ends as 32.
    int16_t scaled[N * N], columns[N * N], rows[N];
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            scaled[r * N + c] = Col == ZEL_VP9_TX_WHT ? residual[r * residualStride + c]
                                                      : F::ScaleInput(residual[r * residualStride + c], N);
    // A nonzero top-left sample is raised by one after scaling, so a residual of 3 becomes 49
    // instead of 48. Zero is left alone, which keeps an all-zero block all zero.
    if (N == 4 && Col != ZEL_VP9_TX_WHT && scaled[0] != 0)
        ++scaled[0];
    for (int c = 0; c < N; ++c)
        Line_<Col, N>(scaled + c, N, columns + c, N);
    // Only the 16-point size is reduced between passes; without it a large flat residual would
    // leave the row pass beyond 16 bits. The rounding depends on both directions, so a mixed DCT
    // and ADST block uses the ADST form.
    if (N == 16)
        for (int16_t& t : columns)
            t = F::BetweenPasses16(t, Col == ZEL_VP9_TX_DCT && Row == ZEL_VP9_TX_DCT);
    for (int r = 0; r < N; ++r)
    {
        Line_<Row, N>(columns + r * N, 1, rows, 1);
        for (int c = 0; c < N; ++c)
            out[r * outStride + c] = Row == ZEL_VP9_TX_WHT ? rows[c]
                                     : N == 4              ? F::Output4(rows[c])
                                     : N == 8              ? F::Output8(rows[c])
                                                           : rows[c];
    }
}

/* 32 x 32 holds its passes in 32 bits. */
void Fwd32x32_(const int16_t* residual, int32_t residualStride, int16_t* out, int32_t outStride)
{
    // A flat residual of 255 reaches about 130,000 in the row pass, which 16 bits cannot hold; the
    // last quartering brings it to about 32,640. The result has half the gain of the smaller
    // sizes, which the halved quantiser step makes up for.
    int32_t columns[32 * 32], line[32], result[32];
    for (int c = 0; c < 32; ++c)
    {
        for (int r = 0; r < 32; ++r)
            line[r] = residual[r * residualStride + c] * 4;
        ZelVp9FwdDct32_(line, result);
        for (int r = 0; r < 32; ++r)
            columns[r * 32 + c] = F::BetweenPasses32(result[r]);
    }
    for (int r = 0; r < 32; ++r)
    {
        ZelVp9FwdDct32_(columns + r * 32, result);
        for (int c = 0; c < 32; ++c)
            out[r * outStride + c] = F::Output32(result[c]);
    }
}

// One quantiser step as arithmetic: add rounding to the magnitude, multiply, then shift right.
struct Triple_
{
    uint32_t multiplier, shift, rounding;
};

void Quantise_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride, Triple_ dc, Triple_ ac,
               uint32_t* count, uint32_t width, uint32_t height)
{
    uint32_t nonzero = 0;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
        {
            const int32_t x = in[r * inStride + c];
            // Only the top-left coefficient of the block uses the DC step.
            const Triple_& t = r == 0 && c == 0 ? dc : ac;
            int32_t q = 0;
            if (x != 0)
            {
                // The magnitude is quantised and the sign put back at the end, so x and -x give
                // opposite levels. Negation happens in 32 bits, where -(-32768) fits.
                uint32_t v = static_cast<uint32_t>(x < 0 ? -x : x) + t.rounding;
                // With this ceiling and a 16-bit multiplier the product is at most 65535 * 32767,
                // which stays below 2^31.
                if (v > 32767)
                    v = 32767;
                q = static_cast<int32_t>((t.multiplier * v) >> t.shift);
                nonzero += q != 0;
            }
            out[r * outStride + c] = static_cast<int16_t>(x < 0 ? -q : q);
        }
    *count = nonzero;
}

Triple_ DcTriple_(int32_t index)
{
    // The mask keeps the index inside the 256 entries by wrapping, not clamping: 256 reads entry 0
    // and -1 reads entry 255.
    const uint32_t i = static_cast<uint32_t>(index) & 255;
    return {ZelVp9QuantTable.dcMultiplier[i], ZelVp9QuantTable.dcShift[i], ZelVp9QuantTable.dcRounding[i]};
}

Triple_ AcTriple_(int32_t index)
{
    const uint32_t i = static_cast<uint32_t>(index) & 255;
    return {ZelVp9QuantTable.acMultiplier[i], ZelVp9QuantTable.acShift[i], ZelVp9QuantTable.acRounding[i]};
}

/* The 32 x 32 quantiser halves the step, as its dequantisation does. */
Triple_ Halved_(Triple_ t)
{
    // One shift less doubles the quotient. For a step of 10 the shift goes from 19 to 18 and the
    // rounding from 3 to 2, which divides by 5. The shift must be at least 1 on entry, which holds
    // for steps of 2 and up.
    return {t.multiplier, t.shift - 1, (t.rounding + 1) >> 1};
}

void Fill_(uint16_t q, uint32_t index, uint16_t* multiplier, uint16_t* shift, uint16_t* rounding)
{
    // Ends as the whole part of the base-2 logarithm of q: 3 for q = 10, since 8 <= 10 < 16.
    uint32_t log2 = 0;
    while ((2u << log2) <= q)
        ++log2;
    // A power of two needs its own case because its multiplier under the general formula would be
    // 65536, which does not fit in 16 bits. Otherwise the reciprocal is rounded up, giving the
    // exact whole quotient for values up to the 32767 ceiling in Quantise_. For q = 10 the shift
    // is 19, the multiplier 52429 and the rounding 480 >> 7 = 3, so 27 becomes 30 and gives level
    // 3, while 26 gives 2. Index 0 has a fixed rounding of 2.
    if ((q & (q - 1)) == 0)
    {
        *multiplier = 1;
        *shift = static_cast<uint16_t>(log2);
    }
    else
    {
        *shift = static_cast<uint16_t>(16 + log2);
        *multiplier = static_cast<uint16_t>(((1u << *shift) + q - 1) / q);
    }
    *rounding = index == 0 ? 2 : static_cast<uint16_t>((q * 48u) >> 7);
}

/* Built from the steps, which are constant-initialised and so ready before any dynamic initialiser. */
ZelVp9QuantTables BuildQuantTables_()
{
    ZelVp9QuantTables t;
    for (uint32_t i = 0; i < 256; ++i)
    {
        Fill_(ZelVp9DcQLookup[i], i, &t.dcMultiplier[i], &t.dcShift[i], &t.dcRounding[i]);
        Fill_(ZelVp9AcQLookup[i], i, &t.acMultiplier[i], &t.acShift[i], &t.acRounding[i]);
    }
    return t;
}

// Kind plays no part here; it keeps the template list equal to that of the other overloads, so one
// macro can name them all.
template <int Kind, int N, int Col, int Row>
void Portable_(const int16_t* residual, int32_t residualStride, int16_t* out, int32_t outStride)
{
    if constexpr (N == 32)
        Fwd32x32_(residual, residualStride, out, outStride);
    else
        Fwd2d_<N, Col, Row>(residual, residualStride, out, outStride);
}

// Quantises given coefficients, or transforms first when Kind is not ZEL_VP9_FWD_QUANT. The
// combined branch uses 16-bit passes and the full step, so it suits N up to 16.
template <int Kind, int N, int Col, int Row>
void Portable_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride, int32_t dcIndex,
               int32_t acIndex, uint32_t* count)
{
    if constexpr (Kind == ZEL_VP9_FWD_QUANT && N == 32)
        Quantise_(in, inStride, out, outStride, Halved_(DcTriple_(dcIndex)), Halved_(AcTriple_(acIndex)),
                  count, 32, 32);
    else if constexpr (Kind == ZEL_VP9_FWD_QUANT)
        ZelVp9QuantBlock_(in, inStride, out, outStride, dcIndex, acIndex, count, N, N);
    else
    {
        int16_t coefficients[N * N];
        Fwd2d_<N, Col, Row>(in, inStride, coefficients, N);
        ZelVp9QuantBlock_(coefficients, N, out, outStride, dcIndex, acIndex, count, N, N);
    }
}

template <int Kind, int N, int Col, int Row>
void Portable_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
               int32_t predictionStride, int16_t* out, int32_t outStride, int32_t dcIndex, int32_t acIndex,
               uint32_t* count)
{
    // Any N but 4 takes the 8 x 8 difference, so N must be 4 or 8. The residual is packed with
    // stride N and handed to the transform-and-quantise overload.
    int16_t residual[N * N];
    (N == 4 ? ZelDiff4x4_Forms : ZelDiff8x8_Forms)
        .portable(source, sourceStride, prediction, predictionStride, residual, N);
    Portable_<ZEL_VP9_FWD_DCT_QUANT, N, Col, Row>(residual, N, out, outStride, dcIndex, acIndex, count);
}

} // namespace

// Filled during dynamic initialisation; until then its entries are zero and every level would come
// out as 0, so quantising must wait for that.
const ZelVp9QuantTables ZelVp9QuantTable = BuildQuantTables_();

// The first coefficient of the given area counts as DC, so a block must be passed whole: quantised
// in parts, each part's corner would get the DC step.
void ZelVp9QuantBlock_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride, int32_t dcIndex,
                       int32_t acIndex, uint32_t* count, uint32_t width, uint32_t height)
{
    Quantise_(in, inStride, out, outStride, DcTriple_(dcIndex), AcTriple_(acIndex), count, width, height);
}

#define ZEL_VP9_DEFINE_LINE_(name, Type, N)                                                                  \
    void name##_(const int16_t* in, int16_t* out)                                                            \
    {                                                                                                        \
        Line_<Type, N>(in, 1, out, 1);                                                                       \
    }                                                                                                        \
    void name##Strided_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)                \
    {                                                                                                        \
        Line_<Type, N>(in, inStride, out, outStride);                                                        \
    }
// The 32-point DCT is defined separately because these forms store 16-bit results and its passes
// need 32.
ZEL_VP9_DEFINE_LINE_(ZelVp9FwdDct4, ZEL_VP9_TX_DCT, 4)
ZEL_VP9_DEFINE_LINE_(ZelVp9FwdAdst4, ZEL_VP9_TX_ADST, 4)
ZEL_VP9_DEFINE_LINE_(ZelVp9FwdDct8, ZEL_VP9_TX_DCT, 8)
ZEL_VP9_DEFINE_LINE_(ZelVp9FwdAdst8, ZEL_VP9_TX_ADST, 8)
ZEL_VP9_DEFINE_LINE_(ZelVp9FwdDct16, ZEL_VP9_TX_DCT, 16)
ZEL_VP9_DEFINE_LINE_(ZelVp9FwdAdst16, ZEL_VP9_TX_ADST, 16)

void ZelVp9FwdDct32Strided_(const int32_t* in, int32_t inStride, int32_t* out, int32_t outStride)
{
    int32_t x[32], y[32];
    for (int i = 0; i < 32; ++i)
        x[i] = in[i * inStride];
    F::Fdct32<FwdOps32_>(x, y);
    for (int i = 0; i < 32; ++i)
        out[i * outStride] = y[i];
}

void ZelVp9FwdDct32_(const int32_t* in, int32_t* out)
{
    ZelVp9FwdDct32Strided_(in, 1, out, 1);
}

// Kernel selects the parameter list, and through it the Portable_ overload; the row's other
// columns are ignored here.
#define ZEL_VP9_DEFINE_PORTABLE_(name, Kernel, forms, portable, form, features, simd, kind, n, col, row,     \
                                 ...)                                                                        \
    ZEL_VP9_DEFINE_INVERSE_FORM_(portable, Kernel, Portable_, kind, n, col, row)
ZEL_VP9_ENCODER_KERNELS(ZEL_VP9_DEFINE_PORTABLE_, ZEL_VP9_ENCODER_KERNEL_IGNORE_)
