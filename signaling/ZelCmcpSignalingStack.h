#ifndef SIGNALING_ZELCMCPSIGNALINGSTACK_H
#define SIGNALING_ZELCMCPSIGNALINGSTACK_H

#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelCmcpProtocol.h"
#include "signaling/ZelProtocolStack.h"

/* CMCP over the protocol stack's transactions, carried as tunnel packets by the embedding
   connection (the carrier). */

typedef struct ZelCmcpCarrier ZelCmcpCarrier;

/* The carrier's verdict on one packet; never called from inside send. */
typedef void (*ZelCmcpCarrierCompletion)(void* context, ZelBool delivered);

typedef struct ZelCmcpCarrierOps
{
    /* False when the packet is refused; otherwise the completion runs once, later. */
    ZelBool (*send)(ZelCmcpCarrier* carrier, const char* protocol, const char* data, size_t length,
                    ZelCmcpCarrierCompletion completion, void* context);
} ZelCmcpCarrierOps;

/* An interface of the embedding connection; tunnels hold a reference each. Every send it accepts
   must complete before the stack is destructed: a remote waits for its packets in flight. */
struct ZelCmcpCarrier
{
    ZelRefCounted* refCount;
    const ZelCmcpCarrierOps* ops;
};

typedef struct ZelCmcpMemberUser ZelCmcpMemberUser;
typedef struct ZelCmcpClientConferenceInterface ZelCmcpClientConferenceInterface;
typedef struct ZelCmcpClientConferenceListener ZelCmcpClientConferenceListener;

typedef struct ZelCmcpSignalingStack
{
    ZelCmcpProtocol protocol;
    ZelProtocolStack protocolStack;    /* its user data is this stack */
    ZelProtocolStackConfig parameters; /* of the tunnel: stream defaults, packets sent at once */
    ZelCmcpManager manager;
    ZelAllocator* allocator;
    ZelCmcpCarrier* carrier; /* the listener's, one reference; NULL before AddListener */
} ZelCmcpSignalingStack;

/* The context is the protocol stack's timer manager. NULL, with every step undone, on failure. */
ZelCmcpSignalingStack* ZelCmcpSignalingStackConstruct(ZelCmcpSignalingStack* stack, ZelTimerManager* context,
                                                      ZelAllocator* allocator);
/* Stops the protocol stack, then ends the manager and the protocol stack. */
void ZelCmcpSignalingStackDestruct(ZelCmcpSignalingStack* stack);

/* Registers the address as the stack's tunnel: remotes reached through it send over the carrier
   they arrived on, or over this one. */
ZelBool ZelCmcpSignalingStackAddListener(ZelCmcpSignalingStack* stack, const char* address,
                                         ZelCmcpCarrier* carrier);
/* False unless stopped. */
ZelBool ZelCmcpSignalingStackStart(ZelCmcpSignalingStack* stack);
void ZelCmcpSignalingStackStop(ZelCmcpSignalingStack* stack);

/* A client member with a remote entity of its own: both ends of the address get a random tag. Its
   packets leave over the carrier given (a session of the embedding connection), else the listener's. */
ZelCmcpMember* ZelCmcpSignalingStackCreateMember(ZelCmcpSignalingStack* stack, const char* conference,
                                                 const char* meshId, ZelCmcpMemberUser* user,
                                                 ZelCmcpCarrier* carrier = NULL);
ZelCmcpClientConferenceInterface*
ZelCmcpSignalingStackCreateConference(ZelCmcpSignalingStack* stack, ZelRemoteEntity* remote,
                                      ZelCmcpClientConferenceListener* listener);
void ZelCmcpSignalingStackSetServerMemberHandler(ZelCmcpSignalingStack* stack,
                                                 ZelCmcpServerMemberHandler* handler);
void ZelCmcpSignalingStackSetSubscribeHandler(ZelCmcpSignalingStack* stack, ZelCmcpSubscribeHandler* handler);

/* A NUL-terminated packet the carrier brought. */
void ZelCmcpSignalingStackProcessPacketFromTunnel(ZelCmcpSignalingStack* stack, const char* packet,
                                                  ZelCmcpCarrier* source);

/* Completion of a request sent by a peer transport of this stack. */
void ZelCmcpStackStreamProcessResponse(ZelTransaction* transaction, ZelTransactionMessage* response,
                                       void* context);

#endif
