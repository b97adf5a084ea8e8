#ifndef SIGNALING_ZELSCIPSIGNALINGCONNECTION_H
#define SIGNALING_ZELSCIPSIGNALINGCONNECTION_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelMutex.h"
#include "model/login/ZelLoginCredentials.h"
#include "signaling/ZelScipDialog.h"
#include "signaling/ZelSignalingInterfaces.h"

/* Registration with a registrar as the client layer's signaling connection: login registers,
   a refresher re-registers every 15 s, logout unregisters. Without a registrar login and logout
   complete at once. */

typedef struct ZelScipSignalingUser ZelScipSignalingUser;

enum
{
    ZEL_SCIP_CONNECTION_IDLE = 0,
    ZEL_SCIP_CONNECTION_REGISTERING = 1,
    ZEL_SCIP_CONNECTION_REGISTERED = 2,
    ZEL_SCIP_CONNECTION_UNREGISTERING = 3
};

/* The register dialog's refresh duration: a register every quarter of it. */
#define ZEL_SCIP_REGISTER_REFRESH_DURATION (60LL * 1000 * 1000 * 1000)

typedef struct ZelScipRegisterDialog
{
    ZelRefCounted refCount;
    ZelScipDialog dialog;
    struct ZelScipSignalingConnection* connection;
    ZelAllocator* allocator;
} ZelScipRegisterDialog;

typedef struct ZelScipSignalingConnection
{
    ZelScipSignalingUser* owner;
    ZelSignalingConnection iface; /* the record the client layer holds */
    ZelMutex stateLock;
    ZelMutex listenerLock;
    ZelCallbackGuard listenerCalls; /* the notifications running; SetListener waits for them */
    ZelLoginCredentials credentials;
    ZelString userId;
    ZelString accessToken;
    ZelString refreshToken;
    ZelSignalingConnectionListener* listener;
    int32_t state;
    ZelRemoteEntity* registrar; /* one reference */
    ZelScipRegisterDialog* registerDialog; /* one reference */
    ZelScipSignalingStack* stack;
    ZelAllocator* allocator;
} ZelScipSignalingConnection;

ZelScipSignalingConnection* ZelScipSignalingConnectionConstruct(ZelScipSignalingConnection* connection,
                                                                ZelScipSignalingUser* owner, const char* localUri,
                                                                ZelScipSignalingStack* stack, ZelAllocator* allocator);
void ZelScipSignalingConnectionDestruct(ZelScipSignalingConnection* connection);
ZelBool ZelScipSignalingConnectionSetRegistrar(ZelScipSignalingConnection* connection, ZelRemoteEntity* registrar,
                                               const ZelLoginCredentials* credentials);
ZelBool ZelScipSignalingConnectionClearRegistrar(ZelScipSignalingConnection* connection);
/* Copies into out; false when none is stored. */
ZelBool ZelScipSignalingConnectionGetAccessToken(ZelScipSignalingConnection* connection, ZelString* out);
ZelBool ZelScipSignalingConnectionGetRefreshToken(ZelScipSignalingConnection* connection, ZelString* out);
/* The registrar with a new reference, or NULL. */
ZelRemoteEntity* ZelScipSignalingConnectionGetRegistrar(ZelScipSignalingConnection* connection);
/* The registered user id copied into out; false unless registered. */
ZelBool ZelScipSignalingConnectionCopyUserId(ZelScipSignalingConnection* connection, ZelString* out);
int32_t ZelScipSignalingConnectionLogin(ZelSignalingConnection* connection);
int32_t ZelScipSignalingConnectionLogout(ZelSignalingConnection* connection);
void ZelScipSignalingConnectionTerminated_(ZelScipSignalingConnection* connection, int32_t status);

ZelScipRegisterDialog* ZelScipRegisterDialogCreate(ZelScipSignalingConnection* connection, uint32_t localId,
                                                   ZelRemoteEntity* registrar, const ZelString* fromTag);

#endif
