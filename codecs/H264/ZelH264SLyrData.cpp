/*
 * Builds, resets and frees the memory behind one layer of a scalable H.264 decoder. Construction
 * takes the sizes from the active SPS, allocates the macroblock records and maps, and then either
 * creates a decoded picture buffer or borrows one. Layers with another layer above them also get
 * residual and intra planes for inter-layer prediction. Frees pass back byte counts recomputed
 * from the layer's sizes, so these must not change between allocation and destruction. The owner
 * flag decides whether the frame list and motion vector limits are freed here or merely dropped.
 */
#include "codecs/H264/ZelH264SLyrData.h"

#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#include <string.h>

namespace
{

// Picture construction, strides, macroblock offsets and the quarter state count all rest on these
// borders, so they have to change together. A 64-sample-wide layer has a luma stride of 64 + 2 *
// 32 = 128 and a chroma stride of 32 + 2 * 16 = 64.
constexpr uint16_t kLumaBorder_ = 32, kChromaBorder_ = 16;

ZelAllocator* Base_(const ZelH264SLyrData* layer)
{
    return &layer->allocator->allocator;
}

template <typename T>
T* Allocate_(const ZelH264SLyrData* layer, uint64_t count)
{
    return static_cast<T*>(ZelAllocatorAllocate(Base_(layer), size_t(count * sizeof(T))));
}

/* Gives back count elements with the size they were taken with. */
template <typename T>
void Free_(const ZelH264SLyrData* layer, T** pointer, uint64_t count = 1)
{
    // The pointer is cleared after the free, which makes a second destruct of the same layer
    // harmless.
    if (*pointer != NULL)
        ZelAllocatorDeallocate(Base_(layer), *pointer, size_t(count * sizeof(T)));
    *pointer = NULL;
}

void FreePicture_(const ZelH264SLyrData* layer, ZelPaddedImage** picture)
{
    if (*picture == NULL)
        return;
    // The image first releases what it holds itself; the struct around it came from Allocate_ and
    // goes back separately.
    ZelPaddedImageDestruct(*picture);
    Free_(layer, picture);
}

/* Sizes from the active SPS; false when there is none or it asks for more macroblocks than the
   decoder takes. */
bool SetSizes_(ZelH264SLyrData* layer)
{
    const ZelH264Sps* sps = layer->syntax.activeSps;
    if (sps == NULL)
        return false;
    // Widened to 64 bits before adding and multiplying, so an extreme SPS value cannot wrap and
    // slip under the limit. Nothing in the layer is written until the checks have passed.
    const uint64_t w = uint64_t(sps->pic_width_in_mbs_minus1) + 1,
                   h = uint64_t(sps->pic_height_in_map_units_minus1) + 1;
    /* The sizes in macroblocks are kept in 16 bits. */
    if (w * h > ZEL_H264_MAX_LAYER_MBS || w > 0xFFFF || h > 0xFFFF)
        return false;
    layer->widthInMbs = uint16_t(w);
    layer->heightInMbs = uint16_t(h);
    layer->syntax.widthInMbs = uint16_t(w);
    layer->syntax.heightInMbs = uint16_t(h);
    layer->width = uint32_t(16 * w);
    layer->height = uint32_t(16 * h);
    layer->totalMbs = uint32_t(w * h);
    // Together with layerFinished, set at the end of construction, this makes a new layer start as
    // a completed picture with no macroblocks outstanding.
    layer->mbsDecoded = layer->totalMbs;
    return true;
}

/* The records' groups of fields fill whole cache lines only where the array starts on one: one more
   record than needed gives the room to align it. */
constexpr uintptr_t kMbsAlignment_ = 64;
static_assert(sizeof(ZelH264MbData) % kMbsAlignment_ == 0 && sizeof(ZelH264MbData) >= kMbsAlignment_,
              "records stay on cache lines");

/* Macroblock records and the three per-macroblock maps, filled. */
bool AllocMbBuffers_(ZelH264SLyrData* layer)
{
    // The address is rounded up to the next multiple of 64: a block at 0x1010 gives records from
    // 0x1040. The shift is at most 63 bytes, less than the one spare record. mbsBlock keeps the
    // original address, which is the one to free.
    layer->mbsBlock = Allocate_<ZelH264MbData>(layer, uint64_t(layer->totalMbs) + 1);
    layer->mbs = layer->mbsBlock == NULL
                     ? NULL
                     : reinterpret_cast<ZelH264MbData*>(
                           (reinterpret_cast<uintptr_t>(layer->mbsBlock) + kMbsAlignment_ - 1) &
                           ~(kMbsAlignment_ - 1));
    layer->availDefault = Allocate_<uint8_t>(layer, layer->totalMbs);
    layer->availCurrent = Allocate_<uint8_t>(layer, layer->totalMbs);
    layer->sliceStart = Allocate_<uint8_t>(layer, layer->totalMbs);
    layer->recordFresh = Allocate_<uint8_t>(layer, layer->totalMbs);
    // Whatever was obtained stays in the layer; the caller's failure path releases it through
    // ZelH264SLyrDataDestruct_.
    if (layer->mbs == NULL || layer->availDefault == NULL || layer->availCurrent == NULL ||
        layer->sliceStart == NULL || layer->recordFresh == NULL)
        return false;
    // Has to precede ZelMbSampleOffsetsInit_, whose offsets live in these records and would be
    // wiped.
    memset(layer->mbs, 0, size_t(layer->totalMbs) * sizeof(ZelH264MbData));
    layer->recordsLazy = 0;
    memset(layer->sliceStart, 0, layer->totalMbs);
    ZelMbAvailabilityMapInit_(layer->availDefault, layer->widthInMbs, layer->heightInMbs);
    memcpy(layer->availCurrent, layer->availDefault, layer->totalMbs);
    ZelMbSampleOffsetsInit_(layer->width, layer->height, layer->mbs, int32_t(layer->width) + 2 * kLumaBorder_,
                            int32_t(layer->width / 2) + 2 * kChromaBorder_);
    return true;
}

// 16 is H.264's neutral scaling weight, so these lists leave all coefficients equally weighted.
void FillFlatScaling_(ZelH264SLyrData* layer)
{
    for (auto& list : layer->scaling4x4)
        for (int32_t& f : list)
            f = 16;
    for (auto& list : layer->scaling8x8)
        for (int32_t& f : list)
            f = 16;
}

} // namespace

// Sets one bit per neighbour that lies inside the picture: 0x01 above left, 0x02 above right, 0x04
// above, 0x08 left, 0x10 right, 0x20 below. All start set and the picture's edges clear theirs. In
// a 2 x 2 picture the first macroblock goes from 0x3F to 0x38 for the top row, then to 0x30 for
// the left column: right and below remain.
void ZelMbAvailabilityMapInit_(uint8_t* map, uint32_t widthInMbs, uint32_t heightInMbs)
{
    const uint32_t total = widthInMbs * heightInMbs;
    // Without this, a height of zero would wrap in heightInMbs - 1 and the edge loops would write
    // to an empty map.
    if (total == 0)
        return;
    memset(map, 0x3F, total);
    for (uint32_t x = 0; x < widthInMbs; ++x)
    {
        map[x] &= uint8_t(~0x07);
        map[(heightInMbs - 1) * widthInMbs + x] &= uint8_t(~0x20);
    }
    for (uint32_t y = 0; y < heightInMbs; ++y)
    {
        map[y * widthInMbs] &= uint8_t(~0x09);
        map[y * widthInMbs + widthInMbs - 1] &= uint8_t(~0x12);
    }
}

// Offsets are in samples from the picture's first sample, not from the start of its border, and
// hold only for pictures with these strides. With strides 128 and 64, the macroblock at row 1,
// column 2 gets 16 * 128 + 32 = 2080 for luma and 8 * 64 + 16 = 528 for chroma.
void ZelMbSampleOffsetsInit_(uint32_t width, uint32_t height, ZelH264MbData* mbs, int32_t lumaStride,
                             int32_t chromaStride)
{
    const uint32_t w = width / 16, h = height / 16;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
        {
            ZelH264MbData* mb = &mbs[r * w + c];
            mb->lumaOffset = int32_t(16 * r) * lumaStride + int32_t(16 * c);
            mb->chromaOffset = int32_t(8 * r) * chromaStride + int32_t(8 * c);
        }
}

// Limits are in quarter samples, per macroblock column and row. They let a macroblock start
// between 18 samples before the picture's edge and 2 samples past the opposite one, so it may lie
// wholly outside by 2 samples. For width 64 and column 1 the range is -136 to 4 * 48 + 8 = 200.
void ZelMvLimitsInit_(uint32_t width, uint32_t height, int16_t* const* limitsX, int16_t* const* limitsY)
{
    for (uint32_t c = 0; c < width / 16; ++c)
    {
        limitsX[0][c] = int16_t(-64 * int32_t(c) - 72);
        limitsX[1][c] = int16_t(4 * (int32_t(width) - 16 * int32_t(c)) + 8);
    }
    for (uint32_t r = 0; r < height / 16; ++r)
    {
        limitsY[0][r] = int16_t(-64 * int32_t(r) - 72);
        limitsY[1][r] = int16_t(4 * (int32_t(height) - 16 * int32_t(r)) + 8);
    }
}

// Creates only the buffers that are still NULL, so repeated calls are cheap and one after a
// failure tries just the missing ones. The layer's sizes must be set already. On failure it
// returns NULL but leaves what it obtained in the layer, for the destructor to release.
ZelH264SLyrData* ZelH264SLyrDataAllocInterLayerBuffers_(ZelH264SLyrData* layer,
                                                        ZelAlignedAllocator* allocator)
{
    if (layer == NULL)
        return NULL;
    if (layer->allocator == NULL)
        layer->allocator = allocator;
    ZelPaddedImage** pictures[3] = {&layer->residual, &layer->residualChroma, &layer->intraSamples};
    for (uint32_t k = 0; k < 3; ++k)
    {
        if (*pictures[k] != NULL)
            continue;
        ZelPaddedImage* p = Allocate_<ZelPaddedImage>(layer, 1);
        if (p == NULL)
            continue;
        memset(p, 0, sizeof(*p));
        // The first two pictures hold signed 16-bit residuals, the third ordinary samples. The
        // picture is stored in the layer only once built, so the destructor never meets a
        // half-constructed one.
        const bool built =
            k < 2 ? ZelPaddedImageConstructInt16(p, layer->width, layer->height, kLumaBorder_, kChromaBorder_,
                                                 layer->allocator) != NULL
                  : ZelPaddedImageConstruct(p, layer->width, layer->height, kLumaBorder_, kChromaBorder_, 0,
                                            ZEL_FALSE, 0, layer->allocator) != NULL;
        if (built)
            *pictures[k] = p;
        else
            Free_(layer, &p);
    }
    if (layer->residual == NULL || layer->residualChroma == NULL || layer->intraSamples == NULL)
        return NULL;
    if (layer->chromaDcCb == NULL)
        layer->chromaDcCb = Allocate_<int32_t>(layer, uint64_t(layer->totalMbs) * 4);
    if (layer->chromaDcCr == NULL)
        layer->chromaDcCr = Allocate_<int32_t>(layer, uint64_t(layer->totalMbs) * 4);
    if (layer->quadrantsRebuilt == NULL)
    {
        // One flag per macroblock quadrant, zero meaning that its levels have not been rebuilt
        // yet.
        layer->quadrantsRebuilt = Allocate_<uint8_t>(layer, uint64_t(layer->totalMbs) * 4);
        if (layer->quadrantsRebuilt != NULL)
            memset(layer->quadrantsRebuilt, 0, size_t(layer->totalMbs) * 4);
    }
    if (layer->quartersConstructed == NULL)
    {
        // The count depends on the layer's size and border. Clearing and freeing call the same
        // function with the same arguments and must stay in step with this.
        const uint64_t n = ZelSvcQuarterStateCount_(layer->widthInMbs, layer->heightInMbs, kLumaBorder_);
        layer->quartersConstructed = Allocate_<uint8_t>(layer, n);
        if (layer->quartersConstructed != NULL)
            memset(layer->quartersConstructed, 0, size_t(n));
    }
    return layer->chromaDcCb != NULL && layer->chromaDcCr != NULL && layer->quadrantsRebuilt != NULL &&
                   layer->quartersConstructed != NULL
               ? layer
               : NULL;
}

// Call this after intraSamples gets new content: the cleared states cause the quarters to be
// constructed again instead of being taken from the previous samples. It does nothing for a layer
// without inter-layer buffers.
void ZelH264SLyrDataIntraSamplesChanged_(ZelH264SLyrData* layer)
{
    if (layer->quartersConstructed != NULL)
        memset(layer->quartersConstructed, 0,
               size_t(ZelSvcQuarterStateCount_(layer->widthInMbs, layer->heightInMbs, kLumaBorder_)));
}

// Equal dimensions are not enough: the records' lumaOffset and chromaOffset were computed for
// exactly these strides, and would address wrong samples in a picture with other borders. A layer
// of width 0 accepts no picture.
ZelBool ZelH264SLyrDataPictureFits_(const ZelH264SLyrData* layer, const ZelPaddedImage* picture)
{
    return picture != NULL && layer->width != 0 && picture->width == layer->width &&
                   picture->height == layer->height &&
                   picture->lumaStride == int32_t(layer->width) + 2 * kLumaBorder_ &&
                   picture->chromaStride == int32_t(layer->width / 2) + 2 * kChromaBorder_
               ? ZEL_TRUE
               : ZEL_FALSE;
}

void ZelH264SLyrDataClearResidual_(ZelH264SLyrData* layer)
{
    const ZelPaddedImage* res = layer->residual;
    if (layer->upper == NULL || res == NULL)
        return;
    // Borders are cleared too, and the final factor 2 turns 16-bit elements into bytes. A 64 x 64
    // layer with a border of 32 clears 128 * (64 + 64) * 2 = 32768 bytes of luma.
    ZelMemZero_(res->lumaBuffer16, uint32_t(res->lumaStride) * (res->height + 2u * res->lumaPadding) * 2u);
    ZelMemZeroDual_(res->uBuffer16, res->vBuffer16,
                    uint32_t(res->chromaStride) * (res->height / 2u + 2u * res->chromaPadding) * 2u);
    // The flags must fall with the planes, or quadrants would still count as rebuilt although
    // their residual is now zero.
    if (layer->quadrantsRebuilt != NULL)
        memset(layer->quadrantsRebuilt, 0, size_t(layer->totalMbs) * 4);
}

// Frees the layer's own buffers using its current sizes, so it has to run before SetSizes_ stores
// new ones. Unset pointers are skipped, which lets the constructors use it to clean up after a
// partial failure.
void ZelH264SLyrDataDestruct_(ZelH264SLyrData* layer)
{
    if (layer == NULL || layer->allocator == NULL)
        return;
    FreePicture_(layer, &layer->residual);
    FreePicture_(layer, &layer->residualChroma);
    FreePicture_(layer, &layer->intraSamples);
    const uint64_t total = layer->totalMbs;
    Free_(layer, &layer->chromaDcCb, 4 * total);
    Free_(layer, &layer->chromaDcCr, 4 * total);
    Free_(layer, &layer->quadrantsRebuilt, 4 * total);
    Free_(layer, &layer->quartersConstructed,
          ZelSvcQuarterStateCount_(layer->widthInMbs, layer->heightInMbs, kLumaBorder_));
    {
        ZelH264MbData* block = static_cast<ZelH264MbData*>(layer->mbsBlock);
        Free_(layer, &block, total + 1);
        layer->mbsBlock = NULL;
        layer->mbs = NULL;
    }
    Free_(layer, &layer->availDefault, total);
    Free_(layer, &layer->availCurrent, total);
    Free_(layer, &layer->sliceStart, total);
    Free_(layer, &layer->recordFresh, total);
    if (layer->owner)
    {
        // A sibling borrows this list, so its pointer is dropped before the list goes away.
        if (layer->sibling != NULL && layer->sibling->frameList == layer->frameList)
            layer->sibling->frameList = NULL;
        // A quality layer uses the list of the layer below, which frees it. The test compares
        // current pointers, so destruct the quality layer while the lower one still holds its
        // list.
        const bool lowerShares = layer->lower != NULL && layer->lower->frameList == layer->frameList;
        if (layer->frameList != NULL && !lowerShares)
        {
            ZelH264DpbDestruct(layer->frameList);
            Free_(layer, &layer->frameList);
        }
        for (uint32_t k = 0; k < 2; ++k)
        {
            Free_(layer, &layer->mvLimitsX[k], layer->widthInMbs);
            Free_(layer, &layer->mvLimitsY[k], layer->heightInMbs);
        }
    }
    layer->frameList = NULL;
}

// The SPS, NAL header and the links to upper, lower and sibling layers must be set beforehand, as
// they decide the sizes and which buffers are made or shared. A quality layer also needs its lower
// layer constructed first.
ZelH264SLyrData* ZelH264SLyrDataConstruct_(ZelH264SLyrData* layer, ZelAlignedAllocator* allocator)
{
    if (layer == NULL)
        return NULL;
    // A nonzero allocWidth marks a completed construction. Only then are the old pointers freed;
    // otherwise they are simply overwritten below.
    if (layer->allocWidth != 0)
        ZelH264SLyrDataDestruct_(layer);
    layer->allocator = allocator;
    layer->allocWidth = layer->allocHeight = 0;
    layer->frameList = NULL;
    layer->residual = layer->residualChroma = layer->intraSamples = NULL;
    layer->chromaDcCb = layer->chromaDcCr = NULL;
    layer->quadrantsRebuilt = NULL;
    layer->quartersConstructed = NULL;
    layer->mbs = NULL;
    layer->mbsBlock = NULL;
    layer->availDefault = layer->availCurrent = layer->sliceStart = layer->recordFresh = NULL;
    layer->recordsLazy = 0;
    layer->mvLimitsX[0] = layer->mvLimitsX[1] = layer->mvLimitsY[0] = layer->mvLimitsY[1] = NULL;
    if (allocator == NULL || !SetSizes_(layer))
        return NULL;
    /* From here on a failure frees what exists; the record owns it. */
    layer->owner = 1;
    layer->hasBuffers = 1;
    auto fail = [layer]()
    {
        ZelH264SLyrDataDestruct_(layer);
        return (ZelH264SLyrData*)NULL;
    };
    if (layer->upper != NULL && ZelH264SLyrDataAllocInterLayerBuffers_(layer, allocator) == NULL)
        return fail();
    if (!AllocMbBuffers_(layer))
        return fail();
    const ZelH264Sps* sps = layer->syntax.activeSps;
    if (layer->syntax.nal.quality_id == 0)
    {
        ZelH264Dpb* dpb = Allocate_<ZelH264Dpb>(layer, 1);
        if (dpb == NULL)
            return fail();
        memset(dpb, 0, sizeof(*dpb));
        // The SPS stores the exponent less 4, so a value of 0 gives 16 frame numbers and 12 gives
        // 65536.
        dpb->maxFrameNum = 1u << (sps->log2_max_frame_num_minus4 + 4);
        if (ZelH264DpbConstruct(dpb, sps->max_num_ref_frames, layer->width, layer->height, 0, ZEL_FALSE, 0,
                                allocator) == NULL)
        {
            // The list is not in the layer yet, so the destructor would not find it. It is stored
            // only once constructed, since the destructor runs ZelH264DpbDestruct on what it finds
            // there.
            Free_(layer, &dpb);
            return fail();
        }
        layer->frameList = dpb;
    }
    else
    {
        if (layer->lower == NULL || layer->lower->frameList == NULL)
            return fail();
        layer->frameList = layer->lower->frameList;
    }
    for (uint32_t k = 0; k < 2; ++k)
    {
        layer->mvLimitsX[k] = Allocate_<int16_t>(layer, layer->widthInMbs);
        layer->mvLimitsY[k] = Allocate_<int16_t>(layer, layer->heightInMbs);
        if (layer->mvLimitsX[k] == NULL || layer->mvLimitsY[k] == NULL)
            return fail();
    }
    ZelMvLimitsInit_(layer->width, layer->height, layer->mvLimitsX, layer->mvLimitsY);
    FillFlatScaling_(layer);
    // Set last, so a failed construction leaves zero here and the next attempt does not treat the
    // layer as built.
    layer->allocWidth = layer->width;
    layer->allocHeight = layer->height;
    layer->layerFinished = 1;
    return layer;
}

// Gives target its own records, maps and inter-layer buffers, while the frame list and motion
// vector limits stay those of source. The source must therefore be constructed first and outlive
// this use. Scaling lists are copied, so later changes to one layer's do not reach the other.
ZelH264SLyrData* ZelH264SLyrDataConstructSibling_(ZelH264SLyrData* target, const ZelH264SLyrData* source)
{
    if (target == NULL || source == NULL)
        return NULL;
    target->syntax.nal = source->syntax.nal;
    target->syntax.activeSps = source->syntax.activeSps;
    target->syntax.activePps = source->syntax.activePps;
    target->spatialRatio = source->spatialRatio;
    // A target that already has buffers keeps its allocator, because they must return to the one
    // they came from.
    if (target->allocWidth == 0)
        target->allocator = source->allocator;
    if (target->allocWidth != 0)
        ZelH264SLyrDataDestruct_(target);
    // Cleared only after the old contents are gone: if target used to own its list and limits, the
    // destructor above still had to free them. From here on it leaves the borrowed ones alone.
    target->owner = 0;
    target->allocWidth = target->allocHeight = 0;
    if (!SetSizes_(target))
        return NULL;
    auto fail = [target]()
    {
        ZelH264SLyrDataDestruct_(target);
        return (ZelH264SLyrData*)NULL;
    };
    if (target->upper != NULL && ZelH264SLyrDataAllocInterLayerBuffers_(target, target->allocator) == NULL)
        return fail();
    if (!AllocMbBuffers_(target))
        return fail();
    for (uint32_t k = 0; k < 2; ++k)
    {
        target->mvLimitsX[k] = source->mvLimitsX[k];
        target->mvLimitsY[k] = source->mvLimitsY[k];
    }
    target->frameList = source->frameList;
    target->hasBuffers = 1;
    memcpy(target->scaling4x4, source->scaling4x4, sizeof(target->scaling4x4));
    memcpy(target->scaling8x8, source->scaling8x8, sizeof(target->scaling8x8));
    target->allocWidth = target->width;
    target->allocHeight = target->height;
    target->layerFinished = 1;
    return target;
}
