#include "api/devices/QuiloLocalSpeakerImpl.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "api/include/quilo/QuiloMediaFormat.h"

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static QuiloLocalSpeakerStreamImpl* Stream_(const QuiloLocalSpeakerStream* stream)
{
    QuiloLocalSpeakerStreamImpl* impl =
        stream != NULL ? static_cast<QuiloLocalSpeakerStreamImpl*>(stream->object) : NULL;
    return impl != NULL && impl->constructed ? impl : NULL;
}

static const char* CStr_(const ZelString* text)
{
    return text != NULL ? ZelStringCStr(text) : "";
}

static void Release_(QuiloLocalSpeakerStreamImpl* impl)
{
    QuiloLocalSpeakerStreamImplDestruct(impl);
}

static ZelBool QuiloLocalSpeakerStreamImplConstructAfterSharedPtr(QuiloLocalSpeakerStreamImpl* impl,
                                                                  const QuiloLocalSpeakerStream* handle,
                                                                  const QuiloLocalSpeaker* speaker,
                                                                  const QuiloParticipant* participant,
                                                                  const QuiloDevice* source, uint32_t mode,
                                                                  ZelAllocator* allocator)
{
    impl->allocator = allocator;
    impl->userValue = 0;
    impl->mode = mode;
    impl->hasParticipant = participant != NULL && participant->object != NULL;
    if (impl->hasParticipant)
        ZelSharedPtrConstructCopy(&impl->participant, participant);
    else
        ZelSharedPtrConstructDefault(&impl->participant);
    ZelSharedPtrConstructCopy(&impl->source, source);
    ZelWeakPtrConstructFromSharedPtr(&impl->self, handle);
    const char* sourceName = CStr_(QuiloDeviceGetName(source));
    ZelBool named = ZelStringConstructDefault(&impl->name, allocator) != NULL;
    if (named)
        named = (impl->hasParticipant ? ZelStringAppendFormatted(&impl->name, "%s - %s",
                                                                 CStr_(QuiloParticipantGetName(&impl->participant)),
                                                                 sourceName)
                                      : ZelStringAppendFormatted(&impl->name, "LOCAL - %s", sourceName)) != NULL;
    if (!named)
    {
        ZelStringDestruct(&impl->name);
        ZelWeakPtrDestruct(&impl->self);
        ZelSharedPtrDestruct(&impl->source);
        ZelSharedPtrDestruct(&impl->participant);
        return ZEL_FALSE;
    }
    ZelSharedPtrConstructCopy(&impl->speaker, speaker);
    ZelMutexConstruct(&impl->lock);
    impl->playbackStream = NULL;
    impl->virtualContext = NULL;
    impl->onVirtual = ZEL_FALSE;
    if (!QuiloLocalSpeakerAddStream_(&impl->speaker, impl))
    {
        ZelMutexDestruct(&impl->lock);
        ZelSharedPtrDestruct(&impl->speaker);
        ZelStringDestruct(&impl->name);
        ZelWeakPtrDestruct(&impl->self);
        ZelSharedPtrDestruct(&impl->source);
        ZelSharedPtrDestruct(&impl->participant);
        return ZEL_FALSE;
    }
    if (impl->playbackStream != NULL)
        ZelAudioPlaybackStreamSetDejitter(impl->playbackStream, impl->hasParticipant ? ZEL_TRUE : ZEL_FALSE);
    impl->constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerStreamConstruct %s", ZelStringCStr(&impl->name));
    return ZEL_TRUE;
}

QuiloLocalSpeakerStream* QuiloLocalSpeakerStreamConstruct(QuiloLocalSpeakerStream* stream,
                                                          const QuiloLocalSpeaker* speaker,
                                                          const QuiloParticipant* participant,
                                                          const QuiloDevice* source, uint32_t mode,
                                                          ZelAllocator* allocator)
{
    if (speaker == NULL || speaker->object == NULL || source == NULL || source->object == NULL)
        return NULL;
    QuiloLocalSpeakerStreamImpl* impl =
        QuiloDeviceObjectNew<QuiloLocalSpeakerStreamImpl, Release_>(stream, allocator);
    if (impl == NULL)
        return NULL;
    if (!QuiloLocalSpeakerStreamImplConstructAfterSharedPtr(impl, stream, speaker, participant, source, mode,
                                                            allocator))
    {
        ZelSharedPtrDestruct(stream);
        return NULL;
    }
    return stream;
}

void QuiloLocalSpeakerStreamImplDestruct(QuiloLocalSpeakerStreamImpl* impl)
{
    if (!impl->constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerStreamDestruct %s", ZelStringCStr(&impl->name));
    QuiloLocalSpeakerRemoveStream_(&impl->speaker, impl);
    ZelMutexDestruct(&impl->lock);
    ZelSharedPtrDestruct(&impl->speaker);
    ZelStringDestruct(&impl->name);
    ZelWeakPtrDestruct(&impl->self);
    ZelSharedPtrDestruct(&impl->source);
    ZelSharedPtrDestruct(&impl->participant);
    impl->constructed = 0;
}

ZelBool QuiloLocalSpeakerStreamPlayAudioFrame(QuiloLocalSpeakerStream* stream, ZelAudioFrame* frame)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL || frame == NULL)
        return ZEL_FALSE;
    ZelBool played = ZEL_FALSE;
    ZelMutexLock(&impl->lock);
    if (impl->playbackStream != NULL)
        played = ZelAudioPlaybackStreamPlayAudioFrame(impl->playbackStream, frame);
    else if (impl->onVirtual)
    {
        QuiloLocalSpeakerImpl* speaker = QuiloLocalSpeakerImpl_(&impl->speaker);
        if (speaker->virtualFrame != NULL)
            speaker->virtualFrame(&impl->speaker, impl->hasParticipant ? &impl->participant : NULL, &impl->source,
                                  speaker->virtualUserData, impl->virtualContext, frame);
        played = ZEL_TRUE;
    }
    ZelMutexUnlock(&impl->lock);
    return played;
}

ZelBool QuiloLocalSpeakerStreamIsForSpeaker(const QuiloLocalSpeakerStream* stream, const QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    return impl != NULL && speaker != NULL && impl->speaker.object == speaker->object;
}

uint32_t QuiloLocalSpeakerStreamGetMode(const QuiloLocalSpeakerStream* stream)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    return impl != NULL ? __atomic_load_n(&impl->mode, __ATOMIC_RELAXED) : 0;
}

void QuiloLocalSpeakerStreamSetMode(QuiloLocalSpeakerStream* stream, uint32_t mode)
{
    if (QuiloLocalSpeakerStreamImpl* impl = Stream_(stream))
        __atomic_store_n(&impl->mode, mode, __ATOMIC_RELAXED);
}

int32_t QuiloLocalSpeakerStreamGetUserValue(const QuiloLocalSpeakerStream* stream)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    return impl != NULL ? impl->userValue : 0;
}

void QuiloLocalSpeakerStreamSetUserValue(QuiloLocalSpeakerStream* stream, int32_t value)
{
    if (QuiloLocalSpeakerStreamImpl* impl = Stream_(stream))
        impl->userValue = value;
}

const ZelString* QuiloLocalSpeakerStreamGetName(const QuiloLocalSpeakerStream* stream)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    return impl != NULL ? &impl->name : NULL;
}

ZelBool QuiloLocalSpeakerStreamGetCapability(const QuiloLocalSpeakerStream* stream, QuiloAudioCapability* out)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    return impl != NULL && QuiloLocalSpeakerGetCapability(&impl->speaker, out);
}

ZelBool QuiloLocalSpeakerStreamReconfigureSpeaker(QuiloLocalSpeakerStream* stream)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    return impl != NULL && QuiloLocalSpeakerScheduleReconfigure_(&impl->speaker);
}

int64_t QuiloLocalSpeakerStreamGetDelay(const QuiloLocalSpeakerStream* stream)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL)
        return 0;
    ZelMutexLock(&impl->lock);
    const int64_t delay = impl->playbackStream != NULL && ZelAudioPlaybackStreamIsStarted(impl->playbackStream)
                              ? ZelAudioPlaybackStreamGetDelay(impl->playbackStream)
                              : 0;
    ZelMutexUnlock(&impl->lock);
    return delay;
}

void QuiloLocalSpeakerStreamDetach(QuiloLocalSpeakerStream* stream)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL)
        return;
    ZelMutexLock(&impl->lock);
    impl->playbackStream = NULL;
    impl->onVirtual = ZEL_FALSE;
    ZelMutexUnlock(&impl->lock);
}

ZelBool QuiloLocalSpeakerGetStreamStats(const QuiloLocalSpeakerStream* stream, QuiloLocalSpeakerStreamStats* stats)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    QuiloAudioCapability capability;
    const ZelBool hasSpeaker = QuiloLocalSpeakerGetCapability(&impl->speaker, &capability);
    ZelBool filled = ZEL_FALSE;
    ZelMutexLock(&impl->lock);
    ZelStringAssign(&stats->name, &impl->name);
    const ZelAudioBufferStatistics* buffer =
        hasSpeaker && impl->playbackStream != NULL && ZelAudioPlaybackStreamIsStarted(impl->playbackStream)
            ? ZelAudioPlaybackStreamGetDebugInfo(impl->playbackStream)
            : NULL;
    if (buffer != NULL)
    {
        stats->delay = (uint64_t)buffer->buffered;
        stats->lowestThreshold = (uint64_t)buffer->thresholds[0];
        stats->lowThreshold = (uint64_t)buffer->thresholds[1];
        stats->highThreshold = (uint64_t)buffer->thresholds[2];
        stats->highestThreshold = (uint64_t)buffer->thresholds[3];
        stats->maxThreshold = (uint64_t)buffer->thresholds[ZEL_AUDIO_BUFFER_THRESHOLDS - 1];
        stats->played = (uint64_t)buffer->played;
        stats->underrun = (uint64_t)buffer->underrun;
        stats->overrun = (uint64_t)buffer->discharged;
        stats->lastPlayed = (uint64_t)buffer->lastFill;
        stats->lastEnergy = buffer->energy;
        stats->sampleRate = capability.sampleRate;
        stats->numberOfChannels = capability.numberOfChannels;
        stats->bitsPerSample = capability.bitsPerSample;
        stats->format = QuiloMediaFormatFromZelMediaFormatCode(capability.mediaFormat);
        filled = ZEL_TRUE;
    }
    ZelMutexUnlock(&impl->lock);
    return filled;
}

ZelAudioPlaybackStream* QuiloLocalSpeakerStreamGetPlaybackStream_(const QuiloLocalSpeakerStream* stream)
{
    QuiloLocalSpeakerStreamImpl* impl = Stream_(stream);
    if (impl == NULL)
        return NULL;
    ZelMutexLock(&impl->lock);
    ZelAudioPlaybackStream* playback = impl->playbackStream;
    ZelMutexUnlock(&impl->lock);
    return playback;
}

/* ---- the speaker's side ---- */

ZelBool QuiloLocalSpeakerAddStream_(QuiloLocalSpeaker* speaker, QuiloLocalSpeakerStreamImpl* stream)
{
    QuiloLocalSpeakerImpl* impl = QuiloLocalSpeakerImpl_(speaker);
    if (impl == NULL || !impl->device.constructed)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->isVirtual)
    {
        stream->virtualContext =
            impl->virtualStreamAdded != NULL
                ? impl->virtualStreamAdded(speaker, stream->hasParticipant ? &stream->participant : NULL,
                                           &stream->source, impl->virtualUserData)
                : NULL;
        stream->onVirtual = ZEL_TRUE;
    }
    else
    {
        ZelAudioPlaybackStream* playback =
            impl->enabled ? ZelAudioPlaybackDeviceAddStream(impl->playbackDevice, ZelStringCStr(&stream->name), 0)
                          : NULL;
        if (playback == NULL)
        {
            ZelMutexUnlock(&impl->device.stateLock);
            return ZEL_FALSE;
        }
        stream->playbackStream = playback;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeaker %s, Adding stream %s ", QuiloDeviceObjectName(&impl->device),
         ZelStringCStr(&stream->name));
    ZelMutexLock(&impl->device.streamLock);
    ZelListPushBack(&impl->streams, &stream->self);
    ++impl->streamCount;
    ZelMutexUnlock(&impl->device.streamLock);
    QuiloLocalSpeakerScheduleReconfigure_(speaker);
    return ZEL_TRUE;
}

ZelBool QuiloLocalSpeakerRemoveStream_(QuiloLocalSpeaker* speaker, QuiloLocalSpeakerStreamImpl* stream)
{
    QuiloLocalSpeakerImpl* impl = QuiloLocalSpeakerImpl_(speaker);
    if (impl == NULL || !impl->device.constructed)
        return ZEL_FALSE;
    const char* name = QuiloDeviceObjectName(&impl->device);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerRemoveStream %s (%s) ", name, ZelStringCStr(&stream->name));
    ZelMutexLock(&impl->device.stateLock);
    if (impl->isVirtual)
    {
        if (impl->virtualStreamRemoved != NULL && stream->onVirtual)
            impl->virtualStreamRemoved(speaker, stream->hasParticipant ? &stream->participant : NULL,
                                       &stream->source, impl->virtualUserData, stream->virtualContext);
    }
    else
    {
        ZelMutexLock(&stream->lock);
        ZelAudioPlaybackStream* playback = stream->playbackStream;
        stream->playbackStream = NULL;
        ZelMutexUnlock(&stream->lock);
        if (!impl->enabled || playback == NULL)
        {
            ZelMutexUnlock(&impl->device.stateLock);
            return ZEL_FALSE;
        }
        ZelAudioPlaybackDeviceRemoveStream(impl->playbackDevice, playback);
    }
    ZelMutexUnlock(&impl->device.stateLock);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeaker %s, Removing stream %s ", name, ZelStringCStr(&stream->name));
    ZelMutexLock(&impl->device.streamLock);
    if (impl->streamCount == 0)
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalSpeaker %s, Speaker stream mismatch %s ", name,
             ZelStringCStr(&stream->name));
    else
    {
        for (ZelListNode<ZelWeakPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
            if (n->element.object == stream)
            {
                ZelListErase(&impl->streams, n);
                break;
            }
        --impl->streamCount;
    }
    ZelMutexUnlock(&impl->device.streamLock);
    QuiloLocalSpeakerScheduleReconfigure_(speaker);
    return ZEL_TRUE;
}
