/*
 * Allocates pictures with margins around their planes, fills those margins by repeating edge
 * samples, and keeps cached plane pointers in step with the frame behind them. The constructors
 * start from one clearing helper, then set margins, memory and pointers in that order, since plane
 * sizes and origins are computed from the margins and strides. The padded state lives twice, in a
 * flag of the image and in a "lumaPadding" property of an I420 frame, and the padding and reset
 * functions write both. Views hold borrowed planes and no allocator, so destructing one releases
 * nothing. Crop changes go to the frame and leave the cached origins alone.
 */
#include "codecs/H264/ZelPaddedImage.h"

#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"

#include <stdlib.h>
#include <string.h>

namespace
{

// Needs image->allocator to be set, which a view lacks; callers reach it only once they have
// something to allocate or release.
ZelAllocator* Allocator_(const ZelPaddedImage* image)
{
    return &image->allocator->allocator;
}

// Gives NULL for an image without a frame, for a frame handle without an object, and for formats
// other than I420. The format is asked for last because the first two tests must hold before the
// frame is queried.
ZelProperties* I420Properties_(const ZelPaddedImage* image)
{
    if (image->frame == NULL || image->frame->object == NULL ||
        ZelVideoFrameGetFormat(image->frame) != ZEL_MEDIAFORMAT_I420)
        return NULL;
    return &ZelVideoFrameGetImpl(image->frame)->media.properties;
}

/* Origins from the plane memory and the margins rather than the frame's visible offsets, which a
   crop moves: decoding always writes the whole picture. */
void CacheFramePlanes_(ZelPaddedImage* image)
{
    const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(image->frame);
    // The buffers point at the start of the plane memory. The visible origin lies lumaPadding rows
    // down and lumaPadding samples in: with a stride of 80 and a margin of 32 that is 32 * 80 + 32
    // = 2592 bytes further on. Both chroma planes use the pitch of plane 1 and share one origin
    // offset.
    image->lumaBuffer = impl->planes[0].data;
    image->uBuffer = impl->planes[1].data;
    image->vBuffer = impl->planes[2].data;
    image->lumaStride = static_cast<int32_t>(impl->planes[0].pitch);
    image->chromaStride = static_cast<int32_t>(impl->planes[1].pitch);
    image->luma = image->lumaBuffer + size_t(image->lumaPadding) * image->lumaStride + image->lumaPadding;
    const size_t chromaOrigin = size_t(image->chromaPadding) * image->chromaStride + image->chromaPadding;
    image->u = image->uBuffer + chromaOrigin;
    image->v = image->vBuffer + chromaOrigin;
}

// Leaves early when there is no frame, so a view never gets as far as its NULL allocator. Clearing
// the pointer makes a second call harmless.
void DestroyFrame_(ZelPaddedImage* image)
{
    if (image->frame == NULL)
        return;
    ZelVideoFrameDestruct(image->frame);
    ZelAllocatorDeallocate(Allocator_(image), image->frame, sizeof(ZelVideoFrame));
    image->frame = NULL;
}

// Only obtains the handle. Until a frame constructor has succeeded on it, the failure paths give
// its memory back without destructing it.
ZelBool NewFrameHandle_(ZelPaddedImage* image)
{
    image->frame = ZelAllocatorNew_<ZelVideoFrame>(Allocator_(image));
    return image->frame != NULL;
}

// Wipes the whole struct, so whatever a constructor sets, margins and strides included, has to
// come after this call. The crop window starts as the full picture at offset 0,0.
void Clear_(ZelPaddedImage* image, uint32_t width, uint32_t height, ZelAlignedAllocator* allocator)
{
    memset(image, 0, sizeof(*image));
    // The frame pointer is NULL here, so this sets only the fields, above all output, which starts
    // at 1, and touches no property.
    ZelPaddedImageResetPadding(image);
    image->allocator = allocator;
    image->width = width;
    image->height = height;
    image->cropWidth = width;
    image->cropHeight = height;
}

int16_t* NewPlane16_(ZelPaddedImage* image, size_t samples)
{
    return static_cast<int16_t*>(ZelAllocatorAllocate(Allocator_(image), samples * sizeof(int16_t)));
}

// Size of a 16-bit plane in samples, margins included. It serves both allocation and release, so
// height, margins and strides must be set before the first use and stay unchanged until the planes
// are freed.
size_t Plane16Samples_(const ZelPaddedImage* image, bool chroma)
{
    return chroma ? size_t(image->height / 2 + 2 * image->chromaPadding) * image->chromaStride
                  : size_t(image->height + 2 * image->lumaPadding) * image->lumaStride;
}

// Skips planes that are NULL, which lets it clean up after a partly failed allocation. The
// pointers themselves are not reset, so the caller must clear or abandon the image afterwards.
void FreePlanes16_(ZelPaddedImage* image)
{
    int16_t* planes[3] = {image->lumaBuffer16, image->uBuffer16, image->vBuffer16};
    for (int i = 0; i < 3; ++i)
        if (planes[i] != NULL)
            ZelAllocatorDeallocate(Allocator_(image), planes[i],
                                   Plane16Samples_(image, i != 0) * sizeof(int16_t));
}

} // namespace

// Returns image, or NULL with the frame already released when any allocation fails. sideDataCount
// counts elements, not bytes; 0 leaves sideData NULL.
ZelPaddedImage* ZelPaddedImageConstruct(ZelPaddedImage* image, uint32_t width, uint32_t height,
                                        uint16_t lumaPadding, uint16_t chromaPadding, uint32_t sideDataCount,
                                        ZelBool smallSideData, uint8_t isReference,
                                        ZelAlignedAllocator* allocator)
{
    if (image == NULL || allocator == NULL)
        return NULL;
    Clear_(image, width, height, allocator);
    image->isReference = isReference;
    image->lumaPadding = lumaPadding;
    image->chromaPadding = chromaPadding;
    if (!NewFrameHandle_(image))
        return NULL;
    // Chroma sizes round up, so a picture 5 samples wide gets 3 chroma columns and the last luma
    // column still has its chroma.
    const uint32_t cw = (width + 1) / 2;
    const uint32_t ch = (height + 1) / 2;
    const uint32_t lumaPitch = width + 2u * lumaPadding;
    const uint32_t chromaPitch = cw + 2u * chromaPadding;
    ZelVideoPlane planes[3];
    // The descriptors carry no memory, only size, pitch and the offset of the first visible
    // sample; the real addresses are read back from the frame once it is constructed. For 640x360
    // with a margin of 32 the pitch is 704, the size 704 * 424 = 298496 and the offset 32 * 704 +
    // 32 = 22560.
    ZelVideoPlaneConstruct(&planes[0], NULL, size_t(lumaPitch) * (height + 2u * lumaPadding), width, height,
                           lumaPitch, lumaPadding * lumaPitch + lumaPadding);
    for (int i = 1; i < 3; ++i)
        ZelVideoPlaneConstruct(&planes[i], NULL, size_t(chromaPitch) * (ch + 2u * chromaPadding), cw, ch,
                               chromaPitch, chromaPadding * chromaPitch + chromaPadding);
    if (ZelVideoFrameConstructWithPlanes(image->frame, ZEL_MEDIAFORMAT_I420, width, height, planes, 3, NULL,
                                         allocator->baseAllocator) == NULL)
    {
        // The frame was not constructed, so only the handle's memory is returned; DestroyFrame_
        // would destruct it as well.
        ZelAllocatorDeallocate(Allocator_(image), image->frame, sizeof(ZelVideoFrame));
        image->frame = NULL;
        return NULL;
    }
    CacheFramePlanes_(image);
    if (sideDataCount != 0)
    {
        image->sideDataBytes = sideDataCount * (smallSideData ? ZEL_PADDED_IMAGE_SIDE_DATA_SMALL
                                                              : ZEL_PADDED_IMAGE_SIDE_DATA_LARGE);
        image->sideData = ZelAllocatorAllocate(Allocator_(image), image->sideDataBytes);
        if (image->sideData == NULL)
        {
            DestroyFrame_(image);
            return NULL;
        }
        // Every element starts as zero rather than with leftover memory.
        memset(image->sideData, 0, image->sideDataBytes);
    }
    return image;
}

// Makes the form without a frame: three planes owned by the image, marked by owns16 so that
// ZelPaddedImageDestruct frees them. Strides count 16-bit samples, not bytes.
ZelPaddedImage* ZelPaddedImageConstructInt16(ZelPaddedImage* image, uint32_t width, uint32_t height,
                                             uint16_t lumaPadding, uint16_t chromaPadding,
                                             ZelAlignedAllocator* allocator)
{
    if (image == NULL || allocator == NULL)
        return NULL;
    Clear_(image, width, height, allocator);
    image->lumaPadding = lumaPadding;
    image->chromaPadding = chromaPadding;
    // The strides and margins come first because Plane16Samples_ reads them to size the three
    // allocations below.
    image->lumaStride = static_cast<int32_t>(width + 2u * lumaPadding);
    image->chromaStride = static_cast<int32_t>(width / 2 + 2u * chromaPadding);
    image->owns16 = 1;
    image->lumaBuffer16 = NewPlane16_(image, Plane16Samples_(image, false));
    image->uBuffer16 = NewPlane16_(image, Plane16Samples_(image, true));
    image->vBuffer16 = NewPlane16_(image, Plane16Samples_(image, true));
    // The planes are checked together after all three attempts; those that succeeded are freed
    // here.
    if (image->lumaBuffer16 == NULL || image->uBuffer16 == NULL || image->vBuffer16 == NULL)
    {
        FreePlanes16_(image);
        return NULL;
    }
    image->luma16 = image->lumaBuffer16 + size_t(lumaPadding) * image->lumaStride + lumaPadding;
    const size_t chromaOrigin = size_t(chromaPadding) * image->chromaStride + chromaPadding;
    image->u16 = image->uBuffer16 + chromaOrigin;
    image->v16 = image->vBuffer16 + chromaOrigin;
    return image;
}

// Gives the image a default-constructed frame but no plane pointers; those stay NULL until planes
// are set by another call.
ZelPaddedImage* ZelPaddedImageConstructEmpty(ZelPaddedImage* image, uint32_t width, uint32_t height,
                                             ZelAlignedAllocator* allocator)
{
    if (image == NULL || allocator == NULL)
        return NULL;
    ZelPaddedImageInitView(image, width, height);
    // Must follow ZelPaddedImageInitView, which clears the struct and leaves the allocator NULL.
    image->allocator = allocator;
    if (!NewFrameHandle_(image))
        return NULL;
    if (ZelVideoFrameConstructDefault(image->frame, allocator->baseAllocator) == NULL)
    {
        ZelAllocatorDeallocate(Allocator_(image), image->frame, sizeof(ZelVideoFrame));
        image->frame = NULL;
        return NULL;
    }
    return image;
}

// Allocates nothing. The strides describe tightly packed planes without margins, the layout that
// ZelPaddedImageSetPlanesFromBuffer expects.
void ZelPaddedImageInitView(ZelPaddedImage* image, uint32_t width, uint32_t height)
{
    Clear_(image, width, height, NULL);
    image->lumaStride = static_cast<int32_t>(width);
    image->chromaStride = static_cast<int32_t>(width >> 1);
}

// Releases what the image owns, then zeroes it. The zeroing has to be last, since the allocator,
// the strides that give the plane sizes and sideDataBytes are all read while freeing. A second
// call finds nothing to release.
void ZelPaddedImageDestruct(ZelPaddedImage* image)
{
    if (image == NULL)
        return;
    if (image->owns16)
        FreePlanes16_(image);
    DestroyFrame_(image);
    if (image->sideData != NULL)
        ZelAllocatorDeallocate(Allocator_(image), image->sideData, image->sideDataBytes);
    memset(image, 0, sizeof(*image));
}

// Both dimensions are divided by 4, so 1280x720 gives 320x180, a sixteenth of the area. The struct
// itself comes from the allocator too, hence ZelPaddedImageDelete and not just
// ZelPaddedImageDestruct must end it.
ZelPaddedImage* ZelPaddedImageCreateQuarterSize(uint32_t width, uint32_t height, uint16_t lumaPadding,
                                                uint16_t chromaPadding, ZelAlignedAllocator* allocator)
{
    if (allocator == NULL)
        return NULL;
    ZelPaddedImage* image = ZelAllocatorNew_<ZelPaddedImage>(&allocator->allocator);
    if (image == NULL)
        return NULL;
    if (ZelPaddedImageConstruct(image, width >> 2, height >> 2, lumaPadding, chromaPadding, 0, ZEL_FALSE, 0,
                                allocator) == NULL)
    {
        ZelAllocatorDeallocate(&allocator->allocator, image, sizeof(*image));
        return NULL;
    }
    return image;
}

void ZelPaddedImageDelete(ZelPaddedImage* image)
{
    if (image == NULL)
        return;
    // Read before the destruct, which zeroes the struct. Without an allocator the struct's own
    // memory is left to whoever provided it.
    ZelAlignedAllocator* allocator = image->allocator;
    ZelPaddedImageDestruct(image);
    if (allocator != NULL)
        ZelAllocatorDeallocate(&allocator->allocator, image, sizeof(*image));
}

// Starts at the next picture, so the flag of the image itself is unchanged. Accepts NULL.
void ZelPaddedImageMarkQuarterStale(ZelPaddedImage* image)
{
    for (ZelPaddedImage* p = image != NULL ? image->next : NULL; p != NULL; p = p->next)
        p->lumaPadded = 0;
}

void ZelPaddedImageResetPadding(ZelPaddedImage* image)
{
    image->inUse = 0;
    image->longTerm = 0;
    image->refMark = 0;
    image->baseRefMark = 0;
    image->nonExisting = 0;
    image->lostReference = 0;
    image->ownBase = NULL;
    image->output = 1;
    image->lumaPadded = 0;
    image->paddedExtra = 0;
    // The frame's property is cleared along with the flag; otherwise ZelPaddedImageGetLumaPadding
    // would later turn lumaPadded back on from the old value.
    ZelProperties* properties = I420Properties_(image);
    if (properties != NULL)
        ZelPropertiesSetUintCStr(properties, "lumaPadding", 0, ZEL_TRUE);
}

// Needs padding writable samples on each side of every row, and padding whole rows above or below
// when that border is asked for. An empty plane is left alone, as it has no edge sample to repeat.
void ZelPaddedImagePadPlane(uint8_t* origin, int32_t stride, uint32_t width, uint32_t height, ZelBool padTop,
                            ZelBool padBottom, uint32_t padding)
{
    if (width == 0 || height == 0)
        return;
    // The sides must be filled before the top and bottom. Those copy whole rows of width + 2 *
    // padding bytes, margins included, which is how the corners get the value of the nearest
    // corner sample; in the other order they would copy unfilled margins.
    ZelImagePadLeftOrRight_(origin, origin - padding, stride, padding, height);
    ZelImagePadLeftOrRight_(origin + width - 1, origin + width, stride, padding, height);
    const uint32_t rowBytes = width + 2 * padding;
    if (padTop)
        ZelImagePadTopOrBottom_(origin - padding, origin - padding - ptrdiff_t(padding) * stride, stride,
                                rowBytes, padding);
    if (padBottom)
    {
        // Start of the last visible row at its left margin; the rows below are filled from it.
        uint8_t* last = origin - padding + ptrdiff_t(height - 1) * stride;
        ZelImagePadTopOrBottom_(last, last + stride, stride, rowBytes, padding);
    }
}

void ZelPaddedImagePadBand(uint8_t* origin, int32_t stride, uint32_t width, uint32_t rows, ZelBool padTop,
                           ZelBool padBottom, uint32_t padding)
{
    ZelPaddedImagePadPlane(origin, stride, width, rows, padTop, padBottom, padding);
}

// The result tells whether the frame's property was written, not whether samples were padded: an
// image without an I420 frame gets its borders and still yields false.
ZelBool ZelPaddedImagePadBorders(ZelPaddedImage* image)
{
    if (image->luma != NULL && image->lumaPadding != 0)
        ZelPaddedImagePadPlane(image->luma, image->lumaStride, image->width, image->height, ZEL_TRUE,
                               ZEL_TRUE, image->lumaPadding);
    if (image->u != NULL && image->chromaPadding != 0)
    {
        const uint32_t cw = (image->width + 1) / 2;
        const uint32_t ch = (image->height + 1) / 2;
        ZelPaddedImagePadPlane(image->u, image->chromaStride, cw, ch, ZEL_TRUE, ZEL_TRUE,
                               image->chromaPadding);
        ZelPaddedImagePadPlane(image->v, image->chromaStride, cw, ch, ZEL_TRUE, ZEL_TRUE,
                               image->chromaPadding);
    }
    // With a luma margin of 0 the picture never counts as padded.
    image->lumaPadded = image->lumaPadding != 0;
    ZelProperties* properties = I420Properties_(image);
    return properties != NULL &&
           ZelPropertiesSetUintCStr(properties, "lumaPadding", image->lumaPadding, ZEL_TRUE);
}

// Leaves lumaPadded and the property alone, since one band does not make the picture padded;
// ZelPaddedImagePadBordersBelow sets them when it finishes the rest.
void ZelPaddedImagePadMbRows(ZelPaddedImage* image, uint32_t firstMbRow, uint32_t mbRows)
{
    auto band = [firstMbRow, mbRows](uint8_t* origin, int32_t stride, uint32_t width, uint32_t height,
                                     uint32_t rowLines, uint32_t padding)
    {
        // Macroblock rows become sample rows, 16 per row for luma and 8 for chroma, in 64 bits so
        // that large row numbers cannot wrap. At height 360, rows 20 to 22 span 320 to 368, which
        // is cut to 360: 40 lines are padded, and the bottom border with them.
        const uint64_t y0 = uint64_t(firstMbRow) * rowLines,
                       y1 = uint64_t(firstMbRow + uint64_t(mbRows)) * rowLines;
        const uint32_t end = y1 < height ? uint32_t(y1) : height;
        // A band that is empty or starts below the picture does nothing.
        if (y0 >= end)
            return;
        ZelPaddedImagePadPlane(origin + ptrdiff_t(y0) * stride, stride, width, end - uint32_t(y0),
                               y0 == 0 ? ZEL_TRUE : ZEL_FALSE, end == height ? ZEL_TRUE : ZEL_FALSE, padding);
    };
    if (image->luma != NULL && image->lumaPadding != 0)
        band(image->luma, image->lumaStride, image->width, image->height, 16, image->lumaPadding);
    if (image->u != NULL && image->chromaPadding != 0)
    {
        const uint32_t cw = (image->width + 1) / 2;
        const uint32_t ch = (image->height + 1) / 2;
        band(image->u, image->chromaStride, cw, ch, 8, image->chromaPadding);
        band(image->v, image->chromaStride, cw, ch, 8, image->chromaPadding);
    }
}

ZelBool ZelPaddedImagePadBordersBelow(ZelPaddedImage* image, uint32_t paddedMbRows)
{
    if (paddedMbRows == 0)
        return ZelPaddedImagePadBorders(image);
    // The row count is that of the whole picture and so runs past the end, where the band is cut
    // to the height. At height 1080 with 10 rows done, it asks for rows 10 to 77 and pads 10 to
    // 67. If every row is done already, nothing is padded here, and the earlier call has made the
    // bottom border.
    ZelPaddedImagePadMbRows(image, paddedMbRows, (image->height + 15) / 16);
    image->lumaPadded = image->lumaPadding != 0;
    ZelProperties* properties = I420Properties_(image);
    return properties != NULL &&
           ZelPropertiesSetUintCStr(properties, "lumaPadding", image->lumaPadding, ZEL_TRUE);
}

// Pads a border of just one sample around each 16-bit chroma plane, whatever chromaPadding is, so
// that margin must be at least 1.
void ZelPaddedImagePadChromaInt16(ZelPaddedImage* image)
{
    const uint32_t cw = image->width / 2;
    const uint32_t ch = image->height >> 1;
    if (cw == 0 || ch == 0)
        return;
    const int32_t stride = image->chromaStride;
    for (int16_t* plane : {image->u16, image->v16})
    {
        for (uint32_t r = 0; r < ch; ++r)
        {
            int16_t* row = plane + ptrdiff_t(r) * stride;
            row[-1] = row[0];
            row[cw] = row[cw - 1];
        }
        // Copies cw + 2 samples, from one left of the row to one right of it. The side samples
        // were set in the loop above, so the corners are filled too.
        memcpy(plane - stride - 1, plane - 1, (cw + 2) * sizeof(int16_t));
        int16_t* last = plane + ptrdiff_t(ch - 1) * stride - 1;
        memcpy(last + stride, last, (cw + 2) * sizeof(int16_t));
    }
}

// Takes the flag from the frame's property. When there is no I420 frame or no such property, it
// returns false and lumaPadded keeps its value.
ZelBool ZelPaddedImageGetLumaPadding(ZelPaddedImage* image)
{
    ZelProperties* properties = I420Properties_(image);
    const uint32_t* value = properties != NULL ? ZelPropertiesGetUintCStr(properties, "lumaPadding") : NULL;
    if (value == NULL)
        return ZEL_FALSE;
    image->lumaPadded = *value != 0;
    return ZEL_TRUE;
}

void ZelPaddedImageSetRotation(ZelPaddedImage* image, uint16_t rotation)
{
    if (image->frame != NULL && image->frame->object != NULL)
        ZelVideoFrameSetRotation(image->frame, rotation);
}

// Borrows the other image's planes: only visible pointers, sizes and strides are copied. The
// frame, buffers, margins and crop stay the image's own, so each image still frees just what it
// owns, and the borrowed planes must outlive their use here.
void ZelPaddedImageCopyPlanes(ZelPaddedImage* image, const ZelPaddedImage* other)
{
    image->luma = other->luma;
    image->u = other->u;
    image->v = other->v;
    image->width = other->width;
    image->height = other->height;
    image->lumaStride = other->lumaStride;
    image->chromaStride = other->chromaStride;
}

void ZelPaddedImageSetPlanesFromFrame(ZelPaddedImage* image, const ZelVideoFrame* frame)
{
    uint8_t** origins[3] = {&image->luma, &image->u, &image->v};
    const uint32_t count = ZelVideoFrameGetPlaneCount(frame);
    // A frame with fewer than three planes leaves the remaining pointers as they were.
    for (uint32_t i = 0; i < 3 && i < count; ++i)
        *origins[i] = ZelVideoFrameGetPlaneData(frame, i);
    image->width = ZelVideoFrameGetWidth(frame);
    image->height = ZelVideoFrameGetHeight(frame);
    image->lumaStride = static_cast<int32_t>(ZelVideoFrameGetPlanePitch(frame, 0));
    // One chroma stride serves both planes, so the third plane must have the same pitch as the
    // second.
    image->chromaStride = static_cast<int32_t>(ZelVideoFrameGetPlanePitch(frame, 1));
}

// Width and height must be set already, while the strides are not touched. For 8x4 the luma takes
// 32 bytes, so u starts at 32 and v at 40.
void ZelPaddedImageSetPlanesFromBuffer(ZelPaddedImage* image, uint8_t* buffer)
{
    const size_t lumaBytes = size_t(image->width) * image->height;
    image->luma = buffer;
    image->u = buffer + lumaBytes;
    image->v = image->u + lumaBytes / 4;
}

void ZelPaddedImageSetPlanePointers(ZelPaddedImage* image, uint8_t* const planes[3])
{
    image->luma = planes[0];
    image->u = planes[1];
    image->v = planes[2];
}

void ZelPaddedImageCopyFromFrame(ZelPaddedImage* image, const ZelVideoFrame* frame)
{
    // On a size mismatch or too few planes it returns without copying or reporting anything.
    if (ZelVideoFrameGetWidth(frame) != image->width || ZelVideoFrameGetHeight(frame) != image->height ||
        ZelVideoFrameGetPlaneCount(frame) < 3)
        return;
    const uint8_t* src[3] = {ZelVideoFrameGetPlaneData(frame, 0), ZelVideoFrameGetPlaneData(frame, 1),
                             ZelVideoFrameGetPlaneData(frame, 2)};
    const ptrdiff_t srcPitch[3] = {ZelVideoFrameGetPlanePitch(frame, 0), ZelVideoFrameGetPlanePitch(frame, 1),
                                   ZelVideoFrameGetPlanePitch(frame, 2)};
    uint8_t* dst[3] = {image->luma, image->u, image->v};
    const ptrdiff_t dstPitch[3] = {image->lumaStride, image->chromaStride, image->chromaStride};
    // Each step copies two luma rows and one row of each chroma plane: pair 3 copies luma rows 6
    // and 7 and chroma row 3. Rows are copied singly because the two pitches may differ.
    for (uint32_t pair = 0; pair < image->height / 2; ++pair)
    {
        for (uint32_t r = 2 * pair; r < 2 * pair + 2; ++r)
            memcpy(dst[0] + r * dstPitch[0], src[0] + r * srcPitch[0], image->width);
        for (int p = 1; p < 3; ++p)
            memcpy(dst[p] + pair * dstPitch[p], src[p] + pair * srcPitch[p], image->width / 2);
    }
}

// Compares luma only, over the size of out, so both inputs must be at least that large. The
// samples are promoted to int before subtracting: 10 and 250 give 240 rather than a wrapped value.
void ZelPaddedImageAbsDiff(const ZelPaddedImage* a, const ZelPaddedImage* b, ZelPaddedImage* out)
{
    for (uint32_t y = 0; y < out->height; ++y)
    {
        const uint8_t* ra = a->luma + ptrdiff_t(y) * a->lumaStride;
        const uint8_t* rb = b->luma + ptrdiff_t(y) * b->lumaStride;
        uint8_t* ro = out->luma + ptrdiff_t(y) * out->lumaStride;
        for (uint32_t x = 0; x < out->width; ++x)
            ro[x] = static_cast<uint8_t>(abs(ra[x] - rb[x]));
    }
}

// False without a frame or a reference count. The acquire load makes writes that another holder
// published with a releasing decrement visible before this one acts on being alone.
ZelBool ZelPaddedImageIsExclusive(const ZelPaddedImage* image)
{
    return image->frame != NULL && image->frame->refCount != NULL &&
           image->frame->refCount->useCount.load(std::memory_order_acquire) == 1;
}

ZelBool ZelPaddedImageMakeExclusive(ZelPaddedImage* image)
{
    if (image->frame == NULL || !ZelVideoFrameMakeExclusive(image->frame))
        return ZEL_FALSE;
    // The frame may now stand on other plane memory, so the cached pointers and strides are read
    // again; stale ones could still write into planes shared with others. On failure they are left
    // as they were.
    CacheFramePlanes_(image);
    return ZEL_TRUE;
}

ZelBool ZelPaddedImageMakeExclusiveDiscard(ZelPaddedImage* image)
{
    if (image->frame == NULL || !ZelVideoFrameMakeExclusiveDiscard(image->frame))
        return ZEL_FALSE;
    CacheFramePlanes_(image);
    return ZEL_TRUE;
}

// x and y are absolute within the full picture, but the frame takes a shift from its present
// window. With cropX at 8, a new x of 16 is passed as 8, and a return to 0 as -8.
void ZelPaddedImageSetCrop(ZelPaddedImage* image, uint32_t width, uint32_t height, int32_t x, int32_t y)
{
    if (image->frame == NULL || image->frame->object == NULL ||
        !ZelVideoFrameSetCropWindow(image->frame, width, height, int64_t(x) - image->cropX,
                                    int64_t(y) - image->cropY))
        return;
    // Recorded only after the frame has accepted the window, because the next shift is measured
    // from these values.
    image->cropWidth = width;
    image->cropHeight = height;
    image->cropX = x;
    image->cropY = y;
}

void ZelPaddedImageSetCropMargins(ZelPaddedImage* image, uint32_t top, uint32_t bottom, uint32_t left,
                                  uint32_t right)
{
    // Summed in 64 bits so that huge margins cannot wrap and slip under the size test. On
    // 1920x1088 a bottom margin of 4 cuts 8 rows and leaves 1080. Margins larger than the picture
    // are ignored and the old crop stays.
    const uint64_t cutW = 2ull * left + 2ull * right;
    const uint64_t cutH = 2ull * top + 2ull * bottom;
    if (cutW > image->width || cutH > image->height)
        return;
    const uint32_t width = image->width - uint32_t(cutW);
    const uint32_t height = image->height - uint32_t(cutH);
    const int32_t x = int32_t(2 * left);
    const int32_t y = int32_t(2 * top);
    // An unchanged window returns here without touching the frame.
    if (width == image->cropWidth && height == image->cropHeight && x == image->cropX && y == image->cropY)
        return;
    ZelPaddedImageSetCrop(image, width, height, x, y);
}

// Unlike ZelPaddedImageMarkQuarterStale, this includes the image itself as well as the smaller
// ones after it.
void ZelPaddedImageSetChainByte(ZelPaddedImage* image, uint8_t value)
{
    for (ZelPaddedImage* p = image; p != NULL; p = p->next)
        p->chainByte = value;
}
