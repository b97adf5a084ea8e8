#ifndef API_RECORDS_QUILOVIDEOFRAMERESIZE_H
#define API_RECORDS_QUILOVIDEOFRAMERESIZE_H

#include "Zel/Video/Common/ZelVideoFrame.h"

/* Converts in to format upright (undoing its recorded rotation and mirror), then brings it to width x
   height (swapped when the picture lies on its side to the application). With preserveAspect the
   picture keeps its shape inside that box; without, its centre is cropped to the box's shape. Sizes
   come out even. A frame already of the box's size is only converted. On failure out is left
   unconstructed and false is returned. */
ZelBool QuiloVideoFrameResizeFrame(const ZelVideoFrame* in, ZelVideoFrame* out, uint32_t width,
                                   uint32_t height, uint32_t format, ZelBool preserveAspect,
                                   ZelAllocator* allocator);

#endif
