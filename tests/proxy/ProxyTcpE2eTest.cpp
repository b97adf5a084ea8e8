/* The proxy TCP tunnel over a real TCP link to the tests' tunnel server, which opens a real TCP
 * target: bytes sent before the open wait for it, the stream travels both ways in whatever pieces
 * the network makes, a refused or unreachable target fails the connect, and the target's close
 * reaches the user. */

#include "ProxyE2eSupport.h"
#include "TunnelServer.h"

#include "signaling/cs/ZelCsQuiloProxyTcpTransport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsQuiloProxy.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace proxytest;

namespace
{
namespace QUILO_UNITY_ID
{

/* A listening loopback port the test accepts on and talks through by hand. */
struct Target
{
    int listener = -1;
    int fd = -1;
    uint16_t port = 0;

    Target()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, (sockaddr*)&sa, sizeof sa);
        listen(listener, 4);
        socklen_t len = sizeof sa;
        getsockname(listener, (sockaddr*)&sa, &len);
        port = ntohs(sa.sin_port);
    }
    ~Target()
    {
        if (fd >= 0)
            close(fd);
        close(listener);
    }
    bool Accept(int seconds = 30)
    {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) != 1)
            return false;
        fd = accept(listener, nullptr, nullptr);
        return fd >= 0;
    }
    /* Exactly `size` bytes, or what came before the limit. */
    std::string Read(size_t size, int seconds = 30)
    {
        std::string got;
        while (got.size() < size)
        {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, seconds * 1000) != 1)
                break;
            char buffer[65536];
            ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - got.size()), 0);
            if (n <= 0)
                break;
            got.append(buffer, (size_t)n);
        }
        return got;
    }
};

class ProxyTcpE2eTest : public ::testing::Test
{
  protected:
    TunnelNetwork net;
    TunnelServer& server = net.server;
    ZelCsQuiloProxyTcpTransport tunnel;
    Events events;
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(net.Start());
        ZelString proxyText;
        ZelStringConstructCStr(&proxyText, net.ProxyAddress().c_str(), ZelAllocatorGetDefault());
        ZelCsQuiloProxyTcpTransport* made = ZelCsQuiloProxyTcpTransportConstruct(
            &tunnel, NULL, net.Tcp(), 0, 0, NULL, &proxyText, ZelAllocatorGetDefault());
        ZelStringDestruct(&proxyText);
        ASSERT_NE(made, nullptr);
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, Tunnel()), nullptr);
        ZelStatusCode status = -1;
        socket = ZelTransportCreateSocket(Tunnel(), &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
    }

    void TearDown() override
    {
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        if (socket != nullptr)
        {
            ZelTransportSocketStop(socket);
            ZelTransportDestroySocket(Tunnel(), socket);
        }
        ZelCsQuiloProxyTcpTransportDestruct(&tunnel);
        net.Stop();
    }

    ZelTransport* Tunnel() { return ZelCsQuiloProxyTcpTransportGetTransport(&tunnel); }

    void Connect(const std::string& target)
    {
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, Tunnel(), target.c_str(), target.size()),
                  nullptr);
        int32_t state = -1;
        ZelStatusCode status = -1;
        connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connection, nullptr) << std::hex << status;
        EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING);
    }
};

TEST_F(ProxyTcpE2eTest, StreamTravelsBothWaysAndTheTargetsCloseIsReported)
{
    Target target;
    ASSERT_NO_FATAL_FAILURE(Connect("localhost:" + std::to_string(target.port)));
    /* Sent before the proxy has opened the target: queued, then sent first. */
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "early ", 6));
    ASSERT_TRUE(events.WaitFor([&] { return events.connectResults > 0; }, 30));
    ASSERT_TRUE(events.connected) << std::hex << events.connectStatus;
    EXPECT_EQ(ZelTransportConnectionGetState(connection), ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);
    ASSERT_TRUE(target.Accept());

    ZelTransportBuffer parts[3] = {{"gathered", 8}, {nullptr, 0}, {" send", 5}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(connection, parts, 3));
    EXPECT_EQ(target.Read(19), "early gathered send");

    /* More than one read of the link's worth: the proxy's messages arrive split and coalesced. */
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)('a' + i % 23);
    ASSERT_TRUE(e2e::WriteAll(target.fd, big));
    ASSERT_TRUE(events.WaitFor([&] { return events.received.size() >= big.size(); }, 60));
    {
        std::lock_guard<std::mutex> lock(events.m);
        EXPECT_TRUE(events.received == big);
    }

    char remote[128] = "";
    EXPECT_GT(ZelTransportConnectionGetRemoteAddressStr(connection, remote, sizeof remote), 0u);
    EXPECT_EQ(std::string(remote), "127.0.0.1:" + std::to_string(server.port));

    close(target.fd);
    target.fd = -1;
    ASSERT_TRUE(events.WaitFor([&] { return events.closed; }, 30));
    EXPECT_EQ(ZelTransportConnectionGetState(connection), ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
    EXPECT_FALSE(ZelTransportConnectionSend(connection, "late", 4));
}

TEST_F(ProxyTcpE2eTest, RefusedOrUnreachableTargetFailsTheConnect)
{
    struct Case
    {
        const char* name;
        bool refuse;
    };
    for (const Case& c : {Case{"refused by the proxy", true}, Case{"nothing listening", false}})
    {
        SCOPED_TRACE(c.name);
        server.refuseOpen = c.refuse;
        uint16_t port = e2e::FreePort();
        int before = server.opens.load();
        {
            std::lock_guard<std::mutex> lock(events.m);
            events.connectResults = 0;
        }
        ASSERT_NO_FATAL_FAILURE(Connect("127.0.0.1:" + std::to_string(port)));
        ASSERT_TRUE(events.WaitFor([&] { return events.connectResults > 0; }, 30));
        EXPECT_FALSE(events.connected);
        EXPECT_EQ(events.connectStatus, (ZelStatusCode)ZEL_CS_QUILO_PROXY_TCP_STATUS_OPEN_REFUSED);
        EXPECT_EQ(server.opens.load(), before + 1);
        EXPECT_EQ(ZelTransportConnectionGetState(connection), ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
        ZelTransportSocketDestroyConnection(socket, connection);
        connection = nullptr;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
