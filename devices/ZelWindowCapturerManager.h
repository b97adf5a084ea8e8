#ifndef DEVICES_ZELWINDOWCAPTURERMANAGER_H
#define DEVICES_ZELWINDOWCAPTURERMANAGER_H

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelThread.h"
#include "devices/ZelWindowCapturer.h"

/* The shareable application windows of the desktop, polled every 5 seconds by one process-wide
   thread, one window capturer each, reported to every started manager object. */

typedef enum ZelWindowCapturerManagerEvent
{
    ZEL_WINDOWCAPTURERMANAGEREVENT_Added = 0,
    ZEL_WINDOWCAPTURERMANAGEREVENT_Removed = 1
} ZelWindowCapturerManagerEvent;

typedef struct ZelWindowCapturerManager ZelWindowCapturerManager;
typedef struct ZelWindowCapturerManagerInternal ZelWindowCapturerManagerInternal;
typedef void (*ZelWindowCapturerManagerCallback)(ZelWindowCapturerManager* manager,
                                                 ZelWindowCapturerManagerEvent event, ZelWindowCapturer* capturer,
                                                 void* userData);

struct ZelWindowCapturerManager
{
    ZelWindowCapturerManagerCallback callback;
    void* userData;
    ZelWindowCapturerManagerInternal* internal;
};

typedef ZelVector<void*> ZelVector_ZelVoidPtr;
typedef void (*ZelWindowCapturerManagerWindowHandler)(ZelWindowCapturerManagerInternal* internal,
                                                      const uint32_t* windowId);

struct ZelWindowCapturerManagerInternal
{
    ZelMutex listLock;
    ZelMutex startStopLock;
    ZelAllocator* allocator;
    ZelVector_ZelVoidPtr managers;
    ZelVector_ZelVoidPtr capturers;
    ZelBool running;
    ZelWindowCapturerManagerWindowHandler onWindowAdded;
    ZelWindowCapturerManagerWindowHandler onWindowRemoved;
    ZelThread thread;
    std::atomic<bool> threadRunning;
    void* platform;
    /* Stops handing their copies of the capturers to their callbacks, outside the locks: a capturer
       goes only once none is left (under the list lock, waiting on notified). */
    uint32_t stopsNotifying;
    ZelCondition notified;
};

ZelBool ZelWindowCapturerManagerInitialize(void);
void ZelWindowCapturerManagerUninitialize(void);

ZelWindowCapturerManager* ZelWindowCapturerManagerConstruct(ZelWindowCapturerManager* manager, ZelAllocator* allocator);
ZelWindowCapturerManager* ZelWindowCapturerManagerDestruct(ZelWindowCapturerManager* manager);
ZelBool ZelWindowCapturerManagerStart(ZelWindowCapturerManager* manager, ZelWindowCapturerManagerCallback callback,
                                      void* userData);
void ZelWindowCapturerManagerStop(ZelWindowCapturerManager* manager);
uint32_t ZelWindowCapturerManagerGetWindowCapturerCount(ZelWindowCapturerManager* manager);
ZelWindowCapturer* ZelWindowCapturerManagerGetWindowCapturer(ZelWindowCapturerManager* manager, uint32_t index);

ZelWindowCapturerManagerInternal* ZelWindowCapturerManagerInternalConstruct(ZelWindowCapturerManagerInternal* internal);
void ZelWindowCapturerManagerInternalDestruct(ZelWindowCapturerManagerInternal* internal);
ZelBool ZelWindowCapturerManagerInternalStart(ZelWindowCapturerManagerInternal* internal);
void ZelWindowCapturerManagerInternalStop(ZelWindowCapturerManagerInternal* internal);
void ZelWindowCapturerManagerNotifyWindowAdded(ZelWindowCapturerManagerInternal* internal,
                                               ZelWindowCapturer* capturer);
void ZelWindowCapturerManagerNotifyWindowRemoved(ZelWindowCapturerManagerInternal* internal,
                                                 ZelWindowCapturer* capturer);

/* Platform operations. */
ZelBool ZelWindowCapturerManagerPlatformInitialize_(void);
void ZelWindowCapturerManagerPlatformUninitialize_(void);
ZelWindowCapturerManagerInternal* ZelWindowCapturerManagerConstruct_(ZelWindowCapturerManagerInternal* internal);
void ZelWindowCapturerManagerDestruct_(ZelWindowCapturerManagerInternal* internal);
ZelBool ZelWindowCapturerManagerStart_(ZelWindowCapturerManagerInternal* internal);
void ZelWindowCapturerManagerStop_(ZelWindowCapturerManagerInternal* internal);
/* One pass over the desktop's top-level windows: reports every shareable window that came since the
   last pass, then every one that went, through the two handlers (either may be NULL). Always true. */
ZelBool ZelWindowCapturerManagerGetWindowList_(ZelWindowCapturerManagerInternal* internal);
/* X11 has no store applications: nothing to look up, always true. */
ZelBool ZelWindowCapturerManagerInitialize_(void);
void ZelWindowCapturerManagerUninitialize_(void);

#endif
