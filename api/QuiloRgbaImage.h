#ifndef API_QUILORGBAIMAGE_H
#define API_QUILORGBAIMAGE_H

/* An application's still picture as a frame the renderers can show. */

#include "Zel/Video/Common/ZelVideoFrame.h"

/* width x height pixels of 4 bytes (R, G, B, A), rows packed. */
typedef struct QuiloRgbaImage
{
    uint32_t width;
    uint32_t height;
    const uint8_t* pixels;
} QuiloRgbaImage;

/* An "RGBA" frame over the image's pixels, not a copy: they must outlive the frame and every copy
   of it. NULL for an image without pixels, of no size, or too large for one frame buffer. */
ZelVideoFrame* QuiloVideoFrameConstructFromRgbaImage(ZelVideoFrame* frame, const QuiloRgbaImage* image,
                                                     ZelAllocator* allocator);

#endif
