#include "api/devices/QuiloVirtualDeviceManager.h"

#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/records/QuiloRecordInstances.h"

struct QuiloVirtualDeviceKind_
{
    static constexpr const char* kConstruct = "QuiloVirtualDeviceManagerConstruct";
    static constexpr const char* kDestruct = "QuiloVirtualDeviceManagerDestruct";
};

struct QuiloVirtualShareKind_
{
    static constexpr const char* kConstruct = "QuiloVirtualShareManagerConstruct";
    static constexpr const char* kDestruct = "QuiloVirtualShareManagerDestruct";
};

namespace
{

/* The work of both kinds; each public function below is one call into it. */
template <typename Kind>
struct VirtualManager_
{
    typedef QuiloVirtualManagerImpl<Kind> Impl;

    static void Log_(const char* text)
    {
        ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, QuiloClientGetLogCategory(), __FILE__, __LINE__, text, "%s", text);
    }

    /* NULL for a handle that holds no manager: the caller's mistake must not become a crash. */
    static Impl* Of(const ZelSharedPtr* manager)
    {
        return manager ? static_cast<Impl*>(manager->object) : NULL;
    }

    static Impl* ConstructAfterSharedPtr(Impl* impl, const ZelSharedPtr* manager,
                                         QuiloVirtualDeviceManagerOnStartDetection onStartDetection,
                                         QuiloVirtualDeviceManagerOnStopDetection onStopDetection,
                                         QuiloVirtualDeviceManagerOnMediaState onMediaState,
                                         ZelAllocator* allocator)
    {
        ZelWeakPtrConstructFromSharedPtr(&impl->self, manager);
        impl->allocator = allocator;
        impl->onStartDetection = onStartDetection;
        impl->onStopDetection = onStopDetection;
        impl->onMediaState = onMediaState;
        impl->userData = NULL;
        impl->constructed = 1;
        Log_(Kind::kConstruct);
        return impl;
    }

    static void Destruct(Impl* impl)
    {
        if (!impl || !impl->constructed)
            return;
        impl->constructed = 0;
        Log_(Kind::kDestruct);
        ZelWeakPtrDestruct(&impl->self);
    }

    typedef ZelSharedPtrInstance<Impl, Destruct> Handle;

    static ZelSharedPtr* Construct(ZelSharedPtr* manager,
                                   QuiloVirtualDeviceManagerOnStartDetection onStartDetection,
                                   QuiloVirtualDeviceManagerOnStopDetection onStopDetection,
                                   QuiloVirtualDeviceManagerOnMediaState onMediaState,
                                   ZelAllocator* allocator)
    {
        if (!manager || !allocator)
            return NULL;
        Impl* impl = Handle::New(manager, allocator);
        if (!impl)
            return NULL;
        ConstructAfterSharedPtr(impl, manager, onStartDetection, onStopDetection, onMediaState, allocator);
        return manager;
    }

    static ZelBool StartDetection(const ZelSharedPtr* manager, const ZelSharedPtr* endpoint)
    {
        Impl* impl = Of(manager);
        return impl && impl->onStartDetection ? impl->onStartDetection(manager, endpoint) : ZEL_FALSE;
    }

    static void StopDetection(const ZelSharedPtr* manager, const ZelSharedPtr* endpoint)
    {
        Impl* impl = Of(manager);
        if (impl && impl->onStopDetection)
            impl->onStopDetection(manager, endpoint);
    }

    static void SetMediaState(const ZelSharedPtr* manager, const ZelSharedPtr* endpoint, uint32_t state)
    {
        Impl* impl = Of(manager);
        if (impl && impl->onMediaState)
            impl->onMediaState(manager, endpoint, state);
    }
};

typedef VirtualManager_<QuiloVirtualDeviceKind_> Device_;
typedef VirtualManager_<QuiloVirtualShareKind_> Share_;

} // namespace

/* The entries both kinds share, named after their kind. */
#define QUILO_VIRTUAL_MANAGER_ENTRIES_(Name, Work)                                                           \
    QuiloVirtual##Name##Manager* QuiloVirtual##Name##ManagerConstruct(                                       \
        QuiloVirtual##Name##Manager* manager, QuiloVirtual##Name##ManagerOnStartDetection onStartDetection,  \
        QuiloVirtual##Name##ManagerOnStopDetection onStopDetection,                                          \
        QuiloVirtual##Name##ManagerOnMediaState onMediaState, ZelAllocator* allocator)                       \
    {                                                                                                        \
        return Work::Construct(manager, onStartDetection, onStopDetection, onMediaState, allocator);         \
    }                                                                                                        \
    QuiloVirtual##Name##ManagerImpl* QuiloVirtual##Name##ManagerImplConstructAfterSharedPtr(                 \
        QuiloVirtual##Name##ManagerImpl* impl, const QuiloVirtual##Name##Manager* manager,                   \
        QuiloVirtual##Name##ManagerOnStartDetection onStartDetection,                                        \
        QuiloVirtual##Name##ManagerOnStopDetection onStopDetection,                                          \
        QuiloVirtual##Name##ManagerOnMediaState onMediaState, ZelAllocator* allocator)                       \
    {                                                                                                        \
        return Work::ConstructAfterSharedPtr(impl, manager, onStartDetection, onStopDetection, onMediaState, \
                                             allocator);                                                     \
    }                                                                                                        \
    void QuiloVirtual##Name##ManagerImplDestruct(QuiloVirtual##Name##ManagerImpl* impl)                      \
    {                                                                                                        \
        Work::Destruct(impl);                                                                                \
    }                                                                                                        \
    void QuiloVirtual##Name##ManagerDestruct(QuiloVirtual##Name##Manager* manager)                           \
    {                                                                                                        \
        if (manager)                                                                                         \
            ZelSharedPtrClear(manager);                                                                      \
    }                                                                                                        \
    void QuiloVirtual##Name##ManagerSetUserData(QuiloVirtual##Name##Manager* manager, void* userData)        \
    {                                                                                                        \
        if (Work::Impl* impl = Work::Of(manager))                                                            \
            impl->userData = userData;                                                                       \
    }                                                                                                        \
    void* QuiloVirtual##Name##ManagerGetUserData(const QuiloVirtual##Name##Manager* manager)                 \
    {                                                                                                        \
        Work::Impl* impl = Work::Of(manager);                                                                \
        return impl ? impl->userData : NULL;                                                                 \
    }                                                                                                        \
    const ZelWeakPtr* QuiloVirtual##Name##ManagerGetSelfWeak_(const QuiloVirtual##Name##Manager* manager)    \
    {                                                                                                        \
        Work::Impl* impl = Work::Of(manager);                                                                \
        return impl ? &impl->self : NULL;                                                                    \
    }                                                                                                        \
    ZelBool QuiloVirtual##Name##ManagerMediaFailedEvent(const QuiloVirtual##Name##Manager*,                  \
                                                        QuiloEndpoint* endpoint)                             \
    {                                                                                                        \
        return QuiloEndpointDeviceManagerMediaFailedEvent(endpoint);                                         \
    }                                                                                                        \
    ZelBool QuiloVirtual##Name##ManagerStartDetection_(const QuiloVirtual##Name##Manager* manager,           \
                                                       const QuiloEndpoint* endpoint)                        \
    {                                                                                                        \
        return Work::StartDetection(manager, endpoint);                                                      \
    }                                                                                                        \
    void QuiloVirtual##Name##ManagerStopDetection_(const QuiloVirtual##Name##Manager* manager,               \
                                                   const QuiloEndpoint* endpoint)                            \
    {                                                                                                        \
        Work::StopDetection(manager, endpoint);                                                              \
    }                                                                                                        \
    void QuiloVirtual##Name##ManagerSetMediaState_(const QuiloVirtual##Name##Manager* manager,               \
                                                   const QuiloEndpoint* endpoint, uint32_t state)            \
    {                                                                                                        \
        Work::SetMediaState(manager, endpoint, state);                                                       \
    }

QUILO_VIRTUAL_MANAGER_ENTRIES_(Device, Device_)
QUILO_VIRTUAL_MANAGER_ENTRIES_(Share, Share_)

/* The devices each kind announces. */

ZelBool QuiloVirtualDeviceManagerLocalCameraEvent(const QuiloVirtualDeviceManager*, QuiloEndpoint* endpoint,
                                                  QuiloLocalCamera* camera, QuiloDeviceState state)
{
    return QuiloEndpointDeviceManagerLocalCameraEvent(endpoint, camera, state);
}

ZelBool QuiloVirtualDeviceManagerLocalMicrophoneEvent(const QuiloVirtualDeviceManager*,
                                                      QuiloEndpoint* endpoint,
                                                      QuiloLocalMicrophone* microphone,
                                                      QuiloDeviceState state)
{
    return QuiloEndpointDeviceManagerLocalMicrophoneEvent(endpoint, microphone, state);
}

ZelBool QuiloVirtualDeviceManagerLocalSpeakerEvent(const QuiloVirtualDeviceManager*, QuiloEndpoint* endpoint,
                                                   QuiloLocalSpeaker* speaker, QuiloDeviceState state)
{
    return QuiloEndpointDeviceManagerLocalSpeakerEvent(endpoint, speaker, state);
}

ZelBool QuiloVirtualShareManagerLocalWindowShareEvent(const QuiloVirtualShareManager*,
                                                      QuiloEndpoint* endpoint,
                                                      QuiloLocalWindowShare* windowShare,
                                                      QuiloDeviceState state)
{
    return QuiloEndpointDeviceManagerLocalWindowShareEvent(endpoint, windowShare, state);
}

ZelBool QuiloVirtualShareManagerLocalMonitorEvent(const QuiloVirtualShareManager*, QuiloEndpoint* endpoint,
                                                  QuiloLocalMonitor* monitor, QuiloDeviceState state)
{
    return QuiloEndpointDeviceManagerLocalMonitorEvent(endpoint, monitor, state);
}
