/*
 * Sets up and frees a thread's scratch buffers, and handles the per-8x8 records and frame state of
 * VP9. One constant table lists the fixed-size buffers and drives both allocation and release, so
 * the two cannot disagree on a size. ZelVp9SetBlockDecision writes the records of a single unit,
 * and the copy functions, which share one template, spread such records over the rest of the
 * block. The functions keep no state of their own and work only on what the caller passes in.
 */
#include "codecs/VP9/ZelVp9BlockInfo.h"

#include <string.h>

namespace
{

/* Every scratch buffer with its size, in allocation order. */
struct ScratchBuffer_
{
    size_t offset;
    uint32_t bytes;
    // Allocated only when the caller asks for the encoder's buffers; otherwise the pointer stays
    // NULL.
    bool encoder;
};

#define ZEL_VP9_SCRATCH_(field, bytes, encoder)                                                              \
    {                                                                                                        \
        offsetof(ZelVp9ThreadScratch, field), bytes, encoder                                                 \
    }
// The sizes are in bytes, so the 64 x 64 int16_t luma coefficients take 8192. A new buffer needs
// only a pointer field in the scratch record and a line here to be allocated and freed.
constexpr ScratchBuffer_ kScratchBuffers_[] = {
    ZEL_VP9_SCRATCH_(blockBuffer, 4096, false),
    ZEL_VP9_SCRATCH_(blockBufferU, 1024, false),
    ZEL_VP9_SCRATCH_(blockBufferV, 1024, false),
    ZEL_VP9_SCRATCH_(workBuffer, ZEL_VP9_WORK_BYTES, false),
    ZEL_VP9_SCRATCH_(buffer8192, 8192, false),
    ZEL_VP9_SCRATCH_(buffer2048U, 2048, false),
    ZEL_VP9_SCRATCH_(buffer2048V, 2048, false),
    ZEL_VP9_SCRATCH_(lumaCoefficients, 8192, false),
    ZEL_VP9_SCRATCH_(uCoefficients, 2048, false),
    ZEL_VP9_SCRATCH_(vCoefficients, 2048, false),
    ZEL_VP9_SCRATCH_(extraBuffer8192, 8192, false),
    ZEL_VP9_SCRATCH_(encBlockBuffer, 4096, true),
    ZEL_VP9_SCRATCH_(encBlockBufferU, 1024, true),
    ZEL_VP9_SCRATCH_(encBlockBufferV, 1024, true),
    ZEL_VP9_SCRATCH_(encWorkBuffer, ZEL_VP9_WORK_BYTES, true),
    ZEL_VP9_SCRATCH_(encBuffer13056, 13056, true),
};
#undef ZEL_VP9_SCRATCH_

// Returns a reference, so that the caller can store the pointer as well as read it.
void*& ScratchPointer_(ZelVp9ThreadScratch* scratch, const ScratchBuffer_& buffer)
{
    return *reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(scratch) + buffer.offset);
}

/* Rows of kColumns records. Short rows are copies of the first, of a fixed size that the compiler makes
   a few vector moves; longer ones, which it would copy through a call, store the record anew. */
template <typename T, uint32_t kColumns>
void SpreadRows_(T* first, int32_t stride, uint32_t rows)
{
    /* A local copy, as every store could alias the first record. */
    const T value = *first;
    // The first row must be complete before the loop below, which may copy it whole.
    for (uint32_t c = 1; c < kColumns; ++c)
        first[c] = value;
    for (uint32_t r = 1; r < rows; ++r)
    {
        // The stride counts records, not bytes. The cast keeps the offset signed, and rows must
        // not overlap, as memcpy requires.
        T* row = first + static_cast<ptrdiff_t>(r) * stride;
        // The 12-byte mode records stay within the limit at any width, as 8 of them take 96 bytes.
        // The 34-byte vector records do so for 1 or 2 columns (68 bytes); 4 columns take 136 and
        // use the loop.
        if constexpr (kColumns * sizeof(T) <= 128)
            memcpy(row, first, kColumns * sizeof(T));
        else
            for (uint32_t c = 0; c < kColumns; ++c)
                row[c] = value;
    }
}

template <typename T>
void SpreadRecord_(T* first, int32_t stride, uint32_t log2Width, uint32_t log2Height)
{
    // A block of 8x8 or smaller has a single record, which is already in place.
    if (log2Width <= 3 && log2Height <= 3)
        return;
    // Sizes become counts of 8x8 units: a 64x32 block has log2 values 6 and 5, which gives 8
    // columns and 4 rows. A side below 8 still counts as one unit.
    const uint32_t rows = log2Height > 3 ? 1u << (log2Height - 3) : 1u;
    switch (log2Width)
    {
    case 4:
        return SpreadRows_<T, 2>(first, stride, rows);
    case 5:
        return SpreadRows_<T, 4>(first, stride, rows);
    case 6:
        return SpreadRows_<T, 8>(first, stride, rows);
    default:
        return SpreadRows_<T, 1>(first, stride, rows);
    }
}

int32_t Clamp_(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : (v > high ? high : v);
}

} // namespace

// The record itself belongs to the caller; only its buffers are allocated here. On failure, those
// already allocated are released and NULL is returned.
ZelVp9ThreadScratch* ZelVp9ThreadScratchConstruct(ZelVp9ThreadScratch* scratch, ZelBool encoderBuffers,
                                                  uint32_t bitstreamSize, ZelAllocator* allocator)
{
    if (scratch == NULL || allocator == NULL)
        return NULL;
    // Clearing comes first because a failure below calls the destructor, which frees every pointer
    // that is not NULL. The allocator must be set before the loop too, as the destructor does
    // nothing without it.
    memset(scratch, 0, sizeof(*scratch));
    scratch->allocator = allocator;
    scratch->workStride = ZEL_VP9_WORK_STRIDE;
    for (const ScratchBuffer_& buffer : kScratchBuffers_)
    {
        if (buffer.encoder && !encoderBuffers)
            continue;
        void*& pointer = ScratchPointer_(scratch, buffer);
        pointer = ZelAllocatorAllocate(allocator, buffer.bytes);
        if (pointer == NULL)
        {
            ZelVp9ThreadScratchDestruct(scratch);
            return NULL;
        }
    }
    if (bitstreamSize != 0)
    {
        scratch->bitstreamBuffer = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, bitstreamSize));
        if (scratch->bitstreamBuffer == NULL)
        {
            ZelVp9ThreadScratchDestruct(scratch);
            return NULL;
        }
        // Set only once the buffer exists, so size and pointer always agree. With a size of 0 the
        // bitstream is constructed on NULL and 0.
        scratch->bitstreamSize = bitstreamSize;
    }
    ZelBitstreamConstruct(&scratch->bitstream, scratch->bitstreamBuffer, scratch->bitstreamSize);
    return scratch;
}

// Each pointer is set to NULL after its release, so a second call frees nothing. The allocator is
// kept.
void ZelVp9ThreadScratchDestruct(ZelVp9ThreadScratch* scratch)
{
    if (scratch == NULL || scratch->allocator == NULL)
        return;
    for (const ScratchBuffer_& buffer : kScratchBuffers_)
    {
        void*& pointer = ScratchPointer_(scratch, buffer);
        if (pointer != NULL)
            ZelAllocatorDeallocate(scratch->allocator, pointer, buffer.bytes);
        pointer = NULL;
    }
    if (scratch->bitstreamBuffer != NULL)
        ZelAllocatorDeallocate(scratch->allocator, scratch->bitstreamBuffer, scratch->bitstreamSize);
    // Cleared only after the release above, which needs the size. The bitstream is then
    // constructed anew so that it no longer refers to freed memory.
    scratch->bitstreamBuffer = NULL;
    scratch->bitstreamSize = 0;
    ZelBitstreamConstruct(&scratch->bitstream, NULL, 0);
}

// Without this, the first superblock of a row would take its left context from the last superblock
// of the row before.
void ZelVp9ThreadScratchClearLeft(ZelVp9ThreadScratch* scratch)
{
    memset(scratch->leftPartitionContext, 0, sizeof(scratch->leftPartitionContext));
    memset(scratch->leftSegPredContext, 0, sizeof(scratch->leftSegPredContext));
    memset(scratch->leftNonzeroContext, 0, sizeof(scratch->leftNonzeroContext));
}

void ZelVp9CopyBlockInfo(ZelVp9ModeInfo* first, int32_t stride, uint32_t log2Width, uint32_t log2Height)
{
    SpreadRecord_(first, stride, log2Width, log2Height);
}

// Mind the names: this one spreads the vector records, while ZelVp9CopyBlockInfo spreads the mode
// records.
void ZelVp9CopyModeInfo(ZelVp9MvInfo* first, int32_t stride, uint32_t log2Width, uint32_t log2Height)
{
    SpreadRecord_(first, stride, log2Width, log2Height);
}

void ZelVp9FillModeInfo(ZelVp9ModeInfo* first, int32_t stride, uint32_t log2Width, uint32_t log2Height)
{
    ZelVp9CopyBlockInfo(first, stride, log2Width, log2Height);
}

// Both arrays are walked with the same stride, so they must have the same layout of units.
void ZelVp9CopyBlockAndModeInfo(ZelVp9ModeInfo* modeInfo, ZelVp9MvInfo* mvInfo, int32_t stride,
                                uint32_t log2Width, uint32_t log2Height)
{
    SpreadRecord_(modeInfo, stride, log2Width, log2Height);
    SpreadRecord_(mvInfo, stride, log2Width, log2Height);
}

void ZelVp9SetupPastIndependence(ZelVp9FrameHeader* header)
{
    header->segmentationAbsOrDeltaUpdate = 0;
    memset(header->featureEnabled, 0, sizeof(header->featureEnabled));
    memset(header->featureData, 0, sizeof(header->featureData));
    // Indexed by reference: intra, LAST, GOLDEN, ALTREF. These are VP9's default loop filter
    // deltas, which hold until a header changes them.
    const int8_t refDeltas[4] = {1, 0, -1, -1};
    memcpy(header->loopFilterRefDeltas, refDeltas, sizeof(refDeltas));
    header->loopFilterModeDeltas[0] = 0;
    header->loopFilterModeDeltas[1] = 0;
    header->loopFilterDeltaEnabled = 1;
    memset(header->refFrameSignBias, 0, sizeof(header->refFrameSignBias));
    header->independent = 1;
}

void ZelVp9SaveLastFrameInfo(ZelVp9LastFrameInfo* last, const ZelVp9FrameHeader* header, uint32_t width,
                             uint32_t height)
{
    last->frameType = header->frameType;
    last->showFrame = header->showFrame;
    // Frame type 0 is a key frame, which is intra as well but must not count as intra-only.
    last->intraOnly = header->intra && header->frameType != 0;
    last->width = width;
    last->height = height;
}

void ZelVp9ClearCounts(ZelVp9SymbolCounts* counts)
{
    memset(counts, 0, sizeof(*counts));
}

// The limits are log2 of the tile column count. A 1920-wide frame has 30 superblock columns: the
// minimum is 0, as they fit in one tile of 64. For the maximum, 30 >> 2 is 7 but 30 >> 3 is only
// 3, so the second loop stops at 3 and the result is 2, or four tiles.
void ZelVp9GetTileLog2Limits(uint32_t* minimum, uint32_t* maximum, uint32_t superblockColumns)
{
    uint32_t low = 0;
    while ((64u << low) < superblockColumns)
        ++low;
    /* Tiles are at least four superblocks wide. */
    uint32_t high = 1;
    while ((superblockColumns >> high) >= 4)
        ++high;
    *minimum = low;
    *maximum = high - 1;
}

// Nothing is clipped here: columns and rows must already be limited to the units that both arrays
// hold.
void ZelVp9CopySegmentIds(uint8_t* map, int32_t mapStride, const ZelVp9ModeInfo* modeInfo, int32_t stride,
                          uint32_t columns, uint32_t rows)
{
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c)
            map[static_cast<ptrdiff_t>(r) * mapStride + c] =
                modeInfo[static_cast<ptrdiff_t>(r) * stride + c].segmentId;
}

void ZelVp9SetBlockDecision(ZelVp9ModeInfo* blockInfo, ZelVp9MvInfo* modeInfo, ZelVp9BlockSide* side,
                            const ZelVp9BlockDecision* decision)
{
    memcpy(side->words, decision->words, sizeof(side->words));
    memcpy(side->flags, decision->flags, sizeof(side->flags));
    // Modes above 9 are inter. This path leaves uvMode as it was, while the intra path leaves the
    // vectors, so check the references before reading a vector.
    if (decision->mode > 9)
    {
        blockInfo->subModes[0] = decision->mode;
        for (uint32_t k = 1; k < 4; ++k)
            blockInfo->subModes[k] = decision->belowEight ? decision->subModes[k] : decision->mode;
        // A whole block repeats mv[0] in all four quarters, so a reader can take any quarter
        // without knowing the block's size. Below 8x8 each quarter keeps its own.
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t r = 0; r < 2; ++r)
                modeInfo->mv[k][r] = decision->mv[decision->belowEight ? k : 0][r];
        modeInfo->refFrame[0] = decision->refFrame[0];
        modeInfo->refFrame[1] = decision->refFrame[1];
        return;
    }
    // All four modes are taken as they are, so the caller must fill in each of them for a whole
    // intra block too.
    memcpy(blockInfo->subModes, decision->subModes, sizeof(blockInfo->subModes));
    blockInfo->uvMode = decision->uvMode;
    modeInfo->refFrame[0] = 0;
    modeInfo->refFrame[1] = 0;
}

void ZelVp9ClampMv(ZelVp9Mv in, int32_t x, int32_t y, int32_t width, int32_t height, int32_t frameWidth,
                   int32_t frameHeight, ZelVp9Mv* out)
{
    // In eighths of a sample, 40 is 5 samples. For x 0, width 64 and frame width 1920, the range
    // is -552 to 15400, so the block may start between 69 samples left of the frame and 5 past its
    // right edge. For a block inside the frame the range includes 0, so clamping only moves a
    // value towards 0 and the result still fits in int16_t.
    out->x = static_cast<int16_t>(Clamp_(in.x, -(x + width) * 8 - 40, (frameWidth - x) * 8 + 40));
    out->y = static_cast<int16_t>(Clamp_(in.y, -(y + height) * 8 - 40, (frameHeight - y) * 8 + 40));
}
