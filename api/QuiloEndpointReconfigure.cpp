#include "api/QuiloEndpoint.h"

#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"

static QuiloEndpointImpl* Impl_(const QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

/* The devices are called outside deviceLock: a camera's previews and capture take locks of their own
   that its events, which reach the endpoint, are raised under. */
static ZelBool CopyDevices_(QuiloEndpointImpl* impl, const ZelVector<ZelSharedPtr>* list, ZelVector<ZelSharedPtr>* copy)
{
    ZelVectorConstructDefault(copy, impl->allocator);
    ZelMutexHold hold(&impl->deviceLock);
    return ZelVectorAssign(copy, list) != NULL;
}

template <typename Call>
static ZelBool ForEachDevice_(QuiloEndpoint* endpoint, const ZelVector<ZelSharedPtr> QuiloEndpointImpl::*list,
                              Call call)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    ZelVector<ZelSharedPtr> devices;
    const ZelBool copied = CopyDevices_(impl, &(impl->*list), &devices);
    for (ZelSharedPtr* d = devices.begin; copied && d != devices.end; ++d)
        call(d);
    ZelVectorDestruct(&devices);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointReconfigureLocalCameras_(QuiloEndpoint* endpoint)
{
    return ForEachDevice_(endpoint, &QuiloEndpointImpl::localCameras,
                          [](ZelSharedPtr* camera) { QuiloLocalCameraReconfigureAsync(camera); });
}

ZelBool QuiloEndpointReconfigureLocalWindowShares_(QuiloEndpoint* endpoint)
{
    return ForEachDevice_(endpoint, &QuiloEndpointImpl::localWindowShares,
                          [](ZelSharedPtr* share) { QuiloLocalWindowShareReconfigureAsync(share); });
}

ZelBool QuiloEndpointReconfigureLocalMonitors_(QuiloEndpoint* endpoint)
{
    return ForEachDevice_(endpoint, &QuiloEndpointImpl::localMonitors,
                          [](ZelSharedPtr* monitor) { QuiloLocalMonitorReconfigureAsync(monitor); });
}

ZelBool QuiloEndpointReconfigureLocalMicrophones(QuiloEndpoint* endpoint)
{
    return ForEachDevice_(endpoint, &QuiloEndpointImpl::localMicrophones,
                          [](ZelSharedPtr* microphone) { QuiloLocalMicrophoneReconfigureAsync(microphone); });
}

ZelBool QuiloEndpointReconfigureLocalAudioSources(QuiloEndpoint* endpoint)
{
    QuiloEndpointReconfigureLocalMicrophones(endpoint);
    return ZEL_TRUE;
}

void QuiloEndpointReconfigureLocalVideoSources_(ZelProperties* arguments)
{
    ZelPropertyValue* value = ZelPropertiesGetValueCStr(arguments, "pointer");
    ZelWeakPtr* pointer = value != NULL ? ZelPropertyValueGetWeakPtr(value) : NULL;
    QuiloEndpoint endpoint;
    if (pointer == NULL || ZelSharedPtrConstructFromWeakPtr(&endpoint, pointer) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloEndpointReconfigureLocalVideoSources QuiloEndpoint is invalid");
        return;
    }
    QuiloEndpointReconfigureLocalCameras_(&endpoint);
    QuiloEndpointReconfigureLocalWindowShares_(&endpoint);
    QuiloEndpointReconfigureLocalMonitors_(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
}

void QuiloEndpointReconfigureLocalVideoSourcesOf_(const ZelWeakPtr* weak)
{
    QuiloEndpoint endpoint;
    if (weak == NULL || ZelSharedPtrConstructFromWeakPtr(&endpoint, weak) == NULL)
        return;
    if (endpoint.object != NULL)
        QuiloEndpointReconfigureLocalVideoSources(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
}

ZelBool QuiloEndpointReconfigureLocalVideoSources(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    ZelProperties arguments;
    if (ZelPropertiesConstruct(&arguments, impl->allocator) == NULL)
        return ZEL_TRUE;
    /* A queued job keeps the endpoint only weakly: its last release on the worker's own thread would
       have the worker wait for itself. */
    ZelPropertyValue pointer;
    if (ZelPropertyValueConstructWeakPtr(&pointer, &impl->weakSelf, ZEL_FALSE) != NULL)
    {
        if (ZelPropertiesAddValueCStr(&arguments, "pointer", &pointer))
        {
            ZelMutexLock(&impl->asyncLock);
            if (!impl->disabled)
                QuiloAsyncWorkerExecute(&impl->asyncWorker, QuiloEndpointReconfigureLocalVideoSources_, &arguments);
            ZelMutexUnlock(&impl->asyncLock);
        }
        ZelPropertyValueDestruct(&pointer);
    }
    ZelPropertiesDestruct(&arguments);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointSetLocalCamerasAudioLevel(QuiloEndpoint* endpoint, int32_t level)
{
    /* The previews take the level as the microphone measured it, a dB value carried unsigned. */
    return ForEachDevice_(endpoint, &QuiloEndpointImpl::localCameras, [level](ZelSharedPtr* camera) {
        QuiloLocalCameraSetAudioEnergy_(camera, static_cast<uint32_t>(level));
    });
}

ZelBool QuiloEndpointSetLocalAudioEnergy(QuiloEndpoint* endpoint, int32_t energy)
{
    return QuiloEndpointSetLocalCamerasAudioLevel(endpoint, energy);
}

void QuiloEndpointNotifyLocalDeviceEvent(QuiloEndpoint* endpoint, const ZelWeakPtr* device, uint32_t kind,
                                         QuiloDeviceState event)
{
    QuiloEndpointRaiseLocalDeviceEvent(endpoint, device, kind, event);
}

void QuiloEndpointApplyCpuTradeOffProfile_(QuiloEndpoint* endpoint)
{
    ForEachDevice_(endpoint, &QuiloEndpointImpl::localCameras, [endpoint](ZelSharedPtr* camera) {
        QuiloLocalCameraApplyCpuProfile_(camera, endpoint);
        QuiloLocalCameraReconfigureAsync(camera);
    });
}

void QuiloEndpointApplyCameraControlOptions_(QuiloEndpoint* endpoint)
{
    ZelBool isBool = ZEL_FALSE, ptz = ZEL_FALSE;
    const ZelBool digital = QuiloClientGetAdvancedOptionBool("ForceDigitalPTZ");
    if (!QuiloClientFindAdvancedOption("PTZ", &isBool, &ptz) || !isBool)
        return;
    ForEachDevice_(endpoint, &QuiloEndpointImpl::localCameras, [ptz, digital](ZelSharedPtr* camera) {
        QuiloLocalCameraShowCameraControl(camera, ptz);
        QuiloLocalCameraAllowRemoteCameraControl(camera, ptz);
        QuiloLocalCameraSetControlDigital(camera, digital);
    });
}
