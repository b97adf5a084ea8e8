#include "devices/ZelWindowCapturerManager.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"

#include <atomic>

static std::atomic<int> gZelWindowCapturerManagerLogCategory_{-1};
static ZelWindowCapturerManagerInternal gInternal_;
static bool gInternalBuilt_ = false;

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, gZelWindowCapturerManagerLogCategory_, __VA_ARGS__)

ZelBool ZelWindowCapturerManagerInitialize(void)
{
    gZelWindowCapturerManagerLogCategory_ =
        ZelLogRegisterCategory("ZelWindowCapturerManager", "window capturer manager logging");
    if (gZelWindowCapturerManagerLogCategory_ < 0 || !ZelWindowCapturerManagerPlatformInitialize_())
        return ZEL_FALSE;
    gInternalBuilt_ = ZelWindowCapturerManagerInternalConstruct(&gInternal_) != NULL;
    if (!gInternalBuilt_)
        ZelWindowCapturerManagerPlatformUninitialize_();
    return gInternalBuilt_;
}

void ZelWindowCapturerManagerUninitialize(void)
{
    if (gInternalBuilt_)
        ZelWindowCapturerManagerInternalDestruct(&gInternal_);
    gInternalBuilt_ = false;
    ZelWindowCapturerManagerPlatformUninitialize_();
    gZelWindowCapturerManagerLogCategory_ = -1;
}

ZelWindowCapturerManager* ZelWindowCapturerManagerConstruct(ZelWindowCapturerManager* manager, ZelAllocator*)
{
    manager->callback = NULL;
    manager->userData = NULL;
    manager->internal = NULL;
    return manager;
}

ZelWindowCapturerManager* ZelWindowCapturerManagerDestruct(ZelWindowCapturerManager* manager)
{
    manager->callback = NULL;
    manager->userData = NULL;
    manager->internal = NULL;
    return manager;
}

/* The caller holds the list lock. */
static void Unlist_(ZelWindowCapturerManagerInternal* internal, ZelWindowCapturerManager* manager)
{
    for (void** it = internal->managers.begin; it != internal->managers.end; ++it)
        if (*it == manager)
        {
            ZelVectorErase(&internal->managers, it);
            return;
        }
}

ZelBool ZelWindowCapturerManagerStart(ZelWindowCapturerManager* manager, ZelWindowCapturerManagerCallback callback,
                                      void* userData)
{
    /* A manager listed twice would stay listed after its one stop and be called after its owner freed it. */
    if (!gInternalBuilt_ || manager->internal != NULL)
        return ZEL_FALSE;
    ZelWindowCapturerManagerInternal* internal = &gInternal_;
    manager->callback = callback;
    manager->userData = userData;
    LOG_(INFO, "ZelWindowCapturerManagerStart");
    ZelMutexHold startStop(&internal->startStopLock);
    bool first;
    /* Listed before the thread starts: its first pass may run at once, and the windows it finds are
       reported only once. */
    {
        ZelMutexHold list(&internal->listLock);
        first = ZelVectorSize(&internal->managers) == 0;
        void* entry = manager;
        if (!ZelVectorPushBack(&internal->managers, &entry))
            return ZEL_FALSE;
        manager->internal = internal;
    }
    if (first && !ZelWindowCapturerManagerInternalStart(internal))
    {
        LOG_(ERROR, "Failed to start internal window capturer manager");
        ZelMutexHold list(&internal->listLock);
        Unlist_(internal, manager);
        manager->internal = NULL;
        return ZEL_FALSE;
    }
    LOG_(INFO, "Window capturer manager has been started");
    return ZEL_TRUE;
}

static void LogRemoved_(ZelWindowCapturer* capturer)
{
    LOG_(INFO, "Window capturer for %s window ID %llu removed.", ZelStringCStr(&capturer->applicationName),
         (unsigned long long)(int64_t)(int32_t)capturer->windowId);
}

static void DestroyCapturer_(ZelWindowCapturerManagerInternal* internal, ZelWindowCapturer* capturer)
{
    ZelWindowCapturerDestruct(capturer);
    ZelAllocatorDeallocate(internal->allocator, capturer, sizeof(*capturer));
}

/* The caller holds the list lock once: returns when no stop is handing out its copy of the
   capturers, so that one taken off the list can go. */
static void WaitForStopsNotifying_(ZelWindowCapturerManagerInternal* internal)
{
    if (internal->stopsNotifying == 0)
        return;
    ZEL_TEST_HOOK("ZelWindowCapturerManagerRemovalWaits");
    while (internal->stopsNotifying != 0)
        ZelConditionWait(&internal->notified);
}

void ZelWindowCapturerManagerStop(ZelWindowCapturerManager* manager)
{
    ZelWindowCapturerManagerInternal* internal = manager->internal;
    if (internal == NULL)
        return;
    ZelVector_ZelVoidPtr copy;
    ZelVectorConstructDefault(&copy, internal->allocator);
    bool last;
    {
        ZelMutexHold startStop(&internal->startStopLock);
        {
            ZelMutexHold list(&internal->listLock);
            LOG_(INFO, "%s: %lld managers", "ZelWindowCapturerManagerStop",
                 (long long)ZelVectorSize(&internal->managers));
            last = ZelVectorSize(&internal->managers) == 1;
        }
        if (last)
            ZelWindowCapturerManagerInternalStop(internal);
        ZelMutexHold list(&internal->listLock);
        Unlist_(internal, manager);
        ZelVectorAssign(&copy, &internal->capturers);
        if (last)
            ZelVectorClear(&internal->capturers);
        ++internal->stopsNotifying;
    }
    ZEL_TEST_HOOK("ZelWindowCapturerManagerStop");
    for (void** it = copy.begin; it != copy.end; ++it)
    {
        ZelWindowCapturer* capturer = static_cast<ZelWindowCapturer*>(*it);
        LogRemoved_(capturer);
        if (manager->callback != NULL)
            manager->callback(manager, ZEL_WINDOWCAPTURERMANAGEREVENT_Removed, capturer, manager->userData);
    }
    manager->internal = NULL;
    {
        ZelMutexHold list(&internal->listLock);
        if (--internal->stopsNotifying == 0)
            ZelConditionNotifyAll(&internal->notified);
        if (last)
            WaitForStopsNotifying_(internal);
    }
    if (last)
        for (void** it = copy.begin; it != copy.end; ++it)
            DestroyCapturer_(internal, static_cast<ZelWindowCapturer*>(*it));
    ZelVectorDestruct(&copy);
    LOG_(INFO, "Window capturer manager has been stopped");
}

uint32_t ZelWindowCapturerManagerGetWindowCapturerCount(ZelWindowCapturerManager* manager)
{
    if (manager->internal == NULL)
        return 0;
    ZelMutexHold list(&manager->internal->listLock);
    return (uint32_t)ZelVectorSize(&manager->internal->capturers);
}

ZelWindowCapturer* ZelWindowCapturerManagerGetWindowCapturer(ZelWindowCapturerManager* manager, uint32_t index)
{
    if (manager->internal == NULL)
        return NULL;
    ZelMutexHold list(&manager->internal->listLock);
    if (index >= ZelVectorSize(&manager->internal->capturers))
        return NULL;
    return static_cast<ZelWindowCapturer*>(manager->internal->capturers.begin[index]);
}

static void CopyManagers_(ZelWindowCapturerManagerInternal* internal, ZelVector_ZelVoidPtr* copy)
{
    ZelVectorConstructDefault(copy, internal->allocator);
    ZelMutexHold list(&internal->listLock);
    ZelVectorAssign(copy, &internal->managers);
}

void ZelWindowCapturerManagerNotifyWindowAdded(ZelWindowCapturerManagerInternal* internal,
                                               ZelWindowCapturer* capturer)
{
    ZelVector_ZelVoidPtr managers;
    CopyManagers_(internal, &managers);
    for (void** it = managers.begin; it != managers.end; ++it)
    {
        ZelWindowCapturerManager* manager = static_cast<ZelWindowCapturerManager*>(*it);
        ZelString title;
        ZelStringConstructDefault(&title, internal->allocator);
        ZelWindowCapturerGetTitle(capturer, &title);
        LOG_(INFO, "Window capturer for %s window ID %llu (%s) added.", ZelStringCStr(&capturer->applicationName),
             (unsigned long long)(int64_t)(int32_t)capturer->windowId, ZelStringCStr(&title));
        ZelStringDestruct(&title);
        if (manager->callback != NULL)
            manager->callback(manager, ZEL_WINDOWCAPTURERMANAGEREVENT_Added, capturer, manager->userData);
    }
    ZelVectorDestruct(&managers);
}

void ZelWindowCapturerManagerNotifyWindowRemoved(ZelWindowCapturerManagerInternal* internal,
                                                 ZelWindowCapturer* capturer)
{
    ZelVector_ZelVoidPtr managers;
    CopyManagers_(internal, &managers);
    for (void** it = managers.begin; it != managers.end; ++it)
    {
        ZelWindowCapturerManager* manager = static_cast<ZelWindowCapturerManager*>(*it);
        LogRemoved_(capturer);
        if (manager->callback != NULL)
            manager->callback(manager, ZEL_WINDOWCAPTURERMANAGEREVENT_Removed, capturer, manager->userData);
    }
    ZelVectorDestruct(&managers);
}

static void OnWindowAdded_(ZelWindowCapturerManagerInternal* internal, const uint32_t* windowId)
{
    ZelWindowCapturer* capturer =
        static_cast<ZelWindowCapturer*>(ZelAllocatorAllocate(internal->allocator, sizeof(ZelWindowCapturer)));
    if (capturer == NULL)
        return;
    if (ZelWindowCapturerConstruct(capturer, windowId, internal->allocator) == NULL)
    {
        ZelAllocatorDeallocate(internal->allocator, capturer, sizeof(*capturer));
        return;
    }
    bool listed;
    {
        ZelMutexHold list(&internal->listLock);
        void* entry = capturer;
        listed = ZelVectorPushBack(&internal->capturers, &entry);
    }
    if (!listed)
    {
        DestroyCapturer_(internal, capturer);
        return;
    }
    ZelWindowCapturerManagerNotifyWindowAdded(internal, capturer);
}

static void OnWindowRemoved_(ZelWindowCapturerManagerInternal* internal, const uint32_t* windowId)
{
    ZelWindowCapturer* found = NULL;
    {
        ZelMutexHold list(&internal->listLock);
        for (void** it = internal->capturers.begin; it != internal->capturers.end; ++it)
            if (static_cast<ZelWindowCapturer*>(*it)->windowId == *windowId)
            {
                found = static_cast<ZelWindowCapturer*>(*it);
                ZelVectorErase(&internal->capturers, it);
                break;
            }
    }
    if (found == NULL)
        return;
    ZelWindowCapturerManagerNotifyWindowRemoved(internal, found);
    {
        ZelMutexHold list(&internal->listLock);
        WaitForStopsNotifying_(internal);
    }
    DestroyCapturer_(internal, found);
    ZEL_TEST_HOOK("OnWindowRemoved_");
}

ZelWindowCapturerManagerInternal* ZelWindowCapturerManagerInternalConstruct(ZelWindowCapturerManagerInternal* internal)
{
    internal->allocator = ZelMallocAllocatorGetDefault();
    internal->onWindowAdded = NULL;
    internal->onWindowRemoved = NULL;
    internal->running = ZEL_FALSE;
    internal->threadRunning.store(false);
    internal->platform = NULL;
    internal->stopsNotifying = 0;
    if (ZelMutexConstruct(&internal->listLock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&internal->startStopLock) == NULL)
    {
        ZelMutexDestruct(&internal->listLock);
        return NULL;
    }
    if (ZelConditionConstruct(&internal->notified, &internal->listLock) == NULL)
    {
        ZelMutexDestruct(&internal->startStopLock);
        ZelMutexDestruct(&internal->listLock);
        return NULL;
    }
    ZelVectorConstructDefault(&internal->managers, internal->allocator);
    ZelVectorConstructDefault(&internal->capturers, internal->allocator);
    if (ZelWindowCapturerManagerConstruct_(internal) == NULL)
    {
        LOG_(WARNING, "Failed to construct platform specific window capturer manager");
        ZelVectorDestruct(&internal->capturers);
        ZelVectorDestruct(&internal->managers);
        ZelConditionDestruct(&internal->notified);
        ZelMutexDestruct(&internal->startStopLock);
        ZelMutexDestruct(&internal->listLock);
        return NULL;
    }
    return internal;
}

void ZelWindowCapturerManagerInternalDestruct(ZelWindowCapturerManagerInternal* internal)
{
    if (internal->running)
    {
        LOG_(WARNING, "ZelWindowCapturerManagerInternal not stopped before Destruct");
        ZelWindowCapturerManagerInternalStop(internal);
    }
    ZelWindowCapturerManagerDestruct_(internal);
    for (void** it = internal->capturers.begin; it != internal->capturers.end; ++it)
        DestroyCapturer_(internal, static_cast<ZelWindowCapturer*>(*it));
    ZelVectorDestruct(&internal->capturers);
    ZelVectorDestruct(&internal->managers);
    ZelConditionDestruct(&internal->notified);
    ZelMutexDestruct(&internal->startStopLock);
    ZelMutexDestruct(&internal->listLock);
    internal->onWindowAdded = NULL;
    internal->onWindowRemoved = NULL;
}

ZelBool ZelWindowCapturerManagerInternalStart(ZelWindowCapturerManagerInternal* internal)
{
    internal->onWindowAdded = OnWindowAdded_;
    internal->onWindowRemoved = OnWindowRemoved_;
    if (!ZelWindowCapturerManagerStart_(internal))
    {
        LOG_(ERROR, "Failed to start the OS specific window capturer manager thread");
        return ZEL_FALSE;
    }
    internal->running = ZEL_TRUE;
    LOG_(INFO, "Window capturer manager internal has been started");
    return ZEL_TRUE;
}

void ZelWindowCapturerManagerInternalStop(ZelWindowCapturerManagerInternal* internal)
{
    LOG_(INFO, "ZelWindowCapturerManagerInternalStop");
    if (!internal->running)
    {
        LOG_(WARNING, "Window capturer manager internal is not running");
        return;
    }
    internal->running = ZEL_FALSE;
    ZelWindowCapturerManagerStop_(internal);
    LOG_(INFO, "Window capturer manager internal has been stopped");
}
