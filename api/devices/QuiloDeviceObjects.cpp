#include "api/devices/QuiloDeviceObjects.h"

#include "Zel/Os/ZelLog.h"
#include "api/QuiloCall.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "devices/ZelAudioDeviceManagers.h"
#include "devices/ZelLocationManager.h"
#include "devices/ZelScreenManager.h"
#include "devices/ZelVideoCapturerManager.h"
#include "devices/ZelWindowCapturerManager.h"

#include <new>

#define LOG_(level, ...)                                                                                     \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* What a manager's box keeps beside it: nothing, but for the window list, whose events the
   endpoint takes as codes. */
template <typename Manager>
struct QuiloManagerRelay_
{
};
template <>
struct QuiloManagerRelay_<ZelWindowCapturerManager>
{
    QuiloWindowCapturerManagerCallback callback;
    void* userData;
};

/* The endpoint owns its managers through a pointer; the record remembers the allocator that freed
   storage must return to. */
template <typename Manager>
struct QuiloManagerBox_
{
    Manager manager;
    ZelAllocator* allocator;
    QuiloManagerRelay_<Manager> relay;
};

template <typename Manager>
static QuiloManagerBox_<Manager>* BoxOf_(Manager* manager)
{
    return reinterpret_cast<QuiloManagerBox_<Manager>*>(manager);
}

template <typename Manager, typename Construct>
static Manager* BoxConstruct_(ZelAllocator* allocator, Construct construct)
{
    void* storage = ZelAllocatorAllocate(allocator, sizeof(QuiloManagerBox_<Manager>));
    if (storage == NULL)
        return NULL;
    QuiloManagerBox_<Manager>* box = new (storage) QuiloManagerBox_<Manager>();
    box->allocator = allocator;
    if (construct(&box->manager, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, box, sizeof(*box));
        return NULL;
    }
    return &box->manager;
}

template <typename Manager, typename Result>
static void BoxDestruct_(Manager* manager, Result (*destruct)(Manager*))
{
    QuiloManagerBox_<Manager>* box = BoxOf_(manager);
    destruct(&box->manager);
    ZelAllocator* allocator = box->allocator;
    box->~QuiloManagerBox_<Manager>();
    ZelAllocatorDeallocate(allocator, box, sizeof(*box));
}

ZelVideoCapturerManager* QuiloVideoCapturerManagerConstruct(ZelAllocator* allocator)
{
    return BoxConstruct_<ZelVideoCapturerManager>(allocator, ZelVideoCapturerManagerConstruct);
}
void QuiloVideoCapturerManagerDestruct(ZelVideoCapturerManager* manager)
{
    BoxDestruct_(manager, ZelVideoCapturerManagerDestruct);
}
ZelBool QuiloVideoCapturerManagerStart(ZelVideoCapturerManager* manager,
                                       ZelVideoCapturerManagerCallback callback, void* userData)
{
    return ZelVideoCapturerManagerStart(manager, callback, userData);
}
void QuiloVideoCapturerManagerStop(ZelVideoCapturerManager* manager)
{
    ZelVideoCapturerManagerStop(manager);
}
ZelAudioCapturerManager* QuiloAudioCapturerManagerConstruct(ZelAllocator* allocator)
{
    return BoxConstruct_<ZelAudioCapturerManager>(allocator, ZelAudioCapturerManagerConstruct);
}
void QuiloAudioCapturerManagerDestruct(ZelAudioCapturerManager* manager)
{
    BoxDestruct_(manager, ZelAudioCapturerManagerDestruct);
}
ZelBool QuiloAudioCapturerManagerStart(ZelAudioCapturerManager* manager,
                                       ZelAudioCapturerManagerCallback callback, void* userData)
{
    if (!ZelAudioCapturerManagerStart(manager, callback, userData))
        LOG_(ZEL_LOGLEVEL_WARNING, "No sound server to list microphones: none are reported");
    return ZEL_TRUE;
}
void QuiloAudioCapturerManagerStop(ZelAudioCapturerManager* manager)
{
    ZelAudioCapturerManagerStop(manager);
}
ZelAudioPlaybackManager* QuiloAudioPlaybackManagerConstruct(ZelAllocator* allocator)
{
    return BoxConstruct_<ZelAudioPlaybackManager>(allocator, ZelAudioPlaybackManagerConstruct);
}
void QuiloAudioPlaybackManagerDestruct(ZelAudioPlaybackManager* manager)
{
    BoxDestruct_(manager, ZelAudioPlaybackManagerDestruct);
}
ZelBool QuiloAudioPlaybackManagerStart(ZelAudioPlaybackManager* manager,
                                       ZelAudioPlaybackManagerCallback callback, void* userData)
{
    if (!ZelAudioPlaybackManagerStart(manager, callback, userData))
        LOG_(ZEL_LOGLEVEL_WARNING, "No sound server to list speakers: none are reported");
    return ZEL_TRUE;
}
void QuiloAudioPlaybackManagerStop(ZelAudioPlaybackManager* manager)
{
    ZelAudioPlaybackManagerStop(manager);
}
ZelWindowCapturerManager* QuiloWindowCapturerManagerConstruct(ZelAllocator* allocator)
{
    return BoxConstruct_<ZelWindowCapturerManager>(allocator, ZelWindowCapturerManagerConstruct);
}
void QuiloWindowCapturerManagerDestruct(ZelWindowCapturerManager* manager)
{
    BoxDestruct_(manager, ZelWindowCapturerManagerDestruct);
}
static void QuiloWindowCapturerManagerRelay_(ZelWindowCapturerManager* manager,
                                             ZelWindowCapturerManagerEvent event, ZelWindowCapturer* capturer,
                                             void* userData)
{
    const QuiloManagerRelay_<ZelWindowCapturerManager>* relay =
        static_cast<const QuiloManagerRelay_<ZelWindowCapturerManager>*>(userData);
    relay->callback(manager, (uint32_t)event, capturer, relay->userData);
}
ZelBool QuiloWindowCapturerManagerStart(ZelWindowCapturerManager* manager,
                                        QuiloWindowCapturerManagerCallback callback, void* userData)
{
    QuiloManagerRelay_<ZelWindowCapturerManager>* relay = &BoxOf_(manager)->relay;
    /* Not yet listed with the window thread, which reads the relay only once it is. */
    relay->callback = callback;
    relay->userData = userData;
    return ZelWindowCapturerManagerStart(manager, callback != NULL ? QuiloWindowCapturerManagerRelay_ : NULL,
                                         relay);
}
void QuiloWindowCapturerManagerStop(ZelWindowCapturerManager* manager)
{
    ZelWindowCapturerManagerStop(manager);
}
ZelScreenManager* QuiloScreenManagerConstruct(ZelScreenManagerCallback onAdded,
                                              ZelScreenManagerCallback onRemoved, void* userData,
                                              ZelAllocator* allocator)
{
    return BoxConstruct_<ZelScreenManager>(
        allocator,
        [=](ZelScreenManager* manager, ZelAllocator* a) -> ZelScreenManager*
        {
            if (ZelScreenManagerConstruct(manager, userData, a) == NULL)
                return NULL;
            manager->addedCallback = onAdded;
            manager->removedCallback = onRemoved;
            return manager;
        });
}
void QuiloScreenManagerDestruct(ZelScreenManager* manager)
{
    BoxDestruct_(manager, ZelScreenManagerDestruct);
}
ZelBool QuiloScreenManagerStart(ZelScreenManager* manager)
{
    return ZelScreenManagerStart(manager);
}
void QuiloScreenManagerStop(ZelScreenManager* manager)
{
    ZelScreenManagerStop(manager);
}
ZelLocationManager* QuiloLocationManagerConstruct(ZelAllocator* allocator)
{
    /* Constructed empty: the endpoint's own location is set apart. */
    return BoxConstruct_<ZelLocationManager>(allocator, [](ZelLocationManager* manager, ZelAllocator* a)
                                             { return ZelLocationManagerConstruct(manager, NULL, a); });
}
void QuiloLocationManagerDestruct(ZelLocationManager* manager)
{
    BoxDestruct_(manager, ZelLocationManagerDestruct);
}
ZelBool QuiloLocationManagerStart(ZelLocationManager* manager, ZelLocationManagerCallback callback,
                                  void* context)
{
    return ZelLocationManagerStart(manager, callback, context);
}
ZelBool QuiloLocationManagerStop(ZelLocationManager* manager)
{
    return ZelLocationManagerStop(manager);
}
const ZelWeakPtr* QuiloRemoteRendererGetRoom_(const QuiloRemoteRenderer* renderer)
{
    QuiloRemoteRendererImpl* impl = QuiloRemoteRendererGetImpl_(renderer);
    return impl != NULL ? &impl->roomPlain : NULL;
}
const ZelWeakPtr* QuiloRemoteRendererGetCall_(const QuiloRemoteRenderer* renderer)
{
    return QuiloRemoteRendererGetWeakCall(renderer);
}
/* The call's remote renderer lives here, beside the device objects, so that the endpoint's and the
   call's tests can replace it with a recording one. */
QuiloRemoteRenderer* QuiloRemoteRendererConstructInCall(QuiloRemoteRenderer* renderer, const QuiloCall* call,
                                                        ZelAllocator* allocator)
{
    return QuiloRemoteRendererConstructFromCall(renderer, call, allocator);
}
QuiloRemoteSpeaker* QuiloRemoteSpeakerConstructInCall(QuiloRemoteSpeaker* speaker, const QuiloCall* call,
                                                      ZelAllocator* allocator)
{
    return QuiloRemoteSpeakerConstructFromCall(speaker, call, allocator);
}
