#ifndef API_DEVICES_QUILOVIDEOFRAMEIMAGE_H
#define API_DEVICES_QUILOVIDEOFRAMEIMAGE_H

/* Frames as images an application shows directly: a top-down 32-bit BMP, and that BMP as a data URI. */

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

/* out is constructed here; false, with nothing left in out, when the frame cannot become BGRA. */
ZelBool QuiloVideoFrameToBmp_(ZelDataBuffer* out, const ZelVideoFrame* frame, ZelAllocator* allocator);
/* "data:image/bmp;base64,..." assigned to out (a constructed string). */
ZelBool QuiloVideoFrameToDataUri_(const ZelVideoFrame* frame, ZelString* out, ZelAllocator* allocator);

#endif
