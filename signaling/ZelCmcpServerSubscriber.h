#ifndef SIGNALING_ZELCMCPSERVERSUBSCRIBER_H
#define SIGNALING_ZELCMCPSERVERSUBSCRIBER_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelVector.h"
#include "signaling/ZelCmcpDialog.h"

typedef struct ZelCmcpServerSubscriberInterface ZelCmcpServerSubscriberInterface;
typedef struct ZelCmcpSubscribeHandler ZelCmcpSubscribeHandler;

typedef struct ZelCmcpServerSubscriberOps
{
    /* Sends the document as a notify for the resource, unless it repeats the last one sent. */
    void (*notify)(ZelCmcpServerSubscriberInterface* subscriber, const ZelString* resource,
                   const ZelString* document);
    void (*terminate)(ZelCmcpServerSubscriberInterface* subscriber);
} ZelCmcpServerSubscriberOps;

struct ZelCmcpServerSubscriberInterface
{
    ZelRefCounted* refCount;
    const ZelCmcpServerSubscriberOps* ops;
};

/* Takes subscriptions to packages no server member serves. subscribe answers 0 to keep it, 1 to 5
   to refuse it with 403, 470, 472, 500 and 400. */
typedef struct ZelCmcpSubscribeHandlerOps
{
    int32_t (*subscribe)(ZelCmcpSubscribeHandler* handler, ZelCmcpServerSubscriberInterface* subscriber,
                         const ZelString* peerName, const ZelString* package, const ZelSharedPtr* command);
    void (*ended)(ZelCmcpSubscribeHandler* handler, ZelCmcpServerSubscriberInterface* subscriber,
                  const ZelString* peerName, const ZelString* package, const ZelVector<ZelString>* resources);
} ZelCmcpSubscribeHandlerOps;

struct ZelCmcpSubscribeHandler
{
    const ZelCmcpSubscribeHandlerOps* ops;
};

/* Subscription states. */
enum ZelCmcpServerSubscriberState : uint32_t
{
    ZEL_CMCP_SERVER_SUBSCRIBER_NEW = 0,
    ZEL_CMCP_SERVER_SUBSCRIBER_SUBSCRIBED = 1,
    ZEL_CMCP_SERVER_SUBSCRIBER_TERMINATED = 2,
};

/* The server side of a subscription a peer opened. */
typedef struct ZelCmcpServerSubscriber
{
    ZelMutex lock;       /* state, package and resources */
    ZelMutex notifyLock; /* the last notify */
    ZelRefCounted refCount;
    ZelCmcpServerSubscriberInterface iface;
    ZelCmcpDialog dialog;
    ZelString peerName;
    ZelString package;
    ZelVector<ZelString> resources;
    uint32_t state;
    ZelCmcpSubscribeHandler* listener;
    ZelAllocator* allocator;
    ZelString lastNotify;
} ZelCmcpServerSubscriber;

/* Builds the record (its count at 1, freed to the allocator at 0) in state 0; NULL, with nothing
   left, on failure. */
ZelCmcpServerSubscriber* ZelCmcpServerSubscriberConstruct(ZelCmcpServerSubscriber* subscriber,
                                                          uint32_t number, ZelCmcpPeerTransport* peer,
                                                          const ZelString* sender, ZelCmcpManager* manager,
                                                          ZelAllocator* allocator);

void ZelCmcpServerSubscriberNotify(ZelCmcpServerSubscriberInterface* subscriber, const ZelString* resource,
                                   const ZelString* document);
void ZelCmcpServerSubscriberTerminate(ZelCmcpServerSubscriberInterface* subscriber);

#endif
