#include "Zel/Os/ZelLog.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalCameraImpl.h"
#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/devices/QuiloRendererStreams.h"
#include "model/contacts/ZelChatMessage.h"

#include <string.h>

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static QuiloLocalCameraImpl* Constructed_(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    return impl != NULL && impl->device.constructed ? impl : NULL;
}

/* The endpoint hands a received far-end message on as its body. */
static const ZelFeccMessageBody* Message_(const ZelFeccCommand* command)
{
    return reinterpret_cast<const ZelFeccMessageBody*>(command);
}

const char* ZelFeccCommandGetCameraId(const ZelFeccCommand* command)
{
    return command != NULL ? ZelStringCStr(&Message_(command)->cameraId) : "";
}

static int8_t Sign_(int32_t value)
{
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}

/* Only nudges move a camera that moves itself; a later nudge of an axis wins. */
static void ProcessPhysical_(QuiloLocalCameraImpl* impl, const ZelVector_ZelFeccCommand* commands)
{
    int32_t pan = 0, tilt = 0, zoom = 0;
    for (const ZelFeccCommand* c = commands->begin; c != commands->end; ++c)
    {
        if (c->kind != ZEL_FECC_NUDGE)
            continue;
        const char* parameter = ZelStringCStr(&c->nudge.param);
        if (strcmp(parameter, "pan") == 0)
            pan = c->nudge.nudges;
        else if (strcmp(parameter, "tilt") == 0)
            tilt = c->nudge.nudges;
        else if (strcmp(parameter, "zoom") == 0)
            zoom = c->nudge.nudges;
    }
    ZelMutexLock(&impl->device.stateLock);
    if (impl->enabled && impl->physicalControl && impl->capturer != NULL)
        ZelVideoCapturerControlPTZ(impl->capturer, Sign_(pan), Sign_(tilt), Sign_(zoom));
    ZelMutexUnlock(&impl->device.stateLock);
}

ZelBool QuiloLocalCameraControlProcessDigitalPTZCommands_(QuiloLocalCamera* camera,
                                                          const ZelVector_ZelFeccCommand* commands)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL || commands == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const uint32_t width = impl->currentWidth, height = impl->currentHeight;
    ZelRectangle before, after;
    ZelMutexLock(&impl->normalizeLock);
    ZelDigitalPtzGetCrop(&impl->ptz, width, height, &before);
    ZelDigitalPtzApplyCommands(&impl->ptz, commands);
    ZelDigitalPtzAdvance(&impl->ptz);
    const ZelBool cropped = ZelDigitalPtzGetCrop(&impl->ptz, width, height, &after);
    const int32_t aspectWidth = impl->aspectWidth, aspectHeight = impl->aspectHeight;
    ZelMutexUnlock(&impl->normalizeLock);
    if (cropped && after.right - after.left != before.right - before.left)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraControlProcessPTZ_ %s reconfiguring resource manager for new resolution",
             QuiloDeviceObjectName(&impl->device));
        QuiloLocalCameraPublishLadder_(impl, (uint32_t)(after.right - after.left), (uint32_t)(after.bottom - after.top),
                                       aspectWidth, aspectHeight, impl->currentFrameInterval, impl->device.allocator);
    }
    ZelMutexUnlock(&impl->device.stateLock);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraControlProcessPTZ_(QuiloLocalCamera* camera, const ZelVector_ZelFeccCommand* commands)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL || commands == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool enabled = impl->enabled;
    const ZelBool digital = !impl->physicalControl || impl->controlDigital;
    ZelMutexUnlock(&impl->device.stateLock);
    if (!enabled)
        return ZEL_FALSE;
    if (digital)
        QuiloLocalCameraControlProcessDigitalPTZCommands_(camera, commands);
    else
        ProcessPhysical_(impl, commands);
    return ZEL_FALSE;
}

static ZelBool AddNudge_(ZelVector_ZelFeccCommand* commands, const char* parameter, int32_t steps,
                         ZelAllocator* allocator)
{
    if (steps == 0)
        return ZEL_TRUE;
    ZelFeccNudge nudge;
    if (ZelFeccNudgeConstructCStr(&nudge, parameter, steps, allocator) == NULL)
        return ZEL_FALSE;
    ZelFeccCommand command;
    ZelBool ok = ZelFeccCommandConstructNudge(&command, &nudge) != NULL;
    if (ok)
    {
        ok = ZelVectorPushBack(commands, &command);
        ZelFeccCommandDestruct(&command);
    }
    ZelFeccNudgeDestruct(&nudge);
    return ok;
}

ZelBool QuiloLocalCameraControlPTZ(QuiloLocalCamera* camera, int32_t pan, int32_t tilt, int32_t zoom)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraControlPTZ %s pan: %d tilt: %d zoom: %d",
         QuiloDeviceObjectName(&impl->device), (int)pan, (int)tilt, (int)zoom);
    ZelVector_ZelFeccCommand commands;
    ZelVectorConstructDefault(&commands, impl->device.allocator);
    if (AddNudge_(&commands, "pan", pan, impl->device.allocator) &&
        AddNudge_(&commands, "tilt", tilt, impl->device.allocator) &&
        AddNudge_(&commands, "zoom", zoom, impl->device.allocator))
        QuiloLocalCameraControlProcessPTZ_(camera, &commands);
    ZelVectorDestruct(&commands);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraSetNudgeTimes(QuiloLocalCamera* camera, int64_t panTime, int64_t tiltTime, int64_t zoomTime)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool ok = impl->enabled && impl->capturer != NULL;
    if (ok)
        ZelVideoCapturerSetNudgeTimes(impl->capturer, panTime, tiltTime, zoomTime);
    ZelMutexUnlock(&impl->device.stateLock);
    return ok;
}

void QuiloLocalCameraSetControlDigital(QuiloLocalCamera* camera, ZelBool digital)
{
    if (QuiloLocalCameraImpl* impl = Constructed_(camera))
    {
        ZelMutexLock(&impl->device.stateLock);
        impl->controlDigital = digital;
        ZelMutexUnlock(&impl->device.stateLock);
    }
}

ZelBool QuiloLocalCameraIsControlDigital(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool digital = impl->controlDigital;
    ZelMutexUnlock(&impl->device.stateLock);
    return digital;
}

/* The preview overlay's commands; the camera may be gone by the time the user works it. */
static void OnOverlay_(const QuiloLocalRendererStream*, void* data, const ZelVector_ZelFeccCommand* commands)
{
    QuiloLocalCamera camera;
    if (commands == NULL || ZelSharedPtrConstructFromWeakPtr(&camera, static_cast<const ZelWeakPtr*>(data)) == NULL)
        return;
    if (ZelVectorSize(commands) != 0)
        QuiloLocalCameraControlProcessPTZ_(&camera, commands);
    ZelSharedPtrDestruct(&camera);
}

ZelBool QuiloLocalCameraPrepareLocalStream_(QuiloDeviceObject* device, ZelSharedPtr* stream)
{
    QuiloLocalCameraImpl* impl = reinterpret_cast<QuiloLocalCameraImpl*>(device);
    if (impl->showCameraControl)
        QuiloLocalRendererStreamShowCameraControl(stream, ZEL_TRUE, OnOverlay_, &impl->device.self);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraShowCameraControl(QuiloLocalCamera* camera, ZelBool show)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.streamLock);
    impl->showCameraControl = show;
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->device.localRendererStreams);
         n != ZelListEnd(&impl->device.localRendererStreams); n = n->next)
        QuiloLocalRendererStreamShowCameraControl(&n->element, show, OnOverlay_, &impl->device.self);
    ZelMutexUnlock(&impl->device.streamLock);
    return ZEL_TRUE;
}

static const char* SenderName_(const ZelFeccMessageBody* message)
{
    if (ZelStringLength(&message->sender.id) != 0)
        return ZelStringCStr(&message->sender.id);
    if (ZelStringLength(&message->sender.userId) != 0)
        return ZelStringCStr(&message->sender.userId);
    return "?";
}

ZelBool QuiloLocalCameraControlProcessRemoteFecc_(QuiloLocalCamera* camera, const ZelFeccCommand* command)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL || command == NULL)
        return ZEL_FALSE;
    const ZelFeccMessageBody* message = Message_(command);
    if (!ZelStringEqual(&message->cameraId, &impl->remoteControlId))
        return ZEL_FALSE;
    /* A peer moves the camera only while the application lets it: the control id alone is no
       permission, and an offer made earlier is never withdrawn. */
    ZelMutexLock(&impl->device.streamLock);
    const ZelBool allowed = impl->allowRemoteControl;
    ZelMutexUnlock(&impl->device.streamLock);
    if (!allowed)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraControlProcessRemoteFecc_ %s being controlled by %s",
         QuiloDeviceObjectName(&impl->device), SenderName_(message));
    QuiloLocalCameraControlProcessPTZ_(camera, &message->commands);
    return ZEL_TRUE;
}
