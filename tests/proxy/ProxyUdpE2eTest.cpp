/* The proxy UDP tunnel over real TCP links to the tests' tunnel server: datagrams
 * reach a real UDP peer and come back, and a link that stops answering pings is replaced while
 * the proxy's UDP socket, and so the address the peer knows, stays the same. */

#include "ProxyE2eSupport.h"
#include "TunnelServer.h"

#include "tests/support/AwaitWaiter.h"
#include "transport/ZelTcpConnection.h"

#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsQuiloProxy.h"
#include "web/ZelCsQuiloProxyUdpTransport.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <map>
#include <thread>

using namespace proxytest;

namespace
{
namespace QUILO_UNITY_ID
{

/* A UDP peer on loopback that the tunnel talks to. */
struct Peer
{
    int fd = -1;
    uint16_t port = 0;
    Peer() { fd = e2e::BindLoopback(SOCK_DGRAM, &port); }
    ~Peer() { close(fd); }
    /* The datagram and the port it came from, or "" after the limit. */
    std::string Receive(uint16_t* from, int seconds = 20)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) <= 0)
            return "";
        char buffer[2048];
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (sockaddr*)&sa, &len);
        *from = ntohs(sa.sin_port);
        return n > 0 ? std::string(buffer, (size_t)n) : "";
    }
    void SendTo(uint16_t port, const std::string& data)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        sendto(fd, data.data(), data.size(), 0, (sockaddr*)&sa, sizeof sa);
    }
};

class ProxyUdpE2eTest : public ::testing::Test
{
  protected:
    TunnelNetwork net;
    TunnelServer& server = net.server;
    ZelCsQuiloProxyUdpTransport udp;
    Events events;
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(net.Start());
        ZelString proxyText;
        ZelStringConstructCStr(&proxyText, net.ProxyAddress().c_str(), ZelAllocatorGetDefault());
        ZelCsQuiloProxyUdpTransport* made = ZelCsQuiloProxyUdpTransportConstruct(
            &udp, "PROXY", net.Tcp(), ZEL_FALSE, ZEL_FALSE, NULL, &proxyText,
            ZelSocketTimerLoopGetTimerManager(&net.loop), ZelAllocatorGetDefault());
        ZelStringDestruct(&proxyText);
        ASSERT_NE(made, nullptr);
    }

    void TearDown() override
    {
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        if (socket != nullptr)
            ZelTransportDestroySocket(&udp.head.transport, socket);
        ZelCsQuiloProxyUdpTransportDestruct(&udp);
        net.Stop();
    }

    ZelTransportSocket* CreateSocket(ZelStatusCode* status)
    {
        ZelTransportAddress local;
        EXPECT_NE(ZelTransportAddressConstruct(&local, &udp.head.transport), nullptr);
        ZelTransportSocket* s = ZelTransportCreateSocket(&udp.head.transport, &local, status);
        ZelTransportAddressDestruct(&local);
        return s;
    }

    uint16_t AllocatedPort()
    {
        ZelTransportAddress local;
        if (!ZelTransportSocketGetLocalAddress(socket, &local))
        {
            ADD_FAILURE() << "no local address";
            return 0;
        }
        uint16_t port = local.socketAddress.port;
        ZelTransportAddressDestruct(&local);
        return port;
    }

    /* One datagram each way between the tunnel and the peer. */
    void RoundTrip(Peer& peer, uint16_t allocated, const std::string& tag)
    {
        ASSERT_TRUE(ZelTransportConnectionSend(connection, ("out " + tag).data(), 4 + tag.size()));
        uint16_t from = 0;
        EXPECT_EQ(peer.Receive(&from), "out " + tag);
        EXPECT_EQ(from, allocated);
        size_t before;
        {
            std::lock_guard<std::mutex> lock(events.m);
            before = events.packets.size();
        }
        peer.SendTo(allocated, "in " + tag);
        ASSERT_TRUE(events.WaitFor([&] { return events.packets.size() > before; }, 20));
        std::lock_guard<std::mutex> lock(events.m);
        EXPECT_EQ(events.packets.back().first, "127.0.0.1:" + std::to_string(peer.port));
        EXPECT_EQ(events.packets.back().second, "in " + tag);
    }

    /* Set under the lock: the network's thread reads it there. */
    void SetOnPacket(std::function<void()> call)
    {
        std::lock_guard<std::mutex> lock(events.m);
        events.onPacket = std::move(call);
    }

    /* A started socket and the proxy port a peer sends to. */
    uint16_t StartSocket()
    {
        ZelStatusCode status = -1;
        socket = CreateSocket(&status);
        EXPECT_NE(socket, nullptr) << std::hex << status;
        if (socket == nullptr || !ZelTransportSocketStart(socket, &events.head, &status))
            return 0;
        /* The proxy drops what reaches the port before the start. */
        if (!e2e::PollUntil([&] { return server.starts.load() >= 1; }, 30))
            return 0;
        return AllocatedPort();
    }
};

TEST_F(ProxyUdpE2eTest, DatagramsTravelThroughTheProxySocketBothWays)
{
    ZelStatusCode status = -1;
    socket = CreateSocket(&status);
    ASSERT_NE(socket, nullptr) << std::hex << status;
    ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
    uint16_t allocated = AllocatedPort();
    ASSERT_NE(allocated, 0);

    Peer peer;
    std::string text = "127.0.0.1:" + std::to_string(peer.port);
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &udp.head.transport, text.c_str(), text.size()),
              nullptr);
    int32_t state = -1;
    connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);
    RoundTrip(peer, allocated, "first");

    /* A gathered send leaves as one datagram. */
    ZelTransportBuffer parts[3] = {{"ab", 2}, {nullptr, 0}, {"cd", 2}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(connection, parts, 3));
    uint16_t from = 0;
    EXPECT_EQ(peer.Receive(&from), "abcd");
}

TEST_F(ProxyUdpE2eTest, SilentLinkIsReplacedAndTheProxySocketSurvives)
{
    ZelStatusCode status = -1;
    socket = CreateSocket(&status);
    ASSERT_NE(socket, nullptr) << std::hex << status;
    ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
    uint16_t allocated = AllocatedPort();
    Peer peer;
    std::string text = "127.0.0.1:" + std::to_string(peer.port);
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &udp.head.transport, text.c_str(), text.size()),
              nullptr);
    int32_t state = -1;
    connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(connection, nullptr);
    RoundTrip(peer, allocated, "before");

    /* Answered pings keep the link. */
    ASSERT_TRUE(e2e::PollUntil([&] { return server.pings.load() >= 2; }, 30));
    EXPECT_EQ(server.linksAccepted.load(), 1);

    /* The proxy falls silent: the next tick finds the ping unanswered, opens a second link and
     * moves the socket there; the proxy's confirmation closes the first link. */
    server.answerPings = false;
    ASSERT_TRUE(
        e2e::PollUntil([&] { return server.replaces.load() >= 1 && server.linksClosed.load() >= 1; }, 30));
    server.answerPings = true;
    EXPECT_EQ(server.linksAccepted.load(), 2);

    /* Same proxy port, same peer, over the new link. */
    EXPECT_EQ(AllocatedPort(), allocated);
    RoundTrip(peer, allocated, "after");
    int pingsNow = server.pings.load();
    ASSERT_TRUE(e2e::PollUntil([&] { return server.pings.load() >= pingsNow + 2; }, 30));
    EXPECT_EQ(server.replaces.load(), 1) << "an answering link is kept";
}

TEST_F(ProxyUdpE2eTest, RefusedCreateFailsWithItsStatus)
{
    server.refuseCreate = true;
    ZelStatusCode status = -1;
    socket = CreateSocket(&status);
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_CREATE_REFUSED);
}

TEST_F(ProxyUdpE2eTest, PairAsksForThePortAboveTheFirst)
{
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, &udp.head.transport), nullptr);
    ZelTransportSocket* second = nullptr;
    ZelStatusCode status1 = -1, status2 = -1;
    bool made = false;
    /* The port above may be taken by someone else; a few tries find a free pair. */
    for (int attempt = 0; attempt < 5 && !made; ++attempt)
        made = ZelTransportCreateSocketPair(&udp.head.transport, &local, nullptr, &socket, &second, &status1,
                                            &status2);
    ZelTransportAddressDestruct(&local);
    ASSERT_TRUE(made) << std::hex << status1 << " " << status2;
    uint16_t first = AllocatedPort();
    ZelTransportAddress address;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(second, &address));
    EXPECT_EQ(address.socketAddress.port, first + 1);
    ZelTransportAddressDestruct(&address);
    ZelTransportDestroySocket(&udp.head.transport, second);
}

/* Destroyed from inside the packet call, the socket goes once the call is over: nothing of it is
 * touched afterwards (the sanitizers watch) and its link to the proxy closes. */
TEST_F(ProxyUdpE2eTest, SocketDestroyedFromInsideItsPacketCallback)
{
    uint16_t allocated = StartSocket();
    ASSERT_NE(allocated, 0);
    bool destroyed = false;
    SetOnPacket([&] {
        ZelTransportDestroySocket(&udp.head.transport, socket);
        std::lock_guard<std::mutex> lock(events.m);
        socket = nullptr;
        destroyed = true;
        events.cv.notify_all();
    });
    Peer peer;
    peer.SendTo(allocated, "bye");
    ASSERT_TRUE(events.WaitFor([&] { return destroyed; }, 30));
    EXPECT_TRUE(e2e::PollUntil([&] { return server.linksClosed.load() >= 1; }, 30));
    std::lock_guard<std::mutex> lock(events.m);
    EXPECT_EQ(events.packets.size(), 1u);
}

/* A destroy on another thread returns only once the packet call under way on the network's thread
 * is over. */
TEST_F(ProxyUdpE2eTest, DestroyFromAnotherThreadWaitsForThePacketCallback)
{
    uint16_t allocated = StartSocket();
    ASSERT_NE(allocated, 0);
    ZelCsQuiloProxyUdpTransportSocket* proxy = reinterpret_cast<ZelCsQuiloProxyUdpTransportSocket*>(socket);
    ZelTransportConnection* link = proxy->linkConnection;
    ASSERT_NE(link, nullptr);
    ZelTcpConnection* tcpLink = (ZelTcpConnection*)((char*)link - offsetof(ZelTcpConnection, connection));
    CallbackRendezvous meeting;
    /* The destroy waits in the socket's guard or in its link's, whichever holds the call. */
    SetOnPacket([&] {
        meeting.Inside([&] {
            return ZelCallbackGuardGetWaiterCount(&proxy->guard) +
                   ZelCallbackGuardGetWaiterCount(&tcpLink->guard);
        });
    });
    Peer peer;
    peer.SendTo(allocated, "during");
    ASSERT_TRUE(meeting.AwaitEntered(30));
    ZelTransportDestroySocket(&udp.head.transport, socket);
    socket = nullptr;
    EXPECT_TRUE(meeting.Returned()) << "the destroy returned while the call was running";
    EXPECT_TRUE(meeting.SawWaiter());
}

} // namespace QUILO_UNITY_ID
} // namespace
