/* The HTTP client, the HTTP server and the WebSocket transport over the real TCP and TLS
 * transports, against peers on loopback: Python's http.server and websockets, curl and wrk.
 * Each test starts and stops its own peers. */

#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsTransport.h"
#include "web/ZelHttpClient.h"
#include "web/ZelHttpServer.h"
#include "web/ZelWeb.h"
#include "web/ZelWsTransport.h"

#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace e2e;

namespace
{
namespace QUILO_UNITY_ID
{

// Runs the web code end to end: the fixtures build the real stack on loopback, drive it with an
// outside program and check what came back. WebE2eTest owns the socket loop and the TCP transport,
// and the HTTP client, HTTP server and WebSocket fixtures add their own layer and take it down
// before that base goes. Callbacks record results under a mutex and notify a condition variable
// the tests wait on. Peers write into files in the fixture's temporary directory, from which ports
// and results are read. The last test checks the process helper by itself.
const std::string kFixtures = QUILO_FIXTURES_DIR;
const char kPython[] = "/usr/bin/python3";

/* Python's peers are started with stdin on /dev/null, their output and errors in one file. */
const char kNoInput[] = "/dev/null";

/* The port a peer printed on its first line, 0 when it went first. */
uint16_t WaitPort(Process& peer, const std::string& output)
{
    uint16_t port = 0;
    peer.WaitUntil([&] {
        // The whole file is read again on each poll. A number is taken only once its newline is
        // there, since an earlier read could see "43" of "43125" and give a wrong port.
        std::string text = ReadFile(output);
        /* std::find rather than find('\n'), whose bound GCC 12 misjudges here. */
        if (std::find(text.begin(), text.end(), '\n') == text.end())
            return false;
        port = (uint16_t)atoi(text.c_str());
        return true;
    });
    return port;
}

// Base of the fixtures here. Derived fixtures call this SetUp first and this TearDown last,
// because their transports run over tcp and the loop.
class WebE2eTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A write to a socket whose peer has closed raises SIGPIPE, which would end the whole test
        // program; ignored, the write fails with an error instead.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(ZelWebInitialize());
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-1", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()), nullptr);
        dir = MakeTempDir("zelwebe2e");
        ASSERT_FALSE(dir.empty());
    }

    void TearDown() override
    {
        // The loop is stopped before the transport goes, so it no longer runs while tcp is
        // destructed. It is destructed only afterwards, because tcp was constructed on the loop's
        // socket engine.
        ZelSocketTimerLoopStop(&loop);
        ZelTcpTransportDestruct(&tcp);
        ZelSocketTimerLoopDestruct(&loop);
        ZelCsTlsUninitialize();
        ZelWebUninitialize();
        RemoveTempDir(dir);
    }

    ZelTransport* Tcp() { return ZelTcpTransportGetTransport(&tcp); }

    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    std::string dir;
};

/* ---- HTTP client ---- */

struct ClientState
{
    std::mutex m;
    std::condition_variable cv;
    // Counts responses over the whole test and is never reset, so a waiter compares it with the
    // value it saw before sending.
    int answers = 0;
    uint32_t status = 0;
    std::string body;
};

// Records one outcome and wakes Get. A null response still counts as an answer, with status 0 and
// an empty body, so a failed request ends the wait at once and shows up in the status check.
void OnResponse(ZelHttpClient*, ZelHttpRequest*, ZelHttpResponse* response, ZelHttpConnectionHandle, void* user)
{
    ClientState* s = static_cast<ClientState*>(user);
    std::lock_guard<std::mutex> lock(s->m);
    ++s->answers;
    s->status = response ? ZelHttpResponseGetStatusCode(response) : 0;
    s->body = response ? std::string((const char*)ZelHttpResponseGetBody(response), ZelHttpResponseGetBodySize(response)) : "";
    s->cv.notify_all();
}

class HttpClientE2eTest : public WebE2eTest
{
protected:
    /* One GET on a fresh connection; the status, the body in `body`. */
    uint32_t Get(uint16_t port, const std::string& path, std::string* body)
    {
        ZelHttpClient client;
        EXPECT_NE(ZelHttpClientConstruct(&client, Tcp(), nullptr, OnResponse, &state, ZelAllocatorGetDefault()), nullptr);
        ZelString host;
        ZelStringConstructCStr(&host, "127.0.0.1", ZelAllocatorGetDefault());
        ZelHttpConnectionHandle handle = nullptr;
        EXPECT_TRUE(ZelHttpClientConnect(&client, &host, port, &handle));
        ZelStringDestruct(&host);
        std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        ZelHttpRequest request;
        ZelHttpResponse response;
        ZelHttpRequestConstruct(&request, url.c_str(), "GET", ZelAllocatorGetDefault());
        ZelHttpResponseConstruct(&response, ZelAllocatorGetDefault());
        // Taken before the send, so that a quick answer is not missed. On the second Get of a test
        // it is 1, and the wait ends when answers reaches 2.
        int before = state.answers;
        EXPECT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
        EXPECT_TRUE(WaitFor(state.m, state.cv, [&] { return state.answers > before; }));
        ZelHttpClientCloseConnection(&client, handle);
        ZelHttpClientDestruct(&client);
        // The client was given the addresses of request and response, so they are destructed after
        // it.
        ZelHttpRequestDestruct(&request);
        ZelHttpResponseDestruct(&response);
        std::lock_guard<std::mutex> lock(state.m);
        *body = state.body;
        return state.status;
    }

    ClientState state;
};

TEST_F(HttpClientE2eTest, FetchesFromPythonsFileServer)
{
    std::string content;
    for (int i = 0; i < 20000; ++i)
        content += "line " + std::to_string(i) + "\n";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server can read it. The 20000 lines come to 208890 bytes, 120000 for the
    // fixed text and line ends and 88890 for the digits, so the body has to be put together from
    // many reads.
    std::ofstream(dir + "/hello.txt") << content;
    Process server;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt)
    {
        // Another process may take the port between this call and Python's bind. The server then
        // doesn't come up, port stays 0 and the loop tries another candidate, five at most.
        uint16_t candidate = FreePort();
        ASSERT_TRUE(server.Start({kPython, "-m", "http.server", std::to_string(candidate), "--bind", "127.0.0.1",
                                  "--directory", dir},
                                 kNoInput, dir + "/http.out"));
        if (server.WaitUntil([&] { return PortAccepts(candidate); }))
            port = candidate;
        else
            server.Stop();
    }
    ASSERT_NE(port, 0);
    std::string body;
    EXPECT_EQ(Get(port, "/hello.txt", &body), 200u);
    EXPECT_EQ(body, content);
    EXPECT_EQ(Get(port, "/missing", &body), 404u);
}

TEST_F(HttpClientE2eTest, ReadsChunkedBodiesAndBodiesEndedByTheClose)
{
    Process server;
    ASSERT_TRUE(server.Start({kPython, kFixtures + "/chunked_server.py"}, kNoInput, dir + "/chunked.out"));
    uint16_t port = WaitPort(server, dir + "/chunked.out");
    ASSERT_NE(port, 0);
    std::string body;
    EXPECT_EQ(Get(port, "/chunked", &body), 200u);
    std::string expected = "Hello, chunked ";
    for (int i = 0; i < 3000; ++i)
        expected += "world! ";
    // The expected text is 15 + 3000 * 7 = 21015 bytes; a chunk size line left in the body or a
    // lost chunk would break the equality.
    EXPECT_EQ(body, expected);
    EXPECT_EQ(Get(port, "/until-close", &body), 200u);
    // A body without a length ends when the server closes, so a client that stops too early shows
    // as a short body. The size must be 22003 bytes, and the last three tell that the tail
    // arrived.
    EXPECT_EQ(body.size(), 11u * 2000 + 3);
    EXPECT_EQ(body.substr(body.size() - 3), "end");
}

/* ---- HTTP server ---- */

void Answer(ZelHttpServer*, ZelHttpRequest* request, ZelHttpResponse* response, void*)
{
    // The reply repeats the request's URI, so a test can tell which request an answer belongs to.
    std::string text = "hello from " + std::string(ZelStringCStr(&ZelHttpRequestGetUri(request)->text));
    ZelString content;
    ZelStringConstructCStrLen(&content, text.data(), (uint32_t)text.size(), ZelAllocatorGetDefault());
    ZelHttpResponseSetStatusCode(response, 200);
    ZelHttpResponseSetContentString(response, "text/plain", &content);
    ZelStringDestruct(&content);
}

class HttpServerE2eTest : public WebE2eTest
{
protected:
    void SetUp() override
    {
        WebE2eTest::SetUp();
        ZelTransportAddress local;
        // The text, 9 characters long, names no port. The one actually bound is read back from the
        // endpoint below, and Url builds on it.
        ASSERT_NE(ZelTransportAddressConstructFromString(&local, Tcp(), "127.0.0.1", 9), nullptr);
        ASSERT_NE(ZelHttpServerConstruct(&server, Tcp(), &local, Answer, nullptr, ZelAllocatorGetDefault()), nullptr);
        ZelTransportAddressDestruct(&local);
        ZelTransportAddress bound;
        ASSERT_TRUE(ZelHttpEndpointGetLocalAddress(&server.endpoint, &bound));
        port = bound.socketAddress.port;
        ZelTransportAddressDestruct(&bound);
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        // The server runs over tcp, so it goes before the base takes the transport and the loop
        // down.
        ZelHttpServerDestruct(&server);
        WebE2eTest::TearDown();
    }

    std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

    /* wrk for a bounded time; its report. */
    std::string Wrk(const std::vector<std::string>& extra)
    {
        // Eight connections on two threads for three seconds. The extra options go in before the
        // URL, which comes last.
        std::vector<std::string> arguments = {"/usr/bin/wrk", "-d", "3s", "-c", "8", "-t", "2"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(Url("/load"));
        Process wrk;
        EXPECT_TRUE(wrk.Start(arguments, kNoInput, dir + "/wrk.out"));
        EXPECT_EQ(wrk.Wait(), 0);
        return ReadFile(dir + "/wrk.out");
    }

    ZelHttpServer server;
    uint16_t port = 0;
};

TEST_F(HttpServerE2eTest, AnswersCurlOnOneKeptConnection)
{
    Process curl;
    ASSERT_TRUE(curl.Start({"/usr/bin/curl", "-sS", "-v", "-H", "Connection: keep-alive", Url("/first"), Url("/second")},
                           kNoInput, dir + "/curl.out"));
    ASSERT_EQ(curl.Wait(), 0) << ReadFile(dir + "/curl.out");
    std::string out = ReadFile(dir + "/curl.out");
    // curl puts only the path in its request line, yet the answer must hold the full address: the
    // server's URI text is expected in absolute form.
    EXPECT_NE(out.find("hello from http://127.0.0.1:" + std::to_string(port) + "/first"), std::string::npos) << out;
    EXPECT_NE(out.find("/second"), std::string::npos);
    EXPECT_NE(out.find("< Connection: Keep-Alive"), std::string::npos) << out;
    // With -v curl reports on its connections. This line appears when the second URL went over the
    // connection of the first, which the reply header alone would not prove.
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;

    /* HTTP/1.1 keeps a connection unless a side says close; one that asks for it gets it. */
    Process once;
    ASSERT_TRUE(once.Start({"/usr/bin/curl", "-sS", "-v", Url("/once")}, kNoInput, dir + "/once.out"));
    ASSERT_EQ(once.Wait(), 0);
    EXPECT_EQ(ReadFile(dir + "/once.out").find("< Connection: close"), std::string::npos) << ReadFile(dir + "/once.out");
    // curl says this when it leaves the connection open after the transfer, so the server has not
    // asked to close it.
    EXPECT_NE(ReadFile(dir + "/once.out").find("left intact"), std::string::npos) << ReadFile(dir + "/once.out");
    Process closing;
    ASSERT_TRUE(closing.Start({"/usr/bin/curl", "-sS", "-v", "-H", "Connection: close", Url("/closing")}, kNoInput,
                              dir + "/closing.out"));
    ASSERT_EQ(closing.Wait(), 0);
    EXPECT_NE(ReadFile(dir + "/closing.out").find("< Connection: close"), std::string::npos)
        << ReadFile(dir + "/closing.out");
}

/* Requests counted and every answer a 2xx, with and without kept connections. */
TEST_F(HttpServerE2eTest, WrkDrivesItWithoutErrors)
{
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"-H", "Connection: keep-alive"}, std::vector<std::string>{}})
    {
        std::string report = Wrk(extra);
        SCOPED_TRACE(report);
        size_t at = report.find(" requests in");
        ASSERT_NE(at, std::string::npos);
        // Cuts out the number before " requests in". For "  4821 requests in" at is 6, the last
        // character that is no digit is at 1, start is 2 and the cut is the 4 characters "4821".
        size_t start = report.find_last_not_of("0123456789", at - 1) + 1;
        EXPECT_GT(std::stoul(report.substr(start, at - start)), 100u);
        // wrk prints these two lines only when it has something to count in them, so their absence
        // means zero.
        EXPECT_EQ(report.find("Socket errors"), std::string::npos);
        EXPECT_EQ(report.find("Non-2xx"), std::string::npos);
    }
}

/* ---- WebSocket over TLS ---- */

struct WsEvents
{
    // Must stay the first member: the callbacks get a pointer to this receiver and cast it back to
    // WsEvents.
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    int connects = 0;
    bool connected = false;
    ZelStatusCode connectStatus = -1;
    int closes = 0;
    std::vector<std::string> messages;
    // Data of a message still arriving. It moves to messages when a callback comes with complete
    // set, so messages holds whole messages however they were split on the way.
    std::string partial;

    WsEvents()
    {
        // The lambdas capture nothing, so they turn into the plain function pointers the table
        // takes; their state comes through the receiver pointer. Each one changes the fields under
        // m and then notifies.
        ZelTransportReceiverPlugInConstruct(
            &table, nullptr, nullptr, nullptr,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode status) {
                WsEvents* e = reinterpret_cast<WsEvents*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                ++e->connects;
                e->connected = success != 0;
                e->connectStatus = status;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode) {
                WsEvents* e = reinterpret_cast<WsEvents*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                ++e->closes;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, const uint8_t* data, size_t length,
               uint8_t complete, const ZelSocketPacketInfo*) {
                WsEvents* e = reinterpret_cast<WsEvents*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                e->partial.append((const char*)data, length);
                if (complete)
                {
                    e->messages.push_back(e->partial);
                    e->partial.clear();
                }
                e->cv.notify_all();
            },
            nullptr);
        // The receiver points into this same object, so a WsEvents must stay where it was built;
        // its mutex already rules out copying.
        head.plugIn = &table;
    }

    bool WaitMessages(size_t n)
    {
        return WaitFor(m, cv, [&] { return messages.size() >= n; });
    }
};

class WebsocketE2eTest : public WebE2eTest
{
protected:
    void SetUp() override
    {
        WebE2eTest::SetUp();
        std::string d = dir + "/";
        ASSERT_TRUE(MakeCertificateAuthority(dir));
        ASSERT_TRUE(
            MakeSignedCertificate(dir, "server", "DNS:localhost,IP:127.0.0.1", "-days 30", "localhost"));
        ASSERT_TRUE(peer.Start({kPython, kFixtures + "/ws_server.py", d + "server.crt", d + "server.key", d + "ws.log"},
                               kNoInput, d + "ws.out"));
        // The peer prints its port once it is up, so a port here also means the certificate files
        // were in place before it started.
        port = WaitPort(peer, d + "ws.out");
        ASSERT_NE(port, 0) << ReadFile(d + "ws.out");

        ASSERT_NE(ZelCsTlsTransportConstruct(&tls, NULL, Tcp(), NULL, ZelAllocatorGetDefault()), nullptr);
        /* The sockets trust the test's authority through their local address. */
        ZelTransportAddress act, local;
        ASSERT_NE(ZelTransportAddressConstruct(&act, Tcp()), nullptr);
        act.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        act.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        ASSERT_NE(ZelTransportAddressConstruct(&local, &tls.base), nullptr);
        ASSERT_NE(ZelCsTlsTransportAddressCreate(&local, &tls, &act, ZelAllocatorGetDefault()), nullptr);
        ZelString ca;
        ZelStringConstructCStr(&ca, (d + "ca.crt").c_str(), ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        ZelStringDestruct(&ca);
        ASSERT_NE(ZelWsTransportConstruct(&ws, &tls.base, &local, "xmpp", ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
        ZelTransportAddressDestruct(&local);
        ZelTransportAddressDestruct(&act);
        // Set only when both tls and ws are constructed, so TearDown destructs the pair or
        // neither.
        wsReady = true;

        ZelTransportAddress wsLocal;
        ASSERT_NE(ZelTransportAddressConstruct(&wsLocal, &ws.base), nullptr);
        socket = ZelTransportCreateSocket(&ws.base, &wsLocal, nullptr);
        ZelTransportAddressDestruct(&wsLocal);
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, nullptr));
    }

    void TearDown() override
    {
        // Goes from the top layer down: connection, socket, WebSocket transport, then the TLS
        // transport it runs over. The null checks let it follow a SetUp or Open that ended early.
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        if (socket != nullptr)
        {
            ZelTransportSocketStop(socket);
            ZelTransportDestroySocket(&ws.base, socket);
        }
        if (wsReady)
        {
            ZelWsTransportDestruct(&ws);
            ZelCsTlsTransportDestruct(&tls);
        }
        peer.Stop();
        WebE2eTest::TearDown();
    }

    void Open()
    {
        std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/xmpp";
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &ws.base, url.c_str(), url.size()), nullptr);
        int32_t state = -1;
        connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, nullptr);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connection, nullptr);
        // A failed attempt raises connects too, so the wait ends at once in that case and the next
        // line prints its status instead of a time-out.
        ASSERT_TRUE(WaitFor(events.m, events.cv, [&] { return events.connects > 0; }));
        ASSERT_TRUE(events.connected) << events.connectStatus;
    }

    std::string Log() { return ReadFile(dir + "/ws.log"); }

    /* The WebSocket under the transport connection, for what the plug-in table does not carry. */
    ZelSharedPtr* Websocket() { return &reinterpret_cast<ZelWsTransportConnection*>(connection)->websocket; }

    Process peer;
    uint16_t port = 0;
    ZelCsTlsTransport tls;
    ZelWsTransport ws;
    bool wsReady = false;
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;
    WsEvents events;
};

TEST_F(WebsocketE2eTest, TextBinaryAndFragmentedMessagesTravelBothWays)
{
    Open();
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>", 51));
    ASSERT_TRUE(events.WaitMessages(1));
    EXPECT_EQ(events.messages[0], "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>");

    std::string big(1 << 20, 0);
    // The bytes run 3, 10, 17 and so on; as 7 is odd, each of the 256 values turns up, zero
    // included. Code that took the data for text or stopped at a zero byte would fail.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + 3);
    ASSERT_TRUE(ZelWebsocketConnectionSend(Websocket(), big.data(), (uint32_t)big.size(), ZEL_FALSE, ZEL_TRUE));
    ASSERT_TRUE(events.WaitMessages(2));
    EXPECT_TRUE(events.messages[1] == big) << "a binary megabyte echoed, " << events.messages[1].size() << " bytes";

    // Three buffers of 5, 4 and 1 bytes must come back as one message of 10 bytes, not three.
    ZelTransportBuffer pieces[3] = {{"<mess", 5}, {"age/", 4}, {">", 1}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(connection, pieces, 3));
    ASSERT_TRUE(events.WaitMessages(3));
    EXPECT_EQ(events.messages[2], "<message/>");

    ASSERT_TRUE(ZelTransportConnectionSend(connection, "fragmented", 10));
    ASSERT_TRUE(events.WaitMessages(4));
    EXPECT_EQ(events.messages[3], "fragmented");
    EXPECT_NE(Log().find("subprotocol xmpp"), std::string::npos) << Log();
}

TEST_F(WebsocketE2eTest, PingIsAnsweredAndTheServersCloseReported)
{
    Open();
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "ping", 4));
    ASSERT_TRUE(events.WaitMessages(1));
    EXPECT_EQ(events.messages[0], "pong received");
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "close", 5));
    ASSERT_TRUE(WaitFor(events.m, events.cv, [&] { return events.closes > 0; }));
    // The peer writes its log in its own process, so the line may come after the callback here and
    // has to be polled for. It shows the code and reason as the peer saw them.
    PollUntil([&] { return Log().find("closed") != std::string::npos; }, 30);
    EXPECT_NE(Log().find("closed 4001 bye"), std::string::npos) << Log();
}

TEST_F(WebsocketE2eTest, CloseStartedHereCarriesItsCode)
{
    Open();
    ASSERT_TRUE(ZelWebsocketConnectionClose(Websocket(), 1000, "done"));
    PollUntil([&] { return Log().find("closed") != std::string::npos; }, 30);
    EXPECT_NE(Log().find("closed 1000 done"), std::string::npos) << Log();
    // The peer's log line can be there before this side has finished closing, so the state gets a
    // wait of its own.
    PollUntil([&] { return ZelWebsocketConnectionGetState(Websocket()) == ZEL_WEBSOCKET_STATE_CLOSED; }, 30);
    EXPECT_EQ(ZelWebsocketConnectionGetState(Websocket()), ZEL_WEBSOCKET_STATE_CLOSED);
    EXPECT_EQ(events.closes, 0) << "no callback for a close this side started";
}

/* The peers' helper: a command's exit status, and a wedged one killed at the limit rather than
   holding the program until CTest gives up on it. */
TEST(PeerProcessTest, WaitGivesTheExitStatusAndEndsAWedgedCommandAtItsLimit)
{
    Process quick;
    ASSERT_TRUE(quick.Start({"/bin/sh", "-c", "exit 3"}, kNoInput, kNoInput));
    EXPECT_EQ(quick.Wait(), 3);
    Process wedged;
    ASSERT_TRUE(wedged.Start({"/bin/sleep", "600"}, kNoInput, kNoInput));
    // Kept aside because Wait sets the member to -1 once the process is gone. Signal 0 below only
    // asks whether the process exists; one killed but not reaped would still count as existing.
    const pid_t pid = wedged.pid;
    EXPECT_EQ(wedged.Wait(1), -1);
    EXPECT_EQ(wedged.pid, -1);
    /* Killed and reaped: no such process is left. */
    EXPECT_NE(kill(pid, 0), 0);
}

} // namespace QUILO_UNITY_ID
} // namespace
