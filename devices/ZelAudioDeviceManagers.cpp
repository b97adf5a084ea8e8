#include "devices/ZelAudioDeviceManagers.h"

#include "devices/ZelAudioPlaybackStream.h"

std::atomic<int> gZelAudioCapturerManagerLogCategory{-1};
std::atomic<int> gZelAudioPlaybackManagerLogCategory{-1};

static ZelAudioCapturerManagerInternal gCapturerInternal_;
static ZelAudioPlaybackManagerInternal gPlaybackInternal_;

/* The named steps of an update, through which the shared algorithms go. */
#define ZEL_AUDIO_DEVICE_MANAGER_STEPS_(Prefix, Device) \
    static ZelBool InternalAddDevice(Prefix##Internal* m, const ZelAudioDeviceDescription* d)                      \
    {                                                                                                              \
        return Prefix##InternalAddDevice(m, d);                                                                    \
    }                                                                                                              \
    static void InternalAddDevices(Prefix##Internal* m, const ZelVector<ZelAudioDeviceDescription>* l)             \
    {                                                                                                              \
        Prefix##InternalAddDevices(m, l);                                                                          \
    }                                                                                                              \
    static void InternalUpdateVirtualDevice(Prefix##Internal* m) { Prefix##InternalUpdateVirtualDevice(m); }       \
    static void InternalRemoveDevices(Prefix##Internal* m, const ZelVector<ZelAudioDeviceDescription>* l)          \
    {                                                                                                              \
        Prefix##InternalRemoveDevices(m, l);                                                                       \
    }                                                                                                              \
    static void InternalRemoveDevice(Prefix##Internal* m, Device* d) { Prefix##InternalRemoveDevice(m, d); }

namespace
{
/* What differs between microphones and speakers: the device calls, names and log texts. */
struct CapturerTraits_
{
    typedef ZelAudioCapturerManager Handle;
    ZEL_AUDIO_DEVICE_MANAGER_STEPS_(ZelAudioCapturerManager, ZelAudioCapturer)
    typedef ZelAudioCapturer Device;
    typedef ZelAudioCapturerManagerCallback Callback;
    static constexpr const char* kManagerName = "Audio Capturer Manager";
    static constexpr const char* kPlatformName = "audio capturer manager";
    static constexpr const char* kDeviceName = "Audio Capturer Device";
    static constexpr const char* kDefaultFailed = "Failed to get system default capturer";
    static constexpr const char* kDefaultChanged = "Changing default Audio capturer to %s (%s)";
    static constexpr const char* kDefaultVanished =
        "Audio Capturer Manager received device removed event prior to default device changed event for capturer "
        "%s (%s), attempting to recover by selecting the first remaining device on the list as the default.";
    static int Category() { return gZelAudioCapturerManagerLogCategory; }
    static ZelAudioCapturerManagerInternal* PlatformConstruct(ZelAudioCapturerManagerInternal* m)
    {
        return ZelAudioCapturerManagerConstruct_(m);
    }
    static void PlatformDestruct(ZelAudioCapturerManagerInternal* m) { ZelAudioCapturerManagerDestruct_(m); }
    static ZelBool GetDeviceList(ZelAudioCapturerManagerInternal* m, ZelVector<ZelAudioDeviceDescription>* list)
    {
        return ZelAudioCapturerManagerGetDeviceList_(m, list);
    }
    static ZelAudioCapturer* GetDefaultDevice(ZelAudioCapturerManagerInternal* m)
    {
        return ZelAudioCapturerManagerGetDefaultDevice_(m);
    }
    static ZelBool HasDefaultDevice(ZelAudioCapturerManagerInternal* m)
    {
        return ZelAudioCapturerManagerHasDefaultDevice_(m);
    }
    static void DefaultDeviceChanged(ZelAudioCapturerManagerInternal* m)
    {
        ZelAudioCapturerManagerDefaultDeviceChanged_(m);
    }
    static ZelBool StartDetector(ZelAudioCapturerManagerInternal* m)
    {
        return ZelAudioCapturerManagerStartDeviceDetector_(m);
    }
    static void StopDetector(ZelAudioCapturerManagerInternal* m) { ZelAudioCapturerManagerStopDeviceDetector_(m); }
    static const ZelString* DeviceId(const ZelAudioCapturer* d) { return ZelAudioCapturerGetId(d); }
    static const ZelString* DeviceName(const ZelAudioCapturer* d) { return ZelAudioCapturerGetName(d); }
    static ZelAudioCapturer* ConstructDevice(ZelAudioCapturer* d, const ZelAudioDeviceDescription* description,
                                             ZelAllocator* allocator)
    {
        return ZelAudioCapturerConstruct(d, description, allocator);
    }
    static void DestructDevice(ZelAudioCapturer* d) { ZelAudioCapturerDestruct(d); }
    static void Release(ZelAudioCapturer* d)
    {
        ZelAudioPlaybackDevice* playback = ZelAudioCapturerGetPlaybackDevice(d);
        if (playback == NULL)
            return;
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category(),
                "Removed capturer %s still has playback device %s registered, unregistering prior to destroying "
                "capturer.",
                ZelStringCStr(ZelAudioCapturerGetName(d)), ZelStringCStr(ZelAudioPlaybackDeviceGetName(playback)));
        ZelAudioCapturerUnregisterPlaybackDevice(d, playback);
    }
};

struct PlaybackTraits_
{
    typedef ZelAudioPlaybackManager Handle;
    ZEL_AUDIO_DEVICE_MANAGER_STEPS_(ZelAudioPlaybackManager, ZelAudioPlaybackDevice)
    typedef ZelAudioPlaybackDevice Device;
    typedef ZelAudioPlaybackManagerCallback Callback;
    static constexpr const char* kManagerName = "Audio Playback Manager";
    static constexpr const char* kPlatformName = "audio playback manager";
    static constexpr const char* kDeviceName = "Audio Playback Device";
    static constexpr const char* kDefaultFailed = "Failed to get system default playback device";
    static constexpr const char* kDefaultChanged = "Changing default playback device to %s (%s)";
    static constexpr const char* kDefaultVanished =
        "Audio Playback Manager received device removed event prior to default device changed event for playback "
        "device %s (%s), attempting to recover by selecting the first remaining device on the list as the default.";
    static int Category() { return gZelAudioPlaybackManagerLogCategory; }
    static ZelAudioPlaybackManagerInternal* PlatformConstruct(ZelAudioPlaybackManagerInternal* m)
    {
        return ZelAudioPlaybackManagerConstruct_(m);
    }
    static void PlatformDestruct(ZelAudioPlaybackManagerInternal* m) { ZelAudioPlaybackManagerDestruct_(m); }
    static ZelBool GetDeviceList(ZelAudioPlaybackManagerInternal* m, ZelVector<ZelAudioDeviceDescription>* list)
    {
        return ZelAudioPlaybackManagerGetDeviceList_(m, list);
    }
    static ZelAudioPlaybackDevice* GetDefaultDevice(ZelAudioPlaybackManagerInternal* m)
    {
        return ZelAudioPlaybackManagerGetDefaultDevice_(m);
    }
    static ZelBool HasDefaultDevice(ZelAudioPlaybackManagerInternal* m)
    {
        return ZelAudioPlaybackManagerHasDefaultDevice_(m);
    }
    static void DefaultDeviceChanged(ZelAudioPlaybackManagerInternal* m)
    {
        ZelAudioPlaybackManagerDefaultDeviceChanged_(m);
    }
    static ZelBool StartDetector(ZelAudioPlaybackManagerInternal* m)
    {
        return ZelAudioPlaybackManagerStartDeviceDetector_(m);
    }
    static void StopDetector(ZelAudioPlaybackManagerInternal* m) { ZelAudioPlaybackManagerStopDeviceDetector_(m); }
    static const ZelString* DeviceId(const ZelAudioPlaybackDevice* d) { return ZelAudioPlaybackDeviceGetId(d); }
    static const ZelString* DeviceName(const ZelAudioPlaybackDevice* d) { return ZelAudioPlaybackDeviceGetName(d); }
    static ZelAudioPlaybackDevice* ConstructDevice(ZelAudioPlaybackDevice* d,
                                                   const ZelAudioDeviceDescription* description,
                                                   ZelAllocator* allocator)
    {
        return ZelAudioPlaybackDeviceConstruct(d, description, allocator);
    }
    static void DestructDevice(ZelAudioPlaybackDevice* d) { ZelAudioPlaybackDeviceDestruct(d); }
    static void Release(ZelAudioPlaybackDevice*) {}
};

/* The audio kind over either set of traits. */
template <typename T>
struct AudioKind_ : T
{
    typedef ZelAudioDeviceDescription Entry;
    static constexpr bool kAudio = true;
    typedef ZelDeviceManagerInternal<typename T::Handle, typename T::Device> Internal;
    static const ZelString* EntryId(const ZelAudioDeviceDescription* d) { return &d->identifier; }
    static void Attach(Internal*, typename T::Device*) {}
    static void Detach(Internal*, typename T::Device*) {}
    static void LogAdded(const ZelAudioDeviceDescription* d)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, T::Category(), "%s added: %s (%s)", T::kDeviceName, ZelStringCStr(&d->name),
                ZelStringCStr(&d->identifier));
    }
    static void LogAddFailed(const ZelAudioDeviceDescription* d)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, T::Category(), "Unable to add %s: %s (%s)", T::kDeviceName,
                ZelStringCStr(&d->name), ZelStringCStr(&d->identifier));
    }
    static void LogRemoved(const typename T::Device* d)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, T::Category(), "%s removed: %s (%s)", T::kDeviceName,
                ZelStringCStr(T::DeviceName(d)), ZelStringCStr(T::DeviceId(d)));
    }
    static void LogDefaultChanged(const typename T::Device* d)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, T::Category(), T::kDefaultChanged, ZelStringCStr(T::DeviceName(d)),
                ZelStringCStr(T::DeviceId(d)));
    }
    static void LogDefaultFailed() { ZEL_LOG(ZEL_LOGLEVEL_WARNING, T::Category(), "%s", T::kDefaultFailed); }
    static void LogDefaultVanished(const typename T::Device* d)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, T::Category(), T::kDefaultVanished, ZelStringCStr(T::DeviceName(d)),
                ZelStringCStr(T::DeviceId(d)));
    }
};

typedef ZelDeviceManagerAlgorithms<AudioKind_<CapturerTraits_>> CapturerAlgorithms_;
typedef ZelDeviceManagerAlgorithms<AudioKind_<PlaybackTraits_>> PlaybackAlgorithms_;

ZelBool StartCapturerDevices_(void)
{
    return ZelAudioCapturerInitialize();
}

void StopCapturerDevices_(void)
{
    ZelAudioCapturerUninitialize();
}

ZelBool StartPlaybackDevices_(void)
{
    if (!ZelAudioPlaybackDeviceInitialize())
        return ZEL_FALSE;
    if (!ZelAudioPlaybackStreamInitialize())
    {
        ZelAudioPlaybackDeviceUninitialize();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void StopPlaybackDevices_(void)
{
    ZelAudioPlaybackStreamUninitialize();
    ZelAudioPlaybackDeviceUninitialize();
}
}

/* The client operations, alike for both kinds. */
#define ZEL_AUDIO_DEVICE_MANAGER_DEFINE_(Prefix, Device, Algorithms, instance, category, categoryName, description, \
                                         startDevices, stopDevices, kindName)                                     \
    ZelBool Prefix##Initialize(void)                                                                               \
    {                                                                                                              \
        category = ZelLogRegisterCategory(categoryName, description);                                              \
        if (category < 0 || !Prefix##PlatformInitialize_())                                                        \
            return ZEL_FALSE;                                                                                      \
        if (!startDevices())                                                                                       \
        {                                                                                                          \
            Prefix##PlatformUninitialize_();                                                                       \
            return ZEL_FALSE;                                                                                      \
        }                                                                                                          \
        if (!Prefix##InternalConstruct(&instance))                                                                 \
        {                                                                                                          \
            stopDevices();                                                                                         \
            Prefix##PlatformUninitialize_();                                                                       \
            return ZEL_FALSE;                                                                                      \
        }                                                                                                          \
        return ZEL_TRUE;                                                                                           \
    }                                                                                                              \
    void Prefix##Uninitialize(void)                                                                                \
    {                                                                                                              \
        Prefix##InternalDestruct(&instance);                                                                       \
        stopDevices();                                                                                             \
        Prefix##PlatformUninitialize_();                                                                           \
        category = -1;                                                                                             \
    }                                                                                                              \
    Prefix##Internal* Prefix##InternalGet(void)                                                                    \
    {                                                                                                              \
        return &instance;                                                                                          \
    }                                                                                                              \
    ZelBool Prefix##InternalConstruct(Prefix##Internal* manager)                                                   \
    {                                                                                                              \
        return Algorithms::Construct(manager, "Failed to construct start-stop mutex of internal " kindName);       \
    }                                                                                                              \
    void Prefix##InternalDestruct(Prefix##Internal* manager)                                                       \
    {                                                                                                              \
        Algorithms::Destruct(manager);                                                                             \
    }                                                                                                              \
    Prefix* Prefix##Construct(Prefix* manager, ZelAllocator*)                                                      \
    {                                                                                                              \
        manager->callback = NULL;                                                                                  \
        manager->callbackData = NULL;                                                                              \
        manager->internal = NULL;                                                                                  \
        return manager;                                                                                            \
    }                                                                                                              \
    void Prefix##Destruct(Prefix* manager)                                                                         \
    {                                                                                                              \
        Prefix##Construct(manager, NULL);                                                                          \
    }                                                                                                              \
    ZelBool Prefix##Start(Prefix* manager, Prefix##Callback callback, void* data)                                  \
    {                                                                                                              \
        return Algorithms::Start(&instance, manager, callback, data);                                              \
    }                                                                                                              \
    void Prefix##Stop(Prefix* manager)                                                                             \
    {                                                                                                              \
        Algorithms::Stop(manager);                                                                                 \
    }                                                                                                              \
    size_t Prefix##GetNumberOfDevices(Prefix* manager)                                                             \
    {                                                                                                              \
        return Algorithms::Count(manager);                                                                         \
    }                                                                                                              \
    Device* Prefix##GetDeviceAt(Prefix* manager, size_t index)                                                     \
    {                                                                                                              \
        return Algorithms::At(manager, index);                                                                     \
    }                                                                                                              \
    Device* Prefix##GetDefaultDevice(Prefix* manager)                                                              \
    {                                                                                                              \
        return Algorithms::Default(manager);                                                                       \
    }                                                                                                              \
    ZelBool Prefix##Refresh(void)                                                                                  \
    {                                                                                                              \
        return Algorithms::Refresh(&instance);                                                                     \
    }                                                                                                              \
    ZelBool Prefix##InternalUpdateDevices(Prefix##Internal* manager)                                               \
    {                                                                                                              \
        return Algorithms::Update(manager);                                                                        \
    }                                                                                                              \
    ZelBool Prefix##InternalRemoveAllDevices(Prefix##Internal* manager)                                            \
    {                                                                                                              \
        return Algorithms::RemoveAll(manager);                                                                     \
    }                                                                                                              \
    ZelBool Prefix##InternalAddDevice(Prefix##Internal* manager, const ZelAudioDeviceDescription* entry)           \
    {                                                                                                              \
        return Algorithms::AddDevice(manager, entry);                                                              \
    }                                                                                                              \
    void Prefix##InternalAddDevices(Prefix##Internal* manager, const ZelVector<ZelAudioDeviceDescription>* list)   \
    {                                                                                                              \
        Algorithms::AddDevices(manager, list);                                                                     \
    }                                                                                                              \
    void Prefix##InternalUpdateVirtualDevice(Prefix##Internal* manager)                                            \
    {                                                                                                              \
        Algorithms::UpdateDefault(manager);                                                                        \
    }                                                                                                              \
    void Prefix##InternalRemoveDevices(Prefix##Internal* manager, const ZelVector<ZelAudioDeviceDescription>* list)\
    {                                                                                                              \
        Algorithms::RemoveDevices(manager, list);                                                                  \
    }                                                                                                              \
    void Prefix##InternalRemoveDevice(Prefix##Internal* manager, Device* device)                                   \
    {                                                                                                              \
        Algorithms::RemoveDevice(manager, device);                                                                 \
    }

ZEL_AUDIO_DEVICE_MANAGER_DEFINE_(ZelAudioCapturerManager, ZelAudioCapturer, CapturerAlgorithms_, gCapturerInternal_,
                                 gZelAudioCapturerManagerLogCategory, "ZelAudioCapturerManager",
                                 "Audio Capturer Manager logging", StartCapturerDevices_, StopCapturerDevices_,
                                 "audio capturer manager")
ZEL_AUDIO_DEVICE_MANAGER_DEFINE_(ZelAudioPlaybackManager, ZelAudioPlaybackDevice, PlaybackAlgorithms_,
                                 gPlaybackInternal_, gZelAudioPlaybackManagerLogCategory, "ZelAudioPlaybackManager",
                                 "Audio Playback Manager logging", StartPlaybackDevices_, StopPlaybackDevices_,
                                 "audio playback manager")
