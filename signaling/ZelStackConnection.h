#ifndef SIGNALING_ZELSTACKCONNECTION_H
#define SIGNALING_ZELSTACKCONNECTION_H

#include "signaling/ZelProtocolStack.h"

#include <atomic>

enum
{
    ZEL_STACK_CONNECTION_NEW = 0,      /* inbound, not yet bound to a remote */
    ZEL_STACK_CONNECTION_BOUND = 1,
    ZEL_STACK_CONNECTION_STOPPING = 2, /* its remote or the stack is going away */
    ZEL_STACK_CONNECTION_CLOSED = 3    /* taken off the new-connection list by expiry or stop */
};

/* One stream connection of a stack: outbound ones are opened by a remote that has something to
   send, inbound ones are accepted by a listener and bound to a remote by their first message. */
struct ZelStackConnection
{
    ZelProtocolStream* stream;
    int32_t state;
    ZelProtocolStackConnectionNode* node; /* on the new-connection list; NULL once bound */
    ZelTime created;
    ZelRemoteEntity* remote;
    ZelProtocolStack* stack;
    ZelTransport* transport;
    ZelTransportSocket* socket;
    ZelTransportConnection* connection;
    uint8_t inbound; /* a bound inbound connection holds a reference on its remote */
    /* Its transport connection was established once: a stream that goes without it never opened,
       which its peer did not lose but refused or could not be reached at. */
    std::atomic<uint8_t> opened;
};

/* state out: 1 connected, 2 connecting, 0 failed. */
ZelStackConnection* ZelStackConnectionConstructOutbound(ZelStackConnection* connection, ZelProtocolStack* stack,
                                                        ZelTransport* transport, ZelTransportSocket* socket,
                                                        ZelRemoteEntity* remote, const ZelTransportAddress* address,
                                                        int32_t* state);
ZelStackConnection* ZelStackConnectionConstructInbound(ZelStackConnection* connection, ZelProtocolStack* stack,
                                                       ZelTransport* transport, ZelTransportSocket* socket,
                                                       ZelTransportConnection* transportConnection);
void ZelStackConnectionDestruct(ZelStackConnection* connection);
/* Destructs and returns the record to the stack's allocator. */
void ZelStackConnectionDelete(ZelStackConnection* connection);
ZelBool ZelStackConnectionSend(ZelStackConnection* connection, const char* text, size_t length);
ZelBool ZelStackConnectionProcessData(ZelStackConnection* connection, const uint8_t* bytes, size_t length);

#endif
