/*
 * Runs an owner's capture turns at a steady pace on one thread and prepares the picture that each
 * turn draws into. The entry given to ZelCaptureThreadStart is to call ZelCaptureThreadRun, whose
 * loop lasts while the owner's state is Started. The owner must therefore leave that state before
 * ZelCaptureThreadStop, which otherwise joins a loop that goes on. The two flags have no lock of
 * their own, so the owner has to keep start, stop and destruct from overlapping.
 */
#include "devices/Platform/ZelCaptureThread.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"

ZelCaptureThread* ZelCaptureThreadConstruct(ZelCaptureThread* capture)
{
    capture->exists = false;
    capture->joinPending = false;
    return ZelBinarySemaphoreConstruct(&capture->wakeUp) != NULL ? capture : NULL;
}

static void JoinPending_(ZelCaptureThread* capture)
{
    if (capture->joinPending && capture->exists)
    {
        ZelThreadDestruct(&capture->thread);
        capture->exists = false;
    }
    capture->joinPending = false;
}

void ZelCaptureThreadDestruct(ZelCaptureThread* capture)
{
    // Joins only a thread that was stopped from its own callback; one still running must be
    // stopped first.
    JoinPending_(capture);
    ZelBinarySemaphoreDestruct(&capture->wakeUp);
}

ZelBool ZelCaptureThreadStart(ZelCaptureThread* capture, const char* name, ZelThreadEntry entry, void* data,
                              int logCategory)
{
    if (ZelCaptureThreadIsCurrent(capture))
    {
        /* Its loop reads the state again once the callback returns. */
        capture->joinPending = false;
        return ZEL_TRUE;
    }
    // The old thread has to be gone before its ZelThread storage is constructed again.
    JoinPending_(capture);
    if (ZelThreadConstruct(&capture->thread, name, ZelThreadGetNormalPriority(), 0, entry, data) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, logCategory, "Unable to construct capture thread");
        return ZEL_FALSE;
    }
    // Set before the thread runs, so that ZelCaptureThreadIsCurrent holds there from its first
    // line.
    capture->exists = true;
    if (!ZelThreadStart(&capture->thread))
    {
        ZelThreadDestruct(&capture->thread);
        capture->exists = false;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelCaptureThreadIsCurrent(const ZelCaptureThread* capture)
{
    return capture->exists && ZelThreadGetCurrent() == &capture->thread ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCaptureThreadIsStoppedHere(const ZelCaptureThread* capture)
{
    return ZelCaptureThreadIsCurrent(capture) && capture->joinPending ? ZEL_TRUE : ZEL_FALSE;
}

void ZelCaptureThreadStop(ZelCaptureThread* capture)
{
    if (!capture->exists)
        return;
    if (ZelCaptureThreadIsCurrent(capture))
    {
        capture->joinPending = true;
        return;
    }
    // Posted before the join, or the join would last until the current deadline.
    ZelBinarySemaphorePost(&capture->wakeUp);
    ZelThreadDestruct(&capture->thread);
    capture->exists = false;
}

void ZelCaptureThreadRun(ZelCaptureThread* capture, void* owner, ZelCaptureThreadGetState getState,
                         ZelCaptureThreadTurn turn, ZelAllocator* allocator)
{
    ZelTime deadline = ZelTimeGetCurrentMonotonicTime();
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, allocator);
    for (;;)
    {
        /* Stopped as well as Stopping ends the thread: nothing but a new start, with a thread of its
           own, follows either. */
        if (getState(owner) != ZEL_WINDOWCAPTURERSTATE_Started)
            break;
        ZelTime interval = turn(owner, &frame);
        if (getState(owner) != ZEL_WINDOWCAPTURERSTATE_Started)
            continue;
        // With an interval of 40 ms and a start at 0, a turn that takes 15 ms waits until 40 and
        // the next until 80. After one that takes 100 ms the deadline of 40 has passed, so the
        // following turns run without a wait until they have caught up.
        deadline += interval;
        ZelBinarySemaphoreWaitUntil(&capture->wakeUp, deadline);
    }
    ZelVideoFrameDestruct(&frame);
    ZEL_TEST_HOOK("ZelCaptureThreadRun");
}

ZelBool ZelCaptureFramePrepare(ZelVideoFrame* frame, uint32_t width, uint32_t height, ZelAllocator* allocator,
                               int logCategory)
{
    if (ZelVideoFrameGetWidth(frame) == width && ZelVideoFrameGetHeight(frame) == height &&
        ZelVideoFrameGetFormat(frame) == ZEL_MEDIAFORMAT_BGRA)
    {
        if (ZelVideoFrameMakeExclusiveDiscard(frame))
            return ZEL_TRUE;
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, logCategory, "Fail to make video frame exclusive.");
        return ZEL_FALSE;
    }
    // A 1920×1080 picture has a stride of 7680 and 8294400 bytes; the size_t cast comes first so
    // that the product is not formed in 32 bits.
    ZelVideoPlane plane = {NULL, (size_t)4 * width * height, width, height, 4 * width, 1, 0};
    ZelVideoFrame fresh;
    if (ZelVideoFrameConstructWithPlanes(&fresh, ZEL_MEDIAFORMAT_BGRA, width, height, &plane, 1, NULL, allocator) ==
        NULL)
        return ZEL_FALSE;
    // After the swap fresh holds the old record, which the destruct lets go.
    ZelBool swapped = ZelSharedPtr_ZelMediaFrameImplSwap(frame, &fresh);
    ZelVideoFrameDestruct(&fresh);
    return swapped;
}
