#include "transport/ZelSocket.h"
#include "transport/Platform/ZelSocketPlatform.h"
#include "transport/ZelIpAddress.h"
#include "transport/ZelTransport.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelSocketTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelTransportInitialize()); }
    static void TearDownTestSuite() { ZelTransportUninitialize(); }

    static ZelSocketAddress Loopback(int32_t family = ZEL_AF_INET)
    {
        ZelSocketAddress address;
        memset(&address, 0, sizeof address);
        ZelSocketAddressConstructIpFromString(&address, family == ZEL_AF_INET ? "127.0.0.1" : "::1");
        return address;
    }
};

TEST(ZelSocketStatus, NamesEveryCodeAndMapsSystemErrors)
{
    const char* const names[] = {
        "OK",
        "Not initialized",
        "Family not supported",
        "Socket type not supported",
        "Protocol not supported",
        "Address in use",
        "Address not available",
        "Would block",
        "In progress",
        "Network down",
        "Network unreachable",
        "Host down",
        "Host unreachable",
        "Connection timed out",
        "Connection refused",
        "Not connected",
        "Invalid socket",
        "Socket shut down",
        "Message too big",
        "Connection reset",
        "Connection aborted",
        "Not enough memory",
        "Interrupted",
        "No buffer space",
        "Permission denied",
        "Too many open sockets",
        "No such socket exists",
        "Protocol option not supported",
        "Miscellaneous error",
    };
    for (int code = 0; code <= 28; ++code)
        EXPECT_STREQ(ZelSocketStatusName(code), names[code]) << code;
    EXPECT_STREQ(ZelSocketStatusName(29), "Miscellaneous error");
    EXPECT_STREQ(ZelSocketStatusName(-1), "Miscellaneous error");

    const struct
    {
        int error;
        ZelStatusCode status;
    } errors[] = {
        {0, 0},
        {EAFNOSUPPORT, 2},
        {EPFNOSUPPORT, 2},
        {ESOCKTNOSUPPORT, 3},
        {EPROTONOSUPPORT, 4},
        {EADDRINUSE, 5},
        {EADDRNOTAVAIL, 6},
        {EAGAIN, 7},
        {EWOULDBLOCK, 7},
        {EINPROGRESS, 8},
        {ENETDOWN, 9},
        {ENETUNREACH, 10},
        {EHOSTDOWN, 11},
        {EHOSTUNREACH, 12},
        {ETIMEDOUT, 13},
        {ECONNREFUSED, 14},
        {ENOTCONN, 15},
        {ENOTSOCK, 16},
        {EBADF, 16},
        {ESHUTDOWN, 17},
        {EPIPE, 17},
        {EMSGSIZE, 18},
        {ECONNRESET, 19},
        {ECONNABORTED, 20},
        {ENOMEM, 21},
        {EINTR, 22},
        {ENOBUFS, 23},
        {EACCES, 24},
        {EPERM, 24},
        {EMFILE, 25},
        {ENFILE, 25},
        {ENOPROTOOPT, 27},
        {ENOENT, 28},
        {EIO, 28},
    };
    for (const auto& e : errors)
        EXPECT_EQ(ZelSocketErrorCodeToStatus(e.error), e.status) << strerror(e.error);
}

TEST(ZelSocketStatus, MapsDscpToTrafficTypesAndTypeOfService)
{
    const struct
    {
        int32_t dscp;
        int32_t trafficType;
        int32_t tos;
    } cases[] = {{0, 0, 0}, {8, 1, 32}, {40, 2, 160}, {46, 0, 184}, {56, 4, 224}, {63, 0, 252}, {64, 0, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(ZelSocketDscpToTrafficType(c.dscp), c.trafficType) << c.dscp;
        EXPECT_EQ(ZelSocketDscpToTos(c.dscp), c.tos) << c.dscp;
    }
}

TEST_F(ZelSocketTest, TcpListenerAcceptsAConnectionOverLoopback)
{
    ZelSocketAddress any = Loopback();
    ZelSocket listener;
    ASSERT_NE(ZelSocketConstructTcpListener(&listener, &any), nullptr);
    ZelSocketAddress server;
    ASSERT_EQ(ZelSocketGetLocalAddress(&listener, &server), ZEL_SOCKET_STATUS_OK);
    EXPECT_NE(server.port, 0);
    EXPECT_TRUE(ZelSocketAddressIsLoopback(&server));

    /* Whatever the storage held, a new socket is in no flow, aimed nowhere, with no DSCP; one made
     * for marking waits to apply it. */
    auto expectFresh = [](const ZelSocket& socket, uint8_t updateNeeded)
    {
        EXPECT_EQ(socket.qosEnabled, 0);
        EXPECT_EQ(socket.qosUpdateNeeded, updateNeeded);
        EXPECT_EQ(socket.qosDestination.family, ZEL_AF_INET);
        EXPECT_TRUE(ZelSocketAddressIsUnspecified(&socket.qosDestination));
        EXPECT_EQ(socket.qosDestination.port, 0);
        EXPECT_EQ(socket.dscp, -1);
    };
    expectFresh(listener, 0);
    ZelSocket client;
    memset(&client, 0xA5, sizeof client);
    ASSERT_NE(ZelSocketConstructTcp(&client, ZEL_AF_INET), nullptr);
    expectFresh(client, 1);
    ASSERT_EQ(ZelSocketConnect(&client, &server), ZEL_SOCKET_STATUS_OK);
    ZelSocket accepted;
    memset(&accepted, 0xA5, sizeof accepted);
    ZelSocketAddress peer;
    ZelStatusCode status = -1;
    ASSERT_NE(ZelSocketAccept(&accepted, &listener, &peer, &status), nullptr);
    EXPECT_EQ(status, ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(accepted.family, ZEL_AF_INET);
    expectFresh(accepted, 1);
    ZelSocketAddress clientLocal;
    ASSERT_EQ(ZelSocketGetLocalAddress(&client, &clientLocal), ZEL_SOCKET_STATUS_OK);
    EXPECT_TRUE(ZelSocketAddressEqual(&peer, &clientLocal));
    ZelSocketAddress remote;
    ASSERT_EQ(ZelSocketGetRemoteAddress(&client, &remote), ZEL_SOCKET_STATUS_OK);
    EXPECT_TRUE(ZelSocketAddressEqual(&remote, &server));

    ASSERT_EQ(ZelSocketSetNoDelay(&client, 1), ZEL_SOCKET_STATUS_OK);
    uint8_t noDelay = 0;
    ASSERT_EQ(ZelSocketGetNoDelay(&client, &noDelay), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(noDelay, 1);
    int32_t type = 0;
    ASSERT_EQ(ZelSocketGetType(&client, &type), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(type, ZEL_SOCK_STREAM);

    /* Gathered pieces arrive as one run of bytes, in order. */
    const ZelTransportBuffer pieces[] = {{"hel", 3}, {"lo ", 3}, {"world", 5}};
    size_t sent = 0;
    ASSERT_EQ(ZelSocketSendMsg(&client, pieces, 3, 0, &sent, NULL), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(sent, 11u);
    std::string received;
    while (received.size() < 11)
    {
        char buffer[64];
        size_t n = 0;
        ASSERT_EQ(ZelSocketReceive(&accepted, buffer, sizeof buffer, 0, &n), ZEL_SOCKET_STATUS_OK);
        ASSERT_GT(n, 0u);
        received.append(buffer, n);
    }
    EXPECT_EQ(received, "hello world");

    /* The peer's close reads as 0 bytes; writing on a shut-down side is an error, not a signal. */
    ASSERT_EQ(ZelSocketShutdown(&client, ZEL_SHUTDOWN_SEND), ZEL_SOCKET_STATUS_OK);
    char buffer[8];
    size_t n = 99;
    EXPECT_EQ(ZelSocketReceive(&accepted, buffer, sizeof buffer, 0, &n), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ZelSocketSend(&client, "x", 1, 0, &sent), ZEL_SOCKET_STATUS_SHUT_DOWN);
    EXPECT_EQ(sent, 0u);

    EXPECT_EQ(ZelSocketClose(&accepted), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(ZelSocketClose(&client), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(ZelSocketClose(&listener), ZEL_SOCKET_STATUS_OK);
}

TEST_F(ZelSocketTest, ErrorsComeBackAsStatusCodes)
{
    /* A bound socket that does not listen refuses connections. */
    ZelSocketAddress loopback = Loopback();
    ZelSocket closedPort;
    ASSERT_NE(ZelSocketConstructTcpBoundPlain(&closedPort, &loopback), nullptr);
    ZelSocketAddress target;
    ASSERT_EQ(ZelSocketGetLocalAddress(&closedPort, &target), ZEL_SOCKET_STATUS_OK);
    ZelSocket client;
    ASSERT_NE(ZelSocketConstructTcpPlain(&client, ZEL_AF_INET), nullptr);
    EXPECT_EQ(ZelSocketConnect(&client, &target), ZEL_SOCKET_STATUS_CONNECTION_REFUSED);
    ZelSocketClose(&client);

    /* A taken port. */
    ZelSocket second;
    EXPECT_EQ(ZelSocketConstructTcpBound(&second, &target), nullptr);
    EXPECT_EQ(ZelSocketGetLastError(), ZEL_SOCKET_STATUS_ADDRESS_IN_USE);
    ZelSocketClose(&closedPort);

    /* No address of another family, no socket of an unknown one. */
    ZelSocket udp;
    ASSERT_NE(ZelSocketConstructUdpAny(&udp, ZEL_AF_INET), nullptr);
    ZelSocketAddress bogus = target;
    bogus.family = 1;
    size_t sent = 1;
    EXPECT_EQ(ZelSocketSendTo(&udp, "x", 1, 0, &sent, &bogus), ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(ZelSocketBind(&udp, &bogus), ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED);
    ZelSocketClose(&udp);
    ZelSocket odd;
    EXPECT_EQ(ZelSocketConstruct(&odd, 12345, ZEL_SOCK_STREAM, 0), nullptr);
    EXPECT_EQ(ZelSocketGetLastError(), ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED);

    /* A closed socket is no socket. */
    EXPECT_EQ(ZelSocketClose(&udp), ZEL_SOCKET_STATUS_INVALID_SOCKET);
    EXPECT_EQ(ZelSocketSend(&udp, "x", 1, 0, &sent), ZEL_SOCKET_STATUS_INVALID_SOCKET);
}

TEST_F(ZelSocketTest, UdpDatagramsKeepTheirBoundariesAndSource)
{
    ZelSocketAddress loopback = Loopback();
    ZelSocket a, b;
    ASSERT_NE(ZelSocketConstructUdp(&a, &loopback), nullptr);
    ASSERT_NE(ZelSocketConstructUdp(&b, &loopback), nullptr);
    ZelSocketAddress aAddress, bAddress;
    ASSERT_EQ(ZelSocketGetLocalAddress(&a, &aAddress), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelSocketGetLocalAddress(&b, &bAddress), ZEL_SOCKET_STATUS_OK);

    size_t sent = 0;
    ASSERT_EQ(ZelSocketSendTo(&a, "one", 3, 0, &sent, &bAddress), ZEL_SOCKET_STATUS_OK);
    const ZelTransportBuffer pieces[] = {{"tw", 2}, {"o", 1}};
    ASSERT_EQ(ZelSocketSendMsg(&a, pieces, 2, 0, &sent, &bAddress), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(sent, 3u);

    ZelTransportBuffer eleven[11];
    for (ZelTransportBuffer& piece : eleven)
        piece = {"z", 1};
    sent = 5;
    EXPECT_EQ(ZelSocketSendMsg(&a, eleven, 11, 0, &sent, &bAddress), ZEL_SOCKET_STATUS_MESSAGE_TOO_BIG);
    EXPECT_EQ(sent, 0u);
    ZelSocketAddress bogus = bAddress;
    bogus.family = 1;
    EXPECT_EQ(ZelSocketSendMsg(&a, eleven, 11, 0, &sent, &bogus), ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED)
        << "the destination is converted before the pieces are counted";
    ASSERT_EQ(ZelSocketSendTo(&a, "three", 5, 0, &sent, &bAddress), ZEL_SOCKET_STATUS_OK);

    const char* expected[] = {"one", "two", "three"};
    for (const char* text : expected)
    {
        char buffer[64];
        size_t n = 0;
        ZelSocketAddress source;
        ASSERT_EQ(ZelSocketReceiveFrom(&b, buffer, sizeof buffer, 0, &n, &source), ZEL_SOCKET_STATUS_OK);
        EXPECT_EQ(std::string(buffer, n), text) << "eleven pieces were never sent";
        EXPECT_TRUE(ZelSocketAddressEqual(&source, &aAddress));
    }

    /* A default destination, then none again. */
    ASSERT_EQ(ZelSocketConnect(&a, &bAddress), ZEL_SOCKET_STATUS_OK);
    ZelVector<ZelSocketAddress> addresses;
    ZelVectorConstructEmpty(&addresses, ZelAllocatorGetDefault());
    ASSERT_EQ(ZelSocketGetRemoteAddresses(&a, &addresses), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelSocketGetLocalAddresses(&a, &addresses), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelVectorSize(&addresses), 1u) << "local addresses replace what the vector held";
    EXPECT_TRUE(ZelSocketAddressEqual(&addresses.begin[0], &aAddress));
    ASSERT_EQ(ZelSocketGetRemoteAddresses(&a, &addresses), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelVectorSize(&addresses), 2u);
    EXPECT_TRUE(ZelSocketAddressEqual(&addresses.begin[1], &bAddress));
    ZelVectorDestruct(&addresses);
    ASSERT_EQ(ZelSocketConnectUnspecified(&a), ZEL_SOCKET_STATUS_OK);
    ZelSocketAddress remote;
    EXPECT_EQ(ZelSocketGetRemoteAddress(&a, &remote), ZEL_SOCKET_STATUS_NOT_CONNECTED);

    ZelSocketClose(&a);
    ZelSocketClose(&b);
}

TEST_F(ZelSocketTest, NonBlockingSocketsReportWouldBlock)
{
    ZelSocketAddress loopback = Loopback();
    ZelSocket udp;
    ASSERT_NE(ZelSocketConstructUdp(&udp, &loopback), nullptr);
    ASSERT_EQ(ZelSocketSetNonBlocking(&udp), ZEL_SOCKET_STATUS_OK);
    char buffer[8];
    size_t n = 7;
    ZelSocketAddress source;
    EXPECT_EQ(ZelSocketReceiveFrom(&udp, buffer, sizeof buffer, 0, &n, &source),
              ZEL_SOCKET_STATUS_WOULD_BLOCK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ZelSocketGetError(&udp), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelSocketSetBlocking(&udp), ZEL_SOCKET_STATUS_OK);
    ZelSocketClose(&udp);
}

TEST_F(ZelSocketTest, DscpMarksTrafficOnceAndReadsBack)
{
    ZelSocketAddress loopback = Loopback();
    ZelSocket udp;
    ASSERT_NE(ZelSocketConstructUdp(&udp, &loopback), nullptr);
    int32_t dscp = -1;
    ASSERT_EQ(ZelSocketGetDscp(&udp, &dscp), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(dscp, 0);
    ASSERT_EQ(ZelSocketSetDscp(&udp, 46), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelSocketGetDscp(&udp, &dscp), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(dscp, 46);

    /* The same value again writes no option: an outside change survives it. */
    ASSERT_EQ(ZelSocketPlatformSetOption(udp.handle, ZEL_SOCKET_OPTION_TOS, 0), 0);
    ASSERT_EQ(ZelSocketSetDscp(&udp, 46), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelSocketGetDscp(&udp, &dscp), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(dscp, 0);
    ASSERT_EQ(ZelSocketSetDscp(&udp, 8), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelSocketGetDscp(&udp, &dscp), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(dscp, 8);
    ZelSocketClose(&udp);

    /* IPv6 carries it in the traffic class. */
    ZelSocketAddress loopback6 = Loopback(ZEL_AF_INET6);
    ZelSocket udp6;
    if (ZelSocketConstructUdp(&udp6, &loopback6) == NULL)
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_EQ(ZelSocketSetDscp(&udp6, 34), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelSocketGetDscp(&udp6, &dscp), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(dscp, 34);
    int32_t v6Only = 0;
    ASSERT_EQ(ZelSocketPlatformGetOption(udp6.handle, ZEL_SOCKET_OPTION_V6_ONLY, &v6Only), 0);
    EXPECT_EQ(v6Only, 1);
    ZelSocketClose(&udp6);
}

TEST_F(ZelSocketTest, Ipv6LoopbackConnectionCarriesData)
{
    ZelSocketAddress loopback6 = Loopback(ZEL_AF_INET6);
    ZelSocket listener;
    if (ZelSocketConstructTcpListener(&listener, &loopback6) == NULL)
        GTEST_SKIP() << "no IPv6 loopback here";
    ZelSocketAddress server;
    ASSERT_EQ(ZelSocketGetLocalAddress(&listener, &server), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(server.family, ZEL_AF_INET6);
    ZelSocket client, accepted;
    ASSERT_NE(ZelSocketConstructTcpPlain(&client, ZEL_AF_INET6), nullptr);
    ASSERT_EQ(ZelSocketConnect(&client, &server), ZEL_SOCKET_STATUS_OK);
    ASSERT_NE(ZelSocketAcceptPlain(&accepted, &listener, NULL, NULL), nullptr);
    size_t n = 0;
    ASSERT_EQ(ZelSocketSend(&accepted, "v6", 2, 0, &n), ZEL_SOCKET_STATUS_OK);
    char buffer[4];
    ASSERT_EQ(ZelSocketReceive(&client, buffer, sizeof buffer, 0, &n), ZEL_SOCKET_STATUS_OK);
    EXPECT_EQ(std::string(buffer, n), "v6");
    ZelSocketClose(&accepted);
    ZelSocketClose(&client);
    ZelSocketClose(&listener);
}

TEST_F(ZelSocketTest, SocketPairIsConnectedBothWays)
{
    ZelSocket pair[2];
    ASSERT_EQ(ZelSocketConstructPair(pair), ZEL_SOCKET_STATUS_OK);
    for (int from = 0; from < 2; ++from)
    {
        size_t n = 0;
        ASSERT_EQ(ZelSocketSend(&pair[from], "W", 1, 0, &n), ZEL_SOCKET_STATUS_OK);
        char c = 0;
        ASSERT_EQ(ZelSocketReceive(&pair[1 - from], &c, 1, 0, &n), ZEL_SOCKET_STATUS_OK);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(c, 'W');
    }
    ZelSocketAddress a, b;
    ASSERT_EQ(ZelSocketGetLocalAddress(&pair[0], &a), ZEL_SOCKET_STATUS_OK);
    ASSERT_EQ(ZelSocketGetRemoteAddress(&pair[1], &b), ZEL_SOCKET_STATUS_OK);
    EXPECT_TRUE(ZelSocketAddressEqual(&a, &b));
    EXPECT_TRUE(ZelSocketAddressIsLoopback(&a));
    ZelSocketClose(&pair[0]);
    ZelSocketClose(&pair[1]);
}

} // namespace QUILO_UNITY_ID
} // namespace
