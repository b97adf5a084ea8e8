#include "api/QuiloTransport.h"
#include "transport/ZelTransportManager.h"
#include "transport/ZelTurnTransport.h"
#include "web/ZelCsTlsTransport.h"
#include "Zel/Os/ZelUri.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

std::multiset<std::string> ThreadNames()
{
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

class QuiloTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QuiloTransportInitialize());
        ASSERT_NE(QuiloTransportConstruct(&stack, 1, 1, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        QuiloTransportDestruct(&stack);
        QuiloTransportUninitialize();
    }
    QuiloTransport stack;
};

TEST_F(QuiloTransportTest, RegistersItsFourTransportsWhileItLives)
{
    ZelTransportManager* manager = ZelTransportManagerGetDefault();
    EXPECT_EQ(ZelTransportManagerGetTransport(manager, "TCP"), QuiloTransportGetTcpTransport(&stack));
    EXPECT_EQ(ZelTransportManagerGetTransport(manager, "UDP"), QuiloTransportGetUdpTransport(&stack));
    EXPECT_EQ(ZelTransportManagerGetTransport(manager, "TLS"), QuiloTransportGetTlsTransport(&stack));
    EXPECT_EQ(ZelTransportManagerGetTransport(manager, "WS"), QuiloTransportGetWebsocketTransport(&stack));
    std::multiset<std::string> names = ThreadNames();
    EXPECT_EQ(names.count("Sockets-0"), 1u);
    EXPECT_EQ(names.count("Timer-0"), 1u);

    /* A copy keeps the stack; the last release unregisters everything. */
    QuiloTransport copy;
    ZelSharedPtrConstructCopy(&copy, &stack);
    QuiloTransportDestruct(&stack);
    EXPECT_EQ(ZelTransportManagerGetTransport(manager, "TCP"), QuiloTransportGetTcpTransport(&copy));
    QuiloTransportDestruct(&copy);
    for (const char* type : {"TCP", "UDP", "TLS", "WS"})
        EXPECT_EQ(ZelTransportManagerGetTransport(manager, type), nullptr) << type;
    EXPECT_EQ(ThreadNames().count("Sockets-0"), 0u);
    ASSERT_NE(QuiloTransportConstruct(&stack, 2, 1, ZelAllocatorGetDefault()), nullptr);
    names = ThreadNames();
    EXPECT_EQ(names.count("Sockets-0") + names.count("Sockets-1"), 2u);
}

TEST_F(QuiloTransportTest, LocalAddressesGoOnTlsOnlyWithAConfiguration)
{
    ZelTransportAddress address;
    ASSERT_NE(QuiloTransportBuildLocalTransportAddress(&stack, &address, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(address.transport, QuiloTransportGetTcpTransport(&stack));
    EXPECT_EQ(address.addressType, ZEL_TRANSPORT_ADDRESS_TYPE_HOST);
    EXPECT_EQ(ZelCsTlsTransportAddressGetData(&address), nullptr);
    ZelTransportAddressDestruct(&address);

    QuiloTlsConfig config;
    QuiloTlsConfigConstructDefault(&config, ZelAllocatorGetDefault());
    QuiloTlsConfigSetCaFilePath(&config, "/etc/ssl/certs/ca-certificates.crt");
    ASSERT_NE(QuiloTransportBuildLocalTransportAddress(&stack, &address, nullptr, &config, 0), nullptr);
    EXPECT_EQ(address.transport, QuiloTransportGetTlsTransport(&stack));
    ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(&address);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->verifyServerCertificate);
    EXPECT_TRUE(data->verifyHostName);
    EXPECT_FALSE(data->requireClientCertificate);
    EXPECT_STREQ(ZelStringCStr(&data->caFile), "/etc/ssl/certs/ca-certificates.crt");
    ZelTransportAddressDestruct(&address);

    ASSERT_NE(QuiloTransportBuildRemoteTransportAddress(&stack, &address, nullptr, "127.0.0.1:443", 1, &config, 0),
              nullptr);
    EXPECT_EQ(address.transport, QuiloTransportGetTlsTransport(&stack));
    EXPECT_NE(ZelCsTlsTransportAddressGetData(&address), nullptr);
    ZelTransportAddressDestruct(&address);
    QuiloTlsConfigDestruct(&config);
    /* TLS asked for without a configuration: no address, and nothing of the parsed one is left. */
    EXPECT_EQ(
        QuiloTransportBuildRemoteTransportAddress(&stack, &address, nullptr, "127.0.0.1:443", 1, nullptr, 0),
        nullptr);
    EXPECT_EQ(QuiloTransportBuildLocalTransportAddressAnyIpv4(&stack, &address, 7776, 1, nullptr, 0),
              nullptr);
    EXPECT_EQ(QuiloTransportBuildLocalTransportAddressAnyIpv6(&stack, &address, 7776, 1, nullptr, 0),
              nullptr);

    ASSERT_NE(QuiloTransportBuildLocalTransportAddressAnyIpv4(&stack, &address, 7776, 0, nullptr, 0), nullptr);
    EXPECT_EQ(address.transport, QuiloTransportGetTcpTransport(&stack));
    EXPECT_EQ(address.socketAddress.port, 7776);
    ZelTransportAddressDestruct(&address);
}

TEST_F(QuiloTransportTest, AWebsocketAddressTakesAnyBaseAddress)
{
    /* A base without plug-in data of its own (plain TCP) is kept all the same. */
    ZelTransportAddress base;
    ASSERT_NE(
        QuiloTransportBuildRemoteTransportAddress(&stack, &base, nullptr, "127.0.0.1:5280", 0, nullptr, 0),
        nullptr);
    ZelTransportAddress websocket;
    ASSERT_NE(ZelTransportAddressConstruct(&websocket, QuiloTransportGetWebsocketTransport(&stack)), nullptr);
    ASSERT_NE(QuiloTransportSetWebsocketAddressBase(&websocket, &base), nullptr);
    ZelWsTransportAddressData* data = ZelWsTransportAddressGetData(&websocket);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->baseAddressPresent);
    EXPECT_EQ(data->baseAddress.transport, QuiloTransportGetTcpTransport(&stack));
    EXPECT_EQ(data->baseAddress.socketAddress.port, 5280);
    ZelTransportAddressDestruct(&websocket);

    /* An address of another transport carries no WebSocket data: refused. */
    EXPECT_EQ(QuiloTransportSetWebsocketAddressBase(&base, &base), nullptr);
    ZelTransportAddressDestruct(&base);
}

struct Uri
{
    ZelUri uri;
    explicit Uri(const char* text) { EXPECT_NE(ZelUriConstructCStr(&uri, text, ZelAllocatorGetDefault()), nullptr); }
    ~Uri() { ZelUriDestruct(&uri); }
};

TEST_F(QuiloTransportTest, ServersOnOneHostAndPortShareAWebsocketTransport)
{
    Uri plain("ws://127.0.0.1:5280/ws"), secure("wss://127.0.0.1:5280/ws"), other("wss://127.0.0.1:5443/ws");
    QuiloTransportAddWebsocketTransport(&stack, &plain.uri);
    QuiloTransportAddWebsocketTransport(&stack, &secure.uri);
    QuiloTransportAddWebsocketTransport(&stack, &other.uri);
    QuiloTransportWebProxy* first = QuiloTransportGetWebsocketWebProxy(&stack, &plain.uri);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QuiloTransportGetWebsocketWebProxy(&stack, &secure.uri), first);
    EXPECT_FALSE(QuiloTransportWebProxyIsWebProxy(first));
    EXPECT_EQ(QuiloTransportWebProxyGetTlsTransport(first), nullptr);
    /* The first call decided: "ws" runs over TCP. */
    ZelWsTransport* websocket = reinterpret_cast<ZelWsTransport*>(QuiloTransportWebProxyGetTransport(first));
    EXPECT_EQ(websocket->baseTransport, QuiloTransportGetTcpTransport(&stack));
    QuiloTransportWebProxy* second = QuiloTransportGetWebsocketWebProxy(&stack, &other.uri);
    ASSERT_NE(second, nullptr);
    websocket = reinterpret_cast<ZelWsTransport*>(QuiloTransportWebProxyGetTransport(second));
    EXPECT_EQ(websocket->baseTransport, QuiloTransportGetTlsTransport(&stack));
}

TEST_F(QuiloTransportTest, ATurnUriAddedTwiceKeepsOneTransport)
{
    const char* uri = "turn:127.0.0.1:3478?transport=udp";
    EXPECT_EQ(QuiloTransportGetTurnTransport(&stack, uri), nullptr);
    QuiloTransportAddTurnTransport(&stack, uri);
    ZelTransport* turn = QuiloTransportGetTurnTransport(&stack, uri);
    ASSERT_NE(turn, nullptr);
    QuiloTransportAddTurnTransport(&stack, uri);
    EXPECT_EQ(QuiloTransportGetTurnTransport(&stack, uri), turn);
    EXPECT_EQ(reinterpret_cast<ZelTurnTransport*>(turn)->underlying, QuiloTransportGetUdpTransport(&stack));

    const char* tcp = "turn:127.0.0.1:3478?transport=tcp";
    QuiloTransportAddTurnTransport(&stack, tcp);
    ASSERT_NE(QuiloTransportGetTurnTransport(&stack, tcp), nullptr);
    EXPECT_EQ(reinterpret_cast<ZelTurnTransport*>(QuiloTransportGetTurnTransport(&stack, tcp))->underlying,
              QuiloTransportGetTcpTransport(&stack));
    /* A server reached over TCP still relays datagrams: its candidates pair with the peer's UDP ones. */
    EXPECT_STREQ("UDP", ZelTransportGetAddressType(QuiloTransportGetTurnTransport(&stack, tcp)));
    EXPECT_EQ(
        0, strncmp(ZelTransportGetPlugInName(QuiloTransportGetTurnTransport(&stack, tcp)), "TURN UDP/", 9));

    /* A server address that does not parse leaves an entry without a transport. */
    const char* bad = "turn:not an address?transport=udp";
    QuiloTransportAddTurnTransport(&stack, bad);
    EXPECT_EQ(QuiloTransportGetTurnTransport(&stack, bad), nullptr);
}

/* Every allocation the construction makes fails once in turn, the record's and its handle's first:
   each failure answers null and gives back what was taken. */
TEST(QuiloTransportConstructTest, AnAllocationThatFailsAnswersNullAndLeavesNothing)
{
    ASSERT_TRUE(QuiloTransportInitialize());
    bool built = false;
    for (int n = 0; n < 1000 && !built; ++n)
    {
        SCOPED_TRACE(n);
        ZelTestAllocator memory;
        memory.FailAfter(n);
        QuiloTransport stack;
        built = QuiloTransportConstruct(&stack, 1, 1, memory.get()) != nullptr;
        memory.Heal();
        if (built)
            QuiloTransportDestruct(&stack);
        else
            EXPECT_EQ(memory.LiveCount(), 0u);
    }
    EXPECT_TRUE(built);
    QuiloTransportUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
