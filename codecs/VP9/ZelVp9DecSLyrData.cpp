/*
 * Allocates and frees the picture pool, the per-8x8 arrays, the above contexts and the loop filter
 * data of one spatial layer. Both directions derive their byte counts from the same size
 * calculation, because the allocator wants the size back on release. Construction first releases
 * what an earlier frame size left, then records the new size, then allocates; any failure runs the
 * destructor over the partly built layer. The record must start out zeroed, since the destructor
 * judges by its fields what there is to free.
 */
#include "codecs/VP9/ZelVp9DecSLyrData.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/VP9/ZelVp9CodecResult.h"

#include <string.h>

namespace
{

/* The array sizes of a frame size, so that what was allocated for one size is freed with it. */
struct Sizes_
{
    uint32_t stride;
    uint32_t rows;
    size_t modeInfoBytes;
    size_t mvInfoBytes;
    size_t lumaContextBytes;
    size_t chromaContextBytes;
};

Sizes_ SizesOf_(uint32_t width, uint32_t height)
{
    // Pixels are rounded up to 8x8 units and those to 64x64 superblocks, so blocks hanging over
    // the frame edge still have entries. For 1280x720 that is 160x90 units and 20x12 superblocks,
    // giving a stride of 160 and 96 rows.
    const uint32_t columns = (((width + 7) >> 3) + 7) >> 3, rows = (((height + 7) >> 3) + 7) >> 3;
    Sizes_ s;
    s.stride = columns * 8;
    s.rows = rows * 8;
    s.modeInfoBytes = size_t(s.stride) * s.rows * sizeof(ZelVp9ModeInfo);
    s.mvInfoBytes = size_t(s.stride) * s.rows * sizeof(ZelVp9MvInfo);
    // Two 4x4 columns per 8x8 column for luma and one for chroma, plus a few spare bytes at the
    // end.
    s.lumaContextBytes = 2 * size_t(s.stride) + 8;
    s.chromaContextBytes = size_t(s.stride) + 4;
    return s;
}

ZelAllocator* Base_(ZelVp9DecSLyrData* layer)
{
    return &layer->allocator->allocator;
}

void* Allocate_(ZelVp9DecSLyrData* layer, size_t bytes)
{
    // Memory comes back zeroed, so a new layer starts with clear contexts and vectors.
    void* p = ZelAllocatorAllocate(Base_(layer), bytes);
    if (p != NULL)
        memset(p, 0, bytes);
    return p;
}

void Free_(ZelVp9DecSLyrData* layer, void* p, size_t bytes)
{
    if (p != NULL)
        ZelAllocatorDeallocate(Base_(layer), p, bytes);
}

} // namespace

ZelVp9DecSLyrData* ZelVp9DecSLyrDataConstruct(ZelVp9DecSLyrData* layer, ZelAlignedAllocator* allocator)
{
    if (layer == NULL || allocator == NULL || layer->frameWidth == 0 || layer->frameHeight == 0)
        return NULL;
    // This runs before the allocator and size are overwritten, as the old arrays must go back to
    // the old allocator with their old sizes.
    ZelVp9DecSLyrDataDestruct(layer);
    layer->allocator = allocator;
    // Recorded before the first allocation: the destructor does nothing while allocatedWidth is 0,
    // so a failure below would otherwise leak.
    layer->allocatedWidth = layer->frameWidth;
    layer->allocatedHeight = layer->frameHeight;
    const Sizes_ s = SizesOf_(layer->frameWidth, layer->frameHeight);
    layer->miStride = static_cast<int32_t>(s.stride);
    layer->currentPicture = NULL;
    layer->heldConcealedPicture = NULL;
    layer->concealed = 0;
    bool ok = ZelVp9FramePoolConstruct(&layer->pool, 2, layer->frameWidth, layer->frameHeight, allocator) != NULL;
    if (ok)
    {
        layer->modeInfo = static_cast<ZelVp9ModeInfo*>(Allocate_(layer, s.modeInfoBytes));
        layer->mvInfo = static_cast<ZelVp9MvInfo*>(Allocate_(layer, s.mvInfoBytes));
        layer->previousMvInfo = static_cast<ZelVp9MvInfo*>(Allocate_(layer, s.mvInfoBytes));
        layer->abovePartitionContext = static_cast<uint8_t*>(Allocate_(layer, s.stride));
        layer->aboveSegPredContext = static_cast<uint8_t*>(Allocate_(layer, s.stride));
        layer->aboveNonzeroContext[0] = static_cast<uint8_t*>(Allocate_(layer, s.lumaContextBytes));
        layer->aboveNonzeroContext[1] = static_cast<uint8_t*>(Allocate_(layer, s.chromaContextBytes));
        layer->aboveNonzeroContext[2] = static_cast<uint8_t*>(Allocate_(layer, s.chromaContextBytes));
        ok = layer->modeInfo && layer->mvInfo && layer->previousMvInfo && layer->abovePartitionContext &&
             layer->aboveSegPredContext && layer->aboveNonzeroContext[0] && layer->aboveNonzeroContext[1] &&
             layer->aboveNonzeroContext[2];
    }
    ok = ok && ZelVp9LoopFilterInfoConstruct(&layer->loopFilter, s.stride, s.rows, Base_(layer)) != NULL;
    if (!ok)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVp9DecoderGetLogCategory(),
                "Decoder error in ZelVp9DecSLyrDataConstruct: error in allocating or contructing decoder related "
                "objects");
        ZelVp9DecSLyrDataDestruct(layer);
        return NULL;
    }
    return layer;
}

void ZelVp9DecSLyrDataDestruct(ZelVp9DecSLyrData* layer)
{
    if (layer == NULL || layer->allocator == NULL || layer->allocatedWidth == 0)
        return;
    // The allocated size is used, not frameWidth and frameHeight, which a newer frame header may
    // already have changed.
    const Sizes_ s = SizesOf_(layer->allocatedWidth, layer->allocatedHeight);
    ZelVp9FramePoolDestruct(&layer->pool);
    memset(&layer->pool, 0, sizeof(layer->pool));
    if (layer->loopFilter.levels != NULL || layer->loopFilter.words != NULL)
        ZelVp9LoopFilterInfoDestruct(&layer->loopFilter, s.rows, Base_(layer));
    memset(&layer->loopFilter, 0, sizeof(layer->loopFilter));
    Free_(layer, layer->modeInfo, s.modeInfoBytes);
    Free_(layer, layer->mvInfo, s.mvInfoBytes);
    Free_(layer, layer->previousMvInfo, s.mvInfoBytes);
    Free_(layer, layer->abovePartitionContext, s.stride);
    Free_(layer, layer->aboveSegPredContext, s.stride);
    Free_(layer, layer->aboveNonzeroContext[0], s.lumaContextBytes);
    Free_(layer, layer->aboveNonzeroContext[1], s.chromaContextBytes);
    Free_(layer, layer->aboveNonzeroContext[2], s.chromaContextBytes);
    layer->modeInfo = NULL;
    layer->mvInfo = layer->previousMvInfo = NULL;
    layer->abovePartitionContext = layer->aboveSegPredContext = NULL;
    layer->aboveNonzeroContext[0] = layer->aboveNonzeroContext[1] = layer->aboveNonzeroContext[2] = NULL;
    layer->currentPicture = NULL;
    layer->heldConcealedPicture = NULL;
    // A width of 0 marks the layer as empty and turns a second call into a no-op.
    layer->allocatedWidth = layer->allocatedHeight = 0;
}
