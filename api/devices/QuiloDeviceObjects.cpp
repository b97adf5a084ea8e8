#include "api/devices/QuiloDeviceObjects.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelNotBuiltYet.h"
#include "api/devices/QuiloDeviceObject.h"
#include "devices/ZelAudioDeviceManagers.h"
#include "devices/ZelVideoCapturerManager.h"

#include <new>

#define LOG_(level, ...)                                                                                     \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* The platform managers other than the camera and sound lists run and find nothing; no device
   object can be built from them, so nothing below them is ever reached. */
struct QuiloStandInManager_
{
    int unused;
};
static QuiloStandInManager_ gStandInManager_;

/* The endpoint owns its managers through a pointer; the record remembers the allocator that freed
   storage must return to. */
template <typename Manager>
struct QuiloManagerBox_
{
    Manager manager;
    ZelAllocator* allocator;
};

template <typename Manager>
static QuiloManagerBox_<Manager>* BoxOf_(Manager* manager)
{
    return reinterpret_cast<QuiloManagerBox_<Manager>*>(manager);
}

template <typename Manager>
static Manager* BoxConstruct_(ZelAllocator* allocator, Manager* (*construct)(Manager*, ZelAllocator*))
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
    return BoxConstruct_(allocator, ZelVideoCapturerManagerConstruct);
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
    return BoxConstruct_(allocator, ZelAudioCapturerManagerConstruct);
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
    return BoxConstruct_(allocator, ZelAudioPlaybackManagerConstruct);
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
