/*
 * Averages a picture with the one before it when their timestamps lie about one 30 fps interval
 * apart, and keeps the result until it is fetched. AddFrame picks a slot, fills it and marks it
 * pending; GetFrame hands out that slot's frame and info. A slot is reused once no consumer holds
 * its frame, and a change of picture size rebuilds the slots. A NULL slot array marks an object
 * that is not constructed, on which AddFrame does nothing.
 */
#include "Zel/Video/Common/ZelVideoFrameInterpolator.h"

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#include <string.h>

namespace
{

/* An I420 picture of w x h with the margins on every side of each plane, cropped to the picture. */
ZelBool BuildSlot_(ZelVideoFrameInterpolator* in, ZelVideoFrameInterpolatorSlot* slot, uint32_t w, uint32_t h)
{
    ZelVideoPlane planes[3];
    const uint32_t m = in->lumaMargin, c = in->chromaMargin;
    const uint32_t lumaPitch = w + 2 * m, chromaPitch = (w + 1) / 2 + 2 * c;
    // The offset m * (lumaPitch + 1) is m rows down plus m columns in: with w 640 and m 32 the
    // pitch is 704 and the picture starts at 32 * 705 = 22560. The chroma planes do the same with
    // c and halved sizes rounded up, so a width of 5 gets 3 chroma columns.
    ZelVideoPlaneConstruct(&planes[0], NULL, size_t(lumaPitch) * (h + 2 * m), w, h, lumaPitch, m * (lumaPitch + 1));
    for (int i = 1; i < 3; ++i)
        ZelVideoPlaneConstruct(&planes[i], NULL, size_t(chromaPitch) * ((h + 1) / 2 + 2 * c), (w + 1) / 2,
                               (h + 1) / 2, chromaPitch, c * (chromaPitch + 1));
    if (ZelVideoFrameConstructWithPlanes(&slot->frame, ZEL_MEDIAFORMAT_I420, w, h, planes, 3, NULL,
                                         in->allocator) == NULL)
        return ZEL_FALSE;
    if (!ZelVideoFrameCrop(&slot->frame, w, h, 0, 0))
    {
        // The slot is not counted yet, so ReleaseSlots_ would not reach this frame.
        ZelVideoFrameDestruct(&slot->frame);
        return ZEL_FALSE;
    }
    ZelDecodedImageInfoConstruct(&slot->info, 0, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
    return ZEL_TRUE;
}

void ReleaseSlots_(ZelVideoFrameInterpolator* in)
{
    for (uint32_t i = 0; i < in->slotCount; ++i)
        ZelVideoFrameDestruct(&in->slots[i].frame);
    in->slotCount = 0;
}

// Keeps the slots while the size stays the same, else starts afresh with up to four. One is enough
// to go on, since ChooseSlot_ can add more; with none, slotCount stays 0 and the next call tries
// again.
ZelBool SetUpSlots_(ZelVideoFrameInterpolator* in, uint32_t w, uint32_t h)
{
    if (in->slotCount != 0 && w == in->slotWidth && h == in->slotHeight)
        return ZEL_TRUE;
    ReleaseSlots_(in);
    // The remembered picture may have another size and then cannot be averaged with the new one.
    in->hasPrevious = ZEL_FALSE;
    in->slotWidth = in->visibleWidth = w;
    in->slotHeight = in->visibleHeight = h;
    while (in->slotCount < 4 && BuildSlot_(in, &in->slots[in->slotCount], w, h))
        ++in->slotCount;
    return in->slotCount != 0;
}

/* A slot nobody else holds; else a new one; else the oldest, detached from any consumer. */
ZelBool ChooseSlot_(ZelVideoFrameInterpolator* in)
{
    // A count of 1 is the slot's own reference, so no consumer sees its pixels change.
    for (uint32_t i = 0; i < in->slotCount; ++i)
        if (in->slots[i].frame.refCount != NULL &&
            in->slots[i].frame.refCount->useCount.load(std::memory_order_acquire) == 1)
        {
            in->currentSlot = i;
            return ZEL_TRUE;
        }
    if (in->slotCount < ZEL_VIDEO_FRAME_INTERPOLATOR_MAX_SLOTS &&
        BuildSlot_(in, &in->slots[in->slotCount], in->slotWidth, in->slotHeight))
    {
        in->currentSlot = in->slotCount++;
        return ZEL_TRUE;
    }
    uint32_t oldest = 0;
    for (uint32_t i = 1; i < in->slotCount; ++i)
        if (in->slots[i].info.timestamp < in->slots[oldest].info.timestamp)
            oldest = i;
    in->currentSlot = oldest;
    return ZelVideoFrameMakeExclusiveDiscard(&in->slots[oldest].frame);
}

} // namespace

ZelVideoFrameInterpolator* ZelVideoFrameInterpolatorConstruct(ZelVideoFrameInterpolator* interpolator,
                                                              ZelAllocator* allocator, uint32_t lumaMargin,
                                                              uint32_t chromaMargin)
{
    if (interpolator == NULL)
        return NULL;
    memset(interpolator, 0, sizeof(*interpolator));
    interpolator->allocator = allocator;
    interpolator->lumaMargin = lumaMargin;
    interpolator->chromaMargin = chromaMargin;
    const size_t bytes = sizeof(ZelVideoFrameInterpolatorSlot) * ZEL_VIDEO_FRAME_INTERPOLATOR_MAX_SLOTS;
    interpolator->slots = static_cast<ZelVideoFrameInterpolatorSlot*>(ZelAllocatorAllocate(allocator, bytes));
    if (interpolator->slots == NULL)
        return NULL;
    if (ZelVideoFrameConstructDefault(&interpolator->previousFrame, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, interpolator->slots, bytes);
        // NULL makes a later Destruct or AddFrame return at once instead of using the freed array.
        interpolator->slots = NULL;
        return NULL;
    }
    ZelDecodedImageInfoConstructDefault(&interpolator->previousInfo);
    return interpolator;
}

void ZelVideoFrameInterpolatorDestruct(ZelVideoFrameInterpolator* interpolator)
{
    if (interpolator == NULL || interpolator->slots == NULL)
        return;
    // Must come before the deallocation, because it walks the slot array.
    ReleaseSlots_(interpolator);
    ZelAllocatorDeallocate(interpolator->allocator, interpolator->slots,
                           sizeof(ZelVideoFrameInterpolatorSlot) * ZEL_VIDEO_FRAME_INTERPOLATOR_MAX_SLOTS);
    interpolator->slots = NULL;
    ZelVideoFrameDestruct(&interpolator->previousFrame);
    interpolator->hasPrevious = ZEL_FALSE;
    interpolator->pendingCount = 0;
}

void ZelVideoFrameInterpolatorAddFrame(ZelVideoFrameInterpolator* interpolator, const ZelVideoFrame* frame,
                                       const ZelDecodedImageInfo* info)
{
    ZelVideoFrameInterpolator* in = interpolator;
    if (in == NULL || in->slots == NULL || frame == NULL || info == NULL || frame->object == NULL ||
        ZelVideoFrameGetFormat(frame) != ZEL_MEDIAFORMAT_I420)
        return;
    if (!SetUpSlots_(in, ZelVideoFrameGetWidth(frame), ZelVideoFrameGetHeight(frame)))
        return;
    if (in->hasPrevious)
    {
        // Unsigned subtraction survives timestamp wrap-around: from 0xFFFFFF00 to 0x00000AB8 is
        // 3000 ticks. At 90 ticks per millisecond that is 33, inside the range; 1500 ticks give 16
        // and add no picture, and a small step backwards becomes a huge delta that is refused too.
        const uint32_t delta = info->timestamp - in->previousInfo.timestamp;
        if (delta / 90 >= 26 && delta / 90 <= 39)
        {
            if (!ChooseSlot_(in))
                return;
            ZelVideoFrameInterpolatorSlot* slot = &in->slots[in->currentSlot];
            ZelVideoFrameAverageI420Frames_(&in->previousFrame, frame, &slot->frame);
            // Half the delta is rounded up: 3000 adds 1500 to the previous timestamp, 3003 adds
            // 1502.
            ZelDecodedImageInfoConstruct(&slot->info, in->previousInfo.timestamp + ((delta + 1) >> 1), ZEL_TRUE,
                                         ZEL_FALSE, ZEL_TRUE);
            slot->info.displayOrientation = in->previousInfo.displayOrientation < info->displayOrientation
                                                ? in->previousInfo.displayOrientation
                                                : info->displayOrientation;
            // Set, not added to: a picture nobody fetched gives way to this one, so at most one is
            // pending.
            in->pendingCount = 1;
        }
    }
    // The previous picture may be replaced only now, since the averaging above reads it.
    ZelVideoFrameAssign(&in->previousFrame, frame);
    ZelDecodedImageInfoAssign(&in->previousInfo, info);
    in->hasPrevious = ZEL_TRUE;
}

void ZelVideoFrameInterpolatorGetFrame(ZelVideoFrameInterpolator* interpolator, ZelVideoFrame* frame,
                                       ZelDecodedImageInfo* info)
{
    if (interpolator == NULL || interpolator->pendingCount == 0 || frame == NULL || info == NULL)
        return;
    const ZelVideoFrameInterpolatorSlot* slot = &interpolator->slots[interpolator->currentSlot];
    ZelVideoFrameAssign(frame, &slot->frame);
    ZelDecodedImageInfoAssign(info, &slot->info);
    --interpolator->pendingCount;
}

uint32_t ZelVideoFrameInterpolatorGetNumPending(const ZelVideoFrameInterpolator* interpolator)
{
    return interpolator == NULL ? 0 : interpolator->pendingCount;
}

// Forgets only that there is a previous picture; the slots stay for reuse and a pending picture
// can still be fetched.
void ZelVideoFrameInterpolatorReset(ZelVideoFrameInterpolator* interpolator)
{
    if (interpolator != NULL)
        interpolator->hasPrevious = ZEL_FALSE;
}
