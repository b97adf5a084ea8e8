/* The transport stack against real peers: TLS addresses built from a TLS configuration reach
   `openssl s_server` only with the right host name, and a TURN URI added twice gives one TURN
   transport that allocates on coturn. */
#include "api/QuiloTransport.h"
#include "tests/support/CoturnServer.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTurnTransport.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelUri.h"

#include <gtest/gtest.h>

#include <stdlib.h>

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
    // Must stay the first member: the stack hands back a pointer to this head, and Of() casts it
    // straight to the enclosing object, which works only at offset zero.
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    // Counts connect results and is guarded by m, as are connected and status. Waiters test for
    // results > 0 rather than for a notification, so a result that arrives before the wait begins
    // is not lost.
    int results = 0;
    bool connected = false;
    ZelStatusCode status = -1;

    static Events* Of(ZelTransportReceiver* r) { return reinterpret_cast<Events*>(r); }

    // The lambdas capture nothing, as they have to convert to plain function pointers, so the
    // connect callback finds its object through the receiver pointer. The disconnect and data
    // callbacks do nothing.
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
        // The head points into this same object, so an Events has to stay where it was built and
        // outlive the socket it was started with.
        head.plugIn = &table;
    }
};

// gtest builds a new fixture for each test, so no test sees transports or addresses that another
// one added to its stack.
class QuiloTransportE2eTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = e2e::MakeTempDir("quilo-transport");
        ASSERT_TRUE(QuiloTransportInitialize());
        ASSERT_NE(QuiloTransportConstruct(&stack, 1, 1, ZelAllocatorGetDefault()), nullptr);
    }
    // Undoes SetUp in reverse. The directory goes last, after the stack that may use the
    // certificates in it.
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
    // Both certificates come from the one authority that the configuration names, so the host name
    // is what sets the two cases apart.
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
        // The client dials localhost in both cases. That matches DNS:localhost in "good", so the
        // connect succeeds; "wronghost" carries just DNS:elsewhere.test, so the same dial must
        // fail.
        std::string text = "localhost:" + std::to_string(server.port);
        ASSERT_NE(QuiloTransportBuildRemoteTransportAddress(&stack, &remote, nullptr, text.c_str(), 1, &config, 0),
                  nullptr);
        // Declared inside the loop so that results starts at 0 for the second case; a count left
        // over from the first would end the wait at once.
        Events events;
        ZelStatusCode status = -1;
        ZelTransport* tls = QuiloTransportGetTlsTransport(&stack);
        ZelTransportSocket* socket = ZelTransportCreateSocket(tls, &local, &status);
        ASSERT_NE(socket, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
        int32_t state = -1;
        ZelTransportConnection* connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state,
                                                                                &status);
        // A non-null connection means no more than that the attempt began. Whether the handshake
        // succeeded comes later, through the connect callback.
        ASSERT_NE(connection, nullptr) << std::hex << status;
        ASSERT_TRUE(e2e::WaitFor(events.m, events.cv, [&] { return events.results > 0; }));
        EXPECT_EQ(events.connected, c.connects) << std::hex << events.status;
        if (!c.connects)
        {
            // The exact status is checked because a refused port or an unknown authority would
            // also leave connected false, and the case would then pass for the wrong reason.
            EXPECT_EQ(events.status, ZEL_CS_TLS_STATUS_HOST_NAME_MISMATCH);
        }
        // Taken down from the inside out: connection, socket, then the addresses. The socket is
        // stopped before events leaves scope, as its callbacks write there.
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
    // The URI below carries no user name or password, so the server has to allocate without them.
    turnServer.noAuth = true;
    ASSERT_TRUE(turnServer.Start(dir));
    std::string uri = "turn:127.0.0.1:" + std::to_string(turnServer.port) + "?transport=udp";
    QuiloTransportAddTurnTransport(&stack, uri.c_str());
    ZelTransport* turn = QuiloTransportGetTurnTransport(&stack, uri.c_str());
    ASSERT_NE(turn, nullptr);
    QuiloTransportAddTurnTransport(&stack, uri.c_str());
    // The same pointer after the second add shows that the URI still leads to the first transport
    // and was not given a replacement.
    EXPECT_EQ(QuiloTransportGetTurnTransport(&stack, uri.c_str()), turn);

    Events events;
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, turn), nullptr);
    ZelStatusCode status = -1;
    ZelTransportSocket* socket = ZelTransportCreateSocket(turn, &local, &status);
    // Released before the socket is checked, so a failed assertion does not leave the address
    // behind.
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

/* Every log line of every level, to look for secrets in. */
struct LogCapture
{
    ZelLogListener listener;
    std::mutex m;
    std::string text;

    // The callback reaches its object through userData, so unlike in Events the position of the
    // listener member does not matter. The filter is applied before the listener is added, so it
    // is in force from the first line delivered.
    LogCapture()
    {
        ZelLogListenerConstruct(
            &listener,
            [](ZelLogListener* l, const ZelLogRecord* record) {
                LogCapture* self = static_cast<LogCapture*>(l->userData);
                std::lock_guard<std::mutex> lock(self->m);
                self->text += record->message;
                self->text += "\n";
            },
            this, ZelAllocatorGetDefault());
        ZelLogListenerApplyFilter(&listener, "all", 0);
        ZelLogAddListener(&listener);
    }
    // The listener is taken off the log before it is destructed, so that no later line is
    // delivered to a dead object.
    ~LogCapture()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    // Returns a copy made under the lock, so the caller can search it while other threads go on
    // logging.
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(m);
        return text;
    }
};

TEST_F(QuiloTransportE2eTest, WssReachesItsServerThroughAnAuthenticatingWebProxy)
{
    const char* password = "s3cret-proxy-pw";
    e2e::Process tinyproxy, wsServer;
    uint16_t proxyPort = e2e::FreePort();
    ASSERT_TRUE(e2e::WriteFile(dir + "/tinyproxy.conf",
                               "Port " + std::to_string(proxyPort) +
                                   "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                                   "BasicAuth quilo " + password + "\nLogLevel Info\n"));
    ASSERT_TRUE(tinyproxy.Start({"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, "", dir + "/tinyproxy.out",
                                dir + "/tinyproxy.err"));
    ASSERT_TRUE(tinyproxy.WaitUntil([&] { return e2e::PortAccepts(proxyPort); }, 20));
    ASSERT_TRUE(e2e::MakeCertificateAuthority(dir));
    ASSERT_TRUE(e2e::MakeSignedCertificate(dir, "server", "DNS:localhost,IP:127.0.0.1", "-days 30", "localhost"));
    std::string d = dir + "/";
    ASSERT_TRUE(wsServer.Start({"/usr/bin/python3", QUILO_WS_SERVER, d + "server.crt", d + "server.key", d + "ws.log"},
                               "/dev/null", d + "ws.out"));
    uint16_t wsPort = 0;
    // The server prints the port it listens on, and the newline marks the number as complete. If a
    // look finds just "41" of "41873\n", wsPort is 41 for the moment, the wait goes on, and the
    // next look overwrites it.
    ASSERT_TRUE(wsServer.WaitUntil([&] {
        std::string text = e2e::ReadFile(d + "ws.out");
        wsPort = (uint16_t)atoi(text.c_str());
        return text.find('\n') != std::string::npos;
    }));

    // Listening starts before the proxy URL with its password is first given to the library, so
    // lines logged while the transport is added are searched too.
    LogCapture log;
    std::string proxy = std::string("http://quilo:") + password + "@127.0.0.1:" + std::to_string(proxyPort);
    // The variable is set just around the add, which therefore has to pick up the proxy during
    // that call. Unsetting it keeps the proxy from later tests in this process.
    setenv("https_proxy", proxy.c_str(), 1);
    std::string url = "wss://127.0.0.1:" + std::to_string(wsPort) + "/xmpp";
    ZelUri server;
    ASSERT_NE(ZelUriConstructCStr(&server, url.c_str(), ZelAllocatorGetDefault()), nullptr);
    QuiloTransportAddWebsocketTransport(&stack, &server);
    unsetenv("https_proxy");
    QuiloTransportWebProxy* record = QuiloTransportGetWebsocketWebProxy(&stack, &server);
    ZelUriDestruct(&server);
    ASSERT_NE(record, nullptr) << log.Text();
    ASSERT_TRUE(QuiloTransportWebProxyIsWebProxy(record));

    QuiloTlsConfig config;
    QuiloTlsConfigConstructDefault(&config, ZelAllocatorGetDefault());
    QuiloTlsConfigSetCaFilePath(&config, (d + "ca.crt").c_str());
    ZelTransportAddress tlsLocal, local, remote;
    // The addresses are layered like the transports: a TLS address on the proxy record's TLS
    // transport, which carries the authority file, becomes the base of the websocket address that
    // the socket is created from.
    ASSERT_NE(QuiloTransportBuildLocalTransportAddress(&stack, &tlsLocal, QuiloTransportWebProxyGetTlsTransport(record),
                                                       &config, 0),
              nullptr);
    QuiloTlsConfigDestruct(&config);
    ZelTransport* top = QuiloTransportWebProxyGetTransport(record);
    ASSERT_NE(ZelTransportAddressConstruct(&local, top), nullptr);
    ASSERT_NE(QuiloTransportSetWebsocketAddressBase(&local, &tlsLocal), nullptr);
    Events events;
    ZelStatusCode status = -1;
    ZelTransportSocket* socket = ZelTransportCreateSocket(top, &local, &status);
    ASSERT_NE(socket, nullptr) << std::hex << status;
    ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
    ASSERT_NE(ZelTransportAddressConstructFromString(&remote, top, url.c_str(), url.size()), nullptr);
    int32_t state = -1;
    ZelTransportConnection* connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
    ASSERT_NE(connection, nullptr) << std::hex << status;
    ASSERT_TRUE(e2e::WaitFor(events.m, events.cv, [&] { return events.results > 0; }));
    EXPECT_TRUE(events.connected) << std::hex << events.status;
    ZelTransportSocketDestroyConnection(socket, connection);
    ZelTransportSocketStop(socket);
    ZelTransportDestroySocket(top, socket);
    // tlsLocal goes last because local was given it as its base.
    ZelTransportAddressDestruct(&remote);
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&tlsLocal);

    /* The proxy carried the connection, and its password reached no log line. */
    EXPECT_NE(e2e::ReadFile(d + "tinyproxy.out").find("Established connection"), std::string::npos)
        << e2e::ReadFile(d + "tinyproxy.out");
    // Read after the socket is destroyed, so lines logged during teardown are searched as well.
    std::string lines = log.Text();
    // Finding the proxy's address first proves that the capture holds the proxy's lines; with an
    // empty log the password check below would pass without showing anything.
    EXPECT_NE(lines.find("Web Proxy Server: 127.0.0.1"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(password), std::string::npos) << lines;
    tinyproxy.Stop();
    wsServer.Stop();
}

} // namespace QUILO_UNITY_ID
} // namespace
