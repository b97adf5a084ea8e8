#ifndef TRANSPORT_ZELNETWORKINTERFACELISTENER_H
#define TRANSPORT_ZELNETWORKINTERFACELISTENER_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "transport/ZelIpAddress.h"
#include "transport/ZelNetworkInterfaceManager.h"

/* A socket's watch on its local address: the removal callback runs once, on the interface
 * manager's thread, when no up interface carries the address any more. */
typedef ZelSharedPtr ZelNetworkInterfaceListener;

/* Runs with the listener already stopped; it may stop or destroy any listener, its own too. */
typedef void (*ZelNetworkInterfaceListenerCallback)(ZelNetworkInterfaceListener* listener,
                                                    const ZelIpAddress* removed, void* userData);

/* The listeners of one address, in the order they started. */
typedef struct ZelNetworkInterfaceListenerWatchers
{
    ZelList<ZelWeakPtr> listeners;
    uint8_t removing; /* its removal callbacks are running: the list must stay as it is */
} ZelNetworkInterfaceListenerWatchers;

ZelNetworkInterfaceListenerWatchers*
ZelNetworkInterfaceListenerWatchersConstructCopy(ZelNetworkInterfaceListenerWatchers* watchers,
                                                 const ZelNetworkInterfaceListenerWatchers* source);
ZelNetworkInterfaceListenerWatchers*
ZelNetworkInterfaceListenerWatchersAssign(ZelNetworkInterfaceListenerWatchers* watchers,
                                          const ZelNetworkInterfaceListenerWatchers* source);
void ZelNetworkInterfaceListenerWatchersDestruct(ZelNetworkInterfaceListenerWatchers* watchers);

template <>
struct ZelElementTraits<ZelNetworkInterfaceListenerWatchers>
    : ZelRecordElementTraits<
          ZelNetworkInterfaceListenerWatchers, ZelNetworkInterfaceListenerWatchersConstructCopy,
          ZelNetworkInterfaceListenerWatchersAssign, ZelNetworkInterfaceListenerWatchersDestruct>
{
};

/* A map entry: the address, then its watchers. Entries stay where they are until erased. */
typedef ZelHashMapEntry<ZelIpAddress, ZelNetworkInterfaceListenerWatchers> ZelNetworkInterfaceListenerEntry;

/* One per transport. */
typedef struct ZelNetworkInterfaceListenerManager
{
    ZelNetworkInterfaceManager* client; /* held while some address is watched */
    ZelHashMap<ZelIpAddress, ZelNetworkInterfaceListenerWatchers> addresses;
    ZelMutex lock;
    uint8_t stopped; /* stopped while it held a client: no new listeners */
} ZelNetworkInterfaceListenerManager;

typedef struct ZelNetworkInterfaceListenerImpl
{
    ZelNetworkInterfaceListenerCallback callback;
    ZelNetworkInterfaceListenerEntry* entry; /* NULL while not started */
    ZelNetworkInterfaceListenerManager* manager;
    ZelListNode<ZelWeakPtr>* node; /* NULL while not started */
    ZelCallbackGuard guard;        /* around the removal callback */
    void* userData;
    uint8_t started;
    ZelAllocator* allocator;
} ZelNetworkInterfaceListenerImpl;

ZelNetworkInterfaceListenerManager*
ZelNetworkInterfaceListenerManagerConstruct(ZelNetworkInterfaceListenerManager* manager,
                                            ZelAllocator* allocator);
void ZelNetworkInterfaceListenerManagerStop(ZelNetworkInterfaceListenerManager* manager);
/* Stops first; every listener must have been stopped or destroyed. */
void ZelNetworkInterfaceListenerManagerDestruct(ZelNetworkInterfaceListenerManager* manager);

/* A listener that is not started; NULL when the manager is stopped. */
ZelNetworkInterfaceListener* ZelNetworkInterfaceListenerConstruct(
    ZelNetworkInterfaceListener* listener, ZelNetworkInterfaceListenerManager* manager,
    ZelNetworkInterfaceListenerCallback callback, void* userData, ZelAllocator* allocator);
ZelNetworkInterfaceListener*
ZelNetworkInterfaceListenerConstructCopy(ZelNetworkInterfaceListener* listener,
                                         const ZelNetworkInterfaceListener* source);
ZelNetworkInterfaceListener* ZelNetworkInterfaceListenerAssign(ZelNetworkInterfaceListener* listener,
                                                               const ZelNetworkInterfaceListener* source);
/* The last handle stops the listener and waits for its callback running on another thread. */
void ZelNetworkInterfaceListenerDestruct(ZelNetworkInterfaceListener* listener);
/* Watches the family and address bytes; port and scope id play no role. False when the
 * listener is started, the manager stopped or the address being removed right now. */
ZelBool ZelNetworkInterfaceListenerStart(ZelNetworkInterfaceListener* listener,
                                         const ZelSocketAddress* address);
/* Always true; waits for the listener's callback running on another thread. */
ZelBool ZelNetworkInterfaceListenerStop(ZelNetworkInterfaceListener* listener);
ZelBool ZelNetworkInterfaceListenerImplStop(ZelNetworkInterfaceListenerImpl* impl);

#endif
