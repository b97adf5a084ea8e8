/*
 * Scales quantised coefficients by the step tables, runs the inverse transform along the rows and
 * then the columns, and delivers either a 16-bit residual or pixels with that residual added. The
 * portable kernels are templates stacked on Ops16_: Line_ transforms one line, Residual_ a block,
 * and the Portable_ overloads put dequantisation before it and the addition after it. The block
 * operations at the end don't call these templates directly. Block_ goes through the kernel
 * pointers, which must therefore be set before the first block, and hands dequantised coefficients
 * from one kernel to the next in the caller's work buffer.
 */
#include "codecs/VP9/ZelVp9InvTransformKernels.h"

#include "codecs/VP9/ZelVp9InvTransformButterflies.h"

/* The standard's steps; the last of each is the largest. */
const uint16_t ZelVp9DcQLookup[256] = {
    4,   8,   8,   9,   10,  11,  12,  12,  13,   14,   15,   16,   17,   18,   19,   19,  20,  21,  22,  23,
    24,  25,  26,  26,  27,  28,  29,  30,  31,   32,   32,   33,   34,   35,   36,   37,  38,  38,  39,  40,
    41,  42,  43,  43,  44,  45,  46,  47,  48,   48,   49,   50,   51,   52,   53,   53,  54,  55,  56,  57,
    57,  58,  59,  60,  61,  62,  62,  63,  64,   65,   66,   66,   67,   68,   69,   70,  70,  71,  72,  73,
    74,  74,  75,  76,  77,  78,  78,  79,  80,   81,   81,   82,   83,   84,   85,   85,  87,  88,  90,  92,
    93,  95,  96,  98,  99,  101, 102, 104, 105,  107,  108,  110,  111,  113,  114,  116, 117, 118, 120, 121,
    123, 125, 127, 129, 131, 134, 136, 138, 140,  142,  144,  146,  148,  150,  152,  154, 156, 158, 161, 164,
    166, 169, 172, 174, 177, 180, 182, 185, 187,  190,  192,  195,  199,  202,  205,  208, 211, 214, 217, 220,
    223, 226, 230, 233, 237, 240, 243, 247, 250,  253,  257,  261,  265,  269,  272,  276, 280, 284, 288, 292,
    296, 300, 304, 309, 313, 317, 322, 326, 330,  335,  340,  344,  349,  354,  359,  364, 369, 374, 379, 384,
    389, 395, 400, 406, 411, 417, 423, 429, 435,  441,  447,  454,  461,  467,  475,  482, 489, 497, 505, 513,
    522, 530, 539, 549, 559, 569, 579, 590, 602,  614,  626,  640,  654,  668,  684,  700, 717, 736, 755, 775,
    796, 819, 843, 869, 896, 925, 955, 988, 1022, 1058, 1098, 1139, 1184, 1232, 1282, 1336};
// The largest step, 1828, fits a signed 16-bit lane, which the SSE2 factors rely on. Its product
// with -32768 is -59899904, so a dequantised value can't overflow 32 bits before it is narrowed.
const uint16_t ZelVp9AcQLookup[256] = {
    4,    8,    9,    10,   11,   12,   13,   14,   15,   16,   17,   18,   19,   20,   21,   22,
    23,   24,   25,   26,   27,   28,   29,   30,   31,   32,   33,   34,   35,   36,   37,   38,
    39,   40,   41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51,   52,   53,   54,
    55,   56,   57,   58,   59,   60,   61,   62,   63,   64,   65,   66,   67,   68,   69,   70,
    71,   72,   73,   74,   75,   76,   77,   78,   79,   80,   81,   82,   83,   84,   85,   86,
    87,   88,   89,   90,   91,   92,   93,   94,   95,   96,   97,   98,   99,   100,  101,  102,
    104,  106,  108,  110,  112,  114,  116,  118,  120,  122,  124,  126,  128,  130,  132,  134,
    136,  138,  140,  142,  144,  146,  148,  150,  152,  155,  158,  161,  164,  167,  170,  173,
    176,  179,  182,  185,  188,  191,  194,  197,  200,  203,  207,  211,  215,  219,  223,  227,
    231,  235,  239,  243,  247,  251,  255,  260,  265,  270,  275,  280,  285,  290,  295,  300,
    305,  311,  317,  323,  329,  335,  341,  347,  353,  359,  366,  373,  380,  387,  394,  401,
    408,  416,  424,  432,  440,  448,  456,  465,  474,  483,  492,  501,  510,  520,  530,  540,
    550,  560,  571,  582,  593,  604,  615,  627,  639,  651,  663,  676,  689,  702,  715,  729,
    743,  757,  771,  786,  801,  816,  832,  848,  864,  881,  898,  915,  933,  951,  969,  988,
    1007, 1026, 1046, 1066, 1087, 1108, 1129, 1151, 1173, 1196, 1219, 1243, 1267, 1292, 1317, 1343,
    1369, 1396, 1423, 1451, 1479, 1508, 1537, 1567, 1597, 1628, 1660, 1692, 1725, 1759, 1793, 1828};

namespace
{

/* Scalar arithmetic of the portable forms: products and their sums in 32 bits (wrapping), every
   stored stage value keeping its low 16 bits. */
struct Ops16_
{
    using V = int16_t;
    using W = uint32_t;
    static V Zero() { return 0; }
    // The two products are added as unsigned, so a sum beyond 32 bits wraps instead of being
    // undefined signed overflow.
    static W Mul(V a, V b, int c1, int c2)
    {
        return static_cast<uint32_t>(a * c1) + static_cast<uint32_t>(b * c2);
    }
    static W WAdd(W a, W b) { return a + b; }
    static W WSub(W a, W b) { return a - b; }
    // Adds half of 1 << 14 and must turn signed before the shift, or negative sums would lose
    // their sign. Halves go upward: 24576 (1.5) gives 2 and -24576 gives -1. The cast to V keeps
    // the low bits, so 40000 would become -25536, where the SSE2 form saturates to 32767.
    static V Round(W w) { return static_cast<V>(static_cast<int32_t>(w + 8192u) >> 14); }
    // The sum is formed in int and wraps only when narrowed: 32767 + 1 gives -32768, as a 16-bit
    // vector add does.
    static V Add(V a, V b) { return static_cast<V>(a + b); }
    static V Sub(V a, V b) { return static_cast<V>(a - b); }
    static V Shr(V v, int k) { return static_cast<V>(v >> k); }
};

/* One line of N values through the transform of a type; pass 0 is the row pass. */
template <int Type, int N>
void Line_(const int16_t* in, int16_t* out, int pass)
{
    ZelVp9Butterflies::Transform<Ops16_, Type, N>(in, out, pass);
}

// The row pass reads the whole input into rows before the first output is written, so out may be
// the same block as in. Strides count 16-bit values, not bytes.
template <int N, int Row, int Col>
void Residual_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
{
    // The shift depends on the row type and the size alone; the column type has no say in it.
    constexpr int shift = ZelVp9Butterflies::FinalShift(Row, N);
    int16_t rows[N * N];
    for (int r = 0; r < N; ++r)
        Line_<Row, N>(in + r * inStride, rows + r * N, 0);
    // Line_ takes contiguous values, so each column is gathered from rows, transformed and
    // scattered back with the output stride.
    for (int c = 0; c < N; ++c)
    {
        int16_t column[N], result[N];
        for (int k = 0; k < N; ++k)
            column[k] = rows[k * N + c];
        Line_<Col, N>(column, result, 1);
        // The term 1 << shift >> 1 is half the divisor. With a shift of 4, 24 gives (24 + 8) >> 4
        // = 2 and -24 gives -16 >> 4 = -1. The sum is formed in int, so it can't wrap before the
        // shift.
        for (int k = 0; k < N; ++k)
            out[k * outStride + c] =
                shift == 0 ? result[k] : static_cast<int16_t>((result[k] + (1 << shift >> 1)) >> shift);
    }
}

/* The 32 x 32 step is halved, as 32 x 32 coefficients carry one more bit. */
template <int N>
void Dequantise_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride, int32_t dcIndex,
                 int32_t acIndex)
{
    // The mask keeps any index inside the table by wrapping it, not clamping it: 256 reads entry 0
    // and -1 reads entry 255.
    const int32_t ac = ZelVp9AcQLookup[acIndex & 255];
    // Each coefficient is read before its own place is written, so in and out may be one block if
    // their strides are equal.
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
        {
            // Only the coefficient at (0, 0) takes the DC step.
            int32_t p = in[r * inStride + c] * (r == 0 && c == 0 ? ZelVp9DcQLookup[dcIndex & 255] : ac);
            // Division rounds toward zero, so -3 becomes -1; a plain right shift would give -2.
            // The SSE2 form adds the sign bit before its shift to get the same rounding.
            if (N == 32)
                p /= 2;
            out[r * outStride + c] = static_cast<int16_t>(p);
        }
}

// Takes the portable entry of the add kernel's forms instead of the selected kernel, so this path
// stays portable throughout. The residual must be packed with a stride of N, and dst is passed as
// both the first and the last block, so the addition happens in place.
template <int N>
void AddPortable_(uint8_t* dst, int32_t dstStride, const int16_t* residual)
{
    const ZelVideoKernelForms<ZelAddBlockKernel>* forms = N == 4    ? &ZelAdd4x4_Forms
                                                          : N == 8  ? &ZelAdd8x8_Forms
                                                          : N == 16 ? &ZelAdd16x16_Forms
                                                                    : &ZelAdd32x32_Forms;
    forms->portable(dst, dstStride, residual, N, dst, dstStride);
}

// The Portable_ overloads are told apart by the output type, 16-bit residual or 8-bit pixels, and
// by whether they take quantiser indices.
template <int Kind, int N, int Row, int Col>
void Portable_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride, int32_t dcIndex,
               int32_t acIndex)
{
    // With if constexpr the transform branch isn't instantiated for a pure dequantising kernel, so
    // its Row and Col need not name a real transform.
    if constexpr (Kind == ZEL_VP9_KIND_QUANT)
        Dequantise_<N>(in, inStride, out, outStride, dcIndex, acIndex);
    else
    {
        int16_t levels[N * N];
        Dequantise_<N>(in, inStride, levels, N, dcIndex, acIndex);
        Residual_<N, Row, Col>(levels, N, out, outStride);
    }
}

// Without indices the input must already be dequantised.
template <int Kind, int N, int Row, int Col>
void Portable_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
{
    Residual_<N, Row, Col>(in, inStride, out, outStride);
}

template <int Kind, int N, int Row, int Col>
void Portable_(const int16_t* in, int32_t inStride, uint8_t* dst, int32_t dstStride)
{
    int16_t residual[N * N];
    Residual_<N, Row, Col>(in, inStride, residual, N);
    AddPortable_<N>(dst, dstStride, residual);
}

// Passes ZEL_VP9_KIND_QUANT_DCT on in place of its own Kind so that the 16-bit overload takes its
// transform branch; the int16_t residual is what selects that overload.
template <int Kind, int N, int Row, int Col>
void Portable_(const int16_t* in, int32_t inStride, uint8_t* dst, int32_t dstStride, int32_t dcIndex,
               int32_t acIndex)
{
    int16_t residual[N * N];
    Portable_<ZEL_VP9_KIND_QUANT_DCT, N, Row, Col>(in, inStride, residual, N, dcIndex, acIndex);
    AddPortable_<N>(dst, dstStride, residual);
}

/* Kernel tables of the block operations by transform type and size (4, 8, 16). */
enum BlockType_
{
    // The values index the first dimension of kAdd_ and kResidual_, so the order here and the row
    // order there must change together.
    kDct_,
    kAdst_,
    kAdstInvDct_,
    kDctInvAdst_
};
// Holds the addresses of the kernel pointers, not their values. Each call thus reads the current
// pointer, and a kernel selected after this table was initialised is still used.
ZelVp9InvQuantKernel** const kQuant_[4] = {&ZelVp9InvQuant4x4_, &ZelVp9InvQuant8x8_, &ZelVp9InvQuant16x16_,
                                           &ZelVp9InvQuant32x32_};
// There is no 32 x 32 column: Block_ handles size index 3 before it gets here, and an index of 3
// would read past the row.
ZelVp9InvAddKernel** const kAdd_[4][3] = {
    {&ZelVp9InvDctAdd4x4_, &ZelVp9InvDctAdd8x8_, &ZelVp9InvDctAdd16x16_},
    {&ZelVp9InvAdstAdd4x4_, &ZelVp9InvAdstAdd8x8_, &ZelVp9InvAdstAdd16x16_},
    {&ZelVp9InvAdstInvDctAdd4x4_, &ZelVp9InvAdstInvDctAdd8x8_, &ZelVp9InvAdstInvDctAdd16x16_},
    {&ZelVp9InvDctInvAdstAdd4x4_, &ZelVp9InvDctInvAdstAdd8x8_, &ZelVp9InvDctInvAdstAdd16x16_}};
ZelVp9InvResidualKernel** const kResidual_[4][3] = {
    {&ZelVp9InvDct4x4_, &ZelVp9InvDct8x8_, &ZelVp9InvDct16x16_},
    {&ZelVp9InvAdst4x4_, &ZelVp9InvAdst8x8_, &ZelVp9InvAdst16x16_},
    {&ZelVp9InvAdstInvDct4x4_, &ZelVp9InvAdstInvDct8x8_, &ZelVp9InvAdstInvDct16x16_},
    {&ZelVp9InvDctInvAdst4x4_, &ZelVp9InvDctInvAdst8x8_, &ZelVp9InvDctInvAdst16x16_}};

// Every size other than 4, 8 and 16, even 0, maps to 3, so the buffers must then hold a full 32 x
// 32 block.
uint32_t SizeIndex_(uint32_t size)
{
    return size == 4 ? 0 : size == 8 ? 1 : size == 16 ? 2 : 3;
}

/* The kernels of the adding and of the residual operations. */
template <typename Sample>
struct BlockKernels_;

// The sample type of the destination picks the kernel family at compile time: uint8_t adds to the
// pixels, int16_t stores the residual. Both specialisations offer the same functions, so Block_ is
// written once.
template <>
struct BlockKernels_<uint8_t>
{
    static ZelVp9InvAddKernel* Dct32() { return ZelVp9InvDctAdd32x32_; }
    static ZelVp9InvQuantAddKernel* QuantDct(uint32_t s)
    {
        // Only indices 0 and 1 have a meaning here; anything above 0 gets the 8 x 8 kernel.
        return s == 0 ? ZelVp9InvQuantDctAdd4x4_ : ZelVp9InvQuantDctAdd8x8_;
    }
    static ZelVp9InvAddKernel* Transform(BlockType_ type, uint32_t s) { return *kAdd_[type][s]; }
};

template <>
struct BlockKernels_<int16_t>
{
    static ZelVp9InvResidualKernel* Dct32() { return ZelVp9InvDct32x32_; }
    static ZelVp9InvQuantKernel* QuantDct(uint32_t s)
    {
        return s == 0 ? ZelVp9InvQuantDct4x4_ : ZelVp9InvQuantDct8x8_;
    }
    static ZelVp9InvResidualKernel* Transform(BlockType_ type, uint32_t s) { return *kResidual_[type][s]; }
};

/* 32 x 32 blocks always use the DCT; DCT blocks of 4 x 4 and 8 x 8 dequantise inside their kernel. */
template <typename Sample>
void Block_(BlockType_ type, const int16_t* coefficients, int32_t coefficientStride, Sample* destination,
            int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex, int32_t dcIndex,
            uint32_t size)
{
    using K = BlockKernels_<Sample>;
    const uint32_t s = SizeIndex_(size);
    if (s == 3)
    {
        // Block_ receives acIndex before dcIndex, but the kernels take dcIndex first. Both are
        // int32_t, so the compiler won't notice a swap.
        ZelVp9InvQuant32x32_(coefficients, coefficientStride, work, workStride, dcIndex, acIndex);
        K::Dct32()(work, workStride, destination, destinationStride);
    }
    else if (type == kDct_ && s < 2)
        K::QuantDct(s)(coefficients, coefficientStride, destination, destinationStride, dcIndex, acIndex);
    else
    {
        (*kQuant_[s])(coefficients, coefficientStride, work, workStride, dcIndex, acIndex);
        // Reads what the dequantising kernel just left in work. If work is the coefficient block,
        // the levels are gone by now. The combined kernels of the branch above are not given work,
        // so callers can't expect dequantised values there for small DCT blocks.
        K::Transform(type, s)(work, workStride, destination, destinationStride);
    }
}

} // namespace

// Each row of the kernel list supplies the function name and the template arguments of one
// portable form. The SSE2 file expands the same list, so a new row needs a fitting overload of
// both Portable_ and Sse2i_.
#define ZEL_VP9_DEFINE_PORTABLE_(name, Kernel, forms, portable, form, features, simd, kind, n, row, col)     \
    ZEL_VP9_DEFINE_INVERSE_FORM_(portable, Kernel, Portable_, kind, n, row, col)
ZEL_VP9_KERNELS_INVERSE(ZEL_VP9_DEFINE_PORTABLE_, ZEL_VP9_KERNEL_IGNORE_)
ZEL_VP9_KERNEL_DEFINE_FORMS(ZEL_VP9_KERNELS_INVERSE)

void ZelVp9InvAdst8x1(const int16_t* in, int16_t* out)
{
    // A single row pass: the final rounding shift of a full block is not applied.
    Line_<ZEL_VP9_TX_ADST, 8>(in, out, 0);
}

void ZelVp9InvAdst16x1(const int16_t* in, int16_t* out)
{
    Line_<ZEL_VP9_TX_ADST, 16>(in, out, 0);
}

namespace
{

// Gathers the whole column before writing, so out may be in. With a stride of 16, value 3 is read
// from in[48]. It runs as pass 1 but, unlike Residual_, leaves out the final shift.
template <int N>
void AdstColumn_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
{
    int16_t column[N], result[N];
    for (int k = 0; k < N; ++k)
        column[k] = in[k * inStride];
    Line_<ZEL_VP9_TX_ADST, N>(column, result, 1);
    for (int k = 0; k < N; ++k)
        out[k * outStride] = result[k];
}

} // namespace

void ZelVp9InvAdst1x8(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
{
    AdstColumn_<8>(in, inStride, out, outStride);
}

void ZelVp9InvAdst1x16(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
{
    AdstColumn_<16>(in, inStride, out, outStride);
}

#define ZEL_VP9_BLOCK_OPERATION_(name, Sample, type)                                                         \
    void name(const int16_t* coefficients, int32_t coefficientStride, Sample* destination,                   \
              int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex,                 \
              int32_t dcIndex, uint32_t size)                                                                \
    {                                                                                                        \
        Block_<Sample>(type, coefficients, coefficientStride, destination, destinationStride, work,          \
                       workStride, acIndex, dcIndex, size);                                                  \
    }
// The InvTransformAdd names put the vertical transform first while the enumerators put the row
// pass first, so DctAdst goes with kAdstInvDct_ and AdstDct with kDctInvAdst_. Pairing them by the
// order of the words would swap the two passes.
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvQuantInvDctAdd, uint8_t, kDct_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvQuantInvAdstAdd, uint8_t, kAdst_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvQuantInvAdstInvDctAdd, uint8_t, kAdstInvDct_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvQuantInvDctInvAdstAdd, uint8_t, kDctInvAdst_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvTransformAddDctDct, uint8_t, kDct_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvTransformAddAdstAdst, uint8_t, kAdst_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvTransformAddDctAdst, uint8_t, kAdstInvDct_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvTransformAddAdstDct, uint8_t, kDctInvAdst_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvQuantInvDct, int16_t, kDct_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvQuantInvAdst, int16_t, kAdst_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvQuantInvAdstInvDct, int16_t, kAdstInvDct_)
ZEL_VP9_BLOCK_OPERATION_(ZelVp9InvQuantInvDctInvAdst, int16_t, kDctInvAdst_)
