#ifndef TRANSPORT_ZELTRANSPORT_H
#define TRANSPORT_ZELTRANSPORT_H

#include "transport/ZelSocket.h"

#include "Zel/Os/ZelSemaphore.h"

#include <atomic>

/* Every network transport is a plug-in behind four tables of operations. Each object record
 * starts with a pointer to its table; the rest belongs to the implementation. An empty slot is
 * NULL and means "not supported" unless a generic call below names a fallback. Status
 * out-pointers of the generic calls may be NULL. */

typedef struct ZelTransport ZelTransport;
typedef struct ZelTransportSocket ZelTransportSocket;
typedef struct ZelTransportConnection ZelTransportConnection;
typedef struct ZelTransportReceiver ZelTransportReceiver;
typedef struct ZelTransportAddress ZelTransportAddress;
/* Timing of a received packet; defined by the socket engine that measures it. */
typedef struct ZelSocketPacketInfo ZelSocketPacketInfo;

/* Connection states. */
enum
{
    ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED = 0,
    ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED = 1,
    ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING = 2
};

/* Completion of an asynchronous start. */
enum
{
    ZEL_TRANSPORT_START_FAILED = 0,
    ZEL_TRANSPORT_START_COMPLETED = 1,
    ZEL_TRANSPORT_START_PENDING = 2
};

typedef struct ZelTransportPlugIn
{
    ZelTransportSocket* (*CreateSocket)(ZelTransport* transport, const ZelTransportAddress* local,
                                        ZelStatusCode* status);
    ZelBool (*CreateSocketPair)(ZelTransport* transport, const ZelTransportAddress* local1,
                                const ZelTransportAddress* local2, ZelTransportSocket** socket1,
                                ZelTransportSocket** socket2, ZelStatusCode* status1, ZelStatusCode* status2);
    void (*DestroySocket)(ZelTransport* transport, ZelTransportSocket* socket);
    /* The address already holds the defaults. */
    ZelTransportAddress* (*ConstructAddress)(ZelTransport* transport, ZelTransportAddress* address);
    ZelTransportAddress* (*ConstructAddressFromSocketAddress)(ZelTransport* transport,
                                                              ZelTransportAddress* address,
                                                              const ZelSocketAddress* socketAddress);
    ZelTransportAddress* (*ConstructAddressFromString)(ZelTransport* transport, ZelTransportAddress* address,
                                                       const char* text, size_t length);
    /* Attaches a copy of the data to the destination with ZelTransportAddressSetPlugInData. */
    ZelBool (*CopyAddressPlugInData)(ZelTransport* transport, ZelTransportAddress* destination,
                                     const ZelTransportAddress* source, const void* data);
    void (*DestructAddressPlugInData)(ZelTransport* transport, ZelTransportAddress* address, void* data);
    /* Bounded print: the text is cut to fit, the count is the full length. */
    uint32_t (*AddressToString)(ZelTransport* transport, const ZelTransportAddress* address, char* buffer,
                                uint32_t size);
    /* The key of the transport manager ("TCP", "UDP", "TLS", ...). */
    const char* (*GetAddressType)(ZelTransport* transport);
    const char* (*GetPlugInName)(ZelTransport* transport);
    ZelBool (*IsStream)(ZelTransport* transport);
    ZelBool (*IsDatagram)(ZelTransport* transport);
    ZelBool (*PreservesMessageBoundaries)(ZelTransport* transport);
    ZelBool (*IsRelayed)(ZelTransport* transport);
} ZelTransportPlugIn;

typedef struct ZelTransportSocketPlugIn
{
    ZelBool (*Start)(ZelTransportSocket* socket, ZelTransportReceiver* receiver, ZelStatusCode* status);
    ZelBool (*StartAsync)(ZelTransportSocket* socket, ZelTransportReceiver* receiver, int32_t* completion,
                          ZelStatusCode* status);
    void (*Stop)(ZelTransportSocket* socket);
    ZelTransportConnection* (*CreateConnection)(ZelTransportSocket* socket, const ZelTransportAddress* remote,
                                                void* userData, int32_t* state, ZelStatusCode* status);
    void (*DestroyConnection)(ZelTransportSocket* socket, ZelTransportConnection* connection);
    ZelBool (*GetLocalAddress)(ZelTransportSocket* socket, ZelTransportAddress* address);
    ZelBool (*GetSendBufferSize)(ZelTransportSocket* socket, int32_t* size);
    ZelBool (*SetSendBufferSize)(ZelTransportSocket* socket, int32_t size);
    ZelBool (*GetReceiveBufferSize)(ZelTransportSocket* socket, int32_t* size);
    ZelBool (*SetReceiveBufferSize)(ZelTransportSocket* socket, int32_t size);
    ZelBool (*GetDscp)(ZelTransportSocket* socket, int32_t* dscp);
    ZelBool (*SetDscp)(ZelTransportSocket* socket, int32_t dscp);
    ZelBool (*AcceptsAddress)(ZelTransportSocket* socket, const ZelTransportAddress* address);
} ZelTransportSocketPlugIn;

typedef struct ZelTransportConnectionPlugIn
{
    int32_t (*GetState)(ZelTransportConnection* connection);
    void (*ShutDown)(ZelTransportConnection* connection);
    ZelBool (*Send)(ZelTransportConnection* connection, const void* data, size_t length);
    ZelBool (*SendMsg)(ZelTransportConnection* connection, const ZelTransportBuffer* buffers, uint32_t count);
    ZelBool (*GetLocalAddress)(ZelTransportConnection* connection, ZelTransportAddress* address);
    ZelBool (*GetRemoteAddress)(ZelTransportConnection* connection, ZelTransportAddress* address);
    uint32_t (*GetRemoteAddressStr)(ZelTransportConnection* connection, char* buffer, uint32_t size);
    ZelBool (*GetSendBufferSize)(ZelTransportConnection* connection, int32_t* size);
    ZelBool (*SetSendBufferSize)(ZelTransportConnection* connection, int32_t size);
    ZelBool (*GetReceiveBufferSize)(ZelTransportConnection* connection, int32_t* size);
    ZelBool (*SetReceiveBufferSize)(ZelTransportConnection* connection, int32_t size);
    ZelBool (*GetDscp)(ZelTransportConnection* connection, int32_t* dscp);
    ZelBool (*SetDscp)(ZelTransportConnection* connection, int32_t dscp);
    ZelBool (*GetFurther)(ZelTransportConnection* connection, uint8_t* further);
    ZelBool (*SetFurther)(ZelTransportConnection* connection, uint8_t further);
    ZelBool (*GetSecure)(ZelTransportConnection* connection, uint8_t* secure);
    ZelBool (*SetSecure)(ZelTransportConnection* connection, uint8_t secure);
} ZelTransportConnectionPlugIn;

/* Events of a started socket. The first argument is always the receiver record given to Start. */
typedef struct ZelTransportReceiverPlugIn
{
    /* The user data of the accepted connection; NULL rejects it and the transport destroys it. */
    void* (*NewConnection)(ZelTransportReceiver* receiver, ZelTransportSocket* listener,
                           ZelTransportConnection* connection, ZelTransport* transport);
    /* An asynchronous start finished and nobody waits for it. */
    void (*StartComplete)(ZelTransportReceiver* receiver, ZelTransportSocket* socket, uint8_t success,
                          ZelStatusCode status);
    void (*SocketClosed)(ZelTransportReceiver* receiver, ZelTransportSocket* socket, ZelStatusCode status);
    void (*ConnectComplete)(ZelTransportReceiver* receiver, ZelTransportConnection* connection,
                            void* userData, uint8_t success, ZelStatusCode status);
    void (*ConnectionClosed)(ZelTransportReceiver* receiver, ZelTransportConnection* connection,
                             void* userData, ZelStatusCode status);
    /* messageComplete is 1 on the last piece of a message of a message-oriented connection. */
    void (*ProcessData)(ZelTransportReceiver* receiver, ZelTransportConnection* connection, void* userData,
                        const uint8_t* data, size_t length, uint8_t messageComplete,
                        const ZelSocketPacketInfo* info);
    void (*ProcessPacket)(ZelTransportReceiver* receiver, ZelTransportSocket* socket, const uint8_t* data,
                          size_t length, ZelTransport* transport, const ZelTransportAddress* source,
                          const ZelSocketPacketInfo* info);
} ZelTransportReceiverPlugIn;

struct ZelTransport
{
    const ZelTransportPlugIn* plugIn;
};

/* The common head of every socket: the table, then what an asynchronous start needs to hand
 * its outcome to a caller blocked in ZelTransportSocketStart. */
struct ZelTransportSocket
{
    const ZelTransportSocketPlugIn* plugIn;
    ZelSemaphore semaphore;
    std::atomic<ZelStatusCode> status;
    std::atomic<uint8_t> startInProgress;
    std::atomic<uint8_t> startResult;
};

struct ZelTransportConnection
{
    const ZelTransportConnectionPlugIn* plugIn;
};

/* The user embeds this record in its own and finds its record again from the address. */
struct ZelTransportReceiver
{
    const ZelTransportReceiverPlugIn* plugIn;
};

/* The address operations of the socket transports (TCP, UDP): the whole port range, and the
   socket address when one is given. */
ZelTransportAddress* ZelTransportConstructAddressWithPortRange(ZelTransport* transport, ZelTransportAddress* address);
ZelTransportAddress* ZelTransportConstructSocketAddressWithPortRange(ZelTransport* transport,
                                                                     ZelTransportAddress* address,
                                                                     const ZelSocketAddress* socketAddress);

/* Fixed answers for the stream, datagram, message-boundary and relayed slots of plug-in tables. */
ZelBool ZelTransportAnswerTrue(ZelTransport* transport);
ZelBool ZelTransportAnswerFalse(ZelTransport* transport);

ZelTransportPlugIn* ZelTransportPlugInConstruct(
    ZelTransportPlugIn* table, decltype(ZelTransportPlugIn::CreateSocket) createSocket,
    decltype(ZelTransportPlugIn::CreateSocketPair) createSocketPair,
    decltype(ZelTransportPlugIn::DestroySocket) destroySocket,
    decltype(ZelTransportPlugIn::ConstructAddress) constructAddress,
    decltype(ZelTransportPlugIn::ConstructAddressFromSocketAddress) constructAddressFromSocketAddress,
    decltype(ZelTransportPlugIn::ConstructAddressFromString) constructAddressFromString,
    decltype(ZelTransportPlugIn::CopyAddressPlugInData) copyAddressPlugInData,
    decltype(ZelTransportPlugIn::DestructAddressPlugInData) destructAddressPlugInData,
    decltype(ZelTransportPlugIn::AddressToString) addressToString,
    decltype(ZelTransportPlugIn::GetAddressType) getAddressType,
    decltype(ZelTransportPlugIn::GetPlugInName) getPlugInName,
    decltype(ZelTransportPlugIn::IsStream) isStream, decltype(ZelTransportPlugIn::IsDatagram) isDatagram,
    decltype(ZelTransportPlugIn::PreservesMessageBoundaries) preservesMessageBoundaries,
    decltype(ZelTransportPlugIn::IsRelayed) isRelayed);

ZelTransportSocketPlugIn* ZelTransportSocketPlugInConstruct(
    ZelTransportSocketPlugIn* table, decltype(ZelTransportSocketPlugIn::Start) start,
    decltype(ZelTransportSocketPlugIn::StartAsync) startAsync, decltype(ZelTransportSocketPlugIn::Stop) stop,
    decltype(ZelTransportSocketPlugIn::CreateConnection) createConnection,
    decltype(ZelTransportSocketPlugIn::DestroyConnection) destroyConnection,
    decltype(ZelTransportSocketPlugIn::GetLocalAddress) getLocalAddress,
    decltype(ZelTransportSocketPlugIn::GetSendBufferSize) getSendBufferSize,
    decltype(ZelTransportSocketPlugIn::SetSendBufferSize) setSendBufferSize,
    decltype(ZelTransportSocketPlugIn::GetReceiveBufferSize) getReceiveBufferSize,
    decltype(ZelTransportSocketPlugIn::SetReceiveBufferSize) setReceiveBufferSize,
    decltype(ZelTransportSocketPlugIn::GetDscp) getDscp, decltype(ZelTransportSocketPlugIn::SetDscp) setDscp,
    decltype(ZelTransportSocketPlugIn::AcceptsAddress) acceptsAddress);

ZelTransportConnectionPlugIn* ZelTransportConnectionPlugInConstruct(
    ZelTransportConnectionPlugIn* table, decltype(ZelTransportConnectionPlugIn::GetState) getState,
    decltype(ZelTransportConnectionPlugIn::ShutDown) shutDown,
    decltype(ZelTransportConnectionPlugIn::Send) send,
    decltype(ZelTransportConnectionPlugIn::SendMsg) sendMsg,
    decltype(ZelTransportConnectionPlugIn::GetLocalAddress) getLocalAddress,
    decltype(ZelTransportConnectionPlugIn::GetRemoteAddress) getRemoteAddress,
    decltype(ZelTransportConnectionPlugIn::GetRemoteAddressStr) getRemoteAddressStr,
    decltype(ZelTransportConnectionPlugIn::GetSendBufferSize) getSendBufferSize,
    decltype(ZelTransportConnectionPlugIn::SetSendBufferSize) setSendBufferSize,
    decltype(ZelTransportConnectionPlugIn::GetReceiveBufferSize) getReceiveBufferSize,
    decltype(ZelTransportConnectionPlugIn::SetReceiveBufferSize) setReceiveBufferSize,
    decltype(ZelTransportConnectionPlugIn::GetDscp) getDscp,
    decltype(ZelTransportConnectionPlugIn::SetDscp) setDscp,
    decltype(ZelTransportConnectionPlugIn::GetFurther) getFurther,
    decltype(ZelTransportConnectionPlugIn::SetFurther) setFurther,
    decltype(ZelTransportConnectionPlugIn::GetSecure) getSecure,
    decltype(ZelTransportConnectionPlugIn::SetSecure) setSecure);

ZelTransportReceiverPlugIn*
ZelTransportReceiverPlugInConstruct(ZelTransportReceiverPlugIn* table,
                                    decltype(ZelTransportReceiverPlugIn::NewConnection) newConnection,
                                    decltype(ZelTransportReceiverPlugIn::StartComplete) startComplete,
                                    decltype(ZelTransportReceiverPlugIn::SocketClosed) socketClosed,
                                    decltype(ZelTransportReceiverPlugIn::ConnectComplete) connectComplete,
                                    decltype(ZelTransportReceiverPlugIn::ConnectionClosed) connectionClosed,
                                    decltype(ZelTransportReceiverPlugIn::ProcessData) processData,
                                    decltype(ZelTransportReceiverPlugIn::ProcessPacket) processPacket);

/* Socket head: NULL when the semaphore cannot be made. The implementation destructs the head
 * when it destroys the socket. */
ZelTransportSocket* ZelTransportSocketConstructBase(ZelTransportSocket* socket,
                                                    const ZelTransportSocketPlugIn* table);
void ZelTransportSocketDestructBase(ZelTransportSocket* socket);
/* What an implementation does when an asynchronous start ends: wake the caller blocked in
 * ZelTransportSocketStart, or else tell the receiver through StartComplete. */
void ZelTransportSocketCompleteStart(ZelTransportSocket* socket, ZelTransportReceiver* receiver,
                                     ZelBool success, ZelStatusCode status);

/* Generic calls: users go through these rather than the slots. */
ZelTransportSocket* ZelTransportCreateSocket(ZelTransport* transport, const ZelTransportAddress* local,
                                             ZelStatusCode* status);
/* Without the slot: two CreateSocket calls; a failure leaves no socket behind. */
ZelBool ZelTransportCreateSocketPair(ZelTransport* transport, const ZelTransportAddress* local1,
                                     const ZelTransportAddress* local2, ZelTransportSocket** socket1,
                                     ZelTransportSocket** socket2, ZelStatusCode* status1,
                                     ZelStatusCode* status2);
void ZelTransportDestroySocket(ZelTransport* transport, ZelTransportSocket* socket);
const char* ZelTransportGetAddressType(ZelTransport* transport);
const char* ZelTransportGetPlugInName(ZelTransport* transport);
ZelBool ZelTransportIsStream(ZelTransport* transport);
ZelBool ZelTransportIsDatagram(ZelTransport* transport);
ZelBool ZelTransportPreservesMessageBoundaries(ZelTransport* transport);
ZelBool ZelTransportIsRelayed(ZelTransport* transport);

/* Waits for an asynchronous start; never on the thread that completes it. */
ZelBool ZelTransportSocketStart(ZelTransportSocket* socket, ZelTransportReceiver* receiver,
                                ZelStatusCode* status);
/* Without StartAsync: Start, completion 1 on success and 0 on failure. With completion 2 the
 * caller waits for StartComplete. */
ZelBool ZelTransportSocketStartAsync(ZelTransportSocket* socket, ZelTransportReceiver* receiver,
                                     int32_t* completion, ZelStatusCode* status);
void ZelTransportSocketStop(ZelTransportSocket* socket);
ZelTransportConnection* ZelTransportSocketCreateConnection(ZelTransportSocket* socket,
                                                           const ZelTransportAddress* remote, void* userData,
                                                           int32_t* state, ZelStatusCode* status);
void ZelTransportSocketDestroyConnection(ZelTransportSocket* socket, ZelTransportConnection* connection);
/* The address getters construct into the storage they are given, and only when they answer true: the
   caller destroys the address after a true answer and never before the call. */
ZelBool ZelTransportSocketGetLocalAddress(ZelTransportSocket* socket, ZelTransportAddress* address);
ZelBool ZelTransportSocketGetSendBufferSize(ZelTransportSocket* socket, int32_t* size);
ZelBool ZelTransportSocketSetSendBufferSize(ZelTransportSocket* socket, int32_t size);
ZelBool ZelTransportSocketGetReceiveBufferSize(ZelTransportSocket* socket, int32_t* size);
ZelBool ZelTransportSocketSetReceiveBufferSize(ZelTransportSocket* socket, int32_t size);
ZelBool ZelTransportSocketGetDscp(ZelTransportSocket* socket, int32_t* dscp);
ZelBool ZelTransportSocketSetDscp(ZelTransportSocket* socket, int32_t dscp);
/* True without the slot. */
ZelBool ZelTransportSocketAcceptsAddress(ZelTransportSocket* socket, const ZelTransportAddress* address);

int32_t ZelTransportConnectionGetState(ZelTransportConnection* connection);
void ZelTransportConnectionShutDown(ZelTransportConnection* connection);
ZelBool ZelTransportConnectionSend(ZelTransportConnection* connection, const void* data, size_t length);
ZelBool ZelTransportConnectionSendMsg(ZelTransportConnection* connection, const ZelTransportBuffer* buffers,
                                      uint32_t count);
ZelBool ZelTransportConnectionGetLocalAddress(ZelTransportConnection* connection,
                                              ZelTransportAddress* address);
ZelBool ZelTransportConnectionGetRemoteAddress(ZelTransportConnection* connection,
                                               ZelTransportAddress* address);
/* Without the slot: an empty text and 0. */
uint32_t ZelTransportConnectionGetRemoteAddressStr(ZelTransportConnection* connection, char* buffer,
                                                   uint32_t size);
ZelBool ZelTransportConnectionGetSendBufferSize(ZelTransportConnection* connection, int32_t* size);
ZelBool ZelTransportConnectionSetSendBufferSize(ZelTransportConnection* connection, int32_t size);
ZelBool ZelTransportConnectionGetReceiveBufferSize(ZelTransportConnection* connection, int32_t* size);
ZelBool ZelTransportConnectionSetReceiveBufferSize(ZelTransportConnection* connection, int32_t size);
ZelBool ZelTransportConnectionGetDscp(ZelTransportConnection* connection, int32_t* dscp);
ZelBool ZelTransportConnectionSetDscp(ZelTransportConnection* connection, int32_t dscp);
/* Without the slots the option reads 1 and any value is accepted. */
ZelBool ZelTransportConnectionGetFurther(ZelTransportConnection* connection, uint8_t* further);
ZelBool ZelTransportConnectionSetFurther(ZelTransportConnection* connection, uint8_t further);
inline ZelBool ZelTransportConnectionSetFlag(ZelTransportConnection* connection, uint8_t value)
{
    return ZelTransportConnectionSetFurther(connection, value);
}
ZelBool ZelTransportConnectionGetSecure(ZelTransportConnection* connection, uint8_t* secure);
ZelBool ZelTransportConnectionSetSecure(ZelTransportConnection* connection, uint8_t secure);

/* The transport module: sockets, interfaces, the process-wide transport manager and host
 * resolution, counted; the last stop takes them down. */
ZelBool ZelTransportInitialize(void);
void ZelTransportUninitialize(void);

/* The socket layer's process-wide start and stop, run by the module's start and stop. */
ZelBool ZelTransportWinSockInit(void);
void ZelTransportWinSockUninit(void);

/* Log categories of the module; -1 before its first start. */
int ZelTransportGetLogCategory(void);
int ZelSocketEngineGetLogCategory(void);
int ZelAsyncSenderGetLogCategory(void);
int ZelNetworkInterfaceGetLogCategory(void);

#endif
