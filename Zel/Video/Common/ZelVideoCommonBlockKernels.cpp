/*
 * Copies, fills, clears and edge-extends rectangular sample blocks, each given by a pointer and a
 * pitch from row to row. The fixed-size templates reduce to a few row helpers, and the 16-bit ones
 * mostly turn sample counts and pitches into bytes and reuse the 8-bit helpers. Direct kernels
 * call the portable helpers straight away. The dispatchers at the end look a block's shape up in a
 * table of slot addresses and call the kernel the slot holds at that moment, so the slots should
 * be filled before they are used; shapes without a kernel take the general copy.
 */
#include "Zel/Video/Common/ZelVideoCommonBlockKernels.h"

#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include <utility>

/* Block copy, fill, clear and pad kernels. The portable forms define the results; the SSE2 forms
   give the same bytes with unaligned 4-, 8- and 16-byte moves, the AVX2 forms with 32-byte ones. */

#define SSE2_ __attribute__((target("sse2")))
// The attribute enables AVX2 for single functions, so the rest of the file still runs on
// processors without it. A function marked this way may be called only after the processor is
// known to support it.
#define AVX2_ __attribute__((target("avx2")))

namespace
{

// The pitch is widened before the multiplication to keep it signed. With pitch -64 and row 2 the
// offset is -128; multiplying int32_t by uint32_t directly would be unsigned and give 4294967168.
inline const uint8_t* Row_(const uint8_t* p, int32_t pitch, uint32_t row)
{
    return p + static_cast<ptrdiff_t>(pitch) * row;
}

inline uint8_t* Row_(uint8_t* p, int32_t pitch, uint32_t row)
{
    return p + static_cast<ptrdiff_t>(pitch) * row;
}

/* Portable forms. */

void CopyRowsC_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t rowBytes,
                uint32_t rows)
{
    /* Rows back to back on both sides, apart from each other, are one run. */
    const size_t run = size_t{rowBytes} * rows;
    // Only a positive pitch equal to rowBytes leaves no gap between rows, so nothing outside the
    // block is written. A 16x16 block with both pitches 16 becomes one 256-byte memcpy.
    // Overlapping runs are kept out because memcpy does not allow them; runs that merely touch
    // pass the test.
    if (rows > 1 && srcPitch == dstPitch && srcPitch > 0 && uint32_t(srcPitch) == rowBytes &&
        (dst + run <= src || src + run <= dst))
    {
        memcpy(dst, src, run);
        return;
    }
    // Taken when rows have gaps, pitches differ or are negative, or the runs overlap. Each single
    // row must still be apart from its own destination, as memcpy requires. Zero rows copy
    // nothing.
    for (uint32_t r = 0; r < rows; ++r)
        memcpy(Row_(dst, dstPitch, r), Row_(src, srcPitch, r), rowBytes);
}

template <uint32_t W, uint32_t H>
void CopyC_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch)
{
    CopyRowsC_(src, srcPitch, dst, dstPitch, W, H);
}

// Pitches and W count samples, so all three are doubled into bytes: a 4-sample row is copied as 8
// bytes.
template <uint32_t W, uint32_t H>
void CopyInt16C_(const int16_t* src, int32_t srcPitch, int16_t* dst, int32_t dstPitch)
{
    CopyRowsC_(reinterpret_cast<const uint8_t*>(src), srcPitch * 2, reinterpret_cast<uint8_t*>(dst), dstPitch * 2,
               W * 2, H);
}

// Only the low 8 bits of value are used, so 0x1FF fills with 0xFF.
template <uint32_t W, uint32_t H>
void SetC_(uint8_t* dst, int32_t pitch, int32_t value)
{
    for (uint32_t r = 0; r < H; ++r)
        memset(Row_(dst, pitch, r), value & 0xFF, W);
}

// The pitch counts samples here, so it is applied to the int16_t pointer without doubling. The low
// 16 bits of value are kept: 0x18000 stores 0x8000, which is -32768. A loop is needed because
// memset can repeat only a single byte.
void SetRowsInt16C_(int16_t* dst, int32_t pitch, uint32_t width, uint32_t height, int32_t value)
{
    const int16_t v = static_cast<int16_t>(value & 0xFFFF);
    for (uint32_t r = 0; r < height; ++r)
    {
        int16_t* row = dst + static_cast<ptrdiff_t>(pitch) * r;
        for (uint32_t c = 0; c < width; ++c)
            row[c] = v;
    }
}

template <uint32_t W, uint32_t H>
void SetInt16C_(int16_t* dst, int32_t pitch, int32_t value)
{
    SetRowsInt16C_(dst, pitch, W, H, value);
}

// A zero width returns before any row address is formed, so dst is then not used at all.
void SetWxHC_(uint8_t* dst, int32_t pitch, uint32_t width, uint32_t height, int32_t value)
{
    if (width == 0)
        return;
    for (uint32_t r = 0; r < height; ++r)
        memset(Row_(dst, pitch, r), value & 0xFF, width);
}

template <uint32_t W, uint32_t H>
void ZeroC_(uint8_t* dst, int32_t pitch)
{
    SetC_<W, H>(dst, pitch, 0);
}

template <uint32_t W, uint32_t H>
void ZeroInt16C_(int16_t* dst, int32_t pitch)
{
    SetRowsInt16C_(dst, pitch, W, H, 0);
}

// memset wants a valid pointer even for zero bytes, so an empty range is skipped and its dst may
// be NULL.
void ZeroBytesC_(void* dst, uint32_t size)
{
    if (size != 0)
        memset(dst, 0, size);
}

// Repeats one edge pixel per row across the padding. Edge and pad advance by the same pitch, so
// they must belong to the same picture: pad starts padWidth bytes before edge on the left, or one
// byte after it on the right.
void PadLeftOrRightC_(const uint8_t* edge, uint8_t* pad, int32_t pitch, uint32_t padWidth, uint32_t rows)
{
    if (padWidth == 0)
        return;
    for (uint32_t r = 0; r < rows; ++r)
        memset(Row_(pad, pitch, r), *Row_(edge, pitch, r), padWidth);
}

// Every padding row receives the same source row, so srcRow must lie outside the rows being
// written.
void PadTopOrBottomC_(const uint8_t* srcRow, uint8_t* dstRow, int32_t pitch, uint32_t rowBytes, uint32_t rows)
{
    if (rowBytes == 0)
        return;
    for (uint32_t r = 0; r < rows; ++r)
        memcpy(Row_(dstRow, pitch, r), srcRow, rowBytes);
}

/* SSE2 forms. */

SSE2_ inline __m128i Load4_(const uint8_t* p)
{
    // Going through memcpy allows any address, aligned or not. The upper 12 bytes of the register
    // become zero.
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Writes exactly 4 bytes, so the pixels after a narrow block stay as they were.
SSE2_ inline void Store4_(uint8_t* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}

/* One row of RowBytes through vectors; the index packs unroll at compile time. */
template <uint32_t RowBytes, size_t... K>
SSE2_ inline void LoadRow_(const uint8_t* s, __m128i* v, std::index_sequence<K...>)
{
    // RowBytes must be 4, 8 or a multiple of 16. A 24-byte row would get a single vector and lose
    // its last 8 bytes, while a 12-byte row would be read 4 bytes too far.
    if constexpr (RowBytes == 4)
        v[0] = Load4_(s);
    else if constexpr (RowBytes == 8)
        v[0] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    else
        ((v[K] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * K))), ...);
}

template <uint32_t RowBytes, size_t... K>
SSE2_ inline void StoreRow_(uint8_t* d, const __m128i* v, std::index_sequence<K...>)
{
    if constexpr (RowBytes == 4)
        Store4_(d, v[0]);
    else if constexpr (RowBytes == 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v[0]);
    else
        (_mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * K), v[K]), ...);
}

// The number of registers per row: 1 for rows of 4, 8 or 16 bytes, 4 for 64 bytes and 8 for 128
// bytes.
template <uint32_t RowBytes>
using RowVectors_ = std::make_index_sequence<RowBytes < 16 ? 1 : RowBytes / 16>;

template <uint32_t RowBytes, size_t... G>
SSE2_ inline void CopyGroup_(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst, ptrdiff_t dstPitch,
                             std::index_sequence<G...>)
{
    // The comma folds run left to right, so the first one loads the whole group before the second
    // stores any of it. The group sizes chosen by CopyRowsSse2_ keep this to at most 8 vectors for
    // rows of up to 128 bytes.
    __m128i v[sizeof...(G)][RowVectors_<RowBytes>::size()];
    (LoadRow_<RowBytes>(src + srcPitch * static_cast<ptrdiff_t>(G), v[G], RowVectors_<RowBytes>{}), ...);
    (StoreRow_<RowBytes>(dst + dstPitch * static_cast<ptrdiff_t>(G), v[G], RowVectors_<RowBytes>{}), ...);
}

/* Reads a group of rows before writing it: 4- and 8-byte rows in groups of up to 8, 16-byte rows in
   groups of 4, 32-byte rows in pairs, longer rows one at a time. */
template <uint32_t RowBytes, uint32_t Rows>
SSE2_ void CopyRowsSse2_(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst, ptrdiff_t dstPitch)
{
    // An 8x16 block gives groups of 8 and two passes; a 4x4 block is a single group of 4.
    constexpr uint32_t kGroup = RowBytes <= 8 ? (Rows < 8 ? Rows : 8) : RowBytes == 16 ? 4 : RowBytes == 32 ? 2 : 1;
    // With a remainder the last group would read and write rows below the block.
    static_assert(Rows % kGroup == 0, "row groups must divide the block");
    for (uint32_t r = 0; r < Rows; r += kGroup)
        CopyGroup_<RowBytes>(src + srcPitch * static_cast<ptrdiff_t>(r), srcPitch,
                             dst + dstPitch * static_cast<ptrdiff_t>(r), dstPitch, std::make_index_sequence<kGroup>{});
}

template <uint32_t RowBytes, size_t... K>
SSE2_ inline void FillRow_(uint8_t* d, __m128i v, std::index_sequence<K...>)
{
    if constexpr (RowBytes == 4)
        Store4_(d, v);
    else if constexpr (RowBytes == 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    else
        (_mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * K), v), ...);
}

/* Stores one replicated vector into each row's RowBytes. */
template <uint32_t RowBytes, uint32_t Rows>
SSE2_ void FillRowsSse2_(uint8_t* dst, ptrdiff_t pitch, __m128i v)
{
    for (uint32_t r = 0; r < Rows; ++r)
        FillRow_<RowBytes>(dst + pitch * static_cast<ptrdiff_t>(r), v, RowVectors_<RowBytes>{});
}

template <uint32_t W, uint32_t H>
SSE2_ void CopySse2i_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch)
{
    CopyRowsSse2_<W, H>(src, srcPitch, dst, dstPitch);
}

AVX2_ inline __m256i Load32Avx2_(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

AVX2_ inline void Store32Avx2_(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

/* Rows of 32 and 64 bytes in one or two registers each, four rows loaded before they are stored. Named
   registers, not an array: clang kept an array of 64-byte rows on the stack, a store and a load more
   for each register, which doubled the stores queued behind a cold destination. */
template <uint32_t W, uint32_t H>
AVX2_ void CopyAvx2i_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch)
{
    static_assert((W == 32 || W == 64) && H % 4 == 0, "whole registers, groups of four rows");
    // Widened once, so that 3 * sp and 4 * dp are computed at pointer width and negative pitches
    // keep their sign.
    const ptrdiff_t sp = srcPitch, dp = dstPitch;
    for (uint32_t r = 0; r < H; r += 4, src += 4 * sp, dst += 4 * dp)
    {
        // All loads of the four rows, including the right halves for W of 64, come before the
        // first store. That takes 4 registers for 32-byte rows and 8 for 64-byte rows.
        const __m256i a0 = Load32Avx2_(src), b0 = Load32Avx2_(src + sp), c0 = Load32Avx2_(src + 2 * sp),
                      d0 = Load32Avx2_(src + 3 * sp);
        if constexpr (W == 64)
        {
            const __m256i a1 = Load32Avx2_(src + 32), b1 = Load32Avx2_(src + sp + 32),
                          c1 = Load32Avx2_(src + 2 * sp + 32), d1 = Load32Avx2_(src + 3 * sp + 32);
            Store32Avx2_(dst, a0);
            Store32Avx2_(dst + 32, a1);
            Store32Avx2_(dst + dp, b0);
            Store32Avx2_(dst + dp + 32, b1);
            Store32Avx2_(dst + 2 * dp, c0);
            Store32Avx2_(dst + 2 * dp + 32, c1);
            Store32Avx2_(dst + 3 * dp, d0);
            Store32Avx2_(dst + 3 * dp + 32, d1);
        }
        else
        {
            Store32Avx2_(dst, a0);
            Store32Avx2_(dst + dp, b0);
            Store32Avx2_(dst + 2 * dp, c0);
            Store32Avx2_(dst + 3 * dp, d0);
        }
    }
}

template <uint32_t W, uint32_t H>
SSE2_ void CopyInt16Sse2i_(const int16_t* src, int32_t srcPitch, int16_t* dst, int32_t dstPitch)
{
    CopyRowsSse2_<W * 2, H>(reinterpret_cast<const uint8_t*>(src), static_cast<ptrdiff_t>(srcPitch) * 2,
                            reinterpret_cast<uint8_t*>(dst), static_cast<ptrdiff_t>(dstPitch) * 2);
}

template <uint32_t W, uint32_t H>
SSE2_ void SetSse2i_(uint8_t* dst, int32_t pitch, int32_t value)
{
    FillRowsSse2_<W, H>(dst, pitch, _mm_set1_epi8(static_cast<char>(value & 0xFF)));
}

// Row pieces are 8 or 16 bytes and so hold whole samples, which keeps low and high bytes in step
// across a row.
template <uint32_t W, uint32_t H>
SSE2_ void SetInt16Sse2i_(int16_t* dst, int32_t pitch, int32_t value)
{
    FillRowsSse2_<W * 2, H>(reinterpret_cast<uint8_t*>(dst), static_cast<ptrdiff_t>(pitch) * 2,
                            _mm_set1_epi16(static_cast<short>(value & 0xFFFF)));
}

template <uint32_t W, uint32_t H>
SSE2_ void ZeroSse2i_(uint8_t* dst, int32_t pitch)
{
    FillRowsSse2_<W, H>(dst, pitch, _mm_setzero_si128());
}

template <uint32_t W, uint32_t H>
SSE2_ void ZeroInt16Sse2i_(int16_t* dst, int32_t pitch)
{
    FillRowsSse2_<W * 2, H>(reinterpret_cast<uint8_t*>(dst), static_cast<ptrdiff_t>(pitch) * 2, _mm_setzero_si128());
}

/* Square 1, 2, 8 and 16 are done here; other shapes go to the portable form. */
SSE2_ void SetWxHSse2i_(uint8_t* dst, int32_t pitch, uint32_t width, uint32_t height, int32_t value)
{
    if (width == height)
    {
        switch (width)
        {
        // A single pixel has no second row, so the pitch plays no part.
        case 1:
            dst[0] = static_cast<uint8_t>(value);
            return;
        case 2:
        {
            // Multiplying by 0x101 repeats the byte: 0xAB becomes 0xABAB. Both halves are equal,
            // so byte order does not matter.
            const uint16_t v = static_cast<uint16_t>((value & 0xFF) * 0x101);
            memcpy(dst, &v, 2);
            memcpy(Row_(dst, pitch, 1), &v, 2);
            return;
        }
        case 8:
            SetSse2i_<8, 8>(dst, pitch, value);
            return;
        case 16:
            SetSse2i_<16, 16>(dst, pitch, value);
            return;
        default:
            break;
        }
    }
    // Also reached by squares not listed above, such as 4x4, and by 0x0, which returns there
    // without writing.
    SetWxHC_(dst, pitch, width, height, value);
}

/* A count that is not a multiple of 16 ends with one store that overlaps bytes already cleared. */
SSE2_ void ZeroBytesSse2i_(void* dst, uint32_t size)
{
    // Below 16 bytes the closing store at size - 16 would start in front of the buffer.
    if (size < 16)
    {
        ZeroBytesC_(dst, size);
        return;
    }
    uint8_t* d = static_cast<uint8_t*>(dst);
    const __m128i zero = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= size; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), zero);
    // For 40 bytes the loop clears 0 to 31, and this store clears 24 to 39. For 32 bytes i equals
    // size and it is skipped.
    if (i < size)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size - 16), zero);
}

SSE2_ void PadLeftOrRightSse2i_(const uint8_t* edge, uint8_t* pad, int32_t pitch, uint32_t padWidth, uint32_t rows)
{
    if (padWidth == 0)
        return;
    for (uint32_t r = 0; r < rows; ++r)
    {
        const uint8_t value = *Row_(edge, pitch, r);
        uint8_t* d = Row_(pad, pitch, r);
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        // The pieces add up to exactly padWidth: 23 bytes are one store of 16, one of 4 and three
        // single bytes. Overshooting would overwrite picture pixels when padding on the left.
        uint32_t c = 0;
        for (; c + 16 <= padWidth; c += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), v);
        for (; c + 4 <= padWidth; c += 4)
            Store4_(d + c, v);
        for (; c < padWidth; ++c)
            d[c] = value;
    }
}

/* Each chunk of the source row is loaded once and written to every row before the next. */
SSE2_ void PadTopOrBottomSse2i_(const uint8_t* srcRow, uint8_t* dstRow, int32_t pitch, uint32_t rowBytes,
                                uint32_t rows)
{
    // With no rows to write, the source row is not read either.
    if (rows == 0)
        return;
    uint32_t c = 0;
    // Works in columns of falling width, c carrying on from loop to loop. A 150-byte row is one
    // chunk of 128, one of 16, one of 4 and two single bytes.
    for (; c + 128 <= rowBytes; c += 128)
    {
        __m128i v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow + c + 16 * k));
        // The eight registers hold the chunk while all rows are written, so the number of loads
        // does not grow with the number of rows.
        for (uint32_t r = 0; r < rows; ++r)
            for (int k = 0; k < 8; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(Row_(dstRow, pitch, r) + c + 16 * k), v[k]);
    }
    for (; c + 16 <= rowBytes; c += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow + c));
        for (uint32_t r = 0; r < rows; ++r)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Row_(dstRow, pitch, r) + c), v);
    }
    for (; c + 4 <= rowBytes; c += 4)
    {
        const __m128i v = Load4_(srcRow + c);
        for (uint32_t r = 0; r < rows; ++r)
            Store4_(Row_(dstRow, pitch, r) + c, v);
    }
    for (; c < rowBytes; ++c)
        for (uint32_t r = 0; r < rows; ++r)
            Row_(dstRow, pitch, r)[c] = srcRow[c];
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_BLOCK)

/* Direct kernels. */

void ZelCopyWxH_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                 uint32_t height)
{
    // CopyRowsC_ has no test for a zero width, so empty blocks are stopped here; a zero height
    // ends in its row loop.
    if (width != 0)
        CopyRowsC_(src, srcPitch, dst, dstPitch, width, height);
}

void ZelCopyWxHInt16_(const int16_t* src, int32_t srcPitch, int16_t* dst, int32_t dstPitch, uint32_t width,
                      uint32_t height)
{
    if (width != 0)
        CopyRowsC_(reinterpret_cast<const uint8_t*>(src), srcPitch * 2, reinterpret_cast<uint8_t*>(dst),
                   dstPitch * 2, width * 2, height);
}

// Each use defines an 8-bit and a 16-bit fill: (16, 32) yields ZelMemSet16x32_ and
// ZelMemSet16x32Int16_. Both call the portable templates directly, with the pitch in bytes for the
// first and in samples for the second.
#define DEFINE_SET_DIRECT_(W, H)                                                                                     \
    void ZelMemSet##W##x##H##_(uint8_t* dst, int32_t pitch, int32_t value) { SetC_<W, H>(dst, pitch, value); }       \
    void ZelMemSet##W##x##H##Int16_(int16_t* dst, int32_t pitch, int32_t value)                                      \
    {                                                                                                                \
        SetInt16C_<W, H>(dst, pitch, value);                                                                         \
    }
DEFINE_SET_DIRECT_(16, 32)
DEFINE_SET_DIRECT_(16, 8)
DEFINE_SET_DIRECT_(2, 2)
DEFINE_SET_DIRECT_(32, 16)
DEFINE_SET_DIRECT_(32, 32)
DEFINE_SET_DIRECT_(32, 64)
DEFINE_SET_DIRECT_(4, 4)
DEFINE_SET_DIRECT_(4, 8)
DEFINE_SET_DIRECT_(64, 32)
DEFINE_SET_DIRECT_(64, 64)
DEFINE_SET_DIRECT_(8, 16)
DEFINE_SET_DIRECT_(8, 4)

void ZelMemSet4x2_(uint8_t* dst, int32_t pitch, int32_t value)
{
    SetC_<4, 2>(dst, pitch, value);
}

void ZelMemSetWxHInt16_(int16_t* dst, int32_t pitch, uint32_t width, uint32_t height, int32_t value)
{
    SetRowsInt16C_(dst, pitch, width, height, value);
}

void ZelMemZero2x2_(uint8_t* dst, int32_t pitch)
{
    ZeroC_<2, 2>(dst, pitch);
}

// Both ranges have the same size, and with size 0 neither pointer is used.
void ZelMemZeroDual_(void* first, void* second, uint32_t size)
{
    ZeroBytesC_(first, size);
    ZeroBytesC_(second, size);
}

void ZelMemZeroWxH_(uint8_t* dst, int32_t pitch, uint32_t width, uint32_t height)
{
    SetWxHC_(dst, pitch, width, height, 0);
}

void ZelMemZeroWxHInt16_(int16_t* dst, int32_t pitch, uint32_t width, uint32_t height)
{
    SetRowsInt16C_(dst, pitch, width, height, 0);
}

// The pitch counts samples and applies to both blocks, so they must be laid out alike.
void ZelMemZeroWxHInt16Dual_(int16_t* first, int16_t* second, int32_t pitch, uint32_t width, uint32_t height)
{
    SetRowsInt16C_(first, pitch, width, height, 0);
    SetRowsInt16C_(second, pitch, width, height, 0);
}

/* Dispatchers. */

template <typename Sample, typename Kernel>
struct CopyShape_
{
    // Width and height count samples. The slot is the address of a kernel pointer, not its value,
    // so a kernel installed later is found without touching the table. Sample appears in no field;
    // it stops a table of one sample type from being used with blocks of the other.
    uint32_t width;
    uint32_t height;
    Kernel** slot;
};

// Width comes first, so 4x8 and 8x4 are separate entries. A shape left out still copies correctly,
// only through the general form.
static const CopyShape_<uint8_t, ZelCopyBlockKernel> kCopyShapes_[] = {
    {4, 4, &ZelCopy4x4_},     {8, 8, &ZelCopy8x8_},     {16, 16, &ZelCopy16x16_}, {32, 32, &ZelCopy32x32_},
    {64, 64, &ZelCopy64x64_}, {4, 8, &ZelCopy4x8_},     {8, 4, &ZelCopy8x4_},     {8, 16, &ZelCopy8x16_},
    {16, 8, &ZelCopy16x8_},   {16, 32, &ZelCopy16x32_}, {32, 16, &ZelCopy32x16_}, {32, 64, &ZelCopy32x64_},
    {64, 32, &ZelCopy64x32_}};

// Shapes are in samples here too: the 4x4 entry stands for rows of 8 bytes.
static const CopyShape_<int16_t, ZelCopyBlockInt16Kernel> kCopyInt16Shapes_[] = {
    {4, 4, &ZelCopy4x4Int16_},     {8, 8, &ZelCopy8x8Int16_},     {16, 16, &ZelCopy16x16Int16_},
    {32, 32, &ZelCopy32x32Int16_}, {64, 64, &ZelCopy64x64Int16_}, {4, 8, &ZelCopy4x8Int16_},
    {8, 4, &ZelCopy8x4Int16_},     {8, 16, &ZelCopy8x16Int16_},   {16, 8, &ZelCopy16x8Int16_},
    {16, 32, &ZelCopy16x32Int16_}, {32, 16, &ZelCopy32x16Int16_}, {32, 64, &ZelCopy32x64Int16_},
    {64, 32, &ZelCopy64x32Int16_}};

// Scans the table in order and reads the slot at the time of the call. The result is NULL for an
// unlisted shape and also for a slot that holds NULL, so both end in the general copy. N comes
// from the array, so new entries need no change here.
template <typename Sample, typename Kernel, size_t N>
static Kernel* FindCopy_(const CopyShape_<Sample, Kernel> (&shapes)[N], uint32_t width, uint32_t height)
{
    for (const CopyShape_<Sample, Kernel>& s : shapes)
        if (s.width == width && s.height == height)
            return *s.slot;
    return NULL;
}

/* A listed shape through its slot, any other through the general copy. */
template <typename Sample, typename Kernel, typename General, size_t N>
static void Dispatch_(const CopyShape_<Sample, Kernel> (&shapes)[N], General* general, const Sample* src,
                      int32_t srcPitch, Sample* dst, int32_t dstPitch, uint32_t width, uint32_t height)
{
    Kernel* kernel = FindCopy_(shapes, width, height);
    if (kernel != NULL)
        kernel(src, srcPitch, dst, dstPitch);
    else
        general(src, srcPitch, dst, dstPitch, width, height);
}

// 16x16 goes through ZelCopy16x16_, while 12x16 goes to ZelCopyWxH_. A zero width matches no entry
// and returns there without copying.
void ZelCopyWxHDispatch_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                         uint32_t height)
{
    Dispatch_(kCopyShapes_, ZelCopyWxH_, src, srcPitch, dst, dstPitch, width, height);
}

// Pitches are passed on in samples, since the doubling into bytes belongs to the kernels; doing it
// here as well would skip rows.
void ZelCopyWxHInt16Dispatch_(const int16_t* src, int32_t srcPitch, int16_t* dst, int32_t dstPitch, uint32_t width,
                              uint32_t height)
{
    Dispatch_(kCopyInt16Shapes_, ZelCopyWxHInt16_, src, srcPitch, dst, dstPitch, width, height);
}
