#ifndef SIGNALING_ZELSCIPSIGNALINGSTACK_H
#define SIGNALING_ZELSCIPSIGNALINGSTACK_H

#include "Zel/Os/ZelHashMap.h"
#include "signaling/ZelCmcpSignalingStack.h"
#include "signaling/ZelScipDialog.h"
#include "signaling/ZelScipProtocol.h"
#include "signaling/ZelScipUri.h"
#include "signaling/ZelScipSignalingConnection.h"
#include "signaling/ZelSignalingInterfaces.h"

/* The SCIP engine: a protocol stack over the SCIP protocol, a CMCP stack for conference control,
   the open dialogs by local id, the server role's registrations by user id, and the handling of
   every incoming request. */

typedef struct ZelScipSignalingUser ZelScipSignalingUser;
typedef struct ZelScipRegistrationListener ZelScipRegistrationListener;
typedef struct ZelScipServerRegistration ZelScipServerRegistration;

/* Session dialogs are built by the session layer; without a factory no session exists and an
   incoming sessionInitiate is answered 500. */
typedef struct ZelScipSessionFactory
{
    /* The new session's dialog with one reference on its owner for the caller, or NULL. */
    ZelScipDialog* (*Create)(ZelScipSignalingStack* stack, uint32_t localId, ZelRemoteEntity* remote,
                             const ZelString* localIdentity, const ZelString* peerId, ZelBool peerIdFromRequest);
    /* The session record of a session dialog, with a new reference, or NULL for other dialogs. */
    ZelSignalingSession* (*GetSession)(ZelScipDialog* dialog);
} ZelScipSessionFactory;

struct ZelScipSignalingStack
{
    ZelMutex tableLock;
    ZelMutex userLock;
    ZelScipProtocol protocol;
    ZelScipRegistrationListener* registrationListener;
    ZelProtocolStack protocolStack;
    ZelProtocolStackConfig streamSettings;
    ZelProtocolStackConfig datagramSettings;
    int32_t dscp; /* -1: none */
    ZelHashMap<uint32_t, ZelScipDialog*> dialogs;
    ZelHashMap<ZelString, ZelScipServerRegistration*> registrations;
    ZelCmcpSignalingStack cmcpStack;
    ZelVector<ZelScipSignalingUser*> users;
    uint32_t nextDialogId;
    uint8_t cmcpAttached;
    const ZelScipSessionFactory* sessionFactory;
    ZelTimerManager* timerManager;
    ZelAllocator* allocator;
};

struct ZelScipSignalingUser
{
    ZelRefCounted refCount;
    ZelSignalingUser userInterface;
    ZelScipSignalingStack stack;
    ZelScipSignalingConnection connection;
    ZelSignalingContacts contacts;
    ZelMutex listenerLock;
    ZelSignalingIncomingSessionListener* sessionListener;
    ZelAllocator* allocator;
};

/* SCIP result codes. */
enum
{
    ZEL_SCIP_RESULT_OK = 200,
    ZEL_SCIP_RESULT_CLIENT_ERROR = 400,
    ZEL_SCIP_RESULT_PROTOCOL_VIOLATION = 402,
    ZEL_SCIP_RESULT_PERMISSION_DENIED = 403,
    ZEL_SCIP_RESULT_UNKNOWN_DIALOG = 404,
    ZEL_SCIP_RESULT_UNKNOWN_PACKAGE = 470,
    ZEL_SCIP_RESULT_UNKNOWN_RESOURCE = 472,
    ZEL_SCIP_RESULT_SERVER_ERROR = 500,
    ZEL_SCIP_RESULT_NOT_IMPLEMENTED = 501,
    ZEL_SCIP_RESULT_SHUTTING_DOWN = 502
};

/* Command kinds, the codes of the command choice. */
enum
{
    ZEL_SCIP_COMMAND_SESSION_INITIATE = 1,
    ZEL_SCIP_COMMAND_REGISTER = 7,
    ZEL_SCIP_COMMAND_UNREGISTER = 8,
    ZEL_SCIP_COMMAND_TERMINATE = 9,
    ZEL_SCIP_COMMAND_SUBSCRIBE = 10,
    ZEL_SCIP_COMMAND_UNSUBSCRIBE = 11,
    ZEL_SCIP_COMMAND_NOTIFY = 12
};

const char* ZelScipResultToString(uint32_t result);
/* The element name of a command kind; "unparsed" and "Unknown enum" for the rest. */
const char* ZelScipCommandKindName(int32_t kind);

/* The module: the SCIP schema, the CMCP modules and the protocol stack's, then the session
   dialog's log category. */
ZelBool ZelScipSignalingInitialize(void);
void ZelScipSignalingUninitialize(void);
/* The (initialise, uninitialise) pairs, for checking what the module starts. */
typedef struct ZelModuleTableEntry ZelModuleTableEntry;
const ZelModuleTableEntry* ZelScipSignalingGetModuleTable(size_t* count);
int ZelScipSessionDialogGetLogCategory(void);

/* ---- Signaling user ---- */

/* localUri: this side's SCIP URI text, the connection's user id until a registrar gives one. */
ZelScipSignalingUser* ZelScipSignalingUserCreate(const char* localUri, ZelTimerManager* timerManager,
                                                 ZelAllocator* allocator);
ZelScipSignalingUser* ZelScipSignalingUserConstruct(ZelScipSignalingUser* user, const char* localUri,
                                                    ZelTimerManager* timerManager, ZelAllocator* allocator);
void ZelScipSignalingUserSetDscp(ZelScipSignalingUser* user, int32_t value);
ZelBool ZelScipSignalingStackAddListener(ZelScipSignalingUser* user, const ZelScipUri* uri,
                                         const ZelTransportAddress* address);
/* Only while the connection is idle; the credentials are copied. */
ZelBool ZelScipSignalingUserSetRegistrar(ZelScipSignalingUser* user, const ZelScipUri* registrarUri,
                                         const ZelTransportAddress* registrarAddress,
                                         const ZelLoginCredentials* credentials);
ZelBool ZelScipSignalingUserClearRegistrar(ZelScipSignalingUser* user);
ZelBool ZelScipSignalingUserStart(ZelScipSignalingUser* user);
void ZelScipSignalingUserStop(ZelScipSignalingUser* user);

/* ---- Stack ---- */

ZelScipSignalingStack* ZelScipSignalingStackConstruct(ZelScipSignalingStack* stack, ZelTimerManager* timerManager,
                                                      ZelAllocator* allocator);
/* The server role: requests with a "to" are relayed between registered users. */
ZelScipSignalingStack* ZelScipSignalingStackConstructServer(ZelScipSignalingStack* stack,
                                                            ZelTimerManager* timerManager, ZelAllocator* allocator);
void ZelScipSignalingStackDestruct(ZelScipSignalingStack* stack);
/* A stack without users (a server) binds through this. */
ZelBool ZelScipSignalingStackListen(ZelScipSignalingStack* stack, const ZelScipUri* uri,
                                    const ZelTransportAddress* address);
ZelBool ZelScipSignalingStackStart(ZelScipSignalingStack* stack);
void ZelScipSignalingStackStop(ZelScipSignalingStack* stack);
void ZelScipSignalingStackSetSessionFactory(ZelScipSignalingStack* stack, const ZelScipSessionFactory* factory);

uint32_t ZelScipSignalingStackNextDialogId(ZelScipSignalingStack* stack);
ZelBool ZelScipSignalingStackAddDialog(ZelScipSignalingStack* stack, ZelScipDialog* dialog);
/* The dialog with one reference on its owner, or NULL. */
ZelScipDialog* ZelScipSignalingStackFindDialog(ZelScipSignalingStack* stack, uint32_t id);
void ZelScipSignalingStackRemoveDialog(ZelScipSignalingStack* stack, uint32_t id);
uint32_t ZelScipSignalingStackGetDialogCount(ZelScipSignalingStack* stack);

ZelRemoteEntity* ZelScipSignalingStackGetRemote_(ZelScipSignalingStack* stack, const ZelScipUri* uri,
                                                 const ZelTransportAddress* address);
ZelTransaction* ZelScipSignalingStackSendRequest_(ZelScipSignalingStack* stack, ZelRemoteEntity* entity,
                                                  const ZelString* fromTag, const ZelString* toTag,
                                                  const ZelSharedPtr* commands, uint32_t count,
                                                  ZelTransactionCallback callback, void* data);
ZelTransaction* ZelScipSignalingStackForwardRequest_(ZelScipSignalingStack* stack, ZelRemoteEntity* entity,
                                                     const ZelSharedPtr* commands, ZelTransactionCallback callback,
                                                     void* data);
/* The first user's registered id, copied into out; false when there is none. */
ZelBool ZelScipSignalingStackGetDefaultLocalIdentity_(ZelScipSignalingStack* stack, ZelString* out);
int32_t ZelScipSignalingStackSessionInitiated_(ZelScipSignalingStack* stack, ZelSignalingSession* session,
                                               ZelBool focus);
void ZelScipSignalingStackLogCommands_(const ZelSharedPtr* commands, uint32_t requestNumber, ZelBool outgoing);
void ZelScipSignalingStackLogReplies_(const ZelSharedPtr* replies, uint32_t requestNumber, int32_t commandKind,
                                      ZelBool outgoing);

/* Each takes the next id and enters the new dialog in the table; NULL on failure. */
ZelScipDialog* ZelScipSignalingStackCreateRegisterDialog_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote,
                                                          ZelScipSignalingConnection* connection,
                                                          const ZelString* fromTag);
ZelScipDialog* ZelScipSignalingStackCreateSessionDialog_(ZelScipSignalingStack* stack,
                                                         ZelRemoteEntity* remote,
                                                         const ZelString* localIdentity,
                                                         const ZelString* peerId, ZelBool peerIdFromRequest);
ZelScipDialog* ZelScipSignalingStackCreateServerRegistration_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote);
/* The registration table; Find returns a reference. */
ZelBool ZelScipSignalingStackAddRegistration_(ZelScipSignalingStack* stack, const ZelString* userId,
                                              ZelScipServerRegistration* registration);
ZelScipServerRegistration* ZelScipSignalingStackFindRegistration(ZelScipSignalingStack* stack,
                                                                 const ZelString* userId);
void ZelScipSignalingStackRemoveRegistration(ZelScipSignalingStack* stack, const ZelString* userId);
/* An empty reply list on the transaction, so that the peer's request completes. */
void ZelScipSignalingStackSendEmptyResponse_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote,
                                             ZelTransaction* transaction);
ZelScipDialog* ZelScipSignalingStackCreateSubscription_(ZelScipSignalingStack* stack, ZelRemoteEntity* remote);

#endif
