#include "portal/tests/PortalSessionTestSupport.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/PortalHttpsServer.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportManager.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsTransport.h"
#include "web/ZelHttpRequest.h"
#include "web/ZelHttpResponse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

const std::string kScript_ = std::string(QUILO_SOURCE_DIR) + "/tests/support/portal_https_server.py";

/* TCP and TLS registered by name as the engine registers them, a portal session on them whose
   HTTP client trusts the test's authority through a TLS local address, and a scripted portal. */
class ZelPortalHttpClient_ : public SessionTest
{
  protected:
    static void SetUpTestSuite()
    {
        SessionTest::SetUpTestSuite();
        certificates_ = e2e::MakeTempDir("portal-http-");
        ASSERT_TRUE(e2e::PortalHttpsServer::MakeCertificates(certificates_));
    }
    static void TearDownTestSuite()
    {
        e2e::RemoveTempDir(certificates_);
        SessionTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        SessionTest::SetUp();
        /* TCP connections follow the interfaces of their local address: loopback must be listed. */
        SetInterfaces({V4("lo", 127, 0, 0, 1, true, ZEL_NETWORKINTERFACETYPE_Loopback), OneLan()[0]});
        ZelAllocator* a = ZelAllocatorGetDefault();
        ASSERT_TRUE(tlsStarted = ZelCsTlsInitialize());
        ASSERT_NE(nullptr,
                  ZelSocketTimerLoopConstruct(&sockets, "Sockets-0", ZelThreadGetNormalPriority(), a));
        socketsBuilt = true;
        ASSERT_NE(nullptr, ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&sockets), a));
        tcpBuilt = true;
        ASSERT_NE(nullptr, ZelCsTlsTransportConstruct(&tls, NULL, ZelTcpTransportGetTransport(&tcp),
                                                      ZelSocketTimerLoopGetTimerManager(&sockets), a));
        tlsBuilt = true;
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(),
                                                         ZelTcpTransportGetTransport(&tcp)));
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), &tls.base));
        registered = true;

        ZelTransportAddress act;
        ASSERT_NE(nullptr, ZelTransportAddressConstruct(&act, ZelTcpTransportGetTransport(&tcp)));
        act.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        act.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        ASSERT_NE(nullptr, ZelTransportAddressConstruct(&local, &tls.base));
        ASSERT_NE(nullptr, ZelCsTlsTransportAddressCreate(&local, &tls, &act, a));
        ZelTransportAddressDestruct(&act);
        ZelString ca;
        ZelStringConstructCStr(&ca, (certificates_ + "/ca.crt").c_str(), a);
        ASSERT_TRUE(
            ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        ZelStringDestruct(&ca);
        localBuilt = true;

        ASSERT_NE(nullptr, ZelPortalSessionConstruct(&handle, Timers(), &local, 1, nullptr, "endpointId:e1",
                                                     nullptr, allocator.get()));
        s = handle.session;
        ASSERT_NE(nullptr, ZelStringAssignCStr(&s->portalHost, "127.0.0.1"));
        dir = e2e::MakeTempDir("portal-run-");
        for (const char* f : {"ca.crt", "server.crt", "server.key", "other.crt", "other.key"})
            ASSERT_TRUE(e2e::WriteFile(dir + "/" + f, e2e::ReadFile(certificates_ + "/" + f)));
    }

    void TearDown() override
    {
        server.Stop();
        if (s != nullptr)
        {
            ZelPortalSessionStop(&handle);
            ZelPortalSessionRelease(&handle);
            EXPECT_TRUE(e2e::PollUntil([&] { return allocator.LiveCount() == 0; }));
        }
        if (localBuilt)
            ZelTransportAddressDestruct(&local);
        if (registered)
        {
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), &tls.base);
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(),
                                                   ZelTcpTransportGetTransport(&tcp));
        }
        if (tlsBuilt)
            ZelCsTlsTransportDestruct(&tls);
        if (socketsBuilt)
            ZelSocketTimerLoopStop(&sockets);
        if (tcpBuilt)
            ZelTcpTransportDestruct(&tcp);
        if (socketsBuilt)
            ZelSocketTimerLoopDestruct(&sockets);
        if (tlsStarted)
            ZelCsTlsUninitialize();
        e2e::RemoveTempDir(dir);
        SessionTest::TearDown();
    }

    bool Serve(const std::string& answers, const std::string& certificate = "server")
    {
        if (!server.Start(kScript_, dir, answers, certificate))
            return false;
        s->portalPort = server.port;
        return true;
    }

    /* One exchange; the status and body of what came back. */
    int32_t Exchange(uint32_t* status = nullptr, std::string* body = nullptr)
    {
        std::string url = std::string(s->httpClient.secure ? "https" : "http") +
                          "://127.0.0.1:" + std::to_string(s->portalPort) +
                          "/services/v1_1/QuiloPortalUserService";
        ZelHttpRequest request;
        ZelHttpResponse response;
        if (ZelHttpRequestConstruct(&request, url.c_str(), "POST", allocator.get()) == nullptr)
            return -1;
        ZelHttpResponseConstruct(&response, allocator.get());
        ZelString text;
        ZelStringConstructCStr(&text, "<Envelope>secret</Envelope>", allocator.get());
        ZelHttpRequestSetBody(&request, &text);
        ZelHttpRequestAddHeader(&request, "Content-Length", std::to_string(ZelStringLength(&text)).c_str());
        ZelStringDestruct(&text);
        int32_t result = ZelPortalHttpClientSendRequestSync(s, &request, &response);
        if (status != nullptr)
            *status = ZelHttpResponseGetStatusCode(&response);
        if (body != nullptr && ZelHttpResponseGetBody(&response) != nullptr)
            body->assign(reinterpret_cast<const char*>(ZelHttpResponseGetBody(&response)),
                         ZelHttpResponseGetBodySize(&response));
        ZelHttpResponseDestruct(&response);
        ZelHttpRequestDestruct(&request);
        return result;
    }

    static std::string certificates_;
    bool tlsStarted = false, socketsBuilt = false, tcpBuilt = false, tlsBuilt = false, registered = false,
         localBuilt = false;
    ZelSocketTimerLoop sockets;
    ZelTcpTransport tcp;
    ZelCsTlsTransport tls;
    ZelTransportAddress local;
    ZelTestAllocator allocator;
    ZelPortalSession handle;
    ZelPortalSessionRecord* s = nullptr;
    std::string dir;
    e2e::PortalHttpsServer server;
};

std::string ZelPortalHttpClient_::certificates_;

TEST_F(ZelPortalHttpClient_, EveryStatusIsAnAnswerAndNoBodyIsLogged)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED});
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": "<ok/>"}, {"status": 401, "body": "denied"},
                          {"status": 500, "body": "boom"}])"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    const struct
    {
        uint32_t status;
        const char* body;
    } cases[] = {{200, "<ok/>"}, {401, "denied"}, {500, "boom"}};
    for (const auto& c : cases)
    {
        uint32_t status = 0;
        std::string body;
        EXPECT_EQ(200, Exchange(&status, &body));
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.body, body);
    }
    EXPECT_EQ(3u, server.Count("\"method\": \"POST\""));
    EXPECT_EQ(3u, server.Count("\"body\": \"<Envelope>secret</Envelope>\""));
    for (const std::string& line : log.Messages())
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    EXPECT_EQ(3u, Count(log.Messages(), "/services/v1_1/QuiloPortalUserService, 27 bytes"));
}

TEST_F(ZelPortalHttpClient_, RefusedPortAndUnknownHostLeaveNothing)
{
    s->portalPort = e2e::FreePort();
    size_t before = allocator.LiveCount();
    EXPECT_EQ(1002, Exchange());
    EXPECT_EQ(before, allocator.LiveCount());
    ASSERT_NE(nullptr, ZelStringAssignCStr(&s->portalHost, "no-such-host.invalid"));
    EXPECT_EQ(1002, Exchange());
    EXPECT_EQ(before, allocator.LiveCount());
}

TEST_F(ZelPortalHttpClient_, ASilentPortalTimesOutAndItsLateAnswerIsDropped)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_RECEIVED});
    ASSERT_TRUE(Serve(
        R"([{"silent": true}, {"status": 200, "body": "late", "delay": 3}, {"status": 200, "body": "x"}])",
        ""));
    s->httpClient.timeout = (ZelTime)1000 * 1000 * 1000;
    EXPECT_EQ(1003, Exchange());
    EXPECT_EQ(1u, Count(log.Messages(), "SOAP request timedout: http://127.0.0.1:"));
    EXPECT_EQ(1003, Exchange());
    ASSERT_TRUE(e2e::PollUntil([&] { return server.Count("\"answered\": 1") == 1; }));
    uint32_t status = 0;
    std::string body;
    EXPECT_EQ(200, Exchange(&status, &body));
    EXPECT_EQ("x", body);
    EXPECT_EQ(1u, Count(log.Messages(), "SOAP response status 200"));
    for (const std::string& line : log.Messages())
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
}

TEST_F(ZelPortalHttpClient_, AnotherHostsCertificateFails)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": "<ok/>"}])", "other"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    EXPECT_EQ(1002, Exchange());
    EXPECT_EQ(0u, server.Count("\"method\""));
}

TEST_F(ZelPortalHttpClient_, OneExchangeAtATimeAndTheSwitchWaitsForIt)
{
    ASSERT_TRUE(
        Serve(R"([{"status": 200, "body": "first", "delay": 1}, {"status": 200, "body": "second"}])", ""));
    std::atomic<bool> firstDone{false};
    std::thread first(
        [&]
        {
            EXPECT_EQ(200, Exchange());
            firstDone = true;
        });
    ASSERT_TRUE(e2e::PollUntil([&] { return server.Count("\"index\": 0") == 1; }));
    std::string body;
    EXPECT_EQ(200, Exchange(nullptr, &body));
    EXPECT_EQ("second", body);
    /* The second request arrived only once the first had its answer. */
    std::string requests = server.Log();
    EXPECT_LT(requests.find("\"answered\": 0"), requests.find("\"index\": 1"));
    first.join();

    uint32_t builds = s->httpClient.transportBuilds;
    server.Stop();
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": "slow", "delay": 1}])", ""));
    /* A switch in the middle would have taken the connection away: the exchange still gets its answer. */
    std::thread slow([&] { EXPECT_EQ(200, Exchange()); });
    ASSERT_TRUE(e2e::PollUntil([&] { return server.Count("\"index\": 0") == 1; }));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    EXPECT_EQ(builds + 1, s->httpClient.transportBuilds);
    slow.join();
    EXPECT_TRUE(firstDone.load());
}

TEST_F(ZelPortalHttpClient_, LongBodiesAndBodiesWithANulAreAnswers)
{
    std::string big(3000, 'a');
    ASSERT_TRUE(Serve("[{\"status\": 200, \"body\": \"" + big +
                      "\"}, {\"status\": 200, \"body\": \"ab\\u0000cd\"}]"));
    ZelPortalHttpClientSetTls(&s->httpClient, ZEL_TRUE);
    std::string body;
    EXPECT_EQ(200, Exchange(nullptr, &body));
    EXPECT_EQ(big, body);
    EXPECT_EQ(200, Exchange(nullptr, &body));
    EXPECT_EQ(std::string("ab\0cd", 5), body);
}

} // namespace QUILO_UNITY_ID
} // namespace
