#ifndef WEB_ZELWEBSOCKETCONNECTION_H
#define WEB_ZELWEBSOCKETCONNECTION_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "transport/ZelTransport.h"
#include "web/ZelHttpRequest.h"
#include "web/ZelHttpResponse.h"

/* The client side of the WebSocket protocol over any stream transport: the opening handshake,
 * then masked frames out and frames in, handed up piece by piece as bytes arrive. */

/* Control frames carry at most this much. */
#define ZEL_WEBSOCKET_MAX_CONTROL_PAYLOAD 125u
/* An answer to the opening request longer than this is not waited for. */
#define ZEL_WEBSOCKET_MAX_HANDSHAKE_RESPONSE 65536u
/* The accept value: 28 Base64 characters. */
#define ZEL_WEBSOCKET_ACCEPT_LENGTH 28u

enum
{
    ZEL_WEBSOCKET_STATE_IDLE = 0,
    ZEL_WEBSOCKET_STATE_CONNECTING = 1,
    ZEL_WEBSOCKET_STATE_CONNECTED = 2,
    ZEL_WEBSOCKET_STATE_HANDSHAKE_SENT = 3,
    ZEL_WEBSOCKET_STATE_FAILED = 4,
    ZEL_WEBSOCKET_STATE_OPEN = 5,
    ZEL_WEBSOCKET_STATE_CLOSING = 6,
    ZEL_WEBSOCKET_STATE_CLOSE_RECEIVED = 7,
    ZEL_WEBSOCKET_STATE_CLOSED = 8
};

enum
{
    ZEL_WEBSOCKET_OPCODE_CONTINUATION = 0,
    ZEL_WEBSOCKET_OPCODE_TEXT = 1,
    ZEL_WEBSOCKET_OPCODE_BINARY = 2,
    ZEL_WEBSOCKET_OPCODE_CLOSE = 8,
    ZEL_WEBSOCKET_OPCODE_PING = 9,
    ZEL_WEBSOCKET_OPCODE_PONG = 10
};

/* Close status codes this side sends. */
enum
{
    ZEL_WEBSOCKET_STATUS_NORMAL = 1000,
    ZEL_WEBSOCKET_STATUS_GOING_AWAY = 1001,
    ZEL_WEBSOCKET_STATUS_PROTOCOL_ERROR = 1002
};

typedef struct ZelWebsocketClient ZelWebsocketClient;

/* Callbacks get the connection's handle and run without the connection's lock held. */
typedef void (*ZelWebsocketConnectCompleteCallback)(ZelSharedPtr* handle, ZelBool success,
                                                    const ZelHttpResponse* response, void* userData);
/* A piece of a data message: complete is set on the last piece of the message's last frame. */
typedef void (*ZelWebsocketDataReceivedCallback)(ZelSharedPtr* handle, const ZelDataBuffer* payload, ZelBool text,
                                                 ZelBool complete, void* userData);
/* The peer closed (status 0 when it gave none) or the connection failed while open. */
typedef void (*ZelWebsocketClosedCallback)(ZelSharedPtr* handle, uint16_t status, const ZelString* reason,
                                           void* userData);

/* Always behind a shared handle; the transport connection's user data is the address of self. */
typedef struct ZelWebsocketConnection
{
    int32_t state;
    ZelTransportConnection* transportConnection;
    ZelWebsocketClient* client;
    ZelWebsocketConnectCompleteCallback connectComplete;
    ZelWebsocketClosedCallback closed;
    ZelWebsocketDataReceivedCallback dataReceived;
    ZelHttpRequest pendingRequest;
    uint8_t hasPendingRequest;
    ZelString key;
    ZelString receiveBuffer;
    /* A data frame whose payload is only partly in. */
    uint8_t inFrame;
    uint8_t frameOpcode;
    uint8_t frameFin;
    uint8_t frameMasked;
    uint8_t maskIndex;
    uint8_t maskingKey[4];
    uint64_t frameRemaining;
    uint8_t lastDataText;
    uint8_t clientFlag;
    uint8_t sendingFragmented;
    void* userData;
    ZelMutex lock;
    /* Held while a call up to the user runs: a terminate from another thread waits for it, and no
       call starts after one. */
    ZelCallbackGuard userGuard;
    ZelAllocator* allocator;
    ZelWeakPtr self;
    ZelListNode<ZelSharedPtr>* listEntry;
} ZelWebsocketConnection;

/* Owns one socket of a base transport; the connections it opens are listed until they end. */
struct ZelWebsocketClient
{
    ZelAllocator* allocator;
    ZelTransportReceiver receiver; /* the receiver of the socket */
    ZelTransport* baseTransport;
    ZelTransportSocket* socket;
    /* An entry leaves the list only under its connection's lock and then this one, so the two always
       agree on it. */
    ZelMutex lock;
    ZelList<ZelSharedPtr> connections;
    /* Removals still taking down their transport connection; the destruct waits for them. */
    uint32_t removing;
    ZelCondition removed;
};

ZelWebsocketClient* ZelWebsocketClientConstruct(ZelWebsocketClient* client, ZelTransport* baseTransport,
                                                const ZelTransportAddress* local, ZelAllocator* allocator);
void ZelWebsocketClientDestruct(ZelWebsocketClient* client);
/* Opens a connection to a "ws" or "wss" URL; the request is copied. The handle, or NULL with the
   handle left empty: whatever was built is already released. */
ZelSharedPtr* ZelWebsocketClientCreateConnection(ZelSharedPtr* handle, ZelWebsocketClient* client,
                                                 const ZelHttpRequest* request,
                                                 ZelWebsocketConnectCompleteCallback connectComplete,
                                                 ZelWebsocketDataReceivedCallback dataReceived,
                                                 ZelWebsocketClosedCallback closed, void* userData);
/* Receiver slots of the client's socket: nothing comes in unasked. */
void* ZelWebsocketClientNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket* listener,
                                      ZelTransportConnection* connection, ZelTransport* transport);
void ZelWebsocketClientProcessPacket(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                     const uint8_t* data, size_t length, ZelTransport* transport,
                                     const ZelTransportAddress* source, const ZelSocketPacketInfo* info);

/* One frame in state Open: text or binary, or a continuation while a message sent with final
 * false is unfinished. */
ZelBool ZelWebsocketConnectionSend(ZelSharedPtr* handle, const void* data, uint32_t length, ZelBool text,
                                   ZelBool final);
/* Open: sends a close frame and waits for the peer's. Otherwise ends the connection at once. No
 * closed callback follows a close this side starts. */
ZelBool ZelWebsocketConnectionClose(ZelSharedPtr* handle, uint16_t status, const char* reason);
/* Close, then the connection is ended whatever its state. */
ZelBool ZelWebsocketConnectionTerminate(ZelSharedPtr* handle, uint16_t status, const char* reason);
ZelTransportConnection* ZelWebsocketConnectionGetTransportConnection(ZelSharedPtr* handle);
int32_t ZelWebsocketConnectionGetState(ZelSharedPtr* handle);

/* The Sec-WebSocket-Accept value that answers a key: out holds 29 characters. */
ZelBool ZelWebsocketMakeAcceptValue(const char* key, uint32_t keyLength, char* out);

#endif
