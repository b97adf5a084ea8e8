/*
 * Starts and stops a local microphone as demand for its audio changes, and carries each captured
 * frame to the streams and the application. Reconfigure decides whether the device should run,
 * then starts or stops it under the state lock and raises the matching event after releasing that
 * lock. For a hardware source, the capturer callback sends a frame straight to the remote and
 * local speaker streams, then queues it for a sender thread that runs the frame callback and the
 * energy update. A virtual source uses the application's start and stop functions instead and gets
 * no sender thread. Stream lists are walked under the separate stream lock.
 */
#include "api/devices/QuiloLocalMicrophoneImpl.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"

// A macro rather than a function, so that file, line and function name are those of the place that
// logs.
#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static const char* Name_(const QuiloLocalMicrophoneImpl* impl)
{
    return QuiloDeviceObjectName(&impl->device);
}

/* ---- sender thread ---- */

static uint32_t QuiloLocalMicrophoneSenderThread_(ZelThread*, void* data)
{
    // The thread is handed a weak pointer and turns it into a strong one for as long as it runs,
    // so the implementation and its FIFO outlive the loop. If the microphone is already gone, the
    // thread ends at once.
    QuiloLocalMicrophone microphone;
    if (ZelSharedPtrConstructFromWeakPtr(&microphone, static_cast<const ZelWeakPtr*>(data)) == NULL)
        return 0;
    QuiloLocalMicrophoneImpl* impl = QuiloLocalMicrophoneImpl_(&microphone);
    for (;;)
    {
        ZelAudioFrame frame;
        ZelSharedPtrConstructDefault(&frame);
        // A non-zero result ends the loop; stopping the FIFO is how the stop function gets the
        // thread out of here. The frame is constructed anew on each pass and must be destructed on
        // both ways out.
        if (ZelFifoPop(&impl->senderFifo, &frame) != 0)
        {
            ZelSharedPtrDestruct(&frame);
            break;
        }
        QuiloLocalMicrophoneAddAudioFrameAsync(&microphone, &frame);
        ZelSharedPtrDestruct(&frame);
    }
    ZelSharedPtrDestruct(&microphone);
    return 0;
}

// Builds the FIFO, then the thread, then starts it, undoing the earlier steps in reverse if one
// fails, so a false return leaves nothing to clean up. The interval must not be zero because it is
// a divisor; the caller checks that first.
ZelBool QuiloLocalMicrophoneStartSenderThread_(QuiloLocalMicrophoneImpl* impl)
{
    const int64_t interval = impl->capability.frameInterval;
    // Capacity is one second of frames: an interval of 20,000,000 ns gives 1,000,000,000 /
    // 20,000,000 = 50 entries.
    if (ZelFifoConstruct(&impl->senderFifo, (uint32_t)(1000000000LL / interval), impl->device.allocator) == NULL)
        return ZEL_FALSE;
    if (ZelThreadConstruct(&impl->senderThread, "Audio Frame Sender Thread", ZelThreadGetNormalPriority(), 0,
                           QuiloLocalMicrophoneSenderThread_, &impl->device.self) == NULL)
    {
        ZelFifoDestruct(&impl->senderFifo);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&impl->senderThread))
    {
        ZelThreadDestruct(&impl->senderThread);
        ZelFifoDestruct(&impl->senderFifo);
        return ZEL_FALSE;
    }
    impl->senderStarted = ZEL_TRUE;
    return ZEL_TRUE;
}

// Does nothing if the sender is not running, so callers need not check. The order matters:
// stopping the FIFO releases the thread from its pop, the join waits until it has left the loop,
// and only then can the thread and FIFO be destroyed.
void QuiloLocalMicrophoneStopSenderThread_(QuiloLocalMicrophoneImpl* impl)
{
    if (!impl->senderStarted)
        return;
    ZelFifoStop(&impl->senderFifo);
    ZelThreadJoin(&impl->senderThread);
    ZelThreadDestruct(&impl->senderThread);
    ZelFifoDestruct(&impl->senderFifo);
    impl->senderStarted = ZEL_FALSE;
}

/* ---- start ---- */

/* With the state lock held. */
static ZelBool startMicrophone(QuiloLocalMicrophone* microphone, QuiloLocalMicrophoneImpl* impl)
{
    const QuiloAudioCapability* c = &impl->capability;
    char letters[5];
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, c->mediaFormat);
    ZelMediaFormatGetCStr(&format, letters);
    // Nanoseconds to whole milliseconds, rounding down: 20,000,000 becomes 20, and 2,500,000
    // becomes 2.
    const int intervalMs = (int)(c->frameInterval / 1000000);
    ZelBool ok;
    if (impl->isVirtual)
        /* The application's answer counts: a source it could not start is no Started microphone. */
        ok = impl->virtualStart == NULL ||
             impl->virtualStart(microphone, c->sampleRate, c->numberOfChannels, c->mediaFormat,
                                c->frameInterval, impl->virtualUserData);
    else
        /* The FIFO holds one second of frames: an interval below a millisecond would size it past reason. */
        ok = c->frameInterval >= 1000000 && QuiloLocalMicrophoneStartSenderThread_(impl);
    // The sender is already running at this point, so the first frame the capturer delivers finds
    // a FIFO to go into.
    if (ok && !impl->isVirtual &&
        !ZelAudioCapturerStart(impl->capturer, c->sampleRate, c->numberOfChannels, &format,
                               (uint32_t)intervalMs, QuiloLocalMicrophoneCallbackFromZelAudioCapturer,
                               &impl->device.self))
    {
        // The join inside the stop function waits for the application's frame callback to finish.
        // Holding the state lock meanwhile would deadlock if that callback needed it. It is taken
        // again because the caller expects to hold it on return.
        ZelMutexUnlock(&impl->device.stateLock);
        QuiloLocalMicrophoneStopSenderThread_(impl);
        ZelMutexLock(&impl->device.stateLock);
        ok = ZEL_FALSE;
    }
    if (ok)
        LOG_(ZEL_LOGLEVEL_INFO,
             "QuiloLocalMicrophone %s Started with sampleRate: %d channels:%d mediaFormat:%s frameInterval:%d",
             Name_(impl), (int)c->sampleRate, (int)c->numberOfChannels, letters, intervalMs);
    else
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloLocalMicrophone %s failed to start with sampleRate: %d channels:%d mediaFormat:%s frameInterval:%d",
             Name_(impl), (int)c->sampleRate, (int)c->numberOfChannels, letters, intervalMs);
    return ok;
}

/* ---- reconfigure ---- */

/* The speakers are asked outside the stream lock: a speaker's reconfigure takes its own locks and
   may come back to this microphone. */
static void QuiloLocalMicrophoneReconfigureSinks_(QuiloLocalMicrophoneImpl* impl)
{
    ZelList<ZelSharedPtr> speakers;
    ZelListConstructDefault(&speakers, impl->device.allocator);
    // Only the copying happens under the stream lock; the loop below walks the private list.
    ZelMutexLock(&impl->device.streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->localSpeakerStreams);
         n != ZelListEnd(&impl->localSpeakerStreams); n = n->next)
        ZelListPushBack(&speakers, &n->element);
    ZelMutexUnlock(&impl->device.streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&speakers); n != ZelListEnd(&speakers); n = n->next)
        QuiloLocalSpeakerStreamReconfigureSpeaker(&n->element);
    ZelListClear(&speakers);
}

// Compares what is wanted with what is running and makes at most one transition, so calling it
// again with nothing changed starts or stops nothing. The microphone reference taken from the
// arguments must be released on every return after it succeeds.
void QuiloLocalMicrophoneReconfigure(ZelProperties* arguments)
{
    QuiloLocalMicrophone microphone;
    if (!QuiloDeviceObjectFromArguments(arguments, &microphone))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalMicrophoneReconfigure QuiloLocalMicrophone is invalid");
        return;
    }
    QuiloLocalMicrophoneImpl* impl = QuiloLocalMicrophoneImpl_(&microphone);
    if (!impl->device.constructed)
    {
        ZelSharedPtrDestruct(&microphone);
        return;
    }
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool isVirtual = impl->isVirtual;
    ZelMutexUnlock(&impl->device.stateLock);
    ZelMutexLock(&impl->device.streamLock);
    // The device is needed while it has a stream or is selected. Pause stops only a virtual
    // source: a paused hardware microphone keeps capturing, and its frames are dropped in the add
    // functions.
    const ZelBool needed = (!ZelListEmpty(&impl->remoteSpeakerStreams) || !ZelListEmpty(&impl->localSpeakerStreams) ||
                            impl->selectedAdvanced) &&
                           !(isVirtual && impl->paused);
    ZelMutexUnlock(&impl->device.streamLock);
    if (needed)
        QuiloLocalMicrophoneReconfigureSinks_(impl);

    // Stays at -1 when no transition takes place, and then no event is raised.
    int32_t event = -1;
    ZelBool stopSender = ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    // A virtual microphone counts as active even when it is not enabled.
    const ZelBool active = impl->enabled || impl->isVirtual;
    if (active && needed && !impl->started)
    {
        if (!startMicrophone(&microphone, impl))
        {
            ZelMutexUnlock(&impl->device.stateLock);
            QuiloDeviceObjectRaiseEvent(&impl->device, QUILO_DEVICESTATE_ConfigureError);
            ZelSharedPtrDestruct(&microphone);
            return;
        }
        impl->started = ZEL_TRUE;
        event = QUILO_DEVICESTATE_Started;
    }
    else if (active && !needed && impl->started)
    {
        if (impl->isVirtual)
        {
            if (impl->virtualStop != NULL)
                impl->virtualStop(&microphone, impl->virtualUserData);
        }
        else
        {
            // The capturer is stopped before the sender, since its callback pushes into the FIFO
            // that stopping the sender destroys.
            ZelAudioCapturerStop(impl->capturer);
            stopSender = ZEL_TRUE;
        }
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMicrophone %s Stopped", Name_(impl));
        impl->started = ZEL_FALSE;
        event = QUILO_DEVICESTATE_Stopped;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    // Left until the state lock is released, for the same reason as in the failed start: the join
    // may wait on application code.
    if (stopSender)
        QuiloLocalMicrophoneStopSenderThread_(impl);
    if (event >= 0)
        QuiloDeviceObjectRaiseEvent(&impl->device, (QuiloDeviceState)event);
    ZelSharedPtrDestruct(&microphone);
}

/* ---- capture path ---- */

ZelBool QuiloLocalMicrophoneAddAudioFrame(QuiloLocalMicrophone* microphone, ZelAudioFrame* frame)
{
    QuiloLocalMicrophoneImpl* impl = QuiloLocalMicrophoneImpl_(microphone);
    const ZelTime t0 = ZelTimeGetCurrentMonotonicTime();
    // The time allowed for each of the two passes is the frame's own duration; a slower pass
    // cannot keep up with capture. For a 20 ms frame the warning needs 21 ms or more, as 20.9 is
    // cut to 20. Time spent waiting for the lock counts too.
    const int64_t budgetMs = ZelAudioFrameGetDuration(frame) / 1000000;
    if (impl->paused)
        return ZEL_FALSE;
    /* Asked again under the lock that a pause takes after setting the flag: a frame that passed the
       first look while the pause came reaches no stream once the pause has returned. */
    ZelMutexLock(&impl->device.streamLock);
    if (!impl->paused)
        for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteSpeakerStreams);
             n != ZelListEnd(&impl->remoteSpeakerStreams); n = n->next)
            QuiloRemoteSpeakerStreamSendAudioFrame(&n->element, frame);
    ZelMutexUnlock(&impl->device.streamLock);
    const ZelTime t1 = ZelTimeGetCurrentMonotonicTime();
    if ((t1 - t0) / 1000000 > budgetMs)
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalMicrophoneAddAudioFrame Sending to Remote took %lldmsecs",
             (long long)((t1 - t0) / 1000000));
    // The lock is released between the passes and the flag read again, so a pause arriving in
    // between can let a frame reach the remote streams but not the local ones. The result is still
    // true in that case.
    ZelMutexLock(&impl->device.streamLock);
    if (!impl->paused)
        for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->localSpeakerStreams);
             n != ZelListEnd(&impl->localSpeakerStreams); n = n->next)
            QuiloLocalSpeakerStreamPlayAudioFrame(&n->element, frame);
    ZelMutexUnlock(&impl->device.streamLock);
    const ZelTime t2 = ZelTimeGetCurrentMonotonicTime();
    if ((t2 - t1) / 1000000 > budgetMs)
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalMicrophoneAddAudioFrame Sending to Loopback took %lldmsecs",
             (long long)((t2 - t1) / 1000000));
    return ZEL_TRUE;
}

// Runs for each frame the capturer delivers. The data is the weak self pointer given at start, so
// a late call for a destroyed microphone returns without touching it.
void QuiloLocalMicrophoneCallbackFromZelAudioCapturer(ZelAudioCapturer*, ZelAudioFrame* frame, void* data)
{
    QuiloLocalMicrophone microphone;
    if (ZelSharedPtrConstructFromWeakPtr(&microphone, static_cast<const ZelWeakPtr*>(data)) == NULL)
        return;
    QuiloLocalMicrophoneImpl* impl = QuiloLocalMicrophoneImpl_(&microphone);
    QuiloLocalMicrophoneAddAudioFrame(&microphone, frame);
    // When the FIFO refuses a frame, only the frame callback and the energy update miss it; the
    // speaker streams have already been served.
    if (impl->senderStarted && !ZelFifoTryPush(&impl->senderFifo, frame))
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalMicrophoneCallbackFromZelAudioCapturer %s too many frames in the sender frame fifo.",
             Name_(impl));
    ZelSharedPtrDestruct(&microphone);
}

ZelBool QuiloLocalMicrophoneAddAudioFrameAsync(QuiloLocalMicrophone* microphone, ZelAudioFrame* frame)
{
    QuiloLocalMicrophoneImpl* impl = QuiloLocalMicrophoneImpl_(microphone);
    const ZelTime t0 = ZelTimeGetCurrentMonotonicTime();
    if (impl->paused)
        return ZEL_FALSE;
    // Copied to a local so that the pointer tested is the pointer called.
    if (QuiloLocalMicrophoneFrameCallback callback = impl->frameCallback)
        callback(microphone, frame);
    QuiloEndpoint endpoint;
    // The endpoint is held weakly, so the energy update is skipped once it is gone.
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, &impl->device.endpoint) != NULL)
    {
        QuiloEndpointSetLocalAudioEnergy(&endpoint, ZelAudioFrameGetEnergy(frame));
        ZelSharedPtrDestruct(&endpoint);
    }
    // Covers the frame callback and the energy update together, so a slow application callback
    // also sets off this warning.
    const int64_t tookMs = (ZelTimeGetCurrentMonotonicTime() - t0) / 1000000;
    if (tookMs > 100)
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalMicrophoneAddAudioFrame Drawing volume bar took %lldmsecs",
             (long long)tookMs);
    return ZEL_TRUE;
}
