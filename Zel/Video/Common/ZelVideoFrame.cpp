#include "Zel/Video/Common/ZelVideoFrame.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#include <string.h>

namespace
{

struct FormatInfo_
{
    uint32_t code;
    uint32_t planeCount;
    uint32_t bytesPerPixel; /* 0: a compressed byte string */
};

const FormatInfo_ kFormats_[] = {
    {ZEL_MEDIAFORMAT_I420, 3, 1}, {ZEL_MEDIAFORMAT_YU12, 3, 1}, {ZEL_MEDIAFORMAT_NV12, 2, 1},
    {ZEL_MEDIAFORMAT_NV21, 2, 1}, {ZEL_MEDIAFORMAT_420F, 2, 1}, {ZEL_MEDIAFORMAT_420V, 2, 1},
    {ZEL_MEDIAFORMAT_YUY2, 1, 2}, {ZEL_MEDIAFORMAT_YUYV, 1, 2}, {ZEL_MEDIAFORMAT_YUVS, 1, 2},
    {ZEL_MEDIAFORMAT_UYVY, 1, 2}, {ZEL_MEDIAFORMAT_HDYC, 1, 2}, {ZEL_MEDIAFORMAT_2VUY, 1, 2},
    {ZEL_MEDIAFORMAT_YUV2, 1, 2}, {ZEL_MEDIAFORMAT_24BG, 1, 3}, {ZEL_MEDIAFORMAT_RAW, 1, 3},
    {ZEL_MEDIAFORMAT_M420, 1, 3}, {ZEL_MEDIAFORMAT_BGRA, 1, 4}, {ZEL_MEDIAFORMAT_RGBA, 1, 4},
    {ZEL_MEDIAFORMAT_ARGB, 1, 4}, {ZEL_MEDIAFORMAT_BYR2, 1, 4},
    /* The Bayer converter reads one byte per pixel. */
    {ZEL_MEDIAFORMAT_BYR1, 1, 1}, {ZEL_MEDIAFORMAT_JPEG, 1, 0}, {ZEL_MEDIAFORMAT_MJPG, 1, 0},
    {ZEL_MEDIAFORMAT_DMB1, 1, 0}};

/* Every layout size must fit the media frame's 32-bit size. */
const uint64_t kMaxLayoutBytes_ = UINT32_MAX;

uint64_t RoundUp_(uint64_t value, uint64_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

/* Pitch and size of a plane of pitch x rows bytes; false when either leaves 32 bits. */
bool PlaneFits_(uint64_t pitch, uint64_t rows, uint64_t offset)
{
    return pitch <= kMaxLayoutBytes_ && rows <= kMaxLayoutBytes_ && offset <= kMaxLayoutBytes_ &&
           pitch * rows <= kMaxLayoutBytes_;
}

void SetPlane_(ZelVideoPlane* plane, uint64_t size, uint32_t width, uint32_t height, uint64_t pitch,
               uint64_t offset)
{
    ZelVideoPlaneConstruct(plane, NULL, static_cast<size_t>(size), width, height, static_cast<uint32_t>(pitch),
                           static_cast<uint32_t>(offset));
}

const char* FormatText_(uint32_t format, char text[5])
{
    ZelMediaFormat f = {format};
    return ZelMediaFormatGetCStr(&f, text);
}

void DeleteImpl_(void* object, ZelAllocator* allocator)
{
    ZelVideoFrameImpl* impl = static_cast<ZelVideoFrameImpl*>(object);
    ZelVideoFrameImplDestruct(impl);
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelVideoFrameImpl));
}

/* Wraps a constructed record; on failure the record is destroyed, and a caller's buffer stays the caller's. */
ZelVideoFrame* Wrap_(ZelVideoFrame* frame, ZelVideoFrameImpl* impl, ZelAllocator* allocator, bool callerBuffer)
{
    if (ZelSharedPtrConstruct(frame, impl, DeleteImpl_, allocator) != NULL)
        return frame;
    if (callerBuffer)
        impl->media.release = NULL;
    ZelVideoFrameImplDestruct(impl);
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelVideoFrameImpl));
    return NULL;
}

/* Copies a plane's rows from its first visible row on, each as long as both pitches allow, and never
   past the end of either plane. */
void CopyPlanePixels_(const ZelVideoPlane* source, ZelVideoPlane* target)
{
    if (source->pitch == 0)
    {
        const size_t available = source->size > source->offset ? source->size - source->offset : 0;
        const size_t room = target->size > target->offset ? target->size - target->offset : 0;
        const size_t n = available < room ? available : room;
        if (n != 0)
            memcpy(target->data + target->offset, source->data + source->offset, n);
        return;
    }
    const uint64_t rowBytes = source->pitch < target->pitch ? source->pitch : target->pitch;
    const uint8_t* src = source->data + source->offset;
    uint8_t* dst = target->data + target->offset;
    uint64_t srcLeft = source->size > source->offset ? source->size - source->offset : 0;
    uint64_t dstLeft = target->size > target->offset ? target->size - target->offset : 0;
    /* Whole rows first, then what is left of the last row. */
    const uint64_t srcRows = srcLeft >= rowBytes ? (srcLeft - rowBytes) / source->pitch + 1 : 0;
    const uint64_t dstRows = dstLeft >= rowBytes ? (dstLeft - rowBytes) / target->pitch + 1 : 0;
    const uint64_t rows = srcRows < dstRows ? srcRows : dstRows;
    ZelCopyWxH_(src, static_cast<int32_t>(source->pitch), dst, static_cast<int32_t>(target->pitch),
                static_cast<uint32_t>(rowBytes), static_cast<uint32_t>(rows));
    const uint64_t srcTail = srcLeft > rows * source->pitch ? srcLeft - rows * source->pitch : 0;
    const uint64_t dstTail = dstLeft > rows * target->pitch ? dstLeft - rows * target->pitch : 0;
    uint64_t tail = srcTail < dstTail ? srcTail : dstTail;
    if (tail > rowBytes)
        tail = rowBytes;
    if (tail != 0)
        memcpy(dst + rows * target->pitch, src + rows * source->pitch, tail);
}

ZelVideoFrame* ConstructOwned_(ZelVideoFrame* frame, uint32_t format, uint32_t width, uint32_t height,
                               const ZelVideoPlane* planes, uint32_t planeCount, const ZelProperties* properties,
                               ZelAllocator* allocator)
{
    ZelVideoFrameImpl* impl = static_cast<ZelVideoFrameImpl*>(ZelAllocatorAllocate(allocator, sizeof(*impl)));
    if (impl == NULL)
        return NULL;
    if (ZelVideoFrameImplConstructWithPlanes(impl, format, width, height, planes, planeCount, properties, allocator) ==
        NULL)
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
        return NULL;
    }
    return Wrap_(frame, impl, allocator, false);
}

/* Replaces a shared record by a new one built from its planes (with or without their pixels). */
ZelBool MakeExclusive_(ZelVideoFrame* frame, ZelBool keepPixels)
{
    if (frame->refCount == NULL || frame->refCount->useCount.load(std::memory_order_acquire) == 1)
        return ZEL_TRUE;
    const ZelVideoFrameImpl* old = ZelVideoFrameGetImpl(frame);
    if (old->planeCount > ZEL_VIDEO_MAX_PLANES)
        return ZEL_FALSE;
    ZelVideoPlane planes[ZEL_VIDEO_MAX_PLANES];
    memcpy(planes, old->planes, sizeof(planes));
    if (!keepPixels)
        for (ZelVideoPlane& p : planes)
            p.data = NULL;
    ZelVideoFrame made;
    if (ConstructOwned_(&made, old->media.format.code, old->width, old->height, planes, old->planeCount,
                        &old->media.properties, old->media.allocator) == NULL)
        return ZEL_FALSE;
    ZelSharedPtrSwap(frame, &made);
    ZelSharedPtrDestruct(&made);
    return ZEL_TRUE;
}

const ZelVideoPlane* GetPlane_(const ZelVideoFrame* frame, uint32_t index)
{
    const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
    return impl != NULL && index < impl->planeCount ? &impl->planes[index] : NULL;
}

/* A field of a used plane, 0 for an index not below the plane count. */
template <typename T>
T PlaneField_(const ZelVideoFrame* frame, uint32_t index, T ZelVideoPlane::*field)
{
    const ZelVideoPlane* p = GetPlane_(frame, index);
    return p != NULL ? p->*field : 0;
}

/* One plane of the layout test; margins are those of plane 0. */
bool PlaneHasLayout_(const ZelVideoPlane* plane, uint32_t width, uint32_t height, uint32_t alignment, uint32_t left,
                     uint32_t right, uint32_t top, uint32_t bottom)
{
    if (plane->width != width || plane->height != height || plane->pitch == 0 || plane->pitch % alignment != 0)
        return false;
    const uint64_t row = plane->offset / plane->pitch;
    const uint64_t column = plane->offset % plane->pitch;
    return row >= top && column >= left && plane->pitch >= uint64_t(width) + column + right &&
           plane->size / plane->pitch >= uint64_t(height) + row + bottom;
}

bool PlaneHasRoom_(const ZelVideoPlane* plane, uint64_t rowBytes, uint64_t rows)
{
    if (plane->pitch == 0)
        return false;
    return plane->pitch - plane->offset % plane->pitch >= rowBytes &&
           plane->size / plane->pitch - plane->offset / plane->pitch >= rows;
}

} // namespace

ZelVideoPlane* ZelVideoPlaneConstruct(ZelVideoPlane* plane, uint8_t* data, size_t size, uint32_t width,
                                      uint32_t height, uint32_t pitch, uint32_t offset)
{
    plane->data = data;
    plane->size = size;
    plane->width = width;
    plane->height = height;
    plane->pitch = pitch;
    plane->pixelStride = 1;
    plane->offset = offset;
    return plane;
}

void ZelVideoPlaneSetPitch(ZelVideoPlane* plane, uint32_t pitch)
{
    if (plane->pitch == 0)
    {
        plane->pitch = pitch;
        return;
    }
    const uint64_t rows = (plane->size + plane->pitch - 1) / plane->pitch;
    const uint64_t row = plane->offset / plane->pitch;
    const uint64_t column = plane->offset % plane->pitch;
    plane->size = static_cast<size_t>(rows * pitch);
    plane->offset = static_cast<uint32_t>(column + row * pitch);
    plane->pitch = pitch;
    plane->pixelStride = 1;
}

ZelBool ZelVideoFrameFormatGetPlaneInfo_(uint32_t format, uint32_t* planeCount, uint32_t* bytesPerPixel,
                                         ZelBool* compressed)
{
    for (const FormatInfo_& f : kFormats_)
        if (f.code == format)
        {
            *planeCount = f.planeCount;
            *bytesPerPixel = f.bytesPerPixel;
            *compressed = f.bytesPerPixel == 0 ? ZEL_TRUE : ZEL_FALSE;
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

uint32_t ZelVideoPlaneConstructArrayFromFormatWithMargins(ZelVideoPlane* planes, uint32_t maxPlanes, uint32_t format,
                                                          uint8_t* buffer, size_t bufferSize, uint32_t width,
                                                          uint32_t height, uint32_t left, uint32_t right, uint32_t top,
                                                          uint32_t bottom, ZelBool alignI420)
{
    static const char* const kFunction = "ZelVideoPlaneConstructArrayFromFormatWithMargins";
    uint32_t count;
    uint32_t bytesPerPixel;
    ZelBool compressed;
    if (!ZelVideoFrameFormatGetPlaneInfo_(format, &count, &bytesPerPixel, &compressed) || count > maxPlanes)
        return 0;
    if (compressed)
    {
        if (left != 0 || right != 0 || top != 0 || bottom != 0)
            return 0;
        ZelVideoPlaneConstruct(&planes[0], buffer, bufferSize, width, height, 0, 0);
        return 1;
    }
    const uint64_t columns = uint64_t(width) + left + right;
    const uint64_t rows = uint64_t(height) + top + bottom;
    bool fits;
    if (count == 1)
    {
        const uint64_t pitch = columns * bytesPerPixel;
        /* Each pitch of an "M420" picture holds two luma rows and their chroma row. */
        const uint64_t pitches = format == ZEL_MEDIAFORMAT_M420 ? (rows + 1) / 2 : rows;
        const uint64_t offset = bytesPerPixel * (left + uint64_t(top) * columns);
        fits = PlaneFits_(pitch, pitches, offset);
        SetPlane_(&planes[0], pitch * pitches, width, height, pitch, offset);
    }
    else if (count == 2)
    {
        const uint64_t chromaRows = (uint64_t(height) + 1) / 2;
        const uint64_t offset = left + uint64_t(top) * columns;
        fits = PlaneFits_(columns, rows, offset) && PlaneFits_(columns, top + chromaRows + bottom, offset);
        SetPlane_(&planes[0], columns * rows, width, height, columns, offset);
        SetPlane_(&planes[1], columns * (top + chromaRows + bottom), (width + 1) / 2, (height + 1) / 2, columns,
                  offset);
    }
    else
    {
        const uint64_t pitch = alignI420 ? RoundUp_(columns, 16) : columns;
        const uint64_t chromaWidth = (uint64_t(width) + 1) / 2;
        const uint64_t chromaHeight = (uint64_t(height) + 1) / 2;
        const uint64_t chromaLeft = (uint64_t(left) + 1) / 2;
        const uint64_t chromaTop = (uint64_t(top) + 1) / 2;
        uint64_t chromaPitch = chromaWidth + (uint64_t(right) + 1) / 2 + chromaLeft;
        if (alignI420)
            chromaPitch = RoundUp_(chromaPitch, 8);
        const uint64_t chromaRows = chromaTop + chromaHeight + (uint64_t(bottom) + 1) / 2;
        const uint64_t offset = left + uint64_t(top) * pitch;
        const uint64_t chromaOffset = chromaTop * chromaPitch + chromaLeft;
        fits = PlaneFits_(pitch, rows, offset) && PlaneFits_(chromaPitch, chromaRows, chromaOffset);
        SetPlane_(&planes[0], pitch * rows, width, height, pitch, offset);
        for (uint32_t i = 1; i < 3; ++i)
            SetPlane_(&planes[i], chromaPitch * chromaRows, static_cast<uint32_t>(chromaWidth),
                      static_cast<uint32_t>(chromaHeight), chromaPitch, chromaOffset);
    }
    char text[5];
    uint64_t expected = 0;
    for (uint32_t i = 0; i < count; ++i)
        expected += planes[i].size;
    if (!fits || expected > kMaxLayoutBytes_)
    {
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, ZelVideoCommonGetLogCategory(), __FILE__, __LINE__, kFunction,
                     "Video frame layout too large: %zu x %zu %s frame", size_t(width), size_t(height),
                     FormatText_(format, text));
        return 0;
    }
    if (buffer != NULL)
    {
        if (bufferSize < expected)
        {
            ZelLogPrintf(ZEL_LOGLEVEL_ERROR, ZelVideoCommonGetLogCategory(), __FILE__, __LINE__, kFunction,
                         "Video frame buffer too small: %zu x %zu %s frame is %zu bytes, expected %zu", size_t(width),
                         size_t(height), FormatText_(format, text), bufferSize, size_t(expected));
            return 0;
        }
        if (bufferSize > expected)
            ZelLogPrintf(ZEL_LOGLEVEL_WARNING, ZelVideoCommonGetLogCategory(), __FILE__, __LINE__, kFunction,
                         "Video frame buffer too large: %zu x %zu %s frame is %zu bytes, expected %zu", size_t(width),
                         size_t(height), FormatText_(format, text), bufferSize, size_t(expected));
        uint8_t* cursor = buffer;
        for (uint32_t i = 0; i < count; ++i)
        {
            planes[i].data = cursor;
            cursor += planes[i].size;
        }
    }
    return count;
}

uint32_t ZelVideoPlaneConstructArrayFromFormat(ZelVideoPlane* planes, uint32_t maxPlanes, uint32_t format,
                                               uint8_t* buffer, size_t bufferSize, uint32_t width, uint32_t height,
                                               ZelBool alignI420)
{
    return ZelVideoPlaneConstructArrayFromFormatWithMargins(planes, maxPlanes, format, buffer, bufferSize, width,
                                                            height, 0, 0, 0, 0, alignI420);
}

ZelVideoFrameImpl* ZelVideoFrameImplConstructWithPlanes(ZelVideoFrameImpl* impl, uint32_t format, uint32_t width,
                                                        uint32_t height, const ZelVideoPlane* planes,
                                                        uint32_t planeCount, const ZelProperties* properties,
                                                        ZelAllocator* allocator)
{
    if (planeCount > ZEL_VIDEO_MAX_PLANES)
        return NULL;
    impl->width = width;
    impl->height = height;
    impl->planeCount = planeCount;
    memset(impl->planes, 0, sizeof(impl->planes));
    if (planeCount != 0)
        memcpy(impl->planes, planes, planeCount * sizeof(ZelVideoPlane));
    const bool isI420 = format == ZEL_MEDIAFORMAT_I420;
    if (isI420 && planeCount == 3)
    {
        ZelVideoPlane* p = impl->planes;
        if (p[0].pitch % 16 != 0 || p[1].pitch % 8 != 0 || p[2].pitch % 8 != 0)
        {
            const uint32_t lumaPitch = static_cast<uint32_t>(RoundUp_(p[0].pitch, 16));
            if (p[0].pitch % 16 != 0)
                ZelVideoPlaneSetPitch(&p[0], lumaPitch);
            for (uint32_t i = 1; i < 3; ++i)
                if (p[i].pitch % 8 != 0)
                {
                    /* Never narrower than the rows it already has, which would cut them. */
                    const uint32_t own = static_cast<uint32_t>(RoundUp_(p[i].pitch, 8));
                    ZelVideoPlaneSetPitch(&p[i], own > lumaPitch / 2 ? own : lumaPitch / 2);
                }
        }
    }
    /* Room for starting each I420 block on 16 bytes; readers that have only the buffer's address and
       the plane sizes find the blocks by that rule. */
    uint64_t total = isI420 ? 64 : 0;
    for (uint32_t i = 0; i < planeCount; ++i)
        total += impl->planes[i].size;
    if (total > kMaxLayoutBytes_)
        return NULL;
    ZelMediaFormat mediaFormat = {format};
    if (ZelMediaFrameImplConstruct(&impl->media, NULL, static_cast<uint32_t>(total), &mediaFormat,
                                   ZEL_MEDIATYPE_Video, properties, allocator) == NULL)
        return NULL;
    uint8_t* cursor = static_cast<uint8_t*>(impl->media.data);
    for (uint32_t i = 0; i < planeCount; ++i)
    {
        if (isI420 && cursor != NULL)
            cursor = reinterpret_cast<uint8_t*>(RoundUp_(reinterpret_cast<uintptr_t>(cursor), 16));
        impl->planes[i].data = cursor;
        cursor += impl->planes[i].size;
        if (planes[i].data != NULL && cursor != NULL)
            CopyPlanePixels_(&planes[i], &impl->planes[i]);
    }
    return impl;
}

ZelVideoFrameImpl* ZelVideoFrameImplConstructWithExternalBufferAndPlanes(
    ZelVideoFrameImpl* impl, uint32_t format, void* buffer, uint32_t bufferSize, void* releaseContext,
    ZelMediaFrameReleaseCallback release, uint32_t width, uint32_t height, const ZelVideoPlane* planes,
    uint32_t planeCount, const ZelProperties* properties, ZelAllocator* allocator)
{
    if (planeCount > ZEL_VIDEO_MAX_PLANES)
        return NULL;
    ZelMediaFormat mediaFormat = {format};
    if (ZelMediaFrameImplConstructWithExternalBuffer(&impl->media, buffer, bufferSize, releaseContext, release,
                                                     &mediaFormat, ZEL_MEDIATYPE_Video, properties,
                                                     allocator) == NULL)
        return NULL;
    impl->width = width;
    impl->height = height;
    impl->planeCount = planeCount;
    memset(impl->planes, 0, sizeof(impl->planes));
    if (planeCount != 0)
        memcpy(impl->planes, planes, planeCount * sizeof(ZelVideoPlane));
    return impl;
}

ZelVideoFrameImpl* ZelVideoFrameImplConstructCopy(ZelVideoFrameImpl* impl, const ZelVideoFrameImpl* other)
{
    return ZelVideoFrameImplConstructWithPlanes(impl, other->media.format.code, other->width, other->height,
                                                other->planes, other->planeCount, &other->media.properties,
                                                other->media.allocator);
}

void ZelVideoFrameImplDestruct(ZelVideoFrameImpl* impl)
{
    ZelMediaFrameImplDestruct(&impl->media);
}

uint8_t* ZelVideoFrameImplGetPlaneStart(const ZelVideoFrameImpl* impl, uint32_t index)
{
    return impl->planes[index].data + impl->planes[index].offset;
}

ZelBool ZelVideoFrameImplHasStridedPlane(const ZelVideoFrameImpl* impl)
{
    for (uint32_t i = 0; i < impl->planeCount; ++i)
        if (impl->planes[i].pixelStride > 1)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelVideoFrame* ZelVideoFrameConstructWithPlanes(ZelVideoFrame* frame, uint32_t format, uint32_t width,
                                                uint32_t height, const ZelVideoPlane* planes, uint32_t planeCount,
                                                const ZelProperties* properties, ZelAllocator* allocator)
{
    return ConstructOwned_(frame, format, width, height, planes, planeCount, properties, allocator);
}

ZelVideoFrame* ZelVideoFrameConstructWithExternalBufferAndPlanes(ZelVideoFrame* frame, uint32_t format, void* buffer,
                                                                 uint32_t bufferSize, void* releaseContext,
                                                                 ZelMediaFrameReleaseCallback release, uint32_t width,
                                                                 uint32_t height, const ZelVideoPlane* planes,
                                                                 uint32_t planeCount, const ZelProperties* properties,
                                                                 ZelAllocator* allocator)
{
    ZelVideoFrameImpl* impl = static_cast<ZelVideoFrameImpl*>(ZelAllocatorAllocate(allocator, sizeof(*impl)));
    if (impl == NULL)
        return NULL;
    if (ZelVideoFrameImplConstructWithExternalBufferAndPlanes(impl, format, buffer, bufferSize, releaseContext, release,
                                                              width, height, planes, planeCount, properties,
                                                              allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
        return NULL;
    }
    return Wrap_(frame, impl, allocator, true);
}

ZelVideoFrame* ZelVideoFrameConstruct(ZelVideoFrame* frame, uint32_t format, uint32_t width, uint32_t height,
                                      const uint8_t* buffer, size_t bufferSize, const ZelProperties* properties,
                                      ZelAllocator* allocator)
{
    ZelVideoPlane planes[ZEL_VIDEO_MAX_PLANES];
    const uint32_t count = ZelVideoPlaneConstructArrayFromFormat(planes, ZEL_VIDEO_MAX_PLANES, format,
                                                                 const_cast<uint8_t*>(buffer), bufferSize, width,
                                                                 height, ZEL_FALSE);
    if (count == 0)
        return NULL;
    return ConstructOwned_(frame, format, width, height, planes, count, properties, allocator);
}

ZelVideoFrame* ZelVideoFrameConstructWithExternalBuffer(ZelVideoFrame* frame, uint32_t format, void* buffer,
                                                        uint32_t bufferSize, void* releaseContext,
                                                        ZelMediaFrameReleaseCallback release, uint32_t width,
                                                        uint32_t height, uint8_t* layoutBuffer, size_t layoutSize,
                                                        const ZelProperties* properties, ZelAllocator* allocator)
{
    ZelVideoPlane planes[ZEL_VIDEO_MAX_PLANES];
    const uint32_t count = ZelVideoPlaneConstructArrayFromFormat(planes, ZEL_VIDEO_MAX_PLANES, format, layoutBuffer,
                                                                 layoutSize, width, height, ZEL_FALSE);
    if (count == 0 || layoutBuffer == NULL)
        return NULL;
    return ZelVideoFrameConstructWithExternalBufferAndPlanes(frame, format, buffer, bufferSize, releaseContext, release,
                                                             width, height, planes, count, properties, allocator);
}

ZelVideoFrame* ZelVideoFrameConstructDefault(ZelVideoFrame* frame, ZelAllocator* allocator)
{
    return ConstructOwned_(frame, ZEL_MEDIAFORMAT_NULL, 0, 0, NULL, 0, NULL, allocator);
}

ZelVideoFrame* ZelVideoFrameConstructCopy(ZelVideoFrame* frame, const ZelVideoFrame* other)
{
    return ZelSharedPtrConstructCopy(frame, other);
}

ZelVideoFrame* ZelVideoFrameConstructFromMediaFrame(ZelVideoFrame* frame, const ZelSharedPtr* mediaFrame)
{
    if (mediaFrame->object == NULL || ZelMediaFrameGetImpl(mediaFrame)->mediaType != ZEL_MEDIATYPE_Video)
        return NULL;
    return ZelSharedPtrConstructCopy(frame, mediaFrame);
}

ZelVideoFrame* ZelVideoFrameAssign(ZelVideoFrame* frame, const ZelVideoFrame* other)
{
    return ZelSharedPtrAssign(frame, other);
}

void ZelVideoFrameDestruct(ZelVideoFrame* frame)
{
    ZelSharedPtrDestruct(frame);
}

ZelBool ZelVideoFrameMakeExclusive(ZelVideoFrame* frame)
{
    return MakeExclusive_(frame, ZEL_TRUE);
}

ZelBool ZelVideoFrameMakeExclusiveDiscard(ZelVideoFrame* frame)
{
    return MakeExclusive_(frame, ZEL_FALSE);
}

ZelBool ZelVideoFrameCrop(ZelVideoFrame* frame, uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
    return ZelVideoFrameSetCropWindow(frame, width, height, int64_t(x), int64_t(y));
}

ZelBool ZelVideoFrameSetCropWindow(ZelVideoFrame* frame, uint32_t width, uint32_t height, int64_t x, int64_t y)
{
    ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
    uint32_t count;
    uint32_t bytesPerPixel;
    ZelBool compressed;
    if (impl == NULL ||
        !ZelVideoFrameFormatGetPlaneInfo_(impl->media.format.code, &count, &bytesPerPixel, &compressed) ||
        compressed || bytesPerPixel == 0 || impl->planeCount < count)
        return ZEL_FALSE;
    /* Moves from outside are bounded before they are scaled by a pitch. */
    if (x < -int64_t(kMaxLayoutBytes_) || x > int64_t(kMaxLayoutBytes_) || y < -int64_t(kMaxLayoutBytes_) ||
        y > int64_t(kMaxLayoutBytes_))
        return ZEL_FALSE;
    if (count > 1)
    {
        /* Down to even, towards the left or the top for a move back. */
        x &= ~int64_t(1);
        y &= ~int64_t(1);
    }
    int64_t moves[3];
    uint32_t widths[3];
    uint32_t heights[3];
    for (uint32_t i = 0; i < count; ++i)
    {
        const bool chroma = i != 0;
        widths[i] = chroma ? (width + 1) / 2 : width;
        heights[i] = chroma ? (height + 1) / 2 : height;
        const int64_t bytes = chroma ? (count == 2 ? 2 : 1) : bytesPerPixel;
        const ZelVideoPlane* p = &impl->planes[i];
        moves[i] = (chroma ? y / 2 : y) * int64_t(p->pitch) + (chroma ? x / 2 : x) * bytes;
        const int64_t first = int64_t(p->offset) + moves[i];
        const uint64_t rowBytes = uint64_t(widths[i]) * uint64_t(bytes);
        /* A visible row must not run on into the next row. */
        if (p->pitch == 0 || first < 0 || uint64_t(first) % p->pitch + rowBytes > p->pitch ||
            uint64_t(first) > kMaxLayoutBytes_ ||
            (heights[i] != 0 && uint64_t(first) + uint64_t(heights[i] - 1) * p->pitch + rowBytes > p->size))
            return ZEL_FALSE;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        impl->planes[i].width = widths[i];
        impl->planes[i].height = heights[i];
        impl->planes[i].offset = static_cast<uint32_t>(int64_t(impl->planes[i].offset) + moves[i]);
    }
    impl->width = width;
    impl->height = height;
    return ZEL_TRUE;
}

ZelBool ZelVideoFrameHasLayout(const ZelVideoFrame* frame, uint32_t width, uint32_t height, uint32_t left,
                               uint32_t right, uint32_t top, uint32_t bottom)
{
    const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
    if (impl == NULL)
        return ZEL_FALSE;
    const uint32_t format = impl->media.format.code;
    uint32_t count = 1;
    uint32_t alignment = 1;
    if (format == ZEL_MEDIAFORMAT_I420 || format == ZEL_MEDIAFORMAT_YU12)
    {
        count = 3;
        alignment = 16;
    }
    else if (format == ZEL_MEDIAFORMAT_NV12 || format == ZEL_MEDIAFORMAT_NV21 || format == ZEL_MEDIAFORMAT_420F ||
             format == ZEL_MEDIAFORMAT_420V)
        count = 2;
    if (impl->width != width || impl->height != height || impl->planeCount != count)
        return ZEL_FALSE;
    if (!PlaneHasLayout_(&impl->planes[0], width, height, alignment, left, right, top, bottom))
        return ZEL_FALSE;
    /* Chroma planes are tested with the margins their layout gives them: halved in three-plane formats. */
    const uint32_t shift = count == 3 ? 1 : 0;
    for (uint32_t i = 1; i < count; ++i)
        if (!PlaneHasLayout_(&impl->planes[i], (width + 1) / 2, (height + 1) / 2, (alignment + 1) / 2,
                             uint32_t((uint64_t(left) + shift) >> shift), uint32_t((uint64_t(right) + shift) >> shift),
                             uint32_t((uint64_t(top) + shift) >> shift),
                             uint32_t((uint64_t(bottom) + shift) >> shift)))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelVideoFrameHasRoom(const ZelVideoFrame* frame, uint32_t width, uint32_t height)
{
    const ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
    uint32_t count;
    uint32_t bytesPerPixel;
    ZelBool compressed;
    if (impl == NULL ||
        !ZelVideoFrameFormatGetPlaneInfo_(impl->media.format.code, &count, &bytesPerPixel, &compressed) ||
        compressed || bytesPerPixel == 0 || impl->planeCount < count)
        return ZEL_FALSE;
    if (!PlaneHasRoom_(&impl->planes[0], uint64_t(width) * bytesPerPixel, height))
        return ZEL_FALSE;
    for (uint32_t i = 1; i < count; ++i)
        if (!PlaneHasRoom_(&impl->planes[i], count == 2 ? width : width / 2, height / 2))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelVideoFrameMergeInterleavedChroma(ZelVideoFrame* frame)
{
    ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(frame);
    if (impl == NULL || !ZelVideoFrameImplHasStridedPlane(impl))
        return ZEL_TRUE;
    ZelVideoPlane* p = impl->planes;
    if (impl->media.format.code != ZEL_MEDIAFORMAT_I420 || impl->planeCount != 3 || p[0].pixelStride != 1 ||
        p[1].pixelStride != 2 || p[2].pixelStride != 2 || p[1].pitch != p[2].pitch || p[1].width != p[2].width ||
        p[1].height != p[2].height)
        return ZEL_FALSE;
    const uint8_t* u = ZelVideoFrameImplGetPlaneStart(impl, 1);
    const uint8_t* v = ZelVideoFrameImplGetPlaneStart(impl, 2);
    ZelVideoPlane merged;
    uint32_t format;
    if (v == u + 1)
    {
        format = ZEL_MEDIAFORMAT_NV12;
        merged = p[1];
        merged.size = p[1].size + 1 > p[2].size ? p[1].size + 1 : p[2].size;
    }
    else if (u == v + 1)
    {
        format = ZEL_MEDIAFORMAT_NV21;
        merged = p[2];
        merged.size = p[2].size + 1 > p[1].size ? p[2].size + 1 : p[1].size;
    }
    else
        return ZEL_FALSE;
    merged.pixelStride = 1;
    p[1] = merged;
    memset(&p[2], 0, sizeof(p[2]));
    impl->planeCount = 2;
    impl->media.format.code = format;
    return ZEL_TRUE;
}

ZelBool ZelVideoFrameIsPicture(const ZelSharedPtr* frame)
{
    return frame != NULL && frame->object != NULL && frame->deleter == DeleteImpl_;
}

uint32_t ZelVideoFrameGetWidth(const ZelVideoFrame* frame)
{
    return ZelVideoFrameGetImpl(frame)->width;
}

uint32_t ZelVideoFrameGetHeight(const ZelVideoFrame* frame)
{
    return ZelVideoFrameGetImpl(frame)->height;
}

uint32_t ZelVideoFrameGetFormat(const ZelVideoFrame* frame)
{
    return ZelVideoFrameGetImpl(frame)->media.format.code;
}

uint32_t ZelVideoFrameGetPlaneCount(const ZelVideoFrame* frame)
{
    return ZelVideoFrameGetImpl(frame)->planeCount;
}

uint8_t* ZelVideoFrameGetPlaneData(const ZelVideoFrame* frame, uint32_t index)
{
    const ZelVideoPlane* p = GetPlane_(frame, index);
    return p != NULL ? p->data + p->offset : NULL;
}

size_t ZelVideoFrameGetPlaneSize(const ZelVideoFrame* frame, uint32_t index)
{
    return PlaneField_(frame, index, &ZelVideoPlane::size);
}

uint32_t ZelVideoFrameGetPlaneWidth(const ZelVideoFrame* frame, uint32_t index)
{
    return PlaneField_(frame, index, &ZelVideoPlane::width);
}

uint32_t ZelVideoFrameGetPlaneHeight(const ZelVideoFrame* frame, uint32_t index)
{
    return PlaneField_(frame, index, &ZelVideoPlane::height);
}

uint32_t ZelVideoFrameGetPlanePitch(const ZelVideoFrame* frame, uint32_t index)
{
    return PlaneField_(frame, index, &ZelVideoPlane::pitch);
}

uint32_t ZelVideoFrameGetPlaneOffset(const ZelVideoFrame* frame, uint32_t index)
{
    return PlaneField_(frame, index, &ZelVideoPlane::offset);
}

uint32_t ZelVideoFrameGetPlanePixelStride(const ZelVideoFrame* frame, uint32_t index)
{
    return PlaneField_(frame, index, &ZelVideoPlane::pixelStride);
}
