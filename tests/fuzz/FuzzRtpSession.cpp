/* The RTP session's receive path over arbitrary input: a run of records [type byte][16-bit length]
   [bytes]. Type bit 0 clear: a datagram on the datagram session's RTP socket (bit 1: on its RTCP
   socket; bit 2: from an address that is not the destination). Bit 0 set: stream bytes on the
   framed session's RTP connection (bit 1: its RTCP connection). After each input both sessions build
   a regular report from whatever members the packets made. */
#include "Zel/Ice/ZelRtpSession.h"

#include "transport/ZelTransportAddress.h"

#include <string.h>

namespace
{

struct FuzzConnection_
{
    // Must stay the first member, because the table functions cast a pointer to it back to the
    // whole struct.
    ZelTransportConnection base;
    ZelSocketAddress remote;
    void* userData;
    ZelTransport* transport;
};

struct FuzzSocket_
{
    // Must stay first for the same kind of cast in the socket functions.
    ZelTransportSocket base;
    ZelTransportReceiver* receiver;
    // The connection created last, the one stream bytes are delivered on; null until the session
    // creates one.
    FuzzConnection_* connection;
    ZelTransport* transport;
};

struct FuzzTransport_
{
    ZelTransport base;
    // The base points at this table, so the transport must stay at its address once MakeTransport_
    // has run.
    ZelTransportPlugIn table;
    ZelBool datagram;
};

// Claims success and drops the data, so the session goes through its whole sending path without
// any output.
ZelBool Sent_(ZelTransportConnection*, const ZelTransportBuffer*, uint32_t)
{
    return ZEL_TRUE;
}

ZelBool SentOne_(ZelTransportConnection*, const void*, size_t)
{
    return ZEL_TRUE;
}

ZelBool RemoteAddress_(ZelTransportConnection* c, ZelTransportAddress* address)
{
    FuzzConnection_* f = (FuzzConnection_*)c;
    return ZelTransportAddressConstructFromSocketAddress(address, f->transport, &f->remote) != NULL;
}

const ZelTransportConnectionPlugIn* ConnectionTable_()
{
    // Built once and shared by all connections. Slots not set here stay null, so a session that
    // starts to use another function needs it added.
    static ZelTransportConnectionPlugIn table = []
    {
        ZelTransportConnectionPlugIn t;
        memset(&t, 0, sizeof t);
        t.Send = SentOne_;
        t.SendMsg = Sent_;
        t.GetRemoteAddress = RemoteAddress_;
        return t;
    }();
    return &table;
}

const ZelTransportSocketPlugIn* SocketTable_()
{
    static ZelTransportSocketPlugIn table = []
    {
        ZelTransportSocketPlugIn t;
        memset(&t, 0, sizeof t);
        t.Start = [](ZelTransportSocket* s, ZelTransportReceiver* r, ZelStatusCode* status) -> ZelBool
        {
            ((FuzzSocket_*)s)->receiver = r;
            *status = 0;
            return ZEL_TRUE;
        };
        t.Stop = [](ZelTransportSocket* s) { ((FuzzSocket_*)s)->receiver = NULL; };
        t.CreateConnection = [](ZelTransportSocket* s, const ZelTransportAddress* remote, void* userData,
                                int32_t* state, ZelStatusCode* status) -> ZelTransportConnection*
        {
            FuzzSocket_* socket = (FuzzSocket_*)s;
            // Takes its own copy of the remote address, from which RemoteAddress_ answers later.
            // The values follow the order of the struct's fields.
            FuzzConnection_* c =
                new FuzzConnection_{{ConnectionTable_()}, remote->socketAddress, userData, socket->transport};
            // A later connection replaces this one as the target for delivery; the earlier one
            // lives until DestroyConnection is called on it.
            socket->connection = c;
            *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
            *status = 0;
            return &c->base;
        };
        t.DestroyConnection = [](ZelTransportSocket* s, ZelTransportConnection* c)
        {
            FuzzSocket_* socket = (FuzzSocket_*)s;
            if (&socket->connection->base == c)
                socket->connection = NULL;
            delete (FuzzConnection_*)c;
        };
        return t;
    }();
    return &table;
}

void MakeTransport_(FuzzTransport_* t, ZelBool datagram)
{
    memset(&t->table, 0, sizeof t->table);
    t->datagram = datagram;
    t->table.CreateSocket = [](ZelTransport* transport, const ZelTransportAddress*,
                               ZelStatusCode* status) -> ZelTransportSocket*
    {
        // The empty braces zero the fields, so receiver and connection are null until Start and
        // CreateConnection set them.
        FuzzSocket_* s = new FuzzSocket_{};
        ZelTransportSocketConstructBase(&s->base, SocketTable_());
        s->transport = transport;
        *status = 0;
        return &s->base;
    };
    t->table.DestroySocket = [](ZelTransport*, ZelTransportSocket* s)
    {
        ZelTransportSocketDestructBase(s);
        delete (FuzzSocket_*)s;
    };
    // This and the next answer come from one flag: the stream transport keeps no message
    // boundaries, so its session must find the frames in the bytes itself.
    t->table.IsDatagram = [](ZelTransport* transport) -> ZelBool
    { return ((FuzzTransport_*)transport)->datagram; };
    t->table.PreservesMessageBoundaries = [](ZelTransport* transport) -> ZelBool
    { return ((FuzzTransport_*)transport)->datagram; };
    t->base.plugIn = &t->table;
}

void Rtp_(ZelRtpSession*, const ZelRtpHeader*, const ZelDataBuffer*, ZelBool, const ZelTransportAddress*,
          const ZelSocketPacketInfo*)
{
}
void Rtcp_(ZelRtpSession*, const ZelRtcpSubpacket*) {}
void Error_(ZelRtpSession*, ZelStatusCode, uint32_t, uint32_t) {}
void Startup_(ZelRtpSession*, void*, ZelBool, ZelBool) {}
void Destination_(ZelRtpSession*, void*, ZelBool) {}

FuzzTransport_ gDatagrams_, gStreams_;
ZelTimerManager gTimers_;
ZelConnection gDescription_;
ZelRtpSession gDatagramSession_, gStreamSession_;
bool gReady_;

ZelTransportAddress* Address_(ZelTransportAddress* a, ZelTransport* transport, const char* text)
{
    ZelSocketAddress s;
    ZelSocketAddressConstructFromString(&s, text);
    return ZelTransportAddressConstructFromSocketAddress(a, transport, &s);
}

// The RTP and RTCP destinations differ in host as well as port, so a packet's source address can
// tell them apart.
void Build_(ZelRtpSession* session, FuzzTransport_* transport)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelVector<ZelTransportAddress> local, rtp, rtcp;
    ZelVectorConstructDefault(&local, allocator);
    ZelVectorConstructDefault(&rtp, allocator);
    ZelVectorConstructDefault(&rtcp, allocator);
    ZelTransportAddress a;
    Address_(&a, &transport->base, "127.0.0.1:5000");
    ZelVector_ZelTransportAddressPushBack(&local, &a);
    ZelTransportAddressDestruct(&a);
    Address_(&a, &transport->base, "127.0.0.1:6000");
    ZelVector_ZelTransportAddressPushBack(&rtp, &a);
    ZelTransportAddressDestruct(&a);
    Address_(&a, &transport->base, "127.0.0.2:6001");
    ZelVector_ZelTransportAddressPushBack(&rtcp, &a);
    ZelTransportAddressDestruct(&a);
    ZelRtpSessionConstructFull(session, 2, 1, NULL, Rtp_, Rtcp_, Error_, Startup_, Destination_, &gTimers_,
                               1000000000, ZEL_FALSE, NULL, 64000, &local, NULL, NULL, &gDescription_, NULL,
                               NULL, NULL, allocator);
    // Item type 1 is the CNAME in the RTP standard; it is set before the session starts.
    ZelRtcpSessionSetLocalMemberSdesItem(&session->rtcp, 0x1234, 1, "fuzz@host");
    ZelRtpSessionStart(session, NULL, NULL, NULL, NULL);
    ZelRtpSessionSetDestinations(session, &rtp, &rtcp, &gDescription_, NULL, NULL, NULL, NULL);
    ZelVectorDestruct(&rtcp);
    ZelVectorDestruct(&rtp);
    ZelVectorDestruct(&local);
}

void Deliver_(ZelTransportSocket* socket, const uint8_t* data, size_t length, const char* from)
{
    FuzzSocket_* s = (FuzzSocket_*)socket;
    ZelTransportAddress source;
    Address_(&source, s->transport, from);
    // Calls the receiver directly, so the socket must have been started. The source address lives
    // only for this call.
    s->receiver->plugIn->ProcessPacket(s->receiver, socket, data, length, s->transport, &source, NULL);
    ZelTransportAddressDestruct(&source);
}

void DeliverStream_(ZelTransportSocket* socket, const uint8_t* data, size_t length)
{
    FuzzSocket_* s = (FuzzSocket_*)socket;
    // Without a connection there is nothing to deliver on, and the record is skipped.
    if (s->connection == NULL)
        return;
    s->receiver->plugIn->ProcessData(s->receiver, &s->connection->base, s->connection->userData, data, length,
                                     1, NULL);
}

void Report_(ZelRtpSession* session)
{
    // Calls the timer's callback at once instead of waiting for it to fall due, so the report does
    // not depend on elapsed time.
    ZelTimer* regular = &session->rtcp.regularTimer;
    regular->callback(regular, regular->data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!gReady_)
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelTimerManagerConstruct(&gTimers_, 8, 1, allocator);
        MakeTransport_(&gDatagrams_, ZEL_TRUE);
        MakeTransport_(&gStreams_, ZEL_FALSE);
        ZelConnectionConstruct(&gDescription_, 1, ZEL_MEDIA_TYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF,
                               allocator);
        // Set before the sessions are built, since both are given this description.
        gDescription_.rtcpMux = 1;
        Build_(&gDatagramSession_, &gDatagrams_);
        Build_(&gStreamSession_, &gStreams_);
        gReady_ = true;
    }
    size_t at = 0;
    // A record needs its three header bytes; one or two bytes left at the end are ignored.
    while (at + 3 <= size)
    {
        uint8_t type = data[at];
        size_t length = (size_t)data[at + 1] << 8 | data[at + 2];
        at += 3;
        // A length beyond the input is cut to what is left: with bytes 00 00 05 and only two more,
        // the body is two bytes. The loop keeps the position within the size, so the subtraction
        // cannot wrap.
        if (length > size - at)
            length = size - at;
        const uint8_t* body = data + at;
        at += length;
        ZelRtpSessionSockets* k = type & 1 ? &gStreamSession_.sockets : &gDatagramSession_.sockets;
        // Falls back to the RTP socket when the session has no separate RTCP socket, so bit 1 then
        // changes nothing.
        ZelTransportSocket* socket = type & 2 && k->rtcpSocket != NULL ? k->rtcpSocket : k->rtpSocket;
        // Type 0 comes from the RTP destination's host on another port, type 2 on an RTCP socket
        // from the RTCP destination itself, and type 4 from a host that is neither.
        if (type & 1)
            DeliverStream_(socket, body, length);
        else
            Deliver_(socket, body, length,
                     type & 4                  ? "10.0.0.1:6000"
                     : socket == k->rtcpSocket ? "127.0.0.2:6001"
                                               : "127.0.0.1:7000");
    }
    Report_(&gDatagramSession_);
    Report_(&gStreamSession_);
    return 0;
}
