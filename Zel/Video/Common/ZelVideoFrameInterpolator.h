#ifndef ZEL_VIDEO_COMMON_ZELVIDEOFRAMEINTERPOLATOR_H
#define ZEL_VIDEO_COMMON_ZELVIDEOFRAMEINTERPOLATOR_H

/* Sits behind a decoder: when two consecutive I420 pictures are 26 to 39 ms apart it makes the
   picture half-way between them, so that the decoder can output twice as many. One thread at a time. */
#include "Zel/Video/Common/ZelDecodedImageInfo.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

#define ZEL_VIDEO_FRAME_INTERPOLATOR_MAX_SLOTS 10

typedef struct ZelVideoFrameInterpolatorSlot
{
    ZelDecodedImageInfo info;
    ZelVideoFrame frame;
} ZelVideoFrameInterpolatorSlot;

typedef struct ZelVideoFrameInterpolator
{
    uint32_t slotCount;
    ZelVideoFrameInterpolatorSlot* slots; /* room for ZEL_VIDEO_FRAME_INTERPOLATOR_MAX_SLOTS */
    uint32_t currentSlot;
    ZelDecodedImageInfo previousInfo;
    ZelVideoFrame previousFrame;
    ZelBool hasPrevious;
    uint32_t slotWidth;
    uint32_t slotHeight;
    uint32_t visibleWidth;
    uint32_t visibleHeight;
    uint32_t lumaMargin;
    uint32_t chromaMargin;
    uint32_t pendingCount;
    ZelAllocator* allocator;
} ZelVideoFrameInterpolator;

ZelVideoFrameInterpolator* ZelVideoFrameInterpolatorConstruct(ZelVideoFrameInterpolator* interpolator,
                                                              ZelAllocator* allocator, uint32_t lumaMargin,
                                                              uint32_t chromaMargin);
void ZelVideoFrameInterpolatorDestruct(ZelVideoFrameInterpolator* interpolator);
void ZelVideoFrameInterpolatorAddFrame(ZelVideoFrameInterpolator* interpolator, const ZelVideoFrame* frame,
                                       const ZelDecodedImageInfo* info);
/* Hands out the pending picture, if any; the outputs are left alone otherwise. */
void ZelVideoFrameInterpolatorGetFrame(ZelVideoFrameInterpolator* interpolator, ZelVideoFrame* frame,
                                       ZelDecodedImageInfo* info);
uint32_t ZelVideoFrameInterpolatorGetNumPending(const ZelVideoFrameInterpolator* interpolator);
/* The next picture offered is not interpolated. */
void ZelVideoFrameInterpolatorReset(ZelVideoFrameInterpolator* interpolator);

#endif
