#include "transport/ZelTcpConnection.h"
#include "transport/ZelTcpTransport.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "tests/support/AwaitWaiter.h"
#include "transport/Platform/ZelSocketPlatform.h"
#include "transport/ZelSha1.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/tests/FakeMachine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kSecond = 1000000000LL;

/* What one side saw of one connection. */
struct Seen
{
    std::string data;
    size_t largestPiece = 0; /* of one ProcessData call */
    int connectCompletes = 0;
    bool connected = false;
    ZelStatusCode connectStatus = -1;
    int closes = 0;
    ZelStatusCode closeStatus = -1;
    std::string reportThread; /* of the last ConnectComplete or ConnectionClosed */
};

/* A receiver that records every call and lets a test hook into ProcessData and ConnectionClosed.
 * Callbacks run on the engine threads; tests wait on the condition with generous limits. */
struct Peer
{
    ZelTransportReceiver receiver; /* first: the transport hands back its address */
    ZelTransportReceiverPlugIn table;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<ZelTransportConnection*, Seen> seen;
    std::vector<ZelTransportConnection*> accepted;
    std::vector<ZelStatusCode> socketCloses;
    std::vector<std::string> socketCloseThreads;
    /* Marked by the test once their destroy returned: any call about them after that is late. */
    std::set<const void*> destroyed;
    int lateCalls = 0;
    /* Close reports (socket or connection) that have returned, hooks included: after that the
       engine thread touches the peer no more for them. */
    int closeReportsReturned = 0;
    bool refuse = false;
    std::function<void(ZelTransportConnection*, const uint8_t*, size_t)> onData;
    std::function<void(ZelTransportConnection*)> onClosed;
    std::function<void(ZelTransportConnection*)> onConnect;
    std::function<void(ZelTransportSocket*)> onSocketClosed;

    Peer()
    {
        ZelTransportReceiverPlugInConstruct(&table, NewConnection, nullptr, SocketClosed, ConnectComplete,
                                            ConnectionClosed, ProcessData, nullptr);
        receiver.plugIn = &table;
    }
    void Destroyed(const void* what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        destroyed.insert(what);
    }
    /* Mutex held. */
    void Check(const void* what) { lateCalls += destroyed.count(what) != 0; }

    static void SocketClosed(ZelTransportReceiver* r, ZelTransportSocket* s, ZelStatusCode status)
    {
        Peer* p = Of(r);
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->Check(s);
            p->socketCloses.push_back(status);
            p->socketCloseThreads.push_back(fake_machine::CurrentThreadName());
        }
        if (p->onSocketClosed)
            p->onSocketClosed(s);
        std::lock_guard<std::mutex> lock(p->mutex);
        p->closeReportsReturned++;
        p->changed.notify_all();
    }
    static Peer* Of(ZelTransportReceiver* r) { return reinterpret_cast<Peer*>(r); }

    static void* NewConnection(ZelTransportReceiver* r, ZelTransportSocket*, ZelTransportConnection* c, ZelTransport*)
    {
        Peer* p = Of(r);
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->refuse)
            return nullptr;
        p->accepted.push_back(c);
        p->seen[c];
        p->changed.notify_all();
        return p;
    }
    static void ConnectComplete(ZelTransportReceiver* r, ZelTransportConnection* c, void*, uint8_t ok,
                                ZelStatusCode status)
    {
        Peer* p = Of(r);
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->Check(c);
            Seen& s = p->seen[c];
            s.connectCompletes++;
            s.connected = ok != 0;
            s.connectStatus = status;
            s.reportThread = fake_machine::CurrentThreadName();
        }
        if (p->onConnect)
            p->onConnect(c);
        std::lock_guard<std::mutex> lock(p->mutex);
        p->changed.notify_all();
    }
    static void ConnectionClosed(ZelTransportReceiver* r, ZelTransportConnection* c, void*, ZelStatusCode status)
    {
        Peer* p = Of(r);
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->Check(c);
            Seen& s = p->seen[c];
            s.closes++;
            s.closeStatus = status;
            s.reportThread = fake_machine::CurrentThreadName();
        }
        if (p->onClosed)
            p->onClosed(c);
        std::lock_guard<std::mutex> lock(p->mutex);
        p->closeReportsReturned++;
        p->changed.notify_all();
    }
    static void ProcessData(ZelTransportReceiver* r, ZelTransportConnection* c, void*, const uint8_t* data,
                            size_t length, uint8_t, const ZelSocketPacketInfo*)
    {
        Peer* p = Of(r);
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->Check(c);
            Seen& s = p->seen[c];
            s.data.append((const char*)data, length);
            s.largestPiece = std::max(s.largestPiece, length);
        }
        if (p->onData)
            p->onData(c, data, length);
        std::lock_guard<std::mutex> lock(p->mutex);
        p->changed.notify_all();
    }

    bool WaitFor(const std::function<bool()>& done, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), done);
    }
    std::vector<ZelTransportConnection*> Accepted()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return accepted;
    }
    Seen Get(ZelTransportConnection* c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen[c];
    }
};

bool WaitUntil(const std::function<bool()>& done, int seconds = 30)
{
    for (int i = 0; i < seconds * 1000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

std::string Digest(const std::string& bytes)
{
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Digest(bytes.data(), (uint32_t)bytes.size(), digest);
    return std::string((const char*)digest, sizeof digest);
}

std::string Pattern(size_t size, uint32_t seed)
{
    std::string s(size, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        x = x * 1664525u + 1013904223u;
        s[i] = (char)(x >> 24);
    }
    return s;
}

/* A listener whose backlog is full drops further connection requests: a connect to it stays in
 * progress. */
struct FullListener
{
    ZelSocket full, fillers[2];
    ZelSocketAddress target;
    int opened = 0;

    void Open()
    {
        ZelSocketAddress loopback;
        ASSERT_NE(ZelSocketAddressConstructFromString(&loopback, "127.0.0.1:0"), nullptr);
        ASSERT_NE(ZelSocketConstructTcpBoundPlain(&full, &loopback), nullptr);
        opened++;
        ASSERT_EQ(ZelSocketListen(&full, 0), ZEL_SOCKET_STATUS_OK);
        ASSERT_EQ(ZelSocketGetLocalAddress(&full, &target), ZEL_SOCKET_STATUS_OK);
        ASSERT_NE(ZelSocketConstructTcpPlain(&fillers[0], ZEL_AF_INET), nullptr);
        opened++;
        ASSERT_EQ(ZelSocketConnect(&fillers[0], &target), ZEL_SOCKET_STATUS_OK);
        ASSERT_NE(ZelSocketConstructTcpPlain(&fillers[1], ZEL_AF_INET), nullptr);
        opened++;
        ASSERT_EQ(ZelSocketSetNonBlocking(&fillers[1]), ZEL_SOCKET_STATUS_OK);
        ZelSocketConnect(&fillers[1], &target);
    }
    ~FullListener()
    {
        if (opened > 2)
            ZelSocketClose(&fillers[1]);
        if (opened > 1)
            ZelSocketClose(&fillers[0]);
        if (opened > 0)
            ZelSocketClose(&full);
    }
};

/* Two socket timer loops, a TCP transport over both, and helpers to make sockets on loopback. */
class TcpTransportTest : public ::testing::Test
{
protected:
    ZelSocketTimerLoop loops_[2];
    ZelTcpTransport tcp_;
    ZelTransport* transport_ = nullptr;
    std::vector<ZelTransportSocket*> sockets_;
    ZelAllocator* transportAllocator_ = ZelAllocatorGetDefault();

    void SetUp() override
    {
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loops_[0], "Sockets-1", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loops_[1], "Sockets-2", 0, ZelAllocatorGetDefault()), nullptr);
        ZelSocketEngine* engines[2] = {ZelSocketTimerLoopGetSocketEngine(&loops_[0]),
                                       ZelSocketTimerLoopGetSocketEngine(&loops_[1])};
        ASSERT_NE(ZelTcpTransportConstructWithEngines(&tcp_, engines, 2, transportAllocator_), nullptr);
        transport_ = ZelTcpTransportGetTransport(&tcp_);
    }
    void TearDown() override
    {
        for (ZelTransportSocket* s : sockets_)
        {
            ZelTransportSocketStop(s);
            ZelTransportDestroySocket(transport_, s);
        }
        /* Connections finishing their close on the loop threads are done once the threads stop. */
        ZelSocketTimerLoopStop(&loops_[0]);
        ZelSocketTimerLoopStop(&loops_[1]);
        ZelTcpTransportDestruct(&tcp_);
        ZelSocketTimerLoopDestruct(&loops_[1]);
        ZelSocketTimerLoopDestruct(&loops_[0]);
        ZelTransportUninitialize();
    }

    ZelTransportAddress Loopback(uint16_t port = 0, uint16_t min = 0, uint16_t max = 65535)
    {
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, transport_, "127.0.0.1", 9), nullptr);
        a.socketAddress.port = port;
        a.minPort = min;
        a.maxPort = max;
        return a;
    }

    ZelTransportSocket* Listen(Peer* peer, ZelTransportAddress* local = nullptr)
    {
        ZelTransportAddress a = Loopback();
        ZelStatusCode status = -1;
        ZelTransportSocket* s = ZelTransportCreateSocket(transport_, local ? local : &a, &status);
        ZelTransportAddressDestruct(&a);
        EXPECT_EQ(status, ZEL_SOCKET_STATUS_OK);
        if (s == nullptr)
            return nullptr;
        EXPECT_TRUE(ZelTransportSocketStart(s, &peer->receiver, &status));
        sockets_.push_back(s);
        return s;
    }

    ZelTransportSocket* ConnectOnly(Peer* peer)
    {
        ZelStatusCode status = -1;
        ZelTransportSocket* s = ZelTransportCreateSocket(transport_, nullptr, &status);
        EXPECT_NE(s, nullptr);
        EXPECT_TRUE(ZelTransportSocketStart(s, &peer->receiver, &status));
        sockets_.push_back(s);
        return s;
    }

    uint16_t PortOf(ZelTransportSocket* s)
    {
        ZelTransportAddress a;
        EXPECT_TRUE(ZelTransportSocketGetLocalAddress(s, &a));
        uint16_t port = a.socketAddress.port;
        ZelTransportAddressDestruct(&a);
        return port;
    }

    ZelTransportConnection* Connect(ZelTransportSocket* from, uint16_t port, ZelStatusCode* status = nullptr)
    {
        ZelTransportAddress remote = Loopback(port);
        int32_t state = -1;
        ZelStatusCode code = -1;
        ZelTransportConnection* c = ZelTransportSocketCreateConnection(from, &remote, nullptr, &state, &code);
        ZelTransportAddressDestruct(&remote);
        if (status)
            *status = code;
        return c;
    }

    /* A connection from client to server, connected at both ends. */
    struct Established
    {
        ZelTransportSocket* listening = nullptr;
        ZelTransportSocket* out = nullptr;
        ZelTransportConnection* c = nullptr;
        ZelTransportConnection* accepted = nullptr;
    };
    void Establish(Peer* server, Peer* client, Established* e)
    {
        e->listening = Listen(server);
        e->out = ConnectOnly(client);
        ZelTransportConnection* c = e->c = Connect(e->out, PortOf(e->listening));
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(client->WaitFor([&] { return client->seen[c].connectCompletes == 1; }));
        ASSERT_TRUE(server->WaitFor([&] { return server->accepted.size() == 1; }));
        e->accepted = server->Accepted()[0];
    }

    /* A connection that stays connecting, with bytes queued; NULL on failure. */
    ZelTransportConnection* StalledConnect(FullListener* full, ZelTransportSocket* out)
    {
        full->Open();
        if (HasFatalFailure())
            return nullptr;
        ZelTransportConnection* c = Connect(out, full->target.port);
        if (c == nullptr)
            return nullptr;
        EXPECT_EQ(ZelTransportConnectionGetState(c), ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING);
        EXPECT_TRUE(ZelTransportConnectionSend(c, "queued", 6));
        return c;
    }

    /* A connection from out to listening, destroyed by the client while the server keeps its side
       open, so that it lingers; false when it does not. */
    bool LeaveOneLingering(Peer* server, Peer* client, ZelTransportSocket** listening,
                           ZelTransportSocket** out)
    {
        *listening = Listen(server);
        *out = ConnectOnly(client);
        ZelTransportConnection* c = Connect(*out, PortOf(*listening));
        if (!client->WaitFor([&] { return client->seen[c].connectCompletes == 1; }) ||
            !server->WaitFor([&] { return server->accepted.size() == 1; }))
            return false;
        ZelTransportSocketDestroyConnection(*out, c);
        return Lingering() == 1u;
    }

    /* Connections not yet freed, lingering ones included. */
    int32_t Connections()
    {
        ZelMutexLock(&tcp_.statisticsLock);
        int32_t n = tcp_.engines[0].connections + tcp_.engines[1].connections;
        ZelMutexUnlock(&tcp_.statisticsLock);
        return n;
    }

    static ZelTcpConnection* Record(ZelTransportConnection* connection)
    {
        return (ZelTcpConnection*)((char*)connection - offsetof(ZelTcpConnection, connection));
    }

    /* The readable condition's slot, as the engine would call it. */
    static ZelSocketListenerSlot ReadableSlot(ZelTransportConnection* connection)
    {
        ZelTcpConnection* c = Record(connection);
        ZelSocketEngine* engine = c->engine->engine;
        ZelMutexLock(&engine->lock);
        ZelSocketListenerSlot slot = c->listener.slots[ZEL_SOCKETLISTENER_CONDITION_Readable];
        ZelMutexUnlock(&engine->lock);
        return slot;
    }

    static bool WatchesReadable(ZelTransportConnection* connection)
    {
        return ReadableSlot(connection).callback.plain != NULL;
    }

    size_t Lingering()
    {
        ZelMutexLock(&tcp_.destroyedLock);
        size_t n = ZelPointerListCount(&tcp_.destroyed);
        ZelMutexUnlock(&tcp_.destroyedLock);
        return n;
    }
};

/* An address text is read to its count: a text cut from a longer string, or a buffer without a
   NUL, yields only what was counted. */
TEST_F(TcpTransportTest, AnAddressTextIsReadToItsCount)
{
    const struct
    {
        size_t length;
        bool made;
        uint16_t port;
    } cases[] = {{13, true, 443}, {15, true, 44399}, {9, true, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        ZelTransportAddress a;
        ASSERT_EQ(ZelTransportAddressConstructFromString(&a, transport_, "127.0.0.1:44399", c.length) !=
                      nullptr,
                  c.made);
        EXPECT_EQ(a.socketAddress.port, c.port);
        ZelTransportAddressDestruct(&a);
    }
    /* Unterminated: the byte after the count lies outside the buffer. */
    const char loopback[9] = {'1', '2', '7', '.', '0', '.', '0', '.', '1'};
    ZelTransportAddress a;
    ASSERT_NE(ZelTransportAddressConstructFromString(&a, transport_, loopback, sizeof loopback), nullptr);
    EXPECT_EQ(a.socketAddress.port, 0);
    ZelTransportAddressDestruct(&a);
}

TEST_F(TcpTransportTest, EchoesManyConcurrentConnectionsWithoutLossOrReordering)
{
    Peer server, client;
    server.onData = [](ZelTransportConnection* c, const uint8_t* data, size_t length) {
        ASSERT_TRUE(ZelTransportConnectionSend(c, data, length));
    };
    ZelTransportSocket* listening = Listen(&server);
    ASSERT_NE(listening, nullptr);
    uint16_t port = PortOf(listening);
    ZelTransportSocket* out = ConnectOnly(&client);

    const int kConnections = 16;
    std::vector<ZelTransportConnection*> connections;
    std::vector<std::string> payloads;
    for (int i = 0; i < kConnections; ++i)
    {
        ZelTransportConnection* c = Connect(out, port);
        ASSERT_NE(c, nullptr);
        connections.push_back(c);
        /* Written before the connect completes: queued, then sent in pieces of assorted sizes. */
        payloads.push_back(Pattern(64 * 1024 * (size_t)(1 + i % 4) + (size_t)i * 777, (uint32_t)i));
        const std::string& p = payloads.back();
        for (size_t at = 0; at < p.size();)
        {
            size_t n = std::min(p.size() - at, (size_t)(1 + (at * 7919) % 50000));
            ZelTransportBuffer pieces[2] = {{p.data() + at, n / 2}, {p.data() + at + n / 2, n - n / 2}};
            ASSERT_TRUE(ZelTransportConnectionSendMsg(c, pieces, 2));
            at += n;
        }
    }
    ASSERT_TRUE(client.WaitFor([&] {
        for (int i = 0; i < kConnections; ++i)
            if (client.seen[connections[i]].data.size() < payloads[i].size())
                return false;
        return true;
    })) << "echo incomplete";
    uint64_t total = 0;
    for (int i = 0; i < kConnections; ++i)
    {
        Seen s = client.Get(connections[i]);
        EXPECT_EQ(s.connectCompletes, 1);
        EXPECT_TRUE(s.connected);
        EXPECT_EQ(s.data.size(), payloads[i].size());
        EXPECT_TRUE(Digest(s.data) == Digest(payloads[i])) << "connection " << i;
        /* The receiver gets the stream in reads of at most 1024 bytes. */
        EXPECT_LE(s.largestPiece, 1024u) << "connection " << i;
        total += payloads[i].size();
    }
    EXPECT_EQ(server.Accepted().size(), (size_t)kConnections);
    for (ZelTransportConnection* c : server.Accepted())
        EXPECT_LE(server.Get(c).largestPiece, 1024u);
    /* The counters move just after the bytes are handed on or written, so the last ones may still
       be on their way when the echo is complete. */
    auto settled = [&](uint64_t (*read)(ZelTcpTransport*)) {
        for (int i = 0; i < 1000 && read(&tcp_) != 2 * total; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read(&tcp_);
    };
    EXPECT_EQ(settled(ZelTcpTransportGetBytesSent), 2 * total);
    EXPECT_EQ(settled(ZelTcpTransportGetBytesReceived), 2 * total);
    /* Sixteen busy connections on two engines: both carry some. */
    EXPECT_GT(tcp_.engines[0].connections, 0);
    EXPECT_GT(tcp_.engines[1].connections, 0);

    for (ZelTransportConnection* c : connections)
        ZelTransportSocketDestroyConnection(out, c);
    ASSERT_TRUE(server.WaitFor([&] {
        for (ZelTransportConnection* c : server.accepted)
            if (server.seen[c].closes == 0)
                return false;
        return true;
    }));
    for (ZelTransportConnection* c : server.Accepted())
    {
        EXPECT_EQ(server.Get(c).closeStatus, ZEL_SOCKET_STATUS_OK);
        ZelTransportSocketDestroyConnection(listening, c);
    }
    EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0; })) << "graceful closes never finished";
}

/* Out of descriptors, a listener cannot accept and stays readable: the waiting peer is taken and
   closed, instead of the engine calling the listener again and again while the peer waits. Another
   thread of the program takes a descriptor that comes free just after the first peer is shed: the
   listener still sheds the others. */
TEST_F(TcpTransportTest, OutOfDescriptorsTheWaitingPeerIsClosedInsteadOfSpinning)
{
    std::atomic<int> taken{-1};
    ZelTestHookScope other("ZelSocketPlatformAccept", [&] { taken = open("/dev/null", O_RDONLY | O_CLOEXEC); });
    Peer server;
    ZelTransportSocket* listener = Listen(&server);
    ASSERT_NE(listener, nullptr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PortOf(listener));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int kPeers = 3;
    int peers[kPeers];
    for (int& fd : peers)
        ASSERT_GE(fd = socket(AF_INET, SOCK_STREAM, 0), 0);

    /* No descriptor left: the lowest free one is the limit. */
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit none = old;
    none.rlim_cur = (rlim_t)lowest;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    for (int fd : peers)
        EXPECT_EQ(connect(fd, (sockaddr*)&to, sizeof to), 0);
    auto accepted = [&] {
        std::lock_guard<std::mutex> lock(server.mutex);
        return server.accepted.size();
    };
    int closed = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         (size_t)closed + accepted() < (size_t)kPeers && std::chrono::steady_clock::now() < until;)
    {
        closed = 0;
        for (int fd : peers)
        {
            pollfd p{fd, POLLIN, 0};
            char c;
            closed += poll(&p, 1, 100) == 1 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
        }
    }
    const size_t acceptedWithout = accepted();
    if (taken >= 0)
        close(taken);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    /* Another thread may close a descriptor of its own meanwhile, and a peer then gets its place. */
    EXPECT_GE(closed, 1);
    EXPECT_EQ((size_t)closed + acceptedWithout, (size_t)kPeers);
    for (int fd : peers)
        close(fd);

    /* With descriptors again, the listener accepts as before. */
    int late = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(late, (sockaddr*)&to, sizeof to), 0);
    EXPECT_TRUE(server.WaitFor([&] { return server.accepted.size() == acceptedWithout + 1; }));
    close(late);
    EXPECT_TRUE(server.WaitFor([&] { return server.closeReportsReturned == (int)server.accepted.size(); }));
    for (ZelTransportConnection* c : server.Accepted())
        ZelTransportSocketDestroyConnection(listener, c);
}

TEST_F(TcpTransportTest, ClientHalfClosesAndStillReceivesTheReply)
{
    Peer server, client;
    server.onClosed = [](ZelTransportConnection* c) {
        /* The peer finished sending; this side answers and closes in turn. */
        ZelTransportConnectionSend(c, "reply", 5);
        ZelTransportConnectionShutDown(c);
    };
    ZelTransportSocket* listening = Listen(&server);
    ZelTransportSocket* out = ConnectOnly(&client);
    ZelTransportConnection* c = Connect(out, PortOf(listening));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelTransportConnectionSend(c, "request", 7));
    ZelTransportConnectionShutDown(c);
    EXPECT_FALSE(ZelTransportConnectionSend(c, "late", 4));

    ASSERT_TRUE(client.WaitFor([&] { return client.seen[c].closes == 1; }));
    Seen s = client.Get(c);
    EXPECT_EQ(s.data, "reply");
    EXPECT_EQ(s.closeStatus, ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(ZelTransportConnectionGetState(c), ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
    ASSERT_EQ(server.Accepted().size(), 1u);
    ZelTransportConnection* accepted = server.Accepted()[0];
    EXPECT_EQ(server.Get(accepted).data, "request");

    /* Both directions are finished: destroying frees at once, with nothing left to linger. */
    ZelTransportSocketDestroyConnection(out, c);
    ZelTransportSocketDestroyConnection(listening, accepted);
    EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0; }));
}

TEST_F(TcpTransportTest, ServerDestroyDeliversQueuedBytesThenTheClose)
{
    Peer server, client;
    std::string big = Pattern(3 * 1024 * 1024, 7);
    server.onData = [&](ZelTransportConnection* c, const uint8_t*, size_t) {
        /* Destroyed from inside its own receiver call: the call returns first, the bytes still go out. */
        ZelTransportConnectionSend(c, big.data(), big.size());
        ZelTransportSocketDestroyConnection(sockets_[0], c);
    };
    ZelTransportSocket* listening = Listen(&server);
    ZelTransportSocket* out = ConnectOnly(&client);
    ZelTransportConnection* c = Connect(out, PortOf(listening));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelTransportConnectionSend(c, "go", 2));

    ASSERT_TRUE(client.WaitFor([&] { return client.seen[c].closes == 1; }));
    Seen s = client.Get(c);
    EXPECT_EQ(s.data.size(), big.size());
    EXPECT_TRUE(Digest(s.data) == Digest(big));
    EXPECT_EQ(s.closeStatus, ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(Lingering(), 1u) << "the server side waits for the client's close";
    ZelTransportSocketDestroyConnection(out, c);
    EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0; }));
}

TEST_F(TcpTransportTest, ConnectFailureIsReportedWithItsStatus)
{
    Peer client;
    /* A port bound without listening refuses; held, it cannot become the connection's own source
     * port, where a connect to a free port now and then meets itself and succeeds. */
    ZelSocketAddress loopback;
    ASSERT_NE(ZelSocketAddressConstructFromString(&loopback, "127.0.0.1:0"), nullptr);
    ZelSocket refusing;
    ASSERT_NE(ZelSocketConstructTcpBoundPlain(&refusing, &loopback), nullptr);
    ZelSocketAddress bound;
    ASSERT_EQ(ZelSocketGetLocalAddress(&refusing, &bound), ZEL_SOCKET_STATUS_OK);
    uint16_t port = bound.port;
    struct Closer
    {
        ZelSocket* socket;
        ~Closer() { ZelSocketClose(socket); }
    } closer{&refusing};

    ZelTransportSocket* out = ConnectOnly(&client);
    ZelStatusCode status = -1;
    ZelTransportConnection* c = Connect(out, port, &status);
    if (c == nullptr)
    {
        EXPECT_EQ(status, ZEL_SOCKET_STATUS_CONNECTION_REFUSED);
        return;
    }
    ASSERT_TRUE(client.WaitFor([&] { return client.seen[c].connectCompletes == 1; }));
    Seen s = client.Get(c);
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.connectStatus, ZEL_SOCKET_STATUS_CONNECTION_REFUSED);
    EXPECT_FALSE(ZelTransportConnectionSend(c, "x", 1));
    ZelTransportSocketDestroyConnection(out, c);
    EXPECT_EQ(Lingering(), 0u) << "a failed connection is freed at once";

    ZelTransportAddress none;
    ZelTransportAddressConstruct(&none, transport_);
    int32_t state = -1;
    EXPECT_EQ(ZelTransportSocketCreateConnection(out, &none, nullptr, &state, &status), nullptr);
    EXPECT_EQ(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
    EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
    ZelTransportAddressDestruct(&none);
}

/* Bytes queued before the connect completed can never go once the connect is given up. */
TEST_F(TcpTransportTest, DestroyWhileConnectingFreesAtOnceWithBytesQueued)
{
    FullListener full;
    Peer client;
    ZelTransportSocket* out = ConnectOnly(&client);
    ZelTransportConnection* c = StalledConnect(&full, out);
    ASSERT_NE(c, nullptr);
    ZelTransportSocketDestroyConnection(out, c);
    EXPECT_EQ(Lingering(), 0u);
    EXPECT_EQ(Connections(), 0);
    EXPECT_EQ(client.Get(c).connectCompletes, 0);
}

TEST_F(TcpTransportTest, RefusedInboundConnectionGetsNoFurtherCalls)
{
    Peer server, client;
    server.refuse = true;
    ZelTransportSocket* listening = Listen(&server);
    ZelTransportSocket* out = ConnectOnly(&client);
    ZelTransportConnection* c = Connect(out, PortOf(listening));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(client.WaitFor([&] { return client.seen[c].closes == 1; }));
    EXPECT_TRUE(client.Get(c).connected);
    EXPECT_TRUE(server.Accepted().empty());
    ZelTransportSocketDestroyConnection(out, c);
    EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0; }));
}

TEST_F(TcpTransportTest, LingeringConnectionIsForcedWhenTheNextConnectionIsMade)
{
    /* The server never closes its side, so the client's destroy lingers. */
    Peer server, client;
    ZelTransportSocket *listening, *out;
    ASSERT_TRUE(LeaveOneLingering(&server, &client, &listening, &out));
    {
        /* Only the peer's close, and maybe the flush of the sending side, are still awaited. */
        ZelMutexLock(&tcp_.destroyedLock);
        ZelTcpConnection* lingering = (ZelTcpConnection*)ZelListBegin(&tcp_.destroyed)->element;
        ZelMutexUnlock(&tcp_.destroyedLock);
        ZelMutexLock(&lingering->lock);
        uint32_t flags = lingering->waitFlags;
        ZelMutexUnlock(&lingering->lock);
        EXPECT_EQ(flags & ~(uint32_t)ZEL_TCPCONNECTION_WAIT_SenderClosed,
                  (uint32_t)(ZEL_TCPCONNECTION_WAIT_Destroyed | ZEL_TCPCONNECTION_WAIT_ConnectHandled));
    }

    struct Warnings
    {
        std::mutex mutex;
        std::vector<std::string> lines;
        static void Capture(ZelLogListener* l, const ZelLogRecord* r)
        {
            Warnings* w = static_cast<Warnings*>(l->userData);
            std::lock_guard<std::mutex> lock(w->mutex);
            w->lines.push_back(r->message);
        }
    } warnings;
    ZelLogListener listener;
    ZelLogListenerConstruct(&listener, Warnings::Capture, &warnings, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener, "=warning@ZelTransport", ZEL_FALSE));
    ASSERT_TRUE(ZelLogAddListener(&listener));

    ZelTransportConnection* next = Connect(out, PortOf(listening));
    EXPECT_EQ(Lingering(), 1u) << "younger than the linger time";
    /* Completions are awaited before each destroy, so none can still be running when the test ends. */
    ASSERT_TRUE(client.WaitFor([&] { return client.seen[next].connectCompletes == 1; }));
    ZelTransportSocketDestroyConnection(out, next);

    /* Age the oldest lingering connection past the limit. */
    ZelMutexLock(&tcp_.destroyedLock);
    ZelTcpConnection* old = (ZelTcpConnection*)ZelListBegin(&tcp_.destroyed)->element;
    old->destroyTime -= 11 * kSecond;
    ZelMutexUnlock(&tcp_.destroyedLock);
    ZelTransportConnection* third = Connect(out, PortOf(listening));
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);

    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_NE(warnings.lines[0].find("Graceful shutdown with 127.0.0.1:"), std::string::npos) << warnings.lines[0];
    EXPECT_NE(warnings.lines[0].find("failed. Remote end left open. Closing connection"), std::string::npos);
    ASSERT_TRUE(client.WaitFor([&] { return client.seen[third].connectCompletes == 1; }));
    ZelTransportSocketDestroyConnection(out, third);
    ASSERT_TRUE(server.WaitFor([&] { return server.accepted.size() == 3; }));
    for (ZelTransportConnection* a : server.Accepted())
        ZelTransportSocketDestroyConnection(listening, a);
}

/* A non-blocking socket may be reported readable and then have nothing to read: that is no end of
   stream, and the connection goes on carrying data. */
TEST_F(TcpTransportTest, ReadableWakeWithNothingToReadLeavesTheConnectionOpen)
{
    Peer server, client;
    Established e;
    ASSERT_NO_FATAL_FAILURE(Establish(&server, &client, &e));
    ZelTransportSocket *listening = e.listening, *out = e.out;
    ZelTransportConnection *c = e.c, *accepted = e.accepted;

    /* Nothing was sent, so the engine thread has no readable report of its own to make meanwhile. */
    ZelSocketListenerSlot readable = ReadableSlot(c);
    ASSERT_NE(readable.callback.plain, nullptr);
    readable.callback.plain(&Record(c)->listener, readable.userData);
    EXPECT_EQ(client.Get(c).closes, 0);
    EXPECT_EQ(ZelTransportConnectionGetState(c), ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);
    EXPECT_TRUE(WatchesReadable(c));

    ASSERT_TRUE(ZelTransportConnectionSend(accepted, "after", 5));
    EXPECT_TRUE(client.WaitFor([&] { return client.seen[c].data == "after"; }));
    ZelTransportSocketDestroyConnection(out, c);
    ZelTransportSocketDestroyConnection(listening, accepted);
}

/* Once a destroy on the user's thread has begun, bytes and the end of the stream that arrive are
   taken from the socket but reach the receiver no more, even before the destroy stops the calls. */
TEST_F(TcpTransportTest, NothingReachesTheReceiverOnceADestroyHasBegun)
{
    ZEL_TEST_NEEDS_HOOKS();
    Peer server, client;
    Established e;
    ASSERT_NO_FATAL_FAILURE(Establish(&server, &client, &e));
    ZelTransportSocket *listening = e.listening, *out = e.out;
    ZelTransportConnection *c = e.c, *accepted = e.accepted;

    bool bothRead = false;
    {
        ZelTestHookScope destroying("ZelTcpSocketDestroyConnection_Destroying",
                                    [&]
                                    {
                                        client.Destroyed(c);
                                        EXPECT_TRUE(ZelTransportConnectionSend(accepted, "late", 4));
                                        ZelTransportConnectionShutDown(accepted);
                                        /* The end of the stream, read after the bytes, ends the watch. */
                                        bothRead = WaitUntil([&] { return !WatchesReadable(c); });
                                    });
        ZelTransportSocketDestroyConnection(out, c);
    }
    EXPECT_TRUE(bothRead);
    Seen s = client.Get(c);
    EXPECT_EQ(s.data, "");
    EXPECT_EQ(s.closes, 0);
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        EXPECT_EQ(client.lateCalls, 0);
    }
    ZelTransportSocketDestroyConnection(listening, accepted);
    EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0; }));
}

/* A receiver may hand an accepted connection to another thread the moment it hears of it, and that
   thread may send at once, more than the socket takes, so that the sender watches the socket for
   room. The watch must not be set on a listener that the engine is taking in meanwhile: the engine
   would never look for room, and the rest of the bytes would never go. */
TEST_F(TcpTransportTest, AnAcceptedConnectionMaySendFromAnotherThreadAtOnce)
{
    ZEL_TEST_NEEDS_HOOKS();
    Peer server, client;
    ZelTransportSocket* listening = Listen(&server);
    ZelTransportSocket* out = ConnectOnly(&client);
    const std::string big = Pattern(8 * 1024 * 1024, 5);

    std::mutex mutex;
    std::condition_variable changed;
    ZelTransportConnection* announced = nullptr;
    bool sent = false, unattached = false;
    const std::thread::id test = std::this_thread::get_id();
    auto waitFor = [&](const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    };
    auto set = [&](const std::function<void()>& change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    };
    ZelTransportConnection* c = nullptr;
    {
        ZelTestHookScope hooks({
            /* The accept goes on once this thread has sent, or has found the listener unattached. */
            {"ZelTcpSocketOnAccept_Announced",
             [&]
             {
                 set([&] { announced = server.Accepted().at(0); });
                 waitFor([&] { return sent || unattached; });
             }},
            /* Then the engine takes the listener in before this thread's watch is set. */
            {"ZelSocketListenerSetCallback_Unattached",
             [&]
             {
                 if (std::this_thread::get_id() != test)
                     return;
                 set([&] { unattached = true; });
                 ZelTcpConnection* record = Record(announced);
                 WaitUntil(
                     [&]
                     {
                         ZelMutexLock(&record->engine->engine->lock);
                         bool taken = record->listener.registered != 0;
                         ZelMutexUnlock(&record->engine->engine->lock);
                         return taken;
                     },
                     10);
             },
             true},
        });
        c = Connect(out, PortOf(listening));
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(waitFor([&] { return announced != nullptr; }));
        EXPECT_TRUE(ZelTransportConnectionSend(announced, big.data(), big.size()));
        set([&] { sent = true; });
    }
    EXPECT_TRUE(client.WaitFor([&] { return client.seen[c].data.size() == big.size(); }, 30))
        << client.Get(c).data.size() << " of " << big.size() << " bytes arrived";
    EXPECT_TRUE(Digest(client.Get(c).data) == Digest(big));
    ZelTransportSocketDestroyConnection(out, c);
    ZelTransportSocketDestroyConnection(listening, announced);
}

/* The transport's own memory runs out while a lingering connection expires. */
class TcpTransportNoMemoryTest : public TcpTransportTest
{
  protected:
    ZelTestAllocator memory_;
    TcpTransportNoMemoryTest() { transportAllocator_ = memory_.get(); }
};

TEST_F(TcpTransportNoMemoryTest, AnExpiringConnectionIsFreedWhenNothingCanBeAllocated)
{
    Peer server, client;
    ZelTransportSocket *listening, *out;
    ASSERT_TRUE(LeaveOneLingering(&server, &client, &listening, &out));
    int32_t before = Connections();

    memory_.FailNow();
    ZelTcpTransportExpireConnections(&tcp_, ZEL_TRUE);
    memory_.Heal();
    EXPECT_EQ(Lingering(), 0u);
    EXPECT_EQ(Connections(), before - 1) << "the expired connection was never freed";
    for (ZelTransportConnection* a : server.Accepted())
        ZelTransportSocketDestroyConnection(listening, a);
}

TEST_F(TcpTransportTest, PortRangeIsSearchedFromARandomStartAndWraps)
{
    Peer peer;
    /* Three consecutive free ports, all taken by plain listeners first. */
    std::vector<ZelSocket> busy;
    uint16_t first = 0;
    for (int attempt = 0; attempt < 50 && busy.size() < 3; ++attempt)
    {
        for (ZelSocket& s : busy)
            ZelSocketClose(&s);
        busy.clear();
        ZelSocketAddress any;
        ZelSocketAddressConstructFromString(&any, "127.0.0.1:0");
        ZelSocket s;
        ASSERT_NE(ZelSocketConstructTcpListener(&s, &any), nullptr);
        ZelSocketAddress bound;
        ZelSocketGetLocalAddress(&s, &bound);
        busy.push_back(s);
        first = bound.port;
        if (first > 65533)
            continue;
        for (uint16_t p = first + 1; p <= first + 2; ++p)
        {
            ZelSocketAddress next = bound;
            next.port = p;
            if (ZelSocketConstructTcpListener(&s, &next) == nullptr)
                break;
            busy.push_back(s);
        }
    }
    ASSERT_EQ(busy.size(), 3u);

    ZelTransportAddress range = Loopback(0, first, (uint16_t)(first + 2));
    ZelStatusCode status = -1;
    EXPECT_EQ(ZelTransportCreateSocket(transport_, &range, &status), nullptr);
    EXPECT_EQ(status, ZEL_SOCKET_STATUS_ADDRESS_IN_USE);

    /* Free the middle one: whatever the random start, the search reaches it. */
    ZelSocketClose(&busy[1]);
    ZelTransportSocket* s = ZelTransportCreateSocket(transport_, &range, &status);
    ASSERT_NE(s, nullptr);
    sockets_.push_back(s);
    EXPECT_EQ(PortOf(s), first + 1);
    ZelSocketClose(&busy[0]);
    ZelSocketClose(&busy[2]);
    ZelTransportAddressDestruct(&range);
}

TEST_F(TcpTransportTest, ActiveModeAddressGivesAConnectOnlySocket)
{
    ZelTransportAddress act = Loopback();
    act.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
    act.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    ZelStatusCode status = -1;
    ZelTransportSocket* s = ZelTransportCreateSocket(transport_, &act, &status);
    ASSERT_NE(s, nullptr);
    sockets_.push_back(s);
    EXPECT_TRUE(((ZelTcpSocket*)s)->connectOnly);
    ZelTransportAddress local;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(s, &local));
    EXPECT_EQ(local.connectionMode, ZEL_TRANSPORT_CONNECTION_MODE_ACT);
    EXPECT_TRUE(local.flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE);
    ZelTransportAddressDestruct(&local);
    int32_t dscp = 0;
    EXPECT_FALSE(ZelTransportSocketGetDscp(s, &dscp));
    EXPECT_TRUE(ZelTransportSocketSetDscp(s, 46));
    EXPECT_TRUE(ZelTransportSocketGetDscp(s, &dscp));
    EXPECT_EQ(dscp, 46);

    /* Passive and simultaneous-open modes listen. */
    act.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_PASS;
    ZelTransportSocket* pass = ZelTransportCreateSocket(transport_, &act, &status);
    ASSERT_NE(pass, nullptr);
    sockets_.push_back(pass);
    EXPECT_FALSE(((ZelTcpSocket*)pass)->connectOnly);
    EXPECT_NE(PortOf(pass), 0);
    ZelTransportAddressDestruct(&act);
}

/* The engine calls the accept when the listening socket was readable, but a peer that reset in
 * between leaves nothing to accept: the accept fails at once with its log line instead of holding
 * the engine thread until the next peer comes. Called here with nothing pending; should it block,
 * a connection releases it. */
TEST_F(TcpTransportTest, AcceptFindingNothingPendingReturnsInsteadOfWaitingForAPeer)
{
    ZelTransportAddress local = Loopback();
    ZelStatusCode status = -1;
    ZelTransportSocket* s = ZelTransportCreateSocket(transport_, &local, &status);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(s, nullptr);
    sockets_.push_back(s);
    ZelLogCapture log(ZelTransportGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    std::atomic<bool> returned{false};
    std::thread engine(
        [&]
        {
            ZelTcpSocketOnAccept_(nullptr, s);
            returned = true;
        });
    bool returnedAtOnce = WaitUntil([&] { return returned.load(); });
    if (!returnedAtOnce)
    {
        int release = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(PortOf(s));
        connect(release, (sockaddr*)&to, sizeof to);
        engine.join();
        close(release);
    }
    else
        engine.join();
    EXPECT_TRUE(returnedAtOnce);
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(lines, std::vector<std::string>{std::string("Accept failed. ") +
                                              ZelSocketStatusName(ZEL_SOCKET_STATUS_WOULD_BLOCK)});
}

/* A simultaneous-open socket listens as a passive one does and connects as any bound socket does,
 * from a port of the system's choice: two of them reach each other both ways with two connections,
 * and no other socket can take a listening port, even one that asks to share it. */
TEST_F(TcpTransportTest, SimultaneousOpenListensAndConnectsAsAnyOtherSocket)
{
    Peer us, them;
    ZelTransportAddress so = Loopback();
    so.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_SO;
    so.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    ZelTransportSocket* mine = Listen(&us, &so);
    ZelTransportSocket* theirs = Listen(&them, &so);
    ZelTransportAddressDestruct(&so);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_FALSE(((ZelTcpSocket*)mine)->connectOnly);

    int intruder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(intruder, 0);
    int on = 1;
    ASSERT_EQ(setsockopt(intruder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    ASSERT_EQ(setsockopt(intruder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(PortOf(mine));
    EXPECT_NE(bind(intruder, (sockaddr*)&at, sizeof at), 0);
    close(intruder);

    /* Each way: the listener accepts a connection from some other port of the connecting side. */
    struct Way
    {
        ZelTransportSocket* from;
        Peer* fromPeer;
        ZelTransportSocket* to;
        Peer* toPeer;
    };
    std::vector<std::pair<ZelTransportSocket*, ZelTransportConnection*>> opened;
    for (Way way : {Way{theirs, &them, mine, &us}, Way{mine, &us, theirs, &them}})
    {
        ZelStatusCode status = -1;
        ZelTransportConnection* c = Connect(way.from, PortOf(way.to), &status);
        ASSERT_NE(c, nullptr) << ZelSocketStatusName(status);
        opened.push_back({way.from, c});
        ASSERT_TRUE(way.fromPeer->WaitFor([&] { return way.fromPeer->seen[c].connectCompletes == 1; }));
        ASSERT_TRUE(way.fromPeer->Get(c).connected);
        ASSERT_TRUE(way.toPeer->WaitFor([&] { return way.toPeer->accepted.size() == 1; }));
        ZelTransportConnection* accepted = way.toPeer->Accepted()[0];
        opened.push_back({way.to, accepted});
        ZelTransportAddress local, remote;
        ASSERT_TRUE(ZelTransportConnectionGetLocalAddress(c, &local));
        ASSERT_TRUE(ZelTransportConnectionGetRemoteAddress(accepted, &remote));
        EXPECT_NE(local.socketAddress.port, PortOf(way.from));
        EXPECT_EQ(remote.socketAddress.port, local.socketAddress.port);
        ZelTransportAddressDestruct(&remote);
        ZelTransportAddressDestruct(&local);
        EXPECT_TRUE(ZelTransportConnectionSend(c, "ping", 4));
        ASSERT_TRUE(way.toPeer->WaitFor([&] { return way.toPeer->seen[accepted].data == "ping"; }));
    }
    for (auto& [socket, connection] : opened)
        ZelTransportSocketDestroyConnection(socket, connection);
}

/* The server here is not the transport's, so the connections' watches of their loopback address
 * are the only ones: each close on an engine thread may stop the shared interface watcher just as
 * the next connect starts it again. */
TEST_F(TcpTransportTest, ConnectionsOpenedAndClosedInQuickSuccessionAllConnect)
{
    ZelSocketAddress loopback;
    ASSERT_NE(ZelSocketAddressConstructFromString(&loopback, "127.0.0.1:0"), nullptr);
    ZelSocket server;
    ASSERT_NE(ZelSocketConstructTcpListener(&server, &loopback), nullptr);
    ZelSocketAddress target;
    ASSERT_EQ(ZelSocketGetLocalAddress(&server, &target), ZEL_SOCKET_STATUS_OK);
    const int kConnections = 200;
    /* Accepts and closes at once: the client's end of the close races its next connect. */
    std::thread closer([&] {
        for (int i = 0; i < kConnections; ++i)
        {
            ZelSocket accepted;
            ZelStatusCode status = -1;
            if (ZelSocketAcceptPlain(&accepted, &server, nullptr, &status) == nullptr)
                return;
            ZelSocketClose(&accepted);
        }
    });

    Peer client;
    ZelTransportSocket* out = ConnectOnly(&client);
    std::vector<ZelTransportConnection*> connections;
    for (int i = 0; i < kConnections; ++i)
    {
        ZelStatusCode status = -1;
        ZelTransportConnection* c = Connect(out, target.port, &status);
        if (c == nullptr)
        {
            ADD_FAILURE() << "connection " << i << ": " << ZelSocketStatusName(status);
            break;
        }
        connections.push_back(c);
        EXPECT_TRUE(client.WaitFor([&] { return client.seen[c].connectCompletes == 1; }));
        EXPECT_TRUE(client.Get(c).connected) << "connection " << i;
    }
    if ((int)connections.size() < kConnections)
        ZelSocketShutdown(&server, ZEL_SHUTDOWN_BOTH); /* wakes the closer from its accept */
    closer.join();
    ASSERT_TRUE(client.WaitFor([&] {
        for (ZelTransportConnection* c : connections)
            if (client.seen[c].closes == 0)
                return false;
        return true;
    }));
    for (ZelTransportConnection* c : connections)
        ZelTransportSocketDestroyConnection(out, c);
    ZelSocketClose(&server);
    EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0; }));
}

/* The receiver calls of an outbound connection, and what makes each happen. */
enum class Call
{
    ConnectComplete,
    ProcessData,
    ConnectionClosed
};

const char* CallName(Call call)
{
    return call == Call::ConnectComplete ? "ConnectComplete"
           : call == Call::ProcessData   ? "ProcessData"
                                         : "ConnectionClosed";
}

class TcpDestroyDuringCallTest : public TcpTransportTest
{
protected:
    /* Sets the hook on the call under test, connects, and makes the server side cause that call.
     * The accept may run on the thread that the hook holds up: a connect completion does not wait. */
    ZelTransportConnection* Provoke(Call call, Peer* server, Peer* client, ZelTransportSocket* listening,
                                    ZelTransportSocket* out, std::function<void(ZelTransportConnection*)> hook)
    {
        if (call == Call::ConnectComplete)
            client->onConnect = hook;
        else if (call == Call::ProcessData)
            client->onData = [hook](ZelTransportConnection* c, const uint8_t*, size_t) { hook(c); };
        else
            client->onClosed = hook;
        ZelTransportConnection* c = Connect(out, PortOf(listening));
        EXPECT_NE(c, nullptr);
        if (call == Call::ProcessData)
            EXPECT_TRUE(ZelTransportConnectionSend(Accepted(server), "ping", 4));
        else if (call == Call::ConnectionClosed)
            ZelTransportConnectionShutDown(Accepted(server));
        return c;
    }

    ZelTransportConnection* Accepted(Peer* server)
    {
        EXPECT_TRUE(server->WaitFor([&] { return server->accepted.size() == 1; }));
        return server->Accepted().at(0);
    }

    /* Runs the body once per call, each with fresh peers and sockets, then finishes as below. */
    void ForEachCall(const std::function<void(Call, Peer*, Peer*, ZelTransportSocket*, ZelTransportSocket*)>& body)
    {
        for (Call call : {Call::ConnectComplete, Call::ProcessData, Call::ConnectionClosed})
        {
            SCOPED_TRACE(CallName(call));
            Peer server, client;
            ZelTransportSocket* listening = Listen(&server);
            ZelTransportSocket* out = ConnectOnly(&client);
            body(call, &server, &client, listening, out);
            Finish(&server, &client, listening, out);
        }
    }

    /* After the client's destroy: the server sends and closes; the client hears nothing of it, both
     * connections finish their close and are freed, and the sockets go before their peers do. */
    void Finish(Peer* server, Peer* client, ZelTransportSocket* listening, ZelTransportSocket* out)
    {
        ZelTransportConnection* accepted = Accepted(server);
        ZelTransportConnectionSend(accepted, "late", 4);
        ZelTransportSocketDestroyConnection(listening, accepted);
        EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0 && Connections() == 0; }))
            << Lingering() << " lingering, " << Connections() << " not freed";
        {
            std::lock_guard<std::mutex> lock(client->mutex);
            EXPECT_EQ(client->lateCalls, 0);
        }
        for (ZelTransportSocket* s : {listening, out})
        {
            ZelTransportSocketStop(s);
            ZelTransportDestroySocket(transport_, s);
            sockets_.erase(std::find(sockets_.begin(), sockets_.end(), s));
        }
    }
};

/* The destroy returns inside the call; the connection is finished once the call has returned. */
TEST_F(TcpDestroyDuringCallTest, FromInsideItsOwnCall)
{
    ForEachCall([&](Call call, Peer* server, Peer* client, ZelTransportSocket* listening, ZelTransportSocket* out) {
        std::atomic<int> destroys{0};
        ZelTransportConnection* c = Provoke(call, server, client, listening, out, [&, client](ZelTransportConnection* x) {
            ZelTransportSocketDestroyConnection(out, x);
            /* Deferred to this call's return, with the destroy itself already noted. */
            ZelTcpConnection* record = Record(x);
            ZelMutexLock(&record->lock);
            EXPECT_EQ(record->destroyState, ZEL_TCPCONNECTION_DESTROY_Deferred);
            EXPECT_NE(record->waitFlags & ZEL_TCPCONNECTION_WAIT_Destroyed, 0u);
            ZelMutexUnlock(&record->lock);
            client->Destroyed(x);
            destroys++;
        });
        ASSERT_TRUE(WaitUntil([&] { return destroys.load() == 1; }));
        EXPECT_EQ(client->Get(c).connectCompletes, 1);
    });
}

/* A destroy on the user's thread returns only once the call in progress has returned. */
TEST_F(TcpDestroyDuringCallTest, FromAnotherThreadWaitsForTheCallInProgress)
{
    ForEachCall([&](Call call, Peer* server, Peer* client, ZelTransportSocket* listening, ZelTransportSocket* out) {
        std::mutex mutex;
        std::condition_variable changed;
        ZelTcpConnection* inside = nullptr;
        std::atomic<bool> sawWaiter{false}, returned{false};
        std::atomic<int> calls{0};
        ZelTransportConnection* c =
            Provoke(call, server, client, listening, out, [&](ZelTransportConnection* x) {
                if (calls++ > 0)
                    return;
                ZelTcpConnection* record = (ZelTcpConnection*)((char*)x - offsetof(ZelTcpConnection, connection));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    inside = record;
                }
                changed.notify_all();
                /* Returns only once the destroy waits for this call. */
                sawWaiter = AwaitWaiter([&] { return ZelCallbackGuardGetWaiterCount(&record->guard); });
                returned = true;
            });
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside != nullptr; }));
        }
        ZelTransportSocketDestroyConnection(out, c);
        EXPECT_TRUE(returned.load());
        client->Destroyed(c);
        EXPECT_TRUE(sawWaiter.load());
        EXPECT_EQ(calls.load(), 1);
    });
}

TEST(TcpEngineTest, DecayHalvesPerWholePeriodAndChoiceBreaksTiesInOrder)
{
    struct Case
    {
        ZelTime elapsed;
        uint32_t packets, bytes;
        ZelTime advanced;
    };
    const Case cases[] = {
        {4 * kSecond, 1000, 64000, 0},
        {12 * kSecond, 250, 16000, 10 * kSecond},
        {31 * 5 * kSecond + 1, 0, 0, 155 * kSecond},
        {32 * 5 * kSecond, 0, 0, 160 * kSecond},
    };
    ZelMutex statisticsLock;
    ASSERT_NE(ZelMutexConstruct(&statisticsLock), nullptr);
    for (const Case& c : cases)
    {
        ZelTcpEngine e = {nullptr, 0, 0, 1000, 64000, 100 * kSecond, &statisticsLock};
        ZelMutexLock(&statisticsLock);
        ZelTcpEngineDecay_(&e, 100 * kSecond + c.elapsed);
        ZelMutexUnlock(&statisticsLock);
        EXPECT_EQ(e.packets, c.packets) << c.elapsed;
        EXPECT_EQ(e.bytes, c.bytes) << c.elapsed;
        EXPECT_EQ(e.lastDecay, 100 * kSecond + c.advanced) << c.elapsed;
    }
    ZelMutexDestruct(&statisticsLock);

    ZelSocketEngine* engines[3] = {nullptr, nullptr, nullptr};
    ZelTcpTransport t;
    ASSERT_NE(ZelTcpTransportConstructWithEngines(&t, engines, 3, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(PickEngine(&t), &t.engines[0]) << "a full tie keeps the earliest";
    t.engines[0].listeners = 1;
    EXPECT_EQ(PickEngine(&t), &t.engines[1]);
    t.engines[1].connections = 1;
    t.engines[2].connections = 1;
    t.engines[2].listeners = 1;
    EXPECT_EQ(PickEngine(&t), &t.engines[0]) << "connections count before listeners";
    t.engines[0].bytes = 10;
    EXPECT_EQ(PickEngine(&t), &t.engines[1]) << "received bytes count first";
    ZelTcpTransportDestruct(&t);
    EXPECT_EQ(ZelTcpTransportConstructWithEngines(&t, engines, 0, ZelAllocatorGetDefault()), nullptr);
}

const char* const kNetworkInterfaceThread = "Network Interface Manager";

/* The machine's interface list is the test's: its loopback address can be taken away while the
 * sockets stay bound to it. */
class TcpAddressLossTest : public TcpTransportTest
{
protected:
    std::unique_ptr<fake_machine::Machine> machine_;
    const std::vector<std::string> withLoopback_ = {"127.0.0.1", "192.0.2.10"};
    const std::vector<std::string> withoutLoopback_ = {"192.0.2.10"};

    void SetUp() override
    {
        TcpTransportTest::SetUp();
        machine_.reset(new fake_machine::Machine(withLoopback_));
    }
    void TearDown() override
    {
        machine_.reset();
        TcpTransportTest::TearDown();
    }

    /* Connects out from a connect-only socket and waits until both ends know. */
    ZelTransportConnection* Established(ZelTransportSocket* out, Peer* client, ZelTransportSocket* listening,
                                        Peer* server, ZelTransportConnection** accepted)
    {
        size_t before = server->Accepted().size();
        ZelTransportConnection* c = Connect(out, PortOf(listening));
        EXPECT_NE(c, nullptr);
        if (c == nullptr)
            return nullptr;
        EXPECT_TRUE(client->WaitFor([&] { return client->seen[c].connectCompletes == 1; }));
        EXPECT_TRUE(server->WaitFor([&] { return server->accepted.size() == before + 1; }));
        *accepted = server->Accepted().back();
        return c;
    }
};

TEST_F(TcpAddressLossTest, ListeningSocketAndConnectionsHearItOnceOnTheInterfaceThread)
{
    Peer server, client, idle;
    ZelTransportSocket* listening = Listen(&server);
    ASSERT_NE(listening, nullptr);
    ZelTransportSocket* stopped = Listen(&idle);
    ZelTransportSocketStop(stopped);
    /* A connect-only socket on the unspecified address has nothing to watch. */
    ZelTransportAddress anyAct;
    ASSERT_NE(ZelTransportAddressConstructFromString(&anyAct, transport_, "0.0.0.0", 7), nullptr);
    anyAct.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
    anyAct.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    ZelStatusCode status = -1;
    ZelTransportSocket* unspecified = ZelTransportCreateSocket(transport_, &anyAct, &status);
    ZelTransportAddressDestruct(&anyAct);
    ASSERT_NE(unspecified, nullptr);
    sockets_.push_back(unspecified);
    ASSERT_TRUE(ZelTransportSocketStart(unspecified, &idle.receiver, &status));

    ZelTransportSocket* out = ConnectOnly(&client);
    ZelTransportConnection* accepted = nullptr;
    ZelTransportConnection* c = Established(out, &client, listening, &server, &accepted);
    ASSERT_NE(c, nullptr);

    ASSERT_TRUE(machine_->Change(withoutLoopback_));
    ASSERT_TRUE(server.WaitFor([&] { return server.socketCloses.size() == 1 && server.seen[accepted].closes == 1; }));
    ASSERT_TRUE(client.WaitFor([&] { return client.seen[c].closes == 1; }));
    /* Later passes, and the peers' own closes, report nothing more. */
    ASSERT_TRUE(machine_->Change({"192.0.2.10", "198.51.100.7"}));
    ASSERT_TRUE(machine_->Settle());

    EXPECT_EQ(server.socketCloses, std::vector<ZelStatusCode>{ZEL_SOCKET_STATUS_NETWORK_DOWN});
    EXPECT_EQ(server.socketCloseThreads, std::vector<std::string>{kNetworkInterfaceThread});
    for (auto [peer, connection] : {std::pair{&server, accepted}, std::pair{&client, c}})
    {
        Seen s = peer->Get(connection);
        EXPECT_EQ(s.closes, 1);
        EXPECT_EQ(s.closeStatus, ZEL_SOCKET_STATUS_NETWORK_DOWN);
        EXPECT_EQ(s.reportThread, kNetworkInterfaceThread);
    }
    EXPECT_EQ(client.Get(c).connectCompletes, 1);
    EXPECT_TRUE(idle.socketCloses.empty()) << "stopped and unwatched sockets hear nothing";

    /* Bytes that still arrive are not delivered, and the first of them ends the watch for more. */
    ASSERT_TRUE(WatchesReadable(c));
    ASSERT_TRUE(ZelTransportConnectionSend(accepted, "late", 4));
    EXPECT_TRUE(WaitUntil([&] { return !WatchesReadable(c); }));
    EXPECT_EQ(client.Get(c).data, "");

    /* The listening socket still accepts once the address is back. */
    ASSERT_TRUE(machine_->Change(withLoopback_));
    ZelTransportConnection* accepted2 = nullptr;
    ZelTransportConnection* c2 = Established(out, &client, listening, &server, &accepted2);
    ASSERT_NE(c2, nullptr);
    EXPECT_TRUE(client.Get(c2).connected);
    EXPECT_EQ(server.Get(accepted2).closes, 0);

    /* The loss stood in for the peers' closes: nothing lingers. */
    for (auto [socket, connection] : {std::pair{out, c}, std::pair{listening, accepted}})
        ZelTransportSocketDestroyConnection(socket, connection);
    EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0; }));
    ZelTransportSocketDestroyConnection(out, c2);
    ZelTransportSocketDestroyConnection(listening, accepted2);
}

TEST_F(TcpAddressLossTest, ConnectingConnectionFailsItsConnect)
{
    FullListener full;
    Peer client;
    ZelTransportSocket* out = ConnectOnly(&client);
    ZelTransportConnection* c = StalledConnect(&full, out);
    ASSERT_NE(c, nullptr);

    ASSERT_TRUE(machine_->Change(withoutLoopback_));
    ASSERT_TRUE(client.WaitFor([&] { return client.seen[c].connectCompletes == 1; }));
    ASSERT_TRUE(machine_->Settle());
    Seen s = client.Get(c);
    EXPECT_EQ(s.connectCompletes, 1);
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.connectStatus, ZEL_SOCKET_STATUS_NETWORK_DOWN);
    EXPECT_EQ(s.reportThread, kNetworkInterfaceThread);
    EXPECT_EQ(s.closes, 0);
    EXPECT_EQ(ZelTransportConnectionGetState(c), ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
    EXPECT_FALSE(ZelTransportConnectionSend(c, "x", 1)) << "the sender was closed";

    ZelTransportSocketDestroyConnection(out, c);
    EXPECT_EQ(Lingering(), 0u) << "a failed connect is freed at once";
}

TEST_F(TcpAddressLossTest, ReceiversMayDestroyFromInsideTheReport)
{
    Peer server, client;
    ZelTransportSocket* listening = Listen(&server);
    ASSERT_NE(listening, nullptr);
    ZelTransportSocket* out = ConnectOnly(&client);
    ZelTransportConnection* accepted = nullptr;
    ZelTransportConnection* c = Established(out, &client, listening, &server, &accepted);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelTransportConnectionSend(c, "unread", 6));

    /* Counted under each peer's lock once the destroy inside the report returned. */
    int serverDestroys = 0, clientDestroys = 0;
    client.onClosed = [&](ZelTransportConnection* closed) {
        ZelTransportSocketDestroyConnection(out, closed);
        std::lock_guard<std::mutex> lock(client.mutex);
        clientDestroys++;
    };
    server.onClosed = [&](ZelTransportConnection* closed) {
        ZelTransportSocketDestroyConnection(listening, closed);
        std::lock_guard<std::mutex> lock(server.mutex);
        serverDestroys++;
    };
    /* Its accepted connection still needs it for the destroy: the socket only stops. */
    server.onSocketClosed = [&](ZelTransportSocket* s) {
        ZelTransportSocketStop(s);
        std::lock_guard<std::mutex> lock(server.mutex);
        serverDestroys++;
    };
    ASSERT_TRUE(machine_->Change(withoutLoopback_));
    /* The reports' own returns too: the peers are gone once the test ends. */
    ASSERT_TRUE(server.WaitFor([&] { return serverDestroys == 2 && server.closeReportsReturned == 2; }));
    ASSERT_TRUE(client.WaitFor([&] { return clientDestroys == 1 && client.closeReportsReturned == 1; }));
    /* Neither waits for its peer any more: the loss, or the peer's close, ended its receiving. */
    EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0; }));
    std::lock_guard<std::mutex> lock(server.mutex);
    EXPECT_EQ(server.socketCloses, std::vector<ZelStatusCode>{ZEL_SOCKET_STATUS_NETWORK_DOWN});
}

/* Destroys race the pass that takes the address away: whichever wins, each socket and connection
 * hears of the loss at most once, and never after its destroy returned. */
TEST_F(TcpAddressLossTest, DestroyRacingTheLossReportsNothingAfterIt)
{
    Peer server, client;
    ZelTransportSocket* out = ConnectOnly(&client);
    for (int round = 0; round < 16; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(machine_->Change(withLoopback_));
        for (Peer* p : {&server, &client})
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->seen.clear();
            p->accepted.clear();
            p->destroyed.clear();
            p->socketCloses.clear();
        }
        ZelTransportAddress local = Loopback();
        ZelStatusCode status = -1;
        ZelTransportSocket* listening = ZelTransportCreateSocket(transport_, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(listening, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(listening, &server.receiver, &status));
        ZelTransportConnection* accepted = nullptr;
        ZelTransportConnection* c = Established(out, &client, listening, &server, &accepted);
        ASSERT_NE(c, nullptr);

        std::thread loss([&] { EXPECT_TRUE(machine_->Change(withoutLoopback_)); });
        /* Vary who tends to win: the later rounds give the pass a head start. */
        if (round % 2)
            WaitUntil([&] {
                std::lock_guard<std::mutex> lock(client.mutex);
                return client.seen[c].closes != 0;
            }, 1);
        ZelTransportSocketDestroyConnection(out, c);
        client.Destroyed(c);
        ZelTransportSocketDestroyConnection(listening, accepted);
        server.Destroyed(accepted);
        ZelTransportSocketStop(listening);
        ZelTransportDestroySocket(transport_, listening);
        server.Destroyed(listening);
        loss.join();
        ASSERT_TRUE(machine_->Settle());

        EXPECT_LE(client.Get(c).closes, 1);
        EXPECT_LE(server.Get(accepted).closes, 1);
        std::lock_guard<std::mutex> lock(server.mutex);
        EXPECT_LE(server.socketCloses.size(), 1u);
        EXPECT_EQ(server.lateCalls, 0);
        EXPECT_EQ(client.lateCalls, 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return Lingering() == 0; }));
}

} // namespace QUILO_UNITY_ID
} // namespace
