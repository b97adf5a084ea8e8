#include "signaling/ZelCmcpSignalingStack.h"

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpClientConference.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* "Request" and "Response" lines name the command by kind. */
static const char kSent_[] = "--->";
static const char kReceived_[] = "<---";

template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

/* ---- Peer transport ---- */

typedef struct ZelCmcpStackPeer_
{
    ZelRefCounted refCount;
    ZelCmcpPeerTransport iface;
    ZelString peerUri;       /* empty: the entity names no peer */
    ZelString localUri;      /* as the entity's local URI stood when the transport was built */
    ZelRemoteEntity* remote; /* one reference */
    ZelAllocator* allocator;
} ZelCmcpStackPeer_;

static ZelCmcpStackPeer_* PeerOf_(ZelCmcpPeerTransport* iface)
{
    return reinterpret_cast<ZelCmcpStackPeer_*>(reinterpret_cast<char*>(iface) -
                                                offsetof(ZelCmcpStackPeer_, iface));
}

static void ReleasePeer_(ZelRefCounted* count)
{
    ZelCmcpStackPeer_* peer = reinterpret_cast<ZelCmcpStackPeer_*>(count);
    ZelRemoteEntityDelete(peer->remote);
    ZelStringDestruct(&peer->localUri);
    ZelStringDestruct(&peer->peerUri);
    ZelAllocatorDeallocate(peer->allocator, peer, sizeof *peer);
}

/* The copy taken with the transport: the entity replaces its own text on its thread while a member
   would still be reading through the pointer this gives. */
static const ZelString* ZelCmcpStackPeerGetLocalUri(ZelCmcpPeerTransport* iface)
{
    return &PeerOf_(iface)->localUri;
}

static const ZelString* ZelCmcpStackPeerGetRemoteUri(ZelCmcpPeerTransport* iface)
{
    return &PeerOf_(iface)->remote->remoteUri; /* fixed for the entity's life */
}

static const ZelString* ZelCmcpStackPeerGetPeerUri(ZelCmcpPeerTransport* iface)
{
    ZelCmcpStackPeer_* peer = PeerOf_(iface);
    return ZelStringLength(&peer->peerUri) > 0 ? &peer->peerUri : NULL;
}

static void* ZelCmcpStackPeerSendCommands(ZelCmcpPeerTransport* iface, const ZelSharedPtr* commands,
                                          ZelCmcpPeerTransportCompletion completion, void* userData);

static const ZelCmcpPeerTransportOps kPeerOps_ = {
    ZelCmcpStackPeerGetLocalUri,
    ZelCmcpStackPeerGetRemoteUri,
    ZelCmcpStackPeerGetPeerUri,
    ZelCmcpStackPeerSendCommands,
};

/* A transport over the entity with a reference of its own, or NULL. */
static ZelCmcpStackPeer_* NewPeer_(ZelRemoteEntity* remote, ZelAllocator* allocator)
{
    ZelCmcpStackPeer_* peer =
        static_cast<ZelCmcpStackPeer_*>(ZelAllocatorAllocate(allocator, sizeof(ZelCmcpStackPeer_)));
    if (peer == NULL)
        return NULL;
    ZelStringConstructDefault(&peer->peerUri, allocator);
    ZelStringConstructDefault(&peer->localUri, allocator);
    if (!ZelRemoteEntityGetLocalUri(remote, &peer->localUri))
    {
        ZelStringDestruct(&peer->localUri);
        ZelStringDestruct(&peer->peerUri);
        ZelAllocatorDeallocate(allocator, peer, sizeof *peer);
        return NULL;
    }
    ZelRefCountedConstruct(&peer->refCount, ReleasePeer_);
    peer->iface = {&peer->refCount, &kPeerOps_};
    ZelRemoteEntityAddReference(remote);
    peer->remote = remote;
    peer->allocator = allocator;
    return peer;
}

/* The id the entity's carrier gives its peer; stays empty when the entity has no tunnel of ours. */
static void WritePeerUri_(ZelRemoteEntity* remote, ZelString* peerUri);

/* ---- Logging ---- */

static void ZelCmcpSignalingStackLogCommands_(const ZelSharedPtr* commands, uint32_t number, ZelBool sent)
{
    const ZelCmcpCommandsBody* body = BodyOf_<ZelCmcpCommandsBody>(commands);
    const ZelCmcpCommandsContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpCommandsContentBody>(&body->content) : NULL;
    if (content == NULL)
        return;
    for (const ZelSharedPtr* c = content->command.begin; c != content->command.end; ++c)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(), "%s Request %u <%s>",
                sent ? kSent_ : kReceived_, number,
                ZelCmcpCommandContentGetKindName(ZelCmcpCommandGetKind(c)));
}

static void ZelCmcpSignalingStackLogReplies_(const ZelSharedPtr* replies, uint32_t number, int32_t kind)
{
    const int category = ZelSignalingGetLogCategory();
    const ZelCmcpRepliesBody* body = BodyOf_<ZelCmcpRepliesBody>(replies);
    const ZelCmcpRepliesContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpRepliesContentBody>(&body->content) : NULL;
    const ZelCmcpRepliesContentChoiceBody* choice =
        content != NULL ? BodyOf_<ZelCmcpRepliesContentChoiceBody>(&content->choice) : NULL;
    if (choice == NULL)
        return;
    if (choice->kind == 1)
        for (const ZelSharedPtr* r = choice->value.reply.begin; r != choice->value.reply.end; ++r)
        {
            const uint32_t code = ZelCmcpReplyGetResult(r);
            ZEL_LOG(code / 100 == 2 ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR, category,
                    "%s Response %u <%s>: %s", kReceived_, number, ZelCmcpCommandContentGetKindName(kind),
                    ZelCmcpResultCodeToString(code));
        }
    else if (choice->kind == 2)
    {
        const ZelProtocolVersionMismatchBody* mismatch =
            BodyOf_<ZelProtocolVersionMismatchBody>(&choice->value.versionMismatch);
        const ZelProtocolVersionMismatchAttributesBody* attrs =
            mismatch != NULL ? BodyOf_<ZelProtocolVersionMismatchAttributesBody>(&mismatch->attributes)
                             : NULL;
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Version mismatch: Local = %u, %s = %u",
                ZelCmcpRepliesGetCurrentVersion(), ZelStringCStr(&content->from),
                attrs != NULL ? attrs->currentVersion : 0);
    }
}

/* ---- Sending commands ---- */

/* What a request in flight remembers. */
typedef struct ZelCmcpStackRequest_
{
    ZelCmcpStackPeer_* peer; /* one reference */
    ZelCmcpPeerTransportCompletion completion;
    void* userData;
    int32_t kind; /* of the first command; 0 without one */
} ZelCmcpStackRequest_;

static int32_t FirstKind_(const ZelSharedPtr* commands)
{
    const ZelCmcpCommandsBody* body = BodyOf_<ZelCmcpCommandsBody>(commands);
    const ZelCmcpCommandsContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpCommandsContentBody>(&body->content) : NULL;
    return content != NULL && content->command.begin != content->command.end
               ? ZelCmcpCommandGetKind(content->command.begin)
               : 0;
}

static void* ZelCmcpStackPeerSendCommands(ZelCmcpPeerTransport* iface, const ZelSharedPtr* commands,
                                          ZelCmcpPeerTransportCompletion completion, void* userData)
{
    ZelCmcpStackPeer_* peer = PeerOf_(iface);
    ZelAllocator* allocator = peer->allocator;
    ZelSharedPtr request;
    if (ZelSharedPtr_ZelCmcpRequestConstructWithCommands(&request, commands, 1, allocator) == NULL)
        return NULL;
    ZelCmcpStackRequest_* context =
        static_cast<ZelCmcpStackRequest_*>(ZelAllocatorAllocate(allocator, sizeof(ZelCmcpStackRequest_)));
    if (context == NULL)
    {
        ZelSharedPtrDestruct(&request);
        return NULL;
    }
    ZelRefCountedAcquire(&peer->refCount);
    *context = {peer, completion, userData, FirstKind_(commands)};
    ZelCmcpMessage message;
    ZelCmcpMessageConstructRequest(&message, &request);
    ZelSharedPtrDestruct(&request);
    ZelTransaction* transaction =
        ZelRemoteEntitySendRequest(peer->remote, &message.base, ZelCmcpStackStreamProcessResponse, context);
    /* The number is read from the message: the transaction may be done with already. */
    const uint32_t number = message.base.plugIn->GetTransactionId(&message.base);
    if (transaction == NULL)
    {
        ZelCmcpMessageDestruct(&message);
        ZelAllocatorDeallocate(allocator, context, sizeof *context);
        ZelRefCountedRelease(&peer->refCount);
        return NULL;
    }
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory()))
        ZelCmcpSignalingStackLogCommands_(commands, number, ZEL_TRUE);
    ZelCmcpMessageDestruct(&message);
    return transaction;
}

void ZelCmcpStackStreamProcessResponse(ZelTransaction* transaction, ZelTransactionMessage* response,
                                       void* data)
{
    ZelCmcpStackRequest_* context = static_cast<ZelCmcpStackRequest_*>(data);
    ZelCmcpStackPeer_* peer = context->peer;
    const uint32_t number = ZelTransactionGetNumber(transaction);
    const ZelCmcpResponseBody* body =
        response != NULL ? BodyOf_<ZelCmcpResponseBody>(&reinterpret_cast<ZelCmcpMessage*>(response)->element)
                         : NULL;
    const ZelCmcpResponseContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpResponseContentBody>(&body->content) : NULL;
    if (content != NULL)
    {
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory()) ||
            ZelLogIsEnabled(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory()))
            ZelCmcpSignalingStackLogReplies_(&content->replies, number, context->kind);
        context->completion(&peer->iface, &content->replies, transaction, ZEL_FALSE, context->userData);
    }
    else
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "No response received for %s. (Request %u)",
                ZelCmcpCommandContentGetKindName(context->kind), number);
        context->completion(&peer->iface, NULL, transaction, ZEL_TRUE, context->userData);
    }
    ZelAllocatorDeallocate(peer->allocator, context, sizeof *context);
    ZelRefCountedRelease(&peer->refCount);
}

/* ---- Receiving requests ---- */

static void ZelCmcpSignalingStackProcessRequest_(ZelProtocolStack* protocolStack, ZelRemoteEntity* remote,
                                                 ZelTransaction* transaction, ZelTransactionMessage* request,
                                                 void* userData)
{
    (void)protocolStack;
    ZelCmcpSignalingStack* stack = static_cast<ZelCmcpSignalingStack*>(userData);
    const int category = ZelSignalingGetLogCategory();
    const uint32_t number = ZelTransactionGetNumber(transaction);
    const ZelCmcpRequestBody* body =
        BodyOf_<ZelCmcpRequestBody>(&reinterpret_cast<ZelCmcpMessage*>(request)->element);
    const ZelCmcpRequestContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpRequestContentBody>(&body->content) : NULL;
    ZelCmcpStackPeer_* peer = content != NULL ? NewPeer_(remote, stack->allocator) : NULL;
    if (peer == NULL)
    {
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
        return;
    }
    WritePeerUri_(remote, &peer->peerUri);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, category))
        ZelCmcpSignalingStackLogCommands_(&content->commands, number, ZEL_FALSE);
    ZelSharedPtr replies, response;
    ZelBool answered = ZEL_FALSE;
    if (ZelCmcpManagerProcessCommands(&stack->manager, &peer->iface, &content->commands, &replies))
    {
        if (ZelCmcpResponseConstruct(&response, &replies, number, stack->allocator) != NULL)
        {
            ZelCmcpMessage message;
            ZelCmcpMessageConstructResponse(&message, &response);
            ZelSharedPtrDestruct(&response);
            answered = ZEL_TRUE;
            ZelRemoteEntitySendResponse(remote, &message.base, transaction);
            ZelCmcpMessageDestruct(&message);
        }
        ZelSharedPtrDestruct(&replies);
    }
    if (!answered)
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
    ZelRefCountedRelease(&peer->refCount);
}

/* ---- Tunnel connections ---- */

/* The remote owns its tunnel, and sends still in the carrier's hands need the remote: the
   tunnel's delete waits for them. No entity reference is taken instead, as sends run under the
   entity's lock and a reference would take the stack's lock after it. */
typedef struct ZelCmcpTunnel_
{
    ZelProtocolTunnel base;
    ZelCmcpCarrier* carrier; /* one reference */
    ZelRemoteEntity* remote;
    ZelAllocator* allocator;
    ZelMutex lock;
    ZelCondition drained;
    uint32_t inFlight; /* sends the carrier has not completed */
} ZelCmcpTunnel_;

/* One packet in the carrier's hands. */
typedef struct ZelCmcpTunnelSend_
{
    ZelCmcpTunnel_* connection;
    ZelVector<ZelTransaction*>* transactions;
} ZelCmcpTunnelSend_;

static void Landed_(ZelCmcpTunnel_* connection)
{
    ZelMutexLock(&connection->lock);
    --connection->inFlight;
    ZelConditionNotifyAll(&connection->drained);
    ZelMutexUnlock(&connection->lock);
}

static void TunnelSendComplete_(void* data, ZelBool delivered)
{
    ZelCmcpTunnelSend_* send = static_cast<ZelCmcpTunnelSend_*>(data);
    ZelCmcpTunnel_* connection = send->connection;
    ZelRemoteEntityTunnelSendComplete(connection->remote, delivered, send->transactions);
    ZelAllocatorDeallocate(connection->allocator, send, sizeof *send);
    Landed_(connection); /* last: the connection may go once it is out */
}

static ZelBool TunnelSend_(ZelProtocolTunnel* tunnel, const char* packet, size_t length,
                           ZelVector<ZelTransaction*>* transactions)
{
    ZelCmcpTunnel_* connection = reinterpret_cast<ZelCmcpTunnel_*>(tunnel);
    ZelCmcpTunnelSend_* send = static_cast<ZelCmcpTunnelSend_*>(
        ZelAllocatorAllocate(connection->allocator, sizeof(ZelCmcpTunnelSend_)));
    if (send == NULL)
        return ZEL_FALSE;
    *send = {connection, transactions};
    ZelMutexLock(&connection->lock);
    ++connection->inFlight;
    ZelMutexUnlock(&connection->lock);
    if (connection->carrier->ops->send(connection->carrier, "CMCP", packet, length, TunnelSendComplete_,
                                       send))
        return ZEL_TRUE;
    ZelAllocatorDeallocate(connection->allocator, send, sizeof *send);
    Landed_(connection);
    return ZEL_FALSE;
}

static void TunnelDelete_(ZelProtocolTunnel* tunnel)
{
    ZelCmcpTunnel_* connection = reinterpret_cast<ZelCmcpTunnel_*>(tunnel);
    ZelMutexLock(&connection->lock);
    while (connection->inFlight > 0)
        ZelConditionWait(&connection->drained);
    ZelMutexUnlock(&connection->lock);
    ZelConditionDestruct(&connection->drained);
    ZelMutexDestruct(&connection->lock);
    ZelRefCountedRelease(connection->carrier->refCount);
    ZelAllocatorDeallocate(connection->allocator, connection, sizeof *connection);
}

static const ZelProtocolTunnelPlugIn kTunnelPlugIn_ = {TunnelSend_, TunnelDelete_};

static void WritePeerUri_(ZelRemoteEntity* remote, ZelString* peerUri)
{
    /* Set before the entity was published, and deleted only with it. */
    ZelProtocolTunnel* tunnel = remote->tunnel;
    if (tunnel == NULL || tunnel->plugIn != &kTunnelPlugIn_)
        return;
    ZelCmcpCarrier* carrier = reinterpret_cast<ZelCmcpTunnel_*>(tunnel)->carrier;
    if (carrier->ops->writePeerId != NULL && !carrier->ops->writePeerId(carrier, peerUri))
        ZelStringClear(peerUri);
}

/* Over the carrier the protocol stack hands over with the entity: the one a packet came on, or the
   one a member was created with. */
static ZelProtocolTunnel* CreateTunnel_(ZelRemoteEntity* remote, void* argument, ZelAllocator* allocator)
{
    (void)remote;
    ZelCmcpCarrier* carrier = static_cast<ZelCmcpCarrier*>(argument);
    ZelCmcpTunnel_* connection =
        carrier != NULL
            ? static_cast<ZelCmcpTunnel_*>(ZelAllocatorAllocate(allocator, sizeof(ZelCmcpTunnel_)))
            : NULL;
    if (connection != NULL && ZelMutexConstruct(&connection->lock) == NULL)
    {
        ZelAllocatorDeallocate(allocator, connection, sizeof *connection);
        connection = NULL;
    }
    if (connection != NULL && ZelConditionConstruct(&connection->drained, &connection->lock) == NULL)
    {
        ZelMutexDestruct(&connection->lock);
        ZelAllocatorDeallocate(allocator, connection, sizeof *connection);
        connection = NULL;
    }
    if (connection == NULL)
        return NULL;
    ZelRefCountedAcquire(carrier->refCount);
    connection->base.plugIn = &kTunnelPlugIn_;
    connection->carrier = carrier;
    connection->remote = remote;
    connection->allocator = allocator;
    connection->inFlight = 0;
    return &connection->base;
}

/* ---- Stack ---- */

ZelCmcpSignalingStack* ZelCmcpSignalingStackConstruct(ZelCmcpSignalingStack* stack, ZelTimerManager* context,
                                                      ZelAllocator* allocator)
{
    ZelCmcpProtocolConstruct(&stack->protocol, allocator);
    if (ZelProtocolStackConstruct(&stack->protocolStack, &stack->protocol.base.base, context, stack,
                                  allocator) == NULL)
    {
        ZelCmcpProtocolDestruct(&stack->protocol);
        return NULL;
    }
    stack->protocolStack.requestCallback = ZelCmcpSignalingStackProcessRequest_;
    ZelProtocolStackConfigConstructStream(&stack->requestParameters);
    ZelProtocolStackConfigConstructDatagram(&stack->responseParameters);
    stack->requestParameters.packetDelay = 0;
    stack->responseParameters.packetDelay = 0;
    if (ZelCmcpManagerConstruct(&stack->manager, allocator) == NULL)
    {
        ZelProtocolStackDestruct(&stack->protocolStack);
        ZelCmcpProtocolDestruct(&stack->protocol);
        return NULL;
    }
    stack->allocator = allocator;
    return stack;
}

void ZelCmcpSignalingStackDestruct(ZelCmcpSignalingStack* stack)
{
    ZelProtocolStackStop(&stack->protocolStack);
    ZelCmcpManagerDestruct(&stack->manager);
    ZelProtocolStackDestruct(&stack->protocolStack);
    ZelCmcpProtocolDestruct(&stack->protocol);
}

ZelBool ZelCmcpSignalingStackAddListener(ZelCmcpSignalingStack* stack, const ZelUri* address)
{
    /* False only when the tunnel record could not be stored: no remote could be reached then. */
    return ZelProtocolStackAddTunnel(&stack->protocolStack, ZelUriGetCStr(address), &stack->requestParameters,
                                     CreateTunnel_);
}

ZelBool ZelCmcpSignalingStackStart(ZelCmcpSignalingStack* stack)
{
    return ZelProtocolStackStart(&stack->protocolStack);
}

void ZelCmcpSignalingStackStop(ZelCmcpSignalingStack* stack)
{
    ZelProtocolStackStop(&stack->protocolStack);
}

/* ";tag=" and 16 upper-case hexadecimal digits. */
static ZelBool AppendTag_(ZelString* uri)
{
    uint8_t bytes[8];
    if (!ZelRandomGetBytes(bytes, sizeof bytes))
        return ZEL_FALSE;
    char tag[6 + 2 * sizeof bytes] = ";tag=";
    for (size_t i = 0; i < sizeof bytes; ++i)
        snprintf(tag + 5 + 2 * i, 3, "%02X", bytes[i]);
    return ZelStringAppendCStr(uri, tag) != NULL;
}

/* The entity's local URI with its tag, if any, replaced by a fresh one. */
static ZelBool RetagLocalUri_(ZelRemoteEntity* remote, ZelAllocator* allocator)
{
    ZelString local;
    ZelStringConstructDefault(&local, allocator);
    ZelBool ok = ZelRemoteEntityGetLocalUri(remote, &local);
    if (ok)
    {
        const char* text = ZelStringCStr(&local);
        const char* tag = strstr(text, ";tag=");
        if (tag != NULL)
        {
            const char* end = strchr(tag + 1, ';');
            ZelString rest;
            ok = ZelStringConstructCStr(&rest, end != NULL ? end : "", allocator) != NULL;
            if (ok)
            {
                ZelStringResize(&local, (uint32_t)(tag - text), " ");
                ok = ZelStringAppend(&local, &rest) != NULL;
                ZelStringDestruct(&rest);
            }
        }
    }
    ok = ok && AppendTag_(&local);
    if (ok)
        ZelRemoteEntityUpdateSourceUri(remote, ZelStringCStr(&local));
    ZelStringDestruct(&local);
    return ok;
}

ZelCmcpMember* ZelCmcpSignalingStackCreateMember(ZelCmcpSignalingStack* stack, const char* conference,
                                                 const char* meshId, ZelCmcpMemberUser* user,
                                                 ZelCmcpCarrier* carrier)
{
    ZelString address;
    ZelStringConstructDefault(&address, stack->allocator);
    if (user->ops->getPeerAddress == NULL || !user->ops->getPeerAddress(user, &address) ||
        !AppendTag_(&address))
    {
        ZelStringDestruct(&address);
        return NULL;
    }
    ZelRemoteEntity* remote =
        ZelProtocolStackGetRemoteByTunnel(&stack->protocolStack, ZelStringCStr(&address), carrier);
    ZelStringDestruct(&address);
    if (remote == NULL)
        return NULL;
    ZelCmcpMember* member = NULL;
    ZelCmcpStackPeer_* peer = NewPeer_(remote, stack->allocator);
    if (peer != NULL)
    {
        /* The transport keeps a copy of the local URI: it must be the retagged one the packets carry. */
        if (RetagLocalUri_(remote, stack->allocator) && ZelRemoteEntityGetLocalUri(remote, &peer->localUri))
            member =
                ZelCmcpManagerCreateClientMember(&stack->manager, conference, meshId, user, &peer->iface);
        ZelRefCountedRelease(&peer->refCount);
    }
    ZelRemoteEntityDelete(remote);
    return member;
}

ZelCmcpClientConferenceInterface*
ZelCmcpSignalingStackCreateConference(ZelCmcpSignalingStack* stack, ZelRemoteEntity* remote,
                                      ZelCmcpClientConferenceListener* listener)
{
    ZelCmcpStackPeer_* peer = NewPeer_(remote, stack->allocator);
    if (peer == NULL)
        return NULL;
    ZelCmcpClientConferenceInterface* conference =
        ZelCmcpManagerCreateClientConference(&stack->manager, NULL, listener, &peer->iface);
    ZelRefCountedRelease(&peer->refCount);
    return conference;
}

void ZelCmcpSignalingStackSetServerMemberHandler(ZelCmcpSignalingStack* stack,
                                                 ZelCmcpServerMemberHandler* handler)
{
    ZelCmcpManagerSetServerMemberHandler(&stack->manager, handler);
}

void ZelCmcpSignalingStackSetSubscribeHandler(ZelCmcpSignalingStack* stack, ZelCmcpSubscribeHandler* handler)
{
    ZelCmcpManagerSetSubscribeHandler(&stack->manager, handler);
}

void ZelCmcpSignalingStackProcessPacketFromTunnel(ZelCmcpSignalingStack* stack, const char* packet,
                                                  ZelCmcpCarrier* source)
{
    ZelProtocolStackProcessPacketFromTunnel(&stack->protocolStack, packet, source);
}
