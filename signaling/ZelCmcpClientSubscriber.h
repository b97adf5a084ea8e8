#ifndef SIGNALING_ZELCMCPCLIENTSUBSCRIBER_H
#define SIGNALING_ZELCMCPCLIENTSUBSCRIBER_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelVector.h"
#include "signaling/ZelCmcpDialog.h"

typedef struct ZelCmcpClientSubscriberInterface ZelCmcpClientSubscriberInterface;
typedef struct ZelCmcpClientSubscriberListener ZelCmcpClientSubscriberListener;

typedef struct ZelCmcpClientSubscriberOps
{
    ZelBool (*subscribe)(ZelCmcpClientSubscriberInterface* subscriber);
    ZelBool (*unsubscribe)(ZelCmcpClientSubscriberInterface* subscriber);
    void (*terminate)(ZelCmcpClientSubscriberInterface* subscriber);
} ZelCmcpClientSubscriberOps;

struct ZelCmcpClientSubscriberInterface
{
    ZelRefCounted* refCount;
    const ZelCmcpClientSubscriberOps* ops;
};

/* Why a subscription ended without an unsubscribe. */
enum ZelCmcpSubscriberTermination : int32_t
{
    ZEL_CMCP_SUBSCRIBER_TIMED_OUT = 1,
    ZEL_CMCP_SUBSCRIBER_TRANSPORT_FAILED = 2, /* also an OK without the server's dialog number */
    ZEL_CMCP_SUBSCRIBER_FORBIDDEN = 3,        /* 403 */
    ZEL_CMCP_SUBSCRIBER_UNKNOWN_PACKAGE = 4,  /* 470 */
    ZEL_CMCP_SUBSCRIBER_UNKNOWN_RESOURCE = 5, /* 472 */
    ZEL_CMCP_SUBSCRIBER_CLIENT_ERROR = 7,     /* any other 4xx */
    ZEL_CMCP_SUBSCRIBER_OTHER_ERROR = 8,
};

typedef struct ZelCmcpClientSubscriberListenerOps
{
    /* 0 accepts the event; 1, 2 and 3 refuse it with 470, 471 and 500. */
    int (*notify)(ZelCmcpClientSubscriberListener* listener, ZelCmcpClientSubscriberInterface* subscriber,
                  const ZelString* resource, const ZelString* event);
    void (*unsubscribed)(ZelCmcpClientSubscriberListener* listener,
                         ZelCmcpClientSubscriberInterface* subscriber, ZelBool replied);
    void (*terminated)(ZelCmcpClientSubscriberListener* listener,
                       ZelCmcpClientSubscriberInterface* subscriber, int32_t reason);
} ZelCmcpClientSubscriberListenerOps;

struct ZelCmcpClientSubscriberListener
{
    const ZelCmcpClientSubscriberListenerOps* ops;
};

/* One subscription to an event package on the peer. */
typedef struct ZelCmcpClientSubscriber
{
    ZelMutex stateLock;
    ZelMutex listenerLock; /* held while the listener runs */
    ZelRefCounted refCount;
    ZelCmcpClientSubscriberInterface iface;
    ZelCmcpDialog dialog;
    ZelString package;
    ZelVector<ZelString> resources;
    ZelString lastETag;
    uint32_t
        state; /* 0 created, 1 subscribing, 2 subscribed, 3 unsubscribe waiting, 4 unsubscribing, 5 ended */
    uint32_t notifying;
    uint8_t terminatePending;
    int32_t terminateReason;
    ZelCmcpClientSubscriberListener* listener; /* cleared by Terminate */
    ZelAllocator* allocator;
} ZelCmcpClientSubscriber;

/* Builds the record (its count at 1, freed to the allocator at 0) in state 0; NULL on failure. */
ZelCmcpClientSubscriber*
ZelCmcpClientSubscriberConstruct(ZelCmcpClientSubscriber* subscriber, const char* name, uint32_t number,
                                 const char* package, const ZelVector<ZelString>* resources,
                                 ZelCmcpClientSubscriberListener* listener, ZelCmcpPeerTransport* peer,
                                 ZelCmcpManager* manager, ZelAllocator* allocator);

/* The interface operations. */
ZelBool ZelCmcpClientSubscriberSubscribe(ZelCmcpClientSubscriberInterface* subscriber);
ZelBool ZelCmcpClientSubscriberUnsubscribe(ZelCmcpClientSubscriberInterface* subscriber);
void ZelCmcpClientSubscriberTerminate(ZelCmcpClientSubscriberInterface* subscriber);

void ZelCmcpClientSubscriberRelease(ZelCmcpClientSubscriberInterface* subscriber);

#endif
