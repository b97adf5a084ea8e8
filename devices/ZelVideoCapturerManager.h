/*
 * Declares a camera list in three layers: client calls on a small ZelVideoCapturerManager, an
 * internal manager built from the general device-manager template, and platform operations that
 * list cameras and run a detector. A change travels upward: the detector asks for an update, the
 * update steps add or remove capturers by identifier, and clients hear of it through their
 * callback as a numbered kind. Clients use the first group of functions, while the Internal ones
 * serve the detector and the update itself.
 */
#ifndef DEVICES_ZELVIDEOCAPTURERMANAGER_H
#define DEVICES_ZELVIDEOCAPTURERMANAGER_H

#include "devices/ZelDeviceManagerInternal.h"
#include "devices/ZelVideoCapturer.h"

#include <atomic>

typedef struct ZelVideoCapturerManager ZelVideoCapturerManager;
/* Kinds: 0 added, 1 about to be destroyed, 2..8 the capturer's events 0, 1, 2, 3, 4, 7, 8 relayed. */
typedef void (*ZelVideoCapturerManagerCallback)(ZelVideoCapturerManager* manager, uint32_t kind,
                                                ZelVideoCapturer* capturer, void* data);

/* A client of the camera list; started, it holds the process-wide manager. */
struct ZelVideoCapturerManager
{
    /* The kind is not simply the event number plus 2: event 4 arrives as kind 6, but events 7 and
       8 arrive as kinds 7 and 8, and events 5 and 6 have no kind. Kind 1 is the moment to drop a
       kept capturer pointer, since the capturer is destroyed next. */
    ZelVideoCapturerManagerCallback callback;
    void* callbackData;
    /* Untyped because the internal type is a template instance that takes this very struct as an
       argument and so can only be named after it. */
    void* internal;
};

typedef ZelDeviceManagerInternal<ZelVideoCapturerManager, ZelVideoCapturer> ZelVideoCapturerManagerInternal;

extern std::atomic<int> gZelVideoCapturerManagerLogCategory;

ZelBool ZelVideoCapturerManagerInitialize(void);
void ZelVideoCapturerManagerUninitialize(void);

ZelVideoCapturerManager* ZelVideoCapturerManagerConstruct(ZelVideoCapturerManager* manager, ZelAllocator* allocator);
void ZelVideoCapturerManagerDestruct(ZelVideoCapturerManager* manager);
ZelBool ZelVideoCapturerManagerStart(ZelVideoCapturerManager* manager, ZelVideoCapturerManagerCallback callback,
                                     void* data);
void ZelVideoCapturerManagerStop(ZelVideoCapturerManager* manager);
size_t ZelVideoCapturerManagerGetNumberOfDevices(ZelVideoCapturerManager* manager);
/* Count and index are separate calls, so a count taken earlier does not vouch for an index once
   the list has changed in between. */
ZelVideoCapturer* ZelVideoCapturerManagerGetDeviceAt(ZelVideoCapturerManager* manager, size_t index);
ZelVideoCapturer* ZelVideoCapturerManagerGetDefaultDevice(ZelVideoCapturerManager* manager);
ZelBool ZelVideoCapturerManagerRefresh(void);

/* For the platform's detector. */
ZelVideoCapturerManagerInternal* ZelVideoCapturerManagerInternalGet(void);
ZelBool ZelVideoCapturerManagerInternalConstruct(ZelVideoCapturerManagerInternal* manager);
void ZelVideoCapturerManagerInternalDestruct(ZelVideoCapturerManagerInternal* manager);
ZelBool ZelVideoCapturerManagerInternalUpdateDevices(ZelVideoCapturerManagerInternal* manager);
ZelBool ZelVideoCapturerManagerInternalRemoveAllDevices(ZelVideoCapturerManagerInternal* manager);
/* The steps of an update; the device lock is held. */
ZelBool ZelVideoCapturerManagerInternalAddDevice(ZelVideoCapturerManagerInternal* manager, const ZelString* id);
/* Unlike AddDevice, the two list forms return nothing, so a caller cannot learn from them that a
   single identifier failed. */
void ZelVideoCapturerManagerInternalAddDevices(ZelVideoCapturerManagerInternal* manager, const ZelVector<ZelString>* ids);
void ZelVideoCapturerManagerInternalRemoveDevices(ZelVideoCapturerManagerInternal* manager,
                                                  const ZelVector<ZelString>* ids);
void ZelVideoCapturerManagerInternalRemoveDevice(ZelVideoCapturerManagerInternal* manager, ZelVideoCapturer* capturer);
ZelBool ZelVideoCapturerManagerInternalDeviceAdded(ZelVideoCapturerManagerInternal* manager, const ZelString* id);
ZelBool ZelVideoCapturerManagerInternalDeviceRemoved(ZelVideoCapturerManagerInternal* manager, const ZelString* id);

/* Platform operations. */
ZelBool ZelVideoCapturerManagerPlatformInitialize_(void);
void ZelVideoCapturerManagerPlatformUninitialize_(void);
ZelVideoCapturerManagerInternal* ZelVideoCapturerManagerConstruct_(ZelVideoCapturerManagerInternal* manager);
void ZelVideoCapturerManagerDestruct_(ZelVideoCapturerManagerInternal* manager);
/* One identifier per present camera. */
ZelBool ZelVideoCapturerManagerGetDeviceList_(ZelVideoCapturerManagerInternal* manager, ZelVector<ZelString>* ids);
ZelVideoCapturer* ZelVideoCapturerManagerGetDefaultDevice_(ZelVideoCapturerManagerInternal* manager);
/* The watcher calls the update on every change and RemoveAllDevices when it ends. */
ZelBool ZelVideoCapturerManagerStartDeviceDetector_(ZelVideoCapturerManagerInternal* manager);
void ZelVideoCapturerManagerStopDeviceDetector_(ZelVideoCapturerManagerInternal* manager);

#endif
