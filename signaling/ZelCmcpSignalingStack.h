#ifndef SIGNALING_ZELCMCPSIGNALINGSTACK_H
#define SIGNALING_ZELCMCPSIGNALINGSTACK_H

#include "Zel/Os/ZelUri.h"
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
    /* Writes the id of the peer at the far end; NULL or false when the carrier knows none. */
    ZelBool (*writePeerId)(ZelCmcpCarrier* carrier, ZelString* id);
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
    ZelProtocolStack protocolStack; /* its user data is this stack */
    /* Packets sent at once in both; the tunnel takes the request set. */
    ZelProtocolStackConfig requestParameters;  /* stream defaults */
    ZelProtocolStackConfig responseParameters; /* datagram defaults */
    ZelCmcpManager manager;
    ZelAllocator* allocator;
} ZelCmcpSignalingStack;

/* The context is the protocol stack's timer manager. NULL, with every step undone, on failure. */
ZelCmcpSignalingStack* ZelCmcpSignalingStackConstruct(ZelCmcpSignalingStack* stack, ZelTimerManager* context,
                                                      ZelAllocator* allocator);
/* Stops the protocol stack, then ends the manager and the protocol stack. */
void ZelCmcpSignalingStackDestruct(ZelCmcpSignalingStack* stack);

/* Registers the address's text as the stack's tunnel: a remote reached through it sends over the
   carrier it was found or created with. */
ZelBool ZelCmcpSignalingStackAddListener(ZelCmcpSignalingStack* stack, const ZelUri* address);
/* False unless stopped. */
ZelBool ZelCmcpSignalingStackStart(ZelCmcpSignalingStack* stack);
void ZelCmcpSignalingStackStop(ZelCmcpSignalingStack* stack);

/* A client member with a remote entity of its own: both ends of the address get a random tag. Its
   packets leave over the carrier given (a session of the embedding connection): a tunnel remote has
   no other way to its peer. */
ZelCmcpMember* ZelCmcpSignalingStackCreateMember(ZelCmcpSignalingStack* stack, const char* conference,
                                                 const char* meshId, ZelCmcpMemberUser* user,
                                                 ZelCmcpCarrier* carrier);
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
