#ifndef TESTS_SUPPORT_SOCKETLESSTRANSPORT_H
#define TESTS_SUPPORT_SOCKETLESSTRANSPORT_H

/* A stream or datagram transport without sockets, for fuzz targets and tests that feed a protocol
 * stack by hand: one socket, connections that send nowhere (or, when asked, into a list, one entry per
 * send). It keeps the receiver the stack started the socket with, and the last connection the stack
 * made with its user data, for the target to feed. */

#include "transport/ZelTransport.h"

#include <string.h>

#include <string>
#include <vector>

namespace socketless
{

struct Connection
{
    ZelTransportConnection base;
};

struct State
{
    ZelTransportSocket socket;
    ZelTransportReceiver* receiver = NULL;
    ZelTransportConnection* connection = NULL; /* the last one the stack made, until destroyed */
    void* userData = NULL;
    bool keepSent = false;
    std::vector<std::string> sent; /* while keepSent: each send whole, as a frame of a framed transport */
};

inline State& Get()
{
    static State state;
    return state;
}

inline const ZelTransportConnectionPlugIn* ConnectionTable()
{
    static ZelTransportConnectionPlugIn table = [] {
        ZelTransportConnectionPlugIn t;
        memset(&t, 0, sizeof t);
        t.Send = [](ZelTransportConnection*, const void* data, size_t length) -> ZelBool {
            if (Get().keepSent)
                Get().sent.emplace_back(static_cast<const char*>(data), length);
            return ZEL_TRUE;
        };
        t.SendMsg = [](ZelTransportConnection*, const ZelTransportBuffer* buffers, uint32_t count) -> ZelBool {
            if (Get().keepSent)
            {
                std::string whole;
                for (uint32_t i = 0; i < count; ++i)
                    whole.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
                Get().sent.push_back(whole);
            }
            return ZEL_TRUE;
        };
        return t;
    }();
    return &table;
}

inline ZelTransportConnection* NewConnection()
{
    Connection* c = new Connection;
    c->base.plugIn = ConnectionTable();
    return &c->base;
}

inline void DeleteConnection(ZelTransportConnection* c)
{
    delete reinterpret_cast<Connection*>(c);
}

inline const ZelTransportSocketPlugIn* SocketTable()
{
    static ZelTransportSocketPlugIn table = [] {
        ZelTransportSocketPlugIn t;
        memset(&t, 0, sizeof t);
        t.Start = [](ZelTransportSocket*, ZelTransportReceiver* r, ZelStatusCode* status) -> ZelBool {
            Get().receiver = r;
            *status = 0;
            return ZEL_TRUE;
        };
        t.Stop = [](ZelTransportSocket*) {};
        t.CreateConnection = [](ZelTransportSocket*, const ZelTransportAddress*, void* userData, int32_t* state,
                                ZelStatusCode* status) -> ZelTransportConnection* {
            *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
            *status = 0;
            Get().connection = NewConnection();
            Get().userData = userData;
            return Get().connection;
        };
        t.DestroyConnection = [](ZelTransportSocket*, ZelTransportConnection* c) {
            if (c == Get().connection)
                Get().connection = NULL;
            DeleteConnection(c);
        };
        return t;
    }();
    return &table;
}

/* Once per process, before the first transport is used. */
inline bool Start()
{
    static bool started = ZelTransportSocketConstructBase(&Get().socket, SocketTable()) != NULL;
    return started;
}

struct Transport
{
    ZelTransport base;
    ZelTransportPlugIn table;
    bool stream = true;

    Transport()
    {
        memset(&table, 0, sizeof table);
        table.CreateSocket = [](ZelTransport*, const ZelTransportAddress*, ZelStatusCode* status) {
            *status = 0;
            return &Get().socket;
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

} // namespace socketless

#endif
