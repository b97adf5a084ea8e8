#ifndef DEVICES_PLATFORM_ZELCAPTURETHREAD_H
#define DEVICES_PLATFORM_ZELCAPTURETHREAD_H

#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "devices/ZelWindowCapturer.h"

/* The fixed-rate thread of a window or desktop capturer. A stop made on the thread itself (from
   its frame callback) cannot wait for it: the join is then left to the next start or the destruct. */
typedef struct ZelCaptureThread
{
    ZelThread thread;
    bool exists;
    bool joinPending;
    ZelBinarySemaphore wakeUp; /* posted by a stop to cut the wait short */
} ZelCaptureThread;

ZelCaptureThread* ZelCaptureThreadConstruct(ZelCaptureThread* capture);
void ZelCaptureThreadDestruct(ZelCaptureThread* capture);
/* Started again on the thread itself, after a stop there, the running thread goes on as the new one. */
ZelBool ZelCaptureThreadStart(ZelCaptureThread* capture, const char* name, ZelThreadEntry entry, void* data,
                              int logCategory);
void ZelCaptureThreadStop(ZelCaptureThread* capture);
/* Whether the caller is the capture thread (its frame callback). */
ZelBool ZelCaptureThreadIsCurrent(const ZelCaptureThread* capture);
/* Whether the caller is the capture thread and the pending stop was made there: only then may a start
   there take the running thread over, as after another thread's stop that thread waits for its end. */
ZelBool ZelCaptureThreadIsStoppedHere(const ZelCaptureThread* capture);

/* The fixed-rate schedule, run on the capture thread while the owner is Started: each turn captures and
   delivers into the thread's frame and gives the interval to the next deadline, which advances from the
   thread's start whatever a turn cost. */
typedef ZelWindowCapturerState (*ZelCaptureThreadGetState)(void* owner);
typedef ZelTime (*ZelCaptureThreadTurn)(void* owner, ZelVideoFrame* frame);
void ZelCaptureThreadRun(ZelCaptureThread* capture, void* owner, ZelCaptureThreadGetState getState,
                         ZelCaptureThreadTurn turn, ZelAllocator* allocator);

/* Makes the frame an exclusive "BGRA" picture of width×height, reusing its record when the size is
   unchanged; its old pixels are not kept. */
ZelBool ZelCaptureFramePrepare(ZelVideoFrame* frame, uint32_t width, uint32_t height, ZelAllocator* allocator,
                               int logCategory);

#endif
