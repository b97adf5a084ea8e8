#ifndef DEVICES_ZELAUDIODEVICEMANAGERS_H
#define DEVICES_ZELAUDIODEVICEMANAGERS_H

#include "devices/ZelAudioCapturer.h"
#include "devices/ZelAudioDeviceDescription.h"
#include "devices/ZelAudioPlaybackDevice.h"
#include "devices/ZelDeviceManagerInternal.h"

#include <atomic>

/* The microphone and speaker lists. Kinds: 0 added, 1 about to be destroyed, 2 the default
   changed (the device may be null). */
typedef struct ZelAudioCapturerManager ZelAudioCapturerManager;
typedef struct ZelAudioPlaybackManager ZelAudioPlaybackManager;
typedef void (*ZelAudioCapturerManagerCallback)(ZelAudioCapturerManager* manager, uint32_t kind,
                                                ZelAudioCapturer* device, void* data);
typedef void (*ZelAudioPlaybackManagerCallback)(ZelAudioPlaybackManager* manager, uint32_t kind,
                                                ZelAudioPlaybackDevice* device, void* data);

struct ZelAudioCapturerManager
{
    ZelAudioCapturerManagerCallback callback;
    void* callbackData;
    void* internal;
};

struct ZelAudioPlaybackManager
{
    ZelAudioPlaybackManagerCallback callback;
    void* callbackData;
    void* internal;
};

typedef ZelDeviceManagerInternal<ZelAudioCapturerManager, ZelAudioCapturer> ZelAudioCapturerManagerInternal;
typedef ZelDeviceManagerInternal<ZelAudioPlaybackManager, ZelAudioPlaybackDevice> ZelAudioPlaybackManagerInternal;

extern std::atomic<int> gZelAudioCapturerManagerLogCategory;
extern std::atomic<int> gZelAudioPlaybackManagerLogCategory;

#define ZEL_AUDIO_DEVICE_MANAGER_DECLARE_(Prefix, Device)                                                          \
    ZelBool Prefix##Initialize(void);                                                                                \
    void Prefix##Uninitialize(void);                                                                                 \
    Prefix* Prefix##Construct(Prefix* manager, ZelAllocator* allocator);                                             \
    void Prefix##Destruct(Prefix* manager);                                                                          \
    ZelBool Prefix##Start(Prefix* manager, Prefix##Callback callback, void* data);                                   \
    void Prefix##Stop(Prefix* manager);                                                                              \
    size_t Prefix##GetNumberOfDevices(Prefix* manager);                                                              \
    Device* Prefix##GetDeviceAt(Prefix* manager, size_t index);                                                      \
    Device* Prefix##GetDefaultDevice(Prefix* manager);                                                               \
    ZelBool Prefix##Refresh(void);                                                                                   \
    Prefix##Internal* Prefix##InternalGet(void);                                                                     \
    ZelBool Prefix##InternalConstruct(Prefix##Internal* manager);                                                    \
    void Prefix##InternalDestruct(Prefix##Internal* manager);                                                        \
    ZelBool Prefix##InternalUpdateDevices(Prefix##Internal* manager);                                                \
    ZelBool Prefix##InternalRemoveAllDevices(Prefix##Internal* manager);                                             \
    /* The steps of an update; the device lock is held. */                                                           \
    ZelBool Prefix##InternalAddDevice(Prefix##Internal* manager, const ZelAudioDeviceDescription* description);      \
    void Prefix##InternalAddDevices(Prefix##Internal* manager, const ZelVector<ZelAudioDeviceDescription>* list);    \
    void Prefix##InternalUpdateVirtualDevice(Prefix##Internal* manager);                                             \
    void Prefix##InternalRemoveDevices(Prefix##Internal* manager, const ZelVector<ZelAudioDeviceDescription>* list); \
    void Prefix##InternalRemoveDevice(Prefix##Internal* manager, Device* device);                                    \
    /* Platform operations. */                                                                                       \
    ZelBool Prefix##PlatformInitialize_(void);                                                                       \
    void Prefix##PlatformUninitialize_(void);                                                                        \
    Prefix##Internal* Prefix##Construct_(Prefix##Internal* manager);                                                 \
    void Prefix##Destruct_(Prefix##Internal* manager);                                                               \
    ZelBool Prefix##GetDeviceList_(Prefix##Internal* manager, ZelVector<ZelAudioDeviceDescription>* descriptions);   \
    Device* Prefix##GetDefaultDevice_(Prefix##Internal* manager);                                                    \
    ZelBool Prefix##HasDefaultDevice_(Prefix##Internal* manager);                                                    \
    void Prefix##DefaultDeviceChanged_(Prefix##Internal* manager);                                                   \
    ZelBool Prefix##StartDeviceDetector_(Prefix##Internal* manager);                                                 \
    void Prefix##StopDeviceDetector_(Prefix##Internal* manager);

ZEL_AUDIO_DEVICE_MANAGER_DECLARE_(ZelAudioCapturerManager, ZelAudioCapturer)
ZEL_AUDIO_DEVICE_MANAGER_DECLARE_(ZelAudioPlaybackManager, ZelAudioPlaybackDevice)
#undef ZEL_AUDIO_DEVICE_MANAGER_DECLARE_

#endif
