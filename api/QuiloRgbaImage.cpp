/*
 * Wraps packed RGBA pixels in a single-plane video frame without copying them, after checking that
 * there are pixels and that their byte count fits the frame's 32-bit size.
 */
#include "api/QuiloRgbaImage.h"

ZelVideoFrame* QuiloVideoFrameConstructFromRgbaImage(ZelVideoFrame* frame, const QuiloRgbaImage* image,
                                                     ZelAllocator* allocator)
{
    if (image == NULL || image->pixels == NULL || image->width == 0 || image->height == 0)
        return NULL;
    /* The frame's buffer size is 32-bit. */
    const uint64_t pitch = (uint64_t)image->width * 4;
    const uint64_t size = pitch * image->height;
    // 1920 x 1080 needs 7680 * 1080 = 8294400 bytes and passes; 32768 x 32768 needs 4294967296,
    // one more than UINT32_MAX, and gives NULL.
    if (size > UINT32_MAX)
        return NULL;
    uint8_t* pixels = const_cast<uint8_t*>(image->pixels);
    ZelVideoPlane plane;
    ZelVideoPlaneConstruct(&plane, pixels, (size_t)size, image->width, image->height, (uint32_t)pitch, 0);
    plane.pixelStride = 4;
    return ZelVideoFrameConstructWithExternalBufferAndPlanes(frame, ZEL_MEDIAFORMAT_RGBA, pixels, (uint32_t)size,
                                                             NULL, NULL, image->width, image->height, &plane, 1,
                                                             NULL, allocator);
}
