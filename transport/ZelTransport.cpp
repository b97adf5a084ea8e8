/*
 * Routes calls on transports, sockets and connections through the table of function pointers each
 * object carries, so callers need not know which transport they hold. An empty slot does not crash
 * the call: the dispatchers here give a fixed answer, usually false, NULL or nothing done. Sockets
 * made by a transport start either blocking or asynchronously, and the two ways meet in the
 * socket's semaphore, its start mark and its stored result. The end of the code starts and stops
 * the whole transport module from one ordered table, which also registers the log categories that
 * the getters hand out.
 */
#include "transport/ZelTransport.h"

#include "transport/ZelTransportManager.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelHostService.h"
#include "transport/ZelNetworkInterfaceManager.h"
#include "transport/ZelSocket.h"
#include "transport/ZelTransportAddress.h"

#include <atomic>

// Gives the address the full port range, 0 to 65535, which asks for no particular port; the TCP
// transport lets the system choose the port in that case. The transport argument is unused and is
// there to fit the table slot.
ZelTransportAddress* ZelTransportConstructAddressWithPortRange(ZelTransport*, ZelTransportAddress* address)
{
    // The flags are added to those already set, so the address must have initialised flags before
    // it comes here, and a socket address flag set earlier survives.
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_MIN_PORT | ZEL_TRANSPORT_ADDRESS_HAS_MAX_PORT;
    address->minPort = 0;
    address->maxPort = 65535;
    return address;
}

// Same as above for an address that also names a host: the socket address is copied in and
// flagged, then the full range is added. A port inside the socket address is left as it is, next
// to the range.
ZelTransportAddress* ZelTransportConstructSocketAddressWithPortRange(ZelTransport* transport,
                                                                     ZelTransportAddress* address,
                                                                     const ZelSocketAddress* socketAddress)
{
    ZelSocketAddressConstructCopy(&address->socketAddress, socketAddress);
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS;
    return ZelTransportConstructAddressWithPortRange(transport, address);
}

// Ready-made answer for the yes/no slots of a transport table, such as IsStream, so that a
// transport with a constant answer needs no function of its own. The next function is its
// opposite.
ZelBool ZelTransportAnswerTrue(ZelTransport*)
{
    return ZEL_TRUE;
}

ZelBool ZelTransportAnswerFalse(ZelTransport*)
{
    return ZEL_FALSE;
}

// Fills the table by position, so the arguments, the braces and the fields of the struct must keep
// one order. The compiler catches a swap only between slots of different types: isStream and
// isDatagram share a signature and could change places unnoticed. Slots that the dispatchers below
// test may be NULL.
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
    decltype(ZelTransportPlugIn::IsRelayed) isRelayed)
{
    *table = {createSocket,
              createSocketPair,
              destroySocket,
              constructAddress,
              constructAddressFromSocketAddress,
              constructAddressFromString,
              copyAddressPlugInData,
              destructAddressPlugInData,
              addressToString,
              getAddressType,
              getPlugInName,
              isStream,
              isDatagram,
              preservesMessageBoundaries,
              isRelayed};
    return table;
}

// Start and StartAsync are alternatives: the dispatchers use StartAsync whenever it is set and
// turn to Start only without it. As above, the order of the initialisers must follow the struct,
// and GetSendBufferSize and GetReceiveBufferSize would swap silently.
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
    decltype(ZelTransportSocketPlugIn::AcceptsAddress) acceptsAddress)
{
    *table = {start,
              startAsync,
              stop,
              createConnection,
              destroyConnection,
              getLocalAddress,
              getSendBufferSize,
              setSendBufferSize,
              getReceiveBufferSize,
              setReceiveBufferSize,
              getDscp,
              setDscp,
              acceptsAddress};
    return table;
}

// An empty GetFurther or SetFurther slot answers true, while the other ZelBool slots here answer
// false when empty. A transport that leaves one NULL therefore picks that default.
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
    decltype(ZelTransportConnectionPlugIn::SetSecure) setSecure)
{
    *table = {getState,
              shutDown,
              send,
              sendMsg,
              getLocalAddress,
              getRemoteAddress,
              getRemoteAddressStr,
              getSendBufferSize,
              setSendBufferSize,
              getReceiveBufferSize,
              setReceiveBufferSize,
              getDscp,
              setDscp,
              getFurther,
              setFurther,
              getSecure,
              setSecure};
    return table;
}

// This table points the other way: the transport calls it to tell the receiver about events. The
// code here uses only StartComplete, from ZelTransportSocketCompleteStart, and accepts NULL there.
ZelTransportReceiverPlugIn*
ZelTransportReceiverPlugInConstruct(ZelTransportReceiverPlugIn* table,
                                    decltype(ZelTransportReceiverPlugIn::NewConnection) newConnection,
                                    decltype(ZelTransportReceiverPlugIn::StartComplete) startComplete,
                                    decltype(ZelTransportReceiverPlugIn::SocketClosed) socketClosed,
                                    decltype(ZelTransportReceiverPlugIn::ConnectComplete) connectComplete,
                                    decltype(ZelTransportReceiverPlugIn::ConnectionClosed) connectionClosed,
                                    decltype(ZelTransportReceiverPlugIn::ProcessData) processData,
                                    decltype(ZelTransportReceiverPlugIn::ProcessPacket) processPacket)
{
    *table = {newConnection,    startComplete, socketClosed, connectComplete,
              connectionClosed, processData,   processPacket};
    return table;
}

// Prepares the part that all sockets share; a transport calls it before its own socket can be
// started. NULL means the semaphore could not be made, and it is tried first so that a failure
// leaves nothing to undo.
ZelTransportSocket* ZelTransportSocketConstructBase(ZelTransportSocket* socket,
                                                    const ZelTransportSocketPlugIn* table)
{
    if (ZelSemaphoreConstruct(&socket->semaphore, 0) == NULL)
        return NULL;
    // Only the pointer is kept, so the table must outlive the socket; a static table does.
    socket->plugIn = table;
    socket->status.store(ZEL_SOCKET_STATUS_OK);
    // Zero sends a completion to the receiver; a blocking start raises the mark for its own
    // duration.
    socket->startInProgress.store(0);
    socket->startResult.store(0);
    return socket;
}

// Only the semaphore needs releasing. No thread may still be waiting on it in
// ZelTransportSocketStart.
void ZelTransportSocketDestructBase(ZelTransportSocket* socket)
{
    ZelSemaphoreDestruct(&socket->semaphore);
}

// A transport calls this when a start it reported as pending has ended. If a thread is blocked in
// ZelTransportSocketStart, the result goes to that thread and the receiver hears nothing;
// otherwise the receiver's StartComplete is called. Call it once per pending start: a surplus
// release stays counted in the semaphore and would end the next blocking wait too early.
void ZelTransportSocketCompleteStart(ZelTransportSocket* socket, ZelTransportReceiver* receiver,
                                     ZelBool success, ZelStatusCode status)
{
    if (socket->startInProgress.load())
    {
        // Result and status must be stored before the release, because the waiting thread reads
        // both as soon as it wakes.
        socket->startResult.store(success ? 1 : 0);
        socket->status.store(status);
        ZelSemaphoreRelease_(&socket->semaphore);
    }
    else if (receiver != NULL && receiver->plugIn->StartComplete != NULL)
        receiver->plugIn->StartComplete(receiver, socket, success ? 1 : 0, status);
}

// The plug-in can write its status without a test, since a NULL from the caller is replaced by a
// local. With no CreateSocket slot the answer is NULL and the status is not written.
ZelTransportSocket* ZelTransportCreateSocket(ZelTransport* transport, const ZelTransportAddress* local,
                                             ZelStatusCode* status)
{
    ZelStatusCode scratch;
    if (transport->plugIn->CreateSocket == NULL)
        return NULL;
    return transport->plugIn->CreateSocket(transport, local, status ? status : &scratch);
}

ZelBool ZelTransportCreateSocketPair(ZelTransport* transport, const ZelTransportAddress* local1,
                                     const ZelTransportAddress* local2, ZelTransportSocket** socket1,
                                     ZelTransportSocket** socket2, ZelStatusCode* status1,
                                     ZelStatusCode* status2)
{
    ZelStatusCode scratch1, scratch2;
    if (status1 == NULL)
        status1 = &scratch1;
    if (status2 == NULL)
        status2 = &scratch2;
    const ZelTransportPlugIn* p = transport->plugIn;
    // A transport with its own pair maker gets the addresses as given, including a NULL local2,
    // and decides itself what that means.
    if (p->CreateSocketPair != NULL)
        return p->CreateSocketPair(transport, local1, local2, socket1, socket2, status1, status2);
    *socket1 = ZelTransportCreateSocket(transport, local1, status1);
    // The second socket is not tried once the first has failed. Its output is still set, to NULL
    // and -1, so the caller reads no leftover values.
    if (*socket1 == NULL)
    {
        *socket2 = NULL;
        *status2 = -1;
        return ZEL_FALSE;
    }
    /* Without a second address both sockets go on the first one's, as a pair-making transport does:
       a socket asked for no address is refused by every transport that binds (TCP, TLS, the proxies),
       so ICE, which names only a component pair's first address, could gather no pair on them. */
    *socket2 = ZelTransportCreateSocket(transport, local2 != NULL ? local2 : local1, status2);
    if (*socket2 == NULL)
    {
        // A pair is all or nothing: the first socket is given back and its pointer cleared, so
        // after false the caller owns neither. status1 keeps what the first creation reported, and
        // status2 tells why the pair failed.
        ZelTransportDestroySocket(transport, *socket1);
        *socket1 = NULL;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The slot belongs to the transport, so pass the transport that created the socket; another one
// would apply its own layout to the record.
void ZelTransportDestroySocket(ZelTransport* transport, ZelTransportSocket* socket)
{
    if (transport->plugIn->DestroySocket != NULL)
        transport->plugIn->DestroySocket(transport, socket);
}

// The result is never NULL: a missing slot and a slot that returns NULL both become the empty
// string, so callers can compare it directly.
const char* ZelTransportGetAddressType(ZelTransport* transport)
{
    const char* type =
        transport->plugIn->GetAddressType ? transport->plugIn->GetAddressType(transport) : NULL;
    return type ? type : "";
}

const char* ZelTransportGetPlugInName(ZelTransport* transport)
{
    const char* name = transport->plugIn->GetPlugInName ? transport->plugIn->GetPlugInName(transport) : NULL;
    return name ? name : "";
}

// The argument names both the function and the slot: IsStream yields ZelTransportIsStream, which
// asks plugIn->IsStream. A new flag needs a slot of that exact name.
#define TRANSPORT_FLAG_(name)                                                                                \
    ZelBool ZelTransport##name(ZelTransport* transport)                                                      \
    {                                                                                                        \
        return transport->plugIn->name ? transport->plugIn->name(transport) : ZEL_FALSE;                     \
    }
TRANSPORT_FLAG_(IsStream)
TRANSPORT_FLAG_(IsDatagram)
TRANSPORT_FLAG_(PreservesMessageBoundaries)
TRANSPORT_FLAG_(IsRelayed)
#undef TRANSPORT_FLAG_

ZelBool ZelTransportSocketStart(ZelTransportSocket* socket, ZelTransportReceiver* receiver,
                                ZelStatusCode* status)
{
    // Blocking start: returns once the outcome is known, even when the transport works
    // asynchronously. Because it may wait for a completion, it must not run on the thread that has
    // to deliver that completion.
    ZelStatusCode scratch;
    if (status == NULL)
        status = &scratch;
    const ZelTransportSocketPlugIn* p = socket->plugIn;
    if (p->StartAsync == NULL)
        return p->Start ? p->Start(socket, receiver, status) : ZEL_FALSE;
    // Must be raised before StartAsync, since the completion may come from another thread before
    // that call returns. Raised later, the result could go to the receiver and the wait below
    // would not end.
    socket->startInProgress.store(1);
    // Preset to failed, so a StartAsync that leaves it unwritten is not taken for pending and no
    // wait begins.
    int32_t completion = ZEL_TRANSPORT_START_FAILED;
    ZelBool started = p->StartAsync(socket, receiver, &completion, status);
    if (started && completion == ZEL_TRANSPORT_START_PENDING)
    {
        // A release that came before this wait is not lost, because the semaphore counts it.
        // Example: StartAsync returns true with PENDING, the completion stores 1 and its status
        // and releases, then this wait ends and the function returns 1 with that status. Any other
        // outcome skips the wait and returns what StartAsync said.
        ZelSemaphoreWait(&socket->semaphore);
        started = socket->startResult.load();
        *status = socket->status.load();
    }
    // Later completions go to the receiver again.
    socket->startInProgress.store(0);
    return started;
}

// Non-blocking when the transport has StartAsync. If completion comes back as pending, the outcome
// follows through StartComplete. Unlike status, completion must not be NULL.
ZelBool ZelTransportSocketStartAsync(ZelTransportSocket* socket, ZelTransportReceiver* receiver,
                                     int32_t* completion, ZelStatusCode* status)
{
    ZelStatusCode scratch;
    if (status == NULL)
        status = &scratch;
    const ZelTransportSocketPlugIn* p = socket->plugIn;
    if (p->StartAsync != NULL)
        return p->StartAsync(socket, receiver, completion, status);
    // A plain Start has finished when it returns, so the outcome is reported at once as completed
    // or failed, never pending, and this function makes no StartComplete call.
    ZelBool started = p->Start ? p->Start(socket, receiver, status) : ZEL_FALSE;
    *completion = started ? ZEL_TRANSPORT_START_COMPLETED : ZEL_TRANSPORT_START_FAILED;
    return started;
}

void ZelTransportSocketStop(ZelTransportSocket* socket)
{
    if (socket->plugIn->Stop != NULL)
        socket->plugIn->Stop(socket);
}

// Both state and status may be NULL. The state is set to not connected before the plug-in runs, so
// it has a defined value even when no connection is made.
ZelTransportConnection* ZelTransportSocketCreateConnection(ZelTransportSocket* socket,
                                                           const ZelTransportAddress* remote, void* userData,
                                                           int32_t* state, ZelStatusCode* status)
{
    ZelStatusCode scratch;
    int32_t stateScratch;
    if (state == NULL)
        state = &stateScratch;
    *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    if (socket->plugIn->CreateConnection == NULL)
        return NULL;
    return socket->plugIn->CreateConnection(socket, remote, userData, state, status ? status : &scratch);
}

// Goes through the table of the socket, not of the connection, so pass the socket on which the
// connection was created.
void ZelTransportSocketDestroyConnection(ZelTransportSocket* socket, ZelTransportConnection* connection)
{
    if (socket->plugIn->DestroyConnection != NULL)
        socket->plugIn->DestroyConnection(socket, connection);
}

/* Getters and setters whose empty slot answers false. */
#define FORWARD_OR_FALSE_(Object, object, name, Type)                                                        \
    ZelBool ZelTransport##Object##name(ZelTransport##Object* object, Type value)                             \
    {                                                                                                        \
        return object->plugIn->name ? object->plugIn->name(object, value) : ZEL_FALSE;                       \
    }
// The first two arguments give the type and the name of the parameter, the last the type of the
// value: the GetDscp line for Socket defines ZelTransportSocketGetDscp, taking an int32_t pointer.
// With an empty getter slot the output is not written, so callers must check the answer before
// using it. GetFurther and SetFurther are written out below because their default is true.
FORWARD_OR_FALSE_(Socket, socket, GetLocalAddress, ZelTransportAddress*)
FORWARD_OR_FALSE_(Socket, socket, GetSendBufferSize, int32_t*)
FORWARD_OR_FALSE_(Socket, socket, SetSendBufferSize, int32_t)
FORWARD_OR_FALSE_(Socket, socket, GetReceiveBufferSize, int32_t*)
FORWARD_OR_FALSE_(Socket, socket, SetReceiveBufferSize, int32_t)
FORWARD_OR_FALSE_(Socket, socket, GetDscp, int32_t*)
FORWARD_OR_FALSE_(Socket, socket, SetDscp, int32_t)
FORWARD_OR_FALSE_(Connection, connection, GetLocalAddress, ZelTransportAddress*)
FORWARD_OR_FALSE_(Connection, connection, GetRemoteAddress, ZelTransportAddress*)
FORWARD_OR_FALSE_(Connection, connection, GetSendBufferSize, int32_t*)
FORWARD_OR_FALSE_(Connection, connection, SetSendBufferSize, int32_t)
FORWARD_OR_FALSE_(Connection, connection, GetReceiveBufferSize, int32_t*)
FORWARD_OR_FALSE_(Connection, connection, SetReceiveBufferSize, int32_t)
FORWARD_OR_FALSE_(Connection, connection, GetDscp, int32_t*)
FORWARD_OR_FALSE_(Connection, connection, SetDscp, int32_t)
FORWARD_OR_FALSE_(Connection, connection, GetSecure, uint8_t*)
FORWARD_OR_FALSE_(Connection, connection, SetSecure, uint8_t)
#undef FORWARD_OR_FALSE_

ZelBool ZelTransportSocketAcceptsAddress(ZelTransportSocket* socket, const ZelTransportAddress* address)
{
    // The default is the reverse of the getters above: a transport without this slot accepts every
    // address.
    return socket->plugIn->AcceptsAddress ? socket->plugIn->AcceptsAddress(socket, address) : ZEL_TRUE;
}

// An empty slot reads as not connected, so a caller that waits for a connected state will not
// start sending.
int32_t ZelTransportConnectionGetState(ZelTransportConnection* connection)
{
    return connection->plugIn->GetState ? connection->plugIn->GetState(connection)
                                        : ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
}

void ZelTransportConnectionShutDown(ZelTransportConnection* connection)
{
    if (connection->plugIn->ShutDown != NULL)
        connection->plugIn->ShutDown(connection);
}

ZelBool ZelTransportConnectionSend(ZelTransportConnection* connection, const void* data, size_t length)
{
    return connection->plugIn->Send ? connection->plugIn->Send(connection, data, length) : ZEL_FALSE;
}

ZelBool ZelTransportConnectionSendMsg(ZelTransportConnection* connection, const ZelTransportBuffer* buffers,
                                      uint32_t count)
{
    return connection->plugIn->SendMsg ? connection->plugIn->SendMsg(connection, buffers, count) : ZEL_FALSE;
}

// Without the slot the text is empty and its length 0. The terminator is written only if there is
// room for it, so a size of 0 leaves the buffer untouched.
uint32_t ZelTransportConnectionGetRemoteAddressStr(ZelTransportConnection* connection, char* buffer,
                                                   uint32_t size)
{
    if (connection->plugIn->GetRemoteAddressStr != NULL)
        return connection->plugIn->GetRemoteAddressStr(connection, buffer, size);
    if (size > 0)
        buffer[0] = 0;
    return 0;
}

// Without the slot the value is 1 and the call succeeds, so callers need not treat such a
// transport as an error.
ZelBool ZelTransportConnectionGetFurther(ZelTransportConnection* connection, uint8_t* further)
{
    if (connection->plugIn->GetFurther != NULL)
        return connection->plugIn->GetFurther(connection, further);
    *further = 1;
    return ZEL_TRUE;
}

// An empty slot reports success but stores nothing: after setting 0, a connection with neither
// slot still reads back 1.
ZelBool ZelTransportConnectionSetFurther(ZelTransportConnection* connection, uint8_t further)
{
    return connection->plugIn->SetFurther ? connection->plugIn->SetFurther(connection, further) : ZEL_TRUE;
}

// Each id is -1 until the log categories are registered. They are atomic because the getters at
// the end may read them on one thread while another initialises the module.
static std::atomic<int> transportCategory_{-1};
static std::atomic<int> socketEngineCategory_{-1};
static std::atomic<int> asyncSenderCategory_{-1};
static std::atomic<int> networkInterfaceCategory_{-1};
// Handed by address to both the initialise and the uninitialise call, which must share this one
// counter to match up.
static int32_t startCount_ = 0;

// Runs as an entry of the module table, so a false here counts as a failed entry. That entry has
// no stop function: the ids keep their values after the module is uninitialised.
static ZelBool RegisterLogCategories_(void)
{
    transportCategory_ = ZelLogRegisterCategory("ZelTransport", "Networking and transport of data");
    socketEngineCategory_ =
        ZelLogRegisterCategory("ZelSocketEngine", "The loop that listens for network events");
    asyncSenderCategory_ = ZelLogRegisterCategory("ZelAsyncSender", "Asynchronous sender of transport data");
    networkInterfaceCategory_ =
        ZelLogRegisterCategory("ZelNetworkInterface", "Local network addresses and interfaces");
    return transportCategory_ >= 0 && socketEngineCategory_ >= 0 && asyncSenderCategory_ >= 0;
}

/* BSD sockets need no process-wide start or stop: this pair keeps the socket layer's place in the
   start order, and has nothing that can fail. */
ZelBool ZelTransportWinSockInit(void)
{
    return ZEL_TRUE;
}

void ZelTransportWinSockUninit(void) {}

/* Started first to last, stopped last to first. Empty entries are skipped. */
static const ZelModuleTableEntry moduleTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterLogCategories_, NULL},
    {ZelTransportWinSockInit, ZelTransportWinSockUninit},
    /* Network interfaces, then their process-wide poller. */
    {ZelNetworkInterfaceInitialize, ZelNetworkInterfaceUninitialize},
    {ZelNetworkInterfaceManagerModuleInitialize, ZelNetworkInterfaceManagerModuleUninitialize},
    {ZelTransportManagerInitialize, ZelTransportManagerUninitialize},
    {ZelSocketQosLoad, ZelSocketQosUnload},
    /* The host-name resolution service. */
    {ZelHostServiceModuleInitialize, ZelHostServiceModuleUninitialize},
};
// Position in the table matters, as it is the start order: the log categories come third so that
// the networking entries after them already have their ids. Change this number together with the
// table.
static_assert(ZEL_ARRAY_SIZE(moduleTable_) == 9, "the transport module has nine entries");

// False means the module did not start.
ZelBool ZelTransportInitialize(void)
{
    return ZelModuleTableInitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

// Must name the same table and counter as the call above, so that what is stopped is what was
// started.
void ZelTransportUninitialize(void)
{
    ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

// Gives a negative id before the module is initialised, as do the three getters that follow.
int ZelTransportGetLogCategory(void)
{
    return transportCategory_;
}

int ZelSocketEngineGetLogCategory(void)
{
    return socketEngineCategory_;
}

int ZelAsyncSenderGetLogCategory(void)
{
    return asyncSenderCategory_;
}

int ZelNetworkInterfaceGetLogCategory(void)
{
    return networkInterfaceCategory_;
}
