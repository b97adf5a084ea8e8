#ifndef WEB_ZELWSTRANSPORT_H
#define WEB_ZELWSTRANSPORT_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelWebsocketConnection.h"

/* WebSocket as one more stream transport ("WS"): an address is a ws or wss URL, a connection is
 * one WebSocket connection over a base transport, and each Send is one message. */

typedef struct ZelWsTransport
{
    ZelTransport base; /* first: the record is the transport */
    ZelTransport* baseTransport;
    ZelString name; /* "WS/" and the base transport's plug-in name */
    ZelTransportAddress defaultLocal;
    ZelString subprotocol;
    uint8_t hasSubprotocol;
    uint8_t text; /* messages go as text frames, else binary */
    ZelAllocator* allocator;
} ZelWsTransport;

/* The plug-in data of a "WS" address. "Set" means the address overrides the transport's default;
 * a subprotocol set but not present overrides it with none. */
typedef struct ZelWsTransportAddressData
{
    ZelString url;
    ZelTransportAddress baseAddress;
    ZelString subprotocol;
    uint8_t text;
    uint8_t baseAddressPresent;
    uint8_t subprotocolPresent;
    uint8_t baseAddressSet;
    uint8_t subprotocolSet;
    uint8_t textSet;
    ZelAllocator* allocator;
} ZelWsTransportAddressData;

typedef struct ZelWsTransportSocket
{
    ZelTransportSocket base;
    std::atomic<ZelTransportReceiver*> receiver; /* NULL while stopped */
    ZelWebsocketClient client;
    ZelString subprotocol;
    uint8_t hasSubprotocol;
    uint8_t text;
    ZelWsTransport* transport;
    ZelAllocator* allocator;
} ZelWsTransportSocket;

typedef struct ZelWsTransportConnection
{
    ZelTransportConnection base;
    ZelSharedPtr websocket;
    ZelWsTransportSocket* socket;
    ZelAllocator* allocator; /* its own copy: the socket may be gone when a last callback ends */
    uint8_t text;
    void* userData;
    /* Held while receiver calls run: a destroy from another thread waits for them, one from inside
       a call finishes when the call is over. */
    ZelCallbackGuard guard;
} ZelWsTransportConnection;

/* Without a local address the sockets use an "act" address of the base transport; without a
 * subprotocol none is asked for. */
ZelWsTransport* ZelWsTransportConstruct(ZelWsTransport* transport, ZelTransport* baseTransport,
                                        const ZelTransportAddress* defaultLocal, const char* subprotocol, ZelBool text,
                                        ZelAllocator* allocator);
void ZelWsTransportDestruct(ZelWsTransport* transport);
ZelTransport* ZelWsTransportGetTransport(ZelWsTransport* transport);

/* The settings of a "WS" address, else NULL. */
ZelWsTransportAddressData* ZelWsTransportAddressGetData(const ZelTransportAddress* address);
ZelBool ZelWsTransportAddressDataSetBaseAddress(ZelWsTransportAddressData* data, const ZelTransportAddress* address);
void ZelWsTransportAddressDataClearBaseAddress(ZelWsTransportAddressData* data);
ZelBool ZelWsTransportAddressDataSetSubprotocol(ZelWsTransportAddressData* data, const char* subprotocol);
void ZelWsTransportAddressDataClearSubprotocol(ZelWsTransportAddressData* data);
void ZelWsTransportAddressDataSetText(ZelWsTransportAddressData* data, ZelBool text);
void ZelWsTransportAddressDataClearText(ZelWsTransportAddressData* data);

#endif
