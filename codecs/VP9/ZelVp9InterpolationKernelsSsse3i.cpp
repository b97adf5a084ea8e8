#include "codecs/VP9/ZelVp9InterpolationKernels.h"

#include "Zel/Video/Common/ZelVideoCommonBlockKernels.h"
#include "Zel/Video/Common/ZelVideoKernelVectors.h"
#include "Zel/Video/Common/ZelVideoResizeKernels.h"

#include <string.h>
#include <tmmintrin.h>

/* The SSSE3 forms: pairs of samples interleaved as bytes are multiplied with pairs of 8-bit taps into
   16-bit lanes. The 8-tap sum adds the outer pairs first and the smaller of the inner pairs before
   the larger, with saturation, so that no partial sum of an in-range result saturates. Every load
   stays inside the samples the portable form reads. */

#define SSSE3_ __attribute__((target("ssse3")))

namespace
{

enum Effect_
{
    kStore_,
    kAverage_,
    kSad_
};

/* Byte shuffles that interleave window samples k + j + 2p and k + j + 2p + 1 for outputs j = 0..7:
   [base][p] for the tap pairs p = 0..3 and, at p = 4, the bilinear pair (taps 3 and 4). */
struct PairMasks_
{
    int8_t lane[2][5][16];
    constexpr PairMasks_() : lane()
    {
        for (int base = 0; base < 2; ++base)
            for (int p = 0; p < 5; ++p)
                for (int j = 0; j < 8; ++j)
                {
                    const int first = base + j + (p == 4 ? 3 : 2 * p);
                    lane[base][p][2 * j] = static_cast<int8_t>(first > 15 ? 15 : first);
                    lane[base][p][2 * j + 1] = static_cast<int8_t>(first + 1 > 15 ? 15 : first + 1);
                }
    }
};
constexpr PairMasks_ kMasks_;

struct Taps_
{
    __m128i pair[4];
    __m128i bilinear;
    bool isBilinear;
};

SSSE3_ inline Taps_ MakeTaps_(uint32_t kind, uint32_t position)
{
    const int8_t* f = ZelVp9SubPelFiltersInt8[kind & 3][position & 15];
    auto pair = [&](int a, int b)
    {
        return _mm_set1_epi16(
            static_cast<int16_t>(static_cast<uint8_t>(f[a]) | (static_cast<uint8_t>(f[b]) << 8)));
    };
    return {
        {pair(0, 1), pair(2, 3), pair(4, 5), pair(6, 7)}, pair(3, 4), (kind & 3) == ZEL_VP9_FILTER_BILINEAR};
}

/* Eight 16-bit values from interleaved sample pairs. */
SSSE3_ inline __m128i Sum8_(__m128i x01, __m128i x23, __m128i x45, __m128i x67, const Taps_& t)
{
    const __m128i p1 = _mm_maddubs_epi16(x01, t.pair[0]), p2 = _mm_maddubs_epi16(x23, t.pair[1]);
    const __m128i p3 = _mm_maddubs_epi16(x45, t.pair[2]), p4 = _mm_maddubs_epi16(x67, t.pair[3]);
    __m128i acc = _mm_adds_epi16(p1, p4);
    acc = _mm_adds_epi16(acc, _mm_min_epi16(p2, p3));
    acc = _mm_adds_epi16(acc, _mm_max_epi16(p2, p3));
    return _mm_srai_epi16(_mm_adds_epi16(acc, _mm_set1_epi16(64)), 7);
}

SSSE3_ inline __m128i Bilinear8_(__m128i x34, const Taps_& t)
{
    return _mm_srai_epi16(_mm_add_epi16(_mm_maddubs_epi16(x34, t.bilinear), _mm_set1_epi16(64)), 7);
}

SSSE3_ inline __m128i Pick_(__m128i w, int base, int p)
{
    return _mm_shuffle_epi8(w, ZelVectorLoad16(kMasks_.lane[base][p]));
}

/* Eight values from a window w[k] = s(k - 3 + base) of one row. */
SSSE3_ inline __m128i FromWindow_(__m128i w, int base, const Taps_& t)
{
    if (t.isBilinear)
        return Bilinear8_(Pick_(w, base, 4), t);
    return Sum8_(Pick_(w, base, 0), Pick_(w, base, 1), Pick_(w, base, 2), Pick_(w, base, 3), t);
}

/* Rows a and a + 1 of a window interleaved: columns 0 to 7, or 8 to 15. */
SSSE3_ inline __m128i Mix_(const __m128i* rows, int a, bool high)
{
    return high ? _mm_unpackhi_epi8(rows[a], rows[a + 1]) : _mm_unpacklo_epi8(rows[a], rows[a + 1]);
}

/* Eight values down the columns of an eight-row window. */
SSSE3_ inline __m128i FromRows_(const __m128i* rows, bool high, const Taps_& t)
{
    if (t.isBilinear)
        return Bilinear8_(Mix_(rows, 3, high), t);
    return Sum8_(Mix_(rows, 0, high), Mix_(rows, 2, high), Mix_(rows, 4, high), Mix_(rows, 6, high), t);
}

/* Samples -3 .. 11 (Columns 8) or -3 .. 7 (Columns 4) of a row at w[0 ..], loaded without reading
   past them. */
template <int Columns>
SSSE3_ inline __m128i Window_(const uint8_t* s)
{
    const __m128i head = ZelVectorLoad8(s - 3);
    const __m128i tail = Columns == 8 ? ZelVectorLoad8(s + 4) : ZelVectorLoad4(s + 4);
    return _mm_shuffle_epi8(_mm_unpacklo_epi64(head, tail),
                            _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 15));
}

/* Applies the effect to Columns (16, 8 or 4) packed values at d. */
template <Effect_ E, int Columns>
SSSE3_ inline void Emit_(__m128i v, uint8_t* d, __m128i* sad)
{
    if (Columns == 8)
        v = _mm_move_epi64(v);
    else if (Columns == 4)
        v = _mm_cvtsi32_si128(_mm_cvtsi128_si32(v));
    if (E == kSad_)
    {
        *sad = _mm_add_epi64(*sad, _mm_sad_epu8(v, ZelVectorLoadN<Columns>(d)));
        return;
    }
    if (E == kAverage_)
        v = _mm_avg_epu8(v, ZelVectorLoadN<Columns>(d));
    ZelVectorStoreN<Columns>(d, v);
}

/* The bilinear kind from each sample and its next one alone: its portable form reads no other
   sample, so a caller need not have more of the picture readable for this form. */
template <int Columns>
SSSE3_ inline __m128i BilinearPair_(__m128i first, __m128i next, const Taps_& t)
{
    return _mm_packus_epi16(Bilinear8_(_mm_unpacklo_epi8(first, next), t),
                            Columns == 16 ? Bilinear8_(_mm_unpackhi_epi8(first, next), t)
                                          : _mm_setzero_si128());
}

template <Effect_ E, int Columns>
SSSE3_ void HorizontalStrip_(const uint8_t* s, int32_t sourceStride, uint8_t* d, int32_t destinationStride,
                             uint32_t height, const Taps_& t, __m128i* sad)
{
    for (uint32_t r = 0; r < height; ++r, s += sourceStride, d += destinationStride)
    {
        __m128i v;
        if (t.isBilinear)
            v = BilinearPair_<Columns>(ZelVectorLoadN<Columns>(s), ZelVectorLoadN<Columns>(s + 1), t);
        else if (Columns == 16)
            v = _mm_packus_epi16(FromWindow_(ZelVectorLoad16(s - 3), 0, t),
                                 FromWindow_(ZelVectorLoad16(s + 4), 1, t));
        else
            v = _mm_packus_epi16(FromWindow_(Window_<Columns>(s), 0, t), _mm_setzero_si128());
        Emit_<E, Columns>(v, d, sad);
    }
}

template <Effect_ E, int Columns>
SSSE3_ void VerticalStrip_(const uint8_t* s, int32_t sourceStride, uint8_t* d, int32_t destinationStride,
                           uint32_t height, const Taps_& t, __m128i* sad)
{
    if (t.isBilinear)
    {
        __m128i row = ZelVectorLoadN<Columns>(s);
        for (uint32_t r = 0; r < height; ++r, s += sourceStride, d += destinationStride)
        {
            const __m128i below = ZelVectorLoadN<Columns>(s + sourceStride);
            Emit_<E, Columns>(BilinearPair_<Columns>(row, below, t), d, sad);
            row = below;
        }
        return;
    }
    __m128i rows[8];
    s -= 3 * static_cast<ptrdiff_t>(sourceStride);
    for (int i = 0; i < 7; ++i)
        rows[i] = ZelVectorLoadN<Columns>(s + i * static_cast<ptrdiff_t>(sourceStride));
    s += 7 * static_cast<ptrdiff_t>(sourceStride);
    for (uint32_t r = 0; r < height; ++r, s += sourceStride, d += destinationStride)
    {
        rows[7] = ZelVectorLoadN<Columns>(s);
        const __m128i v = _mm_packus_epi16(FromRows_(rows, false, t),
                                           Columns == 16 ? FromRows_(rows, true, t) : _mm_setzero_si128());
        Emit_<E, Columns>(v, d, sad);
        for (int i = 0; i < 7; ++i)
            rows[i] = rows[i + 1];
    }
}

/* Strips of 16, then one of 8 and one of 4; the last width & 3 columns through the portable form. */
template <bool Horizontal, Effect_ E>
SSSE3_ uint32_t Interpolate_(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                             int32_t destinationStride, uint32_t position, uint32_t width, uint32_t height,
                             uint32_t kind, ZelVp9InterpolateKernel* portable,
                             ZelVp9InterpolateSadKernel* portableSad)
{
    position &= 255;
    if (position == 0)
    {
        if (E == kStore_)
            ZelCopyWxHDispatch_(source, sourceStride, destination, destinationStride, width, height);
        else if (E == kSad_)
            return ZelSadWxH_(source, sourceStride, destination, destinationStride, width, height);
        else
            ZelAverageWxH_(source, sourceStride, destination, destinationStride, destination, destinationStride,
                           width, height);
        return 0;
    }
    const Taps_ t = MakeTaps_(kind, position);
    __m128i sad = _mm_setzero_si128();
    uint32_t c = 0;
    for (; c + 16 <= width; c += 16)
        (Horizontal ? HorizontalStrip_<E, 16> : VerticalStrip_<E, 16>)(source + c, sourceStride,
                                                                       destination + c, destinationStride,
                                                                       height, t, &sad);
    if (width - c >= 8)
    {
        (Horizontal ? HorizontalStrip_<E, 8> : VerticalStrip_<E, 8>)(source + c, sourceStride,
                                                                     destination + c, destinationStride,
                                                                     height, t, &sad);
        c += 8;
    }
    if (width - c >= 4)
    {
        (Horizontal ? HorizontalStrip_<E, 4> : VerticalStrip_<E, 4>)(source + c, sourceStride,
                                                                     destination + c, destinationStride,
                                                                     height, t, &sad);
        c += 4;
    }
    uint32_t rest = 0;
    if (c < width)
    {
        if (E == kSad_)
            rest = portableSad(source + c, sourceStride, destination + c, destinationStride, position,
                               width - c, height, kind);
        else
            portable(source + c, sourceStride, destination + c, destinationStride, position, width - c,
                     height, kind);
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sad, sad))) +
           rest;
}

} // namespace

SSSE3_ void ZelVp9InterpolateHorizontal_SSSE3i(const uint8_t* source, int32_t sourceStride,
                                               uint8_t* destination, int32_t destinationStride,
                                               uint32_t position, uint32_t width, uint32_t height,
                                               uint32_t kind)
{
    Interpolate_<true, kStore_>(source, sourceStride, destination, destinationStride, position, width, height,
                                kind, ZelVp9InterpolateHorizontal, NULL);
}

SSSE3_ void ZelVp9InterpolateHorizontalAddUint8_SSSE3i(const uint8_t* source, int32_t sourceStride,
                                                       uint8_t* destination, int32_t destinationStride,
                                                       uint32_t position, uint32_t width, uint32_t height,
                                                       uint32_t kind)
{
    Interpolate_<true, kAverage_>(source, sourceStride, destination, destinationStride, position, width,
                                  height, kind, ZelVp9InterpolateHorizontalAddUint8, NULL);
}

SSSE3_ uint32_t ZelVp9InterpolateHorizontalWithSad_SSSE3i(const uint8_t* source, int32_t sourceStride,
                                                          const uint8_t* block, int32_t blockStride,
                                                          uint32_t position, uint32_t width, uint32_t height,
                                                          uint32_t kind)
{
    return Interpolate_<true, kSad_>(source, sourceStride, const_cast<uint8_t*>(block), blockStride, position,
                                     width, height, kind, NULL, ZelVp9InterpolateHorizontalWithSad);
}

SSSE3_ void ZelVp9InterpolateVertical_SSSE3i(const uint8_t* source, int32_t sourceStride,
                                             uint8_t* destination, int32_t destinationStride,
                                             uint32_t position, uint32_t width, uint32_t height,
                                             uint32_t kind)
{
    Interpolate_<false, kStore_>(source, sourceStride, destination, destinationStride, position, width,
                                 height, kind, ZelVp9InterpolateVertical, NULL);
}

SSSE3_ void ZelVp9InterpolateVerticalAddUint8_SSSE3i(const uint8_t* source, int32_t sourceStride,
                                                     uint8_t* destination, int32_t destinationStride,
                                                     uint32_t position, uint32_t width, uint32_t height,
                                                     uint32_t kind)
{
    Interpolate_<false, kAverage_>(source, sourceStride, destination, destinationStride, position, width,
                                   height, kind, ZelVp9InterpolateVerticalAddUint8, NULL);
}

SSSE3_ uint32_t ZelVp9InterpolateVerticalWithSad_SSSE3i(const uint8_t* source, int32_t sourceStride,
                                                        const uint8_t* block, int32_t blockStride,
                                                        uint32_t position, uint32_t width, uint32_t height,
                                                        uint32_t kind)
{
    return Interpolate_<false, kSad_>(source, sourceStride, const_cast<uint8_t*>(block), blockStride,
                                      position, width, height, kind, NULL, ZelVp9InterpolateVerticalWithSad);
}

SSSE3_ void ZelVp9InterpolateHalfPelMultiSad4x4_SSSE3i(uint32_t* sads, const uint8_t* block,
                                                       int32_t blockStride, const uint8_t* reference,
                                                       int32_t referenceStride, uint32_t kind)
{
    ZelVp9InterpolateHalfPelMultiSadPlanes(sads, block, blockStride, reference, referenceStride, kind, 4,
                                           ZelVp9InterpolateHorizontal_SSSE3i,
                                           ZelVp9InterpolateVertical_SSSE3i);
}

SSSE3_ void ZelVp9InterpolateHalfPelMultiSad8x8_SSSE3i(uint32_t* sads, const uint8_t* block,
                                                       int32_t blockStride, const uint8_t* reference,
                                                       int32_t referenceStride, uint32_t kind)
{
    ZelVp9InterpolateHalfPelMultiSadPlanes(sads, block, blockStride, reference, referenceStride, kind, 8,
                                           ZelVp9InterpolateHorizontal_SSSE3i,
                                           ZelVp9InterpolateVertical_SSSE3i);
}

namespace
{

/* Half-sample values of Columns / 2 source samples of a row (Columns 16 or 8), interleaved after
   their source samples. */
template <int Columns>
SSSE3_ inline __m128i Doubled_(const uint8_t* s, const Taps_& t)
{
    const __m128i w = Window_ < Columns == 16 ? 8 : 4 > (s);
    const __m128i source = _mm_srli_si128(w, 3);
    const __m128i half = t.isBilinear ? _mm_avg_epu8(source, _mm_srli_si128(w, 4))
                                      : _mm_packus_epi16(FromWindow_(w, 0, t), _mm_setzero_si128());
    return _mm_unpacklo_epi8(source, half);
}

template <int Columns>
SSSE3_ void VerticalDoubled_(const uint8_t* s, int32_t sourceStride, uint8_t* d, int32_t destinationStride,
                             uint32_t height, const Taps_& t)
{
    __m128i rows[8];
    s -= 3 * static_cast<ptrdiff_t>(sourceStride);
    for (int i = 0; i < 7; ++i)
        rows[i] = ZelVectorLoadN<Columns>(s + i * static_cast<ptrdiff_t>(sourceStride));
    s += 7 * static_cast<ptrdiff_t>(sourceStride);
    for (uint32_t k = 0; k < height / 2; ++k, s += sourceStride)
    {
        rows[7] = ZelVectorLoadN<Columns>(s);
        const __m128i half =
            t.isBilinear ? _mm_avg_epu8(rows[3], rows[4])
                         : _mm_packus_epi16(FromRows_(rows, false, t),
                                            Columns == 16 ? FromRows_(rows, true, t) : _mm_setzero_si128());
        ZelVectorStoreN<Columns>(d + static_cast<ptrdiff_t>(2 * k) * destinationStride, rows[3]);
        ZelVectorStoreN<Columns>(d + static_cast<ptrdiff_t>(2 * k + 1) * destinationStride, half);
        for (int i = 0; i < 7; ++i)
            rows[i] = rows[i + 1];
    }
}

} // namespace

/* VP9 block widths only: 4 and 8 on their own, wider blocks in whole strips of 16 destination
   columns (8 source samples); any other width is no block's and writes nothing. */
SSSE3_ void ZelVp9ResizeBlockHorizontal1to2_SSSE3i(const uint8_t* source, int32_t sourceStride,
                                                   uint8_t* destination, int32_t destinationStride,
                                                   uint32_t width, uint32_t height, uint32_t kind)
{
    const Taps_ t = MakeTaps_(kind, 8);
    if (width >= 16)
        for (uint32_t c = 0; c + 16 <= width; c += 16)
            for (uint32_t r = 0; r < height; ++r)
                ZelVectorStore16(destination + static_cast<ptrdiff_t>(r) * destinationStride + c,
                                 Doubled_<16>(source + static_cast<ptrdiff_t>(r) * sourceStride + c / 2, t));
    else if (width == 8)
        for (uint32_t r = 0; r < height; ++r)
            ZelVectorStore8(destination + static_cast<ptrdiff_t>(r) * destinationStride,
                            Doubled_<8>(source + static_cast<ptrdiff_t>(r) * sourceStride, t));
    else if (width == 4)
        /* Two source samples a row: a vector load would read past the four after the second. */
        ZelVp9ResizeBlockHorizontal1to2(source, sourceStride, destination, destinationStride, 4, height,
                                        kind);
}

SSSE3_ void ZelVp9ResizeBlockVertical1to2_SSSE3i(const uint8_t* source, int32_t sourceStride,
                                                 uint8_t* destination, int32_t destinationStride,
                                                 uint32_t width, uint32_t height, uint32_t kind)
{
    const Taps_ t = MakeTaps_(kind, 8);
    if (width >= 16)
        for (uint32_t c = 0; c + 16 <= width; c += 16)
            VerticalDoubled_<16>(source + c, sourceStride, destination + c, destinationStride, height, t);
    else if (width == 8)
        VerticalDoubled_<8>(source, sourceStride, destination, destinationStride, height, t);
    else if (width == 4)
        VerticalDoubled_<4>(source, sourceStride, destination, destinationStride, height, t);
}
