/*
 * Fills the transport, socket and connection function tables with small lambdas that record into
 * plain fields. Nothing is queued or run on another thread: Deliver, Complete, Close and Accept
 * call the receiver directly, on the caller's thread. They dereference the socket and its
 * receiver, so the code under test must have created and started its socket first. Destroying a
 * connection only marks it, which lets a test read its bytes and flags afterwards; the memory goes
 * when the transport does.
 */
#ifndef WEB_TESTS_FAKESTREAMTRANSPORT_H
#define WEB_TESTS_FAKESTREAMTRANSPORT_H

/* A stream transport in memory: the test plays the network, delivering bytes and events to
 * the receiver the code under test started its socket with, and reading what it sent. */

#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include <functional>
#include <string>
#include <vector>

struct FakeTransport;

struct FakeConnection
{
    /* Must stay the first member: Of() casts a pointer to this record back to the whole object. */
    ZelTransportConnection base;
    FakeTransport* transport;
    void* userData;
    /* Successful sends are appended with no mark between them: "ab" and then "c" read as "abc". */
    std::string sent;
    bool destroyed = false;
    /* While true, a send returns false and adds nothing to the sent bytes. */
    bool failSend = false;
    std::function<void()> onDestroy; /* runs inside DestroyConnection */
};

struct FakeSocket
{
    ZelTransportSocket base;
    FakeTransport* transport;
    /* Set by the start call and NULL again after stop, when the delivering methods must not be
       used. */
    ZelTransportReceiver* receiver = nullptr;
};

struct FakeTransport
{
    ZelTransport base;
    /* What CreateConnection answers: 1 connected, 2 connecting, 0 refused. */
    int32_t connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    /* Read at each query, so a change also shows on connections made earlier. */
    uint8_t secure = 0;
    /* The text last handed to the address parser, which stores it here and leaves the address
       record unchanged. */
    std::string lastRemote;
    /* The socket created last; NULL before the first one and after a destroy. */
    FakeSocket* socket = nullptr;
    std::vector<FakeConnection*> connections; /* every one made, destroyed ones included */
    std::function<void(FakeConnection*)> onConnect; /* runs inside CreateConnection, on its caller's thread */

    FakeTransport();
    ~FakeTransport()
    {
        for (FakeConnection* c : connections)
            delete c;
    }
    ZelTransport* Get() { return &base; }
    FakeConnection* Last() { return connections.empty() ? nullptr : connections.back(); }

    /* Hands over all the bytes in one call. To test input that arrives split, call it once for
       each piece. */
    void Deliver(FakeConnection* c, const std::string& bytes)
    {
        socket->receiver->plugIn->ProcessData(socket->receiver, &c->base, c->userData,
                                              reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, nullptr);
    }
    void Complete(FakeConnection* c, bool success, ZelStatusCode status = 0)
    {
        socket->receiver->plugIn->ConnectComplete(socket->receiver, &c->base, c->userData, success ? 1 : 0, status);
    }
    /* Only tells the receiver: the destroyed flag stays false until the code under test destroys
       the connection itself. */
    void Close(FakeConnection* c) { socket->receiver->plugIn->ConnectionClosed(socket->receiver, &c->base, c->userData, 0); }
    /* A peer connects to a listening socket. */
    FakeConnection* Accept()
    {
        FakeConnection* c = NewConnection(nullptr);
        /* The user data comes from the receiver's own return value, so it is still NULL while
           NewConnection runs. */
        c->userData = socket->receiver->plugIn->NewConnection(socket->receiver, &socket->base, &c->base, &base);
        return c;
    }
    FakeConnection* NewConnection(void* userData)
    {
        FakeConnection* c = new FakeConnection();
        c->base.plugIn = &ConnectionTable();
        c->transport = this;
        c->userData = userData;
        connections.push_back(c);
        return c;
    }

    static FakeTransport* Of(ZelTransport* t) { return reinterpret_cast<FakeTransport*>(t); }
    static FakeConnection* Of(ZelTransportConnection* c) { return reinterpret_cast<FakeConnection*>(c); }
    static FakeSocket* Of(ZelTransportSocket* s) { return reinterpret_cast<FakeSocket*>(s); }

    static const ZelTransportConnectionPlugIn& ConnectionTable()
    {
        static const ZelTransportConnectionPlugIn table = {
            nullptr,
            nullptr,
            [](ZelTransportConnection* c, const void* data, size_t length) -> ZelBool {
                if (Of(c)->failSend)
                    return ZEL_FALSE;
                Of(c)->sent.append(static_cast<const char*>(data), length);
                return ZEL_TRUE;
            },
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            [](ZelTransportConnection* c, uint8_t* secure) -> ZelBool {
                *secure = Of(c)->transport->secure;
                return ZEL_TRUE;
            },
            nullptr,
        };
        return table;
    }

    static const ZelTransportSocketPlugIn& SocketTable()
    {
        static const ZelTransportSocketPlugIn table = {
            [](ZelTransportSocket* s, ZelTransportReceiver* r, ZelStatusCode*) -> ZelBool {
                Of(s)->receiver = r;
                return ZEL_TRUE;
            },
            nullptr,
            [](ZelTransportSocket* s) { Of(s)->receiver = nullptr; },
            [](ZelTransportSocket* s, const ZelTransportAddress*, void* userData, int32_t* state,
               ZelStatusCode*) -> ZelTransportConnection* {
                FakeTransport* t = Of(s)->transport;
                *state = t->connectState;
                /* The connection is listed and the state written before the hook runs. The hook
                   can therefore deliver data or complete the connect before the caller has even
                   received the connection pointer. */
                FakeConnection* c = t->NewConnection(userData);
                if (t->onConnect)
                    t->onConnect(c);
                return &c->base;
            },
            [](ZelTransportSocket*, ZelTransportConnection* c) {
                /* Runs before the flag is set, so the hook still sees the connection as not
                   destroyed. */
                if (Of(c)->onDestroy)
                    Of(c)->onDestroy();
                Of(c)->destroyed = true;
            },
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
        };
        return table;
    }
};

inline FakeTransport::FakeTransport()
{
    static const ZelTransportPlugIn table = {
        [](ZelTransport* t, const ZelTransportAddress*, ZelStatusCode*) -> ZelTransportSocket* {
            FakeSocket* s = new FakeSocket();
            s->transport = Of(t);
            ZelTransportSocketConstructBase(&s->base, &SocketTable());
            /* Remembered so that the test can reach the receiver through the transport. */
            Of(t)->socket = s;
            return &s->base;
        },
        nullptr,
        [](ZelTransport* t, ZelTransportSocket* s) {
            ZelTransportSocketDestructBase(s);
            delete Of(s);
            Of(t)->socket = nullptr;
        },
        nullptr,
        nullptr,
        [](ZelTransport* t, ZelTransportAddress* a, const char* text, size_t length) -> ZelTransportAddress* {
            Of(t)->lastRemote.assign(text, length);
            return a;
        },
        nullptr,
        nullptr,
        nullptr,
        [](ZelTransport*) { return "FAKE"; },
        [](ZelTransport*) { return "FAKE"; },
        [](ZelTransport*) -> ZelBool { return ZEL_TRUE; },
        [](ZelTransport*) -> ZelBool { return ZEL_FALSE; },
        [](ZelTransport*) -> ZelBool { return ZEL_FALSE; },
        [](ZelTransport*) -> ZelBool { return ZEL_FALSE; },
    };
    base.plugIn = &table;
}

#endif
