/* The web-proxy transport through tinyproxy on loopback, with TLS to an `openssl s_server` behind
 * it: the tunnel carries a whole TLS session, and refused credentials fail with a clear status. */

#include "ProxyE2eSupport.h"

#include "Zel/Os/ZelBase64.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsTlsTransport.h"
#include "web/ZelCsWebProxyTransport.h"

#include <gtest/gtest.h>

using namespace e2e;
using namespace proxytest;

namespace
{
namespace QUILO_UNITY_ID
{

// Opens a TLS connection through a password-protected tinyproxy on loopback and checks the connect
// status, the bytes carried and what the log holds. SetUp starts both servers and the socket loop;
// a test then calls MakeTransports to pick the credentials and Connect to use the stack, in that
// order. Connect returns once a connect result has arrived, good or bad, and the test reads the
// outcome from the shared events. The user and password here go into the proxy's configuration, so
// a test is accepted or refused by what it passes to MakeTransports.
const char* kUser = "alice";
const char* kPassword = "s3cret-Pa55";

// The transports are stacked: tcp runs on the loop's socket engine, proxy on tcp, and tls on
// proxy. The socket and connection belong to tls, so teardown runs from the connection down to the
// loop.
class WebProxyE2eTest : public ::testing::Test
{
  protected:
    std::string dir;
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    ZelCsWebProxyTransport proxy;
    ZelCsTlsTransport tls;
    // Set only when both proxy and tls are constructed, so TearDown does not destruct them for a
    // test that never got that far.
    bool haveProxy = false;
    Process tinyproxy;
    OpenSslServer server;
    uint16_t proxyPort = 0;
    Events events;
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;

    void SetUp() override
    {
        // Writing to a pipe or socket whose other end has closed raises SIGPIPE, which would end
        // the whole test program; ignored, the write just returns an error.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(ZelCsWebProxyInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-1", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop),
                                           ZelAllocatorGetDefault()),
                  nullptr);
        dir = MakeTempDir("zelwebproxye2e");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(MakeCertificateAuthority(dir));
        ASSERT_TRUE(MakeSignedCertificate(dir, "server", "DNS:localhost,IP:127.0.0.1"));
        StartTinyproxy();
        /* Without an accept count: it serves every test connection. */
        ASSERT_TRUE(server.Start(dir, {"-cert", dir + "/server.crt", "-key", dir + "/server.key"}, 0))
            << "s_server did not start";
    }

    void TearDown() override
    {
        // The connection goes before its socket, and the socket before the transport that created
        // it. Either is still null if Connect stopped early.
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        if (socket != nullptr)
            ZelTransportDestroySocket(&tls.base, socket);
        if (haveProxy)
        {
            ZelCsTlsTransportDestruct(&tls);
            ZelCsWebProxyTransportDestruct(&proxy);
        }
        // tcp was built on the loop's socket engine, so the loop stops first but is destructed
        // only after tcp.
        ZelSocketTimerLoopStop(&loop);
        ZelTcpTransportDestruct(&tcp);
        ZelSocketTimerLoopDestruct(&loop);
        tinyproxy.Stop();
        server.Stop();
        ZelCsWebProxyUninitialize();
        RemoveTempDir(dir);
    }

    void StartTinyproxy()
    {
        // A port found free can be taken before tinyproxy binds it, so up to five attempts each
        // choose a new port and rewrite the configuration.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            proxyPort = FreePort();
            FILE* f = fopen((dir + "/tinyproxy.conf").c_str(), "w");
            fprintf(f,
                    "Port %u\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\nBasicAuth %s %s\n"
                    "LogLevel Info\n",
                    proxyPort, kUser, kPassword);
            fclose(f);
            // With -d tinyproxy stays in the foreground, so the process started here is the proxy
            // itself and Stop ends it.
            ASSERT_TRUE(tinyproxy.Start({"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, "",
                                        dir + "/tinyproxy.out", dir + "/tinyproxy.err"));
            if (tinyproxy.WaitUntil([&] { return PortAccepts(proxyPort); }, 20))
                return;
            tinyproxy.Stop();
        }
        FAIL() << "tinyproxy did not start";
    }

    // Takes "user:password", or null for a proxy set up without credentials. Null reaches the
    // transport as a NULL argument, not as an empty string.
    void MakeTransports(const char* credentials)
    {
        ZelString proxyText, auth;
        std::string text = "127.0.0.1:" + std::to_string(proxyPort);
        ZelStringConstructCStr(&proxyText, text.c_str(), ZelAllocatorGetDefault());
        ZelStringConstructCStr(&auth, credentials != nullptr ? credentials : "", ZelAllocatorGetDefault());
        ZelCsWebProxyTransport* made = ZelCsWebProxyTransportConstruct(
            &proxy, "WEBPROXY", ZelTcpTransportGetTransport(&tcp), ZEL_FALSE, ZEL_FALSE, NULL, NULL,
            &proxyText, credentials != nullptr ? &auth : NULL, ZelAllocatorGetDefault());
        // Released before the assertion below, because a failing ASSERT returns from the method at
        // once.
        ZelStringDestruct(&proxyText);
        ZelStringDestruct(&auth);
        ASSERT_NE(made, nullptr);
        ASSERT_NE(ZelCsTlsTransportConstruct(&tls, NULL, ZelCsWebProxyTransportGetTransport(&proxy), NULL,
                                             ZelAllocatorGetDefault()),
                  nullptr);
        haveProxy = true;
    }

    /* A TLS session to the server through the proxy; the server's chain and name are checked. */
    void Connect()
    {
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, &tls.base), nullptr);
        ZelString ca;
        ZelStringConstructCStr(&ca, (dir + "/ca.crt").c_str(), ZelAllocatorGetDefault());
        // The test's own authority is handed over with the local address, so the certificate
        // signed in SetUp can be verified.
        ASSERT_TRUE(
            ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        ZelStringDestruct(&ca);
        ZelStatusCode status = -1;
        socket = ZelTransportCreateSocket(&tls.base, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));

        std::string text = "127.0.0.1:" + std::to_string(server.port);
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &tls.base, text.c_str(), text.size()),
                  nullptr);
        int32_t state = -1;
        connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connection, nullptr) << std::hex << status;
        // A refused tunnel also counts as a result, so this wait succeeds for failed connects too
        // and the tests look at events.connected themselves.
        ASSERT_TRUE(events.WaitFor([&] { return events.connectResults > 0; }));
    }
};

TEST_F(WebProxyE2eTest, BasicCredentialsOpenATunnelThatCarriesTlsBothWays)
{
    LogCapture log;
    MakeTransports((std::string(kUser) + ":" + kPassword).c_str());
    Connect();
    ASSERT_TRUE(events.connected) << std::hex << events.connectStatus;
    EXPECT_EQ(proxy.rememberedScheme.load(), (uint32_t)ZEL_CS_WEB_PROXY_AUTH_BASIC);

    // 18 is the length of the text with its newline; the poll below waits for as many bytes, as
    // the output may arrive in pieces.
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "through the proxy\n", 18));
    server.Send("and back again\n");
    ASSERT_TRUE(events.WaitFor([&] { return events.received == "and back again\n"; }));
    std::string got;
    PollUntil([&] { return (got = server.Output()).size() >= 18; });
    EXPECT_EQ(got, "through the proxy\n");

    /* The CONNECT with credentials was logged, but neither the password nor its encoded form. */
    EXPECT_TRUE(log.Contains("Proxy-Authorization: Basic ("));
    std::string credentials = std::string(kUser) + ":" + kPassword;
    char encoded[128];
    // Basic authentication encodes user, colon and password as one string, here 17 bytes, which
    // gives at most 24 characters.
    ZelBase64Encode(credentials.data(), credentials.size(), encoded, ZEL_FALSE);
    EXPECT_FALSE(log.Contains(kPassword));
    EXPECT_FALSE(log.Contains(encoded));
}

TEST_F(WebProxyE2eTest, WrongPasswordFailsWithRefusedAuthentication)
{
    LogCapture log;
    MakeTransports((std::string(kUser) + ":not-the-password").c_str());
    Connect();
    EXPECT_FALSE(events.connected);
    // This status differs from the one in the test below: credentials were sent and turned down,
    // rather than missing.
    EXPECT_EQ(events.connectStatus, ZEL_CS_WEB_PROXY_STATUS_AUTHENTICATION_REFUSED);
    /* The proxy's own answer to the second attempt is in the log. */
    EXPECT_TRUE(log.Contains("Unexpected response: HTTP/1.0 401"));
    EXPECT_FALSE(log.Contains("not-the-password"));
}

TEST_F(WebProxyE2eTest, ProxyAskingForCredentialsNobodyConfiguredFailsWithItsStatus)
{
    LogCapture log;
    MakeTransports(nullptr);
    Connect();
    EXPECT_FALSE(events.connected);
    // No credentials are configured, so the attempt ends with the proxy's demand for them.
    EXPECT_EQ(events.connectStatus, ZEL_CS_WEB_PROXY_STATUS_CREDENTIALS_REQUIRED);
    EXPECT_TRUE(log.Contains("authorization info required"));
}

} // namespace QUILO_UNITY_ID
} // namespace
