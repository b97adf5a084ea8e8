/* A protocol stack over a transport without sockets, fed arbitrary bytes. The first byte picks
   datagram processing or a stream connection; on a stream the second byte sets how the bytes
   are cut into reads. Sends go nowhere; timers never fire. */
#include "Zel/Os/ZelTimer.h"
#include "signaling/ZelSignaling.h"
#include "signaling/tests/EnvelopeProtocol.h"
#include "transport/ZelTransportAddress.h"

#include <string.h>

namespace
{

struct Connection
{
    ZelTransportConnection base;
};

ZelTransportSocket gSocket;
ZelTransportReceiver* gReceiver = NULL;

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
        t.CreateConnection = [](ZelTransportSocket*, const ZelTransportAddress*, void*, int32_t* state,
                                ZelStatusCode* status) -> ZelTransportConnection* {
            *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
            *status = 0;
            Connection* c = new Connection;
            c->base.plugIn = ConnectionTable_();
            return &c->base;
        };
        t.DestroyConnection = [](ZelTransportSocket*, ZelTransportConnection* c) {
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
    bool stream = false;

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
        table.IsStream = [](ZelTransport* t) -> ZelBool { return reinterpret_cast<Transport*>(t)->stream; };
        table.PreservesMessageBoundaries = [](ZelTransport* t) -> ZelBool {
            return !reinterpret_cast<Transport*>(t)->stream;
        };
        base.plugIn = &table;
    }
};

void Answer_(ZelProtocolStack*, ZelRemoteEntity* remote, ZelTransaction* t, ZelTransactionMessage* m, void*)
{
    /* Every other request is declined, the rest answered. */
    if (envelope::Message::Of(m)->id & 1)
    {
        ZelRemoteEntitySendResponse(remote, NULL, t);
        return;
    }
    envelope::Message response(false, "ok");
    ZelRemoteEntitySendResponse(remote, &response.base, t);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelSignalingInitialize() && ZelTransportSocketConstructBase(&gSocket, SocketTable_());
    if (!started || size < 2)
        return 0;
    bool stream = data[0] & 1;
    size_t chunk = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 16, 1, allocator);
    Transport transport;
    transport.stream = stream;
    ZelQuiloProtocol protocol;
    ZelQuiloProtocolConstruct(&protocol, envelope::Handler(false), allocator);
    protocol.maxStreamPacket = 4096;
    ZelProtocolStack stack;
    ZelProtocolStackConstruct(&stack, &protocol.base, &timers, NULL, allocator);
    stack.requestCallback = Answer_;
    ZelProtocolStackConfig config;
    ZelProtocolStackConfigConstructDatagram(&config);
    config.packetDelay = 0;
    ZelProtocolStackAddTransport(&stack, &transport.base, &config);
    ZelTransportAddress local;
    ZelTransportAddressConstructFromString(&local, &transport.base, "127.0.0.1:40000", 15);
    ZelProtocolStackAddListener(&stack, "fuzz:local", &transport.base, &local);
    ZelProtocolStackStart(&stack);

    ZelTransportAddress source;
    ZelTransportAddressConstructFromString(&source, &transport.base, "127.0.0.1:5000", 14);
    if (!stream)
    {
        std::string text(reinterpret_cast<const char*>(data), size); /* datagrams arrive NUL-terminated */
        gReceiver->plugIn->ProcessPacket(gReceiver, &gSocket, reinterpret_cast<const uint8_t*>(text.c_str()),
                                         text.size(), &transport.base, &source, NULL);
    }
    else
    {
        Connection* c = new Connection;
        c->base.plugIn = ConnectionTable_();
        void* user = gReceiver->plugIn->NewConnection(gReceiver, &gSocket, &c->base, &transport.base);
        if (user == NULL)
            delete c;
        else
            for (size_t at = 0; at < size; at += chunk)
                gReceiver->plugIn->ProcessData(gReceiver, &c->base, user, data + at,
                                               size - at < chunk ? size - at : chunk, 0, NULL);
    }
    ZelTransportAddressDestruct(&source);
    ZelTransportAddressDestruct(&local);
    ZelProtocolStackDestruct(&stack);
    ZelTimerManagerDestruct(&timers);
    return 0;
}
