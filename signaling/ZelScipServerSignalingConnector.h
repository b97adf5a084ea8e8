/*
 * Declares the server half of SCIP signaling: the records for one registered peer and one
 * subscription, and the tables through which the embedding server and those records call each
 * other. The server installs a registration listener on the stack; its Authorize and Route slots
 * take decisions, while the others bring news. In the other direction, the server acts on a
 * registration or subscription through the small interface embedded in the record, whose
 * operations lead to the functions declared at the end. Each record joins a dialog, its lock and a
 * reference count, and goes back to its allocator on the last release.
 */
#ifndef SIGNALING_ZELSCIPSERVERSIGNALINGCONNECTOR_H
#define SIGNALING_ZELSCIPSERVERSIGNALINGCONNECTOR_H

#include "model/login/ZelLoginCredentials.h"
#include "model/login/ZelLoginTokens.h"
#include "signaling/ZelScipSignalingStack.h"

/* The server side of SCIP: one registration per registered user, relaying between registered
   users, and subscriptions fed with notify commands. The embedding server decides through its
   registration listener and subscription handler. */

typedef struct ZelScipRegistrationInterface ZelScipRegistrationInterface;
/* Two slots stand before Terminate. A table filled by position must fill them as well, and
   removing them would shift Terminate for callers built against this layout. */
typedef struct ZelScipRegistrationOperations
{
    void (*Reserved0)(ZelScipRegistrationInterface* registration);
    void (*Reserved1)(ZelScipRegistrationInterface* registration);
    void (*Terminate)(ZelScipRegistrationInterface* registration, int32_t reason);
} ZelScipRegistrationOperations;

/* The handle a listener gets in place of the record. Calls go through table with the handle itself
   as first argument, and owner is the counted object behind it. */
struct ZelScipRegistrationInterface
{
    ZelRefCounted* owner;
    const ZelScipRegistrationOperations* table;
};

typedef struct ZelScipRegistrationListenerTable
{
    /* 0 accept (userId and tokens filled), 1 refuse (403), 2 shutting down (502), 3 failure (500). */
    int32_t (*Authorize)(ZelScipRegistrationListener* listener, ZelScipRegistrationInterface* registration,
                         const ZelLoginCredentials* credentials, ZelString* userId, ZelLoginTokens* tokens);
    void (*Unregistered)(ZelScipRegistrationListener* listener, ZelScipRegistrationInterface* registration,
                         const ZelString* userId);
    /* True with the target's record in *target. */
    ZelBool (*Route)(ZelScipRegistrationListener* listener, ZelScipRegistrationInterface* registration,
                     const ZelString* from, const ZelString* to, ZelScipRegistrationInterface** target);
    void (*PeerAlive)(ZelScipRegistrationListener* listener, ZelScipRegistrationInterface* registration,
                      const ZelString* userId);
} ZelScipRegistrationListenerTable;

/* Only the body is given here, since the table above already uses the typedef name that comes with
   the includes. An implementation puts this struct in its own object and finds that object again
   from the listener pointer. */
struct ZelScipRegistrationListener
{
    const ZelScipRegistrationListenerTable* table;
};

enum
{
    ZEL_SCIP_REGISTRATION_NEW = 0,
    ZEL_SCIP_REGISTRATION_AUTHORIZING = 1,
    ZEL_SCIP_REGISTRATION_REGISTERED = 2,
    ZEL_SCIP_REGISTRATION_TERMINATING = 3,
    ZEL_SCIP_REGISTRATION_ENDED = 4
};

/* The interface and the dialog are embedded, not pointed to, so their addresses are addresses
   inside this record. The record therefore has to stay where it was constructed while either one
   is in use. */
struct ZelScipServerRegistration
{
    ZelRefCounted refCount;
    ZelScipRegistrationInterface registrationInterface;
    ZelScipDialog dialog;
    ZelMutex lock;
    ZelString userId;
    int32_t state;
    ZelRemoteEntity* remote; /* one reference */
    ZelScipRegistrationListener* listener;
    ZelScipSignalingStack* stack;
    ZelAllocator* allocator;
};

typedef struct ZelScipSubscriptionInterface ZelScipSubscriptionInterface;
typedef struct ZelScipSubscriptionOperations
{
    ZelBool (*Notify)(ZelScipSubscriptionInterface* subscription, const char* resource, const char* event);
    void (*End)(ZelScipSubscriptionInterface* subscription);
} ZelScipSubscriptionOperations;

/* Same pattern as the registration's interface: owner for the count, table for the calls. */
struct ZelScipSubscriptionInterface
{
    ZelRefCounted* owner;
    const ZelScipSubscriptionOperations* table;
};

typedef struct ZelScipSubscriptionHandler ZelScipSubscriptionHandler;
typedef struct ZelScipSubscriptionHandlerTable
{
    void (*Reserved0)(ZelScipSubscriptionHandler* handler);
    void (*Ended)(ZelScipSubscriptionHandler* handler, ZelScipSubscriptionInterface* subscription,
                  const ZelString* subscriber, const char* package, const ZelVector<ZelString>* resources);
} ZelScipSubscriptionHandlerTable;
struct ZelScipSubscriptionHandler
{
    const ZelScipSubscriptionHandlerTable* table;
};

/* Unlike a registration, which keeps one user id, this holds a list of resources under one
   package, so a single Ended call can report them together. */
typedef struct ZelScipSubscription
{
    ZelMutex lock;
    ZelRefCounted refCount;
    ZelScipSubscriptionInterface subscriptionInterface;
    ZelScipDialog dialog;
    ZelString subscriber;
    ZelString package;
    ZelVector<ZelString> resources;
    int32_t state; /* 0 new, 1 subscribed, 2 ended */
    ZelScipSubscriptionHandler* handler;
    ZelScipSignalingStack* stack;
    ZelAllocator* allocator;
} ZelScipSubscription;

void ZelScipSignalingStackSetRegistrationListener(ZelScipSignalingStack* stack, ZelScipRegistrationListener* listener);

/* Fill storage taken from allocator, which the last release gives back; each with one reference for
   the caller. */
ZelScipServerRegistration* ZelScipServerRegistrationConstruct(ZelScipServerRegistration* registration, uint32_t localId,
                                                              ZelRemoteEntity* remote, ZelScipSignalingStack* stack,
                                                              ZelAllocator* allocator);
ZelScipSubscription* ZelScipSubscriptionConstruct(ZelScipSubscription* subscription, uint32_t localId,
                                                  ZelRemoteEntity* remote, ZelScipSignalingStack* stack,
                                                  ZelAllocator* allocator);

/* These three take the embedded interface, not the record, because their signatures are those of
   the Terminate, Notify and End slots above. Changing one means changing the matching slot too. */
void ZelScipServerRegistrationTerminate(ZelScipRegistrationInterface* registration, int32_t reason);
ZelBool ZelScipSubscriptionNotify(ZelScipSubscriptionInterface* subscription, const char* resource, const char* event);
void ZelScipSubscriptionEnd(ZelScipSubscriptionInterface* subscription);

/* Server role: forwards a request whose commands name a receiver; false when it cannot. */
ZelBool ZelScipSignalingStackProcessRelayedMessage(ZelScipSignalingStack* stack, ZelRemoteEntity* remote,
                                                   ZelTransaction* transaction, const ZelString* to,
                                                   const ZelSharedPtr* commands);

#endif
