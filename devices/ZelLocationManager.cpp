/*
 * Shares one machine-wide location source among many client handles. Initialize builds a single
 * static record; Start adds a handle to its client list and switches the platform source on for
 * the first client, and Stop switches it off after the last. A platform fix enters through
 * ZelLocationManagerInternalNotifyUpdate, which stores it and then calls the clients from a copied
 * list with no lock held. Where both locks are held, lock is taken before clientLock.
 */
#include "devices/ZelLocationManager.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelVector.h"

std::atomic<int> gZelLocationManagerLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelLocationManagerLogCategory, __VA_ARGS__)

static ZelLocationManagerInternal gInternal_;

ZelBool ZelLocationManagerInitialize(void)
{
    gZelLocationManagerLogCategory = ZelLogRegisterCategory("ZelLocationManager", "Location Manager logging");
    if (gZelLocationManagerLogCategory < 0 || !ZelLocationManagerPlatformInitialize_())
        return ZEL_FALSE;
    ZelLocationManagerInternal* m = &gInternal_;
    ZelLocationConstructDefault(&m->location);
    m->hasLocation = 0;
    m->clientCount = 0;
    m->allocator = ZelMallocAllocatorGetDefault();
    if (ZelMutexConstruct(&m->lock) == NULL)
        return ZEL_FALSE;
    if (ZelMutexConstruct(&m->clientLock) == NULL)
    {
        ZelMutexDestruct(&m->lock);
        return ZEL_FALSE;
    }
    ZelListConstructDefault(&m->clients, m->allocator);
    if (ZelLocationManagerConstruct_(m) == NULL)
    {
        // Destruct_ runs here although Construct_ failed, so the platform part must cope with a
        // half-built state.
        ZelLocationManagerDestruct_(m);
        ZelMutexDestruct(&m->clientLock);
        ZelMutexDestruct(&m->lock);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelLocationManagerUninitialize(void)
{
    ZelLocationManagerInternal* m = &gInternal_;
    {
        // The inner block ends before the mutexes are destructed, since both holds have to be
        // released first.
        ZelMutexHold hold(&m->lock);
        if (m->clientCount != 0)
            ZelLocationManagerStop_(m);
        m->clientCount = 0;
        ZelMutexHold clients(&m->clientLock);
        ZelListClear(&m->clients);
    }
    ZelLocationManagerDestruct_(m);
    ZelMutexDestruct(&m->clientLock);
    ZelMutexDestruct(&m->lock);
    gZelLocationManagerLogCategory = -1;
}

ZelLocationManagerInternal* ZelLocationManagerInternalGet(void)
{
    return &gInternal_;
}

ZelLocationManager* ZelLocationManagerConstruct(ZelLocationManager* manager, const ZelLocation* location,
                                                ZelAllocator*)
{
    if (location != NULL)
        ZelLocationConstructCopy(&manager->ownLocation, location);
    else
        ZelLocationConstructDefault(&manager->ownLocation);
    manager->hasOwnLocation = location != NULL;
    manager->callback = NULL;
    manager->callbackData = NULL;
    manager->internal = NULL;
    return manager;
}

// The handle is not taken off the client list here, so a started one has to be stopped first;
// otherwise the list keeps a pointer to it.
void ZelLocationManagerDestruct(ZelLocationManager* manager)
{
    manager->callback = NULL;
    manager->callbackData = NULL;
    manager->internal = NULL;
}

ZelBool ZelLocationManagerStart(ZelLocationManager* manager, ZelLocationManagerCallback callback, void* data)
{
    ZelLocationManagerInternal* m = &gInternal_;
    ZelLocation report;
    bool hasReport;
    {
        ZelMutexHold hold(&m->lock);
        /* A second entry for one handle would outlive the handle's one Stop. */
        if (manager->internal != NULL)
            return ZEL_FALSE;
        // Set before the handle enters the list, because an update reads them under clientLock
        // alone.
        manager->callback = callback;
        manager->callbackData = data;
        if (m->clientCount == 0)
            ZelLocationManagerStart_(m);
        {
            ZelMutexHold clients(&m->clientLock);
            if (!ZelListPushBack(&m->clients, &manager))
            {
                // No client was added, so a source started just above for this handle is stopped
                // again.
                if (m->clientCount == 0)
                    ZelLocationManagerStop_(m);
                return ZEL_FALSE;
            }
        }
        manager->internal = m;
        m->clientCount++;
        // A machine fix wins over the handle's own location. The choice is copied out so that the
        // callback can run after the lock is released.
        hasReport = m->hasLocation || manager->hasOwnLocation;
        report = m->hasLocation ? m->location : manager->ownLocation;
    }
    if (callback != NULL && hasReport)
        callback(manager, &report, data);
    return ZEL_TRUE;
}

ZelBool ZelLocationManagerStop(ZelLocationManager* manager)
{
    ZelLocationManagerInternal* m = &gInternal_;
    ZelMutexHold hold(&m->lock);
    // Stopping a handle that is not started succeeds and leaves the count alone.
    if (manager->internal == NULL)
        return ZEL_TRUE;
    manager->internal = NULL;
    {
        ZelMutexHold clients(&m->clientLock);
        for (ZelListNode<ZelLocationManager*>* n = ZelListBegin(&m->clients); n != ZelListEnd(&m->clients);
             n = n->next)
            if (n->element == manager)
            {
                ZelListErase(&m->clients, n);
                break;
            }
    }
    if (--m->clientCount == 0)
        ZelLocationManagerStop_(m);
    return ZEL_TRUE;
}

ZelBool ZelLocationManagerHasLocation(ZelLocationManager* manager)
{
    ZelLocationManagerInternal* m = static_cast<ZelLocationManagerInternal*>(manager->internal);
    // A handle that is not started has no location, even if it was constructed with its own.
    if (m == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&m->lock);
    return m->hasLocation || manager->hasOwnLocation;
}

const ZelLocation* ZelLocationManagerGetLocation(ZelLocationManager* manager)
{
    ZelLocationManagerInternal* m = static_cast<ZelLocationManagerInternal*>(manager->internal);
    if (m == NULL)
        return NULL;
    ZelMutexHold hold(&m->lock);
    // The result points into shared or handle storage, so a later fix can change what it shows.
    if (m->hasLocation)
        return &m->location;
    return manager->hasOwnLocation ? &manager->ownLocation : NULL;
}

// A client as it was when the list was copied, so the calls need neither the list nor its lock.
typedef struct LocationClient_
{
    ZelLocationManager* handle;
    ZelLocationManagerCallback callback;
    void* data;
} LocationClient_;

void ZelLocationManagerInternalNotifyUpdate(ZelLocationManagerInternal* manager, double latitude, double longitude,
                                            double altitude)
{
    ZelLocation fix;
    ZelLocationConstruct(&fix, latitude, longitude, altitude);
    {
        // The fix is stored before the list is copied, so a client starting meanwhile finds it in
        // Start, in the copy, or in both, but does not miss it.
        ZelMutexHold hold(&manager->lock);
        manager->location = fix;
        manager->hasLocation = 1;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Location update: latitude %+.6f, longitude %+.6f, altitude %+.f\n", latitude, longitude,
         altitude);
    ZelVector<LocationClient_> copy;
    ZelVectorConstructDefault(&copy, manager->allocator);
    {
        ZelMutexHold clients(&manager->clientLock);
        for (ZelListNode<ZelLocationManager*>* n = ZelListBegin(&manager->clients); n != ZelListEnd(&manager->clients);
             n = n->next)
        {
            LocationClient_ client = {n->element, n->element->callback, n->element->callbackData};
            ZelVectorPushBack(&copy, &client);
        }
    }
    for (const LocationClient_* c = copy.begin; c != copy.end; ++c)
        if (c->callback != NULL)
            c->callback(c->handle, &fix, c->data);
    ZelVectorDestruct(&copy);
}
