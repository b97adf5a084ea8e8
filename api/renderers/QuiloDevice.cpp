/*
 * Wraps a typed device handle of one of several kinds in one generic, reference-counted handle.
 * The constructors for the kinds all lead to one builder, which stores a counted copy of the typed
 * handle together with a type tag; the conversions back compare that tag before they copy the
 * typed handle out. Typed handles are plain ZelSharedPtr values to this code, so the tag alone
 * tells a camera from a speaker. The accessors first look up the record and give a neutral answer
 * when the handle is null or empty.
 */
#include "api/renderers/QuiloDevice.h"

#include "Zel/Os/ZelSharedPtr.h"

#include <new>

// A null handle and one already cleared by QuiloDeviceDestruct both come out as NULL, so callers
// need a single test.
static QuiloDeviceImpl* QuiloDeviceGetImpl_(const QuiloDevice* device)
{
    return device != NULL ? static_cast<QuiloDeviceImpl*>(device->object) : NULL;
}

// Fills a record whose C++ constructor has already run. It takes its own reference on derived, so
// the caller still has to release the one it passed in.
QuiloDeviceImpl* QuiloDeviceImplConstruct(QuiloDeviceImpl* impl, const ZelSharedPtr* derived, uint32_t type,
                                          ZelAllocator* allocator)
{
    ZelSharedPtrConstructCopy(&impl->derived, derived);
    impl->type = type;
    impl->userData.store(NULL);
    impl->allocator = allocator;
    return impl;
}

// Gives back the reference on the typed object. The user data is the caller's and is not freed.
void QuiloDeviceImplDestruct(QuiloDeviceImpl* impl)
{
    ZelSharedPtrDestruct(&impl->derived);
}

// Runs when the last reference on the device goes. The typed handle is let go first, then the C++
// destructor runs, and the memory goes back last with the size it was allocated with.
static void QuiloDeviceDelete_(void* object, ZelAllocator* allocator)
{
    QuiloDeviceImpl* impl = static_cast<QuiloDeviceImpl*>(object);
    QuiloDeviceImplDestruct(impl);
    impl->~QuiloDeviceImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloDeviceImpl));
}

// Makes a device that shares the typed object. NULL comes back for a null derived, for failed
// memory or for a handle that cannot be built, and in each case no extra reference on derived
// remains.
QuiloDevice* QuiloDeviceConstruct(QuiloDevice* device, const ZelSharedPtr* derived, uint32_t type,
                                  ZelAllocator* allocator)
{
    if (derived == NULL)
        return NULL;
    void* memory = ZelAllocatorAllocate(allocator, sizeof(QuiloDeviceImpl));
    if (memory == NULL)
        return NULL;
    // Placement new is needed because the record has a std::atomic member, whose constructor must
    // run before the first store.
    QuiloDeviceImpl* impl = QuiloDeviceImplConstruct(new (memory) QuiloDeviceImpl(), derived, type, allocator);
    // Without a handle the deleter will not run, so the record is taken apart by hand in the
    // deleter's order.
    if (ZelSharedPtrConstruct(device, impl, QuiloDeviceDelete_, allocator) == NULL)
    {
        QuiloDeviceImplDestruct(impl);
        impl->~QuiloDeviceImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(QuiloDeviceImpl));
        return NULL;
    }
    return device;
}

/* Each kind's constructor holds its own copy of the typed handle while it builds. */
static QuiloDevice* QuiloDeviceConstructOfType_(QuiloDevice* device, const ZelSharedPtr* derived, uint32_t type,
                                                ZelAllocator* allocator)
{
    if (derived == NULL)
        return NULL;
    // The local copy counts only during the build. After success the typed object has one more
    // reference, held by the record; after failure the count is back where it was.
    ZelSharedPtr copy;
    ZelSharedPtrConstructCopy(&copy, derived);
    QuiloDevice* built = QuiloDeviceConstruct(device, &copy, type, allocator);
    ZelSharedPtrDestruct(&copy);
    return built;
}

QuiloDevice* QuiloDeviceConstructFromLocalCamera(QuiloDevice* device, const QuiloLocalCamera* camera,
                                                 ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, camera, QUILO_DEVICETYPE_LocalCamera, allocator);
}
QuiloDevice* QuiloDeviceConstructFromLocalMicrophone(QuiloDevice* device, const QuiloLocalMicrophone* microphone,
                                                     ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, microphone, QUILO_DEVICETYPE_LocalMicrophone, allocator);
}
QuiloDevice* QuiloDeviceConstructFromLocalMonitor(QuiloDevice* device, const QuiloLocalMonitor* monitor,
                                                  ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, monitor, QUILO_DEVICETYPE_LocalMonitor, allocator);
}
QuiloDevice* QuiloDeviceConstructFromLocalWindowShare(QuiloDevice* device, const QuiloLocalWindowShare* share,
                                                      ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, share, QUILO_DEVICETYPE_LocalWindowShare, allocator);
}
QuiloDevice* QuiloDeviceConstructFromLocalSpeaker(QuiloDevice* device, const QuiloLocalSpeaker* speaker,
                                                  ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, speaker, QUILO_DEVICETYPE_LocalSpeaker, allocator);
}
QuiloDevice* QuiloDeviceConstructFromLocalRenderer(QuiloDevice* device, const QuiloLocalRenderer* renderer,
                                                   ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, renderer, QUILO_DEVICETYPE_LocalRenderer, allocator);
}
QuiloDevice* QuiloDeviceConstructFromRemoteCamera(QuiloDevice* device, const QuiloRemoteCamera* camera,
                                                  ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, camera, QUILO_DEVICETYPE_RemoteCamera, allocator);
}
QuiloDevice* QuiloDeviceConstructFromRemoteMicrophone(QuiloDevice* device, const QuiloRemoteMicrophone* microphone,
                                                      ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, microphone, QUILO_DEVICETYPE_RemoteMicrophone, allocator);
}
QuiloDevice* QuiloDeviceConstructFromRemoteWindowShare(QuiloDevice* device, const QuiloRemoteWindowShare* share,
                                                       ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, share, QUILO_DEVICETYPE_RemoteWindowShare, allocator);
}
QuiloDevice* QuiloDeviceConstructFromRemoteSpeaker(QuiloDevice* device, const QuiloRemoteSpeaker* speaker,
                                                   ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, speaker, QUILO_DEVICETYPE_RemoteSpeaker, allocator);
}
QuiloDevice* QuiloDeviceConstructFromRemoteRenderer(QuiloDevice* device, const QuiloRemoteRenderer* renderer,
                                                    ZelAllocator* allocator)
{
    return QuiloDeviceConstructOfType_(device, renderer, QUILO_DEVICETYPE_RemoteRenderer, allocator);
}

void QuiloDeviceDestruct(QuiloDevice* device)
{
    if (device != NULL)
        ZelSharedPtrClear(device); /* a later call on the handle finds no object */
}

/* The typed handle of a device of that type, copied into out; NULL (out untouched) otherwise. */
static ZelSharedPtr* QuiloDeviceConstructDerivedOfType_(ZelSharedPtr* out, const QuiloDevice* device, uint32_t type)
{
    // The tag check keeps the handle of one kind from being copied into a variable of another,
    // which the compiler cannot catch as both are ZelSharedPtr.
    QuiloDeviceImpl* impl = QuiloDeviceGetImpl_(device);
    if (impl == NULL || impl->type != type)
        return NULL;
    return ZelSharedPtrConstructCopy(out, &impl->derived);
}

QuiloRemoteRenderer* QuiloRemoteRendererConstructFromDevice(QuiloRemoteRenderer* renderer, const QuiloDevice* device)
{
    return QuiloDeviceConstructDerivedOfType_(renderer, device, QUILO_DEVICETYPE_RemoteRenderer);
}

QuiloLocalRenderer* QuiloLocalRendererConstructFromDevice(QuiloLocalRenderer* renderer, const QuiloDevice* device)
{
    return QuiloDeviceConstructDerivedOfType_(renderer, device, QUILO_DEVICETYPE_LocalRenderer);
}

// Kind is pasted into the handle type, the function name and the type constant, so the three must
// share their spelling: LocalCamera gives QuiloLocalCameraConstructFromDevice, which accepts
// QUILO_DEVICETYPE_LocalCamera. The allocator parameter is ignored.
#define QUILO_DEVICE_FROM_DEVICE_(Kind)                                                                          \
    Quilo##Kind* Quilo##Kind##ConstructFromDevice(Quilo##Kind* out, const QuiloDevice* device, ZelAllocator*)   \
    {                                                                                                            \
        return QuiloDeviceConstructDerivedOfType_(out, device, QUILO_DEVICETYPE_##Kind);                         \
    }
QUILO_DEVICE_FROM_DEVICE_(LocalCamera)
QUILO_DEVICE_FROM_DEVICE_(LocalMicrophone)
QUILO_DEVICE_FROM_DEVICE_(LocalMonitor)
QUILO_DEVICE_FROM_DEVICE_(LocalWindowShare)
QUILO_DEVICE_FROM_DEVICE_(RemoteCamera)
QUILO_DEVICE_FROM_DEVICE_(RemoteMicrophone)
QUILO_DEVICE_FROM_DEVICE_(RemoteWindowShare)
#undef QUILO_DEVICE_FROM_DEVICE_

uint32_t QuiloDeviceGetType(const QuiloDevice* device)
{
    // UINT32_MAX stands for "no device", so callers can switch on the type without a null test
    // first.
    QuiloDeviceImpl* impl = QuiloDeviceGetImpl_(device);
    return impl != NULL ? impl->type : UINT32_MAX;
}

const ZelSharedPtr* QuiloDeviceGetDerived(const QuiloDevice* device)
{
    // The pointer leads into the record and adds no reference. It is good only while the device
    // lives; whoever needs the object longer must copy the handle.
    QuiloDeviceImpl* impl = QuiloDeviceGetImpl_(device);
    return impl != NULL ? &impl->derived : NULL;
}

ZelBool QuiloDeviceDerivedEqual(const QuiloDevice* device, const QuiloDevice* other)
{
    QuiloDeviceImpl* a = QuiloDeviceGetImpl_(device);
    QuiloDeviceImpl* b = QuiloDeviceGetImpl_(other);
    // Compares the identity of the typed objects, so two devices built separately from one camera
    // are equal. Two null devices are not equal, as both records must exist.
    return a != NULL && b != NULL && a->derived.object == b->derived.object ? ZEL_TRUE : ZEL_FALSE;
}

void QuiloDeviceSetUserData(QuiloDevice* device, void* userData)
{
    // The pointer is swapped in atomically and the former one is not released; on a null or empty
    // handle the call does nothing.
    QuiloDeviceImpl* impl = QuiloDeviceGetImpl_(device);
    if (impl != NULL)
        impl->userData.store(userData);
}

void* QuiloDeviceGetUserData(const QuiloDevice* device)
{
    QuiloDeviceImpl* impl = QuiloDeviceGetImpl_(device);
    return impl != NULL ? impl->userData.load() : NULL;
}
