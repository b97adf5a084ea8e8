/*
 * Fills or clears a block whose size is known only at run time by looking the size up in a table
 * of fixed-size kernels, falling back to a general width-by-height kernel when no row matches. The
 * four tables do not hold the same shapes, so one size may take a fixed kernel in one function and
 * the general kernel in another. The availability maps start from such a fill with every neighbour
 * marked present, then lose bits for missing neighbour macroblocks and for top-right blocks that
 * come later in decoding order. The common pair of a 4x4 and a 2x2 map is copied from a cache
 * built on first use.
 */
#include "codecs/H264/ZelH264CodecCommon.h"

#include <string.h>

namespace
{

/* A kernel by block shape: a slot is read at the call, so the running selection is used. */
template <typename Kernel>
struct Shape_
{
    uint32_t width;
    uint32_t height;
    // Each table row sets exactly one of direct and slot and leaves the other NULL.
    Kernel* direct;
    Kernel* const* slot;
};

// The slot is dereferenced during the lookup, so the result is a snapshot: a caller that keeps it
// stays with the old kernel if the slot is assigned again. NULL sends the fill functions to their
// general kernel.
template <typename Kernel, size_t N>
Kernel* Find_(const Shape_<Kernel> (&shapes)[N], uint32_t width, uint32_t height)
{
    for (const Shape_<Kernel>& s : shapes)
        if (s.width == width && s.height == height)
            return s.slot != NULL ? *s.slot : s.direct;
    return NULL;
}

// The only table with a 4x2 row; in the other three that size finds nothing.
const Shape_<ZelMemSetBlockKernel> kSet_[] = {
    {2, 2, ZelMemSet2x2_, NULL},      {4, 4, ZelMemSet4x4_, NULL},     {8, 8, NULL, &ZelMemSet8x8_},
    {16, 16, NULL, &ZelMemSet16x16_}, {32, 32, ZelMemSet32x32_, NULL}, {64, 64, ZelMemSet64x64_, NULL},
    {4, 8, ZelMemSet4x8_, NULL},      {8, 4, ZelMemSet8x4_, NULL},     {8, 16, ZelMemSet8x16_, NULL},
    {16, 8, ZelMemSet16x8_, NULL},    {16, 32, ZelMemSet16x32_, NULL}, {32, 16, ZelMemSet32x16_, NULL},
    {32, 64, ZelMemSet32x64_, NULL},  {64, 32, ZelMemSet64x32_, NULL}, {4, 2, ZelMemSet4x2_, NULL}};

const Shape_<ZelMemSetBlockInt16Kernel> kSetInt16_[] = {
    {2, 2, ZelMemSet2x2Int16_, NULL},     {4, 4, ZelMemSet4x4Int16_, NULL},
    {8, 8, NULL, &ZelMemSet8x8Int16_},    {16, 16, NULL, &ZelMemSet16x16Int16_},
    {32, 32, ZelMemSet32x32Int16_, NULL}, {64, 64, ZelMemSet64x64Int16_, NULL},
    {4, 8, ZelMemSet4x8Int16_, NULL},     {8, 4, ZelMemSet8x4Int16_, NULL},
    {8, 16, ZelMemSet8x16Int16_, NULL},   {16, 8, ZelMemSet16x8Int16_, NULL},
    {16, 32, ZelMemSet16x32Int16_, NULL}, {32, 16, ZelMemSet32x16Int16_, NULL},
    {32, 64, ZelMemSet32x64Int16_, NULL}, {64, 32, ZelMemSet64x32Int16_, NULL}};

const Shape_<ZelMemZeroBlockKernel> kZero_[] = {
    {2, 2, ZelMemZero2x2_, NULL},      {4, 4, NULL, &ZelMemZero4x4_},     {8, 8, NULL, &ZelMemZero8x8_},
    {16, 16, NULL, &ZelMemZero16x16_}, {32, 32, NULL, &ZelMemZero32x32_}, {64, 64, NULL, &ZelMemZero64x64_},
    {4, 8, NULL, &ZelMemZero4x8_},     {8, 4, NULL, &ZelMemZero8x4_},     {8, 16, NULL, &ZelMemZero8x16_},
    {16, 8, NULL, &ZelMemZero16x8_},   {16, 32, NULL, &ZelMemZero16x32_}, {32, 16, NULL, &ZelMemZero32x16_},
    {32, 64, NULL, &ZelMemZero32x64_}, {64, 32, NULL, &ZelMemZero64x32_}};

// Has no 2x2 row, unlike the other three tables, so a 2x2 clear of 16-bit values ends in
// ZelMemZeroWxHInt16_.
const Shape_<ZelMemZeroBlockInt16Kernel> kZeroInt16_[] = {
    {4, 4, NULL, &ZelMemZero4x4Int16_},     {8, 8, NULL, &ZelMemZero8x8Int16_},
    {16, 16, NULL, &ZelMemZero16x16Int16_}, {32, 32, NULL, &ZelMemZero32x32Int16_},
    {64, 64, NULL, &ZelMemZero64x64Int16_}, {4, 8, NULL, &ZelMemZero4x8Int16_},
    {8, 4, NULL, &ZelMemZero8x4Int16_},     {8, 16, NULL, &ZelMemZero8x16Int16_},
    {16, 8, NULL, &ZelMemZero16x8Int16_},   {16, 32, NULL, &ZelMemZero16x32Int16_},
    {32, 16, NULL, &ZelMemZero32x16Int16_}, {32, 64, NULL, &ZelMemZero32x64Int16_},
    {64, 32, NULL, &ZelMemZero64x32Int16_}};

/* Z-order indexes of the first column and the first row of a grid up to 16 x 16. */
constexpr uint8_t kFirstColumn_[16] = {0, 2, 8, 10, 32, 34, 40, 42, 128, 130, 136, 138, 160, 162, 168, 170};
// The bits of x go to the even bit positions, so x = 5 (101) gives 17 (10001); a column entry is
// twice the row entry, 34 for y = 5. The values do not depend on the grid size, so the first n
// entries serve an n x n grid.
constexpr uint8_t kFirstRow_[16] = {0, 1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84, 85};

// Clearing a bit that is already clear changes nothing, so the steps of the map setup may overlap.
void Drop_(uint8_t* map, uint32_t index, uint8_t bits)
{
    map[index] &= static_cast<uint8_t>(~bits);
}

} // namespace

ZelMemSetBlockKernel* ZelMemSetBySizeGetKernel(uint32_t width, uint32_t height)
{
    return Find_(kSet_, width, height);
}

ZelMemSetBlockInt16Kernel* ZelMemSetInt16BySizeGetKernel(uint32_t width, uint32_t height)
{
    return Find_(kSetInt16_, width, height);
}

ZelMemZeroBlockKernel* ZelMemZeroBySizeGetKernel(uint32_t width, uint32_t height)
{
    return Find_(kZero_, width, height);
}

ZelMemZeroBlockInt16Kernel* ZelMemZeroInt16BySizeGetKernel(uint32_t width, uint32_t height)
{
    return Find_(kZeroInt16_, width, height);
}

// No table has a 1x1 row, so the single sample is stored here before the lookup.
void ZelMemSetBySize(uint8_t* dst, int32_t stride, uint32_t width, uint32_t height, uint8_t value)
{
    if (width == 1 && height == 1)
        *dst = value;
    else if (ZelMemSetBlockKernel* kernel = ZelMemSetBySizeGetKernel(width, height))
        kernel(dst, stride, value);
    else
        ZelMemSetWxH_(dst, stride, width, height, value);
}

void ZelMemSetInt16BySize(int16_t* dst, int32_t stride, uint32_t width, uint32_t height, int16_t value)
{
    if (width == 1 && height == 1)
        *dst = value;
    else if (ZelMemSetBlockInt16Kernel* kernel = ZelMemSetInt16BySizeGetKernel(width, height))
        kernel(dst, stride, value);
    else
        ZelMemSetWxHInt16_(dst, stride, width, height, value);
}

// Without a shortcut for 1x1, that size goes to the general kernel too.
void ZelMemZeroBySize(uint8_t* dst, int32_t stride, uint32_t width, uint32_t height)
{
    if (ZelMemZeroBlockKernel* kernel = ZelMemZeroBySizeGetKernel(width, height))
        kernel(dst, stride);
    else
        ZelMemZeroWxH_(dst, stride, width, height);
}

void ZelMemZeroInt16BySize(int16_t* dst, int32_t stride, uint32_t width, uint32_t height)
{
    if (ZelMemZeroBlockInt16Kernel* kernel = ZelMemZeroInt16BySizeGetKernel(width, height))
        kernel(dst, stride);
    else
        ZelMemZeroWxHInt16_(dst, stride, width, height);
}

void ZelMemZeroWxHInt16Dual(int16_t* first, int16_t* second, int32_t stride, uint32_t width, uint32_t rows)
{
    ZelMemZeroWxHInt16Dual_(first, second, stride, width, rows);
}

// Example for n = 2 with only the left macroblock available (mbFlags 8): all four entries start at
// 15, block 0 falls to 9 and block 1 to 10 for the missing top, both then to 8 for the missing
// corners, and block 3 loses its top-right bit, giving 8, 8, 15, 13.
void ZelBlockAvailabilityMapInit(uint8_t* map, uint32_t n, uint8_t mbFlags)
{
    // Both index tables have 16 entries, so a larger n would read past them; the map is then left
    // untouched.
    if (n == 0 || n > 16)
        return;
    const uint32_t count = n * n;
    // 15 is all four availability bits. With the stride equal to the width, the fill covers n * n
    // consecutive bytes.
    ZelMemSetBySize(map, static_cast<int32_t>(n), n, n, 15);
    if (!(mbFlags & ZEL_H264_AVAIL_LEFT))
    {
        // Block 0 keeps its top-left bit here, because that neighbour lies in the top-left
        // macroblock and has its own flag. The blocks below it have both neighbours in the left
        // macroblock.
        Drop_(map, 0, ZEL_H264_AVAIL_LEFT);
        for (uint32_t i = 1; i < n; ++i)
            Drop_(map, kFirstColumn_[i], ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP_LEFT);
    }
    // The top-right block of the grid: index 1 for n = 2, 5 for n = 4.
    const uint32_t last = kFirstRow_[n - 1];
    if (!(mbFlags & ZEL_H264_AVAIL_TOP))
    {
        // The top-left bit of block 0 again waits for its own flag.
        Drop_(map, 0, ZEL_H264_AVAIL_TOP | ZEL_H264_AVAIL_TOP_RIGHT);
        for (uint32_t i = 1; i + 1 < n; ++i)
            Drop_(map, kFirstRow_[i],
                  ZEL_H264_AVAIL_TOP | ZEL_H264_AVAIL_TOP_RIGHT | ZEL_H264_AVAIL_TOP_LEFT);
        // The last block of the row keeps its top-right bit, since that neighbour belongs to the
        // top-right macroblock and is decided by the next test.
        if (n > 1)
            Drop_(map, last, ZEL_H264_AVAIL_TOP | ZEL_H264_AVAIL_TOP_LEFT);
    }
    if (!(mbFlags & ZEL_H264_AVAIL_TOP_RIGHT))
        Drop_(map, last, ZEL_H264_AVAIL_TOP_RIGHT);
    if (!(mbFlags & ZEL_H264_AVAIL_TOP_LEFT))
        Drop_(map, 0, ZEL_H264_AVAIL_TOP_LEFT);
    /* Top-right neighbours that are decoded later. */
    if (count > 3)
        Drop_(map, 3, ZEL_H264_AVAIL_TOP_RIGHT);
    // In a 4x4 grid, block 11 (column 1, row 3) has block 12 at its top right, which follows it in
    // Z order. Blocks 7, 13 and 15 are in the last column below the first row, so theirs would lie
    // in the macroblock to the right.
    if (count > 4)
        for (uint32_t i : {7u, 11u, 13u, 15u})
            Drop_(map, i, ZEL_H264_AVAIL_TOP_RIGHT);
    if (count > 16)
        for (uint32_t k = 0; 32 + 16 * k < count; ++k)
            for (uint32_t i : {4u, 8u, 12u, 14u, 16u})
                Drop_(map, i + 16 * k, ZEL_H264_AVAIL_TOP_RIGHT);
}

void ZelBlockAvailabilityMapsInit(uint8_t* lumaMap, uint32_t n, uint8_t* chromaMap, uint32_t m,
                                  uint8_t mbFlags)
{
    /* Every macroblock sets up the 4x4 and 2x2 maps, which follow from its four flags alone: they are
       built once for each of the sixteen. */
    struct Maps
    {
        // Indexed by the macroblock flags, then by the block's Z-order index.
        uint8_t luma[16][16];
        uint8_t chroma[16][4];
        Maps()
        {
            for (uint32_t flags = 0; flags < 16; ++flags)
            {
                ZelBlockAvailabilityMapInit(luma[flags], 4, uint8_t(flags));
                ZelBlockAvailabilityMapInit(chroma[flags], 2, uint8_t(flags));
            }
        }
    };
    // The test on mbFlags keeps the table index in range; a value with higher bits takes the
    // general path, which looks at the four flags only.
    if (n == 4 && m == 2 && mbFlags < 16)
    {
        // Constructed when control first gets here, and by one thread only, as the language
        // guarantees for a local static; later calls just copy 20 bytes.
        static const Maps maps;
        memcpy(lumaMap, maps.luma[mbFlags], 16);
        memcpy(chromaMap, maps.chroma[mbFlags], 4);
        return;
    }
    ZelBlockAvailabilityMapInit(lumaMap, n, mbFlags);
    ZelBlockAvailabilityMapInit(chromaMap, m, mbFlags);
}
