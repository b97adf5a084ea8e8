/*
 * Builds and tears down the record that ties a transport connection to the protocol stream
 * speaking over it. Both constructors fill caller-provided storage through the same helper and
 * have the stack's protocol plug-in create the stream. After that, sending and received data are
 * plain calls into that stream. Destruction needs a fully constructed record, as it uses the
 * connection and the stream without checking them.
 */
#include "signaling/ZelStackConnection.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelSignaling.h"

static ZelStackConnection* Fill_(ZelStackConnection* c, ZelProtocolStack* stack, ZelTransport* transport,
                                 ZelTransportSocket* socket, ZelRemoteEntity* remote, int32_t state)
{
    c->stream = NULL;
    c->state = state;
    c->node = NULL;
    c->created = 0;
    c->remote = remote;
    c->stack = stack;
    c->transport = transport;
    c->socket = socket;
    c->connection = NULL;
    c->inbound = state == ZEL_STACK_CONNECTION_NEW;
    // An inbound connection exists because a peer reached us, so it counts as opened from the
    // start. An outbound one starts at 0.
    c->opened.store(c->inbound, std::memory_order_relaxed);
    return c;
}

ZelStackConnection* ZelStackConnectionConstructOutbound(ZelStackConnection* c, ZelProtocolStack* stack,
                                                        ZelTransport* transport, ZelTransportSocket* socket,
                                                        ZelRemoteEntity* remote, const ZelTransportAddress* address,
                                                        int32_t* state)
{
    // On NULL, whatever was created here has been undone, but the storage of c itself stays with
    // the caller.
    Fill_(c, stack, transport, socket, remote, ZEL_STACK_CONNECTION_BOUND);
    ZelStatusCode status = 0;
    *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    c->connection = ZelTransportSocketCreateConnection(socket, address, c, state, &status);
    if (c->connection == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Could not create connection to %s",
                ZelRemoteEntityGetUri(remote));
        return NULL;
    }
    if (*state == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
        c->opened.store(1, std::memory_order_relaxed);
    // The stream comes second, so a failure here has to destroy the transport connection made
    // above.
    c->stream = stack->protocol->plugIn->CreateStream(stack->protocol, c, remote);
    if (c->stream == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Could not create the stream to %s",
                ZelRemoteEntityGetUri(remote));
        ZelTransportSocketDestroyConnection(socket, c->connection);
        return NULL;
    }
    return c;
}

ZelStackConnection* ZelStackConnectionConstructInbound(ZelStackConnection* c, ZelProtocolStack* stack,
                                                       ZelTransport* transport, ZelTransportSocket* socket,
                                                       ZelTransportConnection* transportConnection)
{
    // There is no remote yet, so the stream is created with NULL for it too. On a NULL result
    // transportConnection is not destroyed here.
    Fill_(c, stack, transport, socket, NULL, ZEL_STACK_CONNECTION_NEW);
    c->created = stack->clock();
    c->connection = transportConnection;
    c->stream = stack->protocol->plugIn->CreateStream(stack->protocol, c, NULL);
    return c->stream != NULL ? c : NULL;
}

void ZelStackConnectionDestruct(ZelStackConnection* c)
{
    // ZelStackConnectionProcessData reaches the stream through c, so the connection that feeds it
    // goes first.
    ZelTransportSocketDestroyConnection(c->socket, c->connection);
    c->stream->plugIn->Delete(c->stream);
}

void ZelStackConnectionDelete(ZelStackConnection* c)
{
    ZelAllocator* allocator = c->stack->allocator;
    ZelStackConnectionDestruct(c);
    ZelAllocatorDeallocate(allocator, c, sizeof(ZelStackConnection));
}

ZelBool ZelStackConnectionSend(ZelStackConnection* c, const char* text, size_t length)
{
    return c->stream->plugIn->Send(c->stream, c->connection, c->transport, text, length);
}

ZelBool ZelStackConnectionProcessData(ZelStackConnection* c, const uint8_t* bytes, size_t length)
{
    // The result is ZEL_TRUE whatever the stream makes of the bytes.
    c->stream->plugIn->ProcessData(c->stream, bytes, length);
    return ZEL_TRUE;
}
