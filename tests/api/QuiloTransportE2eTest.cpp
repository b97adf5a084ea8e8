/* The transport stack against real peers: TLS addresses built from a TLS configuration reach
   `openssl s_server` only with the right host name, and a TURN URI added twice gives one TURN
   transport that allocates on coturn. */
#include "api/QuiloTransport.h"
#include "tests/support/CoturnServer.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTurnTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* Connect results of one socket; callbacks come on the stack's socket thread. */
struct Events
{
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    int results = 0;
    bool connected = false;
    ZelStatusCode status = -1;

    static Events* Of(ZelTransportReceiver* r) { return reinterpret_cast<Events*>(r); }

    Events()
    {
        ZelTransportReceiverPlugInConstruct(
            &table, NULL, NULL, NULL,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode status) {
                Events* e = Of(r);
                std::lock_guard<std::mutex> lock(e->m);
                ++e->results;
                e->connected = success != 0;
                e->status = status;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver*, ZelTransportConnection*, void*, ZelStatusCode) {},
            [](ZelTransportReceiver*, ZelTransportConnection*, void*, const uint8_t*, size_t, uint8_t,
               const ZelSocketPacketInfo*) {},
            NULL);
        head.plugIn = &table;
    }
};

class QuiloTransportE2eTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = e2e::MakeTempDir("quilo-transport");
        ASSERT_TRUE(QuiloTransportInitialize());
        ASSERT_NE(QuiloTransportConstruct(&stack, 1, 1, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        QuiloTransportDestruct(&stack);
        QuiloTransportUninitialize();
        e2e::RemoveTempDir(dir);
    }
    std::string dir;
    QuiloTransport stack;
};

TEST_F(QuiloTransportE2eTest, TlsAddressesVerifyTheServerAgainstTheConfiguredAuthority)
{
    ASSERT_TRUE(e2e::MakeCertificateAuthority(dir));
    ASSERT_TRUE(e2e::MakeSignedCertificate(dir, "good", "DNS:localhost"));
    ASSERT_TRUE(e2e::MakeSignedCertificate(dir, "wronghost", "DNS:elsewhere.test"));
    QuiloTlsConfig config;
    ASSERT_NE(QuiloTlsConfigConstructDefault(&config, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(QuiloTlsConfigSetCaFilePath(&config, (dir + "/ca.crt").c_str()));
    struct
    {
        const char* certificate;
        bool connects;
    } cases[] = {{"good", true}, {"wronghost", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.certificate);
        e2e::OpenSslServer server;
        std::string d = dir + "/";
        ASSERT_TRUE(server.Start(dir, {"-cert", d + c.certificate + ".crt", "-key", d + c.certificate + ".key"}));
        ZelTransportAddress local, remote;
        ASSERT_NE(QuiloTransportBuildLocalTransportAddress(&stack, &local, nullptr, &config, 0), nullptr);
        std::string text = "localhost:" + std::to_string(server.port);
        ASSERT_NE(QuiloTransportBuildRemoteTransportAddress(&stack, &remote, nullptr, text.c_str(), 1, &config, 0),
                  nullptr);
        Events events;
        ZelStatusCode status = -1;
        ZelTransport* tls = QuiloTransportGetTlsTransport(&stack);
        ZelTransportSocket* socket = ZelTransportCreateSocket(tls, &local, &status);
        ASSERT_NE(socket, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
        int32_t state = -1;
        ZelTransportConnection* connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state,
                                                                                &status);
        ASSERT_NE(connection, nullptr) << std::hex << status;
        ASSERT_TRUE(e2e::WaitFor(events.m, events.cv, [&] { return events.results > 0; }));
        EXPECT_EQ(events.connected, c.connects) << std::hex << events.status;
        if (!c.connects)
        {
            EXPECT_EQ(events.status, ZEL_CS_TLS_STATUS_HOST_NAME_MISMATCH);
        }
        ZelTransportSocketDestroyConnection(socket, connection);
        ZelTransportSocketStop(socket);
        ZelTransportDestroySocket(tls, socket);
        ZelTransportAddressDestruct(&remote);
        ZelTransportAddressDestruct(&local);
        server.Stop();
    }
    QuiloTlsConfigDestruct(&config);
}

TEST_F(QuiloTransportE2eTest, ATurnUriAddedTwiceAllocatesOnOneTransport)
{
    e2e::TurnServer turnServer;
    turnServer.noAuth = true;
    ASSERT_TRUE(turnServer.Start(dir));
    std::string uri = "turn:127.0.0.1:" + std::to_string(turnServer.port) + "?transport=udp";
    QuiloTransportAddTurnTransport(&stack, uri.c_str());
    ZelTransport* turn = QuiloTransportGetTurnTransport(&stack, uri.c_str());
    ASSERT_NE(turn, nullptr);
    QuiloTransportAddTurnTransport(&stack, uri.c_str());
    EXPECT_EQ(QuiloTransportGetTurnTransport(&stack, uri.c_str()), turn);

    Events events;
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, turn), nullptr);
    ZelStatusCode status = -1;
    ZelTransportSocket* socket = ZelTransportCreateSocket(turn, &local, &status);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(socket, nullptr) << status;
    ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status)) << status;
    ZelTransportAddress relayed;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(socket, &relayed));
    EXPECT_TRUE(ZelSocketAddressIsLoopback(&relayed.socketAddress));
    EXPECT_NE(relayed.socketAddress.port, 0);
    ZelTransportAddressDestruct(&relayed);
    ZelTransportSocketStop(socket);
    ZelTransportDestroySocket(turn, socket);
    turnServer.Stop();
}

} // namespace QUILO_UNITY_ID
} // namespace
