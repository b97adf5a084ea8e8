#ifndef TRANSPORT_ZELTRANSPORTMANAGER_H
#define TRANSPORT_ZELTRANSPORTMANAGER_H

#include "transport/ZelTransport.h"

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"

/* Transports by address-type name. Registration, removal and lookup may run on any thread;
 * registered transports are never destroyed by the manager. */
typedef struct ZelTransportManager
{
    ZelHashMap<ZelString, ZelTransport*> transports;
    ZelAllocator* allocator; /* of the map and its keys */
    ZelMutex lock;
} ZelTransportManager;

ZelTransportManager* ZelTransportManagerConstruct(ZelTransportManager* manager, ZelAllocator* allocator);
void ZelTransportManagerDestruct(ZelTransportManager* manager);
/* False, keeping the first, when the transport's address type is already registered. */
ZelBool ZelTransportManagerRegisterTransport(ZelTransportManager* manager, ZelTransport* transport);
/* Removes the entry only when it is this very transport. */
void ZelTransportManagerUnregisterTransport(ZelTransportManager* manager, ZelTransport* transport);
/* Names compare as exact byte strings; NULL (and an error line) when none is registered. */
ZelTransport* ZelTransportManagerGetTransport(ZelTransportManager* manager, const char* addressType);
/* The process-wide manager, built by the transport module's start. */
ZelTransportManager* ZelTransportManagerGetDefault(void);

/* Entry of the transport module's table. */
ZelBool ZelTransportManagerInitialize(void);
void ZelTransportManagerUninitialize(void);
int ZelTransportManagerGetLogCategory(void);

#endif
