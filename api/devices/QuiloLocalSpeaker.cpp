#include "api/devices/QuiloLocalSpeakerImpl.h"

#include "Zel/Os/ZelLog.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalMicrophoneImpl.h"
#include "api/include/quilo/QuiloMediaFormat.h"

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

QuiloLocalSpeakerImpl* QuiloLocalSpeakerImpl_(const QuiloLocalSpeaker* speaker)
{
    return speaker != NULL ? static_cast<QuiloLocalSpeakerImpl*>(speaker->object) : NULL;
}

static QuiloLocalSpeakerImpl* Constructed_(const QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerImpl* impl = QuiloLocalSpeakerImpl_(speaker);
    return impl != NULL && impl->device.constructed ? impl : NULL;
}

static const char* Name_(const QuiloLocalSpeakerImpl* impl)
{
    return QuiloDeviceObjectName(impl != NULL ? &impl->device : NULL);
}

static ZelBool QuiloLocalSpeakerImplConstructAfterSharedPtr(QuiloLocalSpeakerImpl* impl, const QuiloLocalSpeaker* speaker,
                                                            const QuiloEndpoint* endpoint, const char* name,
                                                            const char* id, ZelAllocator* allocator)
{
    if (ZelPropertiesConstruct(&impl->properties, allocator) == NULL)
        return ZEL_FALSE;
    if (!QuiloDeviceObjectConstruct(&impl->device, speaker, endpoint, "QuiloLocalSpeaker",
                                    QUILO_DEVICEKIND_LocalSpeaker, QuiloLocalSpeakerReconfigure, name, id, allocator))
    {
        ZelPropertiesDestruct(&impl->properties);
        return ZEL_FALSE;
    }
    impl->started = ZEL_FALSE;
    impl->selectedAdvanced = ZEL_FALSE;
    impl->paused = ZEL_FALSE;
    impl->frameCallback = NULL;
    impl->playedTime = 0;
    impl->streamCount = 0;
    ZelListConstructDefault(&impl->streams, allocator);
    ZelWeakPtrConstructDefault(&impl->pairedMicrophone);
    impl->paired = ZEL_FALSE;
    impl->pairedReference = ZEL_FALSE;
    if (impl->playbackDevice != NULL &&
        !ZelAudioPlaybackDeviceRegisterCallbacks(impl->playbackDevice, QuiloLocalSpeakerOnPlaybackFrame_, NULL,
                                                 &impl->device.self))
    {
        ZelWeakPtrDestruct(&impl->pairedMicrophone);
        QuiloDeviceObjectDestruct(&impl->device);
        ZelPropertiesDestruct(&impl->properties);
        return ZEL_FALSE;
    }
    impl->device.constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerConstruct %s", Name_(impl));
    return ZEL_TRUE;
}

static void Release_(QuiloLocalSpeakerImpl* impl)
{
    QuiloLocalSpeakerImplDestruct(impl);
}

QuiloLocalSpeaker* QuiloLocalSpeakerConstruct(QuiloLocalSpeaker* speaker, const QuiloEndpoint* endpoint,
                                              ZelAudioPlaybackDevice* device, ZelAllocator* allocator)
{
    QuiloLocalSpeakerImpl* impl = QuiloDeviceObjectNew<QuiloLocalSpeakerImpl, Release_>(speaker, allocator);
    if (impl == NULL)
        return NULL;
    QuiloAudioCapabilityConstruct(&impl->capability, ZelMediaFormatGetCode(ZelAudioPlaybackDeviceGetFormat(device)),
                                  ZelAudioPlaybackDeviceGetSampleRate(device),
                                  ZelAudioPlaybackDeviceGetNumberOfChannels(device), 20000000);
    impl->playbackDevice = device;
    impl->enabled = ZEL_TRUE;
    impl->isVirtual = ZEL_FALSE;
    if (!QuiloLocalSpeakerImplConstructAfterSharedPtr(impl, speaker, endpoint,
                                                      ZelStringCStr(ZelAudioPlaybackDeviceGetName(device)),
                                                      ZelStringCStr(ZelAudioPlaybackDeviceGetId(device)), allocator))
    {
        ZelSharedPtrDestruct(speaker);
        return NULL;
    }
    return speaker;
}

QuiloLocalSpeaker* QuiloLocalSpeakerConstructVirtual(QuiloLocalSpeaker* speaker, const QuiloEndpoint* endpoint,
                                                     const char* id, const char* name,
                                                     QuiloLocalSpeakerVirtualStart virtualStart,
                                                     QuiloLocalSpeakerVirtualStop virtualStop,
                                                     QuiloLocalSpeakerVirtualStreamAdded virtualStreamAdded,
                                                     QuiloLocalSpeakerVirtualStreamRemoved virtualStreamRemoved,
                                                     QuiloLocalSpeakerVirtualFrame virtualFrame,
                                                     void* virtualUserData, ZelAllocator* allocator)
{
    QuiloLocalSpeakerImpl* impl = QuiloDeviceObjectNew<QuiloLocalSpeakerImpl, Release_>(speaker, allocator);
    if (impl == NULL)
        return NULL;
    QuiloAudioCapabilityConstructDefault(&impl->capability);
    impl->playbackDevice = NULL;
    impl->enabled = ZEL_TRUE;
    impl->isVirtual = ZEL_TRUE;
    impl->virtualStart = virtualStart;
    impl->virtualStop = virtualStop;
    impl->virtualStreamAdded = virtualStreamAdded;
    impl->virtualStreamRemoved = virtualStreamRemoved;
    impl->virtualFrame = virtualFrame;
    impl->virtualUserData = virtualUserData;
    if (!QuiloLocalSpeakerImplConstructAfterSharedPtr(impl, speaker, endpoint, name, id, allocator))
    {
        ZelSharedPtrDestruct(speaker);
        return NULL;
    }
    return speaker;
}

void QuiloLocalSpeakerImplDestruct(QuiloLocalSpeakerImpl* impl)
{
    if (!impl->device.constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerDestruct %s", Name_(impl));
    if (impl->playbackDevice != NULL && impl->enabled)
        ZelAudioPlaybackDeviceUnregisterCallbacks(impl->playbackDevice, QuiloLocalSpeakerOnPlaybackFrame_, NULL,
                                                  &impl->device.self);
    impl->enabled = ZEL_FALSE;
    impl->playbackDevice = NULL;
    if (impl->paired)
    {
        QuiloLocalMicrophone microphone;
        if (ZelSharedPtrConstructFromWeakPtr(&microphone, &impl->pairedMicrophone) != NULL)
        {
            QuiloLocalMicrophoneSetEchoCancellation(&microphone, NULL, ZEL_FALSE);
            ZelSharedPtrDestruct(&microphone);
        }
    }
    impl->paired = ZEL_FALSE;
    impl->pairedReference = ZEL_FALSE;
    ZelWeakPtrDestruct(&impl->pairedMicrophone);
    QuiloAudioCapabilityDestruct(&impl->capability);
    ZelListClear(&impl->streams);
    ZelPropertiesDestruct(&impl->properties);
    QuiloDeviceObjectDestruct(&impl->device);
    impl->device.constructed = 0;
}

void QuiloLocalSpeakerDestruct(QuiloLocalSpeaker* speaker)
{
    if (speaker != NULL)
        ZelSharedPtrClear(speaker); /* a later call on the handle finds no object */
}

const ZelString* QuiloLocalSpeakerGetName(const QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    return impl != NULL ? &impl->device.name : NULL;
}

const ZelString* QuiloLocalSpeakerGetId(const QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    return impl != NULL ? &impl->device.id : NULL;
}

/* The device of an enabled device-based speaker, taken under the state lock by the caller. */
static ZelAudioPlaybackDevice* Usable_(QuiloLocalSpeakerImpl* impl)
{
    return !impl->isVirtual && impl->enabled ? impl->playbackDevice : NULL;
}

static ZelBool SetPaused_(const QuiloLocalSpeaker* speaker, ZelBool paused)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelBool done = ZEL_TRUE;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->isVirtual)
        impl->paused = paused;
    else if (ZelAudioPlaybackDevice* device = Usable_(impl))
    {
        if (paused)
            ZelAudioPlaybackDeviceMute(device);
        else
            ZelAudioPlaybackDeviceUnmute(device);
        impl->paused = paused;
    }
    else
        done = ZEL_FALSE;
    ZelMutexUnlock(&impl->device.stateLock);
    return done;
}

ZelBool QuiloLocalSpeakerPause(QuiloLocalSpeaker* speaker)
{
    return SetPaused_(speaker, ZEL_TRUE);
}

ZelBool QuiloLocalSpeakerResume(QuiloLocalSpeaker* speaker)
{
    return SetPaused_(speaker, ZEL_FALSE);
}

ZelBool QuiloLocalSpeakerIsPaused(const QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool paused = impl->paused;
    ZelMutexUnlock(&impl->device.stateLock);
    return paused;
}

/* Runs op on the device of an enabled device-based speaker under the state lock; otherwise gives none. */
template <typename R, typename Op>
static R WithDevice_(const QuiloLocalSpeaker* speaker, R none, Op op)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL)
        return none;
    ZelMutexLock(&impl->device.stateLock);
    ZelAudioPlaybackDevice* device = Usable_(impl);
    const R result = device != NULL ? op(device) : none;
    ZelMutexUnlock(&impl->device.stateLock);
    return result;
}

ZelBool QuiloLocalSpeakerPlayTone(QuiloLocalSpeaker* speaker, char dtmfTone)
{
    return WithDevice_(speaker, ZEL_FALSE,
                       [&](ZelAudioPlaybackDevice* d) { return ZelAudioPlaybackDevicePlayTone(d, dtmfTone, 600); });
}

ZelBool QuiloLocalSpeakerPlaySound(QuiloLocalSpeaker* speaker, const ZelSharedPtr* sound, ZelBool loop)
{
    if (sound == NULL)
        return ZEL_FALSE;
    return WithDevice_(speaker, ZEL_FALSE,
                       [&](ZelAudioPlaybackDevice* d) { return ZelAudioPlaybackDevicePlaySound(d, sound, loop); });
}

ZelBool QuiloLocalSpeakerStopSound(QuiloLocalSpeaker* speaker)
{
    return WithDevice_(speaker, ZEL_FALSE, [&](ZelAudioPlaybackDevice* d) { return ZelAudioPlaybackDeviceStopSound(d); });
}

uint32_t QuiloLocalSpeakerGetVolume(const QuiloLocalSpeaker* speaker)
{
    return WithDevice_(speaker, (uint32_t)0, [&](ZelAudioPlaybackDevice* d) { return ZelAudioPlaybackDeviceGetVolume(d); });
}

ZelBool QuiloLocalSpeakerSetVolume(QuiloLocalSpeaker* speaker, uint32_t volumePercent)
{
    return WithDevice_(speaker, ZEL_FALSE,
                       [&](ZelAudioPlaybackDevice* d)
                       {
                           ZelAudioPlaybackDeviceSetVolume(d, volumePercent > 100 ? 100 : volumePercent);
                           return ZEL_TRUE;
                       });
}

void QuiloLocalSpeakerSetFrameCallback(QuiloLocalSpeaker* speaker, QuiloLocalSpeakerFrameCallback callback)
{
    if (QuiloLocalSpeakerImpl* impl = Constructed_(speaker))
        impl->frameCallback = callback;
}

void QuiloLocalSpeakerSetUserData(QuiloLocalSpeaker* speaker, void* userData)
{
    if (QuiloLocalSpeakerImpl* impl = Constructed_(speaker))
        impl->device.userData = userData;
}

void* QuiloLocalSpeakerGetUserData(const QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    return impl != NULL ? impl->device.userData : NULL;
}

ZelBool QuiloLocalSpeakerGetCapability(const QuiloLocalSpeaker* speaker, QuiloAudioCapability* capability)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL || capability == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    QuiloAudioCapabilityCopy(capability, &impl->capability);
    ZelMutexUnlock(&impl->device.stateLock);
    return ZEL_TRUE;
}

ZelBool QuiloLocalSpeakerSetCapability(QuiloLocalSpeaker* speaker, const QuiloAudioCapability* capability)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL || capability == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerSetCapability %s", Name_(impl));
    ZelMutexLock(&impl->device.stateLock);
    QuiloAudioCapabilityCopy(&impl->capability, capability);
    ZelMutexUnlock(&impl->device.stateLock);
    return QuiloLocalSpeakerScheduleReconfigure_(speaker);
}

void QuiloLocalSpeakerSetSelectedAdvanced(QuiloLocalSpeaker* speaker, ZelBool selected)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL)
        return;
    ZelMutexLock(&impl->device.streamLock);
    impl->selectedAdvanced = selected;
    ZelMutexUnlock(&impl->device.streamLock);
}

ZelBool QuiloLocalSpeakerGetSelectedAdvanced(const QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.streamLock);
    const ZelBool selected = impl->selectedAdvanced;
    ZelMutexUnlock(&impl->device.streamLock);
    return selected;
}

void QuiloLocalSpeakerSetAdvancedSelected(QuiloLocalSpeaker* speaker, ZelBool selected)
{
    QuiloLocalSpeakerSetSelectedAdvanced(speaker, selected);
}

ZelBool QuiloLocalSpeakerReconfigureAsync(QuiloLocalSpeaker* speaker)
{
    return QuiloLocalSpeakerScheduleReconfigure_(speaker);
}

ZelBool QuiloLocalSpeakerAddProperty(QuiloLocalSpeaker* speaker, const char* name, const ZelPropertyValue* value)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL || name == NULL || value == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool added = ZelPropertiesSetValueCStr(&impl->properties, name, value);
    ZelMutexUnlock(&impl->device.stateLock);
    return added;
}

ZelBool QuiloLocalSpeakerRemoveProperty(QuiloLocalSpeaker* speaker, const char* name)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL || name == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool removed = ZelPropertiesRemoveValueCStr(&impl->properties, name);
    ZelMutexUnlock(&impl->device.stateLock);
    return removed;
}

ZelBool QuiloLocalSpeakerGetProperty(const QuiloLocalSpeaker* speaker, const char* name, ZelPropertyValue* out)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL || name == NULL || out == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelPropertyValue* value = ZelPropertiesGetValueConstCStr(&impl->properties, name);
    const ZelBool found = value != NULL && ZelPropertyValueConstructCopy(out, value) != NULL;
    ZelMutexUnlock(&impl->device.stateLock);
    return found;
}

void QuiloLocalSpeakerPairLocalMicrophone(QuiloLocalSpeaker* speaker, const QuiloLocalMicrophone* microphone)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL)
        return;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->paired)
    {
        QuiloLocalMicrophone old;
        const ZelBool exists = ZelSharedPtrConstructFromWeakPtr(&old, &impl->pairedMicrophone) != NULL;
        const ZelString* oldName = exists ? QuiloLocalMicrophoneGetName(&old) : NULL;
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerPairLocalMicrophone %s UnPairing with %s", Name_(impl),
             oldName != NULL ? ZelStringCStr(oldName) : "");
        if (exists)
            ZelSharedPtrDestruct(&old);
        impl->paired = ZEL_FALSE;
        impl->pairedReference = ZEL_FALSE;
        ZelWeakPtrDestruct(&impl->pairedMicrophone);
        ZelWeakPtrConstructDefault(&impl->pairedMicrophone);
    }
    if (microphone != NULL && microphone->object != NULL && !impl->isVirtual && impl->enabled)
    {
        ZelWeakPtrDestruct(&impl->pairedMicrophone);
        ZelWeakPtrConstructFromSharedPtr(&impl->pairedMicrophone, microphone);
        impl->paired = ZEL_TRUE;
        impl->pairedReference = ZEL_TRUE;
        const ZelString* name = QuiloLocalMicrophoneGetName(microphone);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerPairLocalMicrophone %s Pairing with %s", Name_(impl),
             name != NULL ? ZelStringCStr(name) : "");
    }
    ZelMutexUnlock(&impl->device.stateLock);
}

ZelBool QuiloLocalSpeakerDisableIfAudioPlaybackDevice(QuiloLocalSpeaker* speaker, const ZelAudioPlaybackDevice* device)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL)
        return ZEL_FALSE;
    QuiloLocalMicrophone microphone;
    ZelBool haveMicrophone = ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool matches = !impl->isVirtual && impl->enabled && impl->playbackDevice == device;
    if (matches && impl->paired)
        haveMicrophone = ZelSharedPtrConstructFromWeakPtr(&microphone, &impl->pairedMicrophone) != NULL;
    ZelMutexUnlock(&impl->device.stateLock);
    if (!matches)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerDisableIfAudioPlaybackDevice %s", Name_(impl));
    if (haveMicrophone)
    {
        const ZelString* name = QuiloLocalMicrophoneGetName(&microphone);
        LOG_(ZEL_LOGLEVEL_DEBUG, "QuiloLocalSpeaker %s UnPairing from %s", Name_(impl),
             name != NULL ? ZelStringCStr(name) : "");
        /* The capturer lets go of the device before the device stops. */
        QuiloLocalMicrophonePairLocalSpeaker(&microphone, speaker, ZEL_FALSE);
        QuiloLocalSpeakerPairLocalMicrophone(speaker, NULL);
        ZelSharedPtrDestruct(&microphone);
    }
    ZelMutexLock(&impl->device.stateLock);
    if (impl->started)
        ZelAudioPlaybackDeviceStop(impl->playbackDevice);
    ZelAudioPlaybackDeviceUnregisterCallbacks(impl->playbackDevice, QuiloLocalSpeakerOnPlaybackFrame_, NULL,
                                              &impl->device.self);
    impl->enabled = ZEL_FALSE;
    ZelMutexUnlock(&impl->device.stateLock);
    ZelList<ZelSharedPtr> streams;
    ZelListConstructDefault(&streams, impl->device.allocator);
    ZelMutexLock(&impl->device.streamLock);
    for (ZelListNode<ZelWeakPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
    {
        ZelSharedPtr stream;
        if (ZelSharedPtrConstructFromWeakPtr(&stream, &n->element) == NULL)
            continue;
        QuiloLocalSpeakerStreamDetach(&stream);
        ZelListPushBack(&streams, &stream);
        ZelSharedPtrDestruct(&stream);
    }
    ZelMutexUnlock(&impl->device.streamLock);
    /* A stream whose owner let go meanwhile is released here, outside the stream lock. */
    ZelListClear(&streams);
    return ZEL_TRUE;
}

ZelBool QuiloLocalSpeakerDisable(QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->isVirtual)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeakerDisable VIRTUAL %s", Name_(impl));
        impl->isVirtual = ZEL_FALSE;
        impl->enabled = ZEL_FALSE;
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_TRUE;
    }
    ZelAudioPlaybackDevice* device = impl->enabled ? impl->playbackDevice : NULL;
    ZelMutexUnlock(&impl->device.stateLock);
    if (device != NULL)
        QuiloLocalSpeakerDisableIfAudioPlaybackDevice(speaker, device);
    return ZEL_FALSE;
}

ZelBool QuiloLocalSpeakerIsAudioPlaybackDevice(const QuiloLocalSpeaker* speaker, const ZelAudioPlaybackDevice* device)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool same = !impl->isVirtual && impl->enabled && impl->playbackDevice == device;
    ZelMutexUnlock(&impl->device.stateLock);
    return same;
}

ZelBool QuiloLocalSpeakerUsesDevice(const QuiloLocalSpeaker* speaker, const ZelAudioPlaybackDevice* device)
{
    return QuiloLocalSpeakerIsAudioPlaybackDevice(speaker, device);
}

QuiloLocalSpeaker* QuiloLocalSpeakerFromDevice(QuiloLocalSpeaker* speaker, const QuiloDevice* device)
{
    if (device == NULL || device->object == NULL || QuiloDeviceGetType(device) != QUILO_DEVICEKIND_LocalSpeaker)
        return NULL;
    return ZelSharedPtrConstructCopy(speaker, QuiloDeviceGetDerived(device));
}

ZelBool QuiloLocalSpeakerGetStats(const QuiloLocalSpeaker* speaker, QuiloLocalSpeakerStats* stats)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool running = impl->enabled && impl->started;
    if (running)
    {
        ZelStringAssign(&stats->name, &impl->device.name);
        ZelStringAssign(&stats->id, &impl->device.id);
        stats->sampleRateSet = impl->capability.sampleRate;
        stats->bitsPerSample = impl->capability.bitsPerSample;
        stats->numberOfChannels = impl->capability.numberOfChannels;
        stats->format = QuiloMediaFormatFromZelMediaFormatCode(impl->capability.mediaFormat);
    }
    ZelMutexUnlock(&impl->device.stateLock);
    return running;
}

void QuiloLocalSpeakerLock_(const QuiloLocalSpeaker* speaker)
{
    if (QuiloLocalSpeakerImpl* impl = Constructed_(speaker))
        ZelMutexLock(&impl->device.stateLock);
}

void QuiloLocalSpeakerUnlock_(const QuiloLocalSpeaker* speaker)
{
    if (QuiloLocalSpeakerImpl* impl = Constructed_(speaker))
        ZelMutexUnlock(&impl->device.stateLock);
}

ZelAudioPlaybackDevice* QuiloLocalSpeakerGetAudioPlaybackDevice_(const QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    return impl != NULL ? Usable_(impl) : NULL;
}

ZelBool QuiloLocalSpeakerScheduleReconfigure_(QuiloLocalSpeaker* speaker)
{
    QuiloLocalSpeakerImpl* impl = Constructed_(speaker);
    return impl != NULL && QuiloDeviceObjectScheduleReconfigure(&impl->device, 1);
}

void QuiloLocalSpeakerReconfigure(ZelProperties* arguments)
{
    QuiloLocalSpeaker speaker;
    if (!QuiloDeviceObjectFromArguments(arguments, &speaker))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalSpeakerReconfigure QuiloLocalSpeaker is invalid");
        return;
    }
    QuiloLocalSpeakerImpl* impl = Constructed_(&speaker);
    if (impl == NULL)
    {
        ZelSharedPtrDestruct(&speaker);
        return;
    }
    ZelMutexLock(&impl->device.streamLock);
    const ZelBool needed = impl->streamCount != 0 || impl->selectedAdvanced;
    ZelMutexUnlock(&impl->device.streamLock);
    int32_t event = -1;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool active = impl->enabled || impl->isVirtual;
    if (active && needed && !impl->started)
    {
        const ZelBool ok = impl->isVirtual
                               ? (impl->virtualStart == NULL ||
                                  impl->virtualStart(&speaker, impl->capability.sampleRate,
                                                     impl->capability.numberOfChannels, impl->capability.mediaFormat,
                                                     impl->capability.frameInterval, impl->virtualUserData))
                               : ZelAudioPlaybackDeviceStart(impl->playbackDevice);
        if (!ok)
        {
            ZelMutexUnlock(&impl->device.stateLock);
            LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalSpeaker %s failed to start", Name_(impl));
            QuiloDeviceObjectRaiseEvent(&impl->device, QUILO_DEVICESTATE_ConfigureError);
            ZelSharedPtrDestruct(&speaker);
            return;
        }
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeaker %s Started ", Name_(impl));
        impl->started = ZEL_TRUE;
        event = QUILO_DEVICESTATE_Started;
    }
    else if (active && !needed && impl->started)
    {
        if (impl->isVirtual)
        {
            if (impl->virtualStop != NULL)
                impl->virtualStop(&speaker, impl->virtualUserData);
        }
        else
            ZelAudioPlaybackDeviceStop(impl->playbackDevice);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalSpeaker %s Stopped ", Name_(impl));
        impl->started = ZEL_FALSE;
        event = QUILO_DEVICESTATE_Stopped;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    if (event >= 0)
        QuiloDeviceObjectRaiseEvent(&impl->device, (QuiloDeviceState)event);
    ZelSharedPtrDestruct(&speaker);
}

void QuiloLocalSpeakerOnPlaybackFrame_(ZelAudioPlaybackDevice*, ZelAudioFrame* frame, void* data)
{
    QuiloLocalSpeaker speaker;
    if (ZelSharedPtrConstructFromWeakPtr(&speaker, static_cast<const ZelWeakPtr*>(data)) == NULL)
        return;
    QuiloLocalSpeakerImpl* impl = QuiloLocalSpeakerImpl_(&speaker);
    impl->playedTime += ZelMediaFrameGetElapsedTime(frame);
    if (QuiloLocalSpeakerFrameCallback callback = impl->frameCallback)
        callback(&speaker, frame);
    ZelSharedPtrDestruct(&speaker);
}
