/*
 * Rebuilds pixel blocks from prediction plus residual, and computes the reverse: differences
 * between source and prediction, laid out either with a pitch or packed by sub-block. It also
 * averages pairs of sample blocks. The fixed-size kernels in the unnamed namespace are thin
 * templates over a few shared row loops, with a portable and an SSE2 version of most and an AVX2
 * version of the 8 and 16 wide add. The public functions at the end take the portable loops or the
 * shared average directly. No state is kept between calls, so results depend on the arguments
 * alone, and callers own the buffers.
 */
#include "Zel/Video/Common/ZelVideoResidualKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"
#include "Zel/Video/Common/ZelVideoResizeKernels.h"

#include <immintrin.h>
#include <stddef.h>
#include <string.h>

/* Residual add, difference and average kernels. The portable forms define the results; the SSE2
   forms widen to 16 bits, so the 8-bit adds agree with them while pred + residual fits in 16 bits. */

#define SSE2_ __attribute__((target("sse2")))
// The attribute turns the instruction set on for one function, so the rest of the translation unit
// can be built for a lower baseline. A function marked this way must be reached only on a CPU that
// supports the set, because nothing inside it checks.
#define AVX2_ __attribute__((target("avx2")))

namespace
{

// Pitch counts elements of T, not bytes, so an int16_t plane with 16 samples a row has pitch 16.
// The cast to ptrdiff_t comes before the multiplication: pitch -16 at row 3 gives -48, whereas a
// 32-bit product with the unsigned row would turn into a huge positive offset.
template <typename T>
inline const T* Row_(const T* p, int32_t pitch, uint32_t row)
{
    return p + static_cast<ptrdiff_t>(pitch) * row;
}
template <typename T>
inline T* Row_(T* p, int32_t pitch, uint32_t row)
{
    return p + static_cast<ptrdiff_t>(pitch) * row;
}

// Needs low <= high, since the low bound is tested first and wins.
inline int32_t Clip_(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : (v > high ? high : v);
}

/* Portable forms. */

/* clip(pred + residual, 0, 255). */
template <typename Residual>
void AddWxHC_(const uint8_t* pred, int32_t predPitch, const Residual* residual, int32_t residualPitch,
              uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height)
{
    // The sum is formed in int, so even 255 + 32767 is exact before the clip: 200 + 100 gives 255
    // and 20 - 50 gives 0. Each sample is read before its position is written, so dst may be the
    // same plane as pred with the same pitch. A zero width or height writes nothing.
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* p = Row_(pred, predPitch, r);
        const Residual* s = Row_(residual, residualPitch, r);
        uint8_t* d = Row_(dst, dstPitch, r);
        for (uint32_t c = 0; c < width; ++c)
            d[c] = static_cast<uint8_t>(Clip_(p[c] + s[c], 0, 255));
    }
}

// N serves as both width and height; the loop itself has no size limits.
template <uint32_t N>
void AddC_(const uint8_t* pred, int32_t predPitch, const int16_t* residual, int32_t residualPitch,
           uint8_t* dst, int32_t dstPitch)
{
    AddWxHC_(pred, predPitch, residual, residualPitch, dst, dstPitch, N, N);
}

/* Op(a, b) gives the exact result, which is then kept to 16 bits. */
template <uint32_t W, uint32_t H, typename Op>
void Int16BlockC_(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch, int16_t* dst,
                  int32_t dstPitch, Op op)
{
    // The lambdas take int32_t, so a sum or difference of two 16-bit values cannot overflow inside
    // op. Going through uint16_t then keeps the low 16 bits: 32767 + 1 is stored as -32768, the
    // same wrap that a 16-bit vector add gives.
    for (uint32_t r = 0; r < H; ++r)
    {
        const int16_t* x = Row_(a, aPitch, r);
        const int16_t* y = Row_(b, bPitch, r);
        int16_t* d = Row_(dst, dstPitch, r);
        for (uint32_t c = 0; c < W; ++c)
            d[c] = static_cast<int16_t>(static_cast<uint16_t>(op(x[c], y[c])));
    }
}

template <uint32_t N>
void AddInt16C_(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch, int16_t* dst,
                int32_t dstPitch)
{
    Int16BlockC_<N, N>(a, aPitch, b, bPitch, dst, dstPitch, [](int32_t x, int32_t y) { return x + y; });
}

template <uint32_t N>
void AddInt16ClipC_(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch, int16_t* dst,
                    int32_t dstPitch)
{
    // The range -255 to 255 is that of a difference between two 8-bit samples. Clipping happens on
    // the 32-bit sum, before narrowing, so 200 + 100 gives 255 and -200 - 100 gives -255.
    Int16BlockC_<N, N>(a, aPitch, b, bPitch, dst, dstPitch,
                       [](int32_t x, int32_t y) { return Clip_(x + y, -255, 255); });
}

/* src - pred - residualPred at each position; residualPred may be NULL. */
void DiffWxHC_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch,
               const int16_t* residualPred, int32_t residualPredPitch, int16_t* dst, int32_t dstPitch,
               uint32_t width, uint32_t height)
{
    // For example, source 10, prediction 200 and residual prediction -50 give 10 - 200 + 50 =
    // -140. Without a residual prediction the result lies within -255 to 255 and fits easily; with
    // one it may leave the 16-bit range, and then the low 16 bits are kept.
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* s = Row_(src, srcPitch, r);
        const uint8_t* p = Row_(pred, predPitch, r);
        // The row pointer is derived only when there is a plane, so no offset is ever applied to
        // NULL and residualPredPitch is ignored in that case.
        const int16_t* q = residualPred != NULL ? Row_(residualPred, residualPredPitch, r) : NULL;
        int16_t* d = Row_(dst, dstPitch, r);
        for (uint32_t c = 0; c < width; ++c)
            d[c] = static_cast<int16_t>(static_cast<uint16_t>(s[c] - p[c] - (q != NULL ? q[c] : 0)));
    }
}

template <uint32_t N>
void DiffC_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch, int16_t* dst,
            int32_t dstPitch)
{
    // The NULL plane makes the pitch of 0 irrelevant.
    DiffWxHC_(src, srcPitch, pred, predPitch, NULL, 0, dst, dstPitch, N, N);
}

template <uint32_t N>
void DiffResidualPredC_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch,
                        const int16_t* residualPred, int32_t residualPredPitch, int16_t* dst,
                        int32_t dstPitch)
{
    DiffWxHC_(src, srcPitch, pred, predPitch, residualPred, residualPredPitch, dst, dstPitch, N, N);
}

/* N x N block into four (N/2) x (N/2) sub-blocks, raster order inside each; dcSums (for N = 8) gets
   each sub-block's sum kept to 16 bits. */
template <uint32_t N>
void DiffPackedC_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                  const int16_t* packedResidualPred, int16_t* dst, int16_t* dcSums)
{
    // S is the side of a sub-block. Only src has a pitch; packedPred and packedResidualPred are
    // contiguous, N values to a row, and dst receives N x N values without gaps.
    constexpr uint32_t S = N / 2;
    int32_t sums[4] = {0, 0, 0, 0};
    for (uint32_t r = 0; r < N; ++r)
    {
        const uint8_t* s = Row_(src, srcPitch, r);
        for (uint32_t c = 0; c < N; ++c)
        {
            // k numbers the sub-blocks left to right, then top to bottom. With N = 8, row 5 and
            // column 6 give k = 2 * 1 + 1 = 3, and the value lands at 16 * 3 + 4 * 1 + 2 = 54.
            const uint32_t k = 2 * (r / S) + c / S;
            const int32_t v = s[c] - packedPred[r * N + c] -
                              (packedResidualPred != NULL ? packedResidualPred[r * N + c] : 0);
            dst[S * S * k + S * (r % S) + (c % S)] = static_cast<int16_t>(static_cast<uint16_t>(v));
            // The sum takes the exact difference, not the narrowed one. Narrowing once at the end
            // gives the same low 16 bits as wrapping at each step, which is what lets the vector
            // form accumulate in 16-bit lanes. For 4 x 4 sub-blocks without residual prediction
            // the sum stays within 16 * 255 = 4080.
            sums[k] += v;
        }
    }
    if (dcSums != NULL)
        for (uint32_t k = 0; k < 4; ++k)
            dcSums[k] = static_cast<int16_t>(static_cast<uint16_t>(sums[k]));
}

void Diff8x8PitchDst4C_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred, int16_t* dst,
                        int16_t* dcSums)
{
    DiffPackedC_<8>(src, srcPitch, packedPred, NULL, dst, dcSums);
}

// The 16 x 16 forms report no sums, hence the NULL for dcSums.
void Diff16x16PitchDst8C_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred, int16_t* dst)
{
    DiffPackedC_<16>(src, srcPitch, packedPred, NULL, dst, NULL);
}

void Diff8x8ResidualPredPitchDst4C_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                                    const int16_t* packedResidualPred, int16_t* dst, int16_t* dcSums)
{
    DiffPackedC_<8>(src, srcPitch, packedPred, packedResidualPred, dst, dcSums);
}

void Diff16x16ResidualPredPitchDst8C_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                                      const int16_t* packedResidualPred, int16_t* dst)
{
    DiffPackedC_<16>(src, srcPitch, packedPred, packedResidualPred, dst, NULL);
}

// Both sources share one pitch here, so it is passed twice to the general average, which takes a
// pitch for each.
void AverageC_(const uint8_t* first, const uint8_t* second, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
               uint32_t width, uint32_t height)
{
    ZelAverageWxH_(first, srcPitch, second, srcPitch, dst, dstPitch, width, height);
}

/* SSE2 forms. */

/* Eight (or, for a 4-wide block, four) 8-bit samples widened to 16 bits. */
template <uint32_t Lanes>
SSE2_ inline __m128i LoadWide_(const uint8_t* p)
{
    // Interleaving with zero bytes zero-extends, so sample 200 becomes 200 and not a negative
    // number, as sign extension would make it.
    const __m128i v = Lanes == 4 ? ZelVectorLoad4(p) : ZelVectorLoad8(p);
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

template <uint32_t Lanes>
SSE2_ inline __m128i LoadInt16_(const int16_t* p)
{
    // The loaders are named by byte count: four 16-bit lanes are 8 bytes and eight lanes are 16.
    return Lanes == 4 ? ZelVectorLoad8(p) : ZelVectorLoad16(p);
}

template <uint32_t Lanes>
SSE2_ inline void StoreInt16_(int16_t* p, __m128i v)
{
    // A 4-lane store writes just the low 8 bytes, so the unused upper lanes never reach the
    // samples to the right of a 4-wide block.
    if constexpr (Lanes == 4)
        ZelVectorStore8(p, v);
    else
        ZelVectorStore16(p, v);
}

template <uint32_t N>
SSE2_ void AddSse2i_(const uint8_t* pred, int32_t predPitch, const int16_t* residual, int32_t residualPitch,
                     uint8_t* dst, int32_t dstPitch)
{
    // L is the number of samples handled per step: a row of 4 takes one step of 4, a row of 8 one
    // step of 8, and a row of 16 two steps of 8.
    constexpr uint32_t L = N < 8 ? N : 8;
    for (uint32_t r = 0; r < N; ++r)
    {
        const uint8_t* p = Row_(pred, predPitch, r);
        const int16_t* s = Row_(residual, residualPitch, r);
        uint8_t* d = Row_(dst, dstPitch, r);
        for (uint32_t c = 0; c < N; c += L)
        {
            const __m128i sum = _mm_add_epi16(LoadWide_<L>(p + c), LoadInt16_<L>(s + c));
            // The pack saturates signed 16-bit values to 0 to 255, so it is the clip as well as
            // the narrowing: 300 becomes 255 and -30 becomes 0. Residuals up to 32512 keep the
            // preceding add exact, as 255 + 32512 = 32767.
            const __m128i packed = _mm_packus_epi16(sum, sum);
            if constexpr (L == 4)
                ZelVectorStore4(d + c, packed);
            else
                ZelVectorStore8(d + c, packed);
        }
    }
}

/* Sixteen samples a register: a 16-wide row, or two rows of 8. The 16-bit sums wrap as the SSE2
   form's do. */
template <uint32_t N>
AVX2_ void AddAvx2i_(const uint8_t* pred, int32_t predPitch, const int16_t* residual, int32_t residualPitch,
                     uint8_t* dst, int32_t dstPitch)
{
    // The two branches below cover just these sizes; the else branch reads exactly 8 samples from
    // each of two rows, so another N would be handled wrongly without this check.
    static_assert(N == 8 || N == 16, "rows of 8 or 16 samples");
    constexpr uint32_t Step = N == 16 ? 1 : 2;
    for (uint32_t r = 0; r < N; r += Step)
    {
        __m128i p;
        __m256i s;
        if constexpr (N == 16)
        {
            p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row_(pred, predPitch, r)));
            s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row_(residual, residualPitch, r)));
        }
        else
        {
            // Row r fills the low half and row r + 1 the high half, for prediction and residual
            // alike, so that lanes match in the add. Both rows are loaded before either is stored.
            p = _mm_unpacklo_epi64(ZelVectorLoad8(Row_(pred, predPitch, r)),
                                   ZelVectorLoad8(Row_(pred, predPitch, r + 1)));
            // The cast leaves the upper 128 bits undefined; the insert fills them with the second
            // row, so it cannot be dropped.
            s = _mm256_inserti128_si256(
                _mm256_castsi128_si256(ZelVectorLoad16(Row_(residual, residualPitch, r))),
                ZelVectorLoad16(Row_(residual, residualPitch, r + 1)), 1);
        }
        const __m256i sum = _mm256_add_epi16(_mm256_cvtepu8_epi16(p), s);
        // The 256-bit pack works within each 128-bit half and would leave the samples out of
        // order. Splitting the sum and packing the halves with the 128-bit form keeps them in
        // sequence.
        const __m128i packed =
            _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        if constexpr (N == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Row_(dst, dstPitch, r)), packed);
        else
        {
            ZelVectorStore8(Row_(dst, dstPitch, r), packed);
            // Row r + 1 sits in the upper 8 bytes after the pack, and the store takes the low 8,
            // so the upper half is moved down first.
            ZelVectorStore8(Row_(dst, dstPitch, r + 1), _mm_unpackhi_epi64(packed, packed));
        }
    }
}

/* Op combines eight 16-bit lanes of a and b. */
template <uint32_t N, typename Op>
SSE2_ inline void Int16BlockSse2i_(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch,
                                   int16_t* dst, int32_t dstPitch, Op op)
{
    // For N = 4, op still runs over eight lanes; only the lower four are stored, so op must treat
    // lanes independently of one another.
    constexpr uint32_t L = N < 8 ? N : 8;
    for (uint32_t r = 0; r < N; ++r)
    {
        const int16_t* x = Row_(a, aPitch, r);
        const int16_t* y = Row_(b, bPitch, r);
        int16_t* d = Row_(dst, dstPitch, r);
        for (uint32_t c = 0; c < N; c += L)
            StoreInt16_<L>(d + c, op(LoadInt16_<L>(x + c), LoadInt16_<L>(y + c)));
    }
}

template <uint32_t N>
SSE2_ void AddInt16Sse2i_(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch, int16_t* dst,
                          int32_t dstPitch)
{
    Int16BlockSse2i_<N>(a, aPitch, b, bPitch, dst, dstPitch,
                        [](__m128i x, __m128i y) { return _mm_add_epi16(x, y); });
}

template <uint32_t N>
SSE2_ void AddInt16ClipSse2i_(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch,
                              int16_t* dst, int32_t dstPitch)
{
    Int16BlockSse2i_<N>(a, aPitch, b, bPitch, dst, dstPitch,
                        [](__m128i x, __m128i y)
                        {
                            // SSE2 has signed 16-bit min and max, so the clip is two instructions
                            // without a branch: a sum of 300 passes the max unchanged and the min
                            // brings it to 255.
                            const __m128i sum = _mm_add_epi16(x, y);
                            return _mm_min_epi16(_mm_max_epi16(sum, _mm_set1_epi16(-255)),
                                                 _mm_set1_epi16(255));
                        });
}

template <uint32_t N, bool WithResidualPred>
SSE2_ inline void DiffRowsSse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch,
                                 const int16_t* residualPred, int32_t residualPredPitch, int16_t* dst,
                                 int32_t dstPitch)
{
    // WithResidualPred is settled at compile time, so the false form never touches residualPred
    // and can be given NULL, with no test inside the loop.
    constexpr uint32_t L = N < 8 ? N : 8;
    for (uint32_t r = 0; r < N; ++r)
    {
        const uint8_t* s = Row_(src, srcPitch, r);
        const uint8_t* p = Row_(pred, predPitch, r);
        int16_t* d = Row_(dst, dstPitch, r);
        for (uint32_t c = 0; c < N; c += L)
        {
            // Both operands are 0 to 255 after widening, so this difference is exact. The second
            // subtraction wraps in 16 bits, matching the narrowing in the portable loop.
            __m128i v = _mm_sub_epi16(LoadWide_<L>(s + c), LoadWide_<L>(p + c));
            if constexpr (WithResidualPred)
                v = _mm_sub_epi16(v, LoadInt16_<L>(Row_(residualPred, residualPredPitch, r) + c));
            StoreInt16_<L>(d + c, v);
        }
    }
}

template <uint32_t N>
SSE2_ void DiffSse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch,
                      int16_t* dst, int32_t dstPitch)
{
    DiffRowsSse2i_<N, false>(src, srcPitch, pred, predPitch, NULL, 0, dst, dstPitch);
}

template <uint32_t N>
SSE2_ void DiffResidualPredSse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred,
                                  int32_t predPitch, const int16_t* residualPred, int32_t residualPredPitch,
                                  int16_t* dst, int32_t dstPitch)
{
    DiffRowsSse2i_<N, true>(src, srcPitch, pred, predPitch, residualPred, residualPredPitch, dst, dstPitch);
}

/* Lane 0 holds the sum of lanes 0-3 and lane 4 that of lanes 4-7, all kept to 16 bits. */
SSE2_ inline __m128i HalfSums_(__m128i v)
{
    // Shifting within 64-bit halves keeps the two groups of four apart. Lanes 1, 2, 3, 4 become 4,
    // 6, 3, 4 after the first add, and the second adds 6 to lane 0, giving 10. The other lanes
    // hold partial sums and must not be used.
    v = _mm_add_epi16(v, _mm_srli_epi64(v, 32));
    return _mm_add_epi16(v, _mm_srli_epi64(v, 16));
}

template <bool WithResidualPred>
SSE2_ void Diff8x8PackedSse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                               const int16_t* packedResidualPred, int16_t* dst, int16_t* dcSums)
{
    // One accumulator serves the upper pair of sub-blocks and one the lower pair; in each, lanes
    // 0-3 belong to the left sub-block and lanes 4-7 to the right.
    __m128i sums[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    for (uint32_t r = 0; r < 8; ++r)
    {
        __m128i v = _mm_sub_epi16(LoadWide_<8>(Row_(src, srcPitch, r)), LoadWide_<8>(packedPred + 8 * r));
        if constexpr (WithResidualPred)
            v = _mm_sub_epi16(v, ZelVectorLoad16(packedResidualPred + 8 * r));
        // Each 4 x 4 sub-block takes 16 values, so a pair takes 32. Row 5 gives 32 + 4 = 36, which
        // is row 1 of sub-block 2, and its right half goes 16 further, to 52, row 1 of sub-block
        // 3.
        int16_t* d = dst + 32 * (r / 4) + 4 * (r % 4);
        ZelVectorStore8(d, v);
        ZelVectorStore8(d + 16, _mm_unpackhi_epi64(v, v));
        sums[r / 4] = _mm_add_epi16(sums[r / 4], v);
    }
    for (uint32_t h = 0; h < 2; ++h)
    {
        // The extract returns the lane zero-extended, so a sum of -3 arrives as 65533 and the cast
        // to int16_t restores the sign. The four sums are written unconditionally, so dcSums must
        // point to four entries here.
        const __m128i s = HalfSums_(sums[h]);
        dcSums[2 * h] = static_cast<int16_t>(_mm_extract_epi16(s, 0));
        dcSums[2 * h + 1] = static_cast<int16_t>(_mm_extract_epi16(s, 4));
    }
}

template <bool WithResidualPred>
SSE2_ void Diff16x16PackedSse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                                 const int16_t* packedResidualPred, int16_t* dst)
{
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t r = 0; r < 16; ++r)
    {
        const __m128i s = ZelVectorLoad16(Row_(src, srcPitch, r));
        const __m128i p = ZelVectorLoad16(packedPred + 16 * r);
        // One 16-sample row does not fit a single register once widened, so it is split into
        // columns 0-7 and 8-15, which are also the left and right sub-blocks.
        __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
        __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero));
        if constexpr (WithResidualPred)
        {
            lo = _mm_sub_epi16(lo, ZelVectorLoad16(packedResidualPred + 16 * r));
            hi = _mm_sub_epi16(hi, ZelVectorLoad16(packedResidualPred + 16 * r + 8));
        }
        // An 8 x 8 sub-block takes 64 values and a pair takes 128. Row 9 gives 128 + 8 = 136 for
        // the left half and 200 for the right, each being row 1 of its sub-block.
        int16_t* d = dst + 128 * (r / 8) + 8 * (r % 8);
        ZelVectorStore16(d, lo);
        ZelVectorStore16(d + 64, hi);
    }
}

SSE2_ void Diff8x8PitchDst4Sse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                                  int16_t* dst, int16_t* dcSums)
{
    Diff8x8PackedSse2i_<false>(src, srcPitch, packedPred, NULL, dst, dcSums);
}

SSE2_ void Diff16x16PitchDst8Sse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                                    int16_t* dst)
{
    Diff16x16PackedSse2i_<false>(src, srcPitch, packedPred, NULL, dst);
}

SSE2_ void Diff8x8ResidualPredPitchDst4Sse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                                              const int16_t* packedResidualPred, int16_t* dst,
                                              int16_t* dcSums)
{
    Diff8x8PackedSse2i_<true>(src, srcPitch, packedPred, packedResidualPred, dst, dcSums);
}

SSE2_ void Diff16x16ResidualPredPitchDst8Sse2i_(const uint8_t* src, int32_t srcPitch,
                                                const uint8_t* packedPred, const int16_t* packedResidualPred,
                                                int16_t* dst)
{
    Diff16x16PackedSse2i_<true>(src, srcPitch, packedPred, packedResidualPred, dst);
}

/* One row of width 4, 8 or 16 by the rounding byte average. */
template <uint32_t W>
SSE2_ inline void AverageRowSse2i_(const uint8_t* a, const uint8_t* b, uint8_t* d)
{
    // The byte average computes (a + b + 1) >> 1 without losing the carry, so 3 and 4 give 4, and
    // 255 with 255 stays 255.
    if constexpr (W == 16)
        ZelVectorStore16(d, _mm_avg_epu8(ZelVectorLoad16(a), ZelVectorLoad16(b)));
    else if constexpr (W == 8)
        ZelVectorStore8(d, _mm_avg_epu8(ZelVectorLoad8(a), ZelVectorLoad8(b)));
    else
        ZelVectorStore4(d, _mm_avg_epu8(ZelVectorLoad4(a), ZelVectorLoad4(b)));
}

template <uint32_t W>
SSE2_ void AverageBlockSse2i_(const uint8_t* first, const uint8_t* second, int32_t srcPitch, uint8_t* dst,
                              int32_t dstPitch, uint32_t height)
{
    // Each row is loaded whole before it is stored, so averaging in place, with dst equal to a
    // source and the same pitch, needs no special case.
    for (uint32_t r = 0; r < height; ++r)
        AverageRowSse2i_<W>(Row_(first, srcPitch, r), Row_(second, srcPitch, r), Row_(dst, dstPitch, r));
}

// Treats the rows as half-open ranges: with width 32, rows starting 32 apart do not overlap, while
// 31 apart or identical do.
inline bool RowsOverlap_(const uint8_t* a, const uint8_t* b, uint32_t width)
{
    return a < b + width && b < a + width;
}

SSE2_ void AverageSse2i_(const uint8_t* first, const uint8_t* second, int32_t srcPitch, uint8_t* dst,
                         int32_t dstPitch, uint32_t width, uint32_t height)
{
    // The fixed widths go to single-register rows; the other widths fall through to the general
    // loop.
    if (width == 16)
        return AverageBlockSse2i_<16>(first, second, srcPitch, dst, dstPitch, height);
    if (width == 8)
        return AverageBlockSse2i_<8>(first, second, srcPitch, dst, dstPitch, height);
    if (width == 4)
        return AverageBlockSse2i_<4>(first, second, srcPitch, dst, dstPitch, height);
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* a = Row_(first, srcPitch, r);
        const uint8_t* b = Row_(second, srcPitch, r);
        uint8_t* d = Row_(dst, dstPitch, r);
        // c carries over from the wide loop to the scalar one. At width 40 without overlap,
        // columns 0-31 go by vector and 32-39 singly; with overlap, or at a width such as 24, c is
        // still 0 and the scalar loop does the whole row.
        uint32_t c = 0;
        /* A destination that overlaps a source row is written sample by sample, in order, as the
           portable form does: a wide step would read samples it has already replaced. */
        if (width >= 32 && !RowsOverlap_(d, a, width) && !RowsOverlap_(d, b, width))
            for (; c + 32 <= width; c += 32)
            {
                AverageRowSse2i_<16>(a + c, b + c, d + c);
                AverageRowSse2i_<16>(a + c + 16, b + c + 16, d + c + 16);
            }
        // Uses the same rounding as the vector average, so there is no seam where the wide part
        // ends.
        for (; c < width; ++c)
            d[c] = static_cast<uint8_t>((a[c] + b[c] + 1) >> 1);
    }
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_RESIDUAL)

void ZelAddWxH_(const uint8_t* pred, int32_t predPitch, const int16_t* residual, int32_t residualPitch,
                uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height)
{
    AddWxHC_(pred, predPitch, residual, residualPitch, dst, dstPitch, width, height);
}

/* The rounded-up average; callers average in place by passing the destination as b. */
void ZelAddWxHUint8_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch, uint8_t* dst,
                     int32_t dstPitch, uint32_t width, uint32_t height)
{
    ZelAverageWxH_(a, aPitch, b, bPitch, dst, dstPitch, width, height);
}

// The inputs are four contiguous values with no pitch. Sums keep their low 16 bits, so 32767 + 1
// is stored as -32768.
void ZelAdd2x2Int16_(const int16_t* a, const int16_t* b, int16_t* sum)
{
    for (uint32_t i = 0; i < 4; ++i)
        sum[i] = static_cast<int16_t>(static_cast<uint16_t>(a[i] + b[i]));
}

void ZelAdd2x2Int32_(const int32_t* a, const int32_t* b, int32_t* sum)
{
    // Adding as unsigned makes overflow wrap, where a signed 32-bit overflow would be undefined:
    // 2147483647 + 1 becomes -2147483648.
    for (uint32_t i = 0; i < 4; ++i)
        sum[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(b[i]));
}

void ZelDiffWxH_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch, int16_t* dst,
                 int32_t dstPitch, uint32_t width, uint32_t height)
{
    DiffWxHC_(src, srcPitch, pred, predPitch, NULL, 0, dst, dstPitch, width, height);
}

void ZelDiff4x4Int16_(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch, int16_t* dst,
                      int32_t dstPitch)
{
    // A difference of two 16-bit values can need 17 bits, as in 32767 - (-1) = 32768, which is
    // stored as -32768.
    Int16BlockC_<4, 4>(a, aPitch, b, bPitch, dst, dstPitch, [](int32_t x, int32_t y) { return x - y; });
}

void ZelDiff8x8Uint8WithUint8Int16_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred,
                                    int32_t predPitch, const int16_t* residualPred, int32_t residualPredPitch,
                                    int16_t* dst, int32_t dstPitch)
{
    // Runs the portable loop, which also accepts a NULL residualPred and then gives the plain
    // difference.
    DiffResidualPredC_<8>(src, srcPitch, pred, predPitch, residualPred, residualPredPitch, dst, dstPitch);
}

void ZelDiff16x16Uint8WithUint8Int16_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred,
                                      int32_t predPitch, const int16_t* residualPred,
                                      int32_t residualPredPitch, int16_t* dst, int32_t dstPitch)
{
    DiffResidualPredC_<16>(src, srcPitch, pred, predPitch, residualPred, residualPredPitch, dst, dstPitch);
}
