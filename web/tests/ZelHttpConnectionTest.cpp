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
    const char* broken[] = {
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n",
    };
    for (const char* b : broken)
    {
        SCOPED_TRACE(b);
        answers.clear();
        Exchange({b});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].hadRequest);
        EXPECT_EQ(answers[0].status, 503u);
        EXPECT_FALSE(ZelHttpClientSendRequest(&client, handle, &request, &response)) << "the connection has failed";
        ZelHttpClientCloseConnection(&client, handle);
    }
    answers.clear();
    Exchange({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"});
    transport.Close(transport.Last());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 503u);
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

TEST_F(HttpClientTest, FailedConnectIsReportedOnce)
{
    transport.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    Connect();
    ASSERT_TRUE(ZelHttpClientSendRequest(&client, handle, &request, &response));
    transport.Complete(transport.Last(), false, -1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].hadRequest);
    EXPECT_EQ(answers[0].status, 503u);
    EXPECT_TRUE(transport.Last()->sent.empty());
    ZelHttpClientCloseConnection(&client, handle);
    EXPECT_TRUE(transport.Last()->destroyed);

    answers.clear();
    Connect();
    transport.Complete(transport.Last(), false, -1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].hadRequest);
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
         [](FakeTransport& t, FakeConnection* c) { t.Deliver(c, "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n"); }},
        {"body ended by the close", ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED,
         [](FakeTransport& t, FakeConnection* c) {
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

TEST(HttpServerTest, KeepsTheConnectionOnlyWhenAsked)
{
    ASSERT_TRUE(ZelHttpServerInitialize());
    FakeTransport transport;
    std::vector<std::string> bodies;
    ZelHttpServer server;
    ASSERT_NE(ZelHttpServerConstruct(&server, transport.Get(), nullptr, Answerer, &bodies, ZelAllocatorGetDefault()),
              nullptr);

    FakeConnection* c = transport.Accept();
    ASSERT_NE(c->userData, nullptr);
    transport.Deliver(c, "POST /a HTTP/1.1\r\nHost: x\r\nconnection: KEEP-ALIVE\r\nContent-Length: 3\r\n\r\nab");
    EXPECT_TRUE(c->sent.empty());
    transport.Deliver(c, "c");
    EXPECT_EQ(c->sent.rfind("HTTP/1.1 200", 0), 0u) << c->sent;
    EXPECT_NE(c->sent.find("Connection: Keep-Alive\r\n"), std::string::npos);
    EXPECT_EQ(c->sent.substr(c->sent.size() - 2), "ok");
    EXPECT_FALSE(c->destroyed);

    c->sent.clear();
    transport.Deliver(c, "GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(c->sent.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(c->destroyed);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "abc");

    FakeConnection* bad = transport.Accept();
    transport.Deliver(bad, "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(bad->sent.empty());
    EXPECT_TRUE(bad->destroyed);

    FakeConnection* idle = transport.Accept();
    transport.Close(idle);
    EXPECT_TRUE(idle->destroyed);

    ZelHttpServerDestruct(&server);
    ZelHttpServerUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
