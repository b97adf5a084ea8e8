#include "web/ZelHttpClient.h"
#include "web/ZelHttpServer.h"

#include "web/ZelWeb.h"
#include "web/tests/FakeStreamTransport.h"

#include "tests/support/AwaitWaiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Answer
{
    bool hadRequest;
    uint32_t status;
    std::string body;
};

class HttpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelHttpClientInitialize()); }
    static void TearDownTestSuite() { ZelHttpClientUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(ZelHttpClientConstruct(&client, transport.Get(), nullptr, OnResponse, this, ZelAllocatorGetDefault()),
                  nullptr);
        ZelHttpRequestConstruct(&request, "http://example.test/index.html", "GET", ZelAllocatorGetDefault());
        ZelHttpResponseConstruct(&response, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        ZelHttpClientDestruct(&client);
        ZelHttpRequestDestruct(&request);
        ZelHttpResponseDestruct(&response);
    }

    /* Records the answer, then runs the hook: a test ends the connection there or meets it from
     * another thread. */
    static void OnResponse(ZelHttpClient*, ZelHttpRequest* request, ZelHttpResponse* response,
                           ZelHttpConnectionHandle reported, void* user)
    {
        HttpClientTest* self = static_cast<HttpClientTest*>(user);
        self->reported = reported;
        self->answers.push_back(
            {request != nullptr, response ? ZelHttpResponseGetStatusCode(response) : 0,
             response ? std::string(reinterpret_cast<const char*>(ZelHttpResponseGetBody(response)),
                                    ZelHttpResponseGetBodySize(response))
                      : ""});
        self->hook();
    }

    void Connect()
    {
        ZelString host;
        ZelStringConstructCStr(&host, "example.test", ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelHttpClientConnect(&client, &host, 8080, &handle));
        ZelStringDestruct(&host);
        EXPECT_EQ(transport.lastRemote, "example.test:8080");
    }

    /* Sends the request on a connected connection and feeds the answer in the given blocks. */
    void Exchange(const std::vector<std::string>& blocks)
    {
        Connect();
        ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
        EXPECT_EQ(transport.Last()->sent.rfind("GET /index.html HTTP/1.1\r\n", 0), 0u);
        for (const std::string& b : blocks)
            transport.Deliver(transport.Last(), b);
    }

    FakeTransport transport;
    ZelHttpClient client;
    ZelHttpConnectionHandle handle = nullptr;
    ZelHttpConnectionHandle reported = nullptr; /* the last report's */
    ZelHttpRequest request;
    ZelHttpResponse response;
    std::vector<Answer> answers;
    std::function<void()> hook = [] {};
};

TEST_F(HttpClientTest, BodyByContentLengthIsDeliveredOnceWhole)
{
    Exchange({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe", "llo"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200u);
    EXPECT_EQ(answers[0].body, "hello");

    /* The connection carries the next request. */
    ZelHttpResponse second;
    ZelHttpResponseConstruct(&second, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &second));
    transport.Deliver(transport.Last(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].status, 404u);
    ZelHttpResponseDestruct(&second);
}

TEST_F(HttpClientTest, ChunkedBodyIsJoined)
{
    Exchange({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;name=x\r\nWiki\r\n6;y\r\npedia ",
              "\r\n0\r\n\r\n"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "Wikipedia ");
    EXPECT_EQ(response.contentLength, 10u);
}

TEST_F(HttpClientTest, BodyWithoutLengthRunsToTheClose)
{
    Exchange({"HTTP/1.0 200 OK\r\n\r\nfirst ", "second"});
    EXPECT_TRUE(answers.empty());
    transport.Close(transport.Last());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "first second");
}

TEST_F(HttpClientTest, BrokenFramingAndEarlyCloseReport503)
{
    const struct
    {
        const char* answer;
        bool fails; /* the stream cannot be framed further */
    } broken[] = {
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", true},
        /* Framed, but no status line to read. */
        {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false},
    };
    for (const auto& b : broken)
    {
        SCOPED_TRACE(b.answer);
        answers.clear();
        Exchange({b.answer});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].hadRequest);
        EXPECT_EQ(answers[0].status, 503u);
        EXPECT_EQ(ZelHttpClientSendRequest(&client, handle, &request, &response), !b.fails);
        ZelHttpClientCloseConnection(&client, handle);
    }
    answers.clear();
    Exchange({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"});
    transport.Close(transport.Last());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 503u);
}

/* Two lengths that differ: whichever one a reader took, a sender meaning the other would have the
   rest of its body, here a whole answer, read as the answer to the next request. */
TEST_F(HttpClientTest, ConflictingLengthsEndTheConnection)
{
    const std::string smuggled = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil";
    const std::string length = std::to_string(smuggled.size());
    for (const auto& lengths :
         {std::make_pair(std::string("0"), length), std::make_pair(length, std::string("0"))})
    {
        SCOPED_TRACE(lengths.first + ", " + lengths.second);
        answers.clear();
        ZelHttpResponse next;
        ZelHttpResponseConstruct(&next, ZelAllocatorGetDefault());
        bool nextSent = false;
        hook = [&]
        {
            if (!nextSent)
                nextSent = ZelHttpClientSendRequest(&client, reported, &request, &next);
        };
        Exchange({"HTTP/1.1 200 OK\r\nContent-Length: " + lengths.first +
                  "\r\nContent-Length: " + lengths.second + "\r\n\r\n" + smuggled});
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers[0].status, 503u);
        for (const Answer& a : answers)
            EXPECT_NE(a.body, "evil");
        EXPECT_FALSE(nextSent);
        hook = [] {};
        ZelHttpClientCloseConnection(&client, handle);
        ZelHttpResponseDestruct(&next);
    }
}

/* Only a request already out stops a send. A connection marked closing still sends, and its
   answer is read; a failed one takes nothing, and what it refused stays the caller's, untouched
   by the failure events that follow. */
TEST_F(HttpClientTest, SendsUnlessARequestIsOutOrTheConnectionFailed)
{
    {
        SCOPED_TRACE("marked closing, connected");
        Connect();
        ZelHttpClientSetConnectionClosing(&client, handle);
        ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
        EXPECT_EQ(transport.Last()->sent.rfind("GET /index.html HTTP/1.1\r\n", 0), 0u);
        transport.Deliver(transport.Last(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].body, "ok");
        EXPECT_FALSE(transport.Last()->destroyed) << "the send took it out of closing";
        ZelHttpClientCloseConnection(&client, handle);
    }
    {
        SCOPED_TRACE("marked closing, connecting");
        answers.clear();
        ZelHttpResponse second;
        ZelHttpResponseConstruct(&second, ZelAllocatorGetDefault());
        transport.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
        Connect();
        ZelHttpClientSetConnectionClosing(&client, handle);
        ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &second));
        EXPECT_TRUE(transport.Last()->sent.empty());
        transport.Complete(transport.Last(), true);
        EXPECT_EQ(transport.Last()->sent.rfind("GET /index.html HTTP/1.1\r\n", 0), 0u);
        transport.Deliver(transport.Last(), "HTTP/1.1 204 No Content\r\n\r\n");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, 204u);
        ZelHttpClientCloseConnection(&client, handle);
        ZelHttpResponseDestruct(&second);
    }
    {
        SCOPED_TRACE("failed");
        answers.clear();
        ZelHttpResponse refused;
        ZelHttpResponseConstruct(&refused, ZelAllocatorGetDefault());
        ZelHttpResponseSetStatusCode(&refused, 299);
        transport.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
        Connect();
        transport.Complete(transport.Last(), false, -1);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(ZelHttpClientSendRequest(&client, handle, &request, &refused));
        transport.Close(transport.Last());
        EXPECT_EQ(ZelHttpResponseGetStatusCode(&refused), 299u)
            << "a refused response is not the connection's";
        EXPECT_EQ(answers.size(), 1u);
        ZelHttpClientCloseConnection(&client, handle);
        ZelHttpResponseDestruct(&refused);
    }
}

TEST_F(HttpClientTest, OneRequestAtATime)
{
    Exchange({});
    ZelHttpResponse other;
    ZelHttpResponseConstruct(&other, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelHttpClientSendRequest(&client, handle, &request, &other));
    EXPECT_FALSE(ZelHttpClientSendRequest(&client, handle, &request, nullptr));
    ZelHttpResponseDestruct(&other);
}

TEST_F(HttpClientTest, RequestWaitsForTheConnect)
{
    transport.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    Connect();
    ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
    EXPECT_TRUE(transport.Last()->sent.empty());
    transport.Complete(transport.Last(), true);
    EXPECT_EQ(transport.Last()->sent.rfind("GET /index.html HTTP/1.1\r\n", 0), 0u);
}

/* The TCP transport reports some failed connects with a positive status (12, host unreachable): a failure
 * whatever its status is. */
TEST_F(HttpClientTest, FailedConnectIsReportedOnce)
{
    for (ZelStatusCode status : {-1, 12})
    {
        SCOPED_TRACE(status);
        answers.clear();
        transport.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
        Connect();
        ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
        transport.Complete(transport.Last(), false, status);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].hadRequest);
        EXPECT_EQ(answers[0].status, 503u);
        EXPECT_TRUE(transport.Last()->sent.empty());
        ZelHttpClientCloseConnection(&client, handle);
        EXPECT_TRUE(transport.Last()->destroyed);

        answers.clear();
        Connect();
        transport.Complete(transport.Last(), false, status);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0].hadRequest);
        EXPECT_FALSE(ZelHttpClientSendRequest(&client, handle, &request, &response));
        ZelHttpClientCloseConnection(&client, handle);
    }
}

TEST_F(HttpClientTest, SendFailureIsReportedAs503)
{
    Connect();
    transport.Last()->failSend = true;
    EXPECT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 503u);
}

/* Every event that reports to the user: the connection is closed from inside the report, and the
 * event must neither touch the freed record nor report again. */
TEST_F(HttpClientTest, ClosedFromInsideItsCallback)
{
    struct Case
    {
        const char* name;
        int32_t connectState;
        std::function<void(FakeTransport&, FakeConnection*)> event;
    };
    const std::string twoAnswers = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"
                                   "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb";
    const Case cases[] = {
        {"answer with another behind it", ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED,
         [&](FakeTransport& t, FakeConnection* c) { t.Deliver(c, twoAnswers); }},
        {"broken framing", ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED,
         [](FakeTransport& t, FakeConnection* c)
         { t.Deliver(c, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"); }},
        {"body ended by the close", ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED,
         [](FakeTransport& t, FakeConnection* c)
         {
             t.Deliver(c, "HTTP/1.1 200 OK\r\n\r\nabc");
             t.Close(c);
         }},
        {"failed connect", ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING,
         [](FakeTransport& t, FakeConnection* c) { t.Complete(c, false, -1); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        answers.clear();
        hook = [this] { ZelHttpClientCloseConnection(&client, handle); };
        transport.connectState = c.connectState;
        Connect();
        ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
        FakeConnection* connection = transport.Last();
        c.event(transport, connection);
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_TRUE(connection->destroyed);
    }
}

/* A close on another thread while the callback runs waits for it to return. */
TEST_F(HttpClientTest, CloseFromAnotherThreadWaitsForTheCallback)
{
    Connect();
    ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
    ZelHttpConnection* connection = static_cast<ZelHttpConnection*>(handle->element);
    FakeConnection* transportConnection = transport.Last();
    CallbackRendezvous rendezvous;
    hook = [&] { rendezvous.Inside([&] { return ZelCallbackGuardGetWaiterCount(&connection->guard); }); };
    std::thread events([&] { transport.Deliver(transportConnection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    ASSERT_TRUE(rendezvous.AwaitEntered());
    ZelHttpClientCloseConnection(&client, handle);
    EXPECT_TRUE(rendezvous.SawWaiter());
    EXPECT_TRUE(rendezvous.Returned()) << "the record went while its callback ran";
    events.join();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_TRUE(transportConnection->destroyed);
}

/* A handle names a list node that goes with its connection. A report that marks its connection
 * closing after a close on another thread took it, and a close after the connection ended itself
 * once read, both meet a freed node: each must find the handle gone and touch nothing. */
TEST_F(HttpClientTest, AHandleWhoseConnectionWentIsLeftAlone)
{
    {
        SCOPED_TRACE("closed on another thread while its report runs");
        Connect();
        ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
        ZelHttpConnection* connection = static_cast<ZelHttpConnection*>(handle->element);
        FakeConnection* transportConnection = transport.Last();
        CallbackRendezvous rendezvous;
        hook = [&]
        {
            /* Past the waiter's arrival the close has unlisted the connection. */
            rendezvous.Inside([&] { return ZelCallbackGuardGetWaiterCount(&connection->guard); });
            ZelHttpClientSetConnectionClosing(&client, reported);
        };
        std::thread events(
            [&] { transport.Deliver(transportConnection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
        ASSERT_TRUE(rendezvous.AwaitEntered());
        ZelHttpClientCloseConnection(&client, handle);
        events.join();
        EXPECT_TRUE(rendezvous.SawWaiter());
        EXPECT_TRUE(transportConnection->destroyed);
    }
    {
        SCOPED_TRACE("closed after it ended itself");
        hook = [this] { ZelHttpClientSetConnectionClosing(&client, reported); };
        answers.clear();
        Exchange({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(transport.Last()->destroyed) << "a connection marked closing ends once read";
        ZelHttpClientCloseConnection(&client, handle);
    }
}

/* The handle a report carries is read where a close on another thread writes it, under the
 * endpoint lock. The threads meet through relaxed flags, which order them without telling the
 * race detector they synchronise: only the locks of the code under test may do that. */
TEST_F(HttpClientTest, HandleOfAReportIsReadUnderTheEndpointLock)
{
    Connect();
    ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
    FakeConnection* transportConnection = transport.Last();
    std::atomic<bool> reported{false};
    hook = [&] { reported.store(true, std::memory_order_relaxed); };
    std::thread events(
        [&] { transport.Deliver(transportConnection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reported.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_TRUE(reported.load(std::memory_order_relaxed));
    ZelHttpClientCloseConnection(&client, handle);
    events.join();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_TRUE(transportConnection->destroyed);
}

void Answerer(ZelHttpServer*, ZelHttpRequest* request, ZelHttpResponse* response, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(ZelStringCStr(ZelHttpRequestGetBody(request))));
    ZelString content;
    ZelStringConstructCStr(&content, "ok", ZelAllocatorGetDefault());
    ZelHttpResponseSetStatusCode(response, 200);
    ZelHttpResponseSetContentString(response, "text/plain", &content);
    ZelStringDestruct(&content);
}

/* A server on the fake transport, answering "ok" and noting each body and path. */
struct ServerFixture
{
    FakeTransport transport;
    std::vector<std::string> bodies;
    ZelHttpServer server;

    ServerFixture()
    {
        EXPECT_TRUE(ZelHttpServerInitialize());
        EXPECT_NE(ZelHttpServerConstruct(&server, transport.Get(), nullptr, Answerer, &bodies, ZelAllocatorGetDefault()),
                  nullptr);
    }
    ~ServerFixture()
    {
        ZelHttpServerDestruct(&server);
        ZelHttpServerUninitialize();
    }
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(HttpServerTest, KeepsTheConnectionAsHttpSays)
{
    const struct
    {
        const char* request;
        bool kept;
        const char* header; /* the Connection header of the answer, "" for none */
    } cases[] = {
        {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", true, ""},
        {"GET /a HTTP/1.1\r\nHost: x\r\nconnection: KEEP-ALIVE\r\n\r\n", true, "Keep-Alive"},
        {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "close"},
        {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: Upgrade, Close\r\n\r\n", false, "close"},
        {"GET /a HTTP/1.0\r\n\r\n", false, "close"},
        {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "Keep-Alive"},
    };
    ServerFixture f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.request);
        FakeConnection* peer = f.transport.Accept();
        ASSERT_NE(peer->userData, nullptr);
        f.transport.Deliver(peer, c.request);
        EXPECT_EQ(peer->sent.rfind("HTTP/1.1 200", 0), 0u) << peer->sent;
        EXPECT_EQ(peer->sent.find("Connection:") != std::string::npos, *c.header != 0) << peer->sent;
        if (*c.header != 0)
            EXPECT_NE(peer->sent.find(std::string("Connection: ") + c.header + "\r\n"), std::string::npos) << peer->sent;
        EXPECT_EQ(peer->destroyed, !c.kept);
        if (!c.kept)
            continue;
        /* A body split across reads is answered once, when it is whole. */
        peer->sent.clear();
        f.transport.Deliver(peer, "POST /b HTTP/1.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nab");
        EXPECT_TRUE(peer->sent.empty());
        f.transport.Deliver(peer, "c");
        EXPECT_EQ(peer->sent.substr(peer->sent.size() - 2), "ok");
        EXPECT_EQ(f.bodies.back(), "abc");
        EXPECT_TRUE(peer->destroyed);
    }
}

/* Requests sent one after the other without waiting are each answered, in order, up to the one that
   ends the connection. */
TEST(HttpServerTest, PipelinedRequestsAreEachAnswered)
{
    ServerFixture f;
    FakeConnection* peer = f.transport.Accept();
    f.transport.Deliver(peer, "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nb2"
                              "GET /3 HTTP/1.1\r\nConnection: close\r\n\r\nGET /4 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Count(peer->sent, "HTTP/1.1 200"), 3u) << peer->sent;
    EXPECT_EQ((std::vector<std::string>{"", "b2", ""}), f.bodies);
    EXPECT_TRUE(peer->destroyed);

    /* Split anywhere, the same. */
    f.bodies.clear();
    peer = f.transport.Accept();
    const std::string two = "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n";
    for (char c : two)
        f.transport.Deliver(peer, std::string(1, c));
    EXPECT_EQ(Count(peer->sent, "HTTP/1.1 200"), 2u) << peer->sent;
    EXPECT_FALSE(peer->destroyed);
}

/* A head that is not HTTP gets 400 and the connection ends; nothing reaches the request callback. */
TEST(HttpServerTest, MalformedRequestsGet400)
{
    const std::string cases[] = {
        "GET / HTTP/1.1\r\nHost x\r\n\r\n",
        "GET / HTTP/1.1\r\n Host: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n\tfolded\r\n\r\n",
        "GET / HTTP/1.1\r\nHost : x\r\n\r\n",
        "GET / HTTP/1.1\r\n: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHo\"st: x\r\n\r\n",
        "GET /\r\n\r\n",
        "GET / FTP/1.0\r\n\r\n",
        "GET  / HTTP/1.1\r\n\r\n",
        " GET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n",
        /* A good request, then a bad one: the first is answered, the second refused. */
        "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\nbad\r\n\r\n",
    };
    ServerFixture f;
    for (const std::string& c : cases)
    {
        SCOPED_TRACE(c.substr(0, 60));
        f.bodies.clear();
        FakeConnection* peer = f.transport.Accept();
        f.transport.Deliver(peer, c);
        const size_t bad = peer->sent.find("HTTP/1.1 400");
        ASSERT_NE(bad, std::string::npos) << peer->sent;
        EXPECT_NE(peer->sent.find("Connection: close\r\n", bad), std::string::npos) << peer->sent;
        EXPECT_EQ(f.bodies.size(), bad == 0 ? 0u : 1u);
        EXPECT_TRUE(peer->destroyed);
    }
}

/* The buffer is the one bound: a long head is read, one that reaches the bound without its end is
   refused. */
TEST(HttpServerTest, HeadsAreBoundByTheBufferAlone)
{
    ServerFixture f;
    FakeConnection* peer = f.transport.Accept();
    f.transport.Deliver(peer, "POST / HTTP/1.1\r\nX: " + std::string(100000, 'a') +
                                  "\r\nContent-Length: 1x\r\n\r\nb");
    EXPECT_EQ(peer->sent.rfind("HTTP/1.1 200", 0), 0u) << peer->sent.substr(0, 60);
    EXPECT_EQ((std::vector<std::string>{"b"}), f.bodies);
    EXPECT_FALSE(peer->destroyed);

    f.bodies.clear();
    peer = f.transport.Accept();
    f.transport.Deliver(peer, "GET / HTTP/1.1\r\nX: " + std::string(ZEL_HTTP_MAX_MESSAGE_SIZE, 'a'));
    EXPECT_EQ(peer->sent.rfind("HTTP/1.1 400", 0), 0u) << peer->sent.substr(0, 60);
    EXPECT_TRUE(f.bodies.empty());
    EXPECT_TRUE(peer->destroyed);
}

ZelTime gServerNow = 0;

ZelTime ServerNow()
{
    return gServerNow;
}

/* Peers that open connections and never finish a request hold at most the bound between them; the
   one that has waited longest makes room for a newcomer, and a request that takes too long, or an
   idle kept connection, goes at the next accept after its time. */
TEST(HttpServerTest, HalfSentRequestsHoldAtMostTheBound)
{
    ServerFixture f;
    f.server.endpoint.limits.clock = ServerNow;
    const ZelTime timeout = f.server.endpoint.limits.requestTimeout;
    ASSERT_GT(timeout, 0);
    std::vector<FakeConnection*> flood;
    for (int i = 0; i < 100; ++i)
    {
        gServerNow += 1000;
        flood.push_back(f.transport.Accept());
        ASSERT_NE(flood.back()->userData, nullptr);
        f.transport.Deliver(flood.back(), "GET /logRecords HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    size_t open = 0;
    for (FakeConnection* c : flood)
        open += c->destroyed ? 0 : 1;
    EXPECT_EQ(open, ZEL_HTTP_SERVER_MAX_CONNECTIONS);
    EXPECT_FALSE(flood.back()->destroyed) << "the newest stay, the oldest made room";
    EXPECT_TRUE(flood.front()->destroyed);
    EXPECT_EQ(f.server.endpoint.connectionCount, ZEL_HTTP_SERVER_MAX_CONNECTIONS);

    /* A peer that asks now is answered, flood or not. */
    gServerNow += 1000;
    FakeConnection* user = f.transport.Accept();
    f.transport.Deliver(user, "GET /logRecords HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(user->sent.rfind("HTTP/1.1 200", 0), 0u) << user->sent;

    /* Time passes: a slow head goes even when it keeps sending bytes; the user's kept connection,
       idle since its answer, goes too. */
    FakeConnection* slow = flood.back();
    gServerNow += timeout - 1;
    f.transport.Deliver(slow, "a");
    gServerNow += 1;
    FakeConnection* next = f.transport.Accept();
    ASSERT_NE(next->userData, nullptr);
    EXPECT_TRUE(slow->destroyed);
    EXPECT_TRUE(user->destroyed);
    EXPECT_EQ(f.server.endpoint.connectionCount, 1u);
    f.transport.Deliver(next, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(next->sent.rfind("HTTP/1.1 200", 0), 0u) << next->sent;
}

} // namespace QUILO_UNITY_ID
} // namespace
