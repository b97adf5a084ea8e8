#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloNetworkInterface.h"
#include "audio/ZelAudioFramePool.h"
#include "audio/ZelAudioWaveFileReader.h"

static QuiloEndpointImpl* Impl_(const QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

/* ---- network interfaces ---- */

static const char* QuiloEndpointFamilyText_(QuiloNetworkInterfaceFamily family)
{
    static const char* const kTexts[] = {"UNSPECIFIED", "IPV4", "IPV6"};
    return (uint32_t)family < ZEL_ARRAY_SIZE(kTexts) ? kTexts[family] : "";
}

static const char* QuiloEndpointStateText_(QuiloNetworkInterfaceState state)
{
    static const char* const kTexts[] = {"UNKNOWN", "UP", "DOWN"};
    return (uint32_t)state < ZEL_ARRAY_SIZE(kTexts) ? kTexts[state] : "";
}

void LogNetworkInterface_(const QuiloNetworkInterface* networkInterface, const char* event)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__, "LogNetworkInterface_",
                 "%s: %s address: %s %s %s %s", event,
                 ZelStringCStr(QuiloNetworkInterfaceGetName(networkInterface)),
                 ZelStringCStr(QuiloNetworkInterfaceGetAddress(networkInterface)),
                 QuiloNetworkInterfaceTypeText((uint32_t)QuiloNetworkInterfaceGetType(networkInterface)),
                 QuiloEndpointFamilyText_(QuiloNetworkInterfaceGetFamily(networkInterface)),
                 QuiloEndpointStateText_(QuiloNetworkInterfaceGetState(networkInterface)));
}

void QuiloEndpointOnNetworkInterfacesChanged_(ZelNetworkInterfaceManager* manager,
                                              const ZelVector<ZelNetworkInterface>* interfaces,
                                              void* userData)
{
    (void)manager;
    QuiloEndpoint endpoint;
    if (!QuiloEndpointLockForCallback_(&endpoint, static_cast<const ZelWeakPtr*>(userData)))
        return;
    QuiloEndpointImpl* impl = Impl_(&endpoint);
    QuiloEndpointNetworkInterfaceListener* listener = &impl->networkInterfaceListener;
    ZelVector<ZelSharedPtr> reported;
    ZelVectorConstructDefault(&reported, impl->allocator);
    ZelMutexLock(&impl->deviceLock);
    for (size_t i = 0; i < ZelVectorSize(interfaces); ++i)
    {
        QuiloNetworkInterface built;
        if (!QuiloNetworkInterfaceConstructFromZelNetworkInterface(&built, &interfaces->begin[i],
                                                                   impl->allocator))
            continue;
        ZelVectorPushBack(&reported, &built);
        QuiloNetworkInterface* found = NULL;
        for (QuiloNetworkInterface* it = impl->networkInterfaces.begin; it != impl->networkInterfaces.end;
             ++it)
            if (QuiloNetworkInterfaceEqual(it, &built))
            {
                found = it;
                break;
            }
        if (!found)
        {
            if (ZelVectorPushBack(&impl->networkInterfaces, &built))
            {
                LogNetworkInterface_(&built, "QuiloEndpointNetworkInterfaceAdded");
                if (ZelCallbackGuardEnter(&listener->guard))
                {
                    if (listener->onAdded)
                        listener->onAdded(&endpoint, &built);
                    ZelCallbackGuardLeave(&listener->guard);
                }
            }
        }
        else if (QuiloNetworkInterfaceGetState(found) != QuiloNetworkInterfaceGetState(&built))
        {
            QuiloNetworkInterfaceState state = QuiloNetworkInterfaceGetState(&built);
            QuiloNetworkInterfaceSetState(found, state);
            QuiloNetworkInterfaceSetAddress(found, QuiloNetworkInterfaceGetAddress(&built));
            LogNetworkInterface_(found, "QuiloEndpointNetworkInterfaceUpdated");
            if (ZelCallbackGuardEnter(&listener->guard))
            {
                if (listener->onStateUpdated)
                    listener->onStateUpdated(&endpoint, found, state);
                ZelCallbackGuardLeave(&listener->guard);
            }
        }
        ZelSharedPtrDestruct(&built);
    }
    for (size_t i = 0; i < ZelVectorSize(&impl->networkInterfaces);)
    {
        QuiloNetworkInterface* listed = &impl->networkInterfaces.begin[i];
        ZelBool present = ZEL_FALSE;
        for (size_t j = 0; !present && j < ZelVectorSize(&reported); ++j)
            present = QuiloNetworkInterfaceEqual(listed, &reported.begin[j]);
        if (present)
        {
            ++i;
            continue;
        }
        QuiloNetworkInterface removed;
        ZelSharedPtrConstructCopy(&removed, listed);
        ZelVectorErase(&impl->networkInterfaces, listed);
        LogNetworkInterface_(&removed, "QuiloEndpointNetworkInterfaceRemoved");
        if (ZelCallbackGuardEnter(&listener->guard))
        {
            if (listener->onRemoved)
                listener->onRemoved(&endpoint, &removed);
            ZelCallbackGuardLeave(&listener->guard);
        }
        ZelSharedPtrDestruct(&removed);
    }
    ZelMutexUnlock(&impl->deviceLock);
    ZelVectorDestruct(&reported);
    QuiloEndpointReleaseFromCallback_(&endpoint);
}

ZelBool QuiloEndpointRegisterNetworkInterfaceEventListener(
    QuiloEndpoint* endpoint, QuiloEndpointOnNetworkInterfaceAdded onAdded,
    QuiloEndpointOnNetworkInterfaceRemoved onRemoved, QuiloEndpointOnNetworkInterfaceSelected onSelected,
    QuiloEndpointOnNetworkInterfaceStateUpdated onStateUpdated)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    QuiloEndpointNetworkInterfaceListener* listener = &impl->networkInterfaceListener;
    /* The disable waits for reports in flight, which hold the device lock: not under it. Reports
       refused meanwhile are in the list that the replay below gives, and none comes between the
       enable and the replay. */
    ZelCallbackGuardDisable(&listener->guard);
    listener->onAdded = onAdded;
    listener->onRemoved = onRemoved;
    listener->onSelected = onSelected;
    listener->onStateUpdated = onStateUpdated;
    ZelMutexLock(&impl->deviceLock);
    ZelCallbackGuardEnable(&listener->guard);
    /* What is known already, as if the listener had been there from the start. */
    if (onAdded)
        for (QuiloNetworkInterface* it = impl->networkInterfaces.begin; it != impl->networkInterfaces.end;
             ++it)
            onAdded(endpoint, it);
    ZelMutexUnlock(&impl->deviceLock);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointUnregisterNetworkInterfaceEventListener(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    QuiloEndpointNetworkInterfaceListener* listener = &Impl_(endpoint)->networkInterfaceListener;
    ZelCallbackGuardDisable(&listener->guard);
    listener->onAdded = NULL;
    listener->onRemoved = NULL;
    listener->onSelected = NULL;
    listener->onStateUpdated = NULL;
    ZelCallbackGuardEnable(&listener->guard);
    return ZEL_TRUE;
}

/* ---- connection times ---- */

void QuiloEndpointSetConnectStartTime_(QuiloEndpointImpl* impl, int64_t time)
{
    impl->connectStartTime = time;
    impl->loginCompleteTime = 0;
    impl->roomEnteredTime = 0;
    impl->mediaRouteAcquiredTime = 0;
    impl->mediaEnabledTime = 0;
}
void QuiloEndpointSetLoginCompleteTime_(QuiloEndpointImpl* impl, int64_t time)
{
    impl->loginCompleteTime = time;
}
void QuiloEndpointSetRoomEnteredTime_(QuiloEndpointImpl* impl, int64_t time)
{
    impl->roomEnteredTime = time;
}
void QuiloEndpointSetMediaRouteAcquiredTime_(QuiloEndpointImpl* impl, int64_t time)
{
    impl->mediaRouteAcquiredTime = time;
}
void QuiloEndpointSetMediaEnabledTime_(QuiloEndpointImpl* impl, int64_t time)
{
    impl->mediaEnabledTime = time;
}

void QuiloEndpointFillConnectTimes_(QuiloEndpointImpl* impl, QuiloEndpointConnectTimes* times)
{
    ZelTimeFields fields;
    char text[64];
    if (ZelTimeFieldsSetFromWallLocal(&fields, impl->connectStartTime) &&
        ZelTimeFieldsFormat(&fields, text, sizeof(text)))
        ZelStringAssignCStr(&times->connectTime, text);
    const int64_t milestones[] = {impl->connectStartTime, impl->loginCompleteTime, impl->roomEnteredTime,
                                  impl->mediaRouteAcquiredTime, impl->mediaEnabledTime};
    int64_t* durations[] = {&times->loginTimeConsumedMs, &times->roomEnterTimeConsumedMs,
                            &times->mediaRouteAcquireTimeConsumedMs, &times->mediaEnableTimeConsumedMs};
    for (int64_t* duration : durations)
        *duration = 0;
    /* A milestone not reached (or out of order) ends the chain. */
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(durations); ++i)
    {
        if (milestones[i + 1] < milestones[i])
            break;
        *durations[i] = (milestones[i + 1] - milestones[i]) / 1000000;
    }
}

/* ---- tones ---- */

ZelBool QuiloEndpointLoadTone_(const ZelString* fileName, ZelAudioFrame* frame, ZelAllocator* allocator)
{
    /* The reader cuts a file into packets of whole milliseconds: first learn the length, then ask
       for one packet that holds the whole file. */
    ZelAudioWaveFileReader reader;
    if (!ZelAudioWaveFileReaderConstruct(&reader, fileName, 10, allocator))
        return ZEL_FALSE;
    uint32_t rate = ZelAudioWaveFileReaderGetSampleRate(&reader);
    uint32_t channels = ZelAudioWaveFileReaderGetNumberOfChannels(&reader);
    uint32_t total = ZelAudioWaveFileReaderGetTotalNumberOfSamples(&reader);
    ZelAudioWaveFileReaderDestruct(&reader);
    if (rate == 0 || channels == 0 || total == 0)
        return ZEL_FALSE;
    uint64_t frames = total / channels;
    uint64_t intervalMs = (frames * 1000 + rate - 1) / rate;
    if (intervalMs == 0 || intervalMs > UINT32_MAX ||
        !ZelAudioWaveFileReaderConstruct(&reader, fileName, (uint32_t)intervalMs, allocator))
        return ZEL_FALSE;
    ZelAudioFramePool pool;
    if (!ZelAudioFramePoolConstruct(&pool, 2, allocator))
    {
        ZelAudioWaveFileReaderDestruct(&reader);
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_FALSE;
    /* Whole milliseconds: up to 1 ms of silence pads the end. */
    uint32_t samples = ZelAudioWaveFileReaderGetSamplesPerPacket(&reader);
    if (ZelAudioFramePoolConstructEmptyFrame(&pool, frame, samples, rate, channels,
                                             ZelAudioWaveFileReaderGetFormat(&reader)))
    {
        ZelBool more = ZEL_FALSE;
        ok = ZelAudioWaveFileReaderFillAudioFrame(&reader, frame, &more);
        if (!ok)
            ZelSharedPtrDestruct(frame);
    }
    ZelAudioWaveFileReaderDestruct(&reader);
    ZelAudioFramePoolDestruct(&pool);
    return ok;
}

ZelBool ZelQuiloEndpointSetTone(QuiloEndpoint* endpoint, uint32_t index, const char* fileName)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (index >= QUILO_ENDPOINT_TONE_COUNT || !fileName)
        return ZEL_FALSE;
    ZelAudioFrame* frame =
        static_cast<ZelAudioFrame*>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelAudioFrame)));
    if (!frame)
        return ZEL_FALSE;
    ZelString name;
    ZelBool loaded = ZelStringConstructCStr(&name, fileName, impl->allocator) != NULL;
    if (loaded)
    {
        loaded = QuiloEndpointLoadTone_(&name, frame, impl->allocator);
        ZelStringDestruct(&name);
    }
    if (!loaded)
    {
        ZelAllocatorDeallocate(impl->allocator, frame, sizeof(*frame));
        return ZEL_FALSE;
    }
    ZelMutexLock(&impl->toneLock);
    ZelAudioFrame* previous = impl->tones[index];
    impl->tones[index] = frame;
    ZelMutexUnlock(&impl->toneLock);
    if (previous)
    {
        ZelSharedPtrDestruct(previous);
        ZelAllocatorDeallocate(impl->allocator, previous, sizeof(*previous));
    }
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Tone %u has been set to %s", index, fileName);
    return ZEL_TRUE;
}

ZelAudioFrame* ZelQuiloEndpointGetTone(QuiloEndpoint* endpoint, uint32_t index, ZelAudioFrame* tone)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (index >= QUILO_ENDPOINT_TONE_COUNT)
        return NULL;
    /* A reference of the caller's own: a later SetTone frees the slot's frame. */
    ZelMutexHold hold(&impl->toneLock);
    const ZelAudioFrame* frame = impl->tones[index];
    return frame != NULL ? ZelSharedPtrConstructCopy(tone, frame) : NULL;
}
