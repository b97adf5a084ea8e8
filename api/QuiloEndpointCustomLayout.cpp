#include "api/QuiloEndpoint.h"

#include "Zel/Os/ZelPropertyValue.h"
#include "api/QuiloFrames.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"
#include "api/renderers/QuiloDevice.h"
#include "api/renderers/QuiloLocalRenderer.h"

/* A renderer or speaker that shows one device in a view of the application's, or hands its frames
   to the application, says so in three properties: the device, the endpoint and the callback. */

namespace
{

const char kDevice_[] = "customLayoutDevice";
const char kEndpoint_[] = "customLayoutEndpoint";
const char kCallback_[] = "customLayoutOnFrameCallback";

QuiloEndpointImpl* Impl_(const QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

/* The two property stores behind one interface. A renderer's store adds only an absent name, so a
   set first removes the old value. */
struct RendererTarget_
{
    typedef QuiloLocalRenderer Handle;
    static ZelBool Set(Handle* r, const char* name, const ZelPropertyValue* value)
    {
        QuiloLocalRendererRemoveProperty(r, name);
        return QuiloLocalRendererSetProperty(r, name, value);
    }
    static void Clear(Handle* r, const char* name) { QuiloLocalRendererRemoveProperty(r, name); }
    static bool Copy(Handle* r, const char* name, ZelPropertyValue* out)
    {
        const ZelPropertyValue* value = QuiloLocalRendererGetProperty(r, name);
        return value != NULL && ZelPropertyValueConstructCopy(out, value) != NULL;
    }
    static ZelBool Add(const QuiloDevice* device, Handle* r, uint32_t flag)
    {
        return QuiloDeviceAddToLocalRenderer(device, r, flag);
    }
    static ZelBool Remove(const QuiloDevice* device, Handle* r) { return QuiloDeviceRemoveFromLocalRenderer(device, r); }
};

struct SpeakerTarget_
{
    typedef QuiloLocalSpeaker Handle;
    static ZelBool Set(Handle* s, const char* name, const ZelPropertyValue* value)
    {
        QuiloLocalSpeakerRemoveProperty(s, name);
        return QuiloLocalSpeakerAddProperty(s, name, value);
    }
    static void Clear(Handle* s, const char* name) { QuiloLocalSpeakerRemoveProperty(s, name); }
    static bool Copy(Handle* s, const char* name, ZelPropertyValue* out)
    {
        return QuiloLocalSpeakerGetProperty(s, name, out) != ZEL_FALSE;
    }
    static ZelBool Add(const QuiloDevice* device, Handle* s, uint32_t flag)
    {
        return QuiloDeviceAddToLocalSpeaker(device, s, flag);
    }
    static ZelBool Remove(const QuiloDevice* device, Handle* s) { return QuiloDeviceRemoveFromLocalSpeaker(device, s); }
};

template <typename T>
ZelBool SetDevice_(typename T::Handle* target, const QuiloDevice* device, uint32_t flag)
{
    ZelPropertyValue value;
    if (device == NULL || ZelPropertyValueConstructSharedPtr(&value, device, ZEL_TRUE) == NULL)
        return ZEL_FALSE;
    const ZelBool stored = T::Set(target, kDevice_, &value);
    ZelPropertyValueDestruct(&value);
    if (!stored)
        return ZEL_FALSE;
    T::Add(device, target, flag);
    return ZEL_TRUE;
}

/* A counted copy of the stored device; false when there is none. */
template <typename T>
bool StoredDevice_(typename T::Handle* target, QuiloDevice* out)
{
    ZelPropertyValue value;
    if (!T::Copy(target, kDevice_, &value))
        return false;
    const ZelSharedPtr* stored = ZelPropertyValueGetSharedPtr(&value);
    const bool found = stored != NULL && stored->object != NULL && ZelSharedPtrConstructCopy(out, stored) != NULL;
    ZelPropertyValueDestruct(&value);
    return found;
}

template <typename T>
ZelBool RemoveDevice_(typename T::Handle* target, const QuiloDevice* device)
{
    QuiloDevice stored;
    if (!StoredDevice_<T>(target, &stored))
        return ZEL_FALSE;
    if (device == NULL || QuiloDeviceDerivedEqual(&stored, device))
    {
        T::Remove(&stored, target);
        T::Clear(target, kDevice_);
    }
    ZelSharedPtrDestruct(&stored);
    return ZEL_TRUE;
}

/* Held weakly: the endpoint owns its listeners, and a strong reference here would keep it alive for
   ever. */
template <typename T>
ZelBool SetEndpoint_(typename T::Handle* target, QuiloEndpoint* endpoint)
{
    ZelPropertyValue value;
    if (endpoint == NULL || endpoint->object == NULL ||
        ZelPropertyValueConstructWeakPtr(&value, &Impl_(endpoint)->weakSelf, ZEL_TRUE) == NULL)
        return ZEL_FALSE;
    const ZelBool stored = T::Set(target, kEndpoint_, &value);
    ZelPropertyValueDestruct(&value);
    return stored;
}

template <typename T>
ZelBool GetEndpoint_(typename T::Handle* target, QuiloEndpoint* out)
{
    ZelPropertyValue value;
    if (!T::Copy(target, kEndpoint_, &value))
        return ZEL_FALSE;
    const ZelWeakPtr* weak = ZelPropertyValueGetWeakPtr(&value);
    const bool locked = weak != NULL && ZelSharedPtrConstructFromWeakPtr(out, weak) != NULL;
    ZelPropertyValueDestruct(&value);
    return locked ? ZEL_TRUE : ZEL_FALSE;
}

template <typename T>
ZelBool SetCallback_(typename T::Handle* target, void* callback)
{
    ZelPropertyValue value;
    if (ZelPropertyValueConstructPtr(&value, callback, ZEL_TRUE) == NULL)
        return ZEL_FALSE;
    const ZelBool stored = T::Set(target, kCallback_, &value);
    ZelPropertyValueDestruct(&value);
    return stored;
}

template <typename T>
void* GetCallback_(typename T::Handle* target)
{
    ZelPropertyValue value;
    if (!T::Copy(target, kCallback_, &value))
        return NULL;
    void* const* pointer = ZelPropertyValueGetPtr(&value);
    void* callback = pointer != NULL ? *pointer : NULL;
    ZelPropertyValueDestruct(&value);
    return callback;
}

/* The typed handle of a device of one of the kinds a listener hands frames from, or NULL. */
typedef ZelSharedPtr* (*FromDevice_)(ZelSharedPtr*, const QuiloDevice*, ZelAllocator*);

FromDevice_ VideoFromDevice_(uint32_t kind)
{
    switch (kind)
    {
    case QUILO_DEVICETYPE_LocalCamera:
        return QuiloLocalCameraConstructFromDevice;
    case QUILO_DEVICETYPE_LocalMonitor:
        return QuiloLocalMonitorConstructFromDevice;
    case QUILO_DEVICETYPE_LocalWindowShare:
        return QuiloLocalWindowShareConstructFromDevice;
    case QUILO_DEVICETYPE_RemoteCamera:
        return QuiloRemoteCameraConstructFromDevice;
    case QUILO_DEVICETYPE_RemoteWindowShare:
        return QuiloRemoteWindowShareConstructFromDevice;
    }
    return NULL;
}

FromDevice_ AudioFromDevice_(uint32_t kind)
{
    switch (kind)
    {
    case QUILO_DEVICETYPE_LocalMicrophone:
        return QuiloLocalMicrophoneConstructFromDevice;
    case QUILO_DEVICETYPE_RemoteMicrophone:
        return QuiloRemoteMicrophoneConstructFromDevice;
    }
    return NULL;
}

} // namespace

ZelBool QuiloEndpointCustomLayoutSetDevice_(QuiloLocalRenderer* renderer, const QuiloDevice* device, uint32_t flag)
{
    return SetDevice_<RendererTarget_>(renderer, device, flag);
}
ZelBool QuiloEndpointCustomLayoutRemoveDevice_(QuiloLocalRenderer* renderer, const QuiloDevice* device)
{
    return RemoveDevice_<RendererTarget_>(renderer, device);
}
ZelBool QuiloEndpointCustomLayoutSetEndpoint_(QuiloLocalRenderer* renderer, QuiloEndpoint* endpoint)
{
    return SetEndpoint_<RendererTarget_>(renderer, endpoint);
}
ZelBool QuiloEndpointCustomLayoutClearEndpoint_(QuiloLocalRenderer* renderer)
{
    RendererTarget_::Clear(renderer, kEndpoint_);
    return ZEL_TRUE;
}
ZelBool QuiloEndpointCustomLayoutGetEndpoint_(QuiloLocalRenderer* renderer, QuiloEndpoint* out)
{
    return GetEndpoint_<RendererTarget_>(renderer, out);
}
ZelBool QuiloEndpointCustomLayoutSetCallback_(QuiloLocalRenderer* renderer, void* callback)
{
    return SetCallback_<RendererTarget_>(renderer, callback);
}
ZelBool QuiloEndpointCustomLayoutClearCallback_(QuiloLocalRenderer* renderer)
{
    RendererTarget_::Clear(renderer, kCallback_);
    return ZEL_TRUE;
}
void* QuiloEndpointCustomLayoutGetCallback_(QuiloLocalRenderer* renderer)
{
    return GetCallback_<RendererTarget_>(renderer);
}

ZelBool QuiloEndpointCustomLayoutSpeakerSetDevice_(QuiloLocalSpeaker* speaker, const QuiloDevice* device,
                                                  uint32_t flag)
{
    return SetDevice_<SpeakerTarget_>(speaker, device, flag);
}
ZelBool QuiloEndpointCustomLayoutSpeakerRemoveDevice_(QuiloLocalSpeaker* speaker, const QuiloDevice* device)
{
    return RemoveDevice_<SpeakerTarget_>(speaker, device);
}
ZelBool QuiloEndpointCustomLayoutSpeakerSetEndpoint_(QuiloLocalSpeaker* speaker, QuiloEndpoint* endpoint)
{
    return SetEndpoint_<SpeakerTarget_>(speaker, endpoint);
}
ZelBool QuiloEndpointCustomLayoutSpeakerClearEndpoint_(QuiloLocalSpeaker* speaker)
{
    SpeakerTarget_::Clear(speaker, kEndpoint_);
    return ZEL_TRUE;
}
ZelBool QuiloEndpointCustomLayoutSpeakerGetEndpoint_(QuiloLocalSpeaker* speaker, QuiloEndpoint* out)
{
    return GetEndpoint_<SpeakerTarget_>(speaker, out);
}
ZelBool QuiloEndpointCustomLayoutSpeakerSetCallback_(QuiloLocalSpeaker* speaker, void* callback)
{
    return SetCallback_<SpeakerTarget_>(speaker, callback);
}
ZelBool QuiloEndpointCustomLayoutSpeakerClearCallback_(QuiloLocalSpeaker* speaker)
{
    SpeakerTarget_::Clear(speaker, kCallback_);
    return ZEL_TRUE;
}
void* QuiloEndpointCustomLayoutSpeakerGetCallback_(QuiloLocalSpeaker* speaker)
{
    return GetCallback_<SpeakerTarget_>(speaker);
}

/* ---- frames ---- */

void QuiloEndpointOnCustomLayoutVideoFrame_(const QuiloLocalRenderer* renderer, const QuiloParticipant* participant,
                                            const QuiloDevice* device, void*, uint32_t, const ZelVideoFrame* frame)
{
    QuiloLocalRenderer* target = const_cast<QuiloLocalRenderer*>(renderer);
    QuiloEndpoint endpoint;
    if (!QuiloEndpointCustomLayoutGetEndpoint_(target, &endpoint))
        return;
    void* callback = QuiloEndpointCustomLayoutGetCallback_(target);
    QuiloVideoFrame record;
    if (callback != NULL &&
        QuiloVideoFrameConstructFromZelVideoFrame(&record, frame, Impl_(&endpoint)->allocator) != NULL)
    {
        ZelSharedPtr typed;
        const uint32_t kind = device != NULL && device->object != NULL ? QuiloDeviceGetType(device) : UINT32_MAX;
        const FromDevice_ fromDevice = VideoFromDevice_(kind);
        if (fromDevice != NULL && fromDevice(&typed, device, Impl_(&endpoint)->allocator) != NULL)
        {
            /* The local kinds share one signature, the remote kinds another. */
            if (kind < QUILO_DEVICETYPE_RemoteCamera)
                reinterpret_cast<QuiloEndpointOnLocalCameraFrame>(callback)(&endpoint, &typed, &record);
            else
                reinterpret_cast<QuiloEndpointOnRemoteCameraFrame>(callback)(&endpoint, &typed, participant,
                                                                             &record);
            ZelSharedPtrDestruct(&typed);
        }
        ZelSharedPtrDestruct(&record);
    }
    ZelSharedPtrDestruct(&endpoint);
}

void QuiloEndpointOnCustomLayoutAudioFrame_(const QuiloLocalSpeaker* speaker, const QuiloParticipant* participant,
                                            const ZelSharedPtr* device, void*, void*, const ZelSharedPtr* frame)
{
    QuiloLocalSpeaker* target = const_cast<QuiloLocalSpeaker*>(speaker);
    QuiloEndpoint endpoint;
    if (!QuiloEndpointCustomLayoutSpeakerGetEndpoint_(target, &endpoint))
        return;
    void* callback = QuiloEndpointCustomLayoutSpeakerGetCallback_(target);
    QuiloAudioFrame record;
    if (callback != NULL &&
        QuiloAudioFrameConstructFromZelAudioFrame(&record, frame, Impl_(&endpoint)->allocator) != NULL)
    {
        ZelSharedPtr typed;
        const uint32_t kind = device != NULL && device->object != NULL ? QuiloDeviceGetType(device) : UINT32_MAX;
        const FromDevice_ fromDevice = AudioFromDevice_(kind);
        if (fromDevice != NULL && fromDevice(&typed, device, Impl_(&endpoint)->allocator) != NULL)
        {
            if (kind == QUILO_DEVICETYPE_LocalMicrophone)
                reinterpret_cast<QuiloEndpointOnLocalMicrophoneFrame>(callback)(&endpoint, &typed, &record);
            else
                reinterpret_cast<QuiloEndpointOnRemoteMicrophoneFrame>(callback)(&endpoint, &typed, participant,
                                                                                 &record);
            ZelSharedPtrDestruct(&typed);
        }
        ZelSharedPtrDestruct(&record);
    }
    ZelSharedPtrDestruct(&endpoint);
}
