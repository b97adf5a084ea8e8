#include "codecs/VP9/ZelVp9InterpolationKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <immintrin.h>
#include <stddef.h>

#include <type_traits>

/* The AVX2 forms of the interpolation along rows and along columns: the SSSE3 forms' arithmetic, with
   the same order of saturating sums, on 256-bit registers. Shuffles and unpacks stay within a 128-bit
   half, so each half holds its own window: along rows the two halves of one row of 16 (32 a pass of
   two registers), or one row of 8 or 4 each; along columns 16 columns of one row (a row of 32 a
   register), or one output row each for 16, 8 or 4 columns. Every load stays inside the samples the
   portable form reads. */

#define AVX2_ __attribute__((target("avx2")))

namespace
{

enum Effect_
{
    kStore_,
    kAverage_
};

/* Byte shuffles that interleave window samples k + j + 2p and k + j + 2p + 1 for outputs j = 0..7:
   [layout][p] for the tap pairs p = 0..3 and, at p = 4, the bilinear pair (taps 3 and 4). Layout 0
   is the window at s - 3 (low half) beside the one at s + 4 (high half, one sample on); layout 1 is
   one 8-output row a half, its samples -3..4 then 4..11, so that window sample k stands at byte k
   for k < 8 and at k + 1 after. */
struct PairMasks_
{
    int8_t lane[2][5][32];
    constexpr PairMasks_() : lane()
    {
        for (int layout = 0; layout < 2; ++layout)
            for (int half = 0; half < 2; ++half)
                for (int p = 0; p < 5; ++p)
                    for (int j = 0; j < 8; ++j)
                        for (int b = 0; b < 2; ++b)
                        {
                            const int base = layout == 0 ? half : 0;
                            const int k = base + j + (p == 4 ? 3 : 2 * p) + b;
                            const int at = layout == 0 ? (k > 15 ? 15 : k) : (k < 8 ? k : k + 1);
                            lane[layout][p][16 * half + 2 * j + b] = static_cast<int8_t>(at);
                        }
    }
};
constexpr PairMasks_ kMasks_;

struct Taps_
{
    __m256i pair[4];
    __m256i bilinear;
    bool isBilinear;
};

AVX2_ inline __m256i TapPair_(const int8_t* f, int a, int b)
{
    return _mm256_set1_epi16(
        static_cast<int16_t>(static_cast<uint8_t>(f[a]) | (static_cast<uint8_t>(f[b]) << 8)));
}

AVX2_ inline Taps_ MakeTaps_(uint32_t kind, uint32_t position)
{
    const int8_t* f = ZelVp9SubPelFiltersInt8[kind & 3][position & 15];
    return {{TapPair_(f, 0, 1), TapPair_(f, 2, 3), TapPair_(f, 4, 5), TapPair_(f, 6, 7)},
            TapPair_(f, 3, 4),
            (kind & 3) == ZEL_VP9_FILTER_BILINEAR};
}

struct Masks_
{
    __m256i pick[5];
};

AVX2_ inline Masks_ MakeMasks_(int layout)
{
    Masks_ m;
    for (int p = 0; p < 5; ++p)
        m.pick[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kMasks_.lane[layout][p]));
    return m;
}

/* Sixteen 16-bit values from interleaved sample pairs. */
AVX2_ inline __m256i Sum16_(__m256i x01, __m256i x23, __m256i x45, __m256i x67, const Taps_& t)
{
    const __m256i p1 = _mm256_maddubs_epi16(x01, t.pair[0]), p2 = _mm256_maddubs_epi16(x23, t.pair[1]);
    const __m256i p3 = _mm256_maddubs_epi16(x45, t.pair[2]), p4 = _mm256_maddubs_epi16(x67, t.pair[3]);
    __m256i acc = _mm256_adds_epi16(p1, p4);
    acc = _mm256_adds_epi16(acc, _mm256_min_epi16(p2, p3));
    acc = _mm256_adds_epi16(acc, _mm256_max_epi16(p2, p3));
    return _mm256_srai_epi16(_mm256_adds_epi16(acc, _mm256_set1_epi16(64)), 7);
}

AVX2_ inline __m256i Bilinear16_(__m256i x34, const Taps_& t)
{
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(x34, t.bilinear), _mm256_set1_epi16(64)),
                             7);
}

/* Sixteen 16-bit values, eight a half, from a window in each half. */
AVX2_ inline __m256i FromWindow_(__m256i w, const Masks_& m, const Taps_& t)
{
    if (t.isBilinear)
        return Bilinear16_(_mm256_shuffle_epi8(w, m.pick[4]), t);
    return Sum16_(_mm256_shuffle_epi8(w, m.pick[0]), _mm256_shuffle_epi8(w, m.pick[1]),
                  _mm256_shuffle_epi8(w, m.pick[2]), _mm256_shuffle_epi8(w, m.pick[3]), t);
}

AVX2_ inline __m256i Halves_(__m128i low, __m128i high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

/* Samples -3 .. 12 of a row in the low half, 4 .. 19 in the high one. */
AVX2_ inline __m256i Window16_(const uint8_t* s)
{
    return Halves_(ZelVectorLoad16(s - 3), ZelVectorLoad16(s + 4));
}

/* Samples -3 .. 4 and 4 .. 11 of one row a half. */
AVX2_ inline __m256i Window8_(const uint8_t* s0, const uint8_t* s1)
{
    return Halves_(_mm_unpacklo_epi64(ZelVectorLoad8(s0 - 3), ZelVectorLoad8(s0 + 4)),
                   _mm_unpacklo_epi64(ZelVectorLoad8(s1 - 3), ZelVectorLoad8(s1 + 4)));
}

/* Samples -3 .. 4 and 4 .. 7 of one row a half, as Window8_ lays them out. */
AVX2_ inline __m256i Window4_(const uint8_t* s0, const uint8_t* s1)
{
    return Halves_(_mm_unpacklo_epi64(ZelVectorLoad8(s0 - 3), ZelVectorLoad4(s0 + 4)),
                   _mm_unpacklo_epi64(ZelVectorLoad8(s1 - 3), ZelVectorLoad4(s1 + 4)));
}

/* The packed halves of a and b in output order: a's sixteen values, then b's. */
AVX2_ inline __m256i Packed_(__m256i a, __m256i b)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

/* One row of 32 a step. */
template <Effect_ E>
AVX2_ void Strip32_(const uint8_t* s, int32_t sourceStride, uint8_t* d, int32_t destinationStride,
                    uint32_t height, const Taps_& t)
{
    const Masks_ m = MakeMasks_(0);
    for (uint32_t r = 0; r < height; ++r, s += sourceStride, d += destinationStride)
    {
        __m256i v = Packed_(FromWindow_(Window16_(s), m, t), FromWindow_(Window16_(s + 16), m, t));
        if (E == kAverage_)
            v = _mm256_avg_epu8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
    }
}

/* Two rows of 16 a step; returns the rows done. */
template <Effect_ E>
AVX2_ uint32_t Strip16_(const uint8_t* s, int32_t sourceStride, uint8_t* d, int32_t destinationStride,
                        uint32_t height, const Taps_& t)
{
    const Masks_ m = MakeMasks_(0);
    const ptrdiff_t ss = sourceStride, ds = destinationStride;
    uint32_t r = 0;
    for (; r + 2 <= height; r += 2, s += 2 * ss, d += 2 * ds)
    {
        __m256i v = Packed_(FromWindow_(Window16_(s), m, t), FromWindow_(Window16_(s + ss), m, t));
        if (E == kAverage_)
            v = _mm256_avg_epu8(v, Halves_(ZelVectorLoad16(d), ZelVectorLoad16(d + ds)));
        ZelVectorStore16(d, _mm256_castsi256_si128(v));
        ZelVectorStore16(d + ds, _mm256_extracti128_si256(v, 1));
    }
    return r;
}

AVX2_ inline void StoreHigh8_(uint8_t* p, __m128i v)
{
    _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(v));
}

/* Four rows of 8 a step; returns the rows done. */
template <Effect_ E>
AVX2_ uint32_t Strip8_(const uint8_t* s, int32_t sourceStride, uint8_t* d, int32_t destinationStride,
                       uint32_t height, const Taps_& t)
{
    const Masks_ m = MakeMasks_(1);
    const ptrdiff_t ss = sourceStride, ds = destinationStride;
    uint32_t r = 0;
    for (; r + 4 <= height; r += 4, s += 4 * ss, d += 4 * ds)
    {
        /* Halves: rows 0 and 2 low, 1 and 3 high. */
        __m256i v = _mm256_packus_epi16(FromWindow_(Window8_(s, s + ss), m, t),
                                        FromWindow_(Window8_(s + 2 * ss, s + 3 * ss), m, t));
        if (E == kAverage_)
            v = _mm256_avg_epu8(
                v, Halves_(_mm_unpacklo_epi64(ZelVectorLoad8(d), ZelVectorLoad8(d + 2 * ds)),
                           _mm_unpacklo_epi64(ZelVectorLoad8(d + ds), ZelVectorLoad8(d + 3 * ds))));
        const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
        ZelVectorStore8(d, low);
        ZelVectorStore8(d + ds, high);
        StoreHigh8_(d + 2 * ds, low);
        StoreHigh8_(d + 3 * ds, high);
    }
    return r;
}

/* Four rows of 4 a step, laid out as Strip8_'s, the upper four values of each row unused; returns the
   rows done. */
template <Effect_ E>
AVX2_ uint32_t Strip4_(const uint8_t* s, int32_t sourceStride, uint8_t* d, int32_t destinationStride,
                       uint32_t height, const Taps_& t)
{
    const Masks_ m = MakeMasks_(1);
    const ptrdiff_t ss = sourceStride, ds = destinationStride;
    uint32_t r = 0;
    for (; r + 4 <= height; r += 4, s += 4 * ss, d += 4 * ds)
    {
        __m256i v = _mm256_packus_epi16(FromWindow_(Window4_(s, s + ss), m, t),
                                        FromWindow_(Window4_(s + 2 * ss, s + 3 * ss), m, t));
        if (E == kAverage_)
            v = _mm256_avg_epu8(
                v, Halves_(_mm_unpacklo_epi64(ZelVectorLoad4(d), ZelVectorLoad4(d + 2 * ds)),
                           _mm_unpacklo_epi64(ZelVectorLoad4(d + ds), ZelVectorLoad4(d + 3 * ds))));
        const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
        ZelVectorStore4(d, low);
        ZelVectorStore4(d + ds, high);
        ZelVectorStore4(d + 2 * ds, _mm_unpackhi_epi64(low, low));
        ZelVectorStore4(d + 3 * ds, _mm_unpackhi_epi64(high, high));
    }
    return r;
}

/* Rows a and a + 1 of a window interleaved, within each half: its low eight columns, or the next
   eight. */
AVX2_ inline __m256i Mix_(const __m256i* rows, int a, bool high)
{
    return high ? _mm256_unpackhi_epi8(rows[a], rows[a + 1]) : _mm256_unpacklo_epi8(rows[a], rows[a + 1]);
}

/* Sixteen values down the columns of an eight-row window. */
AVX2_ inline __m256i FromRows_(const __m256i* rows, bool high, const Taps_& t)
{
    if (t.isBilinear)
        return Bilinear16_(Mix_(rows, 3, high), t);
    return Sum16_(Mix_(rows, 0, high), Mix_(rows, 2, high), Mix_(rows, 4, high), Mix_(rows, 6, high), t);
}

/* One row of 32 a step: unpacking within halves leaves columns 0-7 and 16-23 in the low values and
   8-15 and 24-31 in the high ones, which the pack puts back in order. */
template <Effect_ E>
AVX2_ void Column32_(const uint8_t* s, int32_t sourceStride, uint8_t* d, int32_t destinationStride,
                     uint32_t height, const Taps_& t)
{
    const ptrdiff_t ss = sourceStride;
    __m256i rows[8];
    s -= 3 * ss;
    for (int i = 0; i < 7; ++i)
        rows[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * ss));
    s += 7 * ss;
    for (uint32_t r = 0; r < height; ++r, s += ss, d += destinationStride)
    {
        rows[7] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        __m256i v = _mm256_packus_epi16(FromRows_(rows, false, t), FromRows_(rows, true, t));
        if (E == kAverage_)
            v = _mm256_avg_epu8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
        for (int i = 0; i < 7; ++i)
            rows[i] = rows[i + 1];
    }
}

/* Two rows of Columns (16, 8 or 4) a step: window entry i holds rows i and i + 1, so that one
   unpack gives the pairs of the upper output row in the low half and of the lower one in the high
   half; returns the rows done. */
template <Effect_ E, int Columns>
AVX2_ uint32_t ColumnPairs_(const uint8_t* s, int32_t sourceStride, uint8_t* d, int32_t destinationStride,
                            uint32_t height, const Taps_& t)
{
    const ptrdiff_t ss = sourceStride, ds = destinationStride;
    __m256i rows[8];
    s -= 3 * ss;
    __m128i last = ZelVectorLoadN<Columns>(s);
    for (int i = 0; i < 6; ++i)
    {
        const __m128i next = ZelVectorLoadN<Columns>(s + (i + 1) * ss);
        rows[i] = Halves_(last, next);
        last = next;
    }
    s += 7 * ss;
    uint32_t r = 0;
    for (; r + 2 <= height; r += 2, s += 2 * ss, d += 2 * ds)
    {
        const __m128i a = ZelVectorLoadN<Columns>(s), b = ZelVectorLoadN<Columns>(s + ss);
        rows[6] = Halves_(last, a);
        rows[7] = Halves_(a, b);
        last = b;
        __m256i v = _mm256_packus_epi16(FromRows_(rows, false, t),
                                        Columns == 16 ? FromRows_(rows, true, t) : _mm256_setzero_si256());
        if (E == kAverage_)
            v = _mm256_avg_epu8(v, Halves_(ZelVectorLoadN<Columns>(d), ZelVectorLoadN<Columns>(d + ds)));
        ZelVectorStoreN<Columns>(d, _mm256_castsi256_si128(v));
        ZelVectorStoreN<Columns>(d + ds, _mm256_extracti128_si256(v, 1));
        for (int i = 0; i < 6; ++i)
            rows[i] = rows[i + 2];
    }
    return r;
}

/* One row of 16, columns 0-7 in the low half and 8-15 in the high one, as the scaled prediction asks
   row by row. */
template <Effect_ E>
AVX2_ void Row16_(const uint8_t* s, int32_t sourceStride, uint8_t* d, const Taps_& t)
{
    const ptrdiff_t ss = sourceStride;
    __m256i rows[8];
    s -= 3 * ss;
    for (int i = 0; i < 8; ++i)
        rows[i] = _mm256_permute4x64_epi64(_mm256_castsi128_si256(ZelVectorLoad16(s + i * ss)), 0x50);
    const __m256i v = _mm256_packus_epi16(FromRows_(rows, false, t), _mm256_setzero_si256());
    __m128i row = _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, 0x08));
    if (E == kAverage_)
        row = _mm_avg_epu8(row, ZelVectorLoad16(d));
    ZelVectorStore16(d, row);
}

/* Strips of 32, then one of 16, one of 8 and one of 4, along rows or down columns; the rows a strip
   leaves (but a last row of 16 down columns, which the scaled prediction asks row by row), the
   columns left and whole copies go to the SSSE3 form. */
template <Effect_ E, bool Down>
AVX2_ void Interpolate_(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                        int32_t destinationStride, uint32_t position, uint32_t width, uint32_t height,
                        uint32_t kind, ZelVp9InterpolateKernel* ssse3)
{
    if ((position & 255) == 0 || height == 0)
    {
        ssse3(source, sourceStride, destination, destinationStride, position, width, height, kind);
        return;
    }
    const Taps_ t = MakeTaps_(kind, position);
    const ptrdiff_t ss = sourceStride, ds = destinationStride;
    uint32_t c = 0;
    for (; c + 32 <= width; c += 32)
        if constexpr (Down)
            Column32_<E>(source + c, sourceStride, destination + c, destinationStride, height, t);
        else
            Strip32_<E>(source + c, sourceStride, destination + c, destinationStride, height, t);
    const auto strip = [&](auto columns) AVX2_
    {
        constexpr int n = decltype(columns)::value;
        if (width - c < n)
            return;
        const uint8_t* s = source + c;
        uint8_t* d = destination + c;
        uint32_t done;
        if constexpr (Down)
            done = ColumnPairs_<E, n>(s, sourceStride, d, destinationStride, height, t);
        else if constexpr (n == 16)
            done = Strip16_<E>(s, sourceStride, d, destinationStride, height, t);
        else if constexpr (n == 8)
            done = Strip8_<E>(s, sourceStride, d, destinationStride, height, t);
        else
            done = Strip4_<E>(s, sourceStride, d, destinationStride, height, t);
        if (Down && n == 16 && done < height)
            Row16_<E>(s + done * ss, sourceStride, d + done * ds, t);
        else if (done < height)
            ssse3(s + done * ss, sourceStride, d + done * ds, destinationStride, position, n, height - done,
                  kind);
        c += n;
    };
    strip(std::integral_constant<int, 16>());
    strip(std::integral_constant<int, 8>());
    strip(std::integral_constant<int, 4>());
    if (c < width)
        ssse3(source + c, sourceStride, destination + c, destinationStride, position, width - c, height,
              kind);
}

} // namespace

AVX2_ void ZelVp9InterpolateHorizontal_AVX2i(const uint8_t* source, int32_t sourceStride,
                                             uint8_t* destination, int32_t destinationStride,
                                             uint32_t position, uint32_t width, uint32_t height,
                                             uint32_t kind)
{
    Interpolate_<kStore_, false>(source, sourceStride, destination, destinationStride, position, width,
                                 height, kind, ZelVp9InterpolateHorizontal_SSSE3i);
}

AVX2_ void ZelVp9InterpolateHorizontalAddUint8_AVX2i(const uint8_t* source, int32_t sourceStride,
                                                     uint8_t* destination, int32_t destinationStride,
                                                     uint32_t position, uint32_t width, uint32_t height,
                                                     uint32_t kind)
{
    Interpolate_<kAverage_, false>(source, sourceStride, destination, destinationStride, position, width,
                                   height, kind, ZelVp9InterpolateHorizontalAddUint8_SSSE3i);
}

AVX2_ void ZelVp9InterpolateVertical_AVX2i(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                           int32_t destinationStride, uint32_t position, uint32_t width,
                                           uint32_t height, uint32_t kind)
{
    Interpolate_<kStore_, true>(source, sourceStride, destination, destinationStride, position, width, height,
                                kind, ZelVp9InterpolateVertical_SSSE3i);
}

AVX2_ void ZelVp9InterpolateVerticalAddUint8_AVX2i(const uint8_t* source, int32_t sourceStride,
                                                   uint8_t* destination, int32_t destinationStride,
                                                   uint32_t position, uint32_t width, uint32_t height,
                                                   uint32_t kind)
{
    Interpolate_<kAverage_, true>(source, sourceStride, destination, destinationStride, position, width,
                                  height, kind, ZelVp9InterpolateVerticalAddUint8_SSSE3i);
}
