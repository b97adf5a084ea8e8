#ifndef TRANSPORT_ZELLAYEREDTRANSPORT_H
#define TRANSPORT_ZELLAYEREDTRANSPORT_H

#include "transport/ZelTransport.h"

#include "Zel/Os/ZelString.h"

/* The head of a transport that runs over another one: it carries its own tables, then the
 * names it answers with. Such transports put their own fields after it. */
typedef struct ZelLayeredTransport
{
    ZelTransport transport; /* points at transportTable */
    ZelTransportPlugIn transportTable;
    ZelTransportSocketPlugIn socketTable;
    ZelTransportConnectionPlugIn connectionTable;
    ZelTransportReceiverPlugIn receiverTable; /* what the transport beneath calls */
    ZelString addressType;
    ZelString plugInName;
} ZelLayeredTransport;

/* The head of their sockets: the common header, then the socket beneath. */
typedef struct ZelLayeredTransportSocket
{
    ZelTransportSocket header;
    ZelTransportSocket* base;
} ZelLayeredTransportSocket;

/* A GetAddressType operation for layered transports: their address type, "" when none. */
const char* ZelTransportGetAddressTypeText_(ZelTransport* transport);
/* A GetDscp operation for layered sockets: the socket beneath answers; false when it cannot. */
ZelBool ZelTransportSocketForwardGetDscp_(ZelTransportSocket* socket, int32_t* dscp);

#endif
