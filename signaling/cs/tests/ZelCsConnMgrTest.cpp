#include "signaling/cs/ZelCsConnMgr.h"
#include "signaling/cs/tests/CsTestSupport.h"

#include "Zel/Os/ZelTimerLoop.h"
#include "web/ZelCsQuiloProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace cstest;

class ZelCsConnMgrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsConnMgrInitialize());
        ASSERT_EQ(srv.Start(), "");
        address = srv.address.data;
        port = (uint16_t)atoi(address.substr(address.rfind(':') + 1).c_str());
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        for (ZelCsConnMgrConn* c : clientConns)
            ZelCsConnMgrConnRelease(c);
        if (clientBuilt)
            ZelCsConnMgrDestruct(&client);
        srv.Stop();
        ZelCsConnMgrUninitialize();
    }

    void BuildClient(const ZelCsConnMgrProxyInfo* proxy = NULL)
    {
        ASSERT_NE(ZelCsConnMgrConstruct(&client, &timers.manager, 1, ZelThreadGetNormalPriority(), proxy, 300, 0, 1, 0,
                                        &kCallbacks, Peer::NewConnection, &clientPeer),
                  nullptr);
        clientBuilt = true;
        ZelCsConnMgrStart(&client);
    }
    ZelCsConnMgrConn* Establish(const std::string& to, int64_t abortTime, int64_t autoCloseTime, uint8_t* now)
    {
        ZelCsConnMgrConn* c = ZelCsConnMgrNewConn(&client, 0, &clientPeer);
        EXPECT_NE(c, nullptr);
        if (c == nullptr)
            return nullptr;
        clientConns.push_back(c);
        ZelString text;
        ZelStringConstructCStr(&text, to.c_str(), ZelMallocAllocatorGetDefault());
        EXPECT_TRUE(ZelCsConnMgrEstablishConn(&client, c, &text, abortTime, autoCloseTime, now));
        ZelStringDestruct(&text);
        return c;
    }
    ZelCsConnMgrConn* Accepted(size_t i)
    {
        EXPECT_TRUE(serverPeer.Wait([&] { return serverPeer.accepted.size() > i; }));
        std::lock_guard<std::mutex> hold(serverPeer.lock);
        return serverPeer.accepted.size() > i ? serverPeer.accepted[i] : nullptr;
    }
    bool Send(ZelCsConnMgrConn* c, const std::string& text)
    {
        return ZelCsConnMgrConnSendMsg(c, text.data(), (uint32_t)text.size());
    }

    LoopServer srv;
    ZelCsConnMgr& server = srv.manager;
    Peer& serverPeer = srv.peer;
    HandTimers timers;
    ZelCsConnMgr client;
    bool clientBuilt = false;
    Peer clientPeer;
    std::string address;
    uint16_t port = 0;
    std::vector<ZelCsConnMgrConn*> clientConns;
};

TEST_F(ZelCsConnMgrTest, CarriesWholeMessagesBothWaysOverTcp)
{
    BuildClient();
    uint8_t now = 7;
    ZelCsConnMgrConn* c = Establish(address, 10 * kSecond, 0, &now);
    if (!now)
        ASSERT_TRUE(clientPeer.WaitEvents(1));
    EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZEL_CS_CONN_MGR_CONN_OPEN);
    /* The abort timer went with the connect; no auto-close was asked for. */
    EXPECT_EQ(timers.Count(), 0u);
    ZelCsConnMgrConn* s = Accepted(0);
    ASSERT_NE(s, nullptr);

    std::string big(200000, 'x');
    ASSERT_TRUE(Send(c, "one"));
    ASSERT_TRUE(Send(c, big));
    ASSERT_TRUE(Send(c, "three"));
    ASSERT_TRUE(serverPeer.WaitMessages(3));
    EXPECT_EQ(serverPeer.messages, (std::vector<std::string>{"one", big, "three"}));
    ASSERT_TRUE(Send(s, "reply"));
    ASSERT_TRUE(clientPeer.WaitMessages(1));
    EXPECT_EQ(clientPeer.messages[0], "reply");
    EXPECT_FALSE(ZelCsConnMgrConnSendMsg(c, "", 0));

    ZelString local;
    ASSERT_NE(ZelCsConnMgrConnGetLocalAddressStr(c, &local), nullptr);
    EXPECT_EQ(std::string(local.data).rfind("127.0.0.1:", 0), 0u) << local.data;
    ZelStringDestruct(&local);
    EXPECT_EQ(ZelCsConnMgrConnGetPeerCertificate(c, NULL), nullptr);

    /* The peer going away closes the connection, with the closed callback. */
    ASSERT_TRUE(ZelCsConnMgrDeleteConn(&server, s));
    ASSERT_TRUE(clientPeer.Wait([&] { return clientPeer.events.size() >= (now ? 1u : 2u); }));
    EXPECT_EQ(clientPeer.Events().back(), "closed");
    EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZEL_CS_CONN_MGR_CONN_CLOSED);
    EXPECT_FALSE(Send(c, "late"));
    EXPECT_TRUE(ZelCsConnMgrDeleteConn(&client, c));
    EXPECT_FALSE(ZelCsConnMgrDeleteConn(&client, c));
    ZelString again;
    ZelStringConstructCStr(&again, address.c_str(), ZelMallocAllocatorGetDefault());
    uint8_t ignored = 0;
    EXPECT_FALSE(ZelCsConnMgrEstablishConn(&client, c, &again, 0, 0, &ignored));
    ZelStringDestruct(&again);
}

TEST_F(ZelCsConnMgrTest, FramerDeliversEachMessageOnceWhateverTheReads)
{
    BuildClient();
    uint8_t now = 0;
    Establish(address, 0, 0, &now);
    if (!now)
        ASSERT_TRUE(clientPeer.WaitEvents(1));
    ZelCsConnMgrConn* s = Accepted(0);
    ASSERT_NE(s, nullptr);
    std::string stream = Framed("alpha") + Framed("") + Framed("beta") +
                         /* one message sent in two fragments */
                         std::string("ZE\0\1", 4) + Be32(3) + "gam" + std::string("ZE\0\0", 4) + Be32(2) + "ma";
    const std::vector<std::string> expected = {"alpha", "beta", "gamma"};
    for (size_t piece : {stream.size(), (size_t)1, (size_t)3, (size_t)9})
    {
        {
            std::lock_guard<std::mutex> hold(serverPeer.lock);
            serverPeer.messages.clear();
        }
        for (size_t at = 0; at < stream.size(); at += piece)
        {
            std::string part = stream.substr(at, piece);
            EXPECT_TRUE(ZelCsConnMgrConnRecvMsg(s, (const uint8_t*)part.data(), part.size()));
        }
        EXPECT_EQ(serverPeer.messages, expected) << "piece " << piece;
    }
    EXPECT_FALSE(ZelCsConnMgrConnRecvMsg(s, (const uint8_t*)"XX\0\0\0\0\0\1z", 9));
}

/* The server plays the proxy tunnel: it sees the open request, and the client's connection waits
   in Establishing until it answers. */
TEST_F(ZelCsConnMgrTest, AbortAndAutoCloseTimers)
{
    ZelString proxyHost;
    ZelStringConstructCStr(&proxyHost, "127.0.0.1", ZelMallocAllocatorGetDefault());
    ZelCsConnMgrProxyInfo proxy = {};
    proxy.quiloProxy.Address = &proxyHost;
    proxy.quiloProxy.Port = port;
    BuildClient(&proxy);
    ZelStringDestruct(&proxyHost);

    uint8_t now = 1;
    ZelCsConnMgrConn* waiting = Establish("target.example:5061", 5 * kSecond, 0, &now);
    EXPECT_EQ(now, 0);
    ASSERT_TRUE(serverPeer.WaitMessages(1));
    EXPECT_EQ(serverPeer.messages[0], ProxyMessage(ZEL_CSQUILOPROXY_OPEN_TCP, "target.example:5061"));
    EXPECT_EQ(ZelCsConnMgrConnGetState(waiting), ZEL_CS_CONN_MGR_CONN_ESTABLISHING);
    ASSERT_EQ(timers.Count(), 1u);
    ASSERT_TRUE(timers.FireNext());
    EXPECT_EQ(clientPeer.Events(), std::vector<std::string>{"closed"});
    EXPECT_EQ(ZelCsConnMgrConnGetState(waiting), ZEL_CS_CONN_MGR_CONN_CLOSED);

    /* Answered in time: the abort timer goes, the auto-close timer closes the open connection. */
    ZelCsConnMgrConn* open = Establish("target.example:5061", 5 * kSecond, 30 * kSecond, &now);
    ZelCsConnMgrConn* s = Accepted(1);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(Send(s, ProxyMessage(ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED)));
    ASSERT_TRUE(clientPeer.WaitEvents(2));
    EXPECT_EQ(clientPeer.Events()[1], "established");
    ASSERT_TRUE(Send(open, "through"));
    /* The framer's header and the message travel as two TcpData messages. */
    ASSERT_TRUE(serverPeer.WaitMessages(4));
    EXPECT_EQ(serverPeer.messages[2] + serverPeer.messages[3].substr(16),
              ProxyMessage(ZEL_CSQUILOPROXY_TCP_DATA_CLIENT, Framed("through")));
    ASSERT_TRUE(Send(s, ProxyMessage(ZEL_CSQUILOPROXY_TCP_DATA_PROXY, Framed("back"))));
    ASSERT_TRUE(clientPeer.WaitMessages(1));
    EXPECT_EQ(clientPeer.messages[0], "back");
    ASSERT_EQ(timers.Count(), 1u);
    ASSERT_TRUE(timers.FireNext());
    EXPECT_EQ(clientPeer.Events().back(), "closed");
    EXPECT_EQ(ZelCsConnMgrConnGetState(open), ZEL_CS_CONN_MGR_CONN_CLOSED);

    /* StopAutoClose keeps it open. */
    ZelCsConnMgrConn* kept = Establish("target.example:5061", 0, 30 * kSecond, &now);
    s = Accepted(2);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(Send(s, ProxyMessage(ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED)));
    ASSERT_TRUE(clientPeer.WaitEvents(4));
    ASSERT_EQ(timers.Count(), 1u);
    ZelCsConnMgrConnStopAutoClose(kept);
    EXPECT_EQ(timers.Count(), 0u);
    EXPECT_EQ(ZelCsConnMgrConnGetState(kept), ZEL_CS_CONN_MGR_CONN_OPEN);
}

/* A deletion from inside a callback returns at once and stops the rest of the read; one from another
   thread waits for the running callback. Neither calls the closed callback. */
TEST_F(ZelCsConnMgrTest, DeletionInsideACallbackAndFromAnotherThread)
{
    BuildClient();
    uint8_t now = 0;
    Establish(address, 0, 0, &now);
    if (!now)
        ASSERT_TRUE(clientPeer.WaitEvents(1));
    size_t eventsBefore = clientPeer.Events().size();
    ZelCsConnMgrConn* s = Accepted(0);
    ASSERT_NE(s, nullptr);
    serverPeer.onMessage = [&](ZelCsConnMgrConn* conn, const std::string&) {
        EXPECT_TRUE(ZelCsConnMgrDeleteConn(&server, conn));
    };
    std::string two = Framed("first") + Framed("second");
    EXPECT_TRUE(ZelCsConnMgrConnRecvMsg(s, (const uint8_t*)two.data(), two.size()));
    EXPECT_EQ(serverPeer.messages, std::vector<std::string>{"first"});
    EXPECT_EQ(ZelCsConnMgrConnGetState(s), ZEL_CS_CONN_MGR_CONN_DELETED);
    EXPECT_FALSE(ZelCsConnMgrConnRecvMsg(s, (const uint8_t*)two.data(), two.size()));
    ASSERT_TRUE(clientPeer.Wait([&] { return clientPeer.events.size() > eventsBefore; }));
    EXPECT_TRUE(serverPeer.Events().empty());

    /* From another thread while the client's callback runs on the engine thread. */
    ZelCsConnMgrConn* d = Establish(address, 0, 0, &now);
    if (!now)
        ASSERT_TRUE(clientPeer.Wait([&] { return clientPeer.events.size() > eventsBefore + 1; }));
    ZelCsConnMgrConn* s2 = Accepted(1);
    ASSERT_NE(s2, nullptr);
    std::atomic<bool> deleted{false};
    std::thread deleter;
    struct Joiner
    {
        std::thread& t;
        ~Joiner()
        {
            if (t.joinable())
                t.join();
        }
    } joiner{deleter};
    clientPeer.onMessage = [&](ZelCsConnMgrConn* conn, const std::string&) {
        deleter = std::thread([&, conn] {
            ZelCsConnMgrDeleteConn(&client, conn);
            deleted = true;
        });
        /* The deletion is under way once the state says so; it then waits for this callback. */
        WaitFor([conn] { return ZelCsConnMgrConnGetState(conn) == ZEL_CS_CONN_MGR_CONN_DELETED; });
        EXPECT_FALSE(deleted.load());
    };
    size_t eventsNow = clientPeer.Events().size();
    ASSERT_TRUE(Send(s2, "ping"));
    ASSERT_TRUE(clientPeer.WaitMessages(1));
    deleter.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(ZelCsConnMgrConnGetState(d), ZEL_CS_CONN_MGR_CONN_DELETED);
    EXPECT_EQ(clientPeer.Events().size(), eventsNow);
}

TEST_F(ZelCsConnMgrTest, StopDeletesConnectionsAndRefusesNewOnes)
{
    BuildClient();
    uint8_t now = 0;
    ZelCsConnMgrConn* c = Establish(address, 0, 0, &now);
    uint64_t idBefore = client.nextId;
    ZelCsConnMgrStop(&client);
    EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZEL_CS_CONN_MGR_CONN_DELETED);
    EXPECT_EQ(ZelCsConnMgrNewConn(&client, 0, &clientPeer), nullptr);
    EXPECT_EQ(client.nextId, idBefore + 1);
    ZelCsConnMgrStop(&client);
    EXPECT_TRUE(ZelListEmpty(&client.connections));
}

TEST(ZelCsConnMgrConstructTest, RefusesMissingPartsAndDropsBadPrecedence)
{
    ASSERT_TRUE(ZelCsConnMgrInitialize());
    HandTimers timers;
    Peer peer;
    ZelCsConnMgr manager;
    ZelCsConnMgrCallbacks partial = kCallbacks;
    partial.closed = NULL;
    EXPECT_EQ(ZelCsConnMgrConstruct(&manager, NULL, 1, 0, NULL, -1, 0, 1, 0, &kCallbacks, Peer::NewConnection, &peer),
              nullptr);
    EXPECT_EQ(ZelCsConnMgrConstruct(&manager, &timers.manager, 0, 0, NULL, -1, 0, 1, 0, &kCallbacks,
                                    Peer::NewConnection, &peer),
              nullptr);
    EXPECT_EQ(ZelCsConnMgrConstruct(&manager, &timers.manager, 1, 0, NULL, -1, 0, 1, -1, &kCallbacks,
                                    Peer::NewConnection, &peer),
              nullptr);
    EXPECT_EQ(ZelCsConnMgrConstruct(&manager, &timers.manager, 1, 0, NULL, -1, 0, 1, 0, &partial, Peer::NewConnection,
                                    &peer),
              nullptr);
    /* A reverse proxy is not built beside a proxy tunnel. */
    ZelString host;
    ZelStringConstructCStr(&host, "127.0.0.1", ZelMallocAllocatorGetDefault());
    ZelCsConnMgrProxyInfo proxy = {};
    proxy.quiloProxy.Address = &host;
    proxy.quiloProxy.Port = 9;
    proxy.reverseProxy.Address = &host;
    proxy.reverseProxy.Port = 10;
    ASSERT_NE(ZelCsConnMgrConstruct(&manager, &timers.manager, 2, 0, &proxy, 256, 1, 1, 0, &kCallbacks,
                                    Peer::NewConnection, &peer),
              nullptr);
    EXPECT_EQ(manager.precedence, -1);
    EXPECT_TRUE(manager.quiloProxyBuilt);
    EXPECT_FALSE(manager.reverseProxyBuilt);
    EXPECT_TRUE(manager.tlsBuilt);
    EXPECT_EQ(ZelCsConnMgrNewConn(&manager, 0, &peer), nullptr);
    ZelCsConnMgrStart(&manager);
    ZelCsConnMgrStart(&manager);
    ZelCsConnMgrConn* c = ZelCsConnMgrNewConn(&manager, 0, &peer);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 1u);
    /* Secure establishes need a secure connection. */
    uint8_t now = 0;
    EXPECT_FALSE(ZelCsConnMgrEstablishConnSecure(&manager, c, &host, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0,
                                                 &now));
    ZelCsConnMgrConnRelease(c);
    ZelCsConnMgrDestruct(&manager);
    ZelStringDestruct(&host);
    ZelCsConnMgrUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
