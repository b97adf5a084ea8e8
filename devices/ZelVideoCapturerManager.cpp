#include "devices/ZelVideoCapturerManager.h"

std::atomic<int> gZelVideoCapturerManagerLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelVideoCapturerManagerLogCategory, __VA_ARGS__)

static ZelVideoCapturerManagerInternal gInternal_;

static void ZelVideoCapturerManagerInternalCapturerEvent_(ZelVideoCapturer* capturer, uint32_t event,
                                                          uint32_t argument, void* data);

namespace
{
struct VideoKind_
{
    typedef ZelVideoCapturerManager Handle;
    typedef ZelVideoCapturer Device;
    typedef ZelString Entry;
    typedef ZelVideoCapturerManagerCallback Callback;
    static constexpr bool kAudio = false;
    static ZelBool InternalAddDevice(ZelVideoCapturerManagerInternal* m, const ZelString* id)
    {
        return ZelVideoCapturerManagerInternalAddDevice(m, id);
    }
    static void InternalAddDevices(ZelVideoCapturerManagerInternal* m, const ZelVector<ZelString>* ids)
    {
        ZelVideoCapturerManagerInternalAddDevices(m, ids);
    }
    static void InternalRemoveDevices(ZelVideoCapturerManagerInternal* m, const ZelVector<ZelString>* ids)
    {
        ZelVideoCapturerManagerInternalRemoveDevices(m, ids);
    }
    static void InternalRemoveDevice(ZelVideoCapturerManagerInternal* m, ZelVideoCapturer* c)
    {
        ZelVideoCapturerManagerInternalRemoveDevice(m, c);
    }
    static constexpr const char* kManagerName = "Video Capturer Manager";
    static constexpr const char* kPlatformName = "video capturer manager";
    static int Category() { return gZelVideoCapturerManagerLogCategory; }
    static ZelVideoCapturerManagerInternal* PlatformConstruct(ZelVideoCapturerManagerInternal* m)
    {
        return ZelVideoCapturerManagerConstruct_(m);
    }
    static void PlatformDestruct(ZelVideoCapturerManagerInternal* m) { ZelVideoCapturerManagerDestruct_(m); }
    static ZelBool GetDeviceList(ZelVideoCapturerManagerInternal* m, ZelVector<ZelString>* list)
    {
        return ZelVideoCapturerManagerGetDeviceList_(m, list);
    }
    static ZelVideoCapturer* GetDefaultDevice(ZelVideoCapturerManagerInternal* m)
    {
        return ZelVideoCapturerManagerGetDefaultDevice_(m);
    }
    static ZelBool HasDefaultDevice(ZelVideoCapturerManagerInternal*) { return ZEL_FALSE; }
    static void DefaultDeviceChanged(ZelVideoCapturerManagerInternal*) {}
    static ZelBool StartDetector(ZelVideoCapturerManagerInternal* m)
    {
        return ZelVideoCapturerManagerStartDeviceDetector_(m);
    }
    static void StopDetector(ZelVideoCapturerManagerInternal* m) { ZelVideoCapturerManagerStopDeviceDetector_(m); }
    static const ZelString* EntryId(const ZelString* id) { return id; }
    static const ZelString* DeviceId(const ZelVideoCapturer* c) { return ZelVideoCapturerGetId(c); }
    static ZelVideoCapturer* ConstructDevice(ZelVideoCapturer* c, const ZelString* id, ZelAllocator* allocator)
    {
        return ZelVideoCapturerConstruct(c, id, NULL, allocator);
    }
    static void DestructDevice(ZelVideoCapturer* c) { ZelVideoCapturerDestruct(c); }
    static void Attach(ZelVideoCapturerManagerInternal* m, ZelVideoCapturer* c)
    {
        ZelVideoCapturerRegisterCallback(c, ZelVideoCapturerManagerInternalCapturerEvent_, m);
    }
    static void Detach(ZelVideoCapturerManagerInternal* m, ZelVideoCapturer* c)
    {
        ZelVideoCapturerUnregisterCallback(c, ZelVideoCapturerManagerInternalCapturerEvent_, m);
    }
    static void Release(ZelVideoCapturer*) {}
    static void LogAdded(const ZelString* id)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Video capturer device added: %s", ZelStringCStr(id));
    }
    static void LogAddFailed(const ZelString* id)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Unable to add video capturer device: %s", ZelStringCStr(id));
    }
    static void LogRemoved(const ZelVideoCapturer* c)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Video capturer device removed: %s (%s)", ZelStringCStr(ZelVideoCapturerGetName(c)),
             ZelStringCStr(ZelVideoCapturerGetId(c)));
    }
    static void LogDefaultChanged(const ZelVideoCapturer*) {}
    static void LogDefaultFailed() {}
    static void LogDefaultVanished(const ZelVideoCapturer*) {}
};
typedef ZelDeviceManagerAlgorithms<VideoKind_> Algorithms_;
}

/* Relayed without the manager's locks: a capturer being destroyed under the device lock waits
   for its notifications in progress. */
static void ZelVideoCapturerManagerInternalCapturerEvent_(ZelVideoCapturer* capturer, uint32_t event, uint32_t,
                                                          void* data)
{
    static const int32_t kKinds[] = {2, 3, 4, 5, 6, -1, -1, 7, 8};
    if (event >= sizeof(kKinds) / sizeof(kKinds[0]) || kKinds[event] < 0)
        return;
    ZelVideoCapturerManagerInternal* m = static_cast<ZelVideoCapturerManagerInternal*>(data);
    ZelVector<ZelDeviceManagerClient_<ZelVideoCapturerManager>> clients;
    ZelVectorConstructDefault(&clients, m->allocator);
    Algorithms_::CopyClients(m, &clients);
    for (const ZelDeviceManagerClient_<ZelVideoCapturerManager>* c = clients.begin; c != clients.end; ++c)
        if (c->callback != NULL)
            c->callback(c->handle, (uint32_t)kKinds[event], capturer, c->data);
    ZelVectorDestruct(&clients);
}

ZelBool ZelVideoCapturerManagerInitialize(void)
{
    gZelVideoCapturerManagerLogCategory =
        ZelLogRegisterCategory("ZelVideoCapturerManager", "Video Capturer Manager logging");
    if (gZelVideoCapturerManagerLogCategory < 0)
        return ZEL_FALSE;
    if (!ZelVideoCapturerManagerPlatformInitialize_())
        return ZEL_FALSE;
    if (!ZelVideoCapturerInitialize())
    {
        ZelVideoCapturerManagerPlatformUninitialize_();
        return ZEL_FALSE;
    }
    if (!ZelVideoCapturerManagerInternalConstruct(&gInternal_))
    {
        ZelVideoCapturerUninitialize();
        ZelVideoCapturerManagerPlatformUninitialize_();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelVideoCapturerManagerUninitialize(void)
{
    ZelVideoCapturerManagerInternalDestruct(&gInternal_);
    ZelVideoCapturerUninitialize();
    ZelVideoCapturerManagerPlatformUninitialize_();
    gZelVideoCapturerManagerLogCategory = -1;
}

ZelVideoCapturerManagerInternal* ZelVideoCapturerManagerInternalGet(void)
{
    return &gInternal_;
}

ZelBool ZelVideoCapturerManagerInternalConstruct(ZelVideoCapturerManagerInternal* manager)
{
    return Algorithms_::Construct(manager, "Failed to construct start-stop mutex of internal video capturer manager");
}

void ZelVideoCapturerManagerInternalDestruct(ZelVideoCapturerManagerInternal* manager)
{
    Algorithms_::Destruct(manager);
}

ZelVideoCapturerManager* ZelVideoCapturerManagerConstruct(ZelVideoCapturerManager* manager, ZelAllocator*)
{
    manager->callback = NULL;
    manager->callbackData = NULL;
    manager->internal = NULL;
    return manager;
}

void ZelVideoCapturerManagerDestruct(ZelVideoCapturerManager* manager)
{
    manager->callback = NULL;
    manager->callbackData = NULL;
    manager->internal = NULL;
}

ZelBool ZelVideoCapturerManagerStart(ZelVideoCapturerManager* manager, ZelVideoCapturerManagerCallback callback,
                                     void* data)
{
    return Algorithms_::Start(&gInternal_, manager, callback, data);
}

void ZelVideoCapturerManagerStop(ZelVideoCapturerManager* manager)
{
    Algorithms_::Stop(manager);
}

size_t ZelVideoCapturerManagerGetNumberOfDevices(ZelVideoCapturerManager* manager)
{
    return Algorithms_::Count(manager);
}

ZelVideoCapturer* ZelVideoCapturerManagerGetDeviceAt(ZelVideoCapturerManager* manager, size_t index)
{
    return Algorithms_::At(manager, index);
}

ZelVideoCapturer* ZelVideoCapturerManagerGetDefaultDevice(ZelVideoCapturerManager* manager)
{
    return Algorithms_::Default(manager);
}

ZelBool ZelVideoCapturerManagerRefresh(void)
{
    return Algorithms_::Refresh(&gInternal_);
}

ZelBool ZelVideoCapturerManagerInternalUpdateDevices(ZelVideoCapturerManagerInternal* manager)
{
    return Algorithms_::Update(manager);
}

ZelBool ZelVideoCapturerManagerInternalRemoveAllDevices(ZelVideoCapturerManagerInternal* manager)
{
    return Algorithms_::RemoveAll(manager);
}

ZelBool ZelVideoCapturerManagerInternalAddDevice(ZelVideoCapturerManagerInternal* manager, const ZelString* id)
{
    return Algorithms_::AddDevice(manager, id);
}

void ZelVideoCapturerManagerInternalAddDevices(ZelVideoCapturerManagerInternal* manager, const ZelVector<ZelString>* ids)
{
    Algorithms_::AddDevices(manager, ids);
}

void ZelVideoCapturerManagerInternalRemoveDevices(ZelVideoCapturerManagerInternal* manager,
                                                  const ZelVector<ZelString>* ids)
{
    Algorithms_::RemoveDevices(manager, ids);
}

void ZelVideoCapturerManagerInternalRemoveDevice(ZelVideoCapturerManagerInternal* manager, ZelVideoCapturer* capturer)
{
    Algorithms_::RemoveDevice(manager, capturer);
}

ZelBool ZelVideoCapturerManagerInternalDeviceAdded(ZelVideoCapturerManagerInternal* manager, const ZelString* id)
{
    ZelMutexHold hold(&manager->deviceLock);
    if (!manager->active || Algorithms_::Find(manager, id) != NULL)
        return ZEL_FALSE;
    return ZelVideoCapturerManagerInternalAddDevice(manager, id);
}

ZelBool ZelVideoCapturerManagerInternalDeviceRemoved(ZelVideoCapturerManagerInternal* manager, const ZelString* id)
{
    ZelMutexHold hold(&manager->deviceLock);
    for (ZelVideoCapturer** c = manager->devices.begin; c != manager->devices.end; ++c)
        if (ZelStringEqual(ZelVideoCapturerGetId(*c), id))
        {
            ZelVideoCapturer* capturer = *c;
            ZelVectorErase(&manager->devices, c);
            ZelVideoCapturerManagerInternalRemoveDevice(manager, capturer);
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}
