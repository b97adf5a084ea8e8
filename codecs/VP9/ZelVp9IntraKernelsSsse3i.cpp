#include "codecs/VP9/ZelVp9IntraKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <string.h>
#include <tmmintrin.h>

#include <utility>

/* The SSSE3 forms: front ends write the edges, with the missing-edge values, into packed arrays on
   the stack (the left column reversed ahead of the corner where a diagonal runs through it), so that
   each diagonal mode is a run of AVG2 or AVG3 values of which every row is a window. */

#define SSSE3_ __attribute__((target("ssse3")))

namespace
{

/* Edge arrays hold at most 65 samples; the runs below read up to 18 past the last value they need. */
constexpr int kEdgeBytes_ = 112;

SSSE3_ inline __m128i Avg3_(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    const __m128i lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(c, zero)),
                                     _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(b, zero), 1), two)),
                       2);
    const __m128i hi =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(c, zero)),
                                     _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(b, zero), 1), two)),
                       2);
    return _mm_packus_epi16(lo, hi);
}

/* out[j] = AVG3(e[j], e[j + 1], e[j + 2]) and AVG2(e[j], e[j + 1]) for j below count, 16 at a time. */
SSSE3_ void Avg3Run_(const uint8_t* e, uint8_t* out, uint32_t count)
{
    for (uint32_t j = 0; j < count; j += 16)
        ZelVectorStore16(
            out + j, Avg3_(ZelVectorLoad16(e + j), ZelVectorLoad16(e + j + 1), ZelVectorLoad16(e + j + 2)));
}

SSSE3_ void Avg2Run_(const uint8_t* e, uint8_t* out, uint32_t count)
{
    for (uint32_t j = 0; j < count; j += 16)
        ZelVectorStore16(out + j, _mm_avg_epu8(ZelVectorLoad16(e + j), ZelVectorLoad16(e + j + 1)));
}

SSSE3_ inline void StoreRow_(uint8_t* destination, const uint8_t* row, uint32_t n)
{
    if (n == 4)
        memcpy(destination, row, 4);
    else if (n == 8)
        ZelVectorStore8(destination, ZelVectorLoad8(row));
    else
        for (uint32_t c = 0; c < n; c += 16)
            ZelVectorStore16(destination + c, ZelVectorLoad16(row + c));
}

/* Every row of the block a window of one run: row r starts at first + r * shift. */
SSSE3_ void Windows_(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* run, int32_t first,
                     int32_t shift)
{
    for (uint32_t r = 0; r < n; ++r)
        StoreRow_(destination + static_cast<ptrdiff_t>(r) * stride,
                  run + first + static_cast<int32_t>(r) * shift, n);
}

inline bool HasBody_(uint32_t n)
{
    return n == 4 || n == 8 || n == 16 || n == 32;
}

SSSE3_ void ZelVp9IntraFillBlock_(uint8_t* destination, int32_t stride, uint32_t n, uint8_t value)
{
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (uint32_t r = 0; r < n; ++r, destination += stride)
        switch (n)
        {
        case 4:
            ZelVectorStore4(destination, v);
            break;
        case 8:
            ZelVectorStore8(destination, v);
            break;
        case 16:
            ZelVectorStore16(destination, v);
            break;
        case 32:
            ZelVectorStore16(destination, v);
            ZelVectorStore16(destination + 16, v);
            break;
        default:
            memset(destination, value, n);
        }
}

/* The sum of N consecutive samples. */
template <uint32_t N>
SSSE3_ inline uint32_t RowSum_(const uint8_t* p)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sums;
    if constexpr (N == 4)
        sums = _mm_sad_epu8(ZelVectorLoad4(p), zero);
    else if constexpr (N == 8)
        sums = _mm_sad_epu8(ZelVectorLoad8(p), zero);
    else
    {
        sums = _mm_sad_epu8(ZelVectorLoad16(p), zero);
        for (uint32_t i = 16; i < N; i += 16)
            sums = _mm_add_epi64(sums, _mm_sad_epu8(ZelVectorLoad16(p + i), zero));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}

/* The DC of the m gathered edge samples fills a block of side m / 2 when the array holds both edges,
   of side m when it holds one. */
SSSE3_ void ZelVp9IntraDcFromEdges_(uint8_t* destination, int32_t stride, const uint8_t* edges, uint32_t m,
                                    bool bothEdges)
{
    uint32_t sum, log2;
    switch (m)
    {
    case 4:
        sum = RowSum_<4>(edges), log2 = 2;
        break;
    case 8:
        sum = RowSum_<8>(edges), log2 = 3;
        break;
    case 16:
        sum = RowSum_<16>(edges), log2 = 4;
        break;
    case 32:
        sum = RowSum_<32>(edges), log2 = 5;
        break;
    default:
        sum = RowSum_<64>(edges), log2 = 6;
    }
    ZelVp9IntraFillBlock_(destination, stride, bothEdges ? m / 2 : m,
                          static_cast<uint8_t>((sum + (m >> 1)) >> log2));
}

/* Edge writers with the missing-edge values. */
inline uint8_t Corner_(const uint8_t* above, const uint8_t* left)
{
    return above == NULL ? 127 : left == NULL ? 129 : above[-1];
}

inline void Above_(uint8_t* out, const uint8_t* above, uint32_t count)
{
    if (above != NULL)
        memcpy(out, above, count);
    else
        memset(out, 127, count);
}

/* L(0 .. count - 1) packed, or reversed so that L(0) comes last. */
inline void Left_(uint8_t* out, const uint8_t* left, int32_t step, uint32_t count, bool reversed)
{
    for (uint32_t r = 0; r < count; ++r)
        out[reversed ? count - 1 - r : r] = left != NULL ? left[static_cast<ptrdiff_t>(r) * step] : 129;
}

/* The left column, the corner, then the above row, with the missing-edge values. */
inline void Gather_(uint8_t* out, const uint8_t* above, uint32_t aboveCount, const uint8_t* left,
                    int32_t step, uint32_t leftCount, bool reversed)
{
    Left_(out, left, step, leftCount, reversed);
    out[leftCount] = Corner_(above, left);
    Above_(out + leftCount + 1, above, aboveCount);
}

} // namespace

SSSE3_ void ZelVp9IntraGetPredDC_SSSE3i(uint8_t* destination, int32_t stride, uint32_t n,
                                        const uint8_t* above, const uint8_t* left, int32_t step)
{
    if (above == NULL && left == NULL)
        return ZelVp9IntraFillBlock_(destination, stride, n, 128);
    if (!HasBody_(n))
        return ZelVp9IntraGetPredDC(destination, stride, n, above, left, step);
    /* A single edge is summed where it lies when its samples are consecutive. */
    if (left == NULL)
        return ZelVp9IntraDcFromEdges_(destination, stride, above, n, false);
    if (above == NULL && step == 1)
        return ZelVp9IntraDcFromEdges_(destination, stride, left, n, false);
    uint8_t edges[64];
    uint32_t m = 0;
    if (above != NULL)
    {
        memcpy(edges, above, n);
        m = n;
    }
    Left_(edges + m, left, step, n, false);
    ZelVp9IntraDcFromEdges_(destination, stride, edges, m + n, above != NULL);
}

SSSE3_ void ZelVp9IntraGetPredTM_SSSE3i(uint8_t* destination, int32_t stride, uint32_t n,
                                        const uint8_t* above, const uint8_t* left, int32_t step)
{
    if (above == NULL && left == NULL)
        return ZelVp9IntraFillBlock_(destination, stride, n, 129);
    if (!HasBody_(n))
        return ZelVp9IntraGetPredTM(destination, stride, n, above, left, step);
    /* L(0 .. n - 1), Z, A(0 .. n - 1). */
    alignas(16) uint8_t edges[kEdgeBytes_];
    Gather_(edges, above, n, left, step, n, false);
    const __m128i zero = _mm_setzero_si128();
    const uint32_t width = n == 4 ? 4 : 8;
    __m128i row16[4];
    for (uint32_t c = 0; c < n; c += width)
        row16[c / 8] = _mm_unpacklo_epi8(
            width == 4 ? ZelVectorLoad4(edges + n + 1) : ZelVectorLoad8(edges + n + 1 + c), zero);
    for (uint32_t r = 0; r < n; ++r, destination += stride)
    {
        const __m128i delta = _mm_set1_epi16(static_cast<int16_t>(edges[r] - edges[n]));
        for (uint32_t c = 0; c < n; c += width)
        {
            const __m128i v = _mm_packus_epi16(_mm_add_epi16(row16[c / 8], delta), zero);
            if (width == 4)
                ZelVectorStore4(destination, v);
            else
                ZelVectorStore8(destination + c, v);
        }
    }
}

SSSE3_ void ZelVp9IntraGetPredD45_SSSE3i(uint8_t* destination, int32_t stride, uint32_t n,
                                         const uint8_t* above)
{
    if (above == NULL)
        return ZelVp9IntraFillBlock_(destination, stride, n, 127);
    if (!HasBody_(n))
        return ZelVp9IntraGetPredD45(destination, stride, n, above);
    alignas(16) uint8_t edges[kEdgeBytes_], run[kEdgeBytes_];
    memcpy(edges, above, n);
    memset(edges + n, above[n - 1], kEdgeBytes_ - n);
    Avg3Run_(edges, run, 2 * n - 1);
    Windows_(destination, stride, n, run, 0, 1);
}

SSSE3_ void ZelVp9IntraGetPredD63_SSSE3i(uint8_t* destination, int32_t stride, uint32_t n,
                                         const uint8_t* above)
{
    if (above == NULL)
        return ZelVp9IntraFillBlock_(destination, stride, n, 127);
    if (!HasBody_(n))
        return ZelVp9IntraGetPredD63(destination, stride, n, above);
    alignas(16) uint8_t edges[kEdgeBytes_], even[kEdgeBytes_], odd[kEdgeBytes_];
    memcpy(edges, above, n);
    memset(edges + n, above[n - 1], kEdgeBytes_ - n);
    Avg2Run_(edges, even, n + n / 2);
    Avg3Run_(edges, odd, n + n / 2);
    for (uint32_t r = 0; r < n; ++r)
        StoreRow_(destination + static_cast<ptrdiff_t>(r) * stride, (r & 1 ? odd : even) + r / 2, n);
}

SSSE3_ void ZelVp9IntraGetPredD45_4x4_AR_SSSE3i(uint8_t* destination, int32_t stride, const uint8_t* above)
{
    const __m128i a = ZelVectorLoad8(above);
    /* AVG3 at 0 .. 5, A(7) at 6. */
    const __m128i avg = Avg3_(a, _mm_srli_si128(a, 1), _mm_srli_si128(a, 2));
    const __m128i low6 = _mm_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1);
    const __m128i run = _mm_or_si128(_mm_and_si128(avg, low6), _mm_andnot_si128(low6, _mm_srli_si128(a, 1)));
    ZelVectorStore4(destination, run);
    ZelVectorStore4(destination + stride, _mm_srli_si128(run, 1));
    ZelVectorStore4(destination + 2 * static_cast<ptrdiff_t>(stride), _mm_srli_si128(run, 2));
    ZelVectorStore4(destination + 3 * static_cast<ptrdiff_t>(stride), _mm_srli_si128(run, 3));
}

SSSE3_ void ZelVp9IntraGetPredD63_4x4_AR_SSSE3i(uint8_t* destination, int32_t stride, const uint8_t* above)
{
    const __m128i a = ZelVectorLoad8(above), b = _mm_srli_si128(a, 1);
    const __m128i even = _mm_avg_epu8(a, b), odd = Avg3_(a, b, _mm_srli_si128(a, 2));
    ZelVectorStore4(destination, even);
    ZelVectorStore4(destination + stride, odd);
    ZelVectorStore4(destination + 2 * static_cast<ptrdiff_t>(stride), _mm_srli_si128(even, 1));
    ZelVectorStore4(destination + 3 * static_cast<ptrdiff_t>(stride), _mm_srli_si128(odd, 1));
}

SSSE3_ void ZelVp9IntraGetPredD135_SSSE3i(uint8_t* destination, int32_t stride, uint32_t n,
                                          const uint8_t* above, const uint8_t* left, int32_t step)
{
    if (n == 4 || !HasBody_(n))
        return ZelVp9IntraGetPredD135(destination, stride, n, above, left, step);
    /* L(n - 1) .. L(0), Z, A(0 .. n - 1): row r starts at run value n - 1 - r. */
    alignas(16) uint8_t edges[kEdgeBytes_] = {}, run[kEdgeBytes_];
    Gather_(edges, above, n, left, step, n, true);
    Avg3Run_(edges, run, 2 * n - 1);
    Windows_(destination, stride, n, run, static_cast<int32_t>(n) - 1, -1);
}

SSSE3_ void ZelVp9IntraGetPredD117_SSSE3i(uint8_t* destination, int32_t stride, uint32_t n,
                                          const uint8_t* above, const uint8_t* left, int32_t step)
{
    if (n == 4 || !HasBody_(n))
        return ZelVp9IntraGetPredD117(destination, stride, n, above, left, step);
    /* L(n - 2) .. L(0), Z, A(0 .. n - 1). Row 0 is the AVG2 run from n - 1, row 1 the AVG3 run from
       n - 2; each later row is the row two above one sample to the right, behind a column-0 value. */
    alignas(16) uint8_t edges[kEdgeBytes_] = {}, avg2[kEdgeBytes_], avg3[kEdgeBytes_];
    Gather_(edges, above, n, left, step, n - 1, true);
    Avg2Run_(edges, avg2, 2 * n - 1);
    Avg3Run_(edges, avg3, 2 * n - 2);
    const uint32_t k = n / 2;
    alignas(16) uint8_t even[kEdgeBytes_], odd[kEdgeBytes_];
    memcpy(even + k, avg2 + n - 1, n);
    memcpy(odd + k, avg3 + n - 2, n);
    for (uint32_t d = 1; d < k; ++d)
    {
        even[k - d] = avg3[n - 1 - 2 * d];
        odd[k - d] = avg3[n - 2 - 2 * d];
    }
    for (uint32_t r = 0; r < n; ++r)
        StoreRow_(destination + static_cast<ptrdiff_t>(r) * stride, (r & 1 ? odd : even) + k - r / 2, n);
}

SSSE3_ void ZelVp9IntraGetPredD153_SSSE3i(uint8_t* destination, int32_t stride, uint32_t n,
                                          const uint8_t* above, const uint8_t* left, int32_t step)
{
    if (n == 4 || !HasBody_(n))
        return ZelVp9IntraGetPredD153(destination, stride, n, above, left, step);
    /* L(n - 1) .. L(0), Z, A(0 .. n - 2). The (AVG2, AVG3) pairs of column 0 and 1 from the bottom row
       up, then row 0's AVG3 values: row r starts at pair n - 1 - r. */
    alignas(16) uint8_t edges[kEdgeBytes_] = {}, avg2[kEdgeBytes_], avg3[kEdgeBytes_];
    Gather_(edges, above, n - 1, left, step, n, true);
    Avg2Run_(edges, avg2, n);
    Avg3Run_(edges, avg3, 2 * n - 2);
    alignas(16) uint8_t run[2 * kEdgeBytes_];
    for (uint32_t j = 0; j < n; j += 16)
    {
        const __m128i w = ZelVectorLoad16(avg2 + j), v = ZelVectorLoad16(avg3 + j);
        ZelVectorStore16(run + 2 * j, _mm_unpacklo_epi8(w, v));
        ZelVectorStore16(run + 2 * j + 16, _mm_unpackhi_epi8(w, v));
    }
    memcpy(run + 2 * n, avg3 + n, n - 2);
    Windows_(destination, stride, n, run, 2 * (static_cast<int32_t>(n) - 1), -2);
}

SSSE3_ void ZelVp9IntraGetPredD207_SSSE3i(uint8_t* destination, int32_t stride, uint32_t n,
                                          const uint8_t* left, int32_t step)
{
    if (left == NULL)
        return ZelVp9IntraFillBlock_(destination, stride, n, 129);
    if (n == 4 || !HasBody_(n))
        return ZelVp9IntraGetPredD207(destination, stride, n, left, step);
    alignas(16) uint8_t edges[kEdgeBytes_], avg2[kEdgeBytes_], avg3[kEdgeBytes_];
    Left_(edges, left, step, n, false);
    memset(edges + n, edges[n - 1], kEdgeBytes_ - n);
    const uint32_t count = n + n / 2;
    Avg2Run_(edges, avg2, count);
    Avg3Run_(edges, avg3, count);
    /* Row r is the interleaved run from 2r. */
    alignas(16) uint8_t run[2 * kEdgeBytes_];
    for (uint32_t j = 0; j < count; j += 16)
    {
        const __m128i w = ZelVectorLoad16(avg2 + j), v = ZelVectorLoad16(avg3 + j);
        ZelVectorStore16(run + 2 * j, _mm_unpacklo_epi8(w, v));
        ZelVectorStore16(run + 2 * j + 16, _mm_unpackhi_epi8(w, v));
    }
    Windows_(destination, stride, n, run, 0, 2);
}

namespace
{

/* Where each sample of a 4x4 prediction comes from, for the multi-prediction forms: lane i of the
   block takes lane index of one source vector (0x80 elsewhere). Sources: the edge vector E (L(3) ..
   L(0), Z, A(0) .. A(7) at 0 .. 12, the last repeated), its AVG2 and AVG3 runs, and the AVG2 and AVG3
   runs of the left column G = L(0) .. L(3), L(3) ... */
enum Source_
{
    kE_,
    kAvg2_,
    kAvg3_,
    kLeftAvg2_,
    kLeftAvg3_,
    kSources_
};
struct Pick_
{
    int8_t lane[kSources_][16];
};

constexpr void Take_(Pick_& p, int i, Source_ s, int index)
{
    for (int k = 0; k < kSources_; ++k)
        p.lane[k][i] = static_cast<int8_t>(k == s ? index : -128);
}

constexpr Pick_ MakePick_(int mode)
{
    Pick_ p{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const int i = 4 * r + c;
            switch (mode)
            {
            case ZEL_VP9_INTRA_V:
                Take_(p, i, kE_, 5 + c);
                break;
            case ZEL_VP9_INTRA_H:
                Take_(p, i, kE_, 3 - r);
                break;
            /* The last D45 sample is A(7) with above-right and the repeated A(3) without: E's lane 12. */
            case ZEL_VP9_INTRA_D45:
                r + c == 6 ? Take_(p, i, kE_, 12) : Take_(p, i, kAvg3_, 5 + r + c);
                break;
            case ZEL_VP9_INTRA_D63:
                r % 2 == 0 ? Take_(p, i, kAvg2_, 5 + c + r / 2) : Take_(p, i, kAvg3_, 5 + c + r / 2);
                break;
            case ZEL_VP9_INTRA_D135:
                Take_(p, i, kAvg3_, 3 - r + c);
                break;
            case ZEL_VP9_INTRA_D117:
            {
                const int rr = r % 2, shift = r / 2; /* P(r, c) = P(r - 2, c - 1) */
                if (c < shift)
                    Take_(p, i, kAvg3_, r - 2 * c == 2 ? 2 : 1);
                else if (rr == 0)
                    Take_(p, i, kAvg2_, 4 + c - shift);
                else
                    Take_(p, i, kAvg3_, 3 + c - shift);
                break;
            }
            case ZEL_VP9_INTRA_D153:
            {
                int rr = r, cc = c; /* P(r, c) = P(r - 1, c - 2) */
                while (rr > 0 && cc >= 2)
                    --rr, cc -= 2;
                if (cc == 0)
                    Take_(p, i, kAvg2_, 3 - rr);
                else if (cc == 1)
                    Take_(p, i, kAvg3_, 3 - rr);
                else
                    Take_(p, i, kAvg3_, cc + 2);
                break;
            }
            case ZEL_VP9_INTRA_D207:
                c % 2 == 0 ? Take_(p, i, kLeftAvg2_, r + c / 2) : Take_(p, i, kLeftAvg3_, r + c / 2);
                break;
            default:
                break;
            }
        }
    return p;
}

constexpr int kPickedModes_[] = {ZEL_VP9_INTRA_V,    ZEL_VP9_INTRA_H,    ZEL_VP9_INTRA_D45,
                                 ZEL_VP9_INTRA_D135, ZEL_VP9_INTRA_D117, ZEL_VP9_INTRA_D153,
                                 ZEL_VP9_INTRA_D207, ZEL_VP9_INTRA_D63};
constexpr Pick_ kPicks_[] = {MakePick_(kPickedModes_[0]), MakePick_(kPickedModes_[1]),
                             MakePick_(kPickedModes_[2]), MakePick_(kPickedModes_[3]),
                             MakePick_(kPickedModes_[4]), MakePick_(kPickedModes_[5]),
                             MakePick_(kPickedModes_[6]), MakePick_(kPickedModes_[7])};

SSSE3_ inline uint32_t Sad_(__m128i a, __m128i b)
{
    const __m128i s = _mm_sad_epu8(a, b);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
}

/* Whether a picked mode takes any lane from a source: the others are left out of its block. */
constexpr bool Uses_(size_t m, int s)
{
    for (int i = 0; i < 16; ++i)
        if (kPicks_[m].lane[s][i] >= 0)
            return true;
    return false;
}

template <size_t M, int S = 0>
SSSE3_ inline __m128i Picked_(const __m128i* sources, __m128i block)
{
    if constexpr (S == kSources_)
        return block;
    else
    {
        if constexpr (Uses_(M, S))
            block = _mm_or_si128(block, _mm_shuffle_epi8(sources[S], ZelVectorLoad16(kPicks_[M].lane[S])));
        return Picked_<M, S + 1>(sources, block);
    }
}

template <size_t... M>
SSSE3_ inline void EmitPicked_(uint8_t* out, uint32_t* sads, const __m128i* sources, __m128i src,
                               std::index_sequence<M...>)
{
    ((sads[kPickedModes_[M]] = Sad_(Picked_<M>(sources, _mm_setzero_si128()), src)), ...);
    if (out != NULL)
        (ZelVectorStore16(out + 16 * kPickedModes_[M], Picked_<M>(sources, _mm_setzero_si128())), ...);
}

/* L(3) .. L(0), Z, A(0) .. A(3), then A(4) .. A(7) with above-right or four more A(3), then three
   more of the last: built in two 64-bit halves, not through bytes on the stack that a vector load
   would read before the stores reach it. */
SSSE3_ inline __m128i MultiPredEdges_(const uint8_t* above, uint8_t aboveRight, const uint8_t* left,
                                      int32_t step)
{
    uint64_t l = 0x81818181u;
    if (left != NULL)
        l = uint64_t{left[3 * static_cast<ptrdiff_t>(step)]} |
            uint64_t{left[2 * static_cast<ptrdiff_t>(step)]} << 8 | uint64_t{left[step]} << 16 |
            uint64_t{left[0]} << 24;
    uint32_t a = 0x7F7F7F7Fu, ar;
    if (above != NULL)
        memcpy(&a, above, 4);
    const uint32_t a3 = a >> 24;
    if (above != NULL && aboveRight)
        memcpy(&ar, above + 4, 4);
    else
        ar = a3 * 0x01010101u;
    const uint64_t lo = l | uint64_t{Corner_(above, left)} << 32 | uint64_t{a} << 40;
    const uint64_t hi = a3 | uint64_t{ar} << 8 | uint64_t{ar >> 24} * 0x010101u << 40;
    return _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
}

SSSE3_ void MultiPredSsse3i_(uint8_t* out, uint32_t* sads, const uint8_t* source, int32_t sourceStride,
                             const uint8_t* above, uint8_t aboveRight, const uint8_t* left, int32_t step)
{
    const __m128i edges = MultiPredEdges_(above, aboveRight, left, step);
    const __m128i src = _mm_setr_epi32(
        _mm_cvtsi128_si32(ZelVectorLoad4(source)), _mm_cvtsi128_si32(ZelVectorLoad4(source + sourceStride)),
        _mm_cvtsi128_si32(ZelVectorLoad4(source + 2 * static_cast<ptrdiff_t>(sourceStride))),
        _mm_cvtsi128_si32(ZelVectorLoad4(source + 3 * static_cast<ptrdiff_t>(sourceStride))));
    const __m128i next = _mm_srli_si128(edges, 1);
    const __m128i leftRun =
        _mm_shuffle_epi8(edges, _mm_setr_epi8(3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m128i leftNext = _mm_srli_si128(leftRun, 1);
    __m128i sources[kSources_];
    sources[kE_] = edges;
    sources[kAvg2_] = _mm_avg_epu8(edges, next);
    sources[kAvg3_] = Avg3_(edges, next, _mm_srli_si128(edges, 2));
    sources[kLeftAvg2_] = _mm_avg_epu8(leftRun, leftNext);
    sources[kLeftAvg3_] = Avg3_(leftRun, leftNext, _mm_srli_si128(leftRun, 2));
    auto emit = [&](int mode, __m128i block)
    {
        sads[mode] = Sad_(block, src);
        if (out != NULL)
            ZelVectorStore16(out + 16 * mode, block);
    };
    EmitPicked_(out, sads, sources, src, std::make_index_sequence<ZEL_ARRAY_SIZE(kPicks_)>());
    /* DC over the present edges; TM as A(c) + L(r) - Z in 16-bit lanes, clamped by the pack. */
    uint8_t dc = 128;
    if (above != NULL || left != NULL)
    {
        const __m128i mask =
            _mm_setr_epi8(left ? -1 : 0, left ? -1 : 0, left ? -1 : 0, left ? -1 : 0, 0, above ? -1 : 0,
                          above ? -1 : 0, above ? -1 : 0, above ? -1 : 0, 0, 0, 0, 0, 0, 0, 0);
        const uint32_t shift = above != NULL && left != NULL ? 3 : 2;
        dc = static_cast<uint8_t>(
            (Sad_(_mm_and_si128(edges, mask), _mm_setzero_si128()) + (1u << (shift - 1))) >> shift);
    }
    emit(ZEL_VP9_INTRA_DC, _mm_set1_epi8(static_cast<char>(dc)));
    const __m128i row = _mm_shuffle_epi8(
        edges, _mm_setr_epi8(5, -128, 6, -128, 7, -128, 8, -128, 5, -128, 6, -128, 7, -128, 8, -128));
    const __m128i corner = _mm_shuffle_epi8(
        edges, _mm_setr_epi8(4, -128, 4, -128, 4, -128, 4, -128, 4, -128, 4, -128, 4, -128, 4, -128));
    const __m128i top = _mm_shuffle_epi8(
        edges, _mm_setr_epi8(3, -128, 3, -128, 3, -128, 3, -128, 2, -128, 2, -128, 2, -128, 2, -128));
    const __m128i bottom = _mm_shuffle_epi8(
        edges, _mm_setr_epi8(1, -128, 1, -128, 1, -128, 1, -128, 0, -128, 0, -128, 0, -128, 0, -128));
    const __m128i base = _mm_sub_epi16(row, corner);
    emit(ZEL_VP9_INTRA_TM, _mm_packus_epi16(_mm_add_epi16(base, top), _mm_add_epi16(base, bottom)));
}

} // namespace

SSSE3_ void ZelVp9IntraGetMultiPredSad4x4_SSSE3i(uint32_t* sads, const uint8_t* source, int32_t sourceStride,
                                                 const uint8_t* above, uint8_t aboveRight,
                                                 const uint8_t* left, int32_t step)
{
    MultiPredSsse3i_(NULL, sads, source, sourceStride, above, aboveRight, left, step);
}

SSSE3_ void ZelVp9IntraGetMultiPredWithSad4x4_SSSE3i(uint8_t* predictions, uint32_t* sads,
                                                     const uint8_t* source, int32_t sourceStride,
                                                     const uint8_t* above, uint8_t aboveRight,
                                                     const uint8_t* left, int32_t step)
{
    MultiPredSsse3i_(predictions, sads, source, sourceStride, above, aboveRight, left, step);
}
