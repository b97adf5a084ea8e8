#ifndef DEVICES_ZELDEVICEMANAGERINTERNAL_H
#define DEVICES_ZELDEVICEMANAGERINTERNAL_H

#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* The process-wide manager of one device kind (cameras, microphones, speakers): the client
   handles started on it, the device objects it owns and, for audio, the followed default.
   The start-stop lock is always taken before the device lock. The client lock guards only the
   client list, so that relays and reports can copy it without the device lock. */
template <typename Handle, typename Device>
struct ZelDeviceManagerInternal
{
    ZelMutex deviceLock;
    ZelMutex startStopLock;
    ZelMutex clientLock;
    ZelAllocator* allocator;
    ZelList<Handle*> clients;
    ZelVector<Device*> devices;
    Device* defaultDevice;
    uint32_t clientCount;
    void* platform;
    /* Between the platform construct and the last Stop's teardown: a detector update that comes
       after the teardown finds nothing to do. */
    ZelBool active;
};

/* One client's callback, copied out under the client lock. */
template <typename Handle>
struct ZelDeviceManagerClient_
{
    Handle* handle;
    decltype(Handle::callback) callback;
    void* data;
};

/* The algorithms shared by the three kinds. Kind supplies the types, the platform operations,
   the device operations and the log lines:
     Handle, Device, Entry (what the platform lists), Internal, kAudio, Category(), KindName
     PlatformConstruct, PlatformDestruct, GetDeviceList, GetDefaultDevice, HasDefaultDevice,
     DefaultDeviceChanged, StartDetector, StopDetector
     EntryId, DeviceId, ConstructDevice, DestructDevice, Attach, Detach (before kind 1), Release (after it)
     LogAdded, LogAddFailed, LogRemoved, LogDefaultChanged, LogDefaultFailed, LogDefaultVanished
     InternalAddDevice, InternalAddDevices, InternalRemoveDevice, InternalRemoveDevices and, for audio,
     InternalUpdateVirtualDevice: the kind's named steps, which come back to the steps below */
template <typename Kind>
struct ZelDeviceManagerAlgorithms
{
    typedef typename Kind::Handle Handle;
    typedef typename Kind::Device Device;
    typedef typename Kind::Entry Entry;
    typedef ZelDeviceManagerInternal<Handle, Device> Internal;

    static ZelBool Construct(Internal* m, const char* warning)
    {
        m->allocator = ZelMallocAllocatorGetDefault();
        m->clientCount = 0;
        m->defaultDevice = NULL;
        m->platform = NULL;
        m->active = ZEL_FALSE;
        if (ZelMutexConstruct(&m->deviceLock) == NULL)
            return ZEL_FALSE;
        if (ZelMutexConstruct(&m->startStopLock) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Kind::Category(), "%s", warning);
            ZelMutexDestruct(&m->deviceLock);
            return ZEL_FALSE;
        }
        if (ZelMutexConstruct(&m->clientLock) == NULL)
        {
            ZelMutexDestruct(&m->startStopLock);
            ZelMutexDestruct(&m->deviceLock);
            return ZEL_FALSE;
        }
        ZelListConstructDefault(&m->clients, m->allocator);
        ZelVectorConstructDefault(&m->devices, m->allocator);
        return ZEL_TRUE;
    }

    static void Destruct(Internal* m)
    {
        ZelVectorDestruct(&m->devices);
        ZelListClear(&m->clients);
        ZelMutexDestruct(&m->clientLock);
        ZelMutexDestruct(&m->startStopLock);
        ZelMutexDestruct(&m->deviceLock);
    }

    /* Every started client, in the order of their Start; the device lock is held. */
    static void Tell(Internal* m, uint32_t kind, Device* device)
    {
        for (ZelListNode<Handle*>* n = ZelListBegin(&m->clients); n != ZelListEnd(&m->clients); n = n->next)
            if (n->element->callback != NULL)
                n->element->callback(n->element, kind, device, n->element->callbackData);
    }

    /* Copies the clients under the client lock, for callers that must not take the device lock. */
    static ZelBool CopyClients(Internal* m, ZelVector<ZelDeviceManagerClient_<Handle>>* out)
    {
        ZelMutexHold hold(&m->clientLock);
        for (ZelListNode<Handle*>* n = ZelListBegin(&m->clients); n != ZelListEnd(&m->clients); n = n->next)
        {
            ZelDeviceManagerClient_<Handle> client = {n->element, n->element->callback, n->element->callbackData};
            if (!ZelVectorPushBack(out, &client))
                return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }

    static Device* Find(Internal* m, const ZelString* id)
    {
        for (Device** d = m->devices.begin; d != m->devices.end; ++d)
            if (ZelStringEqual(Kind::DeviceId(*d), id))
                return *d;
        return NULL;
    }

    static ZelBool AddDevice(Internal* m, const Entry* entry)
    {
        Device* device = ZelAllocatorNew_<Device>(m->allocator);
        if (device == NULL)
            return ZEL_FALSE;
        if (Kind::ConstructDevice(device, entry, m->allocator) == NULL)
        {
            ZelAllocatorDeallocate(m->allocator, device, sizeof(Device));
            return ZEL_FALSE;
        }
        if (!ZelVectorPushBack(&m->devices, &device))
        {
            Kind::DestructDevice(device);
            ZelAllocatorDeallocate(m->allocator, device, sizeof(Device));
            return ZEL_FALSE;
        }
        Kind::Attach(m, device);
        Tell(m, 0, device);
        return ZEL_TRUE;
    }

    /* Kind 1 to every client, then the object goes; the device is out of the vector already. */
    static void RemoveDevice(Internal* m, Device* device)
    {
        Kind::Detach(m, device);
        Tell(m, 1, device);
        Kind::Release(device);
        Kind::DestructDevice(device);
        ZelAllocatorDeallocate(m->allocator, device, sizeof(Device));
    }

    static bool Listed(const ZelVector<Entry>* list, const ZelString* id)
    {
        for (const Entry* e = list->begin; e != list->end; ++e)
            if (ZelStringEqual(Kind::EntryId(e), id))
                return true;
        return false;
    }

    static void AddDevices(Internal* m, const ZelVector<Entry>* list)
    {
        for (const Entry* e = list->begin; e != list->end; ++e)
        {
            if (Find(m, Kind::EntryId(e)) != NULL)
                continue;
            if (Kind::InternalAddDevice(m, e))
                Kind::LogAdded(e);
            else
                Kind::LogAddFailed(e);
        }
    }

    static void RemoveDevices(Internal* m, const ZelVector<Entry>* list)
    {
        for (size_t i = 0; i < ZelVectorSize(&m->devices);)
        {
            Device* device = m->devices.begin[i];
            if (Listed(list, Kind::DeviceId(device)))
            {
                ++i;
                continue;
            }
            Kind::LogRemoved(device);
            ZelVectorErase(&m->devices, m->devices.begin + i);
            if (Kind::kAudio && device == m->defaultDevice)
            {
                Kind::LogDefaultVanished(device);
                m->defaultDevice = ZelVectorSize(&m->devices) != 0 ? m->devices.begin[0] : NULL;
                Tell(m, 2, m->defaultDevice);
            }
            Kind::InternalRemoveDevice(m, device);
        }
    }

    static void UpdateDefault(Internal* m)
    {
        if (!Kind::HasDefaultDevice(m) || ZelVectorSize(&m->devices) == 0)
            return;
        Device* device = Kind::GetDefaultDevice(m);
        if (device == NULL)
        {
            Kind::LogDefaultFailed();
            return;
        }
        if (device == m->defaultDevice)
            return;
        m->defaultDevice = device;
        Kind::DefaultDeviceChanged(m);
        Kind::LogDefaultChanged(device);
        Tell(m, 2, device);
    }

    /* The device lock is held. */
    static void Apply(Internal* m, const ZelVector<Entry>* list)
    {
        if constexpr (Kind::kAudio)
        {
            Kind::InternalAddDevices(m, list);
            Kind::InternalUpdateVirtualDevice(m);
            Kind::InternalRemoveDevices(m, list);
        }
        else
        {
            Kind::InternalRemoveDevices(m, list);
            Kind::InternalAddDevices(m, list);
        }
    }

    static ZelBool Update(Internal* m)
    {
        ZelMutexHold hold(&m->deviceLock);
        if (!m->active)
            return ZEL_TRUE;
        ZelVector<Entry> list;
        ZelVectorConstructDefault(&list, m->allocator);
        if (Kind::GetDeviceList(m, &list))
            Apply(m, &list);
        ZelVectorDestruct(&list);
        return ZEL_TRUE;
    }

    static ZelBool RemoveAll(Internal* m)
    {
        ZelMutexHold hold(&m->deviceLock);
        ZelVector<Entry> list;
        ZelVectorConstructDefault(&list, m->allocator);
        Apply(m, &list);
        ZelVectorDestruct(&list);
        return ZEL_TRUE;
    }

    /* After the detector has stopped: every object goes without events (the stopping client has
       had its kind 1), and a late update finds the manager inactive. */
    static void TearDown(Internal* m)
    {
        Kind::StopDetector(m);
        {
            ZelMutexHold hold(&m->deviceLock);
            m->active = ZEL_FALSE;
            for (Device** d = m->devices.begin; d != m->devices.end; ++d)
            {
                Kind::Detach(m, *d);
                Kind::DestructDevice(*d);
                ZelAllocatorDeallocate(m->allocator, *d, sizeof(Device));
            }
            ZelVectorClear(&m->devices);
            m->defaultDevice = NULL;
        }
        Kind::PlatformDestruct(m);
    }

    static ZelBool Start(Internal* m, Handle* handle, typename Kind::Callback callback, void* data)
    {
        ZelMutexHold startStop(&m->startStopLock);
        /* A second entry for one handle would outlive the handle's one Stop. */
        if (handle->internal != NULL)
            return ZEL_FALSE;
        handle->callback = callback;
        handle->callbackData = data;
        const bool first = m->clientCount == 0;
        if (first)
        {
            if (Kind::PlatformConstruct(m) == NULL)
            {
                ZEL_LOG(ZEL_LOGLEVEL_WARNING, Kind::Category(), "Failed to construct platform specific %s",
                        Kind::kPlatformName);
                return ZEL_FALSE;
            }
            {
                ZelMutexHold hold(&m->deviceLock);
                m->active = ZEL_TRUE;
            }
            Update(m);
            if (!Kind::StartDetector(m))
            {
                {
                    ZelMutexHold hold(&m->deviceLock);
                    m->active = ZEL_FALSE;
                }
                Kind::PlatformDestruct(m);
                return ZEL_FALSE;
            }
        }
        ZelMutexHold devices(&m->deviceLock);
        ZelBool linked;
        {
            ZelMutexHold clients(&m->clientLock);
            linked = ZelListPushBack(&m->clients, &handle);
        }
        if (!linked)
        {
            devices.Release();
            if (first)
                TearDown(m);
            return ZEL_FALSE;
        }
        handle->internal = m;
        m->clientCount++;
        if (callback != NULL)
        {
            for (Device** d = m->devices.begin; d != m->devices.end; ++d)
                callback(handle, 0, *d, data);
            if (Kind::kAudio)
                callback(handle, 2, m->defaultDevice, data);
        }
        unsigned long position = 0;
        for (ZelListNode<Handle*>* n = ZelListBegin(&m->clients); n != ZelListEnd(&m->clients); n = n->next)
            ++position;
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Kind::Category(), "%s %lu has been started", Kind::kManagerName, position);
        return ZEL_TRUE;
    }

    static void Stop(Handle* handle)
    {
        Internal* m = static_cast<Internal*>(handle->internal);
        if (m == NULL)
            return;
        ZelMutexHold startStop(&m->startStopLock);
        {
            ZelMutexHold devices(&m->deviceLock);
            handle->internal = NULL;
            if (handle->callback != NULL)
                for (size_t i = ZelVectorSize(&m->devices); i-- > 0;)
                    handle->callback(handle, 1, m->devices.begin[i], handle->callbackData);
            unsigned long position = 0;
            {
                ZelMutexHold clients(&m->clientLock);
                for (ZelListNode<Handle*>* n = ZelListBegin(&m->clients); n != ZelListEnd(&m->clients); n = n->next)
                {
                    ++position;
                    if (n->element == handle)
                    {
                        ZelListErase(&m->clients, n);
                        m->clientCount--;
                        break;
                    }
                }
            }
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Kind::Category(), "%s %lu has been stopped", Kind::kManagerName, position);
        }
        if (m->clientCount == 0)
            TearDown(m);
    }

    static size_t Count(Handle* handle)
    {
        Internal* m = static_cast<Internal*>(handle->internal);
        if (m == NULL)
            return 0;
        ZelMutexHold hold(&m->deviceLock);
        return ZelVectorSize(&m->devices);
    }

    static Device* At(Handle* handle, size_t index)
    {
        Internal* m = static_cast<Internal*>(handle->internal);
        if (m == NULL)
            return NULL;
        ZelMutexHold hold(&m->deviceLock);
        return index < ZelVectorSize(&m->devices) ? m->devices.begin[index] : NULL;
    }

    static Device* Default(Handle* handle)
    {
        Internal* m = static_cast<Internal*>(handle->internal);
        if (m == NULL)
            return NULL;
        ZelMutexHold hold(&m->deviceLock);
        return Kind::GetDefaultDevice(m);
    }

    static ZelBool Refresh(Internal* m)
    {
        ZelMutexHold hold(&m->startStopLock);
        if (m->clientCount != 0)
            Update(m);
        return ZEL_TRUE;
    }
};

#endif
