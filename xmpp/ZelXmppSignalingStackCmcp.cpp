/*
 * Carries conference-control commands in iq stanzas, in both directions. Going out, a peer's
 * transport interface wraps the commands in an iq set, sends it over the connection and keeps a
 * small record until the response handler passes the replies to the caller's callback. Coming in,
 * a temporary peer is made for the sender, the stack's manager turns the commands into replies,
 * and these become the response's payload. Peers are reference-counted; a request in flight holds
 * its peer and the connection's owner.
 */
#include "xmpp/ZelXmppSignalingStack.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppSignalingConnection.h"

enum
{
    IQ_ERROR_ = 0,
    IQ_SET_ = 3
};
enum
{
    BAD_REQUEST_ = 1,
    MODIFY_ = 3
};

ZelCmcpManager* ZelXmppSignalingStackGetCmcpManager(ZelXmppSignalingStack* stack)
{
    return &stack->cmcpManager;
}

/* ---- The peer entity ---- */

static ZelXmppCmcpPeer* PeerOf_(ZelCmcpPeerTransport* transport)
{
    // The interface is embedded in the peer, so stepping back by its offset yields the peer. This
    // holds only for transports that sit inside a ZelXmppCmcpPeer.
    return reinterpret_cast<ZelXmppCmcpPeer*>(reinterpret_cast<char*>(transport) - offsetof(ZelXmppCmcpPeer, iface));
}

// Runs when the last reference goes. The cast needs refs to stay the first member of the peer. The
// connection is not released, because the peer itself took no reference on it.
static void PeerReleased_(ZelRefCounted* refs)
{
    ZelXmppCmcpPeer* peer = reinterpret_cast<ZelXmppCmcpPeer*>(refs);
    ZelAllocator* allocator = peer->allocator;
    ZelStringDestruct(&peer->ownJid);
    ZelStringDestruct(&peer->peerJid);
    ZelAllocatorDeallocate(allocator, peer, sizeof *peer);
}

/* What a commands request in flight keeps until its answer. */
typedef struct ZelXmppCmcpRequest_
{
    ZelXmppCmcpPeer* peer; /* one reference */
    ZelCmcpPeerTransportCompletion callback;
    void* userData;
} ZelXmppCmcpRequest_;

static void* SendCommands_(ZelCmcpPeerTransport* transport, const ZelSharedPtr* commands,
                           ZelCmcpPeerTransportCompletion callback, void* userData)
{
    ZelXmppCmcpPeer* peer = PeerOf_(transport);
    ZelAllocator* allocator = peer->allocator;
    ZelSharedPtr iq, payload;
    if (commands == NULL || ZelXmppIqConstruct(&iq, "", IQ_SET_, allocator) == NULL)
        return NULL;
    ZelBool ok = ZelXmppIqPayloadConstructCommands(&payload, commands, allocator) != NULL;
    if (ok)
    {
        ok = ZelXmppIqSetTo(&iq, &peer->peerJid) != NULL && ZelXmppIqSetPayload(&iq, &payload) != NULL;
        ZelSharedPtrDestruct(&payload);
    }
    ZelXmppCmcpRequest_* request =
        ok ? static_cast<ZelXmppCmcpRequest_*>(ZelAllocatorAllocate(allocator, sizeof(ZelXmppCmcpRequest_))) : NULL;
    ZelTransaction* transaction = NULL;
    if (request != NULL)
    {
        // Both references are in place before the send, because the response handler gives them
        // back and may run as soon as the request is out.
        ZelRefCountedAcquire(&peer->refs);
        ZelRefCountedAcquire(peer->connection->owner);
        *request = {peer, callback, userData};
        transaction = ZelXmppSignalingConnectionSendRequest(peer->connection, &iq, ZelXmppCmcpPeerOnResponse_, request);
        // Without a transaction the handler is not expected to run, so its share of the cleanup is
        // done here; if both ran, the record would be freed twice.
        if (transaction == NULL)
        {
            ZelRefCountedRelease(peer->connection->owner);
            ZelAllocatorDeallocate(allocator, request, sizeof *request);
            ZelRefCountedRelease(&peer->refs);
        }
    }
    ZelSharedPtrDestruct(&iq);
    return transaction;
}

void ZelXmppCmcpPeerOnResponse_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData)
{
    ZelXmppCmcpRequest_* request = static_cast<ZelXmppCmcpRequest_*>(userData);
    ZelXmppCmcpPeer* peer = request->peer;
    const uint32_t* type = response != NULL ? ZelXmppIqGetType(response) : NULL;
    const ZelSharedPtr* payload = response != NULL ? ZelXmppIqGetPayload(response) : NULL;
    const ZelSharedPtr* replies = payload != NULL ? ZelXmppIqPayloadGetReplies(payload) : NULL;
    // A time-out, a missing type and an error iq count as failure. Any other iq without a replies
    // payload does not: the callback then gets NULL replies with the failed flag clear.
    const ZelBool failed = response == NULL || type == NULL || *type == IQ_ERROR_;
    if (request->callback != NULL)
        request->callback(&peer->iface, failed ? NULL : replies, transaction, failed, request->userData);
    // The owner is read while the peer is still held, since the release below may free the peer.
    // It is released last so that the connection outlives the peer.
    ZelRefCounted* owner = peer->connection->owner;
    ZelAllocatorDeallocate(peer->allocator, request, sizeof *request);
    ZelRefCountedRelease(&peer->refs);
    ZelRefCountedRelease(owner);
}

// Filled by position, so the entries must follow the field order of ZelCmcpPeerTransportOps.
static const ZelCmcpPeerTransportOps kPeerOps_ = {
    [](ZelCmcpPeerTransport* t) -> const ZelString* { return &PeerOf_(t)->ownJid; },
    [](ZelCmcpPeerTransport* t) -> const ZelString* { return &PeerOf_(t)->peerJid; },
    [](ZelCmcpPeerTransport*) -> const ZelString* { return NULL; },
    SendCommands_,
};

ZelXmppCmcpPeer* ZelXmppCmcpPeerConstruct(ZelXmppSignalingConnection* connection, const ZelString* peerJid)
{
    if (connection == NULL || peerJid == NULL)
        return NULL;
    ZelAllocator* allocator = connection->allocator;
    ZelXmppCmcpPeer* peer = static_cast<ZelXmppCmcpPeer*>(ZelAllocatorAllocate(allocator, sizeof(ZelXmppCmcpPeer)));
    if (peer == NULL)
        return NULL;
    if (ZelStringConstructCopy(&peer->peerJid, peerJid) == NULL)
    {
        ZelAllocatorDeallocate(allocator, peer, sizeof *peer);
        return NULL;
    }
    // Made empty first, so that the assignment has a valid target and the failure path can
    // destruct it.
    ZelStringConstructDefault(&peer->ownJid, allocator);
    ZelMutexLock(&connection->stateLock);
    const ZelBool copied = ZelStringAssign(&peer->ownJid, &connection->boundJid) != NULL;
    ZelMutexUnlock(&connection->stateLock);
    if (!copied)
    {
        ZelStringDestruct(&peer->ownJid);
        ZelStringDestruct(&peer->peerJid);
        ZelAllocatorDeallocate(allocator, peer, sizeof *peer);
        return NULL;
    }
    // Counting starts once both strings exist; a failure before this point frees the peer by hand.
    ZelRefCountedConstruct(&peer->refs, PeerReleased_);
    peer->iface.refCount = &peer->refs;
    peer->iface.ops = &kPeerOps_;
    peer->connection = connection;
    peer->allocator = allocator;
    return peer;
}

/* ---- Incoming commands ---- */

void ZelXmppSignalingStackProcessCmcp(ZelXmppSignalingStack* stack, ZelXmppSignalingConnection* connection,
                                      const ZelSharedPtr* request, ZelSharedPtr* response)
{
    const ZelString* from = ZelXmppIqGetFrom(request);
    const ZelSharedPtr* payload = ZelXmppIqGetPayload(request);
    const ZelSharedPtr* commands = payload != NULL ? ZelXmppIqPayloadGetCommands(payload) : NULL;
    // Without a sender or commands no peer is made, and the request falls through to the error
    // reply.
    ZelXmppCmcpPeer* peer = from != NULL && commands != NULL ? ZelXmppCmcpPeerConstruct(connection, from) : NULL;
    ZelBool answered = ZEL_FALSE;
    ZelSharedPtr replies, answer;
    // Each of replies and answer exists only if its own step succeeded, so each is destructed
    // inside that branch.
    if (peer != NULL && ZelCmcpManagerProcessCommands(&stack->cmcpManager, &peer->iface, commands, &replies))
    {
        answered = ZelXmppIqPayloadConstructReplies(&answer, &replies, stack->allocator) != NULL;
        ZelSharedPtrDestruct(&replies);
        if (answered)
        {
            answered = ZelXmppIqSetPayload(response, &answer) != NULL;
            ZelSharedPtrDestruct(&answer);
        }
    }
    if (!answered)
        ZelXmppSignalingStackReplyError(response, BAD_REQUEST_, MODIFY_, stack->allocator);
    if (peer != NULL)
        ZelRefCountedRelease(&peer->refs);
}
