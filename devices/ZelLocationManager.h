#ifndef DEVICES_ZELLOCATIONMANAGER_H
#define DEVICES_ZELLOCATIONMANAGER_H

#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelLocation.h"
#include "Zel/Os/ZelMutex.h"

#include <atomic>

typedef struct ZelLocationManager ZelLocationManager;
typedef void (*ZelLocationManagerCallback)(ZelLocationManager* manager, const ZelLocation* location, void* data);

/* A client of the machine's location; its own location stands in while the system has no fix. */
struct ZelLocationManager
{
    ZelLocation ownLocation;
    uint8_t hasOwnLocation;
    ZelLocationManagerCallback callback;
    void* callbackData;
    void* internal;
};

typedef struct ZelLocationManagerInternal
{
    ZelLocation location;
    uint8_t hasLocation;
    ZelList<ZelLocationManager*> clients;
    uint32_t clientCount;
    ZelMutex lock;
    /* Guards only the client list, so that a fix is reported from a copy taken without the lock
       above. */
    ZelMutex clientLock;
    ZelAllocator* allocator;
} ZelLocationManagerInternal;

extern std::atomic<int> gZelLocationManagerLogCategory;

ZelBool ZelLocationManagerInitialize(void);
void ZelLocationManagerUninitialize(void);

ZelLocationManager* ZelLocationManagerConstruct(ZelLocationManager* manager, const ZelLocation* location,
                                                ZelAllocator* allocator);
void ZelLocationManagerDestruct(ZelLocationManager* manager);
ZelBool ZelLocationManagerStart(ZelLocationManager* manager, ZelLocationManagerCallback callback, void* data);
ZelBool ZelLocationManagerStop(ZelLocationManager* manager);
ZelBool ZelLocationManagerHasLocation(ZelLocationManager* manager);
const ZelLocation* ZelLocationManagerGetLocation(ZelLocationManager* manager);

ZelLocationManagerInternal* ZelLocationManagerInternalGet(void);
/* A new fix from the platform. */
void ZelLocationManagerInternalNotifyUpdate(ZelLocationManagerInternal* manager, double latitude, double longitude,
                                            double altitude);

/* Platform operations. */
ZelBool ZelLocationManagerPlatformInitialize_(void);
ZelLocationManagerInternal* ZelLocationManagerConstruct_(ZelLocationManagerInternal* manager);
void ZelLocationManagerDestruct_(ZelLocationManagerInternal* manager);
ZelBool ZelLocationManagerStart_(ZelLocationManagerInternal* manager);
ZelBool ZelLocationManagerStop_(ZelLocationManagerInternal* manager);

#endif
