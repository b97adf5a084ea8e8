#include "devices/ZelAudioFileCapturer.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTime.h"
#include "audio/ZelAudioUtils.h"

#include <string.h>

std::atomic<int> gZelLogAudioFileCapturerLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelLogAudioFileCapturerLogCategory, __VA_ARGS__)

static const uint32_t kReadMs_ = 20;
static const uint32_t kRingMs_ = 2000;
static const ZelTime kMs_ = 1000000;

enum
{
    kIdle_ = 3,
    kStarting_ = 0,
    kRunning_ = 1,
    kStopping_ = 2
};

ZelBool ZelAudioFileCapturerInitialize(void)
{
    gZelLogAudioFileCapturerLogCategory = ZelLogRegisterCategory("ZelLogAudioFileCapturer", "Reads audio frames from file");
    return gZelLogAudioFileCapturerLogCategory >= 0;
}

void ZelAudioFileCapturerUninitialize(void)
{
    gZelLogAudioFileCapturerLogCategory = -1;
}

ZelAudioFileCapturer* ZelAudioFileCapturerConstruct(ZelAudioFileCapturer* capturer, ZelAllocator* allocator)
{
    capturer->allocator = allocator;
    capturer->state.store(kIdle_);
    capturer->frameCallback = NULL;
    capturer->endCallback = NULL;
    capturer->callbackData = NULL;
    capturer->packetInterval = 20;
    capturer->processingAvailable = 0;
    capturer->loop = 0;
    capturer->meanPause = 0;
    ZelMediaFormatConstructCStr(&capturer->format, "fl32");
    if (ZelMutexConstruct(&capturer->lock) == NULL)
        return NULL;
    if (ZelStringConstructDefault(&capturer->fileName, allocator) == NULL ||
        ZelBinarySemaphoreConstruct(&capturer->wakeUp) == NULL)
    {
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    return capturer;
}

void ZelAudioFileCapturerDestruct(ZelAudioFileCapturer* capturer)
{
    ZelAudioFileCapturerStop(capturer);
    ZelBinarySemaphoreDestruct(&capturer->wakeUp);
    ZelStringDestruct(&capturer->fileName);
    ZelMutexDestruct(&capturer->lock);
}

/* A handle of one's own to a factory's frame; false when the factory has none. A read frame that
   cannot be had is only retried, so that one goes unlogged. */
static ZelBool TakeFrame_(ZelAudioFrameFactory* factory, ZelAudioFrame* frame, ZelBool logged = ZEL_TRUE)
{
    ZelAudioFrame* factoryFrame = ZelAudioFrameFactoryGetFrame(factory);
    if (factoryFrame == NULL)
    {
        if (logged)
            LOG_(ZEL_LOGLEVEL_WARNING, "factory frame is null.");
        return ZEL_FALSE;
    }
    if (ZelAudioFrameConstructCopy(frame, factoryFrame) == NULL)
    {
        if (logged)
            LOG_(ZEL_LOGLEVEL_ERROR, "unable to construct copy factory frame.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

typedef struct Pass_
{
    ZelTime next;    /* when the next packet may leave */
    ZelTime elapsed; /* "elapsedTime" of the next frame */
    ZelBool more;
    uint32_t silence; /* packets of silence before the next pass */
} Pass_;

/* Hands a packet on and keeps the pace: the wait ends early when Stop posts. */
static void Deliver_(ZelAudioFileCapturer* capturer, Pass_* pass, ZelAudioFrame* packet)
{
    capturer->frameCallback(capturer, packet, capturer->callbackData);
    LOG_(ZEL_LOGLEVEL_DEBUG, "Audio file capturer callback called");
    pass->next += (ZelTime)capturer->packetInterval * kMs_;
    while (capturer->state.load() != kStopping_ && ZelTimeGetCurrentMonotonicTime() < pass->next)
        ZelBinarySemaphoreWaitUntil(&capturer->wakeUp, pass->next);
}

static void MeasureFrame_(ZelAudioFileCapturer* capturer, ZelAudioFrame* frame, ZelBool isFloat)
{
    const uint32_t n = ZelAudioFrameGetNumberOfSamples(frame);
    const uint32_t channels = ZelAudioFrameGetNumberOfChannels(frame);
    int32_t energy;
    if (isFloat && capturer->processingAvailable)
    {
        ZelBool ready = ZEL_FALSE;
        if (!ZelAudioProcessingInputCaptureData(&capturer->processing, frame) ||
            !ZelAudioProcessingOutputCaptureData(&capturer->processing, frame, &ready))
            LOG_(ZEL_LOGLEVEL_ERROR, "file capturer %s: unable to output capture data from processing.",
                 ZelStringCStr(&capturer->fileName));
        energy = ZelAudioUtilsGetEnergyFloat(static_cast<const float*>(ZelAudioFrameGetBuffer(frame)), n, channels,
                                             ZEL_TRUE);
    }
    else if (isFloat)
    {
        energy = ZelAudioUtilsGetEnergyFloat(static_cast<const float*>(ZelAudioFrameGetBuffer(frame)), n, channels,
                                             ZEL_TRUE);
        ZelAudioFrameSetSpeechDetected(frame, ZEL_FALSE);
    }
    else
    {
        energy = ZelAudioUtilsGetEnergyInt16(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(frame)), n, channels,
                                             ZEL_TRUE);
        ZelAudioFrameSetSpeechDetected(frame, ZEL_FALSE);
    }
    ZelAudioFrameSetEnergy(frame, energy);
}

/* Reads the file until the ring holds a packet or the file ends. */
static void Refill_(ZelAudioFileCapturer* capturer, Pass_* pass, ZelAudioFrame* readFrame, ZelBool isFloat)
{
    while (ZelAudioRingBufferIsEmpty(&capturer->ringBuffer) && pass->more && capturer->state.load() != kStopping_)
    {
        if (!ZelAudioWaveFileReaderFillAudioFrame(&capturer->reader, readFrame, &pass->more))
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "can't read from audio wave file reader.");
            pass->more = ZEL_FALSE;
            return;
        }
        ZelMediaFrameSetElapsedTimeAndTimestamp(readFrame, pass->elapsed, ZelTimeGetCurrentMonotonicTime());
        pass->elapsed += (ZelTime)kReadMs_ * kMs_;
        MeasureFrame_(capturer, readFrame, isFloat);
        ZelBool ready = ZEL_FALSE;
        if (!ZelAudioFrameRepacketizerInputAudioFrame(&capturer->repacketizer, readFrame, &ready))
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "unable to input audio frame to repacketizer.");
            continue;
        }
        while (ready)
        {
            ZelAudioFrame packet;
            if (!TakeFrame_(&capturer->packetFactory, &packet))
                break;
            if (!ZelAudioFrameRepacketizerFillAudioFrame(&capturer->repacketizer, &packet, &ready))
            {
                LOG_(ZEL_LOGLEVEL_WARNING, "unable to fill audio frame from repacketizer.");
                ready = ZEL_FALSE;
            }
            else
            {
                ZelBool full = ZEL_FALSE;
                if (!ZelAudioRingBufferInsertAudioFrame(&capturer->ringBuffer, &packet, &full) || full)
                    LOG_(ZEL_LOGLEVEL_WARNING, "unable to insert audio frame to ring buffer.");
            }
            ZelAudioFrameDestruct(&packet);
        }
    }
}

static uint32_t ZelAudioFileCapturerThread_(ZelThread* thread, void* data)
{
    (void)thread;
    ZelAudioFileCapturer* capturer = static_cast<ZelAudioFileCapturer*>(data);
    const uint32_t rate = ZelAudioWaveFileReaderGetSampleRate(&capturer->reader);
    const uint32_t channels = ZelAudioWaveFileReaderGetNumberOfChannels(&capturer->reader);
    const ZelMediaFormat fileFormat = *ZelAudioWaveFileReaderGetFormat(&capturer->reader);
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    const ZelBool isFloat = ZelMediaFormatEqual(&fileFormat, &fl32);
    const uint32_t interval = capturer->packetInterval;
    if (ZelAudioFrameFactoryConstruct(&capturer->readFrameFactory, rate, channels, &fileFormat,
                                      rate * channels * kReadMs_ / 1000, "file read", capturer->allocator) == NULL)
        return 1;
    uint32_t result = 1;
    if (ZelAudioFrameRepacketizerConstruct(&capturer->repacketizer, &capturer->format, rate, channels, interval,
                                           capturer->allocator) != NULL)
    {
        if (ZelAudioRingBufferConstruct(&capturer->ringBuffer, rate, channels, &capturer->format, interval, kRingMs_,
                                        "file capturer", capturer->allocator) != NULL)
        {
            if (ZelAudioFrameFactoryConstruct(&capturer->packetFactory, rate, channels, &capturer->format,
                                              rate * channels * interval / 1000, "file packets",
                                              capturer->allocator) != NULL)
            {
                result = 0;
                Pass_ pass = {ZelTimeGetCurrentMonotonicTime(), 0, ZEL_TRUE, 0};
                while (capturer->state.load() != kStopping_ && result == 0)
                {
                    ZelAudioFrame readFrame;
                    if (!TakeFrame_(&capturer->readFrameFactory, &readFrame, ZEL_FALSE))
                        continue;
                    ZelBool delivered = ZEL_FALSE;
                    ZelAudioFrame packet;
                    if (pass.silence > 0)
                    {
                        if (!TakeFrame_(&capturer->packetFactory, &packet))
                            result = 1;
                        else
                        {
                            memset(ZelAudioFrameGetBuffer(&packet), 0, ZelAudioFrameGetDataSize(&packet));
                            ZelMediaFrameSetElapsedTimeAndTimestamp(&packet, pass.elapsed,
                                                                    ZelTimeGetCurrentMonotonicTime());
                            pass.elapsed += (ZelTime)interval * kMs_;
                            ZelAudioFrameSetSpeechDetected(&packet, ZEL_FALSE);
                            --pass.silence;
                            Deliver_(capturer, &pass, &packet);
                            delivered = ZEL_TRUE;
                            ZelAudioFrameDestruct(&packet);
                        }
                    }
                    else
                    {
                        Refill_(capturer, &pass, &readFrame, isFloat);
                        if (!TakeFrame_(&capturer->packetFactory, &packet))
                            result = 1;
                        else
                        {
                            ZelBool empty = ZEL_TRUE;
                            if (ZelAudioRingBufferReadAudioFrame(&capturer->ringBuffer, &packet, &empty) && !empty)
                            {
                                Deliver_(capturer, &pass, &packet);
                                delivered = ZEL_TRUE;
                            }
                            ZelAudioFrameDestruct(&packet);
                        }
                    }
                    ZelAudioFrameDestruct(&readFrame);
                    if (result != 0 || pass.more || delivered || capturer->state.load() == kStopping_)
                        continue;
                    if (capturer->endCallback != NULL)
                        capturer->endCallback(capturer, capturer->callbackData);
                    if (!capturer->loop)
                        break;
                    if (!ZelAudioWaveFileReaderRewind(&capturer->reader))
                    {
                        /* Without a rewind the loop would meet the end again at once, forever. */
                        LOG_(ZEL_LOGLEVEL_ERROR, "can't rewind wave file reader.");
                        result = 1;
                        break;
                    }
                    pass.more = ZEL_TRUE;
                    if (capturer->meanPause != 0)
                        pass.silence = (uint32_t)(ZelRandomGeneratorGetExponential(ZelRandomGetDefaultGenerator(),
                                                                                   (double)capturer->meanPause) *
                                                  1000.0 / interval);
                    if (!ZelAudioFrameRepacketizerReset(&capturer->repacketizer))
                    {
                        LOG_(ZEL_LOGLEVEL_ERROR, "unable to reset frame repacketizer.");
                        result = 1;
                        break;
                    }
                }
                ZelAudioFrameFactoryDestruct(&capturer->packetFactory);
            }
            ZelAudioRingBufferDestruct(&capturer->ringBuffer);
        }
        ZelAudioFrameRepacketizerDestruct(&capturer->repacketizer);
    }
    ZelAudioFrameFactoryDestruct(&capturer->readFrameFactory);
    return result;
}

ZelBool ZelAudioFileCapturerStart(ZelAudioFileCapturer* capturer, const char* fileName,
                                  ZelAudioFileCapturerFrameCallback frameCallback,
                                  ZelAudioFileCapturerEndCallback endCallback, uint32_t packetInterval,
                                  const ZelMediaFormat* format, ZelBool loop, uint32_t meanPause, void* callbackData)
{
    if (packetInterval == 0 || packetInterval % 10 != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "packetization rate should be a multiple of 10 ms.");
        return ZEL_FALSE;
    }
    ZelMutexHold hold(&capturer->lock);
    if (capturer->state.load() != kIdle_)
        return ZEL_FALSE;
    capturer->state.store(kStarting_);
    ZelMediaFormat fl32;
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ZelMediaFormatConstructCStr(&in16, "in16");
    if (format == NULL || (!ZelMediaFormatEqual(format, &fl32) && !ZelMediaFormatEqual(format, &in16)))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "invalid media format for file capturer.");
        capturer->state.store(kIdle_);
        return ZEL_FALSE;
    }
    if (fileName == NULL || frameCallback == NULL)
    {
        capturer->state.store(kIdle_);
        return ZEL_FALSE;
    }
    capturer->format = *format;
    if (ZelStringAssignCStr(&capturer->fileName, fileName) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct filename string.");
        capturer->state.store(kIdle_);
        return ZEL_FALSE;
    }
    capturer->frameCallback = frameCallback;
    capturer->endCallback = endCallback;
    capturer->loop = loop ? 1 : 0;
    capturer->meanPause = meanPause;
    capturer->callbackData = callbackData;
    capturer->packetInterval = packetInterval;
    if (ZelAudioWaveFileReaderConstruct(&capturer->reader, &capturer->fileName, kReadMs_, capturer->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct audio wave file reader.");
        capturer->state.store(kIdle_);
        return ZEL_FALSE;
    }
    const ZelMediaFormat* fileFormat = ZelAudioWaveFileReaderGetFormat(&capturer->reader);
    if (!ZelMediaFormatEqual(fileFormat, &fl32))
        LOG_(ZEL_LOGLEVEL_WARNING, "audio file format is not fl32, speech detected bit will not be valid.");
    capturer->processingAvailable = 0;
    if (ZelMediaFormatEqual(fileFormat, &fl32))
    {
        capturer->processingAvailable =
            ZelAudioProcessingConstruct(&capturer->processing, ZelAudioWaveFileReaderGetSampleRate(&capturer->reader),
                                        ZelAudioWaveFileReaderGetNumberOfChannels(&capturer->reader), &fl32, kReadMs_,
                                        ZEL_TRUE, fileName, capturer->allocator) != NULL;
        if (capturer->processingAvailable)
        {
            /* The chain only measures here: noise and voice activity. */
            ZelAudioProcessingSetSpecialVoiceProcessing(&capturer->processing, ZEL_FALSE);
            ZelAudioProcessingSetVoiceProcessing(&capturer->processing, ZEL_FALSE);
            ZelAudioProcessingSetAutoGain(&capturer->processing, ZEL_FALSE);
        }
        else
            LOG_(ZEL_LOGLEVEL_WARNING, "can't start audio processing.");
    }
    while (ZelBinarySemaphoreWait(&capturer->wakeUp, 0))
    {
    }
    ZelBool ok = ZelThreadConstruct(&capturer->thread, "Audio File Capturer", ZelThreadGetNormalPriority(), 0,
                                    ZelAudioFileCapturerThread_, capturer) != NULL;
    if (ok)
    {
        capturer->state.store(kRunning_);
        if (!ZelThreadStart(&capturer->thread))
        {
            ZelThreadDestruct(&capturer->thread);
            ok = ZEL_FALSE;
        }
    }
    if (!ok)
    {
        if (capturer->processingAvailable)
            ZelAudioProcessingDestruct(&capturer->processing);
        capturer->processingAvailable = 0;
        ZelAudioWaveFileReaderDestruct(&capturer->reader);
        capturer->state.store(kIdle_);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelAudioFileCapturerStop(ZelAudioFileCapturer* capturer)
{
    ZelMutexLock(&capturer->lock);
    if (capturer->state.load() != kRunning_)
    {
        ZelMutexUnlock(&capturer->lock);
        return;
    }
    capturer->state.store(kStopping_);
    ZelMutexUnlock(&capturer->lock);
    ZelBinarySemaphorePost(&capturer->wakeUp);
    ZelThreadJoin(&capturer->thread);
    ZelThreadDestruct(&capturer->thread);
    if (capturer->processingAvailable)
        ZelAudioProcessingDestruct(&capturer->processing);
    capturer->processingAvailable = 0;
    ZelAudioWaveFileReaderDestruct(&capturer->reader);
    capturer->state.store(kIdle_);
}
