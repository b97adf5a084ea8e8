#include "api/devices/QuiloDeviceObjects.h"

#include "Zel/Os/ZelNotBuiltYet.h"
#include "devices/ZelVideoCapturerManager.h"

#include <new>

/* The platform managers other than the camera list's run and find nothing; no device object can be
   built from them, so nothing below them is ever reached. */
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
ZelBool QuiloVideoCapturerManagerStart(ZelVideoCapturerManager* manager, ZelVideoCapturerManagerCallback callback,
                                     void* userData)
{
    return ZelVideoCapturerManagerStart(manager, callback, userData);
}
void QuiloVideoCapturerManagerStop(ZelVideoCapturerManager* manager)
{
    ZelVideoCapturerManagerStop(manager);
}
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
