/*
 * Deblocks a reconstructed picture in two stages joined by a table of unit words.
 * ZelVp9LoopFilterFrameInit packs the frame header into level words; ZelVp9LoopFilterSetBlockEdges
 * looks a block's level up and writes limits and edge flags for the 8x8 units it covers. Once an
 * area's words are complete, FilterSuperblocks_ walks it in raster order and hands the edges to
 * the kernels, for each plane a superblock's vertical ones before its horizontal ones. Samples
 * change in place, so this order is part of the result. The two fixed passes near the end filter
 * luma only, with size 1 throughout.
 */
#include "codecs/VP9/ZelVp9LoopFilter.h"

#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

#include <string.h>

namespace
{

// Eight segments by four references by two mode classes. Allocation and release must use the same
// size.
constexpr uint32_t kLevelBytes_ = 64 * sizeof(uint32_t);

/* Eight 4-bit entries per transform size, one per 8x8 position of a superblock: bits 0-1 the edge's
   filter size, bits 2-3 the internal 4x4 edges. Chroma entries stand at even positions. */
constexpr uint32_t kLumaPatterns_[4] = {0xdddeddde, 0x22222222, 0x03030303, 0x00030003};
// Nibbles count from the low end. In the luma word 0x03030303 units 0, 2, 4 and 6 have size 3, an
// edge every 16 samples, and the units between have none. Nibble d is size 1 with both internal
// edges, e is size 2 with both.
constexpr uint32_t kChromaPatterns_[4] = {0x0d0d0d0e, 0x02020202, 0x00030003, 0x00000003};

uint32_t Clip63_(int32_t v)
{
    return static_cast<uint32_t>(v < 0 ? 0 : (v > 63 ? 63 : v));
}

// Builds a level word. Level 32 with sharpness 3 gives limit 32 >> 1 = 16, cut to 9 - 3 = 6,
// block-edge limit 2 * 34 + 6 = 74 and threshold 2: the word is 0x20024a06. Levels up to 63 keep
// each field inside its byte, as the largest block-edge limit is 2 * 65 + 63 = 193.
uint32_t Pack_(uint32_t level, uint32_t sharpness)
{
    const uint32_t shift = sharpness == 0 ? 0 : (sharpness <= 4 ? 1 : 2);
    uint32_t limit = level >> shift;
    // Small levels can shift down to 0, for example level 1 with sharpness 2; the limit still
    // stays at 1 or more.
    if (limit < 1)
        limit = 1;
    if (sharpness > 0 && limit > 9 - sharpness)
        limit = 9 - sharpness;
    return limit | (2 * (level + 2) + limit) << 8 | (level >> 4) << 16 | level << 24;
}

// Chooses the second word of a reference's pair in the level table. Mode 12, like the modes below
// 10, takes the first.
bool InterMotion_(uint32_t mode)
{
    return mode == 10 || mode == 11 || mode == 13;
}

uint32_t Limit_(uint32_t word)
{
    return word & 255;
}

uint32_t Blimit_(uint32_t word)
{
    return (word >> 8) & 255;
}

/* The flags byte of a plane: 2 luma, 3 chroma. */
uint32_t Flags_(uint32_t word, uint32_t byte)
{
    return (word >> (8 * byte)) & 255;
}

/* One edge over two 8-sample halves (second half `half` bytes further): one 16-sample call when both
   halves have the same size, else a call per half that has one. */
void LumaPair_(ZelVp9DeblockEdgeKernel* kernel, uint8_t* at, ptrdiff_t half, int32_t stride, uint32_t sa,
               uint32_t sb, uint32_t a, uint32_t b)
{
    // The threshold is the low two bits of the flags; the rest of the byte must not reach the
    // kernel.
    const uint32_t ta = Flags_(a, 2) & 3, tb = Flags_(b, 2) & 3;
    // Only the sizes have to match. Each half still brings its own limits and threshold, so blocks
    // of different level can share a call.
    if (sa != 0 && sa == sb)
    {
        kernel(16, at, stride, static_cast<int32_t>(sa), Limit_(a), Blimit_(a), ta, Limit_(b), Blimit_(b),
               tb);
        return;
    }
    // An 8-sample call repeats its one set of limits in the arguments for the second half.
    if (sa != 0)
        kernel(8, at, stride, static_cast<int32_t>(sa), Limit_(a), Blimit_(a), ta, Limit_(a), Blimit_(a), ta);
    // A half that does not exist arrives as word 0 and so as size 0, and its samples are not
    // touched.
    if (sb != 0)
        kernel(8, at + half, stride, static_cast<int32_t>(sb), Limit_(b), Blimit_(b), tb, Limit_(b),
               Blimit_(b), tb);
}

/* The same on U and V together: 16-sample calls per plane, or dual calls over 8 samples of both. */
void ChromaPair_(ZelVp9DeblockEdgeKernel* kernel, ZelVp9DeblockDual8Kernel* dual, uint8_t* u, uint8_t* v,
                 ptrdiff_t half, int32_t stride, uint32_t sa, uint32_t sb, uint32_t a, uint32_t b)
{
    // Chroma shares the limits in bytes 0 and 1 with luma; just the flags byte is its own.
    const uint32_t ta = Flags_(a, 3) & 3, tb = Flags_(b, 3) & 3;
    if (sa != 0 && sa == sb)
    {
        kernel(16, u, stride, static_cast<int32_t>(sa), Limit_(a), Blimit_(a), ta, Limit_(b), Blimit_(b), tb);
        kernel(16, v, stride, static_cast<int32_t>(sa), Limit_(a), Blimit_(a), ta, Limit_(b), Blimit_(b), tb);
        return;
    }
    // One dual call covers U and V with one set of thresholds, so halves of unlike size cost two
    // calls instead of four.
    if (sa != 0)
        dual(static_cast<int32_t>(sa), u, v, stride, Limit_(a), Blimit_(a), ta);
    if (sb != 0)
        dual(static_cast<int32_t>(sb), u + half, v + half, stride, Limit_(b), Blimit_(b), tb);
}

/* A 4-sample remainder of U and V. */
void ChromaShort_(ZelVp9DeblockEdgeKernel* kernel, uint8_t* u, uint8_t* v, int32_t stride, uint32_t size,
                  uint32_t a)
{
    // Size 0 means no edge here, so neither plane is touched.
    if (size == 0)
        return;
    const uint32_t t = Flags_(a, 3) & 3;
    kernel(4, u, stride, static_cast<int32_t>(size), Limit_(a), Blimit_(a), t, Limit_(a), Blimit_(a), t);
    kernel(4, v, stride, static_cast<int32_t>(size), Limit_(a), Blimit_(a), t, Limit_(a), Blimit_(a), t);
}

/* One superblock: its unit words, origins and size. */
struct Superblock_
{
    const ZelVp9LoopFilterWord* words; /* its first unit */
    int32_t wordsPerRow;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t lumaStride;
    int32_t chromaStride;
    uint32_t units; /* unit columns */
    uint32_t unitRows;
};

// There is no bounds check. A column past the end of the superblock would silently read the next
// superblock's word.
uint32_t Word_(const Superblock_& s, uint32_t r, uint32_t c)
{
    return s.words[static_cast<ptrdiff_t>(r) * s.wordsPerRow + c];
}

// Takes two unit rows, 16 luma lines, per step and goes left to right. A 16-wide filter reads 8
// samples on each side of its edge, so it sees what the edges to its left have changed; the column
// order must stay.
void LumaVertical_(const Superblock_& s)
{
    for (uint32_t r = 0; r < s.unitRows; r += 2)
    {
        // A height of 24 is 3 unit rows: rows 0 and 1 go together and row 2 goes alone, with b as
        // 0.
        const bool pair = r + 1 < s.unitRows;
        for (uint32_t c = 0; c < s.units; ++c)
        {
            const uint32_t a = Word_(s, r, c), b = pair ? Word_(s, r + 1, c) : 0;
            uint8_t* at = s.y + static_cast<ptrdiff_t>(r) * 8 * s.lumaStride + c * 8;
            const ptrdiff_t half = static_cast<ptrdiff_t>(8) * s.lumaStride;
            LumaPair_(ZelVp9DeblockVerticalEdge_, at, half, s.lumaStride, Flags_(a, 2) >> 6,
                      Flags_(b, 2) >> 6, a, b);
            // Bit 3 yields 0 or 1, so the edge 4 samples in gets the 4-tap filter or nothing.
            LumaPair_(ZelVp9DeblockVerticalEdge_, at + 4, half, s.lumaStride, (Flags_(a, 2) >> 3) & 1,
                      (Flags_(b, 2) >> 3) & 1, a, b);
        }
    }
}

// The counterpart of LumaVertical_: it pairs columns instead of rows, so the second half lies 8
// bytes to the right. Rows go top to bottom because an edge may read lines changed by the edge
// above it.
void LumaHorizontal_(const Superblock_& s)
{
    for (uint32_t r = 0; r < s.unitRows; ++r)
    {
        for (uint32_t c = 0; c < s.units; c += 2)
        {
            // With an odd number of units the last one has no partner, and 0 stands in for its
            // word.
            const uint32_t a = Word_(s, r, c), b = c + 1 < s.units ? Word_(s, r, c + 1) : 0;
            uint8_t* at = s.y + static_cast<ptrdiff_t>(r) * 8 * s.lumaStride + c * 8;
            LumaPair_(ZelVp9DeblockHorizontalEdge_, at, 8, s.lumaStride, (Flags_(a, 2) >> 4) & 3,
                      (Flags_(b, 2) >> 4) & 3, a, b);
            LumaPair_(ZelVp9DeblockHorizontalEdge_, at + 4 * static_cast<ptrdiff_t>(s.lumaStride), 8,
                      s.lumaStride, (Flags_(a, 2) >> 2) & 1, (Flags_(b, 2) >> 2) & 1, a, b);
        }
    }
}

/* Chroma blocks of 8x8 take the words of even unit rows and columns. */
void ChromaVertical_(const Superblock_& s)
{
    // A luma unit is 4 chroma samples each way. Rounding up keeps an odd last column: 5 units are
    // 20 samples and 3 blocks, the third just 4 samples wide.
    const uint32_t rows = s.unitRows * 4, columns = s.units * 4, blocks = (columns + 7) / 8;
    uint32_t cr = 0;
    while (cr < rows)
    {
        // Seven unit rows give 28 chroma rows, taken as bands of 16, 8 and 4 starting at unit rows
        // 0, 4 and 6. Each band starts on an even unit row, where the chroma words stand.
        const uint32_t remaining = rows - cr, band = remaining >= 16 ? 16 : (remaining >= 8 ? 8 : 4);
        const uint32_t r = cr / 4;
        for (uint32_t j = 0; j < blocks; ++j)
        {
            // The second half starts 8 chroma rows down, which is two unit rows. In a smaller band
            // b is 0 and filters nothing.
            const uint32_t a = Word_(s, r, 2 * j), b = band == 16 ? Word_(s, r + 2, 2 * j) : 0;
            const ptrdiff_t offset = static_cast<ptrdiff_t>(cr) * s.chromaStride + 8 * j;
            const ptrdiff_t half = static_cast<ptrdiff_t>(8) * s.chromaStride;
            for (uint32_t internal = 0; internal < 2; ++internal)
            {
                // The first round takes the left edge from bits 6-7, the second the edge 4 samples
                // in from bit 3.
                const uint32_t sa = internal ? (Flags_(a, 3) >> 3) & 1 : Flags_(a, 3) >> 6;
                const uint32_t sb = internal ? (Flags_(b, 3) >> 3) & 1 : Flags_(b, 3) >> 6;
                uint8_t* u = s.u + offset + 4 * internal;
                uint8_t* v = s.v + offset + 4 * internal;
                // The dual kernel covers 8 samples, too many for a 4-row band.
                if (band == 4)
                    ChromaShort_(ZelVp9DeblockVerticalEdge_, u, v, s.chromaStride, sa, a);
                else
                    ChromaPair_(ZelVp9DeblockVerticalEdge_, ZelVp9DeblockVerticalEdgeDual8_, u, v, half,
                                s.chromaStride, sa, sb, a, b);
            }
        }
        cr += band;
    }
}

// A half block at the bottom of the frame still gets its top edge. Its internal edge would lie on
// the frame's end, and ZelVp9LoopFilterSetBlockEdges has cleared that flag.
void ChromaHorizontal_(const Superblock_& s)
{
    const uint32_t rows = s.unitRows * 4, columns = s.units * 4;
    for (uint32_t cr = 0; cr < rows; cr += 8)
    {
        const uint32_t r = cr / 4;
        for (uint32_t cc = 0; cc < columns;)
        {
            // The bands run along the row here, so the short remainder falls at the right: 20
            // samples are one band of 16 and one of 4.
            const uint32_t remaining = columns - cc, band = remaining >= 16 ? 16 : (remaining >= 8 ? 8 : 4);
            const uint32_t c = cc / 4;
            const uint32_t a = Word_(s, r, c), b = band == 16 ? Word_(s, r, c + 2) : 0;
            for (uint32_t internal = 0; internal < 2; ++internal)
            {
                // Horizontal edges use bits 4-5 and bit 2, where ChromaVertical_ uses bits 6-7 and
                // bit 3.
                const uint32_t sa = internal ? (Flags_(a, 3) >> 2) & 1 : (Flags_(a, 3) >> 4) & 3;
                const uint32_t sb = internal ? (Flags_(b, 3) >> 2) & 1 : (Flags_(b, 3) >> 4) & 3;
                const ptrdiff_t offset = static_cast<ptrdiff_t>(cr + 4 * internal) * s.chromaStride + cc;
                if (band == 4)
                    ChromaShort_(ZelVp9DeblockHorizontalEdge_, s.u + offset, s.v + offset, s.chromaStride, sa,
                                 a);
                else
                    ChromaPair_(ZelVp9DeblockHorizontalEdge_, ZelVp9DeblockHorizontalEdgeDual8_, s.u + offset,
                                s.v + offset, 8, s.chromaStride, sa, sb, a, b);
            }
            cc += band;
        }
    }
}

enum Planes_
{
    kLumaPlane_ = 1,
    kChromaPlane_ = 2,
};

// A superblock's left and top edges also change samples of the neighbours to the left and above,
// which have been through their own passes by then. Work split over several calls gives the same
// picture only if a plane's superblocks are still visited in this order.
void FilterSuperblocks_(uint32_t firstColumn, uint32_t firstRow, uint32_t columns, uint32_t rows,
                        const ZelVp9LoopFilterInfo* info, ZelPaddedImage* picture, uint32_t frameWidth,
                        uint32_t frameHeight, uint32_t planes)
{
    for (uint32_t sr = firstRow; sr < firstRow + rows; ++sr)
        for (uint32_t sc = firstColumn; sc < firstColumn + columns; ++sc)
        {
            // The rectangle may overrun the frame. Skipping what lies wholly outside also keeps
            // the subtractions below from wrapping.
            if (64 * sc >= frameWidth || 64 * sr >= frameHeight)
                continue;
            // In a frame 200 samples wide, superblock column 3 starts at 192 and is 8 samples
            // wide, which is one unit.
            const uint32_t width = frameWidth - 64 * sc < 64 ? frameWidth - 64 * sc : 64;
            const uint32_t height = frameHeight - 64 * sr < 64 ? frameHeight - 64 * sr : 64;
            Superblock_ s;
            s.wordsPerRow = info->wordsPerRow;
            // A superblock spans 8 words in each direction, so its first word is 8 * sr rows down
            // and 8 * sc words across.
            s.words = info->words + static_cast<ptrdiff_t>(sr) * 8 * info->wordsPerRow + 8 * sc;
            s.lumaStride = picture->lumaStride;
            s.chromaStride = picture->chromaStride;
            s.y = picture->luma + static_cast<ptrdiff_t>(64 * sr) * picture->lumaStride + 64 * sc;
            s.u = picture->u + static_cast<ptrdiff_t>(32 * sr) * picture->chromaStride + 32 * sc;
            s.v = picture->v + static_cast<ptrdiff_t>(32 * sr) * picture->chromaStride + 32 * sc;
            s.units = width / 8;
            s.unitRows = height / 8;
            if (planes & kLumaPlane_)
                LumaVertical_(s);
            if (planes & kChromaPlane_)
                ChromaVertical_(s);
            // Horizontal edges must read samples that the vertical edges of this superblock have
            // finished with; swapping the two changes the picture.
            if (planes & kLumaPlane_)
                LumaHorizontal_(s);
            if (planes & kChromaPlane_)
                ChromaHorizontal_(s);
        }
}

/* Size-1 filtering of one 16-sample luma edge with one set of thresholds. */
void Fixed16_(ZelVp9DeblockEdgeKernel* kernel, uint8_t* at, int32_t stride, uint32_t limit, uint32_t blimit,
              uint32_t thresh)
{
    // Both 8-sample halves get the same limits, as one word speaks for the whole edge.
    kernel(16, at, stride, 1, limit, blimit, thresh, limit, blimit, thresh);
}

} // namespace

// Returns info itself, or NULL when info or allocator is NULL or an allocation fails; after a
// failure neither array stays allocated. On success info owns both arrays until
// ZelVp9LoopFilterInfoDestruct.
ZelVp9LoopFilterInfo* ZelVp9LoopFilterInfoConstruct(ZelVp9LoopFilterInfo* info, uint32_t columns,
                                                    uint32_t rows, ZelAllocator* allocator)
{
    if (info == NULL || allocator == NULL)
        return NULL;
    memset(info, 0, sizeof(*info));
    // Widened before the multiplication, so the product is not cut to 32 bits where size_t is
    // wider.
    const size_t wordBytes = size_t(columns) * rows * sizeof(ZelVp9LoopFilterWord);
    info->levels = static_cast<uint32_t*>(ZelAllocatorAllocate(allocator, kLevelBytes_));
    info->words = static_cast<ZelVp9LoopFilterWord*>(ZelAllocatorAllocate(allocator, wordBytes));
    /* the destructor gives the words back by this size */
    info->wordsPerRow = static_cast<int32_t>(columns);
    if (info->levels == NULL || info->words == NULL)
    {
        // One of the two allocations may have succeeded; the destructor frees that one and skips
        // the NULL one.
        ZelVp9LoopFilterInfoDestruct(info, rows, allocator);
        return NULL;
    }
    memset(info->levels, 0, kLevelBytes_);
    // A zero word has no edge sizes, so units that no block has written stay unfiltered.
    memset(info->words, 0, wordBytes);
    return info;
}

// rows must be the count given to the constructor: info stores only the columns, and their product
// gives the size handed back. The pointers are cleared, so a second call frees nothing. info
// itself stays with the caller.
void ZelVp9LoopFilterInfoDestruct(ZelVp9LoopFilterInfo* info, uint32_t rows, ZelAllocator* allocator)
{
    if (info->levels != NULL)
        ZelAllocatorDeallocate(allocator, info->levels, kLevelBytes_);
    if (info->words != NULL)
        ZelAllocatorDeallocate(allocator, info->words,
                               size_t(static_cast<uint32_t>(info->wordsPerRow)) * rows * sizeof(ZelVp9LoopFilterWord));
    info->levels = NULL;
    info->words = NULL;
    info->wordsPerRow = 0;
}

// Writes eight words per segment, two per reference, in the order the block functions index them.
// It has to run before the frame's blocks are recorded, because each unit word copies its limits
// from this table.
void ZelVp9LoopFilterFrameInit(const ZelVp9FrameHeader* header, uint32_t* levels)
{
    const int32_t frameLevel = header->loopFilterLevel;
    const uint32_t sharpness = header->loopFilterSharpness;
    /* Deltas scale with the frame's level, not the segment's. */
    const int32_t scale = 1 << (frameLevel >> 5);
    for (uint32_t s = 0; s < ZEL_VP9_MAX_SEGMENTS; ++s)
    {
        int32_t base = frameLevel;
        // The segment's value either replaces the frame level or is added to it. Frame level 40
        // with an added value of -50 makes -10, which is clipped to 0.
        if (header->featureEnabled[s][ZEL_VP9_SEG_FEATURE_ALT_LF])
        {
            const int32_t value = header->featureData[s][ZEL_VP9_SEG_FEATURE_ALT_LF];
            base = static_cast<int32_t>(
                Clip63_(header->segmentationAbsOrDeltaUpdate ? value : frameLevel + value));
        }
        uint32_t* words = levels + 8 * s;
        // Without deltas the reference and mode do not matter, so the eight words of the segment
        // are equal.
        if (!header->loopFilterDeltaEnabled)
        {
            for (uint32_t i = 0; i < 8; ++i)
                words[i] = Pack_(static_cast<uint32_t>(base), sharpness);
            continue;
        }
        // Reference 0 takes no mode delta. Only its first word is written, and the second keeps
        // what it held.
        words[0] = Pack_(Clip63_(base + header->loopFilterRefDeltas[0] * scale), sharpness);
        // At frame level 40 the scale is 2: base 40 with reference delta 1 and mode delta -3 gives
        // 40 + 2 - 6 = 36. The sum is clipped once, after both deltas.
        for (uint32_t r = 1; r < 4; ++r)
            for (uint32_t m = 0; m < 2; ++m)
                words[2 * r + m] = Pack_(Clip63_(base + header->loopFilterRefDeltas[r] * scale +
                                                 header->loopFilterModeDeltas[m] * scale),
                                         sharpness);
    }
}

// Finds one level for the block, then builds each unit's flags from a row share and a column share
// of the transform's pattern. Patterns are fixed to positions in the superblock, not in the block,
// hence the shifts by row & 7 and column & 7. A block that reaches past the frame is cut to it.
void ZelVp9LoopFilterSetBlockEdges(ZelVp9LoopFilterInfo* info, uint32_t column, uint32_t row,
                                   uint32_t log2Width, uint32_t log2Height, uint32_t frameColumns,
                                   uint32_t frameRows, uint32_t lumaTxSize, uint32_t chromaTxSize,
                                   uint32_t segment, uint32_t referenceFrame, uint32_t mode,
                                   uint32_t edgeMask)
{
    // A block that starts outside has no units to write, and the subtractions below rely on this
    // test.
    if (column >= frameColumns || row >= frameRows)
        return;
    // Log2 size 6 is 8 units, the most columnParts can hold; a size below 8 samples still counts
    // as one unit.
    uint32_t rows = log2Height > 3 ? 1u << (log2Height - 3) : 1u;
    uint32_t columns = log2Width > 3 ? 1u << (log2Width - 3) : 1u;
    /* Units beyond the frame are never read. */
    if (row + rows > frameRows)
        rows = frameRows - row;
    if (column + columns > frameColumns)
        columns = frameColumns - column;
    // Segment 2, reference 1 and mode 13 read word 2 * 8 + 1 * 2 + 1 = 19.
    const uint32_t level = info->levels[(segment & 7) * 8 + (referenceFrame & 3) * 2 + InterMotion_(mode)];
    ZelVp9LoopFilterWord* first = info->words + static_cast<ptrdiff_t>(row) * info->wordsPerRow + column;
    if ((level >> 24) == 0)
    {
        // The words are cleared rather than left alone, or flags written there earlier would still
        // be filtered.
        for (uint32_t i = 0; i < rows; ++i)
            memset(first + static_cast<ptrdiff_t>(i) * info->wordsPerRow, 0, columns * sizeof(uint32_t));
        return;
    }
    const uint32_t luma = kLumaPatterns_[lumaTxSize & 3], chroma = kChromaPatterns_[chromaTxSize & 3];
    /* The frame's outer edges are never filtered. */
    const uint32_t topClear = row == 0 ? ~3u : ~0u, leftClear = column == 0 ? ~3u : ~0u;
    // Each nibble now belongs to one unit row of the block. Edge mask 3 keeps just the size bits
    // of the first: transform size 1 at row 2 gives 0x22222222 >> 8 = 0x222222, masked to 2, so
    // the block's top edge stays and its inner ones go.
    const uint32_t wL = edgeMask & ((luma & topClear) >> 4 * (row & 7));
    const uint32_t wU = edgeMask & ((chroma & topClear) >> 4 * (row & 7));
    // The same by columns. Only the size bits of these are used; both internal flags come from the
    // row words.
    const uint32_t cL = edgeMask & ((luma & leftClear) >> 4 * (column & 7));
    const uint32_t cU = edgeMask & ((chroma & leftClear) >> 4 * (column & 7));
    const uint32_t hev = (level >> 16) & 3;
    // With an odd count the last unit stands at an even position, so the chroma passes do read its
    // word, for a block only 4 samples across.
    const bool lastColumn = (frameColumns & 1) != 0 && column + columns == frameColumns;
    const bool lastRow = (frameRows & 1) != 0 && row + rows == frameRows;
    /* A unit's flags are its row's part (thresholds, horizontal and internal edges) and its column's
       (the vertical edge): each made once. */
    uint32_t columnParts[8];
    for (uint32_t j = 0; j < columns; ++j)
    {
        const uint32_t fL = (cL >> 4 * j) & 15, fU = (cU >> 4 * j) & 15;
        // Bits 6-7 of the two flags bytes: 16 + 6 = 22 for luma and 24 + 6 = 30 for chroma.
        columnParts[j] = (fL & 3) << 22 | (fU & 3) << 30;
    }
    for (uint32_t i = 0; i < rows; ++i)
    {
        const uint32_t eL = (wL >> 4 * i) & 15, eU = (wU >> 4 * i) & 15;
        // The internal flags keep their place and the size moves up to bits 4-5. Nibble d with
        // threshold 2 gives 2 + 12 + 16 = 0x1e, and a column size of 2 then makes the byte 0x9e.
        const uint32_t lumaFlags = hev | (eL & 12) | (eL & 3) << 4;
        const uint32_t chromaFlags = hev | (eU & 12) | (eU & 3) << 4;
        // Just the two limits are copied from the level word; chroma flags take the place of its
        // level byte.
        const uint32_t rowPart = (level & 0xffff) | lumaFlags << 16 | chromaFlags << 24;
        ZelVp9LoopFilterWord* words = first + static_cast<ptrdiff_t>(i) * info->wordsPerRow;
        for (uint32_t j = 0; j < columns; ++j)
            words[j] = rowPart | columnParts[j];
        /* A half chroma block at an odd frame edge gets no internal edge there and at most the
           8-wide filter. */
        if (lastColumn)
        {
            // The mask drops both internal flags. A 16-wide filter needs 8 samples right of its
            // edge and the half block has 4, so size 3 becomes 2.
            uint32_t flags = words[columns - 1] >> 24 & ~12u;
            if ((flags >> 6) == 3)
                flags = (flags & 0x3f) | 2u << 6;
            words[columns - 1] = (words[columns - 1] & 0xffffffu) | flags << 24;
        }
        if (lastRow && i == rows - 1)
            for (uint32_t j = 0; j < columns; ++j)
            {
                // Here the internal vertical edge stays and only the horizontal one goes. The unit
                // in the frame's corner gets both adjustments.
                uint32_t flags = words[j] >> 24 & ~4u;
                if (((flags >> 4) & 3) == 3)
                    flags = (flags & ~0x30u) | 2u << 4;
                words[j] = (words[j] & 0xffffffu) | flags << 24;
            }
    }
}

// Byte 3 keeps the level here instead of chroma flags, so these words suit
// ZelVp9LoopFilterFrameFixedTu, which reads bytes 0 to 2, and not the chroma passes. Nothing is
// cut to the frame: the whole block must lie inside the word table.
void ZelVp9LoopFilterSetBlockEdgesFixedTu(ZelVp9LoopFilterInfo* info, uint32_t column, uint32_t row,
                                          uint32_t log2Width, uint32_t log2Height, uint32_t lumaTxSize,
                                          uint32_t segment, uint32_t referenceFrame, uint32_t edgeMask)
{
    // A block off the 16-sample grid, or under 16 samples either way, is ignored and its words
    // stay as they were.
    if ((column & 1) != 0 || (row & 1) != 0 || log2Width < 4 || log2Height < 4)
        return;
    const uint32_t rows = 1u << (log2Height - 4), columns = 1u << (log2Width - 4);
    // With no mode to go by, the first word of the reference's pair is used.
    const uint32_t level = info->levels[(segment & 7) * 8 + (referenceFrame & 3) * 2];
    const uint32_t luma = kLumaPatterns_[lumaTxSize & 3];
    // Outer edges are not cleared as in ZelVp9LoopFilterSetBlockEdges; the pass that reads these
    // words skips the left edge and the first superblock row itself.
    const uint32_t wL = edgeMask & (luma >> 4 * (row & 7)), cL = edgeMask & (luma >> 4 * (column & 7));
    const uint32_t hev = (level >> 16) & 3;
    for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < columns; ++j)
        {
            // Parts lie two units apart, hence 8 pattern bits per step.
            const uint32_t eL = (wL >> 8 * i) & 15, fL = (cL >> 8 * j) & 15;
            // Level 0 leaves the limits in the word but no edge, so the pass skips it.
            const uint32_t flags = (level >> 24) == 0 ? 0 : hev | (eL & 12) | (eL & 3) << 4 | (fL & 3) << 6;
            info->words[static_cast<ptrdiff_t>(row + 2 * i) * info->wordsPerRow + column + 2 * j] =
                (level & 0xff00ffffu) | flags << 16;
        }
}

void ZelVp9LoopFilterFrame(uint32_t firstColumn, uint32_t firstRow, uint32_t columns, uint32_t rows,
                           const ZelVp9LoopFilterInfo* info, ZelPaddedImage* picture, uint32_t frameWidth,
                           uint32_t frameHeight)
{
    FilterSuperblocks_(firstColumn, firstRow, columns, rows, info, picture, frameWidth, frameHeight,
                       kLumaPlane_ | kChromaPlane_);
}

void ZelVp9LoopFilterFrameLuma(uint32_t firstColumn, uint32_t firstRow, uint32_t columns, uint32_t rows,
                               const ZelVp9LoopFilterInfo* info, ZelPaddedImage* picture, uint32_t frameWidth,
                               uint32_t frameHeight)
{
    FilterSuperblocks_(firstColumn, firstRow, columns, rows, info, picture, frameWidth, frameHeight,
                       kLumaPlane_);
}

void ZelVp9LoopFilterFrameChroma(uint32_t firstColumn, uint32_t firstRow, uint32_t columns, uint32_t rows,
                                 const ZelVp9LoopFilterInfo* info, ZelPaddedImage* picture,
                                 uint32_t frameWidth, uint32_t frameHeight)
{
    FilterSuperblocks_(firstColumn, firstRow, columns, rows, info, picture, frameWidth, frameHeight,
                       kChromaPlane_);
}

// Goes through each superblock in bands of 16 luma lines, a band's vertical edges before its
// horizontal ones. The recorded size only tells whether an edge exists, since Fixed16_ filters
// with size 1. columns and rows count superblocks.
void ZelVp9LoopFilterFrameFixedTu(uint32_t columns, uint32_t rows, const ZelVp9LoopFilterInfo* info,
                                  ZelPaddedImage* picture)
{
    // Below 3 either way there is no inner superblock to filter.
    if (rows < 3 || columns < 3)
        return;
    const int32_t stride = picture->lumaStride;
    for (uint32_t sr = 1; sr + 1 < rows; ++sr)
        for (uint32_t sc = 0; sc + 2 < columns; ++sc)
            for (uint32_t band = 0; band < 4; ++band)
            {
                const uint32_t r = sr * 8 + 2 * band;
                const ZelVp9LoopFilterWord* words = info->words + static_cast<ptrdiff_t>(r) * info->wordsPerRow;
                uint8_t* y = picture->luma + static_cast<ptrdiff_t>(r) * 8 * stride;
                for (uint32_t c = sc * 8; c < sc * 8 + 8; ++c)
                {
                    const uint32_t w = words[c], flags = Flags_(w, 2);
                    /* Not the picture's left edge: the margin beside it still holds whatever the
                       buffer's last border extension left, and would be smeared into the picture. */
                    if ((flags >> 6) != 0 && c != 0)
                        Fixed16_(ZelVp9DeblockVerticalEdge_, y + 8 * c, stride, Limit_(w), Blimit_(w),
                                 flags & 3);
                    // The internal edge also needs the left edge's size to be set, but has no test
                    // on c: in column 0 the edge at x = 4 is still filtered.
                    if ((flags >> 6) != 0 && (flags & 8) != 0)
                        Fixed16_(ZelVp9DeblockVerticalEdge_, y + 8 * c + 4, stride, Limit_(w), Blimit_(w),
                                 flags & 3);
                }
                // A band holds two unit rows. Columns step by 2 because a call covers 16 samples,
                // so the even unit's word also decides for the unit to its right.
                for (uint32_t i = 0; i < 2; ++i)
                    for (uint32_t c = sc * 8; c < sc * 8 + 8; c += 2)
                    {
                        const uint32_t w = words[static_cast<ptrdiff_t>(i) * info->wordsPerRow + c];
                        const uint32_t flags = Flags_(w, 2);
                        // Without a top edge the internal one is skipped too, whatever bit 2 says.
                        if (((flags >> 4) & 3) == 0)
                            continue;
                        uint8_t* at = y + static_cast<ptrdiff_t>(8 * i) * stride + 8 * c;
                        Fixed16_(ZelVp9DeblockHorizontalEdge_, at, stride, Limit_(w), Blimit_(w), flags & 3);
                        if (flags & 4)
                            Fixed16_(ZelVp9DeblockHorizontalEdge_, at + 4 * static_cast<ptrdiff_t>(stride),
                                     stride, Limit_(w), Blimit_(w), flags & 3);
                    }
            }
}

// Uses no unit words: one level serves the whole area, with an edge every 4 samples. Level 0 does
// not turn the pass off; it filters with limit 1 and block-edge limit 5.
void ZelVp9LoopFilterFrameFixedLevel(uint32_t columns, uint32_t rows, ZelPaddedImage* picture, uint32_t level)
{
    if (rows < 3 || columns < 3)
        return;
    uint32_t limit = level < 1 ? 1 : level;
    if (limit > 63)
        limit = 63;
    // The same arithmetic as Pack_ with sharpness 0: level 32 gives limit 32, block-edge limit 100
    // and threshold 2. Only the limit is clamped, so level is expected to be 0 to 63.
    const uint32_t blimit = 2 * level + limit + 4, thresh = level / 16;
    const int32_t stride = picture->lumaStride;
    for (uint32_t sr = 1; sr + 1 < rows; ++sr)
        for (uint32_t sc = 0; sc + 2 < columns; ++sc)
        {
            uint8_t* origin = picture->luma + static_cast<ptrdiff_t>(64 * sr) * stride + 64 * sc;
            for (uint32_t band = 0; band < 64; band += 16)
                for (uint32_t x = 0; x < 64; x += 4)
                    if (sc != 0 || x != 0) /* the left margin is stale, as above */
                        Fixed16_(ZelVp9DeblockVerticalEdge_,
                                 origin + static_cast<ptrdiff_t>(band) * stride + x, stride, limit, blimit,
                                 thresh);
            // The edge at y = 0 also changes lines of the superblock above; for sr = 1 those
            // belong to row 0, which has no pass of its own.
            for (uint32_t y = 0; y < 64; y += 4)
                for (uint32_t x = 0; x < 64; x += 16)
                    Fixed16_(ZelVp9DeblockHorizontalEdge_, origin + static_cast<ptrdiff_t>(y) * stride + x,
                             stride, limit, blimit, thresh);
        }
}

// A plain forward, so a change to ZelVp9LoopFilterFrameInit reaches the encoder as well and both
// sides keep the same levels.
void ZelVp9LfComputeLevels(const ZelVp9FrameHeader* header, uint32_t* levels)
{
    ZelVp9LoopFilterFrameInit(header, levels);
}

void ZelVp9LfRecordBlock(ZelVp9LoopFilterInfo* info, uint32_t column, uint32_t row, uint32_t log2Width,
                         uint32_t log2Height, uint32_t frameColumns, uint32_t frameRows, uint32_t lumaTxSize,
                         uint32_t chromaTxSize, uint32_t segment, uint32_t referenceFrame, uint32_t mode,
                         uint32_t edgeMask)
{
    ZelVp9LoopFilterSetBlockEdges(info, column, row, log2Width, log2Height, frameColumns, frameRows,
                                  lumaTxSize, chromaTxSize, segment, referenceFrame, mode, edgeMask);
}
