/*
 * Brings a frame to the wanted format and upright first, then runs a second conversion that crops
 * and scales it in one go. The options are set back to their defaults before the second pass, so
 * nothing chosen for the first carries over. The frame between the passes is either handed to the
 * caller whole or destructed before the function returns. Both conversions report failure through
 * the same warning.
 */
#include "api/records/QuiloVideoFrameResize.h"

#include "Zel/Os/ZelRectangle.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "api/QuiloClientLog.h"

#include <utility>

// Clears the lowest bit, so odd sizes round down: 641 gives 640, 640 stays as it is, and 1 gives
// 0.
static uint32_t Even_(uint32_t value)
{
    return value & ~1u;
}

ZelBool QuiloVideoFrameResizeFrame(const ZelVideoFrame* in, ZelVideoFrame* out, uint32_t width,
                                   uint32_t height, uint32_t format, ZelBool preserveAspect,
                                   ZelAllocator* allocator)
{
    uint32_t w = ZelVideoFrameGetWidth(in), h = ZelVideoFrameGetHeight(in);
    uint32_t r = 0;
    ZelVideoFrameConvertOptions options;
    ZelVideoFrameConvertOptionsConstructDefault(&options);
    ZelVideoFrame upright;
    if (!ZelVideoFrameConvertOptionsSetOrientationCorrection(in, &options) ||
        !ZelVideoFrameConstructConverted(&upright, format, &options, in, allocator))
        goto fail;
    // When the size already fits, upright passes to out by plain assignment. From then on out owns
    // the picture, so upright must not be destructed here as well.
    if (width == Even_(w) && height == Even_(h))
    {
        *out = upright;
        return ZEL_TRUE;
    }

    w = ZelVideoFrameGetWidth(&upright);
    h = ZelVideoFrameGetHeight(&upright);
    // Quarter turns that add up to a half turn cancel out: 90 + 0 leaves 90 and the box is
    // swapped, 90 + 90 leaves 0 and it is kept.
    r = (ZelVideoFrameGetRotation(&upright) + ZelVideoFrameGetRotationRelativeToApp(&upright)) % 180;
    if (r != 0)
        std::swap(width, height);
    ZelVideoFrameConvertOptionsConstructDefault(&options);
    if (preserveAspect)
    {
        ZelRectangle box = {0, 0, int32_t(width), int32_t(height)};
        // A 1920x1080 picture in a 640x640 box shrinks the box to 640x360, which becomes the
        // scaled size.
        ZelRectangleFitAspectRatio(&box, w, h, ZEL_TRUE);
        options.scaleWidth = Even_(uint32_t(box.right - box.left));
        options.scaleHeight = Even_(uint32_t(box.bottom - box.top));
        // The low bit of w | h is set when either side is odd. A 641x480 picture is cropped to
        // 640x480 before scaling.
        if ((w | h) & 1u)
        {
            options.cropWidth = Even_(w);
            options.cropHeight = Even_(h);
        }
        QUILO_CLIENT_LOG(
            ZEL_LOGLEVEL_DEBUG,
            "QuiloVideoFrameResizeFrame Preserve Orignial Aspect with rotation %d Set Crop to %zux%zu Set "
            "Resize %dx%d",
            int(r), size_t(Even_(w)), size_t(Even_(h)), int(options.scaleWidth), int(options.scaleHeight));
    }
    else
    {
        ZelRectangle crop = {0, 0, int32_t(w), int32_t(h)};
        // Here the box's shape is fitted into the picture, not the other way round: 1920x1080 for
        // a 640x640 box leaves a 1080x1080 crop with left at 420.
        ZelRectangleFitAspectRatio(&crop, width, height, ZEL_TRUE);
        uint32_t cropWidth = Even_(uint32_t(crop.right - crop.left)),
                 cropHeight = Even_(uint32_t(crop.bottom - crop.top));
        if (cropWidth != w || cropHeight != h)
        {
            options.cropWidth = cropWidth;
            options.cropHeight = cropHeight;
            options.cropX = uint32_t(crop.left);
            options.cropY = uint32_t(crop.top);
        }
        options.scaleWidth = Even_(width);
        options.scaleHeight = Even_(height);
        QUILO_CLIENT_LOG(
            ZEL_LOGLEVEL_DEBUG,
            "QuiloVideoFrameResizeFrame Discard Original Aspect with rotation %d Set Crop to %dx%d at %dx%d "
            "Set Resize %zux%zu",
            int(r), int(cropWidth), int(cropHeight), int(crop.left), int(crop.top),
            size_t(options.scaleWidth), size_t(options.scaleHeight));
    }
    {
        // upright is released before the result is looked at, so success and failure both leave it
        // destructed exactly once.
        ZelVideoFrame* resized = ZelVideoFrameConstructConverted(out, format, &options, &upright, allocator);
        ZelVideoFrameDestruct(&upright);
        if (resized)
            return ZEL_TRUE;
    }
fail:
    QUILO_CLIENT_LOG(
        ZEL_LOGLEVEL_WARNING,
        "QuiloVideoFrameResizeFrame Failed with rotation %d width/height %zux%zu image width/hegiht %zux%zu",
        int(r), size_t(width), size_t(height), size_t(w), size_t(h));
    return ZEL_FALSE;
}
