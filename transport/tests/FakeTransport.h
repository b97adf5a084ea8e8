#ifndef TRANSPORT_TESTS_FAKETRANSPORT_H
#define TRANSPORT_TESTS_FAKETRANSPORT_H

#include "Zel/Os/ZelHeap.h"
#include "Zel/Os/ZelTimer.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

/* A transport without sockets underneath: sends are recorded, receptions are injected by the test and
   reach the receiver as the real transports deliver them. */
struct FakeTransport;
struct FakeSocket;

struct FakeConnection
{
    ZelTransportConnection base;
    FakeSocket* socket;
    ZelSocketAddress remote;
    void* userData;
};

struct FakeSent
{
    ZelSocketAddress to;
    std::vector<uint8_t> bytes;
};

struct FakeSocket
{
    ZelTransportSocket base;
    FakeTransport* transport;
    ZelTransportReceiver* receiver = nullptr;
    /* Sends may come from several threads; tests read it once they are done. */
    std::mutex sentLock;
    std::vector<FakeSent> sent;
    /* Runs at the start of every send, on the sender's thread; set before sends begin. */
    std::function<void()> onSend;
    size_t SentCount()
    {
        std::lock_guard<std::mutex> hold(sentLock);
        return sent.size();
    }
    /* Owners may tear connections down on their own threads while the test makes new ones. */
    std::mutex connectionsLock;
    std::vector<FakeConnection*> connections;
    void AddConnection(FakeConnection* c)
    {
        std::lock_guard<std::mutex> hold(connectionsLock);
        connections.push_back(c);
    }
    bool RemoveConnection(ZelTransportConnection* c)
    {
        std::lock_guard<std::mutex> hold(connectionsLock);
        for (size_t i = 0; i < connections.size(); ++i)
            if (&connections[i]->base == c)
            {
                delete connections[i];
                connections.erase(connections.begin() + i);
                return true;
            }
        return false;
    }
    std::vector<FakeConnection*> Connections()
    {
        std::lock_guard<std::mutex> hold(connectionsLock);
        return connections;
    }
    bool failSends = false;
    bool failConnections = false;
    bool startPending = false;      /* a start answers later, through the receiver's StartComplete */
    bool failRemoteAddress = false; /* its connections cannot say whom they reach */
    bool stopped = false;
    int32_t connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    ZelSocketAddress local;
    /* Locks no send may be made under; sends that were are counted. */
    std::vector<ZelMutex*> heldNever;
    int sendsUnderLock = 0;
    void NoteSend()
    {
        for (ZelMutex* lock : heldNever)
            if (ZelMutexIsHeldByCurrentThread(lock))
            {
                ++sendsUnderLock;
                return;
            }
    }
};

struct FakeTransport
{
    ZelTransport base;
    ZelTransportPlugIn table;
    bool stream = false;
    std::string type = "UDP";

    explicit FakeTransport(bool isStream) : stream(isStream)
    {
        memset(&table, 0, sizeof(table));
        table.GetAddressType = [](ZelTransport* t) { return reinterpret_cast<FakeTransport*>(t)->type.c_str(); };
        table.GetPlugInName = [](ZelTransport*) { return "Fake"; };
        table.IsStream = [](ZelTransport* t) -> ZelBool { return reinterpret_cast<FakeTransport*>(t)->stream; };
        table.IsDatagram = [](ZelTransport* t) -> ZelBool { return !reinterpret_cast<FakeTransport*>(t)->stream; };
        table.PreservesMessageBoundaries = [](ZelTransport* t) -> ZelBool {
            return !reinterpret_cast<FakeTransport*>(t)->stream;
        };
        base.plugIn = &table;
    }
};

inline ZelSocketAddress FakeAddress(const char* text)
{
    ZelSocketAddress a;
    ZelSocketAddressConstructFromString(&a, text);
    return a;
}

inline const ZelTransportConnectionPlugIn* FakeConnectionTable()
{
    static ZelTransportConnectionPlugIn table = [] {
        ZelTransportConnectionPlugIn t;
        memset(&t, 0, sizeof(t));
        t.Send = [](ZelTransportConnection* c, const void* data, size_t length) -> ZelBool {
            FakeConnection* f = reinterpret_cast<FakeConnection*>(c);
            if (f->socket->onSend)
                f->socket->onSend();
            std::lock_guard<std::mutex> hold(f->socket->sentLock);
            f->socket->NoteSend();
            if (f->socket->failSends)
                return ZEL_FALSE;
            const uint8_t* p = static_cast<const uint8_t*>(data);
            f->socket->sent.push_back({f->remote, std::vector<uint8_t>(p, p + length)});
            return ZEL_TRUE;
        };
        t.SendMsg = [](ZelTransportConnection* c, const ZelTransportBuffer* buffers, uint32_t count) -> ZelBool {
            FakeConnection* f = reinterpret_cast<FakeConnection*>(c);
            if (f->socket->onSend)
                f->socket->onSend();
            std::lock_guard<std::mutex> hold(f->socket->sentLock);
            f->socket->NoteSend();
            if (f->socket->failSends)
                return ZEL_FALSE;
            FakeSent s{f->remote, {}};
            for (uint32_t i = 0; i < count; ++i)
            {
                const uint8_t* p = static_cast<const uint8_t*>(buffers[i].data);
                s.bytes.insert(s.bytes.end(), p, p + buffers[i].length);
            }
            f->socket->sent.push_back(s);
            return ZEL_TRUE;
        };
        t.GetRemoteAddress = [](ZelTransportConnection* c, ZelTransportAddress* a) -> ZelBool {
            FakeConnection* f = reinterpret_cast<FakeConnection*>(c);
            if (f->socket->failRemoteAddress)
                return ZEL_FALSE;
            return ZelTransportAddressConstructFromSocketAddress(a, &f->socket->transport->base, &f->remote) != NULL;
        };
        t.GetRemoteAddressStr = [](ZelTransportConnection* c, char* buffer, uint32_t size) -> uint32_t {
            return ZelSocketAddressFormatCStr(&reinterpret_cast<FakeConnection*>(c)->remote, buffer, size);
        };
        return t;
    }();
    return &table;
}

inline const ZelTransportSocketPlugIn* FakeSocketTable()
{
    static ZelTransportSocketPlugIn table = [] {
        ZelTransportSocketPlugIn t;
        memset(&t, 0, sizeof(t));
        t.Start = [](ZelTransportSocket* s, ZelTransportReceiver* r, ZelStatusCode* status) -> ZelBool {
            reinterpret_cast<FakeSocket*>(s)->receiver = r;
            *status = 0;
            return ZEL_TRUE;
        };
        /* Pending when the test asks; otherwise the table's Start, which a test may have replaced. */
        t.StartAsync = [](ZelTransportSocket* s, ZelTransportReceiver* r, int32_t* completion,
                          ZelStatusCode* status) -> ZelBool
        {
            FakeSocket* f = reinterpret_cast<FakeSocket*>(s);
            if (!f->startPending)
            {
                ZelBool started = s->plugIn->Start(s, r, status);
                *completion = started ? ZEL_TRANSPORT_START_COMPLETED : ZEL_TRANSPORT_START_FAILED;
                return started;
            }
            f->receiver = r;
            *completion = ZEL_TRANSPORT_START_PENDING;
            *status = 0;
            return ZEL_TRUE;
        };
        t.Stop = [](ZelTransportSocket* s) { reinterpret_cast<FakeSocket*>(s)->stopped = true; };
        t.CreateConnection = [](ZelTransportSocket* s, const ZelTransportAddress* remote, void* userData,
                                int32_t* state, ZelStatusCode* status) -> ZelTransportConnection* {
            FakeSocket* f = reinterpret_cast<FakeSocket*>(s);
            if (f->failConnections)
            {
                *state = 0;
                *status = 28;
                return nullptr;
            }
            FakeConnection* c = new FakeConnection{{FakeConnectionTable()}, f, remote->socketAddress, userData};
            f->AddConnection(c);
            *state = f->connectState;
            *status = 0;
            return &c->base;
        };
        t.DestroyConnection = [](ZelTransportSocket* s, ZelTransportConnection* c) {
            if (reinterpret_cast<FakeSocket*>(s)->RemoveConnection(c))
                return;
            ADD_FAILURE() << "connection destroyed twice or never made";
        };
        t.GetLocalAddress = [](ZelTransportSocket* s, ZelTransportAddress* a) -> ZelBool {
            FakeSocket* f = reinterpret_cast<FakeSocket*>(s);
            return ZelTransportAddressConstructFromSocketAddress(a, &f->transport->base, &f->local) != NULL;
        };
        return t;
    }();
    return &table;
}

struct FakeSocketHolder
{
    FakeSocket socket;

    explicit FakeSocketHolder(FakeTransport* transport)
    {
        ZelTransportSocketConstructBase(&socket.base, FakeSocketTable());
        socket.transport = transport;
        socket.local = FakeAddress("127.0.0.1:40000");
    }
    ~FakeSocketHolder()
    {
        for (FakeConnection* c : socket.connections)
            delete c;
        ZelTransportSocketDestructBase(&socket.base);
    }

    /* A datagram from the given address. */
    void Deliver(const std::vector<uint8_t>& bytes, const char* from)
    {
        ZelTransportAddress source;
        ZelSocketAddress a = FakeAddress(from);
        ZelTransportAddressConstructFromSocketAddress(&source, &socket.transport->base, &a);
        socket.receiver->plugIn->ProcessPacket(socket.receiver, &socket.base, bytes.data(), bytes.size(),
                                               &socket.transport->base, &source, nullptr);
        ZelTransportAddressDestruct(&source);
    }

    /* Ends a connect that CreateConnection left in progress (connectState CONNECTING), as the real
       transports do later on their own thread. */
    void CompleteConnect(FakeConnection* c, bool success, ZelStatusCode status)
    {
        socket.receiver->plugIn->ConnectComplete(socket.receiver, &c->base, c->userData, success ? 1 : 0,
                                                 status);
    }

    /* Bytes on the connection the endpoint opened; complete marks the end of a message where the
       transport keeps message boundaries. */
    void DeliverData(FakeConnection* c, const std::vector<uint8_t>& bytes, uint8_t complete = 0)
    {
        socket.receiver->plugIn->ProcessData(socket.receiver, &c->base, c->userData, bytes.data(),
                                             bytes.size(), complete, nullptr);
    }
};

/* A timer manager without a thread: the test fires the next timer at once, whatever its expiry. */
struct ManualTimers
{
    ZelTimerManager manager;

    ManualTimers() { ZelTimerManagerConstruct(&manager, 16, 1, ZelAllocatorGetDefault()); }
    ~ManualTimers() { ZelTimerManagerDestruct(&manager); }

    size_t Count() { return ZelHeapSize(&manager.units[0].heap); }
    /* Expiry of the earliest timer; ZEL_TIME_INFINITE when none is scheduled. */
    ZelTime NextExpiry()
    {
        return Count() ? (*ZelHeapAt(&manager.units[0].heap, 0))->expiry : ZEL_TIME_INFINITE;
    }
    /* Moves the earliest timer to the past and runs it. */
    bool FireNext()
    {
        if (!Count())
            return false;
        ZelTimer* timer = (*ZelHeapAt(&manager.units[0].heap, 0))->timer;
        ZelTimerStartAt(timer, 1);
        ZelTimerManagerExecute(&manager, 0);
        return true;
    }
};

#endif
