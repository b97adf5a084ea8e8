/* The XMPP stream with its connection, over a transport without sockets, fed arbitrary bytes. The
   first byte sets how the bytes are cut into reads. The connection has sent its stream header and
   takes whatever comes; SASL is allowed in the clear so that every mechanism's path is reached.
   Sends go nowhere; timers never fire. */
#include "Zel/Os/ZelTimer.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelTransportAddress.h"
#include "xmpp/ZelXmppSignalingConnection.h"

#include <string.h>

namespace
{

struct Connection
{
    ZelTransportConnection base;
};

ZelTransportSocket gSocket;
ZelTransportReceiver* gReceiver = NULL;
ZelTransportConnection* gConnection = NULL;
void* gUserData = NULL;

const ZelTransportConnectionPlugIn* ConnectionTable_()
{
    static ZelTransportConnectionPlugIn table = [] {
        ZelTransportConnectionPlugIn t;
        memset(&t, 0, sizeof t);
        t.Send = [](ZelTransportConnection*, const void*, size_t) -> ZelBool { return ZEL_TRUE; };
        t.SendMsg = [](ZelTransportConnection*, const ZelTransportBuffer*, uint32_t) -> ZelBool { return ZEL_TRUE; };
        return t;
    }();
    return &table;
}

const ZelTransportSocketPlugIn* SocketTable_()
{
    static ZelTransportSocketPlugIn table = [] {
        ZelTransportSocketPlugIn t;
        memset(&t, 0, sizeof t);
        t.Start = [](ZelTransportSocket*, ZelTransportReceiver* r, ZelStatusCode* status) -> ZelBool {
            gReceiver = r;
            *status = 0;
            return ZEL_TRUE;
        };
        t.Stop = [](ZelTransportSocket*) {};
        t.CreateConnection = [](ZelTransportSocket*, const ZelTransportAddress*, void* userData, int32_t* state,
                                ZelStatusCode* status) -> ZelTransportConnection* {
            *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
            *status = 0;
            Connection* c = new Connection;
            c->base.plugIn = ConnectionTable_();
            gConnection = &c->base;
            gUserData = userData;
            return &c->base;
        };
        t.DestroyConnection = [](ZelTransportSocket*, ZelTransportConnection* c) {
            if (c == gConnection)
                gConnection = NULL;
            delete reinterpret_cast<Connection*>(c);
        };
        return t;
    }();
    return &table;
}

struct Transport
{
    ZelTransport base;
    ZelTransportPlugIn table;

    Transport()
    {
        memset(&table, 0, sizeof table);
        table.CreateSocket = [](ZelTransport*, const ZelTransportAddress*, ZelStatusCode* status) {
            *status = 0;
            return &gSocket;
        };
        table.DestroySocket = [](ZelTransport*, ZelTransportSocket*) {};
        table.GetAddressType = [](ZelTransport*) { return "FUZZ"; };
        table.GetPlugInName = [](ZelTransport*) { return "Fuzz"; };
        table.IsStream = [](ZelTransport*) -> ZelBool { return ZEL_TRUE; };
        table.PreservesMessageBoundaries = [](ZelTransport*) -> ZelBool { return ZEL_FALSE; };
        base.plugIn = &table;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelSignalingInitialize() && ZelTransportSocketConstructBase(&gSocket, SocketTable_());
    /* The first byte picks the chunk size, the second the credential kind. */
    if (!started || size < 2)
        return 0;
    size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;

    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 16, 1, allocator);
    Transport transport;
    ZelXmppSignalingStack stack;
    ZelXmppSignalingStackConstruct(&stack, &timers, allocator);
    ZelTransportAddress address;
    ZelTransportAddressConstructFromString(&address, &transport.base, "127.0.0.1:5222", 14);
    ZelUri uri;
    ZelUriConstructCStr(&uri, "xmpp://localhost", allocator);
    ZelLoginCredentials credentials;
    ZelLoginCredentialsConstruct(&credentials, "alice@localhost", "secret1", data[0] % 6, "app", allocator);
    ZelXmppSignalingConnection connection;
    bool built = ZelXmppSignalingConnectionConstruct(&connection, NULL, NULL, &stack, &uri, &address, &credentials,
                                                     &timers, allocator) != NULL;
    if (built)
    {
        ZelXmppSignalingConnectionAllowUnencryptedAuth(&connection, ZEL_TRUE);
        ZelXmppSignalingStackStart(&stack);
        gConnection = NULL;
        connection.interface.table->Login(&connection.interface);
        for (size_t at = 0; at < size && gConnection != NULL; at += chunk)
            gReceiver->plugIn->ProcessData(gReceiver, gConnection, gUserData, data + at,
                                           size - at < chunk ? size - at : chunk, 0, NULL);
        ZelXmppSignalingStackStop(&stack);
        ZelXmppSignalingConnectionDestruct(&connection);
    }
    ZelXmppSignalingStackDestruct(&stack);
    ZelLoginCredentialsDestruct(&credentials);
    ZelUriDestruct(&uri);
    ZelTransportAddressDestruct(&address);
    ZelTimerManagerDestruct(&timers);
    return 0;
}
