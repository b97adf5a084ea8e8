#include "api/devices/QuiloDeviceObjects.h"

#include "Zel/Os/ZelNotBuiltYet.h"

/* The platform managers run and find nothing; no device object can be built, so nothing below the
   managers is ever reached. */
struct QuiloStandInManager_
{
    int unused;
};
static QuiloStandInManager_ gStandInManager_;

ZelVideoCapturerManager* QuiloVideoCapturerManagerConstruct(ZelAllocator*)
{
    return reinterpret_cast<ZelVideoCapturerManager*>(&gStandInManager_);
}
void QuiloVideoCapturerManagerDestruct(ZelVideoCapturerManager*) {}
ZelBool QuiloVideoCapturerManagerStart(ZelVideoCapturerManager*, ZelVideoCapturerManagerCallback, void*)
{
    return ZEL_TRUE;
}
void QuiloVideoCapturerManagerStop(ZelVideoCapturerManager*) {}
ZelAudioCapturerManager* QuiloAudioCapturerManagerConstruct(ZelAllocator*)
{
    return reinterpret_cast<ZelAudioCapturerManager*>(&gStandInManager_);
}
void QuiloAudioCapturerManagerDestruct(ZelAudioCapturerManager*) {}
ZelBool QuiloAudioCapturerManagerStart(ZelAudioCapturerManager*, ZelAudioCapturerManagerCallback, void*)
{
    return ZEL_TRUE;
}
void QuiloAudioCapturerManagerStop(ZelAudioCapturerManager*) {}
ZelAudioPlaybackManager* QuiloAudioPlaybackManagerConstruct(ZelAllocator*)
{
    return reinterpret_cast<ZelAudioPlaybackManager*>(&gStandInManager_);
}
void QuiloAudioPlaybackManagerDestruct(ZelAudioPlaybackManager*) {}
ZelBool QuiloAudioPlaybackManagerStart(ZelAudioPlaybackManager*, ZelAudioPlaybackManagerCallback, void*)
{
    return ZEL_TRUE;
}
void QuiloAudioPlaybackManagerStop(ZelAudioPlaybackManager*) {}
ZelWindowCapturerManager* QuiloWindowCapturerManagerConstruct(ZelAllocator*)
{
    return reinterpret_cast<ZelWindowCapturerManager*>(&gStandInManager_);
}
void QuiloWindowCapturerManagerDestruct(ZelWindowCapturerManager*) {}
ZelBool QuiloWindowCapturerManagerStart(ZelWindowCapturerManager*, ZelWindowCapturerManagerCallback, void*)
{
    return ZEL_TRUE;
}
void QuiloWindowCapturerManagerStop(ZelWindowCapturerManager*) {}
ZelScreenManager* QuiloScreenManagerConstruct(ZelScreenManagerCallback, ZelScreenManagerCallback, void*,
                                            ZelAllocator*)
{
    return reinterpret_cast<ZelScreenManager*>(&gStandInManager_);
}
void QuiloScreenManagerDestruct(ZelScreenManager*) {}
ZelBool QuiloScreenManagerStart(ZelScreenManager*)
{
    return ZEL_TRUE;
}
void QuiloScreenManagerStop(ZelScreenManager*) {}
ZelLocationManager* QuiloLocationManagerConstruct(ZelAllocator*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
void QuiloLocationManagerDestruct(ZelLocationManager*)
{
    QUILO_NOT_BUILT_YET();
}
ZelBool QuiloLocationManagerStart(ZelLocationManager*, ZelLocationManagerCallback, void*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
ZelBool QuiloLocationManagerStop(ZelLocationManager*)
{
    QUILO_NOT_BUILT_YET(ZEL_FALSE);
}
const ZelWeakPtr* QuiloRemoteRendererGetRoom_(const QuiloRemoteRenderer*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
const ZelWeakPtr* QuiloRemoteRendererGetCall_(const QuiloRemoteRenderer*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
