#ifndef TRANSPORT_ZELNETWORKINTERFACEMANAGER_H
#define TRANSPORT_ZELNETWORKINTERFACEMANAGER_H

#include "Zel/Os/ZelList.h"
#include "transport/ZelNetworkInterface.h"

typedef struct ZelNetworkInterfaceManager ZelNetworkInterfaceManager;
typedef struct ZelNetworkInterfaceManagerImpl ZelNetworkInterfaceManagerImpl;

/* Runs on the manager thread; the vector is valid during the call only. The callback may stop or
 * destroy any handle, its own included. */
typedef void (*ZelNetworkInterfaceManagerCallback)(ZelNetworkInterfaceManager* manager,
                                                   const ZelVector<ZelNetworkInterface>* interfaces, void* userData);

/* A client of the process-wide watcher, which takes a snapshot every second on its own thread. */
struct ZelNetworkInterfaceManager
{
    ZelNetworkInterfaceManagerCallback callback; /* NULL while not started */
    void* userData;
    ZelSharedPtr impl;                              /* of the ZelNetworkInterfaceManagerImpl */
    ZelListNode<ZelNetworkInterfaceManager*>* node; /* NULL while not started */
    ZelTime pollInterval;
    uint8_t pending; /* owes its first callback */
    uint8_t onlyActiveChanges;
    uint8_t delayLinkLocalChanges;
};

ZelBool ZelNetworkInterfaceManagerModuleInitialize(void);
void ZelNetworkInterfaceManagerModuleUninitialize(void);

ZelNetworkInterfaceManager* ZelNetworkInterfaceManagerConstruct(ZelNetworkInterfaceManager* manager,
                                                                ZelAllocator* allocator);
void ZelNetworkInterfaceManagerDestruct(ZelNetworkInterfaceManager* manager);
ZelBool ZelNetworkInterfaceManagerStart(ZelNetworkInterfaceManager* manager,
                                        ZelNetworkInterfaceManagerCallback callback, void* userData);
/* From another thread it waits until the handle's callback has returned. */
void ZelNetworkInterfaceManagerStop(ZelNetworkInterfaceManager* manager);
ZelBool ZelNetworkInterfaceManagerGetInterfaces(ZelNetworkInterfaceManager* manager,
                                                ZelVector<ZelNetworkInterface>* interfaces);
ZelBool ZelNetworkInterfaceManagerIsStarted(ZelNetworkInterfaceManager* manager);
/* A snapshot now instead of at the next poll. */
ZelBool ZelNetworkInterfaceManagerPoll(ZelNetworkInterfaceManager* manager);
uint8_t ZelNetworkInterfaceManagerGetOnlyActiveChanges(ZelNetworkInterfaceManager* manager);
ZelBool ZelNetworkInterfaceManagerSetOnlyActiveChanges(ZelNetworkInterfaceManager* manager, uint8_t value);
uint8_t ZelNetworkInterfaceManagerGetDelayLinkLocalChanges(ZelNetworkInterfaceManager* manager);
ZelBool ZelNetworkInterfaceManagerSetDelayLinkLocalChanges(ZelNetworkInterfaceManager* manager, uint8_t value);
ZelBool ZelNetworkInterfaceManagerIsInCallback(ZelNetworkInterfaceManager* manager);

#endif
