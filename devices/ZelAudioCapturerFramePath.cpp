#include "devices/ZelAudioCapturer.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "audio/ZelAudioUtils.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioCapturerLogCategory, __VA_ARGS__)

static const ZelTime kSecond_ = 1000000000;
static const ZelTime kReportPeriod_ = 10 * kSecond_;

static const char* Name_(const ZelAudioCapturer* capturer)
{
    return ZelStringCStr(&capturer->name);
}

static const char* Id_(const ZelAudioCapturer* capturer)
{
    return ZelStringCStr(&capturer->id);
}

static void PutLe_(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = (uint8_t)(value >> (8 * i));
}

ZelBool ZelAudioCapturerAddSamples(ZelAudioCapturer* capturer, const void* data, uint32_t n,
                                   const ZelMediaFormat* format, ZelTime captureTimestamp)
{
    (void)format;
    const ZelTime t0 = ZelTimeGetCurrentMonotonicTime();
    if (capturer->guard.load() != 0)
        return ZEL_TRUE;
    const uint64_t perSecond = (uint64_t)capturer->deviceChannels * capturer->deviceRate;
    if (perSecond == 0)
        return ZEL_FALSE;
    const ZelTime duration = (ZelTime)((uint64_t)n * kSecond_ / perSecond);
    if (capturer->running.load())
    {
        if (capturer->lastDeliveryTime != 0)
        {
            const ZelTime expected = (ZelTime)((uint64_t)n * 1000 / perSecond) * 1000000;
            const ZelTime elapsed = ZelTimeSubtractClamped(t0, capturer->lastDeliveryTime);
            if (elapsed > 3 * expected)
                LOG_(ZEL_LOGLEVEL_DEBUG, "Audio capturer %s (%s) delayed for %lld ms.", Name_(capturer), Id_(capturer),
                     (long long)((elapsed - expected) / 1000000));
        }
        if (capturer->rateMeasurementStart == 0)
        {
            capturer->rateMeasurementStart = t0;
            capturer->samplesSinceMeasurementStart = 0;
        }
        else if (t0 - capturer->rateMeasurementStart > kReportPeriod_)
        {
            const uint64_t rate = (uint64_t)capturer->samplesSinceMeasurementStart * kSecond_ /
                                  ((uint64_t)(t0 - capturer->rateMeasurementStart) * capturer->deviceChannels);
            capturer->measuredRate.store((uint32_t)rate);
            LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer %s (%s) clock skew %u samples/sec", Name_(capturer), Id_(capturer),
                 (uint32_t)rate);
            capturer->rateMeasurementStart = t0;
            capturer->samplesSinceMeasurementStart = 0;
        }
        capturer->samplesSinceMeasurementStart += n;
        capturer->lastDeliveryTime = t0;
        capturer->inCaptureRecording.store(1);
        if (capturer->captureRecordingsOn.load())
        {
            ZelAudioRecordingInsertData(&capturer->recordings.captureDevice, data, n);
            uint8_t record[24];
            PutLe_(record, n);
            PutLe_(record + 8, (uint64_t)captureTimestamp);
            PutLe_(record + 16, (uint64_t)t0);
            ZelAudioGenericFileWriteToFile(&capturer->recordings.deviceInputInfo, record, sizeof(record));
        }
        capturer->inCaptureRecording.store(0);
        /* The repacketizer counts what it holds in processing samples, already resampled. */
        const uint32_t held = ZelAudioRepacketizerGetNumberOfBufferedSamples(&capturer->repacketizer);
        const ZelTime perProcessingSecond = (ZelTime)capturer->processingRate * capturer->processingChannels;
        capturer->packetTimestamp = captureTimestamp - (ZelTime)held * (kSecond_ / perProcessingSecond);
        if (!ZelAudioRepacketizerInputData(&capturer->repacketizer, data, n))
            return ZEL_FALSE;
    }
    const ZelTime spent = ZelTimeSubtractClamped(ZelTimeGetCurrentMonotonicTime(), t0);
    if (spent > duration)
        LOG_(ZEL_LOGLEVEL_WARNING, "Capturer %s: callback took longer than the amount of samples indicated by %i microseconds.",
             Name_(capturer), (int)((spent - duration) / 1000));
    return ZEL_TRUE;
}

void ZelAudioCapturerAddSamplesFrameReady(ZelAudioRepacketizer* repacketizer, const void* samples, uint32_t count,
                                          void* data)
{
    (void)repacketizer;
    ZelAudioCapturer* capturer = static_cast<ZelAudioCapturer*>(data);
    ZelAudioFrame* factoryFrame = ZelAudioFrameFactoryGetFrame(&capturer->processingFactory);
    ZelAudioFrame frame;
    ZelBool ok = factoryFrame != NULL && ZelAudioFrameConstructCopy(&frame, factoryFrame) != NULL;
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Audio Capturer %s: something went wrong in preparing/sending data to the processing thread.",
             Name_(capturer));
        return;
    }
    ok = ZelAudioFrameCopyData(&frame, samples, count, &capturer->processingFormat) &&
         ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, capturer->packetElapsedTime, capturer->packetTimestamp) &&
         ZelAudioFrameSetSpeechDetected(&frame, ZEL_FALSE);
    if (ok && capturer->voiceProcessingMode == 1)
        ZelAudioCapturerProcessAudioFrame(capturer, &frame);
    else if (ok)
    {
        ZelBool full = ZEL_FALSE;
        ok = ZelAudioRingBufferInsertAudioFrame(&capturer->ringBuffer, &frame, &full);
        if (ok && full)
        {
            /* The ring keeps the older packets: a stalled consumer loses the newest audio. */
            capturer->droppedTime += capturer->packetIntervalNs;
            if (capturer->droppedTime >= kReportPeriod_)
            {
                LOG_(ZEL_LOGLEVEL_WARNING, "Audio Capturer %s: ring buffer is full dropped the last 10000ms of captured audio.",
                     Name_(capturer));
                capturer->droppedTime -= kReportPeriod_;
            }
        }
        else if (ok)
        {
            if (capturer->droppedTime != 0)
            {
                LOG_(ZEL_LOGLEVEL_WARNING, "Audio capturer %s: ring buffer was full, dropped the last %ums of captured audio.",
                     Name_(capturer), (uint32_t)(capturer->droppedTime / 1000000));
                capturer->droppedTime = 0;
            }
            ZelBinarySemaphorePost(&capturer->wakeUp);
        }
    }
    if (ok)
    {
        capturer->packetTimestamp += capturer->packetIntervalNs;
        capturer->packetElapsedTime += capturer->packetIntervalNs;
    }
    else
        LOG_(ZEL_LOGLEVEL_WARNING, "Audio Capturer %s: something went wrong in preparing/sending data to the processing thread.",
             Name_(capturer));
    ZelAudioFrameDestruct(&frame);
}

uint32_t ZelAudioCapturerThread(ZelThread* thread, void* data)
{
    (void)thread;
    ZelAudioCapturer* capturer = static_cast<ZelAudioCapturer*>(data);
    /* The ring was emptied by Start before this thread began: emptying it here would drop what
       the platform delivered in between. */
    while (capturer->threadRunning.load() && capturer->running.load())
    {
        ZelAudioFrame* factoryFrame = ZelAudioFrameFactoryGetFrame(&capturer->threadFactory);
        ZelAudioFrame frame;
        if (factoryFrame == NULL || ZelAudioFrameConstructCopy(&frame, factoryFrame) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Capturer %s: can't construct copy frame factory frame, exiting capture thread.",
                 Name_(capturer));
            return 0;
        }
        while (ZelAudioRingBufferIsEmpty(&capturer->ringBuffer) && capturer->threadRunning.load())
            ZelBinarySemaphoreWait(&capturer->wakeUp, ZEL_TIME_INFINITE);
        ZelBool empty = ZEL_FALSE;
        if (!ZelAudioRingBufferFillAudioFrame(&capturer->ringBuffer, &frame, &empty) || empty)
        {
            if (!empty)
                LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s: unable to fill frame from ring buffer, trying again.",
                     Name_(capturer));
            else if (capturer->threadRunning.load())
                LOG_(ZEL_LOGLEVEL_WARNING, "Audio capturer %s: ring buffer is empty, this shouldn't have happened.",
                     Name_(capturer));
        }
        else
        {
            const ZelTime start = ZelTimeGetCurrentMonotonicTime();
            ZelAudioCapturerProcessAudioFrame(capturer, &frame);
            capturer->processingTime += ZelTimeSubtractClamped(ZelTimeGetCurrentMonotonicTime(), start);
            if (capturer->processedAudioTime >= kReportPeriod_)
            {
                if (capturer->callbackBlockedTime != 0)
                    LOG_(ZEL_LOGLEVEL_WARNING,
                         "Audio capturer %s: processed and pushed %ums data in %ums, sample callback blocked %ums.",
                         Name_(capturer), (uint32_t)(capturer->processedAudioTime / 1000000),
                         (uint32_t)(capturer->processingTime / 1000000),
                         (uint32_t)(capturer->callbackBlockedTime / 1000000));
                else
                    LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer %s: processed and pushed %ums data in %ums.",
                         Name_(capturer), (uint32_t)(capturer->processedAudioTime / 1000000),
                         (uint32_t)(capturer->processingTime / 1000000));
                capturer->processedAudioTime = 0;
                capturer->processingTime = 0;
                capturer->callbackBlockedTime = 0;
            }
        }
        ZelAudioFrameDestruct(&frame);
    }
    return 0;
}

static void RecordPacket_(ZelAudioCapturer* capturer, ZelAudioRecording* recording, const ZelAudioFrame* packet)
{
    if (!ZelAudioRecordingInsertAudioFrame(recording, packet))
        LOG_(ZEL_LOGLEVEL_WARNING, "Audio capturer %s (%s) trouble inserting audio frame into recording for capturer",
             Name_(capturer), Id_(capturer));
}

static void Deliver_(ZelAudioCapturer* capturer, ZelAudioFrame* packet)
{
    ZelAudioFrame* factoryFrame = ZelAudioFrameFactoryGetFrame(&capturer->outputFactory);
    ZelAudioFrame output;
    if (factoryFrame == NULL || ZelAudioFrameConstructCopy(&output, factoryFrame) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s: unable to construct copy callback audio frame", Name_(capturer));
        return;
    }
    if (!ZelAudioFrameConverterConvertFrame(&capturer->outputConverter, &output, packet))
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s): problem converting audio frame.", Name_(capturer),
             Id_(capturer));
    else
    {
        const ZelTime start = ZelTimeGetCurrentMonotonicTime();
        capturer->frameCallback(capturer, &output, capturer->callbackData);
        const ZelTime took = ZelTimeSubtractClamped(ZelTimeGetCurrentMonotonicTime(), start);
        if (took > capturer->packetIntervalNs)
            capturer->callbackBlockedTime += took - capturer->packetIntervalNs;
    }
    ZelAudioFrameDestruct(&output);
}

ZelBool ZelAudioCapturerProcessAudioFrame(ZelAudioCapturer* capturer, ZelAudioFrame* packet)
{
    float* samples = static_cast<float*>(ZelAudioFrameGetBuffer(packet));
    const uint32_t n = ZelAudioFrameGetNumberOfSamples(packet);
    const uint32_t channels = capturer->processingChannels;
    if (capturer->muted.load())
        memset(samples, 0, sizeof(float) * n);
    capturer->inCaptureRecording.store(1);
    if (capturer->captureRecordingsOn.load())
    {
        ZelAudioCapturerWriteSyncRecord_(capturer, 0, n / channels, ZelMediaFrameGetTimestamp(packet));
        RecordPacket_(capturer, &capturer->recordings.captureInput, packet);
    }
    capturer->inCaptureRecording.store(0);
    if (!ZelAudioProcessingInputCaptureData(&capturer->processing, packet))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Capturer %s: unable to input capture data to processing.", Name_(capturer));
        return ZEL_FALSE;
    }
    for (;;)
    {
        ZelBool ready = ZEL_FALSE;
        if (!ZelAudioProcessingOutputCaptureData(&capturer->processing, packet, &ready))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Capturer %s: unable to output capture data from processing.", Name_(capturer));
            return ZEL_TRUE;
        }
        if (!ready)
            return ZEL_TRUE;
        samples = static_cast<float*>(ZelAudioFrameGetBuffer(packet));
        const uint32_t count = ZelAudioFrameGetNumberOfSamples(packet);
        if (ZelAudioToneGeneratorIsActive(&capturer->toneGenerator) &&
            !ZelAudioCapturerAddToneToSamples(capturer, samples, count))
            LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s) Unable to add tone to samples.", Name_(capturer),
                 Id_(capturer));
        capturer->inCaptureRecording.store(1);
        if (capturer->captureRecordingsOn.load())
            RecordPacket_(capturer, &capturer->recordings.captureTone, packet);
        capturer->inCaptureRecording.store(0);
        if (!capturer->muted.load())
        {
            const uint32_t volume = capturer->volume.load();
            if (volume != 100 && !(capturer->componentMask & ZEL_AUDIO_CAPTURER_AUTO_GAIN))
                ZelAudioUtilsScaleFloat((float)volume / 100.0f, samples, count);
            const int32_t energy = ZelAudioUtilsGetEnergyFloat(samples, count, channels, ZEL_TRUE);
            LOG_(ZEL_LOGLEVEL_DEBUG, "Audio capturer %s (%s): Energy: \t%d(dBFS) \t %d(dB) \tSpeech: \t%s",
                 Name_(capturer), Id_(capturer), energy, energy + 96, "true");
            ZelAudioFrameSetEnergy(packet, energy);
            if (capturer->frameCallback != NULL)
                Deliver_(capturer, packet);
        }
        capturer->processedAudioTime += capturer->packetIntervalNs;
    }
}

ZelBool ZelAudioCapturerAddToneToSamples(ZelAudioCapturer* capturer, float* samples, uint32_t count)
{
    if (!ZelAudioToneGeneratorGetSamples(&capturer->toneGenerator, samples, count / capturer->processingChannels,
                                         capturer->processingRate, capturer->processingChannels))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s) can't get tones from the tone generator.", Name_(capturer),
             Id_(capturer));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
